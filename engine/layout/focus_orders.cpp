// focus_orders.cpp: the two orders of a page view's focus items, the
// first focus of a page and its check after a relayout, the search for
// the next item in the viewport, and document sequence numbers.
//
// Orders are doubly linked through FocusItem::order (ORDER_MAIN_*,
// ORDER_ALT_*), their first and last items in PageFocusState::heads. The
// geometric order sorts the usable items by their top (or anchor) and
// anchor x; the layout order follows the layout's record tree, with the
// items of positive tab index in front when the engine's tab-index
// setting is on. The engine's navigation flags choose which is the main
// order (the one key navigation follows). PageView_UpdateFocusTarget
// rebuilds both and clears VIEW_ORDERS_STALE.
#include <cstring>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/focus.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"

namespace {

// An item takes part in the orders: focusable, with a rectangle, not
// hidden from navigation nor removed.
constexpr uint32_t ORDER_MASK = FI_FOCUSABLE | FI_EMPTY | FI_HIDDEN | FI_REMOVED;
bool in_orders(const FocusItem *item) { return (item->flags & ORDER_MASK) == FI_FOCUSABLE; }

EngineContext *context_of(PageView *view)
{
    return view->registry ? (EngineContext *)view->registry->host_record : nullptr;
}

uint32_t navigation_flags(PageView *view)
{
    EngineContext *ctx = context_of(view);
    return ctx ? ctx->focus_navigation : 0u;
}

bool tab_index_order(PageView *view)
{
    EngineContext *ctx = context_of(view);
    return ctx && ctx->settings[SET_TAB_INDEX].number != 0;
}

// One order under construction: its link pair and its two ends.
struct Order {
    int prev, next;
    FocusItem *first = nullptr, *last = nullptr;
};

void append(Order *o, FocusItem *item)
{
    item->order[o->prev] = o->last;
    item->order[o->next] = nullptr;
    if (o->last)
        o->last->order[o->next] = item;
    else
        o->first = item;
    o->last = item;
}

// Links item after `after` (null: at the front).
void link_after(Order *o, FocusItem *after, FocusItem *item)
{
    FocusItem *next = after ? after->order[o->next] : o->first;
    item->order[o->prev] = after;
    item->order[o->next] = next;
    if (after)
        after->order[o->next] = item;
    else
        o->first = item;
    if (next)
        next->order[o->prev] = item;
    else
        o->last = item;
}

void unlink(Order *o, FocusItem *item)
{
    FocusItem *p = item->order[o->prev], *n = item->order[o->next];
    if (p)
        p->order[o->next] = n;
    else
        o->first = n;
    if (n)
        n->order[o->prev] = p;
    else
        o->last = p;
    item->order[o->prev] = item->order[o->next] = nullptr;
}

// The sort key of the geometric order: top (or anchor y), then anchor x.
bool key_less(const FocusItem *a, const FocusItem *b, bool anchor_mode)
{
    int32_t ay = anchor_mode ? a->anchor[1] : a->rect[1], by = anchor_mode ? b->anchor[1] : b->rect[1];
    return ay != by ? ay < by : a->anchor[0] < b->anchor[0];
}

}  // namespace

void FocusOrder_BuildGeometric(PageView *view, int prev, int next, FocusItem **first, FocusItem **last)
{
    Order o{prev, next};
    bool anchor_mode = (navigation_flags(view) & FOCUS_NAV_ANCHOR) != 0;
    for (FocusItem *item = FocusItems_First(view); item; item = FocusItems_Next(view, item)) {
        if (!in_orders(item))
            continue;
        // After the last item with a smaller key: an item whose key equals
        // earlier ones goes in front of them.
        FocusItem *after = o.last;
        while (after && !key_less(after, item, anchor_mode))
            after = after->order[prev];
        link_after(&o, after, item);
    }
    *first = o.first;
    *last = o.last;
}

