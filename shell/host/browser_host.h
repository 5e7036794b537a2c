// browser_host.h: the one object through which the shell owns and drives the engine.
//
// CBrowserHost reserves the engine's memory, starts the engine heap in it,
// fills the platform records the engine calls (clock, randomness, pixels,
// sockets, files, resolver, heap callbacks and budget), starts the engine
// context and drives it from the main frame's timers: the pump asks for
// one-shot timers (ids 100 to 109), socket readiness and resolver answers
// wake it, and the requests the engine sends reach the sink through the
// request listener.
//
// The requests go to the notification sink (sink.h), which reaches the
// main frame, the page dialogs and the platform through CSinkFrame,
// CSinkPresenter and CSinkPlatform (recording stand-ins until replaced).
// The stores are the files of host_stores.h in the data folder; the
// host also keeps the names of the store calls made.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "engine/core/display_record.h"
#include "engine/core/engine.h"
#include "engine/widgets/window_display.h"
#include "shell/host/browser_host_base.h"
#include "shell/host/host_downloads.h"
#include "engine/markup/search_engines.h"
#include "shell/host/host_prefs.h"
#include "shell/host/search_engines.h"
#include "shell/host/sink.h"
#include "shell/host/sink_frame.h"

class CHostFrame;
struct DocumentFrame;
struct StoreWriteReport;
struct WidgetSystem;
struct FontList;

// The memory the host asks the system for; tests inject their own.
struct HostMemoryOps {
    // The available physical memory in bytes; false when unknown.
    bool (*available)(int64_t *bytes);
    // Reserves `reserve` bytes of address space and commits the first
    // `commit`; the block, or null.
    void *(*reserve)(size_t reserve, size_t commit);
    void (*release)(void *block, size_t reserve);
    // The machine's physical memory in bytes; false when unknown.
    bool (*physical)(int64_t *bytes);
};
// Null restores the system's (port/host_memory.h, mmap and mprotect).
void BrowserHost_SetMemoryOps(const HostMemoryOps *ops);

enum : int64_t {
    ENGINE_MEMORY_MIN = 0x100000,          // 1 MB
    ENGINE_MEMORY_RESERVE = 64 << 20,      // address space reserved around the block
    ENGINE_MEMORY_KEPT = 3 * ENGINE_MEMORY_MIN,   // handheld: available memory left to the system
};
// The engine heap's main block for the available memory and TankMainTankKB.
int64_t EngineMemorySize(int64_t available, int tank_kb);

// What the engine heap's size and budget come from: the machine's figures
// and the preferences that shape them.
struct EngineMemoryFigures {
    int64_t physical = 0;     // bytes; 0 unknown
    int64_t available = 0;    // bytes available now
    int tank_kb = 0;          // TankMainTankKB
    int limit_kb = 0;         // EngineMemoryLimitKB: lowers the budget; 0 none
    bool handheld = false;    // HandheldMemoryLimit: the handheld's rules
    int budget_kb = 0;        // MemoryBudgetKB: the handheld's budget at most
    int min_growth_kb = 0;    // MemoryMinGrowthKB: the handheld's smallest arena
    int growth = 0;           // MemoryFlag: the heap may grow beyond its main block
};
// The main block: EngineMemorySize, and on a desktop no larger than the budget.
int64_t EngineMainBlockSize(const EngineMemoryFigures &figures);
// The heap's limits with a main block of `main_block` bytes. On a desktop
// the machine's budget (HostMemory_HeapBudget of the physical memory,
// lowered by limit_kb), reached in arenas of HOST_HEAP_GROWTH; on the
// handheld the available memory less ENGINE_MEMORY_KEPT plus the main
// block, at most budget_kb, in arenas of min_growth_kb.
HeapLimits EngineHeapLimits(const EngineMemoryFigures &figures, int64_t main_block);

// A safe temporary file: a new empty file of mode 0600 with an unguessable
// name in the user's own temporary folder (mode 0700), made with
// O_CREAT|O_EXCL|O_NOFOLLOW; its path as a NUL-terminated block of the
// engine heap, or null. FreeTempFileName gives the block back (null accepted).
char *NewTempFileName();
void FreeTempFileName(char *name);

// A replacement for a character the engine cannot write in a charset: 1
// with the bytes, else 0.
int SubstituteCharacter(int32_t code, int32_t charset, const char **text, int32_t *length);

