// Page documents in a standalone holder, under the test host's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "support/core_host.h"
#include "support/document_checks.h"
#include "support/page_documents.h"
#include "support/script_jobs.h"

namespace {

// Drives page documents by hand through opening, stepping, script writes, aborting and closing,
// without a frame. Open starts a document on a body held in memory, Step advances it, and the
// recording builder keeps the calls and bytes it receives, so tests can compare both order and
// text. Script jobs act on the document opened last. A test pushes a job on the write stack before
// that job writes, and sets flags such as PD_WRITABLE and PD_HELD itself.
int gReleased = 0;
// Handed to the holder's pool as its release function: it counts the documents given back and
// frees their memory.
void count_release(PageDocument *pd)
{
    gReleased++;
    Heap_Free(pd);
}

// The pool has a single slot, so three documents are enough to reach each kind of storage: the
// holder's embedded document, the slot, and a separate allocation.
class PageDocumentTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        DocumentChecks_Begin();
        pool_array = (PageDocument *)Heap_Alloc((int64_t)sizeof(PageDocument));
        ASSERT_NE(nullptr, pool_array);
        // The slot must start with no flags set; heap memory is not relied on to be zero.
        std::memset(pool_array, 0, sizeof(PageDocument));
        gReleased = 0;
        docs.Start(&ctx, nullptr, pool_array, 1, count_release);
        docs.holder.script_jobs = &jobs.queue;
    }
    void TearDown() override
    {
        DocumentChecks_End();
        // Stopping comes before the slot's memory is freed, since an open document may live in it.
        docs.Stop();
        Heap_Free(pool_array);
        CoreTest::TearDown();
    }
    LoadHandle *Load(const std::string &body, bool complete = true) { return docs.Load(body, complete); }
    PageDocument *Open(const std::string &body, bool complete = true)
    {
        PageDocument *pd = docs.Open(body, complete);
        EXPECT_NE(nullptr, pd);
        // Jobs write into the document opened last; opening another one redirects them.
        jobs.page_document = pd;
        return pd;
    }
    int32_t Step(PageDocument *pd)
    {
        // A large starting value that is thrown away. Tests that check the timeout call
        // PageDoc_Step themselves.
        int32_t timeout = 100000;
        return PageDoc_Step(pd, &timeout);
    }
    std::string Fed() { return RecordingBuilder_Last(&recorder)->bytes; }

    TestPageDocs docs;
    // These references are bound to members of docs, so docs has to stay declared before them.
    RecordingBuilder &recorder = docs.recorder;
    DocumentHolder &holder = docs.holder;
    PageDocType &type = docs.type;
    PageDocPool &pool = docs.pool;
    PageDocument *pool_array = nullptr;
    TestScriptJobs jobs;
};

TEST_F(PageDocumentTest, BeginStepCloseAndAbort)
{
    PageDocument *pd = Open("<p>one</p>");
    EXPECT_EQ(Holder_Embedded(&holder), pd);
    EXPECT_NE(nullptr, pd->url);
    // A step answers 1 when the document is finished and 0 while more of the body may come, as
    // with the incomplete load below.
    EXPECT_EQ(1, Step(pd));
    EXPECT_EQ("<p>one</p>", Fed());
    EXPECT_TRUE(pd->flags & PD_FINISHED);
    PageDoc_Close(pd);
    EXPECT_EQ(nullptr, pd->resource);
    EXPECT_EQ(nullptr, pd->url);
    EXPECT_EQ(1, std::count(recorder.calls.begin(), recorder.calls.end(), "end"));

    // Abort while building, then close: the tree is freed once (ASan), the
    // builder's abort runs before its end.
    pd = Open("<p>two", false);
    EXPECT_EQ(0, Step(pd));
    recorder.calls.clear();
    PageDoc_Abort(pd);
    // Apart from the flags in PD_KEEP, which say how the document is stored, only PD_ABORTED is
    // left.
    EXPECT_EQ(PD_ABORTED, pd->flags & ~PD_KEEP);
    EXPECT_EQ(SESSION_ABORTED, pd->session.state);
    EXPECT_EQ(1, Step(pd));
    PageDoc_Abort(pd);   // nothing a second time
    PageDoc_Close(pd);
    // One abort in the log although PageDoc_Abort ran twice, and it comes before the end.
    EXPECT_EQ((std::vector<std::string>{"abort", "end"}), recorder.calls);
}

