// idn.cpp: internationalised host names: reduced Nameprep, Punycode, label and host conversion.
//
// Divisions: Nameprep (four in-place passes over u32 code points); Punycode
// (RFC 3492 with output limits: the encoder never writes a byte past its
// limit, the decoder never stores more than its limit); labels (ToASCII and
// ToUnicode of RFC 3490 over UCS-4 big-endian bytes); whole hosts (convert
// from the URL's charset to UCS-4, split at the four label separators,
// convert each label, join with ".").
//
// Every Nameprep mapping is one code point to one code point or removes
// code points, so preparation works in place and never allocates. Labels
// longer than a small stack array take a fixed heap block.

#include "engine/net/idn.h"

#include <cassert>

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/net/url_internal.h"

// ---------------------------------------------------------------- Nameprep

// U+FF66..U+FF9D: the low byte of the fullwidth form U+30xx (their
// compatibility decompositions).
static const uint8_t HalfwidthKatakana[0xFF9E - 0xFF66] = {
    0xF2, 0xA1, 0xA3, 0xA5, 0xA7, 0xA9, 0xE3, 0xE5, 0xE7, 0xC3, 0xFC, 0xA2, 0xA4, 0xA6,
    0xA8, 0xAA, 0xAB, 0xAD, 0xAF, 0xB1, 0xB3, 0xB5, 0xB7, 0xB9, 0xBB, 0xBD, 0xBF, 0xC1,
    0xC4, 0xC6, 0xC8, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD2, 0xD5, 0xD8, 0xDB, 0xDE,
    0xDF, 0xE0, 0xE1, 0xE2, 0xE4, 0xE6, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEF, 0xF3,
};

static bool maps_to_nothing(uint32_t c)
{
    return c == 0x00AD || c == 0x034F || c == 0x1806 || (c >= 0x180B && c <= 0x180D) ||
           c == 0x2060 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
}

int Idn_IsNoncharacter(uint32_t c)
{
    if (c >= 0xFDD0 && c <= 0xFDEF)
        return 1;
    return (c & 0xFFFE) == 0xFFFE && c <= 0x10FFFF;
}

// Tables C.1.2, C.2.2, C.4 to C.9 of the stringprep profile (not C.3).
static bool is_prohibited(uint32_t c)
{
    if (c < 0x80)
        return false;
    if (c <= 0x9F || c == 0x00A0 || c == 0x0340 || c == 0x0341 || c == 0x06DD || c == 0x070F ||
        c == 0x1680 || c == 0x180E)
        return true;
    if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || c == 0x205F ||
        (c >= 0x2060 && c <= 0x2063) || (c >= 0x206A && c <= 0x206F))
        return true;
    if ((c >= 0x2FF0 && c <= 0x2FFB) || c == 0x3000 || (c >= 0xD800 && c <= 0xDFFF) ||
        c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFD))
        return true;
    if ((c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F))
        return true;
    return Idn_IsNoncharacter(c);
}

void Nameprep_NormalizeWidth(uint32_t *cp, int32_t count)
{
    // Every target lies outside the ranges mapped here, so one pass leaves
    // nothing for a second one to change.
    for (int32_t i = 0; i < count; i++) {
        uint32_t c = cp[i];
        if ((c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF41 && c <= 0xFF5A) || c == 0xFF0D)
            cp[i] = c - 0xFEE0;
        else if (c >= 0xFF66 && c <= 0xFF9D)
            cp[i] = 0x3000 + HalfwidthKatakana[c - 0xFF66];
        else if (c == 0xFF65)
            cp[i] = 0x30FB;
        else if (c == 0xFF9E || c == 0xFF9F)
            cp[i] = c == 0xFF9E ? 0x3099 : 0x309A;
    }
}

// The precomposed form of letter + mark (U+3099 voiced, U+309A semi-voiced), or 0.
static uint32_t compose_kana(uint32_t letter, uint32_t mark)
{
    bool ha_row = (letter >= 0x306F && letter <= 0x307B) || (letter >= 0x30CF && letter <= 0x30DB);
    if (mark == 0x309A)
        return ha_row && letter % 3 == 0 ? letter + 2 : 0;
    bool ka_to_chi = (letter >= 0x304B && letter <= 0x3061) || (letter >= 0x30AB && letter <= 0x30C1);
    bool tsu_to_to = (letter >= 0x3064 && letter <= 0x3068) || (letter >= 0x30C4 && letter <= 0x30C8);
    if ((ka_to_chi && letter % 2 == 1) || (tsu_to_to && letter % 2 == 0) ||
        (ha_row && letter % 3 == 0) || letter == 0x309D || letter == 0x30FD)
        return letter + 1;
    return letter == 0x30A6 ? 0x30F4 : 0;
}

