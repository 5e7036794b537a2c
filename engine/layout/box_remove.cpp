// box_remove.cpp: taking an element's boxes out of the box tree, merging
// and collapsing what is left around them, and reopening closed elements.
//
// Divisions: freeing nodes with what they hold detached; the freeing
// operations of each structure; merging and collapsing anonymous
// wrappers; the teardown by record code; reopening; table parts.
//
// Invariants kept by every operation here:
//   1. No freed node stays linked, and no live node names a freed one: a
//      line container's float flows stand before it and are freed with
//      their placeholders; a freed element box takes its inline root,
//      overflow record and layer entry; a freed table box its grid.
//   2. The computed-record slots of every freed style box are released,
//      so shared style records keep true counts.
//   3. After a freeing, every layer's walk position and the restart
//      search's record are dropped (forget_walks): they may have named a
//      freed node. Layout starts the dirty layers from their beginning.
//      A freed box that the running reflow pass kept as a walk start
//      drops the pass's walk starts (Reflow_ForgetWalkStart).
#include "engine/layout/box_remove.h"

#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/child_extents.h"
#include "engine/layout/entry_extents.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/reflow.h"
#include "engine/layout/selection.h"
#include "engine/layout/table_layout.h"
#include "engine/layout/view_timers.h"

namespace {

NodeHeap *heap_of(LayoutView *view) { return Layout_Heap(view); }
bool is_kind(const void *node, uint32_t kind) { return node && Box_Kind(node) == kind; }

// ---- Freeing nodes

// Drops every layer's walk position and the restart search's record.
void forget_walks(LayoutView *view)
{
    LayoutTree *tree = Layout_Tree(view);
    tree->scan_resume.layer = nullptr;
    if (LayoutLayer *top = Layout_TopLayer(view))
        LayoutView_ResetLineData(view, &top->node);
    tree->line_state.interrupted = nullptr;
    tree->line_state.kept_block = nullptr;
    tree->line_state.restart = nullptr;
    tree->cursor_box = nullptr;
    tree->cursor_auto = CURSOR_NOT_COMPUTED;
}

// A freed style box lets go of its shared style records, and its record
// (one whose boxes were not removed first) no longer names it.
void release_style_box(LayoutView *view, LayoutNode *node)
{
    LayoutBox *box = Box_StyleBox(node);
    if (!box)
        return;
    if (box->record && box->record->box == box)
        box->record->box = nullptr;
    if (box->record && box->record->outer == box)
        box->record->outer = nullptr;
    for (ComputedRecord *&slot : box->records)
        ComputedRecord_Release(&Layout_Tree(view)->style, &slot);
}

void free_tree(LayoutView *view, LayoutNode *node);

// Frees a block a node holds outside the tree (its overflow record, band
// list or line list) and forgets it.
template <typename T>
void free_held(NodeHeap *heap, T **slot)
{
    if (*slot)
        NodeHeap_FreeSubtree(heap, *slot);
    *slot = nullptr;
}

// Frees what a node holds outside the tree: inline roots, overflow
// records, band lists, line lists, table grids.
void free_detached(LayoutView *view, LayoutNode *node)
{
    NodeHeap *heap = heap_of(view);
    switch (Box_Kind(node)) {
    case BOX_KIND_ELEMENT: {
        auto *e = (LayoutElementBox *)node;
        if (e->inline_root)
            free_tree(view, e->inline_root);
        e->inline_root = nullptr;
        free_held(heap, &e->overflow);
        ChildExtents_Free(view, e);
        break;
    }
    case BOX_KIND_BLOCK_FLOW: {
        auto *f = (LayoutBlockFlow *)node;
        free_held(heap, &f->bands);
        Box_ClearFlowMode(view, f, FLOW_WIDTHS_VALID);
        break;
    }
    case BOX_KIND_LINE_CONTAINER: {
        auto *c = (LayoutLineContainer *)node;
        free_held(heap, &c->lines);
        free_held(heap, &c->overflow);
        break;
    }
    case BOX_KIND_TABLE:
        Box_FreeTableBox(view, (LayoutTableBox *)node);
        break;
    case BOX_KIND_FLOAT_ENTRY:
        EntryExtents_DropAll(Layout_Tree(view));
        break;
    case BOX_KIND_FLOAT_PLACEHOLDER:
        Layout_Tree(view)->float_moves++;   // bands holding it no longer know what they hold
        break;
    case BOX_KIND_LAYER: {
        auto *layer = (LayoutLayer *)node;
        EntryExtents_Free(view, layer);
        EntryExtents_DropAll(Layout_Tree(view));
        if ((layer->flags & LAYER_NEEDS_LAYOUT) && Layout_Tree(view)->dirty_layers > 0)
            Layout_Tree(view)->dirty_layers--;
        layer->flags &= ~LAYER_NEEDS_LAYOUT;
        if (Layout_Tree(view)->current_layer == layer)
            Layout_Tree(view)->current_layer = nullptr;
        break;
    }
    default:
        break;
    }
    release_style_box(view, node);
}

// Element boxes whose descendants change keep no farthest child and no
// children's bottom (both may name a freed or moved box), and no height
// until they are laid out again: a relayout reads the heights of the
// boxes it has not reached yet, and placing a box clears its height
// before its new one is measured, so a stale height would never shrink.
void forget_reach(LayoutView *view, LayoutNode *parent)
{
    for (; parent; parent = Box_Parent(view, parent)) {
        // An inline-block or float whose content changed may change the
        // line its placeholder stands on: that line container has no
        // height either until laid out again.
        if (Box_Kind(parent) == BOX_KIND_BLOCK_FLOW) {
            LayoutNode *holder = ((LayoutBlockFlow *)parent)->placeholder;
            LayoutNode *lines = holder ? Box_Parent(view, holder) : nullptr;
            if (is_kind(lines, BOX_KIND_LINE_CONTAINER) && !is_kind(holder, BOX_KIND_POSITIONED_PLACEHOLDER)) {
                ((LayoutLineContainer *)lines)->height = 0;
                ((LayoutLineContainer *)lines)->flags &= ~LINES_LAID_OUT;
            }
            continue;
        }
        if (Box_Kind(parent) != BOX_KIND_ELEMENT)
            continue;
        auto *box = (LayoutElementBox *)parent;
        Box_ForgetChildReach(box);
        Layout_ForgetChildrenBottom(box);
        box->box.extent_height = 0;
    }
}

// Frees a node with its subtree and everything each node holds detached,
// deepest first, without recursion (box trees are as deep as pages).
void free_tree(LayoutView *view, LayoutNode *node)
{
    if (!node)
        return;
    forget_reach(view, Box_Parent(view, node));
    LayoutNode *n = node;
    for (;;) {
        if (LayoutNode *child = Box_FirstChild(view, n)) {
            n = child;
            continue;
        }
        LayoutNode *parent = n == node ? nullptr : Box_Parent(view, n);
        Reflow_ForgetWalkStart(view, n);
        free_detached(view, n);
        NodeHeap_FreeSubtree(heap_of(view), n);
        if (!parent)
            return;
        n = parent;
    }
}

// The gap a box leaves when it goes.
BoxGap gap_of(LayoutView *view, LayoutNode *node)
{
    return BoxGap{Box_Parent(view, node), Box_Prev(view, node), Box_Next(view, node)};
}

// A line container about to lose content: its lines go and it is laid
// out again. Until then it has no height: the relayout of its block reads
// the heights of the children it has not reached yet, and a stale height
// would keep the block as tall as before (placing the container clears it
// before its new height is measured, so no shrink would be reported).
void reset_lines(LayoutView *view, LayoutNode *container)
{
    if (!is_kind(container, BOX_KIND_LINE_CONTAINER))
        return;
    auto *lines = (LayoutLineContainer *)container;
    BoxTreeStandIns.reset_lines(view, lines);
    lines->height = 0;
    lines->flags &= ~LINES_LAID_OUT;
    Layer_NoteChange(view, container);
}

// With both neighbours left, merges them; with neither, collapses the
// parent; with one, nothing.
// A marquee's closed content ends without the block-follows mark (its
// close leaves the last line container as it is): a line container that
// comes to end it loses the mark the removed box gave it.
void end_marquee_lines(const BoxGap &gap)
{
    if (gap.previous && !gap.next && is_kind(gap.previous, BOX_KIND_LINE_CONTAINER) &&
        is_kind(gap.parent, BOX_KIND_ELEMENT) && ((LayoutElementBox *)gap.parent)->box.construction == CONSTRUCT_WRAPPER)
        ((LayoutLineContainer *)gap.previous)->flags &= ~LINES_BLOCK_FOLLOWS;
}

void merge_or_collapse(LayoutView *view, const BoxGap &gap)
{
    end_marquee_lines(gap);
    if (gap.previous && gap.next)
        Box_MergeAnonymous(view, gap.previous, gap.next);
    else if (!gap.previous && !gap.next && gap.parent)
        Box_CollapseEmptyAnonymous(view, gap.parent);
}

// Frees an in-flow item of a line container: the container's lines are
// reset first; the container is dropped when left empty.
void free_line_item(LayoutView *view, LayoutNode *item)
{
    if (!item)
        return;
    LayoutNode *container = Box_Parent(view, item);
    reset_lines(view, container);
    free_tree(view, item);
    if (is_kind(container, BOX_KIND_LINE_CONTAINER))
        Box_DropIfEmpty(view, (LayoutLineContainer *)container);
}

// The layer entry (kind 5 or 6) that names box, freed from the layer tree.
void free_entry(LayoutView *view, LayoutNode *entry)
{
    if (entry)
        free_tree(view, entry);
}

// The kind-5 entry of a relatively positioned element box: a child of some
// layer naming the box.
LayoutNode *block_entry_of(LayoutView *view, LayoutElementBox *box)
{
    LayoutNode *found = nullptr;
    Layout_WalkSubtree(view, (LayoutNode *)view->root_box, [&](LayoutNode *n, bool) {
        if (is_kind(n, BOX_KIND_BLOCK_ENTRY) && ((LayoutLayer *)n)->box == &box->node)
            found = n;
        return found ? 0 : 1;
    });
    return found;
}

// Whether an absolutely positioned (not fixed) element still links to box.
bool has_link(LayoutView *view, LayoutNode *box)
{
    for (LayoutNode *c = Box_FirstChild(view, box); c; c = Box_Next(view, c)) {
        if (!is_kind(c, BOX_KIND_POSITIONED_LINK))
            continue;
        auto *layer = (LayoutLayer *)((LayoutPositionedLink *)c)->layer;
        auto *flow = layer ? (LayoutBlockFlow *)layer->box : nullptr;
        if (!flow || (flow->mode & FLOW_MODE_LOW) != FLOW_FIXED)
            return true;
    }
    return false;
}

void clear_record(RecordNode *record)
{
    record->record.box = nullptr;
    record->record.outer = nullptr;
    record->record.code = RECORD_CODE_NONE;
}

}  // namespace

