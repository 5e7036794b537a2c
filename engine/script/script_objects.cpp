// script_objects.cpp: the property table with its caches, the default
// class operations, the prototype-chain operations and Script_ToObject.
#include "script_objects.h"

#include <cstring>

#include "number_text.h"
#include "script_array.h"
#include "script_elements.h"
#include "script_functions.h"
#include "script_numbers.h"
#include "script_strings.h"

namespace {

// Reads the engine pointer straight from the context's block without locking it. Only the pointer
// inside is carried away, so the result stays good if the block moves afterwards.
ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

// Object indexes are slot offsets; slots are wider than 1 << this.
constexpr int OBJECT_INDEX_SHIFT = 6;
// Hash heads per group of one object's entries (64 bytes of heads).
constexpr int PROPERTY_BUCKET_GROUP_SHIFT = 4;
constexpr uint32_t PROPERTY_BUCKET_GROUP = 1u << PROPERTY_BUCKET_GROUP_SHIFT;

// Picks the slots of the lookup and miss caches, which mask it by their own sizes. It is separate
// from Script_PropertyBucket, so doubling the buckets leaves both caches valid. The low six bits
// of the object index are dropped: 200 >> 6 = 3 is what gets mixed in.
uint32_t key_hash(int32_t obj, Atom atom)
{
    return ((const AtomRecord *)atom->block)->hash ^ ((uint32_t)obj >> OBJECT_INDEX_SHIFT);
}

// The slot of entry id, its page locked into *page.
char *lock_slot(ScriptEngine *engine, int32_t id, HeapHandle *page)
{
    // The lock keeps the page in place until the caller passes *page to Heap_Unlock; the returned
    // pointer must not be used after that.
    return (char *)HandleArray_Lock(&engine->properties.pages, (uint32_t)id, page);
}

// A slot starts with its ListLinks, and the record follows at data_offset. Code that needs the
// links from a record steps back by the same offset.
ScriptEntryRecord *data_of(ScriptEngine *engine, char *slot)
{
    return (ScriptEntryRecord *)(slot + engine->properties.data_offset);
}

// The data of entry id read where it lies, its page unlocked: only for
// code that allocates nothing before it is done with the entry.
ScriptEntryRecord *entry_in_place(ScriptEngine *engine, int32_t id)
{
    // An id is a page number and a byte offset in one: the high bits pick the page in the table,
    // the low bits the place within it.
    char *slot = (char *)engine->properties.pages.table[(uint32_t)id >> HEAP_PAGE_SHIFT]->block +
                 (id & (HEAP_PAGE_SIZE - 1));
    return (ScriptEntryRecord *)(slot + engine->properties.data_offset);
}

// Packs value and attributes into the stored entry; a value the record
// cannot keep whole is the caller's fault and stops checked builds.
void pack_entry(ScriptEntryRecord *record, uint32_t attributes, const ScriptValue *value)
{
    (void)ALWAYS(Script_PackEntry(record, attributes, value));
}

// Finds the entry of {obj, atom} in its bucket -> id or 0.
int32_t find_entry(ScriptEngine *engine, int32_t obj, Atom atom)
{
    // Id 0 ends a bucket chain, which is why it can also be returned for "not found".
    int32_t at = engine->buckets[Script_PropertyBucket(engine, obj, atom)];
    // The walk calls nothing that could move a page: read in place.
    while (at) {
        const ScriptEntryRecord *e = entry_in_place(engine, at);
        // Both parts of the key are compared because a bucket mixes entries of different objects
        // and names. Atoms are interned, so comparing the handles stands for comparing the texts.
        if (e->object == obj && e->atom == atom)
            return at;
        at = e->bucket_next;
    }
    return 0;
}

// Empties one miss slot. A filled slot owns a reference to its atom, which is given back here; a
// null atom marks the slot as empty, so forgetting it twice does nothing more.
void forget_miss(ScriptMissEntry *m)
{
    if (m->atom)
        Atom_AddRef(m->atom, -1);
    m->atom = nullptr;
    m->object = 0;
}

// Doubles the bucket array and rehashes every entry; keeps the old size
// when the new array cannot be had.
void grow_buckets(ScriptEngine *engine)
{
    // Entries stay in their slots and only their bucket_next links change, so ids held elsewhere
    // remain valid. Both early returns leave the old array in use: chains then get longer, but
    // lookups stay correct.
    int32_t old_count = engine->bucket_count;
    if (old_count >= SCRIPT_HASH_MAX_BUCKETS)
        return;
    int32_t count = old_count * 2;
    int32_t *fresh = (int32_t *)Heap_Alloc((int64_t)count * (int64_t)sizeof(int32_t));
    if (!fresh)
        return;
    std::memset(fresh, 0, (size_t)count * sizeof(int32_t));
    int32_t *old = engine->buckets;
    // The new array and count must be in place before the loop, since Script_PropertyBucket masks
    // with engine->bucket_count.
    engine->buckets = fresh;
    engine->bucket_count = count;
    for (int32_t b = 0; b < old_count; b++)
        for (int32_t at = old[b]; at;) {
            HeapHandle page;
            ScriptEntryRecord *e = data_of(engine, lock_slot(engine, at, &page));
            // Read before bucket_next is overwritten below, or the rest of the old chain would be
            // lost.
            int32_t next = e->bucket_next;
            // Doubling adds one bit to the mask, so an entry keeps its bucket or moves up by the
            // old count: going from 64 to 128 heads, bucket 5 splits into 5 and 69.
            int32_t bucket = Script_PropertyBucket(engine, e->object, e->atom);
            e->bucket_next = fresh[bucket];
            fresh[bucket] = at;
            Heap_Unlock(page);
            at = next;
        }
    Heap_Free(old);
}

// The walk calls nothing that could move a page: read and relink in place.
void unhash_entry(ScriptEngine *engine, int32_t id, int32_t obj, Atom atom)
{
    // Points at the field that holds the current id, first the bucket head and then each entry's
    // bucket_next, so that unlinking the first entry needs no case of its own.
    int32_t *link = &engine->buckets[Script_PropertyBucket(engine, obj, atom)];
    while (int32_t at = *link) {
        ScriptEntryRecord *e = entry_in_place(engine, at);
        if (at == id) {
            *link = e->bucket_next;
            // Counted down only when the id was really on the chain; Script_AddPropertyEntry
            // weighs this count against the number of buckets to decide when to grow.
            engine->entry_count--;
            return;
        }
        link = &e->bucket_next;
    }
}

// What read_entry brings back. The value is a plain copy without a reference of its own, so it
// must be copied properly before anything can release the entry's value.
struct Found {
    ScriptValue value;
    uint32_t attributes;
};

void copy_found(ScriptPropertyEntry *entry, void *argument)
{
    Found *found = (Found *)argument;
    found->value = entry->value;
    found->attributes = entry->attributes;
}

// Reads an entry without taking references -> 1 held (also deleted) / 0.
int read_entry(ScriptEngine *engine, int32_t obj, Atom atom, Found *found)
{
    // Set beforehand because the callback does not run when there is no entry.
    found->value = Script_Undefined();
    found->attributes = 0;
    return Script_LookupEntry(engine, obj, atom, copy_found, found) ? 1 : 0;
}

// Carries a new value into store_value and the replaced one out of it. Releasing the old value is
// left to the caller, since the callback runs on an entry read in place and must not free or
// allocate.
struct Store {
    const ScriptValue *value;
    uint32_t attributes;
    ScriptValue old;
};

// A live entry keeps the attributes it has, and the ones passed in are ignored. A deleted entry is
// brought back as if new: it takes the passed attributes, and old stays undefined because
// remove_value has already moved the former value out.
void store_value(ScriptPropertyEntry *entry, void *argument)
{
    Store *store = (Store *)argument;
    if (entry->attributes & SCRIPT_ATTR_DELETED)
        entry->attributes = store->attributes;
    else
        store->old = entry->value;
    entry->value = *store->value;
}

// The answer starts as 1 and old as undefined, so deleting a missing or already deleted property
// succeeds and releases nothing.
struct Removal {
    int answer;
    ScriptValue old;
};

// Deleting marks the entry and leaves it on its bucket and object chain. Its id therefore stays
// valid for an iterator resting on it, and a later put can revive it in its old place in the
// order. A permanent entry is left untouched and answers 0.
void remove_value(ScriptPropertyEntry *entry, void *argument)
{
    Removal *removal = (Removal *)argument;
    if (entry->attributes & SCRIPT_ATTR_DELETED)
        return;
    if (entry->attributes & SCRIPT_ATTR_PERMANENT) {
        removal->answer = 0;
        return;
    }
    removal->old = entry->value;
    entry->value = Script_Undefined();
    // Replaces the whole attribute word, so a read-only or hidden mark does not outlive the
    // deletion.
    entry->attributes = SCRIPT_ATTR_DELETED;
}

struct Application {
    ScriptUpdateFn callback;
    void *argument1;
    void *argument2;
    int answer;
};

// Hands the caller's callback a pointer into the reader's view; Script_UpdateEntry packs that view
// back, which is how a change made by the callback reaches the table. A deleted entry and one
// whose value is still delayed are reported by their own answers without running the callback.
void apply_update(ScriptPropertyEntry *entry, void *argument)
{
    Application *a = (Application *)argument;
    if (entry->attributes & SCRIPT_ATTR_DELETED)
        a->answer = SCRIPT_NOT_HELD;
    else if (entry->value.type == SCRIPT_DELAYED)
        a->answer = SCRIPT_DELAYED_VALUE;
    else
        a->answer = a->callback(&entry->value, entry->attributes, a->argument1, a->argument2);
}

// Gives 0 both for an object without a prototype and for an index without a record, and either one
// ends the chain walks below.
int32_t prototype_of(ScriptEngine *engine, int32_t obj)
{
    const ScriptObject *record = Script_PeekObject(engine, obj);
    return record ? record->prototype : 0;
}

// Interns a name, entering out of memory when that fails (puts).
Atom intern_or_fail(ScriptContextHandle ctx, const char *text, int32_t length)
{
    Atom atom = Atom_Intern(text, length, 0);
    if (!atom)
        Script_SetOutOfMemory(ctx);
    return atom;
}

// The name of an element index with one reference, or null when out of memory.
Atom element_atom(ScriptContextHandle ctx, int32_t index)
{
    // Negative numbers are no array indexes and are named by their decimal text: -1 becomes the
    // property "-1".
    if (index >= 0)
        return Script_IndexAtom(engine_of(ctx), (uint32_t)index);
    char name[NUMBER_TEXT_BUFFER];
    return Atom_Intern(name, Str_FromInt(name, index), 0);
}

const char *object_name(ScriptEngine *, int32_t) { return "Object"; }
const char *object_type(ScriptEngine *, int32_t) { return "object"; }
const char *activation_name(ScriptEngine *, int32_t) { return "Activation"; }
void no_finalize(ScriptEngine *, int32_t) {}

// The operations are given by position, so their order must follow the fields of ScriptClass. The
// chain walks below test an operation for null before calling it.
constexpr ScriptClass plain_class(uint32_t id, const char *(*name)(ScriptEngine *, int32_t))
{
    return ScriptClass{
        id, name, object_type, Script_DefaultGet, Script_PutProperty, Script_DefaultIsReadOnly,
        Script_DefaultHasOwn, Script_DefaultDelete, Script_DefaultToPrimitive, nullptr,
        Script_DefaultEnumerate, no_finalize, nullptr, nullptr, nullptr, nullptr, nullptr,
        Script_DefaultApply, nullptr, nullptr, nullptr,
    };
}

}  // namespace

