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
//
// A control measured again after it was laid out (a new size, cols or
// rows, an option's new text) moves its box only where the style leaves
// the width or the height to the widget; the box's style steps then run
// again and its lines are laid out again from the box's line.
#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/core/page_view.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/reflow.h"
#include "engine/style/computed_style.h"
#include "engine/style/style_geometry.h"
#include "engine/style/style_list.h"
#include "engine/viewer/form_elements.h"
#include "engine/viewer/pending_edits.h"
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
    if (!FormControl_StyleIntoInit(v, record, init))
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

int FormControl_StyleIntoInit(DocumentViewer *viewer, RecordNode *record, FormControlInit *init)
{
    LayoutView *lv = viewer->run.layout;
    if (!record || !lv || !viewer->style.store)
        return 1;   // nothing styled: the init's defaults stay
    if (!LayoutStyleStep_Run(lv, record, STYLE_STEP_NODE, 0))
        return 0;
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.computed, viewer->style.store);
    init->colour = Style_Color(&reader) & 0xffffffu;
    uint32_t background = Style_BackgroundColor(&reader);
    init->background = background == STYLE_TRANSPARENT ? CONTROL_COLOUR_UNSET : background;
    const auto *font = (const StyleFont *)reader.font;
    init->font = font ? font->host_font : nullptr;
    return 1;
}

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

namespace {

RecordNode *record_of_control(const FormControlRecord *control)
{
    auto *element = (ElementNode *)control->element;
    return element ? (RecordNode *)element->layout : nullptr;
}

// A width or height the style leaves to the widget: auto (any keyword)
// or a percentage, which the layout resolves against a container that may
// itself follow the control.
bool open_dimension(const StyleValue &value)
{
    return value.keyword != CSS_KW_NO_KEYWORD || Geometry_IsPercent(&value);
}

// Whether the record's style leaves the width or the height open; a
// control without a styled record has nothing fixed.
bool size_left_open(DocumentViewer *v, RecordNode *record)
{
    if (!record || !record->record.style.computed || !v->style.store)
        return true;
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.computed, v->style.store);
    StyleValue width, height;
    Style_Width(&reader, &width);
    Style_Height(&reader, &height);
    return open_dimension(width) || open_dimension(height);
}

// The control's in-flow item (the box that holds the widget), or null.
LayoutNode *control_item_of(RecordNode *record)
{
    LayoutNode *box = record && record->record.box ? Box_NodeOf(record->record.box) : nullptr;
    if (!box || Box_Kind(box) != BOX_KIND_INLINE)
        return nullptr;
    LayoutNode *item = ((LayoutInlineBox *)box)->item;
    return item && Box_Kind(item) == BOX_KIND_CONTROL ? item : nullptr;
}

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

}  // namespace

int FormControl_MeasureStyled(DocumentViewer *viewer, intptr_t handle)
{
    auto *control = (FormControlRecord *)handle;
    PageView *pv = viewer ? page_view_of(viewer) : nullptr;
    if (!control || !pv || !control->common.widget)
        return 0;
    ControlDescription description;
    FormControl_Describe(pv, control, nullptr, &description);
    // With both dimensions fixed the widget keeps the size its box gave it.
    if (!size_left_open(viewer, record_of_control(control))) {
        (void)FormControl_MeasureInPlace(pv, control, &description);
        return 0;
    }
    return FormControl_Measure(pv, control, &description);
}

void FormControl_MarkLayoutDirty(DocumentViewer *viewer, intptr_t handle)
{
    auto *control = (FormControlRecord *)handle;
    LayoutView *lv = viewer ? viewer->run.layout : nullptr;
    RecordNode *record = control ? record_of_control(control) : nullptr;
    LayoutNode *item = control_item_of(record);
    LayoutNode *parent = item && lv ? Box_Parent(lv, item) : nullptr;
    if (!parent)
        return;
    // The box's size follows the widget's: its style steps run again
    // before its line is laid out again.
    if (!LayoutView_BuildNode(lv, record))
        return;
    // Lines are laid out again from the line that holds the box (the
    // offsets of relatively positioned elements around it only move where
    // it is painted: a restart below its line would leave it as it was).
    int32_t x = 0, y = 0, item_y = InlineItem_Y(item);
    Layout_BoxDocumentPosition(lv, parent, &x, &y);
    Layout_MarkLineDirty(lv, parent, clamp32((int64_t)y + (item_y == BOX_NOT_PLACED ? 0 : item_y)));
}
