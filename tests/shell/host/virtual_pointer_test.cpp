// virtual_pointer_test.cpp: the virtual pointer over a real engine pane on
// the offscreen platform. Its shape is checked against pointer bitmaps
// drawn by PIL (the pixels PIL finds unlike the top-right one), its moves,
// presses and slides against the pane's events, and pointer mode's idle
// end against the pane's fake clock.
#include <QMouseEvent>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "engine_pane_fixture.h"
#include "qt_wait.h"
#include "support/command_output.h"
#include "support/shell_quote.h"
#include "shell/host/host_display.h"
#include "shell/host/page_surface.h"
#include "shell/host/virtual_pointer.h"
#include "engine/layout/box_tree.h"
#include "engine/widgets/widget_system.h"
#include "engine/layout/layout_geometry.h"

namespace {

// Records the mouse events the pane receives.
struct MouseLog : QObject {
    std::vector<std::pair<QEvent::Type, QPoint>> events;
    bool eventFilter(QObject *, QEvent *event) override
    {
        auto t = event->type();
        if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease || t == QEvent::MouseMove)
            events.push_back({t, static_cast<QMouseEvent *>(event)->position().toPoint()});
        return false;
    }
};

class VirtualPointer : public EnginePaneFixture {
protected:
    void SetUp() override
    {
        EnginePaneFixture::SetUp();
        ASSERT_TRUE(LoadPage("<html><body style='margin:0;background:white'><p>page</p></body></html>"));
        pane->setFocus();
        ASSERT_TRUE(RunUntil([&] { return pane->hasFocus(); }));
    }
    void TearDown() override
    {
        PaneClock_SetFake(false);
        VirtualPointer_SetBitmapSource(nullptr);
        EnginePaneFixture::TearDown();
    }
    // Pointer mode on after a load's end, the slide in finished.
    CVirtualPointer *PointerOn()
    {
        CPaneScroller &s = pane->Scroller();
        s.LoadingStarted();
        s.LoadingEnded();
        s.SetPointerMode(true);
        CVirtualPointer *p = VirtualPointer_Get();
        EXPECT_NE(nullptr, p);
        if (p)
            EXPECT_TRUE(RunUntil([&] { return !p->Sliding(); }));
        return p;
    }
};

