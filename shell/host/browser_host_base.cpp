// browser_host_base.cpp: the host operations that need only the engine.
#include "shell/host/browser_host_base.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>

#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/frame_load.h"
#include "engine/core/viewport.h"
#include "engine/net/cache_index.h"
#include "engine/net/http_handler.h"
#include "engine/net/http_library.h"
#include "engine/net/load_request.h"
#include "engine/net/tls_glue.h"
#include "engine/viewer/wml_boxes.h"
#include "shell/host/host_timers.h"

// Carries out the shell's requests on the engine: loads, history, settings, cache, security
// questions, scrolling and the pump's state. Most operations first ask Running() for the engine
// context and check the window or frame they were given, and give a neutral answer (0, null, -1 or
// nothing) when either is missing. Operations that change the pump's state bits or act on frames
// directly tend to end with WakeEngine, so that the pump sees the change. Settings travel in a
// temporary record that is filled, applied and then freed.
CBrowserHostBase::CBrowserHostBase()
{
    // Both records start as zero bytes, so the pump has no state bit set and no timer id until
    // something sets them.
    std::memset((void *)&engine_, 0, sizeof engine_);
    std::memset(&pump_, 0, sizeof pump_);
    // The record carries this host beside the two timer functions, and SuspendEngine passes the
    // record's own address back to kill_timer.
    timers_ = HostTimerInterface{SetHostTimer, KillHostTimer, this};
}

CBrowserHostBase::~CBrowserHostBase() = default;

void CBrowserHostBase::ResumeEngine()
{
    // The bit is cleared before the wake, because SuspendEngine cancelled any armed timer and
    // nothing here sets it again; the wake is what gets the pump going.
    pump_.state &= ~PUMP_SUSPENDED;
    WakeEngine();
}

void CBrowserHostBase::SuspendEngine()
{
    // The timer id and the armed bit are cleared together, so a second suspend finds nothing armed
    // and does not cancel the same id twice. The suspended bit below is set whether or not a timer
    // was armed.
    if (pump_.state & PUMP_ARMED) {
        timers_.kill_timer(&timers_, pump_.timer_id);
        pump_.timer_id = 0;
        pump_.state &= ~PUMP_ARMED;
    }
    pump_.state |= PUMP_SUSPENDED;
}

void CBrowserHostBase::HoldRequests()
{
    // This bit is separate from PUMP_SUSPENDED, so holding and suspending can overlap:
    // ReleaseRequests does not lift a suspension, and ResumeEngine does not end a hold.
    pump_.state |= PUMP_LAYOUT_ONLY;
    WakeEngine();
}

void CBrowserHostBase::ReleaseRequests()
{
    pump_.state &= ~PUMP_LAYOUT_ONLY;
    // What arrived while held runs now, not at the next unrelated wake.
    WakeEngine();
}

void CBrowserHostBase::WakeEngine()
{
    // Before the pump has started a wake does nothing, so callers may change the state bits at any
    // time without checking first.
    if (pump_started_)
        EnginePump_Wake(&pump_);
}

int CBrowserHostBase::ReloadWindow(BrowserWindow *window, int mode)
{
    EngineContext *ctx = Running();
    return ctx && window ? Engine_Reload(ctx, window, mode != 0) : 0;
}

const char *HostLoad_Text(HostLoadStatus status)
{
    switch (status) {
    case HostLoadStatus::Started: return "started";
    case HostLoadStatus::EngineStopped: return "the engine is not running";
    case HostLoadStatus::NoWindow: return "no page window to load into";
    case HostLoadStatus::AddressTooLong: return "the address is too long";
    case HostLoadStatus::Refused: return "the address cannot be loaded";
    }
    // Reached only by a value outside the enumerators above, so the caller gets a printable text
    // even then.
    return "unknown load status";
}

// The checks run in a fixed order and the first failure decides the status: a null window while
// the engine is stopped gives EngineStopped, not NoWindow.
HostLoadStatus CBrowserHostBase::StartLoad(BrowserWindow *window, const QByteArray &url, HandleString extra)
{
    EngineContext *ctx = Running();
    if (!ctx)
        return HostLoadStatus::EngineStopped;
    if (!window || !window->top_frame)
        return HostLoadStatus::NoWindow;
    // The engine takes the length as int32_t. Without this check the cast below would cut a larger
    // size: 4294967301 bytes (2^32 + 5) would be passed as 5. Exactly INT32_MAX bytes still
    // passes.
    if (url.size() > (qsizetype)INT32_MAX)
        return HostLoadStatus::AddressTooLong;
    // The engine reports an unreadable address or unknown scheme to the
    // page itself (an error request); the caller learns only that it failed.
    if (!Engine_LoadUrl(ctx, window, url.constData(), (int32_t)url.size(), extra))
        return HostLoadStatus::Refused;
    return HostLoadStatus::Started;
}

