// form_values.cpp: reading, storing, pushing, resetting and commanding the
// values of form controls; radio groups; options of a select.
#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/focus.h"
#include "engine/core/page_modules.h"
#include "engine/core/page_view.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/form_internal.h"

namespace {

// FormControl_GetValue and FormControl_GetValueForScript ask the widget for the current text of
// these kinds, as common.value may lag behind what was typed.
bool is_text_kind(int32_t type)
{
    return type == CONTROL_TEXT || type == CONTROL_PASSWORD || type == CONTROL_TEXT_AREA;
}
// Types that keep their value as a stored text.
bool is_text_like(int32_t type)
{
    return type == CONTROL_TEXT || type == CONTROL_PASSWORD || type == CONTROL_SUBMIT || type == CONTROL_RESET ||
           type == CONTROL_HIDDEN || type == CONTROL_IMAGE || type == CONTROL_BUTTON || type == CONTROL_TEXT_AREA;
}

void set_flag(FormControlRecord *c, uint32_t flag, bool on)
{
    c->common.flags = on ? c->common.flags | flag : c->common.flags & ~flag;
}

// The registry's file-check hook accepts the name (no hook: refused).
bool file_name_accepted(PageView *view, HandleString name)
{
    PageModuleRegistry *r = view ? view->registry : nullptr;
    if (!r || !r->file_check_hook)
        return false;
    // A missing name goes to the hook as an empty string of length 0. The block stays locked for
    // the whole call, as the hook reads straight from it.
    const char *text = name ? (const char *)Heap_Lock(name) : "";
    int accepted = r->file_check_hook(view, text, name ? HStr_Length(name) : 0);
    if (name)
        Heap_Unlock(name);
    return accepted != 0;
}

// Two texts equal byte for byte (a missing text equals an empty one).
bool same_text(HandleString a, HandleString b)
{
    int32_t na = a ? HStr_Length(a) : 0, nb = b ? HStr_Length(b) : 0;
    if (na != nb)
        return false;
    // Two lengths of 0 end here, before the locks: either handle may be null, and a null handle
    // and an allocated empty text must count as equal.
    if (na == 0)
        return true;
    int same = Mem_Compare(Heap_Lock(a), Heap_Lock(b), na) == 0;
    Heap_Unlock(a);
    Heap_Unlock(b);
    return same;
}

// Replaces *slot with a copy of text: false out of memory (slot unchanged).
bool replace_copy(HandleString *slot, HandleString text)
{
    // The copy is made before the old text is freed, so a failure leaves the slot intact and text
    // may even be the slot's own handle. A null text is stored as an allocated empty string.
    HandleString copy = text ? HStr_Duplicate(text) : HStr_Create("", 0);
    if (!copy)
        return false;
    Form_Free(slot);
    *slot = copy;
    return true;
}

// A missing view or layout counts as not finished.
bool page_finished(PageView *view)
{
    LayoutView *layout = view ? PageView_LayoutView(view) : nullptr;
    return layout && (layout->flags & LAYOUT_LOAD_FINISHED);
}

// The select an option or group belongs to, or null.
FormControlRecord *select_of(FormControlRecord *c)
{
    // The kind test comes first because tail.option is meaningful only in option records.
    return Form_IsOptionKind(c->common.kind) ? c->tail.option.select : nullptr;
}

}  // namespace

// Empties a message. With keep 0 it also frees the handle in words[1], but only under the four
// codes that carry a text there; under the others words[1] is a plain number. With keep non-zero
// the handle is left alone, for a message whose words are stale or whose text belongs to someone
// else.
void FormControl_ClearValue(ControlMessage *value, int keep)
{
    intptr_t code = value->words[0];
    bool has_text = code == CONTROL_MESSAGE_TEXT || code == CONTROL_MESSAGE_OPTION_TEXT ||
                    code == CONTROL_MESSAGE_FILE_NAME || code == CONTROL_MESSAGE_CONTENT_TYPE;
    if (!keep && has_text && value->words[1])
        Heap_FreeHandleAndBlock((HandleString)value->words[1]);
    *value = ControlMessage{};
    value->words[0] = CONTROL_MESSAGE_EMPTY;
}

