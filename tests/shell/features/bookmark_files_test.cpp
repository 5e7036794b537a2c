// bookmark_files_test.cpp: shortcut files and style bindings against
// Python, iconv and configparser; the display-name rule; moving bookmarks
// with their companions, checked with find's listing of the data folder.
#include "shell/features/bookmark_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "shell/features/bookmark_files_format.h"
#include "shell/features/dir_tree.h"
#include "shell/features/file_utils.h"
#include "support/command_output.h"
#include "support/shell_quote.h"

namespace {

// Checks shortcut files, style bindings and bookmark moves in a throwaway data folder, with
// outside tools as judges: Python and iconv for bytes and texts, find for the tree. SetUp sets
// QV_HOME before it asks for the Favorites and thumbnail folders, so that both lie in that folder.
// The files made for moves hold their own path as content, and after a move the bytes still tell
// where a file began. The later move tests build on the same fixture and put a scripted rename
// under the code, steered by one global error number; both are reset after each of them.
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
    // The parent folder is what stands before the last slash, so the path needs one; the tests
    // pass full paths. The file is closed when f goes out of scope, before the caller moves it.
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
        // -mindepth 1 leaves out the folder itself, and the C locale sorts by byte value, so
        // capitals come before small letters and ./elsewhere stands last, whatever the machine's
        // language.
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
    // This picture has no shortcut of its own. It still has to arrive in Archive, because a
    // folder's pictures move as one folder and not file by file.
    Write(thumbs + "/Old/inner.vbt");
    Write(favorites + "/Taken.url");
    // Made under Favorites alone. The picture folder Thumbnail/Sport does not exist yet, and the
    // move has to create it for the companions.
    QDir().mkpath(favorites + "/Sport");

