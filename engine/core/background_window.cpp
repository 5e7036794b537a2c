// background_window.cpp: hidden windows for synchronous page fetches, their
// request answerer and the shared virtual display.
//
// A fetch steps the engine itself: each step either delivers one queued
// request straight to the fetch's listener (the pump's listeners are not
// asked) or runs the loader and the hidden window. Nobody watches these
// windows, so the answerer takes the safe side wherever the user would be
// asked: history loads, new windows and closing are refused, form data is
// not posted again, a server certificate with problems is refused, and the
// credential cache's entries are offered only to https: jobs.
//
// Divisions: virtual display; windows; requests; links.
#include "engine/core/background_window.h"

#include <cstring>

#include "engine/base/charset.h"
#include "engine/base/check.h"
#include "engine/base/status.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/request_queue.h"
#include "engine/net/http_handler.h"
#include "engine/net/loader.h"
#include "engine/net/load_request.h"
#include "engine/net/url.h"

// ---- Virtual display ---------------------------------------------------------------

static BackgroundDisplaySet *set_of(WindowDisplay *display) { return (BackgroundDisplaySet *)display->data; }

static void *make_widget(WindowDisplay *display, int, void *)
{
    BackgroundDisplaySet *set = set_of(display);
    set->widgets_live++;
    return (void *)(set->next_widget++);
}
static void drop_widget(WindowDisplay *display, void *) { set_of(display)->widgets_live--; }
static void ignore_widget_data(WindowDisplay *, void *, void *) {}
static void ignore_link(WindowDisplay *, void *, void *) {}
static void ignore_attach(WindowDisplay *, void *, DocumentFrame *) {}
static void *make_view(WindowDisplay *display, void *, void *, void *, void **native_view)
{
    if (native_view)
        *native_view = nullptr;
    return make_widget(display, WIDGET_FRAME_VIEW, nullptr);
}
static void drop_view(WindowDisplay *display, void *, void *) { set_of(display)->widgets_live--; }
static int convert_view(WindowDisplay *, void *, void *, void *, void *, int) { return 1; }
// Nothing is shown: the frames of a frameset load as they would on a screen.
static int accept_frameset(WindowDisplay *, void *, void *, void *, HeapHandle, DocumentFrame *const *,
                           void *const *, void *const *, int32_t)
{
    return 1;
}

// Screen values of the virtual screen and entries that do nothing in every
// function slot but the copy entry, which stays 0 (nothing is drawn to move).
static void fill_host_arrays(BackgroundDisplaySet *set)
{
    DisplayRecord *host = &set->host_array;
    host->screen_width = host->avail_width = BACKGROUND_SCREEN_WIDTH;
    host->screen_height = host->avail_height = BACKGROUND_SCREEN_HEIGHT;
    host->color_depth = host->pixel_depth = 24;
#define NOTHING(record, slot) (record)->slot = DisplayNothing<decltype((record)->slot)>::call;
#define HOST_NOTHING(slot) NOTHING(host, slot)
    DISPLAY_HOST_SLOTS(HOST_NOTHING)
    DISPLAY_TOOLKIT_SLOTS(HOST_NOTHING)
    PluginDisplayRecord *plugin = &set->host_plugin_array;
#define PLUGIN_NOTHING(slot) NOTHING(plugin, slot)
    PLUGIN_HOST_SLOTS(PLUGIN_NOTHING)
    PLUGIN_TOOLKIT_SLOTS(PLUGIN_NOTHING)
}

static int32_t measure_virtual(DisplayView, DisplayFont, const char *text, int32_t length, uint32_t charset)
{
    if (!text || length <= 0)
        return 0;
    int64_t width = (int64_t)Charset_CountChars(text, length, (CharsetId)charset) * BACKGROUND_FONT_ADVANCE;
    return width < INT32_MAX ? (int32_t)width : INT32_MAX;
}

