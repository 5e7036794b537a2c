// The page canvas window: painting, the page map, wheel and scroll bars,
// its timer pool, key forwarding, the pen capture and the context menu's
// hit record on a real page.
#include "shell/host/page_pane.h"

#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

#include "engine/core/document_frame.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/hit_links.h"
#include "engine/markup/document_tree.h"
#include "pane_fixture.h"
#include "resources/resources.h"
#include "shell/host/drawing.h"
#include "shell/host/stub_main_frame.h"
#include "support/document_order.h"
#include "support/interaction_stand_ins.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_paths.h"

namespace {

using Canvas = PaneTest;

bool AllPixels(const QImage &image, QRgb colour)
{
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            if (image.pixel(x, y) != colour)
                return false;
    return true;
}

TEST_F(Canvas, AnInactiveScrollerPaintsWhite)
{
    Open(120, 80);
    CPageSurface *s = PageSurface();
    ASSERT_NE(s->Image(), nullptr);
    s->Image()->fill(QColor(0, 0, 255));
    QImage shown = pane->grab().toImage();
    EXPECT_TRUE(AllPixels(shown, qRgb(0, 0, 255)));
    pane->Scroller().SetActive(false);
    s->Image()->fill(QColor(0, 0, 255));
    shown = pane->grab().toImage();
    EXPECT_TRUE(AllPixels(shown, qRgb(255, 255, 255)));
}

TEST_F(Canvas, PaintCopiesTheVisiblePartOfTheSurface)
{
    Open(100, 100, 100, 400);
    CPageSurface *s = PageSurface();
    ASSERT_EQ(s->Height(), 400);
    s->Image()->fill(Qt::white);
    s->Dc()->fillRect(QRect(0, 150, 100, 10), QColor(255, 0, 0));
    pane->Scroller().ScrollBy(0, 100, false);
    EXPECT_EQ(s->origin_y, 100);
    QImage shown = pane->grab().toImage();
    EXPECT_EQ(shown.pixel(10, 49), qRgb(255, 255, 255));
    EXPECT_EQ(shown.pixel(10, 50), qRgb(255, 0, 0));
    EXPECT_EQ(shown.pixel(10, 59), qRgb(255, 0, 0));
    EXPECT_EQ(shown.pixel(10, 60), qRgb(255, 255, 255));
}

TEST(PageMap, Geometry)
{
    PageMapGeometry g = PageMap_Geometry(96, 96, 240, 320, 240, 640, 240, 3000);
    EXPECT_EQ(g.width_limit, 30);
    EXPECT_EQ(g.box_width, 20);
    EXPECT_EQ(g.height_limit, (320 - 14) * 3 / 5);
    // The narrow box decides: the canvas is fitted by its width.
    EXPECT_EQ(g.scaled_width, 20);
    EXPECT_EQ(g.scaled_height, 640 * 20 / 240);
    // A document taller than the limits allow keeps to the height limit.
    EXPECT_EQ(g.extent_height, g.height_limit);
    EXPECT_EQ(g.extent_width, g.scaled_width);
    // Wide clients are limited by the DPI.
    EXPECT_EQ(PageMap_Geometry(96, 96, 1000, 600, 1000, 600, 1000, 600).width_limit, 60);
    EXPECT_EQ(PageMap_Geometry(192, 96, 1000, 600, 1000, 600, 1000, 600).width_limit, 120);

    // Step tables spread the source evenly over the destination.
    std::vector<uint8_t> steps = PageMap_Steps(20, 240);
    ASSERT_EQ(steps.size(), 20u);
    int sum = 0;
    for (uint8_t s : steps)
        sum += s;
    EXPECT_EQ(steps[0], 6);
    EXPECT_EQ(sum, 234);   // the last pixel is taken from the middle of its span
    std::vector<uint8_t> thirds = PageMap_Steps(3, 10);
    EXPECT_EQ(thirds, (std::vector<uint8_t>{1, 3, 4}));
    EXPECT_TRUE(PageMap_Steps(0, 240).empty());
    EXPECT_TRUE(PageMap_Steps(300, 240).empty());
    EXPECT_TRUE(PageMap_Steps(1, 256).empty());

    // A document no taller than the surface puts the canvas at the top.
    EXPECT_EQ(PageMap_Offset(640, 100, 150, 640, 0, 0), 0);
    // At the end of a long document the canvas sits at the extent's bottom
    // (less the quarter pixels the rounding loses).
    EXPECT_EQ(PageMap_Offset(640, 100, 150, 6400, 0, 6400 - 640), 49);
    EXPECT_EQ(PageMap_Offset(640, 100, 150, 6400, 0, 0), 0);
}

TEST_F(Canvas, WheelTurnsBecomeLines)
{
    Open(200, 200);
    for (int delta : {120, -240, 60, 0}) {
        events.clear();
        QWheelEvent wheel(QPointF(30, 40), pane->mapToGlobal(QPointF(30, 40)), QPoint(), QPoint(0, delta),
                          Qt::LeftButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pane, &wheel);
        EXPECT_TRUE(wheel.isAccepted());
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, PAGE_WHEEL);
        EXPECT_EQ(events[0].delta, delta);
        EXPECT_EQ(events[0].lines, -(delta / 120) * 3) << delta;
        EXPECT_EQ(QPoint(events[0].x, events[0].y), QPoint(30, 40));
        EXPECT_EQ(events[0].modifiers, ENGINE_MOD_SHIFT | ENGINE_MOD_CAPTURE);
    }
}

