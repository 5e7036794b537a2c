// Tests of the Unicode forms: decoders, the pivot functions, the family
// converter against Python's codecs (fixtures in tests/data/charset/, made
// by the generator scripts beside them), Markus Kuhn's UTF-8 stress test
// and the Unicode detector.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "charset_support.h"
#include "engine/base/charset_unicode.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

class UnicodeTest : public MovingHeapTest {};

// Splits each line into fields at blanks. `>>` never yields an empty field, so the fixtures write
// "-" for one; without it the later columns would shift left. Empty lines and lines starting with
// '#' are dropped.
std::vector<std::vector<std::string>> ReadFixture(const char *name) {
    std::ifstream in(TestPaths_Source() + "/tests/data/charset/" + name);
    // This check does not stop the function: with an unopened file the loop reads nothing and the
    // result is empty. The callers therefore demand a minimum number of rows or texts, so a
    // missing fixture cannot pass as a test with nothing to check.
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<std::string> row;
        std::string f;
        while (fields >> f) row.push_back(f == "-" ? "" : f);
        rows.push_back(row);
    }
    return rows;
}

// The keys are the form names in the second column of unicode_random.txt. The random test pairs
// every entry with every other, itself included, so a form added here needs a column of text under
// every V name: a missing one is read as an empty string and fails the comparison.
const std::map<std::string, CharsetId> Forms = {
    {"utf8", CHARSET_UTF8},  {"utf16be", CHARSET_UTF16BE}, {"utf16le", CHARSET_UTF16LE},
    {"ucs2", CHARSET_UCS2},  {"ucs2le", CHARSET_UCS2_LE},  {"ucs4", CHARSET_UCS4},
    {"ucs4le", CHARSET_UCS4_LE},
};

// True for the forms whose units stand alone, so that no character above U+FFFF fits in them.
// UTF-16 is not among them, since it joins two units into a pair.
bool IsUcs2(CharsetId id) { return id == CHARSET_UCS2 || id == CHARSET_UCS2_LE; }

