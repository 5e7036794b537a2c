// host_timers.h: the engine's one-shot timers over the main frame's window timers.
//
// One process-wide table of ten slots {callback, context}; slot i runs on
// the main frame's window timer 100 + i. A slot is free while its callback
// is null. When a timer fires the frame hands its id to
// HostTimers_Dispatch, which frees the slot first and then calls the
// callback, so timers are one-shot and a callback may set a new timer that
// reuses its own slot.
#pragma once

#include <cstdint>

#include "engine/core/engine_pump.h"

class CHostFrame;

// The frame the timers run on (null: none; every set then fails).
void HostTimers_SetFrame(CHostFrame *frame);
// HostTimerInterface slots: 100 + slot, or 0 when all ten are busy or the
// window timer cannot be set (the slot is freed again).
uint32_t SetHostTimer(HostTimerInterface *timers, uint32_t delay_ms, void (*callback)(void *context),
                      void *context);
// Kills the window timer with that id; for ids 100 to 109 frees the slot. 1.
int KillHostTimer(HostTimerInterface *timers, uint32_t id);
// A window timer fired (the frame stopped it already).
void HostTimers_Dispatch(int id);
// Slots in use (for tests).
int HostTimers_Busy();
