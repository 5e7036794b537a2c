// node_heap.h: trees of variable-size nodes in pinned pages.
//
// A NodeHeap carves 4096-byte pages that stay locked for good into blocks
// of varying size, so that its nodes are plain pointers that never move.
// A block is a header area followed by the body; the header area holds the
// caller's header (a NodeHeader for tree nodes) and, in its last two bytes,
// the block size. Nodes are named by their body pointers.
//
// A node heap is released by its owner: PinnedPageTable_FreeAll on `pages`,
// then Heap_Free of `pages.handles` and `pages.pointers`.
#pragma once

#include <cstdint>

#include "handle_heap.h"

// Blocks start and grow in steps of one pointer, so that the pointers of a
// NodeHeader and of bodies stay aligned: 8 bytes here, 4 on a 32-bit
// machine. The page's own header takes the first step.
constexpr int NODE_GRANULE = (int)sizeof(void *);
constexpr int NODE_PAGE_ROOM = (int)HEAP_PAGE_SIZE - NODE_GRANULE;  // largest block (4088 here)
// Page offsets are 32-bit signed (index x page size): a heap has at most
// this many pages (2 GB), and a node past them is out of memory.
constexpr int32_t NODE_HEAP_MAX_PAGES = INT32_MAX / HEAP_PAGE_SIZE + 1;
constexpr int NODE_CHAIN_END = 4100;                                // "next" of the last free block

// Links of a tree node, at the start of its header area (body - header_size).
// Children form a list that is circular through `prev` only.
struct NodeHeader {
    void *prev;         // previous sibling; the first child's is the last child; a lone node's is itself
    void *next;         // next sibling; null for the last child
    void *parent;       // null: no parent
    void *first_child;  // null: no children
};

// One heap of nodes. Made by NodeHeap_Init; the owner sets and clears
// `root` and releases the pages (see above).
struct NodeHeap {
    PinnedPageTable pages;   // the heap's pages, locked for good
    int32_t block_count;     // blocks allocated
    int16_t header_size;     // header area: caller's header rounded up to NODE_GRANULE, plus NODE_GRANULE
    int32_t hint_page;       // page index tried first for room
    int32_t highest_offset;  // page index x 4096 of the highest page made
    void *root;              // the root node, null: none (kept by the owner)
    // The room tree, in pages.extra: for room_leaves (a power of two, 0
    // before the first page) page indexes, a bound on the largest free
    // block of each page (0: none, or no page; made exact when a search
    // finds it too high) and above them the larger of each pair, so that
    // the lowest page with room for a block is found in log steps.
    int32_t room_leaves;
    // The lowest page index without a page (at most one past the highest).
    int32_t first_missing;
    // A number no heap held before, new whenever a node leaves its parent
    // (or stops being the root), a node with children is linked, or the
    // pages are forgotten: while it stays, every node whose parent is the
    // same as before has the same ancestors as before, so figures kept about
    // a node's ancestors hold while the node's parent and this number do.
    uint64_t shape_epoch;
};

// State of an enter/leave walk in document order.
struct NodeWalkCursor {
    void *node;          // the current position's node; null when the walk has ended
    uint16_t direction;  // 1 entering, 0 leaving
    uint16_t started;    // 0: the next step yields the cursor's own position first
};

// NodeHeap_Find's test: (node, direction 1 entering / 0 leaving, the same
// node again, context). Returns 1 to stop with the node, 2 to skip the
// node's children, anything else to go on.
typedef int (*NodeHeapPredicate)(void *node, int direction, void *node_again, void *context);

// Fault injection for tests: while positive, each NodeHeap_AllocRaw counts
// it down, and the one that brings it to 0 fails (then 0: off).
extern int64_t NodeHeapFailCountdown;

// Life cycle. Returns 1, or 0 when the page tables cannot be made.
[[nodiscard]] int NodeHeap_Init(NodeHeap *heap, int32_t header_size);

// Raw blocks. AllocRaw returns the body (at least body_size bytes after the
// header area) and writes the block's start to *block_out (may be null), or
// returns null, changing nothing, when the block would not fit a page or no
// page can be made. FreeRaw takes the body pointer; freeing twice, or an
// address of another heap, is not allowed.
void *NodeHeap_AllocRaw(NodeHeap *heap, int32_t body_size, void **block_out);
// After the owner gave back every page (PinnedPageTable_FreeAll): the heap
// as it was after NodeHeap_Init, its page tables kept.
void NodeHeap_ForgetPages(NodeHeap *heap);
void NodeHeap_FreeRaw(NodeHeap *heap, void *body);
// Page index x 4096 + address mod 4096 for the page that holds the address,
// its base to *page_out (may be null); 0 when no page of the heap holds it.
uint32_t NodeHeap_FindPage(const NodeHeap *heap, const void *address, char **page_out);

