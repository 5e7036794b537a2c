// paint_layer.cpp: painting a layer in its phases: the walk over its
// boxes with the running translation, clip and overflow clipping on a
// clip stack, the ancestor chain of inline layers and the selection state.
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/id_tree.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/child_extents.h"
#include "engine/layout/entry_extents.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/line_boxes.h"
#include "engine/layout/reflow.h"
#include "engine/paint/paint_boxes.h"
#include "engine/paint/paint_text.h"
#include "engine/paint/paint_view.h"
#include "engine/style/style.h"

namespace {

// The selection the layout keeps for the view (Selection_Set), or null.
PaintSelection *layout_selection(LayoutView *view)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    return tree && tree->painted.anchor.node ? &tree->painted : nullptr;
}

// Room of the ancestor chain before it grows.
constexpr int32_t CHAIN_START = 1024;

int32_t sat(int64_t v) { return (int32_t)(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }

struct ClipEntry {
    Rect saved;
    LayoutNode *owner;
};

IdTree *clip_tree(PaintState *st)
{
    DocumentFrame *f = st->frame;
    return f && f->window && f->window->context ? &f->window->context->tree : nullptr;
}

// The newest clip entry's id (0 none) and, when wanted, the entry.
int32_t top_clip(PaintState *st, ClipEntry *entry)
{
    IdTree *tree = clip_tree(st);
    if (!tree || !st->clip_stack)
        return 0;
    IdTreeCursor c;
    if (!IdTree_CursorBegin(tree, st->clip_stack, &c))
        return 0;
    int32_t id = ((IdTreeLinks *)c.address)->first_child;
    if (c.page)
        Heap_Unlock(c.page);
    if (id && entry)
        IdTree_GetData(tree, id, sizeof *entry, entry);
    return id;
}

uint32_t display_class(const LayoutElementBox *k) { return k->box.construction & CONSTRUCT_CLASS_MASK; }

// A block that clips its content to its padding box.
bool clips_overflow(const LayoutElementBox *k)
{
    return Element_Clips(k) || display_class(k) == CONSTRUCT_MARQUEE;
}

// The clip property applies to absolutely positioned boxes that have one.
bool has_clip_property(const LayoutElementBox *k)
{
    return (k->box.construction & CONSTRUCT_POSITION_MASK) >= CONSTRUCT_ABSOLUTE && (k->box.flags & BOX_CLIP);
}

// The padding box of k whose border-box corner is at (x, y).
Rect padding_box(LayoutView *view, const LayoutElementBox *k, int32_t x, int32_t y)
{
    const int32_t *b = Box_Geometry(view, k)->borders;
    int64_t w = (int64_t)Paint_BorderRect(k).width - b[SIDE_LEFT] - b[SIDE_RIGHT];
    int64_t h = (int64_t)Paint_BorderRect(k).height - b[SIDE_TOP] - b[SIDE_BOTTOM];
    return {sat((int64_t)x + b[SIDE_LEFT]), sat((int64_t)y + b[SIDE_TOP]), w > 0 ? sat(w) : 0, h > 0 ? sat(h) : 0};
}

void move_rect(Rect *r, int64_t dx, int64_t dy)
{
    r->x = sat(r->x + dx);
    r->y = sat(r->y + dy);
}

// The clip narrowed to r (view coordinates), the old clip pushed with
// owner; nothing when the entry cannot be made.
void push_and_narrow(LayoutView *view, PaintState *st, LayoutNode *owner, const Rect *r)
{
    Rect old;
    if (!PaintState_PushClip(view, st, owner, &old))
        return;
    Rect now;
    Rect_Intersect(&old, r, &now);
    Canvas_SetClip(st->frame, st->gc, &now);
}

// The clip narrowed by k's clip property; k's border box corner at (bx, by).
void push_style_clip(LayoutView *view, PaintState *st, LayoutElementBox *k, int32_t bx, int32_t by)
{
    Rect r;
    if (!PaintState_PushClip(view, st, &k->node, &r))
        return;
    move_rect(&r, -(int64_t)bx, -(int64_t)by);
    Clip_ApplyStyleClip(&r, Paint_BorderRect(k).width, Paint_BorderRect(k).height, Box_Decoration(view, k)->clip, 0);
    if (r.width > 0 && r.height > 0)
        move_rect(&r, bx, by);
    Canvas_SetClip(st->frame, st->gc, &r);
}

void add_position(LayoutNode *n, PaintState *st, int sign)
{
    BoxRect r;
    Box_GetRect(n, &r);
    st->tx = sat(st->tx + (int64_t)sign * r.x);
    st->ty = sat(st->ty + (int64_t)sign * r.y);
}

// Selection marks of a block at its start (offset 0) or end (1).
void mark_selection(PaintState *st, LayoutNode *k, int32_t offset)
{
    if (st->select_start == k && st->select_start_offset == offset)
        st->flags |= PAINT_IN_SELECTION;
    if (st->select_end == k && st->select_end_offset == offset)
        st->flags |= PAINT_SELECTION_ENDED;
}

bool visible(uint32_t visibility) { return visibility == CSS_KW_VISIBLE; }

void outline_around(LayoutView *view, PaintState *st, LayoutNode *n, const ComputedOutline &o)
{
    BoxRect b;
    Box_GetRect(n, &b);
    Rect r = {sat((int64_t)st->tx + b.x), sat((int64_t)st->ty + b.y), b.width, b.height};
    Paint_Outline(view, st->gc, &r, o.width, o.color, o.style, o.offset);
}

// The cell's colour record: the decoration of its content box.
const CellDecoration *cell_decoration(LayoutView *view, LayoutNode *cell)
{
    LayoutNode *content = Box_FirstChild(view, cell);
    while (content && Box_Kind(content) == BOX_KIND_BLOCK_FLOW)
        content = Box_FirstChild(view, content);
    if (!content || Box_Kind(content) != BOX_KIND_ELEMENT)
        return nullptr;
    const ComputedRecord *r = ((LayoutElementBox *)content)->box.records[COMPUTED_CELL_DECORATION];
    return r ? &r->cell_decoration : nullptr;
}

// Moves the translation by the block's scroll position (sign -1 on
// entering its content, 1 on leaving it).
void scroll_content(const LayoutElementBox *k, PaintState *st, int sign)
{
    int32_t sx, sy;
    Box_ScrollPosition(k, &sx, &sy);
    st->tx = sat(st->tx + (int64_t)sign * sx);
    st->ty = sat(st->ty + (int64_t)sign * sy);
}

// Skips the children of the node just entered; its leave step follows.
void skip_children(NodeWalkCursor *c)
{
    c->direction = 0;
    c->started = 0;
}

// Enter step of a block; true when its children are to be skipped.
bool enter_block(LayoutView *view, const Rect *paint, NodeWalkCursor *c, LayoutElementBox *k, PaintState *st)
{
    int32_t rx, ry;
    Box_RelativeOffset(view, k, &rx, &ry);
    int32_t bx = sat((int64_t)st->tx + k->box.x + rx), by = sat((int64_t)st->ty + k->box.y + ry);
    int32_t out[OVERFLOW_SIDES];
    Box_Overflow(k->overflow, out);
    Rect extent = {sat((int64_t)bx - out[OVERFLOW_LEFT]), sat((int64_t)by - out[OVERFLOW_TOP]),
                   sat((int64_t)Paint_BorderRect(k).width + out[OVERFLOW_LEFT] + out[OVERFLOW_RIGHT]),
                   sat((int64_t)Paint_BorderRect(k).height + out[OVERFLOW_TOP] + out[OVERFLOW_BOTTOM])};
    if (has_clip_property(k))
        push_style_clip(view, st, k, bx, by);
    bool other_layer = (k->flags & ELEMENT_BLOCK_ENTRY) && &k->node != st->layer_block;
    bool painted = !other_layer && (k->flags & ELEMENT_LAID_OUT) && Rect_Intersect(&extent, paint, nullptr);
    if (painted && (st->flags & (st->nested_block ? PAINT_NESTED : PAINT_BACKGROUND)))
        Paint_BlockBackground(view, st, k);
    if (!painted) {
        skip_children(c);
        if (st->flags & PAINT_FOREGROUND)
            st->flags |= PAINT_RESELECT;
    }
    st->tx = sat((int64_t)st->tx + k->box.x + rx);
    st->ty = sat((int64_t)st->ty + k->box.y + ry);
    if (clips_overflow(k)) {
        Rect pad = padding_box(view, k, st->tx, st->ty);
        push_and_narrow(view, st, &k->node, &pad);
    }
    scroll_content(k, st, -1);
    return !painted;
}

void leave_block(LayoutView *view, LayoutElementBox *k, PaintState *st)
{
    for (int i = 0; i < 2; i++) {
        ClipEntry e;
        int32_t id = top_clip(st, &e);
        if (!id || e.owner != &k->node)
            break;
        IdTree_FreeSubtree(clip_tree(st), id);
        Canvas_SetClip(st->frame, st->gc, &e.saved);
    }
    scroll_content(k, st, 1);
    int32_t rx, ry;
    Box_RelativeOffset(view, k, &rx, &ry);
    st->tx = sat((int64_t)st->tx - k->box.x - rx);
    st->ty = sat((int64_t)st->ty - k->box.y - ry);
    bool other_layer = (k->flags & ELEMENT_BLOCK_ENTRY) && &k->node != st->layer_block;
    if ((st->flags & PAINT_FOREGROUND) && !other_layer) {
        const ComputedOutline &o = Box_Decoration(view, k)->outline;
        Rect r = {sat((int64_t)st->tx + k->box.x + rx), sat((int64_t)st->ty + k->box.y + ry), Paint_BorderRect(k).width,
                  Paint_BorderRect(k).height};
        Paint_Outline(view, st->gc, &r, o.width, o.color, o.style, o.offset);
    }
}

// A block whose children the walk narrowed: the walk leaves it after
// its child `last`.
struct Narrowed {
    LayoutNode *block;
    LayoutNode *last;
};
// Blocks nested inside each other whose children one walk narrows.
constexpr int NARROW_DEPTH = 16;

// On entering block k whose children the walk goes into: turns the cursor
// to the first child that may meet the paint rectangle and notes the last
// one, after which the walk leaves k (blocks of many children only, from
// their kept extents). The children passed over paint nothing in the
// rectangle; the selection state is worked out again at the next item, as
// after any block that paints nothing.
void narrow_children(LayoutView *view, LayoutElementBox *k, const Rect *paint, NodeWalkCursor *c, PaintState *st,
                     Narrowed *narrowed, int *depth)
{
    if (*depth >= NARROW_DEPTH)
        return;
    ChildExtents *x = ChildExtents_Of(view, k);
    if (!x) {
        int32_t n = 0;
        for (LayoutNode *child = Box_FirstChild(view, k); child && n < CHILD_EXTENTS_MIN_CHILDREN;
             child = Box_Next(view, child))
            n++;
        if (n < CHILD_EXTENTS_MIN_CHILDREN || !ChildExtents_Build(view, k) || !(x = ChildExtents_Of(view, k)))
            return;
    }
    int64_t top = (int64_t)paint->y - st->ty;
    int32_t first, last;
    ChildExtents_Range(x, top, top + paint->height, &first, &last);
    if (first == 0 && last == x->count - 1)
        return;
    if (st->flags & PAINT_FOREGROUND)
        st->flags |= PAINT_RESELECT;
    if (first > last) {
        *c = {&k->node, 0, 0};
        return;
    }
    if (first > 0)
        *c = {x->tree.nodes[first], 1, 0};
    if (last < x->count - 1)
        narrowed[(*depth)++] = {&k->node, x->tree.nodes[last]};
}

// One walk over the layer's boxes from s for the phases in st->flags.
void layer_phase(LayoutView *view, LayoutNode *s, const Rect *paint, PaintState *st)
{
    NodeHeap *heap = Layout_Heap(view);
    NodeWalkCursor c;
    if (!s || !NodeHeap_StartCursor(heap, s, &c))
        return;
    Narrowed narrowed[NARROW_DEPTH];
    int depth = 0;
    bool foreground = (st->flags & PAINT_FOREGROUND) != 0;
    bool background_only = (st->flags & (PAINT_BACKGROUND | PAINT_NESTED | PAINT_FOREGROUND)) == PAINT_BACKGROUND;
    for (;;) {
        void *raw;
        int direction;
        NodeHeap_WalkNext(&c, heap, &raw, &direction);
        auto *n = (LayoutNode *)raw;
        if (!n)
            return;
        bool enter = direction == 1;
        switch (Box_Kind(n)) {
        case BOX_KIND_BLOCK_FLOW:
            if (!(((LayoutBlockFlow *)n)->mode & FLOW_TOP_LAYER)) {
                if (enter)
                    skip_children(&c);
                break;
            }
            add_position(n, st, enter ? 1 : -1);
            break;
        case BOX_KIND_ELEMENT: {
            auto *k = (LayoutElementBox *)n;
            if (enter) {
                if (foreground)
                    mark_selection(st, n, 0);
                if (enter_block(view, paint, &c, k, st))
                    break;
                uint32_t cls = display_class(k);
                if (!st->nested_block && cls != CONSTRUCT_MARQUEE && cls != CONSTRUCT_SCROLL) {
                    if (background_only) {
                        skip_children(&c);
                        break;
                    }
                    st->nested_block = n;
                }
                narrow_children(view, k, paint, &c, st, narrowed, &depth);
            } else {
                if (st->nested_block == n)
                    st->nested_block = nullptr;
                leave_block(view, k, st);
                if (foreground)
                    mark_selection(st, n, 1);
            }
            break;
        }
        case BOX_KIND_TABLE: {
            auto *t = (LayoutTableBox *)n;
            if (enter) {
                if (st->flags & (st->nested_block ? PAINT_NESTED : PAINT_BACKGROUND))
                    Paint_TableBackgrounds(view, st, t, paint);
                add_position(n, st, 1);
                if (background_only)
                    skip_children(&c);
            } else {
                add_position(n, st, -1);
                if (foreground && visible(t->table.visibility))
                    outline_around(view, st, n, t->table.outline);
            }
            break;
        }
        case BOX_KIND_ROW:
            // A row wholly outside the area: its cells paint nothing there.
            if (enter && Paint_RowOutside(view, n, st->ty, paint)) {
                skip_children(&c);
                if (foreground)
                    st->flags |= PAINT_RESELECT;
            }
            break;
        case BOX_KIND_CAPTION: {
            auto *cap = (LayoutCaptionBox *)n;
            add_position(n, st, enter ? 1 : -1);
            if (!enter && foreground && visible(cap->caption.visibility))
                outline_around(view, st, n, cap->caption.outline);
            break;
        }
        case BOX_KIND_CELL: {
            add_position(n, st, enter ? 1 : -1);
            if (enter)
                break;
            const CellDecoration *d = cell_decoration(view, n);
            if (foreground && d && visible(d->visibility))
                outline_around(view, st, n, d->outline);
            if (!(((LayoutCellBox *)n)->flags & CELL_PLACED)) {
                Paint_UnwindToRowGroup(view, &c, n, &st->tx, &st->ty);
                if (foreground)
                    st->flags |= PAINT_RESELECT;
            }
            break;
        }
        case BOX_KIND_LINE_CONTAINER:
            if (!enter)
                break;
            skip_children(&c);
            if (foreground) {
                auto *lc = (LayoutLineContainer *)n;
                st->line_container = n;
                st->line_x = sat((int64_t)st->tx + lc->x);
                st->line_y = sat((int64_t)st->ty + lc->y);
                Paint_LineContainer(view, paint, st);
            }
            break;
        default:
            break;
        }
        if (n == s && !enter)
            return;
        if (!enter && depth > 0 && narrowed[depth - 1].last == n) {
            depth--;
            c = {narrowed[depth].block, 0, 0};
        }
    }
}

// The line containers of a kind-6 layer, from first (the one holding the
// element's start marker) to the one holding its end marker; replaced
// content is its own one item.
template <typename Visit>
void each_line_container(LayoutView *view, LayoutLayer *layer, LayoutNode *first, Visit visit)
{
    auto *inline_box = (LayoutInlineBox *)layer->inline_box;
    LayoutNode *start = inline_box ? inline_box->item : nullptr;
    LayoutNode *end = start && Box_Kind(start) == BOX_KIND_START_MARKER ? ((LayoutInlineItem *)start)->end : start;
    LayoutNode *end_container = end ? Box_Parent(view, end) : nullptr;
    for (LayoutNode *n = first; n; n = Box_Next(view, n)) {
        if (Box_Kind(n) != BOX_KIND_LINE_CONTAINER)
            continue;
        visit(n);
        if (n == end_container)
            break;
    }
}

// The foreground of a kind-6 layer: its line containers, when the
// rectangle of everything painted inside the element (line layout keeps
// it in the entry, in the coordinates of the box holding the lines) meets
// the paint rectangle.
void layer_lines(LayoutView *view, LayoutLayer *layer, LayoutNode *first, const Rect *paint, PaintState *st)
{
    // The element's relative offsets, and those of such elements around
    // it, move everything painted inside it.
    auto *inline_box = (LayoutInlineBox *)layer->inline_box;
    int32_t dx = 0, dy = 0;
    Layout_SumScrollOffsets(view, inline_box ? &inline_box->node : nullptr, &dx, &dy);
    const int64_t ox = (int64_t)st->tx + dx, oy = (int64_t)st->ty + dy;
    const intptr_t *area = layer->layout + ENTRY_WORD_RECT;
    Rect painted = {sat(ox + area[0]), sat(oy + area[1]), sat(area[2]), sat(area[3])};
    if (!Rect_Intersect(&painted, paint, nullptr))
        return;
    each_line_container(view, layer, first, [&](LayoutNode *n) {
        auto *lc = (LayoutLineContainer *)n;
        st->line_container = n;
        st->line_x = sat(ox + lc->x);
        st->line_y = sat(oy + lc->y);
        Paint_LineContainer(view, paint, st);
    });
}

// The line container holding a node, or null.
LayoutNode *line_container_of(LayoutView *view, LayoutNode *n)
{
    while (n && Box_Kind(n) != BOX_KIND_LINE_CONTAINER)
        n = Box_Parent(view, n);
    return n;
}

// Replays one box of an inline layer's ancestor chain (outside in).
void replay_box(LayoutView *view, LayoutNode *n, PaintState *st)
{
    switch (Box_Kind(n)) {
    case BOX_KIND_BLOCK_FLOW:
        if (((LayoutBlockFlow *)n)->mode & FLOW_TOP_LAYER)
            add_position(n, st, 1);
        break;
    case BOX_KIND_ELEMENT: {
        auto *k = (LayoutElementBox *)n;
        mark_selection(st, n, 0);
        int32_t rx, ry;
        Box_RelativeOffset(view, k, &rx, &ry);
        if (has_clip_property(k))
            push_style_clip(view, st, k, sat((int64_t)st->tx + k->box.x + rx), sat((int64_t)st->ty + k->box.y + ry));
        st->tx = sat((int64_t)st->tx + k->box.x + rx);
        st->ty = sat((int64_t)st->ty + k->box.y + ry);
        if (clips_overflow(k)) {
            Rect pad = padding_box(view, k, st->tx, st->ty);
            push_and_narrow(view, st, n, &pad);
        }
        scroll_content(k, st, -1);
        break;
    }
    case BOX_KIND_TABLE:
    case BOX_KIND_CAPTION:
    case BOX_KIND_CELL:
        add_position(n, st, 1);
        break;
    default:
        break;
    }
}

int begin_layer(LayoutView *view, LayoutNode *box, DisplayGc gc, const PaintText *text, int inline_layer,
                LayoutLayer *kind6, PaintState *st)
{
    std::memset(st, 0, sizeof *st);
    st->gc = gc;
    st->text = text->text;
    st->text_length = text->length;
    st->charset = text->charset;
    st->frame = view->frame;
    st->tx = -view->viewport->scroll_x;
    st->ty = -view->viewport->scroll_y;
    st->inline_layer = kind6 ? &kind6->node : nullptr;
    LayoutNode **chain = nullptr;
    int32_t count = 0;
    LayoutNode *top = box;
    if (inline_layer) {
        LayoutNode *from = box;
        if (!kind6) {
            st->layer_block = box;
            from = Box_Parent(view, box);
        }
        int32_t room = CHAIN_START;
        chain = (LayoutNode **)Heap_Alloc((int64_t)room * (int64_t)sizeof *chain);
        if (!chain)
            return 0;
        for (LayoutNode *n = from; n && Box_Kind(n) != BOX_KIND_LAYER; n = Box_Parent(view, n)) {
            if (count == room) {
                auto *grown = (LayoutNode **)Heap_Realloc(chain, (int64_t)room * 2 * (int64_t)sizeof *chain);
                if (!grown) {
                    Heap_Free(chain);
                    return 0;
                }
                chain = grown;
                room *= 2;
            }
            chain[count++] = n;
            if (Box_Kind(n) == BOX_KIND_BLOCK_FLOW && !(((LayoutBlockFlow *)n)->mode & FLOW_TOP_LAYER))
                break;
        }
        top = count ? chain[count - 1] : box;
    }
    int32_t dx = 0, dy = 0;
    if (top)
        Layout_BoxDocumentPosition(view, top, &dx, &dy);
    st->tx = sat((int64_t)st->tx + dx);
    st->ty = sat((int64_t)st->ty + dy);
    PaintState_InitSelection(view, box, st);
    Rect clip;
    if (top && Layer_ClipRect(view, top, &clip)) {
        move_rect(&clip, -(int64_t)view->viewport->scroll_x, -(int64_t)view->viewport->scroll_y);
        Canvas_GetClip(st->frame, gc, &st->saved_clip);
        Rect now;
        Rect_Intersect(&st->saved_clip, &clip, &now);
        Canvas_SetClip(st->frame, gc, &now);
        st->flags |= PAINT_CLIPPED;
    } else if (inline_layer) {
        Canvas_GetClip(st->frame, gc, &st->saved_clip);
        st->flags |= PAINT_CLIPPED;
    }
    for (int32_t i = count - 2; i >= 0; i--)
        replay_box(view, chain[i], st);
    Heap_Free(chain);
    return 1;
}

// The entry of a non-positioned inline-block that a relative inline
// element's layer paints (its placeholder lies inside that element), or
// null; *layer gets that kind-6 layer.
LayoutLayer *inline_block_in_layer(LayoutNode *placeholder, LayoutNode **layer)
{
    auto *holder = (LayoutInlineBlockPlaceholder *)placeholder;
    auto *flow = (LayoutBlockFlow *)holder->flow;
    if (!holder->inline_box || Box_Kind(holder->inline_box) != BOX_KIND_INLINE || !flow ||
        Box_Kind(flow) != BOX_KIND_BLOCK_FLOW)
        return nullptr;
    LayoutNode *entry = ((LayoutInlineBox *)holder->inline_box)->entry;
    auto *own = (LayoutLayer *)flow->owner;
    if (!entry || Box_Kind(entry) != BOX_KIND_INLINE_ENTRY || !own || Box_Kind(own) != BOX_KIND_FLOAT_ENTRY ||
        own->z_mode != Z_MODE_NOT_POSITIONED)
        return nullptr;
    *layer = entry;
    return own;
}

// 1 when a relative inline element's layer paints this inline-block entry.
bool painted_by_inline_layer(const LayoutLayer *entry)
{
    auto *flow = (LayoutBlockFlow *)entry->box;
    LayoutNode *layer;
    return flow && Box_Kind(flow) == BOX_KIND_BLOCK_FLOW && flow->placeholder &&
           Box_Kind(flow->placeholder) == BOX_KIND_INLINE_BLOCK_PLACEHOLDER &&
           inline_block_in_layer(flow->placeholder, &layer) == entry;
}

// True when the float entry paints nothing in the rectangle: it holds no
// layer but its flow, its flow holds only the float's block, and that
// block's rows (ChildExtents_Rows) lie above or below the painted rows. Passing it over
// spares its clip, selection and walk set-up.
bool float_outside(LayoutView *view, LayoutLayer *entry, const Rect *paint)
{
    auto *flow = (LayoutBlockFlow *)entry->box;
    if (!flow || Box_Kind(flow) != BOX_KIND_BLOCK_FLOW || (flow->mode & FLOW_MODE_LOW) != FLOW_FLOAT)
        return false;
    for (LayoutNode *c = Box_FirstChild(view, entry); c; c = Box_Next(view, c))
        if (c != entry->box)
            return false;
    LayoutNode *first = Box_FirstChild(view, flow);
    if (!first || Box_Kind(first) != BOX_KIND_ELEMENT || Box_Next(view, first))
        return false;
    int32_t top, bottom;   // everywhere for a relatively placed block
    ChildExtents_Rows(first, &top, &bottom);
    int32_t dx = 0, dy = 0;
    Layout_BoxDocumentPosition(view, &flow->node, &dx, &dy);
    // The painted rows in the flow's coordinates, as the layer's walk
    // would translate them.
    int64_t from = (int64_t)paint->y - sat((int64_t)dy - view->viewport->scroll_y);
    return bottom <= from || top >= from + paint->height;
}

// Paints the float or inline-block entry n when it is of the sort (0
// floats, 1 inline-blocks); *other gets the first entry of the other sort.
// An inline-block inside a relative inline element is left to that
// element's layer.
void child_layer(LayoutView *view, LayoutNode *n, DisplayGc gc, const Rect *paint, int sort, LayoutNode **other)
{
    auto *flow = (LayoutBlockFlow *)((LayoutLayer *)n)->box;
    int is_inline_block = flow && (flow->mode & FLOW_MODE_LOW) == FLOW_INLINE_BLOCK;
    if (is_inline_block == sort) {
        if (!sort ? !float_outside(view, (LayoutLayer *)n, paint) : !painted_by_inline_layer((LayoutLayer *)n))
            Paint_Layer(view, (LayoutLayer *)n, gc, paint);
    } else if (other && !*other) {
        *other = n;
    }
}

struct KeptPaint {
    LayoutView *view;
    DisplayGc gc;
    const Rect *paint;
    int sort;
};

void kept_layer(void *context, LayoutNode *entry)
{
    auto *k = (KeptPaint *)context;
    child_layer(k->view, entry, k->gc, k->paint, k->sort, nullptr);
}

// Paints the consecutive float and inline-block entries from first of the
// sort, as child_layer does; with the layer's kept extents, those of the
// measured prefix that may meet the painted rows, then those after it.
// Answers the first sibling that is no such entry.
LayoutNode *child_layers(LayoutView *view, LayoutNode *first, DisplayGc gc, const Rect *paint, int sort,
                         LayoutNode **other, const EntryExtents *kept)
{
    LayoutNode *n = first;
    if (kept && kept->count > 0) {
        // The painted rows in document coordinates.
        int64_t top = (int64_t)paint->y + view->viewport->scroll_y;
        KeptPaint k = {view, gc, paint, sort};
        EntryExtents_Visit(kept, top, top + paint->height, kept_layer, &k);
        n = EntryExtents_After(view, kept);
    }
    for (; EntryExtents_InRun(n); n = Box_Next(view, n))
        child_layer(view, n, gc, paint, sort, other);
    return n;
}

// The non-positioned inline-blocks inside a relative inline element,
// painted over its lines, as the element's own content.
void layer_inline_blocks(LayoutView *view, LayoutLayer *layer, LayoutNode *first, DisplayGc gc, const Rect *paint)
{
    each_line_container(view, layer, first, [&](LayoutNode *lines) {
        for (LayoutNode *n = Box_FirstChild(view, lines); n; n = Box_Next(view, n)) {
            LayoutNode *around = nullptr;
            LayoutLayer *entry =
                Box_Kind(n) == BOX_KIND_INLINE_BLOCK_PLACEHOLDER ? inline_block_in_layer(n, &around) : nullptr;
            if (entry && around == &layer->node)
                Paint_Layer(view, entry, gc, paint);
        }
    });
}

void run_phase(LayoutView *view, LayoutNode *flow_or_block, bool is_flow, uint32_t phase, const Rect *paint,
               PaintState *st)
{
    st->flags = (st->flags & ~(uint32_t)(PAINT_BACKGROUND | PAINT_NESTED | PAINT_FOREGROUND)) | phase;
    st->nested_block = nullptr;
    if (!is_flow) {
        layer_phase(view, flow_or_block, paint, st);
        return;
    }
    for (LayoutNode *n = Box_FirstChild(view, flow_or_block); n; n = Box_Next(view, n))
        layer_phase(view, n, paint, st);
}

}  // namespace

