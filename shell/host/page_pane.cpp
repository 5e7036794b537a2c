// page_pane.cpp: the page canvas window.
#include "shell/host/page_pane.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>

#include "engine/layout/hit_links.h"
#include "shell/host/drawing.h"
#include "shell/host/form_edit_control.h"
#include "shell/host/host_frame.h"
#include "shell/host/raster_blend.h"
#include "shell/host/virtual_pointer.h"

// Runs the widget through which a page is seen and used: it paints the page surface with its page
// map or zoomed-out view, decides on the scroll bars, and turns Qt's key, pen and wheel events
// into calls on the frame, the scroller or the engine's input. AttachEngine must succeed before
// there is a page to show; the pane then owns the engine. Bar changes are queued through
// RequestScrollBars, and a changed bar resizes the canvas in turn. The page surface and the zoom
// buffer are global, not the pane's own.
void PaneFakeTimer_Set(CPane *pane, int id, uint32_t ms);
void PaneFakeTimer_Kill(CPane *pane, int id);
void PaneFakeTimer_KillAll(CPane *pane);

// ---- Page map geometry

PageMapGeometry PageMap_Geometry(int dpi_x, int dpi_y, int cw, int ch, int sw, int sh, int dw, int dh)
{
    PageMapGeometry g{};
    // At 96 dpi a 480 x 640 client gives limits of 60 x 375, and a box of two thirds of that, 40 x
    // 250. Width is held to about an eighth of the client, while height has a minimum that grows
    // with the dpi.
    g.width_limit = std::min((dpi_x * 60 + 48) / 96, (cw + 4) / 8);
    g.height_limit = std::max((dpi_y * 30 + 48) / 96, (ch - 14) * 3 / 5);
    g.box_width = g.width_limit * 2 / 3;
    g.box_height = g.height_limit * 2 / 3;
    // The scaled sizes stay 0, which PreparePageMap takes as "no map"; sw and sh are divisors
    // further down.
    if (sw < 1 || sh < 1)
        return g;
    // Compares the two shapes by cross-multiplying, in 64 bits against overflow. A 480 x 640
    // surface in a 40 x 250 box is limited by the width and becomes 40 x 53.
    if ((int64_t)sw * g.box_height < (int64_t)sh * g.box_width) {
        g.scaled_height = g.box_height;
        g.scaled_width = (int)((int64_t)sw * g.box_height / sh);
    } else {
        g.scaled_width = g.box_width;
        g.scaled_height = (int)((int64_t)sh * g.box_width / sw);
    }
    // The extent is the whole document at the canvas's scale: 53 scaled rows for a surface of 640
    // and a document of 3200 give 265. It is never smaller than the scaled canvas, and a long
    // document is cut to the limit, so PageMap_Offset cannot use one scale throughout.
    auto extent = [](int scaled, int doc, int surface, int limit) {
        int64_t e = (int64_t)scaled * doc / surface;
        e = std::max<int64_t>(e, scaled);
        if (e > limit)
            e = std::max(scaled, limit);
        return (int)e;
    };
    g.extent_height = extent(g.scaled_height, dh, sh, g.height_limit);
    g.extent_width = extent(g.scaled_width, dw, sw, g.width_limit);
    return g;
}

std::vector<uint8_t> PageMap_Steps(int w, int W)
{
    std::vector<uint8_t> steps;
    // An empty answer means that no scaled picture can be made: w is not positive, the picture
    // would be enlarged, or the ratio is 256 or more while the steps are stored as bytes.
    if (w <= 0 || w > W || (int64_t)W >= (int64_t)w * 256)
        return steps;
    // Positions count in 1/1024 of a source pixel and start half a step in, so samples fall near
    // the middle of their cells. For w 3 and W 10 the step is 3413, the sampled columns are 1, 4
    // and 8, and the answer is 1, 3, 4.
    uint32_t step = (uint32_t)(((uint64_t)W * 1024) / (uint32_t)w);
    uint32_t acc = step / 2, previous = 0;
    for (int i = 0; i < w; i++) {
        uint32_t at = acc >> 10;
        steps.push_back((uint8_t)(at - previous));
        previous = at;
        acc += step;
    }
    return steps;
}

int PageMap_Offset(int H, int h, int E, int D, int origin, int engine_scroll)
{
    // A document that fits the surface has nowhere to move, and H is a divisor below.
    if (D <= H || H < 1)
        return 0;
    int64_t t = (int64_t)origin + engine_scroll;
    int64_t pos;
    // Works in quarter pixels over three stretches: the first and last screen move at the scale h
    // / H, and the middle is spread over what is left of the extent. With H 640, h 53, E 265, D
    // 3200, origin 0 and engine_scroll 1280, pos is 212 + 214 = 426.
    if (t <= H)
        pos = ((int64_t)h * t + H / 2) * 4 / H;
    else if (t < D - H && D - 2 * H > 0)
        pos = (int64_t)(E - 2 * h) * (t - H) * 4 / (D - 2 * H) + ((int64_t)h * H + H / 2) * 4 / H;
    else
        pos = (int64_t)E * 4 - ((D - t) * h + H / 2) * 4 / H;
    // Taking off the origin's share leads from the visible part back to the canvas's own start. In
    // the example 426 - 2 = 424 quarters, an offset of 106, halfway along the range 0 to 212.
    int64_t offset = (pos - ((int64_t)origin * h + H / 2) * 4 / H) >> 2;
    int64_t top = E - h;
    if (top < 1)
        return 0;
    return (int)std::clamp<int64_t>(offset, 0, top);
}

