// engine_request.cpp: request records, default answers, completion, posters.
//
// Every kind has three ways to end and each is handled here: completion with
// an answer (Request_Complete runs the kind's action), cancellation by a
// filter (the done function runs and the answer is later ignored), and
// delivery without an answer (the pump calls the done function). Done
// functions therefore take the refusing path of their kind. After any of
// them the record is released (Request_Clear with the switch off), which
// drops what the kind owns: texts (HandleStrings), URLs (Atoms) and the
// records of the loader, network and certificate layers.
//
// Divisions: owned data and release; done functions; default answers;
// completion; posters.
#include "engine/core/engine_request.h"

#include <cstring>

#include "engine/base/atoms.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/heap_record.h"
#include "engine/core/frame_load.h"
#include "engine/core/page_view.h"
#include "engine/core/request_queue.h"
#include "engine/core/window_script_state.h"
#include "engine/net/load_request.h"
#include "engine/net/http_handler.h"
#include "engine/net/http_library.h"
#include "engine/net/http_response.h"
#include "engine/net/post_body.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/ssl_client.h"

// ---- Owned data and release -----------------------------------------------

static void free_text(intptr_t &slot)
{
    if (slot)
        Heap_FreeHandleAndBlock((HeapHandle)slot);
    slot = 0;
}

static void drop_atom(intptr_t &slot)
{
    if (slot)
        Atom_AddRef((Atom)slot, -1);
    slot = 0;
}

// Records of other layers that a request may own. Each is released by the
// module that defines the record; a request only hands it back.
// A LoadRequest embedded in the argument words.
static LoadRequest *embedded_request(intptr_t *at) { return (LoadRequest *)(void *)at; }
static void release_load_request(intptr_t *at) { Loader_ReleaseRequest(embedded_request(at)); }
// A post body the request holds one reference to.
static void release_post_body(intptr_t &slot)
{
    if (slot)
        PostBody_Release((HeapHandle)slot);
    slot = 0;
}
// A copy of a server's chain (kind 8) and the copied set of client chains
// offered (kind 9).
static void release_certificate(intptr_t &slot)
{
    CertList_Free((CertList *)slot);
    slot = 0;
}
static void release_cert_list(intptr_t &slot)
{
    CertListSet_Free((CertListSet *)slot);
    slot = 0;
}

// Gives back the use of an HTTP-cache entry (an in-use id) that a request held.
static void release_cache_entry(EngineContext *ctx, intptr_t &slot)
{
    if (slot && ctx && ctx->net)
        (void)Cache_ReleaseEntry(&ctx->net->cache, (int32_t)slot, -1);
    slot = 0;
}

// The cache reference of a request that names its frame: the context is
// the frame's (looked at only when a reference is held).
static void release_cache_ref(intptr_t frame, intptr_t &slot)
{
    if (slot)
        release_cache_entry(frame ? ((DocumentFrame *)frame)->window->context : nullptr, slot);
}

void Request_DropLoadRef(EngineContext *ctx, void **load_ref)
{
    intptr_t slot = (intptr_t)*load_ref;
    release_cache_entry(ctx, slot);
    *load_ref = nullptr;
}

// Drops the frame list and the cache reference of a history load while
// its window still exists; afterwards the request names no window.
static void release_history_frames(EngineRequest *r)
{
    BrowserWindow *window = (BrowserWindow *)r->arg[HISTORY_ARG_WINDOW];
    EngineContext *ctx = window ? window->context : nullptr;
    HistoryLoadFrame *frames = (HistoryLoadFrame *)r->arg[HISTORY_ARG_FRAME_LIST];
    if (frames) {
        for (int32_t i = 0; i < (int32_t)r->arg[HISTORY_ARG_FRAME_COUNT]; i++)
            Request_DropLoadRef(ctx, &frames[i].load_ref);
        Heap_Free(frames);
    }
    r->arg[HISTORY_ARG_FRAME_LIST] = 0;
    r->arg[HISTORY_ARG_FRAME_COUNT] = 0;
    release_cache_entry(ctx, r->arg[HISTORY_ARG_CACHE_REF]);
}

