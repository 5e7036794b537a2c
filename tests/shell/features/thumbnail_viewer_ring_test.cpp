// thumbnail_viewer_ring_test.cpp: the slot table against
// tests/tools/ring_geometry.py, and the ring's steps, padding, taps on a
// clock the test sets, drags and the motion of one step.
#include "shell/features/thumbnail_viewer_ring.h"

#include <QByteArray>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

struct GeometryCase {
    int width, height, dpi;
};

// Every slot record, the track choice, the visible range and the bar equal
// the script's for each size and resolution.
TEST(ThumbnailRingTest, GeometryEqualsTheScript)
{
    const GeometryCase cases[] = {
        {240, 268, 96}, {480, 536, 96}, {640, 480, 96},
        {240, 268, 192}, {480, 536, 192}, {640, 480, 192},
    };
    bool wide = false, tall = false;
    for (const GeometryCase &c : cases) {
        std::string script = TestPaths_Source() + "/tests/tools/ring_geometry.py";
        std::string expected = CommandOutput("/usr/bin/python3 " + ShellQuote(script) + " " + std::to_string(c.width) +
                                             " " + std::to_string(c.height) + " " + std::to_string(c.dpi));
        ASSERT_FALSE(expected.empty());
        RingGeometry g = ComputeRingGeometry(c.width, c.height, c.dpi);
        EXPECT_EQ(expected, RingGeometryText(g, c.width, c.height, c.dpi).toStdString())
            << c.width << "x" << c.height << " at " << c.dpi;
        (g.wide ? wide : tall) = true;
    }
    // The table holds both tracks.
    EXPECT_TRUE(wide);
    EXPECT_TRUE(tall);
}

// Hostile sizes stay bounded: no record overflows, every size is positive.
TEST(ThumbnailRingTest, ExtremeSizes)
{
    for (GeometryCase c : {GeometryCase{0, 0, 0}, GeometryCase{1, 1, 96}, GeometryCase{100000, 100000, 100000},
                           GeometryCase{-5, 40, 96}}) {
        RingGeometry g = ComputeRingGeometry(c.width, c.height, c.dpi);
        for (auto &slot : g.slots)
            for (const RingSlot &r : slot) {
                EXPECT_GT(r.width, 0);
                EXPECT_GT(r.height, 0);
            }
        EXPECT_LE(g.visibleFirst, g.visibleLast);
    }
}

std::vector<int> Kinds(int bookmarks, int folders = 0)
{
    std::vector<int> kinds(bookmarks, RING_ITEM_BOOKMARK);
    kinds.insert(kinds.end(), folders, RING_ITEM_FOLDER);
    return kinds;
}

// Forward from the last item shows the first; backward from the first the
// last; the focus is where SetItems put it.
TEST(ThumbnailRingTest, StepsWrapAround)
{
    CThumbnailRing ring;
    ring.SetItems(Kinds(20), 19, 13);
    EXPECT_EQ(19, ring.FocusIndex());
    EXPECT_EQ(18, ring.IndexAt(RING_FOCUS_POSITION - 1));
    EXPECT_EQ(0, ring.IndexAt(RING_FOCUS_POSITION + 1));
    ring.Step(1);
    EXPECT_EQ(0, ring.FocusIndex());
    ring.Step(-1);
    ring.Step(-1);
    EXPECT_EQ(18, ring.FocusIndex());
    ring.SetItems(Kinds(20), 500, 13);
    EXPECT_EQ(19, ring.FocusIndex());
    ring.SetItems(Kinds(20), -3, 13);
    EXPECT_EQ(0, ring.FocusIndex());
    // The steps that bring a position into focus bring that very item.
    const int wanted = ring.IndexAt(11);
    int steps = CThumbnailRing::StepsToPosition(11);
    for (int i = 0; i < steps; i++)
        ring.Step(1);
    EXPECT_EQ(wanted, ring.FocusIndex());
}

struct LimitCase {
    int real, steps, limited;
};

TEST(ThumbnailRingTest, StepsLimitedBelowTheRealItems)
{
    const LimitCase cases[] = {
        {20, 13, 13}, {5, 13, 4}, {5, -13, -4}, {1, 6, 0}, {2, -1, -1}, {0, 3, 0},
    };
    for (const LimitCase &c : cases) {
        CThumbnailRing ring;
        ring.SetItems(Kinds(c.real), 0, 13);
        EXPECT_EQ(c.limited, ring.LimitSteps(c.steps)) << c.real << " " << c.steps;
    }
}

// A short folder is padded with placeholders to the visible length; the
// ring is steered back to the nearest real item whenever it would rest on a
// placeholder.
TEST(ThumbnailRingTest, ShortFolderPaddedNeverRestsOnPlaceholder)
{
    CThumbnailRing ring;
    ring.SetItems(Kinds(2, 1), 0, 13);
    EXPECT_EQ(13, ring.Count());
    EXPECT_EQ(3, ring.RealCount());
    EXPECT_EQ(3, ring.RealItemsBeforePadding());
    for (int start = 0; start < 13; start++) {
        ring.SetItems(Kinds(2, 1), 0, 13);
        for (int i = 0; i < start; i++)
            ring.Step(1);
        int steps = 0;
        ASSERT_TRUE(ring.StepsToNearestReal(1, 13, &steps));
        for (int i = 0; i < std::abs(steps); i++)
            ring.Step(steps > 0 ? 1 : -1);
        EXPECT_NE(RING_ITEM_PLACEHOLDER, ring.KindAt(RING_FOCUS_POSITION)) << start;
        EXPECT_LE(std::abs(steps), 6);
    }
    CThumbnailRing empty;
    empty.SetItems({}, 0, 13);
    int steps = 0;
    EXPECT_FALSE(empty.StepsToNearestReal(1, 13, &steps));
    EXPECT_EQ(RING_ITEM_PLACEHOLDER, empty.KindAt(RING_FOCUS_POSITION));
}

