// Tests of the charset table, the iterator and counting, and the conversion
// driver's routes, measuring and streaming.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <sys/wait.h>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "charset_support.h"
#include "engine/base/charset_unicode.h"
#include "engine/base/grow_buffer.h"
#include "engine/base/status.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

class CharsetTest : public MovingHeapTest {};

std::string Case(std::string s, int upper) {
    for (char &c : s) c = (char)(upper ? toupper((unsigned char)c) : tolower((unsigned char)c));
    return s;
}

TEST_F(CharsetTest, FindByNameKnowsEveryNameAndAliasInAnyCase) {
    for (CharsetId id = 0; id < CHARSET_COUNT; id++) {
        std::string name = Charset_Name(id);
        for (const std::string &n : {name, Case(name, 0), Case(name, 1)}) {
            const CharsetDescriptor *d = Charset_FindByName(n.data(), (int32_t)n.size());
            ASSERT_NE(nullptr, d) << n;
            EXPECT_EQ(id, CharsetDescriptor_Id(d)) << n;
        }
    }
    struct { const char *name; CharsetId id; } aliases[] = {
        {"x-euc-jp", CHARSET_EUC_JP}, {"X-EUC-JP", CHARSET_EUC_JP}, {"x-sjis", CHARSET_SHIFT_JIS},
        {"X-SJIS", CHARSET_SHIFT_JIS}, {"ISO8859-1", CHARSET_ISO_8859_1}, {"iso8859-1", CHARSET_ISO_8859_1},
    };
    for (auto &a : aliases) {
        const CharsetDescriptor *d = Charset_FindByName(a.name, (int32_t)strlen(a.name));
        ASSERT_NE(nullptr, d) << a.name;
        EXPECT_EQ(a.id, CharsetDescriptor_Id(d)) << a.name;
    }
    for (const char *miss : {"utf8", "sjis", "ISO_8859-1", "UTF-8 ", "UTF-", "x-sjisx", "ISO8859-15",
                             "latin1", "iso-8859-1-i"})
        EXPECT_EQ(nullptr, Charset_FindByName(miss, (int32_t)strlen(miss))) << miss;
    EXPECT_EQ(nullptr, Charset_FindByName("", 0));
    // A prefix of a longer text is not a name.
    EXPECT_EQ(nullptr, Charset_FindByName("UTF-8X", 6));
    EXPECT_EQ(CHARSET_UTF8, CharsetDescriptor_Id(Charset_FindByName("UTF-8X", 5)));
}

TEST_F(CharsetTest, DefaultDescriptorForIdsOutsideTheTable) {
    for (CharsetId id : {-1, 39, 1000, -7}) {
        const CharsetDescriptor *d = Charset_Descriptor(id);
        EXPECT_EQ(-1, CharsetDescriptor_Id(d));
        EXPECT_EQ(FAMILY_NONE, d->family);
        EXPECT_EQ(1, d->fixed_size);
        EXPECT_EQ(1, d->max_bytes);
        EXPECT_STREQ("", Charset_Name(id));
    }
    // Text without a charset is one byte a character.
    EXPECT_EQ(4, Charset_CountChars("\x80\xFF" "ab", 4, CHARSET_NONE));
}

TEST_F(CharsetTest, CharsetStateFamiliesAndInternalCharset) {
    int32_t owner_default = FAMILY_SIMPLIFIED_CHINESE;
    CharsetState state = {&owner_default, 0, 0};
    struct { CharsetId id; int32_t family; } cases[] = {
        {CHARSET_UTF8, FAMILY_SIMPLIFIED_CHINESE}, {CHARSET_UCS4_LE, FAMILY_SIMPLIFIED_CHINESE},
        {CHARSET_ISO_2022_JP, FAMILY_JAPANESE}, {CHARSET_WINDOWS_1251, FAMILY_CYRILLIC},
        {CHARSET_NONE, FAMILY_SIMPLIFIED_CHINESE}, {77, FAMILY_SIMPLIFIED_CHINESE},
    };
    for (auto &c : cases) {
        CharsetState_Set(&state, c.id);
        EXPECT_EQ(c.id, state.id);
        EXPECT_EQ(c.family, state.family) << c.id;
        EXPECT_EQ(CHARSET_UTF8, CharsetState_InternalCharset(&state));
    }
    state.family = FAMILY_NONE;
    EXPECT_EQ(CHARSET_US_ASCII, CharsetState_InternalCharset(&state));
    state.family = 16;
    EXPECT_EQ(CHARSET_NONE, CharsetState_InternalCharset(&state));

    // Without a family only the leading printable run is taken.
    std::string text = "ab\tc\r\n\x80" "de";
    char out[32];
    CharsetRange range = {text.data(), (int32_t)text.size()};
    state.family = FAMILY_NONE;
    EXPECT_EQ((int32_t)text.size(), CharsetState_ToInternal(&state, nullptr, &range));
    EXPECT_EQ(6, CharsetState_ToInternal(&state, out, &range));
    EXPECT_EQ(6, range.length);
    EXPECT_EQ("ab\tc\r\n", std::string(out, 6));
    // With a family the text goes to UTF-8.
    CharsetState_Set(&state, CHARSET_WINDOWS_1252);
    text = "\x80";
    range = {text.data(), 1};
    EXPECT_EQ(3, CharsetState_ToInternal(&state, out, &range));
    EXPECT_EQ(Hex("E2 82 AC"), std::string(out, 3));
}

