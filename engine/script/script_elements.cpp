// script_elements.cpp: the element blocks of dense arrays and their
// conversion to property entries.
#include "script_elements.h"

#include <cstring>

#include "script_array.h"
#include "script_numbers.h"
#include "script_objects.h"
#include "script_strings.h"

namespace {

// Stores the elements of a dense array in one heap block per object: a header with count, live and
// capacity, then slots that each hold a double, a tagged value or a hole. Values enter through
// to_slot and leave through from_slot, and reserve makes the room. Between calls, count ends just
// past the last live slot and live is the number of slots that are not holes. The array's length
// is kept apart, in the object's internal value, and element changes do not update it. What the
// block cannot hold is refused, or moves with everything else into property entries through
// Elements_MakeSparse.
constexpr int64_t HEADER_BYTES = (int64_t)sizeof(ScriptElementBlock);
constexpr int64_t SLOT_BYTES = (int64_t)sizeof(ScriptElementSlot);

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

// The block of obj, or null (no block, or no object).
HeapHandle block_of(const ScriptEngine *engine, int32_t obj)
{
    const ScriptObject *record = Script_PeekObject(engine, obj);
    return record ? record->elements : nullptr;
}

// Only changes the record's pointer: a block that was there before stays the caller's to free.
// Without a record nothing is stored.
void set_block(ScriptEngine *engine, int32_t obj, HeapHandle block)
{
    ScriptObject *record = Script_LockObject(engine, obj);
    if (!record)
        return;
    record->elements = block;
    Script_UnlockObject(engine, obj);
}

// The block's data where it lies: only for code that allocates nothing
// before it is done with it.
ScriptElementBlock *data_of(HeapHandle block) { return (ScriptElementBlock *)block->block; }

// The payload is merged without a mask, so it must stay below the tag bits or it would change the
// kind. to_slot tests string addresses for this first.
ScriptElementSlot tagged(uint64_t kind, uint64_t payload)
{
    return ((SCRIPT_ELEMENT_TAG + kind) << SCRIPT_ELEMENT_TAG_SHIFT) | payload;
}

// The slot of a value (its references pass to the slot) -> true, or false
// for a value the block does not keep: a type it has no form for, a double
// in the tagged range (a NaN's bits), a string handle past 48 bits.
bool to_slot(const ScriptValue *v, ScriptElementSlot *out)
{
    // The low 32 bits of a typed slot, under the type number in the bits above. Integer 7 gives
    // word 7; -1 gives 0xFFFFFFFF, which from_slot casts back to -1. Types that are a value by
    // themselves, such as undefined or NaN, leave it 0.
    uint32_t word = 0;
    switch (v->type) {
    case SCRIPT_DOUBLE: {
        uint64_t bits;
        std::memcpy(&bits, &v->number, sizeof bits);
        if (!Elements_SlotIsDouble(bits))
            return false;
        *out = bits;
        return true;
    }
    case SCRIPT_STRING: {
        uint64_t address = (uint64_t)(uintptr_t)v->string;
        if (address & ~SCRIPT_ELEMENT_PAYLOAD_MASK)
            return false;
        *out = tagged(SCRIPT_ELEMENT_KIND_STRING, address);
        return true;
    }
    case SCRIPT_INT:
    case SCRIPT_BOOLEAN: word = (uint32_t)v->integer; break;
    case SCRIPT_OBJECT: word = (uint32_t)v->index; break;
    case SCRIPT_NAN:
    case SCRIPT_INFINITY:
    case SCRIPT_NEG_INFINITY:
    case SCRIPT_NEG_ZERO:
    case SCRIPT_UNDEFINED:
    case SCRIPT_NULL: break;
    default: return false;
    }
    *out = tagged(SCRIPT_ELEMENT_KIND_TYPED, (uint64_t)(uint32_t)v->type << 32 | word);
    return true;
}

// A trial run of to_slot, so that Elements_Put can refuse a value before it grows the block or
// takes a reference.
bool storable(const ScriptValue *v)
{
    ScriptElementSlot unused;
    return to_slot(v, &unused);
}

// Only meaningful for a slot that is_string accepts: any other slot would yield a pointer made of
// unrelated bits.
ScriptString slot_string(ScriptElementSlot s)
{
    return (ScriptString)(uintptr_t)(s & SCRIPT_ELEMENT_PAYLOAD_MASK);
}

// The value of a live slot, no references taken.
ScriptValue from_slot(ScriptEngine *engine, ScriptElementSlot s)
{
    ScriptValue v = Script_Undefined();
    if (Elements_SlotIsDouble(s)) {
        v.type = SCRIPT_DOUBLE;
        std::memcpy(&v.number, &s, sizeof v.number);
        return v;
    }
    if (Elements_SlotKind(s) == SCRIPT_ELEMENT_KIND_STRING)
        return Script_StringValue(slot_string(s));
    int32_t type = Elements_SlotType(s);
    // The slot holds no more than the object's index, so the full value is built again through the
    // engine.
    if (type == SCRIPT_OBJECT)
        return Script_ObjectValue(engine, (int32_t)(uint32_t)s);
    v.type = type;
    v.integer = (int32_t)(uint32_t)s;
    return v;
}

bool is_string(ScriptElementSlot s)
{
    return !Elements_SlotIsDouble(s) && Elements_SlotKind(s) == SCRIPT_ELEMENT_KIND_STRING;
}

// Strings are the only slots that own a counted reference; others are just overwritten. live and
// count are not touched, so the caller adjusts them.
void release_slot(ScriptElementSlot *s)
{
    if (is_string(*s) && slot_string(*s))
        Script_ReleaseString(slot_string(*s), -1);
    *s = SCRIPT_ELEMENT_HOLE;
}

ScriptElementSlot hole() { return SCRIPT_ELEMENT_HOLE; }

// Lowers count past the trailing holes.
void trim(ScriptElementBlock *b)
{
    // Holes are not part of live, so only count moves, and the capacity is kept for later growth.
    // Slots [5, hole, hole] go from count 3 to count 1.
    ScriptElementSlot *slots = Elements_Slots(b);
    while (b->count > 0 && slots[b->count - 1] == SCRIPT_ELEMENT_HOLE)
        b->count--;
}

// Whether a dense array of count slots and live values may grow to hold
// index i as one more live value.
bool may_reach(int64_t count, int64_t live, uint32_t i)
{
    if ((int64_t)i < count)
        return true;
    // Bounds the wasted space by the number of real values. With 10 live values, writing index 30
    // would leave 30 - 10 = 20 holes, which passes only if 20 is at most 10 plus the slack.
    int64_t holes = (int64_t)i - live;  // i + 1 slots, live + 1 of them values
    return holes <= live + SCRIPT_ELEMENT_HOLE_SLACK;
}

// Makes room for `count` slots (count above the block's) -> the block, or
// null: FAILED with the context out of memory or past the size bound.
HeapHandle reserve(ScriptContextHandle ctx, int32_t obj, int64_t count)
{
    ScriptEngine *engine = engine_of(ctx);
    if (count > Script_ArrayEntryLimit()) {
        Script_NoteSizeBound(SCRIPT_BOUND_ARRAY);
        Script_SetOutOfMemory(ctx);
        return nullptr;
    }
    HeapHandle block = block_of(engine, obj);
    int64_t capacity = block ? data_of(block)->capacity : 0;
    if (count <= capacity)
        return block;
    // Doubling keeps repeated appends cheap, and a far index gets exactly what it needs: from
    // capacity 8, a count of 9 asks for 16 and a count of 40 asks for 40.
    int64_t wanted = capacity ? capacity * 2 : SCRIPT_ELEMENT_FIRST_CAPACITY;
    if (wanted < count)
        wanted = count;
    // Doubling may overshoot the limit although count itself was checked against it, so the exact
    // count is used instead.
    if (wanted > Script_ArrayEntryLimit())
        wanted = count;
    int64_t bytes = HEADER_BYTES + wanted * SLOT_BYTES;
    if (bytes > HEAP_MAX_REQUEST) {
        Script_SetOutOfMemory(ctx);
        return nullptr;
    }
    // The first failure leads to a young collection and one more try; only a second failure marks
    // the context out of memory. The block is looked up anew on each try because the collection
    // runs in between.
    for (int attempt = 0; attempt < 2; attempt++) {
        if (attempt)
            Script_Collect(engine, SCRIPT_COLLECT_YOUNG);
        block = block_of(engine, obj);
        if (block) {
            if (Heap_ResizeHandle(block, bytes)) {
                ScriptElementBlock *b = data_of(block);
                // Capacity comes from the size the heap really gave, so any excess over the
                // request becomes usable slots.
                b->capacity = (int32_t)((Heap_HandleSize(block) - HEADER_BYTES) / SLOT_BYTES);
                return block;
            }
            continue;
        }
        block = Heap_AllocHandle(bytes, 0);
        if (block) {
            ScriptElementBlock *b = data_of(block);
            b->count = b->live = b->spare = 0;  // slots are written before they count
            b->capacity = (int32_t)((Heap_HandleSize(block) - HEADER_BYTES) / SLOT_BYTES);
            set_block(engine, obj, block);
            return block;
        }
    }
    Script_SetOutOfMemory(ctx);
    return nullptr;
}

}  // namespace

