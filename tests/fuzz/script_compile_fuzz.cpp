// script_compile_fuzz.cpp: Script_Compile over any bytes.
//
// Input: an options byte (bit 0: no automatic semicolons; bit 1: a function
// body whose parameter text is the input up to its first line feed; bit 2:
// eval code keeping the completion value), then the source. Every input
// ends in a finished code block (listed once through the disassembler), a
// SyntaxError or out of memory; the host checks the heap after each input.
#include <memory>

#include "engine/base/list_pool.h"
#include "engine/script/script.h"
#include "engine/script/script_code.h"
#include "engine/script/script_compiler.h"
#include "fuzz_host.h"

namespace {

const char *ErrorName(ScriptEngine *, int32_t) { return "Error"; }

// Thrown errors as inert objects of the error class.
int32_t MakeError(ScriptContextHandle ctx, int32_t, const char *, int32_t, int32_t)
{
    static const ScriptClass cls = [] {
        ScriptClass c = ScriptInertClass;
        c.id = SCRIPT_CLASS_ERROR;
        c.name = ErrorName;
        return c;
    }();
    ScriptEngine *engine = ((ScriptContext *)ctx->block)->engine;
    int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
    if (obj)
        Script_SetClass(engine, obj, &cls);
    return obj;
}

int CountBytes(void *context, const char *, int32_t length)
{
    *(int64_t *)context += length;
    return 1;
}

void Compile(ScriptContextHandle ctx, uint8_t options, const std::string &text)
{
    std::string parameters, source = text;
    int32_t kind = CODE_KIND_SCRIPT;
    uint32_t flags = CODE_TOP_LEVEL;
    if (options & 2) {
        size_t end = text.find('\n');
        parameters = text.substr(0, end);
        source = end == std::string::npos ? std::string() : text.substr(end + 1);
        kind = CODE_KIND_FUNCTION;
        flags = 0;
    } else if (options & 4) {
        kind = CODE_KIND_EVAL;
        flags = CODE_TOP_LEVEL | CODE_COMPLETION_VALUE;
    }
    HeapHandle block = Script_Compile(ctx, (options & 2) ? parameters.data() : nullptr,
                                      (int32_t)parameters.size(), source.data(), (int32_t)source.size(), 1,
                                      kind, flags);
    int32_t state = ((ScriptContext *)ctx->block)->error_state;
    if (!block) {
        FUZZ_CHECK(state == SCRIPT_STATE_PENDING || Script_IsFault(state));
        return;
    }
    FUZZ_CHECK(state == SCRIPT_STATE_NORMAL);
    FUZZ_CHECK(((CodeBlock *)block->block)->flags & CODE_FINISHED);
    FUZZ_CHECK(((CodeBlock *)block->block)->kind == kind);
    FUZZ_CHECK(Script_CheckCompiledBlock(block) == 1);
    int64_t bytes = 0;
    FUZZ_CHECK(CodeBlock_Disassemble(block, CountBytes, &bytes) == 1 && bytes > 0);
    FUZZ_CHECK(CodeBlock_AddRef(block, -1) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t options = (uint8_t)in.Below(8);
        std::string text = in.Rest();
        auto engine = std::make_unique<ScriptEngine>();
        if (!Script_InternAtoms(engine.get()))
            return;
        if (Script_InitEngine(engine.get())) {
            engine->make_error = MakeError;
            ScriptRealmHandle realm = Script_NewRealm(engine.get(), 0, (options & 1) ? SCRIPT_REALM_NO_ASI : 0);
            ScriptContextHandle ctx = realm ? Script_NewContext(realm) : nullptr;
            if (ctx) {
                Compile(ctx, options, text);
                Script_FreeContext(ctx);
            }
            Script_FreeEngine(engine.get());   // every object through its finalizer, then the realms
        }
        Script_ReleaseAtoms(engine.get());
    });
    return 0;
}
