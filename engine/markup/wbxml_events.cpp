// wbxml_events.cpp: WBXML tokens into the SAX parser's events, through the client's vocabulary.
//
// The WBXML sink gets the body tokens of the WBXML scanner. A tag's name
// comes from the string table (literal tags) or the vocabulary; its
// attribute bytes, which the scanner only passed over, are read here token
// by token: an attribute start (name and value prefix), then value pieces
// (value codes, strings, extensions, entities, opaque data) until the next
// start. Every piece is converted into the document charset and joined in
// the value buffer. Text, entities and extensions in content become
// characters (or the vocabulary's own events); END closes the innermost
// element. Errors are those of the SAX parser; all but the scanner's stops
// are dropped under ignore-grammer-error.
#include "engine/markup/wbxml_events.h"

#include <cstring>

#include "engine/markup/wbxml_scanner.h"

namespace {

// A growable byte buffer on a fixed heap block.
struct Bytes {
    // The bytes carry no terminating zero, so readers must pass length along with data.
    char *data;
    int32_t length;
    // Bytes allocated, at least length. It stays 0 when the first allocation failed.
    int32_t capacity;
};

}  // namespace

// Longest text the layer assembles (a name, a value, a text run).
enum : int32_t { WBXML_MAX_TEXT = 1 << 26 };

// Per-parser state owned through parser->wbxml. The four buffers are reused from token to token:
// each user sets length to 0 before filling one, so a range into a buffer holds only until its
// next use.
struct WbxmlEvents {
    CharsetId document_charset;     // -1 until the header names one
    WbxmlVocabulary *vocabulary;
    Bytes tag_name;                 // a converted tag name (starts at 64 bytes)
    Bytes attribute_name;           // a converted attribute name (128)
    Bytes piece;                    // a converted value piece (64)
    Bytes value;                    // an attribute value or a text being assembled (256)
};

// A failed allocation leaves capacity at 0 with null data. The result is what lets Wbxml_Enable
// chain the four buffers with && and stop at the first failure.
static int bytes_init(Bytes *b, int32_t capacity)
{
    b->data = (char *)Heap_Alloc(capacity);
    b->length = 0;
    b->capacity = b->data ? capacity : 0;
    return b->data != nullptr;
}

static void bytes_free(Bytes *b)
{
    Heap_Free(b->data);
    *b = Bytes{nullptr, 0, 0};
}

// Room for n more bytes; 0 out of memory or beyond the limit.
static int bytes_reserve(Bytes *b, int64_t n)
{
    // The sum is made in 64 bits so that a large n cannot wrap past the limit test.
    int64_t need = (int64_t)b->length + n;
    if (need > WBXML_MAX_TEXT)
        return 0;
    if (need <= b->capacity)
        return 1;
    // Doubles, unless that is still too small. With capacity 64 and length 60, adding 10 needs 70
    // and gives 128, while adding 100 needs 160 and gives 160. As capacity is below need here and
    // need is at most 1 << 26, the result stays under 1 << 27 and fits capacity.
    int64_t grown = (int64_t)b->capacity * 2 > need ? (int64_t)b->capacity * 2 : need;
    char *data = (char *)Heap_Realloc(b->data, grown);
    if (!data)
        return 0;
    // Stored only after success, so a failed growth leaves the old block and its contents in use.
    b->data = data;
    b->capacity = (int32_t)grown;
    return 1;
}

// Failures are negative, which lets functions return them beside 0 and positive step results
// without a clash. CONVERT_MEMORY has to stay apart from CONVERT_BAD: callers turn it into a stop,
// even when grammar errors are being ignored.
enum : int32_t { CONVERT_OK = 0, CONVERT_BAD = -1, CONVERT_MEMORY = -6 };

// Appends text converted from one charset to another (-1 on either side: copied).
static int32_t append_converted(Bytes *b, const char *text, int32_t length, CharsetId from, CharsetId to)
{
    // Empty text succeeds before the pointer is looked at, so a vocabulary result left cleared
    // (null, length 0) simply adds nothing.
    if (length <= 0)
        return CONVERT_OK;
    // Equal charsets, and ids outside the table on either side, take the plain copy. The bytes are
    // not checked for validity on this path.
    if (from < 0 || to < 0 || from >= CHARSET_COUNT || to >= CHARSET_COUNT || from == to) {
        if (!bytes_reserve(b, length))
            return CONVERT_MEMORY;
        Mem_Copy(b->data + b->length, text, length);
        b->length += length;
        return CONVERT_OK;
    }
    // Conversion takes two passes: a null output yields the size, then the second pass writes into
    // the reserved room.
    CharsetRange range = {text, length};
    int32_t need = Charset_Convert(nullptr, &range, to, from);
    if (need <= 0)
        return CONVERT_BAD;
    if (!bytes_reserve(b, need))
        return CONVERT_MEMORY;
    // The range is passed by pointer, so it is set up afresh instead of relying on its state after
    // the measuring pass.
    range = {text, length};
    int32_t written = Charset_Convert(b->data + b->length, &range, to, from);
    // A second pass that disagrees with the first is a failure. The length has not moved yet, so
    // the buffer's earlier content still stands.
    if (written <= 0 || written > need)
        return CONVERT_BAD;
    b->length += written;
    return CONVERT_OK;
}

