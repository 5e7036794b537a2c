// handle_heap.h: the engine's memory manager.
//
// One process-wide heap of arenas of 4096-byte pages. Small requests (n + 4
// <= 2048) come from pages carved into power-of-two blocks (classes 3 to 11,
// each block carrying a 4-byte lock word); larger ones take runs of whole
// pages. A block is either movable, reached through a HeapHandle and locked
// around each use, or fixed (locked once for its whole life).
//
// Handle discipline: a pointer into an unlocked movable block is valid only
// until the next call that may allocate, resize or compact. Freeing a
// movable record frees its block first (Heap_ArenaFree), then its handle
// (Heap_FreeHandle).
//
// Usage:
//     HeapHandle h = Heap_AllocHandle(100, 1);      // null: out of memory
//     char *p = (char *)Heap_Lock(h);               // p stays put while locked
//     ...
//     Heap_Unlock(h);                               // p may move from here on
//     Heap_FreeHandleAndBlock(h);
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

// Defined when AddressSanitizer instruments the build: the heap then
// poisons lock words and free blocks (heap_internal.h).
#if defined(__SANITIZE_ADDRESS__)
#define QV_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_HEAP_ASAN 1
#endif
#endif

struct HeapArena;

// One handle slot: the identity of a movable block. The slot's address is
// the handle value and never changes while the block moves. A slot is free
// when its block pointer is null.
struct HeapHandleSlot {
    void *block;        // the block's data address (first page for a run)
    union {
        HeapArena *arena;           // the arena that holds the block
        HeapHandleSlot *next_free;  // free slot: the next freed slot of its page, null ends
    };
};
typedef HeapHandleSlot *HeapHandle;

enum : int {
    HEAP_PAGE_SIZE = 4096,
    HEAP_PAGE_SHIFT = 12,
    HEAP_MIN_CLASS = 3,          // 8-byte blocks
    HEAP_MAX_CLASS = 11,         // 2048-byte blocks
    HEAP_MAX_SMALL = 2044,       // largest request served from a class page
    HEAP_MIN_ARENA_PAGES = 8,
    HEAP_STARTUP_HANDLE_PAGES = 10,
};

// Largest request any allocation accepts, in bytes; larger ones fail at once.
constexpr int64_t HEAP_MAX_REQUEST = 0x7fffffff;

// Flags of Heap_ArenaAlloc and Heap_ArenaRealloc.
enum : int {
    HEAP_FROM_TOP = 1,           // take pages from the high end (fixed blocks)
    HEAP_NO_COMPACT = 2,         // never compact while searching
};

// One page's descriptor. The table starts one descriptor into the arena's
// first page, behind the sentinel at index -1, and covers every page of the
// arena; its own pages form a run locked for good. Page indices are int32.
// An allocated run needs a native owner pointer, so the descriptor is three
// native words (24 bytes here): the table of N pages takes
// ceil((N + 1) * sizeof(HeapPageDescriptor) / 4096) pages.
struct HeapPageDescriptor {
    int16_t kind;      // 3..11 class page of 2^kind-byte blocks; 0 allocated run (first and last page); -1 first page of a free run
    int16_t spare;     // a word of the arena's room bits (which handle pages have a free slot), by index, not this page's
    int32_t count;     // class page: free blocks; run: length in pages (first page; allocated runs also on the last)
    union {
        struct {
            int16_t bump;   // page offset of the first never-used block, -1 once carved completely
            int16_t chain;  // page offset of the first freed block, -1 empty
        } cls;              // class page
        int32_t lock;       // allocated run: lock count (> 0 locked)
        int32_t mark;       // free run: smallest unlocked run (pages) seen above it by compaction
    } w3;
    union {
        int32_t prev;       // free run: previous free run (page index, -1 the sentinel)
        int32_t room_next;  // class page with free blocks: next lower page of the class with free blocks (-1 ends)
    };
    union {
        int32_t next;            // free run: next free run (-1 the sentinel)
        struct {
            int32_t next, prev;  // class page: neighbours on the class list (page indices, -1 ends)
        } cls;
        HeapHandleSlot *owner;   // allocated run: the handle whose block it is, null for fixed runs
    } w4;
};

