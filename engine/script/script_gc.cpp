// script_gc.cpp: the collector. A non-moving mark and sweep over the
// engine's object table, with two generations, the host's collect step,
// the final sweep that destroys every object, and the realm holder's mark.
//
// Invariants:
// 1. The mark stack holds at least as many entries as there are live
//    objects (Script_AllocObject grows it before making an object). Every
//    pass first sets every object's mark, and an object is pushed only
//    when its mark goes from 0 to 1, so a pass pushes each object at most
//    once and marking never allocates. Should a push find the stack full
//    all the same, the depth becomes MARK_OVERFLOW and the pass frees
//    nothing: keeping garbage is safe, freeing a live object is not.
// 2. A young pass keeps every long-lived object. A long-lived object that
//    the write barrier showed to refer to a young one is scanned as a
//    root; the others refer to no candidate and are only marked.
// 3. Nothing is freed before marking ends. The sweep walks from the newest
//    object to the oldest, so a finalize still finds the older objects
//    (realm holders, prototypes) it may read.
// 4. No object-table page is locked while objects are destroyed: the
//    engine's cursors are closed for the pass and opened again after it.
// 5. After a sweep every object left is marked: the sweep destroyed each
//    unmarked one, and an object made during the pass is made marked.
// ScriptHeap_Check (script_heap_check.cpp) checks these and what the pass
// assumes of the heap, at the start of each pass and after its sweep.
#include "script.h"
#include "script_elements.h"

