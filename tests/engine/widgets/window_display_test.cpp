// window_display_test.cpp: engine windows on the widget system's display
// against a recording host: one WindowView and root view per window tied
// to the window's host context, child frames in view widgets, geometry and
// painting reaching the host in device pixels, and nothing left behind by
// a window that could not be made.
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/core/focus.h"
#include "engine/core/viewport.h"
#include "engine/widgets/view.h"
#include "engine/widgets/window_display.h"
#include "engine/widgets/widgets.h"
#include "support/browser_window_host.h"
#include "support/display_host.h"
#include "support/heap_count.h"
#include "support/memory_sweep.h"
#include "support/widget_window_fixture.h"

namespace {

class WindowDisplayTest : public WidgetWindowTest {
protected:
    Widget header(void *widget)
    {
        Widget copy = *(Widget *)Heap_Lock((HeapHandle)widget);
        Heap_Unlock((HeapHandle)widget);
        return copy;
    }
    ViewData data(void *view)
    {
        ViewData copy = *(ViewData *)((Widget *)Heap_Lock((HeapHandle)view) + 1);
        Heap_Unlock((HeapHandle)view);
        return copy;
    }
    WindowDisplay *d() { return &window_display.display; }
    // The windows' display record, through which the engine sizes and paints views.
    DisplayRecord *r() { return &system.displays[0]; }
    int32_t child_count(WidgetHandle view)
    {
        ListPool *pool = &((ViewData *)((Widget *)Heap_Lock(view) + 1))->children;
        int32_t count = 0;
        for (int32_t id = pool->head; id; id = ListPool_Next(pool, id))
            count++;
        Heap_Unlock(view);
        return count;
    }
};

TEST_F(WindowDisplayTest, RefusedWithoutAWidgetSystem)
{
    WidgetWindowDisplay other;
    WidgetSystem *none = nullptr;
    WidgetSystem **saved = ctx.widget_system_slot;
    ctx.widget_system_slot = &none;
    EXPECT_EQ(0, WidgetWindowDisplay_Init(&other, &ctx, 0));
    ctx.widget_system_slot = saved;
    EXPECT_EQ(0, WidgetWindowDisplay_Init(&other, &ctx, WIDGET_DISPLAYS));
    EXPECT_EQ(&window_display.display, ctx.window_class.displays[0]);
    EXPECT_EQ(&window_display.display, ctx.window_class2.displays[0]);
}

// Each window owns a WindowView whose root view is its top frame's view,
// draws into the window's host context and takes the host's size.
TEST_F(WindowDisplayTest, EachWindowHasItsOwnRootViewOnItsHostContext)
{
    BrowserWindow *a = open_on_canvas(CANVAS);
    BrowserWindow *b = open_on_canvas(CANVAS + 8);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(2, window_display.windows_live);
    for (auto [window, canvas] : {std::pair{a, CANVAS}, std::pair{b, CANVAS + 8}}) {
        void *root = window->top_frame->view_context;
        ASSERT_NE(nullptr, root);
        ASSERT_NE(nullptr, window->window_view);
        EXPECT_EQ((HeapHandle)root, window->window_view->root_view);
        EXPECT_EQ(window, window->window_view->window);
        EXPECT_EQ(&system.displays[0], window->display_record);
        Widget w = header(root);
        EXPECT_EQ(canvas, w.user_data);
        EXPECT_EQ(CLASS_VIEW, (int)w.widget_class->index);
        EXPECT_EQ((uint32_t)VIEW_ROOT, data(root).kind);
        EXPECT_EQ(window->top_frame, data(root).frame);
        EXPECT_EQ(300, w.rect.width);
        EXPECT_EQ(200, w.rect.height);
        Widget list = header(window->top_frame->frame_view_widget);
        EXPECT_EQ(CLASS_FRAME_LIST, (int)list.widget_class->index);
        EXPECT_EQ(window->window_view, list.owner);
        int32_t width = 0, height = 0;
        r()->get_view_size(root, &width, &height);
        EXPECT_EQ(300, width);
        EXPECT_EQ(200, height);
    }
    EXPECT_NE(a->window_view, b->window_view);
    // The host heard which frame each canvas shows.
    std::vector<HostCall> binds = host.of(HOST_SLOT(bind_frame));
    ASSERT_EQ(2u, binds.size());
    EXPECT_EQ(std::vector<intptr_t>({(intptr_t)CANVAS, (intptr_t)a->top_frame}), binds[0].words);
    EXPECT_EQ(std::vector<intptr_t>({(intptr_t)(CANVAS + 8), (intptr_t)b->top_frame}), binds[1].words);
    close(a);
    EXPECT_EQ(1, window_display.windows_live);
}

// Painting and geometry of a view reach the host at the same slots, in
// device pixels at the window's scale.
TEST_F(WindowDisplayTest, PaintingReachesTheHostInDevicePixels)
{
    BrowserWindow *window = open_on_canvas();
    ASSERT_NE(nullptr, window);
    void *root = window->top_frame->view_context;
    struct Case {
        int32_t scale;
        Rect rect;
        std::vector<intptr_t> device;
    } cases[] = {
        {256, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {512, {10, 20, 30, 40}, {20, 40, 60, 80}},
    };
    for (const Case &c : cases) {
        window->window_view->scale = c.scale;
        host.calls.clear();
        void *gc = r()->begin_paint(root, &c.rect);
        ASSERT_EQ((void *)host.paint_context, gc) << c.scale;
        r()->fill_rect(root, gc, &c.rect, 0x123456);
        r()->end_paint(root, gc);
        std::vector<HostCall> begins = host.of(HOST_SLOT(begin_paint));
        ASSERT_EQ(1u, begins.size());
        EXPECT_EQ(std::vector<intptr_t>({(intptr_t)CANVAS, c.device[0], c.device[1], c.device[2], c.device[3]}),
                  begins[0].words);
        std::vector<HostCall> fills = host.of(HOST_SLOT(fill_rect));
        ASSERT_EQ(1u, fills.size()) << c.scale;
        EXPECT_EQ(1u, host.of(HOST_SLOT(end_paint)).size());
    }
    window->window_view->scale = 256;
    // Outside the view nothing is painted.
    Rect outside = {400, 300, 10, 10};
    host.calls.clear();
    EXPECT_EQ(nullptr, r()->begin_paint(root, &outside));
    EXPECT_TRUE(host.of(HOST_SLOT(begin_paint)).empty());
    // A frame without a view measures nothing and asks the host nothing.
    DocumentFrame *top = window->top_frame;
    void *view = top->view_context;
    top->view_context = nullptr;
    host.calls.clear();
    Viewport_QuerySize(&top->viewport, 1);
    top->view_context = view;
    EXPECT_EQ(0, top->viewport.view_width);
    EXPECT_EQ(0, top->viewport.view_height);
    EXPECT_TRUE(host.calls.empty());
}

// A host whose size changes after the window was made (a canvas made
// later): syncing the top frame's view size gives the root view the new
// size, and painting reaches the host in all of it.
TEST_F(WindowDisplayTest, RootViewTakesTheHostsSizeWhenTheFrameSyncs)
{
    host.view_width = host.view_height = 0;
    BrowserWindow *window = open_on_canvas();
    ASSERT_NE(nullptr, window);
    void *root = window->top_frame->view_context;
    Rect rect = {100, 50, 20, 20};
    EXPECT_EQ(nullptr, r()->begin_paint(root, &rect));
    host.view_width = 300;
    host.view_height = 200;
    Frame_SyncViewSize(window->top_frame);
    EXPECT_EQ(300, header(root).rect.width);
    EXPECT_EQ(200, header(root).rect.height);
    host.calls.clear();
    void *gc = r()->begin_paint(root, &rect);
    ASSERT_EQ((void *)host.paint_context, gc);
    r()->fill_rect(root, gc, &rect, 0x123456);
    r()->end_paint(root, gc);
    EXPECT_EQ(1u, host.of(HOST_SLOT(fill_rect)).size());
}

// A frameset shown by the top frame: two columns (60 pixels and the rest,
// a 4-pixel border between them) over one row. Each time the top frame's
// view size is synced, the cells and the border take the new size.
TEST_F(WindowDisplayTest, FramesetCellsFollowTheViewSize)
{
    BrowserWindow *window = open_on_canvas();
    ASSERT_NE(nullptr, window);
    DocumentFrame *top = window->top_frame;
    DocumentFrame *left = child(top, false), *right = child(top, false);
    ASSERT_TRUE(left && right);
    auto root = (WidgetHandle)top->view_context;
    int32_t first_cell = child_count(root);   // after the scroll bars
    for (void *cell : {left->view_context, right->view_context})
        ASSERT_EQ(1, View_AddChild(root, (WidgetHandle)cell));
    ASSERT_EQ(1, View_CreateFrameBorder(root, 1));
    ListPool *children = &((ViewData *)((Widget *)Heap_Lock(root) + 1))->children;
    WidgetHandle border = nullptr;
    for (int32_t id = children->head; id; id = ListPool_Next(children, id))
        ListPool_GetData(children, id, &border);   // the last one
    Heap_Unlock(root);
    int64_t bytes = (int64_t)sizeof(FramesetGrid) + 3 * (int64_t)sizeof(FramesetCell);
    HeapHandle layout = Heap_AllocHandle(bytes, 1);
    ASSERT_NE(nullptr, layout);
    auto *grid = (FramesetGrid *)Heap_Lock(layout);
    Mem_Set(grid, 0, (int32_t)bytes);
    *grid = {0, 2, 1, 4};
    Frameset_Cells(grid)[0] = {60, FRAME_UNIT_PIXELS, {}, 0, 0};
    Frameset_Cells(grid)[1] = {1, FRAME_UNIT_RELATIVE, {}, 0, 0};
    Frameset_Cells(grid)[2] = {1, FRAME_UNIT_RELATIVE, {}, 0, 0};
    Heap_Unlock(layout);
    auto *root_data = (ViewData *)((Widget *)Heap_Lock(root) + 1);
    root_data->frameset_layout = layout;
    root_data->first_cell = first_cell;
    Heap_Unlock(root);
    const struct {
        int32_t width, height;
        Rect left, right, border;
    } sizes[] = {
        {300, 200, {0, 0, 60, 200}, {64, 0, 236, 200}, {60, 0, 4, 200}},
        {400, 150, {0, 0, 60, 150}, {64, 0, 336, 150}, {60, 0, 4, 150}},
    };
    for (const auto &c : sizes) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        host.view_width = c.width;
        host.view_height = c.height;
        Frame_SyncViewSize(top);
        for (auto [cell, want] : {std::pair{(void *)left->view_context, c.left},
                                  std::pair{(void *)right->view_context, c.right}, std::pair{(void *)border, c.border}}) {
            Rect r = header(cell).rect;
            EXPECT_EQ((std::vector<int32_t>{want.x, want.y, want.width, want.height}),
                      (std::vector<int32_t>{r.x, r.y, r.width, r.height}));
        }
        EXPECT_EQ(60, data(left->view_context).requested_width);
    }
    View_DestroyFrameset(root);   // frees the layout and the border; the cells stay
    EXPECT_EQ(first_cell, child_count(root));
}

// The window display's frameset operation: the cells it is given become
// the frame view's last children, placed from a copy of the grid (the
// caller frees its own) and following the view's size; a grid that claims
// more tracks than its block holds, or a cell that is not a view, is
// refused; releasing the frameset drops the copy, and closing the window
// leaves no block behind.
TEST_F(WindowDisplayTest, FramesetOperationPlacesTheCellsItIsGiven)
{
    BrowserWindow *window = open_on_canvas();
    ASSERT_NE(nullptr, window);
    DocumentFrame *top = window->top_frame;
    DocumentFrame *left = child(top, false), *right = child(top, false);
    ASSERT_TRUE(left && right);
    auto grid_of = [](int32_t columns, int64_t cells_held) {
        int64_t bytes = (int64_t)sizeof(FramesetGrid) + cells_held * (int64_t)sizeof(FramesetCell);
        HeapHandle layout = Heap_AllocHandle(bytes, 1);
        auto *grid = (FramesetGrid *)Heap_Lock(layout);
        *grid = {0, columns, 1, 4};
        Frameset_Cells(grid)[0] = {60, FRAME_UNIT_PIXELS, {}, 0, 0};
        for (int64_t i = 1; i < cells_held; i++)
            Frameset_Cells(grid)[i] = {1, FRAME_UNIT_RELATIVE, {}, 0, 0};
        Heap_Unlock(layout);
        return layout;
    };
    DocumentFrame *frames[2] = {left, right};
    void *natives[2] = {nullptr, nullptr};
    void *views[2] = {left->view_context, right->view_context};
    void *not_a_view[2] = {left->view_context, top->frame_view_widget};   // the frame list
    HeapHandle short_grid = grid_of(2, 1);   // two columns and a row claimed, one cell held
    EXPECT_EQ(0, d()->set_frameset(d(), window->host_context, top->frame_view_widget, top->view_context, short_grid,
                                   frames, natives, views, 2));
    Heap_FreeHandleAndBlock(short_grid);
    HeapHandle grid = grid_of(2, 3);
    EXPECT_EQ(0, d()->set_frameset(d(), window->host_context, top->frame_view_widget, top->view_context, grid,
                                   frames, natives, not_a_view, 2));
    EXPECT_EQ(nullptr, data(top->view_context).frameset_layout);
    ASSERT_EQ(1, d()->set_frameset(d(), window->host_context, top->frame_view_widget, top->view_context, grid,
                                   frames, natives, views, 2));
    Heap_FreeHandleAndBlock(grid);
    auto root = (WidgetHandle)top->view_context;
    EXPECT_EQ(child_count(root) - 3, data(root).first_cell);   // two cells and a border
    const struct {
        int32_t width, height;
        Rect left, right;
    } sizes[] = {
        {300, 200, {0, 0, 60, 200}, {64, 0, 236, 200}},
        {400, 150, {0, 0, 60, 150}, {64, 0, 336, 150}},
    };
    for (const auto &c : sizes) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        host.view_width = c.width;
        host.view_height = c.height;
        Frame_SyncViewSize(top);
        for (auto [cell, want] : {std::pair{left->view_context, c.left}, std::pair{right->view_context, c.right}}) {
            Rect r = header(cell).rect;
            EXPECT_EQ((std::vector<int32_t>{want.x, want.y, want.width, want.height}),
                      (std::vector<int32_t>{r.x, r.y, r.width, r.height}));
        }
    }
    r()->clear_frameset(window->host_context, top->frame_view_widget, top->view_context);
    EXPECT_EQ(nullptr, data(root).frameset_layout);
    EXPECT_EQ(-1, data(root).first_cell);
    // A frameset still set when the window closes goes with its view.
    grid = grid_of(2, 3);
    ASSERT_EQ(1, d()->set_frameset(d(), window->host_context, top->frame_view_widget, top->view_context, grid,
                                   frames, natives, views, 2));
    Heap_FreeHandleAndBlock(grid);
}

