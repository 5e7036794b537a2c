// frameset_view_test.cpp: frameset views of real windows and frames on the
// widget system's display: cells and borders made, placed and removed, the
// borders' look from their neighbouring tracks, their paint (pixels of a
// raster display), dragging a border, nested framesets and the maximised
// cell, and running out of memory while building.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/frameset.h"
#include "engine/widgets/frameset_view.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widget_events.h"
#include "support/heap_count.h"
#include "support/memory_sweep.h"
#include "support/raster_display.h"
#include "support/widget_window_fixture.h"

namespace {

// One track of a grid: its length and its border entry.
struct TrackSpec {
    int32_t value, unit;
    uint32_t colour = FRAMESET_DEFAULT_COLOUR, no_resize = 0, frame_border = 1;
};
constexpr int32_t PX = FRAME_UNIT_PIXELS, PCT = FRAME_UNIT_PERCENT, REL = FRAME_UNIT_RELATIVE;

std::vector<int32_t> Words(const Rect &r) { return {r.x, r.y, r.width, r.height}; }

class FramesetViews : public WidgetWindowTest {
protected:
    BrowserWindow *window = nullptr;
    DocumentFrame *top = nullptr;
    WidgetHandle root = nullptr;

    void SetUp() override
    {
        WidgetWindowTest::SetUp();
        window = open_on_canvas();
        ASSERT_NE(nullptr, window);
        top = window->top_frame;
        root = (WidgetHandle)top->view_context;
    }

