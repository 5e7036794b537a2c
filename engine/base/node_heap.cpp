// node_heap.cpp: variable-size blocks in pinned pages, and the node tree on them.
//
// Each page is its own small first-fit allocator: a free chain in ascending
// offset order, adjacent free blocks always merged, allocations taken from
// the tail of a free block so that the chain's links stay put. A page that
// empties goes back to the heap at once. The hint page keeps allocation
// near the last one; freeing lowers it so that holes fill first. Past the
// hint a block goes to the lowest page with room, which a tree of the
// pages' largest free blocks finds without passing over full pages.
//
// Tree invariants: the children of a node are linked through `next` from
// `first_child` to the last child, whose `next` is null; `prev` runs the
// other way and is circular (first child's `prev` is the last child). A
// lone node has prev = itself, next = parent = null.
#include "node_heap.h"

#include <atomic>
#include <cassert>
#include <cstring>

// ---- block pages ----------------------------------------------------------

static inline int16_t &page_free_count(char *page) { return *(int16_t *)page; }
static inline uint16_t &page_first(char *page) { return *(uint16_t *)(page + 2); }
static inline uint16_t &free_size(char *page, int off) { return *(uint16_t *)(page + off); }
static inline uint16_t &free_next(char *page, int off) { return *(uint16_t *)(page + off + 2); }

static inline int round_up(int n, int step) { return (n + step - 1) & -step; }

void NodeHeap_PageInit(char *page)
{
    page_free_count(page) = 1;
    page_first(page) = NODE_GRANULE;
    free_size(page, NODE_GRANULE) = NODE_PAGE_ROOM;
    free_next(page, NODE_GRANULE) = NODE_CHAIN_END;
}

int NodeHeap_PageTake(char *page, int need, int header_size)
{
    assert(need % NODE_GRANULE == 0 && need <= NODE_PAGE_ROOM && header_size >= 2);
    int prev = 0;
    for (int off = page_first(page); off != NODE_CHAIN_END; off = free_next(page, off)) {
        int size = free_size(page, off);
        if (size < need) {
            prev = off;
            continue;
        }
        int block, block_size;
        if (size - need > header_size) {
            // Keep the front as the free block, hand out the tail.
            free_size(page, off) = (uint16_t)(size - need);
            block = off + size - need;
            block_size = need;
        } else {
            if (prev)
                free_next(page, prev) = free_next(page, off);
            else
                page_first(page) = free_next(page, off);
            page_free_count(page)--;
            block = off;
            block_size = size;
        }
        *(uint16_t *)(page + block + header_size - 2) = (uint16_t)block_size;
        return block;
    }
    return 0;
}

int NodeHeap_PageGive(char *page, int offset, int size)
{
    assert(offset >= NODE_GRANULE && offset + size <= HEAP_PAGE_SIZE);
    int prev = 0, next = page_first(page);
    while (next != NODE_CHAIN_END && next < offset) {
        prev = next;
        next = free_next(page, next);
    }
    assert(next != offset);  // freeing twice
    if (prev && prev + free_size(page, prev) == offset) {
        free_size(page, prev) += (uint16_t)size;
        if (next != NODE_CHAIN_END && offset + size == next) {
            free_size(page, prev) += free_size(page, next);
            free_next(page, prev) = free_next(page, next);
            page_free_count(page)--;
        }
    } else {
        if (next != NODE_CHAIN_END && offset + size == next) {
            size += free_size(page, next);
            next = free_next(page, next);
        } else {
            page_free_count(page)++;
        }
        free_size(page, offset) = (uint16_t)size;
        free_next(page, offset) = (uint16_t)next;
        if (prev)
            free_next(page, prev) = (uint16_t)offset;
        else
            page_first(page) = (uint16_t)offset;
    }
    assert(NodeHeap_PageCheck(page));
    int first = page_first(page);
    return first != NODE_CHAIN_END && free_size(page, first) == NODE_PAGE_ROOM;
}

int NodeHeap_PageCheck(const char *page)
{
    char *p = const_cast<char *>(page);
    int count = 0, end = 0;
    for (int off = page_first(p); off != NODE_CHAIN_END; off = free_next(p, off)) {
        int size = free_size(p, off);
        if (off < NODE_GRANULE || off % NODE_GRANULE || off <= end || size < 4 ||
            off + size > HEAP_PAGE_SIZE)
            return 0;
        end = off + size;
        if (++count > HEAP_PAGE_SIZE / NODE_GRANULE)
            return 0;
    }
    return count == page_free_count(p);
}

