// doc_positions.cpp: box rectangles and records, document positions, the
// document extent and whether a node's box is laid out.
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/entry_extents.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/line_boxes.h"

namespace {

// Saturates instead of wrapping. Sums of coordinates in this file are built in 64 bits and
// narrowed here, so a box pushed past the 32-bit range stays at its edge rather than changing
// sign.
int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

// Plain narrowing of a stored layout word, without the saturation of clamp32.
int32_t word(intptr_t w) { return (int32_t)w; }

// Layer state flags of a layer that waits for layout: dirty from a height,
// relayout from the start.
constexpr uint32_t LAYER_DIRTY = 2 | 4;

}  // namespace

// ---- Rectangles and records

int Box_GetRect(const LayoutNode *node, BoxRect *rect)
{
    *rect = {0, 0, 0, 0};
    // A null node is given a kind no case matches, so it takes the default branch: the rectangle
    // stays zero and the result is 0.
    switch (node ? Box_Kind(node) : UINT32_MAX) {
    case BOX_KIND_BLOCK_FLOW: {
        // A block flow yields its position only; width and height stay 0 although the result is 1,
        // so callers must not read a size from it.
        auto *f = (const LayoutBlockFlow *)node;
        rect->x = word(f->layout1[FLOW_WORD_X]);
        rect->y = word(f->layout1[FLOW_WORD_Y]);
        return 1;
    }
    case BOX_KIND_ELEMENT: {
        auto *e = (const LayoutElementBox *)node;
        *rect = {e->box.x, e->box.y, e->box.extent_width, e->box.extent_height};
        return 1;
    }
    case BOX_KIND_TABLE: {
        auto *t = (const LayoutTableBox *)node;
        *rect = {word(t->layout[TABLE_WORD_X]), word(t->layout[TABLE_WORD_Y]), word(t->layout[TABLE_WORD_WIDTH]),
                 word(t->layout[TABLE_WORD_HEIGHT])};
        return 1;
    }
    case BOX_KIND_CAPTION:
    case BOX_KIND_CELL: {
        const intptr_t *w = Box_Kind(node) == BOX_KIND_CAPTION ? ((const LayoutCaptionBox *)node)->layout
                                                               : ((const LayoutCellBox *)node)->layout;
        *rect = {word(w[PART_WORD_X]), word(w[PART_WORD_Y]), word(w[PART_WORD_WIDTH]), word(w[PART_WORD_HEIGHT])};
        return 1;
    }
    case BOX_KIND_LINE_CONTAINER: {
        auto *c = (const LayoutLineContainer *)node;
        *rect = {c->x, c->y, c->width, c->height};
        return 1;
    }
    case BOX_KIND_REPLACED: {
        // An image item, once its line placed it: its margin box in the
        // coordinates of its line container.
        auto *item = const_cast<LayoutNode *>(node);
        // The vertical place tells whether a line has taken the item yet. Until then the result is
        // 0 with a zero rectangle, not a stale one.
        int32_t y = InlineItem_Y(item);
        if (y == BOX_NOT_PLACED)
            return 0;
        *rect = {InlineItem_X(item), y, InlineItem_Width(item), InlineItem_Height(item)};
        return 1;
    }
    default:
        return 0;
    }
}