// Does nothing without state, and clears the pointer afterwards, so it can be called again. From
// then on Wbxml_DocumentCharset answers CHARSET_NONE and the dialect's step fails.
void Wbxml_FreeState(SaxParser *parser)
{
    WbxmlEvents *w = parser->wbxml;
    if (!w)
        return;
    bytes_free(&w->tag_name);
    bytes_free(&w->attribute_name);
    bytes_free(&w->piece);
    bytes_free(&w->value);
    Heap_Free(w);
    parser->wbxml = nullptr;
}

CharsetId Wbxml_DocumentCharset(const SaxParser *parser)
{
    return parser->wbxml ? parser->wbxml->document_charset : CHARSET_NONE;
}

// ---- The dialect ------------------------------------------------------------------------

static int32_t wbxml_dialect_step(SaxParser *parser, MarkupScannerDriver *driver)
{
    if (!parser->wbxml)
        return SAX_STEP_FAILED;   // Wbxml_Enable has not switched the parser
    return Sax_Step(&parser->wbxml_sink, driver);
}

static void wbxml_finish(SaxParser *parser)
{
    Sax_FinishTokenizer(parser);
    Wbxml_FreeState(parser);
}

// Begins as the plain XML dialect and replaces just its step, finish and scanner table. Without a
// table the zeroed one has instance_size 0, which Wbxml_Enable rejects as too small.
void Sax_MakeWbxmlDialect(XmlDialect *dialect, const ScannerTokenTable *wbxml_table)
{
    Sax_MakeXmlDialect(dialect);
    dialect->step = wbxml_dialect_step;
    dialect->finish = wbxml_finish;
    if (wbxml_table)
        dialect->table = *wbxml_table;
    else
        std::memset(&dialect->table, 0, sizeof dialect->table);
}

// Builds the event state and the new tokenizer first and swaps them into the parser only when both
// exist. On failure the parser goes to Sax_Free and 0 is returned, so the caller must not carry on
// with it.
int Wbxml_Enable(SaxParser *parser, const XmlDialect *dialect, WbxmlVocabulary *vocabulary)
{
    WbxmlEvents *w = (WbxmlEvents *)Heap_Alloc((int64_t)sizeof(WbxmlEvents));
    // The table's instance must have room for a whole WbxmlTokenizer, because tokenizer_of casts
    // the instance to that type.
    int ok = w != nullptr && dialect->table.instance_size >= (int32_t)sizeof(WbxmlTokenizer);
    if (w) {
        // Zeroing comes before the buffers are made: if one allocation fails, the && chain stops
        // and the remaining buffers keep null data.
        std::memset(w, 0, sizeof *w);
        w->document_charset = CHARSET_NONE;
        w->vocabulary = vocabulary;
        // Attached before the buffers are made, so the state is already reachable from the parser
        // when Sax_Free runs on a failure.
        parser->wbxml = w;
        ok = ok && bytes_init(&w->tag_name, 64) && bytes_init(&w->attribute_name, 128) &&
             bytes_init(&w->piece, 64) && bytes_init(&w->value, 256);
    }
    void *tokenizer = ok ? Heap_Alloc(dialect->table.instance_size) : nullptr;
    if (tokenizer) {
        std::memset(tokenizer, 0, (size_t)dialect->table.instance_size);
        if (!Scanner_AttachTable(tokenizer, &dialect->table)) {
            Heap_Free(tokenizer);
            tokenizer = nullptr;
        }
    }
    if (!tokenizer) {
        Sax_Free(parser);
        return 0;
    }
    // The tokenizer Sax_Init made is replaced by one of the WBXML table's size.
    Sax_FinishTokenizer(parser);
    // The old tokenizer is finished through Sax_FinishTokenizer directly, since wbxml_finish would
    // also free the event state just attached.
    Heap_Free(parser->tokenizer);
    parser->tokenizer = tokenizer;
    // The XML sink must follow the swap too, or it would keep pointing at the block freed above.
    parser->xml_sink.tokenizer = tokenizer;
    // Ties the scanner to this layer: wbxml_dialect_step hands this sink to Sax_Step, with
    // Wbxml_DispatchToken for tokens and Wbxml_TokenError for scanner errors.
    parser->wbxml_sink = SaxTokenSink{parser, tokenizer, Wbxml_DispatchToken, Wbxml_TokenError};
    static const char kWbxml[] = "http://brenholt.com/sax/features/wbxml";
    Sax_SetFeatureAny(parser, kWbxml, (int32_t)sizeof kWbxml - 1, 1);
    return 1;
}

