// reflow_driver_test.cpp: the time-sliced layout of pages the plain page
// walker builds: the same geometry whatever the slices and however the page
// arrives, the slice budget chosen by where the dirty part lies, restart
// points, finishing, skipping clean float flows, and a failing allocation
// in the middle of a slice.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_steps.h"
#include "engine/core/viewport.h"
#include "engine/layout/entry_extents.h"
#include "engine/layout/reflow.h"
#include "engine/layout/view_resource.h"
#include "engine/net/load_request.h"
#include "support/box_dump.h"
#include "support/box_page.h"
#include "support/core_host.h"
#include "support/fonts_frame.h"
#include "support/growth_check.h"
#include "support/html_page_view.h"
#include "support/net_host.h"
#include "support/plain_walker.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "support/view_page.h"
#include "support/walked_page.h"
#include "support/box_tree_checks.h"

namespace {

std::string ReadData(const std::string &name)
{
    std::ifstream in(TestPaths_Data() + "/layout/reflow/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}


// Budgets of a run: the settings' words 19 and 20.
struct Budgets {
    int32_t visible = INT32_MAX;
    int32_t below = INT32_MAX;
};

class ReflowTest : public CoreTest {
protected:
    // A page laid out behind the walker in a 400 x 300 view.
    using Run = WalkedPage;

    // Text is measured in the box font at 16 px.
    FontsFrame fonts_;
    void SetUp() override
    {
        CoreTest::SetUp();
        BoxTreeChecks_Begin();
        ASSERT_TRUE(FontsFrame_Init(&fonts_, 16));
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        FontsFrame_Free(&fonts_);
        CoreTest::TearDown();
    }

    void SetUpView(Run *run, const Budgets &budgets)
    {
        WalkedPage_SetUpView(run, fonts_.page_view, budgets.visible, budgets.below);
    }
    int Finish(Run *run) { return WalkedPage_Finish(run); }

    // Parses html in pieces, walking after every step (and reflowing when
    // asked), then lays out to the end. The run stays for the caller to
    // inspect until Free.
    void Lay(Run *run, const std::string &html, const std::vector<size_t> &cuts, bool reflow_each,
             const Budgets &budgets = Budgets())
    {
        run->pages.Start(&ctx);
        ASSERT_TRUE(BoxPage_Init(&run->page));
        SetUpView(run, budgets);
        run->pages.after_step = [run, reflow_each](PageDocument *pd) {
            EXPECT_TRUE(WalkedPage_Step(run, pd));
            if (reflow_each) {
                (void)LayoutView_Reflow(run->view());
                run->reflows++;
            }
        };
        ASSERT_NE(nullptr, run->pages.Parse(html, cuts, 10, CHARSET_UTF8));
        ASSERT_TRUE(run->started);
        EXPECT_TRUE(run->view()->flags & LAYOUT_LOAD_FINISHED);
        run->reflows += Finish(run);
    }

    void Free(Run *run) { WalkedPage_Free(run); }

    std::string LayOut(const std::string &html, const std::vector<size_t> &cuts, bool reflow_each,
                       const Budgets &budgets = Budgets(), int *reflows = nullptr)
    {
        Run run;
        Lay(&run, html, cuts, reflow_each, budgets);
        std::string dump = BoxGeometryDump(run.view());
        EXPECT_EQ("", BoxTree_CheckLinks(run.view()));
        if (reflows)
            *reflows = run.reflows;
        Free(&run);
        return dump;
    }
};

const char *const kCorpus[] = {"blocks.html", "floats.html", "nested.html", "positioned.html",
                              // white-space on blocks and spans, control bytes and line ends before the first text
                              "white_space.html",
                              // the geometry test's page of floats in nested blocks
                              "../../geometry/nested_float_clearance.html",
                              // a float in each paragraph, of varied heights and sides, some
                              // clearing, some in nested blocks: rewinds that keep the bands
                              "float_paragraphs.html"};

// Element boxes of a dump that the walks laid out.
int LaidOutBoxes(const std::string &dump)
{
    int n = 0;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);)
        if (line.find("13 ") != std::string::npos && line.find(" @") != std::string::npos)
            n++;
    return n;
}

TEST_F(ReflowTest, SameGeometryWhateverTheSlices)
{
    for (const char *name : kCorpus) {
        std::string html = ReadData(name);
        ASSERT_FALSE(html.empty()) << name;
        int whole_calls = 0;
        std::string whole = LayOut(html, {}, false, Budgets(), &whole_calls);
        EXPECT_GT(LaidOutBoxes(whole), 5) << name;
        // The clock moves 1 ms at every read: a budget of 1 ms runs out
        // after every box, in the visible part (word 19) and below it (20).
        TestHost_SetTickStep(1);
        int sliced_calls = 0;
        EXPECT_EQ(whole, LayOut(html, {}, false, Budgets{1, INT32_MAX}, &sliced_calls)) << name << " visible";
        EXPECT_GT(sliced_calls, whole_calls + 5) << name;
        EXPECT_EQ(whole, LayOut(html, {}, false, Budgets{INT32_MAX, 1})) << name << " below";
        EXPECT_EQ(whole, LayOut(html, {}, false, Budgets{0, 0})) << name << " no budget";
        TestHost_SetTickStep(0);
    }
}

TEST_F(ReflowTest, IncrementalEqualsWhole)
{
    for (const char *name : kCorpus) {
        std::string html = ReadData(name);
        // A leading comment past what the charset sniffing holds back, so
        // that boxes are built (and laid out) while the page arrives.
        html.insert(html.find('>') + 1, "<!--" + std::string(2048, '-') + "-->");
        std::string whole = LayOut(html, {}, false);
        EXPECT_EQ(whole, LayOut(html, Cuts_EveryByte(html.size()), true)) << name << " byte by byte";
        EXPECT_EQ(whole, LayOut(html, Cuts_Random(html.size(), 3), true)) << name << " in pieces";
    }
}

// A page of floats that arrives in pieces, laid out after each one: a
// step that restarts after the last float its flow's bands hold keeps the
// bands instead of adding every float before it to them again.
TEST_F(ReflowTest, AnArrivingPageOfFloatsKeepsItsBands)
{
    std::string html = ReadData("float_paragraphs.html");
    html.insert(html.find('>') + 1, "<!--" + std::string(2048, '-') + "-->");
    std::vector<size_t> cuts;
    for (size_t at = 2048; at < html.size(); at += 64)
        cuts.push_back(at);
    int64_t built = ReflowBandsBuilt;
    Run run;
    Lay(&run, html, cuts, true);
    EXPECT_GT(run.reflows, (int)cuts.size());
    built = ReflowBandsBuilt - built;
    Free(&run);
    EXPECT_LT(built, (int64_t)cuts.size() / 2) << built << " of " << cuts.size() << " steps";
}

// The floats of the top layer's run, and how many of them have the lines
// that hold them wholly before the layer's restart point (all of them
// when the layer has none).
struct FloatsLaidOut {
    int32_t floats = 0, before = 0;
};
FloatsLaidOut FloatsBeforeRestart(LayoutView *view)
{
    FloatsLaidOut f;
    LayoutLayer *top = Layout_TopLayer(view);
    if (!top)
        return f;
    auto *at = (LayoutNode *)(top->walk.restart_at.node ? top->walk.restart_at.node : top->walk.restart);
    int32_t direction = top->walk.restart_at.node ? top->walk.restart_at.direction : 1;
    for (LayoutNode *n = Box_FirstChild(view, top); n; n = Box_Next(view, n)) {
        if (!EntryExtents_InRun(n))
            continue;
        f.floats++;
        LayoutNode *lines = ((LayoutBlockFlow *)((LayoutLayer *)n)->box)->placeholder;
        while (lines && Box_Kind(lines) != BOX_KIND_LINE_CONTAINER)
            lines = Box_Parent(view, lines);
        f.before += lines && (!at || NodeHeap_ComparePosition(Layout_Heap(view), lines, 0, at, direction) == 0);
    }
    return f;
}

// Every page of the corpus arrives in pieces while its layout runs in
// slices behind the parser, so that new content often finds the layer
// waiting with its walk under way, inside a float or cell or after one it
// has left: the geometry is that of the whole page, whatever the pieces
// and the slices. After every step the layer keeps every float whose lines
// lie before the walk's restart point, instead of keeping none until the
// walk has caught up (the page of floats shows it over many steps).
TEST_F(ReflowTest, PiecesLaidOutInSlicesEqualWhole)
{
    for (const char *name : kCorpus) {
        std::string html = ReadData(name);
        html.insert(html.find('>') + 1, "<!--" + std::string(2048, '-') + "-->");
        std::string whole = LayOut(html, {}, false);
        bool float_page = std::string(name) == "float_paragraphs.html";
        for (size_t piece : {16, 64, 256}) {
            std::vector<size_t> cuts;
            for (size_t at = 2048; at < html.size(); at += piece)
                cuts.push_back(at);
            for (int32_t budget : {2, 5, 10, 20}) {
                SCOPED_TRACE(std::string(name) + ", " + std::to_string(piece) + "-byte pieces, " +
                             std::to_string(budget) + " ms slices");
                Run run;
                run.pages.Start(&ctx);
                ASSERT_TRUE(BoxPage_Init(&run.page));
                // The clock moves 1 ms at every read: a slice lays out a few boxes.
                TestHost_SetTickStep(1);
                SetUpView(&run, Budgets{budget, budget});
                int steps = 0, waiting_steps = 0, lagging_steps = 0;
                run.pages.after_step = [&](PageDocument *pd) {
                    steps++;
                    EXPECT_TRUE(WalkedPage_Step(&run, pd));
                    (void)LayoutView_Reflow(run.view());
                    LayoutLayer *top = Layout_TopLayer(run.view());
                    FloatsLaidOut f = FloatsBeforeRestart(run.view());
                    if (!top || !top->walk.restart || !top->extents || f.before == 0)
                        return;
                    waiting_steps += (top->flags & LAYER_NEEDS_LAYOUT) != 0;
                    lagging_steps += top->extents->count < f.before;
                };
                ASSERT_NE(nullptr, run.pages.Parse(html, cuts, 10, CHARSET_UTF8));
                (void)Finish(&run);
                TestHost_SetTickStep(0);
                EXPECT_EQ(whole, BoxGeometryDump(run.view()));
                EXPECT_EQ("", BoxTree_CheckLinks(run.view()));
                FloatsLaidOut f = FloatsBeforeRestart(run.view());
                Free(&run);
                EXPECT_EQ(0, lagging_steps) << "of " << steps << " steps";
                if (float_page) {
                    EXPECT_GT(f.floats, 20);
                    EXPECT_GT(waiting_steps, 5);
                }
            }
        }
    }
}

// A long table that arrives row by row at the end of the page: its layout
// waits between load steps while the rows laid out fill the view, and the
// load's end lays out every row as a layout of the whole page does.
TEST_F(ReflowTest, AGrowingTableIsLaidOutWholeAtTheLoadsEnd)
{
    std::string html = "<!DOCTYPE html><!--" + std::string(2048, '-') + "--><p>before</p><table border=1>\n";
    for (int r = 0; r < 240; r++)
        html += "<tr><td>row " + std::to_string(r) + "</td><td>" + std::string(1 + r % 9, 'w') +
                "</td><td>" + (r % 50 == 49 ? "a wider cell late in the table" : "c") + "</td></tr>\n";
    html += "</table>";   // nothing after the table: its layout may wait to the end
    std::string whole = LayOut(html, {}, false);
    EXPECT_GT(LaidOutBoxes(whole), 720);
    std::vector<size_t> cuts;
    for (size_t at = 2400; at < html.size(); at += 1000)
        cuts.push_back(at);
    int64_t put_off = ReflowTablesPutOff;
    EXPECT_EQ(whole, LayOut(html, cuts, true)) << "in pieces";
    EXPECT_GT(ReflowTablesPutOff, put_off);

    // The last rows laid out before the load ends (as when the end of the
    // data comes in a read of its own): the load's end lays them out.
    Run run;
    run.pages.Start(&ctx);
    ASSERT_TRUE(BoxPage_Init(&run.page));
    SetUpView(&run, Budgets());
    put_off = ReflowTablesPutOff;
    run.pages.after_step = [&run](PageDocument *pd) {
        EXPECT_TRUE(WalkedPage_Step(&run, pd));
        run.view()->flags &= ~(uint32_t)LAYOUT_LOAD_FINISHED;
        (void)LayoutView_Reflow(run.view());
    };
    ASSERT_NE(nullptr, run.pages.Parse(html, cuts, 10, CHARSET_UTF8));
    EXPECT_GT(ReflowTablesPutOff, put_off);
    EXPECT_EQ(1, LayoutView_FinishLoad(run.view()));
    Finish(&run);
    EXPECT_EQ(whole, BoxGeometryDump(run.view())) << "the load ended after the last rows were laid out";
    Free(&run);
}

// Two ways to the same layout.
TEST_F(ReflowTest, PairsGiveEqualDumps)
{
    for (const char *pair : {"collapse", "nested", "clear"}) {
        std::string a = LayOut(ReadData(std::string("pair_") + pair + "_a.html"), {}, false);
        std::string b = LayOut(ReadData(std::string("pair_") + pair + "_b.html"), {}, false);
        EXPECT_FALSE(a.empty()) << pair;
        EXPECT_EQ(a, b) << pair;
    }
}

TEST_F(ReflowTest, SliceBudgetFollowsTheDirtyHeight)
{
    Run run;
    Lay(&run, ReadData("blocks.html"), {}, false, Budgets{100, 250});
    LayoutView *view = run.view();
    LayoutNode *box = Box_NodeOf(PlainWalker_Record(run.walker.body)->record.box);
    ASSERT_NE(nullptr, box);
    struct Case {
        int32_t scroll_y, height, budget;
    } cases[] = {
        {0, 10, 100},       // inside the visible area
        {0, 299, 100},
        {0, 301, 250},      // below it
        {1000, 1200, 100},  // scrolled down to it
        {1000, 900, 100},
        {0, 5000, 250},
    };
    for (const Case &c : cases) {
        run.vp.scroll_y = c.scroll_y;
        Layout_MarkLineDirty(view, box, c.height);
        ReflowLastBudget = -1;
        (void)LayoutView_Reflow(view);
        EXPECT_EQ(c.budget, ReflowLastBudget) << c.scroll_y << " " << c.height;
        Finish(&run);
    }
    Free(&run);
}

TEST_F(ReflowTest, FinishingAndSecondReflow)
{
    Run run;
    Lay(&run, ReadData("blocks.html"), {}, false);
    LayoutView *view = run.view();
    EXPECT_TRUE(view->flags & LAYOUT_DONE);
    EXPECT_EQ(REFLOW_FINISHED, LayoutView_Reflow(view));
    EXPECT_EQ(REFLOW_FINISHED, LayoutView_Reflow(view));
    // A new dirty mark lays the page out again: one call with the finishing
    // work, then finished.
    std::string before = BoxGeometryDump(view);
    LayoutView_MarkLinesDirty(view, PlainWalker_Record(run.walker.body));
    view->flags &= ~LAYOUT_DONE;
    EXPECT_EQ(0u, LayoutView_Reflow(view));
    EXPECT_EQ(REFLOW_FINISHED, LayoutView_Reflow(view));
    EXPECT_EQ(before, BoxGeometryDump(view));
    Free(&run);
}

TEST_F(ReflowTest, HeldOrIncompleteLayoutIsNotFinished)
{
    Run run;
    run.pages.Start(&ctx);
    ASSERT_TRUE(BoxPage_Init(&run.page));
    SetUpView(&run, Budgets());
    LayoutView *view = run.view();
    // No tree yet: finished only once the document is complete.
    EXPECT_EQ(0u, LayoutView_Reflow(view));
    view->flags |= LAYOUT_LOAD_FINISHED;
    EXPECT_EQ(REFLOW_FINISHED, LayoutView_Reflow(view));
    view->flags |= LAYOUT_HELD;
    EXPECT_EQ(0u, LayoutView_Reflow(view));
    Free(&run);
}

TEST_F(ReflowTest, FrameWithoutLoadOrWindowWithoutUpdates)
{
    Run run;
    Lay(&run, ReadData("blocks.html"), {}, false);
    LayoutView *view = run.view();
    LayoutView_MarkLinesDirty(view, PlainWalker_Record(run.walker.body));
    view->flags &= ~LAYOUT_DONE;
    static DocumentFrame frame;
    static BrowserWindow window;
    frame = DocumentFrame{};
    window = BrowserWindow{};
    frame.window = &window;
    view->frame = &frame;
    EXPECT_EQ(REFLOW_FINISHED, LayoutView_Reflow(view)) << "no document load";
    LoadHandle load{};
    frame.document_load = &load;
    window.state_flags = WINDOW_NO_VIEW_UPDATES;
    EXPECT_EQ(REFLOW_FINISHED, LayoutView_Reflow(view)) << "window flag 1";
    // Nothing was laid out: the layer still waits.
    EXPECT_TRUE(Layout_TopLayer(view)->flags & LAYER_RELAYOUT_ALL);
    view->frame = nullptr;
    Free(&run);
}

TEST_F(ReflowTest, LaterRestartPointKeepsTheCurrentOne)
{
    Run run;
    Lay(&run, ReadData("blocks.html"), {}, false);
    LayoutView *view = run.view();
    LayoutLayer *top = Layout_TopLayer(view);
    RecordNode *body = PlainWalker_Record(run.walker.body);
    LayoutNode *body_box = Box_NodeOf(body->record.box);
    LayoutNode *first = Box_FirstChild(view, body_box);
    LayoutNode *last = Box_LastChild(view, body_box);
    ASSERT_NE(first, last);
    // Dirty from the first child: the restart point lies there.
    Layout_MarkLineDirty(view, first, 0);
    LayoutLayer *cursor = nullptr;
    ASSERT_EQ(0, LayoutView_NextDirtyLayer(view, &cursor));
    ASSERT_EQ(top, cursor);
    LayoutNode *restart = top->walk.restart;
    ASSERT_NE(nullptr, restart);
    // A later mark does not move it down.
    Layout_MarkLineDirty(view, last, 0);
    cursor = nullptr;
    ASSERT_EQ(0, LayoutView_NextDirtyLayer(view, &cursor));
    EXPECT_EQ(restart, top->walk.restart);
    // The whole layer from the start does.
    top->flags |= LAYER_RELAYOUT_ALL;
    cursor = nullptr;
    ASSERT_EQ(0, LayoutView_NextDirtyLayer(view, &cursor));
    EXPECT_EQ(top->box, top->walk.restart);
    Finish(&run);
    Free(&run);
}

// The elements and line containers of the top layer's flow in document
// order (line containers' contents left out), as the restart search meets them.
std::vector<LayoutNode *> SearchedBoxes(LayoutView *view)
{
    std::vector<LayoutNode *> boxes;
    Layout_WalkSubtree(view, Layout_TopLayer(view)->box, [&](LayoutNode *node, bool entering) {
        if (!entering)
            return 1;
        uint32_t kind = Box_Kind(node);
        if (kind == BOX_KIND_ELEMENT || kind == BOX_KIND_LINE_CONTAINER)
            boxes.push_back(node);
        return kind == BOX_KIND_LINE_CONTAINER ? 2 : 1;
    });
    return boxes;
}

// The restart point a search from the layer's start finds (the resume
// record dropped first); the oracle of the resumed search.
LayoutNode *RestartFromTheStart(LayoutView *view)
{
    Layout_Tree(view)->scan_resume.layer = nullptr;
    return Layer_FindRestart(view, Layout_TopLayer(view));
}

// The restart search goes on from where the last one ended; a box marked
// for layout again, or a box inserted, before that point is still found.
// Each box of each page is marked in turn after the page was laid out
// (the last search having reached the end), and the resumed search must
// answer what a search from the start answers.
TEST_F(ReflowTest, ResumedRestartSearchFindsEarlierChanges)
{
    for (const char *name : kCorpus) {
        Run run;
        Lay(&run, ReadData(name), {}, false);
        LayoutView *view = run.view();
        LayoutLayer *top = Layout_TopLayer(view);
        std::vector<LayoutNode *> boxes = SearchedBoxes(view);
        ASSERT_GT(boxes.size(), 5u) << name;
        for (size_t i = 0; i < boxes.size(); i++) {
            // A finished layout: the last search ran to the end and left a record.
            ASSERT_EQ(nullptr, Layer_FindRestart(view, top)) << name;
            ASSERT_EQ(top, Layout_Tree(view)->scan_resume.layer) << name;
            Layout_MarkLineDirty(view, boxes[i], 0);
            LayoutNode *resumed = Layer_FindRestart(view, top);
            EXPECT_NE(nullptr, resumed) << name << " box " << i;
            EXPECT_EQ(RestartFromTheStart(view), resumed) << name << " box " << i;
            Finish(&run);
        }
        // A new element box before each box in turn.
        for (size_t i = 1; i < boxes.size(); i++) {
            ASSERT_EQ(nullptr, Layer_FindRestart(view, top)) << name;
            LayoutNode *fresh = Box_NewNode(view, BOX_KIND_ELEMENT, BOX_VARIANT_ANONYMOUS);
            ASSERT_NE(nullptr, fresh);
            Box_Insert(view, Box_Parent(view, boxes[i]), boxes[i], fresh);
            LayoutNode *resumed = Layer_FindRestart(view, top);
            EXPECT_NE(nullptr, resumed) << name << " before box " << i;
            EXPECT_EQ(RestartFromTheStart(view), resumed) << name << " before box " << i;
            // Layout never frees a box of the flow; the test does, and
            // drops the records that name it: the parent's kept reaches
            // and the resume record.
            if (Box_Kind(Box_Parent(view, fresh)) == BOX_KIND_ELEMENT)
                Box_ForgetChildReach((LayoutElementBox *)Box_Parent(view, fresh));
            NodeHeap_FreeSubtree(Layout_Heap(view), fresh);
            Layout_Tree(view)->scan_resume.layer = nullptr;
            Finish(&run);
        }
        EXPECT_EQ("", BoxTree_CheckLinks(view)) << name;
        Free(&run);
    }
}

// Scaling tests run on a larger heap (growth_check.h).
class ReflowScalingTest : public ReflowTest {
protected:
    TestHostOptions Options() override { return Growth_HostOptions(); }
};

// A page that arrives in pieces, laid out after each one, costs time in
// proportion to its length: the restart search goes on where the last one
// stopped, a new block's reach is noted in its parent's kept reaches
// instead of every sibling being measured again, and the document's text
// grows by half at a time rather than by a fixed step.
TEST_F(ReflowScalingTest, LayingOutAnArrivingPageIsLinear)
{
    auto page = [](int64_t sections) {
        std::string html = "<html><body>\n";
        for (int64_t i = 0; i < sections; i++)
            html += "<h2>Section " + std::to_string(i) + "</h2><p>The text of section " + std::to_string(i) +
                    ", with <b>a few words in bold</b> and more words after them, so that it wraps.</p>\n";
        return html + "</body></html>\n";
    };
    std::string report;
    EXPECT_TRUE(Growth_IsLinear(
        [&](int64_t sections) {
            std::string html = page(sections);
            std::vector<size_t> cuts;
            for (size_t at = 64; at < html.size(); at += 64)
                cuts.push_back(at);
            Run run;
            Lay(&run, html, cuts, true);
            EXPECT_GT(run.reflows, (int)cuts.size());
            Free(&run);
        },
        100, &report))
        << report;
}

// Cells and captions that their table has not laid out are never walked.
TEST_F(ReflowTest, CellFlowsWithoutTableLayoutAreSkipped)
{
    ReflowTableCalls saved = ReflowTables;
    ReflowTables.build = [](LayoutView *, LayoutNode *) { return 1; };   // no table gets a layout
    Run run;
    Lay(&run, "<!DOCTYPE html><table><caption>cap</caption><tr><td>one</td><td>two</td></tr></table><p>after</p>",
        {}, false);
    LayoutView *view = run.view();
    int cells = 0;
    std::vector<LayoutNode *> stack = {&Layout_TopLayer(view)->node};
    while (!stack.empty()) {
        LayoutNode *n = stack.back();
        stack.pop_back();
        if (Box_Kind(n) == BOX_KIND_BLOCK_FLOW && (((LayoutBlockFlow *)n)->mode & FLOW_TOP_LAYER)) {
            uint32_t low = ((LayoutBlockFlow *)n)->mode & FLOW_MODE_LOW;
            if (low == FLOW_LOW_CELL || low == FLOW_LOW_CAPTION) {
                cells++;
                LayoutNode *content = Box_FirstChild(view, n);
                ASSERT_NE(nullptr, content);
                EXPECT_FALSE(((LayoutElementBox *)content)->flags & ELEMENT_LAID_OUT);
            }
        }
        for (LayoutNode *c = Box_FirstChild(view, n); c; c = Box_Next(view, c))
            stack.push_back(c);
    }
    EXPECT_EQ(3, cells);
    Free(&run);
    ReflowTables = saved;
}

TEST_F(ReflowTest, CleanFloatFlowsAreSkipped)
{
    Run run;
    Lay(&run, ReadData("floats.html"), {}, false);
    LayoutView *view = run.view();
    std::string laid = BoxGeometryDump(view);
    RecordNode *body = PlainWalker_Record(run.walker.body);
    auto relayout = [&]() {
        LayoutView_MarkLinesDirty(view, body);
        view->flags &= ~LAYOUT_DONE;
        int64_t before = ReflowSkippedBlocks;
        Finish(&run);
        return ReflowSkippedBlocks - before;
    };
    // Unchanged: float flows are skipped, and the layout stays.
    int64_t skipped = relayout();
    EXPECT_GT(skipped, 0);
    EXPECT_EQ(laid, BoxGeometryDump(view));
    // Never while blocks are never kept clean.
    view->flags |= LAYOUT_RELAYOUT;
    EXPECT_EQ(0, relayout());
    EXPECT_EQ(laid, BoxGeometryDump(view));
    view->flags &= ~LAYOUT_RELAYOUT;
    EXPECT_EQ(0, relayout()) << "laid out again without the flag: clean again only after this pass";
    EXPECT_GE(relayout(), skipped);
    // A narrower view: the floats are laid out again.
    run.vp.view_width = 200;
    EXPECT_EQ(0, relayout());
    EXPECT_NE(laid, BoxGeometryDump(view));
    Free(&run);
}

// An allocation that fails in the middle of a slice: the line data of the
// whole tree is cleared, layout is marked finished, the view is painted
// once, and what was laid out before stays.
TEST_F(ReflowTest, FailureInTheMiddleOfASlice)
{
    static int paints;
    auto saved_paint = BoxTreeStandIns.paint_view;
    BoxTreeStandIns.paint_view = [](LayoutView *) { paints++; };
    std::string html = ReadData("floats.html");
    bool failed_once = false;
    for (int64_t n = 1; n < 400; n++) {
        Run run;
        Lay(&run, html, {}, false);
        LayoutView *view = run.view();
        std::string laid = BoxGeometryDump(view);
        // Relayout from the start with the nth node allocation failing.
        LayoutView_MarkLinesDirty(view, PlainWalker_Record(run.walker.body));
        view->flags &= ~LAYOUT_DONE;
        FloatBands_Reset(view, (LayoutBlockFlow *)Layout_TopLayer(view)->box);
        paints = 0;
        TestHost_FailNodeAllocAt(n);
        (void)LayoutView_Reflow(view);
        bool pending = TestHost_InjectedFailurePending();
        TestHost_FailNodeAllocAt(0);
        if (pending) {
            Free(&run);
            break;
        }
        failed_once = true;
        EXPECT_TRUE(view->flags & LAYOUT_DONE) << n;
        EXPECT_EQ(1, paints) << n;
        for (LayoutNode *l = &Layout_TopLayer(view)->node; l; l = nullptr) {
            EXPECT_EQ(nullptr, ((LayoutLayer *)l)->walk.restart) << n;
            EXPECT_EQ(nullptr, ((LayoutLayer *)l)->table) << n;
        }
        EXPECT_EQ("", BoxTree_CheckLinks(view)) << n;
        // A new mark lays it out again to the same geometry.
        LayoutView_MarkLinesDirty(view, PlainWalker_Record(run.walker.body));
        view->flags &= ~LAYOUT_DONE;
        Finish(&run);
        EXPECT_EQ(laid, BoxGeometryDump(view)) << n;
        Free(&run);
    }
    EXPECT_TRUE(failed_once);
    BoxTreeStandIns.paint_view = saved_paint;
}

}  // namespace

