// settings_connect_test.cpp: the Connection page with its proxy,
// no-proxy-hosts and user-agent dialogs, driven through the real sheet on
// the offscreen platform; the store read back by Python's sqlite3.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <map>

#include "port/profile.h"
#include "resources/dialogs.h"
#include "support/test_paths.h"
#include "settings/option_connect.h"
#include "tests/settings/settings_fixture.h"

namespace {

using namespace settings_test;

// Drives the Connection page, fourth in the sheet and index 3, inside an in-process settings app,
// then compares the registry store with the expected lines. A test presets the store, calls Run
// with a lambda that works the page, and reads the store once Run has returned. Dialogs are
// reached by InDialog, which installs a hook before it clicks the button, so the lambda runs while
// the dialog is open and must end it with accept or reject. The picture test builds the app
// itself, because it needs the sheet and not just the page.
class SettingsConnectTest : public SettingsTest {
protected:
    // Runs the sheet on the Connection page; `drive` returns whether to end with OK.
    void Run(std::function<bool(CBrowserOptionPage &)> drive)
    {
        // The lambda takes the place of running the sheet, so it has to do the steps in order:
        // OnInitDialog first, then the command that turns to the page, then `drive`. It holds
        // `drive` by reference, which is fine because the app does not outlive this call.
        CBrowserSettingApp app(Services([&](CBrowserSettingSheet &sheet) {
            EXPECT_TRUE(sheet.OnInitDialog());
            sheet.OnCommand(MENU_PAGE_FIRST + 3);
            const bool ok = drive(*sheet.OptionPage(3));
            // The sheet is told how it ends before the matching code is returned; the two must
            // agree.
            ok ? sheet.OnOK() : sheet.OnCancel();
            return ok ? (int)KIT_IDOK : (int)KIT_IDCANCEL;
        }));
        // InitInstance is expected to return false after OK as well as after Cancel, so the result
        // says nothing about how the sheet ended.
        EXPECT_FALSE(app.InitInstance());
        app.ExitInstance();
    }
    // Clicks `button` of `owner` with `work` run inside the dialog it opens
    // (the dialog's own dialogs too: `work` gets each in turn).
    static void InDialog(QWidget *owner, int button, std::function<void(QDialog &)> work)
    {
        // A count and not a flag, because a dialog opened from within `work` fires the hook again.
        // One is the least that proves the button opened something.
        int ran = 0;
        Settings_SetDialogShownHook([&](QDialog &d) {
            ran++;
            work(d);
        });
        Kit_ItemAs<QPushButton>(owner, button)->click();
        // The hook refers to `ran` and `work`, which die with this call, so it must be removed
        // before returning.
        Settings_SetDialogShownHook(nullptr);
        EXPECT_GE(ran, 1);
    }
    // The newline in front lets a test look for "\nUseProxy=4:1\n" and match a whole line even
    // when that value sorts first. Type 1 is a string and 4 an integer, as in the Windows
    // registry.
    static QString Values(const QString &section) { return "\n" + SectionValues(section); }
};

TEST_F(SettingsConnectTest, ProxyEnablingRules)
{
    // In the four rows the "use" box is enabled only while automatic is off, host and port need
    // "use" on and automatic off, and the exceptions button follows "use" alone. With both boxes
    // on, only the exceptions button is enabled.
    struct Case {
        bool automatic, use;
        bool useEnabled, fieldsEnabled, exceptionsEnabled;
    } cases[] = {
        {false, false, true, false, false},
        {false, true, true, true, true},
        {true, false, false, false, false},
        {true, true, false, false, true},
    };
    Run([&](CBrowserOptionPage &page) {
        InDialog(&page, IDC_CONNECT_PROXY, [&](QDialog &d) {
            auto *automatic = Kit_ItemAs<QCheckBox>(&d, IDC_PROXY_AUTOMATIC);
            auto *use = Kit_ItemAs<QCheckBox>(&d, IDC_PROXY_USE);
            for (const Case &c : cases) {
                // Reached by clicks, as the user does.
                if (use->isChecked() != c.use) {
                    // click() does nothing on a disabled button, so automatic is switched off
                    // first when it blocks "use". Going from (on, off) to (on, on) takes three
                    // clicks: automatic off, "use" on, and automatic on again below.
                    if (!use->isEnabled())
                        automatic->click();
                    use->click();
                }
                if (automatic->isChecked() != c.automatic)
                    automatic->click();
                const std::string what = std::to_string(c.automatic) + std::to_string(c.use);
                EXPECT_EQ(c.useEnabled, use->isEnabled()) << what;
                EXPECT_EQ(c.fieldsEnabled, Kit_Item(&d, IDC_PROXY_HOST)->isEnabled()) << what;
                EXPECT_EQ(c.fieldsEnabled, Kit_Item(&d, IDC_PROXY_PORT)->isEnabled()) << what;
                EXPECT_EQ(c.exceptionsEnabled, Kit_Item(&d, IDC_PROXY_EXCEPTIONS)->isEnabled()) << what;
            }
            d.reject();
        });
        return false;
    });
}

TEST_F(SettingsConnectTest, ProxyValues)
{
    // An empty port field is stored as 8080, but text that is no number is stored as 0. A stored 0
    // is shown as an empty field, so pressing OK without touching it turns 0 into 8080. In the
    // automatic row the typed host and port are both dropped, and old.example and 1234 stay.
    struct Case {
        const char *what;
        int automatic;
        const char *port;         // typed; nullptr: left as shown
        int storedPort;           // before
        const char *shownPort;    // on opening
        bool automaticAfter;
        int useAfter;
        const char *hostAfter;
        int portAfter;
    } cases[] = {
        {"automatic keeps all", 1, "99", 1234, "1234", true, 1, "old.example", 1234},
        {"manual", 0, "3128", 1234, "1234", false, 1, "new.example", 3128},
        {"empty port", 0, "", 1234, "1234", false, 1, "new.example", 8080},
        {"port 0 shows empty", 0, nullptr, 0, "", false, 1, "new.example", 8080},
        {"not a number", 0, "abc", 1234, "1234", false, 1, "new.example", 0},
    };
    for (const Case &c : cases) {
        // The cases share one store, so the four values are written anew; otherwise a row would
        // start from what the row before it saved.
        ASSERT_TRUE(WriteProfileInt("BrowserPref", "ProxyAutomaticSettingEnable", c.automatic));
        ASSERT_TRUE(WriteProfileInt("BrowserPref", "UseProxy", 1));
        ASSERT_TRUE(WriteProfileString("BrowserPref", "ProxyHost", "old.example"));
        ASSERT_TRUE(WriteProfileInt("BrowserPref", "ProxyPort", c.storedPort));
        Run([&](CBrowserOptionPage &page) {
            InDialog(&page, IDC_CONNECT_PROXY, [&](QDialog &d) {
                EXPECT_EQ(c.automatic != 0, Kit_ItemAs<QCheckBox>(&d, IDC_PROXY_AUTOMATIC)->isChecked()) << c.what;
                EXPECT_TRUE(Kit_ItemAs<QCheckBox>(&d, IDC_PROXY_USE)->isChecked()) << c.what;
                EXPECT_EQ(QString(c.shownPort), Kit_ItemAs<QLineEdit>(&d, IDC_PROXY_PORT)->text()) << c.what;
                // setText also works on a disabled field, so the automatic case really holds a new
                // host here and shows that OK ignores it.
                Kit_ItemAs<QLineEdit>(&d, IDC_PROXY_HOST)->setText("new.example");
                // nullptr leaves the shown text alone, while "" clears the field.
                if (c.port)
                    Kit_ItemAs<QLineEdit>(&d, IDC_PROXY_PORT)->setText(c.port);
                d.accept();
            });
            return true;
        });
        const QString v = Values("BrowserPref");
        EXPECT_TRUE(v.contains(QString("\nProxyAutomaticSettingEnable=4:%1\n").arg(c.automaticAfter))) << c.what;
        EXPECT_TRUE(v.contains(QString("\nUseProxy=4:%1\n").arg(c.useAfter))) << c.what;
        EXPECT_TRUE(v.contains(QString("\nProxyHost=1:%1\n").arg(c.hostAfter))) << c.what;
        EXPECT_TRUE(v.contains(QString("\nProxyPort=4:%1\n").arg(c.portAfter))) << c.what << v.toStdString();
    }
}

TEST_F(SettingsConnectTest, NoProxyHosts)
{
    // With "use" on, the exceptions button is enabled; a disabled one would ignore the click below
    // and the second dialog would never open.
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "ProxyAutomaticSettingEnable", 0));
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "UseProxy", 1));
    Run([&](CBrowserOptionPage &page) {
        InDialog(&page, IDC_CONNECT_PROXY, [&](QDialog &d) {
            // This lambda gets both dialogs. Only the inner one has the no-proxy box, so finding
            // that item tells which dialog has just opened.
            if (Kit_Item(&d, IDC_NO_PROXY_USE)) {
                auto *use = Kit_ItemAs<QCheckBox>(&d, IDC_NO_PROXY_USE);
                EXPECT_FALSE(use->isChecked());
                EXPECT_FALSE(Kit_Item(&d, IDC_NO_PROXY_HOSTS)->isEnabled());
                use->click();
                EXPECT_TRUE(Kit_Item(&d, IDC_NO_PROXY_HOSTS)->isEnabled());
                Kit_ItemAs<QLineEdit>(&d, IDC_NO_PROXY_HOSTS)->setText("intra.example;10.*");
                d.accept();
                // Leaves before the outer dialog's part, whose button the inner dialog does not
                // have.
                return;
            }
            // The click opens the inner dialog and re-enters this lambda through the hook. The
            // outer dialog is accepted only after the inner one is done.
            Kit_ItemAs<QPushButton>(&d, IDC_PROXY_EXCEPTIONS)->click();
            d.accept();
        });
        return true;
    });
    const QString v = Values("BrowserPref");
    EXPECT_TRUE(v.contains("\nUseNoProxyHosts=4:1\n"));
    EXPECT_TRUE(v.contains("\nNoProxyHosts=1:intra.example;10.*\n"));
}

