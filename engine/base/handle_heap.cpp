// handle_heap.cpp: arenas, page runs, class pages, handle slots and the
// heap-wide allocation operations.
//
// Invariants (checked by Heap_Check, heap_check.cpp):
// 1. The free runs of an arena form a circular list through the sentinel
//    descriptor (index -1) in ascending page order; no two of them touch.
//    free_pages is the sum of their lengths.
// 2. An allocated run has kind 0 and its length on its first and last
//    descriptor; its lock count and owner are on the first. Every unlocked
//    run belongs to the handle named by its owner word.
// 3. The class pages of class k form a list from class_head[k], newest
//    first; those with a free block form a second list (the room list) in
//    descending page order from class_hint[k] through room_next.
// 4. Handle pages form a list in descending address order from
//    handle_first; every page in front of handle_current is full; an
//    arena's room bits are set for every handle page of it with a free
//    slot (and maybe for full ones), so the search for one skips the full
//    pages at once. The ten
//    start-up pages lie at the top of the main arena and stay; a later
//    page may lie in any arena and goes when its last slot is freed.
// Fixed blocks, class pages and handle pages come from the high end of an
// arena, movable runs from the low end, so that compaction (heap_compact.cpp)
// can join free pages into long runs.
//
// Divisions: globals and block helpers; arena layout; page runs; class
// pages; arena-level alloc, free and realloc; arenas coming and going;
// handle pages and slots; heap-wide operations; purge handlers; zlib hooks.
#include "engine/base/handle_heap.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <climits>
#include <cstring>

#include "engine/base/atoms.h"
#include "engine/base/check.h"
#include "engine/base/heap_internal.h"
#include "engine/base/random.h"

HeapArena HeapMainArena;
HeapHostCallbacks HeapHost;
HeapLimits HeapLimit;
int64_t HeapBytesInUse;
int HeapCompactionHold;
int HeapTrimPending;
HeapPurgeHandler HeapPurgeHandlers[2];
int64_t HeapFailCountdown;
int64_t HeapRefusals;
int HeapDebugMoveAll;

enum : uint32_t { HEAP_RANDOM_SEED = 0x2f6b1d3 };  // the heap seeds the random sequence with this at start

// Heap-wide operations in progress. A purge handler may call the heap while
// an allocation is still walking the arenas; trimming waits until the
// outermost operation ends, so that no arena goes away under the walk.
static int operation_depth;

// The handle-page list's bookkeeping beside the main arena's record: the
// free slots of every handle page together, and the list's last page (the
// lowest), where a page made in the main arena usually goes.
static int64_t handle_free_slots;
static HeapHandlePage *handle_last;
// What the last search of the room bits learned: every page after
// skip_from in the list and before skip_to is full, and skip_to had room.
// While skip_from is current and full, skip_to (when it still has room)
// is the answer without a search; a slot freed, or a page made or
// released, between them forgets it. A slot taken and freed again on a
// high page would otherwise cost a search at every handle made below it.
static HeapHandlePage *skip_from, *skip_to;

// Whether page p lies between skip_from and skip_to (the list is in
// descending address order), so that what the skip says may no longer hold.
static bool inside_skip(const HeapHandlePage *p, bool bounds)
{
    if (!skip_from)
        return false;
    uintptr_t a = (uintptr_t)p, hi = (uintptr_t)skip_from, lo = (uintptr_t)skip_to;
    return bounds ? a <= hi && a >= lo : a < hi && a > lo;
}

// ---- Globals and block helpers ----

// Class of a small request: the smallest k with 2^k >= n + 4 (0 counts as 1).
static int size_class(int64_t n)
{
    if (n < 1)
        n = 1;
    return (int)std::bit_width((uint64_t)(n + 3));
}

int32_t heap_lock_count(HeapArena *a, void *block)
{
    HeapPageDescriptor *d = heap_desc(a, heap_page_of(a, block));
    return d->kind > 0 ? heap_small_lock(block, d->kind) : d->w3.lock;
}

int64_t heap_usable_size(HeapArena *a, void *block)
{
    HeapPageDescriptor *d = heap_desc(a, heap_page_of(a, block));
    return d->kind > 0 ? (1 << d->kind) - 4 : (int64_t)d->count * HEAP_PAGE_SIZE;
}

void heap_set_owner_if_run(HeapArena *a, void *block, HeapHandle owner)
{
    HeapPageDescriptor *d = heap_desc(a, heap_page_of(a, block));
    if (d->kind == 0)
        d->w4.owner = owner;
}

HeapArena *heap_find_arena(const void *p)
{
    HeapArena *m = &HeapMainArena;
    if (heap_contains(m, p))
        return m;
    if (!m->prev)
        return nullptr;
    for (HeapArena *a = m->prev; a != m; a = a->prev)
        if (heap_contains(a, p))
            return a;
    return nullptr;
}

// ---- Room bits ----
//
// Which handle pages have a free slot, so that finding the highest of them
// takes a few steps however many full pages there are: each arena keeps one
// bit per page in a tree of 16-bit words with 16 children each. The words
// live in the descriptors' spare fields from page 0 on (the leaves first,
// one level after another up to the single root word); they take fewer
// descriptors than the arena has pages. A word's bit is set when the word
// below it is not zero. A handle page's bit is set when one of its slots
// is freed while it is full, and cleared when it is released or when a
// search finds it full: taking a page's last slot leaves the bit alone, so
// that a slot taken and freed again over and over costs no walk of the tree.

enum : int {
    ROOM_WORD_SHIFT = 4,   // 16 bits a word
    ROOM_MAX_LEVELS = 8,   // enough for 2^30 pages
};

// The descriptor index of each level's first word, the leaves first; the
// number of levels.
static int room_levels(const HeapArena *a, int32_t base[ROOM_MAX_LEVELS])
{
    int levels = 0;
    int32_t words = heap_page_count(a), at = 0;
    do {
        words = (words + (1 << ROOM_WORD_SHIFT) - 1) >> ROOM_WORD_SHIFT;
        base[levels++] = at;
        at += words;
    } while (words > 1 && levels < ROOM_MAX_LEVELS);
    return levels;
}

static uint16_t room_word(HeapArena *a, int32_t index) { return (uint16_t)heap_desc(a, index)->spare; }
static void set_room_word(HeapArena *a, int32_t index, uint16_t w) { heap_desc(a, index)->spare = (int16_t)w; }

// Clears every word of the tree (at layout).
static void room_clear_all(HeapArena *a)
{
    int32_t base[ROOM_MAX_LEVELS];
    int levels = room_levels(a, base);
    for (int32_t i = 0; i <= base[levels - 1]; i++)
        set_room_word(a, i, 0);
}