// The shape is the bitmap's pixels unlike its top-right pixel: PIL draws
// the bitmaps and lists those pixels.
TEST_F(VirtualPointer, MaskIsTheBitmapsPixelsUnlikeTheKey)
{
    QTemporaryDir tmp;
    const std::string script = R"PY(
import sys
from PIL import Image, ImageDraw
folder = sys.argv[1]
shapes = {
    353: lambda d: d.polygon([(0, 0), (0, 14), (4, 10), (8, 17), (10, 16), (7, 9), (12, 9)], fill=(0, 0, 0), outline=(255, 255, 255)),
    354: lambda d: (d.rectangle([3, 2, 8, 15], fill=(255, 255, 255), outline=(0, 0, 0)), d.ellipse([6, 8, 15, 17], fill=(20, 20, 20))),
    400: lambda d: d.point([(0, 0), (15, 17), (14, 0)], fill=(255, 0, 0)),
}
for n, draw in shapes.items():
    image = Image.new("RGB", (16, 18), (192, 192, 192))
    draw(ImageDraw.Draw(image))
    image.save("%s/%d.png" % (folder, n))
    key = image.getpixel((15, 0))
    with open("%s/%d.txt" % (folder, n), "w") as out:
        for y in range(18):
            for x in range(16):
                if image.getpixel((x, y)) != key:
                    out.write("%d %d\n" % (x, y))
)PY";
    const std::string path = tmp.filePath("draw.py").toStdString();
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    int status = -1;
    std::string out =
        CommandOutput("/usr/bin/python3 " + ShellQuote(path) + " " + ShellQuote(tmp.path().toStdString()) + " 2>&1",
                      &status);
    ASSERT_EQ(0, status) << out;
    for (int id : {353, 354, 400}) {
        SCOPED_TRACE(id);
        QImage image(tmp.filePath(QStringLiteral("%1.png").arg(id)));
        ASSERT_FALSE(image.isNull());
        std::set<std::pair<int, int>> expected;
        FILE *list = std::fopen(tmp.filePath(QStringLiteral("%1.txt").arg(id)).toLocal8Bit().constData(), "r");
        ASSERT_NE(nullptr, list);
        int x, y;
        while (std::fscanf(list, "%d %d", &x, &y) == 2)
            expected.insert({x, y});
        std::fclose(list);
        ASSERT_FALSE(expected.empty());
        std::set<std::pair<int, int>> masked;
        for (const QRect &r : VirtualPointer_Mask(image))
            for (int yy = r.top(); yy <= r.bottom(); yy++)
                for (int xx = r.left(); xx <= r.right(); xx++)
                    masked.insert({xx, yy});
        EXPECT_EQ(expected, masked);
    }
    EXPECT_TRUE(VirtualPointer_Mask(QImage()).isEmpty());
    // The pointer window takes that shape.
    VirtualPointer_SetBitmapSource([&](int id) { return QImage(tmp.filePath(QStringLiteral("%1.png").arg(id))); });
    CVirtualPointer pointer(pane);
    ASSERT_TRUE(pointer.Create(pane, 16, 18, 354, 4, 0));
    EXPECT_EQ(VirtualPointer_Mask(QImage(tmp.filePath(QStringLiteral("354.png")))), pointer.mask());
    EXPECT_FALSE(pointer.Create(pane, 16, 18, 354, 4, 0)) << "made twice";
    // The image changes, the hot spot stays where it is on the screen.
    QPoint at = pointer.ScreenPosition();
    EXPECT_TRUE(pointer.SetImage(353, 0, 0));
    EXPECT_FALSE(pointer.SetImage(353, 0, 0));
    EXPECT_EQ(VirtualPointer_Mask(QImage(tmp.filePath(QStringLiteral("353.png")))), pointer.mask());
    EXPECT_EQ(at, pointer.ScreenPosition());
    EXPECT_EQ(pane->mapFromGlobal(at), pointer.pos());
}

// Without a bitmap the pointer is a black square of (DPI x 100 + 48) / 96.
TEST_F(VirtualPointer, SquareWithoutABitmap)
{
    struct Case {
        int dpi, side;
    } cases[] = {{96, 100}, {192, 200}, {131, 136}, {72, 75}};
    for (const Case &c : cases)
        EXPECT_EQ(c.side, VirtualPointer_SquareSide(c.dpi)) << c.dpi;
    VirtualPointer_SetBitmapSource([](int) { return QImage(); });
    CVirtualPointer pointer(pane);
    int side = VirtualPointer_SquareSide(pointer.logicalDpiX());
    ASSERT_TRUE(pointer.Create(pane, side + 10, side + 10, 353, 0, 0));
    EXPECT_TRUE(pointer.mask().isEmpty());
    QImage drawn = pointer.grab().toImage();
    ASSERT_FALSE(drawn.isNull());
    EXPECT_EQ(QColor(Qt::black).rgb(), drawn.pixel(0, 0) | 0xff000000);
    EXPECT_EQ(QColor(Qt::black).rgb(), drawn.pixel(side - 1, side - 1) | 0xff000000);
    EXPECT_NE(QColor(Qt::black).rgb(), drawn.pixel(side + 5, side + 5) | 0xff000000);
}

