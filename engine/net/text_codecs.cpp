// text_codecs.cpp: base64 in three decoding forms, and quoted-printable.
//
// Base64 decoding goes through a 256-entry reverse table in which every byte
// outside the alphabet is 255; such bytes are not rejected but take part in
// the arithmetic as 255, and the pad "=" ends decoding after its group.
// Quoted-printable decodes one line per call so that callers can feed it
// line by line from a growing body.
#include "text_codecs.h"

#include <cassert>

#include "engine/base/text_scan.h"

static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Byte -> 6-bit value, 255 outside the alphabet.
struct ReverseTable {
    uint8_t value[256];
};
static constexpr ReverseTable make_reverse_table()
{
    ReverseTable table{};
    for (int i = 0; i < 256; i++)
        table.value[i] = 255;
    for (int i = 0; i < 64; i++)
        table.value[(uint8_t)kAlphabet[i]] = (uint8_t)i;
    return table;
}
static constexpr ReverseTable kReverse = make_reverse_table();

// ---- Encoding ----

int32_t Base64_Encode(char *output, const void *input, int32_t length, int32_t line_length,
                      const char *separator)
{
    if (length <= 0)
        return 0;
    int32_t sep_length = separator ? Str_Length(separator) : 0;
    int breaks = line_length > 0 && sep_length > 0;
    if (!output) {
        int64_t size = 4 * (((int64_t)length + 2) / 3);
        if (breaks)
            size += ((size + line_length - 1) / line_length) * sep_length;
        return size > 0x7fffffff ? 0x7fffffff : (int32_t)size;
    }
    const uint8_t *in = (const uint8_t *)input;
    char *out = output;
    int32_t column = 0;
    for (int32_t i = 0; i < length; i += 3) {
        int32_t left = length - i;
        uint32_t group = (uint32_t)in[i] << 16;
        if (left > 1)
            group |= (uint32_t)in[i + 1] << 8;
        if (left > 2)
            group |= in[i + 2];
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        *out++ = left > 2 ? kAlphabet[group & 63] : '=';
        column += 4;
        if (breaks && column >= line_length) {
            out += Str_CopyCStr(out, separator);
            column = 0;
        }
    }
    if (breaks && column > 0)
        out += Str_CopyCStr(out, separator);
    return (int32_t)(out - output);
}

int Base64_AppendEncoded(HandleString string, StrBuf *buffer, const void *input, int32_t length)
{
    int32_t size = Base64_Encode(nullptr, input, length, 0, nullptr);
    if (size == 0)
        return 1;
    if (!StrBuf_Reserve(string, buffer, size))
        return 0;
    buffer->length += Base64_Encode(buffer->data + buffer->length, input, length, 0, nullptr);
    return 1;
}

// ---- Decoding ----

// The characters of one decoding pass: raw bytes, or "%XX" escapes too.
struct Base64Reader {
    const char *p;          // next unread byte
    const char *end;
    const char *separator;  // skipped once before each character, null or "" for none
    int32_t sep_length;
    int escaped;            // "%XX" stands for the character XX
};

// The next character, or -1 at the end of input.
static int next_char(Base64Reader *r)
{
    if (r->sep_length > 0 && r->end - r->p >= r->sep_length &&
        Mem_Compare(r->p, r->separator, r->sep_length) == 0)
        r->p += r->sep_length;
    if (r->p >= r->end)
        return -1;
    uint8_t b = (uint8_t)*r->p++;
    if (r->escaped && b == '%' && r->end - r->p >= 2 && Char_Is((uint8_t)r->p[0], CC_HEX) &&
        Char_Is((uint8_t)r->p[1], CC_HEX)) {
        b = (uint8_t)(Num_DigitValue((uint8_t)r->p[0]) * 16 + Num_DigitValue((uint8_t)r->p[1]));
        r->p += 2;
    }
    return b;
}

