// script_array.h: Array objects, the Array constructor and the methods of
// Array.prototype.
//
// Elements are properties named by array indexes (canonical decimal text
// of 0 .. 4294967294). An array the Array class makes keeps them in a dense
// element block while it can (script_elements.h) and as ordinary property
// entries once it cannot; the class operations answer either way. The
// Array class couples those names to "length": storing an index at or past
// the length raises it, and lowering the length deletes the elements above.
// The methods are generic: they read "length" of any this object (ToInt32
// taken as unsigned) and address elements by name, rearranging them by
// exchanging them in place (two reversals make a rotation).
//
// join and sort may run script (element conversions, the comparator) and
// may take longer than a slice: they keep their progress in the state
// words of their frame and yield at the slice deadline.
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "script.h"
#include "script_functions.h"

// The realm's prototype slot that keeps Array.prototype.
constexpr int32_t ARRAY_PROTO_SLOT = 4;
// The answer of Array_Index for a name that is no array index.
constexpr uint32_t ARRAY_NOT_INDEX = 4294967295u;
// Digits of the longest index name.
constexpr int32_t ARRAY_INDEX_NAME_MAX = 10;
// The attributes of an array's "length": not listed, not deletable.
constexpr uint32_t ARRAY_LENGTH_ATTRIBUTES = SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT;
// Largest length stored as an integer value (above it a double).
constexpr uint32_t ARRAY_INT_LENGTH_MAX = 2147483647u;
// Ranges up to this many indexes are walked index by index; longer ones
// through the objects' property lists.
constexpr uint32_t ARRAY_DIRECT_RANGE = 4096;
// Bound on the prototype chain walked for inherited elements.
constexpr int32_t ARRAY_CHAIN_MAX = 1024;

// Phases of join and sort (state word 0).
enum : int32_t {
    ARRAY_PHASE_FIRST = 0,
    ARRAY_PHASE_CALLED = 1,     // called again after a script conversion or call
    ARRAY_PHASE_RESUMED = 2,    // called again after the slice ran out
};

extern const ScriptClass ScriptArrayClass;
extern const ScriptMethodRow ScriptArrayPrototypeMethods[];
extern const int32_t ScriptArrayPrototypeMethodCount;
extern const ScriptConstructorRow ScriptArrayConstructorRow;

// The index a property name stands for, or ARRAY_NOT_INDEX.
uint32_t Array_Index(const char *name, int32_t length);

// An empty array (length 0) of the holder's realm -> object with one host
// reference, or 0 in the out-of-memory state.
int32_t Array_New(ScriptContextHandle ctx, int32_t holder, int32_t generation);
// Array.prototype: an empty array carrying the methods.
int32_t Array_MakePrototype(ScriptContextHandle ctx, int32_t holder, int32_t generation);
// "length" read along the prototype chain, ToInt32 taken as unsigned; 0
// when missing.
uint32_t Array_GetLength(ScriptContextHandle ctx, int32_t obj);
// Assigns "length" through the object's class -> 1 / 0.
int Array_SetLength(ScriptContextHandle ctx, int32_t obj, uint32_t length);

// The class put: "length" checked and truncating, an index raising it.
int Array_ClassPut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value,
                   uint32_t attributes);

// Element operations over [from, to).
int Array_CopyElements(ScriptContextHandle ctx, int32_t source, uint32_t from, uint32_t to, int32_t target,
                       int64_t shift, int with_values);
int Array_PullInherited(ScriptContextHandle ctx, int32_t array, uint32_t from, uint32_t to);
int Array_ShadowInherited(ScriptContextHandle ctx, int32_t array, uint32_t from, uint32_t to);
int Array_ReverseRange(ScriptContextHandle ctx, int32_t array, uint32_t from, uint32_t to);

// join's exit callback: releases the half-built string of a frame popped
// before the join finished.
void Array_JoinCleanup(ScriptContextHandle ctx, intptr_t *state);

// Checks an array: Array class, an own "length" that is a non-negative
// integral number (a dense array's in its record, no entry of that name;
// any other array's an entry), no live own index at or past it -> 1
// sound / 0.
int Array_CheckObject(ScriptContextHandle ctx, int32_t obj);