uint32_t Elements_Index(Atom atom)
{
    return Array_Index(Atom_Text(atom), Atom_Length(atom));
}

// From here on the length lives in the internal value, starting at 0, until Elements_MakeSparse
// turns it into an entry. No block is made; the first stored element does that.
void Elements_SetDense(ScriptEngine *engine, int32_t obj)
{
    ScriptObject *record = Script_LockObject(engine, obj);
    if (!record)
        return;
    record->flags |= SCRIPT_OBJ_DENSE;
    record->internal = Script_Int(0);
    Script_UnlockObject(engine, obj);
}

// An answer of 0 means the object has no dense length, and *out is then left as it was.
int Elements_GetLength(const ScriptEngine *engine, int32_t obj, ScriptValue *out)
{
    const ScriptObject *record = Script_PeekObject(engine, obj);
    if (!record || !(record->flags & SCRIPT_OBJ_DENSE))
        return 0;
    *out = record->internal;
    return 1;
}

// Stores the length as given: it does not test it with Elements_LengthSound, and elements past it
// stay until Elements_Truncate removes them. Returns 0 for a sparse object, whose length is an
// ordinary entry.
int Elements_SetLength(ScriptEngine *engine, int32_t obj, const ScriptValue *length)
{
    ScriptObject *record = Script_LockObject(engine, obj);
    if (!record)
        return 0;
    bool dense = (record->flags & SCRIPT_OBJ_DENSE) != 0;
    if (dense)
        record->internal = *length;
    Script_UnlockObject(engine, obj);
    return dense;
}

