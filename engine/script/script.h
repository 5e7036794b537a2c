// script.h: the script engine's values, engine instance, classes, realms,
// contexts and frames, and the calls other subsystems make on them.
//
// One ScriptEngine holds every object of every page's scripts; objects are
// named by 32-bit indexes into its object table (page << 12 | offset), never
// by pointer, because their records sit in movable pages. A ScriptRealm is a
// global environment; a ScriptContext is one execution with its value stack
// and its frames. Record pointers are valid only while their block is
// locked: any call that can allocate may move unlocked blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/base/check.h"
#include "engine/base/engine_base.h"
#include "script_constants.h"
#include "script_regex.h"

struct ScriptEngine;
struct ScriptClass;
struct ScriptBuiltinRegistry;
struct ScriptValueStack;

// A counted byte string in the realm's charset (script_strings.h).
typedef HeapHandle ScriptString;

// ---------------------------------------------------------------------------
// Values

// A value: a type word and its payload. Copied whole; type 9 holds one
// string reference and type 17 one atom reference.
struct ScriptValue {
    int32_t type;
    int32_t integer;  // SCRIPT_INT: the integer; SCRIPT_BOOLEAN: 1 or 0
    union {
        double number;         // SCRIPT_DOUBLE
        ScriptString string;   // SCRIPT_STRING, SCRIPT_STRING2
        ScriptEngine *engine;  // SCRIPT_OBJECT, SCRIPT_DELAYED
        Atom atom;             // SCRIPT_DOT_ID, SCRIPT_ID, SCRIPT_LEFT_ID
        HeapHandle handle;     // SCRIPT_FUNCTION_TAG: code block; SCRIPT_PRIVATE: realm
    };
    int32_t index;  // SCRIPT_OBJECT: object; SCRIPT_DELAYED, SCRIPT_FUNCTION_TAG: realm holder
    void *extra;    // SCRIPT_DELAYED: producer record; SCRIPT_PRIVATE_NATIVE: descriptor
};

// Value constructors (no references taken).
inline ScriptValue Script_Undefined() { ScriptValue v{}; v.type = SCRIPT_UNDEFINED; return v; }
inline ScriptValue Script_Null() { ScriptValue v{}; v.type = SCRIPT_NULL; return v; }
inline ScriptValue Script_Int(int32_t n) { ScriptValue v{}; v.type = SCRIPT_INT; v.integer = n; return v; }
inline ScriptValue Script_Bool(int b) { ScriptValue v{}; v.type = SCRIPT_BOOLEAN; v.integer = b ? 1 : 0; return v; }
inline ScriptValue Script_ObjectValue(ScriptEngine *engine, int32_t index)
{
    ScriptValue v{};
    v.type = SCRIPT_OBJECT;
    v.engine = engine;
    v.index = index;
    return v;
}
inline ScriptValue Script_StringValue(ScriptString s) { ScriptValue v{}; v.type = SCRIPT_STRING; v.string = s; return v; }
inline bool Script_IsNumber(const ScriptValue &v) { return v.type >= 0 && v.type <= SCRIPT_LAST_NUMBER_TYPE; }
inline bool Script_IsString(const ScriptValue &v) { return v.type == SCRIPT_STRING || v.type == SCRIPT_STRING2; }

// Copy (taking the references of types 9 and 17; a type that does not copy
// gives undefined) -> 1, or 0 for such a type. Release drops them. The
// types without references are handled here, the rest in script_engine.cpp.
int Script_CopyCountedValue(const ScriptValue *source, ScriptValue *destination);
void Script_ReleaseCountedValue(ScriptValue *value);
inline int Script_CopyValue(const ScriptValue *source, ScriptValue *destination)
{
    uint32_t type = (uint32_t)source->type;
    if (type <= SCRIPT_BOOLEAN || type == SCRIPT_OBJECT) {
        *destination = *source;
        return 1;
    }
    return Script_CopyCountedValue(source, destination);
}
inline void Script_ReleaseValue(ScriptValue *value)
{
    int32_t type = value->type;
    if (type == SCRIPT_STRING || type == SCRIPT_STRING2 || type == SCRIPT_LEFT_ID)
        Script_ReleaseCountedValue(value);
    else
        *value = Script_Undefined();
}

// Strings are made and released through script_strings.h, conversions
// through script_numbers.h.

// ---------------------------------------------------------------------------
// Classes

