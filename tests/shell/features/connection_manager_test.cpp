// connection_manager_test.cpp: the connection manager over the port's
// connection service scripted through the registry store: automatic
// dial-up on and off, the proxies of free and other paths, cancelled and
// failed connections, releases; then the connecting dialog's countdown with
// an injected wait (Qt warnings are fatal, so a widget touched from the
// countdown thread fails the run).
#include "shell/features/connection_manager.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include "port/registry.h"
#include "shell/app/browser_pref.h"
#include "shell/test_app.h"

namespace {

// Checks the connection manager and its countdown dialog without any real network. Each case
// writes statuses and proxies into the registry, runs the manager, and compares the return value,
// the proxy preferences, the calls to the apply and dialog hooks and the number of links held. The
// registry lives in a temporary home, and the "Comm" tree is deleted between cases because values
// left behind would steer the next one. The dialog test replaces the wait between countdown steps,
// so five seconds pass at once or the countdown stands still until a button is pressed.
const char kProxies[] = "Comm\\ConnMgr\\Providers\\{EF097F4C-DC4B-4c98-8FF6-AEF805DC0E8E}";
// Its DestId value names the network of the free path; a proxy entry belongs to that network when
// its SrcId is the same text.
const char kPassthrough[] = "Comm\\ConnMgr\\Providers\\{f792e23c-dc19-4668-9be4-f8688b4c18d6}\\CurrentDTPTNetwork";

// Creates the key when it is missing, so a case can write values in any order. A failed ASSERT
// returns from this helper only.
void SetDword(const QString &path, const char *name, uint32_t value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, &key));
    ASSERT_EQ(ERROR_SUCCESS, RegSetDword(key, name, value));
    RegCloseKey(key);
}

void SetText(const QString &path, const char *name, const QString &value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, &key));
    ASSERT_EQ(ERROR_SUCCESS, RegSetString(key, name, value));
    RegCloseKey(key);
}

// Writes one proxy entry. `source` is the network it belongs to and becomes its key in the
// manager's settings; `subkey` only keeps the registry entries apart.
void ProxyEntry(const char *subkey, uint32_t enable, uint32_t type, const char *proxy, const char *source)
{
    const QString path = QString(kProxies) + "\\" + subkey;
    SetDword(path, "Enable", enable);
    SetDword(path, "Type", type);
    SetText(path, "Proxy", proxy);
    SetText(path, "SrcId", source);
}

// Sets one value that steers the scripted service. The cases rely on an unset status meaning
// success.
void Platform(const char *name, uint32_t value) { SetDword("Comm\\ConnMgr\\Platform", name, value); }

class ConnectionManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Qt's only complaint on a test machine is a missing runtime folder.
        static QTemporaryDir runtime;
        // A folder that is already set is kept. The temporary one is static, so it outlives every
        // test in the suite.
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        // Set before the application is made, so that warnings during its start are fatal too.
        qputenv("QT_FATAL_WARNINGS", "1");
        TestApp();
    }
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        // Closes a store opened under an earlier home; the next access then uses the folder set
        // below.
        Registry_Close();
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
    }
    // Runs before `home_` is destroyed, so the store is closed while its folder still exists.
    void TearDown() override { Registry_Close(); }
    QTemporaryDir home_;
};

struct Outcome {
    long result = 0;
    QStringList trace;
};