namespace {

// The focusable items of a record in layout order: the record's own, then
// the area items of an image that uses a map (they stand in front of it).
void visit_record(PageView *view, RecordNode *record, Order *o)
{
    auto *item = (FocusItem *)record->focus;
    if (!item || item->kind != FOCUS_ITEM_KIND)
        return;
    if (in_orders(item))
        append(o, item);
    if (!FocusItem_UsesMap(item))
        return;
    for (FocusItem *a = FocusItem_FirstArea(view, item); a && a != item; a = FocusItems_Next(view, a))
        if (in_orders(a))
            append(o, a);
}

// Inserts item into the tab-index list after the last item whose tab
// index is not greater.
void insert_by_tab_index(Order *tabs, FocusItem *item)
{
    FocusItem *after = tabs->last;
    while (after && after->tab_index > item->tab_index)
        after = after->order[tabs->prev];
    link_after(tabs, after, item);
}

// Moves the items of positive tab index in front, by ascending tab index.
void rebuild_by_tab_index(Order *o)
{
    Order tabs{o->prev, o->next};
    for (FocusItem *item = o->first; item;) {
        FocusItem *next = item->order[o->next];
        if (item->tab_index > 0) {
            unlink(o, item);
            insert_by_tab_index(&tabs, item);
        }
        item = next;
    }
    if (!tabs.first)
        return;
    if (o->first) {
        tabs.last->order[o->next] = o->first;
        o->first->order[o->prev] = tabs.last;
    } else {
        o->last = tabs.last;
    }
    o->first = tabs.first;
}

}  // namespace

void FocusOrder_BuildLayout(PageView *view, int prev, int next, FocusItem **first, FocusItem **last)
{
    Order o{prev, next};
    LayoutView *lv = FocusItems_Layout(view);
    LayoutTree *tree = lv ? Layout_Tree(lv) : nullptr;
    LayoutNode *root = tree ? tree->root : nullptr;
    for (LayoutNode *n = root ? Box_FirstChild(lv, root) : nullptr; n; n = Layout_NextInSubtree(lv, n, root, false))
        if (Box_Kind(n) == BOX_KIND_RECORD)
            visit_record(view, (RecordNode *)n, &o);
    if (tab_index_order(view))
        rebuild_by_tab_index(&o);
    *first = o.first;
    *last = o.last;
}

void PageView_UpdateFocusTarget(PageView *view)
{
    view->flags &= ~VIEW_ORDERS_STALE;
    PageFocusState *s = &view->focus_state;
    for (FocusItem *item = FocusItems_First(view); item; item = FocusItems_Next(view, item))
        std::memset(item->order, 0, sizeof item->order);
    std::memset(s->heads, 0, sizeof s->heads);
    auto hook = view->registry ? (FocusOrderHook)view->registry->host_hooks[REGISTRY_HOOK_FOCUS_ORDER] : nullptr;
    if (hook) {
        hook(view, s->heads);
        return;
    }
    uint32_t nav = navigation_flags(view);
    bool layout_main = (nav & FOCUS_NAV_LAYOUT_MAIN) != 0;
    FocusItem *f = nullptr, *l = nullptr;
    if (!layout_main || (nav & FOCUS_NAV_BOTH)) {
        int prev = layout_main ? ORDER_ALT_PREV : ORDER_MAIN_PREV, next = layout_main ? ORDER_ALT_NEXT : ORDER_MAIN_NEXT;
        FocusOrder_BuildGeometric(view, prev, next, &f, &l);
        s->heads[layout_main ? FOCUS_ALT_FIRST : FOCUS_MAIN_FIRST] = f;
        s->heads[layout_main ? FOCUS_ALT_LAST : FOCUS_MAIN_LAST] = l;
    }
    if (nav & (FOCUS_NAV_LAYOUT_MAIN | FOCUS_NAV_BOTH)) {
        int prev = layout_main ? ORDER_MAIN_PREV : ORDER_ALT_PREV, next = layout_main ? ORDER_MAIN_NEXT : ORDER_ALT_NEXT;
        FocusOrder_BuildLayout(view, prev, next, &f, &l);
        s->heads[layout_main ? FOCUS_MAIN_FIRST : FOCUS_ALT_FIRST] = f;
        s->heads[layout_main ? FOCUS_MAIN_LAST : FOCUS_ALT_LAST] = l;
    }
}

// ---------------------------------------------------------------- the first focus

