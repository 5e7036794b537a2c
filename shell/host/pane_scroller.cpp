// pane_scroller.cpp: dirty rectangles, pen gestures, kinetic and animated
// scrolling, the zoom-out view and the engine timer gate.
#include "shell/host/pane_scroller.h"

#include <QElapsedTimer>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/core/browser_window.h"
#include "engine/core/canvas_scroller.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/focus.h"
#include "engine/core/viewport.h"
#include "engine/layout/hit_links.h"
#include "engine/layout/input_events.h"
#include "engine/layout/interaction.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widget_events.h"
#include "shell/host/host_frame.h"
#include "shell/host/host_timers.h"
#include "shell/host/page_pane.h"
#include "shell/host/virtual_pointer.h"

// ---- The tick and the fake clock

namespace {

// While this is set, g_now is the time that PaneTick returns, and it moves through
// PaneClock_SetFake, PaneClock_Advance and PaneClock_Pass. Nothing real drives it.
bool g_fake;
uint32_t g_now;

// One waiting timer on the fake clock. The due tick is in g_now's units and is compared by signed
// difference, so the order stays right when the 32-bit tick wraps round.
struct FakeTimer {
    CPane *pane;
    int id;
    uint32_t due;
};
std::vector<FakeTimer> g_fake_timers;

}  // namespace

// On the real clock the first call starts the stopwatch and returns about 1000, and later calls
// count milliseconds from there. The value is 32 bits wide and wraps, so callers compare ticks by
// subtracting them and not by their size.
uint32_t PaneTick()
{
    if (g_fake)
        return g_now;
    static QElapsedTimer since;
    if (!since.isValid())
        since.start();
    return (uint32_t)since.elapsed() + 1000;   // never 0, which means "none"
}

// Timers still waiting are dropped whether the fake clock is switched on or off, since their due
// ticks belong to the clock that ends here.
void PaneClock_SetFake(bool on, uint32_t start)
{
    g_fake = on;
    g_now = start;
    g_fake_timers.clear();
}

bool PaneClock_IsFake() { return g_fake; }

// Runs the fake clock forward and fires what falls due on the way, each timer at its own tick.
// From 1000 with timers due at 1030 and 1010, Advance(50) fires the second at 1010, the first at
// 1030, and ends at 1050. A timer set again by its handler fires again in the same call if it is
// due by the end.
void PaneClock_Advance(uint32_t ms)
{
    uint32_t end = g_now + ms;
    for (;;) {
        auto next = g_fake_timers.end();
        // Picks the earliest due timer. The strict comparison keeps the first one found, so timers
        // due at the same tick fire in the order they were set.
        for (auto it = g_fake_timers.begin(); it != g_fake_timers.end(); ++it)
            if ((int32_t)(it->due - end) <= 0 && (next == g_fake_timers.end() || (int32_t)(it->due - next->due) < 0))
                next = it;
        if (next == g_fake_timers.end())
            break;
        // Copied and taken out of the list before it fires: the handler may set or kill timers,
        // which changes the vector and would leave the iterator dangling. It also makes each fake
        // timer fire once per setting.
        FakeTimer fired = *next;
        g_fake_timers.erase(next);
        // A timer that is overdue, because PaneClock_Pass moved the clock beyond it, fires at the
        // present tick; time does not run back to its due tick.
        if ((int32_t)(fired.due - g_now) > 0)
            g_now = fired.due;
        fired.pane->OnTimer(fired.id);
        if ((int32_t)(g_now - end) > 0)
            end = g_now;   // time spent inside the timers counts
    }
    g_now = end;
}

// Moves the time without firing anything, as if the running code had taken that long. Timers that
// fall due meanwhile wait for the next PaneClock_Advance.
void PaneClock_Pass(uint32_t ms) { g_now += ms; }

// Pane timers on the fake clock.
void PaneFakeTimer_Set(CPane *pane, int id, uint32_t ms)
{
    // A pane has at most one fake timer per id: setting it again replaces the old due tick and
    // puts it last among timers due at the same tick.
    std::erase_if(g_fake_timers, [&](const FakeTimer &t) { return t.pane == pane && t.id == id; });
    g_fake_timers.push_back({pane, id, g_now + ms});
}

void PaneFakeTimer_Kill(CPane *pane, int id)
{
    std::erase_if(g_fake_timers, [&](const FakeTimer &t) { return t.pane == pane && t.id == id; });
}

void PaneFakeTimer_KillAll(CPane *pane)
{
    std::erase_if(g_fake_timers, [&](const FakeTimer &t) { return t.pane == pane; });
}

// ---- The engine window's adapter

bool PaneEngine::HitTest(QPoint, HitRecord *hit)
{
    // The record is cleared even though nothing is hit, so a caller that reads it after a false
    // result finds zeros.
    std::memset(hit, 0, sizeof *hit);
    return false;
}

namespace {

// Frames nested deeper than this are not entered looking for a point.
constexpr int kFrameDepthLimit = 64;

// The adapter between one browser window and the scroller. The top frame is read from the window
// at each call and not kept, since it may change; without one, sizes and scroll positions read as
// 0 and the calls that need a frame do nothing.
class WindowEngine : public PaneEngine {
public:
    WindowEngine(EngineContext *ctx, BrowserWindow *window) : ctx_(ctx), window_(window) {}
    DocumentFrame *Frame() { return window_->top_frame; }
    void ContentSize(int32_t *w, int32_t *h) override
    {
        DocumentFrame *f = Frame();
        *w = f ? f->viewport.content_width : 0;
        *h = f ? f->viewport.content_height : 0;
    }
    void EngineScroll(int32_t *x, int32_t *y) override
    {
        DocumentFrame *f = Frame();
        *x = f ? f->viewport.scroll_x : 0;
        *y = f ? f->viewport.scroll_y : 0;
    }
    void ScrollFrameBy(int32_t dx, int32_t dy, int repaint) override
    {
        if (DocumentFrame *f = Frame())
            (void)Viewport_ScrollBy(&f->viewport, dx, dy, repaint);
    }
    void Paint(void *gc, const int32_t *rect) override
    {
        if (DocumentFrame *f = Frame())
            Engine_PaintFrame(f, gc, rect);
    }
    void SurfaceBound() override
    {
        if (DocumentFrame *f = Frame())
            Frame_SyncViewSize(f);
    }
    void Wake() override { Engine_Wake(ctx_, nullptr); }
    void Redisplay() override { (void)Engine_Redisplay(ctx_, window_, 0); }
    void ResetViewMode() override { Engine_SetViewMode(ctx_, window_, -1); }
    bool NavigateFocus(int32_t direction, QRect *focus) override
    {
        *focus = QRect();
        // A tab-order record: the item in order takes the focus wherever it
        // lies, and the engine scrolls its frame to it.
        intptr_t record[NAV_RECORD_WORDS] = {};
        record[NAV_ENGINE] = (intptr_t)ctx_;
        record[NAV_MODE] = NAV_MODE_TAB;
        // A true result means that the focus moved, not that there is a rectangle: for an item
        // outside the top frame FocusRect leaves it empty. Callers test both before they scroll to
        // it.
        if (!Focus_Navigate(ctx_, window_, record, direction, 0))
            return false;
        (void)FocusRect(focus);
        return true;
    }
    bool FocusRect(QRect *focus) override
    {
        *focus = QRect();
        // The item's place in the canvas, when it lies in the top frame.
        DocumentFrame *f = Frame();
        // The rectangle is wanted in the terms of the top frame's view, and an item in a child
        // frame has its place in that child's terms, so it is refused here.
        if (!f || window_->focus_frame != f)
            return false;
        FocusInfo info;
        (void)BrowserWindow_GetFocusInfo(window_, &info, 0, 0, 0);
        if (info.element && info.element_rect.width > 0 && info.element_rect.height > 0) {
            // From document to canvas position by taking off the engine's scroll, in 64 bits.
            // Position and size are each held to half the int range, so that adding them for the
            // right or bottom edge cannot overflow.
            const ViewRect &r = info.element_rect;
            *focus = QRect((int)std::clamp<int64_t>((int64_t)r.x - f->viewport.scroll_x, INT32_MIN / 2, INT32_MAX / 2),
                           (int)std::clamp<int64_t>((int64_t)r.y - f->viewport.scroll_y, INT32_MIN / 2, INT32_MAX / 2),
                           std::min(r.width, INT32_MAX / 2), std::min(r.height, INT32_MAX / 2));
        }
        return !focus->isEmpty();
    }
    void RunQueuedInput() override
    {
        // The handlers that run may add or remove frames: each round looks
        // for the first frame with input waiting from the top again.
        for (int round = 0; round < FRAME_ENGINE_LIMIT; round++) {
            // The loop ends when no frame has input waiting or when running a queue reports zero;
            // the round limit bounds handlers that keep queueing more.
            DocumentFrame *f = FirstWithInputWaiting();
            if (!f || !PageEvent_RunQueuedInput(&f->page_view))
                return;
        }
    }
    bool HasFocusedItem() override
    {
        if (!window_)
            return false;
        FocusInfo info;
        (void)BrowserWindow_GetFocusInfo(window_, &info, 0, 0, 0);
        return info.element != nullptr;
    }
    void CompactHeap() override { PaneScroller_CompactHeap(); }
    bool LayoutSettled() override
    {
        // A size change empties the content until the layout has run again.
        DocumentFrame *f = Frame();
        return f && (f->viewport.layout.flags & LAYOUT_DONE) && f->viewport.content_height > 0;
    }
    Bars AllowedBars() override
    {
        DocumentFrame *f = Frame();
        // Without a frame the mode counts as automatic, so the bars depend on the content size
        // alone.
        switch (f ? Viewport_ScrollMode(&f->viewport) : SCROLL_AUTO) {
        case SCROLL_ALWAYS: return BARS_ALWAYS;
        case SCROLL_NEVER_BARS:
        case SCROLL_NONE: return BARS_NEVER;
        default: return BARS_AS_NEEDED;
        }
    }
    PageInputTarget Target() override { return PageInputTarget{ctx_, window_, Frame(), nullptr}; }
    bool HitTest(QPoint canvas, HitRecord *hit) override
    {
        std::memset(hit, 0, sizeof *hit);
        DocumentFrame *f = Frame();
        if (!f || (f->state_flags & FRAME_DORMANT))
            return false;
        // The canvas shows the top frame's view; the innermost frame under
        // the point takes it in its own view's terms.
        int32_t x = canvas.x(), y = canvas.y();
        // Each round goes one frame deeper and turns the point into that frame's terms. With a
        // child at (100, 50), the canvas point (120, 80) becomes (20, 30) in the child. The walk
        // ends at the innermost frame under the point or at the depth limit.
        for (int depth = 0; depth < kFrameDepthLimit; depth++) {
            DocumentFrame *inner = nullptr;
            for (DocumentFrame *c = f->first_child; c && !inner; c = c->next_sibling) {
                ViewRect r;
                // Dormant children and those without a rectangle are passed over. The right and
                // bottom edges are summed in 64 bits, as a large frame size added to its position
                // could overflow 32.
                if (!(c->state_flags & FRAME_DORMANT) && Frame_GetRectInParent(c, &r) && x >= r.x && y >= r.y &&
                    (int64_t)x < (int64_t)r.x + r.width && (int64_t)y < (int64_t)r.y + r.height) {
                    // The first sibling that holds the point wins. The loop must stop here,
                    // because x and y are now in this child's terms and would be wrong for the
                    // next sibling.
                    inner = c;
                    x -= r.x;
                    y -= r.y;
                }
            }
            if (!inner)
                break;
            f = inner;
        }
        // A frame with no layout tree has nothing to search; the record stays zeroed from the
        // start of the call.
        if (!f->viewport.layout.tree)
            return false;
        HitTest_Point(&f->viewport.layout, IMAGE_LIST_FOCUS_ITEM, nullptr, x, y, hit);
        return true;
    }
    int BindScroller(CPaneScroller *scroller) override { return CanvasScroller_Bind(window_, scroller); }

private:
    // The first frame of the window, children before siblings, whose page
    // has input waiting.
    DocumentFrame *FirstWithInputWaiting()
    {
        DocumentFrame *top = window_->top_frame;
        DocumentFrame *f = top;
        for (int seen = 0; f && seen < FRAME_ENGINE_LIMIT; seen++) {
            if (PageEvent_InputWaiting(&f->page_view))
                return f;
            if (f->first_child) {
                f = f->first_child;
                continue;
            }
            // Climbs until a frame has a next sibling, so the walk needs no stack. Reaching the
            // top frame ends it, and the top frame's own siblings are not visited.
            while (f != top && !f->next_sibling)
                f = f->parent;
            f = f != top ? f->next_sibling : nullptr;
        }
        return nullptr;
    }