// Sets (on) or clears the bit of page `page` of arena a.
static void room_mark(HeapArena *a, int32_t page, bool on)
{
    // The leaves start at index 0: a leaf that stays non-zero needs no more.
    uint16_t bit = (uint16_t)(1u << (page & ((1 << ROOM_WORD_SHIFT) - 1)));
    uint16_t leaf = room_word(a, page >> ROOM_WORD_SHIFT);
    if (on ? leaf != 0 : (leaf & ~bit) != 0) {
        set_room_word(a, page >> ROOM_WORD_SHIFT, on ? (uint16_t)(leaf | bit) : (uint16_t)(leaf & ~bit));
        return;
    }
    int32_t base[ROOM_MAX_LEVELS];
    int levels = room_levels(a, base);
    int32_t i = page;
    for (int l = 0; l < levels; l++, i >>= ROOM_WORD_SHIFT) {
        int32_t at = base[l] + (i >> ROOM_WORD_SHIFT);
        uint16_t w = room_word(a, at), bit = (uint16_t)(1u << (i & ((1 << ROOM_WORD_SHIFT) - 1)));
        uint16_t nw = on ? (uint16_t)(w | bit) : (uint16_t)(w & ~bit);
        set_room_word(a, at, nw);
        // The level above changes only when this word became or stopped being zero.
        if ((w != 0) == (nw != 0))
            break;
    }
}

// The highest handle page of arena a with a free slot, -1 when none.
static int32_t room_highest(HeapArena *a)
{
    int32_t base[ROOM_MAX_LEVELS];
    int levels = room_levels(a, base);
    int32_t i = 0;
    for (int l = levels - 1; l >= 0; l--) {
        uint16_t w = room_word(a, base[l] + i);
        if (!w)
            return -1;
        i = (i << ROOM_WORD_SHIFT) + (int32_t)std::bit_width(w) - 1;
    }
    return i;
}

bool heap_handle_room_bit(HeapArena *a, int32_t page)
{
    return (room_word(a, page >> ROOM_WORD_SHIFT) >> (page & ((1 << ROOM_WORD_SHIFT) - 1))) & 1;
}

// ---- Arena layout ----

static void mark_allocated(HeapArena *a, int32_t first, int32_t m)
{
    HeapPageDescriptor *f = heap_desc(a, first), *l = heap_desc(a, first + m - 1);
    l->kind = 0;
    l->count = m;
    f->kind = 0;
    f->count = m;
    f->w3.lock = 0;
    f->w4.owner = nullptr;
}

static void mark_free_head(HeapArena *a, int32_t first, int32_t count)
{
    HeapPageDescriptor *d = heap_desc(a, first);
    d->kind = -1;
    d->count = count;
    d->w3.mark = 0;
}

// Lays out pages and descriptors: the descriptor table is a run locked for
// good at page 0, all other pages one free run.
int Heap_ArenaInit(HeapArena *a, void *memory, size_t length, int is_main, size_t size)
{
    (void)is_main;
    uintptr_t lo = (uintptr_t)memory;
    uintptr_t first = (lo + HEAP_PAGE_SIZE - 1) & ~(uintptr_t)(HEAP_PAGE_SIZE - 1);
    uintptr_t end = (lo + length) & ~(uintptr_t)(HEAP_PAGE_SIZE - 1);
    if (!memory || end <= first)
        return 0;
    size_t n = (end - first) >> HEAP_PAGE_SHIFT;
    if (n < HEAP_MIN_ARENA_PAGES || n > (size_t)INT32_MAX / 2)
        return 0;
    std::memset(a, 0, sizeof *a);
    a->base = (char *)memory;
    a->first_page = (char *)first;
    a->end = (char *)end;
    a->size = size;
    a->descriptors = (HeapPageDescriptor *)(first + sizeof(HeapPageDescriptor));
    int32_t pages = (int32_t)n;
    int32_t dpages = (int32_t)(((n + 1) * sizeof(HeapPageDescriptor) + HEAP_PAGE_SIZE - 1) >> HEAP_PAGE_SHIFT);
    HeapPageDescriptor *s = heap_desc(a, -1);
    std::memset(s, 0, sizeof *s);
    s->kind = -1;
    s->prev = dpages;
    s->w4.next = dpages;
    mark_allocated(a, 0, dpages);
    heap_desc(a, 0)->w3.lock = 1;
    mark_free_head(a, dpages, pages - dpages);
    heap_desc(a, dpages)->prev = -1;
    heap_desc(a, dpages)->w4.next = -1;
    for (int k = 0; k < 12; k++)
        a->class_head[k] = a->class_hint[k] = -1;
    a->free_pages = a->total_pages = pages - dpages;
    room_clear_all(a);
    heap_poison(heap_page_addr(a, dpages), (size_t)(pages - dpages) << HEAP_PAGE_SHIFT);
    return 1;
}

// ---- Page runs ----

static void ring_unlink(HeapArena *a, int32_t r)
{
    HeapPageDescriptor *d = heap_desc(a, r);
    heap_desc(a, d->prev)->w4.next = d->w4.next;
    heap_desc(a, d->w4.next)->prev = d->prev;
}

static void ring_link_after(HeapArena *a, int32_t after, int32_t r)
{
    int32_t nx = heap_desc(a, after)->w4.next;
    heap_desc(a, r)->prev = after;
    heap_desc(a, r)->w4.next = nx;
    heap_desc(a, after)->w4.next = r;
    heap_desc(a, nx)->prev = r;
}

int32_t heap_free_run_at_or_below(HeapArena *a, int32_t page)
{
    HeapPageDescriptor *s = heap_desc(a, -1);
    int32_t r;
    if (page < heap_page_count(a) / 2) {  // walk from the nearer end
        r = -1;
        for (int32_t n = s->w4.next; n != -1 && n <= page; n = heap_desc(a, n)->w4.next)
            r = n;
    } else {
        for (r = s->prev; r != -1 && r > page; r = heap_desc(a, r)->prev) {
        }
    }
    return r;
}

// First fit from the lowest free run up: the run's first m pages; the
// remainder takes the run's place in the list.
static int32_t take_low(HeapArena *a, int32_t m)
{
    for (int32_t r = heap_desc(a, -1)->w4.next; r != -1; r = heap_desc(a, r)->w4.next) {
        HeapPageDescriptor *d = heap_desc(a, r);
        if (d->count < m)
            continue;
        if (d->count == m) {
            ring_unlink(a, r);
            return r;
        }
        int32_t rest = r + m;
        mark_free_head(a, rest, d->count - m);
        heap_desc(a, rest)->prev = d->prev;
        heap_desc(a, rest)->w4.next = d->w4.next;
        heap_desc(a, d->prev)->w4.next = rest;
        heap_desc(a, d->w4.next)->prev = rest;
        return r;
    }
    return -1;
}