    static Widget header(WidgetHandle widget)
    {
        Widget copy = *(Widget *)Heap_Lock(widget);
        Heap_Unlock(widget);
        return copy;
    }
    static ViewData data(WidgetHandle view)
    {
        ViewData copy = *(ViewData *)((Widget *)Heap_Lock(view) + 1);
        Heap_Unlock(view);
        return copy;
    }
    static FrameBorderData border(WidgetHandle widget)
    {
        FrameBorderData copy = *(FrameBorderData *)((Widget *)Heap_Lock(widget) + 1);
        Heap_Unlock(widget);
        return copy;
    }
    static uint32_t class_of(WidgetHandle widget) { return header(widget).widget_class->index; }
    static std::vector<WidgetHandle> children(WidgetHandle view)
    {
        std::vector<WidgetHandle> out;
        ListPool *pool = &((ViewData *)((Widget *)Heap_Lock(view) + 1))->children;
        for (int32_t id = pool->head; id; id = ListPool_Next(pool, id)) {
            WidgetHandle h;
            ListPool_GetData(pool, id, &h);
            out.push_back(h);
        }
        Heap_Unlock(view);
        return out;
    }
    // The frameset's widgets: from the first cell on.
    static std::vector<WidgetHandle> frameset_of(WidgetHandle view)
    {
        std::vector<WidgetHandle> all = children(view);
        int32_t first = data(view).first_cell;
        return first < 0 ? std::vector<WidgetHandle>{} : std::vector<WidgetHandle>(all.begin() + first, all.end());
    }
    static HeapHandle grid(const std::vector<TrackSpec> &columns, const std::vector<TrackSpec> &rows, int32_t width)
    {
        int64_t tracks = (int64_t)(columns.size() + rows.size());
        HeapHandle g = Heap_AllocHandle((int64_t)sizeof(FramesetGrid) + tracks * (int64_t)sizeof(FramesetCell), 1);
        auto *head = (FramesetGrid *)Heap_Lock(g);
        *head = {0, (int32_t)columns.size(), (int32_t)rows.size(), width};
        FramesetCell *cells = Frameset_Cells(head);
        int i = 0;
        for (const auto *list : {&columns, &rows})
            for (const TrackSpec &t : *list)
                cells[i++] = {t.value, t.unit, {t.colour, t.no_resize, t.frame_border}, 0, 0};
        Heap_Unlock(g);
        return g;
    }
    // Views of n new child frames of the frame.
    std::vector<WidgetHandle> cells(DocumentFrame *parent, int n)
    {
        std::vector<WidgetHandle> out;
        for (int i = 0; i < n; i++) {
            DocumentFrame *f = child(parent, false);
            EXPECT_NE(nullptr, f);
            out.push_back(f ? (WidgetHandle)f->view_context : nullptr);
        }
        return out;
    }
    // The display's frameset operation on the view; the caller's grid is freed.
    int set(WidgetHandle view, HeapHandle g, const std::vector<WidgetHandle> &views)
    {
        DisplayRecord *d = &system.displays[0];
        int shown = d->set_frameset(nullptr, nullptr, view, g, nullptr, (DisplayView *)views.data());
        Heap_FreeHandleAndBlock(g);
        return shown;
    }
    void resize(int32_t width, int32_t height)
    {
        host.view_width = width;
        host.view_height = height;
        Frame_SyncViewSize(top);
    }
    static int event(WidgetHandle widget, int kind, int32_t x, int32_t y)
    {
        intptr_t record[8] = {kind, (intptr_t)widget, x, y, 0, 0, 0, 0};
        return header(widget).widget_class->methods.event[kind](widget, record);
    }
    FramesetGrid grid_head(WidgetHandle view)
    {
        HeapHandle layout = data(view).frameset_layout;
        FramesetGrid copy = *(FramesetGrid *)Heap_Lock(layout);
        Heap_Unlock(layout);
        return copy;
    }
    FramesetCell track(WidgetHandle view, int i)
    {
        HeapHandle layout = data(view).frameset_layout;
        FramesetCell copy = Frameset_Cells((FramesetGrid *)Heap_Lock(layout))[i];
        Heap_Unlock(layout);
        return copy;
    }
};

// Event kinds of the widget events.
constexpr int kPenMove = 2, kPenDown = 4, kPenUp = 5;

// 2 columns by 3 rows: 6 cells in row order, 1 vertical and 2 horizontal
// borders placed between them; clearing takes the 9 widgets out, destroys
// the borders and leaves the heap as it was. With no border width the
// borders stay hidden and the cells touch.
TEST_F(FramesetViews, CellsAndBordersArePlacedAndRemoved)
{
    std::vector<WidgetHandle> views = cells(top, 6);
    const size_t before_children = children(root).size() - 6;   // the cells were made under the root
    const struct {
        int32_t border;
        std::vector<Rect> cells, borders;
    } cases[] = {
        {6,
         {{0, 0, 100, 40}, {106, 0, 194, 40}, {0, 46, 100, 102}, {106, 46, 194, 102}, {0, 154, 100, 46},
          {106, 154, 194, 46}},
         {{100, 0, 6, 200}, {0, 40, 300, 6}, {0, 148, 300, 6}}},
        {0,
         {{0, 0, 100, 40}, {100, 0, 200, 40}, {0, 40, 100, 114}, {100, 40, 200, 114}, {0, 154, 100, 46},
          {100, 154, 200, 46}},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("border " + std::to_string(c.border));
        int64_t handles = HeapHandlesInUse();
        ASSERT_EQ(1, set(root, grid({{100, PX}, {1, REL}}, {{40, PX}, {1, REL}, {46, PX}}, c.border), views));
        std::vector<WidgetHandle> made = frameset_of(root);
        ASSERT_EQ(9u, made.size());
        EXPECT_EQ(before_children, (size_t)data(root).first_cell);
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(views[i], made[i]);
            EXPECT_EQ(Words(c.cells[i]), Words(header(made[i]).rect)) << "cell " << i;
        }
        for (int i = 6; i < 9; i++) {
            ASSERT_EQ((uint32_t)CLASS_FRAME_BORDER, class_of(made[i]));
            EXPECT_EQ(i == 6, (border(made[i]).flags & BORDER_VERTICAL) != 0);
            EXPECT_EQ(c.border > 0, (header(made[i]).flags & WIDGET_VISIBLE) != 0);
            if (c.border > 0) {
                EXPECT_EQ(i == 6 ? 0 : i - 7, border(made[i]).index);
                EXPECT_EQ(Words(c.borders[i - 6]), Words(header(made[i]).rect)) << "border " << i - 6;
            }
        }
        // One frameset at a time: building again is refused and changes nothing.
        int64_t held = HeapHandlesInUse();
        HeapHandle again = grid({{1, REL}}, {{1, REL}}, 0);
        EXPECT_EQ(0, View_BuildFrameset(root, again, views.data()));
        Heap_FreeHandleAndBlock(again);
        EXPECT_EQ(held, HeapHandlesInUse());
        EXPECT_EQ(made, frameset_of(root));
        View_ClearFrameset(root);
        EXPECT_EQ(before_children, children(root).size());
        EXPECT_EQ(nullptr, data(root).frameset_layout);
        EXPECT_EQ(-1, data(root).first_cell);
        EXPECT_EQ(handles, HeapHandlesInUse());
        for (WidgetHandle v : views)   // the cells live on for their frames
            ASSERT_EQ(1, View_AddChild(root, v));
    }
}

// A border is raised when either neighbour has a frame border and may not
// be resized (and is disabled) when either neighbour says so; it takes
// the colour of the track before it.
TEST_F(FramesetViews, BordersTakeTheirLookFromTheNeighbouringTracks)
{
    std::vector<WidgetHandle> views = cells(top, 4);
    TrackSpec a = {1, REL, 0x112233, 0, 1}, b = {1, REL, 0x445566, 0, 0}, c = {1, REL, 0x778899, 1, 0},
              d = {1, REL, 0xaabbcc, 0, 0};
    ASSERT_EQ(1, set(root, grid({a, b, c, d}, {{1, REL}}, 4), views));
    std::vector<WidgetHandle> made = frameset_of(root);
    ASSERT_EQ(7u, made.size());
    const struct {
        uint32_t colour;
        bool raised, no_resize;
    } want[] = {{0x112233, true, false}, {0x445566, false, true}, {0x778899, false, true}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE("border " + std::to_string(i));
        FrameBorderData got = border(made[4 + i]);
        EXPECT_EQ(want[i].colour, got.colour);
        EXPECT_EQ(want[i].raised, (got.flags & BORDER_RAISED) != 0);
        EXPECT_EQ(want[i].no_resize, (got.flags & BORDER_NO_RESIZE) != 0);
        EXPECT_EQ(want[i].no_resize, (header(made[4 + i]).flags & WIDGET_DISABLED) != 0);
    }
    // A border that may not be resized does not take the pen.
    EXPECT_EQ(0, event(made[5], kPenDown, 1, 10));
    EXPECT_EQ(nullptr, window->window_view->capture);
    EXPECT_EQ(0u, grid_head(root).fixed);
    // Properties answer 1 for their codes only.
    WidgetProperty other = {{PROPERTY_SCROLL, 1}};
    EXPECT_EQ(0, Widget_SetProperty(made[4], &other));
}

// Paint: the colour, and for a raised border the light, shadow and dark
// lines along its length (by width); a flat border is white.
TEST_F(FramesetViews, BordersPaintTheirLinesOrWhite)
{
    RasterDisplay raster(300, 200);
    host.array.fill_rect = raster.record.fill_rect;
    ASSERT_EQ(1, View_CreateFrameBorder(root, 1));
    ASSERT_EQ(1, View_CreateFrameBorder(root, 0));
    std::vector<WidgetHandle> all = children(root);
    WidgetHandle vertical = all[all.size() - 2], horizontal = all.back();
    const uint32_t C = 0x3050a0, L = 0xc0c0c0, S = 0x808080, D = 0, W = 0xffffff;   // the look's lines
    const struct {
        int32_t width;
        bool raised;
        std::vector<uint32_t> across;
    } cases[] = {
        {1, true, {C}},
        {2, true, {C, D}},
        {3, true, {L, C, D}},
        {4, true, {L, C, S, D}},
        {6, true, {L, C, C, C, S, D}},
        {6, false, {W, W, W, W, W, W}},
    };
    for (const auto &c : cases) {
        for (WidgetHandle b : {vertical, horizontal}) {
            bool is_vertical = b == vertical;
            SCOPED_TRACE(std::to_string(c.width) + (c.raised ? " raised " : " flat ") +
                         (is_vertical ? "vertical" : "horizontal"));
            Rect all_area = {0, 0, 300, 200};
            Rect black = all_area;
            raster.record.fill_rect(nullptr, nullptr, &black, 0x010101);
            const WidgetMethods &m = header(b).widget_class->methods;
            m.move(b, 20, 30);
            m.resize(b, is_vertical ? c.width : 50, is_vertical ? 50 : c.width);
            m.show(b, 1);
            WidgetProperty colour = {{PROPERTY_BORDER_COLOUR, (int32_t)C}};
            WidgetProperty raised = {{PROPERTY_BORDER_RAISED, c.raised}};
            ASSERT_EQ(1, Widget_SetProperty(b, &colour));
            ASSERT_EQ(1, Widget_SetProperty(b, &raised));
            Widget_PaintNow(root, (DisplayGc)host.paint_context, b);
            for (int32_t i = 0; i < c.width; i++)
                for (int32_t along : {0, 25, 49}) {
                    int32_t x = is_vertical ? 20 + i : 20 + along, y = is_vertical ? 30 + along : 30 + i;
                    EXPECT_EQ(c.across[i], raster.Pixel(x, y)) << "at " << i << " across, " << along << " along";
                }
            // Nothing outside the border.
            EXPECT_EQ(0x010101u, raster.Pixel(is_vertical ? 20 + c.width : 19, is_vertical ? 30 : 29));
            m.show(b, 0);
        }
    }
    for (WidgetHandle b : {vertical, horizontal}) {
        View_RemoveChild(root, b);
        View_RemoveControl(root, b);
        Widget_Destroy(b);
    }
}

// Dragging the vertical border right by 10 in two moves of 5 widens the
// left column by 10 (the press point is kept in the moved border's own
// coordinates); the pen up restores the previous capture and makes the
// columns pixel sizes. A move that would leave a column under one pixel
// changes nothing; hiding a dragged border ends the drag.
TEST_F(FramesetViews, DraggingABorderResizesItsNeighbours)
{
    std::vector<WidgetHandle> views = cells(top, 4);
    ASSERT_EQ(1, set(root, grid({{100, PX}, {1, REL}}, {{50, PCT}, {50, PCT}}, 6), views));
    std::vector<WidgetHandle> made = frameset_of(root);
    ASSERT_EQ(6u, made.size());
    WidgetHandle bar = made[4], row_border = made[5];
    WindowView *wv = window->window_view;
    wv->capture = row_border;   // some earlier capture
    ASSERT_EQ(1, event(bar, kPenDown, 2, 50));
    EXPECT_EQ(bar, wv->capture);
    EXPECT_EQ(row_border, wv->previous_capture);
    EXPECT_EQ(1u, grid_head(root).fixed);
    EXPECT_EQ(0, event(bar, kPenDown, 2, 50));   // already holding the pen
    // Pen x in view coordinates 107, then 112: 7 in the border each time.
    for (int32_t pen : {107, 112}) {
        int32_t local = pen - header(bar).rect.x;
        ASSERT_EQ(1, event(bar, kPenMove, local, 50));
    }
    EXPECT_EQ((std::vector<int32_t>{110, 0, 6, 200}), Words(header(bar).rect));
    EXPECT_EQ((std::vector<int32_t>{0, 0, 110, 97}), Words(header(views[0]).rect));
    EXPECT_EQ((std::vector<int32_t>{116, 0, 184, 97}), Words(header(views[1]).rect));
    EXPECT_EQ((std::vector<int32_t>{116, 103, 184, 97}), Words(header(views[3]).rect));
    // Too far either way: nothing moves.
    for (int32_t local : {2 - 110, 2 + 184}) {
        ASSERT_EQ(1, event(bar, kPenMove, local, 50));
        EXPECT_EQ((std::vector<int32_t>{110, 0, 6, 200}), Words(header(bar).rect));
        EXPECT_EQ(110, header(views[0]).rect.width);
        EXPECT_EQ(184, header(views[1]).rect.width);
    }
    ASSERT_EQ(1, event(bar, kPenUp, 2, 50));
    EXPECT_EQ(row_border, wv->capture);
    EXPECT_EQ(0u, grid_head(root).fixed);
    for (auto [i, value] : {std::pair{0, 110}, std::pair{1, 184}}) {
        EXPECT_EQ(value, track(root, i).value);
        EXPECT_EQ(PX, track(root, i).unit);
    }
    for (int i : {2, 3})   // the rows keep their percentages
        EXPECT_EQ(PCT, track(root, i).unit);
    // Moves and pen up without the capture are not the border's.
    EXPECT_EQ(0, event(bar, kPenMove, 20, 50));
    EXPECT_EQ(0, event(bar, kPenUp, 20, 50));
    // A horizontal border moves the rows; hidden mid-drag, it lets go.
    wv->capture = nullptr;
    ASSERT_EQ(1, event(row_border, kPenDown, 10, 3));
    ASSERT_EQ(1, event(row_border, kPenMove, 10, 13));
    EXPECT_EQ(107, header(views[0]).rect.height);
    header(row_border).widget_class->methods.show(row_border, 0);
    EXPECT_EQ(nullptr, wv->capture);
}

// Page calls seen while the pen drags a border through the entry points.
int page_calls = 0;
void no_key(const PageTarget *, uint32_t, uint32_t, uint32_t, int32_t) { page_calls++; }
void no_move(const PageTarget *, int32_t, int32_t, uint32_t, int32_t) { page_calls++; }
void no_press(const PageTarget *, int32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t) { page_calls++; }
void no_wheel(const PageTarget *, int32_t, int32_t, uint32_t, uint32_t, uint32_t, int32_t) { page_calls++; }
void no_pointer8(const PageTarget *, int32_t, int32_t, int32_t, uint32_t, int32_t) { page_calls++; }
void no_pick(const PageTarget *) { page_calls++; }
const WidgetPageInput counting_page = {no_key,   no_key,   no_move,  no_move,     no_press,
                                       no_press, no_wheel, no_press, no_pointer8, no_press, no_pick};

// The pen as the page canvas sends it (Widget_PenDown, Widget_PenMove,
// Widget_PenUp on the window's target, root view coordinates): a press on
// the vertical border of 2 columns by 1 row is the border's, the moves
// follow it through its capture even where the pen leaves it, and the
// pen up leaves the left column 10 wider in pixels. Pressing beside the
// border goes to the page of the cell instead; the border stays.
TEST_F(FramesetViews, APenDragThroughTheEntryPointsMovesABorder)
{
    std::vector<WidgetHandle> views = cells(top, 2);
    ASSERT_EQ(1, set(root, grid({{100, PX}, {1, REL}}, {{1, REL}}, 4), views));
    std::vector<WidgetHandle> made = frameset_of(root);
    ASSERT_EQ(3u, made.size());
    WidgetHandle bar = made[2];
    ASSERT_EQ((std::vector<int32_t>{100, 0, 4, 200}), Words(header(bar).rect));
    WidgetEvent_SetPageInput(&counting_page);
    page_calls = 0;
    PageTarget target = {};
    target.kind = PAGE_TARGET_WINDOW;
    target.context = &ctx;
    target.window = window;
    WindowView *wv = window->window_view;
    ASSERT_EQ(1, Widget_PenDown(&target, 102, 50, 1, 0, 0, 0));
    EXPECT_EQ(bar, wv->capture);
    for (int32_t x : {107, 112})
        ASSERT_EQ(1, Widget_PenMove(&target, x, 150, 0, 0));
    EXPECT_EQ((std::vector<int32_t>{110, 0, 4, 200}), Words(header(bar).rect));
    EXPECT_EQ((std::vector<int32_t>{0, 0, 110, 200}), Words(header(views[0]).rect));
    EXPECT_EQ((std::vector<int32_t>{114, 0, 186, 200}), Words(header(views[1]).rect));
    ASSERT_EQ(1, Widget_PenUp(&target, 112, 150, 1, 0, 0, 0));
    EXPECT_EQ(nullptr, wv->capture);
    for (auto [i, value] : {std::pair{0, 110}, std::pair{1, 186}}) {
        EXPECT_EQ(value, track(root, i).value);
        EXPECT_EQ(PX, track(root, i).unit);
    }
    EXPECT_EQ(0, page_calls);
    // Beside the border the press is the cell's page's, in the cell's coordinates.
    Widget_PenDown(&target, 50, 50, 1, 0, 0, 0);
    Widget_PenUp(&target, 50, 50, 1, 0, 0, 0);
    EXPECT_EQ(2, page_calls);
    EXPECT_EQ(nullptr, wv->capture);
    EXPECT_EQ((std::vector<int32_t>{110, 0, 4, 200}), Words(header(bar).rect));
    WidgetEvent_SetPageInput(nullptr);
}

// A cell that is itself a frameset lays its own cells out inside it and
// follows it; the window's maximised cell is left where it is.
TEST_F(FramesetViews, NestedFramesetsLayOutInTheirCell)
{
    std::vector<WidgetHandle> outer = cells(top, 2);
    DocumentFrame *right_frame = View_Frame(outer[1]);
    ASSERT_NE(nullptr, right_frame);
    std::vector<WidgetHandle> inner = cells(right_frame, 2);
    ASSERT_EQ(1, set(root, grid({{100, PX}, {1, REL}}, {{1, REL}}, 4), outer));
    ASSERT_EQ(1, set(outer[1], grid({{1, REL}}, {{50, PCT}, {1, REL}}, 2), inner));
    const struct {
        int32_t width, height;
        Rect top_cell, bottom_cell, inner_border;
    } sizes[] = {
        {300, 200, {104, 0, 196, 99}, {104, 101, 196, 99}, {0, 99, 196, 2}},
        {400, 100, {104, 0, 296, 49}, {104, 51, 296, 49}, {0, 49, 296, 2}},
    };
    for (const auto &c : sizes) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        resize(c.width, c.height);
        EXPECT_EQ(Words(c.top_cell), Words(header(inner[0]).rect));
        EXPECT_EQ(Words(c.bottom_cell), Words(header(inner[1]).rect));
        EXPECT_EQ(Words(c.inner_border), Words(header(frameset_of(outer[1]).back()).rect));
    }
    // The maximised cell keeps its place while the others move.
    window->window_view->maximised_view = outer[0];
    Rect kept = header(outer[0]).rect;
    Widget_UpdateFrameView(root, 250, 120);
    EXPECT_EQ(Words(kept), Words(header(outer[0]).rect));
    EXPECT_EQ((std::vector<int32_t>{104, 0, 146, 120}), Words(header(outer[1]).rect));
    window->window_view->maximised_view = nullptr;
    View_ClearFrameset(outer[1]);
    View_ClearFrameset(root);
}

