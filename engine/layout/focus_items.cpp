// focus_items.cpp: the focus items of a page view: making and removing
// them, their geometry, the items of image-map areas, the focus ring and
// rectangle, visibility and the state styles of links.
//
// Every element that can take the focus or carries interaction data has
// one FocusItem, a child node of the page view's focus list (its NodeData
// records are the item's own children). The element's record points at
// it (RecordNode::focus); the frame's focused and previous items are
// FocusItem pointers (DocumentFrame::focus_element). Invariants:
//   1. an area item stands in front of the item of its image on the list;
//   2. the order heads and the candidate name items on the list or null;
//   3. an item flagged FI_EMPTY has no usable rectangle;
//   4. the page view flag VIEW_GEOMETRY_PENDING is set while an item waits
//      for a layout, VIEW_ORDERS_STALE while the orders need a rebuild.
// The orders themselves and the first focus are in focus_orders.cpp.
#include <cstdio>
#include <cstring>

#include "engine/base/check.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/focus.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/layout_geometry.h"
#include "engine/markup/document_tree.h"

namespace {

// Callers form their sums in 64 bits and saturate here, so a coordinate past the int32_t range
// stops at the limit instead of wrapping to the other sign.
int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

// Sibling and child links are kept in the heap's header for a node, not in FocusItem or NodeData,
// so every raw walk in this file goes through here.
NodeHeader *links(PageView *view, void *node) { return NodeHeap_Header(&view->heap, node); }

// A scaled coordinate: at least 1 when it was not 0.
int32_t scale(int64_t value, int64_t numerator, int64_t denominator)
{
    // Without a usable denominator the value comes back unscaled, which also keeps the division
    // below from dividing by zero.
    if (denominator <= 0)
        return clamp32(value);
    int64_t r = value * numerator / denominator;
    // Division truncates toward zero, so 1 scaled by 1/3 gives 0 and is raised to 1, and -1
    // becomes -1. A small shape thus keeps a size instead of being dropped as empty. The sign is
    // taken from value alone, so the numerator is expected to be positive.
    if (r == 0 && value != 0)
        r = value > 0 ? 1 : -1;
    return clamp32(r);
}

}  // namespace

// ---------------------------------------------------------------- the list

LayoutView *FocusItems_Layout(PageView *view)
{
    // A layout set in the focus state wins over the one in the frame's viewport. The result is
    // null when there is neither, and callers have to test for that.
    if (view->focus_state.layout)
        return view->focus_state.layout;
    return view->frame ? &view->frame->viewport.layout : nullptr;
}

FocusItem *FocusItems_First(PageView *view)
{
    return view->focus_items ? (FocusItem *)links(view, view->focus_items)->first_child : nullptr;
}

// A null item gives null, so loops can step on without a test of their own.
FocusItem *FocusItems_Next(PageView *view, FocusItem *item)
{
    return item ? (FocusItem *)links(view, item)->next : nullptr;
}

// Zeroing also drops the heads, the candidate and geometry_current, so the first
// PageView_UpdateMovedFocusItems afterwards measures the whole list.
void PageView_BeginFocusState(PageView *view)
{
    PageFocusState *s = &view->focus_state;
    std::memset(s, 0, sizeof *s);
    // Zero is a possible source position, so "nothing remembered" needs its own value. It has to
    // be negative, because consider_candidate tests for a number below 0.
    s->remembered_index = s->remembered_sequence = FOCUS_NONE_REMEMBERED;
    if (const DocumentFrame *f = view->frame) {
        // What the viewport kept of the last document's focus.
        s->remembered_index = f->viewport.saved_index;
        // Despite its name, focus_index is used as a sequence number: consider_candidate compares
        // it with the source positions of elements.
        s->remembered_sequence = f->viewport.focus_index;
    }
}

// The sequence number is the element's position in the source. Null, nodes that are not elements
// and negative positions all give the one "none" value, so callers need only test for a negative
// result.
int32_t FocusItem_SequenceNumber(const void *element)
{
    if (!element || Node_Type(element) != NODE_ELEMENT)
        return FOCUS_NONE_REMEMBERED;
    int32_t n = ((const ElementNode *)element)->source_position;
    return n < 0 ? FOCUS_NONE_REMEMBERED : n;
}

namespace {

// The candidate is the item nearest the remembered sequence number S, the
// earlier one on a tie; S is forgotten once an item at or after it came.
void consider_candidate(PageView *view, FocusItem *item)
{
    PageFocusState *s = &view->focus_state;
    int32_t wanted = s->remembered_sequence;
    // Once the wanted number is forgotten, each later item leaves here at once. Areas and controls
    // never become the candidate by this route.
    if (wanted < 0 || (item->flags & (FI_AREA | FI_CONTROL)))
        return;
    int32_t n = FocusItem_SequenceNumber(item->element);
    if (n < 0)
        return;
    // An earlier item replaces the candidate without comparing distances, which relies on items
    // being made in source order. The wanted number stays, as a nearer item may still come.
    if (n < wanted) {
        s->candidate = item;
        return;
    }
    auto *current = (FocusItem *)s->candidate;
    int32_t c = current ? FocusItem_SequenceNumber(current->element) : FOCUS_NONE_REMEMBERED;
    // With 50 wanted and a candidate at 40, an item at 55 wins because 10 is more than 5. An item
    // at 60 loses because the distances are equal, and the earlier one stays.
    if (n == wanted || !current || c < 0 || (int64_t)wanted - c > (int64_t)n - wanted)
        s->candidate = item;
    s->remembered_sequence = FOCUS_NONE_REMEMBERED;
}

}  // namespace

// The new item goes to the end of the list, and the moved-items update relies on this to find new
// items behind the last one it saw. The record is not pointed at the item here; ensure does that.
// Null comes back when the page view has no list or the heap has no room.
FocusItem *FocusItem_Create(PageView *view, RecordNode *record, void *element, uint32_t flags)
{
    if (!view->focus_items)
        return nullptr;
    auto *item = (FocusItem *)NodeHeap_NewNode(&view->heap, sizeof(FocusItem));
    if (!item)
        return nullptr;
    std::memset(item, 0, sizeof *item);
    item->kind = FOCUS_ITEM_KIND;
    item->element = element;
    item->flags = flags;
    item->record = record;
    NodeHeap_InsertBefore(&view->heap, view->focus_items, nullptr, item);
    // This has to follow the assignments above, since the choice reads the item's flags and
    // element.
    consider_candidate(view, item);
    return item;
}

// The kind is checked before the pointer is handed out, so callers get a focus item or null and
// nothing else.
FocusItem *FocusItem_Find(PageView *, RecordNode *record)
{
    auto *item = record ? (FocusItem *)record->focus : nullptr;
    return item && item->kind == FOCUS_ITEM_KIND ? item : nullptr;
}