// Raises directly and not through grammar_error, so ignore-grammer-error does not drop a scanner
// error.
int32_t Wbxml_TokenError(SaxTokenSink *sink)
{
    return Sax_RaiseError(sink->parser, SAX_ERROR_RULE, 43, nullptr);
}

// ---- Vocabulary calls -------------------------------------------------------------------

static const WbxmlVocabularyOps *ops_of(SaxParser *p)
{
    // Reads p->wbxml without a test; Wbxml_DispatchToken has already refused tokens for a parser
    // without state. The result may be null, so callers test it before looking at a slot.
    WbxmlVocabulary *v = p->wbxml->vocabulary;
    return v ? v->ops : nullptr;
}

static void release_texts(WbxmlRequest *request)
{
    // Frees only texts the vocabulary marked as allocated, and resets each entry, so a repeated
    // call is harmless. It must come after append_result, which reads the text.
    for (WbxmlText &t : request->text) {
        if (t.allocated && t.text)
            Heap_Free((void *)t.text);
        t = WbxmlText{CHARSET_NONE, nullptr, 0, 0};
    }
}

static void clear_request(WbxmlRequest *request, CharsetId document_charset)
{
    std::memset(request, 0, sizeof *request);
    // The charsets need setting after the memset: 0 would count as a real charset in
    // append_converted, and a text whose charset the vocabulary left alone would be converted when
    // it should be copied.
    request->charset = CHARSET_NONE;
    request->document_charset = document_charset;
    for (WbxmlText &t : request->text)
        t.charset = CHARSET_NONE;
}

// Asks a code slot (tag name, attribute start or attribute value) about the
// token's page and code, and appends its first text (and its second to
// `second` when given). A conversion result, or 1 when the code is unknown.
static int32_t known_code(SaxParser *p, int (*slot)(WbxmlVocabulary *, WbxmlRequest *), const WbxmlToken *t,
                          Bytes *first, Bytes *second)
{
    WbxmlRequest request;
    clear_request(&request, p->wbxml->document_charset);
    request.page = t->page;
    request.code = t->code;
    // A missing slot counts the same as a vocabulary that does not know the code. The answer 1
    // differs from all conversion results, so callers can report an unknown code and a bad text as
    // different errors.
    if (!slot || !slot(p->wbxml->vocabulary, &request)) {
        release_texts(&request);
        return 1;
    }
    int32_t r = append_converted(first, request.text[0].text, request.text[0].length, request.text[0].charset,
                                 p->wbxml->document_charset);
    // For an attribute start the second text is the value prefix. If it fails, the first text has
    // already been appended.
    if (r == CONVERT_OK && second)
        r = append_converted(second, request.text[1].text, request.text[1].length, request.text[1].charset,
                             p->wbxml->document_charset);
    release_texts(&request);
    return r;
}

// A grammar error: raised (10), or 0 when ignore-grammer-error drops it.
static int32_t grammar_error(SaxParser *p, int32_t kind, int32_t number, const char *name)
{
    // A 0 here lets the caller's caller go on, so "return grammar_error(...)" abandons only the
    // current construct when errors are ignored and ends the step otherwise.
    return Sax_Ignoring(p) ? 0 : Sax_RaiseError(p, kind, number, name);
}

static WbxmlTokenizer *tokenizer_of(SaxTokenSink *sink) { return (WbxmlTokenizer *)sink->tokenizer; }

// Appends the converted text of result `index` to a buffer.
static int32_t append_result(SaxParser *p, Bytes *b, const WbxmlText *text)
{
    return append_converted(b, text->text, text->length, text->charset, p->wbxml->document_charset);
}

// ---- The header ---------------------------------------------------------------------------