namespace {

bool is_focus_frame(const DocumentFrame *f) { return f && f->window && f->window->focus_frame == f; }

// Focuses item: through the focus code in the window's focus frame, else
// kept as the frame's focused item.
void focus_item(PageView *view, FocusItem *item)
{
    DocumentFrame *f = view->frame;
    if (!f)
        return;
    if (is_focus_frame(f)) {
        (void)Frame_FocusElement(f->window, f, item, 0, 0, 0);
        return;
    }
    if (f->focus_element && f->focus_element != item)
        f->previous_focus_element = f->focus_element;
    f->focus_element = item;
}

FocusItem *item_at(PageView *view, int32_t index)
{
    FocusItem *item = FocusItems_First(view);
    for (int32_t i = 0; item && i < index; i++)
        item = FocusItems_Next(view, item);
    return index >= 0 ? item : nullptr;
}

// The rectangle meets the viewport's visible area scrolled by (dx, dy).
bool meets_view(Viewport *vp, const int32_t r[4], int32_t dx, int32_t dy)
{
    if (!vp)
        return true;
    int64_t x = (int64_t)vp->scroll_x + dx, y = (int64_t)vp->scroll_y + dy;
    int64_t w = Viewport_GetWidth(vp), h = Viewport_GetHeight(vp);
    return r[2] > 0 && r[3] > 0 && r[0] < x + w && x < (int64_t)r[0] + r[2] && r[1] < y + h && y < (int64_t)r[1] + r[3];
}

bool first_item_mode(PageView *view) { return view->frame && (view->frame->state_flags & FRAME_FIRST_ITEM_MODE); }

bool usable_and_visible(PageView *view, FocusItem *item)
{
    return item && in_orders(item) && PageView_IsNodeVisible(view, item, 0, 0, nullptr);
}

}  // namespace

void PageView_ChooseInitialFocus(PageView *view, int32_t index)
{
    DocumentFrame *f = view->frame;
    PageFocusState *s = &view->focus_state;
    bool first_mode = first_item_mode(view);
    if (first_mode)
        (void)PageView_RestoreFocus(view);
    if (f && f->focus_element) {
        s->remembered_index = FOCUS_NONE_REMEMBERED;
        return;
    }
    auto *candidate = (FocusItem *)s->candidate;
    if (!candidate)
        candidate = item_at(view, index >= 0 ? index : s->remembered_index);
    // Never a hidden item; in first-item mode only one in the viewport.
    if (candidate && (!in_orders(candidate) || !PageView_IsVisibleStyle(view, candidate) ||
                      (first_mode && !usable_and_visible(view, candidate))))
        candidate = nullptr;
    s->remembered_sequence = s->remembered_index = FOCUS_NONE_REMEMBERED;
    s->candidate = nullptr;
    if (candidate) {
        focus_item(view, candidate);
        return;
    }
    if (!first_mode)
        return;
    auto hook = view->registry ? (FirstFocusHook)view->registry->host_hooks[REGISTRY_HOOK_FIRST_FOCUS] : nullptr;
    if (hook)
        hook(view);
    else if (FocusItem *item = Focus_FirstVisibleItem(view))
        focus_item(view, item);
}

uint32_t PageView_RestoreFocus(PageView *view)
{
    DocumentFrame *f = view->frame;
    auto *item = f ? (FocusItem *)f->focus_element : nullptr;
    if (!item || (in_orders(item) && PageView_IsNodeVisible(view, item, 0, 0, nullptr)))
        return 0;
    if (is_focus_frame(f)) {
        (void)Frame_FocusElement(f->window, f, nullptr, 0, 0, 0);
    } else {
        f->previous_focus_element = item;
        f->focus_element = nullptr;
    }
    return 1;
}

FocusItem *FocusItem_FirstByTabIndex(PageView *view, uint32_t *out_visible, int32_t out_rect[4])
{
    FocusItem *best = nullptr;
    for (FocusItem *item = FocusItems_First(view); item; item = FocusItems_Next(view, item))
        if (item->tab_index > 0 && in_orders(item) && PageView_IsVisibleStyle(view, item) &&
            (!best || item->tab_index < best->tab_index))
            best = item;
    if (out_visible)
        *out_visible = best ? PageView_IsNodeVisible(view, best, 0, 0, out_rect) : 0u;
    return best;
}