// Writes back what Box_GetRect reads, with two differences: a block flow drops the width and
// height, and a replaced item is ignored, as are null and other kinds.
void Box_SetRect(LayoutNode *node, const BoxRect *rect)
{
    switch (node ? Box_Kind(node) : UINT32_MAX) {
    case BOX_KIND_BLOCK_FLOW: {
        auto *f = (LayoutBlockFlow *)node;
        f->layout1[FLOW_WORD_X] = rect->x;
        f->layout1[FLOW_WORD_Y] = rect->y;
        break;
    }
    case BOX_KIND_ELEMENT: {
        auto *e = (LayoutElementBox *)node;
        e->box.x = rect->x, e->box.y = rect->y, e->box.extent_width = rect->width, e->box.extent_height = rect->height;
        break;
    }
    case BOX_KIND_TABLE: {
        intptr_t *w = ((LayoutTableBox *)node)->layout;
        w[TABLE_WORD_X] = rect->x, w[TABLE_WORD_Y] = rect->y;
        w[TABLE_WORD_WIDTH] = rect->width, w[TABLE_WORD_HEIGHT] = rect->height;
        break;
    }
    case BOX_KIND_CAPTION:
    case BOX_KIND_CELL: {
        intptr_t *w = Box_Kind(node) == BOX_KIND_CAPTION ? ((LayoutCaptionBox *)node)->layout
                                                         : ((LayoutCellBox *)node)->layout;
        w[PART_WORD_X] = rect->x, w[PART_WORD_Y] = rect->y;
        w[PART_WORD_WIDTH] = rect->width, w[PART_WORD_HEIGHT] = rect->height;
        break;
    }
    case BOX_KIND_LINE_CONTAINER: {
        auto *c = (LayoutLineContainer *)node;
        c->x = rect->x, c->y = rect->y, c->width = rect->width, c->height = rect->height;
        break;
    }
    default:
        break;
    }
}

// The box stores a reference for each kind of computed record, and the values are looked up in the
// style tree. The geometry holds borders, paddings and the relative offset used below.
const BlockGeometry *Box_Geometry(LayoutView *view, const LayoutElementBox *box)
{
    return &ComputedRecord_Get(&Layout_Tree(view)->style, box->box.records[COMPUTED_BLOCK_GEOMETRY],
                               COMPUTED_BLOCK_GEOMETRY)
                ->block;
}

const BlockDecoration *Box_Decoration(LayoutView *view, const LayoutElementBox *box)
{
    return &ComputedRecord_Get(&Layout_Tree(view)->style, box->box.records[COMPUTED_BLOCK_DECORATION],
                               COMPUTED_BLOCK_DECORATION)
                ->block_decoration;
}

// Adds border and padding side by side: a left border of 2 with a left padding of 10 gives a left
// inset of 12.
void Box_Insets(LayoutView *view, const LayoutElementBox *box, BoxInsets *insets)
{
    const BlockGeometry *g = Box_Geometry(view, box);
    insets->top = clamp32((int64_t)g->borders[SIDE_TOP] + g->paddings[SIDE_TOP]);
    insets->right = clamp32((int64_t)g->borders[SIDE_RIGHT] + g->paddings[SIDE_RIGHT]);
    insets->bottom = clamp32((int64_t)g->borders[SIDE_BOTTOM] + g->paddings[SIDE_BOTTOM]);
    insets->left = clamp32((int64_t)g->borders[SIDE_LEFT] + g->paddings[SIDE_LEFT]);
}

void Box_RelativeOffset(LayoutView *view, const LayoutElementBox *box, int32_t *x, int32_t *y)
{
    *x = *y = 0;
    // The geometry is read only for relatively positioned boxes; others report 0, 0. Both outputs
    // are overwritten, whereas add_relative adds to running sums and accepts null for an axis.
    if (box->flags & ELEMENT_RELATIVE) {
        const BlockGeometry *g = Box_Geometry(view, box);
        *x = g->offset_x;
        *y = g->offset_y;
    }
}

// How far an outline reaches beyond its box. Width 3 with offset 2 gives 5; width 3 with offset -5
// would give -2 and counts as 0. Without a width the offset has no effect.
int32_t Outline_Extent(const ComputedOutline *outline)
{
    if (outline->width <= 0)
        return 0;
    int64_t sum = (int64_t)outline->width + outline->offset;
    return sum > 0 ? clamp32(sum) : 0;
}

int32_t Box_OutlineExtent(LayoutView *view, const LayoutElementBox *box)
{
    return Outline_Extent(&Box_Decoration(view, box)->outline);
}

// ---- Document positions

