// frame_bars_xvfb_test.cpp: the bars, the page area and full screen of the
// browser program on Xvfb, driven through its real menu with xdotool.
//
// The page area is found by the test page's corner markers; each bar the
// menu shows adds one band row above it, so the area's top tells which
// bars are up. The menu is opened by its button at the left of the menu
// bar (the window's bottom edge) and an item is chosen with the arrow keys.
#include "e2e/browser_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The menu's items in order, as the arrow keys reach them.
enum MenuItem { ITEM_ADDRESS_BAR, ITEM_SEARCH_BAR, ITEM_FIND_BAR, ITEM_AUTO_CRUISE_BAR, ITEM_FULL_SCREEN };

// One band row of the rebar at 96 DPI.
const int kBandRow = 24;
// The screen and the frame outside full screen: the screen less a band of
// 26 pixels at the top and at the bottom.
const int kScreenWidth = 480, kScreenHeight = 640, kShellBand = 26;

// The page's last box: its colour and height.
const char kLastBoxColour[] = "#20a040";
const int kLastBoxHeight = 24;

struct WindowBox {
    int x = 0, y = 0, width = 0, height = 0;
};

// "#rrggbb" as a number.
unsigned long Rgb(const std::string &text) { return std::strtoul(text.c_str() + 1, nullptr, 16); }

// Two colours alike within 8 per channel (the canvas has 5-6-5 pixels).
bool Near(unsigned long a, unsigned long b)
{
    for (int shift : {0, 8, 16})
        if (std::abs((int)((a >> shift) & 0xff) - (int)((b >> shift) & 0xff)) > 8)
            return false;
    return true;
}

class FrameBarsOnXvfb : public BrowserOnXvfb {
protected:
    // The window's place and size on the screen; false when it is gone.
    bool Geometry(WindowBox *box)
    {
        std::string shell = CommandOutput("DISPLAY=" + x_.display + " xdotool getwindowgeometry --shell " + window_);
        size_t x = shell.find("X="), y = shell.find("Y="), w = shell.find("WIDTH="), h = shell.find("HEIGHT=");
        return x != std::string::npos && y != std::string::npos && w != std::string::npos &&
               h != std::string::npos && std::sscanf(shell.c_str() + x, "X=%d", &box->x) == 1 &&
               std::sscanf(shell.c_str() + y, "Y=%d", &box->y) == 1 &&
               std::sscanf(shell.c_str() + w, "WIDTH=%d", &box->width) == 1 &&
               std::sscanf(shell.c_str() + h, "HEIGHT=%d", &box->height) == 1;
    }
    // Waits until the window has the given height.
    bool WaitHeight(int height)
    {
        WindowBox box;
        return Xvfb_Poll(kPageMs, [&] { return Geometry(&box) && box.height == height; });
    }

    // The page area of a fresh screenshot; false while the markers do not show.
    bool Area(PageArea *area)
    {
        const std::string shot = x_.folder + "/screen.png";
        return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, area);
    }
    // Waits until the page area's top is at `top` on the screen.
    ::testing::AssertionResult WaitAreaTop(int top)
    {
        PageArea area;
        if (Xvfb_Poll(kPageMs, [&] { return Area(&area) && area.y == top; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the page area's top is " << area.y << ", not " << top;
    }

    // Clicks into the page (the canvas takes the keyboard) and presses a key.
    void KeyInPage(const std::string &key)
    {
        WindowBox box;
        ASSERT_TRUE(Geometry(&box));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window_ + " " + std::to_string(box.width / 2) +
                                       " " + std::to_string(box.height / 2) + " click 1"));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key " + key));
    }

    // The longest run of rows of the screenshot's column x that have the
    // colour (a run, so that a picture of the bars with a pixel of that
    // colour does not count).
    int RowsOfColour(const std::string &shot, int x, unsigned long colour)
    {
        std::vector<std::string> lines =
            CommandLines("convert " + ShellQuote(shot) + " -crop 1x" + std::to_string(kScreenHeight) + "+" +
                         std::to_string(x) + "+0 +repage -depth 8 txt:- 2>/dev/null");
        int run = 0, longest = 0;
        for (const std::string &line : lines) {
            size_t hash = line.find('#');
            if (hash == std::string::npos || line.compare(0, 1, "#") == 0)
                continue;   // the header line
            run = Near(Rgb(line.substr(hash, 7)), colour) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    }

    // Starts the browser on a marked page and waits until it shows; the
    // page area's top.
    int StartOnPage(const std::string &path, const std::string &body)
    {
        EXPECT_TRUE(Nginx_WriteFile(&nginx_, path, Xvfb_MarkedPage(body)));
        SetPreference("StartPageURL", Nginx_Url(&nginx_, path));
        StartBrowser();
        PageArea area;
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return Area(&area); })) << "the page does not show";
        return area.y;
    }
};

