// url_escape.cpp: escaping and unescaping of URL components, byte-wise and by charset characters.
//
// Url_Escape rewrites one component by its escape flags in a single pass
// with a three-state machine: 0 normal, 1 after "%", 2 after "%" and one
// hexadecimal digit. An escape found in the text is decoded or kept by the
// class of the byte it encodes; an escape the function makes is "%" with two
// upper-case digits; a lone "%" is never escaped itself. Every writer here
// measures with a null destination.
//
// Url_EscapeInCharset walks a URL by whole characters of a charset, so that
// the trail byte of a double-byte character is never taken for a "\" or a
// space.

#include "engine/net/url.h"

#include "engine/base/text_scan.h"
#include "engine/net/url_internal.h"

// ---------------------------------------------------------------- Url_Escape

static const char HexUpper[] = "0123456789ABCDEF";

// Appends bytes, or only counts them when there is no destination.
struct EscapeOut {
    char *destination;
    int32_t n;
    void put(uint8_t byte) {
        if (destination)
            destination[n] = (char)byte;
        n++;
    }
    void put_escape(uint8_t byte) {
        put('%');
        put((uint8_t)HexUpper[byte >> 4]);
        put((uint8_t)HexUpper[byte & 15]);
    }
};

// The URI sets that stay unescaped under URL_ESC_UNSAFE.
static bool in_uri_sets(uint8_t c, uint32_t flags)
{
    if (flags & URL_ESC_RFC2396)
        return Char_Is(c, CC_ALNUM | CC_URI_MARK | CC_URI_RESERVED) || c == '#';
    return Char_Is(c, CC_URI_UNRESERVED | CC_URI_GEN_DELIM | CC_URI_SUB_DELIM);
}

// Whether an escape of byte b is decoded under flags.
static bool decodes(uint8_t b, uint32_t flags)
{
    bool rfc2396 = (flags & URL_ESC_RFC2396) != 0;
    if (Char_Is(b, CC_ALNUM))
        return flags & URL_DEC_UNRESERVED;
    if (b >= 0x80)
        return flags & URL_DEC_HIGH;
    if (b == ' ')
        return flags & URL_DEC_SPACE;
    if (Char_Is(b, CC_CONTROL))
        return false;
    if (Char_Is(b, rfc2396 ? CC_URI_MARK : CC_URI_UNRESERVED))
        return flags & URL_DEC_UNRESERVED;
    if (rfc2396 ? Char_Is(b, CC_URI_RESERVED) || b == '#'
                : Char_Is(b, CC_URI_GEN_DELIM | CC_URI_SUB_DELIM))
        return flags & URL_DEC_RESERVED;
    return flags & URL_DEC_OTHER;
}

// A pending hexadecimal digit written back as text.
static uint8_t pending_digit(uint8_t digit, uint32_t flags)
{
    return (flags & URL_ESC_LOWER) ? Char_Lower(digit) : digit;
}

// One byte in state 0 other than "%".
static void escape_plain(EscapeOut *out, uint8_t c, uint8_t previous, uint32_t flags)
{
    if (c >= 0x80) {
        // Without URL_ESC_HIGH such bytes pass unchanged (display texts of
        // Url_Normalize keep them and convert them afterwards).
        if (flags & URL_ESC_HIGH)
            out->put_escape(c);
        else
            out->put(c);
    } else if (c == ' ') {
        if (flags & URL_ESC_SPACE)
            out->put_escape(c);
        else
            out->put(c);
    } else if (Char_Is(c, CC_CONTROL)) {
        if (flags & URL_ESC_CONTROL)
            out->put_escape(c);
    } else if (c == '|' && previous < 0x80) {
        out->put(c);
    } else if (Char_Is(c, CC_UPPER)) {
        out->put((flags & URL_ESC_LOWER) ? Char_Lower(c) : c);
    } else if ((flags & URL_ESC_UNSAFE) && !in_uri_sets(c, flags)) {
        out->put_escape(c);
    } else {
        out->put(c);
    }
}

