// size_propagation.cpp: height changes and overflow extents carried up to
// the block flow, table overflow, and overflow after outline-only style
// changes.
#include <algorithm>

#include "engine/core/page_modules.h"
#include "engine/layout/block_flow.h"
#include "engine/layout/entry_extents.h"
#include "engine/layout/held_sizes.h"
#include "engine/layout/layout_geometry.h"
#include "engine/style/style_list.h"

namespace {

constexpr int32_t NO_RIGHT = -1, NO_BOTTOM = -1, NO_LEFT = 0, NO_TOP = 0;

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }
int32_t at_least0(int64_t v) { return v < 0 ? 0 : clamp32(v); }

LayoutElementBox *as_element(LayoutNode *n) { return n && Box_Kind(n) == BOX_KIND_ELEMENT ? (LayoutElementBox *)n : nullptr; }

bool any_changed(const OverflowChange &c)
{
    for (int s = 0; s < OVERFLOW_SIDES; s++)
        if (c.old[s] != -1 || c.shrink[s])
            return true;
    return false;
}

OverflowChange fresh_change()
{
    OverflowChange c;
    for (int s = 0; s < OVERFLOW_SIDES; s++)
        c.old[s] = -1, c.shrink[s] = 0;
    return c;
}

// A line container's four sides from the extents of its lines.
int line_overflow(LayoutView *view, LayoutLineContainer *c, int32_t left, int32_t right, int32_t top,
                  int32_t bottom)
{
    OverflowChange change = fresh_change();
    return Box_SetLineOverflow(view, c, OVERFLOW_RIGHT, at_least0((int64_t)right - c->x - c->width), &change) &&
           Box_SetLineOverflow(view, c, OVERFLOW_LEFT, at_least0((int64_t)c->x - left), &change) &&
           Box_SetLineOverflow(view, c, OVERFLOW_BOTTOM, at_least0((int64_t)bottom - c->y - c->height), &change) &&
           Box_SetLineOverflow(view, c, OVERFLOW_TOP, at_least0((int64_t)c->y - top), &change);
}

// Extents on their way up, in the coordinates of the box being visited.
struct Extents {
    int32_t left, right, top, bottom;   // NO_* when not given
    int32_t margin_right;
    bool not_carried;                   // the child they come from keeps its content's overflow
    LayoutElementBox *child;            // that child when it is an element box
};

// A child marked not-carried passes its own rectangle and outline only.
void own_outline_only(LayoutView *view, Extents *e)
{
    if (!e->not_carried || !e->child)
        return;
    const LayoutElementBox *c = e->child;
    int32_t o = Box_OutlineExtent(view, c);
    if (e->left != NO_LEFT)
        e->left = clamp32((int64_t)c->box.x - o);
    if (e->right != NO_RIGHT)
        e->right = clamp32((int64_t)c->box.x + c->box.extent_width + o);
    if (e->top != NO_TOP)
        e->top = clamp32((int64_t)c->box.y - o);
    if (e->bottom != NO_BOTTOM)
        e->bottom = clamp32((int64_t)c->box.y + c->box.extent_height + o);
}

// One far side (right or bottom) of ancestor a: the value handed up.
int far_side(LayoutView *view, LayoutElementBox *a, int side, int32_t extent, bool clips, int32_t o,
             int32_t position, int32_t size, OverflowChange *change, int32_t *up)
{
    if (extent <= 0)
        return 1;
    if (clips) {
        *up = o > 0 ? clamp32((int64_t)position + size + o) : -1;
        return Box_SetOverflow(view, a, side, o, change);
    }
    int64_t r = extent;
    if (r < (int64_t)size + o)
        r = (int64_t)size + o;
    *up = clamp32(r + position);
    return Box_SetOverflow(view, a, side, at_least0(r - size), change);
}

// One near side (left or top) of ancestor a.
int near_side(LayoutView *view, LayoutElementBox *a, int side, int32_t extent, bool clips, int32_t o,
              int32_t position, OverflowChange *change, int32_t *up)
{
    if (extent >= 0)
        return 1;
    if (clips) {
        *up = o > 0 ? clamp32((int64_t)position - o) : 0;
        return Box_SetOverflow(view, a, side, o, change);
    }
    int64_t l = extent;
    if (l > -(int64_t)o)
        l = -(int64_t)o;
    *up = clamp32(l + position);
    return Box_SetOverflow(view, a, side, at_least0(-l), change);
}