    EngineContext *ctx_;
    BrowserWindow *window_;
};

}  // namespace

// The adapter is made with new, and CPaneScroller::Detach merely forgets its pointer, so freeing
// it is left to whoever asked for it. Null is returned when the context or the window is missing,
// and Attach takes a null as a refusal.
PaneEngine *PaneEngine_ForWindow(EngineContext *ctx, BrowserWindow *window)
{
    if (!ctx || !window)
        return nullptr;
    return new WindowEngine(ctx, window);
}

namespace {

// A plain function for the engine's service table. The second pointer must be a CPaneScroller, as
// WindowEngine::BindScroller hands over, because the cast checks nothing.
void animate_scroll(void *, void *scroller, int32_t x, int32_t y)
{
    static_cast<CPaneScroller *>(scroller)->AnimateScrollTo(x, y);
}

void scroll_extent(void *, void *scroller, int32_t *width, int32_t *height)
{
    static_cast<CPaneScroller *>(scroller)->ScrollExtent(width, height);
}

}  // namespace

void PaneScroller_InstallServices() { HostScrollerServices = HostScroller{nullptr, animate_scroll, scroll_extent}; }

// ---- Engine timer gate

namespace {
// The tick until which engine timer callbacks are put off. A gesture closes the gate so that
// layout and scripts do not break up its movement.
uint32_t g_gate_deadline;   // 0: open
// The first timer id that was put off while the gate was closed, with the frame that owns it; 0
// when none waits. EngineGate_Open uses the pair to bring that timer forward.
int g_gate_held;
CHostFrame *g_gate_frame;
// 1 once the heap was compacted after a quick timer callback; a slow one
// clears it, so each quiet spell compacts once.
int g_quick_runs;
// A timer callback shorter than this leaves the program quiet enough to compact.
constexpr uint32_t kQuickCallbackMs = 50;
}  // namespace

// The hold is lifted for these two calls and set to 1 afterwards whatever it was before, so code
// that runs between calls finds compaction held.
void PaneScroller_CompactHeap()
{
    HeapCompactionHold = 0;
    Heap_Compact();
    Heap_Trim();
    HeapCompactionHold = 1;
}

// The new deadline replaces the old one, even an earlier one: a press closes the gate for 500 ms
// and the fling that grows out of it for 5000.
void EngineGate_Close(uint32_t ms) { g_gate_deadline = PaneTick() + ms; }

// Besides clearing the deadline, sets the held timer again with no delay, so the engine goes on at
// once and does not sit out the rest of the wait it was given in EngineGate_Fire.
void EngineGate_Open()
{
    g_gate_deadline = 0;
    if (g_gate_held && g_gate_frame) {
        g_gate_frame->KillWindowTimer(g_gate_held);
        (void)g_gate_frame->SetWindowTimer(g_gate_held, 0);
    }
    g_gate_held = 0;
}

int EngineGate_Held() { return g_gate_held; }

// Takes an engine timer that ran out and either puts it off or dispatches it. With the deadline at
// 1500 and the tick at 1200, the same timer is set again for 300 ms and nothing is dispatched.
void EngineGate_Fire(CHostFrame *frame, int id)
{
    if (g_gate_deadline) {
        int32_t left = (int32_t)(g_gate_deadline - PaneTick());
        // A wait outside 1 to 10000 ms counts as no gate at all. A deadline that has passed, or
        // one that makes no sense against the present clock, is cleared below and cannot hold the
        // engine up.
        if (left > 0 && left < 10001) {
            if (!g_gate_held) {
                g_gate_held = id;
                g_gate_frame = frame;
            }
            (void)frame->SetWindowTimer(id, (uint32_t)left);
            return;
        }
        g_gate_deadline = 0;
    }
    if (g_gate_held == id)
        g_gate_held = 0;
    // The callback's own run time decides about the heap: one under 50 ms compacts it unless a
    // quick one already did, and a slow one allows the next quick one to compact again.
    uint32_t start = PaneTick();
    HostTimers_Dispatch(id);
    if (PaneTick() - start >= kQuickCallbackMs) {
        g_quick_runs = 0;
    } else if (!g_quick_runs) {
        PaneScroller_CompactHeap();
        g_quick_runs = 1;
    }
}

// ---- Motion records

int32_t MotionStiffness(int32_t parameter)
{
    // The spring force in 256ths of the position per step. It falls with the square of the
    // parameter: 6 gives 100962304 / 360000 = 280, a pull slightly stronger than the distance
    // itself, while 16 gives 39, a much softer one. The parameter must not be 0.
    return (int32_t)(100962304 / ((int64_t)parameter * parameter * 10000));
}

// Sets up one axis. Distances and speeds are kept in quarter pixels, hence the factors of 4, and
// friction in 256ths, so 192 keeps three quarters of the speed per step. Phase 1 is rest, 2 is the
// pull of the spring and 3 is coasting. A divisor below 1 becomes 1, as Motion_Step divides by it.
void Motion_Init(MotionRecord *m, int32_t parameter, int32_t friction_256, int32_t threshold, int32_t divisor,
                 int32_t stop_speed, int32_t velocity)
{
    *m = MotionRecord{};
    m->stiffness = MotionStiffness(parameter);
    m->friction = friction_256;
    m->threshold = threshold * 4;
    m->divisor = divisor > 0 ? divisor : 1;
    m->stop_speed = stop_speed * 4;
    m->velocity = velocity * 4;
    m->phase = velocity ? 3 : 1;
}

static int32_t clamp32(int64_t v, int64_t lo, int64_t hi) { return (int32_t)std::clamp(v, lo, hi); }

// One step of the pull towards position 0. At position 40, from rest with f = 43, v is -43 and the
// position would become -3. That passes rest, so the output is cut back to -40 and the position
// set to 0: the content travels exactly the 40 quarter pixels it was behind.
static void spring(MotionRecord *m, int32_t f)
{
    int32_t v = clamp32((int64_t)m->velocity - f, -32768, 32768);
    m->velocity = v;
    m->output += v;
    int64_t np = (int64_t)m->position + v;
    // The step is an ordinary one while the content has not yet reached rest or is still moving
    // away from it. What remains is a step that lands on rest or crosses it; v is not 0 there, so
    // the division below holds.
    bool differ = (np > 0 && v < 0) || (np < 0 && v > 0);
    bool same = (m->position > 0 && v > 0) || (m->position < 0 && v < 0);
    if (v == 0 || differ || same) {
        m->position = clamp32(np, INT32_MIN / 2, INT32_MAX / 2);
        if (v == 0 && m->position == 0)
            m->phase = 1;   // at rest
        return;
    }
    // Overshoot: the content stops at rest and coasts on when fast enough.
    m->velocity = clamp32(v - (np * -(int64_t)f) / v, -32768, 32768);
    m->output -= (int32_t)np;
    m->position = 0;
    if (std::abs(m->velocity) > m->stop_speed && !m->stop_at_rest) {
        m->phase = 3;
    } else {
        m->phase = 1;
        m->velocity = 0;
    }
}

// Takes in the pending movement, then pulls, coasts or rests. The caller uses output >> 2 as whole
// pixels, and the mask keeps the quarters left over: 13 gives 3 pixels and leaves 1, and -5 gives
// -2 and leaves 3. Slow movement therefore adds up without loss.
void Motion_Step(MotionRecord *m)
{
    m->output &= 3;
    int64_t p = m->pending;
    int64_t limit = m->threshold;
    // Movement beyond the threshold is made larger, so a quick pen carries the page further. With
    // a limit of 140 and a divisor of 180, a pending 540 is 400 over; 400 / 180 is 2, so 800 is
    // added and 1340 results. The whole-number division leaves an excess smaller than the divisor
    // as it is.
    if (p > limit || p < -limit) {
        int64_t a = (p < 0 ? -p : p) - limit;
        int64_t grow = (a / m->divisor) * a;
        p = p < 0 ? p - grow : p + grow;
    }
    m->position = clamp32((int64_t)m->position + p, INT32_MIN / 2, INT32_MAX / 2);
    m->pending = 0;
    int32_t f = (int32_t)((int64_t)m->stiffness * m->position / 256);
    // The pull is too weak to matter, so what speed is left coasts and loses a share to friction
    // at each step. At 4 or less, one pixel per step, the motion ends and the leftover quarters
    // are dropped.
    if (std::abs(f) < 2) {
        if (m->velocity != 0 && m->phase != 3)
            m->phase = 3;
        if (m->phase == 3) {
            if (std::abs(m->velocity) > 4) {
                m->velocity = (int32_t)((int64_t)m->velocity * m->friction / 256);
                m->output += m->velocity;
            } else {
                m->velocity = 0;
                m->output = 0;
                m->phase = 1;
            }
        } else if (m->phase == 2) {
            spring(m, f);
        }
        return;
    }
    // Fresh input while coasting: friction still takes its share of the old speed before the
    // spring adds to it.
    if (m->phase == 3)
        m->velocity = (int32_t)((int64_t)m->velocity * m->friction / 256);
    m->phase = 2;
    spring(m, f);
}

