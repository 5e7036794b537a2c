// box_tree_check.cpp: the consistency walker of a layout view's box tree
// (BoxTree_Check).
//
// The rules it checks, each named in the fault it reports:
//   Links    every node under the top layer, the record root and each
//            detached root (inline roots, float band lists, line lists) is
//            its parent's child; children run first to last through `next`,
//            the first child's `prev` is the last child and every other
//            `prev` the sibling before; roots have no parent; no walk meets
//            more nodes than the heap holds blocks (a loop is a fault, not a
//            hang).
//   Kinds    each node's kind word points into the kind table; the record
//            tree holds element and text records only, and text records have
//            no children; the box tree holds no records, no detached heads
//            and no kind that is never made; a record's box word names a box
//            with a style box, a text record's a text box.
//   Geometry the rectangles of element boxes, table boxes, captions, cells
//            and line containers have no negative size, and layout's words
//            of positions fit the coordinates (32 bits, where every sum
//            saturates).
//   Layers   a layer's box is its block flow (kinds 3, 4) or element box
//            (5, 6) and the flow names the layer as owner; a layer's
//            children are layers, entries and its own flow, in paint order:
//            z-indexes never fall, the flow sits between the negative and the
//            other z-indexes, and at z-index 0 the entries of boxes that are
//            not positioned come first.
//   Extents  the kept extents of a layer's floats and inline-blocks hold
//            its run's first entries, as they measure now.
//   Records  an element box's overflow record has no negative side and each
//            kept farthest child is its child; a table's grid record counts
//            no negative rows, columns or captions and holds an array of each
//            count, large enough.
// The walk reads and never writes. It visits every node once (the layer
// order rule looks at each layer's children once more): it runs in tests
// and, under the switch BoxTreeChecks, in debug and test builds, never in
// release builds. Paced (check.h), it walks once the edits and passes since
// its last walk number the layout heap's blocks / CHECK_PACE_CREDIT.
#include "engine/layout/box_tree.h"

#include "engine/base/handle_heap.h"
#include "engine/layout/entry_extents.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/table_layout.h"

int BoxTreeChecks = CHECKS_DEFAULT;
BoxTreeFault BoxTreeFirstFault = {nullptr, nullptr};

