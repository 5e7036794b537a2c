// Document positions, the document extent, scroll clamping and the
// laid-out test, over box trees whose geometry is set by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/line_boxes.h"
#include "support/geometry_fixture.h"

namespace {

// Checks layout queries against scenes whose numbers are small enough to add up by hand. The
// table-driven tests pair a scene with the values expected from it: each pass resets the fixture,
// builds boxes, flows and layers, then runs the query and compares. All tests work on the
// fixture's shared vp_ and view_, so what a scene needs from the viewport must be set before the
// query, and after Reset() where a scene may change it. Positions are found by walking up from a
// box, through the links or anchor of a flow where it has them, and the extent takes the farthest
// corner so reached, which then bounds the scroll position.
class DocPositionsTest : public GeometryTest {};

// One scene and the answer expected for it. The lambdas capture nothing, so the fixture comes in
// as a parameter, and the node returned may be a flow as well as a box inside it.
struct PositionCase {
    const char *name;
    // Builds the scene; answers the box whose corner is asked.
    std::function<LayoutNode *(DocPositionsTest *, LayoutElementBox *root)> build;
    int32_t x, y;
    // Compared as a whole mask, so an extra bit fails the case just as a missing one does.
    uint32_t flags;
};

TEST_F(DocPositionsTest, BoxCornerInDocumentTerms)
{
    // The two scroll values differ from each other and from zero, so that scroll added to the
    // wrong axis, or to a flow that is not fixed, shows in the result. They are set once, before
    // the loop, and the fixed cases count on them still being there after Reset().
    vp_.scroll_x = 100;
    vp_.scroll_y = 200;
    const PositionCase cases[] = {
        {"nested offsets add up",
         [](DocPositionsTest *t, LayoutElementBox *root) -> LayoutNode * {
             // The root sits at 0,0, so x is 10 + 5 = 15 and y is 20 + 6 = 26.
             auto *a = t->Box(&root->node, {10, 20, 50, 50});
             return &t->Box(&a->node, {5, 6, 10, 10})->node;
         },
         15, 26, 0},
        {"a relative ancestor adds its offsets, the box its own",
         [](DocPositionsTest *t, LayoutElementBox *root) -> LayoutNode * {
             auto *a = t->Box(&root->node, {10, 20, 50, 50}, CONSTRUCT_BLOCK, ELEMENT_RELATIVE);
             // Each relative box on the way adds its place and its offsets: x is 10 + 3 + 5 + 1 =
             // 19 and y is 20 - 4 + 6 + 1 = 23.
             t->Geometry(a, [](BlockGeometry &g) { g.offset_x = 3, g.offset_y = -4; });
             auto *b = t->Box(&a->node, {5, 6, 10, 10}, CONSTRUCT_BLOCK, ELEMENT_RELATIVE);
             t->Geometry(b, [](BlockGeometry &g) { g.offset_x = 1, g.offset_y = 1; });
             return &b->node;
         },
         19, 23, 0},
        {"offsets of relative boxes count only with flag 0x200",
         [](DocPositionsTest *t, LayoutElementBox *root) -> LayoutNode * {
             auto *a = t->Box(&root->node, {10, 20, 50, 50});
             // The offsets are stored, but the box is made without ELEMENT_RELATIVE, so its corner
             // stays at 10, 20.
             t->Geometry(a, [](BlockGeometry &g) { g.offset_x = 3, g.offset_y = 4; });
             return &a->node;
         },
         10, 20, 0},
        {"a box in a fixed flow gets the scroll position",
         [](DocPositionsTest *t, LayoutElementBox *) -> LayoutNode * {
             // The flow hangs from a layer of its own and has no link or anchor, so only its
             // place, the box's and the scroll add up: 30 + 2 + 100 = 132 and 40 + 3 + 200 = 243.
             LayoutBlockFlow *flow = t->Flow(&t->Layer()->node, FLOW_FIXED, 30, 40);
             return &t->Box(&flow->node, {2, 3, 10, 10}, CONSTRUCT_POSITIONED)->node;
         },
         132, 243, POSITION_FIXED | POSITION_SCROLL_X | POSITION_SCROLL_Y},
        {"a box in a marquee flow is clipped",
         [](DocPositionsTest *t, LayoutElementBox *root) -> LayoutNode * {
             auto *outer = t->Box(&root->node, {10, 10, 80, 20}, CONSTRUCT_MARQUEE);
             LayoutNode *marquee = Box_NewNode(t->view_, BOX_KIND_MARQUEE, 0);
             Box_Insert(t->view_, &outer->node, nullptr, marquee);
             // The flow's own -5 counts: 10 - 5 + 1 = 6 across and 10 + 0 + 1 = 11 down. No box
             // here is passed ELEMENT_CLIPS; the marquee flow alone accounts for the clipped flag.
             LayoutBlockFlow *flow = t->Flow(marquee, FLOW_MARQUEE, -5, 0);
             return &t->Box(&flow->node, {1, 1, 200, 10}, CONSTRUCT_WRAPPER)->node;
         },
         6, 11, POSITION_CLIPPED},
        {"a clipping ancestor clips",
         [](DocPositionsTest *t, LayoutElementBox *root) -> LayoutNode * {
             // Clipping changes only the flag. The corner is still the plain sum, 10 + 1 and 10 +
             // 2, and is not cut to the ancestor's rectangle.
             auto *a = t->Box(&root->node, {10, 10, 50, 50}, CONSTRUCT_SCROLL, ELEMENT_CLIPS);
             return &t->Box(&a->node, {1, 2, 10, 10})->node;
         },
         11, 12, POSITION_CLIPPED},
        {"a clipping box is not clipped by itself",
         [](DocPositionsTest *t, LayoutElementBox *root) -> LayoutNode * {
             return &t->Box(&root->node, {10, 10, 50, 50}, CONSTRUCT_SCROLL, ELEMENT_CLIPS)->node;
         },
         10, 10, 0},
        {"another overflow mode does not clip",
         [](DocPositionsTest *t, LayoutElementBox *root) -> LayoutNode * {
             auto *a = t->Box(&root->node, {10, 10, 50, 50}, CONSTRUCT_BLOCK, 0x1000);
             return &t->Box(&a->node, {1, 2, 10, 10})->node;
         },
         11, 12, 0},
        {"a flow placed against its common link",
         [](DocPositionsTest *t, LayoutElementBox *root) -> LayoutNode * {
             auto *containing = t->Box(&root->node, {40, 50, 50, 50});
             LayoutBlockFlow *flow = t->Flow(&t->Layer()->node, FLOW_ABSOLUTE, 7, 8);
             // The flow's parent is its layer, yet its place is measured from the anchor: 40 + 7 +
             // 1 = 48 and 50 + 8 + 1 = 59.
             flow->anchor = &containing->node;
             return &t->Box(&flow->node, {1, 1, 10, 10}, CONSTRUCT_POSITIONED)->node;
         },
         48, 59, 0},
        {"x and y links differ: each axis against its own block",
         [](DocPositionsTest *t, LayoutElementBox *root) -> LayoutNode * {
             auto *for_x = t->Box(&root->node, {100, 0, 10, 10});
             auto *for_y = t->Box(&root->node, {0, 50, 10, 10});
             auto *inner_y = t->Box(&for_y->node, {3, 5, 5, 5});
             LayoutBlockFlow *flow = t->Flow(&t->Layer()->node, FLOW_ABSOLUTE, 7, 8);
             // The first link serves x and the second y. x is 100 + 7 + 1 = 108; y climbs through
             // both nested boxes, 50 + 5 + 8 + 1 = 64. The 3 that inner_y has across must not turn
             // up in x.
             BlockFlow_SetLinks(flow, &for_x->node, &inner_y->node);
             return &t->Box(&flow->node, {1, 1, 10, 10}, CONSTRUCT_POSITIONED)->node;
         },
         108, 64, 0},
        {"only an x link: y against the common link",
         [](DocPositionsTest *t, LayoutElementBox *root) -> LayoutNode * {
             auto *for_x = t->Box(&root->node, {100, 0, 10, 10});
             auto *common = t->Box(&root->node, {0, 30, 10, 10});
             LayoutBlockFlow *flow = t->Flow(&t->Layer()->node, FLOW_ABSOLUTE, 0, 0);
             BlockFlow_SetLinks(flow, &for_x->node, nullptr);
             // With the y link null, y falls back to the anchor and gives 30, while x keeps to its
             // own link and gives 100 even though an anchor is set.
             flow->anchor = &common->node;
             return &flow->node;
         },
         100, 30, 0},
        {"a clipping y link clips the y walk",
         [](DocPositionsTest *t, LayoutElementBox *root) -> LayoutNode * {
             auto *for_x = t->Box(&root->node, {100, 0, 10, 10});
             auto *for_y = t->Box(&root->node, {0, 50, 10, 10}, CONSTRUCT_SCROLL, ELEMENT_CLIPS);
             LayoutBlockFlow *flow = t->Flow(&t->Layer()->node, FLOW_ABSOLUTE, 0, 0);
             // Only the y link's box clips. The answer is one mask for both axes, so a clip met on
             // either walk marks the whole position as clipped.
             BlockFlow_SetLinks(flow, &for_x->node, &for_y->node);
             return &flow->node;
         },
         100, 50, POSITION_CLIPPED},
        {"a fixed flow with an x link: only x is scrolled from the link walk",
         [](DocPositionsTest *t, LayoutElementBox *root) -> LayoutNode * {
             auto *for_x = t->Box(&root->node, {100, 0, 10, 10});
             LayoutBlockFlow *flow = t->Flow(&t->Layer()->node, FLOW_FIXED, 1, 2);
             // x is 100 from the link, 1 from the flow and 100 of scroll, 201 in all. y has
             // neither link nor anchor and gives 2 + 200 = 202, so both scroll flags are expected.
             BlockFlow_SetLinks(flow, &for_x->node, nullptr);
             return &flow->node;
         },
         201, 202, POSITION_FIXED | POSITION_SCROLL_X | POSITION_SCROLL_Y},
        {"a float flow adds the relative offsets above its placeholder",
         [](DocPositionsTest *t, LayoutElementBox *root) -> LayoutNode * {
             auto *outer = t->Box(&root->node, {10, 10, 80, 80});
             auto *relative = t->Box(&outer->node, {5, 5, 60, 60}, CONSTRUCT_BLOCK, ELEMENT_RELATIVE);
             t->Geometry(relative, [](BlockGeometry &g) { g.offset_x = 2, g.offset_y = 3; });
             LayoutLineContainer *lines = t->Lines(&relative->node, {0, 0, 60, 20});
             LayoutNode *placeholder = Box_NewNode(t->view_, BOX_KIND_FLOAT_PLACEHOLDER, 0);
             Box_Insert(t->view_, &lines->node, nullptr, placeholder);
             LayoutLayer *entry = t->Entry(BOX_KIND_FLOAT_ENTRY);
             LayoutBlockFlow *flow = t->Flow(&entry->node, FLOW_FLOAT, 4, 4);
             // The climb from the placeholder passes the relative box before it reaches the
             // anchor, and picks up that box's offsets but not its place at 5, 5. So x is 10 + 2 +
             // 4 = 16 and y is 10 + 3 + 4 = 17. With the anchor alone the offsets 2 and 3 would be
             // lost.
             flow->placeholder = placeholder;
             flow->anchor = &outer->node;
             return &t->Box(&flow->node, {0, 0, 10, 10}, CONSTRUCT_LEFT_FLOAT)->node;
         },
         16, 17, 0},
    };
    for (const PositionCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before RootBox0() and the build, so that each scene starts from its own root
        // and not from the boxes of the case before.
        Reset();
        LayoutNode *box = c.build(this, RootBox0());
        int32_t x = 0, y = 0;
        EXPECT_EQ(c.flags, Layout_BoxDocumentPosition(view_, box, &x, &y));
        EXPECT_EQ(c.x, x);
        EXPECT_EQ(c.y, y);
    }
}

TEST_F(DocPositionsTest, ContainerPositionAsksOneAxisAtATime)
{
    // Scroll is set although no result below contains it: 100 + 1 = 101 and 50 + 2 = 52. The
    // scroll flags merely report that the axis is subject to scrolling.
    vp_.scroll_x = 100;
    vp_.scroll_y = 200;
    LayoutElementBox *root = RootBox0();
    auto *for_x = Box(&root->node, {100, 0, 10, 10});
    auto *for_y = Box(&root->node, {0, 50, 10, 10}, CONSTRUCT_SCROLL, ELEMENT_CLIPS);
    LayoutBlockFlow *flow = Flow(&Layer()->node, FLOW_FIXED, 1, 2);
    BlockFlow_SetLinks(flow, &for_x->node, &for_y->node);
    int32_t x = 0, y = 0;
    // The x walk follows the x link, the y walk the y link; no scroll is added.
    EXPECT_EQ(POSITION_FIXED | POSITION_SCROLL_X, Layout_ContainerPosition(view_, &flow->node, &x, nullptr));
    EXPECT_EQ(101, x);
    // A null pointer leaves its axis out of the walk. The clipping box is on the y link only, so
    // the clipped flag appears in this call and not in the x call above.
    EXPECT_EQ(POSITION_FIXED | POSITION_SCROLL_Y | POSITION_CLIPPED,
              Layout_ContainerPosition(view_, &flow->node, nullptr, &y));
    EXPECT_EQ(52, y);
    // A clipping first box clips here.
    x = y = 0;
    // Unlike Layout_BoxDocumentPosition, which leaves the asked box itself out of the clip test,
    // so the two are not interchangeable where the flag matters.
    EXPECT_EQ(POSITION_CLIPPED, Layout_ContainerPosition(view_, &for_y->node, &x, &y));
    EXPECT_EQ(0, x);
    EXPECT_EQ(50, y);
}

TEST_F(DocPositionsTest, OffsetsToBlockAndRelativeOffsets)
{
    LayoutElementBox *root = RootBox0();
    auto *a = Box(&root->node, {10, 20, 80, 80}, CONSTRUCT_BLOCK, ELEMENT_RELATIVE);
    // Offsets far larger than the boxes' places, so that a walk which wrongly mixes the two kinds
    // cannot give a plausible sum.
    Geometry(a, [](BlockGeometry &g) { g.offset_x = 100, g.offset_y = 200; });
    LayoutLineContainer *lines = Lines(&a->node, {3, 4, 50, 10});
    // Starting at 1 shows that the call adds to what the caller passes in and does not overwrite
    // it, so callers must clear the values first when they want a bare offset.
    int32_t x = 1, y = 1;
    Layout_OffsetToBlock(view_, &lines->node, &x, &y);
    EXPECT_EQ(14, x);   // 1 + 3 + 10 + the root's 0; no relative offsets, the flow not included
    EXPECT_EQ(25, y);
    x = 0;
    Layout_OffsetToBlock(view_, &lines->node, &x, nullptr);
    EXPECT_EQ(13, x);
    x = y = 0;
    Layout_RelativeOffsets(view_, &lines->node, &root->node, &x, &y);
    EXPECT_EQ(100, x);
    EXPECT_EQ(200, y);
    x = y = 0;
    Layout_RelativeOffsets(view_, &lines->node, &a->node, &x, &y);   // up to, not including, a
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);
}

