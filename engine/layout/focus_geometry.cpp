// focus_geometry.cpp: where an element's boxes are, as the focus code and
// the input road ask: the union of an element's laid-out boxes with its
// anchor point and content bits (Layout_FindElementBoxRect), and the box
// under a point (Layout_FocusRect, painting's paint-order search).
//
// Positions are summed in 64 bits and clamped; a run or item whose y is
// BOX_NOT_PLACED ends a rectangle query with -2, which the focus code
// takes as "wait for the next layout".
#include <cstring>

#include "engine/base/check.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/line_breaker.h"

namespace {

constexpr int32_t NOT_READY = -2;

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

uint32_t kind_of(const LayoutNode *n) { return n ? Box_Kind(n) : UINT32_MAX; }

// A rectangle ending at or before 0 on either axis adds nothing (skip-empty).
bool ends_before_origin(const int32_t r[4])
{
    return (int64_t)r[0] + r[2] < 1 || (int64_t)r[1] + r[3] < 1;
}

void note_anchor(BoxRectAccumulator *acc, int32_t x, int32_t y)
{
    if (acc->anchor_x == BOXRECT_NO_ANCHOR_X)
        acc->anchor_x = x;
    if (y < acc->anchor_y)
        acc->anchor_y = y;
}

// Moves a rectangle from the coordinates box is placed in into document
// coordinates; the position flags of the walk.
uint32_t to_document(LayoutView *view, LayoutNode *box, int32_t r[4])
{
    return Layout_BoxDocumentPosition(view, box, &r[0], &r[1]);
}

void add_rect(BoxRectAccumulator *acc, int32_t r[4], uint32_t position_flags)
{
    if (position_flags & POSITION_FIXED)
        acc->flags |= BOXRECT_FIXED;
    if (ends_before_origin(r))
        return;
    BoxRect_Unite(acc->bounds, r);
}

// ---- one box of each kind

void add_block(LayoutView *view, LayoutElementBox *e, BoxRectAccumulator *acc)
{
    int32_t r[4] = {0, 0, e->box.extent_width, e->box.extent_height};
    uint32_t flags = to_document(view, &e->node, r);
    if (flags & POSITION_FIXED)
        acc->flags |= BOXRECT_FIXED;
    if (r[2] > 0 && r[3] > 0 && !ends_before_origin(r)) {
        BoxRect_Unite(acc->bounds, r);
        note_anchor(acc, r[0], clamp32((int64_t)r[1] + r[3]));
    }
}

// The runs of a text box: -2 when one is not laid out.
int32_t add_text(LayoutView *view, LayoutTextBox *text, BoxRectAccumulator *acc)
{
    int32_t united[4] = {0, 0, 0, 0};
    int32_t first_x = 0;
    bool any = false;
    LayoutNode *container = nullptr;
    for (LayoutNode *n = Box_FirstChild(view, text); n; n = Box_Next(view, n)) {
        if (kind_of(n) != BOX_KIND_TEXT_RUN)
            continue;
        auto *run = (LayoutTextRun *)n;
        if (run->length < 1)
            continue;
        if (run->y == BOX_NOT_PLACED)
            return NOT_READY;
        int32_t r[4] = {TextRun_X(run), run->y, (int32_t)TextRun_Width(run), (int32_t)TextRun_Height(run)};
        if (r[2] <= 0 || r[3] <= 0)
            continue;
        if (!any)
            first_x = r[0];
        any = true;
        container = n;
        BoxRect_Unite(united, r);
    }
    if (!any)
        return 0;
    int32_t dx = 0, dy = 0;
    Layout_SumScrollOffsets(view, text->inline_box, &dx, &dy);
    // Runs sit in their line container's coordinates: the walk from a run
    // adds the container and everything above it.
    int32_t origin[4] = {dx, dy, 0, 0};
    uint32_t flags = to_document(view, container, origin);
    int32_t r[4] = {clamp32((int64_t)united[0] + origin[0]), clamp32((int64_t)united[1] + origin[1]), united[2],
                    united[3]};
    add_rect(acc, r, flags);
    if (ends_before_origin(r))
        return 0;
    const InlineFormat *format = InlineLayout_Format(view, text->inline_box);
    note_anchor(acc, clamp32((int64_t)first_x + origin[0]), clamp32((int64_t)r[1] + format->ascent));
    return 0;
}

// An atomic item (image, control, plug-in, child frame): its box less the
// inline box's margins.
int32_t add_item(LayoutView *view, LayoutInlineItem *item, BoxRectAccumulator *acc)
{
    switch (Box_Kind(item)) {
    case BOX_KIND_REPLACED: acc->flags |= BOXRECT_IMAGE; break;
    case BOX_KIND_CONTROL: acc->flags |= BOXRECT_CONTROL; break;
    case BOX_KIND_PLUGIN: acc->flags |= BOXRECT_PLUGIN; break;
    default: acc->flags |= BOXRECT_OBJECT; break;
    }
    int32_t y = InlineItem_Y(&item->node);
    if (y == BOX_NOT_PLACED)
        return NOT_READY;
    int32_t w = InlineItem_Width(&item->node), h = InlineItem_Height(&item->node);
    if (w <= 0 || h <= 0)
        return 0;
    const InlineFormat *format = InlineLayout_Format(view, item->inline_box);
    int64_t x0 = (int64_t)InlineItem_X(&item->node) + format->margins[SIDE_LEFT];
    int64_t y0 = (int64_t)y + format->margins[SIDE_TOP];
    int64_t x1 = (int64_t)InlineItem_X(&item->node) + w - format->margins[SIDE_RIGHT];
    int64_t y1 = (int64_t)y + h - format->margins[SIDE_BOTTOM];
    int32_t dx = 0, dy = 0;
    Layout_SumScrollOffsets(view, item->inline_box, &dx, &dy);
    int32_t r[4] = {clamp32(x0 + dx), clamp32(y0 + dy), clamp32(x1 - x0 < 0 ? 0 : x1 - x0),
                    clamp32(y1 - y0 < 0 ? 0 : y1 - y0)};
    uint32_t flags = to_document(view, &item->node, r);
    add_rect(acc, r, flags);
    if (r[2] <= 0 || r[3] <= 0 || ends_before_origin(r))
        return 0;
    note_anchor(acc, r[0], clamp32((int64_t)r[1] + r[3]));
    if (Box_Kind(item) == BOX_KIND_REPLACED) {
        LayoutTree *tree = Layout_Tree(view);
        PageView *pv = view->page_view;
        int64_t ring = pv && pv->registry ? pv->registry->focus_ring_widths[RING_DEFAULT] : 0;
        int64_t inner_w = (int64_t)r[2] - format->borders[SIDE_LEFT] - format->borders[SIDE_RIGHT];
        int64_t inner_h = (int64_t)r[3] - format->borders[SIDE_TOP] - format->borders[SIDE_BOTTOM];
        if (tree && (2 * ring > inner_w || 2 * ring > inner_h))
            acc->flags |= BOXRECT_SMALL_IMAGE;
    }
    return 0;
}

// An inline element from its start marker to its end marker: the part on
// the end marker's line when that is another line, then the start part.
int32_t add_inline_element(LayoutView *view, LayoutInlineItem *start, BoxRectAccumulator *acc)
{
    auto *end = (LayoutInlineItem *)start->end;
    if (start->y == BOX_NOT_PLACED || (end && end->y == BOX_NOT_PLACED))
        return NOT_READY;
    const InlineFormat *format = InlineLayout_Format(view, start->inline_box);
    int32_t dx = 0, dy = 0;
    Layout_SumScrollOffsets(view, start->inline_box, &dx, &dy);
    if (end && end->limit != INT32_MAX) {
        int64_t left = end->limit;
        int64_t right = (int64_t)(int32_t)end->zero + (int32_t)end->words[0] - format->margins[SIDE_RIGHT];
        int32_t r[4] = {clamp32(left + dx), clamp32((int64_t)end->y + dy), clamp32(right - left < 0 ? 0 : right - left),
                        (int32_t)end->words[1]};
        uint32_t flags = to_document(view, &end->node, r);
        add_rect(acc, r, flags);
        if (r[2] > 0 && r[3] > 0 && !ends_before_origin(r))
            note_anchor(acc, r[0], INT32_MAX);
    }
    int64_t left = (int64_t)(int32_t)start->zero + format->margins[SIDE_LEFT];
    int64_t right = start->limit != BOX_NOT_PLACED ? (int64_t)start->limit
                                                  : (int64_t)(int32_t)start->zero + (int32_t)start->words[0];
    int32_t r[4] = {clamp32(left + dx), clamp32((int64_t)start->y + dy), clamp32(right - left < 0 ? 0 : right - left),
                    (int32_t)start->words[1]};
    uint32_t flags = to_document(view, &start->node, r);
    add_rect(acc, r, flags);
    if (!ends_before_origin(r))
        note_anchor(acc, r[0], clamp32((int64_t)r[1] + format->ascent));
    return 0;
}

int32_t accumulate(LayoutView *view, LayoutNode *box, BoxRectAccumulator *acc)
{
    switch (kind_of(box)) {
    case BOX_KIND_ELEMENT:
        add_block(view, (LayoutElementBox *)box, acc);
        return 0;
    case BOX_KIND_TEXT:
        return add_text(view, (LayoutTextBox *)box, acc);
    case BOX_KIND_REPLACED:
    case BOX_KIND_CONTROL:
    case BOX_KIND_PLUGIN:
    case BOX_KIND_CHILD_FRAME:
        return add_item(view, (LayoutInlineItem *)box, acc);
    case BOX_KIND_START_MARKER:
        return add_inline_element(view, (LayoutInlineItem *)box, acc);
    default:
        return 0;
    }
}

// The box that stands for a record in a rectangle query: an element's
// box (three levels up for the inner box of a marquee or scroll box), the in-flow
// item of an inline box, a text record's text box.
LayoutNode *principal_box(LayoutView *view, LayoutNode *record)
{
    if (kind_of(record) == BOX_KIND_TEXT_RECORD)
        return ((TextRecord *)record)->box;
    if (kind_of(record) != BOX_KIND_RECORD)
        return nullptr;
    LayoutRecord *r = &((RecordNode *)record)->record;
    LayoutNode *box = Box_NodeOf(r->box);
    if (kind_of(box) == BOX_KIND_ELEMENT && r->code >= RECORD_CODE_MARQUEE && r->code <= RECORD_CODE_SCROLL) {
        for (int i = 0; i < 3 && box; i++)
            box = Box_Parent(view, box);
        return box;
    }
    if (kind_of(box) == BOX_KIND_INLINE)
        return ((LayoutInlineBox *)box)->item;
    return box;
}

}  // namespace

