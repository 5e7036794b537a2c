// fuzz_pages.cpp: shown pages for the fuzz targets (see fuzz_pages.h).
#include "fuzz_pages.h"

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_pump.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/frame_load.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/net/media_type.h"
#include "engine/paint/paint_view.h"
#include "engine/viewer/viewer.h"
#include "fuzz_host.h"
#include "support/document_order.h"
#include "support/interaction_stand_ins.h"
#include "support/raster_display.h"
#include "support/stand_in_window_display.h"
#include "fuzz_assembly.h"

namespace {

// Opens a page in a window that draws to a raster display, lays it out and collects the elements a
// target can act on. FuzzPage_Open runs FuzzPage_Pump until the load ends, then the layout passes,
// and FuzzPage_Settle later drains the events and requests that a target's actions cause.
// FuzzPage_Close undoes the set-up and is needed even when FuzzPage_Open returns false, since the
// window and the context's display slot are in use by then.
constexpr size_t kMostElements = 256;
constexpr int kMostSteps = 2000;   // engine rounds for a load, a layout or a settle

bool idle(FuzzPage *page)
{
    // The event list may be null, so it is tested before its first entry is asked for.
    PageView *view = &page->frame->page_view;
    return !(view->page_events && PageList_First(view, view->page_events)) &&
           RequestQueue_Count(&page->ctx->requests, QUEUE_PENDING) == 0;
}

}  // namespace

// The window display is set up with a pointer to the raster's record. Members are destroyed in
// reverse order, so keeping raster first makes it outlive window.
struct FuzzPageDisplay {
    RasterDisplay raster{FUZZ_PAGE_WIDTH, FUZZ_PAGE_HEIGHT};
    StandInWindowDisplay window;
};

// Defined here, where FuzzPageDisplay is complete, because the page's unique pointer needs the
// full type to delete it.
FuzzPage::FuzzPage() = default;
FuzzPage::~FuzzPage() = default;

EngineContext *FuzzPage_Context()
{
    static EngineContext ctx;
    static bool started = false;
    if (!started) {
        FuzzHost_Assemble(ASSEMBLY_NO_SCRIPTS);
        InteractionStandIns_Install();
        FUZZ_CHECK(EngineContext_Init(&ctx) == 1);
        started = true;
    }
    return &ctx;
}

void FuzzPage_Pump(FuzzPage *page, bool *ended)
{
    while (EngineRequest *r = Request_Take(page->ctx)) {
        // FuzzPage_Close pumps with a null window, and this test keeps a request without a window
        // from matching it.
        if (r->kind == REQUEST_WINDOW_STATE && page->window &&
            (BrowserWindow *)Request_WindowArgs(r)->window == page->window && Request_WindowArgs(r)->value == 2)
            *ended = true;
        RequestAnswer answer = {};
        Request_DefaultAnswer(&answer, r);
        if (r->kind == REQUEST_LOAD || r->kind == REQUEST_OPEN_WINDOW)
            answer.answer = 0;
        if (r->kind == REQUEST_CLOSE_WINDOW)
            answer.answer = 1;
        (void)Request_Complete(page->ctx, r, &answer);
    }
    int32_t delay = Engine_NextTimeout(page->ctx);
    if (delay > 0 && delay != ENGINE_NO_DEADLINE)
        FuzzHost_AdvanceTicks((uint32_t)delay);
}

void FuzzPage_Settle(FuzzPage *page)
{
    bool ended = false;
    for (int steps = 0; !idle(page); steps++) {
        FUZZ_CHECK(steps < kMostSteps);   // the events never drained
        FuzzPage_Pump(page, &ended);
    }
}

bool FuzzPage_Open(FuzzPage *page, EngineContext *ctx, const char *html)
{
    page->ctx = ctx;
    page->display = std::make_unique<FuzzPageDisplay>();
    FUZZ_CHECK(page->display->raster.surface != nullptr);
    StandInWindowDisplay_Init(&page->display->window, &page->display->raster.record);
    // The context keeps a plain pointer to a display the page owns, so the page must be closed
    // before it is destroyed.
    ctx->window_class.displays[0] = &page->display->window.display;
    page->window = BrowserWindow_Create(&ctx->window_class, ctx, nullptr, nullptr, nullptr, nullptr, 0);
    FUZZ_CHECK(page->window != nullptr);
    page->frame = page->window->top_frame;
    Atom url = Atom_Intern("http://fuzz.test/page.html", 26, 0);
    FUZZ_CHECK(url != nullptr);
    int loaded = Frame_LoadFromMemory(page->frame, url, MEDIA_TEXT_HTML, html, -2, 0);
    Atom_AddRef(url, -1);
    FUZZ_CHECK(loaded == 1);
    LoadHandle_EndData(page->frame->current_load);
    bool ended = false;
    for (int steps = 0; !ended; steps++) {
        FUZZ_CHECK(steps < kMostSteps);   // the load never ended
        FuzzPage_Pump(page, &ended);
    }
    if (!page->frame->viewport.layout.root_box || !page->frame->documents.current)
        return false;
    int32_t delay = 0;
    for (int passes = 0; delay == 0; passes++) {
        FUZZ_CHECK(passes < kMostSteps);   // the layout never finished
        delay = Engine_LayoutPass(ctx);
    }
    DocumentTree *tree = &page->frame->documents.current->tree;
    // Walks in document order and keeps elements that have layout data, so text and unrendered
    // elements are passed over. With 300 laid-out elements the first 256 are kept. The list holds
    // plain node pointers and is appended to, so each open expects a fresh FuzzPage.
    for (void *n = Node_FirstChild(tree, tree->heap.root); n && page->elements.size() < kMostElements;
         n = DocumentOrder_Next(tree, n))
        if (Node_IsElement(n) && ((ElementNode *)n)->layout)
            page->elements.push_back(n);
    return !page->elements.empty();
}

void FuzzPage_Close(FuzzPage *page)
{
    if (page->window) {
        (void)Engine_RequestCloseWindow(page->ctx, page->window);
        FuzzPage_Settle(page);
        BrowserWindow_Close(page->window);
        page->window = nullptr;
        bool ended = false;
        for (int i = 0; i < 4; i++)
            FuzzPage_Pump(page, &ended);
    }
    InteractionStandIns_Forget();
    // The context outlives the page, so its slot must not keep pointing at the page's display. The
    // context is null when the page was never opened.
    if (page->ctx)
        page->ctx->window_class.displays[0] = nullptr;
}
