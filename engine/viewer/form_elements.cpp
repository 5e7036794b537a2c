// form_elements.cpp: the open and close actions of FORM, INPUT, BUTTON,
// SELECT, OPTGROUP, OPTION and TEXTAREA.
//
// An element may open more than once (the page is rebuilt while it loads):
// the element's first data word keeps its FormRecord or control, and a
// later opening refreshes and re-inserts it instead of making another.
// The walk state's VS_NO_TEXT stays set inside a TEXTAREA or SELECT (their
// text is the control's, not boxes), VS_IN_SELECT inside a SELECT;
// TEXTAREA's close clears the first, SELECT's close both.
//
// A check box's focus item gets a NODE_DATA_CHECKBOX record and a radio's
// a NODE_DATA_RADIO record for the click event, so that a click toggles or
// checks it through the page events; the element's own onclick text moves
// behind that record, so the handler sees the new state.
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/core/page_view.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/image_use.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_geometry.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/input_format.h"
#include "engine/style/style_list.h"
#include "engine/viewer/form_elements.h"
#include "engine/viewer/form_submit.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"

namespace {

// Character-reference decoding contexts: image alt texts, option values.
constexpr int32_t ALT_DECODE_CONTEXT = 5;
constexpr int32_t OPTION_DECODE_CONTEXT = 3;
// Node_GetTextContent's options for an option's text (trimmed, collapsed).
constexpr uint32_t OPTION_TEXT_OPTIONS = TEXT_TRIM | TEXT_COLLAPSE;
// The data word of an image input that holds its image use.
constexpr int INPUT_IMAGE_USE_WORD = 1;

RecordNode **slot_of(void *node) { return (RecordNode **)&((ElementNode *)node)->layout; }
RecordNode *record_of(void *node) { return *slot_of(node); }
PageView *page_view_of(DocumentViewer *v) { return v->run.layout ? v->run.layout->page_view : nullptr; }
int32_t document_charset(DocumentViewer *v) { return v->run.tree ? v->run.tree->charset : CHARSET_NONE; }

bool is_text_like(int32_t type)
{
    return type == CONTROL_TEXT || type == CONTROL_PASSWORD || type == CONTROL_FILE;
}

// Attaches the element's style without boxes: 1, or 0.
int attach_style(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    return !parent || Layout_AttachStyle(v->run.layout, &parent->node, hint->next_record, *style, slot_of(node));
}

// The style's -wap-accesskey replaces the attribute's key.
void style_shortcut_key(DocumentViewer *v, StylePropertyList **style, FormControlInit *init)
{
    int32_t key = Viewer_StyleShortcutKey(v, style);
    if (key >= 0)
        init->shortcut_key = key;
}

void find_form(DocumentViewer *v, void *node, FormControlInit *init)
{
    void *reference = nullptr;
    init->form = Viewer_FindFormOf(v, node, Viewer_ControlOfElement(node), &reference);
    init->insert_before = reference;
}

// A control's attributes by its reader, the style's shortcut key, its form
// and place in the form tree.
void read_control(DocumentViewer *v, void *node, StylePropertyList **style,
                  void (*read)(DocumentViewer *, void *, FormControlInit *), FormControlInit *init)
{
    read(v, node, init);
    style_shortcut_key(v, style, init);
    find_form(v, node, init);
}

// Shortcut key, tab index (a positive one counts in the viewer) and the
// disabled flag of a control's focus item.
void item_keys(DocumentViewer *v, FocusItem *item, const FormControlInit *init)
{
    if (init->shortcut_key > 0)
        item->shortcut_key = init->shortcut_key;
    if (init->tab_index > 0 && item->tab_index <= 0) {
        item->tab_index = init->tab_index;
        v->positive_tab_indexes++;
    }
    if (init->disabled)
        item->flags |= CONTROL_ITEM_DISABLED;
    else
        item->flags &= ~CONTROL_ITEM_DISABLED;
}

// The page action of a check box (toggle) or radio (check) for a click,
// attached once.
int attach_click_action(PageView *pv, FocusItem *item, FormControlRecord *control)
{
    uint16_t kind = control->common.kind == CONTROL_CHECKBOX ? NODE_DATA_CHECKBOX : NODE_DATA_RADIO;
    if (NodeData_Find(pv, item, 0, kind))
        return 1;
    NodeData *action = NodeData_New(pv, kind, 0, EVENT_CLICK);
    if (!action)
        return 0;
    action->value = (intptr_t)control;
    NodeData_Attach(pv, item, action);
    // The element's onclick text runs after the action.
    if (NodeData *text = NodeData_FindKeyed(pv, item, NODE_DATA_TEXT, EVENT_CLICK)) {
        NodeHeap_Unlink(&pv->heap, text);
        NodeHeap_InsertBefore(&pv->heap, item, nullptr, text);
    }
    return 1;
}

// An image input's image use (its src) and alternative text, bound before
// its box as an IMG's are. 1, or 0.
int bind_input_image(DocumentViewer *v, void *node, RecordNode *record, const FormControlInit *init, ImageUse **out)
{
    PageView *pv = page_view_of(v);
    auto **use_slot = (ImageUse **)&Viewer_ElementData(node)[INPUT_IMAGE_USE_WORD];
    PageView_BindImageElement(pv, (intptr_t)node, &record->record, init->src, init->src ? init->src_length : -1, 0,
                              use_slot);
    *out = *use_slot;
    if (!*out)
        return 0;
    if (!init->alt || init->alt_length <= 0)
        return 1;
    CharsetId charset = document_charset(v);
    char *decoded = (char *)Attr_DecodeValue(init->alt, init->alt_length, nullptr, charset, charset,
                                             ALT_DECODE_CONTEXT, ATTR_DECODE_BLOCK);
    int ok = decoded ? ImageUse_SetAltText(pv, *out, decoded, Str_Length(decoded))
                     : ImageUse_SetAltText(pv, *out, init->alt, init->alt_length);
    if (decoded)
        Heap_Free(decoded);
    return ok;
}

// An input's boxes by its type: a hidden one only its style, an image one
// the replaced family with its image, the others a control box.
int input_boxes(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style,
                FormControlRecord *control, FormControlInit *init, FocusItem **item)
{
    *item = nullptr;
    if (!attach_style(v, parent, hint, node, style))
        return 0;
    RecordNode *record = record_of(node);
    if (!parent || !record)
        return 1;
    if (init->type == CONTROL_HIDDEN)
        return 1;
    if (init->type != CONTROL_IMAGE)
        return Wml_MakeControlBox(v, parent, hint, record, control, init, item);
    ImageUse *use = nullptr;
    if (!bind_input_image(v, node, record, init, &use) ||
        !Wml_MakeControlBoxAlt(v, parent, hint, record, control, init, item))
        return 0;
    // The box's computed records once the use is bound: the image's size
    // sizes the box (again when the image's size becomes known).
    ImageBox_SetUse(ImageUse_DisplayBox(page_view_of(v), use), use);
    if (!LayoutView_BuildNode(v->run.layout, record) || !Viewer_BindUseMap(v, node))
        return 0;
    int32_t offset, length;
    return Viewer_GetAttribute(v, node, HTML_AT_ISMAP, &offset, &length) ? Viewer_BindIsMap(v, node) : 1;
}

// The focus item's part of an INPUT: keys, the click action of a check
// box or radio, the state-style pair.
int input_item(DocumentViewer *v, void *node, FocusItem *item, FormControlRecord *control,
               const FormControlInit *init)
{
    PageView *pv = page_view_of(v);
    RecordNode *record = record_of(node);
    if (control->common.kind == CONTROL_HIDDEN)
        return 1;   // never shown, never focused
    if (!item && record && pv && pv->focus_items && !(item = FocusItem_Ensure(v->run.layout, record, 0)))
        return 0;
    if (!item)
        return 1;
    item_keys(v, item, init);
    int32_t type = control->common.kind;
    if ((type == CONTROL_CHECKBOX || type == CONTROL_RADIO) && !attach_click_action(pv, item, control))
        return 0;
    return NodeData_SetPair(pv, item, CONTROL_STATE_EVENTS, (intptr_t)record) ? 1 : 0;
}

// The box-and-item tail of SELECT and TEXTAREA.
int list_or_area_boxes(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node,
                       StylePropertyList **style, FormControlRecord *control, FormControlInit *init)
{
    if (!attach_style(v, parent, hint, node, style))
        return 0;
    RecordNode *record = record_of(node);
    FocusItem *item = nullptr;
    if (parent && record && !Wml_MakeControlBox(v, parent, hint, record, control, init, &item))
        return 0;
    if (v->current->flags & VS_IN_LABEL) {
        v->current->flags &= ~VS_IN_LABEL;
        FormControl_BindOpenLabel(v, node);
    }
    if (!item)
        return 1;
    item_keys(v, item, init);
    return NodeData_SetPair(page_view_of(v), item, CONTROL_STATE_EVENTS, (intptr_t)record) ? 1 : 0;
}

// A SELECT's or TEXTAREA's control made or refreshed, then its boxes.
int open_list_or_area(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style, FormControlInit *init)
{
    FormControlRecord *control = nullptr;
    if (!FormControl_CreateOrUpdate(v, node, init, &control))
        return 0;
    if (!control)
        return Viewer_GenericOpen(v, parent, hint, node, style);
    return list_or_area_boxes(v, parent, hint, node, style, control, init);
}

// The text content of an element (its text children merged first), or 0
// when it has none; *failed on memory.
HandleString text_content(DocumentViewer *v, void *node, uint32_t options, bool *failed)
{
    *failed = false;
    HandleString text = 0;
    Node_MergeTextChildren(v->run.tree, node);
    int got = Node_GetTextContent(v->run.tree, node, &text, options);
    if (got == ST_NO_MEMORY)
        *failed = true;
    return got == 0 ? text : 0;
}

}  // namespace

