// The page canvas's scroller: pen gestures, kinetic scrolling, painting
// budgets and the engine timer gate, driven with QTest on the fake clock.
#include "shell/host/pane_scroller.h"

#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

#include "pane_fixture.h"
#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/core/canvas_scroller.h"
#include "engine/core/focus.h"
#include "shell/host/host_timers.h"
#include "shell/host/stub_main_frame.h"
#include "support/fake_layout.h"

namespace {

using Scroller = PaneTest;

TEST_F(Scroller, ATapReachesTheEngineAfterTheTapTime)
{
    Open(200, 200);
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(50, 60));
    PaneClock_Advance(50);
    QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(50, 60));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(pane->Scroller().PenState(), PEN_TAP_PENDING);
    PaneClock_Advance(199);
    EXPECT_TRUE(events.empty());
    PaneClock_Advance(1);
    ASSERT_EQ(Kinds(), (std::vector<int32_t>{PAGE_PEN_DOWN, PAGE_PEN_UP, PAGE_TAP}));
    for (const PaneInput &e : events)
        EXPECT_EQ(QPoint(e.x, e.y), QPoint(50, 60));
    EXPECT_EQ(pane->Scroller().PenState(), PEN_IDLE);

    // A tap timer that fires late (a busy program) still delivers the tap.
    events.clear();
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(50, 60));
    PaneClock_Advance(50);
    QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(50, 60));
    PaneClock_Pass(600);
    PaneClock_Advance(1);
    EXPECT_EQ(Kinds(), (std::vector<int32_t>{PAGE_PEN_DOWN, PAGE_PEN_UP, PAGE_TAP}));

    // A pen held past 400 ms is no tap.
    events.clear();
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(50, 60));
    PaneClock_Advance(450);
    QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(50, 60));
    PaneClock_Advance(500);
    EXPECT_TRUE(events.empty());
}

TEST_F(Scroller, DragThresholdAtNinetySixDpi)
{
    struct Case {
        int distance;
        bool shift;
        int32_t state;
    } cases[] = {
        {11, false, PEN_DOWN}, {12, false, PEN_PAGE_DRAG}, {13, false, PEN_PAGE_DRAG},
        {-11, false, PEN_DOWN}, {-13, false, PEN_PAGE_DRAG}, {13, true, PEN_ENGINE_DRAG},
    };
    for (const Case &c : cases) {
        Open(200, 200, 800, 800);
        QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(100, 100));
        Qt::KeyboardModifiers mods = c.shift ? Qt::ShiftModifier : Qt::NoModifier;
        Move(QPoint(100, 100 + c.distance), mods);
        EXPECT_EQ(pane->Scroller().PenState(), c.state) << c.distance << " " << c.shift;
        EXPECT_EQ(pane->Scroller().KineticRunning(), c.state == PEN_PAGE_DRAG);
        if (c.shift) {
            // With shift the drag goes to the engine as pen events.
            ASSERT_EQ(Kinds(), (std::vector<int32_t>{PAGE_PEN_DOWN, PAGE_PEN_MOVE}));
            EXPECT_EQ(QPoint(events[0].x, events[0].y), QPoint(100, 100));
            EXPECT_EQ(QPoint(events[1].x, events[1].y), QPoint(100, 113));
            EXPECT_NE(events[1].modifiers & ENGINE_MOD_CAPTURE, 0u);
            QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(100, 120));
            EXPECT_EQ(Kinds().back(), PAGE_PEN_UP);
            EXPECT_EQ(pane->Scroller().ScrollY() + engine->scroll_y, 0);
        } else {
            EXPECT_TRUE(events.empty());
            QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(100, 100 + c.distance));
        }
        PaneClock_Advance(5000);
        EXPECT_FALSE(pane->Scroller().KineticRunning());
        delete pane;
        pane = nullptr;
        events.clear();
    }
}