// ---- heap -----------------------------------------------------------------

// The shape numbers handed out so far, over every heap.
static std::atomic<uint64_t> g_shape_epochs;

static void new_shape(NodeHeap *heap)
{
    heap->shape_epoch = g_shape_epochs.fetch_add(1, std::memory_order_relaxed) + 1;
}

int NodeHeap_Init(NodeHeap *heap, int32_t header_size)
{
    assert(header_size >= 0 && header_size < 1024);
    std::memset(heap, 0, sizeof *heap);
    heap->pages.handles = (HeapHandle *)Heap_Alloc(2 * sizeof(HeapHandle));
    if (!heap->pages.handles)
        return 0;
    heap->pages.pointers = (char **)Heap_Alloc(2 * sizeof(char *));
    if (!heap->pages.pointers) {
        Heap_Free(heap->pages.handles);
        heap->pages.handles = nullptr;
        return 0;
    }
    std::memset(heap->pages.handles, 0, 2 * sizeof(HeapHandle));
    std::memset(heap->pages.pointers, 0, 2 * sizeof(char *));
    heap->pages.capacity = 2;
    heap->header_size = (int16_t)(round_up(header_size, NODE_GRANULE) + NODE_GRANULE);
    new_shape(heap);
    return 1;
}

static char *page_at(const NodeHeap *heap, int index)
{
    return index < heap->pages.capacity ? heap->pages.pointers[index] : nullptr;
}

// The largest free block of a page.
static int page_largest(char *page)
{
    int largest = 0;
    for (int off = page_first(page); off != NODE_CHAIN_END; off = free_next(page, off))
        if (free_size(page, off) > largest)
            largest = free_size(page, off);
    return largest;
}

static uint16_t *room_tree(const NodeHeap *heap) { return (uint16_t *)heap->pages.extra; }

// Sets the page's leaf of the room tree (a bound on its largest free
// block, 0 for no page) and the pairs above it.
static void room_set(NodeHeap *heap, int index, int largest)
{
    uint16_t *tree = room_tree(heap);
    int k = heap->room_leaves + index;
    tree[k] = (uint16_t)largest;
    for (k >>= 1; k >= 1; k >>= 1) {
        uint16_t larger = tree[2 * k] > tree[2 * k + 1] ? tree[2 * k] : tree[2 * k + 1];
        if (tree[k] == larger)
            break;
        tree[k] = larger;
    }
}

// Makes the page's leaf exact.
static void room_update(NodeHeap *heap, int index)
{
    char *page = page_at(heap, index);
    room_set(heap, index, page ? page_largest(page) : 0);
}

// A block of size bytes went back to the page: its largest free block is
// at most the freed block merged with two neighbours of at most the old
// bound each. (Taking a block only lowers the largest: the bound stays.)
static void room_given(NodeHeap *heap, int index, int size)
{
    int bound = room_tree(heap)[heap->room_leaves + index];
    bound = 2 * bound + size;
    room_set(heap, index, bound < NODE_PAGE_ROOM ? bound : NODE_PAGE_ROOM);
}

// Makes the room tree cover page index: 1, or 0 (nothing changed) when the
// larger tree cannot be made.
static int room_cover(NodeHeap *heap, int index)
{
    if (index < heap->room_leaves)
        return 1;
    int leaves = heap->room_leaves ? heap->room_leaves : 16;
    while (leaves <= index)
        leaves *= 2;
    uint16_t *tree = (uint16_t *)Heap_Alloc((int32_t)(2 * leaves * sizeof(uint16_t)));
    if (!tree)
        return 0;
    std::memset(tree, 0, 2 * leaves * sizeof(uint16_t));
    uint16_t *old = room_tree(heap);
    if (old)
        std::memcpy(tree + leaves, old + heap->room_leaves, heap->room_leaves * sizeof(uint16_t));
    for (int k = leaves - 1; k >= 1; k--)
        tree[k] = tree[2 * k] > tree[2 * k + 1] ? tree[2 * k] : tree[2 * k + 1];
    Heap_Free(old);
    heap->pages.extra = tree;
    heap->room_leaves = leaves;
    return 1;
}