// From the highest free run down: the top m pages of the first that fits.
static int32_t take_high(HeapArena *a, int32_t m)
{
    for (int32_t r = heap_desc(a, -1)->prev; r != -1; r = heap_desc(a, r)->prev) {
        HeapPageDescriptor *d = heap_desc(a, r);
        if (d->count < m)
            continue;
        if (d->count == m) {
            ring_unlink(a, r);
            return r;
        }
        d->count -= m;
        return r + d->count;
    }
    return -1;
}

int32_t heap_run_take(HeapArena *a, int32_t m, int flags)
{
    if (m < 1 || a->free_pages < m)
        return -1;
    int32_t page = flags & HEAP_FROM_TOP ? take_high(a, m) : take_low(a, m);
    if (page < 0)
        return -1;
    mark_allocated(a, page, m);
    a->free_pages -= m;
    heap_unpoison(heap_page_addr(a, page), (size_t)m << HEAP_PAGE_SHIFT);
    return page;
}

// heap_run_take, compacting once when pages are free but no run fits.
static int32_t run_alloc(HeapArena *a, int32_t m, int flags)
{
    if (a->free_pages < m)
        return -1;
    int32_t page = heap_run_take(a, m, flags);
    if (page < 0 && !(flags & HEAP_NO_COMPACT)) {
        Heap_Compact();
        page = heap_run_take(a, m, flags);
    }
    return page;
}

void heap_run_free(HeapArena *a, int32_t page)
{
    HeapPageDescriptor *d = heap_desc(a, page);
    assert(d->kind == 0);
    int32_t c = d->count;
    assert(c >= 1 && heap_desc(a, page + c - 1)->count == c);
    mark_free_head(a, page, c);
    a->free_pages += c;
    heap_poison(heap_page_addr(a, page), (size_t)c << HEAP_PAGE_SHIFT);
    int32_t lower = heap_free_run_at_or_below(a, page - 1);
    int32_t cur = page;
    if (lower != -1 && lower + heap_desc(a, lower)->count == page) {
        heap_desc(a, lower)->count += c;
        cur = lower;
    } else {
        ring_link_after(a, lower, page);
    }
    HeapPageDescriptor *cd = heap_desc(a, cur);
    int32_t nx = cd->w4.next;
    if (nx != -1 && cur + cd->count == nx) {
        HeapPageDescriptor *nd = heap_desc(a, nx);
        cd->count += nd->count;
        cd->w3.mark = std::min(cd->w3.mark, nd->w3.mark);
        ring_unlink(a, nx);
    }
    if (a->releasable && a->free_pages == a->total_pages)
        HeapTrimPending = 1;
}

void heap_move_pages(HeapArena *a, int32_t from, int32_t to, int32_t c, int32_t m)
{
    char *src = heap_page_addr(a, from), *dst = heap_page_addr(a, to);
    heap_unpoison(src, (size_t)c << HEAP_PAGE_SHIFT);
    std::memmove(dst, src, (size_t)c << HEAP_PAGE_SHIFT);
    // The old pages outside the new run are free again: those below it and
    // those above it.
    int32_t below = std::clamp(to - from, 0, c);
    int32_t above_from = std::max(from, to + m), above = std::max(0, from + c - above_from);
    heap_scrub(src, (size_t)below << HEAP_PAGE_SHIFT);
    heap_poison(src, (size_t)below << HEAP_PAGE_SHIFT);
    heap_scrub(heap_page_addr(a, above_from), (size_t)above << HEAP_PAGE_SHIFT);
    heap_poison(heap_page_addr(a, above_from), (size_t)above << HEAP_PAGE_SHIFT);
}

void Heap_ArenaTakePages(HeapArena *a, int32_t first, int32_t count)
{
    int32_t r = heap_free_run_at_or_below(a, first);
    assert(r != -1);
    HeapPageDescriptor *rd = heap_desc(a, r);
    int32_t before = first - r, after = r + rd->count - (first + count);
    assert(before >= 0 && after >= 0);
    if (after > 0) {
        mark_free_head(a, first + count, after);
        ring_link_after(a, r, first + count);
    }
    if (before > 0)
        rd->count = before;
    else
        ring_unlink(a, r);
    mark_allocated(a, first, count);
    a->free_pages -= count;
    heap_unpoison(heap_page_addr(a, first), (size_t)count << HEAP_PAGE_SHIFT);
}

// ---- Class pages ----

static void *take_block(char *block, int k)
{
    heap_unpoison(block, (size_t)(1 << k) - 4);
    heap_small_set_lock(block, k, 0);
    return block;
}

// The class list holds every page of the class, newest first, doubly
// linked; the order of allocation comes from the room list below, so
// insertion and removal cost nothing.
static void class_insert(HeapArena *a, int k, int32_t page)
{
    int32_t head = a->class_head[k];
    heap_desc(a, page)->w4.cls.next = head;
    heap_desc(a, page)->w4.cls.prev = -1;
    if (head != -1)
        heap_desc(a, head)->w4.cls.prev = page;
    a->class_head[k] = page;
}

static void class_unlink(HeapArena *a, int k, int32_t page)
{
    int32_t next = heap_desc(a, page)->w4.cls.next, prev = heap_desc(a, page)->w4.cls.prev;
    if (prev == -1)
        a->class_head[k] = next;
    else
        heap_desc(a, prev)->w4.cls.next = next;
    if (next != -1)
        heap_desc(a, next)->w4.cls.prev = prev;
}

// The room list of class k: its class pages that have a free block, in
// descending page order, from class_hint[k] through room_next. A request
// takes the head, so it finds room at once and gets the same block as a
// walk of the class list from the top would; a page leaves the list when
// its last free block is taken or when it is released, and comes back
// when a block of a full page is freed.
static void room_insert(HeapArena *a, int k, int32_t page)
{
    int32_t head = a->class_hint[k];
    if (head == -1 || page > head) {
        heap_desc(a, page)->room_next = head;
        a->class_hint[k] = page;
        return;
    }
    int32_t prev = head;
    while (heap_desc(a, prev)->room_next != -1 && heap_desc(a, prev)->room_next > page)
        prev = heap_desc(a, prev)->room_next;
    heap_desc(a, page)->room_next = heap_desc(a, prev)->room_next;
    heap_desc(a, prev)->room_next = page;
}

static void room_unlink(HeapArena *a, int k, int32_t page)
{
    int32_t next = heap_desc(a, page)->room_next;
    if (a->class_hint[k] == page) {
        a->class_hint[k] = next;
        return;
    }
    int32_t prev = a->class_hint[k];
    while (heap_desc(a, prev)->room_next != page)
        prev = heap_desc(a, prev)->room_next;
    heap_desc(a, prev)->room_next = next;
}

