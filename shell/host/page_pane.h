// page_pane.h: the window in which a tab shows its page.
//
// The engine never draws into the window: it paints into the shared page
// surface and the pane copies the visible part to the screen when it
// paints. The pane hands its pen, wheel, key and focus events to its
// scroller, to the main frame's key handlers and to the engine's input.
//
// Window timers of the pane come from a pool of eight ids, 159 to 166,
// all one-shot; the scroller borrows them.
//
// Scroll bars: the pane shows a horizontal and a vertical bar while the
// top frame's content is wider or taller than the canvas it is laid out in
// (the view, unless a virtual canvas is larger), both or none when the
// page's overflow says so; they show and move the frame's own scrolling.
// A bar takes room from the client area, so the canvas, the view and the
// engine's layout width follow its showing and hiding. The bars are
// decided after the event that may change them (an engine bar update, a
// paint, a scroll, a resize), never inside it. While the engine lays the
// page out again (after a load or a size change) its content is only ever
// too small, so a bar may appear then but goes only once the layout is
// settled. A page whose height swings with its width would have them
// change at every settled decision: after PANE_BAR_CHANGE_LIMIT changes the
// bars only appear, until the pane is resized or the settled content
// changes while the canvas keeps its size (another page, most often).
#pragma once

#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>

#include "shell/host/host_display.h"
#include "shell/host/host_frame.h"
#include "shell/host/pane_scroller.h"

enum : int {
    PANE_TIMER_FIRST = 159,
    PANE_TIMER_COUNT = 8,
    PANE_CONTEXT_MENU_GESTURE = 1000,
    // Bar changes after which the bars only appear (until the size or the
    // content changes).
    PANE_BAR_CHANGE_LIMIT = 8,
};

// The page map's geometry for a client and surface.
struct PageMapGeometry {
    int width_limit, height_limit;   // the extent's limits
    int box_width, box_height;       // the scaled canvas must fit in here
    int scaled_width, scaled_height;
    int extent_width, extent_height;
};
PageMapGeometry PageMap_Geometry(int dpi_x, int dpi_y, int client_w, int client_h, int surface_w,
                                 int surface_h, int doc_w, int doc_h);
// One step table: entry i is the number of source pixels to advance before
// destination pixel i; empty when the scaled size does not allow one.
std::vector<uint8_t> PageMap_Steps(int scaled, int source);
// The vertical (or horizontal) offset of the scaled canvas in the extent.
int PageMap_Offset(int surface, int scaled, int extent, int doc, int origin, int engine_scroll);

// What the pane asks of the shell around it; every hook may be missing.
struct PaneHooks {
    // Tap-and-hold recogniser: PANE_CONTEXT_MENU_GESTURE when the pen was
    // held for the context menu.
    std::function<int(QPoint)> tap_and_hold;
    // The page context menu at a screen point for what lies under it (the
    // record is freed after the call).
    std::function<void(QPoint screen, const HitRecord &hit)> context_menu;
    std::function<void()> full_screen_refresh;
    std::function<bool()> full_screen;                  // the main frame is in full-screen mode
    std::function<void(int vk)> soft_key;               // leaves full screen for a soft key
    std::function<void(bool shown)> native_edits;      // hide or show the native edit controls
    std::function<void()> place_edits;                 // place the native edit controls again
    // The virtual pointer's mode switch: turns pointer mode on or off and
    // answers whether it is on afterwards. Missing: the program's virtual
    // pointer (virtual_pointer.h) serves.
    std::function<bool(bool on)> pointer_mode;
};

class CPane : public QWidget, public CHostDisplayBase {
public:
    CPane(CHostFrame *frame, QWidget *parent = nullptr);
    ~CPane() override;

    // The engine window shown here (null: none); the pane owns the adapter.
    bool AttachEngine(PaneEngine *engine);
    void DetachEngine();
    CPaneScroller &Scroller() { return scroller_; }
    PaneHooks &Hooks() { return hooks_; }
    void SetVirtualCanvas(int width, int height) { virtual_w_ = width, virtual_h_ = height; }
    int VirtualWidth() const { return virtual_w_; }
    int VirtualHeight() const { return virtual_h_; }
    // Bit 4 of the engine window's flags: only the height follows the virtual canvas.
    void SetWindowFlags(uint32_t flags) { window_flags_ = flags; }
    void UpdateCanvasSize();
    // The client area: the pane less its shown scroll bars.
    QRect ClientRect() const;

    // The scroll bars (false: the horizontal one).
    QScrollBar *Bar(bool vertical) const { return bars_[vertical]; }
    // Decides the bars after the current event (several asks make one).
    void RequestScrollBars();
    bool ScrollBarsDue() const { return bars_due_; }
    // Shows or hides the bars for the page's extent and sets their values.
    void UpdateScrollBars();

