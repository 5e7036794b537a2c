// frame_load.cpp: asking for, opening, committing and ending the loads of frames.
//
// A frame has at most two loads: the document load (what it shows) and the
// current load (what it is about to show). The life of a load:
//   1. Frame_RequestLoad posts kind 0; the answer calls Frame_OpenLoad.
//   2. Frame_OpenLoad submits it and Frame_AttachLoad makes it the current
//      load (the previous current load ends, reason 1; state 0 is posted).
//   3. Frame_Step reports its progress (kind 24) until it has typed data,
//      then answers 2; the window step dispatches it to its content handler.
//   4. Frame_CommitLoad waits for the "unload" events of the frames below,
//      unloads the old tree, makes the current load the document load,
//      updates the history and prepares the page view (state 1 is posted).
//   5. Frame_Step feeds the document; once the page is made the load end is
//      processed once (visit recorded, "load" posted); a timed refresh
//      is the page view's (its own step fires it).
// A file: load asked for by a document that is not itself a file: document
// is refused; the user (no asking frame, no asking document) may load one.
#include "engine/base/check.h"
#include "engine/core/frame_load.h"

#include <cstring>

#include "engine/base/dates.h"
#include "engine/base/handle_heap.h"
#include "engine/base/host_clock.h"
#include "engine/base/status.h"
#include "engine/core/browser_window.h"
#include "engine/core/content_registry.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_pump.h"
#include "engine/core/engine_request.h"
#include "engine/core/focus.h"
#include "engine/core/request_queue.h"
#include "engine/core/session_history.h"
#include "engine/core/visit_table.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/net/post_body.h"
#include "engine/net/url.h"

// The two unload bits in FRAME_UNLOAD_PHASE form a small state: neither set means "unload" was not
// asked for yet, FRAME_UNLOAD_EVENTS alone means the events are still out, both mean they have
// just come back, and FRAME_UNLOAD_EVENTS_DONE alone lets the commit go on. Test the pair
// together; one bit by itself does not tell which state the frame is in.
enum : uint32_t {
    SECONDARY_RECORDS_VISITS = 2,
    CONTEXT_FLAG_STEP_MARK = 8,
    PENDING_STATE_MASK = 0x38000010,   // state flags a new load carries to its commit
    FRAME_UNLOAD_PHASE = FRAME_UNLOAD_EVENTS | FRAME_UNLOAD_EVENTS_DONE,
    // What a rebuild starts afresh: the prepared view, the unload phase and the stop of scripts.
    FRAME_REBUILD_CLEARS = FRAME_VIEW_PREPARED | FRAME_UNLOAD_PHASE | FRAME_STOP_SCRIPTS | FRAME_STOP_KEEP_VIEW,
};

static EngineContext *context_of(const DocumentFrame *frame) { return frame->window->context; }

// A loader of the frame's class takes the place of the context's shared one. Network submits and
// memory loads both ask here, so they end up with the same loader.
static ResourceLoader *loader_of(const DocumentFrame *frame)
{
    return frame->frame_class->loader ? frame->frame_class->loader : &context_of(frame)->loader;
}

// A class hook replaces Frame_EndLoad altogether rather than running beside it. Code here that
// ends the current load goes through this function, or a class with its own ending would be
// bypassed.
static void end_load(DocumentFrame *frame, int reason)
{
    if (frame->frame_class->end_load_hook)
        frame->frame_class->end_load_hook(frame, reason, 0);
    else
        Frame_EndLoad(frame, reason);
}

// Null when the handle or its job is missing, which has_prefix_nocase takes as no match. The atom
// is borrowed: a caller that hands it on to a posted request must add its own reference.
static Atom job_url(const LoadHandle *handle)
{
    return handle && handle->job ? handle->job->url : nullptr;
}

// Loads from memory stay out of the window's load count. The places that count up and those that
// count down use this same test, so a load that was not added is not subtracted either. The handle
// must not be null.
static int counted(const LoadHandle *handle) { return !(handle->flags & LOAD_FROM_MEMORY); }

// The prefix must be given in lower case, since just the URL's letters are folded: "FILE:" matches
// "file:", but a prefix "File:" would match nothing. A null URL, or one shorter than the prefix,
// gives 0 before any text is read.
static int has_prefix_nocase(Atom url, const char *prefix)
{
    if (!url)
        return 0;
    int32_t n = (int32_t)std::strlen(prefix);
    if (Atom_Length(url) < n)
        return 0;
    const char *text = Atom_Text(url);
    for (int32_t i = 0; i < n; i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != prefix[i])
            return 0;
    }
    return 1;
}

// A null handle belongs to no class, so callers may pass the document load without testing it
// first.
static int media_class(const DocumentFrame *frame, const LoadHandle *handle, uint32_t mask)
{
    return handle && MediaTypes_HasClass(&context_of(frame)->media_types,
                                         LoadHandle_GetContentType(handle), mask) != 0;
}

// Focus state 2 for a frame that can take the focus.
static void post_focus_updated(DocumentFrame *frame)
{
    if (Frame_CanTakeFocus(frame))
        (void)Request_PostFocusState(context_of(frame), frame->window, frame, FOCUS_STATE_UPDATED,
                                     &frame->document_origin);
}

// A file: URL may be loaded only by the user or by a file: document: a
// document from the network must not reach the local files.
static int refused_file_load(const DocumentFrame *requester, const LoadRequest *request)
{
    if (!has_prefix_nocase(request->url, "file:"))
        return 0;
    // Two askers are tested: the frame that asks and the parent load named by the request. Either
    // one refuses by itself, and a parent load that has no job, and so no URL, counts as not being
    // a file: document.
    if (Frame_RefusesLocalLoad(requester, request->url))
        return 1;
    return request->parent && !has_prefix_nocase(job_url(request->parent), "file:");
}

// A null requester is not refused here; that is how the user's own request passes. A requester
// that shows no document has no URL to compare, so it is refused for a file: URL.
int Frame_RefusesLocalLoad(const DocumentFrame *requester, Atom url)
{
    return requester && has_prefix_nocase(url, "file:") &&
           !has_prefix_nocase(job_url(requester->document_load), "file:");
}

static int post(EngineContext *ctx, EngineRequest *r)
{
    return Request_Post(ctx, r);
}


// ---------------------------------------------------------------- asking for loads

// Kind 34 for a link-like load: the frame and the URL, shown.
static int announce_load(DocumentFrame *frame, const LoadRequest *request)
{
    EngineRequest r;
    std::memset(&r, 0, sizeof r);
    r.kind = REQUEST_SYNC_LOAD;
    Request_SyncLoadArgs(&r)->frame = frame;
    Request_SyncLoadArgs(&r)->url = request->url;
    Request_SyncLoadArgs(&r)->show = 1;
    // The posted request carries its own reference to the URL, taken before the post because the
    // receiver may drop it. When the post fails, nobody else will, so it is given back below.
    if (request->url)
        Atom_AddRef(request->url, 1);
    if (post(context_of(frame), &r))
        return 1;
    if (request->url)
        Atom_AddRef(request->url, -1);
    return 0;
}

// A frame shows a page when its view is active over a page document.
static bool frame_shows_page(const DocumentFrame *frame)
{
    return frame->documents.current && (frame->page_view.flags & VIEW_ACTIVE);
}