// Each row starts from the same preferences and an empty "Comm" tree, changes what it needs in
// `setup` and acts in `run`.
TEST_F(ConnectionManagerTest, EdgeCaseTable)
{
    struct Case {
        const char *name;
        std::function<void(CBrowserPref &)> setup;
        // Returns long so that one column can hold a yes or no, a connection error code or two
        // results packed as tens and units.
        std::function<long(CConnectionManager &)> run;
        long result;
        // "7 old.proxy 99" is the untouched starting record. "0 old.proxy 99" means the proxy was
        // switched off with its host and port kept.
        const char *prefs;        // "UseProxy host port", after the run
        int applies;              // proxy preferences handed to the engine
        // Counted while the manager still exists, relative to the links held before the case.
        int held;                 // links held afterwards
        // The modes are strung together as digits: "1" is one question before connecting, "0" one
        // before disconnecting, and an empty string means nobody was asked.
        const char *dialogs;      // the dialog modes asked for
    } cases[] = {
        {"auto dial-up off, automatic connect", [](CBrowserPref &p) { p.DoAutoDialup = 0; },
         [](CConnectionManager &m) { return (long)m.ConnectWithDialog(false, false); }, 0, "7 old.proxy 99", 0, 0, ""},
        {"auto dial-up off, automatic release", [](CBrowserPref &p) { p.DoAutoDialup = 0; },
         [](CConnectionManager &m) {
             // The forced connect makes a link in spite of the setting. The automatic release then
             // returns 0 and leaves that link held.
             m.ConnectWithDialog(true, true);
             return (long)m.Release(false);
         },
         0, "0 old.proxy 99", 1, 1, ""},
        {"auto dial-up off, forced connect and forced release", [](CBrowserPref &p) { p.DoAutoDialup = 0; },
         [](CConnectionManager &m) {
             // 11 means both calls succeeded: 1 * 10 + 1. The proxy is applied twice and no link
             // is left.
             const long connected = m.ConnectWithDialog(false, true);
             return connected * 10 + m.Release(true);
         },
         11, "0 old.proxy 99", 2, 0, ""},
        {"free path takes the pass-through network's proxy",
         [](CBrowserPref &) {
             // DestId is "{dtpt}", so entry "a" wins over "b" and is split at the colon into
             // desk.proxy and 3128. The reported proxy plays no part on a free path.
             ProxyEntry("a", 1, 1, "desk.proxy:3128", "{dtpt}");
             ProxyEntry("b", 1, 1, "other:1", "{other}");
             SetText(kPassthrough, "DestId", "{dtpt}");
             SetText("Comm\\ConnMgr\\Platform", "Proxy", "reported:2");
         },
         [](CConnectionManager &m) { return (long)m.CheckConnection(); }, 1, "1 desk.proxy 3128", 1, 0, ""},
        {"free path without an entry for its network", [](CBrowserPref &) { SetText(kPassthrough, "DestId", "{none}"); },
         [](CConnectionManager &m) { return (long)m.CheckConnection(); }, 1, "0 old.proxy 99", 1, 0, ""},
        {"a proxy of only a port is off",
         [](CBrowserPref &) {
             // Splitting ":80" gives an empty host and port 80. UseProxy becomes 0, and the empty
             // host leaves two spaces in "0  80".
             ProxyEntry("a", 1, 1, ":80", "{dtpt}");
             SetText(kPassthrough, "DestId", "{dtpt}");
         },
         [](CConnectionManager &m) { return (long)m.CheckConnection(); }, 1, "0  80", 1, 0, ""},
        {"a later type-1 entry replaces, other types are ignored",
         [](CBrowserPref &) {
             // All three entries share one SrcId. "b" takes the place of "a", and "c" with type 2
             // does not displace it, which leaves second and 2.
             ProxyEntry("a", 1, 1, "first:1", "{dtpt}");
             ProxyEntry("b", 1, 1, "second:2", "{dtpt}");
             ProxyEntry("c", 1, 2, "wap:3", "{dtpt}");
             SetText(kPassthrough, "DestId", "{dtpt}");
         },
         [](CConnectionManager &m) { return (long)m.CheckConnection(); }, 1, "1 second 2", 1, 0, ""},
        {"paid path takes the reported proxy, no port gives 8080",
         [](CBrowserPref &) {
             // Only the free path is missing, so a connection is still possible and the reported
             // proxy counts. "corp" has no colon, hence port 8080.
             Platform("FreePathStatus", CONNMGR_STATUS_NOPATHTODESTINATION);
             SetText("Comm\\ConnMgr\\Platform", "Proxy", "corp");
         },
         [](CConnectionManager &m) { return (long)m.CheckConnection(); }, 1, "1 corp 8080", 1, 0, ""},
        {"a failed proxy query switches the proxy off",
         [](CBrowserPref &) {
             // The failed query does not make the check fail: it still returns 1 and the
             // preferences are applied with UseProxy 0.
             Platform("FreePathStatus", CONNMGR_STATUS_NOPATHTODESTINATION);
             Platform("ProxyFails", 1);
         },
         [](CConnectionManager &m) { return (long)m.CheckConnection(); }, 1, "0 old.proxy 99", 1, 0, ""},
        {"no path", [](CBrowserPref &) {
             // With neither path the check returns 0 before touching the proxy, so the 7 survives
             // and nothing is applied.
             Platform("FreePathStatus", CONNMGR_STATUS_NOPATHTODESTINATION);
             Platform("PathStatus", CONNMGR_STATUS_NOPATHTODESTINATION);
         },
         [](CConnectionManager &m) { return (long)m.CheckConnection(); }, 0, "7 old.proxy 99", 0, 0, ""},
        {"automatic proxy setting off leaves the proxy alone",
         [](CBrowserPref &p) {
             // The 10 is a check that returned 1, times ten, plus Connect()'s 0 for success. The
             // link is made, yet the proxy stays as it was.
             p.ProxyAutomaticSettingEnable = 0;
             SetText("Comm\\ConnMgr\\Platform", "Proxy", "corp:1");
         },
         [](CConnectionManager &m) { return m.CheckConnection() * 10 + m.Connect(); }, 10, "7 old.proxy 99", 0, 1, ""},
        {"cancelled on the Internet: the work network is not tried",
         [](CBrowserPref &) { Platform("InternetStatus", CONNMGR_STATUS_CONNECTIONCANCELED); },
         [](CConnectionManager &m) { return m.Connect(); }, CONNECTION_E_ABORT, "7 old.proxy 99", 0, 0, ""},
        {"other failure on the Internet: the work network is tried",
         [](CBrowserPref &) { Platform("InternetStatus", CONNMGR_STATUS_NOPATHTODESTINATION); },
         [](CConnectionManager &m) { return m.Connect(); }, 0, "0 old.proxy 99", 1, 1, ""},
        {"both fail",
         [](CBrowserPref &) {
             // The Internet attempt fails without being cancelled, so the work network is tried;
             // its cancellation is what Connect() returns.
             Platform("InternetStatus", CONNMGR_STATUS_NOPATHTODESTINATION);
             Platform("WorkStatus", CONNMGR_STATUS_CONNECTIONCANCELED);
         },
         [](CConnectionManager &m) { return m.Connect(); }, CONNECTION_E_ABORT, "7 old.proxy 99", 0, 0, ""},
        {"release with no link held", [](CBrowserPref &) {}, [](CConnectionManager &m) { return (long)m.Release(false); },
         1, "0 old.proxy 99", 1, 0, ""},
        {"no path, dialog on dial, cancelled",
         [](CBrowserPref &p) {
             // With no path the user is asked in mode 1. The scripted dialog answers Cancel, so
             // the result is 0 and no link is made.
             p.DialogOnDial = 1;
             Platform("FreePathStatus", CONNMGR_STATUS_NOPATHTODESTINATION);
             Platform("PathStatus", CONNMGR_STATUS_NOPATHTODESTINATION);
         },
         [](CConnectionManager &m) { return (long)m.ConnectWithDialog(false, false); }, 0, "7 old.proxy 99", 0, 0, "1"},
        {"a path exists: no dialog, the link is still made", [](CBrowserPref &p) { p.DialogOnDial = 1; },
         [](CConnectionManager &m) { return (long)m.ConnectWithDialog(false, false); }, 1, "0 old.proxy 99", 2, 1, ""},
        {"disconnecting asks, Cancel keeps the link",
         [](CBrowserPref &p) { p.DialogOnDial = 1; },
         [](CConnectionManager &m) {
             // Connecting asks nothing because a path exists; the only question is mode 0 on
             // release. The proxy is applied twice here but once in the next row, where
             // DialogOnDial is 0.
             m.ConnectWithDialog(true, false);
             return (long)m.Release(false);
         },
         0, "0 old.proxy 99", 2, 1, "0"},
        {"the platform refuses the release", [](CBrowserPref &) { Platform("ReleaseFails", 1); },
         [](CConnectionManager &m) {
             // Even a forced release returns 0 when the platform refuses, and the link still
             // counts as held.
             m.ConnectWithDialog(true, false);
             return (long)m.Release(true);
         },
         0, "0 old.proxy 99", 1, 1, ""},
    };
    for (const Case &c : cases) {
        RegDeleteKey(HKEY_LOCAL_MACHINE, "Comm");
        // Declared outside the manager's block, because the manager is given a pointer to it and
        // must not outlive it.
        CBrowserPref pref;
        // The defaults a loaded record has.
        pref.DoAutoDialup = 1;
        pref.DialogOnDial = 0;
        pref.ProxyAutomaticSettingEnable = 1;
        // A value that none of the expected changes produces, so a 7 afterwards proves the field
        // was not written.
        pref.UseProxy = 7;
        pref.ProxyHost = "old.proxy";
        pref.ProxyPort = 99;
        int applies = 0;
        QString dialogs;
        // Runs after the defaults so that a case can override them.
        c.setup(pref);
        // The count is not tied to one manager, so the checks compare against this starting value.
        const int held_before = Connection_HeldLinks();
        long result = 0;
        {
            // The block ends the manager's life before the second link count, which tests that its
            // destructor releases the link.
            CConnectionManager manager;
            manager.SetPref(&pref);
            manager.SetApplyProxy([&](const CBrowserPref &) { applies++; });
            manager.SetDialog([&](int mode) {
                dialogs += QString::number(mode);
                // Cancel is the answer in every case, so a connect or release that asks does not
                // go through.
                return KIT_IDCANCEL;
            });
            result = c.run(manager);
            EXPECT_EQ(c.held, Connection_HeldLinks() - held_before) << c.name;
            // Removes ReleaseFails while the manager is still alive. With it in place the
            // destructor's release would be refused too, and the count after the block would be
            // one too high.
            if (c.name == std::string("the platform refuses the release"))
                RegDeleteKey(HKEY_LOCAL_MACHINE, "Comm");   // let the manager's end give it back
        }
        EXPECT_EQ(held_before, Connection_HeldLinks()) << c.name << ": the manager gives its link back when it goes";
        EXPECT_EQ(c.result, result) << c.name;
        EXPECT_EQ(std::string(c.prefs),
                  QStringLiteral("%1 %2 %3").arg(pref.UseProxy).arg(pref.ProxyHost).arg(pref.ProxyPort).toStdString())
            << c.name;
        EXPECT_EQ(c.applies, applies) << c.name;
        EXPECT_EQ(std::string(c.dialogs), dialogs.toStdString()) << c.name;
    }
}

