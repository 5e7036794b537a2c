// focus_navigate_search.cpp: the searches of key navigation over a
// frame's focus items: the walk orders, the candidate test, the item that
// shows most of itself in an area, the next row of items for up and down,
// and the nearest item on a side for the two-dimensional modes.
//
// Coordinates come from the page and may lie anywhere in 32 bits: sums and
// differences are taken in 64 bits, and the area fractions, products of
// two sizes, are compared by cross-multiplying in 128 bits.
#include "engine/layout/focus_navigate.h"

#include <algorithm>
#include <cstdlib>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/page_view.h"
#include "engine/layout/interaction.h"

namespace {

// Edges are exclusive. The cast comes before the addition, so x 2147483000 with width 1000 gives
// 2147484000 instead of overflowing 32 bits.
int64_t right_of(const ViewRect &r) { return (int64_t)r.x + r.width; }
int64_t bottom_of(const ViewRect &r) { return (int64_t)r.y + r.height; }
int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// Every comparison is strict, so rectangles that merely touch along an edge do not meet. A
// rectangle of zero size meets another only when it lies strictly inside it.
bool meets(const ViewRect &a, const ViewRect &b)
{
    return a.x < right_of(b) && right_of(a) > b.x && a.y < bottom_of(b) && bottom_of(a) > b.y;
}

bool backward(int32_t direction) { return direction == FOCUS_UP || direction == FOCUS_PREVIOUS; }

// A fraction num / den with den > 0; scores multiply two of them.
struct Fraction {
    // den has to stay above zero, since scores are compared by multiplying each numerator with the
    // other denominator.
    uint64_t num, den;
};

// The part of a span [start, start + length) inside [area_start, area_start + area_length).
Fraction part_inside(int64_t start, int64_t length, int64_t area_start, int64_t area_length, bool whole)
{
    // The difference is zero or negative when the spans are apart. Span 10 to 30 in area 0 to 25
    // gives 25 - 10 = 15, so the result is 15/20.
    int64_t overlap = std::min(start + length, area_start + area_length) - std::max(start, area_start);
    // An empty span has no fraction of its own. 0/1 keeps the denominator usable in the products.
    if (overlap <= 0 || length <= 0)
        return {0, 1};
    // With whole set, a span that covers the area counts as fully shown: 0 to 1000 over the area
    // 100 to 300 scores 1 and not 200/1000, so large items are not ranked down for their size.
    if (overlap == length || whole)
        return {1, 1};
    return {(uint64_t)overlap, (uint64_t)length};
}

// The direction filter of the area search.
bool on_side(const ViewRect &item, const ViewRect &area, int32_t direction)
{
    // The caller has already tested that item and area meet. What is left to decide is mostly
    // previous and next: next refuses an item that begins above the area's top or left of its left
    // edge, previous one that begins at or below the top and sticks out on the right.
    bool over_x = item.x < right_of(area) && right_of(item) > area.x;
    switch (direction) {
    case FOCUS_UP: return item.y < bottom_of(area) && over_x;
    case FOCUS_DOWN: return bottom_of(item) > area.y && over_x;
    case FOCUS_PREVIOUS: return item.y < area.y || (item.y < bottom_of(area) && right_of(item) <= right_of(area));
    default: return item.y >= bottom_of(area) || (item.y >= area.y && item.x >= area.x);
    }
}

}  // namespace

void FocusNav_Begin(Nav *nav, const intptr_t *record, BrowserWindow *window, DocumentFrame *frame)
{
    // A null window or context leaves the engine flags at 0, which selects the main order and
    // turns anchor mode off.
    EngineContext *ctx = window ? window->context : nullptr;
    uint32_t engine_flags = ctx ? ctx->focus_navigation : 0u;
    nav->record = record;
    nav->flags = record ? record[NAV_FLAGS] : 0;
    // The code starts as 0. Callers that apply a focus with this Nav set it after this call.
    nav->code = 0;
    nav->window = window;
    nav->frame = frame;
    nav->view = frame ? &frame->page_view : nullptr;
    // The alternate order needs both the record's request and the context's FOCUS_NAV_BOTH;
    // otherwise the main order is walked.
    nav->alternate = (nav->flags & NAV_ALTERNATE_ORDER) && (engine_flags & FOCUS_NAV_BOTH);
    nav->anchor_mode = (engine_flags & FOCUS_NAV_ANCHOR) != 0;
    // This has to happen before any walk: FocusNav_First and FocusNav_Step read the heads and
    // links directly and do not look at the stale flag.
    if (nav->view && (nav->view->flags & VIEW_ORDERS_STALE))
        PageView_UpdateFocusTarget(nav->view);
}

