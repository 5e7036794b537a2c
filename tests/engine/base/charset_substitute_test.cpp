// Tests of conversion with the host's stand-ins for characters a target
// charset lacks: the stand-ins in place, the same bytes as Charset_Convert
// where the host gives none, and the routes the host is never asked on.
#include <string>
#include <utility>
#include <vector>

#include "charset_support.h"
#include "engine/base/charset_substitute.h"
#include "engine/base/charset_text.h"
#include "support/test_host.h"

namespace {

// What the host was asked: {code point, charset}.
std::vector<std::pair<int32_t, int32_t>> asked;

// A host's table: the copyright sign as "(c)" and the bullet as the
// katakana middle dot in Shift_JIS; U+2603 with an answer too long to use.
int stand_ins(int32_t code, int32_t charset, const char **text, int32_t *length)
{
    asked.push_back({code, charset});
    static const std::string too_long(CHARSET_SUBSTITUTE_MAX + 1, 'x');
    const char *t = nullptr;
    int32_t n = 0;
    if (charset == CHARSET_SHIFT_JIS && code == 0xA9)
        t = "(c)", n = 3;
    else if (charset == CHARSET_SHIFT_JIS && code == 0x2022)
        t = "\x81\x45", n = 2;
    else if (code == 0x2603)
        t = too_long.data(), n = (int32_t)too_long.size();
    if (!t)
        return 0;
    *text = t;
    *length = n;
    return 1;
}

int no_stand_in(int32_t code, int32_t charset, const char **, int32_t *)
{
    asked.push_back({code, charset});
    return 0;
}

class CharsetSubstituteTest : public MovingHeapTest {
protected:
    void SetUp() override
    {
        MovingHeapTest::SetUp();
        asked.clear();
    }
    void TearDown() override
    {
        HostSubstituteServices = HostSubstitutes{};
        MovingHeapTest::TearDown();
    }
};

struct Substituted {
    int32_t measured, result, consumed;
    std::string bytes;
};

Substituted ConvertSubstituting(CharsetId source, const std::string &input, CharsetId target)
{
    Substituted s;
    CharsetRange range = {input.data(), (int32_t)input.size()};
    s.measured = Charset_ConvertSubstituting(nullptr, &range, target, source);
    std::string buffer(s.measured > 0 ? (size_t)s.measured : 1, '\0');
    range = {input.data(), (int32_t)input.size()};
    s.result = Charset_ConvertSubstituting(buffer.data(), &range, target, source);
    s.consumed = range.length;
    s.bytes = buffer.substr(0, s.result > 0 ? (size_t)s.result : 0);
    return s;
}

std::string AppendSubstituted(CharsetId source, const std::string &input, CharsetId target)
{
    HandleString s = HStr_Create("", 0);
    if (!s)
        return "(no memory)";
    StrBuf buffer;
    StrBuf_Begin(s, &buffer);
    int ok = StrBuf_AppendSubstituted(s, &buffer, input.data(), (int32_t)input.size(), target, source);
    int32_t length = StrBuf_End(s, &buffer);
    std::string out = ok ? std::string((const char *)Heap_Lock(s), (size_t)length) : "(failed)";
    if (ok)
        Heap_Unlock(s);
    Heap_FreeHandleAndBlock(s);
    return out;
}

// "a(c)b" with a bullet and U+65E5, which Shift_JIS has, in UTF-8 and UTF-16BE.
const std::string kUtf8 = "a\xC2\xA9" "b\xE2\x80\xA2" "c\xE6\x97\xA5";
const std::string kUtf16 = std::string("\0a\0\xA9\0b\x20\x22\0c\x65\xE5", 12);
const std::string kSjisWith = "a(c)b\x81\x45" "c\x93\xFA";
const std::string kSjisWithout = "abc\x93\xFA";

// Each way in: with the host's stand-ins, and without a host (what every
// conversion gives: the characters are dropped).
TEST_F(CharsetSubstituteTest, CharactersShiftJisLacksGoAsTheHostsStandIns)
{
    struct Case {
        const char *what;
        CharsetId source;
        std::string input;
        bool host;
        std::string expected;
    } cases[] = {
        {"UTF-8 with a host", CHARSET_UTF8, kUtf8, true, kSjisWith},
        {"UTF-16BE with a host", CHARSET_UTF16BE, kUtf16, true, kSjisWith},
        {"UTF-8 without", CHARSET_UTF8, kUtf8, false, kSjisWithout},
        {"UTF-16BE without", CHARSET_UTF16BE, kUtf16, false, kSjisWithout},
    };
    for (const Case &c : cases) {
        HostSubstituteServices = HostSubstitutes{c.host ? stand_ins : nullptr};
        asked.clear();
        Substituted s = ConvertSubstituting(c.source, c.input, CHARSET_SHIFT_JIS);
        EXPECT_EQ(c.expected, s.bytes) << c.what;
        EXPECT_EQ((int32_t)c.input.size(), s.consumed) << c.what;
        EXPECT_GE(s.measured, s.result) << c.what;
        EXPECT_EQ(c.expected, AppendSubstituted(c.source, c.input, CHARSET_SHIFT_JIS)) << c.what;
        if (c.host) {
            // Only the two characters Shift_JIS lacks, by code point, once
            // for each conversion that writes (a measure asks nothing).
            const std::vector<std::pair<int32_t, int32_t>> two = {{0xA9, CHARSET_SHIFT_JIS},
                                                                  {0x2022, CHARSET_SHIFT_JIS}};
            EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{two[0], two[1], two[0], two[1]}),
                      asked)
                << c.what;
        }
    }
}

