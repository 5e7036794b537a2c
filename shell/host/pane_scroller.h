// pane_scroller.h: the page canvas's scroller.
//
// CPaneScroller joins a tab's canvas (CPane) to its engine window: it
// keeps the pane's drawing target on the shared page surface, queues the
// damaged rectangles and has the engine paint them, scrolls the canvas and
// the engine's top frame, turns pen gestures into taps, drags, flings and
// double taps, runs kinetic and animated scrolling, shows the zoom-out view
// and serves the page's scrolling keys. While the page is dragged it holds
// the engine's timers back (the engine timer gate, shared by all panes).
//
// Every time rule reads one tick (PaneTick); tests replace it with a fake
// clock whose Advance fires the pane timers that fall due, in order.
#pragma once

#include <QRect>

#include <cstdint>
#include <vector>

#include "shell/host/drawing.h"
#include "shell/host/page_input.h"
#include "shell/host/page_surface.h"
#include "engine/widgets/widget_system.h"

class CPane;
class CHostFrame;
struct HitRecord;
class CPaneScroller;

// ---- The tick

uint32_t PaneTick();
// A fake clock starting at `start` ms (true), or the system's (false).
void PaneClock_SetFake(bool on, uint32_t start = 100000);
bool PaneClock_IsFake();
// Moves the fake clock on by ms, firing every pane timer due by then.
void PaneClock_Advance(uint32_t ms);
// Moves the fake clock on without firing timers (time spent in a call).
void PaneClock_Pass(uint32_t ms);

// ---- The engine side

// What the scroller asks of its engine window; the real one works on a
// BrowserWindow, tests give a recording one.
class PaneEngine {
public:
    virtual ~PaneEngine() = default;
    // The top frame's content size and scroll position.
    virtual void ContentSize(int32_t *width, int32_t *height) = 0;
    virtual void EngineScroll(int32_t *x, int32_t *y) = 0;
    // Scrolls the frame's viewport; repaint 0 leaves the surface alone.
    virtual void ScrollFrameBy(int32_t dx, int32_t dy, int repaint) = 0;
    // Paints the rectangle {left, top, right, bottom} through the drawing
    // target (what the display's begin paint gives).
    virtual void Paint(void *gc, const int32_t *rect) = 0;
    virtual void Wake() = 0;
    virtual void Redisplay() = 0;
    // Resets the window's view mode (when the tab is shown again).
    virtual void ResetViewMode() {}
    // Moves the focus to the next focusable item in tab order (direction
    // 3) or the previous one (2). True when an item has the focus then,
    // with its rectangle in canvas coordinates when it lies in the top
    // frame (else an empty rectangle).
    virtual bool NavigateFocus(int32_t, QRect *focus) { *focus = QRect(); return false; }
    // The focused item's rectangle in canvas coordinates when it lies in
    // the top frame; false (an empty rectangle) otherwise.
    virtual bool FocusRect(QRect *focus) { *focus = QRect(); return false; }
    // Whether an item of the page, in any of its frames, has the focus.
    virtual bool HasFocusedItem() { return false; }
    // Lets the page take the input queued for its frames before a key
    // that reads or moves the focus goes on.
    virtual void RunQueuedInput() {}
    // Compacts and trims the engine heap.
    virtual void CompactHeap() {}
    // Which scroll bars the top frame's page allows (its overflow).
    enum Bars { BARS_AS_NEEDED, BARS_ALWAYS, BARS_NEVER };
    virtual Bars AllowedBars() { return BARS_AS_NEEDED; }
    // Whether the top frame's content size is that of a finished layout
    // at the current canvas (false while a resize or a load is laid out).
    virtual bool LayoutSettled() { return true; }
    // The page surface was made, resized or bound to this pane: the
    // window's views take its size.
    virtual void SurfaceBound() {}
    // Where input for the page goes (hooks filled by the scroller).
    virtual PageInputTarget Target() = 0;
    // What lies under a canvas point in the innermost frame there: true
    // with *hit filled (the caller frees it with HitRecord_Free), false
    // when no frame shows a document there (*hit zeroed).
    virtual bool HitTest(QPoint canvas, HitRecord *hit);
    // Tells the engine which scroller shows its top frame (null: none any
    // more); the engine's status (1 bound, below 0 refused).
    virtual int BindScroller(CPaneScroller *) { return 1; }
};
// The engine window's own (null window: nothing to attach).
PaneEngine *PaneEngine_ForWindow(struct EngineContext *ctx, struct BrowserWindow *window);
// Fills the engine's record of the scroller's services (animated scroll to
// a position, the extent the canvas scrolls); once at start.
void PaneScroller_InstallServices();