// The lowest page index whose largest free block holds need bytes, or -1.
static int room_lowest(const NodeHeap *heap, int need)
{
    const uint16_t *tree = room_tree(heap);
    if (!tree || tree[1] < need)
        return -1;
    int k = 1;
    while (k < heap->room_leaves)
        k = tree[2 * k] >= need ? 2 * k : 2 * k + 1;
    return k - heap->room_leaves;
}

// Looks for room in the existing pages: the hint page first, then the
// lowest page with room (from the room tree). Returns the page index and
// the block offset, or -1 with the index of the page to make in
// *make_index.
static int find_room(NodeHeap *heap, int need, int *offset_out, int *make_index)
{
    int highest = heap->highest_offset >> HEAP_PAGE_SHIFT;
    char *hint = page_at(heap, heap->hint_page);
    if (hint && page_free_count(hint) > 0) {
        int off = NodeHeap_PageTake(hint, need, heap->header_size);
        if (off) {
            *offset_out = off;
            return heap->hint_page;
        }
    }
    // A page whose bound was too high is made exact and the search goes on.
    for (int index; (index = room_lowest(heap, need)) >= 0;) {
        int off = NodeHeap_PageTake(page_at(heap, index), need, heap->header_size);
        if (off) {
            *offset_out = off;
            return index;
        }
        room_update(heap, index);
    }
    *make_index = heap->first_missing <= highest ? heap->first_missing : highest + 1;
    return -1;
}

int64_t NodeHeapFailCountdown;

void *NodeHeap_AllocRaw(NodeHeap *heap, int32_t body_size, void **block_out)
{
    if (body_size < 0 || body_size > NODE_PAGE_ROOM)
        return nullptr;
    if (NodeHeapFailCountdown > 0 && --NodeHeapFailCountdown == 0)
        return nullptr;
    int need = round_up(body_size, NODE_GRANULE) + heap->header_size;
    if (need > NODE_PAGE_ROOM)
        return nullptr;
    int index = -1, offset = 0, make = 0;
    if (heap->block_count > 0)
        index = find_room(heap, need, &offset, &make);
    if (index < 0) {
        index = make;
        if (index >= NODE_HEAP_MAX_PAGES)
            return nullptr;
        char *page = page_at(heap, index);
        if (!page) {
            if (!room_cover(heap, index))
                return nullptr;
            page = PinnedPageTable_EnsurePage(&heap->pages, (uint32_t)index << HEAP_PAGE_SHIFT);
            if (!page)
                return nullptr;
            NodeHeap_PageInit(page);
            if ((index << HEAP_PAGE_SHIFT) > heap->highest_offset)
                heap->highest_offset = index << HEAP_PAGE_SHIFT;
            while (page_at(heap, heap->first_missing))
                heap->first_missing++;
        }
        offset = NodeHeap_PageTake(page, need, heap->header_size);
        assert(offset);
        room_update(heap, index);
    }
    char *block = heap->pages.pointers[index] + offset;
    // The page index beside the block size: freeing finds the page without
    // a search (a hint only, as an index past 16 bits wraps).
    *(uint16_t *)(block + heap->header_size - 4) = (uint16_t)index;
    heap->block_count++;
    heap->hint_page = index;
    if (block_out)
        *block_out = block;
    return block + heap->header_size;
}

uint32_t NodeHeap_FindPage(const NodeHeap *heap, const void *address, char **page_out)
{
    const char *a = (const char *)address;
    for (int i = 0; i < heap->pages.capacity; i++) {
        char *page = heap->pages.pointers[i];
        if (page && a >= page && a < page + HEAP_PAGE_SIZE) {
            if (page_out)
                *page_out = page;
            return ((uint32_t)i << HEAP_PAGE_SHIFT) + (uint32_t)(a - page);
        }
    }
    if (page_out)
        *page_out = nullptr;
    return 0;
}