// Steps 2 to 6 of carrying extents through element box a: its overflow
// record learns them, *e becomes what a hands to its parent.
int carry_through(LayoutView *view, LayoutElementBox *a, Extents *e, LayoutNode *from)
{
    Box_NoteChildReach(a, from);
    EntryExtents_BlockChanged(view, &a->node);
    own_outline_only(view, e);
    int32_t o = Box_OutlineExtent(view, a);
    bool clips = Element_Clips(a);
    OverflowChange change = fresh_change();
    if (e->right > 0 && (a->flags & ELEMENT_SHRINK_TO_FIT)) {
        BoxRect r;
        if (Box_GetRect(from, &r)) {
            BoxInsets in;
            Box_Insets(view, a, &in);
            int64_t want = (int64_t)r.x + r.width + in.right + e->margin_right;
            if (want > a->box.extent_width)
                a->box.extent_width = clamp32(want);
        }
    }
    int32_t right = NO_RIGHT, left = NO_LEFT, bottom = NO_BOTTOM, top = NO_TOP;
    if (!far_side(view, a, OVERFLOW_RIGHT, e->right, clips, o, a->box.x, a->box.extent_width, &change, &right) ||
        !near_side(view, a, OVERFLOW_LEFT, e->left, clips, o, a->box.x, &change, &left) ||
        !far_side(view, a, OVERFLOW_BOTTOM, e->bottom, clips, o, a->box.y, a->box.extent_height, &change, &bottom) ||
        !near_side(view, a, OVERFLOW_TOP, e->top, clips, o, a->box.y, &change, &top))
        return 0;
    *e = Extents{left, right, top, bottom, a->box.margins[SIDE_RIGHT], (a->flags & ELEMENT_NOT_CARRIED) != 0, a};
    if (any_changed(change) && !Box_RecomputeOverflow(view, a, &change))
        return 0;
    return 1;
}

// Clamps an element box's height to its min-height and max-height.
void clamp_own_height(LayoutView *view, LayoutElementBox *box)
{
    const BlockGeometry *g = Box_Geometry(view, box);
    BoxInsets in;
    Box_Insets(view, box, &in);
    int64_t vertical = (int64_t)in.top + in.bottom;
    int64_t h = box->box.extent_height;
    if (g->max_height != COMPUTED_NONE && h > g->max_height + vertical)
        h = g->max_height + vertical;
    if (h < g->min_height + vertical)
        h = g->min_height + vertical;
    box->box.extent_height = clamp32(h);
}

int64_t children_bottom_after(LayoutView *view, LayoutElementBox *a, LayoutNode *from);

// The new height of auto-height a after a child's height changed; the change.
int32_t follow_children(LayoutView *view, LayoutElementBox *a, LayoutNode *child)
{
    const BlockGeometry *g = Box_Geometry(view, a);
    BoxInsets in;
    Box_Insets(view, a, &in);
    int64_t b = children_bottom_after(view, a, child);
    if (g->max_height != COMPUTED_NONE && b > (int64_t)g->max_height + in.top)
        b = (int64_t)g->max_height + in.top;
    if (b < (int64_t)g->min_height + in.top)
        b = (int64_t)g->min_height + in.top;
    int32_t height = clamp32(b + in.bottom);
    int32_t change = clamp32((int64_t)height - a->box.extent_height);
    a->box.extent_height = height;
    return change;
}

// Table boxes take the continuation of a walk that reaches a cell's or
// caption's flow: the table box, or null.
LayoutTableBox *table_of_flow(LayoutView *view, LayoutBlockFlow *flow)
{
    uint32_t mode = flow->mode & FLOW_MODE_LOW;
    if (mode != (FLOW_CELL & FLOW_MODE_LOW) && mode != (FLOW_CAPTION & FLOW_MODE_LOW))
        return nullptr;
    for (LayoutNode *n = Box_Parent(view, flow); n; n = Box_Parent(view, n)) {
        if (Box_Kind(n) == BOX_KIND_TABLE)
            return (LayoutTableBox *)n;
        if (Box_Kind(n) == BOX_KIND_BLOCK_FLOW || Box_Kind(n) == BOX_KIND_ELEMENT)
            return nullptr;
    }
    return nullptr;
}