// Runs one decode step on each row and checks that the codec's `decode` and `measure` agree on it.
// The rows fix the contract the converter depends on: how far to advance, and whether the bytes
// stepped over are a character.
TEST_F(UnicodeTest, DecoderCases) {
    struct Case {
        CharsetId id;
        const char *hex;
        // Positive: the bytes of a good character. Negative: the bytes to skip, for malformed
        // input or a byte order mark. Zero: empty or incomplete input, more bytes needed. E2 82 41
        // gives -2, not -3, because 41 does not continue the sequence and must be left to decode
        // as a character of its own.
        int32_t length;
        int32_t cls;
        // For UTF-8, the sequence length the lead byte announces, whatever follows it: E0 41 has
        // length -1 but aux 3. It is 0 for ASCII, for bytes that cannot lead (80, FE) and for the
        // other forms.
        int32_t aux;
    } cases[] = {
        {CHARSET_UTF8, "", 0, 0, 0},
        {CHARSET_UTF8, "41", 1, CHARCLASS_ASCII, 0},
        {CHARSET_UTF8, "7F", 1, CHARCLASS_CONTROL, 0},
        {CHARSET_UTF8, "C3", 0, 0, 2},                       // incomplete
        {CHARSET_UTF8, "C3 41", -1, CHARCLASS_UTF8_MULTI, 2},
        {CHARSET_UTF8, "C3 A9", 2, CHARCLASS_UTF8_MULTI, 2},
        {CHARSET_UTF8, "C0 80", -2, CHARCLASS_UTF8_MULTI, 2}, // overlong
        {CHARSET_UTF8, "C1 BF", -2, CHARCLASS_UTF8_MULTI, 2},
        {CHARSET_UTF8, "E0 80 80", -3, CHARCLASS_UTF8_MULTI, 3},
        {CHARSET_UTF8, "E0 A0", 0, 0, 3},
        {CHARSET_UTF8, "E0", 0, 0, 3},
        {CHARSET_UTF8, "E0 41", -1, CHARCLASS_UTF8_MULTI, 3},
        {CHARSET_UTF8, "E2 82 41", -2, CHARCLASS_UTF8_MULTI, 3},
        {CHARSET_UTF8, "ED A0 80", -3, CHARCLASS_UTF8_MULTI, 3}, // surrogate
        {CHARSET_UTF8, "ED 9F BF", 3, CHARCLASS_UTF8_MULTI, 3},
        {CHARSET_UTF8, "EF BB BF", -3, CHARCLASS_UTF8_BOM, 3},
        {CHARSET_UTF8, "F0 9F 98 80", 4, CHARCLASS_UTF8_MULTI, 4},
        {CHARSET_UTF8, "F0 8F BF BF", -4, CHARCLASS_UTF8_MULTI, 4},
        {CHARSET_UTF8, "F4 8F BF BF", 4, CHARCLASS_UTF8_MULTI, 4},
        {CHARSET_UTF8, "F4 90 80 80", -4, CHARCLASS_UTF8_MULTI, 4}, // above U+10FFFF
        {CHARSET_UTF8, "F0 9F 41", -2, CHARCLASS_UTF8_MULTI, 4},
        {CHARSET_UTF8, "F8 88 80 80 80", -5, CHARCLASS_UTF8_MULTI, 5},
        {CHARSET_UTF8, "FC 84 80 80 80 80", -6, CHARCLASS_UTF8_MULTI, 6},
        {CHARSET_UTF8, "80", -1, CHARCLASS_UTF8_MULTI, 0},
        {CHARSET_UTF8, "FE", -1, CHARCLASS_UTF8_MULTI, 0},
        {CHARSET_UTF16BE, "00", 0, 0, 0},
        {CHARSET_UTF16BE, "00 41", 2, CHARCLASS_UCS2, 0},
        {CHARSET_UTF16BE, "FE FF", -2, CHARCLASS_UCS2_BOM, 0},
        {CHARSET_UTF16BE, "E0 00", 2, CHARCLASS_UCS2_PRIVATE, 0},
        {CHARSET_UTF16BE, "E9 00", 2, CHARCLASS_UCS2, 0},
        {CHARSET_UTF16BE, "D8 3D", 0, 0, 0},
        {CHARSET_UTF16BE, "D8 3D DE 00", 4, CHARCLASS_UTF16_PAIR, 0},
        {CHARSET_UTF16BE, "D8 3D 00 41", -2, CHARCLASS_UTF16_PAIR, 0},
        {CHARSET_UTF16BE, "DC 00", -2, CHARCLASS_UTF16_PAIR, 0},   // lone low surrogate: malformed
        {CHARSET_UTF16BE, "DF FF 00 41", -2, CHARCLASS_UTF16_PAIR, 0},
        {CHARSET_UTF16LE, "00 DC", -2, CHARCLASS_UTF16_PAIR, 0},
        {CHARSET_UTF16LE, "3D D8 41 00", -2, CHARCLASS_UTF16_PAIR, 0},  // lone high surrogate
        {CHARSET_UTF16LE, "FF FE", -2, CHARCLASS_UCS2_BOM, 0},
        {CHARSET_UTF16LE, "3D D8 00 DE", 4, CHARCLASS_UTF16_PAIR, 0},
        {CHARSET_UCS2, "D8 3D DE 00", 2, CHARCLASS_UCS2, 0},
        {CHARSET_UCS2_LE, "FF FE", -2, CHARCLASS_UCS2_BOM, 0},
        {CHARSET_UCS2_LE, "00 E8", 2, CHARCLASS_UCS2_PRIVATE, 0},
        {CHARSET_UCS4, "00 00 FE FF", -4, CHARCLASS_UCS4_BOM, 0},
        {CHARSET_UCS4, "00 00 E8 FF", 4, CHARCLASS_UCS4_PRIVATE, 0},
        {CHARSET_UCS4, "7F FF FF FF", 4, CHARCLASS_UCS4, 0},
        {CHARSET_UCS4_LE, "42 30 00", 0, 0, 0},
    };
    for (auto &c : cases) {
        std::string bytes = Hex(c.hex);
        SCOPED_TRACE(std::string(Charset_Name(c.id)) + " " + c.hex);
        // Left uninitialized, so the checks below require the decoder to fill in length, charset,
        // cls and aux itself, even when it returns 0 for empty input.
        DecodedChar d;
        // A fresh state for each row, so that nothing carries over from the row before.
        CharsetDecoderState state = {};
        int32_t n = Charset_Codec(c.id)->decode((const uint8_t *)bytes.data(), (int32_t)bytes.size(), &d,
                                                &state, c.id);
        EXPECT_EQ(c.length, n);
        EXPECT_EQ(c.length, d.length);
        EXPECT_EQ(c.id, d.charset);
        EXPECT_EQ(c.cls, d.cls);
        EXPECT_EQ(c.aux, d.aux);
        int32_t cls = -1;
        EXPECT_EQ(c.length, Charset_Codec(c.id)->measure((const uint8_t *)bytes.data(), (int32_t)bytes.size(), &cls));
        // At length 0 the class from `measure` is not part of the contract tested here; only
        // `decode` has to report 0 then.
        if (c.length != 0) {
            EXPECT_EQ(c.cls, cls);
        }
    }
}

