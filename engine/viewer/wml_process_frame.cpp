// wml_process_frame.cpp: WML decks shown in frames: the WML layer's entry
// points for the engine core (EngineWmlHooks), the window's variable
// context, the page-maker handlers that run a deck in a frame, the calls
// that layout's task records reach, the frame's variable table, and
// abandoning a deck.
// Divisions: the builder and the contexts; the frame's host; the handlers;
// task records on focus items; the frame's variable table; abandoning.
#include <cstring>

#include "engine/base/host_clock.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_settings.h"
#include "engine/core/frame_load.h"
#include "engine/core/heap_record.h"
#include "engine/core/session_history.h"
#include "engine/layout/view_timers.h"
#include "engine/layout/wml_tasks.h"
#include "engine/markup/names.h"
#include "engine/markup/wml_builder.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/viewer.h"
#include "engine/viewer/wml_boxes.h"
#include "engine/viewer/wml_controls.h"
#include "engine/viewer/wml_process.h"
#include "engine/viewer/wml_process_frame.h"
#include "engine/viewer/wml_tasks_run.h"

namespace {

// ---- The builder and the contexts --------------------------------------------------------

// One builder serves every WML document of the process, as the engine's
// other handler records do; its parameter record marks WML documents for
// the frame's viewer.
WmlDocumentBuilder wml_builder;
int32_t wml_parameter;
ViewerHandlers wml_handlers;
const int32_t kNoLoopLimit = -1;   // event-driven navigations in a row are not limited

int init_builder(EngineContext *ctx, DocumentBuilder **builder_out, void **parameter_out)
{
    if (!ctx || !ctx->markup || !ctx->markup->dialects)
        return 0;
    WmlDocumentBuilder_Init(&wml_builder, ctx, &ctx->markup->xml_decoder, &ctx->loader_params,
                            &ctx->registries.namespaces, &ctx->settings[SET_PAGE_BUDGET].number,
                            &ctx->markup->dialects[0], &ctx->markup->dialects[1], WML_OPTION_LENIENT);
    *builder_out = &wml_builder.xml.base;
    *parameter_out = &wml_parameter;
    return 1;
}

void free_vars(WmlVarContext *context) { Wml_FreeVarContext((WmlVars *)context); }

WmlVarContext *var_context(BrowserWindow *window)
{
    WmlVarContext *found = Wap_WindowVars(window);
    if (found)
        return found;
    WmlVars *vars = Wml_NewVarContext();
    if (!vars)
        return nullptr;
    vars->loop_limit = &kNoLoopLimit;
    return Wap_SetWindowVars(window, &vars->core, free_vars) ? &vars->core : nullptr;
}

// ---- The frame's host ----------------------------------------------------------------------

// A deck shown in a frame, with what the frame's host keeps for it.
struct FrameDeck {
    WmlDeck deck;                    // first: the frame's page state is its page
    DocumentFrame *frame;
    char *fragment;                  // the load's fragment, unescaped, or null
    ViewTimer *wake;                 // wakes the engine when the card timer is due
    uint32_t serial;                 // tells this deck's task records from another's
    int timer_due;                   // the card timer handed its holder the event
};
uint32_t deck_serial;

FrameDeck *deck_of(DocumentFrame *frame) { return (FrameDeck *)Wap_FramePage(frame); }
EngineContext *context_of(DocumentFrame *frame)
{
    return frame->frame_class ? frame->frame_class->context : nullptr;
}

int64_t host_now(void *) { return (int64_t)GetTickCount(); }

int host_load(void *c, LoadRequest *request)
{
    FrameDeck *d = (FrameDeck *)c;
    int proceed = 1;
    (void)Wml_BeforeLeave(&d->deck, &proceed);
    if (!proceed) {
        Loader_ReleaseRequest(request);
        return 0;
    }
    return Frame_RequestLoad(d->frame, d->frame, request, 0, nullptr);
}

int host_can_step_back(void *c)
{
    BrowserWindow *window = ((FrameDeck *)c)->frame->window;
    return window && History_EntryAt(&window->history, -1) != 0;
}

int host_step_back(void *c)
{
    BrowserWindow *window = ((FrameDeck *)c)->frame->window;
    return window && History_Go(&window->history, -1, 1, nullptr) == 1;
}

void host_report(void *c, int32_t kind, int32_t code, HandleString a, HandleString b)
{
    DocumentFrame *frame = ((FrameDeck *)c)->frame;
    EngineContext *ctx = context_of(frame);
    switch (kind) {
    case REQUEST_WML_NOTICE: (void)Wap_PostWmlNotice(ctx, code, a, b); return;
    case REQUEST_INPUT_FORMAT_ERROR:
        if (ctx && Request_PostInputFormatError(ctx, frame, a, b))
            return;
        break;
    case REQUEST_ERROR:
        if (ctx)
            (void)Request_PostError(ctx, 2, code, frame->window, frame, nullptr, 0);
        break;
    default: break;
    }
    if (a)
        Heap_FreeHandleAndBlock(a);
    if (b)
        Heap_FreeHandleAndBlock(b);
}

void host_set_title(void *c, const char *text, int32_t length)
{
    char *title = (char *)Heap_Alloc((int64_t)length + 1);
    if (!title)
        return;
    std::memcpy(title, text, (size_t)length);
    title[length] = 0;
    Frame_SetTitle(((FrameDeck *)c)->frame, title, 0);
    Heap_Free(title);
}

// The deck's wake timer while it is still on the view's list (the view
// frees its timers with its heap), else null.
ViewTimer *wake_timer(FrameDeck *d)
{
    PageView *view = &d->frame->page_view;
    for (void *t = d->wake ? PageList_First(view, view->timers) : nullptr; t; t = PageList_Next(view, t))
        if (t == d->wake)
            return d->wake;
    d->wake = nullptr;
    return nullptr;
}

// The card timer wakes the engine through a timer of the page view that
// delivers nothing; the deck's step then runs the timer's task.
void host_timer_changed(void *c, int64_t deadline)
{
    FrameDeck *d = (FrameDeck *)c;
    PageView *view = &d->frame->page_view;
    if (deadline < 0) {
        if (wake_timer(d))
            d->wake->flags &= ~TIMER_ARMED;   // the view frees it with its timers
        return;
    }
    if (!wake_timer(d))
        d->wake = PageView_NewEventTimer(view, nullptr, 0);
    if (d->wake) {
        int64_t delay = deadline - host_now(c);
        (void)PageView_ScheduleTimer(view, d->wake, delay < 0 ? 0 : delay > 0x7fffffff ? 0x7fffffff : (int32_t)delay);
    }
}

// The deck's boxes are the WML viewer's: it shows the card the deck chose.
int host_build_boxes(void *, WmlDeck *deck)
{
    return !deck->card || !deck->tree || Wml_SetShownCard(deck->tree, deck->card);
}

// A task stops the window's frame tree loading (the shown deck's load, a
// load asked for before; later images come from the cache only) before it
// asks for its own, when the window still loads.
void host_stop_loads(void *c, uint32_t flags)
{
    BrowserWindow *window = ((FrameDeck *)c)->frame->window;
    if (window && window->top_frame && window->network_loads > 0)
        Frame_StopTree(window->top_frame, flags);
}

// The current text of an input's control: its widget's when it has one,
// else the value the control keeps.
HandleString host_control_text(void *c, WmlDeck *, void *input, int *failed)
{
    FormControlRecord *control = Wml_ControlOfElement(input);
    if (!control)
        return 0;
    HandleString text = nullptr;
    int32_t r = FormControl_GetValueForScript(&((FrameDeck *)c)->frame->page_view, control, FORM_SCRIPT_CURRENT, &text);
    if (r == -1) {
        text = control->common.value ? HStr_Duplicate(control->common.value) : HStr_Create("", 0);
        r = text ? 0 : -6;
    }
    if (r != 0 || !text)
        *failed = 1;
    return r == 0 ? text : 0;
}

// What a select's controls hold: the values of the options chosen (list
// options selected, radios checked) and their positions. A select shown
// without controls stores nothing (1 with no texts).
int host_select_texts(void *c, WmlDeck *deck, void *select, HandleString *values, HandleString *indexes)
{
    *values = 0;
    *indexes = 0;
    PageView *view = &((FrameDeck *)c)->frame->page_view;
    int64_t room = (int64_t)WML_SELECT_OPTIONS_MAX * (int64_t)(sizeof(void *) + 1);
    auto **options = (void **)Heap_Alloc(room);
    if (!options)
        return 0;
    auto *selected = (uint8_t *)(options + WML_SELECT_OPTIONS_MAX);
    int32_t count = Wml_SelectOptions(deck->tree, select, options, WML_SELECT_OPTIONS_MAX);
    if (count > WML_SELECT_OPTIONS_MAX)
        count = WML_SELECT_OPTIONS_MAX;
    int32_t controls = 0;
    for (int32_t i = 0; i < count; i++) {
        FormControlRecord *option = Wml_ControlOfElement(options[i]);
        selected[i] = 0;
        if (!option)
            continue;
        controls++;
        FormControl_SyncValue(view, option);
        selected[i] = (option->common.flags & (CONTROL_SELECTED | CONTROL_CHECKED)) ? 1 : 0;
    }
    int ok = controls == 0 || Wml_SelectValueTexts(deck->tree, select, options, count, selected, values, indexes);
    Heap_Free(options);
    return ok;
}

int host_save_frame_vars(void *c, WmlVars *vars, int new_context)
{
    return Wml_SaveFrameVars(((FrameDeck *)c)->frame, vars, new_context);
}

// The head's directives go where an HTML page's meta elements go.
int host_meta(void *c, int http_equiv, const char *key, int32_t key_length, const char *content,
              int32_t content_length)
{
    DocumentViewer *viewer = Viewer_OfFrame(((FrameDeck *)c)->frame);
    if (!viewer)
        return 1;
    return http_equiv ? Meta_HttpEquivText(&viewer->run, key, key_length, content, content_length)
                      : Meta_NameText(&viewer->run, key, key_length, content, content_length);
}

// The ontimer holder's focus item (its layout record's), or null when the
// holder has no box (a template, an onevent).
FocusItem *timer_item(FrameDeck *d, void *holder)
{
    RecordNode *record = holder && Node_IsElement(holder) ? (RecordNode *)((ElementNode *)holder)->layout : nullptr;
    return record ? (FocusItem *)record->focus : nullptr;
}

void host_attach_timer_task(void *c, void *holder)
{
    FrameDeck *d = (FrameDeck *)c;
    RecordNode *record = holder && Node_IsElement(holder) ? (RecordNode *)((ElementNode *)holder)->layout : nullptr;
    FocusItem *item = record ? (FocusItem *)record->focus : nullptr;
    if (!record || (item && NodeData_FindKeyed(&d->frame->page_view, item, NODE_DATA_WML_TASK, EVENT_WML_ACTION)))
        return;
    (void)NodeData_AttachWmlTask(d, holder, EVENT_WML_ACTION);
}

// The due timer hands the holder the event "wml_action"; only then does the
// holder's record run the timer's task.
int host_fire_timer(void *c, void *holder)
{
    FrameDeck *d = (FrameDeck *)c;
    PageView *view = &d->frame->page_view;
    FocusItem *item = timer_item(d, holder);
    if (!item || !NodeData_FindKeyed(view, item, NODE_DATA_WML_TASK, EVENT_WML_ACTION))
        return 0;
    d->timer_due = 1;
    if (PageEvent_PostOn(view, EVENT_WML_ACTION, (RecordNode *)((ElementNode *)holder)->layout) == 1)
        return 1;
    d->timer_due = 0;
    return 0;
}

WmlVars *window_vars(BrowserWindow *window) { return window ? (WmlVars *)Wap_WindowVars(window) : nullptr; }

// ---- The handlers ------------------------------------------------------------------------------
//
// A deck's run is the WML viewer's run with the deck's processing in
// front: the viewer starts with the deck and takes its steps once the
// deck has entered its card and substituted it (its boxes are due).

const ViewerHandlers *boxes_of() { return Wml_ViewerHandlers(); }

DocumentFrame *frame_of(PageMakerRun *run) { return run ? run->frame : nullptr; }

int deck_start(DocumentFrame *frame, PageDocument *document)
{
    if (!frame || !frame->window || !document || Wap_FramePage(frame))
        return 0;
    WmlVarContext *vars = var_context(frame->window);
    EngineContext *ctx = context_of(frame);
    if (!vars || !ctx)
        return 0;
    auto *d = (FrameDeck *)Heap_Alloc((int64_t)sizeof(FrameDeck));
    if (!d)
        return 0;
    std::memset(d, 0, sizeof *d);
    d->frame = frame;
    d->serial = ++deck_serial ? deck_serial : ++deck_serial;
    LoadHandle *load = frame->page_view.load;
    HandleString fragment = load ? LoadHandle_GetFragment(load) : 0;
    int32_t length = fragment ? HStr_Length(fragment) : 0;
    if (length > 1) {
        d->fragment = (char *)Heap_Alloc(length);
        if (d->fragment)
            std::memcpy(d->fragment, (const char *)Heap_Lock(fragment) + 1, (size_t)length - 1), Heap_Unlock(fragment);
    }
    if (fragment)
        Heap_FreeHandleAndBlock(fragment);
    WmlDeckHost host = {d,
                        host_now,
                        host_load,
                        host_can_step_back,
                        host_step_back,
                        host_stop_loads,
                        host_report,
                        host_set_title,
                        host_build_boxes,
                        host_control_text,
                        host_select_texts,
                        host_timer_changed,
                        nullptr,
                        host_save_frame_vars,
                        host_meta,
                        host_attach_timer_task,
                        host_fire_timer};
    // Only the engine's WML builder makes documents that reach here
    // (Wml_HandlersFor): its options are the deck's.
    WmlDeckLoad where = {&ctx->loader, document->url, document->second_url, d->fragment,
                         d->fragment ? length - 1 : 0, load ? (load->flags & LOAD_HISTORY) : 0, load,
                         document->tree.charset, wml_builder.options};
    Wml_InitDeck(&d->deck, document, (WmlVars *)vars, &host, &where, ctx->settings[SET_PAGE_BUDGET].number);
    Wap_SetFramePage(frame, &d->deck.page);
    return 1;
}

int wml_start(PageMakerRun *run, const ViewerHandlers *handlers, PageDocument *document, DocumentFrame *frame)
{
    if (!deck_start(frame, document))
        return 0;
    const ViewerHandlers *boxes = boxes_of();
    return !boxes || !boxes->start || boxes->start(run, handlers, document, frame);
}

int32_t wml_step(PageMakerRun *run)
{
    FrameDeck *d = deck_of(frame_of(run));
    if (!d)
        return PAGE_MAKING_DONE;
    if (d->deck.page.state == 9 && Wml_DeckTimeout(&d->deck) == 0)
        (void)Wml_DeckTimerDue(&d->deck);
    int32_t deck = Wml_ProcessDeck(&d->deck);
    if (deck == WML_STEP_STOPPED)
        return PAGE_MAKING_ENDED;
    if (!(d->deck.page.flags & WML_DECK_BOXES))
        return deck == WML_STEP_DONE ? PAGE_MAKING_DONE : 0;
    const ViewerHandlers *boxes = boxes_of();
    int32_t view = boxes && boxes->step ? boxes->step(run) : PAGE_MAKING_DONE;
    // The card's boxes come after the timer started: its holder's task goes
    // on the holder's focus item once they are there.
    if (view == PAGE_MAKING_DONE && d->deck.timer_running)
        host_attach_timer_task(d, d->deck.entry.holder[WML_EVENT_TIMER - 2]);
    // More deck work (the card's finish) keeps the run going.
    return deck == WML_STEP_DONE ? view : (view == PAGE_MAKING_ENDED ? view : 0);
}

ViewerState *wml_stop(PageMakerRun *run)
{
    FrameDeck *d = deck_of(frame_of(run));
    if (d)
        d->deck.page.flags |= WML_DECK_FINISHED;
    const ViewerHandlers *boxes = boxes_of();
    return boxes && boxes->stop ? boxes->stop(run) : nullptr;
}

void wml_end(PageMakerRun *run, int32_t reason)
{
    if (const ViewerHandlers *boxes = boxes_of(); boxes && boxes->end)
        boxes->end(run, reason);
    DocumentFrame *frame = frame_of(run);
    FrameDeck *d = deck_of(frame);
    if (!d)
        return;
    Wml_FinishViewer(&d->deck, reason == PAGE_MAKER_END_REBUILD ? WML_FINISH_REBUILD : WML_FINISH_LEAVE);
    if (wake_timer(d))
        d->wake->flags &= ~TIMER_ARMED;
    Wml_FreeDeck(&d->deck);
    Wap_SetFramePage(frame, nullptr);
    if (d->fragment)
        Heap_Free(d->fragment);
    Heap_Free(d);
}

// ---- Task records on focus items --------------------------------------------------------
//
// The viewer attaches a task record to the focus item of each link, do,
// pick option and the timer's holder; the page's events run it. The
// frame's WML context is its FrameDeck. A record's task words hold
// {event and task kind and go flags, owner, task element, deck serial}:
// a record made for one deck never runs in another.

enum : int32_t { TASK_WORD_KINDS = 0, TASK_WORD_OWNER = 1, TASK_WORD_ELEMENT = 2, TASK_WORD_SERIAL = 3 };

void *task_frame_context(DocumentFrame *frame) { return frame ? deck_of(frame) : nullptr; }

LayoutView *task_context_layout(void *c)
{
    FrameDeck *d = (FrameDeck *)c;
    DocumentViewer *viewer = d ? Viewer_OfFrame(d->frame) : nullptr;
    return viewer ? viewer->run.layout : nullptr;
}

int32_t task_element_id(void *node)
{
    switch (Node_IsElement(node) ? Wml_NodeId(node) : WML_NO_ELEMENT) {
    case WML_CARD: return WML_ELEMENT_CARD;
    case WML_ONEVENT: return WML_ELEMENT_ONEVENT;
    case WML_TEMPLATE: return WML_ELEMENT_TEMPLATE;
    default: return WML_ELEMENT_OTHER;
    }
}

int32_t task_attribute(void *document, void *node, int32_t attribute, char *out, int32_t capacity)
{
    static const int32_t ids[] = {WML_AT_ONENTERFORWARD, WML_AT_ONENTERBACKWARD, WML_AT_ONTIMER, WML_AT_TYPE};
    auto *tree = (DocumentTree *)document;
    if (!tree || !node || !Node_IsElement(node) || attribute < 0 || attribute > WML_ATTRIBUTE_TYPE ||
        !((ElementNode *)node)->attributes)
        return -1;
    int32_t offset = -1, length = 0;
    if (!Attr_FindOnElement(tree, node, nullptr, ids[attribute], WML_VOCABULARY, &offset, &length) || offset < 0)
        return -1;
    int32_t n = length < capacity ? length : capacity;
    if (n > 0) {
        std::memcpy(out, Document_LockText(tree) + offset, (size_t)n);
        Document_UnlockText(tree);
    }
    return length;
}

RecordNode *task_node_of_record(void *node)
{
    return node && Node_IsElement(node) ? (RecordNode *)((ElementNode *)node)->layout : nullptr;
}

// The event that an element's own task answers: a link's activation, a
// do's, an option's pick; a card, template or onevent holds the timer's.
int32_t own_event(void *element)
{
    switch (Wml_NodeId(element)) {
    case WML_A:
    case WML_ANCHOR: return WML_EVENT_LINK;
    case WML_DO: return WML_EVENT_DO;
    case WML_OPTION:
    case WML_RADIO_OPTION: return WML_EVENT_PICK;
    case WML_CARD:
    case WML_TEMPLATE:
    case WML_ONEVENT: return WML_EVENT_TIMER;
    default: return WML_EVENT_NONE;
    }
}

void task_prepare(WmlTask *task, void *c, void *node, int32_t mode)
{
    *task = WmlTask{};
    FrameDeck *d = (FrameDeck *)c;
    if (!d || !node || !Node_IsElement(node) || mode != WML_TASK_MODE_ELEMENT)
        return;
    WmlPreparedTask prepared;
    Wml_PrepareTask(&prepared, &d->deck, node, own_event(node));
    task->words[TASK_WORD_KINDS] =
        (intptr_t)((uint32_t)(prepared.event & 0xff) | (uint32_t)(prepared.kind & 0xff) << 8 |
                   (prepared.go_flags & 0xffff) << 16);
    task->words[TASK_WORD_OWNER] = (intptr_t)prepared.owner;
    task->words[TASK_WORD_ELEMENT] = (intptr_t)prepared.element;
    task->words[TASK_WORD_SERIAL] = (intptr_t)d->serial;
}

// The prepared task a task record's words hold: false when it was made for
// another deck than the one the context shows.
bool unpack_task(const FrameDeck *d, const WmlTask *task, WmlPreparedTask *prepared)
{
    *prepared = WmlPreparedTask{};
    if (!d || !task || (uint32_t)task->words[TASK_WORD_SERIAL] != d->serial)
        return false;
    uint32_t kinds = (uint32_t)task->words[TASK_WORD_KINDS];
    prepared->event = (int32_t)(kinds & 0xff);
    prepared->kind = (int32_t)((kinds >> 8) & 0xff);
    prepared->go_flags = kinds >> 16;
    prepared->owner = (void *)task->words[TASK_WORD_OWNER];
    prepared->element = (void *)task->words[TASK_WORD_ELEMENT];
    return true;
}

int32_t task_execute(void *c, WmlTask *task)
{
    FrameDeck *d = (FrameDeck *)c;
    WmlPreparedTask prepared;
    if (!unpack_task(d, task, &prepared))
        return 0;
    // A task runs once the card is shown, and not while the deck is left.
    if (!(d->deck.page.flags & WML_DECK_BOXES) || (d->deck.page.flags & WML_DECK_FAILURES))
        return 0;
    // A timer's task runs only when the timer handed it the event (the
    // event "wml_action" of a control within the card bubbles up to it too).
    if (prepared.event == WML_EVENT_TIMER) {
        if (!d->timer_due)
            return 0;
        d->timer_due = 0;
    }
    return Wml_ExecuteTask(&d->deck, &prepared);
}

Atom task_address(void *c, const WmlTask *task)
{
    FrameDeck *d = (FrameDeck *)c;
    WmlPreparedTask prepared;
    return unpack_task(d, task, &prepared) ? Wml_TaskAddress(&d->deck, &prepared) : nullptr;
}

}  // namespace