// ---- The pane

CPane::CPane(CHostFrame *frame, QWidget *parent) : QWidget(parent), frame_(frame), scroller_(this)
{
    // Qt does not clear the widget before a paint, so paintEvent must cover the whole area it is
    // asked for.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Moves arrive with no button held as well; mouseMoveEvent passes HasCapture along to tell the
    // two apart.
    setMouseTracking(true);
    for (int i = 0; i < PANE_TIMER_COUNT; i++) {
        pool_[i] = PANE_TIMER_FIRST + i;
        // A timer fires once, so a step that wants another turn has to set it again.
        timers_[i].setSingleShot(true);
        int id = PANE_TIMER_FIRST + i;
        connect(&timers_[i], &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
    for (bool vertical : {false, true}) {
        auto *bar = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, this);
        // The keyboard stays with the page.
        bar->setFocusPolicy(Qt::NoFocus);
        bar->hide();
        // Slider actions raise this signal but setValue does not, so SetBarValues can follow the
        // page without scrolling it again.
        connect(bar, &QAbstractSlider::actionTriggered, this,
                [this, vertical](int action) { OnBarAction(vertical, action); });
        bars_[vertical] = bar;
    }
    scroller_.SetDpi(logicalDpiX(), logicalDpiY());
}

CPane::~CPane()
{
    // The fake timers and the capture holder are kept outside the pane and would otherwise still
    // name it after its end.
    DetachEngine();
    PaneFakeTimer_KillAll(this);
    if (PaneInput_Captured() == this)
        PaneInput_SetCaptured(nullptr);
}

bool CPane::AttachEngine(PaneEngine *engine)
{
    // The pane owns the new engine from here on, also on failure, when it is deleted below. The
    // former engine is gone either way.
    DetachEngine();
    if (!scroller_.Attach(engine)) {
        delete engine;
        return false;
    }
    engine_ = engine;
    UpdateCanvasSize();
    return true;
}

void CPane::DetachEngine()
{
    // The scroller lets go first, so that it is not left attached to a deleted engine.
    scroller_.Detach();
    delete engine_;
    engine_ = nullptr;
}

void CPane::UpdateCanvasSize()
{
    if (!scroller_.Attached())
        return;
    QRect client = ClientRect();
    int w = client.width(), h = client.height();
    // With bit 4 the canvas is as wide as the client; without it virtual_w_ is the least width.
    // For virtual_w_ 800 and a client 480 wide that is 480 or 800. The height has its minimum in
    // both cases.
    if (!(window_flags_ & 4))
        w = std::max(w, virtual_w_);
    h = std::max(h, virtual_h_);
    scroller_.SetCanvasSize(w, h);
    scroller_.SetViewRect(client);
}

// ---- Scroll bars

int CPane::BarThickness() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }

QRect CPane::ClientRect() const
{
    int t = BarThickness();
    // isHidden is the bar's own state, whereas isVisible is also false while a parent is hidden,
    // which would give a wrong client size before the window shows. The vertical bar costs width,
    // the horizontal one height.
    int w = width() - (bars_[1]->isHidden() ? 0 : t);
    int h = height() - (bars_[0]->isHidden() ? 0 : t);
    return QRect(0, 0, std::max(w, 0), std::max(h, 0));
}

// The bars along the right and bottom edges, short of the corner when both show.
void CPane::PlaceBars()
{
    int t = BarThickness();
    bool both = !bars_[0]->isHidden() && !bars_[1]->isHidden();
    bars_[0]->setGeometry(0, height() - t, std::max(width() - (both ? t : 0), 0), t);
    bars_[1]->setGeometry(width() - t, 0, t, std::max(height() - (both ? t : 0), 0));
}

void CPane::RequestScrollBars()
{
    if (bars_due_)
        return;
    // Requests made before the event loop runs again share one update. The queued call is tied to
    // this pane, so Qt drops it when the pane is destroyed first.
    bars_due_ = true;
    QMetaObject::invokeMethod(this, [this] { UpdateScrollBars(); }, Qt::QueuedConnection);
}