TEST_F(Canvas, ScrollBarCodes)
{
    Open(200, 300);
    std::vector<std::pair<int32_t, int32_t>> asked;
    pane->on_engine_scroll = [&](int32_t dx, int32_t dy) { asked.push_back({dx, dy}); };
    struct Case {
        bool vertical;
        CPane::ScrollCode code;
        int track;
        bool scrolls;
        int32_t dx, dy;
    } cases[] = {
        {true, CPane::SB_BOTTOM, 0, true, 0, 2147483647},
        {false, CPane::SB_BOTTOM, 0, false, 0, 0},
        {true, CPane::SB_TOP, 0, true, 0, INT32_MIN},
        {false, CPane::SB_TOP, 0, false, 0, 0},
        {true, CPane::SB_LINEDOWN, 0, true, 0, 30},
        {true, CPane::SB_LINEUP, 0, true, 0, -30},
        {false, CPane::SB_LINEDOWN, 0, true, 20, 0},
        {false, CPane::SB_PAGEUP, 0, true, -180, 0},
        {true, CPane::SB_PAGEDOWN, 0, true, 0, 270},
        {true, CPane::SB_THUMBTRACK, 75, true, 0, 75},
        {false, CPane::SB_THUMBPOSITION, 12, true, 12, 0},
        {true, CPane::SB_ENDSCROLL, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        asked.clear();
        pane->ScrollBar(c.vertical, c.code, c.track);
        if (!c.scrolls) {
            EXPECT_TRUE(asked.empty()) << c.code;
            continue;
        }
        ASSERT_EQ(asked.size(), 1u) << c.code;
        EXPECT_EQ(asked[0].first, c.dx) << c.code;
        EXPECT_EQ(asked[0].second, c.dy) << c.code;
    }
}

TEST_F(Canvas, TimerPool)
{
    Open(100, 100);
    // The scroller holds two ids (paint and tap); six are free.
    EXPECT_EQ(pane->FreeTimerIds(), 6);
    std::vector<int> taken;
    while (int id = pane->TakeTimerId())
        taken.push_back(id);
    EXPECT_EQ(taken.size(), 6u);
    for (int id : taken) {
        EXPECT_GE(id, PANE_TIMER_FIRST);
        EXPECT_LT(id, PANE_TIMER_FIRST + PANE_TIMER_COUNT);
    }
    // Without free ids a fling cannot start: the drag stays a pen down.
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(50, 50));
    Move(QPoint(50, 90));
    EXPECT_FALSE(pane->Scroller().KineticRunning());
    QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(50, 90));
    for (int id : taken)
        pane->GiveTimerId(id);
    EXPECT_EQ(pane->FreeTimerIds(), 6);
    pane->GiveTimerId(200);   // not ours
    EXPECT_EQ(pane->FreeTimerIds(), 6);

    // Foreign ids are killed and do nothing; our own run their step.
    events.clear();
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(10, 10));
    for (int id : {158, 167, 100, 0, -1})
        pane->OnTimer(id);
    EXPECT_EQ(pane->DroppedTimers(), (std::vector<int>{158, 167, 100, 0, -1}));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(pane->Scroller().PenState(), PEN_TAP_PENDING);
    PaneClock_Advance(250);
    EXPECT_EQ(Kinds(), (std::vector<int32_t>{PAGE_PEN_DOWN, PAGE_PEN_UP, PAGE_TAP}));

    // Detaching gives every id back.
    pane->DetachEngine();
    EXPECT_EQ(pane->FreeTimerIds(), PANE_TIMER_COUNT);
}

TEST_F(Canvas, CanvasSizeFollowsTheVirtualCanvas)
{
    struct Case {
        int virtual_w, virtual_h;
        uint32_t flags;
        int surface_w, surface_h;
    } cases[] = {
        {-1, -1, 0, 200, 150}, {640, 640, 0, 640, 640}, {640, 640, 4, 200, 640}, {100, 100, 0, 200, 150},
    };
    for (const Case &c : cases) {
        Open(200, 150);
        pane->SetVirtualCanvas(c.virtual_w, c.virtual_h);
        pane->SetWindowFlags(c.flags);
        pane->UpdateCanvasSize();
        EXPECT_EQ(PageSurface()->Width(), c.surface_w);
        EXPECT_EQ(PageSurface()->Height(), c.surface_h);
        EXPECT_EQ((pane->Scroller().Flags() & SCROLL_CANVAS_LARGER) != 0,
                  c.surface_w > 200 || c.surface_h > 150);
        delete pane;
        pane = nullptr;
    }
}

