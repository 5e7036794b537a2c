// engine_pump.h: what drives the engine from the host's one-shot timers.
//
// The engine owns no thread and no timer. Whenever its state changes it
// wakes the pump, which asks the host for a 0 ms timer; when the timer fires
// the pump runs one step (deliver the queued requests, or run the engine's
// own work) and re-arms the timer with the delay the step reports.
// ENGINE_NO_DEADLINE means nothing is pending: no timer, the engine sleeps
// until the next wake.
//
// The host embeds one EnginePump, fills it once (there is no initialiser),
// and suspends it or holds requests by setting state bits:
//   suspend: kill the pending timer, clear the id and PUMP_ARMED, set PUMP_SUSPENDED
//   resume:  clear PUMP_SUSPENDED, then EnginePump_Wake
//   hold:    set PUMP_LAYOUT_ONLY, then EnginePump_Wake
//   release: clear PUMP_LAYOUT_ONLY (no wake)
#pragma once

#include <cstdint>

#include "engine/core/engine_request.h"
#include "engine/core/request_queue.h"

struct EngineContext;
struct IdTree;
struct BrowserWindow;

enum : int32_t { ENGINE_NO_DEADLINE = 0x7fffffff };
// While requests are held (a dialog of the user interface is open) the
// layout pass runs at most this often: nothing feeds a page whose load waits
// behind the held request, so a layout that keeps asking to run again would
// otherwise spin.
enum : int32_t { PUMP_LAYOUT_ONLY_MIN_DELAY = 20 };

// State bits.
enum : uint32_t {
    PUMP_SUSPENDED = 1,     // wake does nothing, a firing timer does nothing
    PUMP_LAYOUT_ONLY = 2,   // requests held: a firing timer runs only the layout pass
    PUMP_REPORT_0 = 4,      // a memory-shortage error (kind 32, code 0) passed through
    PUMP_REPORT_1 = 8,      // ... code 1
    PUMP_REPORT_2 = 16,     // ... code 2
    PUMP_REPORTS = PUMP_REPORT_0 | PUMP_REPORT_1 | PUMP_REPORT_2,
    PUMP_IN_STEP = 32,      // EnginePump_Step is running
    PUMP_IN_LAYOUT = 64,    // the layout-only pass is running
    PUMP_ARMED = 128,       // a zero-delay wake timer is pending
};

// The host's one-shot timers. set_timer returns a non-zero id, or 0 when no
// timer could be had; when the timer fires the host frees its slot and calls
// callback(callback_context) once. kill_timer stops a pending timer and
// releases its slot (also for one that has just fired).
struct HostTimerInterface {
    uint32_t (*set_timer)(HostTimerInterface *timers, uint32_t delay_ms,
                          void (*callback)(void *context), void *callback_context);
    int (*kill_timer)(HostTimerInterface *timers, uint32_t id);
    void *context;   // the host's own word
};

// A listener of requests. The handler may complete the request through
// Request_Complete (the kind then becomes REQUEST_FREE) or leave it; its
// result: 0 normal, ST_NOT_YET (-2) stop this step and come back at once,
// ST_WAITING (-3) stop this step and sleep until woken.
struct RequestListener {
    EngineContext *context;
    int (*handler)(RequestListener *listener, EngineRequest *request, RequestAnswer *answer);
    void *data;   // the handler's own word
};

// The body of a listener node in the context's IdTree: its filter (all zero
// matches every request) and its listener.
struct ListenerNode {
    RequestFilter filter;
    RequestListener *listener;
};

// One per engine context, owned by the host.
struct EnginePump {
    EngineContext *context;
    IdTree *tree;                    // the context's IdTree, home of the listener nodes
    HostTimerInterface *timers;
    uint32_t state;                  // PUMP_* bits
    uint32_t timer_id;               // the pending host timer, 0 none
    int32_t listener_root;          // id of the root listener node
    void *host_data;                 // the host object
    // Called with the pending report bits once no loads run (may be null).
    void (*on_idle_report)(EnginePump *pump, uint32_t bits, BrowserWindow *ring);
    // Called before the engine's own step; non-zero replaces that step (may be null).
    int32_t (*before_step)(EnginePump *pump);
    // Returns a further deadline in ms, folded into the step's delay (may be null).
    int32_t (*after_step)(EnginePump *pump);
};

// The holder of one delivery: the request and the last listener's result.
struct DispatchHolder {
    EngineRequest *request;
    int32_t result;
};

// Modes of EnginePump_DispatchEvent.
enum : int { PUMP_DISPATCH_DELIVER = 0, PUMP_DISPATCH_FREE_ALL = 3 };

// Arms a 0 ms timer unless suspended or already armed (then 1, nothing
// else). A pending delayed timer is replaced. 0 when the host gave no timer.
int EnginePump_Wake(EnginePump *pump);
// The same as a plain callback {function, context} (the WakeCallback form).
void EnginePump_WakeEntry(void *pump, void *argument);
// Replaces the pending timer by one of `delay` ms (not armed: a later wake
// turns it into a 0 ms timer). 1 when a timer was set.
int EnginePump_Schedule(EnginePump *pump, int32_t delay);
// The timer callback: one step, then re-arm with the step's delay.
void EnginePump_OnTimer(void *pump);
// One step; the next delay (ENGINE_NO_DEADLINE: none). Re-entry returns
// ENGINE_NO_DEADLINE and changes nothing.
int32_t EnginePump_Step(EnginePump *pump);
// Delivers the pending requests; the next delay.
int32_t EnginePump_ProcessEvents(EnginePump *pump);
// Mode 0 delivers holder->request to the listeners (children of the root in
// order, then the root) and returns the id of the node that completed it, or
// 0. Mode 3 frees every listener node. Other modes only walk.
int32_t EnginePump_DispatchEvent(EnginePump *pump, int mode, DispatchHolder *holder);