// Past the null check the request is used up on each path: a refusal, the hook and a secondary
// window release it, and a post takes over what it holds. The answer 1 means the load was posted,
// announced or taken by the hook; it does not mean that anything was loaded yet.
int Frame_RequestLoad(DocumentFrame *frame, DocumentFrame *requester, LoadRequest *request,
                      intptr_t caller, const OriginRecord *origin)
{
    if (!frame || !request)
        return 0;
    if (refused_file_load(requester, request)) {
        Loader_ReleaseRequest(request);
        return 0;
    }
    EngineContext *ctx = context_of(frame);
    if (ctx->load_hook) {
        // The script module takes "javascript:" URLs before they are posted.
        int load_normally = 1;
        // The hook gets the frame as its load context if a page is active there, else 0, so it can
        // tell whether there is a page to run in.
        intptr_t load_context = frame_shows_page(frame) ? (intptr_t)frame : 0;
        int32_t answer = ctx->load_hook(load_context, frame, requester, request, origin, &load_normally);
        // A negative answer is a failure and gives 0. A cleared load_normally means that the hook
        // did the work itself and gives 1. In both cases nothing is posted, so the request ends
        // here.
        if (answer < 0 || !load_normally) {
            Loader_ReleaseRequest(request);
            return answer < 0 ? 0 : 1;
        }
    }
    // A secondary window does not load through the queue: the address is announced with kind 34,
    // which holds its own reference to the URL, and the request itself can go.
    if (frame->window->state_flags & WINDOW_SECONDARY) {
        int posted = announce_load(frame, request);
        Loader_ReleaseRequest(request);
        return posted;
    }
    Frame_PrepareLoad(frame, request);
    // The choice between scrolling and loading is made now and stored as a bit in the request.
    // Frame_OpenLoad acts on that bit later without testing again.
    if (Frame_IsSameDocumentLoad(frame, request))
        request->sharing |= LOAD_OPTION_SAME_DOCUMENT;
    int posted = Request_PostLoad(context_of(frame), frame, requester, request, caller, 0, nullptr, origin);
    std::memset(request, 0, sizeof *request);   // the posted request holds what it held
    return posted;
}

// Posts the opening of a window together with the load meant for it. As in Frame_RequestLoad, the
// request is consumed: it moves into the posted arguments and the caller's copy is zeroed, so a
// later release of that copy finds nothing to free.
int Frame_OpenTargetWindow(DocumentFrame *frame, Atom target_name, int32_t mode, LoadRequest *request,
                           const OriginRecord *origin)
{
    Frame_PrepareLoad(frame, request);
    EngineRequest r;
    std::memset(&r, 0, sizeof r);
    r.kind = REQUEST_OPEN_WINDOW;
    r.sub_kind = (int32_t)(request->sharing & 1);
    RequestOpenWindowArgs *o = Request_OpenWindowArgs(&r);
    o->frame = frame;
    // "_blank" is matched exactly, in lower case, with the length tested before the bytes are
    // read. It is treated like no name at all: o->name stays null, so the new window is asked for
    // without a name.
    bool blank = target_name && Atom_Length(target_name) == 6 &&
                 std::memcmp(Atom_Text(target_name), "_blank", 6) == 0;
    if (target_name && !blank) {
        Atom_AddRef(target_name, 1);
        o->name = target_name;
    }
    o->mode = mode;
    o->has_load = 1;
    o->request = *request;
    std::memset(request, 0, sizeof *request);
    OriginRecord_Copy(&o->origin, origin);
    if (post(context_of(frame), &r))
        return 1;
    // The post failed, so the name reference and the moved request still belong to this function.
    // The request has to be released through o->request, because the caller's copy was zeroed
    // above.
    if (o->name)
        Atom_AddRef(o->name, -1);
    Loader_ReleaseRequest(&o->request);
    return 0;
}

// Unlike Frame_OpenTargetWindow this makes the window at once, through the display of the opener's
// window, and returns its top frame. Null comes back when there is no display, when the display
// cannot create windows, or when the new window has no top frame.
DocumentFrame *Frame_OpenWindowFor(DocumentFrame *opener, Atom target_name, const char *features,
                                   int32_t mode)
{
    BrowserWindow *window = opener->window;
    WindowDisplay *display = window->display;
    BrowserWindow *made = nullptr;
    if (!display || !display->create_window ||
        !display->create_window(display, features, &made, window) || !made || !made->top_frame)
        return nullptr;
    DocumentFrame *top = made->top_frame;
    top->opener = opener;
    if (top->name)
        Atom_AddRef(top->name, -1);
    top->name = target_name;
    if (target_name)
        Atom_AddRef(target_name, 1);
    // The placeholder mark is set after the empty page was loaded, because Frame_AttachLoad
    // overwrites pending_flags. Frame_CommitLoad later reads the mark and skips unloading the
    // tree.
    if (mode == 8 && Frame_LoadEmpty(top, nullptr, LOAD_FROM_MEMORY | LOAD_KEEP_STOPPED))
        top->pending_flags |= FRAME_PLACEHOLDER;
    return top;
}

// ---------------------------------------------------------------- same-document test

static int has_fragment(const LoadRequest *request) { return request->fragment != nullptr; }

// WML follows its own rule: a request for the same address can stay in the document even without a
// fragment, and Frame_NavigateInDocument then rebuilds the page instead of scrolling it.
static int same_wml_card(DocumentFrame *frame, const LoadRequest *request, Atom url)
{
    uint32_t f = request->flags;
    if (!Url_Compare(&context_of(frame)->schemes, request->url, Atom_Text(url), Atom_Length(url),
                     URL_CMP_ALL))
        return 0;
    // A reload leaves the document unless its method bits are 0x500.
    if ((f & LOAD_RELOAD) && (f & LOAD_METHOD_BITS) != 0x500)
        return 0;
    if (f & LOAD_KEEP_RECORDS)
        return 0;
    bool history = (f & LOAD_HISTORY) != 0;
    // Without a fragment, LOAD_WINDOW_MODE forces a real load in any case, while LOAD_KEEP_STOPPED
    // does so just when the request does not come from the history. With a fragment neither flag
    // matters here.
    if (!has_fragment(request) && ((!history && (f & (LOAD_WINDOW_MODE | LOAD_KEEP_STOPPED))) ||
                                   (history && (f & LOAD_WINDOW_MODE))))
        return 0;
    return (f & LOAD_METHOD_BITS) != 0x200;
}

// 1 when the document shows the request's fragment already.
static int shows_fragment(const LoadHandle *document, const LoadRequest *request)
{
    HandleString shown = LoadHandle_GetFragment(document);
    // The handle from LoadHandle_GetFragment is this function's to free, and is unlocked first.
    // The request's own fragment is just locked and unlocked; it must not be null, which the
    // caller has tested.
    if (!shown)
        return 0;
    const char *a = (const char *)Heap_Lock(shown);
    const char *b = (const char *)Heap_Lock(request->fragment);
    int same = Str_Length(a) == Str_Length(b) && std::memcmp(a, b, (size_t)Str_Length(a)) == 0;
    Heap_Unlock(request->fragment);
    Heap_Unlock(shown);
    Heap_FreeHandleAndBlock(shown);
    return same;
}

// Decides for a POST request whether the shown document came from the same submission. A document
// fetched with GET did not. Otherwise both sides must lack a body, or both must have one with
// equal contents.
static int same_post(const LoadJob *job, const LoadRequest *request)
{
    if (job->method == METHOD_GET)
        return 0;
    if ((job->body == nullptr) != (request->body == nullptr))
        return 0;
    return !job->body || PostBody_Equal(job->body, request->body);
}

// Tells whether a request can be met by moving inside the shown document. For an HTML page fetched
// by GET, a plain GET for the same address with fragment "notes" gives 1; the same address without
// a fragment gives 0 and loads the page again.
int Frame_IsSameDocumentLoad(DocumentFrame *frame, const LoadRequest *request)
{
    LoadHandle *document = frame ? frame->document_load : nullptr;
    if (!document || !request || !document->job)
        return 0;
    Atom url = document->job->url;
    uint32_t f = request->flags;
    if (media_class(frame, document, MEDIA_CLASS_WML))
        return same_wml_card(frame, request, url);
    if ((f & LOAD_HISTORY_BACK) && !(frame->state_flags & FRAME_HISTORY_SEEN)) {
        frame->pending_flags |= FRAME_HISTORY_SEEN;
        return 0;
    }
    // The atoms are compared by pointer, not by text, so an address differing in any way is
    // another document. A reload has to fetch even when the request carries a fragment.
    if (request->url != url || !has_fragment(request) || (f & LOAD_RELOAD))
        return 0;
    if (request->sharing & LOAD_OPTION_NO_SHORTCUT)
        return 0;
    // With LOAD_KEEP_RECORDS, asking for the fragment that is already shown counts as a real load;
    // a different fragment may still be a move within the page.
    if ((f & LOAD_KEEP_RECORDS) && shows_fragment(document, request))
        return 0;
    // Outside http: and https: the matching address and fragment are enough; the history and POST
    // tests below apply to those two schemes.
    if (!has_prefix_nocase(url, "http:") && !has_prefix_nocase(url, "https:"))
        return 1;
    if (f & LOAD_HISTORY)
        return 0;
    // A POST to the shown address may send other data, so it stays in the document if the body
    // matches the one the page was made from. Any other method needs no body test.
    if (request->method == METHOD_POST)
        return same_post(document->job, request);
    return 1;
}