TEST_F(Canvas, KeysGoThroughTheMainFrame)
{
    CStubMainFrame frame;
    pane = new CPane(&frame);
    pane->resize(100, 100);
    engine = new RecordingEngine;
    ASSERT_TRUE(pane->AttachEngine(engine));
    pane->Scroller().SetActive(true);
    frame.SetActivePane(pane);
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
    PaneClock_Advance(1000);
    events.clear();
    QTest::keyClick(pane, Qt::Key_Return);
    QTest::keyClick(pane, Qt::Key_A);
    QTest::keyClick(pane, Qt::Key_Delete);
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const PaneInput &e : events)
        got.push_back({e.kind, e.key});
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{
                       {PAGE_KEY_DOWN, 0x1000A}, {PAGE_CHAR, 13}, {PAGE_KEY_UP, 0x1000A},
                       {PAGE_KEY_DOWN, 0x10041}, {PAGE_CHAR, 'a'}, {PAGE_KEY_UP, 0x10041},
                       {PAGE_KEY_DOWN, 0x1007F}, {PAGE_KEY_UP, 0x1007F}}));
    // The focus leaving the pane brings the thread's normal scheduling
    // back, after a drag hold raised it.
    ASSERT_TRUE(pane->hasFocus());
    ASSERT_TRUE(SetThreadQuantumIfAvailable(0, 0));
    {
        QLineEdit other;
        other.show();
        other.activateWindow();
        other.setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->hasFocus(); }));
        EXPECT_EQ(kNormalThreadPriority, GetThreadPriority());
    }
    pane->activateWindow();
    pane->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->hasFocus(); }));

    // While a load runs keys stay with the canvas.
    events.clear();
    pane->Scroller().LoadingStarted();
    QTest::keyClick(pane, Qt::Key_B);
    EXPECT_TRUE(events.empty());
    pane->Scroller().LoadingEnded();

    // The soft keys leave full screen instead of reaching the page.
    std::vector<int> soft;
    pane->Hooks().full_screen = [] { return true; };
    pane->Hooks().soft_key = [&](int vk) { soft.push_back(vk); };
    QTest::keyClick(pane, Qt::Key_F1);
    EXPECT_EQ(soft, (std::vector<int>{112}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, PAGE_KEY_DOWN);
}

// A canvas in a frame's active tab, with a pointer-mode hook that records
// its calls and turns the mode on when `pointer_turns_on`.
struct FramedCanvas : PaneTest {
    void OpenInFrame(int w = 100, int h = 100, int canvas_w = -1, int canvas_h = -1)
    {
        if (!frame)
            frame = std::make_unique<CStubMainFrame>();
        Open(w, h, canvas_w, canvas_h, frame.get());
        frame->SetActivePane(pane);
        pane->Hooks().pointer_mode = [this](bool on) {
            pointer_calls.push_back(on);
            return on && pointer_turns_on;
        };
    }
    void LoadEnds()
    {
        pane->Scroller().LoadingStarted();
        pane->Scroller().LoadingEnded();
        events.clear();
    }
    std::unique_ptr<CStubMainFrame> frame;   // made after the application
    bool pointer_turns_on = true;
    std::vector<bool> pointer_calls;
};

using KeyList = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(FramedCanvas, EnterReachesThePageAndThePointerKey)
{
    for (bool turns_on : {true, false}) {
        SCOPED_TRACE(turns_on ? "pointer mode turns on" : "no pointer");
        pointer_turns_on = turns_on;
        pointer_calls.clear();
        OpenInFrame();
        CPaneScroller &s = pane->Scroller();
        // Before a load has ended the pointer key cannot turn pointer mode on.
        QTest::keyClick(pane, Qt::Key_Return);
        EXPECT_TRUE(pointer_calls.empty());
        LoadEnds();

        PaneClock_Pass(7);
        QTest::keyPress(pane, Qt::Key_Return);
        // The character follows the key down: once pointer mode is on it
        // goes to the scroller.
        EXPECT_EQ(Keys(), (turns_on ? KeyList{{PAGE_KEY_DOWN, 0x1000A}}
                                    : KeyList{{PAGE_KEY_DOWN, 0x1000A}, {PAGE_CHAR, 13}}));
        EXPECT_EQ(pointer_calls, std::vector<bool>{true});
        EXPECT_EQ((s.PointerFlags() & POINTER_MODE) != 0, turns_on);
        EXPECT_EQ(s.KeyDeadline(), PaneTick() + 500);

        // Key up has no Enter addition. In pointer mode it goes to the
        // scroller's page key, whose release sets the deadline to now.
        events.clear();
        PaneClock_Pass(7);
        QTest::keyRelease(pane, Qt::Key_Return);
        EXPECT_EQ(pointer_calls.size(), 1u);
        EXPECT_EQ(Keys(), (turns_on ? KeyList{} : KeyList{{PAGE_KEY_UP, 0x1000A}}));
        EXPECT_EQ(s.KeyDeadline(), PaneTick());

        // Enter again: in pointer mode nothing reaches the page, and the
        // pointer key finds the mode already on.
        events.clear();
        QTest::keyClick(pane, Qt::Key_Return);
        EXPECT_EQ(pointer_calls.size(), turns_on ? 1u : 2u);
        EXPECT_EQ(events.empty(), turns_on);
        delete pane;
        pane = nullptr;
    }
}