const char *FormControl_RequiredFromStyle(DocumentViewer *viewer, StylePropertyList **style, int32_t *length,
                                          int32_t *required)
{
    *length = 0;
    if (!style || !*style || !viewer->style.store)
        return nullptr;
    StyleReader reader;
    Style_OpenContext(&reader, style, viewer->style.store);
    const char *mask = nullptr;
    const StyleEntry *format = Style_FindFinal(&reader, STYLE_ID_WAP_INPUT_FORMAT);
    if (format && format->type == STYLE_TYPE_TEXT && format->text && Atom_Length(format->text) > 0) {
        mask = Atom_Text(format->text);
        *length = Atom_Length(format->text);
    }
    const StyleEntry *want = Style_FindFinal(&reader, STYLE_ID_WAP_INPUT_REQUIRED);
    uint32_t keyword = want ? want->keyword : (uint32_t)CSS_KW_NONE;
    if (keyword == CSS_KW_TRUE)
        *required = 1;
    else if (keyword == CSS_KW_FALSE)
        *required = 0;
    else if (keyword == CSS_KW_NONE)
        *required = InputFormat_MaxLength(mask, *length) >= 1;
    return mask;
}

int FormControl_CreateOrUpdate(DocumentViewer *viewer, void *element, FormControlInit *init,
                               FormControlRecord **out)
{
    PageView *pv = page_view_of(viewer);
    *out = nullptr;
    if (!pv)
        return 1;   // a view without a page view keeps no controls
    FormControlRecord *control = Viewer_ControlOfElement(element);
    if (!control) {
        if (!(control = FormControl_Create(pv, init)))
            return 0;
        Viewer_SetElementRecord(element, control);
        FormControl_Insert(pv, control, init, 1);
    } else {
        FormControl_Update(pv, control, init);
        FormControl_Insert(pv, control, init, 0);
    }
    *out = control;
    return 1;
}

