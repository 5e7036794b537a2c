// entry_extents.cpp: the kept rows and far corners of a layer's floats and
// inline-blocks.
//
// An extent tree with corners over the prefix in run order (extent_tree.h),
// as child_extents.cpp keeps one for a box's children: least tops and
// greatest bottoms find the entries that may meet a band of rows by
// descending only into ranges that may, and greatest far corners give the
// prefix's share of the page's extent at the root. Entries are measured once, when the layout of
// their line container has finished (it lies wholly before the layer's
// restart point, or the layer is clean); a rewind cuts them again from the
// end, where layout will place them anew.
#include "engine/layout/entry_extents.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/node_heap.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/child_extents.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/reflow.h"

namespace {

constexpr int32_t EVERYWHERE_BOTTOM = INT32_MAX;
constexpr int32_t NO_CORNER = INT32_MIN;
// Levels an entry's placeholder may lie below its line container.
constexpr int PLACEHOLDER_DEPTH_LIMIT = 64;
// Layer flags that say the layer waits for layout.
constexpr uint32_t LAYER_WAITING =
    (uint32_t)LAYER_NEEDS_LAYOUT | (uint32_t)LAYER_DIRTY_FROM_HEIGHT | (uint32_t)LAYER_RELAYOUT_ALL;

int32_t clamp32(int64_t v) { return (int32_t)(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }

// The block flow of a float or inline-block entry, or null.
LayoutBlockFlow *entry_flow(LayoutNode *entry)
{
    auto *flow = (LayoutBlockFlow *)((LayoutLayer *)entry)->box;
    if (!flow || Box_Kind(flow) != BOX_KIND_BLOCK_FLOW)
        return nullptr;
    uint32_t low = flow->mode & FLOW_MODE_LOW;
    return low == FLOW_FLOAT || low == FLOW_INLINE_BLOCK ? flow : nullptr;
}

// The line container that holds the entry's placeholder, or null.
LayoutNode *anchor_of(LayoutView *view, LayoutNode *entry)
{
    LayoutBlockFlow *flow = entry_flow(entry);
    LayoutNode *n = flow ? flow->placeholder : nullptr;
    for (int depth = 0; n && depth < PLACEHOLDER_DEPTH_LIMIT; depth++, n = Box_Parent(view, n))
        if (Box_Kind(n) == BOX_KIND_LINE_CONTAINER)
            return n;
    return nullptr;
}

// True when the whole of line container lines comes before the point
// (node, direction) of the tree walk.
bool wholly_before(LayoutView *view, LayoutNode *lines, LayoutNode *node, int32_t direction)
{
    return NodeHeap_ComparePosition(Layout_Heap(view), lines, 0, node, direction) == 0;
}

// Measures entry: its document rows and far corner, or everywhere.
ExtentLeaf measure_entry(LayoutView *view, LayoutNode *entry)
{
    ExtentLeaf m = {ENTRY_EXTENTS_EVERYWHERE, EVERYWHERE_BOTTOM, NO_CORNER, NO_CORNER};
    LayoutBlockFlow *flow = entry_flow(entry);
    if (!flow)
        return m;
    for (LayoutNode *c = Box_FirstChild(view, entry); c; c = Box_Next(view, c))
        if (c != &flow->node)
            return m;   // layers of its own, measured by their own walks
    LayoutNode *block = Box_FirstChild(view, flow);
    if (!block || Box_Kind(block) != BOX_KIND_ELEMENT || Box_Next(view, block))
        return m;
    int32_t top, bottom;
    ChildExtents_Rows(block, &top, &bottom);
    if (top == INT32_MIN)
        return m;   // relatively placed
    int32_t dx = 0, dy = 0;
    if (Layout_BoxDocumentPosition(view, &flow->node, &dx, &dy) != 0)
        return m;   // fixed, scrolling or clipped: not kept
    BoxRect r;
    Box_GetRect(block, &r);
    int32_t o[OVERFLOW_SIDES] = {0, 0, 0, 0};
    Box_Overflow(((LayoutElementBox *)block)->overflow, o);
    // The far corner as the extent walk takes it from the entry.
    int32_t px = clamp32((int64_t)r.width + o[OVERFLOW_RIGHT]);
    int32_t py = clamp32((int64_t)r.height + o[OVERFLOW_BOTTOM]);
    if (Layout_BoxDocumentPosition(view, block, &px, &py) != 0)
        return m;
    m.top = clamp32((int64_t)dy + top);
    m.bottom = clamp32((int64_t)dy + bottom);
    m.far_x = px;
    m.far_y = py;
    return m;
}

// Sets leaf i and the paths above it.
void set_leaf(EntryExtents *x, int32_t i, const ExtentLeaf &m)
{
    x->everywhere += (m.top == ENTRY_EXTENTS_EVERYWHERE) - (ExtentTree_Leaf(&x->tree, i).top == ENTRY_EXTENTS_EVERYWHERE);
    ExtentTree_Set(&x->tree, i, m);
}

// Cuts the prefix to its first count entries.
void cut(EntryExtents *x, int32_t count)
{
    while (x->count > count)
        set_leaf(x, --x->count, EXTENT_LEAF_EMPTY);
}

// The number of entries from candidates[0] on (n of them, in run order)
// whose line containers layout has finished with for good.
int32_t finished(LayoutView *view, LayoutLayer *layer, LayoutNode **candidates, int32_t n)
{
    int32_t usable = 0;
    while (usable < n && anchor_of(view, candidates[usable]))
        usable++;
    // A layer that waits for layout with a restart point (new content
    // came while its walk was under way) has what lies before that point
    // laid out: a change there makes layout rewind to it, and the rewind
    // cuts the entries it reaches. Without a restart point nothing says
    // where the change lies.
    LayoutNode *restart = layer->walk.restart;
    if (!restart)
        return (layer->flags & LAYER_WAITING) ? 0 : usable;
    LayoutNode *at = layer->walk.restart_at.node ? (LayoutNode *)layer->walk.restart_at.node : restart;
    int32_t direction = layer->walk.restart_at.node ? layer->walk.restart_at.direction : 1;
    // Line containers come in document order: the finished ones are a
    // prefix, found by halving.
    int32_t low = 0, high = usable;
    while (low < high) {
        int32_t mid = low + (high - low) / 2;
        if (wholly_before(view, anchor_of(view, candidates[mid]), at, direction))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// Cuts the entries whose line container is not wholly before node
// (entering it). Line containers come in document order, so the entries
// kept are a prefix. A comparison steps over the siblings between the two
// nodes, so the search goes back from the end in doubling steps and then
// halves: its work grows with the entries cut, not with their square.
void cut_from(LayoutView *view, EntryExtents *x, LayoutNode *node)
{
    auto before = [&](int32_t i) {
        LayoutNode *lines = anchor_of(view, x->tree.nodes[i]);
        return lines && wholly_before(view, lines, node, 1);
    };
    int32_t low = 0, high = x->count;   // the entries before low stay, those from high on go
    for (int64_t step = 1; low < high; step *= 2) {
        int32_t probe = (int32_t)std::max<int64_t>(low, high - step);
        if (before(probe)) {
            low = probe + 1;
            break;
        }
        high = probe;
    }
    while (low < high) {
        int32_t mid = low + (high - low) / 2;
        if (before(mid))
            low = mid + 1;
        else
            high = mid;
    }
    cut(x, low);
}

void unlist(LayoutTree *tree, EntryExtents *x)
{
    if (x->prev)
        x->prev->next = x->next;
    else if (tree && tree->entry_extents == x)
        tree->entry_extents = x->next;
    if (x->next)
        x->next->prev = x->prev;
}

}  // namespace

bool EntryExtents_InRun(LayoutNode *node)
{
    return node && Box_Kind(node) == BOX_KIND_FLOAT_ENTRY && ((LayoutLayer *)node)->z_mode == Z_MODE_NOT_POSITIONED;
}

EntryExtents *EntryExtents_Update(LayoutView *view, LayoutLayer *layer, LayoutNode *first)
{
    if (Box_Kind(layer) != BOX_KIND_LAYER || !EntryExtents_InRun(first))
        return nullptr;
    EntryExtents *x = layer->extents;
    if (!x) {
        x = (EntryExtents *)Heap_Alloc((int64_t)sizeof *x);
        if (!x)
            return nullptr;
        std::memset(x, 0, sizeof *x);
        x->owner = layer;
        x->tree.corners = 1;
        LayoutTree *tree = Layout_Tree(view);
        x->next = tree->entry_extents;
        if (x->next)
            x->next->prev = x;
        tree->entry_extents = x;
        layer->extents = x;
    }
    LayoutNode **nodes = x->tree.nodes;
    if (x->count > 0 && (nodes[0] != first || Box_Parent(view, nodes[x->count - 1]) != &layer->node))
        cut(x, 0);
    // The entries after the prefix, gathered past its end.
    LayoutNode *after = x->count ? Box_Next(view, nodes[x->count - 1]) : first;
    int64_t n = 0;
    for (LayoutNode *c = after; EntryExtents_InRun(c); c = Box_Next(view, c))
        n++;
    if (!ExtentTree_Reserve(&x->tree, (int64_t)x->count + n, x->count))
        return nullptr;
    nodes = x->tree.nodes;
    n = 0;
    for (LayoutNode *c = after; EntryExtents_InRun(c); c = Box_Next(view, c))
        nodes[x->count + n++] = c;
    // Nothing is final while a walk is under way.
    int32_t take = Layout_Tree(view)->current_layer ? 0 : finished(view, layer, nodes + x->count, (int32_t)n);
    for (int32_t i = 0; i < take; i++, x->count++)
        set_leaf(x, x->count, measure_entry(view, nodes[x->count]));
    return x;
}

void EntryExtents_Visit(const EntryExtents *index, int64_t top, int64_t bottom,
                        void (*visit)(void *context, LayoutNode *entry), void *context)
{
    struct Entries {
        const EntryExtents *index;
        void (*visit)(void *context, LayoutNode *entry);
        void *context;
    } entries = {index, visit, context};
    if (index->count > 0)
        ExtentTree_Visit(&index->tree, clamp32(top), clamp32(bottom),
                         [](void *context, int32_t i) {
                             auto *e = (Entries *)context;
                             e->visit(e->context, e->index->tree.nodes[i]);
                         },
                         &entries);
}

bool EntryExtents_Far(const EntryExtents *index, int32_t *x, int32_t *y)
{
    if (index->count == 0 || index->tree.far_x[1] == NO_CORNER)
        return false;
    *x = index->tree.far_x[1];
    *y = index->tree.far_y[1];
    return true;
}

LayoutNode *EntryExtents_After(LayoutView *view, const EntryExtents *index)
{
    return index->count ? Box_Next(view, index->tree.nodes[index->count - 1]) : nullptr;
}

void EntryExtents_Rewind(LayoutView *view, LayoutNode *node)
{
    LayoutTree *tree = Layout_Tree(view);
    for (EntryExtents *x = tree ? tree->entry_extents : nullptr; x && node; x = x->next)
        cut_from(view, x, node);
}

void EntryExtents_Inserted(LayoutView *view, LayoutLayer *parent, LayoutNode *node)
{
    if (Box_Kind(parent) == BOX_KIND_LAYER) {
        // An entry appended after the run (or anything after it) leaves
        // the prefix as it is.
        if (parent->extents && EntryExtents_InRun(Box_Next(view, node)))
            cut(parent->extents, 0);
        return;
    }
    // A layer inside an entry: the entry of the run that holds it (and
    // every entry after) is measured again.
    LayoutNode *entry = &parent->node, *up = Box_Parent(view, entry);
    for (; up && Box_Kind(up) != BOX_KIND_LAYER; entry = up, up = Box_Parent(view, up))
        ;
    EntryExtents *x = up ? ((LayoutLayer *)up)->extents : nullptr;
    if (!x || !EntryExtents_InRun(entry))
        return;
    if (LayoutNode *lines = anchor_of(view, entry))
        cut_from(view, x, lines);
    else
        cut(x, 0);
}

void EntryExtents_BlockChanged(LayoutView *view, LayoutNode *block)
{
    // A walk changes only what lies after its layer's restart point.
    if (Layout_Tree(view)->current_layer)
        return;
    auto *flow = (LayoutBlockFlow *)(Box_Kind(block) == BOX_KIND_BLOCK_FLOW ? block : Box_Parent(view, block));
    if (!flow || Box_Kind(flow) != BOX_KIND_BLOCK_FLOW || !flow->owner || !EntryExtents_InRun(flow->owner) ||
        entry_flow(flow->owner) != flow)
        return;
    LayoutNode *layer = Box_Parent(view, flow->owner);
    EntryExtents *x = layer && Box_Kind(layer) == BOX_KIND_LAYER ? ((LayoutLayer *)layer)->extents : nullptr;
    if (!x || x->count == 0)
        return;
    if (LayoutNode *lines = anchor_of(view, flow->owner))
        cut_from(view, x, lines);
    else
        cut(x, 0);
}

LayoutNode *EntryExtents_Skip(LayoutView *view, LayoutNode *node)
{
    LayoutNode *parent = Box_Parent(view, node);
    EntryExtents *x = parent && Box_Kind(parent) == BOX_KIND_LAYER ? ((LayoutLayer *)parent)->extents : nullptr;
    return x && x->count > 0 && x->everywhere == 0 && x->tree.nodes[0] == node ? x->tree.nodes[x->count - 1] : nullptr;
}

void EntryExtents_DropAll(LayoutTree *tree)
{
    for (EntryExtents *x = tree ? tree->entry_extents : nullptr; x; x = x->next)
        cut(x, 0);
}

void EntryExtents_Free(LayoutView *view, LayoutLayer *layer)
{
    EntryExtents *x = layer->extents;
    if (!x)
        return;
    layer->extents = nullptr;
    unlist(Layout_Tree(view), x);
    ExtentTree_Free(&x->tree);
    Heap_Free(x);
}

void EntryExtents_FreeAll(LayoutTree *tree)
{
    for (EntryExtents *x = tree->entry_extents; x;) {
        EntryExtents *next = x->next;
        if (x->owner)
            x->owner->extents = nullptr;
        ExtentTree_Free(&x->tree);
        Heap_Free(x);
        x = next;
    }
    tree->entry_extents = nullptr;
}

int32_t EntryExtents_CountStale(LayoutView *view, const EntryExtents *x)
{
    int32_t stale = 0;
    for (int32_t i = 0; i < x->count; i++) {
        LayoutNode *n = x->tree.nodes[i];
        if (Box_Parent(view, n) != &x->owner->node || !EntryExtents_InRun(n) ||
            (i > 0 && Box_Prev(view, n) != x->tree.nodes[i - 1])) {
            stale++;
            continue;
        }
        ExtentLeaf m = measure_entry(view, n), kept = ExtentTree_Leaf(&x->tree, i);
        stale += m.top != kept.top || m.bottom != kept.bottom || m.far_x != kept.far_x || m.far_y != kept.far_y;
    }
    return stale;
}
