// widget_events.h: key and pen events of a window routed to its widgets or
// to its page.
//
// The page canvas hands every key and pen event of a window that has a
// widget tree to the entry points below. They decide whether a control (a
// form control, a scroll bar, a frame border), a view or the page receives
// it, keep the window view's hover and capture, produce enter and leave
// events and hand events to the classes' event slots (slot kind = event
// kind). What the page does with an event is the PageInput family's
// (input_events.h), reached through a PageTarget: the entry point's own
// target, or a sub-view's target with the point in that view's
// coordinates.
//
// Hover: the enabled control last under the pen. Capture: a control or
// view that holds the pen (WidgetEvent_PushCapture); while one is set every
// pointer event of the window goes to it, in its own coordinates.
#pragma once

#include <cstdint>

#include "engine/core/engine_interface.h"
#include "engine/layout/input_events.h"
#include "engine/widgets/widget_event.h"
#include "engine/widgets/widget_keys.h"
#include "engine/widgets/widget_system.h"

// Event kinds and the record an event slot receives (WidgetEvent, its
// pointer words EVENT_*) are widget_event.h's; a class receives kind k
// through its event slot k; key events' words are widget_keys.h's.
// Key codes are the engine's (ENGINE_KEY_*, engine_interface.h: 0x10000
// plus the platform's virtual-key code); a character comes with key code
// INPUT_NO_KEY, key down and key up with character INPUT_NO_CHAR.

// The page-input functions the routing calls; the real ones unless a
// table is installed (tests record the calls). Null restores the real ones.
struct WidgetPageInput {
    void (*key_down)(const PageTarget *target, uint32_t key, uint32_t character, uint32_t modifiers,
                     int32_t reference);
    void (*key_up)(const PageTarget *target, uint32_t key, uint32_t character, uint32_t modifiers,
                   int32_t reference);
    void (*pen_move)(const PageTarget *target, int32_t x, int32_t y, uint32_t modifiers, int32_t reference);
    void (*pen_move_flagged)(const PageTarget *target, int32_t x, int32_t y, uint32_t modifiers,
                             int32_t reference);
    void (*pen_down)(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                     uint32_t extra2, int32_t reference);
    void (*pen_up)(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                   uint32_t extra2, int32_t reference);
    void (*wheel)(const PageTarget *target, int32_t x, int32_t y, uint32_t modifiers, uint32_t extra1,
                  uint32_t extra2, int32_t reference);
    void (*tap)(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                uint32_t extra2, int32_t reference);
    void (*pointer8)(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                     int32_t reference);
    void (*pointer9)(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                     uint32_t extra2, int32_t reference);
    // A list's option change (page event 0x100E); 0: the real one.
    void (*list_pick)(const PageTarget *target);
};
void WidgetEvent_SetPageInput(const WidgetPageInput *table);
// Tells the page that a list's option changed (the table's list_pick).
void WidgetEvent_SendListPick(const PageTarget *target);

// ---- Entry points of the page canvas. The target is of kind 0 to 3 (any
// other has no window view: 0, nothing done); x and y are relative to the
// view of the target's frame (a window target: the root view). Each
// returns the result of the delivery it ends with, or 1 after a page call.
int Widget_KeyDown(const PageTarget *target, uint32_t key_code, uint32_t character, uint32_t modifiers,
                   int32_t reference);
int Widget_KeyUp(const PageTarget *target, uint32_t key_code, uint32_t character, uint32_t modifiers,
                 int32_t reference);
int Widget_PenMove(const PageTarget *target, int32_t x, int32_t y, int32_t value, int32_t reference);
int Widget_PenDown(const PageTarget *target, int32_t x, int32_t y, int32_t a, int32_t b, int32_t c,
                   int32_t reference);
// c is not passed on: the event and the page see 0.
int Widget_PenUp(const PageTarget *target, int32_t x, int32_t y, int32_t a, int32_t b, int32_t c,
                 int32_t reference);
int Widget_WheelEvent(const PageTarget *target, int32_t x, int32_t y, int32_t a, int32_t b, int32_t c,
                      int32_t reference);
int Widget_Tap(const PageTarget *target, int32_t x, int32_t y, int32_t a, int32_t b, int32_t c,
               int32_t reference);

// The window view a target reaches (kind 0 through its window, kinds 1 to
// 3 through the frame's window), or null.
WindowView *WidgetEvent_WindowView(const PageTarget *target);
// Where a pointer event at (x, y) goes: the capture when one is set (a
// captured view, or a captured control and its parent view), else the
// deepest widget under the point, hit tested from the target frame's view
// (or the maximised view): a view, or a control and its parent view.
// 1 when that view is not the root view (the page is then addressed through
// the view's own target in its coordinates), else 0.
int Widget_LocateTarget(const PageTarget *target, int32_t x, int32_t y, WidgetHandle *out_view,
                        WidgetHandle *out_control);
// Calls the class's slot of the event's kind; when it answers non-zero and
// the event is neither enter nor leave, flushes the repaint of the widget's
// view (a view itself, a control's parent). The handler's answer.
int Widget_DeliverEvent(WidgetEvent *event);

// Capture: the widget holds the pen (the old capture is kept in the
// previous slot); releasing brings the previous capture back. A widget
// outside any window holds nothing.
void WidgetEvent_PushCapture(WidgetHandle widget);
void WidgetEvent_PopCapture(WidgetHandle widget);

// Page-forwarding handlers for event slots: each calls the page-input
// function of the event's kind with the widget's own page target and
// answers 1. Pointer kinds 2 to 6 and 9 to 11; keys 0 and 1.
int WidgetEvent_ForwardPointer(WidgetHandle widget, void *event);
int WidgetEvent_ForwardKey(WidgetHandle widget, void *event);
