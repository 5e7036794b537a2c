// focus_navigate.cpp: moving the keyboard focus of a window by a key.
//
// The host asks with a direction (0 up, 1 down, 2 left or previous, 3 right
// or next) and, optionally, a focus-navigation record with the mode and
// the scroll steps of one key press. Without a record the focus walks the
// focus frame's item order and the view scrolls 30 pixels toward a
// neighbour out of view. The modes of a record (line rows, the nearest
// item on a side, tab order, scrolling first) are searches over the
// frame's focus items, which the layout does (LayoutOps::navigate); this
// file keeps the dispatch, the scroll amounts every mode shares and the
// moves of the focus and of the views.
#include "engine/core/focus.h"

#include <algorithm>
#include <cstdint>

#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/viewport.h"

namespace {

bool forward(int32_t direction) { return direction == FOCUS_DOWN || direction == FOCUS_NEXT; }

// Scroll amounts stay well inside 32 bits whatever the record says.
constexpr int64_t NAV_AMOUNT_LIMIT = 0x3fffffff;
int32_t bounded(int64_t v) { return (int32_t)std::clamp<int64_t>(v, -NAV_AMOUNT_LIMIT, NAV_AMOUNT_LIMIT); }

// An amount of a unit: pixels, percent of the view length, else `other`.
int32_t in_unit(intptr_t amount, intptr_t unit, int32_t view_length, int32_t other)
{
    int64_t a = std::clamp<int64_t>((int64_t)amount, -NAV_AMOUNT_LIMIT, NAV_AMOUNT_LIMIT);
    if (unit == NAV_UNIT_PIXELS)
        return bounded(a);
    if (unit == NAV_UNIT_PERCENT)
        return bounded(a * view_length / 100);
    return other;
}

// A scroll position moved by d, kept within 0 .. INT32_MAX.
int32_t shifted(int32_t position, int32_t d)
{
    int64_t at = (int64_t)position + d;
    return at < 0 ? 0 : at > INT32_MAX ? INT32_MAX : (int32_t)at;
}

// The walk of the focus frame's item order: the current item, the
// neighbour in the direction and whether each shows in the view at (x, y).
struct Step {
    DocumentFrame *frame;
    void *current;
    int32_t current_visible;
    void *next;
    int32_t next_visible;
};

bool look(BrowserWindow *window, int32_t direction, int32_t x, int32_t y, Step *out)
{
    FocusInfo info;
    (void)BrowserWindow_GetFocusInfo(window, &info, 0, x, y);
    if (!info.frame || !(info.frame->page_view.flags & VIEW_ACTIVE) || !(info.frame->viewport.flags & VP_ACTIVE))
        return false;
    int32_t d = forward(direction) ? FOCUS_NEXT : FOCUS_PREVIOUS;
    *out = Step{info.frame, info.element, info.element_visible, info.neighbours[d], info.neighbours_visible[d]};
    return true;
}

// Without a record (or a layout that searches): the neighbour in the item
// order, with a scroll of one step toward it.
void *navigate_by_scroll(EngineContext *ctx, BrowserWindow *window, const intptr_t *record, int32_t direction)
{
    DocumentFrame *frame = window->focus_frame;
    if (!frame)
        return nullptr;
    Viewport *vp = &frame->viewport;
    Step now;
    if (!look(window, direction, vp->scroll_x, vp->scroll_y, &now))
        return nullptr;
    // Tab order: the next item in order takes the focus and is scrolled
    // into view; without one the current item stays.
    if (record && record[NAV_MODE] == NAV_MODE_TAB) {
        if (!now.next)
            return now.current;
        (void)Frame_FocusElement(window, now.frame, now.next, 0, 0, FOCUS_SCROLL);
        Engine_Wake(ctx, nullptr);
        return now.next;
    }
    int32_t dx = 0, dy = 0;
    ViewRect view = {vp->scroll_x, vp->scroll_y, Viewport_GetWidth(vp), Viewport_GetHeight(vp)};
    Focus_ScrollStep(record, &view, direction, &dx, &dy);
    // An item that scrolled out of view loses the focus first.
    if (now.current && !now.current_visible)
        Engine_FocusElement(ctx, window, now.frame, nullptr, 0, 0);
    if (now.next && now.next_visible) {
        Engine_FocusElement(ctx, window, now.frame, now.next, 0, 0);
        return now.next;
    }
    if (!now.next) {
        (void)Engine_ScrollFrameBy(ctx, now.frame, dx, dy);
        return now.current;
    }
    // The neighbour lies out of view: one step toward it, with the focus
    // when that step shows it, else without any.
    Step then;
    if (look(window, direction, shifted(vp->scroll_x, dx), shifted(vp->scroll_y, dy), &then) && then.next == now.next &&
        then.next_visible) {
        Engine_FocusElement(ctx, window, now.frame, now.next, dx, dy);
        return now.next;
    }
    Engine_FocusElement(ctx, window, now.frame, nullptr, dx, dy);
    return nullptr;
}

// A control that takes the widget's keyboard focus with the page focus.
bool is_text_field(const FormControl *control)
{
    if (!control || (control->flags & CONTROL_DISABLED))
        return false;
    return control->kind == CONTROL_TEXT || control->kind == CONTROL_PASSWORD || control->kind == CONTROL_FILE ||
           control->kind == CONTROL_TEXT_AREA;
}

void focus_widget(BrowserWindow *window, DocumentFrame *frame, void *widget)
{
    DisplayRecord *d = window->display_record;
    if (d && d->focus_control)
        d->focus_control(frame->view_context, widget);
}

}  // namespace

