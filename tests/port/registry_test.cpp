// registry_test.cpp: the registry store (values, keys, sharing between
// programs, a writer killed mid-save, other readers), the profile
// functions over it, and the folders.
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "port/folders.h"
#include "port/profile.h"
#include "port/registry.h"
#include "support/test_paths.h"

namespace {

// Every test gets its own QV_HOME, so its own store.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        // Closing makes the next registry call open the store under the new QV_HOME instead of
        // going on with one opened earlier.
        Registry_Close();
    }
    // Runs before home_ removes the folder, so the store is closed while its files still exist.
    // The profile key is shared by the whole process and must be cleared too, since one test
    // relies on starting without it.
    void TearDown() override
    {
        Registry_Close();
        Profile_SetRegistryKey(QString(), QString());
    }
    // Runs a program of the test's tools with the test's QV_HOME.
    QProcess *start(const QStringList &arguments)
    {
        // The caller owns the process object. The child inherits this process's environment, and
        // with it the QV_HOME that SetUp set. start() returns without waiting, so two programs can
        // run side by side.
        auto *p = new QProcess;
        p->setProgram(QString::fromStdString(TestPaths_Tools() + "/qvreg"));
        p->setArguments(arguments);
        p->start();
        return p;
    }
    // Opens the key that qvreg writes to, creating it if needed; the caller closes it. It uses
    // EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    HKEY test_key()
    {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\QvTest", &key));
        return key;
    }

    QTemporaryDir home_;
};

// Writes each unit low byte first whatever the machine's order: u"ab" becomes 61 00 62 00, then 00
// 00 if terminated. It stops at the first zero unit, so data with zeros inside is built by joining
// several calls.
QByteArray utf16(const char16_t *text, bool terminated = true)
{
    QByteArray out;
    for (; *text; text++) {
        out.append((char)(*text & 0xFF));
        out.append((char)(*text >> 8));
    }
    if (terminated)
        out.append(2, '\0');
    return out;
}

