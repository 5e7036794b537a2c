// installer_test.cpp: QVInstall and the installer hook on a fresh QV_HOME:
// the registry keys a first install and a reinstall leave (the store read
// back with Python's sqlite3 too), the bookmarks moved into Favorites, the
// hook's edge cases called directly, and the run command's first-run form.
#include "port/registry.h"
#include "setup/setup_hook.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// Runs the installer as a child process on a temporary QV_HOME, then checks the registry store and
// the data folder from the test process. Parent and child meet only through the files on disk, so
// tests close the registry before a run and let the next read open it again. A derived fixture
// loads the hook library into this process and hands it folders built by the test. The last test
// needs no install and scans the links of the packaged start pages.
const QString kPackage = QString::fromStdString(TestPaths_Programs() + "/package");
const char *const kBookmarks[] = {"Debian.url", "GNU.url", "Wikipedia.url"};

// A file that can't be opened reads as "(missing)", so it can't be mistaken for an empty file in a
// failure message.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Replaces an existing file; the folder must exist already. A failed ASSERT leaves only this
// helper, and the calling test goes on. The bytes are flushed when the QFile goes out of scope.
void write_file(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Lists the folder itself and everything below it as full paths, one a line. The C locale gives
// byte order, so capitals sort before small letters and the expected texts hold on machines with
// other locales.
std::string listing(const QString &dir)
{
    return CommandOutput("find " + ShellQuote(dir.toStdString()) + " | LC_ALL=C sort");
}

// Creates the key where it is missing, so tests can plant values before the first install.
void set_value(HKEY root, const QString &path, const QString &name, const QString &value)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(root, path, &key));
    ASSERT_EQ(ERROR_SUCCESS, RegSetString(key, name, value));
    RegCloseKey(key);
}

// The text value, or "(none)" when the key or the value is missing.
std::string value_of(HKEY root, const QString &path, const QString &name)
{
    HKEY key;
    if (RegOpenKeyEx(root, path, &key) != ERROR_SUCCESS)
        return "(none)";
    QString value;
    long status = RegQueryString(key, name, &value);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? value.toStdString() : "(none)";
}

