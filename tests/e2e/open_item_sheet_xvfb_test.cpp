// open_item_sheet_xvfb_test.cpp: the open-item sheet of the browser
// program on Xvfb, opened by the menu bar's open-item button and driven
// with xdotool: a bookmark chosen on its first page (the folder tree, or
// the visual bookmark wall when that preference is on, its default) loads
// in the window.
#include "e2e/browser_fixture.h"

#include <QDir>
#include <QFile>

#include "port/folders.h"

namespace {

bool WriteShortcut(const QString &path, const std::string &url)
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(("[InternetShortcut]\r\nURL=" + url + "\r\n").c_str()) > 0;
}

struct SheetCase {
    const char *name;
    bool visual;   // the VisualBookmark preference
    std::vector<std::string> keys;
    const char *shown;   // the page that loads
};

class OpenItemSheetOnXvfb : public BrowserOnXvfb, public ::testing::WithParamInterface<SheetCase> {};

// Favorites holds "Alpha", "Beta" and the folder "News", in that order on
// both pages; the wall opens with Alpha focused, the tree with Favorites
// selected.
TEST_P(OpenItemSheetOnXvfb, TheChosenBookmarkLoads)
{
    const SheetCase &c = GetParam();
    const QString favorites = Port_FavoritesFolder();
    ASSERT_FALSE(favorites.isEmpty());
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/alpha.html", Xvfb_MarkedPage("<p>Some other page</p>")));
    ASSERT_TRUE(WriteShortcut(favorites + "/Alpha.url", Nginx_Url(&nginx_, "/alpha.html")));
    ASSERT_TRUE(WriteShortcut(favorites + "/Beta.url", Nginx_Url(&nginx_, "/page.html")));
    ASSERT_TRUE(WriteShortcut(favorites + "/News/Daily.url", Nginx_Url(&nginx_, "/none.html")));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/start.html", Xvfb_MarkedPage("<p>Start</p>")));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/start.html"));
    SetPreference("VisualBookmark", c.visual ? 1u : 0u);
    StartBrowser();
    ExpectPageShown(Nginx_Url(&nginx_, "/start.html"));
    const std::string sheet = OpenItemSheet();
    ASSERT_FALSE(sheet.empty());
    Answer(sheet, c.keys);
    ExpectPageShown(Nginx_Url(&nginx_, c.shown));
}

INSTANTIATE_TEST_SUITE_P(Pages, OpenItemSheetOnXvfb,
                         ::testing::Values(SheetCase{"TreeDownDownEnter", false, {"key Down", "key Down", "key Return"},
                                                     "/page.html"},
                                           SheetCase{"WallEnter", true, {"key Return"}, "/alpha.html"},
                                           SheetCase{"WallDownEnter", true, {"key Down", "key Return"}, "/page.html"}),
                         [](const ::testing::TestParamInfo<SheetCase> &info) { return info.param.name; });

}  // namespace
