// heap_compact.cpp: moving blocks: compaction, migration into the main
// arena, eviction from its top, and the move-everything debug switch.
//
// Only unlocked runs move during compaction; class pages, locked runs and
// the descriptor table stay where they are. Every moved run belongs to a
// handle (its owner word), which is updated to the new place.
//
// Compacting one arena: each free run carries a mark, the smallest unlocked
// run found between it and the next free run above at the last look (the
// arena's page count when there was none). Pages up to `base` are settled;
// nothing movable lies at or above `top`. The lowest free run F above base
// is filled with the first unlocked run from above that fits it; when none
// fits, the runs right after F slide down through it until its free space
// reaches the next free run or something immovable, which settles F.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/heap_internal.h"

static int compacting;  // Heap_Compact is running (it is never nested)

void heap_scrub(void *p, size_t n)
{
#if QV_HEAP_MOVE_DEBUG
    if (HeapDebugMoveAll)
        std::memset(p, 0xDD, n);
#else
    (void)p;
    (void)n;
#endif
}

void Heap_MovePageBlock(HeapArena *a, int32_t page)
{
    HeapPageDescriptor *d = heap_desc(a, page);
    assert(d->kind == 0);
    if (d->w3.lock != 0)
        return;
    int32_t c = d->count;
    HeapHandle owner = d->w4.owner;
    assert(owner && owner->block == heap_page_addr(a, page));
    heap_run_free(a, page);
    int32_t q = heap_run_take(a, c, HEAP_NO_COMPACT);  // always fits: at worst in the same place
    assert(q >= 0);
    heap_desc(a, q)->w4.owner = owner;
    if (q != page) {
        heap_move_pages(a, page, q, c, c);
        owner->block = heap_page_addr(a, q);
    }
    owner->arena = a;
}

// Looks at the free runs below *top, from the highest down to F, for an
// unlocked run of at most L pages between each and the next free run above;
// moves the first one found and returns 1. Records each region's smallest
// unlocked run as its free run's mark, and lowers *top past the highest
// region when it holds nothing movable.
static int fill_from_above(HeapArena *a, int32_t F, int32_t L, int32_t *top)
{
    const int32_t N = heap_page_count(a);
    int32_t R = heap_desc(a, -1)->prev;
    while (R != -1 && R >= *top)
        R = heap_desc(a, R)->prev;
    for (; R != -1 && R >= F; R = heap_desc(a, R)->prev) {
        HeapPageDescriptor *rd = heap_desc(a, R);
        if (rd->w3.mark > L)
            continue;
        int32_t next = rd->w4.next;
        int32_t upper = next != -1 && next < *top ? next : *top;
        int32_t minimum = N;
        for (int32_t q = upper - 1; q >= R + rd->count;) {  // block by block, downwards
            HeapPageDescriptor *qd = heap_desc(a, q);
            if (qd->kind > 0) {
                q--;
                continue;
            }
            assert(qd->kind == 0);
            int32_t first = q - qd->count + 1;
            if (heap_desc(a, first)->w3.lock == 0) {
                if (qd->count <= L) {
                    Heap_MovePageBlock(a, first);
                    heap_desc(a, first)->w3.mark = 0;
                    return 1;
                }
                minimum = std::min(minimum, qd->count);
            }
            q = first - 1;
        }
        rd->w3.mark = minimum;
        if (upper == *top && minimum == N)
            *top = R;
    }
    return 0;
}

// Slides the unlocked runs that follow the free run F down through its free
// space, one by one, until that space joins the next free run; a class page
// or a locked run stops the slide and settles the pages up to F's start.
static void slide_after(HeapArena *a, int32_t F, int32_t *base)
{
    int32_t next_free = heap_desc(a, F)->w4.next;
    assert(next_free != -1);
    int32_t cur = F;
    for (;;) {
        int32_t after = cur + heap_desc(a, cur)->count;
        HeapPageDescriptor *d = heap_desc(a, after);
        if (d->kind != 0 || d->w3.lock != 0) {
            *base = F;
            return;
        }
        int32_t c = d->count;
        Heap_MovePageBlock(a, after);
        cur = heap_free_run_at_or_below(a, after + c - 1);
        if (cur + heap_desc(a, cur)->count > next_free)
            return;  // joined the next free run
    }
}

void Heap_CompactArena(HeapArena *a)
{
    HeapPageDescriptor *s = heap_desc(a, -1);
    int runs = 0;
    for (int32_t r = s->w4.next; r != -1; r = heap_desc(a, r)->w4.next) {
        heap_desc(a, r)->w3.mark = 0;
        runs++;
    }
    if (runs < 2)
        return;
    int32_t base = -1, top = heap_page_count(a);
    while (base < top) {
        int32_t highest = s->prev;
        int32_t below = heap_desc(a, highest)->prev;
        if (below == -1 || below <= base)
            return;  // at most one free run above base
        int32_t F = s->w4.next;
        while (F <= base)
            F = heap_desc(a, F)->w4.next;
        heap_desc(a, F)->w3.mark = 0;
        if (!fill_from_above(a, F, heap_desc(a, F)->count, &top))
            slide_after(a, F, &base);
    }
}