void Wml_InstallHooks()
{
    EngineWmlHooks.init_builder = init_builder;
    EngineWmlHooks.var_context = var_context;
    EngineWmlHooks.page_state = Wap_FramePage;
    Wml_SetVocabularyHooks(&EngineWmlHooks);
    EngineWmlHooks.abandon_deck = Wml_AbandonDeck;
    Wml_WindowVars = window_vars;
    // The WML viewer's record (element styles, walks) with the deck's
    // processing in front of its start, step, stop and end.
    wml_handlers = *boxes_of();
    wml_handlers.kind = VIEWER_KIND_WML;
    wml_handlers.start = wml_start;
    wml_handlers.step = wml_step;
    wml_handlers.stop = wml_stop;
    wml_handlers.end = wml_end;
    WmlLater.element_id = task_element_id;
    WmlLater.attribute = task_attribute;
    WmlLater.node_of_record = task_node_of_record;
    WmlLater.prepare_task = task_prepare;
    WmlLater.execute_task = task_execute;
    WmlLater.context_layout = task_context_layout;
    WmlLater.frame_context = task_frame_context;
    WmlLater.task_address = task_address;
}

const ViewerHandlers *Wml_HandlersFor(const void *parameter)
{
    return parameter && parameter == &wml_parameter && wml_handlers.step ? &wml_handlers : nullptr;
}

