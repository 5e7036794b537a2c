// box_kinds.cpp: the box kind table, records, the primitive constructors,
// the principal box of a record, overflow records and construction codes.
//
// Constructors allocate every node they make before linking any, so that a
// heap that runs out leaves the tree as it was; only the layer
// constructor's placement and the linking itself happen after the last
// allocation. The view's flag LAYOUT_MARK_NEXT makes the constructors of
// content boxes mark their parent's layer for layout first.
#include "engine/base/check.h"
#include "engine/layout/box_tree.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/core/browser_window.h"
#include "engine/layout/child_extents.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/entry_extents.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/reflow.h"
#include "engine/layout/view_timers.h"
#include "engine/style/style.h"

// Makes the nodes of the layout tree, links them and answers questions about them. A constructor
// takes its nodes from the view's heap through Box_NewNode, which gives each an entry of this
// table as its kind; Box_Insert then links them and brings the kept widths, float counts, extents
// and style parent up to date. Records lead to their principal box through a code, the same
// numbering that the last part of the code builds from display, float, position and overflow.
// Overflow records hang off boxes, and a side that shrank is worked out again from the children's
// reaches.
const BoxKind BoxKindTable[BOX_KIND_ENTRIES] = {
    {0, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0},
    {10, 0}, {10, BOX_VARIANT_ANONYMOUS}, {11, 0}, {12, 0}, {13, 0}, {13, BOX_VARIANT_ANONYMOUS},
    {14, 0}, {14, BOX_VARIANT_ANONYMOUS}, {15, 0}, {16, 0}, {16, BOX_VARIANT_ANONYMOUS}, {17, 0},
    {17, BOX_VARIANT_ANONYMOUS}, {18, 0}, {18, BOX_VARIANT_ANONYMOUS}, {19, 0}, {20, 0},
    {20, BOX_VARIANT_ANONYMOUS}, {21, BOX_VARIANT_ANONYMOUS}, {22, 0}, {22, 1}, {23, 0}, {23, 1}, {23, 2},
    {24, 0}, {25, 0}, {26, 0}, {27, 0}, {28, 0}, {29, 0}, {30, 0}, {31, 0},
    {32, 0}, {33, 0}, {34, 0}, {35, 0}, {36, 0}, {37, 0}, {38, 0}, {39, 0},
    {1, 0}, {1, 1}, {1, 2}, {2, 0}, {40, 0}, {41, 0}, {42, 0}, {43, 0},
};

// Walks the table and hands out a pointer into it, so nodes can share the entry and keep it for
// the whole run. A pair that is not listed gives null, and Box_NewNode then fails: kind 21 is
// listed with the anonymous variant alone, so asking for 21 with variant 0 makes no node.
const BoxKind *BoxKind_Entry(uint32_t kind, uint32_t variant)
{
    for (const BoxKind &entry : BoxKindTable)
        if (entry.kind == kind && entry.variant == variant)
            return &entry;
    return nullptr;
}