TEST_F(SettingsConnectTest, PageSwitchesAndTheWmlRestartRule)
{
    // The two wml rows show that the restart flag follows the net change: one click takes 0 to 1
    // and asks for a restart, two clicks end at 0 again and ask for none.
    struct Case {
        const char *what;
        int id;
        const char *name;
        int clicks;
        int after;
        int restart;
    } cases[] = {
        {"dial", IDC_CONNECT_AUTO_DIAL, "DoAutoDialup", 1, 1, 0},
        {"ask", IDC_CONNECT_DIAL_DIALOG, "DialogOnDial", 1, 1, 0},
        {"referer", IDC_CONNECT_REFERER, "SendReferer", 1, 1, 0},
        {"utf8", IDC_CONNECT_UTF8_URL, "UTF8EncodedURL", 1, 1, 0},
        {"wml", IDC_CONNECT_WML, "UseWML", 1, 1, 1},
        {"wml and back", IDC_CONNECT_WML, "UseWML", 2, 0, 0},
    };
    for (const Case &c : cases) {
        // Back to 0 before each row, since `after` counts clicks from there and the first wml row
        // leaves a 1 behind.
        ASSERT_TRUE(WriteProfileInt("BrowserPref", c.name, 0));
        // Starts at -1, which no row expects, so a lambda that never ran fails the check.
        int restart = -1;
        Run([&](CBrowserOptionPage &page) {
            for (int i = 0; i < c.clicks; i++)
                Kit_ItemAs<QCheckBox>(&page, c.id)->click();
            // The flag is read after OnApply and copied out, because the page is gone once Run
            // returns.
            page.OnApply();
            restart = page.m_restart;
            return true;
        });
        EXPECT_TRUE(Values("BrowserPref").contains(QString("\n%1=4:%2\n").arg(c.name).arg(c.after))) << c.what;
        EXPECT_EQ(c.restart, restart) << c.what;
    }
}