// The class-page links share the descriptor's words: the table keeps its size.
static_assert(sizeof(HeapPageDescriptor) == 24, "descriptor of three native words");

// One region of the heap. The main arena's record is a static global; every
// other arena's record lies at the end of its own memory block, and its
// pages are laid over the memory in front of it.
struct HeapArena {
    HeapArena *next, *prev;      // the arena ring (new arenas go directly after the main one)
    char *base;                  // start of the arena's memory block
    intptr_t releasable;         // 1 when the block goes back through the host's free callback
    char *first_page;            // base rounded up to 4096
    char *end;                   // end of usable memory rounded down to 4096
    size_t size;                 // byte size of the whole block, as counted in HeapBytesInUse
    HeapPageDescriptor *descriptors;  // descriptor of page 0; index -1 is the sentinel
    int32_t class_head[12];      // first page of each class list (newest first), -1 none
    int32_t class_hint[12];      // highest page of each class with a free block, -1 none: head of the room list
    char *handle_first;          // main arena only: handle-page list head (the highest page)
    char *handle_current;        // main arena only: page searched first for a free slot
    int32_t handle_last_startup; // main arena only: page index of the last start-up handle page
    int32_t free_pages;          // pages in free runs
    int32_t total_pages;         // free pages right after layout; free_pages == total_pages: empty
};

// A page of handle slots, locked for good. The ten start-up pages lie at
// the top of the main arena; later ones come from wherever a page can be
// had (the main arena's high end, the other arenas, a new arena), so that
// slots run out only when the memory does. The header takes the room of
// one slot, so that slots stay aligned: a slot is two native words (16
// bytes here), which leaves 255 slots in a page.
enum : int {
    HEAP_HANDLES_PER_PAGE = HEAP_PAGE_SIZE / (int)sizeof(HeapHandleSlot) - 1,
    HEAP_HANDLE_PAGE_FREE_WORDS = 2 * HEAP_HANDLES_PER_PAGE,  // free-word count of a wholly free page
};
// Free slots are handed out from the chain of freed slots first, then in
// order from the never-used ones, so finding one takes constant time.
struct HeapHandlePage {
    HeapHandlePage *next;  // the next handle page, at a lower address; null: the last
    int16_t free_words;    // 2 for each free slot
    int16_t freed;         // 1 + index of the first freed slot (chained by next_free), 0 none
    int16_t fresh;         // index of the first never-used slot; it and all after it are free
    int16_t spare;         // unused
    HeapHandleSlot slots[HEAP_HANDLES_PER_PAGE];
};
static_assert(HEAP_HANDLE_PAGE_FREE_WORDS <= INT16_MAX, "a page's free-word count fits its field");
static_assert(sizeof(HeapHandlePage) == HEAP_PAGE_SIZE, "a handle page fills one page");

// The host's side (filled by the host after Heap_Init).
struct HeapHostCallbacks {
    void *(*alloc)(size_t size);                 // a block of at least size bytes, or null
    void *(*realloc)(void *memory, size_t size); // filled by the host; the heap does not call it
    void (*free)(void *memory);                  // gives a block back; null is ignored
};

struct HeapLimits {
    int64_t budget;        // bytes all arenas may take together; 0 or less: no limit
    int64_t min_growth;    // smallest arena the heap asks the host for, in bytes (the
                           // last one the budget allows may be smaller)
    int32_t growth_enabled;// 0: never ask the host for more arenas
};

// A purge handler frees caches when memory runs out; it returns non-zero
// only when it released something, since the allocation is retried then.
typedef int (*HeapPurgeFn)(void *argument, size_t size);
struct HeapPurgeHandler {
    HeapPurgeFn handler;   // null: empty entry
    void *argument;
};

