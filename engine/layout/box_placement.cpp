// box_placement.cpp: where new boxes go: layers in paint order, the layer
// and containing block of a box, the box that receives a record's
// content, anonymous wrappers cut open or reused, and the root box.
//
// Paint order of a layer's children: layers and entries of negative
// z-index, the layer's own block flow, entries of z-index 0 or auto (the
// not positioned ones first), then positive z-indexes. Equal z-indexes
// keep document order, compared on the record tree, unless the element is
// appended at the end of the document, when insertion order is document
// order already.
#include "engine/layout/box_tree.h"
#include "engine/layout/entry_extents.h"
#include "engine/layout/layout_geometry.h"

#include "engine/core/viewport.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/style/style.h"
#include "engine/style/style_geometry.h"

namespace {

// Relies on the kinds between BOX_KIND_LAYER and BOX_KIND_INLINE_ENTRY being contiguous: a kind
// added inside that range becomes castable to LayoutLayer.
bool is_layer_kind(uint32_t kind) { return kind >= BOX_KIND_LAYER && kind <= BOX_KIND_INLINE_ENTRY; }

// Accepts null and answers null for a node that is no layer or entry, so a walk over mixed
// children can test and cast in one step.
LayoutLayer *as_layer(LayoutNode *node) { return node && is_layer_kind(Box_Kind(node)) ? (LayoutLayer *)node : nullptr; }

// 1 when the element of the sibling's record comes after record's.
bool comes_after(LayoutView *view, LayoutLayer *sibling, RecordNode *record)
{
    // A missing record on either side makes both this and comes_before false, so such a sibling
    // never stops a search by document order alone.
    return sibling->record && record &&
           NodeHeap_ComparePosition(Layout_Heap(view), sibling->record, 1, record, 1) == 1;
}
bool comes_before(LayoutView *view, LayoutLayer *sibling, RecordNode *record)
{
    return sibling->record && record &&
           NodeHeap_ComparePosition(Layout_Heap(view), sibling->record, 1, record, 1) == 0;
}

bool is_flow(LayoutNode *node) { return Box_Kind(node) == BOX_KIND_BLOCK_FLOW; }

}  // namespace

// ---- Marking for layout

void Layout_MarkAncestorsDirty(LayoutView *view, LayoutNode *box)
{
    // Works in two ways. With a layer inserted or tables changed, it climbs from the parent of the
    // box to the nearest layer, dropping the layout state of each block flow it passes. Otherwise
    // the top layer is marked directly, without a climb.
    LayoutTree *tree = Layout_Tree(view);
    LayoutLayer *layer = nullptr;
    LayoutNode *table = nullptr;
    if (view->flags & (LAYOUT_LAYER_INSERTED | LAYOUT_TABLES_CHANGED)) {
        for (LayoutNode *node = box ? Box_Parent(view, box) : nullptr; node; node = Box_Parent(view, node)) {
            uint32_t kind = Box_Kind(node);
            if (kind == BOX_KIND_BLOCK_FLOW)
                Box_ClearFlowMode(view, (LayoutBlockFlow *)node, FLOW_LAYOUT_STATE);
            else if (kind == BOX_KIND_TABLE)
                table = node;
            else if (kind == BOX_KIND_LAYER) {
                // Only BOX_KIND_LAYER ends the climb. Entry kinds are passed over, so the mark
                // lands on the layer that holds the entry.
                layer = (LayoutLayer *)node;
                break;
            }
        }
    } else {
        layer = Layout_TopLayer(view);
    }
    if (layer) {
        // dirty_layers counts layers that carry the flag, so it goes up only when the flag is
        // newly set. Marking the same layer twice must not count it twice.
        if (!(layer->flags & LAYER_NEEDS_LAYOUT)) {
            layer->flags |= LAYER_NEEDS_LAYOUT;
            tree->dirty_layers++;
        }
        // Each table met replaces the one before, so table is the outermost one below the layer. A
        // table nested inside another therefore does not match through its own address, but
        // through the outer one.
        if (table && table == layer->table)
            layer->flags |= LAYER_TABLE_NEEDS_LAYOUT;
    }
    // Runs even when no layer was found: the boxes count as stale whatever the climb met.
    view->flags = (view->flags & ~(LAYOUT_MARK_NEXT | LAYOUT_SCRIPT_LAYOUT_RAN)) | LAYOUT_BOXES_STALE;
}

// ---- Layers in paint order

