// focused_field.cpp: a window with one focused text field for key tests.
#include "support/focused_field.h"

#include <cstring>

#include "engine/widgets/widget_keys.h"

// Builds a widget system, a window view and one text field on a recording display, so that key
// events reach the caller's slot. Make succeeds only when the field really ends up as the view's
// focused control. Drop takes things apart in reverse order and also has to follow a Make that
// failed after the widget system started.
bool FocusedField::Make(int (*key_slot)(WidgetHandle widget, void *event))
{
    if (!WidgetSystem_Init(&system_, nullptr, &slot_))
        return false;
    // Set before the later steps can fail, so that Drop releases a half-finished Make.
    made_ = true;
    Display_Init(&system_.displays[0], &system_.plugin_displays[0], &host_.array, &host_.plugin_array);
    std::memset(&owner, 0, sizeof owner);
    if (!WindowView_InitFonts(&owner, &system_.displays[0], nullptr))
        return false;
    owner.system_slot = &slot_;
    std::memset(&window, 0, sizeof window);
    window.window_view = &owner;
    WidgetMethods keys = {};
    keys.event[WIDGET_EVENT_KEY_DOWN] = key_slot;
    keys.event[WIDGET_EVENT_KEY_UP] = key_slot;
    WidgetClass_SetMethods(system_.classes[CLASS_TEXT_FIELD], &keys);
    field = Widget_Create(&owner, CLASS_TEXT_FIELD);
    if (!field)
        return false;
    (void)Widget_Focus(field);
    return owner.focused_control == field;
}

void FocusedField::Drop()
{
    if (!made_)
        return;
    if (field)
        Widget_Destroy(field);
    field = nullptr;
    WindowView_FreeFonts(&owner);
    WidgetSystem_FreeClasses(&system_);
    made_ = false;
}

// The flag is the 32-bit word right after the Widget header in the field's heap block.
void FocusedField::SetEditing(bool on)
{
    *(uint32_t *)((Widget *)Heap_Lock(field) + 1) = on ? 1u : 0u;
    Heap_Unlock(field);
}
