// settings_record_test.cpp: the preference record as the settings program
// loads and saves it, against the registry store read back by Python's
// sqlite3: an empty store, values the load replaces, values the program
// cannot change, the user-agent index, a cancelled run, hostile stored
// values, and the file associations on OK.
#include <gtest/gtest.h>

#include "settings/settings_sheet.h"
#include "tests/settings/settings_fixture.h"

namespace {

using namespace settings_test;

int OkAtOnce(CBrowserSettingSheet &sheet)
{
    EXPECT_TRUE(sheet.OnInitDialog());
    sheet.OnOK();
    return KIT_IDOK;
}

int CancelAtOnce(CBrowserSettingSheet &sheet)
{
    EXPECT_TRUE(sheet.OnInitDialog());
    sheet.OnCancel();
    return KIT_IDCANCEL;
}

class SettingsRecordTest : public SettingsTest {
protected:
    // One run of the program's application in this process.
    void Run(std::function<int(CBrowserSettingSheet &)> drive)
    {
        CBrowserSettingApp app(Services(std::move(drive)));
        EXPECT_FALSE(app.InitInstance());
        app.ExitInstance();
    }
};

TEST_F(SettingsRecordTest, EmptyStoreAfterLoadAndSave)
{
    Run(OkAtOnce);
    EXPECT_EQ("UAIndex=4:0\n", SectionValues("UA").toStdString());
    const QString platform = Resources_String(45279), ua = Resources_String(45080);
    for (int i = 0; i < 8; i++) {
        // Names sort without regard to case.
        const QString expected = QString("AppCodeName=1:%1\nAppName=1:%2\nAppVersion=1:%3\nLanguage=1:%4\n"
                                         "name=1:%5\nPlatform=1:%6\nUA=1:%7\n")
                                     .arg(Resources_String(45366), Resources_String(45365), Resources_String(45367),
                                          Resources_String(45278), Resources_String(i == 0 ? 45363 : 45364),
                                          platform, ua);
        EXPECT_EQ(expected.toStdString(), SectionValues(QString("UAData%1").arg(i)).toStdString()) << i;
    }
    const QString pref = SectionValues("BrowserPref");
    // TLS 1.2 alone by default: no protocol switch is on.
    for (const char *line :
         {"UseHTTP11=4:1\n", "EnableExtApp=4:1\n", "UsePlugin=4:0\n", "SSLVersion=4:0\n", "SSLVersionSafeDefault=4:1\n"})
        EXPECT_TRUE(pref.contains(line)) << line;
}

// Values the load replaces are written in their replaced form; the user's
// protocol switches and values the program never writes survive. A store
// from before the switches worked (no SSLVersionSafeDefault) has its old
// default replaced by the safe one.
TEST_F(SettingsRecordTest, OkWithoutChangesOverStoredValues)
{
    struct Case {
        const char *name;
        int stored, expected;
        int safe_default;          // SSLVersionSafeDefault stored with it
    } cases[] = {{"UseHTTP11", 0, 1, 1},   {"EnableExtApp", 0, 1, 1},   {"UsePlugin", 1, 0, 1},
                 {"SSLVersion", 3, 3, 1},  {"SSLVersion", 0xFF, 7, 1},  {"HTTPTimeOut", 4321, 4321, 1},
                 {"SSLVersion", 6, 0, 0},  {"SSLVersion", 7, 4, 0}};
    for (const Case &c : cases) {
        ASSERT_TRUE(WriteProfileInt("BrowserPref", c.name, c.stored));
        ASSERT_TRUE(WriteProfileInt("BrowserPref", "SSLVersionSafeDefault", c.safe_default));
        for (int run = 0; run < 2; run++) {
            Run(OkAtOnce);
            EXPECT_TRUE(SectionValues("BrowserPref").contains(QString("\n%1=4:%2\n").arg(c.name).arg(c.expected)))
                << c.name << " " << c.stored << " run " << run;
        }
    }
}

// An index outside the eight sets (a stored 12, or -1 left by a page with
// nothing selected) loads as 0 and is saved as 0.
TEST_F(SettingsRecordTest, UserAgentIndexOutsideTheSets)
{
    for (int stored : {12, -1, 8, 7, 3}) {
        ASSERT_TRUE(WriteProfileInt("UA", "UAIndex", stored));
        int loaded = 99;
        Run([&](CBrowserSettingSheet &sheet) {
            loaded = CBrowserSettingApp::Instance()->m_pref.UAIndex;
            return OkAtOnce(sheet);
        });
        const int expected = stored >= 0 && stored <= 7 ? stored : 0;
        EXPECT_EQ(expected, loaded) << stored;
        EXPECT_EQ(QString("UAIndex=4:%1\n").arg(expected).toStdString(), SectionValues("UA").toStdString()) << stored;
        // -1 set by a page on OK is saved as 0 too.
        Run([&](CBrowserSettingSheet &sheet) {
            CBrowserSettingApp::Instance()->m_pref.UAIndex = -1;
            return OkAtOnce(sheet);
        });
        EXPECT_EQ("UAIndex=4:0\n", SectionValues("UA").toStdString()) << stored;
    }
}

// Starting and cancelling writes nothing, even over an older set 0.
TEST_F(SettingsRecordTest, CancelLeavesTheStoreAsItWas)
{
    ASSERT_TRUE(WriteProfileString("UAData0", "UA", "Older/1.0"));
    ASSERT_TRUE(WriteProfileString("UAData0", "name", "older"));
    ASSERT_TRUE(WriteProfileInt("UA", "UAIndex", 12));
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "UseHTTP11", 0));
    const QString before = StoreRows();
    ASSERT_TRUE(before.contains("Older/1.0"));
    Run(CancelAtOnce);
    EXPECT_EQ(before.toStdString(), StoreRows().toStdString());
    // The run saw the built-in set 0 all the same.
    QString seen;
    Run([&](CBrowserSettingSheet &sheet) {
        seen = CBrowserSettingApp::Instance()->m_pref.userAgents[0].UA;
        return CancelAtOnce(sheet);
    });
    EXPECT_EQ(Resources_String(45080), seen);
}