void Layout_InsertLayer(LayoutView *view, LayoutLayer *parent, LayoutLayer *node, int32_t z, uint32_t mode,
                        RecordNode *record, int at_end)
{
    BoxTreeCheckScope check(view);
    NodeHeap *heap = Layout_Heap(view);
    // Each branch below walks c to the neighbour of the new node. The forward walks insert before
    // c and the backward walks insert after it, so a null c means the walk passed every child.
    LayoutNode *c = Box_FirstChild(view, parent);
    if (z == 0 && at_end) {
        // The children run: negative z-index, the flow, z-index 0 not
        // positioned, z-index 0 positioned, positive z-index. An entry
        // that comes last in its group goes before the groups after it,
        // found from the end: a page of many floats appends each in
        // constant time.
        for (c = Box_LastChild(view, parent); c; c = Box_Prev(view, c)) {
            // With children -1, flow, float, auto, 3, a new float steps back over 3 and auto and
            // lands after the old float. A new positioned entry steps over 3 only and lands after
            // auto.
            LayoutLayer *s = as_layer(c);
            if (!s || is_flow(c) ||
                !(s->z_index > 0 || (mode == Z_MODE_NOT_POSITIONED && s->z_mode != Z_MODE_NOT_POSITIONED)))
                break;
        }
        NodeHeap_InsertAfter(heap, parent, c, node);
    } else if (z == 0) {
        // Without at_end the position has to be searched by document order, so the walk first
        // steps over the negative entries and the flow to reach the start of the z-index 0 group.
        while (c && !is_flow(c) && as_layer(c) && as_layer(c)->z_index < 0)
            c = Box_Next(view, c);
        if (c && is_flow(c))
            c = Box_Next(view, c);
        for (; c; c = Box_Next(view, c)) {
            LayoutLayer *s = as_layer(c);
            if (!s)
                continue;
            if (s->z_index > 0)
                break;
            // A not positioned entry must stay ahead of the positioned ones, so it stops at the
            // first of those even if that element comes earlier in the document. A positioned
            // entry walks past the not positioned ones and compares order only within its own
            // group.
            if (mode == Z_MODE_NOT_POSITIONED) {
                if (s->z_mode != Z_MODE_NOT_POSITIONED || comes_after(view, s, record))
                    break;
            } else if (s->z_mode != Z_MODE_NOT_POSITIONED && comes_after(view, s, record)) {
                break;
            }
        }
        NodeHeap_InsertBefore(heap, parent, c, node);
    } else if (z < 0) {
        // Goes forward and never past the flow. Appending -2 to -3, -2, -1 passes the first two
        // and stops at -1, so the new entry paints after its equal.
        for (; c; c = Box_Next(view, c)) {
            LayoutLayer *s = as_layer(c);
            if (is_flow(c) || (s && (s->z_index > z || (!at_end && s->z_index == z && comes_after(view, s, record)))))
                break;
        }
        NodeHeap_InsertBefore(heap, parent, c, node);
    } else {
        // Goes backward, since positive entries sit at the end. Appending 2 to 1, 2, 5 passes 5
        // and stops at the old 2, so the new entry follows it. Without at_end, an equal entry
        // later in the document is passed as well.
        for (c = Box_LastChild(view, parent); c; c = Box_Prev(view, c)) {
            LayoutLayer *s = as_layer(c);
            if (is_flow(c) || (s && (s->z_index < z || (s->z_index == z && (at_end || comes_before(view, s, record))))))
                break;
        }
        NodeHeap_InsertAfter(heap, parent, c, node);
    }
    // Called after the node is linked, in whichever branch, so the extents see it at its final
    // place.
    EntryExtents_Inserted(view, parent, &node->node);
}

LayoutLayer *Layout_FindBlockLayer(LayoutView *view, LayoutElementBox *box)
{
    // Searches the layer tree depth first for the block entry whose box is this element, compared
    // by address. The cost grows with the number of layers and entries.
    LayoutLayer *top = Layout_TopLayer(view);
    LayoutNode *node = top ? &top->node : nullptr;
    while (node) {
        LayoutLayer *layer = as_layer(node);
        if (layer && Box_Kind(node) == BOX_KIND_BLOCK_ENTRY && layer->box == &box->node)
            return layer;
        // Descends only into layers and entries. A block flow is visited but its content is not,
        // which keeps the walk out of the ordinary boxes.
        LayoutNode *child = layer ? Box_FirstChild(view, node) : nullptr;
        if (child) {
            node = child;
            continue;
        }
        // Climbs to the nearest ancestor with a following sibling and stops at the top layer, so
        // the walk cannot leave that subtree.
        while (node && node != &top->node && !Box_Next(view, node))
            node = Box_Parent(view, node);
        node = node && node != &top->node ? Box_Next(view, node) : nullptr;
    }
    // An element without an entry of its own gets the top layer, which is null when the view has
    // none.
    return top;
}