void CPane::UpdateScrollBars()
{
    // Cleared before the work, so that a request made during the update queues another.
    bars_due_ = false;
    PlaceBars();
    bool want[2] = {false, false};
    bool active = engine_ && scroller_.Active();
    // A pane with no active page counts as settled; otherwise its old bars would be kept below.
    bool settled = !active || engine_->LayoutSettled();
    int32_t content_w = 0, content_h = 0;
    if (active) {
        engine_->ContentSize(&content_w, &content_h);
        // The canvas the engine would lay out in for a client of w x h.
        auto canvas_w = [this](int w) { return (window_flags_ & 4) ? w : std::max(w, virtual_w_); };
        auto canvas_h = [this](int h) { return std::max(h, virtual_h_); };
        int t = BarThickness();
        // The vertical bar narrows the view for the horizontal one, which
        // in turn shortens the view. Content no wider than the canvas it
        // was laid out in flows into a narrower one.
        bool overflows = content_w > scroller_.CanvasWidth();
        want[1] = content_h > canvas_h(height());
        want[0] = overflows && content_w > canvas_w(width() - (want[1] ? t : 0));
        // The horizontal bar can itself call for the vertical one: content 590 high fits a pane of
        // 600 but not the 584 left beside a bar of 16, given a smaller virtual_h_.
        if (want[0] && !want[1])
            want[1] = content_h > canvas_h(height() - t);
        // The page's overflow may ask for both bars, or for none.
        PaneEngine::Bars allowed = engine_->AllowedBars();
        // Replaces the measured answer for both axes, whatever the content's size.
        if (allowed != PaneEngine::BARS_AS_NEEDED)
            want[0] = want[1] = allowed == PaneEngine::BARS_ALWAYS;
    }
    bool shown[2] = {!bars_[0]->isHidden(), !bars_[1]->isHidden()};
    // Content still being laid out is only ever too small: a bar goes only
    // once the layout is settled, or when the pane is not shown.
    if (!settled || BarsHeld(QSize(content_w, content_h))) {
        want[0] |= shown[0];
        want[1] |= shown[1];
    }
    if (want[0] != shown[0] || want[1] != shown[1]) {
        // A bar alters the canvas, the canvas may alter the content, and that may undo the bar.
        // This count lets BarsHeld stop such a circle.
        bar_changes_++;
        bars_[0]->setVisible(want[0]);
        bars_[1]->setVisible(want[1]);
        PlaceBars();
        // The client area changed: the canvas, the view and the layout follow.
        UpdateCanvasSize();
        update();
    }
    // Runs even when no bar came or went, since the content or the scroll position may have
    // changed.
    SetBarValues();
}

bool CPane::BarsHeld(QSize content)
{
    // Starts a hold after too many changes. The empty QSize matches no real canvas, so the block
    // below records the present canvas and content in this same call.
    if (!bars_held_ && bar_changes_ >= PANE_BAR_CHANGE_LIMIT) {
        bars_held_ = true;
        held_canvas_ = QSize();
    }
    if (!bars_held_)
        return false;
    // The content in the held canvas; a bar that appeared since makes a
    // new canvas and a new content.
    QSize canvas(scroller_.CanvasWidth(), scroller_.CanvasHeight());
    if (canvas != held_canvas_) {
        held_canvas_ = canvas;
        held_content_ = content;
    } else if (content != held_content_) {
        // The content changed though the canvas did not, so the change is not the bars' doing.
        // They are weighed afresh and the count starts again; resizeEvent ends a hold as well.
        bars_held_ = false;
        bar_changes_ = 0;
    }
    return bars_held_;
}

// Each bar shows the top frame's scrolling: the content as its range, the
// frame's view (the canvas) as its page, the frame's scroll position.
void CPane::SetBarValues()
{
    int32_t content[2] = {0, 0}, position[2] = {0, 0};
    if (engine_) {
        engine_->ContentSize(&content[0], &content[1]);
        engine_->EngineScroll(&position[0], &position[1]);
    }
    CPageSurface *s = PageSurface();
    int view[2] = {std::max(s->Width(), 1), std::max(s->Height(), 1)};
    QRect client = ClientRect();
    // One line is a tenth of the client, the same share that ScrollBar uses, and at least 1 in a
    // tiny pane.
    int line[2] = {std::max(client.width() * 10 / 100, 1), std::max(client.height() * 10 / 100, 1)};
    for (int axis = 0; axis < 2; axis++) {
        QScrollBar *bar = bars_[axis];
        // Content of 3200 in a view of 640 gives the range 0 to 2560. The range has to be set
        // before the value, because setValue limits the value to the range in force.
        bar->setRange(0, std::max(0, content[axis] - view[axis]));
        bar->setPageStep(view[axis]);
        bar->setSingleStep(line[axis]);
        bar->setValue(position[axis]);
    }
}

void CPane::OnBarAction(bool vertical, int action)
{
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: ScrollBar(vertical, SB_LINEDOWN); break;
    case QAbstractSlider::SliderSingleStepSub: ScrollBar(vertical, SB_LINEUP); break;
    case QAbstractSlider::SliderPageStepAdd: ScrollBar(vertical, SB_PAGEDOWN); break;
    case QAbstractSlider::SliderPageStepSub: ScrollBar(vertical, SB_PAGEUP); break;
    case QAbstractSlider::SliderToMinimum:
    case QAbstractSlider::SliderToMaximum:
    case QAbstractSlider::SliderMove:
        // During the signal sliderPosition is already the new place while value() is still the old
        // one. Both ends of the bar come this way too, which works on either axis; SB_TOP and
        // SB_BOTTOM serve the vertical one only.
        ScrollBar(vertical, SB_THUMBTRACK, bars_[vertical]->sliderPosition());
        break;
    default: break;
    }
}

int CPane::TakeTimerId()
{
    // 0 tells the caller that all ids are out. The pool is a stack: the id returned last is handed
    // out first.
    if (free_count_ == 0)
        return 0;
    return pool_[--free_count_];
}