// Moves under 2 pixels on both axes are ignored; a press reaches the pane
// as a press and a release at the hot spot; the pointer never takes the
// focus or the activation.
TEST_F(VirtualPointer, MovesAndPresses)
{
    CVirtualPointer *p = PointerOn();
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(pane->Scroller().PointerFlags() & POINTER_MODE);
    EXPECT_TRUE(p->isVisible());
    EXPECT_EQ(pane, p->parentWidget());
    // 20 pixels square at 96 DPI.
    EXPECT_EQ(QSize(VirtualPointer_Side(96), VirtualPointer_Side(96)), p->size());
    EXPECT_EQ(20, VirtualPointer_Side(96));
    EXPECT_EQ(40, VirtualPointer_Side(192));
    EXPECT_EQ(Qt::NoFocus, p->focusPolicy());
    EXPECT_TRUE(p->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(p->testAttribute(Qt::WA_TransparentForMouseEvents));
    QWidget *focus = QApplication::focusWidget();
    QWidget *active = QApplication::activeWindow();
    QPoint start = p->ScreenPosition();
    struct Move {
        QPoint by;
        bool moves;
    } moves[] = {{{1, 1}, false}, {{1, 0}, false}, {{-1, 1}, false}, {{2, 0}, true}, {{0, 2}, true},
                 {{-2, -2}, true}, {{30, 40}, true}};
    for (const Move &m : moves) {
        SCOPED_TRACE(m.by.x() * 100 + m.by.y());
        QPoint before = p->ScreenPosition();
        EXPECT_EQ(m.moves, p->MoveTo(before + m.by));
        EXPECT_EQ(m.moves ? before + m.by : before, p->ScreenPosition());
        EXPECT_EQ(pane->mapFromGlobal(p->ScreenPosition()) - p->HotSpot(), p->pos());
    }
    EXPECT_NE(start, p->ScreenPosition());
    MouseLog log;
    pane->installEventFilter(&log);
    QPoint target = p->ScreenPosition() + QPoint(-20, 10);
    p->MoveAndPress(target);
    pane->removeEventFilter(&log);
    QPoint local = pane->mapFromGlobal(target);
    EXPECT_EQ((std::vector<std::pair<QEvent::Type, QPoint>>{{QEvent::MouseButtonPress, local},
                                                            {QEvent::MouseButtonRelease, local}}),
              log.events);
    EXPECT_EQ(focus, QApplication::focusWidget());
    EXPECT_EQ(active, QApplication::activeWindow());
    EXPECT_TRUE(pane->hasFocus());
}

// Pointer mode comes on only once a load has ended, by the pointer key
// (Enter reaches the scroller as 0x20000).
TEST_F(VirtualPointer, ModeOnlyAfterALoadEnded)
{
    CPaneScroller &s = pane->Scroller();
    // The fixture's load did not pass through the shell's load notices.
    ASSERT_FALSE(s.PointerFlags() & POINTER_LOADED);
    s.SetPointerMode(true);
    EXPECT_FALSE(s.PointerFlags() & POINTER_MODE);
    s.LoadingStarted();
    s.SetPointerMode(true);
    EXPECT_FALSE(s.PointerFlags() & POINTER_MODE);
    s.LoadingEnded();
    QTest::keyClick(pane, Qt::Key_Return);
    EXPECT_TRUE(s.PointerFlags() & POINTER_MODE);
    CVirtualPointer *p = VirtualPointer_Get();
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(RunUntil([&] { return !p->Sliding(); }));
    // The slide ended with the hot spot at the centre of the pane.
    EXPECT_EQ(pane->rect().center(), pane->mapFromGlobal(p->ScreenPosition()));
    EXPECT_EQ(s.PagePoint(pane->rect().center()), s.PointerPosition());
    s.SetPointerMode(false);
    EXPECT_FALSE(s.PointerFlags() & POINTER_MODE);
    EXPECT_TRUE(RunUntil([&] { return !p->isVisible(); }));
    EXPECT_EQ(pane->rect().center(), pane->mapFromGlobal(p->ScreenPosition())) << "put back where it was";
}

// Slides run on timer steps: the event loop goes on meanwhile.
TEST_F(VirtualPointer, EventsRunDuringASlide)
{
    CPaneScroller &s = pane->Scroller();
    s.LoadingStarted();
    s.LoadingEnded();
    s.SetPointerMode(true);
    CVirtualPointer *p = VirtualPointer_Get();
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(p->Sliding());
    bool fired_while_sliding = false, fired = false;
    QTimer::singleShot(0, [&] {
        fired = true;
        fired_while_sliding = p->Sliding();
    });
    std::vector<int> xs;
    EXPECT_TRUE(RunUntil([&] {
        xs.push_back(p->ScreenPosition().x());
        return !p->Sliding();
    }));
    EXPECT_TRUE(fired);
    EXPECT_TRUE(fired_while_sliding);
    // It came in from the left, never moving back.
    for (size_t i = 1; i < xs.size(); i++)
        EXPECT_GE(xs[i], xs[i - 1]);
}

// On the fake clock pointer mode ends 3000 ms after it came on while the
// pointer lies inside the page; outside it, it goes on.
TEST_F(VirtualPointer, IdleEndOnTheFakeClock)
{
    PaneClock_SetFake(true);
    CPaneScroller &s = pane->Scroller();
    CVirtualPointer *p = PointerOn();
    ASSERT_NE(nullptr, p);
    PaneClock_Advance(POINTER_IDLE_MS - 1);
    EXPECT_TRUE(s.PointerFlags() & POINTER_MODE);
    PaneClock_Advance(1);
    EXPECT_FALSE(s.PointerFlags() & POINTER_MODE);
    // Outside the visible canvas it stays, time after time.
    s.SetPointerMode(true);
    ASSERT_TRUE(RunUntil([&] { return !p->Sliding(); }));
    QRect view = s.ViewRect();
    p->PlaceAt(pane->mapToGlobal(view.bottomRight() + QPoint(5, 5)));
    for (int round = 0; round < 3; round++) {
        PaneClock_Advance(POINTER_IDLE_MS);
        EXPECT_TRUE(s.PointerFlags() & POINTER_MODE) << round;
    }
    // Back inside: it ends at the next deadline.
    p->PlaceAt(pane->mapToGlobal(view.center()));
    PaneClock_Advance(POINTER_IDLE_MS);
    EXPECT_FALSE(s.PointerFlags() & POINTER_MODE);
}

}  // namespace

