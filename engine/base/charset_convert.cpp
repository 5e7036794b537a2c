// charset_convert.cpp: the conversion driver and its routes between charsets.
//
// Charset_Convert picks a route from the two ids:
//   same id, or a target outside the table        copy of whole characters
//   a copy pair (Charset_IsCopyPair)              copy of whole characters
//   same family with a converter of its own       the family converter
//   Unicode family on either side                 per character through the pivot,
//                                                 via the representatives when they differ
//   anything else (other families, or members     per character through the pivot;
//   of a family without a converter)              a chain through buffers when a
//                                                 representative differs
// Except for the family converters and a stateful source (ISO-2022-JP,
// handed whole to its chain), the text is walked in runs of whole,
// well-formed characters; a malformed character between runs is stepped
// over, an incomplete last character stays unconsumed. A range that names
// a decoder state hands it to the one step that reads the source.
//
// The pivot ("UCS-2") is big-endian UTF-16, so a character above U+FFFF
// crosses it as a surrogate pair. Measuring (a null destination) is a
// character count times the target's maximum bytes a character, except
// for ISO-2022-JP, which is counted by converting. Counts are kept in 64
// bits; a bound or a count past INT32_MAX is refused as ST_NO_MEMORY. Only
// the chain through intermediate charsets allocates (two fixed GrowBuffers,
// which do not move while in use); its failure is reported as ST_NO_MEMORY.
// After any error nothing is consumed and a named state is as it was.
#include "charset.h"

#include <cassert>
#include <cstring>

#include "grow_buffer.h"
#include "status.h"

static int32_t convert_step(const CharsetText *text, int32_t *consumed, char *destination,
                            CharsetId target, CharsetDecoderState *state);

static inline int32_t text_id(const CharsetText *text) {
    return CharsetDescriptor_Id(text->descriptor);
}

// ---------------------------------------------------------------- runs

// Walks the text in runs of whole, well-formed characters and steps over
// each malformed character between them; hands each run to
// run(start, length), which returns a negative status to stop the walk.
// Returns the position reached (an incomplete last character stays
// outside), or the status.
template <class Run>
static int32_t for_each_run(const CharsetText *text, Run run) {
    CharIter it;
    CharIter_Init(text, &it);
    while (it.position < text->length) {
        int32_t start = it.position, passed = 0;
        int32_t rc = CharIter_Advance(&it, text->length - start, &passed, 0, 1);
        if (it.position > start) {
            int32_t status = run(start, it.position - start);
            if (status < 0) return status;
        } else if (rc == CHARITER_MALFORMED) {
            CharIter_Next(&it, 0);
        } else {
            break;
        }
    }
    return it.position;
}

// Copies every run of whole, well-formed characters and steps over every
// malformed one; *consumed = the position reached. A null destination
// measures: the length.
static int32_t copy_whole_text(const CharsetText *text, int32_t *consumed, char *destination) {
    if (!destination) {
        *consumed = text->length;
        return text->length;
    }
    int32_t written = 0;
    *consumed = for_each_run(text, [&](int32_t start, int32_t length) {
        memcpy(destination + written, text->bytes + start, (size_t)length);
        written += length;
        return 0;
    });
    return written;
}

int32_t Charset_CopyWhole(char *destination, CharsetRange *range, CharsetId id) {
    CharsetText text = CharsetText_Make(range->bytes, range->length, id);
    int32_t consumed = 0;
    int32_t written = copy_whole_text(&text, &consumed, destination);
    range->length = consumed;
    return written;
}

// ---------------------------------------------------------------- per character

