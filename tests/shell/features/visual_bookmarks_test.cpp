// visual_bookmarks_test.cpp: the visual bookmark page on a fixture
// Favorites folder: the wall, entering folders, the folder list, the
// commands with their effect on the files (find's listing and the ".url"
// bytes), the context menu, and a move that fails.
#include "shell/features/visual_bookmarks.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QSaveFile>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "shell/features/bookmark_files.h"
#include "shell/features/dir_tree.h"
#include "shell/features/file_utils.h"
#include "shell/features/page_capture.h"
#include "shell/host/input_panel.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"
#include "support/command_output.h"
#include "support/shell_quote.h"

namespace {

class VisualBookmarksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        host = std::make_unique<QWidget>();
        ASSERT_TRUE(home.isValid());
        qputenv("QV_HOME", QFile::encodeName(home.path()));
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        favorites = GetFavoritesFolder();
        ASSERT_FALSE(favorites.isEmpty());
        g_BookmarkTree.Clear();
    }
    void TearDown() override
    {
        page.reset();
        host.reset();
        WaitForBookmarkWorkers();
        g_BookmarkTree.Clear();
    }
    void Bookmark(const QString &relative, const QString &url = QStringLiteral("http://example.org/"))
    {
        const QString path = favorites + "/" + relative + ".url";
        QDir().mkpath(GetFolderPart(path));
        ASSERT_TRUE(WriteInternetShortcut(path, url, false));
    }
    void Folder(const QString &relative) { ASSERT_TRUE(QDir().mkpath(favorites + "/" + relative)); }
    void Open()
    {
        page = std::make_unique<MBookmark>();
        page->services.openUrl = [this](const QString &url, bool newTab) { opened.push_back({url, newTab}); };
        page->services.tabCount = [this] { return tabs; };
        page->services.messageBox = [this](const QString &text, const QString &, int) {
            messages.push_back(text);
            return answer;
        };
        page->services.nameEntry = [this](const QString &source, int mode, QString *result) {
            if (mode == NAME_MODE_NEW_FOLDER) {
                *result = source + "/" + nextName;
                QDir().mkdir(*result);
            } else {
                *result = GetFolderPart(source) + nextName;
                QDir().rename(source, *result);
            }
            return (int)TREE_IDOK;
        };
        page->services.chooseMoveTarget = [this](const QString &path, const QString &, bool) {
            return moveTo.isEmpty() ? QString() : moveTo + "/" + GetFileNamePart(path);
        };
        ASSERT_TRUE(page->Open(host.get(), QSize(480, 588)));
        // The pruning walk the page started has ended: listings are stable.
        WaitForBookmarkWorkers();
    }
    std::vector<QString> Titles()
    {
        std::vector<QString> titles;
        for (int i = 0; i < page->Viewer()->ItemCount(); i++)
            if (page->Viewer()->Item(i)->kind != RING_ITEM_PLACEHOLDER)
                titles.push_back(page->Viewer()->Item(i)->title);
        return titles;
    }
    QString Focused() { return page->Viewer()->Item(page->Viewer()->FocusIndex())->title; }
    int IndexOf(const QString &title)
    {
        for (int i = 0; i < page->Viewer()->ItemCount(); i++)
            if (page->Viewer()->Item(i)->title == title)
                return i;
        return -1;
    }
    // Focuses an item as the viewer's move would report it.
    void Focus(const QString &title)
    {
        int index = IndexOf(title);
        ASSERT_GE(index, 0) << title.toStdString();
        page->Viewer()->SetItems(index);
    }
    std::string Listing()
    {
        return CommandOutput("cd " + ShellQuote(QFile::encodeName(GetInstallDir()).toStdString()) +
                             " && find . -mindepth 1 | LC_ALL=C sort");
    }
    std::vector<QString> ListEntries()
    {
        std::vector<QString> entries;
        for (int i = 0; i < page->FolderList()->count(); i++)
            entries.push_back(page->FolderList()->itemText(i));
        return entries;
    }

    QTemporaryDir home;
    QString favorites;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<MBookmark> page;
    std::vector<std::pair<QString, bool>> opened;
    std::vector<QString> messages;
    int answer = TREE_IDOK;
    int tabs = 1;
    QString nextName = "New";
    QString moveTo;
};

