// qvjs_run.cpp: the run mode of qvjs (qvjs_run.h).
#include "qvjs_run.h"

#include <cstring>
#include <string>

#include "engine/script/script_code.h"
#include "engine/script/script_compiler.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_interpreter.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"

namespace {

FILE *g_print_out = stdout;

// print(a, b, ...): the arguments' text joined by spaces, and a line end.
void PrintNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    if (stack->top - stack->base > 0) {
        ScriptString text = Script_JoinValues(ctx, stack, 0, -1, " ", 1);
        if (!text)
            return;  // a conversion call was started, or an error raised
        std::fwrite(Script_StringBytes(text), 1, (size_t)Script_StringLength(text), g_print_out);
        Script_ReleaseString(text, -1);
    }
    std::fputc('\n', g_print_out);
    ScriptValue v = Script_Undefined();
    Script_SetResult(ctx, &v);
}

const ScriptNativeDescriptor kPrint = {"print", PrintNative, 1, nullptr};

ScriptContext *Ctx(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }

int32_t RealmWord(ScriptContextHandle ctx, bool holder)
{
    ScriptRealm *realm = (ScriptRealm *)Ctx(ctx)->realm->block;
    return holder ? realm->holder : realm->global;
}

// The text of a value for the uncaught line (no script conversions run).
std::string PlainText(const ScriptValue &v)
{
    if (v.type == SCRIPT_OBJECT)
        return "[object]";
    int32_t length = Script_ValueText(nullptr, &v);
    std::string text((size_t)length, '\0');
    length = Script_ValueText(&text[0], &v);
    text.resize((size_t)length);
    return text;
}

std::string PropertyText(ScriptContextHandle ctx, int32_t obj, const char *name)
{
    ScriptValue v;
    if (Script_GetPropertyByName(ctx, obj, name, (int32_t)std::strlen(name), &v) != 1 ||
        v.type == SCRIPT_UNDEFINED) {
        Script_ReleaseValue(&v);
        return std::string();
    }
    std::string text = PlainText(v);
    Script_ReleaseValue(&v);
    return text;
}


// The collections the page module's tick runs: full when asked for, else
// young when asked for. False when the heap check failed.
bool CollectAsTheTickDoes(ScriptEngine *engine, bool check)
{
    int32_t level = 0;
    if (engine->flags & SCRIPT_ENGINE_WANT_FULL)
        level = SCRIPT_COLLECT_FULL;
    else if (engine->flags & SCRIPT_ENGINE_WANT_YOUNG)
        level = SCRIPT_COLLECT_YOUNG;
    if (!level)
        return true;
    Script_Collect(engine, level);
    return !check || Heap_Check() == 1;
}

// The text of the object the conversion run is for, once converted.
std::string *g_converted = nullptr;

// text(value): value converted to a string (an object through its
// toString), kept in *g_converted.
void TextNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptString text = Script_ArgString(ctx, stack, 0);
    if (!text)
        return;  // a conversion call was started, or an error raised
    if (g_converted)
        g_converted->assign(Script_StringBytes(text), (size_t)Script_StringLength(text));
    ScriptValue v = Script_Undefined();
    Script_SetResult(ctx, &v);
}

const ScriptNativeDescriptor kText = {"text", TextNative, 1, nullptr};

// Converts obj to a string as a script would (its toString runs) in a
// context of its own in ctx's realm -> true with *out, or false when the
// conversion threw or the run ended in a fault.
bool ConvertedText(ScriptContextHandle ctx, int32_t obj, std::string *out)
{
    ScriptContextHandle run = Script_NewContext(Ctx(ctx)->realm);
    if (!run)
        return false;
    bool done = false;
    if (Script_AllocStack(run)) {
        int32_t text = Script_NewNativeFunction(run, RealmWord(run, true), SCRIPT_GEN_YOUNG, 0, 0, &kText, 0);
        ScriptValueStack *stack = &Ctx(run)->frame.stack;
        ScriptValue v = Script_ObjectValue(Ctx(run)->engine, obj);
        if (text && Script_PushValue(run, stack, &v) >= 0) {
            stack->argument_count = 1;
            stack->result_slot = -1;
            std::string converted;
            g_converted = &converted;
            Script_Call(run, RealmWord(run, false), text, stack);
            while (Script_Run(run, SCRIPT_DEFAULT_BUDGET_MS) == SCRIPT_RUN_SLICE_OVER) {
            }
            g_converted = nullptr;
            ScriptContext *c = Ctx(run);
            done = !Script_FaultStatus(run) && c->error_state != SCRIPT_STATE_CAUGHT &&
                   c->error_state != SCRIPT_STATE_PENDING;
            if (done)
                *out = converted;
        }
        if (text)
            Script_RefObject(Ctx(run)->engine, text, -1);
        Script_FreeStack(run);
    }
    Script_FreeContext(run);
    return done;
}

}  // namespace

