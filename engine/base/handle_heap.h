// handle_heap.h: the engine's memory manager.
//
// One process-wide heap of arenas of 4096-byte pages. Small requests (n + 4
// <= 2048) come from pages carved into power-of-two blocks (classes 3 to 11,
// each block led by a 4-byte lock word); larger ones take runs of whole pages.
// A block is either movable, reached through a HeapHandle and locked around
// each use, or fixed (locked once for its whole life).
//
// Handle discipline: a pointer into an unlocked movable block is valid only
// until the next call that may allocate, resize or compact. Freeing a
// movable record frees its block first (Heap_ArenaFree), then its handle
// (Heap_FreeHandle).
#pragma once

#include <cstddef>
#include <cstdint>

struct HeapArena;

// One handle slot: the identity of a movable block. The slot's address is
// the handle value and never changes while the block moves. A slot is free
// when its block pointer is null.
struct HeapHandleSlot {
    void *block;        // the block's data address (first page for a run)
    HeapArena *arena;   // the arena that holds the block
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

// Flags of Heap_ArenaAlloc and Heap_ArenaRealloc.
enum : int {
    HEAP_FROM_TOP = 1,           // take pages from the high end (fixed blocks)
    HEAP_NO_COMPACT = 2,         // never compact while searching
};

// One page's descriptor (16 bytes; the table starts 16 bytes into the
// arena's first page, behind the sentinel at index -1).
struct HeapPageDescriptor {
    int16_t kind;      // 3..11 class page; 0 allocated run (first/last page); -1 first page of a free run
    int16_t count;     // class page: free blocks; run: length in pages
    union {
        struct { int16_t bump; int16_t chain; } cls;  // class page: bump offset (-1 carved), freed chain head (-1 empty)
        int32_t lock;                                 // allocated run: lock count
        uint16_t mark;                                // free run: compaction mark
    } w3;
    uint32_t next;     // class page: next page of the class (-1 ends); allocated run: low 32 bits unused, see owner; free run: next free run (-1 sentinel)
    uint32_t prev;     // free run: previous free run (-1 sentinel)
};

// One region of the heap. The main arena's record is a static global; every
// other arena's record lies at the end of its own memory block.
struct HeapArena {
    HeapArena *next, *prev;      // the arena ring (new arenas go after the main one)
    char *base;                  // start of the arena's memory block
    intptr_t releasable;         // 1 when the block goes back through the host's free callback
    char *first_page;            // base rounded up to 4096
    char *end;                   // end of usable memory rounded down to 4096
    size_t size;                 // byte size of the whole block, as counted in HeapBytesInUse
    HeapPageDescriptor *descriptors;  // descriptor of page 0; index -1 is the sentinel
    int32_t class_head[12];      // first page of each class list, -1 none
    int32_t class_hint[12];      // page where the free-block search starts, -1 none
    char *handle_first;          // main arena only: handle-page list head
    char *handle_current;        // main arena only: page searched first for a free slot
    intptr_t handle_next_slot;   // main arena only: slot index to search from in handle_current
    int32_t handle_last_startup; // main arena only: page index of the last start-up handle page
    int32_t free_pages;          // pages in free runs
    int32_t total_pages;         // free pages right after layout; free_pages == total_pages: empty
};

// The host's side (filled by the host after Heap_Init).
struct HeapHostCallbacks {
    void *(*alloc)(size_t size);                 // a block of at least size bytes, or null
    void *(*realloc)(void *memory, size_t size); // filled by the host; the heap does not call it
    void (*free)(void *memory);                  // gives a block back; null is ignored
};

struct HeapLimits {
    int64_t budget;        // bytes all arenas may take together; 0 or less: no limit
    int64_t min_growth;    // smallest arena the heap asks the host for, in bytes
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
extern HeapHostCallbacks HeapHost;
extern HeapLimits HeapLimit;
extern int64_t HeapBytesInUse;
extern int HeapCompactionHold;
extern int HeapTrimPending;
extern HeapPurgeHandler HeapPurgeHandlers[2];

// Heap-wide operations. All return 0 or null on failure.
int Heap_Init(void *memory, size_t size);
HeapHandle Heap_AllocHandle(int64_t size, int zero_fill);
void Heap_FreeHandle(HeapHandle handle);
void Heap_LockAdjust(HeapArena *arena, void *block, int delta);
int64_t Heap_HandleSize(HeapHandle handle);
[[nodiscard]] int Heap_ResizeHandle(HeapHandle handle, int64_t new_size);
void *Heap_Alloc(int64_t size);
void Heap_Free(void *block);
void *Heap_Realloc(void *block, int64_t new_size);
void Heap_Compact();
void Heap_Trim();
int Heap_CallPurgeHandlers(size_t size);
void Heap_AddPurgeHandler(HeapPurgeFn handler, void *argument);
void Heap_RemovePurgeHandler(HeapPurgeFn handler, void *argument);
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
void Heap_ArenaFree(HeapArena *arena, void *block);
void *Heap_ArenaRealloc(HeapArena *arena, void *block, int64_t size, int flags);
void Heap_ArenaTakePages(HeapArena *arena, int32_t first_page, int32_t count);
void Heap_MovePageBlock(HeapArena *arena, int32_t page_index);
void Heap_CompactArena(HeapArena *arena);
void Heap_MigrateToMain();
int Heap_EvictTopBlock();
void *Heap_NewHandlePage();
HeapHandle Heap_NewHandleSlot();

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
};
char *PinnedPageTable_EnsurePage(PinnedPageTable *table, uint32_t offset);
void PinnedPageTable_FreeAll(PinnedPageTable *table);

// Debug switch: when the heap is built with QV_HEAP_MOVE_DEBUG and this is
// non-zero, every allocation moves every unlocked movable block and poisons
// the place it left, so that a pointer kept across an allocation fails loudly.
extern int HeapDebugMoveAll;