FocusItem *FocusNav_First(const Nav *nav, int forward)
{
    // The choice of order mirrors the one in FocusNav_Step, so that a walk begun here continues
    // through links of the same order.
    int head = nav->alternate ? (forward ? FOCUS_ALT_FIRST : FOCUS_ALT_LAST)
                              : (forward ? FOCUS_MAIN_FIRST : FOCUS_MAIN_LAST);
    return nav->view && nav->view->focus_items ? (FocusItem *)nav->view->focus_state.heads[head] : nullptr;
}

FocusItem *FocusNav_Step(const Nav *nav, FocusItem *item, int forward)
{
    // The order comes from nav and not from the item, so changing nav->alternate in the middle of
    // a walk would switch lists.
    int link = nav->alternate ? (forward ? ORDER_ALT_NEXT : ORDER_ALT_PREV) : (forward ? ORDER_MAIN_NEXT : ORDER_MAIN_PREV);
    return item ? item->order[link] : nullptr;
}

void Focus_ClampAnchor(const FocusItem *item, const ViewRect *rect, int32_t anchor[2])
{
    // NAV_NO_ANCHOR in both places marks the absence of an item; rect is not read in that case.
    if (!item) {
        anchor[0] = anchor[1] = NAV_NO_ANCHOR;
        return;
    }
    auto clamp = [](int32_t v, int32_t start, int32_t length) {
        // The end is the last position inside the span: start 100 with length 50 turns an anchor
        // of 180 into 149 and one of 20 into 100. A length of 0 leaves just start. The result is
        // v, start or an end below v, so it fits 32 bits again.
        int64_t end = (int64_t)start + std::max(length - 1, 0);
        return (int32_t)std::clamp<int64_t>(v, start, end);
    };
    anchor[0] = clamp(item->anchor[0], rect->x, rect->width);
    anchor[1] = clamp(item->anchor[1], rect->y, rect->height);
}

int FocusNav_Candidate(const Nav *nav, FocusItem *item, ViewRect *rect, int32_t anchor[2])
{
    // The masked flags must equal FI_FOCUSABLE exactly, so another bit of the mask being set rules
    // the item out. On a return of 0, rect and anchor stay unwritten.
    if (!item || (item->flags & FI_USABLE_MASK) != FI_FOCUSABLE || !PageView_IsVisibleStyle(nav->view, item))
        return 0;
    int32_t r[4];
    if (!PageView_NodeRect(nav->view, item, r, nullptr, RECT_BOX))
        return 0;
    *rect = {r[0], r[1], std::max(r[2], 0), std::max(r[3], 0)};
    // Callers that compare rectangles alone pass null for the anchor. It is clamped to the
    // rectangle after negative sizes have been raised to 0.
    if (anchor)
        Focus_ClampAnchor(item, rect, anchor);
    return 1;
}

FocusItem *Focus_FirstInOrder(const Nav *nav, const ViewRect *area, int32_t direction)
{
    // Up and previous walk from the order's last item, so "first" means the one nearest to the end
    // the move comes from.
    int forward = !backward(direction);
    ViewRect r;
    for (FocusItem *at = FocusNav_First(nav, forward); at; at = FocusNav_Step(nav, at, forward))
        if (FocusNav_Candidate(nav, at, &r, nullptr) && meets(r, *area))
            return at;
    return nullptr;
}

