// charset_unicode.cpp: UTF-8, UTF-16, UCS-2 and UCS-4 in both byte orders.
//
// Each form has one scanner that reads a character's code point and length
// (positive well-formed, 0 incomplete, negative malformed: minus the bytes
// to skip, byte order marks included); the decoders, the measure functions,
// the family converter and the detector all use these scanners, so every
// path agrees on what a character is. UTF-8 follows RFC 3629: overlong
// forms, surrogates, values above U+10FFFF and five- and six-byte forms are
// malformed. A malformed UTF-8 sequence is skipped up to (not including)
// the first byte that is not a continuation byte, so no well-formed
// character is ever swallowed.
//
// The pivot between families is big-endian UTF-16 (charset 35): one unit,
// or a surrogate pair for a character above U+FFFF. Between the forms the
// family converter goes through the code point directly.
#include "charset_unicode.h"

#include <cstring>

enum : uint32_t {
    BOM = 0xFEFF,
    MAX_CODE_POINT = 0x10FFFF,
};

static inline bool is_surrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
static inline bool is_private_e(uint32_t cp) { return cp >= 0xE000 && cp <= 0xE8FF; }
static inline int32_t control_or_ascii(uint8_t b) {
    return b < 0x20 || b == 0x7F ? CHARCLASS_CONTROL : CHARCLASS_ASCII;
}

// ---------------------------------------------------------------- scanners

