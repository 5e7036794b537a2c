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
#include <type_traits>

#include "engine/base/atoms.h"
#include "engine/base/check.h"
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

// Requests and answers travel by value (queue nodes, the pump's holder).
static_assert(std::is_trivially_copyable_v<EngineRequest>, "requests are copied by value");
static_assert(std::is_trivially_copyable_v<RequestAnswer>, "answers are copied by value");

// ---- Owned data and release -----------------------------------------------

static void free_text(HandleString &text)
{
    if (text)
        Heap_FreeHandleAndBlock(text);
    text = nullptr;
}

static void drop_atom(Atom &atom)
{
    if (atom)
        Atom_AddRef(atom, -1);
    atom = nullptr;
}

// Records of other layers that a request may own. Each is released by the
// module that defines the record; a request only hands it back.
// A post body the request holds one reference to.
static void release_post_body(HeapHandle &body)
{
    if (body)
        PostBody_Release(body);
    body = nullptr;
}

// Gives back the use of an HTTP-cache entry (an in-use id) that a request held.
static void release_cache_entry(EngineContext *ctx, void *&ref)
{
    if (ref && ctx && ctx->net)
        (void)Cache_ReleaseEntry(&ctx->net->cache, (int32_t)(intptr_t)ref, -1);
    ref = nullptr;
}

// The cache reference of a request that names its frame: the context is
// the frame's (looked at only when a reference is held).
static void release_cache_ref(DocumentFrame *frame, void *&ref)
{
    if (ref)
        release_cache_entry(frame ? frame->window->context : nullptr, ref);
}

void Request_DropLoadRef(EngineContext *ctx, void **load_ref) { release_cache_entry(ctx, *load_ref); }

// Drops the frame list and the cache reference of a history load while
// its window still exists; afterwards the request names no window.
static void release_history_frames(EngineRequest *r)
{
    RequestHistoryArgs *h = Request_HistoryArgs(r);
    EngineContext *ctx = h->window ? h->window->context : nullptr;
    if (h->frames) {
        for (int32_t i = 0; i < h->frame_count; i++)
            Request_DropLoadRef(ctx, &h->frames[i].load_ref);
        Heap_Free(h->frames);
    }
    h->frames = nullptr;
    h->frame_count = 0;
    release_cache_entry(ctx, h->cache_ref);
}

static void release_texts(HandleString *texts, int count)
{
    for (int i = 0; i < count; i++)
        free_text(texts[i]);
}

// The kinds that own nothing.
static void release_nothing(EngineRequest *) {}

