// host_timers.cpp: the ten timer slots.
#include "shell/host/host_timers.h"

#include "shell/host/host_frame.h"

namespace {

// Lends ten slots to one-shot callbacks and drives them by the frame's window timers. Setting a
// timer fills the first free slot and starts the window timer with the matching id; dispatching or
// killing that id empties the slot. The frame has to be set first, and the table has no lock.
struct TimerSlot {
    void (*callback)(void *context);
    void *context;
};

TimerSlot slots[HOST_TIMER_COUNT];
CHostFrame *frame;

}  // namespace

void HostTimers_SetFrame(CHostFrame *f) { frame = f; }

uint32_t SetHostTimer(HostTimerInterface *, uint32_t delay_ms, void (*callback)(void *), void *context)
{
    if (!callback)
        return 0;
    for (int i = 0; i < HOST_TIMER_COUNT; i++) {
        if (slots[i].callback)
            continue;
        // If the window timer cannot be started, the slot is emptied again, or it would stay busy
        // with nothing to fire it.
        slots[i] = TimerSlot{callback, context};
        if (!frame || !frame->SetWindowTimer(HOST_TIMER_FIRST_ID + i, delay_ms)) {
            slots[i] = TimerSlot{};
            return 0;
        }
        return (uint32_t)(HOST_TIMER_FIRST_ID + i);
    }
    return 0;
}

int KillHostTimer(HostTimerInterface *, uint32_t id)
{
    if (frame)
        frame->KillWindowTimer((int)id);
    if (id >= HOST_TIMER_FIRST_ID && id < HOST_TIMER_FIRST_ID + HOST_TIMER_COUNT)
        slots[id - HOST_TIMER_FIRST_ID] = TimerSlot{};
    return 1;
}

void HostTimers_Dispatch(int id)
{
    if (id < HOST_TIMER_FIRST_ID || id >= HOST_TIMER_FIRST_ID + HOST_TIMER_COUNT)
        return;
    // The copy keeps callback and context usable after the slot is cleared.
    TimerSlot slot = slots[id - HOST_TIMER_FIRST_ID];
    if (!slot.callback)
        return;
    slots[id - HOST_TIMER_FIRST_ID] = TimerSlot{};
    slot.callback(slot.context);
}

int HostTimers_Busy()
{
    int busy = 0;
    for (const TimerSlot &slot : slots)
        busy += slot.callback != nullptr;
    return busy;
}