void NodeHeap_FreeRaw(NodeHeap *heap, void *body)
{
    // Look up the block's start: a body of 0 bytes may end the page.
    char *block = (char *)body - heap->header_size;
    uint32_t hint = *(uint16_t *)((char *)body - 4);
    char *page = page_at(heap, (int)hint);
    uint32_t where;
    if (page && block >= page && block < page + HEAP_PAGE_SIZE)
        where = (hint << HEAP_PAGE_SHIFT) + (uint32_t)(block - page);
    else
        where = NodeHeap_FindPage(heap, block, &page);
    assert(where);  // not a block of this heap
    if (!where)
        return;
    int index = (int)(where >> HEAP_PAGE_SHIFT);
    int offset = (int)(where & (HEAP_PAGE_SIZE - 1));
    int size = *(uint16_t *)((char *)body - 2);
    heap->block_count--;
    if (NodeHeap_PageGive(page, offset, size)) {
        HeapHandle handle = heap->pages.handles[index];
        Heap_Unlock(handle);
        Heap_FreeHandleAndBlock(handle);
        heap->pages.handles[index] = nullptr;
        heap->pages.pointers[index] = nullptr;
        heap->pages.used--;
        heap->hint_page = 0;
        if (heap->first_missing > index)
            heap->first_missing = index;
        room_set(heap, index, 0);
    } else {
        if (heap->hint_page > index)
            heap->hint_page = index;
        room_given(heap, index, size);
    }
}

void NodeHeap_ForgetPages(NodeHeap *heap)
{
    heap->block_count = 0;
    heap->hint_page = 0;
    heap->highest_offset = 0;
    heap->first_missing = 0;
    // The room tree went with the pages.
    heap->room_leaves = 0;
    new_shape(heap);
}

// ---- tree -----------------------------------------------------------------

NodeHeader *NodeHeap_Header(const NodeHeap *heap, void *node)
{
    assert(heap->header_size >= (int)sizeof(NodeHeader) + 2);
    return (NodeHeader *)((char *)node - heap->header_size);
}

static inline NodeHeader *hdr(const NodeHeap *heap, void *node) { return NodeHeap_Header(heap, node); }

void *NodeHeap_NewNode(NodeHeap *heap, int32_t body_size)
{
    void *node = NodeHeap_AllocRaw(heap, body_size, nullptr);
    if (!node)
        return nullptr;
    NodeHeader *h = hdr(heap, node);
    *h = NodeHeader{node, nullptr, nullptr, nullptr};
    int size = *(uint16_t *)((char *)node - 2);
    std::memset(node, 0, (size_t)(size - heap->header_size));
    return node;
}

void NodeHeap_Unlink(NodeHeap *heap, void *node)
{
    NodeHeader *h = hdr(heap, node);
    if (!h->parent) {
        if (heap->root == node) {
            heap->root = nullptr;
            new_shape(heap);
        }
        assert(!h->next);
        h->prev = node;
        return;
    }
    NodeHeader *p = hdr(heap, h->parent);
    if (p->first_child == node) {
        p->first_child = h->next;
        if (h->next)
            hdr(heap, h->next)->prev = h->prev;
    } else {
        hdr(heap, h->prev)->next = h->next;
        if (h->next)
            hdr(heap, h->next)->prev = h->prev;
        else
            hdr(heap, p->first_child)->prev = h->prev;  // node was the last child
    }
    h->prev = node;
    h->next = nullptr;
    h->parent = nullptr;
    new_shape(heap);
}

// Links a lone node under parent before `before` (null: at the end).
static void link_before(NodeHeap *heap, void *parent, void *before, void *node)
{
    NodeHeader *h = hdr(heap, node);
    NodeHeader *p = hdr(heap, parent);
    assert(!h->parent && node != parent);
    if (h->first_child)
        new_shape(heap);   // its descendants gain ancestors
    h->parent = parent;
    void *first = p->first_child;
    if (!first) {
        p->first_child = node;
        h->prev = node;
        h->next = nullptr;
        return;
    }
    NodeHeader *f = hdr(heap, first);
    if (!before) {
        void *last = f->prev;
        hdr(heap, last)->next = node;
        h->prev = last;
        h->next = nullptr;
        f->prev = node;
        return;
    }
    NodeHeader *b = hdr(heap, before);
    assert(b->parent == parent);
    h->next = before;
    h->prev = b->prev;
    if (before == first)
        p->first_child = node;
    else
        hdr(heap, b->prev)->next = node;
    b->prev = node;
}

