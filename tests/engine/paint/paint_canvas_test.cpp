// The canvas: what each operation passes to the display for rectangles
// inside, across and outside the frame's clip; invalidation and flushing
// under the repaint hold; the whole-view and rectangle entries and the
// focus ring.
#include <gtest/gtest.h>

#include "engine/bindings/engine_assembly.h"
#include "engine/layout/reflow.h"
#include "paint_fixture.h"

namespace {

// Runs the canvas, viewport and frame painting calls and compares their return values and the
// display's log lines with expected ones. CanvasTest calls single operations on a frame whose clip
// is smaller than the frame, while FramePaintTest paints a small box tree through the view
// entries. The display slots are plain function pointers, so the lambdas put into them capture
// nothing and reach the running test through PaintTest::current. The log keeps growing until it is
// cleared, so a test clears it, or calls PaintWhole, which does, before the drawing it wants to
// read.
class CanvasTest : public PaintTest {
public:
    void SetUp() override
    {
        PaintTest::SetUp();
        frame_->paint_frame = {0, 0, 200, 150};
        frame_->paint_clip = {10, 10, 100, 50};   // x 10..110, y 10..60
        // ClipsStayInsideTheFrame compares the complete log, so lines left by the set-up would
        // make it fail.
        rd_.log.clear();
    }
    DocumentFrame *f() { return frame_.get(); }
};

TEST_F(CanvasTest, DrawingIsTestedAgainstTheClip)
{
    struct Case {
        const char *name;
        std::function<int(CanvasTest *)> draw;
        int result;
        std::vector<std::string> log;
    };
    // The expected results follow from the clip x 10..110, y 10..60 with the far edges excluded: a
    // fill starting at x 110 or ending at y 10 shares no pixel with it. A focus ring is tested
    // after growing its rectangle by the thickness: from x 112 with thickness 3 it reaches 109 and
    // is drawn, from x 114 it reaches only 111 and is dropped.
    const Case cases[] = {
        {"a fill across the clip is cut to it",
         [](CanvasTest *t) { Rect r = {0, 0, 50, 50}; return Canvas_FillRect(t->f(), (DisplayGc)1, &r, 0xff); },
         1, {"fill_rect 0x70 0x1 10,10,40,40 255"}},
        {"a fill touching the clip along its right edge is dropped",
         [](CanvasTest *t) { Rect r = {110, 10, 20, 20}; return Canvas_FillRect(t->f(), (DisplayGc)1, &r, 0xff); },
         0, {}},
        {"a fill touching along the top edge is dropped",
         [](CanvasTest *t) { Rect r = {20, 0, 20, 10}; return Canvas_FillRect(t->f(), (DisplayGc)1, &r, 0xff); },
         0, {}},
        {"text in colour none is dropped though it meets the clip",
         [](CanvasTest *t) {
             // The rectangle lies wholly inside the clip, so only the colour can be the cause of
             // the 0.
             return Canvas_DrawText(t->f(), (DisplayGc)1, nullptr, "ab", 2, 0, 20, 20, 16, 8, PAINT_COLOUR_NONE, 0);
         },
         0, {}},
        {"text meeting the clip is passed whole",
         [](CanvasTest *t) {
             // Only x 10..16, y 10..18 of this text meets the clip, yet the log must show 0 0 16
             // 18: text is not cut by the canvas as a fill is. The colour 0x102030 is logged in
             // decimal, 1056816.
             return Canvas_DrawText(t->f(), (DisplayGc)1, nullptr, "ab", 2, 0, 0, 0, 16, 18, 0x102030, 5);
         },
         1, {"draw_text 0 \"ab\" 2 0 0x1 0 0 16 18 1056816 5"}},
        {"text beside the clip is dropped",
         [](CanvasTest *t) {
             return Canvas_DrawText(t->f(), (DisplayGc)1, nullptr, "ab", 2, 0, 120, 20, 16, 8, 0, 0);
         },
         0, {}},
        {"an image clipped on the left moves its source point as far",
         [](CanvasTest *t) {
             // x 4..24 loses 6 pixels at the clip's left edge: the width drops from 20 to 14 and
             // the source x goes from 2 to 8. The source y stays 3, since y 30..40 is inside.
             Rect r = {4, 30, 20, 10};
             return Canvas_DrawImage(t->f(), (DisplayGc)1, nullptr, &r, 2, 3);
         },
         1, {"draw_image 0x70 0x1 0 10,30,14,10 8 3"}},
        {"an image clipped on the top moves its source point down",
         [](CanvasTest *t) {
             // y 0..20 loses its upper 10 rows, so the source y becomes 10; without that shift the
             // image's top would be drawn in the wrong place.
             Rect r = {20, 0, 20, 20};
             return Canvas_DrawImage(t->f(), (DisplayGc)1, nullptr, &r, 0, 0);
         },
         1, {"draw_image 0x70 0x1 0 20,10,20,10 0 10"}},
        {"a tiled image keeps its tiles where they were",
         [](CanvasTest *t) {
             // The corner moves from 0,0 to 10,10, so the tile origin relative to it becomes 3 -
             // 10 = -7 and 4 - 10 = -6. The repeat flags 1 and 0 pass unchanged.
             Rect r = {0, 0, 30, 30};
             return Canvas_DrawImagePart(t->f(), (DisplayGc)1, nullptr, &r, 3, 4, 1, 0);
         },
         1, {"draw_image_tiled 0x70 0x1 0 10,10,20,20 -7 -6 1 0"}},
        {"a border meeting the clip is passed whole with both rectangles",
         [](CanvasTest *t) {
             Rect o = {0, 0, 30, 30}, i = {2, 2, 26, 26};
             // The four styles travel as one word with styles[0] in the lowest byte, hence
             // 0x44332211. Four different values make a wrong order show.
             uint32_t colours[4] = {1, 2, 3, 4}, styles[4] = {0x11, 0x22, 0x33, 0x44};
             return Canvas_DrawInRect(t->f(), (DisplayGc)1, &o, &i, colours, styles);
         },
         1, {"draw_border 0,0,30,30 2,2,26,26 0x1 0x2 0x3 0x4 0x44332211"}},
        {"a border outside the clip is dropped",
         [](CanvasTest *t) {
             Rect o = {150, 0, 30, 30}, i = {152, 2, 26, 26};
             uint32_t colours[4] = {}, styles[4] = {};
             return Canvas_DrawInRect(t->f(), (DisplayGc)1, &o, &i, colours, styles);
         },
         0, {}},
        {"a focus ring of thickness 0 is not drawn",
         [](CanvasTest *t) { Rect r = {20, 20, 10, 10}; return Canvas_DrawFocusRect(t->f(), (DisplayGc)1, &r, 0); },
         0, {}},
        {"a focus ring whose grown rectangle reaches the clip is drawn at the rectangle",
         [](CanvasTest *t) { Rect r = {112, 20, 10, 10}; return Canvas_DrawFocusRect(t->f(), (DisplayGc)1, &r, 3); },
         1, {"draw_focus_rect 0x70 0x1 112,20,10,10 3"}},
        {"a focus ring that stays clear of the clip is not drawn",
         [](CanvasTest *t) { Rect r = {114, 20, 10, 10}; return Canvas_DrawFocusRect(t->f(), (DisplayGc)1, &r, 3); },
         0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must see only its own drawing, and a dropped one must leave the list empty.
        rd_.log.clear();
        EXPECT_EQ(c.result, c.draw(this));
        // All six drawing slots are asked for, so a case also fails when its operation reaches the
        // display through a different slot.
        EXPECT_EQ(c.log, Drawn({"fill_rect", "draw_text", "draw_image", "draw_image_tiled", "draw_border",
                                "draw_focus_rect"}));
    }
}

TEST_F(CanvasTest, ClipsStayInsideTheFrame)
{
    // The rectangle spans x -20..80, y 100..200. Cut to the 200 by 150 frame it leaves x 0..80, y
    // 100..150, the 0,100,80,50 expected below.
    Rect wide = {-20, 100, 100, 100};
    Canvas_SetClip(f(), (DisplayGc)1, &wide);
    // The display gets the caller's rectangle uncut; only the frame's own copy is limited to the
    // frame.
    EXPECT_EQ((std::vector<std::string>{"set_clip -20,100,100,100"}), rd_.log);
    // A reference, so the later checks read the clip as each following call leaves it.
    const ViewRect &c = f()->paint_clip;
    EXPECT_EQ((std::vector<int32_t>{0, 100, 80, 50}), (std::vector<int32_t>{c.x, c.y, c.width, c.height}));

    // With no overlap the copy becomes all zeros, and a fill of the whole frame is then dropped.
    Rect outside = {300, 0, 10, 10};
    Canvas_SetClip(f(), (DisplayGc)1, &outside);
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0}), (std::vector<int32_t>{c.x, c.y, c.width, c.height}));
    Rect r = {0, 0, 200, 150};
    EXPECT_EQ(0, Canvas_FillRect(f(), (DisplayGc)1, &r, 0));

    // Reading the display's clip refreshes the frame's own copy.
    clip_ = {150, 140, 100, 100};
    Rect read;
    EXPECT_EQ(1, Canvas_GetClip(f(), (DisplayGc)1, &read));
    // The caller receives the display's rectangle as it is, while the frame's copy is cut at 200
    // and 150, leaving 50 by 10.
    EXPECT_EQ((std::vector<int32_t>{150, 140, 100, 100}), (std::vector<int32_t>{read.x, read.y, read.width, read.height}));
    EXPECT_EQ((std::vector<int32_t>{150, 140, 50, 10}), (std::vector<int32_t>{c.x, c.y, c.width, c.height}));
    // x -50..-10 ends left of the frame, so the call returns 0 and the frame's clip is left empty.
    clip_ = {-50, 0, 40, 10};
    EXPECT_EQ(0, Canvas_GetClip(f(), (DisplayGc)1, &read));
    EXPECT_EQ(0, c.width);
}