namespace {

// Blocks at known places: A, B and C in that order in the flow, then a
// block inside an inline-block and a float, both nearer the left than B;
// the float is no candidate.
const char kSearchPage[] =
    "<html><body style='margin:0;background:white'>"
    "<div style='height:60px'></div>"
    "<div style='margin-left:200px;width:40px;height:10px'></div>"
    "<div style='margin-left:100px;width:40px;height:10px'></div>"
    "<div style='margin-left:150px;width:40px;height:10px'></div>"
    "<div style='height:10px'><span style='display:inline-block;margin-left:80px'>"
    "<div style='width:10px;height:5px'></div></span></div>"
    "<div style='float:left;margin-left:60px;width:10px;height:10px'></div>"
    "</body></html>";

class LinkSearch : public EnginePaneFixture {};

TEST_F(LinkSearch, NearestTheLeftEdgeWins)
{
    ASSERT_TRUE(LoadPage(kSearchPage));
    LayoutView *view = &window->top_frame->viewport.layout;
    const QRect inner(80, 90, 10, 5);
    QRect found;
    // The layout may settle after the load's end.
    ASSERT_TRUE(RunUntil([&] { return LinkSearch_Find(view, QRect(50, 55, 300, 60), &found) && found == inner; }))
        << found.x() << "," << found.y() << " " << found.width() << "x" << found.height();
    struct Case {
        QRect band;
        bool any;
        QRect result;
    } cases[] = {
        {QRect(50, 55, 300, 60), true, inner},                     // nearer than B, A and C; the float is skipped
        {QRect(50, 55, 25, 60), false, QRect()},                   // only the float lies there
        {QRect(120, 55, 200, 60), true, QRect(150, 80, 40, 10)},   // A narrows the band, C is nearer
        {QRect(50, 75, 300, 10), true, QRect(150, 80, 40, 10)},    // only C's row
        {QRect(199, 55, 300, 20), true, QRect(200, 60, 40, 10)},   // A just inside the left edge
        {QRect(200, 55, 300, 20), false, QRect()},                 // the left edge is exclusive
        {QRect(50, 55, 50, 20), false, QRect()},                   // so is the right one (B at 100)
        {QRect(50, 70, 300, 1), true, QRect(100, 70, 40, 10)},     // B's row: the top is inclusive
        {QRect(50, 60, 300, 0), false, QRect()},                   // an empty band
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.band.x() * 1000 + c.band.width());
        QRect r;
        EXPECT_EQ(c.any, LinkSearch_Find(view, c.band, &r));
        if (c.any)
            EXPECT_EQ(c.result, r);
    }
    EXPECT_FALSE(LinkSearch_Find(nullptr, QRect(0, 0, 100, 100), &found));
}


}  // namespace