// The shared decoding loop; stops once limit bytes are produced (limit < 0: no limit).
static int32_t decode(Base64Reader *r, uint8_t *out, int32_t limit)
{
    const uint8_t *table = kReverse.value;
    int32_t count = 0;
    for (;;) {
        int c[4];
        c[0] = next_char(r);
        if (c[0] < 0)
            break;
        for (int k = 1; k < 4; k++) {
            c[k] = next_char(r);
            if (c[k] < 0)
                c[k] = '=';  // missing at the end of input
        }
        uint32_t a = table[c[0]], b = table[c[1]], cc = table[c[2]], d = table[c[3]];
        uint8_t bytes[3] = {(uint8_t)(a * 4 + b / 16), (uint8_t)(b * 16 + cc / 4), (uint8_t)(cc * 64 + d)};
        int n = c[2] == '=' ? 1 : c[3] == '=' ? 2 : 3;
        for (int k = 0; k < n; k++) {
            if (limit >= 0 && count >= limit)
                return count;
            if (out)
                out[count] = bytes[k];
            count++;
        }
        if (n < 3)
            break;
    }
    return count;
}

int32_t Base64_Decode(const char *input, int32_t length, void *output, const char *separator)
{
    if (length <= 0)
        return 0;
    Base64Reader r = {input, input + length, separator, separator ? Str_Length(separator) : 0, 0};
    return decode(&r, (uint8_t *)output, -1);
}

int32_t Base64_DecodeLines(const char *input, int32_t length, void *output, int32_t *decoded)
{
    const char *separator = nullptr;
    for (int32_t i = 0; i < length; i++) {
        if (input[i] == '\n') {
            separator = "\n";
            break;
        }
        if (input[i] == '\r') {
            separator = (i + 1 < length && input[i + 1] == '\n') ? "\r\n" : "\r";
            break;
        }
    }
    int32_t count = Base64_Decode(input, length, output, separator);
    if (decoded)
        *decoded = count;
    return length > 0 ? length : 0;
}

int32_t Base64_DecodeEscaped(const char *input, int32_t length, void *output, int32_t limit,
                             const char *separator)
{
    if (length <= 0 || limit <= 0)
        return 0;
    Base64Reader r = {input, input + length, separator, separator ? Str_Length(separator) : 0, 1};
    return decode(&r, (uint8_t *)output, limit);
}

// ---- Quoted-printable ----

// The line break at p: 2 for CR LF, 1 for LF, 0 otherwise.
static int qp_break(const char *p, const char *end)
{
    if (p < end && *p == '\n')
        return 1;
    if (end - p >= 2 && p[0] == '\r' && p[1] == '\n')
        return 2;
    return 0;
}

int32_t QuotedPrintable_Decode(const char *input, int32_t length, void *output, int32_t *written)
{
    if (written)
        *written = 0;
    if (length <= 0 || !output || !Mem_FindByte(input, '\n', length))
        return 0;
    const char *p = input, *end = input + length;
    uint8_t *out = (uint8_t *)output;
    int32_t count = 0;
    while (p < end) {
        uint8_t b = (uint8_t)*p;
        int lb = qp_break(p, end);
        if (lb) {  // a hard line break ends the line
            Mem_Copy(out + count, p, lb);
            count += lb;
            p += lb;
            break;
        }
        if (b == '=') {
            int soft = qp_break(p + 1, end);
            if (soft) {
                p += 1 + soft;
                break;
            }
            if (end - p >= 3 && Char_Is((uint8_t)p[1], CC_HEX) && Char_Is((uint8_t)p[2], CC_HEX)) {
                out[count++] = (uint8_t)(Num_DigitValue((uint8_t)p[1]) * 16 + Num_DigitValue((uint8_t)p[2]));
                p += 3;
                continue;
            }
            out[count++] = '=';  // begins no escape: kept, and the next byte is read as usual
            p++;
            continue;
        }
        if (b == ' ' || b == '\t') {
            if (!qp_break(p + 1, end))
                out[count++] = b;  // dropped right before the line break
            p++;
            continue;
        }
        if (b >= 33 && b <= 126)
            out[count++] = b;
        p++;
    }
    assert(count <= p - input);
    if (written)
        *written = count;
    return (int32_t)(p - input);
}
