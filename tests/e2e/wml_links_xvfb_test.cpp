// wml_links_xvfb_test.cpp: WML decks in the browser program on Xvfb, with
// WML on (UseWML): a click on a deck's link runs its task. A go loads the
// deck it names (nginx sees the request, the window's title becomes the
// next card's), and an anchor with prev shows the first deck again. The
// page's menu on a link opens the address of the link's go in a new tab.
#include "e2e/wml_fixture.h"

#include <string>

namespace {

const char kLinkBlue[] = "#0000ff";

const char kFirst[] =
    "<?xml version=\"1.0\"?>\n<wml><card id=\"one\" title=\"First deck\"><p>"
    "<a href=\"second.wml?by=click\">next deck</a></p></card></wml>\n";
const char kSecond[] =
    "<?xml version=\"1.0\"?>\n<wml><card title=\"Second deck\"><p>a line<br/>another line<br/>"
    "<anchor>back again<prev/></anchor></p></card></wml>\n";

class WmlLinksOnXvfb : public WmlOnXvfb {
protected:
    void SetUp() override
    {
        WmlOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/wml/first.wml", kFirst));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/wml/second.wml", kSecond));
    }
    // Waits for the link blue lower than `below` on the screen; where it is in *box.
    void FindLink(ColourBox *box, int below = -1)
    {
        const std::string shot = x_.folder + "/screen.png";
        PageArea screen;
        screen.width = 480;
        screen.height = 640;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot) && FindColour(shot, screen, kLinkBlue, box) && box->pixels > 0 &&
                   box->y > below;
        })) << "no link drawn (screenshots in " << failed_folder() << ")";
    }
    static std::string Middle(const ColourBox &box)
    {
        return std::to_string(box.x + box.width / 2) + " " + std::to_string(box.y + box.height / 2);
    }
    // Waits for the link as FindLink does and clicks the middle of it.
    void ClickLink(ColourBox *box, int below = -1)
    {
        ASSERT_NO_FATAL_FAILURE(FindLink(box, below));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + Middle(*box) + " click 1"));
    }
    bool Requested(const std::string &uri)
    {
        return Xvfb_Poll(kPageMs, [&] {
            for (const NginxRequest &r : Nginx_Log(&nginx_))
                if (r.uri == uri)
                    return true;
            return false;
        });
    }
};

TEST_F(WmlLinksOnXvfb, ClickedLinksRunTheirTasks)
{
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/wml/first.wml"));
    StartBrowser();
    std::string seen;
    ASSERT_TRUE(TitleBecomes("First deck", &seen)) << seen;
    ColourBox first, second;
    ClickLink(&first);
    EXPECT_TRUE(Requested("/wml/second.wml?by=click")) << "the go asked for nothing";
    ASSERT_TRUE(TitleBecomes("Second deck", &seen)) << seen << " (screenshots in " << failed_folder() << ")";
    // The second deck's link stands two lines lower; prev shows the first deck.
    ClickLink(&second, first.y);
    EXPECT_TRUE(TitleBecomes("First deck", &seen)) << seen << " (screenshots in " << failed_folder() << ")";
}

// A right-click on the link opens the page's menu (a click the window did
// not take is made again while no menu shows); its first entry, Open in a
// new tab, loads the address of the link's go there.
TEST_F(WmlLinksOnXvfb, OpenInANewTabTakesTheLinksGoAddress)
{
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/wml/first.wml"));
    StartBrowser();
    std::string seen;
    ASSERT_TRUE(TitleBecomes("First deck", &seen)) << seen;
    ColourBox link;
    ASSERT_NO_FATAL_FAILURE(FindLink(&link));
    const int kRetryMs = 15000;
    bool shown = Xvfb_Poll(kPageMs, [&] {
        if (Xvfb_Run(&x_, "xdotool mousemove " + Middle(link) + " click 3") != 0)
            return false;
        return Xvfb_Poll(kRetryMs, [&] {
            for (const std::string &w : BrowserWindows())
                if (w != window_ && IsMenu(w))
                    return true;
            return false;
        });
    });
    ASSERT_TRUE(shown) << "no context menu (screenshots in " << failed_folder() << ")";
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Down Return"));
    EXPECT_TRUE(Requested("/wml/second.wml?by=click")) << "the new tab asked for nothing";
    EXPECT_TRUE(TitleBecomes("Second deck", &seen)) << seen << " (screenshots in " << failed_folder() << ")";
}

}  // namespace