static void release_load(EngineRequest *r)
{
    RequestLoadArgs *l = Request_LoadArgs(r);
    Loader_ReleaseRequest(&l->request);
    release_cache_ref(l->frame, l->cache_ref);
}
static void release_decision(EngineRequest *r)
{
    RequestDecisionArgs *d = Request_DecisionArgs(r);
    Loader_ReleaseRequest(&d->request);
    release_cache_ref(d->frame, d->cache_ref);
}
static void release_history(EngineRequest *r)
{
    release_history_frames(r);
    drop_atom(Request_HistoryArgs(r)->url);
    drop_atom(Request_HistoryArgs(r)->base);
}
static void release_cookie(EngineRequest *r)
{
    drop_atom(Request_CookieArgs(r)->url);
    free_text(Request_CookieArgs(r)->text);
}
static void release_post(EngineRequest *r)
{
    drop_atom(Request_PostArgs(r)->url);
    release_post_body(Request_PostArgs(r)->body);
}
static void release_redirect(EngineRequest *r)
{
    drop_atom(Request_RedirectArgs(r)->old_url);
    drop_atom(Request_RedirectArgs(r)->new_url);
}
static void release_auth(EngineRequest *r)
{
    RequestAuthArgs *a = Request_AuthArgs(r);
    free_text(a->params);
    free_text(a->realm);
    free_text(a->user);
    free_text(a->password);
    drop_atom(a->url);
    drop_atom(a->proxy_host);
}
// A copy of a server's chain (kind 8) and the copied set of client chains
// offered (kind 9).
static void release_server_cert(EngineRequest *r)
{
    CertList_Free(Request_ServerCertArgs(r)->chain);
    Request_ServerCertArgs(r)->chain = nullptr;
}
static void release_client_cert(EngineRequest *r)
{
    CertListSet_Free(Request_ClientCertArgs(r)->offered);
    Request_ClientCertArgs(r)->offered = nullptr;
}
static void release_script_dialog(EngineRequest *r) { release_texts(Request_ScriptDialogArgs(r)->texts, 3); }
static void release_script_http(EngineRequest *r) { drop_atom(Request_ScriptHttpArgs(r)->url); }
static void release_open_window(EngineRequest *r)
{
    RequestOpenWindowArgs *o = Request_OpenWindowArgs(r);
    drop_atom(o->name);
    free_text(o->features);
    if (o->has_load)
        Loader_ReleaseRequest(&o->request);
    release_cache_ref(o->frame, o->cache_ref);
}
static void release_plugin_start(EngineRequest *r)
{
    release_texts(Request_PluginStartArgs(r)->texts, 3);
    free_text(Request_PluginStartArgs(r)->description);
}
static void release_net_notice(EngineRequest *r) { drop_atom(Request_NetNoticeArgs(r)->url); }
static void release_frame_report(EngineRequest *r) { drop_atom(Request_FrameReportArgs(r)->url); }
static void release_load_error(EngineRequest *r) { drop_atom(Request_LoadErrorArgs(r)->url); }
static void release_xml_error(EngineRequest *r)
{
    free_text(Request_XmlErrorArgs(r)->message);
    drop_atom(Request_XmlErrorArgs(r)->url);
}
// The access denial's and the invalid reference's texts.
static void release_wml(EngineRequest *r)
{
    if (r->sub_kind == 2 || r->sub_kind == 3)
        release_texts(Request_WmlArgs(r)->texts, 2);
}
static void release_error(EngineRequest *r) { drop_atom(Request_ErrorArgs(r)->url); }
static void release_input_format(EngineRequest *r)
{
    free_text(Request_InputFormatArgs(r)->format);
    free_text(Request_InputFormatArgs(r)->value);
}
static void release_sync_load(EngineRequest *r)
{
    RequestSyncLoadArgs *s = Request_SyncLoadArgs(r);
    drop_atom(s->url);
    drop_atom(s->target);
    if (r->sub_kind == SYNC_SUB_KIND_FORM)
        release_post_body(s->body);
}
static void release_viewer(EngineRequest *r) { free_text(Request_ViewerArgs(r)->text); }
// Kinds with their own functions: the release function, then the block.
static void release_own(EngineRequest *r)
{
    if (!(r->flags & (REQUEST_OWN_FUNCTIONS | REQUEST_OWNS_BLOCK)))
        return;
    RequestOwnArgs *own = Request_OwnArgs(r);
    if (own->release)
        own->release(r, 0, r->kind);
    if ((r->flags & REQUEST_OWNS_BLOCK) && own->block) {
        Heap_Free(own->block);
        own->block = nullptr;
    }
}

// What each kind 0 to 39 owns, by kind.
typedef void (*ReleaseFn)(EngineRequest *r);
static const ReleaseFn kReleaseOf[REQUEST_KIND_COUNT] = {
    release_load, release_decision, release_history, release_cookie,                 // 0 to 3
    release_post, release_redirect, release_post, release_auth,                       // 4 to 7
    release_server_cert, release_client_cert, release_nothing, release_script_dialog, // 8 to 11
    release_script_dialog, release_script_dialog, release_script_http,               // 12 to 14
    release_open_window, release_nothing, release_plugin_start, release_nothing,     // 15 to 18
    release_nothing, release_nothing, release_nothing, release_nothing,              // 19 to 22
    release_net_notice, release_frame_report, release_nothing, release_nothing,      // 23 to 26
    release_nothing, release_nothing, release_load_error, release_xml_error,         // 27 to 30
    release_wml, release_error, release_input_format, release_sync_load,             // 31 to 34
    release_viewer, release_own, release_own, release_own, release_nothing,          // 35 to 39
};