namespace {

// One walk of the position operations. x or y null: not asked.
struct PositionWalk {
    LayoutView *view;
    int64_t *x, *y;
    // Set for walks that follow a single path. It stops a block flow from splitting the walk by
    // axis, and makes the starting box's own scroll count.
    bool container;           // Layout_ContainerPosition's rules
    bool unscrolled = false;  // blocks that scroll their content count as unscrolled
};

void add_relative(LayoutView *view, LayoutElementBox *box, int64_t *x, int64_t *y)
{
    if (!(box->flags & ELEMENT_RELATIVE))
        return;
    const BlockGeometry *g = Box_Geometry(view, box);
    if (x)
        *x += g->offset_x;
    if (y)
        *y += g->offset_y;
}

// Adds the offsets of relative element boxes strictly between node and ancestor; neither end is
// included. With a null ancestor the climb goes on to the root.
void relative_offsets(LayoutView *view, LayoutNode *node, LayoutNode *ancestor, int64_t *x, int64_t *y)
{
    for (LayoutNode *n = node ? Box_Parent(view, node) : nullptr; n && n != ancestor; n = Box_Parent(view, n))
        if (Box_Kind(n) == BOX_KIND_ELEMENT)
            add_relative(view, (LayoutElementBox *)n, x, y);
}

// Declared early because walk_axis and walk_position call each other when the two axes part.
uint32_t walk_position(const PositionWalk &w, LayoutNode *n);

// Starts a walk under the container rules. Passing null for one axis leaves that sum alone, which
// is how walk_position follows x and y along different chains.
uint32_t walk_axis(LayoutView *view, LayoutNode *from, int64_t *x, int64_t *y, bool unscrolled = false)
{
    return walk_position(PositionWalk{view, x, y, true, unscrolled}, from);
}

// Climbs from n, adding the offset of each box within the next one, and returns POSITION_* flags
// describing what was met. For example, a line container at (10, 5) in an unscrolled element at
// (20, 30), in a flow at (0, 100) directly under a layer, adds (30, 135).
uint32_t walk_position(const PositionWalk &w, LayoutNode *n)
{
    LayoutView *view = w.view;
    uint32_t flags = 0;
    bool first = true;
    for (; n; first = false) {
        uint32_t kind = Box_Kind(n);
        switch (kind) {
        case BOX_KIND_TABLE:
        case BOX_KIND_CAPTION:
        case BOX_KIND_CELL:
        case BOX_KIND_LINE_CONTAINER: {
            BoxRect r;
            Box_GetRect(n, &r);
            if (w.x)
                *w.x += r.x;
            if (w.y)
                *w.y += r.y;
            n = Box_Parent(view, n);
            break;
        }
        // A layer or float entry ends the climb: its own place is not added.
        case BOX_KIND_LAYER:
        case BOX_KIND_FLOAT_ENTRY:
            return flags;
        case BOX_KIND_BLOCK_FLOW: {
            auto *flow = (LayoutBlockFlow *)n;
            if (w.x)
                *w.x += word(flow->layout1[FLOW_WORD_X]);
            if (w.y)
                *w.y += word(flow->layout1[FLOW_WORD_Y]);
            uint32_t mode = flow->mode & FLOW_MODE_LOW;
            // An inline-block moves with the relative inline elements around it.
            if (mode == FLOW_INLINE_BLOCK && flow->placeholder &&
                Box_Kind(flow->placeholder) == BOX_KIND_INLINE_BLOCK_PLACEHOLDER) {
                auto *holder = (LayoutInlineBlockPlaceholder *)flow->placeholder;
                int32_t dx, dy;
                Layout_SumScrollOffsets(view, holder->inline_box, &dx, &dy);
                if (w.x)
                    *w.x += dx;
                if (w.y)
                    *w.y += dy;
            }
            // A fixed flow asks for the viewport's scroll on the axes being walked. In a one-axis
            // walk just that axis is flagged, so a box whose x chain alone meets a fixed flow is
            // not moved vertically by the scroll.
            if (mode == FLOW_FIXED)
                flags |= POSITION_FIXED | (!w.container || w.x ? POSITION_SCROLL_X : 0u) |
                         (!w.container || w.y ? POSITION_SCROLL_Y : 0u);
            // The constant is masked like the mode, since the comparison covers the low bits
            // alone. The clipped flag later keeps what is inside from widening the document
            // extent.
            if (mode == (FLOW_MARQUEE & FLOW_MODE_LOW))
                flags |= POSITION_CLIPPED;
            // A flow can be placed against a different box on each axis; an axis without a link of
            // its own falls back to the shared anchor.
            LayoutNode *lx = BlockFlow_LinkX(flow), *ly = BlockFlow_LinkY(flow), *common = flow->anchor;
            LayoutNode *next;
            if (!w.container) {
                // The chains part here, so each axis is finished by its own walk and the flags are
                // merged. Those walks use the container rules, so the box they start from applies
                // its scroll: this flow lies inside it.
                if (lx != ly) {
                    flags |= walk_axis(view, lx ? lx : common, w.x, nullptr, w.unscrolled);
                    flags |= walk_axis(view, ly ? ly : common, nullptr, w.y, w.unscrolled);
                    return flags;
                }
                next = lx ? lx : common;
            } else {
                // One path must serve all the axes asked for. With both asked, the x link wins,
                // then the y link, then the anchor; a walk for y alone ignores the x link.
                next = w.x && lx ? lx : w.y && ly ? ly : common;
            }
            // With nothing to be placed against, a fixed flow ends the walk, and its caller may
            // add the viewport scroll. Other flows go on through their box-tree parent.
            if (!next) {
                if (mode == FLOW_FIXED)
                    return flags;
                n = Box_Parent(view, n);
                break;
            }
            // The jump to next bypasses the boxes around the float's placeholder, so their
            // relative offsets are added here. The box at next is left out because the walk adds
            // its offset on reaching it, and it would otherwise count twice.
            if (mode == FLOW_FLOAT && flow->placeholder)
                relative_offsets(view, flow->placeholder, next, w.x, w.y);
            n = next;
            break;
        }
        case BOX_KIND_ELEMENT: {
            auto *e = (LayoutElementBox *)n;
            if (w.x)
                *w.x += e->box.x;
            if (w.y)
                *w.y += e->box.y;
            add_relative(view, e, w.x, w.y);
            // A box's own scroll moves its contents, not the box, so the starting box is exempt
            // unless it stands for a container.
            if (Element_Clips(e) && (!first || w.container)) {
                // What lies inside a clipping block moves with its scroll.
                flags |= POSITION_CLIPPED;
                int32_t sx = 0, sy = 0;
                // An unscrolled walk still reports clipping but leaves the scroll at 0.
                if (!w.unscrolled)
                    Box_ScrollPosition(e, &sx, &sy);
                // Scrolling down moves contents up: a child at y 100 in a clipping box at y 10
                // that is scrolled by 40 ends at 70.
                if (w.x)
                    *w.x -= sx;
                if (w.y)
                    *w.y -= sy;
            }
            n = Box_Parent(view, n);
            break;
        }
        // Other kinds add no offset of their own. This includes replaced and child-frame items, so
        // a caller wanting an item's place must add its rectangle itself.
        default:
            n = Box_Parent(view, n);
            break;
        }
    }
    return flags;
}

}  // namespace