namespace {

// The node whose parent chain continues the box tree above an inline box:
// the line container of its in-flow item, or, for an inline root, its
// element box.
LayoutNode *above_inline(LayoutView *view, LayoutInlineBox *box)
{
    if (box->item)
        return Box_Parent(view, box->item);
    return Box_NodeOf(box->box.parent);
}

}  // namespace

LayoutLayer *Layout_EnclosingLayer(LayoutView *view, LayoutNode *box)
{
    // The search begins at the box itself, not at its parent, so an element that is a block entry
    // answers with its own layer.
    LayoutNode *node = box;
    if (box && Box_Kind(box) == BOX_KIND_INLINE) {
        // A relatively positioned inline ancestor with an entry is nearer than anything in the box
        // tree, so the inline chain is searched first. Only when it yields nothing does the climb
        // go on from the line container or element box.
        for (LayoutNode *up = Box_Parent(view, box); up; up = Box_Parent(view, up))
            if (Box_Variant(up) == BOX_VARIANT_RELATIVE_INLINE && ((LayoutInlineBox *)up)->entry)
                return (LayoutLayer *)((LayoutInlineBox *)up)->entry;
        node = above_inline(view, (LayoutInlineBox *)box);
    }
    for (; node; node = Box_Parent(view, node)) {
        uint32_t kind = Box_Kind(node);
        if (kind == BOX_KIND_BLOCK_FLOW && ((LayoutBlockFlow *)node)->owner)
            return (LayoutLayer *)((LayoutBlockFlow *)node)->owner;
        // The element carries only a flag saying that it has an entry, not a pointer to it, hence
        // the search of the layer tree.
        if (kind == BOX_KIND_ELEMENT && (((LayoutElementBox *)node)->flags & ELEMENT_BLOCK_ENTRY))
            return Layout_FindBlockLayer(view, (LayoutElementBox *)node);
    }
    return nullptr;
}

LayoutLayer *Layout_FindPositionedContainer(LayoutView *view, LayoutNode *box, LayoutElementBox **containing)
{
    // One climb answers two questions, the nearest layer and the nearest positioned block, and
    // ends once both are known. The two may come from different ancestors: a relative element can
    // supply the block while a flow further up supplies the layer.
    LayoutLayer *layer = nullptr;
    LayoutElementBox *block = nullptr;
    for (LayoutNode *node = box ? Box_Parent(view, box) : nullptr; node && !(layer && block);
         node = Box_Parent(view, node)) {
        uint32_t kind = Box_Kind(node);
        if (kind == BOX_KIND_BLOCK_FLOW) {
            auto *flow = (LayoutBlockFlow *)node;
            if (!layer && flow->owner)
                layer = (LayoutLayer *)flow->owner;
            if (!block && BlockFlow_IsPositioned(flow)) {
                // For a positioned flow the containing block is the element box inside it, not the
                // flow. If the first child is no element, the climb keeps looking.
                LayoutNode *content = Box_FirstChild(view, node);
                if (content && Box_Kind(content) == BOX_KIND_ELEMENT)
                    block = (LayoutElementBox *)content;
            }
        } else if (kind == BOX_KIND_ELEMENT) {
            auto *element = (LayoutElementBox *)node;
            if (!layer && (element->flags & ELEMENT_BLOCK_ENTRY))
                layer = Layout_FindBlockLayer(view, element);
            if (!block && (element->flags & ELEMENT_RELATIVE))
                block = element;
        }
    }
    // The containing block is still reported when no layer is found, so a caller may get a null
    // layer together with a block.
    if (!layer) {
        *containing = block;
        return nullptr;
    }
    // Layers whose masked mode is not zero do not hold the entry themselves. The search moves
    // outward to one whose masked mode is zero, or stops at the last layer that has no layer above
    // it.
    while ((layer->z_mode & Z_MODE_MASK) != 0) {
        LayoutLayer *parent = as_layer(Box_Parent(view, layer));
        if (!parent)
            break;
        layer = parent;
    }
    // With no positioned ancestor, the element box at the head of the chosen layer's flow stands
    // as the containing block. It is taken after the loop above, so it belongs to the final layer.
    if (!block && layer->box) {
        LayoutNode *content = Box_FirstChild(view, layer->box);
        if (content && Box_Kind(content) == BOX_KIND_ELEMENT)
            block = (LayoutElementBox *)content;
    }
    *containing = block;
    return layer;
}

// ---- The box that receives a record's content

namespace {

LayoutNode *box_word(LayoutNode *record)
{
    return Box_Kind(record) == BOX_KIND_RECORD ? Box_NodeOf(((RecordNode *)record)->record.box) : nullptr;
}

}  // namespace

