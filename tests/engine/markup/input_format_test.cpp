// input_format_test.cpp: input-format masks: their length, and values
// checked in several charsets.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/markup/input_format.h"

namespace {

TEST(InputFormatTest, CodeLetters)
{
    for (int c = 0; c < 256; c++)
        EXPECT_EQ(strchr("AaNnXxMm", c) && c != 0 ? 1 : 0, InputFormat_IsCode((uint32_t)c)) << c;
    EXPECT_EQ(0, InputFormat_IsCode(0x141));   // 'A' + 256
}

TEST(InputFormatTest, MaxLength)
{
    struct {
        const char *mask;
        int32_t length;
    } cases[] = {
        {"NNN", 3}, {"A*a", 1}, {"N3N", 4}, {"N3NA", -1}, {"", 0}, {"\\x", 1}, {"a\\-A", 3},
        {"\\", -1}, {"*N", 0}, {"12N", 12}, {"*", -1}, {"3", -1}, {"*NN", -1}, {"Q", -1},
        {"N N", -1}, {"99999999999X", 0x7fffffff}, {"Mm", 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.length, InputFormat_MaxLength(c.mask, (int32_t)strlen(c.mask))) << c.mask;
    EXPECT_EQ(0, InputFormat_MaxLength(nullptr, 3));
}

TEST(InputFormatTest, Check)
{
    struct {
        const char *mask;
        const char *value;
        CharsetId charset;
        int fits;
    } cases[] = {
        {"NNN", "123", CHARSET_UTF8, 1},
        {"NNN", "12", CHARSET_UTF8, 0},
        {"NNN", "1234", CHARSET_UTF8, 0},
        {"NNN", "1 3", CHARSET_UTF8, 1},          // N takes spaces
        {"NNN", "1a3", CHARSET_UTF8, 0},
        {"*N", "", CHARSET_UTF8, 1},
        {"*N", "2024", CHARSET_UTF8, 1},
        {"*N", "20a4", CHARSET_UTF8, 0},
        {"A*a", "Abc", CHARSET_UTF8, 1},
        {"A*a", "A", CHARSET_UTF8, 1},
        {"A*a", "abc", CHARSET_UTF8, 0},
        {"A*a", "", CHARSET_UTF8, 0},
        {"\\-NN", "-12", CHARSET_UTF8, 1},
        {"\\-NN", "+12", CHARSET_UTF8, 0},
        {"3X", "AB1", CHARSET_UTF8, 1},
        {"3X", "ab1", CHARSET_UTF8, 0},
        {"3X", "AB", CHARSET_UTF8, 0},
        {"n", "$", CHARSET_UTF8, 1},              // symbols for n, not for N
        {"N", "$", CHARSET_UTF8, 0},
        {"x", "q", CHARSET_UTF8, 1},
        {"x", "Q", CHARSET_UTF8, 0},
        {"M", "\x01", CHARSET_UTF8, 0},           // controls are in no class
        {"m", "\xc3\xa9", CHARSET_UTF8, 1},       // U+00E9 is a lower-case letter
        {"A", "\xc3\xa9", CHARSET_UTF8, 0},
        {"A", "\xc3\x89", CHARSET_UTF8, 1},       // U+00C9
        {"a", "\xe9", CHARSET_ISO_8859_1, 1},
        {"N", "\xc2\xa0", CHARSET_UTF8, 1},       // no-break space
        {"A", "\xc2\xad", CHARSET_UTF8, 0},       // soft hyphen: no class
        {"N", "\xe6\x97\xa5", CHARSET_UTF8, 1},   // above 255: fits every code letter
        {"N", "\x93\xfa", CHARSET_SHIFT_JIS, 1},
        {"NN", "\x93\xfa" "1", CHARSET_SHIFT_JIS, 1},
        {"\\x", "\xe6\x97\xa5", CHARSET_UTF8, 0}, // an escaped character must match exactly
        {"\\\xe9", "\xc3\xa9", CHARSET_UTF8, 1},
        {"N", "12", CHARSET_UTF8, 0},
        {"*m", "anything at all \x01", CHARSET_UTF8, 1},
        {"*M", "", CHARSET_UTF8, 1},
        {"", "x", CHARSET_UTF8, 1},
        {"NQ", "1zzz", CHARSET_UTF8, 1},           // an unknown mask character: the value stands
        {"NQ", "a", CHARSET_UTF8, 0},              // unless a character failed before it
        {"N\\", "1", CHARSET_UTF8, 1},
        {"N3NA", "1234A", CHARSET_UTF8, 1},        // a count element not last is unknown
        {"2N", "12", 99, 1},                       // an unknown charset: the default descriptor
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.fits, InputFormat_Check(c.value, (int32_t)strlen(c.value), c.mask,
                                            (int32_t)strlen(c.mask), c.charset))
            << c.mask << " / " << c.value;
    EXPECT_EQ(1, InputFormat_Check("x", 1, nullptr, 5, CHARSET_UTF8));
}

}  // namespace