// A box's rectangle widened by its overflow, in its parent's coordinates.
Extents widened(LayoutView *view, LayoutNode *box)
{
    BoxRect r;
    Box_GetRect(box, &r);
    int32_t o[OVERFLOW_SIDES] = {0, 0, 0, 0};
    if (LayoutElementBox *e = as_element(box))
        Box_Overflow(e->overflow, o);
    else if (Box_Kind(box) == BOX_KIND_TABLE)
        Box_Overflow(((LayoutTableBox *)box)->overflow, o);
    (void)view;
    return Extents{clamp32((int64_t)r.x - o[OVERFLOW_LEFT]), clamp32((int64_t)r.x + r.width + o[OVERFLOW_RIGHT]),
                   clamp32((int64_t)r.y - o[OVERFLOW_TOP]), clamp32((int64_t)r.y + r.height + o[OVERFLOW_BOTTOM]), 0,
                   false, nullptr};
}

// The outline extent of a cell's or caption's decoration.
int32_t part_outline(LayoutView *view, LayoutNode *part, LayoutElementBox *content)
{
    if (Box_Kind(part) == BOX_KIND_CAPTION)
        return Outline_Extent(&((LayoutCaptionBox *)part)->caption.outline);
    if (!content)
        return 0;
    const ComputedRecord *d = ComputedRecord_Get(&Layout_Tree(view)->style,
                                                 content->box.records[COMPUTED_CELL_DECORATION],
                                                 COMPUTED_CELL_DECORATION);
    return Outline_Extent(&d->cell_decoration.outline);
}

}  // namespace

// ---- Carrying a change upward

namespace {

// What an element box shows its parent: its rectangle and overflow.
struct Reach {
    int32_t x, y, width, height;
    int32_t overflow[OVERFLOW_SIDES];
};

Reach reach_of(const LayoutElementBox *a)
{
    Reach r{a->box.x, a->box.y, a->box.extent_width, a->box.extent_height, {}};
    Box_Overflow(a->overflow, r.overflow);
    return r;
}

bool same_reach(const Reach &a, const Reach &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           std::equal(a.overflow, a.overflow + OVERFLOW_SIDES, b.overflow);
}

}  // namespace

namespace {

// The running layout walk's number (0 between walks) and the numbers
// handed out so far. Walks run one at a time, a table's inside another.
intptr_t running_walk = 0, walks_started = 0;

// Whether a is an element the running walk is inside: what reaches it
// from below stops there until the walk leaves it.
bool holds_back(const LayoutElementBox *a)
{
    return running_walk != 0 && (a->layout[ELEMENT_WORD_OPEN_WALK] >> 1) == running_walk;
}

// Steps 2 to 6 for every element box above `from`, with *e the extents
// `from` hands up and change its height change, until the block flow or
// an ancestor that hands up nothing new, or one that holds it back.
int carry_up(LayoutView *view, LayoutNode *from, Extents e, int32_t change)
{
    for (LayoutNode *n = Box_Parent(view, from); n; from = n, n = Box_Parent(view, n)) {
        LayoutElementBox *a = as_element(n);
        if (!a)
            return 1;   // the block flow (or a box outside any element) ends the walk
        const Reach before = reach_of(a);
        if (Box_Geometry(view, a)->height != -1) {
            change = 0;
        } else if (change != 0) {
            change = follow_children(view, a, from);
            if (change != 0 && !Layout_AdjustBottomOverflow(view, a, change))
                return 0;
        }
        if (!carry_through(view, a, &e, from))
            return 0;
        // An ancestor that reaches as far as it did before hands its
        // parent nothing new: what is above it already holds its reach.
        // A change deep in a deep page stops where it stops mattering.
        if (change == 0 && same_reach(before, reach_of(a)))
            return 1;
        // An element the walk is still inside grows again with each line
        // laid out below it: its parent learns its size when it is left.
        if (holds_back(a)) {
            a->layout[ELEMENT_WORD_OPEN_WALK] |= ELEMENT_HELD_BACK;
            return 1;
        }
    }
    return 1;
}

// Hands on what box held back: its parent is sized again from it and
// learns its whole reach.
int hand_on(LayoutView *view, LayoutElementBox *box)
{
    box->layout[ELEMENT_WORD_OPEN_WALK] &= ~(intptr_t)ELEMENT_HELD_BACK;
    Extents e = widened(view, &box->node);
    e.margin_right = box->box.margins[SIDE_RIGHT];
    e.not_carried = (box->flags & ELEMENT_NOT_CARRIED) != 0;
    e.child = box;
    // Any change makes an automatic-height parent measure its children again.
    return carry_up(view, &box->node, e, 1);
}

}  // namespace