const ScriptClass ScriptObjectClass = plain_class(SCRIPT_CLASS_OBJECT, object_name);
const ScriptClass ScriptPlainActivationClass = plain_class(SCRIPT_CLASS_ACTIVATION, activation_name);

// ---------------------------------------------------------------------------
// The property table

// An object's entries hash into one group of PROPERTY_BUCKET_GROUP heads
// (one cache line), picked by the object's index, so that reading a second
// property of an object finds its head already cached; within the group
// the name and a mix of the index pick the head, so that objects sharing a
// group spread their entries of one name over it.
int32_t Script_PropertyBucket(const ScriptEngine *engine, int32_t obj, Atom atom)
{
    constexpr uint32_t GOLDEN = 0x9E3779B1u;
    constexpr int MIX_SHIFT = 28;
    // Worked example: object 200 has index 3 and so owns heads 48 to 63. The mix of 3 is 13; with
    // a name hash ending in 5, 5 ^ 13 = 8, and the entry goes to head 48 + 8 = 56.
    uint32_t index = (uint32_t)obj >> OBJECT_INDEX_SHIFT;
    uint32_t group = index << PROPERTY_BUCKET_GROUP_SHIFT;
    // The multiplication carries the index into the top four bits, giving a mix of 0 to 15.
    // Objects that share a group differ only in the high bits of their index, which the low bits
    // alone would not show.
    uint32_t spread = ((const AtomRecord *)atom->block)->hash ^ ((index * GOLDEN) >> MIX_SHIFT);
    // The mask wraps groups beyond the array back onto it, which needs a power of two as
    // bucket_count. With 1024 heads there are 64 groups, so indexes 3 and 67 share one.
    return (int32_t)((group | (spread & (PROPERTY_BUCKET_GROUP - 1))) & (uint32_t)(engine->bucket_count - 1));
}

