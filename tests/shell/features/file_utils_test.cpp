// file_utils_test.cpp: path text against Python's posixpath, folder chains
// checked with find, the install folder and the companion naming, plug-in
// listing, storage cards from an injected mount list, and file dates
// against Python's datetime in two time zones.
#include "shell/features/file_utils.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/command_output.h"
#include "support/shell_quote.h"

namespace {

// Checks the path, folder, storage card and date helpers mostly by tables of input and expected
// result, with Python and find as independent judges where they can serve. The fixture points
// QV_HOME at a fresh folder for each test, and the install folder tests build their expected paths
// from it. Some tests also change process-wide state, namely the working folder, the mount lister,
// TZ and the default locale, and put it back before they end.
std::string text(const QString &s) { return s.toStdString(); }

// Each test runs with its own QV_HOME.
class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("QV_HOME", QFile::encodeName(home.path()));
    }
    QTemporaryDir home;
};

// One path with the result expected from each helper. The name is compared with Python's basename
// in every row; the flag only limits the title and extension comparison.
struct PathCase {
    const char *path;
    const char *name;      // GetFileNamePart with "/"
    const char *title;     // GetFileTitle with "/"
    const char *ext;       // GetFileExtension
    const char *folder;    // GetFolderPart
    const char *orSelf;    // GetFolderPartOrSelf
    bool pythonAgrees;     // title and extension are posixpath.splitext's
};

// Two rows differ from Python on purpose. For "/a/.profile" splitext sees a leading dot and no
// extension, while the helper gives an empty title and "profile". For "/a.b/c" the helper takes
// all that follows the last dot of the whole path, giving "b/c", where Python gives nothing.
const PathCase kPathCases[] = {
    {"/a/b/", "", "", "", "/a/b/", "/a/b/", true},
    {"name", "name", "name", "", "", "name", true},
    {"/a/.profile", ".profile", "", "profile", "/a/", "/a/", false},
    {"/a/archive.tar.gz", "archive.tar.gz", "archive.tar", "gz", "/a/", "/a/", true},
    {"/a.b/c", "c", "c", "b/c", "/a.b/", "/a.b/", false},
    {"/a/b", "b", "b", "", "/a/", "/a/", true},
    {"/a/b.txt", "b.txt", "b", "txt", "/a/", "/a/", true},
    {"b.txt", "b.txt", "b", "txt", "", "b.txt", true},
    {"/a/b/c.txt", "c.txt", "c", "txt", "/a/b/", "/a/b/", true},
    {"x", "x", "x", "", "", "x", true},
    {"/", "", "", "", "/", "/", true},
    {"", "", "", "", "", "", true},
};

TEST_F(FileUtilsTest, PathTextMatchesTheTableAndPosixpath)
{
    // posixpath's basename, title and extension of every case, one line each.
    std::string args;
    // Quoting keeps the empty path as an argument of its own; if it were lost, Python would print
    // one line too few for the table.
    for (const PathCase &c : kPathCases)
        args += " " + ShellQuote(c.path);
    // Prints name, title and extension for a path, with [1:] dropping the dot: "/a/archive.tar.gz"
    // becomes "archive.tar.gz|archive.tar|gz".
    std::string script =
        "import posixpath, sys\n"
        "for p in sys.argv[1:]:\n"
        "    b = posixpath.basename(p)\n"
        "    print(b + '|' + posixpath.splitext(b)[0] + '|' + posixpath.splitext(p)[1][1:])\n";
    std::string out = CommandOutput("/usr/bin/python3 -c " + ShellQuote(script) + args);
    QStringList lines = QString::fromStdString(out).split('\n');
    // The final newline leaves an empty piece after the split, so there may be more pieces than
    // cases but not fewer.
    ASSERT_GE(lines.size(), (qsizetype)(sizeof kPathCases / sizeof kPathCases[0])) << out;
    int i = 0;
    for (const PathCase &c : kPathCases) {
        SCOPED_TRACE(c.path);
        QString path = c.path;
        EXPECT_EQ(c.name, text(GetFileNamePart(path, "/")));
        EXPECT_EQ(c.title, text(GetFileTitle(path, "/")));
        EXPECT_EQ(c.ext, text(GetFileExtension(path)));
        EXPECT_EQ(c.folder, text(GetFolderPart(path)));
        EXPECT_EQ(c.orSelf, text(GetFolderPartOrSelf(path)));
        // Lines come back in table order, so the index moves along with the loop. Even the empty
        // path prints "||", which splits into three empty fields.
        QStringList python = lines[i++].split('|');
        ASSERT_EQ(3, python.size());
        EXPECT_EQ(text(python[0]), c.name);
        if (c.pythonAgrees) {
            EXPECT_EQ(text(python[1]), c.title);
            EXPECT_EQ(text(python[2]), c.ext);
        }
    }
}

