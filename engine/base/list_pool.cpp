// list_pool.cpp: fixed-size slots in movable pages, one circular list, and rectangle regions.
//
// A slot page starts with {i32 free slots, i16 bump offset, i16 freed-slot
// chain head}: slots are first handed out in address order by the bump
// offset (0 once the page is used up), then from the chain of freed slots,
// whose links sit in the first word of each freed slot. A page whose slots
// are all free goes back to the heap. Every access locks the element's page
// for just that access; cursors keep one page locked instead.
//
// List invariant: when head != 0, following `next` from the head visits
// `count` elements and returns to the head, and `prev` mirrors `next`.
#include "list_pool.h"

#include <cassert>
#include <cstring>

static inline int round_up(int n, int step) { return (n + step - 1) & -step; }

static inline int32_t &page_free(char *page) { return *(int32_t *)page; }
static inline int16_t &page_bump(char *page) { return *(int16_t *)(page + 4); }
static inline int16_t &page_chain(char *page) { return *(int16_t *)(page + 6); }

static char *lock_slot(ListPool *pool, int32_t id, HeapHandle *handle)
{
    return (char *)HandleArray_Lock(&pool->pages, (uint32_t)id, handle);
}

static ListLinks get_links(ListPool *pool, int32_t id)
{
    HeapHandle h;
    ListLinks links = *(ListLinks *)lock_slot(pool, id, &h);
    Heap_Unlock(h);
    return links;
}

static void set_prev(ListPool *pool, int32_t id, int32_t prev)
{
    HeapHandle h;
    ((ListLinks *)lock_slot(pool, id, &h))->prev = prev;
    Heap_Unlock(h);
}

static void set_next(ListPool *pool, int32_t id, int32_t next)
{
    HeapHandle h;
    ((ListLinks *)lock_slot(pool, id, &h))->next = next;
    Heap_Unlock(h);
}

static bool page_exists(const ListPool *pool, int index)
{
    return index < pool->pages.capacity && pool->pages.table[index];
}

int ListPool_Init(ListPool *pool, int32_t header_size, int32_t data_size)
{
    std::memset(pool, 0, sizeof *pool);
    if (header_size < 0 || data_size < 0 || data_size > HEAP_PAGE_SIZE)
        return 0;
    int offset = round_up(header_size < (int)sizeof(ListLinks) ? (int)sizeof(ListLinks) : header_size,
                          LIST_SLOT_STEP);
    int slot = round_up(offset + data_size, LIST_SLOT_STEP);
    if (slot > HEAP_PAGE_SIZE - LIST_PAGE_HEADER)
        return 0;
    pool->data_offset = (uint16_t)offset;
    pool->data_size = (uint16_t)data_size;
    pool->slot_size = (uint16_t)slot;
    pool->slots_per_page = (uint16_t)((HEAP_PAGE_SIZE - LIST_PAGE_HEADER) / slot);
    return HandleArray_Init(&pool->pages);
}

// ---- slots ----------------------------------------------------------------

// Takes a slot from an existing page: the bump offset first, then the
// freed-slot chain. Returns its offset or 0.
static int take_slot(ListPool *pool, char *page)
{
    int bump = page_bump(page);
    if (bump > 0 && bump + pool->slot_size <= HEAP_PAGE_SIZE) {
        bump += pool->slot_size;
        page_bump(page) = (int16_t)(bump + pool->slot_size <= HEAP_PAGE_SIZE ? bump : 0);
        return bump - pool->slot_size;
    }
    int chain = page_chain(page);
    if (chain)
        page_chain(page) = (int16_t)*(int32_t *)(page + chain);
    return chain;
}

int32_t ListPool_AllocSlot(ListPool *pool, char **slot_out)
{
    for (int index = pool->alloc_page >> HEAP_PAGE_SHIFT;; index++) {
        HeapHandle h;
        char *page;
        int offset;
        if (!page_exists(pool, index)) {
            if (!HandleArray_EnsurePage(&pool->pages, (uint32_t)index << HEAP_PAGE_SHIFT))
                return 0;
            page = lock_slot(pool, index << HEAP_PAGE_SHIFT, &h);
            page_free(page) = pool->slots_per_page;
            page_bump(page) = LIST_PAGE_HEADER;
            page_chain(page) = 0;
            offset = take_slot(pool, page);
        } else {
            page = lock_slot(pool, index << HEAP_PAGE_SHIFT, &h);
            offset = take_slot(pool, page);
            if (!offset) {
                Heap_Unlock(h);
                continue;
            }
        }
        assert(offset >= LIST_PAGE_HEADER && page_free(page) > 0);
        page_free(page)--;
        ((ListLinks *)(page + offset))->prev = 0;  // not linked
        Heap_Unlock(h);
        pool->alloc_page = index << HEAP_PAGE_SHIFT;
        pool->allocated++;
        if (slot_out)
            *slot_out = (char *)pool->pages.table[index]->block + offset;
        return (index << HEAP_PAGE_SHIFT) + offset;
    }
}

