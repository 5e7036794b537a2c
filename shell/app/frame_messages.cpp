// frame_messages.cpp: what the frame does with the messages of other
// programs (the settings program, a second start) and of the engine's
// sockets and timers.
#include <QApplication>

#include "engine/core/engine_context.h"
#include "engine/core/visit_table.h"
#include "engine/net/cookie_jar.h"
#include "engine/net/http_handler.h"
#include "port/messages.h"
#include "port/profile.h"
#include "resources/resources.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_engine.h"
#include "shell/app/main_frame.h"
#include "shell/app/program_entry.h"
#include "shell/host/browser_host_base.h"
#include "shell/host/input_panel.h"
#include "shell/host/pane_scroller.h"

namespace {

// The address without the user information of its authority
// ("http://user:pw@host/" gives "http://host/").
QString WithoutUserInfo(const QString &url)
{
    int scheme_end = url.indexOf(QStringLiteral("://"));
    if (scheme_end < 0)
        return url;
    int start = scheme_end + 3, end = start;
    while (end < url.size() && url[end] != QLatin1Char('/') && url[end] != QLatin1Char('?') &&
           url[end] != QLatin1Char('#'))
        end++;
    int at = url.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at < start)
        return url;
    return url.left(start) + url.mid(at + 1);
}

}  // namespace

// Only events for which MessageOf gives a number may be cast to MessageEvent; the rest go to
// QMainWindow. The handlers' answers travel back in m->result.
bool CMainFrame::event(QEvent *event)
{
    uint32_t message = MessageEvent::MessageOf(event);
    if (!message)
        return QMainWindow::event(event);
    auto *m = static_cast<MessageEvent *>(event);
    switch (message) {
    case WM_COMMAND: OnCommand(LoWord(m->wparam)); break;
    case WM_SIZE: LayoutPane(); break;
    case WM_TIMER: OnTimer((int)m->wparam); break;
    case UM_PREFERENCES_CHANGED: m->result = OnPreferencesChanged((int)m->wparam); break;
    case UM_CLEAR_BROWSER_DATA: m->result = OnClearBrowserData((int)m->wparam); break;
    case UM_SHARE_CURRENT_URL: m->result = OnShareCurrentUrl(); break;
    case UM_SOCKET_NOTIFY: m->result = OnSocketNotify(); break;
    default: return QMainWindow::event(event);
    }
    return true;
}

// Shares its handlers with event(), but hands the answer back as the return value; unknown numbers
// answer 0.
int64_t CMainFrame::OnChannelMessage(const ChannelMessage &message)
{
    switch (message.number) {
    case CHANNEL_COPYDATA: {
        // The channel checked that the data holds a terminator.
        const auto *units = reinterpret_cast<const char16_t *>(message.data.constData());
        // Sizes are in bytes and units take two, so an odd last byte is left out. The scan stops
        // at count even if no NUL turns up.
        int64_t count = message.data.size() / 2, length = 0;
        while (length < count && units[length])
            length++;
        return OnCopyData(QString::fromUtf16(units, (qsizetype)length));
    }
    case UM_PREFERENCES_CHANGED: return OnPreferencesChanged((int)message.first);
    case UM_CLEAR_BROWSER_DATA: return OnClearBrowserData((int)message.first);
    case UM_SHARE_CURRENT_URL: return OnShareCurrentUrl();
    case CHANNEL_FOREGROUND:
        showNormal();
        raise();
        activateWindow();
        return 0;
    default: return 0;
    }
}

// Requests are held just while the preferences reload. The new values then go to the engine, the
// file, the view scale and the tabs. Bits 1 and 2 of flags each show a warning; 4 or 8 also shows
// the tabs afresh.
int CMainFrame::OnPreferencesChanged(int flags)
{
    if (host_)
        host_->HoldRequests();
    if (pref_)
        pref_->Load();
    if (host_)
        host_->ReleaseRequests();
    int32_t panel = 0;
    // Frame_PageArea takes nothing off for the panel when window_resize is off, so a panel that is
    // up would lie over the page.
    if (pref_ && !pref_->WindowResize && GetInputPanelHeight(&panel)) {
        ShowInputPanel(0);
        LayoutPane();
    }
    if (flags & 1)
        ShowMessageBox(Resources_String(45295), Resources_String(45294), MB_ICONWARNING);
    if (flags & 2)
        ShowMessageBox(Resources_String(45179), Resources_String(45173), MB_ICONWARNING);
    if (pref_) {
        if (EngineContext *ctx = Engine())
            ApplyToEngine(*pref_, Pref_EngineCalls(ctx));
        pref_->Save();
    }
    if (host_)
        host_->UpdateViewScale();
    if (flags & (4 | 8)) {
        for (CBrowserTab *tab : tabs_)
            ShowTab(tab, tab == GetActiveTab());
        ApplyDisplayPrefsToTabs();
    }
    // This runs whatever the flags are. The remainder keeps a stored value such as 5 within the
    // four types, here as 1.
    if (pref_)
        for (CBrowserTab *tab : tabs_)
            if (tab->scroll_type != pref_->ScrollType % 4)
                tab->scroll_type = pref_->ScrollType % 4;
    LayoutPane();
    return 1;
}