int Script_InitPropertyTable(ScriptEngine *engine)
{
    engine->buckets = (int32_t *)Heap_Alloc((int64_t)SCRIPT_HASH_BUCKETS * (int64_t)sizeof(int32_t));
    if (!engine->buckets)
        return 0;
    std::memset(engine->buckets, 0, (size_t)SCRIPT_HASH_BUCKETS * sizeof(int32_t));
    engine->bucket_count = SCRIPT_HASH_BUCKETS;
    engine->entry_count = 0;
    // All zeros means empty in both caches: index 0 in the lookup cache, a null atom in the miss
    // cache.
    std::memset(engine->lookup_cache, 0, sizeof engine->lookup_cache);
    std::memset(engine->miss_cache, 0, sizeof engine->miss_cache);
    return 1;
}

void Script_FreePropertyTable(ScriptEngine *engine)
{
    // Miss slots own atom references and have to be given back one by one, while the lookup cache
    // holds plain copies and is simply cleared. The entries themselves are not released here; that
    // is the work of Script_FreeProperties.
    for (ScriptMissEntry &m : engine->miss_cache)
        forget_miss(&m);
    std::memset(engine->lookup_cache, 0, sizeof engine->lookup_cache);
    if (engine->buckets)
        Heap_Free(engine->buckets);
    engine->buckets = nullptr;
    engine->bucket_count = 0;
}

// Tries the lookup cache, then the miss cache, then the buckets, and records the outcome in the
// matching cache. The callback gets the cached copy and must only read it: a change would not
// reach the stored entry, which is what Script_UpdateEntry is for. A deleted entry still counts as
// found, so callers have to test its attributes.
int32_t Script_LookupEntry(ScriptEngine *engine, int32_t obj, Atom atom, ScriptEntryFn callback,
                           void *argument)
{
    uint32_t hash = key_hash(obj, atom);
    // One slot per hash value: a colliding key simply replaces the previous one, so the full key
    // is compared before the slot is believed.
    ScriptLookupEntry &cached = engine->lookup_cache[hash & (SCRIPT_LOOKUP_CACHE - 1)];
    if (cached.index && cached.entry.object == obj && cached.entry.atom == atom) {
        if (callback)
            callback(&cached.entry, argument);
        return cached.index;
    }
    ScriptMissEntry &miss = engine->miss_cache[hash & (SCRIPT_MISS_CACHE - 1)];
    // A key known to be absent ends here without a bucket walk, which is what makes repeated
    // misses along a prototype chain cheap. Adding an entry must therefore clear its miss.
    if (miss.atom == atom && miss.object == obj)
        return 0;
    int32_t id = find_entry(engine, obj, atom);
    if (!id) {
        // Taken before the old slot is emptied, since both may hold the same atom for different
        // objects. The reference keeps the atom alive for as long as its handle is compared in the
        // cache.
        Atom_AddRef(atom, 1);
        forget_miss(&miss);
        miss.object = obj;
        miss.atom = atom;
        return 0;
    }
    // The cache keeps the reader's view; the callback reads that copy.
    cached.entry = Script_EntryView(engine, entry_in_place(engine, id));
    cached.index = id;
    if (callback)
        callback(&cached.entry, argument);
    return id;
}