// ---------------------------------------------------------------- opening and attaching

static int submit(DocumentFrame *frame, LoadRequest *request, LoadHandle **handle)
{
    // A class hook takes the place of the loader. It must follow the same contract: 0 with a
    // handle set is success.
    if (frame->frame_class->submit_hook)
        return frame->frame_class->submit_hook(frame, request, handle);
    return Loader_Submit(loader_of(frame), request, handle);
}

// The result and *attached are separate answers. A failed request still sets *attached to 1 when
// an empty page was put into a frame that showed nothing, so the caller must not take a nonzero
// result to mean that there is no current load.
int Frame_OpenLoad(DocumentFrame *frame, LoadRequest *request, const OriginRecord *origin,
                   void *history_entry, int *attached)
{
    *attached = 0;
    // The entry is kept on the frame because the commit comes much later and commit_history needs
    // it to tell a history move from a new page. The failing exits below clear it, or the next
    // load would be recorded as that history move.
    if (history_entry)
        frame->history_entry = history_entry;
    // The frame's page making may carry the request out itself.
    const FramePresentation *presentation = frame->frame_class->presentation;
    if (presentation && presentation->open) {
        int pass_on = 0;
        int32_t taken = presentation->open(frame, request, origin, &pass_on);
        // pass_on starts at 0, so a presentation that leaves it alone keeps the request and its
        // answer is final. Running out of memory ends the opening even if the request was to be
        // passed on.
        if (taken == ST_NO_MEMORY || !pass_on) {
            frame->history_entry = nullptr;
            return taken;
        }
    }
    int result;
    if (request->sharing & LOAD_OPTION_SAME_DOCUMENT) {
        result = Frame_NavigateInDocument(frame, request);
        if (result == 0)
            return 0;
    } else if (refused_file_load(nullptr, request)) {
        // The requesting frame is not known here, so this second look judges the request by its
        // parent load alone. The refusal is then reported below like any other failed open.
        result = ST_INVALID;
    } else {
        LoadHandle *handle = nullptr;
        result = submit(frame, request, &handle);
        if (result == 0 && handle) {
            if (handle->flags & LOAD_STOP_PAGE_DOCS)
                PageView_StopDocuments(&frame->page_view);
            // The old loading is stopped only after the submit gave a handle. A request that
            // cannot be submitted therefore does not break off what the frame was doing.
            Frame_Stop(frame, FRAME_STOP_LOADING, 0);
            Frame_AttachLoad(frame, handle);
            // This must follow Frame_AttachLoad, which zeroes current_origin; copied earlier, the
            // origin would be lost.
            OriginRecord_Copy(&frame->current_origin, origin);
            *attached = 1;
            return 0;
        }
        // Success without a handle leaves nothing to attach, so it is turned into a failure that
        // can be reported.
        if (result == 0)
            result = ST_FAIL;
        // A frame that shows nothing yet gets an empty page to stand in its place. Out of memory
        // is left out, as making that page needs memory too. The error is posted afterwards in
        // either case.
        if (result != ST_NO_MEMORY && (frame->state_flags & FRAME_NOT_SHOWN) &&
            Frame_LoadEmpty(frame, nullptr, LOAD_FROM_MEMORY)) {
            frame->pending_flags |= FRAME_PLACEHOLDER;
            *attached = 1;
        }
    }
    // The added reference goes to the posted error, so that the address outlives the request it
    // came from.
    Atom url = request->url;
    if (url)
        Atom_AddRef(url, 1);
    (void)Request_PostLoadError(context_of(frame), result, -1, frame->window, frame, url,
                                request->flags & LOAD_FLAG_BITS, 0, 1);
    frame->history_entry = nullptr;
    return result;
}

// Makes the handle the frame's current load. No reference is added, so the caller's handle passes
// to the frame. The load being replaced is ended first, while current_load still points to it; the
// fields are overwritten after that.
void Frame_AttachLoad(DocumentFrame *frame, LoadHandle *handle)
{
    end_load(frame, END_LOAD_REPLACED);
    // pending_flags is assigned, not merged. Marks meant for the new load, such as
    // FRAME_PLACEHOLDER, have to be set after this function returns.
    frame->pending_flags = frame->state_flags & PENDING_STATE_MASK;
    frame->current_load = handle;
    // -1 stands for "nothing reported yet", so the first known progress value differs from it and
    // gets posted.
    frame->current_load_state = -1;
    std::memset(&frame->current_origin, 0, sizeof frame->current_origin);
    frame->pending_extension = nullptr;
    // This adds the load itself to the window's count. step_document takes it off again once the
    // load has become the document and is complete. The making of the page is counted separately,
    // by start_page_making.
    if (counted(handle)) {
        BrowserWindow_CountLoad(frame->window, 1, frame, handle, LOAD_COUNT_RESENT);
        (void)Request_PostFrameState(context_of(frame), frame->window, frame, FRAME_LOAD_STARTED);
    }
    Frame_ReportLoadState(frame, 1, 0);
}

void Frame_ReportLoadState(DocumentFrame *frame, int current, int final)
{
    LoadHandle *handle = current ? frame->current_load : frame->document_load;
    Atom url = job_url(handle);
    if (!url)
        return;
    int32_t *last = current ? &frame->current_load_state : &frame->document_load_state;
    // The final value is sent if some progress was reported before; a load that reported nothing
    // falls back to its plain progress state.
    int32_t value = final && *last != -1 ? (int32_t)LOAD_REPORT_FINAL : handle->job->progress_state;
    // Unknown and unchanged values are not posted. Once the last value lies in 6 to 8 nothing
    // follows: after a 6, for example, a progress of 3 or a final report is dropped.
    if (value == -1 || value == *last || (*last >= 6 && *last <= 8))
        return;
    EngineRequest r;
    std::memset(&r, 0, sizeof r);
    r.kind = REQUEST_FRAME_REPORT;
    *Request_FrameReportArgs(&r) = {frame, frame->window, url, value};
    Atom_AddRef(url, 1);
    // The posted report owns the URL reference; after a failed post it is given back. The value is
    // remembered in both cases, so a failed report is not tried again at the next step.
    if (!post(context_of(frame), &r))
        Atom_AddRef(url, -1);
    *last = value;
}

// ---------------------------------------------------------------- the time slice

static int ready_to_commit(const LoadHandle *load)
{
    // Both bits are needed: data alone does not say which content handler to use, and a type alone
    // gives the handler nothing to read. A complete load is ready even without them, so that empty
    // and failed loads reach the commit as well.
    uint32_t typed = JOB_HAS_DATA | JOB_TYPE_KNOWN;
    return LoadHandle_IsComplete(load) || (load->job && (load->job->flags & typed) == typed);
}

// Steps the viewport. With images decoded on demand, a layout that finishes
// after running unfinished lets the view's held images decode: the view
// holds no new ones, and what was held is released at once.
static void step_viewport(DocumentFrame *frame, int32_t *delay)
{
    Viewport *vp = &frame->viewport;
    // Read before Viewport_Step, which may change it: the test below looks for the passage from
    // unfinished to finished, not for the finished state alone.
    bool was_unfinished = vp->flags & VP_REFLOW_UNFINISHED;
    if (!(Viewport_Step(vp) & REFLOW_FINISHED)) {
        *delay = 0;
        return;
    }
    if (!was_unfinished || (vp->flags & VP_REFLOW_UNFINISHED) ||
        frame->window->settings[WS_RESOURCE_MODE] != IMAGE_DECODE_ON_DEMAND)
        return;
    frame->page_view.flags |= VIEW_NO_ROOT_WIDGET;
    assert(PageViewHooks.release_held_images);
    // Released images bring new decoding work, so the next step is asked for without waiting.
    if (PageViewHooks.release_held_images(&frame->page_view))
        *delay = 0;
}