// Enter while an item of the page has the focus is the item's: its
// character reaches the page (which activates the item) and the pointer
// key is not offered. Without page input it offers the pointer key as ever.
TEST_F(FramedCanvas, EnterOnAFocusedItemReachesThePageAlone)
{
    OpenInFrame();
    LoadEnds();
    engine->focused_item = true;
    QTest::keyClick(pane, Qt::Key_Return);
    QTest::keyClick(pane, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(Keys(), (KeyList{{PAGE_KEY_DOWN, 0x1000A}, {PAGE_CHAR, 13}, {PAGE_KEY_UP, 0x1000A},
                               {PAGE_KEY_DOWN, 0x1000A}, {PAGE_CHAR, 13}, {PAGE_KEY_UP, 0x1000A}}));
    EXPECT_TRUE(pointer_calls.empty());
    EXPECT_EQ(pane->Scroller().PointerFlags() & POINTER_MODE, 0u);
    pane->Scroller().LoadingStarted();
    events.clear();
    QTest::keyClick(pane, Qt::Key_Return);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(pointer_calls, std::vector<bool>{true});
}

TEST_F(FramedCanvas, KeysSetTheDeadlineHalfASecondAhead)
{
    OpenInFrame();
    CPaneScroller &s = pane->Scroller();
    EXPECT_EQ(s.KeyDeadline(), 0u);
    PaneClock_Pass(3);
    QTest::keyPress(pane, Qt::Key_A);
    EXPECT_EQ(s.KeyDeadline(), PaneTick() + 500);
    PaneClock_Pass(3);
    QTest::keyRelease(pane, Qt::Key_A);
    EXPECT_EQ(s.KeyDeadline(), PaneTick() + 500);
    // Characters leave it alone.
    uint32_t deadline = s.KeyDeadline();
    PaneClock_Pass(3);
    frame->ForwardChar('x');
    EXPECT_EQ(s.KeyDeadline(), deadline);
    // Page keys and characters count until the deadline, not after.
    PaneClock_Pass(deadline - PaneTick());
    EXPECT_TRUE(s.PageKey(KEY_ARROW_LEFT, true));
    EXPECT_TRUE(s.PageChar('x'));
    PaneClock_Pass(1);
    EXPECT_FALSE(s.PageKey(KEY_ARROW_LEFT, true));
    EXPECT_FALSE(s.PageChar('x'));
}

TEST_F(FramedCanvas, KeysGoToTheScrollerWhileThePageTakesNoInput)
{
    pointer_turns_on = false;
    OpenInFrame(100, 100, 100, 400);
    CPaneScroller &s = pane->Scroller();
    LoadEnds();
    // During a load: neither keys nor characters reach the page, but Enter
    // still gives the pointer key.
    s.LoadingStarted();
    events.clear();
    QTest::keyClick(pane, Qt::Key_B);
    QTest::keyClick(pane, Qt::Key_Return);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(pointer_calls, std::vector<bool>{true});
    s.LoadingEnded();

    // Zoomed out: nothing reaches the page and the pointer stays off.
    pointer_calls.clear();
    s.EnterZoomOut();
    ASSERT_TRUE(s.ZoomedOut());
    events.clear();
    QTest::keyClick(pane, Qt::Key_Return);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(pointer_calls.empty());
    s.LeaveZoomOut(QPoint(-1, -1));
    QTest::keyClick(pane, Qt::Key_Return);
    EXPECT_EQ(Keys(), (KeyList{{PAGE_KEY_DOWN, 0x1000A}, {PAGE_CHAR, 13}, {PAGE_KEY_UP, 0x1000A}}));
    EXPECT_EQ(pointer_calls, std::vector<bool>{true});

    // Without an active tab nothing happens.
    frame->SetActivePane(nullptr);
    events.clear();
    QTest::keyClick(pane, Qt::Key_Return);
    EXPECT_TRUE(events.empty());
}

TEST_F(Canvas, PenCaptureSetsModifierBitSixteen)
{
    Open(100, 100);
    EXPECT_EQ(GetEngineModifierState() & ENGINE_MOD_CAPTURE, 0u);
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(pane->HasCapture());
    EXPECT_NE(GetEngineModifierState() & ENGINE_MOD_CAPTURE, 0u);
    QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(GetEngineModifierState() & ENGINE_MOD_CAPTURE, 0u);
}

TEST_F(Canvas, TapAndHoldOpensTheContextMenu)
{
    Open(100, 100);
    std::vector<QPoint> menus;
    pane->Hooks().tap_and_hold = [](QPoint) { return (int)PANE_CONTEXT_MENU_GESTURE; };
    pane->Hooks().context_menu = [&](QPoint screen, const HitRecord &) { menus.push_back(screen); };
    pane->setFocus();
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(30, 40));
    EXPECT_FALSE(pane->HasCapture());
    ASSERT_TRUE(RunUntil([&] { return !menus.empty(); }));
    EXPECT_EQ(menus[0], pane->mapToGlobal(QPoint(30, 40)));
    QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(30, 40));
    PaneClock_Advance(1000);
    EXPECT_TRUE(events.empty());
}

}  // namespace