void BoxRect_Unite(int32_t bounds[4], const int32_t r[4])
{
    if (r[2] <= 0 || r[3] <= 0)
        return;
    if (bounds[2] <= 0 || bounds[3] <= 0) {
        std::memcpy(bounds, r, 4 * sizeof(int32_t));
        return;
    }
    int64_t x0 = bounds[0] < r[0] ? bounds[0] : r[0], y0 = bounds[1] < r[1] ? bounds[1] : r[1];
    int64_t x1 = (int64_t)bounds[0] + bounds[2], y1 = (int64_t)bounds[1] + bounds[3];
    int64_t rx1 = (int64_t)r[0] + r[2], ry1 = (int64_t)r[1] + r[3];
    if (rx1 > x1)
        x1 = rx1;
    if (ry1 > y1)
        y1 = ry1;
    bounds[0] = (int32_t)x0, bounds[1] = (int32_t)y0;
    bounds[2] = clamp32(x1 - x0), bounds[3] = clamp32(y1 - y0);
}

LayoutNode *Layout_NextInSubtree(LayoutView *view, LayoutNode *n, LayoutNode *root, bool skip_children)
{
    if (!skip_children)
        if (LayoutNode *c = Box_FirstChild(view, n))
            return c;
    for (; n && n != root; n = Box_Parent(view, n))
        if (LayoutNode *s = Box_Next(view, n))
            return s;
    return nullptr;
}

