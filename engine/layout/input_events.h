// input_events.h: input between the host, the widgets and the page.
//
// Input reaches a page by two roads. From the host: the page canvas turns
// window messages into HostInputEvents (InputEvent_Init) and hands them to
// the host's InputHandlerTable (InputEvent_Dispatch); the same table sees
// every key and pointer page event before its default action runs, through
// the event hook of the layout settings (PageEvent_HostHook, words
// LS_INPUT_TABLE and LS_EVENT_HOOK). From the widgets: a widget that belongs
// to a page routes its input back through the PageInput family, which
// builds the page's InputEvent (engine/core/layout_view.h) and delivers it
// with the engine core's send entries.
//
// The table is one per engine, owned by the host: it fills the filters and
// handlers once at start and keeps the table alive while the engine runs.
// All of it runs on the user-interface thread.
#pragma once

#include <cstdint>

#include "engine/core/layout_view.h"

struct BrowserWindow;
struct DocumentFrame;
struct EngineContext;
struct FocusItem;
struct InputHandlerTable;
struct PageEvent;

// ---------------------------------------------------------------- host input

// Target kinds of a HostInputEvent.
enum : int32_t {
    HOST_TARGET_NONE = 0, HOST_TARGET_WINDOW = 1, HOST_TARGET_FRAME = 2, HOST_TARGET_ELEMENT = 3,
    HOST_TARGET_PLUGIN = 4,
};
// Handler indexes: the row of the table that an input belongs to.
enum : int32_t {
    INPUT_INDEX_KEY_DOWN = 0, INPUT_INDEX_KEY_PRESS = 1, INPUT_INDEX_KEY_UP = 2, INPUT_INDEX_PEN_DOWN = 3,
    INPUT_INDEX_PEN_UP = 4, INPUT_INDEX_PEN_MOVE = 5, INPUT_INDEX_WHEEL = 6, INPUT_INDEX_TAP = 7,
    INPUT_INDEX_DOUBLE_TAP = 8, INPUT_INDEX_CONTEXT = 9,
    INPUT_HANDLER_COUNT = 10,
};
// HostInputEvent flags.
enum : uint32_t {
    HOST_INPUT_FROM_PAGE = 1,    // built from a page event (PageEvent_HostHook)
    HOST_INPUT_PREVENTED = 2,    // the page already prevented its default
    HOST_INPUT_HANDLED = 4,      // a handler of the table handled it
};

// One key or pointer input on the host's side. Made on the stack by its
// user; the pointers are borrowed for the call.
struct HostInputEvent {
    int32_t target_kind;          // HOST_TARGET_*
    EngineContext *context;       // the table's, or for page events the window's
    BrowserWindow *window;
    DocumentFrame *frame;         // for a window target: the window's focused frame
    void *element;                // element targets: the form control (FormControl), or null
    int32_t instance;             // plug-in targets: the instance id, 0 none
    FocusItem *item;              // page events: the item of the event's target, or null
    int32_t reference;            // host input: the table's script reference; page events: the event's
    int32_t handler_index;        // INPUT_INDEX_*
    uint32_t flags;               // HOST_INPUT_*
    uint32_t modifiers;
    uint32_t extra2;
    uint32_t key_or_button;       // key code (INPUT_NO_KEY for a key press) or pointer button
    uint32_t char_or_x;           // character (INPUT_NO_CHAR for key down and up) or pointer x
    int32_t y;                    // pointer y
    uint32_t extra1;
};

// A filter answers whether the handler of `index` is to run; a handler
// answers 0 when it handled the input.
typedef uint32_t (*InputHandler)(InputHandlerTable *table, HostInputEvent *event);
typedef uint32_t (*InputFilter)(InputHandlerTable *table, HostInputEvent *event, int32_t index,
                                InputHandler handler);

enum : uint32_t { INPUT_TABLE_SKIP_PREFILTERS = 1 };
struct InputHandlerTable {
    EngineContext *context;
    uint32_t flags;                                    // INPUT_TABLE_*
    // Asked first by the host when bit INPUT_TABLE_SKIP_PREFILTERS is clear
    // and the input has a frame: non-zero sends the input to the widgets.
    InputFilter prefilters[INPUT_HANDLER_COUNT];
    InputFilter dispatch_filters[INPUT_HANDLER_COUNT];
    InputHandler handlers[INPUT_HANDLER_COUNT];
    int32_t script_ref;                                // of the input being handled, 0 none
};

// ---------------------------------------------------------------- widget targets