// A tap held back for the tap time is not lost: a press elsewhere before
// the time is up delivers it first, then its own tap follows.
TEST_F(Scroller, ATapHeldBackIsDeliveredBeforeAPressElsewhere)
{
    Open(200, 200);
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(50, 60));
    PaneClock_Advance(20);
    QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(50, 60));
    ASSERT_EQ(pane->Scroller().PenState(), PEN_TAP_PENDING);
    PaneClock_Advance(30);
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(150, 160));
    ASSERT_EQ(Kinds(), (std::vector<int32_t>{PAGE_PEN_DOWN, PAGE_PEN_UP, PAGE_TAP}));
    PaneClock_Advance(20);
    QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(150, 160));
    PaneClock_Advance(300);
    ASSERT_EQ(Kinds(),
              (std::vector<int32_t>{PAGE_PEN_DOWN, PAGE_PEN_UP, PAGE_TAP, PAGE_PEN_DOWN, PAGE_PEN_UP, PAGE_TAP}));
    for (size_t i = 0; i < events.size(); i++)
        EXPECT_EQ(QPoint(events[i].x, events[i].y), i < 3 ? QPoint(50, 60) : QPoint(150, 160));
    EXPECT_EQ(pane->Scroller().PenState(), PEN_IDLE);
}

TEST_F(Scroller, DoubleTapZoomsOutOnlyWhenTheCanvasIsLarger)
{
    for (bool larger : {true, false}) {
        if (larger)
            Open(200, 200, 400, 800);
        else
            Open(200, 200);
        for (int tap = 0; tap < 2; tap++) {
            QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(80, 90));
            PaneClock_Advance(20);
            QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(80, 90));
            if (tap == 0)
                PaneClock_Advance(180);
        }
        PaneClock_Advance(1000);
        EXPECT_EQ(pane->Scroller().ZoomedOut(), larger);
        EXPECT_EQ(PageSurface()->zoomed_out, larger);
        EXPECT_TRUE(events.empty());
        if (larger) {
            // The zoomed canvas fits the view less its margins.
            QRect z = PageSurface()->zoom_rect;
            EXPECT_TRUE(QRect(0, 0, 200, 200).contains(z));
            EXPECT_EQ(z.height(), 200 - 2 * 30);
            // A tap in the zoom-out view leaves it centred there.
            QTest::mousePress(pane, Qt::LeftButton, {}, z.center());
            QTest::mouseRelease(pane, Qt::LeftButton, {}, z.center());
            PaneClock_Advance(300);
            EXPECT_FALSE(pane->Scroller().ZoomedOut());
            EXPECT_NEAR(pane->Scroller().ScrollY(), (800 - 200) / 2, 6);
            EXPECT_TRUE(events.empty());
        }
        delete pane;
        pane = nullptr;
    }
}

TEST(Motion, Stiffness)
{
    EXPECT_EQ(MotionStiffness(6), 280);
    EXPECT_EQ(MotionStiffness(16), 39);
    MotionRecord m;
    Motion_Init(&m, 6, 192, 35, 180, 10, 0);
    EXPECT_EQ(m.stiffness, 280);
    EXPECT_EQ(m.friction, 192);
    EXPECT_EQ(m.threshold, 140);
    EXPECT_EQ(m.phase, 1);
    // A record with nothing pending stays at rest.
    Motion_Step(&m);
    EXPECT_EQ(m.output, 0);
    EXPECT_EQ(m.phase, 1);
    // Input within the threshold is spent and the record comes to rest.
    m.pending = -100;
    int64_t total = 0;
    for (int i = 0; i < 200 && !(i > 0 && m.phase == 1); i++) {
        Motion_Step(&m);
        total += m.output >> 2;
    }
    EXPECT_EQ(m.phase, 1);
    EXPECT_GT(total, 0);
}

TEST_F(Scroller, KineticStepsStayWithinThreeHundredPixels)
{
    Open(200, 200, 200, 800);
    engine->doc_h = 100000;
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(100, 190));
    Move(QPoint(100, 170));
    ASSERT_EQ(pane->Scroller().PenState(), PEN_PAGE_DRAG);
    // A long pull within one tick, then a flick.
    Move(QPoint(100, 5));
    int64_t before = pane->Scroller().ScrollY() + engine->scroll_y;
    int64_t largest = 0;
    for (int step = 0; step < 60 && pane->Scroller().KineticRunning(); step++) {
        if (step == 3)
            QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(100, 5));
        PaneClock_Advance(80);
        int64_t now = pane->Scroller().ScrollY() + engine->scroll_y;
        largest = std::max(largest, std::abs(now - before));
        before = now;
    }
    EXPECT_EQ(largest, 300);
    EXPECT_GT(before, 0);   // dragged up: the page moved on
    PaneClock_Advance(20000);
    EXPECT_FALSE(pane->Scroller().KineticRunning());
    EXPECT_FALSE(pane->Scroller().DragHold());
}