TEST_F(DocPositionsTest, HugeOffsetsSaturate)
{
    LayoutElementBox *root = RootBox0();
    // Two levels at the limits make the plain sum overflow a 32-bit int. x goes past the top and y
    // past the bottom, so both directions of the clamp are covered in one call.
    auto *a = Box(&root->node, {INT32_MAX, INT32_MIN, 10, 10});
    auto *b = Box(&a->node, {INT32_MAX, INT32_MIN, 10, 10});
    int32_t x = 0, y = 0;
    Layout_BoxDocumentPosition(view_, &b->node, &x, &y);
    EXPECT_EQ(INT32_MAX, x);
    EXPECT_EQ(INT32_MIN, y);
}

// ---- Extent

TEST_F(DocPositionsTest, ExtentIsTheFarCornerOfTheLayers)
{
    LayoutElementBox *root = RootBox();
    BoxRect r{0, 0, 300, 500};
    Box_SetRect(&root->node, &r);
    // Raised by hand so that the check after the call proves that computing the extent clears it.
    vp_.flags |= VP_SIZES_QUERIED;
    EXPECT_EQ(1, LayoutView_ComputeExtent(view_));   // the first extent
    EXPECT_EQ(0u, vp_.flags & VP_SIZES_QUERIED);
    EXPECT_EQ(300, vp_.content_width);
    EXPECT_EQ(500, vp_.content_height);
    EXPECT_EQ(0, LayoutView_ComputeExtent(view_));   // unchanged
    // The height now follows extent_height, 400, though the rectangle was set 500 high. Shrinking
    // counts as a change too, hence the answer 1.
    root->box.extent_height = 400;
    EXPECT_EQ(1, LayoutView_ComputeExtent(view_));
    EXPECT_EQ(400, vp_.content_height);
    // The overflow of the anchor box counts.
    OverflowChange change;
    // Overflow is added beyond the extent: 300 + 20 = 320 across and 400 + 30 = 430 down.
    ASSERT_EQ(1, Box_SetOverflow(view_, root, OVERFLOW_RIGHT, 20, &change));
    ASSERT_EQ(1, Box_SetOverflow(view_, root, OVERFLOW_BOTTOM, 30, &change));
    EXPECT_EQ(1, LayoutView_ComputeExtent(view_));
    EXPECT_EQ(320, vp_.content_width);
    EXPECT_EQ(430, vp_.content_height);
}

