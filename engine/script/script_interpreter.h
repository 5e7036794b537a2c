// script_interpreter.h: the loop that runs compiled code for one context,
// one time slice at a time.
//
// Script_Run fetches the instructions of the current frame's code block and
// dispatches on their opcode until the script finishes, the slice runs out,
// the host asks for a pause or a stop, or the context turns fatal. Nothing
// recurses on the machine stack: an operator that needs a script method
// (a conversion, a call) starts a frame and returns, and the instruction
// runs again once that frame has returned, so a run can end after any
// instruction and resume there.
//
// Usage (the host):
//     int32_t answer;
//     while ((answer = Script_Run(ctx, SCRIPT_DEFAULT_BUDGET_MS)) == SCRIPT_RUN_SLICE_OVER)
//         ... other work, then run again ...
//     ... the context's error state and completion value tell how it ended ...
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "script.h"

// Runs the context for about budget_ms milliseconds of the tick clock (the
// first instruction always runs; see SCRIPT_CLOCK_STRIDE): SCRIPT_RUN_FINISHED (also when there is
// nothing to run), SCRIPT_RUN_SLICE_OVER (slice over or pause asked),
// SCRIPT_RUN_STOPPED, or SCRIPT_RUN_FATAL (a fault state: Script_FaultStatus says
// which). The slices of one run (from its first slice to the one that
// finishes it) add up their time in the context; once they pass the
// engine's run_time_limit_ms the run ends with SCRIPT_STATE_TIME_LIMIT.
// Time between slices (the page's other work, a dialog waiting for the
// user) does not count.
int32_t Script_Run(ScriptContextHandle ctx, int32_t budget_ms);

// Locks the current frame's code block for the running loop and caches its
// instruction cursor; Unpin releases it. A native that starts a nested call
// unpins first and pins again afterwards. Outside a run both do nothing.
void Script_PinCode(ScriptContextHandle ctx);
void Script_UnpinCode(ScriptContextHandle ctx);

// Internal limits of the loop.
enum : int32_t {
    SCRIPT_LAST_OPCODE = 130,  // an opcode above it is an internal error
    // The clock is read after a slice's first instruction and then once
    // every this many instructions (and at every step of a native), so a
    // slice may run this many instructions past its budget.
    SCRIPT_CLOCK_STRIDE = 64,
};