// Goes straight to the buckets, because the stored record has to be changed and not the cached
// copy. Gives 0 without running the callback when there is no entry; it never creates one.
int32_t Script_UpdateEntry(ScriptEngine *engine, int32_t obj, Atom atom, ScriptEntryFn callback,
                           void *argument)
{
    int32_t id = find_entry(engine, obj, atom);
    if (!id)
        return 0;
    // In place: the callback allocates nothing, so the page stays put. It
    // changes the reader's view, which is packed back.
    ScriptEntryRecord *stored = entry_in_place(engine, id);
    ScriptPropertyEntry e = Script_EntryView(engine, stored);
    if (callback) {
        callback(&e, argument);
        pack_entry(stored, e.attributes, &e.value);
    }
    // If this key is cached, its copy is brought up to date, or later lookups would go on reading
    // the value and attributes from before the change.
    ScriptLookupEntry &cached = engine->lookup_cache[key_hash(obj, atom) & (SCRIPT_LOOKUP_CACHE - 1)];
    if (cached.index && cached.entry.object == obj && cached.entry.atom == atom)
        cached.entry = e;
    return id;
}

// Without a budget the bound is just the largest 32-bit count. Both divisions round down, so a
// budget smaller than share times entry size gives 0, and then every array counts as full at once.
int64_t Script_ArrayEntryLimit()
{
    if (HeapLimit.budget <= 0)
        return INT32_MAX;
    int64_t limit = HeapLimit.budget / SCRIPT_ARRAY_BUDGET_SHARE / SCRIPT_ARRAY_ENTRY_BYTES;
    return limit < INT32_MAX ? limit : INT32_MAX;
}

// Adds an entry without looking for an existing one, so the caller must know that {obj, atom} is
// not held yet. On success the table takes over the caller's references to the atom and the value;
// on 0 nothing was linked and the caller still owns both.
int32_t Script_AddPropertyEntry(ScriptEngine *engine, int32_t obj, const ScriptPropertyEntry *data)
{
    const ScriptObject *owner = Script_LockObject(engine, obj);
    if (!owner)
        return 0;
    // property_count includes deleted entries, since deletion leaves them on the chain, so they
    // use up an array's allowance too.
    bool array_full = owner->cls && owner->cls->id == SCRIPT_CLASS_ARRAY &&
                      owner->property_count >= Script_ArrayEntryLimit();
    Script_UnlockObject(engine, obj);
    if (array_full) {
        Script_NoteSizeBound(SCRIPT_BOUND_ARRAY);
        return 0;
    }
    // Grown before the slot is taken and before the bucket is computed, as both the array and the
    // bucket number change. A failed growth is no error.
    if (engine->entry_count >= engine->bucket_count * SCRIPT_HASH_LOAD)
        grow_buckets(engine);
    int32_t id = ListPool_AllocSlot(&engine->properties, nullptr);
    if (!id)
        return 0;
    // From here on nothing allocates: the entry, its bucket and the
    // object's chain are written where they lie.
    Atom atom = data->atom;
    int32_t bucket = Script_PropertyBucket(engine, obj, atom);
    ScriptEntryRecord *e = entry_in_place(engine, id);
    // Steps back from the record to the start of its slot, where the links lie.
    ListLinks *links = (ListLinks *)((char *)e - engine->properties.data_offset);
    links->prev = 0;  // never in the pool's own list
    links->next = 0;
    e->object = obj;
    e->atom = atom;
    pack_entry(e, data->attributes, &data->value);
    // The newest entry becomes the head of its bucket, unlike on the object's chain, where it goes
    // last.
    e->bucket_next = engine->buckets[bucket];
    engine->buckets[bucket] = id;
    engine->entry_count++;
    // After the object's last entry.
    ScriptObject *record = const_cast<ScriptObject *>(Script_PeekObject(engine, obj));
    // Appending keeps the object's chain in the order of creation, which is the order
    // Script_DefaultEnumerate reports. The chain is linked through next alone.
    int32_t last = record->last_property;
    if (last)
        ((ListLinks *)((char *)entry_in_place(engine, last) - engine->properties.data_offset))->next = id;
    else
        record->first_property = id;
    record->last_property = id;
    record->property_count++;
    uint32_t hash = key_hash(obj, atom);
    ScriptLookupEntry &cached = engine->lookup_cache[hash & (SCRIPT_LOOKUP_CACHE - 1)];
    if (cached.index && cached.entry.object == obj && cached.entry.atom == atom)
        std::memset(&cached, 0, sizeof cached);
    // A miss remembered for this key would make Script_LookupEntry answer 0 before it reaches the
    // buckets, and the new property would stay invisible.
    ScriptMissEntry &miss = engine->miss_cache[hash & (SCRIPT_MISS_CACHE - 1)];
    if (miss.atom == atom && miss.object == obj)
        forget_miss(&miss);
    return id;
}

// Frees a chain from the given id to its end. The object's own record is not updated, so the
// caller must already have cut these entries off it or be done with the object.
void Script_FreeProperties(ScriptEngine *engine, int32_t obj, int32_t first)
{
    for (int32_t id = first; id;) {
        // Read in place: nothing before the unhash allocates or frees.
        ScriptEntryRecord *stored = entry_in_place(engine, id);
        ScriptPropertyEntry entry = Script_EntryView(engine, stored);
        // Taken now because the slot is given back further down.
        int32_t next = ((ListLinks *)((char *)stored - engine->properties.data_offset))->next;
        // Unlinked before its value is released, so that nothing set off by the release can find
        // the entry half gone. From here on the copy in entry is used instead of the page.
        unhash_entry(engine, id, obj, entry.atom);
        // A found entry is cached only in its key's slot.
        ScriptLookupEntry &cached =
            engine->lookup_cache[key_hash(obj, entry.atom) & (SCRIPT_LOOKUP_CACHE - 1)];
        // Without this the cache would keep answering for a property that is gone, with an id the
        // pool may hand out again.
        if (cached.index == id)
            std::memset(&cached, 0, sizeof cached);
        // A deleted entry gave up its value when it was deleted.
        if (!(entry.attributes & SCRIPT_ATTR_DELETED))
            Script_ReleaseValue(&entry.value);
        // Comes after the bucket and cache steps, which both read the hash from the atom's record.
        if (entry.atom)
            Atom_AddRef(entry.atom, -1);
        ListPool_FreeSlot(&engine->properties, id);
        id = next;
    }
}

