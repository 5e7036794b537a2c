// widget_event.h: the event record the input entry points hand to a
// widget class's event slots (slot 17 + kind).
//
// Up to eight words: the kind, the widget, then for pointer events the
// point in the widget's own coordinates, values a, b and c and the event
// context; for key events the key code, the character (65535 none), the
// modifiers and the context.
#pragma once

#include <cstdint>

enum : int32_t {
    WIDGET_EVENT_KEY_DOWN = 0, WIDGET_EVENT_KEY_UP = 1, WIDGET_EVENT_PEN_MOVE = 2,
    WIDGET_EVENT_PEN_MOVE_FLAGGED = 3, WIDGET_EVENT_PEN_DOWN = 4, WIDGET_EVENT_PEN_UP = 5,
    WIDGET_EVENT_WHEEL = 6, WIDGET_EVENT_ENTER = 7, WIDGET_EVENT_LEAVE = 8, WIDGET_EVENT_POINTER8 = 9,
    WIDGET_EVENT_POINTER9 = 10, WIDGET_EVENT_TAP = 11, WIDGET_EVENT_KINDS = 14,
};

// Pointer event words.
enum : int { EVENT_KIND = 0, EVENT_WIDGET = 1, EVENT_X = 2, EVENT_Y = 3, EVENT_A = 4, EVENT_B = 5,
             EVENT_C = 6, EVENT_CONTEXT = 7 };

struct WidgetEvent {
    intptr_t words[8];
};
