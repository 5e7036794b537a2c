// bookmark_tree_test.cpp: loading the bookmark tree (sibling order against
// node's Intl.Collator), the loader racing the page's own load, rebuilding
// after a change, and pruning the picture store (find's listing before and
// after), also while bookmarks are moved back and forth.
#include "shell/features/bookmark_tree.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "port/folders.h"
#include "shell/features/bookmark_files.h"
#include "shell/features/connection_manager.h"
#include "shell/features/feature_platform.h"
#include "shell/features/file_utils.h"
#include "support/command_output.h"
#include "support/shell_quote.h"

namespace {

class BookmarkTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("QV_HOME", QFile::encodeName(home.path()));
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        favorites = GetFavoritesFolder();
        thumbs = GetThumbnailFolder();
        ASSERT_FALSE(favorites.isEmpty());
    }
    void TearDown() override
    {
        WaitForBookmarkWorkers();
        SetBookmarkTreeLoadHook(nullptr);
        g_BookmarkTree.Clear();
        g_bBookmarksChanged = 0;
    }
    static void Write(const QString &path)
    {
        QDir().mkpath(path.left(path.lastIndexOf(u'/')));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(QFile::encodeName(path));
    }
    // Every file and folder under `folder`, relative, sorted.
    static std::string Listing(const QString &folder)
    {
        return CommandOutput("cd " + ShellQuote(QFile::encodeName(folder).toStdString()) +
                             " 2>/dev/null && find . -mindepth 1 | LC_ALL=C sort");
    }
    static std::vector<QString> Labels(CDirTreeBase::Item parent)
    {
        std::vector<QString> labels;
        for (int i = 0; i < g_BookmarkTree.ChildCount(parent); i++)
            labels.push_back(g_BookmarkTree.LabelOf(g_BookmarkTree.ChildAt(parent, i)));
        return labels;
    }
    QTemporaryDir home;
    QString favorites, thumbs;
};

// Two levels are read, ".url" files are labelled by their titles and other
// files left out, and siblings follow the locale's collation with folders
// mixed in (node's Intl.Collator for en-US says the order).
TEST_F(BookmarkTreeTest, LoadsTwoLevelsInCollationOrder)
{
    const std::vector<QString> folders = {"B", "Zeta", "\u00e9t\u00e9", "10"};
    const std::vector<QString> files = {"b", "a", "A", "\u00e4lpha", "9", "Apple"};
    for (const QString &f : folders)
        QDir().mkpath(favorites + "/" + f);
    for (const QString &f : files)
        Write(favorites + "/" + f + ".url");
    Write(favorites + "/readme.txt");
    Write(favorites + "/B/inner.url");
    Write(favorites + "/B/Deep/deeper.url");

    const int loads = BookmarkTreeLoadCount();
    EXPECT_EQ(1, LoadBookmarkTree(0));
    EXPECT_EQ(loads + 1, BookmarkTreeLoadCount());
    CDirTreeBase::Item root = g_BookmarkTree.TopItem();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(favorites, g_BookmarkTree.LabelOf(root));

    std::string names;
    for (const QString &f : folders)
        names += "'" + f.toStdString() + "',";
    for (const QString &f : files)
        names += "'" + f.toStdString() + "',";
    std::string expected = CommandOutput(
        "node -e " + ShellQuote("console.log([" + names + "].sort(new Intl.Collator('en-US').compare).join('\\n'))"));
    ASSERT_FALSE(expected.empty()) << "node did not answer";
    std::string got;
    for (const QString &label : Labels(root))
        got += label.toStdString() + "\n";
    EXPECT_EQ(expected, got);

    // The first child is current; B's children are read, Deep's are not.
    EXPECT_EQ(g_BookmarkTree.ChildAt(root, 0), g_BookmarkTree.Current());
    CDirTreeBase::Item b = g_BookmarkTree.FindChild(root, "B", DIR_ITEM_FOLDER);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ((std::vector<QString>{"Deep", "inner"}), Labels(b));
    CDirTreeBase::Item deep = g_BookmarkTree.FindChild(b, "Deep", DIR_ITEM_FOLDER);
    ASSERT_NE(nullptr, deep);
    EXPECT_EQ(0, g_BookmarkTree.ChildCount(deep));
    EXPECT_EQ(favorites + "/B/inner.url", g_BookmarkTree.GetItemFullPath(g_BookmarkTree.FindChild(b, "inner", 0)));

    // A second call finds the tree built and reads nothing.
    EXPECT_EQ(1, LoadBookmarkTree(0));
    EXPECT_EQ(loads + 1, BookmarkTreeLoadCount());
}

