// registry_key_test.cpp: the key walker over a store the test builds: the
// open/close stack (also one Close too many), values as stored (read back
// with Python's sqlite3 as well), enumeration with a hook that opens and
// closes each subkey, and subkey counts.
#include "shell/features/registry_key.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/registry.h"

namespace {

class RegistryKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        Registry_Close();
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        // Comm\Net: A (value "Name"), B with Sub1 and Sub2, C; and a number.
        Set(QStringLiteral("Comm\\Net\\A"), QStringLiteral("Name"), QStringLiteral("first"));
        Set(QStringLiteral("Comm\\Net\\B\\Sub1"), QStringLiteral("Name"), QStringLiteral("inner"));
        Set(QStringLiteral("Comm\\Net\\B\\Sub2"), QString(), QStringLiteral("x"));
        Set(QStringLiteral("Comm\\Net\\C"), QStringLiteral("Name"), QStringLiteral("third"));
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_LOCAL_MACHINE, QStringLiteral("Comm\\Net"), &key));
        ASSERT_EQ(ERROR_SUCCESS, RegSetDword(key, QStringLiteral("Count"), 0x01020304));
        RegCloseKey(key);
    }
    void TearDown() override { Registry_Close(); }

    static void Set(const QString &path, const QString &name, const QString &value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, &key));
        ASSERT_EQ(ERROR_SUCCESS, RegSetString(key, name, value));
        RegCloseKey(key);
    }

    QTemporaryDir home_;
};

// Records each hook call; inside OnSubkey it opens the subkey, reads its
// "Name" and closes it again.
class RecordingKey : public CRegistryKey {
public:
    using CRegistryKey::CRegistryKey;
    int OnClose() override
    {
        closes++;
        return 0;
    }
    int OnSubkey(int index, int subkeyCount, const QString &name, int nameLength) override
    {
        QString seen = QStringLiteral("%1 %2 %3 %4").arg(index).arg(name).arg(subkeyCount).arg(nameLength);
        if (Open(name) == ERROR_SUCCESS) {
            OnOpen();
            const std::optional<QByteArray> v = ReadValue(QStringLiteral("Name"));
            if (v)
                seen += u' ' + QString::fromUtf16(reinterpret_cast<const char16_t *>(v->constData()));
            Close();
        }
        subkeys << seen;
        return 0;
    }
    int closes = 0;
    QStringList subkeys;
};

QByteArray Utf16z(const char *text)
{
    QByteArray out;
    for (const char *p = text;; p++) {
        out.append(*p);
        out.append('\0');
        if (!*p)
            break;
    }
    return out;
}

TEST_F(RegistryKeyTest, StackTable)
{
    // Each step on one walker, in order: the operation and what it answers.
    RecordingKey walker(HKEY_CLASSES_ROOT, QStringLiteral("Comm"));
    struct Step {
        const char *op;
        const char *arg;
        long answer;   // Open's status, the depth after Close, CountSubkeys, ReadValue's size (-1 none)
    } steps[] = {
        {"depth", "", 2},                 // root and Comm: the classes root was not used
        {"count", "Net", 3},
        {"count", "Missing", -1},
        {"count", "", 1},
        {"open", "Missing", ERROR_FILE_NOT_FOUND},
        {"depth", "", 2},                 // a failed open pushes nothing
        {"open", "Net", ERROR_SUCCESS},
        {"read", "Count", 4},
        {"read", "Nothing", -1},
        {"open", "A", ERROR_SUCCESS},
        {"read", "Name", 12},             // "first" and its terminator in UTF-16
        {"close", "", 3},
        {"close", "", 2},
        {"close", "", 1},
        {"close", "", 0},                 // once more than Open: the root goes too
        {"close", "", 0},
        {"open", "Comm", REGISTRY_KEY_NO_CURRENT},
        {"read", "Name", -1},
        {"count", "", -1},
        {"enum", "", 0},
    };
    int closes = 0;
    for (const Step &s : steps) {
        const QString arg = QString::fromUtf8(s.arg);
        const std::string op = s.op;
        long got = 0;
        if (op == "depth") {
            got = walker.Depth();
        } else if (op == "count") {
            got = walker.CountSubkeys(arg);
        } else if (op == "open") {
            got = walker.Open(arg);
        } else if (op == "read") {
            const std::optional<QByteArray> v = walker.ReadValue(arg);
            got = v ? v->size() : -1;
        } else if (op == "close") {
            walker.Close();
            closes++;
            got = walker.Depth();
        } else if (op == "enum") {
            got = walker.EnumerateSubkeys();
        }
        EXPECT_EQ(s.answer, got) << s.op << ' ' << s.arg;
    }
    EXPECT_EQ(closes, walker.closes);   // OnClose also when nothing was closed
    EXPECT_TRUE(walker.subkeys.isEmpty());
}

TEST_F(RegistryKeyTest, ValuesAsStoredMatchPythonsReading)
{
    CRegistryKey walker(HKEY_LOCAL_MACHINE, QStringLiteral("Comm\\Net\\A"));
    const std::optional<QByteArray> name = walker.ReadValue(QStringLiteral("Name"));
    ASSERT_TRUE(name);
    EXPECT_EQ(Utf16z("first"), *name);
    Registry_Close();   // the walker's handle stays valid: the store reopens

    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sqlite3,sys\n"
                                 "db=sqlite3.connect(sys.argv[1])\n"
                                 "k=3\n"
                                 "for n in ['Comm','Net','A']:\n"
                                 "  k=db.execute('select id from keys where parent=? and name=?',(k,n)).fetchone()[0]\n"
                                 "t,d=db.execute('select type,data from key_values where key=? and name=?',(k,'Name')).fetchone()\n"
                                 "print(t, d.hex() if isinstance(d,bytes) else d)\n"),
                  Registry_Path()});
    ASSERT_TRUE(python.waitForFinished(-1));
    ASSERT_EQ(0, python.exitCode()) << python.readAllStandardError().constData();
    // A text kind (1) holding the text the walker read as UTF-16 with its terminator.
    EXPECT_EQ(QByteArray("1 first"), python.readAllStandardOutput().trimmed());
}

TEST_F(RegistryKeyTest, EnumerateWithAHookThatOpensAndClosesEachSubkey)
{
    RecordingKey walker(HKEY_LOCAL_MACHINE, QStringLiteral("Comm\\Net"));
    EXPECT_EQ(3, walker.EnumerateSubkeys());
    EXPECT_EQ((QStringList{QStringLiteral("0 A 0 1 first"), QStringLiteral("1 B 2 1"), QStringLiteral("2 C 0 1 third")}),
              walker.subkeys);
    EXPECT_EQ(2, walker.Depth());
    EXPECT_EQ(3, walker.closes);
    EXPECT_EQ(ERROR_SUCCESS, walker.Open(QStringLiteral("B")));
    EXPECT_EQ(2, walker.EnumerateSubkeys());
}

// A hook that closes the walked key ends the walk instead of reading a
// closed handle.
TEST_F(RegistryKeyTest, AHookThatClosesTheWalkedKeyEndsTheWalk)
{
    class Closer : public CRegistryKey {
    public:
        using CRegistryKey::CRegistryKey;
        int OnSubkey(int, int, const QString &, int) override
        {
            calls++;
            Close();
            return 0;
        }
        int calls = 0;
    } walker(HKEY_LOCAL_MACHINE, QStringLiteral("Comm\\Net"));
    EXPECT_EQ(1, walker.EnumerateSubkeys());
    EXPECT_EQ(1, walker.calls);
    EXPECT_EQ(1, walker.Depth());
}

}  // namespace