void FormControl_BindOpenLabel(DocumentViewer *viewer, void *node)
{
    PageView *pv = page_view_of(viewer);
    if (!pv)
        return;
    for (void *p = Node_Parent(viewer->run.tree, node); p; p = Node_Parent(viewer->run.tree, p)) {
        RecordNode *record = Node_Type(p) == NODE_ELEMENT ? record_of(p) : nullptr;
        auto *item = record ? (FocusItem *)record->focus : nullptr;
        NodeData *label = item ? NodeData_Find(pv, item, 0, NODE_DATA_LABEL) : nullptr;
        if (label && !label->value && !label->value2) {
            label->value2 = (intptr_t)node;
            return;
        }
    }
}

int Form_FromAttributes(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                        StylePropertyList **style)
{
    FormRecord prepared;
    std::memset(&prepared, 0, sizeof prepared);
    if (!Viewer_ReadFormAttributes(viewer, node, &prepared))
        return 0;
    int ok = Viewer_GenericOpen(viewer, parent, hint, node, style);
    PageView *pv = page_view_of(viewer);
    if (ok && pv && !Viewer_FormOfElement(node)) {
        prepared.kind = FORM_NODE_KIND;
        prepared.element = node;
        prepared.box = record_of(node);
        FormRecord *form = Form_Create(pv, &prepared);
        if (form)
            Viewer_SetElementRecord(node, form);
        else
            ok = 0;
    }
    Form_FreePrepared(&prepared);
    return ok;
}