WmlDeck *Wml_FrameDeck(DocumentFrame *frame)
{
    FrameDeck *d = deck_of(frame);
    return d ? &d->deck : nullptr;
}

// ---- The frame's variable table -----------------------------------------------------------

namespace {

struct FrameVarsRecord {
    HeapRecord head;                 // kind HEAP_RECORD_WML_FRAME_VARS
    WmlVarTable *table;              // one reference
};

void release_frame_vars(HeapRecord *record)
{
    auto *r = (FrameVarsRecord *)record;
    if (r->table)
        WmlVarTable_Release(r->table);
    r->table = nullptr;
}

// A copy (the history's) holds its own reference.
int copy_frame_vars(const HeapRecord *source, HeapRecord *destination)
{
    auto *r = (FrameVarsRecord *)destination;
    std::memcpy(r, source, sizeof *r);
    if (r->table)
        WmlVarTable_AddRef(r->table);
    return 1;
}

IdTree *frame_records(DocumentFrame *frame)
{
    return frame && frame->window && frame->window->context && frame->document_records
               ? &frame->window->context->tree
               : nullptr;
}

int32_t frame_vars_id(DocumentFrame *frame)
{
    IdTree *tree = frame_records(frame);
    return tree ? HeapRecord_Find(tree, HEAP_RECORD_WML_FRAME_VARS, frame->document_records) : 0;
}

}  // namespace

