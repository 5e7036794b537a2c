// block_flow_test.cpp: placing blocks in a block flow (margin collapsing,
// clearance, line containers, tables) and the float bands of a flow.
//
// Pages are built by the real box builders with styles from CSS text; a
// small walk calls the placement operations in the order the layout walk
// does (entering and leaving element boxes, line containers), with a
// line container standing in for its lines with a fixed height.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/block_flow.h"
#include "engine/style/style_declarations.h"
#include "engine/style/style_list.h"
#include "support/box_dump.h"
#include "support/box_page.h"
#include "support/test_host.h"
#include "support/box_tree_checks.h"

namespace {

constexpr int32_t kViewWidth = 400;
constexpr int32_t kLineHeight = 20;

BoxRect RectOf(const void *node)
{
    BoxRect r;
    Box_GetRect((const LayoutNode *)node, &r);
    return r;
}

class BlockFlowTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        BoxTreeChecks_Begin();
        Fresh();
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        Release();
        EngineTest::TearDown();
    }
    // A new page for the next case of a table.
    void Reset()
    {
        Release();
        page_.~BoxPage();
        new (&page_) BoxPage();
        body_ = nullptr;
        Fresh();
    }
    virtual void Fresh()
    {
        ASSERT_TRUE(BoxPage_Init(&page_));
        LayoutTree *tree = Layout_Tree(view());
        tree->style_settings.view_width = kViewWidth;
        tree->style_settings.view_height = 300;
    }
    void Release()
    {
        NodeHeapFailCountdown = 0;
        BoxPage_Free(&page_);
    }
    LayoutView *view() { return &page_.view; }

    // The body (and root) records; the body without margins unless css says.
    RecordNode *Body(const std::string &css = "")
    {
        body_ = BoxPage_Body(&page_, "display: block", "display: block; margin: 0; " + css);
        EXPECT_NE(nullptr, body_);
        return body_;
    }
    // An element under parent; its margins from the default style sheet
    // when default_margins is set.
    RecordNode *Add(RecordNode *parent, const std::string &css, const std::string &default_margins = "")
    {
        RecordNode *record = BoxPage_Element(&page_, parent, css);
        EXPECT_NE(nullptr, record) << css;
        if (record && !default_margins.empty())
            Declare(record, DefaultList(default_margins + "; " + css));
        return record;
    }
    void Declare(RecordNode *record, StylePropertyList *list)
    {
        EXPECT_EQ(1, StyleRef_Assign(&record->record.style.declared, &list, &page_.style.store));
    }
    // A declared list whose entries come from the default style sheet.
    StylePropertyList *DefaultList(const std::string &css)
    {
        StylePropertyList *list = nullptr;
        StyleBuilder b;
        EXPECT_TRUE(StyleBuilder_Begin(&b, &page_.style.store, &list, nullptr, STYLE_ORIGIN_LEVEL0));
        Style_ApplyDeclarationText(&page_.style.parser, &b, css.data(), (int32_t)css.size(), -1);
        EXPECT_TRUE(StyleBuilder_Commit(&b));
        if (list)
            page_.lists.push_back(list);
        return list;
    }
    LayoutElementBox *Box(RecordNode *record) { return (LayoutElementBox *)Box_NodeOf(record->record.box); }
    LayoutElementBox *RootBox() { return Box(Layout_Tree(view())->root_record); }
    LayoutBlockFlow *TopFlow() { return Layout_BlockFlowOf(view(), &RootBox()->node); }
    // A line container with one line after the children of parent.
    LayoutLineContainer *Lines(RecordNode *parent)
    {
        LayoutLineContainer *c = Box_NewLineContainer(view(), &Box(parent)->node, nullptr);
        EXPECT_NE(nullptr, c);
        LayoutNode *line = Box_NewNode(view(), BOX_KIND_LINE_BOX, 0);
        EXPECT_NE(nullptr, line);
        NodeHeap_InsertBefore(Layout_Heap(view()), c->lines, nullptr, line);
        return c;
    }
    // Computes every record's style, then places the boxes.
    void Layout()
    {
        int changed = 0;
        ASSERT_EQ(1, LayoutView_BuildSubtree(view(), &Layout_Tree(view())->root_record->node, &changed));
        ASSERT_EQ(1, Walk(&RootBox()->node));
    }
    // The walk: placement on entering, the end of a block on leaving.
    // Other block flows (floats) are not walked.
    int Walk(LayoutNode *node)
    {
        switch (Box_Kind(node)) {
        case BOX_KIND_BLOCK_FLOW:
            return 1;
        case BOX_KIND_LINE_CONTAINER: {
            auto *c = (LayoutLineContainer *)node;
            if (!Block_PlaceLineContainer(view(), c))
                return 0;
            c->height = kLineHeight;
            return Layout_PropagateChange(view(), node, kLineHeight, 0, -1, 0, 0, -1);
        }
        case BOX_KIND_ELEMENT:
            break;
        default:
            return 1;
        }
        auto *box = (LayoutElementBox *)node;
        uint32_t code = box->box.construction;
        int ok = code == CONSTRUCT_BLOCK || code == CONSTRUCT_SCROLL ? Block_PlaceBlockBox(view(), box)
                 : code == CONSTRUCT_TABLE ? Block_PlaceTableBox(view(), box)
                                           : (Layout_InitContentEdges(view(), box), 1);
        for (LayoutNode *child = Box_FirstChild(view(), node); ok && child; child = Box_Next(view(), child))
            ok = Walk(child);
        BoxInsets in;
        Box_Insets(view(), box, &in);
        if (ok && code == CONSTRUCT_BLOCK && Box_Geometry(view(), box)->height < 0 && in.bottom != 0)
            ok = Block_CollapseMargins(view(), node, COLLAPSE_SIZE_END);
        return ok;
    }
    // A box's top in its block flow.
    int32_t Top(RecordNode *record)
    {
        int32_t x = 0, y = 0;
        Layout_OffsetToBlock(view(), &Box(record)->node, &x, &y);
        return y;
    }
    // The placeholder of a float of the side, in no tree.
    LayoutFloatPlaceholder *Placeholder(uint32_t side)
    {
        auto *placeholder = (LayoutFloatPlaceholder *)Box_NewNode(view(), BOX_KIND_FLOAT_PLACEHOLDER, 0);
        if (placeholder)
            placeholder->side = side;
        return placeholder;
    }
    // Adds a float placed at rect to the flow's bands as layout adds one,
    // through its placeholder. 1, or 0 out of memory.
    int AddFloat(LayoutBlockFlow *flow, FloatRect rect, uint32_t side)
    {
        LayoutFloatPlaceholder *placeholder = Placeholder(side);
        return placeholder ? FloatBands_AddPlaced(view(), flow, placeholder, &rect) : 0;
    }
    // A placed float in the top flow.
    void Float(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t side)
    {
        ASSERT_EQ(1, AddFloat(TopFlow(), {x, y, width, height}, side));
    }

    BoxPage page_;
    RecordNode *body_ = nullptr;
};

