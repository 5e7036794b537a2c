// connection_manager.cpp: checks, connections and releases through the
// platform's connection service, the proxy each network prescribes, and
// the connecting dialog with its countdown thread.
//
// The countdown thread never touches a widget: it posts each update to the
// dialog (dropped by Qt once the dialog is gone) and the dialog joins the
// thread before it is destroyed.
#include "shell/features/connection_manager.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>

#include <chrono>

#include "resources/resources.h"
#include "shell/app/browser_pref.h"

namespace {

// The two provider paths join differently: the HTTP one is appended to this base as text and
// brings its own leading backslash, while the pass-through one is opened relative to the base key
// and must not have one.
const QString kBaseKey = QStringLiteral("Comm\\ConnMgr");
const QString kHttpProxyProvider = QStringLiteral("\\Providers\\{EF097F4C-DC4B-4c98-8FF6-AEF805DC0E8E}");
const QString kPassthroughProvider = QStringLiteral("Providers\\{f792e23c-dc19-4668-9be4-f8688b4c18d6}");

enum : uint32_t { kProxyTypeHttp = 1 };
// The first value goes into the request as its latency limit; the second bounds how long the
// calling thread waits for the answer.
enum : uint32_t { kCheckLatencyMs = 4000, kCheckWaitMs = 1500 };

enum : int {
    IDC_CONNECT_PROGRESS = 1552,
    IDC_CONNECT_COUNTDOWN = 1561,
    IDC_CONNECT_MESSAGE = 1564,
    DLG_CONNECT = 229,
    IDS_CONNECT_MESSAGE = 45229,   // disconnect: + 1
    IDS_CONNECT_COUNTDOWN = 45231, // disconnect: + 1
    IDS_CONNECT_CAPTION = 45233,   // disconnect: + 1
};

// A stored text value as the store keeps it: UTF-16 up to its terminator.
QString stored_text(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return QString();
    // Integer division drops an odd last byte, so 7 bytes give 3 units. Text without a terminator
    // is taken whole.
    const qsizetype units = bytes->size() / 2;
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes->constData()), units);
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

uint32_t stored_dword(const std::optional<QByteArray> &bytes)
{
    // A missing value or one of another size reads as 0, which leaves a proxy disabled and a type
    // that is not HTTP.
    if (!bytes || bytes->size() != 4)
        return 0;
    // Lowest byte first: 01 00 00 00 gives 1. Bytes are read unsigned so none sign-extends, and
    // the top one is widened before its shift because a value of 0x80 or more would overflow int.
    const auto *b = reinterpret_cast<const uint8_t *>(bytes->constData());
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

// ---- registry readers

CConnMgrProxyReader::CConnMgrProxyReader(const QString &path, CConnectionSettings *settings)
    : CRegistryKey(HKEY_LOCAL_MACHINE, path), settings_(settings)
{
}

int CConnMgrProxyReader::OnSubkey(int, int, const QString &name, int)
{
    if (Open(name) != ERROR_SUCCESS)
        return 0;
    OnOpen();
    const uint32_t enable = stored_dword(ReadValue(QStringLiteral("Enable")));
    const uint32_t type = stored_dword(ReadValue(QStringLiteral("Type")));
    const std::optional<QByteArray> proxy = ReadValue(QStringLiteral("Proxy"));
    const std::optional<QByteArray> source = ReadValue(QStringLiteral("SrcId"));
    if (proxy && source) {
        // This creates the entry even when the type is not HTTP; a new one then stays disabled and
        // empty, and an existing one keeps its values. Of two HTTP subkeys with the same source,
        // the later wins.
        CConnMgrProxyEntry &entry = settings_->proxies[stored_text(source)];
        if (type == kProxyTypeHttp) {
            entry.proxy = stored_text(proxy);
            // A port without a host is no proxy.
            entry.enable = entry.proxy.isEmpty() || entry.proxy.startsWith(QLatin1Char(':')) ? 0 : enable;
        }
    }
    Close();
    return 0;
}

CConnMgrNetworkReader::CConnMgrNetworkReader(const QString &base) : CRegistryKey(HKEY_LOCAL_MACHINE, base) {}

bool CConnMgrNetworkReader::ReadDestination(QString *destination)
{
    // Reading starts only at depth 2, the same test ReadSettings makes before it enumerates. Each
    // failure returns before the output is written.
    if (Depth() < 2 || Open(kPassthroughProvider) != ERROR_SUCCESS)
        return false;
    OnOpen();
    if (Open(QStringLiteral("CurrentDTPTNetwork")) != ERROR_SUCCESS) {
        Close();
        return false;
    }
    OnOpen();
    const std::optional<QByteArray> value = ReadValue(QStringLiteral("DestId"));
    // Two closes match the two opens above: first the network's key, then the provider's.
    Close();
    Close();
    if (!value)
        return false;
    *destination = stored_text(value);
    return true;
}

// ---- the manager

const char CConnectionManager::kPublicTestUrl[] = "http://www.example.com/";
const char CConnectionManager::kPrivateTestUrl[] = "http://intranet/";

CConnectionManager::~CConnectionManager()
{
    if (held_)
        Connection_Release(held_, 0);
}

CConnectionManager &CConnectionManager::Instance()
{
    static CConnectionManager manager;
    return manager;
}

int CConnectionManager::PrefValue(int CBrowserPref::*field, int fallback) const
{
    return pref_ ? pref_->*field : fallback;
}

int CConnectionManager::ReadSettings()
{
    {
        CConnMgrProxyReader proxies(kBaseKey + kHttpProxyProvider, &settings_);
        if (proxies.Depth() == 2)
            proxies.EnumerateSubkeys();
    }
    // When the destination cannot be read, the one from an earlier call stays in the settings.
    CConnMgrNetworkReader network(kBaseKey);
    QString destination;
    if (network.ReadDestination(&destination))
        settings_.passthrough_destination = destination;
    return 0;
}

// Asks for a path with a disabled request, waits briefly and always gives the handle back, so
// nothing is kept in held_. A side effect on success is that proxy_ is replaced, which
// CheckConnection relies on.
long CConnectionManager::ConnectTestUrl(int flags)
{
    // Every platform here maps the public address for a check.
    ConnectionGuid destination;
    const long mapped = Connection_MapUrl(QString::fromLatin1(kPublicTestUrl), &destination);
    if (mapped < 0)
        return mapped;
    ConnectionRequest request;
    request.params = CONNMGR_PARAM_GUIDDESTNET | CONNMGR_PARAM_MAXCONNLATENCY;
    if (flags & 1)
        request.params |= CONNMGR_PARAM_MAXCOST;   // free paths only: the cost limit 0
    request.proxy_kinds = CONNMGR_FLAG_PROXY_HTTP | CONNMGR_FLAG_PROXY_WAP;
    request.priority = CONNMGR_PRIORITY_USERINTERACTIVE;
    request.disabled = 1;
    request.destination = destination;
    request.max_latency_ms = kCheckLatencyMs;
    ConnectionHandle handle = nullptr;
    const long sent = Connection_Request(request, &handle);
    if (sent < 0)
        return sent;
    // Stays 1 on a timeout, a failed status query or any other status. DISCONNECTED counts as
    // reachable because a disabled request only asks whether a path is available and does not
    // bring it up.
    long result = 1;
    uint32_t status = 0;
    if (Connection_Wait(handle, kCheckWaitMs) && Connection_Status(handle, &status) >= 0 &&
        (status == CONNMGR_STATUS_CONNECTED || status == CONNMGR_STATUS_DISCONNECTED)) {
        result = 0;
        // The proxy is queried through the handle, so this must come before the release.
        ReadConnectionProxy(handle);
    }
    Connection_Release(handle, 1);
    return result;
}

bool CConnectionManager::ReadConnectionProxy(ConnectionHandle handle)
{
    // The old answer is dropped before asking, so a failed query cannot leave the previous
    // network's proxy in use.
    proxy_valid_ = false;
    proxy_ = ConnectionProxy();
    if (Connection_QueryProxy(handle, &proxy_) >= 0)
        proxy_valid_ = true;
    else
        proxy_ = ConnectionProxy();
    return proxy_valid_;
}

// The return value is just `enable` handed back, also when nothing was written. An empty proxy
// text switches the proxy off whatever `enable` says, and `apply_` runs after either branch.
int CConnectionManager::ApplyProxyPreference(int enable, const QString &proxy)
{
    if (!pref_ || pref_->ProxyAutomaticSettingEnable == 0)
        return enable;
    if (!proxy.isEmpty()) {
        pref_->UseProxy = enable;
        pref_->ParseProxyHostPort(proxy);
    } else {
        pref_->UseProxy = 0;
    }
    if (apply_)
        apply_(*pref_);
    return enable;
}

int CConnectionManager::ApplyConnectionProxy() { return ApplyProxyPreference(proxy_valid_, proxy_.server); }

int CConnectionManager::ApplyDesktopPassthroughProxy()
{
    ReadSettings();
    // Looked up without inserting; a destination with no registered proxy turns the proxy off
    // below.
    auto it = settings_.proxies.constFind(settings_.passthrough_destination);
    if (it != settings_.proxies.constEnd())
        return ApplyProxyPreference(static_cast<int>(it->enable), it->proxy);
    return ApplyProxyPreference(0, QString());
}

int CConnectionManager::CheckConnection()
{
    // Free paths are tried first and take the proxy registered for the pass-through destination.
    // Flag 2 leaves bit 0 clear, so the second try has no cost limit and uses the proxy its own
    // check just read. Errors below 0 count as no path.
    if (ConnectTestUrl(1) == 0) {
        ApplyDesktopPassthroughProxy();
        return 1;
    }
    if (ConnectTestUrl(2) == 0) {
        ApplyConnectionProxy();
        return 1;
    }
    return 0;
}

long CConnectionManager::Connect()
{
    ReadSettings();
    const long first = ConnectDestination(true);
    // The private address is tried only after a plain failure; a cancel by the user ends the
    // attempt instead of starting a second one.
    if (first == 0 || first == CONNECTION_E_ABORT)
        return first;
    return ConnectDestination(false);
}

long CConnectionManager::ConnectDestination(bool is_public)
{
    public_ = is_public ? 1 : 0;
    // A failed mapping keeps the previous destination.
    (void)Connection_MapUrl(QString::fromLatin1(is_public ? kPublicTestUrl : kPrivateTestUrl), &destination_);
    // Unlike the check, this request is not disabled and sets no cost or latency limit, so it may
    // bring a link up. The call below waits without a time limit and blocks its thread meanwhile.
    ConnectionRequest request;
    request.params = CONNMGR_PARAM_GUIDDESTNET;
    request.proxy_kinds = CONNMGR_FLAG_PROXY_HTTP | CONNMGR_FLAG_PROXY_WAP;
    request.priority = CONNMGR_PRIORITY_USERINTERACTIVE;
    request.destination = destination_;
    ConnectionHandle handle = nullptr;
    uint32_t status = 0;
    if (Connection_RequestSync(request, &handle, CONNMGR_INFINITE, &status) < 0)
        return status == CONNMGR_STATUS_CONNECTIONCANCELED ? CONNECTION_E_ABORT : CONNECTION_E_FAIL;
    // A second link replaces the first: the older one is given back.
    if (held_ && held_ != handle)
        Connection_Release(held_, 0);
    held_ = handle;
    // The order matters: ApplyConnectionProxy uses the answer this call stores.
    ReadConnectionProxy(handle);
    ApplyConnectionProxy();
    return 0;
}

int CConnectionManager::ConnectWithDialog(bool suppress_dialog, bool force)
{
    if (!force && PrefValue(&CBrowserPref::DoAutoDialup, 1) == 0)
        return 0;
    // The dialog is shown only when no path exists yet. Only Cancel stops the connect; a countdown
    // that ran out (500) goes on like OK. `force` skips the dial-up preference but not this
    // question.
    if (!suppress_dialog && !CheckConnection() && PrefValue(&CBrowserPref::DialogOnDial, 0) == 1 && dialog_ &&
        dialog_(1) == KIT_IDCANCEL)
        return 0;
    return Connect() == 0 ? 1 : 0;
}

int CConnectionManager::Release(bool force)
{
    if (!force) {
        if (PrefValue(&CBrowserPref::DoAutoDialup, 1) == 0)
            return 0;
        const bool closing = closing_ && closing_();
        // The reverse of connecting: the question comes only while a path exists, and not while
        // the main window is closing.
        if (CheckConnection() && PrefValue(&CBrowserPref::DialogOnDial, 0) == 1 && !closing && dialog_ &&
            dialog_(0) == KIT_IDCANCEL)
            return 0;
    }
    if (!held_)
        return 1;
    // On failure the handle is kept, so HoldsLink stays true and a later call can try again.
    if (Connection_Release(held_, 0) < 0)
        return 0;
    held_ = nullptr;
    return 1;
}

// ---- the connecting dialog

CConnectDialog::CConnectDialog(int mode, QWidget *parent) : CBrowserFloatingDialog(DLG_CONNECT, parent), mode_(mode)
{
    // The countdown thread reads `wait_` without a lock, so SetWait must be called before
    // OnInitDialog starts that thread.
    wait_ = [this](int ms) { return WaitEvent(ms); };
}

CConnectDialog::~CConnectDialog()
{
    // Wakes a thread sitting in WaitEvent so that the join returns promptly. The join must happen
    // here, while the mutex, the condition and the dialog the thread uses still exist.
    Signal();
    if (thread_.joinable())
        thread_.join();
}

bool CConnectDialog::WaitEvent(int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate ignores spurious wake-ups and returns at once when the signal came before the
    // wait.
    if (ms < 0)
        cv_.wait(lock, [this] { return signalled_; });
    else
        cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_; });
    const bool got = signalled_;
    // Reset under the same lock as the read, so one signal ends exactly one wait.
    signalled_ = false;   // auto-reset
    return got;
}

