// zoom_full_screen_xvfb_test.cpp: a page of text zoomed from the menu and
// then shown full screen, in the browser program on Xvfb. The page area
// must then equal qvcanvas's fresh paint of the page at that zoom and at
// the area's new size: no word left drawn a second time beside or over its
// new place by a paint of the old size.
#include "e2e/browser_fixture.h"

#include <string>

namespace {

// Lines of words that wrap differently at the window's two widths.
const char kTextBody[] =
    "<p style=\"margin:8px 12px; font-size:16px; color:#202020\">Zoomed words stand once: the quick brown fox "
    "jumps over the lazy dog while seven wizards quietly judge boxing matches.</p>\n"
    "<p style=\"margin:8px 12px; font-size:13px; color:#203080\">Pack my box with five dozen liquor jugs; "
    "sphinx of black quartz, judge my vow. How vexingly quick daft zebras jump.</p>\n"
    "<p style=\"margin:8px 12px; font-size:20px; color:#602020\">Bright vixens jump; dozy fowl quack.</p>\n";

// The menu's entries counted from its end (Exit is 1; the disabled "Search
// with" is passed over), and the places of the zoom items.
const int kMenuFromEndView = 8;
const int kMenuFromEndFullScreen = 12;
const int kViewZoom = 1;       // Text size, then Zoom
const int kZoom150 = 5;        // 25, 50, 75, 100, 125, then 150 %

class ZoomFullScreenOnXvfb : public BrowserOnXvfb {
protected:
    // Opens the menu, goes up `from_end` entries from its end, walks into
    // a sub-menu at each index of `path` in turn, and chooses the entry
    // reached; waits until the menu is gone.
    void ChooseFromEnd(int from_end, const std::vector<int> &path)
    {
        const std::string menu = OpenMenu();
        ASSERT_FALSE(menu.empty());
        for (int i = 0; i < from_end; i++)
            ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Up"));
        size_t menus = BrowserWindows().size();
        for (int index : path) {
            ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Right"));
            ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() > menus; })) << "no sub-menu";
            menus++;
            for (int i = 0; i < index; i++)
                ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Down"));
        }
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
        ExpectMenuGone(menu);
    }
};

TEST_F(ZoomFullScreenOnXvfb, ZoomedPageShownFullScreenIsOneFreshPaint)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/words.html", Xvfb_MarkedPage(kTextBody)));
    const std::string url = Nginx_Url(&nginx_, "/words.html");
    StartBrowser();
    WaitSettled();
    TypeAddress(url);
    ExpectPageShown(url);
    int width = 0, height = 0;
    ASSERT_TRUE(WindowSize(window_, &width, &height));

    ChooseFromEnd(kMenuFromEndView, {kViewZoom, kZoom150});
    ExpectPageShown(url, 0, "builtin", 150);
    ChooseFromEnd(kMenuFromEndFullScreen, {});
    // Full screen: the window takes the whole screen of 480 x 640.
    int full_width = 0, full_height = 0;
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] {
        return WindowSize(window_, &full_width, &full_height) && full_height > height;
    })) << "the window stays " << width << "x" << height;
    ExpectPageShown(url, 0, "builtin", 150);
}

}  // namespace