static int32_t header(SaxTokenSink *sink)
{
    SaxParser *p = sink->parser;
    WbxmlTokenizer *z = tokenizer_of(sink);
    WbxmlEvents *w = p->wbxml;
    // Only an unset document charset is taken from the header; one already chosen stays, and
    // strings are then converted from the header's charset into it. The callback below gets the
    // header's charset in either case.
    if (w->document_charset == CHARSET_NONE || w->document_charset == WBXML_CHARSET_NOT_GIVEN)
        w->document_charset = z->charset;
    if (p->callbacks && p->callbacks->charset_announced)
        p->callbacks->charset_announced(p->callbacks, z->charset);
    const WbxmlVocabularyOps *ops = ops_of(p);
    const char *id = "";
    int32_t length = 0;
    // A missing or empty public id is an error at once. When errors are ignored, the vocabulary is
    // asked with an empty id instead.
    if (z->public_id && Atom_Length(z->public_id) > 0) {
        id = Atom_Text(z->public_id);
        length = Atom_Length(z->public_id);
    } else if (!Sax_Ignoring(p)) {
        return Sax_RaiseError(p, SAX_ERROR_RULE, XML_EXTERNAL_ID, nullptr);
    }
    int accepted = 0;
    if (ops && ops->select_document) {
        if (z->public_id)
            Heap_Lock(z->public_id);
        accepted = ops->select_document(p->wbxml->vocabulary, id, length);
        if (z->public_id)
            Heap_Unlock(z->public_id);
    }
    // With no vocabulary, or none that can select a document, accepted stays 0, so the header is
    // refused just like an unknown document type.
    return accepted ? 0 : grammar_error(p, SAX_ERROR_VC, 0, "RootElementType");
}

// ---- Values -------------------------------------------------------------------------------

// A string-table string, converted onto a buffer; CONVERT_BAD for an offset outside the table.
static int32_t append_table_string(SaxParser *p, WbxmlTokenizer *z, uint32_t offset, Bytes *b)
{
    WbxmlRange s;
    // A string that is found points into the table, so the conversion has to happen before
    // Wbxml_UnlockTable.
    if (!Wbxml_TableString(&z->strings, offset, &s))
        return CONVERT_BAD;
    int32_t r = append_converted(b, s.text, s.length, z->strings.charset, p->wbxml->document_charset);
    Wbxml_UnlockTable(&z->strings);
    return r;
}

// Encodes a code point into the document charset (at most SAX_REFERENCE_BYTES).
static int32_t append_entity(SaxParser *p, uint32_t code_point, Bytes *b)
{
    const WbxmlVocabularyOps *ops = ops_of(p);
    CharsetId cs = p->wbxml->document_charset;
    // A vocabulary with an entity slot replaces the built-in encoding completely: a nonzero answer
    // is an error and does not fall back to the code below.
    if (ops && ops->entity) {
        WbxmlRequest request;
        clear_request(&request, cs);
        request.value = code_point;
        int32_t r = ops->entity(p->wbxml->vocabulary, &request) == 0 ? append_result(p, b, &request.text[0])
                                                                    : CONVERT_BAD;
        release_texts(&request);
        return r;
    }
    uint32_t options = p->decoder.options[1];
    // The null output only measures, so a character that cannot be encoded or is too long is
    // refused before anything is written.
    int32_t n = Scanner_EncodeChar(&p->decoder, nullptr, code_point, cs, options);
    if (n <= 0 || n > SAX_REFERENCE_BYTES)
        return CONVERT_BAD;
    char bytes[(int)SAX_REFERENCE_BYTES + (int)SCANNER_MAX_CHAR_BYTES];
    n = Scanner_EncodeChar(&p->decoder, bytes, code_point, cs, options);
    if (n <= 0 || n > SAX_REFERENCE_BYTES)
        return CONVERT_BAD;
    // The bytes are already in the document charset; CHARSET_NONE on both sides requests the plain
    // copy.
    return append_converted(b, bytes, n, CHARSET_NONE, CHARSET_NONE);
}

// The text of an extension's string (inline, or from the table for EXT_T) into the piece buffer.
static int32_t extension_string(SaxParser *p, WbxmlTokenizer *z, const WbxmlToken *t, int *has_string)
{
    // The string always ends up in the document charset, whichever source it has. A plain
    // WBXML_EXT has none: the piece stays empty, and has_string lets the request tell that from a
    // string of length 0.
    Bytes *piece = &p->wbxml->piece;
    piece->length = 0;
    *has_string = t->type != WBXML_EXT;
    if (t->type == WBXML_EXT_I)
        return append_converted(piece, t->data, t->data_length, z->charset, p->wbxml->document_charset);
    if (t->type == WBXML_EXT_T)
        return append_table_string(p, z, t->value, piece);
    return CONVERT_OK;
}

static void extension_request(SaxParser *p, const WbxmlToken *t, int has_string, WbxmlRequest *request)
{
    clear_request(request, p->wbxml->document_charset);
    request->page = t->page;
    request->code = t->code;
    request->type = t->type;
    request->value = t->value;
    if (has_string) {
        // Borrowed from the piece buffer, so it is valid only until that buffer is next filled.
        // release_texts does not touch it.
        request->string = p->wbxml->piece.data;
        request->length = p->wbxml->piece.length;
        request->charset = p->wbxml->document_charset;
    }
}

