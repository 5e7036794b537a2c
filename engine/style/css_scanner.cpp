// css_scanner.cpp: comments, identifiers, strings, numbers with units,
// hexadecimal colours, URLs and "!important" at a CssParser's cursor.
//
// ASCII bytes are classified through CharClassTable; at a byte of 0x80 or
// more the character's length in the text's charset is measured, so that
// the trail bytes of a multi-byte character are never taken for "\",
// quotes or delimiters. Tokens point into the text; the scratch string
// holds the unescaped copy of the current identifier and stays locked
// while it is set (CssParser_Free releases it).
#include "engine/style/css_scanner.h"

#include "engine/base/mul_div.h"
#include "engine/base/strings.h"
#include "engine/base/text_scan.h"
#include "engine/markup/attr_decode.h"
#include "engine/style/css_context.h"

namespace {

// The string pool is allocated in whole multiples of this many bytes.
enum : int32_t { POOL_STEP = 4096 };

inline int32_t left(const CssParser *p) { return p->cursor.remaining; }
inline bool at_end(const CssParser *p) { return p->cursor.remaining <= 0; }
// Gives 0 past the end. A NUL byte in the text looks the same, so callers that must tell the two
// apart also ask at_end.
inline uint8_t byte_at(const CssParser *p, int32_t i)
{
    return i < p->cursor.remaining ? (uint8_t)p->cursor.position[i] : 0;
}
inline void advance(CssParser *p, int32_t n)
{
    // Clamps the step to what remains, so callers may pass a length that reaches past the end
    // without the cursor leaving the text.
    if (n > p->cursor.remaining)
        n = p->cursor.remaining > 0 ? p->cursor.remaining : 0;
    p->cursor.position += n;
    p->cursor.remaining -= n;
}
inline bool is(uint8_t b, uint32_t mask) { return (CharClassTable[b] & mask) != 0; }
inline bool is_quote(uint8_t b) { return b == '"' || b == '\''; }

// Bytes of the character at text (at least 1 while bytes remain).
int32_t char_length(const char *text, int32_t remaining, CharsetId charset)
{
    if (remaining <= 0)
        return 0;
    if ((uint8_t)text[0] < 0x80)
        return 1;
    DecodedChar c;
    int32_t n = Charset_DecodeChar(&c, text, remaining, charset);
    // A byte that cannot be decoded counts as one character, so that scanning loops make progress
    // on malformed text.
    if (n < 1)
        return 1;
    // A character cut off by the end of the text is measured as the bytes that are left.
    return n < remaining ? n : remaining;
}
inline int32_t here_length(const CssParser *p)
{
    return char_length(p->cursor.position, p->cursor.remaining, p->cursor.charset);
}

void skip_comments(CssParser *p)
{
    while (left(p) >= 2 && p->cursor.position[0] == '/' && p->cursor.position[1] == '*') {
        int32_t i = 2;
        while (i + 1 < left(p) && !(p->cursor.position[i] == '*' && p->cursor.position[i + 1] == '/'))
            i++;
        advance(p, i + 1 < left(p) ? i + 2 : left(p));
    }
}

// Skips bytes of the class mask and comments; 1 when it stopped at another byte.
int skip_class(CssParser *p, uint32_t mask)
{
    // Comments may stand between any two skipped bytes, so they are looked for again after each
    // one.
    for (;;) {
        skip_comments(p);
        if (at_end(p))
            return 0;
        if (!is(byte_at(p, 0), mask))
            return 1;
        advance(p, 1);
    }
}

// The hex digits of an escape, the first at offset j: up to six (a
// backslash and a line break among them are passed over), then one
// white-space character (CR LF counting as one). Returns the offset after
// them, with their value in *value.
int32_t hex_escape_end(const char *text, int32_t n, int32_t j, uint32_t *value)
{
    // For "41 b" the digits give 0x41, the space is swallowed and the result is offset 3, so the
    // whole text reads "Ab". Six digits are at most 0xFFFFFF, so the value cannot overflow.
    int32_t digits = 0;
    *value = 0;
    while (j < n && digits < 6) {
        uint8_t c = (uint8_t)text[j];
        if (is(c, CC_HEX)) {
            *value = *value * 16 + (uint32_t)Num_DigitValue(c);
            j++;
            digits++;
        } else if (c == '\\' && j + 1 < n && is((uint8_t)text[j + 1], CC_LINE_BREAK)) {
            j += 2;
        } else {
            break;
        }
    }
    // The space only ends the escape and is not part of the name; it lets a hexadecimal digit
    // follow as ordinary text.
    if (j < n && is((uint8_t)text[j], CC_SPACE))
        j += (text[j] == '\r' && j + 1 < n && text[j + 1] == '\n') ? 2 : 1;
    return j;
}

// Bytes of the escape that starts at the backslash at offset i of text, or
// 0 when the escape is invalid (see Css_ReadIdent).
int32_t escape_length(const char *text, int32_t n, int32_t i, CharsetId charset)
{
    // A backslash with nothing after it is not a valid escape.
    if (i + 1 >= n)
        return 0;
    uint8_t b = (uint8_t)text[i + 1];
    // An escaped line break is passed as a unit, with CR LF counting as one break.
    if (b == '\r' || b == '\n')
        return (b == '\r' && i + 2 < n && text[i + 2] == '\n') ? 3 : 2;
    if (is(b, CC_HEX)) {
        uint32_t value;
        return hex_escape_end(text, n, i + 1, &value) - i;
    }
    // The escaped character is measured in the text's charset, so that all its bytes belong to the
    // escape.
    if (b >= 0x80)
        return 1 + char_length(text + i + 1, n - i - 1, charset);
    if (is(b, CC_UPPER | CC_LOWER | CC_DIGIT | CC_PUNCT | CC_BLANK))
        return 2;
    return 0;
}

// Consumes one name character (a name-start character when start is set).
int read_name_char(CssParser *p, bool start, bool *escaped)
{
    // On success the cursor moves past the character, otherwise it stays. The flag is only ever
    // set here, so the caller clears it once and learns whether an escape occurred anywhere in the
    // name.
    if (at_end(p))
        return 0;
    uint8_t b = byte_at(p, 0);
    if (b == '\\') {
        int32_t n = escape_length(p->cursor.position, left(p), 0, p->cursor.charset);
        if (!n)
            return 0;
        advance(p, n);
        *escaped = true;
        return 1;
    }
    // Characters outside ASCII are accepted anywhere in a name, and passed whole.
    if (b >= 0x80) {
        advance(p, here_length(p));
        return 1;
    }
    if (is(b, CC_UPPER | CC_LOWER | CC_UNDERSCORE) || (!start && is(b, CC_DIGIT | CC_HYPHEN))) {
        advance(p, 1);
        return 1;
    }
    return 0;
}

// Writes the code point of an escape in charset to the builder: UTF-8 in
// Unicode sheets, the charset's own bytes otherwise (a character it cannot
// hold is dropped). NUL, surrogates and values past U+10FFFF stand for
// U+FFFD.
int append_code_point(HandleString s, StrBuf *b, uint32_t cp, CharsetId charset)
{
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80)
        return StrBuf_AppendByte(s, b, (int)cp);
    char utf8[4];
    int32_t n;
    // Encodes the code point by hand as two, three or four bytes. U+20AC takes the middle branch:
    // 0x20AC >> 12 is 2, giving E2, the next six bits give 82 and the last six give AC.
    if (cp < 0x800) {
        utf8[0] = (char)(0xC0 | (cp >> 6));
        utf8[1] = (char)(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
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
    // A negative charset has no family to look up and is treated like a Unicode sheet.
    if (charset < 0 || Charset_FamilyOf(charset) == FAMILY_UNICODE)
        return StrBuf_AppendBytes(s, b, utf8, n);
    CharsetRange measure = {utf8, n};
    // The first conversion has no output and just measures. The builder can then reserve room, and
    // the second conversion writes straight after its present text, which is why the length is
    // advanced by hand.
    int32_t need = Charset_Convert(nullptr, &measure, charset, CHARSET_UTF8);
    if (need <= 0)
        return 1;  // not representable: the character is dropped
    if (!StrBuf_Reserve(s, b, need))
        return 0;
    CharsetRange range = {utf8, n};
    int32_t written = Charset_Convert(b->data + b->length, &range, charset, CHARSET_UTF8);
    if (written > 0)
        b->length += written;
    return 1;
}

// The unescaped text of bytes [text, text + n) appended to the builder.
int append_unescaped(HandleString s, StrBuf *b, const char *text, int32_t n, CharsetId charset)
{
    int32_t i = 0;
    while (i < n) {
        uint8_t c = (uint8_t)text[i];
        // Multi-byte characters are copied whole, so that a trail byte equal to a backslash is not
        // read as the start of an escape.
        if (c >= 0x80) {
            int32_t len = char_length(text + i, n - i, charset);
            if (!StrBuf_AppendBytes(s, b, text + i, len))
                return 0;
            i += len;
            continue;
        }
        if (c != '\\') {
            if (!StrBuf_AppendByte(s, b, c))
                return 0;
            i++;
            continue;
        }
        // A lone backslash at the very end is dropped.
        if (i + 1 >= n) {
            i++;
            continue;
        }
        uint8_t d = (uint8_t)text[i + 1];
        if (is(d, CC_HEX)) {
            uint32_t value;
            int32_t j = hex_escape_end(text, n, i + 1, &value);
            if (!append_code_point(s, b, value, charset))
                return 0;
            i = j;
        } else if (d == '\n') {
            // A backslash before a line feed disappears along with it, which lets a string
            // continue on the next line.
            i += 2;
        } else if (d >= 0x80) {
            int32_t len = char_length(text + i + 1, n - i - 1, charset);
            if (!StrBuf_AppendBytes(s, b, text + i + 1, len))
                return 0;
            i += 1 + len;
        } else {
            // Any other escaped byte stands for itself, without its backslash.
            if (!StrBuf_AppendByte(s, b, d))
                return 0;
            i += 2;
        }
    }
    return 1;
}

// A string token's end: the matching quote not escaped, or the end (-1).
int32_t string_end(const char *text, int32_t n, uint8_t quote, CharsetId charset)
{
    // The text begins after the opening quote, so the offset returned is also the length of the
    // contents. For a\"b" it is 4: the backslash carries the scan over the first quote.
    int32_t i = 0;
    while (i < n) {
        uint8_t c = (uint8_t)text[i];
        if (c == quote)
            return i;
        if (c == '\\') {
            i++;
            if (i < n)
                i += char_length(text + i, n - i, charset);
        } else {
            i += char_length(text + i, n - i, charset);
        }
    }
    return -1;
}

bool starts_url(const CssParser *p)
{
    return left(p) >= 4 && Str_StartsWithNoCase(p->cursor.position, 4, "url(", 4);
}

// Passes a URL token at the cursor ("url(" known to follow) to its ")" or
// the end, without touching the error bit.
void pass_url(CssParser *p)
{
    advance(p, 4);
    while (!at_end(p) && is(byte_at(p, 0), CC_SPACE_OR_CONTROL))
        advance(p, 1);
    uint8_t b = byte_at(p, 0);
    if (is_quote(b)) {
        advance(p, 1);
        int32_t end = string_end(p->cursor.position, left(p), b, p->cursor.charset);
        // A string that is not closed takes the rest of the text with it.
        advance(p, end < 0 ? left(p) : end + 1);
    }
    while (!at_end(p)) {
        b = byte_at(p, 0);
        if (b == ')') {
            advance(p, 1);
            return;
        }
        // Steps over the backslash so that the character after it is passed blindly; an escaped
        // ")" does not end the URL.
        if (b == '\\')
            advance(p, 1);
        advance(p, here_length(p));
    }
}

// Marks a token whose text still holds escapes.
inline bool has_backslash(const char *text, int32_t n)
{
    return n > 0 && Mem_FindByte(text, '\\', n) != nullptr;
}

// The token's bytes, unescaped when needed, in *copy (a locked new
// HandleString the caller unlocks and frees) or the token itself.
int token_text(CssParser *p, const CssToken *token, const char **text, int32_t *n,
               HandleString *copy)
{
    *copy = nullptr;
    *text = token->text;
    *n = token->length > 0 ? token->length : 0;
    // Without escapes the token's own bytes are used and nothing is allocated, so *copy stays
    // null. The text is then valid just as long as the token's.
    if (!token->escapes)
        return 1;
    HandleString s = Css_Unescape(token, p->cursor.charset);
    if (!s)
        return 0;
    *copy = s;
    *text = (const char *)Heap_Lock(s);
    *n = Str_Length(*text);
    return 1;
}

void drop_copy(HandleString copy)
{
    // Accepts null, so callers can drop the copy without asking whether token_text made one.
    if (copy) {
        Heap_Unlock(copy);
        Heap_FreeHandleAndBlock(copy);
    }
}

// Appends n bytes and a NUL to the pool.
int pool_append(CssParser *p, const char *text, int32_t n, CssPooledText *out)
{
    CssRuleStore *store = &p->store;
    // The pool is made when the first text is stored.
    if (!store->pool && !(store->pool = Heap_AllocHandle(POOL_STEP, 0)))
        return 0;
    // Computed in 64 bits so that the sum cannot wrap before it is checked against the limit.
    int64_t need = (int64_t)store->pool_used + n + 1;
    int64_t size = Heap_HandleSize(store->pool);
    if (need > 0x7fff0000)
        return 0;
    if (need > size) {
        // Doubling (in whole steps), so that a sheet of any size copies its
        // pool a bounded number of times.
        int64_t grown = size * 2 > size + POOL_STEP ? size * 2 : size + POOL_STEP;
        // A pool of 4096 bytes with 4000 used that takes 200 more needs 4201 and grows to 8192.
        // One long text can need more than doubling gives, and then the need decides, rounded up
        // to a whole step.
        if (grown < need)
            grown = need;
        grown = (grown + POOL_STEP - 1) / POOL_STEP * POOL_STEP;
        // Rounding up may pass the limit. The need was checked against that limit above, so the
        // clamped size still holds the text.
        if (grown > 0x7fff0000)
            grown = 0x7fff0000;
        if (!Heap_ResizeHandle(store->pool, grown))
            return 0;
    }
    char *pool = (char *)Heap_Lock(store->pool);
    Mem_Copy(pool + store->pool_used, text, n);
    pool[store->pool_used + n] = 0;
    Heap_Unlock(store->pool);
    // Texts are recorded as offsets, because growing may move the pool. The closing NUL is not
    // counted in the length but does take up a byte of the pool.
    out->offset = store->pool_used;
    out->length = n;
    store->pool_used += (uint32_t)n + 1;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- skipping

int Css_Skip(CssParser *parser, int32_t mode, uint8_t *out_byte, uint8_t expected,
             uint32_t class_mask)
{
    // Comments are passed in each mode, so even a peek can move the cursor.
    skip_comments(parser);
    switch (mode) {
    case CSS_SKIP_PEEK:
        return byte_at(parser, 0);
    case CSS_SKIP_MORE:
        return !at_end(parser);
    case CSS_SKIP_BYTE:
        if (out_byte)
            *out_byte = byte_at(parser, 0);
        return !at_end(parser);
    // Tells whether the expected byte follows, and leaves the cursor on it. The white space before
    // it stays consumed either way.
    case CSS_SKIP_SPACE_SEE:
        skip_class(parser, CC_SPACE);
        return !at_end(parser) && byte_at(parser, 0) == expected;
    // Eats the byte and the white space on both sides. When another byte follows it returns 0, but
    // the leading white space has been passed all the same.
    case CSS_SKIP_SPACE_EAT:
        skip_class(parser, CC_SPACE);
        if (at_end(parser) || byte_at(parser, 0) != expected)
            return 0;
        advance(parser, 1);
        skip_class(parser, CC_SPACE);
        return 1;
    case CSS_SKIP_CLASS:
        return skip_class(parser, class_mask);
    default:
        return 0;
    }
}

int Css_SkipSpace(CssParser *parser)
{
    return skip_class(parser, CC_SPACE);
}

uint8_t Css_PeekChar(CssParser *parser)
{
    // The lead byte of a multi-byte character reads as 0, so callers cannot mistake it for a byte
    // they compare with. Unlike Css_Skip, this passes no comments and leaves the cursor where it
    // is.
    uint8_t b = byte_at(parser, 0);
    return b >= 0x80 && here_length(parser) > 1 ? 0 : b;
}

int Css_AcceptChar(CssParser *parser, uint8_t byte)
{
    // At the end byte_at would give 0 and match a requested 0, hence the separate test. A lead
    // byte is refused, since accepting it would leave the cursor inside a character.
    if (at_end(parser) || byte_at(parser, 0) != byte || (byte >= 0x80 && here_length(parser) > 1))
        return 0;
    advance(parser, 1);
    return 1;
}

int Css_AcceptLiteral(CssParser *parser, const char *bytes, int32_t length)
{
    // Compares with exact case and moves the cursor only on a full match.
    if (!Str_StartsWith(parser->cursor.position, left(parser), bytes, length))
        return 0;
    advance(parser, length);
    return 1;
}

void Css_SkipMarkupDelimiters(CssParser *parser)
{
    static const struct { const char *text; int32_t length; } kDelimiters[] = {
        {"<!--", 4}, {"-->", 3}, {"<![CDATA[", 9}, {"]]>", 3}};
    // Goes round until no delimiter follows, so several in a row, in any order and with white
    // space or comments between them, are all passed.
    for (;;) {
        skip_class(parser, CC_SPACE);
        bool found = false;
        for (const auto &d : kDelimiters)
            if (Css_AcceptLiteral(parser, d.text, d.length)) {
                found = true;
                break;
            }
        if (!found)
            return;
    }
}

uint8_t Css_ConsumeSignificant(CssParser *parser, int skip_strings)
{
    skip_comments(parser);
    if (at_end(parser))
        return 0;
    // The result is the first byte of what was passed, such as the opening quote of a whole
    // string, so callers can tell what kind of unit it was.
    uint8_t b = byte_at(parser, 0);
    if (b == '\\') {
        advance(parser, 1);
        // Passes just one character after the backslash. Further digits of a hexadecimal escape
        // are consumed by the following calls as ordinary characters.
        if (!at_end(parser))
            advance(parser, here_length(parser));
    } else if (skip_strings && is_quote(b)) {
        advance(parser, 1);
        int32_t end = string_end(parser->cursor.position, left(parser), b, parser->cursor.charset);
        advance(parser, end < 0 ? left(parser) : end + 1);
    } else if (skip_strings && (b == 'u' || b == 'U') && starts_url(parser)) {
        pass_url(parser);
    } else {
        advance(parser, here_length(parser));
    }
    return b;
}

int Css_FindSignificantChar(CssParser *parser, int skip_strings, uint8_t *out_byte)
{
    // Looks ahead and restores the cursor in every case, even past the comments.
    CssCursor saved = parser->cursor;
    int found = 0;
    for (;;) {
        skip_comments(parser);
        if (at_end(parser))
            break;
        uint8_t b = byte_at(parser, 0);
        // Units that cannot be a delimiter: escapes, multi-byte characters and, when asked for,
        // strings and URLs. The tests mirror the branches of Css_ConsumeSignificant, which does
        // the passing, so the two have to change together.
        bool passed = b == '\\' || (b >= 0x80 && here_length(parser) > 1) ||
                      (skip_strings && (is_quote(b) || ((b == 'u' || b == 'U') && starts_url(parser))));
        if (!passed) {
            if (out_byte)
                *out_byte = b;
            found = 1;
            break;
        }
        Css_ConsumeSignificant(parser, skip_strings);
    }
    parser->cursor = saved;
    return found;
}

// ---------------------------------------------------------------- tokens

int Css_ReadIdent(CssParser *parser, CssToken *out)
{
    CssCursor saved = parser->cursor;
    const char *start = parser->cursor.position;
    bool escaped = false;
    // One leading hyphen is allowed, and a name-start character must follow it: "-a" is a name,
    // while "--a" and "-1" are refused unless CSS_SCAN_LOOSE_IDENT is set.
    if (byte_at(parser, 0) == '-')
        advance(parser, 1);
    bool ok;
    if (parser->scan_options & CSS_SCAN_LOOSE_IDENT) {
        ok = read_name_char(parser, false, &escaped);
    } else {
        ok = read_name_char(parser, true, &escaped);
    }
    if (ok)
        while (read_name_char(parser, false, &escaped)) {
        }
    if (!ok) {
        parser->cursor = saved;
        // With this option a quoted string may stand where a name is expected. The cursor has been
        // put back first, so the string is read from its quote.
        if ((parser->scan_options & CSS_SCAN_STRING_IDENT) && is_quote(byte_at(parser, 0)))
            return Css_ReadString(parser, out);
        return 0;
    }
    out->text = start;
    out->length = (int32_t)(parser->cursor.position - start);
    out->escapes = escaped;
    // From here the token points to the scratch string and not to the text, and it is good until
    // the next name with escapes replaces that string.
    if (escaped && !Css_UnescapeInPlace(parser, out)) {
        parser->cursor = saved;
        return 0;
    }
    return 1;
}

int Css_ReadString(CssParser *parser, CssToken *out)
{
    uint8_t quote = byte_at(parser, 0);
    if (at_end(parser) || !is_quote(quote))
        return 0;
    advance(parser, 1);
    int32_t end = string_end(parser->cursor.position, left(parser), quote, parser->cursor.charset);
    if (end < 0) {
        // An unclosed string sets the error bit, unlike a missing quote, which merely returns 0.
        // The cursor stays after the opening quote.
        parser->state |= CSS_STATE_ERROR;
        return 0;
    }
    out->text = parser->cursor.position;
    out->length = end;
    // The token leaves out the quotes but keeps its escapes raw; the flag tells later steps such
    // as token_text to resolve them.
    out->escapes = has_backslash(out->text, end);
    advance(parser, end + 1);
    return 1;
}

// For "-1.25" whole is 1 and the fraction 200 + 50, so the results are CSS_NUM_REAL, integer -1
// and thousandths -1250. The integer is cut off, not rounded. The sign is applied at the end, so
// the limits below need to deal with positive values alone.
int Css_ReadNumber(CssParser *parser, int32_t *type, int32_t *integer, int32_t *thousandths)
{
    CssCursor saved = parser->cursor;
    bool negative = false;
    uint8_t sign = byte_at(parser, 0);
    if (!at_end(parser) && (sign == '+' || sign == '-')) {
        negative = sign == '-';
        advance(parser, 1);
        skip_comments(parser);
    }
    int32_t whole = 0, digits = 0;
    while (!at_end(parser) && is(byte_at(parser, 0), CC_DIGIT)) {
        int32_t d = byte_at(parser, 0) - '0';
        // Tests before multiplying, so a long run of digits stops at CSS_NUMBER_INT_MAX instead of
        // overflowing.
        whole = whole > (CSS_NUMBER_INT_MAX - d) / 10 ? CSS_NUMBER_INT_MAX : whole * 10 + d;
        digits++;
        advance(parser, 1);
    }
    int32_t milli = whole > CSS_NUMBER_MILLI_MAX / 1000 ? CSS_NUMBER_MILLI_MAX : whole * 1000;
    int32_t kind = CSS_NUM_INTEGER;
    if (!at_end(parser) && byte_at(parser, 0) == '.') {
        advance(parser, 1);
        kind = CSS_NUM_REAL;
        int32_t scale = 100, fraction = 0;
        while (!at_end(parser) && is(byte_at(parser, 0), CC_DIGIT)) {
            fraction += (byte_at(parser, 0) - '0') * scale;
            // After three digits the scale is 0, so further digits are read but add nothing.
            scale /= 10;
            advance(parser, 1);
        }
        // A value already at the limit keeps it, and the fraction is left out.
        if (milli <= CSS_NUMBER_MILLI_MAX - fraction)
            milli += fraction;
    } else if (!digits) {
        parser->cursor = saved;
        return 0;
    }
    *type = kind;
    *integer = negative ? -whole : whole;
    *thousandths = negative ? -milli : milli;
    return 1;
}

int Css_ReadDimension(CssParser *parser, int32_t *type, int32_t *integer, int32_t *thousandths,
                      int32_t *unit)
{
    CssCursor saved = parser->cursor;
    if (!Css_ReadNumber(parser, type, integer, thousandths))
        return 0;
    // Two positions are kept: saved undoes the whole dimension, while after keeps the number and
    // gives back what follows it.
    CssCursor after = parser->cursor;
    bool skipped = false;
    if (parser->scan_options & CSS_SCAN_SPACED_UNIT) {
        skip_class(parser, CC_SPACE);
        skipped = parser->cursor.position != after.position;
    }
    *unit = CSS_UNIT_PX;
    uint8_t b = byte_at(parser, 0);
    if (!at_end(parser) && b == '%') {
        advance(parser, 1);
        *type = CSS_NUM_PERCENTAGE;
        return 1;
    }
    // No unit follows, so the number stands alone, with the unit already set to CSS_UNIT_PX. White
    // space passed in search of a unit is given back.
    if (at_end(parser) || !is(b, CC_UPPER | CC_LOWER)) {
        parser->cursor = after;
        return 1;
    }
    CssToken word;
    const CssUnitRow *row = nullptr;
    if (Css_ReadIdent(parser, &word))
        row = (const CssUnitRow *)Css_FindName(CSS_TABLE_UNIT, word.text, word.length);
    if (!row) {
        // After white space an unknown word is a separate word, so the number is accepted without
        // it. Directly attached, as in "12abc", it makes the whole dimension invalid.
        if (skipped) {
            parser->cursor = after;
            return 1;
        }
        parser->cursor = saved;
        return 0;
    }
    int32_t code = row->key.id;
    // The configuration can refuse single units, but just from author level up; sheets at lower
    // levels may still use them.
    if (parser->config && parser->config->refused_units[code] &&
        parser->level >= CSS_LEVEL_AUTHOR) {
        parser->cursor = saved;
        return 0;
    }
    struct Conversion { int32_t multiply, divide, unit; };
    // Indexed by the id of the unit row, so the order must follow the unit ids. With the row of
    // 7200 and 254, 2.54 is 2540 thousandths and becomes 2540 * 7200 / 254 = 72000, which is 72
    // points.
    static const Conversion kConversions[CSS_UNIT_COUNT] = {
        {1, 1, CSS_UNIT_EM}, {1, 1, CSS_UNIT_EX}, {1, 1, CSS_UNIT_PX}, {72, 1, CSS_UNIT_PT},
        {7200, 254, CSS_UNIT_PT}, {720, 254, CSS_UNIT_PT}, {1, 1, CSS_UNIT_PT},
        {12, 1, CSS_UNIT_PT}, {1, 1, CSS_UNIT_DEG}, {573, 10, CSS_UNIT_DEG},
        {9, 10, CSS_UNIT_DEG}, {1, 1, CSS_UNIT_MS}, {1000, 1, CSS_UNIT_MS}, {1, 1, CSS_UNIT_HZ},
        {1000, 1, CSS_UNIT_HZ}};
    const Conversion &c = kConversions[code];
    *type = row->token_type;
    *unit = c.unit;
    // Units with equal factors keep the integer as it was read. Deriving it from the thousandths
    // would cut large integers down, since those saturate earlier.
    if (c.multiply != c.divide) {
        *thousandths = Math_MulDiv(*thousandths, c.multiply, c.divide);
        *integer = *thousandths / 1000;
    }
    return 1;
}

int Css_ReadHexColor(CssParser *parser, int use_token, const CssToken *token, uint32_t *rgb,
                     int32_t *kind)
{
    const char *text = use_token ? token->text : parser->cursor.position;
    int32_t n = use_token ? token->length : left(parser);
    bool loose = (parser->scan_options & CSS_SCAN_LOOSE_HEX) != 0;
    int32_t i = 0;
    if (n > 0 && text[0] == '#')
        i = 1;
    else if (!loose)
        return 0;
    int32_t first = i;
    while (i < n && is((uint8_t)text[i], CC_HEX))
        i++;
    int32_t digits = i - first;
    // A token must consist of digits to its end; at the cursor, reading just stops at the first
    // byte that is not a digit.
    if (!digits || (use_token && i != n))
        return 0;
    uint32_t value = 0;
    if (digits == 3) {
        for (int32_t k = 0; k < 3; k++) {
            uint32_t d = (uint32_t)Num_DigitValue((uint8_t)text[first + k]);
            // Each digit is doubled into a byte: "#f80" gives ff, 88 and 00, so 0xFF8800.
            value = value << 8 | d << 4 | d;
        }
        *kind = CSS_HEX_COLOR_THREE;
    } else if (digits == 6 || loose) {
        // Loose mode accepts any other count. Of more than six digits the last six are used, so
        // "12345678" gives 0x345678; fewer digits fill up from the right, so "12" gives 0x000012.
        for (int32_t k = digits > 6 ? digits - 6 : 0; k < digits; k++)
            value = value << 4 | (uint32_t)Num_DigitValue((uint8_t)text[first + k]);
        *kind = CSS_HEX_COLOR_SIX;
    } else {
        return 0;
    }
    *rgb = value & 0xFFFFFF;
    // With a token the cursor was not involved, so it must not be moved.
    if (!use_token)
        advance(parser, i);
    return 1;
}

int Css_ReadUrl(CssParser *parser, CssToken *out)
{
    if (!starts_url(parser))
        return 0;
    advance(parser, 4);
    while (!at_end(parser) && is(byte_at(parser, 0), CC_SPACE_OR_CONTROL))
        advance(parser, 1);
    if (is_quote(byte_at(parser, 0)) && !at_end(parser)) {
        if (!Css_ReadString(parser, out))
            return 0;
        // Once the string has been read, nothing but spaces may stand before the closing
        // parenthesis; anything else sets the error bit.
        while (!at_end(parser) && byte_at(parser, 0) == ' ')
            advance(parser, 1);
        if (at_end(parser) || byte_at(parser, 0) != ')') {
            parser->state |= CSS_STATE_ERROR;
            return 0;
        }
        advance(parser, 1);
        return 1;
    }
    const char *start = parser->cursor.position;
    for (;;) {
        if (at_end(parser)) {
            parser->state |= CSS_STATE_ERROR;
            return 0;
        }
        uint8_t b = byte_at(parser, 0);
        if (b == ')')
            break;
        // The backslash is passed first so that the character after it, even ")", is taken as part
        // of the URL. It stays in the token for later unescaping.
        if (b == '\\')
            advance(parser, 1);
        if (!at_end(parser))
            advance(parser, here_length(parser));
    }
    const char *text = start;
    int32_t n = (int32_t)(parser->cursor.position - start);
    // The trimming shortens the token alone; the cursor still stands on the ")" that is passed
    // below.
    Str_Trim(&text, &n);
    out->text = text;
    out->length = n;
    out->escapes = has_backslash(text, n);
    advance(parser, 1);
    return 1;
}

// A missing "!" returns 0 quietly, whereas a "!" without the word after it also sets the error bit
// and gives the cursor back. The word is matched in lower case. With peek set, success leaves the
// cursor on the "!".
int Css_ReadImportant(CssParser *parser, int peek)
{
    if (at_end(parser) || byte_at(parser, 0) != '!')
        return 0;
    CssCursor saved = parser->cursor;
    advance(parser, 1);
    while (!at_end(parser) && is(byte_at(parser, 0), CC_SPACE_OR_CONTROL))
        advance(parser, 1);
    if (!Css_AcceptLiteral(parser, "important", 9)) {
        parser->state |= CSS_STATE_ERROR;
        parser->cursor = saved;
        return 0;
    }
    if (peek)
        parser->cursor = saved;
    return 1;
}

int Css_AcceptAtKeyword(CssParser *parser, int32_t at_rule_row)
{
    CssCursor saved = parser->cursor;
    CssToken name;
    if (Css_AcceptChar(parser, '@') && Css_ReadIdent(parser, &name)) {
        const KeywordRow *row = Css_FindName(CSS_TABLE_AT_RULE, name.text, name.length);
        if (row && row->id == at_rule_row)
            return 1;
    }
    // Any mismatch goes back to before the "@", so a caller can try one at-rule after another at
    // the same place.
    parser->cursor = saved;
    return 0;
}

// ---------------------------------------------------------------- token to text

HandleString Css_Unescape(const CssToken *token, CharsetId charset)
{
    HandleString s = HStr_Create(nullptr, 0);
    if (!s)
        return nullptr;
    StrBuf b;
    StrBuf_Begin(s, &b);
    int ok = append_unescaped(s, &b, token->text, token->length > 0 ? token->length : 0, charset);
    // The builder is closed on failure as well, before the string is freed. On success the caller
    // owns the string, which is returned unlocked.
    StrBuf_End(s, &b);
    if (!ok) {
        Heap_FreeHandleAndBlock(s);
        return nullptr;
    }
    return s;
}

int Css_UnescapeInPlace(CssParser *parser, CssToken *token)
{
    if (!token->escapes)
        return 1;
    // The new text is made before the old scratch string is freed, so when memory runs out both
    // the scratch string and the token are still as they were.
    HandleString s = Css_Unescape(token, parser->cursor.charset);
    if (!s)
        return 0;
    if (parser->scratch) {
        Heap_Unlock(parser->scratch);
        Heap_FreeHandleAndBlock(parser->scratch);
    }
    parser->scratch = s;
    token->text = (const char *)Heap_Lock(s);
    token->length = Str_Length(token->text);
    // Clearing the flag keeps the text from being unescaped a second time, which would damage a
    // backslash that was itself escaped.
    token->escapes = false;
    return 1;
}

int Css_PoolToken(CssParser *parser, const CssToken *token, CssPooledText *out)
{
    const char *text;
    int32_t n;
    HandleString copy;
    if (!token_text(parser, token, &text, &n, &copy))
        return 0;
    // The pool takes its own copy of the bytes, so the unescaped copy can be dropped at once.
    int ok = pool_append(parser, text, n, out);
    drop_copy(copy);
    return ok;
}

namespace {

Atom intern(CssParser *parser, const CssToken *token, int fold)
{
    const char *text;
    int32_t n;
    HandleString copy;
    if (!token_text(parser, token, &text, &n, &copy)) {
        parser->store.memory_failures++;
        return nullptr;
    }
    Atom atom = Atom_Intern(text, n, fold);
    drop_copy(copy);
    // The store takes over the reference from Atom_Intern, so callers use the atom without
    // releasing it. A failure is counted in memory_failures, where it can be noticed after the
    // parse, and gives null.
    if (!atom || !CssRuleStore_HoldAtom(&parser->store, atom, 0)) {
        parser->store.memory_failures++;
        return nullptr;
    }
    return atom;
}

}  // namespace

Atom Css_AtomToken(CssParser *parser, const CssToken *token)
{
    return intern(parser, token, 0);
}

Atom Css_InternToken(CssParser *parser, const CssToken *token, CssPooledText *pooled)
{
    Atom atom = intern(parser, token, (parser->scan_options & CSS_SCAN_FOLD_NAMES) != 0);
    if (!atom)
        return nullptr;
    // The atom's block is locked while its text is copied. The pool receives the atom's text and
    // not the token's, so a folded name is pooled in its folded form.
    Heap_Lock(atom);
    int ok = pool_append(parser, Atom_Text(atom), Atom_Length(atom), pooled);
    Heap_Unlock(atom);
    if (!ok)
        parser->store.memory_failures++;
    // When pooling fails the caller gets null, but the store still holds the atom and releases it
    // in CssRuleStore_Free.
    return ok ? atom : nullptr;
}

Atom Css_UrlToken(CssParser *parser, const CssToken *token)
{
    const char *text;
    int32_t n;
    HandleString copy;
    if (!token_text(parser, token, &text, &n, &copy)) {
        parser->store.memory_failures++;
        return nullptr;
    }
    const CssOwner *owner = parser->owner;
    Atom url = nullptr;
    // The base URL is optional; when there is one, it stays locked for the whole resolution.
    if (parser->base_url)
        Heap_Lock(parser->base_url);
    int status = Url_ResolveInCharset(parser->base_url, text, n, parser->cursor.charset,
                                      owner ? owner->document_charset : CHARSET_NONE,
                                      owner ? owner->schemes : nullptr, &url, nullptr);
    if (parser->base_url)
        Heap_Unlock(parser->base_url);
    drop_copy(copy);
    if (status != 0 || !url) {
        // Of the failed resolutions only status -6 is counted as a memory failure; the others just
        // give no URL.
        if (status == -6)
            parser->store.memory_failures++;
        return nullptr;
    }
    // Kind 1 puts the atom on the store's list of URLs, apart from the names.
    if (!CssRuleStore_HoldAtom(&parser->store, url, 1)) {
        parser->store.memory_failures++;
        return nullptr;
    }
    return url;
}

const char *Css_PoolText(CssParser *parser, CssPooledText text)
{
    // Until something is pooled there is no block to point into, so an empty text is returned.
    // Zeroed items, with offset and length 0, can thus be read at any time.
    if (!parser->store.pool)
        return "";
    // The pointer is made without a lock and leads straight into the block. Use it before anything
    // more is pooled, because growth may move the block, and keep the offset rather than the
    // pointer.
    return (const char *)parser->store.pool->block + text.offset;
}