namespace {

// The page's cursor picks the pointer's image: the hand over links (cursor
// kinds 2 and 31), the arrow otherwise; only in pointer mode.
TEST_F(VirtualPointer, CursorPicksTheImage)
{
    VirtualPointer_SetBitmapSource([](int id) {
        QImage image(16, 18, QImage::Format_RGB32);
        image.fill(QColor(192, 192, 192));
        image.setPixel(id == POINTER_BITMAP_HAND ? 5 : 1, 5, qRgb(0, 0, 0));
        return image;
    });
    CVirtualPointer *p = PointerOn();
    ASSERT_NE(nullptr, p);
    struct Case {
        int32_t kind;
        int bitmap;
    } cases[] = {{2, POINTER_BITMAP_HAND}, {1, POINTER_BITMAP_ARROW}, {31, POINTER_BITMAP_HAND}, {0, POINTER_BITMAP_ARROW}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        PointerRequest request = {c.kind, -1, {0, 0, 0, 0}, 0};
        (void)HostDisplay_SetCursor(static_cast<CHostDisplayBase *>(pane), &request);
        EXPECT_EQ(c.bitmap, p->BitmapId());
        EXPECT_EQ(VirtualPointer_Mask(p->Image()), p->mask());
    }
    pane->Scroller().SetPointerMode(false);
    EXPECT_FALSE(pane->SetPointerImage(POINTER_BITMAP_HAND, 0, 0)) << "not in pointer mode";
}

}  // namespace

namespace {

// The pointer hides in the zoom-out view, while its tab is not active and
// while a field is edited, and shows again after.
TEST_F(VirtualPointer, HiddenForNow)
{
    CVirtualPointer *p = PointerOn();
    ASSERT_NE(nullptr, p);
    CPaneScroller &s = pane->Scroller();
    ASSERT_TRUE(p->isVisible());
    s.Flags() |= SCROLL_CANVAS_LARGER;
    s.EnterZoomOut();
    ASSERT_TRUE(s.ZoomedOut());
    EXPECT_FALSE(p->isVisible());
    EXPECT_TRUE(s.PointerFlags() & POINTER_HIDDEN);
    EXPECT_TRUE(s.PageTakesInput() == false);
    s.LeaveZoomOut(QPoint(-1, -1));
    EXPECT_TRUE(p->isVisible());
    EXPECT_FALSE(s.PointerFlags() & POINTER_HIDDEN);
    s.SetActive(false);
    EXPECT_FALSE(p->isVisible());
    s.SetActive(true);
    EXPECT_TRUE(p->isVisible());
    WidgetHandle field = Widget_Create(window->window_view, CLASS_TEXT_FIELD);
    ASSERT_NE(nullptr, field);
    ASSERT_TRUE(s.BeginFieldEdit(field, true));
    EXPECT_FALSE(p->isVisible());
    EXPECT_TRUE(s.PointerFlags() & POINTER_MODE);
    s.EndFieldEdit(0);
    EXPECT_TRUE(p->isVisible());
    Widget_Destroy(field);
}

// Pointer mode moves the pointer into the focused link, 5 pixels in at the
// left and top and 6 at the right and bottom.
TEST_F(VirtualPointer, FollowsTheFocus)
{
    ASSERT_TRUE(LoadPage("<html><body style='margin:0;background:white'><a id=a href='#a' style='position:absolute;"
                         "display:block;left:40px;top:30px;width:60px;height:20px'>a</a></body></html>"));
    CPaneScroller &s = pane->Scroller();
    QRect focus;
    std::unique_ptr<PaneEngine> engine(PaneEngine_ForWindow(ctx, window));
    ASSERT_NE(nullptr, engine);
    // The link takes the focus once the layout gave it its place.
    ASSERT_TRUE(RunUntil([&] {
        QTest::keyClick(pane, Qt::Key_Tab);
        return engine->FocusRect(&focus);
    }));
    EXPECT_EQ(QRect(40, 30, 60, 20), focus);
    CVirtualPointer *p = PointerOn();
    ASSERT_NE(nullptr, p);
    // The pointer started at the pane's centre, right of and below the link.
    QPoint at = s.PointerPosition();
    EXPECT_EQ(QPoint(40 + 60 - 6 - 1, 30 + 20 - 6 - 1), at);
}

}  // namespace