// ---- Freeing operations

void Box_FreeLineContainer(LayoutView *view, LayoutLineContainer *container)
{
    LayoutNode *first = Box_FirstChild(view, container);
    if (is_kind(first, BOX_KIND_LIST_MARKER)) {
        auto *marker = (LayoutMarkerItem *)first;
        LayoutNode *placeholder = marker->placeholder;
        LayoutNode *home = placeholder ? Box_Parent(view, placeholder) : nullptr;
        if (home) {
            Box_Insert(view, home, Box_FirstChild(view, home), first);
            if (is_kind(home, BOX_KIND_LINE_CONTAINER))
                ((LayoutLineContainer *)home)->flags &= ~LINES_LAID_OUT;
            marker->placeholder = nullptr;
            free_tree(view, placeholder);
        }
    }
    free_tree(view, &container->node);
}

BoxGap Box_FreeElementBox(LayoutView *view, LayoutElementBox *box)
{
    BoxGap gap = gap_of(view, &box->node);
    while (LayoutNode *child = Box_FirstChild(view, &box->node)) {
        if (is_kind(child, BOX_KIND_LINE_CONTAINER))
            Box_FreeLineContainer(view, (LayoutLineContainer *)child);
        else
            free_tree(view, child);
    }
    if (box->flags & ELEMENT_BLOCK_ENTRY)
        free_entry(view, block_entry_of(view, box));
    free_tree(view, &box->node);
    return gap;
}

