// charset_jp.cpp: Shift_JIS, EUC-JP and ISO-2022-JP: decoders, the Shift_JIS
// mapping tables, the registry functions, the family converter and detector,
// and the Japanese text operations (half-width folding, line-break classes).
//
// One character model serves the three charsets: JIS X 0201 (ASCII and the
// one-byte katakana 0xA1-0xDF) and the 94 x 94 two-byte set of JIS X 0208
// with NEC row 13. Shift_JIS is the hub: EUC-JP and ISO-2022-JP reach
// Unicode only through it, by row/cell arithmetic (Jis_ToSjis and friends),
// so one pair of tables (generated into jis_tables.inc from Python's
// shift_jis and cp932 codecs, see tools/gen/jis_tables/mapping.txt) decides
// all three mappings. Shift_JIS also reads the IBM extension rows
// 0xFA40-0xFC4B, which its encoder writes for characters without a JIS X
// 0208 or NEC code, so that such text survives a round trip.
//
// ISO-2022-JP is stateful: state word 0 holds the current G0 set (0 ASCII
// at the start of every text), word 2 the last designated set. Converting
// from it, a text that ends in a two-byte or katakana set is consumed only
// up to its last designation; the streaming caller sends that escape
// sequence again with the next piece, which restores the set.
//
// The detector decodes a text as each of the three charsets and scores the
// characters typical of Japanese text (kana, common kanji, full-width
// symbols; an ISO 2022 designation); malformed bytes weigh against a
// candidate. Half-width folding works on Shift_JIS characters; EUC-JP text
// is converted to Shift_JIS and back around it.
//
// Divisions: decoders and the ISO 2022 tokeniser; the mapping tables;
// registry functions; character steps; the family converter; the detector;
// half-width folding; line-break classes; the module record.
#include "charset_jp.h"

#include <cassert>
#include <cstring>

#include "charset_unicode.h"

#include "generated/jis_tables.inc"

enum : uint8_t {
    ESC = 0x1B,
    SO = 0x0E,
    SI = 0x0F,
    SS2_8 = 0x8E,
    SS3_8 = 0x8F,
};

static inline int32_t ascii_class(uint8_t b) {
    return b < 0x20 || b == 0x7F ? CHARCLASS_CONTROL : CHARCLASS_ASCII;
}
static inline bool within(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

// Fills a decoded record: the charset, class and length n, and the bytes
// it covers (as many as are there, at most 8).
static int32_t fill(DecodedChar *out, CharsetId id, const uint8_t *bytes, int32_t length,
                    int32_t n, int32_t cls) {
    memset(out, 0, sizeof *out);
    out->charset = id;
    out->length = n;
    if (n == 0) return 0;
    out->cls = cls;
    int32_t copy = n < 0 ? -n : n;
    if (copy > length) copy = length;
    for (int32_t i = 0; i < copy && i < 8; i++) out->bytes[i] = bytes[i];   // 1-4 bytes: no call
    return n;
}

// An empty record of a charset (no character).
static int32_t none(DecodedChar *out, CharsetId id) {
    memset(out, 0, sizeof *out);
    out->charset = id;
    return 0;
}

// A record of one or two bytes with a class.
static int32_t make(DecodedChar *out, CharsetId id, int32_t cls, int32_t n, uint8_t b0, uint8_t b1 = 0) {
    memset(out, 0, sizeof *out);
    out->charset = id;
    out->cls = cls;
    out->length = n;
    out->bytes[0] = b0;
    out->bytes[1] = b1;
    return n;
}

// ---------------------------------------------------------------- decoders

static inline bool sjis_lead(uint8_t b) { return within(b, 0x81, 0x9F) || within(b, 0xE0, 0xFC); }

// Shift_JIS: the length of the character at p and its class.
static int32_t sjis_scan(const uint8_t *p, int32_t n, int32_t *cls) {
    *cls = CHARCLASS_NONE;
    if (n < 1) return 0;
    uint8_t b = p[0];
    if (b < 0x80) {
        *cls = ascii_class(b);
        return 1;
    }
    if (within(b, 0xA1, 0xDF)) {
        *cls = CHARCLASS_KATAKANA;
        return 1;
    }
    if (!sjis_lead(b)) return -1;   // 0x80, 0xA0, 0xFD-0xFF
    if (n < 2) return 0;
    uint8_t t = p[1];
    if (t < 0x40 || t > 0xFC || t == 0x7F) return -1;
    *cls = b >= 0xF0 ? CHARCLASS_SJIS_HIGH : CHARCLASS_JIS_DOUBLE;
    return 2;
}

// EUC-JP: JIS X 0208 as two bytes 0xA1-0xFE, katakana as 0x8E xx, JIS X
// 0212 as 0x8F xx xx.
static int32_t eucjp_scan(const uint8_t *p, int32_t n, int32_t *cls) {
    *cls = CHARCLASS_NONE;
    if (n < 1) return 0;
    uint8_t b = p[0];
    if (b < 0x80) {
        *cls = ascii_class(b);
        return 1;
    }
    if (within(b, 0xA1, 0xFE)) {
        if (n < 2) return 0;
        if (!within(p[1], 0xA1, 0xFE)) return -1;
        *cls = CHARCLASS_JIS_DOUBLE;
        return 2;
    }
    if (b == SS2_8) {
        if (n < 2) return 0;
        if (!within(p[1], 0xA1, 0xDF)) return -1;
        *cls = CHARCLASS_KATAKANA;
        return 2;
    }
    if (b == SS3_8) {
        if (n < 2) return 0;
        if (!within(p[1], 0xA1, 0xFE)) return -1;
        if (n < 3) return 0;
        if (!within(p[2], 0xA1, 0xFE)) return -2;   // the first two bytes are skipped
        *cls = CHARCLASS_EUCJP_TRIPLE;
        return 3;
    }
    return -1;
}

int32_t Sjis_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                        CharsetDecoderState *, CharsetId) {
    int32_t cls;
    int32_t n = sjis_scan(bytes, length, &cls);
    return fill(out, CHARSET_SHIFT_JIS, bytes, length, n, cls);
}

