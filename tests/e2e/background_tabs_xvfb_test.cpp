// background_tabs_xvfb_test.cpp: new tabs that open behind the shown one,
// in the browser program on Xvfb. With BackGroundNewTab on, a link to a new
// window (target="_blank") opens its page in a second tab while the first
// tab stays in front, and the address box keeps showing the first tab's
// address while the second page loads and after it has loaded.
#include "e2e/script_pages_fixture.h"

#include <string>

namespace {

const char kLinkColour[] = "#20a040";
// The right end of the top band that the loading indicator covers.
const int kIndicatorBandWidth = 40;

class BackgroundTabsOnXvfb : public ScriptPagesOnXvfb {
protected:
    std::string Address(const std::string &path) { return Nginx_Url(&nginx_, path); }
    bool Requested(const std::string &uri)
    {
        for (const NginxRequest &r : Nginx_Log(&nginx_))
            if (r.uri == uri)
                return true;
        return false;
    }
    // A click on the page area's blank bottom left corner: the page takes
    // the keyboard from the address box (and its caret).
    void ClickPageCorner(const PageArea &area)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(area.x + 8) + " " +
                                       std::to_string(area.y + area.height - 8) + " click 1"));
    }
};

TEST_F(BackgroundTabsOnXvfb, ALinkToANewWindowOpensBehindTheShownTab)
{
    Serve("/first.html",
          "<a href=\"/second.html\" target=\"_blank\" style=\"display:block; margin:20px 30px; height:60px; "
          "background:" + std::string(kLinkColour) + "\"></a>\n"
          "<p style=\"margin:20px 30px; font-size:18px\">The first page</p>\n",
          "#f0f0f0");
    // The second page asks for a picture once it is being laid out in its tab.
    Serve("/second.html",
          "<p style=\"margin:20px 30px; font-size:18px\">The second page</p>\n"
          "<img src=\"/second-picture.png\" width=\"20\" height=\"20\">\n",
          "#e0e0f0");
    SetPreference("BackGroundNewTab", 1u);
    // A link to a new window opens its tab without asking first.
    SetPreference("ConfirmAtOpen", 0u);
    StartOn("/first.html");
    ASSERT_FALSE(HasFailure());
    ExpectPageShown(Address("/first.html"));
    ASSERT_FALSE(HasFailure());

    // The address box showing the first page's address, off the keyboard.
    PageArea one_tab;
    ASSERT_TRUE(WaitArea(&one_tab));
    ClickPageCorner(one_tab);
    WaitSettled();
    const ScreenRect band{one_tab.x, 0, one_tab.width - kIndicatorBandWidth, one_tab.y};
    const std::string first_address = x_.folder + "/address-first.png";
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot_));
    ASSERT_TRUE(Cut(shot_, band, first_address));

    ClickOn(kLinkColour);
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Requested("/second-picture.png"); }))
        << "the second page was not laid out (screenshots in " << failed_folder() << ")";
    // The tab strip shows: the page area changed its place or size. (The
    // page map, which the second tab's load shows, may cover the area's top
    // right corner.)
    PageArea two_tabs;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot_) && Xvfb_PageArea(shot_, &two_tabs, std::string(), kUncoveredMarkerRows) &&
               (two_tabs.y != one_tab.y || two_tabs.height != one_tab.height);
    })) << "no tab strip (screenshots in " << failed_folder() << ")";
    ExpectPageShown(Address("/first.html"), kPageMapCorner);
    ASSERT_FALSE(HasFailure());
    // Once everything has loaded, the address is still the first page's.
    WaitSettled();
    EXPECT_TRUE(WaitScreenShows(band, first_address))
        << "the address box does not show " << Address("/first.html") << " (screenshots in " << failed_folder()
        << ")";
}

}  // namespace