int32_t Nameprep_ComposeKana(uint32_t *cp, int32_t count)
{
    // A mark composes with the letter as it stood in the input: after a
    // composition, a second mark sees the first mark as its letter.
    int32_t out = 0;
    uint32_t previous = 0;
    for (int32_t i = 0; i < count; i++) {
        uint32_t c = cp[i];
        uint32_t composed = 0;
        if ((c == 0x3099 || c == 0x309A) && out > 0)
            composed = compose_kana(previous, c);
        if (composed)
            cp[out - 1] = composed;
        else
            cp[out++] = c;
        previous = c;
    }
    return out;
}

int32_t Nameprep_RemoveProhibited(uint32_t *cp, int32_t count)
{
    int32_t out = 0;
    for (int32_t i = 0; i < count; i++)
        if (!is_prohibited(cp[i]))
            cp[out++] = cp[i];
    return out;
}

int32_t Nameprep_Map(uint32_t *cp, int32_t count)
{
    int32_t out = 0;
    for (int32_t i = 0; i < count; i++) {
        uint32_t c = cp[i];
        if (maps_to_nothing(c))
            continue;
        if ((c >= 'A' && c <= 'Z') || (c >= 0xFF21 && c <= 0xFF3A))
            c += 32;
        cp[out++] = c;
    }
    Nameprep_NormalizeWidth(cp, out);
    out = Nameprep_ComposeKana(cp, out);
    return Nameprep_RemoveProhibited(cp, out);
}

// ---------------------------------------------------------------- Punycode

enum : uint32_t {
    PUNY_BASE = 36, PUNY_TMIN = 1, PUNY_TMAX = 26, PUNY_SKEW = 38, PUNY_DAMP = 700,
    PUNY_INITIAL_BIAS = 72, PUNY_INITIAL_N = 128, PUNY_MAXINT = 0xFFFFFFFFu,
};

uint32_t Punycode_Adapt(uint32_t delta, uint32_t count, int first_time)
{
    delta = first_time ? delta / PUNY_DAMP : delta / 2;
    delta += delta / count;
    uint32_t k = 0;
    while (delta > ((PUNY_BASE - PUNY_TMIN) * PUNY_TMAX) / 2) {
        delta /= PUNY_BASE - PUNY_TMIN;
        k += PUNY_BASE;
    }
    return k + (PUNY_BASE - PUNY_TMIN + 1) * delta / (delta + PUNY_SKEW);
}

static uint32_t threshold(uint32_t k, uint32_t bias)
{
    return k <= bias ? PUNY_TMIN : k >= bias + PUNY_TMAX ? PUNY_TMAX : k - bias;
}

static char encode_digit(uint32_t d)
{
    return (char)(d < 26 ? 'a' + d : '0' + (d - 26));
}

// 0-35 for "a"-"z" and "0"-"9"; capitals and everything else are invalid.
static int32_t decode_digit(uint32_t c)
{
    if (c >= 'a' && c <= 'z')
        return (int32_t)(c - 'a');
    if (c >= '0' && c <= '9')
        return (int32_t)(c - '0' + 26);
    return -1;
}

// Writes the variable-length digits of q; PUNYCODE_TOO_LONG past the limit.
static int32_t put_number(uint32_t q, uint32_t bias, char *output, int32_t *out, int32_t limit)
{
    for (uint32_t k = PUNY_BASE;; k += PUNY_BASE) {
        uint32_t t = threshold(k, bias);
        if (q < t)
            break;
        if (*out >= limit)
            return PUNYCODE_TOO_LONG;
        output[(*out)++] = encode_digit(t + (q - t) % (PUNY_BASE - t));
        q = (q - t) / (PUNY_BASE - t);
    }
    if (*out >= limit)
        return PUNYCODE_TOO_LONG;
    output[(*out)++] = encode_digit(q);
    return 0;
}