namespace {

// The mark depth once a push found the stack full (invariant 1).
constexpr int32_t MARK_OVERFLOW = -1;
// The engine's object-table cursors, closed for a pass.
constexpr int ENGINE_CURSORS = 2;

ListPoolCursor *engine_cursor(ScriptEngine *engine, int which)
{
    return which == 0 ? &engine->cursor : &engine->cursor2;
}

// Sets the mark of a locked record and pushes its index through cursor.
void push_index(ScriptEngine *engine, ArrayCursor *cursor, int32_t index, ScriptObject *record)
{
    record->mark = 1;
    int32_t depth = engine->mark_depth;
    if (depth < 0)
        return;  // overflowed: this pass frees nothing
    int32_t *slot = (int32_t *)PagedArray_CursorSeek(&engine->mark_stack, depth, cursor);
    if (!slot) {
        engine->mark_depth = MARK_OVERFLOW;
        return;
    }
    *slot = index;
    engine->mark_depth = depth + 1;
}

// An object's record where it lies, its page unlocked: the collector
// allocates nothing (invariant 1), so no page moves while it reads.
ScriptObject *record_in_place(ScriptEngine *engine, int32_t index)
{
    return const_cast<ScriptObject *>(Script_PeekObject(engine, index));
}

// Marks the object of an index (0 and indexes naming no slot are ignored).
void mark_index(ScriptCollection *state, int32_t index)
{
    ScriptObject *record = record_in_place(state->engine, index);
    if (record && !record->mark)
        Script_PushMark(state, index, record);
}

// Marks the values of a value stack block from its first value up to top.
void mark_stack_values(ScriptCollection *state, HeapHandle block, int32_t top)
{
    char *base = (char *)Heap_Lock(block);
    const ScriptStackHeader *header = (const ScriptStackHeader *)base;
    int64_t end = header->capacity / (int64_t)sizeof(ScriptValue);
    if (top < end)
        end = top;
    for (int64_t i = header->first > 0 ? header->first : 1; i < end; i++)
        Script_MarkValue(state, (const ScriptValue *)(base + i * (int64_t)sizeof(ScriptValue)));
    Heap_Unlock(block);
}

// Marks what the contexts hold outside objects: the String-wrapper cache
// and, while the context has frames, its value stack up to the top of the
// current frame and the object it is converting (while the first
// conversion method runs, that method's frame holds the object).
void mark_contexts(ScriptCollection *state)
{
    for (ScriptContextHandle h = state->engine->contexts; h;) {
        ScriptContext *context = (ScriptContext *)Heap_Lock(h);
        for (const ScriptWrapperCacheEntry &entry : context->wrappers)
            if (entry.wrapper)
                mark_index(state, entry.wrapper);
        if (context->frame.kind != SCRIPT_FRAME_NONE && context->frame.stack.block)
            mark_stack_values(state, context->frame.stack.block, context->frame.stack.top);
        if (context->frame.stack.converting)
            mark_index(state, context->frame.stack.converting);
        ScriptContextHandle next = context->next;
        Heap_Unlock(h);
        h = next;
    }
}

// Marks the values of an object's property entries, skipping deleted ones.
// The walk is bounded by the entries in use, whatever the links say.
void mark_properties(ScriptCollection *state, int32_t first)
{
    ScriptEngine *engine = state->engine;
    ListPoolCursor cursor = {0, nullptr, nullptr};
    int64_t left = engine->properties.allocated;
    for (int32_t id = first; id && left > 0; left--) {
        const ScriptEntryRecord *entry =
            (const ScriptEntryRecord *)ListPool_CursorMove(&engine->properties, id, &cursor);
        int32_t next = ((const ListLinks *)cursor.slot)->next;
        bool refers = entry->type == SCRIPT_OBJECT || entry->type == SCRIPT_DELAYED;
        if (!(entry->attributes & SCRIPT_ATTR_DELETED) && refers && entry->word)
            mark_index(state, entry->word);  // the object, or the delayed value's holder
        id = next;
    }
    if (cursor.page)
        Heap_Unlock(cursor.page);
}

// Marks the objects a dense array's element block holds.
void mark_elements(ScriptCollection *state, HeapHandle block)
{
    if (!block)
        return;
    const ScriptElementBlock *b = (const ScriptElementBlock *)Heap_Lock(block);
    const ScriptElementSlot *slots = Elements_Slots((ScriptElementBlock *)b);
    for (int32_t k = 0; k < b->count; k++)
        if (int32_t object = Elements_SlotObject(slots[k]))
            mark_index(state, object);
    Heap_Unlock(block);
}

// Marks the object of every link of a scope chain.
void mark_scope_chain(ScriptCollection *state, HeapHandle link)
{
    while (link) {
        const ScriptScopeLink *record = (const ScriptScopeLink *)Heap_Lock(link);
        int32_t object = record->object;
        HeapHandle next = record->next;
        Heap_Unlock(link);
        mark_index(state, object);
        link = next;
    }
}

// Closes the engine's cursors, answering the object each was on (0 for a
// closed cursor).
void close_engine_cursors(ScriptEngine *engine, int32_t held[ENGINE_CURSORS])
{
    for (int i = 0; i < ENGINE_CURSORS; i++) {
        ListPoolCursor *cursor = engine_cursor(engine, i);
        held[i] = cursor->page ? cursor->id : 0;
        if (cursor->page)
            Heap_Unlock(cursor->page);
        *cursor = ListPoolCursor{0, nullptr, nullptr};
    }
}

// Opens again the cursors that were open: on their object, or on the
// first object when theirs is gone (-1).
void reopen_engine_cursors(ScriptEngine *engine, const int32_t held[ENGINE_CURSORS])
{
    for (int i = 0; i < ENGINE_CURSORS; i++)
        if (held[i])
            ListPool_CursorBegin(&engine->objects, held[i] > 0 ? held[i] : 0, engine_cursor(engine, i));
}

// Destroys every unmarked object, newest first.
void sweep(ScriptEngine *engine)
{
    int32_t id = ListPool_Last(&engine->objects);
    while (id) {
        // Read before the destroy, which may allocate (a finalize
        // breaking its contract) and so move the page.
        const ScriptObject *record = record_in_place(engine, id);
        if (!record)
            return;  // a broken list: stop rather than walk freed slots
        const ListLinks *links = (const ListLinks *)((const char *)record - engine->objects.data_offset);
        int32_t previous = id == engine->objects.head ? 0 : links->prev;
        bool dead = !record->mark;
        if (dead)
            Script_DestroyObject(engine, id);
        id = previous;
    }
}

}  // namespace