uint32_t Layout_BoxDocumentPosition(LayoutView *view, LayoutNode *box, int32_t *x, int32_t *y)
{
    return Layout_BoxPosition(view, box, x, y, false);
}

// On entry x and y hold a point in the box's own coordinates, and on return the same point in
// document terms. Callers must therefore set both first: 0, 0 for the box's corner, or its size
// for the far corner. Neither may be null.
uint32_t Layout_BoxPosition(LayoutView *view, LayoutNode *box, int32_t *x, int32_t *y, bool unscrolled)
{
    int64_t ax = *x, ay = *y;
    uint32_t flags = walk_position(PositionWalk{view, &ax, &ay, false, unscrolled}, box);
    Viewport *vp = view->viewport;
    // A fixed box stays put in the view, so its document position grows with the scroll: at y 20
    // with the view scrolled by 300 it is at 320. Without a viewport nothing is added.
    if (vp && (flags & POSITION_SCROLL_X))
        ax += vp->scroll_x;
    if (vp && (flags & POSITION_SCROLL_Y))
        ay += vp->scroll_y;
    *x = clamp32(ax);
    *y = clamp32(ay);
    return flags;
}

// Like Layout_BoxPosition, but either axis may be null, the starting box's scroll counts, and the
// viewport's scroll is not added even when the returned flags ask for it.
uint32_t Layout_ContainerPosition(LayoutView *view, LayoutNode *box, int32_t *x, int32_t *y)
{
    int64_t ax = x ? *x : 0, ay = y ? *y : 0;
    uint32_t flags = walk_axis(view, box, x ? &ax : nullptr, y ? &ay : nullptr);
    if (x)
        *x = clamp32(ax);
    if (y)
        *y = clamp32(ay);
    return flags;
}

