// page_step.cpp: the page view's time slice, the timed refresh, the page
// modules and the registry hooks for key codes and resource security.
//
// PageView_Step answers the delay until it wants to run again (PAGE_NO_DELAY
// when nothing is pending); the engine pump takes the minimum over all
// frames. Image decoding is bounded by the registry's image budget, checked
// between rounds only; page events by 100 ms, checked after each event.
#include "engine/layout/page_view_ops.h"

#include <cstring>

#include "engine/base/charset.h"
#include "engine/base/host_clock.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/frame_load.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/layout/view_timers.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "engine/net/url.h"

namespace {

enum : int32_t { EVENT_BUDGET_MS = 100, LOAD_WAIT_MS = 200 };

int32_t now_ms() { return (int32_t)GetTickCount(); }
// Whether engine time a lies before b (signed difference: the wrap does not matter).
bool before(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b) < 0; }
void lower(int32_t *result, int32_t delay)
{
    if (delay < *result)
        *result = delay;
}

EngineContext *context_of(const PageView *view)
{
    const DocumentFrame *frame = view->frame;
    return frame && frame->window ? frame->window->context : nullptr;
}

// Step 2: counts finished loads in the window and starts the kind steps.
int32_t start_pass(PageView *view, int images_only)
{
    int32_t result = PAGE_NO_DELAY;
    for (void *n = PageList_First(view, view->resources); n; n = PageList_Next(view, n)) {
        ViewResource *r = (ViewResource *)n;
        if (r->load && !(r->flags & RES_LOAD_COUNTED) && LoadHandle_IsComplete(r->load)) {
            r->flags |= RES_LOAD_COUNTED;
            if (view->frame && view->frame->window)
                BrowserWindow_CountLoad(view->frame->window, -1, view->frame, r->load, 1);
        }
        if (r->current_kind == RESOURCE_IMAGE)
            lower(&result, LayoutStandIns.image_start(view, r));
        else if (r->current_kind == RESOURCE_OBJECT && !images_only)
            lower(&result, LayoutStandIns.object_load(view, r));
    }
    return result;
}

// Step 3: decode rounds while one reports progress and the budget lasts.
int32_t decode_rounds(PageView *view)
{
    int32_t budget = view->registry->image_budget_ms;
    int32_t deadline = (int32_t)((uint32_t)now_ms() + (uint32_t)budget);
    int32_t round_result;
    int progress;
    do {
        progress = 0;
        round_result = PAGE_NO_DELAY;
        for (void *n = PageList_First(view, view->resources); n; n = PageList_Next(view, n)) {
            ViewResource *r = (ViewResource *)n;
            if (r->current_kind == RESOURCE_IMAGE)
                lower(&round_result, LayoutStandIns.image_decode(view, r, &progress));
        }
        // An unbounded budget never runs out: rounds go on while any progresses.
    } while (progress && (budget == PAGE_NO_DELAY || before(now_ms(), deadline)));
    return round_result;
}

int32_t animation_pass(PageView *view)
{
    int32_t result = PAGE_NO_DELAY;
    for (void *n = PageList_First(view, view->resources); n; n = PageList_Next(view, n)) {
        ViewResource *r = (ViewResource *)n;
        if (r->current_kind == RESOURCE_IMAGE)
            lower(&result, LayoutStandIns.image_animate(view, r));
    }
    return result;
}

int32_t module_pass(PageView *view)
{
    int32_t result = PAGE_NO_DELAY;
    for (PageModuleSlot &slot : view->module_slots)
        if (slot.module && slot.module->next_run)
            lower(&result, slot.module->next_run(&slot, 0));
    return result;
}

// Step 7: the first queued event again and again while events finish, for
// at most EVENT_BUDGET_MS.
int32_t event_pass(PageView *view)
{
    int32_t result = PAGE_NO_DELAY;
    int32_t deadline = (int32_t)((uint32_t)now_ms() + EVENT_BUDGET_MS);
    while (void *n = PageList_First(view, view->page_events)) {
        QueuedEvent *node = (QueuedEvent *)n;
        int32_t delay = PAGE_NO_DELAY;
        int32_t status = PageEvent_Drain(view, node, &node->event, &delay);
        lower(&result, delay);
        if (status <= 0)
            break;
        PageEvent_Release(view, node);
        NodeHeap_FreeSubtree(&view->heap, node);
        if (before(deadline, now_ms()))
            break;
    }
    return result;
}