int Layout_PropagateChange(LayoutView *view, LayoutNode *box, int32_t height_change, int32_t left, int32_t right,
                           int32_t margin_right, int32_t top, int32_t bottom)
{
    if (!box)
        return 1;
    Extents e{left, right, top, bottom, margin_right, false, nullptr};
    if (LayoutElementBox *b = as_element(box)) {
        clamp_own_height(view, b);
        e.not_carried = (b->flags & ELEMENT_NOT_CARRIED) != 0;
        e.child = b;
    } else if (Box_Kind(box) == BOX_KIND_LINE_CONTAINER) {
        if (!line_overflow(view, (LayoutLineContainer *)box, left, right, top, bottom))
            return 0;
    }
    return carry_up(view, box, e, height_change);
}

intptr_t Layout_WalkStarts()
{
    intptr_t outer = running_walk;
    running_walk = ++walks_started;
    return outer;
}

void Layout_WalkEnters(LayoutView *view, LayoutElementBox *box)
{
    // Found before the stamp, so that the box does not answer for itself.
    LayoutBlockFlow *flow = Layout_BlockFlowOf(view, &box->node);
    box->walk_flow = flow ? &flow->node : nullptr;
    box->layout[ELEMENT_WORD_OPEN_WALK] = running_walk << 1;
}

namespace {

// Marks the elements from `from` up to (not including) `to` as entered by
// the running walk, with flow as the block flow above each; stops after
// root (*reached then).
void resume_stretch(LayoutView *view, LayoutNode *from, LayoutNode *to, LayoutNode *flow, LayoutNode *root,
                    bool *reached)
{
    for (LayoutNode *m = from; m && m != to && !*reached; m = Box_Parent(view, m)) {
        if (LayoutElementBox *e = as_element(m)) {
            // What an element still holds back (for a walk this one runs
            // inside) it hands on when this walk leaves it or stops.
            intptr_t &word = e->layout[ELEMENT_WORD_OPEN_WALK];
            e->walk_flow = flow;
            word = (running_walk << 1) | (word & ELEMENT_HELD_BACK);
        }
        *reached = m == root;
    }
}

}  // namespace

void Layout_WalkResumes(LayoutView *view, LayoutNode *node, LayoutNode *root)
{
    if (!running_walk || !node || !root)
        return;
    LayoutNode *n = node;
    while (n && n != root)
        n = Box_Parent(view, n);
    if (!n)
        return;
    // Each stretch of elements below a block flow takes that flow; the
    // climb goes past root only to find the flow of the stretch below it.
    bool reached = false;
    LayoutNode *stretch = node;
    for (n = node; n && !reached; n = Box_Parent(view, n)) {
        if (Box_Kind(n) != BOX_KIND_BLOCK_FLOW)
            continue;
        resume_stretch(view, stretch, n, n, root, &reached);
        reached = reached || n == root;
        stretch = Box_Parent(view, n);
    }
    if (!reached)
        resume_stretch(view, stretch, nullptr, nullptr, root, &reached);
}

bool Layout_WalkFlow(const LayoutElementBox *box, LayoutBlockFlow **flow)
{
    if (!holds_back(box))
        return false;
    *flow = (LayoutBlockFlow *)box->walk_flow;
    return true;
}

