// script_gc_fuzz.cpp: random object graphs under the script collector,
// checked against a reachability model after every step.
//
// Input: one byte of switches (bit 0 collect before every allocation, bit 1
// move every unlocked block at each allocation), then steps of three bytes
// {operation, a, b}: make an object (young or long-lived), store an object
// or a string in a property, delete a property, set a prototype, add or
// drop a host reference, give an object a scope chain, push an object on a
// context's value stack or pop one, fill a wrapper-cache entry, collect
// (young or full), or run the collect step with wanted flags. After each
// step the live objects are exactly those the model keeps; the engine is
// torn down at the end with the heap as it was.
#include <map>
#include <set>
#include <vector>

#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "fuzz_host.h"

namespace {

constexpr size_t kMaxObjects = 300;
constexpr int kNames = 3;

struct ModelObject {
    int32_t generation;
    int32_t host_refs;
    std::map<int, int32_t> properties;  // name -> object (0: a string)
    int32_t prototype;
    int32_t scope;                      // the object of its scope link, 0 none
};

struct Run {
    ScriptEngine engine{};
    ScriptRealmHandle realm = nullptr;
    ScriptContextHandle ctx = nullptr;   // with a value stack
    Atom names[kNames] = {};
    std::map<int32_t, ModelObject> model;
    std::vector<int32_t> stacked;        // objects on the value stack, bottom first
    int32_t wrappers[SCRIPT_WRAPPER_CACHE] = {};

    bool Start()
    {
        if (!Script_InternAtoms(&engine) || !Script_InitEngine(&engine))
            return false;
        realm = Script_NewRealm(&engine, 0, 0);
        ctx = realm ? Script_NewContext(realm) : nullptr;
        if (!ctx || !Script_AllocStack(ctx))
            return false;
        const char *texts[kNames] = {"a", "b", "c"};
        for (int i = 0; i < kNames; i++)
            if (!(names[i] = Atom_Intern(texts[i], 1, 0)))
                return false;
        return true;
    }
    void Stop()
    {
        for (Atom a : names)
            if (a)
                Atom_AddRef(a, -1);
        Script_FreeEngine(&engine);  // the context, the objects and the realm with it
        Script_ReleaseAtoms(&engine);
    }
    ScriptValueStack *Stack() { return &((ScriptContext *)ctx->block)->frame.stack; }
    int32_t Pick(uint8_t byte)
    {
        auto it = model.begin();
        std::advance(it, byte % model.size());
        return it->first;
    }

    // The model's pass: candidates not reached from the roots go.
    void CollectModel(int32_t level)
    {
        std::set<int32_t> reached;
        std::vector<int32_t> work;
        auto reach = [&](int32_t id) {
            if (id && model.count(id) && reached.insert(id).second)
                work.push_back(id);
        };
        for (const auto &[id, o] : model)
            if (o.host_refs > 0 || o.generation > level)
                reach(id);
        for (int32_t id : stacked)
            reach(id);
        for (int32_t id : wrappers)
            reach(id);
        while (!work.empty()) {
            const ModelObject o = model.at(work.back());
            work.pop_back();
            for (const auto &[name, target] : o.properties)
                reach(target);
            reach(o.prototype);
            reach(o.scope);
        }
        for (auto it = model.begin(); it != model.end();)
            it = reached.count(it->first) ? std::next(it) : model.erase(it);
    }
    // Applies the young passes an allocation ran.
    void CatchUp(int32_t young_before)
    {
        for (int32_t k = young_before; k < engine.collections[0]; k++)
            CollectModel(SCRIPT_COLLECT_YOUNG);
    }
    void Check()
    {
        std::set<int32_t> live;
        for (int32_t id = engine.objects.head; id; id = ListPool_Next(&engine.objects, id))
            live.insert(id);
        FUZZ_CHECK(live.size() == model.size());
        for (const auto &[id, o] : model)
            FUZZ_CHECK(live.count(id));
        FUZZ_CHECK(engine.live_count == (int32_t)model.size());
        FUZZ_CHECK(engine.mark_stack.count >= engine.live_count);
        FUZZ_CHECK(engine.mark_depth == 0 && !engine.collecting);
    }