// Fills value from one of three sources: checkboxes and radios from the record's flags, buttons
// and hidden inputs from a copy of the stored text, and text, file and option controls by asking
// the widget. On 1 the caller releases a text with FormControl_ClearValue and keep 0, as read_back
// does. On 0 the message is left as CONTROL_MESSAGE_EMPTY.
int FormControl_GetValue(PageView *view, FormControlRecord *control, ControlMessage *value)
{
    FormControl_ClearValue(value, 1);
    FormControl &c = control->common;
    switch (c.kind) {
    case CONTROL_CHECKBOX: case CONTROL_RADIO:
        value->words[0] = CONTROL_MESSAGE_CHECKED;
        value->words[1] = (c.flags & CONTROL_CHECKED) != 0;
        return 1;
    case CONTROL_SUBMIT: case CONTROL_RESET: case CONTROL_HIDDEN: case CONTROL_IMAGE: case CONTROL_BUTTON: {
        // A copy is handed out, since the caller frees the message's text and would otherwise free
        // the control's own value.
        HandleString copy = c.value ? HStr_Duplicate(c.value) : HStr_Create("", 0);
        if (!copy)
            return 0;
        value->words[0] = CONTROL_MESSAGE_TEXT;
        value->words[1] = (intptr_t)copy;
        value->words[2] = c.companion;
        return 1;
    }
    case CONTROL_TEXT: case CONTROL_PASSWORD: case CONTROL_TEXT_AREA:
        value->words[0] = CONTROL_MESSAGE_TEXT;
        value->words[2] = c.companion;
        value->words[3] = CONTROL_TEXT_FOR_DISPLAY;
        break;
    case CONTROL_FILE:
        value->words[0] = CONTROL_MESSAGE_FILE_NAME;
        break;
    case CONTROL_OPTION:
        value->words[0] = CONTROL_MESSAGE_OPTION_SELECTED;
        // The widget knows an option by its index, so it goes along with the question. The answer
        // comes back in words[1], where FormControl_StoreValue looks for it.
        value->words[2] = FormControl_OptionIndex(view, control);
        break;
    default:
        return 0;
    }
    // Kinds that left the switch by break need the widget. Without one the call fails, and
    // read_back then leaves the stored value as it was.
    if (!c.widget || !Form_Ask(view, c.widget, value)) {
        FormControl_ClearValue(value, 1);
        return 0;
    }
    return 1;
}

// Copies a message into the record: FORM_STORE_CURRENT and FORM_STORE_DEFAULT choose the slots,
// FORM_STORE_PUSH sends the result to the widget. The code must fit the control's kind; a pair
// that does not fit stores nothing, yet still returns 1 and may still push the value already held.
// 0 means out of memory. The message's text is copied, so it remains the caller's.
int FormControl_StoreValue(PageView *view, FormControlRecord *control, const ControlMessage *value, uint32_t flags)
{
    FormControlRecord *c = control;
    int32_t type = c->common.kind;
    intptr_t code = value->words[0];
    int ok = 1;
    if ((type == CONTROL_CHECKBOX || type == CONTROL_RADIO) && code == CONTROL_MESSAGE_CHECKED) {
        if (flags & FORM_STORE_CURRENT)
            set_flag(c, CONTROL_CHECKED, value->words[1] != 0);
        if (flags & FORM_STORE_DEFAULT)
            set_flag(c, CONTROL_DEFAULT_CHECKED, value->words[1] != 0);
    } else if (type == CONTROL_OPTION && code == CONTROL_MESSAGE_OPTION_SELECTED) {
        if (flags & FORM_STORE_CURRENT)
            set_flag(c, CONTROL_SELECTED, value->words[1] != 0);
        if (flags & FORM_STORE_DEFAULT)
            set_flag(c, CONTROL_DEFAULT_SELECTED, value->words[1] != 0);
    } else if ((is_text_like(type) || type == CONTROL_OPTION) && code == CONTROL_MESSAGE_TEXT) {
        auto text = (HandleString)value->words[1];
        // The default is replaced first. If its copy fails, the current value is not touched; if
        // only the second copy fails, the new default stays. Either failure returns before the
        // push.
        if (flags & FORM_STORE_DEFAULT)
            ok = replace_copy(&c->default_value, text);
        if (ok && (flags & FORM_STORE_CURRENT))
            ok = replace_copy(&c->common.value, text);
    } else if (type == CONTROL_FILE && code == CONTROL_MESSAGE_FILE_NAME && (flags & FORM_STORE_FILE) &&
               (flags & FORM_STORE_CURRENT)) {
        ok = replace_copy(&c->common.value, (HandleString)value->words[1]);
    }
    if (!ok)
        return 0;
    if (type == CONTROL_FILE) {
        // A file name reaches the widget only when the file-check hook takes it.
        if ((flags & FORM_STORE_PUSH) && (flags & FORM_STORE_FILE) && file_name_accepted(view, c->common.value))
            FormControl_PushToNative(view, c);
    } else if (flags & FORM_STORE_PUSH) {
        FormControl_PushToNative(view, c);
    }
    return 1;
}

