// wml_wbxml.cpp: the WML code page 0 token tables and the WbxmlVocabulary hooks.
#include "engine/markup/wml_wbxml.h"

#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/markup/sax_parser.h"
#include "engine/markup/wml_vocabulary.h"

namespace {

// Turns the tokens of a binary WML deck into the names and texts a textual deck would hold. The
// tables are indexed by a token minus the first token of its range; tags and attribute starts hold
// ids whose spelling comes from the vocabulary's name tables. Hooks read a WbxmlRequest and leave
// results in its text slots, either borrowed bytes or a heap copy marked as allocated. Strings and
// entities go through string_hook, which converts the charset first and doubles dollars
// afterwards. Variable references come from Wml_WriteVarRef instead and keep their single "$",
// which is what tells them from literal dollars.
const char kUnknown[] = ">UNKNOWN<";

// RESERVED is negative and so lies outside the ids, which start at 0. The largest attribute id is
// 52, so ids and RESERVED both fit the int8_t entries of the tables.
enum : int32_t {
    TAG_FIRST = 0x1B, TAG_LAST = 0x3F, START_FIRST = 0x05, START_LAST = 0x64,
    VALUE_FIRST = 0x85, VALUE_LAST = 0xA1, RESERVED = -1,
    SAX_RULE_TOKEN = 43,   // the rule error of a token the layer cannot take
};

// Tags 0x1B..0x3F: element ids (0x3A reserved).
const int8_t kTags[TAG_LAST - TAG_FIRST + 1] = {
    WML_PRE,     WML_A,      WML_TD,       WML_TR,        WML_TABLE,    WML_P,       WML_POSTFIELD,
    WML_ANCHOR,  WML_ACCESS, WML_B,        WML_BIG,       WML_BR,       WML_CARD,    WML_DO,
    WML_EM,      WML_FIELDSET, WML_GO,     WML_HEAD,      WML_I,        WML_IMG,     WML_INPUT,
    WML_META,    WML_NOOP,   WML_PREV,     WML_ONEVENT,   WML_OPTGROUP, WML_OPTION,  WML_REFRESH,
    WML_SELECT,  WML_SMALL,  WML_STRONG,   RESERVED,      WML_TEMPLATE, WML_TIMER,   WML_U,
    WML_SETVAR,  WML_WML,
};

struct StartToken {
    int8_t attribute;     // attribute id, RESERVED
    // Empty when the token names the attribute alone.
    const char *prefix;
};

// Attribute starts 0x05..0x64.
const StartToken kStarts[START_LAST - START_FIRST + 1] = {
    {WML_AT_ACCEPT_CHARSET, ""}, {WML_AT_ALIGN, "bottom"}, {WML_AT_ALIGN, "center"},     // 05
    {WML_AT_ALIGN, "left"},      {WML_AT_ALIGN, "middle"}, {WML_AT_ALIGN, "right"},      // 08
    {WML_AT_ALIGN, "top"},       {WML_AT_ALT, ""},         {WML_AT_CONTENT, ""},         // 0B
    {RESERVED, ""},              {WML_AT_DOMAIN, ""},      {WML_AT_EMPTYOK, "false"},    // 0E
    {WML_AT_EMPTYOK, "true"},    {WML_AT_FORMAT, ""},      {WML_AT_HEIGHT, ""},          // 11
    {WML_AT_HSPACE, ""},         {WML_AT_IVALUE, ""},      {WML_AT_INAME, ""},           // 14
    {RESERVED, ""},              {WML_AT_LABEL, ""},       {WML_AT_LOCALSRC, ""},        // 17
    {WML_AT_MAXLENGTH, ""},      {WML_AT_METHOD, "get"},   {WML_AT_METHOD, "post"},      // 1A
    {WML_AT_MODE, "nowrap"},     {WML_AT_MODE, "wrap"},    {WML_AT_MULTIPLE, "false"},   // 1D
    {WML_AT_MULTIPLE, "true"},   {WML_AT_NAME, ""},        {WML_AT_NEWCONTEXT, "false"}, // 20
    {WML_AT_NEWCONTEXT, "true"}, {WML_AT_ONPICK, ""},      {WML_AT_ONENTERBACKWARD, ""}, // 23
    {WML_AT_ONENTERFORWARD, ""}, {WML_AT_ONTIMER, ""},     {WML_AT_OPTIONAL, "false"},   // 26
    {WML_AT_OPTIONAL, "true"},   {WML_AT_PATH, ""},        {RESERVED, ""},               // 29
    {RESERVED, ""},              {RESERVED, ""},           {WML_AT_SCHEME, ""},          // 2C
    {WML_AT_SENDREFERER, "false"}, {WML_AT_SENDREFERER, "true"}, {WML_AT_SIZE, ""},      // 2F
    {WML_AT_SRC, ""},            {WML_AT_ORDERED, "true"}, {WML_AT_ORDERED, "false"},    // 32
    {WML_AT_TABINDEX, ""},       {WML_AT_TITLE, ""},       {WML_AT_TYPE, ""},            // 35
    {WML_AT_TYPE, "accept"},     {WML_AT_TYPE, "delete"},  {WML_AT_TYPE, "help"},        // 38
    {WML_AT_TYPE, "password"},   {WML_AT_TYPE, "onpick"},  {WML_AT_TYPE, "onenterbackward"},  // 3B
    {WML_AT_TYPE, "onenterforward"}, {WML_AT_TYPE, "ontimer"}, {RESERVED, ""},           // 3E
    {RESERVED, ""},              {RESERVED, ""},           {RESERVED, ""},               // 41
    {RESERVED, ""},              {WML_AT_TYPE, "options"}, {WML_AT_TYPE, "prev"},        // 44
    {WML_AT_TYPE, "reset"},      {WML_AT_TYPE, "text"},    {WML_AT_TYPE, "vnd."},        // 47
    {WML_AT_HREF, ""},           {WML_AT_HREF, "http://"}, {WML_AT_HREF, "https://"},    // 4A
    {WML_AT_VALUE, ""},          {WML_AT_VSPACE, ""},      {WML_AT_WIDTH, ""},           // 4D
    {WML_AT_XML_LANG, ""},       {RESERVED, ""},           {WML_AT_ALIGN, ""},           // 50
    {WML_AT_COLUMNS, ""},        {WML_AT_CLASS, ""},       {WML_AT_ID, ""},              // 53
    {WML_AT_FORUA, "false"},     {WML_AT_FORUA, "true"},   {WML_AT_SRC, "http://"},      // 56
    {WML_AT_SRC, "https://"},    {WML_AT_HTTP_EQUIV, ""},  {WML_AT_HTTP_EQUIV, "Content-Type"},  // 59
    {WML_AT_CONTENT, "application/vnd.wap.wmlc;charset="}, {WML_AT_HTTP_EQUIV, "Expires"},  // 5C
    {WML_AT_ACCESSKEY, ""},      {WML_AT_ENCTYPE, ""},                                   // 5E
    {WML_AT_ENCTYPE, "application/x-www-form-urlencoded"},                               // 60
    {WML_AT_ENCTYPE, "multipart/form-data"},                                             // 61
    {WML_AT_XML_SPACE, "preserve"}, {WML_AT_XML_SPACE, "default"},                       // 62
    {WML_AT_CACHE_CONTROL, "no-cache"},                                                  // 64
};

// Attribute values 0x85..0xA1 (0x92 and 0x9C reserved: "").
const char *const kValues[VALUE_LAST - VALUE_FIRST + 1] = {
    ".com/",   ".edu/",   ".net/",   ".org/",   "accept",  "bottom",  "clear",   "delete",
    "help",    "http://", "http://www.", "https://", "https://www.", "",   "middle",  "nowrap",
    "onpick",  "onenterbackward", "onenterforward", "ontimer", "options", "password", "reset", "",
    "text",    "top",     "unknown", "wrap",    "www.",
};

// The result points into static storage with the allocated mark at 0, so its receiver has nothing
// to free. No charset is named; the table texts are plain ASCII.
void set_static(WbxmlText *out, const char *text)
{
    *out = WbxmlText{CHARSET_NONE, text, Str_Length(text), 0};
}

// Counts the dollar signs of a text.
int32_t dollars(const char *text, int32_t length)
{
    int32_t n = 0;
    for (int32_t i = 0; i < length; i++)
        n += text[i] == '$';
    return n;
}

// An owned copy of the text with every "$" written twice. 0, or -6.
int32_t double_dollars(const char *text, int32_t length, CharsetId charset, WbxmlText *out)
{
    // Summed in 64 bits because doubling can push a long text past the int32_t range. "a$b" has
    // length 3 and one dollar, so it needs 4 bytes.
    int64_t size = (int64_t)length + dollars(text, length);
    // An empty text still gets a one-byte block, so a null pointer here can mean nothing but a
    // failed allocation.
    char *copy = (char *)Heap_Alloc(size > 0 ? size : 1);
    if (!copy)
        return WML_WBXML_NO_MEMORY;
    int32_t n = 0;
    for (int32_t i = 0; i < length; i++) {
        copy[n++] = text[i];
        if (text[i] == '$')
            copy[n++] = '$';
    }
    *out = WbxmlText{charset, copy, n, 1};
    return 0;
}

// A string in `from` converted into `to` (owned, in *converted), when the two differ.
int32_t convert(const char *text, int32_t length, CharsetId from, CharsetId to, WbxmlText *converted)
{
    // Converts in two passes: the first has no output buffer and gives the size needed, the second
    // fills a block of that size.
    CharsetRange range = {text, length};
    int32_t need = Charset_Convert(nullptr, &range, to, from);
    if (need <= 0)
        return WML_WBXML_BAD;
    char *bytes = (char *)Heap_Alloc(need);
    if (!bytes)
        return WML_WBXML_NO_MEMORY;
    // The range was passed by address to the measuring pass, so it is set up afresh and does not
    // depend on what that pass left in it.
    range = {text, length};
    int32_t written = Charset_Convert(bytes, &range, to, from);
    // The block is freed before an error is returned, so on failure the caller has nothing to
    // release and *converted is unchanged.
    if (written <= 0 || written > need) {
        Heap_Free(bytes);
        return WML_WBXML_BAD;
    }
    *converted = WbxmlText{to, bytes, written, 1};
    return 0;
}

int valid_charset(CharsetId id) { return id >= 0 && id < CHARSET_COUNT; }

// A string of the document: passed through without "$", else copied with
// each "$" doubled, in the document charset (the "$" byte is only
// searched once the text is there, so multi-byte charsets are safe).
int string_hook(WbxmlVocabulary *, WbxmlRequest *request)
{
    const char *text = request->string;
    int32_t length = request->length;
    // An empty string succeeds without writing request->text[0]. The slot keeps what the caller
    // put there, which is why entity() clears it before calling.
    if (!text || length <= 0)
        return 0;
    CharsetId from = request->charset, to = request->document_charset;
    WbxmlText converted = {CHARSET_NONE, nullptr, 0, 0};
    // When either charset is unknown, or both are the same, the bytes stay as they are and keep
    // the label of the charset they came in.
    if (valid_charset(from) && valid_charset(to) && from != to) {
        int32_t r = convert(text, length, from, to, &converted);
        if (r)
            return r;
        text = converted.text;
        length = converted.length;
        // The text is now in the document charset, so the doubled copy made below has to carry
        // that label.
        from = to;
    }
    if (!dollars(text, length)) {
        // A converted text hands over its own block. Otherwise the result borrows request->string
        // and lives no longer than those bytes.
        request->text[0] = converted.text ? converted : WbxmlText{from, text, length, 0};
        return 0;
    }
    // The doubled text is a separate copy, so the converted block is released whether or not the
    // copying worked.
    int32_t r = double_dollars(text, length, from, &request->text[0]);
    if (converted.text)
        Heap_Free((void *)converted.text);
    return r;
}

// Accepts a known WML public identifier, or any identifier when option bit 1 is set. The cast
// relies on the vocabulary being the first member of WmlWbxmlHooks.
int select_document(WbxmlVocabulary *v, const char *public_id, int32_t length)
{
    return Wml_IsWmlPublicId(public_id, length) || (((WmlWbxmlHooks *)v)->options & 1);
}

// Answers 1 for every token. A code outside the table shows in the text alone, as the unknown name
// or as an empty one for a reserved code.
int tag_name(WbxmlVocabulary *, WbxmlRequest *request)
{
    set_static(&request->text[0], Wml_WbxmlTagName(request->page, request->code));
    return 1;
}

// Fills two slots: the attribute name in text[0] and the beginning of its value in text[1], which
// is empty for tokens without a prefix.
int attribute_start(WbxmlVocabulary *, WbxmlRequest *request)
{
    const char *prefix = "";
    set_static(&request->text[0], Wml_WbxmlAttributeStart(request->page, request->code, &prefix));
    set_static(&request->text[1], prefix);
    return 1;
}

int attribute_value(WbxmlVocabulary *, WbxmlRequest *request)
{
    set_static(&request->text[0], Wml_WbxmlAttributeValue(request->page, request->code));
    return 1;
}

// Writes the variable reference as an owned text. A missing string counts as an empty name and
// gives "$()".
int attribute_extension(WbxmlVocabulary *, WbxmlRequest *request)
{
    int32_t r = Wml_WriteVarRef(request->page, request->code, request->string ? request->string : "",
                                request->string ? request->length : 0, &request->text[0]);
    if (r == 0)
        request->text[0].charset = CHARSET_NONE;   // already in the document charset
    return r;
}

// A variable in content: its text through the characters handler.
int content_extension(WbxmlVocabulary *, SaxParser *parser, WbxmlRequest *request)
{
    WbxmlText text = {CHARSET_NONE, nullptr, 0, 0};
    int32_t r = Wml_WriteVarRef(request->page, request->code, request->string ? request->string : "",
                                request->string ? request->length : 0, &text);
    if (r == WML_WBXML_NO_MEMORY)
        return SAX_STEP_STOPPED;
    // A reference that cannot be written is a fault of the document, not of memory, so it goes to
    // the parser as a rule error and the parser's answer decides how the parse goes on.
    if (r)
        return Sax_RaiseError(parser, SAX_ERROR_RULE, SAX_RULE_TOKEN, nullptr);
    int32_t answer = Sax_Characters(parser, text.text, text.length);
    // The text is gone once the handler has returned, so a handler that keeps the characters has
    // to copy them.
    Heap_Free((void *)text.text);
    return answer;
}

// An entity: the code point in the parse's charset, "$" doubled.
int entity(WbxmlVocabulary *v, WbxmlRequest *request)
{
    uint32_t cp = request->value;
    // Zero, the surrogate range and values above the Unicode limit are no characters and are
    // refused before encoding.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0)
        return WML_WBXML_BAD;
    char utf8[4];
    int32_t n;
    if (cp < 0x80) {
        utf8[0] = (char)cp;
        n = 1;
    } else if (cp < 0x800) {
        utf8[0] = (char)(0xC0 | (cp >> 6));
        utf8[1] = (char)(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        // Three bytes take 4, 6 and 6 bits. For 0x20AC they are 0xE2, 0x82 and 0xAC.
        utf8[0] = (char)(0xE0 | (cp >> 12));
        utf8[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        utf8[2] = (char)(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        utf8[0] = (char)(0xF0 | (cp >> 18));
        utf8[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
        utf8[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
        utf8[3] = (char)(0x80 | (cp & 0x3F));
        n = 4;
    }
    // The charset set on the hooks wins, then the document's, and UTF-8 serves when neither is
    // valid.
    CharsetId target = ((WmlWbxmlHooks *)v)->charset;
    if (!valid_charset(target))
        target = request->document_charset;
    // string_hook works on a copy of the request, so the caller's string and charset fields stay
    // as they were and the text slot alone is carried back.
    WbxmlRequest piece = *request;
    piece.string = utf8;
    piece.length = n;
    piece.charset = CHARSET_UTF8;
    piece.document_charset = valid_charset(target) ? target : CHARSET_UTF8;
    piece.text[0] = WbxmlText{CHARSET_NONE, nullptr, 0, 0};
    int r = string_hook(v, &piece);
    if (r)
        return r;
    // An entity must produce at least one byte. An empty result is an error, and a block that came
    // with it is freed first.
    if (piece.text[0].length <= 0) {
        if (piece.text[0].allocated)
            Heap_Free((void *)piece.text[0].text);
        return WML_WBXML_BAD;
    }
    request->text[0] = piece.text[0];
    if (!request->text[0].allocated) {   // the bytes live on this stack: copy them out
        // string_hook returns borrowed bytes just when there is no "$" in them, so double_dollars
        // makes a plain copy here and doubles nothing a second time.
        int32_t c = double_dollars(piece.text[0].text, piece.text[0].length, piece.text[0].charset,
                                   &request->text[0]);
        if (c)
            return c;
    }
    return 0;
}

// The initialisers go by position and must follow the member order of WbxmlVocabularyOps.
// string_hook fills two slots, so both kinds of string get the same dollar treatment.
const WbxmlVocabularyOps kOps = {select_document, tag_name,   attribute_start, attribute_value,
                                 attribute_extension, content_extension, string_hook, string_hook,
                                 entity, nullptr};

}  // namespace

// Leaves the charset unset, so entity() goes by the document charset until the owner of the hooks
// stores another.
void WmlWbxmlHooks_Init(WmlWbxmlHooks *hooks, uint32_t options)
{
    hooks->vocabulary.ops = &kOps;
    hooks->options = options;
    hooks->charset = CHARSET_NONE;
}

int32_t Wml_WriteVarRef(int32_t page, int32_t conversion, const char *name, int32_t length, WbxmlText *out)
{
    static const char *const kSuffixes[] = {":esc)", ":unesc)", ":noesc)"};
    // The conversion is an index into kSuffixes, so this range test has to come before its use.
    if (page != 0 || length < 0 || conversion < WML_VAR_ESCAPE || conversion > WML_VAR_NOESCAPE)
        return WML_WBXML_BAD;
    // An empty name drops the conversion as well as the name.
    const char *suffix = length ? kSuffixes[conversion] : ")";
    int32_t suffix_length = Str_Length(suffix);
    // Two bytes for "$(", then name and suffix: "x" with conversion 0 gives "$(x:esc)", 2 + 1 + 5
    // = 8 bytes. No zero byte is added, so readers go by the length.
    int64_t size = 2 + (int64_t)length + suffix_length;
    char *text = (char *)Heap_Alloc(size);
    if (!text)
        return WML_WBXML_NO_MEMORY;
    Mem_Copy(text, "$(", 2);
    if (length)
        Mem_Copy(text + 2, name, length);
    Mem_Copy(text + 2 + length, suffix, suffix_length);
    *out = WbxmlText{CHARSET_NONE, text, (int32_t)size, 1};
    return 0;
}

const char *Wml_WbxmlTagName(int32_t page, int32_t code)
{
    if (page != 0 || code < TAG_FIRST || code > TAG_LAST)
        return kUnknown;
    int32_t id = kTags[code - TAG_FIRST];
    // RESERVED is tested first because Wml_ElementName would give its own unknown name for -1.
    // Code 0x1C is index 1, the element a.
    return id == RESERVED ? "" : Wml_ElementName(id).text;
}

const char *Wml_WbxmlAttributeStart(int32_t page, int32_t code, const char **prefix)
{
    *prefix = "";
    if (page != 0 || code < START_FIRST || code > START_LAST)
        return kUnknown;
    // Code 0x08 is index 3, align with the prefix "left". *prefix was set to empty before the
    // range test, so the early returns leave a valid text too.
    const StartToken &t = kStarts[code - START_FIRST];
    if (t.attribute == RESERVED)
        return "";
    *prefix = t.prefix;
    return Wml_AttributeName(t.attribute).text;
}

const char *Wml_WbxmlAttributeValue(int32_t page, int32_t code)
{
    if (page != 0 || code < VALUE_FIRST || code > VALUE_LAST)
        return kUnknown;
    return kValues[code - VALUE_FIRST];
}