bool Paint_ClipsOverflow(const LayoutElementBox *block) { return clips_overflow(block); }

bool Paint_HasClipProperty(const LayoutElementBox *block) { return has_clip_property(block); }

Rect Paint_PaddingBox(LayoutView *view, const LayoutElementBox *block, int32_t x, int32_t y)
{
    return padding_box(view, block, x, y);
}

const CellDecoration *Paint_CellDecoration(LayoutView *view, LayoutNode *cell)
{
    return cell_decoration(view, cell);
}

PaintSelection *(*PaintSelectionOf)(LayoutView *view) = layout_selection;
int (*PaintTextOf)(LayoutView *view, PaintText *text) = Paint_DocumentText;

void Paint_Layer(LayoutView *view, LayoutLayer *layer, DisplayGc gc, const Rect *paint)
{
    uint32_t kind = Box_Kind(layer);
    LayoutNode *walk = layer->box;   // 3, 4: the block flow; 5: the block
    LayoutNode *lines = nullptr;
    if (kind == BOX_KIND_LAYER || kind == BOX_KIND_FLOAT_ENTRY) {
        auto *flow = (LayoutBlockFlow *)walk;
        if (!flow || Box_Kind(flow) != BOX_KIND_BLOCK_FLOW)
            return;
        if (kind == BOX_KIND_FLOAT_ENTRY && (flow->mode & FLOW_MODE_LOW) == FLOW_FLOAT) {
            auto *placeholder = (LayoutFloatPlaceholder *)flow->placeholder;
            if (!placeholder || !(placeholder->zero & FLOAT_PLACED))
                return;
        }
    } else if (kind == BOX_KIND_BLOCK_ENTRY) {
        if (!walk || Box_Kind(walk) != BOX_KIND_ELEMENT)
            return;
    } else if (kind == BOX_KIND_INLINE_ENTRY) {
        auto *inline_box = (LayoutInlineBox *)layer->inline_box;
        lines = inline_box ? line_container_of(view, inline_box->item) : nullptr;
        if (!lines)
            return;
    } else {
        return;
    }
    PaintText text;
    if (!PaintTextOf(view, &text))
        return;
    PaintState st;
    bool is_inline = kind == BOX_KIND_BLOCK_ENTRY || kind == BOX_KIND_INLINE_ENTRY;
    if (!begin_layer(view, kind == BOX_KIND_INLINE_ENTRY ? lines : walk, gc, &text, is_inline,
                     kind == BOX_KIND_INLINE_ENTRY ? layer : nullptr, &st)) {
        Paint_ReleaseDocumentText(view, &text);
        return;
    }
    bool is_flow = kind == BOX_KIND_LAYER || kind == BOX_KIND_FLOAT_ENTRY;
    // Negative z-index layers, after the layer's own block background.
    LayoutNode *child = Box_FirstChild(view, layer);
    bool negative = false, automatic = false;
    for (; child; child = Box_Next(view, child)) {
        if (child == layer->box || !Paint_IsLayer(child))
            continue;
        auto *l = (LayoutLayer *)child;
        if (Box_Kind(child) == BOX_KIND_FLOAT_ENTRY && l->z_mode == Z_MODE_NOT_POSITIONED) {
            automatic = true;
            break;
        }
        if (l->z_index >= 0)
            break;
        if (!negative && kind != BOX_KIND_INLINE_ENTRY)
            run_phase(view, walk, is_flow, PAINT_BACKGROUND, paint, &st);
        negative = true;
        Paint_Layer(view, l, gc, paint);
    }
    if (kind != BOX_KIND_INLINE_ENTRY)
        run_phase(view, walk, is_flow, negative ? PAINT_NESTED : PAINT_BACKGROUND | PAINT_NESTED, paint, &st);
    LayoutNode *inline_blocks = nullptr;
    const EntryExtents *kept = automatic ? EntryExtents_Update(view, layer, child) : nullptr;
    if (kept && kept->count > 0)
        inline_blocks = child;   // the kept entries are searched again for inline-blocks
    if (automatic)
        child = child_layers(view, child, gc, paint, 0, &inline_blocks, kept);
    if (kind == BOX_KIND_INLINE_ENTRY) {
        st.flags = (st.flags & ~(uint32_t)(PAINT_BACKGROUND | PAINT_NESTED)) | PAINT_FOREGROUND;
        layer_lines(view, layer, lines, paint, &st);
        layer_inline_blocks(view, layer, lines, gc, paint);
    } else {
        run_phase(view, walk, is_flow, PAINT_FOREGROUND, paint, &st);
    }
    if (inline_blocks)
        child_layers(view, inline_blocks, gc, paint, 1, nullptr, kept);
    for (; child; child = Box_Next(view, child))
        if (child != layer->box && Paint_IsLayer(child))
            Paint_Layer(view, (LayoutLayer *)child, gc, paint);
    if (st.clip_stack)
        IdTree_FreeSubtree(clip_tree(&st), st.clip_stack);
    if (st.flags & PAINT_CLIPPED)
        Canvas_SetClip(st.frame, gc, &st.saved_clip);
    Paint_ReleaseDocumentText(view, &text);
}

