// child_extents.cpp: the kept extents of an element box's children.
//
// An extent tree over the children in order (extent_tree.h) answers in
// logarithmic time which children may meet a band of rows: those from the
// first whose range's bottom lies below the band's top to the last whose
// top lies above the band's bottom. A child measured again or appended
// updates one path of the tree; a table of slots finds a child's entry.
#include "engine/layout/child_extents.h"

#include <climits>
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/layout_geometry.h"

namespace {

// The whole range runs from the least coordinate to the greatest. The empty one swaps the ends, so
// its bottom is above no band's top and its top is below no band's bottom.
constexpr int32_t EVERYWHERE_TOP = INT32_MIN, EVERYWHERE_BOTTOM = INT32_MAX;
constexpr int32_t NOWHERE_TOP = INT32_MAX, NOWHERE_BOTTOM = INT32_MIN;

// Saturates instead of wrapping: 2147483600 + 100 becomes 2147483647, not a negative row.
int32_t clamp32(int64_t v) { return (int32_t)(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }

}  // namespace

// Only the element and line container cases go on to the sums at the end. The others set both rows
// themselves and return, leaving y, h and o unset.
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
        // The taller height counts: a border box of 100 with an extent_height of 140 gives 140.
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
    // A negative height would put the bottom above y. With y 50, h 100 and overflow of 10 above
    // and 20 below, the rows are [40, 170).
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
    // A capacity of 64 gives 128 slots and the mask 127. The mask reaches every slot only while
    // the capacity is a power of two.
    uint32_t mask = (uint32_t)(2 * x->tree.capacity - 1);
    uint32_t h = (uint32_t)(((uintptr_t)node >> 4) * 0x9E3779B97F4A7C15ull >> 32) & mask;
    // The probe wraps from the last slot to 0. It ends because entries fill at most half of the
    // slots, so an empty one is always met.
    while (x->slots[h] >= 0 && x->tree.nodes[x->slots[h]] != node)
        h = (h + 1) & mask;
    return (int32_t)h;
}

// The entry's node must already be in tree.nodes, since the hash is taken from it.
void add_slot(ChildExtents *x, int32_t i) { x->slots[slot_of(x, x->tree.nodes[i])] = i; }

// The entry of node, or -1.
int32_t entry_of(const ChildExtents *x, const LayoutNode *node) { return x->slots[slot_of(x, node)]; }

ExtentLeaf rows_of(LayoutNode *child)
{
    ExtentLeaf leaf = EXTENT_LEAF_EMPTY;
    ChildExtents_Rows(child, &leaf.top, &leaf.bottom);
    return leaf;
}

// Room for need entries (the first count kept); false out of memory.
bool reserve(ChildExtents *x, int64_t need)
{
    if (need <= x->tree.capacity)
        return true;
    if (!ExtentTree_Reserve(&x->tree, need, x->count))
        return false;
    // The table's size follows the tree's capacity, so growth needs a new table. The old one stays
    // until this allocation succeeds.
    auto *slots = (int32_t *)Heap_Alloc(2 * (int64_t)x->tree.capacity * (int64_t)sizeof(int32_t));
    if (!slots) {
        // Without its table the index cannot be kept: it is emptied.
        Heap_Free(x->slots);
        x->slots = nullptr;
        ExtentTree_Free(&x->tree);
        x->count = 0;
        x->valid = 0;
        return false;
    }
    // Bytes of 0xff make every slot -1, the empty mark.
    std::memset(slots, 0xff, (size_t)(2 * x->tree.capacity) * sizeof(int32_t));
    Heap_Free(x->slots);
    x->slots = slots;
    // The mask has changed with the capacity, so old slot positions no longer hold and each kept
    // entry is hashed again.
    for (int32_t i = 0; i < x->count; i++)
        add_slot(x, i);
    return true;
}

void drop(ChildExtents *x)
{
    // An invalid index is already empty, with no slot in use, so a second drop costs nothing.
    if (!x || !x->valid)
        return;
    // Leaves are cleared singly and the tree refilled once at the end, which saves updating a path
    // for each entry.
    for (int32_t i = 0; i < x->count; i++)
        ExtentTree_SetLeaf(&x->tree, i, EXTENT_LEAF_EMPTY);
    // An index built for a box without children can be valid and still have no table.
    if (x->slots)
        std::memset(x->slots, 0xff, (size_t)(2 * x->tree.capacity) * sizeof(int32_t));
    x->count = 0;
    x->valid = 0;
    ExtentTree_Refill(&x->tree);
}

