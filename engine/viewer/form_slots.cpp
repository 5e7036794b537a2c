// form_slots.cpp: the layout's form slots over a page view's form tree
// (what the session history saves and restores, and the focus code reads),
// and the element's own form record.
#include "engine/base/handle_heap.h"
#include "engine/core/page_view.h"
#include "engine/layout/form_hooks.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/form_internal.h"
#include "engine/viewer/viewer.h"

// ---- The element's record (its first data word)

namespace {

bool has_form_word(void *element)
{
    switch (element ? Viewer_ElementId(element) : -1) {
    case HTML_EL_FORM: case HTML_EL_INPUT: case HTML_EL_BUTTON: case HTML_EL_SELECT: case HTML_EL_OPTION:
    case HTML_EL_OPTGROUP: case HTML_EL_TEXTAREA:
        return true;
    default:
        return false;
    }
}

}  // namespace

FormRecord *Viewer_FormOfElement(void *element)
{
    if (!has_form_word(element) || Viewer_ElementId(element) != HTML_EL_FORM)
        return nullptr;
    return (FormRecord *)Viewer_ElementData(element)[0];
}

FormControlRecord *Viewer_ControlOfElement(void *element)
{
    if (!has_form_word(element) || Viewer_ElementId(element) == HTML_EL_FORM)
        return nullptr;
    return (FormControlRecord *)Viewer_ElementData(element)[0];
}

void Viewer_SetElementRecord(void *element, void *record)
{
    if (has_form_word(element))
        Viewer_ElementData(element)[0] = (intptr_t)record;
}

// ---- Slots