bool key_exists(HKEY root, const QString &path)
{
    HKEY key;
    if (RegOpenKeyEx(root, path, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The store is closed before QV_HOME changes, so that the next registry call opens the one
        // in this test's folder.
        Registry_Close();
        qputenv("QV_HOME", QFile::encodeName(home.path()));
        // Only the path is set here. The folder stays absent until an installer run makes it,
        // which the test without the hook relies on.
        data = home.path() + "/data";
    }
    void TearDown() override { Registry_Close(); }

    // The arguments go to the shell unquoted, so one string can hold several or none, while the
    // program path is quoted. The child inherits QV_HOME from this process.
    int run_installer(const std::string &args,
                      const QString &program = QString::fromStdString(TestPaths_Programs() + "/QVInstall"))
    {
        std::string command = ShellQuote(program.toStdString()) + " " + args + " >/dev/null 2>&1";
        int status = system(command.c_str());
        // An exit code of 2 comes back from system() as a wait status and is unpacked to 2; a
        // child ended by a signal gives -1, which matches no expected code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    QTemporaryDir home;
    QString data;
};

TEST_F(InstallerTest, FirstInstallKeepsEveryKeyAndPlacesThePackage)
{
    // Planted before the product is installed: a first install has to leave even the keys under
    // the product's own name alone.
    set_value(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\BrowserPref", "StartPageURL", "mine");
    set_value(HKEY_CURRENT_USER, "Software\\Brenholt\\Other", "v", "other");
    Registry_Close();
    ASSERT_EQ(0, run_installer(""));
    // The driver and the hook each closed the store at their end.
    for (const char *suffix : {"-wal", "-shm"})
        EXPECT_FALSE(QFileInfo::exists(Registry_Path() + suffix)) << suffix;

    EXPECT_EQ("mine", value_of(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\BrowserPref", "StartPageURL"));
    EXPECT_EQ("other", value_of(HKEY_CURRENT_USER, "Software\\Brenholt\\Other", "v"));
    // The install folder as Python's sqlite3 reads it from the store.
    const char script[] = R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
key = db.execute("select id from keys where parent is null and name = 'HKEY_LOCAL_MACHINE'").fetchone()[0]
for name in ['software', 'brenholt', 'qvb35']:
    key = db.execute('select id from keys where parent = ? and name = ?', (key, name)).fetchone()[0]
kind, value = db.execute("select type, data from key_values where key = ? and name = 'installdir'", (key,)).fetchone()
print(kind, value, end='')
)";
    // The script walks from the root key down by parent id, then prints the type number, a space
    // and the data. Without a trailing newline the whole output can be compared at once.
    std::string stored = CommandOutput("/usr/bin/python3 -c " + ShellQuote(script) + " " +
                                       ShellQuote(Registry_Path().toStdString()));
    EXPECT_EQ("1 " + data.toStdString(), stored);

    EXPECT_EQ(contents(kPackage + "/top.html"), contents(data + "/top.html"));
    EXPECT_EQ(contents(kPackage + "/top_VGA.html"), contents(data + "/top_VGA.html"));
    // A move has two halves: Favorites holds the package's bytes, and the name is gone from the
    // cache folder.
    for (const char *name : kBookmarks) {
        EXPECT_EQ(contents(kPackage + "/cache/" + name), contents(data + "/Favorites/" + name)) << name;
        EXPECT_FALSE(QFileInfo::exists(data + "/cache/" + name)) << name;
    }
}

TEST_F(InstallerTest, ReinstallRemovesOnlyThisProductsKeysAndKeepsFavorites)
{
    // This run turns the next one into a reinstall, where the StartPageURL that survives a first
    // install is expected to go.
    ASSERT_EQ(0, run_installer(""));
    set_value(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\BrowserPref", "StartPageURL", "mine");
    set_value(HKEY_LOCAL_MACHINE, "Software\\Brenholt\\QVB35\\Sub", "v", "old");
    // The two roots get different texts under the same path, so a mix-up between user and machine
    // keys would show.
    set_value(HKEY_CURRENT_USER, "Software\\Brenholt\\Other", "v", "user's");
    set_value(HKEY_LOCAL_MACHINE, "Software\\Brenholt\\Other", "v", "machine's");
    // Overwrites the bookmark the first run put there; the second run then meets a name that is
    // already taken.
    write_file(data + "/Favorites/GNU.url", "the user's own");
    Registry_Close();
    ASSERT_EQ(0, run_installer(""));

    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35"));
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, "Software\\Brenholt\\QVB35\\Sub"));
    // The machine key itself exists again after the reinstall because InstallDir is written anew,
    // so only its old subkey is checked for absence above.
    EXPECT_EQ(data.toStdString(), value_of(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenholt\\QVB35", "InstallDir"));
    EXPECT_EQ("user's", value_of(HKEY_CURRENT_USER, "Software\\Brenholt\\Other", "v"));
    EXPECT_EQ("machine's", value_of(HKEY_LOCAL_MACHINE, "Software\\Brenholt\\Other", "v"));
    // A name Favorites holds keeps its file; the cached copy goes.
    EXPECT_EQ("the user's own", contents(data + "/Favorites/GNU.url"));
    EXPECT_FALSE(QFileInfo::exists(data + "/cache/GNU.url"));
}

TEST_F(InstallerTest, FirstRunInstallsOnceAndUninstallChangesNothing)
{
    ASSERT_EQ(0, run_installer("--first-run"));
    ASSERT_TRUE(QFileInfo::exists(data + "/top.html"));
    // The stored preference and the edited page are two marks that a second install would wipe
    // out, so their survival shows that the second --first-run did nothing.
    set_value(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\BrowserPref", "StartPageURL", "mine");
    write_file(data + "/top.html", "edited");
    Registry_Close();
    EXPECT_EQ(0, run_installer("--first-run"));
    EXPECT_EQ("mine", value_of(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\BrowserPref", "StartPageURL"));
    EXPECT_EQ("edited", contents(data + "/top.html"));

    // The reads above opened the store again. Closing it first settles the file on disk, so the
    // listing and the bytes taken next are a fair baseline.
    Registry_Close();
    std::string files = listing(home.path());
    QByteArray store = contents(Registry_Path());
    EXPECT_EQ(0, run_installer("--uninstall"));
    EXPECT_EQ(files, listing(home.path()));
    EXPECT_EQ(store, contents(Registry_Path()));
    // An unknown option exits with 2, apart from the 1 of a failed install.
    EXPECT_EQ(2, run_installer("--bogus"));
}

TEST_F(InstallerTest, WithoutTheHookBesideItNothingIsInstalled)
{
    QTemporaryDir alone;
    QString program = alone.filePath("QVInstall");
    // QFile::copy carries the permissions over, so the copy can be run from a folder that holds
    // nothing else.
    ASSERT_TRUE(QFile::copy(QString::fromStdString(TestPaths_Programs() + "/QVInstall"), program));
    EXPECT_EQ(1, run_installer("", program));
    EXPECT_FALSE(QFileInfo::exists(data));
}

// The hook's Install_Exit called directly, on install folders made here.
class InstallExitTest : public InstallerTest {
protected:
    void SetUp() override
    {
        InstallerTest::SetUp();
        // RTLD_NOW resolves the library's symbols at load time, so an unresolved one fails here
        // with dlerror's text and not in the middle of a test.
        library = dlopen((TestPaths_Programs() + "/libQVSetup.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, library) << dlerror();
        installExit = (InstallExitFunction)dlsym(library, "Install_Exit");
        ASSERT_NE(nullptr, installExit);
        // Favorites lies under QV_HOME, not under the folder handed to the hook, so source and
        // target are separate trees in these tests.
        favorites = data + "/Favorites";
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when the library may not have been loaded.
        if (library)
            dlclose(library);
        InstallerTest::TearDown();
    }
    int exit_hook(const QString &folder)
    {
        // utf16() gives zero-terminated text owned by the string, valid for the length of this
        // call. The folder is the one argument that these tests vary.
        return installExit(nullptr, reinterpret_cast<const char16_t *>(folder.utf16()), 0, 0, 0, 0, 0);
    }

    void *library = nullptr;
    InstallExitFunction installExit = nullptr;
    QString favorites;
};

TEST_F(InstallExitTest, MovesOnlyBookmarkFiles)
{
    QTemporaryDir install;
    QString cache = install.path() + "/cache";
    // A directory with a bookmark's name, a file with another ending, one with a capital ending
    // and a symbolic link are the four entries that must stay.
    ASSERT_TRUE(QDir().mkpath(cache + "/folder.url"));
    write_file(cache + "/a.url", "a");
    write_file(cache + "/b.txt", "b");
    write_file(cache + "/c.URL", "c");
    ASSERT_TRUE(QFile::link(cache + "/a.url", cache + "/link.url"));
    EXPECT_EQ(0, exit_hook(install.path()));
    EXPECT_EQ("a", contents(favorites + "/a.url"));
    std::string c = cache.toStdString();
    // a.url is missing from the cache list. link.url now points at nothing, but find still prints
    // it because it doesn't follow links.
    EXPECT_EQ(c + "\n" + c + "/b.txt\n" + c + "/c.URL\n" + c + "/folder.url\n" + c + "/link.url\n", listing(cache));
    EXPECT_EQ(favorites.toStdString() + "\n" + favorites.toStdString() + "/a.url\n", listing(favorites));
}

TEST_F(InstallExitTest, MissingCacheAndOverlongFoldersDoNothing)
{
    QTemporaryDir install;
    EXPECT_EQ(0, exit_hook(install.path()));
    // Exit code 0 and a listing of just the folder: a missing cache is no error, and the hook
    // doesn't create one.
    EXPECT_EQ(install.path().toStdString() + "\n", listing(install.path()));

    // A real folder whose path is longer than the hook takes.
    QString deep = install.path();
    // Each round adds 41 characters, so the path ends 1 to 41 above the limit while each folder
    // name stays short enough for the file system.
    while (deep.size() <= SETUP_INSTALL_DIR_CHARS)
        deep += "/" + QString(40, u'd');
    ASSERT_TRUE(QDir().mkpath(deep + "/cache"));
    write_file(deep + "/cache/a.url", "a");
    EXPECT_EQ(0, exit_hook(deep));
    EXPECT_EQ("a", contents(deep + "/cache/a.url"));
    EXPECT_FALSE(QFileInfo::exists(favorites + "/a.url"));
}

}  // namespace

namespace {

// The start pages offer only web addresses the browser loads: http and
// https.
TEST(StartPages, LinkOnlyToWebAddresses)
{
    for (const char *name : {"/top.html", "/top_VGA.html"}) {
        SCOPED_TRACE(name);
        const QString page = QString::fromUtf8(contents(kPackage + name));
        int links = 0;
        // The search text is 6 characters long, so at + 6 is where the address starts. Going on
        // from at + 1 finds the next link.
        for (qsizetype at = page.indexOf(QLatin1String("href=\"")); at >= 0;
             at = page.indexOf(QLatin1String("href=\""), at + 1), links++)
            EXPECT_TRUE(page.mid(at + 6).startsWith(QLatin1String("http://")) ||
                        page.mid(at + 6).startsWith(QLatin1String("https://")))
                << page.mid(at, 40).toStdString();
        // Without this a page that can't be read, or one without links, would pass with no check
        // made.
        EXPECT_GT(links, 0);
    }
}

} // namespace