namespace {

// Frees an inline box's in-flow item after resetting the lines of the
// item's line container; answers that container (or null).
LayoutNode *free_in_flow_item(LayoutView *view, LayoutInlineBox *box)
{
    LayoutNode *item = box->item;
    box->item = nullptr;
    LayoutNode *container = item ? Box_Parent(view, item) : nullptr;
    reset_lines(view, container);
    if (item)
        free_tree(view, item);
    return container;
}

}  // namespace

void Box_FreeInlineItem(LayoutView *view, LayoutInlineBox *box)
{
    if (Box_Variant(box) & BOX_VARIANT_RELATIVE_INLINE)
        free_entry(view, box->entry);
    box->entry = nullptr;
    LayoutNode *container = free_in_flow_item(view, box);
    free_tree(view, &box->node);
    if (is_kind(container, BOX_KIND_LINE_CONTAINER))
        Box_DropIfEmpty(view, (LayoutLineContainer *)container);
}

BoxGap Box_FreeReplacedBlock(LayoutView *view, LayoutInlineBox *box)
{
    LayoutNode *container = free_in_flow_item(view, box);
    LayoutNode *owner = container ? Box_Parent(view, container) : nullptr;
    BoxGap gap{};
    free_tree(view, &box->node);
    if (is_kind(owner, BOX_KIND_ELEMENT))
        gap = Box_FreeElementBox(view, (LayoutElementBox *)owner);   // its inline root goes with it
    return gap;
}

BoxGap Box_FreeBlockFlowAndOwner(LayoutView *view, LayoutBlockFlow *flow)
{
    LayoutNode *owner = Box_Parent(view, &flow->node);
    BoxGap gap = owner ? gap_of(view, owner) : BoxGap{};
    free_tree(view, &flow->node);
    if (owner && (is_kind(owner, BOX_KIND_CELL) || is_kind(owner, BOX_KIND_CAPTION)))
        free_tree(view, owner);
    return gap;
}

void Box_FreePositioned(LayoutView *view, LayoutBlockFlow *flow)
{
    if (!flow)
        return;
    LayoutNode *placeholder = flow->placeholder;
    LayoutNode *owner = flow->owner;
    if (is_kind(placeholder, BOX_KIND_POSITIONED_PLACEHOLDER)) {
        auto *holder = (LayoutPositionedPlaceholder *)placeholder;
        LayoutNode *containing = holder->link ? Box_Parent(view, holder->link) : nullptr;
        free_tree(view, holder->link);
        holder->link = nullptr;
        // A block stays the containing block of absolutely positioned
        // descendants only while one of them links to it.
        if (is_kind(containing, BOX_KIND_ELEMENT) && !has_link(view, containing))
            ((LayoutElementBox *)containing)->flags &= ~ELEMENT_CONTAINING_BLOCK;
        if ((flow->mode & FLOW_MODE_LOW) == FLOW_FIXED && view->viewport) {
            view->viewport->flags |= VP_NO_BLIT;
            if (view->viewport->fixed_boxes > 0)
                view->viewport->fixed_boxes--;
        }
    } else if (is_kind(placeholder, BOX_KIND_INLINE_BLOCK_PLACEHOLDER)) {
        auto *holder = (LayoutInlineBlockPlaceholder *)placeholder;
        free_tree(view, holder->inline_box);
        holder->inline_box = nullptr;
    }
    LayoutNode *container = placeholder ? Box_Parent(view, placeholder) : nullptr;
    reset_lines(view, container);
    if (placeholder)
        free_tree(view, placeholder);
    flow->placeholder = nullptr;
    // A positioned flow is its layer's child and goes with the layer (the
    // layer's dirty mark is uncounted as it goes); a float's or an
    // inline-block's flow stands in the flow and its entry in a layer.
    if (is_kind(owner, BOX_KIND_LAYER) && Box_Parent(view, &flow->node) == owner) {
        free_tree(view, owner);
    } else {
        free_tree(view, &flow->node);
        free_entry(view, owner);
    }
    if (is_kind(container, BOX_KIND_LINE_CONTAINER)) {
        auto *lines = (LayoutLineContainer *)container;
        lines->flags &= ~LINES_HOLD_FLOAT;
        for (LayoutNode *c = Box_FirstChild(view, container); c; c = Box_Next(view, c))
            if (is_kind(c, BOX_KIND_FLOAT_PLACEHOLDER))
                lines->flags |= LINES_HOLD_FLOAT;
        Box_DropIfEmpty(view, lines);
    }
}