TEST_F(PageDocumentTest, FailedBeginLeavesTheDocumentFinishedAndFailed)
{
    recorder.refuse_open = true;
    int closings = 0;
    LoadHandle *load = Load("<p>");
    PageDocument *pd = Holder_Embedded(&holder);
    // Init and Begin are called directly because the hook has to be in place before the failing
    // begin, and the Open helper expects success.
    PageDoc_Init(pd, &pool, nullptr);
    // The hook is a plain function pointer, so the lambda cannot capture; the counter's address
    // travels in context.
    pd->mutation_hook.fn = [](PageDocument *d, uint32_t code, void *) {
        ++*(int *)d->mutation_hook.context;
        return (int)(code == MUT_CLOSING);
    };
    pd->mutation_hook.context = (intptr_t)&closings;
    EXPECT_EQ(0, PageDoc_Begin(pd, load, &type));
    EXPECT_EQ(PD_FINISHED | PD_FAILED, pd->flags);
    EXPECT_EQ(nullptr, pd->resource);
    EXPECT_EQ(nullptr, pd->url);
    // Closing is reported once even though the document never opened, and the hook is then
    // cleared.
    EXPECT_EQ(1, closings);
    EXPECT_EQ(nullptr, pd->mutation_hook.fn);
    EXPECT_EQ(0, PageDoc_Open(&holder, load, &type));
    EXPECT_EQ(nullptr, holder.current);
}

TEST_F(PageDocumentTest, WriteStackHoldsFourAndWritesNeedTheOpenFlag)
{
    PageDocument *pd = Open("<p>");
    std::vector<TestScriptJob *> writers;
    for (int i = 0; i < 5; i++)
        writers.push_back(jobs.Add({"x"}));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(1, PageDoc_PushWrite(pd, &writers[i]->job));
    // The fifth push is refused and the depth stays at 4.
    EXPECT_EQ(0, PageDoc_PushWrite(pd, &writers[4]->job));
    EXPECT_EQ(4, pd->write_depth);
    uint32_t flags = pd->flags;
    // PD_WRITABLE is not set, so the write is refused with -10, and the checks below show that it
    // stored nothing.
    EXPECT_EQ(-10, PageDoc_Write(pd, "x", 1, CHARSET_UTF8, writers[0], nullptr));
    EXPECT_EQ(flags, pd->flags);
    EXPECT_EQ(nullptr, pd->writes[0].buffer);
    EXPECT_EQ(nullptr, pd->collected);
    PageDoc_ClearWrites(pd);
    EXPECT_EQ(0, pd->write_depth);
    EXPECT_FALSE(pd->flags & PD_WRITING);
    // Clearing releases the four jobs on the stack; the refused fifth was never taken over.
    EXPECT_EQ(4, std::count_if(writers.begin(), writers.end(), [](TestScriptJob *w) { return w->released; }));
}

TEST_F(PageDocumentTest, WriteWhileHeldDefersAndNextStepCompletesFirst)
{
    PageDocument *pd = Open("<p>", false);
    pd->flags |= PD_WRITABLE | PD_HELD;
    TestScriptJob *writer = jobs.Add({});
    ASSERT_EQ(1, PageDoc_PushWrite(pd, &writer->job));
    // While the document is held, the text is kept and -2 tells the caller that the write was
    // deferred.
    EXPECT_EQ(-2, PageDoc_Write(pd, "<b>", 3, CHARSET_UTF8, writer, nullptr));
    EXPECT_TRUE(pd->flags & PD_DEFERRED);
    pd->flags &= ~PD_HELD;
    recorder.calls.clear();
    // The deferred text is fed from inside the completion call. This is why <b> reaches the
    // builder before the body's <p>.
    recorder.on_complete_deferred = [&](ParseSession *) { EXPECT_EQ(0, PageDoc_FeedWrite(pd, 0)); };
    (void)Step(pd);
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ("completeDeferred", recorder.calls[0]);
    EXPECT_FALSE(pd->flags & PD_DEFERRED);
    EXPECT_EQ("<b>", Fed().substr(0, 3));

    // A failing completion finishes the document with failure.
    recorder.on_complete_deferred = nullptr;
    recorder.complete_deferred_answer = -1;
    pd->flags |= PD_DEFERRED;
    // 3 is the step's answer for a failed completion, as against 1 for a normal finish.
    EXPECT_EQ(3, Step(pd));
}