typedef HeapHandle ScriptContextHandle;
typedef HeapHandle ScriptRealmHandle;

// The native calling convention: (context, this, callee, the frame's stack).
typedef void (*ScriptNative)(ScriptContextHandle ctx, int32_t self, int32_t callee,
                             ScriptValueStack *stack);

// Iterator of the enumerate operation.
struct ScriptIterator {
    int32_t object;    // current object
    int32_t position;  // last entry index returned, 0 = none
    int32_t spare;     // set to 0
};

typedef int (*ScriptUpdateFn)(ScriptValue *value, uint32_t attributes, void *argument1,
                              void *argument2);

// The 21 operations of a class, in slot order.
struct ScriptClass {
    uint32_t id;                                                                     // 0
    const char *(*name)(ScriptEngine *engine, int32_t obj);                         // 1
    const char *(*type_name)(ScriptEngine *engine, int32_t obj);                    // 2
    int (*get)(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out);   // 3
    int (*put)(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value,
               uint32_t attributes);                                                 // 4
    int (*attributes)(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out);  // 5
    int (*has_own)(ScriptContextHandle ctx, int32_t obj, Atom atom, int zero);        // 6
    int (*remove)(ScriptContextHandle ctx, int32_t obj, Atom atom);                  // 7
    int (*default_value)(ScriptContextHandle ctx, int32_t obj, int32_t hint, int32_t phase);  // 8
    void *host_slot;                                                                 // 9
    int (*enumerate)(ScriptContextHandle ctx, int32_t obj, ScriptIterator *iterator,
                     Atom *out);                                                     // 10
    void (*finalize)(ScriptEngine *engine, int32_t obj);                            // 11
    ScriptNative construct;                                                          // 12
    ScriptNative call;                                                               // 13
    int (*has_instance)(ScriptContextHandle ctx, int32_t function, const ScriptValue *value);  // 14
    int (*root_query)(ScriptEngine *engine, int32_t obj);                           // 15
    void (*mark)(ScriptEngine *engine, int32_t obj);                                // 16
    int (*update_own)(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptUpdateFn callback,
                      void *argument1, void *argument2);                             // 17
    HeapHandle (*variable_table)(ScriptEngine *engine, int32_t obj);                // 18
    int (*falsy)(ScriptEngine *engine, int32_t obj);                                // 19
    void *reserved;                                                                  // 20
};

// The class of detached objects: gets find nothing, puts and deletes are
// accepted and dropped, queries answer "not held".
extern const ScriptClass ScriptInertClass;

// ---------------------------------------------------------------------------
// Objects and the engine

// An object record (after its slot's link header).
struct ScriptObject {
    ScriptValue internal;     // wrapper value or private payload; undefined for plain objects
    HeapHandle elements;      // SCRIPT_OBJ_DENSE arrays: the element block (script_elements.h), null none
    int32_t first_property;   // insertion order, 0 = none
    int32_t last_property;
    int32_t prototype;        // object index or 0
    int32_t property_count;   // entries of its own in the property pool, deleted slots included
    HeapHandle scope_chain;   // function objects: first ScriptScopeLink
    const ScriptClass *cls;
    int32_t host_refs;        // non-zero: a root of the collector
    // The four byte fields share one word after host_refs: a record takes
    // 80 bytes and its table slot 88, 46 to a page (96-byte slots gave 42).
    uint8_t generation;       // SCRIPT_GEN_YOUNG or SCRIPT_GEN_OLD
    uint8_t youngest_ref;     // lowered by the write barrier; SCRIPT_GEN_NONE at creation
    uint8_t mark;
    uint8_t flags;            // SCRIPT_OBJ_*
};
static_assert(SCRIPT_GEN_NONE <= UINT8_MAX, "the generations fit the record's byte fields");

// A property entry as the table's readers and writers see it: its key,
// attributes and whole value. The table keeps it packed (ScriptEntryRecord).
struct ScriptPropertyEntry {
    int32_t bucket_next;  // next entry of the same hash bucket
    int32_t object;
    Atom atom;            // counted
    uint32_t attributes;  // SCRIPT_ATTR_*
    ScriptValue value;    // owned
};

