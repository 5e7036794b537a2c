// page_events.cpp: the page's DOM events: the type table, the queue and
// the dispatch of one event to the listener records of its target's chain.
//
// An event is queued as a QueuedEvent node under the page view's
// page_events head and dispatched only while it is first there, so the
// events of a view run strictly in posting order. PageView_Step hands the
// first one to PageEvent_Drain again and again while events finish, for at
// most 100 ms; an event posted on an empty queue is drained before
// PageEvent_Post returns.
//
// Dispatch (PageEvent_Drain), one call:
//   0. a script's event for an element of the document whose record the
//      page maker has not placed yet waits while page making runs: the
//      walk climbs the record tree (EVENT_AWAITS_PLACEMENT);
//   1. the input pre-step of a queued input event finds the target and
//      sets the cursor (once, QUEUE_INPUT_DONE);
//   2. a handler job started in an earlier call is stepped; unfinished,
//      the call ends;
//   3. the interaction state bits of the target's chain are updated, once
//      per event and from the target (QUEUE_STATE_DONE), whatever the
//      cursor stands on;
//   4. the walk: capture phase from the root element down to the target's
//      parent (capture records only), the target (phase 2), then up the
//      ancestors while the event bubbles (phase 3); a record answering
//      busy (ND_BUSY) ends the call so that it is tried again next step, a
//      queued handler job (ND_JOB_QUEUED) is stepped and ends the call
//      while unfinished; ND_STOP and ND_PREVENT of each record stop the
//      propagation and prevent the default;
//   5. the default action (PageEvent_Handle); not done: the call ends and
//      the default runs again next time;
//   6. the registry's after-event callback; the node's jobs are released.
// The cursor (current node, current listener, phase, queue flags) carries
// the event across calls.
//
// Delivery to each kind of record is in page_event_records.cpp, the load
// and unload events of documents and frames in page_load_events.cpp.
#include <cstring>

#include "engine/base/check.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/page_modules.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"

// ---------------------------------------------------------------- the type table

const PageEventType PageEventTypeTable[EVENT_TYPE_COUNT] = {
    {EVENT_DOM_FOCUS_IN, EVENT_BUBBLES},
    {EVENT_DOM_FOCUS_OUT, EVENT_BUBBLES},
    {EVENT_DOM_ACTIVATE, EVENT_BUBBLES | EVENT_CANCELABLE},
    {EVENT_CLICK, EVENT_BUBBLES | EVENT_CANCELABLE},
    {EVENT_DBLCLICK, EVENT_BUBBLES | EVENT_CANCELABLE},
    {EVENT_MOUSEDOWN, EVENT_BUBBLES | EVENT_CANCELABLE},
    {EVENT_MOUSEUP, EVENT_BUBBLES | EVENT_CANCELABLE},
    {EVENT_MOUSEOVER, EVENT_BUBBLES | EVENT_CANCELABLE},
    {EVENT_MOUSEMOVE, EVENT_BUBBLES},
    {EVENT_MOUSEOUT, EVENT_BUBBLES | EVENT_CANCELABLE},
    {EVENT_MOUSEWHEEL, EVENT_BUBBLES | EVENT_CANCELABLE},
    {EVENT_CONTEXTMENU, EVENT_BUBBLES | EVENT_CANCELABLE},
    {EVENT_LOAD, 0},
    {EVENT_UNLOAD, 0},
    {EVENT_ABORT, EVENT_BUBBLES},
    {EVENT_ERROR, EVENT_BUBBLES},
    {EVENT_SELECT, EVENT_BUBBLES},
    {EVENT_CHANGE, EVENT_BUBBLES},
    {EVENT_SUBMIT, EVENT_CANCELABLE},
    {EVENT_RESET, EVENT_CANCELABLE},
    {EVENT_FOCUS, 0},
    {EVENT_BLUR, 0},
    {EVENT_RESIZE, EVENT_BUBBLES},
    {EVENT_SCROLL, EVENT_BUBBLES},
    {EVENT_WML_ACTION, EVENT_BUBBLES},
    {EVENT_PICK, 0},
    {EVENT_KEYPRESS, EVENT_BUBBLES | EVENT_CANCELABLE},
    {EVENT_KEYDOWN, EVENT_BUBBLES | EVENT_CANCELABLE},
    {EVENT_KEYUP, EVENT_BUBBLES | EVENT_CANCELABLE},
    {EVENT_SCRIPT_SCHEME, 0},
    {EVENT_SMIL_BEGIN, EVENT_BUBBLES},
    {EVENT_SMIL_END, EVENT_BUBBLES},
    {EVENT_DOM_MOUSE_SCROLL, EVENT_BUBBLES | EVENT_CANCELABLE},
    {EVENT_USER, EVENT_BUBBLES | EVENT_CANCELABLE},
};

