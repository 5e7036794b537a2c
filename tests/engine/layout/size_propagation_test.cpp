// Height changes and overflow extents carried up to the block flow, table
// overflow, and overflow after outline-only style changes, over box trees
// whose geometry is set by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/base/node_heap.h"
#include "engine/core/page_modules.h"
#include "support/geometry_fixture.h"
#include "support/growth_check.h"

namespace {

using Sides = std::vector<int32_t>;   // right, left, bottom, top

// Fixture for the tests below: each builds a small tree of boxes under root_, sets the rectangles
// by hand, makes one change, and reads heights and overflow records back. No layout pass runs, so
// a box that a test changes must be given its new geometry before the change is handed up. A test
// that calls Reset must fetch root_ again and build its boxes anew.
class SizePropagationTest : public GeometryTest {
public:
    void SetUp() override
    {
        GeometryTest::SetUp();
        root_ = RootBox0();
    }
    void TearDown() override
    {
        // Disarms the allocation failure before the base class tears down. The countdown is
        // global, so a test that stopped early at a failed assertion would otherwise leave it
        // armed for later allocations.
        NodeHeapFailCountdown = 0;
        GeometryTest::TearDown();
    }
    void Insets(LayoutElementBox *box, int32_t top, int32_t bottom)
    {
        // Sets the two borders and leaves the paddings alone, so the vertical insets are top +
        // bottom as long as the box has no padding.
        Geometry(box, [&](BlockGeometry &g) { g.borders[SIDE_TOP] = top, g.borders[SIDE_BOTTOM] = bottom; });
    }
    // Writes the four sides in the order of Sides, so the vector needs OVERFLOW_SIDES entries. A
    // failed assertion here leaves this helper but not the calling test, which goes on with the
    // sides set so far.
    void SetSides(LayoutElementBox *box, const Sides &sides)
    {
        OverflowChange change;
        for (int s = 0; s < OVERFLOW_SIDES; s++)
            ASSERT_EQ(1, Box_SetOverflow(view_, box, s, sides[s], &change));
    }
    LayoutElementBox *root_ = nullptr;
};

// ---- Height

TEST_F(SizePropagationTest, MaxAndMinHeightBoundTheGrowthAndTheBoxAboveSeesTheBoundedChange)
{
    // want_a is the height of the bounded box, want_g that of the boxes above it. The limits
    // exclude the insets of 5 + 5: max-height 45 allows 55, so a grows by 5 instead of 10 and g
    // goes from 50 to 55. With max-height 40 the bound is 50, the change becomes 0 and g stays.
    // Min-height 100 turns a change of -20 into +60, giving 110.
    struct Case {
        const char *name;
        int32_t max_height, min_height, grow;
        int32_t want_a, want_g;
    } cases[] = {
        {"no limits", COMPUTED_NONE, 0, 10, 60, 60},
        {"capped by max-height plus insets", 45, 0, 10, 55, 55},
        {"already at max-height: no change above", 40, 0, 10, 50, 50},
        {"shrinking below min-height", COMPUTED_NONE, 100, -20, 110, 110},
        {"shrinking within the limits", COMPUTED_NONE, 0, -20, 30, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        root_ = RootBox0();
        // The root starts as high as g, so the same bounded change must bring both to want_g.
        root_->box.extent_height = 50;
        auto *g = Box(&root_->node, {0, 0, 100, 50});
        auto *a = Box(&g->node, {0, 0, 100, 50});
        Geometry(a, [&](BlockGeometry &geometry) {
            geometry.borders[SIDE_TOP] = geometry.borders[SIDE_BOTTOM] = 5;
            geometry.max_height = c.max_height;
            geometry.min_height = c.min_height;
        });
        // Top 5 plus height 40 plus the bottom border 5 makes 50, so a's height fits its content
        // before the change.
        auto *child = Box(&a->node, {0, 5, 100, 40});
        child->box.extent_height += c.grow;
        // After the node come the height change, the left and right extents, a right margin, and
        // the top and bottom extents. The values 0 and -1 stand for extents that hand up nothing,
        // so this call carries a height alone.
        ASSERT_EQ(1, Layout_PropagateChange(view_, &child->node, c.grow, 0, -1, 0, 0, -1));
        EXPECT_EQ(c.want_a, a->box.extent_height);
        EXPECT_EQ(c.want_g, g->box.extent_height);
        EXPECT_EQ(c.want_g, root_->box.extent_height);   // the root follows; its flow ends the walk
    }
}

TEST_F(SizePropagationTest, TheStartBoxKeepsWithinItsOwnLimits)
{
    auto *a = Box(&root_->node, {0, 0, 100, 80});
    Geometry(a, [](BlockGeometry &g) {
        g.paddings[SIDE_TOP] = 2;
        g.max_height = 50;
        g.min_height = 10;
    });
    // The start box must already hold its new height: the 30 is not added to the 80, which is
    // merely cut to max-height 50 plus padding 2, that is 52.
    ASSERT_EQ(1, Layout_PropagateChange(view_, &a->node, 30, 0, -1, 0, 0, -1));
    EXPECT_EQ(52, a->box.extent_height);
    // 52 - 51 = 1, the height the caller would have stored before handing up -51. The call then
    // raises it to min-height 10 plus padding 2.
    a->box.extent_height = 1;
    ASSERT_EQ(1, Layout_PropagateChange(view_, &a->node, -51, 0, -1, 0, 0, -1));
    EXPECT_EQ(12, a->box.extent_height);
}

TEST_F(SizePropagationTest, DeclaredHeightStopsTheHeightButCarriesTheOverflow)
{
    auto *g = Box(&root_->node, {0, 0, 100, 30});
    auto *a = Box(&g->node, {0, 0, 100, 30});
    Geometry(a, [](BlockGeometry &geometry) { geometry.height = 30; });
    auto *child = Box(&a->node, {0, 0, 100, 80});
    // The child's bottom at 80 lies 50 below the declared height of 30. Because a keeps its
    // height, g gets no height change, but the extent of 80 still goes up and reaches 50 beyond g
    // as well.
    ASSERT_EQ(1, Layout_PropagateChange(view_, &child->node, 50, 0, -1, 0, 0, 80));
    EXPECT_EQ(30, a->box.extent_height);
    EXPECT_EQ(30, g->box.extent_height);
    EXPECT_EQ((Sides{0, 0, 50, 0}), OverflowOf(a->overflow));
    EXPECT_EQ((Sides{0, 0, 50, 0}), OverflowOf(g->overflow));
}

// Children placed, grown, shrunk and moved in any order, each change handed
// up from its child: the parent's height always equals its children's
// bottom from a full scan plus its insets (the kept bottom never goes stale).
TEST_F(SizePropagationTest, ParentHeightFollowsTheDeepestChildUnderAnyChanges)
{
    // Height 4 is the insets 3 + 1 around children that start empty at y 3, so the parent is
    // consistent before the first step.
    auto *a = Box(&root_->node, {0, 0, 100, 4});
    Insets(a, 3, 1);
    std::vector<LayoutElementBox *> children;
    for (int i = 0; i < 12; i++)
        children.push_back(Box(&a->node, {0, 3, 100, 0}));
    // A fixed seed gives the same sequence on every run, so the step number in a failure message
    // is enough to find the same state again.
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        // Unsigned arithmetic wraps on overflow, which this generator relies on. The result is
        // taken from the upper 16 bits because the low bits of such a generator repeat after short
        // periods; n must not be 0.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int step = 0; step < 2000; step++) {
        LayoutElementBox *c = children[next((uint32_t)children.size())];
        int32_t old = c->box.extent_height;
        switch (next(3)) {
        case 0: c->box.extent_height = (int32_t)next(80); break;                 // grows or shrinks
        case 1: c->box.y = 3 + (int32_t)next(200); break;                        // moves
        default: c->box.y = 3 + (int32_t)next(50), c->box.extent_height = 0; break;  // emptied
        }
        int32_t change = c->box.extent_height - old;
        // A move leaves the child's height as it was, so 1 is passed to report a height change all
        // the same. The parent must not simply add it: the check below expects the height that the
        // children's positions give. A deepest child at y 50 with height 20 makes it 70 + 1 = 71,
        // and with nothing but emptied children it is 3 + 1 = 4.
        ASSERT_EQ(1, Layout_PropagateChange(view_, &c->node, change == 0 ? 1 : change, 0, -1, 0, 0, -1));
        // At least the top inset (min-height 0), then the bottom inset.
        ASSERT_EQ(std::max(Layout_ChildrenBottom(view_, &a->node, nullptr), 3) + 1, a->box.extent_height)
            << "step " << step;
    }
}

// ---- Overflow extents

// Children that move, change size and change their own overflow in any
// order, each change carried up: every side of the parent's overflow is
// always as far as its farthest child reaches beyond it, as a scan of all
// the children finds it (the parent keeps its farthest children between
// changes and scans again only when one of them draws back). The children
// start left of and above the parent's corner, so that each hands up all
// four extents (a near extent of 0 or more, or a far one of 0 or less,
// hands up nothing).
TEST_F(SizePropagationTest, ParentOverflowFollowsTheFarthestChildUnderAnyChanges)
{
    auto *a = Box(&root_->node, {0, 0, 100, 100});
    std::vector<LayoutElementBox *> children;
    // The twelve children start at -1 to -12 on both axes, so several have to draw back before a
    // side of the parent can shrink far.
    for (int i = 0; i < 12; i++)
        children.push_back(Box(&a->node, {-1 - i, -1 - i, 100, 10}));
    uint32_t seed = 777;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // Turns a child's rectangle and its own overflow into extents in the parent's coordinates.
    // With x -3, width 100, left overflow 5 and right overflow 10, the left extent is -8 and the
    // right one 107. The height change is 0, so this test exercises overflow alone.
    auto carry = [&](LayoutElementBox *c) {
        Sides o = OverflowOf(c->overflow);
        const LayoutBox &b = c->box;
        return Layout_PropagateChange(view_, &c->node, 0, b.x - o[1], b.x + b.extent_width + o[0], 0, b.y - o[3],
                                      b.y + b.extent_height + o[2]);
    };
    // The children are handed up once before the random steps, because the scan in the loop counts
    // all twelve from the first step on, including those not yet changed.
    for (LayoutElementBox *c : children)
        ASSERT_EQ(1, carry(c));
    int scans_avoided = 0;
    for (int step = 0; step < 3000; step++) {
        LayoutElementBox *c = children[next((uint32_t)children.size())];
        switch (next(4)) {
        // x stays within -40 to -1 and y within -50 to -1, so the left and top extents stay below
        // 0 and are handed up in every step.
        case 0: c->box.x = -1 - (int32_t)next(40), c->box.y = -1 - (int32_t)next(50); break;   // moves
        // Sizes of at least 51 keep a resized child's far edges positive at the farthest
        // positions: -40 + 51 = 11 on the right and -50 + 51 = 1 at the bottom. A smaller size
        // could turn a far extent into one that hands up nothing.
        case 1: c->box.extent_width = 51 + (int32_t)next(100), c->box.extent_height = 51 + (int32_t)next(100); break;
        case 2: SetSides(c, {(int32_t)next(30), (int32_t)next(30), (int32_t)next(30), (int32_t)next(30)}); break;
        default: SetSides(c, {0, 0, 0, 0}); break;   // its content drew back
        }
        ASSERT_EQ(1, carry(c));
        // The expected sides start at 0, so a child that stays inside the parent adds nothing. A
        // child at x -5 with a left overflow of 3 gives 3 + 5 = 8 on the left, and the parent's
        // size of 100 is subtracted for the far sides.
        Sides want = {0, 0, 0, 0};
        for (LayoutElementBox *k : children) {
            Sides ko = OverflowOf(k->overflow);
            const LayoutBox &kb = k->box;
            want[0] = std::max(want[0], kb.x + kb.extent_width + ko[0] - 100);
            want[1] = std::max(want[1], ko[1] - kb.x);
            want[2] = std::max(want[2], kb.y + kb.extent_height + ko[2] - 100);
            want[3] = std::max(want[3], ko[3] - kb.y);
        }
        ASSERT_EQ(want, OverflowOf(a->overflow)) << "step " << step;
        // Bits 0 to 3 of kept_sides stand for the four sides, so 0xf means that none has lost its
        // farthest child. The pointer is tested first because a parent without overflow may have
        // no record.
        if (a->overflow && ((ElementOverflow *)a->overflow)->kept_sides == 0xf)
            scans_avoided++;
    }
    // The comparisons above would also pass if the parent scanned its children after each change.
    // This count, more than a third of the 3000 steps, is what shows that the kept reaches are in
    // use.
    EXPECT_GT(scans_avoided, 1000) << "the farthest reaches are kept between most changes";
}


// Children that arrive one by one are taken into the parent's kept
// farthest reaches as they are inserted: a child that draws back is
// settled from them, and the overflow stays right at every step.
TEST_F(SizePropagationTest, ArrivingChildrenKeepTheFarthestReaches)
{
    auto *a = Box(&root_->node, {0, 0, 100, 100});
    auto *far = Box(&a->node, {0, 0, 140, 10});   // reaches 40 beyond a on the right
    // Hands up the farthest child first, so the kept right reach is 140 before the others arrive.
    ASSERT_EQ(1, Layout_PropagateChange(view_, &far->node, 0, 0, 140, 0, 0, 10));
    for (int i = 1; i <= 40; i++) {
        auto *c = Box(&a->node, {0, 0, 100, 10});
        // Wide while its lines are laid out, then narrower.
        ASSERT_EQ(1, Layout_PropagateChange(view_, &c->node, 0, 0, 120 + i, 0, 0, 10));
        // Up to child 19 the wide extent stays below far's 140; child 20 ties with it at 140, and
        // from child 21 on it passes it, up to 160. So drawing back to 100 is tested both for a
        // child that was the farthest and for one that was not. The box itself stays 100 wide
        // throughout; the width exists in the arguments alone.
        ASSERT_EQ(1, Layout_PropagateChange(view_, &c->node, 0, 0, 100, 0, 0, 10));
        EXPECT_EQ((Sides{40, 0, 0, 0}), OverflowOf(a->overflow)) << "child " << i;
    }
}

class SizePropagationScalingTest : public SizePropagationTest {
protected:
    // Swaps the host options for those of the growth measurement; the tree helpers and root_ are
    // inherited unchanged.
    TestHostOptions Options() override { return Growth_HostOptions(); }
};

// The same arrivals in numbers: the time grows with the children.
TEST_F(SizePropagationScalingTest, ArrivingChildrenCostTimeInProportion)
{
    std::string report;
    // Growth_IsLinear runs the lambda with sizes of its choosing and fills the report that is
    // printed on failure. A failed ASSERT in the lambda ends that run, not the test.
    EXPECT_TRUE(Growth_IsLinear(
        [&](int64_t n) {
            // Starts each run from a fresh tree, so its time does not include children left by
            // another size.
            Reset();
            root_ = RootBox0();
            auto *a = Box(&root_->node, {0, 0, 100, 100});
            auto *far = Box(&a->node, {0, 0, 140, 10});
            ASSERT_EQ(1, Layout_PropagateChange(view_, &far->node, 0, 0, 140, 0, 0, 10));
            for (int64_t i = 1; i <= n; i++) {
                auto *c = Box(&a->node, {0, 0, 100, 10});
                // 130 stays below far's 140, so drawing back to 100 need not disturb the farthest
                // reach. Scanning the children at each arrival would make n arrivals cost about n
                // * n / 2 visits, which is the growth this test rules out.
                ASSERT_EQ(1, Layout_PropagateChange(view_, &c->node, 0, 0, 130, 0, 0, 10));
                ASSERT_EQ(1, Layout_PropagateChange(view_, &c->node, 0, 0, 100, 0, 0, 10));
            }
            EXPECT_EQ((Sides{40, 0, 0, 0}), OverflowOf(a->overflow));
        },
        2000, &report))
        << report;
}

// want_a is the overflow of the clipping box, want_g that of the box holding it, for one outline
// width and offset.
struct ClipCase {
    const char *name;
    int32_t outline_width, outline_offset;
    Sides want_a, want_g;
};

TEST_F(SizePropagationTest, ClippingBoxReportsOnlyItsOutline)
{
    // Width plus offset gives the reach: 2 + 1 = 3 on each side of a. In g that is 60 + 50 + 3 -
    // 100 = 13 on the right and 5 + 3 = 8 above. An offset of -2 cancels the width. Without a
    // visible outline g gets nothing, although a's own rectangle passes g's right edge by 10 and
    // its top by 5.
    const ClipCase cases[] = {
        {"outline 2 offset 1", 2, 1, {3, 3, 3, 3}, {13, 0, 0, 8}},
        {"no outline", 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"outline hidden by its offset", 2, -2, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const ClipCase &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        root_ = RootBox0();
        auto *g = Box(&root_->node, {0, 0, 100, 100});
        auto *a = Box(&g->node, {60, -5, 50, 50}, CONSTRUCT_SCROLL, ELEMENT_CLIPS);
        Outline(a, c.outline_width, c.outline_offset);
        auto *child = Box(&a->node, {0, 0, 10, 10});
        // The extents lie beyond a on all four sides, so one that slipped past the clipping would
        // show up in a's record.
        ASSERT_EQ(1, Layout_PropagateChange(view_, &child->node, 0, -30, 500, 0, -20, 400));
        EXPECT_EQ(c.want_a, OverflowOf(a->overflow));
        EXPECT_EQ(c.want_g, OverflowOf(g->overflow));
    }
}

TEST_F(SizePropagationTest, RelativeBoxPassesItsOwnOutlineButNotItsChildrensOverflow)
{
    for (bool relative : {true, false}) {
        SCOPED_TRACE(relative ? "relative" : "in flow");
        Reset();
        root_ = RootBox0();
        auto *g = Box(&root_->node, {0, 0, 100, 100});
        auto *a = Box(&g->node, {80, 10, 50, 50}, CONSTRUCT_BLOCK, relative ? ELEMENT_RELATIVE : 0);
        Outline(a, 4, 0);
        auto *child = Box(&a->node, {0, 0, 50, 10});
        // Only the right extent is handed up. That is why a's other sides stay 0 below, in spite
        // of its outline of 4.
        ASSERT_EQ(1, Layout_PropagateChange(view_, &child->node, 0, 0, 500, 0, 0, -1));
        EXPECT_EQ((Sides{450, 0, 0, 0}), OverflowOf(a->overflow));   // the box itself keeps its content's reach
        // A relative box hands up its edge and outline, 80 + 50 + 4 - 100 = 34. In flow the
        // content's extent goes up instead, 80 + 500 - 100 = 480.
        EXPECT_EQ((Sides{relative ? 34 : 480, 0, 0, 0}), OverflowOf(g->overflow));
    }
}

TEST_F(SizePropagationTest, ExtentsEnterInTheParentsCoordinates)
{
    auto *g = Box(&root_->node, {0, 0, 100, 100});
    auto *a = Box(&g->node, {20, 30, 40, 40});
    auto *child = Box(&a->node, {0, 0, 10, 10});
    // Reaching 10 left of a and 5 above it: into g's coordinates at 10 and 25.
    ASSERT_EQ(1, Layout_PropagateChange(view_, &child->node, 0, -10, -1, 0, -5, -1));
    EXPECT_EQ((Sides{0, 10, 0, 5}), OverflowOf(a->overflow));
    EXPECT_EQ(nullptr, g->overflow);   // within g: no record is made for zeros
    // Reaching 30 left of a: 10 left of g.
    ASSERT_EQ(1, Layout_PropagateChange(view_, &child->node, 0, -30, -1, 0, 0, -1));
    // The top keeps its 5 from the first call, because a top extent of 0 hands up nothing and so
    // does not count as drawing back.
    EXPECT_EQ((Sides{0, 30, 0, 5}), OverflowOf(a->overflow));
    EXPECT_EQ((Sides{0, 10, 0, 0}), OverflowOf(g->overflow));
}

TEST_F(SizePropagationTest, ShrunkSidesAreRecomputedFromTheChildren)
{
    auto *a = Box(&root_->node, {0, 0, 100, 100});
    // This box is not handed up in the test. Its 40 can appear in the result only if the parent
    // looks through its children when the right side shrinks.
    auto *far = Box(&a->node, {0, 0, 140, 10});   // reaches 40 beyond a
    auto *grown = Box(&a->node, {0, 20, 10, 10});
    ASSERT_EQ(1, Layout_PropagateChange(view_, &grown->node, 0, 0, 300, 0, 0, -1));
    EXPECT_EQ((Sides{200, 0, 0, 0}), OverflowOf(a->overflow));
    // The grown box narrows again: a keeps what its other child reaches.
    ASSERT_EQ(1, Layout_PropagateChange(view_, &grown->node, 0, 0, 10, 0, 0, -1));
    EXPECT_EQ((Sides{40, 0, 0, 0}), OverflowOf(a->overflow));
    (void)far;
}

TEST_F(SizePropagationTest, LineContainerRecordsItsSidesAndShrinkToFitWidens)
{
    auto *a = Box(&root_->node, {0, 0, 20, 40}, CONSTRUCT_LEFT_FLOAT, ELEMENT_SHRINK_TO_FIT);
    Geometry(a, [](BlockGeometry &g) { g.borders[SIDE_RIGHT] = 1, g.paddings[SIDE_RIGHT] = 2; });
    LayoutLineContainer *lines = Lines(&a->node, {5, 10, 50, 20});
    // In the parent's coordinates the container spans 5 to 55 across and 10 to 30 down. The
    // extents 0, 80, 2 and 40 therefore leave 25 on the right, 5 on the left, 10 below and 8
    // above. The 4 is the right margin.
    ASSERT_EQ(1, Layout_PropagateChange(view_, &lines->node, 0, 0, 80, 4, 2, 40));
    EXPECT_EQ((Sides{25, 5, 10, 8}), OverflowOf(lines->overflow));
    EXPECT_EQ(62, a->box.extent_width);   // 5 + 50 + insets 3 + margin-right 4
    // Measured after the widening: 80 - 62 = 18. Against the old width of 20 it would have been
    // 60, so the width has to settle before the overflow is taken.
    EXPECT_EQ((Sides{18, 0, 0, 0}), OverflowOf(a->overflow));
}

// ---- Bottom overflow after a height change

TEST_F(SizePropagationTest, BottomOverflowFollowsTheHeight)
{
    // bottom is the overflow before the change, and child_bottom 0 means no child. Growth is
    // subtracted while overflow remains, 20 - 5 = 15. Growing by 10 past an overflow of 3 falls
    // back to the children, and a child ending at 45 lies inside 50. After shrinking to 40 the
    // same child reaches 5 beyond, within the bound of 10.
    struct Case {
        const char *name;
        bool clips;
        int32_t bottom, change, child_bottom;
        int32_t want;
    } cases[] = {
        {"growing eats into the overflow", false, 20, 5, 0, 15},
        {"growing past the overflow: recomputed from the children", false, 3, 10, 45, 0},
        {"shrinking without overflow: the children decide, bounded", false, 0, -10, 45, 5},
        {"shrinking with overflow adds to it", false, 4, -10, 0, 14},
        {"no change", false, 7, 0, 0, 7},
        {"a clipping box keeps only its outline", true, 20, 5, 200, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        root_ = RootBox0();
        auto *a = Box(&root_->node, {0, 0, 100, 50}, CONSTRUCT_BLOCK, c.clips ? ELEMENT_CLIPS : 0);
        if (c.clips)
            Outline(a, 3, 0);
        if (c.child_bottom)
            Box(&a->node, {0, 0, 10, c.child_bottom});
        // The box must hold its height after the change when the call is made: 40 for the
        // shrinking cases, 50 for the others.
        a->box.extent_height = 50 - (c.change < 0 ? 10 : 0);
        SetSides(a, {0, 0, c.bottom, 0});
        ASSERT_EQ(1, Layout_AdjustBottomOverflow(view_, a, c.change));
        EXPECT_EQ(c.want, OverflowOf(a->overflow)[OVERFLOW_BOTTOM]);
    }
}

// ---- Children bottom

TEST_F(SizePropagationTest, ChildrenBottom)
{
    LayoutSettings settings{};
    enum Kind { ELEMENT, CLEARED, LINES, LINK, MARQUEE, TABLE };
    struct Child {
        Kind kind;
        int32_t y, height;
    };
    // Some results are easy to misread. The marquee's inner box ends at 5 + 30 = 35, less the
    // bottom padding of 1. The table counts as its height of 70, not 80 with its y. The box of 90
    // before the link is left out. With flag 16 the middle box of 90 is skipped, and the larger of
    // the first and the last remains.
    struct Case {
        const char *name;
        std::vector<Child> children;
        bool first_positive;
        int32_t want;
    } cases[] = {
        {"the largest bottom", {{ELEMENT, 0, 30}, {ELEMENT, 0, 20}}, false, 30},
        {"an empty element box has no bottom", {{ELEMENT, 10, 10}, {ELEMENT, 50, 0}}, false, 20},
        {"unless placed with clearance", {{ELEMENT, 10, 10}, {CLEARED, 50, 0}}, false, 50},
        {"line containers with height", {{LINES, 10, 5}, {LINES, 40, 0}}, false, 15},
        {"a link ends the scan", {{ELEMENT, 0, 90}, {LINK, 0, 0}, {ELEMENT, 0, 20}}, false, 20},
        {"a marquee box: its inner box (placed inside the top border) less the bottom padding the insets add",
         {{MARQUEE, 5, 30}}, false, 34},
        {"a table box: its height", {{TABLE, 10, 70}}, false, 70},
        {"none: 0", {{ELEMENT, -20, 5}}, false, 0},
        {"flag 16: the last with a bottom and the first", {{ELEMENT, 0, 40}, {ELEMENT, 0, 90}, {ELEMENT, 0, 50}},
         true, 50},
        {"flag 16 off", {{ELEMENT, 0, 40}, {ELEMENT, 0, 90}, {ELEMENT, 0, 50}}, false, 90},
        {"flag 16: the first counts", {{ELEMENT, 0, 80}, {ELEMENT, 0, 50}}, true, 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        settings.words[LS_FLAGS] = c.first_positive ? 16 : 0;
        tree_->settings = &settings;
        auto *a = Box(&RootBox0()->node, {0, 0, 100, 100});
        // These insets apply to every case but change the result for the marquee alone; the other
        // bottoms come out without the padding.
        Geometry(a, [](BlockGeometry &g) { g.borders[SIDE_TOP] = 4, g.paddings[SIDE_BOTTOM] = 1; });
        for (const Child &child : c.children) {
            switch (child.kind) {
            case ELEMENT:
            case CLEARED:
                Box(&a->node, {0, child.y, 10, child.height}, CONSTRUCT_BLOCK,
                    child.kind == CLEARED ? ELEMENT_CLEARANCE : 0);
                break;
            case LINES:
                Lines(&a->node, {0, child.y, 10, child.height});
                break;
            case LINK:
                Box_Insert(view_, &a->node, nullptr, Box_NewNode(view_, BOX_KIND_POSITIONED_LINK, 0));
                break;
            case MARQUEE: {
                LayoutNode *marquee = Box_NewNode(view_, BOX_KIND_MARQUEE, 0);
                Box_Insert(view_, &a->node, nullptr, marquee);
                // The inner box goes into the marquee's own flow, not directly under the marquee
                // node, and it is this box's rectangle that gives the bottom.
                Box(&Flow(marquee, FLOW_MARQUEE)->node, {0, child.y, 10, child.height}, CONSTRUCT_WRAPPER);
                break;
            }
            case TABLE: {
                LayoutNode *table = Box_NewNode(view_, BOX_KIND_TABLE, 0);
                Box_Insert(view_, &a->node, nullptr, table);
                BoxRect r{0, child.y, 10, child.height};
                Box_SetRect(table, &r);
                break;
            }
            }
        }
        EXPECT_EQ(c.want, Layout_ChildrenBottom(view_, &a->node, nullptr));
        // The settings are a local of this test, so the tree must let go of them before the test
        // returns and TearDown runs.
        tree_->settings = nullptr;
    }
}

// ---- Tables

class TableOverflowTest : public SizePropagationTest {
public:
    // Builds a box of 100 by 300 holding a table wrapper of 200 by 100, the table, one row with
    // one cell, and a caption placed before the row group. The wrapper is wider than its parent,
    // so overflow of the table shows up 100 larger in outer_.
    void SetUp() override
    {
        SizePropagationTest::SetUp();
        outer_ = Box(&root_->node, {0, 0, 100, 300});
        wrapper_ = Box(&outer_->node, {0, 0, 200, 100}, CONSTRUCT_TABLE);
        table_ = (LayoutTableBox *)Box_NewNode(view_, BOX_KIND_TABLE, 0);
        Box_Insert(view_, &wrapper_->node, nullptr, &table_->node);
        BoxRect r{0, 0, 200, 100};
        Box_SetRect(&table_->node, &r);
        LayoutRowGroup *group = Box_NewRowGroup(view_, &table_->node, nullptr, 0);
        LayoutRow *row = Box_NewRow(view_, &group->node, nullptr, 0);
        cell_ = Box_NewAnonCell(view_, &row->node, nullptr, &content_);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use cell_
        // and content_ without checking them.
        ASSERT_NE(nullptr, cell_);
        BoxRect c{10, 10, 50, 20};
        Box_SetRect(&cell_->node, &c);
        BoxRect e{0, 0, 50, 20};
        Box_SetRect(&content_->node, &e);
        caption_ = (LayoutCaptionBox *)Box_NewNode(view_, BOX_KIND_CAPTION, 0);
        Box_Insert(view_, &table_->node, &group->node, &caption_->node);
        // The caption lies directly above the table and by itself reaches 30 beyond the top. Tests
        // that want no such overflow move it to y 0.
        BoxRect k{0, -30, 200, 30};
        Box_SetRect(&caption_->node, &k);
    }
    LayoutElementBox *outer_ = nullptr, *wrapper_ = nullptr, *content_ = nullptr;
    LayoutTableBox *table_ = nullptr;
    LayoutCellBox *cell_ = nullptr;
    LayoutCaptionBox *caption_ = nullptr;
};

TEST_F(TableOverflowTest, CellsCaptionsAndTheTablesOutline)
{
    SetSides(content_, {300, 0, 0, 0});     // the cell's content reaches 360
    caption_->caption.outline.width = 5;    // the caption's outline reaches 35 above
    ASSERT_EQ(1, Layout_TableOverflow(view_, table_));
    // Right: 10 + 50 + 300 - 200 = 160. Left 5 and top 30 + 5 = 35 come from the caption's
    // outline, whose bottom edge at 5 stays inside the table.
    EXPECT_EQ((Sides{160, 5, 0, 35}), OverflowOf(table_->overflow));
    table_->table.outline.width = 8;        // every side at least the table's outline
    ASSERT_EQ(1, Layout_TableOverflow(view_, table_));
    EXPECT_EQ((Sides{160, 8, 8, 35}), OverflowOf(table_->overflow));
}

TEST_F(TableOverflowTest, ContentWithinTheTableKeepsAnExistingRecord)
{
    BoxRect k{0, 0, 200, 30};
    Box_SetRect(&caption_->node, &k);
    ASSERT_EQ(1, Layout_TableOverflow(view_, table_));
    EXPECT_EQ(nullptr, table_->overflow);   // nothing reaches out: none made
    table_->overflow = (OverflowRecord *)NodeHeap_NewNode(Layout_Heap(view_), sizeof(OverflowRecord));
    *table_->overflow = {1, 2, 3, 4, {0, 0}};
    table_->table.outline.width = 3;
    ASSERT_EQ(1, Layout_TableOverflow(view_, table_));
    // The planted sides 1, 2 and 3 end at the outline's 3, while the top stays 4 though nothing
    // reaches that far now: an existing side is raised but not lowered by this call.
    EXPECT_EQ((Sides{3, 3, 3, 4}), OverflowOf(table_->overflow));
}

TEST_F(TableOverflowTest, TheTableOffsetShiftsTheExtents)
{
    BoxRect k{0, 0, 200, 30};
    Box_SetRect(&caption_->node, &k);
    BoxRect r{-15, 0, 200, 100};   // the grid starts 15 left of the box
    Box_SetRect(&table_->node, &r);
    ASSERT_EQ(1, Layout_TableOverflow(view_, table_));
    // The caption's edges at 0 and 200 move to -15 and 185, so the left side gains 15 and the
    // right side stays inside.
    EXPECT_EQ((Sides{0, 15, 0, 0}), OverflowOf(table_->overflow));
}

TEST_F(TableOverflowTest, OverflowFromACellGoesThroughTheTable)
{
    BoxRect k{0, 0, 200, 30};
    Box_SetRect(&caption_->node, &k);
    auto *inner = Box(&content_->node, {0, 0, 50, 20});
    SetSides(content_, {400, 0, 0, 0});
    // Carried from the cell's content: the flow of the cell is not the end.
    ASSERT_EQ(1, Layout_PropagateOverflow(view_, &inner->node, 0, 450, 0, -1));
    // The cell's x of 10 turns 450 into 460, which is 260 beyond the table and its wrapper, both
    // 200 wide, and 360 beyond the 100 of outer_. The root's bottom of 200 comes from the height
    // of outer_, since this call hands up no bottom extent.
    EXPECT_EQ((Sides{260, 0, 0, 0}), OverflowOf(table_->overflow));
    EXPECT_EQ((Sides{260, 0, 0, 0}), OverflowOf(wrapper_->overflow));
    EXPECT_EQ((Sides{360, 0, 0, 0}), OverflowOf(outer_->overflow));
    EXPECT_EQ((Sides{360, 0, 200, 0}), OverflowOf(root_->overflow));   // up to the root's flow
}

// ---- After a style change

TEST_F(SizePropagationTest, OutlineChangeRecomputesOverflowInPlace)
{
    RecordNode *record = Element(tree_->root_record, "display: block");
    LayoutElementBox *box = MakeBlock(record, &root_->node);
    BoxRect r{60, 0, 50, 50};
    Box_SetRect(&box->node, &r);
    Outline(box, 3, 0);
    // Starts at -1 so that the 0 expected below proves the call wrote its answer.
    int relayout = -1;
    ASSERT_EQ(1, Layout_RecomputeBoxSize(view_, record, &relayout));
    EXPECT_EQ(0, relayout);
    EXPECT_EQ((Sides{3, 3, 3, 3}), OverflowOf(box->overflow));
    EXPECT_EQ((Sides{13, 0, 0, 3}), OverflowOf(root_->overflow));   // 60 + 50 + 3 reaches 13 beyond 100
    // A narrower outline: sides that only the outline reached shrink, a
    // child's reach stays.
    Box(&box->node, {0, 0, 70, 10});
    Outline(box, 1, 0);
    ASSERT_EQ(1, Layout_RecomputeBoxSize(view_, record, &relayout));
    EXPECT_EQ(0, relayout);
    EXPECT_EQ((Sides{20, 1, 1, 1}), OverflowOf(box->overflow));
}

TEST_F(SizePropagationTest, InheritedOutlinesAndInlineBoxesAskForRelayout)
{
    RecordNode *record = Element(tree_->root_record, "display: block");
    MakeBlock(record, &root_->node);
    RecordNode *child = Element(record, "outline-width: inherit");
    RecordNode *inline_el = Element(record, "display: inline");
    EXPECT_EQ(1, Layout_OutlineInherited(view_, child));
    EXPECT_EQ(0, Layout_OutlineInherited(view_, inline_el));
    EXPECT_EQ(1, Layout_OutlineInherited(view_, Element(record, "outline-style: inherit")));
    EXPECT_EQ(0, Layout_OutlineInherited(view_, Element(record, "outline: 2px solid red")));
    int relayout = 0;
    // The question is put to the parent: one child that inherits an outline property is enough to
    // ask for relayout, since the child's own outline changes along with the parent's.
    Layout_ChildrenChanged(view_, record, &relayout);
    EXPECT_EQ(1, relayout);
    relayout = 0;
    ASSERT_EQ(1, Layout_RecomputeBoxSize(view_, record, &relayout));
    EXPECT_EQ(1, relayout);
    relayout = 0;
    Layout_ChildrenChanged(view_, inline_el, &relayout);
    EXPECT_EQ(0, relayout);
    LayoutInlineBox *ib = Box_NewKind22(view_, nullptr, nullptr);
    // Ties the inline box to its record by hand. Before this, the same element asked for nothing
    // through its children; now the kind of its box is what calls for relayout.
    inline_el->record.box = &ib->box;
    ASSERT_EQ(1, Layout_RecomputeBoxSize(view_, inline_el, &relayout));
    EXPECT_EQ(1, relayout);
}

TEST_F(TableOverflowTest, OutlineChangeOfATable)
{
    RecordNode *record = Element(tree_->root_record, "display: table");
    // The record points at the wrapper, not at the table, so the recomputation has to find the
    // table inside and carry its result out through the wrapper.
    record->record.box = &wrapper_->box;
    table_->table.outline.width = 6;
    BoxRect k{0, 0, 200, 30};
    Box_SetRect(&caption_->node, &k);
    int relayout = -1;
    ASSERT_EQ(1, Layout_RecomputeBoxSize(view_, record, &relayout));
    EXPECT_EQ(0, relayout);
    EXPECT_EQ((Sides{6, 6, 6, 6}), OverflowOf(table_->overflow));
    EXPECT_EQ((Sides{6, 6, 6, 6}), OverflowOf(wrapper_->overflow));
    // The outline of 6 passes the right edge of outer_ by 200 + 6 - 100 = 106. Its bottom at 106
    // lies well inside the height of 300 and adds nothing.
    EXPECT_EQ((Sides{106, 6, 0, 6}), OverflowOf(outer_->overflow));
}

// ---- Out of memory

TEST_F(SizePropagationTest, OutOfMemoryAnswers0)
{
    auto *a = Box(&root_->node, {0, 0, 100, 100});
    auto *child = Box(&a->node, {0, 0, 10, 130});
    // A countdown of 1 makes the next allocation fail, and it is set again before each call. The
    // calls are chosen so that each needs an overflow record that does not exist yet; one that
    // found a record in place would have nothing to allocate and would answer 1.
    NodeHeapFailCountdown = 1;
    EXPECT_EQ(0, Layout_PropagateChange(view_, &child->node, 0, 0, 300, 0, 0, -1));
    NodeHeapFailCountdown = 1;
    EXPECT_EQ(0, Layout_AdjustBottomOverflow(view_, a, -50));
    LayoutLineContainer *lines = Lines(&a->node, {0, 0, 10, 10});
    NodeHeapFailCountdown = 1;
    EXPECT_EQ(0, Layout_PropagateOverflow(view_, &lines->node, -5, -1, 0, -1));
    NodeHeapFailCountdown = 0;
    EXPECT_EQ(1, Layout_PropagateChange(view_, &child->node, 0, 0, 300, 0, 0, -1));
    // The bottom is 0 although the child is 130 high, so the failed adjustment left nothing
    // behind, and the repeated call succeeds as if it were the first.
    EXPECT_EQ((Sides{200, 0, 0, 0}), OverflowOf(a->overflow));
}

}  // namespace
