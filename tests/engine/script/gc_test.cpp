// Tests of the collector: what keeps an object alive (host references, root
// queries, the write barrier, value stacks, wrapper caches, class mark
// operations, scope chains, realm holders), what does not (deleted entries,
// cycles), the sweep's order, the collect step and the collect-on-every-
// allocation switch, engine teardown, and a random object graph checked
// against a reachability model on a moving heap.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "script_support.h"
#include "support/memory_sweep.h"

namespace {

// Destruction order, filled by the finalize of the tracked classes.
std::vector<int32_t> &Finalized()
{
    static std::vector<int32_t> order;
    return order;
}
void RecordFinalize(ScriptEngine *, int32_t obj) { Finalized().push_back(obj); }

// Objects whose native peer is alive: the root query answers 1 for them.
std::set<int32_t> &LivePeers()
{
    static std::set<int32_t> peers;
    return peers;
}
int PeerRootQuery(ScriptEngine *, int32_t obj) { return LivePeers().count(obj) ? 1 : 0; }

// A class whose mark operation holds the object in its internal value.
void MarkInternal(ScriptEngine *engine, int32_t obj)
{
    ScriptObject *record = Script_LockObject(engine, obj);
    ScriptValue internal = record->internal;
    Script_UnlockObject(engine, obj);
    if (internal.type == SCRIPT_OBJECT)
        Script_MarkObject(engine, internal.index);
}

ScriptClass MakeClass(int kind)
{
    ScriptClass c = ScriptObjectClass;
    c.finalize = RecordFinalize;
    if (kind == 1)
        c.mark = MarkInternal;
    if (kind == 2)
        c.root_query = PeerRootQuery;
    return c;
}
const ScriptClass TrackedClass = MakeClass(0);
const ScriptClass HoldingClass = MakeClass(1);
const ScriptClass PeerClass = MakeClass(2);

constexpr int kNames = 4;

class GcTest : public ScriptTest {
protected:
    ScriptContextHandle ctx = nullptr;  // for puts; has no value stack
    Atom names[kNames] = {};

    void SetUp() override
    {
        ScriptTest::SetUp();
        Finalized().clear();
        LivePeers().clear();
        ctx = Script_NewContext(realm);
        ASSERT_NE(nullptr, ctx);
        for (int i = 0; i < kNames; i++) {
            std::string name = "p" + std::to_string(i);
            names[i] = Atom_Intern(name.data(), (int32_t)name.size(), 0);
            ASSERT_NE(nullptr, names[i]);
        }
    }
    void TearDown() override
    {
        for (Atom &a : names)
            if (a)
                Atom_AddRef(a, -1);
        ScriptTest::TearDown();
    }

    // A new object of the class; it keeps its creator's host reference.
    int32_t Make(int32_t generation, const ScriptClass *cls = &TrackedClass)
    {
        int32_t obj = Script_AllocObject(engine, generation);
        EXPECT_NE(0, obj);
        Script_SetClass(engine, obj, cls);
        return obj;
    }
    // A new object whose host reference is dropped at once.
    int32_t MakeLoose(int32_t generation, const ScriptClass *cls = &TrackedClass)
    {
        int32_t obj = Make(generation, cls);
        Script_RefObject(engine, obj, -1);
        return obj;
    }
    void Put(int32_t obj, int name, int32_t target)
    {
        ScriptValue v = Script_ObjectValue(engine, target);
        ASSERT_EQ(1, Script_PutProperty(ctx, obj, names[name], &v, 0));
    }
    void Release(int32_t obj) { Script_RefObject(engine, obj, -1); }
    std::set<int32_t> LiveSet()
    {
        std::set<int32_t> live;
        for (int32_t id = engine->objects.head; id; id = ListPool_Next(&engine->objects, id))
            live.insert(id);
        return live;
    }
    bool Live(int32_t obj) { return LiveSet().count(obj) != 0; }
    ScriptObject Read(int32_t obj)
    {
        ScriptObject copy = *Script_LockObject(engine, obj);
        Script_UnlockObject(engine, obj);
        return copy;
    }
    void Collect(int32_t level)
    {
        Script_Collect(engine, level);
        EXPECT_EQ(engine->live_count, engine->collected_count);
        EXPECT_EQ(engine->live_count, engine->objects.count);
        EXPECT_EQ(0, engine->mark_depth);
    }
};

const int32_t Levels[] = {SCRIPT_COLLECT_YOUNG, SCRIPT_COLLECT_FULL};

// ---------------------------------------------------------------------------
// Roots

TEST_F(GcTest, HostReferenceKeepsAnObjectUntilReleased)
{
    struct Case {
        int32_t generation;
        int32_t level;
        bool survives_release;  // a young pass keeps every long-lived object
    } cases[] = {
        {SCRIPT_GEN_YOUNG, SCRIPT_COLLECT_YOUNG, false},
        {SCRIPT_GEN_YOUNG, SCRIPT_COLLECT_FULL, false},
        {SCRIPT_GEN_OLD, SCRIPT_COLLECT_YOUNG, true},
        {SCRIPT_GEN_OLD, SCRIPT_COLLECT_FULL, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.generation) + " at level " + std::to_string(c.level));
        int32_t obj = Make(c.generation);
        int32_t child = MakeLoose(SCRIPT_GEN_YOUNG);
        Put(obj, 0, child);
        Script_RefObject(engine, obj, 1);  // two native holders
        for (int pass = 0; pass < 2; pass++) {
            Collect(c.level);
            EXPECT_TRUE(Live(obj));
            EXPECT_TRUE(Live(child));
            Release(obj);
        }
        Collect(c.level);
        EXPECT_EQ(c.survives_release, Live(obj));
        EXPECT_EQ(c.survives_release, Live(child));
        Collect(SCRIPT_COLLECT_FULL);
        EXPECT_FALSE(Live(obj));
        EXPECT_FALSE(Live(child));
    }
}

