// focus_navigate.cpp: moving the keyboard focus of a window by a key.
//
// The host asks with a direction (0 up, 1 down, 2 left or previous, 3 right
// or next) and, optionally, a focus-navigation record with the scroll steps
// of one key press. The focus walks the focus frame's item order: up and
// left to the previous item, down and right to the next. When the next item
// is not in view, the view scrolls by one step toward it, and the item takes
// the focus once that step brings it into view. In tab order the next
// item takes the focus wherever it lies and is scrolled into view.
#include "engine/core/focus.h"

#include <cstdint>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/viewport.h"

namespace {

enum { BY_SCROLL_STEP = 30 };

bool forward(int32_t direction) { return direction == FOCUS_DOWN || direction == FOCUS_NEXT; }

// One axis's scroll step in pixels: a pixel count (unit 0), a percent of
// the view's length (unit 1), one pixel for another unit; at least 1.
int32_t axis_step(intptr_t step, intptr_t unit, int32_t view_length)
{
    int64_t amount = unit == 0 ? (int64_t)step : unit == 1 ? (int64_t)step * view_length / 100 : 1;
    if (amount < 1)
        amount = 1;
    if (amount > 0x3fffffff)
        amount = 0x3fffffff;
    return (int32_t)amount;
}

// The scroll of one key press in the direction.
void scroll_step(const intptr_t *record, Viewport *vp, int32_t direction, int32_t *dx, int32_t *dy)
{
    bool vertical = direction == FOCUS_UP || direction == FOCUS_DOWN;
    int32_t amount = BY_SCROLL_STEP;
    if (record)
        amount = vertical ? axis_step(record[NAV_STEP_Y], record[NAV_STEP_UNIT_Y], Viewport_GetHeight(vp))
                          : axis_step(record[NAV_STEP_X], record[NAV_STEP_UNIT_X], Viewport_GetWidth(vp));
    if (!forward(direction))
        amount = -amount;
    *dx = vertical ? 0 : amount;
    *dy = vertical ? amount : 0;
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

}  // namespace

void *Focus_Navigate(EngineContext *ctx, BrowserWindow *window, const intptr_t *record, int32_t direction, int32_t)
{
    if (!window || !window->top_frame || direction < FOCUS_UP || direction > FOCUS_NEXT)
        return nullptr;
    if (record) {
        intptr_t mode = record[NAV_MODE];
        if (mode >= NAV_MODE_CALLBACK) {
            auto callback = (NavCallback)record[NAV_CALLBACK];
            if (callback)
                return callback(record, window, direction, 0);
            return window->focus_frame ? window->focus_frame->focus_element : nullptr;
        }
        if (mode < 0 || mode > NAV_MODE_LAST)
            return window->focus_frame ? window->focus_frame->focus_element : nullptr;
    }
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
    scroll_step(record, vp, direction, &dx, &dy);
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