// Values keep their kind and bytes, also after the store is opened again.
TEST_F(RegistryTest, ValuesRoundTripInTheirLayout)
{
    // Where `stored` differs from `given`, the store has normalised the value. Text ends at its
    // first zero unit and comes back with exactly one terminator: "ab", 0, "cd", 0 reads as "ab",
    // 0, and "abc" without a terminator gains one. A list ends at its first empty text, so "a",
    // "", "b" keeps only "a". Binary and unknown kinds such as 11 come back byte for byte.
    struct Case {
        const char *name;
        uint32_t type;
        QByteArray given, stored;   // stored: what a query gives back
    } cases[] = {
        {"zero", REG_DWORD, QByteArray("\0\0\0\0", 4), QByteArray("\0\0\0\0", 4)},
        {"all ones", REG_DWORD, QByteArray("\xff\xff\xff\xff", 4), QByteArray("\xff\xff\xff\xff", 4)},
        {"empty text", REG_SZ, utf16(u""), utf16(u"")},
        {"text", REG_SZ, utf16(u"h\u00e9llo \U0001F600"), utf16(u"h\u00e9llo \U0001F600")},
        {"unterminated text", REG_SZ, utf16(u"abc", false), utf16(u"abc")},
        {"text cut at a zero", REG_SZ, utf16(u"ab") + utf16(u"cd"), utf16(u"ab")},
        {"path text", REG_EXPAND_SZ, utf16(u"%HOME%/x"), utf16(u"%HOME%/x")},
        {"list", REG_MULTI_SZ, utf16(u"one") + utf16(u"two") + utf16(u""), utf16(u"one") + utf16(u"two") + utf16(u"")},
        {"empty list", REG_MULTI_SZ, utf16(u""), utf16(u"")},
        {"list cut at an empty text", REG_MULTI_SZ, utf16(u"a") + utf16(u"") + utf16(u"b"), utf16(u"a") + utf16(u"")},
        {"bytes", REG_BINARY, QByteArray("\0\x01\xfe\0", 4), QByteArray("\0\x01\xfe\0", 4)},
        {"no bytes", REG_BINARY, QByteArray(), QByteArray()},
        {"other kind", 11, QByteArray("12345678", 8), QByteArray("12345678", 8)},
    };
    HKEY key = test_key();
    for (const Case &c : cases)
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueEx(key, c.name, c.type, c.given)) << c.name;
    // The key handle was opened before the first Registry_Close and is used after it, so handles
    // must outlive a closing of the store.
    for (int pass = 0; pass < 2; pass++) {
        for (const Case &c : cases) {
            uint32_t type = 0;
            QByteArray data;
            ASSERT_EQ(ERROR_SUCCESS, RegQueryValueEx(key, c.name, &type, &data)) << c.name;
            EXPECT_EQ(c.type, type) << c.name;
            // Compared as hex so that a failure shows zero bytes and terminators.
            EXPECT_EQ(c.stored.toHex(), data.toHex()) << c.name;
        }
        Registry_Close();   // the second pass reads what the file holds
    }
    // Typed reads and names without regard to case.
    uint32_t number = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryDword(key, "ALL ONES", &number));
    EXPECT_EQ(0xFFFFFFFFu, number);
    QString text;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryString(key, "Text", &text));
    EXPECT_EQ(QString::fromUtf16(u"h\u00e9llo \U0001F600"), text);
    // The empty text that closes the list is not returned as an item.
    QStringList list;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryMultiString(key, "list", &list));
    EXPECT_EQ((QStringList{"one", "two"}), list);
    // Asking for the wrong kind is told apart from a missing value, which gives
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryDword(key, "text", &number));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryString(key, "zero", &text));
    // Replacing changes the kind; deleting twice finds nothing the second time.
    EXPECT_EQ(ERROR_SUCCESS, RegSetString(key, "zero", "now text"));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryString(key, "zero", &text));
    EXPECT_EQ("now text", text);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValue(key, "zero"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValue(key, "zero"));
    // With both outputs null the query only asks whether the value exists.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueEx(key, "zero", nullptr, nullptr));
    RegCloseKey(key);
}

TEST_F(RegistryTest, BadValuesAreRefused)
{
    HKEY key = test_key();
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueEx(key, "n", REG_DWORD, QByteArray("\1\2\3", 3)));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueEx(key, "t", REG_SZ, QByteArray("abc", 3)));
    // The limit is inclusive: one byte more is refused, exactly the limit is stored.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueEx(key, "big", REG_BINARY, QByteArray(REGISTRY_MAX_VALUE_BYTES + 1, 'x')));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueEx(key, "big", REG_BINARY, QByteArray(REGISTRY_MAX_VALUE_BYTES, 'x')));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueEx(key, QString(REGISTRY_MAX_VALUE_NAME + 1, 'n'), REG_BINARY, {}));
    // An empty text marks the end of a stored list, so "b" would be lost on reading. The list
    // function refuses it, whereas the raw RegSetValueEx cuts the list there.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetMultiString(key, "l", {"a", "", "b"}));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegSetDword(nullptr, "n", 1));
    // A refused write must not leave an entry behind.
    for (const char *name : {"n", "t", "l"})
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueEx(key, name, nullptr, nullptr)) << name;
    RegCloseKey(key);
}