// Each clear reaches the files at once: the data the user asked to clear
// does not stay on disk until the browser ends.
int CMainFrame::OnClearBrowserData(int code)
{
    EngineContext *ctx = Engine();
    switch (code) {
    case 1:
        if (host_)
            host_->ClearEngineCache(1, 1);
        break;
    case 2:
        AddressHistory().RemoveAll();
        AddressHistory().Save();
        address_box_->ClearList();
        break;
    case 3:
        if (ctx && ctx->net) {
            CookieJar *jar = &ctx->net->library.cookies;
            // The head is read afresh each round because the cookie just handled is freed. It must
            // be unlinked before that, or the jar would still point at it.
            while (Cookie *cookie = jar->first) {
                Cookie_Unlink(jar, cookie);
                Cookie_Free(jar, cookie);
            }
            if (host_)
                host_->SaveCookieFile();
        }
        break;
    case 4:
        if (ctx) {
            // The loop ends only because each removal takes the head record off the list.
            while (ctx->visits.records.head)
                VisitTable_Remove(&ctx->visits, ctx->visits.records.head);
            if (host_)
                host_->SaveVisitFile();
        }
        break;
    case 5:
        FormHistory().RemoveAll();
        FormHistory().Save();
        break;
    default: break;
    }
    // The answer is 1 for unknown codes too, and when there was no engine or host to clear.
    return 1;
}

// Other programs read the shared address: it goes without the user
// information (names, passwords, tokens) of its authority.
int CMainFrame::OnShareCurrentUrl()
{
    PageInfo info;
    // An empty text, not a null one (which would delete the value).
    QString url = GetCurrentPageInfo(&info) ? WithoutUserInfo(info.url) : QStringLiteral("");
    WriteProfileString(QStringLiteral("Share"), QStringLiteral("CurrentURL"), url);
    return 1;
}

// The window comes forward even for an empty line. "-u" and "-m" must be tested before the bare
// '-', which would otherwise swallow them, and "AppRunAtTime" counts only in a line that does not
// begin with '-'.
int CMainFrame::OnCopyData(const QString &command_line)
{
    showNormal();
    raise();
    activateWindow();
    if (command_line.isEmpty())
        return 0;
    if (command_line.startsWith(QStringLiteral("-u"))) {
        QString url;
        // "-u /docs/a.url" passes "/docs/a.url"; url is used only when the read succeeds.
        if (features_->ReadInternetShortcut(command_line.mid(2).trimmed(), &url))
            OpenUrlInActiveTab(url);
    } else if (command_line.startsWith(QStringLiteral("-m"))) {
        if (!features_->OpenSavedPage(command_line.mid(2).trimmed()))
            ShowMessageBox(Resources_String(45044), Resources_String(45045), MB_ICONSTOP);
    } else if (command_line.startsWith(QLatin1Char('-'))) {
        // Other options: nothing.
    } else if (command_line.contains(QStringLiteral("AppRunAtTime"))) {
        features_->RunAutoCruiseAtStart();
    } else {
        // As at the start: a path becomes a file address.
        OpenUrlInActiveTab(StartAddressUrl(command_line));
    }
    return 0;
}

int CMainFrame::OnSocketNotify()
{
    EngineContext *ctx = Engine();
    if (ctx && ctx->wake.function)
        Engine_Wake(ctx, nullptr);
    return 0;
}

void CMainFrame::OnTimer(int id)
{
    if (auto_cruise_running_) {
        // The run holds the engine's timers; they are serviced when it ends.
        if (id >= HOST_TIMER_FIRST_ID && id <= 1000 &&
            std::find(pending_timers_.begin(), pending_timers_.end(), id) == pending_timers_.end())
            pending_timers_.push_back(id);
        return;
    }
    if (id >= HOST_TIMER_FIRST_ID && id <= 1000) {
        // The timer is stopped before it fires, so each one runs once. Stopping it afterwards
        // would also cancel a timer set again under the same id during the call.
        link_.KillWindowTimer(id);
        EngineGate_Fire(&link_, id);
    } else if (id == TIMER_SOFTKEY_GUARD) {
        softkey_guard_ = false;
    }
}

void CMainFrame::ServicePendingTimers()
{
    std::vector<int> pending;
    // The ids move to a local list first, because OnTimer appends to pending_timers_ while a run
    // is on, which would upset the loop. Call this after auto_cruise_running_ is cleared, or the
    // ids are merely queued again.
    pending.swap(pending_timers_);
    for (int id : pending)
        OnTimer(id);
}