TEST_F(ConnectionManagerTest, SettingsAccumulateAndKeepTheLastDestination)
{
    CConnectionManager manager;
    ProxyEntry("a", 1, 1, "p:1", "{x}");
    SetText(kPassthrough, "DestId", "{x}");
    manager.ReadSettings();
    // Takes away entry "a" and the DestId value, so what the second read still reports comes from
    // the first.
    RegDeleteKey(HKEY_LOCAL_MACHINE, "Comm");
    ProxyEntry("b", 0, 1, "q:2", "{y}");
    ProxyEntry("c", 1, 4, "socks:3", "{z}");
    manager.ReadSettings();
    const CConnectionSettings &s = manager.Settings();
    // The size matters for the lookups below: reading a missing key from a const Qt container
    // gives an empty value, so an absent "{z}" would also pass as an empty proxy.
    EXPECT_EQ(3, s.proxies.size());
    EXPECT_EQ("p:1", s.proxies["{x}"].proxy) << "an entry that disappeared stays";
    EXPECT_EQ(0u, s.proxies["{y}"].enable);
    EXPECT_EQ("", s.proxies["{z}"].proxy) << "a SOCKS entry makes an empty entry";
    // The second read found no DestId, and the earlier one was not cleared.
    EXPECT_EQ("{x}", s.passthrough_destination);
}