int32_t Sjis_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls) {
    return sjis_scan(bytes, length, cls);
}

int32_t EucJp_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                         CharsetDecoderState *, CharsetId) {
    int32_t cls;
    int32_t n = eucjp_scan(bytes, length, &cls);
    return fill(out, CHARSET_EUC_JP, bytes, length, n, cls);
}

int32_t EucJp_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls) {
    return eucjp_scan(bytes, length, cls);
}

// ---------------------------------------------------------------- ISO 2022 tokens

static inline bool intermediate(uint8_t b) { return within(b, 0x20, 0x2F); }

// The shift code of the byte after ESC in a two-byte shift function, or -1.
static int32_t escape_shift(uint8_t b) {
    switch (b) {
    case 0x22: return ISO2022_ESC_22;
    case 'N': return ISO2022_SS2;
    case 'O': return ISO2022_SS3;
    case 'n': return ISO2022_LS2;
    case 'o': return ISO2022_LS3;
    case '|': return ISO2022_LS3R;
    case '}': return ISO2022_LS2R;
    default: return -1;
    }
}

// The set code of a designation with final byte f.
static int32_t designated_set(bool multibyte, uint8_t inter, uint8_t f) {
    bool set96 = inter == '-' || inter == '.' || inter == '/';
    if (set96) return ISO2022_ASCII;
    if (multibyte) return f == '@' ? ISO2022_JIS_C6226 : f == 'B' ? ISO2022_JIS_X0208 : ISO2022_ASCII;
    return f == 'I' ? ISO2022_JIS_KANA : f == 'J' ? ISO2022_JIS_ROMAN : ISO2022_ASCII;
}

// ESC [$] I F (or ESC $ F): a designation.
static int32_t tokenize_escape(const uint8_t *p, int32_t n, DecodedChar *out) {
    if (n < 2) return 0;
    uint8_t b = p[1];
    int32_t shift = escape_shift(b);
    if (shift >= 0) {
        fill(out, CHARSET_ISO_2022_JP, p, n, 2, CHARCLASS_SHIFT);
        out->aux = shift;
        return 2;
    }
    if (!intermediate(b)) return fill(out, CHARSET_ISO_2022_JP, p, n, -1, CHARCLASS_NONE);
    bool dollar = b == '$';
    int32_t at = dollar ? 2 : 1;   // position of the intermediate naming the register
    if (n < at + 1) return 0;
    if (dollar && !intermediate(p[2])) {
        // ESC $ F: G0 gets a multi-byte set.
        fill(out, CHARSET_ISO_2022_JP, p, n, 3, CHARCLASS_DESIGNATE_G0);
        out->aux = designated_set(true, 0, p[2]);
        return 3;
    }
    if (n < at + 2) return 0;
    uint8_t inter = p[at], f = p[at + 1];
    int32_t cls;
    switch (inter) {
    case '(': cls = CHARCLASS_DESIGNATE_G0; break;
    case ')': case '-': cls = CHARCLASS_DESIGNATE_G1; break;
    case '*': case '.': cls = CHARCLASS_DESIGNATE_G2; break;
    case '+': case '/': cls = CHARCLASS_DESIGNATE_G3; break;
    default: return fill(out, CHARSET_ISO_2022_JP, p, n, dollar ? -2 : -1, CHARCLASS_NONE);
    }
    fill(out, CHARSET_ISO_2022_JP, p, n, at + 2, cls);
    out->aux = designated_set(dollar, inter, f);
    return at + 2;
}

int32_t Iso2022_Tokenize(const uint8_t *bytes, int32_t length, DecodedChar *out) {
    if (length < 1) return none(out, CHARSET_ISO_2022_JP);
    uint8_t b = bytes[0];
    int32_t cls;
    switch (b) {
    case ESC: {
        int32_t n = tokenize_escape(bytes, length, out);
        if (n == 0) none(out, CHARSET_ISO_2022_JP);
        return n;
    }
    case SO: case SI: case SS2_8: case SS3_8:
        fill(out, CHARSET_ISO_2022_JP, bytes, length, 1, CHARCLASS_SHIFT);
        out->aux = b == SI ? ISO2022_SI : b == SO ? ISO2022_SO : b == SS2_8 ? ISO2022_SS2_8 : ISO2022_SS3_8;
        return 1;
    default:
        cls = b < 0x20 ? CHARCLASS_CONTROL : b < 0x80 ? CHARCLASS_ISO2022_BYTE
              : b < 0xA0 ? CHARCLASS_HIGH_C1 : CHARCLASS_HIGH;
        return fill(out, CHARSET_ISO_2022_JP, bytes, length, 1, cls);
    }
}

