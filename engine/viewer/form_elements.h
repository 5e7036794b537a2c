// form_elements.h: what the box walk does with FORM, INPUT, BUTTON, SELECT,
// OPTGROUP, OPTION and TEXTAREA, and the control boxes HTML and WML share.
//
// Each open action reads the element's attributes and computed style into
// a FormRecord or FormControlInit (form_controls.h), makes the record the
// first time the element opens (later openings refresh and re-insert it),
// gives the element its boxes and its focus item, and attaches the page
// actions through which a click toggles a check box or checks a radio.
// TEXTAREA and OPTION take their text when they close; SELECT's close
// measures the control again once its options are in. Every action
// answers 1, or 0 when memory, a box or a record cannot be made.
#pragma once

#include <cstdint>

#include "engine/layout/layout_build.h"
#include "engine/viewer/form_controls.h"

struct DocumentViewer;
struct FocusItem;
struct InsertHint;
struct RecordNode;
struct StylePropertyList;

// Engine defaults of a TEXTAREA without rows or cols (HTML's own).
enum : int32_t { TEXTAREA_DEFAULT_ROWS = 2, TEXTAREA_DEFAULT_COLS = 20 };
// A text, password or file input without a size.
enum : int32_t { INPUT_DEFAULT_SIZE = 20 };

// Focus-item flags a control's item takes (interaction.h's FI_* by the
// meaning they have for a control).
enum : uint32_t {
    CONTROL_ITEM_DISABLED = 0x8000,        // FI_NO_LISTENERS: a disabled control takes no events
    CONTROL_ITEM_BUTTON = 0x25,            // a BUTTON: focusable, a control box, pressable
};
// The events a control's state-style pair record follows: focus and
// blur; a BUTTON also the pen's down, up and out.
enum : int32_t { CONTROL_STATE_EVENTS = 0x600, BUTTON_STATE_EVENTS = 0x3e00 };

// ---- Control boxes (shared with WML)

// Boxes of a control whose record is attached (Layout_AttachStyle): the
// control's colours and font from the record's style into init, its widget
// made the first time (refreshed later: description, colours, font,
// measure), the box by the style's construction code (inline, floated,
// positioned, block-level; none for display none, column groups and
// columns), and the focus item with FI_CONTROL, FI_FOCUSABLE when the
// widget exists, FI_HIDDEN while the view is being built. The Alt family
// (an image input) builds the replaced variants and marks the item
// FI_DEFAULT_RING. *item (may be null) receives the focus item.
int Wml_MakeControlBox(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, RecordNode *record,
                       FormControlRecord *control, FormControlInit *init, FocusItem **item);
int Wml_MakeControlBoxAlt(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, RecordNode *record,
                          FormControlRecord *control, FormControlInit *init, FocusItem **item);

// ---- Shared steps

// The record's computed text colour, background colour (CONTROL_COLOUR_UNSET
// when transparent) and font into init, as a control box takes them; an
// option and an option group take theirs the same way. 1, or 0 when the
// style step fails; without a record or style the init stays as it is.
int FormControl_StyleIntoInit(DocumentViewer *viewer, RecordNode *record, FormControlInit *init);

// The -wap-input-format text of a finished style (null when none; the
// text stays the style's) and its required flag into *required:
// -wap-input-required true or false, else (none) whether the mask fixes
// at least one character.
const char *FormControl_RequiredFromStyle(DocumentViewer *viewer, StylePropertyList **style, int32_t *length,
                                          int32_t *required);
// Makes the element's control the first time (kept as the element's
// record), else refreshes it; then inserts it. 1, or 0.
int FormControl_CreateOrUpdate(DocumentViewer *viewer, void *element, FormControlInit *init,
                               FormControlRecord **out);
// A LABEL without "for" waiting for its control: the nearest enclosing
// label item whose target is still empty labels this element's record.
void FormControl_BindOpenLabel(DocumentViewer *viewer, void *node);

// ---- The rows of the element table

int Form_FromAttributes(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                        StylePropertyList **style);
int Viewer_OpenInput(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                     StylePropertyList **style);
// An image input's new src (null: removed): it is bound to the image of
// the URL and its box sized from that image once its size is known.
// Other inputs change nothing. 0, or -6 out of memory.
int32_t Input_ImageSourceChanged(DocumentViewer *viewer, void *element, const char *src, int32_t length);
// Nothing for a control's INPUT; the generic close for one opened without a control.
int Input_CloseElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);
int Button_OpenElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                       StylePropertyList **style);
int Select_OpenElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                       StylePropertyList **style);
int Select_CloseElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);
int OptGroup_OpenElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                         StylePropertyList **style);
int Option_OpenElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                       StylePropertyList **style);
int Option_CloseElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);
int Textarea_OpenElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                         StylePropertyList **style);
int Textarea_CloseElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);

// The INPUT handler once the attributes are read and the form looked up.
int Input_OpenElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style, FormControlInit *init);

// Fills the FORM, INPUT, BUTTON, SELECT, OPTGROUP, OPTION and TEXTAREA rows
// of ViewerElementActions and the layout's click reactions (check a radio,
// store a check box's state).
void FormElements_Install();
