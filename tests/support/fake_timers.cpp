// fake_timers.cpp: ten recorded one-shot timer slots fired on demand.
#include "support/fake_timers.h"

#include <cstring>

static uint32_t fake_set(HostTimerInterface *timers, uint32_t delay, void (*callback)(void *),
                         void *context)
{
    FakeTimers *fake = (FakeTimers *)timers;
    uint32_t id = 0;
    if (!fake->refuse) {
        for (int i = 0; i < 10; i++) {
            if (!fake->slot[i].in_use) {
                fake->slot[i] = FakeTimerSlot{1, delay, callback, context};
                id = FAKE_TIMER_FIRST_ID + (uint32_t)i;
                break;
            }
        }
    }
    fake->calls.push_back(FakeTimerCall{'s', id, delay});
    return id;
}

static int fake_kill(HostTimerInterface *timers, uint32_t id)
{
    FakeTimers *fake = (FakeTimers *)timers;
    fake->calls.push_back(FakeTimerCall{'k', id, 0});
    if (id >= FAKE_TIMER_FIRST_ID && id < FAKE_TIMER_FIRST_ID + 10)
        fake->slot[id - FAKE_TIMER_FIRST_ID].in_use = 0;
    return 1;
}

void FakeTimers_Init(FakeTimers *fake)
{
    fake->timers = HostTimerInterface{fake_set, fake_kill, fake};
    std::memset(fake->slot, 0, sizeof fake->slot);
    fake->calls.clear();
    fake->refuse = 0;
}

std::vector<uint32_t> FakeTimers_Pending(const FakeTimers *fake)
{
    std::vector<uint32_t> ids;
    for (int i = 0; i < 10; i++)
        if (fake->slot[i].in_use)
            ids.push_back(FAKE_TIMER_FIRST_ID + (uint32_t)i);
    return ids;
}

int64_t FakeTimers_Delay(const FakeTimers *fake, uint32_t id)
{
    if (id < FAKE_TIMER_FIRST_ID || id >= FAKE_TIMER_FIRST_ID + 10)
        return -1;
    const FakeTimerSlot &slot = fake->slot[id - FAKE_TIMER_FIRST_ID];
    return slot.in_use ? (int64_t)slot.delay : -1;
}

int FakeTimers_Fire(FakeTimers *fake, uint32_t id)
{
    if (FakeTimers_Delay(fake, id) < 0)
        return 0;
    FakeTimerSlot slot = fake->slot[id - FAKE_TIMER_FIRST_ID];
    fake->slot[id - FAKE_TIMER_FIRST_ID].in_use = 0;
    slot.callback(slot.context);
    return 1;
}

int FakeTimers_FireOnly(FakeTimers *fake)
{
    std::vector<uint32_t> ids = FakeTimers_Pending(fake);
    return ids.size() == 1 ? FakeTimers_Fire(fake, ids[0]) : 0;
}