// Counting, the longest well-formed prefix and the first character's length.
TEST_F(CharsetTest, CountsAndPrefixes) {
    struct Case {
        CharsetId id;
        const char *hex;
        int32_t chars;         // CharsetText_CharCount
        int32_t whole_bytes;   // Charset_BytesForChars
        int32_t whole_chars;
        int32_t first_length;  // Charset_CharLength
    } cases[] = {
        {CHARSET_UTF8, "61 C3A9 E282AC F09F9880", 4, 10, 4, 1},
        {CHARSET_UTF8, "C3A9 61", 2, 3, 2, 2},
        {CHARSET_UTF8, "61 FF 62", 3, 1, 1, 1},                  // malformed counts as one
        {CHARSET_UTF8, "61 E282", 1, 1, 1, 1},                   // incomplete last: not counted
        {CHARSET_UTF8, "C080 61", 2, 0, 0, -2},                  // overlong: malformed
        {CHARSET_UTF8, "EDA080 61", 2, 0, 0, -3},                // surrogate: malformed
        {CHARSET_UTF8, "F4908080", 1, 0, 0, -4},                 // above U+10FFFF
        {CHARSET_UTF8, "EFBBBF 61", 2, 0, 0, -3},                // byte order mark
        {CHARSET_UTF16BE, "D83D DE00 0041", 2, 6, 2, 4},
        {CHARSET_UTF16BE, "FEFF 0041", 2, 4, 2, 2},              // BOM passes the shortcut
        {CHARSET_UTF16BE, "D83D 0041", 2, 0, 0, -2},
        {CHARSET_UTF16LE, "4100 3D", 1, 2, 1, 2},
        {CHARSET_UCS4, "00000041 00003042 0000", 2, 8, 2, 4},
        {CHARSET_UCS2_LE, "FFFE 4100", 2, 4, 2, -2},             // fixed size: counted by arithmetic
        {CHARSET_SHIFT_JIS, "82A0 82A0 41", 3, 5, 3, 2},
        {CHARSET_WINDOWS_1252, "80 FF 00", 3, 3, 3, 1},
        {CHARSET_NONE, "", 0, 0, 0, 0},
    };
    for (auto &c : cases) {
        std::string bytes = Hex(c.hex);
        SCOPED_TRACE(std::string(Charset_Name(c.id)) + " " + c.hex);
        CharsetText text = CharsetText_Make(bytes.data(), (int32_t)bytes.size(), c.id);
        EXPECT_EQ(c.chars, CharsetText_CharCount(&text));
        EXPECT_EQ(c.chars, text.char_count);
        int32_t whole_chars = -1;
        EXPECT_EQ(c.whole_bytes, Charset_BytesForChars(bytes.data(), (int32_t)bytes.size(), &whole_chars, c.id));
        EXPECT_EQ(c.whole_chars, whole_chars);
        EXPECT_EQ(c.first_length, Charset_CharLength(bytes.data(), (int32_t)bytes.size(), c.id));
    }
}

