// element_geometry.cpp: the rectangle of an element or of one box, the
// content rectangle inside an element's borders and whether a rectangle
// is in view. The boxes are accumulated by Layout_AccumulateBoxRect;
// sums are taken in 64 bits and clamped.
#include "engine/layout/element_geometry.h"

#include <cstring>

#include "engine/core/viewport.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/image_use.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout_geometry.h"

namespace {

constexpr int32_t NOT_READY = -2;

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// The border widths (top, right, bottom, left) of the record's principal
// box: a block's from its geometry, an inline item's from its format;
// false for other boxes.
bool principal_borders(LayoutView *view, RecordNode *record, int32_t borders[4])
{
    LayoutNode *box = Box_OfRecord(view, &record->node);
    if (!box)
        return false;
    if (Box_Kind(box) == BOX_KIND_ELEMENT) {
        std::memcpy(borders, Box_Geometry(view, (LayoutElementBox *)box)->borders, 4 * sizeof(int32_t));
        return true;
    }
    LayoutNode *inline_box = nullptr;
    switch (Box_Kind(box)) {
    case BOX_KIND_INLINE:
        inline_box = box;
        break;
    case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN: case BOX_KIND_CHILD_FRAME:
    case BOX_KIND_START_MARKER:
        inline_box = ((LayoutInlineItem *)box)->inline_box;
        break;
    default:
        break;
    }
    if (!inline_box || Box_Kind(inline_box) != BOX_KIND_INLINE)
        return false;
    std::memcpy(borders, InlineLayout_Format(view, inline_box)->borders, 4 * sizeof(int32_t));
    return true;
}

}  // namespace

int Layout_ElementRect(LayoutView *view, RecordNode *record, int32_t rect[4], int32_t *anchor_x, int32_t *anchor_y,
                       int *fixed, int start_at_record)
{
    BoxRectAccumulator acc;
    BoxRect_Begin(&acc);
    int32_t result = Layout_FindElementBoxRect(view, record, start_at_record, &acc);
    if (result != 0)
        BoxRect_Begin(&acc);
    std::memcpy(rect, acc.bounds, sizeof acc.bounds);
    if (anchor_x)
        *anchor_x = acc.anchor_x;
    if (anchor_y)
        *anchor_y = acc.anchor_y;
    if (fixed)
        *fixed = (acc.flags & BOXRECT_FIXED) ? 1 : 0;
    return result == 0 ? 1 : 0;
}

int Layout_BoxRect(LayoutView *view, LayoutNode *box, int32_t rect[4])
{
    BoxRectAccumulator acc;
    BoxRect_Begin(&acc);
    int32_t result = view && Layout_Tree(view) && box ? Layout_AccumulateBoxRect(view, box, &acc) : NOT_READY;
    if (result != 0 || acc.bounds[2] <= 0 || acc.bounds[3] <= 0) {
        std::memset(rect, 0, 4 * sizeof(int32_t));
        return 0;
    }
    std::memcpy(rect, acc.bounds, sizeof acc.bounds);
    return 1;
}

void Layout_ContentRect(LayoutView *view, RecordNode *record, int32_t inset, int32_t rect[4])
{
    int32_t b[4];
    if (view && record && principal_borders(view, record, b)) {
        int64_t x = (int64_t)rect[0] + b[SIDE_LEFT], y = (int64_t)rect[1] + b[SIDE_TOP];
        int64_t w = (int64_t)rect[2] - b[SIDE_LEFT] - b[SIDE_RIGHT];
        int64_t h = (int64_t)rect[3] - b[SIDE_TOP] - b[SIDE_BOTTOM];
        rect[0] = clamp32(x), rect[1] = clamp32(y);
        rect[2] = clamp32(w < 0 ? 0 : w), rect[3] = clamp32(h < 0 ? 0 : h);
    }
    if (inset <= 0)
        return;
    int64_t ix = min64(inset, rect[2] / 2), iy = min64(inset, rect[3] / 2);
    rect[0] = clamp32(rect[0] + ix), rect[1] = clamp32(rect[1] + iy);
    rect[2] = clamp32(rect[2] - 2 * ix), rect[3] = clamp32(rect[3] - 2 * iy);
}

int LayoutView_RectVisible(LayoutView *view, const int32_t rect[4], int32_t dx, int32_t dy)
{
    Viewport *vp = view ? view->viewport : nullptr;
    if (!vp || rect[2] <= 0 || rect[3] <= 0)
        return 0;
    ViewRect visible;
    Viewport_GetVisibleRect(vp, &visible);
    int32_t sx, sy;
    Viewport_ComputeScrollTarget(vp, dx, dy, &sx, &sy);
    int64_t vx0 = (int64_t)visible.x + sx, vy0 = (int64_t)visible.y + sy;
    int64_t vx1 = vx0 + visible.width, vy1 = vy0 + visible.height;
    int64_t rx1 = (int64_t)rect[0] + rect[2], ry1 = (int64_t)rect[1] + rect[3];
    return rect[0] < vx1 && rx1 > vx0 && rect[1] < vy1 && ry1 > vy0 ? 1 : 0;
}

int Layout_ControlIntersects(LayoutView *view, LayoutNode *control, const int32_t rect[4])
{
    if (!view || !control)
        return 0;
    switch (Box_Kind(control)) {
    case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN: case BOX_KIND_CHILD_FRAME:
        break;
    default:
        return 0;
    }
    LayoutNode *inline_box = ((LayoutInlineItem *)control)->inline_box;
    if (!inline_box || Box_Kind(inline_box) != BOX_KIND_INLINE)
        return 0;
    LayoutRecord *record = ((LayoutInlineBox *)inline_box)->box.record;
    if (!record || Layout_EffectiveVisibility(view, Record_Node(record)) != CSS_KW_VISIBLE)
        return 0;
    int32_t r[4];
    if (!Layout_BoxRect(view, control, r) || rect[2] <= 0 || rect[3] <= 0)
        return 0;
    int64_t r1x = (int64_t)r[0] + r[2], r1y = (int64_t)r[1] + r[3];
    int64_t g1x = (int64_t)rect[0] + rect[2], g1y = (int64_t)rect[1] + rect[3];
    return r[0] < g1x && rect[0] < r1x && r[1] < g1y && rect[1] < r1y ? 1 : 0;
}

int ImageListEntry_BoxRect(LayoutView *view, uint32_t entry_kind, void *entry, int32_t rect[4], int32_t *ring_width,
                           int shrink)
{
    std::memset(rect, 0, 4 * sizeof(int32_t));
    if (ring_width)
        *ring_width = 0;
    if (entry_kind != IMAGE_LIST_USE || !entry || !view || !view->viewport || !view->page_view ||
        !Layout_Tree(view) || !view->root_box)
        return 0;
    auto *use = (ImageUse *)entry;
    auto *owner = (LayoutRecord *)use->owner;
    FocusItem *item = owner ? FocusItem_Find(view->page_view, Record_Node(owner)) : nullptr;
    int32_t ring = item ? FocusItem_RingWidth(view->page_view, item) : 0;
    if (ring_width)
        *ring_width = ring;
    LayoutNode *box = ImageUse_DisplayBox(view->page_view, use);
    if (!box || !Layout_BoxRect(view, box, rect))
        return 0;
    if (shrink && owner)
        Layout_ContentRect(view, Record_Node(owner), ring, rect);
    return 1;
}