namespace {

// The entry after id on its object's chain.
int32_t next_entry(ScriptEngine *engine, int32_t id)
{
    HeapHandle page;
    int32_t next = ((ListLinks *)lock_slot(engine, id, &page))->next;
    Heap_Unlock(page);
    return next;
}

void set_next_entry(ScriptEngine *engine, int32_t id, int32_t next)
{
    HeapHandle page;
    ((ListLinks *)lock_slot(engine, id, &page))->next = next;
    Heap_Unlock(page);
}

}  // namespace

void Script_MoveEntriesToFront(ScriptEngine *engine, int32_t obj, int32_t after)
{
    if (!after)
        return;
    ScriptObject *record = Script_LockObject(engine, obj);
    if (!record)
        return;
    // Rotates the chain. With A B C D and after = B, moved is C: B is made the end, D is linked to
    // A, and the chain reads C D A B with B as the last. If after is already the last entry,
    // nothing changes. The id must lie on this object's chain.
    int32_t moved = next_entry(engine, after);
    if (moved) {
        int32_t first = record->first_property;
        int32_t last = record->last_property;
        set_next_entry(engine, after, 0);
        set_next_entry(engine, last, first);
        record->first_property = moved;
        record->last_property = after;
    }
    Script_UnlockObject(engine, obj);
}

void Script_DropEntriesAfter(ScriptEngine *engine, int32_t obj, int32_t after)
{
    ScriptObject *record = Script_LockObject(engine, obj);
    if (!record)
        return;
    // With after = 0 the whole chain is dropped. For A B C D and after = B, the dropped part
    // starts at C, the count goes down by 2 and B becomes the last entry.
    int32_t dropped = after ? next_entry(engine, after) : record->first_property;
    int32_t count = 0;
    for (int32_t id = dropped; id; id = next_entry(engine, id))
        count++;
    if (after)
        set_next_entry(engine, after, 0);
    else
        record->first_property = 0;
    record->last_property = after;
    record->property_count -= count;
    Script_UnlockObject(engine, obj);
    // Freed after the record is consistent again and unlocked, because releasing values can reach
    // other objects or this one.
    Script_FreeProperties(engine, obj, dropped);
}

// ---------------------------------------------------------------------------
// Default class operations

int Script_DefaultGet(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    Found found;
    // A deleted entry reads as absent, and the 0 lets Script_GetProperty go on to the prototype.
    if (!read_entry(engine, obj, atom, &found) || (found.attributes & SCRIPT_ATTR_DELETED)) {
        if (out)
            *out = Script_Undefined();
        return 0;
    }
    return Script_ReadHeldValue(ctx, obj, atom, found.value, out);
}

// Turns a value read from the table into one the caller owns. It answers 1 even when an installer
// fails: the property exists, so the search must not go on to the prototype, and the value reads
// as undefined.
int Script_ReadHeldValue(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue value, ScriptValue *out)
{
    if (value.type == SCRIPT_DELAYED) {
        // The installer makes the real value and stores it in the property.
        void *record = value.extra;
        // The record behind a delayed value begins with the installer's function pointer; whatever
        // follows belongs to the installer, which is given the record itself.
        ScriptInstaller installer = record ? *(ScriptInstaller *)record : nullptr;
        if (!installer || !installer(ctx, obj, atom, record, &value))
            value = Script_Undefined();
        // The installer's result already carries a reference: it passes to the caller, or is
        // released when no value was asked for.
        if (out)
            *out = value;
        else
            Script_ReleaseValue(&value);
        return 1;
    }
    if (out)
        Script_CopyValue(&value, out);
    return 1;
}

int Script_PutProperty(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value,
                       uint32_t attributes)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue copy;
    // The copy is made before anything is replaced, so storing a property's own current value back
    // into it cannot free that value midway. The caller keeps its reference; the copy belongs to
    // the table or is released on failure.
    Script_CopyValue(value, &copy);
    if (copy.type == SCRIPT_OBJECT)
        Script_NoteReference(engine, obj, nullptr, copy.index);
    // A dense array keeps a number length in its record; any other length
    // makes it sparse first.
    if (atom == engine->atoms[SCRIPT_ATOM_LENGTH] && Elements_IsDense(engine, obj)) {
        if (Script_IsNumber(copy) && Elements_SetLength(engine, obj, &copy))
            return 1;
        if (!Elements_MakeSparse(ctx, obj)) {
            Script_ReleaseValue(&copy);
            return 0;
        }
    }
    Store store = {&copy, attributes, Script_Undefined()};
    if (Script_UpdateEntry(engine, obj, atom, store_value, &store)) {
        // Released after the new value is in place, so whatever the release sets off sees the
        // property already updated.
        Script_ReleaseValue(&store.old);
        return 1;
    }
    // An index entry on a dense array: its elements become entries first.
    if (Elements_DenseIndex(engine, obj, atom) != ARRAY_NOT_INDEX && !Elements_MakeSparse(ctx, obj)) {
        Script_ReleaseValue(&copy);
        return 0;
    }
    ScriptPropertyEntry data;
    std::memset(&data, 0, sizeof data);
    data.object = obj;
    data.atom = atom;
    data.attributes = attributes;
    data.value = copy;
    // This reference is meant for the entry, which gives it back in Script_FreeProperties. If both
    // attempts to add fail, it is dropped below.
    Atom_AddRef(atom, 1);
    if (Script_AddPropertyEntry(engine, obj, &data))
        return 1;
    // One young collection may free a slot, and then the add is tried once more from the start. An
    // array at its entry limit takes the same path and also ends in out of memory.
    Script_Collect(engine, SCRIPT_COLLECT_YOUNG);
    if (Script_AddPropertyEntry(engine, obj, &data))
        return 1;
    Script_ReleaseValue(&copy);
    Atom_AddRef(atom, -1);
    Script_SetOutOfMemory(ctx);
    return 0;
}