// Values of the wrong type and texts over the store's bound, written by
// another program, load as their defaults.
TEST_F(SettingsRecordTest, HostileStoredValuesGiveTheDefaults)
{
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "VisitEntries", 5));   // makes the section
    Python(R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
at = 2
for name in 'Software\\Brenholt\\QVB35\\BrowserPref'.split('\\'):
    at = db.execute('SELECT id FROM keys WHERE parent = ? AND name = ?', (at, name)).fetchone()[0]
rows = [('VisitEntries', 1, '250'),          # a text where a number belongs
        ('ProxyPort', 4, 'eighty'),          # a number that is not one
        ('ProxyHost', 4, 7),                 # a number where a text belongs
        ('fUseFont', 3, b'\x41\x00\x42'),    # a blob
        ('StartPageURL', 1, 'x' * (2 * 1024 * 1024)),
        ('DNSPrimary', 1, 'y' * (1024 * 1024 + 1)),
        ('TankMainTankKB', 4, 2 ** 40),      # wider than the value's 32 bits
        ('CookieMode', 1, 'ab')]             # a text of four bytes
db.executemany('INSERT OR REPLACE INTO key_values(key, name, type, data) VALUES (?, ?, ?, ?)',
               [(at, n, t, d) for (n, t, d) in rows])
db.commit()
)");
    CBrowserPref seen;
    Run([&](CBrowserSettingSheet &sheet) {
        seen = CBrowserSettingApp::Instance()->m_pref;
        return CancelAtOnce(sheet);
    });
    EXPECT_EQ(100, seen.VisitEntries);
    EXPECT_EQ(8080, seen.ProxyPort);
    EXPECT_EQ("", seen.ProxyHost);
    EXPECT_EQ(CBrowserPref::DefaultText("fUseFont"), seen.fUseFont);
    EXPECT_EQ(CBrowserPref::DefaultText("StartPageURL"), seen.StartPageURL);
    EXPECT_EQ("127.0.0.1", seen.DNSPrimary);
    EXPECT_EQ(1, seen.CookieMode);
}

// The associations change only when the value at the end of the run
// differs from the value at its start; they name the browser program.
TEST_F(SettingsRecordTest, AssociationsFollowTheEndValue)
{
    const QString classes = R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
def walk(at, path):
    for (i, name) in db.execute('SELECT id, name FROM keys WHERE parent = ? ORDER BY name', (at,)):
        for row in db.execute('SELECT name, type, data FROM key_values WHERE key = ? ORDER BY name', (i,)):
            print(path + name, repr(row))
        print(path + name)
        walk(i, path + name + '\\')
walk(1, '')
)";
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "UseQuorvelDefault", 0));   // makes the store
    const QString before = Python(classes);
    struct Step {
        int stored;
        std::vector<int> during;
        bool changes;
    } steps[] = {{1, {0, 1}, false}, {0, {1, 0}, false}, {0, {1}, true}, {1, {0}, true}};
    QString last = before;
    for (const Step &s : steps) {
        ASSERT_TRUE(WriteProfileInt("BrowserPref", "UseQuorvelDefault", s.stored));
        Run([&](CBrowserSettingSheet &sheet) {
            for (int v : s.during)
                CBrowserSettingApp::Instance()->m_pref.UseQuorvelDefault = v;
            return OkAtOnce(sheet);
        });
        const QString now = Python(classes);
        EXPECT_EQ(s.changes, now != last) << s.stored;
        if (s.changes && s.during.back() == 1) {
            EXPECT_TRUE(now.contains("htmlfile_quorvel3"));
            EXPECT_TRUE(now.contains(browserPath_)) << now.toStdString();
            EXPECT_FALSE(now.contains(programPath_));
        }
        last = now;
    }
}

}  // namespace
