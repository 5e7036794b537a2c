// bookmark_files_test.cpp: moving bookmarks with their companions, checked
// with find's listing of the data folder afterwards.
#include "shell/features/bookmark_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include "shell/features/file_utils.h"
#include "support/command_output.h"
#include "support/shell_quote.h"

namespace {

class BookmarkFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("QV_HOME", QFile::encodeName(home.path()));
        favorites = GetFavoritesFolder();
        thumbs = GetThumbnailFolder();
        ASSERT_FALSE(favorites.isEmpty());
    }
    static void Write(const QString &path)
    {
        QDir().mkpath(path.left(path.lastIndexOf(u'/')));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QFile::encodeName(path));
    }
    // Every file and folder under the data folder, relative, sorted.
    std::string Listing()
    {
        std::string data = QFile::encodeName(GetInstallDir()).toStdString();
        return CommandOutput("cd " + ShellQuote(data) + " && find . -mindepth 1 | LC_ALL=C sort");
    }
    QTemporaryDir home;
    QString favorites, thumbs;
};

// A file carries its picture and information companions; a folder its
// picture folder; a destination that exists refuses the move and changes
// nothing; outside Favorites only the entry moves.
TEST_F(BookmarkFilesTest, MovesCarryTheirCompanions)
{
    Write(favorites + "/News/Daily.url");
    Write(thumbs + "/News/Daily.vbt");
    Write(thumbs + "/News/Daily.info");
    Write(favorites + "/Old/Weekly.url");
    Write(thumbs + "/Old/Weekly.vbt");
    Write(thumbs + "/Old/inner.vbt");
    Write(favorites + "/Taken.url");
    QDir().mkpath(favorites + "/Sport");

    EXPECT_TRUE(MoveBookmarkFile(favorites + "/News/Daily.url", favorites + "/Sport/Today.url"));
    EXPECT_TRUE(MoveBookmarkFile(favorites + "/Old", favorites + "/Archive"));
    std::string before = Listing();
    EXPECT_FALSE(MoveBookmarkFile(favorites + "/Archive/Weekly.url", favorites + "/Taken.url"));
    EXPECT_EQ(before, Listing());
    EXPECT_FALSE(MoveBookmarkFile(favorites + "/Missing.url", favorites + "/Any.url"));

    QString outside = GetInstallDir() + "/elsewhere";
    QDir().mkpath(outside);
    EXPECT_TRUE(MoveBookmarkFile(favorites + "/Taken.url", outside + "/Taken.url"));

    EXPECT_EQ("./Favorites\n"
              "./Favorites/Archive\n"
              "./Favorites/Archive/Weekly.url\n"
              "./Favorites/News\n"
              "./Favorites/Sport\n"
              "./Favorites/Sport/Today.url\n"
              "./Thumbnail\n"
              "./Thumbnail/Archive\n"
              "./Thumbnail/Archive/Weekly.vbt\n"
              "./Thumbnail/Archive/inner.vbt\n"
              "./Thumbnail/News\n"
              "./Thumbnail/Sport\n"
              "./Thumbnail/Sport/Today.info\n"
              "./Thumbnail/Sport/Today.vbt\n"
              "./elsewhere\n"
              "./elsewhere/Taken.url\n",
              Listing());
}

}  // namespace