// Drops what a request of its kind owns.
static void release_owned(EngineRequest *r)
{
    if (r->kind >= 0 && r->kind < REQUEST_KIND_COUNT)
        kReleaseOf[r->kind](r);
    else if (Request_IsOwnKind(r->kind))
        release_own(r);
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
    RequestLoadArgs *l = Request_LoadArgs(r);
    if (!l->frame || !l->request.url)   // nothing to open
        return 0;
    int attached = 0;
    // A load the history posted carries its entry as the load id.
    void *history_entry = (void *)l->load_id;
    int code = Frame_OpenLoad(l->frame, &l->request, &l->origin, history_entry, &attached);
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
    DocumentFrame *frame = Request_LoadArgs(r)->frame;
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
    RequestDecisionArgs *d = Request_DecisionArgs(r);
    DocumentFrame *frame = d->frame;
    void *resource = d->resource;
    LoadRequest *request = &d->request;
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
    void *resource = Request_DecisionArgs(r)->resource;
    const ContentFrameHooks *hooks = ctx->registries.content.frames;
    if (resource && hooks && hooks->resource_decided)
        hooks->resource_decided(resource, nullptr, code);
}
// Opens the accepted entry: the frames still on the request's list load.
static int open_history_entry(BrowserWindow *window, EngineRequest *r)
{
    RequestHistoryArgs *h = Request_HistoryArgs(r);
    return History_OpenEntry(&window->history, h->delta, h->frame_count, h->frames, &h->origin);
}
// Yes to a Set-Cookie question: the header is stored as if no question had been asked.
static void store_cookie(EngineRequest *r)
{
    const RequestCookieArgs *c = Request_CookieArgs(r);
    HandleString text = c->text;
    if (!c->jar || !c->url || !text)
        return;
    const char *bytes = (const char *)Heap_Lock(text);
    (void)Cookie_SetFromHeader(c->jar, c->url, bytes, Str_Length(bytes));
    Heap_Unlock(text);
}
// Yes to the question asked before a request is sent: it goes on.
static void clear_job_confirmation(HttpJob *job)
{
    if (job)
        HttpJob_AnswerPreRequest(job, 1);
}
// No: the job fails (-185) and ends.
static void abort_post(HttpJob *job)
{
    if (job)
        HttpJob_AnswerPreRequest(job, 0);
}
static void continue_redirect(HttpJob *job, int32_t method, Atom new_url)
{
    if (job)
        HttpJob_ContinueAfterPrompt(job, method, new_url);
}
static void abort_redirect(HttpJob *job)
{
    if (job)
        HttpJob_RefuseRedirect(job);
}

static const char *lock_text(HandleString text) { return text ? (const char *)Heap_Lock(text) : ""; }
static void unlock_text(HandleString text)
{
    if (text)
        Heap_Unlock(text);
}

