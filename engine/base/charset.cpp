// charset.cpp: the charset table, name lookup, the character iterator and counting.
//
// The 39 descriptors and their name table are generated from
// tools/gen/charset_names/. Converter functions come from the family
// modules (see charset.h); this file indexes their records once and hands
// out a charset's codec and a family's operations. The iterator measures
// characters without decoding where it can: a byte below 0x80 in an
// ASCII-transparent charset is one character, a byte pair that passes the
// descriptor's lead/trail classes is one two-byte character, fixed-size
// charsets advance by arithmetic; everything else asks the measure function.
// The conversion driver is in charset_convert.cpp.
#include "charset.h"

#include <cassert>
#include <cstring>

#include "strings.h"

#include "generated/charset_names.inc"

static_assert(sizeof charset_rows / sizeof charset_rows[0] == CHARSET_COUNT, "39 charsets");

const CharsetDescriptor CharsetDefaultDescriptor = {
    {0, 0, KEYWORD_NONE, 0xFFFF, 0}, FAMILY_NONE, 1, 1, 0, 0, 0, 0,
};

const CharsetId InternalCharsetTable[CHARSET_FAMILY_COUNT] = {
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
};

// ---------------------------------------------------------------- byte tables

static constexpr uint32_t byte_class(int b) {
    uint32_t m = 0;
    if (b >= 0x20 && b <= 0x7E) m |= BYTECLASS_PRINTABLE;
    if (b >= 0xA1 && b <= 0xFE) m |= BYTECLASS_A1_FE;
    if (b >= 0xA0) m |= BYTECLASS_A0_FF;
    if (b >= 0x80 && b <= 0x9F) m |= BYTECLASS_80_9F;
    if (b <= 0x1F || b == 0x7F) m |= BYTECLASS_CONTROL;
    if (b >= 0xA1 && b <= 0xDF) m |= BYTECLASS_A1_DF | BYTECLASS_KANA;
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) m |= BYTECLASS_SJIS_LEAD;
    if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC)) m |= BYTECLASS_SJIS_TRAIL;
    if (b == 0x8E) m |= BYTECLASS_8E;
    if (b == 0x8F) m |= BYTECLASS_8F;
    if (b >= 0x81 && b <= 0xFE) m |= BYTECLASS_GBK_LEAD;
    if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE)) m |= BYTECLASS_GBK_TRAIL;
    if ((b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE)) m |= BYTECLASS_BIG5_TRAIL;
    if (b >= 0xC0 && b <= 0xDF) m |= BYTECLASS_UTF8_LEAD2;
    if (b >= 0xC2 && b <= 0xDF) m |= BYTECLASS_UTF8_LEAD2_VALID;
    if (b >= 0x80 && b <= 0xBF) m |= BYTECLASS_UTF8_TRAIL;
    if (b >= 0xE0 && b <= 0xEF) m |= BYTECLASS_UTF8_LEAD3;
    if (b >= 0xF0 && b <= 0xF7) m |= BYTECLASS_UTF8_LEAD4;
    if (b >= 0xF8 && b <= 0xFB) m |= BYTECLASS_UTF8_LEAD5;
    if (b >= 0xFC && b <= 0xFD) m |= BYTECLASS_UTF8_LEAD6;
    if (b <= 0xD7 || b >= 0xE0) m |= BYTECLASS_UTF16_UNIT;
    m |= BYTECLASS_ANY;
    return m;
}

static constexpr uint8_t upper_byte(int b) {
    return (uint8_t)(b >= 'a' && b <= 'z' ? b - 0x20 : b);
}

#define BC4(b) byte_class(b), byte_class(b + 1), byte_class(b + 2), byte_class(b + 3)
#define BC16(b) BC4(b), BC4(b + 4), BC4(b + 8), BC4(b + 12)
#define BC64(b) BC16(b), BC16(b + 16), BC16(b + 32), BC16(b + 48)
const uint32_t ByteClassTable[256] = {BC64(0), BC64(64), BC64(128), BC64(192)};