int32_t Punycode_Encode(const uint32_t *cp, int32_t count, int32_t limit, char *output)
{
    int32_t out = 0;
    for (int32_t j = 0; j < count; j++) {
        if (cp[j] < 0x80) {
            if (out >= limit)
                return PUNYCODE_TOO_LONG;
            output[out++] = (char)cp[j];
        }
    }
    uint32_t h = (uint32_t)out, b = (uint32_t)out;
    if (b > 0) {
        if (out >= limit)
            return PUNYCODE_TOO_LONG;
        output[out++] = '-';
    }
    uint32_t n = PUNY_INITIAL_N, delta = 0, bias = PUNY_INITIAL_BIAS;
    while (h < (uint32_t)count) {
        uint32_t m = PUNY_MAXINT;
        for (int32_t j = 0; j < count; j++)
            if (cp[j] >= n && cp[j] < m)
                m = cp[j];
        if (m - n > (PUNY_MAXINT - delta) / (h + 1))
            return PUNYCODE_BAD_INPUT;
        delta += (m - n) * (h + 1);
        n = m;
        for (int32_t j = 0; j < count; j++) {
            if (cp[j] < n && ++delta == 0)
                return PUNYCODE_BAD_INPUT;
            if (cp[j] != n)
                continue;
            int32_t status = put_number(delta, bias, output, &out, limit);
            if (status < 0)
                return status;
            bias = Punycode_Adapt(delta, h + 1, h == b);
            delta = 0;
            h++;
        }
        delta++;
        n++;
    }
    return out;
}

// Reads one variable-length number starting at *in into *i (RFC 3492 6.2).
static int32_t get_number(const uint32_t *input, int32_t count, int32_t *in, uint32_t *i,
                          uint32_t bias)
{
    uint32_t w = 1;
    for (uint32_t k = PUNY_BASE;; k += PUNY_BASE) {
        if (*in >= count)
            return PUNYCODE_BAD_INPUT;
        int32_t digit = decode_digit(input[(*in)++]);
        if (digit < 0 || (uint32_t)digit > (PUNY_MAXINT - *i) / w)
            return PUNYCODE_BAD_INPUT;
        *i += (uint32_t)digit * w;
        uint32_t t = threshold(k, bias);
        if ((uint32_t)digit < t)
            return 0;
        if (w > PUNY_MAXINT / (PUNY_BASE - t))
            return PUNYCODE_BAD_INPUT;
        w *= PUNY_BASE - t;
    }
}

int32_t Punycode_Decode(const uint32_t *input, int32_t count, int32_t limit, uint32_t *output)
{
    int32_t b = 0;
    for (int32_t j = 0; j < count; j++)
        if (input[j] == '-')
            b = j;
    if (b > limit)
        return PUNYCODE_TOO_LONG;
    for (int32_t j = 0; j < b; j++) {
        if (input[j] >= 0x80)
            return PUNYCODE_BAD_INPUT;
        output[j] = input[j];
    }
    uint32_t n = PUNY_INITIAL_N, i = 0, bias = PUNY_INITIAL_BIAS;
    int32_t out = b;
    for (int32_t in = b > 0 ? b + 1 : 0; in < count;) {
        uint32_t old_i = i;
        int32_t status = get_number(input, count, &in, &i, bias);
        if (status < 0)
            return status;
        uint32_t length = (uint32_t)out + 1;
        bias = Punycode_Adapt(i - old_i, length, old_i == 0);
        if (i / length > PUNY_MAXINT - n)
            return PUNYCODE_BAD_INPUT;
        n += i / length;
        i %= length;
        if (out >= limit)
            return PUNYCODE_TOO_LONG;
        assert(i <= (uint32_t)out && out < limit);
        for (int32_t j = out; j > (int32_t)i; j--)
            output[j] = output[j - 1];
        output[i++] = n;
        out++;
    }
    return out;
}

// ---------------------------------------------------------------- labels

// Code points of a label, on the stack when short, else in a fixed block.
struct LabelBuffer {
    uint32_t local[IDN_LABEL_MAX + 1];
    uint32_t *cp;         // local or a Heap_Alloc block
    int32_t count;
};

