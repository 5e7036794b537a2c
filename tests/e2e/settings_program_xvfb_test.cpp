// settings_program_xvfb_test.cpp: Settings... in the menu of the browser
// program on Xvfb starts the settings program, whose sheet shows over the
// browser. A change made on its Other page and confirmed with Done reaches
// the running browser: the browser tells that the change takes effect at
// its next start, and the registry store (read with Python's sqlite3)
// keeps the new value after the browser has loaded and saved its
// preferences in answer.
#include "e2e/menu_choice.h"

#include <string>

namespace {

const char kSheetTitle[] = "Browser settings";
const char kRestartCaption[] = "Settings";   // the browser's message box

// The sheet at 96 DPI: its Pages menu button right of Done in the menu
// bar along its bottom; on the Other page the third check box, "Menus in
// the new style", the row at kMenuStyleY.
const int kSheetMenuBarHeight = 30;
const int kDoneX = 27, kPagesX = 78;
const int kMenuStyleX = 60, kMenuStyleY = 59;
// In the Pages menu, counted from its end: Input panel, then Other.
const int kOtherFromEnd = 2;

class SettingsOnXvfb : public MenuOnXvfb {
protected:
    // The visible windows titled `title`, of any program on the screen.
    std::vector<std::string> WindowsNamed(const std::string &title)
    {
        return CommandLines("DISPLAY=" + x_.display + " xdotool search --onlyvisible --name " +
                            ShellQuote("^" + title + "$") + " 2>/dev/null");
    }
    void ClickAt(const std::string &window, int x, int y)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                                       std::to_string(y) + " click 1"));
    }
};

TEST_F(SettingsOnXvfb, ChangeMadeInTheSettingsProgramReachesTheBrowser)
{
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/page.html"));
    StartBrowser();
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    // Not stored yet (its default is on), or stored on.
    ASSERT_NE("0", StoredPreference("WM5Menu"));

    ChooseFromMenuEnd(kMenuFromEndSettings);
    std::vector<std::string> sheets;
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return (sheets = WindowsNamed(kSheetTitle)).size() == 1; }))
        << "no settings sheet (screenshots in " << failed_folder() << ")";
    const std::string sheet = sheets[0];
    // The sheet is another program's window over the browser's.
    const std::string settings_pid =
        CommandLine("DISPLAY=" + x_.display + " xdotool getwindowpid " + sheet + " 2>/dev/null");
    ASSERT_FALSE(settings_pid.empty());
    EXPECT_NE(std::to_string(browser_), settings_pid);
    int width = 0, height = 0;
    ASSERT_TRUE(WindowSize(sheet, &width, &height));
    const int menu_y = height - kSheetMenuBarHeight / 2 - 1;
    ClickAt(sheet, kPagesX, menu_y);
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] {
        return CommandLines("DISPLAY=" + x_.display + " xdotool search --onlyvisible --pid " + settings_pid +
                            " 2>/dev/null")
                   .size() > 1;
    })) << "no Pages menu";
    for (int i = 0; i < kOtherFromEnd; i++)
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Up"));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
    // The Other page's check box, as a person sees it: its box turns from
    // checked to clear.
    const std::string before = x_.folder + "/sheet-before.png", after = x_.folder + "/sheet-after.png";
    WaitSettled();
    ASSERT_TRUE(Xvfb_Screenshot(&x_, before));
    ClickAt(sheet, kMenuStyleX, kMenuStyleY);
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, after) && Xvfb_CompareAE(before, after, 0) > 0; }))
        << "the check box did not change";
    ClickAt(sheet, kDoneX, menu_y);

    // The browser's answer: the change takes effect at the next start.
    std::string told;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        for (const std::string &w : Dialogs())
            if (WindowName(w) == kRestartCaption)
                told = w;
        return !told.empty();
    })) << "the browser did not answer the change (screenshots in " << failed_folder() << ")";
    EXPECT_TRUE(WindowsNamed(kSheetTitle).empty());
    Answer(told, {"key Return"});
    // The browser loaded the new value before saving its preferences.
    EXPECT_EQ("0", StoredPreference("WM5Menu"));
}

}  // namespace