// The page is made from its template as a sheet makes its pages.
TEST_F(VisualBookmarksTest, MadeFromItsTemplate)
{
    Bookmark("one");
    MBookmark made;
    ASSERT_TRUE(made.CreatePage(host.get()));
    EXPECT_EQ(QStringLiteral("Bookmarks"), made.windowTitle());
    ASSERT_NE(nullptr, made.Viewer()->Window());
    EXPECT_EQ(made.BarHeight(), made.Viewer()->Window()->y());
    EXPECT_EQ(made.height(), made.Viewer()->Window()->y() + made.Viewer()->Window()->height());
    EXPECT_EQ(1, made.Viewer()->Ring().RealCount());
}

TEST_F(VisualBookmarksTest, EmptyFavoritesShowsDisabledWall)
{
    Open();
    EXPECT_TRUE(Titles().empty());
    EXPECT_FALSE(page->Viewer()->Window()->isEnabled());
    EXPECT_EQ(g_BookmarkTree.TopItem(), g_BookmarkTree.Current());
    EXPECT_EQ(1, page->FolderList()->count());
}

// Entering: an empty folder does nothing; a folder never read enters once
// it was focused (focusing reads it to count it); the folder list shows
// the levels with their indents; the root entry shows Favorites with the
// top-level folder focused.
TEST_F(VisualBookmarksTest, EnteringFoldersAndTheFolderList)
{
    Bookmark("alpha", "http://alpha.example/");
    Folder("Empty");
    Bookmark("News/Daily", "http://daily.example/");
    Bookmark("News/Sport/Scores", "http://scores.example/");
    Open();
    EXPECT_EQ((std::vector<QString>{"alpha", "Empty", "News"}), Titles());
    EXPECT_TRUE(page->Viewer()->Window()->isEnabled());
    EXPECT_EQ("alpha", Focused());
    EXPECT_EQ("http://alpha.example/", page->Viewer()->Item(0)->secondLine);

    page->OnItemActivated(IndexOf("Empty"));
    EXPECT_EQ((std::vector<QString>{"alpha", "Empty", "News"}), Titles());

    page->OnItemActivated(IndexOf("News"));
    EXPECT_EQ((std::vector<QString>{"Daily", "Sport"}), Titles());
    // Sport was never read: focusing it counts its entries, then it enters.
    Focus("Sport");
    EXPECT_EQ(QString::asprintf("%d entries", 1), page->Viewer()->Item(IndexOf("Sport"))->secondLine);
    page->OnItemActivated(IndexOf("Sport"));
    EXPECT_EQ((std::vector<QString>{"Scores"}), Titles());
    const QString top = GetFileTitle(favorites);
    EXPECT_EQ((std::vector<QString>{"   " + top + "   ", "     News   ", "       Sport   "}), ListEntries());
    EXPECT_TRUE(page->UpEnabled());

    page->OnLevelChosen(0);
    EXPECT_EQ((std::vector<QString>{"alpha", "Empty", "News"}), Titles());
    EXPECT_EQ("News", Focused());
    EXPECT_FALSE(page->UpEnabled());

    // A bookmark opens in the active tab, its style first; 31000 in a new one.
    {
        QSaveFile info(GetThumbnailCompanionPath(favorites + "/alpha.url", false, "info"));
        QDir().mkpath(GetFolderPart(info.fileName()));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        ASSERT_TRUE(WriteStyleInfo("Large text", &info));
    }
    std::vector<std::pair<QString, size_t>> styles;   // name, addresses opened before it
    page->services.applyStylePreset = [&](const QString &name) {
        styles.push_back({name, opened.size()});
        return true;
    };
    page->OnItemActivated(IndexOf("alpha"));
    ASSERT_EQ(1u, styles.size());
    EXPECT_EQ("Large text", styles[0].first);
    EXPECT_EQ(0u, styles[0].second);
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ("http://alpha.example/", opened[0].first);
    EXPECT_FALSE(opened[0].second);
    page->OnCommand(ID_VB_OPEN_NEW_TAB);
    ASSERT_EQ(2u, opened.size());
    EXPECT_TRUE(opened[1].second);
}

