// page_maker_test.cpp: binding a page maker and its guarded step (with
// handler records that count their calls), the page-start hook run once,
// and the text hooks on boxes the viewer built from real pages.
#include <gtest/gtest.h>

#include "engine/core/engine_context.h"
#include "engine/core/page_modules.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "support/core_host.h"
#include "support/viewer_run.h"

namespace {

// The first tests drive a PageMakerRun through start, step and end with fake handlers that count
// their calls in gCalls and answer what the test put there. The run reaches the context's flag
// word through a pointer, which is how a test can raise the page-making guard before a step. The
// remaining tests call the page-start hook on a bare PageView, and the text hooks on pages loaded
// through ViewerRun. For the text hooks a test marks the lines as laid out by hand and then looks
// whether the hook cleared the mark.
struct Calls {
    int starts = 0, steps = 0, ends = 0, stops = 0;
    // With 0 here PageMaker_Start gives up and leaves the run unbound.
    int start_answer = 1;
    int32_t step_answer = 0;
    // No step in these tests answers -100, so it tells "no nested call was made" from a nested
    // step that answered 0.
    int32_t inner_step = -100;     // what a nested step answered
    bool nest = false;
    PageMakerRun *run = nullptr;
};
// Global because the handlers are plain functions with no parameter for test data. SetUp resets
// it, and StepTable does so again for each case.
Calls gCalls;

int fake_start(PageMakerRun *, const ViewerHandlers *, PageDocument *, DocumentFrame *)
{
    gCalls.starts++;
    return gCalls.start_answer;
}
// With nest set it steps the run that is already stepping. Since nest stays set, the refusal of
// the inner call is all that stops an endless recursion.
int32_t fake_step(PageMakerRun *run)
{
    gCalls.steps++;
    if (gCalls.nest)
        gCalls.inner_step = PageMaker_Step(run);
    return gCalls.step_answer;
}
void fake_end(PageMakerRun *, int32_t) { gCalls.ends++; }
ViewerState *fake_stop(PageMakerRun *)
{
    gCalls.stops++;
    return nullptr;
}

class PageMakerTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        gCalls = Calls();
        ASSERT_TRUE(BoxPage_Init(&page_));
        handlers_.start = fake_start;
        handlers_.step = fake_step;
        handlers_.end = fake_end;
        handlers_.stop = fake_stop;
        run_.layout = &page_.view;
        // The step works on the context's own flags by address, so a guard set through ctx.flags
        // is seen by it, and a guard it clears is gone from ctx.flags too.
        run_.engine_flags = &ctx.flags;
        // The fixture owns the document and deletes it in TearDown; a started run refers to the
        // tree inside it.
        document_ = new PageDocument();
    }
    void TearDown() override
    {
        delete document_;
        BoxPage_Free(&page_);
        CoreTest::TearDown();
    }
    BoxPage page_;
    ViewerHandlers handlers_{};
    PageMakerRun run_{};
    PageDocument *document_ = nullptr;
};

