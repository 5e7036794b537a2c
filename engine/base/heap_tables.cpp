// heap_tables.cpp: the two page tables under the engine's paged containers.
//
// A HandleArray keeps movable 4096-byte pages addressed by 32-bit offsets
// (page = offset >> 12); a PinnedPageTable keeps pages locked for good, with
// their addresses beside their handles, so that callers may hold pointers
// into them. Both tables are fixed heap blocks grown with Heap_Realloc.
#include <cassert>
#include <cstring>

#include "engine/base/handle_heap.h"

// Grows a fixed table of pointer-sized entries to `entries`, zeroing the
// new ones; null when it cannot (the old table stays).
static void *grow_table(void *table, int32_t old_entries, int32_t entries)
{
    void *grown = Heap_Realloc(table, (int64_t)entries * (int64_t)sizeof(void *));
    if (grown)
        std::memset((void **)grown + old_entries, 0, (size_t)(entries - old_entries) * sizeof(void *));
    return grown;
}

int HandleArray_Init(HandleArray *array)
{
    array->table = (HeapHandle *)grow_table(nullptr, 0, 2);
    array->capacity = array->table ? 2 : 0;
    array->used = 0;
    return array->table ? 1 : 0;
}

HeapHandle HandleArray_EnsurePage(HandleArray *array, uint32_t offset)
{
    int32_t index = (int32_t)(offset >> HEAP_PAGE_SHIFT);
    if (index >= array->capacity) {
        HeapHandle *table = (HeapHandle *)grow_table(array->table, array->capacity, index + 1);
        if (!table)
            return nullptr;
        array->table = table;
        array->capacity = index + 1;
    }
    HeapHandle page = array->table[index];
    if (!page) {
        page = Heap_AllocHandle(HEAP_PAGE_SIZE, 1);
        if (page) {
            array->table[index] = page;
            array->used++;
        }
    }
    Heap_Trim();
    return page;
}

void *HandleArray_Lock(HandleArray *array, uint32_t offset, HeapHandle *handle_out)
{
    int32_t index = (int32_t)(offset >> HEAP_PAGE_SHIFT);
    assert(index < array->capacity && array->table[index]);
    HeapHandle page = array->table[index];
    if (handle_out)
        *handle_out = page;
    return (char *)Heap_Lock(page) + (offset & (HEAP_PAGE_SIZE - 1));
}

void HandleArray_FreePage(HandleArray *array, uint32_t offset)
{
    int32_t index = (int32_t)(offset >> HEAP_PAGE_SHIFT);
    assert(index < array->capacity && array->table[index]);
    Heap_FreeHandleAndBlock(array->table[index]);
    array->table[index] = nullptr;
    if (--array->used == 0) {
        Heap_Free(array->table);
        array->table = nullptr;
        array->capacity = 0;
    }
}

void HandleArray_FreeAll(HandleArray *array)
{
    for (int32_t i = 0; i < array->capacity; i++)
        if (array->table[i]) {
            Heap_FreeHandleAndBlock(array->table[i]);
            array->table[i] = nullptr;
            array->used--;
        }
    assert(array->used == 0);
}

char *PinnedPageTable_EnsurePage(PinnedPageTable *table, uint32_t offset)
{
    int32_t index = (int32_t)(offset >> HEAP_PAGE_SHIFT);
    if (index >= table->capacity) {
        HeapHandle *handles = (HeapHandle *)grow_table(table->handles, table->capacity, index + 1);
        if (!handles)
            return nullptr;
        table->handles = handles;
        char **pointers = (char **)grow_table(table->pointers, table->capacity, index + 1);
        if (!pointers)
            return nullptr;  // the handle table is larger now; capacity follows the smaller
        table->pointers = pointers;
        table->capacity = index + 1;
    }
    if (!table->handles[index]) {
        HeapHandle page = Heap_AllocHandle(HEAP_PAGE_SIZE, 1);
        if (page) {
            table->pointers[index] = (char *)Heap_Lock(page);  // locked for good
            table->handles[index] = page;
            table->used++;
        }
    }
    Heap_Trim();
    return table->pointers[index];
}

void PinnedPageTable_FreeAll(PinnedPageTable *table)
{
    for (int32_t i = 0; i < table->capacity; i++)
        if (table->handles[i]) {
            Heap_Unlock(table->handles[i]);
            Heap_FreeHandleAndBlock(table->handles[i]);
            table->handles[i] = nullptr;
            table->pointers[i] = nullptr;
            table->used--;
        }
    Heap_Free(table->extra);
    table->extra = nullptr;
}