namespace {

// FocusItem_Ensure with the element the item is made for (null: unknown).
FocusItem *ensure(LayoutView *view, RecordNode *record, void *element, uint32_t flags)
{
    if (!view || !record)
        return nullptr;
    LayoutNode *box = Box_NodeOf(record->record.box);
    uint32_t kind = box ? Box_Kind(box) : UINT32_MAX;
    bool block = kind == BOX_KIND_ELEMENT;
    // An inline box counts only when it holds an item of its own; an inline box around plain
    // content does not get FI_CONTROL_BOX.
    bool has_box = block || (kind == BOX_KIND_INLINE && ((LayoutInlineBox *)box)->item);
    auto *item = (FocusItem *)record->focus;
    if (!item) {
        PageView *pv = view->page_view;
        if (!pv)
            return nullptr;
        // A new item has never been measured, so it starts as FI_EMPTY and stays unusable until a
        // geometry update finds its rectangle.
        uint32_t made = flags | FI_EMPTY | (has_box ? FI_CONTROL_BOX : 0u) | (block ? FI_INLINE : 0u);
        item = FocusItem_Create(pv, record, element, made);
        // When creation fails this stores null, so the next call for the record simply tries
        // again.
        record->focus = item;
        return item;
    }
    // The element's box may have changed kind since the item was made, so both box flags are set
    // or cleared on each call. FI_CONTROL_BOX matters beyond this function, since it is passed on
    // to the rectangle query.
    item->flags = has_box ? item->flags | FI_CONTROL_BOX : item->flags & ~FI_CONTROL_BOX;
    item->flags = block ? item->flags | FI_INLINE : item->flags & ~FI_INLINE;
    if (item->flags & FI_PENDING_EMPTY)
        item->flags = (item->flags & ~FI_PENDING_EMPTY) | FI_EMPTY;
    // An item made through FocusItem_Ensure has no element. The first call that knows the element
    // fills it in, and a known element is never replaced.
    if (!item->element)
        item->element = element;
    return item;
}

}  // namespace

// The flags count only when the item is made here. For an item that exists already they are
// ignored, and only its box flags and emptiness are brought up to date.
FocusItem *FocusItem_Ensure(LayoutView *view, RecordNode *record, uint32_t flags)
{
    return ensure(view, record, nullptr, flags);
}

void *FocusItem_EnsureForNode(void *view, void *style_record, void *node)
{
    return ensure((LayoutView *)view, (RecordNode *)style_record, node, 0);
}

namespace {

// Clears every reference of the frame and the view to item; true when it
// named an order head.
bool forget_item(PageView *view, FocusItem *item)
{
    // An item pointer must not outlive its item, so each place in the frame and the focus state
    // that can name it is compared and cleared.
    if (DocumentFrame *f = view->frame) {
        if (f->focus_element == item)
            f->focus_element = nullptr;
        if (f->previous_focus_element == item)
            f->previous_focus_element = nullptr;
    }
    PageFocusState *s = &view->focus_state;
    if (s->candidate == item)
        s->candidate = nullptr;
    // geometry_last divides measured items from new ones. Without it the new ones can't be told
    // apart, so clearing geometry_current forces the next update to measure everything.
    if (s->geometry_last == item) {
        s->geometry_last = nullptr;
        s->geometry_current = 0;
    }
    bool head = false;
    // The loop doesn't stop at the first match, because one item can be the head of several
    // orders, for instance when it is the only item.
    for (void *&h : s->heads)
        if (h == item) {
            h = nullptr;
            head = true;
        }
    return head;
}

// Takes the item out of one order and joins its neighbours. A neighbour is changed only while it
// still points back at the item, since FocusItem_UpdateGeometry zeroes an item's own links without
// touching the neighbours.
void unlink_order(FocusItem *item, int prev, int next)
{
    FocusItem *p = item->order[prev], *n = item->order[next];
    if (p && p->order[next] == item)
        p->order[next] = n;
    if (n && n->order[prev] == item)
        n->order[prev] = p;
    item->order[prev] = item->order[next] = nullptr;
}

}  // namespace

// Everything that points at the item is cleared before its memory goes, so the steps must stay
// ahead of the final free. Pointers that callers hold are invalid afterwards; a walk has to fetch
// the next item before it calls this.
void FocusItem_Remove(PageView *view, FocusItem *item)
{
    if (!item)
        return;
    unlink_order(item, ORDER_MAIN_PREV, ORDER_MAIN_NEXT);
    unlink_order(item, ORDER_ALT_PREV, ORDER_ALT_NEXT);
    // Taking an item from the middle of an order leaves the order usable, because unlink_order
    // closes the gap. Losing a head leaves no way in, so the orders have to be rebuilt.
    if (forget_item(view, item))
        view->flags |= VIEW_ORDERS_STALE;
    // An area item carries the record of its area without being that record's focus item, so the
    // pointer is cleared only when it really names this item.
    if (item->record && item->record->focus == item)
        item->record->focus = nullptr;
    // The NodeData children go with their holder.
    for (void *c = links(view, item)->first_child; c;) {
        // The next child is read before the release, so the walk doesn't depend on what the
        // release leaves of this one.
        void *next = links(view, c)->next;
        NodeData_Release(view, (NodeData *)c);
        c = next;
    }
    NodeHeap_FreeSubtree(&view->heap, item);
}

void FocusItems_Release(PageView *view)
{
    if (!view->focus_items)
        return;
    // What the items' records hold goes; the nodes go with the list. The
    // element records may be gone already: they are not touched.
    for (FocusItem *item = FocusItems_First(view); item; item = FocusItems_Next(view, item))
        for (void *c = links(view, item)->first_child; c; c = links(view, c)->next)
            NodeData_Release(view, (NodeData *)c);
}

// ---------------------------------------------------------------- geometry

namespace {

// Content bits of a rectangle query as item flags.
uint32_t content_flags(uint32_t found)
{
    uint32_t f = 0;
    // The small-image bit counts only together with the image bit; alone it sets nothing.
    if (found & BOXRECT_IMAGE)
        f |= FI_CONTENT_0 | ((found & BOXRECT_SMALL_IMAGE) ? FI_CONTENT_IMAGE : 0u);
    if (found & BOXRECT_CONTROL)
        f |= FI_CONTENT_1;
    if (found & BOXRECT_OBJECT)
        f |= FI_CONTENT_2;
    if (found & BOXRECT_PLUGIN)
        f |= FI_CONTENT_3;
    if (found & BOXRECT_FIXED)
        f |= FI_FIXED;
    return f;
}
// These are exactly the bits content_flags can return. Each measuring clears them before setting
// the new ones, so a bit added there must be added here too, or it would stay set after the
// content has gone.
constexpr uint32_t QUERY_FLAGS = FI_CONTENT_0 | FI_CONTENT_1 | FI_CONTENT_2 | FI_CONTENT_3 | FI_FIXED | FI_CONTENT_IMAGE;

// The previously focused item stands in only while nothing has the focus, so at most one item is
// the remembered one at any time.
bool is_remembered(PageView *view, FocusItem *item)
{
    const DocumentFrame *f = view->frame;
    return f && (f->focus_element == item || (!f->focus_element && f->previous_focus_element == item));
}

// The whole rectangle has to fit, not just a part of it. In a view 800 wide at scroll position 0,
// a rectangle at 790 with width 10 ends at 800 and fits, while width 11 does not. Without a
// viewport everything counts as inside.
bool inside_viewport(PageView *view, const int32_t r[4])
{
    LayoutView *lv = FocusItems_Layout(view);
    Viewport *vp = lv ? lv->viewport : nullptr;
    if (!vp)
        return true;
    int64_t x0 = vp->scroll_x, y0 = vp->scroll_y;
    int64_t x1 = x0 + Viewport_GetWidth(vp), y1 = y0 + Viewport_GetHeight(vp);
    return r[0] >= x0 && r[1] >= y0 && (int64_t)r[0] + r[2] <= x1 && (int64_t)r[1] + r[3] <= y1;
}

}  // namespace