int PaintState_PushClip(LayoutView *view, PaintState *st, LayoutNode *owner, Rect *out)
{
    (void)view;
    Canvas_GetClip(st->frame, st->gc, out);
    IdTree *tree = clip_tree(st);
    if (!tree)
        return 0;
    if (!st->clip_stack && !(st->clip_stack = IdTree_NewNode(tree, (int32_t)sizeof(int32_t))))
        return 0;
    int32_t id = IdTree_NewNode(tree, (int32_t)sizeof(ClipEntry));
    if (!id)
        return 0;
    ClipEntry e = {*out, owner};
    IdTree_SetData(tree, id, (int32_t)sizeof e, &e);
    IdTree_InsertAfter(tree, st->clip_stack, 0, id);
    return 1;
}

void Clip_ApplyStyleClip(Rect *r, int32_t width, int32_t height, const int32_t clip[4], int initialise)
{
    // Left and top: auto is the box's own edge.
    int32_t starts[2] = {clip[SIDE_LEFT], clip[SIDE_TOP]};
    int32_t *pos[2] = {&r->x, &r->y};
    int32_t *size[2] = {&r->width, &r->height};
    for (int a = 0; a < 2; a++) {
        int32_t start = starts[a] == COMPUTED_CLIP_AUTO_LOW ? 0 : starts[a];
        if (initialise) {
            *pos[a] = start;
        } else if (start > *pos[a]) {
            *size[a] = sat((int64_t)*size[a] - ((int64_t)start - *pos[a]));
            *pos[a] = start;
        }
    }
    int32_t ends[2] = {clip[SIDE_RIGHT] == COMPUTED_NONE ? width : clip[SIDE_RIGHT],
                       clip[SIDE_BOTTOM] == COMPUTED_NONE ? height : clip[SIDE_BOTTOM]};
    for (int a = 0; a < 2; a++) {
        int64_t extent = (int64_t)ends[a] - *pos[a];
        if (extent < 0)
            extent = 0;
        if (initialise || extent < *size[a])
            *size[a] = sat(extent);
    }
    if (r->width <= 0 || r->height <= 0)
        *r = {0, 0, 0, 0};
}