LayoutNode *Layout_FindContainingBlock(LayoutView *view, LayoutNode *record, LayoutInlineBox **inline_context)
{
    // The climb starts at the given record itself, so a record with a block box is its own answer.
    // context keeps the nearest inline box, and first_inline the one on which the result is
    // stored.
    LayoutInlineBox *context = nullptr, *first_inline = nullptr;
    LayoutNode *answer = nullptr;
    LayoutNode *r = record;
    // The climb passes the records of inline elements. An inline box keeps
    // the record the climb from it last reached, where the next climb
    // through it resumes: each of many nested inline elements costs the
    // same. Records keep their parents and a box once made, so the records
    // between stay inline.
    while (r) {
        LayoutNode *box = box_word(r);
        if (!box)
            break;
        uint32_t kind = Box_Kind(box);
        if (kind == BOX_KIND_INLINE) {
            auto *inline_box = (LayoutInlineBox *)box;
            if (!context)
                context = first_inline = inline_box;
            // If span B lies in span A in a block D, the climb for A stores D on A. The climb for
            // B steps to A, jumps from there to D and stores D on B, however many spans enclose A.
            r = inline_box->block_record ? inline_box->block_record : Box_Parent(view, r);
            continue;
        }
        // A line break holds no content, so the climb goes on to its parent without taking it as
        // inline context.
        if (kind == BOX_KIND_LINE_BREAK) {
            r = Box_Parent(view, r);
            continue;
        }
        if (kind == BOX_KIND_ELEMENT) {
            auto *element = (LayoutElementBox *)box;
            // A table element box wraps the table, which is its last child, and rows belong in
            // that inner box rather than in the wrapper.
            answer = element->box.construction == CONSTRUCT_TABLE ? Box_LastChild(view, box) : box;
            if (!context)
                context = (LayoutInlineBox *)element->inline_root;
        } else if (kind == BOX_KIND_ROW_GROUP || kind == BOX_KIND_ROW || kind == BOX_KIND_COLUMN_GROUP ||
                   kind == BOX_KIND_COLUMN) {
            // Table parts receive content themselves but have no inline root, so context may still
            // be null here. Box kinds not named in this chain leave the answer null.
            answer = box;
        }
        break;
    }
    // Stores the record where the climb stopped, also when it gave no answer. Running off the root
    // leaves r null and stores nothing.
    if (first_inline && r)
        first_inline->block_record = r;
    if (!answer) {
        if (inline_context)
            *inline_context = nullptr;
        return nullptr;
    }
    if (inline_context && !context) {
        // Reached for table parts and for elements without an inline root. It looks further up for
        // the nearest inline box or inline root, and gives up at the first record without a box.
        for (LayoutNode *a = Box_Parent(view, r); a && !context; a = Box_Parent(view, a)) {
            LayoutNode *box = box_word(a);
            if (!box)
                break;
            if (Box_Kind(box) == BOX_KIND_ELEMENT)
                context = (LayoutInlineBox *)((LayoutElementBox *)box)->inline_root;
            else if (Box_Kind(box) == BOX_KIND_INLINE)
                context = (LayoutInlineBox *)box;
        }
    }
    if (inline_context)
        *inline_context = context;
    return answer;
}

void Layout_ZIndexOf(LayoutView *view, RecordNode *record, int32_t *z_index, uint32_t *z_mode)
{
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.computed, Layout_Tree(view)->style.style.store);
    // The entry is looked up first because auto and an explicit 0 give the same index but
    // different modes. A missing declaration counts as auto.
    const StyleEntry *e = Style_FindFinal(&reader, STYLE_ID_Z_INDEX);
    *z_index = 0;
    if (!e || e->keyword == CSS_KW_AUTO) {
        *z_mode = Z_MODE_AUTO;
        return;
    }
    *z_mode = Z_MODE_GIVEN;
    StyleValue value;
    // A value that resolves to a keyword instead of a number leaves the index at 0, with the mode
    // still Z_MODE_GIVEN.
    if (Style_GetKeyword(&reader, STYLE_ID_Z_INDEX, &value) && value.keyword == CSS_KW_NO_KEYWORD)
        *z_index = value.value;
}

// ---- Cutting anonymous wrappers

