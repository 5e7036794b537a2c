// connection_manager.h: the binding to the platform's connection manager
// (port/connection.h): checking for a network path, connecting on demand
// with the connecting dialog, releasing the held link, and taking over the
// HTTP proxy of the network in use into the proxy preferences.
//
// One manager lives for the run (CConnectionManager::Instance). All of it
// runs on the GUI thread except CConnectDialog's countdown thread, which
// only posts events to the dialog.
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "port/connection.h"
#include "shell/app/dialog_kit.h"
#include "shell/features/registry_key.h"

class CBrowserPref;

// The HTTP proxy registered for one source network.
struct CConnMgrProxyEntry {
    uint32_t enable = 0;   // 0 also when the text is empty or starts with ":"
    QString proxy;         // host, ":" and port
};

// What the platform's registry says about proxies and networks; read again
// by each ReadSettings, entries only ever added or replaced.
struct CConnectionSettings {
    QHash<QString, CConnMgrProxyEntry> proxies;   // by "SrcId"
    QString passthrough_destination;              // "DestId" of "CurrentDTPTNetwork"
};

// The results of Connect.
enum : long {
    CONNECTION_E_ABORT = static_cast<long>(0x80004004u),
    CONNECTION_E_FAIL = static_cast<long>(0x80004005u),
};

// The connecting dialog's end code when its countdown ran out.
enum : int { CONNECT_DIALOG_TIMED_OUT = 500 };

// The proxy provider's entries: one OnSubkey per source network.
class CConnMgrProxyReader : public CRegistryKey {
public:
    CConnMgrProxyReader(const QString &path, CConnectionSettings *settings);
    int OnSubkey(int index, int subkeyCount, const QString &name, int nameLength) override;

private:
    CConnectionSettings *settings_;
};

// The destination of the desktop pass-through network.
class CConnMgrNetworkReader : public CRegistryKey {
public:
    explicit CConnMgrNetworkReader(const QString &base);
    // The "DestId" text; false when a key or the value is missing.
    bool ReadDestination(QString *destination);
};

class CConnectionManager {
public:
    // The address whose destination is the Internet, and one whose host is a
    // single word (the work network).
    static const char kPublicTestUrl[];
    static const char kPrivateTestUrl[];

    CConnectionManager() = default;
    ~CConnectionManager();   // releases a held link
    CConnectionManager(const CConnectionManager &) = delete;
    CConnectionManager &operator=(const CConnectionManager &) = delete;
    static CConnectionManager &Instance();

    // The preferences read and written (null: automatic dial-up and proxy
    // setting count as on, nothing is written); `apply` hands the proxy
    // preferences to the engine; `dialog` runs the connecting dialog
    // (mode 1 connect, 0 disconnect) and answers its end code; `closing`
    // tells whether the main window is closing.
    void SetPref(CBrowserPref *pref) { pref_ = pref; }
    void SetApplyProxy(std::function<void(const CBrowserPref &)> apply) { apply_ = std::move(apply); }
    void SetDialog(std::function<int(int mode)> dialog) { dialog_ = std::move(dialog); }
    void SetClosing(std::function<bool()> closing) { closing_ = std::move(closing); }

    // 1 when a path exists now (its proxy applied), else 0; makes no link.
    int CheckConnection();
    // 0 when the test destination is reachable (bit 0 of flags: by free
    // paths only), 1 when not, below 0 when it could not be asked.
    long ConnectTestUrl(int flags);
    // 0 when connected; CONNECTION_E_ABORT when cancelled; else CONNECTION_E_FAIL.
    long Connect();
    long ConnectDestination(bool is_public);
    // 1 when a link is held afterwards.
    int ConnectWithDialog(bool suppress_dialog, bool force);
    // 1 when the held link was released or none was held. Automatic dial-up
    // off stops only the automatic release (force 0).
    int Release(bool force);

    int ReadSettings();
    bool ReadConnectionProxy(ConnectionHandle handle);
    int ApplyConnectionProxy();
    int ApplyDesktopPassthroughProxy();
    int ApplyProxyPreference(int enable, const QString &proxy);

    const CConnectionSettings &Settings() const { return settings_; }
    bool HoldsLink() const { return held_ != nullptr; }

private:
    int PrefValue(int CBrowserPref::*field, int fallback) const;

    ConnectionProxy proxy_;          // the last proxy query's answer
    bool proxy_valid_ = false;       // whether that query succeeded
    ConnectionHandle held_ = nullptr;// the link the browser holds
    ConnectionGuid destination_;     // the last mapped destination
    int public_ = 0;                 // 1: the last connect used the public address
    CConnectionSettings settings_;
    CBrowserPref *pref_ = nullptr;
    std::function<void(const CBrowserPref &)> apply_;
    std::function<int(int)> dialog_;
    std::function<bool()> closing_;
};

// The dialog that announces a connection (mode 1) or a disconnection (0)
// with a five-second countdown: IDOK, IDCANCEL, or CONNECT_DIALOG_TIMED_OUT.
// The countdown thread posts its updates to the dialog; only the GUI thread
// touches widgets.
class CConnectDialog : public CBrowserFloatingDialog {
public:
    explicit CConnectDialog(int mode, QWidget *parent = nullptr);
    ~CConnectDialog() override;
    // Replaces the countdown's wait: called with the milliseconds to wait,
    // it answers true when the dialog was confirmed or cancelled meanwhile.
    // WaitEvent is the standard wait; a test may wait without a limit or
    // not at all.
    void SetWait(std::function<bool(int ms)> wait) { wait_ = std::move(wait); }
    // Waits at most `ms` (forever when below 0) for OK or Cancel; true when
    // it came (and resets it).
    bool WaitEvent(int ms);
    bool OnInitDialog() override;
    static const int kSeconds = 5;

protected:
    void done(int result) override;
    void reject() override { done(KIT_IDCANCEL); }

private:
    void Countdown();
    void ShowRemaining(int seconds);
    void Signal();

    int mode_;
    bool ended_ = false;
    std::function<bool(int)> wait_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
    std::thread thread_;
};