// A new class page of class k from the high end, on the class list and the
// room list, its first block taken; null when no page can be had.
static void *new_class_page(HeapArena *a, int k, int flags)
{
    int b = 1 << k;
    int32_t p = run_alloc(a, 1, HEAP_FROM_TOP | (flags & HEAP_NO_COMPACT));
    if (p < 0)
        return nullptr;
    HeapPageDescriptor *d = heap_desc(a, p);
    d->kind = (int16_t)k;
    d->count = HEAP_PAGE_SIZE / b - 1;
    d->w3.cls.bump = (int16_t)b;
    d->w3.cls.chain = -1;
    class_insert(a, k, p);
    // A compaction on the way may have made pages of this class with room
    // elsewhere, so the page goes to its place in the list, not just the head.
    room_insert(a, k, p);
    char *page = heap_page_addr(a, p);
    heap_poison(page + b, HEAP_PAGE_SIZE - b);
    return take_block(page, k);
}

// The next free block of the highest page of class k with room: the head
// of the room list, which must not be empty.
static inline void *take_from_room(HeapArena *a, int k)
{
    int32_t p = a->class_hint[k];
    int b = 1 << k;
    HeapPageDescriptor *d = heap_desc(a, p);
    assert(d->kind == k && d->count > 0);
    char *page = heap_page_addr(a, p);
    int off;
    if (d->w3.cls.bump >= 0) {
        off = d->w3.cls.bump;
        d->w3.cls.bump = (int16_t)(off + b >= HEAP_PAGE_SIZE ? -1 : off + b);
    } else {
        off = d->w3.cls.chain;
        d->w3.cls.chain = *(int16_t *)(page + off);
    }
    if (--d->count == 0)
        a->class_hint[k] = d->room_next;
    return take_block(page + off, k);
}

// A block of class k: from the room list, else a new class page from the
// high end.
static void *small_alloc(HeapArena *a, int k, int flags)
{
    if (a->class_hint[k] == -1)
        return new_class_page(a, k, flags);
    return take_from_room(a, k);
}

// Frees class page p of class k, whose last taken block came back: off
// both lists and back to the free runs. Out of line, as it is rare.
__attribute__((noinline)) static void release_class_page(HeapArena *a, int k, int32_t p)
{
    room_unlink(a, k, p);  // it had room before this block came back
    class_unlink(a, k, p);
    mark_allocated(a, p, 1);
    heap_run_free(a, p);
}

static inline void small_free(HeapArena *a, char *block, int32_t p)
{
    HeapPageDescriptor *d = heap_desc(a, p);
    int k = d->kind, b = 1 << k;
    char *page = heap_page_addr(a, p);
    assert((block - page) % b == 0);
    d->count++;
    if (d->count < (HEAP_PAGE_SIZE >> k)) {
        heap_poison(block + 2, b - 2);
        *(int16_t *)block = d->w3.cls.chain;
        d->w3.cls.chain = (int16_t)(block - page);
        if (d->count == 1)
            room_insert(a, k, p);
        return;
    }
    release_class_page(a, k, p);
}

// ---- Arena-level alloc, free and realloc ----

void *Heap_ArenaAlloc(HeapArena *a, int64_t size, int flags)
{
    if (size < 0 || size > HEAP_MAX_REQUEST)
        return nullptr;
    if (heap_is_small(size))
        return small_alloc(a, size_class(size), flags);
    int32_t p = run_alloc(a, heap_pages_for(size), flags);
    return p < 0 ? nullptr : heap_page_addr(a, p);
}

// Heap_ArenaFree of a block that is not null.
static inline void free_block(HeapArena *a, void *block)
{
    assert(heap_contains(a, block));
    int32_t p = heap_page_of(a, block);
    HeapPageDescriptor *d = heap_desc(a, p);
    if (d->kind > 0) {
        small_free(a, (char *)block, p);
    } else {
        assert(d->kind == 0 && block == heap_page_addr(a, p));
        heap_run_free(a, p);
    }
}

void Heap_ArenaFree(HeapArena *a, void *block)
{
    if (block)
        free_block(a, block);
}

static void *realloc_small(HeapArena *a, char *block, int k, int64_t size, int flags)
{
    int64_t b = 1 << k, n = std::max<int64_t>(size, 1);
    if (n + 4 <= b && n + 4 > b / 2)
        return block;
    if (heap_small_lock(block, k) > 0)
        return nullptr;
    char *nb = (char *)Heap_ArenaAlloc(a, size, flags);
    if (!nb)
        return n + 4 <= b ? block : nullptr;
    std::memcpy(nb, block, (size_t)std::min(size, b - 4));
    Heap_ArenaFree(a, block);
    return nb;
}

// Grows the unlocked run at p from c to m pages: frees it first, so that it
// merges with free neighbours, and takes m pages again; when that fails the
// old pages are taken back as they were.
static void *grow_run(HeapArena *a, int32_t p, int32_t c, int32_t m, int flags)
{
    HeapHandle owner = heap_desc(a, p)->w4.owner;
    heap_run_free(a, p);
    int32_t q = heap_run_take(a, m, flags);
    if (q < 0) {
        Heap_ArenaTakePages(a, p, c);
        heap_desc(a, p)->w4.owner = owner;
        return nullptr;
    }
    heap_desc(a, q)->w4.owner = owner;
    if (q != p)
        heap_move_pages(a, p, q, c, m);
    return heap_page_addr(a, q);
}

static void *realloc_run(HeapArena *a, int32_t p, int64_t size, int flags)
{
    HeapPageDescriptor *d = heap_desc(a, p);
    char *block = heap_page_addr(a, p);
    int32_t c = d->count;
    if (heap_is_small(size)) {  // a run becoming small
        if (d->w3.lock > 0)
            return nullptr;
        void *nb = small_alloc(a, size_class(size), flags);
        if (!nb)
            return block;
        std::memcpy(nb, block, (size_t)size);
        heap_run_free(a, p);
        return nb;
    }
    int32_t m = heap_pages_for(size);
    if (m == c)
        return block;
    if (d->w3.lock > 0)
        return nullptr;
    if (m > c)
        return grow_run(a, p, c, m, flags);
    HeapHandle owner = d->w4.owner;  // cut in place, free the tail
    mark_allocated(a, p, m);
    heap_desc(a, p)->w4.owner = owner;
    mark_allocated(a, p + m, c - m);
    heap_run_free(a, p + m);
    return block;
}

