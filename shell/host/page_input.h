// page_input.h: keys, characters, pen events, taps and wheel turns of a
// page canvas handed to the engine.
//
// Keys travel as the platform's virtual-key codes (Qt keys are mapped to
// them first) and reach the engine as engine key codes (0x10000 + a code).
// Every event goes through one delivery routine (PaneInput_Deliver): it
// fills the engine's HostInputEvent from the host's input table and the
// pane's target (InputEvent_Init). A key goes first to the window's
// focused control (Focus_SendToFocusedWidget); an event whose target has a
// widget goes to the widget entries when the table's pre-filter for its
// kind accepts it; every other event is handed to the table
// (InputEvent_Dispatch), whose rows for key down, character, key up and
// wheel run the canvas scroller's hooks, and what no handler took reaches
// the page through the engine's PageInput entries.
//
// The table is the engine's one InputHandlerTable: the host binds it to its
// engine at start (PaneInput_InstallTable), which also installs the table's
// hook on the page's key and pointer events (PageEvent_HostHook).
#pragma once

#include <Qt>

#include <cstdint>

#include "engine/layout/input_events.h"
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
void PaneInput_SetCaptured(const void *holder);
const void *PaneInput_Captured();

// Event kinds: the rows of the input table they belong to.
enum PageEventKind : int32_t {
    PAGE_KEY_DOWN = INPUT_INDEX_KEY_DOWN,
    PAGE_CHAR = INPUT_INDEX_KEY_PRESS,
    PAGE_KEY_UP = INPUT_INDEX_KEY_UP,
    PAGE_PEN_DOWN = INPUT_INDEX_PEN_DOWN,
    PAGE_PEN_UP = INPUT_INDEX_PEN_UP,
    PAGE_PEN_MOVE = INPUT_INDEX_PEN_MOVE,
    PAGE_WHEEL = INPUT_INDEX_WHEEL,
    PAGE_TAP = INPUT_INDEX_TAP,
};

struct PaneInput {
    int32_t kind;
    int32_t x, y;          // pen, tap and wheel point
    int32_t key;           // engine key code, or the character
    uint32_t modifiers;
    int32_t value;         // keys: 0xFFFF, characters 0x10000
    int32_t delta, lines;  // wheel
};

// The canvas scroller's side of the input table: its handlers for key
// down, key up, character and wheel events run the hooks before the page
// sees the event (true: taken, the page does not see it).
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

// In place of the widget toolkit's entries for events that a widget takes
// (Widget_KeyDown, Widget_PenDown ... of widget_events.h), a recording
// stand-in can be installed. With none the toolkit's own are used: an
// event has a target widget when the pane's window has a widget tree and a
// focused control (keys), or a capture, a hover, a control or a sub-view
// under the point (pointer input). A key the focused control took
// (Focus_SendToFocusedWidget) is not delivered again.
struct PageWidgetEntries {
    void *context;
    // The event's target has a widget that may take it (the table's
    // pre-filter for the kind decides whether it does).
    bool (*target_takes)(void *context, const PaneInput &event);
    // The widget entry of the event's kind.
    void (*deliver)(void *context, const PaneInput &event);
};
void PaneInput_SetWidgetEntries(const PageWidgetEntries *entries);   // null: none

// Sees every event the delivery routine is given, and whether a widget
// takes it, for tests and tools; null: none.
void PaneInput_SetObserver(void (*observer)(void *context, const PaneInput &event, bool to_widget),
                           void *context);

// The engine's input table, filled by the host: InputFilter_NotFromPage as
// the pre-filter of key down to pen move, InputFilter_FrameTarget and the
// scroller's handlers for key down, character, key up and wheel. The table
// lives as long as the program; installing binds it to the engine and puts
// it and PageEvent_HostHook in the engine's layout settings.
InputHandlerTable *PaneInput_Table();
void PaneInput_InstallTable(EngineContext *ctx);
void PaneInput_RemoveTable(EngineContext *ctx);

// The delivery routine shared by all kinds.
void PaneInput_Deliver(const PageInputTarget &target, const PaneInput &event);

void PaneInput_KeyDown(const PageInputTarget &target, int32_t engine_key, uint32_t modifiers);
void PaneInput_KeyUp(const PageInputTarget &target, int32_t engine_key, uint32_t modifiers);
void PaneInput_Char(const PageInputTarget &target, int32_t character, uint32_t modifiers);
void PaneInput_Pen(const PageInputTarget &target, int32_t kind, int32_t x, int32_t y, uint32_t modifiers = 0);
void PaneInput_Wheel(const PageInputTarget &target, int32_t x, int32_t y, uint32_t modifiers, int32_t delta,
                     int32_t lines);
