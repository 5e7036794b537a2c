// Insertion points: where a new box goes under a record's containing
// block, with the anonymous table objects and line containers that the
// searches close and open on the way.
#include <string>

#include "support/box_tree_fixture.h"

namespace {

// Fixture with one block box built for a record under the root. A test runs a search from that
// record, inserts a node at the parent and next box the search answers, and compares the dump of
// the block's subtree, so the dump shows both the chosen place and the anonymous boxes made on the
// way.
class BoxInsertion : public BoxTreeTest {
protected:
    void SetUp() override
    {
        BoxTreeTest::SetUp();
        RecordNode *root = Root();
        div_ = Element(root, "");
        block_ = MakeBlock(div_, Box_AsNode(RootBox()));
    }
    LayoutNode *Div() { return Box_AsNode(div_); }
    LayoutNode *Block() { return Box_AsNode(block_); }
    // A node of kind (a table part without content) at the point.
    LayoutNode *Place(uint32_t kind, LayoutNode *parent, LayoutNode *next)
    {
        // A helper that returns a value cannot use ASSERT, so a null parent is recorded as a
        // failure and the insertion is still tried.
        EXPECT_NE(nullptr, parent);
        LayoutNode *node = Box_NewNode(view_, kind, 0);
        // A null next appends the node as the parent's last child; otherwise it goes directly
        // before next.
        Box_Insert(view_, parent, next, node);
        return node;
    }
    LayoutNode *Text(LayoutNode *record, const InsertHint *hint = nullptr)
    {
        LayoutLineContainer *lines = nullptr;
        LayoutInlineBox *context = nullptr;
        LayoutNode *next = nullptr;
        // Starts at a value the search must overwrite, so the zero expected below proves that the
        // search wrote it.
        intptr_t cleared = 7;
        EXPECT_EQ(1, Layout_FindInsertPoint(view_, record, hint, &lines, &context, &cleared, &next));
        EXPECT_EQ(0, cleared);
        EXPECT_NE(nullptr, context);
        if (!lines)
            return nullptr;
        // New content makes any earlier line layout stale, so the container must come back without
        // this flag, even when an existing one is reused.
        EXPECT_EQ(0u, lines->flags & LINES_LAID_OUT);
        // The last arguments are start 0 and length 1. In a dump such a call shows as a text box
        // (kind 23) with one run (kind 24) below it.
        return Box_AsNode(Box_NewTextBox(view_, Box_AsNode(lines), next, Box_AsNode(context), 0, 1));
    }

    // The record the searches start from, and the box it was built into. Other records made with
    // Element have no box until a test sets one.
    RecordNode *div_ = nullptr;
    LayoutElementBox *block_ = nullptr;
};

// The first search has to build table wrapper, table, row group and row; the second must find that
// row again instead of starting another table.
TEST_F(BoxInsertion, CellsInsideABlockShareOneAnonymousRow)
{
    LayoutNode *parent = nullptr, *next = nullptr;
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInRow(view_, Div(), nullptr, &parent, &next));
    Place(BOX_KIND_CELL, parent, next);
    // Kept because the next search overwrites parent.
    LayoutNode *first_row = parent;
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInRow(view_, Div(), nullptr, &parent, &next));
    EXPECT_EQ(first_row, parent);
    Place(BOX_KIND_CELL, parent, next);
    // A dump line holds the kind, a slash and the variant in hex when it is not zero, the
    // construction code or a dash, and the flags; two spaces of indent are one level. So
    // 13/40000000 96 is an anonymous table wrapper, while the placed cells (18) carry no variant.
    EXPECT_EQ(
        "13 16 0x0\n"
        "  13/40000000 96 0x0\n"
        "    14/40000000 - 0x0\n"
        "      16/40000000 - 0x0\n"
        "        17/40000000 - 0x0\n"
        "          18 - 0x0\n"
        "          18 - 0x0\n",
        Dump(Block()));
}

// A row group cannot hold a table directly. The second search starts from a record whose box is
// the first group, so it must put a row, a cell with its flow and content, and a table wrapper in
// between.
TEST_F(BoxInsertion, RowGroupInsideARowGroupGetsATableInAnAnonymousCell)
{
    LayoutNode *parent = nullptr, *next = nullptr;
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInTable(view_, Div(), nullptr, &parent, &next));
    auto *group = (LayoutRowGroup *)Place(BOX_KIND_ROW_GROUP, parent, next);
    RecordNode *tbody = Element(div_, "");
    // Code and box are set by hand to make the record count as built. With no box the search would
    // answer INSERT_NO_PLACE.
    tbody->record.code = RECORD_CODE_ROW_GROUP;
    tbody->record.box = &group->box;
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInTable(view_, Box_AsNode(tbody), nullptr, &parent, &next));
    EXPECT_EQ((uint32_t)BOX_KIND_TABLE, Box_Kind(parent));
    Place(BOX_KIND_ROW_GROUP, parent, next);
    EXPECT_EQ(
        "16 - 0x0\n"
        "  17/40000000 - 0x0\n"
        "    18/40000000 - 0x0\n"
        "      10/40000000 38 0x0\n"
        "        13/40000000 240 0x100000\n"
        "          13/40000000 96 0x0\n"
        "            14/40000000 - 0x0\n"
        "              16 - 0x0\n",
        Dump(Box_AsNode(group)));
}