// Sends the stored value to the widget; the record itself is not changed. The message borrows the
// control's own text handle in words[1], so it must not be cleared with FormControl_ClearValue and
// keep 0, which would free the value under the record.
void FormControl_PushToNative(PageView *view, FormControlRecord *control)
{
    FormControl &c = control->common;
    if (!c.widget)
        return;
    ControlMessage m = {};
    switch (c.kind) {
    case CONTROL_CHECKBOX: case CONTROL_RADIO:
        m.words[0] = CONTROL_MESSAGE_CHECKED;
        m.words[1] = (c.flags & CONTROL_CHECKED) != 0;
        break;
    case CONTROL_FILE:
        m.words[0] = CONTROL_MESSAGE_FILE_NAME;
        m.words[1] = (intptr_t)c.value;
        break;
    case CONTROL_OPTION:
        m.words[0] = CONTROL_MESSAGE_OPTION_SELECTED;
        m.words[1] = (c.flags & CONTROL_SELECTED) != 0;
        m.words[2] = FormControl_OptionIndex(view, control);
        break;
    case CONTROL_TEXT: case CONTROL_PASSWORD: case CONTROL_TEXT_AREA:
        m.words[0] = CONTROL_MESSAGE_TEXT;
        m.words[1] = (intptr_t)c.value;
        m.words[2] = c.companion;
        break;
    // Buttons, hidden inputs and a select itself have no case here: their stored value is not
    // sent. A select's state is pushed option by option.
    default:
        return;
    }
    (void)Form_Send(view, c.widget, &m);
}

namespace {

// Get and store with the current value (files included).
void read_back(PageView *view, FormControlRecord *c)
{
    ControlMessage value;
    // The store runs without FORM_STORE_PUSH, because the value is being read in and must not be
    // echoed to the widget. It copies the text, so the message's own handle is freed afterwards.
    if (FormControl_GetValue(view, c, &value)) {
        (void)FormControl_StoreValue(view, c, &value, FORM_STORE_CURRENT | FORM_STORE_FILE);
        FormControl_ClearValue(&value, 0);
    }
}

// Records the current value as the baseline differs_from_sync compares with. If the text copy
// fails the old baseline stays, so a changed text goes on counting as changed.
void mark_synced(FormControlRecord *c)
{
    int32_t type = c->common.kind;
    if (type == CONTROL_CHECKBOX || type == CONTROL_RADIO)
        set_flag(c, CONTROL_SYNCED_CHECKED, (c->common.flags & CONTROL_CHECKED) != 0);
    else if (type == CONTROL_OPTION)
        set_flag(c, CONTROL_SYNCED_SELECTED, (c->common.flags & CONTROL_SELECTED) != 0);
    else if (Form_HasTextTail(type))
        (void)replace_copy(&c->tail.text.synced, c->common.value);
}

// Compares without asking the widget, so read_back has to run first. Kinds that keep no baseline
// report no difference.
bool differs_from_sync(FormControlRecord *c)
{
    uint32_t f = c->common.flags;
    int32_t type = c->common.kind;
    if (type == CONTROL_CHECKBOX || type == CONTROL_RADIO)
        return ((f & CONTROL_SYNCED_CHECKED) != 0) != ((f & CONTROL_CHECKED) != 0);
    if (type == CONTROL_OPTION)
        return ((f & CONTROL_SYNCED_SELECTED) != 0) != ((f & CONTROL_SELECTED) != 0);
    if (Form_HasTextTail(type))
        return !same_text(c->tail.text.synced, c->common.value);
    return false;
}

}  // namespace