// The pivot carries characters above U+FFFF as surrogate pairs; each form
// writes them as it can.
TEST_F(UnicodeTest, PivotFunctions) {
    DecodedChar in, pivot, out;
    std::string emoji = Hex("F09F9880");
    Charset_DecodeChar(&in, emoji.data(), 4, CHARSET_UTF8);
    ASSERT_EQ(4, Utf8_ToUcs2(&in, &pivot));
    EXPECT_EQ(CHARSET_UCS2, pivot.charset);
    EXPECT_EQ(CHARCLASS_UTF16_PAIR, pivot.cls);
    EXPECT_EQ(Hex("D83D DE00"), std::string((const char *)pivot.bytes, 4));
    // The pair D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    EXPECT_EQ(0x1F600, Unicode_CodePoint(&pivot));

    // An empty hex string means the form has no way to write the pair: a UCS-2 unit cannot hold
    // half a character, so both UCS-2 writers must refuse it.
    struct { CharsetFromUcs2Fn fn; const char *hex; } writes[] = {
        {Utf8_FromUcs2, "F09F9880"}, {Utf16Be_FromUcs2, "D83DDE00"}, {Utf16Le_FromUcs2, "3DD800DE"},
        {Ucs2_Copy, ""}, {Ucs2Le_FromUcs2, ""}, {Ucs4Be_FromUcs2, "0001F600"}, {Ucs4Le_FromUcs2, "00F60100"},
    };
    for (auto &w : writes) {
        // A writer may refuse with zero or a negative value; both count as no output here.
        int32_t n = w.fn(&pivot, &out);
        EXPECT_EQ(ToHex(Hex(w.hex)), ToHex(std::string((const char *)out.bytes, n > 0 ? n : 0))) << w.hex;
    }
    // Back from each form to the pivot.
    std::string utf16le = Hex("3DD800DE"), ucs4 = Hex("0001F600");
    // `pivot` must still hold the emoji for these comparisons; Unicode_MakePivot overwrites it
    // further down.
    Charset_DecodeChar(&in, utf16le.data(), 4, CHARSET_UTF16LE);
    EXPECT_EQ(4, Utf16_ToUcs2(&in, &out));
    EXPECT_EQ(0, memcmp(out.bytes, pivot.bytes, 4));
    Charset_DecodeChar(&in, ucs4.data(), 4, CHARSET_UCS4);
    EXPECT_EQ(4, Ucs4_ToUcs2(&in, &out));
    EXPECT_EQ(0, memcmp(out.bytes, pivot.bytes, 4));

    // A surrogate value in the pivot is never written as UTF-8 or UTF-16.
    Unicode_MakePivot(0xD800, &pivot);
    // Unicode_MakePivot accepts a lone surrogate as a single unit, so rejecting it is left to the
    // writers. UTF-8 and UTF-16 refuse it, while UCS-2 copies it as a plain 16-bit value. Only a
    // value above 0x10FFFF is refused at this earlier step.
    EXPECT_EQ(2, pivot.length);
    EXPECT_GE(0, Utf8_FromUcs2(&pivot, &out));
    EXPECT_GE(0, Utf16Le_FromUcs2(&pivot, &out));
    EXPECT_EQ(2, Ucs2Le_FromUcs2(&pivot, &out));
    EXPECT_EQ(0, Unicode_MakePivot(0x110000, &pivot));

    // UCS-4 steps: a byte order mark writes nothing; values beyond Unicode nothing.
    std::string bom = Hex("0000FEFF"), big = Hex("00110000"), a = Hex("00003042");
    Ucs4Be_DecodeChar((const uint8_t *)a.data(), 4, &in, nullptr, CHARSET_UCS4);
    EXPECT_EQ(3, Ucs4_ToUtf8(&in, &out));
    EXPECT_EQ(Hex("E38182"), std::string((const char *)out.bytes, 3));
    // With 0 as the last argument the low byte comes first: U+3042 becomes 42 30. Utf8_ToUcs4
    // below follows the same convention.
    EXPECT_EQ(2, Ucs4_ToUnit16(&in, &out, 0));
    EXPECT_EQ(Hex("4230"), std::string((const char *)out.bytes, 2));
    // From here the bytes are replaced in place while the charset set by the decode above stays.
    // The class is not updated either, so the steps have to recognize the out-of-range value and
    // the byte order mark from the bytes.
    in.length = 4;
    memcpy(in.bytes, big.data(), 4);
    EXPECT_EQ(-1, Ucs4_ToUtf8(&in, &out));
    EXPECT_EQ(-1, Ucs4_ToUtf16(&in, &out, 1));
    memcpy(in.bytes, bom.data(), 4);
    // A byte order mark returns 0 and still sets the class, whereas a value beyond Unicode returns
    // -1. A caller can thus tell a mark that was dropped from a character that could not be
    // written.
    EXPECT_EQ(0, Ucs4_ToUnit16(&in, &out, 1));
    EXPECT_EQ(CHARCLASS_UCS2_BOM, out.cls);
    std::string utf8_bom_a = Hex("C3A9");
    Charset_DecodeChar(&in, utf8_bom_a.data(), 2, CHARSET_UTF8);
    EXPECT_EQ(4, Utf8_ToUcs4(&in, &out, 0));
    EXPECT_EQ(Hex("E9000000"), std::string((const char *)out.bytes, 4));
}

