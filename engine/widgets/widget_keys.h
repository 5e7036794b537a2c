// widget_keys.h: keys that go straight to the focused widget.
//
// A control that edits natively or has its list open takes the keys of its
// window before the page does. The host asks Focus_SendToFocusedWidget for
// every key and character of a page canvas: the window's focused control
// receives it through its class's key slot, and the answer says whether
// the control is the active one afterwards (then the page does not see it).
#pragma once

#include <cstdint>

#include "engine/layout/input_events.h"
#include "engine/widgets/widget_event.h"
#include "engine/widgets/widget_system.h"

// The words of a key event (kinds 0 and 1) after its kind and widget.
enum : int { EVENT_KEY_CODE = 2, EVENT_CHARACTER = 3, EVENT_MODIFIERS = 4, EVENT_KEY_CONTEXT = 5 };

// A key event read out (a class's key slot receives the WidgetEvent record
// of widget_event.h; WidgetKeyEvent_Of reads it).
struct WidgetKeyEvent {
    int32_t kind;          // WIDGET_EVENT_KEY_*
    WidgetHandle widget;
    uint32_t key_code;     // engine key code; INPUT_NO_KEY with a character
    uint32_t character;    // INPUT_NO_CHAR for key down and key up
    uint32_t modifiers;
    int32_t reference;     // the input's script reference, 0 none
};

// The window's focused control receives the key input (handler index key
// down, key press or key up) through its class's key slot. 1 when that
// control is still focused and active afterwards (Widget_IsActive); 0 when
// the window has no focused control or the input is not a key.
uint32_t Focus_SendToFocusedWidget(BrowserWindow *window, const HostInputEvent *event);
// The words of a key event record.
WidgetKeyEvent WidgetKeyEvent_Of(const void *event);
