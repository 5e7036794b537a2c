// form_controls.h: the form tree of a page view and its control records.
//
// Every form control of a page (INPUT, BUTTON, SELECT, OPTION, OPTGROUP,
// TEXTAREA) has a FormControlRecord in the page view's node heap, linked
// into the view's form tree:
//   root (the first node of PageView::controls)
//     FormRecord ... (one per FORM, in the order they were opened)
//       controls of the form in document order
//         SELECT: its options and option groups (options inside a group
//         are the group's children)
//     controls that belong to no form
// A removed control is relinked under the root without a form.
//
// Numbers kept on the records, so that a page's controls are numbered as
// they come (the history restores each by its numbers; scripts read an
// option's index) without counting their elder siblings each time:
//   - a form's number counts the forms from 1 (forms only ever join at
//     the end);
//   - a control's position counts the controls before it under the same
//     parent (a form, or the root: form 0), from 0; each parent counts its
//     controls. A control that joins or leaves a parent anywhere but after
//     its last control sets the view's form_numbers_stale, and every
//     position is made again when next read;
//   - an option's stored index less its select's index base is its index
//     among the select's options in tree order, always: an option joining
//     or leaving moves the indexes of the options on its shorter side (the
//     base moves for the rest), so that a select filled or emptied from
//     either end costs one step an option.
//
// The record side keeps the authoritative stored values (current and
// default text, checked and selected flags); the widget keeps what the
// user is editing. Push sends the stored value to the widget, get reads
// the widget's value into a ControlMessage, store writes a ControlMessage
// into the record by the FORM_STORE_* flags.
//
// A FormControlRecord starts with the core's FormControl (kind, flags,
// charset, value, widget, colours, font, sizes): the session history and
// the focus code hold the same pointer as a FormControl* and write kind,
// flags, companion and value when they restore a control.
//
// A file control's chosen file name only ever comes from its own widget:
// the history never restores one, and set and store take a file name only
// from a value just read from that widget, or when the registry's
// file-check hook accepts it (no hook: refused).
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/strings.h"
#include "engine/core/display_record.h"
#include "engine/core/layout_view.h"
#include "engine/layout/layout_build.h"

struct PageView;
struct DocumentViewer;

// ---- Names

// Control types, flags: the core's CONTROL_* (layout_view.h).
// FormRecord's first word, so that a node of the tree tells itself apart
// from a control (whose first word is its type).
enum : int32_t { FORM_NODE_KIND = 64 };

// A control's focus item while the control is disabled.
enum : uint32_t { FOCUS_ITEM_DISABLED = 0x8000 };

// Form methods and encodings.
enum : uint16_t { FORM_METHOD_GET = 1, FORM_METHOD_POST = 3 };
enum : uint16_t { FORM_ENCTYPE_URLENCODED = 1, FORM_ENCTYPE_TEXT_PLAIN = 2, FORM_ENCTYPE_MULTIPART = 4 };

// Textarea wrap modes (FormControlInit::size of a textarea).
enum : int32_t { WRAP_NONE_GIVEN = 0, WRAP_OFF = 1, WRAP_SOFT = 2, WRAP_HARD = 3 };

// Update flags of FormControl_StoreValue and FormControl_SetValue.
enum : uint32_t {
    FORM_STORE_CURRENT = 1, FORM_STORE_DEFAULT = 2, FORM_STORE_PUSH = 4, FORM_STORE_FILE = 8,
};
// Flags of FormControl_GetValueForScript.
enum : uint32_t { FORM_SCRIPT_DEFAULT = 0, FORM_SCRIPT_CURRENT = 1 };