namespace {

// A marquee stops for good: its timer is disarmed and goes last, and what
// it collected is freed.
void stop_marquee(LayoutView *view, RecordNode *record)
{
    MarqueeRecord *marquee = record ? Layout_FindMarquee(view, record) : nullptr;
    if (!marquee)
        return;
    marquee->flags |= MARQUEE_STOPPED;
    marquee->flags &= ~MARQUEE_FOCUS_COLLECTED;
    Heap_Free(marquee->focus_items);
    marquee->focus_items = nullptr;
    ViewTimer *timer = marquee->timer;
    if (!timer)
        return;
    timer->flags &= ~TIMER_ARMED;
    // A timer made before the page view was active lives on the tree's own
    // list: only one of the page view's list moves.
    PageView *pv = view->page_view;
    if (!pv || !(pv->flags & VIEW_ACTIVE) || !pv->timers)
        return;
    for (void *n = PageList_First(pv, pv->timers); n; n = PageList_Next(pv, n))
        if (n == timer) {
            NodeHeap_InsertBefore(&pv->heap, pv->timers, nullptr, timer);
            return;
        }
}

// The inner box of a marquee or scroll box: inner, its flow, the wrapper
// (kind 42 or 43), the outer element box with its inline root.
BoxGap free_wrapped(LayoutView *view, LayoutElementBox *inner)
{
    LayoutNode *flow = Box_Parent(view, &inner->node);
    LayoutNode *wrapper = flow ? Box_Parent(view, flow) : nullptr;
    LayoutNode *outer = wrapper ? Box_Parent(view, wrapper) : nullptr;
    free_tree(view, &inner->node);
    if (!is_kind(outer, BOX_KIND_ELEMENT)) {
        free_tree(view, wrapper ? wrapper : flow);
        return BoxGap{};
    }
    return Box_FreeElementBox(view, (LayoutElementBox *)outer);
}

}  // namespace

BoxGap Box_FreeMarquee(LayoutView *view, LayoutElementBox *inner)
{
    stop_marquee(view, inner->box.record ? Record_Node(inner->box.record) : nullptr);
    return free_wrapped(view, inner);
}

BoxGap Box_FreeScrollBox(LayoutView *view, LayoutElementBox *inner) { return free_wrapped(view, inner); }

void Box_FreeTableBox(LayoutView *view, LayoutTableBox *table)
{
    if (table->grid)
        TableLayout_Free(table->grid);
    table->grid = nullptr;
    if (table->overflow)
        NodeHeap_FreeSubtree(heap_of(view), table->overflow);
    table->overflow = nullptr;
    view->flags |= LAYOUT_TABLES_CHANGED;
}

void Box_FreeListMarker(LayoutView *view, LayoutMarkerItem *marker, LayoutInlineBox *marker_box)
{
    if (marker && marker->image)
        ((ImageUse *)marker->image)->owner = nullptr;
    if (marker_box)
        Box_FreeInlineItem(view, marker_box);
}

DetachedPrincipal Box_DetachPrincipal(LayoutView *view, RecordNode *record)
{
    DetachedPrincipal d{};
    LayoutNode *node = Box_NodeOf(record->record.box);
    clear_record(record);
    if (!is_kind(node, BOX_KIND_ELEMENT))
        return d;
    d.box = (LayoutElementBox *)node;
    d.inline_root = (LayoutInlineBox *)d.box->inline_root;
    d.box->box.record = nullptr;
    d.box->inline_root = nullptr;
    if (d.box->flags & ELEMENT_MARKER) {
        LayoutNode *first = Box_FirstChild(view, node);
        while (is_kind(first, BOX_KIND_POSITIONED_LINK))
            first = Box_Next(view, first);
        LayoutNode *item = first ? Box_FirstChild(view, first) : nullptr;
        d.marker = is_kind(item, BOX_KIND_LIST_MARKER) ? (LayoutMarkerItem *)item : nullptr;
        LayoutNode *marker_box = d.inline_root ? Box_FirstChild(view, d.inline_root) : nullptr;
        d.marker_box = is_kind(marker_box, BOX_KIND_INLINE) ? (LayoutInlineBox *)marker_box : nullptr;
    }
    if (d.inline_root)
        d.inline_root->box.record = nullptr;
    return d;
}

// ---- Keeping the tree whole

void Box_DropIfEmpty(LayoutView *view, LayoutLineContainer *container)
{
    for (LayoutNode *c = Box_FirstChild(view, &container->node); c; c = Box_Next(view, c)) {
        bool moved_marker = is_kind(c, BOX_KIND_LIST_MARKER) && ((LayoutMarkerItem *)c)->placeholder &&
                            !Box_Next(view, c);
        if (!moved_marker)
            return;
    }
    BoxGap gap = gap_of(view, &container->node);
    Box_FreeLineContainer(view, container);
    merge_or_collapse(view, gap);
}