int Layout_WalkLeaves(LayoutView *view, LayoutElementBox *box)
{
    bool held = (box->layout[ELEMENT_WORD_OPEN_WALK] & ELEMENT_HELD_BACK) != 0;
    box->layout[ELEMENT_WORD_OPEN_WALK] = 0;
    return !held || hand_on(view, box);
}

int Layout_WalkEnds(LayoutView *view, LayoutNode *node, LayoutNode *root, intptr_t outer)
{
    // Nothing is held back from here on: each element hands on in full.
    running_walk = 0;
    int ok = 1;
    for (LayoutNode *n = node; n && ok; n = n == root ? nullptr : Box_Parent(view, n)) {
        LayoutElementBox *a = as_element(n);
        if (a && (a->layout[ELEMENT_WORD_OPEN_WALK] & ELEMENT_HELD_BACK))
            ok = hand_on(view, a);
    }
    running_walk = outer;
    return ok;
}

namespace {

// The bottom a child of box gives (false: none).
bool child_bottom(LayoutView *view, LayoutNode *box, LayoutNode *c, int64_t *out)
{
    switch (Box_Kind(c)) {
    case BOX_KIND_ELEMENT: {
        auto *e = (LayoutElementBox *)c;
        if (e->box.extent_height < 1 && !(e->flags & ELEMENT_CLEARANCE))
            return false;
        *out = (int64_t)e->box.y + e->box.extent_height;
        return true;
    }
    case BOX_KIND_TABLE: {
        BoxRect r;
        Box_GetRect(c, &r);
        *out = r.height;
        return true;
    }
    case BOX_KIND_LINE_CONTAINER: {
        auto *l = (LayoutLineContainer *)c;
        if (l->height < 1)
            return false;
        *out = (int64_t)l->y + l->height;
        return true;
    }
    case BOX_KIND_MARQUEE:
    case BOX_KIND_SCROLL: {
        LayoutNode *flow = Box_FirstChild(view, c);
        LayoutElementBox *inner = flow ? as_element(Box_FirstChild(view, flow)) : nullptr;
        if (!inner)
            return false;
        // The inner box starts below the outer box's top border and holds
        // its bottom padding, which the outer box's insets add again.
        int64_t shift = 0;
        if (LayoutElementBox *parent = as_element(box))
            shift = -(int64_t)Box_Geometry(view, parent)->paddings[SIDE_BOTTOM];
        *out = (int64_t)inner->box.y + inner->box.extent_height + shift;
        return true;
    }
    default:
        return false;
    }
}

bool first_positive_rule(LayoutView *view)
{
    const LayoutSettings *settings = Layout_Tree(view)->settings;
    return settings && (settings->words[LS_FLAGS] & 16) != 0;
}

// The largest bottom among box's children, and the child that gives it.
int64_t scan_children(LayoutView *view, LayoutNode *box, LayoutNode **deepest)
{
    const bool first_positive = first_positive_rule(view);
    int64_t best = 0;
    *deepest = nullptr;
    for (LayoutNode *c = Box_LastChild(view, box); c; c = Box_Prev(view, c)) {
        if (Box_Kind(c) == BOX_KIND_POSITIONED_LINK)
            break;
        int64_t b;
        if (!child_bottom(view, box, c, &b))
            continue;
        if (b > best)
            best = b, *deepest = c;
        if (first_positive && b > 0) {
            LayoutNode *first = Box_FirstChild(view, box);
            while (first && Box_Kind(first) == BOX_KIND_POSITIONED_LINK)
                first = Box_Next(view, first);
            if (first && child_bottom(view, box, first, &b) && b > best)
                best = b, *deepest = first;
            break;
        }
    }
    return best;
}

// Layout_ChildrenBottom of an element box after a change that came from its
// child `from`, kept incrementally: the element's words hold the largest
// bottom of the last scan and the child that gave it. While the change
// comes from another child, the others are as they were, so the kept bottom
// and the changed child's bottom decide; so do they when the deepest child
// itself went down or stayed. Only a deepest child that moved up or shrank
// scans again.
int64_t children_bottom_after(LayoutView *view, LayoutElementBox *a, LayoutNode *from)
{
    intptr_t *w = a->layout;
    if (w[ELEMENT_WORD_BOTTOM_KNOWN] && from && !first_positive_rule(view) && Box_Parent(view, from) == &a->node) {
        int64_t b;
        bool gives = child_bottom(view, &a->node, from, &b);
        if ((LayoutNode *)w[ELEMENT_WORD_DEEPEST_CHILD] != from) {
            if (gives && b > w[ELEMENT_WORD_CHILDREN_BOTTOM]) {
                w[ELEMENT_WORD_CHILDREN_BOTTOM] = (intptr_t)b;
                w[ELEMENT_WORD_DEEPEST_CHILD] = (intptr_t)from;
            }
            return w[ELEMENT_WORD_CHILDREN_BOTTOM];
        }
        if (gives && b >= w[ELEMENT_WORD_CHILDREN_BOTTOM]) {
            w[ELEMENT_WORD_CHILDREN_BOTTOM] = (intptr_t)b;
            return b;
        }
    }
    LayoutNode *deepest;
    int64_t best = scan_children(view, &a->node, &deepest);
    w[ELEMENT_WORD_CHILDREN_BOTTOM] = (intptr_t)best;
    w[ELEMENT_WORD_DEEPEST_CHILD] = (intptr_t)deepest;
    w[ELEMENT_WORD_BOTTOM_KNOWN] = 1;
    return best;
}

}  // namespace

