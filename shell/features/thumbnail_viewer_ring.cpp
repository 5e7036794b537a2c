// thumbnail_viewer_ring.cpp: slot table, ring, motion, taps and drags.
#include "shell/features/thumbnail_viewer_ring.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounds toward zero, so a coordinate left of or above the window moves toward it: -3.7 becomes
// -3.
int trunc_int(double value) { return (int)std::trunc(value); }

struct Sizes {
    double from, to;
};

// The focused item is largest in record 0 of slot 8, so slot 7 grows to that size and slot 8
// shrinks from it; the others keep the plain size.
Sizes slot_sizes(int slot, double zoom)
{
    if (slot == RING_FOCUS_SLOT - 1)
        return {1.0, zoom};
    if (slot == RING_FOCUS_SLOT)
        return {zoom, 1.0};
    return {1.0, 1.0};
}

void straight(RingGeometry *g, int slot, int x1, int y1, int x2, int y2, Sizes f)
{
    // k stops at 7, so a slot's last record is 7/8 of the way. The end point is record 0 of the
    // next slot, which is why each slot has to end where the next one starts.
    for (int k = 0; k < RING_SUBSTEPS; k++) {
        double factor = f.from + (f.to - f.from) * k / 8.0;
        RingSlot &r = g->slots[slot][k];
        r.width = trunc_int(g->itemWidth * factor);
        r.height = trunc_int(g->itemHeight * factor);
        // Half the extra size is taken off the corner, so the item grows around its centre: a 47
        // wide item drawn 94 wide starts 23 pixels further left.
        r.x = x1 + (x2 - x1) * k / 8 - (r.width - g->itemWidth) / 2;
        r.y = y1 + (y2 - y1) * k / 8 - (r.height - g->itemHeight) / 2;
    }
}

void curved(RingGeometry *g, int slot, int x1, int y1, int rx, int ry, double a1, double a2, Sizes f)
{
    for (int k = 0; k < RING_SUBSTEPS; k++) {
        double a = a1 + (a2 - a1) / 8.0 * k;
        double factor = f.from + (f.to - f.from) * k / 8.0;
        RingSlot &r = g->slots[slot][k];
        r.width = trunc_int(g->itemWidth * factor);
        r.height = trunc_int(g->itemHeight * factor);
        // Subtracting the cosine and sine of a1 makes the arc start exactly at x1, y1. The
        // vertical term is negated because screen y grows downward.
        r.x = trunc_int(x1 + rx * (std::cos(a) - std::cos(a1))) - (r.width - g->itemWidth) / 2;
        r.y = trunc_int(y1 - ry * (std::sin(a) - std::sin(a1))) - (r.height - g->itemHeight) / 2;
    }
}

} // namespace

// Resolutions are held to 24..2048 dots per inch: below, an item would be
// no pixel high (and the track's slot count divides by its height).
int RingScale(int dpi) { return (256 * std::clamp(dpi, 24, 2048) + 48) / 96; }