void *Heap_ArenaRealloc(HeapArena *a, void *block, int64_t size, int flags)
{
    flags |= HEAP_NO_COMPACT;
    if (size < 0 || size > HEAP_MAX_REQUEST)
        return nullptr;
    if (!block)
        return Heap_ArenaAlloc(a, size, flags);
    assert(heap_contains(a, block));
    int32_t p = heap_page_of(a, block);
    HeapPageDescriptor *d = heap_desc(a, p);
    if (d->kind > 0)
        return realloc_small(a, (char *)block, d->kind, size, flags);
    return realloc_run(a, p, size, flags);
}

#ifdef QV_HEAP_ASAN
void Heap_LockAdjust(HeapArena *a, void *block, int delta)
{
    assert(a && heap_contains(a, block));
    HeapPageDescriptor *d = heap_desc(a, heap_page_of(a, block));
    if (d->kind > 0) {
        int32_t v = heap_small_lock(block, d->kind) + delta;
        assert(v >= 0);
        heap_small_set_lock(block, d->kind, v);
    } else {
        assert(d->kind == 0);
        d->w3.lock += delta;
        assert(d->w3.lock >= 0);
    }
}
#endif

// ---- Arenas coming and going ----

// A grown arena takes at least 1 / this of the bytes the heap holds.
enum : int64_t { HEAP_GROWTH_SHARE_DIVISOR = 4 };

// Bytes of a new arena that can hold a request of n bytes: the request with
// three pages of slack (page alignment at both ends, the arena record at the
// end, a class page), the descriptor pages for that, and the descriptor
// pages for those; and never less than what lays out the smallest arena
// (its pages, one more for alignment, and the record).
static int64_t arena_bytes_for(int64_t n)
{
    const int64_t ds = sizeof(HeapPageDescriptor);
    int64_t p = (n + 3 * HEAP_PAGE_SIZE) >> HEAP_PAGE_SHIFT;
    int64_t d = (p * ds + ds + HEAP_PAGE_SIZE - 1) >> HEAP_PAGE_SHIFT;
    int64_t dd = (d * ds + ds + HEAP_PAGE_SIZE - 1) >> HEAP_PAGE_SHIFT;
    int64_t smallest = (HEAP_MIN_ARENA_PAGES + 2) * HEAP_PAGE_SIZE + (int64_t)sizeof(HeapArena);
    return std::max(n + 3 * HEAP_PAGE_SIZE + (d + dd) * HEAP_PAGE_SIZE, smallest);
}

// A handle page from the high end of arena a, locked and empty; null
// when the arena has no page.
static HeapHandlePage *handle_page_in(HeapArena *a, int flags)
{
    char *page = (char *)Heap_ArenaAlloc(a, HEAP_PAGE_SIZE, HEAP_FROM_TOP | flags);
    if (!page)
        return nullptr;
    Heap_LockAdjust(a, page, 1);
    std::memset(page, 0, HEAP_PAGE_SIZE);
    HeapHandlePage *hp = (HeapHandlePage *)page;
    hp->free_words = HEAP_HANDLE_PAGE_FREE_WORDS;
    return hp;
}

// The main arena's start-up handle pages, each below the previous one.
static int make_startup_handle_pages(HeapArena *m)
{
    HeapHandlePage *prev = nullptr;
    for (int i = 0; i < HEAP_STARTUP_HANDLE_PAGES; i++) {
        HeapHandlePage *hp = handle_page_in(m, HEAP_NO_COMPACT);
        if (!hp)
            return 0;
        if (prev)
            prev->next = hp;
        else
            m->handle_first = (char *)hp;
        prev = hp;
        m->handle_last_startup = heap_page_of(m, hp);
        room_mark(m, m->handle_last_startup, true);
    }
    m->handle_current = m->handle_first;
    handle_free_slots = (int64_t)HEAP_STARTUP_HANDLE_PAGES * HEAP_HANDLES_PER_PAGE;
    handle_last = prev;
    skip_from = skip_to = nullptr;
    return 1;
}

HeapArena *Heap_AddArena(void *memory, size_t size, int is_main, int releasable)
{
    if (!memory || size == 0)
        return nullptr;
    if (HeapLimit.budget > 0 && HeapBytesInUse + (int64_t)size > HeapLimit.budget)
        return nullptr;
    HeapArena *a = &HeapMainArena;
    size_t length = size;
    if (!is_main) {
        if (size < sizeof(HeapArena))
            return nullptr;
        uintptr_t rec = ((uintptr_t)memory + size - sizeof(HeapArena)) & ~(uintptr_t)(alignof(HeapArena) - 1);
        a = (HeapArena *)rec;
        length = rec - (uintptr_t)memory;
    }
    if (!Heap_ArenaInit(a, memory, length, is_main, size))
        return nullptr;
    a->releasable = releasable;
    HeapArena *m = &HeapMainArena;
    if (is_main) {
        a->next = a->prev = a;
        if (!make_startup_handle_pages(a)) {
            std::memset(a, 0, sizeof *a);
            return nullptr;
        }
    } else {
        a->next = m->next;
        a->prev = m;
        m->next->prev = a;
        m->next = a;
    }
    HeapBytesInUse += (int64_t)size;
    return a;
}

void Heap_ReleaseArena(HeapArena *a)
{
    HeapBytesInUse -= (int64_t)a->size;
    if (a != &HeapMainArena && a->next) {
        a->prev->next = a->next;
        a->next->prev = a->prev;
    }
    a->next = a->prev = nullptr;
    void *base = a->base;
    size_t size = a->size;
    heap_unpoison(base, size);
    if (a->releasable && ALWAYS(HeapHost.free))
        HeapHost.free(base);
}

HeapArena *Heap_GrowArena(int64_t n)
{
    if (!HeapLimit.growth_enabled || NEVER(!HeapHost.alloc || !HeapHost.free))
        return nullptr;
    if (n < 0 || n > HEAP_MAX_REQUEST)
        return nullptr;
    int64_t needed = arena_bytes_for(n);
    // Arenas grow with the heap (a share of the bytes already in use), so
    // that their number stays logarithmic in the memory taken: every
    // allocation that misses the main arena walks the others in turn.
    int64_t total = std::max({needed, HeapLimit.min_growth, HeapBytesInUse / HEAP_GROWTH_SHARE_DIVISOR});
    // The last arena the budget allows may be smaller than the minimum growth.
    if (HeapLimit.budget > 0 && HeapBytesInUse + total > HeapLimit.budget)
        total = std::max(needed, HeapLimit.budget - HeapBytesInUse);
    if (HeapLimit.budget > 0 && HeapBytesInUse + total > HeapLimit.budget)
        return nullptr;
    void *memory = HeapHost.alloc((size_t)total);
    if (!memory)
        return nullptr;
    HeapArena *a = Heap_AddArena(memory, (size_t)total, 0, 1);
    if (!a)
        HeapHost.free(memory);
    return a;
}

