// paged_array.h: indexable arrays in 4096-byte pages.
//
// Both arrays keep their elements in movable pages of a HandleArray and
// address them by offset (page index x 4096 + offset in the page), so no
// element crosses a page boundary. A PagedArray packs elements at a stride
// of their size rounded up to 4; a Pow2Array places them at a power-of-two
// stride. A cursor keeps one page locked and relocks only when it crosses
// into another page.
//
// An array is released by HandleArray_FreeAll on `pages`, then Heap_Free
// of `pages.table`.
#pragma once

#include <cstdint>

#include "handle_heap.h"

struct PagedArray {
    HandleArray pages;      // the array's movable pages
    uint16_t element_size;  // bytes per element, 1..4096
    uint16_t stride;        // element_size rounded up to 4
    uint16_t per_page;      // 4096 / stride
    uint16_t slack;         // 4096 - stride x per_page: unused bytes at the end of each page
    int32_t count;          // elements
};

struct Pow2Array {
    HandleArray pages;      // the array's movable pages
    uint16_t element_size;  // bytes per element, 1..4096
    uint16_t shift;         // log2 of the stride: bits of element_size - 1, at least 1
    int32_t count;          // elements
    int32_t mark;           // an index kept by the owner (not set by Pow2Array_Init)
};

// Cursor over either array.
struct ArrayCursor {
    int32_t index;     // current element
    uint32_t offset;   // its offset (page index x 4096 + offset in page)
    HeapHandle page;   // its page, locked; null = none
    char *address;     // its address in the locked page
};

// Returns 1, or 0 for an element size outside 1..4096 or when the page
// table cannot be made.
[[nodiscard]] int PagedArray_Init(PagedArray *array, int32_t element_size);
// Appends an element (a copy of element_size bytes of data; none when
// null) and returns its index, or -1 with nothing changed when out of
// memory.
int32_t PagedArray_Push(PagedArray *array, const void *data);
// Appends an element holding one word: pointer-sized when the element has
// room for it, else the low 32 bits (elements of at least 4 bytes); the
// rest of the element is zeroed.
int32_t PagedArray_PushWord(PagedArray *array, uintptr_t word);
// Drops the last element (nothing when empty); a page whose first element
// it was is freed.
void PagedArray_Pop(PagedArray *array);
// Copies element index (below the count) out.
void PagedArray_Get(PagedArray *array, int32_t index, void *destination);
// Cursor: Begin clears the cursor and returns the count; unless 0, the
// cursor is on max(index, 0) (below the count) with its page locked. Seek
// returns the element's address, or null for an index outside the array.
// The caller unlocks with Heap_Unlock(cursor.page) when the page is not null.
int32_t PagedArray_CursorBegin(PagedArray *array, int32_t index, ArrayCursor *cursor);
void *PagedArray_CursorSeek(PagedArray *array, int32_t index, ArrayCursor *cursor);

[[nodiscard]] int Pow2Array_Init(Pow2Array *array, int32_t element_size);
int32_t Pow2Array_Push(Pow2Array *array, const void *data);
int32_t Pow2Array_CursorBegin(Pow2Array *array, int32_t index, ArrayCursor *cursor);
void *Pow2Array_CursorSeek(Pow2Array *array, int32_t index, ArrayCursor *cursor);
// Clears the cursor; returns 0 when nothing lies at or after the mark,
// else puts the cursor on max(mark, 0) with its page locked and returns
// the count.
int32_t Pow2Array_CursorFromMark(Pow2Array *array, ArrayCursor *cursor);