TEST_F(RegistryTest, KeysArePathsOfNames)
{
    HKEY a = nullptr, b = nullptr;
    bool created = false;
    // One call creates all the missing keys along the path.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Co\\App", &a, &created));
    EXPECT_TRUE(created);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Co\\App", &b, &created));
    EXPECT_FALSE(created);
    // Written through one handle and read through the other, which shows that both name the same
    // key.
    EXPECT_EQ(ERROR_SUCCESS, RegSetDword(a, "", 7));   // the default value
    uint32_t v = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryDword(b, "", &v));
    EXPECT_EQ(7u, v);
    RegCloseKey(b);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\co\\app", &b));
    RegCloseKey(b);
    // The roots are apart.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Co\\App", &b));
    // A failed open clears the output handle, so b no longer holds the handle closed above.
    EXPECT_EQ(nullptr, b);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Co\\Other", &b));
    // An empty name in the middle, at the start or at the end of a path is refused, and so is a
    // name one character over the limit.
    for (const QString &path : {QString("Software\\\\Co"), QString("\\Software"), QString("Software\\"),
                                QString(REGISTRY_MAX_KEY_NAME + 1, 'k')})
        EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyEx(HKEY_CURRENT_USER, path, &b)) << path.toStdString();
    // Subkeys enumerate in name order.
    HKEY co = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Co", &co));
    for (const char *name : {"b", "C", "a"}) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(co, name, &k));
        RegCloseKey(k);
    }
    QStringList names;
    QString name;
    // The index counts up from 0 until the call reports that no key is left.
    for (uint32_t i = 0; RegEnumKeyEx(co, i, &name) == ERROR_SUCCESS; i++)
        names << name;
    // The order ignores case and the order of creation: by plain character codes, "App" and "C"
    // would come before "a".
    EXPECT_EQ((QStringList{"a", "App", "b", "C"}), names);
    // Deleting takes the subtree; open handles to it then say so.
    HKEY deep = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(a, "x\\y\\z", &deep));
    ASSERT_EQ(ERROR_SUCCESS, RegSetString(deep, "v", "gone"));
    // An empty path would name the root itself, which cannot be deleted.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteKey(HKEY_CURRENT_USER, ""));
    // Removes App with x, y and z below it, although `a` and `deep` still hold handles into that
    // subtree.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKey(co, "app"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKey(co, "app"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyEx(co, "App\\x", &b));
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetDword(deep, "v", 1));
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueEx(deep, "v", nullptr, nullptr));
    // A deleted key cannot be brought back by creating a subkey through its old handle.
    EXPECT_EQ(ERROR_KEY_DELETED, RegCreateKeyEx(a, "again", &b));
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyEx(co, 0, &name));
    EXPECT_EQ("a", name);
    // Three subkeys remain, at indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyEx(co, 3, &name));
    // Handles to deleted keys still have to be closed.
    for (HKEY k : {a, deep, co})
        RegCloseKey(k);
}

// Two programs writing at once lose nothing.
TEST_F(RegistryTest, TwoWritersLoseNothing)
{
    const int count = 300;
    // Both writers are started before either is waited for, so that their writes can overlap.
    std::unique_ptr<QProcess> one(start({"write", "one", QString::number(count)}));
    std::unique_ptr<QProcess> two(start({"write", "two", QString::number(count)}));
    for (QProcess *p : {one.get(), two.get()}) {
        ASSERT_TRUE(p->waitForFinished(-1));
        EXPECT_EQ(QProcess::NormalExit, p->exitStatus());
        EXPECT_EQ(0, p->exitCode()) << p->readAllStandardError().toStdString();
    }
    HKEY key = test_key();
    int values = 0;
    QString name;
    uint32_t type = 0;
    while (RegEnumValue(key, values, &name, &type) == ERROR_SUCCESS)
        values++;
    // Counting all values first also catches stray entries, which the look-ups by name below would
    // miss.
    EXPECT_EQ(2 * count, values);
    for (const char *prefix : {"one", "two"})
        for (int i = 0; i < count; i++) {
            // Neither writer stores 99999, so a query that reports success without filling in the
            // number is noticed.
            uint32_t v = 99999;
            ASSERT_EQ(ERROR_SUCCESS, RegQueryDword(key, prefix + QString::number(i), &v)) << prefix << i;
            EXPECT_EQ((uint32_t)i, v);
        }
    RegCloseKey(key);
}