bool Elements_LengthSound(const ScriptValue *length)
{
    if (!Script_IsNumber(*length))
        return false;
    double n = Script_NumberToDouble(length);
    // The range tests must come before the cast, since converting a double outside the range of
    // uint32_t is undefined. NaN already fails the first test. 3.0 passes, while 2.5 becomes 2 and
    // fails the comparison.
    return n >= 0 && n <= (double)ARRAY_NOT_INDEX && n == (double)(uint32_t)n;
}

bool Elements_IsDense(const ScriptEngine *engine, int32_t obj)
{
    const ScriptObject *record = Script_PeekObject(engine, obj);
    return record && (record->flags & SCRIPT_OBJ_DENSE);
}

// A sparse object gives ARRAY_NOT_INDEX whatever the atom's text is, so a caller needs one test to
// know whether the block applies.
uint32_t Elements_DenseIndex(const ScriptEngine *engine, int32_t obj, Atom atom)
{
    return Elements_IsDense(engine, obj) ? Elements_Index(atom) : ARRAY_NOT_INDEX;
}

// The value is borrowed: no reference is taken, so it holds only while the slot does, and a caller
// that keeps it must copy it. A hole or an index past count gives 0 with undefined in *out.
int Elements_Peek(ScriptEngine *engine, int32_t obj, uint32_t i, ScriptValue *out)
{
    *out = Script_Undefined();
    HeapHandle block = block_of(engine, obj);
    if (!block)
        return 0;
    ScriptElementBlock *b = data_of(block);
    if ((int64_t)i >= b->count)
        return 0;
    const ScriptElementSlot &s = Elements_Slots(b)[i];
    if (s == SCRIPT_ELEMENT_HOLE)
        return 0;
    *out = from_slot(engine, s);
    return 1;
}