// A property entry as the property pool stores it (after its one-word
// link): 32 bytes, so that a slot takes 40 where a whole value made 64.
// The value is packed into a type, a word and one 8-byte payload: the
// types that name an object (objects, delayed values, function tags) keep
// its index in `word`, the others their integer; the payload is the
// number, string, atom or handle, and for a delayed value its producer
// record. An object value's engine is the table's own. Types and
// attributes fit 16 bits; a value with more than these fields (an object's
// private internal value) is never a property's.
struct ScriptEntryRecord {
    int32_t bucket_next;  // next entry of the same hash bucket, 0 ends
    int32_t object;       // the owning object
    Atom atom;            // the name, counted
    uint16_t attributes;  // SCRIPT_ATTR_*
    int16_t type;         // the value's type
    int32_t word;         // the value's object index or integer, as above
    uint64_t payload;     // the value's 8-byte field, as above (bits)
};
static_assert(sizeof(ScriptEntryRecord) == 32, "a packed entry takes four words");

// Whether a value of this type keeps its object index in the packed word.
inline bool Script_EntryKeepsIndex(int32_t type)
{
    return type == SCRIPT_OBJECT || type == SCRIPT_DELAYED || type == SCRIPT_FUNCTION_TAG;
}
// Packs value and attributes into a stored entry (references pass as they
// are). 1 when nothing of the value is lost, 0 when it carries a field the
// record cannot keep (a caller's fault; checks stop on it).
inline int Script_PackEntry(ScriptEntryRecord *record, uint32_t attributes, const ScriptValue *value)
{
    int32_t type = value->type;
    record->attributes = (uint16_t)attributes;
    record->type = (int16_t)type;
    bool keeps_index = Script_EntryKeepsIndex(type);
    record->word = keeps_index ? value->index : value->integer;
    uint64_t bits = 0;
    if (type == SCRIPT_DELAYED)
        std::memcpy(&bits, &value->extra, sizeof bits);
    else if (type != SCRIPT_OBJECT)
        std::memcpy(&bits, &value->number, sizeof bits);
    record->payload = bits;
    return record->attributes == attributes && record->type == type &&
           (keeps_index || value->index == 0) && (type == SCRIPT_DELAYED || value->extra == nullptr);
}
// The value of a stored entry (no references taken); engine: the table's.
inline ScriptValue Script_EntryValue(ScriptEngine *engine, const ScriptEntryRecord *record)
{
    ScriptValue v{};
    v.type = record->type;
    if (v.type == SCRIPT_OBJECT) {
        v.engine = engine;
        v.index = record->word;
        return v;
    }
    if (v.type == SCRIPT_DELAYED) {
        v.engine = engine;
        v.index = record->word;
        std::memcpy(&v.extra, &record->payload, sizeof v.extra);
        return v;
    }
    std::memcpy(&v.number, &record->payload, sizeof v.number);
    if (v.type == SCRIPT_FUNCTION_TAG)
        v.index = record->word;
    else
        v.integer = record->word;
    return v;
}
// The reader's view of a stored entry.
inline ScriptPropertyEntry Script_EntryView(ScriptEngine *engine, const ScriptEntryRecord *record)
{
    ScriptPropertyEntry e;
    e.bucket_next = record->bucket_next;
    e.object = record->object;
    e.atom = record->atom;
    e.attributes = record->attributes;
    e.value = Script_EntryValue(engine, record);
    return e;
}

struct ScriptLookupEntry {
    ScriptPropertyEntry entry;  // copy of the matching entry
    int32_t index;              // its entry index, 0 = empty
};

struct ScriptMissEntry {
    int32_t object;
    Atom atom;  // counted
};

// The millisecond clock.
struct ScriptClock {
    uint32_t flags;     // SCRIPT_CLOCK_*
    DateTime seed;      // platform time when seeded
    uint32_t tick_offset;
};

// Makes the error object a throw raises: (ctx, code, message or null) ->
// object index with one host reference, or 0 when out of memory. Filled by
// the built-in registry; tests fill their own.
typedef int32_t (*ScriptErrorMaker)(ScriptContextHandle ctx, int32_t code, const char *message,
                                    int32_t message_length, int32_t line);

// Makes the wrapper object of a number, boolean or string: (ctx, realm
// holder, generation, value) -> object with one host reference, or 0 with
// the context's error set. Filled by the built-in registry.
typedef int32_t (*ScriptWrapperMaker)(ScriptContextHandle ctx, int32_t holder, int32_t generation,
                                      const ScriptValue *value);