int32_t Iso2022_WriteEscape(DecodedChar *c) {
    uint8_t *p = c->bytes;
    int32_t n = 0;
    if (c->cls >= CHARCLASS_DESIGNATE_G0 && c->cls <= CHARCLASS_DESIGNATE_G3) {
        static const char registers[] = "()*+";
        static const char finals[] = "BJI@B";
        int32_t set = c->aux >= 0 && c->aux <= ISO2022_JIS_X0208 ? c->aux : ISO2022_ASCII;
        bool multibyte = set == ISO2022_JIS_C6226 || set == ISO2022_JIS_X0208;
        p[n++] = ESC;
        if (multibyte) p[n++] = '$';
        if (!multibyte || c->cls != CHARCLASS_DESIGNATE_G0) p[n++] = (uint8_t)registers[c->cls - CHARCLASS_DESIGNATE_G0];
        p[n++] = (uint8_t)finals[set];
    } else if (c->cls == CHARCLASS_SHIFT && c->aux >= 0 && c->aux <= ISO2022_SS3_8) {
        static const uint8_t shifts[11][2] = {
            {SI, 0}, {SO, 0}, {ESC, 'n'}, {ESC, 'o'}, {ESC, 0x22}, {ESC, '}'},
            {ESC, '|'}, {ESC, 'N'}, {SS2_8, 0}, {ESC, 'O'}, {SS3_8, 0},
        };
        p[n++] = shifts[c->aux][0];
        if (shifts[c->aux][1]) p[n++] = shifts[c->aux][1];
    }
    c->length = n;
    return n;
}

// ISO-2022-JP: tokens resolved through the current G0 set. In every set
// the bytes 0x20 and 0x7F stay SPACE and DEL (they are not part of a
// 94-character set), and a two-byte character needs a second byte
// 0x21-0x7E.
int32_t Iso2022Jp_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                             CharsetDecoderState *state, CharsetId) {
    assert(state);
    int32_t n = Iso2022_Tokenize(bytes, length, out);
    if (n <= 0) return n;
    switch (out->cls) {
    case CHARCLASS_CONTROL:
        return n;
    case CHARCLASS_ISO2022_BYTE: {
        uint8_t b = bytes[0];
        int32_t set = state->words[0];
        if (b == 0x20 || b == 0x7F || set == ISO2022_ASCII || set == ISO2022_JIS_ROMAN) {
            out->cls = ascii_class(b);
            return n;
        }
        if (set == ISO2022_JIS_KANA) {
            out->cls = CHARCLASS_KATAKANA;
            return n;
        }
        if (length < 2) return none(out, CHARSET_ISO_2022_JP);
        if (!within(bytes[1], 0x21, 0x7E)) return fill(out, CHARSET_ISO_2022_JP, bytes, length, -1, CHARCLASS_NONE);
        return fill(out, CHARSET_ISO_2022_JP, bytes, length, 2, CHARCLASS_JIS_DOUBLE);
    }
    case CHARCLASS_DESIGNATE_G0:
        state->words[0] = out->aux;
        state->words[2] = out->aux;
        return n;
    default:
        // Bytes 0x80-0xFF, designations to G1-G3 and shift functions: only
        // the first byte is skipped.
        out->length = -1;
        return -1;
    }
}

// ---------------------------------------------------------------- mapping tables

// Index of a Shift_JIS lead byte in kSjisDecode, or -1.
static inline int32_t lead_index(uint8_t b) {
    if (within(b, 0x81, 0x9F)) return b - 0x81;
    if (within(b, 0xE0, 0xFC)) return b - 0xE0 + 31;
    return -1;
}

static bool g_wave_dash_as_tilde = false;

void Sjis_SetWaveDashAsFullwidthTilde(bool on) {
    if (g_wave_dash_as_tilde == on) return;
    g_wave_dash_as_tilde = on;
    // Whole-text conversions read Shift_JIS (and EUC-JP, through it) from
    // tables filled with the old mapping.
    Charset_ForgetRouteTables();
}

int32_t Sjis_ToUnicode(const uint8_t *bytes, int32_t length) {
    if (length < 1) return -1;
    uint8_t b = bytes[0];
    if (b < 0x80) return b;
    if (within(b, 0xA1, 0xDF)) return b + 0xFEC0;
    int32_t lead = lead_index(b);
    if (lead < 0 || length < 2 || !within(bytes[1], 0x40, 0xFC)) return -1;
    uint16_t cp = kSjisDecode[lead * 189 + (bytes[1] - 0x40)];
    if (cp == 0x301C && g_wave_dash_as_tilde && b == 0x81 && bytes[1] == 0x60) return 0xFF5E;
    return cp ? cp : -1;
}

int32_t Sjis_FromUnicode(uint32_t code_point, uint8_t *bytes) {
    if (code_point < 0x80) {
        bytes[0] = (uint8_t)code_point;
        return 1;
    }
    if (code_point > 0xFFFF) return -1;
    uint16_t code = kSjisEncodeBlock[kSjisEncodePage[code_point >> 8]][code_point & 0xFF];
    if (!code) return -1;
    if (code < 0x100) {
        bytes[0] = (uint8_t)code;
        return 1;
    }
    bytes[0] = (uint8_t)(code >> 8);
    bytes[1] = (uint8_t)code;
    return 2;
}