// Reads the control's value in and makes it the new baseline, so that a following
// FormControl_IsModified reports only later changes. A select has no baseline of its own; the work
// is done on its options.
void FormControl_SyncValue(PageView *view, FormControlRecord *control)
{
    if (control->common.kind == CONTROL_SELECT) {
        // With the select and step 0 the walk yields the first option; after that, from the
        // current option with step 1, the next one.
        for (FormControlRecord *o = FormControl_NextOption(view, control, nullptr, 0); o;
             o = FormControl_NextOption(view, nullptr, o, 1))
            FormControl_SyncValue(view, o);
        return;
    }
    read_back(view, control);
    mark_synced(control);
}

// Tells whether the value moved away from the last baseline, reading the widget's state in as it
// goes. A changed select gets a new baseline at once, so a second call reports 0 unless something
// changed again. Other controls keep the old one and report 1 until FormControl_SyncValue runs or
// the value returns to it.
int FormControl_IsModified(PageView *view, FormControlRecord *control)
{
    int modified = 0;
    if (control->common.kind == CONTROL_SELECT) {
        // Until the page has finished loading, a select without CONTROL_ALWAYS_TRACKED counts as
        // unmodified and its options are not even read.
        if (!(control->common.flags & CONTROL_ALWAYS_TRACKED) && !page_finished(view))
            return 0;
        for (FormControlRecord *o = FormControl_NextOption(view, control, nullptr, 0); o && !modified;
             o = FormControl_NextOption(view, nullptr, o, 1))
            modified = FormControl_IsModified(view, o);
        // The loop stopped at the first changed option, leaving later ones unread. Syncing the
        // whole select reads them too, so one user action that changes two options is reported
        // once.
        if (modified)
            FormControl_SyncValue(view, control);
    } else {
        read_back(view, control);
        modified = differs_from_sync(control) ? 1 : 0;
    }
    if (modified)
        view->flags |= VIEW_CONTROL_CHANGED;
    return modified;
}

// Copies the default into the current value and pushes it to the widget. The result is 1 in every
// case, even when a text could not be copied and the old value stayed.
int FormControl_ResetValue(PageView *view, FormControlRecord *control)
{
    FormControlRecord *c = control;
    int32_t type = c->common.kind;
    if (type == CONTROL_CHECKBOX) {
        set_flag(c, CONTROL_CHECKED, (c->common.flags & CONTROL_DEFAULT_CHECKED) != 0);
    } else if (type == CONTROL_RADIO) {
        // A radio checked by default goes through FormControl_CheckRadio, which clears its group
        // and does its own pushing, hence the early return. If two radios of a group are checked
        // by default, the one reset later wins.
        if (c->common.flags & CONTROL_DEFAULT_CHECKED) {
            FormControl_CheckRadio(view, c);
            return 1;
        }
        set_flag(c, CONTROL_CHECKED, false);
    } else if (type == CONTROL_FILE) {
        // A file control ignores its default and becomes empty. The empty string is created before
        // the old name is freed, so out of memory the old name stays and not a null.
        HandleString empty = HStr_Create("", 0);
        if (empty) {
            Form_Free(&c->common.value);
            c->common.value = empty;
        }
    } else if (type == CONTROL_OPTION) {
        set_flag(c, CONTROL_SELECTED, (c->common.flags & CONTROL_DEFAULT_SELECTED) != 0);
    } else if (is_text_like(type)) {
        (void)replace_copy(&c->common.value, c->default_value);
    } else {
        // A select ends here: its options have to be reset one by one.
        return 1;
    }
    FormControl_PushToNative(view, c);
    return 1;
}

