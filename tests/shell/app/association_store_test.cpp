// association_store_test.cpp: the associations in the registry store's
// classes root: registering keeps the previous handlers, registering again
// keeps the first backups, restoring puts everything back.
#include "shell/app/association_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/registry.h"
#include "shell/test_app.h"

namespace {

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
        QString value = QStringLiteral("(none)");
        RegQueryString(key, name, &value);
        RegCloseKey(key);
        return value;
    }

    QTemporaryDir home_;
};

TEST(ClassesCommand, EveryArgumentQuotedAndTheFieldCodeAsQuotedPercentOne)
{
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
    Set(".html", QString(), "oldhtml");
    Set("oldhtml", QString(), "Old HTML document");
    Set("http\\DefaultIcon", QString(), "old.exe,-1");
    Set("http\\Shell\\Open\\Command", QString(), "old.exe %1");
    Set("http", "URL Protocol", "");
    const QString program = QStringLiteral("/opt/Q V/QVBrowser");
    AssociationStore store = AssociationStore_Registry();
    EXPECT_FALSE(store.protocol_backup_exists("http"));

    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(RegisterFileAssociations(store, program, true));
        EXPECT_EQ("htmlfile_quorvel3", Get(".html")) << round;
        EXPECT_EQ("htmlfile_quorvel3", Get(".htm"));
        EXPECT_EQ("oldhtml", Get("htmlfile_quorvel3\\KeyBackup\\.html")) << "the first backup stays, round " << round;
        EXPECT_EQ("", Get("htmlfile_quorvel3\\KeyBackup\\.htm")) << "no handler before";
        EXPECT_EQ("Old HTML document", Get("htmlfile_quorvel3")) << "the old type's name";
        EXPECT_EQ("message/rfc822", Get("mhtfile_quorvel3"));
        EXPECT_EQ("\"/opt/Q V/QVBrowser\" \"%1\"", Get("htmlfile_quorvel3\\Shell\\Open\\Command"));
        EXPECT_EQ("\"/opt/Q V/QVBrowser\" \"-u\" \"%1\"", Get("urlfile_quorvel3\\Shell\\Open\\Command"));
        EXPECT_EQ("/opt/Q V/QVBrowser,-225", Get("urlfile_quorvel3\\DefaultIcon"));
        EXPECT_EQ("\"/opt/Q V/QVBrowser\" \"%1\"", Get("http\\Shell\\Open\\Command"));
        EXPECT_EQ("/opt/Q V/QVBrowser,-225", Get("http\\DefaultIcon"));
        EXPECT_EQ("old.exe %1", Get("http.org\\Shell\\Open\\Command")) << "the backup keeps the old handler";
        EXPECT_EQ("", Get("http.org", "URL Protocol"));
        EXPECT_EQ("(none)", Get("https.org")) << "a protocol without a key is left alone";
        EXPECT_TRUE(store.protocol_backup_exists("http"));
    }
    HKEY cls = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CLASSES_ROOT, "htmlfile_quorvel3", &cls));
    uint32_t flags = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryDword(cls, "EditFlags", &flags));
    EXPECT_EQ(0x10000u, flags);
    RegCloseKey(cls);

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
    SetProtocolHandler("missing", "icon", "command");
    EXPECT_EQ("(none)", Get("missing.org"));
    RestoreProtocolHandler("missing");
    RestoreFileTypeBackup(".none", "noclass");
    EXPECT_EQ("(none)", Get(".none"));
}

}  // namespace