const char *const DomEventNameTable[EVENT_TYPE_COUNT] = {
    "DOMFocusIn", "DOMFocusOut", "DOMActivate", "click",      "dblclick",      "mousedown",
    "mouseup",    "mouseover",   "mousemove",   "mouseout",   "mousewheel",    "contextmenu",
    "load",       "unload",      "abort",       "error",      "select",        "change",
    "submit",     "reset",       "focus",       "blur",       "resize",        "scroll",
    "wml_action", "pick",        "keypress",    "keydown",    "keyup",         "script_scheme",
    "smil_begin", "smil_end",    "DOMMouseScroll", "user",
};

int32_t PageEvent_TypeOfName(const char *name, int32_t length)
{
    if (!name || length <= 0)
        return EVENT_USER;
    for (int32_t id = 0; id < EVENT_USER; id++) {
        const char *known = DomEventNameTable[id];
        if ((int32_t)std::strlen(known) == length && std::memcmp(known, name, (size_t)length) == 0)
            return id;
    }
    return EVENT_USER;
}

// ---------------------------------------------------------------- helpers

namespace {

EngineContext *context_of(PageView *view)
{
    DocumentFrame *frame = view->frame;
    if (frame && frame->window && frame->window->context)
        return frame->window->context;
    return view->registry ? (EngineContext *)view->registry->host_record : nullptr;
}

void lower(int32_t *result, int32_t delay)
{
    if (delay < *result)
        *result = delay;
}

NodeHeap *heap_of(PageView *view) { return &view->heap; }
void *first_child(PageView *view, void *node) { return NodeHeap_Header(heap_of(view), node)->first_child; }
void *next_sibling(PageView *view, void *node) { return NodeHeap_Header(heap_of(view), node)->next; }

bool is_element_record(const void *node) { return node && Box_Kind(node) == BOX_KIND_RECORD; }

// The parent record of a record (null at the top of a detached record).
RecordNode *parent_record(LayoutView *lv, RecordNode *record)
{
    return (RecordNode *)Box_Parent(lv, record);
}

// The child of ancestor on the path down to target, or null when ancestor
// is not an ancestor of target.
RecordNode *child_toward(LayoutView *lv, RecordNode *ancestor, RecordNode *target)
{
    RecordNode *below = target;
    for (RecordNode *up = parent_record(lv, target); up; up = parent_record(lv, up)) {
        if (up == ancestor)
            return below;
        below = up;
    }
    return nullptr;
}

// Whether the holder has a live record other than a state style keyed to the type.
bool holder_has_type(PageView *view, FocusItem *holder, int32_t type)
{
    for (NodeData *r = (NodeData *)first_child(view, holder); r; r = (NodeData *)next_sibling(view, r))
        if (!(r->flags & (ND_REMOVED | ND_STATE_STYLE)) && r->key == type)
            return true;
    return false;
}

bool same_name(Atom a, Atom b)
{
    if (a == b)
        return a != nullptr;
    return a && b && Atom_Length(a) == Atom_Length(b) &&
           std::memcmp(Atom_Text(a), Atom_Text(b), (size_t)Atom_Length(a)) == 0;
}

// Whether a record takes the event in the event's present phase.
bool record_matches(PageView *view, FocusItem *holder, const NodeData *r, const PageEvent *event)
{
    if (r->flags & ND_REMOVED)
        return false;
    bool capture = (r->flags & ND_CAPTURE) != 0;
    if (capture != (event->phase == PHASE_CAPTURING))
        return false;
    if (r->flags & ND_STATE_STYLE)
        return true;
    int32_t type = (int32_t)event->type->id;
    if (type == EVENT_USER)
        return r->key == EVENT_USER && same_name(r->name, event->custom_name);
    if (r->key == type)
        return true;
    return type == EVENT_MOUSEWHEEL && r->key == EVENT_DOM_MOUSE_SCROLL &&
           !holder_has_type(view, holder, EVENT_MOUSEWHEEL);
}

}  // namespace

