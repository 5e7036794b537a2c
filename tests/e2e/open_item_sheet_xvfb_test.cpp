// open_item_sheet_xvfb_test.cpp: the open-item sheet of the browser
// program on Xvfb, opened by the menu bar's open-item button and driven
// with xdotool: a bookmark chosen in the sheet loads in the window.
#include "e2e/browser_fixture.h"

#include <QDir>
#include <QFile>

#include "port/folders.h"

namespace {

// The menu bar along the window's bottom at 96 DPI: the menu button, then
// back, forward, reload, connect, open-item (its centre at kOpenItemX)
// and add-item.
const int kMenuBarHeight = 26;
const int kOpenItemX = 157;

bool WriteShortcut(const QString &path, const std::string &url)
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(("[InternetShortcut]\r\nURL=" + url + "\r\n").c_str()) > 0;
}

TEST_F(BrowserOnXvfb, BookmarkChosenInTheOpenItemSheetLoads)
{
    const QString favorites = Port_FavoritesFolder();
    ASSERT_FALSE(favorites.isEmpty());
    ASSERT_TRUE(WriteShortcut(favorites + "/News/Daily.url", Nginx_Url(&nginx_, "/none.html")));
    ASSERT_TRUE(WriteShortcut(favorites + "/Weather.url", Nginx_Url(&nginx_, "/page.html")));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/start.html", Xvfb_MarkedPage("<p>Start</p>")));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/start.html"));
    SetPreference("VisualBookmark", 0u);   // the folder tree page, not the picture wall
    StartBrowser();
    ExpectPageShown(Nginx_Url(&nginx_, "/start.html"));
    int width = 0, height = 0;
    ASSERT_TRUE(WindowSize(window_, &width, &height));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window_ + " " + std::to_string(kOpenItemX) + " " +
                                   std::to_string(height - kMenuBarHeight / 2) + " click 1"));
    const std::string sheet = WaitDialog();
    ASSERT_FALSE(sheet.empty());
    // The tree has the focus with Favorites selected: News, then Weather.
    Answer(sheet, {"key Down", "key Down", "key Return"});
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
}

}  // namespace
