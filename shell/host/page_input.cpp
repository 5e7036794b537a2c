// page_input.cpp: key mapping, modifier bits, the engine's input table and
// the delivery routine.
#include "shell/host/page_input.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstring>

#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/heap_record.h"
#include "engine/widgets/display.h"
#include "engine/widgets/widget_events.h"
#include "engine/widgets/widget_keys.h"

int32_t MapKeyToEngine(int vk)
{
    switch (vk) {
    case 3: return 0x10003;
    case 8: return 0x10008;
    case 9: return 0x10009;
    case 12: return 0x1000C;
    case 13: return 0x1000A;
    case 44: return 0x1009A;
    case 45: return 0x1009B;
    case 46: return 0x1007F;
    case 47: return 0x1009C;
    case 144: return 0x10090;
    case 145: return 0x10091;
    case 160: case 161: return 0x10010;
    case 162: case 163: return 0x10011;
    case 164: case 165: return 0x10012;
    default: break;
    }
    if ((vk >= 16 && vk <= 40) || (vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90) || (vk >= 96 && vk <= 123))
        return 0x10000 + vk;
    return 0x10000;
}

namespace {

const void *g_captured;
const PageWidgetEntries *g_widgets;
void (*g_observer)(void *, const PaneInput &, bool);
void *g_observer_context;
// The hooks of the pane whose event is being delivered (the table's
// handlers run inside that delivery), or null.
PageInputHooks *g_delivering;

// The scroller's hook of a row; true when it took the event.
bool run_hook(PageInputHooks *hooks, const PaneInput &event)
{
    switch (event.kind) {
    case PAGE_KEY_DOWN: return hooks->KeyDownHook(event);
    case PAGE_KEY_UP: return hooks->KeyUpHook(event);
    case PAGE_CHAR: return hooks->CharHook(event);
    case PAGE_WHEEL: return hooks->WheelHook(event);
    default: return false;
    }
}

PaneInput pane_event(const HostInputEvent &e);

// The handler of the rows the scroller takes first: 0 when its hook took
// the event. Page events come back here through PageEvent_HostHook after
// the hooks saw their input on its way in; their default stays the
// engine's.
uint32_t scroller_handler(InputHandlerTable *, HostInputEvent *event)
{
    if ((event->flags & HOST_INPUT_FROM_PAGE) || !g_delivering)
        return 1;
    return run_hook(g_delivering, pane_event(*event)) ? 0 : 1;
}

InputHandlerTable make_table()
{
    InputHandlerTable t{};
    for (int32_t i = INPUT_INDEX_KEY_DOWN; i <= INPUT_INDEX_PEN_MOVE; i++)
        t.prefilters[i] = InputFilter_NotFromPage;
    for (int32_t i : {INPUT_INDEX_KEY_DOWN, INPUT_INDEX_KEY_PRESS, INPUT_INDEX_KEY_UP, INPUT_INDEX_WHEEL}) {
        t.dispatch_filters[i] = InputFilter_FrameTarget;
        t.handlers[i] = scroller_handler;
    }
    return t;
}

InputHandlerTable g_table = make_table();

}  // namespace

void PaneInput_SetCaptured(const void *holder) { g_captured = holder; }
const void *PaneInput_Captured() { return g_captured; }

uint32_t EngineModifiers(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons, bool captured)
{
    uint32_t bits = 0;
    if (keys & Qt::ShiftModifier)
        bits |= ENGINE_MOD_SHIFT;
    if (keys & Qt::ControlModifier)
        bits |= ENGINE_MOD_CONTROL;
    if (keys & Qt::AltModifier)
        bits |= ENGINE_MOD_ALT;
    if (captured)
        bits |= ENGINE_MOD_CAPTURE;
    if (buttons & Qt::RightButton)
        bits |= ENGINE_MOD_RIGHT;
    if (buttons & Qt::MiddleButton)
        bits |= ENGINE_MOD_MIDDLE;
    return bits;
}

