// bookmark_start_xvfb_test.cpp: the browser program started on a shortcut
// file ("-u path", as the file manager starts it) shows the page the file
// names. The file is written by Python as another program would write it.
#include "e2e/browser_fixture.h"

namespace {

class BookmarkStartOnXvfb : public BrowserOnXvfb {
protected:
    // StartBrowser with the program's arguments.
    void StartBrowserWith(const std::vector<std::string> &args)
    {
        std::vector<std::string> env = {"QV_HOME=" + home_,
                                        "LSAN_OPTIONS=suppressions=" + TestPaths_Source() + "/tests/e2e/lsan.supp"};
        pid_t install = Xvfb_Spawn(&x_, {TestPaths_Programs() + "/QVInstall", "--first-run"}, env);
        ASSERT_EQ(0, Xvfb_WaitExit(&x_, install, kStartMs));
        std::vector<std::string> argv = {TestPaths_Programs() + "/QVBrowser"};
        argv.insert(argv.end(), args.begin(), args.end());
        browser_ = Xvfb_Spawn(&x_, argv, env);
        ASSERT_GT(browser_, 0);
        ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] {
            window_.clear();
            for (const std::string &w : BrowserWindows())
                if (window_.empty() && WindowName(w).find(kProductName) != std::string::npos)
                    window_ = w;
            return !window_.empty();
        })) << "no browser window";
    }
};

TEST_F(BookmarkStartOnXvfb, ShortcutFileOpensItsPage)
{
    const std::string url = Nginx_Url(&nginx_, "/page.html");
    const std::string shortcut = x_.folder + "/Page.url";
    int status = -1;
    CommandOutput("/usr/bin/python3 -c " +
                      ShellQuote("import sys\nopen(sys.argv[1], 'wb').write(b'[InternetShortcut]\\r\\nIconIndex=0\\r\\n"
                                 "URL=' + sys.argv[2].encode('cp932') + b'\\r\\n')\n") +
                      " " + ShellQuote(shortcut) + " " + ShellQuote(url),
                  &status);
    ASSERT_EQ(0, status);
    StartBrowserWith({"-u", shortcut});
    ExpectPageShown(url);
}

}  // namespace