// Stores a raw text, with the same flags as FormControl_StoreValue. Returns -6 out of memory, else
// 0, which also covers kinds that take no text and a file name that was refused.
int32_t FormControl_SetValue(PageView *view, FormControlRecord *control, const char *text, int32_t length,
                             uint32_t flags)
{
    FormControlRecord *c = control;
    int32_t type = c->common.kind;
    // The range test depends on the order of the control kinds: a kind added between CONTROL_TEXT
    // and CONTROL_TEXT_AREA would take text without being named here.
    bool takes_text = (type >= CONTROL_TEXT && type <= CONTROL_TEXT_AREA && type != CONTROL_FILE) ||
                      type == CONTROL_OPTION;
    if (takes_text) {
        if (flags & FORM_STORE_DEFAULT) {
            HandleString copy = Form_Text(text, length);
            if (!copy)
                return -6;
            Form_Free(&c->default_value);
            c->default_value = copy;
        }
        if (flags & FORM_STORE_CURRENT) {
            // A second copy is needed because the default and the current value are freed
            // independently; sharing one handle would free it twice.
            HandleString copy = Form_Text(text, length);
            if (!copy)
                return -6;
            Form_Free(&c->common.value);
            c->common.value = copy;
        }
    } else if (type == CONTROL_FILE) {
        // A script names no file: a name is taken only when the file-check
        // hook accepts it.
        constexpr uint32_t file_set = FORM_STORE_CURRENT | FORM_STORE_FILE;
        // Both flags are required for a file control. Without them nothing is stored and the push
        // below is not reached.
        if ((flags & file_set) != file_set)
            return 0;
        HandleString copy = Form_Text(text, length);
        if (!copy)
            return -6;
        // A refused name is released and the old one stays in the record; the widget is not told
        // anything.
        if (!file_name_accepted(view, copy)) {
            Form_Free(&copy);
            return 0;
        }
        Form_Free(&c->common.value);
        c->common.value = copy;
    }
    if (flags & FORM_STORE_PUSH)
        FormControl_PushToNative(view, c);
    return 0;
}

// Gives the script a text in *out: 0 with a handle, -1 for a kind outside the accepted range or a
// widget that gave no text, -6 out of memory. *out is null on each failure. Without
// FORM_SCRIPT_CURRENT the default value is returned.
int32_t FormControl_GetValueForScript(PageView *view, FormControlRecord *control, uint32_t flags,
                                      HandleString *out)
{
    *out = nullptr;
    int32_t type = control->common.kind;
    if (type == CONTROL_SELECT || type > CONTROL_OPTION || type < CONTROL_TEXT)
        return -1;
    // The widget holds the live text of these kinds. It is handed on directly and the record is
    // not updated. Hidden inputs, buttons and options fall through to the stored value.
    if ((flags & FORM_SCRIPT_CURRENT) && (is_text_kind(type) || type == CONTROL_FILE)) {
        ControlMessage m = {{CONTROL_MESSAGE_TEXT, 0, control->common.companion, CONTROL_TEXT_FOR_DISPLAY}};
        if (!control->common.widget || !Form_Ask(view, control->common.widget, &m) || !m.words[1])
            return -1;
        *out = (HandleString)m.words[1];
        return 0;
    }
    // A value not set yet reads as an empty string, so a null *out can only mean that memory ran
    // out.
    HandleString from = (flags & FORM_SCRIPT_CURRENT) ? control->common.value : control->default_value;
    *out = from ? HStr_Duplicate(from) : HStr_Create("", 0);
    return *out ? 0 : -6;
}

// Checks one radio and unchecks the others of its group: radios in the same child list whose names
// match without regard to case. A radio with no name or an empty one has no group, so only it
// changes. Defaults stay as they are, since only the current value is stored.
void FormControl_CheckRadio(PageView *view, FormControlRecord *control)
{
    ControlMessage off = {{CONTROL_MESSAGE_CHECKED, 0}}, on = {{CONTROL_MESSAGE_CHECKED, 1}};
    constexpr uint32_t store = FORM_STORE_CURRENT | FORM_STORE_PUSH;
    HandleString name = control->name;
    int32_t length = name ? HStr_Length(name) : 0;
    if (length > 0) {
        NodeHeader *links = Form_Links(view, control);
        // A control without a parent lies directly under the tree's root, so the root's children
        // are searched.
        void *parent = links->parent ? links->parent : FormTree_Root(view);
        const char *own = (const char *)Heap_Lock(name);
        for (void *n = FormTree_First(view, parent); n; n = FormTree_Next(view, n)) {
            auto *other = (FormControlRecord *)n;
            // The form test has to come first: the list may mix forms with controls, and a form
            // must not be read as a control record.
            if (FormTree_IsForm(n) || other->common.kind != CONTROL_RADIO || !other->name)
                continue;
            const char *text = (const char *)Heap_Lock(other->name);
            bool same = Str_EqualNoCase(own, length, text, HStr_Length(other->name)) != 0;
            Heap_Unlock(other->name);
            if (same)
                (void)FormControl_StoreValue(view, other, &off, store);
        }
        // The lock is held across the whole loop because own points into the block. The loop also
        // unchecks the control itself, so the checking store has to follow it.
        Heap_Unlock(name);
    }
    (void)FormControl_StoreValue(view, control, &on, store);
}

