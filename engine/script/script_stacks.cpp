// script_stacks.cpp: the compile stack and the word list.
//
// The stack's block is fixed (never moves while held), but growing it with
// Heap_Realloc may move it, so the top pointer is always recomputed from
// the block and the count after a growth. The word list's elements are
// contiguous in the pool's one list: each append links after the list's own
// last element.
#include "engine/script/script_stacks.h"

#include <cstring>

void Script_StackInit(ScriptCompileStack *stack, uint16_t element_size, uint16_t stride)
{
    stack->block = nullptr;
    stack->top = nullptr;
    stack->count = 0;
    stack->capacity = 0;
    stack->element_size = element_size;
    stack->stride = stride;
}

// Adds 4096 / stride elements (at least one) of room; 0 leaves the stack
// as it was.
static int Grow(ScriptCompileStack *stack)
{
    int32_t stride = stack->stride ? stack->stride : 1;
    int32_t step = SCRIPT_STACK_GROWTH_BYTES / stride;
    if (step < 1)
        step = 1;
    int32_t capacity = stack->capacity + step;
    if (capacity > UINT16_MAX)
        capacity = UINT16_MAX;
    if (capacity <= stack->capacity)
        return 0;
    char *block = static_cast<char *>(Heap_Realloc(stack->block, (int64_t)stride * capacity));
    if (!block)
        return 0;
    stack->block = block;
    stack->capacity = (uint16_t)capacity;
    stack->top = stack->count ? block + (int64_t)(stack->count - 1) * stride : nullptr;
    return 1;
}

void *Script_StackPushElement(ScriptCompileStack *stack, const void *element)
{
    if (stack->count >= stack->capacity && !Grow(stack))
        return nullptr;
    stack->top = stack->count ? stack->top + stack->stride : stack->block;
    stack->count++;
    memcpy(stack->top, element, stack->element_size);
    return stack->top;
}

void *Script_StackPopElement(ScriptCompileStack *stack)
{
    if (stack->count == 0)
        return nullptr;
    stack->count--;
    stack->top = stack->count ? stack->top - stack->stride : nullptr;
    return stack->top;
}

void Script_StackFree(ScriptCompileStack *stack)
{
    Heap_Free(stack->block);
    Script_StackInit(stack, stack->element_size, stack->stride);
}

void Script_WordListInit(ScriptWordList *list, ListPool *pool)
{
    list->pool = pool;
    list->first = 0;
    list->last = 0;
    list->count = 0;
}

int32_t Script_WordListAppend(ScriptWordList *list, uintptr_t word)
{
    char *slot = nullptr;
    int32_t id = ListPool_AllocSlot(list->pool, &slot);
    if (!id)
        return 0;
    memcpy(slot + list->pool->data_offset, &word, sizeof word);
    // An empty list starts at the pool's tail so that it follows every
    // list already there.
    if (list->last)
        ListPool_InsertAfter(list->pool, list->last, id, slot);
    else
        ListPool_InsertBefore(list->pool, 0, id, slot);
    if (!list->first)
        list->first = id;
    list->last = id;
    list->count++;
    return id;
}

void Script_WordListFree(ScriptWordList *list)
{
    int32_t id = list->first;
    for (int32_t n = list->count; id && n > 0; n--) {
        int32_t next = id == list->last ? 0 : ListPool_Next(list->pool, id);
        ListPool_Delete(list->pool, id);
        id = next;
    }
    list->pool = nullptr;
    list->first = 0;
    list->last = 0;
    list->count = 0;
}

uintptr_t Script_WordListGet(const ScriptWordList *list, int32_t id)
{
    uintptr_t word = 0;
    ListPoolCursor cursor;
    if (!ListPool_CursorBegin(list->pool, id, &cursor))
        return 0;
    memcpy(&word, ListPool_CursorMove(list->pool, id, &cursor), sizeof word);
    Heap_Unlock(cursor.page);
    return word;
}

int32_t Script_WordListNext(const ScriptWordList *list, int32_t id)
{
    return id == list->last ? 0 : ListPool_Next(list->pool, id);
}
