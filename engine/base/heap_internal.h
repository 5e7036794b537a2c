// heap_internal.h: helpers shared by the handle heap's own source files
// (handle_heap.cpp, heap_compact.cpp, heap_tables.cpp, heap_check.cpp).
// Nothing outside the heap includes this.
//
// Block layout: a small block of class k occupies 2^k bytes at a multiple of
// 2^k inside its class page; its data starts at the block's first byte (so
// data is 8-byte aligned) and its 4-byte lock word fills the last 4 bytes.
// A freed small block holds the page offset of the next freed block (i16)
// in its first two bytes.
//
// Under AddressSanitizer the heap marks free pages, freed and never-used
// small blocks and every small block's lock word unaddressable, so engine
// code that reads freed memory or writes past a small block is reported.
#pragma once

#include <cstring>

#include "engine/base/handle_heap.h"

#ifdef QV_HEAP_ASAN
#include <sanitizer/asan_interface.h>
inline void heap_poison(const void *p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
inline void heap_unpoison(const void *p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
inline void heap_poison(const void *, size_t) {}
inline void heap_unpoison(const void *, size_t) {}
#endif

// ---- Pages and descriptors ----

inline HeapPageDescriptor *heap_desc(HeapArena *a, int32_t page) { return a->descriptors + page; }
inline int32_t heap_page_count(const HeapArena *a) { return (int32_t)((a->end - a->first_page) >> HEAP_PAGE_SHIFT); }
inline char *heap_page_addr(const HeapArena *a, int32_t page) { return a->first_page + ((size_t)page << HEAP_PAGE_SHIFT); }
inline int32_t heap_page_of(const HeapArena *a, const void *p)
{
    return (int32_t)(((const char *)p - a->first_page) >> HEAP_PAGE_SHIFT);
}
inline int heap_contains(const HeapArena *a, const void *p)
{
    return a->first_page && (const char *)p >= a->first_page && (const char *)p < a->end;
}
// Pages of a run of n bytes (n + 4 > 2048).
inline int32_t heap_pages_for(int64_t n) { return (int32_t)((n + HEAP_PAGE_SIZE - 1) >> HEAP_PAGE_SHIFT); }
inline int heap_is_small(int64_t n) { return n + 4 <= 2048; }

// ---- Lock words ----

inline int32_t *heap_lock_word(void *block, int kind) { return (int32_t *)((char *)block + (1 << kind) - 4); }
inline int32_t heap_small_lock(void *block, int kind)
{
    int32_t *w = heap_lock_word(block, kind);
    heap_unpoison(w, 4);
    int32_t v = *w;
    heap_poison(w, 4);
    return v;
}
inline void heap_small_set_lock(void *block, int kind, int32_t v)
{
    int32_t *w = heap_lock_word(block, kind);
    heap_unpoison(w, 4);
    *w = v;
    heap_poison(w, 4);
}

// The block's lock count (small block or run).
int32_t heap_lock_count(HeapArena *a, void *block);
// Usable bytes of a block: 2^kind - 4 or pages * 4096.
int64_t heap_usable_size(HeapArena *a, void *block);
// Writes the owner word when the block is a run.
void heap_set_owner_if_run(HeapArena *a, void *block, HeapHandle owner);
// The arena whose pages hold p (main first, then along prev), or null.
HeapArena *heap_find_arena(const void *p);
// Whether handle page `page` of arena a has its room bit (every handle page
// with a free slot must; Heap_Check checks it).
bool heap_handle_room_bit(HeapArena *a, int32_t page);

// ---- Page runs (no compaction) ----

// Takes m pages as an allocated run with lock 0 and no owner: first fit from
// the low end, or from the highest free run down with HEAP_FROM_TOP. Returns
// the first page index, -1 when no free run fits.
int32_t heap_run_take(HeapArena *a, int32_t m, int flags);
// Frees the allocated run starting at page, merging it with its neighbours.
void heap_run_free(HeapArena *a, int32_t page);
// The last free run starting at or below page, -1 (the sentinel) when none.
int32_t heap_free_run_at_or_below(HeapArena *a, int32_t page);
// Moves the c pages of data at page `from` (now free) to the allocated run
// of m >= c pages at page `to` (the ranges may overlap) and marks the old
// pages outside the new run free.
void heap_move_pages(HeapArena *a, int32_t from, int32_t to, int32_t c, int32_t m);

// ---- Handle slots ----

// Calls fn(slot) for every slot whose block pointer is set.
template <class Fn> void heap_for_each_slot(Fn fn)
{
    HeapHandlePage *hp = (HeapHandlePage *)HeapMainArena.handle_first;
    while (hp) {
        for (int i = 0; i < HEAP_HANDLES_PER_PAGE; i++)
            if (hp->slots[i].block)
                fn(&hp->slots[i]);
        hp = hp->next;
    }
}

// ---- Compaction state and the debug switch ----

// When the debug switch is on: moves every unlocked movable block but
// `keep` (may be null), or the one block of `slot` when it is unlocked.
// Without the switch compiled in, the first is nothing, not even a call.
#if QV_HEAP_MOVE_DEBUG
void heap_debug_move_all(HeapHandle keep);
#else
inline void heap_debug_move_all(HeapHandle) {}
#endif
void heap_debug_move(HeapHandle slot);
// Overwrites a place a block left, when the debug switch is on.
void heap_scrub(void *p, size_t n);