namespace {

// Moves the children of from that come before stop to the end of to.
void move_children_before(LayoutView *view, LayoutNode *from, LayoutNode *stop, LayoutNode *to)
{
    for (LayoutNode *c = Box_FirstChild(view, from); c && c != stop;) {
        // The next sibling is read before the move, because afterwards the links of c belong to
        // its new parent. A null stop moves every child.
        LayoutNode *next = Box_Next(view, c);
        Box_Insert(view, to, nullptr, c);
        c = next;
    }
}

void point(InsertPoint *out, LayoutNode *parent, LayoutNode *previous, LayoutNode *next)
{
    *out = {parent, previous, next};
}

enum class Wrapper { Table, RowGroup, Row, Cell, ColumnGroup };

int split(LayoutView *view, Wrapper kind, LayoutNode *w, LayoutNode *previous, LayoutNode *next, InsertPoint *out)
{
    // w is the box that directly holds the content, while the cut is made around its outermost
    // wrapper. A table sits one level inside its element box, a cell's content two levels inside
    // the cell, and the other kinds are their own wrapper.
    LayoutNode *outer = kind == Wrapper::Table ? Box_Parent(view, w)
                        : kind == Wrapper::Cell ? Box_Parent(view, Box_Parent(view, w))
                                                : w;
    LayoutNode *g = outer ? Box_Parent(view, outer) : nullptr;
    if (!outer || !g)
        return 0;
    // Nothing stands before the cut, so no second wrapper is needed and the point lies just ahead
    // of the existing one.
    if (!previous) {
        point(out, g, Box_Prev(view, outer), outer);
        return 1;
    }
    // made is the new outer wrapper and content the box inside it that takes children; for row
    // groups, rows and column groups they are the same box.
    LayoutNode *made = nullptr, *content = nullptr;
    switch (kind) {
    case Wrapper::Table: {
        LayoutTableBox *table = nullptr;
        made = Box_AsNode(Box_NewAnonTable(view, g, outer, &table));
        content = Box_AsNode(table);
        break;
    }
    case Wrapper::RowGroup:
        made = content = Box_AsNode(Box_NewRowGroup(view, g, outer, BOX_VARIANT_ANONYMOUS));
        break;
    case Wrapper::Row:
        made = content = Box_AsNode(Box_NewRow(view, g, outer, BOX_VARIANT_ANONYMOUS));
        break;
    case Wrapper::Cell: {
        LayoutElementBox *box = nullptr;
        made = Box_AsNode(Box_NewAnonCell(view, g, outer, &box));
        content = Box_AsNode(box);
        break;
    }
    case Wrapper::ColumnGroup:
        made = content = Box_AsNode(Box_NewColumnGroup(view, g, outer, nullptr, BOX_VARIANT_ANONYMOUS));
        break;
    }
    // Leaving before any child is moved keeps the old wrapper whole when the new one cannot be
    // made.
    if (!made)
        return 0;
    // The new wrapper takes the front part and the old one keeps the rest. Cutting a row of cells
    // a, b, c before b gives a new row with a, then the old row with b and c, and the point lies
    // between them.
    move_children_before(view, w, next, content);
    point(out, g, made, outer);
    return 1;
}

}  // namespace

int Box_SplitAnonTable(LayoutView *view, LayoutNode *w, LayoutNode *previous, LayoutNode *next, InsertPoint *out)
{
    BoxTreeCheckScope check(view);
    return split(view, Wrapper::Table, w, previous, next, out);
}
int Box_SplitAnonRowGroup(LayoutView *view, LayoutNode *w, LayoutNode *previous, LayoutNode *next, InsertPoint *out)
{
    BoxTreeCheckScope check(view);
    return split(view, Wrapper::RowGroup, w, previous, next, out);
}
int Box_SplitAnonRow(LayoutView *view, LayoutNode *w, LayoutNode *previous, LayoutNode *next, InsertPoint *out)
{
    BoxTreeCheckScope check(view);
    return split(view, Wrapper::Row, w, previous, next, out);
}
// w is the content element box inside the cell, not the cell: the split climbs two parents from it
// to find the cell.
int Box_SplitAnonCell(LayoutView *view, LayoutNode *w, LayoutNode *previous, LayoutNode *next, InsertPoint *out)
{
    BoxTreeCheckScope check(view);
    return split(view, Wrapper::Cell, w, previous, next, out);
}
int Box_SplitAnonColumnGroup(LayoutView *view, LayoutNode *w, LayoutNode *previous, LayoutNode *next,
                             InsertPoint *out)
{
    BoxTreeCheckScope check(view);
    return split(view, Wrapper::ColumnGroup, w, previous, next, out);
}