int Script_DefaultIsReadOnly(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out)
{
    Found found;
    // SCRIPT_NOT_HELD tells Script_GetPropertyFlags to look further along the chain. When an entry
    // is found, *out carries the read-only bit alone and no other attribute.
    if (!read_entry(engine_of(ctx), obj, atom, &found))
        return SCRIPT_NOT_HELD;
    if (out)
        *out = found.attributes & SCRIPT_ATTR_READ_ONLY;
    return SCRIPT_OK;
}

int Script_DefaultHasOwn(ScriptContextHandle ctx, int32_t obj, Atom atom, int)
{
    Found found;
    return read_entry(engine_of(ctx), obj, atom, &found) && !(found.attributes & SCRIPT_ATTR_DELETED);
}

int Script_DefaultDelete(ScriptContextHandle ctx, int32_t obj, Atom atom)
{
    Removal removal = {1, Script_Undefined()};
    Script_UpdateEntry(engine_of(ctx), obj, atom, remove_value, &removal);
    // Released here and not in remove_value, which works on an entry in place where nothing may
    // allocate or free.
    Script_ReleaseValue(&removal.old);
    return removal.answer;
}

int Script_DefaultApply(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptUpdateFn callback,
                        void *argument1, void *argument2)
{
    // Starts as SCRIPT_NOT_HELD, because apply_update does not run for a name without an entry.
    Application a = {callback, argument1, argument2, SCRIPT_NOT_HELD};
    Script_UpdateEntry(engine_of(ctx), obj, atom, apply_update, &a);
    return a.answer;
}

// Starts the call of one conversion method and does not wait for its result: SCRIPT_CALL_STARTED
// means that the call was set up on the context's stack. Phase 0 tries the method the hint
// prefers, phase 1 the other one.
int Script_DefaultToPrimitive(ScriptContextHandle ctx, int32_t obj, int32_t hint, int32_t phase)
{
    // Locked for the whole function, because the address of the context's own stack is passed to
    // Script_Call.
    ScriptContext *context = (ScriptContext *)Heap_Lock(ctx);
    ScriptEngine *engine = context->engine;
    if (hint == SCRIPT_HINT_NONE)
        hint = SCRIPT_HINT_NUMBER;
    // String hint: toString first; number hint: valueOf first.
    bool to_string = (hint == SCRIPT_HINT_STRING) == (phase == 0);
    Atom name = engine->atoms[to_string ? SCRIPT_ATOM_TO_STRING : SCRIPT_ATOM_VALUE_OF];
    ScriptValue method;
    Script_GetProperty(ctx, obj, name, &method);
    int answer;
    // Tested before the method is looked at, since a read that raised an exception would otherwise
    // pass for an object that lacks the method.
    if (context->flags & (SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT))
        answer = SCRIPT_FAILED;
    else if (!Script_IsCallable(&method))
        answer = SCRIPT_NOT_HELD;
    else
        answer = Script_Call(ctx, obj, method.index, &context->frame.stack) ? SCRIPT_CALL_STARTED
                                                                             : SCRIPT_FAILED;
    Script_ReleaseValue(&method);
    Heap_Unlock(ctx);
    return answer;
}

// Gives the next listed name of one object, with a reference the caller must drop. The iterator's
// position is the id of the entry listed last, or 0 before the first.
int Script_DefaultEnumerate(ScriptContextHandle ctx, int32_t obj, ScriptIterator *iterator, Atom *out)
{
    ScriptContext *context = (ScriptContext *)ctx->block;
    ScriptEngine *engine = context->engine;
    // A context without a realm has no options, so hidden entries are skipped as they are in a
    // realm without the compat option.
    uint32_t options = context->realm ? ((ScriptRealm *)context->realm->block)->options : 0;
    uint32_t skip = (options & SCRIPT_REALM_COMPAT) ? SCRIPT_ATTR_DELETED
                                                    : (SCRIPT_ATTR_DELETED | SCRIPT_ATTR_HIDDEN);
    int32_t id;
    if (iterator->position) {
        HeapHandle page;
        // Works even if that entry was deleted since the last call, because deletion leaves it on
        // the chain.
        id = ((ListLinks *)lock_slot(engine, iterator->position, &page))->next;
        Heap_Unlock(page);
    } else {
        ScriptObject *record = Script_LockObject(engine, obj);
        if (!record)
            return SCRIPT_NOT_HELD;
        id = record->first_property;
        Script_UnlockObject(engine, obj);
    }
    while (id) {
        HeapHandle page;
        char *slot = lock_slot(engine, id, &page);
        const ScriptEntryRecord *e = data_of(engine, slot);
        bool listed = !(e->attributes & skip);
        Atom atom = e->atom;
        int32_t next = ((ListLinks *)slot)->next;
        Heap_Unlock(page);
        if (listed) {
            Atom_AddRef(atom, 1);
            *out = atom;
            iterator->position = id;
            return SCRIPT_OK;
        }
        id = next;
    }
    return SCRIPT_NOT_HELD;
}

// ---------------------------------------------------------------------------
// Objects and the prototype chain