// Stricter than Elements_Get: the object must be of the array class and dense. On 0 it leaves *out
// alone, and on 1 the caller owns a reference.
int Elements_GetOwn(ScriptEngine *engine, int32_t obj, uint32_t i, ScriptValue *out)
{
    const ScriptObject *record = Script_PeekObject(engine, obj);
    if (!record || record->cls != &ScriptArrayClass || !(record->flags & SCRIPT_OBJ_DENSE) || !record->elements)
        return 0;
    ScriptElementBlock *b = data_of(record->elements);
    if ((int64_t)i >= b->count || Elements_Slots(b)[i] == SCRIPT_ELEMENT_HOLE)
        return 0;
    ScriptValue v = from_slot(engine, Elements_Slots(b)[i]);
    Script_CopyValue(&v, out);
    return 1;
}

// With a null `out` this only tells whether the element exists. Otherwise the caller gets its own
// reference, or undefined for a hole.
int Elements_Get(ScriptEngine *engine, int32_t obj, uint32_t i, ScriptValue *out)
{
    ScriptValue v;
    int held = Elements_Peek(engine, obj, i, &v);
    if (out) {
        if (held)
            Script_CopyValue(&v, out);
        else
            *out = Script_Undefined();
    }
    return held;
}

// Both refusals come before anything changes, so on ELEMENTS_REFUSED the array is as it was and
// the caller can store the value another way. Growth can still fail, but it happens before the
// copy takes a reference.
int Elements_Put(ScriptContextHandle ctx, int32_t obj, uint32_t i, const ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    if (!storable(value))
        return ELEMENTS_REFUSED;
    HeapHandle block = block_of(engine, obj);
    int64_t count = block ? data_of(block)->count : 0;
    int64_t live = block ? data_of(block)->live : 0;
    if (!may_reach(count, live, i))
        return ELEMENTS_REFUSED;
    if ((int64_t)i >= count) {
        // Raises the capacity only; count moves further down, once the new slots have been
        // written.
        block = reserve(ctx, obj, (int64_t)i + 1);
        if (!block)
            return ELEMENTS_FAILED;
    }
    ScriptValue copy;
    Script_CopyValue(value, &copy);
    if (copy.type == SCRIPT_OBJECT)
        Script_NoteReference(engine, obj, nullptr, copy.index);
    // From here nothing allocates: the block is used where it lies.
    ScriptElementBlock *b = data_of(block);
    ScriptElementSlot *slots = Elements_Slots(b);
    // Slots past count hold leftover bits, so the gap must be made holes before count covers it.
    // With count 3 and index 6, slots 3 to 5 become holes, slot 6 takes the value and count
    // becomes 7.
    for (int64_t k = b->count; k < (int64_t)i; k++)
        slots[k] = hole();
    if ((int64_t)i >= b->count) {
        slots[i] = hole();
        b->count = (int32_t)i + 1;
    }
    // The old value is released only after the new one is in place. Storing the same string again
    // is fine too, because the copy already holds its own reference.
    ScriptElementSlot old = slots[i];
    to_slot(&copy, &slots[i]);
    if (old == SCRIPT_ELEMENT_HOLE)
        b->live++;
    else
        release_slot(&old);
    return ELEMENTS_STORED;
}

void Elements_Delete(ScriptEngine *engine, int32_t obj, uint32_t i)
{
    HeapHandle block = block_of(engine, obj);
    if (!block)
        return;
    ScriptElementBlock *b = data_of(block);
    if ((int64_t)i >= b->count)
        return;
    ScriptElementSlot *s = &Elements_Slots(b)[i];
    if (*s == SCRIPT_ELEMENT_HOLE)
        return;
    // The slot is emptied and the counts corrected before the string is released, so the block is
    // consistent by then.
    ScriptElementSlot old = *s;
    *s = hole();
    b->live--;
    // Deleting the last element can uncover earlier holes: removing index 3 of [1, hole, hole, 4]
    // drops count from 4 to 1.
    trim(b);
    release_slot(&old);
}