// The lines of a geometry dump, without their indentation.
std::vector<std::string> DumpLines(const std::string &dump)
{
    std::vector<std::string> lines;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find_first_not_of(' ')));
    return lines;
}

// Geometry worked out by hand from the CSS 2.1 box model and margin
// collapsing (with this layout's rules: default-style margins dropped at the
// top of a flow, bottom offsets measured from the containing block's content
// height; a line of text is the test font's line height, 16 px + 16 / 5),
// each box as "kind code flags x,y WxH @document position".
TEST_F(ReflowTest, BoxGeometryByHand)
{
    struct Case {
        const char *name;
        const char *body;
        std::vector<std::string> lines;
    } cases[] = {
        {"children of a padded, bordered block take its content width",
         "<body style=\"margin:0\"><div style=\"padding:10px;border:5px solid;width:200px\"><div>x</div></div>",
         {"13 16 0x40 0,0 230x49 @0,0", "13 16 0x40 15,15 200x19 @15,15"}},
        {"an empty block with a height goes below the paragraph's collapsed margin",
         "<body><p>para</p><div style=\"height:40px\"></div><p>after</p>",
         {"13 80 0x4101840 0,0 400x110 @0,0", "13 16 0x4000040 8,0 384x110 @8,0", "13 16 0x40 0,0 384x19 @8,0",
          "13 16 0x40 0,35 384x40 @8,35", "13 16 0x40 0,91 384x19 @8,91"}},
        {"positioned boxes placed by their bottom offset, with a height and measured, left at their static "
         "position (the containing box's content edge)",
         "<body style=\"margin:0\"><div style=\"position:absolute;top:0;left:0;width:300px;height:200px;"
         "padding:3px;border:2px solid\"><div style=\"position:absolute;bottom:10px;height:30px;width:50px\">x</div>"
         "<div style=\"position:absolute;bottom:20px;width:50px\">y</div></div>",
         {"13 24 0x100440 0,0 310x210 @0,0", "13 24 0x100040 0,0 50x30 @5,162",
          "13 24 0x100040 0,0 50x19 @5,163"}},
        {"an outlined block is laid out like any other",
         "<body style=\"margin:0\"><div style=\"outline:3px solid\">x</div>", {"13 16 0x40 0,0 400x19 @0,0"}},
    };
    for (const Case &c : cases) {
        std::string dump = LayOut(std::string("<!DOCTYPE html><html>") + c.body + "</body></html>", {}, false);
        std::vector<std::string> got = DumpLines(dump);
        size_t at = 0;
        for (const std::string &want : c.lines) {
            while (at < got.size() && got[at] != want)
                at++;
            EXPECT_LT(at, got.size()) << c.name << ": " << want << "\n" << dump;
            at = 0;
        }
    }
}