int Viewer_OpenInput(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                     StylePropertyList **style)
{
    FormControlInit init;
    read_control(viewer, node, style, Viewer_ReadInputAttributes, &init);
    int ok = Input_OpenElement(viewer, parent, hint, node, style, &init);
    Viewer_DoneWithInit(viewer, &init);
    return ok;
}

int Input_OpenElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style, FormControlInit *init)
{
    if (init->type == CONTROL_HIDDEN && !init->value) {
        init->value = "";
        init->value_length = 0;
    }
    if (is_text_like(init->type) && init->size == 0)
        init->size = INPUT_DEFAULT_SIZE;
    init->format = FormControl_RequiredFromStyle(viewer, style, &init->format_length, &init->required);
    HandleString accept = 0;
    if (init->type == CONTROL_FILE && !init->accept && init->form && init->form->accept) {
        accept = init->form->accept;
        init->accept = (const char *)Heap_Lock(accept);
        init->accept_length = HStr_Length(accept);
    }
    FormControlRecord *control = nullptr;
    int ok = FormControl_CreateOrUpdate(viewer, node, init, &control);
    if (accept) {
        Heap_Unlock(accept);
        init->accept = nullptr;
    }
    if (!ok)
        return 0;
    if (!control)
        return Viewer_GenericOpen(viewer, parent, hint, node, style);
    FocusItem *item = nullptr;
    if (!input_boxes(viewer, parent, hint, node, style, control, init, &item))
        return 0;
    if (viewer->current->flags & VS_IN_LABEL) {
        viewer->current->flags &= ~VS_IN_LABEL;
        FormControl_BindOpenLabel(viewer, node);
    }
    if (!input_item(viewer, node, item, control, init))
        return 0;
    // A radio that starts checked unchecks the rest of its group.
    if (control->common.kind == CONTROL_RADIO && (control->common.flags & CONTROL_CHECKED))
        FormControl_CheckRadio(page_view_of(viewer), control);
    return 1;
}

namespace {

int open_button(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style,
                FormControlInit &init)
{
    FormControlRecord *control = nullptr;
    if (!FormControl_CreateOrUpdate(viewer, node, &init, &control))
        return 0;
    // The content is laid out as it stands: the control has no widget.
    if (!Viewer_GenericOpen(viewer, parent, hint, node, style))
        return 0;
    PageView *pv = page_view_of(viewer);
    RecordNode *record = record_of(node);
    if (viewer->current->flags & VS_IN_LABEL) {
        viewer->current->flags &= ~VS_IN_LABEL;
        FormControl_BindOpenLabel(viewer, node);
    }
    if (!record || !record->record.box)
        return 1;
    // Hit tests take the button as a whole, never the content it shows.
    LayoutNode *box = Box_NodeOf(record->record.box);
    if (Box_Kind(box) == BOX_KIND_ELEMENT)
        ((LayoutElementBox *)box)->flags |= ELEMENT_HIT_WHOLE;
    if (!control || !pv || !pv->focus_items)
        return 1;
    FocusItem *item = FocusItem_Ensure(viewer->run.layout, record, 0);
    if (!item)
        return 0;
    item_keys(viewer, item, &init);
    item->flags |= CONTROL_ITEM_BUTTON;
    if (pv->flags & VIEW_BUILDING)
        item->flags |= FI_HIDDEN;
    return NodeData_SetPair(pv, item, BUTTON_STATE_EVENTS, (intptr_t)record) ? 1 : 0;
}

}  // namespace