TEST_F(CanvasTest, InvalidationsWaitForTheRepaintHold)
{
    // Between paints the visible area bounds the damage.
    ViewRect beyond = {200, 0, 10, 10}, elsewhere = {150, 100, 10, 10};
    // The first rectangle starts at x 200, just past the last visible column. The second is
    // outside the paint clip, which ends at x 110, but is accepted because no paint is running.
    EXPECT_EQ(0, Viewport_InvalidateRect(f(), &beyond));
    EXPECT_EQ(1, Viewport_InvalidateRect(f(), &elsewhere));
    EXPECT_EQ(1u, invalidated.size());
    invalidated.clear();
    // The accepted invalidation has to be forgotten here, or the check for 0 after the dropped one
    // would read the old mark.
    f()->viewport.repaint_pending = 0;

    // While painting, the clip does.
    f()->viewport.layout.flags |= LAYOUT_PAINTING;
    // Inside the view but right of the clip's edge at 110, so only the painting flag makes this
    // one fail.
    ViewRect outside = {120, 0, 10, 10};
    EXPECT_EQ(0, Viewport_InvalidateRect(f(), &outside));
    EXPECT_TRUE(invalidated.empty());
    EXPECT_EQ(0, f()->viewport.repaint_pending);

    // x 0..20, y 0..20 meets the clip from 10,10 on, so the display is told of 10,10,10,10 only.
    ViewRect across = {0, 0, 20, 20};
    EXPECT_EQ(1, Viewport_InvalidateRect(f(), &across));
    ASSERT_EQ(1u, invalidated.size());
    EXPECT_EQ((std::vector<int32_t>{10, 10, 10, 10}),
              (std::vector<int32_t>{invalidated[0].x, invalidated[0].y, invalidated[0].width, invalidated[0].height}));
    EXPECT_EQ(1, f()->viewport.repaint_pending);

    // A held flush must keep the pending mark; if it were cleared here, the repaint would be lost
    // once the hold ends.
    f()->repaint_hold = 1;
    Viewport_FlushRepaint(f());
    EXPECT_EQ(0, flushes);
    EXPECT_EQ(1, f()->viewport.repaint_pending);
    f()->repaint_hold = 0;
    Viewport_FlushRepaint(f());
    EXPECT_EQ(1, flushes);
    EXPECT_EQ(0, f()->viewport.repaint_pending);
    Viewport_FlushRepaint(f());
    EXPECT_EQ(1, flushes);   // nothing pending
}