// ---- Margins between and through blocks

// A block after a sibling whose border box ends at 40: the larger positive
// margin, or the positive plus the negative one.
TEST_F(BlockFlowTest, SiblingMarginsCollapse)
{
    struct Case {
        const char *above, *below;
        int32_t top;
    } cases[] = {
        {"margin-bottom: 30px", "margin-top: 20px", 70},
        {"margin-bottom: 30px", "margin-top: -10px", 60},
        {"margin-bottom: -10px", "margin-top: 30px", 60},
        {"margin-bottom: 20px", "margin-top: 30px", 70},
        {"margin-bottom: -10px", "margin-top: -20px", 20},
        {"margin-bottom: 0", "margin-top: 0", 40},
    };
    for (const Case &c : cases) {
        Reset();
        RecordNode *body = Body();
        RecordNode *a = Add(body, std::string("display: block; height: 30px; border-bottom: 10px solid; ") + c.above);
        RecordNode *b = Add(body, std::string("display: block; height: 10px; ") + c.below);
        Layout();
        EXPECT_EQ(40, RectOf(Box(a)).y + RectOf(Box(a)).height) << c.above;
        EXPECT_EQ(c.top, Top(b)) << c.above << " / " << c.below;
    }
}

// Default-style margins: dropped where the collapse reaches the top of a
// flow, counted between blocks.
TEST_F(BlockFlowTest, DefaultMarginsDroppedAtTheTopOfAFlow)
{
    RecordNode *body = Body();
    RecordNode *p1 = Add(body, "display: block; height: 10px", "margin-top: 16px; margin-bottom: 16px");
    RecordNode *p2 = Add(body, "display: block; height: 10px", "margin-top: 12px; margin-bottom: 12px");
    RecordNode *p3 = Add(body, "display: block; height: 10px; margin-top: 4px");
    Layout();
    EXPECT_TRUE(Box(p1)->box.flags & BOX_DEFAULT_MARGIN_TOP);
    EXPECT_EQ(0, Top(p1));
    EXPECT_EQ(26, Top(p2));
    EXPECT_EQ(48, Top(p3));  // 36 + the larger of 12 (default) and 4
}

// The same margin from an author style at the top of a flow is kept.
TEST_F(BlockFlowTest, AuthorMarginKeptAtTheTopOfAFlow)
{
    RecordNode *body = Body();
    RecordNode *p = Add(body, "display: block; height: 10px; margin-top: 16px");
    Layout();
    EXPECT_EQ(16, Top(p));
}