namespace {

bool anonymous_table(const void *node)
{
    return is_kind(node, BOX_KIND_ELEMENT) && Box_IsAnonymous(node) &&
           ((const LayoutElementBox *)node)->box.construction == CONSTRUCT_TABLE;
}

// An anonymous cell's content box: cell, flow, content.
LayoutNode *cell_content(LayoutView *view, LayoutNode *cell)
{
    LayoutNode *flow = Box_FirstChild(view, cell);
    return is_kind(flow, BOX_KIND_BLOCK_FLOW) ? Box_FirstChild(view, flow) : nullptr;
}

// Moves the children of from in front of the first child of to; answers
// the last child moved (null: none) and the child it now meets.
void move_children(LayoutView *view, LayoutNode *from, LayoutNode *to, LayoutNode **last_moved, LayoutNode **met)
{
    LayoutNode *first_of_to = Box_FirstChild(view, to);
    forget_reach(view, from);
    forget_reach(view, to);
    *last_moved = Box_LastChild(view, from);
    *met = first_of_to;
    while (LayoutNode *c = Box_FirstChild(view, from))
        Box_Insert(view, to, first_of_to, c);
}

void merge_lines(LayoutView *view, LayoutLineContainer *earlier, LayoutLineContainer *later)
{
    reset_lines(view, &earlier->node);
    reset_lines(view, &later->node);
    forget_reach(view, &earlier->node);
    LayoutNode *first = Box_FirstChild(view, &later->node);
    uint32_t follows = later->flags & LINES_BLOCK_FOLLOWS;
    if (first)
        Box_MoveLineContent(view, later, first, earlier);
    earlier->flags = (earlier->flags & ~LINES_BLOCK_FOLLOWS) | follows;
    free_tree(view, &later->node);
    Layer_NoteChange(view, &earlier->node);
}

}  // namespace

void Box_MergeAnonymous(LayoutView *view, LayoutNode *earlier, LayoutNode *later)
{
    // Line containers are merged across the float flows standing between them.
    while (is_kind(earlier, BOX_KIND_BLOCK_FLOW))
        earlier = Box_Prev(view, earlier);
    while (is_kind(later, BOX_KIND_BLOCK_FLOW))
        later = Box_Next(view, later);
    while (earlier && later && earlier != later && Box_Kind(earlier) == Box_Kind(later)) {
        uint32_t kind = Box_Kind(earlier);
        LayoutNode *last = nullptr, *met = nullptr;
        if (kind == BOX_KIND_LINE_CONTAINER) {
            merge_lines(view, (LayoutLineContainer *)earlier, (LayoutLineContainer *)later);
            return;
        }
        if (!Box_IsAnonymous(earlier) || !Box_IsAnonymous(later))
            return;
        if (kind == BOX_KIND_ELEMENT) {
            if (!anonymous_table(earlier) || !anonymous_table(later))
                return;
            LayoutNode *from = Box_LastChild(view, earlier), *to = Box_LastChild(view, later);
            if (!is_kind(from, BOX_KIND_TABLE) || !is_kind(to, BOX_KIND_TABLE))
                return;
            move_children(view, from, to, &last, &met);
            free_tree(view, earlier);   // its table box and inline root with it
        } else if (kind == BOX_KIND_ROW_GROUP || kind == BOX_KIND_ROW || kind == BOX_KIND_COLUMN_GROUP) {
            move_children(view, earlier, later, &last, &met);
            free_tree(view, earlier);
        } else if (kind == BOX_KIND_CELL) {
            LayoutNode *from = cell_content(view, earlier), *to = cell_content(view, later);
            if (!from || !to)
                return;
            move_children(view, from, to, &last, &met);
            free_tree(view, earlier);   // content box, inline root, flow and cell
        } else {
            return;
        }
        view->flags |= LAYOUT_TABLES_CHANGED;
        earlier = last;
        later = met;
    }
}

namespace {

// Frees an empty anonymous box: a cell's content box takes its flow and
// cell, a table box its wrapper. Answers the gap of what went, or a gap
// with a null parent when box is not such a box.
BoxGap free_empty_anonymous(LayoutView *view, LayoutNode *box)
{
    uint32_t kind = Box_Kind(box);
    if (kind == BOX_KIND_ELEMENT && ((LayoutElementBox *)box)->box.construction == CONSTRUCT_CELL) {
        LayoutNode *flow = Box_Parent(view, box);
        if (!is_kind(flow, BOX_KIND_BLOCK_FLOW))
            return BoxGap{};
        free_tree(view, box);
        return Box_FreeBlockFlowAndOwner(view, (LayoutBlockFlow *)flow);
    }
    if (kind == BOX_KIND_TABLE) {
        LayoutNode *wrapper = Box_Parent(view, box);
        if (!anonymous_table(wrapper))
            return BoxGap{};
        BoxGap gap = gap_of(view, wrapper);
        free_tree(view, wrapper);
        return gap;
    }
    if (kind == BOX_KIND_ROW || kind == BOX_KIND_ROW_GROUP || kind == BOX_KIND_COLUMN_GROUP) {
        BoxGap gap = gap_of(view, box);
        free_tree(view, box);
        return gap;
    }
    return BoxGap{};
}

}  // namespace

void Box_CollapseEmptyAnonymous(LayoutView *view, LayoutNode *box)
{
    // An anonymous table box stands for its wrapper: test the box itself.
    while (box && !Box_FirstChild(view, box) && Box_IsAnonymous(box)) {
        BoxGap gap = free_empty_anonymous(view, box);
        if (!gap.parent)
            return;
        view->flags |= LAYOUT_TABLES_CHANGED;
        end_marquee_lines(gap);
        if (gap.previous && gap.next) {
            Box_MergeAnonymous(view, gap.previous, gap.next);
            return;
        }
        if (gap.previous || gap.next)
            return;
        box = gap.parent;
    }
}

// ---- Removing an element's boxes