#define UP4(b) upper_byte(b), upper_byte(b + 1), upper_byte(b + 2), upper_byte(b + 3)
#define UP16(b) UP4(b), UP4(b + 4), UP4(b + 8), UP4(b + 12)
#define UP64(b) UP16(b), UP16(b + 16), UP16(b + 32), UP16(b + 48)
const uint8_t UpperCaseTable[256] = {UP64(0), UP64(64), UP64(128), UP64(192)};

// ---------------------------------------------------------------- descriptors

const CharsetDescriptor *Charset_Descriptor(CharsetId id) {
    if (id >= 0 && id < CHARSET_COUNT) return &charset_rows[id];
    return &CharsetDefaultDescriptor;
}

const char *Charset_Name(CharsetId id) {
    if (id >= 0 && id < CHARSET_COUNT) return charset_pool + charset_rows[id].key.name_offset;
    return "";
}

const CharsetDescriptor *Charset_FindByName(const char *name, int32_t length) {
    if (!name || length < 1) return nullptr;
    const KeywordRow *row = KeywordTable_FindNoCase(&charset_table, charset_pool, charset_rows,
                                                    charset_buckets, name, length);
    if (row) return (const CharsetDescriptor *)row;
    for (const CharsetAlias &alias : charset_aliases)
        if (Str_EqualNoCase(alias.name, alias.length, name, length)) return &charset_rows[alias.id];
    return nullptr;
}

// ---------------------------------------------------------------- family modules

int32_t Charset_DefaultMeasure(const uint8_t *bytes, int32_t length, int32_t *cls) {
    if (length < 1) return 0;
    uint8_t b = bytes[0];
    *cls = b < 0x20 || b == 0x7F ? CHARCLASS_CONTROL : b < 0x80 ? CHARCLASS_ASCII : CHARCLASS_NONE;
    return 1;
}

int32_t Charset_FillDecoded(DecodedChar *out, CharsetId id, const uint8_t *bytes, int32_t n,
                            int32_t cls) {
    out->charset = id;
    out->cls = cls;
    out->aux = 0;
    out->length = n;
    int32_t copy = n < 0 ? -n : n;
    assert(copy <= (int32_t)sizeof out->bytes);
    if (copy > (int32_t)sizeof out->bytes)
        copy = (int32_t)sizeof out->bytes;
    for (int32_t i = 0; i < copy; i++)
        out->bytes[i] = bytes[i];
    return n;
}

int32_t Charset_DefaultDecode(const uint8_t *bytes, int32_t length, DecodedChar *out,
                              CharsetDecoderState *, CharsetId) {
    memset(out, 0, sizeof *out);
    out->charset = CHARSET_NONE;
    if (length < 1) return 0;
    Charset_DefaultMeasure(bytes, length, &out->cls);
    out->bytes[0] = bytes[0];
    out->length = 1;
    return 1;
}

// The index over the module records, built on first use. Every id 0..38
// has its module's row.
struct CharsetIndex {
    const CharsetCodec *codec[CHARSET_COUNT];
    const CharsetFamilyOps *family[CHARSET_FAMILY_COUNT];
};

static void index_module(CharsetIndex *x, const CharsetModule *m) {
    for (int32_t i = 0; i < m->codec_count; i++) {
        const CharsetCodec *c = &m->codecs[i];
        assert(c->id >= 0 && c->id < CHARSET_COUNT && c->decode);
        x->codec[c->id] = c;
    }
    for (int32_t i = 0; i < m->family_count; i++) {
        const CharsetFamilyOps *f = &m->families[i];
        assert(f->family >= 0 && f->family < CHARSET_FAMILY_COUNT);
        x->family[f->family] = f;
    }
}

static void build_index(CharsetIndex *x) {
    index_module(x, &SingleByteCharsets);
    index_module(x, &JapaneseCharsets);
    index_module(x, &ChineseKoreanCharsets);
    index_module(x, &UnicodeCharsets);
    for (CharsetId id = 0; id < CHARSET_COUNT; id++)
        assert(x->codec[id] && "every charset id has a module row");
}

static CharsetIndex CharsetIndexData;