// The offsets are added to the values passed in, and a null axis is skipped.
void Layout_RelativeOffsets(LayoutView *view, LayoutNode *node, LayoutNode *ancestor, int32_t *x, int32_t *y)
{
    int64_t ax = x ? *x : 0, ay = y ? *y : 0;
    relative_offsets(view, node, ancestor, x ? &ax : nullptr, y ? &ay : nullptr);
    if (x)
        *x = clamp32(ax);
    if (y)
        *y = clamp32(ay);
}

// Sums rectangles from box up to the nearest block flow, whose own position is excluded. Relative
// offsets and scroll positions play no part.
void Layout_OffsetToBlock(LayoutView *view, LayoutNode *box, int32_t *x, int32_t *y)
{
    int64_t ax = x ? *x : 0, ay = y ? *y : 0;
    for (LayoutNode *n = box; n && Box_Kind(n) != BOX_KIND_BLOCK_FLOW; n = Box_Parent(view, n)) {
        BoxRect r;
        // Boxes without a rectangle, such as a replaced item not yet placed, add nothing, but the
        // climb continues past them.
        if (!Box_GetRect(n, &r))
            continue;
        ax += r.x;
        ay += r.y;
    }
    if (x)
        *x = clamp32(ax);
    if (y)
        *y = clamp32(ay);
}

// ---- Extent

namespace {

// The far corner of a layer's or entry's anchor box in document terms; 0
// when the node has no anchor.
int extent_point(LayoutView *view, LayoutLayer *node, int64_t *x, int64_t *y, uint32_t *flags)
{
    uint32_t kind = Box_Kind(node);
    LayoutNode *anchor = node->box;
    // For layers and float entries the measured box is the first child of the referenced box; an
    // inline entry's reference is used directly.
    if ((kind == BOX_KIND_LAYER || kind == BOX_KIND_FLOAT_ENTRY) && anchor)
        anchor = Box_FirstChild(view, anchor);
    if (!anchor || (kind == BOX_KIND_INLINE_ENTRY && !node->inline_box))
        return 0;
    int32_t px, py;
    if (kind == BOX_KIND_INLINE_ENTRY) {
        // The far corner of what the element paints, moved by its relative
        // offsets and those of the relative inline elements around it.
        Layout_SumScrollOffsets(view, node->inline_box, &px, &py);
        // The first two words are the place and the last two the size, so their sum is the far
        // corner: offset 5, place 10 and size 40 give 55.
        const intptr_t *rect = node->layout + ENTRY_WORD_RECT;
        px = clamp32((int64_t)px + word(rect[0]) + word(rect[2]));
        py = clamp32((int64_t)py + word(rect[1]) + word(rect[3]));
    } else {
        BoxRect r;
        Box_GetRect(anchor, &r);
        int32_t o[OVERFLOW_SIDES] = {0, 0, 0, 0};
        if (Box_Kind(anchor) == BOX_KIND_ELEMENT)
            Box_Overflow(((LayoutElementBox *)anchor)->overflow, o);
        // The corner is relative to the anchor itself, so r.x and r.y are left out; the position
        // walk below adds them. A width of 200 with 30 of overflow on the right starts from 230.
        px = clamp32((int64_t)r.width + o[OVERFLOW_RIGHT]);
        py = clamp32((int64_t)r.height + o[OVERFLOW_BOTTOM]);
    }
    *flags = Layout_BoxDocumentPosition(view, anchor, &px, &py);
    // The walk exempts its starting box from clipping, but an inline entry's content lies inside
    // its anchor, so that box's clipping is added here.
    if (kind == BOX_KIND_INLINE_ENTRY && Box_Kind(anchor) == BOX_KIND_ELEMENT && Element_Clips((LayoutElementBox *)anchor))
        *flags |= POSITION_CLIPPED;
    *x = px;
    *y = py;
    return 1;
}

// The next node of a pre-order walk under root that skips block flows' subtrees.
LayoutNode *next_outside_blocks(LayoutView *view, LayoutNode *n, LayoutNode *root)
{
    // A block flow is visited itself, but its children are not. Stopping at root keeps the walk
    // from reaching root's siblings.
    if (Box_Kind(n) != BOX_KIND_BLOCK_FLOW)
        if (LayoutNode *child = Box_FirstChild(view, n))
            return child;
    for (; n && n != root; n = Box_Parent(view, n))
        if (LayoutNode *next = Box_Next(view, n))
            return next;
    return nullptr;
}

// The next node of that walk after node's subtree.
LayoutNode *next_after(LayoutView *view, LayoutNode *n, LayoutNode *root)
{
    // Starts with siblings and never goes down from n, so a subtree already dealt with is not
    // entered again.
    for (; n && n != root; n = Box_Parent(view, n))
        if (LayoutNode *next = Box_Next(view, n))
            return next;
    return nullptr;
}

}  // namespace