void Heap_Trim()
{
    if (!HeapTrimPending || operation_depth)
        return;
    HeapArena *m = &HeapMainArena;
    HeapArena *a = m->next;
    while (a && a != m) {
        if (a->releasable && a->free_pages == a->total_pages) {
            Heap_ReleaseArena(a);
            a = m->next;  // walk again from the start
        } else {
            a = a->next;
        }
    }
    HeapTrimPending = 0;
}

// ---- Handle pages and slots ----

void *Heap_NewHandlePage(int anywhere)
{
    HeapArena *m = &HeapMainArena;
    if (HeapHandlePage *hp = handle_page_in(m, 0))
        return hp;
    if (!anywhere)
        return nullptr;
    for (HeapArena *a = m->prev; a != m; a = a->prev)
        if (HeapHandlePage *hp = handle_page_in(a, HEAP_NO_COMPACT))
            return hp;
    HeapArena *a = Heap_GrowArena(HEAP_PAGE_SIZE);
    if (!a)
        return nullptr;
    HeapHandlePage *hp = handle_page_in(a, HEAP_NO_COMPACT);
    if (!hp)
        Heap_ReleaseArena(a);
    return hp;
}

// The handle-page list's order: a at a higher address than b (the pages
// may lie in different arenas).
static bool above(const void *a, const void *b) { return (uintptr_t)a > (uintptr_t)b; }

// A start-up handle page: one of the ten at the top of the main arena,
// which stay for the heap's life.
static bool startup_handle_page(const HeapHandlePage *hp)
{
    HeapArena *m = &HeapMainArena;
    return heap_contains(m, hp) && heap_page_of(m, hp) >= m->handle_last_startup;
}

// Marks handle page hp as having a free slot or none in its arena's room bits.
static void mark_handle_page(HeapHandlePage *hp, bool on)
{
    HeapArena *a = heap_find_arena(hp);
    assert(a);
    room_mark(a, heap_page_of(a, hp), on);
}

// Takes a free slot of handle page hp (which has one), which becomes the
// page searched first.
static inline HeapHandle take_slot(HeapHandlePage *hp)
{
    HeapHandleSlot *slot;
    if (hp->freed) {
        slot = &hp->slots[hp->freed - 1];
        hp->freed = (int16_t)(slot->next_free ? (int32_t)(slot->next_free - hp->slots) + 1 : 0);
    } else {
        assert(hp->fresh < HEAP_HANDLES_PER_PAGE);
        slot = &hp->slots[hp->fresh++];
    }
    assert(!slot->block && hp->free_words > 0 && handle_free_slots > 0);
    hp->free_words -= 2;
    handle_free_slots--;
    HeapMainArena.handle_current = (char *)hp;
    slot->arena = &HeapMainArena;
    return slot;
}

// The handle page of arena a with a free slot at the highest address,
// clearing the bits of full pages above it; null when none.
static HeapHandlePage *arena_highest_with_room(HeapArena *a)
{
    for (;;) {
        int32_t p = room_highest(a);
        if (p < 0)
            return nullptr;
        HeapHandlePage *hp = (HeapHandlePage *)heap_page_addr(a, p);
        if (hp->free_words > 0)
            return hp;
        room_mark(a, p, false);
    }
}

// The handle page with a free slot at the highest address, over every
// arena; null when every page is full.
static HeapHandlePage *highest_page_with_room()
{
    HeapArena *m = &HeapMainArena, *a = m;
    HeapHandlePage *best = nullptr;
    do {
        HeapHandlePage *hp = arena_highest_with_room(a);
        if (above(hp, best))
            best = hp;
        a = a->prev;
    } while (a && a != m);
    return best;
}

HeapHandle Heap_NewHandleSlot(int anywhere)
{
    HeapArena *m = &HeapMainArena;
    HeapHandlePage *hp = (HeapHandlePage *)m->handle_current;
    if (!hp)
        return nullptr;
    // Every page in front of the current one is full, so the current one,
    // when it has room, is the highest page with room.
    if (hp->free_words > 0)
        return take_slot(hp);
    // Else the next page, when it has room, is the highest with room; else
    // the page the last search found, when it still holds; else the room
    // bits tell.
    if (handle_free_slots <= 0) {
        hp = nullptr;
    } else if (hp->next && hp->next->free_words > 0) {
        hp = hp->next;
    } else if (hp == skip_from && skip_to->free_words > 0) {
        hp = skip_to;
    } else {
        HeapHandlePage *from = hp;
        hp = highest_page_with_room();
        if (hp) {
            skip_from = from;
            skip_to = hp;
        }
    }
    if (!hp) {
        hp = (HeapHandlePage *)Heap_NewHandlePage(anywhere);
        if (!hp)
            return nullptr;
        handle_free_slots += HEAP_HANDLES_PER_PAGE;
        mark_handle_page(hp, true);
        if (inside_skip(hp, false))
            skip_from = skip_to = nullptr;
        // Into the list in descending address order, after the first page
        // (a later page in the main arena lies below the start-up pages, at
        // the end; one in another arena may lie anywhere).
        HeapHandlePage *prev = (HeapHandlePage *)m->handle_first;
        if (above(hp, prev)) {
            hp->next = prev;
            m->handle_first = (char *)hp;
        } else {
            if (above(handle_last, hp))
                prev = handle_last;
            while (prev->next && above(prev->next, hp))
                prev = prev->next;
            hp->next = prev->next;
            prev->next = hp;
            if (!hp->next)
                handle_last = hp;
        }
    }
    assert(hp->free_words > 0);
    return take_slot(hp);
}

// Takes handle page hp, whose last slot was just freed and which is not a
// start-up page, off the list and frees it. Out of line, as it is rare.
__attribute__((noinline)) static void release_handle_page(HeapHandlePage *hp)
{
    HeapArena *m = &HeapMainArena;
    char *page = (char *)hp;
    if (m->handle_first == page) {
        m->handle_first = (char *)hp->next;
    } else {
        HeapHandlePage *prev = (HeapHandlePage *)m->handle_first;
        while (prev->next != hp)
            prev = prev->next;
        prev->next = hp->next;
        if (handle_last == hp)
            handle_last = prev;
    }
    handle_free_slots -= HEAP_HANDLES_PER_PAGE;
    mark_handle_page(hp, false);
    if (inside_skip(hp, true))
        skip_from = skip_to = nullptr;
    Heap_Free(page);
    m->handle_current = m->handle_first;
}

