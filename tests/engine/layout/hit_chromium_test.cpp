// hit_chromium_test.cpp: qvinput's "hit" against headless Chromium's
// document.elementFromPoint on a page in the box font (served over http,
// as Chromium loads fonts only so): overlapping positioned blocks, a
// float, a link in a paragraph, an image, a clipping block, hidden text
// and a relatively positioned span. The page's script writes the element
// at every point of a grid into the page that Chromium dumps; qvinput
// prints the hit record of the same points. One run of qvinput also shows
// the whole line of a hit on a link (flags, URL, link text) and a point
// beside it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/layout/hit_links.h"
#include "support/chromium_points.h"
#include "support/command_output.h"
#include "support/net_host.h"
#include "support/shell_quote.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

using Point = ChromiumPoint;

// The words of a "hit FLAGS ELEMENT URL TEXT" line.
struct HitLine {
    uint32_t flags = 0;
    std::string element, url, text;
};
bool ParseHit(const std::string &line, HitLine *out)
{
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word != "hit" || !(in >> out->flags >> out->element >> out->url))
        return false;
    std::getline(in, out->text);
    if (!out->text.empty() && out->text[0] == ' ')
        out->text.erase(0, 1);
    return true;
}

// Departures: none on this page. Both answer the hidden paragraph's
// ground below it (visibility hidden is never hit), the clipping block on
// its border and in its padding, and the root element outside the body.

TEST(HitChromium, QvinputHitNamesTheElementChromiumFinds)
{
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    LoopbackServer server;
    ASSERT_TRUE(LoopbackServer_Start(&server, {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                                               TestPaths_Data()}));
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/hit/points.html";
    std::map<Point, std::string> chromium = Chromium_ElementsAtPoints(url);
    std::string script = ::testing::TempDir() + "hit_chromium.txt";
    {
        std::ofstream out(script);
        for (const auto &entry : chromium)
            out << "hit " << entry.first.x << " " << entry.first.y << "\n";
    }
    int status = -1;
    std::vector<std::string> lines = CommandLines(TestPaths_Tools() + "/qvinput --size 240x320 --timeout 60 " +
                                                      ShellQuote(url) + " " + ShellQuote(script),
                                                  &status);
    LoopbackServer_Stop(&server);
    ASSERT_GT(chromium.size(), 1000u) << "Chromium wrote no grid";
    ASSERT_EQ(0, status) << ::testing::PrintToString(lines);
    std::vector<HitLine> hits;
    for (const std::string &line : lines) {
        HitLine h;
        if (ParseHit(line, &h))
            hits.push_back(h);
    }
    ASSERT_EQ(chromium.size(), hits.size());
    std::map<std::string, int> agreed;
    std::map<std::string, std::string> disagreed;   // "chromium -> qvinput" -> the first point
    size_t i = 0;
    for (const auto &[point, name] : chromium) {
        const HitLine &h = hits[i++];
        if (h.element == name)
            agreed[name]++;
        else
            disagreed.emplace(name + " -> " + h.element, std::to_string(point.x) + "," + std::to_string(point.y));
    }
    for (const auto &[pair, at] : disagreed)
        ADD_FAILURE() << "Chromium and qvinput disagree (" << pair << "), first at " << at;
    // Every element of the page was found somewhere by both.
    for (const char *id : {"a", "b", "f", "p1", "l1", "b1", "p2", "i1", "clip", "inner", "p3", "r", "body", "html"})
        EXPECT_GT(agreed[id], 0) << id;
}

TEST(HitChromium, QvinputPrintsTheLinkAndItsText)
{
    std::string script = ::testing::TempDir() + "hit_link.txt";
    // The image in a link, the link's text, and its paragraph beside the
    // text, below its line (no link).
    std::ofstream(script) << "hit 48 14\nhit 10 65\nhit 200 100\n";
    int status = -1;
    std::vector<std::string> lines = CommandLines(TestPaths_Tools() + "/qvinput --size 240x320 " +
                                                      ShellQuote(TestPaths_Data() + "/hit/links.html") + " " +
                                                      ShellQuote(script),
                                                  &status);
    ASSERT_EQ(0, status) << ::testing::PrintToString(lines);
    std::vector<HitLine> hits;
    for (const std::string &line : lines) {
        HitLine h;
        if (ParseHit(line, &h))
            hits.push_back(h);
    }
    ASSERT_EQ(3u, hits.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ(HIT_KIND_IMAGE | HIT_LINK, hits[0].flags);
    EXPECT_EQ("pic", hits[0].element);
    EXPECT_NE(std::string::npos, hits[0].url.find("/hit/target.html")) << hits[0].url;
    EXPECT_EQ("\"\"", hits[0].text);
    EXPECT_EQ(HIT_KIND_TEXT | HIT_LINK, hits[1].flags);
    EXPECT_EQ("textlink", hits[1].element);
    EXPECT_NE(std::string::npos, hits[1].url.find("/hit/other.html")) << hits[1].url;
    EXPECT_EQ("\"Some bold words\"", hits[1].text);
    EXPECT_EQ(HIT_KIND_BOX, hits[2].flags);
    EXPECT_EQ("p", hits[2].element);
    EXPECT_EQ("-", hits[2].url);
    EXPECT_EQ("-", hits[2].text);
}

}  // namespace
