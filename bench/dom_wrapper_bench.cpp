// dom_wrapper_bench.cpp: finding a node's wrapper again in one view's
// wrapper hash with 10^2 to 10^5 wrappers, beside std::unordered_map over
// the same keys, in the same run. The hash starts at 33 chains and grows as
// it fills, so a look-up should cost about the same at every size.
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/bindings/bindings.h"
#include "engine/script/script_globals.h"
#include "engine/script/script_objects.h"
#include "support/test_host.h"

namespace {

// Builds a view whose wrapper hash holds n entries, keeps a ready-made search key for each, and
// times looking them up round and round in the order they were made. Set-up and teardown stay
// outside the timed loop, and teardown follows only a set-up that succeeded. The
// std::unordered_map run also spaces its addresses 16 bytes apart and visits them in the same
// order, so the two figures compare like with like.
int AnswerRooted(ScriptEngine *, int32_t) { return 1; }

// One engine, realm and view holding n node wrappers (nodes stand in as
// distinct addresses: a wrapper's key is never read through).
struct WrapperView {
    std::unique_ptr<ScriptEngine> engine = std::make_unique<ScriptEngine>();
    std::unique_ptr<DomBinding> binding = std::make_unique<DomBinding>();
    std::unique_ptr<DocumentBinding> db = std::make_unique<DocumentBinding>();
    std::vector<char> nodes;
    std::vector<WrapperEntry> keys;
    ScriptRealmHandle realm = nullptr;
    ScriptContextHandle ctx = nullptr;
    int32_t record = 0;

    bool Start(int64_t n)
    {
        *engine = ScriptEngine{};
        if (!Script_InternAtoms(engine.get()) || !Script_InitEngine(engine.get()))
            return false;
        DomBinding &b = *binding;
        if (!IdTree_Init(&b.records) || !(b.root_record = IdTree_NewNode(&b.records, 0)))
            return false;
        // Each class is copied from a script class before its fields are changed, so the edits
        // land in this binding's own copy and the shared original stays as it was.
        b.node_class = ScriptObjectClass;
        b.node_class.id = HOST_CLASS_NODE;
        b.node_class.root_query = AnswerRooted;
        b.prototype_class = ScriptObjectClass;
        b.prototype_class.id = HOST_CLASS_PROTOTYPE;
        b.inert_class = ScriptInertClass;
        b.inert_class.id = HOST_CLASS_INERT;
        b.inert_class.finalize = DomBind_FinalizeInert;
        engine->binding = &b;
        realm = Script_NewRealm(engine.get(), 0, 0);
        // A null realm gives a null context, so the one test below covers both.
        ctx = realm ? Script_NewContext(realm) : nullptr;
        if (!ctx || !Script_AllocStack(ctx) || !Script_InitGlobals(realm, ctx))
            return false;
        ((ScriptRealm *)realm->block)->host_data = db.get();
        if (!DomBind_InitDocument(db.get(), &b, engine.get(), realm, nullptr, nullptr))
            return false;
        record = DomBind_NewRecord(&b, nullptr);
        if (!record)
            return false;
        BindingRecord *r = DomBind_Record(&b, record);
        r->db = db.get();
        // The buffer gets its full size before the first wrapper is made: the keys hold addresses
        // inside it, and a later growth could move it and leave them stale. Node i sits at offset
        // 16 * i, so 100 nodes take 1,600 bytes.
        nodes.assign((size_t)n * 16, 0);
        for (int64_t i = 0; i < n; i++) {
            ScriptValue out;
            if (!DomBind_WrapDocumentNode(&b, ctx, record, &nodes[(size_t)i * 16], 0, IFACE_TEXT, &out))
                return false;
            WrapperEntry key{};
            key.kind = WRAP_NODE;
            key.key[0] = (intptr_t)&nodes[(size_t)i * 16];
            key.key[1] = record;
            keys.push_back(key);
        }
        return true;
    }
    void Stop()
    {
        // The document is torn down while its context and engine still exist.
        DomBind_TeardownDocument(db.get());
        Script_FreeContext(ctx);
        Script_DestroyAllObjects(engine.get());
        DomBind_ReleaseRecord(binding.get(), record, -1);
        HandleArray_FreeAll(&binding->records.pages);
        Heap_Free(binding->records.pages.table);
        Script_FreeEngine(engine.get());
        Script_ReleaseAtoms(engine.get());
    }
};

void start_heap()
{
    // The benchmark library enters its functions several times, for each size and while it settles
    // the iteration count, so the flag keeps the heap to a single start per process.
    static bool started = false;
    if (started)
        return;
    TestHostOptions options;
    options.main_block = 256 << 20;
    if (!TestHost_Start(options))
        std::abort();
    started = true;
}

void BM_WrapperHashLookup(benchmark::State &state)
{
    start_heap();
    WrapperView view;
    if (!view.Start(state.range(0))) {
        state.SkipWithError("view set-up failed");
        return;
    }
    size_t i = 0, n = view.keys.size();
    for (auto _ : state) {
        WrapperEntry *e = DomBind_FindEntry(view.db.get(), &view.keys[i]);
        benchmark::DoNotOptimize(e);
        // With 100 keys, i runs from 0 to 99 and then returns to 0; n must be at least 1, since
        // keys[0] is read before this test.
        if (++i == n)
            i = 0;
    }
    // Read before Stop, which tears the document down.
    state.counters["buckets"] = view.db->bucket_count;
    state.SetItemsProcessed(state.iterations());
    view.Stop();
}

void BM_UnorderedMapLookup(benchmark::State &state)
{
    int64_t n = state.range(0);
    std::vector<char> nodes((size_t)n * 16);
    std::unordered_map<const void *, int32_t> map;
    for (int64_t i = 0; i < n; i++)
        map.emplace(&nodes[(size_t)i * 16], (int32_t)i + 1);
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(&nodes[i * 16]);
        benchmark::DoNotOptimize(it);
        if (++i == (size_t)n)
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// Gives the sizes 100, 1,000, 10,000 and 100,000.
BENCHMARK(BM_WrapperHashLookup)->RangeMultiplier(10)->Range(100, 100000);
BENCHMARK(BM_UnorderedMapLookup)->RangeMultiplier(10)->Range(100, 100000);

}  // namespace