int Input_CloseElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node)
{
    // Without a control (a view that keeps none) the INPUT took the
    // generic boxes, which the generic close ends.
    return Viewer_ControlOfElement(node) ? 1 : Viewer_GenericClose(viewer, parent, hint, node);
}

int Button_OpenElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                       StylePropertyList **style)
{
    FormControlInit init;
    read_control(viewer, node, style, Viewer_ReadButtonAttributes, &init);
    int ok = open_button(viewer, parent, hint, node, style, init);
    Viewer_DoneWithInit(viewer, &init);
    return ok;
}

int Select_OpenElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                       StylePropertyList **style)
{
    FormControlInit init;
    read_control(viewer, node, style, Viewer_ReadSelectAttributes, &init);
    init.rows = init.cols = 0;
    viewer->current->flags |= VS_IN_SELECT | VS_NO_TEXT;
    int ok = open_list_or_area(viewer, parent, hint, node, style, &init);
    Viewer_DoneWithInit(viewer, &init);
    return ok;
}

int Select_CloseElement(DocumentViewer *viewer, RecordNode *, InsertHint *, void *node)
{
    viewer->current->flags &= ~(VS_IN_SELECT | VS_NO_TEXT);
    PageView *pv = page_view_of(viewer);
    FormControlRecord *control = Viewer_ControlOfElement(node);
    if (!pv || !control)
        return 1;
    // Its options are in: the widget's size follows them (and the box and
    // its line, where the style leaves the size open).
    if (FormControl_MeasureStyled(viewer, (intptr_t)control))
        FormControl_MarkLayoutDirty(viewer, (intptr_t)control);
    control->common.flags |= CONTROL_ALWAYS_TRACKED;
    FormControl_SyncValue(pv, control);
    return 1;
}

int OptGroup_OpenElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                         StylePropertyList **style)
{
    PageView *pv = page_view_of(viewer);
    void *group_element = nullptr;
    void *select_element = Viewer_FindSelectOf(viewer, node, &group_element);
    FormControlRecord *select = select_element ? Viewer_ControlOfElement(select_element) : nullptr;
    if (!pv || !select)
        return 1;
    FormControlInit init;
    FormControl_InitRecord(&init, node, document_charset(viewer));
    init.type = CONTROL_OPTION_GROUP;
    int32_t offset, length;
    init.disabled = Viewer_GetAttribute(viewer, node, HTML_AT_DISABLED, &offset, &length) ? 1 : 0;
    const char *label = nullptr;
    int32_t label_length = 0;
    bool has_label = Viewer_AttributeText(viewer, node, HTML_AT_LABEL, &label, &label_length) != 0;
    init.label = has_label ? label : nullptr;
    init.label_length = has_label ? label_length : 0;
    init.parent_control = select;
    init.form = select->form;
    FormControlRecord *group = Viewer_ControlOfElement(node);
    init.insert_before = Viewer_OptionInsertPoint(viewer, node, select_element, select, group);
    int ok = attach_style(viewer, parent, hint, node, style) &&
             FormControl_StyleIntoInit(viewer, record_of(node), &init);
    bool is_new = false;
    if (ok && !group) {
        group = FormControl_NewOptGroup(pv, &init);
        if (group)
            Viewer_SetElementRecord(node, group);
        else
            ok = 0;
        is_new = ok;
    }
    if (has_label)
        Viewer_DoneWithText(viewer, label_length);
    if (!ok)
        return 0;
    FormControl_Update(pv, group, &init);
    // New once, so that the select's widget gets the group (the history
    // never restores a group).
    FormControl_Insert(pv, group, &init, is_new ? 1 : 0);
    return 1;
}