// One value piece onto the value buffer. 0, a conversion result, or a step result (> 0).
static int32_t value_piece(SaxTokenSink *sink, const WbxmlToken *t)
{
    SaxParser *p = sink->parser;
    WbxmlTokenizer *z = tokenizer_of(sink);
    WbxmlEvents *w = p->wbxml;
    const WbxmlVocabularyOps *ops = ops_of(p);
    WbxmlRequest request;
    // Cleared before the switch because release_texts runs on it after every case, including those
    // that never fill it.
    clear_request(&request, w->document_charset);
    int32_t r = CONVERT_OK;
    switch (t->type) {
    case WBXML_ATTR_VALUE:
        r = known_code(p, ops ? ops->attribute_value : nullptr, t, &w->value, nullptr);
        // When the error is dropped, only this piece is lost; the value keeps what was joined
        // before and goes on with the next piece.
        if (r == 1)
            return grammar_error(p, SAX_ERROR_VC, 0, "AttrValType");
        break;
    case WBXML_STR_I:
    case WBXML_STR_T:
        w->piece.length = 0;
        // An inline string is copied here unconverted, while a table string arrives already
        // converted. That is why the source charset below is the tokenizer's for one and the
        // document's for the other.
        if (t->type == WBXML_STR_I)
            r = append_converted(&w->piece, t->data, t->data_length, CHARSET_NONE, CHARSET_NONE);
        else
            r = append_table_string(p, z, t->value, &w->piece);
        if (r == CONVERT_OK && ops && ops->attribute_string) {
            request.string = w->piece.data;
            request.length = w->piece.length;
            request.charset = t->type == WBXML_STR_I ? z->charset : w->document_charset;
            r = ops->attribute_string(w->vocabulary, &request) == 0 ? append_result(p, &w->value, &request.text[0])
                                                                  : CONVERT_BAD;
        } else if (r == CONVERT_OK) {
            CharsetId from = t->type == WBXML_STR_I ? z->charset : w->document_charset;
            r = append_converted(&w->value, w->piece.data, w->piece.length, from, w->document_charset);
        }
        break;
    case WBXML_EXT_I:
    case WBXML_EXT_T:
    case WBXML_EXT: {
        int has_string;
        r = extension_string(p, z, t, &has_string);
        if (r == CONVERT_OK && ops && ops->attribute_extension) {
            extension_request(p, t, has_string, &request);
            // An extension the vocabulary declines adds nothing and is no error, unlike a declined
            // attribute_string. The same holds for opaque data below.
            if (ops->attribute_extension(w->vocabulary, &request) == 0)
                r = append_result(p, &w->value, &request.text[0]);
        }
        break;
    }
    case WBXML_ENTITY:
        r = append_entity(p, t->value, &w->value);
        // Handled here so that it is reported as a bad reference; the shared ending would call it
        // a bad attribute.
        if (r == CONVERT_BAD) {
            release_texts(&request);
            return grammar_error(p, SAX_ERROR_RULE, XML_REFERENCE, nullptr);
        }
        break;
    case WBXML_OPAQUE:
        if (ops && ops->attribute_opaque) {
            request.string = t->data;
            request.length = t->data_length;
            request.tag = t->tag;
            if (ops->attribute_opaque(w->vocabulary, &request) == 0)
                r = append_result(p, &w->value, &request.text[0]);
        }
        break;
    default:
        r = CONVERT_BAD;
        break;
    }
    release_texts(&request);
    // Running out of memory stops the step even when grammar errors are ignored.
    if (r == CONVERT_MEMORY)
        return SAX_STEP_STOPPED;
    return r == CONVERT_BAD ? grammar_error(p, SAX_ERROR_RULE, XML_ATTRIBUTE, nullptr) : 0;
}

// The name (into the attribute-name buffer) and value prefix (into the
// value buffer) of an attribute start. 0, 1 the attribute is skipped, or a step result.
static int32_t attribute_start(SaxTokenSink *sink, const WbxmlToken *t)
{
    SaxParser *p = sink->parser;
    WbxmlTokenizer *z = tokenizer_of(sink);
    WbxmlEvents *w = p->wbxml;
    // Both buffers are emptied here and the value pieces are appended later, so a prefix "ab"
    // followed by a string "cd" gives the value "abcd".
    w->attribute_name.length = 0;
    w->value.length = 0;
    // A literal attribute has only a name, so its value consists of the pieces alone.
    if (t->type == WBXML_LITERAL_ATTR) {
        int32_t r = append_table_string(p, z, t->value, &w->attribute_name);
        if (r == CONVERT_MEMORY)
            return SAX_STEP_STOPPED;
        return r == CONVERT_OK ? 0 : -1;
    }
    const WbxmlVocabularyOps *ops = ops_of(p);
    int32_t r = known_code(p, ops ? ops->attribute_start : nullptr, t, &w->attribute_name, &w->value);
    if (r == 1) {
        int32_t e = grammar_error(p, SAX_ERROR_VC, 0, "AttrValType");
        // When the error is dropped, 1 tells read_attributes to pass over this attribute's pieces
        // and carry on with the next one.
        return e ? e : 1;
    }
    if (r == CONVERT_MEMORY)
        return SAX_STEP_STOPPED;
    return r == CONVERT_OK ? 0 : -1;
}