namespace {

// While the pointer is out a press asks no tap-and-hold gesture.
TEST_F(VirtualPointer, NoTapAndHoldWhilePointing)
{
    int asked = 0;
    pane->Hooks().tap_and_hold = [&](QPoint) {
        asked++;
        return 0;
    };
    QPoint at = pane->Scroller().ViewRect().center() + QPoint(0, 40);
    QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(1, asked);
    ASSERT_NE(nullptr, PointerOn());
    QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(1, asked);
    pane->Scroller().SetPointerMode(false);
    QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(2, asked);
    pane->Hooks().tap_and_hold = nullptr;
}

}  // namespace

namespace {

// What hides the pointer for now: the suspend word, the zoom-out view, a
// drag hold and an inactive tab. Each sequence runs from pointer mode with
// the pointer out; after every step the pointer shows or not, and the
// suspend word's hiding lasts past the others' ends.
TEST_F(VirtualPointer, SuspendWordWithTheOtherHiders)
{
    enum Step { SUSPEND, RESUME, ZOOM_OUT, ZOOM_BACK, DRAG, DRAG_ENDS, INACTIVE, ACTIVE };
    struct Row {
        const char *name;
        std::vector<std::pair<Step, bool>> steps;   // step, shown after it
    };
    const Row rows[] = {
        {"suspend alone", {{SUSPEND, false}, {RESUME, true}}},
        {"suspend past the zoom-out view", {{SUSPEND, false}, {ZOOM_OUT, false}, {ZOOM_BACK, false}, {RESUME, true}}},
        {"resume inside the zoom-out view", {{ZOOM_OUT, false}, {SUSPEND, false}, {RESUME, false}, {ZOOM_BACK, true}}},
        {"suspend past a drag hold", {{SUSPEND, false}, {DRAG, false}, {DRAG_ENDS, false}, {RESUME, true}}},
        {"resume during a drag hold", {{DRAG, false}, {SUSPEND, false}, {RESUME, false}, {DRAG_ENDS, true}}},
        {"suspend past an inactive tab", {{SUSPEND, false}, {INACTIVE, false}, {ACTIVE, false}, {RESUME, true}}},
        {"resume while inactive", {{INACTIVE, false}, {SUSPEND, false}, {RESUME, false}, {ACTIVE, true}}},
    };
    PaneClock_SetFake(true);
    CPaneScroller &s = pane->Scroller();
    s.Flags() |= SCROLL_CANVAS_LARGER;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CVirtualPointer *p = PointerOn();
        ASSERT_NE(nullptr, p);
        ASSERT_TRUE(p->isVisible());
        int index = 0;
        for (auto [step, shown] : row.steps) {
            switch (step) {
            case SUSPEND: s.SetSuspendWord(5); break;
            case RESUME: s.SetSuspendWord(0); break;
            case ZOOM_OUT: s.EnterZoomOut(); break;
            case ZOOM_BACK: s.LeaveZoomOut(QPoint(-1, -1)); break;
            case DRAG: s.AnimateScroll(0, 40); break;
            case DRAG_ENDS:
                for (int i = 0; i < 200 && s.KineticRunning(); i++)
                    PaneClock_Advance(80);
                break;
            case INACTIVE: s.SetActive(false); break;
            case ACTIVE: s.SetActive(true); break;
            }
            EXPECT_EQ(shown, p->isVisible()) << "step " << index;
            EXPECT_TRUE(s.PointerFlags() & POINTER_MODE) << "step " << index;
            index++;
        }
        EXPECT_FALSE(s.DragHold());
        EXPECT_FALSE(s.ZoomedOut());
        EXPECT_EQ(0u, s.SuspendWord());
        s.SetPointerMode(false);
        ASSERT_TRUE(RunUntil([&] { return !p->Sliding(); }));
    }
}