TEST_F(UnicodeTest, FormConversions) {
    // Each row is source form, input, target form, expected output. In D83D 0041 the high
    // surrogate has no partner, so the decoder skips just its two bytes and 0041 survives as 41;
    // skipping four would lose a good character.
    struct Case { CharsetId s; const char *in; CharsetId t; const char *out; } cases[] = {
        {CHARSET_UCS4, "00003042", CHARSET_UCS4_LE, "42300000"},
        {CHARSET_UCS4_LE, "42300000", CHARSET_UTF8, "E38182"},
        {CHARSET_UTF16LE, "FFFE 4100 4200", CHARSET_UTF8, "41 42"},
        {CHARSET_UTF16BE, "D83D 0041", CHARSET_UTF8, "41"},
        // A surrogate of either kind without its partner is malformed:
        // nothing of it reaches a form that could hold the bare unit.
        {CHARSET_UTF16BE, "DC00 0041 D800 0042", CHARSET_UCS4, "00000041 00000042"},
        {CHARSET_UTF16LE, "00DC 4100 00D8 4200", CHARSET_UCS2, "0041 0042"},
        {CHARSET_UTF16BE, "0041 DFFF 0042 DBFF", CHARSET_UTF16BE, "0041 0042"},
        {CHARSET_UTF8, "ED A0 80 41", CHARSET_UTF16BE, "0041"},        // surrogates never pass
        {CHARSET_UTF8, "C0 AF 2F", CHARSET_UCS4, "0000002F"},          // overlong slash dropped
        {CHARSET_UCS2, "D83D DE00", CHARSET_UTF8, ""},                 // UCS-2 surrogate units: not characters
        {CHARSET_UCS2, "D83D DE00", CHARSET_UCS4_LE, "3DD80000 00DE0000"},
        {CHARSET_UCS4, "00110000 0010FFFF", CHARSET_UTF8, "F48FBFBF"},
        {CHARSET_UCS4, "0000FEFF 00000041", CHARSET_UTF16LE, "4100"},
        // The same id is a validating copy: ill-formed UTF-8 never passes.
        {CHARSET_UTF8, "41 C0 80 ED A0 80 F4 90 80 80 F8 88 80 80 80 42", CHARSET_UTF8, "41 42"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(Charset_Name(c.s)) + " -> " + Charset_Name(c.t) + ": " + c.in);
        // Both sides go through ToHex, so the spacing in the table does not matter and a failure
        // prints readable bytes.
        EXPECT_EQ(ToHex(Hex(c.out)), ToHex(Convert(c.s, Hex(c.in), c.t).bytes));
    }
}

