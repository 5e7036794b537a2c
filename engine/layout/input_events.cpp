// input_events.cpp: the host's input records and handler table, the
// conversion of page events for the host, and the widgets' PageInput
// entries into the page.
//
// Host road: InputEvent_Init fills a HostInputEvent from the table and a
// target descriptor; InputEvent_Dispatch runs the row's dispatch filter and
// handler. Page events reach the same rows through PageEvent_HostHook,
// which the pointer and key road calls before a default action: the event
// is converted (InputEvent_FromPageEvent) with HOST_INPUT_FROM_PAGE set, and
// a non-zero answer means the host took the default over or the page
// prevented it.
//
// Widget road: each PageInput entry serves some target kinds (keys: window,
// element, plug-in; pointer: frame, element, plug-in), builds the page's
// InputEvent through the engine core's send entries and ignores the rest.
#include "engine/base/check.h"
#include "engine/layout/input_events.h"

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/interaction.h"

// ---------------------------------------------------------------- host road

void InputEvent_Init(HostInputEvent *event, const InputHandlerTable *table, const PageTarget *descriptor)
{
    *event = HostInputEvent{};
    // Without a table the event carries a null context and reference 0; the target fields below
    // are still filled from the descriptor.
    event->context = table ? table->context : nullptr;
    event->reference = table ? table->script_ref : 0;
    // A null descriptor leaves the target fields as the reset above made them. The handler row is
    // not chosen in this function either, so the caller sets handler_index before
    // InputEvent_Dispatch.
    if (!descriptor)
        return;
    switch (descriptor->kind) {
    case PAGE_TARGET_WINDOW:
        event->target_kind = HOST_TARGET_WINDOW;
        event->window = descriptor->window;
        // A window target also gets a frame, the window's focus frame, so that a handler finds
        // both; a null window leaves both null.
        event->frame = descriptor->window ? descriptor->window->focus_frame : nullptr;
        break;
    case PAGE_TARGET_FRAME:
    case PAGE_TARGET_ELEMENT:
    case PAGE_TARGET_PLUGIN:
        event->target_kind = descriptor->kind == PAGE_TARGET_FRAME     ? HOST_TARGET_FRAME
                             : descriptor->kind == PAGE_TARGET_ELEMENT ? HOST_TARGET_ELEMENT
                                                                       : HOST_TARGET_PLUGIN;
        event->frame = descriptor->frame;
        // The descriptor's own window field is not read for these kinds: the window follows from
        // the frame, and a null frame leaves both null.
        event->window = descriptor->frame ? descriptor->frame->window : nullptr;
        if (descriptor->kind == PAGE_TARGET_ELEMENT)
            event->element = descriptor->control;
        else if (descriptor->kind == PAGE_TARGET_PLUGIN)
            event->instance = descriptor->instance;
        break;
    default:
        break;   // an unknown kind names no target
    }
}

// Runs at most one handler, the one in the row that handler_index names, and answers 1 when the
// event ends up prevented or handled. The flags stay in the event, so the caller can still tell
// the two cases apart.
uint32_t InputEvent_Dispatch(InputHandlerTable *table, HostInputEvent *event)
{
    int32_t index = event->handler_index;
    // The range check guards both array reads below. A missing table or an index such as -1 runs
    // nothing, and the answer then rests on the flags the event came with.
    if (table && index >= 0 && index < INPUT_HANDLER_COUNT) {
        InputFilter filter = table->dispatch_filters[index];
        InputHandler handler = table->handlers[index];
        // The order matters: both pointers are tested before the filter runs, and the handler runs
        // only if the filter answers non-zero. A handler reports success with 0; any other result
        // leaves the event unhandled, so the default action may go on.
        if (filter && handler && filter(table, event, index, handler) && handler(table, event) == 0)
            event->flags |= HOST_INPUT_HANDLED;
    }
    return (event->flags & (HOST_INPUT_PREVENTED | HOST_INPUT_HANDLED)) ? 1 : 0;
}

