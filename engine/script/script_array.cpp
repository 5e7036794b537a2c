// script_array.cpp: Array objects, the Array constructor and the methods of
// Array.prototype, working on elements by name (dense elements through
// script_elements.h).
#include "script_array.h"

#include <algorithm>
#include <cstring>

#include "engine/base/charset_compare.h"
#include "number_text.h"
#include "script_numbers.h"
#include "script_objects.h"
#include "script_strings.h"
#include "script_builtins.h"
#include "script_elements.h"

namespace {

constexpr char ArrayName[] = "Array";
constexpr int32_t LITERAL = 1;  // the terminator of a literal's size
constexpr char LengthInvalid[] = "Array length is invalid.";
// ARRAY_NOT_INDEX has two roles here: as an index it means "none", and as a length it is the
// largest one allowed. The largest index is therefore one below it.
constexpr uint32_t ARRAY_INDEX_MAX = ARRAY_NOT_INDEX - 1;  // 4294967294
// Room for the text of a primitive that isn't a string; element_text treats anything longer as
// empty.
constexpr int32_t ELEMENT_TEXT_MAX = (int32_t)NUMBER_TEXT_BUFFER + (int32_t)SCRIPT_CLASS_NAME_MAX;
// The argument slots join and sort use beside their own argument 0.
constexpr int32_t JOIN_VALUE_SLOT = 1;      // an element being converted through script
constexpr int32_t SORT_RESULT_SLOT = 1;     // the comparator's answer
constexpr int32_t SORT_COUNT_SLOT = 2;      // how many elements the sort holds
// With four held elements, slots 3 to 6 hold them and a pair being converted goes to slots 7 and
// 8.
constexpr int32_t SORT_ELEMENTS_SLOT = 3;   // the elements being sorted, then two
                                            // of them being converted through script
// State words of join and sort.
enum : int32_t { WORD_PHASE = 0, WORD_NEXT = 1, WORD_TEXT = 2, WORD_LENGTH = 3 };
// These reuse the word numbers of join's WORD_NEXT, WORD_TEXT and WORD_LENGTH. A frame runs either
// join or sort, so the two meanings don't meet.
enum : int32_t { WORD_I = 1, WORD_LOW = 2, WORD_HIGH = 3 };
// slice's state word: argument 1 as first seen.
enum : int32_t { WORD_ARGUMENT = 1 };

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }
int32_t arg_count(const ScriptValueStack *stack) { return stack->top - stack->base; }
// Wider than a pending exception or fault: a fault code or the pending state in error_state counts
// too. The helpers below ask this after each step that may run script.
bool failed(ScriptContextHandle ctx)
{
    return (context_of(ctx)->flags & (SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT)) != 0 ||
           Script_IsFault(context_of(ctx)->error_state) || context_of(ctx)->error_state == SCRIPT_STATE_PENDING;
}
// Takes the difference as a signed number, so the comparison survives the tick counter wrapping
// round: with now 5 and deadline 4294967291 the difference is 10, which is past. Equal times are
// not past.
bool past(uint32_t now, uint32_t deadline) { return (int32_t)(now - deadline) > 0; }


int32_t prototype_of(ScriptEngine *engine, int32_t obj)
{
    ScriptObject *record = Script_LockObject(engine, obj);
    if (!record)
        return 0;
    int32_t prototype = record->prototype;
    Script_UnlockObject(engine, obj);
    return prototype;
}

// The name of index i (as a 64-bit number: past the index range the name
// is still the decimal text) with one reference, or null with out of memory.
Atom index_atom(ScriptContextHandle ctx, int64_t i)
{
    Atom atom;
    // Names in the unsigned 32-bit range come from the engine's own index atoms. Larger ones occur
    // when elements are pushed onto a nearly full array: 4294967296 is not an index but still
    // needs its decimal name.
    if (i >= 0 && i <= (int64_t)UINT32_MAX) {
        atom = Script_IndexAtom(engine_of(ctx), (uint32_t)i);
    } else if (i < 0 && i >= INT32_MIN) {
        char text[NUMBER_TEXT_BUFFER];
        atom = Atom_Intern(text, Str_FromInt(text, (int32_t)i), 0);
    } else {
        char text[NUMBER_TEXT_BUFFER];
        char reversed[NUMBER_TEXT_BUFFER];
        int32_t length = 0;
        // Produces the digits from the last to the first; the loop after it turns them round.
        for (uint64_t n = (uint64_t)i; n; n /= 10)
            reversed[length++] = (char)('0' + n % 10);
        for (int32_t k = 0; k < length; k++)
            text[k] = reversed[length - 1 - k];
        atom = Atom_Intern(text, length, 0);
    }
    if (!atom)
        Script_SetOutOfMemory(ctx);
    return atom;
}

// A copy of a property's value and attributes as read from its place. Copying takes no reference,
// so a Slot must not be released or kept past a change of the property.
struct Slot {
    ScriptValue value;
    uint32_t attributes;
};

void copy_slot(ScriptPropertyEntry *entry, void *argument)
{
    Slot *slot = (Slot *)argument;
    slot->value = entry->value;
    slot->attributes = entry->attributes;
}

// Exchanges the entry's value and attributes with the slot's.
void exchange_slot(ScriptPropertyEntry *entry, void *argument)
{
    Slot *slot = (Slot *)argument;
    Slot old = {entry->value, entry->attributes};
    entry->value = slot->value;
    entry->attributes = slot->attributes;
    *slot = old;
}

bool is_length(const ScriptEngine *engine, Atom atom) { return atom == engine->atoms[SCRIPT_ATOM_LENGTH]; }

// Whether atom is "length" and obj a dense array, which keeps it in its
// record: its value then in *out (no references: a number).
bool dense_length(const ScriptEngine *engine, int32_t obj, Atom atom, ScriptValue *out)
{
    return is_length(engine, atom) && Elements_GetLength(engine, obj, out);
}

// 1 when obj holds an entry of the name (live or deleted), a dense
// element of it or a dense array's length, its data in *slot.
int own_entry(ScriptEngine *engine, int32_t obj, Atom atom, Slot *slot)
{
    // The slot is set to undefined with attributes 0 first, so it has a defined content even when
    // the answer is 0.
    slot->value = Script_Undefined();
    slot->attributes = 0;
    if (dense_length(engine, obj, atom, &slot->value)) {
        slot->attributes = ARRAY_LENGTH_ATTRIBUTES;
        return 1;
    }
    // For a dense array an index name is looked up in the element block alone. A hole there
    // answers 0 without a search of the entries, which hold no indexes while the array is dense.
    uint32_t i = Elements_DenseIndex(engine, obj, atom);
    if (i != ARRAY_NOT_INDEX)
        return Elements_Peek(engine, obj, i, &slot->value);
    return Script_LookupEntry(engine, obj, atom, copy_slot, slot) != 0;
}

// Puts an own property of obj without the class's length rules: a dense
// element when the array can keep it so, else an entry (the array
// converted first) -> 1 / 0.
int put_own(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value, uint32_t attributes)
{
    uint32_t i = Elements_DenseIndex(engine_of(ctx), obj, atom);
    if (i != ARRAY_NOT_INDEX) {
        // A dense slot has no room for attributes, so an element with anything beyond
        // SCRIPT_ATTR_OWN can't stay dense.
        if ((attributes & ~SCRIPT_ATTR_OWN) == 0) {
            int answer = Elements_Put(ctx, obj, i, value);
            // ELEMENTS_REFUSED asks for the sparse form; any other answer is final, either stored
            // or failed.
            if (answer != ELEMENTS_REFUSED)
                return answer == ELEMENTS_STORED;
        }
        // The array is converted before the entry is added, so that no index is ever kept in both
        // the block and the entries.
        if (!Elements_MakeSparse(ctx, obj))
            return 0;
    }
    return Script_PutProperty(ctx, obj, atom, value, attributes & ~SCRIPT_ATTR_OWN);
}

// own_entry also answers 1 for a deleted entry, so the attribute is checked as well.
bool own_live(ScriptEngine *engine, int32_t obj, Atom atom)
{
    Slot slot;
    return own_entry(engine, obj, atom, &slot) && !(slot.attributes & SCRIPT_ATTR_DELETED);
}

// Gives obj a deleted entry of the name when it has none -> 1 / 0.
int ensure_entry(ScriptContextHandle ctx, int32_t obj, Atom atom)
{
    ScriptEngine *engine = engine_of(ctx);
    Slot slot;
    if (own_entry(engine, obj, atom, &slot))
        return 1;
    ScriptPropertyEntry data;
    std::memset(&data, 0, sizeof data);
    data.object = obj;
    data.atom = atom;
    data.attributes = SCRIPT_ATTR_DELETED;
    data.value = Script_Undefined();
    // The new entry needs its own reference to the name; it is taken back below when the entry
    // can't be added.
    Atom_AddRef(atom, 1);
    if (Script_AddPropertyEntry(engine, obj, &data))
        return 1;
    Atom_AddRef(atom, -1);
    Script_SetOutOfMemory(ctx);
    return 0;
}

