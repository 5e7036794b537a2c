// thumbnail_viewer_ring.h: the picture ring's geometry and motion, without
// a window: the slot table for a client size, the ring of items with its
// placeholders, the fixed-point motion of one step, the tap and double-tap
// timing on an injected clock, and the circular drag.
//
// Fifteen ring positions rest in slots 15..1 (position p in slot 15 - p);
// position 7 holds the focus in slot 8, drawn at twice the item size. A
// forward step slides every item from its slot to the next one, so the
// item after the focused one comes into focus. Each slot has 8 sub-step
// records on its way to the next slot; slot 16 lies off the right edge.
#pragma once

#include <QRect>

#include <cstdint>
#include <vector>

enum : int {
    RING_SLOTS = 17,
    RING_SUBSTEPS = 8,
    RING_POSITIONS = 15,
    RING_FOCUS_POSITION = 7,
    RING_FOCUS_SLOT = 8,
    RING_STEP_UNITS = 8192,        // motion units in one step
    RING_SUBSTEP_UNITS = 1024,
    RING_SPEED_UNITS = 128,        // motion units per frame of speed 1.0
    RING_DOUBLE_TAP_MS = 250,
    RING_TAP_TIMER_MS = 200,
    RING_FRAME_MS = 15,
    RING_ITEM_PLACEHOLDER = 0,
    RING_ITEM_BOOKMARK = 1,
    RING_ITEM_FOLDER = 2,
};

struct RingSlot {
    int x = 0, y = 0, width = 0, height = 0;
    QRect Rect() const { return QRect(x, y, width, height); }
};

struct RingGeometry {
    int scale = 0;              // 256 at 96 dots per inch
    int itemWidth = 0, itemHeight = 0;
    bool wide = false;          // the wide track ("vbl_" skins)
    int centreX = 0, centreY = 0;
    double slotAngle = 0;       // track angle one slot spans, for dragging
    RingSlot slots[RING_SLOTS][RING_SUBSTEPS];
    int visibleFirst = RING_FOCUS_POSITION, visibleLast = RING_FOCUS_POSITION;
    int pageSize = 0;           // positions lying wholly on screen
    QRect bar;                  // the position bar
    int trackTop = 0, trackBottom = 0;   // y of the top and bottom lines
};

// The slot table and layout for a client of width x height at `dpi`.
// Sizes are bounded (1..16384) so that nothing overflows.
RingGeometry ComputeRingGeometry(int width, int height, int dpi);
// One line per value, as tests/tools/ring_geometry.py prints them.
QByteArray RingGeometryText(const RingGeometry &g, int width, int height, int dpi);
// The item size for `dpi`: half the stored picture size.
int RingScale(int dpi);

// The ring of items: list indexes of the kinds above, and an offset.
class CThumbnailRing {
public:
    // Kinds of the list's items (placeholders are appended so that the list
    // is at least `minimum` long). The focused item becomes `focusIndex`,
    // limited to the list.
    void SetItems(const std::vector<int> &kinds, int focusIndex, int minimum);
    int Count() const { return (int)kinds_.size(); }
    int RealCount() const { return real_; }
    int RealItemsBeforePadding() const { return unpadded_; }
    // The list index at ring position p (wrapping); -1 for an empty ring.
    int IndexAt(int position) const;
    int FocusIndex() const { return IndexAt(RING_FOCUS_POSITION); }
    int KindAt(int position) const;
    // One step: forward (+1) brings the next item into focus.
    void Step(int direction);
    // Steps limited to one less than the real items, either way.
    int LimitSteps(int steps) const;
    // Steps that bring the real item of positions first..last nearest to the
    // focus into focus (0 when the focused item is real); false when there
    // is none.
    bool StepsToNearestReal(int first, int last, int *steps) const;
    // The steps that bring ring position `position` into focus.
    static int StepsToPosition(int position) { return position - RING_FOCUS_POSITION; }

private:
    std::vector<int> kinds_;
    int offset_ = 0;
    int real_ = 0;
    int unpadded_ = 0;
};

// The motion of one step in fixed point: 8192 units a step, the sub-step
// is units / 1024. Speeds are in steps per frame times 128.
class CRingMotion {
public:
    void Start(double initial, double acceleration, double maximum);
    // One frame: speed grows up to the maximum and the position advances.
    // True when the step is complete (the position reached a whole step).
    bool Frame();
    // After a complete step: the excess carries into the next step; after
    // the last pending step the position rests at a whole step (or at the
    // speed when the excess equals it).
    void FinishStep(bool last);
    int SubStep() const { return position_ >= RING_STEP_UNITS ? RING_SUBSTEPS - 1 : position_ / RING_SUBSTEP_UNITS; }
    int Position() const { return position_; }
    int Speed() const { return speed_; }

private:
    int position_ = 0;
    int speed_ = 0, maximum_ = 0, acceleration_ = 0;
};

// Tap timing: pen down, pen up, the 200-ms timer; times are milliseconds
// of any monotonic clock the caller reads.
class CTapTracker {
public:
    enum Event { None, StartTapTimer, DoubleTap, Tap };
    Event PenDown(int64_t now);
    void PenUp(bool dragged);
    Event TimerFired();
    int State() const { return state_; }

private:
    int state_ = 1;           // 1 idle, 2 pressed, 3 released once
    int64_t first_ = 0;
};

// The circular drag around the track centre.
class CRingDrag {
public:
    void Begin(double centreX, double centreY, double slotAngle, int x, int y);
    // The whole slots the pen has turned since the last call (signed,
    // counter-clockwise forward); the rest of the angle is kept.
    int Move(int x, int y);
    double StartAngle() const { return start_; }

private:
    double cx_ = 0, cy_ = 0, slot_ = 1, start_ = 0;
};