// Recomputes the scrollable content size as the furthest right and bottom corners found, never
// below 0. Returns 1 when the size changed or had been queried, and 0 when it is unchanged or
// there is no viewport.
int LayoutView_ComputeExtent(LayoutView *view)
{
    Viewport *vp = view->viewport;
    if (!vp)
        return 0;
    int32_t old_width = vp->content_width, old_height = vp->content_height;
    int64_t width = 0, height = 0;
    bool no_hscroll = view->frame && (view->frame->settings[WS_DISPLAY_FLAGS] & DISPLAY_FLAG_NO_HBAR);
    // Fixed boxes are limited to the smaller of the area and the view. With an area of 785 and a
    // view of 800, one reaching 1200 counts as 785 and cannot lengthen the scroll range.
    int32_t fixed_w = vp->area_width < vp->view_width ? vp->area_width : vp->view_width;
    int32_t fixed_h = vp->area_height < vp->view_height ? vp->area_height : vp->view_height;
    auto widen = [&](int64_t x, int64_t y, uint32_t flags) {
        if (!(flags & POSITION_FIXED)) {
            if (no_hscroll && x > vp->view_width)
                x = vp->view_width;
        } else {
            if (x > fixed_w)
                x = fixed_w;
            if (y > fixed_h)
                y = fixed_h;
        }
        // Clipped content is dropped altogether, because its overflow is reached by scrolling the
        // clipping box and not the document.
        if (flags & POSITION_CLIPPED)
            return;
        if (x > width)
            width = x;
        if (y > height)
            height = y;
    };
    auto take = [&](LayoutNode *n) {
        uint32_t kind = Box_Kind(n);
        int64_t x, y;
        uint32_t flags = 0;
        // The kinds from layer to inline entry must stay contiguous and share the LayoutLayer
        // layout, as the range test and the cast rely on both.
        if (kind >= BOX_KIND_LAYER && kind <= BOX_KIND_INLINE_ENTRY && extent_point(view, (LayoutLayer *)n, &x, &y, &flags))
            widen(x, y, flags);
    };
    LayoutNode *top = (LayoutNode *)view->root_box;
    for (LayoutNode *n = top; n;) {
        take(n);
        // The first float or inline-block of a layer: the kept extents
        // stand for the measured ones, and the walk goes on after them.
        LayoutNode *parent = EntryExtents_InRun(n) && !EntryExtents_InRun(Box_Prev(view, n)) ? Box_Parent(view, n)
                                                                                            : nullptr;
        const EntryExtents *kept = parent && Box_Kind(parent) == BOX_KIND_LAYER
                                       ? EntryExtents_Update(view, (LayoutLayer *)parent, n)
                                       : nullptr;
        // Without kept extents the entries are measured one at a time by the ordinary walk. An
        // empty set must go this way too, since the last kept node is read below.
        if (!kept || kept->count == 0) {
            n = next_outside_blocks(view, n, top);
            continue;
        }
        int32_t far_x, far_y;
        // The combined corner carries no flags, so it is treated as neither fixed nor clipped;
        // just the limit for a hidden horizontal bar can apply.
        if (EntryExtents_Far(kept, &far_x, &far_y))
            widen(far_x, far_y, 0);
        // Those kept as everywhere are walked as before.
        struct Walk {
            // The visitor takes a plain function and a context pointer, so what the callback needs
            // travels in this struct instead of in captures.
            LayoutView *view;
            decltype(take) *take;
        } walk = {view, &take};
        EntryExtents_Visit(kept, ENTRY_EXTENTS_EVERYWHERE, (int64_t)ENTRY_EXTENTS_EVERYWHERE + 1,
                           [](void *context, LayoutNode *entry) {
                               auto *w = (Walk *)context;
                               // Each entry is the root of its own walk, so its siblings are left
                               // to the visitor.
                               for (LayoutNode *m = entry; m; m = next_outside_blocks(w->view, m, entry))
                                   (*w->take)(m);
                           },
                           &walk);
        // Resumes behind the last kept entry's subtree, skipping the run whose extents were just
        // counted.
        n = next_after(view, kept->tree.nodes[kept->count - 1], top);
    }
    vp->content_width = clamp32(width);
    vp->content_height = clamp32(height);
    // A query forces one report of change even when the size came out the same; clearing the flag
    // makes the next call compare again.
    if (vp->flags & VP_SIZES_QUERIED) {
        vp->flags &= ~VP_SIZES_QUERIED;
    } else if (vp->content_width == old_width && vp->content_height == old_height) {
        return 0;
    }
    if (vp->frame)
        Viewport_PlaceChildWidget(vp);
    return 1;
}