FocusItem *Focus_FirstVisibleItem(PageView *view)
{
    EngineContext *ctx = context_of(view);
    bool tab_start = ctx && ctx->tab_index_start[0] != 0 && (ctx->tab_index_start[1] & 1);
    int32_t r[4];
    uint32_t visible = 0;
    if (tab_start) {
        DocumentFrame *f = view->frame;
        auto *from = f ? (FocusItem *)(f->focus_element ? f->focus_element : f->previous_focus_element) : nullptr;
        FocusItem *found = nullptr;
        if (from) {
            if (from->tab_index >= 1) {
                found = PageView_FindFocusNear(view, from, ORDER_MAIN_NEXT, 0, 0, r, &visible);
                if (found && found->tab_index == 0)
                    found = nullptr;
            }
        } else {
            found = FocusItem_FirstByTabIndex(view, &visible, r);
        }
        if (found && visible)
            return found;
    }
    FocusItem *found = PageView_FindFocusNear(view, nullptr, ORDER_MAIN_NEXT, 0, 0, r, &visible);
    return found && visible ? found : nullptr;
}

FocusItem *PageView_FindFocusNear(PageView *view, FocusItem *item, int32_t order, int32_t dx, int32_t dy,
                                  int32_t out_rect[4], uint32_t *out_visible)
{
    if (out_visible)
        *out_visible = 0;
    int next = order == ORDER_ALT_NEXT ? ORDER_ALT_NEXT : ORDER_MAIN_NEXT;
    FocusItem *head = (FocusItem *)view->focus_state.heads[next == ORDER_ALT_NEXT ? FOCUS_ALT_FIRST : FOCUS_MAIN_FIRST];
    FocusItem *start = item ? item->order[next] : head;
    LayoutView *lv = FocusItems_Layout(view);
    Viewport *vp = lv ? lv->viewport : nullptr;
    // From the first item that meets the visible area after the scroll.
    FocusItem *at = start;
    for (; at; at = at->order[next]) {
        int32_t r[4];
        if (PageView_NodeRect(view, at, r, nullptr, RECT_BOX) && meets_view(vp, r, dx, dy))
            break;
    }
    if (!at)
        at = start;
    int32_t area[4] = {0, 0, vp ? vp->content_width : 0, vp ? vp->content_height : 0};
    for (; at; at = at->order[next]) {
        int32_t r[4];
        if ((at->flags & FI_NO_LISTENERS) || !PageView_IsVisibleStyle(view, at) ||
            !PageView_NodeRect(view, at, r, nullptr, RECT_BOX))
            continue;
        bool in_area = !vp || ((int64_t)r[0] < (int64_t)area[0] + area[2] && r[0] + (int64_t)r[2] > area[0] &&
                               (int64_t)r[1] < (int64_t)area[1] + area[3] && r[1] + (int64_t)r[3] > area[1]);
        if (!in_area && !(at->flags & FI_FRAME))
            continue;
        if (out_rect)
            std::memcpy(out_rect, r, sizeof r);
        if (out_visible)
            *out_visible = PageView_IsNodeVisible(view, at, dx, dy, nullptr);
        return at;
    }
    return nullptr;
}

// ---------------------------------------------------------------- sequence numbers

void *Focus_NextNode(DocumentTree *doc, void *node, void *root)
{
    if (void *c = Node_FirstChild(doc, node))
        return c;
    for (void *n = node; n && n != root; n = Node_Parent(doc, n))
        if (void *s = Node_Next(doc, n))
            return s;
    return nullptr;
}

namespace {

// The node before n in document order (its previous sibling's last
// descendant, else its parent).
void *prev_node(DocumentTree *doc, void *n)
{
    void *p = Node_Parent(doc, n);
    if (!p)
        return nullptr;
    void *s = Node_FirstChild(doc, p);
    if (s == n)
        return p;
    while (s && Node_Next(doc, s) != n)
        s = Node_Next(doc, s);
    while (s && Node_LastChild(doc, s))
        s = Node_LastChild(doc, s);
    return s;
}

}  // namespace

