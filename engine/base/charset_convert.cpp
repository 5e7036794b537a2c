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

// One character through the pivot: decodes it at bytes (length left) and
// converts it into out (*m bytes, 0 when it has no character in the
// target). Returns the decoder's answer: the length, minus the bytes of a
// malformed character, 0 for an incomplete one.
struct PivotRoute {
    const CharsetCodec *from, *to;
    CharsetId source;
    int ascii;  // bytes 0x01-0x7F are the same characters on both sides
};
static inline int32_t route_char(const PivotRoute &r, const uint8_t *bytes, int32_t length,
                                 CharsetDecoderState *state, DecodedChar *out, int32_t *m) {
    *m = 0;
    if (r.ascii && (uint8_t)(bytes[0] - 1) < 0x7F) {
        out->bytes[0] = bytes[0];
        *m = 1;
        return 1;
    }
    DecodedChar c, pivot;
    int32_t n = r.from->decode(bytes, length, &c, state, r.source);
    if (n <= 0) return n;
    if (r.from->to_ucs2(&c, &pivot) <= 0) return n;
    int32_t k = r.to->from_ucs2(&pivot, out);
    if (k <= 0) return n;
    assert(k <= (int32_t)sizeof out->bytes);
    *m = k;
    return n;
}

// Results of route_char for a stateless source into UTF-8, kept per source
// after the first conversion: an entry holds the output bytes (up to three)
// in bits 0-23, their count in bits 24-25 and the bytes consumed (1 or 2) in
// bits 26-27; 0 sends the character the general way (malformed,
// incomplete, longer than two bytes, or longer in UTF-8). Pairs are indexed
// by both bytes for a first byte of 0x80 and above; single bytes below it.
struct Utf8PairTable {
    CharsetId source;  // the source's id plus one; 0: not filled
    int ascii_same;    // 1 when every byte 0x01-0x7F stands for itself
    uint32_t low[128];
    uint32_t pairs[128 * 256];
};
enum : int { kPairTableCount = 8 };
static Utf8PairTable pair_tables[kPairTableCount];

static uint32_t table_entry(const PivotRoute &r, const uint8_t *bytes, int32_t length) {
    CharsetDecoderState state = {};
    DecodedChar out;
    int32_t m = 0;
    int32_t n = route_char(r, bytes, length, &state, &out, &m);
    if (n < 1 || n > length || m > 3) return 0;
    uint32_t entry = (uint32_t)n << 26 | (uint32_t)m << 24;
    for (int32_t k = 0; k < m; k++) entry |= (uint32_t)out.bytes[k] << (8 * k);
    return entry;
}

// The source's table, filled on first use; null when the route does not
// qualify or every slot holds another source.
static const Utf8PairTable *pair_table(const PivotRoute &r, const CharsetDescriptor *source,
                                       CharsetId target) {
    if (target != CHARSET_UTF8 || (source->flags & CHARSET_STATEFUL) || source->max_bytes < 2)
        return nullptr;
    Utf8PairTable *free_slot = nullptr;
    for (Utf8PairTable &t : pair_tables) {
        if (t.source == r.source + 1) return &t;  // ids are stored plus one, so zeroed slots are empty
        if (!t.source && !free_slot) free_slot = &t;
    }
    if (!free_slot) return nullptr;
    uint8_t b[2];
    free_slot->ascii_same = 1;
    for (int i = 0; i < 128; i++) {
        b[0] = (uint8_t)i;
        free_slot->low[i] = table_entry(r, b, 1);
        if (i && free_slot->low[i] != (1u << 26 | 1u << 24 | (uint32_t)i)) free_slot->ascii_same = 0;
    }
    for (int i = 0; i < 128 * 256; i++) {
        b[0] = (uint8_t)(0x80 + (i >> 8));
        b[1] = (uint8_t)i;
        free_slot->pairs[i] = table_entry(r, b, 2);
    }
    free_slot->source = r.source + 1;
    return free_slot;
}

// Results of route_char from UTF-8 into one other charset for every
// character of the first plane (by code point; the same entry layout, the
// consumed count being the UTF-8 length), filled on first use.
struct FromUtf8Table {
    CharsetId target;  // the target's id plus one; 0: not filled
    uint32_t entries[0x10000];
};
static FromUtf8Table from_utf8_tables[2];