int32_t Input_ImageSourceChanged(DocumentViewer *viewer, void *element, const char *src, int32_t length)
{
    FormControlRecord *control = Viewer_ControlOfElement(element);
    PageView *pv = page_view_of(viewer);
    if (!control || control->common.kind != CONTROL_IMAGE || !pv)
        return 0;
    RecordNode *record = record_of(element);
    auto **use_slot = (ImageUse **)&Viewer_ElementData(element)[INPUT_IMAGE_USE_WORD];
    PageView_BindImageElement(pv, (intptr_t)element, record ? &record->record : nullptr, src, src ? length : -1, 0,
                              use_slot);
    ImageUse *use = *use_slot;
    if (!use)
        return -6;
    // The box takes the new image, and its size once that is known.
    if (LayoutNode *item = ImageUse_DisplayBox(pv, use)) {
        ImageBox_SetUse(item, use);
        (void)Layout_MarkImageBoxDirty(pv, use, 1);
    }
    return 0;
}

int Option_OpenElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                       StylePropertyList **style)
{
    if (!parent || !Viewer_FindSelectOf(viewer, node, nullptr))
        return 1;
    return attach_style(viewer, parent, hint, node, style);
}

namespace {

// The option's value decoded (a value attribute without a value: the
// empty text) and its text content; 1, or 0 out of memory.
int option_texts(DocumentViewer *v, void *node, FormControlInit *init, char **value, HandleString *text)
{
    *value = nullptr;
    *text = 0;
    if (init->value && init->value_length > 0) {
        CharsetId charset = document_charset(v);
        *value = (char *)Attr_DecodeValue(init->value, init->value_length, nullptr, charset, charset,
                                          OPTION_DECODE_CONTEXT, ATTR_DECODE_BLOCK);
        if (*value) {
            init->value = *value;
            init->value_length = Str_Length(*value);
        }
    }
    bool failed;
    *text = text_content(v, node, OPTION_TEXT_OPTIONS, &failed);
    if (failed)
        return 0;
    if (*text) {
        init->option_text = (const char *)Heap_Lock(*text);
        init->option_text_length = HStr_Length(*text);
    } else {
        init->option_text = "";
        init->option_text_length = 0;
    }
    return 1;
}

}  // namespace

int Option_CloseElement(DocumentViewer *viewer, RecordNode *, InsertHint *, void *node)
{
    PageView *pv = page_view_of(viewer);
    void *group_element = nullptr;
    void *select_element = Viewer_FindSelectOf(viewer, node, &group_element);
    FormControlRecord *select = select_element ? Viewer_ControlOfElement(select_element) : nullptr;
    if (!pv || !select)
        return 1;
    FormControlInit init;
    Viewer_ReadOptionAttributes(viewer, node, &init);
    FormControlRecord *group = group_element ? Viewer_ControlOfElement(group_element) : nullptr;
    init.parent_control = select;
    init.option_group = group;
    init.form = select->form;
    FormControlRecord *option = Viewer_ControlOfElement(node);
    init.insert_before = Viewer_OptionInsertPoint(viewer, node, group ? group_element : select_element,
                                                  group ? group : select, option);
    char *value = nullptr;
    HandleString text = 0;
    int ok = FormControl_StyleIntoInit(viewer, record_of(node), &init) &&
             option_texts(viewer, node, &init, &value, &text);
    bool is_new = false;
    if (ok && !option) {
        option = FormControl_NewOption(pv, &init);
        if (option) {
            Viewer_SetElementRecord(node, option);
            is_new = true;
        } else {
            ok = 0;
        }
    }
    if (ok) {
        FormControl_Update(pv, option, &init);
        FormControl_Insert(pv, option, &init, is_new ? 1 : 0);
        FormControl_SyncValue(pv, option);
    }
    if (text) {
        Heap_Unlock(text);
        Heap_FreeHandleAndBlock(text);
    }
    if (value)
        Heap_Free(value);
    Viewer_DoneWithInit(viewer, &init);
    return ok;
}

int Textarea_OpenElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                         StylePropertyList **style)
{
    FormControlInit init;
    read_control(viewer, node, style, Viewer_ReadTextAreaAttributes, &init);
    viewer->current->flags |= VS_NO_TEXT;
    if (init.rows == 0)
        init.rows = TEXTAREA_DEFAULT_ROWS;
    if (init.cols == 0)
        init.cols = TEXTAREA_DEFAULT_COLS;
    init.format = FormControl_RequiredFromStyle(viewer, style, &init.format_length, &init.required);
    int ok = open_list_or_area(viewer, parent, hint, node, style, &init);
    Viewer_DoneWithInit(viewer, &init);
    return ok;
}