int Script_CheckCollection(const ScriptCollection *state)
{
    if (!state || !state->engine)
        return 0;
    if (state->level != SCRIPT_COLLECT_YOUNG && state->level != SCRIPT_COLLECT_FULL)
        return 0;
    const ScriptEngine *engine = state->engine;
    int32_t depth = engine->mark_depth;
    if (depth != MARK_OVERFLOW && (depth < 0 || depth > engine->mark_stack.count))
        return 0;
    return engine->live_count == engine->objects.count && engine->mark_stack.count >= engine->live_count;
}

void Script_PushMark(ScriptCollection *state, int32_t index, ScriptObject *record)
{
    push_index(state->engine, &state->marks, index, record);
}

void Script_MarkValue(ScriptCollection *state, const ScriptValue *value)
{
    if ((value->type == SCRIPT_OBJECT || value->type == SCRIPT_DELAYED) && value->index)
        mark_index(state, value->index);
}

void Script_MarkObject(ScriptEngine *engine, int32_t index)
{
    ScriptObject *record = Script_LockObject(engine, index);
    if (!record)
        return;
    if (!record->mark) {
        ArrayCursor cursor = {0, 0, nullptr, nullptr};
        push_index(engine, &cursor, index, record);
        if (cursor.page)
            Heap_Unlock(cursor.page);
    }
    Script_UnlockObject(engine, index);
}

// Sets every object's mark in list order: a long-lived object in a young
// pass is kept (mark 1), and pushed too when it may refer to a young
// object; a candidate is pushed when a host reference or its class's root
// query holds it, else its mark is 0. Then the contexts' values.
void Script_MarkRoots(ScriptCollection *state)
{
    ScriptEngine *engine = state->engine;
    engine->mark_depth = 0;
    int32_t head = engine->objects.head;
    for (int32_t id = head; id;) {
        ScriptObject *record = (ScriptObject *)ListPool_CursorMove(&engine->objects, id, &state->objects);
        int32_t next = ((const ListLinks *)state->objects.slot)->next;
        if (record->generation > state->level) {
            record->mark = 0;
            if (record->youngest_ref > state->level)
                record->mark = 1;  // refers to no candidate: kept, not scanned
            else
                Script_PushMark(state, id, record);
        } else {
            record->mark = 0;
            const ScriptClass *cls = record->cls;
            if (record->host_refs != 0 || (cls && cls->root_query && cls->root_query(engine, id)))
                Script_PushMark(state, id, record);
        }
        id = next == head ? 0 : next;
    }
    mark_contexts(state);
}

// Pops objects until the stack is empty, marking what each refers to: its
// live property values, its prototype, what its class's mark operation
// holds, and the objects of its scope chain.
void Script_TraceMarks(ScriptCollection *state)
{
    ScriptEngine *engine = state->engine;
    while (engine->mark_depth > 0) {
        int32_t depth = --engine->mark_depth;
        int32_t index = *(const int32_t *)PagedArray_CursorSeek(&engine->mark_stack, depth, &state->marks);
        const ScriptObject *record =
            (const ScriptObject *)ListPool_CursorMove(&engine->objects, index, &state->objects);
        int32_t first = record->first_property;
        int32_t prototype = record->prototype;
        HeapHandle scope = record->scope_chain;
        HeapHandle elements = record->elements;
        const ScriptClass *cls = record->cls;
        mark_properties(state, first);
        mark_elements(state, elements);
        if (prototype)
            mark_index(state, prototype);
        if (cls && cls->mark)
            cls->mark(engine, index);
        mark_scope_chain(state, scope);
    }
}