// Shared by the two tests below, so both ways of adding the text must end in the same tree. The
// 0x2 on the line container is LINES_BLOCK_FOLLOWS, set because the second table wrapper comes
// right after it.
constexpr const char *kSplitTable =
    "13 16 0x0\n"
    "  13/40000000 96 0x0\n"
    "    14/40000000 - 0x0\n"
    "      16/40000000 - 0x0\n"
    "        17 - 0x0\n"
    "  21/40000000 - 0x2\n"
    "    23 - 0x0\n"
    "      24 - 0x0\n"
    "  13/40000000 96 0x0\n"
    "    14/40000000 - 0x0\n"
    "      16/40000000 - 0x0\n"
    "        17 - 0x0\n";

// Text between two rows of an anonymous table cuts it in two, whether the
// text comes in document order or is inserted between them later.
TEST_F(BoxInsertion, TextBetweenTwoRowsSplitsTheAnonymousTable)
{
    LayoutNode *parent = nullptr, *next = nullptr;
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInRowGroup(view_, Div(), nullptr, &parent, &next));
    LayoutNode *row1 = Place(BOX_KIND_ROW, parent, next);
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInRowGroup(view_, Div(), nullptr, &parent, &next));
    LayoutNode *row2 = Place(BOX_KIND_ROW, parent, next);
    // Both rows start in one group; without this the inequality after the split would prove
    // nothing.
    EXPECT_EQ(Box_Parent(view_, row1), Box_Parent(view_, row2));
    // The hint's next box may lie deep below its parent: row2 is four levels under the block,
    // through wrapper, table and row group. The search has to cut each of these levels to bring
    // the text up to the block.
    InsertHint hint{nullptr, Block(), row2};
    ASSERT_NE(nullptr, Text(Div(), &hint));
    EXPECT_EQ(kSplitTable, Dump(Block()));
    EXPECT_NE(Box_Parent(view_, row1), Box_Parent(view_, row2));
    // The link check answers a description of the damage, so an empty string means the sibling and
    // parent links survived the split.
    EXPECT_EQ("", BoxTree_CheckLinks(view_));
}

TEST_F(BoxInsertion, TextBetweenTwoRowsInDocumentOrder)
{
    LayoutNode *parent = nullptr, *next = nullptr;
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInRowGroup(view_, Div(), nullptr, &parent, &next));
    Place(BOX_KIND_ROW, parent, next);
    ASSERT_NE(nullptr, Text(Div()));
    // The line container is now the block's last child, so the search may not go back into the
    // first table and has to build a second one.
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInRowGroup(view_, Div(), nullptr, &parent, &next));
    Place(BOX_KIND_ROW, parent, next);
    EXPECT_EQ(kSplitTable, Dump(Block()));
}

// A caption is a direct child of the table, so only wrapper and table are made, with no row group.
TEST_F(BoxInsertion, CaptionOutsideATableGetsAnAnonymousTable)
{
    LayoutNode *parent = nullptr, *next = nullptr;
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInTable(view_, Div(), nullptr, &parent, &next));
    Place(BOX_KIND_CAPTION, parent, next);
    EXPECT_EQ("13 16 0x0\n  13/40000000 96 0x0\n    14/40000000 - 0x0\n      15 - 0x0\n", Dump(Block()));
}

// Columns get an anonymous column group (20) directly in the table. The second search finds that
// group again, so both columns (19) are siblings.
TEST_F(BoxInsertion, ColumnGroupsAndColumns)
{
    LayoutNode *parent = nullptr, *next = nullptr;
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInColumnGroup(view_, Div(), nullptr, &parent, &next));
    Place(BOX_KIND_COLUMN, parent, next);
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInColumnGroup(view_, Div(), nullptr, &parent, &next));
    Place(BOX_KIND_COLUMN, parent, next);
    EXPECT_EQ(
        "13 16 0x0\n"
        "  13/40000000 96 0x0\n"
        "    14/40000000 - 0x0\n"
        "      20/40000000 - 0x0\n"
        "        19 - 0x0\n"
        "        19 - 0x0\n",
        Dump(Block()));
}