void CPane::GiveTimerId(int id)
{
    if (id < PANE_TIMER_FIRST || id >= PANE_TIMER_FIRST + PANE_TIMER_COUNT || free_count_ == PANE_TIMER_COUNT)
        return;
    // Stopped before it goes back to the pool, so that it cannot fire on behalf of its next
    // holder.
    KillPaneTimer(id);
    pool_[free_count_++] = id;
}

void CPane::SetPaneTimer(int id, uint32_t ms)
{
    if (id < PANE_TIMER_FIRST || id >= PANE_TIMER_FIRST + PANE_TIMER_COUNT)
        return;
    // Under the fake clock the QTimer is not started. Otherwise the wait is cut to the largest
    // int, as QTimer takes no more; setting a running timer starts its wait anew.
    if (PaneClock_IsFake())
        PaneFakeTimer_Set(this, id, ms);
    else
        timers_[id - PANE_TIMER_FIRST].start((int)std::min<uint32_t>(ms, 0x7fffffff));
}

void CPane::KillPaneTimer(int id)
{
    // Stops both kinds without asking which clock is in force, so a timer set before a change of
    // clock ends too.
    PaneFakeTimer_Kill(this, id);
    if (id >= PANE_TIMER_FIRST && id < PANE_TIMER_FIRST + PANE_TIMER_COUNT)
        timers_[id - PANE_TIMER_FIRST].stop();
}

void CPane::OnTimer(int id)
{
    if (id < PANE_TIMER_FIRST || id >= PANE_TIMER_FIRST + PANE_TIMER_COUNT) {
        // Not one of ours: stopped and dropped.
        KillPaneTimer(id);
        dropped_.push_back(id);
        return;
    }
    // Has to come before the step: the step may set the same id again, and a later kill would stop
    // that new wait.
    KillPaneTimer(id);
    scroller_.TimerStep(id);
}

void CPane::Capture()
{
    // captured_ is this pane's own state. The shared holder is what makes GetEngineModifierState
    // report the capture bit.
    captured_ = true;
    PaneInput_SetCaptured(this);
}

void CPane::ReleaseCapture()
{
    captured_ = false;
    // Another pane may have become the holder since, and its capture must stay.
    if (PaneInput_Captured() == this)
        PaneInput_SetCaptured(nullptr);
}

bool CPane::HasCapture() const { return captured_; }

// ---- The display record's side

void CPane::MarkDirty(const Rect &r)
{
    // The target's offset moves the drawn rectangle to the place the scroller expects; QueueDirty
    // passes its rectangle on unshifted.
    const SurfaceTarget &t = Target()->target;
    scroller_.MarkDrawn(QRect(r.x + t.offset_x, r.y + t.offset_y, r.width, r.height));
}

void CPane::QueueDirty(const Rect &r) { scroller_.Invalidate(QRect(r.x, r.y, r.width, r.height)); }

void CPane::GetCanvasExtent(int32_t *width, int32_t *height)
{
    *width = PageSurface()->Width();
    *height = PageSurface()->Height();
}

void CPane::GetCanvasSize(int32_t *width, int32_t *height)
{
    *width = scroller_.CanvasWidth();
    *height = scroller_.CanvasHeight();
}

bool CPane::SetPointerImage(int bitmap_id, int hot_x, int hot_y)
{
    CVirtualPointer *p = VirtualPointer_Get();
    // The virtual pointer is shared, so its image changes only while it is a child of this pane
    // and this pane's scroller is in pointer mode.
    if (!p || p->parentWidget() != this || !(scroller_.PointerFlags() & POINTER_MODE))
        return false;
    return p->SetImage(bitmap_id, hot_x, hot_y);
}

void CPane::PlaceEditControls()
{
    PlaceFieldEdits(&scroller_);
    if (hooks_.place_edits)
        hooks_.place_edits();
}

// ---- Painting

namespace {

// The zoom buffer of the zoom-out view, at the client size (made on first use).
CDibSurface *g_zoom_buffer;

// Page map colours as 0x00RRGGBB: the map's 5-6-5 values widened.
enum : uint32_t {
    // Widening repeats a channel's top bits below it: 0x857C holds 16, 43 and 28, which become
    // 0x84, 0xAE and 0xE7.
    MAP_MARGIN = 0x84AEE7,        // 0x857C
    MAP_VIEWPORT = 0x2120FF,      // 0x211F
    MAP_OUTER_LIGHT = 0xFFFFFF,   // 0xFFFF
    MAP_INNER_LIGHT = 0xEFFFFF,   // 0xEFFF
    MAP_INNER_DARK = 0x9CA2CE,    // 0x9D19
    MAP_OUTER_DARK = 0x003884,    // 0x01D0
};

// The rectangle limited to the bitmap.
QRect on(const CDibSurface &b, const QRect &r) { return r.intersected(QRect(0, 0, b.Width(), b.Height())); }

void fill(CDibSurface &b, const QRect &rect, uint32_t pixel)
{
    QRect r = on(b, rect);
    if (!r.isEmpty())
        Raster_Fill(b.Bits(), r.x(), r.y(), r.width(), r.height(), pixel, b.Width());
}

// Copies (half-bright or not) the surface's pixels under `from` (surface
// coordinates) to `to` in the bitmap; parts off the surface stay as they are.
void copy_from_surface(CDibSurface &b, QPoint to, const QRect &from, bool half)
{
    CPageSurface *s = PageSurface();
    // Clips to the surface, then to the bitmap, and line by line carries the result back to the
    // source so both keep one size. Copying 100 columns from x 600 of a surface 640 wide moves
    // only 40.
    QRect src = from.intersected(QRect(0, 0, s->Width(), s->Height()));
    QRect dst = on(b, src.translated(to - from.topLeft()));
    if (dst.isEmpty())
        return;
    src = dst.translated(from.topLeft() - to);
    if (half)
        Raster_HalfBrightCopy(b.Bits(), dst.x(), dst.y(), dst.width(), dst.height(), s->Bits(), src.x(), src.y(),
                              b.Width(), s->Width());
    else
        Raster_Copy(b.Bits(), dst.x(), dst.y(), dst.width(), dst.height(), s->Bits(), src.x(), src.y(), b.Width(),
                    s->Width());
}

}  // namespace

