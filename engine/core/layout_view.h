// layout_view.h: what the frame code uses of a frame's layout and form controls.
//
// Every frame's viewport embeds a LayoutView: the link between the frame
// and the layout and element-handling layers that lay its document out,
// paint it, keep its focus list and its form controls. Those layers fill a
// LayoutOps table for the frame class; the frame code calls only through
// it. Every slot may be null, and the inline wrappers below then give the
// answer of a view with nothing laid out (no boxes, finished at once, no
// focusable elements, no controls), so that frames work before those
// layers are present. Elements are the document layer's opaque records.
#pragma once

#include <cstdint>

#include "engine/base/strings.h"

struct DocumentFrame;
struct WindowDisplay;
struct LayoutView;
struct PageView;
struct Viewport;

// A rectangle {x, y, width, height}, in the order the display takes it.
struct ViewRect {
    int32_t x, y, width, height;
};

// The input a frame's page receives (the engine's InputPageEvent): what a
// key or the pen did, aimed at the frame or at one of its form controls.
// Kinds (INPUT_*) and the words each kind uses are named below.
enum : int32_t {
    INPUT_KEY_DOWN = 1, INPUT_KEY_UP = 2, INPUT_PEN_DOWN = 3, INPUT_PEN_UP = 4, INPUT_PEN_MOVE = 5,
    INPUT_WHEEL = 6, INPUT_TAP = 7, INPUT_DOUBLE_TAP = 8, INPUT_CONTEXT = 9,
    INPUT_PEN_DRAG = 4103,     // a pen move with the drag flag
    INPUT_LIST_PICK = 4110,    // a list control's pick
    INPUT_WML_ACTION = 4130,
};
enum : uint32_t {
    INPUT_NO_KEY = 0x10000,    // key_code: none
    INPUT_NO_CHAR = 65535,     // char_code: none
    INPUT_MOD_PEN_HELD = 16,   // modifiers: the pen is held (a drag)
};
struct InputEvent {
    int32_t kind;              // INPUT_*
    int32_t x, y;              // pointer position in frame coordinates
    uint32_t modifiers;
    uint32_t key_code;         // INPUT_NO_KEY: none
    uint32_t char_code;        // INPUT_NO_CHAR: none
    void *control;             // the form control aimed at (FormControl), or null: the frame
    int32_t index;             // option or area index inside the control, -1 none
    uint32_t sub_item;         // sub-item id inside the control, 0 none
    int32_t button;            // pointer button
    uint32_t extra1, extra2;   // passed to the page event unchanged (wheel data)
    int32_t script_ref;        // a counted script-side record, 0 none
};

// Page event types of the focus code (entries of the page event type table).
enum : int32_t {
    FOCUS_EVENT_CLICK = 3,
    FOCUS_EVENT_CHANGE = 17,
    FOCUS_EVENT_FOCUS = 20,
    FOCUS_EVENT_BLUR = 21,
    FOCUS_EVENT_PICK = 25,
};

// What a "change" event carries besides its target.
struct FocusEventInfo {
    uint32_t flags;                    // the focus move's flags
    DocumentFrame *new_frame;
    void *new_element;
    DocumentFrame *old_frame;
    void *old_element;
};