TEST_F(GcTest, RootQueryKeepsAnObjectWithNoReferences)
{
    for (int32_t level : Levels) {
        SCOPED_TRACE(level);
        int32_t peer = MakeLoose(SCRIPT_GEN_YOUNG, &PeerClass);
        int32_t held = MakeLoose(SCRIPT_GEN_YOUNG);
        Put(peer, 1, held);
        LivePeers().insert(peer);
        Collect(level);
        EXPECT_TRUE(Live(peer));
        EXPECT_TRUE(Live(held));  // traced from the root
        LivePeers().erase(peer);  // the native peer died
        Collect(level);
        EXPECT_FALSE(Live(peer));
        EXPECT_FALSE(Live(held));
    }
}

// The write barrier lowers the holder's youngest referenced generation,
// which makes a long-lived holder a root of young passes.
TEST_F(GcTest, YoungObjectOnlyInAPropertyOfAnOldOneSurvivesAYoungCollection)
{
    int32_t old_holder = Make(SCRIPT_GEN_OLD);
    int32_t young = MakeLoose(SCRIPT_GEN_YOUNG);
    int32_t deeper = MakeLoose(SCRIPT_GEN_YOUNG);
    int32_t stray = MakeLoose(SCRIPT_GEN_YOUNG);
    Put(old_holder, 0, young);
    Put(young, 0, deeper);
    EXPECT_EQ(SCRIPT_GEN_YOUNG, Read(old_holder).youngest_ref);
    Collect(SCRIPT_COLLECT_YOUNG);
    EXPECT_TRUE(Live(young));
    EXPECT_TRUE(Live(deeper));
    EXPECT_FALSE(Live(stray));
    // Unreachable now, the holder still keeps them through young passes
    // (it is not a candidate there), and the full pass takes all three.
    Release(old_holder);
    Collect(SCRIPT_COLLECT_YOUNG);
    EXPECT_TRUE(Live(old_holder));
    EXPECT_TRUE(Live(young));
    EXPECT_TRUE(Live(deeper));
    Collect(SCRIPT_COLLECT_FULL);
    EXPECT_FALSE(Live(old_holder));
    EXPECT_FALSE(Live(young));
    EXPECT_FALSE(Live(deeper));
}

TEST_F(GcTest, UnreachableOldObjectOutlivesYoungCollectionsAndDiesInAFullOne)
{
    int32_t old_obj = MakeLoose(SCRIPT_GEN_OLD);
    int32_t old_child = MakeLoose(SCRIPT_GEN_OLD);
    Put(old_obj, 0, old_child);
    for (int i = 0; i < 3; i++) {
        Collect(SCRIPT_COLLECT_YOUNG);
        EXPECT_TRUE(Live(old_obj));
        EXPECT_TRUE(Live(old_child));
    }
    Collect(SCRIPT_COLLECT_FULL);
    EXPECT_FALSE(Live(old_obj));
    EXPECT_FALSE(Live(old_child));
    EXPECT_EQ(1, engine->collections[1]);
    EXPECT_EQ(3, engine->collections[0]);
}

// A long-lived object that refers to no young object is kept by a young
// pass without being scanned: after the marking, a young object that only
// such an object names (the write barrier bypassed here on purpose) is
// unmarked, while one named by a barrier-lowered holder is marked.
TEST_F(GcTest, YoungPassScansOnlyTheOldObjectsTheBarrierLowered)
{
    int32_t unscanned = Make(SCRIPT_GEN_OLD);
    int32_t scanned = Make(SCRIPT_GEN_OLD);
    int32_t hidden = MakeLoose(SCRIPT_GEN_YOUNG);
    int32_t seen = MakeLoose(SCRIPT_GEN_YOUNG);
    Put(unscanned, 0, hidden);
    Put(scanned, 0, seen);
    ScriptObject *record = Script_LockObject(engine, unscanned);
    record->youngest_ref = SCRIPT_GEN_NONE;
    Script_UnlockObject(engine, unscanned);

    ScriptCollection state = {engine, {0, nullptr, nullptr}, {0, 0, nullptr, nullptr},
                              SCRIPT_COLLECT_YOUNG};
    Script_MarkRoots(&state);
    EXPECT_EQ(1, Script_CheckCollection(&state));
    EXPECT_EQ(1, engine->mark_depth);  // only the lowered holder was pushed
    EXPECT_EQ(1, Read(unscanned).mark);
    EXPECT_EQ(1, Read(scanned).mark);
    Script_TraceMarks(&state);
    EXPECT_EQ(1, Script_CheckCollection(&state));
    EXPECT_EQ(0, engine->mark_depth);
    EXPECT_EQ(0, Read(hidden).mark);
    EXPECT_EQ(1, Read(seen).mark);
    if (state.objects.page)
        Heap_Unlock(state.objects.page);
    if (state.marks.page)
        Heap_Unlock(state.marks.page);
    // Repair the barrier so the real pass below keeps what is referenced.
    Script_NoteReference(engine, unscanned, nullptr, hidden);
    Collect(SCRIPT_COLLECT_YOUNG);
    EXPECT_TRUE(Live(hidden));
    EXPECT_TRUE(Live(seen));
}