// The launcher's timed start (the next auto-cruise run), asked for once
// when the engine stops: `schedule` registers the launcher with its
// argument for the next run, or removes it when none is due. The default
// stand-in does nothing; the scheduler replaces it.
struct AutoCruiseOps {
    void *context;
    void (*schedule)(void *context, const QString &program, const QString &argument);
};
void BrowserHost_SetAutoCruise(const AutoCruiseOps *ops);   // null: the stand-in
// The timed launcher beside the running program, and its argument.
QString LauncherProgram();
inline const char *LauncherArgument() { return "AppRunAtTime"; }

// The focus-navigation records the engine's focus navigator reads: 13
// words each (the engine context first).
enum { FOCUS_NAV_RECORDS = 3, FOCUS_NAV_WORDS = 13 };

// The heap-usage line's file in the data folder.
inline const char *CheckpointFileName() { return "re3_checkpoint.txt"; }

class CBrowserHost;
// The host's window display with the host beside it.
struct HostWindowDisplay {
    WidgetWindowDisplay widget;
    CBrowserHost *host;
};

class CBrowserHost : public CBrowserHostBase {
public:
    // The host reads the preferences and writes the view scale back into
    // them through `prefs` (every call filled).
    explicit CBrowserHost(const HostPrefs &prefs);
    ~CBrowserHost() override;

    bool StartEngine() override;
    void StopEngine() override;
    int64_t ReserveEngineMemory() override;
    void ReleaseEngineMemory() override;
    // The stores (host_stores.h) in the data folder; a save makes the
    // folder. The password slots answer 1 when the file was written or read.
    void SaveVisitFile() override;
    int SavePasswordFile() override;
    void SaveCookieFile() override;
    void LoadVisitFile() override;
    int LoadPasswordFile() override;
    void LoadCookieFile() override;
    void SaveClientCertFile() override;
    // Record 0, 1 or 2; any other index gives record 0.
    const intptr_t *GetFocusNavRecord(int index) const override;
    // The scroll step for the active tab's view: ScrollMoveAmountPercentage
    // scaled by the pane's client height over its page's view height, stored
    // in focus-navigation records 0 and 2 and in both scroll-amount
    // preferences. A view height of 0 keeps the preference as it was.
    void UpdateViewScale() override;
    // Tab windows (tab_windows.cpp): the window's display flag, table
    // layout, text size and zoom, and its display flags from the
    // preferences; then the pane lays out its canvas, the window is
    // redisplayed and the pane takes the keyboard focus.
    void ApplyTabPreferences(BrowserWindow *window, CPane *pane) override;
    void LoadClientCertFile() override;
    bool Init(CHostFrame *frame) override;
    void Term() override;
    // The outside players' media types, the frame filters, WAP support
    // and the Accept headers (after Init). 1.
    int RegisterExternalMediaTypes() override;
    // The file extensions the browser handles (".html" ...), made at engine start.
    const QStringList &MimeTable() const { return mime_table_; }
    // Whether the engine took WAP support at the registration.
    bool WapOn() const { return wap_on_; }

    // The sink's surroundings; null restores the stand-in.
    void SetSinkFrame(CSinkFrame *frame) { sink_frame_ = frame ? frame : &default_frame_; }
    void SetPresenter(CSinkPresenter *presenter) { presenter_ = presenter ? presenter : &default_presenter_; }
    void SetPlatform(CSinkPlatform *platform) { platform_ = platform ? platform : &default_platform_; }
    CSinkFrame *SinkFrame() const { return sink_frame_; }
    CSinkPresenter *Presenter() const { return presenter_; }
    CSinkPlatform *Platform() const { return platform_; }
    CBrowserHostSink *Sink() { return sink_; }
    // The sink the requests go to (a test's recording sink); null restores
    // the host's own.
    void SetSink(CBrowserHostSink *sink) { sink_ = sink ? sink : &sink_object_; }
    // The download queue and its records (host_downloads.h).
    HostDownloads *Downloads() { return &downloads_; }
    SinkHostState *SinkState() { return &sink_state_; }
    const HostPrefs &Prefs() const { return prefs_; }
    // The engine context record (running or not).
    EngineContext *EngineRecord() { return &engine_; }

    // The request listener's function: hands the request to the sink
    // operation of its kind (none for the kinds left to the engine). 0.
    static int DispatchEngineRequest(RequestListener *listener, EngineRequest *request, RequestAnswer *answer);