// Exchanges the properties a and b of obj (values and attributes; a
// missing one first made a deleted slot) -> 1 / 0.
int exchange(ScriptContextHandle ctx, int32_t obj, Atom a, Atom b)
{
    ScriptEngine *engine = engine_of(ctx);
    if (Elements_IsDense(engine, obj)) {
        // Two index names are exchanged inside the element block. If one of them isn't an index,
        // or the block can't do it, the array is made sparse and the entries are exchanged
        // instead.
        uint32_t ia = Elements_Index(a), ib = Elements_Index(b);
        int answer = ia != ARRAY_NOT_INDEX && ib != ARRAY_NOT_INDEX ? Elements_Exchange(ctx, obj, ia, ib)
                                                                     : ELEMENTS_REFUSED;
        if (answer != ELEMENTS_REFUSED)
            return answer == ELEMENTS_STORED;
        if (!Elements_MakeSparse(ctx, obj))
            return 0;
    }
    if (!ensure_entry(ctx, obj, a) || !ensure_entry(ctx, obj, b))
        return 0;
    Slot slot;
    // The slot carries values between the two entries. With a = 1 and b = 2 it starts as 2; the
    // first update leaves a = 2 and 1 in the slot, the second leaves b = 1. Each value is still
    // held exactly once, so no reference counts change.
    own_entry(engine, obj, b, &slot);
    Script_UpdateEntry(engine, obj, a, exchange_slot, &slot);
    Script_UpdateEntry(engine, obj, b, exchange_slot, &slot);
    return 1;
}

// The live own indexes of obj in [from, to), ascending, in a block the
// caller frees (null when there are none; *count set). 0 when out of memory.
int own_indexes(ScriptContextHandle ctx, int32_t obj, uint32_t from, uint32_t to, uint32_t **out, int64_t *count)
{
    *out = nullptr;
    *count = 0;
    int64_t capacity = 0;
    uint32_t *items = nullptr;
    ScriptEngine *engine = engine_of(ctx);
    bool dense = Elements_IsDense(engine, obj);
    int64_t next = dense ? Elements_NextLive(engine, obj, from) : -1;
    ScriptIterator it = {obj, 0, 0};
    Atom atom;
    // A dense array's indexes are its live slots (ascending); any other
    // object's are among its entries.
    while (dense ? next >= 0 && next < (int64_t)to : Script_DefaultEnumerate(ctx, obj, &it, &atom) == SCRIPT_OK) {
        uint32_t i;
        if (dense) {
            i = (uint32_t)next;
            next = Elements_NextLive(engine, obj, i + 1);
        } else {
            i = Array_Index(Atom_Text(atom), Atom_Length(atom));
            Atom_AddRef(atom, -1);
        }
        // Applies both bounds to either kind of object; to itself is outside the range.
        if (i == ARRAY_NOT_INDEX || i < from || i >= to)
            continue;
        if (*count == capacity) {
            // The block starts at 64 indexes and doubles when full, so collecting n of them copies
            // a number in proportion to n.
            int64_t grown = capacity ? capacity * 2 : 64;
            uint32_t *bigger = (uint32_t *)Heap_Alloc(grown * (int64_t)sizeof(uint32_t));
            if (!bigger) {
                Heap_Free(items);
                Script_SetOutOfMemory(ctx);
                return 0;
            }
            if (items) {
                std::memcpy(bigger, items, (size_t)*count * sizeof(uint32_t));
                Heap_Free(items);
            }
            items = bigger;
            capacity = grown;
        }
        items[(*count)++] = i;
    }
    // Entries come in their own order, not by number, while callers count on ascending indexes:
    // Array_ReverseRange searches the list by halving.
    std::sort(items, items + *count);
    *out = items;
    return 1;
}

// The own element i of at (read through its class) given to target under
// the name i + shift unless target holds that name live -> 1 / 0.
int give_element(ScriptContextHandle ctx, int32_t at, uint32_t i, int32_t target, int64_t shift, int with_values)
{
    ScriptEngine *engine = engine_of(ctx);
    Atom name = index_atom(ctx, (int64_t)i + shift);
    if (!name)
        return 0;
    int ok = 1;
    // A name the target already holds wins. Since copy_chain goes from an object up through its
    // prototypes, this keeps the nearest object's value, just as a property read would.
    if (!own_live(engine, target, name)) {
        ScriptValue value = Script_Undefined();
        uint32_t attributes = 0;
        // Without values the target gets a plain undefined, which is what Array_ShadowInherited
        // asks for.
        if (with_values) {
            Atom source = index_atom(ctx, i);
            ok = source != nullptr;
            if (ok) {
                Slot slot;
                own_entry(engine, at, source, &slot);
                // Only these three attributes go along with the element; other bits of the source
                // entry are dropped.
                attributes = slot.attributes & (SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT);
                const ScriptClass *cls = Script_ObjectClass(engine, at);
                // The value is read through the class and not taken from the slot, so it goes
                // through the same path as an ordinary read of an own property.
                if (cls && cls->get)
                    cls->get(ctx, at, source, &value);
                Atom_AddRef(source, -1);
            }
        }
        // The read may have raised an error, and then nothing is stored.
        ok = ok && !failed(ctx) && put_own(ctx, target, name, &value, attributes);
        Script_ReleaseValue(&value);
    }
    Atom_AddRef(name, -1);
    return ok;
}

// Copies from one object of the chain (walked by index for short ranges).
int copy_from(ScriptContextHandle ctx, int32_t at, uint32_t from, uint32_t to, int32_t target, int64_t shift,
              int with_values)
{
    ScriptEngine *engine = engine_of(ctx);
    if (to <= from)
        return 1;
    // Short ranges are tried index by index. Longer ones first collect the indexes that exist, so
    // the cost follows the number of elements and not the range: an array of length 4000000000
    // with three elements takes three steps.
    if (to - from <= ARRAY_DIRECT_RANGE) {
        for (uint32_t i = from; i < to; i++) {
            Atom atom = index_atom(ctx, i);
            if (!atom)
                return 0;
            bool live = own_live(engine, at, atom);
            Atom_AddRef(atom, -1);
            if (live && !give_element(ctx, at, i, target, shift, with_values))
                return 0;
        }
        return 1;
    }
    uint32_t *items;
    int64_t count;
    // The list is complete before the first element is given, so additions to the target can't
    // disturb the enumeration.
    if (!own_indexes(ctx, at, from, to, &items, &count))
        return 0;
    int ok = 1;
    for (int64_t k = 0; ok && k < count; k++)
        ok = give_element(ctx, at, items[k], target, shift, with_values);
    Heap_Free(items);
    return ok;
}

// The prototype chain walk of CopyElements, starting at `start`.
int copy_chain(ScriptContextHandle ctx, int32_t start, uint32_t from, uint32_t to, int32_t target, int64_t shift,
               int with_values)
{
    ScriptEngine *engine = engine_of(ctx);
    // ARRAY_CHAIN_MAX bounds the walk, so it ends whatever the chain looks like. Objects past that
    // limit are left out and the answer is still 1.
    int32_t steps = 0;
    for (int32_t at = start; at && steps < ARRAY_CHAIN_MAX; at = prototype_of(engine, at), steps++)
        if (!copy_from(ctx, at, from, to, target, shift, with_values))
            return 0;
    return 1;
}

void set_number(ScriptValue *out, double n) { Script_SetNumber(out, SCRIPT_DOUBLE, n, SCRIPT_STORE_INTEGRAL); }

// Stores "length" as the number n through the object's class -> 1 / 0.
int set_length(ScriptContextHandle ctx, int32_t obj, double n)
{
    // Goes through Script_Assign because the methods also work on objects that aren't arrays. For
    // an Array this reaches Array_ClassPut, which checks the number and removes elements past a
    // shorter length; store_own_length does neither.
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue v;
    set_number(&v, n);
    return Script_Assign(ctx, obj, engine->atoms[SCRIPT_ATOM_LENGTH], &v);
}

// The own "length" of an array as stored (0 when missing).
uint32_t own_length(ScriptContextHandle ctx, int32_t obj)
{
    ScriptEngine *engine = engine_of(ctx);
    Slot slot;
    if (!own_entry(engine, obj, engine->atoms[SCRIPT_ATOM_LENGTH], &slot) || (slot.attributes & SCRIPT_ATTR_DELETED))
        return 0;
    // The detour through a signed number keeps the whole range: 4294967295 becomes -1 and the cast
    // turns it back.
    return (uint32_t)Script_ToInt32(&slot.value, context_of(ctx)->realm);
}

// Writes the length as it is, to the record of a dense array or else to the entry. Elements at or
// past the new length are not removed, so the caller must have dealt with them.
int store_own_length(ScriptContextHandle ctx, int32_t obj, uint32_t length)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue v;
    set_number(&v, (double)length);
    if (Elements_SetLength(engine, obj, &v))
        return 1;
    return Script_PutProperty(ctx, obj, engine->atoms[SCRIPT_ATOM_LENGTH], &v, ARRAY_LENGTH_ATTRIBUTES);
}

int delete_index(ScriptContextHandle ctx, int32_t obj, Atom atom)
{
    const ScriptClass *cls = Script_ObjectClass(engine_of(ctx), obj);
    // A class without a remove operation counts as a success.
    return cls && cls->remove ? cls->remove(ctx, obj, atom) : 1;
}

int delete_element(ScriptContextHandle ctx, int32_t obj, uint32_t i)
{
    Atom atom = index_atom(ctx, i);
    if (!atom)
        return 0;
    // The answer of the deletion is ignored: a permanent element simply stays. Only an error
    // raised on the way makes this fail.
    delete_index(ctx, obj, atom);
    Atom_AddRef(atom, -1);
    return !failed(ctx);
}