// Drops what a request of its kind owns.
static void release_owned(EngineRequest *r)
{
    intptr_t *a = r->arg;
    switch (r->kind) {
    case REQUEST_LOAD:
        release_load_request(&a[LOAD_ARG_REQUEST_AT]);
        release_cache_ref(a[LOAD_ARG_FRAME], a[LOAD_ARG_CACHE_REF]);
        break;
    case REQUEST_LOAD_DECISION:
        release_load_request(&a[DECISION_ARG_REQUEST_AT]);
        release_cache_ref(a[DECISION_ARG_FRAME], a[DECISION_ARG_CACHE_REF]);
        break;
    case REQUEST_HISTORY_LOAD:
        release_history_frames(r);
        drop_atom(a[HISTORY_ARG_URL]);
        drop_atom(a[HISTORY_ARG_BASE]);
        break;
    case REQUEST_COOKIE_CONFIRM:
        drop_atom(a[NET_ARG_URL]);
        free_text(a[NET_ARG_TEXT]);
        break;
    case REQUEST_AUTO_POST: case REQUEST_RESEND_POST:
        drop_atom(a[NET_ARG_URL]);
        release_post_body(a[NET_ARG_TEXT]);
        break;
    case REQUEST_REDIRECT_CONFIRM:
        drop_atom(a[REDIRECT_ARG_OLD_URL]);
        drop_atom(a[REDIRECT_ARG_NEW_URL]);
        break;
    case REQUEST_AUTHENTICATION:
        free_text(a[AUTH_ARG_TEXT_A]);
        free_text(a[AUTH_ARG_TEXT_B]);
        free_text(a[AUTH_ARG_USER]);
        free_text(a[AUTH_ARG_PASSWORD]);
        drop_atom(a[AUTH_ARG_STRING_A]);
        drop_atom(a[AUTH_ARG_STRING_B]);
        break;
    case REQUEST_SERVER_CERT:
        release_certificate(a[CERT_ARG_CERT]);
        break;
    case REQUEST_CLIENT_CERT:
        release_cert_list(a[CERT_ARG_LIST]);
        break;
    case REQUEST_SCRIPT_ALERT: case REQUEST_SCRIPT_CONFIRM: case REQUEST_SCRIPT_PROMPT:
        for (int i = 0; i < 3; i++)
            free_text(a[SCRIPT_ARG_TEXT_AT + i]);
        break;
    case REQUEST_SCRIPT_HTTP:
        drop_atom(a[SCRIPT_HTTP_ARG_URL]);
        break;
    case REQUEST_OPEN_WINDOW:
        drop_atom(a[OPEN_ARG_NAME]);
        free_text(a[OPEN_ARG_FEATURES]);
        if (a[OPEN_ARG_HAS_LOAD])
            release_load_request(&a[OPEN_ARG_REQUEST_AT]);
        release_cache_ref(a[OPEN_ARG_FRAME], a[OPEN_ARG_CACHE_REF]);
        break;
    case REQUEST_PLUGIN_START:
        for (int i = 0; i < 3; i++)
            free_text(a[PLUGIN_ARG_TEXT_AT + i]);
        free_text(a[PLUGIN_ARG_STRING]);
        break;
    case REQUEST_NET_NOTICE:
        drop_atom(a[NOTICE_ARG_URL]);
        break;
    case REQUEST_FRAME_REPORT:
        drop_atom(a[REPORT_ARG_URL]);
        break;
    case REQUEST_LOAD_ERROR:
        drop_atom(a[LOAD_ERROR_ARG_URL]);
        break;
    case REQUEST_XML_ERROR:
        free_text(a[XML_ARG_MESSAGE]);
        drop_atom(a[XML_ARG_URL]);
        break;
    case REQUEST_WML_NOTICE:   // the access denial's and the invalid reference's texts
        if (r->sub_kind == 2 || r->sub_kind == 3) {
            free_text(a[WML_ARG_TEXT_A]);
            free_text(a[WML_ARG_TEXT_B]);
        }
        break;
    case REQUEST_ERROR:
        drop_atom(a[ERROR_ARG_URL]);
        break;
    case REQUEST_INPUT_FORMAT_ERROR:
        free_text(a[FORMAT_ARG_FORMAT]);
        free_text(a[FORMAT_ARG_VALUE]);
        break;
    case REQUEST_SYNC_LOAD:
        drop_atom(a[SYNC_ARG_RECORD_AT + 1]);   // the announced URL
        drop_atom(a[SYNC_ARG_RECORD_AT + 2]);   // a link's target, or 0
        if (r->sub_kind == 1 && a[SYNC_ARG_RECORD_AT + 4]) {
            PostBody_Release((HeapHandle)a[SYNC_ARG_RECORD_AT + 4]);   // a form's post body
            a[SYNC_ARG_RECORD_AT + 4] = 0;
        }
        break;
    case REQUEST_VIEWER_NOTICE:
        free_text(a[VIEWER_ARG_TEXT]);
        break;
    default:
        if (r->kind >= 36 && (r->flags & (REQUEST_OWN_FUNCTIONS | REQUEST_OWNS_BLOCK))) {
            RequestReleaseFn release = (RequestReleaseFn)a[OWN_ARG_RELEASE];
            if (release)
                release(r, 0, r->kind);
            if ((r->flags & REQUEST_OWNS_BLOCK) && a[OWN_ARG_BLOCK]) {
                Heap_Free((void *)a[OWN_ARG_BLOCK]);
                a[OWN_ARG_BLOCK] = 0;
            }
        }
        break;
    }
}

void Request_Clear(EngineRequest *request, int keep)
{
    if (!keep && request->kind != REQUEST_FREE)
        release_owned(request);
    std::memset(request, 0, sizeof *request);
    request->kind = REQUEST_FREE;
}

void Request_CallDone(EngineRequest *request)
{
    if (request->kind == REQUEST_FREE || (request->flags & REQUEST_CANCELLED) || !request->done)
        return;
    request->done(request);
}

// ---- Effects in other layers ------------------------------------------------
// The network job, the script, the plug-in, the frame loading and the page
// events act on these answers. Each function names the step; the module
// that owns the record carries it out.

// Opens an answered load in its frame: 1 attached, 0 not, -1 out of memory.
static int open_load_in_frame(EngineContext *, EngineRequest *r)
{
    DocumentFrame *frame = (DocumentFrame *)r->arg[LOAD_ARG_FRAME];
    if (!frame || !embedded_request(&r->arg[LOAD_ARG_REQUEST_AT])->url)   // nothing to open
        return 0;
    int attached = 0;
    // A load the history posted carries its entry as the load id.
    void *history_entry = (void *)r->arg[LOAD_ARG_LOAD_ID];
    int code = Frame_OpenLoad(frame, embedded_request(&r->arg[LOAD_ARG_REQUEST_AT]),
                              (const OriginRecord *)(const void *)&r->arg[LOAD_ARG_ORIGIN_AT], history_entry,
                              &attached);
    if (code == ST_NO_MEMORY)
        return -1;
    return attached ? 1 : 0;
}
// A load into a frame made for a frame element that was refused or did
// not open leaves the frame without a document: the element counts as
// loaded (a "load" notice for the sub-frame in its parent's view), so that
// the parent's "load" is not held for ever.
static void continue_parent_layout(EngineRequest *r)
{
    DocumentFrame *frame = (DocumentFrame *)r->arg[LOAD_ARG_FRAME];
    if (!frame || !frame->parent || !frame->frame_element_record || !(frame->state_flags & FRAME_NOT_SHOWN) ||
        frame->current_load)
        return;
    FramePageEvent event;
    std::memset(&event, 0, sizeof event);
    event.type = PAGE_EVENT_LOAD;
    event.committing = frame;
    PageView_PostEvent(&frame->parent->page_view, &event);
}
// Yes to a sub-load: the held request goes to the loader and its load to
// the resource, counted in the window. 1 when a load started.
static int submit_decision(EngineContext *ctx, EngineRequest *r)
{
    DocumentFrame *frame = (DocumentFrame *)r->arg[DECISION_ARG_FRAME];
    void *resource = (void *)r->arg[DECISION_ARG_RESOURCE];
    LoadRequest *request = embedded_request(&r->arg[DECISION_ARG_REQUEST_AT]);
    const ContentFrameHooks *hooks = ctx->registries.content.frames;
    if (!frame || !resource || !request->loader || !request->url || !hooks || !hooks->resource_decided)
        return 0;
    LoadHandle *load = nullptr;
    if (Loader_Submit(request->loader, request, &load) != 0 || !load)
        return 0;
    if (frame->window)
        BrowserWindow_CountLoad(frame->window, 1, frame, load, 0);
    hooks->resource_decided(resource, load, 0);
    return 1;
}
// Tells the page view that the resource got no load: 1 accepted, 2 refused.
static void report_decision(EngineContext *ctx, EngineRequest *r, int code)
{
    void *resource = (void *)r->arg[DECISION_ARG_RESOURCE];
    const ContentFrameHooks *hooks = ctx->registries.content.frames;
    if (resource && hooks && hooks->resource_decided)
        hooks->resource_decided(resource, nullptr, code);
}
// Opens the accepted entry: the frames still on the request's list load.
static int open_history_entry(BrowserWindow *window, EngineRequest *r)
{
    return History_OpenEntry(&window->history, (int32_t)r->arg[HISTORY_ARG_DELTA],
                             (int32_t)r->arg[HISTORY_ARG_FRAME_COUNT],
                             (HistoryLoadFrame *)r->arg[HISTORY_ARG_FRAME_LIST],
                             (const OriginRecord *)(const void *)&r->arg[HISTORY_ARG_ORIGIN_AT]);
}
// Yes to a Set-Cookie question: the header is stored as if no question had been asked.
static void store_cookie(EngineRequest *r)
{
    const intptr_t *a = r->arg;
    HandleString text = (HandleString)a[NET_ARG_TEXT];
    if (!a[NET_ARG_JOB] || !a[NET_ARG_URL] || !text)
        return;
    const char *bytes = (const char *)Heap_Lock(text);
    (void)Cookie_SetFromHeader((CookieJar *)a[NET_ARG_JOB], (Atom)a[NET_ARG_URL], bytes, Str_Length(bytes));
    Heap_Unlock(text);
}
static HttpJob *job_of(intptr_t arg) { return (HttpJob *)arg; }
// Yes to the question asked before a request is sent: it goes on.
static void clear_job_confirmation(intptr_t job)
{
    if (job)
        HttpJob_AnswerPreRequest(job_of(job), 1);
}
// No: the job fails (-185) and ends.
static void abort_post(intptr_t job)
{
    if (job)
        HttpJob_AnswerPreRequest(job_of(job), 0);
}
static void continue_redirect(intptr_t job, intptr_t method, intptr_t new_url)
{
    if (job)
        HttpJob_ContinueAfterPrompt(job_of(job), (int32_t)method, (Atom)new_url);
}
static void abort_redirect(intptr_t job)
{
    if (job)
        HttpJob_RefuseRedirect(job_of(job));
}

