// Box kinds, records, constructors, principal boxes, overflow records and
// construction codes of the box tree.
#include <functional>
#include <vector>

#include "engine/core/page_modules.h"
#include "engine/core/page_view.h"
#include "support/box_tree_fixture.h"

namespace {

using BoxKinds = BoxTreeTest;

// Kinds run from 0 to 43 and each needs at least one table entry. Looking up an entry's kind and
// variant must lead back to that same entry, which fails if two entries share a pair.
TEST_F(BoxKinds, TableHoldsEveryKindOnceButTheVariants)
{
    int seen[44] = {};
    for (const BoxKind &entry : BoxKindTable) {
        // Must stop the test, since the kind is used as an index into seen on the next line.
        ASSERT_LT(entry.kind, 44u);
        seen[entry.kind]++;
        EXPECT_EQ(&entry, BoxKind_Entry(entry.kind, entry.variant));
    }
    for (uint32_t kind = 0; kind < 44; kind++)
        EXPECT_GE(seen[kind], 1) << kind;
    EXPECT_EQ(3, seen[BOX_KIND_RECORD]);
    EXPECT_EQ(3, seen[BOX_KIND_TEXT]);
    EXPECT_EQ(nullptr, BoxKind_Entry(BOX_KIND_LINE_CONTAINER, 0));  // anonymous only
    EXPECT_NE(nullptr, BoxKind_Entry(BOX_KIND_LINE_CONTAINER, BOX_VARIANT_ANONYMOUS));
}

// ---- Construction codes

struct CodeCase {
    // Declarations given to a record under the root; the code is then read from its computed
    // style.
    const char *css;
    // The code is a sum: a display class in steps of 16, plus 1 or 2 for a left or right float,
    // plus 4, 8 or 12 for relative, absolute or fixed. A relative scroll box is 288 + 4 = 292.
    uint32_t code;
};

TEST_F(BoxKinds, ConstructionCodeFromComputedStyle)
{
    RecordNode *root = Root();
    // Picked for the places where properties affect each other. An absolute inline-table becomes a
    // table, 96 + 8 = 104; a floated block drops its overflow class, 16 + 1 = 17; and display none
    // gives 64 whatever else is declared.
    const CodeCase cases[] = {
        {"", 0},
        {"display: none; float: left; position: absolute", 64},
        {"display: none; position: relative; overflow: hidden", 64},
        {"display: inline-table; position: absolute", 104},
        {"display: list-item; position: absolute", 56},
        {"display: -wap-marquee; float: left", 17},
        {"display: -wap-marquee; float: right", 18},
        {"display: -wap-marquee; position: absolute", 264},
        {"display: -wap-marquee; position: fixed", 268},
        {"display: block; overflow: hidden", 288},
        {"display: block; overflow: hidden; float: left", 17},
        {"display: block; overflow: hidden; float: right", 18},
        {"display: block; overflow: hidden; position: absolute", 24},
        {"display: block; overflow: hidden; position: relative", 292},
        {"display: table-row; position: relative", 192},
        {"display: table-cell; position: relative", 240},
        {"display: block; position: relative", 20},
        {"display: inline; position: relative", 4},
        {"display: inline-block; float: left", 17},
        {"display: table; float: right", 98},
        {"display: list-item; float: left", 49},
        {"display: table-cell; float: left", 17},
        {"display: inline; position: fixed", 28},
    };
    for (const CodeCase &c : cases) {
        RecordNode *r = Element(root, c.css);
        EXPECT_EQ(c.code, Layout_ConstructionCode(view_, r)) << c.css;
    }
}

// CSS 2.1 section 9.7 as its table states it, with the engine's additions:
// a list item and a marquee stay what they are when absolutely
// positioned, a floated marquee is a block, a static block in the flow
// whose overflow is not visible is a scroll box, and table parts are
// never relatively positioned.
uint32_t css_9_7(uint32_t display, uint32_t float_kw, uint32_t position, uint32_t overflow)
{
    // No box is made, so float, position and overflow add nothing to the code.
    if (display == CSS_KW_NONE)
        return 64;
    // Absolute and fixed positioning cancel a float, so the two are never both true. A
    // left-floated absolute block gives 16 + 8 = 24, not 25.
    bool out_of_flow = position == CSS_KW_ABSOLUTE || position == CSS_KW_FIXED;
    bool floated = !out_of_flow && float_kw != CSS_KW_NONE;
    if (out_of_flow || floated) {
        switch (display) {
        case CSS_KW_INLINE_TABLE: display = CSS_KW_TABLE; break;
        case CSS_KW_BLOCK: case CSS_KW_LIST_ITEM: case CSS_KW_TABLE: break;
        // An absolute marquee keeps its class, 256 + 8 = 264, while a left-floated one becomes a
        // block, 16 + 1 = 17.
        case CSS_KW_WAP_MARQUEE: display = out_of_flow ? display : CSS_KW_BLOCK; break;
        default: display = CSS_KW_BLOCK; break;  // inline, inline-block, table-*
        }
    } else if (display == CSS_KW_BLOCK && overflow != CSS_KW_VISIBLE) {
        // Reached only for boxes in the flow. A relative block is still in the flow, so it can
        // become a scroll box; a floated or absolute one cannot.
        display = DISPLAY_SCROLL_BOX;
    }
    // Tested after the conversion above, so a floated cell is already a block here and does not
    // count as a table part. The range check needs the table part keywords to be numbered without
    // a gap or a stranger between them.
    bool table_part = display >= CSS_KW_TABLE_CAPTION && display <= CSS_KW_TABLE_ROW_GROUP;
    // Inline is left out on purpose: it keeps class 0, so a relative inline element gives just 4.
    uint32_t classes[][2] = {
        {CSS_KW_BLOCK, 16}, {CSS_KW_INLINE_BLOCK, 32}, {CSS_KW_LIST_ITEM, 48}, {CSS_KW_TABLE, 96},
        {CSS_KW_INLINE_TABLE, 112}, {CSS_KW_TABLE_CAPTION, 128}, {CSS_KW_TABLE_HEADER_GROUP, 144},
        {CSS_KW_TABLE_FOOTER_GROUP, 160}, {CSS_KW_TABLE_ROW_GROUP, 176}, {CSS_KW_TABLE_ROW, 192},
        {CSS_KW_TABLE_COLUMN_GROUP, 208}, {CSS_KW_TABLE_COLUMN, 224}, {CSS_KW_TABLE_CELL, 240},
        {CSS_KW_WAP_MARQUEE, 256}, {DISPLAY_SCROLL_BOX, 288},
    };
    uint32_t code = 0;
    for (auto &row : classes)
        if (row[0] == display)
            code = row[1];
    code += floated ? (float_kw == CSS_KW_LEFT ? 1 : 2) : 0;
    // The test for table parts belongs to the relative case alone. A relative table cell stays at
    // 240, while a relative block gives 16 + 4 = 20.
    code += position == CSS_KW_ABSOLUTE ? 8 : position == CSS_KW_FIXED ? 12
            : position == CSS_KW_RELATIVE && !table_part ? 4 : 0;
    return code;
}

// Runs 16 displays, 3 floats, 4 positions and 3 overflows, 576 combinations, against the table
// above. The keywords are passed in directly, so no record or style computation is involved.
TEST_F(BoxKinds, ConstructionCodeFollowsTheCssTableOverEveryCombination)
{
    const uint32_t displays[] = {
        CSS_KW_INLINE, CSS_KW_BLOCK, CSS_KW_LIST_ITEM, CSS_KW_INLINE_BLOCK, CSS_KW_TABLE, CSS_KW_INLINE_TABLE,
        CSS_KW_TABLE_CAPTION, CSS_KW_TABLE_CELL, CSS_KW_TABLE_COLUMN, CSS_KW_TABLE_COLUMN_GROUP,
        CSS_KW_TABLE_FOOTER_GROUP, CSS_KW_TABLE_HEADER_GROUP, CSS_KW_TABLE_ROW, CSS_KW_TABLE_ROW_GROUP,
        CSS_KW_WAP_MARQUEE, CSS_KW_NONE,
    };
    for (uint32_t display : displays)
        for (uint32_t float_kw : {CSS_KW_NONE, CSS_KW_LEFT, CSS_KW_RIGHT})
            for (uint32_t position : {CSS_KW_STATIC, CSS_KW_RELATIVE, CSS_KW_ABSOLUTE, CSS_KW_FIXED})
                for (uint32_t overflow : {CSS_KW_VISIBLE, CSS_KW_HIDDEN, CSS_KW_SCROLL})
                    EXPECT_EQ(css_9_7(display, float_kw, position, overflow),
                              Layout_ConstructionCodeOf(view_, display, float_kw, position, overflow))
                        << display << " " << float_kw << " " << position << " " << overflow;
}

// The frame flag makes the engine consult the switch word. While the word is 0, position is
// ignored; float and display still count.
TEST_F(BoxKinds, PositionSwitchOfTheFrameMakesEveryElementStatic)
{
    int32_t switch_word = 0;
    tree_->frame_flags = FRAME_POSITION_SWITCH;
    // The tree keeps a pointer to the word, so changing the variable later in the test takes
    // effect without setting it again.
    tree_->position_switch = &switch_word;
    EXPECT_EQ(16u, Layout_ConstructionCodeOf(view_, CSS_KW_BLOCK, CSS_KW_NONE, CSS_KW_ABSOLUTE, CSS_KW_VISIBLE));
    // The float's 1 stays and the 4 for relative is dropped: 16 + 1 = 17.
    EXPECT_EQ(17u, Layout_ConstructionCodeOf(view_, CSS_KW_BLOCK, CSS_KW_LEFT, CSS_KW_RELATIVE, CSS_KW_VISIBLE));
    switch_word = 1;
    EXPECT_EQ(24u, Layout_ConstructionCodeOf(view_, CSS_KW_BLOCK, CSS_KW_NONE, CSS_KW_ABSOLUTE, CSS_KW_VISIBLE));
}

// The hook the view holds decides; the engine may install another.
TEST_F(BoxKinds, ConstructionCodeGoesThroughTheViewsHook)
{
    // The replacement sets only the display and leaves the position alone. The result is 240 + 4 =
    // 244, which shows that dropping relative from table parts is the usual hook's work and not
    // part of adding up the code.
    tree_->fix_display = [](LayoutView *, uint32_t *display, uint32_t *, uint32_t *, uint32_t) {
        *display = CSS_KW_TABLE_CELL;
    };
    EXPECT_EQ(244u, Layout_ConstructionCodeOf(view_, CSS_KW_BLOCK, CSS_KW_NONE, CSS_KW_RELATIVE, CSS_KW_VISIBLE));
}

// The switch turns hidden into visible for a record of variant 0, while a frame record keeps its
// computed value.
TEST_F(BoxKinds, VisibilitySwitchShowsOrdinaryRecordsOnly)
{
    RecordNode *root = Root();
    RecordNode *hidden = Element(root, "visibility: hidden");
    EXPECT_EQ((uint32_t)CSS_KW_HIDDEN, Layout_EffectiveVisibility(view_, hidden));
    tree_->frame_flags = FRAME_VISIBILITY_SWITCH;
    EXPECT_EQ((uint32_t)CSS_KW_VISIBLE, Layout_EffectiveVisibility(view_, hidden));
    // An empty slot makes the attach call create a record; a filled one would be moved instead.
    RecordNode *frame = nullptr;
    ASSERT_EQ(1, Layout_AttachStyleVariant(view_, Box_AsNode(root), nullptr, nullptr, 3, &frame));
    LayoutStandIn_Declare(&s_, &frame->record, "visibility: hidden");
    // This record was not made by the Element helper, so its style has to be computed here before
    // visibility can be read from it.
    ASSERT_EQ(1, Style_ComputeNode(&tree_->style.style, &frame->record.style));
    EXPECT_EQ((uint32_t)BOX_VARIANT_FRAME, Box_Variant(frame));
    EXPECT_EQ((uint32_t)CSS_KW_HIDDEN, Layout_EffectiveVisibility(view_, frame));
}

TEST_F(BoxKinds, BlinkingTextRegistersThroughTheBlinkList)
{
    static std::vector<RecordNode *> registered;
    registered.clear();
    BoxTreeLaterCalls saved = BoxTreeStandIns;
    BoxTreeStandIns.register_blink = [](LayoutView *, RecordNode *r) {
        registered.push_back(r);
        return 1;
    };
    RecordNode *root = Root();
    RecordNode *plain = Element(root, "text-decoration: underline");
    RecordNode *blink = Element(root, "text-decoration: blink");
    RecordNode *inner = Element(blink, "");
    EXPECT_EQ(1, Layout_RegisterBlink(view_, plain));
    EXPECT_EQ(1, Layout_RegisterBlink(view_, blink));
    EXPECT_EQ(1, Layout_RegisterBlink(view_, inner));
    BoxTreeStandIns = saved;
    ASSERT_FALSE(registered.empty());
    EXPECT_EQ(blink, registered[0]);
    // The list must start with the blinking record and must not hold the underlined one. Whether
    // the child of the blinking record is listed too is left open.
    for (RecordNode *r : registered)
        EXPECT_NE(plain, r);
}

// ---- Records

TEST_F(BoxKinds, AttachingReusesTheSlotsRecordAndKeepsDocumentOrder)
{
    RecordNode *root = Root();
    RecordNode *second = Element(root, "color: red");
    // The third argument is the sibling to insert before, so the record made later comes first in
    // document order.
    RecordNode *first = Element(root, "color: blue", second);
    EXPECT_EQ(Box_AsNode(first), Box_FirstChild(view_, root));
    // A child's style points at the style inside its parent's record, so the parent record has to
    // outlive it.
    EXPECT_EQ(&root->record.style, first->record.style.parent);
    // Attaching again moves the same record; a list replaces the declared one.
    RecordNode *slot = first;
    StylePropertyList *list = second->record.style.declared;
    // The null sibling moves the record to the end. The slot is not empty, so no second record is
    // made.
    ASSERT_EQ(1, Layout_AttachStyle(view_, Box_AsNode(root), nullptr, list, &slot));
    EXPECT_EQ(first, slot);
    // Both records now point at the same property list; it is not copied.
    EXPECT_EQ(list, first->record.style.declared);
    EXPECT_EQ(Box_AsNode(first), Box_LastChild(view_, root));
    TextRecord *text = nullptr;
    ASSERT_EQ(1, Layout_AttachTextRecord(view_, Box_AsNode(root), Box_AsNode(second), &text));
    // The order is now text, second, first.
    EXPECT_EQ(Box_AsNode(text), Box_FirstChild(view_, root));
    EXPECT_EQ("", BoxTree_CheckLinks(view_));
}

// A record made on its own has variant 0. One attached through the variant call takes its variant
// from the mode number: 8 has its own, 2 gives the ordinary frame variant.
TEST_F(BoxKinds, NewRecordStartsWithCursorAuto)
{
    RecordNode *r = Layout_CreateStyleRecord(view_, nullptr);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(RECORD_CURSOR_AUTO, r->record.style.cursor);
    EXPECT_EQ(0u, Box_Variant(r));
    RecordNode *v1 = nullptr, *v2 = nullptr;
    ASSERT_EQ(1, Layout_AttachStyleVariant(view_, tree_->root, nullptr, nullptr, 8, &v1));
    ASSERT_EQ(1, Layout_AttachStyleVariant(view_, tree_->root, nullptr, nullptr, 2, &v2));
    EXPECT_EQ((uint32_t)BOX_VARIANT_FRAME_MODE_8, Box_Variant(v1));
    EXPECT_EQ((uint32_t)BOX_VARIANT_FRAME, Box_Variant(v2));
}

// ---- Principal boxes

TEST_F(BoxKinds, PrincipalBoxByRecordCode)
{
    // flowB(placeholder phB) > E2 > flowC(placeholder phC) > E3 > {W, LC > item}
    RecordNode *root = Root();
    // Two floats are nested so that a climb can stop at an inner or an outer flow, and a wrong
    // number of steps gives a visibly different box.
    LayoutNode *host = Box_AsNode(RootBox());
    LayoutBlockFlow *flowB = Box_NewBlockFlowBefore(view_, host, nullptr, FLOW_FLOAT);
    LayoutElementBox *e2 = Box_NewElementBox(view_, Box_AsNode(flowB), nullptr, CONSTRUCT_LEFT_FLOAT);
    LayoutBlockFlow *flowC = Box_NewBlockFlowBefore(view_, Box_AsNode(e2), nullptr, FLOW_FLOAT);
    LayoutElementBox *e3 = Box_NewElementBox(view_, Box_AsNode(flowC), nullptr, CONSTRUCT_LEFT_FLOAT);
    LayoutElementBox *w = Box_NewElementBox(view_, Box_AsNode(e3), nullptr, CONSTRUCT_TABLE);
    LayoutLineContainer *lc = Box_NewLineContainer(view_, Box_AsNode(e3), nullptr);
    // The inline box has no parent here; its link to the item, set below, is the way from it into
    // the line container.
    LayoutInlineBox *ib = Box_NewKind22(view_, nullptr, nullptr);
    LayoutInlineItem *item = Box_NewInlineItem(view_, BOX_KIND_START_MARKER, Box_AsNode(ib));
    ASSERT_TRUE(flowB && e2 && flowC && e3 && w && lc && ib && item);
    Box_Insert(view_, Box_AsNode(lc), nullptr, Box_AsNode(item));
    ib->item = Box_AsNode(item);
    // The placeholders are not put into the tree. Reaching them through the flows' placeholder
    // pointers is enough, because the test compares addresses only.
    LayoutNode *phB = Box_NewNode(view_, BOX_KIND_FLOAT_PLACEHOLDER, 0);
    LayoutNode *phC = Box_NewNode(view_, BOX_KIND_FLOAT_PLACEHOLDER, 0);
    flowB->placeholder = phB;
    flowC->placeholder = phC;

    RecordNode *r = Element(root, "");
    // Each case gives a record code, the box the record points at and the principal box expected.
    // Code 12 from w climbs to e3 and flowC and answers that flow's placeholder, phC; code 39 goes
    // one step further, to e2; code 38 goes on to flowB and answers phB.
    struct Case {
        int32_t code;
        LayoutBox *box;
        LayoutNode *expected;
    } cases[] = {
        {2, &e3->box, Box_AsNode(e3)},     {11, &w->box, Box_AsNode(w)},      {3, &e3->box, phC},
        {5, &e3->box, phC},                {6, &ib->box, Box_AsNode(item)},   {33, &ib->box, Box_AsNode(item)},
        {8, &ib->box, phC},                {35, &ib->box, phC},               {10, &ib->box, Box_AsNode(e3)},
        {36, &ib->box, Box_AsNode(e3)},    {12, &w->box, phC},                {14, &w->box, phC},
        {15, &e3->box, Box_AsNode(e2)},    {18, &e3->box, Box_AsNode(e2)},    {37, &e3->box, Box_AsNode(flowB)},
        {39, &w->box, Box_AsNode(e2)},     {38, &w->box, phB},                {40, &e3->box, Box_AsNode(e3)},
        {0, &e3->box, nullptr},            {1, &e3->box, nullptr},            {41, &e3->box, nullptr},
        {42, &e3->box, nullptr},           {43, &e3->box, nullptr},           {44, &e3->box, nullptr},
        {45, &e3->box, nullptr},
    };
    // One record serves for all cases, since the lookup depends on just its code and box.
    for (const Case &c : cases) {
        r->record.code = c.code;
        r->record.box = c.box;
        EXPECT_EQ(c.expected, Box_OfRecord(view_, Box_AsNode(r))) << c.code;
    }
    // A record whose box sits too high for its code answers none.
    r->record.code = 38;
    // From w, code 38 climbs four parents to flowB. The root box has too few ancestors for that,
    // so the climb must end in null instead of running off the tree.
    r->record.box = &RootBox()->box;
    EXPECT_EQ(nullptr, Box_OfRecord(view_, Box_AsNode(r)));
    TextRecord *text = nullptr;
    ASSERT_EQ(1, Layout_AttachTextRecord(view_, Box_AsNode(root), nullptr, &text));
    // A text record has no code to follow: its box pointer is the answer, null until it is set.
    EXPECT_EQ(nullptr, Box_OfRecord(view_, Box_AsNode(text)));
    text->box = Box_AsNode(item);
    EXPECT_EQ(Box_AsNode(item), Box_OfRecord(view_, Box_AsNode(text)));
    EXPECT_EQ(nullptr, Box_OfRecord(view_, nullptr));
}

// ---- Overflow

TEST_F(BoxKinds, OverflowSetterMakesRecordsOnlyForNonZeroValues)
{
    LayoutElementBox *box = Box_NewElementBox(view_, nullptr, nullptr, CONSTRUCT_BLOCK);
    ASSERT_NE(nullptr, box);
    OverflowChange change{};
    // Zero on a box without a record is already the state wanted, so the call succeeds without
    // allocating. The -1 in old reports that nothing changed.
    EXPECT_EQ(1, Box_SetOverflow(view_, box, OVERFLOW_RIGHT, 0, &change));
    EXPECT_EQ(nullptr, box->overflow);
    EXPECT_EQ(-1, change.old[OVERFLOW_RIGHT]);
    EXPECT_EQ(1, Box_SetOverflow(view_, box, OVERFLOW_BOTTOM, 30, &change));
    ASSERT_NE(nullptr, box->overflow);
    EXPECT_EQ(30, box->overflow->bottom);
    // The record is new, so the old value is 0, which unlike -1 means that a change took place.
    EXPECT_EQ(0, change.old[OVERFLOW_BOTTOM]);
    EXPECT_EQ(1, Box_SetOverflow(view_, box, OVERFLOW_BOTTOM, -4, &change));  // never changes a value
    EXPECT_EQ(30, box->overflow->bottom);
    EXPECT_EQ(-1, change.old[OVERFLOW_BOTTOM]);
    // Going from 30 to 10 reports the old value and marks the side as shrunk, which is what a
    // recompute of the parent needs to know.
    EXPECT_EQ(1, Box_SetOverflow(view_, box, OVERFLOW_BOTTOM, 10, &change));
    EXPECT_EQ(10, box->overflow->bottom);
    EXPECT_EQ(30, change.old[OVERFLOW_BOTTOM]);
    EXPECT_EQ(1, change.shrink[OVERFLOW_BOTTOM]);
    // The same change structure is passed again, so the call must reset its side to -1 and 0;
    // otherwise the shrink from 30 would be reported twice.
    EXPECT_EQ(1, Box_SetOverflow(view_, box, OVERFLOW_BOTTOM, 10, &change));  // same value
    EXPECT_EQ(-1, change.old[OVERFLOW_BOTTOM]);
    EXPECT_EQ(0, change.shrink[OVERFLOW_BOTTOM]);

    LayoutLineContainer *lines = Box_NewLineContainer(view_, nullptr, nullptr);
    ASSERT_NE(nullptr, lines);
    // The first allocation fails, so the setter answers 0 and must leave the pointer null. The
    // same call then succeeds once the failure is switched off.
    TestHost_FailNodeAllocAt(1);
    EXPECT_EQ(0, Box_SetLineOverflow(view_, lines, OVERFLOW_TOP, 5, &change));
    TestHost_FailNodeAllocAt(0);
    EXPECT_EQ(nullptr, lines->overflow);
    EXPECT_EQ(1, Box_SetLineOverflow(view_, lines, OVERFLOW_TOP, 5, &change));
    EXPECT_EQ(5, lines->overflow->top);
}

TEST_F(BoxKinds, RecomputingOverflowTakesTheFurthestChildUpToTheBound)
{
    LayoutElementBox *box = Box_NewElementBox(view_, nullptr, nullptr, CONSTRUCT_BLOCK);
    box->box.extent_width = 100;
    box->box.extent_height = 50;
    // Appends a child at the given place. Its overflow on a side is how far its edge passes the
    // 100 by 50 parent.
    auto child = [&](int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags) {
        LayoutElementBox *c = Box_NewElementBox(view_, Box_AsNode(box), nullptr, CONSTRUCT_BLOCK);
        c->box.x = x;
        c->box.y = y;
        c->box.extent_width = w;
        c->box.extent_height = h;
        c->flags = flags;
        return c;
    };
    // The right edge is at 120, 20 beyond the parent's width of 100.
    child(0, 0, 120, 10, 0);                  // right 20
    // Counted, it would give 400 on the right instead of 20.
    child(0, 0, 500, 10, ELEMENT_RELATIVE);   // relative boxes do not count
    // Starts 7 left of the parent. Its bottom edge is at 40 + 30 = 70, 20 beyond the height of 50,
    // and its right edge at 83 stays inside.
    LayoutElementBox *far = child(-7, 40, 90, 30, 0);  // left 7, bottom 20
    // On input the first array holds the bound for each side and the second marks the sides to
    // recompute.
    OverflowChange request{{40, 10, 20, 5}, {1, 1, 1, 1}};
    ASSERT_EQ(1, Box_RecomputeOverflow(view_, box, &request));
    ASSERT_NE(nullptr, box->overflow);
    int32_t sides[OVERFLOW_SIDES];
    Box_Overflow(box->overflow, sides);
    EXPECT_EQ(20, sides[OVERFLOW_RIGHT]);
    EXPECT_EQ(7, sides[OVERFLOW_LEFT]);
    EXPECT_EQ(20, sides[OVERFLOW_BOTTOM]);
    EXPECT_EQ(0, sides[OVERFLOW_TOP]);
    // The first child that reaches the bound ends that side's scan: the
    // later, further one is not looked at.
    far->box.x = -50;
    LayoutElementBox *empty = Box_NewElementBox(view_, nullptr, nullptr, CONSTRUCT_BLOCK);
    empty->box.extent_width = 100;
    empty->box.extent_height = 50;
    // Reaches 110 - 100 = 10, exactly the bound given below. The second child would give 100, so a
    // result of 10 shows that the scan stopped here.
    LayoutElementBox *c1 = Box_NewElementBox(view_, Box_AsNode(empty), nullptr, CONSTRUCT_BLOCK);
    c1->box.extent_width = 110;
    LayoutElementBox *c2 = Box_NewElementBox(view_, Box_AsNode(empty), nullptr, CONSTRUCT_BLOCK);
    c2->box.extent_width = 200;
    // Only the right side is marked, so the others are not scanned.
    OverflowChange bounded{{10, 0, 0, 0}, {1, 0, 0, 0}};
    ASSERT_EQ(1, Box_RecomputeOverflow(view_, empty, &bounded));
    EXPECT_EQ(10, empty->overflow->right);
    // Nothing beyond the box: no record is made.
    LayoutElementBox *inside = Box_NewElementBox(view_, nullptr, nullptr, CONSTRUCT_BLOCK);
    inside->box.extent_width = 100;
    Box_NewElementBox(view_, Box_AsNode(inside), nullptr, CONSTRUCT_BLOCK)->box.extent_width = 50;
    OverflowChange all{{9, 9, 9, 9}, {1, 1, 1, 1}};
    ASSERT_EQ(1, Box_RecomputeOverflow(view_, inside, &all));
    EXPECT_EQ(nullptr, inside->overflow);
}

// ---- Constructors

TEST_F(BoxKinds, ConstructorsBuildTheirStructures)
{
    RecordNode *root = Root();
    (void)root;
    LayoutNode *host = Box_AsNode(RootBox());
    LayoutTableBox *table = nullptr;
    // The call answers the outer wrapper and hands out the table box inside it. Rows and groups go
    // into the inner box.
    LayoutElementBox *wrapper = Box_NewAnonTable(view_, host, nullptr, &table);
    ASSERT_NE(nullptr, wrapper);
    EXPECT_EQ(Box_AsNode(table), Box_LastChild(view_, wrapper));
    EXPECT_EQ((uint32_t)CSS_KW_SEPARATE, table->table.border_collapse);
    EXPECT_EQ(STYLE_TRANSPARENT, table->table.background.color);
    // The wrapper points at the table's own data, it does not hold a copy, so the table box must
    // live as long as the wrapper.
    EXPECT_EQ(&table->table, wrapper->box.table);
    EXPECT_NE(nullptr, wrapper->inline_root);
    LayoutElementBox *content = nullptr;
    LayoutRowGroup *group = Box_NewRowGroup(view_, Box_AsNode(table), nullptr, BOX_VARIANT_ANONYMOUS);
    LayoutRow *row = Box_NewRow(view_, Box_AsNode(group), nullptr, 0);
    LayoutCellBox *cell = Box_NewAnonCell(view_, Box_AsNode(row), nullptr, &content);
    ASSERT_TRUE(group && row && cell && content);
    // A new cell spans one row, and -1 stands for a width that has not been specified, since 0
    // would be a real value.
    EXPECT_EQ(1, cell->row_span);
    EXPECT_EQ(-1, cell->specified_width[1]);
    EXPECT_EQ((uint32_t)ELEMENT_FLOW_CONTENT, content->flags);
    EXPECT_EQ(&cell->cell, content->box.cell);
    // The style side's parent of the cell's content is the row's box.
    EXPECT_EQ(&row->box, content->box.parent);
    LayoutLineContainer *lines = Box_NewLineContainer(view_, Box_AsNode(content), nullptr);
    LayoutElementBox *after = Box_NewElementBox(view_, Box_AsNode(content), nullptr, CONSTRUCT_BLOCK);
    ASSERT_TRUE(lines && after);
    // The line container was appended first; adding a block behind it sets this flag on it
    // afterwards.
    EXPECT_EQ((uint32_t)LINES_BLOCK_FOLLOWS, lines->flags & LINES_BLOCK_FOLLOWS);
    LayoutTextBox *text = Box_NewTextBoxVariant2(view_, Box_AsNode(lines), nullptr, content->inline_root, 3, 9);
    ASSERT_NE(nullptr, text);
    auto *run = (LayoutTextRun *)Box_FirstChild(view_, text);
    EXPECT_EQ(3u, run->start);
    EXPECT_EQ(9u, run->length);
    // A new run has no position until layout places it, so its y holds a marker value.
    EXPECT_EQ(BOX_NOT_PLACED, run->y);
    // Variants show after the slash: the row was made with variant 0 and prints as plain 17, the
    // text box prints as 23/2, and the parts made as anonymous print 40000000.
    EXPECT_EQ(
        "13 80 0x4101800\n"
        "  13/40000000 96 0x0\n"
        "    14/40000000 - 0x0\n"
        "      16/40000000 - 0x0\n"
        "        17 - 0x0\n"
        "          18/40000000 - 0x0\n"
        "            10/40000000 38 0x0\n"
        "              13/40000000 240 0x100000\n"
        "                21/40000000 - 0x2\n"
        "                  23/2 - 0x0\n"
        "                    24 - 0x0\n"
        "                13 16 0x0\n",
        Dump(host));
    // Building a table has to tell the view, so the flag is checked on the view and not on a box.
    EXPECT_NE(0u, view_->flags & LAYOUT_TABLES_CHANGED);
}

// With the n-th node allocation failing, each constructor answers null and
// leaves the tree as it was, or succeeds once n is past its allocations.
TEST_F(BoxKinds, ConstructorsFailCleanlyWhenTheHeapRunsOut)
{
    Root();
    LayoutNode *host = Box_AsNode(RootBox());
    // Wrapping the constructors as functions that answer a plain pointer lets one loop drive them
    // all. They do not check that the parent suits the kind, so a row or cell may go straight
    // under the host box.
    std::vector<std::pair<const char *, std::function<void *()>>> constructors = {
        {"layer", [&] { return (void *)Box_NewLayer(view_, Layout_TopLayer(view_), 3, Z_MODE_GIVEN, nullptr, 1); }},
        {"block flow", [&] { return (void *)Box_NewBlockFlowBefore(view_, host, nullptr, FLOW_FLOAT); }},
        {"element box", [&] { return (void *)Box_NewElementBox(view_, host, nullptr, CONSTRUCT_BLOCK); }},
        {"anonymous table", [&] { return (void *)Box_NewAnonTable(view_, host, nullptr, nullptr); }},
        {"row group", [&] { return (void *)Box_NewRowGroup(view_, host, nullptr, BOX_VARIANT_ANONYMOUS); }},
        {"row", [&] { return (void *)Box_NewRow(view_, host, nullptr, 0); }},
        {"anonymous cell", [&] { return (void *)Box_NewAnonCell(view_, host, nullptr, nullptr); }},
        {"column group", [&] { return (void *)Box_NewColumnGroup(view_, host, nullptr, nullptr, 0); }},
        {"line container", [&] { return (void *)Box_NewLineContainer(view_, host, nullptr); }},
        {"inline box", [&] { return (void *)Box_NewKind22Variant1(view_, (LayoutInlineBox *)RootBox()->inline_root, nullptr); }},
        {"text box", [&] { return (void *)Box_NewTextBox(view_, host, nullptr, nullptr, 0, 1); }},
        {"replaced box", [&] { return (void *)Box_NewKind25(view_, host, nullptr, nullptr, nullptr); }},
        {"record", [&] { return (void *)Layout_CreateStyleRecord(view_, nullptr); }},
    };
    for (auto &[name, make] : constructors) {
        // Taken anew for each constructor, because the successful call before it left its boxes in
        // the tree. The inline boxes hang from the inline root and not from the box tree, so they
        // are dumped as well.
        std::string before = Dump() + BoxDump(view_, RootBox()->inline_root);
        // Catches a node that was allocated and then forgotten, which no dump would show.
        int32_t blocks = tree_->heap.block_count;
        bool made = false;
        // Each round lets one more allocation through. The constructor succeeds once n is larger
        // than the number it needs; 10 rounds are the limit.
        for (int n = 1; n <= 10 && !made; n++) {
            TestHost_FailNodeAllocAt(n);
            made = make() != nullptr;
            // Read before the failure is switched off, which would clear the answer. If it is
            // still pending after a null result, the constructor gave up for some reason other
            // than memory.
            bool pending = TestHost_InjectedFailurePending();
            TestHost_FailNodeAllocAt(0);
            EXPECT_EQ("", BoxTree_CheckLinks(view_)) << name << " " << n;
            if (!made) {
                EXPECT_FALSE(pending) << name << " failed without running out";
                EXPECT_EQ(before, Dump() + BoxDump(view_, RootBox()->inline_root)) << name << " " << n;
                EXPECT_EQ(blocks, tree_->heap.block_count) << name << " " << n;
            }
        }
        EXPECT_TRUE(made) << name;
    }
}

TEST_F(BoxKinds, InitCopiesTheHostFlagAndRemakesTheTree)
{
    Root();
    // Makes sure there is a layer to lose, so that the null after the second start means
    // something.
    ASSERT_NE(nullptr, Layout_TopLayer(view_));
    static PageModuleRegistry registry;
    static PageView page_view;
    // Several bits are set, but only the top one may reach the view's flags.
    registry.layout.words[LS_FLAGS] = (intptr_t)0x80000011u;
    page_view.registry = &registry;
    view_->page_view = &page_view;
    ASSERT_EQ(1, LayoutView_Init(view_));
    EXPECT_EQ(0x80000000u, view_->flags);
    // Without a page view there is nothing to copy from, so the flags must go back to 0 and not
    // keep the value of the last start.
    view_->page_view = nullptr;
    ASSERT_EQ(1, LayoutView_Init(view_));
    EXPECT_EQ(nullptr, Layout_TopLayer(view_));
    EXPECT_EQ(nullptr, tree_->root_record);
    EXPECT_EQ(0u, view_->flags);
    EXPECT_EQ(INT32_MAX, view_->deadline);
    EXPECT_EQ(nullptr, Box_FirstChild(view_, tree_->root));
    // A start that fails halfway must release the whole heap, which the null handles show. The
    // loop ends once n is beyond the allocations a start needs.
    for (int n = 1; n <= 3; n++) {
        TestHost_FailNodeAllocAt(n);
        int ok = LayoutView_Init(view_);
        TestHost_FailNodeAllocAt(0);
        if (ok)
            break;
        EXPECT_EQ(nullptr, tree_->heap.pages.handles) << n;
    }
    // A view whose last start failed must be able to start again.
    ASSERT_EQ(1, LayoutView_Init(view_));
}

}  // namespace