// New folder beside a focused folder: made in the shown folder, focused.
TEST_F(VisualBookmarksTest, NewFolderBesideFocusedFolder)
{
    Folder("B");
    Folder("D");
    Bookmark("a");
    Open();
    Focus("B");
    nextName = "C";
    page->OnCommand(ID_VB_NEW_FOLDER);
    EXPECT_TRUE(QFileInfo(favorites + "/C").isDir());
    EXPECT_FALSE(QFileInfo(favorites + "/B/C").exists());
    EXPECT_EQ((std::vector<QString>{"a", "B", "C", "D"}), Titles());
    EXPECT_EQ("C", Focused());
}

struct MoveCase {
    const char *name;
    const char *item;       // relative to Favorites, as focused at the top level
    const char *target;     // folder, relative
    bool moves;
};

// Moves: into the item itself or its sub-folder nothing moves; a real move
// carries the file with its bytes, and the top level shows next with its
// first item focused.
TEST_F(VisualBookmarksTest, Moves)
{
    const MoveCase cases[] = {
        {"into itself", "Box", "Box", false},
        {"into own sub-folder", "Box", "Box/Inner", false},
        {"bookmark into folder", "page", "Box/Inner", true},
        {"folder into folder", "Other", "Box", true},
    };
    for (const MoveCase &c : cases) {
        SetUp();
        Bookmark("page", "http://page.example/");
        Bookmark("Box/Inner/x");
        Folder("Other");
        Open();
        QFile source(favorites + "/page.url");
        QByteArray bytes;
        if (source.open(QIODevice::ReadOnly))
            bytes = source.readAll();
        source.close();
        const std::string before = Listing();
        Focus(c.item);
        moveTo = favorites + "/" + c.target;
        page->OnCommand(ID_VB_MOVE);
        if (!c.moves) {
            EXPECT_EQ(before, Listing()) << c.name;
        } else {
            EXPECT_NE(before, Listing()) << c.name;
            const QString moved = favorites + "/" + c.target + "/" + c.item + (QString(c.item) == "page" ? ".url" : "");
            EXPECT_TRUE(QFileInfo::exists(moved)) << c.name;
            if (QString(c.item) == "page") {
                QFile f(moved);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_EQ(bytes, f.readAll());
            }
            EXPECT_EQ(Titles().front(), Focused()) << c.name;
            EXPECT_EQ(1, page->FolderList()->count()) << c.name;
        }
        EXPECT_TRUE(messages.empty()) << c.name;
        TearDown();
        messages.clear();
    }
}

// A move that fails (the target folder is read-only) leaves the tree and
// the files as they were and says so.
TEST_F(VisualBookmarksTest, FailedMoveChangesNothing)
{
    // Root writes into read-only folders: the renamer refuses as the file
    // system would for anyone else.
    SetEntryRenamer([](const QByteArray &from, const QByteArray &to, unsigned flags) {
        if (to.contains("/Locked/")) {
            errno = EACCES;
            return -1;
        }
        return renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), flags);
    });
    Bookmark("page");
    Folder("Locked");
    Open();
    ASSERT_EQ(0, chmod(QFile::encodeName(favorites + "/Locked").constData(), 0500));
    const std::string before = Listing();
    const int nodes = g_BookmarkTree.NodeCount();
    Focus("page");
    moveTo = favorites + "/Locked";
    page->OnCommand(ID_VB_MOVE);
    chmod(QFile::encodeName(favorites + "/Locked").constData(), 0700);
    SetEntryRenamer(nullptr);
    EXPECT_EQ(before, Listing());
    EXPECT_EQ(nodes, g_BookmarkTree.NodeCount());
    EXPECT_EQ((std::vector<QString>{"Locked", "page"}), Titles());
    ASSERT_EQ(1u, messages.size());
}

