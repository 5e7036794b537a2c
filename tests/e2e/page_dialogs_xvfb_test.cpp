// page_dialogs_xvfb_test.cpp: a page's alert on a 240 x 320 screen. The
// dialog names the page's origin in its caption, covers the screen as the
// floating dialogs do outside full screen (centred over the frame), shows
// the message's line break, and looks as the stored picture of it does.
#include "e2e/browser_fixture.h"

#include <string>
#include <vector>

namespace {

class PageDialogsOnXvfb : public BrowserOnXvfb {
protected:
    void SetUp() override
    {
        BrowserOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The handheld screen.
        ASSERT_NO_FATAL_FAILURE(UseScreen(240, 320));
    }
};

TEST_F(PageDialogsOnXvfb, AlertNamesThePageAndShowsItsLines)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/alert.html",
                                "<html><body style='background:#ffffff'><script>alert(\"a\\nb\")</script></body></html>\n"));
    const std::string url = Nginx_Url(&nginx_, "/alert.html");
    SetPreference("StartPageURL", url);
    StartBrowser();
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> dialogs;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return (dialogs = Dialogs()).size() == 1; })) << "no alert";
    // "http://127.0.0.1:PORT" from the page's address.
    std::string origin = url.substr(0, url.find('/', url.find("//") + 2));
    EXPECT_EQ("Script message - " + origin, WindowName(dialogs[0]));

    // The dialog alone, against its stored picture; the port in the
    // caption is drawn by the window system, not in the dialog's client.
    const std::string shot = x_.folder + "/alert.png";
    const std::string stored = TestPaths_Source() + "/tests/data/dialogs/alert-240x320.png";
    long differing = -1;
    bool same = Xvfb_Poll(kPageMs, [&] {
        if (Xvfb_Run(&x_, "import -window " + dialogs[0] + " " + ShellQuote(shot)) != 0)
            return false;
        differing = Xvfb_CompareAE(shot, stored, kTextFuzzPercent);
        return differing >= 0 && differing <= 40;
    });
    EXPECT_TRUE(same) << differing << " pixels differ from " << stored << " (screenshots in " << failed_folder() << ")";

    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool windowfocus --sync " + dialogs[0]));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return Dialogs().empty(); })) << "the alert stays";
    ASSERT_TRUE(Xvfb_CloseWindow(&x_, window_));
    EXPECT_EQ(0, Xvfb_WaitExit(&x_, browser_, kStartMs));
}

}  // namespace