namespace {

TEST(PointerBitmaps, ArrowAndHandHaveTheirTipAtTheHotSpot)
{
    TestApp();
    for (int id : {353, 354}) {
        QImage image = Resources_Bitmap(id);
        ASSERT_FALSE(image.isNull()) << id;
        // The hot spot at 96 DPI is (4, 0): an opaque pixel of the outline.
        EXPECT_EQ(image.pixel(4, 0) & 0xFFFFFF, 0u) << id;
        EXPECT_EQ(image.pixel(15, 0) & 0xFFFFFF, 0xC0C0C0u) << id;
    }
}

}  // namespace

namespace {

TEST_F(Canvas, ZoomedOutViewDimsThePageAroundTheWholeCanvas)
{
    Open(200, 200, 400, 800);
    PageSurface()->Image()->fill(QColor(0, 0, 255));
    pane->Scroller().EnterZoomOut();
    ASSERT_TRUE(pane->Scroller().ZoomedOut());
    QImage shown = pane->grab().toImage();
    QRect z = PageSurface()->zoom_rect;
    // Far from the canvas the page shows at half brightness.
    EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 127));
    // Next to the canvas the soft band fades to white.
    QRgb near = shown.pixel(z.left() - 1, z.center().y());
    EXPECT_GT(qRed(near), 100);
    // The canvas itself at full strength, the visible part framed in orange.
    EXPECT_EQ(shown.pixel(z.center().x(), z.bottom() - 10), qRgb(0, 0, 255));
    QRgb frame = shown.pixel(z.left(), z.top());
    EXPECT_GT(qRed(frame), 200);
    EXPECT_LT(qBlue(frame), 50);
    pane->Scroller().LeaveZoomOut(QPoint(-1, -1));
    EXPECT_EQ(pane->grab().toImage().pixel(0, 0), qRgb(0, 0, 255));
}

TEST_F(Canvas, PageMapInTheTopRightCorner)
{
    Open(240, 320, 240, 640);
    engine->doc_h = 3000;
    PageSurface()->Image()->fill(QColor(0, 0, 255));
    pane->Scroller().LoadingStarted();
    ASSERT_TRUE(PageSurface()->page_map_shown);
    QImage shown = pane->grab().toImage();
    // 26 x 189 at (210, 4): the scaled canvas (20 x 53) framed in black
    // at the top of the extent, the document's rest below in the margin colour.
    for (int y = 6; y < 6 + 55; y++)
        EXPECT_EQ(shown.pixel(212, y), qRgb(0, 0, 0)) << y;
    // The canvas, blended over blue (the five-stage blend rounds down),
    // and the visible part tinted with the viewport colour.
    QRgb canvas = shown.pixel(220, 50);
    EXPECT_EQ(qRed(canvas) + qGreen(canvas), 0);
    EXPECT_GT(qBlue(canvas), 230);
    QRgb visible = shown.pixel(220, 20);
    EXPECT_GT(qRed(visible), 8);
    EXPECT_GT(qGreen(visible), 8);
    EXPECT_NE(shown.pixel(220, 120), qRgb(0, 0, 255));
    EXPECT_EQ(shown.pixel(150, 30), qRgb(0, 0, 255));   // the page beside the map
    // It is hidden 1500 ms after the load ends.
    pane->Scroller().LoadingEnded();
    PaneClock_Advance(1499);
    EXPECT_TRUE(PageSurface()->page_map_shown);
    PaneClock_Advance(1);
    EXPECT_FALSE(PageSurface()->page_map_shown);
    EXPECT_EQ(pane->grab().toImage().pixel(212, 20), qRgb(0, 0, 255));
}

// ---- Scroll bars

// Runs the queued bar decisions until none is due; false when they never
// come to rest.
bool BarsSettle(CPane *pane, int timeout_ms = 30000)
{
    return RunUntil([pane] { return !pane->ScrollBarsDue(); }, timeout_ms);
}

int BarThickness(CPane *pane) { return pane->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, pane); }

// Counts how often a bar is shown or hidden.
struct BarChanges : QObject {
    explicit BarChanges(QWidget *bar) { bar->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *e) override
    {
        count += e->type() == QEvent::Show || e->type() == QEvent::Hide;
        return false;
    }
    int count = 0;
};