// Form control kinds: the element layer's numbering, which the session
// history stores (HISTORY_CONTROL_* in session_history.h use the same).
enum : int32_t {
    CONTROL_TEXT = 0,
    CONTROL_PASSWORD = 1,
    CONTROL_CHECKBOX = 2,
    CONTROL_RADIO = 3,
    CONTROL_SUBMIT = 4,
    CONTROL_RESET = 5,
    CONTROL_FILE = 6,
    CONTROL_HIDDEN = 7,
    CONTROL_IMAGE = 8,                 // a submitting image
    CONTROL_BUTTON = 9,
    CONTROL_TEXT_AREA = 10,
    CONTROL_SELECT = 11,               // a list
    CONTROL_OPTION = 12,
    CONTROL_OPTION_GROUP = 13,
    CONTROL_TYPE_COUNT = 14,
};
// Form control flags.
enum : uint32_t {
    CONTROL_WIDGET_SET_UP = 0x1,       // its control box made its widget (once)
    CONTROL_PLACED = 0x2,              // painting moved and showed its widget
    CONTROL_FOCUSED = 0x4,             // the display was told it has the focus; painting activates
                                       // the widget once and clears it
    CONTROL_TRACKED = CONTROL_WIDGET_SET_UP, // the page view tracks its value (it has a control box)
    CONTROL_DISABLED = 0x10,           // disabled: never clicked, submits nothing
    CONTROL_NO_CLICK = CONTROL_DISABLED, // so focusing it with activation posts no click
    CONTROL_READ_ONLY = 0x8,           // element handling's records
    CONTROL_CHECKED = 0x20,
    CONTROL_DEFAULT_CHECKED = 0x40,
    CONTROL_SYNCED_CHECKED = 0x80,     // checked at the last synchronisation
    CONTROL_MULTIPLE = 0x100,          // a select that takes several options
    CONTROL_SELECTED = 0x200,          // a selected option
    CONTROL_DEFAULT_SELECTED = 0x400,
    CONTROL_SYNCED_SELECTED = 0x800,   // selected at the last synchronisation
    CONTROL_REQUIRED = 0x1000,
    CONTROL_RESTORED = 0x2000,         // its state came from the history entry
    CONTROL_ALWAYS_TRACKED = 0x4000,   // a select whose changes are always examined
};

// A form control of a document. The document layer owns it; the history
// writes kind, flags, companion and value when it restores one.
struct FormControl {
    int32_t kind;                      // CONTROL_TEXT..CONTROL_OPTION
    uint32_t flags;                    // CONTROL_*
    int32_t companion;                 // a word kept with the value (the text's charset)
    HandleString value;                // text value, or 0
    void *widget;                      // the display's widget, or null
    // What the widget was last told of the element's style: text and
    // background colour (0x00RRGGBB) and the display's font handle.
    uint32_t colour, background;
    void *font;
    // The widget's size as it answered: {width, height} twice (the size
    // the control has and the size it asked for); -1 until measured.
    int32_t size[4];
};

// A control's current value as FormControl_GetValue reads it. The text is
// a new HandleString that the caller frees.
struct FormControlValue {
    int32_t kind;
    HandleString text;                 // text kinds: the value, else 0
    int32_t companion;
    int32_t state;                     // checkbox, radio: checked; option: selected
};

// Reflow result bits.
enum : uint32_t { REFLOW_FINISHED = 1, REFLOW_FIRST_LAYOUT = 2 };

// How a document is held (LayoutOps::document_builder).
enum : int32_t {
    BUILDER_NONE = 0,                  // no page document, or it has no builder
    BUILDER_OTHER = 1,
    BUILDER_HTML = 2,
    BUILDER_PRESCAN = 3,
    BUILDER_MODE_SWITCH = 4,           // held by the mode-switching builder
};
// Page document flag: an HTML or pre-scan document may take the focus.
enum : uint32_t { DOCUMENT_FOCUSABLE = 0x100000 };

// Layout view flags.
enum : uint32_t {
    LAYOUT_WIDGET_FOCUS = 4,           // the focus is a record of the view's widget focus list
    LAYOUT_LOAD_FINISHED = 32,
    LAYOUT_DONE = 64,                  // layout has finished
    LAYOUT_PAINTING = 0x100,           // a rectangle of the view is being painted
    LAYOUT_SCRIPT_WANTS_LAYOUT = 0x8000, // a script waits for layout: the next reflow runs untimed, then clears it
    LAYOUT_SCRIPT_LAYOUT_RAN = 0x20000, // a reflow ran for a waiting script since the last restyle or edit
    LAYOUT_BOXES_STALE = 0x40000,      // a restyle or edit waits for the reflow: boxes may be out of date
    LAYOUT_RELAYOUT = 0x80000000u,
};

