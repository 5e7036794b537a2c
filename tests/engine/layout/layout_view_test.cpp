// layout_view_test.cpp: the style steps of a record by its record code,
// what the root, captions and line breaks get, subtree rebuilds with blink
// records, and style changes by level.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "support/box_page.h"
#include "support/display_host.h"
#include "support/test_host.h"
#include "support/box_tree_checks.h"

namespace {

// What the recording stand-ins saw.
struct Seen {
    // Names in the order the steps ran. The replaced and control-inline steps carry their type as
    // well, as in "replaced 25", so both expected lists and fail must be written in that form.
    std::vector<std::string> steps;
    std::string fail;                 // a step name answering 0
    int blink_gets = 0;
    int finds = 0;
    // The one record find_blink hands out, whatever the node. A test can fill it before a build
    // and read afterwards what the build wrote.
    LayoutBlinkRecord blink{};
    std::vector<ViewRect> invalidated;
    int paints = 0;
    int dirty = 0;
    int resets = 0;
    int extent_changed = 0;
    int rebuild_answer = -1;          // -1: no rebuild hook
    int rebuilds = 0;
    int flushes = 0;
};
Seen *g_seen = nullptr;
// The default control description, kept for tests that wrap it.
void (*const saved_describe)(LayoutView *, FormControl *, intptr_t *) = LayoutBuildStandIns.describe_control;

// The build takes this answer as the step's result: 1 in general, 0 for the step named in fail.
// The name is logged before the comparison, so a failing step is still in the list.
int record_step(LayoutView *, RecordNode *, int32_t step, int32_t type)
{
    std::string name = LayoutStyleStep_Name(step);
    if (step == STYLE_STEP_REPLACED || step == STYLE_STEP_CONTROL_INLINE)
        name += " " + std::to_string(type);
    g_seen->steps.push_back(name);
    return name != g_seen->fail;
}
// Answers success without making a record; the tests count how often one was asked for.
int get_blink(LayoutView *, LayoutNode *)
{
    g_seen->blink_gets++;
    return 1;
}
LayoutBlinkRecord *find_blink(LayoutView *, LayoutNode *)
{
    g_seen->finds++;
    return &g_seen->blink;
}
void invalidate(LayoutView *, const ViewRect *rect) { g_seen->invalidated.push_back(*rect); }
void paint_view(LayoutView *) { g_seen->paints++; }
void mark_dirty(LayoutView *, RecordNode *) { g_seen->dirty++; }
// The same rectangle for any record. Tests can tell by its width of 3 that a rectangle came from
// here, but not which state of the box it stands for, so invalidations are checked by number.
int subtree_rect(LayoutView *, RecordNode *, ViewRect *rect)
{
    *rect = ViewRect{1, 2, 3, 4};
    return 1;
}
// The test chooses through extent_changed whether a moved box is reported to have changed the
// extent of the view.
int extent(LayoutView *) { return g_seen->extent_changed; }
void reset_controls(LayoutView *) { g_seen->resets++; }
// Installed by the style change test alone, and only for cases whose answer is 0 or 1. With -1 the
// table entry is null and this function is not reached.
int rebuild(LayoutView *, void *)
{
    g_seen->rebuilds++;
    return g_seen->rebuild_answer;
}
void flush(LayoutView *) { g_seen->flushes++; }

// Replaces the later calls of box tree and layout build with recorders, over a fresh page for each
// test. Real style steps still run unless a test sets LayoutStyleStep_Hook itself.
class LayoutViewTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        BoxTreeChecks_Begin();
        ASSERT_TRUE(BoxPage_Init(&page_));
        // Both tables are global, so they are copied before the first entry is replaced. Without
        // the copy the next test would inherit recorders that point through a null g_seen.
        saved_ = BoxTreeStandIns;
        saved_build_ = LayoutBuildStandIns;
        g_seen = &seen_;
        LayoutBuildStandIns.get_blink = get_blink;
        LayoutBuildStandIns.find_blink = find_blink;
        LayoutBuildStandIns.compute_extent = extent;
        LayoutBuildStandIns.reset_controls = reset_controls;
        LayoutBuildStandIns.flush_repaint = flush;
        BoxTreeStandIns.invalidate_rect = invalidate;
        BoxTreeStandIns.paint_view = paint_view;
        BoxTreeStandIns.mark_lines_dirty = mark_dirty;
        BoxTreeStandIns.subtree_rect = subtree_rect;
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        // Tests set the hook and leave it set; clearing it here keeps it from recording in the
        // next test.
        LayoutStyleStep_Hook = nullptr;
        BoxTreeStandIns = saved_;
        LayoutBuildStandIns = saved_build_;
        g_seen = nullptr;
        // The page goes after the tables are restored, so whatever freeing it calls cannot land in
        // a recorder once g_seen is null.
        BoxPage_Free(&page_);
        EngineTest::TearDown();
    }
    LayoutView *view() { return &page_.view; }
    BoxPage page_;
    Seen seen_;
    BoxTreeLaterCalls saved_;
    LayoutBuildLaterCalls saved_build_;
};