static const char *lock_text(intptr_t text) { return text ? (const char *)Heap_Lock((HeapHandle)text) : ""; }
static void unlock_text(intptr_t text)
{
    if (text)
        Heap_Unlock((HeapHandle)text);
}

// The job retries with the user's credentials (copied by the job).
static void resume_auth(const EngineRequest *r, HandleString user, HandleString password,
                        const intptr_t *extra)
{
    const intptr_t *a = r->arg;
    if (a[NET_ARG_JOB]) {
        intptr_t texts[4] = {a[AUTH_ARG_PARAMS], a[AUTH_ARG_REALM], (intptr_t)user, (intptr_t)password};
        const char *p[4];
        for (int i = 0; i < 4; i++)
            p[i] = lock_text(texts[i]);
        HttpJob_AnswerAuth(job_of(a[NET_ARG_JOB]), (int32_t)a[AUTH_ARG_SCHEME], (int32_t)a[AUTH_ARG_SIDE],
                           p[0], Str_Length(p[0]), p[1], Str_Length(p[1]), p[2], Str_Length(p[2]),
                           p[3], Str_Length(p[3]),
                           (Atom)a[AUTH_ARG_PROXY_HOST], (int32_t)a[AUTH_ARG_PROXY_PORT],
                           (int)extra[0], (int)extra[1]);
        for (int i = 0; i < 4; i++)
            unlock_text(texts[i]);
    }
    Heap_FreeHandleAndBlock(user);
    Heap_FreeHandleAndBlock(password);
}
// No answer: the job stops waiting and keeps the 401 or 407 response as
// its answer (no retry, nothing stored).
static void auth_refused(intptr_t job)
{
    if (job)
        HttpJob_RefuseAuth(job_of(job));
}
// The connection waits for the verdict (kind 8) or the choice (kind 9). A
// request whose connection ended was cancelled before it was freed, so the
// connection named here is alive; the client ignores an answer that comes
// when it is not waiting.
static void apply_cert_verdict(intptr_t connection, intptr_t flags, intptr_t accept)
{
    if (connection)
        (void)Ssl_ApplyCertVerdict((SslConnection *)connection, (uint32_t)flags, accept ? 1 : 0);
}
// An index outside the offered set (other than -1) ends the handshake.
static void select_client_cert(intptr_t connection, intptr_t index)
{
    if (!connection)
        return;
    int32_t chosen = index >= -1 && index < SSL_CLIENT_CHAINS_MAX ? (int32_t)index : SSL_CLIENT_CHAINS_MAX;
    (void)Ssl_SelectClientCert((SslConnection *)connection, chosen);
}
// The script that asked (alert, confirm, prompt, open by a script) waits
// in its window's script state: the answer is stored there and the state
// marked answered, so that the script takes the answer when it runs again.
// Only the context that still waits in the state is answered.
static void resume_script(const EngineRequest *r)
{
    void *context = nullptr;
    if (BrowserWindow *window = WindowState_RequestWindow(r, &context))
        WindowState_Answered(window, context);
}
static void answer_script(const EngineRequest *r, intptr_t value)
{
    void *context = nullptr;
    if (BrowserWindow *window = WindowState_RequestWindow(r, &context))
        WindowState_Answer(window, context, value);
}
static void answer_script_text(const EngineRequest *r, HandleString text)
{
    void *context = nullptr;
    BrowserWindow *window = WindowState_RequestWindow(r, &context);
    if (window)
        WindowState_AnswerText(window, context, text);
    else
        Heap_FreeHandleAndBlock(text);
}
// Kind 14's answer: the script's request is granted, or reset when
// refused or withdrawn (the bindings own the request's record).
static void mark_script_http(intptr_t frame, intptr_t request_id, int yes)
{
    if (EngineScriptHooks.script_http_answer)
        EngineScriptHooks.script_http_answer((DocumentFrame *)frame, request_id, yes ? 1 : 0);
}
// Opens the load of a new-window request in the frame the answer names
// (the new window's top frame): 1 attached, 0 not, -1 out of memory.
static int open_window_load(EngineContext *, EngineRequest *r, intptr_t answer_frame)
{
    DocumentFrame *frame = (DocumentFrame *)answer_frame;
    LoadRequest *request = embedded_request(&r->arg[OPEN_ARG_REQUEST_AT]);
    if (!frame || !request->url)
        return 0;
    int attached = 0;
    int code = Frame_OpenLoad(frame, request, (const OriginRecord *)(const void *)&r->arg[OPEN_ARG_ORIGIN_AT],
                              nullptr, &attached);
    if (code == ST_NO_MEMORY)
        return -1;
    return attached ? 1 : 0;
}
// Fires the "unload" events of every frame of a closing window; their
// handshake posts kind 22 once the last has run. 1 when no frame had one
// to run (the caller posts kind 22 at once), 0 when the events will.
static int fire_unload_events(BrowserWindow *window, intptr_t)
{
    if (!PageViewHooks.post_event)
        return 1;   // no layout: no page runs "unload" listeners
    FramePageEvent event;
    std::memset(&event, 0, sizeof event);
    event.close_notice = FRAME_EVENT_CLOSE_NOTICE;
    event.notice_argument = window;
    return Frame_PostUnloadEvents(window->top_frame, &event) ? 0 : 1;
}
static int start_plugin(EngineContext *ctx, EngineRequest *r, int yes)
{
    if (EngineViewerHooks.plugin_start_answer)
        EngineViewerHooks.plugin_start_answer(ctx, r->arg[PLUGIN_ARG_OBJECT], r->arg[PLUGIN_ARG_INSTANCE], yes);
    return 1;
}
static void redisplay_frame(EngineRequest *r)
{
    DocumentFrame *frame = (DocumentFrame *)r->arg[REDISPLAY_ARG_FRAME];
    if (!frame)
        return;
    RedisplayKind kind = {(int32_t)r->arg[REDISPLAY_ARG_MODE],
                          {(int32_t)r->arg[REDISPLAY_ARG_CHARSET_A], (int32_t)r->arg[REDISPLAY_ARG_CHARSET_B]}};
    Frame_Redisplay(frame, &kind);
}

