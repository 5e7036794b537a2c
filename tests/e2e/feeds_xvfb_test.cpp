// feeds_xvfb_test.cpp: an RSS 2.0 and an Atom 1.0 feed served by nginx
// on loopback, opened in the browser program on Xvfb: the feed view shows
// one link heading per item, in the feed's order; a click on a heading
// loads that item's page, which nginx sees requested and the window shows.
#include "e2e/browser_fixture.h"

#include <string>
#include <vector>

namespace {

const int kMarkerRows = 4;   // of the right marker, which the page map stands below

// The bands of rows holding link blue inside `area`, top to bottom, each
// with its horizontal extent (area coordinates).
bool LinkBands(const std::string &png, const PageArea &area, std::vector<ColourBox> *bands)
{
    int status = -1;
    std::string out = CommandOutput(
        "/usr/bin/python3 -c " +
            ShellQuote("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                       "x0, y0, w, h = map(int, sys.argv[2:6])\npx = im.load()\nband = None\n"
                       "def blue(p):\n    return p[0] < 60 and p[1] < 60 and p[2] > 190\n"
                       "for y in range(h):\n"
                       "    xs = [x for x in range(w) if blue(px[x0 + x, y0 + y])]\n"
                       "    if xs and band is None:\n        band = [min(xs), y, max(xs), y]\n"
                       "    elif xs:\n        band = [min(band[0], min(xs)), band[1], max(band[2], max(xs)), y]\n"
                       "    elif band is not None:\n        print(band[0], band[1], band[2] - band[0] + 1, y - band[1])\n"
                       "        band = None\n"
                       "if band is not None:\n    print(band[0], band[1], band[2] - band[0] + 1, h - band[1])\n") +
            " " + ShellQuote(png) + " " + std::to_string(area.x) + " " + std::to_string(area.y) + " " +
            std::to_string(area.width) + " " + std::to_string(area.height) + " 2>/dev/null",
        &status);
    bands->clear();
    if (status != 0)
        return false;
    size_t at = 0;
    while (at < out.size()) {
        ColourBox b;
        if (std::sscanf(out.c_str() + at, "%d %d %d %d", &b.x, &b.y, &b.width, &b.height) == 4)
            bands->push_back(b);
        size_t next = out.find('\n', at);
        at = next == std::string::npos ? out.size() : next + 1;
    }
    return true;
}

// nginx with the feed types: .rss and .atom files go out as their feeds.
const char kFeedTypes[] =
    "location ~ \\.rss$ { types { } default_type application/rss+xml; }\n"
    "location ~ \\.atom$ { types { } default_type application/atom+xml; }\n";

struct FeedCase {
    const char *name;
    const char *path;
    std::string (*text)(const std::string &base);
};

const char *const kItemTitles[] = {"Launch window opens", "Second stage lit", "Orbit reached"};
const int kItems = 3;

std::string RssFeed(const std::string &base)
{
    std::string items;
    for (int i = 0; i < kItems; i++)
        items += std::string("<item><title>") + kItemTitles[i] + "</title><link>" + base + "/item" +
                 std::to_string(i + 1) + ".html</link><description>Item " + std::to_string(i + 1) +
                 " of the feed.</description></item>\n";
    return "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Loopback News</title><link>" + base +
           "/</link><description>Served for the test.</description>\n" + items + "</channel></rss>\n";
}

std::string AtomFeed(const std::string &base)
{
    std::string entries;
    for (int i = 0; i < kItems; i++)
        entries += std::string("<entry><title>") + kItemTitles[i] + "</title><link href=\"" + base + "/item" +
                   std::to_string(i + 1) + ".html\"/><id>urn:test:" + std::to_string(i + 1) +
                   "</id><updated>2024-01-0" + std::to_string(i + 1) + "T10:00:00Z</updated><summary>Entry " +
                   std::to_string(i + 1) + " of the feed.</summary></entry>\n";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Loopback "
           "News</title><link href=\"" +
           base + "/\"/><id>urn:test:feed</id><updated>2024-01-03T10:00:00Z</updated>\n" + entries + "</feed>\n";
}

const FeedCase kFeeds[] = {
    {"Rss20", "/news.rss", RssFeed},
    {"Atom10", "/news.atom", AtomFeed},
};

class FeedsOnXvfb : public BrowserOnXvfb, public ::testing::WithParamInterface<FeedCase> {
protected:
    FeedsOnXvfb() : BrowserOnXvfb(kFeedTypes) {}
};

TEST_P(FeedsOnXvfb, ItemHeadingsShowAndLeadToTheirPages)
{
    const FeedCase &feed = GetParam();
    const std::string base = Nginx_Url(&nginx_, "");
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, feed.path, feed.text(base)));
    for (int i = 1; i <= kItems; i++)
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/item" + std::to_string(i) + ".html",
                                    Xvfb_MarkedPage("<p style='margin:20px'>Item page " + std::to_string(i) + "</p>")));
    // A marked page first: it tells where the page area lies.
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/page.html"));
    StartBrowser();
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"), kPageMapCorner);
    const std::string shot = x_.folder + "/screen.png";
    PageArea area;
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area, std::string(), kMarkerRows));
    // The page map may stand at the area's top right corner while a page
    // loads: its corner is left out.
    area.width -= kPageMapCorner;
    TypeAddress(Nginx_Url(&nginx_, feed.path));
    // The feed's own heading, then one heading per item.
    std::vector<ColourBox> bands;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && LinkBands(shot, area, &bands) && (int)bands.size() == kItems + 1;
    })) << bands.size() << " link headings (screenshots in " << failed_folder() << ")";
    // Each item heading shows its title: the titles are of falling length,
    // where the item URLs, which would stand for missing titles, are alike.
    for (int i = 2; i <= kItems; i++)
        EXPECT_GT(bands[i - 1].width, bands[i].width + 20) << "heading " << i;
    EXPECT_NE(std::string::npos, WindowName(window_).find("Loopback News")) << WindowName(window_);
    // The second item's heading leads to its page.
    const ColourBox &second = bands[2];
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(area.x + second.x + second.width / 2) + " " +
                                   std::to_string(area.y + second.y + second.height / 2) + " click 1"));
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        for (const NginxRequest &r : Nginx_Log(&nginx_))
            if (r.uri == "/item2.html")
                return true;
        return false;
    })) << "the item's page was never asked for";
    ExpectPageShown(Nginx_Url(&nginx_, "/item2.html"), kPageMapCorner);
    for (const NginxRequest &r : Nginx_Log(&nginx_))
        EXPECT_TRUE(r.uri != "/item1.html" && r.uri != "/item3.html") << r.uri;
}

INSTANTIATE_TEST_SUITE_P(Feeds, FeedsOnXvfb, ::testing::ValuesIn(kFeeds),
                         [](const ::testing::TestParamInfo<FeedCase> &info) { return std::string(info.param.name); });

}  // namespace