TEST_F(CharsetTest, CharOffsetStopsAtTheEnd) {
    std::string bytes = Hex("61 C3A9 FF E282AC");
    CharsetText text = CharsetText_Make(bytes.data(), (int32_t)bytes.size(), CHARSET_UTF8);
    int32_t chars = 0, at = 0;
    EXPECT_EQ(4, Charset_CharOffset(&text, 3, &chars, &at));  // passes the malformed byte
    EXPECT_EQ(3, chars);
    EXPECT_EQ(4, at);
    EXPECT_EQ((int32_t)bytes.size(), Charset_CharOffset(&text, 100, &chars, nullptr));
    EXPECT_EQ(4, chars);
    // Fixed-size charsets stop before a partial last character.
    bytes = Hex("0041 0042 00");
    text = CharsetText_Make(bytes.data(), (int32_t)bytes.size(), CHARSET_UCS2);
    EXPECT_EQ(4, Charset_CharOffset(&text, 5, &chars, nullptr));
    EXPECT_EQ(2, chars);
}

// Counting walks take ASCII, two-byte and UTF-8 characters several at a
// time; one CharIter_Next at a time is the reference. Texts of long runs of
// high bytes (from 0x81 and from 0xA1), ASCII, NUL, 0x80, 0xFF and UTF-8
// sequences of every first byte, cut anywhere.
TEST_F(CharsetTest, CountingWalksAgreeWithSingleSteps) {
    std::mt19937 random(7);
    auto pick = [&](int low, int high) { return (char)(low + (int)(random() % (unsigned)(high - low + 1))); };
    std::vector<std::string> texts;
    for (int t = 0; t < 60; t++) {
        std::string s;
        while (s.size() < 300) {
            int kind = (int)(random() % 8), run = 1 + (int)(random() % 24);
            for (int i = 0; i < run; i++) {
                switch (kind) {
                case 0: s += pick(0xA1, 0xFE); break;
                case 1: s += pick(0x81, 0xFE); break;
                case 2: s += pick(0x20, 0x7E); break;
                case 3: s += "\x00\x80\xFF\x8E\x8F"[random() % 5]; break;
                case 4: s += pick(0xB0, 0xC8), s += pick(0xA1, 0xFE); break;
                case 5: s += pick(0xE0, 0xEF), s += pick(0x80, 0xBF), s += pick(0x80, 0xBF); break;
                case 6: s += pick(0xC2, 0xDF), s += pick(0x80, 0xBF); break;
                default: s += pick(0x81, 0xFE), s += pick(0x30, 0x7E); break;
                }
            }
        }
        texts.push_back(s.substr(0, 200 + random() % 100));
    }
    const CharsetId ids[] = {CHARSET_EUC_JP, CHARSET_SHIFT_JIS, CHARSET_EUC_KR, CHARSET_KS_C_5601, CHARSET_GB2312,
                             CHARSET_GBK, CHARSET_GB18030, CHARSET_BIG5, CHARSET_UTF8};
    for (CharsetId id : ids) {
        for (const std::string &bytes : texts) {
            SCOPED_TRACE(Charset_Name(id));
            CharsetText text = CharsetText_Make(bytes.data(), (int32_t)bytes.size(), id);
            // Positions after each character passed, one step at a time;
            // whole = the position of the first malformed character.
            std::vector<int32_t> after = {0};
            int32_t whole = -1;
            CharIter it;
            CharIter_Init(&text, &it);
            for (;;) {
                int32_t rc = CharIter_Next(&it, whole < 0);
                if (rc == CHARITER_MALFORMED) {
                    whole = it.position;
                    continue;
                }
                if (rc < 0) break;
                after.push_back(it.position);
            }
            if (whole < 0) whole = after.back();
            int32_t count = (int32_t)after.size() - 1;
            EXPECT_EQ(count, CharsetText_CharCount(&text));
            int32_t chars = -1;
            EXPECT_EQ(whole, Charset_BytesForChars(bytes.data(), (int32_t)bytes.size(), &chars, id));
            for (int32_t n = 0; n <= count + 1; n++) {
                int32_t passed = -1, at = -1;
                Charset_CharOffset(&text, n, &passed, &at);
                ASSERT_EQ(std::min(n, count), passed) << n;
                ASSERT_EQ(after[(size_t)std::min(n, count)], at) << n;
            }
        }
    }
}