// ---- Engine timer gate (all panes)

// Holds the engine's timers back until now + ms.
void EngineGate_Close(uint32_t ms);
// Lets them run again; a held timer fires at once.
void EngineGate_Open();
// A host timer fired on the frame (ids 100 to 109): held while the gate
// is closed, else its callback runs.
void EngineGate_Fire(CHostFrame *frame, int id);
// A quiet moment's heap compaction (a load's start and end, an idle paint
// timer, the first quick engine timer callback after a slow one): compacts
// and trims the engine heap, and holds it from compacting on its own until
// the next such moment.
void PaneScroller_CompactHeap();
// The held timer id, or 0 (for tests).
int EngineGate_Held();

// ---- Motion record (one axis, quarter pixels)

struct MotionRecord {
    int32_t position, output, pending, velocity;
    int32_t friction, stiffness, stop_speed, threshold, divisor;
    int32_t phase;   // 1 idle, 2 spring, 3 coasting
    bool stop_at_rest;   // an animation ends where the spring rests; a fling coasts on
};
int32_t MotionStiffness(int32_t parameter);
void Motion_Init(MotionRecord *m, int32_t parameter, int32_t friction_256, int32_t threshold,
                 int32_t divisor, int32_t stop_speed, int32_t velocity);
void Motion_Step(MotionRecord *m);

// Pen states.
enum : int32_t { PEN_IDLE = 0, PEN_DOWN = 1, PEN_TAP_PENDING = 2, PEN_ENGINE_DRAG = 4, PEN_PAGE_DRAG = 5 };
// Flags.
enum : uint32_t {
    SCROLL_DRAG_ALLOWED = 1,
    SCROLL_CANVAS_LARGER = 2,
    SCROLL_LOAD_ENDED = 4,
    SCROLL_LINK_STOPS = 8,
    SCROLL_LOADING = 16,
};
// Pointer flags (the virtual pointer's state kept by the scroller).
enum : uint32_t {
    POINTER_MODE = 1,     // pointer mode on
    POINTER_HIDDEN = 2,   // the pointer is hidden for now
    POINTER_LOADED = 4,   // a load has ended since the engine was attached
};
// Pointer mode ends when the pointer is left this long inside the page.
enum : uint32_t { POINTER_IDLE_MS = 3000 };
// Engine key codes the scroller serves.
enum : int32_t {
    KEY_TAB = 0x10009,
    KEY_RETURN = 0x1000A,
    KEY_PAGE_UP = 0x10021,
    KEY_PAGE_DOWN = 0x10022,
    KEY_END = 0x10023,
    KEY_HOME = 0x10024,
    KEY_ARROW_LEFT = 0x10025,   // to 0x10028: left, up, right, down
    KEY_ARROW_DOWN = 0x10028,
    KEY_POINTER = 0x20000,   // turns the virtual pointer on
};

class CPaneScroller : public PageInputHooks {
public:
    explicit CPaneScroller(CPane *pane);
    ~CPaneScroller() override;