// Steps 4 to 9; the result 1 when every page document finished.
static int step_document(DocumentFrame *frame, int32_t *delay)
{
    // The caller starts delay at "no deadline", and the parts below set it to 0 when they have
    // work left. One unfinished part is thus enough to bring the next step at once.
    PageView *view = &frame->page_view;
    int finished = PageView_StepDocuments(view, delay);
    if (finished)
        frame->state_flags |= FRAME_STEPS_FINISHED;
    else
        *delay = 0;
    int made = PageView_StepPageMaking(view);
    if (!made)
        *delay = 0;
    context_of(frame)->flags &= ~CONTEXT_FLAG_STEP_MARK;
    // The page must be made and the view prepared before the load end may run, so that "load"
    // finds a whole page. FRAME_LOAD_END_DONE keeps later steps from running it again. It comes
    // before the viewport step, which then works with the layout already told of the load end.
    if (made && frame->document_load && (frame->state_flags & FRAME_VIEW_PREPARED) &&
        !(frame->state_flags & FRAME_LOAD_END_DONE))
        Frame_ProcessLoadEnd(frame);
    step_viewport(frame, delay);
    LoadHandle *document = frame->document_load;
    // Arrival of the data is counted off apart from the load end above, since the two can happen
    // in either order. The flag makes it happen once although this runs at each step.
    if (document && LoadHandle_IsComplete(document) && !(frame->state_flags & FRAME_LOAD_END_COUNTED)) {
        frame->state_flags |= FRAME_LOAD_END_COUNTED;
        if (counted(document))
            BrowserWindow_CountLoad(frame->window, -1, frame, document, LOAD_COUNT_RESENT);
    }
    return finished;
}

// The view's pending style work within the sheet budget, through the
// registry's pending hook, when its layout takes it; then its stale image
// uses are pruned. Only for an active view that is not suspended.
static void step_pending_sheets(DocumentFrame *frame)
{
    PageView *view = &frame->page_view;
    PageModuleRegistry *registry = view->registry;
    // The comparison asks for VIEW_ACTIVE set and VIEW_SUSPENDED clear in one test. A view whose
    // layout takes no sheets skips the hook but still has its image uses pruned.
    if (!registry || (view->flags & (VIEW_ACTIVE | VIEW_SUSPENDED)) != VIEW_ACTIVE)
        return;
    int32_t parsed = 0;
    if (registry->pending_hook && !(view->flags & VIEW_NO_LAYOUT))
        (void)registry->pending_hook(view, registry->sheet_budget_ms, &parsed);
    assert(PageViewHooks.prune_image_uses);
    PageViewHooks.prune_image_uses(view);
}

// One time slice of a frame. The answer 2 asks the window step to commit the current load, 1 says
// the page documents are finished, and 0 that they need more steps. *next_delay tells how long the
// caller may wait. A dormant frame does no work and sets no deadline.
int Frame_Step(DocumentFrame *frame, int32_t *next_delay)
{
    if (frame->state_flags & FRAME_DORMANT) {
        *next_delay = ENGINE_NO_DEADLINE;
        return 1;
    }
    // Repaints are held back while the parts below change the view. The hold is lowered again
    // before Viewport_FlushRepaint at the end; each early return added between them would have to
    // lower it too.
    frame->repaint_hold++;
    frame->state_flags |= FRAME_IN_STEP;
    PageView_StepPosted(&frame->page_view);
    int32_t delay = PageView_StepView(&frame->page_view, 0);
    step_pending_sheets(frame);
    int result = 0;
    LoadHandle *current = frame->current_load;
    if (!current) {
        Frame_ReportLoadState(frame, 0, 0);
    } else if (ready_to_commit(current) &&
               (frame->state_flags & FRAME_UNLOAD_PHASE) != FRAME_UNLOAD_EVENTS) {
        // While the "unload" events are out, Frame_CommitLoad could just say "not yet". The step
        // then reports progress instead and goes on stepping the old document, which lets the
        // queued events run. Once both unload bits are set, 2 is answered again.
        delay = 0;
        result = 2;
    } else {
        Frame_ReportLoadState(frame, 1, 0);
    }
    // With a commit due, the old document is not stepped: its page is about to be unloaded and the
    // work would be thrown away.
    if (result != 2) {
        int32_t document_delay = ENGINE_NO_DEADLINE;
        result = step_document(frame, &document_delay);
        // The nearer deadline wins. If the view asks for 200 and the document for 0, the next step
        // is due at 0.
        if (document_delay < delay)
            delay = document_delay;
    }
    *next_delay = delay;
    frame->next_delay = delay;
    frame->repaint_hold--;
    frame->state_flags &= ~FRAME_IN_STEP;
    Viewport_FlushRepaint(frame);
    return result;
}

// ---------------------------------------------------------------- commit

int32_t ModeBuilder_ChooseMode(DocumentFrame *frame)
{
    LoadHandle *document = frame->document_load;
    // A page reached through the history keeps the mode the frame has now. Other documents are
    // judged afresh, and those that are not HTML get mode 0.
    if (document && (document->flags & LOAD_HISTORY))
        return frame->mode;
    if (!media_class(frame, document, MEDIA_CLASS_HTML))
        return 0;
    // The walk goes up through the parents until a frame hosting inline content is found. Below
    // such a host a child frame follows its parent's mode, unless its load asks for the window's
    // mode with LOAD_WINDOW_MODE. The document is not null here, as the HTML test has already
    // failed for a missing one.
    for (DocumentFrame *f = frame; f; f = f->parent)
        if (f->state_flags & FRAME_HOSTS_INLINE) {
            if (frame->parent && !(document->flags & LOAD_WINDOW_MODE))
                return frame->parent->mode;
            return frame->window->mode;
        }
    return frame->window->mode;
}

// Answers whether enough of the page is there to judge a change of mode. Frame_CommitLoad sets
// switch_state to 1 for mode 2; in any other state, or after a stop, there is nothing to decide.
int ModeBuilder_IsReadyToSwitch(PageView *view)
{
    DocumentFrame *frame = view->frame;
    if (!frame || (frame->state_flags & FRAME_STOP_ANY) || frame->switch_state != 1)
        return 0;
    // Parsed: the page documents finished, or none was opened and no run makes the page.
    bool parsed = view->documents_done || (!frame->documents.current && !view->run_active);
    if (!parsed)
        return 0;
    assert(PageViewHooks.switch_resources);
    // An answer of 0 or more from the hook is final. A negative one leaves the choice to the load
    // end and then to the height of the page.
    int resources = PageViewHooks.switch_resources(view);
    if (resources >= 0)
        return resources;
    if (frame->state_flags & FRAME_LOAD_END_DONE)
        return 1;
    const Viewport &vp = frame->viewport;
    // Before the load end the page is ready once it reaches below the visible part: at scroll 0
    // with a view height of 800, content of 1200 gives 1 and content of 600 gives 0. The sum is
    // made in 64 bits so that a large scroll position cannot overflow.
    return (int64_t)vp.content_height > (int64_t)vp.scroll_y + vp.view_height;
}

// Step 2: 1 when the commit may go on, 0 while it waits for "unload".
static int unload_events_done(DocumentFrame *frame)
{
    // Posting marks this frame if it shows content. If just frames below it do, they are marked
    // instead, and the second round counts none and sets FRAME_UNLOAD_EVENTS_DONE here. The loop
    // therefore ends after at most two rounds.
    while (!(frame->state_flags & FRAME_UNLOAD_PHASE)) {
        FramePageEvent event;
        std::memset(&event, 0, sizeof event);
        Frame_PostUnloadEvents(frame, &event);
    }
    uint32_t phase = frame->state_flags & FRAME_UNLOAD_PHASE;
    if (phase == FRAME_UNLOAD_EVENTS)
        return 0;
    // Both bits mean that the events have come back. One of them is cleared and this call still
    // waits; the next one finds FRAME_UNLOAD_EVENTS_DONE alone and lets the commit go on.
    if (phase == FRAME_UNLOAD_PHASE) {
        frame->state_flags &= ~FRAME_UNLOAD_EVENTS;
        return 0;
    }
    return 1;
}

