// open_item_sheet_xvfb_test.cpp: the open-item sheet of the browser
// program on Xvfb, opened by the menu bar's open-item button and driven
// with xdotool: a bookmark chosen on its first page (the folder tree, or
// the visual bookmark wall when that preference is on, its default) loads
// in the window. On the file page the Pages menu leads with the Edit
// sub-menu, whose New folder makes a folder.
#include "e2e/browser_fixture.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <string>
#include <vector>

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

// The sheet's own menu bar along its bottom at 96 DPI: Done, then the
// Pages menu, which ends with the list of pages (Files last) and the input
// panel's entry.
const int kSheetBarHeight = 28;
const int kSheetOkX = 30;
const int kPagesX = 80;

class FilePageMenuOnXvfb : public BrowserOnXvfb {
protected:
    // Opens the sheet's Pages menu and waits for its window.
    void OpenPagesMenu(const std::string &sheet, size_t *windows_before)
    {
        int width = 0, height = 0;
        ASSERT_TRUE(WindowSize(sheet, &width, &height));
        *windows_before = BrowserWindows().size();
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + sheet + " " + std::to_string(kPagesX) + " " +
                                       std::to_string(height - kSheetBarHeight / 2) + " click 1"));
        const size_t before = *windows_before;
        ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() > before; })) << "no Pages menu";
    }
};

// On the file page, the Pages menu starts with the Edit sub-menu, whose
// first entry, New folder, asks for a name and makes that folder.
TEST_F(FilePageMenuOnXvfb, EditNewFolderMakesAFolder)
{
    SetPreference("VisualBookmark", 0u);
    StartBrowser();
    const std::string sheet = OpenItemSheet();
    ASSERT_FALSE(sheet.empty());
    // Pages, then Files: the second entry from the bottom.
    size_t before = 0;
    OpenPagesMenu(sheet, &before);
    for (const char *key : {"Up", "Up", "Return"})
        ASSERT_EQ(0, Xvfb_Run(&x_, std::string("xdotool key ") + key));
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() == before; })) << "the menu stays";
    // The tree's first item, the location's root, chosen.
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool windowfocus --sync " + sheet));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Home"));
    // Pages again: its first entry opens the sub-menu, New folder first.
    OpenPagesMenu(sheet, &before);
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Down"));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Right"));
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() > before + 1; }))
        << "the first entry opens no sub-menu (screenshots in " << failed_folder() << ")";
    const std::vector<std::string> shown = BrowserWindows();
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
    // The name question over the sheet (a window without a title).
    std::string question;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        for (const std::string &w : BrowserWindows())
            if (std::find(shown.begin(), shown.end(), w) == shown.end())
                question = w;
        return !question.empty();
    })) << "New folder asks nothing (screenshots in " << failed_folder() << ")";
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool windowfocus --sync " + question));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key ctrl+a"));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 'Made here'"));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
    ExpectDialogGone(question);
    std::string found;
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
        found = CommandLine("find " + ShellQuote(home_) + " -type d -name 'Made here' 2>/dev/null");
        return !found.empty();
    })) << "no folder made";
    Answer(sheet, {"key Escape"});
}

// A bookmark added to auto-cruise from the bookmark page (its Pages menu,
// Edit, last entry): the entry sheet takes the address in the form the
// window shows addresses in (the IDN host decoded), and its OK keeps that
// form in the auto-cruise list.
TEST_F(FilePageMenuOnXvfb, AddToAutoCruiseTakesTheShownAddress)
{
    ASSERT_TRUE(WriteShortcut(Port_FavoritesFolder() + "/Books.url", "http://xn--bcher-kva.test/shelf.html"));
    SetPreference("VisualBookmark", 0u);
    StartBrowser();
    const std::string sheet = OpenItemSheet();
    ASSERT_FALSE(sheet.empty());
    // Favorites is selected; the bookmark below it.
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool windowfocus --sync " + sheet));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Down"));
    // Pages: open in a new tab, add the current page, then Edit.
    size_t before = 0;
    OpenPagesMenu(sheet, &before);
    for (const char *key : {"Down", "Down", "Down", "Right"})
        ASSERT_EQ(0, Xvfb_Run(&x_, std::string("xdotool key ") + key));
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() > before + 1; }))
        << "Edit opens no sub-menu (screenshots in " << failed_folder() << ")";
    // New folder, Rename, Delete, Move, then Add to auto-cruise.
    const std::vector<std::string> shown = BrowserWindows();
    for (const char *key : {"Down", "Down", "Down", "Down", "Return"})
        ASSERT_EQ(0, Xvfb_Run(&x_, std::string("xdotool key ") + key));
    std::string entry;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        for (const std::string &w : BrowserWindows())
            if (std::find(shown.begin(), shown.end(), w) == shown.end() && !WindowName(w).empty())
                entry = w;
        return !entry.empty();
    })) << "no entry sheet (screenshots in " << failed_folder() << ")";
    // Its OK leads the sheet's bar.
    (void)Xvfb_Screenshot(&x_, x_.folder + "/entry-sheet.png");
    int width = 0, height = 0;
    ASSERT_TRUE(WindowSize(entry, &width, &height));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + entry + " " + std::to_string(kSheetOkX) + " " +
                                   std::to_string(height - kSheetBarHeight / 2) + " click 1"));
    ExpectDialogGone(entry);
    const std::string list = (Port_DataFolder() + "/autocruise/re3am.adm").toStdString();
    std::string read;
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
        read = CommandOutput("/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/adm_read.py read " +
                             ShellQuote(list) + " 2>/dev/null");
        return read.find("shelf.html") != std::string::npos;
    })) << "nothing added: " << read;
    EXPECT_NE(std::string::npos, read.find("\"http://b\\u00fccher.test/shelf.html\"")) << read;
    Answer(sheet, {"key Escape"});
}

}  // namespace