uint32_t Sjis_FullwidthForm(uint32_t code_point) {
    if (!within(code_point, 0xFF00, 0xFF5E) && !within(code_point, 0xFF61, 0xFF9F) &&
        !within(code_point, 0xFFE0, 0xFFE5))
        return 0;
    uint8_t b[2];
    int32_t n = Sjis_FromUnicode(code_point, b);
    if (n < 0) return 0;
    return n == 1 ? b[0] : (uint32_t)(b[0] << 8 | b[1]);
}

// ---------------------------------------------------------------- registry functions

int32_t Sjis_ToUcs2(const DecodedChar *in, DecodedChar *out) {
    int32_t cp = in->length > 0 ? Sjis_ToUnicode(in->bytes, in->length) : -1;
    if (cp < 0) return none(out, CHARSET_UCS2);
    return Unicode_MakePivot((uint32_t)cp, out);
}

int32_t Sjis_FromUcs2(const DecodedChar *in, DecodedChar *out) {
    int32_t cp = in->cls == CHARCLASS_UCS2_BOM ? -1 : Unicode_CodePoint(in);
    uint8_t b[2];
    int32_t n = cp < 0 ? -1 : Sjis_FromUnicode((uint32_t)cp, b);
    if (n < 0) return none(out, CHARSET_SHIFT_JIS);
    Sjis_DecodeChar(b, n, out, nullptr, CHARSET_SHIFT_JIS);
    return out->length;
}

int32_t EucJp_ToUcs2(const DecodedChar *in, DecodedChar *out) {
    DecodedChar sjis;
    if (EucJp_ToSjis(in, &sjis) <= 0) return none(out, CHARSET_EUC_JP);
    return Sjis_ToUcs2(&sjis, out);
}

int32_t EucJp_FromUcs2(const DecodedChar *in, DecodedChar *out) {
    DecodedChar sjis;
    if (Sjis_FromUcs2(in, &sjis) <= 0) return none(out, CHARSET_EUC_JP);
    return Sjis_ToEucJp(&sjis, out);
}

// ---------------------------------------------------------------- character steps

// A JIS row byte j1 and cell byte j2 (0x21-0x7E) as Shift_JIS bytes.
static inline void jis_to_sjis_pair(uint8_t j1, uint8_t j2, uint8_t *s1, uint8_t *s2) {
    *s1 = (uint8_t)(((j1 + 1) >> 1) + (j1 < 0x5F ? 0x70 : 0xB0));
    if (j1 & 1) *s2 = (uint8_t)(j2 + (j2 < 0x60 ? 0x1F : 0x20));
    else *s2 = (uint8_t)(j2 + 0x7E);
}

static inline bool escape_control(uint8_t b) { return b == SO || b == SI || b == ESC; }

// Katakana of the JIS form are 0x21-0x5F, two-byte cells 0x21-0x7E; other
// bytes (possible in a katakana set) have no character.
int32_t Jis_ToSjis(const DecodedChar *in, DecodedChar *out) {
    uint8_t b0 = in->bytes[0], b1 = in->bytes[1];
    switch (in->length > 0 ? in->cls : CHARCLASS_NONE) {
    case CHARCLASS_CONTROL: case CHARCLASS_ASCII:
        return make(out, CHARSET_SHIFT_JIS, in->cls, 1, b0);
    case CHARCLASS_KATAKANA:
        if (!within(b0, 0x21, 0x5F)) break;
        return make(out, CHARSET_SHIFT_JIS, CHARCLASS_KATAKANA, 1, (uint8_t)(b0 | 0x80));
    case CHARCLASS_JIS_DOUBLE: {
        if (in->length < 2 || !within(b0, 0x21, 0x7E) || !within(b1, 0x21, 0x7E)) break;
        uint8_t s1, s2;
        jis_to_sjis_pair(b0, b1, &s1, &s2);
        return make(out, CHARSET_SHIFT_JIS, CHARCLASS_JIS_DOUBLE, 2, s1, s2);
    }
    default:
        break;
    }
    return none(out, CHARSET_SHIFT_JIS);
}

int32_t Sjis_ToJis(const DecodedChar *in, DecodedChar *out) {
    uint8_t s1 = in->bytes[0], s2 = in->bytes[1];
    switch (in->length > 0 ? in->cls : CHARCLASS_NONE) {
    case CHARCLASS_CONTROL: case CHARCLASS_ASCII:
        if (escape_control(s1)) break;
        return make(out, CHARSET_ISO_2022_JP, in->cls, 1, s1);
    case CHARCLASS_KATAKANA:
        return make(out, CHARSET_ISO_2022_JP, CHARCLASS_KATAKANA, 1, (uint8_t)(s1 & 0x7F));
    case CHARCLASS_JIS_DOUBLE: {
        uint8_t j1 = (uint8_t)((s1 - (s1 < 0xA0 ? 0x70 : 0xB0)) * 2 - (s2 < 0x9F ? 1 : 0));
        uint8_t j2 = (uint8_t)(s2 < 0x80 ? s2 - 0x1F : s2 < 0x9F ? s2 - 0x20 : s2 - 0x7E);
        return make(out, CHARSET_ISO_2022_JP, CHARCLASS_JIS_DOUBLE, 2, j1, j2);
    }
    default:
        break;
    }
    return none(out, CHARSET_ISO_2022_JP);
}