TEST_F(GcTest, CheckCollectionRefusesBrokenStates)
{
    ScriptCollection good = {engine, {0, nullptr, nullptr}, {0, 0, nullptr, nullptr},
                             SCRIPT_COLLECT_FULL};
    MakeLoose(SCRIPT_GEN_YOUNG);
    EXPECT_EQ(1, Script_CheckCollection(&good));
    ScriptCollection bad_level = good;
    bad_level.level = 7;
    EXPECT_EQ(0, Script_CheckCollection(&bad_level));
    ScriptCollection no_engine = good;
    no_engine.engine = nullptr;
    EXPECT_EQ(0, Script_CheckCollection(&no_engine));
    EXPECT_EQ(0, Script_CheckCollection(nullptr));
    engine->mark_depth = engine->mark_stack.count + 1;
    EXPECT_EQ(0, Script_CheckCollection(&good));
    engine->mark_depth = -2;
    EXPECT_EQ(0, Script_CheckCollection(&good));
    engine->mark_depth = 0;
}

// Should the mark stack ever be shorter than the live count (the
// allocator keeps it longer), the pass keeps every object instead of
// freeing one it could not trace.
TEST_F(GcTest, MarkStackShorterThanTheLiveCountMakesThePassFreeNothing)
{
    int32_t root = Make(SCRIPT_GEN_YOUNG);
    std::vector<int32_t> chain = {root};
    for (int i = 0; i < 40; i++) {
        chain.push_back(MakeLoose(SCRIPT_GEN_YOUNG));
        Put(chain[chain.size() - 2], 0, chain.back());
    }
    std::vector<int32_t> garbage;
    for (int i = 0; i < 40; i++)
        garbage.push_back(MakeLoose(SCRIPT_GEN_YOUNG));
    int32_t length = engine->mark_stack.count;
    while (engine->mark_stack.count > 1)
        PagedArray_Pop(&engine->mark_stack);
    // The heap check at the start of the pass would stop the program at
    // the broken length, which is its job; here the pass's own defence is
    // under test.
    ScriptHeapChecks = CHECKS_OFF;
    // Every root is pushed in one go here (the chain needs one entry at a
    // time): make the roots outnumber the stack.
    for (int32_t obj : garbage)
        Script_RefObject(engine, obj, 1);
    Script_Collect(engine, SCRIPT_COLLECT_FULL);
    EXPECT_EQ(0, engine->mark_depth);
    EXPECT_EQ(81, engine->live_count);
    for (int32_t obj : garbage)
        Release(obj);
    while (engine->mark_stack.count < length)
        ASSERT_LE(0, PagedArray_PushWord(&engine->mark_stack, 0));
    ScriptHeapChecks = QV_CHECKS;
    Collect(SCRIPT_COLLECT_FULL);
    EXPECT_EQ(41, engine->live_count);
    for (int32_t obj : chain)
        EXPECT_TRUE(Live(obj));
}

// Finalize operations, mark operations and root queries must not make
// objects; one that does (or that asks for a collection) does not start a
// pass inside the running one.
int NestedCollections;
ScriptEngine *NestingEngine;
int CollectingRootQuery(ScriptEngine *engine, int32_t)
{
    int32_t before = engine->collections[0] + engine->collections[1];
    Script_Collect(engine, SCRIPT_COLLECT_FULL);
    NestedCollections += engine->collections[0] + engine->collections[1] - before;
    return 1;
}
void AllocatingFinalize(ScriptEngine *engine, int32_t obj)
{
    Finalized().push_back(obj);
    if (Script_AllocObject(engine, SCRIPT_GEN_YOUNG) == 0)
        NestedCollections += 1000;
}

TEST_F(GcTest, PassesDoNotNestWhenAClassBreaksItsContract)
{
    // Static: the objects keep their classes until the engine's teardown.
    static ScriptClass querying = TrackedClass;
    querying.root_query = CollectingRootQuery;
    static ScriptClass allocating = TrackedClass;
    allocating.finalize = AllocatingFinalize;
    NestedCollections = 0;
    int32_t root = MakeLoose(SCRIPT_GEN_YOUNG, &querying);
    int32_t kept = MakeLoose(SCRIPT_GEN_YOUNG);
    Put(root, 0, kept);
    std::vector<int32_t> dying;
    for (int i = 0; i < 5; i++)
        dying.push_back(MakeLoose(SCRIPT_GEN_YOUNG, &allocating));
    engine->collect_every = 1;  // each allocation of a finalize asks for a pass
    Script_Collect(engine, SCRIPT_COLLECT_YOUNG);
    engine->collect_every = 0;
    EXPECT_EQ(0, NestedCollections);
    EXPECT_EQ(5u, Finalized().size());
    EXPECT_TRUE(Live(root));
    EXPECT_TRUE(Live(kept));
    EXPECT_EQ(2 + 5, engine->live_count);  // the five objects the finalizers made
    EXPECT_EQ(0, engine->collecting);
}

// ---------------------------------------------------------------------------
// Contexts

TEST_F(GcTest, ValueOnlyOnASuspendedContextsStackSurvives)
{
    for (int32_t level : Levels) {
        SCOPED_TRACE(level);
        ScriptContextHandle running = NewRunningContext();
        Heap_Lock(running);  // the record stays put while the test uses it
        int32_t on_stack = MakeLoose(SCRIPT_GEN_YOUNG);
        int32_t below = MakeLoose(SCRIPT_GEN_YOUNG);
        int32_t above_top = MakeLoose(SCRIPT_GEN_YOUNG);
        Put(on_stack, 0, below);
        ScriptValue values[3] = {Script_Int(1), Script_ObjectValue(engine, on_stack),
                                 Script_ObjectValue(engine, above_top)};
        ScriptValueStack *stack = &Ctx(running)->frame.stack;
        ASSERT_EQ(0, Script_StackPush(stack, values, 3));
        // The frame's top stops below the last value: past the top
        // nothing counts.
        stack->top--;
        Collect(level);
        EXPECT_TRUE(Live(on_stack));
        EXPECT_TRUE(Live(below));
        EXPECT_FALSE(Live(above_top));
        Heap_Lock(stack->block);
        ((ScriptValue *)stack->block->block)[stack->top] = Script_Undefined();
        Heap_Unlock(stack->block);
        // Popped, the value keeps nothing.
        Script_PopValues(stack, 2);
        Collect(level);
        EXPECT_FALSE(Live(on_stack));
        EXPECT_FALSE(Live(below));
        Heap_Unlock(running);
        Script_FreeContext(running);
    }
}

