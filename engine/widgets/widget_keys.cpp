// widget_keys.cpp: keys of a window handed to its focused control first.
#include "engine/widgets/widget_keys.h"

#include "engine/core/browser_window.h"
#include "engine/widgets/display.h"

// The event slot kind of a key input, or -1 for other input.
static int32_t key_kind(int32_t handler_index)
{
    switch (handler_index) {
    case INPUT_INDEX_KEY_DOWN:
    case INPUT_INDEX_KEY_PRESS: return WIDGET_EVENT_KEY_DOWN;
    case INPUT_INDEX_KEY_UP: return WIDGET_EVENT_KEY_UP;
    default: return -1;
    }
}

uint32_t Focus_SendToFocusedWidget(BrowserWindow *window, const HostInputEvent *event)
{
    if (!window || !window->window_view || !event)
        return 0;
    WidgetHandle control = window->window_view->focused_control;
    int32_t kind = key_kind(event->handler_index);
    if (!control || kind < 0)
        return 0;
    auto *w = (Widget *)Heap_Lock(control);
    int (*slot)(WidgetHandle, void *) = w->widget_class->methods.event[kind];
    Heap_Unlock(control);
    WidgetEvent key{{kind, (intptr_t)control, (intptr_t)event->key_or_button, (intptr_t)event->char_or_x,
                     (intptr_t)event->modifiers, event->reference}};
    if (slot)
        (void)slot(control, &key);
    // The slot may have destroyed or blurred the control.
    if (window->window_view->focused_control != control)
        return 0;
    return Widget_IsActive(control) ? 1 : 0;
}

WidgetKeyEvent WidgetKeyEvent_Of(const void *event)
{
    const intptr_t *w = ((const WidgetEvent *)event)->words;
    return {(int32_t)w[EVENT_KIND], (WidgetHandle)w[EVENT_WIDGET], (uint32_t)w[EVENT_KEY_CODE],
            (uint32_t)w[EVENT_CHARACTER], (uint32_t)w[EVENT_MODIFIERS], (int32_t)w[EVENT_KEY_CONTEXT]};
}