// ---- Laid out or waiting

int LayoutView_HasDisplayedBox(LayoutView *view, LayoutNode *node)
{
    LayoutNode *box = nullptr;
    // Climbs to the nearest record that has a box, so a node without one is judged by its
    // ancestor. An inline box is replaced by its item; if that is null, the climb continues.
    for (LayoutNode *n = node; n && !box && Box_Kind(n) != BOX_KIND_RECORD_ROOT; n = Box_Parent(view, n)) {
        if (Box_Kind(n) == BOX_KIND_RECORD)
            box = Box_NodeOf(((RecordNode *)n)->record.box);
        else if (Box_Kind(n) == BOX_KIND_TEXT_RECORD)
            box = ((TextRecord *)n)->box;
        if (box && Box_Kind(box) == BOX_KIND_INLINE)
            box = ((LayoutInlineBox *)box)->item;
    }
    // No record up to the root has a box, so there is no layout to wait for.
    if (!box)
        return 1;
    // Every element box and line container on the way up must be laid out, since a finished box
    // inside an unfinished one can still move. The first layer settles the answer: either dirty
    // bit means it is still waiting.
    for (LayoutNode *n = box; n; n = Box_Parent(view, n)) {
        switch (Box_Kind(n)) {
        case BOX_KIND_ELEMENT:
            if (!(((LayoutElementBox *)n)->flags & ELEMENT_LAID_OUT))
                return 0;
            break;
        case BOX_KIND_LINE_CONTAINER:
            if (!(((LayoutLineContainer *)n)->flags & LINES_LAID_OUT))
                return 0;
            break;
        case BOX_KIND_LAYER:
            return (((LayoutLayer *)n)->flags & LAYER_DIRTY) ? 0 : 1;
        default:
            break;
        }
    }
    return 0;   // not in the box tree yet
}