TEST_F(FileUtilsTest, SeparatorArgument)
{
    // URL paths and other separators; an empty separator list finds none.
    EXPECT_EQ("page.html", text(GetFileNamePart("http://h/dir/page.html", "/")));
    // The argument is a set of separator characters, not one string: a backslash counts here
    // although a slash is listed as well.
    EXPECT_EQ("c.d", text(GetFileNamePart("a\\b\\c.d", "\\/")));
    EXPECT_EQ("c", text(GetFileTitle("a\\b\\c.d", "\\")));
    EXPECT_EQ("/a/b", text(GetFileNamePart("/a/b", "")));
    // The settings program's forms: "/" whatever the caller had in mind.
    EXPECT_EQ("c.txt", text(GetFileNamePart("/a/b/c.txt")));
    EXPECT_EQ("c", text(GetFileTitle("/a/b/c.txt")));
}

TEST_F(FileUtilsTest, SplitPathAndCommonFolder)
{
    struct Split {
        const char *path, *stopAt;
        QChar separator;
        QStringList parts;
    };
    // A stopAt that matches stays whole as the first part, as in "/a", "b", "c.txt"; otherwise the
    // leading separator is dropped and the whole path is split. A trailing separator yields an
    // empty last part, and a path with no separator yields no parts at all.
    const Split splits[] = {
        {"/a/b/c.txt", "/a", u'/', {"/a", "b", "c.txt"}},
        {"/a/b/c.txt", "", u'/', {"a", "b", "c.txt"}},
        {"/a/b/", "/a", u'/', {"/a", "b", ""}},
        {"name", "", u'/', {}},
        {"/a/b/c", "/x", u'/', {"a", "b", "c"}},
        {"/a/b/c", "/a/b", u'/', {"/a/b", "c"}},
        {"/a/b/c", "/A", u'/', {"a", "b", "c"}},   // stopAt is case-sensitive
        {"\\a\\b", "", u'\\', {"a", "b"}},
    };
    for (const Split &s : splits) {
        SCOPED_TRACE(s.path);
        // The old entry must vanish even for "name", where the expected list is empty.
        QStringList list = {"left over"};
        SplitPath(s.path, s.stopAt, &list, s.separator);
        EXPECT_EQ(s.parts, list);
    }

    struct Common {
        const char *stopAt, *a, *b, *common;
    };
    // Parts are compared from the left: below "/f" the first pair shares "/f" and "a" but differs
    // at "b" and "c", so the result is "/f/a". With an empty stopAt the leading slash is lost,
    // giving "a". Identical paths come back whole, and letter case matters.
    const Common commons[] = {
        {"/f", "/f/a/b/x.url", "/f/a/c/y.url", "/f/a"},
        {"/f", "/f/a", "/f/a", "/f/a"},
        {"/f", "/f/a/x", "/g/a/x", ""},
        {"/f", "/f/x.url", "/f/y.url", "/f"},
        {"", "/a/b", "/a/c", "a"},
        {"", "/A/b", "/a/b", ""},
    };
    for (const Common &c : commons) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(c.common, text(GetCommonFolder(c.stopAt, c.a, c.b)));
    }
}

