// form_dump.h: a page view's form tree as text, and the form elements of
// a parsed page made into records the way the element handlers make them.
//
// The dump has a line per form ("form METHOD enctype N charset NAME action
// "..." target "...""), its controls indented by two ("TYPE name "..."
// value "..." flags 0xHEX widget CLASS"), a select's options and groups
// below it ("option INDEX "TEXT"", "optgroup "LABEL""); controls outside
// any form stand at the left margin. Texts are escaped: bytes outside
// printable ASCII, quotes and backslashes as \xNN.
#pragma once

#include <functional>
#include <string>

struct PageView;
struct DocumentViewer;

// The widget's class name for the dump ("none" for a null widget when not given).
using WidgetClassName = std::function<std::string(void *widget)>;
std::string FormDump(PageView *view, const WidgetClassName &widget_class = nullptr);

// Makes the records of every FORM, INPUT, BUTTON, SELECT, OPTGROUP,
// OPTION and TEXTAREA of the viewer's tree in document order through the
// attribute readers, the lookups and the record operations (for tests that
// run before the element handlers). skip: an element left out. False when
// an operation failed.
bool FormDump_MakeRecords(DocumentViewer *viewer, void *skip = nullptr);
// Makes one control element's record (INPUT, BUTTON, SELECT, TEXTAREA,
// OPTION, OPTGROUP) as the handlers would.
bool FormDump_MakeControl(DocumentViewer *viewer, void *element);
