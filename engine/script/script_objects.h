// script_objects.h: the engine-wide property table, the default class
// operations over it, the operations that walk the prototype chain, the
// plain object class and the conversion of a value to an object.
//
// Every property of every object is an entry of one hash keyed by
// {object index, name atom}; each object's entries are also chained in
// insertion order. A 32-entry lookup cache and a 64-entry miss cache sit in
// front of the hash. The hash starts at SCRIPT_HASH_BUCKETS heads and
// doubles as it fills.
#pragma once

#include "script.h"

// Applied to an entry's data by the read and write paths. The write path
// passes the real entry, which the callback may change; the read path may
// pass a cached copy. Must not allocate.
typedef void (*ScriptEntryFn)(ScriptPropertyEntry *entry, void *argument);

// The installer of a delayed value (SCRIPT_DELAYED; the producer record in
// `extra` starts with it): (ctx, obj, atom, record, in: the delayed value,
// out: the real value) -> 1 made and stored, 0 failed (out undefined).
typedef int (*ScriptInstaller)(ScriptContextHandle ctx, int32_t obj, Atom atom, void *record,
                               ScriptValue *value);

// Property table (engine level). Lookup: the read path (caches first);
// Update: the write path; both answer the entry index or 0. Add links a new
// entry (data copied as given, its references taken over) -> index or 0.
int32_t Script_LookupEntry(ScriptEngine *engine, int32_t obj, Atom atom, ScriptEntryFn callback,
                           void *argument);
int32_t Script_UpdateEntry(ScriptEngine *engine, int32_t obj, Atom atom, ScriptEntryFn callback,
                           void *argument);
int32_t Script_AddPropertyEntry(ScriptEngine *engine, int32_t obj, const ScriptPropertyEntry *data);
// The bucket a key lands in with the table's present size.
int32_t Script_PropertyBucket(const ScriptEngine *engine, int32_t obj, Atom atom);
// Makes the first bucket array -> 1, or 0 when out of memory; frees it.
int Script_InitPropertyTable(ScriptEngine *engine);
void Script_FreePropertyTable(ScriptEngine *engine);
// Unhashes and frees every entry of an object's chain (first entry given)
// and drops those entries from the lookup cache. The miss cache keeps its
// records of the object: they stay true, as only Script_AddPropertyEntry
// makes an entry and it forgets the miss of its key.
void Script_FreeProperties(ScriptEngine *engine, int32_t obj, int32_t first);
// The entries an object gained after its entry `after` (0: all of them)
// move to the front of its chain, keeping their order.
void Script_MoveEntriesToFront(ScriptEngine *engine, int32_t obj, int32_t after);
// Frees the entries an object gained after its entry `after` (0: all).
void Script_DropEntriesAfter(ScriptEngine *engine, int32_t obj, int32_t after);

// The default class operations.
int Script_DefaultGet(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out);
// The answer of a get for a held value: a delayed value is made through its
// installer (undefined when that fails), any other value copied out -> 1.
int Script_ReadHeldValue(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue value, ScriptValue *out);
int Script_PutProperty(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value,
                       uint32_t attributes);
int Script_DefaultIsReadOnly(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out);
int Script_DefaultHasOwn(ScriptContextHandle ctx, int32_t obj, Atom atom, int zero);
int Script_DefaultDelete(ScriptContextHandle ctx, int32_t obj, Atom atom);
// Starts the call of toString or valueOf (by hint and phase) with the
// object as this on the current value stack: SCRIPT_CALL_STARTED, or
// SCRIPT_NOT_HELD when that method is not callable, or SCRIPT_FAILED.
int Script_DefaultToPrimitive(ScriptContextHandle ctx, int32_t obj, int32_t hint, int32_t phase);
int Script_DefaultEnumerate(ScriptContextHandle ctx, int32_t obj, ScriptIterator *iterator, Atom *out);
int Script_DefaultApply(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptUpdateFn callback,
                        void *argument1, void *argument2);

// The plain object class (id 0) and the plain activation (id 6, its
// variables ordinary entries of the property table).
extern const ScriptClass ScriptObjectClass;
extern const ScriptClass ScriptPlainActivationClass;

// Objects and the prototype chain.
int32_t Script_NewObjectFrom(ScriptContextHandle ctx, int32_t holder, int32_t generation);
int Script_GetProperty(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out);
int Script_GetPropertyByName(ScriptContextHandle ctx, int32_t obj, const char *text, int32_t length,
                             ScriptValue *out);
int Script_GetElement(ScriptContextHandle ctx, int32_t obj, int32_t index, ScriptValue *out);
int Script_GetPropertyFlags(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out);
int Script_Assign(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value);
int Script_AssignByName(ScriptContextHandle ctx, int32_t obj, const char *text, int32_t length,
                        const ScriptValue *value);
int Script_AssignElement(ScriptContextHandle ctx, int32_t obj, int32_t index, const ScriptValue *value);
int Script_AssignStringElement(ScriptContextHandle ctx, int32_t obj, int32_t index, const char *bytes,
                               int32_t length);
int Script_ClassPut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value,
                    uint32_t attributes);
int Script_ClassPutByName(ScriptContextHandle ctx, int32_t obj, const char *text, int32_t length,
                          const ScriptValue *value);
int Script_PutPropertyByName(ScriptContextHandle ctx, int32_t obj, const char *text, int32_t length,
                             const ScriptValue *value, uint32_t attributes);
int Script_PutStringProperty(ScriptContextHandle ctx, int32_t obj, const char *name,
                             int32_t name_length, const char *bytes, int32_t length,
                             uint32_t attributes);
int Script_HasProperty(ScriptContextHandle ctx, int32_t obj, Atom atom);
int Script_DeleteElement(ScriptContextHandle ctx, int32_t obj, int32_t index);
int Script_EnumerateChain(ScriptContextHandle ctx, int32_t start, ScriptIterator *iterator, Atom *out);

// Conversion to an object. Numbers, booleans and strings reach the wrapper
// maker the built-in registry fills in (engine->make_wrapper); without one
// they raise a TypeError. Objects answer themselves with one more host
// reference; undefined and null raise a TypeError.
int32_t Script_ToObject(ScriptContextHandle ctx, int32_t holder, int32_t generation,
                        const ScriptValue *value);
const char *Script_TypeName(const ScriptValue *value);