static const FromUtf8Table *from_utf8_table(const PivotRoute &r, CharsetId target) {
    if (r.source != CHARSET_UTF8 || target == CHARSET_UTF8 || Charset_Descriptor(target)->max_bytes < 1)
        return nullptr;
    FromUtf8Table *free_slot = nullptr;
    for (FromUtf8Table &t : from_utf8_tables) {
        if (t.target == target + 1) return &t;
        if (!t.target && !free_slot) free_slot = &t;
    }
    if (!free_slot) return nullptr;
    for (uint32_t cp = 0; cp < 0x10000; cp++) {
        uint8_t b[3];
        int32_t n;
        if (cp < 0x80) {
            b[0] = (uint8_t)cp;
            n = 1;
        } else if (cp < 0x800) {
            b[0] = (uint8_t)(0xC0 | cp >> 6);
            b[1] = (uint8_t)(0x80 | (cp & 63));
            n = 2;
        } else {
            b[0] = (uint8_t)(0xE0 | cp >> 12);
            b[1] = (uint8_t)(0x80 | (cp >> 6 & 63));
            b[2] = (uint8_t)(0x80 | (cp & 63));
            n = 3;
        }
        free_slot->entries[cp] = cp >= 0xD800 && cp < 0xE000 ? 0 : table_entry(r, b, n);
    }
    free_slot->target = target + 1;
    return free_slot;
}

void Charset_ForgetRouteTables() {
    for (Utf8PairTable &t : pair_tables) t.source = 0;
    for (FromUtf8Table &t : from_utf8_tables) t.target = 0;
}

// Bytes 0x01-0x7F at the start of the eight at p: how many (8 when all are).
static inline int32_t ascii_prefix(const uint8_t *p) {
    // The lowest byte flagged is exact: a byte with its high bit set flags
    // itself, and a zero byte's borrow moves only towards higher bytes.
    const uint64_t ones = 0x0101010101010101u, highs = ones * 0x80;
    uint64_t w;
    memcpy(&w, p, 8);
    uint64_t bad = (w | (w - ones)) & highs;
    return bad ? __builtin_ctzll(bad) >> 3 : 8;
}

// Copies (Write) or counts the run of bytes 0x01-0x7F at pos, eight at a
// time while eight are left; returns the position after it.
template <bool Write>
static inline int32_t ascii_walk(const uint8_t *bytes, int32_t length, int32_t pos, char *destination,
                                 int64_t &w) {
    while (length - pos >= 8) {
        int32_t k = ascii_prefix(bytes + pos);
        if (Write) {
            if (k == 8) memcpy(destination + w, bytes + pos, 8);
            else
                for (int32_t i = 0; i < k; i++) destination[w + i] = (char)bytes[pos + i];
        }
        w += k;
        pos += k;
        if (k < 8) break;
    }
    return pos;
}

// Writes (Write) a table entry's output bytes at destination + w and
// counts them.
template <bool Write>
static inline void entry_out(uint32_t entry, char *destination, int64_t &w) {
    int32_t m = (int32_t)(entry >> 24 & 3);
    if (Write) {
        char *d = destination + w;
        d[0] = (char)entry;
        if (m > 1) d[1] = (char)(entry >> 8);
        if (m > 2) d[2] = (char)(entry >> 16);
    }
    w += m;
}

// Walks the text through the pair table from pos while every character has
// an entry; stops at the first that has none, or at the end. Counting and
// writing walks are separate instances, so neither tests the destination
// per character. The position advances by a constant on each branch (a
// pair almost always takes two bytes), so the next character's loads need
// not wait for this one's entry.
template <bool Write>
static int32_t pair_table_walk(const Utf8PairTable *table, const uint8_t *bytes, int32_t length,
                               int32_t pos, char *destination, int64_t *written) {
    int64_t w = *written;
    while (pos < length) {
        uint8_t b0 = bytes[pos];
        if (b0 >= 0x80) {
            if (pos + 1 >= length) break;
            uint32_t entry = table->pairs[(b0 - 0x80) << 8 | bytes[pos + 1]];
            if (!entry) break;
            entry_out<Write>(entry, destination, w);
            if (__builtin_expect((entry >> 26) == 2, 1)) pos += 2;
            else pos += 1;
            continue;
        }
        if (table->ascii_same && b0) {
            pos = ascii_walk<Write>(bytes, length, pos, destination, w);
            if (pos >= length) break;
            if (bytes[pos] >= 0x80) continue;
        }
        uint32_t entry = table->low[bytes[pos]];
        if (!entry) break;
        entry_out<Write>(entry, destination, w);
        pos += 1;
    }
    *written = w;
    return pos;
}