TEST_F(PageMakerTest, StepTable)
{
    struct Case {
        const char *name;
        bool bound, has_step, guard_set;
        uint32_t document_flags;
        int32_t step_answer;
        // 0 means more work, 1 done for now, 3 failed. The handler's answer is passed on, except
        // that a 0 becomes 3 when the document is both finished and failed. With PD_FINISHED alone
        // the 0 stays, and a 1 stays 1 even with both flags.
        int32_t result;
        // Needed beside the result, because a refused step and a step with more work both answer
        // 0; the first has 0 handler calls, the second 1.
        int steps;
    } cases[] = {
        {"nothing bound", false, true, false, 0, 0, 1, 0},
        {"bound without a step slot", true, false, false, 0, 0, 1, 0},
        {"a step is running", true, true, true, 0, 0, 0, 0},
        {"more work", true, true, false, 0, 0, 0, 1},
        {"more work, document ended", true, true, false, PD_FINISHED | PD_FAILED, 0, 3, 1},
        {"more work, document finished", true, true, false, PD_FINISHED, 0, 0, 1},
        {"done for now, document ended", true, true, false, PD_FINISHED | PD_FAILED, 1, 1, 1},
        {"failed step", true, true, false, 0, 3, 3, 1},
    };
    for (const Case &c : cases) {
        gCalls = Calls();
        gCalls.step_answer = c.step_answer;
        // Set anew for each case, as the same record is bound every time and the null from the
        // second case would carry over to the later ones.
        handlers_.step = c.has_step ? fake_step : nullptr;
        document_->flags = c.document_flags;
        // A zeroed run is unbound without the stop and end handlers being called; its layout and
        // flag pointers must then be filled in again.
        run_ = PageMakerRun{};
        run_.layout = &page_.view;
        run_.engine_flags = &ctx.flags;
        if (c.bound) {
            ASSERT_EQ(1, PageMaker_Start(&run_, &handlers_, document_, nullptr)) << c.name;
        }
        // Raised after the start so that it acts on the step alone, as if another step were in
        // progress.
        if (c.guard_set)
            ctx.flags |= CONTEXT_PAGE_MAKING;
        EXPECT_EQ(c.result, PageMaker_Step(&run_)) << c.name;
        EXPECT_EQ(c.steps, gCalls.steps) << c.name;
        // The guard is the caller's when it was set before, else cleared again.
        EXPECT_EQ(c.guard_set, (ctx.flags & CONTEXT_PAGE_MAKING) != 0) << c.name;
        // The context outlives the loop pass, and the guarded case leaves the flag set; left in
        // place it would make the next step answer 0 without calling its handler.
        ctx.flags &= ~CONTEXT_PAGE_MAKING;
    }
}

TEST_F(PageMakerTest, NestedStepIsRefused)
{
    ASSERT_EQ(1, PageMaker_Start(&run_, &handlers_, document_, nullptr));
    gCalls.nest = true;
    // The outer step raises the guard and calls the handler, whose inner step finds the guard up
    // and answers 0 at once. So steps stays at 1 and inner_step goes from -100 to 0, while the
    // outer 0 is the handler's own answer.
    EXPECT_EQ(0, PageMaker_Step(&run_));
    EXPECT_EQ(1, gCalls.steps);
    EXPECT_EQ(0, gCalls.inner_step);
    EXPECT_EQ(0u, ctx.flags & CONTEXT_PAGE_MAKING);
}

TEST_F(PageMakerTest, StartBindsOrLeavesUnbound)
{
    // A failing start slot: unbound, the end slot not called.
    gCalls.start_answer = 0;
    EXPECT_EQ(0, PageMaker_Start(&run_, &handlers_, document_, nullptr));
    EXPECT_EQ(nullptr, run_.handlers);
    EXPECT_EQ(1, gCalls.starts);
    EXPECT_EQ(0, gCalls.ends);
    // A failed start leaves no root record behind, so the same run and layout can be started again
    // below. Stepping the unbound run answers 1, as in the first row of StepTable.
    EXPECT_EQ(nullptr, Layout_Tree(&page_.view)->root_record);
    EXPECT_EQ(1, PageMaker_Step(&run_));

    // A good one: bound with the document's tree, the top record made.
    gCalls.start_answer = 1;
    ASSERT_EQ(1, PageMaker_Start(&run_, &handlers_, document_, nullptr));
    EXPECT_EQ(&handlers_, run_.handlers);
    // The run points at the tree inside the document, not at a copy, so the document has to
    // outlive the binding.
    EXPECT_EQ(&document_->tree, run_.tree);
    EXPECT_NE(nullptr, Layout_Tree(&page_.view)->root_record);
    EXPECT_EQ(0, gCalls.ends);

    // Ending: stop, then end with the reason, then unbound.
    PageMaker_End(&run_, PAGE_MAKER_END_REBUILD);
    EXPECT_EQ(1, gCalls.stops);
    EXPECT_EQ(1, gCalls.ends);
    EXPECT_EQ(nullptr, run_.handlers);
}

int gHookCalls = 0;
int32_t gHookAnswer = 0;
int32_t counting_hook(PageView *)
{
    gHookCalls++;
    return gHookAnswer;
}