// Lays the slots along a track open to the right: in along the top line, down the left side, out
// along the bottom line. Slot coordinates are the top left corners of unzoomed items, so the
// centre used for drags adds half an item height.
RingGeometry ComputeRingGeometry(int width, int height, int dpi)
{
    RingGeometry g;
    width = std::clamp(width, 1, 16384);
    height = std::clamp(height, 1, 16384);
    const int s = RingScale(dpi);
    const int iw = (47 * s + 128) / 256;
    const int ih = (42 * s + 128) / 256;
    g.scale = s;
    g.itemWidth = iw;
    g.itemHeight = ih;
    const double zoom = (2.0 * iw) / iw;
    const int m = (43 * height) / 1000;
    const int r = (height - 2 * m - ih) / 2;
    g.centreY = r + ih / 2 + m;
    g.centreX = (351 * iw) / 1000 + iw + r;
    // Chooses the wide track when the radius r is too small for the zoomed item and its
    // neighbours. At 96 dpi and height 600, r is 254, and about 205 against 74 gives the tall
    // track. A very low window makes r negative and also ends up here as wide.
    g.wide = std::cos(0.628) * r < (160 * ih) / 1000 + (2 * iw + ih) / 2;
    if (!g.wide) {
        // n, the number of slots on the arc, is rounded down to an even number from 2 to 8. With q
        // straight slots before it, q + n / 2 is then 8 for each possible n, so the focus slot
        // starts at the leftmost point, halfway down. For n = 8, q is 4: slots 0..3 lie on top,
        // 4..11 on the arc and 12..16 below.
        const int n = std::clamp(((2 * r / ih) + 1) / 2 * 2, 2, 8);
        g.slotAngle = 3.14 / n;
        const int q = (15 - n) / 2 + 1;
        const int spacing = iw + (160 * iw) / 1000;
        const int x0 = g.centreX + iw / 2 + (160 * iw) / 1000;
        for (int j = 0; j < q; j++) {
            int x = x0 + (q - 1 - j) * spacing;
            straight(&g, j, x, m, x - spacing, m, slot_sizes(j, zoom));
        }
        for (int j = q + n; j < RING_SLOTS; j++) {
            int x = x0 - spacing + (j - q - n) * spacing;
            straight(&g, j, x, m + 2 * r, x + spacing, m + 2 * r, slot_sizes(j, zoom));
        }
        // The left half of the circle, top to bottom: the first and last
        // slots span two angle steps, the others k.
        const int k = n < 5 ? 3 : 2;
        // The spans add up to exactly half a circle: n = 8 gives eight spans of 2 steps, 16 in
        // all, and n = 4 gives 2 + 3 + 3 + 2 = 10.
        const double step = kPi / ((n - 2) * k + 4);
        auto px = [&](double a) { return trunc_int(x0 - spacing - r * std::sin(a)); };
        auto py = [&](double a) { return trunc_int(m + r * (1 - std::cos(a))); };
        double a = 0;
        for (int i = 0; i < n; i++) {
            double span = (i == 0 || i == n - 1) ? 2 * step : k * step;
            straight(&g, q + i, px(a), py(a), px(a + span), py(a + span), slot_sizes(q + i, zoom));
            a += span;
        }
        g.trackTop = m;
        g.trackBottom = m + 2 * r;
    } else {
        g.slotAngle = 1.57;
        const int m2 = (21 * height) / 1000;
        const int r2 = (height - 2 * m2 - ih) / 2;
        g.centreY = r2 + ih / 2 + m2;
        const int rx = (692 * iw) / 1000 + iw;
        g.centreX = (363 * iw) / 1000 + iw + rx;
        const int spacing = iw + (192 * iw) / 1000;
        const int x0 = g.centreX + iw / 2 + (192 * iw) / 1000;
        for (int j = 0; j < 7; j++) {
            int x = x0 + (6 - j) * spacing;
            straight(&g, j, x, m2, x - spacing, m2, slot_sizes(j, zoom));
        }
        for (int j = 9; j < RING_SLOTS; j++) {
            int x = x0 + (j - 10) * spacing;
            straight(&g, j, x, m2 + 2 * r2, x + spacing, m2 + 2 * r2, slot_sizes(j, zoom));
        }
        // Two quarter ellipses replace the half circle: slot 7 runs from the top line to the
        // leftmost point, slot 8 from there to the bottom line.
        curved(&g, 7, x0 - spacing, m2, rx, r2, 1.57, 3.14, {1.0, zoom});
        curved(&g, 8, x0 - spacing - rx, m2 + r2, rx, r2, 3.14, 4.71, {zoom, 1.0});
        g.trackTop = m2;
        g.trackBottom = m2 + 2 * r2;
    }
    int first = -1, last = -1;
    // Positions 0 and 14, the outermost ones, are left out. Only the right edge is tested: an item
    // partly past it still counts as visible, but not towards the page size.
    for (int p = 1; p <= 13; p++) {
        const RingSlot &rest = g.slots[RING_POSITIONS - p][0];
        if (rest.x < width) {
            if (first < 0)
                first = p;
            last = p;
        }
        if (rest.x + rest.width < width)
            g.pageSize++;
    }
    if (first >= 0) {
        g.visibleFirst = first;
        g.visibleLast = last;
    }
    // trackBottom is the top edge of the bottom row, so an item height is added to make the bar
    // span both rows.
    g.bar = QRect(((g.wide ? 6 : 4) * iw) / 100, g.trackTop, (13 * iw) / 100, g.trackBottom + ih - g.trackTop);
    return g;
}

