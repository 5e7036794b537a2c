// script_elements.h: the dense element storage of Array objects.
//
// An array made by the Array class keeps its elements 0 .. count-1 in one
// movable block of 8-byte slots while it stays dense: every element a
// plain value without attributes, and holes few. Such an array carries the
// object flag SCRIPT_OBJ_DENSE and has no property entry named by an index
// (named properties stay entries). A write the block cannot hold (a value
// with attributes, a value of a type it does not keep, an index that would
// open too many holes) converts the array once: its elements become
// property entries, placed in index order before its other entries, and the
// flag goes; from then on the array is as any object.
//
// A dense array keeps its "length" out of the property table too: its
// record's internal value holds it, a non-negative integral number (as the
// array class stores lengths) with the attributes ARRAY_LENGTH_ATTRIBUTES,
// and it has no entry of that name. The conversion makes the length an
// entry after the elements and before the other entries, where an array
// made sparse from the start keeps it.
//
// The collector traces the block (script_gc.cpp), the heap check checks it
// and freeing the object frees it (script_engine.cpp).
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "script.h"

// The block's header; its slots follow.
struct ScriptElementBlock {
    int32_t count;     // elements 0 .. count-1 are kept here; the last one is no hole
    int32_t live;      // slots holding a value (count minus the holes)
    int32_t capacity;  // slots the block has room for
    int32_t spare;
};

// One element: a 64-bit word. A double (type SCRIPT_DOUBLE) is its own
// bits; every other value, and the hole, is a word in the range of
// negative quiet NaNs, which no double of a block takes (a double there is
// refused): the top 16 bits are SCRIPT_ELEMENT_TAG plus a kind, the low 48
// bits the kind's payload.
//   hole    kind 0, payload 0
//   typed   kind 1, bits 32..47 the value type, bits 0..31 its integer
//           word: SCRIPT_INT its integer, SCRIPT_BOOLEAN 1 or 0,
//           SCRIPT_OBJECT the object index; 0 for undefined, null and the
//           number types NaN, Infinity, -Infinity and negative zero, which
//           their type says whole
//   string  kind 2, the ScriptString handle (a user-space address, below
//           2^48; one that is not is refused), counted
typedef uint64_t ScriptElementSlot;

constexpr uint64_t SCRIPT_ELEMENT_TAG = 0xfff8;
constexpr int SCRIPT_ELEMENT_TAG_SHIFT = 48;
constexpr uint64_t SCRIPT_ELEMENT_PAYLOAD_MASK = (uint64_t(1) << SCRIPT_ELEMENT_TAG_SHIFT) - 1;
enum : uint64_t {
    SCRIPT_ELEMENT_KIND_HOLE = 0,
    SCRIPT_ELEMENT_KIND_TYPED = 1,
    SCRIPT_ELEMENT_KIND_STRING = 2,
};
static_assert(sizeof(ScriptElementSlot) == 8, "an element takes one 8-byte word");

// The word of a hole.
constexpr ScriptElementSlot SCRIPT_ELEMENT_HOLE = SCRIPT_ELEMENT_TAG << SCRIPT_ELEMENT_TAG_SHIFT;

// Whether a slot holds a double (its own bits) rather than a tagged word.
inline bool Elements_SlotIsDouble(ScriptElementSlot s) { return (s >> SCRIPT_ELEMENT_TAG_SHIFT) < SCRIPT_ELEMENT_TAG; }
// The kind of a tagged slot (0 .. 7).
inline uint64_t Elements_SlotKind(ScriptElementSlot s) { return (s >> SCRIPT_ELEMENT_TAG_SHIFT) - SCRIPT_ELEMENT_TAG; }
// The value type of a typed slot.
inline int32_t Elements_SlotType(ScriptElementSlot s) { return (int32_t)((s >> 32) & 0xffff); }
// The object a slot refers to, or 0: what the collector traces.
inline int32_t Elements_SlotObject(ScriptElementSlot s)
{
    bool typed = !Elements_SlotIsDouble(s) && Elements_SlotKind(s) == SCRIPT_ELEMENT_KIND_TYPED;
    return typed && Elements_SlotType(s) == SCRIPT_OBJECT ? (int32_t)(uint32_t)s : 0;
}

