// script_image_fuzz.cpp: loads any bytes as a precompiled script image and
// runs what loads, with the step limit lowered and a bounded number of
// slices.
//
// Input: an options byte (bit 0: collect before every object allocation;
// bits 1-2: the slice budget on the tick-step clock, 1 to 4 times
// BUDGET_UNIT; bit 3: completion-value flag for Script_Prepare), then the
// image. A refused image leaves the pending "bad binary" SyntaxError or the
// out-of-memory state; one that loads passed the block check and runs to an
// end, an uncaught exception, fatal, or is stopped after MAX_SLICES. The
// context is freed, the engine torn down, and the host checks the heap.
#include <cstring>
#include <memory>
#include <string>

#include "engine/script/script.h"
#include "engine/script/script_code.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_image.h"
#include "engine/script/script_interpreter.h"
#include "engine/script/script_objects.h"
#include "fuzz_host.h"

namespace {

constexpr int32_t FUZZ_STEP_LIMIT = 2000;  // counted steps of a frame
constexpr int32_t BUDGET_UNIT = 50;        // tick-step milliseconds: reads of the clock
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
// Object constructor (object literals construct through it).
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
    }
    Script_FreeContext(ctx);
    return ok;
}

void RunOne(ScriptEngine *engine, ScriptRealmHandle realm, int32_t budget, uint32_t flags,
            const std::string &image)
{
    // The direct load: a refusal is "bad binary" or out of memory.
    ScriptContextHandle probe = Script_NewContext(realm);
    if (probe) {
        HeapHandle block = nullptr;
        int32_t answer = Script_LoadImage(probe, image.data(), (int32_t)image.size(), &block);
        FUZZ_CHECK(answer == IMAGE_OK || answer == IMAGE_MALFORMED || answer == IMAGE_NO_MEMORY);
        FUZZ_CHECK((answer == IMAGE_OK) == (block != nullptr));
        if (block) {
            FUZZ_CHECK(CodeBlock_Check(block, nullptr) == 1);
            CodeBlock_AddRef(block, -1);
        }
        Script_FreeContext(probe);
    }
    ScriptContextHandle ctx = Script_Prepare(realm, image.data(), (int32_t)image.size(), 1, CODE_KIND_SCRIPT,
                                             flags | CODE_FROM_IMAGE, nullptr);
    if (!ctx)
        return;
    ScriptContext *c = (ScriptContext *)ctx->block;
    int32_t answer = SCRIPT_RUN_SLICE_OVER;
    for (int32_t slice = 0; slice < MAX_SLICES && answer == SCRIPT_RUN_SLICE_OVER; slice++)
        answer = Script_Run(ctx, budget);
    if (answer == SCRIPT_RUN_SLICE_OVER) {
        c->flags |= SCRIPT_CTX_STOP;
        answer = Script_Run(ctx, budget);
        FUZZ_CHECK(answer == SCRIPT_RUN_STOPPED);
    } else if (answer != SCRIPT_RUN_FINISHED) {
        FUZZ_CHECK(answer == SCRIPT_RUN_FATAL && c->error_state == SCRIPT_STATE_FATAL);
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
        std::string image = in.Rest();
        int32_t budget = BUDGET_UNIT * (1 + ((options >> 1) & 3));
        uint32_t flags = CODE_TOP_LEVEL | ((options & 8) ? CODE_COMPLETION_VALUE : 0);
        ScriptStepLimit = FUZZ_STEP_LIMIT;
        FuzzHost_SetTickStep(1);
        auto engine = std::make_unique<ScriptEngine>();
        *engine = ScriptEngine{};
        if (Script_InternAtoms(engine.get())) {
            if (Script_InitEngine(engine.get())) {
                engine->make_error = MakeError;
                engine->collect_every = options & 1;
                ScriptRealmHandle realm = nullptr;
                if (MakeRealm(engine.get(), &realm))
                    RunOne(engine.get(), realm, budget, flags, image);
                engine->collect_every = 0;
                Script_FreeEngine(engine.get());
            }
            Script_ReleaseAtoms(engine.get());
        }
        FuzzHost_SetTickStep(0);
        ScriptStepLimit = SCRIPT_STEP_LIMIT;
    });
    return 0;
}