// The job retries with the user's credentials (copied by the job).
static void resume_auth(const EngineRequest *r, HandleString user, HandleString password,
                        const CredentialsAnswer *answered)
{
    const RequestAuthArgs *a = Request_AuthArgs(r);
    if (a->job) {
        HandleString texts[4] = {a->params, a->realm, user, password};
        const char *p[4];
        for (int i = 0; i < 4; i++)
            p[i] = lock_text(texts[i]);
        HttpJob_AnswerAuth(a->job, a->scheme, a->side, p[0], Str_Length(p[0]), p[1], Str_Length(p[1]), p[2],
                           Str_Length(p[2]), p[3], Str_Length(p[3]), a->proxy_host, a->proxy_port,
                           answered->keep_user, answered->keep_flag);
        for (int i = 0; i < 4; i++)
            unlock_text(texts[i]);
    }
    Heap_FreeHandleAndBlock(user);
    Heap_FreeHandleAndBlock(password);
}
// No answer: the job stops waiting and keeps the 401 or 407 response as
// its answer (no retry, nothing stored).
static void auth_refused(HttpJob *job)
{
    if (job)
        HttpJob_RefuseAuth(job);
}
// The connection waits for the verdict (kind 8) or the choice (kind 9). A
// request whose connection ended was cancelled before it was freed, so the
// connection named here is alive; the client ignores an answer that comes
// when it is not waiting.
static void apply_cert_verdict(const RequestServerCertArgs *c, intptr_t accept)
{
    if (c->connection)
        (void)Ssl_ApplyCertVerdict(c->connection, c->flags, accept ? 1 : 0);
}
// An index outside the offered set (other than -1) ends the handshake.
static void select_client_cert(SslConnection *connection, int32_t index)
{
    if (!connection)
        return;
    int32_t chosen = index >= -1 && index < SSL_CLIENT_CHAINS_MAX ? index : SSL_CLIENT_CHAINS_MAX;
    (void)Ssl_SelectClientCert(connection, chosen);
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
static void mark_script_http(const RequestScriptHttpArgs *h, int yes)
{
    // Only scripts post kind 14: without them (left out) there is none.
    if (EngineScriptHooks.script_http_answer)
        EngineScriptHooks.script_http_answer(h->frame, h->request_id, yes ? 1 : 0);
}
// Opens the load of a new-window request in the frame the answer names
// (the new window's top frame): 1 attached, 0 not, -1 out of memory.
static int open_window_load(EngineContext *, EngineRequest *r, DocumentFrame *frame)
{
    RequestOpenWindowArgs *o = Request_OpenWindowArgs(r);
    if (!frame || !o->request.url)
        return 0;
    int attached = 0;
    int code = Frame_OpenLoad(frame, &o->request, &o->origin, nullptr, &attached);
    if (code == ST_NO_MEMORY)
        return -1;
    return attached ? 1 : 0;
}
// Fires the "unload" events of every frame of a closing window; their
// handshake posts kind 22 once the last has run. 1 when no frame had one
// to run (the caller posts kind 22 at once), 0 when the events will.
static int fire_unload_events(BrowserWindow *window)
{
    assert(PageViewHooks.post_event);
    FramePageEvent event;
    std::memset(&event, 0, sizeof event);
    event.close_notice = FRAME_EVENT_CLOSE_NOTICE;
    event.notice_argument = window;
    return Frame_PostUnloadEvents(window->top_frame, &event) ? 0 : 1;
}
static int start_plugin(EngineContext *ctx, EngineRequest *r, int yes)
{
    assert(EngineViewerHooks.plugin_start_answer);
    EngineViewerHooks.plugin_start_answer(ctx, Request_PluginStartArgs(r)->registry,
                                          Request_PluginStartArgs(r)->instance, yes);
    return 1;
}
static void redisplay_frame(EngineRequest *r)
{
    const RequestRedisplayArgs *d = Request_RedisplayArgs(r);
    if (!d->frame)
        return;
    RedisplayKind kind = {d->mode, {d->charset[0], d->charset[1]}};
    Frame_Redisplay(d->frame, &kind);
}

// ---- Done functions ----------------------------------------------------------

static void count_load_ended(DocumentFrame *frame)
{
    if (frame && frame->window)
        BrowserWindow_CountLoad(frame->window, -1, frame, nullptr, 0);
}

void Request_LoadDone(EngineRequest *request) { count_load_ended(Request_LoadArgs(request)->frame); }
void Request_LoadDecisionDone(EngineRequest *request) { count_load_ended(Request_DecisionArgs(request)->frame); }
void Request_HistoryLoadDone(EngineRequest *request)
{
    BrowserWindow *window = Request_HistoryArgs(request)->window;
    if (!window)
        return;
    window->history.state &= ~HISTORY_NAVIGATING;
    // The window may go before the request is released: let go of what
    // its context holds now.
    release_history_frames(request);
    Request_HistoryArgs(request)->window = nullptr;
}
void Request_AbortRedirect(EngineRequest *request) { abort_redirect(Request_RedirectArgs(request)->job); }
void Request_AbortPost(EngineRequest *request) { abort_post(Request_PostArgs(request)->job); }
void Request_AuthDone(EngineRequest *request) { auth_refused(Request_AuthArgs(request)->job); }
void Request_ServerCertDone(EngineRequest *request) { apply_cert_verdict(Request_ServerCertArgs(request), 0); }
void Request_ClientCertDone(EngineRequest *request)
{
    select_client_cert(Request_ClientCertArgs(request)->connection, -1);
}
void Request_HttpPermissionDone(EngineRequest *request) { mark_script_http(Request_ScriptHttpArgs(request), 0); }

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
    case REQUEST_REDIRECT_CONFIRM: {
        const RequestRedirectArgs *d = Request_RedirectArgs(request);
        answer->answer = 1;
        RequestAnswer_Redirect(answer, request)->method = d->status == 307 ? d->method : METHOD_GET;
        break;
    }
    case REQUEST_AUTHENTICATION:
        answer->answer = 0;
        *RequestAnswer_Credentials(answer, request) = {};
        break;
    case REQUEST_CLIENT_CERT:
        answer->answer = 0;
        RequestAnswer_ClientCert(answer, request)->index = -1;
        break;
    case REQUEST_SCRIPT_PROMPT:
        answer->answer = 0;
        RequestAnswer_Prompt(answer, request)->text = nullptr;
        break;
    case REQUEST_OPEN_WINDOW:
        answer->answer = 0;
        *RequestAnswer_OpenWindow(answer, request) = {nullptr, 1};
        break;
    default:
        break;
    }
}

