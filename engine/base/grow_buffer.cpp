// grow_buffer.cpp: the growable byte buffer and its capacity step.
//
// The two kinds differ only in their callbacks: a fixed block is reached
// directly and resized with Heap_Realloc (the new address replaces the one in
// the buffer, which is why the reference of kind 0 is the address of the
// storage field); a movable block is locked around each use and resized with
// Heap_ResizeHandle. GrowBuffer_Fit works only through the resize callback.
#include "grow_buffer.h"

#include <cassert>
#include <cstdint>

#include "handle_heap.h"

static void *fixed_address(void *reference, int)
{
    return *(void **)reference;
}

static int fixed_resize(void *reference, int64_t size)
{
    void *block = Heap_Realloc(*(void **)reference, size);
    if (!block)
        return 0;
    *(void **)reference = block;
    return 1;
}

static void *movable_address(void *reference, int lock)
{
    HeapHandle handle = (HeapHandle)reference;
    if (lock) {
        Heap_LockAdjust(handle->arena, handle->block, 1);
        return handle->block;
    }
    Heap_LockAdjust(handle->arena, handle->block, -1);
    return nullptr;
}

static int movable_resize(void *reference, int64_t size)
{
    return Heap_ResizeHandle((HeapHandle)reference, size);
}

// The smallest power of two >= size and >= 32.
static int64_t granule_for(int64_t size)
{
    int64_t granule = 32;
    while (granule < size && granule < ((int64_t)1 << 40))
        granule <<= 1;
    return granule;
}

static int64_t round_up(int64_t value, int64_t unit)
{
    return (value + unit - 1) & ~(unit - 1);
}

int GrowBuffer_Init(GrowBuffer *buffer, int64_t size, int32_t kind)
{
    *buffer = GrowBuffer{};   // holds nothing unless set-up succeeds
    if (size < 0 || (kind != GROW_BUFFER_FIXED && kind != GROW_BUFFER_MOVABLE))
        return 0;
    if (kind == GROW_BUFFER_FIXED) {
        void *block = Heap_Alloc(size);
        if (!block)
            return 0;
        buffer->storage = block;
        buffer->reference = &buffer->storage;
        buffer->address = fixed_address;
        buffer->resize = fixed_resize;
        buffer->size = size;
    } else {
        HeapHandle handle = Heap_AllocHandle(size, 0);
        Heap_Trim();
        if (!handle)
            return 0;
        buffer->storage = handle;
        buffer->reference = handle;
        buffer->address = movable_address;
        buffer->resize = movable_resize;
        buffer->size = Heap_HandleSize(handle);
    }
    buffer->kind = kind;
    buffer->granule = granule_for(size);
    return 1;
}

int GrowBuffer_Fit(GrowBuffer *buffer, int64_t needed)
{
    int64_t unit = buffer->granule;
    assert(unit > 0 && (unit & (unit - 1)) == 0);
    // A need below one byte still keeps one unit: the block never shrinks to
    // nothing, so the address callback always has a block to return.
    if (needed < 1)
        needed = 1;
    if (needed > INT64_MAX / 2 - unit)
        return 0;
    int64_t target = round_up(needed, unit);
    int64_t capacity;
    if (target > buffer->size)
        capacity = target;
    else if (buffer->size <= 2 * target)
        return 1;
    else
        capacity = round_up(target * 3 / 2, unit);
    if (!buffer->resize(buffer->reference, capacity))
        return 0;
    buffer->size = capacity;
    return 1;
}

void GrowBuffer_Free(GrowBuffer *buffer)
{
    if (!buffer->storage)
        return;
    if (buffer->kind == GROW_BUFFER_FIXED) {
        Heap_Free(buffer->storage);
    } else if (buffer->kind == GROW_BUFFER_MOVABLE) {
        HeapHandle handle = (HeapHandle)buffer->storage;
        if (handle->block)
            Heap_ArenaFree(handle->arena, handle->block);
        Heap_FreeHandle(handle);
    } else {
        return;
    }
    buffer->storage = nullptr;
    buffer->reference = nullptr;
    buffer->size = 0;
}