TEST_F(Scroller, DirtyRectanglesArePaintedWithinTheirBudgets)
{
    Open(200, 200);
    engine->paint_cost_ms = 40;
    for (int i = 0; i < 5; i++)
        pane->Scroller().Invalidate(QRect(0, i * 10, 50, 10));
    // Rectangles off the surface are not queued.
    pane->Scroller().Invalidate(QRect(500, 500, 10, 10));
    EXPECT_EQ(pane->Scroller().DirtyList().size(), 5u);
    PaneClock_Advance(29);
    EXPECT_TRUE(engine->painted.empty());
    // The paint timer's budget is 100 ms: three rectangles fit.
    PaneClock_Advance(1);
    EXPECT_EQ(engine->painted.size(), 3u);
    EXPECT_TRUE(events.empty());
    PaneClock_Advance(30);
    ASSERT_EQ(engine->painted.size(), 5u);
    EXPECT_EQ(engine->painted[4], QRect(0, 40, 50, 10));
    // Once the list is empty the engine hears an empty wheel turn.
    ASSERT_EQ(Kinds(), (std::vector<int32_t>{PAGE_WHEEL}));
    EXPECT_EQ(events[0].delta, 0);

    // The update slot's budget is 9999 ms; painting is held in a drag.
    engine->painted.clear();
    for (int i = 0; i < 5; i++)
        pane->Scroller().Invalidate(QRect(0, i * 10, 300, 10));
    pane->Scroller().Update();
    ASSERT_EQ(engine->painted.size(), 5u);
    EXPECT_EQ(engine->painted[0], QRect(0, 0, 200, 10));   // limited to the canvas
}

TEST_F(Scroller, AnEngineTimerIsHeldWhileTheGateIsClosed)
{
    CStubMainFrame frame;
    HostTimers_SetFrame(&frame);
    Open(200, 200, 200, 800);
    // Long enough never to fire by itself while the test runs.
    int fired = 0;
    uint32_t id = SetHostTimer(nullptr, 600000, [](void *c) { ++*static_cast<int *>(c); }, &fired);
    ASSERT_NE(id, 0u);
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(100, 150));
    Move(QPoint(100, 120));
    ASSERT_TRUE(pane->Scroller().KineticRunning());
    // The timer fires during the drag: it is held and set again.
    frame.KillWindowTimer((int)id);
    EngineGate_Fire(&frame, (int)id);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(EngineGate_Held(), (int)id);
    EXPECT_TRUE(frame.TimerActive((int)id));
    // The fling ends: the gate opens and the timer runs at once.
    QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(100, 120));
    for (int i = 0; i < 200 && pane->Scroller().KineticRunning(); i++)
        PaneClock_Advance(80);
    ASSERT_FALSE(pane->Scroller().KineticRunning());
    EXPECT_EQ(EngineGate_Held(), 0);
    EXPECT_TRUE(RunUntil([&] { return fired == 1; }));
    HostTimers_SetFrame(nullptr);
}

// The engine's timers are the program's pulse: the first callback that
// runs quickly after a slow one (or after the start) is a quiet moment, and
// the heap is compacted there, once, and held from compacting on its own
// afterwards; the next quick ones leave it alone until a slow one.
TEST_F(Scroller, TheFirstQuickTimerCallbackAfterASlowOneCompactsTheHeapOnce)
{
    CStubMainFrame frame;
    HostTimers_SetFrame(&frame);
    struct Run {
        uint32_t ms;        // the callback's own time
        bool compacts;      // the heap is compacted and held after it
    } runs[] = {{60, false}, {0, true}, {10, false}, {49, false}, {50, false}, {49, true}, {0, false}};
    for (const Run &r : runs) {
        SCOPED_TRACE(r.ms);
        // The hold as the heap's start leaves it; a compaction sets it.
        HeapCompactionHold = 0;
        uint32_t ms = r.ms;
        uint32_t id = SetHostTimer(nullptr, 600000, [](void *c) { PaneClock_Pass(*static_cast<uint32_t *>(c)); }, &ms);
        ASSERT_NE(id, 0u);
        frame.KillWindowTimer((int)id);
        EngineGate_Fire(&frame, (int)id);
        EXPECT_EQ(r.compacts ? 1 : 0, HeapCompactionHold);
    }
    HeapCompactionHold = 0;
    HostTimers_SetFrame(nullptr);
}