// Heap_FreeHandle of a slot that is not null.
static inline void free_slot(HeapHandle h)
{
    HeapArena *m = &HeapMainArena;
    char *page = (char *)((uintptr_t)h & ~(uintptr_t)(HEAP_PAGE_SIZE - 1));
    HeapHandlePage *hp = (HeapHandlePage *)page;
    assert(hp->free_words < HEAP_HANDLE_PAGE_FREE_WORDS);
    h->block = nullptr;
    h->next_free = hp->freed ? &hp->slots[hp->freed - 1] : nullptr;
    hp->freed = (int16_t)((h - hp->slots) + 1);
    if (hp->free_words == 0)
        mark_handle_page(hp, true);
    hp->free_words += 2;
    handle_free_slots++;
    if (inside_skip(hp, false))
        skip_from = skip_to = nullptr;
    if (hp->free_words == HEAP_HANDLE_PAGE_FREE_WORDS && !startup_handle_page(hp))
        release_handle_page(hp);
    else if (above(page, m->handle_current))
        m->handle_current = page;
}

void Heap_FreeHandle(HeapHandle h)
{
    if (h)
        free_slot(h);
}

void Heap_FreeHandleAndBlock(HeapHandle h)
{
    if (!h)
        return;
    if (h->block)
        free_block(h->arena, h->block);
    free_slot(h);
}

// ---- Heap-wide operations ----

int Heap_Init(void *memory, size_t size)
{
    if (!memory || size < 1)
        return 0;
    std::memset(HeapPurgeHandlers, 0, sizeof HeapPurgeHandlers);
    std::memset(&HeapLimit, 0, sizeof HeapLimit);
    std::memset(&HeapMainArena, 0, sizeof HeapMainArena);
    HeapCompactionHold = 0;
    HeapBytesInUse = 0;
    HeapTrimPending = 0;
    HeapDebugMoveAll = 0;
    HeapFailCountdown = 0;
    HeapRefusals = 0;
    heap_unpoison(memory, size);
    Random_Seed(HEAP_RANDOM_SEED);
    Atom_ResetTable();
    return Heap_AddArena(memory, size, 1, 0) ? 1 : 0;
}

// Where an allocation stands in its walk over the arenas: first the main
// arena, then the others along prev, then one new arena; after that only
// the purge handlers, each success starting again at the main arena.
struct ArenaWalk {
    HeapArena *arena;   // arena to try next
    int grown;          // growth was tried
    HeapArena *fresh;   // arena just grown for this request, else null
};

// Moves the walk on after a failure in walk->arena; 0 when the request fails.
static int walk_next(ArenaWalk *w, int64_t size)
{
    HeapArena *m = &HeapMainArena;
    if (w->fresh) {  // a new arena that cannot hold the block goes back
        Heap_ReleaseArena(w->fresh);
        w->fresh = nullptr;
    }
    if (!w->grown) {
        w->arena = w->arena->prev;
        if (w->arena != m)
            return 1;
        w->grown = 1;
        w->fresh = Heap_GrowArena(size);
        if (w->fresh) {
            w->arena = w->fresh;
            return 1;
        }
    }
    if (!Heap_CallPurgeHandlers((size_t)size))
        return 0;
    w->arena = m;
    return 1;
}

// Counts the fault-injection countdown down: 1 when this allocation fails
// (counted as refused, as a real shortage would be).
static int injected_failure()
{
    if (HeapFailCountdown > 0 && --HeapFailCountdown == 0) {
        HeapRefusals++;
        return 1;
    }
    return 0;
}

// An allocation that every arena, growth and purge handler refused.
template <class T> static T refused(T result)
{
    if (!result)
        HeapRefusals++;
    return result;
}

// A free handle slot for a new block. A new handle page comes from the
// main arena, after its top run has moved away to make room, and only then
// from another arena or a new one; the purge handlers come last.
static HeapHandle new_slot(int64_t size)
{
    HeapHandle slot = Heap_NewHandleSlot(0);
    if (!slot && Heap_EvictTopBlock())
        slot = Heap_NewHandleSlot(0);
    if (!slot)
        slot = Heap_NewHandleSlot(1);
    while (!slot && Heap_CallPurgeHandlers((size_t)size))
        slot = Heap_NewHandleSlot(1);
    return slot;
}

// Heap_AllocHandle's general case: a slot, then a block from the first
// arena along the walk that has one. Kept out of line, so that the quick
// case in front of it saves no registers.
__attribute__((noinline)) static HeapHandle alloc_by_walk(int64_t size, int zero_fill)
{
    operation_depth++;
    ArenaWalk w = {&HeapMainArena, 0, nullptr};
    HeapHandle result = nullptr, slot = nullptr;
    for (;;) {
        if (!slot)
            slot = new_slot(size);
        if (!slot)
            break;
        void *block = Heap_ArenaAlloc(w.arena, size, 0);
        if (block) {
            heap_set_owner_if_run(w.arena, block, slot);
            slot->arena = w.arena;
            if (zero_fill)
                std::memset(block, 0, (size_t)heap_usable_size(w.arena, block));
            slot->block = block;
            result = slot;
            break;
        }
        // The slot is kept while the walk moves on to the next existing
        // arena: freeing and taking it again for each arena would release
        // and remake a handle page each time when it is a page's only slot.
        // Growth and the purge handlers see it free, as it was before.
        if (w.grown || w.arena->prev == &HeapMainArena) {
            Heap_FreeHandle(slot);
            slot = nullptr;
        }
        if (!walk_next(&w, size)) {
            Heap_FreeHandle(slot);
            break;
        }
    }
    operation_depth--;
    Heap_Trim();
    return refused(result);
}

HeapHandle Heap_AllocHandle(int64_t size, int zero_fill)
{
    if (size < 0 || size > HEAP_MAX_REQUEST || injected_failure())
        return nullptr;
    heap_debug_move_all(nullptr);
    // Most requests are small and find room at once: a block from the head
    // of the main arena's room list and a slot of the handle page searched
    // first, which is what the walk would take, without its calls. Neither
    // can fail, move a block or call a purge handler.
    HeapArena *m = &HeapMainArena;
    HeapHandlePage *current = (HeapHandlePage *)m->handle_current;
    if (heap_is_small(size) && current && current->free_words > 0) {
        int k = size_class(size);
        if (m->class_hint[k] != -1) {
            HeapHandle slot = take_slot(current);
            void *block = take_from_room(m, k);
            if (zero_fill)
                std::memset(block, 0, (size_t)(1 << k) - 4);
            slot->block = block;
            Heap_Trim();
            return slot;
        }
    }
    return alloc_by_walk(size, zero_fill);
}

void *Heap_Alloc(int64_t size)
{
    if (size < 0 || size > HEAP_MAX_REQUEST || injected_failure())
        return nullptr;
    heap_debug_move_all(nullptr);
    operation_depth++;
    ArenaWalk w = {&HeapMainArena, 0, nullptr};
    void *block;
    for (;;) {
        block = Heap_ArenaAlloc(w.arena, size, HEAP_FROM_TOP);
        if (block) {
            Heap_LockAdjust(w.arena, block, 1);
            break;
        }
        if (!walk_next(&w, size))
            break;
    }
    operation_depth--;
    Heap_Trim();
    return refused(block);
}