    // Attaches to an engine (owned by the caller); false (detached) when
    // the pane's timer ids cannot be had or there is no engine.
    bool Attach(PaneEngine *engine);
    void Detach();
    bool Attached() const { return engine_ != nullptr; }
    CPane *Pane() const { return pane_; }
    void SetActive(bool active);
    bool Active() const { return active_; }
    // Any non-zero suspend word hides the pointer for now; 0 shows it again
    // in pointer mode.
    void SetSuspendWord(uintptr_t value);
    uintptr_t SuspendWord() const { return suspend_word_; }
    // Before the frame goes: the field edit ends, the suspend word clears
    // and the scroller deactivates.
    void DropFrame();
    void SetViewRect(const QRect &rect);
    void SetCanvasSize(int width, int height) { canvas_w_ = width, canvas_h_ = height; }
    int CanvasWidth() const { return canvas_w_; }
    int CanvasHeight() const { return canvas_h_; }
    void SetDpi(int x, int y) { dpi_x_ = x, dpi_y_ = y; }
    int DpiX() const { return dpi_x_; }
    int DpiY() const { return dpi_y_; }

    // Dirty rectangles (canvas coordinates).
    void Invalidate(const QRect &rect);
    void MarkDrawn(const QRect &rect);
    void PaintPending(uint32_t budget_ms);
    // A budget that paints everything pending.
    static constexpr uint32_t kPaintAll = 9999;
    void Update() { if (!drag_hold_) PaintPending(kPaintAll); }
    void UpdateView(bool now);
    const std::vector<QRect> &DirtyList() const { return dirty_; }

    // Pen, called by the pane (client coordinates).
    void PenDown(QPoint point);
    void PenMove(QPoint point, bool captured, bool shift);
    void PenUp(QPoint point, bool captured);
    void TimerStep(int id);

    // Canvas-and-engine scroll; true when anything moved.
    bool ScrollBy(int32_t dx, int32_t dy, bool engine_only);
    void AnimateScroll(int32_t dx, int32_t dy);
    // Animates until the document point (x, y) is at the view's top left.
    void AnimateScrollTo(int32_t x, int32_t y);
    // The document size the canvas scrolls: the content, at least the surface.
    void ScrollExtent(int32_t *width, int32_t *height);
    void EnterZoomOut();
    void LeaveZoomOut(QPoint point);
    bool ZoomedOut() const { return mode_ & 1; }
    QPoint PagePoint(QPoint client) const
    {
        return {client.x() - view_.left() + scroll_x_, client.y() - view_.top() + scroll_y_};
    }

    // Hooks the page's dispatcher runs first.
    bool KeyDownHook(const PaneInput &event) override;
    bool KeyUpHook(const PaneInput &event) override;
    bool CharHook(const PaneInput &event) override;
    bool WheelHook(const PaneInput &event) override;
    // The wheel's share for child frames: scrolls by dy the innermost frame
    // under the canvas point whose document is taller than it; true when a
    // frame took the wheel.
    bool ScrollFrameUnder(QPoint page, int32_t dy);
    // The scroller's own key and character operations (keys the page does
    // not take, or that come while the page takes no input). True when the
    // key or character came before the key deadline.
    bool PageKey(int32_t key, bool down);
    bool PageChar(int32_t character);
    // The tick until which page keys are accepted.
    void SetKeyDeadline(uint32_t tick) { key_deadline_ = tick; }
    uint32_t KeyDeadline() const { return key_deadline_; }
    // Pointer mode on or off through the pane's pointer hook; on only once
    // a load has ended.
    void SetPointerMode(bool on);
    uint32_t PointerFlags() const { return pointer_flags_; }
    // The pointer's hot spot in canvas coordinates.
    QPoint PointerPosition() const;
    // Keys and characters go to the page: no load runs, no page drag, no
    // zoom-out view, and pointer mode is off or its pointer hidden for now.
    bool PageTakesInput() const;
    // Whether an item of the page has the focus (Enter is then the item's).
    bool PageHasFocusedItem() const { return engine_ && engine_->HasFocusedItem(); }
    void LoadingStarted();
    void LoadingEnded();

