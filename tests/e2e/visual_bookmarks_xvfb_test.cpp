// visual_bookmarks_xvfb_test.cpp: the visual bookmark page of the browser
// program on Xvfb (the preference's default), opened by the menu bar's
// open-item button and driven with xdotool: the wall's keys choose the
// bookmark that loads.
#include "e2e/browser_fixture.h"

#include <QDir>
#include <QFile>

#include "port/folders.h"

namespace {

// The menu bar along the window's bottom at 96 DPI; the open-item
// button's centre lies at kOpenItemX.
const int kMenuBarHeight = 26;
const int kOpenItemX = 157;

bool WriteShortcut(const QString &path, const std::string &url)
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(("[InternetShortcut]\r\nURL=" + url + "\r\n").c_str()) > 0;
}

struct WallCase {
    const char *name;
    std::vector<std::string> keys;
    const char *shown;   // the page that loads
};

class VisualBookmarksOnXvfb : public BrowserOnXvfb {
protected:
    // Favorites holds "Alpha" (first, focused when the wall opens) and
    // "Beta"; the wall gets `keys`.
    void Run(const WallCase &c)
    {
        const QString favorites = Port_FavoritesFolder();
        ASSERT_FALSE(favorites.isEmpty());
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/alpha.html", Xvfb_MarkedPage("<p>Some other page</p>")));
        ASSERT_TRUE(WriteShortcut(favorites + "/Alpha.url", Nginx_Url(&nginx_, "/alpha.html")));
        ASSERT_TRUE(WriteShortcut(favorites + "/Beta.url", Nginx_Url(&nginx_, "/page.html")));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/start.html", Xvfb_MarkedPage("<p>Start</p>")));
        SetPreference("StartPageURL", Nginx_Url(&nginx_, "/start.html"));
        StartBrowser();
        ExpectPageShown(Nginx_Url(&nginx_, "/start.html"));
        int width = 0, height = 0;
        ASSERT_TRUE(WindowSize(window_, &width, &height));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window_ + " " + std::to_string(kOpenItemX) + " " +
                                       std::to_string(height - kMenuBarHeight / 2) + " click 1"));
        const std::string sheet = WaitDialog();
        ASSERT_FALSE(sheet.empty());
        Answer(sheet, c.keys);
        ExpectPageShown(Nginx_Url(&nginx_, c.shown));
    }
};

TEST_F(VisualBookmarksOnXvfb, EnterOpensTheFocusedBookmark)
{
    Run({"enter", {"key Return"}, "/alpha.html"});
}

TEST_F(VisualBookmarksOnXvfb, DownBringsTheNextBookmarkIntoFocus)
{
    Run({"down, enter", {"key Down", "key Return"}, "/page.html"});
}

}  // namespace
