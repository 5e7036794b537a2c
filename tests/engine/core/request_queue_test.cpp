// request_queue_test.cpp: order, filters, cancellation and reserve nodes.
#include <cstring>
#include <vector>

#include "support/core_host.h"

namespace {

class RequestQueueTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        std::memset(windows, 0, sizeof windows);
        std::memset(frames, 0, sizeof frames);
        frames[0].window = &windows[0];
        frames[1].window = &windows[0];
        frames[2].window = &windows[1];
    }
    EngineRequest make(int32_t kind, std::initializer_list<intptr_t> args = {})
    {
        EngineRequest r;
        std::memset(&r, 0, sizeof r);
        r.kind = kind;
        int i = 0;
        for (intptr_t a : args)
            r.arg[i++] = a;
        return r;
    }
    std::vector<int32_t> take_all()
    {
        std::vector<int32_t> kinds;
        while (EngineRequest *r = Request_Take(&ctx)) {
            kinds.push_back(r->kind);
            Request_Clear(r, 0);
        }
        return kinds;
    }
    intptr_t F(int i) { return (intptr_t)&frames[i]; }
    intptr_t W(int i) { return (intptr_t)&windows[i]; }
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
    cancelled.flags = REQUEST_CANCELLED;
    EXPECT_EQ(0, RequestQueue_Put(&ctx.requests, &free_record, 0));
    EXPECT_EQ(0, RequestQueue_Put(&ctx.requests, &cancelled, 0));
    EXPECT_EQ(0, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
}

// Each filter against one table of requests: which of them match.
TEST_F(RequestQueueTest, FilterKindsAgainstATable)
{
    auto own_match = +[](EngineRequest *, const RequestFilter *f) { return f->kind == 99 ? 1 : 0; };
    auto by_function = +[](EngineRequest *r, void *object) { return r->arg[0] == (intptr_t)object ? 1 : 0; };
    intptr_t job = 0x5000, connection = 0x6000, transfer = 0x7000, resource = 0x8000;
    std::vector<EngineRequest> table = {
        make(REQUEST_LOAD, {F(0)}),                                     // 0: load of frame 0, stopped flag
        make(REQUEST_LOAD, {0, F(1)}),                                  // 1: load requested by frame 1
        make(REQUEST_LOAD_DECISION, {F(2)}),                            // 2: stopped flag
        make(REQUEST_REDIRECT_CONFIRM, {job}),                          // 3
        make(REQUEST_SERVER_CERT, {connection}),                        // 4
        make(REQUEST_SCRIPT_ALERT, {0x99, 0}),                          // 5: no frame: every window
        make(REQUEST_OPEN_WINDOW, {F(0), 0, 0, 8}),                     // 6: opened by a script
        make(REQUEST_CLOSE_WINDOW, {W(1), F(2), 2}),                    // 7
        make(REQUEST_REDISPLAY, {F(0), 2}),                             // 8: mode 2
        make(REQUEST_EXTERNAL_PROGRESS, {transfer}),                    // 9
        make(REQUEST_FRAME_STATE, {W(0), F(1), 1}),                     // 10
        make(REQUEST_ERROR, {2, 5, W(1), F(2)}),                        // 11
        make(REQUEST_LOAD_ERROR, {-1, 0, W(0), F(0), 0, 0x40000}),      // 12
        make(2003, {0, 0, 0, (intptr_t)own_match}),                     // 13: own match function
        make(REQUEST_FRAME_REPORT, {F(2), W(1), 0}),                    // 14: frame 2's report
        // Frame 1's requests; frame 0 stands where the frame is not kept.
        make(REQUEST_SCRIPT_HTTP, {F(1), 5, F(0)}),                     // 15
        make(REQUEST_PLUGIN_START, {F(1), 0, 0, F(0)}),                 // 16
        make(REQUEST_INPUT_FORMAT_ERROR, {0, F(1)}),                    // 17
    };
    // The stopped flag is the embedded load request's own flags word (its
    // slot number holds on a 32-bit machine only).
    auto set_load_flags = [](EngineRequest *r, int at, uint32_t flags) {
        LoadRequest request;
        std::memcpy(&request, &r->arg[at], sizeof request);
        request.flags = flags;
        std::memcpy(&r->arg[at], &request, sizeof request);
    };
    set_load_flags(&table[0], LOAD_ARG_REQUEST_AT, 0x40000);
    set_load_flags(&table[2], DECISION_ARG_REQUEST_AT, 0x40000);
    table[13].flags = REQUEST_OWN_FUNCTIONS;
    table[2].arg[DECISION_ARG_RESOURCE] = resource;
    table[0].arg[LOAD_ARG_LOAD_ID] = 7;
    table[1].arg[LOAD_ARG_LOAD_ID] = 8;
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
        {{FILTER_LOAD_ID, &windows[0], F(1), 7}, {}},
        {{FILTER_TRANSFER, (void *)transfer, 0, 0}, {9}},
        {{FILTER_DECISION, &frames[2], resource, 0}, {2}},
        {{99, nullptr, 0, 0}, {13}},
    };
    for (const Row &row : rows) {
        std::vector<int> got;
        for (size_t i = 0; i < table.size(); i++)
            if (Request_MatchFilter(&table[i], &row.filter))
                got.push_back((int)i);
        EXPECT_EQ(row.matches, got) << "filter kind " << row.filter.kind << " extra " << row.filter.extra;
    }
}