// At the top of a cell (a margin root) a default-style margin is dropped
// too, an author margin kept.
TEST_F(BlockFlowTest, DefaultMarginDroppedAtTheTopOfACell)
{
    struct Case {
        const char *css, *defaults;
        int32_t top;
    } cases[] = {
        {"display: block; height: 10px", "margin-top: 16px", 0},
        {"display: block; height: 10px; margin-top: 16px", "", 16},
    };
    for (const Case &c : cases) {
        Reset();
        RecordNode *body = Body();
        Layout();
        LayoutElementBox *content = nullptr;
        LayoutCellBox *cell = Box_NewAnonCell(view(), &Box(body)->node, nullptr, &content);
        ASSERT_NE(nullptr, cell);
        EXPECT_TRUE(content->flags & ELEMENT_MARGIN_ROOT);
        RecordNode *record = nullptr;
        ASSERT_EQ(1, Layout_AttachStyle(view(), &body->node, nullptr, BoxPage_List(&page_, c.css), &record));
        if (*c.defaults)
            Declare(record, DefaultList(std::string(c.defaults) + "; " + c.css));
        LayoutElementBox *p = Box_NewElementBox(view(), &content->node, nullptr, CONSTRUCT_BLOCK);
        ASSERT_NE(nullptr, p);
        p->box.record = &record->record;
        record->record.code = RECORD_CODE_BLOCK;
        record->record.box = &p->box;
        ASSERT_EQ(1, LayoutView_BuildNode(view(), record));
        ASSERT_EQ(1, Block_PlaceBlockBox(view(), p));
        int32_t x = 0, y = 0;
        Layout_OffsetToBlock(view(), &p->node, &x, &y);
        EXPECT_EQ(c.top, y) << c.css;
    }
}

// Top padding (or border) keeps a first child's margin inside the box;
// without it the margin collapses through and moves the outer box.
TEST_F(BlockFlowTest, TopPaddingStopsTheCollapse)
{
    struct Case {
        const char *outer;
        int32_t outer_top, child_top;
    } cases[] = {
        {"display: block; padding-top: 5px", 0, 25},
        {"display: block; border-top: 3px solid", 0, 23},
        {"display: block", 20, 20},
    };
    for (const Case &c : cases) {
        Reset();
        RecordNode *body = Body();
        RecordNode *outer = Add(body, c.outer);
        RecordNode *child = Add(outer, "display: block; height: 10px; margin-top: 20px");
        Layout();
        EXPECT_EQ(c.outer_top, Top(outer)) << c.outer;
        EXPECT_EQ(c.child_top, Top(child)) << c.outer;
    }
}

// A first line container collapses with the margins above it too.
TEST_F(BlockFlowTest, LinesMoveTheirBlockBelowTheMarginsAbove)
{
    RecordNode *body = Body();
    RecordNode *a = Add(body, "display: block; height: 10px; margin-bottom: 20px");
    RecordNode *b = Add(body, "display: block; margin-top: 30px");
    LayoutLineContainer *lines = Lines(b);
    Layout();
    EXPECT_EQ(40, Top(b));
    EXPECT_EQ(0, lines->y);
    EXPECT_EQ(0, lines->x);
    EXPECT_EQ(kViewWidth, lines->width);
    (void)a;
}

// A float's block flow between two blocks takes no part in the collapse.
TEST_F(BlockFlowTest, FloatFlowBetweenBlocksIsSkipped)
{
    RecordNode *body = Body();
    Add(body, "display: block; height: 30px; margin-bottom: 5px");
    RecordNode *b = Add(body, "display: block; height: 10px; margin-top: 10px");
    ASSERT_NE(nullptr, Box_NewBlockFlowBefore(view(), &Box(body)->node, &Box(b)->node, FLOW_FLOAT));
    Layout();
    EXPECT_EQ(40, Top(b));
}

// A line holding only an outside list marker does not push the block
// after it down: that block's margin collapses past the marker's line,
// unless the settings' flag says otherwise.
TEST_F(BlockFlowTest, OutsideMarkerLine)
{
    struct Case {
        uint32_t settings_flags, marker_flags;
        int32_t top;
    } cases[] = {
        {0, 0, 10},                       // outside marker: its margin collapses past the line
        {LS_FLAG_MARKER_LINE, 0, 30},     // below the line and the margin
        {0, 1, 30},                       // an inside marker is text like any other
    };
    for (const Case &c : cases) {
        Reset();
        LayoutSettings settings = {};
        settings.words[LS_FLAGS] = c.settings_flags;
        RecordNode *body = Body();
        LayoutLineContainer *lines = Lines(body);
        auto *marker = (LayoutMarkerItem *)Box_NewNode(view(), BOX_KIND_LIST_MARKER, 0);
        ASSERT_NE(nullptr, marker);
        marker->flags = c.marker_flags;
        NodeHeap_InsertBefore(Layout_Heap(view()), lines, nullptr, marker);
        RecordNode *b = Add(body, "display: block; height: 10px; margin-top: 10px");
        Layout_Tree(view())->settings = &settings;
        Layout();
        Layout_Tree(view())->settings = nullptr;
        EXPECT_EQ(c.top, Top(b)) << c.settings_flags << " " << c.marker_flags;
    }
}

// ---- Clearance

// Placed with clearance, a block keeps its whole margin-top below the
// float, and its first child's margin does not collapse through its top.
TEST_F(BlockFlowTest, ClearanceKeepsTheWholeMarginTop)
{
    RecordNode *body = Body();
    RecordNode *b = Add(body, "display: block; clear: left; margin-top: 20px");
    RecordNode *child = Add(b, "display: block; height: 10px; margin-top: 15px");
    RecordNode *next = Add(body, "display: block; height: 10px; margin-top: 30px");
    Float(0, 0, 100, 50, FLOAT_SIDE_LEFT);
    Layout();
    EXPECT_TRUE(Box(b)->flags & ELEMENT_CLEARANCE);
    EXPECT_EQ(70, Top(b));
    EXPECT_EQ(85, Top(child));
    EXPECT_EQ(25, RectOf(Box(b)).height);
    EXPECT_EQ(125, Top(next));
}