void Pane_FreeZoomBuffer()
{
    // Must bear being called with no buffer, as each normal paint calls it. The reset pointer
    // makes the next zoomed-out paint create a new one.
    delete g_zoom_buffer;
    g_zoom_buffer = nullptr;
}

bool CPane::PreparePageMap(QRect *place)
{
    CPageSurface *s = PageSurface();
    QRect client = ClientRect();
    PageMapGeometry g = PageMap_Geometry(scroller_.DpiX(), scroller_.DpiY(), client.width(), client.height(),
                                         s->Width(), s->Height(), s->doc_width, s->doc_height);
    // On false paintEvent goes on without the map. Past this test the surface is at least 1 x 1,
    // which the divisions further down rely on.
    if (g.scaled_width < 1 || g.scaled_height < 1 || !s->Bits())
        return false;
    CDibSurface &pm = s->page_map;
    // Three pixels of rim on each side. The bitmap is kept between paints and made again only when
    // its size changes.
    int w = g.extent_width + 6, h = g.extent_height + 6;
    if (pm.Width() != w || pm.Height() != h || !pm.Bits()) {
        pm.Release();
        if (!pm.Create(nullptr, w, h))
            return false;
    }
    *place = QRect(client.width() - w - 4, 4, w, h);
    uint32_t *bits = pm.Bits();
    // The page under the map, then the scaled canvas over it.
    fill(pm, QRect(0, 0, w, h), Raster_Pixel(0xFFFFFF));
    // The map's bitmap brings its own background, dimmed in the zoomed-out view like the page
    // around it. Adding the origin turns the client place into surface coordinates.
    copy_from_surface(pm, QPoint(0, 0), place->translated(s->origin_x, s->origin_y), s->zoomed_out);
    int oy = PageMap_Offset(s->Height(), g.scaled_height, g.extent_height, s->doc_height, s->origin_y, s->engine_y);
    int ox = PageMap_Offset(s->Width(), g.scaled_width, g.extent_width, s->doc_width, s->origin_x, s->engine_x);
    QRect canvas(ox + 3, oy + 3, g.scaled_width, g.scaled_height);
    std::vector<uint8_t> cols = PageMap_Steps(g.scaled_width, s->Width());
    std::vector<uint8_t> rows = PageMap_Steps(g.scaled_height, s->Height());
    // When the steps are refused only the scaled picture is left out; the frame and the visible
    // part are still drawn.
    if (!cols.empty() && !rows.empty())
        Raster_ScaledBlend(bits, canvas.x(), canvas.y(), canvas.width(), canvas.height(), s->Bits(), 0, 0, w,
                           s->Width(), cols.data(), rows.data(), 64);
    // The extent round the canvas, the rim, the canvas's frame and the
    // visible part.
    Raster_SoftBand(bits, canvas.x(), canvas.y(), canvas.width(), canvas.height(), w, h, ox, oy,
                    g.extent_width - ox - g.scaled_width, g.extent_height - oy - g.scaled_height, MAP_MARGIN, 64,
                    255);
    Raster_SoftBand(bits, 2, 2, w - 4, h - 4, w, h, 2, 2, 0, 0, MAP_OUTER_LIGHT, 64, 128);
    Raster_SoftBand(bits, 0, 0, w - 2, h - 2, w, h, 0, 0, 2, 2, MAP_OUTER_DARK, 64, 128);
    Raster_SoftBand(bits, 3, 3, w - 6, h - 6, w, h, 1, 1, 0, 0, MAP_INNER_LIGHT, 0, 0);
    Raster_SoftBand(bits, 3, 3, w - 6, h - 6, w, h, 0, 0, 1, 1, MAP_INNER_DARK, 0, 0);
    // The frame lies one pixel outside the canvas. The three pixels of rim leave room for it even
    // at offset 0.
    QRect edge = canvas.adjusted(-1, -1, 1, 1);
    const uint32_t black = Raster_Pixel(0);
    fill(pm, QRect(edge.left(), edge.top(), edge.width(), 1), black);
    fill(pm, QRect(edge.left(), edge.bottom(), edge.width(), 1), black);
    fill(pm, QRect(edge.left(), edge.top(), 1, edge.height()), black);
    fill(pm, QRect(edge.right(), edge.top(), 1, edge.height()), black);
    // Sizes are rounded to the nearest pixel and positions down: a client 480 wide on a surface of
    // 800, scaled to 40, gives 24. The intersection below keeps rounding from pushing the box past
    // the canvas.
    int vw = (int)(((int64_t)client.width() * g.scaled_width + s->Width() / 2) / s->Width());
    int vh = (int)(((int64_t)client.height() * g.scaled_height + s->Height() / 2) / s->Height());
    int vx = (int)((int64_t)s->origin_x * g.scaled_width / s->Width());
    int vy = (int)((int64_t)s->origin_y * g.scaled_height / s->Height());
    QRect box = on(pm, QRect(canvas.x() + vx, canvas.y() + vy, vw, vh).intersected(canvas));
    if (!box.isEmpty())
        Raster_ColourBlend(bits, box.x(), box.y(), box.width(), box.height(), w, MAP_VIEWPORT, 128);
    return true;
}