// Reads attribute bytes into a list (pi_target set: the first attribute
// only, its name and value left in the buffers). 0 or a step result.
static int32_t read_attributes(SaxTokenSink *sink, const char *data, int32_t length, int32_t page,
                               SaxAttributes *list, int pi)
{
    SaxParser *p = sink->parser;
    WbxmlTokenizer *z = tokenizer_of(sink);
    WbxmlEvents *w = p->wbxml;
    // The cursor and the by-value page are local, so a page change met while reading holds for the
    // later tokens of this list only.
    WbxmlCursor cursor = {(const uint8_t *)data, length};
    int32_t tag_page = z->tag_page;
    WbxmlToken t;
    int have = 0;   // a token read ahead
    // An attribute ends only where the next start is seen, so that start is read one token early
    // and kept in t. Testing have as well matters when it was the last token: for start, value,
    // start the bytes are used up, yet the second attribute must still be added with its prefix as
    // the value.
    while (cursor.remaining > 0 || have) {
        if (!have) {
            std::memset(&t, 0, sizeof t);
            if (Wbxml_NextAttrToken(&cursor, z->charset, z->terminator, tag_page, &page, &t) != 0)
                return grammar_error(p, SAX_ERROR_RULE, XML_ATTRIBUTE, nullptr);
        }
        have = 0;
        if (t.type != WBXML_ATTR_START && t.type != WBXML_LITERAL_ATTR)
            return grammar_error(p, SAX_ERROR_RULE, XML_ATTRIBUTE, nullptr);
        int32_t r = attribute_start(sink, &t);
        if (r < 0)
            return grammar_error(p, SAX_ERROR_RULE, XML_ATTRIBUTE, nullptr);   // the rest is skipped
        int skip = r == 1;
        if (r > 1)
            return r;
        while (cursor.remaining > 0) {
            std::memset(&t, 0, sizeof t);
            if (Wbxml_NextAttrToken(&cursor, z->charset, z->terminator, tag_page, &page, &t) != 0)
                return grammar_error(p, SAX_ERROR_RULE, XML_ATTRIBUTE, nullptr);
            if (t.type == WBXML_ATTR_START || t.type == WBXML_LITERAL_ATTR) {
                have = 1;
                break;
            }
            t.tag = z->charset;
            // The pieces of a skipped attribute are still read, since only that brings the cursor
            // to the next start.
            r = skip ? 0 : value_piece(sink, &t);
            if (r)
                return r;
        }
        // Returning before SaxAttr_Add is what allows processing_instruction to pass a null list.
        if (pi)
            return 0;
        if (skip)
            continue;
        SaxRange name = {w->attribute_name.data, w->attribute_name.length};
        int32_t added = SaxAttr_Add(list, nullptr, name, name, {w->value.data, w->value.length});
        // A -4 stops regardless of ignore-grammer-error. The -2 and -3 results below are grammar
        // errors, and when those are ignored the loop continues with the next attribute.
        if (added == -4)
            return SAX_STEP_STOPPED;
        if (added == -2 && (r = grammar_error(p, SAX_ERROR_WFC, 0, "UniqueAttSpec")) != 0)
            return r;
        if (added == -3 && (r = grammar_error(p, SAX_ERROR_WFC, 0, "")) != 0)
            return r;
    }
    return 0;
}

// ---- Elements ----------------------------------------------------------------------------

static int32_t end_element(SaxParser *p)
{
    Atom name = nullptr;
    // An END with no open element has nothing to close and is a grammar error.
    if (!Sax_InnermostName(p, &name))
        return grammar_error(p, SAX_ERROR_RULE, XML_END_TAG, nullptr);
    // The extra reference and the lock keep the name usable for the whole of Sax_EndElement,
    // whatever its handlers do to the context.
    Atom_AddRef(name, 1);
    Heap_Lock(name);
    SaxRange range = {Atom_Text(name), Atom_Length(name)};
    int32_t r = Sax_EndElement(p, {nullptr, 0}, range, range);
    Heap_Unlock(name);
    Atom_AddRef(name, -1);
    // The context is popped last, because the name comes from it, and only if the event succeeded.
    return r ? r : Sax_PopContext(p);
}

