// child_extents.cpp: the kept extents of an element box's children.
//
// Two tournament trees over the children in order, one of least tops and
// one of greatest bottoms, answer in logarithmic time which children may
// meet a band of rows: those from the first whose range's bottom lies
// below the band's top to the last whose top lies above the band's bottom.
// A child measured again or appended updates one path of each tree.
#include "engine/layout/child_extents.h"

#include <climits>
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/layout_geometry.h"

namespace {

constexpr int32_t EVERYWHERE_TOP = INT32_MIN, EVERYWHERE_BOTTOM = INT32_MAX;
constexpr int32_t NOWHERE_TOP = INT32_MAX, NOWHERE_BOTTOM = INT32_MIN;

int32_t clamp32(int64_t v) { return (int32_t)(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }

}  // namespace

void ChildExtents_Rows(LayoutNode *child, int32_t *top, int32_t *bottom)
{
    int32_t o[OVERFLOW_SIDES];
    int64_t y, h;
    switch (Box_Kind(child)) {
    case BOX_KIND_ELEMENT: {
        auto *e = (LayoutElementBox *)child;
        if (e->flags & ELEMENT_RELATIVE) {
            *top = EVERYWHERE_TOP, *bottom = EVERYWHERE_BOTTOM;
            return;
        }
        BoxRect r;
        Box_GetRect(child, &r);
        Box_Overflow(e->overflow, o);
        y = r.y;
        h = r.height > e->box.extent_height ? r.height : e->box.extent_height;
        break;
    }
    case BOX_KIND_LINE_CONTAINER: {
        auto *c = (LayoutLineContainer *)child;
        Box_Overflow(c->overflow, o);
        y = c->y, h = c->height;
        break;
    }
    case BOX_KIND_BLOCK_FLOW:
        if (!(((LayoutBlockFlow *)child)->mode & FLOW_TOP_LAYER)) {
            *top = NOWHERE_TOP, *bottom = NOWHERE_BOTTOM;   // another layer paints it
            return;
        }
        *top = EVERYWHERE_TOP, *bottom = EVERYWHERE_BOTTOM;
        return;
    default:
        *top = EVERYWHERE_TOP, *bottom = EVERYWHERE_BOTTOM;
        return;
    }
    if (h < 0)
        h = 0;
    *top = clamp32(y - (o[OVERFLOW_TOP] > 0 ? o[OVERFLOW_TOP] : 0));
    *bottom = clamp32(y + h + (o[OVERFLOW_BOTTOM] > 0 ? o[OVERFLOW_BOTTOM] : 0));
}

namespace {

// The slot of node in the table of entry numbers (2 x capacity slots, open
// addressing): where it is, or the empty slot where it would go.
int32_t slot_of(const ChildExtents *x, const LayoutNode *node)
{
    uint32_t mask = (uint32_t)(2 * x->capacity - 1);
    uint32_t h = (uint32_t)(((uintptr_t)node >> 4) * 0x9E3779B97F4A7C15ull >> 32) & mask;
    while (x->slots[h] >= 0 && x->nodes[x->slots[h]] != node)
        h = (h + 1) & mask;
    return (int32_t)h;
}

void add_slot(ChildExtents *x, int32_t i) { x->slots[slot_of(x, x->nodes[i])] = i; }

// The entry of node, or -1.
int32_t entry_of(const ChildExtents *x, const LayoutNode *node) { return x->slots[slot_of(x, node)]; }

int32_t least(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t greatest(int32_t a, int32_t b) { return a > b ? a : b; }

// Measures entry i again and updates the paths above it.
void measure(ChildExtents *x, int32_t i)
{
    int32_t p = x->capacity + i;
    ChildExtents_Rows(x->nodes[i], &x->tops[p], &x->bottoms[p]);
    for (p /= 2; p >= 1; p /= 2) {
        x->tops[p] = least(x->tops[2 * p], x->tops[2 * p + 1]);
        x->bottoms[p] = greatest(x->bottoms[2 * p], x->bottoms[2 * p + 1]);
    }
}

// Fills every inner node from the leaves.
void rebuild_inner(ChildExtents *x)
{
    for (int32_t p = x->capacity - 1; p >= 1; p--) {
        x->tops[p] = least(x->tops[2 * p], x->tops[2 * p + 1]);
        x->bottoms[p] = greatest(x->bottoms[2 * p], x->bottoms[2 * p + 1]);
    }
}

// Room for need entries (the first count kept); false out of memory.
bool reserve(ChildExtents *x, int64_t need)
{
    if (need <= x->capacity)
        return true;
    int64_t capacity = x->capacity > 0 ? x->capacity : CHILD_EXTENTS_MIN_CHILDREN;
    while (capacity < need)
        capacity *= 2;
    if (capacity > INT32_MAX / 4)
        return false;
    auto *nodes = (LayoutNode **)Heap_Alloc(capacity * (int64_t)sizeof(LayoutNode *));
    auto *tops = (int32_t *)Heap_Alloc(2 * capacity * (int64_t)sizeof(int32_t));
    auto *bottoms = (int32_t *)Heap_Alloc(2 * capacity * (int64_t)sizeof(int32_t));
    auto *slots = (int32_t *)Heap_Alloc(2 * capacity * (int64_t)sizeof(int32_t));
    if (!nodes || !tops || !bottoms || !slots) {
        Heap_Free(nodes);
        Heap_Free(tops);
        Heap_Free(bottoms);
        Heap_Free(slots);
        return false;
    }
    std::memset(slots, 0xff, (size_t)(2 * capacity) * sizeof(int32_t));
    for (int64_t i = 0; i < capacity; i++) {
        tops[capacity + i] = NOWHERE_TOP;
        bottoms[capacity + i] = NOWHERE_BOTTOM;
    }
    for (int32_t i = 0; i < x->count; i++) {
        nodes[i] = x->nodes[i];
        tops[capacity + i] = x->tops[x->capacity + i];
        bottoms[capacity + i] = x->bottoms[x->capacity + i];
    }
    Heap_Free(x->nodes);
    Heap_Free(x->tops);
    Heap_Free(x->bottoms);
    Heap_Free(x->slots);
    x->nodes = nodes, x->tops = tops, x->bottoms = bottoms, x->slots = slots;
    x->capacity = (int32_t)capacity;
    for (int32_t i = 0; i < x->count; i++)
        add_slot(x, i);
    rebuild_inner(x);
    return true;
}

void drop(ChildExtents *x)
{
    if (!x || !x->valid)
        return;
    for (int32_t i = 0; i < x->count; i++) {
        x->tops[x->capacity + i] = NOWHERE_TOP;
        x->bottoms[x->capacity + i] = NOWHERE_BOTTOM;
    }
    if (x->slots)
        std::memset(x->slots, 0xff, (size_t)(2 * x->capacity) * sizeof(int32_t));
    x->count = 0;
    x->valid = 0;
    rebuild_inner(x);
}

// The first entry whose bottom lies below top, or count.
int32_t first_below(const ChildExtents *x, int32_t top)
{
    if (x->count == 0 || x->bottoms[1] <= top)
        return x->count;
    int32_t p = 1;
    while (p < x->capacity)
        p = x->bottoms[2 * p] > top ? 2 * p : 2 * p + 1;
    return p - x->capacity;
}

// The last entry whose top lies above bottom, or -1.
int32_t last_above(const ChildExtents *x, int32_t bottom)
{
    if (x->count == 0 || x->tops[1] >= bottom)
        return -1;
    int32_t p = 1;
    while (p < x->capacity)
        p = x->tops[2 * p + 1] < bottom ? 2 * p + 1 : 2 * p;
    return p - x->capacity;
}

}  // namespace

int ChildExtents_Build(LayoutView *view, LayoutElementBox *box)
{
    ChildExtents *x = box->extents;
    if (!x) {
        x = (ChildExtents *)Heap_Alloc((int64_t)sizeof *x);
        if (!x)
            return 0;
        std::memset(x, 0, sizeof *x);
        x->owner = box;
        LayoutTree *tree = Layout_Tree(view);
        x->next = tree->child_extents;
        if (x->next)
            x->next->prev = x;
        tree->child_extents = x;
        box->extents = x;
    }
    drop(x);
    int64_t count = 0;
    for (LayoutNode *c = Box_FirstChild(view, box); c; c = Box_Next(view, c))
        count++;
    if (!reserve(x, count))
        return 0;
    int32_t i = 0;
    for (LayoutNode *c = Box_FirstChild(view, box); c; c = Box_Next(view, c), i++) {
        x->nodes[i] = c;
        add_slot(x, i);
        ChildExtents_Rows(c, &x->tops[x->capacity + i], &x->bottoms[x->capacity + i]);
    }
    x->count = i;
    rebuild_inner(x);
    x->valid = 1;
    return 1;
}

ChildExtents *ChildExtents_Of(LayoutView *view, LayoutElementBox *box)
{
    ChildExtents *x = box->extents;
    if (!x || !x->valid || x->count == 0)
        return nullptr;
    if (x->nodes[0] != Box_FirstChild(view, box) || x->nodes[x->count - 1] != Box_LastChild(view, box)) {
        drop(x);
        return nullptr;
    }
    return x;
}

void ChildExtents_Range(const ChildExtents *index, int64_t top, int64_t bottom, int32_t *first, int32_t *last)
{
    *first = first_below(index, clamp32(top));
    *last = last_above(index, clamp32(bottom));
}

void ChildExtents_Noted(LayoutElementBox *box, LayoutNode *child)
{
    ChildExtents *x = box->extents;
    if (!x || !x->valid)
        return;
    int32_t i = entry_of(x, child);
    if (i >= 0)
        measure(x, i);
    else
        drop(x);
}

void ChildExtents_Appended(LayoutView *view, LayoutElementBox *box, LayoutNode *child)
{
    ChildExtents *x = box->extents;
    if (!x || !x->valid)
        return;
    LayoutNode *before = Box_Prev(view, child);
    if (Box_Next(view, child) || !before || x->count == 0 || x->nodes[x->count - 1] != before ||
        !reserve(x, (int64_t)x->count + 1)) {
        drop(x);
        return;
    }
    x->nodes[x->count] = child;
    add_slot(x, x->count);
    measure(x, x->count++);
}

void ChildExtents_Drop(LayoutElementBox *box) { drop(box->extents); }

void ChildExtents_Free(LayoutView *view, LayoutElementBox *box)
{
    ChildExtents *x = box->extents;
    if (!x)
        return;
    box->extents = nullptr;
    LayoutTree *tree = Layout_Tree(view);
    if (x->prev)
        x->prev->next = x->next;
    else if (tree && tree->child_extents == x)
        tree->child_extents = x->next;
    if (x->next)
        x->next->prev = x->prev;
    Heap_Free(x->nodes);
    Heap_Free(x->tops);
    Heap_Free(x->bottoms);
    Heap_Free(x->slots);
    Heap_Free(x);
}

void ChildExtents_FreeAll(LayoutTree *tree)
{
    for (ChildExtents *x = tree->child_extents; x;) {
        ChildExtents *next = x->next;
        if (x->owner)
            x->owner->extents = nullptr;
        Heap_Free(x->nodes);
        Heap_Free(x->tops);
        Heap_Free(x->bottoms);
        Heap_Free(x->slots);
        Heap_Free(x);
        x = next;
    }
    tree->child_extents = nullptr;
}
