// float_bands.cpp: the horizontal bands that floats carve out of a block
// flow, and the free extent of a line at a height.
#include <algorithm>

#include "engine/layout/block_flow.h"
#include "engine/layout/held_sizes.h"
#include "engine/layout/image_use.h"
#include "engine/layout/inline_metrics.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/line_boxes.h"
#include "engine/layout/list_markers.h"

namespace {

int32_t clamp32(int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

LayoutFloatBand *next_band(LayoutView *view, const LayoutFloatBand *band)
{
    return (LayoutFloatBand *)Box_Next(view, band);
}

bool is_last(const LayoutFloatBand *band) { return band->height == BAND_TO_END; }

// The clear keyword's band flags; 0 for a keyword that clears nothing.
uint32_t clear_mask(uint32_t clear)
{
    switch (clear) {
    case CSS_KW_BOTH: return BAND_LEFT | BAND_RIGHT;
    case CSS_KW_LEFT: return BAND_LEFT;
    case CSS_KW_RIGHT: return BAND_RIGHT;
    default: return 0;
    }
}

// Gives a band the float's side flag and limit. Where another float
// already covers that side the tighter limit stays: a float whose
// rectangle reaches down into a band narrowed by an earlier one must not
// free that band's covered part.
void cover(LayoutFloatBand *band, const FloatRect *rect, uint32_t side)
{
    if (side == FLOAT_SIDE_LEFT) {
        int32_t limit = clamp32((int64_t)rect->x + rect->width);
        band->left = (band->flags & BAND_LEFT) ? std::max(band->left, limit) : limit;
        band->flags |= BAND_LEFT;
    } else {
        band->right = (band->flags & BAND_RIGHT) ? std::min(band->right, rect->x) : rect->x;
        band->flags |= BAND_RIGHT;
    }
}

}  // namespace

static_assert(CSS_KW_NONE == 95 && CSS_KW_LEFT == 74 && CSS_KW_RIGHT == 116 && CSS_KW_BOTH == 21,
              "clear keyword codes");

LayoutBlockFlow *Layout_BlockFlowOf(LayoutView *view, const LayoutNode *node)
{
    // The climb stops at the nearest element the running walk is inside:
    // that element kept its flow when the walk entered it.
    for (LayoutNode *n = node ? Box_Parent(view, node) : nullptr; n; n = Box_Parent(view, n)) {
        LayoutBlockFlow *flow;
        if (Box_Kind(n) == BOX_KIND_BLOCK_FLOW)
            return (LayoutBlockFlow *)n;
        if (Box_Kind(n) == BOX_KIND_ELEMENT && Layout_WalkFlow((LayoutElementBox *)n, &flow))
            return flow;
    }
    return nullptr;
}

LayoutFloatBand *FloatBands_First(LayoutView *view, const LayoutBlockFlow *flow)
{
    return flow && flow->bands ? (LayoutFloatBand *)Box_FirstChild(view, flow->bands) : nullptr;
}

bool FloatBand_Bottom(LayoutView *view, const LayoutFloatBand *band, int32_t *bottom)
{
    LayoutFloatBand *next = is_last(band) ? nullptr : next_band(view, band);
    if (!next)
        return false;
    *bottom = next->top;
    return true;
}

namespace {

// A band at or above the one that holds y, near from: bands are sorted and
// follow each other without gaps, so every band above one whose top is at
// or above y ends there too.
LayoutFloatBand *band_above(LayoutView *view, LayoutFloatBand *from, int32_t y)
{
    while (from->top > y) {
        auto *prev = (LayoutFloatBand *)Box_Prev(view, from);
        if (!prev)
            break;
        from = prev;
    }
    return from;
}

}  // namespace

LayoutFloatBand *FloatBands_At(LayoutView *view, const LayoutBlockFlow *flow, int32_t y)
{
    auto *hint = flow ? (LayoutFloatBand *)flow->band_hint : nullptr;
    LayoutFloatBand *band = hint ? band_above(view, hint, y) : FloatBands_First(view, flow);
    int32_t bottom;
    while (band && FloatBand_Bottom(view, band, &bottom) && bottom <= y)
        band = next_band(view, band);
    if (flow)
        ((LayoutBlockFlow *)flow)->band_hint = &band->node;
    return band;
}

bool FloatBands_Reset(LayoutView *view, LayoutBlockFlow *flow)
{
    LayoutFloatBand *band = FloatBands_First(view, flow);
    bool several = false;
    if (flow)
        flow->band_hint = flow->closed_above = flow->last_banded = nullptr;
    while (band && !is_last(band)) {
        LayoutFloatBand *next = next_band(view, band);
        if (!next)
            break;
        NodeHeap_FreeSubtree(Layout_Heap(view), band);
        band = next;
        several = true;
    }
    if (band)
        band->top = BAND_FIRST_TOP;
    return several;
}

LayoutFloatBand *FloatBands_Split(LayoutView *view, LayoutFloatBand *band, int32_t h)
{
    auto *upper = (LayoutFloatBand *)Box_NewNode(view, BOX_KIND_FLOAT_BAND, 0);
    if (!upper)
        return nullptr;
    upper->flags = band->flags;
    upper->left = band->left;
    upper->right = band->right;
    if (band->top < 0 && (int64_t)h - band->top > INT32_MAX) {
        upper->top = clamp32((int64_t)h - INT32_MAX);
        upper->height = INT32_MAX;
    } else {
        upper->top = band->top;
        upper->height = h - band->top;
    }
    // The lower part's height follows from the band below it, so that a
    // height clamped above never leaves the bands overlapping.
    int32_t bottom;
    if (FloatBand_Bottom(view, band, &bottom))
        band->height = std::max(0, clamp32((int64_t)bottom - h));
    band->top = h;
    NodeHeap_InsertBefore(Layout_Heap(view), Box_Parent(view, band), band, upper);
    return upper;
}

namespace {

// The float's rectangle into the bands. 1 / 0.
int add_rect(LayoutView *view, LayoutBlockFlow *flow, const FloatRect *rect, uint32_t side)
{
    LayoutFloatBand *band = FloatBands_First(view, flow);
    if (!band)
        return 1;
    int32_t y = rect->y, bottom;
    // The bands above the float's top are closed to later floats (those
    // above closed_above are already).
    auto *closed = (LayoutFloatBand *)flow->closed_above;
    if (closed)
        band = band_above(view, closed, y);
    while (FloatBand_Bottom(view, band, &bottom) && y >= bottom) {
        band->flags |= BAND_CLOSED;
        band = next_band(view, band);
    }
    if (!closed || closed->top < band->top)
        flow->closed_above = &band->node;
    if (y > band->top) {
        LayoutFloatBand *upper = FloatBands_Split(view, band, y);
        if (!upper)
            return 0;
        upper->flags |= BAND_CLOSED;
    }
    int32_t b = clamp32((int64_t)y + std::max(rect->height, 0));
    while (FloatBand_Bottom(view, band, &bottom) && b >= bottom) {
        cover(band, rect, side);
        band = next_band(view, band);
    }
    if (b > band->top) {
        LayoutFloatBand *upper = FloatBands_Split(view, band, b);
        if (!upper)
            return 0;
        cover(upper, rect, side);
        // An open band now lies at or above the closed ones' end.
        if (((LayoutFloatBand *)flow->closed_above)->top >= upper->top)
            flow->closed_above = &upper->node;
    }
    return 1;
}

}  // namespace

int FloatBands_AddPlaced(LayoutView *view, LayoutBlockFlow *flow, LayoutFloatPlaceholder *placeholder,
                         const FloatRect *rect)
{
    LayoutFloatBand *first = FloatBands_First(view, flow);
    if (!first)
        return 1;
    // Bands that hold no float know what they hold. They know it still
    // when each float comes after the last one; bands that hold a float
    // twice, floats out of order or floats since freed or moved do not.
    uint32_t moves = Layout_Tree(view)->float_moves;
    LayoutNode *last = flow->last_banded;
    if (is_last(first))
        last = &placeholder->node;
    else if (last && flow->banded_moves == moves &&
             NodeHeap_ComparePosition(Layout_Heap(view), last, 1, &placeholder->node, 1) == 0)
        last = &placeholder->node;
    else
        last = nullptr;
    if (!add_rect(view, flow, rect, placeholder->side))
        return 0;
    flow->last_banded = last;
    flow->banded_moves = moves;
    return 1;
}

void FloatBands_PlaceFloat(LayoutView *view, LayoutBlockFlow *flow, int32_t left_bound, int32_t right_bound,
                           FloatRect *rect, uint32_t side, uint32_t clear, int *too_wide)
{
    int32_t y = rect->y;
    if (clear != CSS_KW_NONE)
        y = clamp32((int64_t)y + FloatBands_Clearance(view, flow, y, clear));
    LayoutFloatBand *band = FloatBands_At(view, flow, y);
    int32_t left = left_bound, right = right_bound;
    bool moved = false;
    // Every band above closed_above is closed: the search starts there.
    auto *open = (LayoutFloatBand *)flow->closed_above;
    if (band && open && band->top < open->top) {
        band = open;
        moved = true;
    }
    while (band) {
        left = std::max(left_bound, band->left);
        right = std::min(right_bound, band->right);
        LayoutFloatBand *next = is_last(band) ? nullptr : next_band(view, band);
        if (!next)
            break;
        bool fits = (int64_t)rect->width <= (int64_t)right - left;
        bool free = left == left_bound && right == right_bound;
        if (!(band->flags & BAND_CLOSED) && (fits || free))
            break;
        band = next;
        moved = true;
    }
    rect->y = moved ? band->top : y;
    if (side == FLOAT_SIDE_LEFT)
        rect->x = left;
    else
        rect->x = std::max(clamp32((int64_t)right - rect->width), left_bound);
    *too_wide = (int64_t)rect->width >= (int64_t)right - left;
}

int32_t FloatBands_Clearance(LayoutView *view, LayoutBlockFlow *flow, int32_t y, uint32_t clear)
{
    uint32_t mask = clear_mask(clear);
    if (!mask || !flow || !flow->bands)
        return 0;
    for (auto *band = (LayoutFloatBand *)Box_LastChild(view, flow->bands); band;
         band = (LayoutFloatBand *)Box_Prev(view, band)) {
        if (!(band->flags & mask))
            continue;
        int32_t bottom;
        if (!FloatBand_Bottom(view, band, &bottom))
            bottom = band->top;
        return clamp32((int64_t)std::max(bottom, y) - y);
    }
    return 0;
}

int32_t FloatBands_NextBand(LayoutView *view, LayoutBlockFlow *flow, int32_t y, int32_t left_bound,
                            int32_t right_bound, int32_t *left, int32_t *right)
{
    *left = left_bound;
    *right = right_bound;
    LayoutFloatBand *band = FloatBands_At(view, flow, y);
    if (!band || (band->left == BAND_UNBOUNDED_LEFT && band->right == BAND_UNBOUNDED_RIGHT))
        return 0;
    LayoutFloatBand *next = is_last(band) ? nullptr : next_band(view, band);
    if (!next)
        return 0;
    *left = std::max(left_bound, next->left);
    *right = std::min(right_bound, next->right);
    return clamp32((int64_t)next->top - y);
}

int32_t FloatBands_Fit(LayoutView *view, LayoutBlockFlow *flow, int32_t y, int32_t height, int32_t left_bound,
                       int32_t right_bound, int32_t need, int32_t *left, int32_t *right)
{
    int32_t top = y;
    LayoutFloatBand *band = FloatBands_At(view, flow, y);
    for (;;) {
        // The extent free of floats over the whole height from top.
        int32_t l = left_bound, r = right_bound, bottom = 0;
        int64_t end = (int64_t)top + std::max(height, 1);
        for (LayoutFloatBand *b = band; b; b = next_band(view, b)) {
            l = std::max(l, b->left);
            r = std::min(r, b->right);
            if (!FloatBand_Bottom(view, b, &bottom) || bottom >= end)
                break;
        }
        *left = l;
        *right = std::max(r, l);
        if (!band || (int64_t)r - l >= need || !FloatBand_Bottom(view, band, &bottom))
            return top;
        // Past the floats the last band always has room.
        top = std::max(top, bottom);
        band = next_band(view, band);
    }
}

void Layout_LineExtentAt(LayoutView *view, LayoutNode *box, int32_t y, int32_t *left, int32_t *right)
{
    BoxRect rect;
    Box_GetRect(box, &rect);
    BoxInsets insets = {};
    if (Box_Kind(box) == BOX_KIND_ELEMENT)
        Box_Insets(view, (LayoutElementBox *)box, &insets);
    int32_t xo = 0, yo = y;
    Layout_OffsetToBlock(view, box, &xo, &yo);
    LayoutFloatBand *band = FloatBands_At(view, Layout_BlockFlowOf(view, box), yo);
    int32_t band_left = BAND_UNBOUNDED_LEFT, band_right = BAND_UNBOUNDED_RIGHT;
    if (band) {
        band_left = band->left == BAND_UNBOUNDED_LEFT ? band->left : clamp32((int64_t)band->left - xo);
        band_right = band->right == BAND_UNBOUNDED_RIGHT ? band->right : clamp32((int64_t)band->right - xo);
    }
    *left = std::max(band_left, insets.left);
    *right = std::max(std::min(clamp32((int64_t)rect.width - insets.right), band_right), *left);
}

namespace {

void line_extent_service(LayoutStyleView *style, LayoutBox *block, int32_t height, int32_t *left, int32_t *right)
{
    auto *view = (LayoutView *)style->services_context;
    LayoutNode *node = Box_NodeOf(block);
    if (!view || Box_Kind(node) != BOX_KIND_ELEMENT) {
        *left = 0;
        *right = std::max(block->width, 0);
        return;
    }
    Layout_LineExtentAt(view, node, height, left, right);
}

// A positioned box's static position: where line layout last put its
// placeholder, in the placeholder's line container.
void static_position_service(LayoutStyleView *style, LayoutBox *box, int32_t *x, int32_t *y, void **anchor)
{
    auto *view = (LayoutView *)style->services_context;
    LayoutNode *node = Box_NodeOf(box);
    LayoutNode *flow = view && node ? Box_Parent(view, node) : nullptr;
    if (!flow || Box_Kind(flow) != BOX_KIND_BLOCK_FLOW)
        return;
    LayoutNode *placeholder = ((LayoutBlockFlow *)flow)->placeholder;
    if (!placeholder || Box_Kind(placeholder) != BOX_KIND_POSITIONED_PLACEHOLDER)
        return;
    *x = ((LayoutPositionedPlaceholder *)placeholder)->x;
    *y = ((LayoutPositionedPlaceholder *)placeholder)->y;
    *anchor = Box_Parent(view, placeholder);
}

// A shrink-to-fit box's content widths, measured from its flow.
void content_widths_service(LayoutStyleView *style, LayoutBox *box, int32_t *minimum, int32_t *preferred)
{
    auto *view = (LayoutView *)style->services_context;
    LayoutNode *node = Box_NodeOf(box);
    if (view && node && Box_Kind(node) == BOX_KIND_ELEMENT)
        Layout_ContentWidths(view, (LayoutElementBox *)node, minimum, preferred);
}

LayoutStyleServices layout_services()
{
    LayoutStyleServices s{};
    s.line_extent = line_extent_service;
    s.static_position = static_position_service;
    s.content_widths = content_widths_service;
    s.vertical_align = InlineLayout_VerticalAlignHook;
    s.measure_marker = ListMarker_MeasureService;
    ImageUse_FillStyleServices(&s);
    LayoutView_FillWidgetServices(&s);
    return s;
}

}  // namespace

const LayoutStyleServices Layout_StyleServices = layout_services();