// ---- Done functions ----------------------------------------------------------

static void count_load_ended(intptr_t frame_arg)
{
    DocumentFrame *frame = (DocumentFrame *)frame_arg;
    if (frame && frame->window)
        BrowserWindow_CountLoad(frame->window, -1, frame, nullptr, 0);
}

void Request_LoadDone(EngineRequest *request) { count_load_ended(request->arg[LOAD_ARG_FRAME]); }
void Request_LoadDecisionDone(EngineRequest *request)
{
    count_load_ended(request->arg[DECISION_ARG_FRAME]);
}
void Request_HistoryLoadDone(EngineRequest *request)
{
    BrowserWindow *window = (BrowserWindow *)request->arg[HISTORY_ARG_WINDOW];
    if (!window)
        return;
    window->history.state &= ~HISTORY_NAVIGATING;
    // The window may go before the request is released: let go of what
    // its context holds now.
    release_history_frames(request);
    request->arg[HISTORY_ARG_WINDOW] = 0;
}
void Request_AbortRedirect(EngineRequest *request) { abort_redirect(request->arg[NET_ARG_JOB]); }
void Request_AbortPost(EngineRequest *request) { abort_post(request->arg[NET_ARG_JOB]); }
void Request_AuthDone(EngineRequest *request) { auth_refused(request->arg[NET_ARG_JOB]); }
void Request_ServerCertDone(EngineRequest *request)
{
    apply_cert_verdict(request->arg[CERT_ARG_CONNECTION], request->arg[CERT_ARG_FLAGS], 0);
}
void Request_ClientCertDone(EngineRequest *request)
{
    select_client_cert(request->arg[CERT_ARG_CONNECTION], -1);
}
void Request_HttpPermissionDone(EngineRequest *request)
{
    mark_script_http(request->arg[SCRIPT_HTTP_ARG_FRAME], request->arg[SCRIPT_HTTP_ARG_REQUEST_ID], 0);
}

// ---- Default answers ----------------------------------------------------------

void Request_DefaultAnswer(RequestAnswer *answer, const EngineRequest *request)
{
    switch (request->kind) {
    case REQUEST_LOAD: case REQUEST_LOAD_DECISION: case REQUEST_HISTORY_LOAD:
    case REQUEST_SCRIPT_HTTP: case REQUEST_CLOSE_WINDOW:
        answer->answer = 1;
        break;
    case REQUEST_COOKIE_CONFIRM: case REQUEST_AUTO_POST: case REQUEST_RESEND_POST:
    case REQUEST_SERVER_CERT: case REQUEST_SCRIPT_PERMISSION: case REQUEST_SCRIPT_CONFIRM:
    case REQUEST_PLUGIN_START:
        answer->answer = 0;
        break;
    case REQUEST_REDIRECT_CONFIRM:
        answer->answer = 1;
        answer->value = request->arg[REDIRECT_ARG_STATUS] == 307 ? request->arg[REDIRECT_ARG_VALUE307] : 1;
        break;
    case REQUEST_AUTHENTICATION:
        answer->answer = 0;
        answer->value = 0;
        answer->value2 = 0;
        break;
    case REQUEST_CLIENT_CERT:
        answer->answer = -1;
        break;
    case REQUEST_SCRIPT_PROMPT:
        answer->answer = 0;
        answer->value = 0;
        break;
    case REQUEST_OPEN_WINDOW:
        answer->answer = 0;
        answer->value = 1;
        break;
    default:
        break;
    }
}

// ---- Completion ----------------------------------------------------------------

// A copy of a C text answered by the user interface, or 0.
static HandleString copy_answer_text(intptr_t text)
{
    const char *s = text ? (const char *)text : "";
    return HStr_Create(s, Str_Length(s));
}

static int complete_load(EngineContext *ctx, EngineRequest *r, const RequestAnswer *answer)
{
    int result = 1;
    int opened = 0;
    if (answer->answer) {
        opened = open_load_in_frame(ctx, r);
        if (opened < 0)
            result = 0;
    }
    if (opened <= 0)
        continue_parent_layout(r);
    count_load_ended(r->arg[LOAD_ARG_FRAME]);
    return result;
}

static int complete_load_decision(EngineContext *ctx, EngineRequest *r, const RequestAnswer *answer)
{
    int started = 0;
    if (answer->answer)
        started = submit_decision(ctx, r);
    count_load_ended(r->arg[DECISION_ARG_FRAME]);
    if (!started)
        report_decision(ctx, r, answer->answer ? 1 : 2);
    return 1;
}

static int complete_history_load(EngineRequest *r, const RequestAnswer *answer)
{
    BrowserWindow *window = (BrowserWindow *)r->arg[HISTORY_ARG_WINDOW];
    if (!window)
        return 1;
    window->history.state &= ~HISTORY_NAVIGATING;
    if (answer->answer && window->history.current)
        return open_history_entry(window, r);
    return 1;
}

static int complete_authentication(EngineRequest *r, const RequestAnswer *answer)
{
    if (!answer->answer) {
        Request_AuthDone(r);
        return 1;
    }
    HandleString user = copy_answer_text(answer->value);
    HandleString password = user ? copy_answer_text(answer->value2) : nullptr;
    if (!password) {
        Heap_FreeHandleAndBlock(user);
        Request_AuthDone(r);
        return 0;
    }
    resume_auth(r, user, password, answer->extra);
    return 1;
}

static int complete_prompt(EngineRequest *r, const RequestAnswer *answer)
{
    int result = 1;
    if (answer->answer) {
        HandleString text = copy_answer_text(answer->value);
        if (text)
            answer_script_text(r, text);
        else
            result = 0;
    }
    resume_script(r);
    return result;
}