TEST_F(Scroller, ScrollByMovesTheCanvasThenTheEngine)
{
    Open(200, 200, 200, 600);
    engine->doc_h = 2000;
    CPaneScroller &s = pane->Scroller();
    EXPECT_TRUE(s.ScrollBy(0, 100, false));
    EXPECT_EQ(s.ScrollY(), 100);
    EXPECT_EQ(engine->scroll_y, 0);
    // Past the canvas's end the canvas is recentred and the engine moves.
    EXPECT_TRUE(s.ScrollBy(0, 400, false));
    EXPECT_EQ(s.ScrollY() + engine->scroll_y, 500);
    EXPECT_EQ(s.ScrollY(), 200);
    // Beyond the document it is clamped.
    s.ScrollBy(0, 100000, false);
    EXPECT_EQ(s.ScrollY() + engine->scroll_y, 2000 - 200);
    EXPECT_FALSE(s.ScrollBy(0, 10, false));
    s.ScrollBy(0, -100000, false);
    EXPECT_EQ(s.ScrollY() + engine->scroll_y, 0);
    // Engine-only scrolls leave the canvas alone (the End and Home keys).
    s.ScrollBy(0, 150, false);
    int canvas = s.ScrollY();
    PaneInput_KeyDown(s.Target(), 0x10023, 0);
    EXPECT_EQ(s.ScrollY(), canvas);
    EXPECT_EQ(engine->scroll_y, 2000 - 600);
    PaneInput_KeyDown(s.Target(), 0x10024, 0);
    EXPECT_EQ(engine->scroll_y, 0);
}


// The mouse wheel: a notch towards the user scrolls the page down by three
// lines, one away from the user back up; a part of a notch scrolls its part.
TEST_F(Scroller, TheWheelScrollsThePageItsWay)
{
    Open(200, 200, 200, 600);
    engine->doc_h = 2000;
    CPaneScroller &s = pane->Scroller();
    struct Case {
        int delta;
        int64_t at;   // the page's scroll after it
    } cases[] = {{-120, 60}, {-240, 180}, {120, 120}, {-30, 135}, {360, 0}};
    for (const Case &c : cases) {
        QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, c.delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pane, &wheel);
        EXPECT_EQ(s.ScrollY() + engine->scroll_y, c.at) << c.delta;
    }
}

TEST_F(Scroller, TabMovesTheFocusAndBringsItIntoView)
{
    Open(200, 200, 200, 800);
    CPaneScroller &s = pane->Scroller();
    struct Case {
        int32_t modifiers;
        QRect focus;       // the focused item afterwards (canvas)
        int32_t direction;
        int scroll_y;      // the canvas scroll then
    } cases[] = {
        {0, QRect(10, 500, 50, 20), FOCUS_NEXT, 320},                  // below: its bottom at the view's
        {ENGINE_MOD_SHIFT, QRect(10, 100, 50, 20), FOCUS_PREVIOUS, 100},  // above: its top at the view's
        {0, QRect(10, 150, 50, 20), FOCUS_NEXT, 100},                  // in view: no scroll
        {0, QRect(), FOCUS_NEXT, 100},                                 // no rectangle: no scroll
    };
    for (const Case &c : cases) {
        engine->navigated.clear();
        engine->focus_rect = c.focus;
        events.clear();
        PaneInput_KeyDown(s.Target(), KEY_TAB, c.modifiers);
        EXPECT_EQ(engine->navigated, std::vector<int32_t>{c.direction});
        EXPECT_EQ(s.ScrollY(), c.scroll_y) << c.focus.y();
        EXPECT_EQ(engine->scroll_y, 0);
    }
    // The Tab key of the canvas reaches the page, not the window's focus
    // chain (here to a box beside the canvas).
    CStubMainFrame frame;
    delete pane;
    Open(200, 200, -1, -1, &frame);
    frame.SetActivePane(pane);
    QWidget window;
    QLineEdit box(&window);
    pane->setParent(&window);
    window.show();
    pane->show();
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_Tab);
    EXPECT_EQ(engine->navigated, std::vector<int32_t>{FOCUS_NEXT});
    EXPECT_FALSE(box.hasFocus());
    delete pane;
    pane = nullptr;
}