int32_t EucJp_ToSjis(const DecodedChar *in, DecodedChar *out) {
    uint8_t b0 = in->bytes[0], b1 = in->bytes[1];
    switch (in->length > 0 ? in->cls : CHARCLASS_NONE) {
    case CHARCLASS_CONTROL: case CHARCLASS_ASCII:
        return make(out, CHARSET_SHIFT_JIS, in->cls, 1, b0);
    case CHARCLASS_KATAKANA:
        if (b0 != SS2_8) break;
        return make(out, CHARSET_SHIFT_JIS, CHARCLASS_KATAKANA, 1, b1);
    case CHARCLASS_JIS_DOUBLE: {
        if (!(b0 & 0x80) || !(b1 & 0x80)) break;
        DecodedChar jis;
        make(&jis, CHARSET_ISO_2022_JP, CHARCLASS_JIS_DOUBLE, 2, (uint8_t)(b0 & 0x7F), (uint8_t)(b1 & 0x7F));
        return Jis_ToSjis(&jis, out);
    }
    default:
        break;
    }
    return none(out, CHARSET_SHIFT_JIS);
}

int32_t Sjis_ToEucJp(const DecodedChar *in, DecodedChar *out) {
    switch (in->length > 0 ? in->cls : CHARCLASS_NONE) {
    case CHARCLASS_CONTROL: case CHARCLASS_ASCII:
        return make(out, CHARSET_EUC_JP, in->cls, 1, in->bytes[0]);
    case CHARCLASS_KATAKANA:
        return make(out, CHARSET_EUC_JP, CHARCLASS_KATAKANA, 2, SS2_8, in->bytes[0]);
    case CHARCLASS_JIS_DOUBLE: {
        DecodedChar jis;
        Sjis_ToJis(in, &jis);
        return make(out, CHARSET_EUC_JP, CHARCLASS_JIS_DOUBLE, 2, (uint8_t)(jis.bytes[0] | 0x80),
                    (uint8_t)(jis.bytes[1] | 0x80));
    }
    default:
        return none(out, CHARSET_EUC_JP);
    }
}

int32_t EucJp_ToJis(const DecodedChar *in, DecodedChar *out) {
    uint8_t b0 = in->bytes[0], b1 = in->bytes[1];
    switch (in->length > 0 ? in->cls : CHARCLASS_NONE) {
    case CHARCLASS_CONTROL: case CHARCLASS_ASCII:
        if (escape_control(b0)) break;
        return make(out, CHARSET_ISO_2022_JP, in->cls, 1, b0);
    case CHARCLASS_KATAKANA:
        if (b0 != SS2_8) break;
        return make(out, CHARSET_ISO_2022_JP, CHARCLASS_KATAKANA, 1, (uint8_t)(b1 & 0x7F));
    case CHARCLASS_JIS_DOUBLE:
        return make(out, CHARSET_ISO_2022_JP, CHARCLASS_JIS_DOUBLE, 2, (uint8_t)(b0 & 0x7F),
                    (uint8_t)(b1 & 0x7F));
    default:
        break;
    }
    return none(out, CHARSET_ISO_2022_JP);
}

// ---------------------------------------------------------------- family converter

// Output of a conversion: bytes go to dst when there is one; all are counted.
struct Output {
    char *dst;         // null: measuring
    int64_t written;   // bytes written (or that would be)
};

// Direct stores: characters are mostly one or two bytes, and a call to
// memcpy for each costs more than the character (the compiler turns a
// byte loop back into that call).
static inline void put(Output *o, const uint8_t *bytes, int32_t n) {
    if (n <= 0) return;
    if (o->dst) {
        char *d = o->dst + o->written;
        d[0] = (char)bytes[0];
        if (n > 1) d[1] = (char)bytes[1];
        if (n > 2) memcpy(d + 2, bytes + 2, (size_t)n - 2);
    }
    o->written += n;
}

static inline void put_escape(Output *o, uint8_t b1, uint8_t b2) {
    const uint8_t e[3] = {ESC, b1, b2};
    put(o, e, 3);
}

// The decoder of Shift_JIS or EUC-JP.
static inline CharsetDecodeFn decoder_of(CharsetId id) {
    return id == CHARSET_EUC_JP ? EucJp_DecodeChar : Sjis_DecodeChar;
}

// The JIS form of a character (7-bit bytes) in EUC-JP.
static int32_t jis_to_eucjp(const DecodedChar *jis, DecodedChar *out) {
    DecodedChar sjis;
    if (Jis_ToSjis(jis, &sjis) <= 0) return none(out, CHARSET_EUC_JP);
    return Sjis_ToEucJp(&sjis, out);
}