static int complete_close_window(EngineContext *ctx, EngineRequest *r, const RequestAnswer *answer)
{
    if (!answer->answer)
        return 1;
    BrowserWindow *window = (BrowserWindow *)r->arg[CLOSE_ARG_WINDOW];
    if (!window)
        return 1;
    int finished = !window->top_frame || fire_unload_events(window, r->arg[CLOSE_ARG_MODE]);
    if (finished)
        Request_PostWindowClosable(ctx, window);
    return 1;
}

static int complete_open_window(EngineContext *ctx, EngineRequest *r, const RequestAnswer *answer)
{
    int result = 1;
    // Word 0 names the frame to load into, word 1 allows the load.
    if (answer->value && r->arg[OPEN_ARG_HAS_LOAD] && answer->answer)
        result = open_window_load(ctx, r, answer->answer) < 0 ? 0 : 1;
    if (r->arg[OPEN_ARG_MODE] == 8) {
        answer_script(r, answer->answer);
        resume_script(r);
    }
    return result;
}

static int complete_own(EngineContext *ctx, EngineRequest *r, RequestAnswer *answer)
{
    if ((r->flags & (REQUEST_OWN_FUNCTIONS | REQUEST_OWNS_BLOCK)) && r->arg[OWN_ARG_COMPLETE])
        ((RequestCompleteFn)r->arg[OWN_ARG_COMPLETE])(ctx, r, answer);
    return 1;
}

static int run_action(EngineContext *ctx, EngineRequest *r, RequestAnswer *answer)
{
    intptr_t *a = r->arg;
    int yes = answer->answer != 0;
    switch (r->kind) {
    case REQUEST_LOAD: return complete_load(ctx, r, answer);
    case REQUEST_LOAD_DECISION: return complete_load_decision(ctx, r, answer);
    case REQUEST_HISTORY_LOAD: return complete_history_load(r, answer);
    case REQUEST_COOKIE_CONFIRM:
        if (yes)
            store_cookie(r);
        return 1;
    case REQUEST_AUTO_POST: case REQUEST_RESEND_POST:
        if (yes)
            clear_job_confirmation(a[NET_ARG_JOB]);
        else
            Request_AbortPost(r);
        return 1;
    case REQUEST_REDIRECT_CONFIRM:
        if (yes)
            continue_redirect(a[NET_ARG_JOB], answer->value, a[REDIRECT_ARG_NEW_URL]);
        else
            Request_AbortRedirect(r);
        return 1;
    case REQUEST_AUTHENTICATION: return complete_authentication(r, answer);
    case REQUEST_SERVER_CERT:
        apply_cert_verdict(a[CERT_ARG_CONNECTION], a[CERT_ARG_FLAGS], answer->answer);
        return 1;
    case REQUEST_CLIENT_CERT:
        select_client_cert(a[CERT_ARG_CONNECTION], answer->answer);
        return 1;
    case REQUEST_SCRIPT_PERMISSION:
        // Only a page view that asked takes the answer: a later page of the
        // frame asks again.
        if (DocumentFrame *frame = (DocumentFrame *)a[PERMISSION_ARG_FRAME];
            frame && (frame->page_view.script_flags & VIEW_SCRIPT_ASKED))
            frame->page_view.script_flags |= yes ? VIEW_SCRIPT_ALLOWED : VIEW_SCRIPT_REFUSED;
        return 1;
    case REQUEST_SCRIPT_ALERT:
        resume_script(r);
        return 1;
    case REQUEST_SCRIPT_CONFIRM:
        answer_script(r, answer->answer ? 1 : 0);
        resume_script(r);
        return 1;
    case REQUEST_SCRIPT_PROMPT: return complete_prompt(r, answer);
    case REQUEST_SCRIPT_HTTP:
        mark_script_http(a[SCRIPT_HTTP_ARG_FRAME], a[SCRIPT_HTTP_ARG_REQUEST_ID], yes);
        return 1;
    case REQUEST_OPEN_WINDOW: return complete_open_window(ctx, r, answer);
    case REQUEST_CLOSE_WINDOW: return complete_close_window(ctx, r, answer);
    case REQUEST_PLUGIN_START: return start_plugin(ctx, r, yes);
    case REQUEST_REDISPLAY:
        redisplay_frame(r);
        return 1;
    case REQUEST_EXTERNAL_PROGRESS: case REQUEST_NET_NOTICE: case REQUEST_FRAME_REPORT:
    case REQUEST_PROGRESS:
        return complete_own(ctx, r, answer);
    default:
        if (r->kind >= REQUEST_SYNC_LOAD && r->kind != REQUEST_WINDOW_STEP)
            return complete_own(ctx, r, answer);
        return 1;   // notices: only released
    }
}

int Request_Complete(EngineContext *ctx, EngineRequest *request, RequestAnswer *answer)
{
    if (request->kind == REQUEST_FREE)
        return 1;
    if (request->flags & REQUEST_CANCELLED) {
        Request_Clear(request, 0);
        return 1;
    }
    int result = run_action(ctx, request, answer);
    Request_Clear(request, 0);
    Engine_Wake(ctx, nullptr);
    return result;
}

// ---- Posters -------------------------------------------------------------------

static void begin(EngineRequest *r, int32_t kind)
{
    std::memset(r, 0, sizeof *r);
    r->kind = kind;
}

// Posts the record; on failure releases what it took over.
static int post(EngineContext *ctx, EngineRequest *r)
{
    if (Request_Post(ctx, r))
        return 1;
    Request_Clear(r, 0);
    return 0;
}

static void put_origin(EngineRequest *r, int at, const void *origin)
{
    OriginRecord copy;
    OriginRecord_Copy(&copy, (const OriginRecord *)origin);
    std::memcpy(&r->arg[at], &copy, sizeof copy);
}

int Request_PostError(EngineContext *ctx, int32_t scope, int32_t code, BrowserWindow *window,
                      DocumentFrame *frame, HeapHandle url, intptr_t extra)
{
    EngineRequest r;
    begin(&r, REQUEST_ERROR);
    r.arg[ERROR_ARG_SCOPE] = scope;
    r.arg[ERROR_ARG_CODE] = code;
    r.arg[ERROR_ARG_WINDOW] = (intptr_t)window;
    r.arg[ERROR_ARG_FRAME] = (intptr_t)frame;
    r.arg[ERROR_ARG_URL] = (intptr_t)url;
    r.arg[ERROR_ARG_EXTRA] = extra;
    if (code == ENGINE_ERROR_NO_MEMORY || code == ENGINE_ERROR_NO_MEMORY_LEVEL1) {
        int mode = QUEUE_URGENT | (code == ENGINE_ERROR_NO_MEMORY ? QUEUE_RESERVE_A : QUEUE_RESERVE_B);
        if (RequestQueue_Put(&ctx->requests, &r, mode))
            return 1;
        Request_Clear(&r, 0);
        return 0;
    }
    return post(ctx, &r);
}

