// heap_check.cpp: the heap's consistency walker (for asserts and tests).
//
// Walks every arena page by page against its free-run list, its runs and
// class pages and class lists, then the handle pages and every slot in use,
// then the byte count. Returns at the first fault with a short reason.
#include <climits>

#include "engine/base/handle_heap.h"
#include "engine/base/heap_internal.h"

// Proves that the heap's separate records of the same pages agree with each other. Heap_Check goes
// round the arena ring; in each arena check_free_runs comes first, because check_pages then steps
// over free runs by trusting that ring. check_pages tallies class pages per kind, and
// check_class_lists holds the lists against that tally. Handles come last, once for the whole
// heap. CHECK returns 0 from the function that uses it and stores its reason through `why`, which
// may be null, so it fits only functions returning int with `why` in scope.
#define CHECK(cond, reason)       \
    do {                          \
        if (!(cond)) {            \
            if (why)              \
                *why = (reason);  \
            return 0;             \
        }                         \
    } while (0)

// The free blocks of a class page: its freed chain plus its never-used tail.
static int class_page_free_blocks(HeapArena *a, int32_t p)
{
    // A block is 1 << kind bytes. A non-negative bump is the offset where the never-used tail
    // starts; a negative one means there is no tail, so freed blocks may lie anywhere in the page.
    // With kind 8 and bump 768, only offsets 0, 256 and 512 can be on the chain.
    HeapPageDescriptor *d = heap_desc(a, p);
    int b = 1 << d->kind, blocks = HEAP_PAGE_SIZE / b;
    int limit = d->w3.cls.bump >= 0 ? (int)d->w3.cls.bump : (int)HEAP_PAGE_SIZE;
    if (d->w3.cls.bump >= 0 && (limit % b != 0 || limit == 0))
        return -1;
    int n = d->w3.cls.bump >= 0 ? (HEAP_PAGE_SIZE - limit) / b : 0;
    char *page = heap_page_addr(a, p);
    // The chain is threaded through the free blocks as 16-bit page offsets, ended by -1. Since n
    // already counts the tail, exceeding the page's capacity also stops a chain that loops. The -1
    // returned on damage matches no valid free count.
    for (int off = d->w3.cls.chain; off != -1; off = *(int16_t *)(page + off)) {
        if (off < 0 || off >= limit || off % b != 0 || ++n > blocks)
            return -1;
    }
    return n;
}

static int check_free_runs(HeapArena *a, const char **why)
{
    const int32_t N = heap_page_count(a);
    HeapPageDescriptor *s = heap_desc(a, -1);
    CHECK(s->kind == -1, "sentinel kind");
    int32_t prev = -1, sum = 0, steps = 0;
    // Page index -1 is the sentinel, so it both starts and ends the ring. The step limit of N ends
    // a walk over a ring that never returns to it.
    for (int32_t r = s->w4.next; r != -1; r = heap_desc(a, r)->w4.next) {
        HeapPageDescriptor *d = heap_desc(a, r);
        CHECK(++steps <= N, "free ring loops");
        CHECK(r > 0 && r < N && d->kind == -1 && d->count > 0 && r + d->count <= N, "free run descriptor");
        CHECK(d->prev == prev, "free ring back link");
        // The strict comparison demands an allocated page between neighbours, so adjacent free
        // runs must have been merged: after a run of 3 pages at page 4, the next may start at 8
        // but not at 7.
        CHECK(prev == -1 || prev + heap_desc(a, prev)->count < r, "free runs out of order or touching");
        sum += d->count;
        prev = r;
    }
    CHECK(s->prev == prev, "sentinel back link");
    CHECK(sum == a->free_pages, "free page count");
    return 1;
}

