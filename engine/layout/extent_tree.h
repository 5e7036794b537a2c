// extent_tree.h: rows kept over a sequence of boxes, in order, so that the
// boxes meeting a band of rows are found in logarithmic time. The kept
// extents of a box's children (child_extents.h) and of a layer's floats
// and inline-blocks (entry_extents.h) are both built on it.
//
// Each leaf holds one entry's rows [top, bottom), and where the tree keeps
// corners, the far corner the entry gives the page's extent; each inner
// node holds the least top, the greatest bottom and the greatest corner of
// its two halves. Leaves past the entries in use are empty (EXTENT_LEAF_EMPTY),
// so that they meet no rows and give no corner.
//
// The arrays live in the engine heap; the owner frees them with
// ExtentTree_Free.
#pragma once

#include <climits>
#include <cstdint>

struct LayoutNode;

// One entry's extent: rows [top, bottom) and far corner (INT32_MIN: none).
struct ExtentLeaf {
    int32_t top, bottom, far_x, far_y;
};
constexpr ExtentLeaf EXTENT_LEAF_EMPTY = {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};

// Leaves a tree has at least once it holds any.
enum { EXTENT_TREE_MIN_LEAVES = 64 };

struct ExtentTree {
    int32_t capacity;            // leaves: a power of two, or 0
    int32_t corners;             // 1: far_x and far_y are kept
    LayoutNode **nodes;          // [capacity] the entries in order
    int32_t *tops;               // [2 * capacity] least top of each range (leaves at capacity + i)
    int32_t *bottoms;            // [2 * capacity] greatest bottom of each range
    int32_t *far_x, *far_y;      // [2 * capacity] greatest far corner of each range; null without corners
};

// Room for need leaves, the first count (entries and leaves) kept, the
// rest empty; false out of memory (the tree is then as it was).
bool ExtentTree_Reserve(ExtentTree *tree, int64_t need, int32_t count);
// Frees the arrays; the tree is left empty, its corners setting kept.
void ExtentTree_Free(ExtentTree *tree);

// Sets leaf i and the ranges above it.
void ExtentTree_Set(ExtentTree *tree, int32_t i, const ExtentLeaf &leaf);
// Sets leaf i alone; ExtentTree_Refill then fills every range above the
// leaves (for a tree set whole).
void ExtentTree_SetLeaf(ExtentTree *tree, int32_t i, const ExtentLeaf &leaf);
void ExtentTree_Refill(ExtentTree *tree);
// Leaf i as kept.
ExtentLeaf ExtentTree_Leaf(const ExtentTree *tree, int32_t i);

// Of the first count leaves: the first whose bottom lies below top (count
// when none does), and the last whose top lies above bottom (-1 when none).
int32_t ExtentTree_FirstBelow(const ExtentTree *tree, int32_t count, int32_t top);
int32_t ExtentTree_LastAbove(const ExtentTree *tree, int32_t count, int32_t bottom);
// Calls visit(context, i) in order for each leaf whose rows may meet
// [top, bottom), passing over the ranges that cannot.
void ExtentTree_Visit(const ExtentTree *tree, int32_t top, int32_t bottom, void (*visit)(void *context, int32_t i),
                      void *context);