int done_calls;
void count_done(EngineRequest *) { done_calls++; }

// Pending matches end at once; taken ones are flagged, and their answer
// later only releases them.
TEST_F(RequestQueueTest, NotifyEndsPendingAndFlagsHeld)
{
    done_calls = 0;
    EngineRequest permission = make(REQUEST_SCRIPT_PERMISSION, {F(0)});
    permission.done = count_done;
    EngineRequest other = make(REQUEST_SCRIPT_PERMISSION, {F(2)});
    other.done = count_done;
    ASSERT_EQ(1, Request_Post(&ctx, &permission));
    EngineRequest *held = Request_Take(&ctx);
    ASSERT_NE(nullptr, held);
    ASSERT_EQ(1, Request_Post(&ctx, &permission));
    ASSERT_EQ(1, Request_Post(&ctx, &other));
    RequestFilter gone = {FILTER_WINDOW_GONE, &windows[0], 0, 0};
    Request_Notify(&ctx.requests, &gone);
    EXPECT_EQ(2, done_calls);   // the pending one and the held one
    EXPECT_EQ(1, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
    EXPECT_TRUE(held->flags & REQUEST_CANCELLED);
    Request_Notify(&ctx.requests, &gone);   // a second notice ends nothing twice
    EXPECT_EQ(2, done_calls);
    RequestAnswer yes = {1, 0, 0, {0, 0}};
    frames[0].permission_mask = 0;
    EXPECT_EQ(1, Request_Complete(&ctx, held, &yes));
    EXPECT_EQ(REQUEST_FREE, held->kind);
    EXPECT_EQ(0u, frames[0].permission_mask);   // the answer had no effect
    EXPECT_EQ(2, done_calls);
    EXPECT_EQ(std::vector<int32_t>{REQUEST_SCRIPT_PERMISSION}, take_all());
    EXPECT_EQ(0u, frames[2].permission_mask);
}

TEST_F(RequestQueueTest, HasListenerFindsPendingMatch)
{
    EngineRequest a = make(REQUEST_FRAME_STATE, {W(0), F(1)});
    RequestFilter of_frame = {FILTER_OBJECT, &frames[1], 0, 0};
    EXPECT_EQ(0, Request_HasListener(&ctx.requests, &of_frame));
    ASSERT_EQ(1, Request_Post(&ctx, &a));
    EXPECT_NE(0, Request_HasListener(&ctx.requests, &of_frame));
}

TEST_F(RequestQueueTest, UnloadedFrameLeavesHistoryLoad)
{
    HistoryLoadFrame *list = (HistoryLoadFrame *)Heap_Alloc(2 * sizeof(HistoryLoadFrame));
    ASSERT_NE(nullptr, list);
    list[0] = HistoryLoadFrame{&frames[0], nullptr, 1};
    list[1] = HistoryLoadFrame{&frames[1], nullptr, 2};
    ASSERT_EQ(1, Request_PostHistoryLoad(&ctx, &windows[0], -1, 0, 0, nullptr, list, 2, nullptr, nullptr));
    RequestFilter object = {FILTER_OBJECT, &frames[1], 0, 0};
    EXPECT_NE(0, Request_HasListener(&ctx.requests, &object));
    RequestFilter unloaded = {FILTER_FRAME_UNLOADED, &frames[1], 0, 0};
    Request_Notify(&ctx.requests, &unloaded);
    EXPECT_EQ(1, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));   // not cancelled
    EXPECT_EQ(0, Request_HasListener(&ctx.requests, &object));       // the frame left the list
    RequestFilter first = {FILTER_OBJECT, &frames[0], 0, 0};
    EXPECT_NE(0, Request_HasListener(&ctx.requests, &first));
}

