// page_input.h: keys, characters, pen events, taps and wheel turns of a
// page canvas handed to the engine.
//
// Keys travel as the platform's virtual-key codes (Qt keys are mapped to
// them first) and reach the engine as engine key codes (0x10000 + a code).
// Every event goes through one delivery routine: a widget that takes it
// directly (the focused widget for keys and characters, or the widget
// under the pen when the input table's hook says so) gets it through the
// widget entries; every other event goes through the page's dispatcher,
// where the canvas scroller's hooks see keys, characters and wheel turns
// first and the rest reaches the engine's input entries.
#pragma once

#include <Qt>

#include <cstdint>

#include "port/messages.h"

struct BrowserWindow;
struct DocumentFrame;
struct EngineContext;

// Engine key code of a virtual-key code.
int32_t MapKeyToEngine(int virtual_key);

// Modifier bits of the engine.
enum : uint32_t {
    ENGINE_MOD_SHIFT = 1,
    ENGINE_MOD_CONTROL = 2,
    ENGINE_MOD_ALT = 8,
    ENGINE_MOD_CAPTURE = 16,   // some window holds the pen (the wheel's left button)
    ENGINE_MOD_RIGHT = 32,
    ENGINE_MOD_MIDDLE = 64,
};
// The bits for a keyboard and button state; `captured` gives bit 16.
uint32_t EngineModifiers(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons, bool captured);
// The bits now: bit 16 while any widget holds the pen.
uint32_t GetEngineModifierState();
// The pen capture that the page canvases take (on top of Qt's own grab).
void PageInput_SetCaptured(const void *holder);
const void *PageInput_Captured();

// Event kinds.
enum PageEventKind : int32_t {
    PAGE_KEY_DOWN = 0,
    PAGE_CHAR = 1,
    PAGE_KEY_UP = 2,
    PAGE_PEN_DOWN = 3,
    PAGE_PEN_UP = 4,
    PAGE_PEN_MOVE = 5,
    PAGE_WHEEL = 6,
    PAGE_TAP = 7,
};

struct PaneInput {
    int32_t kind;
    int32_t x, y;          // pen, tap and wheel point
    int32_t key;           // engine key code, or the character
    uint32_t modifiers;
    int32_t value;         // keys: 0xFFFF, characters 0x10000
    int32_t delta, lines;  // wheel
};

// The canvas scroller's side of the dispatcher: it sees key down, key up,
// character and wheel events before the page (true: taken).
class PageInputHooks {
public:
    virtual ~PageInputHooks() = default;
    virtual bool KeyDownHook(const PaneInput &event) = 0;
    virtual bool KeyUpHook(const PaneInput &event) = 0;
    virtual bool CharHook(const PaneInput &event) = 0;
    virtual bool WheelHook(const PaneInput &event) = 0;
};

// Where an event goes: the engine window and frame (either may be null,
// then the engine part does nothing) and the hooks (or null).
struct PageInputTarget {
    EngineContext *ctx;
    BrowserWindow *window;
    DocumentFrame *frame;
    PageInputHooks *hooks;
};

// The widget toolkit's side: whether a widget takes the event directly and
// the widget entries that receive it then. Until the toolkit offers them a
// recording stand-in can be installed; with none, no widget takes events.
struct PageWidgetEntries {
    void *context;
    // The focused widget takes a key or character directly.
    bool (*focused_takes)(void *context, const PaneInput &event);
    // The event's target widget, when there is one and the input table's
    // hook for the kind answers non-zero, takes it directly.
    bool (*target_takes)(void *context, const PaneInput &event);
    // Widget_KeyDown (keys and characters), Widget_KeyUp, Widget_PenDown ...
    void (*deliver)(void *context, const PaneInput &event);
};
void PageInput_SetWidgetEntries(const PageWidgetEntries *entries);   // null: none

// Sees every event the delivery routine is given, and whether a widget
// takes it, for tests and tools; null: none.
void PageInput_SetObserver(void (*observer)(void *context, const PaneInput &event, bool to_widget),
                           void *context);

// The delivery routine shared by all kinds.
void PageInput_Deliver(const PageInputTarget &target, const PaneInput &event);

void PageInput_KeyDown(const PageInputTarget &target, int32_t engine_key, uint32_t modifiers);
void PageInput_KeyUp(const PageInputTarget &target, int32_t engine_key, uint32_t modifiers);
void PageInput_Char(const PageInputTarget &target, int32_t character, uint32_t modifiers);
void PageInput_Pen(const PageInputTarget &target, int32_t kind, int32_t x, int32_t y, uint32_t modifiers = 0);
void PageInput_Wheel(const PageInputTarget &target, int32_t x, int32_t y, uint32_t modifiers, int32_t delta,
                     int32_t lines);
