// Viewport: sizes, bars, scrolling and its copy path, painting, restoring
// positions and fragments, frame geometry; against the recording layout
// and the fake display.
#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/engine_interface.h"
#include "engine/core/viewport.h"
#include "engine/net/media_type.h"
#include "support/browser_window_host.h"
#include "support/fake_layout.h"

namespace {

// Puts a frame's viewport into a known state, drives it through scrolls, paints, restores and
// unloads, and checks both its own fields and the calls that reached the display and the layout.
// show() sets the content size, prepares the viewport and steps the reflow to its end; the later
// calls depend on that order. The view is 200 by 100 unless a test changes it, so content 400 tall
// scrolls at most 300. A viewport is reset before show() is used on it again, but the call records
// outlive the reset, so tests that count calls clear them by hand.
class ViewportTest : public LayoutWindowTest {
protected:
    // Prepares the frame's view in a scroll mode and lays out content of the size.
    Viewport *show(DocumentFrame *f, int32_t width, int32_t height, uint32_t mode = SCROLL_AUTO)
    {
        Viewport *vp = &f->viewport;
        // Only the mode bits are replaced; other flags on the viewport stay as the test left them.
        vp->flags = (vp->flags & ~VP_SCROLL_MODE) | mode;
        layout.page(f).content_width = width;
        layout.page(f).content_height = height;
        EXPECT_EQ(1, Viewport_Prepare(vp));
        f->state_flags |= FRAME_VIEW_PREPARED;
        EXPECT_EQ((uint32_t)REFLOW_FINISHED, Viewport_Step(vp) & REFLOW_FINISHED);
        return vp;
    }
    // The fragment is passed with its leading '#'. The frame only points at the fixture's load
    // handle, so the handle must outlive the frame's use of it.
    void with_fragment(DocumentFrame *f, const char *fragment)
    {
        ASSERT_EQ(1, LoadHandle_SetFragment(&load.handle, fragment, (int32_t)strlen(fragment), 0));
        f->document_load = &load.handle;
    }
};

TEST_F(ViewportTest, ScrollsStayWithinTheContent)
{
    Viewport *vp = show(top, 200, 400);
    EXPECT_EQ(1, Viewport_ScrollBy(vp, 0, 10000, 1));
    // The limit is the content height less the view height: 400 - 100 = 300. The next call cannot
    // move any further and returns 0, so the result tells whether the position changed.
    EXPECT_EQ(300, vp->scroll_y);
    EXPECT_EQ(0, Viewport_ScrollBy(vp, 0, 10000, 1));
    EXPECT_EQ(1, Viewport_ScrollBy(vp, 0, -10000, 1));
    EXPECT_EQ(0, vp->scroll_y);
    // A delta whose sum would overflow saturates before the limit.
    EXPECT_EQ(1, Viewport_ScrollToPoint(vp, 0, 250, 0));
    EXPECT_EQ(1, Viewport_ScrollBy(vp, 0, 0x7fffffff, 0));
    EXPECT_EQ(300, vp->scroll_y);
}

// The bar over short content, mode by mode: shown only where it always is.
TEST_F(ViewportTest, ShortContentHidesTheBarExceptInModeTwo)
{
    struct Case {
        uint32_t mode;
        bool shown;
    } cases[] = {{SCROLL_AUTO, false}, {SCROLL_ALWAYS, true}, {SCROLL_NEVER_BARS, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        display.bar_width = 10;
        Viewport *vp = show(top, 100, 50, c.mode);
        vp->flags |= VP_VBAR_SHOWN;   // shown for the taller page before
        Viewport_UpdateBarsVFirst(vp, 1);
        EXPECT_EQ(c.shown, (vp->flags & VP_VBAR_SHOWN) != 0);
        // The fake reports -1 when no show or hide call was recorded and 0 after a hide. In mode
        // SCROLL_ALWAYS the bar is already flagged as shown, so no call is expected; the other two
        // modes must hide it.
        EXPECT_EQ(c.shown ? -1 : 0, display.bar_state(top->view_context, DISPLAY_BAR_VERTICAL));
        // Content 50 tall fits the view of 100, so no mode has anywhere to scroll, with or without
        // a bar.
        EXPECT_EQ(0, Viewport_ScrollBy(vp, 0, 10, 1));
        EXPECT_EQ(0, vp->scroll_y);
        Viewport_Reset(vp);
        // The recorded calls outlive the viewport's reset. Left in place, a hide from this case
        // would be read as the next one's.
        display.bar_shows.clear();
    }
}

TEST_F(ViewportTest, ContentTallerThanTheViewShowsTheBarInStep)
{
    display.bar_width = 10;
    Viewport *vp = show(top, 100, 500);
    // Before any bar is shown, the width is already 200 - 10 = 190, so the bar's later appearance
    // does not change the width the content was laid out for.
    EXPECT_EQ(190, vp->view_width);   // the bar's room is off while it is hidden
    Viewport_UpdateBarsVFirst(vp, 1);
    EXPECT_EQ(1, display.bar_state(top->view_context, DISPLAY_BAR_VERTICAL));
    ASSERT_EQ(1, Viewport_ScrollBy(vp, 0, 40, 1));
    const FakeBarCall *set = display.last_set(top->view_context, DISPLAY_BAR_VERTICAL);
    ASSERT_NE(nullptr, set);
    // A scroll passes the bar its new position, 40, together with the full content height, 500.
    EXPECT_EQ(40, set->a);
    EXPECT_EQ(500, set->c);
    // Mode 4 never shows it.
    Viewport_Reset(vp);
    display.bar_shows.clear();
    vp = show(top, 100, 500, SCROLL_NEVER_BARS);
    Viewport_UpdateBarsVFirst(vp, 1);
    EXPECT_EQ(-1, display.bar_state(top->view_context, DISPLAY_BAR_VERTICAL));
}

TEST_F(ViewportTest, ModeSixIgnoresEveryScroll)
{
    // Content larger than the view in both directions leaves room to scroll, so the zeros below
    // can only come from the mode.
    Viewport *vp = show(top, 1000, 1000, SCROLL_NONE);
    EXPECT_EQ(0, Viewport_ScrollBy(vp, 0, 10, 1));
    EXPECT_EQ(0, Viewport_ScrollBy(vp, -5, 0, 0));
    EXPECT_EQ(0, Viewport_ScrollToPoint(vp, 50, 50, 1));
    EXPECT_EQ(0, vp->scroll_x);
    EXPECT_EQ(0, vp->scroll_y);
    // An overflow override takes the place of the mode.
    Viewport_SetOverflow(vp, OVERFLOW_AUTO);
    EXPECT_EQ(SCROLL_AUTO, Viewport_ScrollMode(vp));
    EXPECT_EQ(1, Viewport_ScrollBy(vp, 0, 10, 0));
    // The override works in both directions: it made the viewport scrollable above and now
    // switches scrolling off again.
    Viewport_SetOverflow(vp, OVERFLOW_NONE);
    EXPECT_EQ(SCROLL_NONE, Viewport_ScrollMode(vp));
}

TEST_F(ViewportTest, InactiveViewportIgnoresScrolls)
{
    Viewport *vp = &top->viewport;
    // show() is not called here, so the viewport was never prepared. The height is set by hand to
    // leave something to scroll, which makes the missing preparation the only reason for the
    // refusal.
    vp->content_height = 1000;
    EXPECT_EQ(0, Viewport_ScrollBy(vp, 0, 10, 1));
    EXPECT_EQ(0, vp->scroll_y);
}

// The copy path: taken only when every condition holds; each case breaks one.
TEST_F(ViewportTest, CopiesOnlyWhenEveryConditionHolds)
{
    struct Case {
        const char *name;
        int32_t dy;
        // Runs after show() and before the scroll. Moving by 100, the whole view height, needs no
        // spoiling, since no pixel on screen stays visible. The bar case flags a horizontal bar
        // although content 200 wide fits the view, so updating the bars would hide it.
        void (*spoil)(FakeDisplay &, BrowserWindow *, Viewport *);
        bool copies;
    } cases[] = {
        {"all hold", 10, [](FakeDisplay &, BrowserWindow *, Viewport *) {}, true},
        {"fixed box", 10, [](FakeDisplay &, BrowserWindow *, Viewport *vp) { vp->fixed_boxes = 1; }, false},
        {"fixed background", 10, [](FakeDisplay &, BrowserWindow *, Viewport *vp) { vp->fixed_backgrounds = 1; }, false},
        {"move of a whole view", 100, [](FakeDisplay &, BrowserWindow *, Viewport *) {}, false},
        {"extent pending", 10, [](FakeDisplay &, BrowserWindow *, Viewport *vp) { vp->flags |= VP_NO_BLIT; }, false},
        {"display cannot copy", 10, [](FakeDisplay &d, BrowserWindow *, Viewport *) { d.without_copy(); }, false},
        {"zoom", 10, [](FakeDisplay &, BrowserWindow *w, Viewport *) { w->settings[WS_ZOOM] = 512; }, false},
        {"bar would change", 10,
         [](FakeDisplay &, BrowserWindow *, Viewport *vp) { vp->flags |= VP_HBAR_SHOWN; }, false},
    };
    // Kept because one case takes the copy function away from the display.
    auto copy = display.display_record.scroll_rect;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Viewport *vp = show(top, 200, 1000);
        c.spoil(display, window, vp);
        FakePage &page = layout.page(top);
        // Laying out may already have painted or invalidated; clearing here leaves only what the
        // scroll itself causes.
        page.paint_views = 0;
        display.copies.clear();
        display.invalidations.clear();
        EXPECT_EQ(1, Viewport_ScrollBy(vp, 0, c.dy, 1));
        EXPECT_EQ(c.copies, display.copies.size() == 1);
        // Without a copy the whole view is painted once instead, so a scroll takes exactly one of
        // the two ways.
        EXPECT_EQ(c.copies ? 0 : 1, page.paint_views);
        if (c.copies) {
            // Pixels move against the scroll: going down by 10 shifts the picture by -10.
            EXPECT_EQ(-c.dy, display.copies[0].dy);
            ASSERT_EQ(1u, display.invalidations.size());
            const ViewRect &r = display.invalidations[0];
            // Copying up by 10 leaves only the bottom strip without valid pixels: it starts at 100
            // - 10 = 90 and is 10 high over the full width.
            EXPECT_EQ((std::vector<int32_t>{0, 90, 200, 10}), (std::vector<int32_t>{r.x, r.y, r.width, r.height}));
        }
        Viewport_Reset(vp);
        // The copy function and the zoom belong to the display and the window, which the
        // viewport's reset does not cover. Left spoiled, they would make the following cases pass
        // for the wrong reason.
        display.display_record.scroll_rect = copy;
        window->settings[WS_ZOOM] = 256;
    }
}

TEST_F(ViewportTest, NoGraphicsContextMovesWithoutCopying)
{
    Viewport *vp = show(top, 200, 1000);
    // With no context there is nothing to copy or paint with, yet the scroll still succeeds and
    // the new position is kept.
    display.paint_gives_context = false;
    EXPECT_EQ(1, Viewport_ScrollBy(vp, 0, 10, 1));
    EXPECT_TRUE(display.copies.empty());
    EXPECT_EQ(0, layout.page(top).paint_views);
    EXPECT_EQ(10, vp->scroll_y);
}

TEST_F(ViewportTest, PaintWithoutLayoutFillsUnlessTheBackgroundIsUnset)
{
    Viewport *vp = &top->viewport;
    ASSERT_EQ(1, Viewport_Prepare(vp));
    ViewRect r = {5, 5, 20, 20};
    Viewport_Paint(vp, nullptr, &r);
    ASSERT_EQ(1u, display.fills.size());
    // The fill covers the full width of 200, not just the 20 asked for, while the painted
    // rectangle records the request.
    EXPECT_EQ(200, display.fills[0].width);
    EXPECT_EQ(20, vp->painted.width);
    vp->background = BACKGROUND_UNSET;
    Viewport_Paint(vp, nullptr, &r);
    EXPECT_EQ(1u, display.fills.size());
    ViewRect empty = {5, 5, 0, 20};
    // Zeroed first, so that the check below shows that a rectangle without width is not recorded,
    // although its height is 20.
    vp->painted = {0, 0, 0, 0};
    Viewport_Paint(vp, nullptr, &empty);
    EXPECT_EQ(0, vp->painted.height);
    // Laid out: the layout paints the rectangle.
    Viewport_Reset(vp);
    vp = show(top, 200, 500);
    Viewport_Paint(vp, nullptr, &r);
    ASSERT_EQ(1u, layout.page(top).paints.size());
    EXPECT_EQ(20, layout.page(top).paints[0].height);
}

TEST_F(ViewportTest, OneEventFlushesTheRepaintOnce)
{
    Viewport *vp = show(top, 200, 500);
    InputEvent e{};
    e.kind = INPUT_TAP;
    ViewRect r = {0, 0, 5, 5};
    layout.page(top).inputs.clear();
    // The layout invalidates twice while handling the event.
    top->repaint_hold++;
    Viewport_InvalidateRect(top, &r);
    Viewport_InvalidateRect(top, &r);
    // While the hold count is above zero a flush does nothing, but the request is kept.
    Viewport_FlushRepaint(top);
    EXPECT_EQ(0, display.flushes);
    top->repaint_hold--;
    // Dispatching the event flushes what was left pending, once for both invalidations, and must
    // leave the hold count balanced at 0.
    PageEvent_Dispatch(vp, &e);
    EXPECT_EQ(1, display.flushes);
    ASSERT_EQ(1u, layout.page(top).inputs.size());
    EXPECT_EQ(INPUT_TAP, layout.page(top).inputs[0].kind);
    EXPECT_EQ(0, top->repaint_hold);
}

TEST_F(ViewportTest, FragmentNamingNoElementScrollsToTheCorner)
{
    Viewport *vp = show(top, 1000, 1000);
    // Starts away from the corner, so that arriving at 0, 0 proves a scroll took place.
    ASSERT_EQ(1, Viewport_ScrollToPoint(vp, 30, 50, 0));
    with_fragment(top, "#nowhere");
    EXPECT_EQ(1, Viewport_ScrollToFragmentOrFocus(vp, 1));
    EXPECT_EQ(0, vp->scroll_x);
    EXPECT_EQ(0, vp->scroll_y);
    EXPECT_EQ(0u, vp->flags & VP_RESTORE_PENDING);
}

TEST_F(ViewportTest, FragmentScrollsToItsElementAndFocusesIt)
{
    Viewport *vp = show(top, 200, 1000);
    FakeElement *e = layout.page(top).element("part2", {0, 400, 50, 20});
    with_fragment(top, "#part2");
    // The pending flag is what makes the next apply act; a successful scroll to the element clears
    // it.
    Viewport_MarkRestorePending(vp);
    EXPECT_NE(0u, vp->flags & VP_RESTORE_PENDING);
    EXPECT_EQ(1, Viewport_ApplyPendingScroll(vp, 1));
    EXPECT_EQ(400, vp->scroll_y);
    EXPECT_EQ(e, top->focus_element);
    EXPECT_EQ(0u, vp->flags & VP_RESTORE_PENDING);
    // Not laid out yet: the fragment waits.
    Viewport_Reset(vp);
    // The reflow still finishes, but the layout does not count as done. An element missing now may
    // yet appear, so the fragment must stay pending instead of falling back to the corner.
    layout.page(top).lay_out_on_reflow = false;
    vp = show(top, 200, 1000);
    EXPECT_EQ(0, Viewport_ScrollToFragmentOrFocus(vp, 1));
    EXPECT_NE(0u, vp->flags & VP_RESTORE_PENDING);
}

TEST_F(ViewportTest, SavedPositionDeeperThanTheContentWaits)
{
    layout.page(top).lay_out_on_reflow = false;
    Viewport *vp = show(top, 200, 300);
    vp->saved_x = 0;
    vp->saved_y = 500;
    Viewport_MarkRestorePending(vp);
    // Content 300 tall scrolls to 200 at most, so 500 is out of reach. The apply neither moves
    // part of the way nor gives up the saved position.
    EXPECT_EQ(0, Viewport_ApplyPendingScroll(vp, 1));
    EXPECT_NE(0u, vp->flags & VP_RESTORE_PENDING);
    EXPECT_EQ(0, vp->scroll_y);
    vp->content_height = 700;   // more content laid out
    // With 700 the limit is 600, so 500 can be reached; the saved value is then used up and goes
    // back to -1.
    EXPECT_EQ(1, Viewport_ApplyPendingScroll(vp, 1));
    EXPECT_EQ(500, vp->scroll_y);
    EXPECT_EQ(0u, vp->flags & VP_RESTORE_PENDING);
    EXPECT_EQ(-1, vp->saved_y);
    // Or the layout finishes short of it: as far as the content goes.
    Viewport_Reset(vp);
    vp = show(top, 200, 300);
    vp->saved_y = 500;
    Viewport_MarkRestorePending(vp);
    // Once the layout is done no more content will come, so the position is cut to 300 - 100 = 200
    // instead of waiting forever.
    vp->layout.flags |= LAYOUT_DONE;
    EXPECT_EQ(1, Viewport_ApplyPendingScroll(vp, 1));
    EXPECT_EQ(200, vp->scroll_y);
}

TEST_F(ViewportTest, RevealDelta)
{
    struct Case {
        const char *name;
        ViewRect rect;
        int32_t dx, dy;
    } cases[] = {
        {"inside", {10, 10, 20, 20}, 0, 0},
        {"bottom 20 below", {10, 80, 20, 40}, 0, 20},
        {"top 50 above", {10, -50, 20, 40}, 0, -50},
        {"left 5 out", {-5, 10, 20, 20}, -5, 0},
        {"larger than the area", {10, -10, 20, 200}, 0, 0},
    };
    // The delta is the smallest move that brings the rectangle in. A bottom edge at 80 + 40 = 120
    // lies 20 past the area's 100, giving 20; a rectangle from -10 to 190 already covers the full
    // height and gives 0.
    ViewRect area = {0, 0, 200, 100};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value no case expects, so an output that was never written shows up even
        // where 0 is right.
        int32_t dx = 99, dy = 99;
        Viewport_RevealDelta(&c.rect, &area, &dx, &dy);
        EXPECT_EQ(c.dx, dx);
        EXPECT_EQ(c.dy, dy);
    }
}