void CConnectDialog::Signal()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    cv_.notify_all();
}

bool CConnectDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    auto *progress = Kit_ItemAs<QProgressBar>(this, IDC_CONNECT_PROGRESS);
    if (!progress)
        return false;
    // Each disconnect string follows its connect string: the caption is 45233 for mode 1 and 45234
    // otherwise.
    const int offset = mode_ == 1 ? 0 : 1;
    setWindowTitle(Resources_String(IDS_CONNECT_CAPTION + offset));
    if (auto *message = Kit_ItemAs<QLabel>(this, IDC_CONNECT_MESSAGE))
        message->setText(Resources_String(IDS_CONNECT_MESSAGE + offset));
    ShowRemaining(kSeconds);
    progress->setRange(0, kSeconds);
    progress->setValue(0);
    {
        // Clears a leftover signal before the thread starts; otherwise the first wait would end
        // the countdown at once.
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = false;
    }
    // A repeated initialisation keeps the running thread, since assigning over a joinable
    // std::thread terminates the program.
    if (!thread_.joinable())
        thread_ = std::thread([this] { Countdown(); });
    return true;
}

void CConnectDialog::ShowRemaining(int seconds)
{
    if (auto *label = Kit_ItemAs<QLabel>(this, IDC_CONNECT_COUNTDOWN)) {
        QString format = Resources_String(IDS_CONNECT_COUNTDOWN + (mode_ == 1 ? 0 : 1));
        label->setText(format.replace(QStringLiteral("%d"), QString::number(seconds)));
    }
}