// Pages in order: free runs (from the ring), allocated runs, class pages.
static int check_pages(HeapArena *a, int32_t class_pages[12], const char **why)
{
    const int32_t N = heap_page_count(a);
    // One cursor is enough because the ring was found to ascend. A page marked free but absent
    // from the ring fails the run descriptor check below.
    int32_t next_free = heap_desc(a, -1)->w4.next;
    for (int32_t q = 0; q < N;) {
        HeapPageDescriptor *d = heap_desc(a, q);
        if (q == next_free) {
            q += d->count;
            next_free = d->w4.next;
            continue;
        }
        if (d->kind >= HEAP_MIN_CLASS && d->kind <= HEAP_MAX_CLASS) {
            int n = class_page_free_blocks(a, q);
            // A class page whose blocks are all free is a fault too: it should no longer be a
            // class page.
            CHECK(n == d->count && n < HEAP_PAGE_SIZE >> d->kind, "class page free count");
            class_pages[d->kind]++;
            q++;
            continue;
        }
        CHECK(d->kind == 0 && d->count >= 1 && q + d->count <= N, "run descriptor");
        // Both ends of a run carry its length so that compaction can walk downwards: for 3 pages
        // at page 5, page 7 also says 3, and 7 - 3 + 1 gives 5.
        HeapPageDescriptor *l = heap_desc(a, q + d->count - 1);
        CHECK(l->kind == 0 && l->count == d->count, "run's last descriptor");
        CHECK(d->w3.lock >= 0, "negative lock count");
        // Only an unlocked run can be moved, and the move rewrites the block address in its owner,
        // so the owner must point back here.
        if (d->w3.lock == 0) {
            HeapHandle owner = d->w4.owner;
            CHECK(owner && owner->block == heap_page_addr(a, q) && owner->arena == a, "unlocked run without its handle");
        }
        q += d->count;
    }
    return 1;
}

static int check_class_lists(HeapArena *a, const int32_t class_pages[12], const char **why)
{
    for (int k = HEAP_MIN_CLASS; k <= HEAP_MAX_CLASS; k++) {
        int32_t n = 0, with_room = 0, back = -1;
        for (int32_t p = a->class_head[k]; p != -1; p = heap_desc(a, p)->w4.cls.next) {
            CHECK(p >= 0 && p < heap_page_count(a) && heap_desc(a, p)->kind == k, "class list kind");
            CHECK(heap_desc(a, p)->w4.cls.prev == back, "class list back link");
            back = p;
            // The tally from check_pages bounds the walk, which also ends a looping list.
            CHECK(++n <= class_pages[k], "class list longer than its pages");
            with_room += heap_desc(a, p)->count > 0;
        }
        CHECK(n == class_pages[k], "class page missing from its list");
        // The room list holds exactly the pages with a free block, highest first.
        int32_t listed = 0, prev = INT32_MAX;
        // Strictly falling page numbers rule out loops and duplicates; INT32_MAX lets the first
        // page pass.
        for (int32_t p = a->class_hint[k]; p != -1; p = heap_desc(a, p)->room_next) {
            CHECK(p >= 0 && p < prev && p < heap_page_count(a), "room list order");
            CHECK(heap_desc(a, p)->kind == k && heap_desc(a, p)->count > 0, "room list page without room");
            CHECK(++listed <= with_room, "room list longer than the pages with room");
            prev = p;
        }
        CHECK(listed == with_room, "class page with room missing from the room list");
    }
    return 1;
}