TEST_F(GcTest, ContextWithoutFramesHoldsNothingAndDelayedValuesHoldTheirHolder)
{
    ScriptContextHandle running = NewRunningContext();
    Heap_Lock(running);  // the record stays put while the test uses it
    int32_t holder = MakeLoose(SCRIPT_GEN_YOUNG);
    int32_t obj = Make(SCRIPT_GEN_YOUNG);
    ScriptValue delayed = Script_Undefined();
    delayed.type = SCRIPT_DELAYED;
    delayed.engine = engine;
    delayed.index = holder;
    ASSERT_EQ(1, Script_PutProperty(ctx, obj, names[2], &delayed, 0));
    Collect(SCRIPT_COLLECT_FULL);
    EXPECT_TRUE(Live(holder));
    Release(obj);
    // The same value on a stack: kept while the frames are there.
    ScriptValueStack *stack = &Ctx(running)->frame.stack;
    ASSERT_EQ(0, Script_StackPush(stack, &delayed, 1));
    Collect(SCRIPT_COLLECT_FULL);
    EXPECT_FALSE(Live(obj));
    EXPECT_TRUE(Live(holder));
    Script_FreeStack(running);  // frame kind none: the stack is gone
    Collect(SCRIPT_COLLECT_FULL);
    EXPECT_FALSE(Live(holder));
    Heap_Unlock(running);
    Script_FreeContext(running);
}

TEST_F(GcTest, WrapperCacheEntriesSurvive)
{
    for (int entry = 0; entry < SCRIPT_WRAPPER_CACHE; entry++) {
        SCOPED_TRACE(entry);
        int32_t wrapper = MakeLoose(SCRIPT_GEN_YOUNG);
        Ctx(ctx)->wrappers[entry].wrapper = wrapper;
        Collect(SCRIPT_COLLECT_YOUNG);
        EXPECT_TRUE(Live(wrapper));
        Ctx(ctx)->wrappers[entry].wrapper = 0;
        Collect(SCRIPT_COLLECT_YOUNG);
        EXPECT_FALSE(Live(wrapper));
    }
}

// ---------------------------------------------------------------------------
// Tracing

TEST_F(GcTest, ClassMarkOperationKeepsItsHeldObject)
{
    for (int32_t level : Levels) {
        SCOPED_TRACE(level);
        int32_t holder = Make(SCRIPT_GEN_YOUNG, &HoldingClass);
        int32_t held = MakeLoose(SCRIPT_GEN_YOUNG);
        int32_t behind = MakeLoose(SCRIPT_GEN_YOUNG);
        ScriptValue v = Script_ObjectValue(engine, held);
        Script_SetInternalValue(engine, holder, &v);
        Put(held, 3, behind);
        Collect(level);
        EXPECT_TRUE(Live(held));
        EXPECT_TRUE(Live(behind));  // what the marked object refers to is traced
        Release(holder);
        Collect(level);
        EXPECT_FALSE(Live(holder));
        EXPECT_FALSE(Live(held));
        EXPECT_FALSE(Live(behind));
    }
}

TEST_F(GcTest, ObjectsReachedOnlyThroughAScopeChainSurvive)
{
    for (int32_t level : Levels) {
        SCOPED_TRACE(level);
        int32_t function = Make(SCRIPT_GEN_YOUNG);
        int32_t outer = MakeLoose(SCRIPT_GEN_YOUNG);
        int32_t inner = MakeLoose(SCRIPT_GEN_YOUNG);
        int32_t prototype = MakeLoose(SCRIPT_GEN_YOUNG);
        Script_SetPrototype(engine, inner, prototype);
        HeapHandle tail = Script_NewScopeLink(outer, nullptr);
        ASSERT_NE(nullptr, tail);
        HeapHandle chain = Script_NewScopeLink(inner, tail);
        ASSERT_NE(nullptr, chain);
        Script_ReleaseScopeLink(tail);  // the chain holds it now
        ScriptObject *record = Script_LockObject(engine, function);
        record->scope_chain = chain;
        Script_UnlockObject(engine, function);
        Collect(level);
        EXPECT_TRUE(Live(outer));
        EXPECT_TRUE(Live(inner));
        EXPECT_TRUE(Live(prototype));
        Release(function);
        Collect(level);
        EXPECT_FALSE(Live(function));  // its chain released with it
        EXPECT_FALSE(Live(outer));
        EXPECT_FALSE(Live(inner));
        EXPECT_FALSE(Live(prototype));
    }
}