// Codes of a ControlMessage (the record through which a control talks to
// its widget) beyond layout_build.h's colours, font and preferred size.
enum : int32_t {
    CONTROL_MESSAGE_TEXT = 0,            // push, get: 1 HandleString, 2 charset, 3 text flag
    CONTROL_MESSAGE_CHECKED = 1,         // push, get: 1 state
    CONTROL_MESSAGE_OPTION_SELECTED = 2, // push, get: 1 selected, 2 option index
    CONTROL_MESSAGE_OPTION_TEXT = 3,     // push: 1 text, 2 charset, 3 option index
    CONTROL_MESSAGE_FILE_NAME = 5,       // push, get: 1 HandleString
    CONTROL_MESSAGE_CONTENT_TYPE = 6,    // get: 1 HandleString
    CONTROL_MESSAGE_DISABLE = 8,         // command: 1 on
    CONTROL_MESSAGE_DISABLE_OPTION = 9,  // command: 1 on, 2 option index
    CONTROL_MESSAGE_READ_ONLY = 11,      // command: 1 on
    CONTROL_MESSAGE_MAX_LENGTH = 12,     // command: 1 length
    CONTROL_MESSAGE_FOCUS = 13,          // command
    CONTROL_MESSAGE_SIZE = 17,           // command: 1 width, 2 height
    CONTROL_MESSAGE_IGNORED = 18,
    CONTROL_MESSAGE_EMPTY = 28,
};
// The text flag of a code-0 get: 1 when a textarea's text is asked for a
// submission, else 0.
enum : int32_t { CONTROL_TEXT_FOR_DISPLAY = 0, CONTROL_TEXT_FOR_SUBMIT = 1 };

// The engine error posted, with no place, when the display refuses a
// widget or an option (the engine's page-allocation error).
enum : int32_t { FORM_ERROR_NO_WIDGET = 2, FORM_ERROR_NO_PLACE = 0 };

// Style defaults of a control.
enum : uint32_t { CONTROL_COLOUR_UNSET = 0xff000000u };
enum : int32_t { CONTROL_DIRECTION_LTR = 82, CONTROL_BIDI_NORMAL = 96 };

// Bounds on what a page hands in: texts kept by a control, and the
// visible rows a select asks for when it gives none.
enum : int32_t { FORM_TEXT_LIMIT = 1 << 20, SELECT_DEFAULT_ROWS_MULTIPLE = 4, SELECT_DEFAULT_ROWS_SINGLE = 1 };

// ---- Records

struct FormRecord {
    int32_t kind;                  // FORM_NODE_KIND
    Atom action;                   // decoded action; an empty atom when missing
    HandleString name;             // or 0
    HandleString id;               // or 0
    Atom target;                   // or null: the document's base target
    HandleString accept;           // or 0
    int32_t charset;               // submission charset (CharsetId)
    uint16_t method;               // FORM_METHOD_*
    uint16_t enctype;              // FORM_ENCTYPE_*
    void *element;                 // the FORM element
    void *box;                     // its layout record
    int32_t number;                // the form's number, from 1 (set as it joins the tree)
    int32_t control_count;         // its children (all controls)
};

// What the element handlers fill before a control is made or refreshed.
struct FormControlInit {
    void *element;
    FormRecord *form;              // or null: no form
    struct FormControlRecord *parent_control;   // an option's or group's select
    struct FormControlRecord *option_group;     // an option's group
    void *insert_before;           // reference node in the form tree, or null: last
    int32_t type;                  // CONTROL_*
    int32_t charset;               // of the value texts; the document's by default
    const char *accept; int32_t accept_length;
    const char *name; int32_t name_length;
    const char *value; int32_t value_length;
    int32_t size;                  // text inputs, select; textarea: WRAP_*
    int32_t max_length;            // -1: none
    int32_t disabled, read_only;
    int32_t shortcut_key;          // character code, 0 none
    int32_t tab_index;             // positive, else 0
    int32_t checked, selected;
    int32_t rows, cols;
    const char *src; int32_t src_length;
    int32_t multiple;
    int32_t reserved1;
    const char *label; int32_t label_length;
    const char *option_text; int32_t option_text_length;
    const char *alt; int32_t alt_length;
    void *font;                    // the style's font record, or null
    intptr_t init_word;            // handed to the description unread
    const char *format; int32_t format_length;   // -wap-input-format mask
    int32_t required;
    uint32_t colour;               // 0x00RRGGBB
    uint32_t background;           // CONTROL_COLOUR_UNSET: none
    int32_t direction;             // CONTROL_DIRECTION_LTR
    int32_t bidi;                  // CONTROL_BIDI_NORMAL
    // Texts above point into the document tree's text, which stays locked
    // once for each until Viewer_DoneWithInit.
    int32_t text_locks;
};

// Tails of the control kinds.
struct TextTail {                  // text, password, file, hidden, textarea
    HandleString synced;           // the value at the last synchronisation, or 0
    HandleString format;           // input format mask, or 0
    int32_t size;                  // textarea: WRAP_*
    int32_t max_length;            // -1 none
    HandleString accept;           // file: the accept list, or 0
    int32_t rows, cols;            // textarea
};
struct SelectTail {
    int32_t size;                  // visible rows, 0 none given
    int32_t option_count;
    int32_t index_base;            // subtracted from each option's stored index
};
struct OptionTail {                // options and option groups
    struct FormControlRecord *select;
    struct FormControlRecord *group;   // the option group, or null
    HandleString label;            // or 0
    HandleString text;             // an option's text (never 0 for an option)
    void *group_handle;            // a group: what the select's widget answered
    int32_t index;                 // an option in a select: its index plus the select's index base
};