// The context menu: the label cut at 16 characters, 31000 greyed with five
// tabs, 45337 greyed for a folder.
TEST_F(VisualBookmarksTest, ContextMenu)
{
    Bookmark("fifteen chars..");
    Bookmark("sixteen chars!!!");
    Folder("Folder");
    Open();
    struct MenuCase {
        const char *item;
        int tabs;
        const char *label;
        bool newTab, cruise;
    } cases[] = {
        {"fifteen chars..", 1, "fifteen chars..", true, true},
        {"sixteen chars!!!", 5, "sixteen char...", false, true},
        {"Folder", 4, "Folder", true, false},
    };
    for (const MenuCase &c : cases) {
        tabs = c.tabs;
        std::unique_ptr<QMenu> menu(page->BuildContextMenu(IndexOf(c.item)));
        ASSERT_TRUE(menu);
        for (QAction *a : menu->actions()) {
            if (a->data().toInt() == ID_VB_LABEL)
                EXPECT_EQ(QString(c.label), a->text());
            if (a->data().toInt() == ID_VB_OPEN_NEW_TAB)
                EXPECT_EQ(c.newTab, a->isEnabled()) << c.item;
            if (a->data().toInt() == ID_VB_AUTO_CRUISE)
                EXPECT_EQ(c.cruise, a->isEnabled()) << c.item;
        }
    }
}

// Tap-and-hold on an item that is not focused: its menu's command acts on
// it, and the focused item is current afterwards.
TEST_F(VisualBookmarksTest, HoldMenuActsOnTheHeldItem)
{
    Bookmark("first");
    Bookmark("second");
    Bookmark("third");
    Open();
    Focus("first");
    std::vector<QString> labels;
    page->services.runMenu = [&](QMenu *menu, const QPoint &) {
        for (QAction *a : menu->actions())
            if (a->data().toInt() == ID_VB_LABEL)
                labels.push_back(a->text());
        return (int)ID_VB_DELETE;
    };
    const int third = IndexOf("third");
    const RingGeometry &g = page->Viewer()->Geometry();
    int slot = -1;
    for (int p = 0; p < RING_POSITIONS; p++)
        if (page->Viewer()->Ring().IndexAt(p) == third)
            slot = RING_POSITIONS - p;
    ASSERT_GE(slot, 1);
    const QPoint at = g.slots[slot][0].Rect().center();
    page->Viewer()->OnHold(at.x(), at.y());
    EXPECT_EQ((std::vector<QString>{"third"}), labels);
    EXPECT_FALSE(QFileInfo::exists(favorites + "/third.url"));
    EXPECT_TRUE(QFileInfo::exists(favorites + "/first.url"));
    EXPECT_EQ((std::vector<QString>{"first", "second"}), Titles());
    EXPECT_EQ(page->Viewer()->Item(page->Viewer()->FocusIndex())->node, g_BookmarkTree.Current());
}

// Delete asks first; Cancel keeps the file, OK deletes it (its picture
// is left to the pruning walk). Auto-cruise gets the title and address.
TEST_F(VisualBookmarksTest, DeleteAndAutoCruise)
{
    Bookmark("keep", "http://keep.example/");
    Bookmark("gone");
    Open();
    std::vector<std::pair<QString, QString>> cruise;
    page->services.addAutoCruiseEntry = [&](const QString &t, const QString &u) { cruise.push_back({t, u}); };
    Focus("keep");
    page->OnCommand(ID_VB_AUTO_CRUISE);
    ASSERT_EQ(1u, cruise.size());
    EXPECT_EQ("keep", cruise[0].first);
    EXPECT_EQ("http://keep.example/", cruise[0].second);

    Focus("gone");
    answer = TREE_IDCANCEL;
    page->OnCommand(ID_VB_DELETE);
    EXPECT_TRUE(QFileInfo::exists(favorites + "/gone.url"));
    ASSERT_EQ(1u, messages.size());
    EXPECT_TRUE(messages[0].startsWith("\"gone\"\n"));
    answer = TREE_IDOK;
    page->OnCommand(ID_VB_DELETE);
    EXPECT_FALSE(QFileInfo::exists(favorites + "/gone.url"));
    EXPECT_EQ((std::vector<QString>{"keep"}), Titles());
}