// One scene with the content size expected after it. An expected 100 by 100 is the root box's own
// size, meaning that nothing else in the scene extended the document.
struct ExtentCase {
    const char *name;
    std::function<void(DocPositionsTest *, LayoutElementBox *root)> build;
    uint32_t display_flags;
    int32_t width, height;
};

TEST_F(DocPositionsTest, ExtentByKindOfLayer)
{
    const ExtentCase cases[] = {
        {"a positioned layer widens the document",
         [](DocPositionsTest *t, LayoutElementBox *) {
             // The far corner is the flow's place plus the box's place and size: 500 + 10 + 100 =
             // 610 and 20 + 10 + 600 = 630.
             LayoutBlockFlow *flow = t->Flow(&t->Layer()->node, FLOW_ABSOLUTE, 500, 20);
             t->Box(&flow->node, {10, 10, 100, 600}, CONSTRUCT_POSITIONED);
         },
         0, 610, 630},
        {"a fixed box stays within the view, scrolled or not",
         [](DocPositionsTest *t, LayoutElementBox *) {
             t->vp_.scroll_y = 1000;
             LayoutBlockFlow *flow = t->Flow(&t->Layer()->node, FLOW_FIXED, 0, 0);
             t->Box(&flow->node, {0, 0, 1000, 1000}, CONSTRUCT_POSITIONED);
         },
         0, 200, 150},
        {"a fixed box within the smaller of the outer and inner sizes",
         [](DocPositionsTest *t, LayoutElementBox *) {
             // The smaller size is chosen for each axis by itself: area_width 180 beats view_width
             // 200, while view_height 120 beats area_height 150.
             t->vp_.area_width = 180;
             t->vp_.view_height = 120;
             LayoutBlockFlow *flow = t->Flow(&t->Layer()->node, FLOW_FIXED, 0, 0);
             t->Box(&flow->node, {0, 0, 1000, 1000}, CONSTRUCT_POSITIONED);
         },
         0, 180, 120},
        {"a float in a marquee flow never extends the document",
         [](DocPositionsTest *t, LayoutElementBox *root) {
             auto *outer = t->Box(&root->node, {0, 0, 80, 20}, CONSTRUCT_MARQUEE);
             LayoutNode *marquee = Box_NewNode(t->view_, BOX_KIND_MARQUEE, 0);
             Box_Insert(t->view_, &outer->node, nullptr, marquee);
             LayoutBlockFlow *inner = t->Flow(marquee, FLOW_MARQUEE);
             auto *content = t->Box(&inner->node, {0, 0, 80, 20}, CONSTRUCT_WRAPPER);
             LayoutLineContainer *lines = t->Lines(&content->node, {0, 0, 80, 20});
             LayoutBlockFlow *flow = t->Flow(&t->Entry(BOX_KIND_FLOAT_ENTRY)->node, FLOW_FLOAT, 0, 0);
             // The float's flow lives under its own entry; the anchor is its only tie to the
             // marquee. Finding that it must not count therefore depends on following the anchor.
             flow->anchor = &lines->node;
             t->Box(&flow->node, {0, 0, 5000, 5000}, CONSTRUCT_LEFT_FLOAT);
         },
         0, 100, 100},
        {"a relative box in a clipping box never extends the document",
         [](DocPositionsTest *t, LayoutElementBox *root) {
             auto *clip = t->Box(&root->node, {0, 0, 50, 50}, CONSTRUCT_SCROLL, ELEMENT_CLIPS);
             auto *relative = t->Box(&clip->node, {0, 0, 4000, 4000}, CONSTRUCT_BLOCK, ELEMENT_RELATIVE);
             t->Entry(BOX_KIND_BLOCK_ENTRY)->box = &relative->node;
         },
         0, 100, 100},
        {"a relative box outside a clipping box extends it with its offsets",
         [](DocPositionsTest *t, LayoutElementBox *root) {
             auto *relative = t->Box(&root->node, {0, 0, 400, 50}, CONSTRUCT_BLOCK, ELEMENT_RELATIVE);
             // Place, size and offset add up: 0 + 400 + 10 = 410 and 0 + 50 + 70 = 120.
             t->Geometry(relative, [](BlockGeometry &g) { g.offset_x = 10, g.offset_y = 70; });
             t->Entry(BOX_KIND_BLOCK_ENTRY)->box = &relative->node;
         },
         0, 410, 120},
        {"display flag 128 keeps the document within the inner width",
         [](DocPositionsTest *t, LayoutElementBox *root) {
             // Both the root and the positioned box reach 1000 across, and both are held to 200.
             // The height is not limited by the flag: 20 + 300 = 320.
             root->box.extent_width = 1000;
             LayoutBlockFlow *flow = t->Flow(&t->Layer()->node, FLOW_ABSOLUTE, 900, 20);
             t->Box(&flow->node, {0, 0, 100, 300}, CONSTRUCT_POSITIONED);
         },
         DISPLAY_FLAG_NO_HBAR, 200, 320},
        {"an entry without content is passed over",
         [](DocPositionsTest *t, LayoutElementBox *) {
             t->Entry(BOX_KIND_BLOCK_ENTRY);
             t->Entry(BOX_KIND_INLINE_ENTRY);
             t->Flow(&t->Layer()->node, FLOW_ABSOLUTE, 900, 900);   // a flow without a box
         },
         0, 100, 100},
    };
    DocumentFrame frame{};
    for (const ExtentCase &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // Set again for each case, after Reset() and before the build, because some scenes change
        // the sizes or the scroll position and the next case must not inherit them.
        vp_.view_width = vp_.area_width = 200;
        vp_.view_height = vp_.area_height = 150;
        vp_.scroll_x = vp_.scroll_y = 0;
        // Written on every pass, also when zero, since the one frame serves all cases and a flag
        // left from an earlier case would cap the width.
        frame.settings[WS_DISPLAY_FLAGS] = (int32_t)c.display_flags;
        vp_.frame = &frame;
        view_->frame = &frame;
        c.build(this, RootBox0());
        LayoutView_ComputeExtent(view_);
        EXPECT_EQ(c.width, vp_.content_width);
        EXPECT_EQ(c.height, vp_.content_height);
    }
    // The frame is a local of this test, while the fixture is torn down after the body returns;
    // the pointers must not outlive it.
    vp_.frame = nullptr;
    view_->frame = nullptr;
}