// Four texts end up in two line containers, one on each side of the inner block. Without a hint
// the text goes to the end; with one it joins the container just before the hinted box.
TEST_F(BoxInsertion, InlineContentAfterABlockReusesTheLineContainerBeforeIt)
{
    ASSERT_NE(nullptr, Text(Div()));
    LayoutNode *parent = nullptr, *next = nullptr;
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInElement(view_, Div(), nullptr, &parent, &next));
    EXPECT_EQ(Block(), parent);
    LayoutElementBox *inner = Box_NewElementBox(view_, parent, next, CONSTRUCT_BLOCK);
    // The last child is now a block, so this text opens a new line container after it, and the
    // next text joins that one.
    ASSERT_NE(nullptr, Text(Div()));
    ASSERT_NE(nullptr, Text(Div()));
    // Inserted before the inner block: appended to the line container before it.
    InsertHint hint{nullptr, Block(), Box_AsNode(inner)};
    ASSERT_NE(nullptr, Text(Div(), &hint));
    EXPECT_EQ(
        "13 16 0x0\n"
        "  21/40000000 - 0x2\n"
        "    23 - 0x0\n"
        "      24 - 0x0\n"
        "    23 - 0x0\n"
        "      24 - 0x0\n"
        "  13 16 0x0\n"
        "  21/40000000 - 0x0\n"
        "    23 - 0x0\n"
        "      24 - 0x0\n"
        "    23 - 0x0\n"
        "      24 - 0x0\n",
        Dump(Block()));
}

// The new block must land between the first text and the placeholder. The container is cut there,
// and the float's flow moves along so that it still stands before the container holding its
// placeholder.
TEST_F(BoxInsertion, BlockInTheMiddleOfALineContainerSplitsIt)
{
    LayoutNode *t1 = Text(Div());
    LayoutNode *t2 = Text(Div());
    LayoutNode *lines = Box_Parent(view_, t1);
    // A float whose placeholder stands between the two texts.
    auto *placeholder = (LayoutFloatPlaceholder *)Box_NewNode(view_, BOX_KIND_FLOAT_PLACEHOLDER, 0);
    Box_Insert(view_, lines, t2, Box_AsNode(placeholder));
    // The flow box is a child of the block, before the line container, while its placeholder sits
    // among the inline content. The pointers set below tie the two together.
    LayoutBlockFlow *flow = Box_NewBlockFlowBefore(view_, Block(), lines, FLOW_FLOAT);
    flow->placeholder = Box_AsNode(placeholder);
    flow->anchor = lines;
    placeholder->flow = Box_AsNode(flow);
    InsertHint hint{nullptr, Block(), Box_AsNode(placeholder)};
    LayoutNode *parent = nullptr, *next = nullptr;
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInElement(view_, Div(), &hint, &parent, &next));
    EXPECT_EQ(Block(), parent);
    // The answer is the flow, not the second half of the lines: inserting before the lines would
    // put the new block between the float and its anchor.
    EXPECT_EQ(Box_AsNode(flow), next);
    Box_NewElementBox(view_, parent, next, CONSTRUCT_BLOCK);
    EXPECT_EQ(
        "13 16 0x0\n"
        "  21/40000000 - 0x2\n"
        "    23 - 0x0\n"
        "      24 - 0x0\n"
        "  13 16 0x0\n"
        "  10 1 0x0\n"
        "  21/40000000 - 0x8\n"
        "    28 - 0x0\n"
        "    23 - 0x0\n"
        "      24 - 0x0\n",
        Dump(Block()));
}

// The hint points into the content of an anonymous cell. A real cell cannot go there, so the
// anonymous cell is cut in two: the first block stays in the old half, the second moves to a new
// one, and the placed cell goes between them.
TEST_F(BoxInsertion, CellBeforeContentOfAnAnonymousCellClosesIt)
{
    LayoutNode *parent = nullptr, *next = nullptr;
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInElement(view_, Div(), nullptr, &parent, &next));
    // A paragraph that landed in an anonymous cell (say it came as a
    // child of a row record), then a cell inserted before its second block.
    LayoutElementBox *content = nullptr;
    LayoutRow *row = nullptr;
    {
        LayoutNode *p = nullptr, *n = nullptr;
        ASSERT_EQ(INSERT_DONE, Layout_InsertPointInRow(view_, Div(), nullptr, &p, &n));
        row = (LayoutRow *)p;
        // The constructor returns the cell but hands out the content box inside it, which is where
        // the two blocks belong.
        ASSERT_NE(nullptr, Box_NewAnonCell(view_, p, n, &content));
    }
    Box_NewElementBox(view_, Box_AsNode(content), nullptr, CONSTRUCT_BLOCK);
    LayoutElementBox *second = Box_NewElementBox(view_, Box_AsNode(content), nullptr, CONSTRUCT_BLOCK);
    RecordNode *tr = Element(div_, "");
    tr->record.code = RECORD_CODE_ROW;
    tr->record.box = &row->box;
    // The second block lies below cell, flow and content box, so the search must climb from it to
    // the row named as the hint's parent.
    InsertHint hint{nullptr, Box_AsNode(row), Box_AsNode(second)};
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInRow(view_, Box_AsNode(tr), &hint, &parent, &next));
    EXPECT_EQ(Box_AsNode(row), parent);
    Place(BOX_KIND_CELL, parent, next);
    EXPECT_EQ(
        "17/40000000 - 0x0\n"
        "  18/40000000 - 0x0\n"
        "    10/40000000 38 0x0\n"
        "      13/40000000 240 0x100000\n"
        "        13 16 0x0\n"
        "  18 - 0x0\n"
        "  18/40000000 - 0x0\n"
        "    10/40000000 38 0x0\n"
        "      13/40000000 240 0x100000\n"
        "        13 16 0x0\n",
        Dump(Box_AsNode(row)));
}