QByteArray RingGeometryText(const RingGeometry &g, int width, int height, int dpi)
{
    QByteArray out;
    char line[160];
    std::snprintf(line, sizeof line, "size %d %d dpi %d\nscale %d item %d %d\ntrack %s centre %d %d slot_angle %.6f\n",
                  width, height, dpi, g.scale, g.itemWidth, g.itemHeight, g.wide ? "wide" : "tall", g.centreX,
                  g.centreY, g.slotAngle);
    out += line;
    for (int j = 0; j < RING_SLOTS; j++)
        for (int k = 0; k < RING_SUBSTEPS; k++) {
            const RingSlot &r = g.slots[j][k];
            std::snprintf(line, sizeof line, "slot %d %d: %d %d %d %d\n", j, k, r.x, r.y, r.width, r.height);
            out += line;
        }
    std::snprintf(line, sizeof line, "visible %d %d page %d\nbar %d %d %d %d\n", g.visibleFirst, g.visibleLast,
                  g.pageSize, g.bar.x(), g.bar.y(), g.bar.width(), g.bar.height());
    out += line;
    return out;
}

// The ring. -------------------------------------------------------------------

void CThumbnailRing::SetItems(const std::vector<int> &kinds, int focusIndex, int minimum)
{
    kinds_ = kinds;
    unpadded_ = (int)kinds_.size();
    while ((int)kinds_.size() < minimum)
        kinds_.push_back(RING_ITEM_PLACEHOLDER);
    // Counted over the whole list, because placeholders may also be among the kinds passed in, not
    // just in the padding.
    real_ = (int)std::count_if(kinds_.begin(), kinds_.end(), [](int k) { return k != RING_ITEM_PLACEHOLDER; });
    offset_ = 0;
    const int count = Count();
    if (count == 0)
        return;
    focusIndex = std::clamp(focusIndex, 0, count - 1);
    // offset_ is the list index at position 0. With 20 items and focus index 3, (3 - 7) % 20 is
    // -4, which becomes 16, and position 7 then gives (16 + 7) % 20 = 3. The second modulo is
    // needed because % keeps the sign of a negative operand.
    offset_ = ((focusIndex - RING_FOCUS_POSITION) % count + count) % count;
}

int CThumbnailRing::IndexAt(int position) const
{
    const int count = Count();
    if (count == 0)
        return -1;
    // With fewer items than ring positions, the same index comes up at several positions.
    return (int)(((int64_t)offset_ + position) % count + count) % count;
}

int CThumbnailRing::KindAt(int position) const
{
    int index = IndexAt(position);
    return index < 0 ? RING_ITEM_PLACEHOLDER : kinds_[index];
}

void CThumbnailRing::Step(int direction)
{
    const int count = Count();
    if (count == 0 || direction == 0)
        return;
    // Only the sign of direction counts; a larger value still moves one item.
    offset_ = ((offset_ + (direction > 0 ? 1 : -1)) % count + count) % count;
}

int CThumbnailRing::LimitSteps(int steps) const
{
    const int most = std::max(real_ - 1, 0);
    return std::clamp(steps, -most, most);
}

bool CThumbnailRing::StepsToNearestReal(int first, int last, int *steps) const
{
    *steps = 0;
    // A real focused item succeeds even when the focus lies outside first..last.
    if (KindAt(RING_FOCUS_POSITION) != RING_ITEM_PLACEHOLDER)
        return true;
    // Searches outward from the focus, so the first hit is the nearest; at equal distance the
    // forward side wins.
    for (int distance = 1; distance < RING_POSITIONS; distance++) {
        for (int sign : {1, -1}) {
            int p = RING_FOCUS_POSITION + sign * distance;
            if (p < first || p > last)
                continue;
            if (KindAt(p) != RING_ITEM_PLACEHOLDER) {
                *steps = StepsToPosition(p);
                return true;
            }
        }
    }
    return false;
}

