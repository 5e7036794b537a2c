// id_tree.cpp: the node tree over movable pages, addressed by ids.
//
// Pages have the block layout of a NodeHeap page (NodeHeap_Page*), but
// live in a HandleArray and may move while unlocked, so every access locks
// the node's page for just that access; nothing here keeps an address
// across a call that may allocate. Ids are page index x 4096 + block
// offset; the page header takes the first bytes of a page, so 0 is never
// an id.
#include "id_tree.h"

#include <cassert>
#include <cstring>

static_assert(sizeof(IdTreeLinks) == 16, "four 32-bit links");
static_assert(ID_TREE_HEADER >= (int)sizeof(IdTreeLinks) + 2, "links and size word");

enum { PREV, NEXT, PARENT, CHILD };

static inline int round_up(int n, int step) { return (n + step - 1) & -step; }

static char *lock_page(IdTree *tree, int32_t id, HeapHandle *handle)
{
    return (char *)HandleArray_Lock(&tree->pages, (uint32_t)id, handle);
}

static int32_t get(IdTree *tree, int32_t id, int field)
{
    HeapHandle h;
    int32_t value = ((int32_t *)lock_page(tree, id, &h))[field];
    Heap_Unlock(h);
    return value;
}

static void set(IdTree *tree, int32_t id, int field, int32_t value)
{
    HeapHandle h;
    ((int32_t *)lock_page(tree, id, &h))[field] = value;
    Heap_Unlock(h);
}

static bool page_exists(const IdTree *tree, int index)
{
    return index < tree->pages.capacity && tree->pages.table[index];
}

int IdTree_Init(IdTree *tree)
{
    std::memset(tree, 0, sizeof *tree);
    tree->header_size = ID_TREE_HEADER;
    return HandleArray_Init(&tree->pages);
}

// ---- blocks ---------------------------------------------------------------

// Tries one existing page; returns the block offset or 0.
static int take_in(IdTree *tree, int index, int need)
{
    HeapHandle h;
    char *page = lock_page(tree, index << HEAP_PAGE_SHIFT, &h);
    int offset = *(int16_t *)page > 0 ? NodeHeap_PageTake(page, need, tree->header_size) : 0;
    Heap_Unlock(h);
    return offset;
}

int32_t IdTree_AllocBlock(IdTree *tree, int32_t body_size, void **block_out)
{
    if (body_size < 0 || body_size > NODE_PAGE_ROOM)
        return 0;
    int need = round_up(body_size, NODE_GRANULE) + tree->header_size;
    if (need > NODE_PAGE_ROOM)
        return 0;
    int highest = tree->highest_offset >> HEAP_PAGE_SHIFT;
    int index = -1, offset = 0, missing = -1;
    if (tree->block_count > 0) {
        // The hint page, then every page from 0 up (the hint is seen twice).
        for (int i = -1; i <= highest && index < 0; i++) {
            int at = i < 0 ? tree->hint_page : i;
            if (!page_exists(tree, at)) {
                if (missing < 0)
                    missing = at;
            } else if ((offset = take_in(tree, at, need)) != 0) {
                index = at;
            }
        }
        if (index < 0)
            index = missing >= 0 ? missing : highest + 1;
    } else {
        index = 0;
    }
    if (!offset) {
        if (!page_exists(tree, index)) {
            if (!HandleArray_EnsurePage(&tree->pages, (uint32_t)index << HEAP_PAGE_SHIFT))
                return 0;
            HeapHandle h;
            NodeHeap_PageInit(lock_page(tree, index << HEAP_PAGE_SHIFT, &h));
            Heap_Unlock(h);
            if ((index << HEAP_PAGE_SHIFT) > tree->highest_offset)
                tree->highest_offset = index << HEAP_PAGE_SHIFT;
        }
        offset = take_in(tree, index, need);
        assert(offset);
    }
    tree->block_count++;
    tree->hint_page = (int16_t)index;
    int32_t id = (index << HEAP_PAGE_SHIFT) + offset;
    if (block_out)
        *block_out = (char *)tree->pages.table[index]->block + offset;
    return id;
}