// Drops the elements from `length` up and leaves the array's stored length to Elements_SetLength.
// A length at or past count has nothing to remove.
void Elements_Truncate(ScriptEngine *engine, int32_t obj, uint32_t length)
{
    HeapHandle block = block_of(engine, obj);
    if (!block)
        return;
    ScriptElementBlock *b = data_of(block);
    if ((int64_t)length >= b->count)
        return;
    if (length == 0) {
        // Detached first, so the object never points at a block that is being freed.
        set_block(engine, obj, nullptr);
        Elements_FreeBlock(block);
        return;
    }
    // Released from the end, each slot made a hole first, so the block
    // stays whole while strings are released.
    Heap_Lock(block);
    ScriptElementSlot *slots = Elements_Slots(b);
    while (b->count > (int32_t)length) {
        ScriptElementSlot old = slots[b->count - 1];
        slots[b->count - 1] = hole();
        b->count--;
        if (old != SCRIPT_ELEMENT_HOLE) {
            b->live--;
            release_slot(&old);
        }
    }
    // The cut may end on a hole: [1, hole, 3] cut to 2 slots ends with count 1.
    trim(b);
    Heap_Unlock(block);
}

// Swaps raw slots, so references move with them and live stays the same. A hole takes part like a
// value, which lets a sort move holes around.
int Elements_Exchange(ScriptContextHandle ctx, int32_t obj, uint32_t a, uint32_t b)
{
    ScriptEngine *engine = engine_of(ctx);
    if (a == b)
        return ELEMENTS_STORED;
    uint32_t low = a < b ? a : b, high = a < b ? b : a;
    HeapHandle block = block_of(engine, obj);
    int64_t count = block ? data_of(block)->count : 0;
    int64_t live = block ? data_of(block)->live : 0;
    if ((int64_t)high >= count) {
        // Both past the end: two holes. Else the low one's value moves out.
        if ((int64_t)low >= count || Elements_Slots(data_of(block))[low] == SCRIPT_ELEMENT_HOLE)
            return ELEMENTS_STORED;
        // The moving value is already in live, while may_reach counts it as a new one, hence live
        // - 1. With 3 live values and high 9 the result has 10 slots and 7 holes, and 9 - 2 gives
        // the same 7.
        if (!may_reach(count, live - 1, high))
            return ELEMENTS_REFUSED;
        block = reserve(ctx, obj, (int64_t)high + 1);
        if (!block)
            return ELEMENTS_FAILED;
        ScriptElementBlock *d = data_of(block);
        // Runs up to and including `high`, because the swap below reads that slot.
        for (int64_t k = d->count; k <= (int64_t)high; k++)
            Elements_Slots(d)[k] = hole();
        d->count = (int32_t)high + 1;
    }
    ScriptElementBlock *d = data_of(block);
    ScriptElementSlot *slots = Elements_Slots(d);
    ScriptElementSlot t = slots[a];
    slots[a] = slots[b];
    slots[b] = t;
    // The swap can leave a hole at the end: [hole, 7] becomes [7, hole], and count must fall to 1.
    trim(d);
    return ELEMENTS_STORED;
}

// Steps over holes and returns -1 when no value is left. Asking again from the result plus 1
// visits the live elements in index order.
int64_t Elements_NextLive(ScriptEngine *engine, int32_t obj, uint32_t from)
{
    HeapHandle block = block_of(engine, obj);
    if (!block)
        return -1;
    ScriptElementBlock *b = data_of(block);
    const ScriptElementSlot *slots = Elements_Slots(b);
    for (int64_t k = from; k < b->count; k++)
        if (slots[k] != SCRIPT_ELEMENT_HOLE)
            return k;
    return -1;
}