// Steps 5 to 7: the current load becomes the document load.
static void take_current_load(DocumentFrame *frame)
{
    LoadHandle *load = frame->current_load;
    frame->document_load = load;
    frame->document_load_state = frame->current_load_state;
    frame->document_origin = frame->current_origin;
    frame->current_load = nullptr;
    frame->current_load_state = -1;
    std::memset(&frame->current_origin, 0, sizeof frame->current_origin);
    // A reload shows the same document again, so the extension belonging to it is kept; for a new
    // document the pending one takes over, even if it is null.
    if (!(load->flags & LOAD_RELOAD))
        frame->document_extension = frame->pending_extension;
    frame->pending_extension = nullptr;
    if (!(load->flags & LOAD_KEEP_STOPPED))
        frame->state_flags &= ~FRAME_STOPPED;
    if (frame->parent && (frame->parent->state_flags & FRAME_STOPPED))
        frame->state_flags |= FRAME_STOPPED;
    // The state is built anew instead of being edited: of the old flags FRAME_STOPPED survives,
    // and the rest comes from pending_flags. The stop handling above must therefore come first.
    // FRAME_LOAD_END_DONE starts set, so no load end can run until start_page_making clears it for
    // the new page.
    frame->state_flags = (frame->state_flags & FRAME_STOPPED) | frame->pending_flags | FRAME_LOAD_END_DONE;
    frame->pending_flags = 0;
    // The two record values are exchanged, so the old document's value is kept as the pending one
    // instead of being lost.
    int32_t owner = frame->pending_records;
    frame->pending_records = frame->document_records;
    frame->document_records = owner;
}

// Takes the state from before the commit, because take_current_load has already rebuilt
// state_flags. A history move updates its entry, a reload keeps the entry and drops the form
// state, and a new page adds an entry unless the frame was not shown before: its first document is
// no step the user could go back over.
static void commit_history(DocumentFrame *frame, uint32_t old_state)
{
    SessionHistory *history = &frame->window->history;
    if (frame->history_entry) {
        History_CommitFromHistory(history, frame);
        History_DropFormState(history, frame);
    } else if (frame->document_load->flags & LOAD_RELOAD) {
        History_DropFormState(history, frame);
    } else if (!(old_state & FRAME_NOT_SHOWN)) {
        (void)History_CommitNew(history, frame);
    }
    frame->history_entry = nullptr;
}

// ST_NOT_YET leaves the current load in place, and the call has to be repeated with the same load.
// After the unload there is no way back: a later failure ends the new document load instead of
// returning to the old page. 0 means the page making has started, not that the page is complete.
int Frame_CommitLoad(DocumentFrame *frame, const ContentHandlerRecord *handler)
{
    LoadHandle *load = frame->current_load;
    if (!load)
        return ST_FAIL;
    // An answer without a body has nothing to show. The load is dropped before the unload phase
    // begins, so the page on display stays as it is.
    if (load->job && (load->job->flags & JOB_FAILED) && load->job->error == ST_ERROR_NO_BODY) {
        end_load(frame, END_LOAD_DROPPED);
        return ST_FAIL;
    }
    if (!unload_events_done(frame))
        return ST_NOT_YET;
    // The history is told while the old document is still in the frame; after Frame_UnloadTree its
    // state could no longer be read.
    History_BeforeCommit(&frame->window->history, frame, nullptr);
    if (!(frame->pending_flags & FRAME_PLACEHOLDER))
        Frame_UnloadTree(frame, (load->flags & LOAD_RELOAD) ? UNLOAD_RELOAD : UNLOAD_REPLACE);
    uint32_t old_state = frame->state_flags;
    take_current_load(frame);
    commit_history(frame, old_state);
    EngineContext *ctx = context_of(frame);
    // The mode depends on the flags and type of document_load, so it is chosen after
    // take_current_load. It must be known before Frame_PrepareView, which picks the builder by it.
    frame->mode = frame->requested_mode =
        ctx->choose_mode_hook ? ctx->choose_mode_hook(frame) : ModeBuilder_ChooseMode(frame);
    frame->switch_state = frame->mode == 2 ? 1 : 0;
    (void)Frame_ApplySettings(frame);
    // By now the load has become the document load, so Frame_EndDocumentLoad has to end it and not
    // end_load. The committed state is not posted for a view that could not be prepared.
    if (!Frame_PrepareView(frame, handler)) {
        Frame_EndDocumentLoad(frame);
        return ST_FAIL;
    }
    (void)Request_PostFrameState(ctx, frame->window, frame, FRAME_LOAD_COMMITTED);
    (void)Request_PostFocusState(ctx, frame->window, frame, FOCUS_STATE_COMMITTED, &frame->document_origin);
    post_focus_updated(frame);
    // The work buffer belongs to the whole context: the first commit of a top frame makes it and
    // later commits find it there.
    if (frame == frame->window->top_frame && !ctx->work_buffer) {
        ctx->work_buffer = Heap_AllocHandle(CONTEXT_WORK_BUFFER_BYTES, 0);
        Heap_Trim();
    }
    return 0;
}

// A frame already in its unload phase no longer counts, so repeated calls of
// Frame_PostUnloadEvents do not send it a second "unload".
static int frame_shows_content(const DocumentFrame *f)
{
    return !(f->state_flags & FRAME_UNLOAD_PHASE) && (f->state_flags & FRAME_VIEW_PREPARED) &&
           PageView_HasContent(&f->page_view);
}

// Sends "unload" to the frames of the tree that show content and returns 1 if there were some, 0
// if the commit need not wait. It walks twice: the full number must be stored in unload_waiting
// before the first event is posted.
int Frame_PostUnloadEvents(DocumentFrame *frame, const FramePageEvent *event_template)
{
    int32_t count = 0;
    Frame_ForEach(frame, 1, [&count](DocumentFrame *f, int entering) {
        if (entering && frame_shows_content(f))
            count++;
    });
    if (count == 0) {
        frame->state_flags |= FRAME_UNLOAD_EVENTS_DONE;
        return 0;
    }
    frame->page_view.unload_waiting = count;
    Frame_ForEach(frame, 1, [&](DocumentFrame *f, int entering) {
        if (!entering || !frame_shows_content(f))
            return;
        // The page stops building as it leaves: a script that never ends
        // is let go, so the "unload" queued behind it runs.
        PageView_StopDocuments(&f->page_view);
        FramePageEvent event = *event_template;
        event.type = PAGE_EVENT_UNLOAD;
        event.target = PageView_Document(&f->page_view);
        event.committing = frame;
        // The number travels with the event of the starting frame alone. If it and two frames
        // below show content, its event carries 3 and the other two carry 0.
        event.count = f == frame ? count : 0;
        PageView_PostEvent(&f->page_view, &event);
        f->state_flags |= FRAME_UNLOAD_EVENTS;
    });
    return 1;
}

// The page making of a new or rebuilt view is counted (its presentation,
// started by PageView_OpenDocument, runs the view hook).
static void start_page_making(DocumentFrame *frame)
{
    // Clearing FRAME_LOAD_END_DONE allows one load end for this build. The count added here
    // carries no load handle, and Frame_ProcessLoadEnd takes it off in the same form.
    frame->state_flags = (frame->state_flags & ~FRAME_LOAD_END_DONE) | FRAME_VIEW_PREPARED;
    if (counted(frame->document_load))
        BrowserWindow_CountLoad(frame->window, 1, frame, nullptr, 0);
}