// A write past the end may leave at most this many holes more than the
// array has live elements; a write that would leave more converts it.
constexpr int64_t SCRIPT_ELEMENT_HOLE_SLACK = 64;
// Slots of the first block (it grows by doubling).
constexpr int64_t SCRIPT_ELEMENT_FIRST_CAPACITY = 4;

// Answers of the writes.
enum : int32_t { ELEMENTS_FAILED = -1, ELEMENTS_REFUSED = 0, ELEMENTS_STORED = 1 };

inline ScriptElementSlot *Elements_Slots(ScriptElementBlock *block)
{
    return (ScriptElementSlot *)(block + 1);
}

// The array index an atom names, or ARRAY_NOT_INDEX.
uint32_t Elements_Index(Atom atom);
// Marks a new array of the Array class, with no element yet, dense, its
// length 0.
void Elements_SetDense(ScriptEngine *engine, int32_t obj);
// Whether obj keeps its elements densely.
bool Elements_IsDense(const ScriptEngine *engine, int32_t obj);
// The index atom names when obj is dense and atom an index, else
// ARRAY_NOT_INDEX: the dense path of a class operation.
uint32_t Elements_DenseIndex(const ScriptEngine *engine, int32_t obj, Atom atom);

// The length of a dense array -> 1 with the number in *out, or 0 when obj
// is not dense.
int Elements_GetLength(const ScriptEngine *engine, int32_t obj, ScriptValue *out);
// Stores the length of a dense array (a number as the array class stores
// lengths) -> 1, or 0 when obj is not dense.
int Elements_SetLength(ScriptEngine *engine, int32_t obj, const ScriptValue *length);
// Whether a dense array's length value is sound, an integral number from 0
// to 2^32 - 1: the heap check's rule. (A method filling an array sets its
// length last, so a collection may meet elements at or past it.)
bool Elements_LengthSound(const ScriptValue *length);

// Element i of a dense array: 1 with the value in *out (references taken
// when out is not null), or 0 for a hole or an index past the end.
int Elements_Get(ScriptEngine *engine, int32_t obj, uint32_t i, ScriptValue *out);
// Element i of an object that is a dense array of the Array class, copied
// with its references -> 1, or 0 (anything else: the caller takes the
// general path). The interpreter's shortcut for a read by integer.
int Elements_GetOwn(ScriptEngine *engine, int32_t obj, uint32_t i, ScriptValue *out);
// Element i without references taken, for a caller that allocates nothing
// while it uses the value -> 1 held / 0.
int Elements_Peek(ScriptEngine *engine, int32_t obj, uint32_t i, ScriptValue *out);
// Stores element i: STORED, REFUSED when the block cannot hold it (the
// caller converts the array and stores it as an entry), or FAILED with the
// context out of memory (or past the array size bound).
int Elements_Put(ScriptContextHandle ctx, int32_t obj, uint32_t i, const ScriptValue *value);
// Makes element i a hole (nothing when it is one or past the end).
void Elements_Delete(ScriptEngine *engine, int32_t obj, uint32_t i);
// Drops the elements at and past length.
void Elements_Truncate(ScriptEngine *engine, int32_t obj, uint32_t length);
// Exchanges elements a and b (holes included): STORED, REFUSED or FAILED as
// Elements_Put.
int Elements_Exchange(ScriptContextHandle ctx, int32_t obj, uint32_t a, uint32_t b);
// The first live index at or after from, or -1.
int64_t Elements_NextLive(ScriptEngine *engine, int32_t obj, uint32_t from);
// Runs an update callback on element i in place: its answer, or
// SCRIPT_NOT_HELD for a hole.
int Elements_Update(ScriptContextHandle ctx, int32_t obj, uint32_t i, ScriptUpdateFn callback, void *argument1,
                    void *argument2);
// Converts a dense array to property entries -> 1, or 0 with the context
// out of memory (the array then stays dense and whole).
int Elements_MakeSparse(ScriptContextHandle ctx, int32_t obj);
// Releases the values of a block and frees it (null is ignored).
void Elements_FreeBlock(HeapHandle block);