uint32_t GetEngineModifierState()
{
    bool captured = g_captured != nullptr || QWidget::mouseGrabber() != nullptr;
    return EngineModifiers(QGuiApplication::keyboardModifiers(), QGuiApplication::mouseButtons(), captured);
}

void PaneInput_SetWidgetEntries(const PageWidgetEntries *entries) { g_widgets = entries; }

void PaneInput_SetObserver(void (*observer)(void *, const PaneInput &, bool), void *context)
{
    g_observer = observer;
    g_observer_context = context;
}

InputHandlerTable *PaneInput_Table() { return &g_table; }

void PaneInput_InstallTable(EngineContext *ctx)
{
    g_table.context = ctx;
    InputEvent_InstallHostTable(ctx, &g_table);
}

void PaneInput_RemoveTable(EngineContext *ctx)
{
    InputEvent_InstallHostTable(ctx, nullptr);
    if (g_table.context == ctx)
        g_table.context = nullptr;
}

// ---- Between the pane's words and the engine's record

// Keys: key down and key up carry INPUT_NO_CHAR, characters INPUT_NO_KEY.
enum : int32_t { KEY_VALUE = (int32_t)INPUT_NO_CHAR, CHAR_VALUE = (int32_t)INPUT_NO_KEY };

static bool keyed(int32_t kind)
{
    return kind == PAGE_KEY_DOWN || kind == PAGE_KEY_UP || kind == PAGE_CHAR;
}

namespace {

PaneInput pane_event(const HostInputEvent &e)
{
    PaneInput p{};
    p.kind = e.handler_index;
    p.modifiers = e.modifiers;
    if (keyed(p.kind)) {
        p.key = (int32_t)(p.kind == PAGE_CHAR ? e.char_or_x : e.key_or_button);
        p.value = p.kind == PAGE_CHAR ? CHAR_VALUE : KEY_VALUE;
    } else {
        p.x = (int32_t)e.char_or_x;
        p.y = e.y;
    }
    if (p.kind == PAGE_WHEEL) {
        p.delta = (int32_t)e.extra1;
        p.lines = (int32_t)e.extra2;
    }
    return p;
}

}  // namespace

// Keys aim at the window (its focused frame), pointer input at the pane's
// frame; a pane with a window but no frame of its own aims at the window.
static PageTarget page_target(const PageInputTarget &target, int32_t kind)
{
    PageTarget t{};
    t.context = target.ctx;
    if (keyed(kind) || !target.frame) {
        t.kind = PAGE_TARGET_WINDOW;
        t.window = target.window;
    } else {
        t.kind = PAGE_TARGET_FRAME;
        t.frame = target.frame;
    }
    return t;
}

static HostInputEvent host_event(const PageTarget &target, const PaneInput &event)
{
    HostInputEvent e;
    InputEvent_Init(&e, &g_table, &target);
    e.handler_index = event.kind;
    e.modifiers = event.modifiers;
    if (keyed(event.kind)) {
        e.key_or_button = event.kind == PAGE_CHAR ? INPUT_NO_KEY : (uint32_t)event.key;
        e.char_or_x = event.kind == PAGE_CHAR ? (uint32_t)event.key : INPUT_NO_CHAR;
    } else {
        e.char_or_x = (uint32_t)event.x;
        e.y = event.y;
    }
    if (event.kind == PAGE_WHEEL) {
        e.extra1 = (uint32_t)event.delta;
        e.extra2 = (uint32_t)event.lines;
    }
    return e;
}

