// block_flow.cpp: horizontal position, width and top of block-level boxes
// in a block flow, and the collapsing of adjoining vertical margins.
#include <algorithm>

#include "engine/core/page_modules.h"
#include "engine/layout/block_flow.h"
#include "engine/layout/reflow.h"

namespace {

int32_t clamp32(int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

bool is_element(const LayoutNode *node) { return node && Box_Kind(node) == BOX_KIND_ELEMENT; }

LayoutElementBox *element_ancestor(LayoutView *view, const LayoutNode *node)
{
    for (LayoutNode *n = Box_Parent(view, node); n; n = Box_Parent(view, n))
        if (is_element(n))
            return (LayoutElementBox *)n;
    return nullptr;
}

BoxInsets insets_of(LayoutView *view, const LayoutNode *node)
{
    BoxInsets insets = {};
    if (is_element(node))
        Box_Insets(view, (const LayoutElementBox *)node, &insets);
    return insets;
}

int32_t margin(const LayoutNode *node, int32_t side)
{
    return is_element(node) ? ((const LayoutElementBox *)node)->box.margins[side] : 0;
}

// The position of node in its block flow (0 for a block flow itself).
int32_t block_y(LayoutView *view, const LayoutNode *node)
{
    int32_t x = 0, y = 0;
    if (node && Box_Kind(node) != BOX_KIND_BLOCK_FLOW)
        Layout_OffsetToBlock(view, (LayoutNode *)node, &x, &y);
    return y;
}
void block_offset(LayoutView *view, const LayoutNode *node, int32_t *x, int32_t *y)
{
    *x = *y = 0;
    if (node && Box_Kind(node) != BOX_KIND_BLOCK_FLOW)
        Layout_OffsetToBlock(view, (LayoutNode *)node, x, y);
}

// A declared height, or a min-height of at least 1: the box has a bottom
// edge of its own that margins do not collapse through.
bool sized(const BlockGeometry *g) { return g->height >= 0 || g->min_height >= 1; }

bool marker_line(LayoutView *view, const LayoutNode *container);

// The bottom (y + height) of the nearest previous sibling that takes room
// in the flow (block flows, positioned links and a line that holds only a
// marker, which stands beside the next block, take none); false when there
// is none.
bool previous_bottom(LayoutView *view, const LayoutNode *node, int32_t *bottom)
{
    for (LayoutNode *p = Box_Prev(view, node); p; p = Box_Prev(view, p)) {
        uint32_t kind = Box_Kind(p);
        if (kind == BOX_KIND_BLOCK_FLOW || kind == BOX_KIND_POSITIONED_LINK || marker_line(view, p))
            continue;
        BoxRect r;
        Box_GetRect(p, &r);
        *bottom = clamp32((int64_t)r.y + r.height);
        return true;
    }
    return false;
}

int32_t depth_of(LayoutView *view, const LayoutNode *node)
{
    int32_t depth = 0;
    for (LayoutNode *n = Box_Parent(view, node); n; n = Box_Parent(view, n))
        depth++;
    return depth;
}

// The ancestors of node, itself first, up to count of them: how many.
int32_t chain_of(LayoutView *view, LayoutNode *node, LayoutNode **chain, int32_t count)
{
    int32_t n = 0;
    for (; node && n < count; node = Box_Parent(view, node))
        chain[n++] = node;
    return n;
}

// The box on start's side just below the point where the ancestor chains
// of stop and start meet: the box that moves when start's top is placed.
// The two chains usually meet a few boxes up, however deep they lie: the
// nearest boxes of each are compared first, and only chains that do not
// meet among them are measured from the root.
LayoutNode *moving_box(LayoutView *view, LayoutNode *stop, LayoutNode *start)
{
    constexpr int32_t NEAR = 24;
    LayoutNode *stops[NEAR], *starts[NEAR];
    int32_t stop_count = chain_of(view, stop, stops, NEAR), start_count = chain_of(view, start, starts, NEAR);
    for (int32_t i = 0; i < stop_count; i++)
        for (int32_t j = 0; j < start_count; j++)
            if (stops[i] == starts[j])
                return j > 0 ? starts[j - 1] : start;
    int32_t da = depth_of(view, stop), db = depth_of(view, start);
    LayoutNode *a = stop, *b = start, *below = nullptr;
    for (; da > db; da--)
        a = Box_Parent(view, a);
    for (; db > da; db--) {
        below = b;
        b = Box_Parent(view, b);
    }
    while (a != b && a && b) {
        a = Box_Parent(view, a);
        below = b;
        b = Box_Parent(view, b);
    }
    return below ? below : start;
}

// A line container that holds only an outside list marker and is followed
// by another box: the next block starts at the marker's line.
bool marker_line(LayoutView *view, const LayoutNode *container)
{
    const LayoutTree *tree = Layout_Tree(view);
    if (tree->settings && (tree->settings->words[LS_FLAGS] & LS_FLAG_MARKER_LINE))
        return false;
    LayoutNode *only = Box_FirstChild(view, container);
    if (!only || Box_Next(view, only) || Box_Kind(only) != BOX_KIND_LIST_MARKER)
        return false;
    return !(((LayoutMarkerItem *)only)->flags & 1) && Box_Next(view, container);
}

// A container laid out with some height holds lines even where its line
// list keeps no entries for them.
bool has_lines(LayoutView *view, const LayoutLineContainer *container)
{
    return (container->lines && Box_FirstChild(view, container->lines)) || container->height > 0;
}

// A box sized zero high with nothing in it: margins collapse through it as
// through an empty box of automatic height.
bool empty_zero_high(LayoutView *view, const LayoutElementBox *box, const BlockGeometry *g)
{
    if (g->height != 0 || g->min_height >= 1)
        return false;
    for (LayoutNode *c = Box_FirstChild(view, &box->node); c; c = Box_Next(view, c)) {
        uint32_t kind = Box_Kind(c);
        if (kind == BOX_KIND_BLOCK_FLOW)
            continue;
        if (kind != BOX_KIND_LINE_CONTAINER || has_lines(view, (LayoutLineContainer *)c))
            return false;
    }
    return true;
}

// The accumulators of a collapse: the largest positive margin, the most
// negative one and the largest default-style one.
struct Margins {
    int32_t positive = 0, negative = 0, fallback = 0;
    void add(int32_t m, bool from_default)
    {
        if (from_default)
            fallback = std::max(fallback, m);
        else if (m > 0)
            positive = std::max(positive, m);
        else if (m < 0)
            negative = std::min(negative, m);
    }
    // Default-style margins are dropped at the top of a flow or margin root.
    int32_t collapsed(bool at_root) const
    {
        return clamp32((int64_t)(at_root ? positive : std::max(positive, fallback)) + negative);
    }
};

enum : int32_t { STOP_FLOW_TOP = 1, STOP_LINES = 2, STOP_BOTTOM = 3, STOP_TOP = 4, STOP_TABLE = 5, STOP_INNER = 6 };

struct Stop {
    LayoutNode *node = nullptr;  // where the walk stopped
    int64_t reference = 0;       // in the coordinates of base's children
    LayoutNode *base = nullptr;  // null: the block flow's
    int32_t kind = STOP_FLOW_TOP;
};

// A stop's reference in block-flow coordinates.
int32_t in_block(LayoutView *view, const Stop &stop)
{
    return clamp32(stop.reference + (stop.base ? block_y(view, stop.base) : 0));
}

// How far down node's coordinates lie in those of ancestor, which holds it
// in the same block flow (ancestor may be that flow): false when it does
// not. It costs the boxes between the two, where the position in the
// block flow costs every box above node.
bool offset_in(LayoutView *view, LayoutNode *node, LayoutNode *ancestor, int64_t *y)
{
    int64_t sum = 0;
    for (LayoutNode *n = node; n != ancestor; n = Box_Parent(view, n)) {
        if (!n || Box_Kind(n) == BOX_KIND_BLOCK_FLOW)
            return false;
        BoxRect r;
        if (Box_GetRect(n, &r))
            sum += r.y;
    }
    *y = sum;
    return true;
}

// A block in the flow that clips its overflow (a list item; other blocks
// become scroll boxes) holds its content's margins: they do not collapse
// through its top or bottom.
bool clips(const LayoutElementBox *box)
{
    return box->box.construction == CONSTRUCT_BLOCK && (box->flags & ELEMENT_OVERFLOW_MODE) == ELEMENT_CLIPS;
}

// Whether a float placed inside `moving` comes before `end`. Only empty
// boxes and lines that hold nothing but floats stand there: margins
// collapsed through them.
bool holds_float_before(LayoutView *view, LayoutNode *moving, LayoutNode *end)
{
    NodeHeap *heap = Layout_Heap(view);
    NodeWalkCursor c;
    if (!NodeHeap_StartCursor(heap, moving, &c))
        return false;
    for (;;) {
        void *n;
        int direction;
        NodeHeap_WalkNext(&c, heap, &n, &direction);
        auto *node = (LayoutNode *)n;
        if (!node || node == end || (node == moving && direction == 0))
            return false;
        if (direction != 1 || node == moving)
            continue;
        uint32_t kind = Box_Kind(node);
        if (kind == BOX_KIND_FLOAT_PLACEHOLDER && (((LayoutFloatPlaceholder *)node)->zero & FLOAT_PLACED))
            return true;
        bool walk_into = kind == BOX_KIND_ELEMENT ||
                         (kind == BOX_KIND_LINE_CONTAINER && (((LayoutLineContainer *)node)->flags & LINES_HOLD_FLOAT));
        if (!walk_into)
            c.direction = 0;
    }
}

// An ancestor of box moved down to the margin that box's top collapses
// with: the floats placed inside it before box moved along with their
// lines, and the flow's bands follow them (text beside them would keep
// off where they stood). 1, or 0 out of memory.
int move_floats_before(LayoutView *view, LayoutNode *moving, LayoutNode *box)
{
    if (!holds_float_before(view, moving, box))
        return 1;
    LayoutBlockFlow *flow = Layout_BlockFlowOf(view, moving);
    if (!flow || !FloatBands_Reset(view, flow))
        return 1;
    return FloatBands_AddPlacedBefore(view, flow, box);
}

// Walks backwards in document order from box's top (mode 0: from the
// bottom of the box before it) or from the bottom of its last child
// (mode 1), adding the margins met, to the first edge that margins do not
// collapse through. A line that holds only an outside list marker is
// walked past; the first one met is given in *marker when asked.
Stop collapse_walk(LayoutView *view, LayoutNode *box, int32_t mode, Margins *m, LayoutNode **marker = nullptr)
{
    const uint32_t default_top = BOX_DEFAULT_MARGIN_TOP, default_bottom = BOX_DEFAULT_MARGIN_BOTTOM;
    LayoutNode *node = box;
    bool at_bottom = mode == COLLAPSE_SIZE_END;
    bool came_up = false;
    // The first move away from box.
    if (mode == COLLAPSE_SIZE_END) {
        if (LayoutNode *last = Box_LastChild(view, box))
            node = last;
        else
            at_bottom = false;
    } else if (LayoutNode *prev = Box_Prev(view, box)) {
        node = prev;
        at_bottom = true;
    } else {
        node = Box_Parent(view, box);
        at_bottom = false;
        came_up = true;
    }
    Stop stop;
    while (node) {
        uint32_t kind = Box_Kind(node);
        LayoutNode *parent = Box_Parent(view, node);
        if (at_bottom) {
            switch (kind) {
            case BOX_KIND_BLOCK_FLOW:
                // A float's or other flow's content is not in this flow.
                at_bottom = false;
                came_up = false;
                continue;
            case BOX_KIND_ELEMENT: {
                auto *e = (LayoutElementBox *)node;
                m->add(e->box.margins[SIDE_BOTTOM], (e->box.flags & default_bottom) != 0);
                BoxInsets in = insets_of(view, node);
                const BlockGeometry *g = Box_Geometry(view, e);
                if (in.bottom != 0 || (sized(g) && !empty_zero_high(view, e, g)) || clips(e)) {
                    BoxRect r;
                    Box_GetRect(node, &r);
                    stop = {node, (int64_t)r.y + r.height, parent, STOP_BOTTOM};
                    return stop;
                }
                break;
            }
            case BOX_KIND_TABLE: {
                BoxRect r;
                Box_GetRect(parent, &r);
                LayoutNode *up = parent ? Box_Parent(view, parent) : nullptr;
                stop = {node, (int64_t)r.y + r.height, up, STOP_TABLE};
                return stop;
            }
            case BOX_KIND_LINE_CONTAINER: {
                auto *c = (LayoutLineContainer *)node;
                if (!has_lines(view, c))
                    break;
                if (marker_line(view, node)) {
                    // Margins collapse past it: it moves to the top of
                    // the block after it, whose first line it marks.
                    if (marker && !*marker)
                        *marker = node;
                    break;
                }
                stop = {node, (int64_t)c->y + c->height, parent, STOP_LINES};
                return stop;
            }
            case BOX_KIND_MARQUEE:
            case BOX_KIND_SCROLL: {
                BoxRect r;
                Box_GetRect(parent, &r);
                BoxInsets in = insets_of(view, parent);
                LayoutNode *up = parent ? Box_Parent(view, parent) : nullptr;
                stop = {node, (int64_t)r.y + r.height - in.bottom, up, STOP_INNER};
                return stop;
            }
            default:
                break;
            }
            // Down to the bottom of the last child, or this box's top.
            if (LayoutNode *last = Box_LastChild(view, node)) {
                node = last;
            } else {
                at_bottom = false;
                came_up = false;
            }
            continue;
        }
        // At the top of node.
        if (kind == BOX_KIND_BLOCK_FLOW && came_up) {
            stop = {node, 0, node, STOP_FLOW_TOP};
            return stop;
        }
        if (kind == BOX_KIND_ELEMENT) {
            auto *e = (LayoutElementBox *)node;
            BoxInsets in = insets_of(view, node);
            bool root = (e->flags & ELEMENT_MARGIN_ROOT) != 0;
            if (root || in.top != 0 || (e->flags & ELEMENT_CLEARANCE) || clips(e)) {
                stop = {node, in.top, node, root ? STOP_FLOW_TOP : STOP_TOP};
                return stop;
            }
            m->add(e->box.margins[SIDE_TOP], (e->box.flags & default_top) != 0);
        }
        if (LayoutNode *prev = Box_Prev(view, node)) {
            node = prev;
            at_bottom = true;
        } else {
            node = parent;
            came_up = true;
        }
    }
    return stop;  // no block flow above: its top is 0
}

// A block in the flow that clips its overflow lays its content out in a
// flow of its own (a list item holds its own floats); its border box keeps
// off the floats around it.
bool avoids_floats(const LayoutElementBox *box) { return box->box.construction == CONSTRUCT_SCROLL || clips(box); }

// Whether the element's style gives it an automatic width.
bool auto_width(LayoutView *view, const LayoutElementBox *box)
{
    LayoutRecord *record = box->box.record;
    const LayoutTree *tree = Layout_Tree(view);
    if (!record || !record->style.computed || !tree || !tree->style.style.store)
        return true;
    StyleReader reader;
    Style_OpenContext(&reader, &record->style.computed, tree->style.style.store);
    StyleValue width;
    Style_Width(&reader, &width);
    return width.keyword == CSS_KW_AUTO;
}

// Moves a placed box that starts its own flow beside the floats of the
// flow it sits in: its border box starts right of the left floats (its
// left margin may lie over them) and, with an automatic width, ends left
// of the right ones, narrowed down to its least width; where even that
// does not fit it goes down to the first height where it does, below the
// floats at last. Its reach goes up afterwards. 1 / 0.
int place_beside_floats(LayoutView *view, LayoutElementBox *box, LayoutElementBox *ancestor,
                        const int32_t overflow[OVERFLOW_SIDES])
{
    LayoutNode *node = &box->node;
    LayoutNode *parent = Box_Parent(view, node);
    LayoutBlockFlow *flow = Layout_BlockFlowOf(view, node);
    BoxRect r, ar;
    Box_GetRect(node, &r);
    Box_GetRect(&ancestor->node, &ar);
    BoxInsets in, ain;
    Box_Insets(view, box, &in);
    Box_Insets(view, ancestor, &ain);
    int32_t px = 0, py = 0, ax = 0, ay = 0;
    block_offset(view, parent, &px, &py);
    block_offset(view, &ancestor->node, &ax, &ay);
    int64_t content_left = (int64_t)ax + ain.left;
    int64_t content_right = (int64_t)ax + std::max<int64_t>((int64_t)ar.width - ain.right, ain.left);
    bool automatic = auto_width(view, box);
    const BlockGeometry *g = Box_Geometry(view, box);
    int64_t edges = (int64_t)in.left + in.right;
    bool border_box = (box->box.flags & BOX_BORDER_BOX) != 0;
    int64_t least = r.width;
    if (automatic)
        least = border_box ? std::max<int64_t>(g->min_width, edges) : edges + g->min_width;
    // A given width, or one held down by max-width, sets the right margin
    // from what is left over: only an automatic width that fills the line
    // keeps its own right margin off the right floats.
    int64_t most = g->max_width == COMPUTED_NONE ? INT64_MAX
                   : border_box                  ? std::max<int64_t>((int64_t)g->max_width - edges, 0)
                                                 : g->max_width;
    bool fills = automatic && box->box.width < most;
    int32_t left_bound = clamp32(content_left + box->box.margins[SIDE_LEFT]);
    int32_t right_bound = clamp32(fills ? content_right - box->box.margins[SIDE_RIGHT] : content_right);
    int32_t y = clamp32((int64_t)py + r.y), left, right;
    int32_t top = FloatBands_Fit(view, flow, y, r.height, left_bound, std::max(left_bound, right_bound),
                                 clamp32(least), &left, &right);
    int32_t change = clamp32((int64_t)top - y);
    if (change == 0 && left <= left_bound && right >= right_bound) {
        // No float in its way: it stays as the style placed it.
        left = clamp32((int64_t)r.x + px);
        right = clamp32((int64_t)left + r.width);
    }
    if (change > 0) {
        // Moved down past floats: its top margin no longer collapses.
        box->flags |= ELEMENT_CLEARANCE;
        r.y = clamp32((int64_t)r.y + change);
    }
    r.x = clamp32((int64_t)left - px);
    if (automatic) {
        int64_t width = std::max<int64_t>(std::min<int64_t>(r.width, (int64_t)right - left), least);
        r.width = clamp32(width);
        box->box.width = clamp32(std::max<int64_t>(width - edges, 0));
    }
    Box_SetRect(node, &r);
    return Layout_PropagateChange(view, node, change, clamp32((int64_t)r.x - overflow[OVERFLOW_LEFT]),
                                  clamp32((int64_t)r.x + r.width + overflow[OVERFLOW_RIGHT]),
                                  box->box.margins[SIDE_RIGHT], clamp32((int64_t)r.y - overflow[OVERFLOW_TOP]),
                                  clamp32((int64_t)r.y + r.height + overflow[OVERFLOW_BOTTOM]));
}

}  // namespace

int Block_CollapseMargins(LayoutView *view, LayoutNode *box, int32_t mode)
{
    Margins m;
    bool lines = Box_Kind(box) == BOX_KIND_LINE_CONTAINER;
    if (mode == COLLAPSE_PLACE_TOP && is_element(box)) {
        auto *e = (LayoutElementBox *)box;
        m.add(e->box.margins[SIDE_TOP], (e->box.flags & BOX_DEFAULT_MARGIN_TOP) != 0);
    }
    LayoutNode *marker = nullptr;
    Stop stop = collapse_walk(view, box, mode, &m, &marker);
    if (mode == COLLAPSE_SIZE_END) {
        if (!is_element(box))
            return 1;
        auto *e = (LayoutElementBox *)box;
        int32_t collapsed = m.collapsed((e->flags & ELEMENT_MARGIN_ROOT) != 0);
        BoxInsets in = insets_of(view, box);
        BoxRect r;
        Box_GetRect(box, &r);
        // Measured from the box's own top when the stop lies inside it.
        int64_t end, content_top, base_y;
        if (stop.base && offset_in(view, stop.base, box, &base_y)) {
            end = stop.reference + base_y + collapsed;
            content_top = in.top;
        } else {
            end = (int64_t)in_block(view, stop) + collapsed;
            content_top = (int64_t)block_y(view, box) + in.top;
        }
        int32_t height = clamp32((int64_t)in.top + in.bottom + std::max(end, content_top) - content_top);
        int32_t change = clamp32((int64_t)height - r.height);
        r.height = height;
        Box_SetRect(box, &r);
        if (!e->overflow && change == 0)
            return Layout_PropagateChange(view, box, 0, 0, -1, 0, 0, -1);
        int32_t sides[OVERFLOW_SIDES];
        Box_Overflow(e->overflow, sides);
        OverflowChange record;
        if (!Box_SetOverflow(view, e, OVERFLOW_BOTTOM, std::max(0, clamp32((int64_t)sides[OVERFLOW_BOTTOM] - change)),
                             &record))
            return 0;
        return Layout_PropagateChange(view, box, change, 0, -1, 0, 0, -1);
    }
    const int32_t collapsed = m.collapsed(stop.kind == STOP_FLOW_TOP);
    LayoutNode *moving = moving_box(view, stop.node ? stop.node : box, box);
    // The target measured in the box where the two chains meet, when the
    // stop lies inside it; else in the block flow.
    LayoutNode *meet = Box_Parent(view, moving);
    int64_t base_y;
    const bool local = stop.base && meet && offset_in(view, stop.base, meet, &base_y);
    const int64_t target = local ? stop.reference + base_y + collapsed : (int64_t)clamp32((int64_t)in_block(view, stop) + collapsed);
    BoxRect moving_rect;
    int64_t moving_y = !local ? block_y(view, moving) : Box_GetRect(moving, &moving_rect) ? moving_rect.y : 0;
    int32_t change = clamp32(target - moving_y);
    if (change != 0) {
        BoxRect r;
        Box_GetRect(moving, &r);
        r.y = clamp32((int64_t)r.y + change);
        Box_SetRect(moving, &r);
    }
    if (marker) {
        // The marker stands on the first line of the block after it.
        BoxRect line;
        Box_GetRect(marker, &line);
        LayoutNode *holder = Box_Parent(view, marker);
        int64_t holder_y;
        if (local && offset_in(view, holder, meet, &holder_y))
            line.y = clamp32(target - holder_y);
        else
            line.y = clamp32((int64_t)clamp32(target + (local ? block_y(view, meet) : 0)) - block_y(view, holder));
        Box_SetRect(marker, &line);
    }
    if (change == 0 || (lines && moving == box))
        return 1;
    if (moving != box && !move_floats_before(view, moving, box))
        return 0;
    return Layout_PropagateChange(view, moving, change, 0, -1, 0, 0, -1);
}

int Block_ProvisionalTop(LayoutView *view, LayoutNode *box, uint32_t clear, LayoutElementBox *ancestor,
                         const BlockGeometry *ancestor_geometry, int32_t *top)
{
    // Below the previous sibling, or at the ancestor's content top.
    int32_t t = ancestor_geometry ? clamp32((int64_t)ancestor_geometry->borders[SIDE_TOP] +
                                            ancestor_geometry->paddings[SIDE_TOP])
                                  : 0;
    int32_t bottom;
    if (previous_bottom(view, box, &bottom))
        t = bottom;
    *top = t;
    if (clear == CSS_KW_NONE)
        return 0;
    int32_t in_block = clamp32((int64_t)t + (ancestor ? block_y(view, &ancestor->node) : 0));
    int32_t clearance = FloatBands_Clearance(view, Layout_BlockFlowOf(view, box), in_block, clear);
    if (clearance == 0)
        return 0;
    *top = clamp32((int64_t)t + margin(box, SIDE_TOP) + clearance);
    return 1;
}

int Block_PlaceBlockBox(LayoutView *view, LayoutElementBox *box)
{
    LayoutNode *node = &box->node;
    LayoutElementBox *ancestor = element_ancestor(view, node);
    BoxInsets outer = insets_of(view, ancestor ? &ancestor->node : nullptr);
    BoxInsets in;
    Box_Insets(view, box, &in);
    const BlockGeometry *g = Box_Geometry(view, box);
    BoxRect old;
    Box_GetRect(node, &old);

    BoxRect r;
    r.x = clamp32((int64_t)outer.left + box->box.margins[SIDE_LEFT]);
    r.width = clamp32((int64_t)in.left + in.right + std::max(box->box.width, 0));
    bool collapse = in.top != 0 || sized(g) || box->box.construction == CONSTRUCT_MARQUEE ||
                    box->box.construction == CONSTRUCT_SCROLL || clips(box);
    int64_t content = g->height >= 0 ? std::max(g->height, g->min_height) : g->min_height >= 1 ? g->min_height : 0;
    r.height = clamp32((int64_t)in.top + in.bottom + content);
    if ((view->flags & LAYOUT_TABLE_PASS) && r.height < old.height)
        box->flags |= ELEMENT_SHORTER;

    int32_t overflow[OVERFLOW_SIDES];
    Box_Overflow(box->overflow, overflow);
    const BlockGeometry *ag = ancestor ? Box_Geometry(view, ancestor) : nullptr;
    int cleared = Block_ProvisionalTop(view, node, g->clear, ancestor, ag, &r.y);
    Box_SetRect(node, &r);

    int32_t change;
    if (cleared) {
        box->flags |= ELEMENT_CLEARANCE;
        change = 1;
        collapse = false;
    } else {
        box->flags &= ~ELEMENT_CLEARANCE;
        change = r.height;
    }
    // A box that keeps off the floats hands up its reach once its place
    // beside them is known.
    bool avoid = avoids_floats(box) && ancestor;
    if (avoid) {
        if (!Layout_PropagateChange(view, node, change, 0, -1, box->box.margins[SIDE_RIGHT], 0, -1))
            return 0;
    } else if (!Layout_PropagateChange(view, node, change, clamp32((int64_t)r.x - overflow[OVERFLOW_LEFT]),
                                       clamp32((int64_t)r.x + r.width + overflow[OVERFLOW_RIGHT]),
                                       box->box.margins[SIDE_RIGHT], clamp32((int64_t)r.y - overflow[OVERFLOW_TOP]),
                                       clamp32((int64_t)r.y + r.height + overflow[OVERFLOW_BOTTOM]))) {
        return 0;
    }
    if (collapse && !Block_CollapseMargins(view, node, COLLAPSE_PLACE_TOP))
        return 0;
    return avoid ? place_beside_floats(view, box, ancestor, overflow) : 1;
}

int Block_PlaceTableBox(LayoutView *view, LayoutElementBox *box)
{
    LayoutNode *node = &box->node;
    LayoutElementBox *ancestor = element_ancestor(view, node);
    BoxInsets outer = insets_of(view, ancestor ? &ancestor->node : nullptr);
    BoxRect r;
    Box_GetRect(node, &r);
    r.x = clamp32((int64_t)outer.left + box->box.margins[SIDE_LEFT]);
    const BlockGeometry *ag = ancestor ? Box_Geometry(view, ancestor) : nullptr;
    int cleared = Block_ProvisionalTop(view, node, Box_Geometry(view, box)->clear, ancestor, ag, &r.y);
    Box_SetRect(node, &r);
    if (cleared) {
        box->flags |= ELEMENT_CLEARANCE;
    } else {
        box->flags &= ~ELEMENT_CLEARANCE;
        if (!Block_CollapseMargins(view, node, COLLAPSE_PLACE_TOP))
            return 0;
    }
    if (!Box_IsAnonymous(node) || !ancestor)
        return 1;
    // An anonymous table is offered the free width beside the floats at its top.
    int32_t x = 0, y = 0, ax = 0, ay = 0;
    block_offset(view, node, &x, &y);
    block_offset(view, &ancestor->node, &ax, &ay);
    int32_t left, right;
    Layout_LineExtentAt(view, &ancestor->node, clamp32((int64_t)y - ay), &left, &right);
    int32_t width = clamp32((int64_t)right - left);
    box->box.width = width;
    LayoutNode *last = Box_LastChild(view, node);
    if (last && Box_Kind(last) == BOX_KIND_TABLE) {
        auto *table = (LayoutTableBox *)last;
        table->table.line_width = width;
        table->table.width_auto = 1;
    }
    return 1;
}

int Block_AlignTable(LayoutView *view, LayoutElementBox *box)
{
    LayoutNode *node = &box->node;
    LayoutNode *parent = Box_Parent(view, node);
    LayoutNode *last = Box_LastChild(view, node);
    if (!is_element(parent) || !last || Box_Kind(last) != BOX_KIND_TABLE)
        return 1;
    auto *p = (LayoutElementBox *)parent;
    BoxRect table, r, pr;
    Box_GetRect(last, &table);
    Box_GetRect(node, &r);
    Box_GetRect(parent, &pr);
    BoxInsets pin;
    Box_Insets(view, p, &pin);
    int32_t ml = box->box.margins[SIDE_LEFT], mr = box->box.margins[SIDE_RIGHT], gw = table.width;
    int32_t x0 = clamp32((int64_t)pin.left + ml);
    int32_t need = clamp32((int64_t)ml + mr + gw);
    int32_t code = box->box.record ? box->box.record->code : 0;
    if (!Box_IsAnonymous(node) && code >= CODE_INLINE_TABLE && code <= CODE_POSITIONED_TABLE) {
        // Sized by its content: the parent takes the table's width.
        r.x = x0;
        r.width = gw;
        Box_SetRect(node, &r);
        p->box.width = need;
        pr.width = clamp32((int64_t)pin.left + pin.right + need);
        Box_SetRect(parent, &pr);
        return 1;
    }
    int32_t px, py;
    block_offset(view, parent, &px, &py);
    int32_t bx = clamp32((int64_t)x0 + px), by = clamp32((int64_t)r.y + py);
    // The parent is placed: its content width is its border box less its insets.
    int64_t content = std::max<int64_t>((int64_t)pr.width - pin.left - pin.right, 0);
    int32_t left, right;
    // A table too wide for the room beside the floats at its top goes
    // down to where it fits, below them at last.
    int32_t top = FloatBands_Fit(view, Layout_BlockFlowOf(view, node), by, 1, bx,
                                 clamp32(bx + content), gw, &left, &right);
    int32_t change = clamp32((int64_t)top - by);
    if (change > 0) {
        box->flags |= ELEMENT_CLEARANCE;
        r.y = clamp32((int64_t)r.y + change);
    }
    int64_t room = (int64_t)right - left;
    LayoutTableBox *g = (LayoutTableBox *)last;
    if (g->table.align == CSS_KW_CENTER && need < room)
        left = clamp32(left + (room - ml - mr - gw) / 2);
    else if (g->table.align == CSS_KW_RIGHT && need < room)
        left = clamp32((int64_t)right - ml - mr - gw);
    r.x = clamp32((int64_t)left - px);
    r.width = gw;
    Box_SetRect(node, &r);
    return change > 0 ? Layout_PropagateChange(view, node, change, 0, -1, 0, 0, -1) : 1;
}

int Block_PlaceLineContainer(LayoutView *view, LayoutLineContainer *container)
{
    LayoutNode *node = &container->node;
    LayoutNode *parent = Box_Parent(view, node);
    BoxInsets in = insets_of(view, parent);
    BoxRect pr;
    Box_GetRect(parent, &pr);
    container->x = in.left;
    container->width = is_element(parent) && (((LayoutElementBox *)parent)->flags & ELEMENT_SHRINK_TO_FIT)
                           ? -1
                           : clamp32((int64_t)pr.width - in.left - in.right);
    int32_t bottom;
    container->y = previous_bottom(view, node, &bottom) ? bottom : in.top;
    container->height = 0;
    return Block_CollapseMargins(view, node, COLLAPSE_PLACE_TOP);
}

void Layout_InitContentEdges(LayoutView *view, LayoutElementBox *box)
{
    BoxInsets in;
    Box_Insets(view, box, &in);
    const BlockGeometry *g = Box_Geometry(view, box);
    BoxRect r;
    r.x = box->box.margins[SIDE_LEFT];
    r.y = box->box.margins[SIDE_TOP];
    r.width = clamp32((int64_t)in.left + in.right + std::max(box->box.width, 0));
    r.height = clamp32((int64_t)in.top + in.bottom + std::max(g->height, 0));
    Box_SetRect(&box->node, &r);
}