// A record that was never set up has phase 0 and counts as idle too.
static bool idle(const MotionRecord &m) { return m.phase <= 1 && m.pending == 0; }

// ---- The scroller

// The program's pointer when it serves this pane.
static CVirtualPointer *pointer_of(CPane *pane)
{
    CVirtualPointer *p = VirtualPointer_Get();
    return p && p->parentWidget() == pane ? p : nullptr;
}

CPaneScroller::CPaneScroller(CPane *pane) : pane_(pane) {}

CPaneScroller::~CPaneScroller() { Detach(); }

SurfaceTarget &CPaneScroller::Surf() { return pane_->Target()->target; }

// The target covers the whole surface (or nothing), clipped to it.
void CPaneScroller::BindTarget(bool whole)
{
    SurfaceTarget &t = Surf();
    CPageSurface *s = PageSurface();
    t.surface = s;
    t.offset_x = t.offset_y = 0;
    int w = whole && s->Bits() ? s->Width() : 0, h = whole && s->Bits() ? s->Height() : 0;
    t.bounds_x = t.bounds_y = 0;
    t.bounds_width = w, t.bounds_height = h;
    t.clip_x = t.clip_y = 0;
    t.clip_width = w, t.clip_height = h;
    ClipBlitRects(&t);
}

// Empty bounds are the mark of an unbound target. SetViewRect reads it to bind the surface when
// the pane becomes active and to let go of it when the pane stops being so.
bool CPaneScroller::TargetEmpty() { return Surf().bounds_width <= 0 || Surf().bounds_height <= 0; }

int CPaneScroller::TakeId() { return pane_->TakeTimerId(); }

// Zeroing the field makes a second call do nothing. It also lets the field double as a state: a
// non-zero kinetic_timer_ means that kinetic scrolling is under way.
void CPaneScroller::GiveId(int *id)
{
    if (*id)
        pane_->GiveTimerId(*id);
    *id = 0;
}

// Binds the scroller to an engine, after letting go of the one before, even when the new one is
// null. The pane is left inactive; SetActive(true) then sizes the surface and starts the painting.
bool CPaneScroller::Attach(PaneEngine *engine)
{
    Detach();
    if (!engine)
        return false;
    paint_timer_ = TakeId();
    tap_timer_ = TakeId();
    // Painting and taps both depend on their timers, so if either id is refused both are given
    // back and the scroller stays detached.
    if (!paint_timer_ || !tap_timer_) {
        GiveId(&paint_timer_);
        GiveId(&tap_timer_);
        return false;
    }
    engine_ = engine;
    // Without the binding the engine scrolls its top frame itself, without
    // the canvas's animation.
    if (int bound = engine->BindScroller(this); bound != 1)
        qWarning("page canvas: the engine refused its scroller: %s", Status_Text(bound));
    BindTarget(true);
    dirty_.clear();
    flags_ |= 15;
    key_deadline_ = 0;
    pointer_flags_ = 0;
    suspend_word_ = 0;
    drag_hold_ = false;
    fling_x_ = fling_y_ = 0;
    mode_ = 0;
    next_kinetic_tick_ = -1;
    zoom_scale_ = 256;
    pen_state_ = PEN_IDLE;
    return true;
}

// The order matters. DropFrame runs while engine_ is still set, because SetActive does nothing
// without it, and the engine forgets this scroller before the pointer to the engine goes. A second
// EndFieldEdit covers the case with no engine, where DropFrame is skipped.
void CPaneScroller::Detach()
{
    if (engine_)
        DropFrame();
    EndFieldEdit(0);
    GiveId(&pointer_timer_);
    if (CVirtualPointer *p = pointer_of(pane_))
        p->HidePointer();
    GiveId(&kinetic_timer_);
    GiveId(&zoom_timer_);
    GiveId(&map_timer_);
    GiveId(&paint_timer_);
    GiveId(&tap_timer_);
    if (engine_)
        (void)engine_->BindScroller(nullptr);
    engine_ = nullptr;
    active_ = false;
    BindTarget(false);
    dirty_.clear();
}

PageInputTarget CPaneScroller::Target() const
{
    PageInputTarget t = engine_ ? engine_->Target() : PageInputTarget{};
    t.hooks = const_cast<CPaneScroller *>(this);
    return t;
}

// Switches the pane's hold on the shared surface. The zoom-out view is left first, without
// animation, which the point (-1, -1) asks for. The new active_ must be in place before
// SetViewRect and PointerShown, since both act on it.
void CPaneScroller::SetActive(bool active)
{
    if (active == active_ || !engine_)
        return;
    if (ZoomedOut())
        LeaveZoomOut(QPoint(-1, -1));
    active_ = active;
    SetViewRect(view_);
    if (active)
        engine_->ResetViewMode();
    else
        dirty_.clear();
    PointerShown(active);
}

void CPaneScroller::SetSuspendWord(uintptr_t value)
{
    suspend_word_ = value;
    if (value) {
        pointer_flags_ |= POINTER_HIDDEN;
        PointerShown(false);
    } else if (!ZoomedOut()) {
        // The zoom-out view keeps the pointer hidden until it is left.
        pointer_flags_ &= ~POINTER_HIDDEN;
        PointerShown(true);
    }
}

void CPaneScroller::DropFrame()
{
    EndFieldEdit(0);
    SetSuspendWord(0);
    SetActive(false);
}

// Fits the shared surface to the view and then brings the scroll position, the engine and the
// window into line with it. SetActive calls it with an unchanged rectangle to take or release the
// surface, so the same rectangle is no reason to return early.
void CPaneScroller::SetViewRect(const QRect &rect)
{
    if (!engine_)
        return;
    bool width_changed = false;
    if (rect != view_) {
        width_changed = active_ && rect.width() != view_.width();
        view_ = rect;
    }
    CPageSurface *s = PageSurface();
    bool repaint = false;
    if (active_) {
        // The surface is at least as large as the view on each axis. A canvas of 1024 by 768 in a
        // view of 1280 by 600 gives 1280 by 768. At least one pixel is asked for even when the
        // view is empty.
        int want_w = std::max(canvas_w_, view_.width()), want_h = std::max(canvas_h_, view_.height());
        want_w = std::max(want_w, 1), want_h = std::max(want_h, 1);
        if (s->Width() != want_w || s->Height() != want_h || TargetEmpty()) {
            if (s->Width() != want_w || s->Height() != want_h) {
                // The old bitmap goes before the new one is made, so that the two need not fit in
                // memory together. If the full width cannot be had, the view's width is tried.
                s->Release();
                if (!s->Create(nullptr, want_w, want_h))
                    (void)s->Create(nullptr, std::max(view_.width(), 1), want_h);
            }
            // All bytes 0xFF make white pixels, so the page starts out blank until the engine has
            // painted it.
            if (s->Bits())
                std::memset(s->Bits(), 0xFF, s->ImageSize());
            if (s->Dc()) {
                BindTarget(true);
                repaint = true;
            }
        }
    }
    int sw = s->Width(), sh = s->Height();
    int max_x = std::max(0, sw - view_.width()), max_y = std::max(0, sh - view_.height());
    if (2 * scroll_x_ == sw - view_.width())
        scroll_x_ = (sw - view_.width()) / 2;
    // A smaller surface or a larger view can leave the old position out of range. A surface 1024
    // wide in a view of 800 allows 0 to 224.
    scroll_x_ = std::clamp(scroll_x_, 0, max_x);
    scroll_y_ = std::clamp(scroll_y_, 0, max_y);
    SyncOrigin();
    // The engine hears of the new surface after the scroll position and the origin are settled,
    // and then the whole surface is queued for painting.
    if (repaint) {
        engine_->SurfaceBound();
        Invalidate(QRect(0, 0, s->Width(), s->Height()));
        engine_->Wake();
    }
    // The pane gives up the surface. It is wiped white first, because the next pane draws into the
    // same bitmap, and the fill needs the bounds that BindTarget(false) then empties.
    if (!active_ && !TargetEmpty()) {
        if (s->Dc())
            s->Dc()->fillRect(QRect(Surf().bounds_x, Surf().bounds_y, Surf().bounds_width, Surf().bounds_height),
                              Qt::white);
        BindTarget(false);
        engine_->Wake();
    }
    // A new width means that the lines break differently, so the engine is asked to display the
    // page again. A change of height alone does not ask for that.
    if (width_changed)
        engine_->Redisplay();
    if (active_) {
        if (ZoomedOut())
            ZoomGeometry(256);
        UpdateView(false);
    }
    // EnterZoomOut refuses to run without this flag, since a canvas that fits the view has nothing
    // more to show.
    if (sw > view_.width() || sh > view_.height())
        flags_ |= SCROLL_CANVAS_LARGER;
    else
        flags_ &= ~SCROLL_CANVAS_LARGER;
}

// Painting reads the origin from the surface and not from the scroller, so code that moves
// scroll_x_ or scroll_y_ calls this, directly or through UpdateView.
void CPaneScroller::SyncOrigin()
{
    CPageSurface *s = PageSurface();
    s->origin_x = scroll_x_ + Surf().offset_x;
    s->origin_y = scroll_y_ + Surf().offset_y;
}

void CPaneScroller::RefreshMapFields()
{
    if (!engine_)
        return;
    CPageSurface *s = PageSurface();
    int32_t w, h, x, y;
    engine_->ContentSize(&w, &h);
    engine_->EngineScroll(&x, &y);
    // The document counts as no smaller than the surface, so the proportions drawn in the page map
    // stay sensible for a short or empty page.
    s->doc_width = std::max(w, s->Width());
    s->doc_height = std::max(h, s->Height());
    s->engine_x = x;
    s->engine_y = y;
}