// Random valid texts through every pair of forms, against Python's codecs.
TEST_F(UnicodeTest, RandomTextsMatchPythonAcrossAllForms) {
    // Text name, then form name, then two encodings of the text: the full one, and one for pairs
    // that involve UCS-2.
    std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> texts;
    for (auto &row : ReadFixture("unicode_random.txt"))
        if (row[0][0] == 'V') texts[row[0]][row[1]] = {Hex(row[2].c_str()), Hex(row[3].c_str())};
    ASSERT_GE(texts.size(), 100u);
    for (auto &[name, forms] : texts) {
        for (auto &[sname, sid] : Forms) {
            for (auto &[tname, tid] : Forms) {
                // If either side is UCS-2, both input and expected output must come from the
                // second encoding. With the full text, a character above U+FFFF would be lost on
                // the way and the outputs could not match.
                bool bmp = IsUcs2(sid) || IsUcs2(tid);
                const std::string &in = bmp ? forms[sname].second : forms[sname].first;
                const std::string &expected = bmp ? forms[tname].second : forms[tname].first;
                Converted c = Convert(sid, in, tid);
                EXPECT_EQ(ToHex(expected), ToHex(c.bytes)) << name << " " << sname << " -> " << tname;
                // Valid text must be consumed to its last byte; matching output alone would not
                // show an unread tail.
                EXPECT_EQ((int32_t)in.size(), c.consumed) << name << " " << sname << " -> " << tname;
            }
        }
    }
}

// Random malformed input keeps exactly what Python's decoder keeps when it
// ignores errors, and never less when converted in pieces.
TEST_F(UnicodeTest, MalformedInputKeepsWhatPythonKeeps) {
    int checked = 0;
    for (auto &row : ReadFixture("unicode_random.txt")) {
        if (row[0][0] != 'I') continue;
        CharsetId source = Forms.at(row[1]);
        std::string in = Hex(row[2].c_str()), expected = Hex(row[3].c_str());
        SCOPED_TRACE(row[0] + " " + row[1] + " " + row[2]);
        EXPECT_EQ(ToHex(expected), ToHex(Convert(source, in, CHARSET_UTF8).bytes));
        std::vector<size_t> cuts;
        // Cuts at 1, 4, 7 and so on. A step of three does not line up with units of two or four
        // bytes, so many pieces end inside a character and the converter has to carry the rest
        // over to the next piece.
        for (size_t i = 1; i < in.size(); i += 3) cuts.push_back(i);
        EXPECT_EQ(ToHex(expected), ToHex(ConvertInPieces(source, in, CHARSET_UTF8, cuts)));
        if (source == CHARSET_UTF8) {
            // The fixture gives only UTF-8 output, so the UTF-16 expectation is made from it. That
            // input is already well-formed, and the test above checks this conversion on valid
            // text.
            std::string utf16 = Convert(CHARSET_UTF8, expected, CHARSET_UTF16LE).bytes;
            EXPECT_EQ(ToHex(utf16), ToHex(Convert(source, in, CHARSET_UTF16LE).bytes));
        }
        checked++;
    }
    EXPECT_GE(checked, 300);
}

