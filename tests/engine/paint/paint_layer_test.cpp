// Layers and the phase walk: stacking order, clip properties and
// overflow clipping on the clip stack, tables stopping at an unplaced
// cell, inline layers replaying their ancestors, and the selection state.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/layout/reflow.h"
#include "engine/style/style.h"
#include "paint_fixture.h"

namespace {

// Paints small layout trees built by hand and checks what reaches the display: which boxes are
// filled, in what order and cut to which clip. A test hangs boxes on root_ and layers under the
// top layer, gives each box its own colour so a logged call can be traced back to it, runs
// PaintWhole and compares the log through Events or FillStrings. Tests of the clip rectangle and
// selection state call those functions directly and never paint. Layers must have their z-index
// before insertion, and root_ must be fetched again whenever the fixture is reset.
class LayerTest : public PaintTest {
public:
    // The base set-up has to come first, as the root box is taken from the tree it leaves behind.
    // The 200 by 150 given here matches the clip "0,0,200,150" that several tests expect to find
    // restored.
    void SetUp() override
    {
        PaintTest::SetUp();
        root_ = RootBox0();
        BoxRect r{0, 0, 200, 150};
        Box_SetRect(&root_->node, &r);
        root_->flags |= ELEMENT_LAID_OUT;
    }
    // A layer (kind 3) or entry of kind under the top layer before
    // reference (null: at the end), with its block flow of mode at (x, y)
    // for kinds 3 and 4.
    LayoutLayer *AddLayer(uint32_t kind, int32_t z, uint32_t z_mode, uint32_t mode, int32_t x, int32_t y,
                          LayoutNode *reference = nullptr)
    {
        auto *l = (LayoutLayer *)Box_NewNode(view_, kind, 0);
        EXPECT_NE(nullptr, l);
        l->z_index = z;   // before it goes in, as layers are put in paint order
        l->z_mode = z_mode;
        Box_Insert(view_, &Top()->node, reference, &l->node);
        // A block entry gets no flow here: its box already lives elsewhere in the tree, so the
        // test has to point l->box at it before painting. Position and mode are ignored for that
        // kind.
        if (kind == BOX_KIND_LAYER || kind == BOX_KIND_FLOAT_ENTRY)
            Flow(&l->node, mode, x, y);
        return l;
    }
    LayoutNode *FlowOf(LayoutLayer *l) { return l->box; }
    // The events of the log: "fill <colour>" and "border <top colour>".
    std::vector<std::string> Events()
    {
        std::vector<std::string> out;
        for (const std::string &line : Drawn({"fill_rect", "draw_border"})) {
            char buffer[32];
            if (line.rfind("fill_rect", 0) == 0) {
                // The colour is the last word of a fill line and is read as decimal, while the
                // border branch reads hexadecimal. Both come out as 0x text, so one expected list
                // can hold fills and borders in the order they were drawn.
                std::snprintf(buffer, sizeof buffer, "fill %#lx", std::stoul(line.substr(line.rfind(' ') + 1)));
            } else {
                unsigned colour = 0;
                char outer[32], inner[32];
                std::sscanf(line.c_str(), "draw_border %31s %31s %x", outer, inner, &colour);
                // The outer and inner rectangles are compared as text; when they are equal the
                // frame has no area. Without this skip, borderless boxes would add events to the
                // expected order.
                if (std::string(outer) == inner)
                    continue;   // no border width: nothing to see
                std::snprintf(buffer, sizeof buffer, "border %#x", colour);
            }
            out.push_back(buffer);
        }
        return out;
    }
    // Outline runs first so that the buffer starts from a record that already has the width of 1.
    // Colour and style are changed in the buffer, and the interned result then goes into the box's
    // own record slot. In the log the outline shows up as a border event.
    void SolidOutline(LayoutElementBox *box, uint32_t colour)
    {
        Outline(box, 1, 0);
        ComputedRecord buffer;
        ComputedRecord_Init(&tree_->style, box->box.records[COMPUTED_BLOCK_DECORATION], &buffer,
                            COMPUTED_BLOCK_DECORATION);
        buffer.block_decoration.outline.color = colour;
        buffer.block_decoration.outline.style = CSS_KW_SOLID;
        ComputedRecord_Intern(&tree_->style, &box->box.records[COMPUTED_BLOCK_DECORATION], &buffer);
    }
    std::vector<Rect> FillRects()
    {
        std::vector<Rect> out;
        for (const std::string &line : Drawn({"fill_rect"})) {
            Rect r;
            // The two words after the call's name are skipped; what follows is x, y, width and
            // height, not right and bottom edges.
            std::sscanf(line.c_str(), "fill_rect %*s %*s %d,%d,%d,%d", &r.x, &r.y, &r.width, &r.height);
            out.push_back(r);
        }
        return out;
    }
    static std::string Str(const Rect &r)
    {
        return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
               std::to_string(r.height);
    }
    std::vector<std::string> FillStrings()
    {
        std::vector<std::string> out;
        for (const Rect &r : FillRects())
            out.push_back(Str(r));
        return out;
    }