TEST_F(CanvasTest, ViewAndFrameOperationsNeedTheirViews)
{
    int32_t x = 0, y = 0;
    // Stands in for the display's offset query: it logs both views and the flags and gives fixed
    // results, so the test can see that they come back to the caller.
    rd_.record.get_relative_offset = [](DisplayView a, DisplayView b, int32_t flags, int32_t *x, int32_t *y) {
        current->Log("offset %p %p %d", a, b, flags);
        *x = 7, *y = 8;
        return 1;
    };
    DocumentFrame other{};
    EXPECT_EQ(0, Canvas_ViewPairOperation(f(), &other, 2, &x, &y));   // the other frame has no view
    other.view_context = (void *)0x90;
    EXPECT_EQ(1, Canvas_ViewPairOperation(f(), &other, 2, &x, &y));
    // A null second frame is allowed and passes a null view, unlike a frame that has no view,
    // which fails above.
    EXPECT_EQ(1, Canvas_ViewPairOperation(f(), nullptr, 3, &x, &y));
    EXPECT_EQ(7, x);
    f()->view_context = nullptr;
    EXPECT_EQ(0, Canvas_ViewPairOperation(f(), nullptr, 3, &x, &y));
    EXPECT_EQ(0, Canvas_ViewPairOperation(nullptr, nullptr, 3, &x, &y));
    // Five calls but two log lines: the failing ones return before reaching the display. The
    // spelling (nil) is how glibc prints a null pointer with %p.
    EXPECT_EQ((std::vector<std::string>{"offset 0x70 0x90 2", "offset 0x70 (nil) 3"}), Drawn({"offset"}));

    rd_.record.set_maximised_view = [](void *host, DisplayView top_list, DisplayView top, DisplayView parent,
                                       DisplayView list, DisplayView view, int on) {
        // The pointers are logged in argument order, and the 5 returned below lets the test see
        // that the display's result is handed on.
        current->Log("active %p %p %p %p %p %p %d", host, top_list, top, parent, list, view, on);
        return 5;
    };
    f()->view_context = (void *)0x70;
    EXPECT_EQ(0, Canvas_FrameOperation(f(), 1));   // no parent frame
    DocumentFrame child{};
    child.window = window_.get();
    child.parent = f();
    child.view_context = (void *)0xa0;
    child.frame_view_widget = (void *)0xb0;
    // The parent is also the top frame, so 0x70 is expected twice in the log; the other handles
    // all differ, so that swapped arguments show.
    window_->top_frame = f();
    window_->host_context = (void *)0xc0;
    f()->frame_view_widget = (void *)0xd0;
    EXPECT_EQ(5, Canvas_FrameOperation(&child, 1));
    EXPECT_EQ((std::vector<std::string>{"active 0xc0 0xd0 0x70 0x70 0xb0 0xa0 1"}), Drawn({"active"}));
}