// The page's own handling of what no handler of the table took: the
// engine's PageInput entries with the pane's target.
static void to_page(const PageTarget &target, const HostInputEvent &e)
{
    int32_t x = (int32_t)e.char_or_x;
    switch (e.handler_index) {
    case PAGE_KEY_DOWN:
    case PAGE_CHAR:
        PageInput_KeyDown(&target, e.key_or_button, e.char_or_x, e.modifiers, e.reference);
        break;
    case PAGE_KEY_UP: PageInput_KeyUp(&target, e.key_or_button, e.char_or_x, e.modifiers, e.reference); break;
    case PAGE_PEN_DOWN: PageInput_PenDown(&target, x, e.y, 0, e.modifiers, 0, e.reference); break;
    case PAGE_PEN_UP: PageInput_PenUp(&target, x, e.y, 0, e.modifiers, 0, e.reference); break;
    case PAGE_PEN_MOVE: PageInput_PenMove(&target, x, e.y, e.modifiers, e.reference); break;
    case PAGE_WHEEL: PageInput_Wheel(&target, x, e.y, e.modifiers, e.extra1, e.extra2, e.reference); break;
    case PAGE_TAP: PageInput_Tap(&target, x, e.y, 0, e.modifiers, 0, e.reference); break;
    default: break;
    }
}

// The toolkit's own test of whether an event has a target widget: a key
// while the window has a focused control; pointer input while a control
// or view holds the pen or is hovered, or when the point lies over a
// control or a view other than the root view.
static bool toolkit_takes(const PageTarget &page, const PaneInput &event)
{
    WindowView *wv = WidgetEvent_WindowView(&page);
    if (!wv || !wv->root_view)
        return false;
    if (keyed(event.kind))
        return wv->focused_control != nullptr;
    if (wv->capture || wv->hover)
        return true;
    WidgetHandle view, control;
    return Widget_LocateTarget(&page, event.x, event.y, &view, &control) || control;
}

// The toolkit's entry point of the event's kind.
static void toolkit_deliver(const PageTarget &page, const HostInputEvent &e)
{
    int32_t x = (int32_t)e.char_or_x;
    switch (e.handler_index) {
    case PAGE_KEY_DOWN:
    case PAGE_CHAR: (void)Widget_KeyDown(&page, e.key_or_button, e.char_or_x, e.modifiers, e.reference); break;
    case PAGE_KEY_UP: (void)Widget_KeyUp(&page, e.key_or_button, e.char_or_x, e.modifiers, e.reference); break;
    case PAGE_PEN_DOWN: (void)Widget_PenDown(&page, x, e.y, 0, (int32_t)e.modifiers, 0, e.reference); break;
    case PAGE_PEN_UP: (void)Widget_PenUp(&page, x, e.y, 0, (int32_t)e.modifiers, 0, e.reference); break;
    case PAGE_PEN_MOVE: (void)Widget_PenMove(&page, x, e.y, (int32_t)e.modifiers, e.reference); break;
    case PAGE_WHEEL:
        (void)Widget_WheelEvent(&page, x, e.y, (int32_t)e.modifiers, (int32_t)e.extra1, (int32_t)e.extra2,
                                e.reference);
        break;
    case PAGE_TAP: (void)Widget_Tap(&page, x, e.y, 0, (int32_t)e.modifiers, 0, e.reference); break;
    default: break;
    }
}

// Where the event goes instead of the table.
enum WidgetRoad { TO_TABLE, FOCUS_TOOK, TO_WIDGETS };

// A tap on a child frame's view (no control under it, nothing holding the
// pen): the page it belongs to is the child frame's, which only the view
// knows, so the tap takes the road the pen down and up took before it.
static bool tap_on_child_view(const PageTarget &page, const PaneInput &event)
{
    if (event.kind != PAGE_TAP)
        return false;
    WindowView *wv = WidgetEvent_WindowView(&page);
    if (!wv || !wv->root_view || wv->capture)
        return false;
    WidgetHandle view = nullptr, control = nullptr;
    return Widget_LocateTarget(&page, event.x, event.y, &view, &control) && !control;
}

// A tap while a widget holds the pen (an open drop-down's list): the pen
// down and up before it went to that widget, and so does the tap, which
// ends what they began (the list closes after a pick).
static bool tap_on_capture(const PageTarget &page, const PaneInput &event)
{
    if (event.kind != PAGE_TAP)
        return false;
    WindowView *wv = WidgetEvent_WindowView(&page);
    return wv && wv->root_view && wv->capture;
}