int32_t Script_NewObjectFrom(ScriptContextHandle ctx, int32_t holder, int32_t generation)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptObject *record = Script_LockObject(engine, holder);
    // Stays 0, an object without a prototype, when the holder has no record or no realm handle in
    // its internal value.
    int32_t prototype = 0;
    if (record) {
        if (record->internal.type == SCRIPT_PRIVATE && record->internal.handle)
            prototype = ((ScriptRealm *)record->internal.handle->block)->prototypes[SCRIPT_PROTO_OBJECT];
        Script_UnlockObject(engine, holder);
    }
    int32_t obj = Script_NewObject(ctx, generation);
    if (!obj)
        return 0;
    Script_SetClass(engine, obj, &ScriptObjectClass);
    Script_SetPrototype(engine, obj, prototype);
    return obj;
}

// Asks each object of the chain through its own class, so classes with other storage take part.
// Any answer but 1 moves on to the prototype. The walk ends only at prototype 0, so chains must be
// free of cycles.
int Script_GetProperty(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    for (int32_t at = obj; at; at = prototype_of(engine, at)) {
        const ScriptClass *cls = Script_ObjectClass(engine, at);
        if (cls && cls->get && cls->get(ctx, at, atom, out) == 1)
            return 1;
    }
    if (out)
        *out = Script_Undefined();
    return 0;
}

// Script_GetProperty with a name reference the call owns (null: out of
// memory, undefined read).
static int get_owned_name(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    if (!atom) {
        if (out)
            *out = Script_Undefined();
        return 0;
    }
    int answer = Script_GetProperty(ctx, obj, atom, out);
    Atom_AddRef(atom, -1);
    return answer;
}

// Running out of memory for the name reads as undefined and raises nothing here, unlike in the
// assigning functions, which enter out of memory.
int Script_GetPropertyByName(ScriptContextHandle ctx, int32_t obj, const char *text, int32_t length,
                             ScriptValue *out)
{
    return get_owned_name(ctx, obj, Atom_Intern(text, length, 0), out);
}

int Script_GetElement(ScriptContextHandle ctx, int32_t obj, int32_t index, ScriptValue *out)
{
    return get_owned_name(ctx, obj, element_atom(ctx, index), out);
}

int Script_GetPropertyFlags(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out)
{
    ScriptEngine *engine = engine_of(ctx);
    for (int32_t at = obj; at; at = prototype_of(engine, at)) {
        const ScriptClass *cls = Script_ObjectClass(engine, at);
        if (!cls || !cls->attributes)
            continue;
        uint32_t attributes = 0;
        int answer = cls->attributes(ctx, at, atom, &attributes);
        if (answer == SCRIPT_NOT_HELD)
            continue;
        // The own mark is true only for the object the search began with, so it is cleared when a
        // prototype supplied the answer.
        if (at != obj)
            attributes &= ~SCRIPT_ATTR_OWN;
        *out = attributes;
        return answer;
    }
    *out = 0;
    // A name held nowhere has no attributes, which lets Script_Assign create it.
    return SCRIPT_OK;
}

// The assignment a script makes: it honours a read-only mark found anywhere on the chain, yet
// always writes to obj itself and never to the prototype that holds the name.
int Script_Assign(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value)
{
    uint32_t attributes = 0;
    if (Script_GetPropertyFlags(ctx, obj, atom, &attributes) != SCRIPT_OK)
        return 0;
    // Ignored silently: the answer 1 means no error, not that the value was stored.
    if (attributes & SCRIPT_ATTR_READ_ONLY)
        return 1;
    const ScriptClass *cls = Script_ObjectClass(engine_of(ctx), obj);
    if (!cls || !cls->put)
        return 0;
    // Only the own bit is passed on, so the other attributes of an inherited property are not
    // copied to the new one.
    return cls->put(ctx, obj, atom, value, attributes & SCRIPT_ATTR_OWN);
}

int Script_AssignByName(ScriptContextHandle ctx, int32_t obj, const char *text, int32_t length,
                        const ScriptValue *value)
{
    Atom atom = intern_or_fail(ctx, text, length);
    if (!atom)
        return 0;
    int answer = Script_Assign(ctx, obj, atom, value);
    Atom_AddRef(atom, -1);
    return answer;
}

int Script_AssignElement(ScriptContextHandle ctx, int32_t obj, int32_t index, const ScriptValue *value)
{
    Atom atom = element_atom(ctx, index);
    if (!atom) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    int answer = Script_Assign(ctx, obj, atom, value);
    Atom_AddRef(atom, -1);
    return answer;
}

int Script_AssignStringElement(ScriptContextHandle ctx, int32_t obj, int32_t index, const char *bytes,
                               int32_t length)
{
    ScriptString s = Script_NewString(bytes, length);
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    ScriptValue value = Script_StringValue(s);
    int answer = Script_AssignElement(ctx, obj, index, &value);
    // The put took its own copy, so the reference from Script_NewString is dropped whether or not
    // it succeeded.
    Script_ReleaseValue(&value);
    return answer;
}

// Writes through the class without the read-only test and chain walk of Script_Assign, so it can
// also set properties that scripts may not change.
int Script_ClassPut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value,
                    uint32_t attributes)
{
    const ScriptClass *cls = Script_ObjectClass(engine_of(ctx), obj);
    return cls && cls->put ? cls->put(ctx, obj, atom, value, attributes) : 0;
}

int Script_ClassPutByName(ScriptContextHandle ctx, int32_t obj, const char *text, int32_t length,
                          const ScriptValue *value)
{
    Atom atom = intern_or_fail(ctx, text, length);
    if (!atom)
        return 0;
    // A property newly made with this attribute is ignored by later Script_Assign calls where the
    // class reports its read-only bit.
    int answer = Script_ClassPut(ctx, obj, atom, value, SCRIPT_ATTR_READ_ONLY);
    Atom_AddRef(atom, -1);
    return answer;
}