// Add: the bookmark dialog gets the shown folder and the active page;
// Edit: a folder is renamed, a bookmark goes to the dialog. Both show
// the result after reading the folder again.
TEST_F(VisualBookmarksTest, AddAndEdit)
{
    Folder("Box");
    Bookmark("Box/in");
    Bookmark("page", "http://page.example/");
    Open();
    page->services.currentPageInfo = [](QString *title, QString *url, QString *display) {
        *title = "Now";
        *url = "http://now.example/";
        *display = "now.example";
        return true;
    };
    std::vector<QString> asked;
    page->services.editBookmark = [&](bool add, const QString &path, const QString &title, const QString &url,
                                      const QString &) {
        asked.push_back(path);
        if (add) {
            EXPECT_EQ("Now", title);
            return WriteInternetShortcut(path + "/" + title + ".url", url, false) ? 1 : 2;
        }
        return 2;
    };
    Focus("Box");
    page->OnCommand(ID_VB_ADD);
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(favorites, asked[0]);
    EXPECT_EQ((std::vector<QString>{"Box", "Now", "page"}), Titles());
    QString url;
    ASSERT_TRUE(ReadInternetShortcut(favorites + "/Now.url", &url));
    EXPECT_EQ("http://now.example/", url);

    Focus("page");
    const std::string before = Listing();
    page->OnCommand(ID_VB_EDIT);
    ASSERT_EQ(2u, asked.size());
    EXPECT_EQ(favorites + "/page.url", asked[1]);
    EXPECT_EQ(before, Listing());   // cancelled

    Focus("Box");
    nextName = "Crate";
    page->OnCommand(ID_VB_EDIT);
    EXPECT_TRUE(QFileInfo(favorites + "/Crate/in.url").exists());
    EXPECT_EQ((std::vector<QString>{"Crate", "Now", "page"}), Titles());
    EXPECT_EQ("Crate", Focused());
}

// The preview of the page picture: below the template's text, framed in
// blue outside it, the capture stretched in (white without one); the bar's
// OK ends it.
TEST_F(VisualBookmarksTest, ThumbnailPreview)
{
    CMemoryBitmap *capture = PageCapture_Current();
    capture->Release();
    ASSERT_TRUE(capture->Create(nullptr, 94, 84));
    for (int y = 0; y < 84; y++)
        for (int x = 0; x < 94; x++)
            capture->Bitmap()->setPixel(x, y, (x / 3 + y) % 2 ? qRgb(250, 200, 0) : qRgb(10, 90, 30));
    const QImage expected = capture->Bitmap()->convertToFormat(QImage::Format_RGB32);
    for (bool withPicture : {true, false}) {
        SCOPED_TRACE(withPicture);
        if (!withPicture)
            capture->Release();
        CThumbnailDialog dialog;
        QWidget *heading = Kit_Item(&dialog, IDC_THUMBNAIL_HEADING);
        ASSERT_TRUE(heading);
        const QRect picture = dialog.PictureRect();
        const int dx = dialog.logicalDpiX(), dy = dialog.logicalDpiY();
        EXPECT_EQ(QSize(2 * ((47 * dx + 48) / 96), 2 * ((42 * dy + 48) / 96)), picture.size());
        EXPECT_EQ(heading->geometry().left() + (6 * dx + 48) / 96, picture.left());
        EXPECT_EQ(heading->geometry().bottom() + 1 + (2 * dy + 48) / 96, picture.top());
        const QImage shot = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (withPicture)
            EXPECT_EQ(expected.scaled(picture.size()), shot.copy(picture));
        else
            EXPECT_EQ(qRgb(255, 255, 255), shot.pixel(picture.center()));
        for (QPoint frame : {picture.topLeft() - QPoint(1, 1), picture.bottomRight() + QPoint(1, 1),
                             QPoint(picture.left() - 1, picture.center().y())})
            EXPECT_EQ(qRgb(0, 0, 255), shot.pixel(frame)) << frame.x() << "," << frame.y();
        EXPECT_EQ(qRgb(255, 255, 255), shot.pixel(picture.bottomRight() + QPoint(3, 3)));
        // Centred in a dialog without the text.
        CThumbnailDialog bare;
        bare.resize(300, 300);
        EXPECT_EQ(QRect(QPoint((300 - picture.width()) / 2, (300 - picture.height()) / 2), picture.size()),
                  bare.PictureRect(nullptr));
        // OK from the bar.
        ASSERT_TRUE(dialog.MenuBar());
        dialog.show();
        QAction *ok = dialog.MenuBar()->Button(KIT_IDOK);
        ASSERT_TRUE(ok);
        ok->trigger();
        QCoreApplication::sendPostedEvents(&dialog);
        EXPECT_EQ(QDialog::Accepted, dialog.result());
        EXPECT_FALSE(dialog.isVisible());
    }
}

