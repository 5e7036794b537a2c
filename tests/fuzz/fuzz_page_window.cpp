// fuzz_page_window.cpp: a window showing a page from memory for the fuzz
// targets.
#include "fuzz_page_window.h"

#include "engine/core/engine_interface.h"
#include "engine/core/engine_pump.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/frame_load.h"
#include "engine/layout/layout.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/net/media_type.h"
#include "engine/paint/paint_view.h"
#include "engine/viewer/viewer.h"
#include "fuzz_host.h"

namespace {

// Drives one window through load, layout, events and closing by repeating FuzzPage_Pump, with the
// caller's FuzzPageWindow carrying the context, window and frame between calls. FuzzPage_Context
// comes first, and the caller fills in the window and frame before FuzzPage_Show. The loops that
// wait for a state are capped by kMostSteps.
constexpr int kMostSteps = 2000;   // engine rounds for a load, a layout or a command

}  // namespace

EngineContext *FuzzPage_Context(void (*install)())
{
    static EngineContext ctx;
    static bool started = false;
    if (!started) {
        Markup_Install();
        Paint_Install();
        Layout_Install();
        Viewer_Install();
        // Runs before the context is initialised, and only on the first call: an install passed
        // later is ignored.
        if (install)
            install();
        FUZZ_CHECK(EngineContext_Init(&ctx) == 1);
        started = true;
    }
    return &ctx;
}

void FuzzPage_Pump(FuzzPageWindow *w, bool *ended)
{
    while (EngineRequest *r = Request_Take(w->ctx)) {
        // The flag is only ever set here, so callers start it at false. The window is compared so
        // that another window's report does not count.
        if (r->kind == REQUEST_WINDOW_STATE && (BrowserWindow *)r->arg[WINDOW_ARG_WINDOW] == w->window &&
            r->arg[WINDOW_STATE_ARG_STATE] == 2)
            *ended = true;
        RequestAnswer answer = {};
        Request_DefaultAnswer(&answer, r);
        // These overrides follow Request_DefaultAnswer, which fills in the answer they change.
        if (r->kind == REQUEST_LOAD || r->kind == REQUEST_OPEN_WINDOW)
            answer.answer = 0;
        if (r->kind == REQUEST_CLOSE_WINDOW)
            answer.answer = 1;
        (void)Request_Complete(w->ctx, r, &answer);
    }
    int32_t delay = Engine_NextTimeout(w->ctx);
    if (delay > 0 && delay != ENGINE_NO_DEADLINE)
        FuzzHost_AdvanceTicks((uint32_t)delay);
}

void FuzzPage_Settle(FuzzPageWindow *w)
{
    bool ended = false;
    PageView *view = &w->frame->page_view;
    for (int steps = 0; (view->page_events && PageList_First(view, view->page_events)) ||
                        RequestQueue_Count(&w->ctx->requests, QUEUE_PENDING) != 0;
         steps++) {
        FUZZ_CHECK(steps < kMostSteps);   // the events never drained
        FuzzPage_Pump(w, &ended);
    }
}

bool FuzzPage_Show(FuzzPageWindow *w, const char *html)
{
    Atom url = Atom_Intern("http://fuzz.test/page.html", 26, 0);
    FUZZ_CHECK(url != nullptr);
    int loaded = Frame_LoadFromMemory(w->frame, url, MEDIA_TEXT_HTML, html, -2, 0);
    Atom_AddRef(url, -1);
    FUZZ_CHECK(loaded == 1);
    // The whole text was handed over at the load, so its data can end before the first round.
    LoadHandle_EndData(w->frame->current_load);
    bool ended = false;
    for (int steps = 0; !ended; steps++) {
        FUZZ_CHECK(steps < kMostSteps);   // the load never ended
        FuzzPage_Pump(w, &ended);
    }
    if (!w->frame->viewport.layout.root_box || !w->frame->documents.current)
        return false;
    // A delay of 0 asks for another pass at once; starting from 0 makes at least one pass run.
    int32_t delay = 0;
    for (int passes = 0; delay == 0; passes++) {
        FUZZ_CHECK(passes < kMostSteps);   // the layout never finished
        delay = Engine_LayoutPass(w->ctx);
    }
    return true;
}

void FuzzPage_Close(FuzzPageWindow *w)
{
    BrowserWindow_Close(w->window);
    // Cleared before the last rounds so that requests are not compared with the closed window's
    // pointer.
    w->window = nullptr;
    bool ended = false;
    for (int i = 0; i < 4; i++)
        FuzzPage_Pump(w, &ended);
}