// A page in a window of the engine, laid out by the engine's layout pass.
class LayoutPassTest : public ViewPageTest {
protected:
    static void SetUpTestSuite() { StartServer({{"page.html", "<html><body>p</body></html>\n"}}); }
    void SetUp() override
    {
        ViewPageTest::SetUp();
        std::string root = TestHost_TempDir();
        std::ofstream(root + "/a.css") << "p { color: red }\n";
        ASSERT_TRUE(LoopbackServer_Start(&throttled_, {NetHost_ServerScript("throttled_server.py"), root}));
        ASSERT_TRUE(Open("/page.html"));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&throttled_);
        ViewPageTest::TearDown();
    }
    std::vector<std::string> Ask(const std::string &line) { return LoopbackServer_Ask(&throttled_, line); }
    bool Logged(const std::string &entry)
    {
        for (const std::string &line : Ask("log"))
            if (line == entry)
                return true;
        return false;
    }
    LoopbackServer throttled_;
};

TEST_F(LayoutPassTest, LaysOutALoadingPageWhileRequestsAreHeld)
{
    // A sheet of the page that the server holds: the page stays loading.
    Ask("hold /a.css");
    std::string url = "http://127.0.0.1:" + std::to_string(throttled_.port) + "/a.css";
    Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
    DocumentFrame *top = window->top_frame;
    LoadRequest request;
    ASSERT_EQ(0, Loader_CreateRequest(&request, top->frame_class->loader, 0, METHOD_GET, top->document_load->job->url,
                                      atom, CHARSET_UTF8, top->document_load));
    Atom_AddRef(atom, -1);
    ViewResource *sheet = nullptr;
    EXPECT_LE(0, PageView_RequestResource(view, &request, RESOURCE_SHEET, 21, 0, &sheet, 0));
    Loader_ReleaseRequest(&request);
    ASSERT_NE(nullptr, sheet);
    ASSERT_EQ(1, ViewResource_SetState(view, sheet, nullptr, RESOURCE_SHEET));
    ASSERT_TRUE(Run([&] { return Logged("request /a.css"); }));

    // The engine's frames lay out: the frame's view has its box tree. The
    // walker builds a page's boxes into it, over the box page's style.
    LayoutView *lv = &top->viewport.layout;
    ASSERT_NE(nullptr, Layout_Tree(lv));
    HtmlPages pages;
    pages.Start(&ctx);
    BoxPage page;
    ASSERT_TRUE(BoxPage_Init(&page));
    Layout_Tree(lv)->style.style.store = &page.style.store;
    Layout_Tree(lv)->style.style.fonts = StandInFonts_Module(&page.fonts);
    TestViewer viewer;
    PlainWalker walker;
    bool started = false;
    pages.after_step = [&](PageDocument *pd) {
        if (!started) {
            TestViewer_Init(&viewer, &page.style, &pd->tree);
            PlainWalker_Init(&walker, &page, &viewer, &pd->tree);
            walker.view = lv;
            started = true;
        }
        EXPECT_TRUE(PlainWalker_Step(&walker, (pd->flags & PD_FINISHED) != 0));
        BoxPage_MarkLayersForLayout(lv);
    };
    ASSERT_NE(nullptr, pages.Parse(ReadData("blocks.html"), {}, 10, CHARSET_UTF8));
    ASSERT_TRUE(started);
    ASSERT_NE(nullptr, lv->root_box);

    // The test display has no size: the view is given one.
    top->viewport.view_width = top->viewport.area_width = 400;
    top->viewport.view_height = top->viewport.area_height = 300;

    // The layout pass lays the page out in its slices; it asks to be called
    // again at once until the layout is done.
    int32_t delay = 0;
    int passes = 0;
    for (; delay == 0 && passes < 100000; passes++)
        delay = Engine_LayoutPass(&ctx);
    EXPECT_GT(delay, 0);
    EXPECT_EQ(nullptr, Layout_TopLayer(lv)->walk.restart);
    const std::string dump = BoxGeometryDump(lv);
    EXPECT_GT(LaidOutBoxes(dump), 5) << dump;
    // The body spans the view's width less its 8px margins, and its top
    // margin collapses with its first child's 10px.
    EXPECT_NE(std::string::npos, dump.find("13 16 0x4000040 8,10 384x")) << dump;
    // All of it while the sheet is still held.
    EXPECT_FALSE(Logged("answer /a.css 200"));
    EXPECT_NE(nullptr, top->document_load);

    // The frame's box tree goes before the style it refers to.
    Layout_ReleaseTimedLists(lv);
    LayoutView_Release(lv);
    TestViewer_Free(&viewer);
    BoxPage_Free(&page);
    pages.Stop();
    Ask("release /a.css");
}