int32_t Focus_AxisStep(const intptr_t *record, int32_t axis, int32_t view_length, int32_t other)
{
    if (!record)
        return NAV_NO_RECORD_STEP;
    bool x = axis == NAV_AXIS_X;
    return in_unit(record[x ? NAV_STEP_X : NAV_STEP_Y], record[x ? NAV_STEP_UNIT_X : NAV_STEP_UNIT_Y], view_length,
                   other);
}

void Focus_ScrollStep(const intptr_t *record, const ViewRect *view, int32_t direction, int32_t *dx, int32_t *dy)
{
    bool vertical = direction == FOCUS_UP || direction == FOCUS_DOWN;
    int32_t amount = vertical ? Focus_AxisStep(record, NAV_AXIS_Y, view->height, 1)
                              : Focus_AxisStep(record, NAV_AXIS_X, view->width, 1);
    amount = forward(direction) ? std::max(amount, 1) : std::min(-amount, -1);
    *dx = vertical ? 0 : amount;
    *dy = vertical ? amount : 0;
}

int Focus_ClampScroll(const ViewRect *extent, ViewRect *view, int32_t dx, int32_t dy)
{
    auto axis = [](int64_t at, int64_t d, int64_t length, int64_t room) {
        int64_t to = std::min(at + d, room - length);
        return (int32_t)std::clamp<int64_t>(to, 0, INT32_MAX);
    };
    int32_t x = axis(view->x, dx, view->width, (int64_t)extent->x + extent->width);
    int32_t y = axis(view->y, dy, view->height, (int64_t)extent->y + extent->height);
    int moved = x != view->x || y != view->y;
    view->x = x;
    view->y = y;
    return moved;
}

namespace {

// The axis's margin plus its step: the reach of one showing scroll.
int32_t axis_reach(const intptr_t *record, int32_t axis, int32_t view_length)
{
    if (!record)
        return NAV_NO_RECORD_STEP;
    bool x = axis == NAV_AXIS_X;
    int32_t margin = in_unit(record[x ? NAV_MARGIN_X : NAV_MARGIN_Y],
                             record[x ? NAV_MARGIN_UNIT_X : NAV_MARGIN_UNIT_Y], view_length, 0);
    return bounded((int64_t)margin + Focus_AxisStep(record, axis, view_length, 0));
}

// One span against the view along an axis, as the showing amounts see it.
struct Span {
    int64_t start, end, view_start, view_end, d1, d2;
    int32_t step, reach;
    bool inside() const { return start >= view_start && end <= view_end; }
    bool after() const { return start >= view_end; }
    bool before() const { return end <= view_start; }
    bool covers() const { return start <= view_start && end >= view_end; }
    bool longer() const { return end - start > view_end - view_start; }
    bool starts_inside() const { return start >= view_start; }
    int32_t toward_end() const { return bounded(std::min<int64_t>(d1, reach)); }
    int32_t toward_start() const { return bounded(std::max<int64_t>(d2, -(int64_t)reach)); }
};

Span span_of(const intptr_t *record, int32_t start, int32_t length, int32_t view_start, int32_t view_length,
             int32_t axis)
{
    Span s;
    s.start = start;
    s.end = (int64_t)start + std::max(length, 0);
    s.view_start = view_start;
    s.view_end = (int64_t)view_start + std::max(view_length, 0);
    s.d1 = s.start - s.view_start;
    s.d2 = s.end - s.view_end;
    s.step = std::max(Focus_AxisStep(record, axis, view_length, 0), 0);
    s.reach = std::max(axis_reach(record, axis, view_length), 0);
    return s;
}

}  // namespace

int32_t Focus_ScrollToShow(const intptr_t *record, int32_t start, int32_t length, int32_t view_start,
                           int32_t view_length, int32_t axis, int forward_move, int wrapped)
{
    Span s = span_of(record, start, length, view_start, view_length, axis);
    if (s.inside() || s.covers())
        return 0;
    if (s.after()) {
        if (!forward_move)
            return bounded(s.d2);
        return s.start > s.view_end + s.step ? s.step : s.toward_end();
    }
    if (s.before()) {
        if (forward_move)
            return bounded(s.d1);
        return s.end < s.view_start - s.step ? -s.step : s.toward_start();
    }
    if (s.longer()) {
        if (wrapped)
            return 0;
        return s.starts_inside() ? s.toward_end() : s.toward_start();
    }
    if (!s.starts_inside())
        return forward_move || wrapped ? bounded(s.d1) : s.toward_start();
    return !forward_move || wrapped ? bounded(s.d2) : s.toward_end();
}