TEST_F(WindowDisplayTest, TitlesOfTheTopFrameReachTheHost)
{
    BrowserWindow *window = open_on_canvas();
    ASSERT_NE(nullptr, window);
    Frame_SetTitle(window->top_frame, "Caf\xc3\xa9", 0);
    std::vector<HostCall> titles = host.of(HOST_SLOT(set_title));
    ASSERT_EQ(1u, titles.size());
    EXPECT_EQ((intptr_t)CANVAS, titles[0].words[0]);
    EXPECT_EQ(5, titles[0].words[2]);
}

// Child frames get view widgets under their parent's view, inline or not;
// a frame converts between the two kinds; unloading releases them.
TEST_F(WindowDisplayTest, ChildFramesLiveInViewsUnderTheirParent)
{
    BrowserWindow *window = open_on_canvas();
    ASSERT_NE(nullptr, window);
    DocumentFrame *top = window->top_frame;
    DocumentFrame *framed = child(top, false);
    DocumentFrame *inline_frame = child(top, true);
    ASSERT_NE(nullptr, framed);
    ASSERT_NE(nullptr, inline_frame);
    EXPECT_EQ(2, window_display.views_live);
    DocumentFrame *nested = child(framed, true);
    ASSERT_NE(nullptr, nested);
    EXPECT_EQ(3, window_display.views_live);
    struct Case {
        DocumentFrame *frame;
        void *parent;
        uint32_t kind;
    } cases[] = {
        {framed, top->view_context, VIEW_FRAME},
        {inline_frame, top->view_context, VIEW_INLINE},
        {nested, framed->view_context, VIEW_INLINE},
    };
    for (const Case &c : cases) {
        ViewData v = data(c.frame->view_context);
        EXPECT_EQ(c.kind, v.kind);
        EXPECT_EQ((HeapHandle)top->view_context, v.root);
        EXPECT_EQ(c.frame, v.frame);
        Widget w = header(c.frame->view_context);
        EXPECT_EQ((HeapHandle)c.parent, w.parent);
        EXPECT_EQ(window->window_view, w.owner);
        EXPECT_EQ(0u, w.user_data);   // draws through the root's host context
    }
    EXPECT_EQ(1, d()->convert_view(d(), nullptr, top->view_context, nullptr, framed->view_context, 1));
    EXPECT_EQ((uint32_t)VIEW_INLINE, data(framed->view_context).kind);
    EXPECT_EQ(1, d()->convert_view(d(), nullptr, top->view_context, nullptr, framed->view_context, 0));
    EXPECT_EQ((uint32_t)VIEW_FRAME, data(framed->view_context).kind);
    EXPECT_EQ(0, d()->convert_view(d(), nullptr, nullptr, nullptr, top->view_context, 1));
    // A view of a child that moves stays where the toolkit put it.
    r()->move_child_view(inline_frame->frame_view_widget, inline_frame->view_context, 7, 9);
    EXPECT_EQ(7, header(inline_frame->view_context).rect.x);
    EXPECT_EQ(9, header(inline_frame->view_context).rect.y);
    close(window);
    EXPECT_EQ(0, window_display.views_live);
}