struct ScriptEngine {
    uint32_t flags;                 // SCRIPT_ENGINE_*
    ListPool objects;               // slots: link header + ScriptObject
    PagedArray mark_stack;          // int32 object indexes, at least as long as the live count
    int32_t mark_depth;
    ListPoolCursor cursor;          // positioned by the interpreter
    ListPoolCursor cursor2;
    int32_t saved_index;
    int32_t live_count;
    int32_t collected_count;        // live count after the last collection
    ListPool properties;            // ScriptPropertyEntry
    ListPool code_lists;            // the word lists of code blocks (ScriptWordList)
    int32_t *buckets;               // bucket heads (fixed block), bucket_count of them
    int32_t bucket_count;           // SCRIPT_HASH_BUCKETS at first, doubled as the table fills
    int32_t entry_count;            // entries linked in the hash
    void *pending_callback;         // used by the property hash compare
    void *pending_argument;
    ScriptLookupEntry lookup_cache[SCRIPT_LOOKUP_CACHE];
    ScriptMissEntry miss_cache[SCRIPT_MISS_CACHE];
    Atom *index_atoms;              // the names of indexes 0 .. index_atom_count - 1 met so
    int32_t index_atom_count;       // far, one reference each (null: not yet met); a fixed block
    HeapHandle realms;              // realm list head
    int32_t realm_count;
    HeapHandle contexts;            // context list head
    Atom atoms[SCRIPT_FIXED_ATOMS]; // SCRIPT_ATOM_*
    const ScriptClass *classes[SCRIPT_CLASS_REALM_HOLDER + 1];  // built-in classes by id
    const ScriptBuiltinRegistry *builtins;  // the built-in tables (script_registry.h)
    ScriptErrorMaker make_error;
    ScriptWrapperMaker make_wrapper;  // null until the registry sets it
    ScriptClock clock;
    // Host fields.
    int32_t slice_budget_ms;
    int32_t run_time_limit_ms;      // engine time one script run may take; 0: no limit
                                    // (the settings' default from Script_InitEngine)
    void *binding;
    void *binding_tables;
    // The collector's counters (calls by level) and switches.
    int32_t collections[2];         // [0] young, [1] full
    int32_t collect_every;          // collect before every object allocation (tests)
    int32_t collecting;             // 1 while a pass runs: a nested pass does nothing
    int32_t initialised;
    RegExpStore regexp_store;       // compiled regular expressions of every realm
};

// The engine record lives in caller memory (zero it first).
// Init -> 1, or 0 when memory runs out or the host lacks the tick or clock
// service (everything made is freed again).
int Script_InitEngine(ScriptEngine *engine);
void Script_FreeEngine(ScriptEngine *engine);
int Script_InternAtoms(ScriptEngine *engine);
void Script_ReleaseAtoms(ScriptEngine *engine);
// The name of an array index (its decimal text) with one reference, or null
// when memory runs out. Names below SCRIPT_INDEX_ATOMS_MAX are kept in the
// engine's index-name table once met, so element loops intern each name once.
Atom Script_IndexAtom(ScriptEngine *engine, uint32_t index);

int32_t Script_AllocObject(ScriptEngine *engine, int32_t generation_word);
int32_t Script_NewObject(ScriptContextHandle ctx, int32_t generation_word);
int32_t Script_RefObject(ScriptEngine *engine, int32_t index, int32_t delta);
void Script_SetInternalValue(ScriptEngine *engine, int32_t index, const ScriptValue *value);
// A copy of an object's internal value (no references taken); undefined
// for an index that names no object.
ScriptValue Script_InternalValue(ScriptEngine *engine, int32_t index);
void Script_SetPrototype(ScriptEngine *engine, int32_t index, int32_t prototype);
void Script_NoteReference(ScriptEngine *engine, int32_t holder, ScriptObject *holder_record,
                          int32_t target);
void Script_FreeObjectSlot(ScriptEngine *engine, int32_t index);
void Script_DestroyObject(ScriptEngine *engine, int32_t index);
void Script_DetachObject(ScriptEngine *engine, int32_t index, int finalize_first);
int Script_IsFalsyObject(ScriptEngine *engine, int32_t index);

// ---------------------------------------------------------------------------
// The collector (script_gc.cpp)
//
// Mark and sweep over the object table, two generations. A collection of
// level SCRIPT_COLLECT_YOUNG has the young objects as candidates, one of
// level SCRIPT_COLLECT_FULL every object. Roots: candidates with host
// references or a root query answering non-zero, older objects whose
// youngest referenced generation reaches the level, every context's
// wrapper cache and live value stack. The collector allocates nothing;
// the mark stack is kept at least as long as the live count.