int32_t refresh_pass(PageView *view)
{
    if ((view->flags & (VIEW_REFRESH_PENDING | VIEW_REFRESH_OFF)) != VIEW_REFRESH_PENDING)
        return PAGE_NO_DELAY;
    int32_t elapsed = (int32_t)((uint32_t)now_ms() - (uint32_t)view->refresh_start);
    if (elapsed <= view->refresh_delay)
        return view->refresh_delay - elapsed;
    PageView_FireRefresh(view);
    return PAGE_NO_DELAY;
}

void window_mode_check(PageView *view)
{
    DocumentFrame *frame = view->frame;
    EngineContext *ctx = context_of(view);
    if (frame && frame->mode == 2 && ctx && ctx->page_ready_hook && ctx->page_ready_hook(view))
        frame->switch_state = 2;
}

Atom document_url(const DocumentFrame *frame)
{
    const LoadHandle *load = frame ? frame->document_load : nullptr;
    return load && load->job ? load->job->url : nullptr;
}

}  // namespace

int32_t PageView_Step(PageView *view, int images_only)
{
    if (!(view->flags & VIEW_ACTIVE) || (view->flags & VIEW_SUSPENDED))
        return PAGE_NO_DELAY;
    int32_t result = start_pass(view, images_only);
    lower(&result, decode_rounds(view));
    lower(&result, animation_pass(view));
    if (!images_only) {
        lower(&result, module_pass(view));
        // A document "load" held back by its images or frames: due once
        // they have posted their own events, after those in the queue. The
        // view looks again within LOAD_WAIT_MS even when nothing else wakes it.
        if ((view->flags & VIEW_LOAD_STATE) == VIEW_LOAD_END && !PageEvent_PostLoad(view))
            lower(&result, LOAD_WAIT_MS);
        lower(&result, event_pass(view));
    }
    lower(&result, PageView_RunTimers(view));
    if (!images_only)
        lower(&result, refresh_pass(view));
    window_mode_check(view);
    return result;
}

void PageView_FireRefresh(PageView *view)
{
    view->flags &= ~VIEW_REFRESH_PENDING;
    DocumentFrame *frame = view->frame;
    EngineContext *ctx = context_of(view);
    if (!frame || !ctx || !view->refresh_url)
        return;
    uint32_t flags = (view->flags & VIEW_REFRESH_RELOAD) ? 0x8010000u : 0x10000u;
    int32_t charset = Frame_GetCharset(frame, 0);
    if (Charset_FamilyOf(charset) == FAMILY_UNICODE)
        charset = CHARSET_UTF8;
    ResourceLoader *loader = frame->frame_class && frame->frame_class->loader ? frame->frame_class->loader
                                                                               : &ctx->loader;
    Atom page = document_url(frame);
    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    if (Loader_CreateRequest(&request, loader, flags, METHOD_GET, page, view->refresh_url, charset,
                             frame->document_load) == 0) {
        if (page && view->refresh_url == page)
            request.flags = (request.flags & ~REQUEST_CACHE_MODE) | (2u << 8);
        (void)Frame_RequestLoad(frame, nullptr, &request, 0, nullptr);
    }
    Loader_ReleaseRequest(&request);
}

// ---- Modules

PageModuleSlot *PageView_GetModule(PageView *view, int32_t id, int32_t flag)
{
    (void)flag;
    DocumentFrame *frame = view->frame;
    PageModuleRegistry *registry = view->registry;
    if (!(view->flags & VIEW_ACTIVE) || !frame || (frame->state_flags & FRAME_STOPPED) ||
        !registry || !registry->module_count ||
        !registry->module_enabled)
        return nullptr;
    if (id != PAGE_MODULE_ANY && id != registry->module->id)
        return nullptr;
    PageModuleSlot *slot = &view->module_slots[0];
    if (!slot->module)
        slot->module = registry->module;
    if (!slot->instance) {
        if (!slot->module->start)
            return nullptr;
        void *document = frame->documents.current;
        slot->instance = slot->module->start(slot, document, frame->documents.layout_view, frame);
        if (!slot->instance)
            return nullptr;
    }
    return slot;
}

