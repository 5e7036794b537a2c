// box_tree_check_test.cpp: the box tree checker over trees the box builders
// and layout make: every rule holds after each builder step and layout
// pass; each corrupted link, kind, size, layer list or record is found and
// named with its box; the debug switch catches a corruption at the next
// box tree edit.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/layout/layout_geometry.h"
#include "engine/layout/table_layout.h"
#include "support/box_dump.h"
#include "support/box_tree_checks.h"
#include "support/core_host.h"
#include "support/fonts_frame.h"
#include "support/walked_page.h"

namespace {

// A page with every structure the checker knows: layers of negative,
// zero and positive z-index, a float, an inline-block, a relatively
// positioned block and inline, a table with a caption, overflowing content
// and a list.
const char kPage[] =
    "<!DOCTYPE html><body><div style='position:absolute;z-index:-1'>under</div>"
    "<p style='float:left;width:50px'>float</p><p>text <span style='display:inline-block'>ib</span>"
    " <span style='position:relative;top:2px'>rel</span></p>"
    "<div style='position:relative'>block</div><div style='position:absolute;z-index:3'>over</div>"
    "<table><caption>c</caption><tr><td>a<td>b<tr><td colspan=2>c</table>"
    "<div style='width:20px;height:10px'><div style='width:300px;height:40px'>wide</div></div>"
    "<ul><li>one<li>two</ul>";

// Fixture shared by the tests below. It owns the font frame that a Run is laid out with and puts
// the checker's global switches back after each test, so a test may change them freely. A test
// declares its own Run, fills it with Lay and hands it to Free before it ends.
class BoxTreeCheckTest : public CoreTest {
protected:
    // The page walked and laid out in a 400 x 300 view; each step checked.
    struct Run : WalkedPage {
        // Counts the finished walker steps from 0. It numbers the failure messages and lets a test
        // prove that checks ran between steps.
        int steps = 0;
    };
    FontsFrame fonts_;