// Counts the measurings of focusable items, failed ones included. The extra query for an image
// with a map and those of PageView_UpdateFocusRects are not counted.
uint64_t FocusGeometryQueries = 0;

// Returns 1 when something was measured or areas were rebuilt, 0 when there was nothing to do, and
// -2 when the item has to wait for a layout. Areas are left out of the first part because their
// rectangles are computed from the image's, in FocusItem_BuildMapAreas.
int32_t FocusItem_UpdateGeometry(PageView *view, FocusItem *item)
{
    LayoutView *lv = FocusItems_Layout(view);
    int32_t result = 0;
    // The round is noted even when the measuring fails, so a partial update doesn't try the same
    // item twice.
    item->round = view->focus_state.geometry_round;
    if ((item->flags & FI_FOCUSABLE) && !(item->flags & FI_AREA)) {
        FocusGeometryQueries++;
        // The item's place in the orders depends on its rectangle, so its links are dropped here.
        // A successful result makes GeometryUpdate::finish call PageView_UpdateFocusTarget.
        std::memset(item->order, 0, sizeof item->order);
        BoxRectAccumulator acc;
        BoxRect_Begin(&acc);
        // A failed query leaves the old rectangle in place but marks the item empty, so
        // PageView_NodeRect refuses it. The early return also skips the map areas, which would
        // have no image rectangle to stand on.
        if (!lv || !item->record ||
            Layout_FindElementBoxRect(lv, item->record, (item->flags & FI_CONTROL_BOX) != 0, &acc) != 0) {
            item->flags |= FI_EMPTY;
            view->flags |= VIEW_GEOMETRY_PENDING;
            return -2;
        }
        std::memcpy(item->rect, acc.bounds, sizeof item->rect);
        item->anchor[0] = acc.anchor_x == BOXRECT_NO_ANCHOR_X ? 0 : acc.anchor_x;
        item->anchor[1] = acc.anchor_y;
        // One zero side is enough to make the item empty: a rectangle 120 wide and 0 high can't be
        // used.
        bool empty = item->rect[2] == 0 || item->rect[3] == 0;
        item->flags = (item->flags & ~(FI_EMPTY | QUERY_FLAGS)) | (empty ? FI_EMPTY : 0u) | content_flags(acc.flags);
        result = 1;
        if (is_remembered(view, item)) {
            PageFocusState *s = &view->focus_state;
            // An empty remembered item has no position worth going back to, so the saved rectangle
            // and index are dropped.
            if (item->flags & FI_EMPTY) {
                std::memset(s->remembered_rect, 0, sizeof s->remembered_rect);
                // When the focused item lies partly or wholly outside the viewport, the search by
                // sequence number is given up together with its candidate. The frame needs no test
                // here because is_remembered is true only with a frame.
                s->remembered_index = FOCUS_NONE_REMEMBERED;
            } else if (!inside_viewport(view, item->rect) && view->frame->focus_element) {
                s->remembered_sequence = FOCUS_NONE_REMEMBERED;
                s->candidate = nullptr;
            }
        }
    }
    // This also runs for an image that can't take the focus itself, since its areas still can. The
    // rectangle is queried anew because such an image skipped the part above.
    if (FocusItem_UsesMap(item) && lv && item->record) {
        BoxRectAccumulator acc;
        BoxRect_Begin(&acc);
        if (Layout_FindElementBoxRect(lv, item->record, 1, &acc) == 0)
            (void)FocusItem_BuildMapAreas(view, item, acc.bounds);
        // Set even when the query failed, so that finish still has the focus target updated.
        result = 1;
    }
    return result;
}

namespace {

// The first child's prev link holds the last child, which saves a walk over the list. A backward
// walk on raw prev links would therefore go round in a circle; NodeHeap_PrevSibling is used for
// those.
FocusItem *last_item(PageView *view)
{
    FocusItem *first = FocusItems_First(view);
    return first ? (FocusItem *)links(view, first)->prev : nullptr;
}

// The results of one geometry update.
struct GeometryUpdate {
    PageView *view;
    uint32_t round;
    bool all;   // every item: the numbers items keep are not looked at
    bool pending = false, computed = false;

    // In a partial update the same item can be reached as a new item, through a parent, through
    // its box and as the focused item. The round number makes sure it is measured once. Null is
    // accepted, so lookups can be passed in directly.
    void measure(FocusItem *item)
    {
        if (!item || item->kind != FOCUS_ITEM_KIND || (!all && item->round == round))
            return;
        int32_t r = FocusItem_UpdateGeometry(view, item);
        pending |= r == -2;
        computed |= r == 1;
    }

    // Measures the items from item to the list's end. Rebuilding an
    // image's areas replaces the area items in front of it, never the
    // items after it.
    void measure_from(FocusItem *item)
    {
        while (item) {
            // An image's area items come before it, so they have been passed by the time measuring
            // the image frees them. The next item lies behind the image and stays valid.
            FocusItem *next = FocusItems_Next(view, item);
            measure(item);
            item = next;
        }
    }