// While the input panel is up the wall keeps its layout; once it is gone
// the wall follows the page's size.
TEST_F(VisualBookmarksTest, InputPanelKeepsTheLayout)
{
    static bool shown = false;
    static const InputPanelOps ops = {
        [] { return true; },
        [](uint32_t *flags, int32_t *height) {
            *flags = shown ? INPUT_PANEL_SHOWN : 0;
            *height = shown ? 80 : 0;
            return true;
        },
        [](uint32_t) {},
    };
    Bookmark("one");
    host->show();
    Open();
    page->show();
    InputPanel_SetOps(&ops);
    const int bar = page->BarHeight();
    EXPECT_EQ(QRect(0, bar, 480, 588 - bar), page->Viewer()->Window()->geometry());
    shown = true;
    page->resize(480, 400);
    QCoreApplication::processEvents();
    EXPECT_EQ(QRect(0, bar, 480, 588 - bar), page->Viewer()->Window()->geometry());
    shown = false;
    page->resize(480, 420);
    QCoreApplication::processEvents();
    InputPanel_SetOps(nullptr);
    EXPECT_EQ(QRect(0, bar, 480, 420 - bar), page->Viewer()->Window()->geometry());
    EXPECT_EQ(420 - bar, page->Viewer()->Window()->height());
}

// A key pressed while the folder list has the focus moves the wall, not
// the list.
TEST_F(VisualBookmarksTest, KeysInTheBarGoToTheWall)
{
    Bookmark("News/Daily");
    Bookmark("News/Sport");
    Open();
    page->OnItemActivated(IndexOf("News"));
    ASSERT_EQ((std::vector<QString>{"Daily", "Sport"}), Titles());
    ASSERT_EQ(2, page->FolderList()->count());
    const int level = page->FolderList()->currentIndex();
    std::vector<int> focused;
    page->Viewer()->onNotify = [&](uint32_t message, int index) {
        if (message == TV_NOTIFY_ENTER)
            focused.push_back(index);
    };
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(page->FolderList(), &press);
    EXPECT_EQ(std::vector<int>{page->Viewer()->FocusIndex()}, focused);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(page->FolderList(), &up);
    EXPECT_EQ(level, page->FolderList()->currentIndex());
    EXPECT_TRUE(RunUntil([&] { return !page->Viewer()->Animating() || page->Viewer()->PendingSteps() == 0; }));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(page->FolderList(), &release);
    EXPECT_TRUE(RunUntil([&] { return !page->Viewer()->Animating(); }));
    EXPECT_EQ(level, page->FolderList()->currentIndex());
    EXPECT_EQ((std::vector<QString>{"Daily", "Sport"}), Titles());
}

} // namespace