void NodeHeap_InsertBefore(NodeHeap *heap, void *parent, void *reference, void *node)
{
    assert(reference != node);
    if (hdr(heap, node)->parent)
        NodeHeap_Unlink(heap, node);
    link_before(heap, parent, reference, node);
}

void NodeHeap_InsertAfter(NodeHeap *heap, void *parent, void *reference, void *node)
{
    assert(reference != node);
    if (hdr(heap, node)->parent)
        NodeHeap_Unlink(heap, node);
    void *before = reference ? hdr(heap, reference)->next : hdr(heap, parent)->first_child;
    link_before(heap, parent, before, node);
}

void *NodeHeap_PrevSibling(const NodeHeap *heap, void *node)
{
    NodeHeader *h = hdr(heap, node);
    if (!h->parent || hdr(heap, h->parent)->first_child == node)
        return nullptr;
    return h->prev;
}

const char *NodeHeap_CheckChildren(const NodeHeap *heap, void *node, int64_t *budget, void **where)
{
    void *first = hdr(heap, node)->first_child;
    if (!first)
        return nullptr;
    void *previous = nullptr;
    for (void *c = first; c; c = hdr(heap, c)->next) {
        *where = c;
        if (--*budget < 0)
            return *where = node, "the children of a node loop";
        if (hdr(heap, c)->parent != node)
            return "a child's parent link is not its parent";
        if (previous && hdr(heap, c)->prev != previous)
            return "a child's prev link is not the sibling before it";
        previous = c;
    }
    *where = first;
    return hdr(heap, first)->prev != previous ? "the first child's prev link is not the last child" : nullptr;
}

static void free_node(NodeHeap *heap, void *node)
{
    NodeHeader *h = hdr(heap, node);
    if (h->parent || heap->root == node)
        NodeHeap_Unlink(heap, node);
    NodeHeap_FreeRaw(heap, node);
}

// Post-order without recursion: descend through first children; a leaf is
// freed (which makes its next sibling the parent's first child) and the
// walk resumes at its parent.
void NodeHeap_FreeSubtree(NodeHeap *heap, void *node)
{
    void *at = node;
    for (;;) {
        NodeHeader *h = hdr(heap, at);
        if (h->first_child) {
            at = h->first_child;
            continue;
        }
        if (at == node)
            break;
        void *parent = h->parent;
        free_node(heap, at);
        at = parent;
    }
    free_node(heap, node);
}

// ---- search and order -----------------------------------------------------

int NodeHeap_Find(NodeHeap *heap, int mode, void *start, NodeHeapPredicate predicate,
                  void *context, void **found_out)
{
    *found_out = nullptr;
    if (!start)
        start = heap->root;
    if (!start)
        return 0;
    if (mode == 3) {
        for (void *n = start; n && n != heap->root; n = hdr(heap, n)->parent) {
            if (predicate(n, 1, n, context) == 1) {
                *found_out = n;
                return 1;
            }
        }
        return 0;
    }
    NodeWalkCursor cursor{start, 1, 0};
    for (;;) {
        void *n;
        int direction;
        NodeHeap_WalkNext(&cursor, heap, &n, &direction);
        if (!n)
            return 0;
        if (mode != 1 || direction == 1) {
            int r = predicate(n, direction, n, context);
            if (r == 1) {
                *found_out = n;
                return 1;
            }
            if (r == 2 && direction == 1)
                cursor.direction = direction = 0;  // go on as if leaving it
        }
        if (n == start && direction == 0)
            return 0;
    }
}

static int depth_of(const NodeHeap *heap, void *n)
{
    int depth = 0;
    for (n = hdr(heap, n)->parent; n; n = hdr(heap, n)->parent)
        depth++;
    return depth;
}

void NodeHeap_AlignDepth(const NodeHeap *heap, void *a, void *b, void **a_out, void **b_out)
{
    int da = depth_of(heap, a), db = depth_of(heap, b);
    for (; da > db; da--)
        a = hdr(heap, a)->parent;
    for (; db > da; db--)
        b = hdr(heap, b)->parent;
    *a_out = a;
    *b_out = b;
}