FocusItem *Focus_BestInArea(const Nav *nav, const ViewRect *area, int32_t direction, int strict, ViewRect *out)
{
    int forward = !backward(direction);
    FocusItem *best = nullptr;
    Fraction best_score = {0, 1};
    ViewRect r;
    // The walk order settles ties: a later item must score strictly higher to replace the best
    // one.
    for (FocusItem *at = FocusNav_First(nav, forward); at; at = FocusNav_Step(nav, at, forward)) {
        if (!FocusNav_Candidate(nav, at, &r, nullptr) || !meets(r, *area) || !on_side(r, *area, direction))
            continue;
        // An item reaching past both edges of the area on an axis gets the full fraction there,
        // although part of it is cut off.
        bool covers_y = r.y <= area->y && bottom_of(r) >= bottom_of(*area);
        bool spans_x = r.x <= area->x && right_of(r) >= right_of(*area);
        Fraction fy = part_inside(r.y, r.height, area->y, area->height, covers_y);
        Fraction fx = part_inside(r.x, r.width, area->x, area->width, spans_x);
        // Both fractions are at most 1 with sizes below 2^32: the products
        // below 2^64, their cross products below 2^128.
        Fraction score = {fy.num * fx.num, fy.den * fx.den};
        // Cross-multiplying avoids a division: 1/2 beats 1/3 because 1 * 3 > 1 * 2.
        bool higher = (unsigned __int128)score.num * best_score.den > (unsigned __int128)best_score.num * score.den;
        // The first candidate is taken even with a score of 0, for instance an item of zero width.
        // Strict refuses such a result at the end.
        if (!best || higher) {
            best = at;
            best_score = score;
            if (out)
                *out = r;
            // Nothing can beat a full score, so the first fully shown item in walk order wins and
            // the walk stops.
            if (score.num == score.den)
                break;
        }
    }
    // When strict turns a zero score into null, out may already have been written. Its content
    // counts only together with a returned item.
    return best && (best_score.num > 0 || !strict) ? best : nullptr;
}

// ---------------------------------------------------------------- rows

namespace {

// The reference of a row search: the current item's rectangle and anchor.
struct Reference {
    ViewRect rect;
    int32_t anchor[2];
    int64_t key;                  // its top, or its anchor y in anchor mode
};

// Rows are told apart by this one value, so the reference and the candidates must both get theirs
// here.
int64_t key_of(const Nav *nav, const ViewRect &r, const int32_t anchor[2])
{
    return nav->anchor_mode ? anchor[1] : r.y;
}

bool overlaps_x(const ViewRect &a, const ViewRect &b) { return a.x < right_of(b) && right_of(a) > b.x; }

// A view-shaped reference at the view's top (forward) or bottom.
Reference view_reference(const ViewRect &view, int forward)
{
    Reference ref;
    // The bottom is capped because it has to fit the 32-bit y. The height of 0 makes the reference
    // a line along the view's edge.
    int32_t y = forward ? view.y : (int32_t)std::min<int64_t>(bottom_of(view), INT32_MAX);
    ref.rect = {view.x, y, view.width, 0};
    ref.anchor[0] = view.x;
    ref.anchor[1] = y;
    ref.key = y;
    return ref;
}

// Scores the row candidates from `from` on; the best in out.
FocusItem *best_in_rows(const Nav *nav, FocusItem *from, const Reference &ref, const ViewRect &view,
                        int32_t direction, ViewRect *out)
{
    // Only up and down get here; Focus_SearchVertical answers previous and next before calling
    // this.
    int forward = direction == FOCUS_DOWN;
    FocusItem *best = nullptr;
    int64_t best_score = 0, best_key = 0, best_dx = 0;
    bool best_overlaps = false;
    ViewRect r;
    int32_t a[2];
    for (FocusItem *at = from; at; at = FocusNav_Step(nav, at, forward)) {
        // A candidate must overlap the view sideways, but may lie above or below it: the caller
        // scrolls to the result.
        if (!FocusNav_Candidate(nav, at, &r, a) || !overlaps_x(r, view))
            continue;
        int64_t key = key_of(nav, r, a);
        // Items in the reference's own row or behind it are passed over. Moving down from key 100,
        // a key of 100 is skipped and 101 is accepted.
        if (forward ? key <= ref.key : key >= ref.key)
            continue;
        // Once the distance between the keys alone exceeds the best score, the walk ends: with
        // reference key 100 and best score 40, a key of 150 stops it. This relies on the walk
        // reaching nearer rows first.
        if (best && abs64(key - ref.key) > best_score)
            break;
        // A best item that lies in line with the reference is challenged only within its own row,
        // not by rows farther on.
        if (best && best_overlaps && (forward ? key > best_key : key < best_key))
            break;
        // The test starts from the anchors and not from the left edges, so the part of a rectangle
        // left of its anchor does not count as overlap.
        bool overlap = a[0] < right_of(ref.rect) && right_of(r) > ref.anchor[0];
        int64_t dx;
        // With both anchors at the left edges, the centres are compared. Reference x 100 width 40
        // and candidate x 90 width 100 give -10 + 30 = 20, the distance from 120 to 140.
        if (a[0] == r.x && ref.anchor[0] == ref.rect.x)
            dx = abs64(((int64_t)r.x - ref.rect.x) + ((int64_t)r.width - ref.rect.width) / 2);
        else
            dx = abs64((int64_t)a[0] - ref.anchor[0]);
        // An item beside the reference, sharing some of its height, has its sideways distance
        // tripled, so that items properly above or below are preferred.
        if (!overlap && r.y < bottom_of(ref.rect) && bottom_of(r) > ref.rect.y)
            dx *= 3;
        int64_t score = dx + abs64((int64_t)a[1] - ref.anchor[1]);
        int64_t anchor_dx = abs64((int64_t)a[0] - ref.anchor[0]);
        bool take;
        // Sideways overlap outranks the score: an overlapping candidate replaces one that does not
        // overlap even if it is farther away. Among equals the lower score wins, then the smaller
        // anchor distance, then the earlier item.
        if (!best || (overlap && !best_overlaps))
            take = true;
        else if (!overlap && best_overlaps)
            take = false;
        else
            take = score < best_score || (score == best_score && anchor_dx < best_dx);
        if (take) {
            best = at;
            best_score = score;
            best_key = key;
            best_dx = anchor_dx;
            best_overlaps = overlap;
            if (out)
                *out = r;
        }
    }
    return best;
}

// The first candidate in the walk after `from` that opens the row (up and
// down) or is the answer (previous and next).
FocusItem *first_after(const Nav *nav, FocusItem *from, const Reference &ref, const ViewRect &view,
                       const ViewRect &extent, int32_t direction)
{
    int forward = !backward(direction);
    ViewRect r;
    int32_t a[2];
    // The walk starts one step past from, so the current item is never its own successor here.
    for (FocusItem *at = FocusNav_Step(nav, from, forward); at; at = FocusNav_Step(nav, at, forward)) {
        if (!FocusNav_Candidate(nav, at, &r, a) || !meets(r, extent))
            continue;
        // Previous and next follow the walk order alone. The item need only meet the extent, not
        // the view.
        if (direction == FOCUS_PREVIOUS || direction == FOCUS_NEXT)
            return at;
        int64_t key = key_of(nav, r, a);
        // Keys are integers, so down accepts 201 and up 199 for a reference key of 200; items of
        // the same row are skipped either way.
        bool beyond = direction == FOCUS_DOWN ? key >= ref.key + 1 : key < ref.key;
        if (beyond && overlaps_x(r, view))
            return at;
    }
    return nullptr;
}

}  // namespace

