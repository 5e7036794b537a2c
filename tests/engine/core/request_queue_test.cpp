// request_queue_test.cpp: order, filters, cancellation and reserve nodes.
#include <cstring>
#include <functional>
#include <vector>

#include "support/core_host.h"

namespace {

// Drives the engine's request queue through posting, filtering, taking, cancelling and running out
// of memory. Requests are built with make and posted to ctx.requests, where they are pending until
// Request_Take moves one into a holder; the holder stays in use until Request_Clear or
// Request_Complete releases it. Frames 0 and 1 belong to window 0 and frame 2 to window 1, so
// frame and window filters have both something to hit and something to miss. A derived fixture
// repeats the setting on a small heap that cannot grow.
class RequestQueueTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // The windows and frames are plain cleared records, not made by the engine; only the
        // fields a test sets carry a value.
        std::memset(windows, 0, sizeof windows);
        std::memset(frames, 0, sizeof frames);
        frames[0].window = &windows[0];
        frames[1].window = &windows[0];
        frames[2].window = &windows[1];
    }
    // A cleared request of the kind, its arguments filled by `fill`.
    EngineRequest make(int32_t kind, const std::function<void(EngineRequest *)> &fill = nullptr)
    {
        EngineRequest r;
        // Arguments left unfilled must read as null or 0, since the filter tests depend on absent
        // frames. Posting copies the record, so the returned value may be posted twice or go out
        // of scope afterwards.
        std::memset(&r, 0, sizeof r);
        r.kind = kind;
        if (fill)
            fill(&r);
        return r;
    }
    std::vector<int32_t> take_all()
    {
        std::vector<int32_t> kinds;
        while (EngineRequest *r = Request_Take(&ctx)) {
            // The kind is read before the request is cleared. Clearing inside the loop also means
            // that it needs just one holder, however long the queue is.
            kinds.push_back(r->kind);
            Request_Clear(r, 0);
        }
        return kinds;
    }
    DocumentFrame *F(int i) { return &frames[i]; }
    BrowserWindow *W(int i) { return &windows[i]; }
    // Members and not locals, because requests still queued when a test ends point to them and
    // TearDown runs before they are destroyed.
    BrowserWindow windows[2];
    DocumentFrame frames[3];
};