int Elements_Update(ScriptContextHandle ctx, int32_t obj, uint32_t i, ScriptUpdateFn callback, void *argument1,
                    void *argument2)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue v;
    if (!Elements_Peek(engine, obj, i, &v))
        return SCRIPT_NOT_HELD;
    // The callback changes the value in place, as it would an entry's.
    int answer = callback(&v, 0, argument1, argument2);
    // The slot still has its old bits here, so a callback that answers anything but SCRIPT_OK must
    // leave the value and its reference unchanged.
    if (answer != SCRIPT_OK)
        return answer;
    if (v.type == SCRIPT_OBJECT)
        Script_NoteReference(engine, obj, nullptr, v.index);
    // The block is looked up again because the callback ran in between. The old slot is
    // overwritten without a release: its reference went into v, and the callback dealt with it.
    if (to_slot(&v, &Elements_Slots(data_of(block_of(engine, obj)))[i]))
        return answer;
    // A value the block does not keep: the element becomes an entry.
    ScriptValue undefined = Script_Undefined();
    // The slot's old bits may name a string the callback has released, so they are replaced before
    // Elements_MakeSparse copies the elements. The real value then overwrites that undefined
    // entry.
    to_slot(&undefined, &Elements_Slots(data_of(block_of(engine, obj)))[i]);
    Atom atom = Script_IndexAtom(engine, i);
    // The conversion must come first: only a sparse object keeps its index properties as entries.
    int ok = atom && Elements_MakeSparse(ctx, obj) && Script_PutProperty(ctx, obj, atom, &v, 0);
    if (atom)
        Atom_AddRef(atom, -1);
    Script_ReleaseValue(&v);
    if (!atom)
        Script_SetOutOfMemory(ctx);
    return ok ? answer : SCRIPT_FAILED;
}

// Copies first and switches last: the block stays attached until every entry exists, so a failure
// can drop the new entries and leave the array dense. Slots [5, hole, 8] with length 3 become
// entries 0, 2 and length. Returns 1 also when there is nothing to convert.
int Elements_MakeSparse(ScriptContextHandle ctx, int32_t obj)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptObject *record = Script_LockObject(engine, obj);
    if (!record)
        return 1;
    bool dense = (record->flags & SCRIPT_OBJ_DENSE) != 0;
    // Marks where the older entries end. Everything added after it is what a failure drops and
    // what success moves to the front.
    int32_t last = record->last_property;
    ScriptValue length = record->internal;
    Script_UnlockObject(engine, obj);
    if (!dense)
        return 1;
    HeapHandle block = block_of(engine, obj);
    int64_t count = block ? data_of(block)->count : 0;
    // The elements, then the length, move before the entries obj had.
    for (int64_t k = 0; k <= count; k++) {
        ScriptValue v = length;
        // The extra turn at k == count skips the lookup and keeps the length in v. Holes get no
        // entry, so they stay absent properties.
        if (k < count && !Elements_Peek(engine, obj, (uint32_t)k, &v))
            continue;
        ScriptPropertyEntry data;
        std::memset(&data, 0, sizeof data);
        data.object = obj;
        if (k < count) {
            data.atom = Script_IndexAtom(engine, (uint32_t)k);  // the entry's reference
        } else {
            data.atom = engine->atoms[SCRIPT_ATOM_LENGTH];
            Atom_AddRef(data.atom, 1);
            data.attributes = ARRAY_LENGTH_ATTRIBUTES;
        }
        // The entry gets its own reference while the block keeps its own; the block's are released
        // at the end by Elements_FreeBlock.
        Script_CopyValue(&v, &data.value);
        if (!data.atom || !Script_AddPropertyEntry(engine, obj, &data)) {
            Script_ReleaseValue(&data.value);
            if (data.atom)
                Atom_AddRef(data.atom, -1);
            Script_DropEntriesAfter(engine, obj, last);
            Script_SetOutOfMemory(ctx);
            return 0;
        }
    }
    Script_MoveEntriesToFront(engine, obj, last);
    record = Script_LockObject(engine, obj);
    // Flag, block and length leave the record together, before the block is freed, so no lookup
    // can reach it through the object.
    record->flags &= (uint8_t)~SCRIPT_OBJ_DENSE;
    record->elements = nullptr;
    record->internal = Script_Undefined();
    Script_UnlockObject(engine, obj);
    Elements_FreeBlock(block);
    return 1;
}

// Releases the strings the slots own, then the memory. The caller must already have detached the
// block from its object, as nothing here clears the record's pointer.
void Elements_FreeBlock(HeapHandle block)
{
    if (!block)
        return;
    Heap_Lock(block);
    ScriptElementBlock *b = data_of(block);
    ScriptElementSlot *slots = Elements_Slots(b);
    for (int32_t k = 0; k < b->count; k++)
        release_slot(&slots[k]);
    b->count = b->live = 0;
    Heap_Unlock(block);
    Heap_FreeHandleAndBlock(block);
}