void ListPool_FreeSlot(ListPool *pool, int32_t id)
{
    int index = id >> HEAP_PAGE_SHIFT, offset = id & (HEAP_PAGE_SIZE - 1);
    assert(id > 0 && page_exists(pool, index) && offset >= LIST_PAGE_HEADER);
    HeapHandle h;
    char *page = lock_slot(pool, index << HEAP_PAGE_SHIFT, &h);
    *(int32_t *)(page + offset) = page_chain(page);
    page_chain(page) = (int16_t)offset;
    int all_free = ++page_free(page) == pool->slots_per_page;
    Heap_Unlock(h);
    pool->allocated--;
    if (all_free) {
        HandleArray_FreePage(&pool->pages, (uint32_t)index << HEAP_PAGE_SHIFT);
        pool->alloc_page = 0;
    } else if (pool->alloc_page > (index << HEAP_PAGE_SHIFT)) {
        pool->alloc_page = index << HEAP_PAGE_SHIFT;
    }
}

// ---- linking --------------------------------------------------------------

// Links id between two neighbours (the same element in a one-element list),
// or alone when both are 0.
static void link_between(ListPool *pool, int32_t prev, int32_t next, int32_t id, char *slot)
{
    if (!prev)
        prev = next = id;
    HeapHandle h = nullptr;
    ListLinks *links = (ListLinks *)(slot ? slot : lock_slot(pool, id, &h));
    links->prev = prev;
    links->next = next;
    if (h)
        Heap_Unlock(h);
    if (prev != id) {
        set_next(pool, prev, id);
        set_prev(pool, next, id);
    }
    pool->count++;
}

void ListPool_InsertAfter(ListPool *pool, int32_t reference, int32_t id, char *slot)
{
    if (!pool->head) {
        link_between(pool, 0, 0, id, slot);
        pool->head = id;
    } else if (!reference) {
        link_between(pool, get_links(pool, pool->head).prev, pool->head, id, slot);
        pool->head = id;
    } else {
        link_between(pool, reference, get_links(pool, reference).next, id, slot);
    }
}

void ListPool_InsertBefore(ListPool *pool, int32_t reference, int32_t id, char *slot)
{
    if (!pool->head) {
        link_between(pool, 0, 0, id, slot);
        pool->head = id;
    } else if (!reference) {
        link_between(pool, get_links(pool, pool->head).prev, pool->head, id, slot);
    } else {
        link_between(pool, get_links(pool, reference).prev, reference, id, slot);
        if (reference == pool->head)
            pool->head = id;
    }
}

void ListPool_Unlink(ListPool *pool, int32_t id)
{
    ListLinks links = get_links(pool, id);
    if (!links.prev)
        return;
    assert(pool->count > 0);
    pool->count--;
    if (pool->head == id)
        pool->head = links.next == id ? 0 : links.next;
    if (links.next != id) {
        set_next(pool, links.prev, links.next);
        set_prev(pool, links.next, links.prev);
    }
    set_prev(pool, id, 0);
}

void ListPool_Delete(ListPool *pool, int32_t id)
{
    ListPool_Unlink(pool, id);
    ListPool_FreeSlot(pool, id);
}

void ListPool_MoveAfter(ListPool *pool, int32_t reference, int32_t id)
{
    ListPool_Unlink(pool, id);
    ListPool_InsertAfter(pool, reference, id, nullptr);
}

int32_t ListPool_Last(ListPool *pool)
{
    return pool->head ? get_links(pool, pool->head).prev : 0;
}

int32_t ListPool_Next(ListPool *pool, int32_t id)
{
    int32_t next = get_links(pool, id).next;
    return next == pool->head ? 0 : next;
}

int32_t ListPool_Prev(ListPool *pool, int32_t id)
{
    return id == pool->head ? 0 : get_links(pool, id).prev;
}

// Walks from the head, forward (next) or backward (prev), `steps` times.
static int32_t walk_from_head(ListPool *pool, int steps, bool forward)
{
    int32_t id = pool->head;
    while (steps-- > 0) {
        ListLinks links = get_links(pool, id);
        id = forward ? links.next : links.prev;
    }
    return id;
}

int32_t ListPool_At(ListPool *pool, int32_t index)
{
    int n = pool->count;
    if (index >= 0) {
        if (index >= n)
            return 0;
        return index > n / 2 ? walk_from_head(pool, n - index, false) : walk_from_head(pool, index, true);
    }
    if (index < -n)
        return 0;
    return -index > n / 2 ? walk_from_head(pool, n + index, true) : walk_from_head(pool, -index, false);
}

// ---- data -----------------------------------------------------------------