// Keeps a row's handler for events the host made itself: one converted by InputEvent_FromPageEvent
// carries HOST_INPUT_FROM_PAGE and is turned away.
uint32_t InputFilter_NotFromPage(InputHandlerTable *, HostInputEvent *event, int32_t, InputHandler)
{
    return (event->flags & HOST_INPUT_FROM_PAGE) ? 0 : 1;
}

uint32_t InputFilter_FrameTarget(InputHandlerTable *, HostInputEvent *event, int32_t, InputHandler)
{
    // An event the page has prevented never reaches the handler, yet InputEvent_Dispatch still
    // answers 1 for it because of the same flag.
    if (event->flags & HOST_INPUT_PREVENTED)
        return 0;
    // This relies on the numeric order of the target codes: whatever is numbered below
    // HOST_TARGET_ELEMENT passes. Keep that in mind when adding or renumbering a code.
    return event->target_kind < HOST_TARGET_ELEMENT ? 1 : 0;
}

// ---------------------------------------------------------------- page events for the host

// The row of a key event type, or -1.
static int32_t key_index(int32_t type)
{
    switch (type) {
    case EVENT_KEYDOWN: return INPUT_INDEX_KEY_DOWN;
    case EVENT_KEYPRESS: return INPUT_INDEX_KEY_PRESS;
    case EVENT_KEYUP: return INPUT_INDEX_KEY_UP;
    default: return -1;
    }
}

// The row of a pointer event type, or -1 ("mouseover" and "mouseout" do not convert).
static int32_t pointer_index(int32_t type)
{
    switch (type) {
    case EVENT_MOUSEDOWN: return INPUT_INDEX_PEN_DOWN;
    case EVENT_MOUSEUP: return INPUT_INDEX_PEN_UP;
    case EVENT_MOUSEMOVE: return INPUT_INDEX_PEN_MOVE;
    case EVENT_MOUSEWHEEL: return INPUT_INDEX_WHEEL;
    case EVENT_CLICK: return INPUT_INDEX_TAP;
    case EVENT_DBLCLICK: return INPUT_INDEX_DOUBLE_TAP;
    case EVENT_CONTEXTMENU: return INPUT_INDEX_CONTEXT;
    default: return -1;
    }
}

// Fills only what is particular to keys. The window target set here is a default that
// InputEvent_FromPageEvent may replace with a plug-in or an element.
static void fill_key(HostInputEvent *event, int32_t index, const PageEvent *page_event)
{
    const intptr_t *d = page_event->detail;
    event->handler_index = index;
    event->target_kind = HOST_TARGET_WINDOW;
    // A key press carries a character and no key; key down and key up carry a key and no
    // character. For example, a keydown with key code 65 gives key_or_button 65 and char_or_x
    // INPUT_NO_CHAR.
    if (index == INPUT_INDEX_KEY_PRESS) {
        event->key_or_button = INPUT_NO_KEY;
        event->char_or_x = (uint32_t)d[DETAIL_CHAR_CODE];
    } else {
        event->key_or_button = (uint32_t)d[DETAIL_KEY_CODE];
        event->char_or_x = INPUT_NO_CHAR;
    }
    event->modifiers = (uint32_t)d[DETAIL_KEY_MODIFIERS];
    event->extra2 = 0;
}

// The pointer counterpart of fill_key, with the frame as the default target that the caller may
// replace.
static void fill_pointer(HostInputEvent *event, int32_t index, const PageEvent *page_event)
{
    const intptr_t *d = page_event->detail;
    event->handler_index = index;
    event->target_kind = HOST_TARGET_FRAME;
    // The field is shared with the character of key events and is unsigned, so an x of -5 is
    // stored as 4294967291; a reader has to cast it back to int32_t. The y below has a signed
    // field of its own.
    event->char_or_x = (uint32_t)d[DETAIL_CLIENT_X];
    event->y = (int32_t)d[DETAIL_CLIENT_Y];
    event->key_or_button = (uint32_t)d[DETAIL_BUTTON];
    event->extra1 = (uint32_t)d[DETAIL_EXTRA1];
    event->extra2 = (uint32_t)d[DETAIL_EXTRA2];
    event->modifiers = (uint32_t)d[DETAIL_MODIFIERS];
}

