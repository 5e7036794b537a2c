// navigation_e2e_test.cpp: the navigation keys in the browser program on
// Xvfb, checked in the screenshots a person would see.
//
// The arrows go through the engine's key navigation hook to the host's
// arrow record (two-dimensional, scrolling first): on a long page each
// press scrolls the page, and the opposite press brings the first screen
// back. Page Up and Home scroll the page back to its top. Links of real
// pages get no focus items in the browser yet (only the test stand-ins
// give them items), so the focus moving from link to link is tested with a
// real engine window in tests/shell/host/key_navigation_test.cpp instead.
#include "e2e/browser_fixture.h"

#include <string>

namespace {

// A page far taller than the screen, with coloured bands so that every
// scroll position looks different.
std::string LongPage()
{
    std::string body;
    const char *colours[] = {"#d04040", "#40a040", "#4040d0", "#c0c040", "#40c0c0", "#c040c0"};
    for (int i = 0; i < 60; i++)
        body += std::string("<div style='height:40px;background:") + colours[i % 6] + "'>band " +
                std::to_string(i) + "</div>";
    return body;
}

class NavigationOnXvfb : public BrowserOnXvfb {
protected:
    // A key press, then the screen once it settled.
    std::string Press(const std::string &key, const std::string &name)
    {
        const std::string shot = x_.folder + "/" + name + ".png";
        EXPECT_EQ(0, Xvfb_Run(&x_, "xdotool key " + key));
        WaitSettled();
        EXPECT_TRUE(Xvfb_Screenshot(&x_, shot));
        return shot;
    }
};

TEST_F(NavigationOnXvfb, ArrowsPageUpAndHomeScrollTheLongPage)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/long.html", Xvfb_MarkedPage(LongPage())));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/long.html"));
    ASSERT_NO_FATAL_FAILURE(StartBrowser());
    const std::string start = x_.folder + "/start.png";
    PageArea area;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, start) && Xvfb_PageArea(start, &area); }));
    // The page takes the keyboard: a click on it.
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(area.x + area.width / 2) + " " +
                                   std::to_string(area.y + area.height - 10) + " click 1"));
    WaitSettled();
    ASSERT_TRUE(Xvfb_Screenshot(&x_, start));
    const struct {
        const char *first, *back, *name;
    } pairs[] = {
        {"Down", "Up", "arrows"},
        {"Down", "Prior", "page-up"},
        {"Down", "Home", "home"},
    };
    for (const auto &p : pairs) {
        SCOPED_TRACE(p.name);
        const std::string moved = Press(p.first, std::string(p.name) + "-moved");
        EXPECT_GT(Xvfb_CompareAE(start, moved, 0), 0) << "the page did not scroll (screenshots in "
                                                       << failed_folder() << ")";
        const std::string back = Press(p.back, std::string(p.name) + "-back");
        EXPECT_EQ(0, Xvfb_CompareAE(start, back, 0)) << "the first screen did not come back (screenshots in "
                                                      << failed_folder() << ")";
    }
}

}  // namespace