int CBrowserHostBase::LoadUrlEx(BrowserWindow *window, const QString &url, HandleString extra)
{
    // The UTF-8 copy is a temporary that lives until StartLoad returns. The status is reduced to 1
    // or 0, so a caller that needs the reason must use StartLoad.
    return StartLoad(window, url.toUtf8(), extra) == HostLoadStatus::Started ? 1 : 0;
}

int CBrowserHostBase::LoadUrl(BrowserWindow *window, const QString &url) { return LoadUrlEx(window, url, nullptr); }

// Stops the top frame's tree and flushes its frames, then wakes the engine.
void CBrowserHostBase::StopWindow(BrowserWindow *window)
{
    if (!Running() || !window || !window->top_frame)
        return;
    Frame_StopTree(window->top_frame, FRAME_STOP_LOADING);
    Frame_FlushTree(window->top_frame, 1);
    WakeEngine();
}

int CBrowserHostBase::RunPageTask(BrowserWindow *window, int number)
{
    // Number 0 is valid; only negative numbers are turned away.
    if (!Running() || !window || !window->top_frame || number < 0)
        return 0;
    int asked = Wml_RunAction(window->top_frame, number);
    WakeEngine();
    return asked;
}

int CBrowserHostBase::BlankWindow(BrowserWindow *window)
{
    EngineContext *ctx = Running();
    return ctx && window ? Engine_BlankWindow(ctx, window) : 0;
}

int CBrowserHostBase::RedisplayWindow(BrowserWindow *window, int mode)
{
    EngineContext *ctx = Running();
    return ctx && window ? Engine_Redisplay(ctx, window, mode) : 0;
}

int CBrowserHostBase::GoHistory(BrowserWindow *window, int delta)
{
    // The answer is 0 on every path, so it does not tell whether the window moved. HistoryEntryAt
    // with the same delta tells whether there is an entry to go to.
    if (!Running() || !window)
        return 0;
    (void)History_Go(&window->history, delta, 1, nullptr);
    WakeEngine();
    return 0;
}

int CBrowserHostBase::HistoryEntryAt(BrowserWindow *window, int delta)
{
    return Running() && window && History_EntryAt(&window->history, delta) != 0 ? 1 : 0;
}

DocumentFrame *CBrowserHostBase::GetActiveFrame(BrowserWindow *window)
{
    return window ? window->active_frame : nullptr;
}

void CBrowserHostBase::ApplySettings(EngineSettings *settings, int mode)
{
    // With the engine stopped the record is simply not applied. It stays the caller's either way,
    // which is why both callers below free it themselves.
    if (EngineContext *ctx = Running())
        Settings_Apply(ctx, settings, mode);
}

void CBrowserHostBase::SetCacheMode(BrowserWindow *, int mode)
{
    // The record starts zeroed and only the slot marked in `set` is filled, so the other settings
    // are not marked for change. The window parameter is unused: the mode goes to the engine
    // context, not to one window.
    EngineSettings record = {};
    record.value[SET_CACHE_MODE].number = mode;
    record.set[SET_CACHE_MODE] = 1;
    ApplySettings(&record, 1);
    Settings_Free(&record);
}

int CBrowserHostBase::SetUserAgentText(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    EngineSettings record = {};
    record.value[SET_USER_AGENT].text = HStr_Create(utf8.constData(), (int32_t)utf8.size());
    // The slot is marked only if the string could be created; after a failed allocation the record
    // has nothing marked.
    record.set[SET_USER_AGENT] = record.value[SET_USER_AGENT].text != nullptr;
    ApplySettings(&record, 0);
    Settings_Free(&record);
    return 0;
}

CertList *CBrowserHostBase::GetSecurityInfo(DocumentFrame *frame)
{
    return frame && frame->document_load ? LoadHandle_GetSecurityInfo(frame->document_load) : nullptr;
}