void Box_MoveLineContent(LayoutView *view, LayoutLineContainer *from, LayoutNode *next, LayoutLineContainer *to)
{
    BoxTreeCheckScope check(view);
    LayoutNode *to_node = &to->node;
    // The flows of floats and inline blocks are siblings of the line container, not its children,
    // so they have to be moved separately under this parent.
    LayoutNode *parent = Box_Parent(view, to_node);
    for (LayoutNode *c = next; c;) {
        LayoutNode *following = Box_Next(view, c);
        Box_Insert(view, to_node, nullptr, c);
        LayoutNode *flow = Box_Kind(c) == BOX_KIND_FLOAT_PLACEHOLDER ? ((LayoutFloatPlaceholder *)c)->flow
                           : Box_Kind(c) == BOX_KIND_INLINE_BLOCK_PLACEHOLDER ? ((LayoutInlineBlockPlaceholder *)c)->flow
                                                                               : nullptr;
        if (flow && parent) {
            // Each flow goes directly before the receiving container, so several flows keep the
            // order of their placeholders. The anchor must follow, or the flow would still refer
            // to the old container.
            Box_Insert(view, parent, to_node, flow);
            ((LayoutBlockFlow *)flow)->anchor = to_node;
            if (Box_Kind(c) == BOX_KIND_FLOAT_PLACEHOLDER)
                to->flags |= LINES_HOLD_FLOAT;
        }
        // A positioned element's static position is kept against its
        // placeholder's line container.
        if (Box_Kind(c) == BOX_KIND_POSITIONED_PLACEHOLDER && ((LayoutPositionedPlaceholder *)c)->flow) {
            auto *positioned = (LayoutBlockFlow *)((LayoutPositionedPlaceholder *)c)->flow;
            if (positioned->anchor == &from->node)
                positioned->anchor = to_node;
            // Each reference is changed only if it names the old container. The two axes may be
            // tied to different boxes, so they are tested one by one, here and in the element's
            // style box.
            LayoutNode *link_x = BlockFlow_LinkX(positioned), *link_y = BlockFlow_LinkY(positioned);
            BlockFlow_SetLinks(positioned, link_x == &from->node ? to_node : link_x,
                               link_y == &from->node ? to_node : link_y);
            if (LayoutBox *box = Box_StyleBox(Box_FirstChild(view, &positioned->node))) {
                if (box->anchor_x == &from->node)
                    box->anchor_x = to_node;
                if (box->anchor_y == &from->node)
                    box->anchor_y = to_node;
            }
        }
        c = following;
    }
    // What follows the moved content follows the receiving container now.
    to->flags = (to->flags & ~LINES_BLOCK_FOLLOWS) | (from->flags & LINES_BLOCK_FOLLOWS);
    // The container that gave its items away holds a float only if a
    // placeholder stayed behind.
    if (from->flags & LINES_HOLD_FLOAT) {
        from->flags &= ~LINES_HOLD_FLOAT;
        for (LayoutNode *c = Box_FirstChild(view, &from->node); c; c = Box_Next(view, c))
            if (Box_Kind(c) == BOX_KIND_FLOAT_PLACEHOLDER)
                from->flags |= LINES_HOLD_FLOAT;
    }
    // Both containers changed their content, so neither may keep the result of an earlier line
    // layout.
    from->flags &= ~LINES_LAID_OUT;
    to->flags &= ~LINES_LAID_OUT;
    Layer_NoteChange(view, &from->node);
    Layer_NoteChange(view, &to->node);
}

int Box_SplitLineContainer(LayoutView *view, LayoutNode *c, LayoutNode *previous, LayoutNode *next, InsertPoint *out)
{
    BoxTreeCheckScope check(view);
    (void)previous;
    auto *container = (LayoutLineContainer *)c;
    LayoutNode *parent = Box_Parent(view, c);
    if (!parent)
        return 0;
    // The lines are reset before any content moves, since they were built from the undivided
    // content.
    BoxTreeStandIns.reset_lines(view, container);
    LayoutNode *before;
    // Three cases: with no next, the point follows the container; with next in the middle, a
    // second container takes next and everything after it; with next first, the point precedes the
    // container and nothing is cut.
    if (!next) {
        before = Box_Next(view, c);
    } else if (Box_Prev(view, next)) {
        LayoutLineContainer *second = Box_NewLineContainer(view, parent, Box_Next(view, c));
        if (!second)
            return 0;
        Box_MoveLineContent(view, container, next, second);
        before = &second->node;
    } else {
        before = c;
    }
    // Flows of floats and inline blocks stand directly before their line container, so the point
    // must go ahead of them too. With L1, F, L2 after a cut, it moves from before L2 to before F,
    // and F stays next to L2.
    if (before)
        while (Box_Prev(view, before) && Box_Kind(Box_Prev(view, before)) == BOX_KIND_BLOCK_FLOW)
            before = Box_Prev(view, before);
    point(out, parent, before ? Box_Prev(view, before) : Box_LastChild(view, parent), before);
    return 1;
}