namespace {

// Command 13: the frame's focus to the control, or else a click event.
void focus_control(PageView *view, FormControlRecord *control)
{
    auto *element = (ElementNode *)control->element;
    auto *record = element ? (RecordNode *)element->layout : nullptr;
    auto *item = record ? (FocusItem *)record->focus : nullptr;
    LayoutView *layout = PageView_LayoutView(view);
    DocumentFrame *frame = view->frame;
    // With no focus item, layout or window nothing happens at all, not even the click event.
    if (!item || !layout || !frame || !frame->window)
        return;
    // Within the mask FI_FOCUSABLE must be the only bit set; any other masked bit makes the item
    // unusable and leads to the click event.
    bool usable = (item->flags & FI_USABLE_MASK) == FI_FOCUSABLE;
    constexpr uint32_t reason = FOCUS_SCROLL | FOCUS_SCROLL_ANCESTORS | FOCUS_ACTIVATE;
    if (!usable || !Frame_FocusElement(frame->window, frame, item, 0, 0, reason))
        PageEvent_PostControlClick(layout, record, nullptr, 1);
}

// Repeats the disabled state on the layout's focus item. A control that has no such item yet is
// skipped.
void set_item_disabled(FormControlRecord *control, bool on)
{
    auto *element = (ElementNode *)control->element;
    auto *record = element ? (RecordNode *)element->layout : nullptr;
    auto *item = record ? (FocusItem *)record->focus : nullptr;
    if (item)
        item->flags = on ? item->flags | FOCUS_ITEM_DISABLED : item->flags & ~FOCUS_ITEM_DISABLED;
}

}  // namespace

// Carries out a command on the widget and mirrors it in the record, so that the state is known
// even without a widget. Returns 1 also for commands it does not know.
int FormControl_Command(PageView *view, FormControlRecord *control, const ControlMessage *command)
{
    // Form_Send takes a writable message, so a copy is sent and the flags below are set from the
    // untouched command.
    ControlMessage m = *command;
    int32_t type = control->common.kind;
    void *widget = control->common.widget;
    switch (command->words[0]) {
    case CONTROL_MESSAGE_DISABLE:
        (void)Form_Send(view, widget, &m);
        set_flag(control, CONTROL_DISABLED, command->words[1] != 0);
        set_item_disabled(control, command->words[1] != 0);
        break;
    case CONTROL_MESSAGE_DISABLE_OPTION:
        // The options are shown by the select's widget, so the message goes there and not to the
        // option's own.
        if (FormControlRecord *select = select_of(control))
            (void)Form_Send(view, select->common.widget, &m);
        set_flag(control, CONTROL_DISABLED, command->words[1] != 0);
        break;
    case CONTROL_MESSAGE_READ_ONLY:
        // The flag is recorded for any kind, but only text and file widgets are told.
        if (is_text_kind(type) || type == CONTROL_FILE)
            (void)Form_Send(view, widget, &m);
        set_flag(control, CONTROL_READ_ONLY, command->words[1] != 0);
        break;
    case CONTROL_MESSAGE_MAX_LENGTH:
        // A text area is left out here: neither its widget nor its record takes a maximum length.
        if (type == CONTROL_TEXT || type == CONTROL_PASSWORD || type == CONTROL_FILE) {
            (void)Form_Send(view, widget, &m);
            control->tail.text.max_length = (int32_t)command->words[1];
        }
        break;
    case CONTROL_MESSAGE_FOCUS:
        if (is_text_kind(type) || type == CONTROL_FILE) {
            focus_control(view, control);
            (void)Form_Send(view, widget, &m);
        }
        break;
    default:
        break;
    }
    return 1;
}

// ---- Options