    // The base class is set up first and torn down last, so the fonts live entirely inside the
    // base fixture's lifetime.
    void SetUp() override
    {
        CoreTest::SetUp();
        ASSERT_TRUE(FontsFrame_Init(&fonts_, 16));
    }
    void TearDown() override
    {
        // These three are globals that outlive a test. Resetting them here also covers a test that
        // leaves early at a failed ASSERT.
        BoxTreeChecks = CHECKS_DEFAULT;
        CheckFaultsKept = 0;
        BoxTreeFirstFault = BoxTreeFault{nullptr, nullptr};
        FontsFrame_Free(&fonts_);
        CoreTest::TearDown();
    }
    // Gives an empty string for a sound tree and the fault's text otherwise, so comparing with ""
    // prints the broken rule when it fails. The fault is a local, so BoxTreeFirstFault is not what
    // it reports from.
    static std::string Describe(LayoutView *view)
    {
        BoxTreeFault fault;
        return BoxTree_Check(view, &fault) ? "" : BoxTreeFault_Text(fault);
    }
    // Parses kPage in pieces; after each walker step and each reflow the
    // whole tree is checked.
    void Lay(Run *run)
    {
        run->pages.Start(&ctx);
        ASSERT_TRUE(BoxPage_Init(&run->page));
        WalkedPage_SetUpView(run, fonts_.page_view, INT32_MAX, INT32_MAX);
        // The hook has to be in place before Parse, which drives it. It holds the run by pointer,
        // so the run must stay where it is until parsing ends. Each call checks the tree twice,
        // since the builder's edits and the reflow can each break a rule on their own.
        run->pages.after_step = [run](PageDocument *pd) {
            EXPECT_TRUE(WalkedPage_Step(run, pd));
            EXPECT_EQ("", Describe(run->view())) << "after walker step " << run->steps;
            (void)LayoutView_Reflow(run->view());
            EXPECT_EQ("", Describe(run->view())) << "after the reflow of step " << run->steps;
            run->steps++;
        };
        ASSERT_NE(nullptr, run->pages.Parse(kPage, {60, 200, 330, 420}, 10, CHARSET_UTF8));
        ASSERT_TRUE(run->started);
        // Finishing changes the tree once more after the last step, hence one more check behind
        // it.
        WalkedPage_Finish(run);
        EXPECT_EQ("", Describe(run->view())) << "laid out";
    }
    void Free(Run *run) { WalkedPage_Free(run); }
};

// Every box of a kind under node, in tree order.
void collect(LayoutView *view, LayoutNode *node, uint32_t kind, std::vector<LayoutNode *> *out)
{
    // Appends a match before descending into it, which gives the tree order. The starting node
    // itself is never tested, only what lies below it.
    for (LayoutNode *c = Box_FirstChild(view, node); c; c = Box_Next(view, c)) {
        if (Box_Kind(c) == kind)
            out->push_back(c);
        collect(view, c, kind, out);
    }
}
// Gathers the whole kind list below the view's root box and returns the first entry that passes
// want. An empty want accepts any box, and null means there was no match.
LayoutNode *first(LayoutView *view, uint32_t kind, const std::function<bool(LayoutNode *)> &want = nullptr)
{
    std::vector<LayoutNode *> all;
    collect(view, (LayoutNode *)view->root_box, kind, &all);
    for (LayoutNode *n : all)
        if (!want || want(n))
            return n;
    return nullptr;
}

// A word changed in place and how to put it back.
struct Corruption {
    // The box the checker is expected to name. It is not always the one whose word was changed: a
    // looping next link in a child, for example, is reported against the parent.
    const void *box;
    std::function<void()> undo;
};
// T comes from the word and V from the value, so one helper serves links, kinds, counts and sizes
// through the cast. The undo keeps the address and old value by copy, so it works after this
// returns, as long as the word's memory is still there.
template <typename T, typename V> Corruption set(const void *box, T *word, V value)
{
    T old = *word;
    *word = (T)value;
    return Corruption{box, [word, old] { *word = old; }};
}

TEST_F(BoxTreeCheckTest, EveryRuleHoldsAfterEachBuilderStepAndLayoutPass)
{
    Run run;
    // Begun before the page is laid out and ended before it is freed, so the bracket covers
    // building and layout.
    BoxTreeChecks_Begin();
    Lay(&run);
    // The checks inside Lay run once per step, so too few steps would let the test pass with
    // little of the tree's growth looked at.
    EXPECT_GT(run.steps, 2);
    // The page holds what the rules look at.
    LayoutView *view = run.view();
    // These lookups guard against an empty success: a rule about floats or cells holds trivially
    // on a page that has none.
    EXPECT_NE(nullptr, first(view, BOX_KIND_LAYER, [&](LayoutNode *n) { return n != view->root_box; }));
    EXPECT_NE(nullptr, first(view, BOX_KIND_FLOAT_ENTRY));
    EXPECT_NE(nullptr, first(view, BOX_KIND_BLOCK_ENTRY));
    EXPECT_NE(nullptr, first(view, BOX_KIND_INLINE_ENTRY));
    EXPECT_NE(nullptr, first(view, BOX_KIND_CELL));
    EXPECT_NE(nullptr, first(view, BOX_KIND_ELEMENT, [](LayoutNode *n) { return ((LayoutElementBox *)n)->overflow; }));
    BoxTreeChecks_End();
    Free(&run);
}

TEST_F(BoxTreeCheckTest, EachCorruptionIsFoundAndNamedWithItsBox)
{
    Run run;
    Lay(&run);
    LayoutView *view = run.view();
    NodeHeap *heap = Layout_Heap(view);
    LayoutTree *tree = Layout_Tree(view);
    // Gives the header with a node's parent, prev and next links, which the cases write to
    // directly, going around the heap's own editing calls.
    auto links = [&](const void *n) { return NodeHeap_Header(heap, (void *)n); };
    LayoutLayer *top = Layout_TopLayer(view);
    auto *flow = (LayoutBlockFlow *)top->box;
    auto *root_box = (LayoutElementBox *)Box_NodeOf(tree->root_record->record.box);
    LayoutNode *body = Box_FirstChild(view, &root_box->node);   // after the links of the positioned boxes
    while (body && Box_Kind(body) != BOX_KIND_ELEMENT)
        body = Box_Next(view, body);
    // The second child of body is used because it has a sibling before it, so both its parent and
    // its prev link can be broken in a telling way.
    LayoutNode *second = body && Box_FirstChild(view, body) ? Box_Next(view, Box_FirstChild(view, body)) : nullptr;
    auto *lines = (LayoutLineContainer *)first(view, BOX_KIND_LINE_CONTAINER);
    auto *table = (LayoutTableBox *)first(view, BOX_KIND_TABLE);
    auto *cell = (LayoutCellBox *)first(view, BOX_KIND_CELL);
    // Picks a box with an overflow record that reaches out to the right; the 300px wide div inside
    // the 20px one provides it.
    auto *overflowing = (LayoutElementBox *)first(view, BOX_KIND_ELEMENT, [](LayoutNode *n) {
        auto *e = (ElementOverflow *)((LayoutElementBox *)n)->overflow;
        return e && e->right > 0;
    });
    // Taking the first and last child relies on the layer list being sorted by z-index. The
    // asserts on kind and sign further down confirm that the right layers were picked.
    auto *under = (LayoutLayer *)Box_FirstChild(view, &top->node);   // the z-index -1 layer, before the flow
    auto *over = (LayoutLayer *)Box_LastChild(view, &top->node);     // the z-index 3 layer
    auto *entry = (LayoutLayer *)first(view, BOX_KIND_BLOCK_ENTRY);
    auto *float_entry = (LayoutLayer *)first(view, BOX_KIND_FLOAT_ENTRY);
    std::vector<LayoutNode *> text_records;
    // Text records hang in the record tree under tree->root, not in the box tree, so first()
    // cannot reach them.
    collect(view, tree->root, BOX_KIND_TEXT_RECORD, &text_records);
    LayoutNode *text_record = text_records.empty() ? nullptr : text_records[0];
    // Table layout keeps its grid record only while it lays the table out.
    ASSERT_NE(nullptr, table);
    // Building the grid by hand keeps it alive for the two grid cases; it is released after the
    // loop.
    ASSERT_EQ(1, TableLayout_Build(view, &table->node, table));
    // The cases dereference all of these, so a missing one has to end the test here.
    ASSERT_TRUE(flow && body && second && lines && table && table->grid && cell && overflowing && text_record);
    ASSERT_TRUE(under && over && entry && float_entry);
    ASSERT_EQ(BOX_KIND_LAYER, Box_Kind(&under->node));
    ASSERT_LT(under->z_index, 0);
    ASSERT_GT(over->z_index, 0);
    // Carries a valid kind number but is not an entry of the kind table. The case using it
    // therefore expects the checker to go by the entry's address and not by the number in it.
    static const BoxKind stray_kind = {BOX_KIND_ELEMENT, 0};
    // Genuine table entries, so these cases get past the unknown kind rule and reach the rules
    // about records and list heads in the box tree.
    const BoxKind *record_kind = BoxKind_Entry(BOX_KIND_RECORD, 0);
    const BoxKind *line_list_kind = BoxKind_Entry(BOX_KIND_LINE_LIST, 0);
    // The last case raises rowCount without growing the arrays: the page's 2 rows become 2 * 4 + 4
    // = 12. The added 4 makes the count grow even from 0.
    auto *grid = table->grid;

    // Pairs the exact rule text with a function that does the damage. The damage is deferred
    // because every case needs a sound tree to start from; building the table changes nothing.
    struct Case {
        const char *rule;
        std::function<Corruption()> corrupt;
    } cases[] = {
        {"a child's parent link is not its parent", [&] { return set(second, &links(second)->parent, flow); }},
        {"a child's prev link is not the sibling before it", [&] { return set(second, &links(second)->prev, second); }},
        {"the first child's prev link is not the last child", [&] {
             // The first child's prev link closes a ring to the last child. Pointing it at the
             // child itself is wrong only because body has more than one child.
             LayoutNode *child = Box_FirstChild(view, body);
             return set(child, &links(child)->prev, child);
         }},
        {"the children of a node loop", [&] {
             LayoutNode *last = Box_LastChild(view, body);
             return set(body, &links(last)->next, Box_FirstChild(view, body));
         }},
        {"a root has a parent", [&] { return set(tree->root, &links(tree->root)->parent, &top->node); }},
        {"a box's kind is not one of the box kinds", [&] { return set(lines, &lines->node.kind, &stray_kind); }},
        {"the box tree holds a record", [&] { return set(lines, &lines->node.kind, record_kind); }},
        {"the box tree holds a detached list head", [&] { return set(lines, &lines->node.kind, line_list_kind); }},
        {"a text record has children", [&] {
             // The new record is a real node with proper links, so the only thing wrong is that a
             // text record has a child. Undo unlinks it before freeing it.
             LayoutNode *child = Box_NewNode(view, BOX_KIND_TEXT_RECORD, 0);
             NodeHeap_InsertBefore(heap, text_record, nullptr, child);
             return Corruption{text_record, [=] {
                                   NodeHeap_Unlink(heap, child);
                                   NodeHeap_FreeSubtree(heap, child);
                               }};
         }},
        {"a text record's box is not a text box",
         [&] { return set(text_record, &((TextRecord *)text_record)->box, &lines->node); }},
        {"a record's box word names a node without a style box",
         [&] {
             // Adds the offset of an element's style box to a line container's address. Going back
             // from that pointer to its node lands on the line container, which has no such box.
             auto *not_a_style_box = (LayoutBox *)((char *)&lines->node + offsetof(LayoutElementBox, box));
             return set(tree->root_record, &tree->root_record->record.box, not_a_style_box);
         }},
        {"a box has a negative size", [&] { return set(lines, &lines->height, -1); }},
        {"a box has a negative size", [&] { return set(root_box, &root_box->box.extent_width, -5); }},
        {"a box's layout word lies outside the coordinates",
         [&] { return set(cell, &cell->layout[PART_WORD_Y], (intptr_t)INT32_MAX + 1); }},
        {"an element box's inline root is not an inline box",
         [&] { return set(root_box, &root_box->inline_root, &lines->node); }},
        {"a line container's line list is not a line list", [&] { return set(lines, &lines->lines, &lines->node); }},
        {"a layer's box is not of its layer's box kind", [&] { return set(entry, &entry->box, &flow->node); }},
        {"a layer's block flow does not name the layer as owner",
         [&] { return set(top, &flow->owner, &float_entry->node); }},
        {"a layer's children are out of z-index order", [&] { return set(over, &over->z_index, -7); }},
        {"a layer's block flow is out of paint order", [&] { return set(&flow->node, &under->z_index, 1); }},
        {"a layer holds a box that is neither a layer nor its flow", [&] {
             // The next sibling is read before the unlink, because undo needs it to put the box
             // back in its old place.
             LayoutNode *moved = second, *after = Box_Next(view, second);
             NodeHeap_Unlink(heap, moved);
             NodeHeap_InsertBefore(heap, &top->node, nullptr, moved);
             return Corruption{moved, [=] {
                                   NodeHeap_Unlink(heap, moved);
                                   NodeHeap_InsertBefore(heap, body, after, moved);
                               }};
         }},
        {"an entry of a box not positioned follows a positioned one at z-index 0", [&] {
             LayoutLayer *a = nullptr;
             // Looks for two neighbouring entries at z-index 0 whose boxes are both not
             // positioned. Turning the first into a positioned one makes the second the offender,
             // so b is the box to be named.
             for (LayoutNode *c = Box_FirstChild(view, &top->node); c; c = Box_Next(view, c)) {
                 auto *b = (LayoutLayer *)c;
                 // The kind is tested before b's fields are read, since a block flow among the
                 // children is not a LayoutLayer.
                 if (a && Box_Kind(c) != BOX_KIND_BLOCK_FLOW && a->z_index == 0 && b->z_index == 0 &&
                     a->z_mode == Z_MODE_NOT_POSITIONED && b->z_mode == Z_MODE_NOT_POSITIONED)
                     return set(b, &a->z_mode, Z_MODE_AUTO);
                 // Forgetting the entry at the flow keeps a pair from being formed across it.
                 a = Box_Kind(c) == BOX_KIND_BLOCK_FLOW ? nullptr : b;
             }
             // The lambda must return a value, so it records the failure and hands back a change
             // that does nothing, which keeps the loop's undo call valid.
             ADD_FAILURE() << "no two entries of boxes not positioned follow each other\n" << BoxDump(view);
             return Corruption{nullptr, [] {}};
         }},
        {"the record root is not of the record root's kind",
         [&] { return set(tree->root, &tree->root->kind, record_kind); }},
        {"the record tree holds a node that is not a record",
         [&] { return set(text_record, &text_record->kind, BoxKind_Entry(BOX_KIND_TEXT, 0)); }},
        {"a block flow's band list is not a band list", [&] { return set(flow, &flow->bands, &lines->node); }},
        {"an overflow record has a negative side",
         [&] { return set(overflowing, &overflowing->overflow->top, -3); }},
        {"an overflow record keeps a farthest child that is not the box's child", [&] {
             auto *kept = (ElementOverflow *)overflowing->overflow;
             // Forces the kept sides as well, so the case does not depend on which sides layout
             // happened to mark. The two changes are undone in reverse order.
             Corruption a = set(overflowing, &kept->kept_sides, 0xfu);
             Corruption b = set(overflowing, &kept->reach_child[OVERFLOW_RIGHT], &lines->node);
             return Corruption{overflowing, [=] { b.undo(), a.undo(); }};
         }},
        {"a table grid has a negative count", [&] { return set(table, &grid->captionCount, -1); }},
        {"a table grid's array is smaller than its count",
         [&] { return set(table, &grid->rowCount, grid->rowCount * 4 + 4); }},
    };
    for (const Case &c : cases) {
        BoxTreeFault fault;
        // A fault found here would belong to an earlier case or to layout, and would make this
        // case's result meaningless, so the test stops.
        ASSERT_EQ(1, BoxTree_Check(view, &fault)) << BoxTreeFault_Text(fault) << " before: " << c.rule;
        Corruption broken = c.corrupt();
        EXPECT_EQ(0, BoxTree_Check(view, &fault)) << c.rule;
        // Comparing the text and then the box makes sure that the intended rule fired, not another
        // one upset by the same change. A null rule is turned into "" because a string cannot be
        // built from null.
        EXPECT_EQ(std::string(c.rule), fault.rule ? fault.rule : "") << BoxTreeFault_Text(fault);
        EXPECT_EQ(broken.box, fault.box) << c.rule;
        broken.undo();
        // Shows that the undo was complete. For the last case this is the only check of it.
        EXPECT_EQ(1, BoxTree_Check(view, &fault)) << BoxTreeFault_Text(fault) << " after undoing: " << c.rule;
    }
    // Matches the TableLayout_Build above and comes before the page is freed, while the table box
    // still exists.
    TableLayout_Release(table);
    Free(&run);
}

TEST_F(BoxTreeCheckTest, TheSwitchCatchesACorruptLinkAtTheNextBoxTreeEdit)
{
    Run run;
    Lay(&run);
    LayoutView *view = run.view();
    LayoutNode *root_box = Box_NodeOf(Layout_Tree(view)->root_record->record.box);
    LayoutNode *body = Box_FirstChild(view, root_box);
    while (body && Box_Kind(body) != BOX_KIND_ELEMENT)
        body = Box_Next(view, body);
    LayoutNode *second = Box_Next(view, Box_FirstChild(view, body));
    ASSERT_TRUE(body && second);

    // Switched on only after layout, so the edits below are the ones checked under this setting.
    BoxTreeChecks = CHECKS_EVERY_STEP;
    CheckFaultsKept = 1;   // to read the fault instead of stopping
    LayoutNode *fresh = Box_NewNode(view, BOX_KIND_ELEMENT, BOX_VARIANT_ANONYMOUS);
    ASSERT_NE(nullptr, fresh);
    // The control: an insert into a sound tree must leave no fault recorded.
    Box_Insert(view, body, nullptr, fresh);
    EXPECT_EQ(nullptr, BoxTreeFirstFault.rule) << BoxTreeFault_Text(BoxTreeFirstFault);

    // Written straight into the header, so no box tree edit takes place and nothing is noticed
    // yet.
    Corruption broken = set(second, &NodeHeap_Header(Layout_Heap(view), second)->parent, (void *)nullptr);
    Box_Insert(view, root_box, nullptr, fresh);   // a move: the check at entry finds the broken link
    EXPECT_EQ(std::string("a child's parent link is not its parent"),
              BoxTreeFirstFault.rule ? BoxTreeFirstFault.rule : "");
    EXPECT_EQ(second, BoxTreeFirstFault.box);
    broken.undo();
    // With the switch off, only the explicit check in Describe runs. Its clean result also shows
    // that the move left sound links behind once the parent link was restored.
    BoxTreeChecks = CHECKS_OFF;
    EXPECT_EQ("", Describe(view));
    EXPECT_EQ(std::string("a child's parent link is not its parent"),
              BoxTreeFirstFault.rule ? BoxTreeFirstFault.rule : "")
        << "the first fault is kept until the test clears it";
    Free(&run);
}

// The build the tests run in has the checks on as it starts, paced: edits
// on a corrupt tree stop the program within a round of the pace, naming
// the rule.
#if QV_CHECKS
TEST_F(BoxTreeCheckTest, ByDefaultACorruptLinkStopsTheProgramNamingTheRule)
{
    // In this style the death test's child process runs the test again from its start instead of
    // continuing from a bare fork, so the page is laid out there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Run run;
    Lay(&run);
    LayoutView *view = run.view();
    LayoutNode *root_box = Box_NodeOf(Layout_Tree(view)->root_record->record.box);
    LayoutNode *body = Box_FirstChild(view, root_box);
    while (body && Box_Kind(body) != BOX_KIND_ELEMENT)
        body = Box_Next(view, body);
    LayoutNode *second = body ? Box_Next(view, Box_FirstChild(view, body)) : nullptr;
    ASSERT_TRUE(body && second);
    LayoutNode *fresh = Box_NewNode(view, BOX_KIND_ELEMENT, BOX_VARIANT_ANONYMOUS);
    ASSERT_NE(nullptr, fresh);
    // Nothing in this test sets the switch, so this confirms the starting value that the death
    // below depends on.
    ASSERT_EQ(CHECKS_PACED, BoxTreeChecks);
    // The statement runs in the child process, so this process keeps a sound tree and needs no
    // undo before Free. Paced checks do not run at every edit, so the loop makes block_count + 1
    // of them: with 100 blocks, 101 inserts. Alternating between root_box and body makes each one
    // a real move of the same box.
    EXPECT_DEATH(
        {
            set(second, &NodeHeap_Header(Layout_Heap(view), second)->parent, (void *)nullptr);
            for (int64_t i = 0; i <= Layout_Tree(view)->heap.block_count; i++)
                Box_Insert(view, i % 2 ? body : root_box, nullptr, fresh);
        },
        "box tree check failed: a child's parent link is not its parent");
    Free(&run);
}
#endif

}  // namespace