static void virtual_metrics(DisplayView, DisplayFont, int32_t *metrics)
{
    const int32_t values[FONT_METRICS_WORDS] = {BACKGROUND_FONT_ASCENT, BACKGROUND_FONT_DESCENT, -1, -1,
                                                BACKGROUND_FONT_ASCENT + BACKGROUND_FONT_DESCENT};
    std::memcpy(metrics, values, sizeof values);
}

static void screen_size(DisplayView, int32_t *width, int32_t *height)
{
    *width = BACKGROUND_SCREEN_WIDTH;
    *height = BACKGROUND_SCREEN_HEIGHT;
}

static void canvas_size(DisplayView, int32_t *width, int32_t *height) { *width = *height = -1; }
static void no_bars(DisplayView, int32_t *width, int32_t *height) { *width = *height = 0; }
static int no_offset(DisplayView, DisplayView, int32_t, int32_t *x, int32_t *y)
{
    *x = *y = 0;
    return 0;
}
static void whole_clip(DisplayView, DisplayGc, Rect *clip)
{
    *clip = Rect{0, 0, BACKGROUND_SCREEN_WIDTH, BACKGROUND_SCREEN_HEIGHT};
}
static void bullet_size(DisplayView, DisplayFont, int32_t, int32_t *size, int32_t *above, int32_t *below)
{
    *size = BACKGROUND_FONT_ADVANCE;
    *above = BACKGROUND_FONT_ASCENT;
    *below = 0;
}

// The record the windows lay their pages out with: the virtual font and
// screen, and entries that do nothing elsewhere.
static void fill_page_record(BackgroundDisplaySet *set)
{
    // One handle made in advance with fixed metrics and advances, matching
    // every family, size and weight.
    FontEntry *font = &set->font;
    std::memset(font, 0, sizeof *font);
    font->min_class = -1;
    font->font = (DisplayFont)1;
    virtual_metrics(nullptr, nullptr, font->metrics);
    for (int16_t &advance : set->advances)
        advance = BACKGROUND_FONT_ADVANCE;
    font->widths = set->advances;
    set->fonts.faces = nullptr;
    set->fonts.face_count = 0;
    set->fonts.general = font;
    set->fonts.general_count = 1;
    const int32_t steps[FONT_SIZE_STEPS] = {9, 10, 13, 16, 18, 24, 32, 48};
    std::memcpy(set->fonts.step_sizes, steps, sizeof steps);
    DisplayRecord *r = &set->page_record;
    r->screen_width = r->avail_width = BACKGROUND_SCREEN_WIDTH;
    r->screen_height = r->avail_height = BACKGROUND_SCREEN_HEIGHT;
    r->color_depth = r->pixel_depth = 24;
#define PAGE_NOTHING(slot) NOTHING(r, slot)
    DISPLAY_HOST_SLOTS(PAGE_NOTHING)
    DISPLAY_TOOLKIT_SLOTS(PAGE_NOTHING)
    r->font_list = &set->fonts;
    r->get_font_metrics = virtual_metrics;
    r->measure_text = measure_virtual;
    r->get_view_size = screen_size;
    r->get_canvas_size = canvas_size;
    r->get_scroll_bar_sizes = no_bars;
    r->get_relative_offset = no_offset;
    r->get_clip = whole_clip;
    r->measure_bullet = bullet_size;
    // No form widgets: the controls live on their stored values.
    r->create_control = nullptr;
    r->set_control_property = nullptr;
    r->get_control_property = nullptr;
}

static void install_display(EngineContext *ctx, WindowDisplay *display)
{
    ctx->window_class.displays[BACKGROUND_DISPLAY_INDEX] = display;
    ctx->window_class2.displays[BACKGROUND_DISPLAY_INDEX] = display;
}

