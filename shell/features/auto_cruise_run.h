// auto_cruise_run.h: one auto-cruise run: the crawl of the included start
// pages, each fetched page stored as a web archive below the storage
// folder and recorded in the engine's kept-page index, driven by a small
// modal dialog with a progress bar and a Cancel button.
//
// The dialog's step handler (OnStep) runs the whole crawl in one loop that
// lets the thread's events through between two steps, so the dialog, its
// Cancel button and its timers keep working. States:
//
//   2 NextUrl    take the next queued URL and start its load   -> 1, 2, 5
//   1 Loading    the page loads, then its links are walked      -> 1, 2, 3, 4
//   3 PageFailed no content, or the time limit passed           -> 2
//   4 StorePage  store the page (SaveCurrentPage)               -> 2, 8
//   5 Finished   the queue is empty                              (ends)
//   7 Cancelled  the user confirmed Cancel                       (ends)
//   8 Stopped    the crawler could not be prepared, or a page
//                could not be stored                             (ends)
//
// A page's time limit ("HTTPTimeOut") runs from the moment the previous
// page left state 1. The crawl itself is the engine's (CAutoCruiseCrawl);
// tests put a scripted crawl in its place.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "shell/features/auto_cruise_manager.h"

class QLabel;
class QProgressBar;
class QPushButton;
struct EngineContext;

enum : int {
    AC_STATE_LOADING = 1,
    AC_STATE_NEXT_URL = 2,
    AC_STATE_PAGE_FAILED = 3,
    AC_STATE_STORE_PAGE = 4,
    AC_STATE_FINISHED = 5,
    AC_STATE_CANCELLED = 7,
    AC_STATE_STOPPED = 8,
};

// Answers of CAutoCruiseCrawl::Step.
enum : int {
    AC_STEP_DONE = 0,            // the page loaded and its links were walked
    AC_STEP_LOADING = -2,        // still loading
    AC_STEP_WAITING = -3,        // waiting for a robots.txt fetch
    AC_STEP_NO_CONTENT = -599,   // an error status without content
};

// The dialog, its controls and texts.
enum : int {
    IDD_AUTO_CRUISE_RUN = 202,
    IDC_RUN_PAGES = 1192,
    IDC_RUN_START_PAGES = 1193,
    IDC_RUN_PROGRESS = 1194,
    IDC_RUN_URL = 1196,
    IDS_AC_NOTHING_STORED = 45088,
    IDS_AC_NONE_INCLUDED = 45205,
    IDS_AC_CAPTION = 45340,
    IDS_AC_CANCEL_QUESTION = 45361,
    IDS_AC_DONE = 45376,
    IDS_AC_START_PAGES = 45408,
    IDS_AC_PAGES = 45409,
    IDS_AC_LIST_DAMAGED = 45399,
};

// The run's timers: the first step, and keeping the machine awake.
enum : int { AC_STEP_TIMER_MS = 10, AC_AWAKE_TIMER_MS = 10000, AC_TIME_LIMIT_DEFAULT_MS = 120000 };

// The crawl a run drives: the engine's crawler and crawl window.
class CAutoCruiseCrawl {
public:
    virtual ~CAutoCruiseCrawl() = default;
    // True when the crawler could be prepared.
    virtual bool Ready() = 0;
    // Hands the included entries to the crawler in list order: how many
    // were taken (it stops at the first that cannot be).
    virtual int Enqueue(const std::list<CAutoCruiseEntry> &entries) = 0;
    // Takes the next queued URL and starts loading it: 1 with *url, 0 when
    // the queue is empty, -1 when the load could not start.
    virtual int Next(QByteArray *url) = 0;
    // One step of the current page (AC_STEP_*; other values: failed).
    virtual int Step() = 0;
    // The current page as a web archive whose base is `name`: false when
    // it cannot be collected. The archive records itself in the kept-page
    // index as it is written. `size_only` gives only its size in *size.
    virtual bool Collect(const QByteArray &name, bool size_only, int64_t *size, QByteArray *archive) = 0;
    // Marks the stored file's index entries with `mark`.
    virtual void Register(const QByteArray &name, uint32_t mark) = 0;
    // Lets pending events arrive, waiting at most `ms` when none are.
    virtual void Pump(int ms) = 0;
    // The crawl window's display mode: 0 while a run crawls (`running`);
    // after it, `browsingMode` (the user's) again, the window blanked first.
    virtual void SetWindowMode(bool running, int browsingMode) = 0;
    // Stops the crawler (restores the crawl mode).
    virtual void Stop() = 0;
};

// The engine's crawl over a context; `pump` waits for the network.
std::unique_ptr<CAutoCruiseCrawl> AutoCruise_EngineCrawl(EngineContext *ctx, std::function<void(int ms)> pump);

// Free bytes of the file system holding `folder` (statvfs), -1 unknown.
int64_t AutoCruise_FreeSpace(const QString &folder);