    // The sink's observer: sees every request before the sink answers it.
    void SetRequestObserver(std::function<void(EngineRequest *, RequestAnswer *)> observer)
    {
        observer_ = std::move(observer);
    }
    // The store calls made (names), in order.
    const std::vector<const char *> &StoreCalls() const { return store_calls_; }
    // Told with the file's path when a store could not be written; null
    // restores the default, an error box.
    void SetStoreWriteFailure(std::function<void(const QString &path)> failed) { store_failure_ = std::move(failed); }
    // The folder of the store files (the data folder, no trailing "/").
    static QString StoreFolder();
    int64_t EngineMemoryBytes() const { return memory_size_; }
    // The search definitions and the frame's five search slots.
    const std::vector<SearchDefinition> &SearchEngines() const { return search_engines_; }
    // The engine's list of the same definitions, in the same order (null
    // while the engine does not run).
    SearchEngineList *SearchList() { return search_list_ready_ ? &search_list_ : nullptr; }
    const SearchSlot *SearchSlots() const { return search_slots_; }
    // The engine's font list (made when the platform records are filled).
    const FontList *Fonts() const { return fonts_; }
    // The widget system (made at engine start), and the host's display and
    // service records that its page display copies.
    WidgetSystem *Widgets() const { return widget_system_; }
    const DisplayRecord &HostDisplay() const { return display_; }
    const PluginDisplayRecord &HostService() const { return service_; }

private:
    bool ConfigureEngine();
    bool StartWidgetSystem();
    void FreeWidgetSystem();
    void FillFocusRecords();
    void ShutDownEngine();
    void FillPlatformCallbacks();
    void SetHeapBudget();
    // The machine's figures now and the memory preferences.
    EngineMemoryFigures MemoryFigures() const;
    void StoreCall(const char *name) { store_calls_.push_back(name); }
    static void StoreWriteFailed(void *host, const char *path);
    typedef int (*StoreSaveFn)(EngineContext *ctx, const char *folder, const StoreWriteReport *report);
    int SaveStore(const char *name, StoreSaveFn save);
    static void HostWake(void *host, void *argument);
    static int32_t BeforePumpStep(EnginePump *pump);
    static void NavigateKey(void *host, BrowserWindow *window, int32_t key, uint32_t flags);
    // A page's script that a fault ended (the engine's script-stop hook).
    static void ScriptStopped(DocumentFrame *frame, int32_t status);
    // The display record's tab entries reach the sink's frame (its tabs,
    // its strip's selection and its address box).
    void InstallTabHooks();
    static int CreateTabWindow(WindowDisplay *display, const char *features, BrowserWindow **made,
                               BrowserWindow *window);
    static void IdleReport(EnginePump *pump, uint32_t bits, BrowserWindow *ring);
    void WriteHeapUsage();

    HostPrefs prefs_;
    void *memory_ = nullptr;
    int64_t memory_size_ = 0;
    bool heap_started_ = false;
    bool network_installed_ = false;
    const FontList *fonts_ = nullptr;
    WidgetSystem *widget_system_ = nullptr;
    HostWindowDisplay window_display_ = {};
    DisplayRecord display_;
    PluginDisplayRecord service_;
    intptr_t focus_nav_[FOCUS_NAV_RECORDS][FOCUS_NAV_WORDS] = {};
    bool heap_usage_log_ = false;
    bool wap_on_ = false;
    QStringList mime_table_;
    FILE *checkpoint_ = nullptr;
    uint32_t start_tick_ = 0;
    RequestListener listener_;
    std::function<void(EngineRequest *, RequestAnswer *)> observer_;
    CBrowserHostSink sink_object_;
    CBrowserHostSink *sink_ = &sink_object_;
    SinkHostState sink_state_;
    CRecordingSinkFrame default_frame_;
    CMessageBoxPresenter default_presenter_;
    CRecordingPlatform default_platform_;
    CSinkFrame *sink_frame_ = &default_frame_;
    CSinkPresenter *presenter_ = &default_presenter_;
    CSinkPlatform *platform_ = &default_platform_;
    std::vector<const char *> store_calls_;
    std::function<void(const QString &)> store_failure_;
    std::vector<SearchDefinition> search_engines_;
    SearchSlot search_slots_[SEARCH_SLOT_COUNT];
    HostDownloads downloads_;
    SearchEngineList search_list_ = {};
    bool search_list_ready_ = false;
};