// The steps of every record code, in order.
TEST_F(LayoutViewTest, StepsByRecordCode)
{
    const std::string n = "node", t = "text", tc = "text-of-content";
    // Plain forms are written out here; the wrapped forms of codes 7, 21, 25, 29 and 33 are added
    // by the loop below. A step missing from a list, or one too many, fails the whole comparison.
    std::map<int32_t, std::vector<std::string>> expected = {
        {1, {"root", "decoration", t}},
        {2, {n, "block-geometry", t, "code2-geometry"}},
        {3, {n, "block-geometry", t, "code3-geometry"}},
        {4, {n, "code4-decoration", t, "code4-geometry"}},
        {5, {n, t, "block-geometry", "block-inline", "block-inline-finish"}},
        {6, {n, "inline-text"}},
        {7, {n, "replaced 25", "replaced-inline"}},
        {29, {n, "replaced 25", "replaced-inline"}},
        {11, {n, t, "table", "code11-geometry"}},
        {12, {n, "block-inline", "table-part", t, "table", "block-inline-finish", "table-row-geometry"}},
        {13, {n, "table-part", t, "table", "table-row-geometry"}},
        {14, {n, "table-part", t, "table", "code14-geometry"}},
        {15, {n, "code15-geometry", t}},
        {16, {n}},
        {17, {n}},
        {18, {n, "code18-lead", t, "code18-geometry"}},
        {21, {n, "replaced 27", "control-inline 27"}},
        {25, {"control", "replaced 26", "control-inline 26"}},
        {33, {n, "replaced 9", "control-inline 9"}},
        {37, {n, "marquee", t, "marquee-geometry", "marquee-finish"}},
        {38, {n, "marquee", t, "code38-geometry", "marquee-finish"}},
        {39, {n, "marquee", t, "marquee-geometry", "marquee-finish"}},
        {40, {n}},
    };
    // The wrapped families: decoration, replaced, geometry (not for the
    // positioned form), inline step, and for the positioned form finish,
    // which places the block around the box by the size the inline step
    // gave it.
    struct Family {
        // Code of the family's plain form. The wrapped forms follow it directly: 21 gives 22, 23
        // and 24, of which 23, the second, is the positioned one.
        int32_t first;
        std::string head;
        int32_t type;
        std::string inline_step;
    } families[] = {{7, n, 25, "replaced-inline"}, {29, n, 25, "replaced-inline"},
                    {21, n, 27, "control-inline"}, {25, "control", 26, "control-inline"},
                    {33, n, 9, "control-inline"}};
    for (const Family &f : families)
        for (int32_t form = 1; form <= 3; form++) {
            // Must match the text record_step makes, a step name, a space and the type.
            std::string replaced = "replaced " + std::to_string(f.type);
            // record_step adds the type to control-inline but not to replaced-inline, so families
            // 7 and 29 keep the bare name.
            std::string inline_step =
                f.inline_step == "control-inline" ? f.inline_step + " " + std::to_string(f.type) : f.inline_step;
            // For code 22 this gives node, text-of-content, replaced-decoration, replaced 27,
            // replaced-geometry, control-inline 27. For 23 replaced-geometry drops out and finish
            // comes last, after the inline step whose size it needs.
            expected[f.first + form] =
                form == 2 ? std::vector<std::string>{f.head, tc, "replaced-decoration", replaced, inline_step, "finish"}
                          : std::vector<std::string>{f.head, tc, "replaced-decoration", replaced, "replaced-geometry",
                                                     inline_step};
        }
    // These codes run no step at all, and the build still answers 1: a code without steps is not
    // an error.
    for (int32_t code : {0, 19, 20, 41, 42, 43, 44, 45, 200})
        expected[code] = {};

    LayoutStyleStep_Hook = record_step;
    // One record serves for all the codes, since just its code is changed between builds. With the
    // hook in place the steps are logged by name, so the record needs no box that fits the code.
    RecordNode *record = Layout_CreateStyleRecord(view(), nullptr);
    ASSERT_NE(nullptr, record);
    for (const auto &[code, steps] : expected) {
        // The list grows across builds; without this the second code would be compared with the
        // steps of the first as well.
        seen_.steps.clear();
        record->record.code = code;
        EXPECT_EQ(1, LayoutView_BuildNode(view(), record)) << code;
        EXPECT_EQ(steps, seen_.steps) << "code " << code;
    }
}

