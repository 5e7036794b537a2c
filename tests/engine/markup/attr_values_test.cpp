// attr_values_test.cpp: the attribute value parsers, one table of cases per
// parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/css_names.h"
#include "engine/markup/attr_values.h"

namespace {

// Lets a table row hold a null text: strlen must not be given null, so null becomes length 0 and
// the parser is called with (nullptr, 0). The length is in bytes and leaves out the terminator,
// since the parsers take text and length as a pair.
int32_t len(const char *text) { return text ? (int32_t)strlen(text) : 0; }

TEST(AttrValuesTest, Colours)
{
    // Text that is no colour name is read as hex digits cut into three parts of equal length,
    // rounded up, and a part gives its first two digits. "cornflower" has ten characters, so the
    // parts are "corn", "flow" and "er"; with non-digits as 0 they give c0, f0 and e0. Blanks and
    // control characters around the text are dropped first.
    struct {
        const char *text;
        uint32_t rgb;
    } cases[] = {
        {"", COLOR_NONE},
        {" red ", 0xff0000},
        {"\tLightGrey\n", 0xd3d3d3},
        {"cornflower", 0xc0f0e0},
        {"#ff0000", 0xff0000},
        {"#FfCc00", 0xffcc00},
        {"ffcc", 0xffcc00},            // parts "ff", "cc", ""
        {"#1234567", 0x124570},        // parts "123", "456", "7": 7 alone is 7 × 16
        {"#12345", 0x123450},
        {"#abc", 0},                   // fewer than four characters: black
        {"#fff", 0},
        {"#12", 0},
        {"zzzzzz", 0},                 // non-digits count as 0
        {"grey", 0x00e000},            // no colour name: "gr" "ey" ""
        {"#g1h2i3", 0x010203},
        {"##123456", 0x013460},        // one "#" is skipped: "#12" "345" "6"
        {" \x01#00ff00\x7f", 0x00ff00},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.rgb, Color_Parse(c.text, len(c.text))) << '"' << c.text << '"';
    EXPECT_EQ(COLOR_NONE, Color_Parse(nullptr, 0));
}

TEST(AttrValuesTest, InputTypes)
{
    // Code 0 answers both "text" and any word not in the table, so a caller cannot tell an unknown
    // type from a text field. Case and outer blanks are ignored, but the whole word must match:
    // "submit2" and "sub mit" fall back to 0.
    struct {
        const char *text;
        int32_t code;
    } cases[] = {
        {"text", 0}, {"PASSWORD", 1}, {"checkbox", 2}, {"radio", 3}, {" Submit ", 4},
        {"reset", 5}, {"file", 6}, {"hidden", 7}, {"image", 8}, {"button", 9},
        {"range", 0}, {"", 0}, {"submit2", 0}, {"sub mit", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.code, Html_InputTypeCode(c.text, len(c.text))) << c.text;
    EXPECT_EQ(0, Html_InputTypeCode(nullptr, 0));
}

TEST(AttrValuesTest, YesNo)
{
    // Both parsers run on the same rows. The first gives 2 for yes, 4 for no and 0 for anything
    // else. The second leans towards 1: it gives 0 for "no" or for a leading number equal to zero,
    // so "0abc" is 0, while "abc", an empty text and null are 1.
    struct {
        const char *text;
        int yes_no, yes_no_number;
    } cases[] = {
        {nullptr, 0, 1}, {"", 0, 1}, {"yes", 2, 1}, {" YES ", 2, 1}, {"no", 4, 0},
        {"\tNo", 4, 0}, {"0", 0, 0}, {"00", 0, 0}, {"-0", 0, 0}, {"0abc", 0, 0},
        {"5", 0, 1}, {"-3", 0, 1}, {"abc", 0, 1}, {"yess", 0, 1}, {"n o", 0, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.yes_no, Html_ParseYesNo(c.text, len(c.text))) << (c.text ? c.text : "null");
        EXPECT_EQ(c.yes_no_number, Html_ParseYesNoOrNumber(c.text, len(c.text)))
            << (c.text ? c.text : "null");
    }
}

TEST(AttrValuesTest, MediaLists)
{
    // The bits of the known items are joined, so "screen, print" gives 0x80 | 0x20 = 0xa0. Unknown
    // and empty items add nothing. An empty list therefore gives 0 and not the bit of "ALL", and
    // "ALL" sets its own bit without setting those of the other media.
    struct {
        const char *text;
        uint32_t bits;
    } cases[] = {
        {"screen, print", (1u << 7) | (1u << 5)},
        {"handheld and (color)", 1u << 4},
        {"ALL", 1},
        {",, tv ,,", 1u << 9},
        {"screen\tprojection", 1u << 7},     // the first word of an item counts
        {"aural,braille,embossed,tty", (1u << 1) | (1u << 2) | (1u << 3) | (1u << 8)},
        {"speech, unknown", 0},
        {"", 0},
        {" , ", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.bits, Media_Matches(c.text, len(c.text))) << c.text;
}

TEST(AttrValuesTest, HtmlLengths)
{
    // A percentage comes back in thousandths, with further digits cut off: "12.3456%" is 12345. A
    // plain number loses its fraction, so "12.5" is 12. "3000000%" would be 3000000000
    // thousandths, above 0x7fffffff, and is held at that limit.
    struct {
        const char *text;
        int refuse_relative;
        int ok;
        int32_t value;
        int percent;
    } cases[] = {
        {"12.5%", 0, 1, 12500, 1},
        {"12.5", 0, 1, 12, 0},
        {"12.3456%", 0, 1, 12345, 1},
        {".5%", 0, 1, 500, 1},
        {"7.%", 0, 1, 7000, 1},
        {"50%", 0, 1, 50000, 1},
        {"100px", 0, 1, 100, 0},
        {"3*", 0, 1, 3, 0},
        {"3*", 1, 0, 0, 0},
        {"3.5*", 1, 0, 0, 0},
        {"abc", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"-5", 0, 0, 0, 0},
        {"99999999999", 0, 1, 0x7fffffff, 0},
        {"3000000%", 0, 1, 0x7fffffff, 1},   // thousandths past 31 bits saturate
    };
    for (const auto &c : cases) {
        // No row expects -1, so a successful parse that leaves an output unwritten fails the
        // comparison below.
        int32_t value = -1;
        int percent = -1;
        EXPECT_EQ(c.ok, HtmlLength_Parse(c.text, len(c.text), c.refuse_relative, &value, &percent))
            << c.text;
        // The outputs of a refused text are not compared. The zeros in those rows fill the columns
        // and promise nothing about what the parser leaves there.
        if (c.ok) {
            EXPECT_EQ(c.value, value) << c.text;
            EXPECT_EQ(c.percent, percent) << c.text;
        }
    }
}

TEST(AttrValuesTest, Refresh)
{
    // The delay is in milliseconds but counts whole seconds, so "2.5" gives 2000. An empty address
    // differs from none: "3; Url=" gives a non-null pointer with length 0, while "3; foo=x" gives
    // null.
    struct {
        const char *text;
        int result;
        int32_t delay;
        const char *url;   // null: none
    } cases[] = {
        {"5; URL='next.html'", 1, 5000, "next.html"},
        {"2.5", 1, 2000, nullptr},
        {"x", 0, -1, nullptr},
        {"", 0, -1, nullptr},
        {"0", 1, 0, nullptr},
        {"  10 ;\turl = \"a b\" tail", 1, 10000, "a b"},
        {"3;url=http://x/y", 1, 3000, "http://x/y"},
        {"3; URL='open", 1, 3000, "open"},
        {"3; Url=", 1, 3000, ""},
        {"3; foo=x", 1, 3000, nullptr},
        {"3 url x", 1, 3000, nullptr},       // "=" must follow
        {"3,url=x", 1, 3000, nullptr},       // a comma is not skipped
        {"99999999999", 1, 0x7fffffff, nullptr},
    };
    for (const auto &c : cases) {
        // The starting values are ones that no row without an address expects, so such a row
        // passes only if the parser writes the delay, the pointer and the length itself, also when
        // it refuses the text as for "x".
        int32_t delay = 7, url_length = 7;
        const char *url = "";
        EXPECT_EQ(c.result, Meta_ParseRefresh(c.text, len(c.text), &delay, &url, &url_length))
            << c.text;
        EXPECT_EQ(c.delay, delay) << c.text;
        if (c.url) {
            // A null pointer must end the test here, because the next line builds a string from
            // it.
            ASSERT_NE(nullptr, url) << c.text;
            EXPECT_EQ(std::string(c.url), std::string(url, url_length)) << c.text;
        } else {
            EXPECT_EQ(nullptr, url) << c.text;
            EXPECT_EQ(0, url_length) << c.text;
        }
    }
}

TEST(AttrValuesTest, AlignCodes)
{
    // 207 is the answer for a word the parser does not know, and each parser treats the other's
    // words so: "top" is unknown to the align parser. Case is ignored but blanks are not trimmed,
    // so " left" gives 207. The last argument picks a second set of codes for left, right and
    // center; justify is 69 in both.
    struct {
        const char *text;
        int32_t valign, align, alternative;
    } cases[] = {
        {"middle", 85, 207, 207}, {"ABSMIDDLE", 85, 207, 207}, {"top", 151, 207, 207},
        {"texttop", 148, 207, 207}, {"bottom", 22, 207, 207}, {"absbottom", 147, 207, 207},
        {"baseline", 15, 207, 207}, {"left", 207, 74, 184}, {"Right", 207, 116, 185},
        {"center", 207, 25, 182}, {"justify", 207, 69, 69}, {" left", 207, 207, 207},
        {"top ", 207, 207, 207}, {"", 207, 207, 207}, {"centre", 207, 207, 207},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.valign, Html_ValignCode(c.text, len(c.text))) << c.text;
        EXPECT_EQ(c.align, Html_AlignCode(c.text, len(c.text), 0)) << c.text;
        EXPECT_EQ(c.alternative, Html_AlignCode(c.text, len(c.text), 1)) << c.text;
    }
    // These tie two of the bare numbers in the table to the keyword constants, so a renumbering of
    // the keywords shows up here.
    EXPECT_EQ(CSS_KW_MIDDLE, 85);
    EXPECT_EQ(CSS_KW_TEXT_BOTTOM, 147);
}

TEST(AttrValuesTest, CharsetLists)
{
    // The wanted charset wins wherever it stands in the list; otherwise the first known name is
    // taken. Asking "utf-8 iso-8859-1" for Shift_JIS therefore gives UTF-8. Blanks and commas both
    // separate names.
    struct {
        const char *text;
        CharsetId wanted;
        CharsetId found;   // CHARSET_NONE: null
    } cases[] = {
        {"utf-8 iso-8859-1", CHARSET_ISO_8859_1, CHARSET_ISO_8859_1},
        {"utf-8 iso-8859-1", CHARSET_SHIFT_JIS, CHARSET_UTF8},
        {"bogus,, Shift_JIS", CHARSET_UTF8, CHARSET_SHIFT_JIS},
        {"bogus x-unknown", CHARSET_UTF8, CHARSET_NONE},
        {"", CHARSET_UTF8, CHARSET_NONE},
        {" , ", CHARSET_UTF8, CHARSET_NONE},
        {"euc-jp,utf-8,euc-jp", CHARSET_UTF8, CHARSET_UTF8},
    };
    for (const auto &c : cases) {
        const CharsetDescriptor *d = Charset_FromList(c.text, len(c.text), c.wanted);
        EXPECT_EQ(c.found, d ? CharsetDescriptor_Id(d) : CHARSET_NONE) << c.text;
    }
}

TEST(AttrValuesTest, AttributePairs)
{
    struct {
        const char *text;
        const char *pairs;   // "name=value" or "name" (no value), joined by "|"
    } cases[] = {
        {"version=\"1.0\" encoding='utf-8' standalone=yes flag",
         "version=1.0|encoding=utf-8|standalone=yes|flag"},
        {"  href = \"a b.css\"\ttype=\"text/css\"  ", "href=a b.css|type=text/css"},
        {"empty=\"\" last", "empty=|last"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto &c : cases) {
        // The cursor keeps the place in the text from call to call, so each row needs a fresh one.
        AttributePairCursor cursor = {c.text, len(c.text), nullptr, 0, nullptr, 0};
        std::string got;
        int guard = 0;
        // The guard ends the loop at the 21st successful call, so a cursor that stops advancing
        // gives a wrong string instead of a hang.
        while (Markup_NextAttributePair(&cursor) && guard++ < 20) {
            if (!got.empty())
                got += "|";
            got += std::string(cursor.name, cursor.name_length);
            // A null value means that no value was given, while an empty one has a pointer and
            // length 0. That is how "last" and "empty=" come out differently.
            if (cursor.value)
                got += "=" + std::string(cursor.value, cursor.value_length);
        }
        EXPECT_EQ(std::string(c.pairs), got) << c.text;
    }
}

}  // namespace