// The clear keyword chooses the floats to clear; a block already below
// them, or another keyword, gets no clearance.
TEST_F(BlockFlowTest, ClearChoosesTheFloats)
{
    struct Case {
        const char *clear;
        int32_t top;
        bool cleared;
    } cases[] = {
        {"left", 60, true}, {"right", 90, true}, {"both", 90, true}, {"none", 10, false},
    };
    for (const Case &c : cases) {
        Reset();
        RecordNode *body = Body();
        RecordNode *b = Add(body, std::string("display: block; height: 10px; margin-top: 10px; clear: ") + c.clear);
        Float(0, 0, 100, 50, FLOAT_SIDE_LEFT);
        Float(300, 0, 100, 80, FLOAT_SIDE_RIGHT);
        Layout();
        EXPECT_EQ(c.top, Top(b)) << c.clear;
        EXPECT_EQ(c.cleared, (Box(b)->flags & ELEMENT_CLEARANCE) != 0) << c.clear;
    }
}

// The provisional top is the previous sibling's bottom (which already
// lies below the parent's top padding), and clearance is measured from it.
TEST_F(BlockFlowTest, ClearanceBelowASiblingInsidePadding)
{
    RecordNode *body = Body("padding-top: 10px");
    Add(body, "display: block; height: 20px");
    RecordNode *b = Add(body, "display: block; height: 10px; clear: left");
    Float(0, 0, 100, 35, FLOAT_SIDE_LEFT);
    Layout();
    EXPECT_EQ(35, Top(b));
    EXPECT_TRUE(Box(b)->flags & ELEMENT_CLEARANCE);
}

// A block that clips its overflow keeps its border box off the floats (a
// left one 100 wide and 50 tall, a right one 100 wide and 80 tall, in a
// body 400 wide): narrowed beside them with an automatic width, moved
// over with a given one, down to the first height where its least width
// fits through all its known height (below the floats at last). Its
// margins may lie over the floats.
TEST_F(BlockFlowTest, BlockThatClipsKeepsOffTheFloats)
{
    struct Case {
        const char *css;
        bool right_float;
        int32_t x, width, top;
        bool moved;
    } cases[] = {
        {"", false, 100, 300, 0, false},
        {"", true, 100, 200, 0, false},
        {"margin-left: 30px; margin-right: 30px", true, 100, 200, 0, false},
        {"margin-left: 130px; margin-right: 120px", true, 130, 150, 0, false},
        {"width: 250px", false, 100, 250, 0, false},
        {"width: 250px", true, 0, 250, 50, true},
        {"width: 150px; border: 5px solid", true, 100, 160, 0, false},
        {"max-width: 80px", true, 100, 80, 0, false},
        {"min-width: 250px", true, 0, 300, 50, true},
        {"height: 60px; width: 250px; margin-top: 10px", false, 100, 250, 10, false},
        {"height: 60px; width: 350px; margin-top: 10px", false, 0, 350, 50, true},
        {"width: 500px", false, 0, 500, 50, true},
        {"margin-left: -20px", false, 100, 300, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.css) + (c.right_float ? " (both floats)" : " (left float)"));
        Reset();
        RecordNode *body = Body();
        RecordNode *b = Add(body, std::string("display: block; overflow: hidden; ") + c.css);
        // The element's box is the inner one; the outer box takes the place in the flow.
        LayoutNode *outer = &Box(b)->node;
        while (outer && !(Box_Kind(outer) == BOX_KIND_ELEMENT &&
                          ((LayoutElementBox *)outer)->box.construction == CONSTRUCT_SCROLL))
            outer = Box_Parent(view(), outer);
        ASSERT_NE(nullptr, outer);
        Float(0, 0, 100, 50, FLOAT_SIDE_LEFT);
        if (c.right_float)
            Float(300, 0, 100, 80, FLOAT_SIDE_RIGHT);
        Layout();
        BoxRect r = RectOf(outer);
        int32_t x = 0, top = 0;
        Layout_OffsetToBlock(view(), outer, &x, &top);
        EXPECT_EQ(c.x, r.x);
        EXPECT_EQ(c.width, r.width);
        EXPECT_EQ(c.top, top);
        EXPECT_EQ(c.moved, (((LayoutElementBox *)outer)->flags & ELEMENT_CLEARANCE) != 0);
    }
}

// During a table pass a block that became shorter is marked.
TEST_F(BlockFlowTest, ShorterDuringATablePass)
{
    RecordNode *body = Body();
    RecordNode *b = Add(body, "display: block; height: 50px");
    Layout();
    view()->flags |= LAYOUT_TABLE_PASS;
    EXPECT_EQ(1, Block_PlaceBlockBox(view(), Box(b)));
    EXPECT_FALSE(Box(b)->flags & ELEMENT_SHORTER);
    Declare(b, BoxPage_List(&page_, "display: block; height: 20px"));
    int changed = 0;
    ASSERT_EQ(1, LayoutView_BuildSubtree(view(), &b->node, &changed));
    EXPECT_EQ(1, Block_PlaceBlockBox(view(), Box(b)));
    EXPECT_TRUE(Box(b)->flags & ELEMENT_SHORTER);
    EXPECT_EQ(20, RectOf(Box(b)).height);
}