// A document laid out in the canvas, as the engine's: as wide as the
// canvas unless it is wider (doc_w), doc_h tall, with the bars its
// overflow allows.
struct FlowingEngine : RecordingEngine {
    Bars bars = BARS_AS_NEEDED;
    bool settled = true;
    void ContentSize(int32_t *w, int32_t *h) override
    {
        *w = std::max(doc_w, PageSurface()->Width());
        *h = doc_h;
    }
    Bars AllowedBars() override { return bars; }
    bool LayoutSettled() override { return settled; }
};

// Each bar shows while the frame's content exceeds the canvas along its
// axis, the other bar's room counted; the canvas, the view and the bars'
// values follow, and no bar flickers on the way. In order, each step from
// the one before.
TEST_F(Canvas, ScrollBarsShowWhileThePageExceedsTheView)
{
    Open(200, 150);
    auto *flowing = new FlowingEngine;
    ASSERT_TRUE(pane->AttachEngine(flowing));
    engine = flowing;
    pane->Scroller().SetActive(true);
    const int t = BarThickness(pane);
    struct Case {
        int doc_w, doc_h;
        bool horizontal, vertical;
        PaneEngine::Bars bars = PaneEngine::BARS_AS_NEEDED;
    } cases[] = {
        {0, 150, false, false},
        {0, 600, false, true},      // the text flows into the narrower canvas
        {200, 600, true, true},     // a fixed width does not: the vertical bar's room counts
        {500, 100, true, false},
        {150, 100, false, false},
        {500, 145, true, true},     // the horizontal bar leaves too little height
        {0, 150, false, false},     // the whole pane's height fits once the bars go
        // New pages whose overflow is hidden, or scrolls.
        {500, 600, false, false, PaneEngine::BARS_NEVER},
        {0, 100, true, true, PaneEngine::BARS_ALWAYS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.doc_w << " x " << c.doc_h << " bars " << c.bars);
        BarChanges horizontal(pane->Bar(false)), vertical(pane->Bar(true));
        engine->doc_w = c.doc_w;
        engine->doc_h = c.doc_h;
        flowing->bars = c.bars;
        pane->PageExtentChanged();
        ASSERT_TRUE(BarsSettle(pane));
        EXPECT_LE(horizontal.count, 1);
        EXPECT_LE(vertical.count, 1);
        EXPECT_EQ(!pane->Bar(false)->isHidden(), c.horizontal);
        EXPECT_EQ(!pane->Bar(true)->isHidden(), c.vertical);
        QRect client(0, 0, 200 - (c.vertical ? t : 0), 150 - (c.horizontal ? t : 0));
        EXPECT_EQ(pane->ClientRect(), client);
        EXPECT_EQ(pane->Scroller().ViewRect(), client);
        EXPECT_EQ(QSize(PageSurface()->Width(), PageSurface()->Height()), client.size());
        if (c.vertical) {
            EXPECT_EQ(pane->Bar(true)->geometry(), QRect(200 - t, 0, t, client.height()));
            EXPECT_EQ(pane->Bar(true)->maximum(), std::max(0, c.doc_h - client.height()));
            EXPECT_EQ(pane->Bar(true)->pageStep(), client.height());
        }
        if (c.horizontal) {
            EXPECT_EQ(pane->Bar(false)->geometry(), QRect(0, 150 - t, client.width(), t));
            EXPECT_EQ(pane->Bar(false)->maximum(), std::max(0, c.doc_w - client.width()));
            EXPECT_EQ(pane->Bar(false)->pageStep(), client.width());
        }
    }
    // The bars' values are the frame's scroll position.
    flowing->bars = PaneEngine::BARS_AS_NEEDED;
    engine->doc_w = 500, engine->doc_h = 600;
    engine->scroll_x = 40, engine->scroll_y = 120;
    pane->PageExtentChanged();
    ASSERT_TRUE(BarsSettle(pane));
    EXPECT_EQ(pane->Bar(false)->value(), 40);
    EXPECT_EQ(pane->Bar(true)->value(), 120);
}

// What the user does on a bar reaches the frame as a scroll-bar code, and
// the bar then shows where the frame went.
TEST_F(Canvas, BarActionsScrollTheFrame)
{
    Open(200, 150);
    const int t = BarThickness(pane);
    engine->doc_w = 500, engine->doc_h = 600;
    pane->PageExtentChanged();
    ASSERT_TRUE(BarsSettle(pane));
    const int w = 200 - t, h = 150 - t;
    std::vector<std::pair<int32_t, int32_t>> asked;
    pane->on_engine_scroll = [&](int32_t dx, int32_t dy) { asked.push_back({dx, dy}); };
    struct Case {
        bool vertical;
        QAbstractSlider::SliderAction action;   // SliderMove: the thumb dragged to 75
        int32_t dx, dy;
    } cases[] = {
        {true, QAbstractSlider::SliderPageStepAdd, 0, h * 90 / 100},
        {true, QAbstractSlider::SliderSingleStepSub, 0, -(h * 10 / 100)},
        {false, QAbstractSlider::SliderSingleStepAdd, w * 10 / 100, 0},
        {false, QAbstractSlider::SliderPageStepSub, -(w * 90 / 100), 0},
        {true, QAbstractSlider::SliderMove, 0, 75},
        {false, QAbstractSlider::SliderMove, 75, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        engine->scroll_x = engine->scroll_y = 30;
        pane->PageExtentChanged();
        ASSERT_TRUE(BarsSettle(pane));
        asked.clear();
        QScrollBar *bar = pane->Bar(c.vertical);
        if (c.action == QAbstractSlider::SliderMove)
            bar->setSliderPosition(30 + 75);
        else
            bar->triggerAction(c.action);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], std::make_pair(c.dx, c.dy));
        ASSERT_TRUE(BarsSettle(pane));
        EXPECT_EQ(bar->value(), c.vertical ? engine->scroll_y : engine->scroll_x);
    }
}

