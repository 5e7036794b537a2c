// script_run_fuzz.cpp: compiles any bytes as a document's script and runs
// what compiles, with the step limit lowered and a bounded number of slices.
//
// Input: an options byte (bit 0: collect before every object allocation;
// bits 1-2: the slice budget on the tick-step clock, 1 to 4 times
// BUDGET_UNIT), then the source. Every input ends with the script finished,
// ended by an uncaught exception, fatal, or stopped after MAX_SLICES; the
// context is freed, the engine torn down, and the host checks the heap.
#include <string>

#include "engine/script/script_compiler.h"
#include "script_fuzz_engine.h"

namespace {

void RunOne(ScriptEngine *engine, ScriptRealmHandle realm, int32_t budget, const std::string &source)
{
    ScriptContextHandle ctx = Script_NewContext(realm);
    if (!ctx)
        return;
    ScriptContext *c = (ScriptContext *)ctx->block;
    if (Script_AllocStack(ctx)) {
        HeapHandle code = Script_Compile(ctx, nullptr, 0, source.data(), (int32_t)source.size(), 1,
                                         CODE_KIND_SCRIPT, CODE_TOP_LEVEL);
        if (!code) {
            FUZZ_CHECK(c->error_state == SCRIPT_STATE_PENDING || Script_IsFault(c->error_state));
        } else {
            int32_t holder = ((ScriptRealm *)realm->block)->holder;
            int32_t global = ((ScriptRealm *)realm->block)->global;
            int32_t function = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, nullptr);
            CodeBlock_AddRef(code, -1);
            if (function) {
                c->frame.stack.argument_count = 0;
                c->frame.stack.result_slot = -1;
                Script_Call(ctx, global, function, &c->frame.stack);
                Script_RefObject(engine, function, -1);
                if (RunSlices(ctx, budget) == SCRIPT_RUN_FINISHED) {
                    FUZZ_CHECK(c->frames.count == 0);
                    FUZZ_CHECK(c->error_state == SCRIPT_STATE_NORMAL || c->error_state == SCRIPT_STATE_RETURNED ||
                               c->error_state == SCRIPT_STATE_CAUGHT);
                }
            }
        }
    }
    Script_FreeContext(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t options = in.Byte();
        std::string source = in.Rest();
        int32_t budget = BUDGET_UNIT * (1 + ((options >> 1) & 3));
        WithScriptRealm(options, [&](ScriptEngine *engine, ScriptRealmHandle realm) {
            RunOne(engine, realm, budget, source);
        });
    });
    return 0;
}