    // Has to run after the last measuring of a round. It notes the end of the list, so that items
    // added later are recognised as new, and settles the pending flag from this round's results.
    // The focus target is updated only when something was measured or the orders were already
    // stale.
    void finish()
    {
        PageFocusState *s = &view->focus_state;
        s->geometry_last = last_item(view);
        s->geometry_current = 1;
        if (pending)
            view->flags |= VIEW_GEOMETRY_PENDING;
        else
            view->flags &= ~VIEW_GEOMETRY_PENDING;
        if (computed || (view->flags & VIEW_ORDERS_STALE))
            PageView_UpdateFocusTarget(view);
    }
};

// The element record a box or inline item stands for, or null.
RecordNode *record_of_box(LayoutNode *n)
{
    switch (Box_Kind(n)) {
    case BOX_KIND_START_MARKER:
    case BOX_KIND_REPLACED:
    case BOX_KIND_CONTROL:
    case BOX_KIND_PLUGIN:
    case BOX_KIND_CHILD_FRAME: {
        // These kinds are items inside an inline box and have no record of their own here; the
        // record is found through the box they belong to.
        LayoutBox *b = Box_StyleBox(((LayoutInlineItem *)n)->inline_box);
        return b ? Record_Node(b->record) : nullptr;
    }
    default: {
        LayoutBox *b = Box_StyleBox(n);
        return b ? Record_Node(b->record) : nullptr;
    }
    }
}

// Measures what a walk that started at start may have moved: the items of
// the elements around it (an element's rectangle grows with its content)
// and of every box from it to the box tree's end.
void measure_after(LayoutView *lv, LayoutNode *top, LayoutNode *start, GeometryUpdate *update)
{
    // The walk may have started in a box without a record, so the first box outward that has one
    // is looked for. From there the record's own parents are followed, which covers all enclosing
    // elements, and the box walk can stop.
    for (LayoutNode *b = start; b; b = Box_Parent(lv, b)) {
        RecordNode *record = record_of_box(b);
        if (!record)
            continue;
        for (LayoutNode *r = &record->node; r && Box_Kind(r) == BOX_KIND_RECORD; r = Box_Parent(lv, r))
            update->measure(FocusItem_Find(update->view, (RecordNode *)r));
        break;
    }
    // Goes on past the subtree of start to the end of top, because content that grows or shrinks
    // can push everything behind it.
    for (LayoutNode *n = start; n; n = Layout_NextInSubtree(lv, n, top, false))
        if (RecordNode *record = record_of_box(n))
            update->measure(FocusItem_Find(update->view, record));
}

}  // namespace

void PageView_UpdateFocusItems(PageView *view)
{
    if (!view->focus_items)
        return;
    // With all set, the round numbers are not compared, but each item still gets the new one,
    // which gives later partial updates a sound starting point.
    GeometryUpdate update{view, ++view->focus_state.geometry_round, true};
    update.measure_from(FocusItems_First(view));
    update.finish();
}

void PageView_UpdateMovedFocusItems(PageView *view, LayoutView *lv)
{
    PageFocusState *s = &view->focus_state;
    LayoutTree *tree = lv ? Layout_Tree(lv) : nullptr;
    LayoutLayer *top = tree ? Layout_TopLayer(lv) : nullptr;
    if (!view->focus_items)
        return;
    // A partial update needs a list of walk starts for this very layout and an earlier complete
    // round. At UINT32_MAX the next number would wrap to 0 and could equal an old item's, so the
    // full update, which doesn't compare numbers, restamps them all.
    if (!top || lv != FocusItems_Layout(view) || tree->walk_start_count < 0 || !s->geometry_current ||
        s->geometry_round == UINT32_MAX) {
        PageView_UpdateFocusItems(view);
        return;
    }
    GeometryUpdate update{view, ++s->geometry_round, false};
    auto *last = (FocusItem *)s->geometry_last;
    // Items made since the last round stand behind geometry_last, as new ones are appended. With
    // no last item the list was empty then, so everything on it is new.
    update.measure_from(last ? FocusItems_Next(view, last) : FocusItems_First(view));
    // A page without items has no boxes to look through.
    for (int32_t i = 0; i < tree->walk_start_count && FocusItems_First(view); i++)
        measure_after(lv, &top->node, tree->walk_starts[i], &update);
    // The focused item's measuring also checks it against the viewport,
    // which may have scrolled.
    if (const DocumentFrame *f = view->frame) {
        update.measure((FocusItem *)f->focus_element);
        update.measure((FocusItem *)f->previous_focus_element);
    }
    update.finish();
}

// Refreshes positions in place: unlike FocusItem_UpdateGeometry it keeps the order links, the
// empty state and the content bits, and it shifts existing area items instead of making new ones.
// An item whose query fails keeps its old rectangle.
void PageView_UpdateFocusRects(PageView *view)
{
    LayoutView *lv = FocusItems_Layout(view);
    if (!lv || !view->focus_items)
        return;
    FocusItem *areas_from = nullptr;   // the first area item in front of the next image
    for (FocusItem *item = FocusItems_First(view); item; item = FocusItems_Next(view, item)) {
        if (item->flags & FI_AREA) {
            if (!areas_from)
                areas_from = item;
            continue;
        }
        // The run of areas is taken and reset before any of the tests below can skip the item.
        // Otherwise the areas of a skipped image would be moved along with the next one.
        FocusItem *first_area = areas_from;
        areas_from = nullptr;
        if (!(item->flags & FI_FOCUSABLE) || !item->record)
            continue;
        BoxRectAccumulator acc;
        BoxRect_Begin(&acc);
        if (Layout_FindElementBoxRect(lv, item->record, (item->flags & FI_CONTROL_BOX) != 0, &acc) != 0)
            continue;
        // The shift has to be worked out before the old rectangle is overwritten. If an image
        // moves from x 100 to x 130, dx is 30 and an area at 110 goes to 140. Area sizes are not
        // changed.
        int64_t dx = (int64_t)acc.bounds[0] - item->rect[0], dy = (int64_t)acc.bounds[1] - item->rect[1];
        std::memcpy(item->rect, acc.bounds, sizeof item->rect);
        item->anchor[0] = acc.anchor_x == BOXRECT_NO_ANCHOR_X ? 0 : acc.anchor_x;
        item->anchor[1] = acc.anchor_y;
        item->flags = (acc.flags & BOXRECT_FIXED) ? item->flags | FI_FIXED : item->flags & ~FI_FIXED;
        if (!FocusItem_UsesMap(item))
            continue;
        for (FocusItem *a = first_area; a && a != item; a = FocusItems_Next(view, a)) {
            a->rect[0] = clamp32(a->rect[0] + dx), a->rect[1] = clamp32(a->rect[1] + dy);
            a->anchor[0] = clamp32(a->anchor[0] + dx), a->anchor[1] = clamp32(a->anchor[1] + dy);
        }
    }
}

// ---------------------------------------------------------------- image maps

uint32_t Image_NaturalSize(PageView *view, RecordNode *record, int32_t *natural_w, int32_t *natural_h,
                           int32_t *shown_w, int32_t *shown_h)
{
    LayoutView *lv = FocusItems_Layout(view);
    LayoutNode *box = record ? Box_NodeOf(record->record.box) : nullptr;
    if (!lv || !box || Box_Kind(box) != BOX_KIND_INLINE)
        return 0;
    const LayoutBox *b = &((LayoutInlineBox *)box)->box;
    LayoutNode *item = ((LayoutInlineBox *)box)->item;
    // A negative intrinsic size means there is no natural size to scale from. The outputs are
    // written only when 1 is returned, so callers must test the result before they read them. A
    // negative used size falls back to the natural one.
    if (!item || Box_Kind(item) != BOX_KIND_REPLACED || b->intrinsic_width < 0 || b->intrinsic_height < 0)
        return 0;
    const InlineFormat *f = &ComputedRecord_Get(&Layout_Tree(lv)->style, b->records[COMPUTED_INLINE],
                                                COMPUTED_INLINE)->inline_format;
    *natural_w = b->intrinsic_width;
    *natural_h = b->intrinsic_height;
    *shown_w = f->used_width >= 0 ? f->used_width : b->intrinsic_width;
    *shown_h = f->used_height >= 0 ? f->used_height : b->intrinsic_height;
    return 1;
}