static const CharsetIndex &charset_index() {
    static const bool built = (build_index(&CharsetIndexData), true);
    (void)built;
    return CharsetIndexData;
}

static const CharsetCodec DefaultCodec = {
    CHARSET_NONE, Charset_DefaultDecode, Charset_DefaultMeasure, nullptr, nullptr, -1, -1,
};

const CharsetCodec *Charset_Codec(CharsetId id) {
    if (id < 0 || id >= CHARSET_COUNT) return &DefaultCodec;
    return charset_index().codec[id];
}

const CharsetFamilyOps *Charset_Family(int32_t family) {
    if (family < 0 || family >= CHARSET_FAMILY_COUNT) return nullptr;
    return charset_index().family[family];
}

// Pairs whose bytes mean the same characters in both charsets: identical
// repertoires (ISO-8859-8 and ISO-8859-8-i) and a source that is a subset
// of the target (GB2312 in GBK and GB18030, EUC-KR in KS_C_5601-1987).
int Charset_IsCopyPair(CharsetId source, CharsetId target) {
    if (source == target) return 1;
    static const CharsetId pairs[][2] = {
        {CHARSET_ISO_8859_8, CHARSET_ISO_8859_8_I}, {CHARSET_ISO_8859_8_I, CHARSET_ISO_8859_8},
        {CHARSET_GB2312, CHARSET_GBK},            {CHARSET_GB2312, CHARSET_GB18030},
        {CHARSET_EUC_KR, CHARSET_KS_C_5601},
    };
    for (const auto &p : pairs)
        if (p[0] == source && p[1] == target) return 1;
    return 0;
}

// ---------------------------------------------------------------- charset settings

void CharsetState_Set(CharsetState *state, CharsetId id) {
    state->id = (int16_t)id;
    int32_t family = Charset_FamilyOf(id);
    if (family == FAMILY_UNICODE || family == FAMILY_NONE)
        family = state->default_family ? *state->default_family : FAMILY_NONE;
    state->family = (int16_t)family;
}

CharsetId CharsetState_InternalCharset(const CharsetState *state) {
    if (state->family >= 0 && state->family < CHARSET_FAMILY_COUNT) return CHARSET_UTF8;
    return state->family == FAMILY_NONE ? CHARSET_US_ASCII : CHARSET_NONE;
}

// With a family: Charset_Convert into the family's internal charset (a
// family outside 0..15 gives target -1, a copy). Without one nothing is
// converted: measuring returns the length; otherwise the leading run of
// bytes 0x09-0x0D and 0x20-0x7E is copied and becomes the consumed length.
int32_t CharsetState_ToInternal(const CharsetState *state, char *destination, CharsetRange *range) {
    if (state->family != FAMILY_NONE) {
        CharsetId target = state->family >= 0 && state->family < CHARSET_FAMILY_COUNT
                               ? InternalCharsetTable[state->family] : CHARSET_NONE;
        return Charset_Convert(destination, range, target, state->id);
    }
    if (!destination) return range->length;
    int32_t n = 0;
    while (n < range->length) {
        uint8_t b = (uint8_t)range->bytes[n];
        if (!((b >= 0x09 && b <= 0x0D) || (b >= 0x20 && b <= 0x7E))) break;
        n++;
    }
    memcpy(destination, range->bytes, (size_t)n);
    range->length = n;
    return n;
}

// ---------------------------------------------------------------- iteration

// Per two-byte charset: which pairs of a first byte 0x80-0xFF and any
// second byte the iterator takes as one two-byte character whatever
// follows (a bit per pair), and the lowest byte (0x81 or 0xA1) from which
// any two bytes up to 0xFE are such a pair, so that eight of them after a
// character boundary are four characters (0xFF: none; 0: not yet known).
// Found once per charset by asking the rules the iterator asks.
struct PairRules {
    uint8_t floor;
    uint64_t pairs[128 * 256 / 64];
};
static PairRules pair_rules[CHARSET_COUNT];

