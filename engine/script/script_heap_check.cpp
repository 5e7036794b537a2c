// script_heap_check.cpp: the consistency walker of the script heap
// (ScriptHeap_Check), run at the start and the end of each collection.
//
// What the collector (script_gc.cpp) relies on, each rule named in the
// fault it reports:
// 1. The object table is sound: its pages' free counts, bump offsets and
//    freed-slot chains agree and add up to the slots in use, and the list
//    is a ring of `count` objects (ListPool_Check). Marking walks that ring
//    from the head and the sweep walks it back from the last object.
// 2. Every object slot in use is on the list, and the engine counts them:
//    live_count = objects.count = objects.allocated. The mark stack holds at
//    least live_count entries, so that marking never allocates (the
//    collector's invariant 1), and outside a pass the mark depth is 0.
// 3. Each object's header is well formed: its generation young or old,
//    its youngest referenced generation young, old or none, its mark 0 or
//    1, an element block only on a dense array, and the block sound: its
//    count within its room, live the number of its values, each value's
//    slot a word the block writes (script_elements.h), its last slot no
//    hole. A dense array's internal value is its length, an integral
//    number from 0 to 2^32 - 1, and no entry of its chain is named
//    "length".
// 4. Every reference the trace follows names an object on the list: the
//    prototype, an object or delayed internal value, each object or
//    delayed value of a property entry, each object of an element block,
//    the object of each scope link. A
//    reference to a freed slot means a live object was swept.
// 5. The write barrier holds: an old object that refers (through any of
//    the references of rule 4) to a young one has its youngest referenced
//    generation lowered to young, so that a young pass scans it as a root
//    (the collector's invariant 2).
// 6. An object's property entries chain from first_property to
//    last_property through `next`, each entry naming the object and
//    holding a packed value of a type a property can have (up to
//    SCRIPT_LEFT_ID; private internal values are never properties), and all
//    chains together hold no more entries than the property pool has in
//    use; the property pool's pages are sound (ListPool_Check).
// 7. After a sweep (a pass that did not overflow its mark stack), every
//    object left is marked: the sweep destroyed each unmarked one.
// Marks before a pass are not a rule: the pass sets every object's mark
// before it traces.
//
// The walk reads and never writes or allocates; it costs a visit of every
// object, property entry and scope link, about what the pass itself costs,
// so checking each pass keeps a run's cost within a constant factor.
#include "script.h"

#include "script_elements.h"
#include "script_stacks.h"
#include "script_strings.h"

int ScriptHeapChecks = QV_CHECKS;