TEST_F(PageMakerTest, ViewHookRunsOnce)
{
    struct Case {
        bool has_hook;
        int32_t answer;
        // The CALLED flag is expected in all three cases, even without a hook; OK is missing only
        // where the hook answered 0. Without a hook the first call answers -1.
        uint32_t flags;
    } cases[] = {
        {false, -1, VIEW_SCRIPT_START_HOOK_CALLED | VIEW_SCRIPT_START_HOOK_OK},
        {true, 0, VIEW_SCRIPT_START_HOOK_CALLED},
        {true, 5, VIEW_SCRIPT_START_HOOK_CALLED | VIEW_SCRIPT_START_HOOK_OK},
    };
    for (const Case &c : cases) {
        // One registry serves every case, and only its hook slot changes. Being static, it starts
        // out zeroed.
        static PageModuleRegistry registry;
        registry.page_start_hook = c.has_hook ? counting_hook : nullptr;
        // Whether the hook has run is noted in the view's script_flags, so each case needs a new
        // view; a reused one would answer 0 without calling anything.
        PageView view{};
        view.registry = &registry;
        gHookCalls = 0;
        gHookAnswer = c.answer;
        EXPECT_EQ(c.answer, Viewer_RunViewHookOnce(&view));
        // A second call answers 0 whatever the first gave. Where the hook itself answers 0 the two
        // results look alike, and the call count is what shows it was not run again.
        EXPECT_EQ(0, Viewer_RunViewHookOnce(&view));
        EXPECT_EQ(c.has_hook ? 1 : 0, gHookCalls);
        EXPECT_EQ(c.flags, view.script_flags);
    }
}

// ---- Text hooks on a real page

class TextHookTest : public CoreTest {
protected:
    // Searches direct children only. subtype is 0 for ordinary text or NODE_SUB_NBSP for a
    // no-break space, and nth counts from 0. It is lowered last in the condition, so only matching
    // nodes use it up; null comes back when there are too few.
    void *TextChild(void *element, uint32_t subtype, int nth = 0)
    {
        DocumentTree *tree = &run_.document->tree;
        for (void *c = Node_FirstChild(tree, element); c; c = Node_Next(tree, c))
            if (Node_Type(c) == NODE_TEXT && (Node_Kind(c)->subtype & NODE_SUB_NBSP) == subtype && nth-- == 0)
                return c;
        return nullptr;
    }
    // Returns pointers to the layout's own runs, in child order, so a test can keep them across a
    // hook call and see the same objects changed.
    std::vector<LayoutTextRun *> Runs(LayoutTextBox *text)
    {
        std::vector<LayoutTextRun *> runs;
        LayoutView *view = &run_.page.view;
        for (LayoutNode *c = Box_FirstChild(view, text); c; c = Box_Next(view, c))
            if (Box_Kind(c) == BOX_KIND_TEXT_RUN)
                runs.push_back((LayoutTextRun *)c);
        return runs;
    }
    // Null when the box has no parent or the parent is another kind of box, so the cast is made
    // only on a line container.
    LayoutLineContainer *Lines(LayoutTextBox *text)
    {
        LayoutNode *p = Box_Parent(&run_.page.view, &text->node);
        return p && Box_Kind(p) == BOX_KIND_LINE_CONTAINER ? (LayoutLineContainer *)p : nullptr;
    }
    void TearDown() override
    {
        // The page was loaded with the test's context, so it is freed before the base class tears
        // down.
        ViewerRun_Free(&run_);
        CoreTest::TearDown();
    }
    ViewerRun run_;
};