// Whether arena a can take no block at all: no free page and no class page
// with a free block. Migration then has nothing to do, and a walk over every
// handle for each arena would cost in proportion to all the live blocks.
static bool arena_full(const HeapArena *a)
{
    if (a->free_pages > 0)
        return false;
    for (int k = HEAP_MIN_CLASS; k <= HEAP_MAX_CLASS; k++)
        if (a->class_hint[k] != -1)
            return false;
    return true;
}

void Heap_MigrateToMain()
{
    HeapArena *m = &HeapMainArena;
    for (HeapArena *a = m->next; a != m && !arena_full(m); a = a->next) {
        heap_for_each_slot([&](HeapHandle slot) {
            if (slot->arena != a || heap_lock_count(a, slot->block) != 0)
                return;
            int64_t usable = heap_usable_size(a, slot->block);
            void *nb = Heap_ArenaAlloc(m, usable, HEAP_NO_COMPACT);
            if (!nb)
                return;
            void *old = slot->block;
            std::memcpy(nb, old, (size_t)usable);
            slot->block = nb;
            slot->arena = m;
            heap_set_owner_if_run(m, nb, slot);
            heap_scrub(old, (size_t)usable);
            Heap_ArenaFree(a, old);
        });
    }
    for (HeapArena *a = m->next; a != m; a = a->next)
        if (a->releasable && a->free_pages == a->total_pages)
            HeapTrimPending = 1;
}

void Heap_Compact()
{
    if (HeapCompactionHold || compacting || !HeapMainArena.next)
        return;
    compacting = 1;
    HeapArena *m = &HeapMainArena;
    Heap_CompactArena(m);
    Heap_MigrateToMain();
    HeapArena *a = m;
    do {
        Heap_CompactArena(a);
        a = a->prev;
    } while (a != m);
    compacting = 0;
}

// The highest unlocked run of arena a, found from its descriptors: the
// allocated pages between the free runs, walked from the top down block by
// block as compaction walks them (a class page is one page, a run is known
// by its last page). Every unlocked run belongs to a handle, so this finds
// the same block as a search of every handle slot, without a cost that
// grows with the number of handles. -1 when there is none.
static int32_t highest_unlocked_run(HeapArena *a)
{
    int32_t upper = heap_page_count(a);
    for (int32_t r = heap_desc(a, -1)->prev;; r = heap_desc(a, r)->prev) {
        int32_t lower = r == -1 ? 0 : r + heap_desc(a, r)->count;
        for (int32_t q = upper - 1; q >= lower;) {
            HeapPageDescriptor *qd = heap_desc(a, q);
            if (qd->kind > 0) {
                q--;
                continue;
            }
            assert(qd->kind == 0);
            int32_t first = q - qd->count + 1;
            if (heap_desc(a, first)->w3.lock == 0)
                return first;
            q = first - 1;
        }
        if (r == -1)
            return -1;
        upper = r;
    }
}

int Heap_EvictTopBlock()
{
    HeapArena *m = &HeapMainArena;
    int32_t page = highest_unlocked_run(m);
    if (page < 0)
        return 0;
    HeapHandle top = heap_desc(m, page)->w4.owner;
    assert(top && top->block == heap_page_addr(m, page) && top->arena == m);
    int64_t bytes = heap_usable_size(m, top->block);
    HeapArena *a;
    void *nb = nullptr;
    for (a = m->prev; a != m; a = a->prev)
        if ((nb = Heap_ArenaAlloc(a, bytes, HEAP_NO_COMPACT)))
            break;
    if (!nb) {
        a = Heap_GrowArena(bytes);
        if (!a)
            return 0;
        nb = Heap_ArenaAlloc(a, bytes, HEAP_NO_COMPACT);
        if (!nb) {
            Heap_ReleaseArena(a);
            return 0;
        }
    }
    void *old = top->block;
    std::memcpy(nb, old, (size_t)bytes);
    top->block = nb;
    top->arena = a;
    heap_set_owner_if_run(a, nb, top);
    heap_scrub(old, (size_t)bytes);
    Heap_ArenaFree(m, old);
    return 1;
}

void heap_debug_move(HeapHandle slot)
{
#if QV_HEAP_MOVE_DEBUG
    HeapArena *a = slot->arena;
    if (!HeapDebugMoveAll || compacting || heap_lock_count(a, slot->block) != 0)
        return;
    int64_t usable = heap_usable_size(a, slot->block);
    void *nb = Heap_ArenaAlloc(a, usable, HEAP_NO_COMPACT);  // the old block is still taken: a new place
    if (!nb)
        return;
    void *old = slot->block;
    std::memcpy(nb, old, (size_t)usable);
    slot->block = nb;
    heap_set_owner_if_run(a, nb, slot);
    std::memset(old, 0xDD, (size_t)usable);
    Heap_ArenaFree(a, old);
#else
    (void)slot;
#endif
}

#if QV_HEAP_MOVE_DEBUG
void heap_debug_move_all(HeapHandle keep)
{
    if (!HeapDebugMoveAll || compacting)
        return;
    heap_for_each_slot([keep](HeapHandle slot) {
        if (slot != keep)
            heap_debug_move(slot);
    });
}
#endif
