// paged_array.cpp: PagedArray and Pow2Array, arrays of fixed-size elements in movable pages.
//
// Element i of a PagedArray lies at (i / per_page) x 4096 + (i mod
// per_page) x stride, computed as stride x i + slack x (i / per_page); of a
// Pow2Array at i << shift. Pages are made as pushes reach them (zero-filled)
// and locked only for a copy or by a cursor.
#include "paged_array.h"

#include <cassert>
#include <cstring>

// Offsets are 32-bit: an array ends before 4 GB.
static const uint64_t OFFSET_LIMIT = (uint64_t)1 << 32;

static char *lock_at(HandleArray *pages, uint32_t offset, HeapHandle *handle)
{
    return (char *)HandleArray_Lock(pages, offset, handle);
}

// Puts the cursor on the element at offset: a new page is locked (the old
// one unlocked) only when the offset lies in another page.
static void *cursor_move(HandleArray *pages, ArrayCursor *cursor, int32_t index, uint32_t offset)
{
    if (cursor->page && ((offset ^ cursor->offset) >> HEAP_PAGE_SHIFT) == 0) {
        cursor->address += (int64_t)offset - (int64_t)cursor->offset;
    } else {
        if (cursor->page)
            Heap_Unlock(cursor->page);
        cursor->address = lock_at(pages, offset, &cursor->page);
    }
    cursor->index = index;
    cursor->offset = offset;
    return cursor->address;
}

// Makes sure the page of offset exists and copies size bytes of data (none
// when null) there. Returns 1, or 0 when the page cannot be made.
static int store(HandleArray *pages, uint32_t offset, const void *data, int size)
{
    if (!HandleArray_EnsurePage(pages, offset))
        return 0;
    if (data) {
        HeapHandle h;
        std::memcpy(lock_at(pages, offset, &h), data, (size_t)size);
        Heap_Unlock(h);
    }
    return 1;
}

// ---- PagedArray -----------------------------------------------------------

static uint64_t paged_offset(const PagedArray *array, int64_t index)
{
    return (uint64_t)(array->stride * index + array->slack * (index / array->per_page));
}

int PagedArray_Init(PagedArray *array, int32_t element_size)
{
    std::memset(array, 0, sizeof *array);
    if (element_size < 1 || element_size > HEAP_PAGE_SIZE)
        return 0;
    array->element_size = (uint16_t)element_size;
    array->stride = (uint16_t)((element_size + 3) & ~3);
    array->per_page = (uint16_t)(HEAP_PAGE_SIZE / array->stride);
    array->slack = (uint16_t)(HEAP_PAGE_SIZE - array->stride * array->per_page);
    return HandleArray_Init(&array->pages);
}

int32_t PagedArray_Push(PagedArray *array, const void *data)
{
    uint64_t offset = paged_offset(array, array->count);
    if (array->count == INT32_MAX || offset + array->stride > OFFSET_LIMIT)
        return -1;
    if (!store(&array->pages, (uint32_t)offset, data, array->element_size))
        return -1;
    return array->count++;
}

int32_t PagedArray_PushWord(PagedArray *array, uintptr_t word)
{
    assert(array->element_size >= 4);
    int32_t index = PagedArray_Push(array, nullptr);
    if (index < 0)
        return -1;
    HeapHandle h;
    char *element = lock_at(&array->pages, (uint32_t)paged_offset(array, index), &h);
    std::memset(element, 0, array->element_size);
    if (array->element_size >= sizeof word) {
        std::memcpy(element, &word, sizeof word);
    } else {
        uint32_t low = (uint32_t)word;
        std::memcpy(element, &low, sizeof low);
    }
    Heap_Unlock(h);
    return index;
}

void PagedArray_Pop(PagedArray *array)
{
    if (array->count <= 0)
        return;
    int32_t index = --array->count;
    if (index % array->per_page == 0)
        HandleArray_FreePage(&array->pages, (uint32_t)paged_offset(array, index));
}

void PagedArray_Get(PagedArray *array, int32_t index, void *destination)
{
    assert(index >= 0 && index < array->count);
    HeapHandle h;
    std::memcpy(destination, lock_at(&array->pages, (uint32_t)paged_offset(array, index), &h),
                array->element_size);
    Heap_Unlock(h);
}

int32_t PagedArray_CursorBegin(PagedArray *array, int32_t index, ArrayCursor *cursor)
{
    *cursor = ArrayCursor{0, 0, nullptr, nullptr};
    if (!array->count)
        return 0;
    if (index < 0)
        index = 0;
    assert(index < array->count);
    cursor_move(&array->pages, cursor, index, (uint32_t)paged_offset(array, index));
    return array->count;
}

void *PagedArray_CursorSeek(PagedArray *array, int32_t index, ArrayCursor *cursor)
{
    if (index < 0 || index >= array->count)
        return nullptr;
    return cursor_move(&array->pages, cursor, index, (uint32_t)paged_offset(array, index));
}

// ---- Pow2Array ------------------------------------------------------------

int Pow2Array_Init(Pow2Array *array, int32_t element_size)
{
    if (element_size < 1 || element_size > HEAP_PAGE_SIZE)
        return 0;
    int shift = 0;
    for (int rest = element_size - 1; rest; rest >>= 1)
        shift++;
    array->element_size = (uint16_t)element_size;
    array->shift = (uint16_t)(shift < 1 ? 1 : shift);
    array->count = 0;
    return HandleArray_Init(&array->pages);
}

int32_t Pow2Array_Push(Pow2Array *array, const void *data)
{
    uint64_t offset = (uint64_t)array->count << array->shift;
    if (array->count == INT32_MAX || offset + ((uint64_t)1 << array->shift) > OFFSET_LIMIT)
        return -1;
    if (!store(&array->pages, (uint32_t)offset, data, array->element_size))
        return -1;
    return array->count++;
}

int32_t Pow2Array_CursorBegin(Pow2Array *array, int32_t index, ArrayCursor *cursor)
{
    *cursor = ArrayCursor{0, 0, nullptr, nullptr};
    if (!array->count)
        return 0;
    if (index < 0)
        index = 0;
    assert(index < array->count);
    cursor_move(&array->pages, cursor, index, (uint32_t)index << array->shift);
    return array->count;
}

void *Pow2Array_CursorSeek(Pow2Array *array, int32_t index, ArrayCursor *cursor)
{
    if (index < 0 || index >= array->count)
        return nullptr;
    return cursor_move(&array->pages, cursor, index, (uint32_t)index << array->shift);
}

int32_t Pow2Array_CursorFromMark(Pow2Array *array, ArrayCursor *cursor)
{
    *cursor = ArrayCursor{0, 0, nullptr, nullptr};
    int32_t index = array->mark < 0 ? 0 : array->mark;
    // Nothing lies at or past the count (a mark beyond it is treated alike).
    if (array->mark == array->count || index >= array->count)
        return 0;
    cursor_move(&array->pages, cursor, index, (uint32_t)index << array->shift);
    return array->count;
}