static int32_t label_load(LabelBuffer *label, const char *bytes, int32_t byte_length)
{
    if (byte_length < 4 || byte_length % 4)
        return ST_INVALID;
    label->count = byte_length / 4;
    label->cp = label->local;
    if (label->count > (int32_t)(sizeof label->local / 4)) {
        label->cp = (uint32_t *)Heap_Alloc((int64_t)label->count * 4);
        if (!label->cp)
            return ST_NO_MEMORY;
    }
    const uint8_t *p = (const uint8_t *)bytes;
    for (int32_t j = 0; j < label->count; j++, p += 4)
        label->cp[j] = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    return 0;
}

static void label_free(LabelBuffer *label)
{
    if (label->cp != label->local)
        Heap_Free(label->cp);
}

static bool any_non_ascii(const uint32_t *cp, int32_t count)
{
    for (int32_t j = 0; j < count; j++)
        if (cp[j] > 0x7F)
            return true;
    return false;
}

// Nameprep when any code point is above 127, else A-Z lowered. The new count.
static int32_t prepare(uint32_t *cp, int32_t count)
{
    if (any_non_ascii(cp, count))
        return Nameprep_Map(cp, count);
    for (int32_t j = 0; j < count; j++)
        if (cp[j] >= 'A' && cp[j] <= 'Z')
            cp[j] += 32;
    return count;
}

static bool has_ace_prefix(const uint32_t *cp, int32_t count)
{
    return count >= 4 && cp[0] == 'x' && cp[1] == 'n' && cp[2] == '-' && cp[3] == '-';
}

// ToASCII of a prepared label.
static int32_t to_ascii_prepared(const uint32_t *cp, int32_t count, char *output)
{
    if (count < 1)
        return ST_INVALID;
    if (!any_non_ascii(cp, count)) {
        if (count > IDN_LABEL_MAX)
            return ST_INVALID;
        for (int32_t j = 0; j < count; j++)
            output[j] = (char)cp[j];
        return count;
    }
    if (has_ace_prefix(cp, count))
        return ST_INVALID;
    int32_t n = Punycode_Encode(cp, count, IDN_PUNYCODE_MAX, output + 4);
    if (n < 0)
        return ST_INVALID;
    Mem_Copy(output, "xn--", 4);
    return n + 4;
}

int32_t Idn_ToAscii(const char *bytes, int32_t byte_length, char *output)
{
    LabelBuffer label;
    int32_t status = label_load(&label, bytes, byte_length);
    if (status < 0)
        return status;
    label.count = prepare(label.cp, label.count);
    status = to_ascii_prepared(label.cp, label.count, output);
    label_free(&label);
    return status;
}

static int32_t to_unicode_prepared(const uint32_t *cp, int32_t count, char *output)
{
    if (count < 5 || !has_ace_prefix(cp, count))
        return ST_INVALID;
    uint32_t decoded[IDN_LABEL_MAX];
    int32_t n = Punycode_Decode(cp + 4, count - 4, IDN_LABEL_MAX, decoded);
    if (n < 0)
        return ST_INVALID;
    // Round trip: the decoded label must encode to exactly the prepared one.
    uint32_t again[IDN_LABEL_MAX];
    Mem_Copy(again, decoded, n * 4);
    char ascii[IDN_LABEL_MAX];
    int32_t m = to_ascii_prepared(again, prepare(again, n), ascii);
    if (m != count)
        return ST_INVALID;
    for (int32_t j = 0; j < m; j++)
        if ((uint8_t)ascii[j] != cp[j])
            return ST_INVALID;
    uint8_t *p = (uint8_t *)output;
    for (int32_t j = 0; j < n; j++, p += 4) {
        p[0] = (uint8_t)(decoded[j] >> 24);
        p[1] = (uint8_t)(decoded[j] >> 16);
        p[2] = (uint8_t)(decoded[j] >> 8);
        p[3] = (uint8_t)decoded[j];
    }
    return n;
}

int32_t Idn_ToUnicode(const char *bytes, int32_t byte_length, char *output)
{
    LabelBuffer label;
    int32_t status = label_load(&label, bytes, byte_length);
    if (status < 0)
        return status;
    label.count = prepare(label.cp, label.count);
    status = to_unicode_prepared(label.cp, label.count, output);
    label_free(&label);
    return status;
}