TEST_F(RequestQueueTest, FirstInFirstOutWithUrgentToFront)
{
    EngineRequest a = make(REQUEST_FRAME_STATE), b = make(REQUEST_WINDOW_STATE),
                  c = make(REQUEST_WINDOW_CLOSABLE);
    ASSERT_EQ(1, Request_Post(&ctx, &a));
    ASSERT_EQ(1, Request_Post(&ctx, &b));
    ASSERT_NE(0, RequestQueue_Put(&ctx.requests, &c, QUEUE_URGENT));
    // The error goes to the front without being told to. The queue grows from state, window to
    // closable, state, window and then to error, closable, state, window.
    ASSERT_EQ(1, Request_PostError(&ctx, 0, ENGINE_ERROR_NO_MEMORY, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(4, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
    EXPECT_EQ((std::vector<int32_t>{REQUEST_ERROR, REQUEST_WINDOW_CLOSABLE, REQUEST_FRAME_STATE,
                                    REQUEST_WINDOW_STATE}),
              take_all());
    EXPECT_EQ(0, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
}

TEST_F(RequestQueueTest, RefusesFreeAndCancelledRequests)
{
    EngineRequest free_record = make(REQUEST_FREE), cancelled = make(REQUEST_WINDOW_STATE);
    // A request already cancelled is refused like a free one: the result is 0 and nothing is
    // queued.
    cancelled.flags = REQUEST_CANCELLED;
    EXPECT_EQ(0, RequestQueue_Put(&ctx.requests, &free_record, 0));
    EXPECT_EQ(0, RequestQueue_Put(&ctx.requests, &cancelled, 0));
    EXPECT_EQ(0, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
}

// Each filter against one table of requests: which of them match.
TEST_F(RequestQueueTest, FilterKindsAgainstATable)
{
    // The unary plus turns the lambda into a plain function pointer, which the match field needs
    // and which, for by_function, can be cast to intptr_t.
    auto own_match = +[](EngineRequest *, const RequestFilter *f) { return f->kind == 99 ? 1 : 0; };
    // A filter function of the caller's: requests to load into, open from
    // or re-display the object frame.
    auto by_function = +[](EngineRequest *r, void *object) {
        // The frame sits in a different argument record for each kind, so the kind decides how the
        // request may be read; others never match.
        switch (r->kind) {
        case REQUEST_LOAD: return Request_LoadArgs(r)->frame == object ? 1 : 0;
        case REQUEST_OPEN_WINDOW: return Request_OpenWindowArgs(r)->frame == object ? 1 : 0;
        case REQUEST_REDISPLAY: return Request_RedisplayArgs(r)->frame == object ? 1 : 0;
        default: return 0;
        }
    };
    // Made-up addresses that serve only for comparison; nothing may be read through them.
    HttpJob *job = (HttpJob *)0x5000;
    SslConnection *connection = (SslConnection *)0x6000;
    intptr_t transfer = 0x7000, resource = 0x8000;
    // The stopped flag is the embedded load request's own flags word.
    std::vector<EngineRequest> table = {
        make(REQUEST_LOAD, [&](EngineRequest *r) {   // 0: load of frame 0, stopped flag
            Request_LoadArgs(r)->frame = F(0);
            Request_LoadArgs(r)->request.flags = 0x40000;
            Request_LoadArgs(r)->load_id = 7;
        }),
        make(REQUEST_LOAD, [&](EngineRequest *r) {   // 1: load requested by frame 1
            // Only the source names frame 1 and the target frame stays null, yet the object row
            // for frame 1 lists this load: asking for a load counts as belonging to it.
            Request_LoadArgs(r)->source = F(1);
            Request_LoadArgs(r)->load_id = 8;
        }),
        make(REQUEST_LOAD_DECISION, [&](EngineRequest *r) {   // 2: stopped flag
            Request_DecisionArgs(r)->frame = F(2);
            Request_DecisionArgs(r)->request.flags = 0x40000;
            Request_DecisionArgs(r)->resource = (void *)resource;
        }),
        make(REQUEST_REDIRECT_CONFIRM, [&](EngineRequest *r) { Request_RedirectArgs(r)->job = job; }),   // 3
        make(REQUEST_SERVER_CERT, [&](EngineRequest *r) { Request_ServerCertArgs(r)->connection = connection; }),
        make(REQUEST_SCRIPT_ALERT, [&](EngineRequest *r) {   // 5: no frame: every window
            // Without a frame this dialog matches each object, window, stopped and unloaded row
            // below, whichever frame or window the row names.
            Request_ScriptDialogArgs(r)->script = (void *)0x99;
        }),
        make(REQUEST_OPEN_WINDOW, [&](EngineRequest *r) {   // 6: opened by a script
            Request_OpenWindowArgs(r)->frame = F(0);
            Request_OpenWindowArgs(r)->mode = OPEN_MODE_SCRIPT;
        }),
        make(REQUEST_CLOSE_WINDOW, [&](EngineRequest *r) {   // 7
            *Request_CloseWindowArgs(r) = {W(1), F(2), CLOSE_MODE_SCRIPT};
        }),
        make(REQUEST_REDISPLAY, [&](EngineRequest *r) {   // 8: mode 2
            Request_RedisplayArgs(r)->frame = F(0);
            // The unloaded rows for frame 0 contain this request with extra 0 and 1 but not with
            // 2.
            Request_RedisplayArgs(r)->mode = 2;
        }),
        make(REQUEST_EXTERNAL_PROGRESS, [&](EngineRequest *r) { Request_ExternalArgs(r)->transfer = transfer; }),
        make(REQUEST_FRAME_STATE, [&](EngineRequest *r) {   // 10
            Request_FrameStateArgs(r)->window = W(0);
            Request_FrameStateArgs(r)->frame = F(1);
            Request_FrameStateArgs(r)->state = 1;
        }),
        make(REQUEST_ERROR, [&](EngineRequest *r) { *Request_ErrorArgs(r) = {2, 5, W(1), F(2), nullptr, 0}; }),
        make(REQUEST_LOAD_ERROR, [&](EngineRequest *r) {   // 12
            *Request_LoadErrorArgs(r) = {-1, 0, W(0), F(0), nullptr, 0x40000, 0, 0};
        }),
        make(2003, [&](EngineRequest *r) {   // 13: own match function
            // Filter kind 99 reaches the request's own function, and only this request matches it.
            // FILTER_ALL takes the request too, although own_match returns 0 for that kind, so
            // that filter does not depend on the function.
            r->flags = REQUEST_OWN_FUNCTIONS;
            Request_OwnArgs(r)->match = own_match;
        }),
        make(REQUEST_FRAME_REPORT, [&](EngineRequest *r) {   // 14: frame 2's report
            // Seen by the object and unloaded filters of frame 2, but no longer when the unloaded
            // filter carries extra 1.
            Request_FrameReportArgs(r)->frame = F(2);
            Request_FrameReportArgs(r)->window = W(1);
        }),
        // Frame 1's requests.
        make(REQUEST_SCRIPT_HTTP, [&](EngineRequest *r) {   // 15
            Request_ScriptHttpArgs(r)->frame = F(1);
            Request_ScriptHttpArgs(r)->request_id = 5;
        }),
        make(REQUEST_PLUGIN_START, [&](EngineRequest *r) { Request_PluginStartArgs(r)->frame = F(1); }),   // 16
        make(REQUEST_INPUT_FORMAT_ERROR, [&](EngineRequest *r) { Request_InputFormatArgs(r)->frame = F(1); }),
    };
    // Pairs a filter with the table indexes it must match, in ascending order as the loop below
    // collects them. A request inserted in the middle of the table shifts the later indexes, so
    // new ones belong at its end. For frame 0 unloaded, extra 0 gives 0, 5, 6, 8, 12; extra 1
    // drops the load 0 and the load error 12; extra 2 also drops the re-display 8.
    struct Row {
        RequestFilter filter;
        std::vector<int> matches;
    } rows[] = {
        {{FILTER_ALL, nullptr, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
        {{FILTER_OBJECT, &frames[0], 0, 0}, {0, 5, 6, 8, 12}},
        {{FILTER_OBJECT, &frames[1], 0, 0}, {1, 5, 10, 15, 16, 17}},
        {{FILTER_OBJECT, &frames[2], 0, 0}, {2, 5, 7, 11, 14}},
        {{FILTER_WINDOW, &windows[0], 0, 0}, {0, 1, 5, 6, 8, 10, 12, 15, 16, 17}},
        {{FILTER_WINDOW_GONE, &windows[1], 0, 0}, {2, 5, 7, 11, 14}},
        {{FILTER_FRAME_STOPPED, &frames[0], 0, 0}, {0, 5, 6, 12}},
        {{FILTER_FRAME_STOPPED, &frames[2], 0, 0}, {2, 5, 7}},
        {{FILTER_JOB, (void *)job, 0, 0}, {3}},
        {{FILTER_CONNECTION, (void *)connection, 0, 0}, {4}},
        {{FILTER_FUNCTION, (void *)F(0), (intptr_t)by_function, 0}, {0, 6, 8}},
        {{FILTER_FRAME_UNLOADED, &frames[0], 0, 0}, {0, 5, 6, 8, 12}},
        {{FILTER_FRAME_UNLOADED, &frames[0], 1, 0}, {5, 6, 8}},
        {{FILTER_FRAME_UNLOADED, &frames[0], 2, 0}, {5, 6}},
        {{FILTER_FRAME_UNLOADED, &frames[1], 1, 0}, {5, 15, 16, 17}},   // loads only with mode 0
        {{FILTER_FRAME_UNLOADED, &frames[2], 0, 0}, {2, 5, 7, 11, 14}},
        {{FILTER_FRAME_UNLOADED, &frames[2], 1, 0}, {2, 5, 7}},
        {{FILTER_LOAD_ID, &windows[0], 0, 7}, {0}},
        {{FILTER_LOAD_ID, &windows[0], (intptr_t)F(1), 7}, {}},
        {{FILTER_TRANSFER, (void *)transfer, 0, 0}, {9}},
        {{FILTER_DECISION, &frames[2], resource, 0}, {2}},
        {{99, nullptr, 0, 0}, {13}},
    };
    for (const Row &row : rows) {
        std::vector<int> got;
        for (size_t i = 0; i < table.size(); i++)
            if (Request_MatchFilter(&table[i], &row.filter))
                got.push_back((int)i);
        // Several rows share a filter kind, so the message adds the extra value to tell them
        // apart.
        EXPECT_EQ(row.matches, got) << "filter kind " << row.filter.kind << " extra " << row.filter.extra;
    }
}

// At namespace level because count_done is a plain function without any state of its own; a test
// that uses it must reset it first.
int done_calls;
void count_done(EngineRequest *) { done_calls++; }

// Pending matches end at once; taken ones are flagged, and their answer
// later only releases them.
TEST_F(RequestQueueTest, NotifyEndsPendingAndFlagsHeld)
{
    done_calls = 0;
    EngineRequest permission =
        make(REQUEST_SCRIPT_PERMISSION, [&](EngineRequest *r) { Request_PermissionArgs(r)->frame = F(0); });
    permission.done = count_done;
    EngineRequest other =
        make(REQUEST_SCRIPT_PERMISSION, [&](EngineRequest *r) { Request_PermissionArgs(r)->frame = F(2); });
    other.done = count_done;
    ASSERT_EQ(1, Request_Post(&ctx, &permission));
    // Taken before the same record is posted again, so that one copy is held by the caller and
    // another is pending when the notice comes.
    EngineRequest *held = Request_Take(&ctx);
    ASSERT_NE(nullptr, held);
    ASSERT_EQ(1, Request_Post(&ctx, &permission));
    ASSERT_EQ(1, Request_Post(&ctx, &other));
    // Frame 0 is in window 0, so both copies of its request match; the other request, for frame 2
    // in window 1, must survive.
    RequestFilter gone = {FILTER_WINDOW_GONE, &windows[0], 0, 0};
    Request_Notify(&ctx.requests, &gone);
    EXPECT_EQ(2, done_calls);   // the pending one and the held one
    EXPECT_EQ(1, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
    // A held request cannot be removed from under its holder. It is flagged instead, and the
    // caller still has to complete it.
    EXPECT_TRUE(held->flags & REQUEST_CANCELLED);
    Request_Notify(&ctx.requests, &gone);   // a second notice ends nothing twice
    EXPECT_EQ(2, done_calls);
    RequestAnswer yes = {};
    yes.answer = 1;
    frames[0].permission_mask = 0;
    // Completing a cancelled request succeeds and frees the record, but neither applies the answer
    // nor calls done a third time.
    EXPECT_EQ(1, Request_Complete(&ctx, held, &yes));
    EXPECT_EQ(REQUEST_FREE, held->kind);
    EXPECT_EQ(0u, frames[0].permission_mask);   // the answer had no effect
    EXPECT_EQ(2, done_calls);
    // Only the request for frame 2 is left. It is cleared without an answer, so the permission
    // mask of that frame stays 0 as well.
    EXPECT_EQ(std::vector<int32_t>{REQUEST_SCRIPT_PERMISSION}, take_all());
    EXPECT_EQ(0u, frames[2].permission_mask);
}

TEST_F(RequestQueueTest, HasListenerFindsPendingMatch)
{
    EngineRequest a = make(REQUEST_FRAME_STATE, [&](EngineRequest *r) {
        Request_FrameStateArgs(r)->window = W(0);
        Request_FrameStateArgs(r)->frame = F(1);
    });
    RequestFilter of_frame = {FILTER_OBJECT, &frames[1], 0, 0};
    // Asked before the post, so that the match found later can only come from this request.
    EXPECT_EQ(0, Request_HasListener(&ctx.requests, &of_frame));
    ASSERT_EQ(1, Request_Post(&ctx, &a));
    EXPECT_NE(0, Request_HasListener(&ctx.requests, &of_frame));
}

TEST_F(RequestQueueTest, UnloadedFrameLeavesHistoryLoad)
{
    // Comes from the engine's heap because the posted request takes the list over; the test does
    // not free it afterwards.
    HistoryLoadFrame *list = (HistoryLoadFrame *)Heap_Alloc(2 * sizeof(HistoryLoadFrame));
    ASSERT_NE(nullptr, list);
    list[0] = HistoryLoadFrame{&frames[0], nullptr, 1};
    list[1] = HistoryLoadFrame{&frames[1], nullptr, 2};
    ASSERT_EQ(1, Request_PostHistoryLoad(&ctx, &windows[0], -1, 0, 0, nullptr, list, 2, nullptr, nullptr));
    RequestFilter object = {FILTER_OBJECT, &frames[1], 0, 0};
    EXPECT_NE(0, Request_HasListener(&ctx.requests, &object));
    RequestFilter unloaded = {FILTER_FRAME_UNLOADED, &frames[1], 0, 0};
    // The request loads two frames, so losing one does not end it: frame 1 is struck from the
    // list, and the entry for frame 0 stays.
    Request_Notify(&ctx.requests, &unloaded);
    EXPECT_EQ(1, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));   // not cancelled
    EXPECT_EQ(0, Request_HasListener(&ctx.requests, &object));       // the frame left the list
    RequestFilter first = {FILTER_OBJECT, &frames[0], 0, 0};
    EXPECT_NE(0, Request_HasListener(&ctx.requests, &first));
}

// A taken request stays valid while others are queued and blocks move.
TEST_F(RequestQueueTest, HoldersGrowBeyondTheBuiltInThree)
{
    // Keeps the raw pointers of all five taken requests, so a holder that moved when more were
    // made would show in the values below.
    std::vector<EngineRequest *> taken;
    for (int i = 0; i < 5; i++) {
        EngineRequest r = make(REQUEST_WINDOW_STATE, [&](EngineRequest *q) { *Request_WindowArgs(q) = {W(0), i}; });
        ASSERT_EQ(1, Request_Post(&ctx, &r));
        taken.push_back(Request_Take(&ctx));
        ASSERT_NE(nullptr, taken.back());
    }
    // Checked only after the last take: each request must still carry its own number, 0 to 4,
    // although the fourth and fifth needed holders beyond the built-in ones.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(i, Request_WindowArgs(taken[i])->value);
    for (EngineRequest *r : taken)
        Request_Clear(r, 0);
    EngineRequest r = make(REQUEST_WINDOW_STATE);
    ASSERT_EQ(1, Request_Post(&ctx, &r));
    EXPECT_NE(nullptr, Request_Take(&ctx));   // a free holder is reused
}

// Runs the queue on a 256 KB heap with growth turned off. With growth on, the allocation loop in
// exhaust would keep getting blocks instead of reaching the refusal the test needs.
class ExhaustedHeapTest : public RequestQueueTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions options;
        options.main_block = 256 * 1024;
        options.growth_enabled = 0;
        return options;
    }
    // Takes fixed blocks until the heap refuses; returns them for freeing.
    std::vector<void *> exhaust()
    {
        std::vector<void *> blocks;
        // Halves the size from 4096 down to 8 and takes blocks of each size until one is refused,
        // so the gaps too small for large blocks are filled as well.
        for (int64_t size = 4096; size >= 8; size /= 2)
            while (void *p = Heap_Alloc(size))
                blocks.push_back(p);
        return blocks;
    }
};

TEST_F(ExhaustedHeapTest, ReserveNodesCarryMemoryNotices)
{
    // Posted while memory is left, so it has an ordinary node and is one of the requests counted
    // below.
    EngineRequest earlier = make(REQUEST_WINDOW_STATE);
    ASSERT_EQ(1, Request_Post(&ctx, &earlier));
    HeapDebugMoveAll = 0;
    std::vector<void *> blocks = exhaust();
    std::vector<int32_t> nodes;   // fill the room left in the tree's pages
    // The heap is already full, so the tree cannot get another page; nodes of a request's size
    // then use up exactly the room a post would need. Id 0 means that none was made.
    while (int32_t id = IdTree_NewNode(&ctx.tree, (int32_t)sizeof(EngineRequest)))
        nodes.push_back(id);
    // The failing allocations called the engine's memory-shortage handler,
    // which queued the notice through the first reserve node, at the front.
    EXPECT_EQ(2, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
    EngineRequest later = make(REQUEST_WINDOW_STATE);
    // The reserve nodes are kept for memory notices, so an ordinary post fails even while one of
    // them is still unused.
    EXPECT_EQ(0, Request_Post(&ctx, &later));   // no node for an ordinary post
    // The level changes the error code of the notice, so the next failing allocation queues a
    // second one instead of counting as a repeat.
    ctx.memory_level = 1;
    EXPECT_EQ(nullptr, Heap_Alloc(64));
    EXPECT_EQ(3, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
    EXPECT_EQ(nullptr, Heap_Alloc(64));   // both reserves in use: no duplicate
    EXPECT_EQ(3, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));

    // Notices go to the front, so they come out newest first: level 1, then the plain one, then
    // the window request posted before both.
    EngineRequest *first = Request_Take(&ctx);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(REQUEST_ERROR, first->kind);
    EXPECT_EQ(ENGINE_ERROR_NO_MEMORY_LEVEL1, Request_ErrorArgs(first)->code);
    EngineRequest *second = Request_Take(&ctx);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(ENGINE_ERROR_NO_MEMORY, Request_ErrorArgs(second)->code);
    EngineRequest *third = Request_Take(&ctx);
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(REQUEST_WINDOW_STATE, third->kind);
    // All three built-in holders are in use and no fourth can be made.
    ctx.memory_level = 0;
    EngineRequest *fourth = nullptr;
    // Works again because taking the notices out of the queue gave their nodes back; the requests
    // now live in the holders.
    ASSERT_EQ(1, Request_PostError(&ctx, 0, ENGINE_ERROR_NO_MEMORY, nullptr, nullptr, nullptr, 0));
    fourth = Request_Take(&ctx);
    EXPECT_EQ(nullptr, fourth);
    // A take that finds no holder must leave its request queued, or the notice would be lost.
    EXPECT_EQ(1, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
    // Releasing one holder is enough for the waiting notice to be taken.
    Request_Clear(first, 0);
    EXPECT_NE(nullptr, Request_Take(&ctx));
    // What was taken to fill the memory is given back before teardown, the tree's nodes first and
    // then the heap blocks.
    for (int32_t id : nodes)
        IdTree_FreeSubtree(&ctx.tree, id);
    for (void *p : blocks)
        Heap_Free(p);
}

}  // namespace