// The same from UTF-8 through a first-plane table; ascii says bytes
// 0x01-0x7F stand for themselves in the target. A character's length comes
// from the branch that took it, as in the pair walk.
template <bool Write>
static int32_t from_utf8_walk(const FromUtf8Table *table, int ascii, const uint8_t *bytes,
                              int32_t length, int32_t pos, char *destination, int64_t *written) {
    int64_t w = *written;
    while (pos < length) {
        uint32_t cp = bytes[pos], entry;
        int32_t n;
        if (cp < 0x80) {
            if (ascii && cp) {
                pos = ascii_walk<Write>(bytes, length, pos, destination, w);
                if (pos >= length) break;
                if (bytes[pos] >= 0x80) continue;
                cp = bytes[pos];
            }
            entry = table->entries[cp];
            n = 1;
        } else if (Charset_PlainUtf8Three(bytes + pos, length - pos)) {
            entry = table->entries[(cp & 15) << 12 | (uint32_t)(bytes[pos + 1] & 63) << 6 | (bytes[pos + 2] & 63)];
            n = 3;
        } else {
            n = Charset_WholeUtf8(bytes + pos, length - pos, &cp);
            entry = n ? table->entries[cp] : 0;
        }
        if (!entry || (int32_t)(entry >> 26 & 3) != n) break;
        entry_out<Write>(entry, destination, w);
        pos += n;
    }
    *written = w;
    return pos;
}