namespace {

// A position on a picture scaled by numerator / denominator: the pixel it
// falls in, rounded down (pixel 1 of a picture shown at twice its size is
// its pixel 0).
int32_t scale_position(int64_t value, int64_t numerator, int64_t denominator)
{
    if (denominator <= 0)
        return clamp32(value);
    int64_t product = value * numerator;
    int64_t r = product / denominator;
    // C++ division truncates toward zero, so a negative product with a remainder needs one step
    // down: -1 at half scale gives 0 and then -1. Positions just left of or above the picture thus
    // don't fall into pixel 0.
    if (product % denominator != 0 && (product < 0) != (denominator < 0))
        r--;
    return clamp32(r);
}

}  // namespace

// Undoes what FocusItem_BuildMapAreas applies to map coordinates, in the reverse order: first from
// shown to natural size, then out of the zoom. If the picture's natural size isn't known, the
// position stays as it is, zoom included.
void Image_ScaleClickPosition(PageView *view, RecordNode *record, int32_t *x, int32_t *y)
{
    int32_t nw, nh, sw, sh;
    if (!Image_NaturalSize(view, record, &nw, &nh, &sw, &sh))
        return;
    // For a picture 100 wide shown at 200, a click at 51 becomes 51 * 100 / 200, rounded down to
    // 25.
    if (sw > 0 && nw != sw)
        *x = scale_position(*x, nw, sw);
    if (sh > 0 && nh != sh)
        *y = scale_position(*y, nh, sh);
    int32_t zoom = FocusItems_Zoom(view);
    if (zoom != FOCUS_ZOOM_NONE) {
        *x = scale_position(*x, FOCUS_ZOOM_NONE, zoom);
        *y = scale_position(*y, FOCUS_ZOOM_NONE, zoom);
    }
}

// Appends the click position to the address: "map" with the position 12, 7 gives "map?12,7" and
// length 8. The length leaves out the closing zero. The text is a new heap block that passes to
// the caller; on failure the result is null and the length 0.
char *Image_ServerMapAddress(PageView *view, RecordNode *record, Atom href, int32_t x, int32_t y, int32_t *length)
{
    *length = 0;
    if (!href)
        return nullptr;
    if (record)
        Image_ScaleClickPosition(view, record, &x, &y);
    int32_t href_length = Atom_Length(href);
    char *text = (char *)Heap_Alloc((int64_t)href_length + SERVER_MAP_SUFFIX_BYTES);
    if (!text)
        return nullptr;
    std::memcpy(text, Atom_Text(href), (size_t)href_length);
    int written = std::snprintf(text + href_length, SERVER_MAP_SUFFIX_BYTES, "?%d,%d", (int)x, (int)y);
    // snprintf returns the length it would have needed, so a result as large as the buffer means
    // the text was cut short. A shortened position would be wrong, so the whole address is given
    // up.
    if (written <= 0 || written >= SERVER_MAP_SUFFIX_BYTES) {
        Heap_Free(text);
        return nullptr;
    }
    *length = href_length + written;
    return text;
}

int32_t FocusItems_Zoom(PageView *view)
{
    LayoutView *lv = FocusItems_Layout(view);
    LayoutTree *tree = lv ? Layout_Tree(lv) : nullptr;
    // The zoom is computed from the style settings, so without them the neutral value is returned
    // before the calculation is tried.
    if (!tree || !tree->style.style.settings)
        return FOCUS_ZOOM_NONE;
    int32_t zoom = StyleCalc_LengthZoom(&tree->style);
    return zoom > 0 ? zoom : FOCUS_ZOOM_NONE;
}

// The rectangle is relative to the image's corner and includes the zoom, but not yet the ratio of
// shown to natural size. On 0, for too few coordinates or an unknown shape, out is not written.
int32_t FocusItem_ShapeRect(const ImageMapArea *area, const int32_t image_rect[4], int32_t zoom, int32_t out[4])
{
    const int32_t *c = area->coordinates;
    int32_t n = c ? area->coordinate_count : 0;
    int64_t v[4] = {0, 0, 0, 0};
    // scale keeps a coordinate other than 0 at 1 or more, so zooming out can't turn a small radius
    // into nothing.
    auto z = [&](int64_t value) { return zoom == FOCUS_ZOOM_NONE ? value : (int64_t)scale(value, zoom, FOCUS_ZOOM_NONE); };
    switch (area->shape) {
    // The default area is the whole image as shown. Its size comes from image_rect, which already
    // includes zoom and scaling, so neither is applied to it again.
    case AREA_SHAPE_DEFAULT:
        out[0] = out[1] = 0;
        out[2] = image_rect[2], out[3] = image_rect[3];
        return 1;
    case AREA_SHAPE_RECT:
        if (n < 4)
            return 0;
        // The size is the difference of the zoomed edges, so areas that share an edge still meet
        // after rounding. Without zoom, 10, 20, 50, 80 gives x 10, y 20, width 40, height 60.
        // Swapped corners give a negative size, which FocusItem_BuildMapAreas leaves out.
        v[0] = z(c[0]), v[1] = z(c[1]), v[2] = z(c[2]) - v[0], v[3] = z(c[3]) - v[1];
        break;
    case AREA_SHAPE_CIRCLE: {
        if (n < 3)
            return 0;
        int64_t r = z(c[2]);
        // The square around the circle: centre 50, 50 with radius 20 gives x 30, y 30 and 40 on
        // each side.
        v[0] = z(c[0]) - r, v[1] = z(c[1]) - r, v[2] = 2 * r, v[3] = 2 * r;
        break;
    }
    case AREA_SHAPE_POLY: {
        if (n < 2)
            return 0;
        int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
        // A last coordinate without a partner is ignored. The points 0,0 10,0 5,8 give x 0, y 0,
        // width 10, height 8; a single point gives size 0 and gets no item later.
        for (int32_t i = 0; i + 1 < n; i += 2) {
            int64_t x = z(c[i]), y = z(c[i + 1]);
            x0 = x < x0 ? x : x0, y0 = y < y0 ? y : y0;
            x1 = x > x1 ? x : x1, y1 = y > y1 ? y : y1;
        }
        v[0] = x0, v[1] = y0, v[2] = x1 - x0, v[3] = y1 - y0;
        break;
    }
    default:
        return 0;
    }
    for (int i = 0; i < 4; i++)
        out[i] = clamp32(v[i]);
    return 1;
}