// Returns 1 with the page making started, or 0 with what was set up closed again. It does not work
// on a view that is already prepared, and it needs a display handler and a document load. The
// viewport is prepared after the view, and a failure undoes the two in reverse order.
int Frame_PrepareView(DocumentFrame *frame, const ContentHandlerRecord *handler)
{
    if (frame->state_flags & FRAME_VIEW_PREPARED)
        return 0;
    if (!handler || handler->kind != CONTENT_HANDLER_DISPLAY || !frame->document_load)
        return 0;
    PageView *view = &frame->page_view;
    if (!PageView_Setup(view, 0, 0))
        return 0;
    view->script_flags = 0;   // a new page: its start hook runs, its scripts are asked for again
    if (!Viewport_Prepare(&frame->viewport)) {
        PageView_Close(view, 0);
        return 0;
    }
    // HTML pages of a frame in a simplified mode have that mode's builder.
    DocumentBuilder *builder = handler->display.builder;
    const ContentBuilders *builders = &context_of(frame)->registries.builders;
    view->simplified_mode = 0;
    // The table of simplified builders starts at mode 1, so mode 2 takes entry 1. The range test
    // guards the index, and an empty entry leaves the page to the plain HTML builder with
    // simplified_mode still 0.
    if (builder && builder == builders->html && frame->mode >= 1 && frame->mode <= 3 &&
        builders->simplified[frame->mode - 1]) {
        builder = builders->simplified[frame->mode - 1];
        view->simplified_mode = frame->mode;
    }
    if (!PageView_OpenDocument(view, frame->document_load, builder, handler->display.parameter,
                               handler->display.node_size)) {
        Viewport_Reset(&frame->viewport);
        PageView_Close(view, 0);
        return 0;
    }
    // Stops that were meant for the previous page must not hold up this one. They are cleared once
    // the document is open, just before its page making is counted.
    frame->state_flags &= ~(FRAME_STOP_SCRIPTS | FRAME_STOP_KEEP_VIEW | FRAME_STOP_LOADING |
                            FRAME_STEPS_FINISHED);
    start_page_making(frame);
    Viewport_MarkRestorePending(&frame->viewport);
    return 1;
}

// ---------------------------------------------------------------- load end

static void add_visit(VisitTable *table, VisitInfo *info, Atom url, uint32_t flags, HandleString title,
                      int32_t charset)
{
    // Just the fields that differ between two visits are filled in here. The time, referrer, job
    // and load flags stay as record_visit set them, so both ends of a redirect carry the same
    // time.
    info->url = url;
    info->flags = flags;
    info->title = title;
    info->title_charset = charset;
    (void)VisitTable_AddVisit(table, info);
}

static void record_visit(DocumentFrame *frame)
{
    BrowserWindow *window = frame->window;
    VisitTable *table = window->window_class->visits;
    LoadHandle *document = frame->document_load;
    if (!table || !document || !document->job)
        return;
    // The cast is valid because WINDOW_SECONDARY was tested first. A secondary window records
    // visits only when its own flag asks for it.
    if ((window->state_flags & WINDOW_SECONDARY) &&
        !(((SecondaryWindow *)window)->flags & SECONDARY_RECORDS_VISITS))
        return;
    LoadJob *job = document->job;
    VisitInfo info;
    std::memset(&info, 0, sizeof info);
    info.load_flags = document->flags;
    info.referrer = document->referrer;
    info.job = job;
    (void)Date_Now(&info.time);
    uint32_t flags = VISIT_DOCUMENT | (frame == window->top_frame ? (uint32_t)VISIT_TOP_FRAME : 0u);
    // A redirected load leaves two visits: the address first asked for, marked as the source and
    // without a title, and then the address that answered, with title and charset. Without a
    // redirect there is just the second.
    if (job->first_url && job->first_url != job->url)
        add_visit(table, &info, job->first_url, flags | VISIT_REDIRECT_SOURCE, nullptr, -1);
    add_visit(table, &info, job->url, flags, frame->title, Frame_GetCharset(frame, 0));
}

// The layout's load end: its flags, the pending scroll (a saved position
// or the fragment) and a repaint, all the layout's (unless the window
// takes no view updates).
static void finish_layout_load(DocumentFrame *frame)
{
    Viewport *vp = &frame->viewport;
    // LAYOUT_LOAD_FINISHED keeps this to one run per layout, and a viewport that is not active has
    // no layout to finish.
    if (!(vp->flags & VP_ACTIVE) || (vp->layout.flags & LAYOUT_LOAD_FINISHED))
        return;
    Layout_FinishLoad(&vp->layout);
}

// The end of a page's making, run once per build. Frame_ProcessLoadEnd may be called from the step
// or from Frame_Rebuild; FRAME_LOAD_END_DONE makes a second call return without posting or
// counting again.
void Frame_ProcessLoadEnd(DocumentFrame *frame)
{
    if ((frame->state_flags & FRAME_LOAD_END_DONE) || !frame->document_load)
        return;
    PageView *view = &frame->page_view;
    view->flags |= VIEW_LOAD_END;
    frame->viewport.focus_index = -1;
    FramePageEvent event;
    std::memset(&event, 0, sizeof event);
    event.type = PAGE_EVENT_LOAD;
    event.target = PageView_Document(view);
    PageView_PostEvent(view, &event);
    // The title has to be settled before record_visit, which stores frame->title with the visit.
    if (!frame->title)
        Frame_SetTitle(frame, nullptr, 0);
    record_visit(frame);
    frame->state_flags |= FRAME_LOAD_END_DONE;
    if (counted(frame->document_load))
        BrowserWindow_CountLoad(frame->window, -1, frame, nullptr, 0);
    finish_layout_load(frame);
}

// ---------------------------------------------------------------- same document, rebuild, reopen

// After a same-document navigation: to the position the history entry
// remembered, else to the fragment.
static void scroll_in_document(DocumentFrame *frame, int from_history)
{
    Viewport *vp = &frame->viewport;
    if (from_history) {
        Viewport_MarkRestorePending(vp);
        (void)Viewport_ApplyPendingScroll(vp, 1);
    } else {
        (void)Viewport_ScrollToFragmentOrFocus(vp, 1);
    }
    // The mark is set just for a prepared, active view that is not on its way out.
    if (!(frame->state_flags & FRAME_UNLOAD_PHASE) && (frame->state_flags & FRAME_VIEW_PREPARED) &&
        (vp->flags & VP_ACTIVE))
        vp->flags |= VP_FIRST_VIEW_DONE;
}

// Moves within the shown document without fetching anything: the document takes over the fragment
// and flags of the request and the history is updated. Then the page is scrolled, or rebuilt for
// WML. The load handle stays the same, so no load is counted.
int Frame_NavigateInDocument(DocumentFrame *frame, LoadRequest *request)
{
    LoadHandle *document = frame->document_load;
    if (!document)
        return ST_INVALID;
    // Called before the fragment is replaced, while the frame still stands for the place being
    // left.
    History_BeforeCommit(&frame->window->history, frame, request);
    int stored;
    if (request->fragment) {
        const char *text = (const char *)Heap_Lock(request->fragment);
        stored = LoadHandle_SetFragment(document, text, Str_Length(text), request->fragment_charset);
        Heap_Unlock(request->fragment);
    } else {
        stored = LoadHandle_SetFragment(document, nullptr, 0, request->fragment_charset);
    }
    // Storing the fragment is the step that can fail, so it comes before the flags and the history
    // are changed.
    if (!stored)
        return ST_NO_MEMORY;
    // The request's flags go into the document before the tests below, which read LOAD_RELOAD from
    // document->flags and not from the request.
    uint32_t drop = 0xe33000u | ((request->flags & LOAD_HISTORY) ? LOAD_HISTORY : 0u);
    document->flags = (document->flags & ~drop) | (request->flags & LOAD_FLAG_BITS);
    SessionHistory *history = &frame->window->history;
    // Worked out before the entry is cleared below, since scroll_in_document needs to know
    // afterwards whether a remembered position exists.
    int from_history = frame->history_entry != nullptr && !(document->flags & LOAD_RELOAD);
    if (document->flags & LOAD_RELOAD) {
        History_DropFormState(history, frame);
    } else if (frame->history_entry) {
        History_CommitFromHistory(history, frame);
        History_DropFormState(history, frame);
        frame->history_entry = nullptr;
    } else {
        (void)History_CommitNew(history, frame);
    }
    // For WML the fragment decides what is built, so scrolling is not enough. The stop on loading
    // is lifted first, or it would still be in force for the new build.
    if (media_class(frame, document, MEDIA_CLASS_WML)) {
        frame->state_flags &= ~FRAME_STOP_LOADING;
        (void)Frame_Rebuild(frame);
        (void)Request_PostFrameState(context_of(frame), frame->window, frame, FRAME_LOAD_COMMITTED);
        return 0;
    }
    (void)Request_PostFrameState(context_of(frame), frame->window, frame, FRAME_LOAD_COMMITTED);
    scroll_in_document(frame, from_history);
    return 0;
}

