// test_host.h: the host's side of the engine's callbacks, for tests.
//
// TestHost_Start fills the host's records (heap callbacks, clock, random,
// trust files, pixels, public suffixes), assembles the engine, reserves a
// main block and starts the heap on it with its limits. The process heap behind
// the heap's growth can be made to fail, the clock is a fake that tests set,
// and each start gets its own temporary folder. Later subsystems add their
// callback records here (timers, files, sockets, display).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/engine_base.h"

struct TestHostOptions {
    size_t main_block = 1 << 20;  // bytes of the main arena
    int64_t budget = 0;           // HeapLimits budget; 0: none
    int64_t min_growth = 0;       // HeapLimits minimum growth
    int growth_enabled = 1;       // HeapLimits growth switch
    bool frozen_ticks = false;    // true: the tick count stands at 1000 until set or advanced
    // true: the engine's start installs the script page module (page
    // scripts run); false leaves the module slot to the test.
    bool scripts = false;
};

// Starts the heap and the clock. Returns 1, or 0 when the heap refused
// the block. Every start is matched by TestHost_Stop.
int TestHost_Start(const TestHostOptions &options = TestHostOptions());
// The memory the browser gives the engine on this machine, for the tools:
// the machine's budget (port/host_memory.h), lowered to limit_kb when that
// is positive, reached in the desktop's arenas; the main block no larger
// than the budget.
void TestHost_UseMachineMemory(TestHostOptions *options, int64_t limit_kb);
// Why a failed run failed when its memory ran out: "" while the heap has
// refused nothing since the last start, else a line naming the refusals
// and the budget. Still valid after TestHost_Stop.
std::string TestHost_MemoryShortage();
// Checks that the engine freed every block it took from the heap (the heap
// holds no movable block and no more pages than right after the start),
// then releases every arena as the real host does at shut-down, frees the
// main block and removes the temporary folder. A leak fails the running
// test (and is reported on standard error outside a test); false then.
bool TestHost_Stop();
// The main block given to Heap_Init (valid between start and stop).
void *TestHost_MainBlock();

// Process-heap callbacks: the next `count` host allocations succeed, then
// every one fails until reset with -1 (the default: never fail).
void TestHost_FailHostAllocAfter(int64_t count);
// Engine allocations: the nth Heap_Alloc/Heap_AllocHandle (or the nth node
// allocation of any node heap) from now fails once; 0 turns it off.
// Pending: the countdown has not reached its failure yet (the operation
// made fewer allocations), so a sweep over n can stop.
void TestHost_FailHeapAllocAt(int64_t n);
void TestHost_FailNodeAllocAt(int64_t n);
bool TestHost_InjectedFailurePending();
// Number of host arenas currently held (allocated and not freed).
int TestHost_HostBlocksHeld();

// Clock. The UTC time stands still unless set or advanced; the local
// zone is a TZ name handed to the C library ("UTC" by default), so that
// daylight saving follows the real rules of that zone. The tick count runs
// with the monotonic clock from 1000 at the start (so that time-outs and
// expiries fire in live runs), unless the options freeze it; setting or
// advancing it freezes it at that value from then on.
void TestHost_SetUtcMs(int64_t ms_since_epoch);
void TestHost_AdvanceMs(int64_t ms);          // moves both the UTC time and the tick count
void TestHost_SetTimeZone(const char *tz);    // e.g. "Europe/Berlin", "America/New_York"
void TestHost_SetTickCount(uint32_t ticks);
void TestHost_SetClockFails(int fails);       // 1: every clock read reports failure
// Tick-step mode: each read of the tick count moves it on by step ms (0
// leaves the mode, the clock then stands frozen).
void TestHost_SetTickStep(uint32_t step);

// A fresh temporary folder for this start (created on first use).
const std::string &TestHost_TempDir();

// GoogleTest fixture that starts the host before each test and stops it after.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(1, TestHost_Start(Options())); }
    void TearDown() override { TestHost_Stop(); }
    virtual TestHostOptions Options() { return TestHostOptions(); }
};

// An engine test whose heap moves every unlocked block at each allocation
// (HeapDebugMoveAll), so that a pointer kept across an allocation shows.
class MovingHeapTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        HeapDebugMoveAll = 1;
    }
    void TearDown() override
    {
        HeapDebugMoveAll = 0;
        EngineTest::TearDown();
    }
};