namespace {

// The walk's state: the view, the node budget, the first fault.
struct Walk {
    LayoutView *view;
    int64_t budget;        // nodes still allowed: the heap's block count
    BoxTreeFault *fault;
};

int fail(Walk *w, const void *box, const char *rule)
{
    if (w->fault && !w->fault->rule)
        *w->fault = BoxTreeFault{rule, box};
    return 0;
}

bool known_kind(const LayoutNode *node)
{
    return node->kind >= &BoxKindTable[0] && node->kind < &BoxKindTable[BOX_KIND_ENTRIES];
}

bool is_layer_kind(uint32_t kind) { return kind >= BOX_KIND_LAYER && kind <= BOX_KIND_INLINE_ENTRY; }

bool fits_coordinate(intptr_t word) { return word >= INT32_MIN && word <= INT32_MAX; }

// The children links of one node: parents, the run of next, the ring of prev.
int check_children(Walk *w, LayoutNode *node)
{
    void *where = nullptr;
    const char *rule = NodeHeap_CheckChildren(Layout_Heap(w->view), node, &w->budget, &where);
    return rule ? fail(w, where, rule) : 1;
}

// What a node holds apart from its links: one of the rules below, by tree.
typedef int (*NodeRule)(Walk *w, LayoutNode *node);

// Every node under a root, in tree order, without recursion: the kind word
// first (nothing else of a node with a stray kind is read), then the links
// of its children, then the rule.
int check_subtree(Walk *w, LayoutNode *root, NodeRule rule)
{
    if (!root)
        return 1;
    if (Box_Parent(w->view, root))
        return fail(w, root, "a root has a parent");
    LayoutNode *node = root;
    while (node) {
        if (!known_kind(node))
            return fail(w, node, "a box's kind is not one of the box kinds");
        if (!check_children(w, node) || !rule(w, node))
            return 0;
        LayoutNode *next = Box_FirstChild(w->view, node);
        while (!next && node != root) {
            next = Box_Next(w->view, node);
            if (!next)
                node = Box_Parent(w->view, node);
        }
        node = next;
    }
    return 1;
}

int any_node(Walk *, LayoutNode *) { return 1; }

// ---- The record tree

int record_rule(Walk *w, LayoutNode *node)
{
    uint32_t kind = Box_Kind(node);
    if (node == Layout_Tree(w->view)->root)
        return kind == BOX_KIND_RECORD_ROOT ? 1 : fail(w, node, "the record root is not of the record root's kind");
    if (kind == BOX_KIND_TEXT_RECORD) {
        LayoutNode *box = ((TextRecord *)node)->box;
        if (Box_FirstChild(w->view, node))
            return fail(w, node, "a text record has children");
        if (box && (!known_kind(box) || Box_Kind(box) != BOX_KIND_TEXT))
            return fail(w, node, "a text record's box is not a text box");
        return 1;
    }
    if (kind != BOX_KIND_RECORD)
        return fail(w, node, "the record tree holds a node that is not a record");
    LayoutBox *box = ((RecordNode *)node)->record.box;
    if (box && (!known_kind(Box_NodeOf(box)) || !Box_StyleBox(Box_NodeOf(box))))
        return fail(w, node, "a record's box word names a node without a style box");
    return 1;
}

// ---- Geometry and the records boxes point to

int check_geometry(Walk *w, LayoutNode *node)
{
    BoxRect rect;
    if (!Box_GetRect(node, &rect))
        return 1;
    if (rect.width < 0 || rect.height < 0)
        return fail(w, node, "a box has a negative size");
    const intptr_t *words = nullptr;
    int count = 0;
    switch (Box_Kind(node)) {
    case BOX_KIND_BLOCK_FLOW: words = ((LayoutBlockFlow *)node)->layout1, count = 2; break;
    case BOX_KIND_TABLE: words = ((LayoutTableBox *)node)->layout + TABLE_WORD_X, count = 4; break;
    case BOX_KIND_CAPTION: words = ((LayoutCaptionBox *)node)->layout, count = 4; break;
    case BOX_KIND_CELL: words = ((LayoutCellBox *)node)->layout, count = 4; break;
    default: break;
    }
    for (int i = 0; i < count; i++)
        if (!fits_coordinate(words[i]))
            return fail(w, node, "a box's layout word lies outside the coordinates");
    return 1;
}

int check_overflow(Walk *w, LayoutElementBox *box)
{
    if (!box->overflow)
        return 1;
    ElementOverflow *o = (ElementOverflow *)box->overflow;
    int32_t sides[OVERFLOW_SIDES];
    Box_Overflow(o, sides);
    for (int side = 0; side < OVERFLOW_SIDES; side++) {
        if (sides[side] < 0)
            return fail(w, box, "an overflow record has a negative side");
        LayoutNode *child = o->reach_child[side];
        if ((o->kept_sides & (1u << side)) && child && Box_Parent(w->view, child) != &box->node)
            return fail(w, box, "an overflow record keeps a farthest child that is not the box's child");
    }
    return 1;
}

// The arrays of a table's grid record: one for each non-zero count, large enough.
int check_grid(Walk *w, LayoutTableBox *table)
{
    const TableLayout *l = table->grid;
    if (!l)
        return 1;
    if (l->rowCount < 0 || l->columnCount < 0 || l->captionCount < 0)
        return fail(w, table, "a table grid has a negative count");
    struct {
        HeapHandle array;
        int64_t count, size;
    } arrays[] = {
        {l->cells, (int64_t)l->rowCount * l->columnCount, (int64_t)sizeof(TableCell)},
        {l->columns, l->columnCount, (int64_t)sizeof(TableColumn)},
        {l->rows, l->rowCount, (int64_t)sizeof(TableRow)},
        {l->captions, l->captionCount, (int64_t)sizeof(TableCaption)},
    };
    for (const auto &a : arrays)
        if (a.count > 0 && (!a.array || Heap_HandleSize(a.array) < a.count * a.size))
            return fail(w, table, "a table grid's array is smaller than its count");
    return 1;
}

// ---- Layers

// A layer's box and, for a flow, the flow's owner.
int check_layer_box(Walk *w, LayoutLayer *layer)
{
    LayoutNode *box = layer->box;
    if (!box)
        return 1;
    uint32_t kind = Box_Kind(&layer->node);
    uint32_t want = kind == BOX_KIND_LAYER || kind == BOX_KIND_FLOAT_ENTRY ? BOX_KIND_BLOCK_FLOW : BOX_KIND_ELEMENT;
    if (!known_kind(box) || Box_Kind(box) != want)
        return fail(w, layer, "a layer's box is not of its layer's box kind");
    if (want == BOX_KIND_BLOCK_FLOW && ((LayoutBlockFlow *)box)->owner != &layer->node)
        return fail(w, layer, "a layer's block flow does not name the layer as owner");
    if (kind == BOX_KIND_LAYER && Box_Parent(w->view, box) != &layer->node)
        return fail(w, layer, "a layer's block flow is not its child");
    return 1;
}

// Paint order of a layer's children: negative z-indexes, the flow, then
// z-index 0 (entries of boxes not positioned first) and the positive ones.
int check_layer_order(Walk *w, LayoutLayer *layer)
{
    bool flow_seen = false;
    LayoutLayer *before = nullptr;
    for (LayoutNode *c = Box_FirstChild(w->view, &layer->node); c; c = Box_Next(w->view, c)) {
        uint32_t kind = Box_Kind(c);
        if (kind == BOX_KIND_BLOCK_FLOW) {
            if (flow_seen || (before && before->z_index >= 0))
                return fail(w, c, "a layer's block flow is out of paint order");
            flow_seen = true;
            continue;
        }
        if (!is_layer_kind(kind))
            return fail(w, c, "a layer holds a box that is neither a layer nor its flow");
        LayoutLayer *s = (LayoutLayer *)c;
        if (before && s->z_index < before->z_index)
            return fail(w, c, "a layer's children are out of z-index order");
        if (before && s->z_index == 0 && before->z_index == 0 && s->z_mode == Z_MODE_NOT_POSITIONED &&
            before->z_mode != Z_MODE_NOT_POSITIONED)
            return fail(w, c, "an entry of a box not positioned follows a positioned one at z-index 0");
        before = s;
    }
    return 1;
}

// ---- The box tree

// The detached head a box points to, checked as a root of its own.
int check_detached(Walk *w, LayoutNode *owner, LayoutNode *head, uint32_t kind, const char *rule)
{
    if (!head)
        return 1;
    if (!known_kind(head) || Box_Kind(head) != kind)
        return fail(w, owner, rule);
    return check_subtree(w, head, any_node);
}

int box_rule(Walk *w, LayoutNode *node)
{
    switch (Box_Kind(node)) {
    case BOX_KIND_RECORD_ROOT:
    case BOX_KIND_RECORD:
    case BOX_KIND_TEXT_RECORD:
        return fail(w, node, "the box tree holds a record");
    case BOX_KIND_BAND_LIST:
    case BOX_KIND_LINE_LIST:
        return fail(w, node, "the box tree holds a detached list head");
    case BOX_KIND_UNUSED_36:
    case BOX_KIND_UNUSED_39:
        return fail(w, node, "the box tree holds a kind that is never made");
    case BOX_KIND_LAYER:
        return check_layer_box(w, (LayoutLayer *)node) && check_layer_order(w, (LayoutLayer *)node);
    case BOX_KIND_FLOAT_ENTRY:
    case BOX_KIND_BLOCK_ENTRY:
    case BOX_KIND_INLINE_ENTRY:
        return check_layer_box(w, (LayoutLayer *)node);
    case BOX_KIND_BLOCK_FLOW:
        return check_geometry(w, node) &&
               check_detached(w, node, ((LayoutBlockFlow *)node)->bands, BOX_KIND_BAND_LIST,
                              "a block flow's band list is not a band list");
    case BOX_KIND_ELEMENT:
        return check_geometry(w, node) && check_overflow(w, (LayoutElementBox *)node) &&
               check_detached(w, node, ((LayoutElementBox *)node)->inline_root, BOX_KIND_INLINE,
                              "an element box's inline root is not an inline box");
    case BOX_KIND_TABLE:
        return check_geometry(w, node) && check_grid(w, (LayoutTableBox *)node);
    case BOX_KIND_LINE_CONTAINER:
        return check_geometry(w, node) &&
               check_detached(w, node, ((LayoutLineContainer *)node)->lines, BOX_KIND_LINE_LIST,
                              "a line container's line list is not a line list");
    default:
        return check_geometry(w, node);
    }
}

}  // namespace

