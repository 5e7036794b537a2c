// script_engine.cpp: the engine instance and its teardown, the object
// table, allocation with its collection triggers, the write barrier,
// detaching, value copies and the millisecond clock.
#include <cstring>

#include "engine/core/engine_settings.h"
#include "number_text.h"
#include "script.h"
#include "script_functions.h"
#include "script_stacks.h"
#include "script_objects.h"
#include "script_elements.h"
#include "script_strings.h"

namespace {

// Position matters: Script_InternAtoms puts the atom of entry i into engine->atoms[i], so
// reordering names here changes which atom each index stands for. The array size is fixed by
// SCRIPT_FIXED_ATOMS; a name too few would leave a null pointer for strlen to read.
const char *const FixedAtomNames[SCRIPT_FIXED_ATOMS] = {
    "arguments", "toString", "valueOf", "length", "callee", "constructor", "prototype",
};

// Bounds the seed wait when the platform clock stands still: give up after
// this many ticks, or this many reads when the ticks stand still too.
constexpr uint32_t SEED_WAIT_TICKS = 3000;
// 2^26 is 67,108,864 reads.
constexpr int64_t SEED_WAIT_READS = int64_t(1) << 26;
constexpr int32_t MS_PER_SECOND = 1000;
constexpr int32_t SECONDS_PER_DAY = 86400;

// A non-null page table marks a pool as set up, so this also serves an engine whose initialisation
// stopped halfway. Pages go before the table that holds their handles, and the cleared pointer
// lets a second call pass over the pool.
void release_pools(ScriptEngine *engine)
{
    if (engine->objects.pages.table) {
        HandleArray_FreeAll(&engine->objects.pages);
        Heap_Free(engine->objects.pages.table);
        engine->objects.pages.table = nullptr;
    }
    if (engine->properties.pages.table) {
        HandleArray_FreeAll(&engine->properties.pages);
        Heap_Free(engine->properties.pages.table);
        engine->properties.pages.table = nullptr;
    }
    if (engine->code_lists.pages.table) {
        HandleArray_FreeAll(&engine->code_lists.pages);
        Heap_Free(engine->code_lists.pages.table);
        engine->code_lists.pages.table = nullptr;
    }
    if (engine->mark_stack.pages.table) {
        HandleArray_FreeAll(&engine->mark_stack.pages);
        Heap_Free(engine->mark_stack.pages.table);
        engine->mark_stack.pages.table = nullptr;
    }
}

// Address of the record of an object slot within its locked page.
ScriptObject *record_in(ScriptEngine *engine, char *page, int32_t index)
{
    // The low bits of an index are already a byte offset within the page, so they are added
    // without scaling by a record size; data_offset then steps to the record itself.
    return (ScriptObject *)(page + (index & SCRIPT_OBJECT_OFFSET_MASK) + engine->objects.data_offset);
}

bool names_slot(const ScriptEngine *engine, int32_t index) { return Script_NamesSlot(engine, index); }

// Platform time truncated to its second: the platform clock is taken to
// move in whole seconds, so the sub-second part of our host's reading is
// dropped before the ticks refine it.
int platform_second(DateTime *out)
{
    if (!Date_Now(out))
        return 0;
    // A reading of 45,678,912 ms becomes 45,678,000.
    out->ms -= out->ms % MS_PER_SECOND;
    return 1;
}

// The sum may run past the end of the day, so the time is normalised after the addition.
void add_ms(DateTime *time, int32_t ms)
{
    time->ms += ms;
    Date_Normalize(time);
}

// Inert class operations.
const char *inert_name(ScriptEngine *, int32_t) { return "Object"; }
const char *inert_type(ScriptEngine *, int32_t) { return "object"; }
// Answers 0 with undefined; out may be null when only the answer is wanted.
int inert_get(ScriptContextHandle, int32_t, Atom, ScriptValue *out)
{
    if (out)
        *out = Script_Undefined();
    return 0;
}
// Answers 1 and drops the value, so a write to a detached object leaves no trace.
int inert_put(ScriptContextHandle, int32_t, Atom, const ScriptValue *, uint32_t) { return 1; }
int inert_attributes(ScriptContextHandle, int32_t, Atom, uint32_t *) { return SCRIPT_NOT_HELD; }
int inert_has_own(ScriptContextHandle, int32_t, Atom, int) { return 0; }
int inert_remove(ScriptContextHandle, int32_t, Atom) { return 1; }
int inert_default_value(ScriptContextHandle, int32_t, int32_t, int32_t) { return SCRIPT_NOT_HELD; }
int inert_enumerate(ScriptContextHandle, int32_t, ScriptIterator *, Atom *) { return SCRIPT_NOT_HELD; }
// Having nothing to do matters after Script_DetachObject: when the slot is destroyed later,
// Script_DestroyObject calls this one and the former class's finalize is not run again.
void inert_finalize(ScriptEngine *, int32_t) {}

// Drops the index-name table and the references it holds.
void release_index_atoms(ScriptEngine *engine)
{
    for (int32_t i = 0; i < engine->index_atom_count; i++)
        Atom_AddRef(engine->index_atoms[i], -1);
    if (engine->index_atoms)
        Heap_Free(engine->index_atoms);
    // Cleared because teardown can come here twice, through Script_ReleaseAtoms and through
    // Script_FreeEngine; the second pass then finds an empty table.
    engine->index_atoms = nullptr;
    engine->index_atom_count = 0;
}

// Grows the index-name table to hold index (doubling, at most
// SCRIPT_INDEX_ATOMS_MAX names); keeps the old table when memory is short.
void grow_index_atoms(ScriptEngine *engine, uint32_t index)
{
    // Starts from the present size, or the first size for an empty table, and doubles until index
    // fits. From 64 slots, index 200 takes the count to 128 and then 256, if the maximum allows
    // it.
    int32_t count = engine->index_atom_count ? engine->index_atom_count : SCRIPT_INDEX_ATOMS_FIRST;
    while ((uint32_t)count <= index && count < SCRIPT_INDEX_ATOMS_MAX)
        count *= 2;
    // The new block is obtained before the old one is touched, so a failure leaves the old table
    // and its count valid.
    Atom *grown = (Atom *)Heap_Alloc((int64_t)count * (int64_t)sizeof(Atom));
    if (!grown)
        return;
    // A null slot means that the name has not been cached yet; Script_IndexAtom relies on this.
    std::memset(grown, 0, (size_t)count * sizeof(Atom));
    if (engine->index_atoms) {
        // The references move along with the pointers, so no count changes.
        std::memcpy(grown, engine->index_atoms, (size_t)engine->index_atom_count * sizeof(Atom));
        Heap_Free(engine->index_atoms);
    }
    engine->index_atoms = grown;
    engine->index_atom_count = count;
}

}  // namespace

