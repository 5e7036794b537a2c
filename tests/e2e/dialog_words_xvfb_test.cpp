// dialog_words_xvfb_test.cpp: what a person reads and presses in the
// browser's dialogs and on its pages on Xvfb. The bookmark dialog's OK lies
// on its menu bar along the dialog's bottom edge, below its labelled
// fields, and saves the bookmark when pressed there; a script the time
// limit ends is told on the page's status.
#include "e2e/browser_fixture.h"

#include <QFileInfo>

#include "port/folders.h"

namespace {

// The visual bookmark wall's bar along its bottom at 96 DPI holds Up,
// then its menu button centred at kWallMenuX.
const int kMenuBarHeight = 26;
const int kWallMenuX = 62;

using DialogWordsOnXvfb = BrowserOnXvfb;

// The page's title names the bookmark; the wall's menu item "Add this page"
// (its second) opens the bookmark dialog; a click just inside the dialog's
// bottom left corner, where its bar's first button (OK) lies, saves it.
TEST_F(DialogWordsOnXvfb, BookmarkDialogsOkAtItsBottomEdgeSaves)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/shop.html",
                                "<html><head><title>Shop front</title></head><body><p>The shop</p></body></html>\n"));
    SetPreference("VisualBookmark", 1u);
    StartBrowser({Nginx_Url(&nginx_, "/shop.html")});
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return WindowName(window_).find("Shop front") != std::string::npos; }))
        << WindowName(window_);
    const std::string sheet = OpenItemSheet();
    ASSERT_FALSE(sheet.empty());
    int sheet_width = 0, sheet_height = 0;
    ASSERT_TRUE(WindowSize(sheet, &sheet_width, &sheet_height));
    // The wall's menu: its window appears, then Down twice and Return.
    std::string menu;
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] {
        if (Xvfb_Run(&x_, "xdotool mousemove --window " + sheet + " " + std::to_string(kWallMenuX) + " " +
                              std::to_string(sheet_height - kMenuBarHeight / 2) + " click 1") != 0)
            return false;
        return Xvfb_Poll(15000, [&] {
            for (const std::string &w : BrowserWindows())
                if (w != window_ && w != sheet && IsMenu(w))
                    menu = w;
            return !menu.empty();
        });
    })) << "no menu on the wall";
    for (const char *key : {"Down", "Down", "Return"})
        ASSERT_EQ(0, Xvfb_Run(&x_, std::string("xdotool key ") + key));
    std::string dialog;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        for (const std::string &w : Dialogs())
            if (w != sheet && !IsMenu(w))
                dialog = w;
        return !dialog.empty();
    })) << "no bookmark dialog (screenshots in " << failed_folder() << ")";
    int dialog_width = 0, dialog_height = 0;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return WindowSize(dialog, &dialog_width, &dialog_height) && dialog_height > 0; }));
    WaitSettled();
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + dialog + " 12 " + std::to_string(dialog_height - 8) +
                                   " click 1"));
    const QString saved = Port_FavoritesFolder() + "/Shop front.url";
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return QFileInfo::exists(saved); }))
        << "no bookmark written by the bar's OK (screenshots in " << failed_folder() << ")";
}

// The status shows in the tool-tip colour of the window's style.
const char kStatusColour[] = "#ffffdc";

// An endless loop: the time limit ends it, the text after it shows, and
// the status box appears at the page's bottom left, above the menu bar;
// the next page takes it away.
TEST_F(DialogWordsOnXvfb, ScriptEndedByTheTimeLimitIsToldOnThePagesStatus)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/spin.html",
                                "<html><head><title>Spinning</title></head><body><p>Before the loop.</p>"
                                "<script>while (true) {}</script><p>After the loop.</p></body></html>\n"));
    StartBrowser({Nginx_Url(&nginx_, "/spin.html")});
    int width = 0, height = 0;
    ASSERT_TRUE(WindowSize(window_, &width, &height));
    const std::string shot = x_.folder + "/status.png";
    const PageArea screen{0, 0, 480, 640};
    ColourBox box;
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && FindColour(shot, screen, kStatusColour, &box) && box.pixels > 100;
    })) << "no status (screenshots in " << failed_folder() << ")";
    EXPECT_LE(box.x, 2);
    EXPECT_GT(box.y, 640 - height / 3);
    // The window lies between the screen's top and bottom bands of the
    // bar's height; its own menu bar ends it.
    EXPECT_LE(box.y + box.height, 640 - 2 * kMenuBarHeight);
    TypeAddress(Nginx_Url(&nginx_, "/page.html"));
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot));
    ASSERT_TRUE(FindColour(shot, screen, kStatusColour, &box));
    EXPECT_EQ(0, box.pixels) << "the status stays on the next page";
}

}  // namespace