TEST_F(CharsetTest, IteratorStopsOnMalformedOnlyWhenAsked) {
    std::string bytes = Hex("61 C0AF 62 E2");
    CharsetText text = CharsetText_Make(bytes.data(), (int32_t)bytes.size(), CHARSET_UTF8);
    CharIter it;
    CharIter_Init(&text, &it);
    EXPECT_EQ(0, CharIter_Next(&it, 1));
    EXPECT_EQ(CHARITER_MALFORMED, CharIter_Next(&it, 1));
    EXPECT_EQ(1, it.position);
    EXPECT_EQ(0, CharIter_Next(&it, 0));
    EXPECT_EQ(3, it.position);
    int32_t count = 0;
    EXPECT_EQ(CHARITER_END, CharIter_Advance(&it, 10, &count, 1, 1));
    EXPECT_EQ(1, count);
    EXPECT_EQ(4, it.position);   // before the incomplete E2
    EXPECT_EQ(3, it.index);
}

TEST_F(CharsetTest, PrintableAscii) {
    struct { CharsetId id; const char *hex; int expected; } cases[] = {
        {CHARSET_UTF8, "616263", 1}, {CHARSET_UTF8, "", 1},          {CHARSET_UTF8, "61 0A", 0},
        {CHARSET_UTF8, "61 C3A9", 0}, {CHARSET_UTF16LE, "6100", 0}, {CHARSET_UCS2, "0061", 0},
        {CHARSET_US_ASCII, "7E20", 1}, {CHARSET_ISO_8859_1, "41 E9", 0},
    };
    for (auto &c : cases) {
        std::string bytes = Hex(c.hex);
        CharsetText text = CharsetText_Make(bytes.data(), (int32_t)bytes.size(), c.id);
        EXPECT_EQ(c.expected, CharsetText_IsPrintableAscii(&text)) << c.hex;
    }
}

TEST_F(CharsetTest, RecodeChar) {
    DecodedChar c;
    std::string e_acute = Hex("C3A9");
    Charset_DecodeChar(&c, e_acute.data(), 2, CHARSET_UTF8);
    ASSERT_EQ(1, Charset_RecodeChar(&c, CHARSET_ISO_8859_1));
    EXPECT_EQ(CHARSET_ISO_8859_1, c.charset);
    EXPECT_EQ(1, c.length);
    EXPECT_EQ(0xE9, c.bytes[0]);
    EXPECT_EQ(CHARCLASS_HIGH, c.cls);

    std::string emoji = Hex("F09F9880");
    Charset_DecodeChar(&c, emoji.data(), 4, CHARSET_UTF8);
    DecodedChar copy = c;
    ASSERT_EQ(1, Charset_RecodeChar(&c, CHARSET_UTF16LE));
    EXPECT_EQ(CHARCLASS_UTF16_PAIR, c.cls);
    EXPECT_EQ(Hex("3DD8 00DE"), std::string((const char *)c.bytes, 4));
    EXPECT_EQ(0, Charset_RecodeChar(&copy, CHARSET_ISO_8859_1));
    EXPECT_EQ(0, Charset_RecodeChar(&copy, CHARSET_UCS2));   // UCS-2 cannot hold it

    // A printable ASCII character falls back to its first byte.
    std::string a = Hex("0041");
    Charset_DecodeChar(&c, a.data(), 2, CHARSET_UCS2);
    ASSERT_EQ(1, Charset_RecodeChar(&c, CHARSET_US_ASCII));
    EXPECT_EQ(1, c.length);
    EXPECT_EQ('A', c.bytes[0]);
}