// ---- The frame entries

class FramePaintTest : public PaintTest {
protected:
    // A green block over a blue page makes one full paint exactly two fills, 255 and then 65280,
    // which the tests below count on.
    void SetUp() override
    {
        PaintTest::SetUp();
        LayoutElementBox *root = RootBox0();
        // Block sets this flag on the boxes it makes; the root does not come from Block and needs
        // it set by hand.
        root->flags |= ELEMENT_LAID_OUT;
        Block(&root->node, {0, 0, 100, 100}, 0x00ff00);
        vp_.background = 0x0000ff;
    }
};

TEST_F(FramePaintTest, WholeViewBracketsThePaint)
{
    PaintWhole();
    std::vector<std::string> seen = Drawn({"begin_paint", "fill_rect", "paint_widgets", "end_paint"});
    EXPECT_EQ((std::vector<std::string>{"begin_paint 0x70 0,0,200,150", "fill_rect 0x70 0x1 0,0,200,150 255",
                                        "fill_rect 0x70 0x1 0,0,100,100 65280", "paint_widgets 0x70 0x1",
                                        "end_paint 0x70 0x1"}),
              seen);
    // This fixture never sets the clip itself, so the whole-view rectangle found here was put
    // there by the paint.
    const ViewRect &c = frame_->paint_clip;
    EXPECT_EQ((std::vector<int32_t>{0, 0, 200, 150}), (std::vector<int32_t>{c.x, c.y, c.width, c.height}));
}