static int is_pair(CharsetId id, int a, int b) {
    const uint8_t tails[2] = {0x30, 0xA1};
    for (uint8_t t : tails) {
        const char bytes[4] = {(char)a, (char)b, (char)t, (char)t};
        if (Charset_CharLength(bytes, 2, id) != 2 || Charset_CharLength(bytes, 4, id) != 2) return 0;
    }
    return 1;
}

static inline int pair_bit(const PairRules *r, uint8_t a, uint8_t b) {
    uint32_t i = (uint32_t)(a - 0x80) << 8 | b;
    return (int)(r->pairs[i >> 6] >> (i & 63) & 1);
}

static int pairs_from(const PairRules *r, int floor) {
    for (int a = floor; a < 0xFF; a++)
        for (int b = floor; b < 0xFF; b++)
            if (!pair_bit(r, (uint8_t)a, (uint8_t)b)) return 0;
    return 1;
}

static const PairRules *pair_rules_of(const CharsetDescriptor *d, CharsetId id) {
    if (id < 0 || id >= CHARSET_COUNT || d->max_bytes < 2 || d->fixed_size || d->family == FAMILY_UNICODE ||
        (d->flags & CHARSET_STATEFUL))
        return nullptr;
    PairRules *r = &pair_rules[id];
    if (!r->floor) {
        for (uint32_t i = 0; i < 128 * 256; i++)
            if (is_pair(id, (int)(0x80 + (i >> 8)), (int)(i & 255))) r->pairs[i >> 6] |= (uint64_t)1 << (i & 63);
        r->floor = pairs_from(r, 0x81) ? 0x81 : pairs_from(r, 0xA1) ? 0xA1 : 0xFF;
    }
    return r;
}

// How many of the eight bytes at p, from the first, lie from floor
// (0x81-0xFE) to 0xFE.
static inline int32_t prefix_from(const uint8_t *p, uint8_t floor) {
    const uint64_t ones = 0x0101010101010101u, highs = ones * 0x80;
    uint64_t w;
    memcpy(&w, p, 8);
    uint64_t low = w & ~highs;  // each byte's low seven bits: adding to them never carries out of the byte
    uint64_t good = w & (low + ones * (0x80 - (floor & 0x7F))) & ~(low + ones) & highs;
    uint64_t bad = ~good & highs;
    return bad ? __builtin_ctzll(bad) >> 3 : 8;
}

void CharIter_Init(const CharsetText *text, CharIter *iter) {
    const CharsetDescriptor *d = text->descriptor;
    CharsetId id = CharsetDescriptor_Id(d);
    const CharsetCodec *codec = Charset_Codec(id);
    memset(iter, 0, sizeof *iter);
    iter->text = *text;
    iter->current_length = -1;
    iter->stateless = !(d->flags & CHARSET_STATEFUL);
    iter->ascii_transparent = !(d->flags & CHARSET_NOT_ASCII);
    iter->fixed_size = d->fixed_size;
    iter->lead_class = d->lead_class;
    iter->trail_class = d->trail_class;
    iter->pairs = pair_rules_of(d, id);
    iter->measure = codec->measure;
    iter->decode = codec->decode;
    iter->id = id;
}

int32_t CharIter_Decode(CharIter *iter) {
    int32_t left = iter->text.length - iter->position;
    const uint8_t *p = (const uint8_t *)iter->text.bytes + iter->position;
    int32_t n = iter->decode(p, left > 0 ? left : 0, &iter->current, &iter->state, iter->id);
    iter->current_length = n < 0 ? -n : n;
    iter->malformed = n < 0;
    return n;
}

// Sets the current length of the character at the position (step 1 of
// stepping): 0 at the end or for an incomplete character.
static void measure_current(CharIter *iter) {
    int32_t left = iter->text.length - iter->position;
    iter->malformed = 0;
    if (left <= 0) {
        iter->current_length = 0;
        return;
    }
    if (!iter->stateless) {
        CharIter_Decode(iter);
        return;
    }
    const uint8_t *p = (const uint8_t *)iter->text.bytes + iter->position;
    if (iter->ascii_transparent && p[0] < 0x80) {
        iter->current_length = 1;
    } else if (iter->lead_class && left >= 2 && (ByteClassTable[p[0]] & iter->lead_class) &&
               (ByteClassTable[p[1]] & iter->trail_class)) {
        iter->current_length = 2;
    } else if (!iter->measure) {
        iter->current_length = 1;
    } else {
        int32_t n = iter->measure(p, left, &iter->char_class);
        iter->malformed = n < 0;
        iter->current_length = n < 0 ? -n : n;
    }
}