// A program killed inside a batch leaves every value as it was, and the
// store goes on working.
TEST_F(RegistryTest, WriterKilledMidSaveLeavesThePreviousValues)
{
    const int count = 50;
    HKEY key = test_key();
    {
        // The inner scope ends the batch before qvreg starts, so this process has no batch open
        // while the child writes.
        RegistryBatch batch;
        for (int i = 0; i < count; i++)
            ASSERT_EQ(ERROR_SUCCESS, RegSetDword(key, "v" + QString::number(i), 1));
        EXPECT_EQ(ERROR_SUCCESS, batch.Commit());
    }
    std::unique_ptr<QProcess> killed(start({"kill-in-batch", QString::number(count)}));
    ASSERT_TRUE(killed->waitForFinished(-1));
    // On Unix a crash exit means a signal ended the program. That also proves qvreg got through
    // its writes, because its error paths return normally.
    EXPECT_EQ(QProcess::CrashExit, killed->exitStatus());
    for (int i = 0; i < count; i++) {
        uint32_t v = 0;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryDword(key, "v" + QString::number(i), &v));
        // 1 is the value committed here; a 2 would come from the batch that never committed.
        EXPECT_EQ(1u, v) << i;
    }
    // The dead writer must not leave a lock that blocks later writes.
    EXPECT_EQ(ERROR_SUCCESS, RegSetDword(key, "v0", 3));
    RegCloseKey(key);
}

// A writer killed at any moment keeps every value it had committed: each
// case kills it once it has reported that many commits.
TEST_F(RegistryTest, WriterKilledAtAnyMomentKeepsItsCommittedValues)
{
    for (int reported : {1, 2, 17, 150}) {
        SCOPED_TRACE(reported);
        // All rounds share one store, so each needs names of its own. The underscore keeps them
        // apart: without it, number 71 of round 1 and number 1 of round 17 would both be "k171".
        const QString prefix = QString("k%1_").arg(reported);
        // More writes than it can make before the kill.
        std::unique_ptr<QProcess> writer(start({"report", prefix, "1000000000"}));
        int committed = 0;   // numbers 0 .. committed-1 reported
        while (committed < reported) {
            // Lines already buffered are used before waiting, since no further output may come to
            // end the wait. A false result means the writer ended early; the check after the loop
            // then fails and shows its error text.
            if (!writer->canReadLine() && !writer->waitForReadyRead(-1))
                break;
            // Numbers start at 0, so a line reading 16 means 17 commits. Draining the buffer can
            // take the count past `reported`, and all of those are checked.
            while (writer->canReadLine())
                committed = writer->readLine().trimmed().toInt() + 1;
        }
        ASSERT_GE(committed, reported) << writer->readAllStandardError().toStdString();
        writer->kill();
        ASSERT_TRUE(writer->waitForFinished(-1));
        EXPECT_EQ(QProcess::CrashExit, writer->exitStatus());
        Registry_Close();   // read what the files hold after the kill
        HKEY key = test_key();
        // Only reported numbers are checked. The writer may have committed more before the kill,
        // which is no error.
        for (int i = 0; i < committed; i++) {
            uint32_t v = 99999;
            ASSERT_EQ(ERROR_SUCCESS, RegQueryDword(key, prefix + QString::number(i), &v)) << i;
            EXPECT_EQ((uint32_t)i, v);
        }
        EXPECT_EQ(ERROR_SUCCESS, RegSetDword(key, prefix + "after", 1));
        RegCloseKey(key);
        Registry_Close();
    }
}