// ---- Reusing the wrapper before the point

int Box_AnonTableFor(LayoutView *view, LayoutNode *g, LayoutNode *previous, LayoutNode *next, InsertPoint *out)
{
    BoxTreeCheckScope check(view);
    // Only an anonymous table directly before the point is continued, so neighbouring loose rows
    // share one table. A table made by an element is never entered.
    if (previous && Box_Kind(previous) == BOX_KIND_ELEMENT && Box_IsAnonymous(previous) &&
        ((LayoutElementBox *)previous)->box.construction == CONSTRUCT_TABLE) {
        LayoutNode *table = Box_LastChild(view, previous);
        point(out, table, Box_LastChild(view, table), nullptr);
        return 1;
    }
    LayoutTableBox *table = nullptr;
    if (!Box_NewAnonTable(view, g, next, &table))
        return 0;
    point(out, &table->node, nullptr, nullptr);
    return 1;
}

namespace {

// Enters the anonymous row group or row before the point, or makes one.
int row_part_for(LayoutView *view, uint32_t kind, LayoutNode *g, LayoutNode *previous, LayoutNode *next,
                 InsertPoint *out)
{
    // Appending to the part just before the point keeps consecutive loose content in one anonymous
    // wrapper. The returned point has no next because it lies at the end of that wrapper.
    if (previous && Box_Kind(previous) == kind && Box_IsAnonymous(previous)) {
        point(out, previous, Box_LastChild(view, previous), nullptr);
        return 1;
    }
    LayoutNode *made = kind == BOX_KIND_ROW_GROUP ? Box_AsNode(Box_NewRowGroup(view, g, next, BOX_VARIANT_ANONYMOUS))
                                                  : Box_AsNode(Box_NewRow(view, g, next, BOX_VARIANT_ANONYMOUS));
    if (!made)
        return 0;
    point(out, made, nullptr, nullptr);
    return 1;
}

}  // namespace

int Box_AnonRowGroupFor(LayoutView *view, LayoutNode *g, LayoutNode *previous, LayoutNode *next, InsertPoint *out)
{
    BoxTreeCheckScope check(view);
    return row_part_for(view, BOX_KIND_ROW_GROUP, g, previous, next, out);
}

int Box_AnonRowFor(LayoutView *view, LayoutNode *g, LayoutNode *previous, LayoutNode *next, InsertPoint *out)
{
    BoxTreeCheckScope check(view);
    return row_part_for(view, BOX_KIND_ROW, g, previous, next, out);
}

int Box_AnonCellFor(LayoutView *view, LayoutNode *g, LayoutNode *previous, LayoutNode *next, InsertPoint *out)
{
    BoxTreeCheckScope check(view);
    // The content box lies two levels down, in the cell's flow. If either level is absent, a new
    // cell is made instead.
    if (previous && Box_Kind(previous) == BOX_KIND_CELL && Box_IsAnonymous(previous)) {
        LayoutNode *flow = Box_FirstChild(view, previous);
        LayoutNode *content = flow ? Box_FirstChild(view, flow) : nullptr;
        if (content) {
            point(out, content, Box_LastChild(view, content), nullptr);
            return 1;
        }
    }
    LayoutElementBox *content = nullptr;
    if (!Box_NewAnonCell(view, g, next, &content))
        return 0;
    point(out, &content->node, nullptr, nullptr);
    return 1;
}

// ---- The root box

namespace {

bool is_top_frame(const DocumentFrame *frame)
{
    // A frame counts as top when it has no parent or when its window names it as the top frame. A
    // null frame does not count.
    return frame && (!frame->parent || (frame->window && frame == frame->window->top_frame));
}

// The canvas colour from the root's decoration, as the viewport keeps it.
void set_canvas(LayoutView *view, LayoutElementBox *root)
{
    Viewport *viewport = view->viewport;
    if (!viewport)
        return;
    const ComputedRecord *decoration =
        ComputedRecord_Get(&Layout_Tree(view)->style, root->box.records[COMPUTED_BLOCK_DECORATION],
                           COMPUTED_BLOCK_DECORATION);
    // A missing decoration record is treated like a transparent background. Transparent then
    // becomes white, except in a top frame whose viewport defaults ask for the colour to stay
    // unset. A colour set on the root is used as it is.
    uint32_t color = decoration ? decoration->block_decoration.background.color : STYLE_TRANSPARENT;
    if (color == STYLE_TRANSPARENT) {
        bool top_unset = viewport->defaults && (viewport->defaults->flags & VIEWPORT_DEFAULT_TOP_UNSET);
        color = top_unset && is_top_frame(view->frame) ? STYLE_TRANSPARENT : BACKGROUND_WHITE;
    }
    viewport->background = color;
}

}  // namespace

