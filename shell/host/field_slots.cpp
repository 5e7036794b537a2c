// field_slots.cpp: the forwarders behind the widget system's UI slots.
#include "shell/host/field_slots.h"

#include "engine/widgets/file_select.h"

namespace {

FieldEditorFinder finder;
// The editor that was last told a field's editing began: the notice that
// editing ended comes without the field.
CFieldEditor *noticed;

CFieldEditor *editor_of(void *widget) { return finder && widget ? finder((WidgetHandle)widget) : nullptr; }

// A slot that hands the widget to one operation of its editor; 0 without one.
template <int (CFieldEditor::*operation)(WidgetHandle)>
int forward(void *, void *widget)
{
    CFieldEditor *editor = editor_of(widget);
    return editor ? (editor->*operation)((WidgetHandle)widget) : 0;
}

// Only the widget being edited drops its edit; always 1.
int drop_edit(void *, void *widget)
{
    CFieldEditor *editor = editor_of(widget);
    if (editor && editor->CurrentEditWidget((WidgetHandle)widget) == (WidgetHandle)widget)
        editor->DropEdit((WidgetHandle)widget);
    return 1;
}

// The file select asks what to show for a path: the answer (or 0) goes
// into the query.
int path_text(void *, void *argument)
{
    auto *query = (PathTextQuery *)argument;
    if (!query)
        return 0;
    CFieldEditor *editor = editor_of(query->widget);
    query->text = editor ? editor->FileNameForDisplay(query->widget, query->path) : nullptr;
    return query->text != nullptr;
}

int editing_state(void *, void *widget)
{
    if (!widget)
        return noticed ? noticed->EditingState(nullptr) : 0;
    CFieldEditor *editor = editor_of(widget);
    if (editor)
        noticed = editor;
    return editor ? editor->EditingState((WidgetHandle)widget) : 0;
}

int nothing(void *, void *) { return 0; }

}  // namespace

void FieldSlots_SetFinder(FieldEditorFinder f)
{
    finder = f;
    noticed = nullptr;
}

void FieldSlots_Fill(WidgetSystem *system, void *host)
{
    static int (*const slots[WIDGET_UI_FUNCTIONS])(void *, void *) = {
        forward<&CFieldEditor::StartFieldEdit>,
        forward<&CFieldEditor::EndFieldEdit>,
        forward<&CFieldEditor::ChooseFileForField>,
        drop_edit,
        path_text,
        editing_state,
        nothing,
    };
    for (int i = 0; i < WIDGET_UI_FUNCTIONS; i++) {
        system->ui[i] = slots[i];
        system->ui_contexts[i] = host;
    }
}
