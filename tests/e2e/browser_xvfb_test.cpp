// browser_xvfb_test.cpp: start, typed addresses and exit of the browser
// program on Xvfb. The page area of a screenshot, found by the page's corner
// markers, must equal qvcanvas's rendering of the same address at that size.
#include "e2e/browser_fixture.h"

#include <QFileInfo>

namespace {

TEST_F(BrowserOnXvfb, StartPageShowsInTheWindow)
{
    const std::string url = Nginx_Url(&nginx_, "/page.html");
    SetPreference("StartPageURL", url);
    StartBrowser();
    ExpectPageShown(url);
    // The start trace is off by default.
    std::string log = CommandOutput("cat " + ShellQuote(x_.folder + "/QVBrowser.log"));
    EXPECT_EQ(std::string::npos, log.find("qv-trace")) << log;
}

TEST_F(BrowserOnXvfb, TypedAddressShowsThePageAndStaysInTheHistory)
{
    StartBrowser();
    WaitSettled();
    const std::string typed = "127.0.0.1:" + std::to_string(nginx_.port) + "/page.html";
    TypeAddress(typed);
    ExpectPageShown("http://" + typed);

    // The history is written at exit, as typed.
    ASSERT_TRUE(Xvfb_CloseWindow(&x_, window_));
    ASSERT_EQ(0, Xvfb_WaitExit(&x_, browser_, kStartMs));
    std::string history = CommandOutput("/usr/bin/python3 " +
                                        ShellQuote(TestPaths_Source() + "/tests/tools/kv_read.py") + " " +
                                        ShellQuote(home_ + "/data/RE3.his"));
    EXPECT_NE(std::string::npos, history.find("\"" + typed + "\"")) << history;
    EXPECT_EQ(std::string::npos, history.find("\"http://" + typed + "\"")) << history;
}

// An orderly exit, by the window's close box or by Menu, Exit, ends with
// status 0 and closes the registry store: SQLite has moved its log into
// the database and removed the log files, and the preferences the browser
// saved at exit are there.
TEST_F(BrowserOnXvfb, OrderlyExitClosesTheRegistryStore)
{
    const std::string store = home_ + "/config/registry.db";
    for (bool by_menu : {false, true}) {
        SCOPED_TRACE(by_menu ? "Menu, Exit" : "close box");
        StartBrowser();
        if (by_menu)
            ChooseExitFromMenu();
        else
            ASSERT_TRUE(Xvfb_CloseWindow(&x_, window_));
        ASSERT_EQ(0, Xvfb_WaitExit(&x_, browser_, kStartMs));
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(store)));
        for (const char *suffix : {"-wal", "-shm"})
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(store + suffix))) << suffix;
        HKEY key = nullptr;
        QString name;
        uint32_t type = 0;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\BrowserPref", &key));
        EXPECT_EQ(ERROR_SUCCESS, RegEnumValue(key, 0, &name, &type)) << "no preference saved";
        RegCloseKey(key);
        Registry_Close();
    }
}

}  // namespace