// ISO-2022-JP to Shift_JIS or EUC-JP. Designations write nothing. A range
// with a decoder state starts in it, is consumed up to its last whole
// character, and writing leaves the state at its end there. A text on its
// own that ends outside ASCII and JIS Roman is cut back to its last
// designation (consumed stops before it, the result counts what was
// written before it). Measuring returns everything the walk wrote, which
// bounds what writing leaves in the destination.
// Iso2022Jp_DecodeChar with its most common case first: a whole two-byte
// character while a two-byte set is designated.
static int32_t decode_double_first(const uint8_t *bytes, int32_t length, DecodedChar *out,
                                   CharsetDecoderState *state, CharsetId id) {
    int32_t set = state->words[0];
    if (length >= 2 && set != ISO2022_ASCII && set != ISO2022_JIS_ROMAN && set != ISO2022_JIS_KANA &&
        within(bytes[0], 0x21, 0x7E) && within(bytes[1], 0x21, 0x7E))
        return fill(out, CHARSET_ISO_2022_JP, bytes, length, 2, CHARCLASS_JIS_DOUBLE);
    return Iso2022Jp_DecodeChar(bytes, length, out, state, id);
}

static int32_t from_iso2022jp(Output *o, CharsetRange *range, CharsetId target) {
    int32_t last_designation = 0;
    int64_t written_before = 0;
    CharsetDecoderState state = range->state ? *range->state : CharsetDecoderState{};
    int32_t pos = Charset_WalkDecoded(
        (const uint8_t *)range->bytes, range->length, decode_double_first, &state,
        CHARSET_ISO_2022_JP, [&](const DecodedChar &c, int32_t at) {
            if (c.cls == CHARCLASS_DESIGNATE_G0) {
                last_designation = at;
                written_before = o->written;
            } else if (c.cls == CHARCLASS_JIS_DOUBLE && target == CHARSET_SHIFT_JIS) {
                uint8_t pair[2];
                jis_to_sjis_pair(c.bytes[0], c.bytes[1], &pair[0], &pair[1]);
                put(o, pair, 2);
            } else {
                DecodedChar out;
                put(o, out.bytes, target == CHARSET_EUC_JP ? jis_to_eucjp(&c, &out) : Jis_ToSjis(&c, &out));
            }
            return 0;
        });
    int32_t set = state.words[0];
    if (range->state) {
        if (o->dst) *range->state = state;
    } else if (set != ISO2022_ASCII && set != ISO2022_JIS_ROMAN) {
        range->length = last_designation;
        return Charset_CountResult(o->dst ? written_before : o->written);
    }
    range->length = pos;
    return Charset_CountResult(o->written);
}

// Shift_JIS or EUC-JP to ISO-2022-JP: escape sequences as the characters
// need them; a text never ends outside ASCII.
static int32_t to_iso2022jp(Output *o, CharsetRange *range, CharsetId source) {
    int32_t mode = ISO2022_ASCII;
    range->length = Charset_WalkDecoded(
        (const uint8_t *)range->bytes, range->length, decoder_of(source), nullptr, source,
        [&](const DecodedChar &c, int32_t) {
            DecodedChar jis;
            int32_t m = source == CHARSET_EUC_JP ? EucJp_ToJis(&c, &jis) : Sjis_ToJis(&c, &jis);
            if (m <= 0) return 0;
            if (jis.cls == CHARCLASS_KATAKANA) {
                if (mode != ISO2022_JIS_KANA) put_escape(o, '(', 'I');
                mode = ISO2022_JIS_KANA;
            } else if (jis.cls == CHARCLASS_JIS_DOUBLE) {
                if (mode != ISO2022_JIS_X0208) put_escape(o, '$', 'B');
                mode = ISO2022_JIS_X0208;
            } else if (mode != ISO2022_ASCII) {
                put_escape(o, '(', 'B');
                mode = ISO2022_ASCII;
            }
            put(o, jis.bytes, m);
            return 0;
        });
    if (mode != ISO2022_ASCII) put_escape(o, '(', 'B');
    return Charset_CountResult(o->written);
}

// Shift_JIS <-> EUC-JP, character by character.
static int32_t sjis_eucjp(Output *o, CharsetRange *range, CharsetId target) {
    CharsetId source = target == CHARSET_SHIFT_JIS ? CHARSET_EUC_JP : CHARSET_SHIFT_JIS;
    range->length = Charset_WalkDecoded(
        (const uint8_t *)range->bytes, range->length, decoder_of(source), nullptr, source,
        [&](const DecodedChar &c, int32_t) {
            DecodedChar out;
            put(o, out.bytes, target == CHARSET_SHIFT_JIS ? EucJp_ToSjis(&c, &out) : Sjis_ToEucJp(&c, &out));
            return 0;
        });
    return Charset_CountResult(o->written);
}

int32_t Japanese_ConvertInFamily(char *destination, CharsetRange *range, CharsetId target,
                                 CharsetId source) {
    assert(Charset_FamilyOf(source) == FAMILY_JAPANESE && Charset_FamilyOf(target) == FAMILY_JAPANESE);
    if (source == target) return Charset_CopyWhole(destination, range, source);
    Output o = {destination, 0};
    if (source == CHARSET_ISO_2022_JP) return from_iso2022jp(&o, range, target);
    if (target == CHARSET_ISO_2022_JP) return to_iso2022jp(&o, range, source);
    return sjis_eucjp(&o, range, target);
}

// ---------------------------------------------------------------- detector

// A code range (lead << 8 | trail, or the 7-bit bytes for ISO-2022-JP) and
// its points; the first range that holds a two-byte character scores it.
struct ScoreRange {
    uint16_t first, last;
    uint8_t points;
};

