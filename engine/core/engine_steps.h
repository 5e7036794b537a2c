// engine_steps.h: the scheduler steps that the pump runs.
#pragma once

#include <cstdint>

struct EngineContext;

// The engine's own step: runs the loader, the timers, the page modules and
// every window, and returns the milliseconds until it must run again
// (0 at once, ENGINE_NO_DEADLINE nothing pending). While it runs, posted
// requests do not wake the pump. 0 whenever requests are pending.
int32_t Engine_NextTimeout(EngineContext *ctx);
// The layout pass over all windows that runs while requests are held.
int32_t Engine_LayoutPass(EngineContext *ctx);