// The routes of the driver, one case each.
TEST_F(CharsetTest, ConversionRoutes) {
    struct Case {
        CharsetId source;
        const char *in;
        CharsetId target;
        const char *out;
        int32_t consumed;   // -1: the whole input
    } cases[] = {
        // Target outside the table: whole characters of the source copied.
        {CHARSET_UTF8, "61 FF 62 C3A9", CHARSET_NONE, "61 62 C3A9", -1},
        // Source outside the table: read in the target's charset and copied.
        {CHARSET_NONE, "61 C080 62", CHARSET_UTF8, "61 62", -1},
        {CHARSET_NONE, "61 FF", 55, "61 FF", -1},
        // A UTF-8 byte order mark goes, also in a copy to UTF-8 itself.
        {CHARSET_UTF8, "EFBBBF 61", CHARSET_UTF8, "61", -1},
        {CHARSET_UTF8, "EFBBBF 61", CHARSET_ISO_8859_1, "61", -1},
        // Same-charset copies keep a UTF-16 byte order mark (lead/trail shortcut), conversions drop it.
        {CHARSET_UTF16BE, "FEFF 0041", CHARSET_UTF16BE, "FEFF 0041", -1},
        {CHARSET_UTF16BE, "FEFF 0041", CHARSET_UTF16LE, "4100", -1},
        // Malformed bytes in the middle are dropped; an incomplete last character stays unconsumed.
        {CHARSET_UTF8, "61 80 C3A9 E282", CHARSET_ISO_8859_1, "61 E9", 4},
        {CHARSET_UTF8, "E282AC", CHARSET_ISO_8859_1, "", -1},
        {CHARSET_WINDOWS_1252, "80 41", CHARSET_UTF16LE, "AC20 4100", -1},
        {CHARSET_ISO_8859_1, "80", CHARSET_UTF8, "C280", -1},
        // Between two non-Unicode families through the pivot.
        {CHARSET_WINDOWS_1251, "C0 E0", CHARSET_KOI8_R, "E1 C1", -1},
        {CHARSET_ISO_8859_2, "A1", CHARSET_WINDOWS_1252, "", -1},
        // Same family whose members differ: through Unicode, not by copying bytes.
        {CHARSET_ISO_8859_1, "A4 41", CHARSET_ISO_8859_15, "41", -1},   // ¤ does not become €
        {CHARSET_ISO_8859_15, "A4", CHARSET_ISO_8859_1, "", -1},        // the euro sign
        {CHARSET_ISO_8859_15, "A4", CHARSET_WINDOWS_1252, "80", -1},
        {CHARSET_WINDOWS_1252, "80", CHARSET_ISO_8859_15, "A4", -1},
        {CHARSET_ISO_8859_1, "80", CHARSET_WINDOWS_1252, "", -1},       // a C1 control
        // Identical repertoires copy unchanged.
        {CHARSET_ISO_8859_8, "A4 E0 80 FA", CHARSET_ISO_8859_8_I, "A4 E0 80 FA", -1},
        {CHARSET_ISO_8859_8_I, "BF DF", CHARSET_ISO_8859_8, "BF DF", -1},
        // Characters above U+FFFF survive between the Unicode forms.
        {CHARSET_UTF8, "F09F9880 F0A0808B", CHARSET_UTF16BE, "D83DDE00 D840DC0B", -1},
        {CHARSET_UTF16LE, "3DD8 00DE", CHARSET_UTF8, "F09F9880", -1},
        {CHARSET_UTF8, "F09F9880", CHARSET_UCS4, "0001F600", -1},
        {CHARSET_UCS4_LE, "00F60100", CHARSET_UTF16LE, "3DD8 00DE", -1},
        {CHARSET_UTF8, "F09F9880 41", CHARSET_UCS2, "0041", -1},         // UCS-2 cannot hold it
    };
    for (auto &c : cases) {
        std::string in = Hex(c.in);
        SCOPED_TRACE(std::string(Charset_Name(c.source)) + " -> " + Charset_Name(c.target) + ": " + c.in);
        Converted r = Convert(c.source, in, c.target);
        EXPECT_EQ(ToHex(Hex(c.out)), ToHex(r.bytes));
        EXPECT_EQ(c.consumed < 0 ? (int32_t)in.size() : c.consumed, r.consumed);
    }
}

TEST_F(CharsetTest, MeasuringIsCharactersTimesTargetMaximum) {
    std::string sjis;
    for (int i = 0; i < 10; i++) sjis += Hex("82A0");
    CharsetRange range = {sjis.data(), (int32_t)sjis.size()};
    EXPECT_EQ(60, Charset_Convert(nullptr, &range, CHARSET_UTF8, CHARSET_SHIFT_JIS));
    EXPECT_EQ(20, range.length);
    std::string utf8 = Hex("61 F09F9880 C3A9");
    range = {utf8.data(), (int32_t)utf8.size()};
    EXPECT_EQ(12, Charset_Convert(nullptr, &range, CHARSET_UTF16LE, CHARSET_UTF8));
    // A target outside the table copies: the measure is the length.
    range = {utf8.data(), (int32_t)utf8.size()};
    EXPECT_EQ(7, Charset_Convert(nullptr, &range, CHARSET_NONE, CHARSET_UTF8));
}