// 3: kana, ideographic comma and full stop; 2: level-1 kanji; 1: symbols of
// rows 1 and 2, full-width digits and Latin letters, level-2 kanji.
static const ScoreRange kSjisScores[] = {
    {0x829F, 0x82F1, 3}, {0x8340, 0x8396, 3}, {0x8141, 0x8142, 3},
    {0x8840, 0x97FC, 2}, {0x9840, 0x9872, 2},
    {0x8140, 0x81AC, 1}, {0x824F, 0x8258, 1}, {0x8260, 0x8279, 1}, {0x8281, 0x829A, 1},
    {0x9840, 0xE9FC, 1}, {0xEA40, 0xEAA4, 1},
};
static const ScoreRange kEucJpScores[] = {
    {0xA4A1, 0xA4F3, 3}, {0xA5A1, 0xA5F6, 3}, {0xA1A2, 0xA1A3, 3},
    {0xB0A1, 0xCEFE, 2}, {0xCFA1, 0xCFD3, 2},
    {0xA1A1, 0xA1FE, 1}, {0xA2A1, 0xA2AE, 1}, {0xA3B0, 0xA3B9, 1}, {0xA3C1, 0xA3DA, 1},
    {0xA3E1, 0xA3FA, 1}, {0xD0A1, 0xF3FE, 1}, {0xF4A1, 0xF4A6, 1},
};
static const ScoreRange kIso2022JpScores[] = {
    {0x2421, 0x2473, 3}, {0x2521, 0x2576, 3}, {0x2122, 0x2123, 3},
    {0x3000, 0x4EFF, 2}, {0x4F00, 0x4F53, 2},
    {0x2121, 0x217E, 1}, {0x2221, 0x222E, 1}, {0x2330, 0x2339, 1}, {0x2341, 0x235A, 1},
    {0x2361, 0x237A, 1}, {0x5000, 0x73FF, 1}, {0x7400, 0x7426, 1},
};

template <int N>
static int32_t points(const ScoreRange (&ranges)[N], uint32_t code) {
    for (const ScoreRange &r : ranges)
        if (code >= r.first && code <= r.last) return r.points;
    return 0;
}

// Points of one well-formed, non-ASCII character of the candidate.
static int32_t char_points(CharsetId id, const DecodedChar *c) {
    if (id == CHARSET_ISO_2022_JP && c->cls == CHARCLASS_DESIGNATE_G0) return 10;
    if (c->cls != CHARCLASS_JIS_DOUBLE) return 0;
    uint32_t code = (uint32_t)c->bytes[0] << 8 | c->bytes[1];
    switch (id) {
    case CHARSET_SHIFT_JIS: return points(kSjisScores, code);
    case CHARSET_EUC_JP: return points(kEucJpScores, code);
    default: return points(kIso2022JpScores, code);
    }
}

void JapaneseDetector_Score(const CharsetRange *range, JapaneseCandidate *candidate) {
    CharsetDecoderState state = {};
    Charset_WalkDecoded(
        (const uint8_t *)range->bytes, range->length, Charset_Codec(candidate->id)->decode, &state,
        candidate->id,
        [&](const DecodedChar &c, int32_t) {
            if (c.cls != CHARCLASS_CONTROL && c.cls != CHARCLASS_ASCII) {
                candidate->valid += c.length;
                candidate->score += char_points(candidate->id, &c);
            }
            return 0;
        },
        &candidate->invalid);
}

// The candidate's weight: the average points a valid byte, scaled by 255
// and cut down by the share of invalid bytes.
static int64_t weight(const JapaneseCandidate *c) {
    static const int64_t penalty[9] = {255, 255, 250, 230, 190, 130, 80, 15, 1};
    if (c->valid <= 0) return 0;
    int64_t share = c->invalid * 9 / (c->invalid + c->valid);
    return penalty[share] * (c->score * 255 / c->valid) / 255;
}

CharsetId Japanese_Detect(const uint8_t *bytes, int32_t length, int final, int32_t *confidence) {
    if (confidence) *confidence = 0;
    JapaneseCandidate candidates[3] = {
        {CHARSET_SHIFT_JIS, 0, 0, 0}, {CHARSET_EUC_JP, 0, 0, 0}, {CHARSET_ISO_2022_JP, 0, 0, 0},
    };
    CharsetRange range = {(const char *)bytes, length > 0 ? length : 0};
    const JapaneseCandidate *best = nullptr;
    int64_t best_weight = 0;
    for (JapaneseCandidate &c : candidates) {
        JapaneseDetector_Score(&range, &c);
        int64_t w = weight(&c);
        if (w > best_weight) {
            best = &c;
            best_weight = w;
        }
    }
    if (!best || (best_weight < 10 && !final)) return -2;
    if (confidence) *confidence = (int32_t)(best->valid * 100 / (best->invalid + best->valid));
    return best->id;
}

// ---------------------------------------------------------------- half-width folding