// A suspended pointer is not left alone: the idle end waits, and keys go
// to the page; the suspend word stays while the pointer is switched.
TEST_F(VirtualPointer, SuspendedPointerHasNoIdleEnd)
{
    PaneClock_SetFake(true);
    CPaneScroller &s = pane->Scroller();
    CVirtualPointer *p = PointerOn();
    ASSERT_NE(nullptr, p);
    EXPECT_FALSE(s.PageTakesInput());
    s.SetSuspendWord(1);
    EXPECT_TRUE(s.PageTakesInput());
    for (int round = 0; round < 3; round++) {
        PaneClock_Advance(POINTER_IDLE_MS);
        EXPECT_TRUE(s.PointerFlags() & POINTER_MODE) << round;
    }
    // The pointer key does not bring it out while suspended.
    s.SetPointerMode(false);
    ASSERT_TRUE(RunUntil([&] { return !p->Sliding(); }));
    (void)s.PageKey(KEY_POINTER, true);
    EXPECT_FALSE(s.PointerFlags() & POINTER_MODE);
    EXPECT_EQ(1u, s.SuspendWord());
    s.SetSuspendWord(0);
    (void)s.PageKey(KEY_POINTER, true);
    EXPECT_TRUE(s.PointerFlags() & POINTER_MODE);
    ASSERT_TRUE(RunUntil([&] { return !p->Sliding(); }));
    EXPECT_TRUE(p->isVisible());
}

// Dropping the frame ends the field edit, clears the suspend word and
// deactivates; detaching drops it first, so a zoomed-out tab leaves the
// shared page surface unzoomed.
TEST_F(VirtualPointer, DropFrameAndDetach)
{
    CPaneScroller &s = pane->Scroller();
    CVirtualPointer *p = PointerOn();
    ASSERT_NE(nullptr, p);
    WidgetHandle field = Widget_Create(window->window_view, CLASS_TEXT_FIELD);
    ASSERT_NE(nullptr, field);
    ASSERT_TRUE(s.BeginFieldEdit(field, true));
    s.SetSuspendWord(3);
    s.DropFrame();
    EXPECT_EQ(nullptr, s.EditField());
    EXPECT_EQ(0, s.LastEndKey());
    EXPECT_EQ(0u, s.SuspendWord());
    EXPECT_FALSE(s.PointerFlags() & POINTER_HIDDEN);
    EXPECT_FALSE(s.Active());
    EXPECT_FALSE(p->isVisible());
    EXPECT_TRUE(s.Attached());
    Widget_Destroy(field);

    s.SetActive(true);
    s.Flags() |= SCROLL_CANVAS_LARGER;
    s.EnterZoomOut();
    ASSERT_TRUE(PageSurface()->zoomed_out);
    s.SetSuspendWord(9);
    pane->DetachEngine();
    EXPECT_FALSE(PageSurface()->zoomed_out);
    EXPECT_FALSE(s.ZoomedOut());
    EXPECT_EQ(0u, s.SuspendWord());
    EXPECT_FALSE(p->isVisible());
}

}  // namespace