// Deletes the own elements of [from, to) -> 1 / 0.
int delete_range(ScriptContextHandle ctx, int32_t obj, uint32_t from, uint32_t to)
{
    if (to <= from)
        return 1;
    // Same split as in copy_from: a short range is tried index by index, a long one through the
    // list of indexes that exist.
    if (to - from <= ARRAY_DIRECT_RANGE) {
        for (uint32_t i = from; i < to; i++)
            if (!delete_element(ctx, obj, i))
                return 0;
        return 1;
    }
    uint32_t *items;
    int64_t count;
    if (!own_indexes(ctx, obj, from, to, &items, &count))
        return 0;
    int ok = 1;
    for (int64_t k = 0; ok && k < count; k++)
        ok = delete_element(ctx, obj, items[k]);
    Heap_Free(items);
    return ok;
}

// Reads through the prototype chain. A missing element is undefined with answer 1; 0 means an
// error or no memory, so callers must not take it for a hole.
int get_element(ScriptContextHandle ctx, int32_t obj, int64_t i, ScriptValue *out)
{
    *out = Script_Undefined();
    Atom atom = index_atom(ctx, i);
    if (!atom)
        return 0;
    Script_GetProperty(ctx, obj, atom, out);
    Atom_AddRef(atom, -1);
    return !failed(ctx);
}

int put_element(ScriptContextHandle ctx, int32_t obj, int64_t i, const ScriptValue *value)
{
    Atom atom = index_atom(ctx, i);
    if (!atom)
        return 0;
    // As with deletion, a refused assignment alone is no failure; only a raised error or a missing
    // name is.
    Script_Assign(ctx, obj, atom, value);
    Atom_AddRef(atom, -1);
    return !failed(ctx);
}

void return_number(ScriptContextHandle ctx, double n)
{
    ScriptValue v;
    set_number(&v, n);
    Script_SetResult(ctx, &v);
}

// Uses up the caller's reference to the value, so v must not be released again afterwards.
void return_value(ScriptContextHandle ctx, ScriptValue *v)
{
    Script_SetResult(ctx, v);
    Script_ReleaseValue(v);
}

void throw_length(ScriptContextHandle ctx)
{
    Script_ThrowFormat(ctx, SCRIPT_RANGE_ERROR, LengthInvalid, nullptr);
}

// Argument n converted to a number and an integer, made relative to the
// length -> 1 / 0.
int relative_arg(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n, uint32_t length, uint32_t *out)
{
    ScriptValue v;
    // The conversion may have to run script. A 0 therefore means either a failure or a conversion
    // that has been started, and in both cases the calling method must return at once.
    if (!Script_ArgNumber(ctx, stack, n, &v))
        return 0;
    // Cut to an integer, then counted from the end if negative: with length 5, -2 becomes 3.
    Script_ToIntegerValue(&v);
    *out = Script_RelativeIndex(&v, length);
    return 1;
}

const char *array_class_name(ScriptEngine *, int32_t) { return ArrayName; }
const char *array_type_name(ScriptEngine *, int32_t) { return "object"; }
void array_finalize(ScriptEngine *, int32_t) {}

}  // namespace

// ---------------------------------------------------------------------------
// Indexes, lengths and the class

uint32_t Array_Index(const char *name, int32_t length)
{
    // Only the usual decimal form is an index: "0" and "10" are, while the empty name, "07" and
    // "1x" aren't. This keeps each index tied to exactly one name.
    if (length < 1 || length > ARRAY_INDEX_NAME_MAX || (name[0] == '0' && length > 1))
        return ARRAY_NOT_INDEX;
    // Summed in 64 bits so that a name past the range is caught by the last test instead of
    // wrapping: in 32 bits "4294967296" would come out as 0.
    uint64_t n = 0;
    for (int32_t i = 0; i < length; i++) {
        if (name[i] < '0' || name[i] > '9')
            return ARRAY_NOT_INDEX;
        n = n * 10 + (uint64_t)(name[i] - '0');
    }
    return n <= ARRAY_INDEX_MAX ? (uint32_t)n : ARRAY_NOT_INDEX;
}

// Works on any object, not just arrays. A missing length counts as 0, and others are reduced to 32
// bits, so 4294967297 is read as 1. A failed read isn't reported here; callers that care ask
// failed() afterwards.
uint32_t Array_GetLength(ScriptContextHandle ctx, int32_t obj)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue v = Script_Undefined();
    Script_GetProperty(ctx, obj, engine->atoms[SCRIPT_ATOM_LENGTH], &v);
    uint32_t length = v.type == SCRIPT_UNDEFINED ? 0 : (uint32_t)Script_ToInt32(&v, context_of(ctx)->realm);
    Script_ReleaseValue(&v);
    return length;
}

int Array_SetLength(ScriptContextHandle ctx, int32_t obj, uint32_t length)
{
    return set_length(ctx, obj, (double)length);
}

// Keeps the rule that the length is greater than every own index, from both sides: a shorter
// length removes elements, and a new element past the end raises the length. Setting length to 2
// on four elements removes indexes 2 and 3; putting index 5 then makes the length 6.
int Array_ClassPut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value, uint32_t attributes)
{
    ScriptEngine *engine = engine_of(ctx);
    if (atom == engine->atoms[SCRIPT_ATOM_LENGTH]) {
        ScriptValue number;
        Script_ToNumberValue(value, context_of(ctx)->realm, &number);
        uint32_t length = (uint32_t)Script_ToInt32(&number, context_of(ctx)->realm);
        // A length is valid when it survives the trip through 32 bits unchanged. 1.5 comes back as
        // 1 and -1 as 4294967295, so both are range errors; NaN is refused by its type.
        if (!Script_IsNumber(number) || number.type == SCRIPT_NAN || Script_NumberToDouble(&number) != (double)length) {
            throw_length(ctx);
            return 0;
        }
        uint32_t old = own_length(ctx, obj);
        // A dense array drops its tail in one step, others delete element by element. If that
        // fails the old length stays, so it still covers whatever elements are left.
        if (length < old && Elements_IsDense(engine, obj))
            Elements_Truncate(engine, obj, length);
        else if (length < old && !delete_range(ctx, obj, length, old))
            return 0;
        return store_own_length(ctx, obj, length);
    }
    if (!put_own(ctx, obj, atom, value, attributes))
        return 0;
    uint32_t i = Array_Index(Atom_Text(atom), Atom_Length(atom));
    // i is at most 4294967294 here, so i + 1 can't overflow.
    if (i != ARRAY_NOT_INDEX && i >= own_length(ctx, obj))
        return store_own_length(ctx, obj, i + 1);
    return 1;
}

namespace {

// The class operations below answer a dense array's index names from its
// element block and its length from its record, and pass everything else
// to the default operations.

int array_get(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue length;
    if (dense_length(engine, obj, atom, &length)) {
        if (out)
            *out = length;
        return 1;
    }
    uint32_t i = Elements_DenseIndex(engine, obj, atom);
    if (i == ARRAY_NOT_INDEX)
        return Script_DefaultGet(ctx, obj, atom, out);
    return Elements_Get(engine, obj, i, out);
}

int array_attributes(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue v;
    uint32_t i = Elements_DenseIndex(engine, obj, atom);
    // Dense elements and a length in the record are answered with attributes 0. put_own makes an
    // array sparse before an element gets any others, so there is nothing more to report for a
    // dense one.
    if (i == ARRAY_NOT_INDEX && !dense_length(engine, obj, atom, &v))
        return Script_DefaultIsReadOnly(ctx, obj, atom, out);
    if (i != ARRAY_NOT_INDEX && !Elements_Peek(engine, obj, i, &v))
        return SCRIPT_NOT_HELD;
    if (out)
        *out = 0;
    return SCRIPT_OK;
}

int array_has_own(ScriptContextHandle ctx, int32_t obj, Atom atom, int zero)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue v;
    if (dense_length(engine, obj, atom, &v))
        return 1;
    // For a dense array a hole isn't an own property, even when its index is below the length.
    uint32_t i = Elements_DenseIndex(engine, obj, atom);
    if (i == ARRAY_NOT_INDEX)
        return Script_DefaultHasOwn(ctx, obj, atom, zero);
    return Elements_Peek(engine, obj, i, &v);
}

int array_remove(ScriptContextHandle ctx, int32_t obj, Atom atom)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue length;
    if (dense_length(engine, obj, atom, &length))
        return 0;  // permanent
    uint32_t i = Elements_DenseIndex(engine, obj, atom);
    if (i == ARRAY_NOT_INDEX)
        return Script_DefaultDelete(ctx, obj, atom);
    // Deleting a hole counts as a success too, since the element is gone either way.
    Elements_Delete(engine, obj, i);
    return 1;
}

// "length" is not updated in place: its writes go through the class put,
// which truncates.
int array_apply(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptUpdateFn callback, void *argument1,
                void *argument2)
{
    // Answering "not held" sends the caller to the ordinary write instead.
    if (is_length(engine_of(ctx), atom))
        return SCRIPT_NOT_HELD;
    uint32_t i = Elements_DenseIndex(engine_of(ctx), obj, atom);
    if (i == ARRAY_NOT_INDEX)
        return Script_DefaultApply(ctx, obj, atom, callback, argument1, argument2);
    return Elements_Update(ctx, obj, i, callback, argument1, argument2);
}