// UTF-8: the length of the character at p (see the file comment); *cp and
// *cls describe it, *aux receives the length the lead byte announces.
static int32_t utf8_scan(const uint8_t *p, int32_t n, uint32_t *cp, int32_t *cls, int32_t *aux) {
    *aux = 0;
    if (n < 1) return 0;
    uint8_t b = p[0];
    if (b < 0x80) {
        *cp = b;
        *cls = control_or_ascii(b);
        return 1;
    }
    *cls = CHARCLASS_UTF8_MULTI;
    if (b < 0xC0 || b > 0xFD) return -1;
    int32_t len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
    *aux = len;
    uint32_t v = b & (0x7F >> len);
    for (int32_t k = 1; k < len; k++) {
        if (k >= n) return 0;
        if ((p[k] & 0xC0) != 0x80) return -k;
        v = (v << 6) | (p[k] & 0x3F);
    }
    *cp = v;
    static const uint32_t min_value[5] = {0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    if (len > 4 || v < min_value[len - 2] || is_surrogate(v) || v > MAX_CODE_POINT) return -len;
    if (v == BOM) {
        *cls = CHARCLASS_UTF8_BOM;
        return -3;
    }
    return len;
}

static inline uint32_t unit16(const uint8_t *p, int big_endian) {
    return big_endian ? (uint32_t)(p[0] << 8 | p[1]) : (uint32_t)(p[1] << 8 | p[0]);
}

static inline int32_t unit_class(uint32_t u) {
    return u == BOM ? CHARCLASS_UCS2_BOM : is_private_e(u) ? CHARCLASS_UCS2_PRIVATE : CHARCLASS_UCS2;
}

static int32_t utf16_scan(const uint8_t *p, int32_t n, int big_endian, uint32_t *cp, int32_t *cls) {
    if (n < 2) return 0;
    uint32_t u = unit16(p, big_endian);
    if (u >= 0xD800 && u <= 0xDBFF) {
        *cls = CHARCLASS_UTF16_PAIR;
        if (n < 4) return 0;
        uint32_t low = unit16(p + 2, big_endian);
        if (low < 0xDC00 || low > 0xDFFF) return -2;
        *cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        return 4;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {   // a low surrogate without its high one
        *cls = CHARCLASS_UTF16_PAIR;
        return -2;
    }
    *cp = u;
    *cls = unit_class(u);
    return u == BOM ? -2 : 2;
}

static int32_t ucs2_scan(const uint8_t *p, int32_t n, int big_endian, uint32_t *cp, int32_t *cls) {
    if (n < 2) return 0;
    uint32_t u = unit16(p, big_endian);
    *cp = u;
    *cls = unit_class(u);
    return u == BOM ? -2 : 2;
}

static inline uint32_t unit32(const uint8_t *p, int big_endian) {
    return big_endian ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
                      : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

static int32_t ucs4_scan(const uint8_t *p, int32_t n, int big_endian, uint32_t *cp, int32_t *cls) {
    if (n < 4) return 0;
    uint32_t v = unit32(p, big_endian);
    *cp = v;
    *cls = v == BOM ? CHARCLASS_UCS4_BOM : is_private_e(v) ? CHARCLASS_UCS4_PRIVATE : CHARCLASS_UCS4;
    return v == BOM ? -4 : 4;
}

// The scanner of any of the seven forms.
static inline int32_t scan_char(CharsetId id, const uint8_t *p, int32_t n, uint32_t *cp, int32_t *cls) {
    int32_t aux;
    switch (id) {
    case CHARSET_UTF8: return utf8_scan(p, n, cp, cls, &aux);
    case CHARSET_UTF16BE: return utf16_scan(p, n, 1, cp, cls);
    case CHARSET_UTF16LE: return utf16_scan(p, n, 0, cp, cls);
    case CHARSET_UCS2: return ucs2_scan(p, n, 1, cp, cls);
    case CHARSET_UCS2_LE: return ucs2_scan(p, n, 0, cp, cls);
    case CHARSET_UCS4: return ucs4_scan(p, n, 1, cp, cls);
    default: return ucs4_scan(p, n, 0, cp, cls);
    }
}

// ---------------------------------------------------------------- writers

static int32_t put_utf8(uint32_t cp, uint8_t *out) {
    if (cp < 0x80) {
        out[0] = (uint8_t)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (uint8_t)(0xC0 | cp >> 6);
        out[1] = (uint8_t)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (uint8_t)(0xE0 | cp >> 12);
        out[1] = (uint8_t)(0x80 | (cp >> 6 & 0x3F));
        out[2] = (uint8_t)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (uint8_t)(0xF0 | cp >> 18);
    out[1] = (uint8_t)(0x80 | (cp >> 12 & 0x3F));
    out[2] = (uint8_t)(0x80 | (cp >> 6 & 0x3F));
    out[3] = (uint8_t)(0x80 | (cp & 0x3F));
    return 4;
}

static inline void put_unit16(uint32_t u, uint8_t *out, int big_endian) {
    out[big_endian ? 0 : 1] = (uint8_t)(u >> 8);
    out[big_endian ? 1 : 0] = (uint8_t)u;
}

static inline void put_unit32(uint32_t v, uint8_t *out, int big_endian) {
    for (int i = 0; i < 4; i++) out[big_endian ? 3 - i : i] = (uint8_t)(v >> (8 * i));
}

static int32_t put_utf16(uint32_t cp, uint8_t *out, int big_endian) {
    if (cp < 0x10000) {
        put_unit16(cp, out, big_endian);
        return 2;
    }
    cp -= 0x10000;
    put_unit16(0xD800 + (cp >> 10), out, big_endian);
    put_unit16(0xDC00 + (cp & 0x3FF), out + 2, big_endian);
    return 4;
}

// Writes a code point in one of the seven forms; 0 when the form cannot
// hold it. A byte order mark is never written.
static inline int32_t write_char(CharsetId id, uint32_t cp, uint8_t *out) {
    if (cp == BOM) return 0;
    switch (id) {
    case CHARSET_UTF8:
        return is_surrogate(cp) || cp > MAX_CODE_POINT ? 0 : put_utf8(cp, out);
    case CHARSET_UTF16BE:
    case CHARSET_UTF16LE:
        return is_surrogate(cp) || cp > MAX_CODE_POINT ? 0 : put_utf16(cp, out, id == CHARSET_UTF16BE);
    case CHARSET_UCS2:
    case CHARSET_UCS2_LE:
        if (cp > 0xFFFF) return 0;
        put_unit16(cp, out, id == CHARSET_UCS2);
        return 2;
    default:
        put_unit32(cp, out, id == CHARSET_UCS4);
        return 4;
    }
}

// ---------------------------------------------------------------- decoders

static int32_t fill_decoded(DecodedChar *out, CharsetId id, const uint8_t *bytes, int32_t length,
                            int32_t n, int32_t cls, int32_t aux) {
    memset(out, 0, sizeof *out);
    out->charset = id;
    out->length = n;
    if (n == 0 && length == 0) return 0;
    out->cls = cls;
    out->aux = aux;
    int32_t copy = n < 0 ? -n : n;
    if (copy > length) copy = length;
    if (copy > 8) copy = 8;
    memcpy(out->bytes, bytes, (size_t)copy);
    return n;
}

int32_t Utf8_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                        CharsetDecoderState *, CharsetId) {
    uint32_t cp = 0;
    int32_t cls = 0, aux = 0;
    int32_t n = utf8_scan(bytes, length, &cp, &cls, &aux);
    return fill_decoded(out, CHARSET_UTF8, bytes, length, n, n == 0 ? 0 : cls, aux);
}

int32_t Utf8_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls) {
    uint32_t cp;
    int32_t aux;
    return utf8_scan(bytes, length, &cp, cls, &aux);
}

#define UNICODE_DECODER(Name, Id, Scan, BigEndian)                                              \
    int32_t Name##_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,            \
                              CharsetDecoderState *, CharsetId) {                                \
        uint32_t cp = 0;                                                                         \
        int32_t cls = 0;                                                                         \
        int32_t n = Scan(bytes, length, BigEndian, &cp, &cls);                                   \
        return fill_decoded(out, Id, bytes, length, n, n == 0 ? 0 : cls, 0);                     \
    }                                                                                            \
    int32_t Name##_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls) {            \
        uint32_t cp;                                                                             \
        return Scan(bytes, length, BigEndian, &cp, cls);                                         \
    }