static int32_t add(ListPool *pool, int32_t reference, const void *data, bool after)
{
    char *slot;
    int32_t id = ListPool_AllocSlot(pool, &slot);
    if (!id)
        return 0;
    if (data)
        std::memcpy(slot + pool->data_offset, data, pool->data_size);
    if (after)
        ListPool_InsertAfter(pool, reference, id, slot);
    else
        ListPool_InsertBefore(pool, reference, id, slot);
    return id;
}

int32_t ListPool_AddAfter(ListPool *pool, int32_t reference, const void *data)
{
    return add(pool, reference, data, true);
}

int32_t ListPool_AddBefore(ListPool *pool, int32_t reference, const void *data)
{
    return add(pool, reference, data, false);
}

int32_t ListPool_AppendPointer(ListPool *pool, void *value)
{
    assert(pool->data_size >= sizeof value);
    char *slot;
    int32_t id = ListPool_AllocSlot(pool, &slot);
    if (!id)
        return 0;
    std::memcpy(slot + pool->data_offset, &value, sizeof value);
    ListPool_InsertBefore(pool, 0, id, slot);
    return id;
}

void ListPool_GetData(ListPool *pool, int32_t id, void *destination)
{
    HeapHandle h;
    std::memcpy(destination, lock_slot(pool, id, &h) + pool->data_offset, pool->data_size);
    Heap_Unlock(h);
}

void ListPool_SetData(ListPool *pool, int32_t id, const void *source)
{
    HeapHandle h;
    std::memcpy(lock_slot(pool, id, &h) + pool->data_offset, source, pool->data_size);
    Heap_Unlock(h);
}

// ---- cursors and iterators ------------------------------------------------

int ListPool_CursorBegin(ListPool *pool, int32_t id, ListPoolCursor *cursor)
{
    *cursor = ListPoolCursor{0, nullptr, nullptr};
    if (!pool->head)
        return 0;
    if (!id)
        id = pool->head;
    cursor->slot = lock_slot(pool, id, &cursor->page);
    cursor->id = id;
    return 1;
}

void *ListPool_CursorMove(ListPool *pool, int32_t id, ListPoolCursor *cursor)
{
    if (!id)
        return nullptr;
    if (cursor->page && ((id ^ cursor->id) >> HEAP_PAGE_SHIFT) == 0) {
        cursor->slot += id - cursor->id;
    } else {
        if (cursor->page)
            Heap_Unlock(cursor->page);
        cursor->slot = lock_slot(pool, id, &cursor->page);
    }
    cursor->id = id;
    return cursor->slot + pool->data_offset;
}

static int iter_at_end(ListPoolIter *iter) { return iter->current == 0; }

static int iter_first(ListPoolIter *iter)
{
    iter->current = iter->pool->head;
    return iter->current != 0;
}

static int iter_next(ListPoolIter *iter)
{
    if (iter->current)
        iter->current = ListPool_Next(iter->pool, iter->current);
    return iter->current != 0;
}

static void *iter_lock_data(ListPoolIter *iter)
{
    return lock_slot(iter->pool, iter->current, nullptr) + iter->pool->data_offset;
}

static void iter_unlock(ListPoolIter *iter)
{
    Heap_Unlock(iter->pool->pages.table[iter->current >> HEAP_PAGE_SHIFT]);
}

ListPoolIter *ListPoolIter_Create(ListPool *pool)
{
    ListPoolIter *iter = (ListPoolIter *)Heap_Alloc(sizeof(ListPoolIter));
    if (!iter)
        return nullptr;
    *iter = ListPoolIter{pool, 0, iter_at_end, iter_first, iter_next, iter_lock_data, iter_unlock};
    iter->first(iter);
    return iter;
}

// ---- consistency ----------------------------------------------------------

int ListPool_IsSlot(const ListPool *pool, int32_t id)
{
    int offset = id & (HEAP_PAGE_SIZE - 1);
    return id > 0 && page_exists(pool, id >> HEAP_PAGE_SHIFT) && offset >= LIST_PAGE_HEADER &&
           (offset - LIST_PAGE_HEADER) % pool->slot_size == 0 && offset + pool->slot_size <= HEAP_PAGE_SIZE;
}