FocusItem *Focus_SearchVertical(const Nav *nav, FocusItem *current, const ViewRect *view, const ViewRect *extent,
                                int32_t direction, int wrap, int drop_current, ViewRect *out)
{
    int forward = !backward(direction);
    Reference ref;
    // Without a usable current item there is no row to leave, so the answer is the item showing
    // most of itself in the view, and null if none shows anything.
    if (!current || !FocusNav_Candidate(nav, current, &ref.rect, ref.anchor))
        return Focus_BestInArea(nav, view, direction, 1, out);
    // The reference within the extent.
    int64_t x0 = std::max<int64_t>(ref.rect.x, extent->x), y0 = std::max<int64_t>(ref.rect.y, extent->y);
    int64_t x1 = std::min(right_of(ref.rect), right_of(*extent)), y1 = std::min(bottom_of(ref.rect), bottom_of(*extent));
    // A current item with no area inside the extent keeps its full rectangle, since an empty one
    // would be no useful reference.
    if (x1 > x0 && y1 > y0)
        ref.rect = {(int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0)};
    // The anchor and then the key are taken again from the clipped rectangle. For an item at y -20
    // in an extent starting at 0, the key becomes 0 when rows go by their tops.
    Focus_ClampAnchor(current, &ref.rect, ref.anchor);
    ref.key = key_of(nav, ref.rect, ref.anchor);
    FocusItem *found = first_after(nav, current, ref, *view, *extent, direction);
    if (!found && wrap) {
        // The wrapped walk starts from the order's end and does not exclude current, so a sole
        // item can be found again.
        found = Focus_FirstInOrder(nav, extent, direction);
        ref = view_reference(*view, !forward);
        // The key is set just outside the extent, so that a row lying exactly on its edge still
        // counts as beyond it: with the extent at y 0 the key is -1 and an item at y 0 passes.
        if (direction == FOCUS_UP || direction == FOCUS_DOWN)
            ref.key = forward ? (int64_t)extent->y - 1 : bottom_of(*extent) + 1;
    }
    if (!found)
        return nullptr;
    ViewRect r;
    // After a wrap ref is a line on the view's own edge and counts as inside, so the fallback
    // below applies only to a real current item.
    bool current_inside = ref.rect.x >= view->x && right_of(ref.rect) <= right_of(*view) && ref.rect.y >= view->y &&
                          bottom_of(ref.rect) <= bottom_of(*view);
    // If current is not wholly in view and the item found is out of view too, the search starts
    // afresh from what the view shows. The null current leads straight to Focus_BestInArea, so
    // this recurses once at most.
    if (!current_inside && FocusNav_Candidate(nav, found, &r, nullptr) && !meets(r, *view) && drop_current)
        return Focus_SearchVertical(nav, nullptr, view, extent, direction, wrap, 0, out);
    if (direction == FOCUS_PREVIOUS || direction == FOCUS_NEXT) {
        if (out)
            (void)FocusNav_Candidate(nav, found, out, nullptr);
        return found;
    }
    // Scoring starts at the item found, as the one that opens the next row. After a wrap that item
    // was tested only against the extent, so the result can still be null if nothing overlaps the
    // view sideways.
    return best_in_rows(nav, found, ref, *view, direction, out);
}