namespace {

// One step of a walk in tree order inside the subtree of top: entering
// nodes (children first), then the next sibling, climbing back up; null
// past the subtree.
void *walk_next(PageView *view, void *node, void *top)
{
    // For a select holding A, a group G with B and C, then D, the order is A, G, B, C, D. After C
    // the climb reaches G and finds D; after D it reaches top and the walk ends.
    if (void *down = FormTree_First(view, node))
        return down;
    for (void *n = node; n && n != top; n = Form_Links(view, n)->parent)
        if (void *next = FormTree_Next(view, n))
            return next;
    return nullptr;
}
// The last node of node's subtree in tree order.
void *last_inside(PageView *view, void *node)
{
    for (int depth = 0; depth < 8; depth++) {
        void *first = FormTree_First(view, node);
        if (!first)
            break;
        // The first child's prev link leads to the last child, so each round goes down to the last
        // child without a scan. The depth limit bounds the descent.
        node = Form_Links(view, first)->prev;
    }
    return node;
}
// The reverse of walk_next: for A, G with B and C, then D, it goes from D to C, B, G, A and then
// null. Top itself is not returned.
void *walk_prev(PageView *view, void *node, void *top)
{
    if (node == top)
        return nullptr;
    NodeHeader *links = Form_Links(view, node);
    void *parent = links->parent;
    // A first child's prev wraps round to the last sibling, so it must not be followed; the step
    // before a first child is its parent.
    if (parent && FormTree_First(view, parent) != node)
        return last_inside(view, links->prev);
    return parent == top ? nullptr : parent;
}

bool is_option(void *n) { return !FormTree_IsForm(n) && ((FormControlRecord *)n)->common.kind == CONTROL_OPTION; }

}  // namespace

namespace {

// Stored indexes are relative to the select's index_base. With a base of 5, a stored 7 is option
// 2, counted from 0. The base may become negative; only the difference matters.
int32_t index_in(FormControlRecord *select, FormControlRecord *option)
{
    return option->tail.option.index - select->tail.select.index_base;
}

// Adds delta to the stored index of each option before stop in tree order.
void shift_before(PageView *view, FormControlRecord *select, void *stop, int32_t delta)
{
    for (void *n = walk_next(view, select, select); n && n != stop; n = walk_next(view, n, select))
        if (is_option(n))
            ((FormControlRecord *)n)->tail.option.index += delta;
}

// The same from start (included) to the select's end.
void shift_from(PageView *view, FormControlRecord *select, void *start, int32_t delta)
{
    for (void *n = start; n; n = walk_next(view, n, select))
        if (is_option(n))
            ((FormControlRecord *)n)->tail.option.index += delta;
}

// The next node in tree order past node's own subtree, inside the select.
void *past(PageView *view, void *node, FormControlRecord *select)
{
    // Unlike walk_next this does not enter node's children. It climbs until some ancestor has a
    // next sibling and gives null when node ends the select.
    for (void *n = node; n && n != select; n = Form_Links(view, n)->parent)
        if (void *next = FormTree_Next(view, n))
            return next;
    return nullptr;
}

// Looks at direct children only, so options nested deeper are not noticed.
bool holds_option(PageView *view, FormControlRecord *node)
{
    for (void *n = FormTree_First(view, node); n; n = FormTree_Next(view, n))
        if (is_option(n))
            return true;
    return false;
}

}  // namespace

// Finds the select when it is the parent, or the grandparent through one option group. An option
// two groups deep gets null, and so -1 from FormControl_OptionIndex.
FormControlRecord *Form_SelectAbove(PageView *view, void *node)
{
    void *n = node;
    for (int depth = 0; depth < 2 && n; depth++) {
        n = Form_Links(view, n)->parent;
        if (!n || FormTree_IsForm(n))
            return nullptr;
        int32_t kind = ((FormControlRecord *)n)->common.kind;
        if (kind == CONTROL_SELECT)
            return (FormControlRecord *)n;
        if (kind != CONTROL_OPTION_GROUP)
            return nullptr;
    }
    return nullptr;
}

// Renumbers all options in tree order from the present base, at the cost of a full walk. It serves
// where the one-option adjustments below do not apply.
void Form_NumberOptions(PageView *view, FormControlRecord *select)
{
    int32_t index = select->tail.select.index_base;
    for (void *n = walk_next(view, select, select); n; n = walk_next(view, n, select))
        if (is_option(n))
            ((FormControlRecord *)n)->tail.option.index = index++;
}

// The side of the leaving option with fewer options moves: those before
// it keep their indexes under a base one higher, or those after it drop
// by one. An option count that is off only costs steps.
bool Form_OptionLeaving(PageView *view, FormControlRecord *select, FormControlRecord *node)
{
    // True means a group with options is leaving and no index was adjusted for it. For an option
    // the work is done here, and the node must still be linked, since the shifts find their way by
    // its position.
    if (node->common.kind != CONTROL_OPTION)
        return holds_option(view, node);
    int32_t index = index_in(select, node);
    // With five options stored as 0 to 4 and base 0, option 1 leaves by the first branch: option 0
    // becomes 1 and the base 1, so 1, 2, 3, 4 read as 0 to 3. Option 3 leaves by the second: only
    // the stored 4 drops to 3.
    if (index < select->tail.select.option_count / 2) {
        shift_before(view, select, node, 1);
        select->tail.select.index_base++;
    } else {
        shift_from(view, select, past(view, node, select), -1);
    }
    return false;
}