// The engine's resize of a child view: the view widget takes the size
// (negative sizes count 0), the display then answers it for the view and
// the frame's viewport measures from it; the root view is left to its
// window.
TEST_F(WindowDisplayTest, ChildViewsTakeTheSizeTheEngineGives)
{
    BrowserWindow *window = open_on_canvas();
    ASSERT_NE(nullptr, window);
    DocumentFrame *top = window->top_frame;
    DocumentFrame *inline_frame = child(top, true);
    ASSERT_NE(nullptr, inline_frame);
    DisplayRecord *record = &system.displays[0];
    ASSERT_NE(nullptr, record->resize_child_view);
    struct Case {
        int32_t width, height;
        int32_t want_width, want_height;
    } cases[] = {
        {200, 120, 200, 120},
        {200, 120, 200, 120},   // unchanged
        {-5, 30, 0, 30},
        {0, -1, 0, 0},
        {1000, 900, 1000, 900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        record->resize_child_view(inline_frame->frame_view_widget, inline_frame->view_context, c.width, c.height);
        Widget w = header(inline_frame->view_context);
        EXPECT_EQ(c.want_width, w.rect.width);
        EXPECT_EQ(c.want_height, w.rect.height);
        int32_t width = -1, height = -1;
        record->get_view_size(inline_frame->view_context, &width, &height);
        EXPECT_EQ(c.want_width, width);
        EXPECT_EQ(c.want_height, height);
        Viewport_QuerySize(&inline_frame->viewport, 1);
        EXPECT_EQ(c.want_width, inline_frame->viewport.view_width);
        EXPECT_EQ(c.want_height, inline_frame->viewport.view_height);
    }
    Widget root = header(top->view_context);
    record->resize_child_view(nullptr, top->view_context, 10, 10);
    EXPECT_EQ(root.rect.width, header(top->view_context).rect.width);
    EXPECT_EQ(root.rect.height, header(top->view_context).rect.height);
    record->resize_child_view(nullptr, nullptr, 10, 10);   // no view: nothing
    close(window);
}

// The engine's focus moves reach the display's own operation: the frame
// view takes the view focus, the root view gives it back, and the host
// hears each move.
TEST_F(WindowDisplayTest, FocusMovesReachTheDisplaysViews)
{
    BrowserWindow *window = open_on_canvas();
    ASSERT_NE(nullptr, window);
    DocumentFrame *top = window->top_frame;
    DocumentFrame *framed = child(top, false);
    ASSERT_NE(nullptr, framed);
    WindowView *owner = window->window_view;
    Frame_NotifyFocusChange(window, framed, nullptr, top, nullptr);
    EXPECT_EQ((HeapHandle)framed->view_context, owner->focused_view);
    Frame_NotifyFocusChange(window, top, nullptr, framed, nullptr);
    EXPECT_EQ(nullptr, owner->focused_view);
    // {window context, gaining view's host context, widget, reserved, losing view's host context, widget}
    std::vector<std::vector<intptr_t>> heard;
    for (const HostCall &call : host.of(HOST_SLOT(move_focus)))
        heard.push_back(call.words);
    EXPECT_EQ((std::vector<std::vector<intptr_t>>{{(intptr_t)CANVAS, 0, 0, 0, (intptr_t)CANVAS, 0},
                                                  {(intptr_t)CANVAS, (intptr_t)CANVAS, 0, 0, 0, 0}}),
              heard);
    close(window);
}

// Making a frame the active one shows its view alone over the root view's
// area through the display's own operation; clearing it puts it back.
TEST_F(WindowDisplayTest, MaximisingAFrameReachesTheDisplaysViews)
{
    BrowserWindow *window = open_on_canvas();
    ASSERT_NE(nullptr, window);
    DocumentFrame *top = window->top_frame;
    DocumentFrame *framed = child(top, false);
    ASSERT_NE(nullptr, framed);
    // A frame with a document (no layout: any builder) can take the focus.
    int document_stand_in = 0;
    framed->document_load = (LoadHandle *)&document_stand_in;
    framed->page_view.document = &document_stand_in;
    WindowView *owner = window->window_view;
    ASSERT_EQ(1, BrowserWindow_SetActiveFrame(window, framed));
    EXPECT_EQ((HeapHandle)framed->view_context, owner->maximised_view);
    Widget root = header(top->view_context), view = header(framed->view_context);
    EXPECT_EQ(root.rect.width, view.rect.width);
    EXPECT_EQ(root.rect.height, view.rect.height);
    ASSERT_EQ(1, BrowserWindow_SetActiveFrame(window, nullptr));
    EXPECT_EQ(nullptr, owner->maximised_view);
    EXPECT_EQ((HeapHandle)top->view_context, header(framed->view_context).parent);
    framed->document_load = nullptr;
    framed->page_view.document = nullptr;
    close(window);
}

// A window that runs short of memory anywhere on the way is not made and
// leaves no widget, WindowView or handle behind.
TEST_F(WindowDisplayTest, FailedWindowsLeaveNothing)
{
    int64_t handles = HeapHandlesInUse();
    int made = 0;
    int failed = FailEachAllocation([&] {
        BrowserWindow *w = BrowserWindow_Create(&ctx.window_class, &ctx, (void *)CANVAS, nullptr, nullptr,
                                                nullptr, 0);
        if (!w) {
            EXPECT_EQ(0, window_display.windows_live);
            EXPECT_EQ(handles, HeapHandlesInUse());
            return;
        }
        made++;
        BrowserWindow_Close(w);
        EXPECT_EQ(0, window_display.windows_live);
    });
    EXPECT_GT(failed, 0);
    EXPECT_GT(made, 0);
    EXPECT_EQ(handles, HeapHandlesInUse());
}

}  // namespace