LayoutView *PageView_LayoutView(PageView *view)
{
    LayoutView *lv = view ? FocusItems_Layout(view) : nullptr;
    return lv && lv->tree ? lv : nullptr;
}

int PageView_OwnsRecord(PageView *view, const void *record)
{
    LayoutView *lv = PageView_LayoutView(view);
    if (!lv || !record)
        return 0;
    char *page = nullptr;
    (void)NodeHeap_FindPage(Layout_Heap(lv), record, &page);
    return page != nullptr;
}

// ---------------------------------------------------------------- state bits

namespace {

// Walks up from the record while change(record) answers true, over element records only.
template <typename Change>
void update_chain(LayoutView *lv, RecordNode *from, Change change)
{
    for (RecordNode *r = from; is_element_record(r); r = parent_record(lv, r))
        if (!change(r))
            break;
}

}  // namespace

void LayoutRecord_UpdateState(PageView *view, PageEvent *event)
{
    LayoutView *lv = PageView_LayoutView(view);
    RecordNode *first = event->target;
    if (!lv || !is_element_record(first))
        return;
    bool plain_button = event->detail[DETAIL_BUTTON] == 0;
    switch (event->type->id) {
    case EVENT_DOM_ACTIVATE:
        update_chain(lv, first, [](RecordNode *r) {
            if (r->state & RECORD_ACTIVE)
                return false;
            r->state |= RECORD_ACTIVE;
            return true;
        });
        break;
    case EVENT_MOUSEDOWN:
        if (plain_button)
            update_chain(lv, first, [](RecordNode *r) {
                uint16_t old = r->state;
                r->state |= RECORD_PRESSED | RECORD_ACTIVE;
                return r->state != old;
            });
        break;
    case EVENT_MOUSEUP:
        if (plain_button)
            update_chain(lv, first, [](RecordNode *r) {
                uint16_t old = r->state;
                r->state &= (uint16_t)~RECORD_PRESSED;
                if (!(r->state & RECORD_FOCUSED))
                    r->state &= (uint16_t)~RECORD_ACTIVE;
                return r->state != old;
            });
        break;
    case EVENT_MOUSEOVER:
        update_chain(lv, first, [](RecordNode *r) {
            if (r->state & RECORD_HOVERED)
                return false;
            r->state |= RECORD_HOVERED;
            return true;
        });
        break;
    case EVENT_MOUSEOUT:
        update_chain(lv, first, [](RecordNode *r) {
            if (!(r->state & RECORD_HOVERED))
                return false;
            r->state &= (uint16_t)~RECORD_HOVERED;
            return true;
        });
        break;
    case EVENT_FOCUS: first->state |= RECORD_FOCUSED; break;
    case EVENT_BLUR:
        first->state &= (uint16_t)~RECORD_FOCUSED;
        update_chain(lv, first, [](RecordNode *r) {
            if ((r->state & RECORD_PRESSED) || !(r->state & RECORD_ACTIVE))
                return false;
            r->state &= (uint16_t)~RECORD_ACTIVE;
            return true;
        });
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- queue

namespace {

// Finishes a queued event's script job and frees its node.
void free_job(PageView *view, void *job)
{
    assert(InteractionLater.script_job_release);
    InteractionLater.script_job_release(view, job);
    NodeHeap_FreeSubtree(heap_of(view), job);
}

IdTree *record_tree(PageView *view)
{
    EngineContext *ctx = context_of(view);
    return ctx ? &ctx->tree : nullptr;
}

// Releases a finished (or dropped) node and frees it.
void finish_node(PageView *view, void *node)
{
    PageEvent_Release(view, node);
    NodeHeap_FreeSubtree(heap_of(view), node);
}

// Links a filled node into the queue and, when it is first, drains it at once.
void enqueue(PageView *view, QueuedEvent *node, void *before)
{
    if (before && NodeHeap_Header(heap_of(view), before)->parent != view->page_events)
        before = nullptr;
    NodeHeap_InsertBefore(heap_of(view), view->page_events, before, node);
    if (first_child(view, view->page_events) != node)
        return;
    int32_t next_time = EVENT_NO_TIME;
    if (PageEvent_Drain(view, node, &node->event, &next_time) > 0)
        finish_node(view, node);
}

// A new node of size bytes holding a copy of the event, its name and
// script record counted; null when refused. A target that is not a record
// of the view is dropped: the event then goes to its default action only.
QueuedEvent *new_node(PageView *view, const PageEvent *event, int32_t size)
{
    if (!(view->flags & VIEW_ACTIVE) || !view->page_events || !event->type)
        return nullptr;
    bool user = event->type->id == EVENT_USER;
    if (user && !event->custom_name)
        return nullptr;
    IdTree *tree = event->script_ref ? record_tree(view) : nullptr;
    if (event->script_ref && !tree)
        return nullptr;
    QueuedEvent *node = (QueuedEvent *)NodeHeap_NewNode(heap_of(view), size);
    if (!node)
        return nullptr;
    node->event = *event;
    if (node->event.target && !PageView_OwnsRecord(view, node->event.target))
        node->event.target = nullptr;
    if (!user)
        node->event.custom_name = nullptr;
    if (node->event.custom_name)
        Atom_AddRef(node->event.custom_name, 1);
    if (node->event.script_ref)
        HeapRecord_AddRef(tree, node->event.script_ref);
    return node;
}

}  // namespace

void PageEvent_Init(PageEvent *event, const InputEvent *input, int32_t type)
{
    if (type < 0 || type >= EVENT_TYPE_COUNT)
        type = EVENT_USER;
    event->type = &PageEventTypeTable[type];
    event->custom_name = nullptr;
    event->flags = PageEventTypeTable[type].flags;
    event->script_ref = 0;
    if (!input)
        return;
    if (input->control) {
        event->flags |= EVENT_FROM_CONTROL;
        if (input->index >= 0)
            event->flags |= EVENT_OPTION_INDEX;
        else if (input->sub_item)
            event->flags |= EVENT_SUB_ITEM;
    }
    event->script_ref = input->script_ref;
}

uint32_t PageEvent_Post(PageView *view, const PageEvent *event, void *before)
{
    QueuedEvent *node = new_node(view, event, (int32_t)sizeof(QueuedEvent));
    if (!node)
        return 0;
    // The walk's start is chosen when the event's dispatch begins: the
    // records and capture listeners are those of that moment.
    node->queue_flags = QUEUE_INPUT_DONE | QUEUE_BEGIN_PENDING;
    PageEvent_BeginDispatch(view, &node->event);
    enqueue(view, node, before);
    return 1;
}

uint32_t PageEvent_PostInput(PageView *view, const InputEvent *input, const PageEvent *event)
{
    QueuedInputEvent *node = (QueuedInputEvent *)new_node(view, event, (int32_t)sizeof(QueuedInputEvent));
    if (!node)
        return 0;
    node->queue_flags = 0;
    node->input = *input;
    enqueue(view, node, nullptr);
    return 1;
}

void PageEvent_BeginDispatch(PageView *view, PageEvent *event)
{
    RecordNode *target = event->target;
    RecordNode *start = target;
    LayoutView *lv = PageView_LayoutView(view);
    if (lv && is_element_record(target) && (view->flags & VIEW_CAPTURE_LISTENERS) &&
        is_element_record(parent_record(lv, target))) {
        RecordNode *root = Layout_Tree(lv)->root_record;
        if (root && child_toward(lv, root, target))
            start = root;
    }
    event->current_node = start;
    event->current_listener = nullptr;
    event->phase = start == target ? PHASE_AT_TARGET : PHASE_CAPTURING;
}

void PageEvent_Release(PageView *view, void *queue_node)
{
    while (void *job = first_child(view, queue_node))
        free_job(view, job);
    PageEvent *event = &((QueuedEvent *)queue_node)->event;
    if (event->custom_name) {
        Atom_AddRef(event->custom_name, -1);
        event->custom_name = nullptr;
    }
    if (event->script_ref) {
        IdTree *tree = record_tree(view);
        if (tree)
            HeapRecord_Release(tree, event->script_ref);
        event->script_ref = 0;
    }
}

void PageEvent_DropScriptRuns(PageView *view)
{
    EngineContext *ctx = context_of(view);
    if (!view->page_events || (ctx && (ctx->flags & CONTEXT_SCRIPT_RUNNING)))
        return;
    for (void *node = first_child(view, view->page_events); node;) {
        void *next = next_sibling(view, node);
        if (((QueuedEvent *)node)->event.type->id == EVENT_SCRIPT_SCHEME)
            finish_node(view, node);
        node = next;
    }
}

// ---------------------------------------------------------------- dispatch

namespace {

enum : int32_t { DRAIN_WAIT = 0, DRAIN_DONE = 1 };
// How soon an event waiting for its target's place looks again.
enum : int32_t { PLACEMENT_WAIT_MS = 10 };

// The event's stop and prevent marks from a record's results.
void take_results(PageEvent *event, const NodeData *record)
{
    if (record->flags & ND_STOP)
        event->flags |= EVENT_STOPPED;
    if (record->flags & ND_PREVENT)
        event->flags |= EVENT_PREVENTED;
}

// Steps the node's handler job: 1 finished (or none), 0 not.
int step_job(PageView *view, void *node, PageEvent *event, int32_t *next_time)
{
    void *job = first_child(view, node);
    assert(InteractionLater.script_job_step);
    if (!job)
        return 1;
    int32_t wish = EVENT_NO_TIME;
    int finished = InteractionLater.script_job_step(view, job, event, &wish);
    lower(next_time, wish);
    return finished ? 1 : 0;
}

// The records of the current node's holder after the current listener:
// DRAIN_DONE when they ran, DRAIN_WAIT when the call must end.
int32_t run_holder(PageView *view, void *node, PageEvent *event, FocusItem *holder, int32_t *next_time)
{
    NodeData *r = event->current_listener ? (NodeData *)next_sibling(view, event->current_listener)
                                          : (NodeData *)first_child(view, holder);
    for (; r; r = (NodeData *)next_sibling(view, r)) {
        if (!record_matches(view, holder, r, event))
            continue;
        r->flags &= (uint16_t)~(ND_BUSY | ND_JOB_QUEUED);
        PageEvent_InvokeRecord(view, holder, r, r, node, event);
        if (r->flags & ND_BUSY) {
            // The script engine runs another job: this record again next step.
            event->current_listener = (NodeData *)NodeHeap_PrevSibling(heap_of(view), r);
            *next_time = 0;
            return DRAIN_WAIT;
        }
        event->current_listener = r;
        if ((r->flags & ND_JOB_QUEUED) && !step_job(view, node, event, next_time)) {
            // A later call finishes the job first, then takes the record's results.
            ((QueuedEvent *)node)->queue_flags |= QUEUE_JOB_WAITING;
            return DRAIN_WAIT;
        }
        take_results(event, r);
    }
    return DRAIN_DONE;
}

// Moves the cursor to the next node of the walk; false when the walk ends.
bool advance(LayoutView *lv, PageEvent *event)
{
    RecordNode *current = event->current_node;
    if (event->flags & EVENT_STOPPED)
        return false;
    event->current_listener = nullptr;
    if (event->phase != PHASE_CAPTURING) {
        if (!(event->flags & EVENT_BUBBLES))
            return false;
        event->current_node = parent_record(lv, current);
        event->phase = PHASE_BUBBLING;
        return event->current_node != nullptr;
    }
    RecordNode *child = child_toward(lv, current, event->target);
    if (!child)
        return false;
    event->current_node = child;
    if (child == event->target)
        event->phase = PHASE_AT_TARGET;
    return true;
}

// Step 6: the walk from the cursor. DRAIN_WAIT when a record made it wait.
int32_t walk(PageView *view, LayoutView *lv, void *node, PageEvent *event, int32_t *next_time)
{
    while (RecordNode *current = event->current_node) {
        if (!lv || !is_element_record(current))
            break;   // the record root (or no layout): the walk is over
        FocusItem *holder = (FocusItem *)current->focus;
        if (holder && (holder->flags & FI_REMOVED))
            break;
        if (holder && !(holder->flags & FI_NO_LISTENERS) &&
            run_holder(view, node, event, holder, next_time) == DRAIN_WAIT)
            return DRAIN_WAIT;
        if (!advance(lv, event))
            break;
    }
    return DRAIN_DONE;
}

// Type 29: the node's script jobs in order; DRAIN_DONE when none is left.
int32_t run_scheme_jobs(PageView *view, void *node, PageEvent *event, int32_t *next_time)
{
    while (void *job = first_child(view, node)) {
        int32_t wish = EVENT_NO_TIME;
        assert(InteractionLater.script_job_step);
        int finished = InteractionLater.script_job_step(view, job, event, &wish);
        lower(next_time, wish);
        if (!finished)
            return DRAIN_WAIT;
        free_job(view, job);
    }
    return DRAIN_DONE;
}

void call_after_event(PageView *view, int32_t next_time)
{
    PageModuleRegistry *registry = view->registry;
    if (registry && registry->event_hooks[0])
        ((AfterEventFn)registry->event_hooks[0])(registry->event_hooks[1], 0, next_time, registry);
}

int32_t drain(PageView *view, void *queue_node, PageEvent *event, int32_t *next_time)
{
    *next_time = EVENT_NO_TIME;
    QueuedEvent *node = (QueuedEvent *)queue_node;
    if (event->type->id == EVENT_SCRIPT_SCHEME)
        return run_scheme_jobs(view, node, event, next_time);
    LayoutView *lv = PageView_LayoutView(view);
    if (event->flags & EVENT_AWAITS_PLACEMENT) {
        if (lv && view->run_active && is_element_record(event->target) && !parent_record(lv, event->target)) {
            *next_time = PLACEMENT_WAIT_MS;
            return DRAIN_WAIT;
        }
        event->flags &= ~EVENT_AWAITS_PLACEMENT;
    }
    if (!(node->queue_flags & QUEUE_INPUT_DONE)) {
        if (lv)
            PageEvent_InputPreStep(lv, node, &((QueuedInputEvent *)node)->input, event);
        else
            PageEvent_BeginDispatch(view, event);
        node->queue_flags |= QUEUE_INPUT_DONE;
    }
    if (node->queue_flags & QUEUE_BEGIN_PENDING) {
        PageEvent_BeginDispatch(view, event);
        node->queue_flags &= ~QUEUE_BEGIN_PENDING;
    }
    if (first_child(view, node)) {
        if (!step_job(view, node, event, next_time))
            return DRAIN_WAIT;
        if ((node->queue_flags & QUEUE_JOB_WAITING) && event->current_listener)
            take_results(event, event->current_listener);
        node->queue_flags &= ~QUEUE_JOB_WAITING;
    }
    // Once per event and from its target: the cursor may stand on the root
    // (capture phase) or further up after a resumption.
    if (!(node->queue_flags & QUEUE_STATE_DONE)) {
        LayoutRecord_UpdateState(view, event);
        node->queue_flags |= QUEUE_STATE_DONE;
    }
    if (walk(view, lv, node, event, next_time) == DRAIN_WAIT)
        return DRAIN_WAIT;
    event->current_node = nullptr;
    event->current_listener = nullptr;
    // The default action also runs in a frame with nothing laid out: the
    // "unload" handshake and the load chain need no boxes.
    if (LayoutView *owner = FocusItems_Layout(view)) {
        int32_t wish = EVENT_NO_TIME;
        int32_t done = PageEvent_Handle(owner, event, &wish);
        lower(next_time, wish);
        if (done <= 0)
            return done;
    }
    call_after_event(view, *next_time);
    while (void *job = first_child(view, node))
        free_job(view, job);
    return DRAIN_DONE;
}

int g_drain_depth;   // dispatch calls under way, of any view

}  // namespace

int32_t PageEvent_Drain(PageView *view, void *queue_node, PageEvent *event, int32_t *next_time)
{
    g_drain_depth++;
    int32_t status = drain(view, queue_node, event, next_time);
    g_drain_depth--;
    return status;
}

bool PageEvent_InputWaiting(PageView *view)
{
    if (!(view->flags & VIEW_ACTIVE) || !view->page_events)
        return false;
    for (void *n = first_child(view, view->page_events); n; n = next_sibling(view, n))
        if (!(((QueuedEvent *)n)->queue_flags & QUEUE_INPUT_DONE))
            return true;
    return false;
}

bool PageEvent_RunQueuedInput(PageView *view)
{
    if (g_drain_depth || !(view->flags & VIEW_ACTIVE) || !view->page_events)
        return false;
    int32_t waiting = 0;
    for (void *n = first_child(view, view->page_events); n; n = next_sibling(view, n))
        waiting += !(((QueuedEvent *)n)->queue_flags & QUEUE_INPUT_DONE);
    if (waiting == 0)
        return false;
    while (waiting > 0) {
        auto *node = (QueuedEvent *)first_child(view, view->page_events);
        if (!node)
            return true;
        waiting -= !(node->queue_flags & QUEUE_INPUT_DONE);
        int32_t next_time = EVENT_NO_TIME;
        if (PageEvent_Drain(view, node, &node->event, &next_time) <= 0)
            return false;
        finish_node(view, node);
    }
    return true;
}
