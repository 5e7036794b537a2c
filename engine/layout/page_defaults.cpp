// page_defaults.cpp: the default actions of page events, run after an
// event's dispatch (PageEvent_Handle) unless a listener prevented them or
// the host's event hook took them over.
//
// The road of an activation: a "click" on a link becomes "DOMActivate",
// whose dispatch reaches the link's kind-0 NodeData and asks for the load;
// a "click" on a submit, reset or image control becomes "submit" or
// "reset" on its form, whose default submits or resets it; Enter
// ("keypress" 13) activates the focused element (Space a focused link), and
// in a text field the form's first enabled submit or image control. A label
// passes its click and the focus to the element it labels. Every event
// posted here copies the cause's origin and its user-input mark
// (EVENT_TRUSTED): a script's click stays untrusted all the way to the load
// it asks for.
//
// The unload handshake: the committing frame's "unload" counts the frames
// still unloading (detail DETAIL_UNLOAD_COUNT); each other frame's
// "unload" marks its frame done and counts the committing one down; the
// committing frame's waits at the head of its queue until the count is 1,
// then marks it done and, when a close notice was asked for, posts the
// window's "may close now" request once.
#include <cstring>

#include "engine/base/check.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/page_modules.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/layout/page_input_internal.h"

namespace {

// Posts an event of `type` on record made by a default action: the row's
// flags plus `flags`; with a cause, its origin (EVENT_HAS_ORIGIN only when
// the cause has one), its trust mark and its detail.
uint32_t post_caused(PageView *pv, int32_t type, RecordNode *record, const PageEvent *cause, uint32_t flags)
{
    PageEvent event;
    std::memset(&event, 0, sizeof event);
    if (cause) {
        Input_Retype(&event, cause, type);
        event.flags = PageEventTypeTable[type].flags | (flags & ~EVENT_HAS_ORIGIN) |
                      (cause->flags & (EVENT_HAS_ORIGIN | EVENT_TRUSTED));
        if (!(cause->flags & EVENT_HAS_ORIGIN))
            std::memset(&event.origin, 0, sizeof event.origin);
    } else {
        event.type = &PageEventTypeTable[type];
        event.flags = PageEventTypeTable[type].flags | (flags & ~(EVENT_HAS_ORIGIN | EVENT_TRUSTED));
    }
    event.target = record;
    return PageEvent_Post(pv, &event, nullptr);
}

int is_usable(const FocusItem *item) { return item && (item->flags & FI_USABLE_MASK) == FI_FOCUSABLE; }

int prevented(LayoutView *view, PageEvent *event)
{
    PageEventHostHookFn hook = (PageEventHostHookFn)Input_SettingsWord(view, LS_EVENT_HOOK);
    if (hook)
        return hook(view, event, Input_RecordControl(view, event->target), 0) != 0;
    return (event->flags & EVENT_CANCELABLE) && (event->flags & EVENT_PREVENTED);
}

// ---------------------------------------------------------------- click

// A label's click: the labelled element, when usable and shown, gets a
// click and the focus; when the focus move does not take it, its control
// gets the widget focus.
void label_click(LayoutView *view, FocusItem *item, PageEvent *event)
{
    RecordNode *labelled = Label_Target(view, item);
    FocusItem *target_item = labelled ? (FocusItem *)labelled->focus : nullptr;
    if (!is_usable(target_item) || !PageView_IsVisibleStyle(view->page_view, target_item))
        return;
    (void)post_caused(view->page_view, EVENT_CLICK, labelled, event, EVENT_HAS_ORIGIN);
    DocumentFrame *frame = view->frame;
    if (!frame || !frame->window ||
        !Frame_FocusElement(frame->window, frame, target_item, 0, 0, FOCUS_MODE_LABEL))
        PageEvent_PostControlClick(view, labelled, event, 0);
}

// A submit, reset or image control's click: "submit" or "reset" on its form.
void control_click(LayoutView *view, FormControl *control, PageEvent *event)
{
    int32_t type = control->kind == CONTROL_RESET ? EVENT_RESET : EVENT_SUBMIT;
    if (control->kind != CONTROL_SUBMIT && control->kind != CONTROL_RESET && control->kind != CONTROL_IMAGE)
        return;
    assert(InteractionLater.form_of && InteractionLater.form_record);
    if (control->flags & CONTROL_DISABLED)
        return;
    void *form = InteractionLater.form_of(view, control);
    RecordNode *form_record = form ? InteractionLater.form_record(view, form) : nullptr;
    if (!form_record)
        return;
    PageEvent post;
    Input_Retype(&post, event, type);
    post.flags = PageEventTypeTable[type].flags | EVENT_HAS_ORIGIN | (event->flags & EVENT_TRUSTED);
    if (!(event->flags & EVENT_HAS_ORIGIN))
        post.flags &= ~EVENT_HAS_ORIGIN;
    for (int word = DETAIL_OFFSET_Y + 1; word < PAGE_EVENT_DETAIL_WORDS; word++)
        post.detail[word] = 0;
    post.detail[DETAIL_FORM] = (intptr_t)form;
    post.detail[DETAIL_CONTROL] = (intptr_t)control;
    (void)Input_PostOn(view, &post, form_record, nullptr);
}

void default_click(LayoutView *view, PageEvent *event, int is_prevented)
{
    RecordNode *target = event->target;
    if (is_prevented || !target || event->detail[DETAIL_BUTTON] != 0)
        return;
    FocusItem *item = (FocusItem *)target->focus;
    if (item && NodeData_Find(view->page_view, item, 0, NODE_DATA_LABEL)) {
        label_click(view, item, event);
        return;
    }
    // A control, or the control of the BUTTON the target lies in.
    FormControl *control = Input_RecordControl(view, target);
    if (!control)
        control = Button_ControlOf(view, target);
    if (control) {
        control_click(view, control, event);
        return;
    }
    (void)post_caused(view->page_view, EVENT_DOM_ACTIVATE, target, event, EVENT_HAS_ORIGIN);
}

// ---------------------------------------------------------------- press, release, keys

void default_mousedown(LayoutView *view, PageEvent *event, int is_prevented)
{
    DocumentFrame *frame = view->frame;
    if (event->detail[DETAIL_BUTTON] != 0 || !view->tree || !frame || !frame->document_load)
        return;
    view->flags &= ~LAYOUT_DRAGGING;
    int on_control = (event->flags & EVENT_FROM_CONTROL) != 0;
    int32_t x = (int32_t)event->detail[DETAIL_CLIENT_X], y = (int32_t)event->detail[DETAIL_CLIENT_Y];
    if (is_prevented || on_control) {
        assert(InteractionLater.selection_clear);
        InteractionLater.selection_clear(view);
    } else {
        assert(InteractionLater.selection_start_at_point);
        InteractionLater.selection_start_at_point(view, x, y);
    }
    LayoutTree *tree = Layout_Tree(view);
    tree->pressed = event->target;
    tree->press_x = x;
    tree->press_y = y;
    if (frame->window)
        frame->window->page_event_frames[WINDOW_PRESS_FRAME] = frame;
}

void default_mouseup(LayoutView *view, PageEvent *event)
{
    if (event->detail[DETAIL_BUTTON] != 0 || !view->tree)
        return;
    Layout_Tree(view)->pressed = nullptr;
    view->flags &= ~LAYOUT_DRAGGING;
}

// Enter: in a text field the form's first enabled submit or image control
// with an element is activated (implicit submission); elsewhere the target.
// Space activates a focused link as Enter does.
void default_keypress(LayoutView *view, PageEvent *event, int is_prevented)
{
    uint32_t character = (uint32_t)event->detail[DETAIL_CHAR_CODE];
    if (is_prevented || !event->target)
        return;
    if (character == CHAR_SPACE && !(event->flags & EVENT_FROM_CONTROL)) {
        const FocusItem *item = (const FocusItem *)event->target->focus;
        if (item && (item->flags & FI_LINKS))
            Element_Activate(view, event->target, event);
        return;
    }
    if (character != CHAR_LINE_FEED && character != CHAR_CARRIAGE_RETURN)
        return;
    if (!(event->flags & EVENT_FROM_CONTROL)) {
        Element_Activate(view, event->target, event);
        return;
    }
    FormControl *field = Input_RecordControl(view, event->target);
    assert(InteractionLater.form_of && InteractionLater.form_control_count && InteractionLater.form_control &&
           InteractionLater.control_record);
    if (!field || (field->kind != CONTROL_TEXT && field->kind != CONTROL_PASSWORD))
        return;
    void *form = InteractionLater.form_of(view, field);
    int32_t count = form ? InteractionLater.form_control_count(view, form) : 0;
    for (int32_t i = 0; i < count; i++) {
        FormControl *c = InteractionLater.form_control(view, form, i);
        if (!c || (c->kind != CONTROL_SUBMIT && c->kind != CONTROL_IMAGE) || (c->flags & CONTROL_DISABLED))
            continue;
        RecordNode *record = InteractionLater.control_record(view, c);
        if (record) {
            Element_Activate(view, record, event);
            return;
        }
    }
}

// ---------------------------------------------------------------- forms

// A changed option whose element has no control: a click on it in the
// frame named by the change.
void default_change(PageEvent *event, int is_prevented)
{
    if (is_prevented || (event->flags & EVENT_NO_CONTROL_DEFAULT))
        return;
    RecordNode *option = (RecordNode *)event->detail[DETAIL_CHANGE_OPTION];
    DocumentFrame *frame = (DocumentFrame *)event->detail[DETAIL_CHANGE_FRAME];
    if (!option || !frame || !(event->detail[DETAIL_CHANGE_FLAGS] & FOCUS_CLICK))
        return;
    LayoutView *option_view = &frame->viewport.layout;
    if (!Input_RecordControl(option_view, option))
        (void)post_caused(&frame->page_view, EVENT_CLICK, option, event, EVENT_HAS_ORIGIN);
}

void default_submit(LayoutView *view, PageEvent *event, int is_prevented)
{
    assert(InteractionLater.submit_form && InteractionLater.form_of && InteractionLater.control_record);
    if (is_prevented)
        return;
    FormControl *control = (FormControl *)event->detail[DETAIL_CONTROL];
    void *form = (void *)event->detail[DETAIL_FORM];
    if (!control) {
        if (form)
            InteractionLater.submit_form(view, form, nullptr, 0, 0, 0);
        return;
    }
    if (control->kind == CONTROL_SUBMIT) {
        void *own = InteractionLater.form_of(view, control);
        if (own)
            InteractionLater.submit_form(view, own, control, 0, 0, 0);
    } else if (control->kind == CONTROL_IMAGE && form) {
        int32_t x = (int32_t)event->detail[DETAIL_OFFSET_X], y = (int32_t)event->detail[DETAIL_OFFSET_Y];
        RecordNode *image = InteractionLater.control_record(view, control);
        if (image)
            Image_ScaleClickPosition(view->page_view, image, &x, &y);
        InteractionLater.submit_form(view, form, control, 1, x, y);
    }
}

void default_reset(LayoutView *view, PageEvent *event, int is_prevented)
{
    void *form = (void *)event->detail[DETAIL_FORM];
    assert(InteractionLater.reset_form);
    if (!is_prevented && form)
        InteractionLater.reset_form(view, form);
}

// ---------------------------------------------------------------- unload

// The queued "unload" of a view, or null.
QueuedEvent *queued_unload(PageView *pv)
{
    if (!pv->page_events)
        return nullptr;
    NodeHeap *heap = &pv->heap;
    for (void *node = NodeHeap_Header(heap, pv->page_events)->first_child; node;
         node = NodeHeap_Header(heap, node)->next) {
        QueuedEvent *queued = (QueuedEvent *)node;
        if (queued->event.type && queued->event.type->id == (uint32_t)EVENT_UNLOAD)
            return queued;
    }
    return nullptr;
}

int32_t default_unload(LayoutView *view, PageEvent *event, int32_t *next_time)
{
    DocumentFrame *self = view->frame;
    DocumentFrame *unloading = (DocumentFrame *)event->detail[DETAIL_UNLOAD_FRAME];
    if (!self || !unloading)
        return 1;
    if (unloading != self) {
        self->state_flags |= FRAME_UNLOAD_EVENTS_DONE;
        QueuedEvent *queued = queued_unload(&unloading->page_view);
        if (queued && queued->event.detail[DETAIL_UNLOAD_COUNT] > 0)
            queued->event.detail[DETAIL_UNLOAD_COUNT]--;
        else if (!queued)
            unloading->state_flags |= FRAME_UNLOAD_EVENTS_DONE;
        return 1;
    }
    if (event->detail[DETAIL_UNLOAD_COUNT] > 1) {
        *next_time = 0;
        return 0;
    }
    self->state_flags |= FRAME_UNLOAD_EVENTS_DONE;
    BrowserWindow *window = (BrowserWindow *)event->detail[DETAIL_UNLOAD_ARGUMENT];
    if (event->detail[DETAIL_UNLOAD_NOTICE] == UNLOAD_CLOSE_NOTICE && window && self->window)
        (void)Request_PostWindowClosable(self->window->context, window);
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- the default action

int32_t PageEvent_Handle(LayoutView *view, PageEvent *event, int32_t *next_time)
{
    *next_time = EVENT_NO_TIME;
    if (!view || !event || !event->type || !view->page_view)
        return 1;
    int is_prevented = prevented(view, event);
    switch (event->type->id) {
    case EVENT_CLICK: default_click(view, event, is_prevented); break;
    case EVENT_MOUSEDOWN: default_mousedown(view, event, is_prevented); break;
    case EVENT_MOUSEUP: default_mouseup(view, event); break;
    case EVENT_MOUSEMOVE:
        if ((event->detail[DETAIL_MODIFIERS] & INPUT_MOD_PEN_HELD) && !(event->flags & EVENT_FROM_CONTROL) &&
            view->tree)
            PageEvent_PenDrag(view, event);
        break;
    case EVENT_KEYPRESS: default_keypress(view, event, is_prevented); break;
    case EVENT_CHANGE: default_change(event, is_prevented); break;
    case EVENT_SUBMIT: default_submit(view, event, is_prevented); break;
    case EVENT_RESET: default_reset(view, event, is_prevented); break;
    case EVENT_UNLOAD: return default_unload(view, event, next_time);
    case EVENT_LOAD: return PageEvent_LoadDefault(view->page_view, event, next_time);
    default: break;
    }
    return 1;
}

// ---------------------------------------------------------------- activation

void PageEvent_PostControlClick(LayoutView *view, RecordNode *record, const PageEvent *cause, int post)
{
    FormControl *control = nullptr;
    LayoutNode *box = record && view->tree ? Box_OfRecord(view, &record->node) : nullptr;
    if (box)
        (void)Control_OfBox(&control, box);
    if (!control)
        control = Input_RecordControl(view, record);
    assert(InteractionLater.focus_widget && InteractionLater.control_record);
    if (control)
        InteractionLater.focus_widget(view, control);
    if (!post)
        return;
    if (!control)
        control = Button_ControlOf(view, record);
    if (!control || control->kind == CONTROL_HIDDEN || (control->flags & CONTROL_DISABLED))
        return;
    RecordNode *element = InteractionLater.control_record(view, control);
    if (element)
        (void)post_caused(view->page_view, EVENT_CLICK, element, cause, EVENT_HAS_ORIGIN);
}

// A frame item: the frame the element holds, down through framesets to
// their current child, takes the focus.
static void activate_frame(LayoutView *view, RecordNode *record)
{
    DocumentFrame *frame = view->frame;
    BrowserWindow *window = frame ? frame->window : nullptr;
    if (!window)
        return;
    // The child frame keeps its element (whose layout record this is) and
    // its element's frame record.
    DocumentFrame *child = frame->first_child;
    while (child && child->frame_element_record != (uint32_t *)record &&
           child->frame_element_record != (uint32_t *)&record->record &&
           !(child->frame_element && Node_IsElement((ElementNode *)child->frame_element) &&
             ((ElementNode *)child->frame_element)->layout == record))
        child = child->next_sibling;
    for (int depth = 0; child && (child->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER)) &&
                        depth <= window->nesting_limit; depth++) {
        DocumentFrame *next = child->first_child;
        for (int32_t i = 0; next && i < child->child_index; i++)
            next = next->next_sibling;
        if (!next)
            break;
        child = next;
    }
    if (!child)
        return;
    if (!child->document_load) {
        DocumentFrame *previous = window->focus_frame;
        window->focus_frame = child;
        (void)BrowserWindow_FocusAdjacentFrame(window, 1);
        if (window->focus_frame == child)
            window->focus_frame = previous;
        return;
    }
    (void)Frame_FocusElement(window, child, child->focus_element, 0, 0, FOCUS_MODE_PRESS);
}

void Element_Activate(LayoutView *view, RecordNode *record, const PageEvent *cause)
{
    if (!record)
        return;
    FocusItem *item = (FocusItem *)record->focus;
    uint32_t flags = item ? item->flags : 0;
    if ((flags & FI_LINKS) || (cause && (cause->flags & (EVENT_OPTION_INDEX | EVENT_SUB_ITEM)))) {
        (void)post_caused(view->page_view, EVENT_CLICK, record, cause, EVENT_HAS_ORIGIN);
    } else if (flags & FI_ACTIVATED_BY_CONTROL) {
        PageEvent_PostControlClick(view, record, cause, 1);
    } else if (flags & FI_FRAME) {
        activate_frame(view, record);
    } else if ((flags & FI_PLUGIN) && record->record.code >= RECORD_CODE_PLUGIN &&
               record->record.code < RECORD_CODE_PLUGIN + 4 && InteractionLater.activate_plugin) {
        (void)InteractionLater.activate_plugin(view, record);
    } else {
        (void)post_caused(view->page_view, EVENT_DOM_ACTIVATE, record, cause, EVENT_HAS_ORIGIN);
    }
}

// ---------------------------------------------------------------- labels

RecordNode *Label_Target(LayoutView *view, FocusItem *item)
{
    NodeData *label = item ? NodeData_Find(view->page_view, item, 0, NODE_DATA_LABEL) : nullptr;
    if (!label)
        return nullptr;
    // Looked up each time rather than cached in the record: the labelled
    // element's record may be removed while the label stays.
    Atom id = (Atom)label->value;
    if (!view->tree)
        return nullptr;
    DocumentTree *document = (DocumentTree *)Layout_Tree(view)->document;
    if (!document)
        return nullptr;
    if (!id) {
        // A label without "for" keeps the control opened inside it; it
        // counts while it is still in the label's subtree (compared, never
        // read before it is found there).
        void *bound = (void *)label->value2;
        for (void *n = bound && item->element ? Node_FirstChild(document, item->element) : nullptr; n;
             n = Focus_NextNode(document, n, item->element))
            if (n == bound)
                return Node_IsElement(n) ? (RecordNode *)((ElementNode *)n)->layout : nullptr;
        return nullptr;
    }
    IndexValue *value = AttrIndex_LookupExact(document, 0, Atom_Text(id), Atom_Length(id));
    void *element = nullptr;
    if (value)
        (void)AttrIndex_FindNext(document, value, 1, nullptr, nullptr, SCOPE_ANY, ATTR_CLASS_ID, 0, &element);
    return element && Node_IsElement(element) ? (RecordNode *)((ElementNode *)element)->layout : nullptr;
}

// ---------------------------------------------------------------- shortcut keys

namespace {

int32_t fold_key(int32_t key) { return key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key; }

int takes_shortcut(const FocusItem *item)
{
    return item && (item->flags & FI_FOCUSABLE) && !(item->flags & (FI_REMOVED | FI_HIDDEN | FI_NO_LISTENERS));
}

// The first item of the view's list whose shortcut key is key (a label
// standing for its labelled element's item); an item flagged both
// FI_RING_AREAS and FI_EMPTY only when no other matches.
FocusItem *access_key_item(LayoutView *view, int32_t key)
{
    PageView *pv = view->page_view;
    FocusItem *fallback = nullptr;
    for (FocusItem *item = FocusItems_First(pv); item; item = FocusItems_Next(pv, item)) {
        if (item->kind != FOCUS_ITEM_KIND || !item->element || !item->shortcut_key ||
            fold_key(item->shortcut_key) != key)
            continue;
        FocusItem *match = item;
        if (NodeData_Find(pv, item, 0, NODE_DATA_LABEL)) {
            RecordNode *labelled = Label_Target(view, item);
            match = labelled ? (FocusItem *)labelled->focus : nullptr;
        }
        if (!takes_shortcut(match))
            continue;
        if ((match->flags & (FI_RING_AREAS | FI_EMPTY)) != (FI_RING_AREAS | FI_EMPTY))
            return match;
        if (!fallback)
            fallback = match;
    }
    return fallback;
}

}  // namespace

uint32_t Focus_ActivateAccessKey(LayoutView *view, int32_t key)
{
    DocumentFrame *frame = view ? view->frame : nullptr;
    if (!frame || !frame->window || !frame->document_load || !view->page_view ||
        !(view->page_view->flags & VIEW_ACTIVE) || !view->tree || !view->root_box ||
        (view->flags & LAYOUT_INPUT_BLOCKED))
        return 0;
    FocusItem *item = access_key_item(view, fold_key(key));
    if (!item || !item->record)
        return 0;
    FormControl *control = Input_RecordControl(view, item->record);
    EngineContext *ctx = frame->window->context;
    if (ctx && ctx->access_keys_focus_buttons && control &&
        (control->kind == CONTROL_SUBMIT || control->kind == CONTROL_RESET || control->kind == CONTROL_IMAGE)) {
        (void)Frame_FocusElement(frame->window, frame, item, 0, 0, FOCUS_MODE_ACCESS_FOCUS);
        return 1;
    }
    if (Frame_FocusElement(frame->window, frame, item, 0, 0, FOCUS_MODE_ACCESS))
        return 1;
    // The user pressed the key: what it posts is trusted.
    PageEvent cause;
    std::memset(&cause, 0, sizeof cause);
    cause.type = &PageEventTypeTable[EVENT_KEYPRESS];
    cause.flags = EVENT_TRUSTED;
    if (control)
        PageEvent_PostControlClick(view, item->record, &cause, 1);
    else
        (void)post_caused(view->page_view, EVENT_CLICK, item->record, &cause, EVENT_HAS_ORIGIN);
    return 1;
}