int32_t Layout_AccumulateBoxRect(LayoutView *view, LayoutNode *box, BoxRectAccumulator *acc)
{
    return accumulate(view, box, acc);
}

void BoxRect_Begin(BoxRectAccumulator *acc)
{
    acc->flags = 0;
    acc->anchor_x = BOXRECT_NO_ANCHOR_X;
    acc->anchor_y = BOXRECT_NO_ANCHOR_Y;
    std::memset(acc->bounds, 0, sizeof acc->bounds);
}

int32_t Layout_FindElementBoxRect(LayoutView *view, RecordNode *record, int start_at_record, BoxRectAccumulator *acc)
{
    if (!view || !Layout_Tree(view) || !view->root_box || !record)
        return NOT_READY;
    LayoutNode *root = &record->node;
    for (LayoutNode *n = start_at_record ? root : Box_FirstChild(view, root); n;) {
        LayoutNode *box = principal_box(view, n);
        int32_t result = accumulate(view, box, acc);
        if (result != 0)
            return result;
        // The content of a block that clips it does not widen the element.
        bool clips = kind_of(box) == BOX_KIND_ELEMENT && Element_Clips((LayoutElementBox *)box);
        n = Layout_NextInSubtree(view, n, root, clips);
    }
    return 0;
}

// ---------------------------------------------------------------- hit test

LayoutNode *Layout_FocusRect(LayoutView *view, int32_t x, int32_t y, int32_t out_rect[4])
{
    assert(LayoutPaint.focus_rect);
    return LayoutPaint.focus_rect(view, x, y, out_rect);
}
