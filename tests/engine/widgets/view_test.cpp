// view_test.cpp: the display's drawing, clipping, geometry and repaint
// operations against a recording host, and the views behind them: visible
// parts, scroll bars, hit testing, pending regions, the overlay pass and
// the pointer sprite.
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/background_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/viewport.h"
#include "engine/image/image.h"
#include "engine/widgets/scroll_bar.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widgets.h"
#include "support/browser_window_host.h"
#include "support/display_host.h"
#include "support/heap_count.h"
#include "support/test_host.h"

namespace {

// What a test's own paint slots record: the slot number stands for the class.
constexpr size_t PAINTED = 0x20000;

// Paint slots take no user argument, so note_paint finds the recording host through this pointer.
// SetUp points it at the fixture's host and TearDown clears it.
RecordingDisplayHost *painting_host = nullptr;

// Stands in for a class's paint method. It appends to the same call list the host entries use, so
// one list gives the order of widget painting and host drawing together.
void note_paint(WidgetHandle widget, DisplayGc, WidgetHandle, int32_t, int32_t)
{
    auto *w = (Widget *)Heap_Lock(widget);
    // Adding the class index to PAINTED keeps the value recognisable later: the overlay test picks
    // out entries with slot >= PAINTED.
    size_t slot = PAINTED + w->widget_class->index;
    Heap_Unlock(widget);
    painting_host->calls.push_back({slot, {(intptr_t)widget}});
}

// Flattens a rectangle in x, y, width, height order, the order in which the host's recorded words
// carry it, so both compare as plain vectors.
std::vector<intptr_t> Words(const Rect &r) { return {r.x, r.y, r.width, r.height}; }

// Builds a widget system, one window view and its root view on top of a recording host. Tests call
// the display's operations or the view functions and then compare what the host recorded or what
// the views queued.
class Views : public EngineTest {
protected:
    RecordingDisplayHost host;
    WidgetSystem system;
    // WidgetSystem_Init is given the address of this pointer, so it is a member that lasts as long
    // as the fixture rather than a local of SetUp.
    WidgetSystem *slot = &system;
    std::unique_ptr<EngineContext> engine{new EngineContext()};
    WindowView *window = nullptr;
    WidgetHandle root = nullptr;
    // Filled by child and control.
    std::vector<WidgetHandle> made;   // destroyed in reverse order
    DisplayRecord *display = nullptr;

    // The value the root view is created with. It turns up as the first word of recorded host
    // calls, which shows that the host gets its own context and not a widget handle.
    static constexpr uintptr_t CANVAS = 0x5000;

    // The order matters: the system needs the engine context, the window view needs an initialised
    // system (its init fails without one), and the root view needs the window.
    void SetUp() override
    {
        EngineTest::SetUp();
        painting_host = &host;
        ASSERT_EQ(1, WidgetSystem_Init(&system, engine.get(), &slot));
        Display_Init(&system.displays[0], &system.plugin_displays[0], &host.array, &host.plugin_array);
        system.host_arrays[0] = &host.array;
        system.host_plugin_arrays[0] = &host.plugin_array;
        // Many expected numbers rest on this width: a view 100 wide with a vertical bar has 90
        // left for its content.
        system.look[LOOK_BAR_WIDTH] = 10;
        display = &system.displays[0];
        // The view size and the clip are in place before the root view is created on this host.
        host.view_width = 300;
        host.view_height = 200;
        host.clip = {0, 0, 300, 200};
        window = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
        ASSERT_NE(nullptr, window);
        ASSERT_EQ(1, WindowView_Init(window, engine.get(), nullptr));
        root = RootView_Create(window, CANVAS, 0);
        ASSERT_NE(nullptr, root);
        // Drops whatever setting up recorded, so a test can compare counts and first entries from
        // an empty list.
        host.calls.clear();
    }
    void TearDown() override
    {
        // Children are made after their parents, so going backwards destroys a nested view before
        // the one that holds it. The root, the window view and the classes follow, since widgets
        // refer to their class.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            Widget_Destroy(*it);
        Widget_Destroy(root);
        WindowView_Free(&window);
        WidgetSystem_FreeClasses(&system);
        painting_host = nullptr;
        EngineTest::TearDown();
    }

    // Leaves the handle locked. Each use has to be paired with Heap_Unlock on the same handle once
    // the pointer is no longer needed.
    Widget *lock(WidgetHandle widget) { return (Widget *)Heap_Lock(widget); }
    ViewData data(WidgetHandle view)
    {
        // A view's data lies directly behind the Widget header in the same block, hence the + 1.
        // The result is a snapshot: changes made to the view afterwards do not show in it, so
        // tests fetch it again.
        ViewData copy = *(ViewData *)(lock(view) + 1);
        Heap_Unlock(view);
        return copy;
    }
    Widget header(WidgetHandle widget)
    {
        // Also a snapshot, taken so that no lock is held while the test goes on.
        Widget copy = *lock(widget);
        Heap_Unlock(widget);
        return copy;
    }