void CPane::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    CPageSurface *s = PageSurface();
    QRect client = ClientRect();
    // Neither bar covers the corner where they meet, so it is filled here.
    if (!bars_[0]->isHidden() && !bars_[1]->isHidden())
        painter.fillRect(QRect(client.right() + 1, client.bottom() + 1, width() - client.width(),
                               height() - client.height()),
                         palette().window());
    if (!scroller_.Active() || !s->Image()) {
        painter.fillRect(event->rect().intersected(client), Qt::white);
        return;
    }
    QRect paint = event->rect().intersected(client);
    if (paint.isEmpty())
        return;
    QRect map;
    // Prepared before the views part, since both of them draw it.
    bool with_map = s->page_map_shown && PreparePageMap(&map);
    if (!s->zoomed_out) {
        Pane_FreeZoomBuffer();
        // The map's place is left out, because its bitmap already contains the page behind it.
        // Clipping must be off again before the map is drawn, or nothing of it would show.
        painter.setClipRegion(QRegion(paint).subtracted(with_map ? QRegion(map) : QRegion()));
        painter.drawImage(paint, *s->Image(), paint.translated(s->origin_x, s->origin_y));
        painter.setClipping(false);
        if (with_map)
            painter.drawImage(map.topLeft(), *s->page_map.Image());
        return;
    }
    // The zoomed-out view: the visible part framed in the whole canvas.
    QRect z = s->zoom_rect;
    QRect box;
    if (s->Width() > 0 && s->Height() > 0) {
        // Scales the visible part from the surface to the zoom rectangle, rounding to nearest. An
        // origin of 200 on a surface 800 wide, in a rectangle 400 wide, lies 100 from its left
        // edge.
        int left = z.left() + (int)(((int64_t)s->origin_x * z.width() + s->Width() / 2) / s->Width());
        int top = z.top() + (int)(((int64_t)s->origin_y * z.height() + s->Height() / 2) / s->Height());
        int w = (int)(((int64_t)client.width() * z.width() + s->Width() / 2) / s->Width());
        int h = (int)(((int64_t)client.height() * z.height() + s->Height() / 2) / s->Height());
        box = QRect(left, top, w, h);
    }
    if (!g_zoom_buffer || g_zoom_buffer->Width() != client.width() || g_zoom_buffer->Height() != client.height()) {
        Pane_FreeZoomBuffer();
        g_zoom_buffer = new CDibSurface;
        // When the buffer cannot be made the pointer is null again, and the view is drawn with
        // plain margins at the end.
        if (!g_zoom_buffer->Create(nullptr, client.width(), client.height()))
            Pane_FreeZoomBuffer();
    }
    auto frame_box = [&](QPainter &p) {
        // An empty box also covers a surface without size, for which no box was worked out.
        if (s->frame_width <= 0 || box.isEmpty())
            return;
        QPen pen(QColor(255, 140, 0));
        pen.setWidth(s->frame_width);
        pen.setJoinStyle(Qt::MiterJoin);
        p.save();
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // A pen outline reaches one pixel past the rectangle's width and height, hence the
        // shortening.
        p.drawRect(box.adjusted(0, 0, -1, -1));
        p.restore();
    };
    // The zoom rectangle must lie inside the client, which is also the buffer's size, before its
    // band is drawn into the buffer.
    if (g_zoom_buffer && client.contains(z)) {
        CDibSurface &b = *g_zoom_buffer;
        copy_from_surface(b, paint.topLeft(), paint.translated(s->origin_x, s->origin_y), true);
        if (with_map)
            Raster_Copy(b.Bits(), map.x(), map.y(), map.width(), map.height(), s->page_map.Bits(), 0, 0, b.Width(),
                        s->page_map.Width());
        // The band grows with the resolution: 4 pixels at 96 dpi, 8 at 192.
        int band_x = (scroller_.DpiX() + 12) * 4 / 96, band_y = (scroller_.DpiY() + 12) * 4 / 96;
        Raster_SoftBand(b.Bits(), z.x(), z.y(), z.width(), z.height(), b.Width(), b.Height(), band_x, band_y, band_x,
                        band_y, 0xFFFFFF, 0, 255);
        b.Dc()->drawImage(z, *s->Image());
        frame_box(*b.Dc());
        painter.drawImage(paint, *b.Image(), paint);
        return;
    }
    // Without the buffer: grey margins straight on the screen.
    for (const QRect &r : QRegion(client).subtracted(QRegion(z)))
        painter.fillRect(r, QColor(192, 192, 192));
    painter.drawImage(z, *s->Image());
    frame_box(painter);
}

void CPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new size: the bars may change again.
    bars_held_ = false;
    bar_changes_ = 0;
    // The present bars and the canvas follow the new size at once; whether the bars are still
    // wanted is decided in the queued update.
    PlaceBars();
    UpdateCanvasSize();
    RequestScrollBars();
}

// ---- Focus and keys

void CPane::FocusActivePane()
{
    CPane *active = frame_ ? frame_->ActivePane() : nullptr;
    (active ? active : this)->setFocus(Qt::OtherFocusReason);
}

void CPane::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // A nonzero suppress_focus_notice_ keeps a focus change from refreshing full screen.
    if (suppress_focus_notice_ == 0 && hooks_.full_screen && hooks_.full_screen() && hooks_.full_screen_refresh)
        hooks_.full_screen_refresh();
}

void CPane::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // The thread's normal scheduling comes back (a drag hold may have
    // raised it).
    (void)SetThreadQuantumIfAvailable(0, kNormalThreadPriority);
    QWidget *next = QApplication::focusWidget();
    // When the focus went to the parent the pane takes it back, queued so that the present focus
    // change can finish first.
    if (next && next == parentWidget())
        QMetaObject::invokeMethod(this, [this] { setFocus(); }, Qt::QueuedConnection);
}

void CPane::keyPressEvent(QKeyEvent *event)
{
    // A click held back as a possible double tap goes first; when it
    // opened a field's edit control, the control has the focus and takes
    // this key as it takes the next ones.
    if (scroller_.PenState() == PEN_TAP_PENDING) {
        // Delivering the tap can lead to this pane's destruction, after which no member may be
        // touched.
        QPointer<CPane> alive(this);
        scroller_.DeliverTapBeforeKey();
        if (!alive)
            return;
        QWidget *focus = QApplication::focusWidget();
        if (scroller_.EditField() && focus && focus != this && isAncestorOf(focus)) {
            QCoreApplication::sendEvent(focus, event);
            return;
        }
    }
    int vk = VirtualKeyFromQt(event->key(), event->modifiers());
    // A key with text but no virtual-key code sends its characters only; one with neither still
    // sends a key down of 0.
    if (frame_ && (vk || event->text().isEmpty()))
        frame_->ForwardKeyDown(vk);
    if (frame_) {
        // Control characters other than Enter, Backspace and Tab are dropped, such as the 0x01
        // that Ctrl+A can produce.
        for (QChar c : event->text())
            if (c.unicode() >= 0x20 || c.unicode() == 13 || c.unicode() == 8 || c.unicode() == 9)
                frame_->ForwardChar(c.unicode());
    }
}

void CPane::keyReleaseEvent(QKeyEvent *event)
{
    // A held key sends repeated presses but only one release.
    if (event->isAutoRepeat())
        return;
    int vk = VirtualKeyFromQt(event->key(), event->modifiers());
    // In full screen these two releases belong to the soft keys and do not reach the frame, even
    // when no soft_key hook is set.
    if ((vk == 112 || vk == 113) && hooks_.full_screen && hooks_.full_screen()) {
        if (hooks_.soft_key)
            hooks_.soft_key(vk);
        return;
    }
    if (frame_)
        frame_->ForwardKeyUp(vk);
}

enum { KEY_DEADLINE_MS = 500 };

// A key goes to the page in ordinary page input, else to the scroller's
// page key; either way page keys are taken for the next half second.
static void forward_key(CPane *pane, int vk, bool pressed)
{
    int32_t key = MapKeyToEngine(vk);
    uint32_t modifiers = GetEngineModifierState();
    CPaneScroller &s = pane->Scroller();
    // Set before the key is delivered, since the page's handling may close the tab and take the
    // scroller with it.
    s.SetKeyDeadline(PaneTick() + KEY_DEADLINE_MS);
    if (!s.PageTakesInput())
        (void)s.PageKey(key, pressed);
    else if (pressed)
        PaneInput_KeyDown(s.Target(), key, modifiers);
    else
        PaneInput_KeyUp(s.Target(), key, modifiers);
}

void Pane_ForwardKeyDown(CPane *pane, int vk)
{
    if (!pane)
        return;
    pane->setFocus();
    QPointer<CPane> alive(pane);
    // Enter on a page whose item has the focus is that item's: the
    // character that follows activates it (a link is followed, as by a
    // click). Pointer mode, once on, would take that character instead.
    bool for_item = vk == 13 && pane->Scroller().PageTakesInput() && pane->Scroller().PageHasFocusedItem();
    forward_key(pane, vk, true);
    // Otherwise Enter also offers the scroller its pointer key, unless the
    // page's handling closed the tab.
    if (vk == 13 && !for_item && alive)
        (void)pane->Scroller().PageKey(KEY_POINTER, true);
}

void Pane_ForwardKeyUp(CPane *pane, int vk)
{
    if (pane)
        forward_key(pane, vk, false);
}