// The dialog's end code and what a person saw, for a wait and an action.
TEST_F(ConnectionManagerTest, ConnectDialog)
{
    struct Case {
        const char *name;
        int mode;
        bool wait_forever;    // the countdown waits until OK or Cancel
        int press;            // 0 none, else the button
        int end;
        const char *caption;
        const char *countdown;
        // Serves both as the bar's final value and as the number of times it changed: five steps
        // of one, or none when a button ends the wait.
        int progress;
    } cases[] = {
        {"left alone", 1, false, 0, CONNECT_DIALOG_TIMED_OUT, "Connect", "Connecting in 0 seconds.", 5},
        {"left alone, disconnecting", 0, false, 0, CONNECT_DIALOG_TIMED_OUT, "Disconnect", "Disconnecting in 0 seconds.", 5},
        {"OK", 1, true, KIT_IDOK, KIT_IDOK, "Connect", "Connecting in 5 seconds.", 0},
        {"Cancel", 0, true, KIT_IDCANCEL, KIT_IDCANCEL, "Disconnect", "Disconnecting in 5 seconds.", 0},
    };
    for (const Case &c : cases) {
        CConnectDialog dialog(c.mode);
        // The wait returns true when a button ended it and false when the time ran out.
        // WaitEvent(-1) blocks until a button is pressed; returning false at once runs the whole
        // countdown without delay.
        if (c.wait_forever)
            dialog.SetWait([&dialog](int) { return dialog.WaitEvent(-1); });
        else
            dialog.SetWait([](int) { return false; });
        QString seen_countdown;
        // Stays at -1 if the bar is not found, which no expected value matches.
        int seen_progress = -1;
        // Reads the dialog when it ends (the widgets are gone after).
        QObject::connect(&dialog, &QDialog::finished, &dialog, [&] {
            if (auto *label = Kit_ItemAs<QLabel>(&dialog, 1561))
                seen_countdown = label->text();
            if (auto *progress = Kit_ItemAs<QProgressBar>(&dialog, 1552))
                seen_progress = progress->value();
        });
        // Every change of the progress bar happens on the GUI thread.
        int off_thread = 0, changes = 0;
        // The zero timer fires once DoModal() runs its event loop, when the dialog's controls can
        // be found.
        QTimer::singleShot(0, &dialog, [&] {
            if (auto *progress = Kit_ItemAs<QProgressBar>(&dialog, 1552))
                QObject::connect(progress, &QProgressBar::valueChanged, progress, [&] {
                    changes++;
                    // With a direct connection this runs in the thread that changed the bar. A
                    // queued one would move it to the GUI thread and hide the very thing being
                    // counted.
                    if (QThread::currentThread() != qApp->thread())
                        off_thread++;
                }, Qt::DirectConnection);
        });
        // Queued after the timer above, so the counting is connected before the button is clicked.
        if (c.press) {
            QTimer::singleShot(0, &dialog, [&dialog, &c] {
                QList<QPushButton *> buttons = dialog.findChildren<QPushButton *>();
                for (QPushButton *b : buttons)
                    if (b->text() == (c.press == KIT_IDOK ? "OK" : "Cancel"))
                        QTest::mouseClick(b, Qt::LeftButton);
            });
        }
        // Blocks until the dialog ends, so the locals captured by reference are still alive when
        // the handlers use them.
        EXPECT_EQ(c.end, dialog.DoModal()) << c.name;
        EXPECT_EQ(0, off_thread) << c.name;
        EXPECT_EQ(c.progress, changes) << c.name;
        EXPECT_EQ(QString(c.caption), dialog.windowTitle()) << c.name;
        if (!c.press) {
            EXPECT_EQ(QString(c.countdown), seen_countdown) << c.name;
            EXPECT_EQ(c.progress, seen_progress) << c.name;
        } else {
            // The text still shows the full five seconds, which proves that no countdown step ran
            // before the button took effect.
            EXPECT_EQ(QString(c.countdown), seen_countdown) << c.name << ": acted at once";
        }
    }
}

}  // namespace