namespace {

// Codes whose principal box is detached: the inline root goes at the end.
void free_root(LayoutView *view, LayoutInlineBox *root)
{
    if (root)
        free_tree(view, &root->node);
}

// The four placement forms of the replaced families.
bool replaced_family(int32_t code, int32_t form)
{
    for (int32_t family : {RECORD_CODE_REPLACED, RECORD_CODE_PLUGIN, RECORD_CODE_CONTROL, RECORD_CODE_REPLACED_2,
                           RECORD_CODE_CHILD_FRAME})
        if (code == family + form)
            return true;
    return false;
}

// A block in the flow or in a float's, positioned or inline-block's flow.
void remove_block(LayoutView *view, RecordNode *record, bool positioned)
{
    DetachedPrincipal d = Box_DetachPrincipal(view, record);
    if (!d.box)
        return free_root(view, d.inline_root);
    if (d.marker || d.marker_box)
        Box_FreeListMarker(view, d.marker, d.marker_box);
    LayoutNode *flow = Box_Parent(view, &d.box->node);
    BoxGap gap = Box_FreeElementBox(view, d.box);
    if (positioned && is_kind(flow, BOX_KIND_BLOCK_FLOW))
        Box_FreePositioned(view, (LayoutBlockFlow *)flow);
    else if (!positioned)
        merge_or_collapse(view, gap);
    free_root(view, d.inline_root);
}

// An inline element: its start marker, its end marker when it was closed,
// its layer entry when relative, and its inline box.
void remove_inline(LayoutView *view, RecordNode *record)
{
    auto *box = (LayoutInlineBox *)Box_NodeOf(record->record.box);
    clear_record(record);
    if (!is_kind(box, BOX_KIND_INLINE))
        return;
    if (Box_Variant(box) & BOX_VARIANT_RELATIVE_INLINE)
        free_entry(view, box->entry);
    box->entry = nullptr;
    auto *start = (LayoutInlineItem *)box->item;
    box->item = nullptr;
    // The end marker names the freed inline box too: it goes as well.
    LayoutNode *end = is_kind(start, BOX_KIND_START_MARKER) ? start->end : nullptr;
    if (start)
        start->end = nullptr;
    free_line_item(view, end);
    free_tree(view, &box->node);
    free_line_item(view, start ? &start->node : nullptr);
}

void remove_table(LayoutView *view, RecordNode *record, bool wrapped)
{
    DetachedPrincipal d = Box_DetachPrincipal(view, record);
    if (!d.box)
        return free_root(view, d.inline_root);
    LayoutNode *last = Box_LastChild(view, &d.box->node);
    if (is_kind(last, BOX_KIND_TABLE))
        free_tree(view, last);
    LayoutNode *outer = Box_Parent(view, &d.box->node);
    BoxGap gap = Box_FreeElementBox(view, d.box);
    free_root(view, d.inline_root);
    if (!wrapped)
        return merge_or_collapse(view, gap);
    if (!is_kind(outer, BOX_KIND_ELEMENT))
        return;
    LayoutNode *flow = Box_Parent(view, outer);
    Box_FreeElementBox(view, (LayoutElementBox *)outer);   // with its inline root
    if (is_kind(flow, BOX_KIND_BLOCK_FLOW))
        Box_FreePositioned(view, (LayoutBlockFlow *)flow);
}

void remove_caption_or_cell(LayoutView *view, RecordNode *record)
{
    DetachedPrincipal d = Box_DetachPrincipal(view, record);
    if (!d.box)
        return free_root(view, d.inline_root);
    LayoutNode *flow = Box_Parent(view, &d.box->node);
    Box_FreeElementBox(view, d.box);
    free_root(view, d.inline_root);
    if (is_kind(flow, BOX_KIND_BLOCK_FLOW))
        merge_or_collapse(view, Box_FreeBlockFlowAndOwner(view, (LayoutBlockFlow *)flow));
}

void remove_table_part(LayoutView *view, RecordNode *record)
{
    LayoutNode *box = Box_NodeOf(record->record.box);
    clear_record(record);
    if (!box)
        return;
    BoxGap gap = gap_of(view, box);
    free_tree(view, box);
    view->flags |= LAYOUT_TABLES_CHANGED;
    merge_or_collapse(view, gap);
}

void remove_wrapped(LayoutView *view, RecordNode *record, bool marquee, bool positioned)
{
    DetachedPrincipal d = Box_DetachPrincipal(view, record);
    if (!d.box)
        return free_root(view, d.inline_root);
    LayoutNode *flow = nullptr;
    LayoutNode *inner_flow = Box_Parent(view, &d.box->node);
    LayoutNode *wrapper = inner_flow ? Box_Parent(view, inner_flow) : nullptr;
    LayoutNode *outer = wrapper ? Box_Parent(view, wrapper) : nullptr;
    if (outer)
        flow = Box_Parent(view, outer);
    if (marquee)
        stop_marquee(view, record);
    BoxGap gap = marquee ? Box_FreeMarquee(view, d.box) : Box_FreeScrollBox(view, d.box);
    free_root(view, d.inline_root);
    if (positioned && is_kind(flow, BOX_KIND_BLOCK_FLOW))
        Box_FreePositioned(view, (LayoutBlockFlow *)flow);
    else if (!positioned)
        merge_or_collapse(view, gap);
}

void remove_replaced(LayoutView *view, RecordNode *record, int32_t form)
{
    auto *box = (LayoutInlineBox *)Box_NodeOf(record->record.box);
    clear_record(record);
    if (!is_kind(box, BOX_KIND_INLINE))
        return;
    if (form == RECORD_FORM_INLINE)
        return Box_FreeInlineItem(view, box);
    LayoutNode *container = box->item ? Box_Parent(view, box->item) : nullptr;
    LayoutNode *owner = container ? Box_Parent(view, container) : nullptr;
    LayoutNode *flow = owner ? Box_Parent(view, owner) : nullptr;
    BoxGap gap = Box_FreeReplacedBlock(view, box);
    if (form == RECORD_FORM_BLOCK)
        merge_or_collapse(view, gap);
    else if (is_kind(flow, BOX_KIND_BLOCK_FLOW))
        Box_FreePositioned(view, (LayoutBlockFlow *)flow);
}

}  // namespace

