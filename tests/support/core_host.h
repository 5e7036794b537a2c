// core_host.h: the engine core on the test host.
//
// CoreTest starts the heap (EngineTest) with blocks moving at every
// allocation, gives the engine the secret random source, starts an engine
// context and fills an EnginePump the way the host does: suspended, driven
// by FakeTimers, with a root listener node holding a RequestScript, and the
// context's wake callback pointing at the pump. Tests resume the pump and
// fire timers to run the engine's loop step by step.
#pragma once

#include <cstdint>
#include <vector>

#include "support/fake_timers.h"
#include "support/request_script.h"
#include "support/test_host.h"

// Fills HostRandomServices with the operating system's random source.

// What the heap has in use: arenas, free pages of each, handle slots taken.
struct HeapUsage {
    int arenas;
    std::vector<int32_t> free_pages;
    int64_t handles;
    bool operator==(const HeapUsage &other) const = default;
};
HeapUsage CoreHost_HeapUsage();

// The host's side of a pump over a started context.
struct TestPump {
    EnginePump pump;
    FakeTimers timers;
    RequestScript script;
    std::vector<uint32_t> idle_reports;   // bits handed to the idle-report hook
    int32_t after_step_delay = ENGINE_NO_DEADLINE;
};
// Fills the pump for the context (suspended) and sets the wake callback.
[[nodiscard]] int TestPump_Start(TestPump *test, EngineContext *ctx);
// Frees the listener nodes and kills the pending timer (shut-down order).
void TestPump_Stop(TestPump *test);
void TestPump_Suspend(TestPump *test);
void TestPump_Resume(TestPump *test);
void TestPump_HoldRequests(TestPump *test);
void TestPump_ReleaseRequests(TestPump *test);

class CoreTest : public EngineTest {
protected:
    void SetUp() override;
    void TearDown() override;
    EngineContext ctx;
    TestPump host;
    bool started = false;
};
