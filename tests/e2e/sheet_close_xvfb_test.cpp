// sheet_close_xvfb_test.cpp: the bookmark and history sheets of the browser
// program on Xvfb, opened from the window's menu: each carries its page's
// title, closes by Escape and by its own bar button without opening
// anything, and then gives the main window back, which loads a typed
// address.
#include "e2e/browser_fixture.h"

namespace {

// The menu's entries, counted from the top: the five bars, then the
// bookmark and history sheets.
const int kMenuBookmarks = 5;
const int kMenuHistory = 6;
// The buttons of the sheet's bar along its bottom at 96 DPI: the sheet's
// own bar starts with its left key ("Open", ending the sheet with OK), the
// bookmark wall's bar reads "Up", "Menu", "Done".
const int kBarHeight = 26;
const int kSheetOpenX = 28;
const int kWallDoneX = 112;

struct SheetCase {
    const char *name;
    int menu_item;
    uint32_t visual;   // the VisualBookmark preference
    const char *title;
    int close_x;       // the bar button that ends the sheet
};

class SheetCloseOnXvfb : public BrowserOnXvfb, public ::testing::WithParamInterface<SheetCase> {
protected:
    // Opens the case's sheet from the menu; its window, once it has the
    // keyboard focus.
    std::string OpenSheet()
    {
        ChooseMenuItem(GetParam().menu_item);
        const std::string sheet = WaitDialog();
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return CommandLine("DISPLAY=" + x_.display + " xdotool getwindowfocus 2>/dev/null") == sheet;
        })) << "the sheet does not take the keyboard";
        return sheet;
    }
    bool Gone(const std::string &window)
    {
        return Xvfb_Poll(kPageMs, [&] {
            const std::vector<std::string> shown = BrowserWindows();
            return std::find(shown.begin(), shown.end(), window) == shown.end();
        });
    }
    // Types the address of a page titled "Typed <n>" into the main window
    // and waits for the window to show that title.
    void ExpectTypedAddressLoads(int n)
    {
        const std::string title = "Typed " + std::to_string(n), path = "/typed-" + std::to_string(n) + ".html";
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, path, "<html><head><title>" + title + "</title></head><body><p>" +
                                                       title + "</p></body></html>"));
        TypeAddress(Nginx_Url(&nginx_, path));
        std::string seen;
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return (seen = WindowName(window_)) == title + " - Quorvel Browser"; }))
            << "the main window shows \"" << seen << "\" (screenshots in " << failed_folder() << ")";
    }
};

// The start page is in the history, so the history page lists it; the
// bookmark pages start at the Favorites folder (the tree with the folder
// itself selected). Closing opens nothing: the start page stays shown
// until the typed address loads.
TEST_P(SheetCloseOnXvfb, EscapeAndItsButtonCloseItAndTheWindowTakesAnAddress)
{
    const SheetCase &c = GetParam();
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/start.html",
                                "<html><head><title>Start</title></head><body><p>Start</p></body></html>"));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/start.html"));
    SetPreference("VisualBookmark", c.visual);
    StartBrowser();
    std::string seen;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return (seen = WindowName(window_)) == "Start - Quorvel Browser"; })) << seen;

    std::string sheet = OpenSheet();
    ASSERT_FALSE(sheet.empty());
    EXPECT_EQ(c.title, WindowName(sheet));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Escape"));
    ASSERT_TRUE(Gone(sheet)) << "Escape leaves the sheet (screenshots in " << failed_folder() << ")";
    EXPECT_EQ("Start - Quorvel Browser", WindowName(window_));
    ExpectTypedAddressLoads(1);

    sheet = OpenSheet();
    ASSERT_FALSE(sheet.empty());
    EXPECT_EQ(c.title, WindowName(sheet));
    int width = 0, height = 0;
    ASSERT_TRUE(WindowSize(sheet, &width, &height));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + sheet + " " + std::to_string(c.close_x) + " " +
                                   std::to_string(height - kBarHeight / 2) + " click 1"));
    ASSERT_TRUE(Gone(sheet)) << "its button leaves the sheet (screenshots in " << failed_folder() << ")";
    EXPECT_EQ("Typed 1 - Quorvel Browser", WindowName(window_));
    ExpectTypedAddressLoads(2);
}

INSTANTIATE_TEST_SUITE_P(Sheets, SheetCloseOnXvfb,
                         ::testing::Values(SheetCase{"BookmarkWall", kMenuBookmarks, 1, "Bookmarks", kWallDoneX},
                                           SheetCase{"BookmarkTree", kMenuBookmarks, 0, "Bookmarks", kSheetOpenX},
                                           SheetCase{"History", kMenuHistory, 1, "History", kSheetOpenX}),
                         [](const ::testing::TestParamInfo<SheetCase> &info) { return info.param.name; });

}  // namespace
