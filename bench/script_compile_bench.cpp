// script_compile_bench.cpp: Script_Compile's speed, in bytes of source a
// second, over json2.js and prototype.js as Debian's libjs-json and
// libjs-prototype install them and over a generated 4 MB script of ES3
// statements and expressions. Each iteration compiles the whole file into
// a fresh top-level code block and drops it. A file that does not compile
// is reported as the benchmark's error.
//
// QV_COMPILE_BENCH_WRITE=PATH also writes the generated script to PATH, so
// that bench/script_compile_compare.py times acorn and node --check on the
// same bytes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/base/charset.h"
#include "engine/script/script.h"
#include "engine/script/script_code.h"
#include "engine/script/script_compiler.h"
#include "support/test_host.h"

namespace {

constexpr size_t kGeneratedBytes = size_t(4) << 20;
constexpr size_t kMainBlockBytes = size_t(512) << 20;

// One unit of the generated script: a table, a function using every
// statement kind and most operators, a method and a loop over the table.
// "@" stands for the unit's number.
const char kUnit[] = R"JS(// unit @
var table@ = {name: "unit@", size: @, items: [1, 2.5, "three", null, true, 0x1F], nested: {a: @ * 3, b: "x\ty\u0041"}};
function compute@(a, b, c) {
    var total = 0, i, text = '';
    for (i = 0; i < a.length; i++) {
        if (a[i] > b && a[i] !== c) total += a[i] * 2;
        else if (typeof a[i] == "string") text += a[i].toUpperCase();
        else continue;
    }
    switch (total % 4) {
    case 0: text = "zero"; break;
    case 1: text = "one"; break;
    default: text = String(total);
    }
    try {
        total = table@.nested.a + (b ? c : -c) << 2 | 1;
    } catch (e) {
        total = -1;
    } finally {
        table@.size++;
    }
    while (total > 1000) total = total >>> 1;
    do { total--; } while (total > 990 && !c);
    outer: for (var j = 0; j < 3; j++) { for (var k in a) { if (k == j) continue outer; break outer; } }
    var self = this, f = function (x) { return x === void 0 ? self : x instanceof Object; };
    with (table@) { size = size + nested.a; }
    return {total: total, text: text, check: f, list: [total, text, new Date(total), 1.5e3]};
}
table@.run = function () { return "total" in compute@([1, 2, 3], 1, 2) ? -~table@.size : null; };
for (var key@ in table@) if (table@.hasOwnProperty(key@) && key@ != "run") delete table@[key@];
)JS";

const std::string &GeneratedScript()
{
    static const std::string text = [] {
        std::string out;
        const std::string unit = kUnit;
        for (int n = 0; out.size() < kGeneratedBytes; n++) {
            std::string number = std::to_string(n);
            for (char c : unit) {
                if (c == '@')
                    out += number;
                else
                    out += c;
            }
        }
        if (const char *path = std::getenv("QV_COMPILE_BENCH_WRITE"))
            std::ofstream(path, std::ios::binary) << out;
        return out;
    }();
    return text;
}

std::string ReadFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Until the error constructors exist a thrown error is an inert object of
// the error class, so that a refusal reads as a SyntaxError, not as memory.
const char *StandInErrorName(ScriptEngine *, int32_t) { return "Error"; }

int32_t StandInErrorMaker(ScriptContextHandle ctx, int32_t, const char *, int32_t, int32_t)
{
    static const ScriptClass cls = [] {
        ScriptClass c = ScriptInertClass;
        c.id = SCRIPT_CLASS_ERROR;
        c.name = StandInErrorName;
        return c;
    }();
    ScriptEngine *engine = ((ScriptContext *)ctx->block)->engine;
    int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
    if (obj)
        Script_SetClass(engine, obj, &cls);
    return obj;
}

// A started host, engine, UTF-8 realm and context for one benchmark.
struct Compiler {
    std::unique_ptr<ScriptEngine> engine = std::make_unique<ScriptEngine>();
    ScriptRealmHandle realm = nullptr;
    ScriptContextHandle ctx = nullptr;
    bool started = false;

    Compiler()
    {
        TestHostOptions options;
        options.main_block = kMainBlockBytes;
        if (!TestHost_Start(options))
            return;
        started = true;
        const CharsetDescriptor *utf8 = Charset_FindByName("UTF-8", 5);
        if (!utf8 || !Script_InternAtoms(engine.get()) || !Script_InitEngine(engine.get()))
            return;
        if (!engine->make_error)
            engine->make_error = StandInErrorMaker;
        realm = Script_NewRealm(engine.get(), CharsetDescriptor_Id(utf8), 0);
        ctx = realm ? Script_NewContext(realm) : nullptr;
        if (ctx && !Script_AllocStack(ctx)) {
            Script_FreeContext(ctx);
            ctx = nullptr;
        }
    }
    ~Compiler()
    {
        if (ctx)
            Script_FreeContext(ctx);
        while (int32_t last = ListPool_Last(&engine->objects))
            Script_FreeObjectSlot(engine.get(), last);
        while (engine->realms)
            Script_DropRealm(engine.get(), engine->realms);
        if (engine->initialised)
            Script_FreeEngine(engine.get());
        Script_ReleaseAtoms(engine.get());
        if (started)
            TestHost_Stop();
    }
};

void Compile(benchmark::State &state, const std::string &source)
{
    if (source.empty()) {
        state.SkipWithError("the file is missing (tools/install-deps bench installs it)");
        return;
    }
    Compiler c;
    if (!c.ctx) {
        state.SkipWithError("the engine did not start");
        return;
    }
    for (auto _ : state) {
        HeapHandle code = Script_Compile(c.ctx, nullptr, 0, source.data(), (int32_t)source.size(), 1,
                                         CODE_KIND_SCRIPT, CODE_TOP_LEVEL);
        if (!code) {
            ScriptContext *context = (ScriptContext *)c.ctx->block;
            state.SkipWithError(Script_IsFault(context->error_state) ? "a fault (out of memory, time limit)"
                                                                     : "refused with a SyntaxError");
            return;
        }
        CodeBlock_AddRef(code, -1);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)source.size());
}

void BM_CompileJson2(benchmark::State &state)
{
    static const std::string source = ReadFile("/usr/share/javascript/json/json2.js");
    Compile(state, source);
}

void BM_CompilePrototype(benchmark::State &state)
{
    static const std::string source = ReadFile("/usr/share/javascript/prototype/prototype.js");
    Compile(state, source);
}

void BM_CompileGenerated(benchmark::State &state) { Compile(state, GeneratedScript()); }

BENCHMARK(BM_CompileJson2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompilePrototype)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileGenerated)->Unit(benchmark::kMillisecond);

}  // namespace