TEST_F(DocPositionsTest, ExtentOfARelativeInlineTakesItsOffsets)
{
    // A relative inline element inside another: the far corner of what it
    // paints (its entry's rectangle, in the coordinates of the box holding
    // its lines) moves by its own offsets and by the outer element's.
    LayoutElementBox *root = RootBox0();
    auto *container = Box(&root->node, {7, 40, 100, 20});
    LayoutInlineBox *inline_root = Box_NewInlineRoot(view_, container);
    LayoutInlineBox *outer = Box_NewKind22Variant1(view_, inline_root, nullptr);
    LayoutInlineBox *inner = Box_NewKind22Variant1(view_, outer, nullptr);
    ASSERT_TRUE(outer && inner);
    // Ties an entry and an inline element together in both directions, with the container as the
    // box whose coordinates the entry's rectangle uses. The offsets are given to the element, not
    // to the entry.
    auto own_entry = [&](LayoutInlineBox *ib, int32_t dx, int32_t dy) {
        LayoutLayer *entry = Entry(BOX_KIND_INLINE_ENTRY);
        entry->box = &container->node;
        entry->inline_box = &ib->node;
        ib->entry = &entry->node;
        InlineLayout_SetOffsets(&ib->node, dx, dy);
        return entry;
    };
    LayoutLayer *outer_entry = own_entry(outer, 3, -4);
    LayoutLayer *inner_entry = own_entry(inner, 250, 5);
    // Each is x, y, width, height. The outer element reaches only 7 + 3 + 20 = 30 by 40 - 4 + 10 =
    // 46, within the root's 100 by 100, so the inner one decides both results.
    const intptr_t outer_rect[4] = {0, 0, 20, 10}, inner_rect[4] = {10, 300, 6, 40};
    std::copy(outer_rect, outer_rect + 4, outer_entry->layout + ENTRY_WORD_RECT);
    std::copy(inner_rect, inner_rect + 4, inner_entry->layout + ENTRY_WORD_RECT);
    LayoutView_ComputeExtent(view_);
    EXPECT_EQ(7 + 3 + 250 + 10 + 6, vp_.content_width);
    EXPECT_EQ(40 - 4 + 5 + 300 + 40, vp_.content_height);
    // Inside a clipping element box it does not count.
    container->flags |= ELEMENT_CLIPS;
    // The extent is worked out afresh, so it falls back to the root's 100 by 100 and does not keep
    // the earlier maximum.
    LayoutView_ComputeExtent(view_);
    EXPECT_EQ(100, vp_.content_width);
    EXPECT_EQ(100, vp_.content_height);
}