    LayoutElementBox *root_ = nullptr;
};

// Colours identify the boxes: 0x3 is the plain block, 0xc its outline, 0x4 the placed float, 0x5
// the inline block, 0x6 the relative block. The outline is expected after the float although it
// belongs to the block beneath it, because outlines wait for a later phase than block backgrounds
// and floats.
TEST_F(LayerTest, PhasesPaintInStackingOrder)
{
    LayoutElementBox *block = Block(&root_->node, {10, 10, 100, 50}, 0x03);
    SolidOutline(block, 0x0c);
    LayoutLineContainer *lines = Lines(&block->node, {0, 0, 100, 20});

    // Goes in before the top layer's own flow, the place for layers of negative z-index; the other
    // layers are appended after the flow.
    LayoutLayer *negative = AddLayer(BOX_KIND_LAYER, -1, Z_MODE_GIVEN, FLOW_ABSOLUTE, 5, 5, &TopFlow()->node);
    Block(FlowOf(negative), {0, 0, 20, 20}, 0x02, CONSTRUCT_POSITIONED);

    LayoutLayer *floated = AddLayer(BOX_KIND_FLOAT_ENTRY, 0, Z_MODE_NOT_POSITIONED, FLOW_FLOAT, 30, 30);
    Block(FlowOf(floated), {0, 0, 20, 20}, 0x04, CONSTRUCT_LEFT_FLOAT);
    auto *placeholder = (LayoutFloatPlaceholder *)Box_NewNode(view_, BOX_KIND_FLOAT_PLACEHOLDER, 0);
    Box_Insert(view_, &lines->node, nullptr, &placeholder->node);
    // Float and placeholder are linked both ways: the placeholder names the flow, and the flow
    // names the placeholder whose FLOAT_PLACED bit decides whether the float is painted.
    placeholder->flow = FlowOf(floated);
    placeholder->zero |= FLOAT_PLACED;
    ((LayoutBlockFlow *)FlowOf(floated))->placeholder = &placeholder->node;

    // A float whose placeholder has not been placed is not painted.
    LayoutLayer *waiting = AddLayer(BOX_KIND_FLOAT_ENTRY, 0, Z_MODE_NOT_POSITIONED, FLOW_FLOAT, 30, 30);
    Block(FlowOf(waiting), {0, 0, 20, 20}, 0x08, CONSTRUCT_LEFT_FLOAT);
    auto *unplaced = (LayoutFloatPlaceholder *)Box_NewNode(view_, BOX_KIND_FLOAT_PLACEHOLDER, 0);
    Box_Insert(view_, &lines->node, nullptr, &unplaced->node);
    ((LayoutBlockFlow *)FlowOf(waiting))->placeholder = &unplaced->node;

    LayoutLayer *inline_block = AddLayer(BOX_KIND_FLOAT_ENTRY, 0, Z_MODE_NOT_POSITIONED, FLOW_INLINE_BLOCK, 60, 30);
    Block(FlowOf(inline_block), {0, 0, 20, 20}, 0x05, CONSTRUCT_INLINE_BLOCK);

    // A relatively positioned block rooting its own layer.
    LayoutElementBox *own = Block(&block->node, {0, 20, 50, 10}, 0x06, CONSTRUCT_BLOCK + CONSTRUCT_RELATIVE,
                                  ELEMENT_BLOCK_ENTRY | ELEMENT_RELATIVE);
    // The block stays a child of the plain block, yet 0x6 is expected once and only after the
    // inline block: ELEMENT_BLOCK_ENTRY keeps it out of its parent's walk and leaves it to this
    // entry.
    LayoutLayer *entry = AddLayer(BOX_KIND_BLOCK_ENTRY, 0, Z_MODE_GIVEN, 0, 0, 0);
    entry->box = &own->node;

    LayoutLayer *positive = AddLayer(BOX_KIND_LAYER, 1, Z_MODE_GIVEN, FLOW_ABSOLUTE, 100, 100);
    Block(FlowOf(positive), {0, 0, 20, 20}, 0x07, CONSTRUCT_POSITIONED);

    // A positioned layer with a negative layer of its own: its content
    // block's background first, then the negative layer, then the blocks
    // nested in it.
    LayoutLayer *outer = AddLayer(BOX_KIND_LAYER, 2, Z_MODE_GIVEN, FLOW_ABSOLUTE, 120, 20);
    LayoutElementBox *content = Block(FlowOf(outer), {0, 0, 50, 50}, 0x09, CONSTRUCT_POSITIONED);
    Block(&content->node, {5, 5, 10, 10}, 0x0b);
    // Built by hand because AddLayer inserts only under the top layer, and this one must sit
    // inside outer, before outer's flow.
    auto *below = (LayoutLayer *)Box_NewNode(view_, BOX_KIND_LAYER, 0);
    below->z_index = -3;   // before it goes in, as layers are put in paint order
    Box_Insert(view_, &outer->node, FlowOf(outer), &below->node);
    Flow(&below->node, FLOW_ABSOLUTE, 130, 30);
    Block(FlowOf(below), {0, 0, 10, 10}, 0x0a, CONSTRUCT_POSITIONED);

    PaintWhole();
    EXPECT_EQ((std::vector<std::string>{"fill 0x2", "fill 0x3", "fill 0x4", "border 0xc", "fill 0x5", "fill 0x6",
                                        "fill 0x7", "fill 0x9", "fill 0xa", "fill 0xb"}),
              Events());

    // Without a negative layer both background phases run in one walk.
    NodeHeap_Unlink(Layout_Heap(view_), &negative->node);
    NodeHeap_Unlink(Layout_Heap(view_), &below->node);
    PaintWhole();
    EXPECT_EQ((std::vector<std::string>{"fill 0x3", "fill 0x4", "border 0xc", "fill 0x5", "fill 0x6", "fill 0x7",
                                        "fill 0x9", "fill 0xb"}),
              Events());
}

// The relative box lands at 10 + 1 - 3 = 8 and 20 + 2 - 4 = 18, and its child follows at 8 + 5 and
// 18 + 6. The absolute layer hangs from the top layer, so only the scroll touches it: 50 + 1 - 3 =
// 48 and 60 + 1 - 4 = 57.
TEST_F(LayerTest, LayersAreMovedByTheirPositionsAndTheScroll)
{
    vp_.scroll_x = 3;
    vp_.scroll_y = 4;
    LayoutElementBox *outer = Block(&root_->node, {10, 20, 100, 100}, 0x03, CONSTRUCT_BLOCK + CONSTRUCT_RELATIVE,
                                    ELEMENT_RELATIVE);
    Geometry(outer, [](BlockGeometry &g) { g.offset_x = 1, g.offset_y = 2; });
    Block(&outer->node, {5, 6, 10, 10}, 0x04);
    LayoutLayer *layer = AddLayer(BOX_KIND_LAYER, 1, Z_MODE_GIVEN, FLOW_ABSOLUTE, 50, 60);
    Block(FlowOf(layer), {1, 1, 10, 10}, 0x05, CONSTRUCT_POSITIONED);
    PaintWhole();
    EXPECT_EQ((std::vector<std::string>{"8,18,100,100", "13,24,10,10", "48,57,10,10"}),
              FillStrings());
}

TEST_F(LayerTest, OverflowClippingCutsChildrenToThePaddingBox)
{
    LayoutElementBox *clipping = Block(&root_->node, {10, 10, 50, 50}, 0x03, CONSTRUCT_BLOCK, ELEMENT_CLIPS);
    // Four different widths, so that swapped sides would show. The padding box starts at 10 + 2
    // and 10 + 5 and measures 50 - 2 - 4 = 44 by 50 - 5 - 3 = 42.
    Geometry(clipping, [](BlockGeometry &g) {
        g.borders[SIDE_TOP] = 5, g.borders[SIDE_RIGHT] = 4, g.borders[SIDE_BOTTOM] = 3, g.borders[SIDE_LEFT] = 2;
    });
    // Reaches past the clipping box on every side, so its logged fill is exactly the clip in
    // force.
    Block(&clipping->node, {-20, -20, 100, 100}, 0x04);
    Block(&root_->node, {100, 10, 10, 10}, 0x05);   // after the block: the clip is back
    PaintWhole();
    EXPECT_EQ((std::vector<std::string>{"10,10,50,50", "12,15,44,42", "100,10,10,10"}),
              FillStrings());
    // Narrowed and put back in the background and the foreground walk.
    EXPECT_EQ((std::vector<std::string>{"set_clip 12,15,44,42", "set_clip 0,0,200,150", "set_clip 12,15,44,42",
                                        "set_clip 0,0,200,150"}),
              Drawn({"set_clip"}));
}

TEST_F(LayerTest, ClipPropertyOfPositionedBoxes)
{
    struct Case {
        const char *name;
        int32_t top, right, bottom, left;
        std::vector<std::string> fills;
        bool clipped = true;
    };
    // Auto has two values: top and left take the low one, right and bottom the high one.
    const int32_t AUTO_LOW = COMPUTED_CLIP_AUTO_LOW, AUTO_HIGH = COMPUTED_NONE;
    const Case cases[] = {
        {"a clip cuts the box and its content", 2, 30, 20, 5, {"25,12,25,18", "25,12,25,18"}},
        {"auto sides are the border box's edges", AUTO_LOW, AUTO_HIGH, AUTO_HIGH, AUTO_LOW,
         {"20,10,40,40", "20,10,40,40"}},
        {"without a clip the content is not cut", 0, 0, 0, 0, {"20,10,40,40", "10,0,100,100"}, false},
        {"auto right and bottom reach the box's edges", 10, AUTO_HIGH, AUTO_HIGH, 10,
         {"30,20,30,30", "30,20,30,30"}},
        {"a right edge left of the left edge draws nothing", 0, 5, 40, 10, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each case resets the fixture and prepares the
        // root box again; the old root_ must not be used after this.
        Reset();
        root_ = RootBox0();
        BoxRect r{0, 0, 200, 150};
        Box_SetRect(&root_->node, &r);
        root_->flags |= ELEMENT_LAID_OUT;
        vp_.background = PAINT_COLOUR_NONE;
        LayoutLayer *layer = AddLayer(BOX_KIND_LAYER, 1, Z_MODE_GIVEN, FLOW_ABSOLUTE, 20, 10);
        LayoutElementBox *box = Block(FlowOf(layer), {0, 0, 40, 40}, 0x03, CONSTRUCT_POSITIONED);
        // The box is 40 by 40 at 20, 10 and its child overhangs it on all sides, so both fills
        // show the clip. For top 2, right 30, bottom 20, left 5 that is x 20 + 5, y 10 + 2, width
        // 30 - 5 and height 20 - 2. Right and bottom are measured from the box's left and top
        // edges.
        if (c.clipped)
            Clip(box, c.top, c.right, c.bottom, c.left);
        Block(&box->node, {-10, -10, 100, 100}, 0x04);
        PaintWhole();
        EXPECT_EQ(c.fills, FillStrings());
        // The clip must be back to the whole view even when the clip was empty and nothing was
        // drawn.
        EXPECT_EQ("0,0,200,150", Str(clip_));
    }
}

// With initialise set, the rectangle passed in is ignored and the result starts from the 40 by 30
// box; otherwise the clip is intersected with what was passed in. Edges that cross give all zeros
// rather than a negative size.
TEST_F(LayerTest, ApplyStyleClip)
{
    struct Case {
        Rect in;
        int32_t clip[4];   // top, right, bottom, left
        int initialise;
        std::string out;
    };
    const int32_t A = COMPUTED_CLIP_AUTO_LOW, N = COMPUTED_NONE;
    const Case cases[] = {
        {{0, 0, 0, 0}, {A, N, N, A}, 1, "0,0,40,30"},
        {{0, 0, 0, 0}, {2, 30, 20, 5}, 1, "5,2,25,18"},
        {{0, 0, 40, 30}, {2, 30, 20, 5}, 0, "5,2,25,18"},
        {{10, 10, 5, 5}, {2, 30, 20, 5}, 0, "10,10,5,5"},   // already narrower
        {{0, 0, 40, 30}, {A, N, N, A}, 0, "0,0,40,30"},
        {{0, 0, 40, 30}, {0, 5, 40, 10}, 0, "0,0,0,0"},      // right before left
        {{0, 0, 40, 30}, {35, N, 10, A}, 0, "0,0,0,0"},      // bottom above top
    };
    for (const Case &c : cases) {
        Rect r = c.in;
        Clip_ApplyStyleClip(&r, 40, 30, c.clip, c.initialise);
        EXPECT_EQ(c.out, Str(r)) << Str(c.in) << " " << c.clip[0] << " " << c.clip[1];
    }
}

TEST_F(LayerTest, LayerClipRectGathersAncestorClips)
{
    LayoutElementBox *outer = Block(&root_->node, {10, 10, 100, 100}, 0x03, CONSTRUCT_BLOCK, ELEMENT_CLIPS);
    Geometry(outer, [](BlockGeometry &g) { g.borders[SIDE_TOP] = g.borders[SIDE_LEFT] = 1; });
    LayoutElementBox *inner = Block(&outer->node, {20, 30, 200, 10}, 0x04);
    LayoutElementBox *clipped = Block(&inner->node, {5, 5, 50, 50}, 0x05, CONSTRUCT_POSITIONED);
    Clip(clipped, 0, 400, 400, 0);
    Rect r;
    // A return of 0 means that no clip applies, and r is not read then.
    EXPECT_EQ(0, Layer_ClipRect(view_, &root_->node, &r));
    // Borders of 1 at top and left move the padding box to 11, 11 and leave 99 by 99, so its right
    // and bottom edges are at 110.
    ASSERT_EQ(1, Layer_ClipRect(view_, &inner->node, &r));
    EXPECT_EQ("11,11,99,99", Str(r));
    // The box's own clip property (reaching past it) meets the padding box.
    ASSERT_EQ(1, Layer_ClipRect(view_, &clipped->node, &r));
    EXPECT_EQ("35,45,75,65", Str(r));
}

TEST_F(LayerTest, RowGroupStopsAtTheFirstUnplacedCell)
{
    LayoutElementBox *holder = Block(&root_->node, {0, 0, 200, 100}, 0x03);
    auto *table = (LayoutTableBox *)Box_NewNode(view_, BOX_KIND_TABLE, 0);
    Box_Insert(view_, &holder->node, nullptr, &table->node);
    BoxRect tr{10, 10, 150, 80};
    Box_SetRect(&table->node, &tr);
    std::vector<LayoutCellBox *> cells;
    for (int group = 0; group < 2; group++) {
        LayoutRowGroup *rows = Box_NewRowGroup(view_, &table->node, nullptr, 0);
        LayoutRow *row = Box_NewRow(view_, &rows->node, nullptr, 0);
        for (int i = 0; i < 3; i++) {
            LayoutElementBox *content = nullptr;
            LayoutCellBox *cell = Box_NewAnonCell(view_, &row->node, nullptr, &content);
            ASSERT_NE(nullptr, cell);
            BoxRect cr{i * 40, group * 40, 40, 40};
            Box_SetRect(&cell->node, &cr);
            cell->flags |= CELL_PLACED;
            ASSERT_NE(nullptr, content);
            BoxRect br{1, 1, 30, 30};
            Box_SetRect(&content->node, &br);
            content->flags |= ELEMENT_LAID_OUT;
            // Colours run on through the groups: 0x10 to 0x12 in the first, 0x13 to 0x15 in the
            // second.
            Background(content, 0x10 + group * 3 + i);
            cells.push_back(cell);
        }
    }
    // The middle cell of the first group. Its own content, 0x11, is still expected; the walk gives
    // up after it, so 0x12 is missing while the second group paints in full.
    cells[1]->flags &= ~CELL_PLACED;
    PaintWhole();
    std::vector<uint32_t> fills = Fills();
    for (uint32_t colour : {0x10u, 0x11u, 0x13u, 0x14u, 0x15u})
        EXPECT_NE(fills.end(), std::find(fills.begin(), fills.end(), colour)) << colour;
    EXPECT_EQ(fills.end(), std::find(fills.begin(), fills.end(), 0x12u));
    // The second group's cells sit where they are: the unwound positions
    // were given back.
    EXPECT_NE(std::string::npos, Str(FillRects().back()).find("91,51,30,30"));
}

TEST_F(LayerTest, BlockLayerReplaysItsAncestors)
{
    vp_.scroll_y = 5;
    LayoutElementBox *clipping = Block(&root_->node, {10, 10, 60, 60}, 0x03, CONSTRUCT_BLOCK, ELEMENT_CLIPS);
    LayoutElementBox *middle = Block(&clipping->node, {5, 5, 100, 100}, 0x04);
    LayoutElementBox *own = Block(&middle->node, {2, 3, 100, 100}, 0x06, CONSTRUCT_BLOCK + CONSTRUCT_RELATIVE,
                                  ELEMENT_BLOCK_ENTRY | ELEMENT_RELATIVE);
    Geometry(own, [](BlockGeometry &g) { g.offset_x = 1; });
    // The entry hangs directly under the top layer while its block is nested three deep, so
    // offsets and clip have to be rebuilt from the block's ancestors.
    LayoutLayer *entry = AddLayer(BOX_KIND_BLOCK_ENTRY, 0, Z_MODE_GIVEN, 0, 0, 0);
    entry->box = &own->node;
    PaintWhole();
    // The layer's block at 10 + 5 + 2 + 1, 10 + 5 + 3 - 5, cut to the
    // clipping block's padding box (10, 5, 60, 60) in view terms.
    EXPECT_EQ((std::vector<std::string>{"10,5,60,60", "15,10,55,55", "18,13,52,52"}), FillStrings());
    EXPECT_EQ("0,0,200,150", Str(clip_));
}

TEST_F(LayerTest, SelectionMarksTheLayer)
{
    // Static, because the hook is a lambda without captures and can reach only objects of static
    // storage.
    static PaintSelection selection;
    PaintSelectionOf = [](LayoutView *) { return &selection; };
    RecordNode *a = Element(tree_->root_record, "display: block");
    RecordNode *b = Element(tree_->root_record, "display: block");
    LayoutElementBox *box_a = MakeBlock(a, &root_->node);
    LayoutElementBox *box_b = MakeBlock(b, &root_->node);
    // The points name nodes by way of the records, while the expected start and end are layout
    // boxes. An end that lies outside the layer is left null, and the flags then tell whether the
    // selection is already begun or over when the layer starts.
    struct Case {
        const char *name;
        PaintPoint anchor, focus;
        LayoutNode *first;
        uint32_t flags;
        LayoutNode *start, *end;
    };
    LayoutNode *ra = Box_AsNode(a), *rb = Box_AsNode(b);
    const Case cases[] = {
        {"no selection", {nullptr, 0}, {nullptr, 0}, &box_a->node, 0, nullptr, nullptr},
        {"an empty selection", {ra, 0}, {ra, 0}, &box_a->node, 0, nullptr, nullptr},
        {"inside the layer, either way round", {ra, 1}, {ra, 0}, &box_a->node, 0, &box_a->node, &box_a->node},
        {"ending before the layer", {ra, 0}, {ra, 1}, &box_b->node,
         PAINT_IN_SELECTION | PAINT_SELECTION_ENDED, nullptr, nullptr},
        {"starting after the layer", {rb, 0}, {rb, 1}, &box_a->node, 0, nullptr, nullptr},
        {"starting before and ending inside", {ra, 0}, {rb, 1}, &box_b->node, PAINT_IN_SELECTION, nullptr,
         &box_b->node},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        selection = {c.anchor, c.focus};
        PaintState st{};
        // No case expects this flag afterwards, so the call must clear it as well as set the
        // others.
        st.flags = PAINT_RESELECT;
        PaintState_InitSelection(view_, c.first, &st);
        EXPECT_EQ(c.flags, st.flags);
        EXPECT_EQ(c.start, st.select_start);
        EXPECT_EQ(c.end, st.select_end);
    }
    // The hook outlives the test, so it is replaced with one that reports no selection.
    PaintSelectionOf = [](LayoutView *) -> PaintSelection * { return nullptr; };
}

TEST_F(LayerTest, SelectionStateAtTextRuns)
{
    LayoutLineContainer *lines = Lines(&root_->node, {0, 0, 100, 20});
    LayoutTextBox *text = Box_NewTextBox(view_, &lines->node, nullptr, nullptr, 100, 20);
    ASSERT_NE(nullptr, text);
    std::vector<LayoutNode *> runs;
    for (uint32_t start : {100u, 105u, 108u, 112u}) {
        auto *run = (LayoutTextRun *)Box_NewNode(view_, BOX_KIND_TEXT_RUN, 0);
        ASSERT_NE(nullptr, run);
        run->start = start;
        Box_Insert(view_, &text->node, nullptr, &run->node);
        runs.push_back(&run->node);
    }
    PaintState st{};
    st.flags = PAINT_RESELECT | PAINT_IN_SELECTION;
    PaintState_UpdateSelection(view_, runs[0], &st);   // nothing selected in the layer
    EXPECT_EQ(PAINT_IN_SELECTION, st.flags);
    st.select_start = &text->node;
    st.select_start_offset = 105;
    st.select_end = &text->node;
    st.select_end_offset = 110;
    // Each run is judged by its start against the range 105 to 110: 100 lies before it, 105 is
    // already inside, 108 is inside though the end falls before the next run, and 112 is past it.
    // A selection that is over keeps PAINT_IN_SELECTION beside the ended flag.
    const uint32_t want[] = {0, PAINT_IN_SELECTION, PAINT_IN_SELECTION, PAINT_IN_SELECTION | PAINT_SELECTION_ENDED};
    for (size_t i = 0; i < runs.size(); i++) {
        // The ended flag is set on purpose before each call, to show that a stale one is dropped
        // for runs that do not lie past the end.
        st.flags = PAINT_RESELECT | PAINT_SELECTION_ENDED;
        PaintState_UpdateSelection(view_, runs[i], &st);
        EXPECT_EQ(want[i], st.flags) << i;
    }
    // A selection that began before the layer stays begun.
    st.select_start = nullptr;
    st.flags = PAINT_IN_SELECTION;
    PaintState_UpdateSelection(view_, runs[0], &st);
    EXPECT_EQ(PAINT_IN_SELECTION, st.flags);
}

}  // namespace
