// script_gc_bench.cpp: the collector's pauses. A full pass over 10^3 to
// 10^5 live objects (each a plain object with two properties, one naming
// the next object, so that the whole table is traced), a young pass over
// the same number of long-lived objects that refer to nothing young (kept
// without scanning) beside 1,000 young garbage objects, and the sweep of
// 10^3 to 10^5 garbage objects. Each pause is to be read against the
// host's slice of SCRIPT_DEFAULT_BUDGET_MS (200 ms).
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "support/test_host.h"

namespace {

constexpr int kYoungGarbage = 1000;

struct Heap {
    std::unique_ptr<ScriptEngine> engine = std::make_unique<ScriptEngine>();
    ScriptContextHandle ctx = nullptr;
    Atom next = nullptr, text = nullptr;

    Heap()
    {
        TestHostOptions options;
        options.main_block = size_t(256) << 20;
        if (!TestHost_Start(options) || !Script_InternAtoms(engine.get()) ||
            !Script_InitEngine(engine.get()))
            std::abort();
        ScriptRealmHandle realm = Script_NewRealm(engine.get(), 0, 0);
        ctx = realm ? Script_NewContext(realm) : nullptr;
        next = Atom_Intern("next", 4, 0);
        text = Atom_Intern("text", 4, 0);
        if (!ctx || !next || !text)
            std::abort();
    }
    ~Heap()
    {
        Atom_AddRef(next, -1);
        Atom_AddRef(text, -1);
        Script_FreeEngine(engine.get());  // destroys every object left
        Script_ReleaseAtoms(engine.get());
        TestHost_Stop();
    }
    // Makes n objects of the generation in a chain (each names the next);
    // the first keeps its host reference when rooted, none does otherwise.
    void Chain(int64_t n, int32_t generation, bool rooted)
    {
        ScriptValue s = Script_StringValue(Script_NewString("value", 5));
        std::vector<int32_t> made;
        for (int64_t i = 0; i < n; i++) {
            int32_t obj = Script_NewObject(ctx, generation);
            if (!obj)
                std::abort();
            Script_SetClass(engine.get(), obj, &ScriptObjectClass);
            ScriptValue v = Script_ObjectValue(engine.get(), obj);
            if (!Script_PutProperty(ctx, obj, text, &s, 0) ||
                (!made.empty() && !Script_PutProperty(ctx, made.back(), next, &v, 0)))
                std::abort();
            made.push_back(obj);
        }
        for (size_t i = rooted ? 1 : 0; i < made.size(); i++)
            Script_RefObject(engine.get(), made[i], -1);
        Script_ReleaseValue(&s);
    }
};

void Report(benchmark::State &state, int64_t objects)
{
    state.SetItemsProcessed(state.iterations() * objects);
    state.counters["objects"] = (double)objects;
}

void BM_FullPassOverLiveObjects(benchmark::State &state)
{
    Heap heap;
    heap.Chain(state.range(0), SCRIPT_GEN_YOUNG, true);
    for (auto _ : state)
        Script_Collect(heap.engine.get(), SCRIPT_COLLECT_FULL);
    if (heap.engine->live_count != state.range(0))
        state.SkipWithError("a live object was collected");
    Report(state, state.range(0));
}
BENCHMARK(BM_FullPassOverLiveObjects)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

void BM_YoungPassBesideOldObjects(benchmark::State &state)
{
    Heap heap;
    heap.Chain(state.range(0), SCRIPT_GEN_OLD, true);
    for (auto _ : state) {
        state.PauseTiming();
        heap.Chain(kYoungGarbage, SCRIPT_GEN_YOUNG, false);
        state.ResumeTiming();
        Script_Collect(heap.engine.get(), SCRIPT_COLLECT_YOUNG);
    }
    if (heap.engine->live_count != state.range(0))
        state.SkipWithError("the young garbage was not collected");
    Report(state, state.range(0) + kYoungGarbage);
}
BENCHMARK(BM_YoungPassBesideOldObjects)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

void BM_SweepOfGarbage(benchmark::State &state)
{
    Heap heap;
    for (auto _ : state) {
        state.PauseTiming();
        heap.Chain(state.range(0), SCRIPT_GEN_YOUNG, false);
        state.ResumeTiming();
        Script_Collect(heap.engine.get(), SCRIPT_COLLECT_FULL);
    }
    if (heap.engine->live_count != 0)
        state.SkipWithError("garbage was left");
    Report(state, state.range(0));
}
BENCHMARK(BM_SweepOfGarbage)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

}  // namespace
