// page_input.cpp: key mapping, modifier bits and the delivery routine.
#include "shell/host/page_input.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstring>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/layout_view.h"
#include "engine/core/viewport.h"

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

}  // namespace

void PageInput_SetCaptured(const void *holder) { g_captured = holder; }
const void *PageInput_Captured() { return g_captured; }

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

void PageInput_SetWidgetEntries(const PageWidgetEntries *entries) { g_widgets = entries; }

void PageInput_SetObserver(void (*observer)(void *, const PaneInput &, bool), void *context)
{
    g_observer = observer;
    g_observer_context = context;
}

static void to_widget(const PaneInput &event)
{
    g_widgets->deliver(g_widgets->context, event);
}

// The page's dispatcher: the scroller's hooks first, then the engine.
static void dispatch(const PageInputTarget &target, const PaneInput &event)
{
    if (PageInputHooks *hooks = target.hooks) {
        bool taken = false;
        switch (event.kind) {
        case PAGE_KEY_DOWN: taken = hooks->KeyDownHook(event); break;
        case PAGE_KEY_UP: taken = hooks->KeyUpHook(event); break;
        case PAGE_CHAR: taken = hooks->CharHook(event); break;
        case PAGE_WHEEL: taken = hooks->WheelHook(event); break;
        default: break;
        }
        if (taken)
            return;
    }
    switch (event.kind) {
    case PAGE_KEY_DOWN:
        Engine_SendKeyToWindow(target.ctx, target.window, INPUT_KEY_DOWN, (uint32_t)event.key, INPUT_NO_CHAR,
                               event.modifiers, 0);
        break;
    case PAGE_CHAR:
        // A character arrives as a key down without a key code.
        Engine_SendKeyToWindow(target.ctx, target.window, INPUT_KEY_DOWN, INPUT_NO_KEY, (uint32_t)event.key,
                               event.modifiers, 0);
        break;
    case PAGE_KEY_UP:
        Engine_SendKeyToWindow(target.ctx, target.window, INPUT_KEY_UP, (uint32_t)event.key, INPUT_NO_CHAR,
                               event.modifiers, 0);
        break;
    case PAGE_WHEEL:
        Engine_SendPointerToFrame(target.ctx, target.frame, INPUT_WHEEL, event.x, event.y, -1, event.modifiers,
                                  (uint32_t)event.delta, (uint32_t)event.lines, 0);
        break;
    default:
        Engine_SendPointerToFrame(target.ctx, target.frame, event.kind, event.x, event.y, 0, event.modifiers, 0, 0,
                                  0);
        break;
    }
}

void PageInput_Deliver(const PageInputTarget &target, const PaneInput &event)
{
    bool keyed = event.kind == PAGE_KEY_DOWN || event.kind == PAGE_KEY_UP || event.kind == PAGE_CHAR;
    bool widget = g_widgets && ((keyed && g_widgets->focused_takes && g_widgets->focused_takes(g_widgets->context, event)) ||
                                (g_widgets->target_takes && g_widgets->target_takes(g_widgets->context, event)));
    if (g_observer)
        g_observer(g_observer_context, event, widget);
    if (widget)
        to_widget(event);
    else
        dispatch(target, event);
}

void PageInput_KeyDown(const PageInputTarget &target, int32_t key, uint32_t modifiers)
{
    PaneInput e{PAGE_KEY_DOWN, 0, 0, key, modifiers, 0xFFFF, 0, 0};
    PageInput_Deliver(target, e);
}

void PageInput_KeyUp(const PageInputTarget &target, int32_t key, uint32_t modifiers)
{
    PaneInput e{PAGE_KEY_UP, 0, 0, key, modifiers, 0xFFFF, 0, 0};
    PageInput_Deliver(target, e);
}

void PageInput_Char(const PageInputTarget &target, int32_t character, uint32_t modifiers)
{
    PaneInput e{PAGE_CHAR, 0, 0, character, modifiers, 0x10000, 0, 0};
    PageInput_Deliver(target, e);
}

void PageInput_Pen(const PageInputTarget &target, int32_t kind, int32_t x, int32_t y, uint32_t modifiers)
{
    PaneInput e{kind, x, y, 0, kind == PAGE_PEN_MOVE ? modifiers : 0, 0, 0, 0};
    PageInput_Deliver(target, e);
}

void PageInput_Wheel(const PageInputTarget &target, int32_t x, int32_t y, uint32_t modifiers, int32_t delta,
                     int32_t lines)
{
    PaneInput e{PAGE_WHEEL, x, y, 0, modifiers, 0, delta, lines};
    PageInput_Deliver(target, e);
}