namespace {

PageView *page_of(LayoutView *v) { return v ? v->page_view : nullptr; }

// The node `steps` nodes of one sort (forms, or controls) along from
// `from` among its siblings, `from` itself being step 0 when of that sort;
// or null.
void *sibling_along(PageView *view, void *from, int32_t steps, bool forms)
{
    for (void *n = from; n; n = FormTree_Next(view, n))
        if (FormTree_IsForm(n) == forms && steps-- == 0)
            return n;
    return nullptr;
}

// The tree node holding form `form`'s controls: 0 the root (the controls
// outside forms), n the form numbered n. The look-up steps on from the
// form last found when that one's number lies at or before n (forms never
// leave the root), so that asking for each form in turn is one walk.
void *form_node(PageView *view, int32_t form)
{
    void *root = Form_NumberedRoot(view);
    if (!root || form < 0)
        return nullptr;
    if (form == 0)
        return root;
    auto *seek = (FormRecord *)view->form_seek_form;
    bool onward = seek && seek->number <= form && Form_Links(view, seek)->parent == root;
    void *n = onward ? sibling_along(view, seek, form - seek->number, true)
                     : sibling_along(view, FormTree_First(view, root), form - 1, true);
    if (n)
        view->form_seek_form = n;
    return n;
}

// The control whose element has the layout record, or null (a walk of the
// tree: forms hold controls, selects options).
FormControlRecord *control_with_record(PageView *view, void *node, const void *record, int depth)
{
    for (void *n = FormTree_First(view, node); n; n = FormTree_Next(view, n)) {
        if (!FormTree_IsForm(n)) {
            auto *c = (FormControlRecord *)n;
            auto *element = (ElementNode *)c->element;
            if (element && element->layout == record)
                return c;
        }
        if (depth < 3)
            if (FormControlRecord *c = control_with_record(view, n, record, depth + 1))
                return c;
    }
    return nullptr;
}

// The element is a document element, or one of the view's focus items
// (which the core's focus code holds): a node of the page view's heap.
FormControl *slot_control_of(LayoutView *v, void *element)
{
    PageView *view = page_of(v);
    FormControlRecord *c = nullptr;
    if (view && view->heap.pages.handles && NodeHeap_FindPage(&view->heap, element, nullptr)) {
        auto *item = (FocusItem *)element;
        if (item->kind != FOCUS_ITEM_KIND)
            return nullptr;
        c = item->element ? Viewer_ControlOfElement(item->element)
                          : item->record ? control_with_record(view, FormTree_Root(view), item->record, 0) : nullptr;
    } else {
        c = Viewer_ControlOfElement(element);
    }
    return c ? &c->common : nullptr;
}

int32_t slot_form_count(LayoutView *v)
{
    PageView *view = page_of(v);
    void *root = view ? FormTree_Root(view) : nullptr;
    if (!root)
        return 0;
    int32_t n = 1;
    for (void *c = FormTree_First(view, root); c; c = FormTree_Next(view, c))
        n += FormTree_IsForm(c) ? 1 : 0;
    return n;
}

// The counts kept beside the numbers.
int32_t slot_control_count(LayoutView *v, int32_t form)
{
    PageView *view = page_of(v);
    void *node = view ? form_node(view, form) : nullptr;
    if (!node)
        return 0;
    return form == 0 ? view->form_loose_controls : ((FormRecord *)node)->control_count;
}

// The control at `index` under the form: from the control last found when
// that one lies in the same form at or before it, so that asking for each
// control in turn is one walk.
FormControl *slot_control(LayoutView *v, int32_t form, int32_t index)
{
    PageView *view = page_of(v);
    void *node = view ? form_node(view, form) : nullptr;
    if (!node || index < 0)
        return nullptr;
    auto *seek = (FormControlRecord *)view->form_seek_control;
    bool onward = seek && Form_Links(view, seek)->parent == node && seek->position <= index;
    void *c = onward ? sibling_along(view, seek, index - seek->position, false)
                     : sibling_along(view, FormTree_First(view, node), index, false);
    if (!c)
        return nullptr;
    view->form_seek_control = c;
    return &((FormControlRecord *)c)->common;
}

FormControlRecord *record_of(FormControl *c) { return (FormControlRecord *)c; }

int32_t slot_option_count(LayoutView *v, FormControl *select)
{
    PageView *view = page_of(v);
    if (!view || !select || select->kind != CONTROL_SELECT)
        return 0;
    int32_t n = 0;
    for (FormControlRecord *o = FormControl_NextOption(view, record_of(select), nullptr, 0); o;
         o = FormControl_NextOption(view, nullptr, o, 1))
        n++;
    return n;
}

// The option at `index` in the select: from the option last found when
// that one lies in the same select at or before it (its kept index says
// where), so that asking for each option in turn is one walk.
FormControl *slot_option(LayoutView *v, FormControl *select, int32_t index)
{
    PageView *view = page_of(v);
    if (!view || !select || select->kind != CONTROL_SELECT || index < 0)
        return nullptr;
    auto *seek = (FormControlRecord *)view->form_seek_option;
    int32_t at = seek && Form_SelectAbove(view, seek) == record_of(select) ? FormControl_OptionIndex(view, seek) : -1;
    FormControlRecord *o = at >= 0 && at <= index ? FormControl_NextOption(view, nullptr, seek, index - at)
                                                  : FormControl_NextOption(view, record_of(select), nullptr, index);
    if (!o)
        return nullptr;
    view->form_seek_option = o;
    return &o->common;
}

// Without a widget the record's stored value is the control's value.
int stored_value(FormControlRecord *c, FormControlValue *value)
{
    int32_t type = c->common.kind;
    if (type == CONTROL_OPTION) {
        value->state = (c->common.flags & CONTROL_SELECTED) != 0;
        return 1;
    }
    if (!Form_HasTextTail(type))
        return 0;
    value->text = c->common.value ? HStr_Duplicate(c->common.value) : HStr_Create("", 0);
    value->companion = c->common.companion;
    return value->text != nullptr;
}

int slot_get_value(LayoutView *v, FormControl *control, FormControlValue *value)
{
    PageView *view = page_of(v);
    *value = FormControlValue{control ? control->kind : 0, nullptr, 0, 0};
    if (!view || !control)
        return 0;
    FormControlRecord *c = record_of(control);
    ControlMessage m;
    if (!FormControl_GetValue(view, c, &m))
        return c->common.widget ? 0 : stored_value(c, value);
    switch (m.words[0]) {
    case CONTROL_MESSAGE_TEXT: case CONTROL_MESSAGE_FILE_NAME:
        value->text = (HandleString)m.words[1];
        value->companion = m.words[0] == CONTROL_MESSAGE_TEXT ? (int32_t)m.words[2] : c->common.companion;
        if (!value->text && !(value->text = HStr_Create("", 0)))
            return 0;
        return 1;
    case CONTROL_MESSAGE_CHECKED: case CONTROL_MESSAGE_OPTION_SELECTED:
        value->state = m.words[1] != 0;
        return 1;
    default:
        FormControl_ClearValue(&m, 0);
        return 0;
    }
}

void slot_sync_value(LayoutView *v, FormControl *control)
{
    if (PageView *view = page_of(v); view && control)
        FormControl_SyncValue(view, record_of(control));
}

int slot_is_modified(LayoutView *v, FormControl *control)
{
    PageView *view = page_of(v);
    return view && control ? FormControl_IsModified(view, record_of(control)) : 0;
}

}  // namespace

void FormControl_InstallLayoutSlots()
{
    LayoutFormHooks = LayoutFormHooksRecord{
        FormTree_Release, FormControl_HideOffscreen, slot_control_of, slot_form_count, slot_control_count,
        slot_control,     slot_option_count,         slot_option,     slot_get_value,  slot_sync_value,
        slot_is_modified,
    };
}
