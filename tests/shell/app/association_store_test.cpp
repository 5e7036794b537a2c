// association_store_test.cpp: the associations in the registry store's
// classes root: registering keeps the previous handlers, registering again
// keeps the first backups, restoring puts everything back.
#include "shell/app/association_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/registry.h"
#include "shell/test_app.h"

namespace {

// Registers and restores file types and protocols in a real registry store under a temporary home,
// then reads the resulting keys back as text. The fixture closes the store around each test, so
// the next access opens the one QV_HOME names. Set and Get work below the classes root, where the
// previous handlers, the new classes and the backups live side by side. A protocol is backed up in
// a sibling key, http.org for http, and a file type below the new class in KeyBackup. The tests
// follow a handler from its old value through takeover and back, then check missing keys and
// failed copies.
class AssociationStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home_.isValid());
        Registry_Close();
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
    }
    void TearDown() override { Registry_Close(); }

    // An empty name sets the key's default value, which is where handlers, type names and commands
    // are kept.
    static void Set(const QString &path, const QString &name, const QString &value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CLASSES_ROOT, path, &key));
        ASSERT_EQ(ERROR_SUCCESS, RegSetString(key, name, value));
        RegCloseKey(key);
    }
    // A text value, "(none)" when the key or the value is missing.
    static QString Get(const QString &path, const QString &name = QString())
    {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path, &key) != ERROR_SUCCESS)
            return QStringLiteral("(none)");
        // The query's status is not looked at: a missing value has to leave this text as it was.
        // An existing empty value gives "" instead, and the tests below rely on that difference.
        QString value = QStringLiteral("(none)");
        RegQueryString(key, name, &value);
        RegCloseKey(key);
        return value;
    }

    QTemporaryDir home_;
};

TEST(ClassesCommand, EveryArgumentQuotedAndTheFieldCodeAsQuotedPercentOne)
{
    // Both %u and %f turn into "%1". In the last case the quote and the backslash inside the path
    // each get a backslash in front, and the spaces in the second need nothing beyond the quotes.
    const struct {
        QStringList command;
        const char *text;
    } cases[] = {
        {{"/opt/QV/QVBrowser", "%u"}, "\"/opt/QV/QVBrowser\" \"%1\""},
        {{"/opt/Q V/QVBrowser", "-u", "%f"}, "\"/opt/Q V/QVBrowser\" \"-u\" \"%1\""},
        {{"/opt/a\"b\\c/QVBrowser", "-m", "%f"}, "\"/opt/a\\\"b\\\\c/QVBrowser\" \"-m\" \"%1\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QString::fromUtf8(c.text), FileAssociation_ClassesCommand(c.command)) << c.text;
}

TEST_F(AssociationStoreTest, RegisterKeepsThePreviousHandlersAndRestorePutsThemBack)
{
    // .html and http have a handler beforehand while .htm and https have none, so one run covers
    // both branches for file types and protocols.
    Set(".html", QString(), "oldhtml");
    Set("oldhtml", QString(), "Old HTML document");
    Set("http\\DefaultIcon", QString(), "old.exe,-1");
    Set("http\\Shell\\Open\\Command", QString(), "old.exe %1");
    // Present but empty, so the backup and the restore must carry over a value that has no text.
    Set("http", "URL Protocol", "");
    const QString program = QStringLiteral("/opt/Q V/QVBrowser");
    AssociationStore store = AssociationStore_Registry();
    EXPECT_FALSE(store.protocol_backup_exists("http"));

    // In round 1 .html already names htmlfile_quorvel3. A backup taken again would replace
    // "oldhtml" with the new class, and the old handler would be lost.
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(RegisterFileAssociations(store, program, true));
        EXPECT_EQ("htmlfile_quorvel3", Get(".html")) << round;
        EXPECT_EQ("htmlfile_quorvel3", Get(".htm"));
        EXPECT_EQ("oldhtml", Get("htmlfile_quorvel3\\KeyBackup\\.html")) << "the first backup stays, round " << round;
        // The empty backup records that .htm had no handler; "(none)" would mean that no backup
        // was made.
        EXPECT_EQ("", Get("htmlfile_quorvel3\\KeyBackup\\.htm")) << "no handler before";
        EXPECT_EQ("Old HTML document", Get("htmlfile_quorvel3")) << "the old type's name";
        EXPECT_EQ("message/rfc822", Get("mhtfile_quorvel3"));
        EXPECT_EQ("\"/opt/Q V/QVBrowser\" \"%1\"", Get("htmlfile_quorvel3\\Shell\\Open\\Command"));
        EXPECT_EQ("\"/opt/Q V/QVBrowser\" \"-u\" \"%1\"", Get("urlfile_quorvel3\\Shell\\Open\\Command"));
        // The icon text takes the program path without quotes even though it has a space, unlike
        // the commands above.
        EXPECT_EQ("/opt/Q V/QVBrowser,-225", Get("urlfile_quorvel3\\DefaultIcon"));
        EXPECT_EQ("\"/opt/Q V/QVBrowser\" \"%1\"", Get("http\\Shell\\Open\\Command"));
        EXPECT_EQ("/opt/Q V/QVBrowser,-225", Get("http\\DefaultIcon"));
        EXPECT_EQ("old.exe %1", Get("http.org\\Shell\\Open\\Command")) << "the backup keeps the old handler";
        EXPECT_EQ("", Get("http.org", "URL Protocol"));
        EXPECT_EQ("(none)", Get("https.org")) << "a protocol without a key is left alone";
        EXPECT_TRUE(store.protocol_backup_exists("http"));
    }
    // EditFlags is a number, which Get can't read, so the key is opened here directly.
    HKEY cls = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CLASSES_ROOT, "htmlfile_quorvel3", &cls));
    uint32_t flags = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryDword(cls, "EditFlags", &flags));
    EXPECT_EQ(0x10000u, flags);
    RegCloseKey(cls);

    // With false the same call restores. The .htm key stays behind with an empty default value,
    // hence "" and not "(none)", while the protocol's backup key is gone after use.
    ASSERT_TRUE(RegisterFileAssociations(store, program, false));
    EXPECT_EQ("oldhtml", Get(".html"));
    EXPECT_EQ("", Get(".htm"));
    EXPECT_EQ("old.exe %1", Get("http\\Shell\\Open\\Command"));
    EXPECT_EQ("old.exe,-1", Get("http\\DefaultIcon"));
    EXPECT_EQ("", Get("http", "URL Protocol"));
    EXPECT_EQ("(none)", Get("http.org"));
    EXPECT_FALSE(store.protocol_backup_exists("http"));
}

