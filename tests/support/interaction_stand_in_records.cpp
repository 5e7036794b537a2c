// interaction_stand_in_records.cpp: items, link and label records and the
// form controls of the interaction stand-in (see interaction_stand_ins.h).
//
// Controls and forms live in this file's state, keyed by their document
// elements; their records are read from the element when asked (they come
// and go with relayouts).
#include "support/interaction_stand_in_records.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/base/node_heap.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/viewer/form_controls.h"
#include "support/document_order.h"
#include "support/interaction_stand_ins.h"

namespace {

// Keeps a model of form controls and forms for tests and answers the engine's form calls from it.
// StandIn_AddControl fills the model as elements are opened, StandIn_InstallSlots points the
// engine's slots at the functions here, and StandIn_RemoveSlots restores the saved calls and
// empties the model. Submits and resets end as lines in a log, which a test takes or follows
// through a sink. All of this shares the single `records` object, so one installation is in force
// at a time.
constexpr int32_t kAttributeLimit = 8192;   // bytes of an attribute value kept

struct Form;
// One control of the model. records.controls owns it through a unique_ptr, so the FormControl
// address handed to the engine stays the same while the map grows. The form pointer is borrowed
// from records.forms.
struct Control {
    FormControl control;      // first: a FormControl* is a Control*
    DocumentTree *tree = nullptr;
    void *element = nullptr;
    Form *form = nullptr;     // null: outside any form
    std::string name;         // the "name" attribute
    bool button = false;      // a BUTTON element's
};
// A form and its controls in the order they were added, which is also the index order of
// form_control. The pointers are borrowed; records.controls owns the controls.
struct Form {
    void *element = nullptr;
    DocumentTree *tree = nullptr;
    std::vector<Control *> controls;
};

struct Records {
    bool installed = false;
    InteractionCalls calls{};                        // the slots before the install
    std::map<void *, std::unique_ptr<Control>> controls;
    std::map<void *, std::unique_ptr<Form>> forms;
    std::vector<Form *> form_order;                  // forms in the order their first control came
    std::vector<std::string> log;
    std::function<void(const std::string &)> sink;
};
Records records;

RecordNode *record_of(void *element) { return InteractionStandIns_RecordOf(element); }
// The stand-in's record of a control: one of its own, or, for a control
// the element layer made (whose box the layout hands over), the stand-in's
// record of the same element; null for neither.
Control *control(FormControl *c)
{
    if (!c)
        return nullptr;
    // Addresses are compared first, because only a pointer that is not one of the model's own may
    // be read as a FormControlRecord below.
    for (auto &entry : records.controls)
        if (&entry.second->control == c)
            return entry.second.get();
    auto found = records.controls.find(((FormControlRecord *)c)->element);
    return found == records.controls.end() ? nullptr : found->second.get();
}

uint32_t item_flags(const StandInItemOptions &o)
{
    uint32_t flags = 0;
    switch (o.use) {
    case STAND_IN_CONTROL: flags = FI_FOCUSABLE | FI_CONTROL; break;
    case STAND_IN_PRESSED_CONTROL: flags = FI_FOCUSABLE | FI_CONTROL | FI_PRESSABLE; break;
    }
    // A disabled control's item is never focused or pressed.
    return o.disabled ? flags & ~FI_FOCUSABLE : flags;
}

void log_line(const std::string &line)
{
    // The line is stored before the sink runs, so a sink that takes the log finds it there.
    records.log.push_back(line);
    if (records.sink)
        records.sink(line);
}

// ---- Form slots

void *form_of(LayoutView *, FormControl *c) { return control(c) ? control(c)->form : nullptr; }
RecordNode *control_record(LayoutView *, FormControl *c) { return control(c) ? record_of(control(c)->element) : nullptr; }
RecordNode *form_record(LayoutView *, void *form) { return form ? record_of(((Form *)form)->element) : nullptr; }
int32_t form_control_count(LayoutView *, void *form) { return form ? (int32_t)((Form *)form)->controls.size() : 0; }
FormControl *form_control(LayoutView *, void *form, int32_t index)
{
    auto *f = (Form *)form;
    return f && index >= 0 && index < (int32_t)f->controls.size() ? &f->controls[(size_t)index]->control : nullptr;
}

// Checks one radio button and unchecks the others of the same form and exact name. With radios a,
// a, b in a form, checking the second a clears the first and leaves b alone. A radio outside any
// form has no group here, so only its own flag is set.
void check_radio(LayoutView *, FormControl *c)
{
    Control *radio = control(c);
    if (!radio)
        return;
    if (radio->form)
        for (Control *other : radio->form->controls)
            if (other != radio && other->control.kind == CONTROL_RADIO && other->name == radio->name)
                other->control.flags &= ~CONTROL_CHECKED;
    radio->control.flags |= CONTROL_CHECKED;
}

// Stores only the checked state, on the model's control even when the given pointer is the element
// layer's. Returns 0 when the control is unknown or there is no value, otherwise 1.
int store_value(LayoutView *, FormControl *given, const FormControlValue *value, uint32_t)
{
    Control *own = control(given);
    FormControl *c = own ? &own->control : nullptr;
    if (!c || !value)
        return 0;
    c->flags = value->state ? c->flags | CONTROL_CHECKED : c->flags & ~CONTROL_CHECKED;
    return 1;
}

std::string form_name(const Form *form)
{
    return form ? InteractionStandIns_ElementName(form->tree, form->element) : "-";
}

// Logs the submit instead of performing it. A form with id f sent by a control with id go at 3,4
// gives "submit f go 3,4"; a missing form or control is written as "-", and the position is left
// out unless with_position is set.
void submit_form(LayoutView *, void *form, FormControl *c, int with_position, int32_t x, int32_t y)
{
    auto *f = (Form *)form;
    std::string line = "submit " + form_name(f) + " " +
                       (control(c) ? InteractionStandIns_ElementName(control(c)->tree, control(c)->element) : "-");
    if (with_position)
        line += " " + std::to_string(x) + "," + std::to_string(y);
    log_line(line);
}

void reset_form(LayoutView *, void *form)
{
    auto *f = (Form *)form;
    if (f)
        for (Control *c : f->controls)
            if (c->control.kind == CONTROL_CHECKBOX || c->control.kind == CONTROL_RADIO) {
                std::string text;
                // The initial state is read from the element again; the attribute's presence
                // decides and its text is ignored.
                bool checked = StandIn_Attribute(f->tree, c->element, HTML_AT_CHECKED, &text);
                c->control.flags = (c->control.flags & ~CONTROL_CHECKED) | (checked ? CONTROL_CHECKED : 0u);
            }
    log_line("reset " + form_name(f));
}

// Finds the control whose element currently has this layout record. Only controls added for BUTTON
// elements match, so the record of any other control gives null.
FormControl *button_control(LayoutView *, RecordNode *record)
{
    if (!record)
        return nullptr;
    for (auto &entry : records.controls)
        if (entry.second->button && record_of(entry.first) == record)
            return &entry.second->control;
    return nullptr;
}

// The frame layout's form slots: the forms in the order they came.
// The element is a document element (the input road asks so) or one of
// the view's focus items (the core's focus code holds those).
FormControl *op_control_of(LayoutView *view, void *element)
{
    if (FormControl *control = InteractionStandIns_ControlOf(element))
        return control;
    PageView *pv = view->page_view;
    if (!pv || !pv->focus_items || !element)
        return nullptr;
    // The pointer is only compared with the view's focus items here. It is read as a FocusItem
    // after a match has shown that it is one.
    for (void *n = PageList_First(pv, pv->focus_items); n; n = PageList_Next(pv, n))
        if (n == element)
            return InteractionStandIns_ControlOf(((FocusItem *)n)->element);
    return nullptr;
}
int32_t op_form_count(LayoutView *) { return (int32_t)records.form_order.size(); }
int32_t op_control_count(LayoutView *view, int32_t form)
{
    return form >= 0 && form < op_form_count(view) ? (int32_t)records.form_order[(size_t)form]->controls.size() : 0;
}
FormControl *op_control(LayoutView *view, int32_t form, int32_t index)
{
    return form >= 0 && form < op_form_count(view) ? form_control(view, records.form_order[(size_t)form], index)
                                                   : nullptr;
}
int op_get_value(LayoutView *, FormControl *given, FormControlValue *value)
{
    // Fields other than kind and state are handed back as zero.
    std::memset(value, 0, sizeof *value);
    // A control the model does not know answers from its own fields, so `given` must point to a
    // control.
    FormControl *c = control(given) ? &control(given)->control : given;
    value->kind = c->kind;
    value->state = (c->flags & CONTROL_CHECKED) != 0;
    return 1;
}

Form *form_of_element(DocumentTree *tree, void *form_element)
{
    if (!form_element)
        return nullptr;
    // The lookup creates an empty entry for a new element; filling it right away also puts the
    // form in form_order exactly once.
    std::unique_ptr<Form> &form = records.forms[form_element];
    if (!form) {
        form = std::make_unique<Form>();
        form->element = form_element;
        form->tree = tree;
        records.form_order.push_back(form.get());
    }
    return form.get();
}

}  // namespace