int32_t Layout_ChildrenBottom(LayoutView *view, LayoutNode *box, LayoutNode *child)
{
    (void)child;
    LayoutNode *deepest;
    return clamp32(scan_children(view, box, &deepest));
}

void Layout_ForgetChildrenBottom(LayoutElementBox *box)
{
    box->layout[ELEMENT_WORD_BOTTOM_KNOWN] = 0;
    Box_ForgetChildReach(box);
}

int Layout_AdjustBottomOverflow(LayoutView *view, LayoutElementBox *box, int32_t change)
{
    OverflowChange c = fresh_change();
    int32_t o[OVERFLOW_SIDES];
    Box_Overflow(box->overflow, o);
    int32_t old = o[OVERFLOW_BOTTOM];
    int32_t moved = at_least0((int64_t)old - change);
    if (Element_Clips(box))
        return Box_SetOverflow(view, box, OVERFLOW_BOTTOM, Box_OutlineExtent(view, box), &c);
    if (change > 0) {
        if (!Box_SetOverflow(view, box, OVERFLOW_BOTTOM, moved, &c))
            return 0;
        return !any_changed(c) || Box_RecomputeOverflow(view, box, &c);
    }
    if (change < 0 && old == 0) {
        OverflowChange request = fresh_change();
        request.old[OVERFLOW_BOTTOM] = moved;
        request.shrink[OVERFLOW_BOTTOM] = 1;
        return Box_RecomputeOverflow(view, box, &request);
    }
    return Box_SetOverflow(view, box, OVERFLOW_BOTTOM, moved, &c);
}

// ---- Tables