// Markus Kuhn's UTF-8 decoder stress test: every case to UCS-4, to UTF-16
// and as a copy to UTF-8 itself.
TEST_F(UnicodeTest, KuhnStressTest) {
    // Columns are the case name, the UTF-8 input and the expected characters as big-endian UCS-4.
    auto rows = ReadFixture("kuhn_utf8.txt");
    ASSERT_GE(rows.size(), 80u);
    for (auto &row : rows) {
        std::string in = Hex(row[1].c_str()), expected = Hex(row[2].c_str());
        SCOPED_TRACE(row[0]);
        EXPECT_EQ(ToHex(expected), ToHex(Convert(CHARSET_UTF8, in, CHARSET_UCS4).bytes));
        // The other two expectations are derived from the UCS-4 column by the same converter. The
        // direct comparison with the fixture just above is what anchors them.
        std::string utf8 = Convert(CHARSET_UCS4, expected, CHARSET_UTF8).bytes;
        std::string utf16 = Convert(CHARSET_UCS4, expected, CHARSET_UTF16BE).bytes;
        EXPECT_EQ(ToHex(utf8), ToHex(Convert(CHARSET_UTF8, in, CHARSET_UTF8).bytes));
        EXPECT_EQ(ToHex(utf16), ToHex(Convert(CHARSET_UTF8, in, CHARSET_UTF16BE).bytes));
        // Malformed bytes must be stepped over, not left unread, even in a case where nothing is
        // kept.
        EXPECT_EQ((int32_t)in.size(), Convert(CHARSET_UTF8, in, CHARSET_UTF16BE).consumed);
    }
}

TEST_F(UnicodeTest, Detector) {
    // An id of -2 with confidence 0 means undecided. Zero bytes in one half of each unit settle
    // UTF-16 even with final 0: 0041 0042 is big-endian. For UTF-8, one good multi-byte character
    // against one bad byte gives 33, against two no answer. Plain ASCII stays undecided, and a
    // sequence cut off at the end (C3A9 C3) does not lower the confidence.
    struct Case { const char *hex; int final; CharsetId id; int32_t confidence; } cases[] = {
        {"FEFF 0041", 0, CHARSET_UTF16BE, 100},
        {"FFFE 4100", 0, CHARSET_UTF16LE, 100},
        {"EFBBBF 41", 0, CHARSET_UTF8, 100},
        {"0041 0042", 0, CHARSET_UTF16BE, 100},
        {"4100 4200", 0, CHARSET_UTF16LE, 100},
        {"4100", 1, -2, 0},              // the zero test needs more than two bytes
        {"C3A9 41", 1, CHARSET_UTF8, 100},
        {"C3A9 FF", 1, CHARSET_UTF8, 33},
        {"C3A9 41", 0, -2, 0},           // without final only a byte order mark decides
        {"41 42", 1, -2, 0},
        {"C3A9 FF FF", 1, -2, 0},
        {"C3A9 EDA080", 1, -2, 0},       // a surrogate counts as invalid
        {"C3A9 C3", 1, CHARSET_UTF8, 100},
    };
    for (auto &c : cases) {
        std::string bytes = Hex(c.hex);
        // Starts at -1 so that an expected 0 proves the detector wrote it, even when it gives no
        // answer.
        int32_t confidence = -1;
        EXPECT_EQ(c.id, Unicode_Detect((const uint8_t *)bytes.data(), (int32_t)bytes.size(), c.final,
                                       &confidence)) << c.hex;
        EXPECT_EQ(c.confidence, confidence) << c.hex;
    }
}

}  // namespace
