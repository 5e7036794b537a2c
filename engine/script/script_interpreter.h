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

// Runs the context for at most budget_ms milliseconds of the tick clock (the
// first instruction always runs): SCRIPT_RUN_FINISHED (also when there is
// nothing to run), SCRIPT_RUN_SLICE_OVER (slice over or pause asked),
// SCRIPT_RUN_STOPPED, or SCRIPT_RUN_FATAL (error state 7).
int32_t Script_Run(ScriptContextHandle ctx, int32_t budget_ms);

// Locks the current frame's code block for the running loop and caches its
// instruction cursor; Unpin releases it. A native that starts a nested call
// unpins first and pins again afterwards. Outside a run both do nothing.
void Script_PinCode(ScriptContextHandle ctx);
void Script_UnpinCode(ScriptContextHandle ctx);

// The counted steps (backward jumps, native calls) a frame may take before
// the run ends fatally: SCRIPT_STEP_LIMIT; tests and fuzz targets lower it.
extern int32_t ScriptStepLimit;

// Internal limits of the loop.
enum : int32_t {
    SCRIPT_LAST_OPCODE = 130,  // an opcode above it is an internal error
};