int32_t Url_Escape(char *destination, const char *text, int32_t length, uint32_t flags)
{
    EscapeOut out = {destination, 0};
    int state = 0;
    uint8_t previous = 0, digit = 0;
    for (int32_t i = 0; i < length; i++) {
        uint8_t c = (uint8_t)text[i];
        bool hex = Char_Is(c, CC_HEX);
        if (state == 1 && hex) {
            digit = c;
            state = 2;
        } else if (state == 2 && hex) {
            uint8_t b = (uint8_t)(Num_DigitValue(digit) * 16 + Num_DigitValue(c));
            if (decodes(b, flags)) {
                out.put(b);
            } else {
                bool upper = flags & URL_ESC_UPPER_HEX;
                out.put('%');
                out.put(upper ? (uint8_t)HexUpper[Num_DigitValue(digit)] : digit);
                out.put(upper ? (uint8_t)HexUpper[Num_DigitValue(c)] : c);
            }
            state = 0;
        } else {
            if (state >= 1)
                out.put('%');
            if (state == 2)
                out.put(pending_digit(digit, flags));
            state = 0;
            if (c == '%')
                state = 1;
            else
                escape_plain(&out, c, previous, flags);
        }
        previous = c;
    }
    if (state >= 1)
        out.put('%');
    if (state == 2)
        out.put(pending_digit(digit, flags));
    return out.n;
}

int Url_AppendEscaped(HandleString string, StrBuf *buffer, const char *text, int32_t length,
                      uint32_t flags)
{
    int32_t n = Url_Escape(nullptr, text, length, flags);
    if (!StrBuf_Reserve(string, buffer, n))
        return 0;
    buffer->length += Url_Escape(buffer->data + buffer->length, text, length, flags);
    return 1;
}

int32_t Url_Unescape(char *destination, const char *text, int32_t length)
{
    if (!destination)
        return length > 0 ? length : 0;
    return Str_PercentUnescape(destination, text, length);
}

// ---------------------------------------------------------------- by charset characters

static void write_bytes(UrlTokenWriter *w, const char *bytes, int32_t n)
{
    Mem_Copy(w->destination + w->written, bytes, n);
    w->written += n;
}

int Url_WriteToken(void *state, const DecodedChar *c)
{
    auto *w = (UrlTokenWriter *)state;
    const char *bytes = (const char *)c->bytes;
    bool lone = c->length == 1;
    if (w->escape_non_ascii && c->cls != CHARCLASS_CONTROL && c->cls != CHARCLASS_ASCII)
        w->written += Str_PercentEscape(w->destination + w->written, bytes, c->length, 1);
    else if (lone && bytes[0] == ' ')
        write_bytes(w, "%20", 3);
    else if (lone && bytes[0] == '\\' && w->backslash_to_slash)
        write_bytes(w, "/", 1);
    else if (c->cls != CHARCLASS_CONTROL)
        write_bytes(w, bytes, c->length);
    return 0;
}

// Walks one component with the writer's switches set as given.
static void write_component(UrlTokenWriter *w, UrlRange range, CharsetId charset, int escape,
                            int backslash)
{
    if (range.length < 1)
        return;
    w->escape_non_ascii = (uint8_t)escape;
    w->backslash_to_slash = (uint8_t)backslash;
    CharsetText text = CharsetText_Make(range.text, range.length, charset);
    Charset_ForEachUrlChar(&text, Url_WriteToken, w);
}

int32_t Url_EscapeInCharset(char *destination, const char *text, int32_t length,
                            CharsetId charset)
{
    if (length < 1)
        return 0;
    if (!destination)
        return 3 * length;
    UrlParts parts;
    Url_Parse(text, length, &parts);
    const UrlRange *p = parts.part;
    UrlTokenWriter w = {destination, 0, 0, 0};
    write_component(&w, p[URL_SCHEME], charset, 0, 0);
    if (p[URL_AUTHORITY].length > 0) {
        write_bytes(&w, "//", 2);
        write_component(&w, p[URL_USER], charset, 0, 0);
        if (p[URL_USER].length > 0)
            write_bytes(&w, "@", 1);
        write_component(&w, p[URL_HOST], charset, 1, 1);
        if (p[URL_PORT].length > 0) {
            write_bytes(&w, ":", 1);
            write_component(&w, p[URL_PORT], charset, 0, 0);
        }
    }
    write_component(&w, p[URL_PATH], charset, 1, 1);
    write_component(&w, p[URL_QUERY], charset, 1, 0);
    write_component(&w, p[URL_FRAGMENT], charset, 1, 0);
    return w.written;
}