// The working state of one pass; lives on the collector's stack.
struct ScriptCollection {
    ScriptEngine *engine;
    ListPoolCursor objects;  // object-table cursor, its page locked while in use
    ArrayCursor marks;       // mark-stack cursor, its page locked while in use
    int32_t level;           // SCRIPT_COLLECT_YOUNG or SCRIPT_COLLECT_FULL
};
// 1 when the state is sound (a known level, the mark depth inside the
// stack or the overflow mark); for asserts and tests.
int Script_CheckCollection(const ScriptCollection *state);

// The script heap's consistency (script_heap_check.cpp lists the rules:
// the object table's pages and ring, the counts and the mark stack, each
// header, every reference on the list, the write barrier, the property
// chains, and after a sweep every object marked). point: when the walk
// runs. The first broken rule, with its object's index in *where (0: the
// heap as a whole), or null when all hold. Reads only.
enum : int32_t {
    SCRIPT_HEAP_BEFORE_PASS = 0,  // a pass is about to mark, or one ended without a sweep
    SCRIPT_HEAP_AFTER_SWEEP = 1,  // a pass has swept (its mark stack did not overflow)
};
const char *ScriptHeap_Check(ScriptEngine *engine, int32_t point, int32_t *where);
// The switch of the check at the start and end of each pass: 1 (on) in
// debug and test builds, 0 in release builds; a broken rule stops the
// program through Check_Failed, naming it.
extern int ScriptHeapChecks;
void ScriptHeap_CheckStep(ScriptEngine *engine, int32_t point);
// ScriptHeap_CheckStep, compiled in only where QV_CHECKS is 1.
inline void ScriptHeap_CheckIfOn(ScriptEngine *engine, int32_t point)
{
    if constexpr (QV_CHECKS) {
        if (ScriptHeapChecks)
            ScriptHeap_CheckStep(engine, point);
    }
}

// One mark-and-sweep pass of the level (counted in engine->collections);
// afterwards collected_count is the live count. A call from inside a pass
// (a finalize, mark operation or root query that breaks its contract by
// allocating) does nothing.
void Script_Collect(ScriptEngine *engine, int32_t level);
// The collection the host runs at its idle points: a full one when the
// engine wants one (flags 64 and 4 cleared), else a young one when wanted.
// Answers the level run, or 0 for none.
int32_t Script_CollectStep(ScriptEngine *engine);
// Destroys every object, newest first, through its class's finalize, and
// clears SCRIPT_ENGINE_STRING_METHODS (the host's sweep when no document
// is left, and engine teardown).
void Script_DestroyAllObjects(ScriptEngine *engine);
// Marks an unmarked object and pushes it on the mark stack for tracing;
// the class mark operations call it for the objects they hold.
void Script_MarkObject(ScriptEngine *engine, int32_t index);
// The halves of marking and their steps: a value of type 11 or 13 marks
// its object; PushMark sets the mark of a locked record and pushes it.
void Script_MarkValue(ScriptCollection *state, const ScriptValue *value);
void Script_PushMark(ScriptCollection *state, int32_t index, ScriptObject *record);
void Script_MarkRoots(ScriptCollection *state);
void Script_TraceMarks(ScriptCollection *state);
// The realm holder's mark operation: the realm's global object and its
// eight prototype slots.
void Script_MarkRealmHolder(ScriptEngine *engine, int32_t holder);

// The record of an object with its page locked, or null for an index that
// names no slot. Unlock with Script_UnlockObject(engine, index).
ScriptObject *Script_LockObject(ScriptEngine *engine, int32_t index);
void Script_UnlockObject(ScriptEngine *engine, int32_t index);
// The object record at its present address without a lock, or null: for a
// read that calls nothing before it is done (any heap call may move it).
// The slot size of the object table's pool, known here so that the slot
// check below divides by a constant.
constexpr int32_t SCRIPT_OBJECT_SLOT_SIZE =
    (int32_t)(((sizeof(ListLinks) + LIST_SLOT_STEP - 1) / LIST_SLOT_STEP * LIST_SLOT_STEP +
               sizeof(ScriptObject) + LIST_SLOT_STEP - 1) / LIST_SLOT_STEP * LIST_SLOT_STEP);