TEST_F(FramePaintTest, NothingIsPaintedWithoutContextOrLayout)
{
    // Without a drawing context there is nothing to draw into and nothing to hand back, so
    // end_paint must not be called either.
    rd_.record.begin_paint = [](DisplayView, const Rect *) { return (DisplayGc) nullptr; };
    PaintWhole();
    EXPECT_TRUE(Drawn({"fill_rect", "end_paint"}).empty());

    rd_.record.begin_paint = [](DisplayView, const Rect *) { return (DisplayGc)1; };
    // For these frames the paint is still opened and closed, but not even the page background is
    // filled.
    for (uint32_t flag : {(uint32_t)FRAME_FRAMESET, (uint32_t)FRAME_CONTAINER}) {
        frame_->state_flags = flag;
        PaintWhole();
        EXPECT_TRUE(Drawn({"fill_rect"}).empty()) << flag;
        EXPECT_EQ(1u, Drawn({"end_paint"}).size());
    }
    frame_->state_flags = 0;
    void *top = view_->root_box;
    view_->root_box = &RootBox()->node;   // not the top layer
    PaintWhole();
    EXPECT_TRUE(Drawn({"fill_rect"}).empty());
    // Painting again with the top layer back proves that the empty result came from the wrong
    // root.
    view_->root_box = top;
    PaintWhole();
    EXPECT_EQ(2u, Drawn({"fill_rect"}).size());
}

TEST_F(FramePaintTest, DamagedRectangleIsPaintedClipped)
{
    vp_.scroll_x = 10;
    vp_.scroll_y = 20;
    rd_.log.clear();
    // The damage runs to y 240 and is cut at the view's bottom, 150, giving height 110. The block
    // scrolled by 10,20 covers x -10..90, y -20..80, which leaves 50,40,40,40 of it.
    ViewRect damage = {50, 40, 100, 200};
    Paint_Damage(view_, (void *)1, &damage);
    // Page background over the damage inside the view; the root box moved
    // by the scroll position and cut to the damage.
    EXPECT_EQ((std::vector<std::string>{"fill_rect 0x70 0x1 50,40,100,110 255", "fill_rect 0x70 0x1 50,40,40,40 65280"}),
              Drawn({"fill_rect"}));
    // Later damage elsewhere in the view is not dropped.
    ViewRect later = {0, 0, 5, 5};
    // This corner is outside the rectangle just painted; a 1 shows that the finished paint's clip
    // no longer bounds invalidations.
    EXPECT_EQ(1, Viewport_InvalidateRect(frame_.get(), &later));
}

TEST_F(FramePaintTest, TheViewportsPaintReachesTheLayers)
{
    view_->ops = &LayoutFrameOps;
    window_->top_frame = frame_.get();
    rd_.log.clear();
    // x 20..220 is cut at 200, so the background is 180 wide; the block ends at 100, so its part
    // is 80 wide.
    ViewRect damage = {20, 30, 200, 10};
    Viewport_Paint(&vp_, (void *)1, &damage);
    EXPECT_EQ((std::vector<std::string>{"fill_rect 0x70 0x1 20,30,180,10 255", "fill_rect 0x70 0x1 20,30,80,10 65280"}),
              Drawn({"fill_rect"}));
    // The layout's whole-view repaint paints through the display's brackets.
    rd_.log.clear();
    view_->ops->paint_view(view_);
    EXPECT_EQ(1u, Drawn({"begin_paint"}).size());
    EXPECT_EQ(2u, Drawn({"fill_rect"}).size());
    rd_.log.clear();
    BoxTreeStandIns.paint_view(view_);
    EXPECT_EQ(2u, Drawn({"fill_rect"}).size());
    view_->ops = nullptr;
}

