// textpos_chromium_test.cpp: qvinput's "textpos" against headless
// Chromium's document.caretRangeFromPoint on a page in the box font
// (served over http, as Chromium loads fonts only so): wrapped, centred
// and indented lines, bold and italic words, a relatively positioned
// block, a float, a layer over the flow and a table, every text the only
// child of an element with an id. The page's script writes the caret
// position at every point of a grid into the page that Chromium dumps;
// qvinput prints the document position of the same points. Where both
// answer a position in text they must name the same element and offset.
//
// Off text the two differ by design: between paragraphs and beside blocks
// the engine answers a block edge (after the block above the point, or
// before the root element), where Chromium answers the nearest text; those
// points are not compared. One departure where both answer text: a point
// in the area a float's overflowing word reaches, in the rows of one of the
// float's lines, answers the end of that line (the float is searched
// before the flow and its extent holds the point), where Chromium answers
// the flow's line beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/net_host.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/headless_chromium.h"

namespace {

struct Caret {
    int32_t x, y;
    std::string element, offset;   // "-" off text
};

// The "@T x y ELEMENT OFFSET" lines of the dumped page.
std::vector<Caret> ChromiumCarets(const std::string &url)
{
    std::vector<Caret> out;
    std::vector<std::string> lines =
        CommandLines(HeadlessChromium() + "--no-sandbox --disable-gpu --no-first-run "
                     "--window-size=240,320 --virtual-time-budget=5000 --dump-dom " +
                     ShellQuote(url) + " 2>/dev/null");
    for (const std::string &line : lines) {
        if (line.rfind("@T ", 0) != 0 && line.find("<pre>@T ") == std::string::npos)
            continue;
        std::istringstream in(line.substr(line.find("@T ") + 3));
        Caret c;
        if (in >> c.x >> c.y >> c.element >> c.offset) {
            c.offset = c.offset.substr(0, c.offset.find('<'));   // the last line runs into the closing tags
            out.push_back(c);
        }
    }
    return out;
}

TEST(TextPositionChromium, QvinputTextPositionsAgreeWithChromiumCarets)
{
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    LoopbackServer server;
    ASSERT_TRUE(LoopbackServer_Start(&server, {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                                               TestPaths_Data()}));
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/textpos/points.html";
    std::vector<Caret> chromium = ChromiumCarets(url);
    std::string script = ::testing::TempDir() + "textpos_chromium.txt";
    {
        std::ofstream out(script);
        for (const Caret &c : chromium)
            out << "textpos " << c.x << " " << c.y << "\n";
    }
    int status = -1;
    std::vector<std::string> lines = CommandLines(TestPaths_Tools() + "/qvinput --size 240x320 --timeout 60 " +
                                                      ShellQuote(url) + " " + ShellQuote(script),
                                                  &status);
    std::remove(script.c_str());
    LoopbackServer_Stop(&server);
    ASSERT_GT(chromium.size(), 5000u) << "Chromium wrote no grid";
    ASSERT_EQ(0, status) << ::testing::PrintToString(lines);
    std::vector<std::vector<std::string>> ours;
    for (const std::string &line : lines) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        if (!words.empty() && words[0] == "textpos")
            ours.push_back(words);
    }
    ASSERT_EQ(chromium.size(), ours.size());
    std::map<std::string, int> agreed;
    int float_departures = 0;
    for (size_t i = 0; i < chromium.size(); i++) {
        const Caret &c = chromium[i];
        const std::vector<std::string> &q = ours[i];
        if (c.element == "-" || q.size() != 4 || q[1] != "text")
            continue;
        if (q[2] == c.element && q[3] == c.offset) {
            agreed[c.element]++;
            continue;
        }
        if (q[2] == "s6" && c.element == "s7") {
            float_departures++;
            continue;
        }
        ADD_FAILURE() << "at " << c.x << "," << c.y << " Chromium answers " << c.element << " " << c.offset
                      << ", qvinput " << q[2] << " " << q[3];
    }
    for (const char *id : {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10"})
        EXPECT_GT(agreed[id], 20) << id;
    EXPECT_LT(float_departures, 40) << "the float's overflow is a few columns wide";
}

}  // namespace