TEST_F(FileUtilsTest, CreateDirectoryChainMakesFoldersButNotTheFile)
{
    QTemporaryDir tmp, cwd;
    std::string root = text(tmp.path());
    QString storage = tmp.path() + "/Storage";
    EXPECT_EQ(0, CreateDirectoryChain(storage + "/x/y/file.txt", storage));
    std::string expected = root + "\n" + root + "/Storage\n" + root + "/Storage/x\n" + root + "/Storage/x/y\n";
    // Listing the folders alone and then everything gives the same text, which shows that file.txt
    // itself was not created.
    EXPECT_EQ(expected, CommandOutput("find " + ShellQuote(root) + " -type d | sort"));
    EXPECT_EQ(expected, CommandOutput("find " + ShellQuote(root) + " | sort"));

    // Without a base (the settings program's form), and below a base the
    // path does not lie under: the chain starts at the root, never in the
    // working folder.
    std::string saved = text(QDir::currentPath());
    // An empty working folder makes a chain wrongly built from a relative path show up: the last
    // find must list that folder and nothing else.
    ASSERT_EQ(0, chdir(QFile::encodeName(cwd.path()).constData()));
    CreateDirectoryChain(tmp.path() + "/p/q/r.txt");
    CreateDirectoryChain(tmp.path() + "/s/t/u.txt", "/nowhere");
    EXPECT_EQ(0, chdir(saved.c_str()));
    EXPECT_TRUE(QFileInfo(tmp.path() + "/p/q").isDir());
    EXPECT_TRUE(QFileInfo(tmp.path() + "/s/t").isDir());
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/p/q/r.txt"));
    EXPECT_EQ(text(cwd.path()) + "\n", CommandOutput("find " + ShellQuote(text(cwd.path()))));
}