// Where a widget's page input goes (PageTarget::kind).
enum : int32_t { PAGE_TARGET_WINDOW = 0, PAGE_TARGET_FRAME = 1, PAGE_TARGET_ELEMENT = 2, PAGE_TARGET_PLUGIN = 3 };
// How an element target names a part of its control (PageTarget::element_mode).
enum : int32_t { TARGET_MODE_ELEMENT = 0, TARGET_MODE_OPTION_INDEX = 1, TARGET_MODE_SUB_ITEM = 2 };

// A widget's page target: filled by the widget's creator, read by the
// PageInput family. The pointers are borrowed; the frame must outlive the
// widget's use of it.
struct PageTarget {
    int32_t kind;                 // PAGE_TARGET_*
    EngineContext *context;
    BrowserWindow *window;        // PAGE_TARGET_WINDOW
    DocumentFrame *frame;         // the other kinds
    void *control;                // PAGE_TARGET_ELEMENT: the FormControl
    int32_t instance;             // PAGE_TARGET_PLUGIN: the instance id
    int32_t element_mode;         // TARGET_MODE_*
    intptr_t part;                // the option index or the sub-item of the mode
};

// ---------------------------------------------------------------- operations

// Clears the event and fills its target from the table and the descriptor
// (null: target kind none).
void InputEvent_Init(HostInputEvent *event, const InputHandlerTable *table, const PageTarget *descriptor);
// Runs the handler of the event's index when both it and the dispatch
// filter are set and the filter accepts. 1 when the event was prevented
// (flag HOST_INPUT_PREVENTED) or a handler handled it, else 0.
uint32_t InputEvent_Dispatch(InputHandlerTable *table, HostInputEvent *event);
// Accepts input that was not built from a page event.
uint32_t InputFilter_NotFromPage(InputHandlerTable *table, HostInputEvent *event, int32_t index,
                                 InputHandler handler);
// Accepts input that is not prevented and aims at no element or plug-in.
uint32_t InputFilter_FrameTarget(InputHandlerTable *table, HostInputEvent *event, int32_t index,
                                 InputHandler handler);
// Builds the host's view of a key or pointer page event; 1, or 0 for a
// type that does not convert (the event is then cleared but for its frame).
uint32_t InputEvent_FromPageEvent(HostInputEvent *event, LayoutView *view, const PageEvent *page_event,
                                  void *control, int32_t plugin);
// The layout settings' event hook (word LS_EVENT_HOOK): non-zero when the
// host's table took the event's default over or the page prevented it.
uint32_t PageEvent_HostHook(LayoutView *view, PageEvent *page_event, void *control, int32_t plugin);
typedef uint32_t (*PageEventHostHookFn)(LayoutView *view, PageEvent *page_event, void *control, int32_t plugin);

// Installs the table and PageEvent_HostHook in the engine's layout settings
// (null table: both cleared).
void InputEvent_InstallHostTable(EngineContext *ctx, InputHandlerTable *table);

// The PageInput family: a widget's input to its page target. A target kind
// an entry does not serve is ignored: keys go to window, element and
// plug-in targets; pointer input to frame, element and plug-in targets.
void PageInput_KeyDown(const PageTarget *target, uint32_t key, uint32_t character, uint32_t modifiers,
                       int32_t reference);
void PageInput_KeyUp(const PageTarget *target, uint32_t key, uint32_t character, uint32_t modifiers,
                     int32_t reference);
void PageInput_PenDown(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                       uint32_t extra2, int32_t reference);
void PageInput_PenUp(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                     uint32_t extra2, int32_t reference);
void PageInput_PenMove(const PageTarget *target, int32_t x, int32_t y, uint32_t modifiers, int32_t reference);
// A pen move with the pen held (modifiers gain INPUT_MOD_PEN_HELD).
void PageInput_PenMoveFlagged(const PageTarget *target, int32_t x, int32_t y, uint32_t modifiers,
                              int32_t reference);
void PageInput_Wheel(const PageTarget *target, int32_t x, int32_t y, uint32_t modifiers, uint32_t extra1,
                     uint32_t extra2, int32_t reference);
void PageInput_Tap(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                   uint32_t extra2, int32_t reference);
// A double tap: kind INPUT_DOUBLE_TAP with extra word 2 set to 2.
void PageInput_Pointer8(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                        int32_t reference);
// A context request: kind INPUT_CONTEXT.
void PageInput_Pointer9(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                        uint32_t extra2, int32_t reference);
// A list control's pick: an INPUT_LIST_PICK input for the element target's
// control, delivered to its frame, then the engine is woken.
void PageInput_SendEvent4110(const PageTarget *target);