UNICODE_DECODER(Utf16Be, CHARSET_UTF16BE, utf16_scan, 1)
UNICODE_DECODER(Utf16Le, CHARSET_UTF16LE, utf16_scan, 0)
UNICODE_DECODER(Ucs2Be, CHARSET_UCS2, ucs2_scan, 1)
UNICODE_DECODER(Ucs2Le, CHARSET_UCS2_LE, ucs2_scan, 0)
UNICODE_DECODER(Ucs4Be, CHARSET_UCS4, ucs4_scan, 1)
UNICODE_DECODER(Ucs4Le, CHARSET_UCS4_LE, ucs4_scan, 0)

// ---------------------------------------------------------------- code points and records

int32_t Unicode_CodePoint(const DecodedChar *c) {
    uint32_t cp = 0;
    int32_t cls = 0, aux = 0;
    switch (c->charset) {
    case CHARSET_UTF8:
        if (c->length <= 0 || utf8_scan(c->bytes, c->length, &cp, &cls, &aux) <= 0) return -1;
        return (int32_t)cp;
    case CHARSET_UTF16BE: case CHARSET_UTF16LE: case CHARSET_UCS2: case CHARSET_UCS2_LE: {
        int be = c->charset == CHARSET_UTF16BE || c->charset == CHARSET_UCS2;
        if (c->length == 2) return (int32_t)unit16(c->bytes, be);
        if (c->length != 4) return -1;
        uint32_t high = unit16(c->bytes, be), low = unit16(c->bytes + 2, be);
        if (high < 0xD800 || high > 0xDBFF || low < 0xDC00 || low > 0xDFFF) return -1;
        return (int32_t)(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
    }
    case CHARSET_UCS4: case CHARSET_UCS4_LE:
        if (c->length != 4) return -1;
        cp = unit32(c->bytes, c->charset == CHARSET_UCS4);
        return cp > 0x7FFFFFFF ? -1 : (int32_t)cp;
    default:
        return -1;
    }
}

// A decoded record of a code point in one of the forms; its length is what
// write_char gives (0: the form cannot hold it).
static int32_t make_record(CharsetId id, uint32_t cp, DecodedChar *out) {
    memset(out, 0, sizeof *out);
    out->charset = id;
    out->length = write_char(id, cp, out->bytes);
    switch (id) {
    case CHARSET_UTF8:
        out->cls = cp < 0x80 ? control_or_ascii((uint8_t)cp) : cp == BOM ? CHARCLASS_UTF8_BOM
                                                                         : CHARCLASS_UTF8_MULTI;
        if (out->length > 1) out->aux = out->length;
        break;
    case CHARSET_UCS4:
    case CHARSET_UCS4_LE:
        out->cls = cp == BOM ? CHARCLASS_UCS4_BOM : is_private_e(cp) ? CHARCLASS_UCS4_PRIVATE
                                                                     : CHARCLASS_UCS4;
        break;
    default:
        out->cls = cp > 0xFFFF ? CHARCLASS_UTF16_PAIR : unit_class(cp);
        break;
    }
    return out->length;
}

int32_t Unicode_MakePivot(uint32_t code_point, DecodedChar *out) {
    memset(out, 0, sizeof *out);
    out->charset = CHARSET_UCS2;
    if (code_point <= 0xFFFF) {
        // One unit, surrogate values included: the pivot carries whatever a
        // 16-bit form held.
        out->cls = unit_class(code_point);
        put_unit16(code_point, out->bytes, 1);
        out->length = 2;
    } else if (code_point <= MAX_CODE_POINT) {
        out->cls = CHARCLASS_UTF16_PAIR;
        out->length = put_utf16(code_point, out->bytes, 1);
    }
    return out->length;
}

// ---------------------------------------------------------------- registry functions

// To the pivot from any form: the code point, one unit or a pair.
static int32_t to_pivot(const DecodedChar *in, DecodedChar *out) {
    int32_t cp = Unicode_CodePoint(in);
    if (cp < 0) {
        memset(out, 0, sizeof *out);
        out->charset = CHARSET_UCS2;
        return 0;
    }
    return Unicode_MakePivot((uint32_t)cp, out);
}

// From the pivot to a form: the pivot's code point written in the form.
static int32_t from_pivot(const DecodedChar *in, DecodedChar *out, CharsetId id) {
    int32_t cp = Unicode_CodePoint(in);
    if (cp < 0) {
        memset(out, 0, sizeof *out);
        out->charset = id;
        return 0;
    }
    return make_record(id, (uint32_t)cp, out);
}

int32_t Utf8_ToUcs2(const DecodedChar *in, DecodedChar *out) { return to_pivot(in, out); }
int32_t Utf8_FromUcs2(const DecodedChar *in, DecodedChar *out) { return from_pivot(in, out, CHARSET_UTF8); }
int32_t Utf16_ToUcs2(const DecodedChar *in, DecodedChar *out) { return to_pivot(in, out); }
int32_t Utf16Be_FromUcs2(const DecodedChar *in, DecodedChar *out) { return from_pivot(in, out, CHARSET_UTF16BE); }
int32_t Utf16Le_FromUcs2(const DecodedChar *in, DecodedChar *out) { return from_pivot(in, out, CHARSET_UTF16LE); }
int32_t Ucs2_Copy(const DecodedChar *in, DecodedChar *out) { return from_pivot(in, out, CHARSET_UCS2); }
int32_t Ucs2Le_FromUcs2(const DecodedChar *in, DecodedChar *out) { return from_pivot(in, out, CHARSET_UCS2_LE); }
int32_t Ucs4_ToUcs2(const DecodedChar *in, DecodedChar *out) { return to_pivot(in, out); }
int32_t Ucs4Be_FromUcs2(const DecodedChar *in, DecodedChar *out) { return from_pivot(in, out, CHARSET_UCS4); }
int32_t Ucs4Le_FromUcs2(const DecodedChar *in, DecodedChar *out) { return from_pivot(in, out, CHARSET_UCS4_LE); }

// ---------------------------------------------------------------- UCS-4 steps

static int32_t to_ucs4(const DecodedChar *in, DecodedChar *out, int big_endian) {
    CharsetId id = big_endian ? CHARSET_UCS4 : CHARSET_UCS4_LE;
    int32_t cp = Unicode_CodePoint(in);
    if (cp < 0) {
        memset(out, 0, sizeof *out);
        out->charset = id;
        return 0;
    }
    make_record(id, (uint32_t)cp, out);
    if (cp == BOM) {   // the record keeps the value but writes nothing
        put_unit32(BOM, out->bytes, big_endian);
        out->length = 0;
    }
    return out->length;
}

int32_t Utf8_ToUcs4(const DecodedChar *in, DecodedChar *out, int big_endian) { return to_ucs4(in, out, big_endian); }
int32_t Utf16_ToUcs4(const DecodedChar *in, DecodedChar *out, int big_endian) { return to_ucs4(in, out, big_endian); }
int32_t Ucs2_ToUcs4(const DecodedChar *in, DecodedChar *out, int big_endian) { return to_ucs4(in, out, big_endian); }

// A UCS-4 record written in another form: U+FEFF gives a byte order mark
// record of length 0; a value the form cannot hold gives length -1.
static int32_t from_ucs4(const DecodedChar *in, DecodedChar *out, CharsetId id) {
    if (in->length != 4 && in->cls != CHARCLASS_UCS4_BOM) {
        memset(out, 0, sizeof *out);
        out->charset = id;
        return 0;
    }
    uint32_t v = unit32(in->bytes, in->charset == CHARSET_UCS4);
    int32_t n = make_record(id, v, out);
    if (v == BOM) out->length = n = 0;
    else if (n == 0) out->length = n = -1;
    return n;
}

int32_t Ucs4_ToUtf8(const DecodedChar *in, DecodedChar *out) { return from_ucs4(in, out, CHARSET_UTF8); }
int32_t Ucs4_ToUtf16(const DecodedChar *in, DecodedChar *out, int big_endian) {
    return from_ucs4(in, out, big_endian ? CHARSET_UTF16BE : CHARSET_UTF16LE);
}
int32_t Ucs4_ToUnit16(const DecodedChar *in, DecodedChar *out, int big_endian) {
    return from_ucs4(in, out, big_endian ? CHARSET_UCS2 : CHARSET_UCS2_LE);
}

// ---------------------------------------------------------------- family converter

int32_t Unicode_ConvertInFamily(char *destination, CharsetRange *range, CharsetId target,
                                CharsetId source) {
    if (source == target) return Charset_CopyWhole(destination, range, source);
    const uint8_t *p = (const uint8_t *)range->bytes;
    int32_t n = range->length;
    int64_t written = 0;
    uint8_t scratch[4];
    uint8_t *out = (uint8_t *)destination;
    int unit_source = source >= CHARSET_UTF16BE && source <= CHARSET_UCS2_LE;
    int big_endian = source == CHARSET_UTF16BE || source == CHARSET_UCS2;
    uint32_t cp = 0;
    // UTF-8 into 16-bit units: ASCII and whole two- and three-byte
    // characters are written directly; anything else takes one step of
    // the general walk below.
    const int units_target = source == CHARSET_UTF8 && out && target >= CHARSET_UTF16BE && target <= CHARSET_UCS2_LE;
    const int big_target = target == CHARSET_UTF16BE || target == CHARSET_UCS2;
    int32_t pos = 0;
    while (pos < n) {
        if (units_target) {
            uint8_t *o = out + written;
            while (pos < n) {
                uint32_t b0 = p[pos];
                int32_t u = 1;
                if (b0 >= 0x80 && !(u = Charset_WholeUtf8(p + pos, n - pos, &b0))) break;
                put_unit16(b0, o, big_target);
                o += 2;
                pos += u;
            }
            written = o - out;
            if (pos >= n) break;
        }
        int32_t step = Charset_Walk(
            n - pos,
            [&](int32_t at) {
                at += pos;
                if (source == CHARSET_UTF8) {
                    if (p[at] < 0x80) {
                        cp = p[at];
                        return 1;
                    }
                    int32_t whole = Charset_WholeUtf8(p + at, n - at, &cp);
                    if (whole) return whole;
                }
                if (unit_source && n - at >= 2 && (cp = unit16(p + at, big_endian)) < 0x80) return 2;
                int32_t cls = 0;
                return scan_char(source, p + at, n - at, &cp, &cls);
            },
            [&](int32_t, int32_t) {
                if (cp < 0x80 && target == CHARSET_UTF8) {
                    if (out) out[written] = (uint8_t)cp;
                    written++;
                } else {
                    written += write_char(target, cp, out ? out + written : scratch);
                }
                return units_target;  // back to the direct loop after one character
            });
        if (step == 0) break;
        pos += step;
    }
    range->length = pos;
    return Charset_CountResult(written);
}

// ---------------------------------------------------------------- detector

CharsetId Unicode_Detect(const uint8_t *bytes, int32_t length, int final, int32_t *confidence) {
    uint32_t cp;
    int32_t cls = 0, aux;
    *confidence = 0;
    if (utf16_scan(bytes, length, 1, &cp, &cls) == -2 && cls == CHARCLASS_UCS2_BOM) {
        *confidence = 100;
        return CHARSET_UTF16BE;
    }
    if (utf16_scan(bytes, length, 0, &cp, &cls) == -2 && cls == CHARCLASS_UCS2_BOM) {
        *confidence = 100;
        return CHARSET_UTF16LE;
    }
    if (utf8_scan(bytes, length, &cp, &cls, &aux) == -3 && cls == CHARCLASS_UTF8_BOM) {
        *confidence = 100;
        return CHARSET_UTF8;
    }
    if (length > 2) {
        if (bytes[0] == 0 && bytes[1] != 0) {
            *confidence = 100;
            return CHARSET_UTF16BE;
        }
        if (bytes[1] == 0 && bytes[0] != 0) {
            *confidence = 100;
            return CHARSET_UTF16LE;
        }
    }
    int64_t multi = 0, invalid = 0;
    Charset_Walk(
        length,
        [&](int32_t at) {
            int32_t n = utf8_scan(bytes + at, length - at, &cp, &cls, &aux);
            if (n < 0 && cls != CHARCLASS_UTF8_BOM) invalid += -n;
            return n;
        },
        [&](int32_t, int32_t n) {
            if (cls == CHARCLASS_UTF8_MULTI) multi += n;
            return 0;
        });
    if (final && multi > invalid) {
        *confidence = (int32_t)((multi - invalid) * 100 / (multi + invalid));
        return CHARSET_UTF8;
    }
    return -2;
}

// ---------------------------------------------------------------- the module record

static const CharsetCodec UnicodeCodecs[] = {
    {CHARSET_UTF8, Utf8_DecodeChar, Utf8_MeasureChar, Utf8_ToUcs2, Utf8_FromUcs2, CHARSET_UTF8, CHARSET_UTF8},
    {CHARSET_UTF16BE, Utf16Be_DecodeChar, Utf16Be_MeasureChar, Utf16_ToUcs2, Utf16Be_FromUcs2,
     CHARSET_UTF16BE, CHARSET_UTF16BE},
    {CHARSET_UTF16LE, Utf16Le_DecodeChar, Utf16Le_MeasureChar, Utf16_ToUcs2, Utf16Le_FromUcs2,
     CHARSET_UTF16LE, CHARSET_UTF16LE},
    {CHARSET_UCS2, Ucs2Be_DecodeChar, Ucs2Be_MeasureChar, Ucs2_Copy, Ucs2_Copy, CHARSET_UCS2, CHARSET_UCS2},
    {CHARSET_UCS2_LE, Ucs2Le_DecodeChar, Ucs2Le_MeasureChar, Ucs2_Copy, Ucs2Le_FromUcs2,
     CHARSET_UCS2_LE, CHARSET_UCS2_LE},
    {CHARSET_UCS4, Ucs4Be_DecodeChar, Ucs4Be_MeasureChar, Ucs4_ToUcs2, Ucs4Be_FromUcs2, CHARSET_UCS4, CHARSET_UCS4},
    {CHARSET_UCS4_LE, Ucs4Le_DecodeChar, Ucs4Le_MeasureChar, Ucs4_ToUcs2, Ucs4Le_FromUcs2,
     CHARSET_UCS4_LE, CHARSET_UCS4_LE},
};

static const CharsetFamilyOps UnicodeFamilyOps[] = {
    {FAMILY_UNICODE, Unicode_ConvertInFamily, Unicode_Detect},
};

const CharsetModule UnicodeCharsets = {
    UnicodeCodecs, (int32_t)(sizeof UnicodeCodecs / sizeof UnicodeCodecs[0]),
    UnicodeFamilyOps, 1,
};
