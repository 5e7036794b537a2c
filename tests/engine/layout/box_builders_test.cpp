// box_builders_test.cpp: the structures the builders make by construction
// code (record code, principal box, the nodes around it), the entry points
// by placement class, marquee registration, plug-in sizes, closing, and
// every builder under a failing node allocation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "support/box_dump.h"
#include "support/box_page.h"
#include "support/box_tree_checks.h"
#include "support/test_host.h"

namespace {

// Builds small pages and checks the box trees that the layout builders leave behind: record codes,
// principal boxes, parent chains, flags and the links between nodes. The usual path is that a
// style list is attached to make a record, a builder turns the record into boxes, and the test
// reads the result back through record.box and Box_OfRecord. The fixture holds one page, one
// viewport and the body record that the tests build under. Tests that replace functions in
// LayoutBuildStandIns save the struct first and put it back themselves. The allocation failure
// test uses none of this state and makes a fresh page for each run.
class BoxBuildersTest : public EngineTest {
protected:
    // The tree checks open before the page exists, and TearDown ends them while the page is still
    // there, so keep the two in mirror order. A failed ASSERT here skips the test body, but gtest
    // still calls TearDown.
    void SetUp() override
    {
        EngineTest::SetUp();
        BoxTreeChecks_Begin();
        ASSERT_TRUE(BoxPage_Init(&page_));
        // PluginObjects depends on this size: a plug-in height of 10% must come out as 60, a tenth
        // of 600. Changing the viewport means changing that expectation too.
        vp_.view_width = 800;
        vp_.view_height = 600;
        // The viewport is set before BoxPage_Body makes the root and body boxes, so those are
        // built with it in place as well.
        page_.view.viewport = &vp_;
        body_ = BoxPage_Body(&page_);
        ASSERT_NE(nullptr, body_);
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        // The viewport is a member of the fixture and not part of the page, so the view lets go of
        // it before the page is freed.
        page_.view.viewport = nullptr;
        BoxPage_Free(&page_);
        EngineTest::TearDown();
    }
    LayoutView *view() { return &page_.view; }
    // Gives a record with style but without boxes, for tests that call a particular builder
    // themselves. BoxPage_Element, by contrast, hands back a record whose boxes are already built.
    // EXPECT is used because gtest's ASSERT macros only work in functions returning void; on
    // failure the caller may get null.
    RecordNode *Attach(RecordNode *parent, const std::string &css)
    {
        RecordNode *r = nullptr;
        EXPECT_EQ(1, Layout_AttachStyle(view(), &parent->node, nullptr, BoxPage_List(&page_, css), &r));
        return r;
    }
    // Kinds from node up to (not including) stop, innermost first.
    std::vector<uint32_t> KindsUp(LayoutNode *node, int steps)
    {
        std::vector<uint32_t> out;
        // The walk ends after the given number of steps or when there is no further parent.
        // Callers pass the length of their expected list, so that list is a prefix of the chain
        // and need not reach the root. A chain that ends early gives a shorter vector and the
        // comparison fails; a null node gives an empty one.
        for (; node && steps-- > 0; node = Box_Parent(view(), node))
            out.push_back(Box_Kind(node));
        return out;
    }
    BoxPage page_;
    // Value-initialised, so its count of fixed boxes starts at zero. SetUp fills in only the width
    // and height.
    Viewport vp_{};
    RecordNode *body_ = nullptr;
};

// Element structures built from style by Box_CreateForDisplay.
TEST_F(BoxBuildersTest, StructuresByConstructionCode)
{
    // The principal box and the record's own box are separate columns because they can be
    // different nodes. For "display: block; float: left" the principal is the placeholder left in
    // the text flow, while record.box leads to the element box of the floated content, whose chain
    // is 13, 10, 13.
    struct Case {
        std::string css;
        int32_t record_code;
        uint32_t principal_kind;        // Box_OfRecord
        uint32_t box_construction;      // of the record's element box, 0: not an element box
        std::vector<uint32_t> up;       // kinds from the record's box upwards
    } cases[] = {
        {"display: block", 2, BOX_KIND_ELEMENT, 16, {13, 13, 13, 10}},
        {"display: list-item", 2, BOX_KIND_ELEMENT, 16, {13, 13}},
        {"display: block; float: left", 3, BOX_KIND_FLOAT_PLACEHOLDER, 17, {13, 10, 13}},
        {"display: block; float: right", 3, BOX_KIND_FLOAT_PLACEHOLDER, 18, {13, 10, 13}},
        {"display: block; position: absolute", 4, BOX_KIND_POSITIONED_PLACEHOLDER, 24, {13, 10, 3, 3}},
        {"display: block; position: fixed", 4, BOX_KIND_POSITIONED_PLACEHOLDER, 24, {13, 10, 3, 3}},
        {"display: inline-block", 5, BOX_KIND_INLINE_BLOCK_PLACEHOLDER, 32, {13, 10, 13}},
        {"display: inline", 6, BOX_KIND_START_MARKER, 0, {22, 22}},
        {"display: inline; position: relative", 6, BOX_KIND_START_MARKER, 0, {22, 22}},
        {"display: table", 11, BOX_KIND_ELEMENT, 96, {13, 13}},
        {"display: inline-table", 12, BOX_KIND_INLINE_BLOCK_PLACEHOLDER, 96, {13, 13, 10}},
        {"display: table; float: left", 13, BOX_KIND_FLOAT_PLACEHOLDER, 96, {13, 13, 10}},
        {"display: table; position: absolute", 14, BOX_KIND_POSITIONED_PLACEHOLDER, 96, {13, 13, 10, 3}},
        {"display: -wap-marquee", 37, BOX_KIND_ELEMENT, 272, {13, 10, 42, 13, 13}},
        {"display: -wap-marquee; position: absolute", 38, BOX_KIND_POSITIONED_PLACEHOLDER, 272,
         {13, 10, 42, 13, 10, 3}},
        {"display: block; overflow: hidden", 39, BOX_KIND_ELEMENT, 304, {13, 10, 43, 13, 13}},
        {"display: none", 0, 0, 0, {}},
    };
    // The cases share one body, so each structure is added beside those built before it. Only
    // chains upwards are compared, which siblings do not change.
    for (const Case &c : cases) {
        // Starting at -1 keeps a result that was never written from passing as the success value
        // 1.
        int rc = -1;
        RecordNode *r = BoxPage_Element(&page_, body_, c.css, nullptr, &rc);
        ASSERT_EQ(1, rc) << c.css;
        ASSERT_NE(nullptr, r) << c.css;
        EXPECT_EQ(c.record_code, r->record.code) << c.css;
        LayoutNode *principal = Box_OfRecord(view(), &r->node);
        // A record without boxes has no principal box. Null is turned into 0 to match the
        // "display: none" row.
        EXPECT_EQ(c.principal_kind, principal ? Box_Kind(principal) : 0u) << c.css;
        LayoutNode *box = Box_NodeOf(r->record.box);
        // Zero guards the cast below: the inline rows have an inline box at record.box, not a
        // LayoutElementBox, and the "display: none" row has no box to read.
        if (c.box_construction) {
            ASSERT_NE(nullptr, box) << c.css;
            EXPECT_EQ(c.box_construction, ((LayoutElementBox *)box)->box.construction) << c.css;
            EXPECT_EQ(&r->record, ((LayoutElementBox *)box)->box.record) << c.css;
        }
        // The number of steps comes from the expected list, so adding a kind to a row makes the
        // walk go one parent further. The empty list of "display: none" asks for no steps.
        EXPECT_EQ(c.up, KindsUp(box, (int)c.up.size())) << c.css;
    }
}

// Every record code with the builder that makes it and the structure it
// gets: the kind of its principal box (Box_OfRecord) and the kinds from
// the record's box word upwards. Codes 41 to 44 are not made by the box
// builders (options and frames of element handling, framesets).
TEST_F(BoxBuildersTest, EveryRecordCodeBuildsItsStructure)
{
    // Names the entry point that the switch below calls for a row. ROOT calls none, since the
    // root's boxes already exist by the time the test body runs.
    enum Builder { ROOT, DISPLAY, BY_CODE, PLUGIN, CONTROL, CONTROL_2, FRAME, BR };
    // The values are indexes into the parents array further down, so both must keep the same
    // order.
    enum Parent { BODY, TABLE, ROW_GROUP, ROW, COLUMN_GROUP };
    // Kinds are written as plain numbers here, so a change to the kind constants shows up as a
    // failure. They agree with the named ones in the other tests: 13 is an element box, 28 a float
    // placeholder, 29 a positioned placeholder. A caption's chain 13, 10, 15, 14 thus runs from
    // its inner element box through the caption box, 15, to the table box, 14.
    struct Row {
        int32_t code;
        Builder builder;
        Parent parent;
        std::string css;
        uint32_t principal;              // 0: none
        std::vector<uint32_t> up;        // kinds from the record's box upwards
    } rows[] = {
        {1, ROOT, BODY, "", 0, {13, 10, 3}},
        {2, DISPLAY, BODY, "display: block", 13, {13, 13, 13, 10}},
        {3, DISPLAY, BODY, "display: block; float: left", 28, {13, 10, 13}},
        {4, DISPLAY, BODY, "display: block; position: absolute", 29, {13, 10, 3, 3}},
        {5, DISPLAY, BODY, "display: inline-block", 37, {13, 10, 13}},
        {6, DISPLAY, BODY, "display: inline", 32, {22, 22}},
        {7, BY_CODE, BODY, "display: inline", 25, {22, 22}},
        {8, BY_CODE, BODY, "display: block; float: left", 28, {22, 22}},
        {9, BY_CODE, BODY, "display: block; position: absolute", 29, {22, 22}},
        {10, BY_CODE, BODY, "display: block", 13, {22, 22}},
        {11, DISPLAY, BODY, "display: table", 13, {13, 13, 13, 10}},
        {12, DISPLAY, BODY, "display: inline-table", 37, {13, 13, 10}},
        {13, DISPLAY, BODY, "display: table; float: right", 28, {13, 13, 10}},
        {14, DISPLAY, BODY, "display: table; position: fixed", 29, {13, 13, 10, 3}},
        {15, DISPLAY, TABLE, "display: table-caption", 15, {13, 10, 15, 14}},
        {16, DISPLAY, TABLE, "display: table-row-group", 16, {16, 14, 13}},
        {17, DISPLAY, ROW_GROUP, "display: table-row", 17, {17, 16, 14}},
        {18, DISPLAY, ROW, "display: table-cell", 18, {13, 10, 18, 17}},
        {19, DISPLAY, TABLE, "display: table-column-group", 20, {20, 14}},
        {20, DISPLAY, COLUMN_GROUP, "display: table-column", 19, {19, 20, 14}},
        {21, PLUGIN, BODY, "display: inline", 27, {22, 22}},
        {22, PLUGIN, BODY, "display: block; float: right", 28, {22, 22}},
        {23, PLUGIN, BODY, "display: block; position: absolute", 29, {22, 22}},
        {24, PLUGIN, BODY, "display: block", 13, {22, 22}},
        {25, CONTROL, BODY, "display: inline", 26, {22, 22}},
        {26, CONTROL, BODY, "display: block; float: left", 28, {22, 22}},
        {27, CONTROL, BODY, "display: block; position: absolute", 29, {22, 22}},
        {28, CONTROL, BODY, "display: block", 13, {22, 22}},
        {29, CONTROL_2, BODY, "display: inline", 26, {22, 22}},
        {30, CONTROL_2, BODY, "display: block; float: left", 28, {22, 22}},
        {31, CONTROL_2, BODY, "display: block; position: fixed", 29, {22, 22}},
        {32, CONTROL_2, BODY, "display: block", 13, {22, 22}},
        {33, FRAME, BODY, "display: inline", 9, {22, 22}},
        {34, FRAME, BODY, "display: block; float: left", 28, {22, 22}},
        {35, FRAME, BODY, "display: block; position: absolute", 29, {22, 22}},
        {36, FRAME, BODY, "display: block", 13, {22, 22}},
        {37, DISPLAY, BODY, "display: -wap-marquee", 13, {13, 10, 42, 13, 13}},
        {38, DISPLAY, BODY, "display: -wap-marquee; position: absolute", 29, {13, 10, 42, 13, 10, 3}},
        {39, DISPLAY, BODY, "display: block; overflow: hidden", 13, {13, 10, 43, 13, 13}},
        {40, BR, BODY, "", 31, {31, 21, 13}},
    };
    // One real table supplies the parents for codes 15 to 20. Those rows add further parts to it,
    // next to the group, row and column group made here.
    RecordNode *table = BoxPage_Element(&page_, body_, "display: table");
    RecordNode *group = BoxPage_Element(&page_, table, "display: table-row-group");
    RecordNode *row = BoxPage_Element(&page_, group, "display: table-row");
    RecordNode *columns = BoxPage_Element(&page_, table, "display: table-column-group");
    ASSERT_TRUE(table && group && row && columns);
    // Indexed by the Parent enum: BODY is 0, TABLE 1, ROW_GROUP 2, ROW 3 and COLUMN_GROUP 4.
    // Reordering one without the other would build rows under the wrong parent.
    RecordNode *parents[] = {body_, table, group, row, columns};
    int32_t seen = 0;
    for (const Row &c : rows) {
        // The counter goes up before the comparison, so the first row must be code 1, the next
        // code 2, and so on. A row left out or out of place stops the test right there.
        ASSERT_EQ(++seen, c.code) << "one row per code, in order";
        RecordNode *parent = parents[c.parent];
        // The root row only reads the record that the fixture's page already has. The other rows
        // start from a styled record without boxes, which the builder then fills.
        RecordNode *r = c.builder == ROOT ? Layout_Tree(view())->root_record : Attach(parent, c.css);
        ASSERT_NE(nullptr, r) << c.code;
        InsertHint hint = {};
        ReplacedContent content = {};
        PluginRecord plugin = {};
        PluginArgs args = {};
        FormControl control = {};
        int frame_control = 0;
        int rc = 1;
        switch (c.builder) {
        case ROOT: break;
        case DISPLAY: rc = Box_CreateForDisplay(view(), parent, &hint, &r->node, nullptr, &r); break;
        case BY_CODE: rc = Box_CreateByCode(view(), parent, &hint, &content, &r); break;
        case PLUGIN: rc = Box_RebuildGenerated(view(), parent, &hint, r, &plugin, &args); break;
        // The last argument picks the family of codes. The same four styles, inline, float,
        // positioned and block, give 25 to 28 with RECORD_CODE_CONTROL and 29 to 32 with
        // RECORD_CODE_REPLACED_2.
        case CONTROL: rc = Box_CreateFormControl(view(), parent, &hint, r, &control, RECORD_CODE_CONTROL); break;
        case CONTROL_2:
            rc = Box_CreateFormControl(view(), parent, &hint, r, &control, RECORD_CODE_REPLACED_2);
            break;
        case FRAME:
            // This builder takes a style list and makes its own record. Clearing the pointer drops
            // the record attached above, so the checks below can only see the one the builder
            // returns.
            r = nullptr;
            rc = Box_CreateForControl(view(), parent, &hint, BoxPage_List(&page_, c.css), &frame_control, &r);
            break;
        case BR: rc = Box_CreateListMarker(view(), parent, &hint, &r); break;
        }
        ASSERT_EQ(1, rc) << c.code;
        EXPECT_EQ(c.code, r->record.code) << c.code;
        LayoutNode *principal = Box_OfRecord(view(), &r->node);
        EXPECT_EQ(c.principal, principal ? Box_Kind(principal) : 0u) << c.code;
        EXPECT_EQ(c.up, KindsUp(Box_NodeOf(r->record.box), (int)c.up.size())) << c.code;
        // The in-flow item of replaced, plug-in, control and frame content names it.
        void *named = c.builder == BY_CODE ? (void *)&content : c.builder == PLUGIN ? (void *)&plugin
                      : c.builder == CONTROL || c.builder == CONTROL_2 ? (void *)&control
                      : c.builder == FRAME ? (void *)&frame_control : nullptr;
        if (named) {
            // The cast holds because the rows with named content have chains starting with kind
            // 22, an inline box. That is so even when the principal box is a float or positioned
            // placeholder, so the content is always reached through record.box and its item.
            auto *ib = (LayoutInlineBox *)Box_NodeOf(r->record.box);
            EXPECT_EQ(named, ((LayoutInlineItem *)ib->item)->content) << c.code;
        }
    }
}

// Follows the links of taken-out boxes in both directions. A float or positioned element leaves a
// placeholder in the text, its content lives in a separate flow, and the two must find each other
// and the node they are placed against.
TEST_F(BoxBuildersTest, FloatAndPositionedDetails)
{
    RecordNode *left = BoxPage_Element(&page_, body_, "display: block; float: right");
    ASSERT_NE(nullptr, left);
    auto *holder = (LayoutFloatPlaceholder *)Box_OfRecord(view(), &left->node);
    EXPECT_EQ(FLOAT_SIDE_RIGHT, holder->side);
    auto *flow = (LayoutBlockFlow *)holder->flow;
    EXPECT_EQ(FLOW_FLOAT, flow->mode);
    EXPECT_EQ(BOX_KIND_FLOAT_ENTRY, Box_Kind(flow->owner));
    // Closes a ring: the placeholder names the flow, the flow names its float entry as owner, and
    // the entry names the flow as its box. Code that moves or frees one of the three has to keep
    // the other links in step.
    EXPECT_EQ(&flow->node, ((LayoutLayer *)flow->owner)->box);
    LayoutNode *lines = Box_Parent(view(), &holder->node);
    // The anchor is the line container that holds the placeholder, not the body box. The flow
    // itself is a sibling placed directly before those lines.
    EXPECT_EQ(lines, flow->anchor);
    EXPECT_TRUE(((LayoutLineContainer *)lines)->flags & LINES_HOLD_FLOAT);
    EXPECT_EQ(&flow->node, Box_Prev(view(), lines));
    auto *eb = (LayoutElementBox *)Box_NodeOf(left->record.box);
    // Compares the whole flag word, so a further flag set on the float's element box would fail
    // here. Most flag checks below mask the bits they care about instead.
    EXPECT_EQ(ELEMENT_FLOW_CONTENT, eb->flags);

    // Absolute without a positioned ancestor: the root's box holds the link.
    RecordNode *abs = BoxPage_Element(&page_, body_, "display: block; position: absolute; z-index: 3");
    ASSERT_NE(nullptr, abs);
    auto *placeholder = (LayoutPositionedPlaceholder *)Box_OfRecord(view(), &abs->node);
    auto *aflow = (LayoutBlockFlow *)placeholder->flow;
    EXPECT_EQ(FLOW_ABSOLUTE, aflow->mode);
    RecordNode *root = Layout_Tree(view())->root_record;
    LayoutNode *root_box = Box_NodeOf(root->record.box);
    EXPECT_EQ(root_box, aflow->anchor);
    EXPECT_TRUE(((LayoutElementBox *)root_box)->flags & ELEMENT_CONTAINING_BLOCK);
    // The link must be the first child, ahead of the root box's other children. The same link is
    // also reachable from the placeholder, and it names the layer that is the parent of the
    // absolute flow.
    LayoutNode *link = Box_FirstChild(view(), root_box);
    ASSERT_EQ(BOX_KIND_POSITIONED_LINK, Box_Kind(link));
    EXPECT_EQ(link, placeholder->link);
    auto *layer = (LayoutLayer *)Box_Parent(view(), &aflow->node);
    EXPECT_EQ(&layer->node, ((LayoutPositionedLink *)link)->layer);
    EXPECT_EQ(3, layer->z_index);
    // The mode is checked next to the value, since the number alone would not show that the
    // z-index was given in the style.
    EXPECT_EQ(Z_MODE_GIVEN, layer->z_mode);
    EXPECT_TRUE(layer->flags & LAYER_NEEDS_LAYOUT);

    // The count is compared with its earlier value, so the check does not depend on what was built
    // before.
    int32_t fixed_before = vp_.fixed_boxes;
    RecordNode *fixed = BoxPage_Element(&page_, body_, "display: block; position: fixed");
    ASSERT_NE(nullptr, fixed);
    EXPECT_EQ(fixed_before + 1, vp_.fixed_boxes);
    auto *fflow = (LayoutBlockFlow *)((LayoutPositionedPlaceholder *)Box_OfRecord(view(), &fixed->node))->flow;
    EXPECT_EQ(FLOW_FIXED, fflow->mode);
    // A fixed box is placed against the viewport, so no box serves as its anchor. The absolute
    // flow above, in contrast, is anchored to the root's box.
    EXPECT_EQ(nullptr, fflow->anchor);

    // A relatively positioned block gets a kind-5 entry.
    RecordNode *rel = BoxPage_Element(&page_, body_, "display: block; position: relative");
    ASSERT_NE(nullptr, rel);
    auto *rbox = (LayoutElementBox *)Box_NodeOf(rel->record.box);
    EXPECT_EQ(ELEMENT_BLOCK_ENTRY | ELEMENT_RELATIVE, rbox->flags & (ELEMENT_BLOCK_ENTRY | ELEMENT_RELATIVE));
    // The entry is not stored on the element box but looked up from it. The flags only say that an
    // entry exists; the entry points back through its box field.
    LayoutLayer *entry = Layout_FindBlockLayer(view(), rbox);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(BOX_KIND_BLOCK_ENTRY, Box_Kind(entry));
    EXPECT_EQ(&rbox->node, entry->box);

    // A relatively positioned inline element gets a kind-6 entry and variant 1.
    RecordNode *span = BoxPage_Element(&page_, body_, "display: inline; position: relative");
    ASSERT_NE(nullptr, span);
    auto *ib = (LayoutInlineBox *)Box_NodeOf(span->record.box);
    EXPECT_EQ(BOX_VARIANT_RELATIVE_INLINE, Box_Variant(ib));
    ASSERT_NE(nullptr, ib->entry);
    EXPECT_EQ(BOX_KIND_INLINE_ENTRY, Box_Kind(ib->entry));
    // Inline entries use the inline_box field, where the block entry above uses box. The inline
    // box also holds its entry directly, so no lookup is needed.
    EXPECT_EQ(&ib->node, ((LayoutLayer *)ib->entry)->inline_box);
}

// Builds one table step by step and checks what each part takes from its style, from its
// ElementData and from its parent. Later steps use the records of earlier ones, so the order
// matters.
TEST_F(BoxBuildersTest, TableParts)
{
    ElementData frame = {};
    frame.frame = 5;
    frame.rules = 2;
    RecordNode *table = BoxPage_Element(&page_, body_, "display: table", &frame);
    ASSERT_NE(nullptr, table);
    LayoutNode *wrapper = Box_NodeOf(table->record.box);
    // The record's box is the element wrapped around the table, and the table box is its last
    // child. Table masks and flags are read from this inner box for the rest of the test.
    auto *table_box = (LayoutTableBox *)Box_LastChild(view(), wrapper);
    ASSERT_EQ(BOX_KIND_TABLE, Box_Kind(table_box));
    EXPECT_EQ(5u, table_box->table.frame_mask);
    EXPECT_EQ(2u, table_box->table.rules_mask);
    EXPECT_TRUE(view()->flags & LAYOUT_TABLES_CHANGED);

    // Header and footer come before the body group on purpose of the check: the section follows
    // the display value, not the position among the groups.
    RecordNode *head = BoxPage_Element(&page_, table, "display: table-header-group");
    RecordNode *foot = BoxPage_Element(&page_, table, "display: table-footer-group");
    RecordNode *group = BoxPage_Element(&page_, table, "display: table-row-group");
    ASSERT_TRUE(head && foot && group);
    EXPECT_EQ(SECTION_HEADER, ((LayoutRowGroup *)Box_NodeOf(head->record.box))->section);
    EXPECT_EQ(SECTION_FOOTER, ((LayoutRowGroup *)Box_NodeOf(foot->record.box))->section);
    EXPECT_EQ(SECTION_BODY, ((LayoutRowGroup *)Box_NodeOf(group->record.box))->section);
    // Read only after the groups exist, because the table box gathers these flags as header and
    // footer groups are added to it.
    EXPECT_EQ(TABLE_HAS_HEADER | TABLE_HAS_FOOTER, table_box->flags & (TABLE_HAS_HEADER | TABLE_HAS_FOOTER));

    // A relatively positioned row is a row without a layer entry.
    RecordNode *row = BoxPage_Element(&page_, group, "display: table-row; position: relative");
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(RECORD_CODE_ROW, row->record.code);
    EXPECT_EQ(BOX_KIND_ROW, Box_Kind(Box_NodeOf(row->record.box)));
    LayoutLayer *row_layer = Layout_FindBlockLayer(view(), (LayoutElementBox *)Box_NodeOf(row->record.box));
    // The lookup may find nothing or a layer of another kind. What must not turn up is a block
    // entry, which the same style did produce for a plain block in FloatAndPositionedDetails.
    EXPECT_TRUE(!row_layer || Box_Kind(row_layer) != BOX_KIND_BLOCK_ENTRY);

    ElementData span = {};
    span.has_span = 1;
    // The three numbers differ so that a swapped index shows: word 0 becomes the row span 2, word
    // 1 the column span 3, and a non-zero word 2 sets CELL_NO_WRAP. The plain cell below has no
    // such data and falls back to spans of 1 without the flag.
    span.span[0] = 2;
    span.span[1] = 3;
    span.span[2] = 1;
    RecordNode *cell = BoxPage_Element(&page_, row, "display: table-cell", &span);
    ASSERT_NE(nullptr, cell);
    EXPECT_EQ(RECORD_CODE_CELL, cell->record.code);
    // The cell box is the principal box, not record.box. The latter is the element box inside the
    // cell, as the chain 13, 10, 18, 17 for code 18 shows.
    auto *cell_box = (LayoutCellBox *)Box_OfRecord(view(), &cell->node);
    ASSERT_EQ(BOX_KIND_CELL, Box_Kind(cell_box));
    EXPECT_EQ(2, cell_box->row_span);
    EXPECT_EQ(3, cell_box->column_span);
    EXPECT_EQ(CELL_NO_WRAP, cell_box->flags & CELL_NO_WRAP);
    RecordNode *plain = BoxPage_Element(&page_, row, "display: table-cell");
    auto *plain_box = (LayoutCellBox *)Box_OfRecord(view(), &plain->node);
    EXPECT_EQ(1, plain_box->row_span);
    EXPECT_EQ(1, plain_box->column_span);
    EXPECT_EQ(0u, plain_box->flags & CELL_NO_WRAP);

    ColumnSpec spec = {4, -1, 0, -1};
    ElementData columns = {};
    columns.column_group = &spec;
    RecordNode *colgroup = BoxPage_Element(&page_, table, "display: table-column-group", &columns);
    ASSERT_NE(nullptr, colgroup);
    EXPECT_EQ(RECORD_CODE_COLUMN_GROUP, colgroup->record.code);
    // A column group's box is read through the same LayoutColumn type as a column's, so its span
    // sits in the same spec field.
    EXPECT_EQ(4, ((LayoutColumn *)Box_NodeOf(colgroup->record.box))->spec.span);
    RecordNode *col = BoxPage_Element(&page_, colgroup, "display: table-column; width: 30px");
    ASSERT_NE(nullptr, col);
    EXPECT_EQ(RECORD_CODE_COLUMN, col->record.code);
    auto *column = (LayoutColumn *)Box_NodeOf(col->record.box);
    EXPECT_EQ(BOX_KIND_COLUMN, Box_Kind(column));
    // No ElementData is passed for this column, so the span falls back to 1, while the width of 30
    // comes from the style.
    EXPECT_EQ(1, column->spec.span);
    EXPECT_EQ(30, column->spec.width);
    EXPECT_EQ(&column->node, Box_FirstChild(view(), Box_NodeOf(colgroup->record.box)));

    // Children of column groups and columns get no boxes; the builders succeed.
    for (RecordNode *parent : {colgroup, col}) {
        int rc = -1;
        RecordNode *item = BoxPage_Element(&page_, parent, "display: list-item", nullptr, &rc);
        // Success does not mean that a box exists. Here the builders answer 1 and still return a
        // record, with code 0 and a null box, so a caller has to look at the box and not at the
        // result.
        EXPECT_EQ(1, rc);
        ASSERT_NE(nullptr, item);
        EXPECT_EQ(0, item->record.code);
        EXPECT_EQ(nullptr, item->record.box);
        TextRecord *text = nullptr;
        InsertHint hint = {};
        EXPECT_EQ(1, Box_CreateText(view(), parent, &hint, 0, 3, &text));
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(nullptr, text->box);
    }

    // A caption with the caption word goes into its parent's table.
    ElementData caption_data = {};
    caption_data.caption = 1;
    RecordNode *caption = BoxPage_Element(&page_, table, "display: table-caption", &caption_data);
    ASSERT_NE(nullptr, caption);
    LayoutNode *caption_box = Box_OfRecord(view(), &caption->node);
    EXPECT_EQ(BOX_KIND_CAPTION, Box_Kind(caption_box));
    EXPECT_EQ(&table_box->node, Box_Parent(view(), caption_box));
}

TEST_F(BoxBuildersTest, InlineContentAndClosing)
{
    // Closing runs from the inside out: the inline element gets its text and is closed before the
    // block around it is.
    RecordNode *p = BoxPage_Element(&page_, body_, "display: block");
    RecordNode *b = BoxPage_Element(&page_, p, "display: inline");
    ASSERT_TRUE(p && b);
    InsertHint hint = {};
    TextRecord *text = nullptr;
    ASSERT_EQ(1, Box_CreateText2(view(), b, &hint, 10, 4, &text));
    ASSERT_NE(nullptr, text->box);
    auto *tb = (LayoutTextBox *)text->box;
    EXPECT_EQ(BOX_KIND_TEXT, Box_Kind(tb));
    EXPECT_EQ(1u, Box_Variant(tb));
    EXPECT_EQ(10u, tb->start);
    EXPECT_EQ(4u, tb->length);
    EXPECT_EQ(b->record.box, Box_StyleBox(tb->inline_box));
    EXPECT_EQ(BOX_KIND_TEXT_RUN, Box_Kind(Box_FirstChild(view(), tb)));
    auto *ib = (LayoutInlineBox *)Box_NodeOf(b->record.box);
    // Text is not a child of the inline element's box. Both the start marker and the text box hang
    // from the same line container, and the text's inline_box is what ties it to the element.
    LayoutNode *lines = Box_Parent(view(), ib->item);
    EXPECT_EQ(lines, Box_Parent(view(), &tb->node));

    // This is the closing call for an element. For an inline one it puts an end marker after the
    // content, so the line reads start marker, text, end marker, and the start marker's end field
    // names the last of them.
    ASSERT_EQ(1, Box_CreateControlBox(view(), &hint, b));
    auto *start = (LayoutInlineItem *)ib->item;
    ASSERT_NE(nullptr, start->end);
    EXPECT_EQ(BOX_KIND_END_MARKER, Box_Kind(start->end));
    EXPECT_EQ(&tb->node, Box_Prev(view(), start->end));
    EXPECT_EQ(INT32_MAX, ((LayoutInlineItem *)start->end)->limit);

    // Closing the block marks its last line container.
    ASSERT_EQ(1, Box_CreateControlBox(view(), &hint, p));
    EXPECT_TRUE(((LayoutLineContainer *)lines)->flags & LINES_BLOCK_FOLLOWS);
    // A record without boxes closes to nothing.
    RecordNode *none = BoxPage_Element(&page_, body_, "display: none");
    EXPECT_EQ(1, Box_CreateControlBox(view(), &hint, none));
}

// What the focus item stand-ins saw.
struct NodeDataCall {
    void *item;
    uint32_t kind, flags;
    int32_t value;
    void *data;
};
// The recording function is given no test object, so it finds the vector through this pointer. The
// pointer must be set before that function is installed, and is cleared again once the saved
// functions are back.
std::vector<NodeDataCall> *g_node_data = nullptr;
int record_node_data(LayoutView *, void *item, uint32_t kind, uint32_t flags, int32_t value, void *data)
{
    g_node_data->push_back({item, kind, flags, value, data});
    return 1;
}
// Answers 0 and leaves the output alone, which is how a failed allocation looks to the builder.
int no_focus_item_memory(LayoutView *, RecordNode *, void **) { return 0; }

TEST_F(BoxBuildersTest, MarqueeRegistration)
{
    // The whole struct is copied, so one assignment at the end undoes every replacement made in
    // between.
    LayoutBuildLaterCalls saved = LayoutBuildStandIns;
    std::vector<NodeDataCall> node_data;
    g_node_data = &node_data;
    LayoutBuildStandIns.attach_node_data = record_node_data;
    // The values all differ, so a parameter copied to the wrong slot is noticed: slot 6 has to
    // hold 7.
    int32_t params[MARQUEE_PARAMETER_WORDS] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ElementData data = {};
    data.marquee = params;
    // Set before the build because it decides the new record's flags: with it on, the marquee
    // starts out with MARQUEE_RESTART.
    Layout_TimedLists(view())->marquee_restart = 1;
    RecordNode *m = Attach(body_, "display: -wap-marquee");
    FocusItem focus_item = {};
    focus_item.kind = FOCUS_ITEM_KIND;
    m->focus = &focus_item;   // element handling made the element's focus item
    InsertHint start = {};
    ASSERT_EQ(1, Box_CreateForDisplay(view(), body_, &start, &m->node, &data, &m));
    ASSERT_EQ(RECORD_CODE_MARQUEE, m->record.code);
    LayoutNode *inner = Box_NodeOf(m->record.box);
    // The record's box is the innermost element, and the marquee box is two parents up, matching
    // the chain 13, 10, 42.
    auto *box = (LayoutMarqueeBox *)Box_Parent(view(), Box_Parent(view(), inner));
    ASSERT_EQ(BOX_KIND_MARQUEE, Box_Kind(box));
    EXPECT_EQ(7, box->parameters[6]);
    MarqueeRecord *record = Layout_FindMarquee(view(), m);
    ASSERT_NE(nullptr, record);
    // The box, the marquee record and the timer are tied together: the box names the marquee
    // record, that record names its timer, and the timer names the element's record. The new timer
    // also stands at the head of the view's timer list.
    EXPECT_EQ(record, box->marquee);
    EXPECT_EQ(MARQUEE_RESTART, record->flags);
    ASSERT_NE(nullptr, record->timer);
    EXPECT_EQ(3u, record->timer->kind);
    EXPECT_EQ(-1, record->timer->loops_left);
    EXPECT_EQ(m, record->timer->record);
    EXPECT_EQ(record->timer, Layout_TimedLists(view())->timers);
    // The focus item gets the marquee's node data.
    ASSERT_EQ(1u, node_data.size());
    EXPECT_EQ((void *)&focus_item, node_data[0].item);
    EXPECT_EQ(NODE_DATA_MARQUEE, node_data[0].kind);
    EXPECT_EQ(512u, node_data[0].flags);
    EXPECT_EQ(5, node_data[0].value);
    EXPECT_EQ((void *)record, node_data[0].data);

    // Closing clears the collected focus items.
    record->flags |= MARQUEE_FOCUS_COLLECTED | MARQUEE_STOPPED;
    InsertHint hint = {};
    ASSERT_EQ(1, Box_CreateControlBox(view(), &hint, m));
    EXPECT_EQ(0u, record->flags & MARQUEE_FOCUS_COLLECTED);

    // By code range without parameters: only the scroll amount, from the
    // layout settings; without a focus item, no node data. Floated, it
    // stays in the flow.
    LayoutSettings settings = {};
    settings.words[LS_MARQUEE_SCROLL_AMOUNT] = 6;
    Layout_Tree(view())->settings = &settings;
    RecordNode *again = Attach(body_, "display: block; float: left");
    // A typed null for the parameter argument: no marquee parameters are given, so the builder has
    // to find its own values.
    int32_t *none = nullptr;
    ASSERT_EQ(1, Box_CreateByCodeRange(view(), body_, &hint, none, &again));
    // The settings are a local variable, so the tree must drop the pointer before this function
    // returns. It also means that the later builds in this test run without settings.
    Layout_Tree(view())->settings = nullptr;
    EXPECT_EQ(RECORD_CODE_MARQUEE, again->record.code);
    LayoutNode *outer = Box_OfRecord(view(), &again->node);
    EXPECT_EQ(CONSTRUCT_MARQUEE, ((LayoutElementBox *)outer)->box.construction);
    // The principal box is a direct child of the body's box. An ordinary float would have left a
    // placeholder inside a line container instead.
    EXPECT_EQ(Box_NodeOf(body_->record.box), Box_Parent(view(), outer));
    auto *plain = (LayoutMarqueeBox *)Box_Parent(view(), Box_Parent(view(), Box_NodeOf(again->record.box)));
    ASSERT_EQ(BOX_KIND_MARQUEE, Box_Kind(plain));
    int32_t scroll_only[MARQUEE_PARAMETER_WORDS] = {0, 0, 0, 0, 0, 6, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<int32_t>(scroll_only, scroll_only + MARQUEE_PARAMETER_WORDS),
              std::vector<int32_t>(plain->parameters, plain->parameters + MARQUEE_PARAMETER_WORDS));
    // The count is still 1 from the first marquee, as this record has no focus item to receive
    // node data.
    EXPECT_EQ(1u, node_data.size());
    // A focus item that cannot be made fails the build.
    LayoutBuildStandIns.ensure_focus_item = no_focus_item_memory;
    RecordNode *failing = Attach(body_, "display: block");
    EXPECT_EQ(0, Box_CreateByCodeRange(view(), body_, &hint, none, &failing));
    // Put back before the remaining builds, which must succeed and would otherwise run into the
    // failing focus item function.
    LayoutBuildStandIns = saved;
    g_node_data = nullptr;
    RecordNode *positioned = Attach(body_, "display: block; position: absolute");
    ASSERT_EQ(1, Box_CreateByCodeRange(view(), body_, &hint, none, &positioned));
    EXPECT_EQ(RECORD_CODE_POSITIONED_MARQUEE, positioned->record.code);
    EXPECT_EQ(BOX_KIND_POSITIONED_PLACEHOLDER, Box_Kind(Box_OfRecord(view(), &positioned->node)));
    RecordNode *hidden = Attach(body_, "display: none");
    ASSERT_EQ(1, Box_CreateByCodeRange(view(), body_, &hint, none, &hidden));
    // With "display: none" the builder reports success but makes no box, like the other builders
    // that skip their boxes.
    EXPECT_EQ(nullptr, hidden->record.box);
}

// Holds both the answer the replacement should give and what it was called with. The test resets
// it for each case.
struct PluginCalls {
    int calls = 0;
    int answer = 0;
    int32_t width = 0, height = 0;
};
PluginCalls *g_plugin = nullptr;
// Notes the size the builder worked out before asking for the plug-in. It hands out instance 42
// whatever the answer is, so the caller must go by the return value.
int create_plugin(LayoutView *, PluginRecord *, PluginArgs *args, int32_t *instance)
{
    g_plugin->calls++;
    g_plugin->width = args->width;
    g_plugin->height = args->height;
    *instance = 42;
    return g_plugin->answer;
}

TEST_F(BoxBuildersTest, PluginObjects)
{
    LayoutBuildLaterCalls saved = LayoutBuildStandIns;
    PluginCalls calls;
    g_plugin = &calls;
    LayoutBuildStandIns.create_plugin = create_plugin;
    // Without a declared size the plug-in is asked for at 50 by 50. With a width of 120px and a
    // height of 10% it gets 120 by 60, since the viewport is 600 high. With no_size set both stay
    // 0, even though the style has a width.
    struct Case {
        std::string css;
        int32_t no_size;
        int32_t width, height;
        int32_t record_code;
        int answer;
    } cases[] = {
        {"display: inline", 0, 50, 50, 21, 0},
        {"display: inline; width: 120px; height: 10%", 0, 120, 60, 21, 0},
        {"display: inline; width: 25%", 1, 0, 0, 21, 0},
        {"display: block; float: left", 0, 50, 50, 22, 0},
        {"display: block; position: absolute", 0, 50, 50, 23, 0},
        {"display: block", 0, 50, 50, 24, 0},
        {"display: inline", 0, 50, 50, 0, -6},
    };
    for (const Case &c : cases) {
        calls = PluginCalls();
        calls.answer = c.answer;
        RecordNode *r = Attach(body_, c.css);
        PluginRecord plugin = {};
        PluginArgs args = {};
        args.no_size = c.no_size;
        InsertHint hint = {};
        int rc = Box_RebuildGenerated(view(), body_, &hint, r, &plugin, &args);
        // The answer -6 makes the build fail, and the record keeps code 0. The plug-in was still
        // called once, with the size already worked out.
        EXPECT_EQ(c.answer == -6 ? 0 : 1, rc) << c.css;
        EXPECT_EQ(1, calls.calls) << c.css;
        EXPECT_EQ(c.width, calls.width) << c.css;
        EXPECT_EQ(c.height, calls.height) << c.css;
        EXPECT_EQ(c.record_code, r->record.code) << c.css;
        if (!rc)
            continue;
        EXPECT_EQ(PLUGIN_INSTANCE, plugin.flags);
        EXPECT_EQ(42, plugin.instance);
        LayoutNode *ib = Box_NodeOf(r->record.box);
        // The record's box is an inline box for floated, positioned and block plug-ins too; the
        // style only changes what is built around it.
        ASSERT_EQ(BOX_KIND_INLINE, Box_Kind(ib)) << c.css;
        auto *item = (LayoutInlineItem *)((LayoutInlineBox *)ib)->item;
        EXPECT_EQ(BOX_KIND_PLUGIN, Box_Kind(item));
        EXPECT_EQ(&plugin, item->content);
        // A second build reuses the instance.
        calls.calls = 0;
        RecordNode *again = Attach(body_, c.css);
        // The same plug-in record goes in again, now with PLUGIN_INSTANCE set by the first build,
        // so the count of calls must stay at 0.
        ASSERT_EQ(1, Box_RebuildGenerated(view(), body_, &hint, again, &plugin, &args));
        EXPECT_EQ(0, calls.calls);
    }
    LayoutBuildStandIns = saved;
    g_plugin = nullptr;
}

TEST_F(BoxBuildersTest, ReplacedAndChildFrames)
{
    // Three builders are run on the same styles and must sort them alike. A right float is the
    // second of four in each family: 8 from 7, 34 from 33, 26 from 25. A list item counts as a
    // plain block here. A principal of 0 marks the inline case, where the item itself is the
    // principal box.
    struct Case {
        std::string css;
        int32_t replaced_code, frame_code, control_code;
        uint32_t principal;
    } cases[] = {
        {"display: inline", 7, 33, 25, 0},
        {"display: block; float: right", 8, 34, 26, BOX_KIND_FLOAT_PLACEHOLDER},
        {"display: block; position: absolute", 9, 35, 27, BOX_KIND_POSITIONED_PLACEHOLDER},
        {"display: block", 10, 36, 28, BOX_KIND_ELEMENT},
        {"display: list-item", 10, 36, 28, BOX_KIND_ELEMENT},
    };
    InsertHint hint = {};
    for (const Case &c : cases) {
        ReplacedContent content = {};
        RecordNode *r = Attach(body_, c.css);
        ASSERT_EQ(1, Box_CreateByCode(view(), body_, &hint, &content, &r)) << c.css;
        EXPECT_EQ(c.replaced_code, r->record.code) << c.css;
        // The content points back at its record, so either can be reached from the other.
        EXPECT_EQ(&r->record, content.owner);
        LayoutNode *principal = Box_OfRecord(view(), &r->node);
        ASSERT_NE(nullptr, principal) << c.css;
        EXPECT_EQ(c.principal ? c.principal : BOX_KIND_REPLACED, Box_Kind(principal)) << c.css;
        auto *ib = (LayoutInlineBox *)Box_NodeOf(r->record.box);
        EXPECT_EQ(BOX_KIND_REPLACED, Box_Kind(ib->item));
        EXPECT_EQ(&content, ((LayoutInlineItem *)ib->item)->content);

        int control = 0;
        // No record is attached first: this builder makes one from the style list and returns it.
        RecordNode *f = nullptr;
        ASSERT_EQ(1, Box_CreateForControl(view(), body_, &hint, BoxPage_List(&page_, c.css), &control, &f));
        EXPECT_EQ(c.frame_code, f->record.code) << c.css;
        auto *fib = (LayoutInlineBox *)Box_NodeOf(f->record.box);
        EXPECT_EQ(BOX_KIND_CHILD_FRAME, Box_Kind(fib->item));
        // Children of a child frame get no boxes.
        int rc = -1;
        RecordNode *child = BoxPage_Element(&page_, f, "display: list-item", nullptr, &rc);
        EXPECT_EQ(1, rc);
        EXPECT_EQ(nullptr, child ? child->record.box : nullptr);

        // A form control: the same structure with a control box naming it.
        FormControl fc = {};
        RecordNode *k = Attach(body_, c.css);
        ASSERT_EQ(1, Box_CreateFormControl(view(), body_, &hint, k, &fc, RECORD_CODE_CONTROL)) << c.css;
        EXPECT_EQ(c.control_code, k->record.code) << c.css;
        principal = Box_OfRecord(view(), &k->node);
        ASSERT_NE(nullptr, principal) << c.css;
        EXPECT_EQ(c.principal ? c.principal : BOX_KIND_CONTROL, Box_Kind(principal)) << c.css;
        auto *kib = (LayoutInlineBox *)Box_NodeOf(k->record.box);
        auto *item = (LayoutInlineItem *)kib->item;
        ASSERT_EQ(BOX_KIND_CONTROL, Box_Kind(item)) << c.css;
        EXPECT_EQ(&fc, item->content);
        // Closing an inline control ends its item with an end marker.
        ASSERT_EQ(1, Box_CreateControlBox(view(), &hint, k));
        // Only the inline control is checked for an end marker, which must follow its item
        // directly. For the floated, positioned and block controls the test asks only that closing
        // succeeds.
        if (c.control_code == RECORD_CODE_CONTROL) {
            ASSERT_NE(nullptr, item->end) << c.css;
            EXPECT_EQ(BOX_KIND_END_MARKER, Box_Kind(item->end));
            EXPECT_EQ(item->end, Box_Next(view(), &item->node));
        }
    }
    // Without boxes: nothing built, nothing named.
    FormControl fc = {};
    RecordNode *hidden = Attach(body_, "display: none");
    ASSERT_EQ(1, Box_CreateFormControl(view(), body_, &hint, hidden, &fc, RECORD_CODE_CONTROL));
    EXPECT_EQ(nullptr, hidden->record.box);
    // The no-box class only owns the content.
    ReplacedContent content = {};
    RecordNode *none = Attach(body_, "display: none");
    ASSERT_EQ(1, Box_CreateByCode(view(), body_, &hint, &content, &none));
    EXPECT_EQ(&none->record, content.owner);
    EXPECT_EQ(nullptr, none->record.box);
}

TEST_F(BoxBuildersTest, HostCodeAndTableParts)
{
    InsertHint hint = {};
    RecordNode *span = BoxPage_Element(&page_, body_, "display: inline");
    ASSERT_NE(nullptr, span);
    // The parent decides here. A block inside an inline element is built as inline content, while
    // the same style under the body below becomes a block.
    RecordNode *inner = Attach(span, "display: block");
    ASSERT_EQ(1, Box_CreateByHostCode(view(), span, &hint, &inner));
    EXPECT_EQ(RECORD_CODE_INLINE, inner->record.code);
    RecordNode *block = Attach(body_, "display: block");
    ASSERT_EQ(1, Box_CreateByHostCode(view(), body_, &hint, &block));
    EXPECT_EQ(RECORD_CODE_BLOCK, block->record.code);
    RecordNode *scroll = Attach(body_, "display: block; overflow: hidden");
    ASSERT_EQ(1, Box_CreateByHostCode(view(), body_, &hint, &scroll));
    EXPECT_EQ(RECORD_CODE_SCROLL, scroll->record.code);
    RecordNode *table = Attach(body_, "display: table");
    ASSERT_EQ(1, Box_CreateByHostCode(view(), body_, &hint, &table));
    // This entry point builds a table style as a plain block, code 2, where Box_CreateForDisplay
    // would give it code 11.
    EXPECT_EQ(RECORD_CODE_BLOCK, table->record.code);

    // The table display values have no effect on these codes. Only float and position count: a row
    // becomes a block, code 2, a floated cell a float, 3, and an absolute table a positioned box,
    // 4. The parent is the body, so no table is needed around them.
    struct Case {
        std::string css;
        int32_t code;
    } parts[] = {{"display: table-row", 2}, {"display: table-cell; float: left", 3},
                 {"display: table; position: absolute", 4}, {"display: none", 0}};
    for (const Case &c : parts) {
        RecordNode *r = nullptr;
        ASSERT_EQ(1, Box_CreateTablePart(view(), body_, &hint, BoxPage_List(&page_, c.css), &r)) << c.css;
        EXPECT_EQ(c.code, r->record.code) << c.css;
        // Code 0 means no box was made, so there is no flag word to read for "display: none".
        if (c.code) {
            EXPECT_EQ(ELEMENT_TABLE_PART, ((LayoutElementBox *)Box_NodeOf(r->record.box))->flags & ELEMENT_TABLE_PART);
        }
    }
}

// Every builder under the nth node allocation failing: it answers 0 when
// an allocation failed in it, and the tree stays linked.
class BoxBuildersFailure : public EngineTest {};
TEST_F(BoxBuildersFailure, EveryBuilderAnswersZero)
{
    // The build function returns 1 only if every step in it worked, so a failure while attaching
    // the style counts the same as one inside the box builder.
    struct Builder {
        const char *name;
        std::string css;   // the element's declared style, made before the failing allocation
        std::function<int(BoxPage *, RecordNode *, StylePropertyList *)> build;
    };
    // The build functions capture this by reference, so it has to stay alive for as long as the
    // builders list is run.
    InsertHint hint = {};
    auto display = [&](BoxPage *page, RecordNode *body, StylePropertyList *list) {
        RecordNode *r = nullptr;
        // Attaching allocates as well and runs with the countdown on, so its failures have to come
        // back as 0 too.
        if (!Layout_AttachStyle(&page->view, &body->node, nullptr, list, &r))
            return 0;
        return Box_CreateForDisplay(&page->view, body, &hint, &r->node, nullptr, &r);
    };
    // Static because the boxes keep the content's address, and the page is checked and freed only
    // after the build function has returned.
    static ReplacedContent content;
    std::vector<Builder> builders = {
        {"block", "display: block", display},
        {"float", "display: block; float: left", display},
        {"absolute", "display: block; position: absolute", display},
        {"inline-block", "display: inline-block", display},
        {"inline", "display: inline; position: relative", display},
        {"table", "display: table", display},
        {"inline-table", "display: inline-table", display},
        {"cell", "display: table-cell", display},
        {"marquee", "display: -wap-marquee", display},
        {"scroll", "display: block; overflow: hidden", display},
        {"list item", "display: list-item; float: right", display},
        {"list item with its marker", "display: list-item; list-style-type: upper-roman", display},
        {"caption", "display: table-caption", display},
        {"row group", "display: table-header-group", display},
        {"row", "display: table-row", display},
        {"column group", "display: table-column-group", display},
        {"column", "display: table-column", display},
        {"attach and create", "display: block; position: fixed",
         [&](BoxPage *page, RecordNode *body, StylePropertyList *list) {
             RecordNode *r = nullptr;
             return Box_AttachStyleAndCreate(&page->view, body, &hint, nullptr, list, &r);
         }},
        {"host code", "display: block; overflow: hidden",
         [&](BoxPage *page, RecordNode *body, StylePropertyList *list) {
             RecordNode *r = nullptr;
             if (!Layout_AttachStyle(&page->view, &body->node, nullptr, list, &r))
                 return 0;
             return Box_CreateByHostCode(&page->view, body, &hint, &r);
         }},
        {"code range", "position: absolute", [&](BoxPage *page, RecordNode *body, StylePropertyList *list) {
             RecordNode *r = nullptr;
             if (!Layout_AttachStyle(&page->view, &body->node, nullptr, list, &r))
                 return 0;
             return Box_CreateByCodeRange(&page->view, body, &hint, nullptr, &r);
         }},
        {"table part", "display: table-row; float: left",
         [&](BoxPage *page, RecordNode *body, StylePropertyList *list) {
             RecordNode *r = nullptr;
             return Box_CreateTablePart(&page->view, body, &hint, list, &r);
         }},
        {"child frame", "display: block; position: absolute",
         [&](BoxPage *page, RecordNode *body, StylePropertyList *list) {
             // Kept static for the same reason as the replaced content: the child frame's item
             // still names it when the tree is checked.
             static int frame_control;
             RecordNode *r = nullptr;
             return Box_CreateForControl(&page->view, body, &hint, list, &frame_control, &r);
         }},
        {"plug-in", "display: block; float: left", [&](BoxPage *page, RecordNode *body, StylePropertyList *list) {
             RecordNode *r = nullptr;
             if (!Layout_AttachStyle(&page->view, &body->node, nullptr, list, &r))
                 return 0;
             PluginRecord plugin = {};
             PluginArgs args = {};
             return Box_RebuildGenerated(&page->view, body, &hint, r, &plugin, &args);
         }},
        {"closing an inline element", "display: inline", [&](BoxPage *page, RecordNode *body, StylePropertyList *list) {
             RecordNode *r = nullptr;
             // The element is built first and closed afterwards, all within one countdown, so the
             // failing allocation moves through attaching, building and closing in turn.
             if (!Layout_AttachStyle(&page->view, &body->node, nullptr, list, &r) ||
                 !Box_CreateForDisplay(&page->view, body, &hint, &r->node, nullptr, &r))
                 return 0;
             return Box_CreateControlBox(&page->view, &hint, r);
         }},
        {"text", "", [&](BoxPage *page, RecordNode *body, StylePropertyList *) {
             TextRecord *t = nullptr;
             return Box_CreateText(&page->view, body, &hint, 0, 5, &t);
         }},
        {"br", "clear: left", [&](BoxPage *page, RecordNode *body, StylePropertyList *list) {
             RecordNode *r = nullptr;
             if (!Layout_AttachStyle(&page->view, &body->node, nullptr, list, &r))
                 return 0;
             return Box_CreateListMarker(&page->view, body, &hint, &r);
         }},
        {"control", "position: relative", [&](BoxPage *page, RecordNode *body, StylePropertyList *list) {
             static FormControl control;
             RecordNode *r = nullptr;
             if (!Layout_AttachStyle(&page->view, &body->node, nullptr, list, &r))
                 return 0;
             return Box_CreateFormControl(&page->view, body, &hint, r, &control, RECORD_CODE_REPLACED_2);
         }},
        {"replaced", "float: left", [&](BoxPage *page, RecordNode *body, StylePropertyList *list) {
             RecordNode *r = nullptr;
             if (!Layout_AttachStyle(&page->view, &body->node, nullptr, list, &r))
                 return 0;
             return Box_CreateByCode(&page->view, body, &hint, &content, &r);
         }},
        {"root and body", "display: table", [&](BoxPage *page, RecordNode *, StylePropertyList *list) {
             // A second root and body on the page's own view.
             LayoutView_Release(&page->view);
             if (!LayoutView_Init(&page->view))
                 return 0;
             // The new tree starts without its links to the page's style store and fonts, and both
             // must be set before any style is attached.
             Layout_Tree(&page->view)->style.style.store = &page->style.store;
             Layout_Tree(&page->view)->style.style.fonts = StandInFonts_Module(&page->fonts);
             RecordNode *b = nullptr;
             return Box_CreateListItem(&page->view, list, list, &b);
         }},
    };
    for (const Builder &b : builders) {
        int failed_runs = 0;
        // Each run lets a later allocation fail, until one run finishes without reaching it. For a
        // builder with three allocations, n of 1, 2 and 3 must answer 0; with n of 4 the countdown
        // stops at 1, the build must answer 1, and the loop ends with three failed runs. The upper
        // bound only keeps the loop finite.
        for (int64_t n = 1; n < 10000; n++) {
            // A failed build may leave a partly built tree, so each run starts from a new page.
            BoxPage page;
            ASSERT_TRUE(BoxPage_Init(&page)) << b.name;
            RecordNode *body = BoxPage_Body(&page);
            ASSERT_NE(nullptr, body);
            StylePropertyList *list = BoxPage_List(&page, b.css);
            // Armed only after the page, body and style list are made, so the failing allocation
            // falls inside the build itself.
            NodeHeapFailCountdown = n;
            int rc = b.build(&page, body, list);
            // Zero means the nth allocation was reached. This has to be read before the next line
            // clears the countdown, which lets the link check, the freeing and the next page run
            // without failures.
            bool failed = NodeHeapFailCountdown == 0;
            NodeHeapFailCountdown = 0;
            if (failed) {
                failed_runs++;
                EXPECT_EQ(0, rc) << b.name << " with allocation " << n << " failing";
            } else {
                EXPECT_EQ(1, rc) << b.name;
            }
            // Only the root and body case can get here, as it replaces the page's view. Without a
            // root there is no tree to walk, so the box pointer is cleared before the link check
            // and the freeing look at the view.
            if (!Layout_Tree(&page.view)->root)   // the view's own set-up failed
                page.view.root_box = nullptr;
            // An empty string means that no broken link was found. The check runs after failed
            // builds as well as good ones, because a builder that gives up must still leave the
            // nodes joined correctly.
            EXPECT_EQ("", BoxTree_CheckLinks(&page.view)) << b.name << " with allocation " << n << " failing";
            BoxPage_Free(&page);
            if (!failed)
                break;
        }
        // Guards against an empty pass: if no allocation ever failed, the builder was never tested
        // under failure at all.
        EXPECT_GT(failed_runs, 0) << b.name;
    }
}

}  // namespace