// The page ends at the top of the menu bar: End brings the page's last box
// whole into view above it.
TEST_F(FrameBarsOnXvfb, EndShowsTheLastBoxAboveTheMenuBar)
{
    const std::string body = "<div style=\"height:2000px; background:#e0e0e0\"></div>"
                             "<div style=\"height:" +
                             std::to_string(kLastBoxHeight) + "px; background:" + kLastBoxColour + "\"></div>";
    StartOnPage("/long.html", body);
    KeyInPage("End");
    // End again at each look: the first may come before the page's layout ends.
    const std::string shot = x_.folder + "/screen.png";
    int rows = 0;
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Run(&x_, "xdotool key End") == 0 && Xvfb_Screenshot(&x_, shot) &&
               (rows = RowsOfColour(shot, kScreenWidth / 2, Rgb(kLastBoxColour))) >= kLastBoxHeight;
    })) << rows << " rows of the last box show, not " << kLastBoxHeight;
}

// Each bar's menu item shows its bar: one more band row above the page.
TEST_F(FrameBarsOnXvfb, EachBarItemOfTheMenuShowsItsBar)
{
    int top = StartOnPage("/page.html", kPageBody);
    const struct {
        MenuItem item;
        const char *name;
    } bars[] = {
        {ITEM_SEARCH_BAR, "search bar"}, {ITEM_FIND_BAR, "find bar"}, {ITEM_AUTO_CRUISE_BAR, "auto-cruise bar"}};
    for (const auto &bar : bars) {
        ChooseMenuItem(bar.item);
        top += kBandRow;
        ASSERT_TRUE(WaitAreaTop(top)) << bar.name << " shown";
    }
    // Chosen again, each hides its bar.
    for (const auto &bar : bars) {
        ChooseMenuItem(bar.item);
        top -= kBandRow;
        ASSERT_TRUE(WaitAreaTop(top)) << bar.name << " hidden";
    }
}

// Full screen takes the whole screen. F1 (a soft key) leaves it for the
// menu it opens, and closing that menu brings full screen back; Escape
// leaves it.
TEST_F(FrameBarsOnXvfb, FullScreenIsLeftByF1AndByEscape)
{
    StartOnPage("/page.html", kPageBody);
    const int normal = kScreenHeight - 2 * kShellBand;
    ASSERT_TRUE(WaitHeight(normal));
    ChooseMenuItem(ITEM_FULL_SCREEN);
    ASSERT_TRUE(WaitHeight(kScreenHeight)) << "no full screen";
    KeyInPage("F1");
    ASSERT_TRUE(WaitHeight(normal)) << "full screen stays for F1";
    WindowBox box;
    ASSERT_TRUE(Geometry(&box));
    EXPECT_EQ(kShellBand, box.y);
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() > 1; })) << "F1 opened no menu";
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Escape"));
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() == 1; })) << "the menu stays";
    ASSERT_TRUE(WaitHeight(kScreenHeight)) << "full screen not back after the menu";
    KeyInPage("Escape");
    ASSERT_TRUE(WaitHeight(normal)) << "full screen stays for Escape";
    ASSERT_TRUE(Geometry(&box));
    EXPECT_EQ(kShellBand, box.y);
}

// A hidden address bar stays hidden after a restart: the preference is
// written at exit and the page starts one band row higher.
TEST_F(FrameBarsOnXvfb, HiddenAddressBarSurvivesARestart)
{
    int top = StartOnPage("/page.html", kPageBody);
    ChooseMenuItem(ITEM_ADDRESS_BAR);
    ASSERT_TRUE(WaitAreaTop(top - kBandRow)) << "address bar hidden";
    ChooseExitFromMenu();
    ASSERT_EQ(0, Xvfb_WaitExit(&x_, browser_, kStartMs));

    HKEY key = nullptr;
    uint32_t bits = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\BrowserPref", &key));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryDword(key, QStringLiteral("LocationBar"), &bits));
    RegCloseKey(key);
    Registry_Close();
    EXPECT_EQ(0u, bits & 1) << "LocationBar " << bits;

    StartBrowser();
    EXPECT_TRUE(WaitAreaTop(top - kBandRow)) << "after the restart";
}

}  // namespace