// 1 when index names a slot of the object table (used or not).
inline bool Script_NamesSlot(const ScriptEngine *engine, int32_t index)
{
    if (index <= 0)
        return false;
    int32_t page = index >> SCRIPT_OBJECT_PAGE_SHIFT;
    int32_t offset = (index & SCRIPT_OBJECT_OFFSET_MASK) - LIST_PAGE_HEADER;
    const ListPool &pool = engine->objects;
    if (page >= pool.pages.capacity || !pool.pages.table[page] || offset < 0)
        return false;
    return pool.slot_size == SCRIPT_OBJECT_SLOT_SIZE ? offset % SCRIPT_OBJECT_SLOT_SIZE == 0
                                                     : offset % pool.slot_size == 0;
}
inline const ScriptObject *Script_PeekObject(const ScriptEngine *engine, int32_t index)
{
    if (!Script_NamesSlot(engine, index))
        return nullptr;
    const char *page = (const char *)engine->objects.pages.table[index >> SCRIPT_OBJECT_PAGE_SHIFT]->block;
    return (const ScriptObject *)(page + (index & SCRIPT_OBJECT_OFFSET_MASK) + engine->objects.data_offset);
}
// The class of an object (null when none), read without keeping a lock.
inline const ScriptClass *Script_ObjectClass(ScriptEngine *engine, int32_t index)
{
    const ScriptObject *record = Script_PeekObject(engine, index);
    return record ? record->cls : nullptr;
}
void Script_SetClass(ScriptEngine *engine, int32_t index, const ScriptClass *cls);

int Script_CurrentTime(ScriptClock *clock, DateTime *out);
int Script_SeedClock(ScriptClock *clock);

// ---------------------------------------------------------------------------
// Realms, contexts, frames

struct ScriptRealm {
    int32_t holder;                             // realm-holder object
    int32_t prototypes[SCRIPT_PROTOTYPE_SLOTS]; // 1 Object, 2 Function, 3-8 on first use
    int32_t global;
    ScriptEngine *engine;
    int32_t charset;                            // CharsetId, -1 until known
    void *host_data;
    uint32_t options;                           // SCRIPT_REALM_*
    int32_t word15;
    int32_t word16;
    ScriptRealmHandle next;
};

// The first words of a frame: the value stack view and the state of the
// next call and of the argument conversion.
struct ScriptValueStack {
    HeapHandle block;
    int32_t element_size;
    int32_t base;
    int32_t top;
    int32_t argument_count;    // of the next call from this frame
    int32_t result_slot;       // of the next call, relative to base; -1 = none
    int32_t call_shape;        // SCRIPT_CALL_PLAIN or SCRIPT_CALL_METHOD
    int32_t conversion;        // 2 x argument index + phase
    // The object whose first conversion method is running for argument
    // conversion / 2 while conversion is odd, or 0: the method's result
    // replaces the argument, and the second method is asked of this object
    // when that result is an object too. The collector marks it.
    int32_t converting;
};

// A link of a scope chain: a movable record, shared by reference count.
struct ScriptScopeLink {
    int32_t object;
    HeapHandle next;        // next link or null
    HeapHandle variables;   // the object's variable table (activations), or null
    int32_t refs;
};
// A new link holding one reference over next (taking a reference on
// next), or null when out of memory.
HeapHandle Script_NewScopeLink(int32_t object, HeapHandle next);
// Drops one reference; frees links down the chain while counts reach zero.
void Script_ReleaseScopeLink(HeapHandle link);

// Called when a call frame is popped: (context, its state words).
typedef void (*ScriptExitFn)(ScriptContextHandle ctx, intptr_t *state);

struct ScriptFrame {
    ScriptValueStack stack;
    int32_t variables;         // activation, or this for top-level code
    int32_t self;              // this
    HeapHandle scope;          // ScriptScopeLink
    int32_t callee;
    int32_t callee_holder;
    HeapHandle code;
    ScriptNative native;
    int32_t instruction;       // -1 for natives
    uint32_t flags;            // SCRIPT_FRAME_*
    int32_t kind;              // SCRIPT_FRAME_*
    // Natives: free for the native (word 1 its phase). Try and catch: catch
    // position (-1 none), finally position, pending completion kind.
    // For-in: iterator object, enumerated object, current name Atom.
    intptr_t state[SCRIPT_FRAME_STATE_WORDS];
    // Call frames: the exit callback. Finally blocks: the pending completion value.
    union {
        ScriptExitFn exit;
        ScriptValue pending_value;
    };
    int32_t pending_target;
    int32_t pending_blocks;
    intptr_t interp[SCRIPT_FRAME_INTERP_WORDS];
};