TEST_F(FileUtilsTest, InstallFolderAndCompanionNames)
{
    // The trailing slash must not show up as a double slash in the folders derived from it.
    qputenv("QV_HOME", QFile::encodeName(home.path() + "/"));
    QString install = home.path() + "/data";
    EXPECT_EQ(text(install), text(GetInstallDir()));
    EXPECT_EQ(text(install + "/Skin"), text(GetSkinFolder()));
    EXPECT_EQ(text(install + "/Thumbnail"), text(GetThumbnailFolder()));
    QString favorites = GetFavoritesFolder();
    EXPECT_EQ(text(install + "/Favorites"), text(favorites));
    // Asking for the folder is enough to have it exist; nothing in this test creates it.
    EXPECT_TRUE(QFileInfo(favorites).isDir());
    EXPECT_TRUE(QFileInfo(GetMyDocumentsFolder()).isDir());
    EXPECT_EQ("/", text(GetDrivesFolder()));
    QString unknown;
    // An unknown folder number gives a nonzero result and leaves the output string empty.
    EXPECT_NE(0, GetSpecialFolderPath(nullptr, 99, &unknown));
    EXPECT_TRUE(unknown.isEmpty());

    QString thumbs = install + "/Thumbnail";
    struct Forward {
        QString bookmark;
        bool keepName;
        const char *extension;
        QString companion;
    };
    // With keepName false the extension is replaced, so Daily.url becomes Daily.vbt, and "plain"
    // simply gains one. With keepName true the name stays as it is, which suits folders and
    // Favorites itself. "FavoritesOld" shares the leading text but is not below Favorites, so it
    // must give an empty result.
    const Forward forwards[] = {
        {favorites + "/News/Daily.url", false, "vbt", thumbs + "/News/Daily.vbt"},
        {favorites + "/News/Daily.url", false, "info", thumbs + "/News/Daily.info"},
        {favorites + "/News", true, "", thumbs + "/News"},
        {favorites, true, "", thumbs},
        {favorites + "/News/plain", false, "vbt", thumbs + "/News/plain.vbt"},
        // Not below Favorites: no companion.
        {favorites, false, "vbt", ""},
        {"/elsewhere/News/Daily.url", false, "vbt", ""},
        {favorites + "Old/Daily.url", false, "vbt", ""},
        {"", false, "vbt", ""},
    };
    for (const Forward &f : forwards) {
        SCOPED_TRACE(text(f.bookmark));
        EXPECT_EQ(text(f.companion), text(GetThumbnailCompanionPath(f.bookmark, f.keepName, f.extension)));
    }
    // The way back gives ".url" whatever the companion's extension, so Daily.vbt and Daily.info
    // lead to the same bookmark. The thumbnail folder itself has no bookmark.
    const std::pair<QString, QString> reverses[] = {
        {thumbs + "/News/Daily.vbt", favorites + "/News/Daily.url"},
        {thumbs + "/News/Daily.info", favorites + "/News/Daily.url"},
        {thumbs + "/Top.vbt", favorites + "/Top.url"},
        {thumbs, ""},
        {thumbs + "Old/Top.vbt", ""},
        {favorites + "/Top.vbt", ""},
    };
    for (const auto &[companion, bookmark] : reverses) {
        SCOPED_TRACE(text(companion));
        EXPECT_EQ(text(bookmark), text(GetBookmarkPathOfCompanion(companion)));
    }

    // A data folder where no Favorites folder can be made: no mapping,
    // so no picture looks like the companion of a missing bookmark.
    QFile blocker(home.path() + "/blocked");
    // A regular file stands where the data folder's parent should be, so no folder can be made
    // below it.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("QV_HOME", QFile::encodeName(home.path() + "/blocked"));
    EXPECT_TRUE(GetFavoritesFolder().isEmpty());
    EXPECT_EQ("", text(GetBookmarkPathOfCompanion(GetThumbnailFolder() + "/News/Daily.vbt")));
    // With no Favorites folder its path is empty, and an empty prefix would match any path; the
    // mapping must refuse instead.
    EXPECT_EQ("", text(GetThumbnailCompanionPath("/News/Daily.url", false, "vbt")));
}

TEST_F(FileUtilsTest, FindPluginLibrariesSkipsHiddenFilesAndFolders)
{
    QTemporaryDir tmp;
    QString dir = tmp.path();
    for (const char *file : {"a.so", ".hidden.so", "b.txt", "c.so.1", "d.SO"})
        QFile(dir + "/" + file).open(QIODevice::WriteOnly);
    QDir(dir).mkdir("x.so");
    // A link is judged by its target: the one to a file is listed, while those to a folder and to
    // a missing file are left out.
    QFile::link(dir + "/a.so", dir + "/link.so");
    QFile::link(dir + "/x.so", dir + "/folderlink.so");
    QFile::link(dir + "/missing", dir + "/dangling.so");
    QStringList list = {"left over"};
    // The doubled slash at the end of the folder name must do no harm.
    EXPECT_TRUE(FindPluginLibraries(dir + "//", &list));
    list.sort();
    EXPECT_EQ(QStringList({"a.so", "link.so"}), list);
    // A missing folder gives false and also clears the list, which still holds the two names found
    // before.
    EXPECT_FALSE(FindPluginLibraries(dir + "/none", &list));
    EXPECT_TRUE(list.isEmpty());
}

// The flag decides what counts as a card, not the location: "/run/media/x" is left out despite its
// path. One card lies inside another so that the lookup has to prefer the deeper mount.
QList<StorageMount> fake_mounts()
{
    return {{"/", false}, {"/media/u/CARD", true}, {"/media/u/CARD/inner", true}, {"/run/media/x", false}};
}