// The iterator position after a dense array's "length" (listed from its
// record): its entries follow from the first. No index position -(i + 1)
// takes it, since a block's bytes keep i below 2^28.
constexpr int32_t LENGTH_LISTED = INT32_MIN;
// A position encodes index i as -(i + 1). Should the heap ever allow blocks with room for an index
// whose position equals INT32_MIN, the two meanings would collide, and this stops the build.
static_assert(HEAP_MAX_REQUEST / (int64_t)sizeof(ScriptElementSlot) < -(int64_t)LENGTH_LISTED,
              "no dense index position is LENGTH_LISTED");

// Whether for-in lists hidden names (the compatible realm's walk).
bool lists_hidden(ScriptContextHandle ctx)
{
    ScriptContext *context = context_of(ctx);
    return context->realm && (((ScriptRealm *)context->realm->block)->options & SCRIPT_REALM_COMPAT);
}

// The walk over the entries from the first, after the length was listed
// from the record. An array made sparse since then leads its entries with
// its elements and its length, listed already: the walk goes on after them.
int entries_after_length(ScriptContextHandle ctx, int32_t obj, ScriptIterator *iterator, Atom *out)
{
    iterator->position = 0;
    if (Elements_IsDense(engine_of(ctx), obj))
        return Script_DefaultEnumerate(ctx, obj, iterator, out);
    for (;;) {
        int answer = Script_DefaultEnumerate(ctx, obj, iterator, out);
        if (answer != SCRIPT_OK)
            return answer;
        // Each name up to and including "length" is dropped together with its reference; the first
        // one after it is handed out.
        bool passed = is_length(engine_of(ctx), *out);
        Atom_AddRef(*out, -1);
        *out = nullptr;
        if (passed)
            return Script_DefaultEnumerate(ctx, obj, iterator, out);
    }
}

// A dense array lists its live indexes first, ascending (the iterator's
// position -(i + 1) after index i), then, where hidden names are listed,
// its length, then its entries in their order. When the array became
// sparse in the middle of a walk, its elements are the first entries: the
// walk goes over the entries, leaving out the indexes it has listed
// already.
int array_enumerate(ScriptContextHandle ctx, int32_t obj, ScriptIterator *iterator, Atom *out)
{
    ScriptEngine *engine = engine_of(ctx);
    // A positive position belongs to the walk over the entries, which the default operation
    // continues by itself.
    if (iterator->position > 0)
        return Script_DefaultEnumerate(ctx, obj, iterator, out);
    if (iterator->position == LENGTH_LISTED)
        return entries_after_length(ctx, obj, iterator, out);
    // Turns the position back into the next index to list: after index 4 the position is -5, so
    // the walk goes on from 5. Negated in 64 bits, where every 32-bit value has its opposite.
    uint32_t from = iterator->position < 0 ? (uint32_t)-(int64_t)iterator->position : 0;
    if (Elements_IsDense(engine, obj)) {
        // Looks at the live slots anew on each call, so elements deleted or added behind the
        // current index during a loop are taken into account.
        int64_t i = Elements_NextLive(engine, obj, from);
        if (i >= 0) {
            Atom atom = Script_IndexAtom(engine, (uint32_t)i);
            if (!atom) {
                Script_SetOutOfMemory(ctx);
                return SCRIPT_FAILED;
            }
            *out = atom;
            iterator->position = (int32_t)-(i + 1);
            return SCRIPT_OK;
        }
        if (lists_hidden(ctx)) {
            *out = engine->atoms[SCRIPT_ATOM_LENGTH];
            // The caller releases each name it gets, so the engine's own atom needs an extra
            // reference here.
            Atom_AddRef(*out, 1);
            iterator->position = LENGTH_LISTED;
            return SCRIPT_OK;
        }
        // Indexes are done and the length isn't listed in this realm, so the walk moves on to the
        // remaining entries.
        iterator->position = 0;
        return Script_DefaultEnumerate(ctx, obj, iterator, out);
    }
    // Reached when the array isn't dense. If indexes up to 4 were listed while it was, from is 5
    // and the entries "0" to "4" are skipped; with from 0 nothing was listed and the first entry
    // is returned as it comes.
    iterator->position = 0;
    for (;;) {
        int answer = Script_DefaultEnumerate(ctx, obj, iterator, out);
        if (answer != SCRIPT_OK || from == 0)
            return answer;
        uint32_t i = Elements_Index(*out);
        if (i == ARRAY_NOT_INDEX || i >= from)
            return answer;
        Atom_AddRef(*out, -1);
        *out = nullptr;
    }
}

}  // namespace

// Get, put, attributes, has-own, remove, enumerate and apply are replaced, because a dense array's
// elements and length aren't property entries and the default operations wouldn't find them.
// Filled by position, so the order must follow ScriptClass.
const ScriptClass ScriptArrayClass = {
    SCRIPT_CLASS_ARRAY, array_class_name, array_type_name, array_get, Array_ClassPut,
    array_attributes, array_has_own, array_remove, Script_DefaultToPrimitive, nullptr,
    array_enumerate, array_finalize, nullptr, nullptr, nullptr, nullptr, nullptr,
    array_apply, nullptr, nullptr, nullptr,
};

namespace {

int32_t make_array(ScriptContextHandle ctx, int32_t generation, int32_t prototype)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t obj = Script_NewObject(ctx, generation);
    if (!obj)
        return 0;
    Script_SetClass(engine, obj, &ScriptArrayClass);
    // Made dense before the length is stored, so that store_own_length puts it in the record and
    // not in an entry, as Array_CheckObject demands.
    Elements_SetDense(engine, obj);
    if (prototype)
        Script_SetPrototype(engine, obj, prototype);
    if (!store_own_length(ctx, obj, 0)) {
        // Giving back the only reference lets go of the unfinished array.
        Script_RefObject(engine, obj, -1);
        return 0;
    }
    return obj;
}

}  // namespace

// Makes an empty dense array with length 0. The caller gets one reference and has to give it back,
// also after returning the array to script.
int32_t Array_New(ScriptContextHandle ctx, int32_t holder, int32_t generation)
{
    int32_t prototype =
        Script_BuiltinPrototype(ctx, holder, ArrayName, (int32_t)sizeof ArrayName - LITERAL, ARRAY_PROTO_SLOT);
    // The prototype lookup can fail with an error, and then no array is made. A 0 without an error
    // leaves the object with the prototype it was created with.
    if (failed(ctx))
        return 0;
    return make_array(ctx, generation, prototype);
}

// Array.prototype is itself an array of length 0, with the realm's Object prototype above it and
// the methods added as properties.
int32_t Array_MakePrototype(ScriptContextHandle ctx, int32_t holder, int32_t generation)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
    int32_t object_prototype = realm ? ((ScriptRealm *)realm->block)->prototypes[SCRIPT_PROTO_OBJECT] : 0;
    int32_t obj = make_array(ctx, generation, object_prototype);
    if (!obj)
        return 0;
    if (!Script_DefineMethods(ctx, obj, holder, ScriptArrayPrototypeMethods, ScriptArrayPrototypeMethodCount)) {
        Script_RefObject(engine, obj, -1);
        return 0;
    }
    return obj;
}

// Checks the rules the array code relies on: the length is a whole number in range, it is stored
// in exactly one place, and no own index is at or above it. Running out of memory while collecting
// the indexes also answers 0.
int Array_CheckObject(ScriptContextHandle ctx, int32_t obj)
{
    ScriptEngine *engine = engine_of(ctx);
    if (Script_ObjectClass(engine, obj) != &ScriptArrayClass)
        return 0;
    Slot slot;
    Atom name = engine->atoms[SCRIPT_ATOM_LENGTH];
    if (!own_entry(engine, obj, name, &slot) || !Script_IsNumber(slot.value))
        return 0;
    // A dense array's length is in its record only; any other's an entry.
    bool dense = Elements_IsDense(engine, obj);
    Slot entry;
    // A dense array must have no "length" entry and any other array must have one; equal answers
    // mean the rule is broken.
    if (dense == (Script_LookupEntry(engine, obj, name, copy_slot, &entry) != 0))
        return 0;
    // The internal value is in use exactly while the array is dense.
    if (dense != (Script_InternalValue(engine, obj).type != SCRIPT_UNDEFINED))
        return 0;
    double length = Script_NumberToDouble(&slot.value);
    // Written as !(length >= 0) so that NaN fails as well, which length < 0 would let through.
    if (!(length >= 0) || length > ARRAY_NOT_INDEX || length != (double)(uint32_t)length)
        return 0;
    uint32_t *items;
    int64_t count;
    if (!own_indexes(ctx, obj, (uint32_t)length, ARRAY_NOT_INDEX, &items, &count))
        return 0;
    Heap_Free(items);
    return count == 0;
}

// ---------------------------------------------------------------------------
// Element operations

int Array_CopyElements(ScriptContextHandle ctx, int32_t source, uint32_t from, uint32_t to, int32_t target,
                       int64_t shift, int with_values)
{
    // shift is added to each index on the way to the target. slice(2, 5) passes -2, so element 3
    // becomes element 1; concat passes the length reached so far. The walk starts at source
    // itself, so inherited elements are copied too.
    return copy_chain(ctx, source, from, to, target, shift, with_values);
}