// A program that ends in order closes the store, so SQLite moves the
// write-ahead log into the database and removes its files.
TEST_F(RegistryTest, ProgramEndingInOrderLeavesNoLogFiles)
{
    const int count = 20;
    std::unique_ptr<QProcess> writer(start({"write", "w", QString::number(count)}));
    ASSERT_TRUE(writer->waitForFinished(-1));
    EXPECT_EQ(QProcess::NormalExit, writer->exitStatus());
    EXPECT_EQ(0, writer->exitCode()) << writer->readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(Registry_Path()));
    // This must come before test_key(), since opening the store here could create the log files
    // again.
    for (const char *suffix : {"-wal", "-shm"})
        EXPECT_FALSE(QFileInfo::exists(Registry_Path() + suffix)) << suffix;
    HKEY key = test_key();
    for (int i = 0; i < count; i++) {
        uint32_t v = 99999;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryDword(key, "w" + QString::number(i), &v)) << i;
        EXPECT_EQ((uint32_t)i, v);
    }
    RegCloseKey(key);
}

// The store is plain SQLite that other tools read.
TEST_F(RegistryTest, PythonReadsTheStore)
{
    HKEY key = test_key();
    // Larger than a signed 32-bit number can hold, so a store that kept it as signed would show a
    // negative value.
    ASSERT_EQ(ERROR_SUCCESS, RegSetDword(key, "Number", 4000000000u));
    ASSERT_EQ(ERROR_SUCCESS, RegSetString(key, "Text", QString::fromUtf16(u"gr\u00fc\u00df")));
    ASSERT_EQ(ERROR_SUCCESS, RegSetMultiString(key, "List", {"a", "b"}));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueEx(key, "Bytes", REG_BINARY, QByteArray("\0\x01", 2)));
    RegCloseKey(key);
    // In a raw string C++ leaves backslashes alone, so Python receives '\\' and reads it as a
    // single one.
    const char *script = R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
def key_id(path):
    at = 2  # HKEY_CURRENT_USER
    for name in path.split('\\'):
        at = db.execute('SELECT id FROM keys WHERE parent = ? AND name = ?', (at, name)).fetchone()[0]
    return at
for name, kind, data in db.execute('SELECT name, type, data FROM key_values WHERE key = ? ORDER BY name',
                                   (key_id('Software\\QvTest'),)):
    print(name, kind, data.hex() if isinstance(data, bytes) else repr(data))
)";
    QProcess python;
    // Registry_Close is not called first: the other reader must see the values without this
    // process shutting its store.
    python.start("python3", {"-c", script, Registry_Path()});
    ASSERT_TRUE(python.waitForFinished(-1));
    EXPECT_EQ(0, python.exitCode()) << python.readAllStandardError().toStdString();
    // Text is stored without its terminator, and a list as one text with a zero between items and
    // none after the last. Binary is a blob, which the script prints as hex.
    EXPECT_EQ("Bytes 3 0001\n"
              "List 7 'a\\x00b'\n"
              "Number 4 4000000000\n"
              "Text 1 'grüß'\n",
              QString::fromUtf8(python.readAllStandardOutput()).toStdString());
}

