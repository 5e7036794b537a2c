// Box placement: layers in paint order, layer marking, enclosing layers
// and containing blocks, cutting and reusing anonymous wrappers, the root box.
#include <functional>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "support/box_tree_fixture.h"

namespace {

using BoxPlacement = BoxTreeTest;

// The children of a layer as "F" (its block flow) or "<kind>:<record
// index>:<z>" in order.
std::string layer_order(LayoutView *view, LayoutLayer *layer, const std::vector<RecordNode *> &records)
{
    // Walks the layer's children in sibling order, so the string shows the order the insertion
    // code left them in. A layer for record 1 with z -3 followed by the flow reads "3:1:-3 F".
    std::string out;
    for (LayoutNode *c = Box_FirstChild(view, layer); c; c = Box_Next(view, c)) {
        if (!out.empty())
            out += " ";
        // The flow is handled before the cast below because it is not read as a LayoutLayer: it
        // has no record or z to print.
        if (Box_Kind(c) == BOX_KIND_BLOCK_FLOW) {
            out += "F";
            continue;
        }
        auto *l = (LayoutLayer *)c;
        // Stays -1 when the child's record is not in the list, so an unexpected child shows up in
        // the string instead of being dropped.
        int index = -1;
        for (size_t i = 0; i < records.size(); i++)
            if (records[i] == l->record)
                index = (int)i;
        out += std::to_string(Box_Kind(c)) + ":" + std::to_string(index) + ":" + std::to_string(l->z_index);
    }
    return out;
}

// One insertion into the top layer. The steps of a case run in the order written, which need not
// be the document order given by the record index.
struct LayerStep {
    int record;       // index into the records, in document order
    uint32_t kind;    // 3 layer, 4 float entry
    int32_t z;
    // The table writes 0 for layers with a numeric z-index, 1 for the one with auto and 2 for
    // float entries.
    uint32_t mode;
    // The rows pass 1 when the record follows those already placed, and 0 when it comes earlier in
    // the document than one of them.
    int at_end;
};
struct LayerCase {
    const char *name;
    std::vector<LayerStep> steps;
    const char *order;
};

// Runs each row's insertions on a new view and compares the final order of the top layer. For
// "negative z before the flow", z -1, -3 and 1 are inserted in that order and come out as -3, -1,
// F, 1: negatives ascending, then the flow, then the rest.
TEST_F(BoxPlacement, LayersGoInPaintOrder)
{
    const LayerCase cases[] = {
        {"equal positive z appended: insertion order", {{0, 3, 5, 0, 1}, {1, 3, 5, 0, 1}}, "F 3:0:5 3:1:5"},
        {"equal positive z, second inserted before the first: document order",
         {{1, 3, 5, 0, 1}, {0, 3, 5, 0, 0}}, "F 3:0:5 3:1:5"},
        {"greater z later whatever the order", {{0, 3, 9, 0, 1}, {1, 3, 2, 0, 1}}, "F 3:1:2 3:0:9"},
        {"z-index 0 and a float: the float first", {{0, 3, 0, 0, 1}, {1, 4, 0, 2, 1}}, "F 4:1:0 3:0:0"},
        {"a float and z-index 0: the float first", {{0, 4, 0, 2, 1}, {1, 3, 0, 0, 1}}, "F 4:0:0 3:1:0"},
        {"auto z behind a later float inserted before", {{1, 3, 0, 1, 1}, {0, 4, 0, 2, 0}}, "F 4:0:0 3:1:0"},
        {"floats keep document order", {{2, 4, 0, 2, 1}, {0, 4, 0, 2, 0}, {1, 4, 0, 2, 0}},
         "F 4:0:0 4:1:0 4:2:0"},
        {"negative z before the flow", {{0, 3, -1, 0, 1}, {1, 3, -3, 0, 1}, {2, 3, 1, 0, 1}},
         "3:1:-3 3:0:-1 F 3:2:1"},
        {"equal negative z inserted before: document order", {{1, 3, -2, 0, 1}, {0, 3, -2, 0, 0}},
         "3:0:-2 3:1:-2 F"},
        {"z 0 among negatives and positives", {{0, 3, -2, 0, 1}, {1, 3, 4, 0, 1}, {2, 3, 0, 0, 1}},
         "3:0:-2 F 3:2:0 3:1:4"},
    };
    for (const LayerCase &c : cases) {
        // The view is set up anew for each row, because the expected string lists only that row's
        // layers and the flag checked at the end must start clear.
        ASSERT_EQ(1, LayoutView_Init(view_));
        tree_->style.style = s_.view.style;
        RecordNode *root = Root();
        // A braced list evaluates its elements from left to right, so index 0 is the element made
        // first. The indexes in the table count as document order because of this.
        std::vector<RecordNode *> records = {Element(root, ""), Element(root, ""), Element(root, "")};
        LayoutLayer *top = Layout_TopLayer(view_);
        for (const LayerStep &step : c.steps) {
            // A real layer is made and placed by Box_NewLayer in one call. A float entry is a bare
            // node, so its fields are filled in here and Layout_InsertLayer puts it among the
            // children.
            if (step.kind == BOX_KIND_LAYER) {
                ASSERT_NE(nullptr, Box_NewLayer(view_, top, step.z, step.mode, records[step.record], step.at_end));
            } else {
                auto *entry = (LayoutLayer *)Box_NewNode(view_, step.kind, 0);
                // The entry carries the same z, mode and record that are passed to the insertion.
                // layer_order reads the record and z back from the node, so the string depends on
                // these assignments.
                entry->z_mode = step.mode;
                entry->z_index = step.z;
                entry->record = records[step.record];
                Layout_InsertLayer(view_, top, entry, step.z, step.mode, records[step.record], step.at_end);
            }
        }
        EXPECT_EQ(c.order, layer_order(view_, top, records)) << c.name;
        // The inserted flag must be set exactly when a row has a real layer. The row with three
        // floats is the one that expects it clear, since entries alone must not set it.
        bool layers = false;
        for (const LayerStep &step : c.steps)
            layers |= step.kind == BOX_KIND_LAYER;
        EXPECT_EQ(layers, (view_->flags & LAYOUT_LAYER_INSERTED) != 0) << c.name;
    }
}

// Checks both outputs for a missing, auto, positive and negative z-index. Auto gives 0 as its z,
// so only the mode tells it from a given 0.
TEST_F(BoxPlacement, ZIndexOfAComputedStyle)
{
    RecordNode *root = Root();
    struct {
        const char *css;
        int32_t z;
        uint32_t mode;
    } cases[] = {{"", 0, Z_MODE_AUTO}, {"z-index: auto", 0, Z_MODE_AUTO}, {"z-index: 7", 7, Z_MODE_GIVEN},
                 {"z-index: -3", -3, Z_MODE_GIVEN}};
    for (auto &c : cases) {
        // 99 is neither an expected z nor a value left by an earlier case, so an output that is
        // not written fails the check, even where 0 is expected.
        int32_t z = 99;
        uint32_t mode = 99;
        Layout_ZIndexOf(view_, Element(root, c.css), &z, &mode);
        EXPECT_EQ(c.z, z) << c.css;
        EXPECT_EQ(c.mode, mode) << c.css;
    }
}

// Follows dirty_layers through three marks: 1 for the top layer, 2 after a nested layer is marked,
// 3 after the nested layer's flags are cleared and it is marked again. The later numbers depend on
// the earlier steps, so the order matters.
TEST_F(BoxPlacement, MarkingCountsEachLayerOnce)
{
    RecordNode *root = Root();
    LayoutLayer *top = Layout_TopLayer(view_);
    LayoutElementBox *block = MakeBlock(Element(root, ""), Box_AsNode(RootBox()));
    // Set by hand so that the check after the walk shows that the walk uses the request up.
    view_->flags |= LAYOUT_MARK_NEXT;
    Layout_MarkAncestorsDirty(view_, Box_AsNode(block));
    EXPECT_EQ(0u, view_->flags & LAYOUT_MARK_NEXT);
    EXPECT_EQ((uint32_t)LAYER_NEEDS_LAYOUT, top->flags);
    EXPECT_EQ(1, tree_->dirty_layers);
    // The top layer already has its flag, so the second walk must leave the count at 1.
    Layout_MarkAncestorsDirty(view_, Box_AsNode(block));
    EXPECT_EQ(1, tree_->dirty_layers);

    // With layers below the top one, the walk finds the nearest layer,
    // clears the block flows' layout state on the way and notes the table.
    LayoutLayer *layer = Box_NewLayer(view_, top, 1, Z_MODE_GIVEN, nullptr, 1);
    LayoutBlockFlow *flow = Box_NewBlockFlow(view_, Box_AsNode(layer), FLOW_ABSOLUTE);
    // Added so that the walk has a state to clear. Afterwards the mode must be FLOW_ABSOLUTE
    // alone, which also shows that the other bits are kept.
    flow->mode |= FLOW_LAYOUT_STATE;
    LayoutElementBox *content = Box_NewElementBox(view_, Box_AsNode(flow), nullptr, CONSTRUCT_POSITIONED);
    LayoutTableBox *table = nullptr;
    Box_NewAnonTable(view_, Box_AsNode(content), nullptr, &table);
    LayoutRowGroup *group = Box_NewRowGroup(view_, Box_AsNode(table), nullptr, 0);
    // The walk from the row group passes through this table on its way up. Only because the layer
    // names it as its table does the layer get the table flag as well.
    layer->table = Box_AsNode(table);
    Layout_MarkAncestorsDirty(view_, Box_AsNode(group));
    EXPECT_EQ((uint32_t)FLOW_ABSOLUTE, flow->mode);
    EXPECT_EQ((uint32_t)(LAYER_NEEDS_LAYOUT | LAYER_TABLE_NEEDS_LAYOUT), layer->flags);
    // The top layer still counts from the first part and the nested one is added, giving 2.
    // Building the boxes in between added nothing, as the mark request was already used up.
    EXPECT_EQ(2, tree_->dirty_layers);

    // A constructor marks the parent's layer first when the view asks for it.
    layer->flags = 0;
    view_->flags |= LAYOUT_MARK_NEXT;
    // The parent here is the content box, which lies above the table, so the walk does not meet
    // the table and only the plain layout flag is expected.
    ASSERT_NE(nullptr, Box_NewLineContainer(view_, Box_AsNode(content), nullptr));
    EXPECT_EQ((uint32_t)LAYER_NEEDS_LAYOUT, layer->flags);
    EXPECT_EQ(3, tree_->dirty_layers);
    EXPECT_EQ(0u, view_->flags & LAYOUT_MARK_NEXT);
}

// With no positioned box between the line container and the root, the search must end at the root
// box and the top layer. The layer is the return value and the box comes back through the last
// argument.
TEST_F(BoxPlacement, PositionedElementWithoutPositionedAncestorUsesTheRootBox)
{
    RecordNode *root = Root();
    LayoutElementBox *block = MakeBlock(Element(root, ""), Box_AsNode(RootBox()));
    LayoutLineContainer *lines = Box_NewLineContainer(view_, Box_AsNode(block), nullptr);
    LayoutElementBox *containing = nullptr;
    EXPECT_EQ(Layout_TopLayer(view_), Layout_FindPositionedContainer(view_, Box_AsNode(lines), &containing));
    EXPECT_EQ(RootBox(), containing);
}

TEST_F(BoxPlacement, PositionedContainerIsTheNearestPositionedBox)
{
    RecordNode *root = Root();
    LayoutLayer *top = Layout_TopLayer(view_);
    // A relatively positioned block with an auto z-index entry.
    LayoutElementBox *relative = MakeBlock(Element(root, ""), Box_AsNode(RootBox()));
    // A block entry is made as a bare node and used through LayoutLayer, like the float entries in
    // the paint order test.
    auto *entry = (LayoutLayer *)Box_NewNode(view_, BOX_KIND_BLOCK_ENTRY, 0);
    entry->z_mode = Z_MODE_AUTO;
    // The link is made in two places: the entry names its box here, and the box gets
    // ELEMENT_BLOCK_ENTRY below. Layout_FindBlockLayer is then expected to lead from the box to
    // the entry.
    entry->box = Box_AsNode(relative);
    Layout_InsertLayer(view_, top, entry, 0, Z_MODE_AUTO, nullptr, 1);
    relative->flags |= ELEMENT_RELATIVE | ELEMENT_BLOCK_ENTRY;
    LayoutLineContainer *lines = Box_NewLineContainer(view_, Box_AsNode(relative), nullptr);
    EXPECT_EQ(entry, Layout_FindBlockLayer(view_, relative));
    // The two searches differ for the same line container: the enclosing layer is the entry
    // itself, while the positioned search skips it for its auto z-index and returns the top layer.
    EXPECT_EQ(entry, Layout_EnclosingLayer(view_, Box_AsNode(lines)));
    LayoutElementBox *containing = nullptr;
    // The entry's z-index is auto: the layer is the one above it.
    EXPECT_EQ(top, Layout_FindPositionedContainer(view_, Box_AsNode(lines), &containing));
    EXPECT_EQ(relative, containing);

    // Inside an absolutely positioned element: its layer and content box.
    LayoutLayer *layer = Box_NewLayer(view_, top, 2, Z_MODE_GIVEN, nullptr, 1);
    LayoutBlockFlow *flow = Box_NewBlockFlow(view_, Box_AsNode(layer), FLOW_ABSOLUTE);
    LayoutElementBox *content = Box_NewElementBox(view_, Box_AsNode(flow), nullptr, CONSTRUCT_POSITIONED);
    LayoutElementBox *inner = Box_NewElementBox(view_, Box_AsNode(content), nullptr, CONSTRUCT_BLOCK);
    LayoutLineContainer *deep = Box_NewLineContainer(view_, Box_AsNode(inner), nullptr);
    // The search starts in a line container, passes the plain inner block and stops at the content
    // box made with CONSTRUCT_POSITIONED.
    EXPECT_EQ(layer, Layout_FindPositionedContainer(view_, Box_AsNode(deep), &containing));
    EXPECT_EQ(content, containing);
    EXPECT_EQ(layer, Layout_EnclosingLayer(view_, Box_AsNode(deep)));
    // A box that is not in the tree has neither.
    LayoutElementBox *lone = Box_NewElementBox(view_, nullptr, nullptr, CONSTRUCT_BLOCK);
    EXPECT_EQ(nullptr, Layout_FindPositionedContainer(view_, Box_AsNode(lone), &containing));
    // The variable still holds the content box from the call before, so this shows that a failed
    // search writes null to it.
    EXPECT_EQ(nullptr, containing);
    EXPECT_EQ(nullptr, Layout_EnclosingLayer(view_, Box_AsNode(lone)));
}

TEST_F(BoxPlacement, InlineBoxIsPaintedInItsRelativeInlineAncestorsEntry)
{
    Root();
    LayoutInlineBox *root_inline = (LayoutInlineBox *)RootBox()->inline_root;
    LayoutInlineBox *relative = Box_NewKind22Variant1(view_, root_inline, nullptr);
    auto *entry = (LayoutLayer *)Box_NewNode(view_, BOX_KIND_INLINE_ENTRY, 0);
    // Must be set before the inner box is made, since the inner box takes its entry from the
    // parent during construction.
    relative->entry = Box_AsNode(entry);
    LayoutInlineBox *inner = Box_NewKind22(view_, relative, nullptr);
    EXPECT_EQ(Box_AsNode(entry), inner->entry);  // taken from the parent
    EXPECT_EQ(entry, Layout_EnclosingLayer(view_, Box_AsNode(inner)));
    // Without one, the walk goes on from the line container of its item.
    LayoutInlineBox *plain = Box_NewKind22(view_, root_inline, nullptr);
    LayoutLineContainer *lines = Box_NewLineContainer(view_, Box_AsNode(RootBox()), nullptr);
    // Links the inline box to an item in the line container. From there the way up leads through
    // the root box to the top layer.
    plain->item = Box_AsNode(Box_NewKind25(view_, Box_AsNode(lines), nullptr, Box_AsNode(plain), nullptr));
    EXPECT_EQ(Layout_TopLayer(view_), Layout_EnclosingLayer(view_, Box_AsNode(plain)));
    EXPECT_EQ(Layout_TopLayer(view_), Layout_EnclosingLayer(view_, Box_AsNode(root_inline)));
}

// Builds the boxes by hand and ties them to records through code and box, then asks for the
// containing block of each kind of record. The answer is a node plus the inline box in which
// inline content would go on.
TEST_F(BoxPlacement, ContainingBlockOfARecordsContent)
{
    RecordNode *root = Root();
    RecordNode *div = Element(root, "");
    LayoutElementBox *block = MakeBlock(div, Box_AsNode(RootBox()));
    RecordNode *span = Element(div, "");
    LayoutInlineBox *span_box = Box_NewKind22(view_, (LayoutInlineBox *)block->inline_root, nullptr);
    span->record.code = RECORD_CODE_INLINE;
    span->record.box = &span_box->box;
    RecordNode *table = Element(div, "");
    LayoutTableBox *table_box = nullptr;
    LayoutElementBox *wrapper = Box_NewAnonTable(view_, Box_AsNode(block), nullptr, &table_box);
    table->record.code = RECORD_CODE_TABLE;
    // The record points at the wrapper, not at the table box inside it. The lookup must still
    // return the table box as the container, with the wrapper's inline root as the context.
    table->record.box = &wrapper->box;
    RecordNode *group = Element(table, "");
    LayoutRowGroup *group_box = Box_NewRowGroup(view_, Box_AsNode(table_box), nullptr, 0);
    group->record.code = RECORD_CODE_ROW_GROUP;
    group->record.box = &group_box->box;
    // Gets no box, so the lookup has nothing to start from and must return null.
    RecordNode *unbuilt = Element(div, "");

    LayoutInlineBox *context = nullptr;
    EXPECT_EQ(Box_AsNode(block), Layout_FindContainingBlock(view_, Box_AsNode(span), &context));
    EXPECT_EQ(span_box, context);
    EXPECT_EQ(Box_AsNode(block), Layout_FindContainingBlock(view_, Box_AsNode(div), &context));
    EXPECT_EQ(Box_AsNode(block->inline_root), Box_AsNode(context));
    EXPECT_EQ(Box_AsNode(table_box), Layout_FindContainingBlock(view_, Box_AsNode(table), &context));
    EXPECT_EQ(Box_AsNode(wrapper->inline_root), Box_AsNode(context));
    // A table part: the inline context comes from the nearest element above.
    EXPECT_EQ(Box_AsNode(group_box), Layout_FindContainingBlock(view_, Box_AsNode(group), &context));
    EXPECT_EQ(Box_AsNode(wrapper->inline_root), Box_AsNode(context));
    EXPECT_EQ(nullptr, Layout_FindContainingBlock(view_, Box_AsNode(unbuilt), &context));
    // The context was the wrapper's inline root after the last call, so null here shows that it is
    // cleared when there is no container.
    EXPECT_EQ(nullptr, context);
}

// ---- Cutting and reusing wrappers

// Children of node as a string of kinds.
std::string kinds(LayoutView *view, LayoutNode *node)
{
    // An "a" after the kind marks an anonymous box, so two anonymous wrappers of kind 13 read "13a
    // 13a".
    std::string out;
    for (LayoutNode *c = Box_FirstChild(view, node); c; c = Box_Next(view, c))
        out += (out.empty() ? "" : " ") + std::to_string(Box_Kind(c)) + (Box_IsAnonymous(c) ? "a" : "");
    return out;
}

// The cut is given by the row before the point and the row after it. The rows before move to a new
// group in front, the old group keeps the rest, and the insert point lies between the two groups
// in the table.
TEST_F(BoxPlacement, CuttingAnAnonymousRowGroupMovesTheRowsBeforeThePoint)
{
    Root();
    LayoutTableBox *table = nullptr;
    Box_NewAnonTable(view_, Box_AsNode(RootBox()), nullptr, &table);
    LayoutRowGroup *group = Box_NewRowGroup(view_, Box_AsNode(table), nullptr, BOX_VARIANT_ANONYMOUS);
    LayoutRow *rows[3];
    for (LayoutRow *&row : rows)
        row = Box_NewRow(view_, Box_AsNode(group), nullptr, 0);
    InsertPoint at{};
    // With three rows cut after the first, the new group gets one row and the old one keeps two,
    // so the kinds read "17" and "17 17".
    ASSERT_EQ(1, Box_SplitAnonRowGroup(view_, Box_AsNode(group), Box_AsNode(rows[0]), Box_AsNode(rows[1]), &at));
    EXPECT_EQ(Box_AsNode(table), at.parent);
    EXPECT_EQ(Box_AsNode(group), at.next);
    ASSERT_NE(nullptr, at.previous);
    EXPECT_EQ("17", kinds(view_, at.previous));
    EXPECT_EQ(Box_AsNode(rows[0]), Box_FirstChild(view_, at.previous));
    EXPECT_EQ("17 17", kinds(view_, Box_AsNode(group)));
    // Nothing before the point: the point moves up, nothing is made.
    int32_t blocks = tree_->heap.block_count;
    ASSERT_EQ(1, Box_SplitAnonRowGroup(view_, Box_AsNode(group), nullptr, Box_AsNode(rows[1]), &at));
    EXPECT_EQ(blocks, tree_->heap.block_count);
    EXPECT_EQ(Box_AsNode(group), at.next);
    EXPECT_EQ(Box_Prev(view_, group), at.previous);
    // Out of memory: nothing moves.
    std::string before = Dump();
    // Makes the first node allocation from here on fail, which is the one for the new group. It is
    // switched off again before the tree is dumped and checked.
    TestHost_FailNodeAllocAt(1);
    EXPECT_EQ(0, Box_SplitAnonRowGroup(view_, Box_AsNode(group), Box_AsNode(rows[1]), Box_AsNode(rows[2]), &at));
    TestHost_FailNodeAllocAt(0);
    EXPECT_EQ(before, Dump());
    EXPECT_EQ("", BoxTree_CheckLinks(view_));
}

// The same cut one level further out: the table and the cell's content box are passed in, but the
// insert point must lie outside the whole wrapper, in the host or in the row.
TEST_F(BoxPlacement, CuttingAnAnonymousTableAndCell)
{
    Root();
    LayoutNode *host = Box_AsNode(RootBox());
    LayoutTableBox *table = nullptr;
    LayoutElementBox *wrapper = Box_NewAnonTable(view_, host, nullptr, &table);
    LayoutRowGroup *g1 = Box_NewRowGroup(view_, Box_AsNode(table), nullptr, 0);
    LayoutRowGroup *g2 = Box_NewRowGroup(view_, Box_AsNode(table), nullptr, 0);
    InsertPoint at{};
    ASSERT_EQ(1, Box_SplitAnonTable(view_, Box_AsNode(table), Box_AsNode(g1), Box_AsNode(g2), &at));
    EXPECT_EQ(host, at.parent);
    EXPECT_EQ(Box_AsNode(wrapper), at.next);
    EXPECT_EQ("13a 13a", kinds(view_, host));
    // The last child of the new wrapper is its table, and the moved row group must be the first
    // child of that table.
    EXPECT_EQ(Box_AsNode(g1), Box_FirstChild(view_, Box_LastChild(view_, at.previous)));
    // The moved row group's style parent is its new wrapper.
    EXPECT_EQ(&((LayoutElementBox *)at.previous)->box, g1->box.parent);

    // Goes into the second row group, which stayed in the old table, so the cell is cut in a tree
    // that has already been cut once.
    LayoutRow *row = Box_NewRow(view_, Box_AsNode(g2), nullptr, 0);
    LayoutElementBox *content = nullptr;
    LayoutCellBox *cell = Box_NewAnonCell(view_, Box_AsNode(row), nullptr, &content);
    LayoutLineContainer *l1 = Box_NewLineContainer(view_, Box_AsNode(content), nullptr);
    LayoutElementBox *b = Box_NewElementBox(view_, Box_AsNode(content), nullptr, CONSTRUCT_BLOCK);
    ASSERT_EQ(1, Box_SplitAnonCell(view_, Box_AsNode(content), Box_AsNode(l1), Box_AsNode(b), &at));
    EXPECT_EQ(Box_AsNode(row), at.parent);
    EXPECT_EQ(Box_AsNode(cell), at.next);
    EXPECT_EQ("18a 18a", kinds(view_, Box_AsNode(row)));
    // Two steps down from the new cell lies its content box, which holds the moved line container.
    // The old content box keeps only the block.
    EXPECT_EQ("21a", kinds(view_, Box_FirstChild(view_, Box_FirstChild(view_, at.previous))));
    EXPECT_EQ("13", kinds(view_, Box_AsNode(content)));
    EXPECT_EQ("", BoxTree_CheckLinks(view_));
}

// Runs four helpers through the same steps: make a wrapper, find it again without allocating, then
// refuse one of the same kind that is not anonymous.
TEST_F(BoxPlacement, ReusingTheWrapperBeforeThePoint)
{
    Root();
    LayoutNode *host = Box_AsNode(RootBox());
    struct Reuse {
        const char *name;
        std::function<int(LayoutNode *, LayoutNode *, InsertPoint *)> reuse;
    } cases[] = {
        {"table", [&](LayoutNode *p, LayoutNode *q, InsertPoint *at) { return Box_AnonTableFor(view_, host, p, q, at); }},
        {"row group", [&](LayoutNode *p, LayoutNode *q, InsertPoint *at) { return Box_AnonRowGroupFor(view_, host, p, q, at); }},
        {"row", [&](LayoutNode *p, LayoutNode *q, InsertPoint *at) { return Box_AnonRowFor(view_, host, p, q, at); }},
        {"cell", [&](LayoutNode *p, LayoutNode *q, InsertPoint *at) { return Box_AnonCellFor(view_, host, p, q, at); }},
    };
    for (auto &c : cases) {
        InsertPoint first{}, second{};
        // The host has no children in the first case. It is not cleared between cases, so later
        // ones start beside the boxes left by earlier ones.
        ASSERT_EQ(1, c.reuse(Box_LastChild(view_, host), nullptr, &first)) << c.name;
        EXPECT_EQ(nullptr, first.previous) << c.name;
        LayoutNode *made = Box_LastChild(view_, host);
        EXPECT_TRUE(Box_IsAnonymous(made)) << c.name;
        // Gives the wrapper some content, so that the second call has to return a point after this
        // child and not just the same parent.
        LayoutElementBox *child = Box_NewElementBox(view_, first.parent, nullptr, CONSTRUCT_BLOCK);
        int32_t blocks = tree_->heap.block_count;
        ASSERT_EQ(1, c.reuse(made, nullptr, &second)) << c.name;
        EXPECT_EQ(blocks, tree_->heap.block_count) << c.name;
        EXPECT_EQ(first.parent, second.parent) << c.name;
        EXPECT_EQ(Box_AsNode(child), second.previous) << c.name;
        // A wrapper that is not anonymous is not entered.
        LayoutNode *real = Box_NewNode(view_, Box_Kind(made), 0);
        Box_Insert(view_, host, nullptr, real);
        ASSERT_EQ(1, c.reuse(real, nullptr, &second)) << c.name;
        EXPECT_NE(first.parent, second.parent) << c.name;
    }
    EXPECT_EQ("", BoxTree_CheckLinks(view_));
}

// A block that goes into the middle of a line container: the content from
// the point on moves to a new container, and the block flow of a float
// whose placeholder moved stays after the new block; only the container
// that now holds the float is marked so.
TEST_F(BoxPlacement, CuttingALineContainerKeepsFloatsWithTheirHalf)
{
    Root();
    LayoutNode *host = Box_AsNode(RootBox());
    LayoutLineContainer *lines = Box_NewLineContainer(view_, host, nullptr);
    // All three flags are set by hand, so that the dump shows which of them each half has after
    // the cut.
    lines->flags = LINES_LAID_OUT | LINES_BLOCK_FOLLOWS | LINES_HOLD_FLOAT;
    LayoutInlineBox *context = (LayoutInlineBox *)RootBox()->inline_root;
    LayoutTextBox *t1 = Box_NewTextBox(view_, Box_AsNode(lines), nullptr, Box_AsNode(context), 0, 3);
    auto *placeholder = (LayoutFloatPlaceholder *)Box_NewNode(view_, BOX_KIND_FLOAT_PLACEHOLDER, 0);
    Box_Insert(view_, Box_AsNode(lines), nullptr, Box_AsNode(placeholder));
    LayoutBlockFlow *flow = Box_NewBlockFlowBefore(view_, host, Box_AsNode(lines), FLOW_FLOAT);
    // These three links tie the float together: the flow names its line container and its
    // placeholder, and the placeholder names the flow. Once the placeholder moves, the anchor has
    // to change to the new container.
    flow->anchor = Box_AsNode(lines);
    flow->placeholder = Box_AsNode(placeholder);
    placeholder->flow = Box_AsNode(flow);
    LayoutTextBox *t2 = Box_NewTextBox(view_, Box_AsNode(lines), nullptr, Box_AsNode(context), 3, 3);
    // Static, so the lambda below can count without capturing anything. It is set to 0 separately
    // because a static keeps its value if the test runs again in the same process.
    static int resets;
    resets = 0;
    BoxTreeLaterCalls saved = BoxTreeStandIns;
    BoxTreeStandIns.reset_lines = [](LayoutView *, LayoutLineContainer *) { resets++; };
    InsertPoint at{};
    int ok = Box_SplitLineContainer(view_, Box_AsNode(lines), Box_AsNode(t1), Box_AsNode(placeholder), &at);
    BoxTreeStandIns = saved;
    ASSERT_EQ(1, ok);
    EXPECT_EQ(1, resets);
    // The cut leaves the insert point before the float's flow, so the block lands between the
    // first line container and the flow, as in the dump: 21, 13, 10, 21.
    LayoutElementBox *block = Box_NewElementBox(view_, at.parent, at.next, CONSTRUCT_BLOCK);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(
        "13 80 0x4101800\n"
        "  21/40000000 - 0x2\n"
        "    23 - 0x0\n"
        "      24 - 0x0\n"
        "  13 16 0x0\n"
        "  10 1 0x0\n"
        "  21/40000000 - 0xa\n"
        "    28 - 0x0\n"
        "    23 - 0x0\n"
        "      24 - 0x0\n",
        Dump(host));
    LayoutNode *second = Box_LastChild(view_, host);
    // The placeholder went to the second container, so the flow's anchor must have followed it
    // there.
    EXPECT_EQ(second, flow->anchor);
    EXPECT_EQ(second, Box_Parent(view_, t2));
    // At the container's start nothing is cut: the point is before it and
    // before the block flows of its floats.
    ASSERT_EQ(1, Box_SplitLineContainer(view_, second, nullptr, Box_AsNode(placeholder), &at));
    EXPECT_EQ(Box_AsNode(flow), at.next);
    EXPECT_EQ(Box_AsNode(block), at.previous);
    EXPECT_EQ("", BoxTree_CheckLinks(view_));
}

// ---- The root box

TEST_F(BoxPlacement, RootBoxAndCanvasColour)
{
    // The colour given in the style wins. Without one, the canvas is transparent only for a top
    // frame whose defaults have the unset flag; a child frame, or defaults without the flag, gives
    // white.
    struct {
        const char *css;
        bool top_unset;
        bool top_frame;
        uint32_t colour;
    } cases[] = {
        {"", false, true, BACKGROUND_WHITE},
        {"", true, true, STYLE_TRANSPARENT},
        {"", true, false, BACKGROUND_WHITE},
        {"background-color: #102030", true, true, 0x102030},
    };
    for (auto &c : cases) {
        ASSERT_EQ(1, LayoutView_Init(view_));
        tree_->style.style = s_.view.style;
        // Static, so the pointer stored in the viewport stays valid after the loop body ends.
        static ViewportDefaults defaults;
        defaults.flags = c.top_unset ? VIEWPORT_DEFAULT_TOP_UNSET : 0;
        vp_.defaults = &defaults;
        static DocumentFrame parent, frame;
        frame.parent = c.top_frame ? nullptr : &parent;
        // Has to be in place before Root() runs, as the colour is chosen while the root box is
        // made. It is taken away again straight after.
        view_->frame = &frame;
        RecordNode *root = Root(c.css);
        view_->frame = nullptr;
        EXPECT_EQ(c.colour, vp_.background) << c.css;
        EXPECT_EQ((uint32_t)(ELEMENT_ROOT | ELEMENT_ROOT_STYLED), RootBox()->flags);
        EXPECT_EQ(RECORD_CODE_ROOT, root->record.code);
        EXPECT_NE(0u, view_->flags & LAYOUT_ROOT_BOX);
        EXPECT_EQ((int32_t)BOX_KIND_LAYER, view_->root_box_kind);
        EXPECT_EQ("3 0 0x0\n  10 32 0x0\n    13 80 0x4101800\n", Dump());
        // A second call reuses what exists.
        int32_t blocks = tree_->heap.block_count;
        // The root block is asked for again with everything in place: the same record must come
        // back and the block count must not move.
        EXPECT_EQ(root, Box_EnsureRootBlock(view_));
        EXPECT_EQ(blocks, tree_->heap.block_count);
    }
}

// Fails the first allocation, then the second and so on until the root block is made. The view is
// not set up again in between, so each try continues from what the failed one left, and the links
// must be sound after each.
TEST_F(BoxPlacement, RootBoxUnderAllocationFailure)
{
    // Set directly instead of through Root(), so that the root block is first asked for inside the
    // loop, with a failure armed.
    tree_->root_record = Element(nullptr, "");
    bool made = false;
    for (int n = 1; n <= 10 && !made; n++) {
        TestHost_FailNodeAllocAt(n);
        made = Box_EnsureRootBlock(view_) != nullptr;
        TestHost_FailNodeAllocAt(0);
        EXPECT_EQ("", BoxTree_CheckLinks(view_)) << n;
    }
    ASSERT_TRUE(made);
    // One layer, one flow and one root box: the failed tries must not leave a second copy of any
    // of them.
    EXPECT_EQ("3 0 0x0\n  10 32 0x0\n    13 80 0x4101800\n", Dump());
}

}  // namespace