// The engine window's own adapter moves the focus in tab order and answers
// the item's rectangle in canvas terms (the document less the frame's
// scroll), on a 200 x 100 view over items at y 10, 40 and 400.
class WindowFocus : public LayoutWindowTest {};

TEST_F(WindowFocus, TabOrderReachesItemsOutOfViewAndAnswersTheirPlace)
{
    top->document_load = &load.handle;
    top->page_view.document = &document;
    FakePage &page = layout.page(top);
    page.content_width = 200;
    page.content_height = 1000;
    ASSERT_EQ(1, Viewport_Prepare(&top->viewport));
    top->state_flags |= FRAME_VIEW_PREPARED;
    (void)Viewport_Step(&top->viewport);
    FakeElement *a = page.element("a", {0, 10, 50, 20});
    FakeElement *b = page.element("b", {0, 40, 50, 20});
    FakeElement *far = page.element("far", {5, 400, 50, 20});
    top->page_view.flags |= VIEW_ACTIVE;
    window->focus_frame = top;
    std::unique_ptr<PaneEngine> engine(PaneEngine_ForWindow(&ctx, window));
    ASSERT_TRUE(engine);
    struct Step {
        int32_t direction;
        FakeElement *focus;
    } steps[] = {{FOCUS_NEXT, a}, {FOCUS_NEXT, b}, {FOCUS_NEXT, far}, {FOCUS_PREVIOUS, b}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.focus->id);
        QRect place;
        ASSERT_TRUE(engine->NavigateFocus(s.direction, &place));
        EXPECT_EQ((void *)s.focus, top->focus_element);
        EXPECT_EQ(place, QRect(s.focus->rect.x, s.focus->rect.y - top->viewport.scroll_y, 50, 20));
        // The engine brought it into its view.
        EXPECT_GE(place.top(), 0);
        EXPECT_LE(place.bottom(), 99);
    }
    top->page_view.flags &= ~VIEW_ACTIVE;
}

// The engine window takes the scroller of the canvas that shows it only
// when the host installed the scroller's services, and lets it go again.
TEST_F(WindowFocus, TheWindowBindsItsCanvasScrollerOnlyWithTheServices)
{
    std::unique_ptr<PaneEngine> engine(PaneEngine_ForWindow(&ctx, window));
    ASSERT_TRUE(engine);
    CPaneScroller *scroller = reinterpret_cast<CPaneScroller *>(&ctx);   // only compared
    HostScrollerServices = HostScroller{};
    EXPECT_EQ(ST_NO_HOST_SERVICE, engine->BindScroller(scroller));
    EXPECT_EQ(nullptr, CanvasScroller_Of(top));
    PaneScroller_InstallServices();
    EXPECT_EQ(1, engine->BindScroller(scroller));
    EXPECT_EQ((void *)scroller, CanvasScroller_Of(top));
    EXPECT_EQ(1, engine->BindScroller(nullptr));
    EXPECT_EQ(nullptr, CanvasScroller_Of(top));
    HostScrollerServices = HostScroller{};
}

}  // namespace

namespace {

TEST_F(Scroller, AnimatedScrollTravelsTheWholeDistance)
{
    for (int distance : {120, -80, 700}) {
        Open(200, 200, 200, 600);
        engine->doc_h = 5000;
        CPaneScroller &s = pane->Scroller();
        if (distance < 0)
            s.ScrollBy(0, 1000, false);
        int start = s.ScrollY() + engine->scroll_y;
        s.AnimateScroll(0, distance);
        EXPECT_TRUE(s.DragHold());
        for (int i = 0; i < 200 && s.KineticRunning(); i++)
            PaneClock_Advance(80);
        EXPECT_FALSE(s.KineticRunning()) << distance;
        EXPECT_FALSE(s.DragHold());
        EXPECT_EQ(s.ScrollY() + engine->scroll_y - start, distance);
        delete pane;
        pane = nullptr;
    }
}

}  // namespace