// A bound past INT32_MAX is refused, never cut down to it: the caller would
// size its destination too small. The texts are untouched zero pages (the
// bounds of a fixed-size or stateful source are found without reading).
TEST_F(CharsetTest, MeasuringRefusesBoundsPastInt32Max) {
    const size_t size = 600u << 20;
    void *zeros = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(MAP_FAILED, zeros);
    struct {
        CharsetId source, target;
        int32_t length;
        int32_t bound;   // ST_NO_MEMORY: refused
    } cases[] = {
        {CHARSET_US_ASCII, CHARSET_UCS4, 536870911, 2147483644},
        {CHARSET_US_ASCII, CHARSET_UCS4, 536870912, ST_NO_MEMORY},
        {CHARSET_US_ASCII, CHARSET_UCS4, 540000000, ST_NO_MEMORY},
        {CHARSET_ISO_8859_1, CHARSET_UTF16LE, 536870911, 2147483644},
        {CHARSET_ISO_8859_1, CHARSET_UTF16LE, 536870912, ST_NO_MEMORY},
        {CHARSET_ISO_2022_JP, CHARSET_UTF8, 357913941, 2147483646},
        {CHARSET_ISO_2022_JP, CHARSET_UTF8, 357913942, ST_NO_MEMORY},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(Charset_Name(c.source)) + " -> " + Charset_Name(c.target) + ", " +
                     std::to_string(c.length) + " bytes");
        CharsetRange range = {(const char *)zeros, c.length};
        EXPECT_EQ(c.bound, Charset_Convert(nullptr, &range, c.target, c.source));
        EXPECT_EQ(c.bound < 0 ? 0 : c.length, range.length);
    }
    munmap(zeros, size);
}

TEST_F(CharsetTest, Detectors) {
    int32_t confidence = -5;
    EXPECT_EQ(CHARSET_NONE, Charset_DetectInFamily(16, "ab", 2, 1, &confidence));
    EXPECT_EQ(CHARSET_NONE, Charset_DetectInFamily(FAMILY_NONE, "ab", 2, 1, nullptr));
    struct { int32_t family; CharsetId id; } fixed[] = {
        {0, CHARSET_ISO_8859_1}, {3, CHARSET_GB2312}, {4, CHARSET_BIG5}, {5, CHARSET_WINDOWS_1257},
        {6, CHARSET_WINDOWS_1250}, {7, CHARSET_WINDOWS_1251}, {8, CHARSET_ISO_8859_7},
        {9, CHARSET_ISO_8859_10}, {10, CHARSET_ISO_8859_3}, {11, CHARSET_WINDOWS_874},
        {12, CHARSET_ISO_8859_9}, {13, CHARSET_WINDOWS_1256}, {14, CHARSET_WINDOWS_1255},
    };
    for (auto &f : fixed) {
        confidence = 0;
        EXPECT_EQ(f.id, Charset_DetectInFamily(f.family, "\xE9\xE9", 2, 0, &confidence)) << f.family;
        EXPECT_EQ(75, confidence);
    }
    EXPECT_EQ(CHARSET_UTF16LE, Charset_DetectInFamily(FAMILY_UNICODE, "A\0B\0", 4, 0, &confidence));
    EXPECT_EQ(100, confidence);
    EXPECT_EQ(CHARSET_UTF8, Charset_DetectInFamily(FAMILY_UNICODE, "\xC3\xA9" "A", 3, 1, nullptr));
}

// 1 when the charset's family module is built in (its registry row, or
// its representative's, exists); ids outside the table count as built.
bool Built(CharsetId id) {
    if (id < 0 || id >= CHARSET_COUNT) return true;
    const CharsetCodec *c = Charset_Codec(Charset_Codec(id)->source_representative);
    return c->to_ucs2 != nullptr;
}