// A page whose height swings with its width: taller than the view at the
// pane's full width, shorter once the vertical bar narrows it.
struct SwingingEngine : RecordingEngine {
    bool swinging = true;
    void ContentSize(int32_t *w, int32_t *h) override
    {
        int width = PageSurface()->Width();
        *w = width;
        *h = !swinging ? 100 : width >= 200 ? 160 : 140;
    }
};

// Such a page has its bar change at every decision: after a bounded
// number of changes the bar stays. Other content at the same canvas, or a
// resize, lets the bar follow the page again.
TEST_F(Canvas, BarsOfASwingingPageComeToRest)
{
    Open(200, 150);
    auto *swing = new SwingingEngine;
    ASSERT_TRUE(pane->AttachEngine(swing));
    engine = swing;
    pane->Scroller().SetActive(true);
    BarChanges counter(pane->Bar(true));
    auto comes_to_rest = [&] {
        counter.count = 0;
        pane->PageExtentChanged();
        ASSERT_TRUE(BarsSettle(pane, 5000)) << "the bar never comes to rest";
        EXPECT_FALSE(pane->Bar(true)->isHidden());
        // The changes up to the limit, then the one that shows it for good.
        EXPECT_LE(counter.count, PANE_BAR_CHANGE_LIMIT + 1);
    };
    comes_to_rest();
    // A shorter page: the bar goes.
    swing->swinging = false;
    pane->PageExtentChanged();
    ASSERT_TRUE(BarsSettle(pane));
    EXPECT_TRUE(pane->Bar(true)->isHidden());
    // Swinging again, then a new width: the bar may change again.
    swing->swinging = true;
    comes_to_rest();
    counter.count = 0;
    pane->resize(201, 150);
    ASSERT_TRUE(BarsSettle(pane, 5000)) << "the bar never comes to rest";
    EXPECT_GE(counter.count, 1);
    EXPECT_LE(counter.count, PANE_BAR_CHANGE_LIMIT + 1);
    EXPECT_FALSE(pane->Bar(true)->isHidden());
}

// Pages that come and go, each with its own size, have the bars follow
// every one of them, however many changes that makes: another page's
// content lets held bars go.
TEST_F(Canvas, BarsFollowPageAfterPage)
{
    Open(200, 150);
    auto *flowing = new FlowingEngine;
    ASSERT_TRUE(pane->AttachEngine(flowing));
    engine = flowing;
    pane->Scroller().SetActive(true);
    struct Page {
        int doc_w, doc_h;
        bool horizontal, vertical;
    };
    const Page tall = {0, 600, false, true}, short_ = {0, 100, false, false}, wide = {500, 600, true, true};
    const Page pages[] = {tall, short_, tall, short_, tall, short_, tall, wide, short_, tall, wide, short_};
    static_assert(sizeof pages / sizeof pages[0] > PANE_BAR_CHANGE_LIMIT);
    int index = 0;
    for (const Page &page : pages) {
        SCOPED_TRACE(index++);
        engine->doc_w = page.doc_w;
        engine->doc_h = page.doc_h;
        pane->PageExtentChanged();
        ASSERT_TRUE(BarsSettle(pane));
        EXPECT_EQ(page.horizontal, !pane->Bar(false)->isHidden());
        EXPECT_EQ(page.vertical, !pane->Bar(true)->isHidden());
    }
}

// While the page is being laid out its content only grows: a bar appears
// at once, but goes only once the layout is settled.
TEST_F(Canvas, BarsGoOnlyOnceTheLayoutIsSettled)
{
    Open(200, 150);
    auto *flowing = new FlowingEngine;
    ASSERT_TRUE(pane->AttachEngine(flowing));
    engine = flowing;
    pane->Scroller().SetActive(true);
    const struct {
        bool settled;
        int doc_h;
        bool vertical;
    } steps[] = {
        {false, 600, true},    // appears while laid out
        {false, 0, true},      // the content emptied for a new layout
        {false, 100, true},
        {true, 100, false},    // settled short: it goes
        {true, 600, true},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(testing::Message() << step.doc_h << (step.settled ? " settled" : " laid out"));
        flowing->settled = step.settled;
        engine->doc_h = step.doc_h;
        pane->PageExtentChanged();
        ASSERT_TRUE(BarsSettle(pane));
        EXPECT_EQ(step.vertical, !pane->Bar(true)->isHidden());
    }
    // The painting that follows a finished layout asks for the bars again.
    flowing->settled = false;
    engine->doc_h = 100;
    pane->PageExtentChanged();
    ASSERT_TRUE(BarsSettle(pane));
    ASSERT_FALSE(pane->Bar(true)->isHidden());
    flowing->settled = true;
    pane->Scroller().Invalidate(QRect(0, 0, 10, 10));
    pane->Scroller().Update();
    ASSERT_TRUE(BarsSettle(pane));
    EXPECT_TRUE(pane->Bar(true)->isHidden());
}

}  // namespace