TEST_F(ViewportTest, UnloadSavesThePositionForTheReload)
{
    Viewport *vp = show(top, 200, 1000);
    ASSERT_EQ(1, Viewport_ScrollToPoint(vp, 0, 300, 0));
    Viewport_SaveForUnload(vp, UNLOAD_RELOAD);
    EXPECT_EQ(300, vp->saved_y);
    // Unloading only stores the position. The pending flag is set by a separate call once the new
    // content is there.
    EXPECT_EQ(0u, vp->flags & VP_RESTORE_PENDING);
    // The reset must leave the saved position alone, since it is the only thing carried from the
    // old content to the new.
    Viewport_Reset(vp);
    vp = show(top, 200, 1000);
    Viewport_MarkRestorePending(vp);
    EXPECT_EQ(1, Viewport_ApplyPendingScroll(vp, 0));
    EXPECT_EQ(300, vp->scroll_y);
    Viewport_SaveForUnload(vp, UNLOAD_REPLACE);
    EXPECT_EQ(-1, vp->saved_y);
}

TEST_F(ViewportTest, ResizeWithoutChangeKeepsTheLayout)
{
    Viewport *vp = show(top, 200, 1000);
    FakePage &page = layout.page(top);
    window->state_flags |= WINDOW_INITIALISED;
    Frame_SyncViewSize(top);
    // An unchanged size costs one repaint of the view but no new layout.
    EXPECT_EQ(0, page.relayouts);
    EXPECT_EQ(1, page.paint_views);
    EXPECT_EQ(1000, vp->content_height);
    // A width going from 200 to 150 does need the content laid out again.
    display.canvas_width = 150;
    Frame_SyncViewSize(top);
    EXPECT_EQ(1, page.relayouts);
    EXPECT_EQ(150, vp->area_width);
}