// A failing step ends the build with 0, except the text step of codes 5, 15 and 18.
TEST_F(LayoutViewTest, FailingStepsEndTheBuild)
{
    // With code 2 a failing text step is the third of four, so the build answers 0 and
    // code2-geometry does not run. With code 5 the text step fails too, but the build goes on
    // through block-geometry, block-inline and block-inline-finish: five steps and answer 1.
    struct Case {
        int32_t code;
        std::string fail;
        int answer;
        size_t steps;   // run, the failing one included
    } cases[] = {
        {2, "text", 0, 3}, {5, "text", 1, 5}, {15, "text", 1, 3}, {18, "text", 1, 4},
        {18, "code18-lead", 0, 2}, {6, "node", 0, 1}, {1, "root", 0, 1}, {26, "control", 0, 1},
        {40, "node", 0, 1},
    };
    LayoutStyleStep_Hook = record_step;
    RecordNode *record = Layout_CreateStyleRecord(view(), nullptr);
    ASSERT_NE(nullptr, record);
    for (const Case &c : cases) {
        seen_.steps.clear();
        seen_.fail = c.fail;
        record->record.code = c.code;
        EXPECT_EQ(c.answer, LayoutView_BuildNode(view(), record)) << c.code << " " << c.fail;
        // The count separates a build that stopped from one that ran on and merely returned the
        // failure.
        EXPECT_EQ(c.steps, seen_.steps.size()) << c.code << " " << c.fail;
    }
}

// A list item's marker step runs only when its marker exists and its content has a child.
TEST_F(LayoutViewTest, ListMarkerStepWithMarker)
{
    RecordNode *body = BoxPage_Body(&page_);
    ASSERT_NE(nullptr, body);
    RecordNode *item = BoxPage_Element(&page_, body, "display: list-item");
    ASSERT_NE(nullptr, item);
    auto *box = (LayoutElementBox *)Box_NodeOf(item->record.box);
    ASSERT_EQ(BOX_KIND_ELEMENT, Box_Kind(box));
    // The builder made the marker item: its inline box is the content's first child.
    EXPECT_EQ(ELEMENT_LIST_ITEM | ELEMENT_MARKER, box->flags & (ELEMENT_LIST_ITEM | ELEMENT_MARKER));
    // The second condition for the marker step, checked here so that the flag is the one thing
    // that differs between the two builds below.
    ASSERT_NE(nullptr, Box_FirstChild(view(), box->inline_root));
    // Set after the item is made, so steps run while building the element are not in the recorded
    // list.
    LayoutStyleStep_Hook = record_step;
    ASSERT_EQ(1, LayoutView_BuildNode(view(), item));
    // The marker step comes after the text step and before the closing geometry step.
    EXPECT_EQ((std::vector<std::string>{"node", "block-geometry", "text", "list-marker", "code2-geometry"}),
              seen_.steps);
    // Without the marker flag the step is left out.
    box->flags &= ~ELEMENT_MARKER;
    seen_.steps.clear();
    ASSERT_EQ(1, LayoutView_BuildNode(view(), item));
    EXPECT_EQ((std::vector<std::string>{"node", "block-geometry", "text", "code2-geometry"}), seen_.steps);
    // Put back so that the checks and the freeing in TearDown meet the box as the builder left it.
    box->flags |= ELEMENT_MARKER;
}