namespace {

// What the old area items of an image were to the frame and the orders,
// by area index, so that the new items take their places.
struct AreaRoles {
    int32_t focused = -1, previous = -1, candidate = -1;
    // Each head needs its own -1 in this list. An entry left out would start as 0, which is a
    // valid area index, and a new item would wrongly become a head.
    int32_t heads[FOCUS_HEADS] = {-1, -1, -1, -1};
};

}  // namespace

// Relies on the areas standing directly in front of their image: it walks back until it meets an
// item that is no area. Null means the image has none.
FocusItem *FocusItem_FirstArea(PageView *view, FocusItem *image)
{
    FocusItem *first = nullptr;
    for (void *p = NodeHeap_PrevSibling(&view->heap, image); p; p = NodeHeap_PrevSibling(&view->heap, p)) {
        auto *item = (FocusItem *)p;
        if (!(item->flags & FI_AREA))
            break;
        first = item;
    }
    return first;
}

namespace {

void free_old_areas(PageView *view, FocusItem *image, AreaRoles *roles)
{
    int32_t index = 0;
    for (FocusItem *a = FocusItem_FirstArea(view, image); a && a != image; index++) {
        FocusItem *next = FocusItems_Next(view, a);
        // The roles must be noted before FocusItem_Remove below, which clears the same pointers in
        // the frame and the focus state.
        if (DocumentFrame *f = view->frame) {
            if (f->focus_element == a)
                roles->focused = index;
            if (f->previous_focus_element == a)
                roles->previous = index;
        }
        if (view->focus_state.candidate == a)
            roles->candidate = index;
        for (int h = 0; h < FOCUS_HEADS; h++)
            if (view->focus_state.heads[h] == a)
                roles->heads[h] = index;
        FocusItem_Remove(view, a);
        a = next;
    }
}

void give_roles(PageView *view, FocusItem *item, int32_t index, const AreaRoles &roles)
{
    if (DocumentFrame *f = view->frame) {
        if (roles.focused == index)
            f->focus_element = item;
        if (roles.previous == index)
            f->previous_focus_element = item;
    }
    if (roles.candidate == index)
        view->focus_state.candidate = item;
    for (int h = 0; h < FOCUS_HEADS; h++)
        if (roles.heads[h] == index)
            view->focus_state.heads[h] = item;
}

}  // namespace

uint32_t FocusItem_BuildMapAreas(PageView *view, FocusItem *image_item, const int32_t image_rect[4])
{
    AreaRoles roles;
    // The old items go before the map is looked up, so an image that no longer has a map also
    // loses its areas.
    free_old_areas(view, image_item, &roles);
    ImageMapLink *map = ImageMap_LinkOfImage(view, image_item);
    if (!map)
        return 0;
    int32_t nw = 0, nh = 0, sw = 0, sh = 0;
    // A natural size of 0 can't serve as a divisor; the areas then keep their zoomed coordinates
    // without the ratio of shown to natural size.
    bool scaled = Image_NaturalSize(view, image_item->record, &nw, &nh, &sw, &sh) && nw > 0 && nh > 0;
    int32_t zoom = FocusItems_Zoom(view);
    uint32_t made = 0;
    int32_t i = 0;
    for (ImageMapArea *area = ImageMap_FirstArea(view, map); area && i < MAP_AREAS_MAX;
         area = ImageMap_NextArea(view, area), i++) {
        int32_t r[4];
        if (!area->has_link || !FocusItem_ShapeRect(area, image_rect, zoom, r))
            continue;
        // A picture 100 wide shown at 200 turns an area at 10 with width 30 into one at 20 with
        // width 60. The default area already has the shown size and would be scaled twice.
        if (scaled && area->shape != AREA_SHAPE_DEFAULT) {
            r[0] = scale(r[0], sw, nw), r[2] = scale(r[2], sw, nw);
            r[1] = scale(r[1], sh, nh), r[3] = scale(r[3], sh, nh);
        }
        // From here on the rectangle is in document coordinates, like that of any other item.
        r[0] = clamp32((int64_t)r[0] + image_rect[0]);
        r[1] = clamp32((int64_t)r[1] + image_rect[1]);
        if (r[2] <= 0 || r[3] <= 0)
            continue;
        uint32_t flags = FI_FOCUSABLE | FI_AREA | ((view->flags & VIEW_NEW_ITEMS_HIDDEN) ? FI_HIDDEN : 0u);
        // The item is made without an element, so functions that need one, such as
        // Focus_ApplyStateStyle, pass over it.
        FocusItem *item = FocusItem_Create(view, area->record, nullptr, flags);
        if (!item)
            break;
        // FocusItem_Create put the item at the end of the list. Moving each one to just in front
        // of the image keeps the areas in map order and next to their image, as
        // FocusItem_FirstArea and PageView_UpdateFocusRects expect.
        NodeHeap_Unlink(&view->heap, item);
        NodeHeap_InsertBefore(&view->heap, view->focus_items, image_item, item);
        std::memcpy(item->rect, r, sizeof item->rect);
        item->shortcut_key = area->shortcut_key;
        item->tab_index = area->tab_index;
        // The anchor is the lower left corner of the rectangle.
        item->anchor[0] = r[0];
        item->anchor[1] = clamp32((int64_t)r[1] + r[3]);
        give_roles(view, item, i, roles);
        made++;
    }
    return made;
}

// ---------------------------------------------------------------- ring and rectangle

int32_t FocusItem_RingWidth(PageView *view, FocusItem *item)
{
    const int32_t *w = view->registry ? view->registry->focus_ring_widths : nullptr;
    if (!w || !item)
        return 0;
    uint32_t registry_flags = view->registry->flag_word;
    uint32_t f = item->flags;
    // The first matching flag decides, so the order of the tests matters: a control that also has
    // FI_CONTROL_BOX gets the control's width, not the one for boxes and inline items.
    if (f & FI_PLUGIN)
        return w[RING_PLUGIN];
    if (f & FI_CONTROL)
        return (registry_flags & REGISTRY_WIDE_RING_CONTROLS) || (f & FI_DEFAULT_RING) ? w[RING_DEFAULT]
                                                                                       : w[RING_CONTROL];
    if (f & (FI_AREA | FI_CONTROL_BOX | FI_INLINE))
        return w[RING_DEFAULT];
    if (f & FI_FRAME)
        return w[RING_FRAME];
    return 0;
}