TEST_F(ViewportTest, InlineFrameGeometry)
{
    show(top, 400, 1000);
    DocumentFrame *inner = child(top, true);
    ASSERT_NE(nullptr, inner);
    inner->state_flags |= FRAME_INLINE;
    FakeElement *element = layout.page(top).element("frame", {20, 300, 100, 50}, false);
    inner->frame_element = element;
    // Gives the inner frame a view of 100 by 50, the size of its element in the top frame.
    display.view_sizes[inner->view_context] = {100, 50};
    show(inner, 100, 200);
    ASSERT_EQ(1, Viewport_ScrollToPoint(&top->viewport, 0, 280, 0));
    ViewRect r = {0, 0, 0, 0};
    ASSERT_EQ(1, Frame_GetRectInParent(inner, &r));
    // The element's place less the parent's scroll: x is 20 - 0 = 20 and y is 300 - 280 = 20.
    EXPECT_EQ(20, r.x);
    EXPECT_EQ(20, r.y);
    ViewRect visible;
    ASSERT_EQ(1, Frame_GetVisibleRect(inner, &visible));
    EXPECT_EQ(0, visible.y);
    EXPECT_EQ(50, visible.height);
    // Half of it scrolled out above the top frame's view.
    ASSERT_EQ(1, Viewport_ScrollToPoint(&top->viewport, 0, 325, 0));
    ASSERT_EQ(1, Frame_GetVisibleRect(inner, &visible));
    // The rectangle is in the inner frame's own coordinates. Its top edge sits at 300 - 325 = -25,
    // so rows 25 to 49 are the ones still visible.
    EXPECT_EQ(25, visible.y);
    EXPECT_EQ(25, visible.height);
    // Scrolled away entirely.
    ASSERT_EQ(1, Viewport_ScrollToPoint(&top->viewport, 0, 600, 0));
    EXPECT_EQ(0, Frame_GetVisibleRect(inner, &visible));
    // How far the top frame scrolls to show the inline frame's bottom half.
    int32_t dx, dy;
    // The lower half begins at 300 + 25 = 325 in the top frame, above its scroll position of 600,
    // so the vertical move has to be negative. Horizontally 20 to 120 already fits in 200.
    ViewRect lower = {0, 25, 100, 25};
    ASSERT_EQ(1, Frame_MapRectToWindow(top, inner, &lower, &dx, &dy));
    EXPECT_EQ(0, dx);
    EXPECT_LT(dy, 0);
    Viewport_Reset(&inner->viewport);
}