// An empty Favorites folder gives a root without children; one that cannot
// be had gives no tree at all (not the file system's root).
TEST_F(BookmarkTreeTest, EmptyOrUnknownFavorites)
{
    LoadBookmarkTree(0);
    ASSERT_NE(nullptr, g_BookmarkTree.TopItem());
    EXPECT_EQ(0, g_BookmarkTree.ChildCount(g_BookmarkTree.TopItem()));
    EXPECT_EQ(g_BookmarkTree.TopItem(), g_BookmarkTree.Current());
    g_BookmarkTree.Clear();

    ASSERT_TRUE(QDir(favorites).removeRecursively());
    Write(favorites);   // a file where the folder should be
    ASSERT_TRUE(GetFavoritesFolder().isEmpty());
    LoadBookmarkTree(0);
    EXPECT_EQ(nullptr, g_BookmarkTree.TopItem());
    EXPECT_EQ(0, g_BookmarkTree.NodeCount());
}

// The page's load while the worker is still loading waits for it and then
// finds the same tree: one build in all.
TEST_F(BookmarkTreeTest, PageLoadWaitsForTheWorker)
{
    Write(favorites + "/one.url");
    Write(favorites + "/F/two.url");
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    SetBookmarkTreeLoadHook([&] {
        if (calls++ == 0) {
            entered.set_value();
            released.wait();
        }
    });
    const int loads = BookmarkTreeLoadCount();
    ASSERT_TRUE(StartBookmarkTreeLoader());
    entered.get_future().wait();
    std::thread releaser([&] { release.set_value(); });
    EXPECT_EQ(1, LoadBookmarkTree(0));
    // Returned only after the worker built the whole tree.
    CDirTreeBase::Item root = g_BookmarkTree.TopItem();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ((std::vector<QString>{"F", "one"}), Labels(root));
    EXPECT_EQ(1, g_BookmarkTree.ChildCount(g_BookmarkTree.FindChild(root, "F", DIR_ITEM_FOLDER)));
    releaser.join();
    WaitForBookmarkWorkers();
    EXPECT_EQ(loads + 1, BookmarkTreeLoadCount());
    EXPECT_EQ(1, calls.load());
    EXPECT_TRUE(g_BookmarkTree.showWaitCursor);
}

// The program's platform starts the background load when the engine has
// started.
TEST_F(BookmarkTreeTest, EngineStartLoadsInTheBackground)
{
    Write(favorites + "/one.url");
    const int loads = BookmarkTreeLoadCount();
    CFeaturePlatform platform(&CConnectionManager::Instance());
    platform.OnEngineStarted();
    WaitForBookmarkWorkers();
    EXPECT_EQ(loads + 1, BookmarkTreeLoadCount());
    ASSERT_NE(nullptr, g_BookmarkTree.TopItem());
    EXPECT_EQ((std::vector<QString>{"one"}), Labels(g_BookmarkTree.TopItem()));
}

// A saved bookmark flags the tree; the page's next look rebuilds it.
TEST_F(BookmarkTreeTest, ChangedFlagRebuilds)
{
    Write(favorites + "/old.url");
    LoadBookmarkTree(0);
    Write(favorites + "/new.url");
    EXPECT_FALSE(ReloadBookmarkTreeIfChanged());
    EXPECT_EQ((std::vector<QString>{"old"}), Labels(g_BookmarkTree.TopItem()));
    const int loads = BookmarkTreeLoadCount();
    g_bBookmarksChanged = 1;
    EXPECT_TRUE(ReloadBookmarkTreeIfChanged());
    EXPECT_EQ(0, g_bBookmarksChanged.load());
    EXPECT_EQ(loads + 1, BookmarkTreeLoadCount());
    EXPECT_EQ((std::vector<QString>{"new", "old"}), Labels(g_BookmarkTree.TopItem()));
    EXPECT_EQ(3, g_BookmarkTree.NodeCount());
}

struct PruneCase {
    const char *path;      // under the data folder; a trailing "/" makes a folder
    bool stays;
};