WmlVarTable *Wml_FrameVarTable(DocumentFrame *frame)
{
    int32_t id = frame_vars_id(frame);
    if (!id)
        return nullptr;
    FrameVarsRecord record;
    IdTree_GetData(frame_records(frame), id, (int32_t)sizeof record, &record);
    return record.table;
}

int Wml_FrameVarsCheck(DocumentFrame *frame)
{
    WmlVarTable *table = Wml_FrameVarTable(frame);
    if (!table)
        return 1;
    WmlVars *vars = frame->window ? window_vars(frame->window) : nullptr;
    return table->references >= (vars && vars->current == table ? 2 : 1) && table->count >= 0;
}

int Wml_SaveFrameVars(DocumentFrame *frame, WmlVars *vars, int new_context)
{
    IdTree *tree = frame_records(frame);
    if (!tree || !vars || !vars->current)
        return tree != nullptr;
    WmlVarTable *kept = Wml_FrameVarTable(frame);
    if (kept && !new_context) {
        if (kept != vars->current)
            Wml_ReplaceVarTable(vars, kept);
        return 1;
    }
    if (kept == vars->current)
        return 1;
    FrameVarsRecord record = {};
    record.head.kind = HEAP_RECORD_WML_FRAME_VARS;
    record.head.release = release_frame_vars;
    record.head.copy = copy_frame_vars;
    record.head.flags = HEAP_RECORD_CLONED;
    record.head.size = (int16_t)sizeof record;
    record.table = vars->current;
    WmlVarTable_AddRef(record.table);
    if (HeapRecord_Set(tree, &record.head, (int32_t)sizeof record, frame->document_records))
        return 1;
    WmlVarTable_Release(record.table);
    return 0;
}

// ---- Abandoning --------------------------------------------------------------------------------

void Wml_AbandonDeck(BrowserWindow *window, uint32_t load_flags)
{
    WmlVarContext *context = window ? var_context(window) : nullptr;
    if (!context || (context->state & WML_VARS_RETURN_PENDING))
        return;
    SessionHistory *history = &window->history;
    if (!(load_flags & LOAD_HISTORY))
        history->state |= HISTORY_DROP_LEFT;
    (void)History_Go(history, (load_flags & LOAD_HISTORY_BACK) ? 1 : -1, 4, nullptr);
    WmlVars *vars = (WmlVars *)context;
    WmlVars_LastTask(vars) = WML_TASK_RETURN;
    context->state |= WML_VARS_RETURN_PENDING;
}