// Layout reaches painting only through the record Paint_Install fills:
// left empty (a program that never installs painting), the engine's
// assembly refuses to start and names it; installed again, the layout's
// repaints paint.
TEST_F(FramePaintTest, TheLayoutsRepaintsGoThroughThePaintRecord)
{
    view_->ops = &LayoutFrameOps;
    window_->top_frame = frame_.get();
    ViewRect damage = {20, 30, 200, 10};
    auto repaint = [&] {
        rd_.log.clear();
        Viewport_Paint(&vp_, (void *)1, &damage);
        view_->ops->paint_view(view_);
        BoxTreeStandIns.paint_view(view_);
        return rd_.log;
    };
    // The record is global, so it must be filled again before the test ends. The checks around it
    // are EXPECTs, which let the test go on to Paint_Install even when they fail.
    LayoutPaint = LayoutPaintCalls{};
    // The flags leave out the other parts, so that the paint record's slot is the first empty one
    // to be named.
    EngineAssembly parts = {ASSEMBLY_NO_NETWORK | ASSEMBLY_NO_FILES | ASSEMBLY_NO_WINDOW | ASSEMBLY_NO_SCRIPTS |
                             ASSEMBLY_NO_SUBSTITUTES};
    EXPECT_STREQ("LayoutPaint.paint_view", Engine_FirstEmptySlot(&parts));
    Paint_Install();
    EXPECT_EQ(nullptr, Engine_FirstEmptySlot(&parts));
    repaint();
    EXPECT_EQ(2u, Drawn({"begin_paint"}).size());   // the two whole-view repaints
    // One damage paint and two whole-view paints, with a background and a block fill each: 3 * 2 =
    // 6.
    EXPECT_EQ(6u, Drawn({"fill_rect"}).size());
    view_->ops = nullptr;
}

TEST_F(FramePaintTest, FocusRingOfTheFocusedFrame)
{
    // Static, so that the lambda can use it without a capture. Only its address matters, as the
    // identity of the focused item.
    static int node = 0;
    PaintStandIns.node_rect = [](LayoutView *, void *item, Rect *r, int32_t *thickness) {
        if (item != &node)
            return 0;
        *r = {30, 40, 20, 10};
        *thickness = current->ring_;
        return 1;
    };
    frame_->focus_element = &node;
    // The ring is moved by the scroll position: the item's y of 40 becomes 25 in the expected
    // line.
    vp_.scroll_y = 15;
    ring_ = 2;
    PaintWhole();
    EXPECT_TRUE(Drawn({"draw_focus_rect"}).empty());   // not the focused frame
    window_->focus_frame = frame_.get();
    PaintWhole();
    EXPECT_EQ((std::vector<std::string>{"draw_focus_rect 0x70 0x1 30,25,20,10 2"}), Drawn({"draw_focus_rect"}));
    ring_ = 0;
    PaintWhole();
    EXPECT_TRUE(Drawn({"draw_focus_rect"}).empty());
    // In widget focus mode the view's own focus item has the ring.
    ring_ = 1;
    // focus_element is still set and the thickness is 1, so the missing ring is due to the mode
    // alone.
    view_->flags |= LAYOUT_WIDGET_FOCUS;
    PaintWhole();
    EXPECT_TRUE(Drawn({"draw_focus_rect"}).empty());
    view_->widget_focus = &node;
    // Cleared so that the ring can only come from widget_focus.
    frame_->focus_element = nullptr;
    PaintWhole();
    EXPECT_EQ(1u, Drawn({"draw_focus_rect"}).size());
}

}  // namespace