int Layout_TableOverflow(LayoutView *view, LayoutTableBox *table)
{
    // A cell's content changed how far it paints: the rows' reaches no longer hold.
    table->flags &= ~TABLE_ROW_REACHES;
    LayoutNode *g = &table->node;
    int64_t left = 0, right = 0, top = 0, bottom = 0;
    bool any = false;
    auto take = [&](int64_t l, int64_t r, int64_t t, int64_t b) {
        if (!any || l < left)
            left = l;
        if (!any || r > right)
            right = r;
        if (!any || t < top)
            top = t;
        if (!any || b > bottom)
            bottom = b;
        any = true;
    };
    for (LayoutNode *n = Box_FirstChild(view, g); n;) {
        uint32_t kind = Box_Kind(n);
        bool part = kind == BOX_KIND_CAPTION || kind == BOX_KIND_CELL;
        if (part) {
            BoxRect p;
            Box_GetRect(n, &p);
            LayoutNode *flow = Box_FirstChild(view, n);
            LayoutElementBox *content = flow ? as_element(Box_FirstChild(view, flow)) : nullptr;
            if (content) {
                BoxRect f;
                Box_GetRect(flow, &f);
                int32_t o[OVERFLOW_SIDES];
                Box_Overflow(content->overflow, o);
                int64_t x = (int64_t)p.x + f.x + content->box.x, y = (int64_t)p.y + f.y + content->box.y;
                take(x - o[OVERFLOW_LEFT], x + content->box.extent_width + o[OVERFLOW_RIGHT], y - o[OVERFLOW_TOP],
                     y + content->box.extent_height + o[OVERFLOW_BOTTOM]);
            }
            int32_t oc = part_outline(view, n, content);
            take((int64_t)p.x - oc, (int64_t)p.x + p.width + oc, (int64_t)p.y - oc, (int64_t)p.y + p.height + oc);
        }
        // Cells and captions hold flows of their own: do not walk into them.
        LayoutNode *next = part ? nullptr : Box_FirstChild(view, n);
        for (LayoutNode *up = n; !next && up && up != g; up = Box_Parent(view, up))
            next = Box_Next(view, up);
        n = next;
    }
    BoxRect r;
    Box_GetRect(g, &r);
    if (any) {
        left += r.x, right += r.x, top += r.y, bottom += r.y;
        if (left < 0 || top < 0 || right > r.width || bottom > r.height) {
            if (!table->overflow) {
                table->overflow = (OverflowRecord *)NodeHeap_NewNode(Layout_Heap(view), sizeof(OverflowRecord));
                if (!table->overflow)
                    return 0;
            }
            table->overflow->right = at_least0(right - r.width);
            table->overflow->left = at_least0(-left);
            table->overflow->bottom = at_least0(bottom - r.height);
            table->overflow->top = at_least0(-top);
        }
    }
    int32_t o = Outline_Extent(&table->table.outline);
    if (o > 0) {
        if (!table->overflow) {
            table->overflow = (OverflowRecord *)NodeHeap_NewNode(Layout_Heap(view), sizeof(OverflowRecord));
            if (!table->overflow)
                return 0;
        }
        for (int32_t *side : {&table->overflow->right, &table->overflow->left, &table->overflow->bottom,
                              &table->overflow->top})
            if (*side < o)
                *side = o;
    }
    return 1;
}

// ---- Carrying overflow only

int Layout_PropagateOverflow(LayoutView *view, LayoutNode *box, int32_t left, int32_t right, int32_t top,
                             int32_t bottom)
{
    if (!box)
        return 1;
    Extents e{left, right, top, bottom, 0, false, nullptr};
    if (LayoutElementBox *b = as_element(box)) {
        e.not_carried = (b->flags & ELEMENT_NOT_CARRIED) != 0;
        e.child = b;
        e.margin_right = b->box.margins[SIDE_RIGHT];
    } else if (Box_Kind(box) == BOX_KIND_LINE_CONTAINER) {
        if (!line_overflow(view, (LayoutLineContainer *)box, left, right, top, bottom))
            return 0;
    }
    LayoutNode *from = box;
    for (LayoutNode *n = Box_Parent(view, box); n;) {
        if (Box_Kind(n) == BOX_KIND_BLOCK_FLOW) {
            LayoutTableBox *table = table_of_flow(view, (LayoutBlockFlow *)n);
            if (!table)
                return 1;
            if (!Layout_TableOverflow(view, table))
                return 0;
            int32_t o[OVERFLOW_SIDES];
            Box_Overflow(table->overflow, o);
            BoxRect r;
            Box_GetRect(&table->node, &r);
            e = Extents{-o[OVERFLOW_LEFT], clamp32((int64_t)r.width + o[OVERFLOW_RIGHT]), -o[OVERFLOW_TOP],
                        clamp32((int64_t)r.height + o[OVERFLOW_BOTTOM]), 0, false, nullptr};
            from = &table->node;
            n = Box_Parent(view, from);
            continue;
        }
        LayoutElementBox *a = as_element(n);
        if (!a)
            return 1;
        if (!carry_through(view, a, &e, from))
            return 0;
        from = n;
        n = Box_Parent(view, n);
    }
    return 1;
}