BackgroundDisplaySet *BackgroundDisplay_Acquire(EngineContext *ctx)
{
    BackgroundDisplaySet *set = ctx->background_displays;
    if (!set) {
        set = (BackgroundDisplaySet *)Heap_Alloc((int64_t)sizeof *set);
        if (!set)
            return nullptr;
        std::memset(set, 0, sizeof *set);
        set->next_widget = 1;
        fill_host_arrays(set);
        fill_page_record(set);
        WindowDisplay *d = &set->display;
        d->data = set;
        d->record = &set->page_record;
        d->create_widget = make_widget;
        d->destroy_widget = drop_widget;
        d->set_widget_data = ignore_widget_data;
        d->link_views = ignore_link;
        d->attach = ignore_attach;
        d->create_child_view = make_view;
        d->release_child_view = drop_view;
        d->release_inline_view = drop_view;
        d->convert_view = convert_view;
        d->set_frameset = accept_frameset;
        ctx->background_displays = set;
        install_display(ctx, d);
    }
    set->references++;
    return set;
}

void BackgroundDisplay_Release(EngineContext *ctx)
{
    BackgroundDisplaySet *set = ctx->background_displays;
    if (!set || --set->references > 0)
        return;
    install_display(ctx, nullptr);
    ctx->background_displays = nullptr;
    Heap_Free(set);
}

// ---- Windows ----------------------------------------------------------------------------

int BackgroundWindow_Create(BackgroundFetch *fetch, EngineContext *ctx, intptr_t)
{
    std::memset(fetch, 0, sizeof *fetch);
    if (!BackgroundDisplay_Acquire(ctx))
        return 0;
    BrowserWindow *window = BrowserWindow_Create(&ctx->window_class, ctx, nullptr, nullptr, nullptr,
                                                 nullptr, BACKGROUND_DISPLAY_INDEX);
    if (!window) {
        BackgroundDisplay_Release(ctx);
        return 0;
    }
    if (!ListPool_Init(&fetch->links, (int32_t)sizeof(ListLinks), (int32_t)sizeof(Atom))) {
        BackgroundWindow_Destroy(ctx, window);
        return 0;
    }
    // Nobody watches this window: its loads send cached credentials only
    // over https (the credential question is refused over http as well).
    window->request_flags = REQUEST_SECURE_CREDENTIALS;
    fetch->context = ctx;
    fetch->window = window;
    fetch->collect_links = 1;
    fetch->listener = RequestListener{ctx, BackgroundFetch_HandleRequest, fetch};
    fetch->listener_ptr = &fetch->listener;
    fetch->saved_load_mode = ctx->loader.default_load_mode;
    ctx->loader.default_load_mode = BACKGROUND_LOAD_MODE;
    return 1;
}

int BackgroundWindow_Load(EngineContext *ctx, BrowserWindow *window, intptr_t, const char *url,
                          int32_t length, intptr_t, HandleString extra_headers)
{
    Atom unloadable;
    int code = Engine_StartLoad(ctx, window, url, length, extra_headers, &unloadable);
    if (unloadable)
        Atom_AddRef(unloadable, -1);
    return code;
}

void BackgroundWindow_Destroy(EngineContext *ctx, BrowserWindow *window)
{
    if (window)
        BrowserWindow_Close(window);   // stops every frame (0xe0000), frees the window and widgets
    BackgroundDisplay_Release(ctx);
}

void BackgroundFetch_Free(BackgroundFetch *fetch)
{
    ListPool *links = &fetch->links;
    for (int32_t id = links->head; id;) {
        Atom url = nullptr;
        ListPool_GetData(links, id, &url);
        if (url)
            Atom_AddRef(url, -1);
        id = ListPool_Next(links, id);
        if (id == links->head)
            break;
    }
    if (links->pages.table) {
        HandleArray_FreeAll(&links->pages);
        Heap_Free(links->pages.table);
    }
    std::memset(links, 0, sizeof *links);
    if (fetch->context)
        fetch->context->loader.default_load_mode = fetch->saved_load_mode;
    fetch->context = nullptr;
}

static int add_link(void *context, Atom url)
{
    return BackgroundFetch_AddLink((BackgroundFetch *)context, url) == ST_NO_MEMORY ? ST_NO_MEMORY : 0;
}