TEST_F(LayoutViewTest, RootGetsWhiteUnlessTopFrameOfUnsetClass)
{
    ViewportDefaults unset = {VIEWPORT_DEFAULT_TOP_UNSET, 0}, plain = {0, 0};
    // A frame counts as top when it has no parent. The zeroed top frame has none; child gets one
    // below.
    DocumentFrame parent{}, top{}, child{};
    child.parent = &parent;
    struct Case {
        const char *name;
        const ViewportDefaults *defaults;
        DocumentFrame *frame;
        std::string css;
        uint32_t color;
    } cases[] = {
        {"no background", &plain, &top, "display: block", BACKGROUND_WHITE},
        {"top frame, unset class", &unset, &top, "display: block", BACKGROUND_UNSET},
        {"child frame, unset class", &unset, &child, "display: block", BACKGROUND_WHITE},
        {"no frame, unset class", &unset, nullptr, "display: block", BACKGROUND_WHITE},
        {"own background", &unset, &top, "display: block; background-color: #102030", 0x102030},
    };
    for (const Case &c : cases) {
        // Each case needs its own viewport, frame and body style in place from the start, so it
        // gets its own page and leaves page_ alone.
        BoxPage page;
        ASSERT_TRUE(BoxPage_Init(&page));
        Viewport vp{};
        vp.defaults = c.defaults;
        vp.view_width = 640;
        vp.view_height = 480;
        // A start colour that is neither white nor the 0x102030 of the last case, so a build that
        // left the field untouched would be noticed there.
        vp.background = 0x123456;
        // Attached before the body is made, so that everything built for this page sees the same
        // viewport and frame.
        page.view.viewport = &vp;
        page.view.frame = c.frame;
        RecordNode *body = BoxPage_Body(&page, c.css);
        ASSERT_NE(nullptr, body) << c.name;
        // The css went in with the body, but the record built is the tree's root: its step sets
        // the viewport's background.
        RecordNode *root = Layout_Tree(&page.view)->root_record;
        ASSERT_EQ(RECORD_CODE_ROOT, root->record.code);
        ASSERT_EQ(1, LayoutView_BuildNode(&page.view, root)) << c.name;
        EXPECT_EQ(c.color, vp.background) << c.name;
        auto *box = (LayoutElementBox *)Box_NodeOf(root->record.box);
        EXPECT_EQ(ELEMENT_ROOT_STYLED, box->flags & ELEMENT_ROOT_STYLED);
        EXPECT_EQ(640, box->content_width);
        // The viewport's width lands in the box itself, its height in the computed block geometry
        // record, so the two are read from different places.
        const ComputedRecord *g = ComputedRecord_Get(&Layout_Tree(&page.view)->style,
                                                     box->box.records[COMPUTED_BLOCK_GEOMETRY], COMPUTED_BLOCK_GEOMETRY);
        EXPECT_EQ(480, g->block.height) << c.name;
        // vp is local to this pass, so the page lets go of it before being freed.
        page.view.viewport = nullptr;
        BoxPage_Free(&page);
    }
}

TEST_F(LayoutViewTest, LineBreakClearWord)
{
    RecordNode *body = BoxPage_Body(&page_);
    ASSERT_NE(nullptr, body);
    struct Case {
        std::string css;
        uint32_t clear;
    } cases[] = {{"", CSS_KW_NONE}, {"clear: left", CSS_KW_LEFT}, {"clear: both", CSS_KW_BOTH}};
    for (const Case &c : cases) {
        RecordNode *br = nullptr;
        InsertHint hint = {};
        // The break starts with clear: right, a value no case expects, so the build below has to
        // write the word anew, also when the new style has no clear at all and the answer is none.
        ASSERT_EQ(1, Layout_AttachStyle(view(), &body->node, nullptr, BoxPage_List(&page_, "clear: right"), &br));
        // Whatever its name says, this call gives br a line break here; the code and kind are
        // checked next.
        ASSERT_EQ(1, Box_CreateListMarker(view(), body, &hint, &br));
        ASSERT_EQ(RECORD_CODE_LINE_BREAK, br->record.code);
        auto *line_break = (LayoutLineBreak *)Box_NodeOf(br->record.box);
        ASSERT_EQ(BOX_KIND_LINE_BREAK, Box_Kind(line_break));
        EXPECT_EQ(CSS_KW_RIGHT, line_break->clear);
        StylePropertyList *list = BoxPage_List(&page_, c.css);
        // Changes the declared style alone. The clear word in the box follows at the next build,
        // which is what the case looks at.
        ASSERT_EQ(1, StyleRef_Assign(&br->record.style.declared, &list, &page_.style.store));
        ASSERT_EQ(1, LayoutView_BuildNode(view(), br));
        EXPECT_EQ(c.clear, line_break->clear) << c.css;
    }
}

