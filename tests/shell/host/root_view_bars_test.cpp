// The root view's own scroll bars in the page canvas, driven by real pen
// input on Qt's offscreen platform. The browser keeps them 0 pixels wide
// (PaneScrollBarWidth 0: the canvas shows its own bars); here the look
// value gives them a thickness, so the engine shows and places them.
#include <QMouseEvent>
#include <QTest>

#include "engine_pane_fixture.h"
#include "engine/core/viewport.h"
#include "engine/widgets/scroll_bar.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widget_system.h"
#include "engine/widgets/widgets.h"
#include "shell/host/pane_scroller.h"

namespace {

constexpr int32_t kBarWidth = 16;

class RootViewBars : public EnginePaneFixture {
protected:
    void BeforeWindow() override
    {
        ASSERT_NE(nullptr, ctx->widget_system_slot);
        WidgetLook look = {};
        look.values[LOOK_BAR_WIDTH] = kBarWidth;
        look.set[LOOK_BAR_WIDTH] = 1;
        WidgetSystem_ApplyLook(*ctx->widget_system_slot, &look);
    }
    void TearDown() override
    {
        PaneClock_SetFake(false);
        EnginePaneFixture::TearDown();
    }
    WidgetHandle VerticalBar()
    {
        WidgetHandle root = window->window_view->root_view;
        ViewData d = *(ViewData *)((Widget *)Heap_Lock(root) + 1);
        Heap_Unlock(root);
        return d.vertical_bar;
    }
    static ScrollBarData Data(WidgetHandle bar)
    {
        ScrollBarData copy = *(ScrollBarData *)((Widget *)Heap_Lock(bar) + 1);
        Heap_Unlock(bar);
        return copy;
    }
    static bool Shown(WidgetHandle bar)
    {
        bool on = (((Widget *)Heap_Lock(bar))->flags & WIDGET_VISIBLE) != 0;
        Heap_Unlock(bar);
        return on;
    }
    int32_t ScrollY() { return window->top_frame->viewport.scroll_y; }
    // A click as the canvas turns it into a tap: pen down and up, then the
    // tap timer delivers pen down, up and tap at the point.
    void Click(QPoint p)
    {
        QTest::mousePress(pane, Qt::LeftButton, {}, p);
        PaneClock_Advance(20);
        QTest::mouseRelease(pane, Qt::LeftButton, {}, p);
        PaneClock_Advance(300);
    }
};

TEST_F(RootViewBars, PenInTheTrackPagesAndDraggingTheThumbReachesTheEnd)
{
    ASSERT_TRUE(LoadPage("<html><body style='margin:0'><div style='height:3000px'>tall</div></body></html>"));
    WidgetHandle bar = VerticalBar();
    ASSERT_NE(nullptr, bar);
    ASSERT_TRUE(RunUntil([&] { return Shown(bar) && Data(bar).range > Data(bar).page && Data(bar).page > 0; }));
    ScrollBarData d = Data(bar);
    EXPECT_EQ(kBarWidth, d.thickness);
    ScrollBarGeometry g;
    ScrollBar_Geometry(bar, &g);
    ASSERT_GT(g.track.height, 0);
    int32_t start = 0, length = 0;
    ASSERT_EQ(1, ScrollBar_Thumb(&d, g.track.height, &start, &length));
    ASSERT_EQ(0, ScrollY());

    // The root view sits at the canvas's top left: window points are the
    // pane's own while the canvas is not scrolled over its surface.
    PaneClock_SetFake(true);
    QPoint lower(g.track.x + g.track.width / 2, g.track.y + g.track.height - 2);
    ASSERT_GT(lower.y(), g.track.y + start + length);   // below the thumb
    Click(lower);
    ASSERT_TRUE(RunUntil([&] { return ScrollY() != 0; }, 10000));
    EXPECT_EQ(d.page, ScrollY());
    EXPECT_EQ(d.page, Data(bar).position);

    // Drag the thumb from its middle to below the track's bottom. Drag
    // scrolling is on, so the drag is held with Shift: the canvas then hands
    // it to the engine instead of flinging the page.
    d = Data(bar);
    ASSERT_EQ(1, ScrollBar_Thumb(&d, g.track.height, &start, &length));
    QPoint thumb(lower.x(), g.track.y + start + length / 2);
    QPoint below(thumb.x(), g.track.y + g.track.height + 30);
    QTest::mousePress(pane, Qt::LeftButton, {}, thumb);
    PaneClock_Advance(20);
    for (QPoint p : {QPoint(thumb.x(), thumb.y() + 40), below}) {
        QMouseEvent move(QEvent::MouseMove, p, pane->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                         Qt::ShiftModifier);
        QApplication::sendEvent(pane, &move);
    }
    EXPECT_EQ(bar, window->window_view->capture);   // the thumb holds the pen while dragged
    QTest::mouseRelease(pane, Qt::LeftButton, {}, below);
    PaneClock_Advance(300);
    d = Data(bar);
    ASSERT_TRUE(RunUntil([&] { return ScrollY() == Data(bar).range - Data(bar).page; }, 10000))
        << ScrollY() << " of " << d.range << " page " << d.page;
    EXPECT_EQ(d.range - d.page, d.position);
    EXPECT_EQ(nullptr, window->window_view->capture);
}

}  // namespace

namespace {

// A virtual canvas larger than the view: the root view spans the whole
// surface (the display's view size is the canvas extent), so the canvas's
// page points, its own scroll offset over the surface included, are the
// widget tree's window coordinates as they are.
TEST_F(RootViewBars, OnACanvasScrolledOverItsSurfaceTheBarIsFoundAtItsSurfacePoint)
{
    pane->SetVirtualCanvas(480, 480);
    pane->UpdateCanvasSize();
    ASSERT_TRUE(LoadPage("<html><body style='margin:0'><div style='height:3000px'>tall</div></body></html>"));
    WidgetHandle bar = VerticalBar();
    ASSERT_TRUE(RunUntil([&] { return Shown(bar) && Data(bar).range > Data(bar).page && Data(bar).page > 0; }));
    Widget root = *(Widget *)Heap_Lock(window->window_view->root_view);
    Heap_Unlock(window->window_view->root_view);
    EXPECT_EQ(PageSurface()->Width(), root.rect.width);
    EXPECT_EQ(PageSurface()->Height(), root.rect.height);
    ScrollBarGeometry g;
    ScrollBar_Geometry(bar, &g);
    // The bar lies at the surface's right edge, outside the view until the
    // canvas scrolls over its surface.
    ASSERT_GT(g.track.x, pane->ClientRect().width());
    pane->Scroller().ScrollBy(1000, 100, false);
    int32_t sx = pane->Scroller().ScrollX(), sy = pane->Scroller().ScrollY();
    ASSERT_GT(sx, 0);
    ASSERT_GT(sy, 0);
    ASSERT_EQ(0, ScrollY());   // only the canvas moved
    ScrollBarData d = Data(bar);
    PaneClock_SetFake(true);
    Click(QPoint(g.track.x + g.track.width / 2 - sx, g.track.y + g.track.height - 2 - sy));
    ASSERT_TRUE(RunUntil([&] { return ScrollY() != 0; }, 10000));
    EXPECT_EQ(d.page, ScrollY());
}

}  // namespace