// Sets the view up again and begins the held document anew. 1, or 0 with
// the view unloaded.
static int restart_view(DocumentFrame *frame, int keep_charset)
{
    PageView *view = &frame->page_view;
    Viewport_Reset(&frame->viewport);
    // The order matters: the view is set up, then the viewport, and only then is the document
    // begun again. The first failure skips the rest, and the lines below close whatever was
    // reached.
    if (PageView_Setup(view, 0, 0) && Viewport_Prepare(&frame->viewport) &&
        PageView_ReopenDocument(view, keep_charset))
        return 1;
    Viewport_Reset(&frame->viewport);
    PageView_Close(view, 1);
    return 0;
}

// Builds the page again from the document the frame holds, without a new load and with its charset
// kept. 0 means that there was no document or that the view could not be set up again.
int Frame_Rebuild(DocumentFrame *frame)
{
    PageView *view = &frame->page_view;
    PageView_StopDocuments(view);
    view->flags |= VIEW_LOAD_POSTED;   // the document keeps the "load" it had
    // If the old build had not reached its load end, that is processed now. Its place in the
    // window's load count is thus given back before start_page_making adds the one for the new
    // build.
    Frame_ProcessLoadEnd(frame);
    if (view->flags & VIEW_ACTIVE)
        view->flags |= VIEW_SUSPENDED;
    frame->state_flags &= ~FRAME_REBUILD_CLEARS;
    // Both pointers refer to elements of the page being discarded and must not outlive it.
    frame->focus_element = frame->previous_focus_element = nullptr;
    if (!frame->document_load || !restart_view(frame, 1))
        return 0;
    start_page_making(frame);
    return 1;
}

// Shows the held document again after its view was unloaded or for a reload from memory. The
// charset pair is optional. reuse tells a reload from a re-display: it keeps the charset and posts
// the committed focus state instead of "shown again".
int Frame_ReopenDocument(DocumentFrame *frame, const int32_t *charset_override, int reuse)
{
    (void)Frame_ApplySettings(frame);
    frame->state_flags &= ~FRAME_CHARSET_REDISPLAY;
    if (charset_override) {
        frame->page_view.charset_override[0] = charset_override[0];
        frame->page_view.charset_override[1] = charset_override[1];
        // The new build takes the charset as the load's forced one.
        if (frame->document_load && charset_override[0] >= 0)
            frame->document_load->forced_charset = charset_override[0];
    }
    // An override asks for another charset, so the old one is kept only when reuse is set and no
    // override was given.
    if (!frame->document_load || !restart_view(frame, reuse && !charset_override))
        return 0;
    start_page_making(frame);
    (void)Request_PostFocusState(context_of(frame), frame->window, frame,
                                 reuse ? FOCUS_STATE_COMMITTED : FOCUS_STATE_SHOWN_AGAIN,
                                 &frame->document_origin);
    post_focus_updated(frame);
    // A re-display (a new width, zoom, settings) goes back to the place the
    // unload kept, or on to the address's fragment not reached yet.
    if (reuse || charset_override || (frame->state_flags & FRAME_REDISPLAY))
        Viewport_MarkRestorePending(&frame->viewport);
    return 1;
}

// Called when a parent's page is built again and meets a frame it already has. ST_NOT_FOUND is not
// an error here: it tells the caller to load the frame's source itself.
int Frame_ReshowFrom(DocumentFrame *parent, DocumentFrame *frame, uint32_t load_flags, Atom, int32_t,
                     int32_t margin_width, int32_t margin_height, uint32_t scroll_mode)
{
    if (frame->state_flags & FRAME_NOT_SHOWN) {
        // A history load shows the frame's recorded document; otherwise
        // the caller asks for the source itself.
        if (!(load_flags & LOAD_HISTORY))
            return ST_NOT_FOUND;
        return History_RestoreFrame(&frame->window->history, frame, load_flags, nullptr);
    }
    if (parent->state_flags & FRAME_REDISPLAY) {
        const int32_t *override = (frame->state_flags & FRAME_CHARSET_REDISPLAY)
                                      ? parent->page_view.charset_override
                                      : nullptr;
        if (!Frame_ReopenDocument(frame, override, 0))
            return ST_NO_MEMORY;
        // The frame element may ask for other margins and scrolling now.
        frame->viewport.flags = (frame->viewport.flags & ~VP_SCROLL_MODE) | (scroll_mode & VP_SCROLL_MODE);
        frame->viewport.margin_width = margin_width;
        frame->viewport.margin_height = margin_height;
        return 0;
    }
    frame->state_flags &= ~FRAME_REDISPLAY;
    // Outside a re-display, the frame follows its parent: if the parent was reloaded, the frame
    // reloads its own document; otherwise it is left to the caller.
    if (!parent->document_load || !(parent->document_load->flags & LOAD_RELOAD))
        return ST_NOT_FOUND;
    int result = Frame_Reload(frame, parent, load_flags, nullptr, 1);
    // Out of memory keeps its own code because it has to stop the caller's work too; other
    // failures become ST_FAIL, so they cannot be confused with ST_NOT_FOUND.
    return result == 0 || result == ST_NO_MEMORY ? result : ST_FAIL;
}

// ---------------------------------------------------------------- reload and re-display

// Reloads one frame with a document: 0, -6, or -8 when it could not be asked for.
static int reload_document(DocumentFrame *frame, DocumentFrame *requester, uint32_t load_flags,
                           const OriginRecord *origin, int reopen)
{
    LoadHandle *document = frame->document_load;
    // A document made in memory cannot be fetched again. With reopen it is built anew from the
    // data held; without it a clone becomes the current load and goes through the usual commit.
    if (document->flags & LOAD_FROM_MEMORY) {
        document->flags |= LOAD_RELOAD;
        if (reopen)
            return Frame_ReopenDocument(frame, nullptr, 1) ? 0 : ST_NO_MEMORY;
        LoadHandle *clone = LoadHandle_Clone(document);
        if (!clone)
            return ST_NO_MEMORY;
        Frame_AttachLoad(frame, clone);
        return 0;
    }
    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    if (Loader_CreateRequestFrom(&request, load_flags | LOAD_RELOAD, document) != 0)
        return ST_NO_MEMORY;
    int asked = Frame_RequestLoad(frame, requester, &request, 0, origin);
    Loader_ReleaseRequest(&request);
    return asked ? 0 : ST_INVALID;
}

// The walk stops at the first frame with a document on each branch: reloading that page brings its
// child frames along. It goes deeper only through frames that have no document. A load that could
// not be asked for is noted in *failed and the walk goes on, while lack of memory ends it.
static int reload_walk(DocumentFrame *frame, DocumentFrame *requester, uint32_t load_flags,
                       const OriginRecord *origin, int reopen, int *failed)
{
    frame->state_flags &= ~FRAME_REDISPLAY;
    if (frame->document_load) {
        int result = reload_document(frame, requester, load_flags, origin, reopen);
        if (result == ST_INVALID)
            *failed = 1;
        return result == ST_NO_MEMORY ? result : 0;
    }
    for (DocumentFrame *c = frame->first_child; c; c = c->next_sibling)
        if (!(c->state_flags & FRAME_DORMANT) &&
            reload_walk(c, requester, load_flags, origin, reopen, failed) != 0)
            return ST_NO_MEMORY;
    return 0;
}