void PageModules_NotifyLoad(PageModuleRegistry *registry, DocumentFrame *frame, int32_t unloading)
{
    PageModule *module = registry->module;
    if (module && registry->module_enabled && module->load_notice)
        module->load_notice(module, frame, unloading, registry->module_enabled);
    if (!unloading || !frame || !frame->window)
        return;
    BrowserWindow *first = frame->window;
    BrowserWindow *window = first;
    do {
        if (window->top_frame)
            Frame_ForEach(window->top_frame, 0, [frame](DocumentFrame *f, int entering) {
                if (entering && f->opener == frame)
                    f->opener = nullptr;
            });
        window = window->ring_next;
    } while (window && window != first);
}

void PageModules_NotifyFrame(PageModuleRegistry *registry, void *document, intptr_t a, intptr_t b)
{
    PageModule *module = registry->module;
    if (module && registry->module_enabled && module->frame_notice)
        module->frame_notice(module, document, a, b);
    DocumentHolder *holder = document ? ((PageDocument *)document)->holder : nullptr;
    DocumentFrame *frame = holder ? holder->frame : nullptr;
    if (frame && (frame->page_view.flags & VIEW_ACTIVE))
        PageView_ClearTimers(&frame->page_view);
}

// ---- Registry hooks

int32_t PageEvent_KeyCodes(const void *input_record, int32_t *key_code, int32_t *char_code,
                           int32_t *modifiers)
{
    const KeyInputRecord *record = (const KeyInputRecord *)input_record;
    if (record->type == KEY_INPUT_CHARACTER) {
        *key_code = *char_code = record->character;
    } else {
        *key_code = record->virtual_key - 0x10000;
        if (record->virtual_key == 0x1000a)
            *key_code = 13;
        *char_code = 0;
    }
    *modifiers = record->modifiers;
    return *key_code;
}

namespace {

// The lower-cased scheme of a URL: its id among the built-in schemes (-1
// for anything else or a text without a scheme).
int32_t scheme_of(Atom url)
{
    static const char *const kNames[] = {"http", "https", "file"};
    const char *text = url ? Atom_Text(url) : nullptr;
    UrlParts parts;
    if (!text || Url_SchemeOf(text, (int32_t)std::strlen(text), &parts) != 0)
        return -1;
    const UrlRange &scheme = parts.part[0];
    int32_t length = scheme.length;
    if (length > 0 && scheme.text[length - 1] == ':')
        length--;
    for (int32_t id = 0; id < 3; id++) {
        if ((int32_t)std::strlen(kNames[id]) != length)
            continue;
        int32_t i = 0;
        while (i < length && (scheme.text[i] | 0x20) == kNames[id][i])
            i++;
        if (i == length)
            return id;
    }
    return -1;
}

}  // namespace

int32_t PageView_CheckResourceSecurity(DocumentFrame *frame, int32_t kind, Atom resource_url,
                                       Atom page_url)
{
    int32_t resource = scheme_of(resource_url), page = scheme_of(page_url);
    bool network_page = page == SCHEME_HTTP || page == SCHEME_HTTPS;
    // A network page learns nothing of local files: refused as a failed load.
    if (network_page && resource == SCHEME_FILE)
        return -1;
    if (page != SCHEME_HTTPS || resource == SCHEME_HTTPS)
        return 1;
    // Mixed content: only images may be allowed, and only when value 1 says so.
    PageModuleRegistry *registry = frame && frame->frame_class ? frame->frame_class->page_modules : nullptr;
    if (kind == RESOURCE_IMAGE && registry && registry->mixed_images_allowed)
        return 1;
    EngineContext *ctx = frame && frame->window ? frame->window->context : nullptr;
    if (!ctx || !resource_url)
        return -1;
    Atom_AddRef(resource_url, 1);   // the notice takes the URL over
    int posted = Request_PostError(ctx, 3, 7, frame->window, frame, (HeapHandle)resource_url, 0);
    return posted ? -2 : -1;
}