namespace {

// Paints each surface row with the number of the document row it shows
// (the engine's scroll plus the row), so that the surface tells what it
// holds after the scroller has shifted and painted it.
struct RowPaintingEngine : RecordingEngine {
    void Paint(void *gc, const int32_t *r) override
    {
        RecordingEngine::Paint(gc, r);
        CPageSurface *s = PageSurface();
        const int stride = s->RowBytes() / (int)sizeof *s->Bits();
        for (int y = std::max(r[1], 0); y < std::min(r[3], s->Height()); y++)
            for (int x = std::max(r[0], 0); x < std::min(r[2], s->Width()); x++)
                s->Bits()[y * stride + x] = (uint32_t)(scroll_y + y);
    }
};

// The surface rows that do not show their document row.
int WrongRows(const RecordingEngine &engine)
{
    CPageSurface *s = PageSurface();
    const int stride = s->RowBytes() / (int)sizeof *s->Bits();
    int wrong = 0;
    for (int y = 0; y < s->Height(); y++)
        for (int x : {0, s->Width() - 1})
            if (s->Bits()[y * stride + x] != (uint32_t)(engine.scroll_y + y)) {
                wrong++;
                break;
            }
    return wrong;
}

// Animated scrolls (a find's way to its match) near and far, down and up:
// when each has come to rest the surface shows the document rows it covers,
// every one of them (damage queued before a shift moved with the pixels),
// and a far jump paints no more than a few surfaces' worth of rectangles.
TEST_F(Scroller, AnimatedScrollsLeaveTheSurfaceShowingThePage)
{
    Open(200, 200, 200, 600);
    auto *rows = new RowPaintingEngine;
    rows->doc_w = 200;
    rows->doc_h = 2000000;
    ASSERT_TRUE(pane->AttachEngine(rows));
    engine = rows;
    CPaneScroller &s = pane->Scroller();
    s.SetActive(true);
    PaneClock_Advance(1000);
    ASSERT_EQ(0, WrongRows(*rows)) << "the first paint";
    for (int distance : {1500000, 250, -3000, 40, -1400000, 700}) {
        SCOPED_TRACE(distance);
        rows->painted.clear();
        const int64_t start = s.ScrollY() + rows->scroll_y;
        s.AnimateScroll(0, distance);
        for (int i = 0; i < 200 && s.KineticRunning(); i++)
            PaneClock_Advance(80);
        PaneClock_Advance(1000);
        ASSERT_FALSE(s.KineticRunning());
        EXPECT_EQ(start + distance, s.ScrollY() + rows->scroll_y);
        EXPECT_EQ(0, WrongRows(*rows));
        EXPECT_TRUE(s.DirtyList().empty());
        EXPECT_LE(rows->painted.size(), 40u);
    }
}

}  // namespace

namespace {

// The canvas binds itself to its engine while attached; the engine's two
// services animate the canvas to a document position and answer the
// extent it scrolls (the content, at least the surface).
TEST_F(Scroller, TheEngineReachesTheScrollerThroughItsServices)
{
    Open(200, 200, 200, 600);
    CPaneScroller &s = pane->Scroller();
    EXPECT_EQ(std::vector<CPaneScroller *>{&s}, engine->bindings);
    PaneScroller_InstallServices();
    const HostScroller &services = HostScrollerServices;
    struct Case {
        int32_t doc_h;
        int32_t extent_h;
    } extents[] = {{5000, 5000}, {100, 600}};
    for (const Case &c : extents) {
        engine->doc_h = c.doc_h;
        int32_t w = -1, h = -1;
        services.get_scroll_extent(services.ctx, &s, &w, &h);
        EXPECT_EQ(200, w);
        EXPECT_EQ(c.extent_h, h) << c.doc_h;
    }
    engine->doc_h = 5000;
    for (int32_t y : {1234, 10, 700}) {
        services.animate_scroll(services.ctx, &s, 0, y);
        for (int i = 0; i < 200 && s.KineticRunning(); i++)
            PaneClock_Advance(80);
        EXPECT_FALSE(s.KineticRunning()) << y;
        EXPECT_EQ(y, s.ScrollY() + engine->scroll_y);
    }
    s.Detach();
    EXPECT_EQ((std::vector<CPaneScroller *>{&s, nullptr}), engine->bindings);
    HostScrollerServices = HostScroller{};
}

}  // namespace