namespace {

// A pane showing a real page of links (loaded through a window of the test
// host; links get their records from the interaction stand-in). The
// scroller stays inactive, so the pane never paints through the engine.
class PaneOnAPage : public PageRenderTest {
protected:
    PageRender render;
    CPane *pane = nullptr;

    void SetUp() override
    {
        PageRenderTest::SetUp();
        TestApp();
        InteractionStandIns_Install();
    }
    void TearDown() override
    {
        delete pane;
        PageSurface_Free();
        PageRender_Close(&render);
        InteractionStandIns_Remove();
        PageRenderTest::TearDown();
    }
    // The middle of the left part of an element's first rectangle, in the
    // frame's view (the pane's client: the canvas is not scrolled).
    QPoint PointIn(const std::string &id)
    {
        LayoutView *view = &PageRender_Frame(&render)->viewport.layout;
        void *element = DocumentOrder_ElementById((DocumentTree *)Layout_Tree(view)->document, id);
        int32_t rect[4] = {0, 0, 0, 0};
        if (element)
            Layout_ElementRect(view, (RecordNode *)((ElementNode *)element)->layout, rect, nullptr, nullptr, nullptr,
                               1);
        return QPoint(rect[0] + 3 - view->viewport->scroll_x, rect[1] + rect[3] / 2 - view->viewport->scroll_y);
    }
};

TEST_F(PaneOnAPage, TapAndHoldOverALinkHandsTheMenuItsHitRecord)
{
    PageRenderOptions options;
    ASSERT_TRUE(PageRender_Load(&render, PageRender_Url(TestPaths_Data() + "/hit/links.html"), options))
        << render.error;
    pane = new CPane(nullptr);
    pane->resize(options.width, options.height);
    pane->Scroller().SetDpi(96, 96);
    ASSERT_TRUE(pane->AttachEngine(PaneEngine_ForWindow(PageRender_Context(&render), PageRender_Window(&render))));
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
    pane->setFocus();
    struct Menu {
        QPoint screen;
        uint32_t flags;
        std::string url, text;
        RecordNode *element;
    };
    std::vector<Menu> menus;
    pane->Hooks().tap_and_hold = [](QPoint) { return (int)PANE_CONTEXT_MENU_GESTURE; };
    pane->Hooks().context_menu = [&](QPoint screen, const HitRecord &hit) {
        Menu m{screen, hit.flags, hit.url ? std::string(Atom_Text(hit.url), (size_t)Atom_Length(hit.url)) : "-",
               "-", hit.element};
        if (hit.link_text) {
            m.text.assign((const char *)Heap_Lock(hit.link_text), (size_t)HStr_Length(hit.link_text));
            Heap_Unlock(hit.link_text);
        }
        menus.push_back(m);
    };
    LayoutView *view = &PageRender_Frame(&render)->viewport.layout;
    auto record_of = [&](const char *id) {
        void *element = DocumentOrder_ElementById((DocumentTree *)Layout_Tree(view)->document, id);
        return element ? (RecordNode *)((ElementNode *)element)->layout : nullptr;
    };
    const struct {
        const char *at;        // the element held
        uint32_t flags;        // HIT_LINK, or 0
        const char *url;       // the URL's end ("-" none)
        const char *text;      // the link text ("-" none)
    } cases[] = {
        {"bold", HIT_LINK, "/hit/other.html", "Some bold words"},
        {"pic", HIT_LINK, "/hit/target.html", ""},
        {"plain", 0, "-", "-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at);
        menus.clear();
        QPoint p = PointIn(c.at);
        QTest::mousePress(pane, Qt::LeftButton, {}, p);
        ASSERT_TRUE(RunUntil([&] { return !menus.empty(); }));
        QTest::mouseRelease(pane, Qt::LeftButton, {}, p);
        EXPECT_EQ(pane->mapToGlobal(p), menus[0].screen);
        EXPECT_EQ(c.flags, menus[0].flags & HIT_LINK);
        const std::string &url = menus[0].url;
        EXPECT_TRUE(url.size() >= strlen(c.url) && url.compare(url.size() - strlen(c.url), std::string::npos, c.url) == 0)
            << url;
        EXPECT_EQ(c.text, menus[0].text);
        EXPECT_EQ(record_of(c.at), menus[0].element);
    }
}

}  // namespace
