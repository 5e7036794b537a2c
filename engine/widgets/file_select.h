// file_select.h: the file select, widget class 12, behind file inputs.
//
// A one-line text field showing the chosen file and a push button that
// opens the host's file chooser (UI slot 2; slot 3 closes it). The path,
// the text shown for it and a content type live in the file select; the
// form reads them through properties 0, 5 and 6 when it submits.
//
// Only a file the user chose is ever sent: a path is taken only from the
// chooser, that is while the chooser is being opened, is open or is being
// closed. A path the page or the form gives otherwise (a value attribute,
// property 5 from the form layer) is refused; an empty one still clears
// the choice, which is always safe.
#pragma once

#include <cstdint>

#include "engine/widgets/widget_system.h"

// Flags: bit 0 the chooser is open (the active bit every control shares),
// read-only, and the chooser slots being called.
enum : uint32_t { FILE_ACTIVE = 1, FILE_READ_ONLY = 2, FILE_CHOOSING = 4 };

// Properties beyond the shared ones: the path and the content type.
enum : int32_t { PROPERTY_FILE_PATH = 5, PROPERTY_CONTENT_TYPE = 6 };

// The argument of UI slot 4: the file select and the path; the host puts
// a new text to show for the path in `text`, or leaves it 0.
struct PathTextQuery {
    WidgetHandle widget;
    HandleString path;
    HandleString text;
};

struct FileSelectData {
    uint32_t flags;              // FILE_*
    WidgetHandle field;          // inner text field
    WidgetHandle button;         // inner push button
    HandleString path;           // the chosen file, or 0
    HandleString shown;          // what the field shows for the path, or 0
    HandleString content_type;   // or 0
    HandleString accept;         // the control's accept list, or 0
    uint32_t host_word;          // description word 4
    DisplayFont font;
    int32_t kind;                // control type; -1 none
    int32_t size;                // the size attribute
};

void FileSelectClass_Register(WidgetClass *widget_class);

// The chooser's answers. SetValue: the path (0 or empty: no file); a
// non-empty path only while choosing. SetText: the text shown for it,
// which the inner field shows too. 1, or 0 when refused or out of memory
// (nothing changes).
int FileSelect_SetValue(WidgetHandle widget, HandleString path);
int FileSelect_SetText(WidgetHandle widget, HandleString text);