// Decodes each character of the text, takes it to the pivot with the
// source's registry function and from there into the target. Every route
// that comes here has registry rows on both sides. A stateful source starts
// in *state (when given); writing leaves the state after the walk there.
static int32_t convert_per_char(const CharsetText *text, int32_t *consumed, char *destination,
                                CharsetId target, CharsetDecoderState *state) {
    CharsetId source = text_id(text);
    const CharsetCodec *from = Charset_Codec(source);
    const CharsetCodec *to = Charset_Codec(target);
    assert(from->to_ucs2 && to->from_ucs2);
    const uint8_t *bytes = (const uint8_t *)text->bytes;
    CharsetDecoderState local = state ? *state : CharsetDecoderState{};
    // Between ASCII-transparent charsets the bytes 0x01-0x7F are the same
    // characters on both sides (NUL is left to the tables).
    int ascii = !(text->descriptor->flags & CHARSET_NOT_ASCII) &&
                !(Charset_Descriptor(target)->flags & CHARSET_NOT_ASCII);
    int plain = 0;
    int64_t written = 0;
    DecodedChar c;
    *consumed = Charset_Walk(
        text->length,
        [&](int32_t at) {
            plain = ascii && (uint8_t)(bytes[at] - 1) < 0x7F;
            return plain ? 1 : from->decode(bytes + at, text->length - at, &c, &local, source);
        },
        [&](int32_t at, int32_t) {
            DecodedChar pivot, out;
            int32_t m = 1;
            if (plain) {
                out.bytes[0] = bytes[at];
            } else {
                if (from->to_ucs2(&c, &pivot) <= 0) return 0;
                m = to->from_ucs2(&pivot, &out);
                if (m <= 0) return 0;
                assert(m <= (int32_t)sizeof out.bytes);
            }
            if (destination) memcpy(destination + written, out.bytes, (size_t)m);
            written += m;
            return 0;
        });
    if (state && destination) *state = local;
    return Charset_CountResult(written);
}

// ---------------------------------------------------------------- in family

// Same family: a copy pair is copied, a family converter converts, and a
// family without one goes per character through the pivot.
static int32_t convert_in_family(const CharsetText *text, int32_t *consumed, char *destination,
                                 CharsetId target, CharsetDecoderState *state) {
    CharsetId source = text_id(text);
    if (Charset_IsCopyPair(source, target)) return copy_whole_text(text, consumed, destination);
    const CharsetFamilyOps *ops = Charset_Family(text->descriptor->family);
    if (ops && ops->convert) {
        CharsetRange range = {text->bytes, text->length, state};
        int32_t written = ops->convert(destination, &range, target, source);
        *consumed = range.length;
        return written;
    }
    return convert_per_char(text, consumed, destination, target, state);
}

// ---------------------------------------------------------------- chains

static inline char *buffer_data(GrowBuffer *b) { return (char *)b->address(b->reference, 1); }

// Converts through the chain's charsets in order, each hop into the other
// of two buffers, and from the last one into the target. *consumed is what
// the first hop consumed; only the first hop reads the source, so only it
// gets the decoder state.
static int32_t convert_chain(const CharsetText *text, int32_t *consumed, char *destination,
                             CharsetId target, const CharsetId *chain, int32_t count,
                             CharsetDecoderState *state) {
    if (count < 1) return convert_step(text, consumed, destination, target, state);
    GrowBuffer buffers[2];
    if (!GrowBuffer_Init(&buffers[0], 1, GROW_BUFFER_FIXED)) return ST_NO_MEMORY;
    if (!GrowBuffer_Init(&buffers[1], 1, GROW_BUFFER_FIXED)) {
        GrowBuffer_Free(&buffers[0]);
        return ST_NO_MEMORY;
    }
    CharsetText current = *text;
    int32_t result = 0;
    for (int32_t i = 0; i < count && result >= 0; i++) {
        GrowBuffer *b = &buffers[i & 1];
        CharsetDecoderState *hop_state = i == 0 ? state : nullptr;
        int32_t hop_consumed = 0;
        int32_t need = convert_step(&current, &hop_consumed, nullptr, chain[i], hop_state);
        if (need < 0) {
            result = need;
        } else if (!GrowBuffer_Fit(b, need > 0 ? need : 1)) {
            result = ST_NO_MEMORY;
        } else {
            int32_t written = convert_step(&current, &hop_consumed, buffer_data(b), chain[i], hop_state);
            if (written < 0) {
                result = written;
            } else {
                assert(written <= need);
                if (i == 0) *consumed = hop_consumed;
                current = CharsetText_Make(buffer_data(b), written, chain[i]);
            }
        }
    }
    if (result >= 0) {
        int32_t last_consumed = 0;
        result = convert_step(&current, &last_consumed, destination, target, nullptr);
    }
    GrowBuffer_Free(&buffers[0]);
    GrowBuffer_Free(&buffers[1]);
    return result;
}