TEST_F(LayoutViewTest, CaptionAvailableWidthNeverNegative)
{
    RecordNode *body = BoxPage_Body(&page_);
    ASSERT_NE(nullptr, body);
    RecordNode *table = BoxPage_Element(&page_, body, "display: table");
    ASSERT_NE(nullptr, table);
    RecordNode *caption = BoxPage_Element(&page_, table, "display: table-caption");
    ASSERT_NE(nullptr, caption);
    ASSERT_EQ(RECORD_CODE_CAPTION, caption->record.code);
    // The table's record leads to the box whose width the caption step reads as the space
    // available.
    LayoutBox *wrapper = table->record.box;
    auto *box = (LayoutElementBox *)Box_NodeOf(caption->record.box);
    for (int32_t width : {-1, 0, 150}) {
        wrapper->width = width;
        // Differs from each expected result, so the width must really be written, including the 0.
        box->content_width = 77;
        ASSERT_EQ(1, LayoutView_BuildNode(view(), caption));
        // A width of -1 gives 0, while 0 and 150 pass through unchanged.
        EXPECT_EQ(width < 0 ? 0 : width, box->content_width) << width;
    }
}

TEST_F(LayoutViewTest, BlinkStartAsksOnceForARecord)
{
    RecordNode *body = BoxPage_Body(&page_);
    ASSERT_NE(nullptr, body);
    RecordNode *span = BoxPage_Element(&page_, body, "display: inline");
    ASSERT_NE(nullptr, span);
    ASSERT_EQ(RECORD_CODE_INLINE, span->record.code);
    // The starting state: the flag asked for further down must come from the new style and not
    // from the way the span was made.
    EXPECT_EQ(0u, LayoutRecord_DecorationFlags(view(), span, 0, 1) & DECORATION_BLINK);
    StylePropertyList *blink = BoxPage_List(&page_, "display: inline; text-decoration: blink");
    ASSERT_EQ(1, StyleRef_Assign(&span->record.style.declared, &blink, &page_.style.store));
    // Neither 0 nor 1, so the check shows that the build wrote an answer.
    int changed = -1;
    // Built from the body, so the walk has to find the changed span below it. changed is 1 for
    // this build, the one that asks for a blink record.
    ASSERT_EQ(1, LayoutView_BuildSubtree(view(), &body->node, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ(1, seen_.blink_gets);
    EXPECT_EQ(DECORATION_BLINK, LayoutRecord_DecorationFlags(view(), span, 0, 1) & DECORATION_BLINK);
    // Still blinking: no new record.
    ASSERT_EQ(1, LayoutView_BuildSubtree(view(), &body->node, &changed));
    EXPECT_EQ(0, changed);
    // The count stays at 1 because the span already carried the blink flag from the build before.
    EXPECT_EQ(1, seen_.blink_gets);
    // Stopped flag survives a rebuild while the text still blinks.
    LayoutView_SetBlinkStopped(view(), &body->node, DECORATION_BLINK_STOPPED);
    ASSERT_EQ(1, LayoutView_BuildSubtree(view(), &body->node, &changed));
    EXPECT_EQ(DECORATION_BLINK_STOPPED, LayoutRecord_DecorationFlags(view(), span, 0, 1) & DECORATION_BLINK_STOPPED);
    // Blinking ends: the record goes stale.
    StylePropertyList *plain = BoxPage_List(&page_, "display: inline");
    ASSERT_EQ(1, StyleRef_Assign(&span->record.style.declared, &plain, &page_.style.store));
    // Filled in beforehand so that the clearing of the rectangle can be seen.
    seen_.blink.rect = ViewRect{5, 5, 5, 5};
    ASSERT_EQ(1, LayoutView_BuildSubtree(view(), &body->node, &changed));
    // The end of blinking is not reported through changed; it shows in the record, which is looked
    // up once, marked stale and given an empty rectangle.
    EXPECT_EQ(0, changed);
    EXPECT_EQ(1, seen_.finds);
    EXPECT_EQ(BLINK_STALE, seen_.blink.state & BLINK_STALE);
    EXPECT_EQ(0, seen_.blink.rect.width);
}

TEST_F(LayoutViewTest, StyleChangesByLevel)
{
    // What is done grows with the level of the change. A repaint invalidates one rectangle; a move
    // invalidates two, or paints the whole view if the extent changed; a relayout marks lines
    // dirty. A rebuild asks the hook first: with answer 1, or without a hook, lines are marked
    // dirty, and with answer 0 nothing further happens.
    struct Case {
        const char *name;
        std::string before, after;
        int extent;
        int rebuild;           // the hook's answer, -1 none
        size_t invalidated;
        int paints, dirty, rebuilds;
    } cases[] = {
        {"same", "color: red", "color: red", 0, -1, 0, 0, 0, 0},
        {"repaint", "color: red", "color: blue", 0, -1, 1, 0, 0, 0},
        {"move, same extent", "position: relative; top: 1px", "position: relative; top: 9px", 0, -1, 2, 0, 0, 0},
        {"move, new extent", "position: relative; top: 1px", "position: relative; top: 9px", 1, -1, 0, 1, 0, 0},
        {"relayout", "width: 10px", "width: 20px", 0, -1, 0, 0, 1, 0},
        {"rebuild without hook", "display: block", "display: inline", 0, -1, 0, 0, 1, 0},
        {"rebuild hook goes on", "display: block", "display: inline", 0, 1, 0, 0, 1, 1},
        {"rebuild hook stops", "display: block", "display: inline", 0, 0, 0, 0, 0, 1},
    };
    RecordNode *body = BoxPage_Body(&page_);
    ASSERT_NE(nullptr, body);
    for (const Case &c : cases) {
        RecordNode *div = BoxPage_Element(&page_, body, c.before);
        ASSERT_NE(nullptr, div) << c.name;
        // Making the element may itself call the recorders, so counts start again here. The two
        // answers must be set after this line, since it resets them too.
        seen_ = Seen();
        seen_.extent_changed = c.extent;
        seen_.rebuild_answer = c.rebuild;
        // A null entry stands for "no hook", which differs from a hook answering 0: the change
        // then falls back to marking lines dirty.
        LayoutBuildStandIns.rebuild = c.rebuild < 0 ? nullptr : ::rebuild;
        StylePropertyList *list = BoxPage_List(&page_, c.after);
        ASSERT_EQ(1, LayoutView_ApplyStyleChange(view(), nullptr, div, &list, 1)) << c.name;
        // The record holds the very list passed in, not a copy, and takes it even when the values
        // are the same as before.
        EXPECT_EQ(list, div->record.style.declared) << c.name;
        EXPECT_EQ(c.invalidated, seen_.invalidated.size()) << c.name;
        EXPECT_EQ(c.paints, seen_.paints) << c.name;
        EXPECT_EQ(c.dirty, seen_.dirty) << c.name;
        EXPECT_EQ(c.rebuilds, seen_.rebuilds) << c.name;
    }
}

TEST_F(LayoutViewTest, MergeStyleChange)
{
    RecordNode *body = BoxPage_Body(&page_);
    ASSERT_NE(nullptr, body);
    RecordNode *div = BoxPage_Element(&page_, body, "position: relative; top: 1px");
    ASSERT_NE(nullptr, div);
    StylePropertyList *moved = BoxPage_List(&page_, "position: relative; top: 5px");
    int32_t level = 0;
    uint32_t flags = 0;
    // Called without a rectangle to fill. The same sort of change, a new top on a relative box,
    // then comes back as a relayout; with a rectangle, as below, it stays a move.
    ASSERT_EQ(1, LayoutView_MergeStyleChange(view(), div, &moved, &level, &flags, nullptr));
    EXPECT_EQ(CHANGE_RELAYOUT, level);
    EXPECT_EQ(moved, div->record.style.declared);
    StylePropertyList *again = BoxPage_List(&page_, "position: relative; top: 7px");
    ViewRect rect = {};
    // The level is read as well as written, so it has to be lowered again or the relayout from the
    // first merge would be kept.
    level = 0;
    ASSERT_EQ(1, LayoutView_MergeStyleChange(view(), div, &again, &level, &flags, &rect));
    EXPECT_EQ(CHANGE_MOVE, level);
    // The width subtree_rect answers, so the rectangle was taken from the box's subtree.
    EXPECT_EQ(3, rect.width);
    // The caller's level is kept when higher.
    StylePropertyList *same = again;
    // Merging the list already in place brings no change of its own, so a rebuild asked for by an
    // earlier merge must come out as it went in.
    level = CHANGE_REBUILD;
    ASSERT_EQ(1, LayoutView_MergeStyleChange(view(), div, &same, &level, &flags, &rect));
    EXPECT_EQ(CHANGE_REBUILD, level);
}

// Control style: a form control's widget gets the element's colours and
// font when they changed and it accepts them; after a new font the control
// is described again and its size asked of the widget.
TEST_F(LayoutViewTest, ControlStyleMessagesToTheWidget)
{
    // Recorded calls and prepared answers are both looked up by slot number.
    const size_t set = HOST_SLOT(set_control_property), get = HOST_SLOT(get_control_property);
    // Messages 14 and 15 carry the colours and the font, 16 asks for the size. A refusing widget
    // gets both 14 and 15 but is not asked for a size, as no new font was accepted.
    struct Case {
        const char *name;
        bool widget;
        intptr_t accepts;                   // set_control_property's answer
        intptr_t answers;                   // get_control_property's answer
        std::vector<intptr_t> codes;        // messages sent, in order (16 asked)
        bool stored;                        // colours and font kept in the control
        int32_t width;                      // the control's size afterwards
    } cases[] = {
        {"accepted", true, 1, 1, {14, 15, 16}, true, 120},
        {"size not answered", true, 1, 0, {14, 15, 16}, true, -1},
        {"refused", true, 0, 1, {14, 15}, false, -1},
        {"no widget", false, 1, 1, {}, false, -1},
    };
    for (const Case &c : cases) {
        RecordingDisplayHost host;
        host.answers[set] = c.accepts;
        host.answers[get] = c.answers;
        host.control_width = 120;
        host.control_height = 24;
        // Messages reach the recording host by way of view, frame, window and display record, so
        // the whole chain is put together before the control is built.
        BrowserWindow window{};
        window.display_record = &host.array;
        DocumentFrame frame{};
        frame.window = &window;
        page_.view.frame = &frame;
        // A recognisable value, expected again as the parent in the control's description.
        page_.view.view_context = (void *)0x77;
        // The description the control was measured with.
        static std::vector<intptr_t> described;
        // The vector is static because the lambda below must capture nothing to convert to a
        // function pointer. It therefore outlives the case and has to be emptied.
        described.clear();
        LayoutBuildStandIns.describe_control = [](LayoutView *v, FormControl *fc, intptr_t *d) {
            // The default fills the array first; copying it before that would record nothing of
            // use.
            saved_describe(v, fc, d);
            described.assign(d, d + CONTROL_DESCRIPTION_ROOM);
        };

        RecordNode *body = BoxPage_Body(&page_);
        ASSERT_NE(nullptr, body);
        FormControl control{};
        control.kind = CONTROL_TEXT;
        control.companion = 106;
        control.widget = c.widget ? (void *)0x5150 : nullptr;
        // -1 stands for a size not yet measured, and is what remains when the widget gives no
        // answer.
        control.size[0] = control.size[1] = control.size[2] = control.size[3] = -1;
        RecordNode *r = nullptr;
        // The style comes first: this call makes the record r, and the form control is then
        // created for it.
        ASSERT_EQ(1, Layout_AttachStyle(view(), &body->node, nullptr,
                                        BoxPage_List(&page_, "display: inline; color: #102030; "
                                                             "background-color: #405060"),
                                        &r));
        InsertHint hint = {};
        ASSERT_EQ(1, Box_CreateFormControl(view(), body, &hint, r, &control, RECORD_CODE_CONTROL)) << c.name;
        ASSERT_EQ(RECORD_CODE_CONTROL, r->record.code);
        ASSERT_EQ(1, LayoutView_BuildNode(view(), r)) << c.name;

        // The style step's messages come first; the box's layout step then
        // reads and sets the widget's size, overflow and alignment.
        auto style_message = [](const HostCall &call) {
            return call.words[1] != WIDGET_PROPERTY_SIZE && call.words[1] != WIDGET_PROPERTY_OVERFLOW &&
                   call.words[1] != WIDGET_PROPERTY_TEXT_ALIGN;
        };
        std::vector<intptr_t> codes;
        size_t style_gets = 0;
        for (const HostCall &call : host.calls)
            if ((call.slot == set || call.slot == get) && style_message(call)) {
                // In a recorded call word 0 is the widget, word 1 the message code, and the
                // message's own values follow.
                codes.push_back(call.words[1]);
                style_gets += call.slot == get;
            }
        EXPECT_EQ(c.codes, codes) << c.name;
        auto sets = host.of(set);
        // Without a widget nothing is sent, and indexing the calls would run past the end.
        if (!sets.empty()) {
            EXPECT_EQ((std::vector<intptr_t>{0x5150, 14, 0x102030, 0x405060, 0}), sets[0].words) << c.name;
            EXPECT_EQ(15, sets[1].words[1]);
            EXPECT_NE(0, sets[1].words[2]) << "the element's host font";
        }
        if (c.stored) {
            EXPECT_EQ(0x102030u, control.colour) << c.name;
            EXPECT_EQ(0x405060u, control.background) << c.name;
            // The font kept is the same handle that was sent with message 15.
            EXPECT_EQ((void *)host.of(set)[1].words[2], control.font) << c.name;
            ASSERT_EQ(1u, style_gets);
            // Described with the stored colours and the new font.
            EXPECT_EQ(CONTROL_TEXT, described[DESCRIBE_TYPE]);
            EXPECT_EQ(106, described[DESCRIBE_CHARSET]);
            EXPECT_EQ(0x77, described[DESCRIBE_PARENT]);
            EXPECT_EQ((intptr_t)control.font, described[DESCRIBE_FONT]);
            EXPECT_EQ((intptr_t)&control, described[DESCRIBE_CONTROL]);
            EXPECT_EQ(0x102030, described[DESCRIBE_COLOUR]);
            EXPECT_EQ(0x405060, described[DESCRIBE_BACKGROUND]);
        } else {
            // The control keeps the zeros it was initialised with: what the widget did not accept
            // is not stored.
            EXPECT_EQ(0u, control.colour) << c.name;
            EXPECT_EQ(nullptr, control.font) << c.name;
            EXPECT_TRUE(described.empty()) << c.name;
        }
        // size holds two width and height pairs. An accepted font leaves 120 in elements 0 and 2
        // and 24 in element 3; otherwise they stay -1.
        EXPECT_EQ(c.width, control.size[0]) << c.name;
        EXPECT_EQ(c.width, control.size[2]) << c.name;
        EXPECT_EQ(c.width < 0 ? -1 : 24, control.size[3]) << c.name;

        // Built again with nothing changed: what was kept is not sent again.
        host.calls.clear();
        ASSERT_EQ(1, LayoutView_BuildNode(view(), r));
        size_t again = 0;
        for (const HostCall &call : host.of(set))
            again += style_message(call);
        // Stored values are compared and found unchanged, so nothing is sent. A refused pair was
        // not stored, still counts as changed, and both messages go out again: 2. Without a widget
        // it is 0.
        EXPECT_EQ(c.stored || !c.widget ? 0u : 2u, again) << c.name;

        LayoutBuildStandIns.describe_control = saved_describe;
        // frame, window, host and control are local to this pass while page_ lives on, so the page
        // lets go of the frame and is then replaced, together with the box made for the control.
        page_.view.frame = nullptr;
        BoxPage_Free(&page_);
        // Needed after the last case too, because TearDown frees page_ once more.
        ASSERT_TRUE(BoxPage_Init(&page_));
    }
}

// Measuring: the widget's answer goes into both size pairs; 1 only when
// it differs from the size before.
TEST_F(LayoutViewTest, MeasureControlKeepsTheWidgetsAnswer)
{
    RecordingDisplayHost host;
    host.answers[HOST_SLOT(get_control_property)] = 1;
    BrowserWindow window{};
    window.display_record = &host.array;
    DocumentFrame frame{};
    frame.window = &window;
    page_.view.frame = &frame;
    FormControl control{};
    control.widget = (void *)0x99;
    control.size[0] = control.size[1] = control.size[2] = control.size[3] = -1;
    // Its contents do not matter here; the address must arrive as the last word of the size
    // message.
    intptr_t description[CONTROL_DESCRIPTION_ROOM] = {};
    // The steps share one control, so their order matters. The second 80 by 20 reports no change
    // because the first stored it, and the last expects 80 by 30 left over from the third.
    struct Step {
        int32_t width, height;
        intptr_t answer;
        int changed;
        int32_t size[4];
    } steps[] = {
        {80, 20, 1, 1, {80, 20, 80, 20}},
        {80, 20, 1, 0, {80, 20, 80, 20}},
        {80, 30, 1, 1, {80, 30, 80, 30}},
        {10, 10, 0, 0, {80, 30, 80, 30}},   // not answered: nothing kept
    };
    for (const Step &s : steps) {
        host.control_width = s.width;
        host.control_height = s.height;
        host.answers[HOST_SLOT(get_control_property)] = s.answer;
        // SetUp leaves this entry of the table alone, so the default function is what runs.
        EXPECT_EQ(s.changed, LayoutBuildStandIns.measure_control(view(), &control, description));
        EXPECT_EQ((std::vector<int32_t>(s.size, s.size + 4)), std::vector<int32_t>(control.size, control.size + 4));
        // The question is put to the widget each time, also when the size turns out the same or no
        // answer comes.
        EXPECT_EQ((std::vector<intptr_t>{0x99, CONTROL_MESSAGE_PREFERRED_SIZE, (intptr_t)description}),
                  host.calls.back().words);
    }
    // frame is local to the test, while page_ is freed later, in TearDown.
    page_.view.frame = nullptr;
}

}  // namespace
