// Tests of character comparison and case changes: the case map against
// glibc's towupper/towlower over the BMP, case changes of every byte of
// every single-byte charset against glibc, and the comparison rules.
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <iconv.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/charset.h"
#include "engine/base/charset_compare.h"
#include "engine/base/handle_heap.h"
#include "support/test_host.h"

namespace {

// Conversions and recoding may allocate (chains through an intermediate
// charset): every test runs with blocks moving at each allocation.
class CharsetCompareTest : public MovingHeapTest {
protected:
    void SetUp() override
    {
        MovingHeapTest::SetUp();
        ASSERT_NE(nullptr, setlocale(LC_CTYPE, "C.UTF-8"));
    }
};

bool JapaneseBuilt() { return JapaneseCharsets.codec_count > 0; }

std::string ChangeCase(const std::string &text, CharsetId id, int upper,
                       int32_t *consumed = nullptr)
{
    CharsetText t = CharsetText_Make(text.data(), (int32_t)text.size(), id);
    int32_t need = Charset_ChangeCase(&t, nullptr, nullptr, upper);
    std::string out(need, '\0');
    int32_t n = Charset_ChangeCase(&t, consumed, out.data(), upper);
    EXPECT_LE(n, need);
    out.resize(n);
    return out;
}

// ---- The case map

// Code points assigned after Unicode 5.0 that glibc's newer tables pair
// with a case partner. The engine's map is that of Unicode 5.0, so where a
// code point or its glibc partner lies here the engine leaves it unchanged.
struct Range {
    uint32_t first, last;
};
const Range kAfterUnicode50[] = {
    {0x0370, 0x0377}, {0x037F, 0x037F}, {0x03CF, 0x03CF},    // Greek additions (5.1, 7.0)
    {0x0514, 0x052F},                                        // Cyrillic Supplement (5.1-7.0)
    {0x10C7, 0x10C7}, {0x10CD, 0x10CD},                      // Georgian (6.1)
    {0x13F5, 0x13FD},                                        // Cherokee small letters (8.0)
    {0x1C80, 0x1C88},                                        // Cyrillic Extended-C (9.0)
    {0x1C90, 0x1CBF},                                        // Georgian Mtavruli (11.0)
    {0x1E9E, 0x1E9E},                                        // capital sharp s (5.1)
    {0x1EFA, 0x1EFF},                                        // Middle Welsh (5.1)
    {0x2C2F, 0x2C2F}, {0x2C5F, 0x2C5F},                      // Glagolitic (14.0)
    {0x2C6D, 0x2C70}, {0x2C72, 0x2C73}, {0x2C7E, 0x2C7F},    // Latin Extended-C (5.1, 5.2)
    {0x2CEB, 0x2CEE}, {0x2CF2, 0x2CF3},                      // Coptic (5.2, 6.1)
    {0x2D27, 0x2D27}, {0x2D2D, 0x2D2D},                      // Georgian Supplement (6.1)
    {0xA640, 0xA69F},                                        // Cyrillic Extended-B (5.1-7.0)
    {0xA722, 0xA7FF},                                        // Latin Extended-D (5.1-14.0)
    {0xAB53, 0xAB53}, {0xAB70, 0xABBF},                      // Latin Ext-E, Cherokee (8.0)
};

bool AfterUnicode50(uint32_t code)
{
    for (const Range &r : kAfterUnicode50)
        if (code >= r.first && code <= r.last)
            return true;
    return false;
}

uint32_t MapUcs2(uint32_t code, int upper)
{
    DecodedChar c = {CHARSET_UCS2, CHARCLASS_UCS2, 0, 2, {(uint8_t)(code >> 8), (uint8_t)code}};
    UnicodeCaseMap(&c, upper);
    EXPECT_EQ(2, c.length);
    return (uint32_t)c.bytes[0] << 8 | c.bytes[1];
}

TEST_F(CharsetCompareTest, CaseMapAgreesWithGlibcOverTheBmp)
{
    int after = 0;
    for (uint32_t code = 0; code <= 0xFFFF; code++) {
        for (int upper : {1, 0}) {
            uint32_t glibc = upper ? towupper(code) : towlower(code);
            uint32_t ours = MapUcs2(code, upper);
            if (ours != glibc && (AfterUnicode50(code) || AfterUnicode50(glibc))) {
                EXPECT_EQ(code, ours) << std::hex << code;     // the engine has no mapping
                after++;
                continue;
            }
            EXPECT_EQ(glibc, ours) << (upper ? "upper " : "lower ") << std::hex << code;
        }
    }
    EXPECT_GT(after, 500);   // the list above is in use
}

TEST_F(CharsetCompareTest, CaseMapKeepsTheRulesOfUnicode50)
{
    struct Case {
        uint32_t code;
        int upper;
        uint32_t expected;
    } cases[] = {
        {0x00DF, 1, 0x00DF},   // ß has no simple upper case
        {0x00B5, 1, 0x039C},   // micro sign to capital mu
        {0x00FF, 1, 0x0178},
        {0x00D7, 0, 0x00D7}, {0x00F7, 1, 0x00F7},
        {0x0130, 0, 0x0069},   // dotted capital I lowers to i
        {0x0131, 1, 0x0049},
        {0x1F80, 1, 0x1F88},   // upper case of a Greek letter with ypogegrammeni: its titlecase
        {0x10A0, 0, 0x2D00}, {0x2D25, 1, 0x10C5},
        {0x1D7D, 1, 0x2C63}, {0x2C63, 0, 0x1D7D},
        {0x2126, 0, 0x03C9}, {0x212A, 0, 0x006B}, {0x212B, 0, 0x00E5},
        {0x2132, 0, 0x214E}, {0x214E, 1, 0x2132}, {0x2183, 0, 0x2184},
        {0x2160, 0, 0x2170}, {0x24D0, 1, 0x24B6}, {0xFF21, 0, 0xFF41}, {0xFF5A, 1, 0xFF3A},
        {0x1E9E, 0, 0x1E9E},   // capital sharp s came with 5.1
        {0x10D0, 1, 0x10D0},   // Georgian Mtavruli came with 11.0
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, MapUcs2(c.code, c.upper)) << std::hex << c.code;
}

// ---- Case changes

TEST_F(CharsetCompareTest, ChangeCaseExamples)
{
    struct Case {
        const char *text;
        CharsetId id;
        int upper;
        const char *expected;
    } cases[] = {
        {"stra\xC3\x9F" "e", CHARSET_UTF8, 1, "STRA\xC3\x9F" "E"},       // ß stays
        {"\xFF", CHARSET_ISO_8859_1, 1, "\xFF"},            // Ÿ is not in ISO-8859-1
        {"\xFF", CHARSET_ISO_8859_15, 1, "\xBE"},           // ... but in ISO-8859-15
        {"\xC3\xBF", CHARSET_UTF8, 1, "\xC5\xB8"},          // ÿ -> Ÿ
        {"\xC4\xB0", CHARSET_UTF8, 0, "i"},                 // İ -> i
        {"\xB5", CHARSET_ISO_8859_1, 1, "\xB5"},            // µ: capital mu not in Latin-1
        {"\xC2\xB5", CHARSET_UTF8, 1, "\xCE\x9C"},
        {"\xC8\xBA" "A", CHARSET_UTF8, 0, "\xE2\xB1\xA5" "a"},  // Ⱥ -> ⱥ grows a byte
        {"\xE1\xE9\x41", CHARSET_ISO_8859_2, 1, "\xC1\xC9\x41"},
        {"\xC1\x80", CHARSET_WINDOWS_1251, 0, "\xE1\x90"},  // Б -> б, Ђ -> ђ
        {"\xC1\xE1", CHARSET_ISO_8859_7, 0, "\xE1\xE1"},
        {"x\x01Y", CHARSET_US_ASCII, 1, "X\x01Y"},           // controls stay
        {"a\xFF" "b", CHARSET_UTF8, 1, "AB"},               // a malformed byte is left out
        {"\x00\x41\x00\xE9", CHARSET_UTF16BE, 1, "\x00\x41\x00\xC9"},
    };
    for (const Case &c : cases) {
        size_t length = c.id == CHARSET_UTF16BE ? 4 : strlen(c.text);
        size_t out_length = c.id == CHARSET_UTF16BE ? 4 : strlen(c.expected);
        EXPECT_EQ(std::string(c.expected, out_length),
                  ChangeCase(std::string(c.text, length), c.id, c.upper))
            << c.text;
    }
    // Measuring gives the bytes written, which may exceed the text's length.
    CharsetText grow = CharsetText_Make("\xC8\xBA\xC8\xBE", 4, CHARSET_UTF8);
    EXPECT_EQ(6, Charset_ChangeCase(&grow, nullptr, nullptr, 0));
    // An incomplete last character is not consumed (nor written).
    int32_t consumed = -1;
    EXPECT_EQ("AB", ChangeCase("ab\xC3", CHARSET_UTF8, 1, &consumed));
    EXPECT_EQ(2, consumed);
}

TEST_F(CharsetCompareTest, ChangeCaseOfJapaneseFullwidthLetters)
{
    if (!JapaneseBuilt())
        GTEST_SKIP() << "Japanese charsets not built";
    EXPECT_EQ("\x82\x81", ChangeCase("\x82\x60", CHARSET_SHIFT_JIS, 0));   // Ａ -> ａ
    EXPECT_EQ("\x82\x60", ChangeCase("\x82\x81", CHARSET_SHIFT_JIS, 1));
    // In ISO-2022-JP a kanji's bytes (here 41 21) are not the letters they
    // look like: only the ASCII around it changes.
    const std::string kanji = "\x1B$B\x41\x21\x1B(B";
    EXPECT_EQ("A" + kanji + "B", ChangeCase("a" + kanji + "b", CHARSET_ISO_2022_JP, 1));
    EXPECT_EQ("a" + kanji + "b", ChangeCase("A" + kanji + "B", CHARSET_ISO_2022_JP, 0));
}

TEST_F(CharsetCompareTest, ChangeCaseChar)
{
    char out[8];
    EXPECT_EQ(1, Charset_ChangeCaseChar("\xE9x", out, CHARSET_ISO_8859_1, 1));
    EXPECT_EQ('\xC9', out[0]);
    EXPECT_EQ(2, Charset_ChangeCaseChar("\xC3\xA9", out, CHARSET_UTF8, 1));
    EXPECT_EQ(std::string("\xC3\x89"), std::string(out, 2));
    EXPECT_EQ(1, Charset_ChangeCaseChar("Qx", out, CHARSET_UTF8, 0));
    EXPECT_EQ('q', out[0]);
    // Only the first two bytes are read: a three-byte character is not whole.
    EXPECT_EQ(0, Charset_ChangeCaseChar("\xE2\xB1\xA5", out, CHARSET_UTF8, 1));
    EXPECT_EQ(0, Charset_ChangeCaseChar("\xFFz", out, CHARSET_UTF8, 1));
}

// Every byte of every single-byte charset: the case partner glibc gives,
// where the charset holds it (iconv finds its byte), else the byte itself.
TEST_F(CharsetCompareTest, ChangeCaseOfEveryByteAgreesWithGlibc)
{
    struct Charset {
        CharsetId id;
        const char *glibc;
    } charsets[] = {
        {CHARSET_ISO_8859_1, "ISO-8859-1"}, {CHARSET_ISO_8859_15, "ISO-8859-15"},
        {CHARSET_WINDOWS_1252, "WINDOWS-1252"}, {CHARSET_ISO_8859_4, "ISO-8859-4"},
        {CHARSET_WINDOWS_1257, "WINDOWS-1257"}, {CHARSET_ISO_8859_2, "ISO-8859-2"},
        {CHARSET_WINDOWS_1250, "WINDOWS-1250"}, {CHARSET_ISO_8859_5, "ISO-8859-5"},
        {CHARSET_WINDOWS_1251, "WINDOWS-1251"}, {CHARSET_KOI8_R, "KOI8-R"},
        {CHARSET_ISO_8859_7, "ISO-8859-7"}, {CHARSET_WINDOWS_1253, "WINDOWS-1253"},
        {CHARSET_ISO_8859_10, "ISO-8859-10"}, {CHARSET_ISO_8859_3, "ISO-8859-3"},
        {CHARSET_WINDOWS_874, "WINDOWS-874"}, {CHARSET_ISO_8859_9, "ISO-8859-9"},
        {CHARSET_WINDOWS_1254, "WINDOWS-1254"}, {CHARSET_ISO_8859_6, "ISO-8859-6"},
        {CHARSET_WINDOWS_1256, "WINDOWS-1256"}, {CHARSET_ISO_8859_8, "ISO-8859-8"},
        {CHARSET_WINDOWS_1255, "WINDOWS-1255"},
    };
    for (const Charset &cs : charsets) {
        iconv_t decode = iconv_open("WCHAR_T", cs.glibc);
        iconv_t encode = iconv_open(cs.glibc, "WCHAR_T");
        ASSERT_NE((iconv_t)-1, decode);
        ASSERT_NE((iconv_t)-1, encode);
        for (int byte = 1; byte < 256; byte++) {
            // 0x80-0x9F of ISO-8859-9 read as windows-1254 here, not as glibc does.
            if (cs.id == CHARSET_ISO_8859_9 && byte >= 0x80 && byte < 0xA0)
                continue;
            for (int upper : {1, 0}) {
                char in = (char)byte, *in_ptr = &in;
                wchar_t wide = 0;
                char *wide_ptr = (char *)&wide;
                size_t in_left = 1, wide_left = sizeof wide;
                std::string expected(1, (char)byte);
                // (glibc's windows-1255 holds a letter back until it sees
                // whether a point follows: the flush releases it.)
                iconv(decode, nullptr, nullptr, nullptr, nullptr);
                if (iconv(decode, &in_ptr, &in_left, &wide_ptr, &wide_left) != (size_t)-1 &&
                    iconv(decode, nullptr, nullptr, &wide_ptr, &wide_left) != (size_t)-1 &&
                    wide_left == 0) {
                    wchar_t mapped = upper ? towupper(wide) : towlower(wide);
                    char out = 0, *out_ptr = &out;
                    wide_ptr = (char *)&mapped;
                    wide_left = sizeof mapped;
                    size_t out_left = 1;
                    if (iconv(encode, &wide_ptr, &wide_left, &out_ptr, &out_left) != (size_t)-1)
                        expected = std::string(1, out);
                }
                EXPECT_EQ(expected, ChangeCase(std::string(1, (char)byte), cs.id, upper))
                    << cs.glibc << " byte " << byte << (upper ? " upper" : " lower");
            }
        }
        iconv_close(decode);
        iconv_close(encode);
    }
}

// ---- Comparison

int32_t Compare(const std::string &a, CharsetId a_id, const std::string &b, CharsetId b_id,
                int32_t flags, int32_t *count = nullptr)
{
    return Charset_CompareTexts(a.data(), (int32_t)a.size(), a_id, b.data(), (int32_t)b.size(),
                                b_id, count, flags);
}

int Sign(int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST_F(CharsetCompareTest, CompareTextsResults)
{
    const int32_t kNoCase = COMPARE_NO_CASE, kPrefix = COMPARE_PREFIX, kUcs2 = COMPARE_UCS2;
    struct Case {
        const char *a;
        CharsetId a_id;
        const char *b;
        CharsetId b_id;
        int32_t flags;
        int sign;
    } cases[] = {
        // Character by character (UTF-8 on one side).
        {"ABC", CHARSET_US_ASCII, "abc", CHARSET_UTF8, kNoCase, 0},
        {"ABC", CHARSET_US_ASCII, "abc", CHARSET_UTF8, 0, -1},
        {"abcdef", CHARSET_UTF8, "abc", CHARSET_UTF8, kPrefix, 0},
        {"abc", CHARSET_UTF8, "abcdef", CHARSET_UTF8, kPrefix, -1},
        {"abcdef", CHARSET_UTF8, "abc", CHARSET_UTF8, 0, 1},
        {"\xC3\xA9t\xC3\xA9", CHARSET_UTF8, "\xE9t\xE9", CHARSET_ISO_8859_1, 0, 0},
        {"\xC3\xA9t\xC3\xA9", CHARSET_UTF8, "\xE9t\xE9", CHARSET_ISO_8859_1, kUcs2, 0},
        {"\xC3\x89T\xC3\x89", CHARSET_UTF8, "\xE9t\xE9", CHARSET_ISO_8859_1, kNoCase, 0},
        {"\xC3\x89T\xC3\x89", CHARSET_UTF8, "\xE9t\xE9", CHARSET_ISO_8859_1,
         kNoCase | kUcs2, 0},
        {"\xCE\xA3", CHARSET_UTF8, "\xF3", CHARSET_ISO_8859_7, kNoCase, 0},   // Σ σ
        {"stra\xC3\x9F" "e", CHARSET_UTF8, "STRASSE", CHARSET_UTF8, kNoCase, 1},
        // A character b's side cannot be recoded into: -1.
        {"\xE9", CHARSET_ISO_8859_1, "\xE2\x82\xAC", CHARSET_UTF8, 0, -1},
        // Both sides one byte a character: bytes, ASCII folding only.
        {"ABC", CHARSET_ISO_8859_1, "abc", CHARSET_WINDOWS_1252, kNoCase, 0},
        {"\xC9", CHARSET_ISO_8859_1, "\xE9", CHARSET_ISO_8859_1, kNoCase, -1},
        {"abcdef", CHARSET_ISO_8859_1, "abc", CHARSET_ISO_8859_1, kPrefix, 0},
        {"abc", CHARSET_ISO_8859_1, "abcdef", CHARSET_ISO_8859_1, kPrefix, -1},
        {"", CHARSET_UTF8, "a", CHARSET_UTF8, 0, -1},
        {"a", CHARSET_UTF8, "", CHARSET_UTF8, kPrefix, 0},
        // Before a malformed byte case-blind, after it byte by byte.
        {"AB\xFF" "cd", CHARSET_UTF8, "ab\xFF" "cd", CHARSET_UTF8, kNoCase, 0},
        {"ab\xFF" "cd", CHARSET_UTF8, "AB\xFF" "CD", CHARSET_UTF8, kNoCase, 1},
        // A malformed character on one side only: fewer well-formed characters.
        {"a\xFF", CHARSET_UTF8, "ab", CHARSET_UTF8, 0, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.sign, Sign(Compare(c.a, c.a_id, c.b, c.b_id, c.flags)))
            << c.a << " / " << c.b << " flags " << c.flags;
    // The exact differences the rules give.
    EXPECT_EQ(0x41 - 0x61, Compare("ABC", CHARSET_US_ASCII, "abc", CHARSET_UTF8, 0));
    EXPECT_EQ(0x63 - 0x43,
              Compare("ab\xFF" "cd", CHARSET_UTF8, "ab\xFF" "CD", CHARSET_UTF8, kNoCase));
}

TEST_F(CharsetCompareTest, CompareTextsEqualCount)
{
    int32_t count = -1;
    EXPECT_EQ(0, Compare("abc", CHARSET_UTF8, "", CHARSET_UTF8, COMPARE_PREFIX, &count));
    EXPECT_EQ(0, count);
    count = -1;
    EXPECT_EQ(-3, Compare("", CHARSET_UTF8, "abc", CHARSET_UTF8, COMPARE_PREFIX, &count));
    EXPECT_EQ(0, count);
    count = -1;
    Compare("abcd", CHARSET_ISO_8859_1, "abXYZ", CHARSET_ISO_8859_1, 0, &count);
    EXPECT_EQ(4, count);               // byte comparison: the smaller length
    count = -1;
    EXPECT_EQ(0, Compare("\xC3\xA9" "a\xFF" "b", CHARSET_UTF8, "\xC3\xA9" "A\xFF" "b",
                         CHARSET_UTF8, COMPARE_NO_CASE, &count));
    EXPECT_EQ(3, count);               // é, a, b: the malformed byte does not count
    count = -1;
    EXPECT_NE(0, Compare("\xC3\xA9" "a", CHARSET_UTF8, "\xC3\xA9" "b", CHARSET_UTF8, 0, &count));
    EXPECT_EQ(-1, count);              // stopped at a difference: left unwritten
}

TEST_F(CharsetCompareTest, CompareChars)
{
    DecodedChar e_latin1, e_utf8, euro;
    Charset_DecodeChar(&e_latin1, "\xE9", 1, CHARSET_ISO_8859_1);
    Charset_DecodeChar(&e_utf8, "\xC3\x89", 2, CHARSET_UTF8);           // É
    Charset_DecodeChar(&euro, "\xE2\x82\xAC", 3, CHARSET_UTF8);
    EXPECT_EQ(0, Charset_CompareChars(&e_latin1, &e_utf8, COMPARE_NO_CASE));
    EXPECT_EQ(0, Charset_CompareChars(&e_utf8, &e_latin1, COMPARE_NO_CASE | COMPARE_UCS2));
    EXPECT_LT(0, Charset_CompareChars(&e_latin1, &e_utf8, 0));          // é after É
    EXPECT_EQ(-1, Charset_CompareChars(&e_latin1, &euro, 0));           // € not in Latin-1
    EXPECT_NE(0, Charset_CompareChars(&euro, &e_latin1, 0));
}

TEST_F(CharsetCompareTest, CompareJapaneseAgainstUnicode)
{
    if (!JapaneseBuilt())
        GTEST_SKIP() << "Japanese charsets not built";
    // ア in Shift_JIS and in UTF-16BE.
    EXPECT_EQ(0, Compare("\x83\x41", CHARSET_SHIFT_JIS, std::string("\x30\xA2", 2),
                         CHARSET_UTF16BE, COMPARE_UCS2));
    EXPECT_EQ(0, Compare("\x83\x41", CHARSET_SHIFT_JIS, std::string("\x30\xA2", 2),
                         CHARSET_UTF16BE, 0));
    // Japanese characters compare as numbers: イ (83 43) after ア (83 41).
    EXPECT_EQ(2, Compare("\x83\x43", CHARSET_SHIFT_JIS, "\xE3\x82\xA2", CHARSET_UTF8, 0));
}

}  // namespace