// One hop: same family by the family's rule; a Unicode form on either side
// per character through the pivot; anything else is not a single hop.
static int32_t convert_step(const CharsetText *text, int32_t *consumed, char *destination,
                            CharsetId target, CharsetDecoderState *state) {
    int32_t fs = text->descriptor->family, ft = Charset_FamilyOf(target);
    if (fs == ft && fs != FAMILY_NONE)
        return convert_in_family(text, consumed, destination, target, state);
    if (fs == FAMILY_UNICODE || ft == FAMILY_UNICODE)
        return convert_per_char(text, consumed, destination, target, state);
    return ST_FAIL;
}

// A run between two charsets: the representatives name the charsets the
// registry converts in; a representative that differs adds a hop. Between
// two non-Unicode charsets the route passes the pivot, directly when no
// representative differs.
static int32_t convert_run(const CharsetText *run, char *destination, CharsetId target,
                           int32_t *consumed, CharsetDecoderState *state) {
    CharsetId source = text_id(run);
    CharsetId a = Charset_Codec(source)->source_representative;
    CharsetId b = Charset_Codec(target)->target_representative;
    assert(a != CHARSET_NONE && b != CHARSET_NONE);
    int unicode = Charset_FamilyOf(source) == FAMILY_UNICODE || Charset_FamilyOf(target) == FAMILY_UNICODE;
    CharsetId chain[3];
    int32_t n = 0;
    if (a != source) chain[n++] = a;
    if (!unicode && (a != source || b != target)) chain[n++] = CHARSET_UCS2;
    if (b != target) chain[n++] = b;
    *consumed = 0;
    if (n == 0) return convert_per_char(run, consumed, destination, target, state);
    return convert_chain(run, consumed, destination, target, chain, n, state);
}

// ---------------------------------------------------------------- the driver

// Characters a measuring call counts. A source read through another
// charset (ISO-2022-JP through Shift_JIS) may yield more
// characters than its own decoder counts, so it is bounded by its bytes.
static int64_t measure_chars(CharsetText *text) {
    CharsetId id = text_id(text);
    if ((text->descriptor->flags & CHARSET_STATEFUL) || Charset_Codec(id)->source_representative != id)
        return text->length;
    return CharsetText_CharCount(text);
}

static int32_t convert_runs(CharsetText *text, CharsetRange *range, char *destination,
                            CharsetId target) {
    CharsetId source = text_id(text);
    const CharsetDescriptor *td = Charset_Descriptor(target);
    if (!destination && td->max_bytes) return Charset_CountResult(measure_chars(text) * td->max_bytes);
    int32_t consumed = 0;
    if (text->descriptor->family == td->family) {
        const CharsetFamilyOps *ops = Charset_Family(td->family);
        if (Charset_IsCopyPair(source, target) || (ops && ops->convert)) {
            int32_t written = convert_in_family(text, &consumed, destination, target, range->state);
            range->length = consumed;
            return written;
        }
    }
    if (text->descriptor->flags & CHARSET_STATEFUL) {
        // A stateful source (ISO-2022-JP) is one run: its family converter
        // keeps the designated set across malformed bytes and carries it
        // from piece to piece through the range's state.
        int32_t written = convert_run(text, destination, target, &consumed, range->state);
        range->length = consumed;
        return written;
    }
    int64_t total = 0;
    int32_t reached = for_each_run(text, [&](int32_t start, int32_t length) {
        CharsetText run = {text->bytes + start, length, -1, text->descriptor};
        int32_t run_consumed = 0;
        int32_t written = convert_run(&run, destination ? destination + total : nullptr, target,
                                      &run_consumed, nullptr);
        if (written < 0) return written;
        total += written;
        return total > INT32_MAX ? (int32_t)ST_NO_MEMORY : 0;
    });
    if (reached < 0) return reached;
    range->length = reached;
    return (int32_t)total;
}