// A taken request stays valid while others are queued and blocks move.
TEST_F(RequestQueueTest, HoldersGrowBeyondTheBuiltInThree)
{
    std::vector<EngineRequest *> taken;
    for (int i = 0; i < 5; i++) {
        EngineRequest r = make(REQUEST_WINDOW_STATE, {W(0), i});
        ASSERT_EQ(1, Request_Post(&ctx, &r));
        taken.push_back(Request_Take(&ctx));
        ASSERT_NE(nullptr, taken.back());
    }
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(i, taken[i]->arg[WINDOW_STATE_ARG_STATE]);
    for (EngineRequest *r : taken)
        Request_Clear(r, 0);
    EngineRequest r = make(REQUEST_WINDOW_STATE);
    ASSERT_EQ(1, Request_Post(&ctx, &r));
    EXPECT_NE(nullptr, Request_Take(&ctx));   // a free holder is reused
}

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
        for (int64_t size = 4096; size >= 8; size /= 2)
            while (void *p = Heap_Alloc(size))
                blocks.push_back(p);
        return blocks;
    }
};

TEST_F(ExhaustedHeapTest, ReserveNodesCarryMemoryNotices)
{
    EngineRequest earlier = make(REQUEST_WINDOW_STATE);
    ASSERT_EQ(1, Request_Post(&ctx, &earlier));
    HeapDebugMoveAll = 0;
    std::vector<void *> blocks = exhaust();
    std::vector<int32_t> nodes;   // fill the room left in the tree's pages
    while (int32_t id = IdTree_NewNode(&ctx.tree, (int32_t)sizeof(EngineRequest)))
        nodes.push_back(id);
    // The failing allocations called the engine's memory-shortage handler,
    // which queued the notice through the first reserve node, at the front.
    EXPECT_EQ(2, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
    EngineRequest later = make(REQUEST_WINDOW_STATE);
    EXPECT_EQ(0, Request_Post(&ctx, &later));   // no node for an ordinary post
    ctx.memory_level = 1;
    EXPECT_EQ(nullptr, Heap_Alloc(64));
    EXPECT_EQ(3, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
    EXPECT_EQ(nullptr, Heap_Alloc(64));   // both reserves in use: no duplicate
    EXPECT_EQ(3, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));

    EngineRequest *first = Request_Take(&ctx);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(REQUEST_ERROR, first->kind);
    EXPECT_EQ(ENGINE_ERROR_NO_MEMORY_LEVEL1, first->arg[ERROR_ARG_CODE]);
    EngineRequest *second = Request_Take(&ctx);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(ENGINE_ERROR_NO_MEMORY, second->arg[ERROR_ARG_CODE]);
    EngineRequest *third = Request_Take(&ctx);
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(REQUEST_WINDOW_STATE, third->kind);
    // All three built-in holders are in use and no fourth can be made.
    ctx.memory_level = 0;
    EngineRequest *fourth = nullptr;
    ASSERT_EQ(1, Request_PostError(&ctx, 0, ENGINE_ERROR_NO_MEMORY, nullptr, nullptr, nullptr, 0));
    fourth = Request_Take(&ctx);
    EXPECT_EQ(nullptr, fourth);
    EXPECT_EQ(1, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
    Request_Clear(first, 0);
    EXPECT_NE(nullptr, Request_Take(&ctx));
    for (int32_t id : nodes)
        IdTree_FreeSubtree(&ctx.tree, id);
    for (void *p : blocks)
        Heap_Free(p);
}

}  // namespace