void Script_Collect(ScriptEngine *engine, int32_t level)
{
    if (engine->collecting)
        return;  // a pass is running: its marks and its sweep must not be disturbed
    if (level != SCRIPT_COLLECT_YOUNG)
        level = SCRIPT_COLLECT_FULL;
    ScriptHeap_CheckIfOn(engine, SCRIPT_HEAP_BEFORE_PASS);
    engine->collecting = 1;
    engine->flags &= ~SCRIPT_ENGINE_WANT_YOUNG;
    engine->collections[level == SCRIPT_COLLECT_YOUNG ? 0 : 1]++;
    int32_t held[ENGINE_CURSORS];
    close_engine_cursors(engine, held);
    ScriptCollection state = {engine, {0, nullptr, nullptr}, {0, 0, nullptr, nullptr}, level};
    // An empty table, or a mark stack without pages, ends the pass.
    if (ListPool_CursorBegin(&engine->objects, 0, &state.objects) &&
        PagedArray_CursorBegin(&engine->mark_stack, 0, &state.marks)) {
        Script_MarkRoots(&state);
        Script_TraceMarks(&state);
        bool overflowed = engine->mark_depth == MARK_OVERFLOW;
        // A cursor whose object is about to go reopens on the first object.
        for (int i = 0; i < ENGINE_CURSORS; i++) {
            if (held[i] <= 0)
                continue;
            ScriptObject *record = Script_LockObject(engine, held[i]);
            if (!record) {
                held[i] = -1;
                continue;
            }
            bool goes = !record->mark && !overflowed;
            Script_UnlockObject(engine, held[i]);
            if (goes)
                held[i] = -1;
        }
        engine->mark_depth = 0;
        if (state.marks.page)
            Heap_Unlock(state.marks.page);
        if (state.objects.page)
            Heap_Unlock(state.objects.page);
        if (!overflowed)
            sweep(engine);
        engine->collected_count = engine->live_count;
        ScriptHeap_CheckIfOn(engine, overflowed ? SCRIPT_HEAP_BEFORE_PASS : SCRIPT_HEAP_AFTER_SWEEP);
    } else if (state.objects.page) {
        Heap_Unlock(state.objects.page);
    }
    reopen_engine_cursors(engine, held);
    engine->collecting = 0;
}

int32_t Script_CollectStep(ScriptEngine *engine)
{
    if (engine->flags & SCRIPT_ENGINE_WANT_FULL) {
        engine->flags &= ~(SCRIPT_ENGINE_WANT_FULL | SCRIPT_ENGINE_WANT_YOUNG);
        Script_Collect(engine, SCRIPT_COLLECT_FULL);
        return SCRIPT_COLLECT_FULL;
    }
    if (engine->flags & SCRIPT_ENGINE_WANT_YOUNG) {
        Script_Collect(engine, SCRIPT_COLLECT_YOUNG);
        return SCRIPT_COLLECT_YOUNG;
    }
    return 0;
}

void Script_DestroyAllObjects(ScriptEngine *engine)
{
    int32_t held[ENGINE_CURSORS];
    close_engine_cursors(engine, held);
    int32_t id;
    for (int64_t left = engine->objects.count; left > 0 && (id = ListPool_Last(&engine->objects)); left--)
        Script_DestroyObject(engine, id);
    // Objects a finalize made against its contract go without a finalize,
    // so that the loop ends.
    while ((id = ListPool_Last(&engine->objects)))
        Script_FreeObjectSlot(engine, id);
    engine->flags &= ~SCRIPT_ENGINE_STRING_METHODS;
}

void Script_MarkRealmHolder(ScriptEngine *engine, int32_t holder)
{
    ScriptObject *record = Script_LockObject(engine, holder);
    if (!record)
        return;
    HeapHandle realm = record->internal.type == SCRIPT_PRIVATE ? record->internal.handle : nullptr;
    Script_UnlockObject(engine, holder);
    if (!realm)
        return;
    int32_t held[SCRIPT_PROTOTYPE_SLOTS + 1];
    const ScriptRealm *r = (const ScriptRealm *)Heap_Lock(realm);
    held[0] = r->global;
    for (int i = 0; i < SCRIPT_PROTOTYPE_SLOTS; i++)
        held[i + 1] = r->prototypes[i];
    Heap_Unlock(realm);
    for (int32_t object : held)
        if (object)
            Script_MarkObject(engine, object);
}
