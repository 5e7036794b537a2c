// core_host.cpp: secret randomness, heap usage and the pump's host side.
#include "support/core_host.h"

#include "engine/core/tree_nodes.h"

#include <cstring>

HeapUsage CoreHost_HeapUsage()
{
    HeapUsage usage{0, {}, 0};
    HeapArena *arena = &HeapMainArena;
    do {
        usage.arenas++;
        usage.free_pages.push_back(arena->free_pages);
        arena = arena->next;
    } while (arena && arena != &HeapMainArena);
    for (HeapHandlePage *page = (HeapHandlePage *)HeapMainArena.handle_first; page; page = page->next) {
        for (const HeapHandleSlot &slot : page->slots)
            usage.handles += slot.block != nullptr;
    }
    return usage;
}

static void idle_report(EnginePump *pump, uint32_t bits, BrowserWindow *)
{
    ((TestPump *)pump->host_data)->idle_reports.push_back(bits);
}

static int32_t after_step(EnginePump *pump) { return ((TestPump *)pump->host_data)->after_step_delay; }

int TestPump_Start(TestPump *test, EngineContext *ctx)
{
    FakeTimers_Init(&test->timers);
    RequestScript_Init(&test->script, ctx);
    EnginePump *pump = &test->pump;
    std::memset(pump, 0, sizeof *pump);
    pump->context = ctx;
    pump->tree = &ctx->tree;
    pump->timers = &test->timers.timers;
    pump->state = PUMP_SUSPENDED;
    pump->host_data = test;
    pump->on_idle_report = idle_report;
    pump->after_step = after_step;
    pump->listener_root = IdTree_NewNode(&ctx->tree, (int32_t)sizeof(ListenerNode));
    if (!pump->listener_root)
        return 0;
    ListenerNode root = {};
    root.listener = &test->script.listener;
    Node_Write(&ctx->tree, pump->listener_root, &root, sizeof root);
    ctx->wake = WakeCallback{EnginePump_WakeEntry, pump};
    return 1;
}

void TestPump_Stop(TestPump *test)
{
    TestPump_Suspend(test);
    EnginePump_DispatchEvent(&test->pump, PUMP_DISPATCH_FREE_ALL, nullptr);
    test->pump.context->wake = WakeCallback{nullptr, nullptr};
}

void TestPump_Suspend(TestPump *test)
{
    EnginePump *pump = &test->pump;
    if (pump->timer_id)
        pump->timers->kill_timer(pump->timers, pump->timer_id);
    pump->timer_id = 0;
    pump->state = (pump->state & ~PUMP_ARMED) | PUMP_SUSPENDED;
}

void TestPump_Resume(TestPump *test)
{
    test->pump.state &= ~PUMP_SUSPENDED;
    EnginePump_Wake(&test->pump);
}

void TestPump_HoldRequests(TestPump *test)
{
    test->pump.state |= PUMP_LAYOUT_ONLY;
    EnginePump_Wake(&test->pump);
}

void TestPump_ReleaseRequests(TestPump *test) { test->pump.state &= ~PUMP_LAYOUT_ONLY; }

void CoreTest::SetUp()
{
    EngineTest::SetUp();
    HeapDebugMoveAll = 1;
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    ASSERT_EQ(1, TestPump_Start(&host, &ctx));
    started = true;
}

void CoreTest::TearDown()
{
    if (started) {
        TestPump_Stop(&host);
        EngineContext_Term(&ctx);
        started = false;
    }
    EngineTest::TearDown();
}