// The countdown thread: posts each step to the dialog.
void CConnectDialog::Countdown()
{
    bool stopped = false;
    // With kSeconds at 5 the label shows 5, 4, 3, 2, 1, and the bar gains one step after each full
    // second. A signal leaves the loop without that step.
    for (int i = 0; i < kSeconds && !stopped; i++) {
        QMetaObject::invokeMethod(this, [this, i] { ShowRemaining(kSeconds - i); }, Qt::QueuedConnection);
        stopped = wait_(1000);
        if (!stopped)
            QMetaObject::invokeMethod(this, [this] {
                if (auto *p = Kit_ItemAs<QProgressBar>(this, IDC_CONNECT_PROGRESS))
                    p->setValue(p->value() + 1);
            }, Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(this, [this] {
        ShowRemaining(0);
        update();
    }, Qt::QueuedConnection);
    // After a stop, done() is already running or the dialog is going away, so no end code is
    // posted. Otherwise 0 stays visible for 300 ms before the timeout is posted.
    if (!stopped) {
        wait_(300);
        QMetaObject::invokeMethod(this, [this] { done(CONNECT_DIALOG_TIMED_OUT); }, Qt::QueuedConnection);
    }
}

void CConnectDialog::done(int result)
{
    // OK and Cancel stop the countdown first; the first end counts.
    Signal();
    // An OK during the last 300 ms can be followed by the queued timeout; this drops the second
    // end. The flag needs no lock because the thread's call is queued to the GUI thread too.
    if (ended_)
        return;
    ended_ = true;
    CBrowserFloatingDialog::done(result);
}
