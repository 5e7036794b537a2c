// list_markers_test.cpp: the text of list markers against a Python
// reference, and the bounds of its buffer.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/layout/list_markers.h"
#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

const int32_t kTypes[] = {
    LIST_MARKER_DECIMAL,     LIST_MARKER_DECIMAL_LEADING_ZERO, LIST_MARKER_LOWER_ALPHA, LIST_MARKER_LOWER_LATIN,
    LIST_MARKER_LOWER_ROMAN, LIST_MARKER_UPPER_ALPHA,          LIST_MARKER_UPPER_LATIN, LIST_MARKER_UPPER_ROMAN,
    LIST_MARKER_DISC,        LIST_MARKER_CIRCLE,               LIST_MARKER_SQUARE,      LIST_MARKER_NONE,
    CSS_KW_BLOCK,   // a keyword that is no list-style-type: decimal
};
const int32_t kDirections[] = {CSS_KW_LTR, CSS_KW_RTL};

std::string Join(const std::vector<int64_t> &values)
{
    std::string out;
    for (int64_t v : values)
        out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

// The ordinals the marker rules single out, every value around the
// alphabet's and the numerals' edges, and a spread over the whole range.
std::vector<int64_t> Ordinals()
{
    std::vector<int64_t> n = {0, 1, 9, 10, 26, 27, 52, 53, 399, 400, 702, 703, -3, INT32_MIN, INT32_MAX,
                              INT32_MIN + 1, INT32_MAX - 1, -1, -9, -10, 18278, 18279, 475254, 475255,
                              12356630, 12356631, 321272406, 321272407};
    for (int64_t i = 2; i <= 40; i++)
        n.push_back(i);
    for (int64_t i = 41; i < 400; i += 7)
        n.push_back(i);
    for (int64_t v = 1000; v < INT32_MAX / 3; v = v * 3 + 17)
        n.push_back(v);
    return n;
}

struct Expected {
    int32_t type, ordinal, direction, number_length, total;
    std::string text;
};

std::vector<Expected> Reference(const std::vector<int64_t> &ordinals)
{
    std::vector<int64_t> types(std::begin(kTypes), std::end(kTypes));
    std::vector<int64_t> directions(std::begin(kDirections), std::end(kDirections));
    std::string command = "python3 " + TestPaths_Data() + "/list_markers/reference.py '" + Join(types) + "' '" +
                          Join(ordinals) + "' '" + Join(directions) + "'";
    std::istringstream lines(CommandOutput(command));
    std::vector<Expected> out;
    std::string line;
    while (std::getline(lines, line)) {
        Expected e;
        std::istringstream fields(line);
        std::string bracketed;
        fields >> e.type >> e.ordinal >> e.direction >> e.number_length >> e.total >> bracketed;
        e.text = bracketed.size() >= 2 ? bracketed.substr(1, bracketed.size() - 2) : "?";
        out.push_back(e);
    }
    return out;
}

// Every type, both directions, every ordinal: the text, the number part's
// length and the total length are the reference's, and the text ends
// inside the buffer with its NUL.
TEST(ListMarkerFormat, EqualsTheReference)
{
    std::vector<int64_t> ordinals = Ordinals();
    std::vector<Expected> expected = Reference(ordinals);
    ASSERT_EQ(std::size(kTypes) * ordinals.size() * std::size(kDirections), expected.size())
        << "python3 did not answer";
    for (const Expected &e : expected) {
        char text[LIST_MARKER_TEXT_ROOM + 8];
        std::memset(text, 0x7f, sizeof text);
        int32_t total = -1;
        int32_t length = ListMarker_Format(nullptr, e.type, e.ordinal, e.direction, text, &total);
        SCOPED_TRACE(std::to_string(e.type) + " " + std::to_string(e.ordinal) + " " + std::to_string(e.direction));
        EXPECT_EQ(e.text, std::string(text, (size_t)std::max(0, std::min<int32_t>(total, LIST_MARKER_TEXT_ROOM))));
        EXPECT_EQ(e.number_length, length);
        EXPECT_EQ(e.total, total);
        EXPECT_LE(total, (int32_t)LIST_MARKER_TEXT_LONGEST);
        EXPECT_EQ('\0', text[total]);
        for (size_t i = LIST_MARKER_TEXT_ROOM; i < sizeof text; i++)
            ASSERT_EQ(0x7f, text[i]) << "wrote past the buffer";
    }
}

// The cases the rules name, spelled out.
TEST(ListMarkerFormat, NamedCases)
{
    const struct {
        int32_t type, ordinal, direction;
        const char *text;
    } cases[] = {
        {LIST_MARKER_LOWER_ALPHA, 0, CSS_KW_LTR, "."},
        {LIST_MARKER_DECIMAL_LEADING_ZERO, 0, CSS_KW_LTR, "00."},
        {LIST_MARKER_DECIMAL, 0, CSS_KW_LTR, "0."},
        {LIST_MARKER_UPPER_ROMAN, 399, CSS_KW_LTR, "CCCXCIX."},
        {LIST_MARKER_UPPER_ROMAN, 400, CSS_KW_LTR, "400."},
        {LIST_MARKER_LOWER_LATIN, 27, CSS_KW_LTR, "aa."},
        {LIST_MARKER_LOWER_LATIN, 27, CSS_KW_RTL, ".aa"},
        {LIST_MARKER_DECIMAL, -3, CSS_KW_LTR, "-3."},
        {LIST_MARKER_DECIMAL_LEADING_ZERO, -3, CSS_KW_LTR, "-3."},
        {LIST_MARKER_DECIMAL, INT32_MIN, CSS_KW_LTR, "-2147483648."},
        {LIST_MARKER_DECIMAL_LEADING_ZERO, INT32_MIN, CSS_KW_RTL, ".-2147483648"},
        {LIST_MARKER_UPPER_ALPHA, INT32_MAX, CSS_KW_LTR, "FXSHRXW."},
    };
    for (const auto &c : cases) {
        char text[LIST_MARKER_TEXT_ROOM];
        int32_t total = 0;
        (void)ListMarker_Format(nullptr, c.type, c.ordinal, c.direction, text, &total);
        EXPECT_STREQ(c.text, text) << c.type << " " << c.ordinal;
        EXPECT_EQ((int32_t)std::strlen(c.text), total);
    }
}

// The letter and numeral writers count without a buffer what they write with one.
TEST(ListMarkerFormat, CountingWithoutBuffer)
{
    int32_t (*const writers[])(char *, int32_t) = {ListMarker_AlphaLower, ListMarker_AlphaUpper,
                                                    ListMarker_RomanLower, ListMarker_RomanUpper};
    for (auto write : writers) {
        for (int32_t n : {INT32_MIN, -1, 0, 1, 26, 27, 388, 399, 400, 703, INT32_MAX}) {
            char text[LIST_MARKER_TEXT_ROOM] = {};
            int32_t counted = write(nullptr, n);
            EXPECT_EQ(counted, write(text, n)) << n;
            EXPECT_EQ((size_t)counted, std::strlen(text)) << n;
        }
    }
}

}  // namespace