// Makes inherited elements own ones before an operation moves things about. Without it, an element
// visible only through the prototype would stay at its old index while its neighbours moved. Own
// elements keep their values.
int Array_PullInherited(ScriptContextHandle ctx, int32_t array, uint32_t from, uint32_t to)
{
    return copy_chain(ctx, prototype_of(engine_of(ctx), array), from, to, array, 0, 1);
}

// The counterpart of Array_PullInherited, run after elements have moved. Where the array now has a
// hole but a prototype holds that index, the hole gets its own undefined, or the inherited element
// would show through again. If Array.prototype has an element 0 and a reversal leaves a hole
// there, index 0 then reads undefined.
int Array_ShadowInherited(ScriptContextHandle ctx, int32_t array, uint32_t from, uint32_t to)
{
    return copy_chain(ctx, prototype_of(engine_of(ctx), array), from, to, array, 0, 0);
}

// Turns the elements of [from, to) round in place, holes included. shift, unshift and splice
// combine several reversals to move whole blocks without a second array.
int Array_ReverseRange(ScriptContextHandle ctx, int32_t array, uint32_t from, uint32_t to)
{
    ScriptEngine *engine = engine_of(ctx);
    if (to <= from + 1)
        return 1;
    // Index i and its partner always add up to this. For [1, 4) it is 4, so 1 is paired with 3 and
    // 2 stays where it is. Kept in 64 bits because the sum of two large indexes can pass 32.
    uint64_t mirror_sum = (uint64_t)from + to - 1;
    if (to - from <= ARRAY_DIRECT_RANGE) {
        for (uint32_t i = from; (uint64_t)i < mirror_sum - i; i++) {
            uint32_t m = (uint32_t)(mirror_sum - i);
            Atom a = index_atom(ctx, i), b = a ? index_atom(ctx, m) : nullptr;
            int ok = b != nullptr;
            // Two holes need no exchange. With one live element the exchange moves it across and
            // leaves a deleted place behind.
            if (ok && (own_live(engine, array, a) || own_live(engine, array, b)))
                ok = exchange(ctx, array, a, b);
            if (a)
                Atom_AddRef(a, -1);
            if (b)
                Atom_AddRef(b, -1);
            if (!ok)
                return 0;
        }
        return 1;
    }
    uint32_t *items;
    int64_t count;
    if (!own_indexes(ctx, array, from, to, &items, &count))
        return 0;
    int ok = 1;
    // The list was taken before the first exchange, so elements that land on new indexes aren't
    // visited a second time.
    for (int64_t k = 0; ok && k < count; k++) {
        uint32_t i = items[k];
        uint32_t m = (uint32_t)(mirror_sum - i);
        // A pair of two live elements is exchanged once, from its lower end.
        if (i == m || (i > m && std::binary_search(items, items + count, m)))
            continue;
        Atom a = index_atom(ctx, i), b = a ? index_atom(ctx, m) : nullptr;
        ok = b && exchange(ctx, array, a, b);
        if (a)
            Atom_AddRef(a, -1);
        if (b)
            Atom_AddRef(b, -1);
    }
    Heap_Free(items);
    return ok;
}

// Set as the frame's exit by join_run, to release the text built so far if the join ends early.
// The word is cleared first, so a second run does nothing; after a successful join it is 0
// already.
void Array_JoinCleanup(ScriptContextHandle, intptr_t *state)
{
    ScriptString s = (ScriptString)state[WORD_TEXT];
    state[WORD_TEXT] = 0;
    if (s)
        Script_ReleaseString(s, -1);
}

// ---------------------------------------------------------------------------
// The constructor and the methods

