// control_boxes.cpp: the boxes of a form control, shared by the HTML and
// WML form handlers.
//
// A control's record is attached before it gets here. Its widget is made
// the first time the box is built (CONTROL_WIDGET_SET_UP then stays set,
// also when the display refused it, so that a refusal is posted once);
// later builds describe it again, send it the style's colours and font and
// measure it, since the style may have changed. The widget's size must be
// known before the box: the replaced-content step sizes the box from it.
// The box itself comes from Box_CreateFormControl by the style's
// construction code; a record the style gives no box (display none, a
// column or column group) keeps only its focus item.
#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/core/page_view.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/style/computed_style.h"
#include "engine/style/style_list.h"
#include "engine/viewer/form_elements.h"
#include "engine/viewer/viewer.h"

namespace {

PageView *page_view_of(DocumentViewer *v) { return v->run.layout ? v->run.layout->page_view : nullptr; }

DisplayRecord *display_of(DocumentViewer *v)
{
    DocumentFrame *frame = v->run.frame;
    return frame && frame->window ? frame->window->display_record : nullptr;
}

// Records that never hold a control box: column groups, columns and child frames.
bool takes_no_control_box(const RecordNode *record)
{
    int32_t code = record->record.code;
    return code == RECORD_CODE_COLUMN_GROUP || code == RECORD_CODE_COLUMN ||
           (code >= RECORD_CODE_CHILD_FRAME && code < RECORD_CODE_CHILD_FRAME + 4);
}

// The record's computed colours and font into init.
int style_into_init(DocumentViewer *v, RecordNode *record, FormControlInit *init)
{
    LayoutView *lv = v->run.layout;
    if (!LayoutStyleStep_Run(lv, record, STYLE_STEP_NODE, 0))
        return 0;
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.computed, v->style.store);
    init->colour = Style_Color(&reader) & 0xffffffu;
    uint32_t background = Style_BackgroundColor(&reader);
    init->background = background == STYLE_TRANSPARENT ? CONTROL_COLOUR_UNSET : background;
    const auto *font = (const StyleFont *)reader.font;
    init->font = font ? font->host_font : nullptr;
    return 1;
}

// A command to the widget; whether the widget took it.
bool send(DocumentViewer *v, FormControlRecord *control, const ControlMessage &message)
{
    DisplayRecord *d = display_of(v);
    ControlMessage copy = message;
    return control->common.widget && d && d->set_control_property &&
           d->set_control_property(control->common.widget, &copy) != 0;
}

// A built widget follows the style again: description, colours (kept
// only when the widget takes them), font, size.
void refresh_widget(DocumentViewer *v, FormControlRecord *control, const FormControlInit *init)
{
    PageView *pv = page_view_of(v);
    ControlMessage colours = {{CONTROL_MESSAGE_COLOURS, (intptr_t)init->colour, (intptr_t)init->background}};
    if (send(v, control, colours)) {
        control->common.colour = init->colour;
        control->common.background = init->background;
    }
    ControlMessage font = {{CONTROL_MESSAGE_FONT, (intptr_t)init->font}};
    if (send(v, control, font))
        control->common.font = init->font;
    ControlDescription description;
    FormControl_Describe(pv, control, init, &description);
    (void)FormControl_Measure(pv, control, &description);
}

// The widget made once, or refreshed.
void set_up_widget(DocumentViewer *v, FormControlRecord *control, const FormControlInit *init)
{
    if (!(control->common.flags & CONTROL_WIDGET_SET_UP)) {
        control->common.colour = init->colour;
        control->common.background = init->background;
        control->common.font = init->font;
        (void)FormControl_CreateWidget(page_view_of(v), control, init);
        control->common.flags |= CONTROL_WIDGET_SET_UP;
    } else if (control->common.widget) {
        refresh_widget(v, control, init);
    }
}

// The focus item of a control's record with the flags a control takes.
int control_item(DocumentViewer *v, RecordNode *record, FormControlRecord *control, uint32_t family_flags,
                 FocusItem **out)
{
    if (out)
        *out = nullptr;
    PageView *pv = page_view_of(v);
    if (!pv || !pv->focus_items)
        return 1;   // the view keeps no items
    FocusItem *item = FocusItem_Ensure(v->run.layout, record, 0);
    if (!item)
        return 0;
    item->flags |= FI_CONTROL | family_flags;
    if (control->common.widget)
        item->flags |= FI_FOCUSABLE;
    if (pv->flags & VIEW_BUILDING)
        item->flags |= FI_HIDDEN;
    if (out)
        *out = item;
    return 1;
}

int make_boxes(DocumentViewer *v, RecordNode *parent, InsertHint *hint, RecordNode *record,
               FormControlRecord *control, FormControlInit *init, FocusItem **item, int32_t family)
{
    if (!record)
        return 0;
    if (!style_into_init(v, record, init))
        return 0;
    bool boxed = parent && !takes_no_control_box(record);
    if (family == RECORD_CODE_CONTROL)
        set_up_widget(v, control, init);
    if (boxed && !Box_CreateFormControl(v->run.layout, parent, hint, record, &control->common, family))
        return 0;
    // The box's size steps run once the widget is there: a control's box
    // takes its widget's size.
    if (boxed && record->record.box && !LayoutView_BuildNode(v->run.layout, record))
        return 0;
    return control_item(v, record, control, family == RECORD_CODE_CONTROL ? 0u : (uint32_t)FI_DEFAULT_RING, item);
}

}  // namespace

int Wml_MakeControlBox(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, RecordNode *record,
                       FormControlRecord *control, FormControlInit *init, FocusItem **item)
{
    return make_boxes(viewer, parent, hint, record, control, init, item, RECORD_CODE_CONTROL);
}

int Wml_MakeControlBoxAlt(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, RecordNode *record,
                          FormControlRecord *control, FormControlInit *init, FocusItem **item)
{
    return make_boxes(viewer, parent, hint, record, control, init, item, RECORD_CODE_REPLACED_2);
}