int Layer_ClipRect(LayoutView *view, LayoutNode *box, Rect *out)
{
    bool running = false, have = false;
    Rect r = {0, 0, 0, 0}, c = {0, 0, 0, 0};
    auto merge = [&]() {
        if (have)
            Rect_Intersect(&c, &r, &c);
        else
            c = r;
        have = true;
        running = false;
    };
    // Bounded by the depth of the tree: every step climbs or jumps to an
    // anchor, which lies outside the flow it anchors.
    for (LayoutNode *n = box; n && Box_Kind(n) != BOX_KIND_LAYER;) {
        LayoutNode *next = Box_Parent(view, n);
        switch (Box_Kind(n)) {
        case BOX_KIND_BLOCK_FLOW: {
            auto *flow = (LayoutBlockFlow *)n;
            if (running) {
                int32_t x = 0, y = 0;
                Layout_BoxDocumentPosition(view, n, &x, &y);
                move_rect(&r, x, y);
                merge();
            }
            uint32_t mode = flow->mode & FLOW_MODE_LOW;
            if (mode == FLOW_ABSOLUTE && flow->anchor)
                next = flow->anchor;
            else if (mode == FLOW_FIXED)
                next = nullptr;
            break;
        }
        case BOX_KIND_ELEMENT: {
            auto *k = (LayoutElementBox *)n;
            if (has_clip_property(k)) {
                Clip_ApplyStyleClip(&r, Paint_BorderRect(k).width, Paint_BorderRect(k).height, Box_Decoration(view, k)->clip, !running);
                running = true;
            }
            if (running)
                move_rect(&r, k->box.x, k->box.y);
            if (clips_overflow(k)) {
                Rect pad = padding_box(view, k, k->box.x, k->box.y);
                if (running)
                    Rect_Intersect(&r, &pad, &r);
                else
                    r = pad;
                running = true;
            }
            int32_t rx, ry;
            Box_RelativeOffset(view, k, &rx, &ry);
            if (running)
                move_rect(&r, rx, ry);
            break;
        }
        case BOX_KIND_TABLE:
        case BOX_KIND_CAPTION:
        case BOX_KIND_CELL:
        case BOX_KIND_LINE_CONTAINER:
            if (running) {
                BoxRect b;
                Box_GetRect(n, &b);
                move_rect(&r, b.x, b.y);
            }
            break;
        default:
            break;
        }
        n = next;
    }
    if (running)
        merge();
    if (have)
        *out = c;
    return have;
}