// ---- After a style change

int Layout_OutlineInherited(LayoutView *view, RecordNode *record)
{
    if (!record)
        return 0;
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.declared, Layout_Tree(view)->style.style.store);
    for (int32_t id : {STYLE_ID_OUTLINE_STYLE, STYLE_ID_OUTLINE_WIDTH})
        if (const StyleEntry *entry = Style_FindFinal(&reader, id))
            if (entry->keyword == CSS_KW_INHERIT)
                return 1;
    return 0;
}

void Layout_ChildrenChanged(LayoutView *view, RecordNode *record, int *relayout)
{
    if (!record)
        return;
    for (LayoutNode *c = Box_FirstChild(view, record); c; c = Box_Next(view, c))
        if (Box_Kind(c) == BOX_KIND_RECORD && Layout_OutlineInherited(view, (RecordNode *)c)) {
            *relayout = 1;
            return;
        }
}

int Layout_RecomputeBoxSize(LayoutView *view, RecordNode *record, int *relayout)
{
    *relayout = 0;
    LayoutNode *p = record ? Box_NodeOf(record->record.box) : nullptr;
    if (!p)
        return 1;
    if (Box_Kind(p) == BOX_KIND_INLINE) {
        // The painted rectangles of line items are line layout's: until
        // they can be revisited in place, the lines are laid out again.
        *relayout = 1;
        return 1;
    }
    LayoutElementBox *box = as_element(p);
    if (!box)
        return 1;
    Layout_ChildrenChanged(view, record, relayout);
    if (*relayout)
        return 1;
    uint32_t code = box->box.construction;
    if (code == CONSTRUCT_TABLE) {
        LayoutNode *last = Box_LastChild(view, box);
        if (!last || Box_Kind(last) != BOX_KIND_TABLE)
            return 1;
        auto *table = (LayoutTableBox *)last;
        int32_t o = Outline_Extent(&table->table.outline);
        int32_t sides[OVERFLOW_SIDES];
        Box_Overflow(table->overflow, sides);
        bool within = true;
        for (int32_t s : sides)
            within = within && s <= o;
        if (within) {
            if (table->overflow || o > 0) {
                if (!table->overflow)
                    table->overflow = (OverflowRecord *)NodeHeap_NewNode(Layout_Heap(view), sizeof(OverflowRecord));
                if (!table->overflow)
                    return 0;
                table->overflow->right = table->overflow->left = table->overflow->bottom = table->overflow->top = o;
            }
        } else if (!Layout_TableOverflow(view, table)) {
            return 0;
        }
        Box_Overflow(table->overflow, sides);
        OverflowChange change = fresh_change();
        for (int s = 0; s < OVERFLOW_SIDES; s++)
            if (!Box_SetOverflow(view, box, s, sides[s], &change))
                return 0;
        Extents e = widened(view, p);
        return Layout_PropagateOverflow(view, p, e.left, e.right, e.top, e.bottom);
    }
    if (code == CONSTRUCT_CAPTION || code == CONSTRUCT_CELL) {
        Extents e = widened(view, p);
        return Layout_PropagateOverflow(view, p, e.left, e.right, e.top, e.bottom);
    }
    LayoutElementBox *target = box;
    bool inner = code == CONSTRUCT_WRAPPER || code == CONSTRUCT_WRAPPER_2;
    if (inner) {
        LayoutNode *up = p;
        for (int i = 0; i < 3 && up; i++)
            up = Box_Parent(view, up);
        target = as_element(up);
        if (!target)
            return 1;
    }
    int32_t o = Box_OutlineExtent(view, target);
    Box_ForgetChildReach(target);   // a style change: nothing below was noted
    OverflowChange change = fresh_change();
    for (int s = 0; s < OVERFLOW_SIDES; s++)
        if (!Box_SetOverflow(view, target, s, o, &change))
            return 0;
    if (!inner && any_changed(change) && !Box_RecomputeOverflow(view, target, &change))
        return 0;
    Extents e = widened(view, &target->node);
    return Layout_PropagateOverflow(view, &target->node, e.left, e.right, e.top, e.bottom);
}