void Heap_Free(void *block)
{
    if (!block)
        return;
    HeapArena *a = heap_find_arena(block);
    if (!a)
        return;
    Heap_LockAdjust(a, block, -1);
    Heap_ArenaFree(a, block);
}

int64_t Heap_HandleSize(HeapHandle h) { return heap_usable_size(h->arena, h->block); }

// A new block of size bytes in any arena (main first, then along prev),
// else in a new arena, which goes back when it cannot hold the block.
static void *alloc_elsewhere(int64_t size, int flags, HeapArena **arena_out)
{
    HeapArena *m = &HeapMainArena, *a = m;
    do {
        void *block = Heap_ArenaAlloc(a, size, flags);
        if (block) {
            *arena_out = a;
            return block;
        }
        a = a->prev;
    } while (a != m);
    a = Heap_GrowArena(size);
    if (!a)
        return nullptr;
    void *block = Heap_ArenaAlloc(a, size, flags);
    if (!block) {
        Heap_ReleaseArena(a);
        return nullptr;
    }
    *arena_out = a;
    return block;
}

// Whether compacting can make room for a block of `size` bytes in arena a:
// compaction joins free pages but makes none, so a needs as many free pages
// as the block takes, unless migration into the main arena may empty pages
// of a. Without this a full heap would compact at every resize that has to
// move elsewhere, each time over every handle.
static int compaction_may_help(HeapArena *a, int64_t size)
{
    int32_t pages = heap_is_small(size) ? 1 : heap_pages_for(size);
    return a->free_pages >= pages || (a != &HeapMainArena && HeapMainArena.free_pages > 0);
}

// The handle stays locked while the heap compacts, looks elsewhere or
// purges, so that a failed resize leaves it exactly where it was.
int Heap_ResizeHandle(HeapHandle h, int64_t new_size)
{
    if (!h || !h->block || new_size < 0 || new_size > HEAP_MAX_REQUEST)
        return 0;
    heap_debug_move_all(h);
    operation_depth++;
    int compacted = 0, ok = 0;
    for (;;) {
        void *nb = Heap_ArenaRealloc(h->arena, h->block, new_size, 0);
        if (nb) {
            h->block = nb;
            heap_set_owner_if_run(h->arena, nb, h);
            heap_debug_move(h);
            ok = 1;
            break;
        }
        if (heap_lock_count(h->arena, h->block) > 0)
            break;
        Heap_LockAdjust(h->arena, h->block, 1);
        if (!compacted) {
            compacted = 1;
            if (compaction_may_help(h->arena, new_size)) {
                Heap_Compact();
                Heap_LockAdjust(h->arena, h->block, -1);
                continue;
            }
        }
        HeapArena *a;
        nb = alloc_elsewhere(new_size, 0, &a);
        if (nb) {
            Heap_LockAdjust(h->arena, h->block, -1);
            int64_t n = std::min(heap_usable_size(h->arena, h->block), heap_usable_size(a, nb));
            std::memmove(nb, h->block, (size_t)n);
            Heap_ArenaFree(h->arena, h->block);
            h->block = nb;
            h->arena = a;
            heap_set_owner_if_run(a, nb, h);
            ok = 1;
            break;
        }
        int purged = Heap_CallPurgeHandlers((size_t)new_size);
        Heap_LockAdjust(h->arena, h->block, -1);
        if (!purged) {
            HeapRefusals++;
            break;
        }
    }
    operation_depth--;
    Heap_Trim();
    return ok;
}

void *Heap_Realloc(void *block, int64_t new_size)
{
    if (!block)
        return Heap_Alloc(new_size);
    HeapArena *a = heap_find_arena(block);
    if (!a || new_size < 0 || new_size > HEAP_MAX_REQUEST) {
        Heap_Trim();
        return nullptr;
    }
    heap_debug_move_all(nullptr);
    operation_depth++;
    int compacted = 0;
    void *result = nullptr;
    for (;;) {
        Heap_LockAdjust(a, block, -1);
        void *nb = Heap_ArenaRealloc(a, block, new_size, HEAP_FROM_TOP);
        if (nb) {
            Heap_LockAdjust(a, nb, 1);
            result = nb;
            break;
        }
        Heap_LockAdjust(a, block, 1);
        if (!compacted) {
            compacted = 1;
            if (compaction_may_help(a, new_size)) {
                Heap_Compact();
                continue;
            }
        }
        HeapArena *na;
        nb = alloc_elsewhere(new_size, HEAP_FROM_TOP, &na);
        if (nb) {
            int64_t n = std::min(heap_usable_size(a, block), heap_usable_size(na, nb));
            std::memmove(nb, block, (size_t)n);
            Heap_LockAdjust(a, block, -1);
            Heap_ArenaFree(a, block);
            Heap_LockAdjust(na, nb, 1);
            result = nb;
            break;
        }
        if (!Heap_CallPurgeHandlers((size_t)new_size)) {
            HeapRefusals++;
            break;
        }
    }
    operation_depth--;
    Heap_Trim();
    return result;
}

// ---- Purge handlers ----

int Heap_CallPurgeHandlers(size_t size)
{
    int freed = 0;
    for (HeapPurgeHandler entry : HeapPurgeHandlers)  // a copy: a handler may remove itself
        if (entry.handler && entry.handler(entry.argument, size))
            freed = 1;
    return freed;
}

void Heap_AddPurgeHandler(HeapPurgeFn handler, void *argument)
{
    for (HeapPurgeHandler &entry : HeapPurgeHandlers)
        if (!entry.handler) {
            entry.handler = handler;
            entry.argument = argument;
            return;
        }
}

void Heap_RemovePurgeHandler(HeapPurgeFn handler, void *argument)
{
    for (HeapPurgeHandler &entry : HeapPurgeHandlers)
        if (entry.handler == handler && entry.argument == argument) {
            entry.handler = nullptr;
            entry.argument = nullptr;
            return;
        }
}

// ---- zlib hooks ----

// Counts are read as signed 32-bit values; a product beyond 32 bits is
// refused rather than truncated.
void *Heap_ZlibAlloc(void *, unsigned items, unsigned size)
{
    int32_t n = (int32_t)items, s = (int32_t)size;
    if (n <= 0 || s <= 0)
        return nullptr;
    int64_t bytes = (int64_t)n * s;
    if (bytes > INT32_MAX)
        return nullptr;
    void *block = Heap_Alloc(bytes);
    if (block)
        std::memset(block, 0, (size_t)bytes);
    return block;
}

void Heap_ZlibFree(void *, void *block)
{
    if (block)
        Heap_Free(block);
}