    void Step(uint8_t op, uint8_t a, uint8_t b)
    {
        if (model.empty() || op % 12 == 0) {
            if (model.size() >= kMaxObjects)
                return;
            int32_t generation = a & 1 ? SCRIPT_GEN_OLD : SCRIPT_GEN_YOUNG;
            int32_t young_before = engine.collections[0];
            int32_t obj = Script_AllocObject(&engine, generation);
            FUZZ_CHECK(obj != 0);
            Script_SetClass(&engine, obj, &ScriptObjectClass);
            CatchUp(young_before);
            FUZZ_CHECK(model.count(obj) == 0);
            model[obj] = ModelObject{generation, 1, {}, 0, 0};
            return;
        }
        int32_t obj = Pick(a), target = Pick(b);
        int name = b % kNames;
        switch (op % 12) {
        case 1:
        case 2: {
            ScriptValue v = Script_ObjectValue(&engine, target);
            FUZZ_CHECK(Script_PutProperty(ctx, obj, names[op % kNames], &v, 0) == 1);
            model[obj].properties[op % kNames] = target;
            break;
        }
        case 3: {
            ScriptValue s = Script_StringValue(Script_NewString("text", 4));
            FUZZ_CHECK(s.string && Script_PutProperty(ctx, obj, names[name], &s, 0) == 1);
            Script_ReleaseValue(&s);
            model[obj].properties[name] = 0;
            break;
        }
        case 4:
            Script_DefaultDelete(ctx, obj, names[name]);
            model[obj].properties.erase(name);
            break;
        case 5: {
            int32_t prototype = b & 1 ? target : 0;
            Script_SetPrototype(&engine, obj, prototype);
            model[obj].prototype = prototype;
            break;
        }
        case 6: {
            int32_t delta = model[obj].host_refs > 0 && (b & 1) ? -1 : 1;
            Script_RefObject(&engine, obj, delta);
            model[obj].host_refs += delta;
            break;
        }
        case 7: {
            // Whoever sets a scope chain notes the reference, as for any field.
            HeapHandle link = Script_NewScopeLink(target, nullptr);
            FUZZ_CHECK(link != nullptr);
            ScriptObject *record = Script_LockObject(&engine, obj);
            HeapHandle old = record->scope_chain;
            record->scope_chain = link;
            Script_UnlockObject(&engine, obj);
            Script_ReleaseScopeLink(old);
            Script_NoteReference(&engine, obj, nullptr, target);
            model[obj].scope = target;
            break;
        }
        case 8:
            // The stack lives in the context's block: it is locked while a
            // push may grow the stack and so allocate, as a run keeps it.
            Heap_Lock(ctx);
            if (b & 1 && !stacked.empty()) {
                Script_DropTop(Stack());
                stacked.pop_back();
            } else {
                ScriptValue v = Script_ObjectValue(&engine, obj);
                FUZZ_CHECK(Script_StackPush(Stack(), &v, 1) >= 0);
                stacked.push_back(obj);
            }
            Heap_Unlock(ctx);
            break;
        case 9: {
            int entry = b % SCRIPT_WRAPPER_CACHE;
            wrappers[entry] = b & 4 ? obj : 0;
            ((ScriptContext *)ctx->block)->wrappers[entry].wrapper = wrappers[entry];
            break;
        }
        case 10: {
            int32_t level = b & 1 ? SCRIPT_COLLECT_FULL : SCRIPT_COLLECT_YOUNG;
            Script_Collect(&engine, level);
            CollectModel(level);
            break;
        }
        default: {
            engine.flags |= (a & 1 ? SCRIPT_ENGINE_WANT_YOUNG : 0) | (b & 1 ? SCRIPT_ENGINE_WANT_FULL : 0);
            int32_t level = Script_CollectStep(&engine);
            FUZZ_CHECK(!(engine.flags & (SCRIPT_ENGINE_WANT_YOUNG | SCRIPT_ENGINE_WANT_FULL)));
            if (level)
                CollectModel(level);
            break;
        }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t switches = in.Byte();
        Run run;
        if (run.Start()) {
            run.engine.collect_every = switches & 1;
            HeapDebugMoveAll = (switches >> 1) & 1;
            while (in.size >= 3) {
                uint8_t op = in.Byte(), a = in.Byte(), b = in.Byte();
                run.Step(op, a, b);
                run.Check();
            }
            HeapDebugMoveAll = 0;
            Script_Collect(&run.engine, SCRIPT_COLLECT_FULL);
            run.CollectModel(SCRIPT_COLLECT_FULL);
            run.Check();
        }
        run.Stop();
    });
    return 0;
}