void IdTree_FreeBlock(IdTree *tree, int32_t id)
{
    int index = id >> HEAP_PAGE_SHIFT;
    assert(id > 0 && page_exists(tree, index));
    HeapHandle h;
    char *block = lock_page(tree, id, &h);
    int size = *(uint16_t *)(block + tree->header_size - 2);
    int empty = NodeHeap_PageGive(block - (id & (HEAP_PAGE_SIZE - 1)), id & (HEAP_PAGE_SIZE - 1), size);
    Heap_Unlock(h);
    tree->block_count--;
    if (empty) {
        HandleArray_FreePage(&tree->pages, (uint32_t)index << HEAP_PAGE_SHIFT);
        tree->hint_page = 0;
    } else if (tree->hint_page > index) {
        tree->hint_page = (int16_t)index;
    }
}

// ---- tree -----------------------------------------------------------------

int32_t IdTree_NewNode(IdTree *tree, int32_t body_size)
{
    int32_t id = IdTree_AllocBlock(tree, body_size, nullptr);
    if (!id)
        return 0;
    HeapHandle h;
    char *block = lock_page(tree, id, &h);
    *(IdTreeLinks *)block = IdTreeLinks{id, 0, 0, 0};
    int size = *(uint16_t *)(block + tree->header_size - 2);
    std::memset(block + tree->header_size, 0, (size_t)(size - tree->header_size));
    Heap_Unlock(h);
    return id;
}

void IdTree_Unlink(IdTree *tree, int32_t node)
{
    int32_t prev = get(tree, node, PREV), next = get(tree, node, NEXT);
    int32_t parent = get(tree, node, PARENT);
    if (!parent) {
        if (tree->root == node)
            tree->root = 0;
        assert(!next);
        set(tree, node, PREV, node);
        return;
    }
    int32_t first = get(tree, parent, CHILD);
    if (first == node) {
        set(tree, parent, CHILD, next);
        if (next)
            set(tree, next, PREV, prev);
    } else {
        set(tree, prev, NEXT, next);
        set(tree, next ? next : first, PREV, prev);  // without next, node was the last child
    }
    HeapHandle h;
    IdTreeLinks *links = (IdTreeLinks *)lock_page(tree, node, &h);
    links->prev = node;  // lone; its children stay
    links->next = 0;
    links->parent = 0;
    Heap_Unlock(h);
}

// Links a lone node under parent before `before` (0: at the end).
static void link_before(IdTree *tree, int32_t parent, int32_t before, int32_t node)
{
    assert(!get(tree, node, PARENT) && node != parent);
    set(tree, node, PARENT, parent);
    int32_t first = get(tree, parent, CHILD);
    if (!first) {
        set(tree, parent, CHILD, node);
        set(tree, node, PREV, node);
        set(tree, node, NEXT, 0);
        return;
    }
    if (!before) {
        int32_t last = get(tree, first, PREV);
        set(tree, last, NEXT, node);
        set(tree, node, PREV, last);
        set(tree, node, NEXT, 0);
        set(tree, first, PREV, node);
        return;
    }
    assert(get(tree, before, PARENT) == parent);
    int32_t prev = get(tree, before, PREV);
    set(tree, node, NEXT, before);
    set(tree, node, PREV, prev);
    if (before == first)
        set(tree, parent, CHILD, node);
    else
        set(tree, prev, NEXT, node);
    set(tree, before, PREV, node);
}

void IdTree_InsertBefore(IdTree *tree, int32_t parent, int32_t reference, int32_t node)
{
    assert(reference != node);
    if (get(tree, node, PARENT))
        IdTree_Unlink(tree, node);
    link_before(tree, parent, reference, node);
}

void IdTree_InsertAfter(IdTree *tree, int32_t parent, int32_t reference, int32_t node)
{
    assert(reference != node);
    if (get(tree, node, PARENT))
        IdTree_Unlink(tree, node);
    int32_t before = reference ? get(tree, reference, NEXT) : get(tree, parent, CHILD);
    link_before(tree, parent, before, node);
}

int32_t IdTree_PrevSibling(IdTree *tree, int32_t node)
{
    int32_t parent = get(tree, node, PARENT);
    if (!parent || get(tree, parent, CHILD) == node)
        return 0;
    return get(tree, node, PREV);
}