int Box_RootGeometry(LayoutView *view, LayoutElementBox *root, bool view_height_default)
{
    LayoutStyleView *style = &Layout_Tree(view)->style;
    if (!root->box.record)
        return 1;
    ComputedRecord buffer;
    // Starts from the present geometry record, so the fields not written below carry over into the
    // new one.
    ComputedRecord_Init(style, root->box.records[COMPUTED_BLOCK_GEOMETRY], &buffer, COMPUTED_BLOCK_GEOMETRY);
    StyleReader reader;
    Style_OpenContext(&reader, &root->box.record->style.computed, style->style.store);
    Style_BorderWidths(&reader, StyleCalc_LengthZoom(style), buffer.block.borders);
    int32_t view_height = view->viewport ? view->viewport->view_height : -1;
    StyleValue declared;
    Style_Height(&reader, &declared);
    // A height counts only if it is a number, not negative, and not a percentage without a known
    // view height, which is -1 when there is no viewport. With a view height of 600, a declared
    // 50% gives 300 for both height and min_height.
    bool sized = declared.keyword == CSS_KW_NO_KEYWORD && declared.value >= 0 &&
                 !(Geometry_IsPercent(&declared) && view_height < 0);
    if (sized)
        buffer.block.height = Geometry_Pixels(&declared, view_height);
    else if (view_height_default)
        buffer.block.height = view_height;
    buffer.block.min_height = sized ? buffer.block.height : 0;
    // Success is judged by whether the failure count moved during the interning, so it has to be
    // read just before that call.
    int32_t failures = style->records.failures;
    ComputedRecord_Intern(style, &root->box.records[COMPUTED_BLOCK_GEOMETRY], &buffer);
    return style->records.failures == failures;
}

// May be called again
RecordNode *Box_EnsureRootBlock(LayoutView *view)
{
    BoxTreeCheckScope check(view);
    // Can be called repeatedly: each level, from layer to flow to element box, is made only if
    // absent, while style, geometry and canvas colour are computed anew every time. A null result
    // means there is no root record or some step failed.
    LayoutTree *tree = Layout_Tree(view);
    RecordNode *root = tree->root_record;
    if (!root)
        return nullptr;
    LayoutLayer *top = Layout_TopLayer(view);
    LayoutBlockFlow *flow;
    if (!top) {
        top = Box_NewLayer(view, nullptr, 0, Z_MODE_GIVEN, root, 1);
        if (!top)
            return nullptr;
        view->root_box = top;
        view->root_box_kind = BOX_KIND_LAYER;
        flow = Box_NewBlockFlow(view, &top->node, FLOW_TOP_LAYER);
        if (!flow)
            return nullptr;
    } else if (!top->box) {
        // Covers a top layer that exists without a flow, for instance when an earlier call made
        // the layer but failed to make its flow.
        flow = Box_NewBlockFlow(view, &top->node, FLOW_TOP_LAYER);
        if (!flow)
            return nullptr;
    } else {
        flow = (LayoutBlockFlow *)top->box;
    }
    LayoutElementBox *box = (LayoutElementBox *)Box_NodeOf(root->record.box);
    if (!box) {
        box = Box_NewElementBox(view, &flow->node, nullptr, CONSTRUCT_ROOT);
        if (!box)
            return nullptr;
        box->box.record = &root->record;
        if (!Box_NewInlineRoot(view, box))
            return nullptr;
        root->record.code = RECORD_CODE_ROOT;
        // The record is tied to the box only once the inline root exists, so a box found through
        // the record already has one.
        root->record.box = &box->box;
        box->flags |= ELEMENT_ROOT;
    }
    // The steps run in this order and stop at the first failure. The root style comes first
    // because the others are derived from it, and the decoration has to be ready before set_canvas
    // reads it. Passing false keeps the recorded height when none is declared.
    if (!Style_ComputeRoot(&tree->style.style, &root->record.style) || !StyleCalc_Decoration(&tree->style, &root->record) ||
        !StyleCalc_Text(&tree->style, &root->record) || !Box_RootGeometry(view, box, false))
        return nullptr;
    BoxTreeStandIns.init_content_edges(view, box);
    set_canvas(view, box);
    // Set only after every style step succeeded, so both flags tell that the root box is complete
    // and styled.
    box->flags |= ELEMENT_ROOT_STYLED;
    view->flags |= LAYOUT_ROOT_BOX;
    return root;
}