int Request_PostFrameState(EngineContext *ctx, BrowserWindow *window, DocumentFrame *frame,
                           int32_t state)
{
    EngineRequest r;
    begin(&r, REQUEST_FRAME_STATE);
    r.arg[FRAME_STATE_ARG_WINDOW] = (intptr_t)window;
    r.arg[FRAME_STATE_ARG_FRAME] = (intptr_t)frame;
    r.arg[FRAME_STATE_ARG_STATE] = state;
    return post(ctx, &r);
}

int Request_PostWindowState(EngineContext *ctx, BrowserWindow *window, int32_t state)
{
    EngineRequest r;
    begin(&r, REQUEST_WINDOW_STATE);
    r.arg[WINDOW_ARG_WINDOW] = (intptr_t)window;
    r.arg[WINDOW_STATE_ARG_STATE] = state;
    return post(ctx, &r);
}

int Request_PostFocusState(EngineContext *ctx, BrowserWindow *window, DocumentFrame *frame,
                           int32_t state, const void *origin)
{
    if (!ctx->settings[SET_FOCUS_NOTICES].number)
        return 0;
    EngineRequest r;
    begin(&r, REQUEST_FOCUS_STATE);
    r.arg[FRAME_STATE_ARG_WINDOW] = (intptr_t)window;
    r.arg[FRAME_STATE_ARG_FRAME] = (intptr_t)frame;
    r.arg[FRAME_STATE_ARG_STATE] = state;
    put_origin(&r, FOCUS_ARG_ORIGIN_AT, origin);
    return post(ctx, &r);
}

int Request_PostProgress(EngineContext *ctx, BrowserWindow *window, const int32_t progress[9])
{
    if (!(ctx->flags & CONTEXT_PROGRESS_NOTICES))
        return 0;
    EngineRequest r;
    begin(&r, REQUEST_PROGRESS);
    r.arg[PROGRESS_ARG_WINDOW] = (intptr_t)window;
    for (int i = 0; i < WINDOW_PROGRESS_WORDS; i++)
        r.arg[PROGRESS_ARG_RECORD_AT + i] = progress[i];
    return post(ctx, &r);
}

int Request_PostLoadError(EngineContext *ctx, int32_t status, int32_t reason, BrowserWindow *window,
                          DocumentFrame *frame, HeapHandle url, uint32_t load_flags,
                          int32_t resent, int32_t post_not_resent)
{
    EngineRequest r;
    begin(&r, REQUEST_LOAD_ERROR);
    // The engine's general codes are reported as a failure, except an
    // exhausted heap: the user is told that memory ran out.
    bool general = status >= ST_LAST_GENERAL && status <= ST_FAIL && status != ST_NO_MEMORY;
    r.arg[LOAD_ERROR_ARG_STATUS] = general ? ST_FAIL : status;
    r.arg[LOAD_ERROR_ARG_REASON] = reason;
    r.arg[LOAD_ERROR_ARG_WINDOW] = (intptr_t)window;
    r.arg[LOAD_ERROR_ARG_FRAME] = (intptr_t)frame;
    r.arg[LOAD_ERROR_ARG_URL] = (intptr_t)url;
    r.arg[LOAD_ERROR_ARG_LOAD_FLAGS] = (intptr_t)load_flags;
    r.arg[LOAD_ERROR_ARG_RESENT] = resent;
    r.arg[LOAD_ERROR_ARG_POST] = post_not_resent;
    return post(ctx, &r);
}

int Request_PostXmlError(EngineContext *ctx, HeapHandle message, HeapHandle url, int32_t line,
                         int32_t column)
{
    EngineRequest r;
    begin(&r, REQUEST_XML_ERROR);
    r.arg[XML_ARG_MESSAGE] = (intptr_t)message;
    r.arg[XML_ARG_URL] = (intptr_t)url;
    r.arg[XML_ARG_LINE] = line;
    r.arg[XML_ARG_COLUMN] = column;
    return post(ctx, &r);
}

int Request_PostInputFormatError(EngineContext *ctx, DocumentFrame *frame, HeapHandle format,
                                 HeapHandle value)
{
    EngineRequest r;
    begin(&r, REQUEST_INPUT_FORMAT_ERROR);
    r.arg[FORMAT_ARG_FRAME] = (intptr_t)frame;
    r.arg[FORMAT_ARG_FORMAT] = (intptr_t)format;
    r.arg[FORMAT_ARG_VALUE] = (intptr_t)value;
    return post(ctx, &r);
}

int Request_PostCookieConfirm(CookieJar *jar, Atom url, const char *text, int32_t length, void *context)
{
    EngineRequest r;
    begin(&r, REQUEST_COOKIE_CONFIRM);
    if (!url)
        return 0;
    HandleString copy = HStr_Create(text, length);
    if (!copy)
        return 0;
    r.arg[NET_ARG_JOB] = (intptr_t)jar;
    r.arg[NET_ARG_URL] = (intptr_t)url;
    r.arg[NET_ARG_TEXT] = (intptr_t)copy;
    Atom_AddRef(url, 1);
    return post((EngineContext *)context, &r);
}

int Request_PostNetNotice(EngineContext *ctx, HeapHandle url, int32_t notice_class)
{
    EngineRequest r;
    begin(&r, REQUEST_NET_NOTICE);
    r.arg[NOTICE_ARG_URL] = (intptr_t)url;
    if (notice_class < 0 || notice_class > 31 || !(ctx->notice_mask & (1u << notice_class))) {
        Request_Clear(&r, 0);
        return 0;
    }
    r.arg[NOTICE_ARG_CLASS] = (intptr_t)(1u << notice_class);
    return post(ctx, &r);
}

int Request_PostExternalProgress(EngineContext *ctx, intptr_t transfer, int32_t received,
                                 int32_t total)
{
    if (!ctx->external_progress)
        return 0;
    EngineRequest r;
    begin(&r, REQUEST_EXTERNAL_PROGRESS);
    r.arg[EXTERNAL_ARG_TRANSFER] = transfer;
    r.arg[EXTERNAL_ARG_RECEIVED] = received;
    r.arg[EXTERNAL_ARG_TOTAL] = total;
    return post(ctx, &r);
}