extern HeapArena HeapMainArena;
// Filled by the host at start (shell/host/browser_host.cpp); TestHost_Start in the tests.
extern HeapHostCallbacks HeapHost;
// Set by SetHeapBudget (shell/host/browser_host.cpp); TestHost_Start in the tests.
extern HeapLimits HeapLimit;
extern int64_t HeapBytesInUse;        // sum of the sizes of all arenas
extern int HeapCompactionHold;        // non-zero: Heap_Compact does nothing
extern int HeapTrimPending;           // a releasable arena became empty
extern HeapPurgeHandler HeapPurgeHandlers[2];
// Fault injection for tests: while positive, each Heap_Alloc and
// Heap_AllocHandle counts it down, and the one that brings it to 0 fails
// (the countdown then stays 0: off). Heap_Init sets it to 0.
extern int64_t HeapFailCountdown;
// Allocations and resizes refused since Heap_Init because no arena, no
// growth within the budget and no purge handler could serve them (the
// injected failures above included): non-zero tells a caller whose work
// failed that memory ran out.
extern int64_t HeapRefusals;

// Heap-wide operations. All return 0 or null on failure.

// Starts the heap on the host's main block (at least 11 whole pages: the
// descriptor table and the 10 start-up handle pages). Clears every heap
// global (HeapDebugMoveAll too), seeds the random sequence with a fixed
// value and empties the atom table. 0 when the block is null or too small.
int Heap_Init(void *memory, size_t size);
// A movable block of at least size bytes, unlocked, zero-filled when asked.
// The caller owns the handle and frees it with Heap_FreeHandleAndBlock.
HeapHandle Heap_AllocHandle(int64_t size, int zero_fill);
// Frees the slot only; the block must have been freed first.
void Heap_FreeHandle(HeapHandle handle);
// Adds delta (+1 lock, -1 unlock) to the block's lock count. Every handle
// lock and unlock comes here, so without AddressSanitizer (which poisons
// the lock words) it is inline: the page's descriptor names the block's
// class, and a small block keeps its count in its last four bytes, a run in
// its first page's descriptor.
#ifdef QV_HEAP_ASAN
void Heap_LockAdjust(HeapArena *arena, void *block, int delta);
#else
inline void Heap_LockAdjust(HeapArena *arena, void *block, int delta)
{
    assert(arena && arena->first_page && (char *)block >= arena->first_page && (char *)block < arena->end);
    HeapPageDescriptor *d = arena->descriptors + (((char *)block - arena->first_page) >> HEAP_PAGE_SHIFT);
    if (d->kind > 0) {
        int32_t *word = (int32_t *)((char *)block + (1 << d->kind) - 4);
        *word += delta;
        assert(*word >= 0);
    } else {
        assert(d->kind == 0);
        d->w3.lock += delta;
        assert(d->w3.lock >= 0);
    }
}
#endif
// Usable bytes: 2^kind - 4 for a small block, pages * 4096 for a run.
int64_t Heap_HandleSize(HeapHandle handle);
// Resizes the handle's block, moving it when it is unlocked and must move.
// 0 leaves block, arena and contents unchanged.
[[nodiscard]] int Heap_ResizeHandle(HeapHandle handle, int64_t new_size);
// A fixed block, locked once; freed with Heap_Free.
void *Heap_Alloc(int64_t size);
// Unlocks once and frees; nothing for null or an address in no arena.
void Heap_Free(void *block);
// Resizes a fixed block, moving it when needed; a null block allocates.
// Null leaves the old block as it was.
void *Heap_Realloc(void *block, int64_t new_size);
// Compacts every arena and moves blocks of the other arenas into the main
// one, unless HeapCompactionHold is set.
void Heap_Compact();
// Releases the releasable arenas that became empty.
void Heap_Trim();
// Calls every registered purge handler; 1 when any freed memory.
int Heap_CallPurgeHandlers(size_t size);
void Heap_AddPurgeHandler(HeapPurgeFn handler, void *argument);
void Heap_RemovePurgeHandler(HeapPurgeFn handler, void *argument);
// zlib's allocation hooks (zalloc/zfree of a z_stream): a zero-filled fixed
// block of items * size bytes, null when either is 0 or negative (as a
// signed 32-bit value) or when the product overflows 32 bits.
void *Heap_ZlibAlloc(void *opaque, unsigned items, unsigned size);
void Heap_ZlibFree(void *opaque, void *block);