TEST_F(BoxInsertion, NoPlaceForContentOfAnUnbuiltElement)
{
    RecordNode *unbuilt = Element(div_, "");
    // Both start as real boxes, so the null expected in parent shows that a failed search clears
    // it.
    LayoutNode *parent = Block(), *next = Block();
    EXPECT_EQ(INSERT_NO_PLACE, Layout_InsertPointInTable(view_, Box_AsNode(unbuilt), nullptr, &parent, &next));
    EXPECT_EQ(nullptr, parent);
    LayoutLineContainer *lines = nullptr;
    EXPECT_EQ(0, Layout_FindInsertPoint(view_, Box_AsNode(unbuilt), nullptr, &lines, nullptr, nullptr, &next));
    // A row record: no line container may go straight into a row group or
    // row by the element search, but a block gets an anonymous cell.
    LayoutNode *p = nullptr, *n = nullptr;
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInRowGroup(view_, Div(), nullptr, &p, &n));
    LayoutRow *row = (LayoutRow *)Place(BOX_KIND_ROW, p, n);
    RecordNode *tr = Element(div_, "");
    tr->record.code = RECORD_CODE_ROW;
    tr->record.box = &row->box;
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInElement(view_, Box_AsNode(tr), nullptr, &parent, &next));
    EXPECT_EQ((uint32_t)BOX_KIND_ELEMENT, Box_Kind(parent));
    // The answered parent is the content box of a new anonymous cell, not the row itself.
    EXPECT_EQ((uint32_t)CONSTRUCT_CELL, ((LayoutElementBox *)parent)->box.construction);
    // A hint whose next box lies elsewhere is not followed.
    InsertHint stray{nullptr, Block(), Box_AsNode(RootBox())};
    ASSERT_EQ(INSERT_DONE, Layout_InsertPointInElement(view_, Div(), &stray, &parent, &next));
    EXPECT_EQ(Block(), parent);
    EXPECT_EQ(nullptr, next);
}

// With the n-th node allocation failing, a search answers -6 and leaves
// the tree sound; the steps done before stay.
TEST_F(BoxInsertion, SearchesRunOutOfMemoryCleanly)
{
    // Starts as a failure so that the loop is entered.
    int status = INSERT_NO_MEMORY;
    for (int n = 1; n <= 20 && status == INSERT_NO_MEMORY; n++) {
        LayoutNode *parent = nullptr, *next = nullptr;
        // The failure is armed just before the search and switched off right after it, so the
        // checks that follow allocate normally. Boxes made by a failed round stay, so later rounds
        // have less left to build.
        TestHost_FailNodeAllocAt(n);
        status = Layout_InsertPointInRow(view_, Div(), nullptr, &parent, &next);
        TestHost_FailNodeAllocAt(0);
        EXPECT_EQ("", BoxTree_CheckLinks(view_)) << n;
        if (status == INSERT_DONE)
            EXPECT_EQ((uint32_t)BOX_KIND_ROW, Box_Kind(parent));
        else
            EXPECT_EQ(INSERT_NO_MEMORY, status) << n;
    }
    // The loop also ends after 20 rounds, so success has to be checked apart from it.
    EXPECT_EQ(INSERT_DONE, status);
    // One box of each kind: the rounds after a failure picked up the boxes already made instead of
    // adding a second chain.
    EXPECT_EQ(
        "13 16 0x0\n"
        "  13/40000000 96 0x0\n"
        "    14/40000000 - 0x0\n"
        "      16/40000000 - 0x0\n"
        "        17/40000000 - 0x0\n",
        Dump(Block()));
}

}  // namespace
