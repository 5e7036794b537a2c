// form_submit.h: a form's data set and its reset.
//
// Collecting walks a form's controls in document order and adds the
// successful ones to a PostBody of the form's encoding (names and values
// converted into the form's submission charset), then the activating
// image's x and y. Text controls are validated first: an empty required
// one or one breaking its input format posts its error and stops the
// collection. Resetting puts every control back to its default.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/viewer/form_controls.h"

struct LoadRequest;
struct OriginRecord;

struct PageView;

// Conversion option words handed to FormControl_ConvertValue: one for the
// texts of text-like controls, one for the values of checkboxes, radios,
// buttons, hidden inputs and options, one for names. Only
// FORM_CONVERT_KEEP_NBSP is read.
enum : uint32_t {
    FORM_CONVERT_KEEP_NBSP = 0x100,   // keep a no-break-space byte the target cannot hold
    FORM_CONVERT_TEXTS = 0, FORM_CONVERT_VALUES = 0, FORM_CONVERT_NAMES = 0,
};

// The engine error (kind 32) of an empty required field, and the place
// kind it is posted with.
enum : int32_t { FORM_ERROR_INPUT_REQUIRED = 9, FORM_ERROR_PLACE_FRAME = 2 };

// The request flag of a script's submission (a user's carries
// REQUEST_TOP_LEVEL; a POST also bypasses the cache).
enum : uint32_t { FORM_REQUEST_BY_SCRIPT = 0x40000 };
// The mode a target naming no frame opens its new window with.
enum : int32_t { FORM_WINDOW_MODE = 2 };

// The most bytes a converted name or value may take.
enum : int32_t { FORM_CONVERTED_LIMIT = 16 << 20 };

// The text (in source) converted into target for a submission: a new
// HandleString, or null out of memory or past FORM_CONVERTED_LIMIT.
// A source of no known charset gives a copy.
HandleString FormControl_ConvertText(HandleString text, int32_t source, int32_t target, uint32_t options);
// As above from the view's document charset.
HandleString FormControl_ConvertValue(PageView *view, HandleString text, int32_t target, uint32_t options);

// Non-zero when the fetched text (in the control's charset) may be sent;
// else the error has been posted.
int FormControl_Validate(PageView *view, FormControlRecord *control, HandleString fetched);
// Adds the control's pairs to body. 1 to go on, 0 to stop the submission.
int FormControl_AddSubmitPairs(PageView *view, FormControlRecord *control, int32_t charset, int32_t enctype,
                               HeapHandle body);
// Adds {name.x, x} and {name.y, y} (bare x and y without a name). 1, 0 out of memory.
int Form_AddImageCoordinates(HeapHandle body, HandleString name, int32_t x, int32_t y);
// The data set: a PostBody of the enctype's kind (one reference, the
// caller's), or null. control: the activating submit button or image, or
// null (Enter in a field, a script).
HeapHandle Form_CollectPairs(PageView *view, FormRecord *form, FormControlRecord *control, int32_t enctype,
                             int is_image, int32_t x, int32_t y);
// Puts every control of the form back to its default.
void Form_Reset(PageView *view, FormRecord *form);

// The form's action resolved against the document's base URL (a base
// element's, else the document's address), non-ASCII characters escaped
// in the document charset (UTF-8 for a Unicode one): 0 with a new Atom in
// *url, or -6 / -8.
int Form_ResolveAction(PageView *view, FormRecord *form, Atom *url);
// Fills request (cleared by the caller, released by the caller in every
// case) with the submission: a POST carrying the data set, or a GET whose
// query is the encoded set (the action's query dropped, its fragment
// kept). 1 built, 0 not (an error already posted, or out of memory).
int Form_BuildSubmission(PageView *view, LoadRequest *request, FormRecord *form, FormControlRecord *control,
                         int is_image, int32_t x, int32_t y, int by_script);
// The default action of a submit event: builds the submission and asks
// for its load in the form's target frame (without a target, the base
// target a base element gave; without either, the form's own frame), or
// for a new window when the target names no frame. control: the
// activating submit button or image, or null; x, y: the pen on the
// image's box.
void Form_SubmitFromControl(PageView *view, FormRecord *form, FormControlRecord *control, int is_image,
                            int32_t x, int32_t y, const OriginRecord *origin);
// The script's submit method: the same request with the script's flag and
// no activating control, routed as above.
void Form_SubmitFromScript(PageView *view, FormRecord *form, const OriginRecord *origin);
// Fills the layout's form slots (a control's form, the records of controls
// and forms, a form's controls in order, submit and reset), so that the
// page events' submit and reset defaults reach Form_SubmitFromControl and
// Form_Reset.
void FormSubmit_InstallSlots();