// Returns 1 when the page event has a row in the handler table and 0 otherwise. The event is reset
// in both cases, so nothing from an earlier use survives a 0.
uint32_t InputEvent_FromPageEvent(HostInputEvent *event, LayoutView *view, const PageEvent *page_event,
                                  void *control, int32_t plugin)
{
    *event = HostInputEvent{};
    if (!page_event || !page_event->type)
        return 0;
    int32_t type = (int32_t)page_event->type->id;
    int32_t index = key_index(type);
    // Key types are tried first, then pointer types; each lookup gives -1 for a type it does not
    // know, and a type unknown to both ends the conversion.
    if (index >= 0)
        fill_key(event, index, page_event);
    else if ((index = pointer_index(type)) >= 0)
        fill_pointer(event, index, page_event);
    else
        return 0;
    // This is a plain assignment, so it has to stay ahead of the line that adds
    // HOST_INPUT_PREVENTED.
    event->flags = HOST_INPUT_FROM_PAGE;
    const uint32_t prevented = EVENT_CANCELABLE | EVENT_PREVENTED;
    // Both bits must be set: a prevented mark on an event that cannot be cancelled does not count.
    if ((page_event->flags & prevented) == prevented)
        event->flags |= HOST_INPUT_PREVENTED;
    // A non-zero plug-in wins over a control, and a control counts only if the event is marked as
    // coming from it. Otherwise the default target kind from fill_key or fill_pointer stands and
    // the target's focus item goes along.
    if (plugin) {
        event->target_kind = HOST_TARGET_PLUGIN;
        event->instance = plugin;
    } else if (control && (page_event->flags & EVENT_FROM_CONTROL)) {
        event->target_kind = HOST_TARGET_ELEMENT;
        event->element = control;
    } else if (page_event->target) {
        event->item = (FocusItem *)page_event->target->focus;
    }
    // Frame, window and context are reached one from the other, so a null at one step makes the
    // rest null; host_table then finds no table and no handler runs.
    event->frame = view ? view->frame : nullptr;
    event->window = event->frame ? event->frame->window : nullptr;
    event->context = event->window ? event->window->context : nullptr;
    event->reference = page_event->script_ref;
    return 1;
}

// The host's table in the engine's layout settings, or null.
static InputHandlerTable *host_table(const HostInputEvent &event)
{
    if (!event.context)
        return nullptr;
    // The settings hold the table as an integer word, written by InputEvent_InstallHostTable; an
    // uninstalled table reads back as null.
    return (InputHandlerTable *)event.context->page_modules.layout.words[LS_INPUT_TABLE];
}

uint32_t PageEvent_HostHook(LayoutView *view, PageEvent *page_event, void *control, int32_t plugin)
{
    HostInputEvent event;
    // With no table installed this still answers 1 for a prevented event, since
    // InputEvent_Dispatch looks at the flags in any case.
    if (InputEvent_FromPageEvent(&event, view, page_event, control, plugin))
        return InputEvent_Dispatch(host_table(event), &event);
    // Types without a row, such as mouseover, have no host event to carry the flag, so the page's
    // own flags are tested here by the same two-bit rule.
    const uint32_t prevented = EVENT_CANCELABLE | EVENT_PREVENTED;
    return page_event && (page_event->flags & prevented) == prevented ? 1 : 0;
}

// Installs the table, or removes it when the table is null. The engine keeps only the pointer, so
// the table must outlive its installation.
void InputEvent_InstallHostTable(EngineContext *ctx, InputHandlerTable *table)
{
    LayoutSettings &settings = ctx->page_modules.layout;
    // The hook goes in and out together with the table: a null table clears both words.
    PageEventHostHookFn hook = table ? PageEvent_HostHook : nullptr;
    settings.words[LS_INPUT_TABLE] = (intptr_t)table;
    settings.words[LS_EVENT_HOOK] = (intptr_t)hook;
}

// ---------------------------------------------------------------- widget road