// Where the host gives nothing (or too much) the walk gives Charset_Convert's
// bytes: the same output and the same bytes consumed, malformed and
// incomplete characters included.
TEST_F(CharsetSubstituteTest, WithoutAStandInTheBytesAreCharsetConverts)
{
    struct Case {
        const char *what;
        CharsetId source;
        std::string input;
        CharsetId target;
    } cases[] = {
        {"UTF-8 to Shift_JIS", CHARSET_UTF8, kUtf8 + "\xE2\x98\x83 snow", CHARSET_SHIFT_JIS},
        {"UTF-8 malformed and cut", CHARSET_UTF8, "x\xFFy\xC3(z\xE6\x97", CHARSET_WINDOWS_1252},
        {"UTF-16BE lone surrogate", CHARSET_UTF16BE, std::string("\0a\xD8\x00\0b\x20\xAC", 8), CHARSET_WINDOWS_1252},
        {"UTF-8 to Big5 with C1 controls", CHARSET_UTF8, "\xC2\x85\xC2\x9F\xE4\xB8\xAD", CHARSET_BIG5},
        {"Shift_JIS to ISO-8859-1", CHARSET_SHIFT_JIS, "a\x93\xFA\xA9z", CHARSET_ISO_8859_1},
        {"windows-1251 to ISO-8859-1", CHARSET_WINDOWS_1251, "\xC0\xE0 a\xA0", CHARSET_ISO_8859_1},
        {"UTF-8 to EUC-KR", CHARSET_UTF8, "\xEA\xB0\x80\xC2\xA9\xE6\x97\xA5", CHARSET_EUC_KR},
    };
    HostSubstituteServices = HostSubstitutes{no_stand_in};
    for (const Case &c : cases) {
        Converted plain = Convert(c.source, c.input, c.target);
        Substituted s = ConvertSubstituting(c.source, c.input, c.target);
        EXPECT_EQ(plain.bytes, s.bytes) << c.what;
        EXPECT_EQ(plain.consumed, s.consumed) << c.what;
        EXPECT_GE(s.measured, s.result) << c.what;
        EXPECT_EQ(plain.bytes, AppendSubstituted(c.source, c.input, c.target)) << c.what;
    }
    EXPECT_FALSE(asked.empty()) << "the host was never asked";
    // An answer longer than a stand-in may be is not used.
    HostSubstituteServices = HostSubstitutes{stand_ins};
    EXPECT_EQ("ab", ConvertSubstituting(CHARSET_UTF8, "a\xE2\x98\x83" "b", CHARSET_SHIFT_JIS).bytes);
}

// Into a Unicode form, within one family and to or from a stateful charset
// the host is not asked: those conversions are Charset_Convert's.
TEST_F(CharsetSubstituteTest, RoutesThatKeepEveryCharacterOrCarryAStateAreNotAsked)
{
    struct Case {
        const char *what;
        CharsetId source;
        std::string input;
        CharsetId target;
    } cases[] = {
        {"into UTF-8", CHARSET_UTF16BE, kUtf16, CHARSET_UTF8},
        {"into UTF-16LE", CHARSET_UTF8, kUtf8, CHARSET_UTF16LE},
        {"Shift_JIS to EUC-JP", CHARSET_SHIFT_JIS, kSjisWith, CHARSET_EUC_JP},
        {"into ISO-2022-JP", CHARSET_UTF8, kUtf8, CHARSET_ISO_2022_JP},
        {"from ISO-2022-JP", CHARSET_ISO_2022_JP, "a\x1B$B%&\x1B(Bb", CHARSET_ISO_8859_1},
    };
    HostSubstituteServices = HostSubstitutes{stand_ins};
    for (const Case &c : cases) {
        Converted plain = Convert(c.source, c.input, c.target);
        Substituted s = ConvertSubstituting(c.source, c.input, c.target);
        EXPECT_EQ(plain.bytes, s.bytes) << c.what;
        EXPECT_EQ(plain.measured, s.measured) << c.what;
        EXPECT_EQ(plain.bytes, AppendSubstituted(c.source, c.input, c.target)) << c.what;
    }
    EXPECT_TRUE(asked.empty());
}

}  // namespace