void Box_RemoveElementBoxes(LayoutView *view, RecordNode *record)
{
    if (!record || !view->tree)
        return;
    BoxTreeCheckScope check(view);
    LayoutTree *tree = Layout_Tree(view);
    if (tree->selection.start.node == &record->node || tree->selection.end.node == &record->node)
        Selection_Clear(view);
    if (!record->record.box)
        return clear_record(record);
    forget_walks(view);
    int32_t code = record->record.code;
    for (int32_t form = RECORD_FORM_INLINE; form <= RECORD_FORM_BLOCK; form++)
        if (replaced_family(code, form))
            return remove_replaced(view, record, form);
    switch (code) {
    case RECORD_CODE_BLOCK: return remove_block(view, record, false);
    case RECORD_CODE_FLOAT: case RECORD_CODE_POSITIONED: case RECORD_CODE_INLINE_BLOCK:
        return remove_block(view, record, true);
    case RECORD_CODE_INLINE: return remove_inline(view, record);
    case RECORD_CODE_TABLE: return remove_table(view, record, false);
    case RECORD_CODE_TABLE + 1: case RECORD_CODE_TABLE + 2: case RECORD_CODE_TABLE + 3:
        return remove_table(view, record, true);
    case RECORD_CODE_CAPTION: case RECORD_CODE_CELL: return remove_caption_or_cell(view, record);
    case RECORD_CODE_ROW_GROUP: case RECORD_CODE_ROW: case RECORD_CODE_COLUMN_GROUP: case RECORD_CODE_COLUMN:
        return remove_table_part(view, record);
    case RECORD_CODE_MARQUEE: return remove_wrapped(view, record, true, false);
    case RECORD_CODE_POSITIONED_MARQUEE: return remove_wrapped(view, record, true, true);
    case RECORD_CODE_SCROLL: return remove_wrapped(view, record, false, false);
    case RECORD_CODE_LINE_BREAK: {
        LayoutNode *box = Box_NodeOf(record->record.box);
        clear_record(record);
        return free_line_item(view, box);
    }
    case RECORD_CODE_SHARED: case RECORD_CODE_SHARED_2: return clear_record(record);
    // The root element's box goes with its record: a document parsed again
    // from its start builds a new one, and no box may name a freed record.
    case RECORD_CODE_ROOT: case RECORD_CODE_FRAMESET: case RECORD_CODE_FRAME: {
        LayoutNode *box = Box_NodeOf(record->record.box);
        clear_record(record);
        return free_tree(view, box);
    }
    default: return;
    }
}

void Box_RemoveElement(LayoutView *view, LayoutNode *record)
{
    if (!record || !view->tree)
        return;
    BoxTreeCheckScope check(view);
    LayoutTree *tree = Layout_Tree(view);
    if (tree->selection.start.node == record || tree->selection.end.node == record)
        Selection_Clear(view);
    LayoutNode *box = nullptr;
    if (is_kind(record, BOX_KIND_TEXT_RECORD)) {
        box = ((TextRecord *)record)->box;
        ((TextRecord *)record)->box = nullptr;
    } else if (is_kind(record, BOX_KIND_RECORD)) {
        box = Box_NodeOf(((RecordNode *)record)->record.box);
        ((RecordNode *)record)->record.box = nullptr;
    }
    if (!box)
        return;
    forget_walks(view);
    free_line_item(view, box);
}

// ---- Reopening

void Box_DetachGenerated(LayoutView *view, RecordNode *record)
{
    if (!record || !record->record.box)
        return;
    BoxTreeCheckScope check(view);
    LayoutNode *box = Box_NodeOf(record->record.box);
    int32_t code = record->record.code;
    if (code == RECORD_CODE_INLINE) {
        auto *start = is_kind(box, BOX_KIND_INLINE) ? (LayoutInlineItem *)((LayoutInlineBox *)box)->item : nullptr;
        LayoutNode *end = is_kind(start, BOX_KIND_START_MARKER) ? start->end : nullptr;
        if (!end)
            return;
        start->end = nullptr;
        forget_walks(view);
        free_line_item(view, end);
        return;
    }
    bool block_like = (code >= RECORD_CODE_BLOCK && code <= RECORD_CODE_INLINE_BLOCK) || code == RECORD_CODE_CAPTION ||
                      code == RECORD_CODE_CELL || (code >= RECORD_CODE_MARQUEE && code <= RECORD_CODE_SCROLL);
    if (!block_like)
        return;
    LayoutNode *last = Box_LastChild(view, box);
    if (is_kind(last, BOX_KIND_LINE_CONTAINER))
        ((LayoutLineContainer *)last)->flags &= ~LINES_BLOCK_FOLLOWS;
}

// ---- Focus data and the view's pointers

void PageView_DetachNodeFocus(PageView *view, RecordNode *record)
{
    auto *item = record ? (FocusItem *)record->focus : nullptr;
    if (!view || !item)
        return;
    item->flags |= FI_REMOVED;
    if (item->flags & FI_MAP_IMAGE) {
        for (FocusItem *n = FocusItems_Next(view, item); n && (n->flags & FI_AREA);) {
            FocusItem *after = FocusItems_Next(view, n);
            FocusItem_Remove(view, n);
            n = after;
        }
        item->flags |= FI_MAP_UNNAMED;
    }
    for (void *c = NodeHeap_Header(&view->heap, item)->first_child; c;) {
        void *after = NodeHeap_Header(&view->heap, c)->next;
        auto *data = (NodeData *)c;
        if (data->kind == NODE_DATA_STATE_STYLE)
            data->value = 0;
        if (data->flags & ND_WITH_RECORD) {
            NodeData_Release(view, data);
            NodeHeap_FreeSubtree(&view->heap, c);
        }
        c = after;
    }
}