TEST_F(RegistryTest, ProfileSectionsUnderTheApplicationKey)
{
    // No key set: defaults, and writes fail.
    EXPECT_EQ(5, GetProfileInt("BrowserPref", "Zoom", 5));
    EXPECT_FALSE(WriteProfileInt("BrowserPref", "Zoom", 1));
    Profile_SetRegistryKey("Brenholt", "QVB35");
    // A negative number must survive being kept as an unsigned DWORD.
    EXPECT_TRUE(WriteProfileInt("BrowserPref", "Zoom", -3));
    EXPECT_TRUE(WriteProfileString("BrowserPref", "Home", "about:blank"));
    EXPECT_EQ(-3, GetProfileInt("BrowserPref", "zoom", 5));
    EXPECT_EQ("about:blank", GetProfileString("BrowserPref", "Home", "x"));
    EXPECT_EQ("x", GetProfileString("BrowserPref", "Missing", "x"));
    EXPECT_EQ(5, GetProfileInt("Other", "Zoom", 5));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\BrowserPref", &key));
    // Numbers are a DWORD or four bytes of binary; texts are texts. A value
    // of another type, which another program may have written, reads as
    // the default.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueEx(key, "Four", REG_BINARY, QByteArray("\x10\0\0\0", 4)));
    // Its terminator makes this text four bytes long, as long as a number, so the kind and not the
    // size has to decide.
    ASSERT_EQ(ERROR_SUCCESS, RegSetString(key, "Short", "a"));      // 'a', 0: four bytes
    ASSERT_EQ(ERROR_SUCCESS, RegSetString(key, "Long", "ab"));      // six bytes
    // In memory order these bytes are 'A', 0, 'B', 0 and look like text, but a DWORD must not be
    // read as one.
    ASSERT_EQ(ERROR_SUCCESS, RegSetDword(key, "Letters", 0x00420041));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueEx(key, "Bytes", REG_BINARY, QByteArray("A\0B\0\0\0", 6)));
    EXPECT_EQ(16, GetProfileInt("BrowserPref", "Four", 5));
    EXPECT_EQ(5, GetProfileInt("BrowserPref", "Short", 5));
    EXPECT_EQ(5, GetProfileInt("BrowserPref", "Long", 5));
    EXPECT_EQ("d", GetProfileString("BrowserPref", "Letters", "d"));
    EXPECT_EQ("d", GetProfileString("BrowserPref", "Bytes", "d"));
    // A null value deletes the entry, a null entry the section.
    EXPECT_TRUE(WriteProfileString("BrowserPref", "Home", QString()));
    EXPECT_EQ("gone", GetProfileString("BrowserPref", "Home", "gone"));
    // Deleting an entry that is already gone still counts as success.
    EXPECT_TRUE(WriteProfileString("BrowserPref", "Home", QString()));
    EXPECT_TRUE(WriteProfileString("BrowserPref", QString(), QString()));
    EXPECT_EQ(5, GetProfileInt("BrowserPref", "Zoom", 5));
    // The handle opened earlier shows that the section's key itself was deleted, not just its
    // values.
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetDword(key, "x", 1));
    RegCloseKey(key);
}

TEST_F(RegistryTest, FoldersFollowQvHomeOrXdg)
{
    EXPECT_EQ(home_.path() + "/config", Port_ConfigFolder());
    EXPECT_EQ(home_.path() + "/data", Port_DataFolder());
    EXPECT_EQ(home_.path() + "/data/Favorites", Port_FavoritesFolder());
    EXPECT_EQ(home_.path() + "/data/My Documents", Port_DocumentsFolder());
    // The store made its folder for the user alone.
    HKEY key = test_key();
    RegCloseKey(key);
    struct stat st;
    ASSERT_EQ(0, stat(QFile::encodeName(Port_ConfigFolder()).constData(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(QFile::encodeName(Registry_Path()).constData(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // None of a, b and c exists yet, so the missing parents have to be made as well.
    ASSERT_TRUE(Port_MakeFolder(home_.path() + "/a/b/c"));
    EXPECT_TRUE(QDir(home_.path() + "/a/b/c").exists());

    // From here on only folder paths are asked for. Opening the store now would reach the user's
    // own folders instead of the test's.
    unsetenv("QV_HOME");
    setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    setenv("XDG_DATA_HOME", "relative/data", 1);   // not absolute: ignored
    EXPECT_EQ("/xdg/config/QVBrowser", Port_ConfigFolder());
    // With the relative XDG_DATA_HOME ignored, the default below the home folder applies.
    EXPECT_EQ(QDir::homePath() + "/.local/share/QVBrowser", Port_DataFolder());
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(QDir::homePath() + "/.config/QVBrowser", Port_ConfigFolder());

    // The test's folder.
    EXPECT_EQ(QFileInfo(QString::fromStdString(TestPaths_Tools())).absolutePath(), Port_ProgramFolder());
}

}  // namespace