int BoxTree_Check(LayoutView *view, BoxTreeFault *fault)
{
    if (fault)
        *fault = BoxTreeFault{nullptr, nullptr};
    LayoutTree *tree = Layout_Tree(view);
    if (!tree)
        return 1;   // no tree made yet
    Walk w = {view, tree->heap.block_count, fault};
    LayoutNode *top = (LayoutNode *)view->root_box;
    if (!tree->root)   // a tree whose set-up failed holds nothing
        return top ? fail(&w, top, "the view has a top layer but no record root") : 1;
    if (top && (!known_kind(top) || Box_Kind(top) != BOX_KIND_LAYER))
        return fail(&w, top, "the top layer is not a layer");
    if (!check_subtree(&w, tree->root, record_rule) || !check_subtree(&w, top, box_rule))
        return 0;
    for (EntryExtents *x = tree->entry_extents; x; x = x->next)
        if (x->owner->extents != x || EntryExtents_CountStale(view, x) != 0)
            return fail(&w, x->owner, "a layer's kept entry extents differ from its floats and inline-blocks");
    return 1;
}

void BoxTree_CheckStep(LayoutView *view)
{
    static CheckPace pace;
    if (!view || !view->tree || BoxTreeFirstFault.rule)
        return;   // no tree made yet, or a fault already kept
    LayoutTree *tree = Layout_Tree(view);
    if (!tree || !CheckPace_Due(&pace, BoxTreeChecks, tree->heap.block_count))
        return;
    BoxTreeFault fault;
    if (BoxTree_Check(view, &fault))
        return;
    BoxTreeFirstFault = fault;
    Check_Failed("box tree", fault.rule, fault.box);
}

int BoxTreeCheckScope::depth = 0;