// A key the window's focused control took (it has seen the key), or an
// event whose target has a widget when the table's pre-filter for its kind
// accepts it.
static WidgetRoad to_widgets(const PageInputTarget &target, const PageTarget &page, const PaneInput &event,
                             HostInputEvent *e)
{
    if (keyed(event.kind) && Focus_SendToFocusedWidget(target.window, e))
        return FOCUS_TOOK;
    if (g_table.flags & INPUT_TABLE_SKIP_PREFILTERS)
        return TO_TABLE;
    bool takes = g_widgets ? g_widgets->target_takes && g_widgets->target_takes(g_widgets->context, event)
                           : toolkit_takes(page, event);
    if (!takes)
        return TO_TABLE;
    if (!g_widgets && tap_on_child_view(page, event))
        return TO_WIDGETS;
    if (!g_widgets && tap_on_capture(page, event))
        return TO_WIDGETS;
    InputFilter filter = e->handler_index >= 0 && e->handler_index < INPUT_HANDLER_COUNT
                             ? g_table.prefilters[e->handler_index]
                             : nullptr;
    return filter && filter(&g_table, e, e->handler_index, g_table.handlers[e->handler_index]) ? TO_WIDGETS
                                                                                             : TO_TABLE;
}

// The script record of the input being handled ends with it.
static void release_pending(int32_t pending)
{
    if (!pending)
        return;
    if (g_table.script_ref && g_table.context)
        HeapRecord_Release(&g_table.context->tree, g_table.script_ref);
    g_table.script_ref = 0;
}

void PaneInput_Deliver(const PageInputTarget &target, const PaneInput &event)
{
    int32_t pending = g_table.script_ref;
    PageTarget page = page_target(target, event.kind);
    HostInputEvent e = host_event(page, event);
    WidgetRoad road = to_widgets(target, page, event, &e);
    bool widget = road != TO_TABLE;
    if (g_observer)
        g_observer(g_observer_context, event, widget);
    if (widget) {
        if (g_widgets && g_widgets->deliver)
            g_widgets->deliver(g_widgets->context, event);
        else if (!g_widgets && road == TO_WIDGETS)
            toolkit_deliver(page, e);
    } else {
        PageInputHooks *outer = g_delivering;
        g_delivering = target.hooks;
        if (!InputEvent_Dispatch(&g_table, &e))
            to_page(page, e);
        g_delivering = outer;
    }
    release_pending(pending);
}

void PaneInput_KeyDown(const PageInputTarget &target, int32_t key, uint32_t modifiers)
{
    PaneInput e{PAGE_KEY_DOWN, 0, 0, key, modifiers, KEY_VALUE, 0, 0};
    PaneInput_Deliver(target, e);
}

void PaneInput_KeyUp(const PageInputTarget &target, int32_t key, uint32_t modifiers)
{
    PaneInput e{PAGE_KEY_UP, 0, 0, key, modifiers, KEY_VALUE, 0, 0};
    PaneInput_Deliver(target, e);
}

void PaneInput_Char(const PageInputTarget &target, int32_t character, uint32_t modifiers)
{
    PaneInput e{PAGE_CHAR, 0, 0, character, modifiers, CHAR_VALUE, 0, 0};
    PaneInput_Deliver(target, e);
}

void PaneInput_Pen(const PageInputTarget &target, int32_t kind, int32_t x, int32_t y, uint32_t modifiers)
{
    PaneInput e{kind, x, y, 0, kind == PAGE_PEN_MOVE ? modifiers : 0, 0, 0, 0};
    PaneInput_Deliver(target, e);
}

void PaneInput_Wheel(const PageInputTarget &target, int32_t x, int32_t y, uint32_t modifiers, int32_t delta,
                     int32_t lines)
{
    PaneInput e{PAGE_WHEEL, x, y, 0, modifiers, 0, delta, lines};
    PaneInput_Deliver(target, e);
}
