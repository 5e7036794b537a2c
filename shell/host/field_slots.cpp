// field_slots.cpp: the forwarders behind the widget system's UI slots.
#include "shell/host/field_slots.h"

namespace {

FieldEditorFinder finder;

CFieldEditor *editor_of(void *widget) { return finder && widget ? finder((WidgetHandle)widget) : nullptr; }

int start_edit(void *, void *widget)
{
    CFieldEditor *editor = editor_of(widget);
    return editor ? editor->StartFieldEdit((WidgetHandle)widget) : 0;
}

int end_edit(void *, void *widget)
{
    CFieldEditor *editor = editor_of(widget);
    return editor ? editor->EndFieldEdit((WidgetHandle)widget) : 0;
}

int choose_file(void *, void *widget)
{
    CFieldEditor *editor = editor_of(widget);
    return editor ? editor->ChooseFileForField((WidgetHandle)widget) : 0;
}

// Only the widget being edited drops its edit; always 1.
int drop_edit(void *, void *widget)
{
    CFieldEditor *editor = editor_of(widget);
    if (editor && editor->CurrentEditWidget() == (WidgetHandle)widget)
        editor->DropEdit();
    return 1;
}

int file_name(void *, void *widget)
{
    CFieldEditor *editor = editor_of(widget);
    return editor ? editor->FileNameForDisplay((WidgetHandle)widget) : 0;
}

int scroller_operation(void *, void *widget)
{
    CFieldEditor *editor = editor_of(widget);
    return editor ? editor->ScrollerOperation((WidgetHandle)widget) : 0;
}

int nothing(void *, void *) { return 0; }

}  // namespace

void FieldSlots_SetFinder(FieldEditorFinder f) { finder = f; }

void FieldSlots_Fill(WidgetSystem *system, void *host)
{
    static int (*const slots[WIDGET_UI_FUNCTIONS])(void *, void *) = {
        start_edit, end_edit, choose_file, drop_edit, file_name, scroller_operation, nothing,
    };
    for (int i = 0; i < WIDGET_UI_FUNCTIONS; i++) {
        system->ui[i] = slots[i];
        system->ui_contexts[i] = host;
    }
}