TEST_F(AssociationStoreTest, CopyingAMissingKeyFailsAndChangesNothing)
{
    EXPECT_FALSE(CopyRegistryKeyTree("missing", "target"));
    // These calls return nothing, so their effect is judged by the keys: no backup appears for a
    // protocol without a key, and restoring an extension that was never registered doesn't create
    // it.
    SetProtocolHandler("missing", "icon", "command");
    EXPECT_EQ("(none)", Get("missing.org"));
    RestoreProtocolHandler("missing");
    RestoreFileTypeBackup(".none", "noclass");
    EXPECT_EQ("(none)", Get(".none"));
}

// Copies that fail on a value too large to copy leave no partial key, and a
// restore that cannot copy its backup keeps the protocol's key.
TEST_F(AssociationStoreTest, AFailedCopyLeavesNoPartialKeyAndKeepsTheOriginal)
{
    // One row of the failure table. The callbacks capture nothing, so they fit a plain function
    // pointer, and expect holds two pairs of key and text.
    struct Case {
        const char *name;
        const char *big_in;   // the key that gets a 2000-byte value
        void (*run)();
        const char *expect[4];   // keys and their default values afterwards ("(none)": missing)
    } cases[] = {
        {"copy", "src", [] { EXPECT_FALSE(CopyRegistryKeyTree("src", "dst")); },
         {"dst", "(none)", "src\\Sub", "kept"}},
        {"take over", "http", [] { SetProtocolHandler("http", "icon", "cmd"); },
         {"http.org", "(none)", "http\\Shell\\Open\\Command", "old %1"}},
        {"restore", "http.org", [] { RestoreProtocolHandler("http"); },
         {"http\\Shell\\Open\\Command", "new %1", "http.org\\Shell\\Open\\Command", "old %1"}},
        {"restore without backup", nullptr, [] { RestoreProtocolHandler("http"); },
         {"http\\Shell\\Open\\Command", "new %1", "http.org", "(none)"}},
    };
    for (const Case &c : cases) {
        // The cases share one store, so what an earlier one left is cleared first. The status is
        // ignored because a key may not exist yet.
        RegDeleteKey(HKEY_CLASSES_ROOT, "src");
        RegDeleteKey(HKEY_CLASSES_ROOT, "http");
        RegDeleteKey(HKEY_CLASSES_ROOT, "http.org");
        Set("src\\Sub", QString(), "kept");
        // A small value next to the large one is something a copy can manage, so a half-made
        // target would be noticed.
        Set("src", "a", "first value");
        // A restore starts with the new handler live and the old one in the backup; the other
        // cases start with the old handler live.
        if (QByteArray(c.name).startsWith("restore")) {
            Set("http\\Shell\\Open\\Command", QString(), "new %1");
            // A null big_in stands for the case without a backup: http.org is never made, and the
            // large value below is skipped too.
            if (c.big_in)
                Set("http.org\\Shell\\Open\\Command", QString(), "old %1");
        } else {
            Set("http\\Shell\\Open\\Command", QString(), "old %1");
        }
        if (c.big_in) {
            HKEY key = nullptr;
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CLASSES_ROOT, c.big_in, &key));
            // The 2000 bytes sit in the top key of the tree to be copied, and the copy is expected
            // to fail on them.
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueEx(key, "zbig", REG_BINARY, QByteArray(2000, 'x')));
            RegCloseKey(key);
        }
        c.run();
        EXPECT_EQ(c.expect[1], Get(c.expect[0])) << c.name;
        EXPECT_EQ(c.expect[3], Get(c.expect[2])) << c.name;
        // No key of this name may remain after any of the four cases, whether the call copied
        // something or gave up.
        EXPECT_EQ("(none)", Get("http.restore")) << c.name;
    }
}

}  // namespace