int Frame_Reload(DocumentFrame *frame, DocumentFrame *requester, uint32_t load_flags,
                 const OriginRecord *origin, int reopen)
{
    int failed = 0;
    if (reload_walk(frame, requester, load_flags, origin, reopen, &failed) != 0)
        return ST_NO_MEMORY;
    return failed ? ST_INVALID : 0;
}

// Marks a frame for re-display and, if it shows a page, stops its scripts while keeping its view.
// Containers and frames without a prepared view just get the mark, which Frame_ReshowFrom reads
// from the parent later.
void Frame_PrepareRedisplay(DocumentFrame *frame, const RedisplayKind *kind)
{
    frame->state_flags |= FRAME_REDISPLAY;
    frame->redisplay_kind = kind->kind;
    if (!(frame->state_flags & FRAME_VIEW_PREPARED) || (frame->state_flags & FRAME_CONTAINER))
        return;
    // A mode switch does not stop anything: a frame in mode 2 whose switch state has reached 4
    // goes back to the mode it asked for, and others keep theirs.
    if (kind->kind == REDISPLAY_MODE_SWITCH) {
        if (frame->mode == 2 && frame->switch_state == 4) {
            frame->switch_state = 0;
            frame->mode = frame->requested_mode;
        }
        return;
    }
    if (kind->kind == REDISPLAY_CHARSET)
        frame->state_flags |= FRAME_CHARSET_REDISPLAY;
    // Both values are saved and put back around the two calls, so that applying the settings or
    // stopping the frame cannot change a mode switch in progress.
    int32_t switch_state = frame->switch_state, requested = frame->requested_mode;
    (void)Frame_ApplySettings(frame);
    Frame_Stop(frame, FRAME_STOP_SCRIPTS | FRAME_STOP_KEEP_VIEW, 1);
    frame->switch_state = switch_state;
    frame->requested_mode = requested;
}

// Unloads the target's tree keeping its frame element, then shows its
// document again.
static void redisplay_target(DocumentFrame *frame, const RedisplayKind *kind)
{
    void *element = frame->frame_element;
    uint32_t *record = frame->frame_element_record;
    Frame_UnloadTree(frame, UNLOAD_REDISPLAY);
    frame->frame_element = element;
    frame->frame_element_record = record;
    (void)Frame_ReopenDocument(frame, kind->kind == REDISPLAY_CHARSET ? kind->charset : nullptr, 0);
}

void Frame_Redisplay(DocumentFrame *frame, const RedisplayKind *kind)
{
    // A frame that is being unloaded will be replaced soon, so showing it again would be wasted
    // and would disturb the wait for its events.
    if (frame->state_flags & FRAME_UNLOAD_PHASE)
        return;
    // Normally the whole tree is shown again from the frame itself. For a mode switch in a window
    // with WINDOW_MODE_ANSWERED the target starts empty, and the walk picks the frames in mode 2
    // with switch state 4.
    DocumentFrame *target = frame;
    if (kind->kind == REDISPLAY_MODE_SWITCH && (frame->window->state_flags & WINDOW_MODE_ANSWERED))
        target = nullptr;
    Frame_ForEach(frame, 1, [&](DocumentFrame *f, int entering) {
        if (entering) {
            if (kind->kind == REDISPLAY_MODE_SWITCH && !target && f->mode == 2 && f->switch_state == 4)
                target = f;
            return;
        }
        if (target)
            Frame_PrepareRedisplay(f, kind);
        if (f == target) {
            // Cleared before the target is unloaded, so that frames left later in the walk are not
            // marked, and so that a further match in another branch can become the next target.
            target = nullptr;
            redisplay_target(f, kind);
        }
    });
}

// ---------------------------------------------------------------- memory documents

int Frame_LoadFromMemory(DocumentFrame *frame, Atom url, int32_t content_type, const char *text,
                         intptr_t value, uint32_t load_flags)
{
    // Earlier loading is stopped before the new handle exists, so the stop cannot hit it. The data
    // is not ended here: a caller with nothing more to write must call LoadHandle_EndData on the
    // current load, as Frame_LoadEmpty does.
    Frame_Stop(frame, FRAME_STOP_LOADING, 0);
    LoadHandle *handle = nullptr;
    if (Loader_CreateMemoryResource(loader_of(frame), url, content_type, (int32_t)value, load_flags,
                                    &handle) != 0 || !handle)
        return 0;
    // Until Frame_AttachLoad takes it, the handle belongs to this function and has to be released
    // on failure. A null text is allowed and leaves the document open for data written later.
    if (text && !LoadHandle_WriteData(handle, text, (int32_t)std::strlen(text))) {
        LoadHandle_Release(handle);
        return 0;
    }
    Frame_AttachLoad(frame, handle);
    return 1;
}

// Loads a minimal HTML page, under "about:blank" when no URL is given. The interned atom's
// reference is dropped at the end, whether or not the load worked; a URL passed in remains the
// caller's.
int Frame_LoadEmpty(DocumentFrame *frame, Atom url, uint32_t load_flags)
{
    static const char kBlank[] = "about:blank";
    Atom own = nullptr;
    if (!url && !(url = own = Atom_Intern(kBlank, (int32_t)sizeof kBlank - 1, 0)))
        return 0;
    int loaded = Frame_LoadFromMemory(frame, url, MEDIA_TEXT_HTML, "<html></html>", -2, load_flags);
    // On success Frame_AttachLoad has just made the new handle the current load, so this ends the
    // right one. After a failure current_load could be null or another load.
    if (loaded)
        LoadHandle_EndData(frame->current_load);
    if (own)
        Atom_AddRef(own, -1);
    return loaded;
}

// Gives an empty page to a frame that shows nothing; a frame that already shows something answers
// 1 unchanged. The mark is set last because attaching the load resets pending_flags.
int Frame_LoadPlaceholder(DocumentFrame *frame)
{
    if (!(frame->state_flags & FRAME_NOT_SHOWN))
        return 1;
    if (!Frame_LoadEmpty(frame, nullptr, LOAD_PLACEHOLDER))
        return 0;
    frame->pending_flags |= FRAME_PLACEHOLDER;
    return 1;
}

int32_t Frame_GetCharset(DocumentFrame *frame, int which)
{
    assert(DocumentHolderHooks.charset);
    return DocumentHolderHooks.charset(&frame->documents, which);
}

// ---------------------------------------------------------------- content registry hooks

static int hook_is_incoming(DocumentFrame *frame, LoadHandle *load) { return frame->current_load == load; }

static int hook_commit(DocumentFrame *frame, LoadHandle *, const ContentHandlerRecord *handler)
{
    return Frame_CommitLoad(frame, handler);
}

static void hook_end_load(DocumentFrame *frame, int32_t reason) { end_load(frame, reason); }

// The load becomes the frame's current load and the previous one ends, just as for a load opened
// by request.
static int hook_put_load(DocumentFrame *frame, LoadHandle *load)
{
    Frame_AttachLoad(frame, load);
    return 1;
}

static uint32_t hook_settings_word(DocumentFrame *frame) { return (uint32_t)frame->settings[WS_SUBLOAD_ASK]; }

// The table is not const because its null entries are set at run time by Frame_SetResourceHooks.
// Code that holds the pointer from Frame_ContentHooks sees the change without asking again.
static ContentFrameHooks kFrameHooks = {
    hook_is_incoming, hook_commit, hook_end_load, ExternalContent_Start, hook_put_load, hook_settings_word,
    nullptr, nullptr, nullptr,
};

const ContentFrameHooks *Frame_ContentHooks() { return &kFrameHooks; }

void Frame_SetResourceHooks(DocumentFrame *(*resource_frame)(void *), void (*mark_waiting)(void *),
                            void (*resource_decided)(void *, LoadHandle *, int32_t))
{
    kFrameHooks.resource_frame = resource_frame;
    kFrameHooks.mark_waiting = mark_waiting;
    kFrameHooks.resource_decided = resource_decided;
}