// ---- The end of a block

// With auto height and no bottom border, the last child's bottom margin
// stays outside the block; with a bottom border it is counted inside.
TEST_F(BlockFlowTest, LastChildBottomMargin)
{
    struct Case {
        const char *outer;
        int32_t height, next_top;
    } cases[] = {
        {"display: block", 50, 70},
        {"display: block; border-bottom: 5px solid", 75, 75},
        {"display: block; padding-bottom: 4px", 74, 74},
        {"display: block; border-bottom: 5px solid; margin-bottom: 8px", 75, 83},
    };
    for (const Case &c : cases) {
        Reset();
        RecordNode *body = Body();
        RecordNode *outer = Add(body, c.outer);
        Add(outer, "display: block; height: 50px; margin-bottom: 20px");
        RecordNode *next = Add(body, "display: block; height: 10px");
        Layout();
        EXPECT_EQ(c.height, RectOf(Box(outer)).height) << c.outer;
        EXPECT_EQ(c.next_top, Top(next)) << c.outer;
    }
}

// ---- Float bands

class FloatBandsTest : public BlockFlowTest {
protected:
    void Fresh() override
    {
        BlockFlowTest::Fresh();
        flow_ = Box_NewBlockFlow(view(), nullptr, FLOW_FLOAT);
        ASSERT_NE(nullptr, flow_);
    }
    void Add(FloatRect rect, uint32_t side) { ASSERT_EQ(1, AddFloat(flow_, rect, side)); }
    // "top:flags:left:right" for every band; ~ for an unbounded side or top.
    std::string Bands()
    {
        std::string out;
        auto word = [](int32_t v) { return v == INT32_MIN || v == INT32_MAX ? std::string("~") : std::to_string(v); };
        for (LayoutFloatBand *b = FloatBands_First(view(), flow_); b; b = (LayoutFloatBand *)Box_Next(view(), b))
            out += (out.empty() ? "" : " ") + word(b->top) + ":" + std::to_string(b->flags) + ":" + word(b->left) +
                   ":" + word(b->right);
        return out;
    }
    FloatRect Place(int32_t y, int32_t width, uint32_t side, int32_t left = 0, int32_t right = 400,
                    uint32_t clear = CSS_KW_NONE, int *too_wide = nullptr)
    {
        FloatRect rect = {-1, y, width, 10};
        int wide = -1;
        FloatBands_PlaceFloat(view(), flow_, left, right, &rect, side, clear, &wide);
        if (too_wide)
            *too_wide = wide;
        return rect;
    }
    LayoutBlockFlow *flow_ = nullptr;
};

TEST_F(FloatBandsTest, AddingFloatsSplitsAndClosesBands)
{
    EXPECT_EQ("~:0:~:~", Bands());
    Add({0, 100, 50, 20}, FLOAT_SIDE_LEFT);
    // The first band, split far below its unbounded top, starts 0x7fffffff above the split.
    const std::string first = std::to_string(100 - INT32_MAX) + ":4:~:~";
    EXPECT_EQ(first + " 100:1:50:~ 120:0:~:~", Bands());
    Add({350, 110, 50, 40}, FLOAT_SIDE_RIGHT);
    EXPECT_EQ(first + " 100:5:50:~ 110:3:50:350 120:2:~:350 150:0:~:~", Bands());
    // A float inside one band splits it on both sides.
    Add({0, 130, 30, 10}, FLOAT_SIDE_LEFT);
    EXPECT_EQ(first + " 100:5:50:~ 110:7:50:350 120:6:~:350 130:3:30:350 140:2:~:350 150:0:~:~", Bands());
}

// Look-ups and new floats start from the band found last and below the
// closed bands: in any order of heights the bands and the answers equal
// those of walks from the first band (the same floats added to a second
// flow whose finders are dropped before every call).
TEST_F(FloatBandsTest, FindersGiveTheAnswersOfAWalkFromTheFirstBand)
{
    LayoutBlockFlow *fresh = Box_NewBlockFlow(view(), nullptr, FLOW_FLOAT);
    ASSERT_NE(nullptr, fresh);
    uint32_t seed = 4242;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    auto index_of = [&](LayoutBlockFlow *flow, LayoutFloatBand *band) {
        int i = 0;
        for (LayoutFloatBand *b = FloatBands_First(view(), flow); b && b != band; b = (LayoutFloatBand *)Box_Next(view(), b))
            i++;
        return i;
    };
    for (int step = 0; step < 400; step++) {
        int32_t y = (int32_t)next(2000);
        if (next(3) == 0) {
            FloatRect rect = {(int32_t)next(300), y, 1 + (int32_t)next(100), (int32_t)next(60)};
            uint32_t side = next(2) ? FLOAT_SIDE_LEFT : FLOAT_SIDE_RIGHT;
            ASSERT_EQ(1, AddFloat(flow_, rect, side));
            fresh->band_hint = fresh->closed_above = nullptr;
            ASSERT_EQ(1, AddFloat(fresh, rect, side));
        } else {
            fresh->band_hint = nullptr;
            ASSERT_EQ(index_of(fresh, FloatBands_At(view(), fresh, y)), index_of(flow_, FloatBands_At(view(), flow_, y)))
                << "step " << step << " y " << y;
        }
    }
    std::string kept = Bands();
    flow_ = fresh;
    EXPECT_EQ(Bands(), kept);
    EXPECT_GT(std::count(kept.begin(), kept.end(), ' '), 100) << "many bands";
}