RecordNode *InteractionStandIns_RecordOf(void *element)
{
    return element ? (RecordNode *)((ElementNode *)element)->layout : nullptr;
}

std::string StandIn_Lower(std::string s)
{
    // Only A to Z change, whatever the locale, so the bytes of multi-byte characters pass through
    // untouched.
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

// Copies an attribute's text out of the document. An attribute that is present but empty returns
// true with an empty string, while a missing one returns false and leaves `out` as it was.
bool StandIn_Attribute(DocumentTree *tree, void *element, int32_t id, std::string *out)
{
    int32_t offset = -1, length = 0;
    if (!element || !Node_IsElement(element) || !((ElementNode *)element)->attributes ||
        !Attr_FindOnElement(tree, element, nullptr, id, 0, &offset, &length))
        return false;
    out->clear();
    if (offset >= 0 && length > 0) {
        const char *text = Document_LockText(tree);
        // The pointer is used only between lock and unlock, so the bytes are copied here. A value
        // of 10000 bytes is cut to its first 8192, which may split a multi-byte character.
        out->assign(text + offset, (size_t)(length < kAttributeLimit ? length : kAttributeLimit));
        Document_UnlockText(tree);
    }
    return true;
}

void *StandIn_EnsureItem(LayoutView *view, RecordNode *record, void *element, const StandInItemOptions &options)
{
    if (!record)
        return nullptr;
    uint32_t flags = item_flags(options);
    FocusItem *item = FocusItem_Ensure(view, record, flags);
    if (!item)
        return nullptr;
    // The item may exist already, for instance through InteractionStandIns_AddListener, which asks
    // for it with no flags; setting the bits again gives the same result whichever came first.
    item->flags |= flags;
    if (options.disabled)
        item->flags &= ~FI_FOCUSABLE;
    if (!item->element)
        item->element = element;
    if (options.has_shortcut)
        item->shortcut_key = options.shortcut_key;
    if (options.has_tab_index)
        item->tab_index = options.tab_index;
    return item;
}

// Attaches a listener record to the element's focus item. The element needs a layout record for
// this, so the page must be laid out first; without one the answer is null.
NodeData *InteractionStandIns_AddListener(LayoutView *view, void *element, int32_t type, const std::string &name,
                                          bool capture, intptr_t identity)
{
    PageView *page_view = view->page_view;
    RecordNode *record = record_of(element);
    FocusItem *holder = record && page_view ? FocusItem_Ensure(view, record, 0) : nullptr;
    if (!holder)
        return nullptr;
    if (!holder->element)
        holder->element = element;
    Atom atom = nullptr;
    // Only EVENT_USER listeners are told apart by name; for other types the name is ignored and
    // the atom stays null.
    if (type == EVENT_USER && !(atom = Atom_Intern(name.data(), (int32_t)name.size(), 0)))
        return nullptr;
    auto *listener = (NodeData *)NodeHeap_NewNode(&page_view->heap, sizeof(NodeData));
    if (!listener) {
        // No listener took over the interned name, so its reference is given back here.
        if (atom)
            Atom_AddRef(atom, -1);
        return nullptr;
    }
    std::memset(listener, 0, sizeof *listener);
    listener->kind = NODE_DATA_LISTENER;
    listener->flags = ND_LISTENS | (capture ? ND_CAPTURE : 0);
    listener->key = type;
    listener->name = atom;   // released with the record
    listener->value2 = identity;
    NodeData_Attach(page_view, holder, listener);
    return listener;
}

FormControl *StandIn_AddControl(DocumentTree *tree, void *element, void *form_element, int32_t kind, bool button,
                                bool disabled, bool checked, const std::string &name)
{
    std::unique_ptr<Control> &slot = records.controls[element];
    // For an element already known in this tree the arguments are ignored and the control keeps
    // its state: a box ticked since the first call stays ticked even if `checked` is false now. An
    // entry from another tree is replaced.
    if (slot && slot->tree == tree)
        return &slot->control;   // opened again by a relayout
    slot = std::make_unique<Control>();
    Control *c = slot.get();
    std::memset(&c->control, 0, sizeof c->control);
    c->control.kind = kind;
    c->control.flags = CONTROL_TRACKED | (disabled ? CONTROL_DISABLED : 0u) | (checked ? CONTROL_CHECKED : 0u);
    c->tree = tree;
    c->element = element;
    c->name = name;
    c->button = button;
    c->form = form_of_element(tree, form_element);
    if (c->form)
        c->form->controls.push_back(c);
    return &c->control;
}

void StandIn_InstallSlots(LayoutOps *ops)
{
    if (records.installed)
        return;
    records.installed = true;
    records.calls = InteractionLater;
    InteractionLater.form_of = form_of;
    InteractionLater.control_record = control_record;
    InteractionLater.form_record = form_record;
    InteractionLater.form_control_count = form_control_count;
    InteractionLater.form_control = form_control;
    InteractionLater.check_radio = check_radio;
    InteractionLater.store_value = store_value;
    InteractionLater.submit_form = submit_form;
    InteractionLater.reset_form = reset_form;
    InteractionLater.button_control = button_control;
    // The layout slots go straight into the caller's table; unlike InteractionLater, their former
    // values are not kept.
    ops->control_of = op_control_of;
    ops->form_count = op_form_count;
    ops->control_count = op_control_count;
    ops->control = op_control;
    ops->get_value = op_get_value;
    // The element layer's value slots know only its own controls.
    ops->sync_value = nullptr;
    ops->is_modified = nullptr;
    ops->option_count = nullptr;
    ops->option = nullptr;
}

void StandIn_RemoveSlots()
{
    if (!records.installed)
        return;
    InteractionLater = records.calls;
    // This comes before the reset because it frees the controls' value handles, which destroying
    // the map would not do. The reset then also drops the log and the sink and allows a new
    // install.
    InteractionStandIns_Forget();
    records = Records{};
}

// Drops the controls and forms of every tree but `keep`, or all of them when it is null. The log
// and the installed slots stay.
void InteractionStandIns_Forget(const DocumentTree *keep)
{
    for (auto c = records.controls.begin(); c != records.controls.end();) {
        if (keep && c->second->tree == keep) {
            ++c;
            continue;
        }
        if (c->second->control.value)
            Heap_FreeHandleAndBlock(c->second->control.value);
        c = records.controls.erase(c);
    }
    // The order list is rebuilt while the forms still exist, since the test reads f->tree; erasing
    // first would leave dangling pointers in it.
    std::vector<Form *> kept;
    for (Form *f : records.form_order)
        if (keep && f->tree == keep)
            kept.push_back(f);
    records.form_order = kept;
    for (auto f = records.forms.begin(); f != records.forms.end();)
        f = keep && f->second->tree == keep ? std::next(f) : records.forms.erase(f);
}

std::vector<std::string> InteractionStandIns_TakeLog()
{
    // The swap hands over the lines and leaves the log empty, so each line is taken once.
    std::vector<std::string> out;
    out.swap(records.log);
    return out;
}

// An empty function turns the sink off, as log_line tests it before calling.
void InteractionStandIns_OnLog(std::function<void(const std::string &)> sink) { records.sink = std::move(sink); }

// Gives the name used in log lines: the id if there is a non-empty one, else the tag name in lower
// case. Null gives "-", and a name whose text cannot be had gives "?". A null tree skips the id,
// which InteractionStandIns_ElementById relies on.
std::string InteractionStandIns_ElementName(DocumentTree *tree, void *element)
{
    if (!element)
        return "-";
    std::string id;
    if (tree && StandIn_Attribute(tree, element, HTML_AT_ID, &id) && !id.empty())
        return id;
    const QName *q = &((ElementNode *)element)->name;
    NameText name = {};
    if (!QName_Text(q, 1, &name))
        return "?";
    // The text is copied by length before QName_EndText ends its use.
    std::string text = name.text ? std::string(name.text, (size_t)name.length) : "?";
    QName_EndText(q, 1);
    return StandIn_Lower(text);
}

namespace {

// Calls visit for each element of the tree in document order until it
// answers true; the element it stopped at, or null.
template <typename Visit> void *find_element(DocumentTree *tree, Visit visit)
{
    if (!tree || !tree->heap.root)
        return nullptr;
    // The walk starts at the root's first child, so the root itself is never offered to visit.
    for (void *n = Node_FirstChild(tree, tree->heap.root); n; n = DocumentOrder_Next(tree, n))
        if (Node_IsElement(n) && visit(n))
            return n;
    return nullptr;
}

}  // namespace

void *InteractionStandIns_ElementOfRecord(DocumentTree *tree, RecordNode *record)
{
    // Elements without layout have a null record, so searching for null would wrongly return the
    // first of them.
    if (!record)
        return nullptr;
    return find_element(tree, [record](void *n) { return record_of(n) == record; });
}

// Finds an element by id or, failing that, by tag name. An id anywhere in the tree wins: "form"
// finds the element with that id even if a form element comes earlier, and only without such an id
// the first form element.
void *InteractionStandIns_ElementById(DocumentTree *tree, const std::string &id)
{
    void *by_id = find_element(tree, [tree, &id](void *n) {
        std::string value;
        return StandIn_Attribute(tree, n, HTML_AT_ID, &value) && value == id;
    });
    if (by_id)
        return by_id;
    // The null tree keeps ids out of this second pass. Tag names arrive in lower case, so `id` has
    // to be lower case to match one.
    return find_element(tree, [&id](void *n) { return InteractionStandIns_ElementName(nullptr, n) == id; });
}

FormControl *InteractionStandIns_ControlOf(void *element)
{
    // A find, not an index, so that asking about an unknown element adds no empty entry to the
    // map.
    auto found = records.controls.find(element);
    return found == records.controls.end() ? nullptr : &found->second->control;
}
