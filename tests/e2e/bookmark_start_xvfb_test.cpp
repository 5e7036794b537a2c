// bookmark_start_xvfb_test.cpp: the browser program started on a shortcut
// file ("-u path", as the file manager starts it) shows the page the file
// names. The file is written by Python as another program would write it.
#include "e2e/browser_fixture.h"

namespace {

using BookmarkStartOnXvfb = BrowserOnXvfb;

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
    StartBrowser({"-u", shortcut});
    ExpectPageShown(url);
}

}  // namespace