TEST_F(ViewportTest, PaintFrameConvertsTheTopFramesRectangleByTheRootViewScale)
{
    show(top, 200, 500);
    const int32_t device[4] = {10, 20, 110, 220};   // left, top, right, bottom
    // The window's zoom is applied by layout, so its pixels are the
    // canvas's; only the display's scale of the root view converts.
    const struct {
        const char *name;
        int32_t zoom;
        // A null function means the display does not scale the root view. Scales count 256 as 100
        // %, so 512 halves each value: left 10 becomes 5 and the width 110 - 10 = 100 becomes 50.
        int32_t (*scale)(WindowDisplay *, BrowserWindow *);
        std::vector<int32_t> painted;   // x, y, width, height
    } cases[] = {
        {"zoomed window", 384, nullptr, {10, 20, 100, 200}},
        {"root view at 200 %", 256, [](WindowDisplay *, BrowserWindow *) { return (int32_t)512; }, {5, 10, 50, 100}},
        {"both", 384, [](WindowDisplay *, BrowserWindow *) { return (int32_t)512; }, {5, 10, 50, 100}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        window->settings[WS_ZOOM] = c.zoom;
        display.record.root_view_scale = c.scale;
        layout.page(top).paints.clear();
        Engine_PaintFrame(top, nullptr, device);
        ASSERT_EQ(1u, layout.page(top).paints.size());
        const ViewRect &r = layout.page(top).paints[0];
        EXPECT_EQ(c.painted, (std::vector<int32_t>{r.x, r.y, r.width, r.height}));
    }
    // Another frame's rectangle is already in its own pixels.
    DocumentFrame *inner = child(top);
    ASSERT_NE(nullptr, inner);
    show(inner, 100, 100);
    // The scale of 512 from the last case is still set here, so the unchanged width of 100 shows
    // that it is applied to the top frame only.
    Engine_PaintFrame(inner, nullptr, device);
    ASSERT_EQ(1u, layout.page(inner).paints.size());
    EXPECT_EQ(100, layout.page(inner).paints[0].width);
    display.record.root_view_scale = nullptr;
    window->settings[WS_ZOOM] = 256;
    Viewport_Reset(&inner->viewport);
}

TEST_F(ViewportTest, ViewModeReleasesImagesOutsideTheMargin)
{
    show(top, 200, 500);
    top->page_view.flags |= VIEW_ACTIVE;
    FakePage &page = layout.page(top);
    // The lowest int32_t stands for no margin having been set, which is distinct from an ordinary
    // negative one.
    window->settings[WS_IMAGE_MARGIN] = (int32_t)0x80000000;
    page.image_releases = 0;
    Engine_SetViewMode(&ctx, window, -1);   // from none to negative: applied with the switch
    EXPECT_EQ(1, page.image_releases);
    Engine_SetViewMode(&ctx, window, -5);   // negative without the switch: nothing
    EXPECT_EQ(1, page.image_releases);
    // A margin of zero or more is applied at once, unlike the change from one negative value to
    // another above.
    Engine_SetViewMode(&ctx, window, 50);
    EXPECT_EQ(2, page.image_releases);
    top->page_view.flags &= ~VIEW_ACTIVE;
}

TEST_F(ViewportTest, UpdateExtentTellsTheLayoutWhatIsVisible)
{
    Viewport *vp = show(top, 200, 1000);
    ASSERT_EQ(1, Viewport_ScrollToPoint(vp, 0, 300, 0));
    // Raised by hand as a pending extent. While it is set scrolls repaint instead of copying, so
    // the update has to clear it.
    vp->flags |= VP_NO_BLIT;
    Viewport_UpdateExtent(vp);
    const ViewRect &r = layout.page(top).last_visible;
    // The visible rectangle is in content coordinates: the scroll position 0, 300 with the view's
    // size.
    EXPECT_EQ((std::vector<int32_t>{0, 300, 200, 100}), (std::vector<int32_t>{r.x, r.y, r.width, r.height}));
    EXPECT_EQ(0u, vp->flags & VP_NO_BLIT);
}

// What an unload keeps for the restore, by mode, from a view scrolled to
// y 300 whose focused element has tab index 4 and lies at y 320.
TEST_F(ViewportTest, UnloadKeepsWhatTheRestoreNeedsByMode)
{
    struct Case {
        const char *name;
        int mode;
        bool charset_redisplay;
        // -1 means nothing was kept. Each unload here keeps either the scroll position or the
        // focused element's tab index, or neither, but not both.
        int32_t saved_y, focus_index;
        bool pending;
    } cases[] = {
        {"replace", UNLOAD_REPLACE, false, -1, -1, false},
        {"reload", UNLOAD_RELOAD, false, 300, -1, false},
        {"re-display with a charset", UNLOAD_REDISPLAY, true, 300, -1, false},
        {"re-display", UNLOAD_REDISPLAY, false, -1, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Viewport *vp = show(top, 200, 1000);
        FakeElement *e = layout.page(top).element("e", {0, 320, 10, 10});
        e->tab_index = 4;
        top->focus_element = e;
        ASSERT_EQ(1, Viewport_ScrollToPoint(vp, 0, 300, 0));
        if (c.charset_redisplay)
            top->state_flags |= FRAME_CHARSET_REDISPLAY;
        Viewport_SaveForUnload(vp, c.mode);
        EXPECT_EQ(c.saved_y, vp->saved_y);
        EXPECT_EQ(c.focus_index, vp->focus_index);
        EXPECT_EQ(c.pending, (vp->flags & VP_RESTORE_PENDING) != 0);
        top->state_flags &= ~FRAME_CHARSET_REDISPLAY;
        top->focus_element = nullptr;
        // The saved position survives Viewport_Reset, so it is cleared by hand; otherwise a case
        // expecting -1 could see the value of the one before.
        vp->saved_x = vp->saved_y = vp->saved_index = -1;
        vp->focus_x = vp->focus_y = vp->focus_index = -1;
        Viewport_Reset(vp);
    }
}

}  // namespace