int32_t CharIter_Next(CharIter *iter, int stop_on_malformed) {
    if (iter->current_length == -1) measure_current(iter);
    if (iter->malformed && stop_on_malformed) return CHARITER_MALFORMED;
    if (iter->current_length == 0) return CHARITER_END;
    iter->position += iter->current_length;
    iter->index += 1;
    iter->current_length = -1;
    iter->malformed = 0;
    return 0;
}

// Fixed-size charsets (size f) advance by arithmetic. Counting bytes, a
// character is taken whole even when it reaches past n; a partial
// character can then only be the text's last bytes.
static int32_t advance_fixed(CharIter *iter, int32_t n, int32_t *count, int count_chars) {
    int64_t f = iter->fixed_size;
    int64_t left = iter->text.length - iter->position;
    int64_t amount = count_chars ? (int64_t)n * f : ((int64_t)n + f - 1) / f * f;
    if (left < 0) left = 0;
    if (amount > left) amount = left;
    int64_t r = amount % f;
    amount -= r;
    iter->position += (int32_t)amount;
    iter->index += (int32_t)(amount / f);
    iter->current_length = -1;
    iter->malformed = 0;
    int32_t c = (int32_t)(count_chars ? amount / f : amount);
    if (count) *count = c;
    if (r > 0) {
        iter->current_length = 0;
        return CHARITER_END;
    }
    return c;
}

int32_t CharIter_Advance(CharIter *iter, int32_t n, int32_t *count, int count_chars,
                         int stop_on_malformed) {
    if (n < 1) {
        if (count) *count = 0;
        return 0;
    }
    if (iter->fixed_size) return advance_fixed(iter, n, count, count_chars);
    int32_t done = 0;
    const uint8_t *bytes = (const uint8_t *)iter->text.bytes;
    int ascii = iter->ascii_transparent;
    uint32_t lead = iter->lead_class, trail = iter->trail_class;
    const PairRules *pairs = iter->pairs;
    const uint8_t floor = pairs && pairs->floor != 0xFF ? pairs->floor : 0;
    const int utf8 = CharsetDescriptor_Id(iter->text.descriptor) == CHARSET_UTF8;
    while (done < n) {
        if (iter->stateless && iter->current_length == -1) {
            // ASCII bytes, lead/trail pairs and whole UTF-8 characters
            // without a function call; when counting, other whole
            // characters without leaving this loop.
            int32_t start = iter->position, p = start, end = iter->text.length, chars = 0;
            int32_t budget = n - done;   // characters or bytes still to pass
            while (p < end && (count_chars ? chars : p - start) < budget) {
                const uint8_t b0 = bytes[p];
                int32_t u;
                uint32_t cp;
                if (ascii && b0 < 0x80) {
                    // The ASCII bytes among the next eight, while they fit the budget.
                    u = 1;
                    if (end - p >= 8 && (count_chars ? chars : p - start) <= budget - 8) {
                        uint64_t w;
                        memcpy(&w, bytes + p, 8);
                        uint64_t high = w & 0x8080808080808080u;
                        u = high ? __builtin_ctzll(high) >> 3 : 8;
                    }
                    p += u;
                    chars += u;
                    continue;
                }
                if (floor && b0 >= floor && end - p >= 8 && (count_chars ? chars + 4 : p - start + 8) <= budget) {
                    // Up to four two-byte characters at a time.
                    int32_t k = prefix_from(bytes + p, floor) >> 1;
                    if (k) {
                        p += 2 * k;
                        chars += k;
                        continue;
                    }
                }
                if (pairs && b0 >= 0x80 && p + 1 < end && pair_bit(pairs, b0, bytes[p + 1])) {
                    p += 2;
                } else if (utf8 && count_chars && Charset_PlainUtf8Three(bytes + p, end - p)) {
                    p += 3;
                } else if (utf8 && count_chars && (u = Charset_WholeUtf8(bytes + p, end - p, &cp)) > 0) {
                    p += u;
                } else if (lead && p + 1 < end && (ByteClassTable[b0] & lead) &&
                           (ByteClassTable[bytes[p + 1]] & trail)) {
                    p += 2;
                } else if (count_chars && iter->measure &&
                           (u = iter->measure(bytes + p, end - p, &iter->char_class)) > 0) {
                    // A whole character the charset's own measure takes (a
                    // charset without lead and trail classes).
                    p += u;
                } else {
                    break;
                }
                chars++;
            }
            done += count_chars ? chars : p - start;
            iter->index += chars;
            iter->position = p;
            if (done >= n) break;
        }
        int32_t before = iter->position;
        int32_t rc = CharIter_Next(iter, stop_on_malformed);
        if (rc < 0) {
            if (count) *count = done;
            return rc;
        }
        done += count_chars ? 1 : iter->position - before;
    }
    if (count) *count = done;
    return 0;
}