// Stores the crawl's current page below the manager's storage folder:
// 0 stored, -1 not (runStatus becomes AC_RUN_STORE_FAILED), 1 passed over
// (the URL has no kept-page name: BuildKeptPageFileName refused it). Folders are
// made and opened without following links; the file is written to a
// temporary name, flushed and renamed.
int AutoCruise_SaveCurrentPage(CAutoCruiseManager *manager, CAutoCruiseCrawl *crawl, const QByteArray &url,
                               const std::function<int64_t(const QString &)> &freeSpace);

class CAutoCruiseRunDialog : public QDialog {
public:
    CAutoCruiseRunDialog(CAutoCruiseManager *manager, CAutoCruiseCrawl *crawl, int timeLimitMs,
                         std::function<int64_t(const QString &)> freeSpace = AutoCruise_FreeSpace);
    ~CAutoCruiseRunDialog() override;

    // The cancel question's answer (tests script it): true = OK.
    std::function<bool()> confirmCancel;
    // The message box (text, caption, style).
    std::function<void(const QString &, const QString &, int)> messageBox;

    int State() const { return state_; }
    int PagesStored() const { return pagesStored_; }
    int StartPages() const { return startPages_; }
    QPushButton *OkButton() const { return ok_; }
    QPushButton *CancelButton() const { return cancel_; }
    QString PagesText() const { return pagesText_; }
    // How often each URL was taken.
    const QHash<QString, int> &Visited() const { return visited_; }

    int exec() override;
    void reject() override;   // the Cancel button and Escape

protected:
    bool event(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void OnStep();
    void step_loading();
    void step_next_url();
    void step_store_page();
    void end_run(int code);
    void finish_controls(bool ok_enabled);
    void to_controls();
    void start_timers();
    void kill_timers();

    CAutoCruiseManager *manager_;
    CAutoCruiseCrawl *crawl_;
    std::function<int64_t(const QString &)> freeSpace_;
    QProgressBar *progress_;
    QPushButton *ok_, *cancel_;
    QLabel *url_, *pages_, *startPagesLabel_;
    QString currentUrlText_, pagesText_, startPagesText_;
    bool busy_ = false;
    bool running_ = false;
    QHash<QString, int> visited_;
    QByteArray currentUrl_;
    int startPages_ = 0, pagesStored_ = 0, state_ = 0, position_ = 0;
    int timeLimit_;
    QElapsedTimer stateSince_;
    int stepTimer_ = 0, awakeTimer_ = 0;
};

// What a run asks of the main window, the engine host and the connection
// manager. Every member must be set.
struct AutoCruiseRunHost {
    std::function<void(int)> set_keep_running;
    std::function<void(const QString &, const QString &, int)> message_box;
    std::function<bool()> check_connection;          // a network path exists
    std::function<bool(bool suppress_dialog)> connect;
    std::function<void()> release_connection;
    std::function<void(bool hold)> hold_requests;
    std::function<bool()> engine_offline;            // the browse mode's offline bit
    std::function<void()> load_index;                // LoadKeptPageIndex
    std::function<void()> save_index;                // SaveKeptPageIndex
    std::function<void(bool online)> run_online;     // cache mode and offline bit only
    std::function<void(bool on)> set_offline_mode;   // SetOfflineMode
    std::function<void(CAutoCruiseCrawl *crawl, bool running)> set_crawl_window_mode;
    std::function<std::unique_ptr<CAutoCruiseCrawl>()> make_crawl;
    // Runs the dialog (tests script it; the standard one execs it).
    std::function<int(CAutoCruiseRunDialog *)> run_dialog;
    int time_limit_ms = AC_TIME_LIMIT_DEFAULT_MS;
    std::function<int64_t(const QString &)> free_space = AutoCruise_FreeSpace;
};

// One run (command 32923): `timedStart` 1 after a timed start.
void AutoCruise_Run(CAutoCruiseManager *manager, int timedStart, const AutoCruiseRunHost &host);

// ---- The kept-page index and the browse mode (the engine's side of the
// manager). Without an engine context nothing happens.

enum : uint32_t {
    AC_BROWSE_ONLINE = 1,        // the engine's browse (crawl) mode word
    AC_BROWSE_OFFLINE = 2,
    AC_OFFLINE_CACHE_MODE = 0x600,
};
// Largest index file read.
enum : int64_t { AC_INDEX_FILE_LIMIT = 256 * 1024 * 1024 };

// Replaces the engine's index by the storage folder's "re3psc.dat" (file
// names in it are relative to the folder): 1, or 0 without an engine.
int AutoCruise_LoadKeptPageIndex(EngineContext *ctx, CAutoCruiseManager *manager);
// Writes the engine's index to "re3psc.dat" (temporary file and rename):
// 0, or -1 when the file cannot be written.
int AutoCruise_SaveKeptPageIndex(EngineContext *ctx, CAutoCruiseManager *manager);
// Offline browsing on: cache mode 0x600, browse mode 2, the index loaded
// once. Off: the preference's cache mode, browse mode 1, the index dropped.
void AutoCruise_SetOfflineMode(EngineContext *ctx, CAutoCruiseManager *manager, bool on, int cacheModePref);
// Applies only the engine's cache mode.
void AutoCruise_ApplyCacheMode(EngineContext *ctx, int cacheMode);
// The browse mode has the offline bit.
bool AutoCruise_EngineOffline(EngineContext *ctx);