// One page: its bump offset at a slot, its freed-slot chain through slots
// the bump offset has handed out, without a loop, and its free count equal
// to the chained slots plus those the bump offset has still to hand out.
// The slots in use, or -1 with the broken rule in *why.
static int32_t check_page(ListPool *pool, int index, const char **why)
{
    HeapHandle h;
    char *page = (char *)HandleArray_Lock(&pool->pages, (uint32_t)index << HEAP_PAGE_SHIFT, &h);
    const int32_t free_slots = page_free(page);
    const int bump = page_bump(page);
    const int end = bump ? bump : LIST_PAGE_HEADER + pool->slots_per_page * pool->slot_size;
    const int32_t fresh = bump ? (HEAP_PAGE_SIZE - bump) / pool->slot_size : 0;
    const char *fault = nullptr;
    if (bump && (bump < LIST_PAGE_HEADER || (bump - LIST_PAGE_HEADER) % pool->slot_size != 0))
        fault = "a page's bump offset is not at a slot";
    int32_t chained = 0;
    for (int at = page_chain(page); at; at = (int16_t)*(int32_t *)(page + at)) {
        if (at < LIST_PAGE_HEADER || at >= end || (at - LIST_PAGE_HEADER) % pool->slot_size != 0) {
            fault = "a freed slot's link is not a handed-out slot of its page";
            break;
        }
        if (++chained > pool->slots_per_page) {
            fault = "a page's freed-slot chain loops";
            break;
        }
    }
    if (!fault && (free_slots < 0 || free_slots >= pool->slots_per_page || free_slots != chained + fresh))
        fault = "a page's free count is not its freed and not yet handed-out slots";
    Heap_Unlock(h);
    *why = fault;
    return fault ? -1 : pool->slots_per_page - free_slots;
}

// The ring: from the head, count elements that are slots, each marked
// linked, each the `prev` of its `next`, and then the head again.
static const char *check_ring(ListPool *pool)
{
    if ((pool->head == 0) != (pool->count == 0) || pool->count < 0 || pool->count > pool->allocated)
        return "the list's head and count disagree with the slots in use";
    int32_t id = pool->head;
    for (int32_t i = 0; i < pool->count; i++) {
        if (!ListPool_IsSlot(pool, id))
            return "a listed element is no slot of the pool";
        ListLinks links = get_links(pool, id);
        if (!links.prev || !ListPool_IsSlot(pool, links.next))
            return "a listed element's links are not those of a listed element";
        if (get_links(pool, links.next).prev != id)
            return "a listed element's next does not name it as prev";
        id = links.next;
    }
    return id == pool->head ? nullptr : "the list does not return to its head after count elements";
}

const char *ListPool_Check(ListPool *pool)
{
    if (!pool->pages.table)
        return pool->allocated || pool->head ? "a pool without pages counts slots" : nullptr;
    int64_t used = 0;
    for (int index = 0; index < pool->pages.capacity; index++) {
        if (!page_exists(pool, index))
            continue;
        const char *why = nullptr;
        int32_t n = check_page(pool, index, &why);
        if (n < 0)
            return why;
        used += n;
    }
    if (used != pool->allocated)
        return "the pages' slots in use do not add up to the pool's count";
    return check_ring(pool);
}

// ---- rectangle regions ----------------------------------------------------

// Cuts every rectangle of `pieces` by each rectangle of the region in turn;
// what is left is the part of the new rectangle that the region misses.
static int cut_by_region(ListPool *region, ListPool *pieces)
{
    for (int32_t r = region->head; r && pieces->count; r = ListPool_Next(region, r)) {
        Rect cutter;
        ListPool_GetData(region, r, &cutter);
        for (int k = pieces->count; k > 0; k--) {
            Rect t, out[4];
            int32_t first = pieces->head;
            ListPool_GetData(pieces, first, &t);
            ListPool_Delete(pieces, first);
            int n = Rect_Subtract(&t, &cutter, out);
            for (int j = n - 1; j >= 0; j--)
                if (!ListPool_AddBefore(pieces, 0, &out[j]))
                    return 0;
        }
    }
    return 1;
}

// Appends every rectangle of `pieces` to the region; on failure removes
// those appended again.
static int append_all(ListPool *region, ListPool *pieces)
{
    int appended = 0;
    for (int32_t p = pieces->head; p; p = ListPool_Next(pieces, p)) {
        Rect t;
        ListPool_GetData(pieces, p, &t);
        if (!ListPool_AddBefore(region, 0, &t)) {
            while (appended-- > 0)
                ListPool_Delete(region, ListPool_Last(region));
            return 0;
        }
        appended++;
    }
    return 1;
}

int RectList_Subtract(HeapHandle region_handle, const Rect *rect)
{
    if (rect->width <= 0 || rect->height <= 0)
        return 1;
    ListPool *region = (ListPool *)Heap_Lock(region_handle);
    assert(region->data_size == sizeof(Rect));
    int ok;
    if (!region->count) {
        ok = ListPool_AddBefore(region, 0, rect) != 0;
    } else {
        ListPool pieces;
        ok = ListPool_Init(&pieces, 8, sizeof(Rect)) && ListPool_AddBefore(&pieces, 0, rect) &&
             cut_by_region(region, &pieces) && append_all(region, &pieces);
        HandleArray_FreeAll(&pieces.pages);
        Heap_Free(pieces.pages.table);
    }
    Heap_Unlock(region_handle);
    return ok;
}