TEST_F(PageDocumentTest, NestedTextLandsBeforeTheEnclosingText)
{
    recorder.raw = false;
    PageDocument *pd = Open("<body>", false);
    EXPECT_EQ(0, Step(pd));
    pd->flags |= PD_WRITABLE | PD_HELD;
    TestScriptJob *outer = jobs.Add({"[outer]"});
    TestScriptJob *inner = jobs.Add({"[inner]"});
    ASSERT_EQ(1, PageDoc_PushWrite(pd, &outer->job));
    ASSERT_EQ(1, PageDoc_PushWrite(pd, &inner->job));
    // Held, so the text stays in the outer entry's buffer instead of reaching the builder.
    EXPECT_EQ(-2, PageDoc_Write(pd, "[outer]", 7, CHARSET_UTF8, outer, nullptr));
    // The inner job's step writes its text; it is then done and popped:
    // its text goes in front of the outer entry's.
    pd->flags &= ~PD_DEFERRED;
    (void)Step(pd);
    // Only job 1, the inner one on top of the stack, runs: one step writes its text, the next
    // finds it done, and then it is released.
    EXPECT_EQ((std::vector<std::string>{"step 1", "step 1", "release 1"}), jobs.log);
    EXPECT_EQ(1, pd->write_depth);
    ASSERT_NE(nullptr, pd->writes[0].buffer);
    EXPECT_STREQ("[inner][outer]", (const char *)Heap_Lock(pd->writes[0].buffer));
    Heap_Unlock(pd->writes[0].buffer);
    // The outermost entry's text goes back into the body reader: the
    // builder reads it before the rest of the body.
    outer->job.state = 0;
    EXPECT_EQ(0, PageDoc_PopWrite(pd));
    EXPECT_FALSE(pd->flags & PD_WRITING);
    pd->flags &= ~(PD_HELD | PD_DEFERRED);
    LoadHandle_WriteData(pd->resource, "<p>rest", 7);
    LoadHandle_EndData(pd->resource);
    // Limited to ten steps, so a document that never finishes fails the comparison below instead
    // of hanging the test.
    for (int i = 0; i < 10 && Step(pd) != 1; i++) {
    }
    EXPECT_EQ("<body>[inner][outer]<p>rest", Fed());
}

TEST_F(PageDocumentTest, WritesByTheRunningScriptAreFedAtOnce)
{
    PageDocument *pd = Open("<p>", false);
    pd->flags |= PD_WRITABLE;
    // Two texts for two steps: each step feeds one and gets the answer 0.
    TestScriptJob *writer = jobs.Add({"<i>a</i>", "<i>b</i>"});
    ASSERT_EQ(1, PageDoc_PushWrite(pd, &writer->job));
    EXPECT_EQ(0, Step(pd));
    EXPECT_EQ(0, Step(pd));
    EXPECT_EQ((std::vector<int32_t>{0, 0}), jobs.answers);
    EXPECT_EQ(0, pd->write_depth);
    EXPECT_EQ("<i>a</i><i>b</i><p>", Fed());   // the body goes on once the writer is done
    int depths_seen = 0;
    // The sum stays 0 only if both script texts and the body's first piece are fed at position 0.
    for (const RecordedFeed &f : RecordingBuilder_Last(&recorder)->feeds)
        depths_seen += f.position;
    EXPECT_EQ(0, depths_seen);   // script text does not move the source positions
}

TEST_F(PageDocumentTest, TextWrittenWithoutFrameAfterTheLoadIsCollected)
{
    PageDocument *pd = Open("<p>");
    EXPECT_EQ(1, Step(pd));
    pd->flags |= PD_WRITABLE;
    TestHost_SetTickCount(5000);
    // Only the address is passed, as a writer that is not on the write stack.
    int other_script;
    EXPECT_EQ(0, PageDoc_Write(pd, "late", 4, CHARSET_SHIFT_JIS, &other_script, nullptr));
    EXPECT_EQ(0, PageDoc_Write(pd, " text", 5, CHARSET_SHIFT_JIS, &other_script, nullptr));
    EXPECT_TRUE(pd->flags & PD_COLLECTED);
    // The deadline is one second after the write: 5000 + 1000 = 6000.
    EXPECT_EQ(6000u, pd->write_deadline);
    EXPECT_EQ(CHARSET_SHIFT_JIS, pd->write_charset);
    int32_t timeout = 100000;
    TestHost_SetTickCount(5400);
    EXPECT_EQ(1, PageDoc_Step(pd, &timeout));
    // At 5400 the step cuts the caller's timeout from 100000 to the time left, 6000 - 5400 = 600.
    EXPECT_EQ(600, timeout);
    // Without a frame there is nowhere to load it: document.close answers -6.
    LoadHandle *made = nullptr;
    EXPECT_EQ(-6, PageDoc_WriteClose(pd, &made));
    EXPECT_EQ(nullptr, made);
}