    // A shown child view of the kind at rect (relative to the parent).
    WidgetHandle child(WidgetHandle parent, Rect rect, uint32_t kind = VIEW_FRAME_LISTED)
    {
        WidgetHandle view = Widget_Create(window, CLASS_VIEW);
        EXPECT_NE(nullptr, view);
        // View rectangles are kept in window coordinates, so the parent's origin is added below. A
        // child at {0, 100} in a frame at {100, 0} ends up at {100, 100}.
        Rect at = header(parent).rect;
        Widget *w = lock(view);
        w->parent = parent;
        auto *d = (ViewData *)(w + 1);
        // The parent, kind and root are filled in by hand before View_AddChild and View_SetRect
        // see the view.
        d->kind = kind;
        d->root = root;
        Heap_Unlock(view);
        EXPECT_EQ(1, View_AddChild(parent, view));
        rect.x += at.x;
        rect.y += at.y;
        View_SetRect(view, &rect);
        w = lock(view);
        // The method table is copied out so that the lock is released before show runs on the same
        // handle.
        WidgetMethods methods = w->widget_class->methods;
        Heap_Unlock(view);
        methods.show(view, 1);
        made.push_back(view);
        return view;
    }
    // A visible control of the class in the view at rect.
    WidgetHandle control(WidgetHandle view, int32_t class_index, Rect rect)
    {
        WidgetHandle widget = Widget_Create(window, class_index);
        EXPECT_NE(nullptr, widget);
        Widget *w = lock(widget);
        w->parent = view;
        // Unlike child, this stores the rectangle unshifted: a control's place is relative to its
        // view. The content equals the rectangle, so the control has no border of its own.
        w->rect = w->content = rect;
        // Set directly, without going through the class's show method.
        w->flags |= WIDGET_VISIBLE;
        Heap_Unlock(widget);
        EXPECT_EQ(1, View_AddChild(view, widget));
        made.push_back(widget);
        return widget;
    }
    // Takes an offset as HOST_SLOT gives it and counts the recorded calls to that host entry.
    size_t count(size_t slot_offset) { return host.of(slot_offset).size(); }
};

// ---- Drawing defaults

TEST_F(Views, ClipNarrowedOnlyWhenItReachesOutsideTheView)
{
    // The view covers x 50 to 150 and y 50 to 130 of the window. The clips below are chosen
    // against that box.
    WidgetHandle view = child(root, {50, 50, 100, 80});
    struct Case {
        Rect clip;
        size_t set_clips;   // narrowed and restored, or never touched
        size_t fills;
    } cases[] = {
        {{0, 0, 300, 200}, 2, 1},    // the window's clip: narrowed to the view, then restored
        {{60, 60, 20, 20}, 0, 1},    // already inside the view
        {{0, 0, 40, 40}, 0, 0},      // the view lies outside the clip: nothing drawn
    };
    for (const Case &c : cases) {
        host.calls.clear();
        // The host's current clip is the starting point from which the display decides whether to
        // narrow.
        host.clip = c.clip;
        Rect r = {0, 0, 10, 10};
        display->fill_rect(view, (DisplayGc)1, &r, 0x123456);
        std::vector<HostCall> clips = host.of(HOST_SLOT(set_clip));
        ASSERT_EQ(c.set_clips, clips.size()) << c.clip.x;
        EXPECT_EQ(c.fills, count(HOST_SLOT(fill_rect)));
        if (c.set_clips) {
            // The first two words are the host context and the paint context, so the rectangle
            // starts at word 2.
            EXPECT_EQ(Words({50, 50, 100, 80}), std::vector<intptr_t>(clips[0].words.begin() + 2, clips[0].words.end()));
            EXPECT_EQ(Words(c.clip), std::vector<intptr_t>(clips[1].words.begin() + 2, clips[1].words.end()));
        }
        if (c.fills) {
            // The host gets its context and window coordinates.
            HostCall fill = host.of(HOST_SLOT(fill_rect))[0];
            // The view's origin of 50, 50 has been added. With the second clip this rectangle lies
            // wholly outside it and still reaches the host: the display weighs the view against
            // the clip, not the rectangle being filled.
            EXPECT_EQ(std::vector<intptr_t>({(intptr_t)CANVAS, 1, 50, 50, 10, 10, 0x123456}), fill.words);
        }
        // Holds for all three cases: whether narrowed, left alone or skipped, the host ends with
        // the clip it had before.
        EXPECT_EQ(Words(c.clip), Words(host.clip));
    }
}

TEST_F(Views, TextOfNoLengthCallsNoHostEntry)
{
    DisplayFont font = host.font(16);
    // The argument after the string is its length. It is zero here although the string itself is
    // not empty, so the length alone decides.
    display->draw_text(root, (DisplayGc)1, font, "abc", 0, 0, 0, 0, 30, 16, 0, 0);
    EXPECT_TRUE(host.calls.empty());
    display->draw_text(root, (DisplayGc)1, font, "abc", 3, 0, 4, 5, 30, 16, 0, 0);
    ASSERT_EQ(1u, count(HOST_SLOT(draw_text)));
    // Word 4 is the length, after the context, the paint context, the font and the string.
    EXPECT_EQ(3, host.of(HOST_SLOT(draw_text))[0].words[4]);
}

TEST_F(Views, ImagesScaledToTheWindowScale)
{
    PixelFormatTable table;
    PixelFormatTable_Init(&table);
    ImageFrame frame = {};
    // The frame needs its format table before the format, and its format and size before pixels
    // can be allocated.
    frame.table = &table;
    ImageFrame_SetFormat(&frame, 2);
    ASSERT_EQ(1, ImageFrame_SetSize(&frame, 10, 10));
    ASSERT_EQ(1, ImageFrame_AllocPixels(&frame));
    struct Case {
        // A scale of 256 is one to one, so 128 halves and 512 doubles. rows is how many of the
        // frame's ten rows count as decoded.
        int32_t scale, rows;
        Rect destination;
        int32_t sx, sy;
        std::vector<intptr_t> handed;   // destination, offsets, frame width and height
    } cases[] = {
        {128, 10, {0, 0, 10, 10}, 0, 0, {0, 0, 5, 5, 0, 0, 5, 5}},
        {256, 10, {4, 6, 10, 10}, 2, 3, {4, 6, 10, 10, 2, 3, 10, 10}},
        {512, 10, {4, 6, 4, 4}, 2, 3, {8, 12, 8, 8, 4, 6, 20, 20}},
        // Four rows decoded: at half size two rows are there to draw.
        {128, 4, {0, 0, 10, 10}, 0, 0, {0, 0, 5, 2, 0, 0, 5, 5}},
    };
    for (const Case &c : cases) {
        host.calls.clear();
        window->scale = c.scale;
        // Four complete rows at half size give a destination two high, while the frame height
        // handed on stays 5: the limit applies to what is drawn, not to the image's size.
        frame.rows_complete = c.rows;
        display->draw_image(root, (DisplayGc)1, &frame, &c.destination, c.sx, c.sy);
        std::vector<HostCall> images = host.of(HOST_SLOT(draw_image));
        ASSERT_EQ(1u, images.size()) << c.scale;
        // Skips the context, the paint context and the image pointer. The rest is the destination,
        // the offsets and the frame's size.
        EXPECT_EQ(c.handed, std::vector<intptr_t>(images[0].words.begin() + 3, images[0].words.end())) << c.scale;
        // At one to one the host gets the caller's frame itself. At other scales it gets a
        // different frame, which holds the scaled image.
        EXPECT_EQ(c.scale == 256, images[0].words[2] == (intptr_t)&frame);
    }
    // Tiles: the offset is the grid's from the destination's corner, and a
    // tile never scales to nothing.
    host.calls.clear();
    window->scale = 128;
    frame.rows_complete = 10;
    Rect area = {0, 0, 40, 40};
    // The offset 2, 4 is halved to 1, 2 and the 10 by 10 tile to 5 by 5, while the pair 1, 0
    // arrives unscaled.
    display->draw_image_tiled(root, (DisplayGc)1, &frame, &area, 2, 4, 1, 0);
    std::vector<HostCall> tiles = host.of(HOST_SLOT(draw_image_tiled));
    ASSERT_EQ(1u, tiles.size());
    EXPECT_EQ(std::vector<intptr_t>({0, 0, 20, 20, 1, 2, 1, 0, 5, 5}),
              std::vector<intptr_t>(tiles[0].words.begin() + 3, tiles[0].words.end()));
    // The pixels belong to the test's frame, which is a plain local, so they are released by hand.
    ImageFrame_ReleasePixels(&frame);
}

TEST_F(Views, FocusRectThicknessRoundsUp)
{
    window->scale = 128;
    Rect r = {10, 10, 20, 20};
    // The last argument is the thickness. One at half size would be 0.5, and it is handed on as 1
    // so that the frame does not vanish.
    display->draw_focus_rect(root, (DisplayGc)1, &r, 1);
    std::vector<HostCall> calls = host.of(HOST_SLOT(draw_focus_rect));
    ASSERT_EQ(1u, calls.size());
    // Grown to {9, 9, 22, 22}, scaled to {4, 4, 11, 11}, shrunk by one.
    EXPECT_EQ(std::vector<intptr_t>({(intptr_t)CANVAS, 1, 5, 5, 9, 9, 1}), calls[0].words);
}

TEST_F(Views, ChildInvalidationWaitsForTheFlush)
{
    WidgetHandle view = child(root, {50, 50, 100, 80});
    Rect r = {10, 20, 30, 5};
    // A result of 1 goes with an area queued in the view. The root below returns 0, because its
    // request goes straight to the host.
    EXPECT_EQ(1, display->invalidate_rect(view, &r));
    EXPECT_TRUE(host.calls.empty());
    display->flush_repaint(view);
    std::vector<HostCall> paints = host.of(HOST_SLOT(begin_paint));
    ASSERT_EQ(1u, paints.size());
    // The queued area was in view coordinates. The flush adds the view's origin: 10 + 50 and 20 +
    // 50.
    EXPECT_EQ(std::vector<intptr_t>({(intptr_t)CANVAS, 60, 70, 30, 5}), paints[0].words);
    EXPECT_EQ(1u, count(HOST_SLOT(end_paint)));
    EXPECT_EQ(0u, data(view).pending_count);
    // The root asks the host, in device pixels.
    host.calls.clear();
    // Twice the normal size, so {10, 20, 30, 5} becomes {20, 40, 60, 10}.
    window->scale = 512;
    EXPECT_EQ(0, display->invalidate_rect(root, &r));
    std::vector<HostCall> invalidated = host.of(HOST_SLOT(invalidate_rect));
    ASSERT_EQ(1u, invalidated.size());
    EXPECT_EQ(std::vector<intptr_t>({(intptr_t)CANVAS, 20, 40, 60, 10}), invalidated[0].words);
}

TEST_F(Views, ScrollingAChildCopiesAndQueuesTheUncoveredBands)
{
    WidgetHandle view = child(root, {50, 50, 100, 80});
    struct Case {
        // With this look value set, focus plays no part in scrolling. With it clear, the view's
        // focus decides between a copy and a full repaint.
        int32_t no_focus_frame;
        bool focused;
        int32_t dx, dy;
        size_t copies;
        // Content moved left by 10 uncovers a band 10 wide at the right, 100 - 10 = 90. Moving
        // along both axes makes two copies and queues two bands, which overlap in the corner. In
        // the last case the frame takes 2 on each side, so the band starts at 98 - 10 = 88.
        std::vector<Rect> queued;   // view coordinates
    } cases[] = {
        {1, false, -10, 0, 1, {{90, 0, 10, 80}}},
        {1, false, 10, 5, 2, {{0, 0, 10, 80}, {0, 0, 100, 5}}},
        {1, false, 0, -5, 1, {{0, 75, 100, 5}}},
        {1, false, -100, 0, 0, {{0, 0, 100, 80}}},           // the whole width: repainted
        {0, false, -10, 0, 0, {{0, 0, 100, 80}}},            // focus frames on, not focused
        {0, true, -10, 0, 1, {{88, 2, 10, 76}}},             // focused: inside its frame
    };
    for (const Case &c : cases) {
        host.calls.clear();
        system.look[LOOK_NO_FOCUS_FRAME] = c.no_focus_frame;
        window->focused_view = c.focused ? view : nullptr;
        ((ViewData *)(lock(view) + 1))->pending_count = 0;
        // The queue was emptied under this lock, so areas left by the previous case cannot be
        // counted or merged with the new ones.
        Heap_Unlock(view);
        Rect r = {0, 0, 100, 80};
        display->scroll_rect(view, (DisplayGc)1, &r, c.dx, c.dy);
        // The copying of pixels goes through the host entry named reserved2.
        EXPECT_EQ(c.copies, count(HOST_SLOT(reserved2))) << c.dx << "," << c.dy;
        ViewData d = data(view);
        // Stops here on a mismatch, as the loop below indexes the queue by the expected count.
        ASSERT_EQ(c.queued.size(), d.pending_count) << c.dx << "," << c.dy;
        for (size_t i = 0; i < c.queued.size(); i++)
            EXPECT_EQ(Words(c.queued[i]), Words(d.pending[i].area)) << c.dx << "," << c.dy;
    }
    // The window must not go on naming a view that TearDown is about to destroy.
    window->focused_view = nullptr;
}

TEST_F(Views, SizesAndOffsets)
{
    struct Case {
        // Host sizes are divided by the scale and rounded up: 300 * 256 / 200 = 384, and 301 at
        // double size gives 150.5, so 151. A negative host size passes through unchanged.
        int32_t scale, host_width, width;
    } cases[] = {{256, 300, 300}, {200, 300, 384}, {512, 300, 150}, {512, 301, 151}, {200, -3, -3}};
    for (const Case &c : cases) {
        window->scale = c.scale;
        host.view_width = c.host_width;
        int32_t width = 0, height = 0;
        display->get_view_size(root, &width, &height);
        EXPECT_EQ(c.width, width) << c.scale;
    }
    window->scale = 256;
    WidgetHandle view = child(root, {50, 50, 100, 80});
    // The second argument picks the vertical bar, the third shows it.
    View_ShowScrollBar(view, 1, 1);
    int32_t width = 0, height = 0;
    display->get_view_size(view, &width, &height);
    EXPECT_EQ(90, width);   // less the vertical bar
    EXPECT_EQ(80, height);
    ((ViewData *)(lock(view) + 1))->requested_width = 400;
    Heap_Unlock(view);
    display->get_canvas_size(view, &width, &height);
    // The requested width is also reduced by the visible bar: 400 - 10.
    EXPECT_EQ(390, width);
    EXPECT_EQ(80, height);
    // Both sizes come back as 10 although just the vertical bar is shown, so this reports the
    // look's width and not what is visible.
    display->get_scroll_bar_sizes(view, &width, &height);
    EXPECT_EQ(10, width);
    EXPECT_EQ(10, height);
    // Offsets of a child: from another view's content, or from the screen
    // through the host's answer for the root.
    WidgetHandle other = child(root, {10, 5, 20, 20});
    int32_t x = 0, y = 0;
    // With these flags x is taken from the view's outer right edge, 50 + 100 = 150, not from its
    // content, which ends at 140 because of the bar. The other view's origin is then subtracted.
    EXPECT_EQ(1, display->get_relative_offset(view, other, 4 | 1, &x, &y));
    EXPECT_EQ(150 - 10, x);
    EXPECT_EQ(50 - 5, y);
    // Makes the host's entry report success, which the child's result depends on when no other
    // view is given.
    host.answers[HOST_SLOT(get_relative_offset)] = 1;
    EXPECT_EQ(1, display->get_relative_offset(view, nullptr, 0x42, &x, &y));
    EXPECT_EQ(50, x);
    std::vector<HostCall> asked = host.of(HOST_SLOT(get_relative_offset));
    ASSERT_EQ(1u, asked.size());
    // The host is asked with 0x44 where the caller passed 0x42, so the flags are changed on the
    // way and not simply forwarded.
    EXPECT_EQ(0x44, asked[0].words[2]);
}

TEST_F(Views, ClipSlotsAreRelativeToTheView)
{
    WidgetHandle view = child(root, {50, 50, 100, 80});
    window->scale = 512;
    Rect r = {5, 5, 10, 10};
    display->set_clip(view, (DisplayGc)1, &r);
    // The view's origin is added first and the sum is then scaled: (50 + 5) * 2 = 110, and 10 * 2
    // = 20.
    EXPECT_EQ(Words({110, 110, 20, 20}), Words(host.clip));
    // The view keeps the clip as the caller gave it, in view coordinates and unscaled.
    EXPECT_EQ(Words(r), Words(data(view).saved_clip));
    Rect back;
    display->get_clip(view, (DisplayGc)1, &back);
    EXPECT_EQ(Words(r), Words(back));
    // Painting begins only where the root shows something.
    Rect outside = {300, 0, 10, 10};
    // In the window this area starts at x 350, past the root's right edge at 300, so there is
    // nothing to paint.
    EXPECT_EQ(nullptr, display->begin_paint(view, &outside));
    EXPECT_EQ((DisplayGc)host.paint_context, display->begin_paint(view, &r));
    // Entry 0 is the second request, so the refused one did not reach the host.
    EXPECT_EQ(std::vector<intptr_t>({(intptr_t)CANVAS, 110, 110, 20, 20}), host.of(HOST_SLOT(begin_paint))[0].words);
}

// ---- Views

TEST_F(Views, PendingRegionsMergeAtTheFifth)
{
    WidgetHandle view = child(root, {0, 0, 200, 200});
    // Any widget handle would do for the entries; the view's own scroll bar is at hand.
    WidgetHandle bar = data(view).vertical_bar;
    struct Case {
        Rect fifth;
        // The count left after the fifth area arrives.
        uint32_t pending;
    } cases[] = {{{150, 150, 10, 10}, 2}, {{5, 5, 10, 10}, 1}};
    for (const Case &c : cases) {
        ((ViewData *)(lock(view) + 1))->pending_count = 0;
        Heap_Unlock(view);
        // Four separate squares whose common bounds are {0, 0, 30, 30}, since 20 + 10 = 30. No two
        // touch, so all four stay as entries of their own.
        Rect areas[4] = {{0, 0, 10, 10}, {20, 0, 10, 10}, {0, 20, 10, 10}, {20, 20, 10, 10}};
        for (int i = 0; i < 4; i++)
            View_AddPendingRegion(view, i % 2, bar, &areas[i]);
        EXPECT_EQ(4u, data(view).pending_count);
        // The queue is full, so the four entries become one covering area. A fifth at 150, 150
        // lies outside it and is added as a second entry; one at 5, 5 is already covered and
        // leaves a single entry.
        View_AddPendingRegion(view, 0, nullptr, &c.fifth);
        ViewData d = data(view);
        ASSERT_EQ(c.pending, d.pending_count);
        // Two of the four entries were for a widget, yet the merged one counts as a page region.
        EXPECT_EQ(0u, d.pending[0].is_widget);
        EXPECT_EQ(Words({0, 0, 30, 30}), Words(d.pending[0].area));
    }
    // A widget's area inside a page region is not added.
    Rect inside = {2, 2, 5, 5};
    // Depends on the loop's last case, which leaves one page region of {0, 0, 30, 30} in the
    // queue.
    View_AddPendingRegion(view, 1, bar, &inside);
    EXPECT_EQ(1u, data(view).pending_count);
}

// Reads a scroll bar's own data, which follows its Widget header, and returns just the corner bit
// so that tests can compare with 0 or the flag itself.
uint32_t CornerFlags(WidgetHandle bar)
{
    uint32_t flags = ((ScrollBarData *)((Widget *)Heap_Lock(bar) + 1))->flags;
    Heap_Unlock(bar);
    return flags & SCROLL_BAR_CORNER;
}

TEST_F(Views, ScrollBarsShownTogetherMarkTheCorner)
{
    WidgetHandle view = child(root, {0, 0, 200, 100});
    ViewData d = data(view);
    View_ShowScrollBar(view, 1, 1);
    // One bar alone has no corner to leave free; the mark needs both.
    EXPECT_EQ(0u, CornerFlags(d.vertical_bar));
    EXPECT_EQ(Words({0, 0, 190, 100}), Words(header(view).content));
    View_ShowScrollBar(view, 0, 1);
    EXPECT_EQ(SCROLL_BAR_CORNER, CornerFlags(d.vertical_bar));
    EXPECT_EQ(SCROLL_BAR_CORNER, CornerFlags(d.horizontal_bar));
    EXPECT_EQ(Words({0, 0, 190, 90}), Words(header(view).content));
    // The vertical bar keeps the view's full height of 100 even with the horizontal bar shown. The
    // shared corner is expressed by the flag, not by a shorter rectangle.
    EXPECT_EQ(Words({190, 0, 10, 100}), Words(header(d.vertical_bar).rect));
    View_ShowScrollBar(view, 1, 0);
    EXPECT_EQ(0u, CornerFlags(d.vertical_bar));
    // Hiding one bar takes the mark off both, including the one that stays visible.
    EXPECT_EQ(0u, CornerFlags(d.horizontal_bar));
    // A hidden bar must not be left waiting for the overlay pass.
    EXPECT_EQ(0u, header(d.vertical_bar).flags & WIDGET_PAINT_PENDING);
    // Values reach the bar; a visible bar is queued for repaint.
    display->set_scroll_bar(view, 0x80, 30, 100, 500);
    // Word 0 names the property to fetch; the call fills in the words after it.
    WidgetProperty values = {{PROPERTY_SCROLL}};
    ASSERT_EQ(1, Widget_GetProperty(d.horizontal_bar, &values));
    EXPECT_EQ(30, values.words[1]);
    EXPECT_EQ(500, values.words[3]);
    ViewData after = data(view);
    // The one entry is the horizontal bar's, so hiding the vertical bar left nothing in the queue.
    ASSERT_EQ(1u, after.pending_count);
    EXPECT_EQ(d.horizontal_bar, after.pending[0].widget);
}

TEST_F(Views, HitTestingFindsTheDeepestWidget)
{
    WidgetHandle frameset = child(root, {0, 0, 300, 200});
    WidgetHandle frame = child(frameset, {100, 0, 200, 200});
    WidgetHandle button = control(frame, CLASS_BUTTON, {20, 30, 40, 10});
    WidgetHandle plugin = child(frame, {0, 100, 50, 50}, VIEW_PLUGIN);
    // A view inside the plug-in view. The search has to stop at the plug-in, so the hit at 110,
    // 120 must not return this one.
    child(plugin, {0, 0, 50, 50});
    struct Case {
        // The frame starts at x 100, so 125 is 25 inside it and falls on the button, whose left
        // edge is 20; 119 is 19 and just misses. The point at 310 lies outside the root, which is
        // still the answer when nothing deeper matches.
        int32_t x, y;
        WidgetHandle found;
    } cases[] = {
        {125, 35, button}, {119, 35, frame}, {110, 120, plugin}, {50, 50, frameset}, {310, 50, root},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.found, Widget_HitTest(root, c.x, c.y)) << c.x << "," << c.y;
}

TEST_F(Views, OverlayOrder)
{
    // Gives the scroll bar and list box classes a recording paint method, so their painting shows
    // up in the host's call list.
    WidgetMethods painters = {};
    painters.paint = note_paint;
    WidgetClass_SetMethods(system.classes[CLASS_SCROLL_BAR], &painters);
    WidgetClass_SetMethods(system.classes[CLASS_LIST_BOX], &painters);
    WidgetHandle view = child(root, {50, 50, 100, 80});
    View_ShowScrollBar(view, 1, 1);
    View_ShowScrollBar(root, 0, 1);
    WidgetHandle list = control(view, CLASS_LIST_BOX, {0, 0, 40, 40});
    // The list is a control of the child view. As the window's popup it is painted in the root's
    // pass as well.
    window->popup = list;
    window->focused_view = view;
    // The sprite shows with an image.
    PixelFormatTable table;
    PixelFormatTable_Init(&table);
    ImageFrame arrow = {};
    arrow.table = &table;
    arrow.width = arrow.height = 20;
    // The frame has a size but no pixels, which is enough here because the host records the call.
    ASSERT_NE(nullptr, WidgetSystem_AddSkinImage(&system, system.classes[CLASS_SPRITE], 0, 0, &arrow, 20, 20));
    lock(window->sprite)->flags |= WIDGET_VISIBLE;
    Heap_Unlock(window->sprite);

    // The child view paints its bar, then the focus border, then the open list on top. The root
    // paints its bar, the popup and last the sprite, so the pointer lies over everything; it has
    // no focus border.
    std::vector<size_t> want[2] = {
        {PAINTED + CLASS_SCROLL_BAR, HOST_SLOT(draw_border), PAINTED + CLASS_LIST_BOX},
        {PAINTED + CLASS_SCROLL_BAR, PAINTED + CLASS_LIST_BOX, HOST_SLOT(draw_image)},
    };
    WidgetHandle views[2] = {view, root};
    for (int i = 0; i < 2; i++) {
        Rect all = {0, 0, 300, 200};
        View_MarkOverlays(views[i], &all);
        // The marks are set anew in each round, because the overlay pass clears them, as the check
        // at the end of the loop shows.
        Widget_SetPaintPending(list, 1);
        Widget_AddDirtyRect(list, &all);
        // Cleared after the marking, so that the list holds the overlay pass alone.
        host.calls.clear();
        display->paint_widgets(views[i], (DisplayGc)1);
        std::vector<size_t> order;
        // Clip changes and other host calls are left out, as their number is not what this test is
        // about.
        for (const HostCall &call : host.calls)
            if (call.slot >= PAINTED || call.slot == HOST_SLOT(draw_border) || call.slot == HOST_SLOT(draw_image))
                order.push_back(call.slot);
        EXPECT_EQ(want[i], order) << i;
        EXPECT_EQ(0u, header(list).flags & WIDGET_PAINT_PENDING);
    }
    window->popup = nullptr;
    window->focused_view = nullptr;
}

TEST_F(Views, FocusFrameOnlyOnFocusedFrameViews)
{
    WidgetHandle frame = child(root, {50, 50, 100, 80});
    WidgetHandle plugin = child(root, {0, 0, 40, 40}, VIEW_PLUGIN);
    // An ordinary frame view until the loop names it as the window's maximised view, which alone
    // is what suppresses its frame.
    WidgetHandle maximised = child(root, {0, 100, 40, 40});
    struct Case {
        WidgetHandle view;
        int32_t no_focus_frame;
        size_t frames;
    } cases[] = {
        {frame, 0, 1}, {frame, 1, 0}, {root, 0, 0}, {plugin, 0, 0}, {maximised, 0, 0},
    };
    for (const Case &c : cases) {
        host.calls.clear();
        system.look[LOOK_NO_FOCUS_FRAME] = c.no_focus_frame;
        window->focused_view = c.view;
        // Set for that one case and null for the rest, so the other results do not depend on it.
        window->maximised_view = c.view == maximised ? maximised : nullptr;
        display->paint_widgets(c.view, (DisplayGc)1);
        std::vector<HostCall> borders = host.of(HOST_SLOT(draw_border));
        ASSERT_EQ(c.frames, borders.size());
        if (c.frames) {
            // Between the view's box and its inner box, in the focus colour.
            EXPECT_EQ(Words({50, 50, 100, 80}), std::vector<intptr_t>(borders[0].words.begin() + 2,
                                                                      borders[0].words.begin() + 6));
            // The inner box is the view's box less 2 on each side, which matches the inset used
            // when a focused view scrolls.
            EXPECT_EQ(Words({52, 52, 96, 76}), std::vector<intptr_t>(borders[0].words.begin() + 6,
                                                                      borders[0].words.begin() + 10));
            EXPECT_EQ(131, borders[0].words.back());
        }
    }
    window->maximised_view = nullptr;
    // Losing the focus erases the frame, unless frames are off.
    for (int32_t off : {0, 1}) {
        system.look[LOOK_NO_FOCUS_FRAME] = off;
        window->focused_view = frame;
        ((ViewData *)(lock(frame) + 1))->pending_count = 0;
        Heap_Unlock(frame);
        EXPECT_EQ(1, Widget_HasFocus(frame));
        Widget_Blur(frame);
        EXPECT_EQ(nullptr, window->focused_view);
        // Erasing queues four regions. That is as many as the queue holds before merging, so they
        // stay separate.
        EXPECT_EQ(off ? 0u : 4u, data(frame).pending_count);
    }
    // A plug-in view takes the focus as a control does.
    EXPECT_EQ(0, Widget_Focus(plugin));
    EXPECT_EQ(plugin, window->focused_control);
    EXPECT_EQ(nullptr, window->focused_view);
}

TEST_F(Views, SpriteHotSpotComesFromItsImage)
{
    PixelFormatTable table;
    PixelFormatTable_Init(&table);
    ImageFrame image = {};
    image.table = &table;
    // The image frame has no size of its own; the 20 by 20 passed here is what the sprite's
    // rectangle shows later. It is stored under shape 3.
    HeapHandle skin = WidgetSystem_AddSkinImage(&system, system.classes[CLASS_SPRITE], 3, 0, &image, 20, 20);
    ASSERT_NE(nullptr, skin);
    auto *s = (SkinImage *)Heap_Lock(skin);
    s->hot_x = 4;
    s->hot_y = 6;
    Heap_Unlock(skin);
    // No shape: the hot spot becomes -1, the same value a new window view starts with.
    PointerSprite_SetShape(window, -1);
    EXPECT_EQ(-1, window->hot_spot[0]);
    PointerSprite_SetShape(window, 3);
    EXPECT_EQ(4, window->hot_spot[0]);
    EXPECT_EQ(6, window->hot_spot[1]);
    PointerSprite_MoveTo(window, 100, 100);
    // The hot spot, not the corner, sits at the pointer: 100 - 4 = 96 and 100 - 6 = 94.
    EXPECT_EQ(Words({96, 94, 20, 20}), Words(header(window->sprite).rect));
    // Shown, a move repaints the old and the new place.
    lock(window->sprite)->flags |= WIDGET_VISIBLE;
    Heap_Unlock(window->sprite);
    host.calls.clear();
    PointerSprite_MoveTo(window, 110, 100);
    std::vector<HostCall> invalidated = host.of(HOST_SLOT(invalidate_rect));
    ASSERT_EQ(2u, invalidated.size());
    EXPECT_EQ(std::vector<intptr_t>({(intptr_t)CANVAS, 96, 94, 20, 20}), invalidated[0].words);
    EXPECT_EQ(std::vector<intptr_t>({(intptr_t)CANVAS, 106, 94, 20, 20}), invalidated[1].words);
    // Both places are invalidated first and then flushed together, so the old and the new position
    // are repainted in one go.
    EXPECT_EQ(1u, count(HOST_SLOT(flush_repaint)));
}

TEST_F(Views, InvalidationAreas)
{
    // A child view asks for its whole area, in its own coordinates.
    WidgetHandle view = child(root, {50, 50, 100, 80});
    Widget_Invalidate(view);
    ViewData d = data(view);
    ASSERT_EQ(1u, d.pending_count);
    EXPECT_EQ(Words({0, 0, 100, 80}), Words(d.pending[0].area));
    // A control of the root only within the root's content.
    View_ShowScrollBar(root, 1, 1);
    // The vertical bar leaves the root 290 wide, so this button, which spans 280 to 320, is partly
    // beneath it.
    WidgetHandle button = control(root, CLASS_BUTTON, {280, 10, 40, 10});
    Widget_Invalidate(button);
    std::vector<HostCall> invalidated = host.of(HOST_SLOT(invalidate_rect));
    // The call list has not been cleared since the start, so this also shows that neither the
    // child's request nor showing the bar invalidated anything at the host.
    ASSERT_EQ(1u, invalidated.size());
    // The width is cut from 40 to 10, at the content's edge of 290.
    EXPECT_EQ(std::vector<intptr_t>({(intptr_t)CANVAS, 280, 10, 10, 10}), invalidated[0].words);
    // An open list keeps its whole area and is marked for the overlay pass.
    host.calls.clear();
    // Placed across the same edge as the button, to show that an open list is not cut there.
    WidgetHandle list = control(root, CLASS_LIST_BOX, {280, 50, 40, 10});
    *(uint32_t *)(lock(list) + 1) = 1;
    // The list box's data begins with a 32-bit word; 1 in it makes the list count as open.
    Heap_Unlock(list);
    Widget_Invalidate(list);
    EXPECT_EQ(std::vector<intptr_t>({(intptr_t)CANVAS, 280, 50, 40, 10}), host.of(HOST_SLOT(invalidate_rect))[0].words);
    EXPECT_NE(0u, header(list).flags & WIDGET_PAINT_PENDING);
    EXPECT_EQ(Words({280, 50, 40, 10}), Words(header(list).pending));
}

TEST_F(Views, WindowViewsLeaveNothingBehind)
{
    // Taken after SetUp, so the fixture's own handles are part of the baseline.
    int64_t handles = HeapHandlesInUse();
    WindowView *other = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
    ASSERT_NE(nullptr, other);
    // A surface depth the raster table does not know fails the window view.
    int32_t depth = HostPixelServices.depth;
    // HostPixelServices is shared by the whole program, so the old depth is put back straight
    // after the one call that needs the bad value.
    HostPixelServices.depth = 3;
    EXPECT_EQ(0, WindowView_Init(other, engine.get(), nullptr));
    HostPixelServices.depth = depth;
    // The block from Heap_Alloc is still held at this point, so it does not count as a handle.
    // What the failed init had created must be gone.
    EXPECT_EQ(handles, HeapHandlesInUse());
    // Without a widget system neither.
    std::unique_ptr<EngineContext> bare{new EngineContext()};
    // This context has not been through WidgetSystem_Init.
    EXPECT_EQ(0, WindowView_Init(other, bare.get(), nullptr));
    // The same block is used again after two failures, so a failed init must leave it fit for
    // another try.
    ASSERT_EQ(1, WindowView_Init(other, engine.get(), nullptr));
    EXPECT_EQ(-1, other->hot_spot[0]);
    EXPECT_EQ(256, other->scale);
    Widget sprite = header(other->sprite);
    // The sprite exists from the start but stays hidden until something shows it.
    EXPECT_EQ(0u, sprite.flags & WIDGET_VISIBLE);
    EXPECT_EQ(SPRITE_LAYER, sprite.layer);
    WidgetHandle other_root = RootView_Create(other, 0x6000, 0);
    ASSERT_NE(nullptr, other_root);
    // The sprite is created with the window view, before there is a root. Creating the root makes
    // it the sprite's parent.
    EXPECT_EQ(other_root, header(other->sprite).parent);
    // The root goes before the window view it belongs to, as in TearDown.
    Widget_Destroy(other_root);
    WindowView_Free(&other);
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(handles, HeapHandlesInUse());
}

TEST_F(Views, RootResizeFollowsTheHost)
{
    WidgetHandle frame = child(root, {0, 0, 300, 200});
    WidgetHandle list = control(root, CLASS_LIST_BOX, {0, 0, 40, 40});
    window->popup = list;
    window->maximised_view = frame;
    host.view_width = 500;
    host.view_height = 400;
    // Values that differ from the view size, so the canvas check below can tell which of the two
    // the maximised view was given.
    host.canvas_width = 480;
    host.canvas_height = -1;
    // Rereads the host's view size, resizes the root and the maximised view to it, and closes the
    // popup, whose place no longer fits the new layout.
    RootView_Resize(&window);
    EXPECT_EQ(Words({0, 0, 500, 400}), Words(header(root).rect));
    EXPECT_EQ(Words({0, 0, 500, 400}), Words(header(frame).rect));
    EXPECT_EQ(nullptr, window->popup);
    EXPECT_EQ(0u, header(list).flags & WIDGET_VISIBLE);
    // The maximised view's canvas is its content: it has no host context.
    EXPECT_EQ(500, data(frame).requested_width);
    EXPECT_EQ(400, data(frame).requested_height);
    window->maximised_view = nullptr;
}

TEST_F(Views, FramesetTreesPaintTheirCells)
{
    WidgetHandle frameset = child(root, {0, 0, 300, 200});
    WidgetHandle left = child(frameset, {0, 0, 100, 200});
    WidgetHandle right = child(frameset, {100, 0, 200, 200});
    WidgetHandle inner = child(right, {0, 0, 200, 100});
    HeapHandle layout = Heap_AllocHandle((int64_t)sizeof(FramesetGrid), 1);
    HeapHandle inner_layout = Heap_AllocHandle((int64_t)sizeof(FramesetGrid), 1);
    *(FramesetGrid *)Heap_Lock(layout) = {0, 2, 1, 0};   // two columns, one row
    Heap_Unlock(layout);
    *(FramesetGrid *)Heap_Lock(inner_layout) = {0, 1, 1, 0};
    Heap_Unlock(inner_layout);
    // The outer frameset has left and right as its cells. Right is itself a frameset, with inner
    // as its one cell.
    for (auto [view, block] : {std::pair{frameset, layout}, std::pair{right, inner_layout}}) {
        auto *d = (ViewData *)(lock(view) + 1);
        d->frameset_layout = block;
        d->first_cell = 2;   // after the two scroll bars
        Heap_Unlock(view);
    }
    (void)left;
    (void)inner;
    // A view that shows no frameset paints nothing here.
    Rect all = {0, 0, 300, 200};
    Widget_PaintTree(left, (DisplayGc)1, &all);
    EXPECT_TRUE(host.calls.empty());
    // Only the nested frameset is filled white: the other cell shows a frame.
    Widget_PaintTree(frameset, (DisplayGc)1, &all);
    std::vector<HostCall> fills = host.of(HOST_SLOT(fill_rect));
    ASSERT_EQ(1u, fills.size());
    // The paint context is the one the host handed out, not the 1 passed in, so the fill happens
    // within a paint begun for it.
    EXPECT_EQ(std::vector<intptr_t>({(intptr_t)CANVAS, (intptr_t)host.paint_context, 100, 0, 200, 200, 0xffffff}),
              fills[0].words);
    // An area that misses the nested frameset leaves it alone.
    host.calls.clear();
    // Ends at x 50, while the nested frameset starts at 100.
    Rect left_only = {0, 0, 50, 50};
    Widget_PaintTree(frameset, (DisplayGc)1, &left_only);
    EXPECT_TRUE(host.of(HOST_SLOT(fill_rect)).empty());
    // The layouts are detached before their blocks are freed, so the views destroyed in TearDown
    // hold no handle to them.
    for (WidgetHandle view : {frameset, right}) {
        ((ViewData *)(lock(view) + 1))->frameset_layout = nullptr;
        Heap_Unlock(view);
    }
    Heap_FreeHandleAndBlock(layout);
    Heap_FreeHandleAndBlock(inner_layout);
}

// A secondary display that records what reaches it.
std::vector<std::pair<char, Rect>> mirrored;
// Each entry notes a letter for the operation and the rectangle it got. The lambdas capture
// nothing, so they convert to plain function pointers and have to record into a namespace-level
// vector. The null entries are operations this display does not offer.
const SecondaryOps kMirrorOps = {
    [](void *, const Rect *rect, uint32_t) { mirrored.push_back({'f', *rect}); },
    [](void *, ImageFrame *, const Rect *rect, int32_t, int32_t) { mirrored.push_back({'i', *rect}); },
    nullptr,
    nullptr,
    [](void *, const Rect *clip) { mirrored.push_back({'c', *clip}); },
    nullptr,
};

TEST_F(Views, SecondaryDisplaysRepeatTheDrawing)
{
    // The last field, set to 128 below, is the display's own scale: what reaches it is half the
    // size of what the window draws.
    HeapHandle entry = Heap_AllocHandle((int64_t)sizeof(SecondaryDisplay), 1);
    *(SecondaryDisplay *)Heap_Lock(entry) = {&kMirrorOps, 1, nullptr, 128};
    Heap_Unlock(entry);
    ASSERT_NE(0, ListPool_AddBefore(&window->secondary, 0, &entry));
    mirrored.clear();
    Rect r = {10, 20, 40, 40};
    display->fill_rect(root, (DisplayGc)1, &r, 0);
    // Text shows as a one-pixel bar when the display cannot draw it.
    display->draw_text(root, (DisplayGc)1, host.font(16), "ab", 2, 0, 10, 20, 40, 16, 0, 0);
    ASSERT_EQ(2u, mirrored.size());
    EXPECT_EQ('f', mirrored[0].first);
    EXPECT_EQ(Words({5, 10, 20, 20}), Words(mirrored[0].second));
    // The text box {10, 20, 40, 16} halves to {5, 10, 20, 8}. The bar runs through its middle, at
    // 10 + 8 / 2 = 14.
    EXPECT_EQ(Words({5, 14, 20, 1}), Words(mirrored[1].second));
    // Tiles repeat across the area from the offset.
    mirrored.clear();
    ImageFrame tile = {};
    tile.width = tile.height = 10;
    Rect area = {0, 0, 25, 10};
    // An offset of 5 into a tile 10 wide leaves 5 of the first one, and two whole tiles fill the
    // rest of the 25.
    View_MirrorTiledImage(window, &tile, &area, 5, 0, 1, 0);
    // The entry halves each tile in turn: {0, 0, 5, 10}, {5, 0, 10, 10}, {15, 0, 10, 10}.
    ASSERT_EQ(3u, mirrored.size());
    // Halving rounds down for the position and the size separately: 5 becomes 2 and 15 becomes 7,
    // so the pieces still meet at 2 and at 7.
    EXPECT_EQ(Words({0, 0, 2, 5}), Words(mirrored[0].second));
    EXPECT_EQ(Words({2, 0, 5, 5}), Words(mirrored[1].second));
    EXPECT_EQ(Words({7, 0, 5, 5}), Words(mirrored[2].second));
}

// ---- Views of real windows

class WindowViews : public WindowTest {};

// Written by CountWake and reset by the test that installs it.
int wakes = 0;
void *woken_with = nullptr;
// Takes the place of the context's wake callback, counting the calls and keeping the argument of
// the latest.
void CountWake(void *, void *argument)
{
    wakes++;
    woken_with = argument;
}

TEST_F(WindowViews, ScrollBarsScrollTheFrame)
{
    BrowserWindow *browser = open();
    ASSERT_NE(nullptr, browser);
    DocumentFrame *frame = browser->top_frame;
    RecordingDisplayHost host;
    host.view_width = host.view_height = 100;
    WidgetSystem system;
    WidgetSystem *slot = &system;
    // The widget system is attached to the fixture's shared context through a local pointer, which
    // is why the test detaches it again at the end.
    ASSERT_EQ(1, WidgetSystem_Init(&system, &ctx, &slot));
    Display_Init(&system.displays[0], &system.plugin_displays[0], &host.array, &host.plugin_array);
    system.host_arrays[0] = &host.array;
    auto *window = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
    // Unlike in the tests above, the window view is tied to a real browser window, which is what
    // the wake callback is given later.
    ASSERT_EQ(1, WindowView_Init(window, &ctx, browser));
    WidgetHandle root = RootView_Create(window, 0x5000, 0);
    ASSERT_NE(nullptr, root);
    // Binding a root view hands the frame to the host.
    system.displays[0].bind_frame(root, frame);
    std::vector<HostCall> bound = host.of(HOST_SLOT(bind_frame));
    ASSERT_EQ(1u, bound.size());
    EXPECT_EQ(std::vector<intptr_t>({0x5000, (intptr_t)frame}), bound[0].words);
    EXPECT_EQ(frame, View_Frame(root));

    Viewport *vp = &frame->viewport;
    vp->flags |= VP_ACTIVE;
    // The content is ten times the view in both directions, so positions 30 and 40 are well within
    // range.
    vp->content_width = vp->content_height = 1000;
    vp->view_width = vp->view_height = vp->area_width = vp->area_height = 100;
    // Kept so that the context gets its own callback back before the fixture goes on to use it.
    WakeCallback saved = ctx.wake;
    ctx.wake = WakeCallback{CountWake, nullptr};
    wakes = 0;
    auto *data = (ViewData *)((Widget *)Heap_Lock(root) + 1);
    WidgetHandle vertical = data->vertical_bar, horizontal = data->horizontal_bar;
    // The two bar handles stay valid after the unlock; the data pointer is not used again.
    Heap_Unlock(root);
    WidgetProperty across = {{PROPERTY_SCROLL, 30, 100, 1000}};
    // Gives the horizontal bar a position without scrolling the frame. Word 1 is the position, as
    // in the corner test.
    ASSERT_EQ(1, Widget_SetProperty(horizontal, &across));
    EXPECT_EQ(1, ScrollBar_MoveTo(vertical, 40));
    // Moving the vertical bar scrolled the frame to the positions of both bars, so the horizontal
    // one's 30 arrives together with the 40.
    EXPECT_EQ(30, vp->scroll_x);
    EXPECT_EQ(40, vp->scroll_y);
    // One wake for the move; setting the horizontal bar's values caused none.
    EXPECT_EQ(1, wakes);
    EXPECT_EQ((void *)browser, woken_with);
    ctx.wake = saved;

    Widget_Destroy(root);
    WindowView_Free(&window);
    WidgetSystem_FreeClasses(&system);
    // The slot is a local of this test, so the context must not keep pointing at it after the test
    // returns.
    ctx.widget_system_slot = nullptr;
}

// ---- The background display

using BackgroundViews = WindowViews;

TEST_F(BackgroundViews, RootViewOnDisplayTwoOutlivesTheSet)
{
    WidgetSystem system;
    WidgetSystem *slot = &system;
    ASSERT_EQ(1, WidgetSystem_Init(&system, &ctx, &slot));
    auto *window = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
    ASSERT_EQ(1, WindowView_Init(window, &ctx, nullptr));
    // No background set yet: display 2 cannot be used; display 1 never.
    EXPECT_EQ(nullptr, RootView_Create(window, 1, 2));
    EXPECT_EQ(nullptr, RootView_Create(window, 1, 1));
    // Once the set exists, the same call that failed above succeeds.
    ASSERT_NE(nullptr, BackgroundDisplay_Acquire(&ctx));
    WidgetHandle root = RootView_Create(window, 1, 2);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(BACKGROUND_SCREEN_WIDTH, system.displays[2].screen_width);
    // Released while the root view is still alive, which is the situation the rest of the test is
    // about.
    BackgroundDisplay_Release(&ctx);
    ASSERT_EQ(nullptr, ctx.background_displays);
    // Its operations still reach the copied entries, which do nothing.
    Rect r = {0, 0, 10, 10};
    system.displays[2].fill_rect(root, nullptr, &r, 0);
    // Starting from -1 shows that the call wrote a zero and did not just leave the variable alone.
    int32_t width = -1, height = -1;
    system.displays[2].get_view_size(root, &width, &height);
    EXPECT_EQ(0, width);
    // Destroying the root, too, has to work with the background set already gone.
    Widget_Destroy(root);
    WindowView_Free(&window);
    EXPECT_EQ(nullptr, window);
    WidgetSystem_FreeClasses(&system);
    // As in the scrolling test, the context outlives the local slot and must let go of it.
    ctx.widget_system_slot = nullptr;
}

}  // namespace