std::string Qvjs_UncaughtText(ScriptContextHandle ctx, const ScriptValue &exception)
{
    if (exception.type != SCRIPT_OBJECT)
        return PlainText(exception);
    std::string name = PropertyText(ctx, exception.index, "name");
    std::string message = PropertyText(ctx, exception.index, "message");
    std::string text;
    if (name.empty())
        return ConvertedText(ctx, exception.index, &text) ? text : message.empty() ? "[object]" : message;
    return message.empty() ? name : name + ": " + message;
}

int Qvjs_DefinePrint(ScriptContextHandle ctx)
{
    ScriptEngine *engine = Ctx(ctx)->engine;
    int32_t print = Script_NewNativeFunction(ctx, RealmWord(ctx, true), SCRIPT_GEN_OLD, 0, 0, &kPrint, 0);
    if (!print)
        return 0;
    ScriptValue v = Script_ObjectValue(engine, print);
    int ok = Script_PutPropertyByName(ctx, RealmWord(ctx, false), "print", 5, &v, SCRIPT_ATTR_HIDDEN);
    Script_RefObject(engine, print, -1);
    return ok;
}

int Qvjs_RunScript(ScriptContextHandle ctx, const char *source, int32_t length, const QvjsRunOptions &options)
{
    g_print_out = options.out;
    if (!ctx) {
        std::fputs("fatal: out of memory\n", options.err);
        return QVJS_RUN_FATAL;
    }
    ScriptEngine *engine = Ctx(ctx)->engine;
    if (!Script_AllocStack(ctx) || !Qvjs_DefinePrint(ctx)) {
        std::fputs("fatal: out of memory\n", options.err);
        return QVJS_RUN_FATAL;
    }
    int status = QVJS_RUN_DONE;
    HeapHandle code = Script_Compile(ctx, nullptr, 0, source, length, 1, CODE_KIND_SCRIPT, CODE_TOP_LEVEL);
    if (code) {
        int32_t function = Script_NewFunction(ctx, RealmWord(ctx, true), SCRIPT_GEN_YOUNG, code, nullptr);
        CodeBlock_AddRef(code, -1);
        if (function) {
            ScriptValueStack *stack = &Ctx(ctx)->frame.stack;
            stack->argument_count = 0;
            stack->result_slot = -1;
            Script_Call(ctx, RealmWord(ctx, false), function, stack);
            Script_RefObject(engine, function, -1);
            int32_t answer;
            while ((answer = Script_Run(ctx, options.budget_ms)) == SCRIPT_RUN_SLICE_OVER) {
                if (!CollectAsTheTickDoes(engine, options.gc_every)) {
                    std::fputs("fatal: the heap check failed\n", options.err);
                    status = QVJS_RUN_FATAL;
                    break;
                }
                if (options.between_slices)
                    options.between_slices();
            }
        }
    }
    ScriptContext *c = Ctx(ctx);
    if (status == QVJS_RUN_DONE) {
        if (int32_t fault = Script_FaultStatus(ctx)) {
            // The cause: out of memory, the step limit or an internal fault.
            std::fprintf(options.err, "fatal: %s\n", Status_Text(fault));
            status = QVJS_RUN_FATAL;
        } else if (c->error_state == SCRIPT_STATE_CAUGHT || c->error_state == SCRIPT_STATE_PENDING) {
            ScriptValue exception = c->completion;
            std::string text = Qvjs_UncaughtText(ctx, exception);
            std::fprintf(options.err, "uncaught: %s\n", text.c_str());
            status = QVJS_RUN_UNCAUGHT;
        }
    }
    Script_FreeStack(ctx);
    // The end of the script: the host asks for a young collection.
    engine->flags |= SCRIPT_ENGINE_WANT_YOUNG;
    if (!CollectAsTheTickDoes(engine, options.gc_every) && status == QVJS_RUN_DONE) {
        std::fputs("fatal: the heap check failed\n", options.err);
        status = QVJS_RUN_FATAL;
    }
    std::fflush(options.out);
    return status;
}