// Every pair of charsets over random valid and invalid bytes: the measure
// is never below what is written, consumed never exceeds the input, and a
// text converted in pieces (cut anywhere) gives the bytes of one piece.
// ISO-2022-JP restarts in ASCII at every call and EUC-KR reads a pair cut
// by the end of a piece as malformed, so those two stay out of the piece
// comparison as sources (ISO-2022-JP as target too: each call closes its
// escape sequences); so do charsets whose family module is not built in.
TEST_F(CharsetTest, MeasureBoundsAndPiecesOverAllPairs) {
    std::mt19937 rng(20240611);
    auto random_text = [&](CharsetId id) {
        std::string s;
        int n = (int)(rng() % 24);
        for (int i = 0; i < n; i++) {
            switch (rng() % 4) {
            case 0: s.push_back((char)(0x20 + rng() % 0x5F)); break;
            case 1: s.push_back((char)(rng() & 0xFF)); break;
            default: {
                // A well-formed character of the charset when one can be made.
                uint32_t cp = rng() % 3 ? 0xA0 + rng() % 0x3000 : 0x10000 + rng() % 0x20000;
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x4E00;
                DecodedChar pivot, out;
                Unicode_MakePivot(cp, &pivot);
                const CharsetCodec *codec = Charset_Codec(id);
                if (codec->from_ucs2 && codec->from_ucs2(&pivot, &out) > 0)
                    s.append((const char *)out.bytes, (size_t)out.length);
                else
                    s.push_back((char)(0x80 + rng() % 0x80));
            }
            }
        }
        return s;
    };
    for (CharsetId source = -1; source < CHARSET_COUNT; source++) {
        for (CharsetId target = -1; target < CHARSET_COUNT; target++) {
            for (int round = 0; round < 6; round++) {
                std::string in = random_text(source);
                SCOPED_TRACE(std::string(Charset_Name(source)) + " -> " + Charset_Name(target) + ": " + ToHex(in));
                Converted whole = Convert(source, in, target);
                if (source == CHARSET_ISO_2022_JP || source == CHARSET_EUC_KR ||
                    target == CHARSET_ISO_2022_JP || !Built(source) || !Built(target))
                    continue;
                std::vector<size_t> cuts;
                for (size_t i = 1; i < in.size(); i++)
                    if (rng() % 3 == 0) cuts.push_back(i);
                EXPECT_EQ(ToHex(whole.bytes), ToHex(ConvertInPieces(source, in, target, cuts)));
            }
        }
    }
}

// Fills the heap until a fixed block of `size` bytes can no longer be had;
// returns the blocks taken (to free afterwards) or an empty list when the
// heap never refused.
std::vector<void *> ExhaustHeap(int64_t size) {
    std::vector<void *> blocks;
    for (int i = 0; i < 200000; i++) {
        void *p = Heap_Alloc(size);
        if (!p) return blocks;
        blocks.push_back(p);
    }
    for (void *p : blocks) Heap_Free(p);
    return {};
}

class CharsetNoGrowthTest : public CharsetTest {
protected:
    TestHostOptions Options() override {
        TestHostOptions o;
        o.main_block = 256 << 10;
        o.growth_enabled = 0;
        return o;
    }
};

// A conversion whose intermediate buffer cannot be had reports the failure
// and consumes nothing: the text does not vanish as if converted.
TEST_F(CharsetNoGrowthTest, FailedChainReportsOutOfMemory) {
    std::string text = Hex("41 42 43 44");   // ISO-2022-JP converts through Shift_JIS
    Converted ok = Convert(CHARSET_ISO_2022_JP, text, CHARSET_UTF8);
    EXPECT_EQ(4, ok.consumed);
    std::vector<void *> blocks = ExhaustHeap(16);
    if (blocks.empty()) GTEST_SKIP() << "the heap never refused a block";
    char out[64];
    CharsetRange range = {text.data(), (int32_t)text.size()};
    EXPECT_EQ(ST_NO_MEMORY, Charset_Convert(out, &range, CHARSET_UTF8, CHARSET_ISO_2022_JP));
    EXPECT_EQ(0, range.length);
    for (void *p : blocks) Heap_Free(p);
    range = {text.data(), (int32_t)text.size()};
    EXPECT_GE(Charset_Convert(out, &range, CHARSET_UTF8, CHARSET_ISO_2022_JP), 0);
    EXPECT_EQ(4, range.length);
}

// ---------------------------------------------------------------- qvconv against iconv

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ToolRun {
    int status;
    std::string out, err;
};

// Runs a shell command with input on standard input; collects the output.
ToolRun RunWithInput(const std::string &command, const std::string &input) {
    std::string dir = TestHost_TempDir();
    std::ofstream(dir + "/in", std::ios::binary) << input;
    std::string line = command + " < '" + dir + "/in' > '" + dir + "/out' 2> '" + dir + "/err'";
    int rc = system(line.c_str());
    return ToolRun{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(dir + "/out"), ReadFile(dir + "/err")};
}

ToolRun Qvconv(const char *from, const char *to, const std::string &input) {
    return RunWithInput(TestPaths_Tools() + "/qvconv '" + from + "' '" + to + "'", input);
}