// The class Script_DetachObject gives an object. Its operations answer without looking at the
// object, so code still holding the index can go on calling them after the real class has let go
// of its data.
const ScriptClass ScriptInertClass = {
    SCRIPT_CLASS_INERT, inert_name, inert_type, inert_get, inert_put, inert_attributes,
    inert_has_own, inert_remove, inert_default_value, nullptr, inert_enumerate, inert_finalize,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// ---------------------------------------------------------------------------
// Values

int Script_CopyCountedValue(const ScriptValue *source, ScriptValue *destination)
{
    int32_t type = source->type;
    // The first test covers a run of the type enumeration, so a type inserted between SCRIPT_NAN
    // and SCRIPT_STRING would become copyable. A type outside the list yields undefined and the
    // answer 0.
    bool copies = (type >= SCRIPT_NAN && type <= SCRIPT_STRING) || type == SCRIPT_OBJECT ||
                  type == SCRIPT_DELAYED || type == SCRIPT_NATIVE_FUNCTION || type == SCRIPT_LEFT_ID;
    if (!copies) {
        *destination = Script_Undefined();
        return 0;
    }
    // The reference is taken on a local copy before destination is written. The old value of
    // destination is overwritten without a release, so a caller must have released anything
    // counted there.
    ScriptValue copy = *source;
    if (type == SCRIPT_STRING && copy.string)
        Script_ReleaseString(copy.string, 1);
    else if (type == SCRIPT_LEFT_ID && copy.atom)
        Atom_AddRef(copy.atom, 1);
    *destination = copy;
    return 1;
}

void Script_ReleaseCountedValue(ScriptValue *value)
{
    // Strings and left ids are the counted kinds; objects are named by index and left to the
    // collector. Setting the value to undefined afterwards keeps a repeated release from dropping
    // a second reference.
    if (Script_IsString(*value) && value->string)
        Script_ReleaseString(value->string, -1);
    else if (value->type == SCRIPT_LEFT_ID && value->atom)
        Atom_AddRef(value->atom, -1);
    *value = Script_Undefined();
}

// ---------------------------------------------------------------------------
// The engine

int Script_InitEngine(ScriptEngine *engine)
{
    // The clock and the time slices read these host services.
    if (!HostClockServices.tick_count || !HostClockServices.utc_now)
        return 0;
    engine->live_count = 0;
    engine->run_time_limit_ms = SCRIPT_TIME_LIMIT_DEFAULT_MS;
    engine->collected_count = SCRIPT_INITIAL_COLLECTED;
    engine->mark_depth = 0;
    engine->collecting = 0;
    engine->realm_count = 0;
    engine->realms = nullptr;
    engine->contexts = nullptr;
    engine->pending_callback = nullptr;
    engine->pending_argument = nullptr;
    engine->buckets = nullptr;
    engine->bucket_count = 0;
    engine->entry_count = 0;
    std::memset(engine->lookup_cache, 0, sizeof engine->lookup_cache);
    std::memset(engine->miss_cache, 0, sizeof engine->miss_cache);
    engine->index_atoms = nullptr;
    engine->index_atom_count = 0;
    // The pools are zeroed before the first of them is set up, because release_pools judges by the
    // table pointers which ones exist when a later step fails.
    std::memset(&engine->objects, 0, sizeof engine->objects);
    std::memset(&engine->properties, 0, sizeof engine->properties);
    std::memset(&engine->mark_stack, 0, sizeof engine->mark_stack);
    std::memset(&engine->code_lists, 0, sizeof engine->code_lists);
    if (!ListPool_Init(&engine->objects, sizeof(ListLinks), sizeof(ScriptObject)) ||
        !ListPool_Init(&engine->properties, sizeof(ListLinks), sizeof(ScriptEntryRecord)) ||
        !ListPool_Init(&engine->code_lists, sizeof(ListLinks), SCRIPT_WORD_SIZE) ||
        !PagedArray_Init(&engine->mark_stack, sizeof(int32_t)) || !Script_InitPropertyTable(engine)) {
        release_pools(engine);
        return 0;
    }
    engine->classes[SCRIPT_CLASS_INERT] = &ScriptInertClass;
    engine->classes[SCRIPT_CLASS_OBJECT] = &ScriptObjectClass;
    // Set only once everything has succeeded; Script_FreeEngine tests it so that the count of
    // living engines is lowered only for an engine that raised it.
    engine->initialised = 1;
    Script_NoteEngineLife(1);
    return 1;
}

// Teardown: whatever the host left goes first (its contexts, then every
// object newest first through its finalize, then the realms that never got
// a holder), so that the heap is left as it was before the engine.
void Script_FreeEngine(ScriptEngine *engine)
{
    while (engine->contexts)
        Script_FreeContext(engine->contexts);
    // Objects go while the property table and pools still stand, since Script_FreeObjectSlot needs
    // both to free an object's entries and its slot.
    Script_DestroyAllObjects(engine);
    while (engine->realms)
        Script_DropRealm(engine, engine->realms);
    engine->realm_count = 0;
    Script_FreePropertyTable(engine);
    release_index_atoms(engine);
    RegExp_FreeStore(&engine->regexp_store);
    // The pools come last, as they hold the storage the steps above work on.
    release_pools(engine);
    if (engine->initialised)
        Script_NoteEngineLife(-1);
    engine->initialised = 0;
}

// All or nothing: when one name fails, those already interned are released and the answer is 0.
// Entries not reached yet must be null beforehand, because Script_ReleaseAtoms drops a reference
// for each non-null one.
int Script_InternAtoms(ScriptEngine *engine)
{
    for (int i = 0; i < SCRIPT_FIXED_ATOMS; i++) {
        engine->atoms[i] = Atom_Intern(FixedAtomNames[i], (int32_t)std::strlen(FixedAtomNames[i]), 0);
        if (!engine->atoms[i]) {
            Script_ReleaseAtoms(engine);
            return 0;
        }
    }
    return 1;
}

void Script_ReleaseAtoms(ScriptEngine *engine)
{
    for (Atom &atom : engine->atoms)
        if (atom) {
            Atom_AddRef(atom, -1);
            atom = nullptr;
        }
    release_index_atoms(engine);
}

// Gives the atom for the decimal text of index, with a reference the caller must drop, or null
// when interning fails. Small indices are remembered in the table so that the text is built only
// once.
Atom Script_IndexAtom(ScriptEngine *engine, uint32_t index)
{
    if (index < (uint32_t)engine->index_atom_count && engine->index_atoms[index]) {
        Atom_AddRef(engine->index_atoms[index], 1);
        return engine->index_atoms[index];
    }
    // Growth may fail quietly; the atom is then made as usual and simply not cached. Indices from
    // SCRIPT_INDEX_ATOMS_MAX up never enlarge the table.
    if (index >= (uint32_t)engine->index_atom_count && index < (uint32_t)SCRIPT_INDEX_ATOMS_MAX)
        grow_index_atoms(engine, index);
    char reversed[NUMBER_TEXT_BUFFER];
    char text[NUMBER_TEXT_BUFFER];
    int32_t length = 0;
    uint32_t n = index;
    // Digits come out lowest first: 120 gives '0', '2', '1', which the next loop turns round.
    // Testing at the end lets index 0 still produce "0".
    do {
        reversed[length++] = (char)('0' + n % 10);
        n /= 10;
    } while (n);
    for (int32_t k = 0; k < length; k++)
        text[k] = reversed[length - 1 - k];
    Atom atom = Atom_Intern(text, length, 0);
    if (atom && index < (uint32_t)engine->index_atom_count) {
        // The table needs a reference of its own; the one from Atom_Intern passes to the caller.
        Atom_AddRef(atom, 1);
        engine->index_atoms[index] = atom;
    }
    return atom;
}

// ---------------------------------------------------------------------------
// Objects

ScriptObject *Script_LockObject(ScriptEngine *engine, int32_t index)
{
    // An index that names no slot gives null and leaves nothing locked, so Script_UnlockObject
    // must be called only after a non-null answer.
    if (!names_slot(engine, index))
        return nullptr;
    // Clearing the offset bits leaves the start of the page, which is what gets locked; record_in
    // then adds the offset back.
    char *page = (char *)HandleArray_Lock(&engine->objects.pages,
                                          (uint32_t)index & ~(uint32_t)SCRIPT_OBJECT_OFFSET_MASK, nullptr);
    return record_in(engine, page, index);
}

void Script_UnlockObject(ScriptEngine *engine, int32_t index)
{
    // Indexes the page table without a check, relying on the lock having succeeded for the same
    // index.
    Heap_Unlock(engine->objects.pages.table[index >> SCRIPT_OBJECT_PAGE_SHIFT]);
}


namespace {

// An object's record where it lies, its page unlocked: for plain reads and
// writes of its fields that allocate nothing meanwhile.
ScriptObject *record_in_place(ScriptEngine *engine, int32_t index)
{
    return const_cast<ScriptObject *>(Script_PeekObject(engine, index));
}

}  // namespace


void Script_SetClass(ScriptEngine *engine, int32_t index, const ScriptClass *cls)
{
    if (ScriptObject *record = Script_LockObject(engine, index)) {
        record->cls = cls;
        Script_UnlockObject(engine, index);
    }
}

// Returns the new object's index, or 0 when memory is short even after a collection. A collection
// may run in here, so objects the caller still needs must be reachable or held by a host reference
// before the call.
int32_t Script_AllocObject(ScriptEngine *engine, int32_t generation_word)
{
    if (engine->collect_every)
        Script_Collect(engine, SCRIPT_COLLECT_YOUNG);
    // Keeps the mark stack at least one word per object, counting the one about to be made: with
    // 10 live objects and 10 words, an eleventh word is added first.
    if (engine->live_count >= engine->mark_stack.count &&
        PagedArray_PushWord(&engine->mark_stack, 0) < 0)
        return 0;
    bool collected = false;
    // The limit scales with collected_count, so a larger heap is collected after proportionally
    // more growth; the slack keeps a small one from collecting constantly.
    if (engine->live_count > 2 * (engine->collected_count + SCRIPT_COLLECT_SLACK)) {
        Script_Collect(engine, SCRIPT_COLLECT_YOUNG);
        collected = true;
    }
    ScriptObject record;
    std::memset(&record, 0, sizeof record);
    record.internal = Script_Undefined();
    // The new object starts with one host reference, which belongs to the caller and keeps it
    // alive until given back through Script_RefObject.
    record.host_refs = 1;
    record.generation = (uint8_t)(generation_word & SCRIPT_GEN_MASK);
    // Script_NoteReference only lowers this field, so the starting value has to be above every
    // real generation.
    record.youngest_ref = SCRIPT_GEN_NONE;
    record.flags = (generation_word & SCRIPT_GEN_TEMP_WRAPPER) ? SCRIPT_OBJ_TEMP_WRAPPER : 0;
    // Made while a pass runs (a finalize breaking its contract): marked, as
    // the pass's survivors are; the sweep never reaches it.
    record.mark = engine->collecting ? 1 : 0;
    int32_t index = ListPool_AddBefore(&engine->objects, 0, &record);  // at the tail
    // One retry after freeing garbage; it is skipped when a collection has just run above, as
    // another would gain little.
    if (!index && !collected) {
        Script_Collect(engine, SCRIPT_COLLECT_YOUNG);
        index = ListPool_AddBefore(&engine->objects, 0, &record);
    }
    if (!index)
        return 0;
    engine->live_count++;
    return index;
}

// Answers the new count, or -1 for an index without a record. Nothing is freed when the count
// reaches 0; that is left to the collector.
int32_t Script_RefObject(ScriptEngine *engine, int32_t index, int32_t delta)
{
    ScriptObject *record = index ? record_in_place(engine, index) : nullptr;
    if (!record)
        return -1;
    return record->host_refs += delta;
}

// The write barrier, to be called whenever holder comes to refer to target. A caller with the
// holder's record already at hand passes it; otherwise null has it looked up.
void Script_NoteReference(ScriptEngine *engine, int32_t holder, ScriptObject *holder_record,
                          int32_t target)
{
    ScriptObject *target_record = record_in_place(engine, target);
    if (!target_record)
        return;
    uint8_t generation = target_record->generation;
    target_record->flags |= SCRIPT_OBJ_REFERENCED;
    if (!holder_record)
        holder_record = record_in_place(engine, holder);
    // Lower numbers are younger. A holder at 2 that gains a reference to an object of generation 0
    // drops to 0, and a later reference to generation 1 leaves it there.
    if (holder_record && generation < holder_record->youngest_ref)
        holder_record->youngest_ref = generation;
}

// The value is handed out without a reference of its own, so a string in it must be counted by a
// caller that keeps it.
ScriptValue Script_InternalValue(ScriptEngine *engine, int32_t index)
{
    const ScriptObject *record = Script_PeekObject(engine, index);
    return record ? record->internal : Script_Undefined();
}

void Script_SetInternalValue(ScriptEngine *engine, int32_t index, const ScriptValue *value)
{
    ScriptObject *record = Script_LockObject(engine, index);
    if (!record)
        return;
    // A plain assignment: no reference is taken for the new value and none released for the old,
    // so counted values are the caller's business. Only an object needs the barrier that follows.
    record->internal = *value;
    if (value->type == SCRIPT_OBJECT && value->index)
        Script_NoteReference(engine, index, record, value->index);
    Script_UnlockObject(engine, index);
}

void Script_SetPrototype(ScriptEngine *engine, int32_t index, int32_t prototype)
{
    ScriptObject *record = Script_LockObject(engine, index);
    if (!record)
        return;
    record->prototype = prototype;
    if (prototype)
        Script_NoteReference(engine, index, record, prototype);
    Script_UnlockObject(engine, index);
}

// Frees the slot and what hangs on it without running finalize; Script_DestroyObject does that
// first.
void Script_FreeObjectSlot(ScriptEngine *engine, int32_t index)
{
    ScriptObject *record = Script_LockObject(engine, index);
    if (!record)
        return;
    const ScriptClass *cls = record->cls;
    int32_t first = record->first_property;
    HeapHandle scope = record->scope_chain;
    HeapHandle elements = record->elements;
    // The links are copied out and cleared before anything is freed, so the record never points at
    // freed storage, and the page can be unlocked before the calls that free it.
    record->first_property = record->last_property = 0;
    record->property_count = 0;
    record->scope_chain = nullptr;
    record->elements = nullptr;
    record->flags &= (uint8_t)~SCRIPT_OBJ_DENSE;
    Script_UnlockObject(engine, index);
    Elements_FreeBlock(elements);
    // An activation with its own variable table keeps its variables there,
    // never in the property table or the caches; the plain activation keeps
    // them as ordinary entries, which go with it.
    if (!cls || cls->id != SCRIPT_CLASS_ACTIVATION || !cls->variable_table)
        Script_FreeProperties(engine, index, first);
    Script_ReleaseScopeLink(scope);
    // The slot itself goes only after its entries, elements and scope link, since until then the
    // index still identifies the object.
    ListPool_Delete(&engine->objects, index);
    engine->live_count--;
}

void Script_DestroyObject(ScriptEngine *engine, int32_t index)
{
    const ScriptClass *cls = Script_ObjectClass(engine, index);
    // Finalize runs while the record is whole, so it can still reach the object's properties and
    // internal value.
    if (cls && cls->finalize)
        cls->finalize(engine, index);
    Script_FreeObjectSlot(engine, index);
}

// Cuts an object off from its class and prototype but keeps its slot and properties, so indices
// held elsewhere stay valid and meet the inert class.
void Script_DetachObject(ScriptEngine *engine, int32_t index, int finalize_first)
{
    const ScriptClass *cls = Script_ObjectClass(engine, index);
    if (finalize_first && cls && cls->finalize)
        cls->finalize(engine, index);
    // Locked only after finalize has run, so no lock is held across the class's code.
    ScriptObject *record = Script_LockObject(engine, index);
    if (!record)
        return;
    record->prototype = 0;
    record->cls = &ScriptInertClass;
    Script_UnlockObject(engine, index);
}

int Script_IsFalsyObject(ScriptEngine *engine, int32_t index)
{
    const ScriptClass *cls = Script_ObjectClass(engine, index);
    // A class without this operation makes its objects truthy.
    return cls && cls->falsy ? cls->falsy(engine, index) : 0;
}

// ---------------------------------------------------------------------------
// The millisecond clock

int Script_SeedClock(ScriptClock *clock)
{
    DateTime first, now;
    if (!platform_second(&first))
        return 0;
    uint32_t start = GetTickCount();
    for (int64_t reads = 0;; reads++) {
        if (!platform_second(&now))
            return 0;
        if (now.days != first.days || now.ms != first.ms)
            break;
        // The unsigned difference stays right when the tick count wraps during the wait.
        if (GetTickCount() - start > SEED_WAIT_TICKS || reads > SEED_WAIT_READS)
            return 0;  // the platform clock does not move
    }
    clock->seed = now;
    clock->flags |= SCRIPT_CLOCK_SEEDED;
    clock->tick_offset = GetTickCount();
    return 1;
}

int Script_CurrentTime(ScriptClock *clock, DateTime *out)
{
    // Without the millisecond flag the platform time is passed on as it is, and no seed is needed.
    if (!(clock->flags & SCRIPT_CLOCK_MS))
        return Date_Now(out);
    if (!(clock->flags & SCRIPT_CLOCK_SEEDED)) {
        // The first call carries the cost of the wait and returns the seed, which is a whole
        // second.
        if (!Script_SeedClock(clock))
            return 0;
        *out = clock->seed;
        return 1;
    }
    DateTime now;
    if (!platform_second(&now))
        return 0;
    // Whole seconds since the seed by the platform clock. From day 10 at 86,399,000 ms to day 11
    // at 1,000 ms gives -86,398 + 86,400 = 2.
    int64_t wall = (int64_t)(now.ms - clock->seed.ms) / MS_PER_SECOND +
                   (int64_t)(now.days - clock->seed.days) * SECONDS_PER_DAY;
    int32_t elapsed = (int32_t)(GetTickCount() - clock->tick_offset);  // signed across the wrap
    int32_t tick_seconds = elapsed / MS_PER_SECOND;
    int32_t rest = elapsed - MS_PER_SECOND * tick_seconds;
    int64_t difference = wall - tick_seconds;
    // Both clocks agree on the second, so the ticks supply the rest: 2,345 elapsed ms with wall at
    // 2 adds 345. The test on rest turns away a negative elapsed time of under a second, whose
    // tick_seconds is also 0.
    if (difference == 0 && rest >= 0) {
        add_ms(&now, rest);
    } else if (difference == -1 && rest >= 0) {
        // The ticks ran a second ahead of the platform clock: hold them back.
        clock->tick_offset += (uint32_t)(rest + 1);
        // With wall at 2 and 3,010 ms elapsed, rest is 10 and the offset moves by 11, making
        // elapsed 2,999. The answer is second 2 plus 999 ms, in step with the shifted ticks and
        // not yet in the next second.
        add_ms(&now, MS_PER_SECOND - 1);
    } else {
        // Any other gap, such as a platform clock that was set or ticks that lag behind, cannot be
        // bridged, so the pairing is made anew, with the same wait as the first time.
        if (!Script_SeedClock(clock))
            return 0;
        now = clock->seed;
    }
    *out = now;
    return 1;
}