// Motion. ---------------------------------------------------------------------

void CRingMotion::Start(double initial, double acceleration, double maximum)
{
    // Speeds below zero become 0, and none exceeds a whole step per frame, so one frame cannot
    // skip over a step.
    auto units = [](double v) { return (int)std::clamp(v * RING_SPEED_UNITS, 0.0, (double)RING_STEP_UNITS); };
    maximum_ = std::max(units(maximum), 1);
    speed_ = std::min(units(initial), maximum_);
    // An acceleration of 1.0 adds 128 / 64 = 2 units per frame; values below 0.5 come out as 0 and
    // leave the speed constant.
    acceleration_ = units(acceleration) / 64;
    position_ = 0;
}

bool CRingMotion::Frame()
{
    // The speed grows before the position moves, so the first frame already includes the
    // acceleration. At a constant 1024 units a step takes 8 frames.
    speed_ = std::min(speed_ + acceleration_, maximum_);
    if (speed_ <= 0)
        speed_ = 1;   // a motion always ends
    position_ += speed_;
    return position_ >= RING_STEP_UNITS;
}

void CRingMotion::FinishStep(bool last)
{
    const int excess = position_ - RING_STEP_UNITS;
    if (!last)
        position_ = std::max(excess, 0);
    else
        position_ = excess == speed_ ? speed_ : RING_STEP_UNITS;
}

// Taps. -----------------------------------------------------------------------

CTapTracker::Event CTapTracker::PenDown(int64_t now)
{
    // The limit runs from the first press, not its release: presses at 1000 and 1250 make a double
    // tap. Going back to state 1 keeps the following release and a late timer from reporting a
    // single tap too.
    if (state_ == 3 && now - first_ <= RING_DOUBLE_TAP_MS) {
        state_ = 1;
        return DoubleTap;
    }
    first_ = now;
    state_ = 2;
    return StartTapTimer;
}

void CTapTracker::PenUp(bool dragged) { state_ = state_ == 2 && !dragged ? 3 : 1; }

CTapTracker::Event CTapTracker::TimerFired()
{
    // While the pen is still down the timer reports nothing and leaves the state alone, so the
    // release can still move it to 3.
    if (state_ != 3)
        return None;
    state_ = 1;
    return Tap;
}

// Drags. ----------------------------------------------------------------------

void CRingDrag::Begin(double centreX, double centreY, double slotAngle, int x, int y)
{
    cx_ = centreX;
    cy_ = centreY;
    // Move divides by the slot angle, so zero or a negative one is replaced by 1.
    slot_ = slotAngle > 0 ? slotAngle : 1;
    start_ = std::atan2(cy_ - y, x - cx_);
}

int CRingDrag::Move(int x, int y)
{
    double d = std::atan2(cy_ - y, x - cx_) - start_;
    // The angle jumps between pi and -pi on the left side of the centre. Going from 3.1 to -3.1
    // gives -6.2, which is corrected to a small turn of 0.08.
    if (d > 3.14)
        d -= 6.28;
    else if (d < -3.14)
        d += 6.28;
    const int steps = (int)std::floor(std::fabs(d) / slot_);
    if (steps <= 0)
        return 0;
    const int sign = d > 0 ? 1 : -1;
    // Advances only by the slots reported: a turn of 1.0 with slots of 0.3925 returns 2 and leaves
    // 0.215 for the next call, so slow drags still add up.
    start_ += sign * steps * slot_;
    // Keeps the start angle within half a turn of zero, so that the single correction of d above
    // is enough on the next call.
    if (start_ > 3.14)
        start_ -= 6.28;
    else if (start_ < -3.14)
        start_ += 6.28;
    return sign * steps;
}