// ---- Scroll clamping

TEST_F(DocPositionsTest, ClampScrollToTheDocument)
{
    // The view measures 200 by 150, so a 1000 by 800 document scrolls at most to 1000 - 200 = 800
    // and 800 - 150 = 650. A document smaller than the view has the range 0 to 0 on that axis,
    // whatever is asked.
    struct Case {
        int32_t doc_w, doc_h, x, y, want_x, want_y;
    } cases[] = {
        {100, 100, 50, 60, 0, 0},          // smaller than the view
        {1000, 800, 900, 700, 800, 650},   // beyond the end
        {1000, 800, 300, 100, 300, 100},   // within
        {1000, 800, -40, -1, 0, 0},        // never before the start
        {100, 800, 30, INT32_MAX, 0, 650},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.doc_w << "x" << c.doc_h << " at " << c.x << "," << c.y);
        vp_.content_width = c.doc_w;
        vp_.content_height = c.doc_h;
        // No case expects 7, so the first call must store something new and answer 1. A new case
        // that expects 7 on both axes would break that check.
        vp_.scroll_x = vp_.scroll_y = 7;
        EXPECT_EQ(1, Viewport_ClampScroll(&vp_, c.x, c.y));
        EXPECT_EQ(c.want_x, vp_.scroll_x);
        EXPECT_EQ(c.want_y, vp_.scroll_y);
        EXPECT_EQ(0, Viewport_ClampScroll(&vp_, c.x, c.y));   // stored already
    }
}

