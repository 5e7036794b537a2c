// computed_page_test.cpp: qvparse --computed over small pages: each
// element's computed list after the cascade, the presentational styles and
// the stand-in fonts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

std::string Write(const std::string &name, const std::string &text)
{
    std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

// The computed lines printed under the element with the id.
std::vector<std::string> Under(const std::string &out, const std::string &id)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    bool inside = false;
    size_t depth = 0;
    while (std::getline(in, line)) {
        size_t at = line.find_first_not_of("| ");
        if (at == std::string::npos)
            continue;
        if (line[at] == '<') {
            inside = line.find(" id=\"" + id + "\">") != std::string::npos;
            depth = at;
        } else if (inside && line[at] == '~' && at == depth + 2) {
            lines.push_back(line.substr(at + 1));
        }
    }
    return lines;
}

bool Has(const std::vector<std::string> &lines, const std::string &line)
{
    for (const std::string &l : lines)
        if (l == line)
            return true;
    return false;
}

std::string Listed(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += "\n  " + l;
    return out;
}

TEST(ComputedPage, ComputedListsOfAStyledPage)
{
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
    for (const std::string &line : b)
        EXPECT_EQ(std::string::npos, line.find("margin-left")) << line;
}

}  // namespace
