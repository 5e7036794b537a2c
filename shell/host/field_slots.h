// field_slots.h: the widget system's seven user-interface slots.
//
// A text field of a page is edited in a native edit control laid over it,
// and a file-select field asks a file dialog; the widget toolkit reaches
// both through seven {function, context} slots that the host fills. Each
// slot finds the editor that serves the widget's page pane (the pane's
// scroller) and calls its operation; a widget whose pane has none makes
// the slot do nothing (the drop slot still answers 1). Slot 4's argument
// is the file select's PathTextQuery: the answer goes into its text.
#pragma once

#include <cstdint>

#include "engine/base/strings.h"
#include "engine/widgets/widget_system.h"

class CFieldEditor {
public:
    virtual ~CFieldEditor() = default;
    // Slot 0: lays the native control over the field; its result becomes
    // the widget's native-editing flag.
    virtual int StartFieldEdit(WidgetHandle widget) = 0;
    // Slot 1: writes the text back and removes the control; non-zero when
    // it ended.
    virtual int EndFieldEdit(WidgetHandle widget) = 0;
    // Slot 2: the file dialog of a file-select field.
    virtual int ChooseFileForField(WidgetHandle widget) = 0;
    // Slot 3: the widget being edited now in the widget's pane (0 none),
    // and dropping that edit.
    virtual WidgetHandle CurrentEditWidget(WidgetHandle widget) = 0;
    virtual void DropEdit(WidgetHandle widget) = 0;
    // Slot 4: the text a file-select field shows for its path (a new
    // string, or 0 to show the path itself).
    virtual HandleString FileNameForDisplay(WidgetHandle widget, HandleString path) = 0;
    // Slot 5: a field's native editing began (the field) or ended (null):
    // the pointer of the field's page stays hidden meanwhile.
    virtual int EditingState(WidgetHandle widget) = 0;
};

// The editor of the pane that shows the widget, or null.
typedef CFieldEditor *(*FieldEditorFinder)(WidgetHandle widget);
// Null: no pane has an editor (the state until the page panes exist).
void FieldSlots_SetFinder(FieldEditorFinder finder);

// Fills the system's seven slots with the forwarders, context `host`.
void FieldSlots_Fill(WidgetSystem *system, void *host);