    // ---- Native field edits (shell/host/form_edit_control.h)
    // Begins editing a field (a file select's chooser with `chooser`):
    // false while another edit runs. A text field is first brought into
    // view with a margin, unless the view is zoomed out or a drag holds it.
    bool BeginFieldEdit(WidgetHandle field, bool chooser);
    // Ends the running edit (nothing when none runs): the field's own end
    // (its deactivate slot, which takes the text back) runs, then Return
    // reaches the page as character 13 and an arrow moves the focus its way.
    void EndFieldEdit(int32_t key);
    WidgetHandle EditField() const { return edit_field_; }
    // The key the last field edit ended with (for tests).
    int32_t LastEndKey() const { return last_end_key_; }
    // The native edit controls show (not in the zoom-out view).
    bool FieldEditsShown() const { return !ZoomedOut(); }
    // Scrolls so that a canvas point (the caret) shows.
    void KeepCaretInView(QPoint canvas);

    PageInputTarget Target() const;
    uint32_t &Flags() { return flags_; }
    int32_t PenState() const { return pen_state_; }
    // A key ends the wait for a double tap: the held tap reaches the page
    // (and a field it opens) before the key.
    void DeliverTapBeforeKey() { DeliverPendingTap(); }
    bool DragHold() const { return drag_hold_; }
    bool KineticRunning() const { return kinetic_timer_ != 0; }
    int ScrollX() const { return scroll_x_; }
    int ScrollY() const { return scroll_y_; }
    QRect ViewRect() const { return view_; }
    const MotionRecord &Motion(int axis) const { return motion_[axis]; }

private:
    int TakeId();
    void GiveId(int *id);
    void SetDragHold(bool on);
    void ShowPageMap(bool on, uint32_t hide_after_ms);
    void StartFling(QPoint point);
    void StopKinetic();
    void KineticTimer();
    bool KineticStep(int32_t mx, int32_t my);
    void ZoomGeometry(int level);
    void ZoomDragTimer();
    void SyncOrigin();
    void RefreshMapFields();
    void Deliver(int32_t kind, QPoint page, uint32_t modifiers = 0);
    // The tap held back to tell it from a double tap goes to the page.
    void DeliverPendingTap();
    void ShiftSurface(int32_t dx, int32_t dy);
    void ScrollIntoView(const QRect &canvas_rect);

    // Damaged rectangles queued at most; more become the one around them.
    static constexpr size_t kDirtyLimit = 32;

    CPane *pane_;
    PaneEngine *engine_ = nullptr;
    bool active_ = false;
    std::vector<QRect> dirty_;
    int paint_timer_ = 0, tap_timer_ = 0, kinetic_timer_ = 0, zoom_timer_ = 0, map_timer_ = 0;
    uint32_t key_deadline_ = 0;
    uint32_t pointer_flags_ = 0;
    uintptr_t suspend_word_ = 0;
    WidgetHandle edit_field_ = nullptr;
    // The program's virtual pointer (virtual_pointer.h) when no pane hook
    // switches pointer mode: on or off, the 3000 ms timer that ends it.
    bool PointerModeSwitch(bool on);
    // Shows the pointer in pointer mode unless it is hidden for now (the
    // zoom-out view, a drag, a field edit), or hides it.
    void PointerShown(bool shown);
    // Moves the pointer into the focused item when it lies outside it.
    void PointerFollowsFocus();
    void PointerTimer();
    int pointer_timer_ = 0;
    uint32_t pointer_deadline_ = 0;
    int32_t last_end_key_ = 0;
    SurfaceTarget &Surf();
    void BindTarget(bool whole);
    bool TargetEmpty();
    QPoint prev_, cur_, down_;
    uint32_t down_tick_ = 0;
    QRect view_;
    int canvas_w_ = 0, canvas_h_ = 0;
    int32_t pen_state_ = PEN_IDLE;
    uint32_t flags_ = 0;
    bool drag_hold_ = false;
    MotionRecord motion_[2] = {};
    int32_t fling_x_ = 0, fling_y_ = 0;
    int64_t next_kinetic_tick_ = -1;
    int edge_ticks_ = 0;
    int scroll_x_ = 0, scroll_y_ = 0;   // canvas scroll
    uint32_t mode_ = 0;
    int zoom_scale_ = 256;
    uint32_t zoom_tick_ = 0;
    int zoom_ticks_ = 0;
    int dpi_x_ = 96, dpi_y_ = 96;
    bool animating_ = false;
};