void Paint_UnwindToRowGroup(LayoutView *view, NodeWalkCursor *cursor, LayoutNode *cell, int32_t *tx, int32_t *ty)
{
    for (LayoutNode *n = Box_Parent(view, cell); n; n = Box_Parent(view, n)) {
        uint32_t kind = Box_Kind(n);
        if (kind == BOX_KIND_ROW_GROUP) {
            cursor->node = n;
            skip_children(cursor);
            return;
        }
        if (kind == BOX_KIND_BLOCK_FLOW || kind == BOX_KIND_CELL) {
            BoxRect b;
            Box_GetRect(n, &b);
            *tx = sat((int64_t)*tx - b.x);
            *ty = sat((int64_t)*ty - b.y);
        }
    }
}

namespace {

// Where a point's node lies in an enter/leave walk: an element's start
// (offset 0) on entering, its end on leaving; text on entering.
int entering(const LayoutNode *node, int32_t offset)
{
    return Box_Kind(node) == BOX_KIND_RECORD || Box_Kind(node) == BOX_KIND_ELEMENT ? offset == 0 : 1;
}

// -1 p before q, 0 the same, 1 after, 2 not comparable.
int order(LayoutView *view, const PaintPoint &p, const PaintPoint &q)
{
    if (!p.node || !q.node)
        return 2;
    if (p.node == q.node)
        return p.offset < q.offset ? -1 : p.offset > q.offset ? 1 : 0;
    int r = NodeHeap_ComparePosition(Layout_Heap(view), p.node, entering(p.node, p.offset), q.node,
                                     entering(q.node, q.offset));
    return r == 0 ? -1 : r == 1 ? 1 : r == 2 ? 0 : 2;
}

// The box and offset that stand for a selection point in the box tree.
PaintPoint item_of(LayoutView *view, const PaintPoint &p)
{
    if (Box_Kind(p.node) == BOX_KIND_TEXT_RECORD) {
        // Text runs are compared by their offset in the document text.
        LayoutNode *box = ((TextRecord *)p.node)->box;
        int64_t start = box && Box_Kind(box) == BOX_KIND_TEXT ? ((LayoutTextBox *)box)->start : 0;
        return {box, sat(start + p.offset)};
    }
    LayoutNode *box = Box_OfRecord(view, p.node);
    if (box && Box_Kind(box) == BOX_KIND_INLINE && ((LayoutInlineBox *)box)->item)
        box = ((LayoutInlineBox *)box)->item;
    return {box, p.offset};
}

}  // namespace

