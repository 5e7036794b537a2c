// window_timers_bench.cpp: 10,000 window timers set and then cleared by a
// page's script, beside headless Chromium running the same loop with
// setTimeout and clearTimeout (timed in the page, reported as manual
// time), in one run.
//
// The page's script reaches the timers through $set and $clear, defined on
// the view's window as it starts (the window's own timer methods call the
// same bodies). All timers have one delay, so each is appended at the end
// of the engine's list and cleared from its start.
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "chromium_command.h"
#include "engine/bindings/bindings.h"
#include "engine/bindings/bindings_install.h"
#include "engine/core/document_frame.h"
#include "engine/layout/page_view_ops.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_objects.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/test_host.h"

namespace {

constexpr int kTimers = 10000;

// Two handles are followed: the context handle's block holds the context, and that context's realm
// is itself a handle whose block holds the realm.
ScriptRealm *RealmOf(ScriptContextHandle ctx) { return (ScriptRealm *)((ScriptContext *)ctx->block)->realm->block; }

// The realm's global object is passed as the window, so the script can call $set as a plain
// function without a receiver.
void SetNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    (void)DomWindow_AddTimer(ctx, RealmOf(ctx)->global, stack, 0);
}
void ClearNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    (void)DomWindow_RemoveTimer(ctx, RealmOf(ctx)->global, stack);
}
const ScriptNativeDescriptor kNatives[] = {{"$set", SetNative, 2, nullptr}, {"$clear", ClearNative, 1, nullptr}};

// Runs through the Bindings_ViewStarted hook, before the benchmark's script is compiled. It works
// in a context of its own, which is freed even when creating a function fails and ends the loop
// early.
void DefineNatives(ScriptAdapterInstance *in)
{
    ScriptContextHandle ctx = Script_NewContext(in->realm);
    if (!ctx)
        return;
    ScriptEngine *engine = ((ScriptContext *)ctx->block)->engine;
    ScriptRealm *realm = (ScriptRealm *)in->realm->block;
    for (const ScriptNativeDescriptor &d : kNatives) {
        int32_t f = Script_NewNativeFunction(ctx, realm->holder, SCRIPT_GEN_OLD, 0, 0, &d, 0);
        if (!f)
            break;
        ScriptValue v = Script_ObjectValue(engine, f);
        (void)Script_PutPropertyByName(ctx, realm->global, d.name, (int32_t)std::strlen(d.name), &v,
                                       SCRIPT_ATTR_HIDDEN);
        // Gives back the reference held here, once the function has been stored as a property of
        // the global object.
        Script_RefObject(engine, f, -1);
    }
    Script_FreeContext(ctx);
}

// The first timer is set and cleared alone to learn its id; the loops then set and clear the other
// 9,999, which makes 10,000 in all. Clearing by first + i relies on consecutive ids: if first is
// 7, the later timers must be 8 to 10006. No other timer may be set in between.
std::string Loop(const char *set, const char *clear)
{
    std::string n = std::to_string(kTimers);
    return std::string("function f() {} var first = ") + set + "(f, 1000); " + clear + "(first); for (var i = 1; i < " +
           n + "; i++) " + set + "(f, 1000); for (var i = 1; i < " + n + "; i++) " + clear + "(first + i);";
}

// mkdtemp writes the final name over the X characters, so the pattern has to be a writable array.
// The folder is kept for later calls; after a failure the next call tries again.
std::string Folder()
{
    static std::string folder;
    if (folder.empty()) {
        char pattern[] = "/tmp/qv_window_timers_bench_XXXXXX";
        if (mkdtemp(pattern))
            folder = pattern;
    }
    return folder;
}

void Ours(benchmark::State &state)
{
    TestHostOptions options;
    options.main_block = 128u << 20;
    options.scripts = true;
    if (!TestHost_Start(options)) {
        state.SkipWithError("the test host did not start");
        return;
    }
    NetHost_Start();
    // The hook must be in place before the page loads, because it is called as the view starts. It
    // is cleared again at the end so that later pages do not get the natives.
    Bindings_ViewStarted = DefineNatives;
    std::string path = Folder() + "/ours.html";
    // The temporary stream closes with this statement, so the page is fully written before it is
    // loaded.
    std::ofstream(path) << "<!DOCTYPE html><html><body><p>timers</p></body></html>";
    {
        PageRender r;
        PageRenderOptions page;
        if (!PageRender_Load(&r, "file://" + path, page)) {
            state.SkipWithError(r.error.c_str());
        } else {
            PageModuleSlot *slot = PageView_GetModule(&PageRender_Frame(&r)->page_view, PAGE_MODULE_SCRIPT, 0);
            ScriptAdapterInstance *in = slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
            std::string text = Loop("$set", "$clear");
            for (auto _ : state) {
                // Compilation is inside the timed loop, so the result covers compiling as well as
                // running. A missing script module leaves the context null and ends in the same
                // error as a failed compile.
                ScriptContextHandle ctx = in ? ScriptAdapter_Compile(in, text.data(), (int32_t)text.size(), nullptr)
                                             : nullptr;
                if (!ctx) {
                    state.SkipWithError("not compiled");
                    break;
                }
                // One slice may not finish the script, so slices are run until the context reports
                // that it has stopped.
                while (ScriptAdapter_IsRunning(in, ctx))
                    ScriptAdapter_RunSlice(in, ctx);
                ScriptAdapter_FreeContext(in, ctx);
                // A count other than zero means that some clear missed its timer, for example
                // because the ids were not consecutive.
                if (in->adapter->binding.timer_count != 0) {
                    state.SkipWithError("timers were left");
                    break;
                }
            }
        }
        // Closed after a failed load too, and before the network and test hosts are stopped.
        PageRender_Close(&r);
    }
    Bindings_ViewStarted = nullptr;
    NetHost_Stop();
    TestHost_Stop();
}
BENCHMARK(Ours)->Unit(benchmark::kMillisecond);

void Chromium(benchmark::State &state)
{
    std::string path = Folder() + "/chromium.html";
    // The clock runs inside the page, so browser start-up stays out of the figure. The title gets
    // the time before the word done is added to the body, the same word that is passed to
    // ChromiumTitleMs.
    std::ofstream(path) << "<!DOCTYPE html><html><body><p>timers</p><script>var t0 = performance.now(); "
                        << Loop("setTimeout", "clearTimeout")
                        << " document.title = 'ms=' + (performance.now() - t0); document.body.append('done');"
                           "</script></body></html>";
    for (auto _ : state) {
        double ms = ChromiumTitleMs(Folder() + "/profile", path, "done");
        if (ms <= 0) {
            state.SkipWithError("no chromium");
            break;
        }
        // The library expects seconds: 12 ms is reported as 0.012.
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(Chromium)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