// qvconv and glibc's iconv agree on well-formed input (iconv -c leaves out
// what the target lacks, as the engine does), and both refuse malformed input.
TEST_F(CharsetTest, QvconvAgreesWithIconv) {
    std::string multilingual = "Gr\xC3\xBC\xC3\x9F Gott \xE2\x82\xAC 5, \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5 "
                               "\xD0\x9F\xD1\x80\xD0\xB8 \xE3\x81\x82 \xF0\x9F\x98\x80 \xF0\xA0\x80\x8B\n";
    std::string cp1252;
    for (int b = 0x20; b < 0x100; b++)
        if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) cp1252.push_back((char)b);
    std::string latin2;   // the ISO 8859 parts give 0x80-0x9F no characters here
    for (int b = 0x20; b < 0x100; b++)
        if (b < 0x7F || b >= 0xA0) latin2.push_back((char)b);
    std::string big;
    for (int i = 0; i < 30000; i++) big += multilingual;   // several 64 KB pieces, cut inside characters
    struct Case { const char *from, *to, *iconv_from, *iconv_to; const std::string *input; } cases[] = {
        {"UTF-8", "UTF-16LE", "UTF-8", "UTF-16LE", &multilingual},
        {"utf-8", "ISO-10646-UCS-4", "UTF-8", "UCS-4BE", &multilingual},
        {"UTF-8", "windows-1252", "UTF-8", "WINDOWS-1252", &multilingual},
        {"UTF-8", "ISO-8859-15", "UTF-8", "ISO-8859-15", &multilingual},
        {"UTF-8", "koi8-r", "UTF-8", "KOI8-R", &multilingual},
        {"windows-1252", "UTF-8", "WINDOWS-1252", "UTF-8", &cp1252},
        {"ISO-8859-2", "UTF-16BE", "ISO-8859-2", "UTF-16BE", &latin2},
        {"UTF-8", "UTF-16BE", "UTF-8", "UTF-16BE", &big},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        ToolRun mine = Qvconv(c.from, c.to, *c.input);
        ToolRun theirs = RunWithInput(std::string("iconv -c -f ") + c.iconv_from + " -t " + c.iconv_to, *c.input);
        EXPECT_EQ(0, mine.status) << mine.err;
        EXPECT_TRUE(mine.out == theirs.out) << ToHex(mine.out.substr(0, 64)) << " / " << ToHex(theirs.out.substr(0, 64));
        EXPECT_GT(mine.out.size(), 0u);
    }
    // Round trip of the big text through UTF-16LE.
    ToolRun there = Qvconv("UTF-8", "UTF-16LE", big);
    ToolRun back = Qvconv("UTF-16LE", "UTF-8", there.out);
    EXPECT_TRUE(back.out == big);

    // Malformed input: both refuse; qvconv names the offset and still writes the rest.
    std::string bad = "ab\xC0\xAF" "cd";
    ToolRun mine = Qvconv("UTF-8", "UTF-16LE", bad);
    ToolRun theirs = RunWithInput("iconv -f UTF-8 -t UTF-16LE", bad);
    EXPECT_EQ(1, mine.status);
    EXPECT_NE(0, theirs.status);
    EXPECT_NE(std::string::npos, mine.err.find("malformed UTF-8 input at byte 2")) << mine.err;
    EXPECT_EQ(Hex("6100 6200 6300 6400"), mine.out);
    mine = Qvconv("UTF-8", "UTF-16LE", "ab\xE2\x82");
    EXPECT_EQ(1, mine.status);
    EXPECT_NE(std::string::npos, mine.err.find("incomplete")) << mine.err;
    // Unknown charsets.
    mine = Qvconv("utf8", "UTF-16LE", "ab");
    EXPECT_EQ(2, mine.status);
    EXPECT_NE(std::string::npos, mine.err.find("unknown charset \"utf8\"")) << mine.err;
    mine = Qvconv("UTF-8", "latin1", "ab");
    EXPECT_EQ(2, mine.status);
}

// qvconv --list names every charset of the table once, each a name the
// lookup qvconv uses accepts.
TEST_F(CharsetTest, QvconvListsTheNamesItAccepts) {
    ToolRun list = RunWithInput(TestPaths_Tools() + "/qvconv --list", "");
    ASSERT_EQ(0, list.status) << list.err;
    std::istringstream lines(list.out);
    std::set<CharsetId> ids;
    for (std::string name; std::getline(lines, name);) {
        const CharsetDescriptor *d = Charset_FindByName(name.data(), (int32_t)name.size());
        ASSERT_NE(nullptr, d) << name;
        EXPECT_TRUE(ids.insert(CharsetDescriptor_Id(d)).second) << name;
    }
    EXPECT_EQ((size_t)CHARSET_COUNT, ids.size());
}

}  // namespace