// ---- Laid out or waiting

TEST_F(DocPositionsTest, HasDisplayedBoxFollowsBoxesAndLayers)
{
    LayoutElementBox *root = RootBox0();
    root->flags |= ELEMENT_LAID_OUT;
    RecordNode *block = Element(tree_->root_record, "display: block");
    LayoutElementBox *box = MakeBlock(block, &root->node);
    RecordNode *inline_el = Element(block, "display: inline");
    LayoutLineContainer *lines = Lines(&box->node, {0, 0, 10, 10});
    TextRecord *text = nullptr;
    ASSERT_EQ(1, Layout_AttachTextRecord(view_, &inline_el->node, nullptr, &text));
    text->box = &Box_NewTextBox(view_, &lines->node, nullptr, box->inline_root, 0, 1)->node;
    RecordNode *no_box = Element(inline_el, "display: inline");   // no box: its text's container decides

    // The three flag words go to the block's box, its line container and the top layer, replacing
    // all bits there, so that no case depends on the one before. Layer bits 2 and 4 make the block
    // count as waiting; bit 8 alone does not.
    struct Case {
        const char *name;
        uint32_t box_flags, line_flags, layer_flags;
        LayoutNode *node;
        int want;
    } cases[] = {
        {"laid out", ELEMENT_LAID_OUT, LINES_LAID_OUT, 0, &block->node, 1},
        {"box not laid out", 0, LINES_LAID_OUT, 0, &block->node, 0},
        {"layer dirty from a height", ELEMENT_LAID_OUT, LINES_LAID_OUT, 2, &block->node, 0},
        {"layer to lay out from its start", ELEMENT_LAID_OUT, LINES_LAID_OUT, 4, &block->node, 0},
        {"layer with a restart point only", ELEMENT_LAID_OUT, LINES_LAID_OUT, 8, &block->node, 1},
        {"text in laid-out lines", ELEMENT_LAID_OUT, LINES_LAID_OUT, 0, &text->node, 1},
        {"text in lines to lay out", ELEMENT_LAID_OUT, 0, 0, &text->node, 0},
        {"a record without box climbs to its parent's", ELEMENT_LAID_OUT, 0, 0, &no_box->node, 1},
    };
    // The inline element's box word is its inline box; its item is not in
    // any container yet, so it climbs to the block.
    LayoutInlineBox *ib = Box_NewKind22(view_, (LayoutInlineBox *)box->inline_root, nullptr);
    inline_el->record.box = &ib->box;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        box->flags = c.box_flags;
        lines->flags = c.line_flags;
        Top()->flags = c.layer_flags;
        EXPECT_EQ(c.want, LayoutView_HasDisplayedBox(view_, c.node));
    }
    // Its start item placed in the lines: the lines decide.
    LayoutNode *item = &Box_NewInlineItem(view_, BOX_KIND_START_MARKER, &ib->node)->node;
    // Done after the loop, since the last case above relies on the inline element having no placed
    // item. The block stays laid out for both checks below, so the change from 0 to 1 comes from
    // the line flags alone.
    Box_Insert(view_, &lines->node, nullptr, item);
    ib->item = item;
    box->flags = ELEMENT_LAID_OUT;
    Top()->flags = 0;
    lines->flags = 0;
    EXPECT_EQ(0, LayoutView_HasDisplayedBox(view_, &inline_el->node));
    lines->flags = LINES_LAID_OUT;
    EXPECT_EQ(1, LayoutView_HasDisplayedBox(view_, &inline_el->node));
    // A record with no box up to the root: nothing waits.
    RecordNode *orphan = Element(nullptr, "display: block");
    EXPECT_EQ(1, LayoutView_HasDisplayedBox(view_, &orphan->node));
}

}  // namespace