// Tree operations (the heap's header size must hold a NodeHeader).
// NewNode: a lone node with a zero-filled body, or null.
void *NodeHeap_NewNode(NodeHeap *heap, int32_t body_size);
NodeHeader *NodeHeap_Header(const NodeHeap *heap, void *node);
// Link the node under parent after reference (null: as first child) or
// before reference (null: as last child); a node with a parent is
// unlinked first.
void NodeHeap_InsertAfter(NodeHeap *heap, void *parent, void *reference, void *node);
void NodeHeap_InsertBefore(NodeHeap *heap, void *parent, void *reference, void *node);
// Makes the node lone (its subtree stays with it); a parentless root
// clears heap->root.
void NodeHeap_Unlink(NodeHeap *heap, void *node);
void *NodeHeap_PrevSibling(const NodeHeap *heap, void *node);  // null for a first child or a parentless node
// The links of node's children: each child's parent is node, each `prev`
// the sibling before, the first child's `prev` the last child, and the
// list ends before *budget runs out (each child takes one from it). Null
// when they hold; else the broken rule, with the node it names in *where.
// For the consistency checks of the trees built on the heap.
const char *NodeHeap_CheckChildren(const NodeHeap *heap, void *node, int64_t *budget, void **where);
// Frees the node's children (each with its subtree, in order), then
// unlinks the node when it has a parent or is the root, and frees it.
void NodeHeap_FreeSubtree(NodeHeap *heap, void *node);

// Search. Mode 3 tests start (null: the root) and its ancestors, stopping
// before heap->root. Other modes walk start's subtree in document order:
// mode 1 tests each node on entering, other modes on entering and leaving.
// Returns 1 with the node in *found_out, else 0 with null there.
int NodeHeap_Find(NodeHeap *heap, int mode, void *start, NodeHeapPredicate predicate,
                  void *context, void **found_out);
// Walks the deeper of a and b up until both lie at the same depth.
void NodeHeap_AlignDepth(const NodeHeap *heap, void *a, void *b, void **a_out, void **b_out);
// Order of two positions (node, offset); a non-zero offset is the position
// on entering the node (before its subtree), 0 the one on leaving it.
// Returns 0 a before b, 1 a after b, 2 same position, 3 not comparable
// (a node missing, or the nodes lie in different trees).
int NodeHeap_ComparePosition(const NodeHeap *heap, void *a, int32_t offset_a, void *b,
                             int32_t offset_b);

// Enter/leave walk. StartCursor puts the cursor on node (null: the root),
// entering it and not yet started, and returns 1, or 0 when there is none;
// a caller that starts elsewhere sets direction and started. Each step writes the new position to *node_out and
// *direction_out and returns the depth change: +1 down, 0 same level, -1
// up. The first step (started 0) yields the cursor's own position with 0.
// Past the top of the tree the walk yields a null node. Setting direction
// to 0 on an entered position makes the next step skip its children.
//
//   NodeWalkCursor c; NodeHeap_StartCursor(heap, start, &c);
//   do { NodeHeap_WalkNext(&c, heap, &n, &d); ... } while (!(n == start && d == 0));
int NodeHeap_StartCursor(const NodeHeap *heap, void *node, NodeWalkCursor *cursor);
int NodeHeap_WalkNext(NodeWalkCursor *cursor, const NodeHeap *heap, void **node_out, int *direction_out);
// The node after `at` in document order below root (root itself not
// counted), or null past root's last.
void *NodeHeap_NextBelow(const NodeHeap *heap, void *at, void *root);
// The same walk in reverse document order: a node is met entering at its
// end, then its children last first, then leaving at its start.
int NodeHeap_WalkPrev(NodeWalkCursor *cursor, const NodeHeap *heap, void **node_out, int *direction_out);

// Block pages, shared with IdTree. A page starts with {i16 free blocks,
// u16 offset of the first free block}; free blocks {u16 size, u16 next}
// are chained in ascending order, NODE_CHAIN_END ends the chain.
void NodeHeap_PageInit(char *page);
// First fit for need bytes (split off the tail of a larger free block);
// writes the block size into the last two bytes of its header area and
// returns the block's offset, or 0 when the page has no room.
int NodeHeap_PageTake(char *page, int need, int header_size);
// Returns a block to the page's chain, merging with its neighbours.
// Returns 1 when the page is then empty.
int NodeHeap_PageGive(char *page, int offset, int size);
// Whole-page consistency check for asserts and tests: 1 when the chain is
// ordered, in bounds, not adjacent and agrees with the free count.
int NodeHeap_PageCheck(const char *page);