// The services of the layout and element layers for one frame. Each slot
// gets the frame's LayoutView first. Null slots: see the wrappers.
struct LayoutOps {
    // Set-up for a new document; 1, or 0 when it cannot be made.
    int (*init)(LayoutView *view);
    void (*term)(LayoutView *view);
    uint32_t (*reflow)(LayoutView *view);            // REFLOW_* bits
    // The document finished loading: flags, a waiting scroll, a repaint;
    // 0 when a waiting scroll could not be applied.
    int (*finish_load)(LayoutView *view);
    // The view width changed (or not); 1 when the layout can go on.
    int (*recheck_replaced)(LayoutView *view, int width_changed);
    void (*relayout)(LayoutView *view);              // lays the root box out again
    // Stores the extent of the laid-out document in the viewport.
    void (*compute_extent)(LayoutView *view);
    void (*handle_input)(LayoutView *view, const InputEvent *event);
    void (*paint)(LayoutView *view, void *gc, const ViewRect *rect);
    void (*paint_view)(LayoutView *view);            // repaints the whole visible area
    // The visible rectangle (document terms) moved: restart animations and
    // timed boxes in it, re-bind the images of the margin grown around it.
    void (*visible_changed)(LayoutView *view, const ViewRect *visible, int32_t image_margin);
    // Releases image uses outside rect (every use when rect is null).
    void (*release_images)(LayoutView *view, void *box, const ViewRect *rect);
    // Focus items, image-map areas and timers after geometry changed.
    void (*update_geometry)(LayoutView *view);
    void (*reset_controls)(LayoutView *view);
    // Positions of the view's controls and objects waiting for an update
    // (under node, or all of them).
    void (*update_object_boxes)(LayoutView *view, void *node);
    // The inline frame's content size for its box in the parent's layout.
    void (*move_frame_box)(LayoutView *parent, void *element_record, int32_t width, int32_t height);
    // Where a child frame's view stands: the content box of its frame
    // element's (a document node's) box, document terms; 1 or 0.
    int (*frame_element_rect)(LayoutView *parent, void *frame_element, ViewRect *rect);
    // Focus.
    int32_t (*focus_index)(LayoutView *view, void *element);       // among the focus items, or -1
    int (*tab_index)(LayoutView *view, void *element, int32_t *index); // 1 when unambiguous
    int (*element_rect)(LayoutView *view, void *element, ViewRect *rect); // document terms; 1 or 0
    int (*is_activatable)(LayoutView *view, void *element);
    int (*is_visible)(LayoutView *view, void *element);
    void (*choose_initial_focus)(LayoutView *view);
    int (*restore_focus)(LayoutView *view);         // 1 when the focus stays
    int (*images_complete)(LayoutView *view);
    // The focus list in order.
    int32_t (*focus_count)(LayoutView *view);
    void *(*focus_item)(LayoutView *view, int32_t index);
    // FOCUS_ITEM_DOCUMENT for a document element, else a widget focus record's kind.
    int32_t (*item_kind)(LayoutView *view, void *element);
    // Element for a fragment name (document charset bytes), or null.
    void *(*find_fragment)(LayoutView *view, const char *name, int32_t length);
    // The element's document y, 1 when it has a usable box.
    int (*element_y)(LayoutView *view, void *element, int32_t *y);
    // The fragment element's focusable record (a focus element), or null.
    void *(*fragment_focus)(LayoutView *view, void *element);
    // Page events posted to the frame's page view.
    void (*post_event)(LayoutView *view, int32_t type, void *target, const FocusEventInfo *info);
    void (*post_control_click)(LayoutView *view, FormControl *control, int flag);
    void (*hover)(LayoutView *view, void *element);  // null: the pointer leaves
    int32_t (*document_builder)(LayoutView *view);   // BUILDER_*
    uint32_t (*document_flags)(LayoutView *view);    // DOCUMENT_*
    // Forms: the document's forms in document order, each with its
    // controls in order; a select's options are its own list.
    FormControl *(*control_of)(LayoutView *view, void *element); // or null
    int32_t (*form_count)(LayoutView *view);
    int32_t (*control_count)(LayoutView *view, int32_t form);
    FormControl *(*control)(LayoutView *view, int32_t form, int32_t index);
    int32_t (*option_count)(LayoutView *view, FormControl *select);
    FormControl *(*option)(LayoutView *view, FormControl *select, int32_t index);
    int (*get_value)(LayoutView *view, FormControl *control, FormControlValue *value);
    void (*sync_value)(LayoutView *view, FormControl *control);
    int (*is_modified)(LayoutView *view, FormControl *control);
    // Focus navigation of modes 0 to 5 (NavRecord, FOCUS_* direction) in
    // the window whose focus frame holds this view: the item focused (or
    // kept) afterwards, or null.
    void *(*navigate)(LayoutView *view, const intptr_t *record, int32_t direction);
};

