// computed_page_test.cpp: qvparse --computed over small pages: each
// element's computed list after the cascade, the presentational styles and
// the stand-in fonts; lengths beyond any page bounded, and that page laid
// out by qvrender.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/style/computed_style.h"
#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

// Returns the path, which goes on the tools' command line. The stream is a temporary, so it is
// closed and its text flushed by the end of that statement, before a tool opens the file. A second
// call with the same name overwrites the first file, and the caller removes it.
std::string Write(const std::string &name, const std::string &text)
{
    std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

// The computed lines printed under the element with the id.
std::vector<std::string> Under(const std::string &out, const std::string &id)
{
    // Reads the dump as a tree drawn with bars and spaces. An element line switches collecting on
    // or off by its id, and the lines marked with a tilde that follow are taken until the next
    // element line, so a child's values are not counted as its parent's. An unknown id gives an
    // empty list.
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    bool inside = false;
    size_t depth = 0;
    while (std::getline(in, line)) {
        // The first column past the tree drawing is the line's depth; a line made of drawing alone
        // has none and is skipped.
        size_t at = line.find_first_not_of("| ");
        if (at == std::string::npos)
            continue;
        if (line[at] == '<') {
            // The closing quote and bracket belong to the pattern: the id "a" does not match "ab",
            // and the id has to stand last in the tag.
            inside = line.find(" id=\"" + id + "\">") != std::string::npos;
            depth = at;
        } else if (inside && line[at] == '~' && at == depth + 2) {
            // Only marked lines exactly two columns deeper than the tag get here. The mark is cut
            // off, so the text starts with the property name.
            lines.push_back(line.substr(at + 1));
        }
    }
    return lines;
}

// Compares whole lines, so a right value with another origin does not count as found.
bool Has(const std::vector<std::string> &lines, const std::string &line)
{
    for (const std::string &l : lines)
        if (l == line)
            return true;
    return false;
}

// Used in failure messages only. Each line starts with a line break, so an empty list adds nothing
// to the message.
std::string Listed(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += "\n  " + l;
    return out;
}

TEST(ComputedPage, ComputedListsOfAStyledPage)
{
    // Values chain from a 16px font: a is 2em, so 32px, and its 1em margin uses that new size. b
    // is larger, 32 * 1.5 = 48px, and c indents by 1.5 * 32 = 48px. d halves 16px to 8px, so 2ex
    // is 2 * 4 = 8px and 150% is 12px.
    std::string page = Write("computed_page.html",
                             "<!DOCTYPE html><html><body>"
                             "<div id=a style='font-size: 2em; margin-left: 1em; color: red'>"
                             "<span id=b style='font-size: larger; font-weight: bolder'>x</span>"
                             "<p id=c>y</p></div>"
                             "<div id=d class=small>z</div></body></html>");
    std::string css = Write("computed_page.css",
                            ".small { font-size: 50%; padding-top: 2ex; line-height: 150% }\n"
                            "p { text-indent: 1.5em !important; font-weight: bold }\n");
    std::string out = CommandOutput(TestPaths_Tools() + "/qvparse --css " + css + " --computed " + page);
    // Both files are removed before the first assertion, because a failing ASSERT leaves the test
    // at once.
    std::remove(page.c_str());
    std::remove(css.c_str());
    ASSERT_NE(std::string::npos, out.find("<html>")) << out;

    const struct {
        const char *id;
        std::vector<std::string> lines;
    } cases[] = {
        {"a", {"font-size: 32px (origin 160)", "margin-left: 32px (origin 160)", "color: red (origin 160)"}},
        {"b", {"font-size: 48px (origin 160)", "font-weight: 600 (origin 160)", "color: red (origin 160)"}},
        {"c", {"font-size: 32px (origin 160)", "text-indent: 48px (origin 128)", "font-weight: 700 (origin 128)"}},
        {"d", {"font-size: 8px (origin 128)", "padding-top: 8px (origin 128)", "line-height: 12px (origin 128)"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> lines = Under(out, c.id);
        for (const std::string &want : c.lines)
            EXPECT_TRUE(Has(lines, want)) << c.id << " lacks " << want << " in" << Listed(lines);
    }
    // Inherited values keep their origin; margins are not inherited.
    std::vector<std::string> b = Under(out, "b");
    // The cases above have shown that b's list is not empty, so this loop does compare lines.
    for (const std::string &line : b)
        EXPECT_EQ(std::string::npos, line.find("margin-left")) << line;
}

// A table of lengths far beyond any page, in every unit, from style rules
// and from attributes: every computed length is within the bounds, and
// qvrender lays the page out and paints it (the test build stops at the
// first signed overflow or other undefined behaviour, so a sum that
// overflows fails the run).
TEST(ComputedPage, HugeLengthsAreBoundedAndLaidOut)
{
    // The largest signed 32-bit value: adding to it or multiplying it by a font size leaves the
    // 32-bit range.
    const std::string huge = "2147483647";
    // The nested em class multiplies by 1000 each time: 16px becomes 16000px in the cell f,
    // 16000000px in the span and passes the bound of 16777216px only in g. This tests a bound
    // reached by inheritance beside those reached by a single declaration.
    std::string page = Write(
        "huge_lengths.html",
        "<!DOCTYPE html><html><head><style>"
        ".em { font-size: 1000em } "
        "td { padding: " + huge + "px; border: " + huge + "em solid blue; width: " + huge + "% } "
        "#w { width: " + huge + "px; margin: -" + huge + "px; border: " + huge + "px solid red; "
        "padding: " + huge + "em; text-indent: " + huge + "em; line-height: " + huge + "px } "
        "#p { width: " + huge + "%; margin-left: " + huge + "%; font-size: " + huge + "px; "
        "letter-spacing: " + huge + "px; word-spacing: " + huge + "em; vertical-align: " + huge + "ex }"
        "</style></head><body>"
        "<table id=t border=" + huge + " cellpadding=" + huge + " cellspacing=" + huge + " width=" + huge + ">"
        "<tr><td id=f class=em>x <span class=em>y <span id=g class=em style='margin-left: " + huge +
        "em'>z</span></span></td><td id=w>w</td><td id=p>p</td></tr>"
        "<tr><td width=" + huge + "% height=" + huge + ">d</td>"
        "<td><img id=i width=" + huge + " height=" + huge + " hspace=" + huge + " vspace=" + huge +
        " style='margin: " + huge + "ex'></td></tr></table>"
        "<div id=d style='float: left; width: " + huge + "%; margin-right: " + huge + "em'>f</div>"
        "<p style='position: relative; left: " + huge + "%; top: -" + huge + "em'>r</p></body></html>");
    std::string out = CommandOutput(TestPaths_Tools() + "/qvparse --computed " + page);
    ASSERT_NE(std::string::npos, out.find("<html>")) << out;

    // Every number with a length or percentage unit, wherever it is.
    int lengths = 0;
    // Steps from one run of digits, dots and minus signs to the next and looks at the characters
    // behind it. The hyphen in a name such as font-size also starts a run, but no unit follows it,
    // so it is passed over.
    for (size_t at = 0; (at = out.find_first_of("-0123456789", at)) != std::string::npos;) {
        size_t end = out.find_first_not_of("-0123456789.", at);
        std::string unit = out.substr(end, 2);
        double value = std::strtod(out.c_str() + at, nullptr);
        if (unit == "px") {
            EXPECT_LE(std::abs(value), STYLE_MAX_LENGTH) << out.substr(at, end + 2 - at);
            lengths++;
        } else if (unit.substr(0, 1) == "%") {
            // The dump prints percent while the bound is in thousandths of a percent, hence the
            // factor: 16777.216% is 16777216.
            EXPECT_LE(std::abs(value) * 1000, STYLE_MAX_PERCENT) << out.substr(at, end + 1 - at);
            lengths++;
        }
        // The run holds at least one character, so the search moves forward each time and ends.
        at = end;
    }
    // Without a minimum count, a dump with no lengths in it would pass the scan.
    EXPECT_GT(lengths, 50);
    const std::string max = std::to_string(STYLE_MAX_LENGTH) + "px";
    // The origin tells which source won: 96 for the attributes, 128 for the style rules and 160
    // for the style attribute. Negative margins are bounded with their sign kept.
    const struct {
        const char *id;
        std::vector<std::string> lines;
    } cases[] = {
        {"t", {"border-spacing: " + max + " " + max + " (origin 96)", "border-top-width: " + max + " (origin 96)",
               "width: " + max + " (origin 96)"}},
        {"f", {"font-size: 16000px (origin 128)", "padding-left: " + max + " (origin 128)",
               "border-left-width: " + max + " (origin 128)", "width: 16777.216% (origin 128)"}},
        {"g", {"font-size: " + max + " (origin 128)", "margin-left: " + max + " (origin 160)"}},
        {"w", {"margin-top: -" + max + " (origin 128)", "padding-top: " + max + " (origin 128)",
               "text-indent: " + max + " (origin 128)", "line-height: " + max + " (origin 128)"}},
        {"p", {"font-size: " + max + " (origin 128)", "margin-left: 16777.216% (origin 128)"}},
        {"i", {"width: " + max + " (origin 96)", "margin-top: " + max + " (origin 160)"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> lines = Under(out, c.id);
        for (const std::string &want : c.lines)
            EXPECT_TRUE(Has(lines, want)) << c.id << " lacks " << want << " in" << Listed(lines);
    }

    for (const char *width : {"240", "800"}) {
        const std::string png = testing::TempDir() + "huge_lengths.png";
        // Starts as a failure, so a status that is never filled in cannot pass as success.
        int status = -1;
        std::string said = CommandOutput(TestPaths_Tools() + "/qvrender --width " + std::string(width) + " " + page +
                                             " " + png + " 2>&1",
                                         &status);
        EXPECT_EQ(0, status) << said;
        // Error output is merged into the text, so a report of undefined behaviour is caught even
        // when the exit status is 0.
        EXPECT_EQ(std::string::npos, said.find("runtime error")) << said;
        std::remove(png.c_str());
    }
    // Both widths render this same page, so it is removed only after the loop.
    std::remove(page.c_str());
}

}  // namespace