// Header of the value stack block (element 0).
struct ScriptStackHeader {
    int32_t element_size;
    int32_t first;            // 1
    int64_t capacity;         // bytes
    int32_t arg_locks;        // Script_ArgPointer / Script_ArgArray locks not yet released
};

struct ScriptWrapperCacheEntry {
    ScriptString string;
    int32_t wrapper;
};

struct ScriptContext {
    ScriptEngine *engine;
    ScriptRealmHandle realm;
    ScriptFrame frame;                     // current frame
    PagedArray frames;                     // saved frames
    HeapHandle stack_block;
    void *cursor;                          // interpreter's instruction cursor
    int32_t pinned;                        // pinned-code marker
    int32_t charset;
    int32_t next_frame_kind;               // SCRIPT_FRAME_CALL / CONSTRUCT; -1 at creation
    int32_t error_state;                   // SCRIPT_STATE_*
    ScriptValue completion;
    int32_t jump_target;
    int32_t remaining_blocks;
    uint32_t flags;                        // SCRIPT_CTX_*
    int32_t recycled_count;
    int32_t recycled[SCRIPT_RECYCLED_ACTIVATIONS];
    ScriptWrapperCacheEntry wrappers[SCRIPT_WRAPPER_CACHE];
    uint32_t deadline;                     // tick at which the slice (or the run's time) ends
    int32_t run_ms;                        // engine time of the run's earlier slices (Script_Run)
    ScriptContextHandle next;
};

// Realms. NewRealm allocates and links a realm record (the host's share of
// making a realm); FreeRealm drops it as the holder's life allows.
ScriptRealmHandle Script_NewRealm(ScriptEngine *engine, int32_t charset, uint32_t options);
void Script_FreeRealm(ScriptRealmHandle realm);
// Unlinks and frees a realm record at once (the holder's finalize).
void Script_DropRealm(ScriptEngine *engine, ScriptRealmHandle realm);
// The realm holder class: inert, its finalize frees the realm named by its
// internal value {SCRIPT_PRIVATE, realm}.
extern const ScriptClass ScriptRealmHolderClass;
// Makes the realm's holder object (one host reference, kept by the realm
// until Script_FreeRealm drops it); 0 when out of memory.
int32_t Script_NewRealmHolder(ScriptEngine *engine, ScriptRealmHandle realm);

ScriptContextHandle Script_NewContext(ScriptRealmHandle realm);
int Script_AllocStack(ScriptContextHandle ctx);
int Script_ResetAfterError(ScriptContextHandle ctx);
void Script_FreeStack(ScriptContextHandle ctx);
void Script_FreeContext(ScriptContextHandle ctx);
// Ends the run with a fault: error state `state` (one of the fault states)
// and flag SCRIPT_CTX_FAULT. A context already in a fault keeps the first.
void Script_SetFault(ScriptContext *context, int32_t state);
// Script_SetFault with SCRIPT_STATE_OUT_OF_MEMORY; but when the failure
// was a size bound (Script_NoteSizeBound since the last report), a
// RangeError the script can catch instead.
void Script_SetOutOfMemory(ScriptContextHandle ctx);
// What refused to grow past its share of the heap's budget. The string
// layer and the property table note it where they refuse, without a
// context at hand; the next Script_SetOutOfMemory turns it into the
// RangeError.
enum : int32_t { SCRIPT_BOUND_NONE = 0, SCRIPT_BOUND_STRING = 1, SCRIPT_BOUND_ARRAY = 2 };
void Script_NoteSizeBound(int32_t bound);
// One string may take 1/SCRIPT_STRING_BUDGET_SHARE of the heap's budget.
enum : int32_t { SCRIPT_STRING_BUDGET_SHARE = 8 };
// One array's property entries (its elements, holes its methods made and
// named properties) may take 1/SCRIPT_ARRAY_BUDGET_SHARE of the heap's
// budget, each counted at SCRIPT_ARRAY_ENTRY_BYTES: its slot in the
// property pool, the atom of its index name and its share of the hash
// buckets (what a pushed element takes from the heap, measured). The rest
// of the budget stays for the script that catches the RangeError.
enum : int32_t { SCRIPT_ARRAY_BUDGET_SHARE = 8, SCRIPT_ARRAY_ENTRY_BYTES = 176 };
// The number of property entries an array may have (Script_AddPropertyEntry
// refuses more), and the number of slots of its dense element block.
int64_t Script_ArrayEntryLimit();
// The status code (ST_SCRIPT_*, engine/base/status.h) of the fault that
// ended the context's run, or ST_OK when none did.
int32_t Script_FaultStatus(ScriptContextHandle ctx);