// The joining option's index follows the option before it; then the
// shorter side makes room as on leaving.
void Form_OptionJoined(PageView *view, FormControlRecord *select, FormControlRecord *node)
{
    // The node must already be linked, as its neighbours decide its index. A group that brings
    // options has the whole select renumbered.
    if (node->common.kind != CONTROL_OPTION) {
        if (holds_option(view, node))
            Form_NumberOptions(view, select);
        return;
    }
    int32_t index = 0;
    // The nearest option before the node gives the index; with none before it, the node becomes
    // option 0.
    for (void *n = walk_prev(view, node, select); n; n = walk_prev(view, n, select))
        if (is_option(n)) {
            index = index_in(select, (FormControlRecord *)n) + 1;
            break;
        }
    // Nothing follows when the node is the last, so no index has to move. With four options stored
    // as 0 to 3 and one joining after the first, index is 1: option 0 becomes -1 and the base -1,
    // so the options after it read as 2, 3, 4.
    if (void *after = past(view, node, select)) {
        if (index <= select->tail.select.option_count / 2) {
            shift_before(view, select, node, -1);
            select->tail.select.index_base--;
        } else {
            shift_from(view, select, after, 1);
        }
    }
    // This has to come after the base may have moved. In the same example the node stores -1 + 1 =
    // 0, which reads as 1.
    node->tail.option.index = select->tail.select.index_base + index;
}

// The option's index counted from 0, by subtraction and without a walk. It is -1 when the select
// recorded in the option is not the one above it in the tree, as the stored number then says
// nothing about its place.
int32_t FormControl_OptionIndex(PageView *view, FormControlRecord *option)
{
    FormControlRecord *select = select_of(option);
    if (!select || option->common.kind != CONTROL_OPTION || Form_SelectAbove(view, option) != select)
        return -1;
    return index_in(select, option);
}

// Finds an option by position or by distance. Given a select, step is an index from 0: with A, B,
// C, step 2 gives C, and from is ignored. Given only from, step counts options ahead, or back when
// negative: from C, -2 gives A. Null past either end, or for a select with a negative step.
FormControlRecord *FormControl_NextOption(PageView *view, FormControlRecord *select, FormControlRecord *from,
                                          int32_t step)
{
    void *top = select ? (void *)select : from ? (void *)select_of(from) : nullptr;
    if (!top)
        return nullptr;
    void *n = select ? (void *)select : (void *)from;
    // Starting at -1 makes the first option met number 0; starting from an option, that option is
    // already number 0.
    int32_t count = from && !select ? 0 : -1;
    if (count == 0 && step == 0)
        return from;
    int32_t wanted = step < 0 ? -step : step;
    // The guard counts the nodes visited, groups included, and bounds the walk.
    for (int32_t guard = 0; guard < FORM_TEXT_LIMIT; guard++) {
        n = step >= 0 ? walk_next(view, n, top) : walk_prev(view, n, top);
        if (!n)
            return nullptr;
        if (is_option(n) && ++count == wanted)
            return (FormControlRecord *)n;
    }
    return nullptr;
}

// Takes over text in every case: it is freed when the option cannot use it, else kept in the
// record until the next call replaces it. It must not be the handle already stored there, as that
// one is freed first. The message only borrows the handle and is not cleared.
void FormControl_SetOptionText(PageView *view, FormControlRecord *option, HandleString text)
{
    FormControlRecord *select = select_of(option);
    if (option->common.kind != CONTROL_OPTION || !option->common.widget || !select) {
        Form_Free(&text);
        return;
    }
    Form_Free(&option->tail.option.text);
    option->tail.option.text = text;
    ControlMessage m = {{CONTROL_MESSAGE_OPTION_TEXT, (intptr_t)text, option->common.companion,
                         FormControl_OptionIndex(view, option)}};
    (void)Form_Send(view, select->common.widget, &m);
}