int Request_PostScriptConfirm(EngineContext *ctx, void *script, DocumentFrame *frame,
                              const HeapHandle texts[3], const void *origin, RequestDoneFn done)
{
    EngineRequest r;
    begin(&r, REQUEST_SCRIPT_CONFIRM);
    r.done = done;
    r.arg[SCRIPT_ARG_CONTEXT] = (intptr_t)script;
    r.arg[SCRIPT_ARG_FRAME] = (intptr_t)frame;
    for (int i = 0; i < 3; i++)
        r.arg[SCRIPT_ARG_TEXT_AT + i] = (intptr_t)texts[i];
    put_origin(&r, SCRIPT_ARG_ORIGIN_AT, origin);
    return post(ctx, &r);
}

int Request_PostOpenWindow(EngineContext *ctx, DocumentFrame *opener, Atom name, Atom features, int32_t mode,
                           LoadRequest *request, intptr_t caller, void *script, const void *origin,
                           RequestDoneFn done)
{
    static_assert(sizeof(LoadRequest) <= (OPEN_ARG_CALLER - OPEN_ARG_REQUEST_AT) * sizeof(intptr_t),
                  "a load request fits its argument room");
    EngineRequest r;
    begin(&r, REQUEST_OPEN_WINDOW);
    r.done = done;
    r.arg[OPEN_ARG_FRAME] = (intptr_t)opener;
    bool blank = name && Atom_Length(name) == 6 && std::memcmp(Atom_Text(name), "_blank", 6) == 0;
    if (name && !blank) {
        Atom_AddRef(name, 1);
        r.arg[OPEN_ARG_NAME] = (intptr_t)name;
    }
    r.arg[OPEN_ARG_MODE] = mode;
    if (request) {
        r.sub_kind = (int32_t)(request->sharing & 1);
        r.arg[OPEN_ARG_HAS_LOAD] = 1;
        std::memcpy(&r.arg[OPEN_ARG_REQUEST_AT], request, sizeof *request);
        std::memset(request, 0, sizeof *request);
    }
    r.arg[OPEN_ARG_CALLER] = caller;
    r.arg[OPEN_ARG_SCRIPT_FRAME] = (intptr_t)script;
    put_origin(&r, OPEN_ARG_ORIGIN_AT, origin);
    if (features && Atom_Length(features) > 0 &&
        !(r.arg[OPEN_ARG_FEATURES] = (intptr_t)HStr_Create(Atom_Text(features), Atom_Length(features)))) {
        Request_Clear(&r, 0);
        return 0;
    }
    return post(ctx, &r);
}

int Request_PostCloseWindow(EngineContext *ctx, BrowserWindow *window, DocumentFrame *frame,
                            int32_t mode)
{
    EngineRequest r;
    begin(&r, REQUEST_CLOSE_WINDOW);
    r.arg[CLOSE_ARG_WINDOW] = (intptr_t)window;
    r.arg[CLOSE_ARG_FRAME] = (intptr_t)frame;
    r.arg[CLOSE_ARG_MODE] = mode;
    return post(ctx, &r);
}

static int post_window_notice(EngineContext *ctx, int32_t kind, BrowserWindow *window)
{
    EngineRequest r;
    begin(&r, kind);
    r.arg[WINDOW_ARG_WINDOW] = (intptr_t)window;
    return post(ctx, &r);
}

int Request_PostWindowClosable(EngineContext *ctx, BrowserWindow *window)
{
    return post_window_notice(ctx, REQUEST_WINDOW_CLOSABLE, window);
}

int Request_PostWindowStep(EngineContext *ctx, BrowserWindow *window)
{
    return post_window_notice(ctx, REQUEST_WINDOW_STEP, window);
}

int Request_PostHistoryLoad(EngineContext *ctx, BrowserWindow *window, int32_t delta, int32_t mode,
                            intptr_t history_word, const void *origin, HistoryLoadFrame *frames,
                            int32_t count, HeapHandle url, HeapHandle base)
{
    EngineRequest r;
    begin(&r, REQUEST_HISTORY_LOAD);
    r.done = Request_HistoryLoadDone;
    r.arg[HISTORY_ARG_WINDOW] = (intptr_t)window;
    r.arg[HISTORY_ARG_DELTA] = delta;
    r.arg[HISTORY_ARG_MODE] = mode;
    r.arg[HISTORY_ARG_WORD] = history_word;
    put_origin(&r, HISTORY_ARG_ORIGIN_AT, origin);
    r.arg[HISTORY_ARG_FRAME_COUNT] = count;
    r.arg[HISTORY_ARG_FRAME_LIST] = (intptr_t)frames;
    r.arg[HISTORY_ARG_URL] = (intptr_t)url;
    r.arg[HISTORY_ARG_BASE] = (intptr_t)base;
    return post(ctx, &r);
}

int Request_PostLoad(EngineContext *ctx, DocumentFrame *frame, DocumentFrame *source,
                     const void *load_request, int request_size, intptr_t caller,
                     int32_t load_id, void *cache_ref, const void *origin)
{
    EngineRequest r;
    begin(&r, REQUEST_LOAD);
    r.done = Request_LoadDone;
    r.arg[LOAD_ARG_FRAME] = (intptr_t)frame;
    r.arg[LOAD_ARG_SOURCE_FRAME] = (intptr_t)source;
    r.arg[LOAD_ARG_CALLER] = caller;
    r.arg[LOAD_ARG_LOAD_ID] = load_id;
    r.arg[LOAD_ARG_CACHE_REF] = (intptr_t)cache_ref;
    put_origin(&r, LOAD_ARG_ORIGIN_AT, origin);
    if (request_size < 0 || request_size > REQUEST_LOAD_REQUEST_ROOM) {
        Request_Clear(&r, 0);
        return 0;
    }
    if (load_request && request_size > 0)
        std::memcpy(&r.arg[LOAD_ARG_REQUEST_AT], load_request, (size_t)request_size);
    if (load_request && request_size >= (int)sizeof(LoadRequest))
        r.sub_kind = (int32_t)(((const LoadRequest *)load_request)->sharing & LOAD_OPTION_NO_SHORTCUT);
    // The window counts the load until the request ends, however it ends;
    // counted after the post, so that the question comes before the
    // window's "started" notice.
    if (!post(ctx, &r))
        return 0;
    if (frame && frame->window)
        BrowserWindow_CountLoad(frame->window, 1, frame, nullptr, 0);
    return 1;
}

int Request_PostRedirectConfirm(EngineContext *ctx, HttpJob *job, int32_t status,
                                uint32_t request_class, int32_t method, Atom url, Atom new_url)
{
    EngineRequest r;
    begin(&r, REQUEST_REDIRECT_CONFIRM);
    r.done = Request_AbortRedirect;
    r.arg[NET_ARG_JOB] = (intptr_t)job;
    r.arg[REDIRECT_ARG_STATUS] = status;
    r.arg[REDIRECT_ARG_VALUE] = (intptr_t)request_class;
    r.arg[REDIRECT_ARG_VALUE307] = method;
    if (url)
        Atom_AddRef(url, 1);
    if (new_url)
        Atom_AddRef(new_url, 1);
    r.arg[REDIRECT_ARG_OLD_URL] = (intptr_t)url;
    r.arg[REDIRECT_ARG_NEW_URL] = (intptr_t)new_url;
    return post(ctx, &r) ? 0 : ST_NO_MEMORY;
}