// ---------------------------------------------------------------- two dimensions

namespace {

// r clipped to view.
ViewRect clipped(const ViewRect &r, const ViewRect &view)
{
    int64_t x0 = std::max<int64_t>(r.x, view.x), y0 = std::max<int64_t>(r.y, view.y);
    int64_t x1 = std::min(right_of(r), right_of(view)), y1 = std::min(bottom_of(r), bottom_of(view));
    // Rectangles that do not meet give a size of 0 instead of a negative one.
    return {(int32_t)x0, (int32_t)y0, (int32_t)std::max<int64_t>(x1 - x0, 0), (int32_t)std::max<int64_t>(y1 - y0, 0)};
}

// Doubled centres.
int64_t centre2_x(const ViewRect &r) { return 2 * (int64_t)r.x + r.width; }
// Doubling keeps odd sizes exact: y 10 with height 5 gives 25 for a centre of 12.5. Offsets built
// from these are in doubled units too.
int64_t centre2_y(const ViewRect &r) { return 2 * (int64_t)r.y + r.height; }

}  // namespace

NavClass Focus_ClassifyCandidate(const ViewRect *current_in, const ViewRect *candidate_in, const ViewRect *view,
                                 int allow_equal)
{
    ViewRect c = *current_in, k = *candidate_in;
    // Only the visible parts are compared when both rectangles show in the view. If either is
    // outside, both stay whole, so that their distance is not distorted by clipping one of them.
    if (meets(c, *view) && meets(k, *view)) {
        c = clipped(c, *view);
        k = clipped(k, *view);
    }
    NavClass out = {0, 0, 0, 0};
    bool over_x = k.x < right_of(c) && right_of(k) > c.x;
    bool over_y = k.y < bottom_of(c) && bottom_of(k) > c.y;
    int64_t dcx = centre2_x(k) - centre2_x(c), dcy = centre2_y(k) - centre2_y(c);
    // Sharing a horizontal range but no vertical one puts the candidate straight above or below.
    // The gap is signed: a current top of 100 and a candidate bottom of 80 give -20. The offset
    // tells how far the centres are out of line.
    if (over_x && !over_y) {
        if (k.y < c.y) {
            out.sides = NAV_SIDE_ABOVE;
            out.gap_y = bottom_of(k) - c.y;
        } else {
            out.sides = NAV_SIDE_BELOW;
            out.gap_y = k.y - bottom_of(c);
        }
        out.offset = abs64(dcx);
        return out;
    }
    if (over_y && !over_x) {
        if (k.x >= c.x) {
            out.sides = NAV_SIDE_RIGHT;
            out.gap_x = k.x - right_of(c);
        } else {
            out.sides = NAV_SIDE_LEFT;
            out.gap_x = right_of(k) - c.x;
        }
        out.offset = abs64(dcy);
        return out;
    }
    if (!over_x && !over_y) {
        // Both gaps are signed edge distances here, negative to the left and above.
        out.gap_x = k.x >= right_of(c) ? k.x - right_of(c) : right_of(k) - c.x;
        out.gap_y = k.y >= bottom_of(c) ? k.y - bottom_of(c) : bottom_of(k) - c.y;
        out.offset = NAV_DIAGONAL;
        uint32_t hx = k.x >= c.x ? NAV_SIDE_RIGHT : NAV_SIDE_LEFT, hy = k.y >= c.y ? NAV_SIDE_BELOW : NAV_SIDE_ABOVE;
        int64_t ax = abs64(out.gap_x), ay = abs64(out.gap_y);
        // Rectangles touching at a corner have no larger gap to decide by, so they count as above
        // or below. Otherwise the axis with the larger gap gives the side: 30 across and -10 up is
        // right only, and equal gaps give both sides.
        if (ax == 0 && ay == 0)
            out.sides = dcy > 0 ? NAV_SIDE_BELOW : NAV_SIDE_ABOVE;
        else
            out.sides = ax > ay ? hx : ay > ax ? hy : hx | hy;
        return out;
    }
    // Overlapping rectangles rank before every other candidate.
    out.gap_x = dcx;
    // For overlapping rectangles the gaps hold doubled centre differences, since there is no space
    // between the edges to measure.
    out.gap_y = dcy;
    // On equal centres no direction can be told. Unless allow_equal is set the sides are empty,
    // which makes walk_spatial skip the candidate.
    if (dcx == 0 && dcy == 0) {
        out.sides = allow_equal ? NAV_SIDE_LEFT | NAV_SIDE_RIGHT : 0u;
        out.offset = ~(int64_t)0;
        return out;
    }
    bool contains_x = (k.x <= c.x && right_of(k) >= right_of(c)) || (c.x <= k.x && right_of(c) >= right_of(k));
    bool contains_y = (k.y <= c.y && bottom_of(k) >= bottom_of(c)) || (c.y <= k.y && bottom_of(c) >= bottom_of(k));
    uint32_t vertical = dcy > 0 ? NAV_SIDE_BELOW : NAV_SIDE_ABOVE, horizontal = dcx > 0 ? NAV_SIDE_RIGHT : NAV_SIDE_LEFT;
    // When one span holds the other on a single axis, the position on that axis says little, and
    // the other axis decides.
    if (contains_x && !contains_y)
        out.sides = vertical;
    else if (contains_y && !contains_x)
        out.sides = horizontal;
    else {
        // The edge distances against the overlap on each axis.
        int64_t ow = std::min(right_of(k), right_of(c)) - std::max(k.x, c.x);
        int64_t oh = std::min(bottom_of(k), bottom_of(c)) - std::max(k.y, c.y);
        int64_t ex = std::min(abs64((int64_t)k.x - c.x), abs64(right_of(k) - right_of(c)));
        int64_t ey = std::min(abs64((int64_t)k.y - c.y), abs64(bottom_of(k) - bottom_of(c)));
        // Compare ex / ow with ey / oh without dividing.
        __int128 mx = (__int128)ex * std::max<int64_t>(oh, 1), my = (__int128)ey * std::max<int64_t>(ow, 1);
        out.sides = mx > my ? horizontal : my > mx ? vertical : horizontal | vertical;
        if (dcx == 0)
            out.sides &= ~(NAV_SIDE_LEFT | NAV_SIDE_RIGHT);
        if (dcy == 0)
            out.sides &= ~(NAV_SIDE_ABOVE | NAV_SIDE_BELOW);
        // Dropping the sides of an axis with equal centres can leave none. The two differences are
        // not both 0 here, so the other axis supplies one.
        if (!out.sides)
            out.sides = dcx != 0 ? horizontal : vertical;
    }
    int64_t across = (out.sides & (NAV_SIDE_ABOVE | NAV_SIDE_BELOW)) ? dcx : dcy;
    // The complement is negative even for 0 and grows as the distance shrinks: 0 gives -1 and 10
    // gives -11. Among overlapping candidates the larger offset is therefore the better one.
    out.offset = ~abs64(across);
    return out;
}