int Textarea_CloseElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node)
{
    viewer->current->flags &= ~VS_NO_TEXT;
    PageView *pv = page_view_of(viewer);
    FormControlRecord *control = Viewer_ControlOfElement(node);
    if (!pv || !control)
        return Viewer_GenericClose(viewer, parent, hint, node);   // opened as an element
    bool failed;
    HandleString text = text_content(viewer, node, 0, &failed);
    if (failed)
        return 0;
    if (!text)
        return 1;
    ControlMessage value;
    std::memset(&value, 0, sizeof value);
    value.words[0] = CONTROL_MESSAGE_TEXT;
    value.words[1] = (intptr_t)text;
    value.words[2] = control->common.companion;
    // A text the history gave back stays; the content is only the default.
    bool restored = (control->common.flags & CONTROL_RESTORED) != 0;
    uint32_t flags = restored ? FORM_STORE_DEFAULT : FORM_STORE_CURRENT | FORM_STORE_DEFAULT | FORM_STORE_PUSH;
    int ok = FormControl_StoreValue(pv, control, &value, flags);
    Heap_FreeHandleAndBlock(text);
    if (ok && !restored)
        FormControl_SyncValue(pv, control);
    return ok;
}

namespace {

// The layout's click reactions over the viewer's records.
void check_radio(LayoutView *view, FormControl *control)
{
    if (view && view->page_view && control)
        FormControl_CheckRadio(view->page_view, (FormControlRecord *)control);
}

int store_value(LayoutView *view, FormControl *control, const FormControlValue *value, uint32_t flags)
{
    if (!view || !view->page_view || !control || !value)
        return 0;
    ControlMessage message;
    std::memset(&message, 0, sizeof message);
    if (control->kind == CONTROL_CHECKBOX || control->kind == CONTROL_RADIO) {
        message.words[0] = CONTROL_MESSAGE_CHECKED;
        message.words[1] = value->state ? 1 : 0;
    } else {
        message.words[0] = CONTROL_MESSAGE_TEXT;
        message.words[1] = (intptr_t)value->text;
        message.words[2] = value->companion;
    }
    return FormControl_StoreValue(view->page_view, (FormControlRecord *)control, &message, flags);
}

// The layout's re-description and measure of a control whose font
// changed: through the form layer's own for its controls, else (a control
// record of another kind) through the layout's defaults.
LayoutBuildLaterCalls layout_defaults;

// Whether the control is a node of the tree under node (a form tree is at
// most four levels deep: form, select, group, option).
constexpr int FORM_TREE_DEPTH = 4;
bool under(PageView *view, void *node, const FormControl *control, int depth)
{
    for (void *c = FormTree_First(view, node); c && depth > 0; c = FormTree_Next(view, c))
        if (c == control || under(view, c, control, depth - 1))
            return true;
    return false;
}

bool in_form_tree(PageView *view, const FormControl *control)
{
    void *root = view ? FormTree_Root(view) : nullptr;
    return root && under(view, root, control, FORM_TREE_DEPTH);
}

void describe_control(LayoutView *view, FormControl *control, intptr_t *description)
{
    if (!in_form_tree(view->page_view, control))
        return layout_defaults.describe_control(view, control, description);
    FormControl_Describe(view->page_view, (FormControlRecord *)control, nullptr, (ControlDescription *)description);
}

int measure_control(LayoutView *view, FormControl *control, const intptr_t *description)
{
    if (!in_form_tree(view->page_view, control))
        return layout_defaults.measure_control(view, control, description);
    return FormControl_Measure(view->page_view, (FormControlRecord *)control, (const ControlDescription *)description);
}

}  // namespace

void FormElements_Install()
{
    InteractionLater.check_radio = check_radio;
    InteractionLater.store_value = store_value;
    FormSubmit_InstallSlots();   // the submit and reset defaults, and the form slots they need
    if (LayoutBuildStandIns.describe_control != describe_control) {
        layout_defaults = LayoutBuildStandIns;
        LayoutBuildStandIns.describe_control = describe_control;
        LayoutBuildStandIns.measure_control = measure_control;
    }
}