int32_t CBrowserHostBase::GetContentType(DocumentFrame *frame)
{
    // A missing frame or load gives -1 here, while GetContentLength gives 0, which a caller cannot
    // tell from a length of 0.
    return frame && frame->document_load ? LoadHandle_GetContentType(frame->document_load) : -1;
}

int32_t CBrowserHostBase::GetFrameCharset(DocumentFrame *frame) { return frame ? Frame_GetCharset(frame, 0) : -1; }

int32_t CBrowserHostBase::GetContentLength(DocumentFrame *frame)
{
    return frame && frame->document_load ? LoadHandle_GetContentLength(frame->document_load) : 0;
}

int CBrowserHostBase::SetCacheDirectory(const QString &path)
{
    EngineContext *ctx = Running();
    if (!ctx || !ctx->net)
        return 0;
    QByteArray utf8 = path.toUtf8();
    // The engine call answers 0 for success, which is turned round here: 1 means the directory was
    // set.
    return Net_SetCacheDirectory(ctx->net, utf8.constData(), (int32_t)utf8.size()) == 0 ? 1 : 0;
}

// The POST-resend question, then the certificate questions: the HTTP
// library's two listeners post them as engine requests, and the secure
// transport's question callbacks reach the listeners through the library's
// relays (which pass on only questions about the library's own connections).
void CBrowserHostBase::EnableSecurityQuestions()
{
    EngineContext *ctx = Running();
    if (!ctx || !ctx->net)
        return;
    ctx->net->pre_request = NetPreRequestHook{Request_PostResendPost, ctx};
    HttpLibrary *library = &ctx->net->library;
    library->on_server_certificate = HttpServerCertHook{Request_PostServerCertVerdict, ctx};
    library->on_client_certificate = HttpClientCertHook{Request_PostClientCertChoice, ctx};
    // The TLS relays are connected only if the secure context exists at this moment; without one,
    // the three hooks above are still installed.
    if (ctx->ssl_context)
        NetTls_SetQuestions(ctx->ssl_context, library);
}

// Each flag drops the entries on its own side of the current one.
void CBrowserHostBase::TrimHistory(BrowserWindow *window, int older, int newer)
{
    if (!Running() || !window)
        return;
    if (older)
        Engine_TrimHistory(window, 1, 0);
    if (newer)
        Engine_TrimHistory(window, 0, 1);
}

// Entries a running load uses stay: the load still holds their ids.
void CBrowserHostBase::ClearEngineCache(int memory, int disk)
{
    EngineContext *ctx = Running();
    if (!ctx || !ctx->net)
        return;
    HttpCache *cache = &ctx->net->cache;
    if (memory) {
        // The alias table serves both parts of the cache, so clearing either part clears it too.
        Cache_ClearKeyTable(&cache->aliases);
        (void)Cache_PurgeMemory(&cache->memory, 0);
    }
    if (disk) {
        Cache_ClearKeyTable(&cache->aliases);
        // The disk part is touched only while it is active and has a nonzero entry limit. The
        // index is written after the purge, so that it records what is left rather than the
        // entries just dropped.
        if (cache->disk.max_entries != 0 && cache->disk.active) {
            (void)Cache_PurgeDisk(&cache->disk, CACHE_CLEAR_DELETE, 0);
            (void)Cache_WriteIndex(&cache->disk);
        }
    }
}

void CBrowserHostBase::ClearCredentials()
{
    EngineContext *ctx = Running();
    if (ctx && ctx->net)
        Auth_ClearCredentials(&ctx->net->library.auth);
}

void CBrowserHostBase::RedisplayWithCharset(BrowserWindow *window, int32_t charset, int32_t flag)
{
    EngineContext *ctx = Running();
    if (ctx && window)
        Engine_RedisplayWithCharset(ctx, window, charset, flag);
}

int CBrowserHostBase::ScrollFrameBy(DocumentFrame *frame, int dx, int dy)
{
    EngineContext *ctx = Running();
    return ctx && frame ? Engine_ScrollFrameBy(ctx, frame, dx, dy) : 0;
}

void CBrowserHostBase::ScrollFrameTo(DocumentFrame *frame, int x, int y)
{
    // Unlike ScrollFrameBy, which leaves the work to an engine call and returns its answer, this
    // moves the viewport directly and so wakes the engine itself.
    if (!Running() || !frame)
        return;
    (void)Viewport_ScrollToPoint(&frame->viewport, x, y, 1);
    WakeEngine();
}