// Running out of memory while building leaves the view without a frameset
// or borders, the cells alive and the heap as it was.
TEST_F(FramesetViews, BuildingShortOfMemoryLeavesNothing)
{
    std::vector<WidgetHandle> views = cells(top, 6);
    HeapHandle g = grid({{1, REL}, {1, REL}, {1, REL}}, {{1, REL}, {1, REL}}, 3);
    const size_t count = children(root).size();
    auto borders_in = [&] {
        int n = 0;
        for (WidgetHandle w : children(root))
            n += class_of(w) == CLASS_FRAME_BORDER;
        return n;
    };
    int failures = FailEachAllocation([&] {
        int64_t handles = HeapHandlesInUse();
        if (View_BuildFrameset(root, g, views.data())) {
            EXPECT_EQ(count + 3, children(root).size());
            EXPECT_EQ(3, borders_in());
            View_DestroyFrameset(root);
        } else {
            EXPECT_EQ(nullptr, data(root).frameset_layout);
            EXPECT_EQ(-1, data(root).first_cell);
            EXPECT_EQ(0, borders_in());
            EXPECT_EQ(handles, HeapHandlesInUse());
        }
        std::vector<WidgetHandle> left = children(root);
        for (WidgetHandle v : views)   // cells that left the list go back
            if (std::find(left.begin(), left.end(), v) == left.end())
                EXPECT_EQ(1, View_AddChild(root, v));
        EXPECT_EQ(count, children(root).size());
    });
    EXPECT_GT(failures, 0);
    Heap_FreeHandleAndBlock(g);
}

}  // namespace