// A float reaching into a band that an earlier float narrows more keeps
// the earlier float's limit there.
TEST_F(FloatBandsTest, TighterLimitStays)
{
    Add({0, 0, 80, 40}, FLOAT_SIDE_LEFT);
    Add({300, 0, 100, 40}, FLOAT_SIDE_RIGHT);
    Add({0, 0, 50, 20}, FLOAT_SIDE_LEFT);
    Add({350, 0, 30, 20}, FLOAT_SIDE_RIGHT);
    EXPECT_EQ(std::to_string(-INT32_MAX) + ":4:~:~ 0:3:80:300 20:3:80:300 40:0:~:~", Bands());
}

// Room for a box that keeps off the floats: the first height where its
// least width fits between the bounds through all its height, and the
// extent there. Floats: left 0..50 over 100..120, right 350..400 over
// 110..150, left 0..30 over 130..140.
TEST_F(FloatBandsTest, FitKeepsABoxOffTheFloats)
{
    struct Case {
        const char *what;
        int32_t y, height, left_bound, right_bound, need;
        int32_t top, left, right;
    } cases[] = {
        {"above the floats", 0, 10, 0, 400, 100, 0, 0, 400},
        {"reaching into the first float", 95, 10, 0, 400, 100, 95, 50, 400},
        {"beside the left float", 100, 5, 0, 400, 350, 100, 50, 400},
        {"too wide beside it: down to the first band with room", 110, 5, 0, 400, 310, 120, 0, 350},
        {"too wide for every band beside floats: below them", 100, 5, 0, 400, 351, 150, 0, 400},
        {"tall: over both floats", 100, 20, 0, 400, 300, 100, 50, 350},
        {"tall and too wide: where both its bands have room", 100, 20, 0, 400, 301, 120, 30, 350},
        {"the bounds inside the floats' edges", 100, 5, 60, 340, 280, 100, 60, 340},
        {"the bounds narrow the room", 100, 5, 60, 340, 281, 150, 60, 340},
        {"wider than the bounds: below every float", 105, 1, 0, 400, 500, 150, 0, 400},
        {"no height counts as one pixel", 119, 0, 0, 400, 350, 120, 0, 350},
        {"below the floats", 200, 30, 0, 400, 400, 200, 0, 400},
    };
    Add({0, 100, 50, 20}, FLOAT_SIDE_LEFT);
    Add({350, 110, 50, 40}, FLOAT_SIDE_RIGHT);
    Add({0, 130, 30, 10}, FLOAT_SIDE_LEFT);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t left = -1, right = -1;
        EXPECT_EQ(c.top, FloatBands_Fit(view(), flow_, c.y, c.height, c.left_bound, c.right_bound, c.need, &left,
                                        &right));
        EXPECT_EQ(c.left, left);
        EXPECT_EQ(c.right, right);
    }
}

TEST_F(FloatBandsTest, PlacingFloats)
{
    // A float that starts below its band's top closes the part above it:
    // a later float asked higher up lands at that top.
    Add({0, 100, 50, 20}, FLOAT_SIDE_LEFT);
    FloatRect r = Place(0, 30, FLOAT_SIDE_RIGHT);
    EXPECT_EQ(100, r.y);
    EXPECT_EQ(370, r.x);
    // A second left float starts at the first one's right edge.
    r = Place(105, 40, FLOAT_SIDE_LEFT);
    EXPECT_EQ(105, r.y);
    EXPECT_EQ(50, r.x);
    // One that does not fit beside it goes below it.
    r = Place(105, 360, FLOAT_SIDE_LEFT);
    EXPECT_EQ(120, r.y);
    EXPECT_EQ(0, r.x);
}

// A float wider than every band: the first band free of floats within the
// bounds, else the last band; the too-wide flag either way.
TEST_F(FloatBandsTest, FloatWiderThanEveryBand)
{
    struct Case {
        int32_t left, right, width;
        uint32_t side;
        int32_t x, y, too_wide;
    } cases[] = {
        {0, 400, 500, FLOAT_SIDE_LEFT, 0, 40, 1},
        {0, 400, 500, FLOAT_SIDE_RIGHT, 0, 40, 1},
        {100, 300, 500, FLOAT_SIDE_LEFT, 100, 0, 1},
        {100, 300, 500, FLOAT_SIDE_RIGHT, 100, 0, 1},
        {0, 400, 200, FLOAT_SIDE_LEFT, 100, 0, 1},   // exactly the room left
        {0, 400, 150, FLOAT_SIDE_RIGHT, 150, 0, 0},
    };
    for (const Case &c : cases) {
        Reset();
        Add({0, 0, 100, 20}, FLOAT_SIDE_LEFT);
        Add({300, 0, 100, 40}, FLOAT_SIDE_RIGHT);
        int too_wide = -1;
        FloatRect r = Place(0, c.width, c.side, c.left, c.right, CSS_KW_NONE, &too_wide);
        EXPECT_EQ(c.x, r.x) << c.width << " " << c.left;
        EXPECT_EQ(c.y, r.y) << c.width << " " << c.left;
        EXPECT_EQ(c.too_wide, too_wide) << c.width << " " << c.left;
    }
}