// The pruning walk on one store: what goes and what stays.
TEST_F(BookmarkTreeTest, PruningTable)
{
    const PruneCase cases[] = {
        {"Favorites/kept/k.url", true},
        {"Thumbnail/kept/k.vbt", true},     // its bookmark exists
        {"Thumbnail/kept/k.info", true},
        {"Thumbnail/kept/gone.info", false},
        {"Thumbnail/a/b.vbt", false},       // orphan, and its folder empties
        {"Thumbnail/a/", false},
        {"Thumbnail/x.VBT", true},          // not a companion: case counts
        {"Thumbnail/orphan.info", false},
        {"Thumbnail/orphan.vbtx", true},
        {"Thumbnail/notes.txt", true},
        {"Thumbnail/empty/", false},
        {"Thumbnail/deep/er/est/o.vbt", false},
        {"Thumbnail/deep/er/est/", false},  // emptied, so it goes
        {"Thumbnail/deep/er/", true},       // a sub-folder counts even when it went
        {"Outside/far.vbt", true},          // reached only through the link below
        {"Favorites/page.vbt", true},
    };
    const QString data = GetInstallDir();
    for (const PruneCase &c : cases) {
        QString path = data + "/" + c.path;
        if (path.endsWith(u'/'))
            QDir().mkpath(path);
        else
            Write(path);
    }
    ASSERT_EQ(0, symlink(QFile::encodeName(data + "/Outside").constData(),
                         QFile::encodeName(thumbs + "/link").constData()));
    ASSERT_EQ(0, symlink("nowhere.url", QFile::encodeName(thumbs + "/dangling.vbt").constData()));

    // Asked about a folder outside the store, the walk does nothing.
    PruneThumbnailFolder(favorites);
    PruneThumbnailFolder(thumbs + "/../Favorites");
    EXPECT_TRUE(QFile::exists(favorites + "/page.vbt"));

    ASSERT_TRUE(StartPruneThumbnailsThread());
    WaitForBookmarkWorkers();
    for (const PruneCase &c : cases)
        EXPECT_EQ(c.stays, QFileInfo::exists(data + "/" + c.path)) << c.path;
    EXPECT_TRUE(QFileInfo(thumbs + "/link").isSymLink());
    EXPECT_TRUE(QFileInfo(thumbs + "/dangling.vbt").isSymLink());
}

// An empty store goes; a store whose companions can be matched to no
// bookmark (Favorites unknown) is left whole.
TEST_F(BookmarkTreeTest, PruningEmptyStoreAndUnknownFavorites)
{
    QDir().mkpath(thumbs);
    PruneThumbnailsThread();
    EXPECT_FALSE(QFileInfo::exists(thumbs));

    Write(thumbs + "/a/b.vbt");
    Write(thumbs + "/c.info");
    QDir().mkpath(thumbs + "/empty");
    ASSERT_TRUE(QDir(favorites).removeRecursively());
    Write(Port_FavoritesFolder());   // a file: the folder cannot be had
    ASSERT_TRUE(GetFavoritesFolder().isEmpty());
    const std::string before = Listing(thumbs);
    PruneThumbnailsThread();
    EXPECT_EQ(before, Listing(thumbs));
}

// The walk runs over and over while 500 bookmarks with pictures move from
// one folder to another and back: no picture or binding is lost.
TEST_F(BookmarkTreeTest, PruningWhileMovingLosesNothing)
{
    const int kCount = 500;
    for (int i = 0; i < kCount; i++) {
        Write(favorites + QStringLiteral("/A/p%1.url").arg(i));
        Write(thumbs + QStringLiteral("/A/p%1.vbt").arg(i));
        Write(thumbs + QStringLiteral("/A/p%1.info").arg(i));
    }
    QDir().mkpath(favorites + "/B");
    const std::string before = Listing(GetInstallDir());
    std::atomic<bool> done{false};
    std::atomic<int> walks{0};
    std::thread pruner([&] {
        while (!done) {
            PruneThumbnailsThread();
            ++walks;
        }
    });
    bool moved = true;
    for (const char *from_to : {"AB", "BA"}) {
        for (int i = 0; i < kCount; i++) {
            QString from = favorites + QStringLiteral("/%1/p%2.url").arg(QChar(from_to[0])).arg(i);
            QString to = favorites + QStringLiteral("/%1/p%2.url").arg(QChar(from_to[1])).arg(i);
            moved = MoveBookmarkFile(from, to) && moved;
        }
    }
    // At least one whole walk after the moves.
    const int seen = walks.load();
    while (walks.load() < seen + 2)
        std::this_thread::yield();
    done = true;
    pruner.join();
    EXPECT_TRUE(moved);
    // The B mirror folder emptied by the moves back is pruned; all else is as before.
    EXPECT_EQ(before, Listing(GetInstallDir()));
}

} // namespace