namespace {

void array_construct(ScriptContextHandle ctx, int32_t, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t count = arg_count(stack);
    ScriptValue first;
    Script_ArgCopy(stack, 0, &first);
    uint32_t length = 0;
    // A single number is a length, anything else is a list of elements: Array(3) is empty with
    // length 3, while Array("3") has one element and Array(3, 4) has two.
    bool sized = count == 1 && Script_IsNumber(first);
    if (sized) {
        length = (uint32_t)Script_ToInt32(&first, context_of(ctx)->realm);
        // Same test as in Array_ClassPut: Array(-1) and Array(1.5) are range errors.
        if (first.type == SCRIPT_NAN || Script_NumberToDouble(&first) != (double)length) {
            throw_length(ctx);
            return;
        }
    }
    int32_t array = Array_New(ctx, Builtin_CalleeHolder(engine, callee), SCRIPT_GEN_YOUNG);
    if (!array)
        return;
    int ok = 1;
    if (sized) {
        ok = store_own_length(ctx, array, length);
    } else {
        for (int32_t i = 0; ok && i < count; i++) {
            ScriptValue v;
            Script_ArgCopy(stack, i, &v);
            // Each assignment raises the length by way of Array_ClassPut, so it needs no separate
            // store.
            ok = put_element(ctx, array, i, &v);
        }
    }
    if (ok)
        Script_ReturnObject(ctx, array);
    Script_RefObject(engine, array, -1);
}

void array_push(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    uint32_t length = Array_GetLength(ctx, self);
    int32_t count = arg_count(stack);
    for (int32_t k = 0; k < count; k++) {
        ScriptValue v;
        Script_ArgCopy(stack, k, &v);
        // The elements are stored before the new length is checked. Past the last index they
        // become ordinary properties with decimal names.
        if (!put_element(ctx, self, (int64_t)length + k, &v))
            return;
    }
    // Added up as a double, so that 4294967295 plus 1 doesn't wrap to 0. An Array refuses such a
    // length with a range error.
    double total = (double)length + count;
    if (!set_length(ctx, self, total) || failed(ctx))
        return;
    return_number(ctx, total);
}

void array_pop(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    uint32_t length = Array_GetLength(ctx, self);
    ScriptValue v = Script_Undefined();
    // An empty array skips reading and deleting, and the result is undefined. If the deletion
    // fails, v already holds the element and must be released.
    if (length > 0 && (!get_element(ctx, self, length - 1, &v) || !delete_element(ctx, self, length - 1))) {
        Script_ReleaseValue(&v);
        return;
    }
    // The length is written even when it was 0, so an object without one gets it.
    if (!set_length(ctx, self, length > 0 ? length - 1 : 0) || failed(ctx)) {
        Script_ReleaseValue(&v);
        return;
    }
    return_value(ctx, &v);
}

void array_reverse(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    uint32_t length = Array_GetLength(ctx, self);
    // The three steps belong together in this order: make inherited elements own, turn the order
    // round, then cover the holes that would let prototype elements through.
    if (Array_PullInherited(ctx, self, 0, length) && Array_ReverseRange(ctx, self, 0, length) &&
        Array_ShadowInherited(ctx, self, 0, length))
        Script_ReturnObject(ctx, self);
}

void array_shift(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    uint32_t length = Array_GetLength(ctx, self);
    if (length == 0) {
        // Nothing to take, but the length is still written as 0.
        if (set_length(ctx, self, 0) && !failed(ctx)) {
            ScriptValue v = Script_Undefined();
            Script_SetResult(ctx, &v);
        }
        return;
    }
    // Two reversals carry the first element to the end and the others down by one. From a b c d,
    // reversing [1, 4) gives a d c b, and reversing everything gives b c d a. The element is then
    // taken off at the end, as pop does.
    if (!Array_PullInherited(ctx, self, 0, length) || !Array_ReverseRange(ctx, self, 1, length) ||
        !Array_ReverseRange(ctx, self, 0, length) || !Array_ShadowInherited(ctx, self, 0, length))
        return;
    ScriptValue v;
    if (!get_element(ctx, self, length - 1, &v) || !delete_element(ctx, self, length - 1) ||
        !set_length(ctx, self, length - 1) || failed(ctx)) {
        Script_ReleaseValue(&v);
        return;
    }
    return_value(ctx, &v);
}

void array_unshift(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    uint32_t length = Array_GetLength(ctx, self);
    int32_t count = arg_count(stack);
    uint64_t total = (uint64_t)length + (uint64_t)count;
    if (count > 0) {
        // Checked before anything moves, so the array is untouched when the new length would be
        // too large.
        if (total > ARRAY_NOT_INDEX) {
            throw_length(ctx);
            return;
        }
        // Opens a gap of count places at the front. For a b c and two arguments, the first
        // reversal gives c b a and the second, over five places, puts two holes in front of a b c.
        // Only the part from count on is shadowed, since the arguments fill the gap.
        if (!Array_PullInherited(ctx, self, 0, length) || !Array_ReverseRange(ctx, self, 0, length) ||
            !Array_ReverseRange(ctx, self, 0, (uint32_t)total) ||
            !Array_ShadowInherited(ctx, self, (uint32_t)count, (uint32_t)total))
            return;
        for (int32_t k = 0; k < count; k++) {
            ScriptValue v;
            Script_ArgCopy(stack, k, &v);
            if (!put_element(ctx, self, k, &v))
                return;
        }
    }
    // Also runs without arguments, when it merely writes the length back.
    if (!set_length(ctx, self, (double)total) || failed(ctx))
        return;
    return_number(ctx, (double)total);
}

void array_slice(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    uint32_t length = Array_GetLength(ctx, self);
    uint32_t start = 0, end = length;
    // The method returns whenever a conversion has to run script and is entered again afterwards,
    // so nothing is created before both arguments are numbers.
    if (!relative_arg(ctx, stack, 0, length, &start))
        return;
    // An end that was undefined when first seen means the length. It is remembered in a state word
    // because the question comes up again each time the method is entered. With length 5, slice(1,
    // -1) covers [1, 4) and slice(1) covers [1, 5).
    if (!Builtin_UndefinedAtFirst(ctx, stack, 1, WORD_ARGUMENT) && !relative_arg(ctx, stack, 1, length, &end))
        return;
    int32_t array = Array_New(ctx, Builtin_CalleeHolder(engine, callee), SCRIPT_GEN_YOUNG);
    if (!array)
        return;
    // A start at or past the end gives an empty array instead of a wrapped difference.
    uint32_t count = start < end ? end - start : 0;
    int ok = 1;
    if (count > 0)
        ok = Array_CopyElements(ctx, self, start, end, array, -(int64_t)start, 1) &&
             Array_ShadowInherited(ctx, array, 0, count);
    // Stored explicitly because holes at the end of the range wouldn't have raised the length.
    if (ok && store_own_length(ctx, array, count))
        Script_ReturnObject(ctx, array);
    Script_RefObject(engine, array, -1);
}

void array_splice(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t argc = arg_count(stack);
    // Called without arguments the array is left alone and the result is undefined, not an empty
    // array.
    if (argc == 0) {
        ScriptValue v = Script_Undefined();
        Script_SetResult(ctx, &v);
        return;
    }
    uint32_t length = Array_GetLength(ctx, self);
    uint32_t start = 0;
    if (!relative_arg(ctx, stack, 0, length, &start))
        return;
    // With only a start given, everything from there on is removed.
    uint32_t count = length - start;
    if (argc >= 2) {
        ScriptValue n;
        if (!Script_ArgNumber(ctx, stack, 1, &n))
            return;
        Script_ToIntegerValue(&n);
        // Limits the count to what exists from start on, so start + count can't pass the length.
        count = Script_ClampCount(&n, length - start);
    }
    uint32_t items = argc > 2 ? (uint32_t)(argc - 2) : 0;
    uint64_t total = (uint64_t)length - count + items;
    if (total > ARRAY_NOT_INDEX) {
        throw_length(ctx);
        return;
    }
    int32_t removed = Array_New(ctx, Builtin_CalleeHolder(engine, callee), SCRIPT_GEN_YOUNG);
    if (!removed)
        return;
    // The removed elements are copied out before anything in the array moves. The length is stored
    // explicitly so that holes at the end count too.
    int ok = (count == 0 || Array_CopyElements(ctx, self, start, start + count, removed, -(int64_t)start, 1)) &&
             store_own_length(ctx, removed, count);
    // When as many elements come in as go out, the tail stays where it is.
    if (ok && items != count) {
        uint32_t tail = start + count;
        uint32_t moved_end = (uint32_t)(length - count + items);
        // The tail is reversed here and once more below, so it ends up in its old order at its new
        // place.
        ok = Array_PullInherited(ctx, self, tail, length) && Array_ReverseRange(ctx, self, tail, length);
        // Fewer in than out: for a b c d e and splice(1, 2) the tail has become e d, the gap [1,
        // 3) is emptied, and reversing [1, 5) gives a d e and two holes.
        if (ok && items < count)
            ok = delete_range(ctx, self, start + items, tail) && Array_ReverseRange(ctx, self, start + items, length);
        // More in than out: for a b c d and splice(1, 1, x, y) the tail has become d c, and
        // reversing [2, 5) gives a b, a hole, c d. The new elements then go to indexes 1 and 2.
        if (ok && items > count)
            ok = Array_ReverseRange(ctx, self, tail, moved_end);
        ok = ok && Array_ShadowInherited(ctx, self, start + items, moved_end);
    }
    for (uint32_t k = 0; ok && k < items; k++) {
        ScriptValue v;
        // The elements to insert follow the start and the count, hence the 2.
        Script_ArgCopy(stack, (int32_t)k + 2, &v);
        ok = put_element(ctx, self, (int64_t)start + k, &v);
    }
    ok = ok && set_length(ctx, self, (double)total) && !failed(ctx);
    if (ok)
        Script_ReturnObject(ctx, removed);
    Script_RefObject(engine, removed, -1);
}

void array_concat(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t array = Array_New(ctx, Builtin_CalleeHolder(engine, callee), SCRIPT_GEN_YOUNG);
    if (!array)
        return;
    int32_t argc = arg_count(stack);
    // In 64 bits, so that the sum of several lengths can be compared with the limit before it
    // would wrap.
    uint64_t k = 0;
    int ok = 1;
    // -1 stands for this, which is treated just like the arguments after it.
    for (int32_t n = -1; ok && n < argc; n++) {
        ScriptValue v;
        if (n < 0)
            v = self ? Script_ObjectValue(engine, self) : Script_Undefined();
        else
            Script_ArgCopy(stack, n, &v);
        // Only real Array objects are taken apart. Other objects, arguments objects among them,
        // are appended as a single element.
        if (v.type == SCRIPT_OBJECT && Script_ObjectClass(engine, v.index) == &ScriptArrayClass) {
            uint32_t length = Array_GetLength(ctx, v.index);
            if (k + length > ARRAY_NOT_INDEX) {
                throw_length(ctx);
                ok = 0;
                break;
            }
            ok = Array_CopyElements(ctx, v.index, 0, length, array, (int64_t)k, 1);
            // Advances by the length and not by the number of elements copied, so holes keep their
            // places in the result.
            k += length;
        } else {
            ok = put_element(ctx, array, (int64_t)k, &v);
            k++;
        }
    }
    // Appending single values isn't checked inside the loop, so the final count is checked here,
    // before it is cut to 32 bits.
    if (ok && k > ARRAY_NOT_INDEX) {
        throw_length(ctx);
        ok = 0;
    }
    if (ok && store_own_length(ctx, array, (uint32_t)k))
        Script_ReturnObject(ctx, array);
    Script_RefObject(engine, array, -1);
}

// True when a join (or the toString that runs one) of the same this waits
// further down the call stack: a join reached again through its own elements.
void array_join(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void array_to_string(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);

bool join_active_below(ScriptContextHandle ctx, int32_t self)
{
    ScriptContext *context = context_of(ctx);
    // Looks only at the saved frames; the running join is the current frame and so doesn't find
    // itself. With a[0] = a, a.join() converts its element by calling toString on a, and that
    // inner join finds the outer one here and answers the empty string.
    for (int32_t i = context->frames.count - 1; i >= 0; i--) {
        ScriptFrame frame;
        PagedArray_Get(&context_of(ctx)->frames, i, &frame);
        // Natives are recognised by their function pointers, which is why both functions are
        // declared ahead of this one. Only call and construct frames count.
        if ((frame.native == array_join || frame.native == array_to_string) && frame.self == self &&
            (frame.kind == SCRIPT_FRAME_CALL || frame.kind == SCRIPT_FRAME_CONSTRUCT))
            return true;
    }
    return false;
}

// The join loop: phase FIRST sets up, CALLED appends the element that
// argument 1 held once script converted it, RESUMED goes on after a pause.
void join_run(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack)
{
    ScriptContext *context = context_of(ctx);
    // What must outlive a script call or a pause is kept in the frame's state words, since
    // join_run returns and is entered afresh each time.
    intptr_t *state = context->frame.state;
    if (state[WORD_PHASE] == ARRAY_PHASE_FIRST) {
        // A separator that is an object may need script to become a string; then this returns and
        // the first phase starts over later.
        if (!Script_ArgStringOr(ctx, stack, 0, ",", 1))
            return;
        // Brings the stack to exactly one argument, the separator, so the next value pushed lands
        // in JOIN_VALUE_SLOT.
        if (!Script_SetArgCount(stack, 1)) {
            Script_SetOutOfMemory(ctx);
            return;
        }
        if (join_active_below(ctx, self)) {
            Script_ReturnString(ctx, "", 0);
            return;
        }
        uint32_t length = Array_GetLength(ctx, self);
        if (failed(ctx))
            return;
        ScriptString text = Script_NewString(nullptr, 0);
        if (!text) {
            Script_SetOutOfMemory(ctx);
            return;
        }
        // Fetched again, since the calls above may have changed where the context and its frame
        // are.
        state = context_of(ctx)->frame.state;
        state[WORD_TEXT] = (intptr_t)text;
        state[WORD_NEXT] = 0;
        state[WORD_LENGTH] = (intptr_t)length;
        state[WORD_PHASE] = ARRAY_PHASE_RESUMED;
        // Installed as soon as the state owns the text, so an early end of the frame still
        // releases it.
        context_of(ctx)->frame.exit = Array_JoinCleanup;
    }
    ScriptString text = (ScriptString)state[WORD_TEXT];
    if (state[WORD_PHASE] == ARRAY_PHASE_CALLED) {
        // A null means the conversion failed or is still going on; the phase stays CALLED, so the
        // next entry comes back here.
        ScriptString converted = Script_ArgString(ctx, stack, JOIN_VALUE_SLOT);
        if (!converted)
            return;
        ScriptStringBuilder b;
        Script_BuildBegin(text, &b);
        int ok = Script_BuildAppendString(text, &b, converted);
        Script_BuildEnd(text, &b);
        if (!ok) {
            Script_SetOutOfMemory(ctx);
            return;
        }
        // Removes the converted element so that the next one goes into the same slot.
        Script_PopValues(stack, 1);
        context_of(ctx)->frame.state[WORD_PHASE] = ARRAY_PHASE_RESUMED;
    }
    // The length was fixed in the first phase. Elements that script adds meanwhile are not joined,
    // and ones it removes read as undefined and add no text.
    uint32_t length = (uint32_t)context_of(ctx)->frame.state[WORD_LENGTH];
    uint32_t k = (uint32_t)context_of(ctx)->frame.state[WORD_NEXT];
    ScriptStringBuilder b;
    Script_BuildBegin(text, &b);
    int ok = 1;
    for (; ok && k < length; k++) {
        // The separator goes in front of each element but the first. After a call or a pause k is
        // the next element, whose separator hasn't been added yet, so resuming needs no special
        // case.
        if (k > 0)
            ok = Script_BuildAppendString(text, &b, Script_StackValue(stack, stack->base).string);
        ScriptValue v;
        if (ok && !get_element(ctx, self, k, &v)) {
            Script_BuildEnd(text, &b);
            return;
        }
        if (!ok)
            break;
        // An object can only become text through script. The builder is closed and the next index
        // saved first; then the object goes into slot 1 and conversion names that slot, as twice
        // its number. The loop goes on in phase CALLED.
        if (v.type == SCRIPT_OBJECT) {
            Script_BuildEnd(text, &b);
            intptr_t *words = context_of(ctx)->frame.state;
            words[WORD_PHASE] = ARRAY_PHASE_CALLED;
            words[WORD_NEXT] = (intptr_t)k + 1;
            Script_PushValue(ctx, stack, &v);
            Script_ReleaseValue(&v);
            stack->conversion = 2 * JOIN_VALUE_SLOT;
            return;
        }
        // undefined and null add no text but keep their separators: 1, null, 3 joins to "1,,3".
        if (v.type != SCRIPT_UNDEFINED && v.type != SCRIPT_NULL)
            ok = Script_BuildAppendValue(text, &b, &v);
        Script_ReleaseValue(&v);
        // The time is checked after an element is done, so each entry makes progress. After the
        // last element there is no pause, as only the result is left to return.
        if (ok && k + 1 < length && past(GetTickCount(), context_of(ctx)->deadline)) {
            Script_BuildEnd(text, &b);
            intptr_t *words = context_of(ctx)->frame.state;
            words[WORD_PHASE] = ARRAY_PHASE_RESUMED;
            words[WORD_NEXT] = (intptr_t)k + 1;
            context_of(ctx)->flags |= SCRIPT_CTX_PAUSE;
            return;
        }
    }
    Script_BuildEnd(text, &b);
    if (!ok) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    // The text now belongs to the result. Clearing the word keeps Array_JoinCleanup from releasing
    // it a second time.
    context_of(ctx)->frame.state[WORD_TEXT] = 0;
    ScriptValue result = Script_StringValue(text);
    Script_SetResult(ctx, &result);
    Script_ReleaseValue(&result);
}

void array_join(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    join_run(ctx, self, stack);
}

void array_to_string(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    // Drops the arguments so that toString always uses the comma. Done only in the first phase,
    // because later the stack holds the separator and perhaps an element being converted.
    if (context_of(ctx)->frame.state[WORD_PHASE] == ARRAY_PHASE_FIRST && !Script_SetArgCount(stack, 0)) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    join_run(ctx, self, stack);
}

// The text of a primitive for the default order: a pointer to its bytes
// (a string's block is locked until release_text) and their length.
struct ElementText {
    char buffer[ELEMENT_TEXT_MAX];
    const char *bytes;
    int32_t length;
    ScriptString locked;
};

// Gives the bytes of any primitive to compare. Each call must be matched by release_text, as a
// string's bytes are used in place under a lock rather than copied.
void element_text(const ScriptValue *v, ElementText *t)
{
    t->locked = nullptr;
    if (Script_IsString(*v)) {
        t->locked = v->string;
        Heap_Lock(t->locked);
        t->bytes = Script_StringBytes(v->string);
        t->length = Script_StringLength(v->string);
        return;
    }
    // Called with null first to learn the length, and writes only if the text fits the buffer; a
    // longer one is compared as empty.
    t->length = Script_ValueText(nullptr, v) <= ELEMENT_TEXT_MAX ? Script_ValueText(t->buffer, v) : 0;
    t->bytes = t->buffer;
}

void release_text(ElementText *t)
{
    if (t->locked)
        Heap_Unlock(t->locked);
}

// The default order goes by text and not by number, so 10 sorts before 9.
int32_t compare_texts(ScriptContextHandle ctx, const ScriptValue *a, const ScriptValue *b)
{
    CharsetId charset = context_of(ctx)->charset;
    ElementText ta, tb;
    element_text(a, &ta);
    element_text(b, &tb);
    int32_t order = Charset_CompareTexts(ta.bytes, ta.length, charset, tb.bytes, tb.length, charset, nullptr, 0);
    release_text(&tb);
    release_text(&ta);
    // Reduced to -1, 0 or 1, because 2 and 3 already mean COMPARE_STARTED and COMPARE_FAILED.
    return order > 0 ? 1 : order < 0 ? -1 : 0;
}

// Answers of one comparison step.
enum : int32_t { COMPARE_STARTED = 2, COMPARE_FAILED = 3 };

// Whether sort was given a comparator (argument 0 stays in place).
bool has_comparator(ScriptValueStack *stack)
{
    ScriptValue comparator;
    Script_ArgCopy(stack, 0, &comparator);
    return comparator.type != SCRIPT_UNDEFINED;
}

// The number of elements the sort holds on its stack.
int32_t sort_count(ScriptValueStack *stack)
{
    ScriptValue n;
    Script_ArgCopy(stack, SORT_COUNT_SLOT, &n);
    // The slot is undefined until hold_elements has stored the number, and then counts as 0.
    return n.type == SCRIPT_UNDEFINED ? 0 : (int32_t)Script_NumberToDouble(&n);
}

// Compares held element k with held element i: -1, 0, 1, or
// COMPARE_STARTED when a script call or conversion was started (phase
// CALLED saved), or COMPARE_FAILED.
int32_t compare_elements(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, uint32_t i, uint32_t k)
{
    ScriptValue a, b;
    // Mind the order: a is element k and b is element i, so 1 means that k belongs after i.
    Script_ArgCopy(stack, SORT_ELEMENTS_SLOT + (int32_t)k, &a);
    Script_ArgCopy(stack, SORT_ELEMENTS_SLOT + (int32_t)i, &b);
    // undefined sorts after everything else, and the comparator isn't asked about it.
    if (a.type == SCRIPT_UNDEFINED)
        return b.type == SCRIPT_UNDEFINED ? 0 : 1;
    if (b.type == SCRIPT_UNDEFINED)
        return -1;
    if (!has_comparator(stack) && a.type != SCRIPT_OBJECT && b.type != SCRIPT_OBJECT)
        return compare_texts(ctx, &a, &b);
    // The pair goes on top of the held elements, where it serves as the comparator's arguments or
    // as the values to be converted.
    if (Script_PushValue(ctx, stack, &a) < 0 || Script_PushValue(ctx, stack, &b) < 0)
        return COMPARE_FAILED;
    // Set before Script_Call, which makes another frame the current one; afterwards the word would
    // land in the wrong frame.
    context_of(ctx)->frame.state[WORD_PHASE] = ARRAY_PHASE_CALLED;
    if (!has_comparator(stack)) {
        // No comparator, but at least one object: the first of the two pushed values is named for
        // conversion, and finish_comparison deals with the second.
        stack->conversion = 2 * (SORT_ELEMENTS_SLOT + sort_count(stack));
        return COMPARE_STARTED;
    }
    ScriptValue comparator;
    Script_ArgCopy(stack, 0, &comparator);
    // The comparator gets the two pushed values as arguments, and its answer goes to slot 1, out
    // of the way of the held elements. conversion names that slot because the answer may itself be
    // an object.
    stack->argument_count = 2;
    stack->result_slot = SORT_RESULT_SLOT;
    stack->call_shape = SCRIPT_CALL_PLAIN;
    stack->conversion = 2 * SORT_RESULT_SLOT;
    return Script_Call(ctx, self, comparator.index, stack) ? COMPARE_STARTED : COMPARE_FAILED;
}

// The answer of the comparison started before this call -> -1, 0, 1, or
// COMPARE_STARTED / COMPARE_FAILED while a conversion runs or failed.
int32_t finish_comparison(ScriptContextHandle ctx, ScriptValueStack *stack)
{
    if (has_comparator(stack)) {
        ScriptValue n;
        // An answer that is an object may take script to become a number. The phase then stays
        // CALLED and this runs again when the conversion is done.
        if (!Script_ArgNumber(ctx, stack, SORT_RESULT_SLOT, &n))
            return failed(ctx) ? COMPARE_FAILED : COMPARE_STARTED;
        return Script_NumberSign(&n, context_of(ctx)->realm);
    }
    int32_t first = SORT_ELEMENTS_SLOT + sort_count(stack);
    // Each value may need its own run of script. The first is a string already when this is
    // entered again for the second.
    if (!Script_ArgString(ctx, stack, first) || !Script_ArgString(ctx, stack, first + 1))
        return failed(ctx) ? COMPARE_FAILED : COMPARE_STARTED;
    ScriptValue a = Script_StackValue(stack, stack->base + first);
    ScriptValue b = Script_StackValue(stack, stack->base + first + 1);
    int32_t answer = compare_texts(ctx, &a, &b);
    // Takes the pair off, so the stack ends with the held elements again, as sort_count and the
    // slot numbers assume. With a comparator nothing is popped here.
    Script_PopValues(stack, 2);
    return answer;
}

// Pushes the present elements of [0, length) after the count slot, in
// order, and stores their number -> 1 / 0. Holes are left out: they go
// after every element once sorted.
int hold_elements(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, uint32_t length)
{
    uint32_t *items = nullptr;
    int64_t count = 0;
    if (length > ARRAY_DIRECT_RANGE && !own_indexes(ctx, self, 0, length, &items, &count))
        return 0;
    ScriptEngine *engine = engine_of(ctx);
    int64_t present = 0;
    int ok = 1;
    for (int64_t k = 0; ok && k < (items ? count : (int64_t)length); k++) {
        // A long array goes through its list of existing indexes, a short one through each index,
        // leaving out the holes.
        uint32_t i = items ? items[k] : (uint32_t)k;
        if (!items) {
            Atom atom = index_atom(ctx, i);
            if (!atom)
                return 0;
            bool live = own_live(engine, self, atom);
            Atom_AddRef(atom, -1);
            if (!live)
                continue;
        }
        // Leaves room for the slots in front of the elements and the two behind them, so slot
        // numbers stay within 32 bits.
        if (present >= INT32_MAX - SORT_ELEMENTS_SLOT - 2) {
            Script_SetOutOfMemory(ctx);  // past what one stack can index
            ok = 0;
            break;
        }
        ScriptValue v;
        ok = get_element(ctx, self, i, &v) && Script_PushValue(ctx, stack, &v) >= 0;
        Script_ReleaseValue(&v);
        present++;
    }
    Heap_Free(items);
    if (!ok)
        return 0;
    // Stored last, once the number is known. Until then sort_count answers 0.
    ScriptValue *slot = Script_ArgPointer(stack, SORT_COUNT_SLOT);
    set_number(slot, (double)present);
    Script_ArgRelease(stack);
    return 1;
}

// Moves held element i to position low, the ones in [low, i) up by one.
void rotate_held(ScriptValueStack *stack, uint32_t low, uint32_t i)
{
    // Held 1 3 5 2 with low 1 and i 3 becomes 1 2 3 5. The values are moved as they are, so no
    // reference counts change.
    ScriptValue *held = Script_ArgPointer(stack, SORT_ELEMENTS_SLOT);
    ScriptValue moving = held[i];
    std::memmove(held + low + 1, held + low, (size_t)(i - low) * sizeof *held);
    held[low] = moving;
    Script_ArgRelease(stack);
}

// Writes the held elements back to [0, count) and deletes the own
// elements of [count, length) -> 1 / 0.
int store_held(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int32_t count)
{
    for (int32_t k = 0; k < count; k++) {
        ScriptValue v;
        Script_ArgCopy(stack, SORT_ELEMENTS_SLOT + k, &v);
        if (!put_element(ctx, self, k, &v))
            return 0;
    }
    // Sorting drops holes, so 3, hole, 1 is held as two elements, stored as 1 and 3, and index 2
    // is deleted. The length is read again because a comparator may have changed it.
    return delete_range(ctx, self, (uint32_t)count, Array_GetLength(ctx, self));
}

// An insertion sort, stable, that may be suspended between any two
// comparisons. The elements are held on the native's own stack while they
// are sorted, so that moving one costs a block move, and are written back
// at the end. Element i is first compared with the one before it, so that
// sorted runs cost one comparison an element; otherwise its place among the
// sorted ones before it is found by halving [low, high), so that the
// comparisons (each a script call with a comparator) grow as n log n, not as
// the n*n/4 of a scan. A comparator that changes the array changes nothing
// the sort holds.
void array_sort(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    intptr_t *state = context_of(ctx)->frame.state;
    if (state[WORD_PHASE] == ARRAY_PHASE_FIRST) {
        uint32_t length = Array_GetLength(ctx, self);
        if (failed(ctx))
            return;
        ScriptValue comparator;
        Script_ArgCopy(stack, 0, &comparator);
        // Checked before the array is touched, so a bad comparator leaves it as it was.
        if (comparator.type != SCRIPT_UNDEFINED && !Script_IsCallable(&comparator)) {
            Script_ThrowFormat(ctx, SCRIPT_TYPE_ERROR, "%s is not a function.", Script_TypeName(&comparator));
            return;
        }
        // Cuts or extends the stack to the comparator, the result and the count, so that the first
        // element pushed gets slot 3.
        if (!Script_SetArgCount(stack, SORT_ELEMENTS_SLOT)) {
            Script_SetOutOfMemory(ctx);
            return;
        }
        // Inherited elements become own ones first, since hold_elements only sees what the array
        // itself has.
        if (!Array_PullInherited(ctx, self, 0, length) || !hold_elements(ctx, self, stack, length))
            return;
        state = context_of(ctx)->frame.state;
        // The first element alone is a sorted run, so the work starts at element 1. With fewer
        // than two elements the loop doesn't run at all.
        state[WORD_I] = 1;
        state[WORD_LOW] = 0;
        state[WORD_HIGH] = 1;
        state[WORD_PHASE] = ARRAY_PHASE_RESUMED;
    }
    uint32_t count = (uint32_t)sort_count(stack);
    uint32_t i = (uint32_t)state[WORD_I];
    uint32_t low = (uint32_t)state[WORD_LOW];
    uint32_t high = (uint32_t)state[WORD_HIGH];
    // Keeps the deadline from being looked at before the first comparison of this entry, so each
    // entry gets at least one done, however late it is.
    bool first = true;
    while (i < count) {
        while (low < high) {
            // high equals i only for the first comparison of element i, with its neighbour. If the
            // neighbour isn't greater, low becomes i and the search is over. For 1 3 5 2 and i 3
            // the 2 is compared with 5, then 3, then 1, leaving low at 1.
            uint32_t middle = high == i ? i - 1 : low + (high - low) / 2;
            int32_t order;
            // A comparison started earlier has come back. i, low and high were saved before it
            // began, so middle comes out the same as then.
            if (context_of(ctx)->frame.state[WORD_PHASE] == ARRAY_PHASE_CALLED) {
                order = finish_comparison(ctx, stack);
                if (order == COMPARE_STARTED || order == COMPARE_FAILED)
                    return;
                context_of(ctx)->frame.state[WORD_PHASE] = ARRAY_PHASE_RESUMED;
            } else {
                // Saved first: a started call makes another frame the current
                // one, and a pause resumes here.
                state = context_of(ctx)->frame.state;
                state[WORD_I] = i;
                state[WORD_LOW] = low;
                state[WORD_HIGH] = high;
                if (!first && past(GetTickCount(), context_of(ctx)->deadline)) {
                    context_of(ctx)->flags |= SCRIPT_CTX_PAUSE;
                    return;
                }
                first = false;
                // Without objects or a comparator the order comes back at once; otherwise the
                // method returns and is entered again in phase CALLED.
                order = compare_elements(ctx, self, stack, i, middle);
                if (order == COMPARE_STARTED || order == COMPARE_FAILED)
                    return;
            }
            // Equal elements keep their order: i goes after them.
            if (order >= 1)
                high = middle;
            else
                low = middle + 1;
        }
        // low is now the place of element i; if it equals i the element is in place already.
        if (low < i)
            rotate_held(stack, low, i);
        i++;
        low = 0;
        // i has been raised by now, so the next search again begins with the neighbour.
        high = i;
    }
    // Until here the array still had its old order; the sorted elements go back only after the
    // last comparison.
    if (store_held(ctx, self, stack, (int32_t)count))
        Script_ReturnObject(ctx, self);
}

}  // namespace

// toLocaleString runs the same code as toString, so it too joins with commas and converts its
// elements in the same way.
const ScriptMethodRow ScriptArrayPrototypeMethods[] = {
    Builtin_MethodRow("toString", array_to_string, 0),
    Builtin_MethodRow("toLocaleString", array_to_string, 0),
    Builtin_MethodRow("concat", array_concat, 1),
    Builtin_MethodRow("join", array_join, 1),
    Builtin_MethodRow("pop", array_pop, 0),
    Builtin_MethodRow("push", array_push, 1),
    Builtin_MethodRow("reverse", array_reverse, 0),
    Builtin_MethodRow("shift", array_shift, 0),
    Builtin_MethodRow("slice", array_slice, 2),
    Builtin_MethodRow("sort", array_sort, 1),
    Builtin_MethodRow("splice", array_splice, 2),
    Builtin_MethodRow("unshift", array_unshift, 1),
};
// Taken from the table itself, so a new row needs no other change.
const int32_t ScriptArrayPrototypeMethodCount =
    (int32_t)(sizeof ScriptArrayPrototypeMethods / sizeof ScriptArrayPrototypeMethods[0]);

// Ties the name Array to array_construct, and to Array_MakePrototype for making its prototype
// object.
const ScriptConstructorRow ScriptArrayConstructorRow = {
    {Script_InstallConstructorRow, "Array", 5, SCRIPT_ATTR_HIDDEN, {"Array", array_construct, 1, nullptr}},
    nullptr,
    Array_MakePrototype,
};