struct TapCase {
    const char *name;
    std::vector<int64_t> downs;   // pen-down times; a pen-up follows each
    bool timerBetween;            // the 200-ms timer fires after each pen-up
    std::vector<CTapTracker::Event> events;
};

// Two taps within 250 ms make a double tap; a later second tap is a new
// single tap; a drag is never a tap.
TEST(ThumbnailRingTest, TapTiming)
{
    using E = CTapTracker;
    const TapCase cases[] = {
        {"double", {1000, 1100}, false, {E::StartTapTimer, E::DoubleTap}},
        {"at the limit", {1000, 1250}, false, {E::StartTapTimer, E::DoubleTap}},
        {"late second", {1000, 1251}, false, {E::StartTapTimer, E::StartTapTimer}},
        {"timer between", {1000, 1100}, true, {E::StartTapTimer, E::Tap, E::StartTapTimer, E::Tap}},
    };
    for (const TapCase &c : cases) {
        CTapTracker tap;
        std::vector<CTapTracker::Event> seen;
        for (int64_t t : c.downs) {
            seen.push_back(tap.PenDown(t));
            tap.PenUp(false);
            if (c.timerBetween)
                seen.push_back(tap.TimerFired());
        }
        EXPECT_EQ(c.events, seen) << c.name;
    }
    // The late second tap then fires as one single tap.
    CTapTracker tap;
    tap.PenDown(0);
    tap.PenUp(false);
    tap.PenDown(300);
    tap.PenUp(false);
    EXPECT_EQ(CTapTracker::Tap, tap.TimerFired());
    EXPECT_EQ(CTapTracker::None, tap.TimerFired());
    // A drag.
    tap.PenDown(1000);
    tap.PenUp(true);
    EXPECT_EQ(CTapTracker::None, tap.TimerFired());
    EXPECT_EQ(1, tap.State());
}

// Half a slot's angle and back moves nothing; a full turn in small moves
// gives its whole slots only, counter-clockwise forward.
TEST(ThumbnailRingTest, DragAngles)
{
    for (bool wide : {false, true}) {
        RingGeometry g = ComputeRingGeometry(wide ? 640 : 480, wide ? 480 : 536, 192);
        ASSERT_EQ(wide, g.wide);
        const double radius = 200;
        auto at = [&](double a, int *x, int *y) {
            *x = (int)std::lround(g.centreX + radius * std::cos(a));
            *y = (int)std::lround(g.centreY - radius * std::sin(a));
        };
        int x, y;
        at(0, &x, &y);
        CRingDrag drag;
        drag.Begin(g.centreX, g.centreY, g.slotAngle, x, y);
        int total = 0;
        at(g.slotAngle * 0.5, &x, &y);
        total += drag.Move(x, y);
        at(0, &x, &y);
        total += drag.Move(x, y);
        EXPECT_EQ(0, total);
        for (int sign : {1, -1}) {
            drag.Begin(g.centreX, g.centreY, g.slotAngle, x, y);
            total = 0;
            // A full turn and half a slot more.
            const double turn = 2 * M_PI + g.slotAngle / 2;
            for (int i = 1; i <= 100; i++) {
                int px, py;
                at(sign * turn * i / 100, &px, &py);
                total += drag.Move(px, py);
            }
            EXPECT_EQ(sign * (int)std::floor(turn / g.slotAngle), total) << wide;
        }
    }
}

// One step's frames: the sub-step never goes back, the speed never passes
// the maximum, and the step ends at 8192 units.
TEST(ThumbnailRingTest, MotionOfOneStep)
{
    struct MotionCase {
        double initial, acceleration, maximum;
    } cases[] = {{4.0, 1.0, 13}, {8.0, 0, 8.0}, {2.5, 1.5, 7.0}, {13, 0, 13}, {0, 0, 1}};
    for (const MotionCase &c : cases) {
        CRingMotion motion;
        motion.Start(c.initial, c.acceleration, c.maximum);
        int frames = 0, last_sub = 0;
        bool done = false;
        while (!done && frames < 10000) {
            done = motion.Frame();
            frames++;
            EXPECT_GE(motion.SubStep(), last_sub);
            last_sub = motion.SubStep();
            EXPECT_LE(motion.Speed(), std::max(1, (int)(c.maximum * RING_SPEED_UNITS)));
        }
        EXPECT_TRUE(done);
        const int excess = motion.Position() - RING_STEP_UNITS;
        motion.FinishStep(false);
        EXPECT_EQ(excess, motion.Position());
        motion.FinishStep(true);
        EXPECT_TRUE(motion.Position() == RING_STEP_UNITS || motion.Position() == motion.Speed());
    }
}

} // namespace