TEST_F(TextHookTest, ReplacedNoBreakSpaceBecomesPlainText)
{
    ASSERT_TRUE(ViewerRun_Load(&run_, &ctx, "<!doctype html><body><p>a&nbsp;b</p>", {}));
    void *nbsp = TextChild(ViewerRun_Find(&run_, HTML_EL_P), NODE_SUB_NBSP);
    ASSERT_NE(nullptr, nbsp);
    TextRecord *record = *Viewer_TextSlot(nbsp);
    ASSERT_TRUE(record && record->box);
    auto *text = (LayoutTextBox *)record->box;
    ASSERT_EQ(1u, Box_Variant(text)) << "built as a no-break space";
    std::vector<LayoutTextRun *> runs = Runs(text);
    std::vector<uint32_t> starts;
    // Copied before the hook runs, because it changes the runs in place.
    for (LayoutTextRun *r : runs)
        starts.push_back(r->start);
    LayoutLineContainer *lines = Lines(text);
    ASSERT_NE(nullptr, lines);
    // Set by hand, so that its absence after the call proves that the hook cleared it and not that
    // it was never set.
    lines->flags |= LINES_LAID_OUT;

    // The text now begins 40 further on and is 3 long, and the last argument is the shift for the
    // runs: one that started at 10 would start at 50.
    EXPECT_EQ(0, Viewer_TextReplaced(&run_.viewer.run, nbsp, text->start + 40, 3, 40));
    // The box is converted in place: the same pointer is still a text box, with its variant gone
    // from 1 to 0.
    EXPECT_EQ(0u, Box_Variant(text));
    EXPECT_EQ(BOX_KIND_TEXT, Box_Kind(text));
    EXPECT_EQ(3u, text->length);
    for (size_t i = 0; i < runs.size(); i++)
        EXPECT_EQ(starts[i] + 40, runs[i]->start);
    EXPECT_EQ(0u, lines->flags & LINES_LAID_OUT) << "marked for layout again";

    // Nodes without a text box are left alone.
    void *p = ViewerRun_Find(&run_, HTML_EL_P);
    EXPECT_EQ(0, Viewer_TextReplaced(&run_.viewer.run, p, 0, 1, 1));
}

TEST_F(TextHookTest, AppendedTextShiftsRunsAndMarksOnlyWhenLonger)
{
    ASSERT_TRUE(ViewerRun_Load(&run_, &ctx, "<!doctype html><body><p>some words here</p>", {}));
    void *node = TextChild(ViewerRun_Find(&run_, HTML_EL_P), 0);
    ASSERT_NE(nullptr, node);
    auto *t = (TextNode *)node;
    auto *text = (LayoutTextBox *)(*Viewer_TextSlot(node))->box;
    ASSERT_NE(nullptr, text);
    std::vector<LayoutTextRun *> runs = Runs(text);
    ASSERT_FALSE(runs.empty());
    std::vector<uint32_t> starts, lengths;
    for (LayoutTextRun *r : runs) {
        starts.push_back(r->start);
        lengths.push_back(r->length);
    }
    LayoutLineContainer *lines = Lines(text);
    ASSERT_NE(nullptr, lines);
    lines->flags |= LINES_LAID_OUT;

    // Moved but not longer: runs shift, nothing is marked.
    uint32_t offset = t->offset, length = (uint32_t)t->length;
    // The new offset and length come first, then the old ones. The runs' shift is the difference
    // of the offsets, 100, and equal lengths make this a pure move.
    EXPECT_EQ(0, Viewer_TextAppended(&run_.viewer.run, node, offset + 100, (int32_t)length, offset, (int32_t)length));
    EXPECT_EQ(offset + 100, text->start);
    for (size_t i = 0; i < runs.size(); i++) {
        EXPECT_EQ(starts[i] + 100, runs[i]->start);
        EXPECT_EQ(lengths[i], runs[i]->length);
    }
    // A move changes where the text is stored, not what is laid out, so the mark set above must
    // survive.
    EXPECT_EQ(LINES_LAID_OUT, lines->flags & LINES_LAID_OUT);

    // Longer: the last run reaches the new end and the lines are marked.
    EXPECT_EQ(0, Viewer_TextAppended(&run_.viewer.run, node, offset + 100, (int32_t)length + 6, offset + 100,
                                     (int32_t)length));
    // Both offsets were the same in this call, so nothing shifts and only the 6 added characters
    // count. The 15 characters of the paragraph become 21, and the last run must end at offset +
    // 121.
    LayoutTextRun *last = runs.back();
    EXPECT_EQ(offset + 100 + length + 6, last->start + last->length);
    EXPECT_EQ(0u, lines->flags & LINES_LAID_OUT);
}

}  // namespace