// A set's edits reach the store with the sheet's OK only; set 0 cannot be
// edited; the list shows the names again after the dialog.
TEST_F(SettingsConnectTest, UserAgentSetsWithTheSheet)
{
    for (bool ok : {false, true}) {
        // The first pass leaves "Mine" in set 3, so both values are put back before the second
        // pass.
        ASSERT_TRUE(WriteProfileString("UAData3", "name", "Three"));
        ASSERT_TRUE(WriteProfileString("UAData3", "UA", "Three/1.0"));
        Run([&](CBrowserOptionPage &page) {
            auto *list = Kit_ItemAs<QComboBox>(&page, IDC_CONNECT_UA_LIST);
            EXPECT_EQ(USER_AGENT_SETS, list->count());
            EXPECT_EQ("Three", list->itemText(3));
            list->setCurrentIndex(3);
            InDialog(&page, IDC_CONNECT_UA_EDIT, [&](QDialog &d) {
                auto *name = Kit_ItemAs<QLineEdit>(&d, IDC_UA_NAME);
                EXPECT_EQ("Three", name->text());
                EXPECT_FALSE(name->isReadOnly());
                EXPECT_EQ(UA_SHORT_FIELD_LIMIT, Kit_ItemAs<QLineEdit>(&d, IDC_UA_APP_NAME)->maxLength());
                name->setText("Mine");
                Kit_ItemAs<QLineEdit>(&d, IDC_UA_STRING)->setText("Mine/1.0");
                d.accept();
            });
            // The selection is checked with the new label, as refilling a combo box can move its
            // current index.
            EXPECT_EQ("Mine", list->itemText(3));
            EXPECT_EQ(3, list->currentIndex());
            return ok;
        });
        // The dialog's OK stored the sets, whether the sheet ended with OK
        // or Cancel.
        const QString v = Values("UAData3");
        EXPECT_TRUE(v.contains("\nname=1:Mine\n")) << ok << v.toStdString();
        EXPECT_TRUE(v.contains("\nUA=1:Mine/1.0\n")) << ok;
        EXPECT_TRUE(Values("UA").contains("\nUAIndex=4:3\n")) << ok;
    }
    Run([&](CBrowserOptionPage &page) {
        // The loop above left UAIndex at 3 in the store, so the 0 checked after the dialog has to
        // come from this run.
        Kit_ItemAs<QComboBox>(&page, IDC_CONNECT_UA_LIST)->setCurrentIndex(0);
        InDialog(&page, IDC_CONNECT_UA_EDIT, [&](QDialog &d) {
            for (int id : {IDC_UA_NAME, IDC_UA_STRING, IDC_UA_CODE_NAME, IDC_UA_APP_NAME, IDC_UA_APP_VERSION, IDC_UA_LANGUAGE,
                           IDC_UA_PLATFORM})
                EXPECT_TRUE(Kit_ItemAs<QLineEdit>(&d, id)->isReadOnly()) << id;
            d.reject();
        });
        // The dialog's set became the record's at opening, though cancelled.
        EXPECT_EQ(0, CBrowserSettingApp::Instance()->m_pref.UAIndex);
        return false;
    });
}

