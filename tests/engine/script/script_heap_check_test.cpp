// Tests of the script heap's checker (ScriptHeap_Check): it holds on the
// heaps the collector leaves behind, each of its rules names the fault a
// corruption of that rule makes, and with its switch on (the test build's
// default) a collection over a corrupt heap stops the program naming the
// rule.
#include <functional>
#include <string>
#include <vector>

#include "engine/script/script_elements.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "script_support.h"

namespace {

class ScriptHeapCheckTest : public ScriptTest {
protected:
    ScriptContextHandle ctx = nullptr;
    Atom name = nullptr;

    void SetUp() override
    {
        ScriptTest::SetUp();
        ctx = Script_NewContext(realm);
        ASSERT_NE(nullptr, ctx);
        name = Atom_Intern("p", 1, 0);
        ASSERT_NE(nullptr, name);
    }
    void TearDown() override
    {
        Atom_AddRef(name, -1);
        ScriptHeapChecks = QV_CHECKS;
        ScriptTest::TearDown();
    }

    int32_t Make(int32_t generation)
    {
        int32_t obj = Script_AllocObject(engine, generation);
        EXPECT_NE(0, obj);
        Script_SetClass(engine, obj, &ScriptObjectClass);
        return obj;
    }
    void Put(int32_t holder, int32_t target)
    {
        ScriptValue v = Script_ObjectValue(engine, target);
        ASSERT_EQ(1, Script_PutProperty(ctx, holder, name, &v, 0));
    }
    // Addresses in unlocked pages: good until the next allocation, which
    // the cases below do not make.
    ScriptObject *Record(int32_t obj)
    {
        ScriptObject *record = Script_LockObject(engine, obj);
        Script_UnlockObject(engine, obj);
        return record;
    }
    ListLinks *Links(int32_t obj) { return (ListLinks *)((char *)Record(obj) - engine->objects.data_offset); }
    ScriptEntryRecord *FirstEntry(int32_t obj)
    {
        HeapHandle page;
        char *slot = (char *)HandleArray_Lock(&engine->properties.pages, (uint32_t)Record(obj)->first_property, &page);
        Heap_Unlock(page);
        return (ScriptEntryRecord *)(slot + engine->properties.data_offset);
    }
    bool Live(int32_t obj)
    {
        for (int32_t id = engine->objects.head; id; id = ListPool_Next(&engine->objects, id))
            if (id == obj)
                return true;
        return false;
    }
    std::string Fault(int32_t point, int32_t *where = nullptr)
    {
        const char *rule = ScriptHeap_Check(engine, point, where);
        return rule ? rule : "";
    }
};

// A graph of old and young objects, properties and prototypes, collected
// at both levels with some objects let go: the heap the collector leaves
// holds every rule, before a pass and after its sweep.
TEST_F(ScriptHeapCheckTest, TheHeapsTheCollectorLeavesHoldEveryRule)
{
    std::vector<int32_t> held;
    for (int i = 0; i < 200; i++) {
        int32_t obj = Make(i % 3 ? SCRIPT_GEN_YOUNG : SCRIPT_GEN_OLD);
        if (!held.empty())
            Put(held[(size_t)i * 7 % held.size()], obj);
        if (i % 5 == 0 && !held.empty())
            Script_SetPrototype(engine, obj, held.back());
        held.push_back(obj);
        if (i % 4 == 1)
            Script_RefObject(engine, obj, -1);   // reachable only through a property, or garbage
        if (i % 50 == 49) {
            Script_Collect(engine, i % 100 == 99 ? SCRIPT_COLLECT_FULL : SCRIPT_COLLECT_YOUNG);
            EXPECT_EQ("", Fault(SCRIPT_HEAP_AFTER_SWEEP)) << "after the pass at object " << i;
            // Later objects hang from survivors only.
            std::vector<int32_t> survivors;
            for (int32_t id : held)
                if (Live(id))
                    survivors.push_back(id);
            held = survivors;
        }
        EXPECT_EQ("", Fault(SCRIPT_HEAP_BEFORE_PASS)) << "after object " << i;
    }
}

// Each rule in turn: a corruption, the fault it names, and the heap sound
// again once the corruption is undone.
TEST_F(ScriptHeapCheckTest, EachRuleNamesTheFaultOfItsCorruption)
{
    int32_t old_holder = Make(SCRIPT_GEN_OLD);
    int32_t young = Make(SCRIPT_GEN_YOUNG);
    int32_t other = Make(SCRIPT_GEN_YOUNG);
    Put(old_holder, young);
    // A dense array holding a string, an integer and an object.
    int32_t array = Make(SCRIPT_GEN_YOUNG);
    Elements_SetDense(engine, array);
    ScriptValue held[] = {Script_StringValue(Script_NewString("s", 1)), Script_Int(5), Script_ObjectValue(engine, other)};
    for (uint32_t i = 0; i < 3; i++) {
        ASSERT_EQ(ELEMENTS_STORED, Elements_Put(ctx, array, i, &held[i]));
        Script_ReleaseValue(&held[i]);
    }
    ScriptValue length = Script_Int(3);
    ASSERT_EQ(1, Elements_SetLength(engine, array, &length));
    ASSERT_EQ("", Fault(SCRIPT_HEAP_BEFORE_PASS));
    Script_Collect(engine, SCRIPT_COLLECT_FULL);   // every object left marked
    int32_t gone = Make(SCRIPT_GEN_YOUNG);
    Script_RefObject(engine, gone, -1);
    Script_Collect(engine, SCRIPT_COLLECT_FULL);   // gone's slot is free again
    ASSERT_EQ("", Fault(SCRIPT_HEAP_AFTER_SWEEP));
    ASSERT_FALSE(Live(gone));

    struct Case {
        const char *rule;
        int32_t point;
        int32_t where;   // the object named, -1: any
        std::function<std::function<void()>()> corrupt;   // answers the undo
    };
    auto set = [](auto *field, auto value) -> std::function<void()> {
        auto old = *field;
        *field = value;
        return [field, old] { *field = old; };
    };
    HeapHandleSlot stray_block = {};  // never read: the rule stops at the flag
    auto slot = [&](int i) { return &Elements_Slots((ScriptElementBlock *)Record(array)->elements->block)[i]; };
    auto word = [](uint64_t kind, uint64_t payload) {
        return ((SCRIPT_ELEMENT_TAG + kind) << SCRIPT_ELEMENT_TAG_SHIFT) | payload;
    };
    const Case cases[] = {
        {"an object's generation is neither young nor old", SCRIPT_HEAP_BEFORE_PASS, young,
         [&] { return set(&Record(young)->generation, (uint8_t)7); }},
        {"an object's youngest referenced generation is none of the generations", SCRIPT_HEAP_BEFORE_PASS, other,
         [&] { return set(&Record(other)->youngest_ref, (uint8_t)3); }},
        {"an object's mark is neither 0 nor 1", SCRIPT_HEAP_BEFORE_PASS, other,
         [&] { return set(&Record(other)->mark, (uint8_t)2); }},
        {"an object that is not a dense array holds an element block", SCRIPT_HEAP_BEFORE_PASS, other,
         [&] { return set(&Record(other)->elements, &stray_block); }},
        {"a dense array's length is no integral number from 0 to 2^32 - 1", SCRIPT_HEAP_BEFORE_PASS, array,
         [&] { return set(&Record(array)->internal, Script_Int(-1)); }},
        {"a dense array's length is no integral number from 0 to 2^32 - 1", SCRIPT_HEAP_BEFORE_PASS, array,
         [&] { return set(&Record(array)->internal, Script_Undefined()); }},
        {"a dense array holds an entry named length", SCRIPT_HEAP_BEFORE_PASS, old_holder, [&] {
             std::function<void()> dense = set(&Record(old_holder)->flags, (uint8_t)(Record(old_holder)->flags | SCRIPT_OBJ_DENSE));
             std::function<void()> named = set(&FirstEntry(old_holder)->atom, engine->atoms[SCRIPT_ATOM_LENGTH]);
             return std::function<void()>([dense, named] { named(); dense(); });
         }},
        {"an element slot holds a word no value is stored as", SCRIPT_HEAP_BEFORE_PASS, array,
         [&] { return set(slot(1), word(5, 0)); }},
        {"an element slot holds a word no value is stored as", SCRIPT_HEAP_BEFORE_PASS, array,
         [&] { return set(slot(1), word(SCRIPT_ELEMENT_KIND_TYPED, (uint64_t)SCRIPT_LEFT_ID << 32)); }},
        {"an element slot holds a word no value is stored as", SCRIPT_HEAP_BEFORE_PASS, array,
         [&] { return set(slot(1), word(SCRIPT_ELEMENT_KIND_TYPED, (uint64_t)SCRIPT_BOOLEAN << 32 | 2)); }},
        {"an element slot holds a word no value is stored as", SCRIPT_HEAP_BEFORE_PASS, array,
         [&] { return set(slot(0), word(SCRIPT_ELEMENT_KIND_STRING, (uint64_t)(uintptr_t)&stray_block)); }},
        {"an object refers to an object that is not on the list (freed while live)", SCRIPT_HEAP_BEFORE_PASS,
         array, [&] { return set(slot(2), word(SCRIPT_ELEMENT_KIND_TYPED, (uint64_t)SCRIPT_OBJECT << 32 | (uint32_t)gone)); }},
        {"an element block's live count or last slot is wrong", SCRIPT_HEAP_BEFORE_PASS, array,
         [&] { return set(slot(2), SCRIPT_ELEMENT_HOLE); }},
        {"an unmarked object outlived the sweep", SCRIPT_HEAP_AFTER_SWEEP, other,
         [&] { return set(&Record(other)->mark, (uint8_t)0); }},
        {"an object refers to an object that is not on the list (freed while live)", SCRIPT_HEAP_BEFORE_PASS,
         other, [&] { return set(&Record(other)->prototype, gone); }},
        {"an old object refers to a young one without the write barrier's note", SCRIPT_HEAP_BEFORE_PASS,
         old_holder, [&] { return set(&Record(old_holder)->youngest_ref, (uint8_t)SCRIPT_GEN_NONE); }},
        {"a property entry on an object's chain names another object", SCRIPT_HEAP_BEFORE_PASS, old_holder,
         [&] { return set(&FirstEntry(old_holder)->object, other); }},
        {"a property entry's packed value is of a type entries do not keep", SCRIPT_HEAP_BEFORE_PASS, old_holder,
         [&] { return set(&FirstEntry(old_holder)->type, (int16_t)SCRIPT_PRIVATE); }},
        {"an object's last property is not the end of its chain", SCRIPT_HEAP_BEFORE_PASS, old_holder,
         [&] { return set(&Record(old_holder)->last_property, 0); }},
        {"the live count, the listed objects and the object slots in use differ", SCRIPT_HEAP_BEFORE_PASS, -1,
         [&] { return set(&engine->live_count, engine->live_count + 1); }},
        {"the mark depth is not 0 outside a pass", SCRIPT_HEAP_BEFORE_PASS, -1,
         [&] { return set(&engine->mark_depth, 1); }},
        {"a listed element's next does not name it as prev", SCRIPT_HEAP_BEFORE_PASS, -1,
         [&] { return set(&Links(young)->next, young); }},
        {"the pages' slots in use do not add up to the pool's count", SCRIPT_HEAP_BEFORE_PASS, -1,
         [&] { return set(&engine->objects.allocated, engine->objects.allocated + 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        std::function<void()> undo = c.corrupt();
        int32_t where = 0;
        EXPECT_EQ(c.rule, Fault(c.point, &where));
        if (c.where >= 0)
            EXPECT_EQ(c.where, where);
        undo();
        EXPECT_EQ("", Fault(c.point));
    }
}

// A page's freed-slot chain and free count, checked through the pool's own
// checker, which the heap's first rule runs over the object table.
TEST_F(ScriptHeapCheckTest, APageWhoseFreeCountDisagreesWithItsSlotsIsAFault)
{
    Make(SCRIPT_GEN_YOUNG);
    HeapHandle page;
    int32_t *free_slots = (int32_t *)HandleArray_Lock(&engine->objects.pages, 0, &page);
    Heap_Unlock(page);
    (*free_slots)++;
    EXPECT_EQ("a page's free count is not its freed and not yet handed-out slots", Fault(SCRIPT_HEAP_BEFORE_PASS));
    (*free_slots)--;
    EXPECT_EQ("", Fault(SCRIPT_HEAP_BEFORE_PASS));
}

// With the switch on, as the test build starts, a pass over a corrupt heap
// stops the program before it marks, naming the rule; a missed write
// barrier is caught before the young pass that would free a live object.
#if QV_CHECKS
TEST_F(ScriptHeapCheckTest, ByDefaultACollectionOverACorruptHeapStopsNamingTheRule)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(1, ScriptHeapChecks);
    int32_t old_holder = Make(SCRIPT_GEN_OLD);
    int32_t young = Make(SCRIPT_GEN_YOUNG);
    Put(old_holder, young);
    Script_RefObject(engine, young, -1);
    EXPECT_DEATH(
        {
            Record(old_holder)->youngest_ref = SCRIPT_GEN_NONE;
            Script_Collect(engine, SCRIPT_COLLECT_YOUNG);
        },
        "script heap check failed: an old object refers to a young one without the write barrier's note");
    EXPECT_DEATH(
        {
            Record(young)->generation = 9;
            Script_Collect(engine, SCRIPT_COLLECT_FULL);
        },
        "script heap check failed: an object's generation is neither young nor old");
}
#endif

}  // namespace