static bool is_separator(const uint8_t *p)
{
    uint32_t c = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    return c == 0x2E || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

int Idn_NextLabel(TextCursor *cursor)
{
    assert(cursor->remaining >= 0);
    const char *start = cursor->position;
    int32_t n = 0;
    while (n + 4 <= cursor->remaining && !is_separator((const uint8_t *)start + n))
        n += 4;
    cursor->token = start;
    cursor->token_length = n;
    int found = n + 4 <= cursor->remaining;
    int32_t step = found ? n + 4 : cursor->remaining;
    cursor->position += step;
    cursor->remaining -= step;
    return found;
}

// ---------------------------------------------------------------- hosts

static CharsetId host_charset(CharsetId charset)
{
    return charset >= 0 && charset < CHARSET_COUNT ? charset : CHARSET_UTF8;
}

// 1 when every character of the text decodes. A byte order mark counts as
// well formed: conversion drops it, as preparation would (U+FEFF maps to
// nothing).
static bool well_formed(const char *bytes, int32_t length, CharsetId charset)
{
    CharsetText text = CharsetText_Make(bytes, length, charset);
    CharIter it;
    CharIter_Init(&text, &it);
    while (it.position < length) {
        int32_t n = CharIter_Decode(&it);
        int32_t cls = it.current.cls;
        bool bom = cls == CHARCLASS_UTF8_BOM || cls == CHARCLASS_UCS2_BOM || cls == CHARCLASS_UCS4_BOM;
        if (n == 0 || (n < 0 && !bom))
            return false;
        it.position += it.current_length;
    }
    return true;
}

// The host as UCS-4 big-endian in a new fixed block (*out, *out_length).
// -8 when the host is empty or not well formed in its charset; -6.
static int to_ucs4(const char *host, int32_t length, CharsetId charset, char **out,
                   int32_t *out_length)
{
    *out = nullptr;
    if (length < 1 || !well_formed(host, length, charset))
        return ST_INVALID;
    CharsetRange range = {host, length};
    int32_t bound = Charset_Convert(nullptr, &range, CHARSET_UCS4, charset);
    if (bound < 0)
        return bound == ST_NO_MEMORY ? ST_NO_MEMORY : ST_INVALID;
    char *block = (char *)Heap_Alloc(bound + 4);
    if (!block)
        return ST_NO_MEMORY;
    range = {host, length};
    int32_t n = Charset_Convert(block, &range, CHARSET_UCS4, charset);
    if (n <= 0 || n % 4) {
        Heap_Free(block);
        return n == ST_NO_MEMORY ? ST_NO_MEMORY : ST_INVALID;
    }
    *out = block;
    *out_length = n;
    return 0;
}

// Appends a decoded label (UCS-4) converted into charset. 1 appended; 0 when
// the charset cannot hold every code point (nothing appended); -6.
static int append_unicode(HandleString string, StrBuf *buffer, const char *ucs4, int32_t n,
                          CharsetId charset)
{
    CharsetRange range = {ucs4, n * 4};
    int32_t bound = Charset_Convert(nullptr, &range, charset, CHARSET_UCS4);
    if (bound < 0)
        return bound == ST_NO_MEMORY ? ST_NO_MEMORY : 0;
    if (!StrBuf_Reserve(string, buffer, bound))
        return ST_NO_MEMORY;
    char *at = buffer->data + buffer->length;
    range = {ucs4, n * 4};
    int32_t written = Charset_Convert(at, &range, charset, CHARSET_UCS4);
    if (written < 0)
        return written == ST_NO_MEMORY ? ST_NO_MEMORY : 0;
    if (Charset_CountChars(at, written, charset) != n)
        return 0;
    buffer->length += written;
    return 1;
}

// Converts one label in the asked direction and appends it. 0 or -8 / -6.
static int append_label(HandleString string, StrBuf *buffer, const char *label, int32_t bytes,
                        CharsetId charset, int to_unicode)
{
    if (to_unicode) {
        char decoded[IDN_LABEL_MAX * 4];
        int32_t n = Idn_ToUnicode(label, bytes, decoded);
        if (n == ST_NO_MEMORY)
            return ST_NO_MEMORY;
        if (n > 0) {
            int status = append_unicode(string, buffer, decoded, n, charset);
            if (status != 0)
                return status < 0 ? status : 0;
        }
    }
    char ascii[IDN_LABEL_MAX];
    int32_t n = Idn_ToAscii(label, bytes, ascii);
    if (n < 0)
        return n == ST_NO_MEMORY ? ST_NO_MEMORY : ST_INVALID;
    return StrBuf_AppendBytes(string, buffer, ascii, n) ? 0 : ST_NO_MEMORY;
}

static int convert_host(const char *host, int32_t length, CharsetId charset, HandleString *out,
                        int to_unicode)
{
    *out = 0;
    charset = host_charset(charset);
    char *ucs4;
    int32_t ucs4_length;
    int status = to_ucs4(host, length, charset, &ucs4, &ucs4_length);
    if (status < 0)
        return status;
    HandleString string = HStr_Create(nullptr, length + 8);
    if (!string) {
        Heap_Free(ucs4);
        return ST_NO_MEMORY;
    }
    StrBuf buffer;
    StrBuf_Begin(string, &buffer);
    TextCursor cursor = {ucs4, ucs4_length, nullptr, 0};
    int more;
    do {
        more = Idn_NextLabel(&cursor);
        if (cursor.token_length > 0)
            status = append_label(string, &buffer, cursor.token, cursor.token_length, charset,
                                  to_unicode);
        if (status == 0 && more && !StrBuf_AppendByte(string, &buffer, '.'))
            status = ST_NO_MEMORY;
    } while (more && status == 0);
    StrBuf_End(string, &buffer);
    Heap_Free(ucs4);
    if (status < 0) {
        Heap_FreeHandleAndBlock(string);
        return status;
    }
    *out = string;
    return 0;
}

int Idn_HostToAscii(const char *host, int32_t length, CharsetId charset, HandleString *out)
{
    return convert_host(host, length, charset, out, 0);
}

int Idn_HostToUnicode(const char *host, int32_t length, CharsetId charset, HandleString *out)
{
    return convert_host(host, length, charset, out, 1);
}

// ---------------------------------------------------------------- display form

// A label that is no valid ACE (or whose Unicode the charset cannot hold)
// appears as written: back in the display charset, escaped.
static int append_display_label(HandleString string, StrBuf *buffer, const char *label,
                                int32_t bytes, CharsetId charset)
{
    const uint32_t escape = URL_ESC_SPACE | URL_ESC_HIGH | URL_ESC_RFC2396 | URL_ESC_LOWER;
    char decoded[IDN_LABEL_MAX * 4];
    int32_t n = Idn_ToUnicode(label, bytes, decoded);
    if (n == ST_NO_MEMORY)
        return 0;
    if (n > 0) {
        int status = append_unicode(string, buffer, decoded, n, charset);
        if (status != 0)
            return status > 0;
    }
    CharsetRange range = {label, bytes};
    int32_t bound = Charset_Convert(nullptr, &range, charset, CHARSET_UCS4);
    if (bound < 0)
        return 0;
    char *block = (char *)Heap_Alloc((int64_t)bound + 1);
    if (!block)
        return 0;
    range = {label, bytes};
    int32_t written = Charset_Convert(block, &range, charset, CHARSET_UCS4);
    int ok = written >= 0 && Url_AppendEscaped(string, buffer, block, written, escape);
    Heap_Free(block);
    return ok;
}

int idn_append_display_host(HandleString string, StrBuf *buffer, const char *host,
                            int32_t length, CharsetId display_charset)
{
    CharsetId charset = host_charset(display_charset);
    char *ucs4;
    int32_t ucs4_length;
    int status = to_ucs4(host, length, charset, &ucs4, &ucs4_length);
    if (status == ST_NO_MEMORY)
        return 0;
    if (status < 0)
        return Url_AppendEscaped(string, buffer, host, length,
                                 URL_ESC_SPACE | URL_ESC_HIGH | URL_ESC_RFC2396 | URL_ESC_LOWER);
    TextCursor cursor = {ucs4, ucs4_length, nullptr, 0};
    int more, ok = 1;
    do {
        more = Idn_NextLabel(&cursor);
        if (cursor.token_length > 0)
            ok = append_display_label(string, buffer, cursor.token, cursor.token_length, charset);
        if (ok && more)
            ok = StrBuf_AppendByte(string, buffer, '.');
    } while (more && ok);
    Heap_Free(ucs4);
    return ok;
}