    // The timer pool.
    int TakeTimerId();
    void GiveTimerId(int id);
    int FreeTimerIds() const { return free_count_; }
    void SetPaneTimer(int id, uint32_t ms);
    void KillPaneTimer(int id);
    // A window timer fired (any id).
    void OnTimer(int id);
    // Ids of timers killed without effect (for tests).
    const std::vector<int> &DroppedTimers() const { return dropped_; }

    // Pen capture, as the engine's modifier bits see it.
    void Capture();
    void ReleaseCapture();
    bool HasCapture() const;

    // Scroll-bar codes.
    enum ScrollCode { SB_LINEUP, SB_LINEDOWN, SB_PAGEUP, SB_PAGEDOWN, SB_THUMBPOSITION, SB_THUMBTRACK,
                      SB_TOP, SB_BOTTOM, SB_ENDSCROLL };
    void ScrollBar(bool vertical, ScrollCode code, int track = 0);
    // What the scroll bars and the wheel asked the engine (for tests).
    std::function<void(int32_t dx, int32_t dy)> on_engine_scroll;
    // Context menu at a screen point (also what tap-and-hold posts): the
    // frame under the point is hit-tested and the menu hook gets the record.
    void ContextMenuAt(QPoint screen);

    CHostFrame *Frame() const { return frame_; }

    // What the display record asks of the pane.
    QWidget *PaneWidget() override { return this; }
    bool ScrollerActive() const override { return scroller_.Active(); }
    void MarkDirty(const Rect &rect) override;
    void QueueDirty(const Rect &rect) override;
    bool PaintHeld() const override { return scroller_.DragHold(); }
    void PaintQueued() override { scroller_.PaintPending(9999); }
    void GetCanvasExtent(int32_t *width, int32_t *height) override;
    void GetCanvasSize(int32_t *width, int32_t *height) override;
    void PlaceEditControls() override;
    bool SetTabLabel(const QString &text) override { return frame_ && frame_->SetTabLabel(this, text); }
    void LabelsChanged() override
    {
        if (frame_)
            frame_->TaskLabelsChanged(this);
    }
    void PageExtentChanged() override { RequestScrollBars(); }
    // The engine moved the focus off a native control: the active tab's
    // pane (this one when no frame holds it) takes the keyboard again.
    void FocusActivePane() override;
    // The virtual pointer over this pane in pointer mode takes the image.
    bool SetPointerImage(int bitmap_id, int hot_x, int hot_y) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    // Tab and Backtab are the page's keys, not the window's focus chain.
    bool focusNextPrevChild(bool) override { return false; }

private:
    // Builds the page map's bitmap; false when there is none to draw.
    bool PreparePageMap(QRect *place);
    // A bar's action (QAbstractSlider::SliderAction) as a scroll-bar code.
    void OnBarAction(bool vertical, int action);
    int BarThickness() const;
    void PlaceBars();
    // Whether the bars only appear now (see the file's opening), from the
    // top frame's settled content.
    bool BarsHeld(QSize content);
    void SetBarValues();

    CHostFrame *frame_;
    PaneEngine *engine_ = nullptr;
    PaneHooks hooks_;
    int virtual_w_ = -1, virtual_h_ = -1;
    uint32_t window_flags_ = 0;
    uint32_t suppress_focus_notice_ = 0;
    int scrolling_by_bar_ = 0;
    std::array<int, PANE_TIMER_COUNT> pool_;
    int free_count_ = PANE_TIMER_COUNT;
    std::array<QTimer, PANE_TIMER_COUNT> timers_;
    std::vector<int> dropped_;
    bool captured_ = false;
    QScrollBar *bars_[2];      // horizontal, vertical; children of the pane
    bool bars_due_ = false;    // a decision is queued
    int bar_changes_ = 0;      // bar changes since the size or the held content changed
    bool bars_held_ = false;   // the bars only appear
    QSize held_canvas_, held_content_;   // while held: the canvas and its settled content
    CPaneScroller scroller_;   // after the timers it borrows
};

// Frees the zoom-out view's buffer (program exit).
void Pane_FreeZoomBuffer();

// The main frame's key forwarding to the active tab's pane (null: none).
// Key down and up set the key deadline half a second ahead; while the page
// takes input the key goes to the engine, else to the scroller's own key
// operation. Enter also reaches the scroller as the pointer key.
void Pane_ForwardKeyDown(CPane *pane, int vk);
void Pane_ForwardKeyUp(CPane *pane, int vk);
void Pane_ForwardChar(CPane *pane, int character);