TEST_F(FileUtilsTest, StorageCardsFromTheMountList)
{
    SetStorageMountLister(fake_mounts);
    QStringList cards;
    EXPECT_TRUE(ListStorageCards(&cards));
    EXPECT_EQ(QStringList({"/media/u/CARD", "/media/u/CARD/inner"}), cards);
    // The mount point belongs to its own card, and a path under "inner" goes to that card and not
    // to CARD. "CARDX" only begins with the same letters, so the match must end at a folder
    // boundary.
    const std::pair<const char *, const char *> cases[] = {
        {"/media/u/CARD/a/b.jpg", "/media/u/CARD"},
        {"/media/u/CARD", "/media/u/CARD"},
        {"/media/u/CARD/inner/z", "/media/u/CARD/inner"},
        {"/media/u/CARDX/a", ""},
        {"/run/media/x/a", ""},
        {"/home/u/a", ""},
    };
    for (const auto &[path, card] : cases)
        EXPECT_EQ(card, text(GetStorageCardOfPath(path))) << path;
    // A null lister brings back the system's own list, for the check below and for later tests.
    SetStorageMountLister(nullptr);
    // The system's own list runs; a root file system is no storage card.
    EXPECT_TRUE(ListStorageCards(&cards));
    EXPECT_FALSE(cards.contains("/"));
}

TEST_F(FileUtilsTest, FileDateIsTheLocalDayOfPythonsDatetime)
{
    // Seconds from the start of file time to the start of Unix time; the sum is then scaled by
    // 10000000 units to a second.
    const int64_t kEpochDelta = 11644473600LL;
    // Around midnight UTC and around midnight in Tokyo (15:00 UTC), on a
    // day before a month's end and on a year's last day.
    const int64_t instants[] = {1709942399, 1709942400, 1709996399, 1709996400, 1704067199, 1704067200, 1704034800};
    // The default locale is shared by the whole process, so it is fixed here to match Python's
    // format and put back at the end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));   // short date M/d/yy
    // Copied into a string because setenv may invalidate the pointer from getenv; the flag below
    // tells an unset TZ from an empty one.
    std::string saved = getenv("TZ") ? getenv("TZ") : "";
    bool hadTz = getenv("TZ") != nullptr;
    // The zones must disagree on the day: 1709942399 is one second before 9 March 2024 in UTC, so
    // it reads 3/8/24 there but 3/9/24 in Tokyo.
    for (const char *zone : {"Asia/Tokyo", "UTC"}) {
        std::string args;
        for (int64_t t : instants)
            args += " " + std::to_string(t);
        // This TZ applies to the Python process alone; the setenv further down gives the test's
        // own process the same zone.
        std::string out = CommandOutput(std::string("TZ=") + zone +
                                        " /usr/bin/python3 -c 'import sys, datetime\n"
                                        "for a in sys.argv[1:]:\n"
                                        "    d = datetime.datetime.fromtimestamp(int(a))\n"
                                        "    print(\"%d/%d/%02d\" % (d.month, d.day, d.year % 100))'" + args);
        QStringList lines = QString::fromStdString(out).split('\n');
        ASSERT_GE(lines.size(), (qsizetype)std::size(instants)) << out;
        setenv("TZ", zone, 1);
        for (size_t i = 0; i < std::size(instants); i++) {
            // Half a second into the second, as file times carry fractions.
            uint64_t fileTime = (uint64_t)(instants[i] + kEpochDelta) * 10000000u + 5000000u;
            // The added half second must be cut off and not rounded up, or 1709942399 would move
            // to the next day in UTC.
            EXPECT_EQ(text(lines[i]), text(FormatFileDate(fileTime))) << zone << " " << instants[i];
        }
    }
    if (hadTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library read the restored TZ again, so later tests do not keep the last zone of
    // the loop.
    tzset();
    QLocale::setDefault(QLocale::system());
}

}  // namespace