namespace {

// The ring width of a link that is not inline: from its content bits.
int32_t link_ring_width(PageView *view, FocusItem *item, int32_t purpose)
{
    const int32_t *w = view->registry->focus_ring_widths;
    uint32_t registry_flags = view->registry->flag_word;
    // A link that is not inline has a ring width only when the ring itself is asked for.
    // FocusItem_RingWidth, in contrast, doesn't look at the purpose. The registry must exist; the
    // caller tests it.
    if (purpose != RECT_RING)
        return 0;
    // The widest candidate wins, and each kind of content counts only when its registry flag is
    // set. With widths of 1 for the default and 2 for controls, a link around a control gets 2 if
    // wide rings for controls are on, otherwise 1.
    int32_t width = w[RING_DEFAULT];
    if ((item->flags & FI_CONTENT_1) && (registry_flags & REGISTRY_WIDE_RING_CONTROLS) && w[RING_CONTROL] > width)
        width = w[RING_CONTROL];
    if ((item->flags & FI_CONTENT_2) && (registry_flags & REGISTRY_WIDE_RING_FRAMES) && w[RING_FRAME] > width)
        width = w[RING_FRAME];
    if ((item->flags & FI_CONTENT_3) && (registry_flags & REGISTRY_WIDE_RING_PLUGINS) && w[RING_PLUGIN] > width)
        width = w[RING_PLUGIN];
    return width;
}

// The element box of a record at its document position, with its size
// (for the inner box of a marquee or scroll box, the outer box three
// levels up); false when the record has no element box.
bool element_box_rect(LayoutView *lv, RecordNode *record, int32_t out[4])
{
    LayoutNode *box = Box_NodeOf(record->record.box);
    if (!box || Box_Kind(box) != BOX_KIND_ELEMENT)
        return false;
    uint32_t construction = ((LayoutElementBox *)box)->box.construction;
    // The climb can run out of parents, which is why the box and its kind are tested again below.
    // The output is written only after that, so a failure leaves the caller's rectangle as it was.
    if (construction == CONSTRUCT_WRAPPER || construction == CONSTRUCT_WRAPPER_2)
        for (int i = 0; i < 3 && box; i++)
            box = Box_Parent(lv, box);
    if (!box || Box_Kind(box) != BOX_KIND_ELEMENT)
        return false;
    auto *e = (LayoutElementBox *)box;
    out[0] = out[1] = 0;
    Layout_BoxDocumentPosition(lv, box, &out[0], &out[1]);
    out[2] = e->box.extent_width, out[3] = e->box.extent_height;
    return true;
}

}  // namespace

// Starts from the stored rectangle and replaces or widens it as the purpose asks. When 0 is
// returned, the rectangle and the ring are all zero.
uint32_t PageView_NodeRect(PageView *view, FocusItem *item, int32_t out_rect[4], int32_t *out_ring, int32_t purpose)
{
    std::memset(out_rect, 0, 4 * sizeof(int32_t));
    if (out_ring)
        *out_ring = 0;
    LayoutView *lv = FocusItems_Layout(view);
    if (!lv || !lv->root_box || !Layout_Tree(lv) || !item || (item->flags & (FI_REMOVED | FI_EMPTY)))
        return 0;
    std::memcpy(out_rect, item->rect, 4 * sizeof(int32_t));
    // If the record has no element box, the stored rectangle copied above stays in force.
    if (purpose == RECT_BOX && (item->flags & FI_INLINE) && item->record) {
        (void)element_box_rect(lv, item->record, out_rect);
    } else if ((item->flags & FI_FIXED) && item->record) {
        // The document position of fixed content changes with each scroll, so the stored rectangle
        // may be out of date and is queried again. If that fails, the stored one is used.
        BoxRectAccumulator acc;
        BoxRect_Begin(&acc);
        if (Layout_FindElementBoxRect(lv, item->record, (item->flags & FI_CONTROL_BOX) != 0, &acc) == 0) {
            std::memcpy(out_rect, acc.bounds, 4 * sizeof(int32_t));
            if (purpose == RECT_DOCUMENT && lv->viewport) {
                out_rect[0] = clamp32((int64_t)out_rect[0] - lv->viewport->scroll_x);
                out_rect[1] = clamp32((int64_t)out_rect[1] - lv->viewport->scroll_y);
            }
        }
    }
    // The ring of such an image has to enclose its areas too, as they can reach beyond the image's
    // own rectangle.
    if (purpose == RECT_RING && (item->flags & (FI_RING_AREAS | FI_CONTENT_IMAGE)))
        for (FocusItem *a = FocusItem_FirstArea(view, item); a && a != item; a = FocusItems_Next(view, a))
            BoxRect_Unite(out_rect, a->rect);
    int32_t ring = view->registry ? ((item->flags & FI_LINKS) && !(item->flags & FI_INLINE)
                                         ? link_ring_width(view, item, purpose)
                                         : FocusItem_RingWidth(view, item))
                                  : 0;
    // The ring lies outside the content on all four sides, so the size grows by twice its width:
    // 10, 10, 50, 20 with a ring of 2 becomes 8, 8, 54, 24.
    if (purpose == RECT_RING && ring > 0) {
        out_rect[0] = clamp32((int64_t)out_rect[0] - ring);
        out_rect[1] = clamp32((int64_t)out_rect[1] - ring);
        out_rect[2] = clamp32((int64_t)out_rect[2] + 2 * (int64_t)ring);
        out_rect[3] = clamp32((int64_t)out_rect[3] + 2 * (int64_t)ring);
    }
    // The width is reported for any purpose, but only RECT_RING has it added to the rectangle.
    if (out_ring)
        *out_ring = ring;
    return 1;
}

// ---------------------------------------------------------------- visibility

uint32_t PageView_IsVisibleStyle(PageView *view, FocusItem *item)
{
    LayoutView *lv = FocusItems_Layout(view);
    LayoutTree *tree = lv ? Layout_Tree(lv) : nullptr;
    if (!tree || !tree->root_record || !lv->root_box || !item || !item->record)
        return 0;
    LayoutNode *box = Box_NodeOf(item->record->record.box);
    // An element without a box isn't displayed, so it takes the default branch like any kind that
    // isn't listed.
    switch (box ? Box_Kind(box) : UINT32_MAX) {
    case BOX_KIND_CHILD_FRAME: case BOX_KIND_ELEMENT: case BOX_KIND_INLINE: case BOX_KIND_TEXT_RUN:
    case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN:
        break;
    default:
        return 0;
    }
    return Layout_EffectiveVisibility(lv, item->record) == CSS_KW_VISIBLE;
}

namespace {

// Edges that only touch don't count: with a view from 0 to 100, a rectangle starting at 100 is
// outside. Empty rectangles meet nothing. The far edges are summed in 64 bits so that they can't
// overflow.
bool meets(const int32_t a[4], int64_t x, int64_t y, int64_t w, int64_t h)
{
    return a[2] > 0 && a[3] > 0 && w > 0 && h > 0 && a[0] < x + w && x < (int64_t)a[0] + a[2] && a[1] < y + h &&
           y < (int64_t)a[1] + a[3];
}

}  // namespace