TEST_F(PageDocumentTest, FullPoolAllocatesAndCloseAllReleases)
{
    PageDocument *first = Open("<p>1");
    PageDocument *second = Open("<p>2");
    PageDocument *third = Open("<p>3");
    EXPECT_EQ(Holder_Embedded(&holder), first);
    EXPECT_EQ(pool_array, second);
    EXPECT_EQ(PD_POOL_SLOT, second->flags & PD_KEEP);
    EXPECT_EQ(PD_POOL_SLOT | PD_POOL_ALLOCATED, third->flags & PD_KEEP);
    EXPECT_EQ(second, first->next);
    EXPECT_EQ(third, second->next);
    EXPECT_EQ(third, holder.current);
    PageDoc_StopAll(&holder);
    EXPECT_EQ(3, std::count(recorder.calls.begin(), recorder.calls.end(), "finish"));
    PageDoc_CloseAll(&holder);
    // Only the third document goes through the release function; the embedded one and the pool
    // slot are not separate allocations.
    EXPECT_EQ(1, gReleased);
    EXPECT_EQ(nullptr, holder.current);
    // The slot's flags are back to 0, the state it had before its first use.
    EXPECT_EQ(0u, pool_array->flags);
}

TEST_F(PageDocumentTest, NodeNotifyKeepsTheIndexesAndReportsGroups)
{
    PageDocument *pd = Open("<p>");
    std::vector<uint32_t> codes;
    pd->mutation_hook.context = (intptr_t)&codes;
    pd->mutation_hook.fn = [](PageDocument *d, uint32_t code, void *) {
        ((std::vector<uint32_t> *)d->mutation_hook.context)->push_back(code);
        return 1;
    };
    DocumentTree *tree = &pd->tree;
    void *text = Node_AppendText(tree, tree->heap.root, "t", 1, 0, 0);
    ASSERT_NE(nullptr, text);
    void *root_node = tree->heap.root;
    EXPECT_EQ(1, PageDoc_NodeNotify(pd, text, MUT_ADDED));
    EXPECT_EQ(1, PageDoc_NodeNotify(pd, root_node, MUT_ADDED));   // document nodes are not reported
    EXPECT_EQ(1, PageDoc_NodeNotify(pd, text, MUT_REMOVED));
    // 35 reports the text node's addition and 36 its removal. The document node's notification
    // answers 1 but adds no code.
    EXPECT_EQ((std::vector<uint32_t>{35, 36}), codes);
    PageDoc_Close(pd);
    // Closing adds the code 1 at the end.
    EXPECT_EQ((std::vector<uint32_t>{35, 36, 1}), codes);
}

TEST_F(PageDocumentTest, DropNodesBeyondTheMark)
{
    PageDocument *pd = Open("<p>");
    DocumentTree *tree = &pd->tree;
    void *root = tree->heap.root;
    void *a = Node_AppendText(tree, root, "a", 1, 0, 1);
    void *b = Node_AppendText(tree, root, "b", 1, 0, 5);
    (void)Node_AppendText(tree, root, "c", 1, 0, 9);
    tree->mark = 5;
    int removed = 0;
    pd->mutation_hook.context = (intptr_t)&removed;
    // Counts only code 36, the removals; other notifications are let through uncounted.
    pd->mutation_hook.fn = [](PageDocument *d, uint32_t code, void *) {
        *(int *)d->mutation_hook.context += code == 36;
        return 1;
    };
    PageDoc_DropNodesBeyondMark(pd, a, 0);
    // The nodes carry positions 1, 5 and 9 and the mark is 5. Two removals with a left alone mean
    // that b, exactly at the mark, goes as well as c.
    EXPECT_EQ(2, removed);
    EXPECT_EQ(a, Node_FirstChild(tree, root));
    EXPECT_EQ(nullptr, Node_Next(tree, a));
    (void)b;
}

}  // namespace