namespace {

// Fills a slot of BoxTreeStandIns with a call that does nothing, so that callers can go through
// the slot without testing it.
void no_content_edges(LayoutView *, LayoutElementBox *) {}
// Layout's damage is in document terms; the canvas is the visible part.
void invalidate(LayoutView *view, const ViewRect *rect)
{
    // With no window, display or viewport there is no canvas to damage, and the rectangle is
    // dropped, not kept for later.
    DocumentFrame *frame = view->frame;
    if (!frame || !frame->window || !frame->window->display || !view->viewport)
        return;
    // Subtracts in 64 bits and clamps, since a rectangle at the edge of the 32-bit range would
    // otherwise wrap: INT32_MIN less a scroll of 10 stays INT32_MIN.
    auto shift = [](int32_t at, int32_t by) {
        int64_t v = (int64_t)at - by;
        return (int32_t)(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    };
    // Only the corner moves, the size stays. A rectangle at y 500 in a document scrolled down by
    // 300 is shown at y 200.
    ViewRect shown = {shift(rect->x, view->viewport->scroll_x), shift(rect->y, view->viewport->scroll_y),
                      rect->width, rect->height};
    (void)Viewport_InvalidateRect(frame, &shown);
}
// A style change that moves or resizes boxes lays out again the layer
// that holds the record's box.
void mark_lines(LayoutView *view, RecordNode *record) { (void)LayoutView_MarkLinesDirty(view, record); }

}  // namespace

// Calls that leave the tree code go through this table, which can be written to, so another part
// of the program may put its own function in a slot. The initialisers are matched to the fields by
// position; a field added in the middle of BoxTreeLaterCalls needs its function at the same place
// here.
BoxTreeLaterCalls BoxTreeStandIns = {
    InlineLayout_ResetLines, no_content_edges, ViewTimers_RegisterBlink, invalidate, Layout_PaintView,
    Layout_SubtreeDamageRect, mark_lines,
};

// Nothing is set here. paint_view and paint_damage have to be filled in before Layout_PaintView
// and Layout_PaintDamage are called, which assert it.
LayoutPaintCalls LayoutPaint;

void Layout_PaintView(LayoutView *view)
{
    assert(LayoutPaint.paint_view);
    LayoutPaint.paint_view(view);
}

void Layout_PaintDamage(LayoutView *view, void *gc, const ViewRect *rect)
{
    assert(LayoutPaint.paint_damage);
    LayoutPaint.paint_damage(view, gc, rect);
}

// ---- Node sizes by kind

namespace {

// Box_NewNode asks the heap for this many bytes and the constructors then cast the node to the
// struct named here. Case and cast must agree: a kind given a larger struct without a change here
// would be written past its end.
int32_t body_size(uint32_t kind)
{
    switch (kind) {
    case BOX_KIND_RECORD_ROOT: case BOX_KIND_BAND_LIST: case BOX_KIND_LINE_LIST: case BOX_KIND_SCROLL:
    case BOX_KIND_UNUSED_36: case BOX_KIND_UNUSED_39:
        return sizeof(LayoutNode);
    case BOX_KIND_RECORD: return sizeof(RecordNode);
    case BOX_KIND_TEXT_RECORD: return sizeof(TextRecord);
    // The three entry kinds share the layer's body, which is why Box_NewBlockFlow may treat a
    // float entry as a LayoutLayer.
    case BOX_KIND_LAYER: case BOX_KIND_FLOAT_ENTRY: case BOX_KIND_BLOCK_ENTRY: case BOX_KIND_INLINE_ENTRY:
        return sizeof(LayoutLayer);
    case BOX_KIND_FRAMESET_HOLDER: case BOX_KIND_FRAME_HOLDER: return sizeof(LayoutHolder);
    case BOX_KIND_BLOCK_FLOW: return sizeof(LayoutBlockFlow);
    case BOX_KIND_FLOAT_BAND: return sizeof(LayoutFloatBand);
    case BOX_KIND_ELEMENT: return sizeof(LayoutElementBox);
    case BOX_KIND_TABLE: return sizeof(LayoutTableBox);
    case BOX_KIND_CAPTION: return sizeof(LayoutCaptionBox);
    case BOX_KIND_ROW_GROUP: return sizeof(LayoutRowGroup);
    case BOX_KIND_ROW: return sizeof(LayoutRow);
    case BOX_KIND_CELL: return sizeof(LayoutCellBox);
    case BOX_KIND_COLUMN: case BOX_KIND_COLUMN_GROUP: return sizeof(LayoutColumn);
    case BOX_KIND_LINE_CONTAINER: return sizeof(LayoutLineContainer);
    case BOX_KIND_INLINE: return sizeof(LayoutInlineBox);
    case BOX_KIND_TEXT: return sizeof(LayoutTextBox);
    case BOX_KIND_TEXT_RUN: return sizeof(LayoutTextRun);
    case BOX_KIND_CHILD_FRAME: case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN:
    case BOX_KIND_START_MARKER: case BOX_KIND_END_MARKER: case BOX_KIND_CONTINUED_END:
    case BOX_KIND_CONTINUED_START:
        return sizeof(LayoutInlineItem);
    case BOX_KIND_FLOAT_PLACEHOLDER: return sizeof(LayoutFloatPlaceholder);
    case BOX_KIND_POSITIONED_PLACEHOLDER: return sizeof(LayoutPositionedPlaceholder);
    case BOX_KIND_POSITIONED_LINK: return sizeof(LayoutPositionedLink);
    case BOX_KIND_LINE_BREAK: return sizeof(LayoutLineBreak);
    case BOX_KIND_INLINE_BLOCK_PLACEHOLDER: return sizeof(LayoutInlineBlockPlaceholder);
    case BOX_KIND_LIST_MARKER: return sizeof(LayoutMarkerItem);
    case BOX_KIND_MARQUEE: return sizeof(LayoutMarqueeBox);
    default: return sizeof(LayoutOpaqueNode);
    }
}

// Box_StyleBox reaches the box of all these kinds through LayoutElementBox, so a kind belongs here
// only if its LayoutBox lies at the same offset as in that struct. Tables, cells, flows, layers
// and text answer false, and the search for a style parent passes over them.
bool embeds_box(uint32_t kind)
{
    switch (kind) {
    case BOX_KIND_FRAMESET_HOLDER: case BOX_KIND_FRAME_HOLDER: case BOX_KIND_ELEMENT: case BOX_KIND_ROW_GROUP:
    case BOX_KIND_ROW: case BOX_KIND_COLUMN: case BOX_KIND_COLUMN_GROUP: case BOX_KIND_INLINE:
    case BOX_KIND_LINE_BREAK:
        return true;
    default:
        return false;
    }
}

// The nearest node from node up whose kind embeds a LayoutBox: the style
// side's parent of a new box inserted under node.
LayoutBox *style_parent(LayoutView *view, LayoutNode *node)
{
    // The search starts with node itself. For the content box of an anonymous cell it goes from
    // the flow to the cell, neither of which embeds a box, and stops at the row, whose box becomes
    // the style parent.
    for (; node; node = Box_Parent(view, node))
        if (LayoutBox *box = Box_StyleBox(node))
            return box;
    return nullptr;
}

// Sizes start at -1 and not at 0, so that a size not yet given can be told from a box that is
// really empty.
void init_style_box(LayoutBox *box)
{
    box->width = box->height = -1;
    box->intrinsic_width = box->intrinsic_height = -1;
}

void insert(LayoutView *view, LayoutNode *parent, LayoutNode *reference, LayoutNode *node)
{
    Box_Insert(view, parent, reference, node);
}

// A block-level box put right after a line container: the container has a
// block after it.
void mark_block_follows(LayoutView *view, LayoutNode *box)
{
    // Looks at the previous sibling, so the box has to be linked before this is called. A first
    // child has no sibling before it and marks nothing.
    LayoutNode *before = Box_Prev(view, box);
    if (before && Box_Kind(before) == BOX_KIND_LINE_CONTAINER)
        ((LayoutLineContainer *)before)->flags |= LINES_BLOCK_FOLLOWS;
}

// The constructors call this before they allocate, so the marks stay even when the box then cannot
// be made. The flag is not cleared here: it goes on working for later constructors until its owner
// takes it off.
void mark_if_asked(LayoutView *view, LayoutNode *parent)
{
    if ((view->flags & LAYOUT_MARK_NEXT) && parent)
        Layout_MarkAncestorsDirty(view, parent);
}

// A list of lone nodes made together, freed together when one fails.
struct Batch {
    LayoutView *view;
    // The room has to cover the largest batch. Box_NewAnonCell takes all six: cell, flow, band
    // list, band, content box and inline root. Enlarge the array before a constructor adds a
    // seventh.
    LayoutNode *nodes[6] = {};
    int count = 0;
    bool failed = false;
    // After the first failure further calls return null without trying the heap, so a constructor
    // can make all its nodes in a row and test ok() once. The pointers may not be followed before
    // that test.
    LayoutNode *add(uint32_t kind, uint32_t variant)
    {
        LayoutNode *node = failed ? nullptr : Box_NewNode(view, kind, variant);
        if (!node) {
            failed = true;
            return nullptr;
        }
        nodes[count++] = node;
        return node;
    }
    // True when every node was made; else frees them.
    bool ok()
    {
        // Each node is freed on its own, which holds only while none is linked to another. Call
        // ok() before the first link, or a child would be freed with its parent and then a second
        // time.
        if (failed)
            while (count > 0)
                NodeHeap_FreeSubtree(Layout_Heap(view), nodes[--count]);
        return !failed;
    }
};

}  // namespace

// Links node under parent before reference, and moves it if it already has a parent. What was kept
// about the old parent is dropped first and the new parent is updated after the link, when the
// tree has its final shape. With a null parent nothing is linked; only the style parent of the
// node is cleared.
void Box_Insert(LayoutView *view, LayoutNode *parent, LayoutNode *reference, LayoutNode *node)
{
    BoxTreeCheckScope check(view);
    if (parent) {
        // A box moved away from an element may have been its farthest child.
        LayoutNode *old_parent = Box_Parent(view, node);
        if (old_parent && Box_Kind(old_parent) == BOX_KIND_ELEMENT)
            Box_ForgetChildReach((LayoutElementBox *)old_parent);
        // Both flows have changed extents in a move: the old one is told here, the new one after
        // the link.
        if (old_parent && Box_Kind(old_parent) == BOX_KIND_BLOCK_FLOW)
            EntryExtents_BlockChanged(view, old_parent);
        // A moved box may hold floats that float bands hold.
        if (old_parent)
            Layout_Tree(view)->float_moves++;
        NodeHeap_InsertBefore(Layout_Heap(view), parent, reference, node);
        if (Box_Kind(parent) == BOX_KIND_BLOCK_FLOW)
            EntryExtents_BlockChanged(view, parent);
        // New content: the preferred widths kept by the flows that hold it
        // (up to its layer) no longer hold, nor are the float and cell
        // flows around it laid out (a walk would skip them as clean). While
        // no flow keeps widths or is clean, as on a page without
        // shrink-to-fit content, nothing is walked.
        LayoutTree *tree = Layout_Tree(view);
        // Goes up through the flows that hold the new content and stops at the layer, whose own
        // surroundings do not depend on it. The counters are tested again at each step, so the
        // walk also ends as soon as the last kept width or clean flow is gone.
        for (LayoutNode *n = parent;
             n && (tree->kept_widths > 0 || tree->clean_flows > 0) && Box_Kind(n) != BOX_KIND_LAYER;
             n = Box_Parent(view, n)) {
            if (Box_Kind(n) != BOX_KIND_BLOCK_FLOW)
                continue;
            auto *flow = (LayoutBlockFlow *)n;
            // Goes through Box_ClearFlowMode rather than clearing the bit in place, unlike the
            // clean bit below, whose counter is kept by hand here.
            Box_ClearFlowMode(view, flow, FLOW_WIDTHS_VALID);
            // clean_flows counts the flows that carry FLOW_CLEAN, so it goes down only if the bit
            // was set. A count that is too low would end the walk above early and leave stale
            // flows marked clean.
            if ((flow->mode & FLOW_CLEAN) && tree->clean_flows > 0)
                tree->clean_flows--;
            flow->mode &= ~FLOW_CLEAN;
        }
        // The kept farthest reaches of the new parent take the box in as
        // it stands; its later changes reach them through propagation.
        if (Box_Kind(parent) == BOX_KIND_ELEMENT) {
            ChildExtents_Appended(view, (LayoutElementBox *)parent, node);
            Box_NoteChildReach((LayoutElementBox *)parent, node);
        } else if (Box_Kind(parent) == BOX_KIND_ROW) {
            ((LayoutRow *)parent)->reach_known = 0;
        }
        Layer_NoteChange(view, node);
        Layer_NoteContent(view, parent, node);
    }
    // Comes after the link because the search for the style parent climbs from the new parent. The
    // style parent can be several levels above the tree parent.
    if (LayoutBox *box = Box_StyleBox(node))
        box->parent = style_parent(view, parent);
}

// Null for a null node and for kinds without a box, so callers use the result itself as the test.
// The cast is valid for the kinds that embeds_box names and no others.
LayoutBox *Box_StyleBox(LayoutNode *node)
{
    return node && embeds_box(Box_Kind(node)) ? &((LayoutElementBox *)node)->box : nullptr;
}

// Makes one unlinked node of a kind and variant, or null. The kind is looked up before the heap is
// asked, so an unlisted pair costs no allocation.
LayoutNode *Box_NewNode(LayoutView *view, uint32_t kind, uint32_t variant)
{
    const BoxKind *entry = BoxKind_Entry(kind, variant);
    if (!entry)
        return nullptr;
    LayoutNode *node = (LayoutNode *)NodeHeap_NewNode(Layout_Heap(view), body_size(kind));
    if (!node)
        return nullptr;
    // Must be set before the next line, since Box_StyleBox reads the kind to decide whether the
    // node embeds a box.
    node->kind = entry;
    if (LayoutBox *box = Box_StyleBox(node))
        init_style_box(box);
    return node;
}

// ---- Records

RecordNode *Layout_CreateStyleRecord(LayoutView *view, StylePropertyList *list)
{
    return Layout_CreateStyleRecordVariant(view, list, 0);
}

RecordNode *Layout_CreateStyleRecordVariant(LayoutView *view, StylePropertyList *list, uint32_t variant)
{
    RecordNode *record = (RecordNode *)Box_NewNode(view, BOX_KIND_RECORD, variant);
    if (!record)
        return nullptr;
    record->record.style.cursor = RECORD_CURSOR_AUTO;
    // A record whose list cannot be assigned is freed again, so the caller gets a complete record
    // or null. A null list is allowed and leaves the record without declared style.
    if (list && !StyleRef_Assign(&record->record.style.declared, &list, Layout_Tree(view)->style.style.store)) {
        NodeHeap_FreeSubtree(Layout_Heap(view), record);
        return nullptr;
    }
    return record;
}

namespace {

int attach(LayoutView *view, LayoutNode *parent, LayoutNode *reference, StylePropertyList *list, uint32_t variant,
           RecordNode **slot)
{
    // The slot works both ways. If it is empty a record is made and stored in it; if it holds one,
    // that record is reused, its variant is left as it was, and a non-null list replaces its
    // declared style.
    RecordNode *record = *slot;
    if (!record) {
        record = Layout_CreateStyleRecordVariant(view, list, variant);
        if (!record)
            return 0;
        *slot = record;
    } else if (list && !StyleRef_Assign(&record->record.style.declared, &list, Layout_Tree(view)->style.style.store)) {
        // Fails before the link, so a record already in the tree stays where it is.
        return 0;
    }
    NodeHeap_InsertBefore(Layout_Heap(view), parent, reference, record);
    // Style is inherited from parent records only. A record put straight under the record root
    // gets a null style parent, and one that moves has its old parent overwritten here.
    record->record.style.parent =
        parent && Box_Kind(parent) == BOX_KIND_RECORD ? &((RecordNode *)parent)->record.style : nullptr;
    return 1;
}

}  // namespace

int Layout_AttachStyle(LayoutView *view, LayoutNode *parent, LayoutNode *reference, StylePropertyList *list,
                       RecordNode **slot)
{
    return attach(view, parent, reference, list, 0, slot);
}

int Layout_AttachStyleVariant(LayoutView *view, LayoutNode *parent, LayoutNode *reference, StylePropertyList *list,
                              int32_t mode, RecordNode **slot)
{
    BoxTreeCheckScope check(view);
    // Mode 8 has a variant of its own; the other modes share one. The variant counts only when the
    // slot is empty, because an existing record keeps its kind entry.
    return attach(view, parent, reference, list, mode == 8 ? BOX_VARIANT_FRAME_MODE_8 : BOX_VARIANT_FRAME, slot);
}

int Layout_AttachTextRecord(LayoutView *view, LayoutNode *parent, LayoutNode *reference, TextRecord **slot)
{
    BoxTreeCheckScope check(view);
    // A text record carries no declared style of its own here, so making it and linking it is all
    // there is to do. A filled slot means the record is just moved.
    if (!*slot) {
        *slot = (TextRecord *)Box_NewNode(view, BOX_KIND_TEXT_RECORD, 0);
        if (!*slot)
            return 0;
    }
    NodeHeap_InsertBefore(Layout_Heap(view), parent, reference, *slot);
    return 1;
}

// ---- Constructors

LayoutLayer *Box_NewLayer(LayoutView *view, LayoutLayer *parent, int32_t z_index, uint32_t z_mode,
                          RecordNode *record, int at_end)
{
    LayoutLayer *layer = (LayoutLayer *)Box_NewNode(view, BOX_KIND_LAYER, 0);
    if (!layer)
        return nullptr;
    layer->z_mode = z_mode;
    layer->z_index = z_index;
    layer->record = record;
    layer->walk.dirty_height = INT32_MAX;
    layer->walk.float_marks[0] = layer->walk.float_marks[1] = -1;
    if (parent) {
        view->flags |= LAYOUT_LAYER_INSERTED;
        Layout_InsertLayer(view, parent, layer, z_index, z_mode, record, at_end);
    }
    return layer;
}

namespace {

// A new block flow's mode, band list and first band: the whole width,
// from the top, endless.
void init_flow(LayoutView *view, LayoutBlockFlow *flow, uint32_t mode, LayoutNode *bands, LayoutFloatBand *band)
{
    band->left = INT32_MIN;
    band->right = INT32_MAX;
    band->top = INT32_MIN;
    // Height -1 stands for an endless band, and the left and right limits at the ends of the
    // 32-bit range mean that no float narrows it yet.
    band->height = -1;
    NodeHeap_InsertBefore(Layout_Heap(view), bands, nullptr, band);
    flow->mode = mode;
    // The band list hangs from this field and is not a child of the flow, so a walk over the
    // flow's children meets content only.
    flow->bands = bands;
}

// A block flow of mode with its band list and first band, linked under
// parent before reference.
LayoutBlockFlow *new_flow(LayoutView *view, LayoutNode *parent, LayoutNode *reference, uint32_t mode,
                          uint32_t variant)
{
    Batch batch{view};
    auto *flow = (LayoutBlockFlow *)batch.add(BOX_KIND_BLOCK_FLOW, variant);
    LayoutNode *bands = batch.add(BOX_KIND_BAND_LIST, 0);
    auto *band = (LayoutFloatBand *)batch.add(BOX_KIND_FLOAT_BAND, 0);
    if (!batch.ok())
        return nullptr;
    init_flow(view, flow, mode, bands, band);
    insert(view, parent, reference, &flow->node);
    return flow;
}

}  // namespace

// Makes a flow under owner. If owner is a layer or a float entry, the two also point at each
// other: the flow through owner, the layer through box. Under other owners, such as a cell, there
// is the tree link alone and flow->owner is not set.
LayoutBlockFlow *Box_NewBlockFlow(LayoutView *view, LayoutNode *owner, uint32_t mode)
{
    LayoutBlockFlow *flow = new_flow(view, owner, nullptr, mode, 0);
    if (flow && owner && (Box_Kind(owner) == BOX_KIND_LAYER || Box_Kind(owner) == BOX_KIND_FLOAT_ENTRY)) {
        flow->owner = owner;
        ((LayoutLayer *)owner)->box = &flow->node;
    }
    return flow;
}

LayoutBlockFlow *Box_NewAnonBlockFlow(LayoutView *view, LayoutNode *owner)
{
    return new_flow(view, owner, nullptr, FLOW_CELL, BOX_VARIANT_ANONYMOUS);
}

LayoutBlockFlow *Box_NewBlockFlowBefore(LayoutView *view, LayoutNode *parent, LayoutNode *reference, uint32_t mode)
{
    LayoutBlockFlow *flow = new_flow(view, parent, reference, mode, 0);
    if (flow)
        view->flags |= LAYOUT_TABLES_CHANGED;
    return flow;
}

namespace {

LayoutElementBox *new_element_box(LayoutView *view, LayoutNode *parent, LayoutNode *reference, uint32_t code,
                                  uint32_t variant)
{
    mark_if_asked(view, parent);
    auto *box = (LayoutElementBox *)Box_NewNode(view, BOX_KIND_ELEMENT, variant);
    if (!box)
        return nullptr;
    // Set before the link, so that whatever Box_Insert notes about the node already sees its code.
    box->box.construction = code;
    // The style side finds an element's containing block by this flag.
    if (!(variant & BOX_VARIANT_ANONYMOUS))
        box->box.flags |= BOX_ELEMENT;
    insert(view, parent, reference, &box->node);
    if (parent)
        mark_block_follows(view, &box->node);
    return box;
}

}  // namespace

LayoutElementBox *Box_NewElementBox(LayoutView *view, LayoutNode *parent, LayoutNode *reference, uint32_t code)
{
    return new_element_box(view, parent, reference, code, 0);
}

LayoutElementBox *Box_NewAnonElementBox(LayoutView *view, LayoutNode *parent, LayoutNode *reference, uint32_t code)
{
    return new_element_box(view, parent, reference, code, BOX_VARIANT_ANONYMOUS);
}

// The inline root hangs from the owner's inline_root field and is not its child. It does not pass
// through Box_Insert, so its style parent and its record, both the owner's, are set by hand.
LayoutInlineBox *Box_NewInlineRoot(LayoutView *view, LayoutElementBox *owner)
{
    auto *root = (LayoutInlineBox *)Box_NewNode(view, BOX_KIND_INLINE, 0);
    if (!root)
        return nullptr;
    root->box.parent = &owner->box;
    root->box.record = owner->box.record;
    owner->inline_root = &root->node;
    return root;
}

void Box_TableDefaults(LayoutTable *table)
{
    // Has to come first: the fields not named below keep the zero given here, and a later clearing
    // would wipe the defaults. The table must therefore stay a struct that plain zero bytes can
    // start.
    std::memset(table, 0, sizeof *table);
    table->width = -1;
    table->width_not_fixed = 1;
    table->width_auto = 1;
    table->height = -1;
    table->border_collapse = CSS_KW_SEPARATE;
    table->align = CSS_KW_LEFT;
    table->table_layout = CSS_KW_AUTO;
    table->background.attachment = CSS_KW_SCROLL;
    table->background.repeat = CSS_KW_REPEAT;
    table->background.color = STYLE_TRANSPARENT;
    for (uint32_t &style : table->border_styles)
        style = CSS_KW_NONE;
    table->visibility = CSS_KW_VISIBLE;
}

// Makes an anonymous wrapper element with the table as its child and an inline root on its side
// field, and returns the wrapper. The table itself goes to table_slot, which may be null.
LayoutElementBox *Box_NewAnonTable(LayoutView *view, LayoutNode *parent, LayoutNode *reference,
                                   LayoutTableBox **table_slot)
{
    mark_if_asked(view, parent);
    Batch batch{view};
    auto *wrapper = (LayoutElementBox *)batch.add(BOX_KIND_ELEMENT, BOX_VARIANT_ANONYMOUS);
    auto *root = (LayoutInlineBox *)batch.add(BOX_KIND_INLINE, 0);
    auto *table = (LayoutTableBox *)batch.add(BOX_KIND_TABLE, BOX_VARIANT_ANONYMOUS);
    if (!batch.ok())
        return nullptr;
    wrapper->box.construction = CONSTRUCT_TABLE;
    insert(view, parent, reference, &wrapper->node);
    if (parent)
        mark_block_follows(view, &wrapper->node);
    // Does by hand what Box_NewInlineRoot does, because that one allocates and could fail after
    // the wrapper is linked; here the root was made with the batch. No record is set, as the
    // wrapper is anonymous.
    root->box.parent = &wrapper->box;
    wrapper->inline_root = &root->node;
    Box_TableDefaults(&table->table);
    NodeHeap_InsertBefore(Layout_Heap(view), wrapper, nullptr, table);
    // Points into the body of the table node, so it is good only while that node lives. Code that
    // frees the table must clear this as well.
    wrapper->box.table = &table->table;
    view->flags |= LAYOUT_TABLES_CHANGED;
    if (table_slot)
        *table_slot = table;
    return wrapper;
}

LayoutRowGroup *Box_NewRowGroup(LayoutView *view, LayoutNode *parent, LayoutNode *reference, uint32_t flags)
{
    mark_if_asked(view, parent);
    // Of the flags only the anonymous bit is passed on as the variant; other bits would make a
    // pair that the kind table does not list, and no node would be made.
    auto *group = (LayoutRowGroup *)Box_NewNode(view, BOX_KIND_ROW_GROUP, flags & BOX_VARIANT_ANONYMOUS);
    if (!group)
        return nullptr;
    // A default: a header or footer group needs its section set after this returns.
    group->section = SECTION_BODY;
    insert(view, parent, reference, &group->node);
    return group;
}

LayoutRow *Box_NewRow(LayoutView *view, LayoutNode *parent, LayoutNode *reference, uint32_t flags)
{
    mark_if_asked(view, parent);
    auto *row = (LayoutRow *)Box_NewNode(view, BOX_KIND_ROW, flags & BOX_VARIANT_ANONYMOUS);
    if (row)
        insert(view, parent, reference, &row->node);
    return row;
}

// Makes a cell that holds a flow, which holds a content element; the band list and the inline root
// hang from fields of the flow and the content. Returns the cell, and gives the content box
// through box_slot when that is not null.
LayoutCellBox *Box_NewAnonCell(LayoutView *view, LayoutNode *parent, LayoutNode *reference,
                               LayoutElementBox **box_slot)
{
    mark_if_asked(view, parent);
    Batch batch{view};
    auto *cell = (LayoutCellBox *)batch.add(BOX_KIND_CELL, BOX_VARIANT_ANONYMOUS);
    auto *flow = (LayoutBlockFlow *)batch.add(BOX_KIND_BLOCK_FLOW, BOX_VARIANT_ANONYMOUS);
    LayoutNode *bands = batch.add(BOX_KIND_BAND_LIST, 0);
    auto *band = (LayoutFloatBand *)batch.add(BOX_KIND_FLOAT_BAND, 0);
    auto *content = (LayoutElementBox *)batch.add(BOX_KIND_ELEMENT, BOX_VARIANT_ANONYMOUS);
    auto *root = (LayoutInlineBox *)batch.add(BOX_KIND_INLINE, 0);
    if (!batch.ok())
        return nullptr;
    // A cell covers at least its own row and column, so the spans start at 1, while the specified
    // widths start at -1 for none given.
    cell->row_span = cell->column_span = 1;
    cell->specified_width[0] = cell->specified_width[1] = -1;
    insert(view, parent, reference, &cell->node);
    view->flags |= LAYOUT_TABLES_CHANGED;
    init_flow(view, flow, FLOW_CELL, bands, band);
    // The nodes are linked from the top down: cell under the row, flow under the cell, then
    // content under the flow. Linking the content before the others would end its search for a
    // style parent at the flow, with null.
    NodeHeap_InsertBefore(Layout_Heap(view), cell, nullptr, flow);
    content->box.construction = CONSTRUCT_CELL;
    content->flags = ELEMENT_FLOW_CONTENT;
    // Points into the body of the cell node, as the wrapper of an anonymous table points into its
    // table, and lasts only as long as that node.
    content->box.cell = &cell->cell;
    insert(view, &flow->node, nullptr, &content->node);
    root->box.parent = &content->box;
    content->inline_root = &root->node;
    if (box_slot)
        *box_slot = content;
    return cell;
}

LayoutColumn *Box_NewColumnGroup(LayoutView *view, LayoutNode *parent, LayoutNode *reference,
                                 const ColumnSpec *spec, uint32_t flags)
{
    mark_if_asked(view, parent);
    auto *group = (LayoutColumn *)Box_NewNode(view, BOX_KIND_COLUMN_GROUP, flags & BOX_VARIANT_ANONYMOUS);
    if (!group)
        return nullptr;
    // The spec is copied, so the caller's may go away afterwards. Without one the group covers one
    // column and both widths are -1.
    if (spec) {
        group->spec = *spec;
    } else {
        group->spec.span = 1;
        group->spec.width = -1;
        group->spec.relative_width = -1;
    }
    insert(view, parent, reference, &group->node);
    return group;
}

LayoutLineContainer *Box_NewLineContainer(LayoutView *view, LayoutNode *parent, LayoutNode *reference)
{
    mark_if_asked(view, parent);
    Batch batch{view};
    auto *container = (LayoutLineContainer *)batch.add(BOX_KIND_LINE_CONTAINER, BOX_VARIANT_ANONYMOUS);
    LayoutNode *lines = batch.add(BOX_KIND_LINE_LIST, 0);
    if (!batch.ok())
        return nullptr;
    // Like the bands of a flow, the line list hangs from a field and is not a child of the
    // container.
    container->lines = lines;
    insert(view, parent, reference, &container->node);
    // The mirror of mark_block_follows: that one handles a block put after an existing container,
    // this one a container put before an existing block. Both are needed for the flag to hold
    // whichever is made first.
    if (reference && Box_Kind(reference) == BOX_KIND_ELEMENT)
        container->flags |= LINES_BLOCK_FOLLOWS;   // made before a block
    return container;
}

namespace {

LayoutInlineBox *new_inline(LayoutView *view, LayoutInlineBox *parent, LayoutNode *reference, uint32_t variant)
{
    auto *box = (LayoutInlineBox *)Box_NewNode(view, BOX_KIND_INLINE, variant);
    if (!box)
        return nullptr;
    if (parent) {
        insert(view, &parent->node, reference, &box->node);
        // The entry is taken over from the parent once, at this point. A box made without a parent
        // is returned unlinked and its entry is left for the caller to set.
        box->entry = parent->entry;
    }
    return box;
}

LayoutTextBox *new_text(LayoutView *view, LayoutNode *parent, LayoutNode *reference, LayoutNode *inline_box,
                        uint32_t start, uint32_t length, uint32_t variant)
{
    mark_if_asked(view, parent);
    auto *run = (LayoutTextRun *)Box_NewNode(view, BOX_KIND_TEXT_RUN, 0);
    if (!run)
        return nullptr;
    // Made second, so on failure the run is the single node to free. Nothing is linked at that
    // point.
    auto *text = (LayoutTextBox *)Box_NewNode(view, BOX_KIND_TEXT, variant);
    if (!text) {
        NodeHeap_FreeSubtree(Layout_Heap(view), run);
        return nullptr;
    }
    run->start = start;
    run->length = length;
    // The run has no line yet. At first one run covers the whole text: a box with start 5 and
    // length 12 gets one run with the same start 5 and length 12.
    run->y = BOX_NOT_PLACED;
    // The run goes into the text box before the box goes into the tree, so the tree does not hold
    // a text box without a run.
    NodeHeap_InsertBefore(Layout_Heap(view), text, nullptr, run);
    text->inline_box = inline_box;
    text->start = start;
    text->length = length;
    insert(view, parent, reference, &text->node);
    return text;
}

}  // namespace

LayoutInlineBox *Box_NewKind22(LayoutView *view, LayoutInlineBox *parent, LayoutNode *reference)
{
    return new_inline(view, parent, reference, 0);
}

LayoutInlineBox *Box_NewKind22Variant1(LayoutView *view, LayoutInlineBox *parent, LayoutNode *reference)
{
    return new_inline(view, parent, reference, BOX_VARIANT_RELATIVE_INLINE);
}

LayoutTextBox *Box_NewTextBox(LayoutView *view, LayoutNode *parent, LayoutNode *reference, LayoutNode *inline_box,
                              uint32_t start, uint32_t length)
{
    return new_text(view, parent, reference, inline_box, start, length, 0);
}

LayoutTextBox *Box_NewTextBoxVariant1(LayoutView *view, LayoutNode *parent, LayoutNode *reference,
                                      LayoutNode *inline_box, uint32_t start, uint32_t length)
{
    return new_text(view, parent, reference, inline_box, start, length, 1);
}

LayoutTextBox *Box_NewTextBoxVariant2(LayoutView *view, LayoutNode *parent, LayoutNode *reference,
                                      LayoutNode *inline_box, uint32_t start, uint32_t length)
{
    return new_text(view, parent, reference, inline_box, start, length, 2);
}

// Makes an inline item and leaves it unlinked, unlike Box_NewKind25, which builds on this and
// inserts the result. The kind must be one whose body is a LayoutInlineItem, as the cast is not
// checked.
LayoutInlineItem *Box_NewInlineItem(LayoutView *view, uint32_t kind, LayoutNode *inline_box)
{
    auto *item = (LayoutInlineItem *)Box_NewNode(view, kind, 0);
    if (!item)
        return nullptr;
    item->inline_box = inline_box;
    item->y = BOX_NOT_PLACED;
    // An end marker starts with no upper limit and a start marker as not placed; items of other
    // kinds start at 0.
    item->limit = kind == BOX_KIND_END_MARKER ? INT32_MAX : kind == BOX_KIND_START_MARKER ? BOX_NOT_PLACED : 0;
    return item;
}

LayoutInlineItem *Box_NewKind25(LayoutView *view, LayoutNode *parent, LayoutNode *reference, LayoutNode *inline_box,
                                void *content)
{
    mark_if_asked(view, parent);
    LayoutInlineItem *item = Box_NewInlineItem(view, BOX_KIND_REPLACED, inline_box);
    if (!item)
        return nullptr;
    item->content = content;
    insert(view, parent, reference, &item->node);
    return item;
}

// ---- Principal box

namespace {

// Climbs the given number of parents. A null node and a tree that ends too soon both give null, so
// the calls in Box_OfRecord can be nested without tests between them.
LayoutNode *up(LayoutView *view, LayoutNode *node, int steps)
{
    for (; node && steps > 0; steps--)
        node = Box_Parent(view, node);
    return node;
}

// Null for anything that is not a block flow, so a wrong number of steps in Box_OfRecord gives no
// box instead of reading a foreign body.
LayoutNode *placeholder_of(LayoutNode *flow)
{
    return flow && Box_Kind(flow) == BOX_KIND_BLOCK_FLOW ? ((LayoutBlockFlow *)flow)->placeholder : nullptr;
}

// The same guard for inline boxes: the item is read only from a node that really is one.
LayoutNode *item_of(LayoutNode *box)
{
    return box && Box_Kind(box) == BOX_KIND_INLINE ? ((LayoutInlineBox *)box)->item : nullptr;
}

}  // namespace

// Finds the node that stands for a record in its parent's content. A text record names it
// directly. For a style record the construction code tells how the boxes were nested, and so how
// far the node lies from the record's own box. Other nodes and null give null.
LayoutNode *Box_OfRecord(LayoutView *view, LayoutNode *record)
{
    if (!record)
        return nullptr;
    if (Box_Kind(record) == BOX_KIND_TEXT_RECORD)
        return ((TextRecord *)record)->box;
    if (Box_Kind(record) != BOX_KIND_RECORD)
        return nullptr;
    LayoutRecord *r = &((RecordNode *)record)->record;
    // The record points at the LayoutBox inside a node; this gets back to the node around it, from
    // which the tree can be climbed.
    LayoutNode *box = Box_NodeOf(r->box);
    switch (r->code) {
    case 2: case 11: case 16: case 17: case 19: case 20: case 40:
        // In these codes the record's own box is the principal box.
        return box;
    case 3: case 4: case 5:
        // The box's parent is a block flow of its own, and the placeholder that the flow names
        // stands in the parent's content.
        return placeholder_of(up(view, box, 1));
    case 6: case 7: case 21: case 25: case 29: case 33:
        return item_of(box);
    case 8: case 9: case 22: case 23: case 26: case 27: case 30: case 31: case 34: case 35:
        // Two hops: from the inline box to its item, then three parents up to a block flow, whose
        // placeholder is the answer. For code 8, if any link on that way is null or the node
        // reached is not a flow, the result is null.
        return placeholder_of(up(view, item_of(box), 3));
    case 10: case 24: case 28: case 32: case 36:
        // As above the way begins at the inline box's item, but the node two parents up is the
        // answer itself and no placeholder is involved.
        return up(view, item_of(box), 2);
    case 12: case 13: case 14:
        return placeholder_of(up(view, box, 2));
    case 15: case 18:
        return up(view, box, 2);
    case 37: case 39:
        return up(view, box, 3);
    case 38:
        // One level deeper than codes 12 to 14: the flow with the placeholder is four parents up,
        // not two plus one.
        return placeholder_of(up(view, box, 4));
    default:
        // Codes without a principal box, such as 0 and 1, end here.
        return nullptr;
    }
}

// ---- Overflow

void Box_Overflow(const OverflowRecord *record, int32_t out[OVERFLOW_SIDES])
{
    // No record means no overflow on any side. That is why set_overflow and Box_RecomputeOverflow
    // do not allocate one just to hold zeros.
    out[OVERFLOW_RIGHT] = record ? record->right : 0;
    out[OVERFLOW_LEFT] = record ? record->left : 0;
    out[OVERFLOW_BOTTOM] = record ? record->bottom : 0;
    out[OVERFLOW_TOP] = record ? record->top : 0;
}

namespace {

// The default stands for the top side, so the caller has to keep side within 0 to OVERFLOW_SIDES -
// 1, as set_overflow does with its range test.
int32_t *side_of(OverflowRecord *record, int side)
{
    switch (side) {
    case OVERFLOW_RIGHT: return &record->right;
    case OVERFLOW_LEFT: return &record->left;
    case OVERFLOW_BOTTOM: return &record->bottom;
    default: return &record->top;
    }
}

// The detached record of a box; its body holds no kind word, so it is
// made as a raw lone node of the heap. An element box's is an
// ElementOverflow.
OverflowRecord *new_overflow(LayoutView *view, int32_t size)
{
    return (OverflowRecord *)NodeHeap_NewNode(Layout_Heap(view), size);
}

int set_overflow(LayoutView *view, OverflowRecord **slot, int32_t size, int side, int32_t value,
                 OverflowChange *change)
{
    if (side < 0 || side >= OVERFLOW_SIDES)
        return 0;
    // Cleared before the early returns, so the caller can read the change after each successful
    // call: old at -1 means that the stored value stayed the same.
    change->old[side] = -1;
    change->shrink[side] = 0;
    if (!*slot) {
        // A box without a record already reads as 0, so there is nothing to store.
        if (value == 0)
            return 1;
        *slot = new_overflow(view, size);
        if (!*slot)
            return 0;
    }
    // A negative value leaves the stored side alone and still counts as success.
    if (value < 0)
        return 1;
    int32_t *stored = side_of(*slot, side);
    // Compared before the store, while the old value is still there. Going from 40 to 25 gives
    // shrink 1 and old 40, which Box_RecomputeOverflow uses as its bound; going from 25 to 40
    // gives shrink 0 and old 25.
    if (*stored > value)
        change->shrink[side] = 1;
    if (*stored == value)
        return 1;
    change->old[side] = *stored;
    *stored = value;
    return 1;
}

// How far a child's painted content reaches on each side, in its parent's
// coordinates and without the parent's own size: right x + w + r, left
// l - x, bottom y + h + b, top t - y (a table box at its outer size). False
// for a child that gives nothing.
bool child_reach(LayoutNode *child, int64_t reach[OVERFLOW_SIDES])
{
    int32_t o[OVERFLOW_SIDES];
    int64_t x, y, w, h;
    switch (Box_Kind(child)) {
    case BOX_KIND_ELEMENT: {
        auto *e = (LayoutElementBox *)child;
        // A relatively positioned element gives nothing to its parent's reach, even when it has
        // overflow.
        if (e->flags & ELEMENT_RELATIVE)
            return false;
        Box_Overflow(e->overflow, o);
        x = e->box.x, y = e->box.y, w = e->box.extent_width, h = e->box.extent_height;
        break;
    }
    case BOX_KIND_LINE_CONTAINER: {
        auto *c = (LayoutLineContainer *)child;
        Box_Overflow(c->overflow, o);
        x = c->x, y = c->y, w = c->width, h = c->height;
        break;
    }
    case BOX_KIND_TABLE: {
        auto *t = (LayoutTableBox *)child;
        Box_Overflow(t->overflow, o);
        // A table has no position of its own here: it lies at its wrapper's corner, so its reach
        // is its measured size plus its overflow.
        x = y = 0, w = t->table.measured_width, h = t->table.measured_height;
        break;
    }
    default:
        return false;
    }
    // The sums are in 64 bits, so large positions and sizes cannot overflow. A child at x 10, 100
    // wide, with 5 of overflow to the right and none to the left reaches 115 on the right and -10
    // on the left, which means that it stays 10 inside the left edge.
    reach[OVERFLOW_RIGHT] = x + w + o[OVERFLOW_RIGHT];
    reach[OVERFLOW_LEFT] = o[OVERFLOW_LEFT] - x;
    reach[OVERFLOW_BOTTOM] = y + h + o[OVERFLOW_BOTTOM];
    reach[OVERFLOW_TOP] = o[OVERFLOW_TOP] - y;
    return true;
}

// A reach as a side's overflow beyond a box of the given size.
int32_t beyond(int64_t reach, int side, int64_t width, int64_t height)
{
    // Right and bottom reaches are measured from the box's corner, so its size is taken off; left
    // and top already start at the edge. A right reach of 115 in a box 100 wide is 15 beyond, and
    // a left reach of -10 becomes 0.
    int64_t r = reach - (side == OVERFLOW_RIGHT ? width : side == OVERFLOW_BOTTOM ? height : 0);
    return r < 0 ? 0 : r > INT32_MAX ? INT32_MAX : (int32_t)r;
}

}  // namespace

int Box_SetOverflow(LayoutView *view, LayoutElementBox *box, int side, int32_t value, OverflowChange *change)
{
    EntryExtents_BlockChanged(view, &box->node);
    // Element boxes need the larger record, with the kept reaches and the scroll position, because
    // other code here casts box->overflow to ElementOverflow. The same size must be used wherever
    // such a record is made.
    return set_overflow(view, &box->overflow, sizeof(ElementOverflow), side, value, change);
}

int Box_SetLineOverflow(LayoutView *view, LayoutLineContainer *box, int side, int32_t value, OverflowChange *change)
{
    // A line container gets the plain record, so its overflow must not be cast to ElementOverflow.
    return set_overflow(view, &box->overflow, sizeof(OverflowRecord), side, value, change);
}

void Box_ForgetChildReach(LayoutElementBox *box)
{
    // The overflow values themselves stay. Clearing kept_sides only makes the next
    // Box_RecomputeOverflow look through the children again.
    ChildExtents_Drop(box);
    if (box->overflow)
        ((ElementOverflow *)box->overflow)->kept_sides = 0;
}

// Brings the kept farthest reaches up to date after child was added or changed, without looking at
// its siblings. Sides that are not kept are left for the next scan.
void Box_NoteChildReach(LayoutElementBox *box, LayoutNode *child)
{
    ChildExtents_Noted(box, child);
    auto *kept = (ElementOverflow *)box->overflow;
    if (!kept || !kept->kept_sides)
        return;
    int64_t reach[OVERFLOW_SIDES];
    bool gives = child_reach(child, reach);
    for (int s = 0; s < OVERFLOW_SIDES; s++) {
        if (!(kept->kept_sides & (1u << s)))
            continue;
        // Another child takes the side over only if it reaches farther; on a tie the first one
        // stays. With 115 kept for child A, a child B that reaches 120 becomes the farthest.
        if (kept->reach_child[s] != child) {
            if (gives && reach[s] > kept->reach[s])
                kept->reach[s] = reach[s], kept->reach_child[s] = child;
        } else if (gives && reach[s] >= kept->reach[s]) {
            // The farthest child itself grew or stayed, so it is still the farthest. If it had
            // drawn back from 115 to 110, a sibling at 112 could now be ahead, so the side is
            // given up below.
            kept->reach[s] = reach[s];
        } else {
            kept->kept_sides &= ~(1u << s);   // the farthest child drew back: scan again
        }
    }
}

// Called after a side shrank, with the change that set_overflow filled in: raises the side again
// as far as the children still need. Returns 0 only when a record is needed and cannot be made.
int Box_RecomputeOverflow(LayoutView *view, LayoutElementBox *box, const OverflowChange *request)
{
    int32_t best[OVERFLOW_SIDES];
    Box_Overflow(box->overflow, best);
    auto *kept = (ElementOverflow *)box->overflow;
    const int64_t W = box->box.extent_width, H = box->box.extent_height;
    bool wanted[OVERFLOW_SIDES];
    bool scan = false;
    for (int s = 0; s < OVERFLOW_SIDES; s++) {
        // A side needs work if it shrank and its present value lies below the old one. The old
        // value is the bound: once reached, the side is settled.
        wanted[s] = request->shrink[s] != 0 && best[s] < request->old[s];
        if (!wanted[s])
            continue;
        // The farthest reach of the children, when kept, settles the side
        // unless it passes the bound (the scan stops at the first child that
        // reaches the bound, which need not be the farthest).
        int32_t far = kept && (kept->kept_sides & (1u << s)) ? beyond(kept->reach[s], s, W, H) : INT32_MAX;
        // Suppose a side went from 40 to 25 and the kept right reach is 130 in a box 100 wide: 30
        // is within the bound, so the side becomes 30 without a scan. A side whose reach is not
        // kept counts as INT32_MAX, which sends it to the scan.
        if (far <= request->old[s]) {
            best[s] = std::max(best[s], far);
            wanted[s] = false;
        } else {
            scan = true;
        }
    }
    if (scan) {
        // In order while a side is still wanted (its maximum so far below
        // its bound); the farthest reaches are kept on the way for the next
        // recomputation, which the scan then sees whole.
        int64_t farthest[OVERFLOW_SIDES] = {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
        LayoutNode *farthest_child[OVERFLOW_SIDES] = {};
        bool open = true;
        // With a record the loop goes on to the last child even after the sides are settled,
        // because the reaches it keeps are right only if all children were seen. Without a record
        // there is nowhere to keep them, and the loop stops early.
        for (LayoutNode *child = Box_FirstChild(view, box); child && (open || kept); child = Box_Next(view, child)) {
            int64_t reach[OVERFLOW_SIDES];
            if (!child_reach(child, reach))
                continue;
            for (int s = 0; s < OVERFLOW_SIDES; s++) {
                if (reach[s] > farthest[s])
                    farthest[s] = reach[s], farthest_child[s] = child;
                if (!wanted[s])
                    continue;
                int32_t r = beyond(reach[s], s, W, H);
                if (r > best[s])
                    best[s] = r;
                // The first child to reach the bound settles the side. With a bound of 40 and
                // children 35, 45 and 60 beyond the edge, the side becomes 45; the third child
                // still counts for the kept reach but not for this value.
                if (best[s] >= request->old[s])
                    wanted[s] = false;
            }
            open = wanted[0] || wanted[1] || wanted[2] || wanted[3];
        }
        if (kept) {
            for (int s = 0; s < OVERFLOW_SIDES; s++)
                kept->reach[s] = farthest[s], kept->reach_child[s] = farthest_child[s];
            // One bit for each of the four sides. All are set, as the loop above has passed over
            // all the children.
            kept->kept_sides = 0xf;
        }
    }
    if (!box->overflow) {
        // Four zeros are the same as no record, so none is made.
        if (!best[0] && !best[1] && !best[2] && !best[3])
            return 1;
        box->overflow = new_overflow(view, sizeof(ElementOverflow));
        if (!box->overflow)
            return 0;
    }
    // Writes all four sides; those that needed no work get back the value read at the start.
    for (int s = 0; s < OVERFLOW_SIDES; s++)
        *side_of(box->overflow, s) = best[s];
    return 1;
}

namespace {

// The box that holds a clipping block's content, with its corner in the
// block's coordinates: a scroll box's inner box (under the scroll box and
// its block flow), else the block itself.
LayoutElementBox *content_holder(LayoutView *view, LayoutElementBox *box, int64_t *x, int64_t *y)
{
    *x = *y = 0;
    // Other blocks hold their content themselves, so the offset stays 0.
    if (box->box.construction != CONSTRUCT_SCROLL)
        return box;
    LayoutNode *scroll = Box_FirstChild(view, &box->node);
    LayoutNode *flow = scroll && Box_Kind(scroll) == BOX_KIND_SCROLL ? Box_FirstChild(view, scroll) : nullptr;
    LayoutNode *inner = flow && Box_Kind(flow) == BOX_KIND_BLOCK_FLOW ? Box_FirstChild(view, flow) : nullptr;
    // A scroll box whose inner parts are not built yet has no holder, and Box_SetScrollPosition
    // then fails instead of measuring the wrong box.
    if (!inner || Box_Kind(inner) != BOX_KIND_ELEMENT)
        return nullptr;
    // The corner is the flow's position plus the inner box's position in that flow. The flow keeps
    // its words in a general array, so they are cast back to signed before they are added.
    auto *f = (LayoutBlockFlow *)flow;
    auto *e = (LayoutElementBox *)inner;
    *x = (int64_t)(int32_t)f->layout1[FLOW_WORD_X] + e->box.x;
    *y = (int64_t)(int32_t)f->layout1[FLOW_WORD_Y] + e->box.y;
    return e;
}

}  // namespace

void Box_ScrollPosition(const LayoutElementBox *box, int32_t *x, int32_t *y)
{
    const auto *o = (const ElementOverflow *)box->overflow;
    *x = o ? o->scroll_x : 0;
    *y = o ? o->scroll_y : 0;
}

// Sets the scroll position, cut to the range that the content allows. The reach is measured afresh
// from the children at each call, so the content has to be laid out before. Returns 0 for a box
// that does not clip, has no content holder, or cannot get a record.
int Box_SetScrollPosition(LayoutView *view, LayoutElementBox *box, int32_t x, int32_t y)
{
    if (!Element_Clips(box))
        return 0;
    // The scroll range: how far the content, with the padding after it,
    // reaches beyond the padding box. The content's children lie inside
    // the holder's padding; the block's own border ends the padding box.
    int64_t hx, hy;
    LayoutElementBox *holder = content_holder(view, box, &hx, &hy);
    if (!holder)
        return 0;
    // Starting at 0 means that content lying wholly left of or above the holder's corner adds no
    // range.
    int64_t right = 0, bottom = 0;
    for (LayoutNode *c = Box_FirstChild(view, &holder->node); c; c = Box_Next(view, c)) {
        int64_t reach[OVERFLOW_SIDES];
        if (!child_reach(c, reach))
            continue;
        right = std::max(right, reach[OVERFLOW_RIGHT]);
        bottom = std::max(bottom, reach[OVERFLOW_BOTTOM]);
    }
    BoxInsets in;
    Box_Insets(view, holder, &in);
    const int32_t *borders = Box_Geometry(view, holder)->borders;
    const int32_t *own = Box_Geometry(view, box)->borders;
    // If the block holds its content itself the two border terms cancel. With content reaching
    // 300, a right inset of 12 and equal borders of 2, the end is at 312; a block 200 wide then
    // scrolls by at most 112.
    int64_t end_x = hx + right + in.right - borders[SIDE_RIGHT] + own[SIDE_RIGHT];
    int64_t end_y = hy + bottom + in.bottom - borders[SIDE_BOTTOM] + own[SIDE_BOTTOM];
    int64_t max_x = std::max<int64_t>(0, end_x - box->box.extent_width);
    int64_t max_y = std::max<int64_t>(0, end_y - box->box.extent_height);
    // The range is first cut to 32 bits so that the cast loses nothing. With a maximum of 112 a
    // request for 150 gives 112, and a negative one gives 0.
    int32_t sx = (int32_t)std::clamp<int64_t>(x, 0, std::min<int64_t>(max_x, INT32_MAX));
    int32_t sy = (int32_t)std::clamp<int64_t>(y, 0, std::min<int64_t>(max_y, INT32_MAX));
    if (!box->overflow) {
        // A box without a record reads as scrolled to 0, 0, so the starting position needs no
        // allocation.
        if (sx == 0 && sy == 0)
            return 1;
        if (!(box->overflow = new_overflow(view, sizeof(ElementOverflow))))
            return 0;
    }
    auto *o = (ElementOverflow *)box->overflow;
    o->scroll_x = sx;
    o->scroll_y = sy;
    return 1;
}

// ---- Construction code

namespace {

// Looks for a keyword in the computed style first, then in the store's default for the property,
// and gives CSS_KW_NO_KEYWORD when neither has one. An entry that exists but holds some other type
// of value also falls through to the default.
uint32_t keyword_of(LayoutView *view, RecordNode *record, int32_t id)
{
    StyleStore *store = Layout_Tree(view)->style.style.store;
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.computed, store);
    if (const StyleEntry *e = Style_FindFinal(&reader, id))
        if (e->keyword != CSS_KW_NO_KEYWORD)
            return e->keyword;
    StyleEntry initial;
    if (store && Style_DefaultValue(store, id, &initial) && initial.keyword != CSS_KW_NO_KEYWORD)
        return initial.keyword;
    return CSS_KW_NO_KEYWORD;
}

uint32_t display_class(uint32_t display)
{
    switch (display) {
    case CSS_KW_BLOCK: return CONSTRUCT_BLOCK;
    case CSS_KW_INLINE_BLOCK: return CONSTRUCT_INLINE_BLOCK;
    case CSS_KW_LIST_ITEM: return CONSTRUCT_LIST_ITEM;
    case CSS_KW_TABLE: return CONSTRUCT_TABLE;
    case CSS_KW_INLINE_TABLE: return CONSTRUCT_INLINE_TABLE;
    case CSS_KW_TABLE_CAPTION: return CONSTRUCT_CAPTION;
    case CSS_KW_TABLE_HEADER_GROUP: return CONSTRUCT_HEADER_GROUP;
    case CSS_KW_TABLE_FOOTER_GROUP: return CONSTRUCT_FOOTER_GROUP;
    case CSS_KW_TABLE_ROW_GROUP: return CONSTRUCT_ROW_GROUP;
    case CSS_KW_TABLE_ROW: return CONSTRUCT_ROW;
    case CSS_KW_TABLE_COLUMN_GROUP: return CONSTRUCT_COLUMN_GROUP;
    case CSS_KW_TABLE_COLUMN: return CONSTRUCT_COLUMN;
    case CSS_KW_TABLE_CELL: return CONSTRUCT_CELL;
    case CSS_KW_WAP_MARQUEE: return CONSTRUCT_MARQUEE;
    case DISPLAY_SCROLL_BOX: return CONSTRUCT_SCROLL;
    // Takes in inline itself, displays without a class of their own, and the case of no keyword at
    // all.
    default: return CONSTRUCT_INLINE;
    }
}

bool is_table_part(uint32_t display)
{
    // A range test on keyword numbers: it holds only while the table part keywords stand together,
    // from caption to row group. A keyword put between them would count as a table part too.
    return display >= CSS_KW_TABLE_CAPTION && display <= CSS_KW_TABLE_ROW_GROUP;
}

}  // namespace

// Changes display, position and float in place so that they fit together before a code is made
// from them. The order counts: position decides first, then float, and overflow matters only for a
// block that has neither.
void Layout_FixDisplay(LayoutView *view, uint32_t *display, uint32_t *position, uint32_t *float_kw,
                       uint32_t overflow)
{
    // Without a box nothing else matters, so position and float are left as they came.
    if (*display == CSS_KW_NONE)
        return;
    if (*position == CSS_KW_ABSOLUTE || *position == CSS_KW_FIXED) {
        // Comes before the next test, which would otherwise turn an inline table into a plain
        // block.
        if (*display == CSS_KW_INLINE_TABLE)
            *display = CSS_KW_TABLE;
        if (*display != CSS_KW_LIST_ITEM && *display != CSS_KW_TABLE && *display != CSS_KW_WAP_MARQUEE)
            *display = CSS_KW_BLOCK;
        *float_kw = CSS_KW_NONE;
    } else if (*float_kw != CSS_KW_LEFT && *float_kw != CSS_KW_RIGHT) {
        // Only a block in normal flow becomes a scroll box. Absolute, fixed and floated blocks
        // with the same overflow keep block as their display.
        if (*display == CSS_KW_BLOCK && overflow != CSS_KW_VISIBLE)
            *display = DISPLAY_SCROLL_BOX;
    } else {
        if (*display == CSS_KW_INLINE_TABLE)
            *display = CSS_KW_TABLE;
        // A floated marquee becomes a block, while an absolute or fixed one above stays a marquee.
        if (*display != CSS_KW_LIST_ITEM && *display != CSS_KW_TABLE)
            *display = CSS_KW_BLOCK;
    }
    // Table parts are placed by their table, so relative positioning is dropped for them. This
    // reads the display after the changes above, in which a floated part has already become a
    // block.
    if (*position == CSS_KW_RELATIVE && is_table_part(*display))
        *position = CSS_KW_STATIC;
    LayoutTree *tree = Layout_Tree(view);
    // With the frame flag on, positioning works only while the switch exists and is not zero. This
    // comes last, so display and float keep what the steps above made of them: an absolute inline
    // box ends up as a static block.
    if (tree && (tree->frame_flags & FRAME_POSITION_SWITCH) && !(tree->position_switch && *tree->position_switch))
        *position = CSS_KW_STATIC;
}

uint32_t Layout_ConstructionCodeOf(LayoutView *view, uint32_t display, uint32_t float_kw, uint32_t position,
                                   uint32_t overflow)
{
    LayoutTree *tree = Layout_Tree(view);
    // A tree can bring its own fixing function. Whichever runs works on this function's copies of
    // the arguments, so the caller's values do not change.
    FixDisplayHook hook = tree && tree->fix_display ? tree->fix_display : Layout_FixDisplay;
    hook(view, &display, &position, &float_kw, overflow);
    if (display == CSS_KW_NONE)
        return CONSTRUCT_NONE;
    uint32_t code = display_class(display);
    // The code is a sum: the display's class, a step for the float and a step for the position. A
    // left-floated inline element has been fixed to a block by now, so its code is CONSTRUCT_BLOCK
    // plus CONSTRUCT_FLOAT_LEFT.
    if (float_kw == CSS_KW_LEFT)
        code += CONSTRUCT_FLOAT_LEFT;
    else if (float_kw == CSS_KW_RIGHT)
        code += CONSTRUCT_FLOAT_RIGHT;
    if (position == CSS_KW_ABSOLUTE)
        code += CONSTRUCT_ABSOLUTE;
    else if (position == CSS_KW_FIXED)
        code += CONSTRUCT_FIXED;
    else if (position == CSS_KW_RELATIVE)
        code += CONSTRUCT_RELATIVE;
    return code;
}

uint32_t Layout_ConstructionCode(LayoutView *view, RecordNode *record)
{
    uint32_t overflow = keyword_of(view, record, STYLE_ID_OVERFLOW);
    // Without this, a record with no overflow keyword would compare as different from visible in
    // Layout_FixDisplay, and a plain block would become a scroll box.
    if (overflow == CSS_KW_NO_KEYWORD)
        overflow = CSS_KW_VISIBLE;
    return Layout_ConstructionCodeOf(view, keyword_of(view, record, STYLE_ID_DISPLAY),
                                     keyword_of(view, record, STYLE_ID_FLOAT),
                                     keyword_of(view, record, STYLE_ID_POSITION), overflow);
}

uint32_t Layout_EffectiveVisibility(LayoutView *view, RecordNode *record)
{
    LayoutTree *tree = Layout_Tree(view);
    // With the frame flag on and the switch absent or zero, records of variant 0 are visible
    // whatever their style says. Records of other variants, such as frames, still follow their
    // style.
    if ((tree->frame_flags & FRAME_VISIBILITY_SWITCH) && !(tree->visibility_switch && *tree->visibility_switch) &&
        record->node.kind->variant == 0)
        return CSS_KW_VISIBLE;
    uint32_t visibility = keyword_of(view, record, STYLE_ID_VISIBILITY);
    return visibility == CSS_KW_NO_KEYWORD ? (uint32_t)CSS_KW_VISIBLE : visibility;
}

int Layout_RegisterBlink(LayoutView *view, RecordNode *record)
{
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.computed, Layout_Tree(view)->style.style.store);
    // The bits of both properties are joined, so blink set in either one is enough.
    uint32_t bits = 0;
    for (int32_t id : {STYLE_ID_TEXT_DECORATION, STYLE_ID_DECORATION_LINES})
        if (const StyleEntry *e = Style_FindFinal(&reader, id))
            if (e->type == STYLE_TYPE_BITS)
                bits |= e->bits;
    // A record that does not blink is a success with nothing to do, not a failure.
    if (!(bits & DECORATION_BLINK))
        return 1;
    return BoxTreeStandIns.register_blink(view, record);
}
