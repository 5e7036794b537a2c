// list_pool.h: fixed-size elements addressed by 32-bit ids.
//
// A ListPool keeps elements of one size in movable 4096-byte pages and
// links them into one circular doubly linked list. An element's id is page
// index x 4096 + offset of its slot (0 = none) and stays valid while its
// page moves; the element is reached by locking its page. Each slot is a
// header (at least the two links) followed by the data.
//
// A pool is released by HandleArray_FreeAll on `pages`, then Heap_Free of
// `pages.table`.
#pragma once

#include <cstdint>

#include "handle_heap.h"
#include "text_scan.h"

constexpr int LIST_PAGE_HEADER = 8;  // {i32 free slots, i16 bump offset, i16 freed-slot chain head}
// Slots are sized in steps of one pointer so that data holding pointers
// stays aligned: 8 bytes here, 4 on a 32-bit machine.
constexpr int LIST_SLOT_STEP = (int)sizeof(void *);

// The links at the start of an element's slot. An element whose `prev` is
// 0 is not linked.
struct ListLinks {
    int32_t prev;  // previous element; the head's is the last element; 0: not linked
    int32_t next;  // next element; the last's is the head
};

struct ListPool {
    HandleArray pages;        // the pool's movable pages
    uint16_t data_offset;     // header size (at least the links) rounded up to LIST_SLOT_STEP
    uint16_t data_size;       // bytes of data per element
    uint16_t slot_size;       // data_offset + data_size rounded up to LIST_SLOT_STEP
    uint16_t slots_per_page;  // (4096 - LIST_PAGE_HEADER) / slot_size
    int32_t allocated;        // slots in use
    int32_t alloc_page;       // page index x 4096 where the search for a free slot starts
    int32_t head;             // first element, 0: the list is empty
    int32_t count;            // linked elements
};

// Keeps the page of one element locked.
struct ListPoolCursor {
    int32_t id;       // current element, 0 = none
    HeapHandle page;  // its page, locked; null = none
    char *slot;       // address of the element's slot in the locked page
};

// Returns 1, or 0 when the page table cannot be made.
[[nodiscard]] int ListPool_Init(ListPool *pool, int32_t header_size, int32_t data_size);

// Slots. AllocSlot returns the id of a free, unlinked slot (its data not
// cleared) and its address (valid until the next allocation) in
// *slot_out (may be null), or 0 when no page can be made. FreeSlot takes an
// unlinked slot back; a page whose slots are all free is freed (with the
// last page, the page table too).
int32_t ListPool_AllocSlot(ListPool *pool, char **slot_out);
void ListPool_FreeSlot(ListPool *pool, int32_t id);

// Linking. InsertAfter links id after reference, or for 0 before the head
// as the new head; InsertBefore links it before reference (taking over the
// head when reference is the head), or for 0 at the tail. `slot` is the
// element's address when the caller has it, else null.
void ListPool_InsertAfter(ListPool *pool, int32_t reference, int32_t id, char *slot);
void ListPool_InsertBefore(ListPool *pool, int32_t reference, int32_t id, char *slot);
void ListPool_Unlink(ListPool *pool, int32_t id);     // nothing when not linked
void ListPool_Delete(ListPool *pool, int32_t id);     // unlink when linked, then free the slot
void ListPool_MoveAfter(ListPool *pool, int32_t reference, int32_t id);

// Navigation; 0 at the ends and for an empty list.
int32_t ListPool_Last(ListPool *pool);
int32_t ListPool_Next(ListPool *pool, int32_t id);
int32_t ListPool_Prev(ListPool *pool, int32_t id);
// The element at index (negative: from the end, -1 the last), 0 out of range.
int32_t ListPool_At(ListPool *pool, int32_t index);

// New elements with a copy of data_size bytes of data (none when null);
// the id, or 0 with nothing changed when out of memory. AddAfter with
// reference 0 prepends, AddBefore with reference 0 appends.
int32_t ListPool_AddAfter(ListPool *pool, int32_t reference, const void *data);
int32_t ListPool_AddBefore(ListPool *pool, int32_t reference, const void *data);
// Appends an element whose data is one pointer-sized word.
int32_t ListPool_AppendPointer(ListPool *pool, void *value);
void ListPool_GetData(ListPool *pool, int32_t id, void *destination);
void ListPool_SetData(ListPool *pool, int32_t id, const void *source);

// Cursor: Begin clears the cursor and, unless the list is empty (0), puts
// it on id (0: the head) with its page locked and returns 1. Move returns
// the data address of id (null for 0), relocking only when the page
// changes. The caller unlocks with Heap_Unlock(cursor.page) when done.
int ListPool_CursorBegin(ListPool *pool, int32_t id, ListPoolCursor *cursor);
void *ListPool_CursorMove(ListPool *pool, int32_t id, ListPoolCursor *cursor);

// Consistency: every page's free count, bump offset and freed-slot chain
// agree; the pages' slots in use add up to `allocated`; the list is a ring
// of `count` linked elements from the head. The first broken rule, or null
// when all hold. Reads only; costs a visit of every page and element.
const char *ListPool_Check(ListPool *pool);
// 1 when id names a slot of one of the pool's pages (in use or not), else 0.
int ListPool_IsSlot(const ListPool *pool, int32_t id);

// Generic iterator over a list pool, for code that walks collections
// through a table of operations. Made by ListPoolIter_Create (a fixed
// block; the caller frees it with Heap_Free, after unlocking).
struct ListPoolIter {
    ListPool *pool;
    int32_t current;                          // current element, 0 at the end
    int (*at_end)(ListPoolIter *iter);        // 1 when current is 0
    int (*first)(ListPoolIter *iter);         // current = head; 1 when there is one
    int (*next)(ListPoolIter *iter);          // current = next, 0 after the last; 1 when there is one
    void *(*lock_data)(ListPoolIter *iter);   // locks current's page, returns its data address
    void (*unlock)(ListPoolIter *iter);       // unlocks that page
};
// An iterator on pool, started with first; null when out of memory.
ListPoolIter *ListPoolIter_Create(ListPool *pool);

// A rectangle region: a movable block holding a ListPool of Rects (header
// 8, data 16), pairwise without overlap. Adds to the region the parts of
// rect it does not cover yet. Returns 1, or 0 with the region unchanged
// when out of memory.
[[nodiscard]] int RectList_Subtract(HeapHandle region, const Rect *rect);
