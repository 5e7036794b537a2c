// focus_notices.h: what the engine core's focus moves ask of a frame's
// page (LayoutOps::post_event, hover, post_control_click): the "focus",
// "blur", "change", "pick" and "click" page events of a focus move, the
// pointer hover that follows the focus, and a focused control's click.
#pragma once

#include <cstdint>

#include "engine/core/layout_view.h"

// Posts an event of the type (FOCUS_EVENT_*) on the element (a FocusItem of
// the frame, or its page document: the root element's record) to the
// frame's page view; "change" carries the focus move's flags, new frame
// and new element's record. Nothing without a record to aim at.
void FocusNotice_PostEvent(LayoutView *view, int32_t type, void *element, const FocusEventInfo *info);
// The hover moves to the element's record (null: the pointer leaves).
void FocusNotice_Hover(LayoutView *view, void *element);
// The control's widget gets the focus; with `post` the control is clicked.
void FocusNotice_ControlClick(LayoutView *view, FormControl *control, int post);