// Each frame's document, the frame before its children.
static int collect_links(BackgroundFetch *fetch, DocumentFrame *frame)
{
    for (; frame; frame = frame->next_sibling) {
        int r = DocumentHolderHooks.links(&frame->documents, add_link, fetch);
        if (r == 0)
            r = collect_links(fetch, frame->first_child);
        if (r)
            return r;
    }
    return 0;
}

int BackgroundWindow_Step(BackgroundFetch *fetch, intptr_t, intptr_t)
{
    EngineContext *ctx = fetch->context;
    fetch->last_delay = fetch->step_override
                            ? fetch->step_override(fetch)
                            : BackgroundWindow_RunRequests(ctx, fetch->window, fetch->listener_ptr);
    if (!fetch->finished)
        return ST_NOT_YET;
    if (!fetch->top_loaded)
        return ST_FAIL;
    // Links already in the list are not added twice, so a repeated step changes nothing.
    assert(DocumentHolderHooks.links);
    if (fetch->collect_links && fetch->window &&
        collect_links(fetch, fetch->window->top_frame) == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    return ST_OK;
}

// ---- Requests ---------------------------------------------------------------------------

static int32_t min_delay(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t BackgroundWindow_RunRequests(EngineContext *ctx, BrowserWindow *window,
                                     RequestListener *listener)
{
    if (RequestQueue_Count(&ctx->requests, QUEUE_PENDING) == 0) {
        int32_t delay = Engine_TimerDeadline(ctx, nullptr);
        if (window)
            delay = min_delay(delay, BrowserWindow_Step(ctx, window));
        return delay;
    }
    EngineRequest *request = Request_Take(ctx);
    if (!request)
        return 0;
    RequestAnswer answer;
    std::memset(&answer, 0, sizeof answer);
    Request_DefaultAnswer(&answer, request);
    int result = listener->handler(listener, request, &answer);
    if (request->kind != REQUEST_FREE) {   // the listener left it: the refusing path
        Request_CallDone(request);
        Request_Clear(request, 0);
    }
    return result == ST_WAITING ? ENGINE_NO_DEADLINE : 0;
}

int BackgroundFetch_HandleRequest(RequestListener *listener, EngineRequest *request,
                                  RequestAnswer *answer)
{
    BackgroundFetch *fetch = (BackgroundFetch *)listener->data;
    BrowserWindow *window = fetch->window;
    if (request->kind == REQUEST_FRAME_STATE) {
        const RequestFrameStateArgs *f = Request_FrameStateArgs(request);
        if (window && f->window == window && f->frame == window->top_frame && f->state == 1)
            fetch->top_loaded = 1;
        (void)Request_Complete(listener->context, request, answer);
        return 0;
    }
    if (request->kind == REQUEST_WINDOW_STATE) {
        if (window && Request_WindowArgs(request)->window == window && Request_WindowArgs(request)->value == 2)
            fetch->finished = 1;
        (void)Request_Complete(listener->context, request, answer);
        return 0;
    }
    return BackgroundFetch_DefaultAnswer(listener, request, answer);
}

// 1 when the job's credentials may be sent: only an https: job whose
// connection completed its handshake, so that its chain was verified or
// accepted (here nobody accepts one: kind 8 is refused). Plain http:
// carries them readable to anyone on the way, and so does a proxy's
// challenge before its tunnel is secure: neither gets cached credentials.
static int job_connection_verified(const HttpJob *job)
{
    if (!job || !job->url || !job->job || !job->job->stream)
        return 0;
    static const char kHttps[] = "https:";
    const char *text = Atom_Text(job->url);
    int32_t length = Atom_Length(job->url);
    if (length < 6)
        return 0;
    for (int i = 0; i < 6; i++)
        if ((text[i] | 0x20) != kHttps[i])
            return 0;
    // The response's chain: only a completed handshake gives one.
    return job->job->stream->certificates != nullptr;
}

// Kind 4: data a form would post by itself is not sent without the user.
static int post_needs_user(const EngineRequest *request)
{
    const HttpJob *job = Request_PostArgs(request)->job;
    if (!job || job->method != METHOD_POST || !job->job || !job->job->body)
        return 0;
    return (job->request_flags & (0xc000u | 0x30000u)) != 0;
}

void BackgroundFetch_Decide(const EngineRequest *request, RequestAnswer *answer)
{
    switch (request->kind) {
    case REQUEST_HISTORY_LOAD: case REQUEST_CLOSE_WINDOW:
        answer->answer = 0;
        break;
    case REQUEST_AUTO_POST:
        answer->answer = post_needs_user(request) ? 0 : 1;
        break;
    case REQUEST_SERVER_CERT:
        answer->answer = 0;   // nobody can look at the certificate's problems
        break;
    case REQUEST_SCRIPT_PERMISSION:
        answer->answer = 1;
        break;
    case REQUEST_AUTHENTICATION: {
        const RequestAuthArgs *a = Request_AuthArgs(request);
        int offer = a->user && a->password && job_connection_verified(a->job);
        answer->answer = offer;
        CredentialsAnswer *given = RequestAnswer_Credentials(answer, request);
        given->user = given->password = nullptr;
        given->keep_user = offer ? (int32_t)a->keep_user : 0;
        given->keep_flag = offer ? (int32_t)a->keep_flag : 0;
        break;
    }
    case REQUEST_OPEN_WINDOW:
        RequestAnswer_OpenWindow(answer, request)->load = 0;
        break;
    default:
        break;
    }
}

// Kind 7 answered yes: the credential texts go to the job as C texts, from
// copies that outlive the request (which frees its own texts).
static int complete_with_credentials(EngineContext *ctx, EngineRequest *request,
                                     RequestAnswer *answer)
{
    HandleString user = HStr_Duplicate(Request_AuthArgs(request)->user);
    HandleString password = user ? HStr_Duplicate(Request_AuthArgs(request)->password) : nullptr;
    if (!password) {
        if (user)
            Heap_FreeHandleAndBlock(user);
        answer->answer = 0;
        return Request_Complete(ctx, request, answer);
    }
    RequestAnswer_Credentials(answer, request)->user = (const char *)Heap_Lock(user);
    RequestAnswer_Credentials(answer, request)->password = (const char *)Heap_Lock(password);
    int result = Request_Complete(ctx, request, answer);
    Heap_Unlock(user);
    Heap_Unlock(password);
    Heap_FreeHandleAndBlock(user);
    Heap_FreeHandleAndBlock(password);
    return result;
}

int BackgroundFetch_DefaultAnswer(RequestListener *listener, EngineRequest *request,
                                  RequestAnswer *answer)
{
    BackgroundFetch_Decide(request, answer);
    if (request->kind == REQUEST_AUTHENTICATION && answer->answer)
        (void)complete_with_credentials(listener->context, request, answer);
    else
        (void)Request_Complete(listener->context, request, answer);
    return 0;
}

// ---- Links ---------------------------------------------------------------------------------

int BackgroundFetch_AddLink(BackgroundFetch *fetch, Atom url)
{
    Atom bare = nullptr;
    if (Url_StripFragment(url, &fetch->context->schemes, &bare) != ST_OK || !bare)
        return ST_NO_MEMORY;
    ListPool *links = &fetch->links;
    for (int32_t id = links->head; id;) {
        Atom known = nullptr;
        ListPool_GetData(links, id, &known);
        if (known == bare) {   // equal texts intern to one Atom
            Atom_AddRef(bare, -1);
            return 0;
        }
        id = ListPool_Next(links, id);
        if (id == links->head)
            break;
    }
    if (!ListPool_AppendPointer(links, bare)) {
        Atom_AddRef(bare, -1);
        return ST_NO_MEMORY;
    }
    return 1;
}
