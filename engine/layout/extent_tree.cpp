// extent_tree.cpp: the tournament tree of rows and far corners.
//
// The tree is laid out as a heap: node 1 is the root, node p has children
// 2p and 2p + 1, and leaf i is node capacity + i. A changed leaf updates
// the one path above it; a search goes down one path, the visit down
// every range that may meet its rows.
#include "engine/layout/extent_tree.h"

#include "engine/base/handle_heap.h"

namespace {

// Keeps row ranges in heap-shaped arrays whose inner nodes summarise their leaves, so a band query
// can drop a whole subtree after one test. Growing builds a second tree, copies the leaves, fills
// the inner nodes and only then replaces the old one. The searches and the visit trust the inner
// nodes, so leaves written singly with ExtentTree_SetLeaf need an ExtentTree_Refill before the
// next query.
int32_t least(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t greatest(int32_t a, int32_t b) { return a > b ? a : b; }

void fill(ExtentTree *t, int32_t p)
{
    t->tops[p] = least(t->tops[2 * p], t->tops[2 * p + 1]);
    t->bottoms[p] = greatest(t->bottoms[2 * p], t->bottoms[2 * p + 1]);
    if (t->corners) {
        t->far_x[p] = greatest(t->far_x[2 * p], t->far_x[2 * p + 1]);
        t->far_y[p] = greatest(t->far_y[2 * p], t->far_y[2 * p + 1]);
    }
}

void visit_range(const ExtentTree *t, int32_t p, int32_t top, int32_t bottom, void (*visit)(void *, int32_t),
                 void *context)
{
    // Rows are half-open, so ranges that only touch the band are dropped. An inner node may pass
    // for nothing: leaves [0, 10) and [50, 60) combine to [0, 60), which meets [20, 30) though
    // neither leaf does, hence the same test again at each child.
    if (t->tops[p] >= bottom || t->bottoms[p] <= top)
        return;
    if (p >= t->capacity) {
        visit(context, p - t->capacity);
        return;
    }
    visit_range(t, 2 * p, top, bottom, visit, context);
    visit_range(t, 2 * p + 1, top, bottom, visit, context);
}

}  // namespace

bool ExtentTree_Reserve(ExtentTree *tree, int64_t need, int32_t count)
{
    if (need <= tree->capacity)
        return true;
    int64_t capacity = tree->capacity > 0 ? tree->capacity : EXTENT_TREE_MIN_LEAVES;
    // Doubling from a power of two keeps all leaves at one depth: 64 leaves with a need of 100
    // become 128.
    while (capacity < need)
        capacity *= 2;
    // Keeps node indices, which run up to 2 * capacity - 1, within int32_t.
    if (capacity > INT32_MAX / 4)
        return false;
    ExtentTree grown = {(int32_t)capacity, tree->corners, nullptr, nullptr, nullptr, nullptr, nullptr};
    int64_t cells = 2 * capacity * (int64_t)sizeof(int32_t);
    grown.nodes = (LayoutNode **)Heap_Alloc(capacity * (int64_t)sizeof(LayoutNode *));
    grown.tops = (int32_t *)Heap_Alloc(cells);
    grown.bottoms = (int32_t *)Heap_Alloc(cells);
    if (grown.corners) {
        grown.far_x = (int32_t *)Heap_Alloc(cells);
        grown.far_y = (int32_t *)Heap_Alloc(cells);
    }
    if (!grown.nodes || !grown.tops || !grown.bottoms || (grown.corners && (!grown.far_x || !grown.far_y))) {
        ExtentTree_Free(&grown);
        return false;
    }
    // Every leaf is written, since the refill reads them all; nodes past count stay unset.
    for (int32_t i = 0; i < (int32_t)capacity; i++) {
        ExtentTree_SetLeaf(&grown, i, i < count ? ExtentTree_Leaf(tree, i) : EXTENT_LEAF_EMPTY);
        if (i < count)
            grown.nodes[i] = tree->nodes[i];
    }
    ExtentTree_Refill(&grown);
    ExtentTree_Free(tree);
    *tree = grown;
    return true;
}

void ExtentTree_Free(ExtentTree *tree)
{
    Heap_Free(tree->nodes);
    Heap_Free(tree->tops);
    Heap_Free(tree->bottoms);
    Heap_Free(tree->far_x);
    Heap_Free(tree->far_y);
    *tree = ExtentTree{0, tree->corners, nullptr, nullptr, nullptr, nullptr, nullptr};
}

void ExtentTree_SetLeaf(ExtentTree *tree, int32_t i, const ExtentLeaf &leaf)
{
    int32_t p = tree->capacity + i;
    tree->tops[p] = leaf.top;
    tree->bottoms[p] = leaf.bottom;
    if (tree->corners) {
        tree->far_x[p] = leaf.far_x;
        tree->far_y[p] = leaf.far_y;
    }
}

void ExtentTree_Set(ExtentTree *tree, int32_t i, const ExtentLeaf &leaf)
{
    ExtentTree_SetLeaf(tree, i, leaf);
    // With capacity 4, leaf 2 is node 6, so nodes 3 and 1 are refilled, children before parents.
    for (int32_t p = (tree->capacity + i) / 2; p >= 1; p /= 2)
        fill(tree, p);
}

void ExtentTree_Refill(ExtentTree *tree)
{
    // Descending order finishes both children before their parent reads them.
    for (int32_t p = tree->capacity - 1; p >= 1; p--)
        fill(tree, p);
}

ExtentLeaf ExtentTree_Leaf(const ExtentTree *tree, int32_t i)
{
    int32_t p = tree->capacity + i;
    if (!tree->corners)
        return ExtentLeaf{tree->tops[p], tree->bottoms[p], INT32_MIN, INT32_MIN};
    return ExtentLeaf{tree->tops[p], tree->bottoms[p], tree->far_x[p], tree->far_y[p]};
}

int32_t ExtentTree_FirstBelow(const ExtentTree *tree, int32_t count, int32_t top)
{
    // count is compared only with zero, so leaves from count on must be empty, or one of them
    // could be returned.
    if (count == 0 || tree->bottoms[1] <= top)
        return count;
    int32_t p = 1;
    // Node p always has a bottom past top, so if the left half has none the right must. With
    // bottoms 10, 30, 20, 40 and top 25, the path is 1, 2, 5: leaf 1.
    while (p < tree->capacity)
        p = tree->bottoms[2 * p] > top ? 2 * p : 2 * p + 1;
    return p - tree->capacity;
}

int32_t ExtentTree_LastAbove(const ExtentTree *tree, int32_t count, int32_t bottom)
{
    if (count == 0 || tree->tops[1] >= bottom)
        return -1;
    int32_t p = 1;
    // Mirrors the search above, trying the right half first to find the last leaf.
    while (p < tree->capacity)
        p = tree->tops[2 * p + 1] < bottom ? 2 * p + 1 : 2 * p;
    return p - tree->capacity;
}

void ExtentTree_Visit(const ExtentTree *tree, int32_t top, int32_t bottom, void (*visit)(void *context, int32_t i),
                      void *context)
{
    // An empty band such as [5, 5) would otherwise pass the range test against [0, 10).
    if (tree->capacity > 0 && top < bottom)
        visit_range(tree, 1, top, bottom, visit, context);
}