// Arguments.
ScriptValue *Script_ArgPointer(ScriptValueStack *stack, int32_t n);
// Releases one Script_ArgPointer or Script_ArgArray lock; natives call it before anything that
// can allocate and derive their pointers again afterwards.
void Script_ArgRelease(ScriptValueStack *stack);
void Script_ArgCopy(ScriptValueStack *stack, int32_t n, ScriptValue *out);
ScriptString Script_ArgString(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n);
ScriptString Script_ArgStringOrEmpty(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n);
ScriptString Script_ArgStringOr(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n,
                                const char *text, int32_t length);
int Script_ArgNumber(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n, ScriptValue *out);
int Script_ArgNumberIfMissing(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n,
                              const ScriptValue *fallback);
int Script_ArgNumberOrDefault(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n,
                              ScriptValue *value);
// 1 when argument n is primitive; else starts or continues its conversion
// and answers 0 (a method call started, or an error raised: a TypeError
// when both conversion methods answered objects).
int Script_ArgIsPrimitive(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n, int32_t hint);
int32_t Script_ArgArray(ScriptValueStack *stack, ScriptValue **out);
int Script_ArgReference(ScriptValueStack *stack, int32_t n, int32_t *object, Atom *atom);
// Arguments first..last (negative: from the end) converted to text and
// joined with the separator: a new string, or 0.
ScriptString Script_JoinValues(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t first,
                               int32_t last, const char *separator, int32_t separator_length);
int Script_SetArgCount(ScriptValueStack *stack, int32_t n);
void Script_PopValues(ScriptValueStack *stack, int32_t n);
void Script_DropTop(ScriptValueStack *stack);
int32_t Script_PushValue(ScriptContextHandle ctx, ScriptValueStack *stack, const ScriptValue *value);
int32_t Script_PushString(ScriptValueStack *stack, const char *bytes, int32_t length);
int32_t Script_StackPush(ScriptValueStack *stack, const ScriptValue *values, int32_t n);
// The value at index i of the stack's block (absolute), read as a copy
// without references; for tests and tools.
ScriptValue Script_StackValue(ScriptValueStack *stack, int32_t i);

// Results.
void Script_SetResult(ScriptContextHandle ctx, const ScriptValue *value);
void Script_ReturnObject(ScriptContextHandle ctx, int32_t obj);
void Script_ReturnString(ScriptContextHandle ctx, const char *bytes, int32_t length);
void Script_ReturnTop(ScriptContextHandle ctx);
void Script_CompleteFrame(ScriptContextHandle ctx, int32_t kind);

// Errors.
void Script_ThrowValue(ScriptContextHandle ctx, int32_t obj);
void Script_Throw(ScriptContextHandle ctx, int32_t code);
void Script_ThrowFormat(ScriptContextHandle ctx, int32_t code, const char *format,
                        const void *argument);
void Script_ThrowSyntaxError(ScriptContextHandle ctx, const char *message, int32_t length,
                             int32_t line);
void Script_ThrowBadAssignment(ScriptContextHandle ctx);
void Script_ThrowInappropriate(ScriptContextHandle ctx, int32_t obj);

// Message formatter: copies format substituting at most one of %% %s %d
// %F (argument: text, int32 as intptr_t, Atom). With no buffer answers the
// length needed; with one, the length written (0 when the NUL does not fit).
int32_t Script_FormatMessage(char *buffer, int32_t capacity, const char *format,
                             const void *argument);

// Frames and completions.
int Script_PushFrame(ScriptContext *context, const ScriptFrame *frame);
void Script_PopBlock(ScriptContext *context, int32_t *saved_count);
// Drops the scope link a with or catch block added (and its object's host
// reference); the frame's chain goes back to the enclosing one.
void Script_DropBlockLink(ScriptContext *context);
void Script_ReleaseCallFrame(ScriptEngine *engine, ScriptContext *context, ScriptFrame *frame);
void Script_Unwind(ScriptContextHandle ctx, ScriptContext *context, int32_t kind);
void Script_UnwindAll(ScriptContextHandle ctx);