// The order of two positions by their depths: both walk to the root. Used
// only when the meeting search below has no memory for its set.
static int compare_by_depth(const NodeHeap *heap, void *a, int32_t offset_a, void *b, int32_t offset_b)
{
    void *x, *y;
    NodeHeap_AlignDepth(heap, a, b, &x, &y);
    if (x == y) {
        // One contains the other, or the same node with different offsets.
        if (depth_of(heap, a) <= depth_of(heap, b))
            return offset_a ? 0 : 1;
        return offset_b ? 1 : 0;
    }
    for (;;) {
        void *px = hdr(heap, x)->parent, *py = hdr(heap, y)->parent;
        if (!px || !py)
            return 3;
        if (px == py)
            break;
        x = px;
        y = py;
    }
    for (void *n = hdr(heap, x)->next; n; n = hdr(heap, n)->next)
        if (n == y)
            return 0;
    return 1;
}

// The nodes the two upward walks of the meeting search have passed: open
// addressing over node pointers (aligned, so the low bit is free to say
// which walk passed the node), in a local table that moves to a larger
// heap block as it fills.
struct MeetSet {
    uintptr_t *slots;
    uint32_t mask;
    uint32_t used;
    uintptr_t local[128];
};

static uint32_t meet_slot(uintptr_t key, uint32_t mask)
{
    return (uint32_t)(((uint64_t)key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// The entry of the node (its pointer with the walk bit), or 0.
static uintptr_t meet_find(const MeetSet *s, void *node)
{
    for (uint32_t i = meet_slot((uintptr_t)node, s->mask);; i = (i + 1) & s->mask) {
        uintptr_t e = s->slots[i];
        if (!e || (e & ~(uintptr_t)1) == (uintptr_t)node)
            return e;
    }
}

// Adds a node passed by walk `side` (0 or 1): 1, or 0 when the table
// cannot grow.
static int meet_add(MeetSet *s, void *node, int side)
{
    if (2 * (s->used + 1) > s->mask + 1) {
        uint32_t size = 2 * (s->mask + 1);
        uintptr_t *grown = (uintptr_t *)Heap_Alloc((int32_t)(size * sizeof(uintptr_t)));
        if (!grown)
            return 0;
        std::memset(grown, 0, size * sizeof(uintptr_t));
        uintptr_t *old = s->slots;
        uint32_t old_size = s->mask + 1;
        s->slots = grown;
        s->mask = size - 1;
        for (uint32_t i = 0; i < old_size; i++) {
            if (!old[i])
                continue;
            uint32_t j = meet_slot(old[i] & ~(uintptr_t)1, s->mask);
            while (s->slots[j])
                j = (j + 1) & s->mask;
            s->slots[j] = old[i];
        }
        if (old != s->local)
            Heap_Free(old);
    }
    uint32_t i = meet_slot((uintptr_t)node, s->mask);
    while (s->slots[i])
        i = (i + 1) & s->mask;
    s->slots[i] = (uintptr_t)node | (uintptr_t)side;
    s->used++;
    return 1;
}

// One step up of walk `side` from *at (null once past its top): 1 when the
// new node was passed by the other walk (the lowest common ancestor, as
// both walks pass it before any node above it), 0 otherwise, -1 when the
// set cannot grow.
static int meet_step(const NodeHeap *heap, MeetSet *s, void **at, int side)
{
    if (!*at)
        return 0;
    *at = hdr(heap, *at)->parent;
    if (!*at)
        return 0;
    uintptr_t e = meet_find(s, *at);
    if (e)
        return (int)(e & 1) != side;
    return meet_add(s, *at, side) ? 0 : -1;
}

// The lowest common ancestor-or-self of a and b, found by walking up from
// both in turn, so that the work grows with their distance to it, not with
// their depth: 1 with it in *meet_out, 0 when they lie in different trees,
// -1 when the set had no memory.
static int meeting_point(const NodeHeap *heap, void *a, void *b, void **meet_out)
{
    if (a == b) {
        *meet_out = a;
        return 1;
    }
    MeetSet s;
    std::memset(s.local, 0, sizeof s.local);
    s.slots = s.local;
    s.mask = (uint32_t)(sizeof s.local / sizeof s.local[0]) - 1;
    s.used = 0;
    meet_add(&s, a, 0);
    meet_add(&s, b, 1);
    int found = 0;
    void *p = a, *q = b;
    while (!found && (p || q)) {
        found = meet_step(heap, &s, &p, 0);
        if (found == 1) {
            *meet_out = p;
            break;
        }
        if (found == 0) {
            found = meet_step(heap, &s, &q, 1);
            if (found == 1)
                *meet_out = q;
        }
    }
    if (s.slots != s.local)
        Heap_Free(s.slots);
    return found;
}

// The ancestor-or-self of node whose parent is top.
static void *child_toward(const NodeHeap *heap, void *node, void *top)
{
    while (hdr(heap, node)->parent != top)
        node = hdr(heap, node)->parent;
    return node;
}

int NodeHeap_ComparePosition(const NodeHeap *heap, void *a, int32_t offset_a, void *b,
                             int32_t offset_b)
{
    if (!a || !b)
        return 3;
    if (a == b && offset_a == offset_b)
        return 2;
    void *top = nullptr;
    int met = meeting_point(heap, a, b, &top);
    if (met < 0)
        return compare_by_depth(heap, a, offset_a, b, offset_b);
    if (!met)
        return 3;
    // One contains the other, or the same node with different offsets.
    if (top == a)
        return offset_a ? 0 : 1;
    if (top == b)
        return offset_b ? 1 : 0;
    // Siblings under the meeting point: both walk forward in turn, so the
    // work grows with the siblings between them.
    void *x = child_toward(heap, a, top), *y = child_toward(heap, b, top);
    for (void *from_x = x, *from_y = y; from_x || from_y;) {
        if (from_x && (from_x = hdr(heap, from_x)->next) == y)
            return 0;
        if (from_y && (from_y = hdr(heap, from_y)->next) == x)
            return 1;
    }
    return 1;   // not reached: two children of one parent
}

// ---- walks ----------------------------------------------------------------

int NodeHeap_StartCursor(const NodeHeap *heap, void *node, NodeWalkCursor *cursor)
{
    cursor->node = node ? node : heap->root;
    cursor->direction = 1;
    cursor->started = 0;
    return cursor->node != nullptr;
}

// One step of either walk; `down` gives the first child (or the last),
// `across` the next sibling (or the previous).
static int walk_step(NodeWalkCursor *cursor, const NodeHeap *heap, void *(*down)(const NodeHeap *, void *),
                     void *(*across)(const NodeHeap *, void *), void **node_out, int *direction_out)
{
    void *n = cursor->node;
    int step = 0;
    if (!n) {
        // The walk has ended.
    } else if (!cursor->started) {
        cursor->started = 1;
    } else if (cursor->direction == 1) {
        void *child = down(heap, n);
        if (child) {
            cursor->node = child;
            step = 1;
        } else {
            cursor->direction = 0;
        }
    } else {
        void *sibling = across(heap, n);
        if (sibling) {
            cursor->node = sibling;
            cursor->direction = 1;
        } else {
            cursor->node = hdr(heap, n)->parent;
            step = -1;
        }
    }
    *node_out = cursor->node;
    *direction_out = cursor->direction;
    return step;
}

static void *first_child(const NodeHeap *heap, void *n) { return hdr(heap, n)->first_child; }
static void *next_sibling(const NodeHeap *heap, void *n) { return hdr(heap, n)->next; }
static void *last_child(const NodeHeap *heap, void *n)
{
    void *first = hdr(heap, n)->first_child;
    return first ? hdr(heap, first)->prev : nullptr;
}

int NodeHeap_WalkNext(NodeWalkCursor *cursor, const NodeHeap *heap, void **node_out, int *direction_out)
{
    return walk_step(cursor, heap, first_child, next_sibling, node_out, direction_out);
}

int NodeHeap_WalkPrev(NodeWalkCursor *cursor, const NodeHeap *heap, void **node_out, int *direction_out)
{
    return walk_step(cursor, heap, last_child, NodeHeap_PrevSibling, node_out, direction_out);
}

void *NodeHeap_NextBelow(const NodeHeap *heap, void *at, void *root)
{
    if (void *child = NodeHeap_Header(heap, at)->first_child)
        return child;
    while (at && at != root && !NodeHeap_Header(heap, at)->next)
        at = NodeHeap_Header(heap, at)->parent;
    return at && at != root ? NodeHeap_Header(heap, at)->next : nullptr;
}