namespace {

uint32_t side_bit(int32_t direction)
{
    // In the two-dimensional modes previous and next stand for left and right.
    switch (direction) {
    case FOCUS_UP: return NAV_SIDE_ABOVE;
    case FOCUS_DOWN: return NAV_SIDE_BELOW;
    case FOCUS_PREVIOUS: return NAV_SIDE_LEFT;
    default: return NAV_SIDE_RIGHT;
    }
}

struct SpatialBest {
    // The other fields mean nothing until item is set.
    FocusItem *item = nullptr;
    int64_t distance = 0, offset = 0, far_edge = 0;
    ViewRect rect = {};
};

// The candidate's edge farthest along the direction.
int64_t far_edge(const ViewRect &r, int32_t direction)
{
    // Up and left are negated, so that for each direction a smaller value means reaching less far.
    switch (direction) {
    case FOCUS_UP: return -(int64_t)r.y;
    case FOCUS_DOWN: return bottom_of(r);
    case FOCUS_PREVIOUS: return -(int64_t)r.x;
    default: return right_of(r);
    }
}

// Walks one way from the current item, keeping the best candidate.
void walk_spatial(const Nav *nav, FocusItem *from, const ViewRect &current, const ViewRect &view,
                  int32_t direction, int forward, SpatialBest *best)
{
    uint32_t bit = side_bit(direction);
    bool vertical = direction == FOCUS_UP || direction == FOCUS_DOWN;
    ViewRect r;
    for (FocusItem *at = from ? FocusNav_Step(nav, from, forward) : FocusNav_First(nav, forward); at;
         at = FocusNav_Step(nav, at, forward)) {
        if (!FocusNav_Candidate(nav, at, &r, nullptr))
            continue;
        // The candidate must overlap the view on the axis across the move only; along the move it
        // may lie outside.
        if (vertical ? !(r.x < right_of(view) && right_of(r) > view.x)
                     : !(r.y < bottom_of(view) && bottom_of(r) > view.y))
            continue;
        NavClass k = Focus_ClassifyCandidate(&current, &r, &view, 0);
        // The gap measured along the direction (negative behind the item).
        int64_t gap = vertical ? k.gap_y : k.gap_x;
        if (direction == FOCUS_UP || direction == FOCUS_PREVIOUS)
            gap = -gap;
        // The gap is one part of the distance, so a candidate whose gap alone exceeds the best
        // distance cannot win, and the walk stops there. The test comes before the side test, so
        // an item on another side can end the walk too. Overlapping items are exempt on both sides
        // of the comparison.
        if (best->item && best->offset >= 0 && k.offset >= 0 && gap > best->distance)
            break;
        if (!(k.sides & bit))
            continue;
        int64_t distance = abs64(k.gap_x) + abs64(k.gap_y);
        int64_t edge = far_edge(r, direction);
        bool take;
        // Overlapping candidates win over separate ones, and among themselves by the larger
        // offset. A straight candidate replaces a diagonal best when it is nearer; a diagonal one
        // replaces a straight best only if it is nearer and also reaches less far. Two straight
        // ones go by distance, then by offset.
        if (!best->item)
            take = true;
        else if (k.offset < 0 || best->offset < 0)
            take = k.offset < 0 && (best->offset >= 0 || k.offset > best->offset);
        else if (k.offset == NAV_DIAGONAL || best->offset == NAV_DIAGONAL)
            take = distance < best->distance && (k.offset != NAV_DIAGONAL || edge < best->far_edge ||
                                                  best->offset == NAV_DIAGONAL);
        else
            take = distance < best->distance || (distance == best->distance && k.offset < best->offset);
        if (take) {
            best->item = at;
            best->distance = distance;
            best->offset = k.offset;
            best->far_edge = edge;
            best->rect = r;
        }
    }
}

}  // namespace

FocusItem *Focus_SearchSpatial(const Nav *nav, FocusItem *current, const ViewRect *view, const ViewRect *,
                               int32_t direction, ViewRect *out)
{
    ViewRect c;
    // A current item out of view is no starting point for a side, so the view's best item is taken
    // instead.
    if (!current || !FocusNav_Candidate(nav, current, &c, nullptr) || !meets(c, *view))
        return Focus_BestInArea(nav, view, direction, 1, out);
    int first = !backward(direction);
    SpatialBest best;
    walk_spatial(nav, current, c, *view, direction, first, &best);
    // The order does not tell on which side an item lies, so the other half of the walk is
    // searched too. It shares best, and a tie keeps the item from the first walk.
    walk_spatial(nav, current, c, *view, direction, !first, &best);
    if (best.item && out)
        *out = best.rect;
    return best.item;
}