int32_t Focus_ScrollToShowEdge(const intptr_t *record, int32_t start, int32_t length, int32_t view_start,
                               int32_t view_length, int32_t axis, int forward_move)
{
    Span s = span_of(record, start, length, view_start, view_length, axis);
    if (s.inside())
        return 0;
    if (s.after()) {
        if (!forward_move)
            return 0;
        return s.start > s.view_end + s.step ? s.step : s.toward_end();
    }
    if (s.before()) {
        if (forward_move)
            return 0;
        return s.end < s.view_start - s.step ? -s.step : s.toward_start();
    }
    if (s.covers()) {
        bool at_edge = forward_move ? s.end == s.view_end : s.start == s.view_start;
        return at_edge ? 0 : forward_move ? s.step : -s.step;
    }
    if (s.longer()) {
        if (forward_move)
            return s.starts_inside() ? s.toward_end() : 0;
        return s.starts_inside() ? 0 : s.toward_start();
    }
    if (s.starts_inside())
        return forward_move ? s.toward_end() : 0;
    return forward_move ? 0 : s.toward_start();
}

int32_t Focus_ScrollIntoFrame(const intptr_t *record, int32_t start, int32_t length, int32_t view_start,
                              int32_t view_length, int32_t axis, int forward_move, int leading)
{
    Span s = span_of(record, start, length, view_start, view_length, axis);
    if (forward_move && s.d1 > 0 && s.d2 > 0)
        return bounded(std::min<int64_t>(leading ? std::min(s.d1, s.d2) : std::max(s.d1, s.d2), s.step));
    if (!forward_move && s.d1 < 0 && s.d2 < 0)
        return bounded(std::max<int64_t>(leading ? std::max(s.d1, s.d2) : std::min(s.d1, s.d2), -(int64_t)s.step));
    return 0;
}

int Focus_Apply(const intptr_t *record, int32_t code, BrowserWindow *window, DocumentFrame *frame, void *item,
                int32_t dx, int32_t dy)
{
    intptr_t flags = record ? record[NAV_FLAGS] : 0;
    uint32_t mode = 0;
    FormControl *control = item ? Layout_ControlOf(&frame->viewport.layout, item) : nullptr;
    if ((flags & NAV_TEXT_FIELD_FOCUS) && is_text_field(control)) {
        mode |= FOCUS_ACTIVATE;
        if (control->widget)
            focus_widget(window, frame, control->widget);
    }
    if (flags & NAV_FRAME_SCOPE)
        mode |= FOCUS_SCROLL_ANCESTORS;
    if (code == NAV_CODE_TAB)
        mode |= FOCUS_SCROLL;
    (void)Frame_FocusElement(window, frame, item, dx, dy, mode);
    bool took = window->focus_frame == frame && frame->focus_element == item;
    if ((mode & FOCUS_ACTIVATE) && !took)
        focus_widget(window, frame, nullptr);
    Engine_Wake(window->context, nullptr);
    return took;
}

void Focus_ScrollFrame(const intptr_t *record, BrowserWindow *window, DocumentFrame *frame, int32_t dx, int32_t dy)
{
    if (!dx && !dy)
        return;
    if (record && (record[NAV_FLAGS] & NAV_FRAME_SCOPE))
        (void)BrowserWindow_ScrollIntoView(window, frame, dx, dy);
    else
        (void)Viewport_ScrollBy(&frame->viewport, dx, dy, 1);
    Engine_Wake(window->context, nullptr);
}

void *Focus_Navigate(EngineContext *ctx, BrowserWindow *window, const intptr_t *record, int32_t direction, int32_t)
{
    if (!window || !window->top_frame || direction < FOCUS_UP || direction > FOCUS_NEXT)
        return nullptr;
    if (!record)
        return navigate_by_scroll(ctx, window, nullptr, direction);
    DocumentFrame *frame = window->focus_frame;
    intptr_t mode = record[NAV_MODE];
    if (mode >= NAV_MODE_CALLBACK) {
        auto callback = (NavCallback)record[NAV_CALLBACK];
        if (callback)
            return callback(record, window, direction, 0);
        return frame ? frame->focus_element : nullptr;
    }
    if (mode < 0 || mode > NAV_MODE_LAST)
        return frame ? frame->focus_element : nullptr;
    if (!frame)
        return nullptr;
    LayoutView *lv = &frame->viewport.layout;
    if (lv->ops && lv->ops->navigate)
        return lv->ops->navigate(lv, record, direction);
    return navigate_by_scroll(ctx, window, record, direction);
}