void Pane_ForwardChar(CPane *pane, int character)
{
    if (!pane)
        return;
    CPaneScroller &s = pane->Scroller();
    // The same choice as in forward_key: the page in ordinary input, else the scroller.
    if (s.PageTakesInput())
        PaneInput_Char(s.Target(), character, GetEngineModifierState());
    else
        (void)s.PageChar(character);
}

// ---- Pen

void CPane::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;   // the right button is left to the context menu
    setFocus();
    QPoint p = event->position().toPoint();
    // No tap-and-hold in the zoom-out view, in a drag, or while the
    // virtual pointer is out.
    uint32_t pointer = scroller_.PointerFlags();
    bool pointing = (pointer & POINTER_MODE) && !(pointer & POINTER_HIDDEN);
    // The hook is asked last, only when none of the other states rules the gesture out.
    if (!scroller_.ZoomedOut() && !scroller_.DragHold() && !pointing && hooks_.tap_and_hold &&
        hooks_.tap_and_hold(p) == PANE_CONTEXT_MENU_GESTURE) {
        QPoint screen = mapToGlobal(p);
        // The menu opens after this handler has returned. The press is used up by it: no capture
        // is taken and the scroller sees no pen down.
        QMetaObject::invokeMethod(this, [this, screen] { ContextMenuAt(screen); }, Qt::QueuedConnection);
        return;
    }
    // Taken before PenDown, so that input sent from there already carries the capture bit.
    Capture();
    scroller_.PenDown(p);
}

void CPane::mouseMoveEvent(QMouseEvent *event)
{
    scroller_.PenMove(event->position().toPoint(), HasCapture(), event->modifiers() & Qt::ShiftModifier);
}

void CPane::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The capture is released only after PenUp, which is told whether the pane had it.
    scroller_.PenUp(event->position().toPoint(), HasCapture());
    ReleaseCapture();
}

void CPane::wheelEvent(QWheelEvent *event)
{
    event->accept();
    if (!scroller_.Attached())
        return;
    QPoint p = event->position().toPoint();
    // The left button travels as the capture bit, not as a button of its own.
    uint32_t mods = EngineModifiers(event->modifiers(), event->buttons() & ~Qt::LeftButton,
                                    (event->buttons() & Qt::LeftButton) != 0);
    int delta = event->angleDelta().y();
    // A notch of 120 becomes -3 lines and 240 becomes -6; a turn of less than 120 gives 0 lines
    // but keeps its delta.
    PaneInput_Wheel(scroller_.Target(), p.x(), p.y(), mods, delta, -(delta / 120) * 3);
}

void CPane::contextMenuEvent(QContextMenuEvent *event)
{
    ContextMenuAt(event->globalPos());
}

void CPane::ContextMenuAt(QPoint screen)
{
    // The press before took the focus within the window (click focus);
    // the window itself may be made active only after the menu is asked
    // for (the first click after the start or after a dialog), so the
    // window's focus, not the application's, is what counts.
    static bool running;
    // running is shared by all panes, so a request that arrives while the hook is still busy with
    // a menu is ignored.
    if (running || window()->focusWidget() != this)
        return;
    running = true;
    QPoint client = mapFromGlobal(screen);
    HitRecord hit;
    if (engine_ && engine_->HitTest(scroller_.PagePoint(client), &hit)) {
        if (hooks_.context_menu)
            hooks_.context_menu(mapToGlobal(client), hit);
        // The record ends here, so the hook may use hit only during its call.
        HitRecord_Free(&hit);
    }
    running = false;
}

// ---- Scroll bars

void CPane::ScrollBar(bool vertical, ScrollCode code, int track)
{
    if (!engine_)
        return;
    QRect client = ClientRect();
    int size = vertical ? client.height() : client.width();
    int32_t step = 0;
    switch (code) {
    // For a client 640 high a line is 64 pixels and a page 576, which leaves a tenth of the old
    // view in sight.
    case SB_LINEUP: step = -(size * 10) / 100; break;
    case SB_LINEDOWN: step = (size * 10) / 100; break;
    case SB_PAGEUP: step = -(size * 90) / 100; break;
    case SB_PAGEDOWN: step = (size * 90) / 100; break;
    case SB_TOP: if (!vertical) return; step = INT32_MIN; break;
    case SB_BOTTOM: if (!vertical) return; step = INT32_MAX; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
        int32_t x, y;
        engine_->EngineScroll(&x, &y);
        // The track is an absolute position but the engine scrolls by a distance: track 900 at
        // scroll 300 gives 600. Worked out in 64 bits and limited to the 32 of step.
        step = (int32_t)std::clamp<int64_t>((int64_t)track - (vertical ? y : x), INT32_MIN, INT32_MAX);
        break;
    }
    case SB_ENDSCROLL: return;
    }
    // Set around both calls, so that code reached from them can tell that a bar is scrolling.
    scrolling_by_bar_ = 1;
    int32_t dx = vertical ? 0 : step, dy = vertical ? step : 0;
    // Told before the engine moves, and given the distance asked for, not the one achieved.
    if (on_engine_scroll)
        on_engine_scroll(dx, dy);
    engine_->ScrollFrameBy(dx, dy, 1);
    scrolling_by_bar_ = 0;
    // The queued update then reads the position the engine really reached back into the bars.
    RequestScrollBars();
}