// The index and sub-item an element target names by its mode.
static void element_part(const PageTarget &target, int32_t *index, uint32_t *sub_item)
{
    *index = target.element_mode == TARGET_MODE_OPTION_INDEX ? (int32_t)target.part : -1;
    *sub_item = target.element_mode == TARGET_MODE_SUB_ITEM ? (uint32_t)target.part : 0;
}

static void to_plugin(const PageTarget &target, const InputEvent &input)
{
    // The plug-in sender is a function pointer that must be set before any input goes to a plug-in
    // target.
    assert(InteractionLater.send_to_plugin);
    // The input is a local variable of send_key or send_pointer, so its address is good only for
    // the duration of this call.
    InteractionLater.send_to_plugin(target.context, target.frame, target.instance, &input);
}

static void send_key(const PageTarget *target, int32_t kind, uint32_t key, uint32_t character,
                     uint32_t modifiers, int32_t reference)
{
    if (!target)
        return;
    switch (target->kind) {
    case PAGE_TARGET_WINDOW:
        Engine_SendKeyToWindow(target->context, target->window, kind, key, character, modifiers, reference);
        break;
    case PAGE_TARGET_ELEMENT: {
        int32_t index;
        uint32_t sub_item;
        // A target in option-index mode with part 3 gives index 3 and sub-item 0; in sub-item mode
        // it gives index -1 and sub-item 3; any other mode gives -1 and 0.
        element_part(*target, &index, &sub_item);
        Engine_SendKeyToElement(target->context, target->frame, target->control, kind, index, sub_item, key,
                                character, modifiers, reference);
        break;
    }
    case PAGE_TARGET_PLUGIN: {
        InputEvent input{};
        input.kind = kind;
        input.key_code = key;
        input.char_code = character;
        input.modifiers = modifiers;
        // The same "no option" value that element_part gives, since a plug-in target names no
        // part.
        input.index = -1;
        to_plugin(*target, input);
        break;
    }
    default:
        break;   // frames take no keys of their own
    }
}

// The words of one pointer input.
struct PointerWords {
    // The entries below fill this struct by position, so the field order is part of their meaning:
    // kind, x, y, button, modifiers, extra1, extra2. Swapping two fields of the same type would
    // still compile and send wrong values.
    int32_t kind, x, y, button;
    uint32_t modifiers, extra1, extra2;
};

// Shared by the pointer entries below, which differ only in the words they pass. A null target, or
// a kind without a case here, drops the input silently.
static void send_pointer(const PageTarget *target, const PointerWords &w, int32_t reference)
{
    if (!target)
        return;
    switch (target->kind) {
    case PAGE_TARGET_FRAME:
        Engine_SendPointerToFrame(target->context, target->frame, w.kind, w.x, w.y, w.button, w.modifiers,
                                  w.extra1, w.extra2, reference);
        break;
    case PAGE_TARGET_ELEMENT: {
        int32_t index;
        uint32_t sub_item;
        element_part(*target, &index, &sub_item);
        Engine_SendPointerToElement(target->context, target->frame, target->control, w.kind, index, sub_item,
                                    w.x, w.y, w.button, w.modifiers, w.extra1, w.extra2, reference);
        break;
    }
    case PAGE_TARGET_PLUGIN: {
        InputEvent input{};
        input.kind = w.kind;
        input.x = w.x;
        input.y = w.y;
        input.button = w.button;
        input.modifiers = w.modifiers;
        input.extra1 = w.extra1;
        input.extra2 = w.extra2;
        // Keys and pointers share one InputEvent, so the key fields are marked as absent
        // explicitly instead of being left at zero.
        input.key_code = INPUT_NO_KEY;
        input.char_code = INPUT_NO_CHAR;
        input.index = -1;
        to_plugin(*target, input);
        break;
    }
    default:
        break;   // a window takes no pointer input of its own
    }
}

void PageInput_KeyDown(const PageTarget *target, uint32_t key, uint32_t character, uint32_t modifiers,
                       int32_t reference)
{
    send_key(target, INPUT_KEY_DOWN, key, character, modifiers, reference);
}