int32_t IdTree_LastChild(IdTree *tree, int32_t node)
{
    int32_t first = get(tree, node, CHILD);
    return first ? get(tree, first, PREV) : 0;
}

static void free_node(IdTree *tree, int32_t node, IdTreeFreeFn callback, void *argument)
{
    if (get(tree, node, PARENT) || tree->root == node)
        IdTree_Unlink(tree, node);
    if (callback)
        callback(tree, node, argument);
    IdTree_FreeBlock(tree, node);
}

void IdTree_FreeSubtreeWith(IdTree *tree, int32_t node, IdTreeFreeFn callback, void *argument)
{
    // Post-order without recursion, as in NodeHeap_FreeSubtree.
    int32_t at = node;
    for (;;) {
        int32_t child = get(tree, at, CHILD);
        if (child) {
            at = child;
            continue;
        }
        if (at == node)
            break;
        int32_t parent = get(tree, at, PARENT);
        free_node(tree, at, callback, argument);
        at = parent;
    }
    free_node(tree, node, callback, argument);
}

void IdTree_FreeSubtree(IdTree *tree, int32_t node)
{
    IdTree_FreeSubtreeWith(tree, node, nullptr, nullptr);
}

void IdTree_GetData(IdTree *tree, int32_t id, int32_t n, void *destination)
{
    HeapHandle h;
    char *block = lock_page(tree, id, &h);
    assert(n >= 0 && n <= *(uint16_t *)(block + tree->header_size - 2) - tree->header_size);
    std::memcpy(destination, block + tree->header_size, (size_t)n);
    Heap_Unlock(h);
}

void IdTree_SetData(IdTree *tree, int32_t id, int32_t n, const void *source)
{
    HeapHandle h;
    char *block = lock_page(tree, id, &h);
    assert(n >= 0 && n <= *(uint16_t *)(block + tree->header_size - 2) - tree->header_size);
    std::memcpy(block + tree->header_size, source, (size_t)n);
    Heap_Unlock(h);
}

// ---- cursors and walk -----------------------------------------------------

IdTreeLinks IdTree_Links(IdTree *tree, int32_t id)
{
    IdTreeLinks links = {0, 0, 0, 0};
    IdTreeCursor cursor;
    if (id && IdTree_CursorBegin(tree, id, &cursor)) {
        std::memcpy(&links, cursor.address, sizeof links);
        Heap_Unlock(cursor.page);
    }
    return links;
}

int IdTree_CursorBegin(IdTree *tree, int32_t id, IdTreeCursor *cursor)
{
    *cursor = IdTreeCursor{0, nullptr, nullptr};
    if (!id)
        id = tree->root;
    if (!id)
        return 0;
    cursor->address = lock_page(tree, id, &cursor->page);
    cursor->id = id;
    return 1;
}

void *IdTree_CursorMove(IdTree *tree, int32_t id, IdTreeCursor *cursor)
{
    if (!id)
        return nullptr;
    if (cursor->page && ((id ^ cursor->id) >> HEAP_PAGE_SHIFT) == 0) {
        cursor->address += id - cursor->id;
    } else {
        if (cursor->page)
            Heap_Unlock(cursor->page);
        cursor->address = lock_page(tree, id, &cursor->page);
    }
    cursor->id = id;
    return cursor->address + tree->header_size;
}

int IdTree_WalkNext(IdWalkCursor *cursor, IdTree *tree, int32_t *id_out, int *direction_out)
{
    int32_t n = cursor->id;
    int step = 0;
    if (!n) {
        // The walk has ended.
    } else if (!cursor->started) {
        cursor->started = 1;
    } else if (cursor->direction == 1) {
        int32_t child = get(tree, n, CHILD);
        if (child) {
            cursor->id = child;
            step = 1;
        } else {
            cursor->direction = 0;
        }
    } else {
        int32_t next = get(tree, n, NEXT);
        if (next) {
            cursor->id = next;
            cursor->direction = 1;
        } else {
            cursor->id = get(tree, n, PARENT);
            step = -1;
        }
    }
    *id_out = cursor->id;
    *direction_out = cursor->direction;
    return step;
}
