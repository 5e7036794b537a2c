// settings_dialogs_xvfb_test.cpp: the settings program on Xvfb, its
// General page's Start page... dialog confirmed and cancelled with the
// dialog's menu bar, as a person does. OK takes the typed address, and
// Done on the sheet stores it (the registry store read by Python's
// sqlite3); Cancel closes the dialog and the store keeps what it had.
#include "e2e/menu_choice.h"

#include <string>

namespace {

const char kSheetTitle[] = "Browser settings";
const char kStartPageTitle[] = "Start page";
// At 96 DPI: the General page (the sheet's first) has Start page... at
// kStartPageX, kStartPageY; the sheet's menu bar has Done at kDoneX.
const int kStartPageX = 179, kStartPageY = 112;
const int kSheetBarFromBottom = 16, kDoneX = 27;
// The Start page dialog: its address field, and OK and Cancel in its menu
// bar along its bottom.
const int kAddressX = 118, kAddressY = 37;
const int kDialogBarFromBottom = 15, kOkX = 21, kCancelX = 68;

class SettingsDialogsOnXvfb : public MenuOnXvfb {
protected:
    // The settings program's visible window titled `title`; empty when none.
    std::string WindowNamed(const std::string &title)
    {
        std::vector<std::string> found = CommandLines("DISPLAY=" + x_.display + " xdotool search --onlyvisible --name " +
                                                      ShellQuote("^" + title + "$") + " 2>/dev/null");
        return found.size() == 1 ? found[0] : std::string();
    }
    std::string WaitWindow(const std::string &title)
    {
        std::string window;
        EXPECT_TRUE(Xvfb_Poll(kStartMs, [&] { return !(window = WindowNamed(title)).empty(); }))
            << "no window " << title << " (screenshots in " << failed_folder() << ")";
        return window;
    }
    void Click(const std::string &window, int x, int y)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                                       std::to_string(y) + " click 1"));
    }
    int Height(const std::string &window)
    {
        int width = 0, height = 0;
        EXPECT_TRUE(WindowSize(window, &width, &height));
        return height;
    }

    // Runs the settings program: in the Start page dialog types `typed`,
    // ends the dialog by its bar's button at `button_x`, then ends the
    // sheet with Done and waits for the program's exit.
    void ChangeStartPage(const std::string &typed, int button_x)
    {
        std::vector<std::string> env = {"QV_HOME=" + home_,
                                        "LSAN_OPTIONS=suppressions=" + TestPaths_Source() + "/tests/e2e/lsan.supp"};
        pid_t settings = Xvfb_Spawn(&x_, {TestPaths_Programs() + "/QVSetting"}, env);
        ASSERT_GT(settings, 0);
        const std::string sheet = WaitWindow(kSheetTitle);
        ASSERT_FALSE(sheet.empty());
        Click(sheet, kStartPageX, kStartPageY);
        const std::string dialog = WaitWindow(kStartPageTitle);
        ASSERT_FALSE(dialog.empty());
        Click(dialog, kAddressX, kAddressY);
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key ctrl+a"));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 " + ShellQuote(typed)));
        Click(dialog, button_x, Height(dialog) - kDialogBarFromBottom);
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return WindowNamed(kStartPageTitle).empty(); }))
            << "the Start page dialog stays (screenshots in " << failed_folder() << ")";
        Click(sheet, kDoneX, Height(sheet) - kSheetBarFromBottom);
        ASSERT_EQ(0, Xvfb_WaitExit(&x_, settings, kStartMs));
    }
};

TEST_F(SettingsDialogsOnXvfb, StartPageOkIsStoredAndCancelLeavesIt)
{
    const std::string before = "http://before.example/", chosen = "http://chosen.example/start.html";
    SetPreference("StartPageURL", before);
    ChangeStartPage(chosen, kOkX);
    EXPECT_EQ(chosen, StoredPreference("StartPageURL"));
    ChangeStartPage("http://dropped.example/", kCancelX);
    EXPECT_EQ(chosen, StoredPreference("StartPageURL"));
}

}  // namespace