// Decodes each character of the text, takes it to the pivot with the
// source's registry function and from there into the target, in one pass
// with direct stores (a table answers most characters into or out of
// UTF-8). Every route that comes here has registry rows on both sides. A
// stateful source starts in *state (when given); writing leaves the state
// after the walk there. Malformed characters are stepped over; the walk
// stops before an incomplete one.
static int32_t convert_per_char(const CharsetText *text, int32_t *consumed, char *destination,
                                CharsetId target, CharsetDecoderState *state) {
    PivotRoute r;
    r.source = text_id(text);
    r.from = Charset_Codec(r.source);
    r.to = Charset_Codec(target);
    assert(r.from->to_ucs2 && r.to->from_ucs2);
    // Between ASCII-transparent charsets the bytes 0x01-0x7F are the same
    // characters on both sides (NUL is left to the tables).
    r.ascii = !(text->descriptor->flags & CHARSET_NOT_ASCII) &&
              !(Charset_Descriptor(target)->flags & CHARSET_NOT_ASCII);
    const uint8_t *bytes = (const uint8_t *)text->bytes;
    const int32_t length = text->length;
    CharsetDecoderState local = state ? *state : CharsetDecoderState{};
    const Utf8PairTable *table = pair_table(r, text->descriptor, target);
    const FromUtf8Table *reverse = table ? nullptr : from_utf8_table(r, target);
    int64_t written = 0;
    int32_t pos = 0;
    while (pos < length) {
        if (table)
            pos = destination ? pair_table_walk<true>(table, bytes, length, pos, destination, &written)
                              : pair_table_walk<false>(table, bytes, length, pos, nullptr, &written);
        else if (reverse)
            pos = destination ? from_utf8_walk<true>(reverse, r.ascii, bytes, length, pos, destination, &written)
                              : from_utf8_walk<false>(reverse, r.ascii, bytes, length, pos, nullptr, &written);
        if (pos >= length) break;
        // A character the tables leave to the decoder.
        DecodedChar out;
        int32_t m = 0;
        int32_t n = route_char(r, bytes + pos, length - pos, &local, &out, &m);
        if (n == 0) break;
        if (n < 0) {
            pos -= n;
            continue;
        }
        if (destination) {
            // Direct stores: a call to memcpy per character costs more than
            // the character.
            char *d = destination + written;
            for (int32_t k = 0; k < m; k++) d[k] = (char)out.bytes[k];
        }
        written += m;
        pos += n;
    }
    *consumed = pos;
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

// Bytes a hop writes at most, when that is known without walking the text:
// ISO-2022-JP into Shift_JIS writes no more bytes than it reads (a character
// keeps its length, escape sequences write nothing). -1 when unknown.
static int64_t hop_bound(const CharsetText *text, CharsetId target) {
    if (text_id(text) == CHARSET_ISO_2022_JP && target == CHARSET_SHIFT_JIS) return text->length;
    return -1;
}

// Converts through the chain's charsets in order, each hop into the other
// of two buffers, and from the last one into the target. *consumed is what
// the first hop consumed; only the first hop reads the source, so only it
// gets the decoder state. A hop whose output has a known bound is not
// measured first.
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
        int64_t bound = hop_bound(&current, chain[i]);
        int32_t need = bound >= 0 ? (int32_t)bound : convert_step(&current, &hop_consumed, nullptr, chain[i], hop_state);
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

// Whether runs between the two charsets go per character through the pivot
// with no charset in between (convert_run's chain is empty).
static int direct_route(CharsetId source, CharsetId target) {
    return Charset_Codec(source)->source_representative == source &&
           Charset_Codec(target)->target_representative == target &&
           Charset_Codec(source)->to_ucs2 && Charset_Codec(target)->from_ucs2;
}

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
    if (direct_route(source, target)) {
        // One pass: the per-character walk steps over malformed characters
        // and stops before an incomplete last one just as the runs would.
        int32_t written = convert_per_char(text, &consumed, destination, target, nullptr);
        if (written >= 0) range->length = consumed;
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

// ---------------------------------------------------------------- one pass into a sink

enum : int32_t {
    kLeastPart = 8,           // source bytes of the smallest part: more than any character takes
    kFirstGuess = 64 * 1024,  // most bytes asked for before the output's ratio is known
};

// The room to hint at with left source bytes still to convert, after pos
// bytes gave written: the remaining source at the ratio seen so far and an
// eighth more (a first guess before any), no more than the bound (a
// character per byte at the target's maximum), and at least the room of
// the smallest part.
static int32_t room_wanted(int64_t left, int64_t pos, int64_t written, int64_t unit, int64_t least) {
    int64_t guess = pos > 0 ? left * written / pos + left / 8 : (int64_t)kFirstGuess;
    guess += least * unit;
    int64_t bound = left * unit;
    if (guess > bound) guess = bound;
    return guess > INT32_MAX ? INT32_MAX : (int32_t)guess;
}

// Measures the whole range, asks for that much and converts it.
static int32_t convert_measured(const CharsetSink *sink, CharsetRange *range, CharsetId target,
                                CharsetId source) {
    CharsetRange measure = *range;
    int32_t need = Charset_Convert(nullptr, &measure, target, source);
    if (need < 0) {
        range->length = 0;
        return need;
    }
    int32_t room = 0;
    int32_t least = need > 0 ? need : 1;
    char *at = sink->reserve(sink->owner, 0, least, least, &room);
    if (!at) {
        range->length = 0;
        return ST_NO_MEMORY;
    }
    return Charset_Convert(at, range, target, source);
}

// The text is converted in parts cut where they would surely fit: a part
// of k bytes holds at most k characters, each at most the target's maximum
// bytes. Every route that is cut gives the same bytes in parts as whole: a
// decoder's answer for a character cut short is 0 (incomplete), so the
// part stops before it and the next part starts with it; a stateful source
// carries its state from part to part through the range's state.
int32_t Charset_ConvertInto(const CharsetSink *sink, CharsetRange *range, CharsetId target,
                            CharsetId source) {
    CharsetId t = Charset_FamilyOf(target) != FAMILY_NONE ? target : source;
    CharsetId s = Charset_FamilyOf(source) != FAMILY_NONE ? source : t;
    const int64_t unit = Charset_Descriptor(t)->max_bytes;
    if (range->length <= 0 || !unit || ((Charset_Descriptor(s)->flags & CHARSET_STATEFUL) && !range->state))
        return convert_measured(sink, range, target, source);
    CharsetDecoderState before = range->state ? *range->state : CharsetDecoderState{};
    const int32_t length = range->length;
    int64_t written = 0, least = kLeastPart;
    int32_t pos = 0, room = 0, result = 0;
    char *at = nullptr;
    while (pos < length) {
        int32_t left = length - pos;
        int64_t part_least = left < least ? left : least;
        if (room / unit < part_least) {
            at = sink->reserve(sink->owner, (int32_t)written, (int32_t)(part_least * unit),
                               room_wanted(left, pos, written, unit, part_least), &room);
            if (!at) {
                result = ST_NO_MEMORY;
                break;
            }
        }
        int32_t part_length = room / unit < left ? (int32_t)(room / unit) : left;
        CharsetRange part = {range->bytes + pos, part_length, range->state};
        int32_t n = Charset_Convert(at, &part, target, source);
        if (n < 0) {
            result = n;
            break;
        }
        written += n;
        if (written > INT32_MAX) {
            result = ST_NO_MEMORY;
            break;
        }
        at += n;
        room -= n;
        pos += part.length;
        if (part.length == 0) {
            if (part_length == left) break;  // an incomplete last character
            least = (int64_t)part_length * 2;
        }
    }
    if (result < 0) {
        range->length = 0;
        if (range->state) *range->state = before;
        return result;
    }
    range->length = pos;
    return (int32_t)written;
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
