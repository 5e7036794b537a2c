// hit_test.cpp: the box painted topmost under a point. Each layer is
// searched in the reverse of Paint_Layer's phases: layers of z-index 0 and
// up (last first), inline-blocks, the line content, floats, the boxes,
// the negative layers, then the layer's root block.
#include <cstring>

#include "engine/core/viewport.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/line_boxes.h"
#include "engine/paint/hit_test.h"
#include "engine/paint/paint_boxes.h"
#include "engine/paint/paint_view.h"
#include "engine/style/style.h"

namespace {

// Layers nested deeper than this are not searched (the page sets the
// nesting; the search bounds it).
constexpr int32_t HIT_LAYER_DEPTH = 256;

int32_t sat(int64_t v) { return (int32_t)(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }

enum HitMode { HIT_LINE_ITEMS = 0, HIT_BOXES = 1 };

struct Hit {
    LayoutView *view;
    int64_t x, y;            // the point, view coordinates
    int64_t sx, sy;          // the scroll position
    LayoutNode *inline_layer;
    LayoutNode *box;
    Rect rect;
};

bool holds(const Rect &r, int64_t x, int64_t y)
{
    return x >= r.x && y >= r.y && x < (int64_t)r.x + r.width && y < (int64_t)r.y + r.height;
}

// The content box of k whose border-box corner is at (x, y).
Rect content_box(LayoutView *view, const LayoutElementBox *k, int64_t x, int64_t y)
{
    BoxInsets in;
    Box_Insets(view, (LayoutElementBox *)k, &in);
    BoxRect b = Paint_BorderRect(k);
    return {sat(x + in.left), sat(y + in.top), sat((int64_t)b.width - in.left - in.right),
            sat((int64_t)b.height - in.top - in.bottom)};
}

bool block_shown(LayoutView *view, const LayoutElementBox *k)
{
    const BlockDecoration *d = Box_Decoration(view, k);
    return !d || d->visibility == CSS_KW_VISIBLE;
}

// A cell's content block (below any block flows), or null.
LayoutNode *cell_content(LayoutView *view, LayoutNode *cell)
{
    LayoutNode *content = Box_FirstChild(view, cell);
    while (content && Box_Kind(content) == BOX_KIND_BLOCK_FLOW)
        content = Box_FirstChild(view, content);
    return content && Box_Kind(content) == BOX_KIND_ELEMENT ? content : nullptr;
}

// The anonymous block around replaced content (an image, control,
// plug-in or child frame laid out as a block, float or positioned box):
// its item is hit on the item's own box, the rest of the block is its
// container's.
bool replaced_wrapper(const LayoutElementBox *k)
{
    const LayoutRecord *r = k->box.record;
    return r && r->outer == &k->box && r->box && r->box != &k->box &&
           Box_Kind(Box_NodeOf(r->box)) == BOX_KIND_INLINE;
}

// The view position of a box's corner.
void view_position(Hit *h, LayoutNode *n, int64_t *x, int64_t *y)
{
    int32_t dx = 0, dy = 0;
    Layout_BoxDocumentPosition(h->view, n, &dx, &dy);
    *x = dx - h->sx;
    *y = dy - h->sy;
}

// An inline element's start marker begins after the element's left
// margin, its end piece stops before its right margin, and an image,
// control, plug-in or child frame is its margin box less its margins:
// the margins are not the element's.
Rect margins_trimmed(LayoutView *view, LayoutNode *item, LayoutInlineBox *s, Rect r)
{
    uint32_t kind = Box_Kind(item);
    bool atomic = kind == BOX_KIND_REPLACED || kind == BOX_KIND_CONTROL || kind == BOX_KIND_PLUGIN ||
                  kind == BOX_KIND_CHILD_FRAME;
    if (!s || (!atomic && kind != BOX_KIND_START_MARKER && kind != BOX_KIND_CONTINUED_END))
        return r;
    const InlineFormat *f = InlineLayout_Format(view, &s->node);
    if (!f)
        return r;
    const int32_t *m = f->margins;
    if (kind != BOX_KIND_CONTINUED_END) {
        r.x = sat((int64_t)r.x + m[SIDE_LEFT]);
        r.width = sat((int64_t)r.width - m[SIDE_LEFT]);
    }
    if (kind != BOX_KIND_START_MARKER)
        r.width = sat((int64_t)r.width - m[SIDE_RIGHT]);
    if (atomic) {
        r.y = sat((int64_t)r.y + m[SIDE_TOP]);
        r.height = sat((int64_t)r.height - m[SIDE_TOP] - m[SIDE_BOTTOM]);
    }
    return r;
}

// The items of a line container, searched as painting walks them (the
// current inline layer carried from item to item); the last item hit is
// the one painted last.
bool hit_lines(Hit *h, LayoutNode *container, int64_t line_x, int64_t line_y)
{
    auto *lc = (LayoutLineContainer *)container;
    LayoutNode *found = nullptr;
    Rect found_rect = {0, 0, 0, 0};
    for (PaintLineBox *line = Line_First(h->view, lc); line; line = Line_Next(h->view, line)) {
        LayoutNode *item_layer = nullptr;   // each line starts outside any inline layer
        for (LayoutNode *item = line->first; item; item = Line_NextItem(h->view, item)) {
            uint32_t kind = Box_Kind(item);
            LayoutInlineBox *s = Item_InlineBox(h->view, item);
            if (Paint_ItemSetsLayer(kind))
                item_layer = s ? s->entry : nullptr;
            bool candidate = kind == BOX_KIND_TEXT_RUN || kind == BOX_KIND_REPLACED || kind == BOX_KIND_CONTROL ||
                             kind == BOX_KIND_PLUGIN || kind == BOX_KIND_CHILD_FRAME ||
                             kind == BOX_KIND_START_MARKER || kind == BOX_KIND_CONTINUED_END ||
                             kind == BOX_KIND_CONTINUED_START;
            if (candidate && item_layer == h->inline_layer && (!s || Paint_InlineShown(s))) {
                Rect r = margins_trimmed(h->view, item, s, Paint_ItemRect(item));
                r.x = sat(r.x + line_x);
                r.y = sat(r.y + line_y);
                if (r.width > 0 && r.height > 0 && holds(r, h->x, h->y)) {
                    found = item;
                    found_rect = r;
                }
            }
            item_layer = Paint_ItemLayerAfter(h->view, item, item_layer);
            if (item == line->last)
                break;
        }
    }
    if (!found)
        return false;
    h->box = found;
    h->rect = found_rect;
    return true;
}

// A block taken on its border box: in box mode, unless it is where the
// search started, it is hit (its content box is the rectangle).
bool hit_block_whole(Hit *h, LayoutNode *n, const Rect &bb, HitMode mode, bool is_start)
{
    if (mode != HIT_BOXES || is_start || !holds(bb, h->x, h->y))
        return false;
    h->box = n;
    h->rect = content_box(h->view, (LayoutElementBox *)n, bb.x, bb.y);
    return true;
}

// The boxes under start, searched last first with the translation (tx,
// ty) of start's children; start itself is not hit.
bool hit_boxes(Hit *h, LayoutNode *start, int64_t tx, int64_t ty, HitMode mode, LayoutNode *layer_block)
{
    NodeHeap *heap = Layout_Heap(h->view);
    NodeWalkCursor c;
    if (!start || !NodeHeap_StartCursor(heap, start, &c))
        return false;
    bool first = true;
    for (;;) {
        void *raw;
        int direction;
        NodeHeap_WalkPrev(&c, heap, &raw, &direction);
        auto *n = (LayoutNode *)raw;
        if (!n)
            return false;
        bool enter = direction == 1;
        bool is_start = n == start;
        if (is_start && first) {
            first = false;
            if (Box_Kind(n) != BOX_KIND_ELEMENT) {
                // A flow or other container: its own position is in (tx, ty).
                if (!enter)
                    return false;
                continue;
            }
        }
        switch (Box_Kind(n)) {
        case BOX_KIND_BLOCK_FLOW: {
            BoxRect b;
            Box_GetRect(n, &b);
            if (!(((LayoutBlockFlow *)n)->mode & FLOW_TOP_LAYER)) {
                if (enter) {
                    c.direction = 0;
                    c.started = 0;
                }
                break;
            }
            tx += enter ? b.x : -b.x;
            ty += enter ? b.y : -b.y;
            break;
        }
        case BOX_KIND_ELEMENT: {
            auto *k = (LayoutElementBox *)n;
            int32_t rx, ry, sx, sy;
            Box_RelativeOffset(h->view, k, &rx, &ry);
            if (enter) {
                Rect bb = {sat(tx + k->box.x + rx), sat(ty + k->box.y + ry), Paint_BorderRect(k).width, Paint_BorderRect(k).height};
                int32_t out[OVERFLOW_SIDES];
                Box_Overflow(k->overflow, out);
                Rect extent = {sat((int64_t)bb.x - out[OVERFLOW_LEFT]), sat((int64_t)bb.y - out[OVERFLOW_TOP]),
                               sat((int64_t)bb.width + out[OVERFLOW_LEFT] + out[OVERFLOW_RIGHT]),
                               sat((int64_t)bb.height + out[OVERFLOW_TOP] + out[OVERFLOW_BOTTOM])};
                bool skip = !holds(extent, h->x, h->y) || !(k->flags & ELEMENT_LAID_OUT);
                bool clips = Paint_ClipsOverflow(k) || Paint_HasClipProperty(k);
                if (!skip && Paint_HasClipProperty(k)) {
                    Rect clip;
                    Clip_ApplyStyleClip(&clip, bb.width, bb.height, Box_Decoration(h->view, k)->clip, 1);
                    clip.x = sat((int64_t)clip.x + bb.x);
                    clip.y = sat((int64_t)clip.y + bb.y);
                    skip = !holds(clip, h->x, h->y);
                }
                // A block hit as a whole (a clipping one inside its clip,
                // another unless it roots a layer of its own): itself on its
                // border box in box mode, its content never.
                bool whole = (k->flags & ELEMENT_HIT_WHOLE) != 0;
                if (!skip && clips && whole) {
                    if (hit_block_whole(h, n, bb, mode, is_start))
                        return true;
                    skip = true;
                }
                if (!skip && Paint_ClipsOverflow(k) && !holds(Paint_PaddingBox(h->view, k, bb.x, bb.y), h->x, h->y)) {
                    if (hit_block_whole(h, n, bb, mode, is_start))
                        return true;
                    skip = true;
                }
                if (!skip && (k->flags & ELEMENT_BLOCK_ENTRY) && n != layer_block)
                    skip = true;
                if (!skip && !clips && whole) {
                    if (hit_block_whole(h, n, bb, mode, is_start))
                        return true;
                    skip = true;
                }
                // The leave step takes the position off again, skipped or not.
                Box_ScrollPosition(k, &sx, &sy);
                tx += (int64_t)k->box.x + rx - sx;
                ty += (int64_t)k->box.y + ry - sy;
                if (skip) {
                    if (is_start)
                        return false;
                    c.direction = 0;
                    c.started = 0;
                }
            } else {
                Box_ScrollPosition(k, &sx, &sy);
                tx -= (int64_t)k->box.x + rx - sx;
                ty -= (int64_t)k->box.y + ry - sy;
                Rect bb = {sat(tx + k->box.x + rx), sat(ty + k->box.y + ry), Paint_BorderRect(k).width, Paint_BorderRect(k).height};
                bool root = k->box.record && Record_Node(k->box.record) ==
                                                 Layout_Tree(h->view)->root_record;
                // A clipping block (a scroll box, a button) reached here holds
                // the point inside its clip: nothing inside it was hit, so its
                // own background, painted under its content, is.
                if (mode == HIT_BOXES && !is_start && !root && !(k->flags & ELEMENT_HIT_WHOLE) &&
                    !replaced_wrapper(k) && !((k->flags & ELEMENT_BLOCK_ENTRY) && n != layer_block) &&
                    holds(bb, h->x, h->y) && block_shown(h->view, k)) {
                    h->box = n;
                    h->rect = content_box(h->view, k, bb.x, bb.y);
                    return true;
                }
            }
            break;
        }
        case BOX_KIND_TABLE:
        case BOX_KIND_CAPTION: {
            BoxRect b;
            Box_GetRect(n, &b);
            tx += enter ? b.x : -b.x;
            ty += enter ? b.y : -b.y;
            break;
        }
        case BOX_KIND_CELL: {
            BoxRect b;
            Box_GetRect(n, &b);
            tx += enter ? b.x : -b.x;
            ty += enter ? b.y : -b.y;
            if (enter)
                break;
            if (!(((LayoutCellBox *)n)->flags & CELL_PLACED)) {
                // As painting: a cell the reflow has not placed ends its row group.
                int32_t x32 = sat(tx), y32 = sat(ty);
                Paint_UnwindToRowGroup(h->view, &c, n, &x32, &y32);
                tx = x32;
                ty = y32;
                break;
            }
            LayoutNode *content = cell_content(h->view, n);
            const CellDecoration *d = Paint_CellDecoration(h->view, n);
            Rect cell = {sat(tx + b.x), sat(ty + b.y), b.width, b.height};
            if (mode == HIT_BOXES && content && (!d || d->visibility == CSS_KW_VISIBLE) && holds(cell, h->x, h->y)) {
                // The answer is the cell's content block; the rectangle stays as it was.
                h->box = content;
                return true;
            }
            break;
        }
        case BOX_KIND_MARQUEE:
            // Reached only inside its marquee block's clip: the moving
            // content's box is hit where nothing in it was.
            if (!enter && mode == HIT_BOXES && !is_start) {
                h->box = n;
                return true;
            }
            break;
        case BOX_KIND_LINE_CONTAINER:
            if (!enter)
                break;
            c.direction = 0;
            c.started = 0;
            if (mode == HIT_LINE_ITEMS) {
                auto *lc = (LayoutLineContainer *)n;
                if (hit_lines(h, n, tx + lc->x, ty + lc->y))
                    return true;
            }
            break;
        default:
            break;
        }
        if (is_start && !enter)
            return false;
    }
}

// A block flow's subtree in the given mode, inside the flow's clip.
bool hit_flow(Hit *h, LayoutNode *flow, HitMode mode)
{
    Rect clip;
    if (Layer_ClipRect(h->view, flow, &clip)) {
        clip.x = sat(clip.x - h->sx);
        clip.y = sat(clip.y - h->sy);
        if (!holds(clip, h->x, h->y))
            return false;
    }
    int64_t tx, ty;
    view_position(h, flow, &tx, &ty);
    return hit_boxes(h, flow, tx, ty, mode, nullptr);
}

// The line container holding a node, or null.
LayoutNode *line_container_of(LayoutView *view, LayoutNode *n)
{
    while (n && Box_Kind(n) != BOX_KIND_LINE_CONTAINER)
        n = Box_Parent(view, n);
    return n;
}

// A relatively positioned inline element's lines (kind-6 layer).
bool hit_inline_layer(Hit *h, LayoutLayer *layer)
{
    auto *inline_box = (LayoutInlineBox *)layer->inline_box;
    LayoutNode *start = inline_box ? inline_box->item : nullptr;
    LayoutNode *lines = line_container_of(h->view, start);
    if (!lines)
        return false;
    LayoutNode *end = Box_Kind(start) == BOX_KIND_START_MARKER ? ((LayoutInlineItem *)start)->end : start;
    LayoutNode *end_container = end ? Box_Parent(h->view, end) : nullptr;
    int32_t dx = 0, dy = 0;
    Layout_SumScrollOffsets(h->view, &inline_box->node, &dx, &dy);
    int64_t ox, oy;
    view_position(h, Box_Parent(h->view, lines), &ox, &oy);
    ox += dx;
    oy += dy;
    const intptr_t *area = layer->layout + ENTRY_WORD_RECT;
    Rect painted = {sat(ox + area[0]), sat(oy + area[1]), sat(area[2]), sat(area[3])};
    if (!holds(painted, h->x, h->y))
        return false;
    LayoutNode *saved = h->inline_layer;
    h->inline_layer = &layer->node;
    bool hit = false;
    // Later line containers are painted later: the last hit wins.
    Hit best = *h;
    for (LayoutNode *n = lines; n; n = Box_Next(h->view, n)) {
        if (Box_Kind(n) == BOX_KIND_LINE_CONTAINER) {
            auto *lc = (LayoutLineContainer *)n;
            if (hit_lines(h, n, ox + lc->x, oy + lc->y)) {
                best = *h;
                hit = true;
            }
            if (n == end_container)
                break;
        }
    }
    *h = best;
    h->inline_layer = saved;
    return hit;
}

bool hit_layer(Hit *h, LayoutLayer *layer, int32_t depth);

// Float (sort 0) or inline-block (sort 1) entries from last back to first.
bool hit_child_entries(Hit *h, LayoutNode *first, LayoutNode *last, int sort, int32_t depth)
{
    for (LayoutNode *n = last; n; n = Box_Prev(h->view, n)) {
        auto *flow = (LayoutBlockFlow *)((LayoutLayer *)n)->box;
        int is_inline_block = flow && (flow->mode & FLOW_MODE_LOW) == FLOW_INLINE_BLOCK;
        if (is_inline_block == sort && hit_layer(h, (LayoutLayer *)n, depth + 1))
            return true;
        if (n == first)
            break;
    }
    return false;
}

// The layer's root block: hit when its border box holds the point.
bool hit_layer_root(Hit *h, LayoutLayer *layer)
{
    uint32_t kind = Box_Kind(layer);
    LayoutNode *root = nullptr;
    if (kind == BOX_KIND_BLOCK_ENTRY)
        root = layer->box;
    else if (kind == BOX_KIND_LAYER || kind == BOX_KIND_FLOAT_ENTRY)
        root = layer->box ? Box_FirstChild(h->view, layer->box) : nullptr;
    if (!root || Box_Kind(root) != BOX_KIND_ELEMENT)
        return false;
    auto *k = (LayoutElementBox *)root;
    if (!block_shown(h->view, k))
        return false;
    if (k->box.record && Record_Node(k->box.record) == Layout_Tree(h->view)->root_record)
        return false;
    int64_t x, y;
    view_position(h, root, &x, &y);
    Rect bb = {sat(x), sat(y), Paint_BorderRect(k).width, Paint_BorderRect(k).height};
    Rect clip;
    LayoutNode *parent = Box_Parent(h->view, root);
    if (parent && Layer_ClipRect(h->view, parent, &clip)) {
        clip.x = sat(clip.x - h->sx);
        clip.y = sat(clip.y - h->sy);
        if (!holds(clip, h->x, h->y))
            return false;
    }
    if (Paint_HasClipProperty(k)) {
        Clip_ApplyStyleClip(&clip, bb.width, bb.height, Box_Decoration(h->view, k)->clip, 1);
        clip.x = sat((int64_t)clip.x + bb.x);
        clip.y = sat((int64_t)clip.y + bb.y);
        if (!holds(clip, h->x, h->y))
            return false;
    }
    if (!holds(bb, h->x, h->y))
        return false;
    h->box = root;
    h->rect = content_box(h->view, k, bb.x, bb.y);
    return true;
}

// One phase of the layer's own content (line items or boxes).
bool hit_layer_content(Hit *h, LayoutLayer *layer, HitMode mode)
{
    uint32_t kind = Box_Kind(layer);
    if (kind == BOX_KIND_INLINE_ENTRY)
        return mode == HIT_LINE_ITEMS && hit_inline_layer(h, layer);
    if (kind == BOX_KIND_BLOCK_ENTRY) {
        int64_t tx, ty;
        LayoutNode *parent = Box_Parent(h->view, layer->box);
        if (!parent)
            return false;
        view_position(h, parent, &tx, &ty);
        return hit_boxes(h, layer->box, tx, ty, mode, layer->box);
    }
    return hit_flow(h, layer->box, mode);
}

bool hit_layer(Hit *h, LayoutLayer *layer, int32_t depth)
{
    if (depth > HIT_LAYER_DEPTH)
        return false;
    uint32_t kind = Box_Kind(layer);
    if (kind == BOX_KIND_LAYER || kind == BOX_KIND_FLOAT_ENTRY) {
        auto *flow = (LayoutBlockFlow *)layer->box;
        if (!flow || Box_Kind(flow) != BOX_KIND_BLOCK_FLOW)
            return false;
        if (kind == BOX_KIND_FLOAT_ENTRY && (flow->mode & FLOW_MODE_LOW) == FLOW_FLOAT) {
            auto *placeholder = (LayoutFloatPlaceholder *)flow->placeholder;
            if (!placeholder || !(placeholder->zero & FLOAT_PLACED))
                return false;
        }
    } else if (kind == BOX_KIND_BLOCK_ENTRY) {
        if (!layer->box || Box_Kind(layer->box) != BOX_KIND_ELEMENT)
            return false;
    } else if (kind != BOX_KIND_INLINE_ENTRY) {
        return false;
    }
    // The child layers in paint order: negative ones, then float and
    // inline-block entries, then the rest.
    LayoutNode *child = Box_FirstChild(h->view, layer);
    LayoutNode *negative_first = nullptr, *negative_end = nullptr;
    for (; child; child = Box_Next(h->view, child)) {
        if (child == layer->box || !Paint_IsLayer(child))
            continue;
        auto *l = (LayoutLayer *)child;
        if ((Box_Kind(child) == BOX_KIND_FLOAT_ENTRY && l->z_mode == Z_MODE_NOT_POSITIONED) || l->z_index >= 0)
            break;
        if (!negative_first)
            negative_first = child;
        negative_end = child;
    }
    LayoutNode *entries_first = child;
    LayoutNode *entries_end = child;
    while (entries_end && Box_Kind(entries_end) == BOX_KIND_FLOAT_ENTRY &&
           ((LayoutLayer *)entries_end)->z_mode == Z_MODE_NOT_POSITIONED)
        entries_end = Box_Next(h->view, entries_end);
    // Layers of z-index 0 and up (from entries_end on), last first.
    if (entries_end)
        for (LayoutNode *n = Box_LastChild(h->view, layer); n; n = Box_Prev(h->view, n)) {
            if (n != layer->box && Paint_IsLayer(n) && hit_layer(h, (LayoutLayer *)n, depth + 1))
                return true;
            if (n == entries_end)
                break;
        }
    // The float and inline-block entries run from entries_first up to entries_end.
    LayoutNode *entries_last = entries_first == entries_end ? nullptr
                               : entries_end                ? Box_Prev(h->view, entries_end)
                                                            : Box_LastChild(h->view, layer);
    if (hit_child_entries(h, entries_first, entries_last, 1, depth))
        return true;
    if (hit_layer_content(h, layer, HIT_LINE_ITEMS))
        return true;
    if (hit_child_entries(h, entries_first, entries_last, 0, depth))
        return true;
    if (kind != BOX_KIND_INLINE_ENTRY && hit_layer_content(h, layer, HIT_BOXES))
        return true;
    if (negative_end)
        for (LayoutNode *n = negative_end; n; n = Box_Prev(h->view, n)) {
            if (n != layer->box && Paint_IsLayer(n) && hit_layer(h, (LayoutLayer *)n, depth + 1))
                return true;
            if (n == negative_first)
                break;
        }
    return hit_layer_root(h, layer);
}

}  // namespace

LayoutNode *Paint_FocusRect(LayoutView *view, int32_t x, int32_t y, int32_t out_rect[4])
{
    LayoutNode *top = view && Layout_Tree(view) ? (LayoutNode *)view->root_box : nullptr;
    if (!top || Box_Kind(top) != BOX_KIND_LAYER)
        return nullptr;
    Hit h = {};
    h.view = view;
    h.x = x;
    h.y = y;
    h.sx = view->viewport ? view->viewport->scroll_x : 0;
    h.sy = view->viewport ? view->viewport->scroll_y : 0;
    if (!hit_layer(&h, (LayoutLayer *)top, 0)) {
        // Nothing hit: the root element's block and its content box.
        RecordNode *root = Layout_Tree(view)->root_record;
        LayoutNode *box = root ? Box_NodeOf(root->record.box) : nullptr;
        h.box = box;
        h.rect = {0, 0, 0, 0};
        if (box && Box_Kind(box) == BOX_KIND_ELEMENT) {
            int64_t bx, by;
            view_position(&h, box, &bx, &by);
            h.rect = content_box(view, (LayoutElementBox *)box, bx, by);
        }
    }
    if (out_rect) {
        out_rect[0] = h.rect.x;
        out_rect[1] = h.rect.y;
        out_rect[2] = h.rect.width;
        out_rect[3] = h.rect.height;
    }
    return h.box;
}