// dx and dy shift the viewport before the test, so a caller can ask whether the item would be in
// view after scrolling by that much.
uint32_t PageView_IsNodeVisible(PageView *view, FocusItem *item, int32_t dx, int32_t dy, int32_t out_rect[4])
{
    int32_t r[4];
    if (!PageView_IsVisibleStyle(view, item) || !PageView_NodeRect(view, item, r, nullptr, RECT_BOX))
        return 0;
    // Filled in before the viewport test, so a caller also gets the rectangle of an item that is
    // merely out of view. It stays unwritten when the style or the rectangle query fails.
    if (out_rect)
        std::memcpy(out_rect, r, sizeof r);
    LayoutView *lv = FocusItems_Layout(view);
    Viewport *vp = lv ? lv->viewport : nullptr;
    if (!vp)
        return 1;
    return meets(r, (int64_t)vp->scroll_x + dx, (int64_t)vp->scroll_y + dy, Viewport_GetWidth(vp),
                 Viewport_GetHeight(vp));
}

// ---------------------------------------------------------------- link state

uint32_t FocusItem_LinkStateIndex(PageView *view, FocusItem *item, int32_t type, uint32_t *repaint, int32_t *index)
{
    uint32_t before = item->flags, f = before;
    bool pressable = (f & FI_PRESSABLE) != 0;
    bool want = false;
    switch (type) {
    case EVENT_DOM_ACTIVATE: f |= FI_LINK_ACTIVATED; want = true; break;
    case EVENT_MOUSEDOWN: if (pressable) { f |= FI_LINK_PRESSED; want = true; } break;
    case EVENT_MOUSEUP: if (pressable) { f &= ~FI_LINK_PRESSED; want = true; } break;
    case EVENT_MOUSEOVER: f |= FI_LINK_HOVERED; want = true; break;
    case EVENT_MOUSEOUT:
        // This has to be read before the pressed bit is cleared below: a pressable item needs
        // repainting on leaving only if it was pressed.
        want = !pressable || (f & FI_LINK_PRESSED);
        f &= ~FI_LINK_HOVERED;
        if (pressable)
            f &= ~FI_LINK_PRESSED;
        break;
    case EVENT_FOCUS:
    case EVENT_BLUR: {
        // Losing the focus also ends the activated state, while gaining it leaves that state
        // alone.
        f = type == EVENT_FOCUS ? f | FI_LINK_FOCUSED : f & ~(FI_LINK_FOCUSED | FI_LINK_ACTIVATED);
        int32_t r[4];
        // Only the focus ring changes on screen here, so an item without a rectangle of some size
        // asks for no repaint.
        want = PageView_NodeRect(view, item, r, nullptr, RECT_RING) && r[2] != 0 && r[3] != 0;
        break;
    }
    default:
        break;
    }
    item->flags = f;
    *repaint = want ? 1u : 0u;
    *index = FocusItem_StateIndex(f);
    return f != before;
}

// The states are combined as bits, so a focused link under the mouse has the focused, hovered and
// link bits together. FI_LINK takes precedence over FI_LINK_2, so the link and visited bits are
// never both added.
int32_t FocusItem_StateIndex(uint32_t flags)
{
    return ((flags & FI_LINK_FOCUSED) ? STATE_STYLE_FOCUSED : 0) | ((flags & FI_LINK_ACTIVATED) ? STATE_STYLE_ACTIVE : 0) |
           ((flags & FI_LINK_HOVERED) ? STATE_STYLE_HOVERED : 0) |
           ((flags & FI_LINK) ? STATE_STYLE_LINK : (flags & FI_LINK_2) ? STATE_STYLE_VISITED : 0);
}

void FocusItem_DeliverStateStyle(PageView *view, FocusItem *item, NodeData *record, PageEvent *event)
{
    if (!item || !event || !event->type)
        return;
    uint32_t repaint = 0;
    int32_t index = 0;
    int32_t type = (int32_t)event->type->id;
    // The style is applied only when a flag changed, but the repaint below depends on its own
    // result and can follow an event that changed nothing.
    if (FocusItem_LinkStateIndex(view, item, type, &repaint, &index))
        Focus_ApplyStateStyle(view, item, record, index, type);
    if (!repaint)
        return;
    int32_t r[4];
    LayoutView *lv = FocusItems_Layout(view);
    DocumentFrame *frame = lv && lv->viewport ? lv->viewport->frame : nullptr;
    if (!frame || !PageView_NodeRect(view, item, r, nullptr, RECT_RING))
        return;
    // Item rectangles are in document coordinates, while the damage is given relative to the
    // visible part, so the scroll position is subtracted.
    ViewRect damage = {r[0], r[1], r[2], r[3]};
    if (lv->viewport) {
        damage.x = clamp32((int64_t)damage.x - lv->viewport->scroll_x);
        damage.y = clamp32((int64_t)damage.y - lv->viewport->scroll_y);
    }
    (void)Viewport_InvalidateRect(frame, &damage);
    Viewport_FlushRepaint(frame);
}

namespace {

// One element's state style: the list the style layer builds for the
// state, handed to the layout view's style change.
void apply_to_element(LayoutView *lv, void *element, uint32_t state)
{
    // Only elements have a layout record. For other nodes, and for elements without one, nothing
    // is applied.
    auto *record = element && Node_Type(element) == NODE_ELEMENT ? (RecordNode *)((ElementNode *)element)->layout
                                                                 : nullptr;
    // The hook must be installed before the first state style is applied, even for an element that
    // turns out to have no record.
    assert(InteractionLater.state_style);
    if (!record)
        return;
    StylePropertyList *list = nullptr;
    // No list: nothing is declared in this state, which is a change too.
    if (!InteractionLater.state_style(lv, element, state, &list))
        return;
    (void)LayoutView_ApplyStyleChange(lv, element, record, &list, 0);
    // The style change gets the address of the list and may alter it, so the pointer is tested
    // again. Whatever is left is released here, to the same style store.
    if (list)
        StyleRef_Release(&list, Layout_Tree(lv)->style.style.store);
}

}  // namespace

void Focus_ApplyStateStyle(PageView *view, FocusItem *item, NodeData *holder, int32_t index, int32_t type)
{
    (void)holder;
    (void)type;
    LayoutView *lv = FocusItems_Layout(view);
    LayoutTree *tree = lv ? Layout_Tree(lv) : nullptr;
    if (!tree || !item || !item->element)
        return;
    uint32_t state = (uint32_t)index;
    apply_to_element(lv, item->element, state);
    auto *doc = (DocumentTree *)tree->document;
    // Descendants are restyled only for links, and only when the registry asks for it; otherwise
    // the work ends with the element itself.
    if (!doc || !view->registry || !(view->registry->flag_word & REGISTRY_LINK_STATE_STYLES) ||
        !(item->flags & FI_LINKS))
        return;
    // The link's element descendants take its state too.
    void *root = item->element;
    // Passing root confines the walk to the link's subtree. Text and other nodes are stepped over,
    // but the walk still goes on behind them.
    for (void *n = Node_FirstChild(doc, root); n; n = Focus_NextNode(doc, n, root))
        if (Node_IsElement(n))
            apply_to_element(lv, n, state);
}
