// fake_timers.h: a host timer service for tests of the engine pump.
//
// Ten one-shot slots with ids 100 to 109, as the real host has. Every set
// and kill call is recorded; nothing fires by itself: a test fires a
// pending timer when it wants the engine's loop to advance one step.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/engine_pump.h"

struct FakeTimerCall {
    char op;          // 's' set, 'k' kill
    uint32_t id;      // id returned by set (0 when refused) or killed
    uint32_t delay;   // set: delay in ms
};

struct FakeTimerSlot {
    int in_use;
    uint32_t delay;
    void (*callback)(void *context);
    void *context;
};

struct FakeTimers {
    HostTimerInterface timers;     // handed to the pump; first field
    FakeTimerSlot slot[10];
    std::vector<FakeTimerCall> calls;
    int refuse;                    // non-zero: set_timer returns 0
};

enum { FAKE_TIMER_FIRST_ID = 100 };

void FakeTimers_Init(FakeTimers *fake);
// Ids of pending timers, lowest first.
std::vector<uint32_t> FakeTimers_Pending(const FakeTimers *fake);
// The delay of a pending timer, or -1 when the id is not pending.
int64_t FakeTimers_Delay(const FakeTimers *fake, uint32_t id);
// Fires a pending timer as the host does: frees its slot, then calls the
// callback once. 0 when the id is not pending.
int FakeTimers_Fire(FakeTimers *fake, uint32_t id);
// Fires the only pending timer; 0 when none or more than one is pending.
int FakeTimers_FireOnly(FakeTimers *fake);