// ---- Completion ----------------------------------------------------------------

// A copy of a C text answered by the user interface, or 0.
static HandleString copy_answer_text(const char *text)
{
    const char *s = text ? text : "";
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
    count_load_ended(Request_LoadArgs(r)->frame);
    return result;
}

static int complete_load_decision(EngineContext *ctx, EngineRequest *r, const RequestAnswer *answer)
{
    int started = 0;
    if (answer->answer)
        started = submit_decision(ctx, r);
    count_load_ended(Request_DecisionArgs(r)->frame);
    if (!started)
        report_decision(ctx, r, answer->answer ? 1 : 2);
    return 1;
}

static int complete_history_load(EngineRequest *r, const RequestAnswer *answer)
{
    BrowserWindow *window = Request_HistoryArgs(r)->window;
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
    const CredentialsAnswer *given = RequestAnswer_Credentials(answer, r);
    HandleString user = copy_answer_text(given->user);
    HandleString password = user ? copy_answer_text(given->password) : nullptr;
    if (!password) {
        Heap_FreeHandleAndBlock(user);
        Request_AuthDone(r);
        return 0;
    }
    resume_auth(r, user, password, given);
    return 1;
}

static int complete_prompt(EngineRequest *r, const RequestAnswer *answer)
{
    int result = 1;
    if (answer->answer) {
        HandleString text = copy_answer_text(RequestAnswer_Prompt(answer, r)->text);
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
    BrowserWindow *window = Request_CloseWindowArgs(r)->window;
    if (!window)
        return 1;
    int finished = !window->top_frame || fire_unload_events(window);
    if (finished)
        Request_PostWindowClosable(ctx, window);
    return 1;
}

static int complete_open_window(EngineContext *ctx, EngineRequest *r, const RequestAnswer *answer)
{
    int result = 1;
    const OpenWindowAnswer *opened = RequestAnswer_OpenWindow(answer, r);
    const RequestOpenWindowArgs *o = Request_OpenWindowArgs(r);
    if (opened->load && o->has_load && opened->frame)
        result = open_window_load(ctx, r, opened->frame) < 0 ? 0 : 1;
    if (o->mode == OPEN_MODE_SCRIPT) {   // the script takes the new window's frame
        answer_script(r, (intptr_t)opened->frame);
        resume_script(r);
    }
    return result;
}

// Kinds with their own functions, when flagged so. The notices 21, 23, 24,
// 28, 34 and 35 carry arguments of their own and no functions: they are
// only released.
static int complete_own(EngineContext *ctx, EngineRequest *r, RequestAnswer *answer)
{
    if (!Request_IsOwnKind(r->kind) || !(r->flags & (REQUEST_OWN_FUNCTIONS | REQUEST_OWNS_BLOCK)))
        return 1;
    if (RequestCompleteFn complete = Request_OwnArgs(r)->complete)
        complete(ctx, r, answer);
    return 1;
}

static int run_action(EngineContext *ctx, EngineRequest *r, RequestAnswer *answer)
{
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
            clear_job_confirmation(Request_PostArgs(r)->job);
        else
            Request_AbortPost(r);
        return 1;
    case REQUEST_REDIRECT_CONFIRM:
        if (yes)
            continue_redirect(Request_RedirectArgs(r)->job, RequestAnswer_Redirect(answer, r)->method,
                              Request_RedirectArgs(r)->new_url);
        else
            Request_AbortRedirect(r);
        return 1;
    case REQUEST_AUTHENTICATION: return complete_authentication(r, answer);
    case REQUEST_SERVER_CERT:
        apply_cert_verdict(Request_ServerCertArgs(r), answer->answer);
        return 1;
    case REQUEST_CLIENT_CERT:
        select_client_cert(Request_ClientCertArgs(r)->connection, RequestAnswer_ClientCert(answer, r)->index);
        return 1;
    case REQUEST_SCRIPT_PERMISSION:
        // Only a page view that asked takes the answer: a later page of the
        // frame asks again.
        if (DocumentFrame *frame = Request_PermissionArgs(r)->frame;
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
        mark_script_http(Request_ScriptHttpArgs(r), yes);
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

static void put_origin(OriginRecord *to, const void *origin)
{
    OriginRecord_Copy(to, (const OriginRecord *)origin);
}

int Request_PostError(EngineContext *ctx, int32_t scope, int32_t code, BrowserWindow *window,
                      DocumentFrame *frame, HeapHandle url, intptr_t extra)
{
    EngineRequest r;
    begin(&r, REQUEST_ERROR);
    *Request_ErrorArgs(&r) = {scope, code, window, frame, url, extra};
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
    RequestFrameStateArgs *f = Request_FrameStateArgs(&r);
    f->window = window;
    f->frame = frame;
    f->state = state;
    return post(ctx, &r);
}

int Request_PostWindowState(EngineContext *ctx, BrowserWindow *window, int32_t state)
{
    EngineRequest r;
    begin(&r, REQUEST_WINDOW_STATE);
    *Request_WindowArgs(&r) = {window, state};
    return post(ctx, &r);
}

int Request_PostFocusState(EngineContext *ctx, BrowserWindow *window, DocumentFrame *frame,
                           int32_t state, const void *origin)
{
    if (!ctx->settings[SET_FOCUS_NOTICES].number)
        return 0;
    EngineRequest r;
    begin(&r, REQUEST_FOCUS_STATE);
    RequestFrameStateArgs *f = Request_FrameStateArgs(&r);
    f->window = window;
    f->frame = frame;
    f->state = state;
    put_origin(&f->origin, origin);
    return post(ctx, &r);
}

static_assert(REQUEST_PROGRESS_WORDS == WINDOW_PROGRESS_WORDS, "kind 28 carries the window's progress record");

int Request_PostProgress(EngineContext *ctx, BrowserWindow *window, const int32_t progress[9])
{
    if (!(ctx->flags & CONTEXT_PROGRESS_NOTICES))
        return 0;
    EngineRequest r;
    begin(&r, REQUEST_PROGRESS);
    RequestProgressArgs *p = Request_ProgressArgs(&r);
    p->window = window;
    std::memcpy(p->progress, progress, sizeof p->progress);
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
    *Request_LoadErrorArgs(&r) = {general ? (int32_t)ST_FAIL : status, reason, window, frame, url, load_flags,
                                  resent, post_not_resent};
    return post(ctx, &r);
}

int Request_PostXmlError(EngineContext *ctx, HeapHandle message, HeapHandle url, int32_t line,
                         int32_t column)
{
    EngineRequest r;
    begin(&r, REQUEST_XML_ERROR);
    *Request_XmlErrorArgs(&r) = {message, url, line, column};
    return post(ctx, &r);
}

int Request_PostInputFormatError(EngineContext *ctx, DocumentFrame *frame, HeapHandle format,
                                 HeapHandle value)
{
    EngineRequest r;
    begin(&r, REQUEST_INPUT_FORMAT_ERROR);
    *Request_InputFormatArgs(&r) = {frame, format, value};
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
    Atom_AddRef(url, 1);
    *Request_CookieArgs(&r) = {jar, url, copy};
    return post((EngineContext *)context, &r);
}

int Request_PostNetNotice(EngineContext *ctx, HeapHandle url, int32_t notice_class)
{
    EngineRequest r;
    begin(&r, REQUEST_NET_NOTICE);
    Request_NetNoticeArgs(&r)->url = url;
    if (notice_class < 0 || notice_class > 31 || !(ctx->notice_mask & (1u << notice_class))) {
        Request_Clear(&r, 0);
        return 0;
    }
    Request_NetNoticeArgs(&r)->class_bit = 1u << notice_class;
    return post(ctx, &r);
}

int Request_PostExternalProgress(EngineContext *ctx, intptr_t transfer, int32_t received,
                                 int32_t total)
{
    if (!ctx->external_progress)
        return 0;
    EngineRequest r;
    begin(&r, REQUEST_EXTERNAL_PROGRESS);
    *Request_ExternalArgs(&r) = {transfer, received, total};
    return post(ctx, &r);
}

int Request_PostScriptConfirm(EngineContext *ctx, void *script, DocumentFrame *frame,
                              const HeapHandle texts[3], const void *origin, RequestDoneFn done)
{
    EngineRequest r;
    begin(&r, REQUEST_SCRIPT_CONFIRM);
    r.done = done;
    RequestScriptDialogArgs *d = Request_ScriptDialogArgs(&r);
    d->script = script;
    d->frame = frame;
    for (int i = 0; i < 3; i++)
        d->texts[i] = texts[i];
    put_origin(&d->origin, origin);
    return post(ctx, &r);
}

int Request_PostOpenWindow(EngineContext *ctx, DocumentFrame *opener, Atom name, Atom features, int32_t mode,
                           LoadRequest *request, intptr_t caller, void *script, const void *origin,
                           RequestDoneFn done)
{
    EngineRequest r;
    begin(&r, REQUEST_OPEN_WINDOW);
    r.done = done;
    RequestOpenWindowArgs *o = Request_OpenWindowArgs(&r);
    o->frame = opener;
    bool blank = name && Atom_Length(name) == 6 && std::memcmp(Atom_Text(name), "_blank", 6) == 0;
    if (name && !blank) {
        Atom_AddRef(name, 1);
        o->name = name;
    }
    o->mode = mode;
    if (request) {
        r.sub_kind = (int32_t)(request->sharing & 1);
        o->has_load = 1;
        o->request = *request;
        std::memset(request, 0, sizeof *request);
    }
    o->caller = caller;
    o->script = script;
    put_origin(&o->origin, origin);
    if (features && Atom_Length(features) > 0 &&
        !(o->features = HStr_Create(Atom_Text(features), Atom_Length(features)))) {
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
    *Request_CloseWindowArgs(&r) = {window, frame, mode};
    return post(ctx, &r);
}

static int post_window_notice(EngineContext *ctx, int32_t kind, BrowserWindow *window)
{
    EngineRequest r;
    begin(&r, kind);
    *Request_WindowArgs(&r) = {window, 0};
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
    RequestHistoryArgs *h = Request_HistoryArgs(&r);
    h->window = window;
    h->delta = delta;
    h->mode = mode;
    h->history_word = history_word;
    put_origin(&h->origin, origin);
    h->frame_count = count;
    h->frames = frames;
    h->url = url;
    h->base = base;
    return post(ctx, &r);
}

int Request_PostLoad(EngineContext *ctx, DocumentFrame *frame, DocumentFrame *source,
                     LoadRequest *load_request, intptr_t caller, int32_t load_id, void *cache_ref,
                     const void *origin)
{
    EngineRequest r;
    begin(&r, REQUEST_LOAD);
    r.done = Request_LoadDone;
    RequestLoadArgs *l = Request_LoadArgs(&r);
    l->frame = frame;
    l->source = source;
    l->caller = caller;
    l->load_id = load_id;
    l->cache_ref = cache_ref;
    put_origin(&l->origin, origin);
    if (load_request) {
        l->request = *load_request;
        std::memset(load_request, 0, sizeof *load_request);
        r.sub_kind = (int32_t)(l->request.sharing & LOAD_OPTION_NO_SHORTCUT);
    }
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
    if (url)
        Atom_AddRef(url, 1);
    if (new_url)
        Atom_AddRef(new_url, 1);
    *Request_RedirectArgs(&r) = {job, status, request_class, method, url, new_url};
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
    if (url)
        Atom_AddRef(url, 1);
    PostBody_AddRef(body);
    *Request_PostArgs(&r) = {job, url, body};
    return post((EngineContext *)context, &r) ? ST_NOT_YET : ST_NO_MEMORY;
}

// The credentials the credential cache holds for the question: a proxy's
// by its host and port, a server's by the URL's key.
static void add_cached_credentials(EngineContext *ctx, EngineRequest *r)
{
    if (!ctx->net)
        return;
    RequestAuthArgs *a = Request_AuthArgs(r);
    int proxy = a->side == 1;
    HandleString user = 0, password = 0;
    uint32_t keep_a = 0, keep_b = 0;
    if (Http_FindCredentials(&ctx->net->library, a->url, proxy, proxy ? a->proxy_host : nullptr, a->proxy_port,
                             a->realm, &user, &password, &keep_a, &keep_b)) {
        a->user = user;
        a->password = password;
        a->keep_user = keep_a;
        a->keep_flag = keep_b;
    }
}

int Request_PostAuthentication(EngineContext *ctx, HttpJob *job, int32_t side, int32_t scheme,
                               const char *params, int32_t params_length, const char *realm,
                               int32_t realm_length, Atom url, Atom proxy_host, int32_t proxy_port)
{
    EngineRequest r;
    begin(&r, REQUEST_AUTHENTICATION);
    r.done = Request_AuthDone;
    RequestAuthArgs *a = Request_AuthArgs(&r);
    a->job = job;
    a->side = side;
    a->scheme = scheme;
    a->params = HStr_Create(params, params_length);
    a->realm = HStr_Create(realm, realm_length);
    if (url)
        Atom_AddRef(url, 1);
    if (proxy_host)
        Atom_AddRef(proxy_host, 1);
    a->url = url;
    a->proxy_host = proxy_host;
    a->proxy_port = proxy_port;
    if (!a->params || !a->realm) {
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
    *Request_RedisplayArgs(&r) = {frame, mode, {charset_a, charset_b}};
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
    *Request_ServerCertArgs(&r) = {connection, flags, copy};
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
    *Request_ClientCertArgs(&r) = {connection, copy};
    return post(ctx, &r);
}