struct FormControlRecord {
    FormControl common;            // kind, flags, companion (charset), value, widget, colours, font, sizes
    void *element;
    FormRecord *form;              // or null
    int32_t position;              // among the controls of its form or the root, from 0 (see above)
    HandleString default_value;    // or 0
    HandleString name;             // or 0
    union {
        TextTail text;
        SelectTail select;
        OptionTail option;
    } tail;
};

// What a widget is made and configured from (DESCRIBE_* words):
// ControlDescription of the display contract (display_record.h).

// Where a new option or group goes in its select's widget: five native
// words, as the display's add_option and add_option_group read them.
struct OptionPosition {
    FormControlRecord *group;      // the group it goes inside, or null
    void *group_handle;
    FormControlRecord *next_option;   // it goes before this option, or null: at the end
    intptr_t index;                // next_option's index, -1 none
    intptr_t inside;               // 1 when next_option lies inside the new node's parent
};
static_assert(sizeof(OptionPosition) == 5 * sizeof(intptr_t), "the display reads five words");

// The registry's file-check hook is PageModuleRegistry::file_check_hook.

// ---- The form tree

// The root node (null while the view has no controls list).
void *FormTree_Root(PageView *view);
// The first child of a tree node and the next sibling, or null.
void *FormTree_First(PageView *view, void *node);
void *FormTree_Next(PageView *view, void *node);
// A tree node is a FormRecord (else a FormControlRecord).
inline bool FormTree_IsForm(const void *node) { return *(const int32_t *)node == FORM_NODE_KIND; }
// Frees every string and widget of the tree under the root (the nodes go
// with the heap).
void FormTree_Release(PageView *view, void *root);
// Whether every kept number agrees with a count over the tree: the forms'
// numbers, the controls' positions (unless stale) and every select's
// option indexes. For tests, after each step.
bool FormTree_Check(PageView *view);
// A copy of a prepared record appended under the root: strings duplicated,
// atoms gain a reference. Null when out of memory (nothing kept).
FormRecord *Form_Create(PageView *view, const FormRecord *prepared);

// ---- Controls (the first argument is always the page view)

void FormControl_InitRecord(FormControlInit *init, void *element, int32_t charset);
// Types 0 to 11 only; null out of memory.
FormControlRecord *FormControl_Create(PageView *view, const FormControlInit *init);
FormControlRecord *FormControl_NewOption(PageView *view, const FormControlInit *init);
FormControlRecord *FormControl_NewOptGroup(PageView *view, const FormControlInit *init);
// An element opened again refreshes its control.
void FormControl_Update(PageView *view, FormControlRecord *control, const FormControlInit *init);
// Links the control into the tree (history restore when new).
void FormControl_Insert(PageView *view, FormControlRecord *control, const FormControlInit *init, int is_new);
void FormControl_Remove(PageView *view, FormControlRecord *control);
void FormControl_Describe(PageView *view, FormControlRecord *control, const FormControlInit *init,
                          ControlDescription *description);
// 1 with a widget (or none needed: hidden, image), 0 refused (error posted).
int FormControl_CreateWidget(PageView *view, FormControlRecord *control, const FormControlInit *init);
// The widget's preferred size into the size words, and the widget takes
// it: 1 when the size changed.
int FormControl_Measure(PageView *view, FormControlRecord *control, const ControlDescription *description);
// The same measure for a widget whose box fixes its size: it keeps it.
int FormControl_MeasureInPlace(PageView *view, FormControlRecord *control, const ControlDescription *description);
void FormControl_HideNative(PageView *view, FormControlRecord *control);
// Hides the placed widgets under start (the root when null) whose boxes
// left the visible rectangle.
void FormControl_HideOffscreen(PageView *view, void *start);
// Releases the control's widget through the display.
void FormControl_ReleaseWidget(PageView *view, FormControlRecord *control);