// ---------------------------------------------------------------- counting and measuring

int32_t CharsetText_CharCount(CharsetText *text) {
    if (text->char_count >= 0) return text->char_count;
    CharIter it;
    CharIter_Init(text, &it);
    int32_t count = 0;
    CharIter_Advance(&it, INT32_MAX, &count, 1, 0);
    text->char_count = count;
    return count;
}

int32_t Charset_CountChars(const char *bytes, int32_t length, CharsetId id) {
    CharsetText text = CharsetText_Make(bytes, length, id);
    return CharsetText_CharCount(&text);
}

int32_t Charset_CharOffset(CharsetText *text, int32_t n, int32_t *chars_out, int32_t *bytes_out) {
    CharIter it;
    CharIter_Init(text, &it);
    int32_t count = 0;
    CharIter_Advance(&it, n, &count, 1, 0);
    if (chars_out) *chars_out = it.index;
    if (bytes_out) *bytes_out = it.position;
    return it.position;
}

int32_t Charset_BytesForChars(const char *bytes, int32_t length, int32_t *chars_out, CharsetId id) {
    CharsetText text = CharsetText_Make(bytes, length, id);
    CharIter it;
    CharIter_Init(&text, &it);
    int32_t passed = 0;
    CharIter_Advance(&it, length, &passed, 0, 1);
    if (chars_out) *chars_out = it.index;
    return it.position;
}

int CharsetText_IsPrintableAscii(CharsetText *text) {
    CharIter it;
    CharIter_Init(text, &it);
    while (it.position < text->length) {
        int32_t n = CharIter_Decode(&it);
        if (n <= 0 || it.current.cls != CHARCLASS_ASCII) return 0;
        it.position += n;
    }
    return 1;
}

int32_t Charset_CharLength(const char *bytes, int32_t length, CharsetId id) {
    if (length < 1) return 0;
    const CharsetDescriptor *d = Charset_Descriptor(id);
    const uint8_t *p = (const uint8_t *)bytes;
    if (!(d->flags & CHARSET_NOT_ASCII) && p[0] < 0x80) return 1;
    if (d->lead_class && length >= 2 && (ByteClassTable[p[0]] & d->lead_class) &&
        (ByteClassTable[p[1]] & d->trail_class))
        return 2;
    const CharsetCodec *codec = Charset_Codec(id);
    if (!codec->measure) return 1;
    int32_t cls = 0;
    return codec->measure(p, length, &cls);
}

int32_t Charset_DecodeChar(DecodedChar *out, const char *bytes, int32_t length, CharsetId id) {
    CharsetDecoderState state = {};
    int32_t n = Charset_Codec(id)->decode((const uint8_t *)bytes, length > 0 ? length : 0, out,
                                          &state, id);
    return n < 0 ? -n : n;
}