void PageInput_KeyUp(const PageTarget *target, uint32_t key, uint32_t character, uint32_t modifiers,
                     int32_t reference)
{
    send_key(target, INPUT_KEY_UP, key, character, modifiers, reference);
}

void PageInput_PenDown(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                       uint32_t extra2, int32_t reference)
{
    send_pointer(target, PointerWords{INPUT_PEN_DOWN, x, y, button, modifiers, 0, extra2}, reference);
}

void PageInput_PenUp(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                     uint32_t extra2, int32_t reference)
{
    send_pointer(target, PointerWords{INPUT_PEN_UP, x, y, button, modifiers, 0, extra2}, reference);
}

// Pen moves carry no button (-1) and no extra words.
enum : int32_t { NO_BUTTON = -1 };

void PageInput_PenMove(const PageTarget *target, int32_t x, int32_t y, uint32_t modifiers, int32_t reference)
{
    send_pointer(target, PointerWords{INPUT_PEN_MOVE, x, y, NO_BUTTON, modifiers, 0, 0}, reference);
}

void PageInput_PenMoveFlagged(const PageTarget *target, int32_t x, int32_t y, uint32_t modifiers,
                              int32_t reference)
{
    // The held flag is added to the caller's modifiers, which otherwise pass unchanged; this is
    // the only difference from PageInput_PenMove.
    send_pointer(target, PointerWords{INPUT_PEN_MOVE, x, y, NO_BUTTON, modifiers | INPUT_MOD_PEN_HELD, 0, 0},
                 reference);
}

void PageInput_Wheel(const PageTarget *target, int32_t x, int32_t y, uint32_t modifiers, uint32_t extra1,
                     uint32_t extra2, int32_t reference)
{
    // The wheel is the only entry here that passes a caller's value in extra1; the others send 0
    // there.
    send_pointer(target, PointerWords{INPUT_WHEEL, x, y, NO_BUTTON, modifiers, extra1, extra2}, reference);
}

void PageInput_Tap(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                   uint32_t extra2, int32_t reference)
{
    send_pointer(target, PointerWords{INPUT_TAP, x, y, button, modifiers, 0, extra2}, reference);
}

// A double tap's second extra word.
enum : uint32_t { DOUBLE_TAP_COUNT = 2 };

// Sends a double tap. The second extra word is fixed, so unlike PageInput_Tap this entry takes
// none from the caller.
void PageInput_Pointer8(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                        int32_t reference)
{
    send_pointer(target, PointerWords{INPUT_DOUBLE_TAP, x, y, button, modifiers, 0, DOUBLE_TAP_COUNT},
                 reference);
}

void PageInput_Pointer9(const PageTarget *target, int32_t x, int32_t y, int32_t button, uint32_t modifiers,
                        uint32_t extra2, int32_t reference)
{
    // Sent as INPUT_CONTEXT, with the same words as a tap.
    send_pointer(target, PointerWords{INPUT_CONTEXT, x, y, button, modifiers, 0, extra2}, reference);
}

// Sends a list pick to an element. It builds the InputEvent itself and dispatches it straight to
// the frame's viewport, not through send_pointer or send_key.
void PageInput_SendEvent4110(const PageTarget *target)
{
    // The frame is dereferenced below for its viewport, so it is checked here together with the
    // control; other target kinds are ignored.
    if (!target || target->kind != PAGE_TARGET_ELEMENT || !target->control || !target->frame)
        return;
    InputEvent input{};
    input.kind = INPUT_LIST_PICK;
    input.control = target->control;
    // The picked option or sub-item comes from the target descriptor, as this entry has no
    // parameter for it.
    element_part(*target, &input.index, &input.sub_item);
    input.key_code = INPUT_NO_KEY;
    input.char_code = INPUT_NO_CHAR;
    PageEvent_Dispatch(&target->frame->viewport, &input);
    // The wake follows the dispatch, so the page has already been given the pick when the engine
    // is woken.
    Engine_Wake(target->context, nullptr);
}