// The Connection page at 240 x 320 against the reviewed picture
// (tests/data/settings/sheet_connect_240x320.png), compared by
// ImageMagick. QV_WRITE_REFERENCE=1 writes the picture instead.
TEST_F(SettingsConnectTest, ConnectionPagePicture)
{
    const QString reference = QString::fromStdString(TestPaths_Data()) + "/settings/sheet_connect_240x320.png";
    const QString taken = home_.path() + "/connect.png";
    CBrowserSettingApp app(Services([&](CBrowserSettingSheet &sheet) {
        EXPECT_TRUE(sheet.OnInitDialog());
        sheet.OnCommand(MENU_PAGE_FIRST + 3);
        sheet.setFixedSize(240, 320);
        sheet.show();
        // Waits until the sheet is visible at its exact size; a picture taken earlier could have
        // other dimensions and fail to compare.
        EXPECT_TRUE(RunUntil([&] { return sheet.isVisible() && sheet.size() == QSize(240, 320); }));
        EXPECT_TRUE(sheet.grab().save(taken));
        sheet.OnCancel();
        return (int)KIT_IDCANCEL;
    }));
    EXPECT_FALSE(app.InitInstance());
    app.ExitInstance();
    // An unset or non-numeric variable reads as 0, so only a nonzero number rewrites the
    // reference. The comparison below still runs then, against the new copy.
    if (qEnvironmentVariableIntValue("QV_WRITE_REFERENCE")) {
        QDir().mkpath(QFileInfo(reference).absolutePath());
        // QFile::copy refuses to overwrite, so the old picture has to go first.
        QFile::remove(reference);
        ASSERT_TRUE(QFile::copy(taken, reference));
    }
    QProcess compare;
    // AE counts the pixels that differ. compare exits with 0 only when there are none, and with
    // other codes for a difference or an error; the count goes to standard error, which the
    // failure message prints.
    compare.start("compare", {"-metric", "AE", taken, reference, home_.path() + "/diff.png"});
    ASSERT_TRUE(compare.waitForFinished(-1));
    EXPECT_EQ(0, compare.exitCode()) << compare.readAllStandardError().toStdString();
}

}  // namespace