TEST_F(GcTest, DeletedPropertyValuesAreNotMarked)
{
    int32_t obj = Make(SCRIPT_GEN_YOUNG);
    int32_t kept = MakeLoose(SCRIPT_GEN_YOUNG);
    int32_t deleted = MakeLoose(SCRIPT_GEN_YOUNG);
    int32_t removed = MakeLoose(SCRIPT_GEN_YOUNG);
    // An entry marked deleted that still names an object, between live ones.
    ScriptPropertyEntry data{};
    data.atom = names[1];
    Atom_AddRef(names[1], 1);
    data.attributes = SCRIPT_ATTR_DELETED;
    data.value = Script_ObjectValue(engine, deleted);
    Put(obj, 0, kept);
    ASSERT_NE(0, Script_AddPropertyEntry(engine, obj, &data));
    Put(obj, 2, removed);
    ASSERT_EQ(1, Script_DefaultDelete(ctx, obj, names[2]));
    Collect(SCRIPT_COLLECT_YOUNG);
    EXPECT_TRUE(Live(kept));
    EXPECT_FALSE(Live(deleted));
    EXPECT_FALSE(Live(removed));
}

TEST_F(GcTest, CyclesAreCollected)
{
    enum Kind { Properties, Prototypes, MarkOperation, SelfReference };
    struct Case {
        const char *name;
        Kind kind;
        int32_t generation;
        int32_t level;
    } cases[] = {
        {"properties, young", Properties, SCRIPT_GEN_YOUNG, SCRIPT_COLLECT_YOUNG},
        {"properties, old", Properties, SCRIPT_GEN_OLD, SCRIPT_COLLECT_FULL},
        {"prototypes", Prototypes, SCRIPT_GEN_YOUNG, SCRIPT_COLLECT_YOUNG},
        {"mark operation", MarkOperation, SCRIPT_GEN_YOUNG, SCRIPT_COLLECT_FULL},
        {"self", SelfReference, SCRIPT_GEN_OLD, SCRIPT_COLLECT_FULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptClass *cls = c.kind == MarkOperation ? &HoldingClass : &TrackedClass;
        int32_t a = Make(c.generation, cls);
        int32_t b = Make(c.generation, cls);
        int32_t outside = MakeLoose(SCRIPT_GEN_YOUNG);
        Put(b, 1, outside);
        switch (c.kind) {
        case Properties:
            Put(a, 0, b);
            Put(b, 0, a);
            break;
        case Prototypes:
            Script_SetPrototype(engine, a, b);
            Script_SetPrototype(engine, b, a);
            break;
        case MarkOperation: {
            ScriptValue va = Script_ObjectValue(engine, a), vb = Script_ObjectValue(engine, b);
            Script_SetInternalValue(engine, a, &vb);
            Script_SetInternalValue(engine, b, &va);
            break;
        }
        case SelfReference:
            Put(a, 0, a);
            Put(b, 0, b);
            Put(b, 2, a);
            break;
        }
        Collect(c.level);
        EXPECT_TRUE(Live(a) && Live(b) && Live(outside));
        Release(a);
        Collect(c.level);
        EXPECT_TRUE(Live(a) && Live(b) && Live(outside));  // b's reference holds the cycle
        Release(b);
        Collect(c.level);
        EXPECT_FALSE(Live(a));
        EXPECT_FALSE(Live(b));
        EXPECT_FALSE(Live(outside));
    }
}

TEST_F(GcTest, SweepDestroysNewestFirst)
{
    std::vector<int32_t> made;
    for (int i = 0; i < 200; i++)
        made.push_back(Make(i % 3 ? SCRIPT_GEN_YOUNG : SCRIPT_GEN_OLD));
    std::vector<int32_t> expected;
    for (size_t i = made.size(); i-- > 0;)
        if (i % 2) {
            Release(made[i]);
            expected.push_back(made[i]);
        }
    Collect(SCRIPT_COLLECT_FULL);
    EXPECT_EQ(expected, Finalized());
    EXPECT_EQ(100, engine->live_count);
}

// ---------------------------------------------------------------------------
// Realms

TEST_F(GcTest, FreedRealmLeavesTheEnginesListAtTheNextFullCollection)
{
    auto listed = [&](ScriptRealmHandle r) {
        for (ScriptRealmHandle h = engine->realms; h; h = ((ScriptRealm *)h->block)->next)
            if (h == r)
                return true;
        return false;
    };
    ScriptRealmHandle second = Script_NewRealm(engine, 0, 0);
    ASSERT_NE(nullptr, second);
    int32_t holder = Script_NewRealmHolder(engine, second);
    ASSERT_NE(0, holder);
    // Its global object and prototype slots live through the holder only.
    int32_t global = MakeLoose(SCRIPT_GEN_OLD);
    int32_t prototypes[SCRIPT_PROTOTYPE_SLOTS];
    for (int32_t &p : prototypes)
        p = MakeLoose(SCRIPT_GEN_OLD);
    ScriptRealm *r = (ScriptRealm *)Heap_Lock(second);
    r->global = global;
    std::copy(std::begin(prototypes), std::end(prototypes), r->prototypes);
    Heap_Unlock(second);
    int32_t count = engine->realm_count;
    Collect(SCRIPT_COLLECT_FULL);
    EXPECT_TRUE(Live(global));
    for (int32_t p : prototypes)
        EXPECT_TRUE(Live(p));

    Script_FreeRealm(second);
    EXPECT_EQ(count - 1, engine->realm_count);
    EXPECT_TRUE(listed(second));  // the holder still stands
    EXPECT_TRUE(engine->flags & SCRIPT_ENGINE_WANT_FULL);
    Collect(SCRIPT_COLLECT_YOUNG);
    EXPECT_TRUE(listed(second));
    EXPECT_EQ(SCRIPT_COLLECT_FULL, Script_CollectStep(engine));
    EXPECT_FALSE(listed(second));
    EXPECT_FALSE(Live(holder));
    EXPECT_FALSE(Live(global));
    for (int32_t p : prototypes)
        EXPECT_FALSE(Live(p));
    EXPECT_TRUE(listed(realm));
}

// The realm record is not an object, so the write barrier cannot see its
// slots; whoever stores a young object there notes the reference on the
// holder, which makes young passes scan the holder and its mark operation
// keep the slots.
TEST_F(GcTest, RealmHolderKeepsYoungSlotObjectsOnceTheBarrierNotedThem)
{
    ScriptRealmHandle second = Script_NewRealm(engine, 0, 0);
    ASSERT_NE(nullptr, second);
    int32_t holder = Script_NewRealmHolder(engine, second);
    ASSERT_NE(0, holder);
    int32_t global = MakeLoose(SCRIPT_GEN_YOUNG);
    int32_t cached = MakeLoose(SCRIPT_GEN_YOUNG);
    ScriptRealm *r = (ScriptRealm *)Heap_Lock(second);
    r->global = global;
    r->prototypes[SCRIPT_PROTOTYPE_SLOTS - 1] = cached;
    Heap_Unlock(second);
    Script_NoteReference(engine, holder, nullptr, global);
    Script_NoteReference(engine, holder, nullptr, cached);
    Collect(SCRIPT_COLLECT_YOUNG);
    EXPECT_TRUE(Live(global));
    EXPECT_TRUE(Live(cached));
    Script_FreeRealm(second);
    EXPECT_EQ(SCRIPT_COLLECT_FULL, Script_CollectStep(engine));
    EXPECT_FALSE(Live(global));
    EXPECT_FALSE(Live(cached));
}

TEST_F(GcTest, CollectStepFollowsTheEngineFlags)
{
    struct Case {
        uint32_t flags;
        int32_t answer;
        int32_t young, full;
    } cases[] = {
        {0, 0, 0, 0},
        {SCRIPT_ENGINE_WANT_YOUNG, SCRIPT_COLLECT_YOUNG, 1, 0},
        {SCRIPT_ENGINE_WANT_FULL, SCRIPT_COLLECT_FULL, 0, 1},
        {SCRIPT_ENGINE_WANT_FULL | SCRIPT_ENGINE_WANT_YOUNG, SCRIPT_COLLECT_FULL, 0, 1},
        {SCRIPT_ENGINE_WANT_FULL | SCRIPT_ENGINE_OPTION_8, SCRIPT_COLLECT_FULL, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        int32_t garbage = MakeLoose(SCRIPT_GEN_OLD);
        engine->collections[0] = engine->collections[1] = 0;
        engine->flags = c.flags;
        EXPECT_EQ(c.answer, Script_CollectStep(engine));
        EXPECT_EQ(c.young, engine->collections[0]);
        EXPECT_EQ(c.full, engine->collections[1]);
        EXPECT_EQ(c.full == 1, !Live(garbage));
        EXPECT_EQ(c.flags & ~(SCRIPT_ENGINE_WANT_FULL | SCRIPT_ENGINE_WANT_YOUNG), engine->flags);
        Collect(SCRIPT_COLLECT_FULL);
    }
}

// ---------------------------------------------------------------------------
// Allocation, cursors, memory

TEST_F(GcTest, CollectEverySwitchRunsAYoungCollectionBeforeEachAllocation)
{
    engine->collect_every = 1;
    int32_t kept = Make(SCRIPT_GEN_YOUNG);
    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE(i);
        int32_t loose = MakeLoose(SCRIPT_GEN_YOUNG);
        int32_t before = engine->collections[0];
        int32_t obj = Script_NewObject(ctx, SCRIPT_GEN_YOUNG);
        ASSERT_NE(0, obj);
        EXPECT_EQ(before + 1, engine->collections[0]);
        std::set<int32_t> live = LiveSet();
        // The loose object went before the new one was made (unless the
        // new one took over its slot).
        EXPECT_TRUE(!live.count(loose) || loose == obj);
        EXPECT_TRUE(live.count(kept));
        Release(obj);
    }
    engine->collect_every = 0;
    int32_t before = engine->collections[0];
    MakeLoose(SCRIPT_GEN_YOUNG);
    EXPECT_EQ(before, engine->collections[0]);
}

// A failed slot is retried after one young collection, which here frees
// the garbage that makes room; without garbage the allocation fails.
TEST_F(GcTest, AllocationRetriesAfterTheCollectionFreesRoom)
{
    int32_t per_page = engine->objects.slots_per_page;
    std::vector<int32_t> objects;
    for (int32_t i = 0; i < 2 * per_page + 1; i++)
        objects.push_back(Make(SCRIPT_GEN_YOUNG));
    Script_FreeObjectSlot(engine, objects.back());  // its page goes; the mark stack stays longer
    objects.pop_back();
    engine->collected_count = engine->live_count;   // no threshold pass
    for (int i = 0; i < 10; i++)
        Release(objects[(size_t)i * 7]);
    {
        HeapFiller filler;
        engine->collections[0] = 0;
        int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
        EXPECT_NE(0, obj);
        EXPECT_EQ(1, engine->collections[0]);
        EXPECT_EQ(2 * per_page - 10 + 1, engine->live_count);
        // Fill the freed slots; then nothing is left to collect.
        for (int i = 0; i < 9; i++)
            ASSERT_NE(0, Script_AllocObject(engine, SCRIPT_GEN_YOUNG));
        engine->collections[0] = 0;
        EXPECT_EQ(0, Script_AllocObject(engine, SCRIPT_GEN_YOUNG));
        EXPECT_EQ(1, engine->collections[0]);
    }
    EXPECT_EQ(1, Heap_Check());
}

TEST_F(GcTest, CollectionUnderAFullHeapFreesWithoutAllocating)
{
    std::vector<int32_t> garbage;
    for (int i = 0; i < 300; i++) {
        int32_t obj = MakeLoose(SCRIPT_GEN_YOUNG);
        ScriptValue s = Script_StringValue(Script_NewString("text", 4));
        ASSERT_EQ(1, Script_PutProperty(ctx, obj, names[0], &s, 0));
        Script_ReleaseValue(&s);
        garbage.push_back(obj);
    }
    {
        HeapFiller filler;
        TestHost_FailHeapAllocAt(1);  // any allocation inside would fail the pass
        Collect(SCRIPT_COLLECT_FULL);
        EXPECT_TRUE(TestHost_InjectedFailurePending());
        TestHost_FailHeapAllocAt(0);
    }
    EXPECT_EQ(0, engine->live_count);
    EXPECT_EQ(0, engine->entry_count);
    EXPECT_EQ(1, Heap_Check());
}

TEST_F(GcTest, EngineCursorsReopenAfterACollection)
{
    int32_t kept = Make(SCRIPT_GEN_YOUNG);
    int32_t doomed = MakeLoose(SCRIPT_GEN_YOUNG);
    ASSERT_EQ(1, ListPool_CursorBegin(&engine->objects, kept, &engine->cursor));
    ASSERT_EQ(1, ListPool_CursorBegin(&engine->objects, doomed, &engine->cursor2));
    Collect(SCRIPT_COLLECT_YOUNG);
    EXPECT_FALSE(Live(doomed));
    EXPECT_EQ(kept, engine->cursor.id);
    EXPECT_NE(nullptr, engine->cursor.page);
    EXPECT_EQ(engine->objects.head, engine->cursor2.id);  // its object went: the first one
    EXPECT_NE(nullptr, engine->cursor2.page);
    // A closed cursor stays closed.
    Heap_Unlock(engine->cursor2.page);
    engine->cursor2 = ListPoolCursor{0, nullptr, nullptr};
    Collect(SCRIPT_COLLECT_FULL);
    EXPECT_EQ(nullptr, engine->cursor2.page);
    // The cursor's record is reachable through it.
    ScriptObject *record = (ScriptObject *)ListPool_CursorMove(&engine->objects, kept, &engine->cursor);
    EXPECT_EQ(1, record->host_refs);
    Heap_Unlock(engine->cursor.page);
    engine->cursor = ListPoolCursor{0, nullptr, nullptr};
}

// ---------------------------------------------------------------------------
// Engine teardown

TEST(GcTeardown, EngineTeardownDestroysEveryObjectAndLeavesTheHeapAsBefore)
{
    ASSERT_EQ(1, TestHost_Start());
    int32_t free_pages = HeapMainArena.free_pages;
    Finalized().clear();
    auto holder = std::make_unique<ScriptEngine>();
    ScriptEngine *engine = holder.get();
    ASSERT_EQ(1, Script_InternAtoms(engine));
    ASSERT_EQ(1, Script_InitEngine(engine));
    ScriptRealmHandle realm = Script_NewRealm(engine, 0, 0);
    ASSERT_NE(nullptr, realm);
    ASSERT_NE(0, Script_NewRealmHolder(engine, realm));
    ScriptRealmHandle bare = Script_NewRealm(engine, 0, 0);  // never given a holder
    ASSERT_NE(nullptr, bare);
    ScriptContextHandle ctx = Script_NewContext(realm);
    ASSERT_NE(nullptr, ctx);
    ASSERT_EQ(1, Script_AllocStack(ctx));
    Atom name = Atom_Intern("name", 4, 0);
    std::vector<int32_t> made;
    for (int i = 0; i < 150; i++) {
        int32_t obj = Script_AllocObject(engine, i % 2 ? SCRIPT_GEN_OLD : SCRIPT_GEN_YOUNG);
        ASSERT_NE(0, obj);
        Script_SetClass(engine, obj, &TrackedClass);
        ScriptValue s = Script_StringValue(Script_NewString("a string value", 14));
        ASSERT_EQ(1, Script_PutProperty(ctx, obj, name, &s, 0));
        Script_ReleaseValue(&s);
        if (!made.empty()) {
            ScriptValue v = Script_ObjectValue(engine, made.back());
            ASSERT_EQ(1, Script_PutProperty(ctx, obj, name, &v, 0));
            HeapHandle link = Script_NewScopeLink(made.back(), nullptr);
            ASSERT_NE(nullptr, link);
            ScriptObject *record = Script_LockObject(engine, obj);
            record->scope_chain = link;
            Script_UnlockObject(engine, obj);
        }
        if (i % 3)
            Script_RefObject(engine, obj, -1);
        made.push_back(obj);
    }
    ScriptValue top = Script_StringValue(Script_NewString("on the stack", 12));
    ASSERT_LE(0, Script_StackPush(&((ScriptContext *)ctx->block)->frame.stack, &top, 1));
    Atom_AddRef(name, -1);
    // The host left the context, the realms and every object behind.
    Script_FreeEngine(engine);
    Script_ReleaseAtoms(engine);
    std::vector<int32_t> newest_first(made.rbegin(), made.rend());
    EXPECT_EQ(newest_first, Finalized());
    EXPECT_EQ(0, engine->live_count);
    EXPECT_EQ(nullptr, engine->realms);
    EXPECT_EQ(nullptr, engine->contexts);
    EXPECT_EQ(free_pages, HeapMainArena.free_pages);
    EXPECT_TRUE(TestHost_Stop());  // fails the test on any block left
}

TEST_F(GcTest, DestroyAllObjectsClearsTheStringMethodsFlag)
{
    for (int i = 0; i < 70; i++)
        Make(i % 2 ? SCRIPT_GEN_OLD : SCRIPT_GEN_YOUNG);
    engine->flags |= SCRIPT_ENGINE_STRING_METHODS | SCRIPT_ENGINE_WANT_FULL;
    Script_DestroyAllObjects(engine);
    EXPECT_EQ(0, engine->live_count);
    EXPECT_EQ(70u, Finalized().size());
    EXPECT_EQ((uint32_t)SCRIPT_ENGINE_WANT_FULL, engine->flags);
}

// ---------------------------------------------------------------------------
// A random graph against a reachability model

struct ModelObject {
    int32_t generation;
    int32_t host_refs;
    std::map<int, int32_t> properties;  // name -> object (0: a string value)
    int32_t prototype;
};

class GcModelTest : public GcTest {
protected:
    std::map<int32_t, ModelObject> model;

    // What a pass of the level leaves: every object outside the candidates,
    // and the candidates reachable from the roots (host references, and in
    // a young pass every long-lived object) through properties and
    // prototypes.
    void CollectModel(int32_t level)
    {
        std::set<int32_t> reached;
        std::vector<int32_t> work;
        for (const auto &[id, o] : model)
            if (o.host_refs > 0 || o.generation > level) {
                reached.insert(id);
                work.push_back(id);
            }
        while (!work.empty()) {
            const ModelObject &o = model.at(work.back());
            work.pop_back();
            std::vector<int32_t> targets;
            for (const auto &[name, target] : o.properties)
                targets.push_back(target);
            targets.push_back(o.prototype);
            for (int32_t t : targets)
                if (t && reached.insert(t).second)
                    work.push_back(t);
        }
        for (auto it = model.begin(); it != model.end();)
            it = reached.count(it->first) ? std::next(it) : model.erase(it);
    }
    std::set<int32_t> ModelSet()
    {
        std::set<int32_t> ids;
        for (const auto &[id, o] : model)
            ids.insert(id);
        return ids;
    }
    int32_t Pick(std::mt19937 &random)
    {
        auto it = model.begin();
        std::advance(it, (long)(random() % model.size()));
        return it->first;
    }
};

TEST_F(GcModelTest, RandomGraphAgreesWithTheReachabilityModel)
{
    struct Case {
        uint32_t seed;
        int32_t collect_every;
        int steps;
    } cases[] = {{80, 0, 1500}, {81, 0, 1500}, {82, 1, 400}};
    for (const Case &c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        std::mt19937 random(c.seed);
        engine->collect_every = c.collect_every;
        HeapDebugMoveAll = 1;
        int32_t collections = 0;
        for (int step = 0; step < c.steps; step++) {
            SCOPED_TRACE("step " + std::to_string(step));
            int op = (int)(random() % 100);
            if (model.empty() || op < 25) {
                int32_t generation = random() % 4 ? SCRIPT_GEN_YOUNG : SCRIPT_GEN_OLD;
                int32_t young_before = engine->collections[0];
                int32_t obj = Script_AllocObject(engine, generation);
                ASSERT_NE(0, obj);
                Script_SetClass(engine, obj, &ScriptObjectClass);
                // A pass the allocation ran (threshold or switch) came first.
                for (int32_t k = young_before; k < engine->collections[0]; k++)
                    CollectModel(SCRIPT_COLLECT_YOUNG);
                collections += engine->collections[0] - young_before;
                ASSERT_EQ(0u, model.count(obj));
                model[obj] = ModelObject{generation, 1, {}, 0};
            } else if (op < 55) {
                int32_t obj = Pick(random), target = Pick(random);
                int name = (int)(random() % kNames);
                ScriptValue v = Script_ObjectValue(engine, target);
                if (random() % 4 == 0) {
                    v = Script_StringValue(Script_NewString("str", 3));
                    target = 0;
                }
                ASSERT_EQ(1, Script_PutProperty(ctx, obj, names[name], &v, 0));
                Script_ReleaseValue(&v);
                model[obj].properties[name] = target;
            } else if (op < 62) {
                int32_t obj = Pick(random);
                int name = (int)(random() % kNames);
                Script_DefaultDelete(ctx, obj, names[name]);
                model[obj].properties.erase(name);
            } else if (op < 70) {
                int32_t obj = Pick(random), prototype = random() % 3 ? Pick(random) : 0;
                Script_SetPrototype(engine, obj, prototype);
                model[obj].prototype = prototype;
            } else if (op < 82) {
                int32_t obj = Pick(random);
                int32_t delta = model[obj].host_refs > 0 && random() % 3 ? -1 : 1;
                Script_RefObject(engine, obj, delta);
                model[obj].host_refs += delta;
            } else if (op < 85 + 6 * c.collect_every) {
                int32_t level = random() % 3 ? SCRIPT_COLLECT_YOUNG : SCRIPT_COLLECT_FULL;
                Collect(level);
                CollectModel(level);
                collections++;
            } else {
                continue;
            }
            ASSERT_EQ(ModelSet(), LiveSet());
            ASSERT_EQ((int32_t)model.size(), engine->live_count);
            if (step % 100 == 0)
                ASSERT_EQ(1, Heap_Check());
        }
        HeapDebugMoveAll = 0;
        engine->collect_every = 0;
        EXPECT_GT(collections, 20);
        // Release everything: a full pass leaves nothing.
        for (auto &[id, o] : model)
            Script_RefObject(engine, id, -o.host_refs);
        Collect(SCRIPT_COLLECT_FULL);
        EXPECT_EQ(0, engine->live_count);
        model.clear();
    }
}

}  // namespace
