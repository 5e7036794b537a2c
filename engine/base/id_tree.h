// id_tree.h: a tree of variable-size nodes addressed by 32-bit ids.
//
// The tree of a NodeHeap kept in movable pages: a node is named by its id,
// page index x 4096 + offset of its block (0 = none), and its page is
// locked only while it is read or written. The block starts with the
// node's links {previous, next, parent, first child} as ids and ends its
// header with the block size; the body follows at id + ID_TREE_HEADER.
// Link rules are those of NodeHeader.
//
// A tree is released by HandleArray_FreeAll on `pages`, then Heap_Free of
// `pages.table`.
#pragma once

#include <cstdint>

#include "handle_heap.h"
#include "node_heap.h"

// Header area of a node: four 32-bit links, then one block step whose last
// two bytes hold the block size: 24 bytes here, 20 with 4-byte steps.
constexpr int ID_TREE_HEADER = ((16 + NODE_GRANULE - 1) & -NODE_GRANULE) + NODE_GRANULE;

// The links at the start of a node's block (IdTreeCursor.address).
struct IdTreeLinks {
    int32_t prev;         // previous sibling; the first child's is the last child; a lone node's is itself
    int32_t next;         // next sibling, 0 for the last child
    int32_t parent;       // 0: no parent
    int32_t first_child;  // 0: no children
};

struct IdTree {
    HandleArray pages;       // the tree's movable pages
    int32_t block_count;     // blocks allocated
    int16_t header_size;     // always ID_TREE_HEADER
    int16_t hint_page;       // page index where the search for room starts
    int32_t highest_offset;  // page index x 4096 of the highest page made
    int32_t root;            // root id, 0 = none (kept by the owner)
};

// Keeps the page of one id locked.
struct IdTreeCursor {
    int32_t id;        // current node, 0 = none
    HeapHandle page;   // its page, locked; null = none
    char *address;     // address of the node's block in the locked page
};

// State of an enter/leave walk (see NodeWalkCursor).
struct IdWalkCursor {
    int32_t id;          // current position's node, 0 when the walk has ended
    uint16_t direction;  // 1 entering, 0 leaving
    uint16_t started;    // 0: the next step yields the cursor's own position first
};

// Called by IdTree_FreeSubtreeWith for each node once its children are gone
// and it is unlinked, before its block is freed.
typedef void (*IdTreeFreeFn)(IdTree *tree, int32_t id, void *argument);

// Returns 1, or 0 when the page table cannot be made.
[[nodiscard]] int IdTree_Init(IdTree *tree);

// A block with at least body_size bytes of body; returns its id and its
// address (valid until the next allocation) in *block_out (may be null),
// or 0, changing nothing, when it would not fit a page or no page can be
// made.
int32_t IdTree_AllocBlock(IdTree *tree, int32_t body_size, void **block_out);
void IdTree_FreeBlock(IdTree *tree, int32_t id);

// A lone node with a zero-filled body, or 0.
int32_t IdTree_NewNode(IdTree *tree, int32_t body_size);
// Link the node under parent after reference (0: as first child) or before
// reference (0: as last child); a node with a parent is unlinked first.
void IdTree_InsertAfter(IdTree *tree, int32_t parent, int32_t reference, int32_t node);
void IdTree_InsertBefore(IdTree *tree, int32_t parent, int32_t reference, int32_t node);
// Makes the node lone (its subtree stays with it); a parentless root
// clears tree->root.
void IdTree_Unlink(IdTree *tree, int32_t node);
int32_t IdTree_PrevSibling(IdTree *tree, int32_t node);  // 0 for a first child or a parentless node
int32_t IdTree_LastChild(IdTree *tree, int32_t node);    // 0 when it has no children
// Frees the node's children (each with its subtree, in order), then the
// node, unlinked first when it has a parent or is the root.
void IdTree_FreeSubtree(IdTree *tree, int32_t node);
void IdTree_FreeSubtreeWith(IdTree *tree, int32_t node, IdTreeFreeFn callback, void *argument);
// The links of node id; all zero for 0 or an id without a block.
IdTreeLinks IdTree_Links(IdTree *tree, int32_t id);
// Copies n bytes of the node's body out.
void IdTree_GetData(IdTree *tree, int32_t id, int32_t n, void *destination);
// Copies n bytes into the node's body.
void IdTree_SetData(IdTree *tree, int32_t id, int32_t n, const void *source);

// Cursor: Begin clears the cursor, puts it on id (0: the root) and locks
// its page; 0 when there is neither. Move returns the body address of id
// (null for 0), relocking only when the page changes. The caller unlocks
// with Heap_Unlock(cursor.page) when done (when the page is not null).
int IdTree_CursorBegin(IdTree *tree, int32_t id, IdTreeCursor *cursor);
void *IdTree_CursorMove(IdTree *tree, int32_t id, IdTreeCursor *cursor);

// The enter/leave walk of NodeHeap_WalkNext over ids.
int IdTree_WalkNext(IdWalkCursor *cursor, IdTree *tree, int32_t *id_out, int *direction_out);