// The tag's name into the tag-name buffer. 0 or a step result.
static int32_t tag_name(SaxTokenSink *sink, const WbxmlToken *t)
{
    SaxParser *p = sink->parser;
    WbxmlEvents *w = p->wbxml;
    w->tag_name.length = 0;
    int32_t r;
    if (t->type == WBXML_LITERAL_TAG) {
        r = append_table_string(p, tokenizer_of(sink), t->value, &w->tag_name);
        if (r == CONVERT_BAD)
            return grammar_error(p, SAX_ERROR_RULE, XML_ELEMENT, nullptr);
    } else {
        const WbxmlVocabularyOps *ops = ops_of(p);
        r = known_code(p, ops ? ops->tag_name : nullptr, t, &w->tag_name, nullptr);
        // If this error is ignored, the result is 0 with an empty name buffer, and start_element
        // carries on with that empty name.
        if (r == 1)
            return grammar_error(p, SAX_ERROR_VC, 0, "ElementValid");
        if (r == CONVERT_BAD)
            return grammar_error(p, SAX_ERROR_RULE, XML_ELEMENT, nullptr);
    }
    return r == CONVERT_MEMORY ? SAX_STEP_STOPPED : 0;
}

static int32_t start_element(SaxTokenSink *sink, const WbxmlToken *t)
{
    SaxParser *p = sink->parser;
    WbxmlEvents *w = p->wbxml;
    int32_t r = tag_name(sink, t);
    if (r)
        return r;
    if (p->state == SAX_STATE_EPILOG && (r = grammar_error(p, SAX_ERROR_RULE, 1, nullptr)) != 0)
        return r;   // a second root element
    // Pushed before the attributes are read: the start event below takes its name from the
    // innermost context, and so does end_element.
    if (!Sax_PushContext(p, w->tag_name.data, w->tag_name.length))
        return SAX_STEP_STOPPED;
    SaxAttributes list;
    SaxAttr_Init(&list);
    // An error ignored inside read_attributes comes back as 0, so the element still starts with
    // the attributes gathered up to that point.
    r = t->data_length > 0 ? read_attributes(sink, t->data, t->data_length, t->attr_page, &list, 0) : 0;
    int content = t->has_content;
    if (!r && content && p->callbacks && p->callbacks->content_check &&
        p->callbacks->content_check(p->callbacks, w->tag_name.data, w->tag_name.length)) {
        r = grammar_error(p, SAX_ERROR_WFC, 0, "ElementTypeMatch");
        content = 0;
    }
    if (!r) {
        // The name is read again from the context: the buffers may have been reused.
        Atom name = nullptr;
        Sax_InnermostName(p, &name);
        Atom_AddRef(name, 1);
        Heap_Lock(name);
        SaxRange range = {Atom_Text(name), Atom_Length(name)};
        r = Sax_StartElement(p, {nullptr, 0}, range, range, &list);
        Heap_Unlock(name);
        Atom_AddRef(name, -1);
    }
    // Freed before r is tested, so the error paths release the list as well.
    SaxAttr_Free(&list);
    if (r)
        return r;
    p->state = SAX_STATE_START_TAG;
    // A tag without content has no END token to follow, so the element is closed here.
    return content ? 0 : end_element(p);
}

// ---- Content --------------------------------------------------------------------------------

// A string of content (in charset) through the filter and into characters.
static int32_t text(SaxParser *p, const char *bytes, int32_t length, CharsetId charset)
{
    WbxmlEvents *w = p->wbxml;
    const WbxmlVocabularyOps *ops = ops_of(p);
    // The converted text is assembled in the value buffer, which attributes and entities use too,
    // and is passed to Sax_Characters before this returns.
    w->value.length = 0;
    int32_t r;
    if (ops && ops->content_string) {
        WbxmlRequest request;
        clear_request(&request, w->document_charset);
        request.string = bytes;
        request.length = length;
        request.charset = charset;
        int answer = ops->content_string(w->vocabulary, &request);
        // The vocabulary answers 0 for success and -6 for out of memory; any other answer makes
        // the string a grammar error.
        r = answer == 0 ? append_result(p, &w->value, &request.text[0]) : answer == -6 ? CONVERT_MEMORY : CONVERT_BAD;
        release_texts(&request);
    } else {
        r = append_converted(&w->value, bytes, length, charset, w->document_charset);
    }
    if (r == CONVERT_MEMORY)
        return SAX_STEP_STOPPED;
    if (r == CONVERT_BAD)
        return grammar_error(p, SAX_ERROR_RULE, 43, nullptr);
    // An empty result, such as a string the vocabulary filtered away, raises no event and leaves
    // the state alone.
    if (w->value.length <= 0)
        return 0;
    // Before and after the root element the state is kept, so text there does not look like
    // element content.
    if (p->state != SAX_STATE_PROLOG && p->state != SAX_STATE_EPILOG)
        p->state = SAX_STATE_TEXT;
    return Sax_Characters(p, w->value.data, w->value.length);
}

