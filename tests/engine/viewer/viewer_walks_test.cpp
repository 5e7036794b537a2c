// viewer_walks_test.cpp: the viewer's time slices on the frozen test clock
// (budgets, one cycle a step, the wait answer), and pages fed in pieces
// giving the same boxes as fed whole, with boxes before the last piece.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "support/core_host.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "support/viewer_run.h"

namespace {

// A file that cannot be opened gives an empty string and no error, so callers check for that
// first. Binary mode keeps the bytes as stored, which matters because tests cut the page at byte
// positions.
std::string ReadData(const std::string &name)
{
    std::ifstream in(TestPaths_Data() + "/viewer/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Handlers that count and let time pass.
int gResourceCalls = 0;
// Each call moves the test clock by one millisecond, so the time a walk has used equals the number
// of handler calls. Returning 0 lets the walk go on.
int32_t counting_resource(DocumentViewer *, void *)
{
    gResourceCalls++;
    TestHost_AdvanceMs(1);
    return 0;
}

void *gWaitNode = nullptr;      // the style walk answers -2 on entering it while gHolding
bool gHolding = false;
// Counts how often the wait node is offered, whether or not it is being held.
int gOffers = 0;
std::vector<void *> gBoxOpened;
// While holding, the node is refused before Viewer_StyleEnter sees it. Other nodes, and this one
// after release, go through to the real handler, so the rest of the page is styled as usual.
int32_t waiting_style_enter(DocumentViewer *v, void *node)
{
    if (node == gWaitNode) {
        gOffers++;
        if (gHolding)
            return -2;
    }
    return Viewer_StyleEnter(v, node);
}
// Notes the node and passes it on, so the walk still makes its boxes.
int32_t recording_box_open(DocumentViewer *v, void *node)
{
    gBoxOpened.push_back(node);
    return Viewer_BoxOpen(v, node);
}

class ViewerWalkTest : public CoreTest {
protected:
    // Frees the run without a check, unlike a fixture that tracks loading; each test here starts
    // run_ before it does anything else with it.
    void TearDown() override
    {
        ViewerRun_Free(&run_);
        CoreTest::TearDown();
    }
    // Parses the whole page without stepping the viewer, then binds it.
    PageDocument *ParseFirst(const std::string &html)
    {
        EXPECT_TRUE(ViewerRun_Start(&run_, &ctx));
        // With the hook cleared, Parse builds the tree without stepping the viewer, and the test
        // alone decides when a step happens.
        run_.pages.after_step = nullptr;
        PageDocument *pd = run_.pages.Parse(html, {}, 10, CHARSET_UTF8);
        EXPECT_NE(nullptr, pd);
        run_.document = pd;
        return pd;
    }
    ViewerRun run_;
};

// The tests look up the EM, the LI and both P elements by id; the EM lies between the two
// paragraphs, which the waiting test relies on.
const char kPage[] =
    "<!doctype html><body><p>one <b>two</b></p><div>three<em>four</em></div><p>five</p><ul><li>six</ul>";

TEST_F(ViewerWalkTest, WalkEndsWhenItsTimeReachesTheBudget)
{
    TestHost_SetTickCount(5000);
    gResourceCalls = 0;
    run_.budget = 3;
    PageDocument *pd = ParseFirst(kPage);
    ASSERT_NE(nullptr, pd);
    // Every slot is replaced, so whatever kind of node the walk passes, and in whichever
    // direction, costs the same one millisecond.
    for (WalkHandler &slot : run_.handlers.resource_walk.slots)
        slot = counting_resource;
    std::vector<int> per_step;
    int32_t result = 0;
    // Bit 0 of the answer means finished. The limit of 1000 steps keeps a viewer that never
    // finishes from hanging the test.
    for (int i = 0; i < 1000 && !(result & 1); i++) {
        int before = gResourceCalls;
        result = ViewerRun_Step(&run_, pd);
        per_step.push_back(gResourceCalls - before);
    }
    ASSERT_EQ(1, result);
    // Makes sure there are enough steps for the comparison below to mean something.
    ASSERT_GT(per_step.size(), 3u);
    // Every step but the last ones passes exactly the budget's worth of nodes.
    for (size_t i = 0; i + 1 < per_step.size() && per_step[i + 1] != 0; i++)
        EXPECT_EQ(3, per_step[i]) << "step " << i;
}

TEST_F(ViewerWalkTest, NegativeBudgetRunsOneWholeCycle)
{
    // No budget is set here, so the run keeps its default.
    PageDocument *pd = ParseFirst(kPage);
    ASSERT_NE(nullptr, pd);
    // The whole tree is there: one step makes the page.
    EXPECT_EQ(1, ViewerRun_Step(&run_, pd));
    EXPECT_EQ(1, run_.viewer.cycles);
    EXPECT_NE(nullptr, ((ElementNode *)ViewerRun_Find(&run_, HTML_EL_LI))->layout);
    // A step after the end answers 1 again but must not start another cycle.
    EXPECT_EQ(1, ViewerRun_Step(&run_, pd));
    EXPECT_EQ(1, run_.viewer.cycles);
}

TEST_F(ViewerWalkTest, NoStepCompletesTwoCycles)
{
    std::string html = ReadData("lists.html");
    ASSERT_FALSE(html.empty());
    html.insert(html.find('>') + 1, "<!--" + std::string(2048, '-') + "-->");
    ASSERT_TRUE(ViewerRun_Start(&run_, &ctx));
    int steps = 0, most = 0;
    // Steps the viewer after each step of the parser, so the walks run against a tree that is
    // still growing.
    run_.pages.after_step = [&](PageDocument *pd) {
        int before = run_.viewer.cycles;
        (void)ViewerRun_Step(&run_, pd);
        // Keeps the largest number of cycles that a single step completed; the loop after parsing
        // feeds the same maximum.
        most = std::max(most, run_.viewer.cycles - before);
        steps++;
    };
    PageDocument *pd = run_.pages.Parse(html, Cuts_EveryByte(html.size()), 10, CHARSET_UTF8);
    ASSERT_NE(nullptr, pd);
    // Finishes whatever the walks had left when the input ended. The limit counts the steps made
    // during parsing too.
    while (!(run_.last_result & 1) && steps < 100000) {
        int before = run_.viewer.cycles;
        (void)ViewerRun_Step(&run_, pd);
        most = std::max(most, run_.viewer.cycles - before);
        steps++;
    }
    EXPECT_EQ(1, run_.last_result);
    // Exactly 1 means that some step completed a cycle and none completed two.
    EXPECT_EQ(1, most);
    // Without many cycles the maximum above would prove little.
    EXPECT_GT(run_.viewer.cycles, 10) << "the walks kept up with the builder";
}

TEST_F(ViewerWalkTest, WaitingHandlerHoldsItsWalkAndTheOnesBehind)
{
    PageDocument *pd = ParseFirst(kPage);
    ASSERT_NE(nullptr, pd);
    // The globals outlive a test, so they are set afresh. The node itself can only be looked up
    // once the viewer is bound, which the on_bound hook does.
    gWaitNode = nullptr;
    gHolding = true;
    gOffers = 0;
    gBoxOpened.clear();
    run_.handlers.style_walk.slots[WALK_ELEMENT_IN] = waiting_style_enter;
    run_.handlers.box_walk.slots[WALK_ELEMENT_IN] = recording_box_open;
    run_.on_bound = [](ViewerRun *run) { gWaitNode = ViewerRun_Find(run, HTML_EL_EM); };
    void *first_p = nullptr, *last_p = nullptr;
    for (int step = 1; step <= 3; step++) {
        // 0 means not finished: the refused node stops the style walk, and the step returns
        // instead of trying again in a loop.
        EXPECT_EQ(0, ViewerRun_Step(&run_, pd)) << step;
        ASSERT_NE(nullptr, gWaitNode);
        first_p = ViewerRun_Find(&run_, HTML_EL_P, 0);
        last_p = ViewerRun_Find(&run_, HTML_EL_P, 1);
        EXPECT_EQ(step, gOffers) << "offered again each step";
        const ViewerState &s = run_.viewer.main_state;
        // The cursor stays on the refused node and is not marked as started, so the next step
        // offers the entry again instead of going on to the children.
        EXPECT_EQ(gWaitNode, s.style_cursor.node);
        EXPECT_EQ(0, s.style_cursor.started);
        // The box walk stays behind: boxes before the node, none from it on.
        EXPECT_NE(nullptr, ((ElementNode *)first_p)->layout);
        EXPECT_EQ(nullptr, ((ElementNode *)gWaitNode)->layout);
        EXPECT_EQ(nullptr, ((ElementNode *)last_p)->layout);
        for (void *n : gBoxOpened)
            EXPECT_NE(gWaitNode, n);
    }
    gHolding = false;
    // With the hold lifted the walks continue from where they stood and reach the nodes that had
    // no layout before.
    ASSERT_TRUE(ViewerRun_Finish(&run_));
    EXPECT_NE(nullptr, ((ElementNode *)gWaitNode)->layout);
    EXPECT_NE(nullptr, ((ElementNode *)last_p)->layout);
}

TEST_F(ViewerWalkTest, TreeNotStartedAndThenCompleteFinishesWithoutBoxes)
{
    ASSERT_TRUE(ViewerRun_Start(&run_, &ctx));
    run_.pages.after_step = nullptr;
    PageDocument *pd = run_.pages.Parse("", {}, 10, CHARSET_UTF8);
    ASSERT_NE(nullptr, pd);
    pd->tree.flags &= ~TREE_CHARSET_FIXED;   // as if the builder never began
    ASSERT_TRUE(pd->flags & PD_FINISHED);
    // The first step still answers 0 although the document is finished; only the second reports
    // the end, and no cycle is counted.
    EXPECT_EQ(0, ViewerRun_Step(&run_, pd));
    EXPECT_EQ(1, ViewerRun_Step(&run_, pd));
    EXPECT_EQ(0, run_.viewer.cycles);
}

std::vector<int> gSlots;
// Handlers are plain functions without state of their own, so the slot number is built in as a
// template argument. One slot answers -2 to show that the dispatcher hands the handler's answer
// back unchanged.
template <int Slot> int32_t slot_recorder(DocumentViewer *, void *)
{
    gSlots.push_back(Slot);
    return Slot == WALK_TEXT_OUT ? -2 : 0;
}

TEST_F(ViewerWalkTest, DispatchPicksTheSlotByKindAndDirection)
{
    PageDocument *pd = ParseFirst("<!doctype html><body><p>text<!--c--></p>");
    ASSERT_NE(nullptr, pd);
    // The entries must stand in the order of the WALK_ slot constants, since the table is filled
    // by position.
    WalkTable table = {{slot_recorder<WALK_ROOT_IN>, slot_recorder<WALK_ROOT_OUT>, slot_recorder<WALK_TEXT_IN>,
                        slot_recorder<WALK_TEXT_OUT>, slot_recorder<WALK_ELEMENT_IN>,
                        slot_recorder<WALK_ELEMENT_OUT>}};
    DocumentTree *tree = &pd->tree;
    DocumentViewer *v = &run_.viewer;
    void *p = nullptr;
    // Goes down through first children and keeps the last element met, which is the P because its
    // first child is text.
    for (void *n = ViewerRun_Find(&run_, HTML_EL_BODY); n; n = Node_FirstChild(tree, n))
        if (Node_IsElement(n))
            p = n;
    ASSERT_NE(nullptr, p);
    void *text = Node_FirstChild(tree, p);
    void *comment = Node_Next(tree, text);
    ASSERT_EQ(NODE_COMMENT, Node_Type(comment));
    // Direction 1 enters a node and 0 leaves it. A comment has no slot and succeeds with 0, while
    // a null node gives -1; neither calls a handler.
    struct Case {
        void *node;
        int direction;
        int32_t answer;
        std::vector<int> slots;
    } cases[] = {
        {tree->heap.root, 1, 0, {WALK_ROOT_IN}},   {tree->heap.root, 0, 0, {WALK_ROOT_OUT}},
        {p, 1, 0, {WALK_ELEMENT_IN}},              {p, 0, 0, {WALK_ELEMENT_OUT}},
        {text, 1, 0, {WALK_TEXT_IN}},              {text, 0, -2, {WALK_TEXT_OUT}},
        {comment, 1, 0, {}},                       {nullptr, 1, -1, {}},
    };
    for (const Case &c : cases) {
        gSlots.clear();
        EXPECT_EQ(c.answer, Viewer_Dispatch(&table, v, c.node, c.direction));
        EXPECT_EQ(c.slots, gSlots);
    }
    gSlots.clear();
    EXPECT_EQ(-1, Viewer_Dispatch(&table, nullptr, p, 1));
    WalkTable empty = {};
    EXPECT_EQ(0, Viewer_Dispatch(&empty, v, p, 1)) << "an empty slot counts as success";
    EXPECT_TRUE(gSlots.empty());
}

// ---- Pieces and whole

class ViewerPiecesTest : public CoreTest {
protected:
    // Uses a run of its own and frees it before returning, so several dumps of one page can be
    // made in a row. If early is given, it receives the number of boxes that existed before the
    // last piece.
    std::string Dump(const std::string &html, const std::vector<size_t> &cuts, int *early = nullptr)
    {
        ViewerRun run;
        EXPECT_TRUE(ViewerRun_Load(&run, &ctx, html, cuts));
        std::string dump = ViewerRun_Dump(&run);
        if (early)
            *early = run.boxes_before_end;
        ViewerRun_Free(&run);
        return dump;
    }
};

TEST_F(ViewerPiecesTest, PiecesGiveTheBoxesOfTheWhole)
{
    for (const char *name : {"headings_paragraphs.html", "lists.html", "tables.html"}) {
        std::string html = ReadData(name);
        ASSERT_FALSE(html.empty()) << name;
        // Past the bytes the charset sniffing holds back, so that the
        // builder makes nodes while the page arrives.
        html.insert(html.find('>') + 1, "<!--" + std::string(2048, '-') + "-->");
        std::string whole = Dump(html, {});
        // Equal dumps would also match if both were empty, so the whole page must first show that
        // it has boxes.
        EXPECT_NE(std::string::npos, whole.find("boxes:\n3 ")) << name;
        int early = 0;
        EXPECT_EQ(whole, Dump(html, Cuts_EveryByte(html.size()), &early)) << name << " byte by byte";
        EXPECT_GT(early, 3) << name << ": boxes came while the page arrived";
        std::vector<size_t> chunks;
        // Lists the offsets where pieces begin, leaving out 0 and the end. A page of 2600 bytes is
        // cut at 512, 1024, 1536, 2048 and 2560, which gives six pieces, the last of 40 bytes.
        for (size_t at = 512; at < html.size(); at += 512)
            chunks.push_back(at);
        EXPECT_EQ(whole, Dump(html, chunks)) << name << " in 512-byte pieces";
        // Fixed seeds make the random cuts the same on each run, so a failure can be repeated.
        for (uint32_t seed : {3u, 99u})
            EXPECT_EQ(whole, Dump(html, Cuts_Random(html.size(), seed))) << name << " seed " << seed;
    }
}

}  // namespace