TEST_F(FloatBandsTest, Clearance)
{
    Add({0, 0, 100, 50}, FLOAT_SIDE_LEFT);
    Add({300, 10, 100, 80}, FLOAT_SIDE_RIGHT);
    struct Case {
        uint32_t clear;
        int32_t y, distance;
    } cases[] = {
        {CSS_KW_LEFT, 0, 50},   {CSS_KW_LEFT, 30, 20},  {CSS_KW_LEFT, 60, 0},   {CSS_KW_RIGHT, 0, 90},
        {CSS_KW_BOTH, 20, 70},  {CSS_KW_BOTH, 100, 0},  {CSS_KW_NONE, 0, 0},    {CSS_KW_AUTO, 0, 0},
        {CSS_KW_INHERIT, 0, 0}, {CSS_KW_CENTER, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.distance, FloatBands_Clearance(view(), flow_, c.y, c.clear)) << c.clear << " " << c.y;
    // A float with clear goes below the floats it clears.
    FloatRect r = Place(0, 50, FLOAT_SIDE_LEFT, 0, 400, CSS_KW_LEFT);
    EXPECT_EQ(50, r.y);
    EXPECT_EQ(0, r.x);
}

TEST_F(FloatBandsTest, NextBandAndLineExtent)
{
    int32_t left = -1, right = -1;
    EXPECT_EQ(0, FloatBands_NextBand(view(), flow_, 0, 10, 390, &left, &right));
    EXPECT_EQ(10, left);
    EXPECT_EQ(390, right);
    Add({0, 0, 100, 20}, FLOAT_SIDE_LEFT);
    Add({300, 0, 100, 40}, FLOAT_SIDE_RIGHT);
    EXPECT_EQ(15, FloatBands_NextBand(view(), flow_, 5, 10, 390, &left, &right));
    EXPECT_EQ(10, left);
    EXPECT_EQ(300, right);
    EXPECT_EQ(10, FloatBands_NextBand(view(), flow_, 30, 10, 390, &left, &right));
    EXPECT_EQ(10, left);
    EXPECT_EQ(390, right);
}

TEST_F(FloatBandsTest, SplitFarBelowAnUnboundedTop)
{
    LayoutFloatBand *band = FloatBands_First(view(), flow_);
    LayoutFloatBand *upper = FloatBands_Split(view(), band, 100);
    ASSERT_NE(nullptr, upper);
    EXPECT_EQ(100 - INT32_MAX, upper->top);
    EXPECT_EQ(INT32_MAX, upper->height);
    EXPECT_EQ(100, band->top);
    EXPECT_EQ(BAND_TO_END, band->height);
    LayoutFloatBand *middle = FloatBands_Split(view(), band, 130);
    ASSERT_NE(nullptr, middle);
    EXPECT_EQ(100, middle->top);
    EXPECT_EQ(30, middle->height);
}

TEST_F(FloatBandsTest, ResetKeepsTheLastBand)
{
    EXPECT_FALSE(FloatBands_Reset(view(), flow_));
    Add({0, 10, 100, 20}, FLOAT_SIDE_LEFT);
    EXPECT_TRUE(FloatBands_Reset(view(), flow_));
    EXPECT_EQ("~:0:~:~", Bands());
    EXPECT_EQ("", BoxTree_CheckLinks(view()));
}

// Every allocation of a float's bands failing in turn: 0, and the bands
// that exist stay contiguous.
TEST_F(FloatBandsTest, OutOfMemory)
{
    for (int64_t n = 1;; n++) {
        Reset();
        LayoutFloatPlaceholder *placeholder = Placeholder(FLOAT_SIDE_LEFT);
        ASSERT_NE(nullptr, placeholder);
        NodeHeapFailCountdown = n;
        FloatRect rect = {0, 10, 100, 20};
        int result = FloatBands_AddPlaced(view(), flow_, placeholder, &rect);
        bool failed = NodeHeapFailCountdown == 0;
        NodeHeapFailCountdown = 0;
        EXPECT_EQ(failed ? 0 : 1, result) << n;
        int32_t top = INT32_MIN;
        for (LayoutFloatBand *b = FloatBands_First(view(), flow_); b; b = (LayoutFloatBand *)Box_Next(view(), b)) {
            EXPECT_GE(b->top, top) << n;
            top = b->top;
        }
        if (!failed)
            break;
    }
}

// ---- Line extents and tables beside floats

TEST_F(BlockFlowTest, LineExtentBesideFloats)
{
    RecordNode *body = Body("padding: 0 10px 0 5px");
    RecordNode *block = Add(body, "display: block; margin-top: 40px; height: 100px; border-left: 3px solid");
    Float(0, 0, 100, 60, FLOAT_SIDE_LEFT);
    Float(350, 0, 50, 80, FLOAT_SIDE_RIGHT);
    Layout();
    struct Case {
        int32_t y, left, right;
    } cases[] = {
        {0, 95, 345},    // block at x 5, y 40: the floats reach into it
        {30, 3, 345},    // below the left float
        {50, 3, 385},    // below both: the block's own insets
    };
    for (const Case &c : cases) {
        int32_t left = -1, right = -1;
        Layout_LineExtentAt(view(), &Box(block)->node, c.y, &left, &right);
        EXPECT_EQ(c.left, left) << c.y;
        EXPECT_EQ(c.right, right) << c.y;
    }
}

// An anonymous table takes the free width beside the floats at its top.
TEST_F(BlockFlowTest, AnonymousTableTakesTheFreeWidth)
{
    RecordNode *body = Body();
    RecordNode *above = Add(body, "display: block; height: 30px");
    Float(0, 0, 100, 50, FLOAT_SIDE_LEFT);
    Layout();
    LayoutTableBox *table = nullptr;
    LayoutElementBox *wrapper = Box_NewAnonTable(view(), &Box(body)->node, nullptr, &table);
    ASSERT_NE(nullptr, wrapper);
    ASSERT_EQ(1, Block_PlaceTableBox(view(), wrapper));
    EXPECT_EQ(30, RectOf(wrapper).y);
    EXPECT_EQ(300, wrapper->box.width);
    EXPECT_EQ(300, table->table.line_width);
    EXPECT_EQ(1, table->table.width_auto);
    (void)above;
}

// A table is aligned within the free extent at its top, inside its
// parent's content box.
TEST_F(BlockFlowTest, AlignTable)
{
    struct Case {
        uint32_t align;
        bool float_left;
        const char *body;
        int32_t x;
    } cases[] = {
        {CSS_KW_LEFT, false, "", 0},   {CSS_KW_CENTER, false, "", 150}, {CSS_KW_RIGHT, false, "", 300},
        {CSS_KW_LEFT, true, "", 100},  {CSS_KW_CENTER, true, "", 200},  {CSS_KW_RIGHT, true, "", 300},
        {CSS_KW_CENTER, false, "padding: 0 20px", 150}, {CSS_KW_RIGHT, false, "padding: 0 20px", 280},
    };
    for (const Case &c : cases) {
        Reset();
        RecordNode *body = Body(c.body);
        if (c.float_left)
            Float(0, 0, 100, 50, FLOAT_SIDE_LEFT);
        Layout();
        LayoutTableBox *table = nullptr;
        LayoutElementBox *wrapper = Box_NewAnonTable(view(), &Box(body)->node, nullptr, &table);
        ASSERT_NE(nullptr, wrapper);
        ASSERT_EQ(1, Block_PlaceTableBox(view(), wrapper));
        table->table.align = c.align;
        BoxRect g = {0, 0, 100, 20};
        Box_SetRect(&table->node, &g);
        ASSERT_EQ(1, Block_AlignTable(view(), wrapper));
        EXPECT_EQ(c.x, RectOf(wrapper).x) << c.align << " " << c.float_left << " " << c.body;
        EXPECT_EQ(100, RectOf(wrapper).width);
    }
}

// ---- Line containers and first geometry

TEST_F(BlockFlowTest, LineContainerPlacement)
{
    RecordNode *body = Body("padding: 4px 6px 0 5px");
    RecordNode *a = Add(body, "display: block; height: 30px");
    LayoutLineContainer *first = Lines(body);
    Layout();
    EXPECT_EQ(5, first->x);
    EXPECT_EQ(34, first->y);
    EXPECT_EQ(kViewWidth - 11, first->width);
    EXPECT_EQ(4, Top(a));
    // Shrink-to-fit parents give the container no width.
    Box(body)->flags |= ELEMENT_SHRINK_TO_FIT;
    ASSERT_EQ(1, Block_PlaceLineContainer(view(), first));
    EXPECT_EQ(-1, first->width);
}

TEST_F(BlockFlowTest, InitContentEdges)
{
    RecordNode *body = Body();
    RecordNode *f = Add(body, "float: left; width: 50px; height: 20px; margin: 3px 0 0 7px; padding: 2px; "
                              "border: 1px solid");
    int changed = 0;
    ASSERT_EQ(1, LayoutView_BuildSubtree(view(), &Layout_Tree(view())->root_record->node, &changed));
    LayoutElementBox *box = Box(f);
    ASSERT_EQ(BOX_KIND_ELEMENT, Box_Kind(box));
    Layout_InitContentEdges(view(), box);
    BoxRect r = RectOf(box);
    EXPECT_EQ(7, r.x);
    EXPECT_EQ(3, r.y);
    EXPECT_EQ(56, r.width);
    EXPECT_EQ(26, r.height);
}

}  // namespace
