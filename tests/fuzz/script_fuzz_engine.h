// script_fuzz_engine.h: what the script fuzz targets share: a script engine
// with a small realm (a global object, the Object and Function prototypes,
// the Object and Array constructors), the run's time limit lowered and the clock ticking
// at every read, and a context run for a bounded number of slices.
#ifndef TESTS_FUZZ_SCRIPT_FUZZ_ENGINE_H
#define TESTS_FUZZ_SCRIPT_FUZZ_ENGINE_H

#include <memory>

#include "engine/script/script.h"
#include "engine/script/script_array.h"
#include "engine/script/script_code.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_interpreter.h"
#include "engine/script/script_objects.h"
#include "fuzz_host.h"

namespace {

// The clock moves a millisecond a read for every instruction between two
// reads (SCRIPT_CLOCK_STRIDE), so a tick-step millisecond is about one
// instruction.
constexpr int32_t FUZZ_TIME_LIMIT = 2000;  // tick-step milliseconds of a run
constexpr int32_t BUDGET_UNIT = 50;        // tick-step milliseconds of a slice
constexpr int32_t MAX_SLICES = 40;

// Thrown errors as plain objects with a name.
int32_t MakeError(ScriptContextHandle ctx, int32_t, const char *message, int32_t length, int32_t)
{
    ScriptContext *c = (ScriptContext *)ctx->block;
    int32_t holder = ((ScriptRealm *)c->realm->block)->holder;
    int32_t obj = Script_NewObjectFrom(ctx, holder, SCRIPT_GEN_YOUNG);
    if (obj && message)
        Script_PutStringProperty(ctx, obj, "message", 7, message, length, SCRIPT_ATTR_PERMANENT);
    return obj;
}

// A realm with a global object, the Object and Function prototypes and the
// Object and Array constructors (object and array literals construct
// through them).
bool MakeRealm(ScriptEngine *engine, ScriptRealmHandle *out)
{
    ScriptRealmHandle realm = Script_NewRealm(engine, 0, 0);
    if (!realm)
        return false;
    *out = realm;
    int32_t holder = Script_NewRealmHolder(engine, realm);
    int32_t global = holder ? Script_AllocObject(engine, SCRIPT_GEN_OLD) : 0;
    if (!global)
        return false;
    Script_SetClass(engine, global, &ScriptObjectClass);
    ((ScriptRealm *)realm->block)->global = global;
    ScriptContextHandle ctx = Script_NewContext(realm);
    if (!ctx)
        return false;
    bool ok = false;
    int32_t object_prototype = Script_NewObjectFrom(ctx, holder, SCRIPT_GEN_OLD);
    int32_t function_prototype = object_prototype ? Script_NewObjectFrom(ctx, holder, SCRIPT_GEN_OLD) : 0;
    if (function_prototype) {
        ScriptRealm *r = (ScriptRealm *)realm->block;
        r->prototypes[SCRIPT_PROTO_OBJECT] = object_prototype;
        r->prototypes[SCRIPT_PROTO_FUNCTION] = function_prototype;
        Script_SetPrototype(engine, global, object_prototype);
        ok = Script_DefineMethods(ctx, object_prototype, holder, ScriptObjectPrototypeMethods,
                                  ScriptObjectPrototypeMethodCount) &&
             Script_DefineMethods(ctx, function_prototype, holder, ScriptFunctionPrototypeMethods,
                                  ScriptFunctionPrototypeMethodCount) &&
             Script_InstallConstructor(ctx, global, holder, object_prototype, &ScriptObjectConstructorRow);
        int32_t array_prototype = ok ? Array_MakePrototype(ctx, holder, SCRIPT_GEN_OLD) : 0;
        ok = array_prototype &&
             Script_InstallConstructor(ctx, global, holder, array_prototype, &ScriptArrayConstructorRow);
    }
    Script_FreeContext(ctx);
    return ok;
}

// Runs a context's pending work for at most MAX_SLICES slices of budget
// tick-step milliseconds, then stops it; the answer is checked either way.
int32_t RunSlices(ScriptContextHandle ctx, int32_t budget)
{
    ScriptContext *c = (ScriptContext *)ctx->block;
    int32_t answer = SCRIPT_RUN_SLICE_OVER;
    for (int32_t slice = 0; slice < MAX_SLICES && answer == SCRIPT_RUN_SLICE_OVER; slice++)
        answer = Script_Run(ctx, budget);
    if (answer == SCRIPT_RUN_SLICE_OVER) {
        c->flags |= SCRIPT_CTX_STOP;
        answer = Script_Run(ctx, budget);
        FUZZ_CHECK(answer == SCRIPT_RUN_STOPPED);
    } else if (answer != SCRIPT_RUN_FINISHED) {
        FUZZ_CHECK(answer == SCRIPT_RUN_FATAL && Script_IsFault(c->error_state));
    }
    return answer;
}

// Makes the engine and its realm under the fuzz host (options bit 0:
// collect before every object allocation), calls run(engine, realm), and
// tears everything down again so that the host can check the heap.
template <typename Run>
void WithScriptRealm(uint8_t options, Run run)
{
    FuzzHost_SetTickStep(SCRIPT_CLOCK_STRIDE);
    auto engine = std::make_unique<ScriptEngine>();
    *engine = ScriptEngine{};
    if (Script_InternAtoms(engine.get())) {
        if (Script_InitEngine(engine.get())) {
            engine->make_error = MakeError;
            engine->run_time_limit_ms = FUZZ_TIME_LIMIT;
            engine->collect_every = options & 1;
            ScriptRealmHandle realm = nullptr;
            if (MakeRealm(engine.get(), &realm))
                run(engine.get(), realm);
            engine->collect_every = 0;
            Script_FreeEngine(engine.get());
        }
        Script_ReleaseAtoms(engine.get());
    }
    FuzzHost_SetTickStep(0);
}

}  // namespace

#endif
