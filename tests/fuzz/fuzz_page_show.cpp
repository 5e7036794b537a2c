// fuzz_page_show.cpp: a page shown through a browser window, for the
// targets that feed whole pages (fuzz_page_show.h says how).
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_pump.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/core/engine_steps.h"
#include "engine/core/frame_load.h"
#include "engine/core/request_queue.h"
#include "engine/core/viewport.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout.h"
#include "engine/layout/reflow.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/markup/scanner.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/paint/paint_view.h"
#include "engine/viewer/viewer.h"
#include "fuzz_host.h"
#include "fuzz_page_show.h"
#include "support/raster_display.h"
#include "support/stand_in_window_display.h"
#include "fuzz_assembly.h"

namespace {


const int32_t kWidths[4] = {240, 480, 1024, 1};
const int32_t kViewHeight = 320;
const int32_t kMostBands = 16;   // painted bands of the view's height

void (*line_view_options)(LayoutView *, InlineViewOptions *);

void small_screen_options(LayoutView *view, InlineViewOptions *o)
{
    if (line_view_options)
        line_view_options(view, o);
    o->view_mode |= VIEW_MODE_SMALL_SCREEN;
}

}  // namespace

EngineContext *FuzzPage_Context()
{
    static EngineContext ctx;
    static bool started = false;
    if (!started) {
        FuzzHost_Assemble(ASSEMBLY_NO_SCRIPTS);
        FUZZ_CHECK(EngineContext_Init(&ctx) == 1);
        FUZZ_CHECK(ctx.markup && ctx.markup->builders);
        line_view_options = InlineLayout_ViewOptions;
        started = true;
    }
    return &ctx;
}

namespace {

void apply_setting(EngineContext *ctx, int field, int32_t number)
{
    EngineSettings record{};
    record.value[field].number = number;
    record.set[field] = 1;
    Settings_Apply(ctx, &record, 0);
}

// One round of the engine as a user interface runs it: every request
// answered as a user taking the preset answers, then the engine's step. A
// wait the engine asks for passes at once on the fuzz clock.
void pump(EngineContext *ctx, BrowserWindow *window, bool *ended)
{
    while (EngineRequest *r = Request_Take(ctx)) {
        if (r->kind == REQUEST_WINDOW_STATE && (BrowserWindow *)Request_WindowArgs(r)->window == window &&
            Request_WindowArgs(r)->value == 2)
            *ended = true;
        RequestAnswer answer = {};
        Request_DefaultAnswer(&answer, r);
        (void)Request_Complete(ctx, r, &answer);
    }
    int32_t delay = Engine_NextTimeout(ctx);
    if (delay > 0 && delay != ENGINE_NO_DEADLINE)
        FuzzHost_AdvanceTicks((uint32_t)delay);
}

}  // namespace

void FuzzPage_Show(EngineContext *ctx, const std::string &page, size_t chunk, uint8_t flags)
{
    // Every piece costs a layout of what has arrived: a page in thousands of
    // one-byte pieces takes a time that grows with the square of its length
    // without being a fault.
    chunk = std::max(chunk, (page.size() + FUZZ_PAGE_MOST_PIECES - 1) / FUZZ_PAGE_MOST_PIECES);
    const int32_t width = kWidths[flags & 3];
    int32_t table_mode = (flags >> 2) & 3;
    apply_setting(ctx, SET_TABLE_MODE, table_mode == 3 ? TABLE_MODE_NORMAL : table_mode);
    ctx->markup->builders->step_budget = (flags & 32) ? 0 : BUILDER_STEP_BUDGET_MS;
    InlineLayout_ViewOptions = (flags & 16) ? small_screen_options : line_view_options;
    FuzzHost_SetTickStep((flags & 64) ? 7 : 0);

    RasterDisplay display(width, kViewHeight);
    FUZZ_CHECK(display.surface != nullptr);
    StandInWindowDisplay window_display;
    StandInWindowDisplay_Init(&window_display, &display.record);
    ctx->window_class.displays[0] = &window_display.display;
    BrowserWindow *window =
        BrowserWindow_Create(&ctx->window_class, ctx, nullptr, nullptr, nullptr, nullptr, 0);
    FUZZ_CHECK(window != nullptr);
    DocumentFrame *top = window->top_frame;

    // The page from memory, written through a handle of our own while the
    // frame reads it through its load.
    Atom url = Atom_Intern("http://fuzz.test/page.html", 26, 0);
    FUZZ_CHECK(url && Frame_LoadFromMemory(top, url, MEDIA_TEXT_HTML, nullptr, -2, 0) == 1);
    Atom_AddRef(url, -1);
    LoadHandle *writer = LoadHandle_Clone(top->current_load);
    FUZZ_CHECK(writer != nullptr);
    bool ended = false;
    for (size_t at = 0; at < page.size();) {
        size_t n = std::min(chunk, page.size() - at);
        FUZZ_CHECK(LoadHandle_WriteData(writer, page.data() + at, (int32_t)n));
        at += n;
        for (int i = 0; i < 4; i++)
            pump(ctx, window, &ended);
    }
    LoadHandle_EndData(writer);
    LoadHandle_Release(writer);
    const size_t most_steps = page.size() * 8 + 1000;
    for (size_t steps = 0; !ended; steps++) {
        FUZZ_CHECK(steps < most_steps);   // the load never ended
        pump(ctx, window, &ended);
    }

    // Images from data: URLs decode; the others fail without a network.
    for (size_t steps = 0; !PageView_ImagesComplete(&top->page_view); steps++) {
        FUZZ_CHECK(steps < most_steps);   // an image never completed
        pump(ctx, window, &ended);
    }

    // The layout pass asks to be run again at once until the layout is done.
    LayoutView *lv = &top->viewport.layout;
    if (lv->root_box) {
        int32_t delay = 0;
        for (size_t passes = 0; delay == 0; passes++) {
            FUZZ_CHECK(passes < most_steps);   // the layout never finished
            delay = Engine_LayoutPass(ctx);
        }
        Viewport *vp = &top->viewport;
        int32_t height = vp->content_height;
        for (int32_t band = 0; band < kMostBands && (band == 0 || (int64_t)band * kViewHeight < height); band++) {
            PixelRect all = {0, 0, display.width, display.height};
            RasterSurface_SetClip(display.surface, &all);
            RasterSurface_FillRect(display.surface, &all, 0xffffff, 0);
            vp->scroll_x = 0;
            vp->scroll_y = band * kViewHeight;
            Paint_View(lv);
        }
    }

    BrowserWindow_Close(window);
    for (int i = 0; i < 4; i++)
        pump(ctx, nullptr, &ended);
    ctx->window_class.displays[0] = nullptr;
    FuzzHost_SetTickStep(0);
}