static int check_handles(const char **why)
{
    HeapArena *m = &HeapMainArena;
    uintptr_t prev = UINTPTR_MAX;
    int current_seen = 0, startup = 0;
    for (HeapHandlePage *hp = (HeapHandlePage *)m->handle_first; hp; hp = hp->next) {
        // Handle pages are linked from the highest address down, across arenas.
        CHECK((uintptr_t)hp < prev, "handle page order");
        HeapArena *home = heap_find_arena(hp);
        CHECK(home && ((uintptr_t)hp & (HEAP_PAGE_SIZE - 1)) == 0, "handle page outside the arenas");
        int32_t p = heap_page_of(home, hp);
        HeapPageDescriptor *d = heap_desc(home, p);
        // The lock keeps compaction from moving the page, since handles are pointers to slots
        // inside it.
        CHECK(d->kind == 0 && d->count == 1 && d->w3.lock >= 1, "handle page not a locked page");
        if (home == m && p >= m->handle_last_startup)
            startup++;
        if ((char *)hp == m->handle_current)
            current_seen = 1;
        // Pages ahead of the current one must be full. The flag is set just before this test, so
        // the current page itself may have free slots.
        CHECK(current_seen || hp->free_words == 0, "free slot in front of the current handle page");
        int free_slots = 0;
        for (HeapHandleSlot &slot : hp->slots) {
            if (!slot.block) {
                free_slots++;
                continue;
            }
            HeapArena *a = heap_find_arena(slot.block);
            CHECK(a && a == slot.arena, "handle's arena");
            HeapPageDescriptor *bd = heap_desc(a, heap_page_of(a, slot.block));
            if (bd->kind == 0) {
                CHECK(slot.block == heap_page_addr(a, heap_page_of(a, slot.block)), "run handle not at a page");
                // The reverse of the owner test in check_pages: there the run leads to its handle,
                // here the handle leads to its run. While locked, the owner word is not examined.
                CHECK(bd->w3.lock > 0 || bd->w4.owner == &slot, "run's owner word");
            } else {
                CHECK(bd->kind >= HEAP_MIN_CLASS && bd->kind <= HEAP_MAX_CLASS, "handle block in a free page");
                // Alignment is measured from the arena's first page, not from address zero; for
                // kind 8 the low 8 bits of the distance must be clear.
                CHECK((((char *)slot.block - a->first_page) & ((1 << bd->kind) - 1)) == 0, "small block alignment");
            }
        }
        // Each free slot counts as two words, so 5 free slots give 10.
        CHECK(hp->free_words == 2 * free_slots, "handle page free count");
        CHECK(free_slots == 0 || heap_handle_room_bit(home, p), "handle page with a free slot but no room bit");
        // Free slots: the freed chain plus every slot from fresh on.
        CHECK(hp->fresh >= 0 && hp->fresh <= HEAP_HANDLES_PER_PAGE, "handle page fresh index");
        int listed = HEAP_HANDLES_PER_PAGE - hp->fresh;
        for (int i = hp->fresh; i < HEAP_HANDLES_PER_PAGE; i++)
            CHECK(!hp->slots[i].block, "used handle slot past the fresh index");
        // The freed field is a slot index plus one, leaving 0 to mean an empty chain. Counting
        // starts from the fresh tail, and the walk stops once it passes free_slots, so a loop
        // shows up as a wrong length.
        HeapHandleSlot *chained = hp->freed ? &hp->slots[hp->freed - 1] : nullptr;
        for (; chained && listed <= free_slots; chained = chained->next_free, listed++)
            CHECK(chained >= hp->slots && chained < hp->slots + hp->fresh && !chained->block,
                  "freed handle chain");
        CHECK(listed == free_slots, "freed handle chain length");
        prev = (uintptr_t)hp;
    }
    CHECK(current_seen, "current handle page not in the list");
    CHECK(startup == HEAP_STARTUP_HANDLE_PAGES, "start-up handle page missing");
    return 1;
}

int Heap_Check(const char **why)
{
    HeapArena *m = &HeapMainArena;
    CHECK(m->next && m->prev, "heap not started");
    int64_t bytes = 0;
    HeapArena *a = m;
    do {
        CHECK(a->next->prev == a && a->prev->next == a, "arena ring links");
        CHECK(a->free_pages >= 0 && a->free_pages <= a->total_pages, "arena page counts");
        // Zeroed anew for each arena and indexed directly by kind.
        int32_t class_pages[12] = {};
        if (!check_free_runs(a, why) || !check_pages(a, class_pages, why) || !check_class_lists(a, class_pages, why))
            return 0;
        bytes += (int64_t)a->size;
        a = a->next;
    } while (a != m);
    // Compared only after the full circle, as the total covers every arena in the ring.
    CHECK(bytes == HeapBytesInUse, "bytes in use");
    return check_handles(why);
}