int32_t Charset_Convert(char *destination, CharsetRange *range, CharsetId target, CharsetId source) {
    CharsetId t = Charset_FamilyOf(target) != FAMILY_NONE ? target : source;
    CharsetId s = Charset_FamilyOf(source) != FAMILY_NONE ? source : t;
    if (s == t) return Charset_CopyWhole(destination, range, s);
    CharsetText text = CharsetText_Make(range->bytes, range->length, s);
    CharsetDecoderState before = range->state ? *range->state : CharsetDecoderState{};
    int32_t result = convert_runs(&text, range, destination, t);
    if (result < 0) {
        range->length = 0;
        if (range->state) *range->state = before;
    }
    return result;
}

// ---------------------------------------------------------------- characters

int Charset_RecodeChar(DecodedChar *c, CharsetId target) {
    if (c->charset == target) return 1;
    char area[16];
    int32_t written = 0;
    if (c->length > 0) {
        CharsetRange range = {(const char *)c->bytes, c->length};
        int32_t need = Charset_Convert(nullptr, &range, target, c->charset);
        if (need > 0 && need <= (int32_t)sizeof area) {
            range = {(const char *)c->bytes, c->length};
            written = Charset_Convert(area, &range, target, c->charset);
        }
    }
    if (written >= 1) {
        Charset_DecodeChar(c, area, written, target);
        return 1;
    }
    if (c->charset == CHARSET_US_ASCII || c->cls == CHARCLASS_ASCII) {
        DecodedChar d;
        Charset_DecodeChar(&d, (const char *)c->bytes, 1, target);
        if (d.length > 0) {
            *c = d;
            return 1;
        }
    }
    return 0;
}

int32_t Charset_ForEachUrlChar(CharsetText *text, CharsetCharStepFn step, void *state) {
    CharsetId id = text_id(text);
    CharsetDecoderState decoder = {};
    return Charset_WalkDecoded((const uint8_t *)text->bytes, text->length, Charset_Codec(id)->decode,
                               &decoder, id, [&](const DecodedChar &c, int32_t) { return step(state, &c); });
}

// ---------------------------------------------------------------- detection

// The fixed answer of each family without a detector of its own (-1: the
// family has one).
static const CharsetId FamilyFixedDetect[CHARSET_FAMILY_COUNT] = {
    CHARSET_ISO_8859_1, -1, -1, CHARSET_GB2312, CHARSET_BIG5, CHARSET_WINDOWS_1257,
    CHARSET_WINDOWS_1250, CHARSET_WINDOWS_1251, CHARSET_ISO_8859_7, CHARSET_ISO_8859_10,
    CHARSET_ISO_8859_3, CHARSET_WINDOWS_874, CHARSET_ISO_8859_9, CHARSET_WINDOWS_1256,
    CHARSET_WINDOWS_1255, -1,
};

CharsetId Charset_DetectInFamily(int32_t family, const char *bytes, int32_t length, int final,
                                 int32_t *confidence) {
    if (family < 0 || family >= CHARSET_FAMILY_COUNT) return CHARSET_NONE;
    int32_t local = 0;
    if (!confidence) confidence = &local;
    const CharsetFamilyOps *ops = Charset_Family(family);
    if (ops && ops->detect)
        return ops->detect((const uint8_t *)bytes, length > 0 ? length : 0, final, confidence);
    assert(FamilyFixedDetect[family] >= 0);
    *confidence = 75;
    return FamilyFixedDetect[family];
}