// Writes to the property table directly, bypassing the class's own put operation, with the
// attributes given by the caller.
int Script_PutPropertyByName(ScriptContextHandle ctx, int32_t obj, const char *text, int32_t length,
                             const ScriptValue *value, uint32_t attributes)
{
    Atom atom = intern_or_fail(ctx, text, length);
    if (!atom)
        return 0;
    int answer = Script_PutProperty(ctx, obj, atom, value, attributes);
    Atom_AddRef(atom, -1);
    return answer;
}

int Script_PutStringProperty(ScriptContextHandle ctx, int32_t obj, const char *name,
                             int32_t name_length, const char *bytes, int32_t length,
                             uint32_t attributes)
{
    ScriptString s = Script_NewString(bytes, length);
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    ScriptValue value = Script_StringValue(s);
    int answer = Script_PutPropertyByName(ctx, obj, name, name_length, &value, attributes);
    Script_ReleaseValue(&value);
    return answer;
}

int Script_HasProperty(ScriptContextHandle ctx, int32_t obj, Atom atom)
{
    ScriptEngine *engine = engine_of(ctx);
    for (int32_t at = obj; at; at = prototype_of(engine, at)) {
        const ScriptClass *cls = Script_ObjectClass(engine, at);
        // Deleted entries do not count as held, so a name deleted on a near object is still found
        // on a prototype that has it.
        if (cls && cls->has_own && cls->has_own(ctx, at, atom, 0) == 1)
            return 1;
    }
    return 0;
}

int Script_DeleteElement(ScriptContextHandle ctx, int32_t obj, int32_t index)
{
    Atom atom = element_atom(ctx, index);
    if (!atom)
        return 1;
    const ScriptClass *cls = Script_ObjectClass(engine_of(ctx), obj);
    // Only the object itself is asked, not its prototypes. A class without a delete operation
    // answers 1, as does deleting a name that is not held.
    int answer = cls && cls->remove ? cls->remove(ctx, obj, atom) : 1;
    Atom_AddRef(atom, -1);
    return answer;
}

// Lists the names of an object and then of its prototypes, one per call. The iterator holds the
// object being listed and the position in it; the caller sets it to start and 0, and object 0
// means the end.
int Script_EnumerateChain(ScriptContextHandle ctx, int32_t start, ScriptIterator *iterator, Atom *out)
{
    ScriptEngine *engine = engine_of(ctx);
    while (iterator->object) {
        int32_t current = iterator->object;
        const ScriptClass *cls = Script_ObjectClass(engine, current);
        int answer = cls && cls->enumerate ? cls->enumerate(ctx, current, iterator, out)
                                           : SCRIPT_NOT_HELD;
        if (answer == SCRIPT_NOT_HELD) {
            iterator->object = prototype_of(engine, current);
            // A position is an entry id of the object just finished and would be wrong for the
            // next one.
            iterator->position = 0;
            continue;
        }
        // Names of the start object cannot be hidden by a nearer one, so they skip the check
        // below.
        if (answer != SCRIPT_OK || current == start)
            return answer;
        // A nearer object holding the same name hides this one.
        bool hidden = false;
        // Checks every object between start and the current one. If start holds x and its
        // prototype x and y, the calls give x once and then y. An own entry that is not listed
        // still hides the name, unless it is deleted.
        for (int32_t at = start; at && at != current && !hidden; at = prototype_of(engine, at)) {
            const ScriptClass *near = Script_ObjectClass(engine, at);
            hidden = near && near->has_own && near->has_own(ctx, at, *out, 0) == 1;
        }
        if (!hidden)
            return SCRIPT_OK;
        // The name came with a reference, which is given back before the search goes on. The
        // iterator already rests on this entry, so the next round continues after it.
        Atom_AddRef(*out, -1);
        *out = nullptr;
    }
    return SCRIPT_NOT_HELD;
}

// ---------------------------------------------------------------------------
// Conversion

const char *Script_TypeName(const ScriptValue *value)
{
    // The name the typeof operator gives: null is "object", while an object may get another name
    // from its class. Engine-internal types fall through to "undefined".
    if (Script_IsNumber(*value))
        return "number";
    switch (value->type) {
    case SCRIPT_UNDEFINED: return "undefined";
    case SCRIPT_BOOLEAN: return "boolean";
    case SCRIPT_STRING: return "string";
    case SCRIPT_NULL: return "object";
    case SCRIPT_OBJECT: {
        const ScriptClass *cls = Script_ObjectClass(value->engine, value->index);
        return cls && cls->type_name ? cls->type_name(value->engine, value->index) : "object";
    }
    default: return "undefined";
    }
}

// Gives the index of an object for the value, or 0 with an error entered on the context for
// undefined, null and types that cannot be wrapped. An object is returned as itself with one more
// reference, which the caller has to release.
int32_t Script_ToObject(ScriptContextHandle ctx, int32_t holder, int32_t generation,
                        const ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t type = value->type;
    if (type == SCRIPT_OBJECT) {
        Script_RefObject(engine, value->index, 1);
        return value->index;
    }
    if (type == SCRIPT_UNDEFINED || type == SCRIPT_NULL) {
        Script_ThrowFormat(ctx, SCRIPT_TYPE_ERROR, "%s cannot be converted to an object.",
                           Script_TypeName(value));
        return 0;
    }
    if (!Script_IsNumber(*value) && type != SCRIPT_BOOLEAN && type != SCRIPT_STRING) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    if (!engine->make_wrapper) {
        // No wrapper classes are registered yet.
        Script_ThrowFormat(ctx, SCRIPT_TYPE_ERROR, "%s cannot be converted to an object.",
                           Script_TypeName(value));
        return 0;
    }
    // Numbers, booleans and strings arrive here; holder and generation are passed through for the
    // wrapper to be created with.
    return engine->make_wrapper(ctx, holder, generation, value);
}