void CPaneScroller::UpdateView(bool now)
{
    RefreshMapFields();
    SyncOrigin();
    // repaint() draws before it returns, which the end of the zoom-out view needs; update() lets
    // Qt join several requests into one paint.
    if (now)
        pane_->repaint(view_);
    else
        pane_->update(view_);
    pane_->RequestScrollBars();
}

// ---- Dirty rectangles

// The queue holds each damaged part once: a rectangle inside a queued one
// adds nothing, one that covers queued ones takes their place, and a queue
// grown past kDirtyLimit becomes the one rectangle around it all, so that
// what is painted stays bounded by the surface however much was damaged.
void CPaneScroller::Invalidate(const QRect &rect)
{
    const QRect surface(0, 0, PageSurface()->Width(), PageSurface()->Height());
    if (!engine_ || !rect.intersects(surface))
        return;
    bool was_empty = dirty_.empty();
    // An early return leaves the queue and the timer as they are: the rectangle that covers this
    // one is still waiting to be painted.
    for (const QRect &queued : dirty_)
        if (queued.contains(rect))
            return;
    std::erase_if(dirty_, [&](const QRect &queued) { return rect.contains(queued); });
    dirty_.push_back(rect);
    if (dirty_.size() > kDirtyLimit) {
        QRect all;
        for (const QRect &queued : dirty_)
            all |= queued;
        dirty_.assign(1, all.intersected(surface));
    }
    // The timer is started as the queue goes from empty to filled and is not pushed back by later
    // damage, so a steady stream of it cannot delay painting for ever. TimerStep sets the timer
    // again while rectangles remain.
    if (was_empty && paint_timer_)
        pane_->SetPaneTimer(paint_timer_, 30);
}

void CPaneScroller::MarkDrawn(const QRect &rect)
{
    // Turns a canvas rectangle into window terms to see whether it shows at all; the update itself
    // covers the whole view. Zoomed out, the scale is in 256ths with rounding: at 128 a width of
    // 200 becomes 100, and 2 pixels are added on each side to allow for smoothing and rounding.
    QRect r;
    if (ZoomedOut()) {
        QRect z = PageSurface()->zoom_rect;
        auto scale = [&](int v) { return (int)(((int64_t)zoom_scale_ * v + 128) >> 8); };
        r = QRect(z.left() + view_.left() + scale(rect.x()) - 2, z.top() + view_.top() + scale(rect.y()) - 2,
                  scale(rect.width()) + 4, scale(rect.height()) + 4);
    } else {
        r = rect.translated(view_.left() - scroll_x_, view_.top() - scroll_y_);
    }
    if (r.intersects(view_))
        pane_->update(view_);
}

