// script_property_bench.cpp: property gets and puts per second in the
// engine-wide property table with 10^3 to 10^6 live entries, beside a
// std::unordered_map keyed by (object, atom) holding the same entries.
// Keys are visited in a shuffled order, so the lookup cache helps only as
// often as chance allows.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/script/script_objects.h"
#include "support/test_host.h"

namespace {

// Also the most properties an object can get, since a property's index picks its name from this
// list.
constexpr int kNames = 1000;
constexpr int kVisits = 1 << 16;

struct Table {
    std::unique_ptr<ScriptEngine> engine = std::make_unique<ScriptEngine>();
    ScriptContextHandle ctx = nullptr;
    std::vector<Atom> names;
    std::vector<int32_t> objects;
    std::vector<std::pair<int32_t, Atom>> visits;

    // Splits entries over objects of up to kNames properties: 1,000,000 entries give 1,000 objects
    // with 1,000 names each, and 1,000 entries give a single object. Entries must be at least 1,
    // because per_object is a divisor when the visits are drawn. A failure in the setup aborts, so
    // no timing comes from a half-filled table.
    explicit Table(int64_t entries)
    {
        TestHostOptions options;
        options.main_block = size_t(512) << 20;
        if (!TestHost_Start(options) || !Script_InternAtoms(engine.get()) ||
            !Script_InitEngine(engine.get()))
            std::abort();
        ScriptRealmHandle realm = Script_NewRealm(engine.get(), 0, 0);
        ctx = realm ? Script_NewContext(realm) : nullptr;
        if (!ctx)
            std::abort();
        for (int i = 0; i < kNames; i++) {
            std::string name = "name" + std::to_string(i);
            names.push_back(Atom_Intern(name.data(), (int32_t)name.size(), 0));
        }
        // The floor of one object keeps the next division valid when entries is below kNames.
        int64_t object_count = std::max<int64_t>(1, entries / kNames);
        int64_t per_object = entries / object_count;
        ScriptValue v = Script_Int(1);
        for (int64_t o = 0; o < object_count; o++) {
            int32_t obj = Script_NewObject(ctx, SCRIPT_GEN_OLD);
            Script_SetClass(engine.get(), obj, &ScriptObjectClass);
            objects.push_back(obj);
            for (int64_t n = 0; n < per_object; n++)
                if (!Script_PutProperty(ctx, obj, names[(size_t)n], &v, 0))
                    std::abort();
        }
        // The fixed seed gives the same sequence of draws on each run, so the engine table and the
        // map are compared on the same visits. Keys are drawn with replacement: some repeat, and
        // with 1,000,000 entries at most 65,536 of them are touched.
        std::mt19937 random(104);
        for (int i = 0; i < kVisits; i++)
            visits.push_back({objects[random() % objects.size()], names[random() % per_object]});
    }
    // Tears down from the users to what they use: contexts, objects, realms, then the engine and
    // its atoms, with the host last. The loops take the current head or last entry anew each time,
    // because the call before has freed the previous one. The ScriptEngine memory itself goes
    // after this body, when the unique_ptr is destroyed.
    ~Table()
    {
        while (engine->contexts)
            Script_FreeContext(engine->contexts);
        while (int32_t last = ListPool_Last(&engine->objects))
            Script_FreeObjectSlot(engine.get(), last);
        while (engine->realms)
            Script_DropRealm(engine.get(), engine->realms);
        Script_FreeEngine(engine.get());
        Script_ReleaseAtoms(engine.get());
        // Gives back the reference taken for each name in the constructor, while the host is still
        // running.
        for (Atom a : names)
            Atom_AddRef(a, -1);
        TestHost_Stop();
    }
};

struct KeyHash {
    size_t operator()(const std::pair<int32_t, Atom> &k) const
    {
        // The object number fills the upper half and the atom's pointer is mixed in by XOR, so
        // object 3 with an atom at 0x1000 hashes the value 0x300001000. Keys that collide are
        // still told apart by the pair's own equality.
        return std::hash<int64_t>()(((int64_t)k.first << 32) ^ (int64_t)(intptr_t)k.second);
    }
};

void BM_PropertyGet(benchmark::State &state)
{
    // Built before the timed loop, so filling the table does not count.
    Table t(state.range(0));
    ScriptValue out;
    for (auto _ : state) {
        for (const auto &[obj, atom] : t.visits)
            benchmark::DoNotOptimize(Script_DefaultGet(t.ctx, obj, atom, &out));
    }
    state.SetItemsProcessed(state.iterations() * kVisits);
}

void BM_PropertyPut(benchmark::State &state)
{
    Table t(state.range(0));
    ScriptValue v = Script_Int(2);
    for (auto _ : state) {
        // Each visited key was stored by the constructor, so these puts overwrite a value and do
        // not grow the table.
        for (const auto &[obj, atom] : t.visits)
            benchmark::DoNotOptimize(Script_PutProperty(t.ctx, obj, atom, &v, 0));
    }
    state.SetItemsProcessed(state.iterations() * kVisits);
}

void BM_UnorderedMapGet(benchmark::State &state)
{
    Table t(state.range(0));
    std::unordered_map<std::pair<int32_t, Atom>, ScriptValue, KeyHash> map;
    // Repeats the constructor's division, so the map gets exactly the keys the engine table holds.
    int64_t per_object = state.range(0) / (int64_t)t.objects.size();
    for (int32_t obj : t.objects)
        for (int64_t n = 0; n < per_object; n++)
            map[{obj, t.names[(size_t)n]}] = Script_Int(1);
    for (auto _ : state) {
        for (const auto &key : t.visits) {
            auto it = map.find(key);
            benchmark::DoNotOptimize(it);
        }
    }
    state.SetItemsProcessed(state.iterations() * kVisits);
}

void BM_UnorderedMapPut(benchmark::State &state)
{
    Table t(state.range(0));
    std::unordered_map<std::pair<int32_t, Atom>, ScriptValue, KeyHash> map;
    int64_t per_object = state.range(0) / (int64_t)t.objects.size();
    for (int32_t obj : t.objects)
        for (int64_t n = 0; n < per_object; n++)
            map[{obj, t.names[(size_t)n]}] = Script_Int(1);
    for (auto _ : state) {
        // The key is already present, so operator[] finds its entry and inserts nothing.
        for (const auto &key : t.visits)
            map[key] = Script_Int(2);
    }
    state.SetItemsProcessed(state.iterations() * kVisits);
}

// Runs with 1,000, 10,000, 100,000 and 1,000,000 entries, which is 1, 10, 100 and 1,000 objects.
BENCHMARK(BM_PropertyGet)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapGet)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PropertyPut)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapPut)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace
