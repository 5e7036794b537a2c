// widget_events.cpp: routing key and pen events to widgets or the page.
#include "engine/widgets/widget_events.h"

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/widgets/display.h"
#include "engine/widgets/drop_down.h"
#include "engine/widgets/view.h"

namespace {

// The initialisers are matched to WidgetPageInput's members by position alone. Entries such as
// pen_down, pen_up and tap share one signature, so two of them swapped would still compile and
// send events to the wrong page function.
const WidgetPageInput real_page_input = {
    PageInput_KeyDown, PageInput_KeyUp, PageInput_PenMove, PageInput_PenMoveFlagged, PageInput_PenDown,
    PageInput_PenUp, PageInput_Wheel, PageInput_Tap, PageInput_Pointer8, PageInput_Pointer9,
    PageInput_SendEvent4110,
};
// Never null, because WidgetEvent_SetPageInput puts the real table back when given null; the
// routing code therefore uses it unchecked.
const WidgetPageInput *page_input = &real_page_input;

// A disabled control can still be what the hit test finds. The pointer entry points ask this
// afterwards and hand the event to the control's parent view and the page instead.
int is_disabled(WidgetHandle widget) { return (Widget_Header(widget).flags & WIDGET_DISABLED) != 0; }

// The view widget showing a frame, or 0 when the frame has none of this
// toolkit's.
WidgetHandle frame_view(const DocumentFrame *frame)
{
    // view_context is cast without knowing what it points to, so the class group decides: group 1
    // is the views, and anything else counts as no view.
    auto view = frame ? (WidgetHandle)frame->view_context : nullptr;
    return view && Widget_ClassGroup(view) == 1 ? view : nullptr;
}

// The view whose coordinates the entry point's point is in, and where hit
// testing starts: the maximised view, else the target frame's view (a
// window target: its top frame's), else the root view.
WidgetHandle start_view(const PageTarget *target, WindowView *window_view)
{
    // A maximised view wins over the target's own frame, so the incoming point is then read as
    // relative to that view.
    if (window_view->maximised_view)
        return window_view->maximised_view;
    const DocumentFrame *frame = target->kind == PAGE_TARGET_WINDOW ? target->window->top_frame : target->frame;
    WidgetHandle view = frame_view(frame);
    return view ? view : window_view->root_view;
}

int is_root(WidgetHandle view) { return View_Kind(view) == VIEW_ROOT; }

// Callers add or subtract in 64 bits and saturate here, so a point at the edge of the range cannot
// wrap round: 2147483647 + 10 stays 2147483647.
int32_t clamp32(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32_t)v; }

// Where a located pointer event goes.
struct Located {
    WindowView *window_view;
    // With a control found, view is the control's parent; with a view found, control is null. Both
    // are null when nothing was hit.
    WidgetHandle view, control;
    int sub;              // the view is not the root view
    int32_t wx, wy;       // the point in window coordinates
};

// Fails only when the target reaches no window view or the window has no root view. A point that
// hits nothing still succeeds, with view and control null, and the event then goes to the page.
int locate(const PageTarget *target, int32_t x, int32_t y, Located *out)
{
    *out = {};
    out->window_view = WidgetEvent_WindowView(target);
    if (!out->window_view || !out->window_view->root_view)
        return 0;
    // This must be the same starting view that Widget_LocateTarget hit tests from, or the window
    // point and the widget found would not belong together.
    WidgetHandle start = start_view(target, out->window_view);
    Rect at = Widget_Header(start).rect;
    // A point (10, 5) relative to a view whose rectangle starts at (100, 40) becomes window point
    // (110, 45).
    out->wx = clamp32((int64_t)x + at.x);
    out->wy = clamp32((int64_t)y + at.y);
    out->sub = Widget_LocateTarget(target, x, y, &out->view, &out->control);
    return 1;
}

// A pointer event of the kind to a widget, the point in window coordinates.
int deliver_pointer(int32_t kind, WidgetHandle widget, int32_t wx, int32_t wy, int32_t a, int32_t b, int32_t c,
                    int32_t reference)
{
    int32_t x, y;
    Widget_ToLocal(widget, wx, wy, &x, &y);
    WidgetEvent event{{kind, (intptr_t)widget, x, y, a, b, c, reference}};
    return Widget_DeliverEvent(&event);
}

int deliver_simple(int32_t kind, WidgetHandle widget)
{
    // The words after the widget are zero-initialised, so an enter or leave handler reads 0 for
    // the point, the values and the context.
    WidgetEvent event{{kind, (intptr_t)widget}};
    return Widget_DeliverEvent(&event);
}

// The page-input call of a pointer kind.
void to_page(int32_t kind, const PageTarget *target, int32_t x, int32_t y, int32_t a, int32_t b, int32_t c,
             int32_t reference)
{
    // The kinds use a, b and c differently: both pen moves drop a and c, pointer8 drops c, and the
    // wheel takes all three as unsigned. Kinds without a case, such as keys, enter and leave, do
    // nothing.
    const WidgetPageInput &p = *page_input;
    switch (kind) {
    case WIDGET_EVENT_PEN_MOVE: p.pen_move(target, x, y, (uint32_t)b, reference); break;
    case WIDGET_EVENT_PEN_MOVE_FLAGGED: p.pen_move_flagged(target, x, y, (uint32_t)b, reference); break;
    case WIDGET_EVENT_PEN_DOWN: p.pen_down(target, x, y, a, (uint32_t)b, (uint32_t)c, reference); break;
    case WIDGET_EVENT_PEN_UP: p.pen_up(target, x, y, a, (uint32_t)b, (uint32_t)c, reference); break;
    case WIDGET_EVENT_WHEEL: p.wheel(target, x, y, (uint32_t)a, (uint32_t)b, (uint32_t)c, reference); break;
    case WIDGET_EVENT_POINTER8: p.pointer8(target, x, y, a, (uint32_t)b, reference); break;
    case WIDGET_EVENT_POINTER9: p.pointer9(target, x, y, a, (uint32_t)b, (uint32_t)c, reference); break;
    case WIDGET_EVENT_TAP: p.tap(target, x, y, a, (uint32_t)b, (uint32_t)c, reference); break;
    default: break;
    }
}

// The page's share of a located pointer event with no enabled control:
// a sub-view's page through the view's own target in view coordinates,
// else the entry point's target with its point; then the view sees it.
int view_or_page(int32_t kind, const PageTarget *target, const Located &at, int32_t x, int32_t y, int32_t a,
                 int32_t b, int32_t c, int32_t reference)
{
    // The page is called before the view's own event slot, and the result returned is the view's
    // answer, not the page's.
    if (at.sub) {
        // The page target lies inside the locked widget, so the lock is held until the page call
        // has returned.
        auto *w = (Widget *)Heap_Lock(at.view);
        int32_t vx = clamp32((int64_t)at.wx - w->rect.x), vy = clamp32((int64_t)at.wy - w->rect.y);
        to_page(kind, &w->page_target, vx, vy, a, b, c, reference);
        Heap_Unlock(at.view);
    } else {
        to_page(kind, target, x, y, a, b, c, reference);
    }
    if (!at.view)
        return 1;
    return deliver_pointer(kind, at.view, at.wx, at.wy, a, b, c, reference);
}

// Pen down, pen up, wheel and tap.
int pointer_entry(int32_t kind, const PageTarget *target, int32_t x, int32_t y, int32_t a, int32_t b,
                  int32_t c, int32_t reference)
{
    Located at;
    if (!locate(target, x, y, &at))
        return 0;
    // An enabled control takes the event alone; the page hears of it only if the control's slot
    // forwards it, for example through WidgetEvent_ForwardPointer.
    if (at.control && !is_disabled(at.control))
        return deliver_pointer(kind, at.control, at.wx, at.wy, a, b, c, reference);
    return view_or_page(kind, target, at, x, y, a, b, c, reference);
}

void follow_with_sprite(const Located &at)
{
    WindowView *wv = at.window_view;
    WidgetHandle sprite = wv->sprite;
    if (!sprite || !wv->pointer_follows_pen || !at.view)
        return;
    uint32_t flags = Widget_Header(sprite).flags;
    // A sprite with neither flag is left alone. One with only WIDGET_WITH_PARENT is shown through
    // its class first and then moved.
    if (!(flags & (WIDGET_VISIBLE | WIDGET_WITH_PARENT)))
        return;
    if (!(flags & WIDGET_VISIBLE)) {
        auto *w = (Widget *)Heap_Lock(sprite);
        // The method is copied out under the lock and called after the unlock, so it does not run
        // inside this lock.
        void (*show)(WidgetHandle, int) = w->widget_class->methods.show;
        Heap_Unlock(sprite);
        show(sprite, 1);
    }
    PointerSprite_MoveTo(wv, at.wx, at.wy);
}

// A key to the focused control, a focused plug-in view's page or the page.
int key_entry(int32_t kind, const PageTarget *target, uint32_t key_code, uint32_t character, uint32_t modifiers,
              int32_t reference)
{
    WindowView *wv = WidgetEvent_WindowView(target);
    if (!wv)
        return 0;
    auto page = kind == WIDGET_EVENT_KEY_DOWN ? page_input->key_down : page_input->key_up;
    WidgetHandle control = wv->focused_control;
    // A focused drop-down is told of the key before the active test below, on key down and key up
    // alike, even if the key then goes to the page.
    if (control && Widget_Header(control).widget_class->index == CLASS_DROP_DOWN)
        DropDown_KeyArrived(control);
    // Tab is withheld from an active text field and falls through to the page call at the end.
    // Other active controls receive Tab like any other key.
    if (control && Widget_IsActive(control) &&
        !(Widget_Header(control).widget_class->index == CLASS_TEXT_FIELD && key_code == ENGINE_KEY_TAB)) {
        // After kind and widget the order must match EVENT_KEY_CODE, EVENT_CHARACTER,
        // EVENT_MODIFIERS and EVENT_KEY_CONTEXT (words 2 to 5), which WidgetKeyEvent_Of reads
        // back.
        WidgetEvent event{{kind, (intptr_t)control, key_code, character, modifiers, reference}};
        return Widget_DeliverEvent(&event);
    }
    // The focused control may itself be a view. View_Kind gives 0 for other widgets, so the test
    // needs no class check first.
    if (control && View_Kind(control) == VIEW_PLUGIN) {
        auto *w = (Widget *)Heap_Lock(control);
        page(&w->page_target, key_code, character, modifiers, reference);
        Heap_Unlock(control);
        return 1;
    }
    page(target, key_code, character, modifiers, reference);
    return 1;
}

}  // namespace

// Only the pointer is kept, so an installed table must stay alive until another one, or null, is
// set.
void WidgetEvent_SetPageInput(const WidgetPageInput *table) { page_input = table ? table : &real_page_input; }

// list_pick is the one entry that may be left null in an installed table; to_page and key_entry
// call theirs without a check.
void WidgetEvent_SendListPick(const PageTarget *target)
{
    (page_input->list_pick ? page_input->list_pick : PageInput_SendEvent4110)(target);
}

WindowView *WidgetEvent_WindowView(const PageTarget *target)
{
    if (!target)
        return nullptr;
    switch (target->kind) {
    case PAGE_TARGET_WINDOW: return target->window ? target->window->window_view : nullptr;
    case PAGE_TARGET_FRAME:
    case PAGE_TARGET_ELEMENT:
    case PAGE_TARGET_PLUGIN:
        // A frame not attached to a window gives null, which the entry points treat as nothing to
        // do.
        return target->frame && target->frame->window ? target->frame->window->window_view : nullptr;
    default: return nullptr;
    }
}

int Widget_LocateTarget(const PageTarget *target, int32_t x, int32_t y, WidgetHandle *out_view,
                        WidgetHandle *out_control)
{
    *out_view = *out_control = nullptr;
    WindowView *wv = WidgetEvent_WindowView(target);
    if (!wv || !wv->root_view)
        return 0;
    WidgetHandle view = nullptr, control = nullptr;
    // While a capture is set no hit test is made, so the holder gets the event even when the point
    // lies outside it.
    if (WidgetHandle capture = wv->capture) {
        if (Widget_ClassGroup(capture) == 1)
            view = capture;
        else
            control = capture, view = Widget_Header(capture).parent;
    } else {
        WidgetHandle hit = Widget_HitTest(start_view(target, wv), x, y);
        if (hit && Widget_ClassGroup(hit) == 1)
            view = hit;
        else if (hit)
            control = hit, view = Widget_Header(hit).parent;
    }
    *out_view = view;
    *out_control = control;
    // A null view also gives 0, so the caller then addresses the page through the entry point's
    // own target and point.
    return view && !is_root(view) ? 1 : 0;
}

int Widget_DeliverEvent(WidgetEvent *event)
{
    auto widget = (WidgetHandle)event->words[EVENT_WIDGET];
    intptr_t kind = event->words[EVENT_KIND];
    // The kind indexes the class's event slots below, so values outside 0 to WIDGET_EVENT_KINDS -
    // 1 are refused here.
    if (!widget || kind < 0 || kind >= WIDGET_EVENT_KINDS)
        return 0;
    // This is a copy of the header, so the parent and class read from it do not depend on the
    // widget surviving its handler.
    Widget w = Widget_Header(widget);
    int (*slot)(WidgetHandle, void *) = w.widget_class->methods.event[kind];
    // The view is found first: the handler may destroy the widget.
    int group = Widget_ClassGroup(widget);
    // Group 1 is a view and group 2 a control. A widget of another group still gets its event, but
    // no repaint is flushed for it.
    WidgetHandle view = group == 1 ? widget : group == 2 ? w.parent : nullptr;
    // A class without a slot for the kind answers 0, which also skips the flush.
    int answer = slot ? slot(widget, event) : 0;
    if (answer && view && kind != WIDGET_EVENT_ENTER && kind != WIDGET_EVENT_LEAVE) {
        DisplayRecord *display = View_Display(view);
        if (display && display->flush_repaint)
            display->flush_repaint((DisplayView)view);
    }
    return answer;
}

int Widget_KeyDown(const PageTarget *target, uint32_t key_code, uint32_t character, uint32_t modifiers,
                   int32_t reference)
{
    return key_entry(WIDGET_EVENT_KEY_DOWN, target, key_code, character, modifiers, reference);
}

// The character parameter is ignored: receivers see INPUT_NO_CHAR on key up whatever the caller
// passes.
int Widget_KeyUp(const PageTarget *target, uint32_t key_code, uint32_t, uint32_t modifiers, int32_t reference)
{
    return key_entry(WIDGET_EVENT_KEY_UP, target, key_code, INPUT_NO_CHAR, modifiers, reference);
}

int Widget_PenMove(const PageTarget *target, int32_t x, int32_t y, int32_t value, int32_t reference)
{
    Located at;
    if (!locate(target, x, y, &at))
        return 0;
    // The sprite follows the pen before the event is routed, so it moves whichever of control,
    // view or page receives the move.
    follow_with_sprite(at);
    WindowView *wv = at.window_view;
    if (at.control && !is_disabled(at.control)) {
        int32_t lx, ly;
        // The shape method takes the point in the control's own coordinates. Its answer is
        // discarded, so the call counts only for what it does itself.
        Widget_ToLocal(at.control, at.wx, at.wy, &lx, &ly);
        (void)Widget_Header(at.control).widget_class->methods.pointer_shape(at.control, lx, ly);
        // Enter and leave are sent only when the control changes, the old one's leave before the
        // new one's enter; further moves inside the same control send just the pen move.
        if (wv->hover != at.control) {
            if (WidgetHandle old = wv->hover)
                deliver_simple(WIDGET_EVENT_LEAVE, old);
            deliver_simple(WIDGET_EVENT_ENTER, at.control);
            wv->hover = at.control;
        }
        // The value travels as b, with a and c as 0, because to_page reads a move's modifiers from
        // b.
        return deliver_pointer(WIDGET_EVENT_PEN_MOVE, at.control, at.wx, at.wy, 0, value, 0, reference);
    }
    // Over a disabled control this is skipped, so the previous hover control stays recorded and
    // gets no leave until the pen reaches another enabled control or no control.
    if (!at.control && wv->hover) {
        WidgetHandle old = wv->hover;
        // Hover is cleared before the leave is delivered, so the old control's handler already
        // finds none set.
        wv->hover = nullptr;
        deliver_simple(WIDGET_EVENT_LEAVE, old);
    }
    return view_or_page(WIDGET_EVENT_PEN_MOVE, target, at, x, y, 0, value, 0, reference);
}

int Widget_PenDown(const PageTarget *target, int32_t x, int32_t y, int32_t a, int32_t b, int32_t c,
                   int32_t reference)
{
    return pointer_entry(WIDGET_EVENT_PEN_DOWN, target, x, y, a, b, c, reference);
}

int Widget_PenUp(const PageTarget *target, int32_t x, int32_t y, int32_t a, int32_t b, int32_t, int32_t reference)
{
    return pointer_entry(WIDGET_EVENT_PEN_UP, target, x, y, a, b, 0, reference);
}

int Widget_WheelEvent(const PageTarget *target, int32_t x, int32_t y, int32_t a, int32_t b, int32_t c,
                      int32_t reference)
{
    return pointer_entry(WIDGET_EVENT_WHEEL, target, x, y, a, b, c, reference);
}

int Widget_Tap(const PageTarget *target, int32_t x, int32_t y, int32_t a, int32_t b, int32_t c, int32_t reference)
{
    return pointer_entry(WIDGET_EVENT_TAP, target, x, y, a, b, c, reference);
}

void WidgetEvent_PushCapture(WidgetHandle widget)
{
    WindowView *wv = Widget_Header(widget).owner;
    // Pushing the current holder again must change nothing; otherwise it would become its own
    // previous capture and a single pop would not release it.
    if (!wv || wv->capture == widget)
        return;
    // Only one earlier holder is remembered. After pushes of A, B and C, popping C brings back B,
    // and popping B leaves no capture, since A was overwritten.
    wv->previous_capture = wv->capture;
    wv->capture = widget;
}

void WidgetEvent_PopCapture(WidgetHandle widget)
{
    WindowView *wv = Widget_Header(widget).owner;
    // Only the current holder can release. A pop by the widget in the previous slot does nothing,
    // and it would still become the holder again later.
    if (!wv || wv->capture != widget)
        return;
    wv->capture = wv->previous_capture;
    wv->previous_capture = nullptr;
}

int WidgetEvent_ForwardPointer(WidgetHandle widget, void *event)
{
    const intptr_t *e = ((const WidgetEvent *)event)->words;
    auto *w = (Widget *)Heap_Lock(widget);
    // The event's point is already in the widget's own coordinates, so it is paired with the
    // widget's own page target and needs no conversion.
    to_page((int32_t)e[EVENT_KIND], &w->page_target, (int32_t)e[EVENT_X], (int32_t)e[EVENT_Y], (int32_t)e[EVENT_A],
            (int32_t)e[EVENT_B], (int32_t)e[EVENT_C], (int32_t)e[EVENT_CONTEXT]);
    Heap_Unlock(widget);
    // Answering 1 makes Widget_DeliverEvent flush the view's repaint after the page has handled
    // the event.
    return 1;
}

int WidgetEvent_ForwardKey(WidgetHandle widget, void *event)
{
    WidgetKeyEvent key = WidgetKeyEvent_Of(event);
    // Any kind other than key up is treated as key down, so this handler belongs only in the two
    // key slots.
    auto page = key.kind == WIDGET_EVENT_KEY_UP ? page_input->key_up : page_input->key_down;
    auto *w = (Widget *)Heap_Lock(widget);
    page(&w->page_target, key.key_code, key.character, key.modifiers, key.reference);
    Heap_Unlock(widget);
    return 1;
}