void Focus_TabIndexOfNode(PageView *view, void *node, int32_t *out_before, int32_t *out_after)
{
    *out_before = *out_after = FOCUS_NONE_REMEMBERED;
    LayoutView *lv = FocusItems_Layout(view);
    auto *doc = lv && Layout_Tree(lv) ? (DocumentTree *)Layout_Tree(lv)->document : nullptr;
    if (!node)
        return;
    int32_t own = FocusItem_SequenceNumber(node);
    if (own >= 0 || !doc) {
        *out_before = *out_after = own;
        return;
    }
    for (void *n = Focus_NextNode(doc, node, nullptr); n; n = Focus_NextNode(doc, n, nullptr))
        if (int32_t s = FocusItem_SequenceNumber(n); s >= 0) {
            *out_after = s;
            break;
        }
    for (void *n = prev_node(doc, node); n; n = prev_node(doc, n))
        if (int32_t s = FocusItem_SequenceNumber(n); s >= 0) {
            *out_before = s;
            break;
        }
    if (*out_before < 0 && *out_after >= 0)
        *out_before = 0;
}

// ---------------------------------------------------------------- the frame's focus services
//
// What engine core asks of a frame's focus items (LayoutOps): the main
// order as its focus list, an item's rectangle, visibility and tab index.

namespace {

PageView *page_of(LayoutView *lv) { return lv ? lv->page_view : nullptr; }

FocusItem *as_item(void *element)
{
    auto *item = (FocusItem *)element;
    return item && item->kind == FOCUS_ITEM_KIND ? item : nullptr;
}

}  // namespace

int32_t FocusOps_Count(LayoutView *lv)
{
    PageView *view = page_of(lv);
    if (!view || !view->focus_items)
        return 0;
    int32_t n = 0;
    for (auto *at = (FocusItem *)view->focus_state.heads[FOCUS_MAIN_FIRST]; at && n < INT32_MAX;
         at = at->order[ORDER_MAIN_NEXT])
        n++;
    return n;
}

void *FocusOps_Item(LayoutView *lv, int32_t index)
{
    PageView *view = page_of(lv);
    if (!view || !view->focus_items || index < 0)
        return nullptr;
    auto *at = (FocusItem *)view->focus_state.heads[FOCUS_MAIN_FIRST];
    for (int32_t i = 0; at && i < index; i++)
        at = at->order[ORDER_MAIN_NEXT];
    return at;
}

int32_t FocusOps_Index(LayoutView *lv, void *element)
{
    PageView *view = page_of(lv);
    FocusItem *item = as_item(element);
    if (!view || !item || !view->focus_items)
        return -1;
    int32_t i = 0;
    for (auto *at = (FocusItem *)view->focus_state.heads[FOCUS_MAIN_FIRST]; at; at = at->order[ORDER_MAIN_NEXT], i++)
        if (at == item)
            return i;
    return -1;
}

int32_t FocusOps_ItemKind(LayoutView *, void *) { return FOCUS_ITEM_DOCUMENT; }

int FocusOps_TabIndex(LayoutView *lv, void *element, int32_t *index)
{
    FocusItem *item = as_item(element);
    PageView *view = page_of(lv);
    if (!view || !item || !item->element)
        return 0;
    int32_t before, after;
    Focus_TabIndexOfNode(view, item->element, &before, &after);
    *index = before;
    return before >= 0 && before == after;
}

int FocusOps_ElementRect(LayoutView *lv, void *element, ViewRect *rect)
{
    FocusItem *item = as_item(element);
    PageView *view = page_of(lv);
    int32_t r[4];
    if (!view || !item || !PageView_NodeRect(view, item, r, nullptr, RECT_BOX))
        return 0;
    *rect = {r[0], r[1], r[2], r[3]};
    return 1;
}

int FocusOps_IsActivatable(LayoutView *, void *element)
{
    FocusItem *item = as_item(element);
    return item && in_orders(item) && !(item->flags & FI_NO_LISTENERS);
}

int FocusOps_IsVisible(LayoutView *lv, void *element)
{
    FocusItem *item = as_item(element);
    return page_of(lv) && item && PageView_IsVisibleStyle(page_of(lv), item);
}

void FocusOps_ChooseInitialFocus(LayoutView *lv)
{
    if (PageView *view = page_of(lv)) {
        PageView_UpdateFocusItems(view);
        PageView_ChooseInitialFocus(view, FOCUS_NONE_REMEMBERED);
    }
}

int FocusOps_RestoreFocus(LayoutView *lv)
{
    PageView *view = page_of(lv);
    return view && !PageView_RestoreFocus(view);
}

void FocusOps_UpdateGeometry(LayoutView *lv)
{
    if (PageView *view = page_of(lv))
        PageView_UpdateMovedFocusItems(view, lv);
}