// One-byte forms of the symbols 0x8140-0x8197 (0: none).
static const uint8_t kPunctuationFold[0x58] = {
    // 0x40
    0x20, 0xA4, 0xA1, ',', '.', 0xA5, ':', ';', '?', '!', 0xDE, 0xDF, 0, 0, 0, '^',
    // 0x50
    0, '_', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xB0, 0, 0, '/', 0,
    // 0x60
    '~', 0, '|', 0, 0, 0x60, '\'', 0, 0x22, '(', ')', 0, 0, '[', ']', '{',
    // 0x70
    '}', 0, 0, 0, 0, 0xA2, 0xA3, 0, 0, 0, 0, '+', '-', 0, 0, 0,
    // 0x80
    0, '=', 0, '<', '>', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5C,
    // 0x90
    '$', 0, 0, '%', '#', '&', '*', '@',
};

static int32_t one_byte(DecodedChar *out, uint8_t b) {
    memset(out, 0, sizeof *out);
    out->charset = CHARSET_SHIFT_JIS;
    out->cls = b < 0x80 ? CHARCLASS_ASCII : CHARCLASS_KATAKANA;
    out->length = 1;
    out->bytes[0] = b;
    return 1;
}

// Folds one Shift_JIS character into out[0..1]; returns how many
// characters it became (0: dropped).
static int32_t fold_sjis(const DecodedChar *c, DecodedChar out[2]) {
    if (c->cls == CHARCLASS_CONTROL || c->cls == CHARCLASS_ASCII || c->cls == CHARCLASS_KATAKANA) {
        out[0] = *c;
        return 1;
    }
    if (c->cls != CHARCLASS_JIS_DOUBLE) return 0;
    uint8_t lead = c->bytes[0], trail = c->bytes[1];
    if (lead == 0x81 && trail >= 0x40 && trail <= 0x97 && kPunctuationFold[trail - 0x40])
        return one_byte(&out[0], kPunctuationFold[trail - 0x40]);
    if (lead == 0x82 && ((trail >= 0x4F && trail <= 0x58) || (trail >= 0x60 && trail <= 0x79)))
        return one_byte(&out[0], (uint8_t)(trail - 0x1F));
    if (lead == 0x82 && trail >= 0x81 && trail <= 0x9A)
        return one_byte(&out[0], (uint8_t)(trail - 0x20));
    if (lead == 0x83 && trail >= 0x40 && trail <= 0x96 && kSjisKanaFold[trail - 0x40]) {
        uint16_t f = kSjisKanaFold[trail - 0x40];
        one_byte(&out[0], (uint8_t)(f >> 8));
        if (!(f & 0xFF)) return 1;
        return 1 + one_byte(&out[1], (uint8_t)f);
    }
    out[0] = *c;
    return 1;
}

int32_t Jis_ToHalfwidth(char *destination, CharsetRange *range, int32_t mode) {
    if (mode != HALFWIDTH_SJIS && mode != HALFWIDTH_EUCJP) {
        range->length = 0;
        return 0;
    }
    CharsetId source = mode == HALFWIDTH_SJIS ? CHARSET_SHIFT_JIS : CHARSET_EUC_JP;
    Output o = {destination, 0};
    range->length = Charset_WalkDecoded(
        (const uint8_t *)range->bytes, range->length, decoder_of(source), nullptr, source,
        [&](const DecodedChar &c, int32_t) {
            DecodedChar sjis, folded[2];
            if (mode == HALFWIDTH_SJIS) sjis = c;
            else if (EucJp_ToSjis(&c, &sjis) <= 0) return 0;
            int32_t count = fold_sjis(&sjis, folded);
            for (int32_t i = 0; i < count; i++) {
                // In EUC-JP each one-byte katakana (a voiced mark too) becomes
                // its own 0x8E pair.
                DecodedChar out;
                if (mode == HALFWIDTH_SJIS) out = folded[i];
                else Sjis_ToEucJp(&folded[i], &out);
                put(&o, out.bytes, out.length);
            }
            return 0;
        });
    return Charset_CountResult(o.written);
}

// ---------------------------------------------------------------- line breaking

int32_t LineBreak_AsciiClass(const uint8_t *bytes, int32_t length) {
    if (length != 1 || bytes[0] >= 0x80) return 0;
    switch (bytes[0]) {
    case '$': case '(': case '[': case '\\': case '{':
        return 2;
    case '!': case '%': case ')': case ',': case '.': case ':': case ';': case '?': case ']': case '}':
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- the module

static const CharsetCodec kCodecs[] = {
    {CHARSET_SHIFT_JIS, Sjis_DecodeChar, Sjis_MeasureChar, Sjis_ToUcs2, Sjis_FromUcs2,
     CHARSET_SHIFT_JIS, CHARSET_SHIFT_JIS},
    {CHARSET_EUC_JP, EucJp_DecodeChar, EucJp_MeasureChar, EucJp_ToUcs2, EucJp_FromUcs2,
     CHARSET_EUC_JP, CHARSET_EUC_JP},
    // No registry row: converted through Shift_JIS on both sides.
    {CHARSET_ISO_2022_JP, Iso2022Jp_DecodeChar, nullptr, nullptr, nullptr,
     CHARSET_SHIFT_JIS, CHARSET_SHIFT_JIS},
};

static const CharsetFamilyOps kFamilies[] = {
    {FAMILY_JAPANESE, Japanese_ConvertInFamily, Japanese_Detect},
};

const CharsetModule JapaneseCharsets = {
    kCodecs, (int32_t)(sizeof kCodecs / sizeof kCodecs[0]),
    kFamilies, (int32_t)(sizeof kFamilies / sizeof kFamilies[0]),
};