// Does not unlink the index or clear its owner's pointer; callers see to both.
void free_index(ChildExtents *x)
{
    ExtentTree_Free(&x->tree);
    Heap_Free(x->slots);
    Heap_Free(x);
}

}  // namespace

int ChildExtents_Build(LayoutView *view, LayoutElementBox *box)
{
    ChildExtents *x = box->extents;
    if (!x) {
        x = (ChildExtents *)Heap_Alloc((int64_t)sizeof *x);
        if (!x)
            return 0;
        // Zeroing makes the new index invalid, with no entries and no capacity, and leaves prev
        // null as the head of the list needs.
        std::memset(x, 0, sizeof *x);
        x->owner = box;
        LayoutTree *tree = Layout_Tree(view);
        x->next = tree->child_extents;
        if (x->next)
            x->next->prev = x;
        tree->child_extents = x;
        box->extents = x;
    }
    // Must come before the reserve, which would otherwise carry the old entries over and hash them
    // into the new table.
    drop(x);
    int64_t count = 0;
    for (LayoutNode *c = Box_FirstChild(view, box); c; c = Box_Next(view, c))
        count++;
    if (!reserve(x, count))
        return 0;
    int32_t i = 0;
    for (LayoutNode *c = Box_FirstChild(view, box); c; c = Box_Next(view, c), i++) {
        x->tree.nodes[i] = c;
        add_slot(x, i);
        ExtentTree_SetLeaf(&x->tree, i, rows_of(c));
    }
    x->count = i;
    ExtentTree_Refill(&x->tree);
    // Set last, once nodes, slots and tree agree, because the other functions trust a valid index.
    x->valid = 1;
    return 1;
}

ChildExtents *ChildExtents_Of(LayoutView *view, LayoutElementBox *box)
{
    ChildExtents *x = box->extents;
    if (!x || !x->valid || x->count == 0)
        return nullptr;
    // Comparing the ends is cheap but shows only changes there. A change in the middle has to be
    // reported by layout.
    if (x->tree.nodes[0] != Box_FirstChild(view, box) || x->tree.nodes[x->count - 1] != Box_LastChild(view, box)) {
        drop(x);
        return nullptr;
    }
    return x;
}

// With children at rows [0, 100), [100, 200) and [200, 300), the band [150, 250) gives entries 1
// to 2. Entries inside the run may still miss the band, as extents need not be sorted.
void ChildExtents_Range(const ChildExtents *index, int64_t top, int64_t bottom, int32_t *first, int32_t *last)
{
    *first = ExtentTree_FirstBelow(&index->tree, index->count, clamp32(top));
    *last = ExtentTree_LastAbove(&index->tree, index->count, clamp32(bottom));
}

void ChildExtents_Noted(LayoutElementBox *box, LayoutNode *child)
{
    ChildExtents *x = box->extents;
    if (!x || !x->valid)
        return;
    // A child without an entry means the children changed unreported. Its place in the order is
    // unknown, so the index is dropped, not patched.
    int32_t i = entry_of(x, child);
    if (i >= 0)
        ExtentTree_Set(&x->tree, i, rows_of(child));
    else
        drop(x);
}

void ChildExtents_Appended(LayoutView *view, LayoutElementBox *box, LayoutNode *child)
{
    ChildExtents *x = box->extents;
    if (!x || !x->valid)
        return;
    LayoutNode *before = Box_Prev(view, child);
    // The child must be the new last one, directly after the last entry held. The count is tested
    // before nodes[count - 1] is read, and the reserve comes last so that nothing grows for a
    // rejected child.
    if (Box_Next(view, child) || !before || x->count == 0 || x->tree.nodes[x->count - 1] != before ||
        !reserve(x, (int64_t)x->count + 1)) {
        drop(x);
        return;
    }
    x->tree.nodes[x->count] = child;
    add_slot(x, x->count);
    ExtentTree_Set(&x->tree, x->count, rows_of(child));
    // Raised only after node, slot and rows are stored at the old count.
    x->count++;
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
    free_index(x);
}

void ChildExtents_FreeAll(LayoutTree *tree)
{
    for (ChildExtents *x = tree->child_extents; x;) {
        // Read before the index holding it is freed. No unlinking is needed, as the whole list
        // goes and its head is cleared below.
        ChildExtents *next = x->next;
        if (x->owner)
            x->owner->extents = nullptr;
        free_index(x);
        x = next;
    }
    tree->child_extents = nullptr;
}
