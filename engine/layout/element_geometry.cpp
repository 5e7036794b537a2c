// element_geometry.cpp: the rectangle of an element or of one box, the
// content rectangle inside an element's borders and whether a rectangle
// is in view. The boxes are accumulated by Layout_AccumulateBoxRect;
// sums are taken in 64 bits and clamped.
#include "engine/layout/element_geometry.h"

#include <cstring>

#include "engine/core/viewport.h"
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
    if (Box_Kind(box) == BOX_KIND_INLINE) {
        std::memcpy(borders, InlineLayout_Format(view, box)->borders, 4 * sizeof(int32_t));
        return true;
    }
    return false;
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