// Paints queued rectangles one at a time until the queue is empty or the budget is spent. The time
// is checked between rectangles and not within one, so a single large rectangle may run over.
void CPaneScroller::PaintPending(uint32_t budget_ms)
{
    if (!engine_)
        return;
    CPageSurface *s = PageSurface();
    uint32_t start = PaneTick();
    QRect extent(0, 0, s->Width(), s->Height());
    SurfaceTarget &t = Surf();
    bool painted = false;
    while (!dirty_.empty() && PaneTick() - start <= budget_ms) {
        // Taken off the queue before the engine paints, so that damage reported during the
        // painting is queued as new and not lost with this entry.
        QRect r = dirty_.front().intersected(extent);
        dirty_.erase(dirty_.begin());
        if (r.isEmpty())
            continue;
        // The clip keeps the engine's drawing inside the damaged part. It is opened to the full
        // bounds again after the loop, or later drawing would be cut to the last rectangle.
        t.clip_x = r.x(), t.clip_y = r.y(), t.clip_width = r.width(), t.clip_height = r.height();
        ClipBlitRects(&t);
        // QRect's right() and bottom() are the last pixels inside, while the engine takes edges
        // just outside: x 10 with width 20 has right() 29 and passes 30.
        int32_t rect[4] = {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
        engine_->Paint(pane_->Target(), rect);
        MarkDrawn(r);
        painted = true;
    }
    t.clip_x = t.clip_y = 0;
    t.clip_width = t.bounds_width, t.clip_height = t.bounds_height;
    ClipBlitRects(&t);
    // A finished layout paints: the bars may follow it now.
    if (painted)
        pane_->RequestScrollBars();
}

// ---- Drag hold and the page map

void CPaneScroller::SetDragHold(bool on)
{
    if (on == drag_hold_)
        return;
    // Set before PointerShown, which reads it. During a hold the paint timer does nothing and
    // ScrollBy shifts the existing pixels, so that the content keeps up with the pen.
    drag_hold_ = on;
    if (on) {
        RefreshMapFields();
        PointerShown(false);
        EndFieldEdit(0);
    } else {
        // A paint timer that ran out during the hold painted nothing and was not set again, so the
        // damage queued meanwhile depends on this start.
        if (paint_timer_)
            pane_->SetPaneTimer(paint_timer_, 30);
        PointerShown(true);
    }
}

void CPaneScroller::ShowPageMap(bool on, uint32_t hide_after_ms)
{
    CPageSurface *s = PageSurface();
    // Showing the map also cancels a hide that is still waiting; otherwise the timer of an earlier
    // gesture would take the map away in the middle of this one.
    if (on) {
        GiveId(&map_timer_);
        s->page_map_shown = true;
        return;
    }
    if (hide_after_ms == 0) {
        GiveId(&map_timer_);
        s->page_map_shown = false;
        pane_->update();
        return;
    }
    if (!map_timer_)
        map_timer_ = TakeId();
    if (map_timer_)
        pane_->SetPaneTimer(map_timer_, hide_after_ms);
}

// ---- Pen gestures

void CPaneScroller::Deliver(int32_t kind, QPoint page, uint32_t modifiers)
{
    PaneInput_Pen(Target(), kind, page.x(), page.y(), modifiers);
}

void CPaneScroller::DeliverPendingTap()
{
    if (pen_state_ != PEN_TAP_PENDING)
        return;
    // The state changes before anything is delivered, so if the page's handlers lead back here the
    // same tap is not sent twice.
    pen_state_ = PEN_IDLE;
    if (tap_timer_)
        pane_->KillPaneTimer(tap_timer_);
    if (ZoomedOut()) {
        LeaveZoomOut(down_);
    } else if (!drag_hold_) {
        // The page has seen nothing of this press yet, so it gets the whole sequence now, at the
        // place where the pen went down. During a drag hold the tap is dropped.
        QPoint page = PagePoint(down_);
        Deliver(PAGE_PEN_DOWN, page);
        Deliver(PAGE_PEN_UP, page);
        Deliver(PAGE_TAP, page);
    }
}

// How far the pen may stray before a press becomes a drag, rounded to the nearest pixel: 12 at 96
// dpi and 24 at 192.
static int threshold(int dpi) { return (dpi + 4) * 12 / 96; }

// A press is not passed on at once, since it may become a tap, a double tap, a page drag or a drag
// inside the page. PenMove, PenUp and the tap timer decide which, and until then the state is
// PEN_DOWN.
void CPaneScroller::PenDown(QPoint p)
{
    if (!engine_)
        return;
    EndFieldEdit(0);
    bool stopped = false;
    if (kinetic_timer_) {
        StopKinetic();
        stopped = true;
    }
    uint32_t now = PaneTick();
    if (pen_state_ == PEN_TAP_PENDING) {
        int d = std::abs(p.x() - down_.x()) + std::abs(p.y() - down_.y());
        // A second press close to the first, within 20 pixels of summed distance at 96 dpi and
        // under 300 ms after the first press, switches the zoom-out view. The tap held back is
        // then discarded and the page never sees it.
        if (d < (dpi_x_ * 20 + 48) / 96 && now - down_tick_ < 300) {
            if (ZoomedOut())
                LeaveZoomOut(p);
            else if (flags_ & SCROLL_CANVAS_LARGER)
                EnterZoomOut();
            pen_state_ = PEN_IDLE;
            return;
        }
        // Not a double tap: the tap held back is the page's before this
        // press (a click right before a click elsewhere is not lost).
        DeliverPendingTap();
    }
    pen_state_ = PEN_DOWN;
    if (tap_timer_)
        pane_->KillPaneTimer(tap_timer_);
    EngineGate_Close(500);
    // A press that stops a moving page must not also click on it. With a down tick of 0 the press
    // looks far older than the 400 ms PenUp allows for a tap, as real ticks start at 1000.
    down_tick_ = stopped ? 0 : now;
    down_ = p;
    cur_ = p;
    if (tap_timer_)
        pane_->SetPaneTimer(tap_timer_, 250);
    prev_ = cur_;
}

void CPaneScroller::PenMove(QPoint p, bool captured, bool shift)
{
    if (!engine_)
        return;
    // In pointer mode the pointer follows the pen.
    if ((pointer_flags_ & POINTER_MODE) && !(pointer_flags_ & POINTER_HIDDEN))
        if (CVirtualPointer *pointer = pointer_of(pane_))
            (void)pointer->MoveTo(pane_->mapToGlobal(p));
    // Without capture no button is held here. An idle pen merely hovers and the page gets the
    // move; a gesture that lost its capture is finished as a release whose position is not used
    // for the drag.
    if (!captured) {
        if (pen_state_ == PEN_IDLE) {
            if (!ZoomedOut())
                Deliver(PAGE_PEN_MOVE, PagePoint(p), 0);
        } else if (pen_state_ != PEN_TAP_PENDING) {
            PenUp(p, false);
        }
        return;
    }
    int t = threshold(dpi_x_);
    if (pen_state_ == PEN_DOWN) {
        if (std::abs(p.x() - down_.x()) < t && std::abs(p.y() - down_.y()) < t)
            return;
        if (ZoomedOut()) {
            zoom_tick_ = PaneTick();
            zoom_ticks_ = 0;
            ShowPageMap(true, 0);
            SetDragHold(true);
            pen_state_ = PEN_PAGE_DRAG;
            if (zoom_timer_)
                pane_->SetPaneTimer(zoom_timer_, 100);
        } else if ((flags_ & SCROLL_DRAG_ALLOWED) && !shift) {
            // StartFling steps the motion at once and reads cur_, so the position has to be stored
            // first.
            cur_ = p;
            StartFling(p);
            return;
        } else {
            // The page itself gets this drag. PenDown kept the press back, so it is delivered
            // first at its own place, and the moves follow.
            pen_state_ = PEN_ENGINE_DRAG;
            Deliver(PAGE_PEN_DOWN, PagePoint(down_));
        }
    }
    cur_ = p;
    if (pen_state_ == PEN_ENGINE_DRAG)
        Deliver(PAGE_PEN_MOVE, PagePoint(p), GetEngineModifierState());
}

void CPaneScroller::StartFling(QPoint p)
{
    if (kinetic_timer_)
        StopKinetic();
    kinetic_timer_ = TakeId();
    // With no timer id free the state stays PEN_DOWN, and the next move tries again.
    if (!kinetic_timer_)
        return;
    pen_state_ = PEN_PAGE_DRAG;
    int dpis[2] = {dpi_x_, dpi_y_};
    int moved[2] = {p.x() - down_.x(), p.y() - down_.y()};
    int32_t fling[2];
    // Sizes grow with the resolution. At 96 dpi the threshold is 35 pixels, the divisor 180 and
    // the stop speed 10. The throw is four times the distance moved, up to 120: 20 pixels give 80,
    // and 50 give 120.
    for (int a = 0; a < 2; a++) {
        int dpi = dpis[a];
        Motion_Init(&motion_[a], 6, 192, (dpi * 35 + 48) / 96, ((dpi * 180 + 48) / 96) * ((dpi + 48) / 96),
                    (dpi * 10 + 48) / 96, 0);
        int limit = (dpi * 60 + 48) / 96;
        fling[a] = std::clamp(2 * moved[a], -limit, limit) * 2;
    }
    fling_x_ = fling[0], fling_y_ = fling[1];
    // Starting from the press and not from the present place makes the first step cover the
    // distance used up in telling a drag from a tap, so the content sits under the pen.
    prev_ = down_;
    SetDragHold(true);
    ShowPageMap(true, 0);
    EngineGate_Close(5000);
    KineticTimer();
}

void CPaneScroller::PenUp(QPoint p, bool captured)
{
    if (!engine_)
        return;
    int t = threshold(dpi_x_);
    // Short and still enough for a tap, but it is held back in case a second press makes it a
    // double tap. The tap timer or the next press elsewhere delivers it.
    if (pen_state_ == PEN_DOWN && std::abs(p.x() - down_.x()) < t && std::abs(p.y() - down_.y()) < t &&
        PaneTick() - down_tick_ < 400) {
        pen_state_ = PEN_TAP_PENDING;
        return;
    }
    if (pen_state_ == PEN_ENGINE_DRAG && !ZoomedOut())
        Deliver(PAGE_PEN_UP, PagePoint(p));
    if (pen_state_ == PEN_PAGE_DRAG && kinetic_timer_) {
        if (captured)
            cur_ = p;
        // The throw joins the movement still pending, in quarter pixels. The state turns idle, but
        // the kinetic timer runs on until both axes are at rest and KineticTimer stops itself.
        motion_[0].pending += fling_x_ * 4;
        motion_[1].pending += fling_y_ * 4;
        fling_x_ = fling_y_ = 0;
        motion_[0].output = motion_[1].output = 0;
        pen_state_ = PEN_IDLE;
        (void)KineticStep(0, 0);
        return;
    }
    if (pen_state_ == PEN_PAGE_DRAG && ZoomedOut()) {
        pen_state_ = PEN_IDLE;
        LeaveZoomOut(p);
        return;
    }
    pen_state_ = PEN_IDLE;
    if (captured)
        cur_ = p;
}

void CPaneScroller::TimerStep(int id)
{
    // Timer fields that are not in use hold 0, so an id of 0 would match the first of them.
    if (id == 0)
        return;
    if (id == pointer_timer_) {
        PointerTimer();
    } else if (id == paint_timer_) {
        // Returns without setting the timer again; SetDragHold(false) restarts it.
        if (drag_hold_)
            return;
        PaintPending(100);
        if (dirty_.empty()) {
            PaneInput_Wheel(Target(), 0, 0, 0, 0, 0);
            engine_->CompactHeap();
        } else {
            pane_->SetPaneTimer(paint_timer_, 30);
        }
    } else if (id == tap_timer_) {
        // No second tap came: the tap held back is the page's. The release
        // already checked the press's length; a timer that fires late on a
        // busy program still delivers it.
        DeliverPendingTap();
    } else if (id == kinetic_timer_) {
        KineticTimer();
    } else if (id == zoom_timer_) {
        ZoomDragTimer();
    } else if (id == map_timer_) {
        GiveId(&map_timer_);
        PageSurface()->page_map_shown = false;
        pane_->update();
    }
}

// ---- Kinetic scrolling

void CPaneScroller::StopKinetic()
{
    // Undoes what StartFling and AnimateScroll set up: the engine's timers run again, the end of
    // the hold restarts painting, and the page map goes after 1.5 seconds.
    next_kinetic_tick_ = -1;
    GiveId(&kinetic_timer_);
    EngineGate_Open();
    SetDragHold(false);
    animating_ = false;
    ShowPageMap(false, 1500);
}

// One frame of a drag, a throw or an animation, aimed at one step every 80 ms. It sets its own
// timer again until the pen has let go and both axes are idle.
void CPaneScroller::KineticTimer()
{
    if (pen_state_ != PEN_PAGE_DRAG && idle(motion_[0]) && idle(motion_[1])) {
        StopKinetic();
        return;
    }
    uint32_t start = PaneTick();
    bool moved;
    // Movement since the last tick, as the content should follow the pen.
    int32_t mx = prev_.x() - cur_.x(), my = prev_.y() - cur_.y();
    prev_ = cur_;
    bool held = pen_state_ == PEN_PAGE_DRAG && pane_->HasCapture();
    // How far the held pen is outside the view on each axis; 0 inside it, or when the pen is not
    // held.
    int ox = held ? (cur_.x() < view_.left() ? cur_.x() - view_.left()
                     : cur_.x() > view_.right() ? cur_.x() - view_.right() : 0) : 0;
    int oy = held ? (cur_.y() < view_.top() ? cur_.y() - view_.top()
                     : cur_.y() > view_.bottom() ? cur_.y() - view_.bottom() : 0) : 0;
    if (ox || oy) {
        edge_ticks_++;
        // The first eight ticks outside add the distance to the spring. After that the page
        // scrolls steadily without it, vertically ever faster: 10 pixels below the view give (9 -
        // 2) * 10 / 6 = 11 at tick 9 and 20 at tick 14. The speeds are cleared so that old motion
        // does not add to this.
        if (edge_ticks_ > 8) {
            motion_[0].phase = motion_[1].phase = 1;
            motion_[0].velocity = motion_[1].velocity = 0;
            moved = ScrollBy(ox, ((edge_ticks_ - 2) * oy) / 6, false);
        } else {
            moved = KineticStep(mx + ox, my + oy);
        }
    } else {
        moved = KineticStep(mx, my);
        edge_ticks_ = 0;
    }
    uint32_t took = PaneTick() - start;
    if (animating_ && moved) {
        // An animation's frame is painted whole before it shows: the strip
        // the step uncovered shows the page, not the pixels it last held.
        PaintPending(kPaintAll);
        UpdateView(false);
    } else if (!moved && took < 80) {
        // Nothing moved, so half of the time left in this frame goes to queued painting: after 20
        // ms of work, 30 ms are spent on it.
        PaintPending((80 - took) / 2);
        UpdateView(false);
    }
    uint32_t delay = took >= 80 ? 0 : 80 - took;
    next_kinetic_tick_ = (int64_t)PaneTick() + (delay + 80) / 2;
    // The throw fades by half at each tick, 120, 60, 30 and so on, so a pen that rests before it
    // lifts leaves the page almost where it is.
    fling_x_ /= 2;
    fling_y_ /= 2;
    if (kinetic_timer_)
        pane_->SetPaneTimer(kinetic_timer_, delay);
}

bool CPaneScroller::KineticStep(int32_t mx, int32_t my)
{
    // The content follows the pen. A move of 10 pixels to the right arrives as mx = -10, adds 40
    // quarter pixels, and with stiffness 280 comes back as an output of -40: the page scrolls 10
    // pixels to the left in that one step.
    motion_[0].pending -= 4 * mx;
    motion_[1].pending -= 4 * my;
    Motion_Step(&motion_[0]);
    Motion_Step(&motion_[1]);
    int32_t sx = motion_[0].output >> 2;
    // Vertical steps are held to 300 pixels. What lies beyond is not carried over, because
    // Motion_Step keeps just the leftover quarters; AnimateScroll therefore never hands over more
    // than 300.
    int32_t sy = std::clamp(motion_[1].output >> 2, -300, 300);
    return ScrollBy(sx, sy, false);
}

// Scrolls by a distance through the same timer and motion records as a drag. The drag hold makes
// ScrollBy move existing pixels, and StopKinetic ends it when the motion rests.
void CPaneScroller::AnimateScroll(int32_t dx, int32_t dy)
{
    if (!engine_)
        return;
    SetDragHold(true);
    // A long way is jumped first and just its last 300 pixels are animated: a dy of 1000 moves 700
    // at once.
    if (dy > 300 || dy < -300) {
        int32_t excess = dy > 0 ? dy - 300 : dy + 300;
        (void)ScrollBy(0, excess, false);
        dy -= excess;
    }
    Motion_Init(&motion_[0], 16, 169, 9999, 9999, 0, 0);
    Motion_Init(&motion_[1], 16, 169, 9999, 9999, 0, 0);
    // Without this a fast arrival would coast past the target, since the end speed is usually
    // above the stop speed of 0 given here.
    motion_[0].stop_at_rest = motion_[1].stop_at_rest = true;
    // The content travels toward rest: the distance is the records' input,
    // with a start velocity of 17/33 of it.
    motion_[0].velocity = dx * 17 / 33 * 4;
    motion_[1].velocity = dy * 17 / 33 * 4;
    // The sign is opposite to the scroll, since the position is pulled to 0. For dy = 300 the
    // speed is 616 and the pending distance -1200: the first step gives 798, which is 199 pixels,
    // and the second stops at rest with 404, which is 101. Together they make exactly 300.
    motion_[0].pending = -4 * dx;
    motion_[1].pending = -4 * dy;
    motion_[0].phase = dx ? 2 : 1;
    motion_[1].phase = dy ? 2 : 1;
    animating_ = true;
    // An animation that starts while another motion runs takes over its timer.
    if (!kinetic_timer_)
        kinetic_timer_ = TakeId();
    if (!kinetic_timer_) {
        // No timer: the whole distance at once.
        (void)ScrollBy(dx, dy, false);
        SetDragHold(false);
        animating_ = false;
        return;
    }
    pane_->SetPaneTimer(kinetic_timer_, 0);
}

void CPaneScroller::AnimateScrollTo(int32_t x, int32_t y)
{
    if (!engine_)
        return;
    int32_t ex, ey;
    engine_->EngineScroll(&ex, &ey);
    // The place on the page is the canvas scroll plus the engine's scroll, so both come off the
    // target. The sum is made in 64 bits and cut to 32 for AnimateScroll.
    int64_t dx = (int64_t)x - scroll_x_ - ex, dy = (int64_t)y - scroll_y_ - ey;
    AnimateScroll((int32_t)std::clamp<int64_t>(dx, INT32_MIN, INT32_MAX),
                  (int32_t)std::clamp<int64_t>(dy, INT32_MIN, INT32_MAX));
}

void CPaneScroller::ScrollExtent(int32_t *width, int32_t *height)
{
    *width = *height = 0;
    if (engine_)
        engine_->ContentSize(width, height);
    if (CPageSurface *s = PageSurface()) {
        *width = std::max(*width, s->Width());
        *height = std::max(*height, s->Height());
    }
}

// ---- Scrolling

void CPaneScroller::ShiftSurface(int32_t dx, int32_t dy)
{
    CPageSurface *s = PageSurface();
    if (!s->Bits() || (!dx && !dy))
        return;
    int w = s->Width(), h = s->Height();
    // The move is as large as the surface or larger, so no pixel can be reused and the whole
    // surface has to be painted.
    if (std::abs(dx) >= w || std::abs(dy) >= h) {
        Invalidate(QRect(0, 0, w, h));
        return;
    }
    // The content moves by (-dx, -dy); the uncovered strips wait for the engine.
    int stride = s->RowBytes() / 4;
    int cw = w - std::abs(dx), ch = h - std::abs(dy);
    // Source and target corners of the part that stays. Scrolling down by 64 on a surface 768 high
    // copies 704 rows from row 64 to row 0 and leaves the bottom 64 to be painted.
    int sx = dx > 0 ? dx : 0, sy = dy > 0 ? dy : 0, tx = dx > 0 ? 0 : -dx, ty = dy > 0 ? 0 : -dy;
    uint32_t *bits = s->Bits();
    // Rows are copied from the top when the content moves up and from the bottom when it moves
    // down, so that no source row is overwritten before it is read. Within a row memmove copes
    // with the overlap.
    if (sy >= ty) {
        for (int row = 0; row < ch; row++)
            std::memmove(bits + (ty + row) * stride + tx, bits + (sy + row) * stride + sx, (size_t)cw * 4);
    } else {
        for (int row = ch - 1; row >= 0; row--)
            std::memmove(bits + (ty + row) * stride + tx, bits + (sy + row) * stride + sx, (size_t)cw * 4);
    }
    // Damage queued before the shift moved with the content.
    const QRect surface(0, 0, w, h);
    for (QRect &queued : dirty_)
        queued = queued.translated(-dx, -dy).intersected(surface);
    std::erase_if(dirty_, [](const QRect &queued) { return queued.isEmpty(); });
    // The new strips are queued after the older damage was moved; added earlier, they would be
    // shifted along with it and miss the uncovered part.
    if (dx)
        Invalidate(QRect(dx > 0 ? w - dx : 0, 0, std::abs(dx), h));
    if (dy)
        Invalidate(QRect(0, dy > 0 ? h - dy : 0, w, std::abs(dy)));
}

// Spreads a move over two scrolls: the view's place on the surface, which costs no painting, and
// the engine's place in the document. Returns whether anything moved, which KineticTimer uses to
// choose between painting and waiting.
bool CPaneScroller::ScrollBy(int32_t dx, int32_t dy, bool engine_only)
{
    if (!engine_)
        return false;
    CPageSurface *s = PageSurface();
    int32_t cw, ch, ex, ey;
    engine_->ContentSize(&cw, &ch);
    engine_->EngineScroll(&ex, &ey);
    int64_t doc[2] = {std::max(cw, s->Width()), std::max(ch, s->Height())};
    int64_t surf[2] = {s->Width(), s->Height()};
    int64_t view[2] = {view_.width(), view_.height()};
    int *canvas[2] = {&scroll_x_, &scroll_y_};
    int64_t eng[2] = {ex, ey};
    int64_t delta[2] = {dx, dy};
    int64_t engine_move[2] = {0, 0};
    bool moved = false;
    for (int a = 0; a < 2; a++) {
        int64_t total = *canvas[a] + eng[a];
        // Both scrolls together are held between 0 and the last place where the view still ends
        // inside the document.
        int64_t want = std::clamp(total + delta[a], (int64_t)0, std::max<int64_t>(0, doc[a] - view[a]));
        int64_t engine_max = std::max<int64_t>(0, doc[a] - surf[a]);
        // Keys such as Home and Page Down move the engine alone: the view keeps its place on the
        // surface, and the engine goes as far as its own range lets it.
        if (engine_only) {
            int64_t e = std::clamp(eng[a] + (want - total), (int64_t)0, engine_max);
            engine_move[a] = e - eng[a];
            continue;
        }
        if (want == total)
            continue;
        int64_t canvas_max = std::max<int64_t>(0, surf[a] - view[a]);
        // A surface no larger than the view leaves no room to move within it, so the engine takes
        // the whole distance.
        if (surf[a] <= view[a]) {
            engine_move[a] = std::clamp(eng[a] + (want - total), (int64_t)0, engine_max) - eng[a];
            continue;
        }
        // Take a document of 5000, a surface of 1000 and a view of 600, with the canvas at 300 and
        // the engine at 1000. Moving by 50 puts the canvas at 350 and leaves the engine alone.
        // Moving by 200 would need 500, over the limit of 400, so the engine goes to 1300 and the
        // canvas to 200, the middle.
        int64_t c = want - eng[a];
        if (c < 0 || c > canvas_max) {
            // The canvas reached a limit: recentre it and let the engine take the rest.
            int64_t e = std::clamp(want - canvas_max / 2, (int64_t)0, engine_max);
            c = std::clamp(want - e, (int64_t)0, canvas_max);
            engine_move[a] = e - eng[a];
        }
        if (c != *canvas[a]) {
            *canvas[a] = (int)c;
            moved = true;
        }
    }
    if (engine_move[0] || engine_move[1]) {
        moved = true;
        if (drag_hold_ && !engine_only) {
            // Shift the pixels we have; a large vertical move goes in steps of 64.
            // A move past the surface's height keeps no pixel: it is one
            // step that leaves the whole surface to be painted.
            int32_t left_x = (int32_t)engine_move[0], left_y = (int32_t)engine_move[1];
            // The engine moves its whole distance once and without repainting; the pixels then
            // follow through ShiftSurface, which queues the uncovered strips.
            engine_->ScrollFrameBy(left_x, left_y, 0);
            if (std::abs((int64_t)left_y) >= s->Height()) {
                ShiftSurface(left_x, left_y);
                left_x = left_y = 0;
                SyncOrigin();
                pane_->update(view_);
            }
            while (left_x || left_y) {
                // A vertical move of 150 is shifted as 64, 64 and 22. The horizontal part goes
                // with the first step and is then 0.
                int32_t sy = std::clamp(left_y, -64, 64);
                ShiftSurface(left_x, sy);
                left_x = 0;
                left_y -= sy;
                SyncOrigin();
                pane_->update(view_);
            }
        } else {
            engine_->ScrollFrameBy((int32_t)engine_move[0], (int32_t)engine_move[1], 1);
        }
        // The engine may have stopped short of what was asked, so the map fields are read back
        // from it.
        RefreshMapFields();
    }
    if (moved)
        UpdateView(false);
    return moved;
}

// ---- Zoom-out view

void CPaneScroller::ZoomGeometry(int level)
{
    // Works out where the scaled surface lies in the view. Level 0 is the normal view and 256 the
    // fitted one, and the levels between blend the two for the animation.
    CPageSurface *s = PageSurface();
    int W = std::max(s->Width(), 1), H = std::max(s->Height(), 1);
    int m = (dpi_x_ * 30 + 48) / 96;
    int aw = std::max(view_.width() - 2 * m, 1), ah = std::max(view_.height() - 2 * m, 1);
    int fw = W, fh = H;
    if (W > aw || H > ah) {
        // Compares the shapes by cross multiplication to find the side that limits the fit. At 96
        // dpi a surface of 1600 by 1200 in a view of 800 by 600 has 740 by 540 inside the margins;
        // height limits it, so it becomes 720 by 540 at (40, 30).
        if ((int64_t)W * ah > (int64_t)H * aw) {
            fw = aw;
            fh = (int)(((int64_t)H * aw + W / 2) / W);
        } else {
            fh = ah;
            fw = (int)(((int64_t)W * ah + H / 2) / H);
        }
    }
    QRect fitted(m + (aw - fw) / 2, m + (ah - fh) / 2, fw, fh);
    QRect normal(-scroll_x_, -scroll_y_, W, H);
    auto mix = [&](int a, int b) { return a + (int)(((int64_t)(b - a) * level) / 256); };
    s->zoom_rect = QRect(mix(normal.x(), fitted.x()), mix(normal.y(), fitted.y()), mix(normal.width(), fw),
                         mix(normal.height(), fh));
    // The scale is that of the fitted picture at each level but 0, even halfway through the
    // animation. In the example above it is 720 * 256 / 1600 = 115.
    zoom_scale_ = level ? (int)((int64_t)fw * 256 / W) : 256;
}

void CPaneScroller::EnterZoomOut()
{
    if (!(flags_ & SCROLL_CANVAS_LARGER) || ZoomedOut())
        return;
    zoom_timer_ = TakeId();
    EndFieldEdit(0);
    if (auto &native = pane_->Hooks().native_edits)
        native(false);
    pointer_flags_ |= POINTER_HIDDEN;
    PointerShown(false);
    mode_ |= 1;
    pane_->PlaceEditControls();
    // The geometry of the normal view is in place before zoomed_out is raised, so a paint that
    // comes in between does not use an old rectangle.
    ZoomGeometry(0);
    PageSurface()->zoomed_out = true;
    // The steps get smaller towards the end, so the picture slows down as it settles. repaint()
    // draws each level at once; update() would join them and show just the last.
    for (int level : {128, 208, 240, 248, 256}) {
        ZoomGeometry(level);
        pane_->repaint(view_);
    }
}

void CPaneScroller::LeaveZoomOut(QPoint point)
{
    if (!ZoomedOut())
        return;
    GiveId(&zoom_timer_);
    GiveId(&map_timer_);
    CPageSurface *s = PageSurface();
    s->page_map_shown = false;
    QRect z = s->zoom_rect;
    // The spot under the point becomes the middle of the view. With the picture at (40, 30), 720
    // by 540, of a surface 1600 by 1200, the point (400, 300) is canvas (800, 600), so a view of
    // 800 by 600 scrolls to (400, 300). A point outside the picture leaves the scroll as it was.
    if (z.contains(point) && z.width() > 0 && z.height() > 0) {
        int cx = (int)((int64_t)(point.x() - z.left()) * s->Width() / z.width()) - view_.width() / 2;
        int cy = (int)((int64_t)(point.y() - z.top()) * s->Height() / z.height()) - view_.height() / 2;
        scroll_x_ = std::clamp(cx, 0, std::max(0, s->Width() - view_.width()));
        scroll_y_ = std::clamp(cy, 0, std::max(0, s->Height() - view_.height()));
    }
    if (point != QPoint(-1, -1)) {
        // The scroll position is already the new one, so the picture grows straight towards the
        // chosen spot.
        for (int level : {128, 48, 16, 8}) {
            ZoomGeometry(level);
            pane_->repaint(view_);
        }
    }
    mode_ &= ~1u;
    pane_->PlaceEditControls();
    // A suspend word keeps the pointer hidden past the zoom-out view.
    if (!suspend_word_)
        pointer_flags_ &= ~POINTER_HIDDEN;
    PointerShown(true);
    zoom_scale_ = 256;
    s->zoomed_out = false;
    if (auto &native = pane_->Hooks().native_edits)
        native(true);
    UpdateView(true);
}

// Moves the view's place in the zoomed-out picture along with the pen, about every 100 ms, and
// scrolls the document when the pen goes beyond the picture. A lost capture or an ended drag
// leaves the zoom-out view at the last pen position.
void CPaneScroller::ZoomDragTimer()
{
    uint32_t start = PaneTick();
    CPageSurface *s = PageSurface();
    QRect z = s->zoom_rect;
    if (!pane_->HasCapture() || pen_state_ != PEN_PAGE_DRAG) {
        pen_state_ = PEN_IDLE;
        SetDragHold(false);
        LeaveZoomOut(cur_);
        return;
    }
    if (z.width() > 0 && z.height() > 0) {
        // The pen is held to the picture for choosing the place; how far it lies outside becomes
        // the scroll distance below.
        QPoint c(std::clamp(cur_.x(), z.left(), z.right()), std::clamp(cur_.y(), z.top(), z.bottom()));
        scroll_x_ = std::clamp((int)((int64_t)(c.x() - z.left()) * s->Width() / z.width()) - view_.width() / 2,
                               0, std::max(0, s->Width() - view_.width()));
        scroll_y_ = std::clamp((int)((int64_t)(c.y() - z.top()) * s->Height() / z.height()) - view_.height() / 2,
                               0, std::max(0, s->Height() - view_.height()));
        int bx = cur_.x() - c.x(), by = cur_.y() - c.y();
        if ((bx || by) && zoom_scale_ > 0) {
            bool recent = start - zoom_tick_ < 200;
            // Window pixels become canvas pixels: at a scale of 128, 20 pixels outside scroll by
            // 40. While ticks come less than 200 ms apart the vertical part grows with their
            // number, and is doubled after 6.
            int32_t mx = (int32_t)((int64_t)bx * 256 / zoom_scale_);
            int32_t my = (int32_t)((int64_t)by * 256 / zoom_scale_);
            if (recent)
                my = my * (zoom_ticks_ + 6) / 6;
            (void)ScrollBy(mx, my, false);
        }
        mode_ |= 16;
        SyncOrigin();
        pane_->update(view_);
    }
    zoom_tick_ = start;
    zoom_ticks_++;
    uint32_t took = PaneTick() - start;
    if (zoom_timer_)
        pane_->SetPaneTimer(zoom_timer_, took >= 100 ? 0 : 100 - took);
}

// ---- Hooks

// Return, the arrows and the pointer key.
static bool page_key(int32_t key)
{
    // The range test relies on the four arrow keys having consecutive codes, as does the direction
    // table in EndFieldEdit.
    return key == KEY_RETURN || (key >= KEY_ARROW_LEFT && key <= KEY_ARROW_DOWN) || key == KEY_POINTER;
}

// True means that the key is used up here. The keys of page_key return false after they are noted,
// so the page gets them as well. ScrollBy cuts the large distances of Home and End at the
// document's ends.
bool CPaneScroller::KeyDownHook(const PaneInput &e)
{
    switch (e.key) {
    case KEY_END: (void)ScrollBy(0, 65536, true); return true;
    case KEY_HOME: (void)ScrollBy(0, -65536, true); return true;
    case KEY_PAGE_UP: (void)ScrollBy(0, -view_.height(), true); return true;
    case KEY_PAGE_DOWN: (void)ScrollBy(0, view_.height(), true); return true;
    case KEY_TAB: {
        if (!engine_)
            return true;
        // A press before the key may wait in the page's queue (the engine
        // gate holds the engine during a gesture): it takes the focus
        // first, as it came first.
        engine_->RunQueuedInput();
        QRect focus;
        // Tested again because the handlers that just ran may have detached the scroller from its
        // engine.
        if (!engine_)
            return true;
        if (engine_->NavigateFocus((e.modifiers & ENGINE_MOD_SHIFT) ? FOCUS_PREVIOUS : FOCUS_NEXT, &focus) &&
            !focus.isEmpty())
            ScrollIntoView(focus);
        return true;
    }
    default:
        if (page_key(e.key))
            (void)PageKey(e.key, true);
        return false;
    }
}

bool CPaneScroller::KeyUpHook(const PaneInput &e)
{
    if (page_key(e.key))
        (void)PageKey(e.key, false);
    return false;
}

bool CPaneScroller::CharHook(const PaneInput &e)
{
    (void)PageChar(e.key);
    return false;
}

bool CPaneScroller::PageKey(int32_t key, bool down)
{
    if (!engine_)
        return false;
    uint32_t now = PaneTick();
    // The signed difference keeps the test right when the tick wraps. A key release sets the
    // deadline to the present tick, so keys after that tick are no longer accepted.
    bool accepted = (int32_t)(key_deadline_ - now) >= 0;
    if (!down)
        key_deadline_ = now;
    if (key == KEY_POINTER && !(pointer_flags_ & (POINTER_MODE | POINTER_HIDDEN)) && !ZoomedOut())
        SetPointerMode(true);
    // Return and the arrows only count until the deadline; they move
    // nothing here.
    return accepted;
}

bool CPaneScroller::PageChar(int32_t)
{
    return engine_ && (int32_t)(key_deadline_ - PaneTick()) >= 0;
}

void CPaneScroller::SetPointerMode(bool on)
{
    // The mode can be switched on only once a page has finished loading, which LoadingEnded
    // records, but it can be switched off at any time while attached.
    if (!engine_ || (on && !(pointer_flags_ & POINTER_LOADED)))
        return;
    auto &hook = pane_->Hooks().pointer_mode;
    // The result is the state that was really reached, which may differ from the one asked for.
    // The flag is written after the switch because PointerModeSwitch reads the old one to tell
    // whether the pointer was already on.
    bool is_on = hook ? hook(on) : PointerModeSwitch(on);
    pointer_flags_ = is_on ? pointer_flags_ | POINTER_MODE : pointer_flags_ & ~POINTER_MODE;
}

// ---- The virtual pointer

QPoint CPaneScroller::PointerPosition() const
{
    // The answer is in page terms. When the program's pointer serves another pane, or there is
    // none, it is the point (0, 0).
    CVirtualPointer *p = pointer_of(pane_);
    return p ? PagePoint(pane_->mapFromGlobal(p->ScreenPosition())) : QPoint();
}

bool CPaneScroller::PointerModeSwitch(bool on)
{
    bool was_on = pointer_flags_ & POINTER_MODE;
    CVirtualPointer *p = VirtualPointer_For(pane_);
    if (!p)
        return false;
    if (!on) {
        GiveId(&pointer_timer_);
        if (p->isVisible() && was_on && p->IsShown()) {
            // Out to the right as the arrow, then hidden where it was.
            (void)p->SetImage(POINTER_BITMAP_ARROW, (dpi_x_ + 12) * 4 / 96, 0);
            QPoint home = p->ScreenPosition();
            p->Slide(view_.width() + VirtualPointer_SquareSide(dpi_x_), true, [p, home] {
                p->hide();
                p->PlaceAt(home);
            });
        } else {
            p->hide();
        }
        return false;
    }
    // The mode needs its idle timer to end by itself, so without an id it stays as it was.
    if (!pointer_timer_ && !(pointer_timer_ = TakeId()))
        return was_on;
    if (!p->Made()) {
        (void)p->Create(pane_, VirtualPointer_Side(dpi_x_), VirtualPointer_Side(dpi_y_), POINTER_BITMAP_ARROW,
                        (dpi_x_ + 12) * 4 / 96, 0);
    } else {
        p->SetShown(true);
    }
    // The mode can be on while the pointer is out of sight; PointerShown brings it back when the
    // reason has gone.
    bool hidden = (pointer_flags_ & POINTER_HIDDEN) || ZoomedOut();
    // Placed on the focused item before the slide starts, so that the slide ends there.
    if (!hidden)
        PointerFollowsFocus();
    if (!hidden && !p->isVisible() && !was_on) {
        // In from one view width to the left, then a move where it stops.
        p->Slide(-view_.width(), false, [p] { p->SendMove(); });
    }
    p->setVisible(!hidden);
    if (!hidden)
        p->raise();
    pointer_deadline_ = PaneTick() + POINTER_IDLE_MS;
    pane_->SetPaneTimer(pointer_timer_, POINTER_IDLE_MS);
    return true;
}

// Shows the pointer only if nothing speaks against it: the argument is a wish, and the state
// fields decide. Callers therefore change drag_hold_, edit_field_ or the flags first and call this
// afterwards.
void CPaneScroller::PointerShown(bool shown)
{
    CVirtualPointer *p = pointer_of(pane_);
    if (!p || !(pointer_flags_ & POINTER_MODE))
        return;
    bool show = shown && active_ && !(pointer_flags_ & POINTER_HIDDEN) && !ZoomedOut() && !edit_field_ && !drag_hold_;
    if (show == p->isVisible())
        return;
    p->setVisible(show);
    if (!show)
        return;
    p->raise();
    // Shown again: it stays a while before the idle end.
    pointer_deadline_ = PaneTick() + POINTER_IDLE_MS;
    if (pointer_timer_)
        pane_->SetPaneTimer(pointer_timer_, POINTER_IDLE_MS);
}

void CPaneScroller::PointerFollowsFocus()
{
    CVirtualPointer *p = pointer_of(pane_);
    QRect focus;
    if (!p || !engine_ || !engine_->FocusRect(&focus))
        return;
    // The part of the canvas now in view. An item outside it is not chased, and a pointer already
    // on the item stays where it is.
    QRect seen(scroll_x_, scroll_y_, view_.width(), view_.height());
    QPoint at = PointerPosition();
    if (!focus.intersects(seen) || focus.contains(at))
        return;
    // The nearest point of the focused item, 5 pixels in at the left and
    // top and 6 at the right and bottom.
    QRect inside = focus.adjusted(5, 5, -6, -6);
    if (inside.width() <= 0 || inside.height() <= 0)
        inside = QRect(focus.center(), QSize(1, 1));
    QPoint to(std::clamp(at.x(), inside.left(), inside.right()), std::clamp(at.y(), inside.top(), inside.bottom()));
    QPoint client(to.x() + view_.left() - scroll_x_, to.y() + view_.top() - scroll_y_);
    if (p->MoveTo(pane_->mapToGlobal(client)))
        p->SendMove();
}

void CPaneScroller::PointerTimer()
{
    // Returns without setting the timer again; PointerShown starts it afresh when the pointer
    // comes back.
    if (!(pointer_flags_ & POINTER_MODE) || (pointer_flags_ & POINTER_HIDDEN))
        return;
    uint32_t now = PaneTick();
    // The deadline may have moved on since the timer was set, so an early call just waits for the
    // remainder.
    int32_t left = (int32_t)(pointer_deadline_ - now);
    if (left > 0) {
        pane_->SetPaneTimer(pointer_timer_, (uint32_t)left);
        return;
    }
    // Left alone inside the page, the pointer goes; outside it, it stays.
    CVirtualPointer *p = pointer_of(pane_);
    if (p && view_.contains(pane_->mapFromGlobal(p->ScreenPosition()))) {
        SetPointerMode(false);
        return;
    }
    pointer_deadline_ = now + POINTER_IDLE_MS;
    pane_->SetPaneTimer(pointer_timer_, POINTER_IDLE_MS);
}

bool CPaneScroller::PageTakesInput() const
{
    // In pointer mode the pen steers the pointer, so the page takes input directly only while that
    // pointer is hidden.
    return !(flags_ & SCROLL_LOADING) && pen_state_ != PEN_PAGE_DRAG && !ZoomedOut() &&
           (!(pointer_flags_ & POINTER_MODE) || (pointer_flags_ & POINTER_HIDDEN));
}

// Brings a rectangle of the canvas into the view, the shortest way.
void CPaneScroller::ScrollIntoView(const QRect &r)
{
    QRect seen(scroll_x_, scroll_y_, view_.width(), view_.height());
    // The move needed on one axis. With 0 to 600 in view, an item from 580 to 640 needs 40 and one
    // from 100 to 200 needs 0. An item longer than the view is lined up at its start, so that its
    // beginning is what shows.
    auto need = [](int lo, int hi, int seen_lo, int seen_hi) -> int32_t {
        if (hi - lo > seen_hi - seen_lo || lo < seen_lo)
            return lo - seen_lo;
        return hi > seen_hi ? hi - seen_hi : 0;
    };
    int32_t dx = need(r.left(), r.right() + 1, seen.left(), seen.right() + 1);
    int32_t dy = need(r.top(), r.bottom() + 1, seen.top(), seen.bottom() + 1);
    if (dx || dy)
        (void)ScrollBy(dx, dy, false);
}

// A wheel notch (120 of the wheel's delta) scrolls three lines of 20
// pixels; a turn towards the user (a negative delta) scrolls down.
enum { WHEEL_NOTCH = 120, WHEEL_LINES = 3, WHEEL_LINE_PIXELS = 20 };

// The wheel over a child frame whose document is taller than the frame
// scrolls that frame, and stays with it at its ends (the page does not
// move under the pointer). A frame whose document fits, or that has no
// bars or no scrolling (scrolling=no, overflow hidden), lets the wheel
// through to the frame that holds it; the top frame is the canvas's to
// scroll. True when a frame took the wheel.
bool CPaneScroller::ScrollFrameUnder(QPoint page, int32_t dy)
{
    PageInputTarget t = Target();
    if (!t.ctx || (!t.window && !t.frame))
        return false;
    PageTarget target{};
    target.context = t.ctx;
    target.kind = t.frame ? PAGE_TARGET_FRAME : PAGE_TARGET_WINDOW;
    target.frame = t.frame;
    target.window = t.window;
    WidgetHandle view = nullptr, control = nullptr;
    (void)Widget_LocateTarget(&target, page.x(), page.y(), &view, &control);
    // Goes from the innermost view under the point outwards until a child frame can scroll. The
    // top frame has no parent and is passed over, and the root view ends the search.
    for (int depth = 0; view && depth < FRAME_ENGINE_LIMIT; depth++) {
        uint32_t kind = View_Kind(view);
        if (kind == 0 || kind == VIEW_ROOT)
            break;
        DocumentFrame *frame = View_Frame(view);
        if (frame && frame->parent) {
            int32_t mode = Viewport_ScrollMode(&frame->viewport);
            Viewport *vp = &frame->viewport;
            if (mode != SCROLL_NEVER_BARS && mode != SCROLL_NONE && (vp->flags & VP_ACTIVE) &&
                vp->content_height > Viewport_GetHeight(vp)) {
                (void)Engine_ScrollFrameBy(t.ctx, frame, 0, dy);
                // Returned whether or not the frame could still move, which keeps the wheel with
                // it at its ends.
                return true;
            }
        }
        view = Widget_Header(view).parent;
    }
    return false;
}

bool CPaneScroller::WheelHook(const PaneInput &e)
{
    if (e.delta == 0 && e.lines == 0)
        return false;
    // A delta of 120 gives -60 pixels, one of -120 gives 60, and a fine wheel's 30 gives -15. The
    // line count is used when the delta is 0: 3 lines are 60 pixels.
    int64_t dy = e.delta ? -(int64_t)e.delta * WHEEL_LINES * WHEEL_LINE_PIXELS / WHEEL_NOTCH
                         : (int64_t)e.lines * WHEEL_LINE_PIXELS;
    int32_t step = (int32_t)std::clamp<int64_t>(dy, -(1 << 20), 1 << 20);
    if (!ZoomedOut() && ScrollFrameUnder(PagePoint(QPoint(e.x, e.y)), step))
        return false;
    (void)ScrollBy(0, step, false);
    return false;
}

void CPaneScroller::LoadingStarted()
{
    if (!engine_)
        return;
    // Stops the page from taking input until LoadingEnded; the page map stays up for that time
    // too.
    flags_ |= SCROLL_LOADING;
    ShowPageMap(true, 0);
    UpdateView(false);
    engine_->CompactHeap();
}

void CPaneScroller::LoadingEnded()
{
    if (!engine_)
        return;
    flags_ &= ~SCROLL_LOADING;
    flags_ |= SCROLL_LOAD_ENDED;
    // Stays set through later loads, until Attach clears the pointer flags: the pointer mode is
    // allowed from the first finished load on.
    pointer_flags_ |= POINTER_LOADED;
    ShowPageMap(false, 1500);
    UpdateView(false);
    engine_->CompactHeap();
}

// ---- Native field edits

bool CPaneScroller::BeginFieldEdit(WidgetHandle field, bool chooser)
{
    // One field is edited at a time; a second one is refused until EndFieldEdit has let go of the
    // first.
    if (!field || edit_field_)
        return false;
    if (!ZoomedOut() && !drag_hold_ && !chooser) {
        // The field's rectangle in the canvas, with room round it for the
        // caret's line and the input panel below.
        int32_t x = 0, y = 0;
        Widget_ParentPosition(field, &x, &y);
        Rect r = Widget_Header(field).rect;
        // At 96 dpi the room is 10 pixels at the left and top, 20 at the right and 105 below, so a
        // field of 200 by 20 asks for 230 by 135 in view.
        int left = (dpi_x_ * 10 + 48) / 96, top = (dpi_y_ * 10 + 48) / 96;
        int right = (dpi_x_ * 20 + 48) / 96, bottom = (dpi_y_ * 105 + 48) / 96;
        ScrollIntoView(QRect(x - left, y - top, r.width + left + right, r.height + top + bottom));
    }
    // Set before PointerShown, which keeps the pointer hidden while a field is being edited.
    edit_field_ = field;
    PointerShown(false);
    return true;
}

void CPaneScroller::EndFieldEdit(int32_t key)
{
    WidgetHandle field = edit_field_;
    if (!field)
        return;
    // Forgotten first: the field's end comes back here through the slots.
    edit_field_ = nullptr;
    last_end_key_ = key;
    if (auto deactivate = Widget_Methods(field).deactivate)
        deactivate(field);
    // Detach also ends the edit when no engine is attached; the pointer and the keys below need
    // one.
    if (!engine_)
        return;
    PointerShown(true);
    // The key that ended the edit still has its effect on the page: Return is passed on as
    // character 13, and an arrow moves the focus. The table follows the order of the arrow codes,
    // where left and right go to the previous and next item. A key of 0 just ends the edit.
    if (key == KEY_RETURN) {
        Pane_ForwardChar(pane_, 13);
    } else if (key >= KEY_ARROW_LEFT && key <= KEY_ARROW_DOWN) {
        static const int32_t directions[] = {FOCUS_PREVIOUS, FOCUS_UP, FOCUS_NEXT, FOCUS_DOWN};
        QRect focus;
        if (engine_->NavigateFocus(directions[key - KEY_ARROW_LEFT], &focus) && !focus.isEmpty())
            ScrollIntoView(focus);
    }
}

void CPaneScroller::KeepCaretInView(QPoint canvas)
{
    // The caret is treated as a single pixel, so the view moves just far enough to include it.
    if (engine_ && !ZoomedOut())
        ScrollIntoView(QRect(canvas, QSize(1, 1)));
}