    EXPECT_TRUE(MoveBookmarkFile(favorites + "/News/Daily.url", favorites + "/Sport/Today.url"));
    EXPECT_TRUE(MoveBookmarkFile(favorites + "/Old", favorites + "/Archive"));
    // Taken after the two moves that succeed, so that the refused one is measured against the tree
    // as it then stands.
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

// ---- Shortcut files, style bindings, display names ----------------------------------

std::string Quoted(const QString &path) { return ShellQuote(QFile::encodeName(path).toStdString()); }

QByteArray FileBytes(const QString &path)
{
    // A file that cannot be opened gives a marker and not an empty array, which would look like a
    // file with nothing in it.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Runs a Python program (Debian's, for its codecs) with its arguments.
std::string Python(const std::string &program, const std::string &args, int *status = nullptr)
{
    // The program is quoted here, but args goes to the shell as it stands, so callers quote each
    // argument themselves.
    return CommandOutput("/usr/bin/python3 -c " + ShellQuote(program) + " " + args, status);
}

// The writer's bytes against bytes Python writes for the URL the file
// should hold: known prefixes stay, anything else gets "http://".
TEST_F(BookmarkFilesTest, ShortcutBytesAgreeWithPython)
{
    struct Case {
        const char *url, *stored;
    } cases[] = {
        {"https://a.example/x", "https://a.example/x"},
        {"http://a.example/", "http://a.example/"},
        {"javascript:void(0)", "javascript:void(0)"},
        {"file:/tmp/page.html", "file:/tmp/page.html"},
        {"ftp://files.example/a", "http://ftp://files.example/a"},
        {"www.example.com", "http://www.example.com"},
        {"HTTP://x", "http://HTTP://x"},
        {"https:/one-slash", "http://https:/one-slash"},
        {"http://\xe6\x97\xa5\xe6\x9c\xac.example/\xef\xbd\xb1", "http://\xe6\x97\xa5\xe6\x9c\xac.example/\xef\xbd\xb1"},
    };
    // Takes its arguments in pairs, a path and then the address to store. The file is opened in
    // binary, so the line ends are written exactly as given.
    const std::string program =
        "import sys\n"
        "for i in range(1, len(sys.argv), 2):\n"
        "    open(sys.argv[i], 'wb').write(b'[InternetShortcut]\\r\\nURL=' + sys.argv[i + 1].encode('cp932') + "
        "b'\\r\\n')\n";
    std::string args;
    int n = 0;
    for (const Case &c : cases) {
        const QString mine = favorites + QStringLiteral("/mine%1.url").arg(n);
        // The number goes up here, after both names have used it, so mine and theirs form pairs
        // and n ends as the number of cases.
        const QString theirs = favorites + QStringLiteral("/theirs%1.url").arg(n++);
        ASSERT_TRUE(WriteInternetShortcut(mine, QString::fromUtf8(c.url), false)) << c.url;
        args += " " + Quoted(theirs) + " " + ShellQuote(c.stored);
    }
    int status = -1;
    Python(program, args, &status);
    ASSERT_EQ(0, status);
    for (int i = 0; i < n; i++) {
        const QString mine = favorites + QStringLiteral("/mine%1.url").arg(i);
        const QString theirs = favorites + QStringLiteral("/theirs%1.url").arg(i);
        // cmp -s prints nothing and returns 0 for equal files alone, so a missing file counts as a
        // difference too.
        EXPECT_EQ(0, system(("cmp -s " + Quoted(mine) + " " + Quoted(theirs)).c_str())) << cases[i].url;
        QString url;
        EXPECT_TRUE(ReadInternetShortcut(mine, &url));
        EXPECT_EQ(QString::fromUtf8(cases[i].stored), url);
    }
    // The picture's folder is made beside the file, also without a picture.
    EXPECT_TRUE(QFileInfo(thumbs).isDir());
}

// Characters the code page holds are stored in it; the others as their
// UTF-8 bytes percent-encoded, so the address read back is the same
// address. The file is code page 932 as iconv reads it.
TEST_F(BookmarkFilesTest, UrlsBeyondTheCodePageReadBackEquivalent)
{
    // The first address mixes one character outside the code page, the accented e, with others
    // inside it. The second adds one beyond 16 bits, which takes two units in a QString but must
    // be encoded as one. The third has line ends, which would cut the URL line short if written as
    // they are.
    const QString urls[] = {
        QString::fromUtf8("http://example.jp/caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac?q=\xef\xbd\x9e"),
        QString::fromUtf8("http://example.jp/\xc2\xa5\xe2\x80\xbe/\xf0\x9f\x98\x80/\xe3\x80\x9c"),
        QStringLiteral("http://example.jp/a\rb\nc"),
    };
    for (const QString &url : urls) {
        const QString path = favorites + "/round.url";
        ASSERT_TRUE(WriteInternetShortcut(path, url, false));
        int status = -1;
        const std::string text = CommandOutput("iconv -f CP932 -t UTF-8 " + Quoted(path), &status);
        EXPECT_EQ(0, status) << url.toStdString();
        QString back;
        ASSERT_TRUE(ReadInternetShortcut(path, &back));
        EXPECT_EQ("[InternetShortcut]\r\nURL=" + back.toStdString() + "\r\n", text);
        // The texts may differ where a character was percent-encoded. Encoding both sides fully
        // makes them comparable: a plain accented e and %C3%A9 come out the same.
        EXPECT_EQ(QUrl(url).toEncoded(), QUrl(back).toEncoded()) << back.toStdString();
    }
    QString back;
    // round.url was overwritten in each round and now holds the last address, whose CR and LF must
    // have become %0D and %0A.
    ASSERT_TRUE(ReadInternetShortcut(favorites + "/round.url", &back));
    EXPECT_EQ("http://example.jp/a%0Db%0Ac", back.toStdString());
    WriteInternetShortcut(favorites + "/first.url", urls[0], false);
    ASSERT_TRUE(ReadInternetShortcut(favorites + "/first.url", &back));
    EXPECT_TRUE(back.contains(QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac?q=\xef\xbd\x9e"))) << back.toStdString();
    EXPECT_TRUE(back.contains(u"caf%C3%A9")) << back.toStdString();
}

// Reader fixtures as files; well-formed ones are also read by Python's
// configparser, whose URL must agree.
TEST_F(BookmarkFilesTest, ReaderFixtures)
{
    // The URL that makes the file exactly as long as the bound allows.
    const QByteArray bound(BOOKMARK_FILE_READ_LIMIT - 24, 'a');
    // The reader looks for the header, then for URL= after it, and takes the text up to a CR, a
    // zero byte or the end. A lone LF does not stop it, so the third row returns the next line as
    // well, and BASEURL= matches by its ending. The 24 taken off in bound is the length of the
    // header line, its CR LF and URL=, which makes that file exactly BOOKMARK_FILE_READ_LIMIT
    // bytes long; one byte more is refused.
    struct Case {
        const char *name;
        QByteArray bytes;
        bool ok;
        QString url;
        bool wellFormed;
    } cases[] = {
        {"plain", "[InternetShortcut]\r\nURL=http://a/\r\n", true, "http://a/", true},
        {"no final line end", "[InternetShortcut]\r\nURL=http://a/b", true, "http://a/b", true},
        {"LF line ends", "[InternetShortcut]\nURL=http://a/\nIconIndex=1\n", true, "http://a/\nIconIndex=1\n", false},
        {"key before header", "URL=http://a/\r\n[InternetShortcut]\r\n", false, "", false},
        {"header without key", "[InternetShortcut]\r\nIconFile=x\r\n", false, "", false},
        {"empty value", "[InternetShortcut]\r\nURL=\r\n", true, "", true},
        {"other keys and sections", "[Other]\r\nURL=no\r\n[InternetShortcut]\r\nIconIndex=0\r\nURL=http://b/\r\n",
         true, "http://b/", true},
        {"longer key ending in URL=", "[InternetShortcut]\r\nBASEURL=http://c/\r\n", true, "http://c/", false},
        {"UTF-16", QByteArray("\xff\xfe[\0I\0", 6), false, "", false},
        {"zero bytes", QByteArray(), false, "", false},
        {"zero byte ends the text", QByteArray("[InternetShortcut]\r\nURL=http://d/\0tail\r\n", 39), true,
         "http://d/", false},
        {"code page 932", "[InternetShortcut]\r\nURL=http://\x93\xfa\x96\x7b/\xb1\x81\x60\x87\x40\xed\x40\r\n", true,
         "", true},
        {"at the bound", "[InternetShortcut]\r\nURL=" + bound, true, QString::fromLatin1(bound), false},
        {"one byte over the bound", "[InternetShortcut]\r\nURL=" + bound + "a", false, "", false},
    };
    // A second reference beside iconv's reading: if iconv failed to run, its empty text would not
    // match this one.
    const QString cp932Url = QStringLiteral("http://\x65e5\x672c/\xff71\xff5e\x2460\x7e8a");
    for (Case &c : cases) {
        const QString path = favorites + "/fixture.url";
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        // Starts filled, so the rows that expect an empty address also prove that a refusal clears
        // what the caller passed in.
        QString url = "left over";
        EXPECT_EQ(c.ok, ReadInternetShortcut(path, &url)) << c.name;
        if (std::string(c.name) == "code page 932") {
            // iconv's reading of the URL bytes.
            const std::string text = CommandOutput("iconv -f CP932 -t UTF-8 " + Quoted(path));
            // Cuts the converted file down to what follows the first URL= and stands before the
            // next CR. The loop variable is not const because the expected address is filled in
            // here.
            c.url = QString::fromUtf8(text).section(QStringLiteral("URL="), 1).section(QChar(u'\r'), 0, 0);
            EXPECT_EQ(cp932Url, c.url);
        }
        EXPECT_EQ(c.url, url) << c.name;
        if (c.wellFormed) {
            // Interpolation is off, as configparser would otherwise give a percent sign a meaning
            // of its own. The value is written without a line end, so the output can be compared
            // as it is.
            const std::string program = "import configparser, sys\n"
                                        "p = configparser.ConfigParser(interpolation=None)\n"
                                        "p.read(sys.argv[1], encoding='cp932')\n"
                                        "sys.stdout.write(p['InternetShortcut']['URL'])\n";
            int status = -1;
            EXPECT_EQ(url.toStdString(), Python(program, Quoted(path), &status)) << c.name;
            // Needed for the row with the empty value, where a Python that failed would print
            // nothing as well and pass the comparison.
            EXPECT_EQ(0, status) << c.name;
        }
    }
    QString url = "x";
    EXPECT_FALSE(ReadInternetShortcut(favorites + "/missing.url", &url));
    EXPECT_TRUE(url.isEmpty());
    // A folder in place of a file is refused like a missing one.
    EXPECT_FALSE(ReadInternetShortcut(favorites, &url));
}

// The style binding: UTF-16LE key and name, no byte-order mark, no
// terminator; a line end in the name stays in it.
TEST_F(BookmarkFilesTest, StyleBindings)
{
    const QString names[] = {QStringLiteral("Night"), QString::fromUtf8("\xe5\xa4\x9c \xc3\xa9"), QString(),
                             QStringLiteral("Wide\r\n")};
    for (const QString &name : names) {
        const QString path = thumbs + "/News/Daily.info";
        // Opening a QFile for writing does not create folders, so the chain down to News has to
        // exist first.
        CreateDirectoryChain(path, thumbs);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(WriteStyleInfo(name, &file));
        // WriteStyleInfo closes the file it was given. The reads below rely on that, since bytes
        // still in the buffer would be missing from the file.
        EXPECT_FALSE(file.isOpen());
        const QByteArray bytes = FileBytes(path);
        EXPECT_EQ(QByteArray("S\0T\0", 4), bytes.left(4));
        int status = -1;
        // iconv converts the whole file, so a mark in front or a terminator behind the name would
        // show up as extra text here.
        EXPECT_EQ("STYLE_NAME=" + name.toStdString(), CommandOutput("iconv -f UTF-16LE -t UTF-8 " + Quoted(path), &status));
        EXPECT_EQ(0, status);
        QString read = "x";
        EXPECT_TRUE(ReadStyleInfo(path, &read));
        EXPECT_EQ(name, read);
    }
    // Lengths are given because the arrays contain zero bytes, at which a plain string would end.
    // The key may stand after other text but must be in capitals. In the row with the odd last
    // byte, 23 bytes make 11 whole units for STYLE_NAME= and half a unit for the A, which is still
    // read as A.
    struct Case {
        const char *name;
        QByteArray bytes;
        bool ok;
        QString preset;
    } cases[] = {
        {"no key", QByteArray("N\0a\0", 4), false, ""},
        {"key after text", QByteArray("x\0S\0T\0Y\0L\0E\0_\0N\0A\0M\0E\0=\0A\0", 26), true, "A"},
        {"zero unit ends", QByteArray("S\0T\0Y\0L\0E\0_\0N\0A\0M\0E\0=\0A\0\0\0B\0", 28), true, "A"},
        {"odd last byte", QByteArray("S\0T\0Y\0L\0E\0_\0N\0A\0M\0E\0=\0A", 23), true, "A"},
        {"lower-case key", QByteArray("s\0t\0y\0l\0e\0_\0n\0a\0m\0e\0=\0A\0", 24), false, ""},
        {"one byte over the bound", QByteArray(BOOKMARK_FILE_READ_LIMIT + 1, 'S'), false, ""},
    };
    for (const Case &c : cases) {
        const QString path = thumbs + "/fixture.info";
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        QString read = "x";
        EXPECT_EQ(c.ok, ReadStyleInfo(path, &read)) << c.name;
        EXPECT_EQ(c.preset, read) << c.name;
    }
    QString read;
    EXPECT_FALSE(ReadStyleInfo(thumbs + "/missing.info", &read));
    EXPECT_FALSE(WriteStyleInfo(QStringLiteral("A"), nullptr));
}

// A write that fails part-way (the file-size limit, in a child process
// that ignores SIGXFSZ) keeps the previous file byte for byte and leaves
// no temporary file behind.
TEST_F(BookmarkFilesTest, FailedWriteKeepsThePreviousFile)
{
    const QString path = favorites + "/Keep.url";
    ASSERT_TRUE(WriteInternetShortcut(path, QStringLiteral("http://old.example/"), false));
    const QByteArray before = FileBytes(path);
    const std::string listing = Listing();
    // The limit and the ignored signal hold for a whole process, so they are set in a child and
    // the other tests keep normal writes.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // Eight bytes are fewer than the header line alone, so no complete shortcut can be
        // written, whatever the address.
        struct rlimit limit = {8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        const QString url = "http://new.example/" + QString(200, u'n');
        // _exit skips the exit handlers and destructors. A child that ran them could remove the
        // temporary folder the parent is about to check. The answer is turned round: 1 stands for
        // a write that claimed success.
        _exit(WriteInternetShortcut(path, url, false) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The exit status has a meaning only after a normal exit; a child ended by a signal must not
    // pass for a refused write.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the write reported success";
    EXPECT_EQ(before, FileBytes(path));
    EXPECT_EQ(listing, Listing());
}

// The display-name rule.
TEST(BookmarkDisplayName, Rule)
{
    // Blanks and tabs at the ends are cut first and the rest is judged: " .. " is refused as ..,
    // while a name of exactly the limit with a blank on either side is accepted. Three dots and a
    // line end inside are allowed, a zero character is not. The result is 0 or the number of the
    // message, and a refused name is left empty.
    struct Case {
        QString typed;
        int result;
        QString name;
    } cases[] = {
        {"News", 0, "News"},
        {" \tDaily news\t ", 0, "Daily news"},
        {"a.b.url", 0, "a.b.url"},
        {"", STR_BOOKMARK_EMPTY_NAME, ""},
        {" \t ", STR_BOOKMARK_EMPTY_NAME, ""},
        {".", STR_BOOKMARK_BAD_NAME, ""},
        {" .. ", STR_BOOKMARK_BAD_NAME, ""},
        {"...", 0, "..."},
        {QString(BOOKMARK_NAME_LIMIT, u'x'), 0, QString(BOOKMARK_NAME_LIMIT, u'x')},
        {QString(BOOKMARK_NAME_LIMIT + 1, u'x'), STR_BOOKMARK_BAD_NAME, ""},
        {" " + QString(BOOKMARK_NAME_LIMIT, u'x') + " ", 0, QString(BOOKMARK_NAME_LIMIT, u'x')},
        {QString::fromUtf16(u"a\0b", 3), STR_BOOKMARK_BAD_NAME, ""},
        {"in\nline", 0, "in\nline"},
    };
    for (const Case &c : cases) {
        QString name;
        EXPECT_EQ(c.result, BookmarkFiles_CheckDisplayName(c.typed, &name)) << c.typed.toStdString();
        EXPECT_EQ(c.name, name) << c.typed.toStdString();
    }
    // The character stands between two letters, so trimming cannot remove it before the check.
    for (QChar bad : QStringLiteral("\\/:*?<>|\"")) {
        QString name;
        EXPECT_EQ(STR_BOOKMARK_BAD_NAME, BookmarkFiles_CheckDisplayName(QStringLiteral("a") + bad + "b", &name)) << bad.toLatin1();
    }
}

// ---- Moves on fixture trees -----------------------------------------------------------

// Makes the files named on its command line (each with its own path as
// content) and their folders.
const char kTreeScript[] = "import os, sys\n"
                           "for p in sys.argv[1:]:\n"
                           "    os.makedirs(os.path.dirname(p), exist_ok=True)\n"
                           "    open(p, 'w').write(p)\n";

int g_rename_errno = 0;   // what the platform's no-replace rename answers; 0 the real call

// Answers like the system call it replaces: -1 with errno set when an error is scripted, otherwise
// the result of the real call with the caller's flags, so an existing destination is still refused
// by the system.
int ScriptedRename(const QByteArray &from, const QByteArray &to, unsigned flags)
{
    if (g_rename_errno) {
        errno = g_rename_errno;
        return -1;
    }
    return renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), flags);
}

class BookmarkMoveTest : public BookmarkFilesTest {
protected:
    void TearDown() override
    {
        // The renamer and the error number are global and would otherwise reach the tests that run
        // afterwards.
        SetEntryRenamer(nullptr);
        g_rename_errno = 0;
    }
    // Paths are relative to the data folder. The script makes the parent folders as well, and
    // writes a file again if it is there already.
    void Tree(std::initializer_list<const char *> relative)
    {
        std::string args;
        for (const char *r : relative)
            args += " " + Quoted(GetInstallDir() + "/" + r);
        int status = -1;
        Python(kTreeScript, args, &status);
        ASSERT_EQ(0, status);
    }
};

// The same moves where the no-replace rename works, where the file system
// does not support it (EINVAL) and where it crosses file systems (EXDEV,
// which a folder does not): the same trees afterwards, and an existing
// destination always refuses with nothing changed. A case-only rename
// leaves the companions as they are.
TEST_F(BookmarkMoveTest, MovesWhateverTheFileSystemSupports)
{
    struct Case {
        int error;
        bool foldersMove;
    } cases[] = {{0, true}, {EINVAL, true}, {EXDEV, false}};
    for (const Case &c : cases) {
        // Each round starts from an empty data folder, as the one before has moved its files
        // about. The tree is then built anew and the Favorites path asked for again.
        QDir(GetInstallDir()).removeRecursively();
        Tree({"Favorites/News/Daily.url", "Thumbnail/News/Daily.vbt", "Thumbnail/News/Daily.info",
              "Favorites/Old/Weekly.url", "Thumbnail/Old/Weekly.vbt", "Favorites/Taken.url", "Favorites/Sport/x.url"});
        favorites = GetFavoritesFolder();
        SetEntryRenamer(ScriptedRename);
        g_rename_errno = c.error;
        EXPECT_TRUE(MoveBookmarkFile(favorites + "/News/Daily.url", favorites + "/Sport/Today.url")) << c.error;
        // Only the case of the name changes. The companions stay Today.vbt and Today.info, as the
        // expected tree shows.
        EXPECT_TRUE(MoveBookmarkFile(favorites + "/Sport/Today.url", favorites + "/Sport/TODAY.url")) << c.error;
        const std::string before = Listing();
        EXPECT_FALSE(MoveBookmarkFile(favorites + "/Sport/TODAY.url", favorites + "/Taken.url")) << c.error;
        // A folder moved onto an existing folder is refused; it is not put inside it.
        EXPECT_FALSE(MoveBookmarkFile(favorites + "/Old", favorites + "/Sport")) << c.error;
        EXPECT_EQ(before, Listing()) << c.error;
        EXPECT_EQ(c.foldersMove, MoveBookmarkFile(favorites + "/Old", favorites + "/Archive")) << c.error;
        // With EXDEV the folder stays where it was, so both the shortcut and its picture are
        // expected under Old.
        const std::string folder = c.foldersMove ? "Archive" : "Old";
        std::vector<std::string> expected = {
            "./Favorites", "./Favorites/" + folder, "./Favorites/" + folder + "/Weekly.url", "./Favorites/News",
            "./Favorites/Sport", "./Favorites/Sport/TODAY.url", "./Favorites/Sport/x.url", "./Favorites/Taken.url",
            "./Thumbnail", "./Thumbnail/News", "./Thumbnail/" + folder, "./Thumbnail/" + folder + "/Weekly.vbt",
            "./Thumbnail/Sport", "./Thumbnail/Sport/Today.info", "./Thumbnail/Sport/Today.vbt"};
        // Archive and Old belong at different places in the list. Sorting strings by byte value
        // gives the same order as sort in the C locale.
        std::sort(expected.begin(), expected.end());
        std::string lines;
        for (const std::string &e : expected)
            lines += e + "\n";
        EXPECT_EQ(lines, Listing()) << c.error;
        // The content is the path the file was made with, so after two renames, or copies in the
        // EXDEV round, the bytes must still name News/Daily.url.
        EXPECT_EQ(QFile::encodeName(GetInstallDir() + "/Favorites/News/Daily.url"),
                  FileBytes(favorites + "/Sport/TODAY.url"));
    }
}

// A real move across file systems (to /dev/shm) carries the file's bytes.
TEST_F(BookmarkMoveTest, AcrossFileSystems)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/bookmark-move-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    Tree({"Favorites/Far.url"});
    EXPECT_TRUE(MoveBookmarkFile(favorites + "/Far.url", other.path() + "/Far.url"));
    EXPECT_EQ(QFile::encodeName(favorites + "/Far.url"), FileBytes(other.path() + "/Far.url"));
    EXPECT_FALSE(QFileInfo::exists(favorites + "/Far.url"));
    // The first move took the source away. It is made again to meet the copy that now stands at
    // the destination, where the move must be refused and the source kept.
    Tree({"Favorites/Far.url"});
    EXPECT_FALSE(MoveBookmarkFile(favorites + "/Far.url", other.path() + "/Far.url"));
    EXPECT_TRUE(QFileInfo::exists(favorites + "/Far.url"));
    // Hidden files are listed too, so a temporary file left by either move would show.
    EXPECT_EQ(QStringList{"Far.url"}, QDir(other.path()).entryList(QDir::Files | QDir::Hidden));
}

// Companions are never deleted or moved outside the companion root, where
// ".." in the destination or a symbolic link in the mirror tree would lead.
TEST_F(BookmarkMoveTest, CompanionsStayBelowTheirRoot)
{
    // Linked exists as a real folder under Favorites, so a shortcut can move into it, while under
    // Thumbnail the same name becomes a link to outside. That link needs the Thumbnail folder,
    // which is made here.
    Tree({"Favorites/A.url", "Thumbnail/A.vbt", "Favorites/B.url", "Thumbnail/B.vbt", "victim/A.vbt",
          "outside/B.vbt", "Favorites/Linked/keep"});
    ASSERT_EQ(0, symlink(QFile::encodeName(GetInstallDir() + "/outside").constData(),
                         QFile::encodeName(thumbs + "/Linked").constData()));
    // The destination begins with the Favorites path but leads out of it through the two dots.
    // Carried over to the pictures it would be Thumbnail/../victim/A.vbt, which is the existing
    // victim/A.vbt. The shortcut itself still moves; its picture has to stay behind.
    EXPECT_TRUE(MoveBookmarkFile(favorites + "/A.url", favorites + "/../victim/A.url"));
    EXPECT_TRUE(MoveBookmarkFile(favorites + "/B.url", favorites + "/Linked/B.url"));
    // These two files still hold their own paths, so neither was overwritten by the picture of the
    // same name from Thumbnail.
    EXPECT_EQ(QFile::encodeName(GetInstallDir() + "/victim/A.vbt"), FileBytes(GetInstallDir() + "/victim/A.vbt"));
    EXPECT_EQ(QFile::encodeName(GetInstallDir() + "/outside/B.vbt"), FileBytes(GetInstallDir() + "/outside/B.vbt"));
    EXPECT_TRUE(QFileInfo::exists(thumbs + "/A.vbt"));
    EXPECT_TRUE(QFileInfo::exists(thumbs + "/B.vbt"));
    EXPECT_TRUE(QFileInfo::exists(GetInstallDir() + "/victim/A.url"));
    EXPECT_TRUE(QFileInfo::exists(favorites + "/Linked/B.url"));
}

}  // namespace