void PaintState_InitSelection(LayoutView *view, LayoutNode *first, PaintState *st)
{
    st->flags = 0;
    st->select_start = st->select_end = nullptr;
    st->select_start_offset = st->select_end_offset = 0;
    st->ordered[0] = st->ordered[1] = {nullptr, 0};
    PaintSelection *sel = PaintSelectionOf(view);
    if (!sel || !sel->anchor.node || !sel->focus.node || order(view, sel->anchor, sel->focus) == 0)
        return;
    int o = order(view, sel->anchor, sel->focus);
    if (o == 2)
        return;
    PaintPoint start = o < 0 ? sel->anchor : sel->focus, end = o < 0 ? sel->focus : sel->anchor;
    st->ordered[0] = start;
    st->ordered[1] = end;
    LayoutNode *box = first;
    if (box && Box_Kind(box) == BOX_KIND_BLOCK_FLOW)
        box = Box_FirstChild(view, box);
    LayoutBox *style = box ? Box_StyleBox(box) : nullptr;
    RecordNode *record = style ? Record_Node(style->record) : nullptr;
    if (!record)
        return;
    PaintPoint span_start = {&record->node, 0}, span_end = {&record->node, 1};
    if (order(view, end, span_start) < 0) {
        st->flags |= PAINT_IN_SELECTION | PAINT_SELECTION_ENDED;
        return;
    }
    if (order(view, start, span_end) > 0)
        return;
    if (order(view, start, span_start) < 0) {
        st->flags |= PAINT_IN_SELECTION;
    } else {
        PaintPoint item = item_of(view, start);
        st->select_start = item.node;
        st->select_start_offset = item.offset;
    }
    if (order(view, end, span_end) > 0)
        return;
    PaintPoint item = item_of(view, end);
    st->select_end = item.node;
    st->select_end_offset = item.offset;
}

void PaintState_UpdateSelection(LayoutView *view, LayoutNode *run, PaintState *st)
{
    st->flags &= ~(uint32_t)PAINT_RESELECT;
    if (!st->select_start && !st->select_end)
        return;
    // The run's place: its text box and its offset in the document text.
    LayoutNode *text = Box_Parent(view, run);
    PaintPoint here = {run, 0};
    if (text && Box_Kind(text) == BOX_KIND_TEXT && Box_Kind(run) == BOX_KIND_TEXT_RUN)
        here = {text, sat(((LayoutTextRun *)run)->start)};
    auto at_or_before = [&](LayoutNode *item, int32_t item_offset) {
        int r = order(view, {item, item_offset}, here);
        return r == -1 || r == 0;
    };
    if (st->select_end) {
        if (at_or_before(st->select_end, st->select_end_offset))
            st->flags |= PAINT_SELECTION_ENDED;
        else
            st->flags &= ~(uint32_t)PAINT_SELECTION_ENDED;
    }
    if (st->select_start) {
        if (at_or_before(st->select_start, st->select_start_offset))
            st->flags |= PAINT_IN_SELECTION;
        else
            st->flags &= ~(uint32_t)PAINT_IN_SELECTION;
    }
}
