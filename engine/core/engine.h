// engine.h: what the engine core offers the user interface and the rest of
// the engine.
//
// The engine context with its start and end, the pump that the host drives
// from its timers, the requests that the engine sends to the user interface
// with their queue and completion, the settings record, and the record
// nodes that windows, frames and history entries carry. The host's side of
// the callbacks (clock, secret random bytes, timers) is filled before
// EngineContext_Init.
#pragma once

#include "engine/base/engine_base.h"
#include "engine/base/host_random.h"
#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_pump.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/core/engine_steps.h"
#include "engine/core/heap_record.h"
#include "engine/core/page_modules.h"
#include "engine/core/request_queue.h"