namespace {

// Scope links one object's chain may hold before the walk calls it a loop.
constexpr int64_t SCOPE_CHAIN_MAX = int64_t(1) << 20;

struct Walk {
    ScriptEngine *engine;
    int32_t point;          // SCRIPT_HEAP_BEFORE_PASS or SCRIPT_HEAP_AFTER_SWEEP
    int64_t entries_left;   // property entries the chains may still hold
    int32_t where;          // the object where a rule broke
};

const char *fail(Walk *w, int32_t object, const char *rule)
{
    w->where = object;
    return rule;
}

// Whether index names an object on the list: a slot whose links are
// those of a listed element (its prev names it as next).
bool listed(ScriptEngine *engine, int32_t index)
{
    ScriptObject *record = Script_LockObject(engine, index);
    if (!record)
        return false;
    ListLinks links = *(const ListLinks *)((const char *)record - engine->objects.data_offset);
    Script_UnlockObject(engine, index);
    if (!links.prev)
        return false;
    ScriptObject *before = Script_LockObject(engine, links.prev);
    if (!before)
        return false;
    int32_t next = ((const ListLinks *)((const char *)before - engine->objects.data_offset))->next;
    Script_UnlockObject(engine, links.prev);
    return next == index;
}

// Rules 4 and 5 for one reference from holder (record locked) to target.
const char *check_reference(Walk *w, int32_t holder, const ScriptObject *record, int32_t target)
{
    if (!target)
        return nullptr;
    ScriptEngine *engine = w->engine;
    if (!listed(engine, target))
        return fail(w, holder, "an object refers to an object that is not on the list (freed while live)");
    ScriptObject *t = Script_LockObject(engine, target);
    uint8_t generation = t->generation;
    Script_UnlockObject(engine, target);
    if (record->generation > SCRIPT_GEN_YOUNG && generation <= SCRIPT_GEN_YOUNG &&
        record->youngest_ref > SCRIPT_GEN_YOUNG)
        return fail(w, holder, "an old object refers to a young one without the write barrier's note");
    return nullptr;
}

int32_t value_object(const ScriptValue *value)
{
    return value->type == SCRIPT_OBJECT || value->type == SCRIPT_DELAYED ? value->index : 0;
}

// Whether a stored entry's type is one a property value can have.
bool entry_packs(const ScriptEntryRecord *entry)
{
    return entry->type >= SCRIPT_NAN && entry->type <= SCRIPT_LEFT_ID;
}

// Rule 6, and rules 4 and 5 for the values of the entries.
const char *check_properties(Walk *w, int32_t holder, const ScriptObject *record)
{
    ScriptEngine *engine = w->engine;
    ListPoolCursor cursor = {0, nullptr, nullptr};
    const char *rule = nullptr;
    int32_t last = 0;
    for (int32_t id = record->first_property; id && !rule;) {
        if (--w->entries_left < 0) {
            rule = fail(w, holder, "the property chains hold more entries than the pool has in use");
            break;
        }
        if (!ListPool_IsSlot(&engine->properties, id)) {
            rule = fail(w, holder, "an object's property chain leads outside the property pool");
            break;
        }
        const ScriptEntryRecord *entry =
            (const ScriptEntryRecord *)ListPool_CursorMove(&engine->properties, id, &cursor);
        int32_t next = ((const ListLinks *)cursor.slot)->next;
        if (entry->object != holder) {
            rule = fail(w, holder, "a property entry on an object's chain names another object");
        } else if ((record->flags & SCRIPT_OBJ_DENSE) && entry->atom == engine->atoms[SCRIPT_ATOM_LENGTH]) {
            rule = fail(w, holder, "a dense array holds an entry named length");
        } else if (!entry_packs(entry)) {
            rule = fail(w, holder, "a property entry's packed value is of a type entries do not keep");
        } else if (!(entry->attributes & SCRIPT_ATTR_DELETED)) {
            ScriptValue value = Script_EntryValue(engine, entry);
            rule = check_reference(w, holder, record, value_object(&value));
        }
        last = id;
        id = next;
    }
    if (cursor.page)
        Heap_Unlock(cursor.page);
    if (!rule && last != record->last_property)
        rule = fail(w, holder, "an object's last property is not the end of its chain");
    return rule;
}

const char *check_scope_chain(Walk *w, int32_t holder, const ScriptObject *record)
{
    int64_t links = 0;
    for (HeapHandle link = record->scope_chain; link; link = ((const ScriptScopeLink *)link->block)->next) {
        if (++links > SCOPE_CHAIN_MAX)
            return fail(w, holder, "an object's scope chain loops");
        if (const char *rule = check_reference(w, holder, record, ((const ScriptScopeLink *)link->block)->object))
            return rule;
    }
    return nullptr;
}

// Whether a live element slot is a word the block writes: a double, a
// typed word of a type the block keeps (with a zero integer word where the
// type says the value whole), or a string handle whose string is sound.
bool slot_well_formed(ScriptElementSlot s)
{
    if (Elements_SlotIsDouble(s))
        return true;
    uint64_t kind = Elements_SlotKind(s);
    if (kind == SCRIPT_ELEMENT_KIND_STRING) {
        HeapHandle string = (HeapHandle)(uintptr_t)(s & SCRIPT_ELEMENT_PAYLOAD_MASK);
        return !string || !Script_StringCheck(string);
    }
    if (kind != SCRIPT_ELEMENT_KIND_TYPED)
        return false;
    uint32_t word = (uint32_t)s;
    switch (Elements_SlotType(s)) {
    case SCRIPT_INT:
    case SCRIPT_OBJECT: return true;
    case SCRIPT_BOOLEAN: return word <= 1;
    case SCRIPT_NAN:
    case SCRIPT_INFINITY:
    case SCRIPT_NEG_INFINITY:
    case SCRIPT_NEG_ZERO:
    case SCRIPT_UNDEFINED:
    case SCRIPT_NULL: return word == 0;
    default: return false;
    }
}

// Rules 3 to 5 for a dense array's element block.
const char *check_elements(Walk *w, int32_t id, const ScriptObject *record)
{
    if (!(record->flags & SCRIPT_OBJ_DENSE))
        return nullptr;
    HeapHandle block = record->elements;
    if (!Elements_LengthSound(&record->internal))
        return fail(w, id, "a dense array's length is no integral number from 0 to 2^32 - 1");
    if (!block)
        return nullptr;
    const ScriptElementBlock *b = (const ScriptElementBlock *)Heap_Lock(block);
    const ScriptElementSlot *slots = Elements_Slots((ScriptElementBlock *)b);
    const char *rule = nullptr;
    int64_t room = (Heap_HandleSize(block) - (int64_t)sizeof *b) / (int64_t)sizeof *slots;
    if (b->count < 0 || b->capacity < b->count || b->capacity > room)
        rule = fail(w, id, "an element block's count or room is out of bounds");
    int32_t live = 0;
    for (int32_t k = 0; !rule && k < b->count; k++) {
        if (slots[k] == SCRIPT_ELEMENT_HOLE)
            continue;
        live++;
        if (!slot_well_formed(slots[k]))
            rule = fail(w, id, "an element slot holds a word no value is stored as");
        else
            rule = check_reference(w, id, record, Elements_SlotObject(slots[k]));
    }
    if (!rule && (live != b->live || (b->count > 0 && slots[b->count - 1] == SCRIPT_ELEMENT_HOLE)))
        rule = fail(w, id, "an element block's live count or last slot is wrong");
    Heap_Unlock(block);
    return rule;
}

// Rules 3 to 7 for one object (its record locked by the caller's cursor).
const char *check_object(Walk *w, int32_t id, const ScriptObject *record)
{
    if (record->generation != SCRIPT_GEN_YOUNG && record->generation != SCRIPT_GEN_OLD)
        return fail(w, id, "an object's generation is neither young nor old");
    if (record->youngest_ref != SCRIPT_GEN_YOUNG && record->youngest_ref != SCRIPT_GEN_OLD &&
        record->youngest_ref != SCRIPT_GEN_NONE)
        return fail(w, id, "an object's youngest referenced generation is none of the generations");
    if (record->mark > 1)
        return fail(w, id, "an object's mark is neither 0 nor 1");
    if (record->elements && !(record->flags & SCRIPT_OBJ_DENSE))
        return fail(w, id, "an object that is not a dense array holds an element block");
    if (w->point == SCRIPT_HEAP_AFTER_SWEEP && !record->mark)
        return fail(w, id, "an unmarked object outlived the sweep");
    const char *rule = check_reference(w, id, record, record->prototype);
    if (!rule)
        rule = check_reference(w, id, record, value_object(&record->internal));
    if (!rule)
        rule = check_properties(w, id, record);
    if (!rule)
        rule = check_elements(w, id, record);
    if (!rule)
        rule = check_scope_chain(w, id, record);
    return rule;
}

// Rule 2's counts.
const char *check_counts(Walk *w)
{
    const ScriptEngine *engine = w->engine;
    if (engine->live_count != engine->objects.count || engine->objects.count != engine->objects.allocated)
        return "the live count, the listed objects and the object slots in use differ";
    if (engine->mark_stack.count < engine->live_count)
        return "the mark stack is shorter than the live count";
    if (engine->mark_depth != 0)
        return "the mark depth is not 0 outside a pass";
    return nullptr;
}

}  // namespace

const char *ScriptHeap_Check(ScriptEngine *engine, int32_t point, int32_t *where)
{
    Walk w = {engine, point, engine->properties.allocated, 0};
    const char *rule = ListPool_Check(&engine->objects);
    if (!rule)
        rule = ListPool_Check(&engine->properties);
    if (!rule)
        rule = check_counts(&w);
    ListPoolCursor cursor = {0, nullptr, nullptr};
    if (!rule && ListPool_CursorBegin(&engine->objects, 0, &cursor)) {
        int32_t id = engine->objects.head;
        for (int32_t i = 0; i < engine->objects.count && !rule; i++) {
            const ScriptObject *record = (const ScriptObject *)ListPool_CursorMove(&engine->objects, id, &cursor);
            int32_t next = ((const ListLinks *)cursor.slot)->next;
            rule = check_object(&w, id, record);
            id = next;
        }
    }
    if (cursor.page)
        Heap_Unlock(cursor.page);
    if (where)
        *where = w.where;
    return rule;
}

void ScriptHeap_CheckStep(ScriptEngine *engine, int32_t point)
{
    int32_t where = 0;
    if (const char *rule = ScriptHeap_Check(engine, point, &where))
        Check_Failed("script heap", rule, (const void *)(intptr_t)where);
}