// Convenience wrappers over the handle's two words.
inline void *Heap_Lock(HeapHandle h) { Heap_LockAdjust(h->arena, h->block, 1); return h->block; }
inline void Heap_Unlock(HeapHandle h) { Heap_LockAdjust(h->arena, h->block, -1); }
// Frees a movable block and its handle (null is ignored).
void Heap_FreeHandleAndBlock(HeapHandle handle);

// Arena-level operations.
HeapArena *Heap_AddArena(void *memory, size_t size, int is_main, int releasable);
int Heap_ArenaInit(HeapArena *arena, void *memory, size_t length, int is_main, size_t size);
void Heap_ReleaseArena(HeapArena *arena);
HeapArena *Heap_GrowArena(int64_t request_size);
void *Heap_ArenaAlloc(HeapArena *arena, int64_t size, int flags);
// Frees a small block or a run, whatever its lock count.
void Heap_ArenaFree(HeapArena *arena, void *block);
void *Heap_ArenaRealloc(HeapArena *arena, void *block, int64_t size, int flags);
void Heap_ArenaTakePages(HeapArena *arena, int32_t first_page, int32_t count);
void Heap_MovePageBlock(HeapArena *arena, int32_t page_index);
void Heap_CompactArena(HeapArena *arena);
void Heap_MigrateToMain();
int Heap_EvictTopBlock();
// A new handle page from the main arena's high end; with `anywhere`, else
// from another arena or a new one. Null when there is none.
void *Heap_NewHandlePage(int anywhere);
// A free handle slot, making a handle page (as Heap_NewHandlePage) when
// every page is full; null when none can be made.
HeapHandle Heap_NewHandleSlot(int anywhere);

// Consistency walker over every arena (free runs, runs, class pages and
// lists, handle pages, byte count). 1 when consistent; else 0 with a short
// reason in *why when why is non-null. For asserts and tests.
int Heap_Check(const char **why = nullptr);

// Page tables of the paged containers.
struct HandleArray {
    HeapHandle *table;   // fixed block of page handles, null entry: page absent
    int32_t capacity;    // entries in table
    int32_t used;        // pages present
};
int HandleArray_Init(HandleArray *array);
HeapHandle HandleArray_EnsurePage(HandleArray *array, uint32_t offset);
void *HandleArray_Lock(HandleArray *array, uint32_t offset, HeapHandle *handle_out);
void HandleArray_FreePage(HandleArray *array, uint32_t offset);
void HandleArray_FreeAll(HandleArray *array);

struct PinnedPageTable {
    HeapHandle *handles; // fixed block of page handles
    char **pointers;     // fixed block of the pages' addresses
    int32_t capacity;
    int32_t used;
    void *extra;         // a fixed block the table's user keeps about its pages, or null;
                         // freed with the pages
};
char *PinnedPageTable_EnsurePage(PinnedPageTable *table, uint32_t offset);
void PinnedPageTable_FreeAll(PinnedPageTable *table);

// Debug switch: when the heap is built with QV_HEAP_MOVE_DEBUG and this is
// non-zero, every allocation and resize first moves every unlocked movable
// block and poisons the place it left (0xDD, and unaddressable under ASan),
// so that a pointer kept across an allocation fails loudly. Heap_Init sets
// it to 0; tests that exercise movement set it after starting the heap.
extern int HeapDebugMoveAll;
