// auto_cruise_program.cpp: the program's auto-cruise commands on the main
// frame: the list for the frame's box, a run with the frame, the engine
// host and the connection manager behind it, and offline browsing.
#include <QEventLoop>
#include <QTimer>

#include "shell/app/browser_pref.h"
#include "shell/app/main_frame.h"
#include "shell/features/auto_cruise_run.h"
#include "shell/features/auto_cruise_settings.h"
#include "shell/features/connection_manager.h"
#include "shell/features/feature_platform.h"
#include "shell/host/browser_host_base.h"

namespace {

// Binds the auto-cruise run and its settings to one main frame. RunAutoCruise fills a table of
// callbacks over the frame, its engine host, the connection manager and the entry manager's single
// instance, then hands it to AutoCruise_Run, which decides when each is called. The engine is
// looked up through the frame's host at the moment of use, so a frame without a host yields a null
// context.
EngineContext *engine_of(CMainFrame *frame) { return frame->Host() ? frame->Host()->Engine() : nullptr; }

// Lets the frame's events (the engine's sockets and timers among them) in
// for up to `ms`.
void wait_for_events(int ms)
{
    // The run's loop passes 0 between steps that need no wait; it lets events in itself, so
    // nothing is done here.
    if (ms <= 0)
        return;
    QEventLoop loop;
    // Only this timer quits the loop, so events that arrive are handled but do not shorten the
    // wait.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

std::vector<AutoCruiseEntry> CProgramFeatures::AutoCruiseEntries()
{
    std::vector<AutoCruiseEntry> out;
    // Excluded entries are copied too, so positions in the result match positions in the manager's
    // list.
    for (const CAutoCruiseEntry &e : CAutoCruiseManager::Instance().Entries())
        out.push_back(AutoCruiseEntry{e.title, e.url});
    return out;
}

void CProgramFeatures::RunAutoCruise(int timedStart, int)
{
    CAutoCruiseManager &manager = CAutoCruiseManager::Instance();
    CMainFrame *frame = frame_;
    // Read once and captured by value: the mode applied for the run and the one handed over at its
    // end are the same, even if the preference changes meanwhile.
    int cacheMode = frame->Pref()->CacheMode;
    AutoCruiseRunHost host;
    host.set_keep_running = [frame](int v) { frame->AutoCruiseKeepRunning() = v; };
    host.message_box = [frame](const QString &text, const QString &caption, int style) {
        frame->ShowMessageBox(text, caption, style);
    };
    host.check_connection = [] { return CConnectionManager::Instance().CheckConnection() != 0; };
    host.connect = [](bool suppress) { return CConnectionManager::Instance().ConnectWithDialog(suppress, true) != 0; };
    host.release_connection = [] { CConnectionManager::Instance().Release(true); };
    host.hold_requests = [frame](bool hold) {
        if (frame->Host())
            hold ? frame->Host()->HoldRequests() : frame->Host()->ReleaseRequests();
    };
    host.engine_offline = [frame] { return AutoCruise_EngineOffline(engine_of(frame)); };
    host.load_index = [frame, &manager] { AutoCruise_LoadKeptPageIndex(engine_of(frame), &manager); };
    host.save_index = [frame, &manager] { AutoCruise_SaveKeptPageIndex(engine_of(frame), &manager); };
    host.run_online = [frame, cacheMode](bool) { AutoCruise_ApplyCacheMode(engine_of(frame), cacheMode); };
    host.set_offline_mode = [frame, &manager, cacheMode](bool on) {
        AutoCruise_SetOfflineMode(engine_of(frame), &manager, on, cacheMode);
    };
    // BrowsingMode, unlike the cache mode, is read at call time, so the window gets back the
    // preference as it stands after the run.
    host.set_crawl_window_mode = [frame](CAutoCruiseCrawl *crawl, bool running) {
        crawl->SetWindowMode(running, frame->Pref()->BrowsingMode);
    };
    host.make_crawl = [frame] { return AutoCruise_EngineCrawl(engine_of(frame), wait_for_events); };
    host.run_dialog = [](CAutoCruiseRunDialog *dialog) { return dialog->exec(); };
    // Zero or a negative preference means the default: 0 gives 120000 ms, 30000 stays 30000.
    host.time_limit_ms = frame->Pref()->HTTPTimeOut > 0 ? frame->Pref()->HTTPTimeOut : AC_TIME_LIMIT_DEFAULT_MS;
    AutoCruise_Run(&manager, timedStart, host);
}

void CProgramFeatures::ShowAutoCruiseSettings()
{
    CMainFrame *frame = frame_;
    // The list page's Add takes the active page.
    CAutoCruiseListCtrl::currentPage = [frame](QString *title, QString *url) {
        PageInfo info;
        bool have = frame->GetCurrentPageInfo(&info);
        *title = have ? info.title : QString();
        *url = have ? info.url : QString();
    };
    // Requests are held for the length of the settings call; the host is looked up again
    // afterwards before they are released.
    if (frame->Host())
        frame->Host()->HoldRequests();
    AutoCruise_ShowSettings(&CAutoCruiseManager::Instance(), frame);
    if (frame->Host())
        frame->Host()->ReleaseRequests();
}

void CProgramFeatures::SetOfflineMode(bool offline)
{
    AutoCruise_SetOfflineMode(engine_of(frame_), &CAutoCruiseManager::Instance(), offline, frame_->Pref()->CacheMode);
}
