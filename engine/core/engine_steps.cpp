// engine_steps.cpp: the engine's own step, the layout-only pass, the window
// step and the dispatch of loads whose headers arrived.
//
// The steps run with the context's step flag set, so that requests posted
// by the work they do wait for the pump instead of waking it again. Each
// part of the engine that keeps time-sliced work reports its next deadline;
// the results are combined by the signed minimum.
#include "engine/base/check.h"
#include "engine/core/engine_steps.h"

#include "engine/base/status.h"
#include "engine/core/browser_window.h"
#include "engine/core/content_registry.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_pump.h"
#include "engine/core/frame_load.h"
#include "engine/net/download_queue.h"
#include "engine/net/http_handler.h"
#include "engine/net/load_request.h"

static int32_t min_delay(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t Engine_TimerDeadline(EngineContext *ctx, int32_t *network_busy)
{
    int32_t busy = 0;
    int32_t delay = Loader_Tick(&ctx->loader, &busy);
    if (network_busy)
        *network_busy = busy;
    return delay;
}

static bool in_ring(const BrowserWindowClass *window_class, const BrowserWindow *window)
{
    const BrowserWindow *first = window_class->ring, *w = first;
    if (!first)
        return false;
    do {
        if (w == window)
            return true;
        w = w->ring_next;
    } while (w != first);
    return false;
}

// Every window of a class ring, each stepped once. A step may destroy
// windows (its own hooks, a listener): the ring is listed first, and each
// window is looked up in the ring again before its step.
static int32_t step_ring(EngineContext *ctx, BrowserWindowClass *window_class)
{
    int32_t delay = ENGINE_NO_DEADLINE;
    BrowserWindow *windows[FRAME_ENGINE_LIMIT];   // each window has a frame: no more windows
    int count = 0;
    BrowserWindow *first = window_class->ring;
    for (BrowserWindow *w = first; w && count < FRAME_ENGINE_LIMIT;) {
        windows[count++] = w;
        w = w->ring_next;
        if (w == first)
            break;
    }
    for (int i = 0; i < count; i++)
        if (in_ring(window_class, windows[i]))
            delay = min_delay(delay, BrowserWindow_Step(ctx, windows[i]));
    return delay;
}

int32_t Engine_NextTimeout(EngineContext *ctx)
{
    ctx->flags |= CONTEXT_IN_ENGINE_STEP;
    int32_t busy = 0;
    int32_t delay = Engine_TimerDeadline(ctx, &busy);
    PageModule *module = ctx->page_modules.module;
    if (module && module->step)
        delay = min_delay(delay, module->step(module));
    delay = min_delay(delay, step_ring(ctx, &ctx->window_class));
    delay = min_delay(delay, step_ring(ctx, &ctx->window_class2));
    delay = min_delay(delay, ExternalContent_Poll(&ctx->external));
    if (ctx->downloads)
        delay = min_delay(delay, DownloadQueue_Schedule(ctx->downloads));
    assert(EngineViewerHooks.plugin_step);
    delay = min_delay(delay, EngineViewerHooks.plugin_step(ctx));
    if (module && module->next_time)
        delay = min_delay(delay, module->next_time(module));
    int32_t network_delay = ctx->settings[SET_NETWORK_DELAY].number;
    if (busy > 0 && network_delay > 0 && delay < network_delay)
        delay = network_delay;
    // Requests waiting for the user interface, or a part that asked to run
    // again, go first whatever the deadlines.
    if (RequestQueue_Count(&ctx->requests, QUEUE_PENDING) > 0)
        delay = 0;
    if (ctx->flags & CONTEXT_RUN_AGAIN) {
        ctx->flags &= ~CONTEXT_RUN_AGAIN;
        delay = 0;
    }
    ctx->flags &= ~CONTEXT_IN_ENGINE_STEP;
    return delay;
}

// The image part of every shown frame's page view (images only), and the
// layout of every frame whose view is laid out: a layout that is not
// finished asks to run again at once.
static void layout_pass_ring(BrowserWindowClass *window_class, int32_t *delay)
{
    BrowserWindow *first = window_class->ring, *w = first;
    if (!first)
        return;
    do {
        if (w->top_frame)
            Frame_ForEach(w->top_frame, 1, [delay](DocumentFrame *f, int entering) {
                if (!entering)
                    return;
                f->repaint_hold++;
                f->state_flags |= FRAME_IN_STEP;
                int32_t d = PageView_StepView(&f->page_view, 1);
                if (d < *delay)
                    *delay = d;
                if (f->viewport.layout.root_box && !(Viewport_Step(&f->viewport) & REFLOW_FINISHED))
                    *delay = 0;
                f->repaint_hold--;
                f->state_flags &= ~FRAME_IN_STEP;
                Viewport_FlushRepaint(f);
            });
        w = w->ring_next;
    } while (w && w != first);
}

int32_t Engine_LayoutPass(EngineContext *ctx)
{
    ctx->flags |= CONTEXT_IN_ENGINE_STEP;
    int32_t delay = ENGINE_NO_DEADLINE;
    layout_pass_ring(&ctx->window_class, &delay);
    layout_pass_ring(&ctx->window_class2, &delay);
    ctx->flags &= ~CONTEXT_IN_ENGINE_STEP;
    return delay;
}

// ---- Window step ------------------------------------------------------------------

// A frame whose load's headers arrived goes to its content handler; a
// load that neither went nor waits ends with reason 5, unless the handler
// has already replaced or ended it.
int BrowserWindow_DispatchFrame(EngineContext *ctx, DocumentFrame *frame)
{
    LoadHandle *load = frame->current_load;
    int result = ctx->dispatch_override ? ctx->dispatch_override(ctx, frame)
                                        : Frame_DispatchLoad(ctx, frame);
    if (result == ST_NOT_FOUND || result == ST_NOT_YET || result == ST_OK)
        return result;
    if (!load || frame->current_load != load)   // the handler already moved or ended it
        return result;
    FrameClass *frame_class = frame->frame_class;
    if (frame_class && frame_class->end_load_hook)
        frame_class->end_load_hook(frame, END_LOAD_NO_HANDLER, 0);
    else
        Frame_EndLoad(frame, END_LOAD_NO_HANDLER);
    return result;
}

int32_t BrowserWindow_Step(EngineContext *ctx, BrowserWindow *window)
{
    if (!window)
        return ENGINE_NO_DEADLINE;
    window->state_flags |= WINDOW_IN_STEP;
    BrowserWindowClass *window_class = window->window_class;
    if (window->all_loads > 0 && window_class && window_class->step_hook &&
        !window_class->step_hook(window)) {
        window->state_flags &= ~WINDOW_IN_STEP;
        return 0;
    }
    if (window->state_flags & WINDOW_MODE_ANSWERED)
        BrowserWindow_ApplyModeAnswers(window);
    int32_t delay = ENGINE_NO_DEADLINE;
    DocumentFrame *top = window->top_frame;
    if (top) {
        Frame_ForEach(top, 0, [&](DocumentFrame *frame, int entering) {
            if (!entering)
                return;
            int32_t next = ENGINE_NO_DEADLINE;
            int state = Frame_Step(frame, &next);
            delay = min_delay(delay, next);
            if (state == 2)
                BrowserWindow_DispatchFrame(ctx, frame);
        });
    }
    if (window->mode == 2)
        (void)BrowserWindow_PostModeNotice(window);
    window->state_flags &= ~WINDOW_IN_STEP;
    return delay;
}

// ---- Dispatch -----------------------------------------------------------------------

// Writes the context's expired-content page as the whole body of the job.
static void serve_expired_page(EngineContext *ctx, LoadJob *job)
{
    const char *page = (const char *)Heap_Lock(ctx->expired_page);
    (void)LoadJob_ServeBody(job, page, Str_Length(page), MEDIA_TEXT_HTML);
    Heap_Unlock(ctx->expired_page);
}

int Frame_ServeExpiredContent(EngineContext *ctx, DocumentFrame *frame)
{
    LoadHandle *load = frame ? frame->current_load : nullptr;
    LoadJob *job = load ? load->job : nullptr;
    if (!job || (job->error != HTTP_LOAD_EXPIRED && job->error != HTTP_LOAD_NOT_CACHED))
        return 0;
    if (!(load->flags & LOAD_HISTORY)) {
        if (job->error == HTTP_LOAD_EXPIRED)
            LoadJob_ClearError(job);
        return 1;
    }
    if (!(job->flags & JOB_HAS_DATA) && job->stream)
        serve_expired_page(ctx, job);
    return 0;
}

int Frame_DispatchLoad(EngineContext *ctx, DocumentFrame *frame)
{
    if (!frame || !frame->current_load || Frame_ServeExpiredContent(ctx, frame))
        return ST_FAIL;
    LoadHandle *load = frame->current_load;
    // A load that ended without bytes has nothing to show, unless it is a
    // composed document: its content is its store's parts.
    bool composed = load->resource_object && LoadHandle_GetContentType(load) == CONTENT_TYPE_PAGE_MAKER;
    if (LoadHandle_IsComplete(load) && load->job && !(load->job->flags & JOB_HAS_DATA) && !composed)
        return ST_FAIL;
    return ContentRegistry_DispatchLoad(&ctx->registries.content, load, frame);
}
