// engine_pump.cpp: the wake, the timer callback and the step.
//
// States and transitions:
//   idle      no timer                      -> armed by EnginePump_Wake
//   armed     0 ms timer pending, PUMP_ARMED -> firing when the timer fires
//   scheduled delayed timer pending          -> armed by a wake, firing when due
//   firing    EnginePump_OnTimer             -> idle (no deadline) or scheduled
// Suspension cancels any pending timer; resuming wakes.
//
// Invariants:
//  1. At most one host timer is pending; its id is in timer_id.
//  2. PUMP_ARMED is set only while timer_id names a zero-delay wake timer;
//     whenever timer_id is cleared, PUMP_ARMED is cleared with it.
//  3. PUMP_IN_STEP and PUMP_IN_LAYOUT keep a nested message loop (a modal
//     dialog inside a listener) from running a step inside a step.
#include "engine/core/engine_pump.h"

#include <cassert>
#include <cstring>

#include "engine/base/id_tree.h"
#include "engine/base/status.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_steps.h"
#include "engine/core/tree_nodes.h"

[[maybe_unused]] static int invariants_hold(const EnginePump *pump)
{
    return !(pump->state & PUMP_ARMED) || pump->timer_id != 0;
}

static void drop_timer(EnginePump *pump)
{
    if (pump->timer_id)
        pump->timers->kill_timer(pump->timers, pump->timer_id);
    pump->timer_id = 0;
    pump->state &= ~PUMP_ARMED;
}

int EnginePump_Wake(EnginePump *pump)
{
    assert(invariants_hold(pump));
    if (pump->state & (PUMP_SUSPENDED | PUMP_ARMED))
        return 1;
    drop_timer(pump);
    pump->timer_id = pump->timers->set_timer(pump->timers, 0, EnginePump_OnTimer, pump);
    if (!pump->timer_id)
        return 0;
    pump->state |= PUMP_ARMED;
    return 1;
}

void EnginePump_WakeEntry(void *pump, void *)
{
    (void)EnginePump_Wake((EnginePump *)pump);
}

int EnginePump_Schedule(EnginePump *pump, int32_t delay)
{
    drop_timer(pump);
    pump->timer_id = pump->timers->set_timer(pump->timers, (uint32_t)delay, EnginePump_OnTimer, pump);
    return pump->timer_id != 0;
}

void EnginePump_OnTimer(void *argument)
{
    EnginePump *pump = (EnginePump *)argument;
    drop_timer(pump);   // it has fired; this only releases it
    if (pump->state & PUMP_SUSPENDED)
        return;
    int32_t delay;
    if (pump->state & PUMP_LAYOUT_ONLY) {
        if (pump->state & PUMP_IN_LAYOUT) {
            delay = ENGINE_NO_DEADLINE;
        } else {
            pump->state |= PUMP_IN_LAYOUT;
            delay = Engine_LayoutPass(pump->context);
            pump->state &= ~PUMP_IN_LAYOUT;
            if (delay < PUMP_LAYOUT_ONLY_MIN_DELAY)
                delay = PUMP_LAYOUT_ONLY_MIN_DELAY;
        }
    } else {
        delay = EnginePump_Step(pump);
    }
    if (delay == ENGINE_NO_DEADLINE)
        return;
    if (pump->timer_id)   // woken during the step: keep that timer
        return;
    (void)EnginePump_Schedule(pump, delay);
}

// 1 when some window of the main ring has a running load.
static int loads_running(EngineContext *ctx)
{
    BrowserWindow *ring = ctx->window_class.ring;
    if (!ring)
        return 0;
    BrowserWindow *window = ring;
    do {
        if (window->all_loads > 0)
            return 1;
        window = window->ring_next;
    } while (window && window != ring);
    return 0;
}

static int32_t min_delay(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t EnginePump_Step(EnginePump *pump)
{
    if (pump->state & (PUMP_IN_STEP | PUMP_IN_LAYOUT))
        return ENGINE_NO_DEADLINE;
    pump->state |= PUMP_IN_STEP;
    EngineContext *ctx = pump->context;
    if ((pump->state & PUMP_REPORTS) && !loads_running(ctx)) {
        if (pump->on_idle_report)
            pump->on_idle_report(pump, pump->state & PUMP_REPORTS, ctx->window_class.ring);
        pump->state &= ~PUMP_REPORTS;
    }
    int32_t delay;
    if (RequestQueue_Count(&ctx->requests, QUEUE_PENDING) > 0) {
        delay = EnginePump_ProcessEvents(pump);
    } else {
        int32_t before = pump->before_step ? pump->before_step(pump) : 0;
        if (before != 0) {
            delay = min_delay(ENGINE_NO_DEADLINE, before);
        } else {
            int32_t own = Engine_NextTimeout(ctx);
            int32_t after = pump->after_step ? pump->after_step(pump) : ENGINE_NO_DEADLINE;
            delay = min_delay(own, after);
        }
    }
    pump->state &= ~PUMP_IN_STEP;
    return delay;
}

int32_t EnginePump_ProcessEvents(EnginePump *pump)
{
    EngineContext *ctx = pump->context;
    while (RequestQueue_Count(&ctx->requests, QUEUE_PENDING) > 0) {
        EngineRequest *request = Request_Take(ctx);
        if (!request)
            return 0;
        if (request->kind == REQUEST_ERROR) {
            int32_t code = Request_ErrorArgs(request)->code;
            if (code >= 0 && code <= 2)
                pump->state |= PUMP_REPORT_0 << code;
        }
        DispatchHolder holder = {request, 0};
        (void)EnginePump_DispatchEvent(pump, PUMP_DISPATCH_DELIVER, &holder);
        if (request->kind != REQUEST_FREE) {   // nobody completed it
            Request_CallDone(request);
            Request_Clear(request, 0);
        }
        if (holder.result == ST_NOT_YET)
            return 0;
        if (holder.result == ST_WAITING)
            return ENGINE_NO_DEADLINE;
    }
    return 0;
}

// Offers the request to one listener node. 1 when the node's listener
// completed it.
static int offer(EnginePump *pump, int32_t node, DispatchHolder *holder)
{
    ListenerNode entry;
    Node_Read(pump->tree, node, &entry, sizeof entry);
    if (!entry.listener || !Request_MatchFilter(holder->request, &entry.filter))
        return 0;
    RequestAnswer answer;
    std::memset(&answer, 0, sizeof answer);
    Request_DefaultAnswer(&answer, holder->request);
    holder->result = entry.listener->handler(entry.listener, holder->request, &answer);
    return holder->request->kind == REQUEST_FREE;
}

int32_t EnginePump_DispatchEvent(EnginePump *pump, int mode, DispatchHolder *holder)
{
    int32_t root = pump->listener_root;
    if (!root)
        return 0;
    if (mode == PUMP_DISPATCH_FREE_ALL) {
        int32_t child = Node_FirstChild(pump->tree, root);
        while (child) {
            int32_t next = Node_NextSibling(pump->tree, child);
            IdTree_FreeSubtree(pump->tree, child);
            child = next;
        }
        IdTree_FreeSubtree(pump->tree, root);
        pump->listener_root = 0;
        return 0;
    }
    if (mode != PUMP_DISPATCH_DELIVER)
        return 0;
    // The listeners may post, complete and allocate: links are read afresh
    // after each call rather than kept locked.
    int32_t child = Node_FirstChild(pump->tree, root);
    while (child) {
        int32_t next = Node_NextSibling(pump->tree, child);
        if (offer(pump, child, holder))
            return child;
        child = next;
    }
    return offer(pump, root, holder) ? root : 0;
}