// Load flags of a request that sends again what was sent before: history
// navigation (0xc000), kept records and reload (0x30000).
enum : uint32_t { RESUBMISSION_FLAGS = 0xc000u | 0x30000u };

int Request_PostResendPost(void *context, HttpJob *job, Atom url, int32_t method, HeapHandle body)
{
    if (!context || !job || method != METHOD_POST || !body || !(job->request_flags & RESUBMISSION_FLAGS))
        return 0;
    EngineRequest r;
    begin(&r, REQUEST_RESEND_POST);
    r.done = Request_AbortPost;
    r.arg[NET_ARG_JOB] = (intptr_t)job;
    if (url)
        Atom_AddRef(url, 1);
    r.arg[NET_ARG_URL] = (intptr_t)url;
    PostBody_AddRef(body);
    r.arg[NET_ARG_TEXT] = (intptr_t)body;
    return post((EngineContext *)context, &r) ? ST_NOT_YET : ST_NO_MEMORY;
}

// The credentials the credential cache holds for the question: a proxy's
// by its host and port, a server's by the URL's key.
static void add_cached_credentials(EngineContext *ctx, EngineRequest *r)
{
    if (!ctx->net)
        return;
    intptr_t *a = r->arg;
    int proxy = a[AUTH_ARG_SIDE] == 1;
    HandleString user = 0, password = 0;
    uint32_t keep_a = 0, keep_b = 0;
    if (Http_FindCredentials(&ctx->net->library, (Atom)a[AUTH_ARG_URL], proxy,
                             proxy ? (Atom)a[AUTH_ARG_PROXY_HOST] : nullptr,
                             (int32_t)a[AUTH_ARG_PROXY_PORT], (HandleString)a[AUTH_ARG_REALM], &user,
                             &password, &keep_a, &keep_b)) {
        a[AUTH_ARG_USER] = (intptr_t)user;
        a[AUTH_ARG_PASSWORD] = (intptr_t)password;
        a[AUTH_ARG_KEEP_A] = keep_a;
        a[AUTH_ARG_KEEP_B] = keep_b;
    }
}

int Request_PostAuthentication(EngineContext *ctx, HttpJob *job, int32_t side, int32_t scheme,
                               const char *params, int32_t params_length, const char *realm,
                               int32_t realm_length, Atom url, Atom proxy_host, int32_t proxy_port)
{
    EngineRequest r;
    begin(&r, REQUEST_AUTHENTICATION);
    r.done = Request_AuthDone;
    r.arg[NET_ARG_JOB] = (intptr_t)job;
    r.arg[AUTH_ARG_SIDE] = side;
    r.arg[AUTH_ARG_SCHEME] = scheme;
    r.arg[AUTH_ARG_PARAMS] = (intptr_t)HStr_Create(params, params_length);
    r.arg[AUTH_ARG_REALM] = (intptr_t)HStr_Create(realm, realm_length);
    if (url)
        Atom_AddRef(url, 1);
    if (proxy_host)
        Atom_AddRef(proxy_host, 1);
    r.arg[AUTH_ARG_URL] = (intptr_t)url;
    r.arg[AUTH_ARG_PROXY_HOST] = (intptr_t)proxy_host;
    r.arg[AUTH_ARG_PROXY_PORT] = proxy_port;
    if (!r.arg[AUTH_ARG_PARAMS] || !r.arg[AUTH_ARG_REALM]) {
        Request_Clear(&r, 0);
        return ST_NO_MEMORY;
    }
    add_cached_credentials(ctx, &r);
    return post(ctx, &r) ? 0 : ST_NO_MEMORY;
}

int Request_PostRedisplay(EngineContext *ctx, DocumentFrame *frame, int32_t mode, int32_t charset_a,
                          int32_t charset_b)
{
    EngineRequest r;
    begin(&r, REQUEST_REDISPLAY);
    r.arg[REDISPLAY_ARG_FRAME] = (intptr_t)frame;
    r.arg[REDISPLAY_ARG_MODE] = mode;
    r.arg[REDISPLAY_ARG_CHARSET_A] = charset_a;
    r.arg[REDISPLAY_ARG_CHARSET_B] = charset_b;
    return post(ctx, &r);
}

int Request_PostServerCertVerdict(SslConnection *connection, uint32_t flags, CertList *chain, void *context)
{
    EngineContext *ctx = (EngineContext *)context;
    if (!ctx || !connection || !chain)
        return 0;
    CertList *copy = CertList_Copy(chain);
    if (!copy)
        return 0;
    EngineRequest r;
    begin(&r, REQUEST_SERVER_CERT);
    r.done = Request_ServerCertDone;
    r.arg[CERT_ARG_CONNECTION] = (intptr_t)connection;
    r.arg[CERT_ARG_FLAGS] = (intptr_t)flags;
    r.arg[CERT_ARG_CERT] = (intptr_t)copy;
    return post(ctx, &r);
}

// A copy of a set: each chain copied with its flags. Null when memory runs
// out or the set holds more chains than the client offers.
static CertListSet *copy_chain_set(const CertListSet *set)
{
    int32_t count = CertListSet_Length(set);
    if (count < 0 || count > SSL_CLIENT_CHAINS_MAX)
        return nullptr;
    CertListSet *copy = CertListSet_New();
    if (!copy)
        return nullptr;
    for (int32_t i = 0; i < count; i++) {
        CertListSetEntry entry = {CertListSet_Flags(i, set), CertList_Copy(CertListSet_Get(i, set))};
        if (!entry.list || CertListSet_Add(copy, &entry) < 0) {
            CertList_Free(entry.list);
            CertListSet_Free(copy);
            return nullptr;
        }
    }
    return copy;
}

int Request_PostClientCertChoice(SslConnection *connection, void *offered, void *context)
{
    EngineContext *ctx = (EngineContext *)context;
    if (!ctx || !connection || !offered)
        return 0;
    CertListSet *copy = copy_chain_set((const CertListSet *)offered);
    if (!copy)
        return 0;
    EngineRequest r;
    begin(&r, REQUEST_CLIENT_CERT);
    r.done = Request_ClientCertDone;
    r.arg[CERT_ARG_CONNECTION] = (intptr_t)connection;
    r.arg[CERT_ARG_LIST] = (intptr_t)copy;
    return post(ctx, &r);
}