// The layout view of a frame (embedded in its viewport).
struct LayoutView {
    const LayoutOps *ops;              // the frame class's, or null: nothing laid out
    void *data;                        // the layers' own, from the frame class
    Viewport *viewport;
    PageView *page_view;
    DocumentFrame *frame;
    void *view_context;
    WindowDisplay *display;
    uint32_t flags;                    // LAYOUT_*
    int32_t deadline;                  // 0x7fffffff after set-up
    void *root_box;                    // null until the document is laid out
    int32_t root_box_kind;             // 3: a laid-out document that may take an initial focus
    void *widget_focus;                // the focus in widget focus mode, or null
    void *tree;                        // the layout's box tree (LayoutTree), or null
};
enum : int32_t { FOCUS_ITEM_DOCUMENT = 2 };
enum : int32_t { BOX_KIND_DOCUMENT = 3 };

// ---- wrappers: each gives the answer of an empty layout when a slot is null

inline int Layout_Init(LayoutView *v) { return v->ops && v->ops->init ? v->ops->init(v) : 1; }
inline void Layout_Term(LayoutView *v) { if (v->ops && v->ops->term) v->ops->term(v); }
inline uint32_t Layout_Reflow(LayoutView *v)
{
    return v->ops && v->ops->reflow ? v->ops->reflow(v) : REFLOW_FINISHED;
}
inline int Layout_FinishLoad(LayoutView *v)
{
    int result = v->ops && v->ops->finish_load ? v->ops->finish_load(v) : 1;
    v->flags |= LAYOUT_LOAD_FINISHED;
    return result;
}
inline void Layout_HandleInput(LayoutView *v, const InputEvent *e)
{
    if (v->ops && v->ops->handle_input)
        v->ops->handle_input(v, e);
}
inline int Layout_ElementRect(LayoutView *v, void *element, ViewRect *rect)
{
    return element && v->ops && v->ops->element_rect ? v->ops->element_rect(v, element, rect) : 0;
}
inline int Layout_FrameElementRect(LayoutView *v, void *frame_element, ViewRect *rect)
{
    return frame_element && v->ops && v->ops->frame_element_rect ? v->ops->frame_element_rect(v, frame_element, rect)
                                                                 : 0;
}
inline FormControl *Layout_ControlOf(LayoutView *v, void *element)
{
    return element && v->ops && v->ops->control_of ? v->ops->control_of(v, element) : nullptr;
}
inline void Layout_PostEvent(LayoutView *v, int32_t type, void *target, const FocusEventInfo *info)
{
    if (v->ops && v->ops->post_event)
        v->ops->post_event(v, type, target, info);
}

// Form controls of the frame's document (through its layout view).
inline int32_t FormControl_FormCount(LayoutView *v)
{
    return v->ops && v->ops->form_count ? v->ops->form_count(v) : 0;
}
inline int32_t FormControl_ControlCount(LayoutView *v, int32_t form)
{
    return v->ops && v->ops->control_count ? v->ops->control_count(v, form) : 0;
}
inline FormControl *FormControl_At(LayoutView *v, int32_t form, int32_t index)
{
    return v->ops && v->ops->control ? v->ops->control(v, form, index) : nullptr;
}
inline int32_t FormControl_OptionCount(LayoutView *v, FormControl *select)
{
    return v->ops && v->ops->option_count ? v->ops->option_count(v, select) : 0;
}
inline FormControl *FormControl_Option(LayoutView *v, FormControl *select, int32_t index)
{
    return v->ops && v->ops->option ? v->ops->option(v, select, index) : nullptr;
}
// 1 when the control's current value was read; 0 when it cannot be.
inline int FormControl_GetValue(LayoutView *v, FormControl *control, FormControlValue *value)
{
    return v->ops && v->ops->get_value ? v->ops->get_value(v, control, value) : 0;
}
inline void FormControl_SyncValue(LayoutView *v, FormControl *control)
{
    if (v->ops && v->ops->sync_value)
        v->ops->sync_value(v, control);
}
inline int FormControl_IsModified(LayoutView *v, FormControl *control)
{
    return v->ops && v->ops->is_modified ? v->ops->is_modified(v, control) : 0;
}