// Values. A text received through a ControlMessage is the receiver's:
// clear the record (FormControl_ClearValue) when done.
void FormControl_ClearValue(ControlMessage *value, int keep);
int FormControl_GetValue(PageView *view, FormControlRecord *control, ControlMessage *value);   // 1 answered
int FormControl_StoreValue(PageView *view, FormControlRecord *control, const ControlMessage *value,
                           uint32_t flags);   // 1, 0 out of memory
void FormControl_PushToNative(PageView *view, FormControlRecord *control);
void FormControl_SyncValue(PageView *view, FormControlRecord *control);
int FormControl_IsModified(PageView *view, FormControlRecord *control);
int FormControl_ResetValue(PageView *view, FormControlRecord *control);
// 0, or -6 out of memory.
int32_t FormControl_SetValue(PageView *view, FormControlRecord *control, const char *text, int32_t length,
                             uint32_t flags);
// 0 with *out (a new HandleString), -1 unsupported or no widget, -6.
int32_t FormControl_GetValueForScript(PageView *view, FormControlRecord *control, uint32_t flags,
                                      HandleString *out);
void FormControl_CheckRadio(PageView *view, FormControlRecord *control);
int FormControl_Command(PageView *view, FormControlRecord *control, const ControlMessage *command);

// Options.
// The option's index among its select's options; -1 when it lies in no
// select (or is no option).
int32_t FormControl_OptionIndex(PageView *view, FormControlRecord *option);
FormControlRecord *FormControl_NextOption(PageView *view, FormControlRecord *select, FormControlRecord *from,
                                          int32_t step);
// Takes the text (a HandleString) in every case.
void FormControl_SetOptionText(PageView *view, FormControlRecord *option, HandleString text);
void FormControl_OptionPosition(PageView *view, void *reference, void *parent, FormControlRecord *select,
                                OptionPosition *out);
// "Submit" / "Reset", or the host's label, or the Japanese words in a
// Japanese-family charset. Null out of memory.
HandleString FormControl_DefaultButtonLabel(PageView *view, int32_t type, int32_t charset);

// The layout's form slots over a view's tree (installed by Viewer_Install):
// forms are numbered 0 for the controls outside any form, then the
// FormRecords in order; a form's controls in order; a select's options.
void FormControl_InstallLayoutSlots();

// ---- Attribute readers and lookups of the HTML viewer

// A size, cols, rows or maxlength value: its leading decimal digits capped
// at INT32_MAX, or fallback when it has none (the viewer's one unsigned
// decimal reader, Viewer_ReadUnsignedDecimal).
int32_t Viewer_ReadCappedDecimal(const char *text, int32_t length, int32_t fallback);
void Viewer_ReadInputAttributes(DocumentViewer *viewer, void *element, FormControlInit *init);
// As INPUT; the type is submit unless it says reset or button.
void Viewer_ReadButtonAttributes(DocumentViewer *viewer, void *element, FormControlInit *init);
void Viewer_ReadTextAreaAttributes(DocumentViewer *viewer, void *element, FormControlInit *init);
void Viewer_ReadSelectAttributes(DocumentViewer *viewer, void *element, FormControlInit *init);
void Viewer_ReadOptionAttributes(DocumentViewer *viewer, void *element, FormControlInit *init);
// Unlocks the tree text the readers left locked for the init's texts.
void Viewer_DoneWithInit(DocumentViewer *viewer, FormControlInit *init);
// A FORM's method, enctype, accept-charset, target, name, id, accept and
// action into a prepared record (strings and atoms are the caller's to
// free with Form_FreePrepared). 1, or 0 out of memory.
int Viewer_ReadFormAttributes(DocumentViewer *viewer, void *element, FormRecord *prepared);
void Form_FreePrepared(FormRecord *prepared);

// The element's own record (an element's first data word).
FormRecord *Viewer_FormOfElement(void *element);
FormControlRecord *Viewer_ControlOfElement(void *element);
void Viewer_SetElementRecord(void *element, void *record);

// The form a control at node belongs to, or null; with reference, the
// form-tree node it goes before (null: last).
FormRecord *Viewer_FindFormOf(DocumentViewer *viewer, void *node, FormControlRecord *control, void **reference);
// The nearest SELECT above node (and the nearest OPTGROUP below it), or null.
void *Viewer_FindSelectOf(DocumentViewer *viewer, void *node, void **option_group);
// The form-tree node a new option or group goes before (null: last under
// parent).
void *Viewer_OptionInsertPoint(DocumentViewer *viewer, void *node, void *stop, FormControlRecord *parent,
                               FormControlRecord *control);