static int32_t table_text(SaxTokenSink *sink, uint32_t offset)
{
    SaxParser *p = sink->parser;
    WbxmlTokenizer *z = tokenizer_of(sink);
    WbxmlRange s;
    if (!Wbxml_TableString(&z->strings, offset, &s))
        return grammar_error(p, SAX_ERROR_RULE, 43, nullptr);
    // The string lies in the table itself, so the lock is held through the conversion and the
    // character event, and is released whatever the result.
    int32_t r = text(p, s.text, s.length, z->strings.charset);
    Wbxml_UnlockTable(&z->strings);
    return r;
}

static int32_t entity(SaxTokenSink *sink, const WbxmlToken *t)
{
    SaxParser *p = sink->parser;
    // A client callback takes the entity over entirely: nothing is encoded and no character event
    // is raised here.
    if (p->callbacks && p->callbacks->wbxml_entity)
        return Sax_Answer(p, p->callbacks->wbxml_entity(p->callbacks, t->value, t));
    WbxmlEvents *w = p->wbxml;
    w->value.length = 0;
    int32_t r = append_entity(p, t->value, &w->value);
    if (r == CONVERT_MEMORY)
        return SAX_STEP_STOPPED;
    if (r == CONVERT_BAD)
        return grammar_error(p, SAX_ERROR_RULE, XML_REFERENCE, nullptr);
    return Sax_Characters(p, w->value.data, w->value.length);
}

static int32_t processing_instruction(SaxTokenSink *sink, const WbxmlToken *t)
{
    SaxParser *p = sink->parser;
    WbxmlEvents *w = p->wbxml;
    // Emptied here because read_attributes does not touch the buffers when there are no bytes, and
    // an earlier token's name would then pass for the target.
    w->attribute_name.length = w->value.length = 0;
    int32_t r = read_attributes(sink, t->data, t->data_length, t->attr_page, nullptr, 1);
    // No name means no event. That covers an instruction without bytes and one whose unknown or
    // broken start was ignored.
    if (r || w->attribute_name.length <= 0)
        return r;
    return Sax_ProcessingInstruction(p, {w->attribute_name.data, w->attribute_name.length},
                                     {w->value.data, w->value.length});
}

static int32_t content_extension(SaxTokenSink *sink, const WbxmlToken *t)
{
    SaxParser *p = sink->parser;
    const WbxmlVocabularyOps *ops = ops_of(p);
    int has_string;
    // The string is fetched before the vocabulary is checked, so a bad table offset is reported
    // even when nobody handles extensions.
    int32_t r = extension_string(p, tokenizer_of(sink), t, &has_string);
    if (r == CONVERT_MEMORY)
        return SAX_STEP_STOPPED;
    if (r == CONVERT_BAD)
        return grammar_error(p, SAX_ERROR_RULE, 43, nullptr);
    if (!ops || !ops->content_extension)
        return 0;
    WbxmlRequest request;
    extension_request(p, t, has_string, &request);
    // The vocabulary gets the parser as well, so it can raise events of its own while it answers.
    int answer = ops->content_extension(p->wbxml->vocabulary, p, &request);
    release_texts(&request);
    return Sax_Answer(p, answer);
}

int32_t Wbxml_DispatchToken(SaxTokenSink *sink, const void *token, MarkupScannerDriver *)
{
    SaxParser *p = sink->parser;
    WbxmlTokenizer *z = tokenizer_of(sink);
    WbxmlToken *t = &z->token;
    // Only the tokenizer's own token is accepted, as the code works on that writable copy. The
    // state test also covers the handlers below, which use p->wbxml unchecked.
    if (token != t || !p->wbxml)
        return SAX_STEP_FAILED;
    t->tag = z->charset;
    switch (t->type) {
    case WBXML_TAG:
    case WBXML_LITERAL_TAG: return start_element(sink, t);
    case WBXML_END: return end_element(p);
    case WBXML_STR_I: return text(p, t->data, t->data_length, z->charset);
    case WBXML_STR_T: return table_text(sink, t->value);
    case WBXML_EXT_I:
    case WBXML_EXT_T:
    case WBXML_EXT: return content_extension(sink, t);
    case WBXML_ENTITY: return entity(sink, t);
    case WBXML_PI: return processing_instruction(sink, t);
    // Opaque data in content is passed over without an event; only inside attribute values does
    // the vocabulary get to see it.
    case WBXML_OPAQUE: return 0;
    case WBXML_HEADER: return header(sink);
    default: return grammar_error(p, SAX_ERROR_RULE, 43, nullptr);
    }
}