namespace {

// Clears the view's slots that name the record.
void clear_slots(LayoutView *view, LayoutNode *record)
{
    LayoutTree *tree = Layout_Tree(view);
    if (tree->selection.start.node == record || tree->selection.end.node == record)
        Selection_Clear(view);
    if (tree->pressed && &tree->pressed->node == record) {
        tree->pressed = nullptr;
        view->flags &= ~LAYOUT_DRAGGING;
    }
    if (tree->hovered && &tree->hovered->node == record) {
        tree->hovered = nullptr;
        BrowserWindow *window = view->frame ? view->frame->window : nullptr;
        if (window && window->page_event_frames[WINDOW_HOVER_FRAME] == view->frame)
            window->page_event_frames[WINDOW_HOVER_FRAME] = nullptr;
    }
    if (tree->cursor_record && &tree->cursor_record->node == record) {
        tree->cursor_record = nullptr;
        tree->cursor_box = nullptr;
        tree->cursor_auto = CURSOR_NOT_COMPUTED;
    }
}

bool inside(LayoutView *view, LayoutNode *node, LayoutNode *top)
{
    for (; node; node = Box_Parent(view, node))
        if (node == top)
            return true;
    return false;
}

}  // namespace

void LayoutView_ForgetNode(LayoutView *view, LayoutNode *record)
{
    if (!record || !view->tree)
        return;
    LayoutTree *tree = Layout_Tree(view);
    if (view->page_view)
        PageView_ForgetNode(view->page_view, record);
    // The record goes with any records still under it: each lets go of the
    // view's slots, its focus item and its style references first.
    Layout_WalkSubtree(view, record, [&](LayoutNode *n, bool entering) {
        if (!entering)
            return 1;
        clear_slots(view, n);
        if (!is_kind(n, BOX_KIND_RECORD))
            return 1;
        auto *element = (RecordNode *)n;
        if (element->focus && view->page_view) {
            auto *item = (FocusItem *)element->focus;
            PageView_DetachNodeFocus(view->page_view, element);
            element->focus = nullptr;
            FocusItem_Remove(view->page_view, item);
        }
        if (StyleStore *store = tree->style.style.store) {
            StyleRef_Release(&element->record.style.declared, store);
            StyleRef_Release(&element->record.style.computed, store);
        }
        if (tree->root_record == element)
            tree->root_record = nullptr;
        return 1;
    });
    NodeHeap_FreeSubtree(heap_of(view), record);
}

void LayoutView_ForgetSubtree(LayoutView *view, LayoutNode *record)
{
    if (!record || !view->tree)
        return;
    Layout_WalkSubtree(view, record, [&](LayoutNode *n, bool entering) {
        if (!entering)
            return 1;
        clear_slots(view, n);
        if (is_kind(n, BOX_KIND_RECORD))
            ((RecordNode *)n)->state &= (uint16_t)~(RECORD_FOCUSED | RECORD_HOVERED | RECORD_PRESSED | RECORD_ACTIVE);
        return 1;
    });
    PageView *pv = view->page_view;
    if (!is_kind(record, BOX_KIND_RECORD) || !pv || !(pv->flags & VIEW_ACTIVE))
        return;
    for (void *n = PageList_First(pv, pv->page_events); n; n = PageList_Next(pv, n)) {
        auto *queued = (QueuedEvent *)n;
        if (queued->event.target && inside(view, &queued->event.target->node, record))
            queued->event.target = nullptr;
    }
}

// ---- Table parts

void Box_RemoveSubtree(LayoutView *view, RecordNode *record)
{
    if (!record || !view->tree)
        return;
    BoxTreeCheckScope check(view);
    // Backwards in document order: a record is entered, then its children
    // from the last, then left.
    auto is_part = [](LayoutNode *n) {
        if (!is_kind(n, BOX_KIND_RECORD))
            return false;
        int32_t code = ((RecordNode *)n)->record.code;
        return code == RECORD_CODE_ROW || code == RECORD_CODE_CELL || code == RECORD_CODE_COLUMN;
    };
    PageView *pv = view->page_view;
    LayoutNode *root = &record->node;
    LayoutNode *node = Box_LastChild(view, root);
    while (node) {
        // Enter: reopen, then go down to the last child.
        if (is_part(node))
            Box_DetachGenerated(view, (RecordNode *)node);
        if (LayoutNode *last = Box_LastChild(view, node)) {
            node = last;
            continue;
        }
        // Leave node and every ancestor whose earlier children are done.
        for (;;) {
            LayoutNode *previous = Box_Prev(view, node);
            LayoutNode *parent = Box_Parent(view, node);
            if (is_part(node)) {
                auto *part = (RecordNode *)node;
                Box_RemoveElementBoxes(view, part);
                PageView_DetachNodeFocus(pv, part);
                ImageMap_RemoveLink(pv, part);
                auto *item = (FocusItem *)part->focus;
                part->focus = nullptr;
                if (pv)
                    FocusItem_Remove(pv, item);
                LayoutView_ForgetNode(view, &part->node);
            }
            if (previous) {
                node = previous;
                break;
            }
            if (parent == root || !parent) {
                node = nullptr;
                break;
            }
            node = parent;
        }
    }
}
