// script_jobs.cpp: script jobs on a page view's event queue, and the
// page's permission to run scripts.
//
// Invariants:
//  1. A job of kinds 1 to 4 is a child of a "script_scheme" holder, which
//     is a queued page event of the view; a kind 0 job is a child of the
//     page event it serves. Nothing else hangs under a holder.
//  2. A job's context is non-null only in state run (and while its
//     completion work runs); every context a job obtained is freed through
//     the module exactly once, by the step's finish or by the release.
//  3. A kind 3 job holds one reference on its ScriptRecord from queueing
//     until its finish or release (the record's flag SCRIPT_DROPPED then).
//  4. Engine flag CONTEXT_SCRIPT_RUNNING is set only around one run slice.
//
// Transitions: prepare -> run (ScriptJob_Step has a context), prepare ->
// done (refused, nothing to compile), run -> done (the module says the
// context finished), any -> done (ScriptJob_Release).
#include "engine/viewer/script_jobs.h"

#include <cstring>

#include "engine/base/charset_text.h"
#include "engine/base/status.h"
#include "engine/base/text_scan.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/core/frame_load.h"
#include "engine/core/page_modules.h"
#include "engine/core/request_queue.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/view_resource.h"

const int32_t ScriptCompileOptions[SCRIPT_COMPILE_OPTION_WORDS] = {1, -1, 0};

namespace {

// A holder: a queued page event with one extra word.
struct ScriptHolder {
    QueuedEvent queued;
    uint32_t extra;              // SCRIPT_HOLDER_NO_TARGET
};

NodeHeap *heap_of(PageView *view) { return &view->heap; }
void *first_child(PageView *view, void *node) { return NodeHeap_Header(heap_of(view), node)->first_child; }
void *next_of(PageView *view, void *node) { return NodeHeap_Header(heap_of(view), node)->next; }
void *parent_of(PageView *view, void *node) { return NodeHeap_Header(heap_of(view), node)->parent; }

EngineContext *context_of(PageView *view)
{
    DocumentFrame *frame = view->frame;
    return frame && frame->frame_class ? frame->frame_class->context : nullptr;
}

const ScriptJobSlots *adapter_of(PageModuleSlot *module)
{
    return module && module->module ? module->module->script_adapter : nullptr;
}

bool is_holder(PageView *view, void *node)
{
    (void)view;
    const PageEvent *event = &((QueuedEvent *)node)->event;
    return event->type && event->type->id == EVENT_SCRIPT_SCHEME;
}

PageModuleSlot *script_module(PageView *view) { return PageView_GetModule(view, PAGE_MODULE_SCRIPT, 0); }

void free_context(ScriptJobRecord *job)
{
    const ScriptJobSlots *a = adapter_of(job->module);
    if (job->head.script_context && a && a->free_context)
        a->free_context(job->module, job->head.script_context);
    job->head.script_context = nullptr;
}

// Whether the record is still on the view's script list: the list goes
// with its document (a rebuild, a new page) while jobs may still hang in
// the queue.
bool listed(PageView *view, const ScriptRecord *record)
{
    for (const ScriptRecord *r = view->scripts; r; r = r->next)
        if (r == record)
            return true;
    return false;
}

// Drops a kind 3 job's reference on its script record (invariant 3).
void drop_element(PageView *view, ScriptJobRecord *job)
{
    ScriptRecord *record = (ScriptRecord *)job->subject;
    if (record && listed(view, record)) {
        record->flags |= SCRIPT_DROPPED;
        if (record->references > 0)
            record->references--;
    }
    job->subject = 0;
}

// Ends the job unrun.
int end_unrun(ScriptJobRecord *job, int32_t *delay)
{
    job->head.state = SCRIPT_JOB_DONE;
    *delay = SCRIPT_JOB_NO_TIME;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- queueing

void *ScriptJob_NewHolder(PageView *view, const OriginRecord *origin)
{
    if (!view->page_events || !view->heap.pages.handles)
        return nullptr;
    ScriptHolder *holder = (ScriptHolder *)NodeHeap_NewNode(heap_of(view), (int32_t)sizeof(ScriptHolder));
    if (!holder)
        return nullptr;
    PageEvent_Init(&holder->queued.event, nullptr, EVENT_SCRIPT_SCHEME);
    holder->queued.queue_flags = QUEUE_INPUT_DONE;
    holder->extra = SCRIPT_HOLDER_NO_TARGET;
    if (origin) {
        OriginRecord_Copy(&holder->queued.event.origin, origin);
        holder->queued.event.flags |= EVENT_HAS_ORIGIN;
    }
    NodeHeap_InsertBefore(heap_of(view), view->page_events, nullptr, holder);
    return holder;
}

ScriptJobRecord *ScriptJob_Add(PageView *view, void *holder, void *before, int32_t kind)
{
    if (kind < SCRIPT_JOB_EVENT || kind >= SCRIPT_JOB_KINDS)
        return nullptr;
    ScriptJobRecord *job = (ScriptJobRecord *)NodeHeap_NewNode(heap_of(view), (int32_t)sizeof(ScriptJobRecord));
    if (!job)
        return nullptr;
    job->kind = kind;
    job->head.state = SCRIPT_JOB_PREPARE;
    if (before && parent_of(view, before) != holder)
        before = nullptr;
    NodeHeap_InsertBefore(heap_of(view), holder, before, job);
    return job;
}

// A holder made for one new job, with the job; null (nothing left) out of memory.
static ScriptJobRecord *add_in_new_holder(PageView *view, const OriginRecord *origin, int32_t kind)
{
    void *holder = ScriptJob_NewHolder(view, origin);
    if (!holder)
        return nullptr;
    ScriptJobRecord *job = ScriptJob_Add(view, holder, nullptr, kind);
    if (!job)
        NodeHeap_FreeSubtree(heap_of(view), holder);
    return job;
}

int32_t ScriptJob_QueueSource(PageView *view, Atom source, intptr_t source_flags, const OriginRecord *origin)
{
    if (!(view->flags & VIEW_ACTIVE))
        return ST_FAIL;
    int32_t allowed = ScriptJob_CheckAllowed(view);
    if (allowed != 0 && allowed != ST_NOT_YET)
        return allowed;
    ScriptJobRecord *job = source ? add_in_new_holder(view, origin, SCRIPT_JOB_SOURCE) : nullptr;
    if (!job)
        return ST_NO_MEMORY;
    Atom_AddRef(source, 1);
    job->subject = (intptr_t)source;
    job->detail = source_flags;
    return 0;
}

int32_t ScriptJob_QueueContext(PageView *view, PageModuleSlot *module, void *context, intptr_t argument,
                               ScriptJobDone done, ScriptJobRecord **out)
{
    if (out)
        *out = nullptr;
    if (!(view->flags & VIEW_ACTIVE))
        return ST_FAIL;
    ScriptJobRecord *job = add_in_new_holder(view, nullptr, SCRIPT_JOB_CONTEXT);
    if (!job)
        return ST_NO_MEMORY;
    job->head.script_context = context;
    job->module = module;
    job->subject = argument;
    job->detail = (intptr_t)done;
    if (out)
        *out = job;
    return 0;
}

int32_t ScriptJob_QueueElement(PageView *view, uint32_t flags, ScriptRecord *script, ScriptJobRecord *before,
                               ScriptJobRecord **out)
{
    if (out)
        *out = nullptr;
    if (!(view->flags & VIEW_ACTIVE))
        return ST_FAIL;
    if (!script)
        return ST_INVALID;
    script->flags |= SCRIPT_QUEUED;
    if (!(script->flags & (SCRIPT_INLINE | SCRIPT_EXTERNAL)) || (script->flags & SCRIPT_RECORD_REFUSED))
        return ST_INVALID;
    void *holder = before ? parent_of(view, before) : nullptr;
    ScriptJobRecord *job = holder && is_holder(view, holder)
                               ? ScriptJob_Add(view, holder, before, SCRIPT_JOB_ELEMENT)
                               : add_in_new_holder(view, nullptr, SCRIPT_JOB_ELEMENT);
    if (!job)
        return ST_NO_MEMORY;
    job->flags = flags & SCRIPT_JOB_BLOCKS_PARSER;
    job->subject = (intptr_t)script;
    script->references++;
    script->flags &= ~SCRIPT_DROPPED;
    if (out)
        *out = job;
    return 0;
}

// ---------------------------------------------------------------- kind 0

// Steps 4 to 6 of an event handler: the event's job (made or reused) and its context.
static ScriptJobRecord *event_job(PageView *view, PageModuleSlot *module, void *event_node, PageEvent *event)
{
    const ScriptJobSlots *a = adapter_of(module);
    for (void *n = first_child(view, event_node); n; n = next_of(view, n))
        if (((ScriptJobRecord *)n)->kind == SCRIPT_JOB_EVENT)
            return (ScriptJobRecord *)n;
    ScriptJobRecord *job = ScriptJob_Add(view, event_node, nullptr, SCRIPT_JOB_EVENT);
    if (!job)
        return nullptr;
    job->event_object = a && a->make_event_object ? a->make_event_object(module, event) : nullptr;
    if (!job->event_object) {
        NodeHeap_FreeSubtree(heap_of(view), job);
        return nullptr;
    }
    return job;
}

// The handler's context: its listener list, or its handler text compiled.
static void *handler_context(PageView *view, ScriptJobRecord *job, NodeData *listener)
{
    (void)view;
    const ScriptJobSlots *a = adapter_of(job->module);
    if (!a || !a->dispatch)
        return nullptr;
    if (listener->flags & ND_LOCKED) {
        void *listeners = (void *)listener->value2;
        return listeners ? a->dispatch(job->module, nullptr, 0, ScriptCompileOptions, listeners, job) : nullptr;
    }
    HandleString text = (HandleString)listener->value;
    if (!text)
        return nullptr;
    const char *bytes = (const char *)Heap_Lock(text);
    void *context = a->dispatch(job->module, bytes, Str_Length(bytes), ScriptCompileOptions, nullptr, job);
    Heap_Unlock(text);
    return context;
}

int ScriptJob_QueueEventHandler(PageView *view, FocusItem *, void *record_node, NodeData *listener,
                                void *event_node, PageEvent *event)
{
    if (!(view->flags & VIEW_ACTIVE))
        return 0;
    int32_t allowed = ScriptJob_CheckAllowed(view);
    if (allowed == ST_NOT_YET) {
        listener->flags |= ND_BUSY;
        return 1;
    }
    if (allowed == ST_NO_MEMORY)
        return 0;
    if (allowed != 0)
        return 1;
    PageModuleSlot *module = script_module(view);
    if (!module)
        return 0;
    ScriptJobRecord *job = event_job(view, module, event_node, event);
    if (!job)
        return 0;
    job->head.state = SCRIPT_JOB_RUN;
    job->module = module;
    job->subject = (intptr_t)(event ? event->target : nullptr);
    job->detail = (intptr_t)record_node;
    job->event_word = event ? (intptr_t)event->flags : 0;
    job->head.script_context = handler_context(view, job, listener);
    if (job->head.script_context)
        listener->flags |= ND_JOB_QUEUED;
    return 1;
}

// ---------------------------------------------------------------- stepping

static HandleString url_script_text(PageView *view, const char *text, int32_t length, int32_t *out_length);

// Kind 1's context: the source without its "javascript:" prefix, as script text.
static void *compile_source(PageView *view, ScriptJobRecord *job)
{
    const ScriptJobSlots *a = adapter_of(job->module);
    Atom source = (Atom)job->subject;
    if (!a || !a->compile || !source)
        return nullptr;
    // The atom's block must not move while its text is read.
    Heap_Lock(source);
    const char *text = Atom_Text(source);
    int32_t length = Atom_Length(source);
    if (length >= SCRIPT_URL_PREFIX_LENGTH &&
        Str_EqualNoCase(text, SCRIPT_URL_PREFIX_LENGTH, "javascript:", SCRIPT_URL_PREFIX_LENGTH)) {
        text += SCRIPT_URL_PREFIX_LENGTH;
        length -= SCRIPT_URL_PREFIX_LENGTH;
    }
    int32_t script_length = 0;
    HandleString script = url_script_text(view, text, length, &script_length);
    Heap_Unlock(source);
    if (!script)
        return nullptr;
    const char *bytes = (const char *)Heap_Lock(script);
    void *context = a->compile(job->module, bytes, script_length, ScriptCompileOptions);
    Heap_Unlock(script);
    Heap_FreeHandleAndBlock(script);
    return context;
}

// Kind 3's module and context, from the document's builder.
static int32_t prepare_element(PageView *view, ScriptJobRecord *job, PageModuleSlot **module, void **context)
{
    DocumentFrame *frame = view->frame;
    PageDocument *pd = frame ? frame->documents.current : nullptr;
    DocumentBuilder *builder = pd ? pd->session.builder : nullptr;
    if (!builder || !builder->compile_script || !listed(view, (ScriptRecord *)job->subject))
        return ST_INVALID;
    void *builder_module = nullptr;
    int32_t answer = builder->compile_script(&pd->session, (void *)job->subject, &builder_module, context);
    // The builder compiles through the view's modules: the script module's slot.
    *module = script_module(view);
    if (answer == 0 && !*module)
        return ST_INVALID;
    return answer;
}

// Step 1, prepare: 1 when it ended (done or waiting reported through *delay and the answer).
static int prepare(PageView *view, ScriptJobRecord *job, int32_t *delay, int *finished)
{
    int32_t allowed = ScriptJob_CheckAllowed(view);
    if (allowed == ST_NOT_YET) {
        *delay = 0;
        *finished = 0;
        return 1;
    }
    if (allowed != 0) {
        *finished = end_unrun(job, delay);
        return 1;
    }
    if (job->kind == SCRIPT_JOB_SOURCE) {
        job->module = script_module(view);
        void *context = job->module ? compile_source(view, job) : nullptr;
        if (!context) {
            *finished = end_unrun(job, delay);
            return 1;
        }
        job->head.script_context = context;
    } else if (job->kind == SCRIPT_JOB_ELEMENT || job->kind == SCRIPT_JOB_CALLBACK) {
        PageModuleSlot *module = nullptr;
        void *context = nullptr;
        int32_t answer = ST_INVALID;
        if (job->kind == SCRIPT_JOB_ELEMENT)
            answer = prepare_element(view, job, &module, &context);
        else if (job->detail)
            answer = ((ScriptJobSupply)job->detail)(view, job, &module, &context);
        if (answer == ST_NOT_YET || answer == ST_WAITING) {
            *delay = 0;
            *finished = 0;
            return 1;
        }
        if (answer != 0) {
            *finished = end_unrun(job, delay);
            return 1;
        }
        job->module = module;
        job->head.script_context = context;
    }
    job->head.state = SCRIPT_JOB_RUN;
    return 0;
}

// Step 2, one slice: 1 when the context has finished.
static int run_slice(PageView *view, ScriptJobRecord *job, int32_t *delay)
{
    const ScriptJobSlots *a = adapter_of(job->module);
    EngineContext *ctx = context_of(view);
    *delay = SCRIPT_JOB_NO_TIME;
    if (ctx && (ctx->flags & CONTEXT_SCRIPT_RUNNING))
        return 0;   // a slice runs further up the stack: this one later
    if (a && a->run_slice) {
        if (ctx)
            ctx->flags |= CONTEXT_SCRIPT_RUNNING;
        *delay = a->run_slice(job->module, job->head.script_context);
        if (ctx)
            ctx->flags &= ~CONTEXT_SCRIPT_RUNNING;
    }
    return !(a && a->still_running && a->still_running(job->module, job->head.script_context));
}

// The completion by kind, of a finished job (result 0, its page event)
// and of a released one (result -1, no event): an event handler's
// dispatch ends (the dispatch owns its context), a prepared context's
// callback hears the result, every other context is freed, a SCRIPT
// element's record is let go.
static void complete(PageView *view, void *job_node, ScriptJobRecord *job, PageEvent *event, int32_t result)
{
    const ScriptJobSlots *a = adapter_of(job->module);
    void *context = job->head.script_context;
    if (job->kind == SCRIPT_JOB_EVENT) {
        if (context && a && a->event_completion)
            a->event_completion(job->module, context, event);
        job->head.script_context = nullptr;
    } else {
        if (job->kind == SCRIPT_JOB_CONTEXT && context && job->detail)
            ((ScriptJobDone)job->detail)(job->module, context, job->subject, job_node, result);
        free_context(job);
    }
    if (job->kind == SCRIPT_JOB_ELEMENT)
        drop_element(view, job);
    job->head.state = SCRIPT_JOB_DONE;
}

int ScriptJob_Step(PageView *view, void *job_node, ScriptJobRecord *job, PageEvent *event, int32_t *delay)
{
    *delay = SCRIPT_JOB_NO_TIME;
    if (job->head.state == SCRIPT_JOB_PREPARE) {
        int finished = 0;
        if (prepare(view, job, delay, &finished))
            return finished;
    }
    if (job->head.state != SCRIPT_JOB_RUN)
        return 1;
    if (!job->head.script_context) {
        job->head.state = SCRIPT_JOB_DONE;
        return 1;
    }
    EngineContext *ctx = context_of(view);
    bool nested = ctx && (ctx->flags & CONTEXT_SCRIPT_RUNNING);
    if (!run_slice(view, job, delay) || nested)
        return 0;
    complete(view, job_node, job, event, 0);
    return 1;
}

void ScriptJob_Release(PageView *view, void *job_node, ScriptJobRecord *job)
{
    complete(view, job_node, job, nullptr, -1);
    if (job->kind == SCRIPT_JOB_SOURCE && job->subject)
        Atom_AddRef((Atom)job->subject, -1);
    if (job->kind == SCRIPT_JOB_SOURCE)
        job->subject = 0;
    // A producer of kind 4 learns that its last holder went.
    void *holder = job->kind == SCRIPT_JOB_CALLBACK ? parent_of(view, job_node) : nullptr;
    if (holder && parent_of(view, holder) == view->page_events && !next_of(view, holder))
        view->script_flags |= VIEW_SCRIPT_START_HOOK_OK;
}

int ScriptJob_FindHolder(PageView *view, void *context, PageEvent **holder, ScriptJobRecord **job)
{
    *holder = nullptr;
    *job = nullptr;
    if (!context || !view->page_events)
        return 0;
    for (void *e = PageList_First(view, view->page_events); e; e = next_of(view, e))
        for (void *n = first_child(view, e); n; n = next_of(view, n)) {
            ScriptJobRecord *j = (ScriptJobRecord *)n;
            if (j->kind < SCRIPT_JOB_EVENT || j->kind >= SCRIPT_JOB_KINDS || j->head.script_context != context)
                continue;
            *holder = &((QueuedEvent *)e)->event;
            *job = j;
            return 1;
        }
    return 0;
}

int ScriptJob_FindByContext(PageView *view, void *context, int32_t *event_type, void **job_node)
{
    if (event_type)
        *event_type = -1;
    if (job_node)
        *job_node = nullptr;
    if (!context || !view->page_events)
        return 0;
    for (void *e = PageList_First(view, view->page_events); e; e = next_of(view, e))
        for (void *n = first_child(view, e); n; n = next_of(view, n)) {
            ScriptJobRecord *job = (ScriptJobRecord *)n;
            if (job->kind < SCRIPT_JOB_EVENT || job->kind >= SCRIPT_JOB_KINDS || job->head.script_context != context)
                continue;
            if (event_type)
                *event_type = (int32_t)((QueuedEvent *)e)->event.type->id;
            if (job_node)
                *job_node = n;
            return 1;
        }
    return 0;
}

// ---------------------------------------------------------------- permission

// Step 1 and 2 of the check: -8 barred, 0 allowed without asking, 1 ask.
static int32_t setting_answer(PageView *view)
{
    DocumentFrame *frame = view->frame;
    EngineContext *ctx = context_of(view);
    if (ctx && (ctx->settings[SET_SCRIPT_SWITCHES].number & SCRIPT_SWITCHES_OFF))
        return ST_INVALID;
    uint32_t options = frame ? (uint32_t)frame->settings[WS_OPTIONS_A] : 0;
    if (options & FRAME_OPT_NO_HTTP_EQUIV_SCRIPTS)
        return ST_INVALID;
    return (options & FRAME_OPT_ASK_SCRIPTS) ? 1 : 0;
}

int32_t ScriptJob_CheckAllowed(PageView *view)
{
    int32_t setting = setting_answer(view);
    if (setting != 1)
        return setting;
    if (view->script_flags & VIEW_SCRIPT_REFUSED)
        return ST_INVALID;
    if (view->script_flags & VIEW_SCRIPT_ALLOWED)
        return 0;
    if (view->script_flags & VIEW_SCRIPT_ASKED)
        return ST_NOT_YET;
    view->script_flags |= VIEW_SCRIPT_ASKED;
    EngineContext *ctx = context_of(view);
    EngineRequest request;
    Request_Clear(&request, 1);
    request.kind = REQUEST_SCRIPT_PERMISSION;
    Request_PermissionArgs(&request)->frame = view->frame;
    if (ctx && Request_Post(ctx, &request))
        return ST_NOT_YET;
    Request_Clear(&request, 0);
    view->script_flags |= VIEW_SCRIPT_REFUSED;
    return ST_NO_MEMORY;
}

int ScriptJob_ModuleRegistered(const PageView *view)
{
    const PageModuleRegistry *registry = view->registry;
    const PageModule *module = registry && registry->module_enabled ? registry->module : nullptr;
    return module && module->id == PAGE_MODULE_SCRIPT && module->script_adapter;
}

int32_t ScriptJob_IsAllowed(PageView *view)
{
    int32_t setting = setting_answer(view);
    if (setting != 1)
        return setting;
    uint32_t f = view->script_flags;
    return (f & VIEW_SCRIPT_ALLOWED) && !(f & VIEW_SCRIPT_REFUSED) ? 0 : ST_INVALID;
}

// ScriptJob_UrlScriptText with the text's length in *out_length (an
// escape may have made a NUL byte).
static HandleString url_script_text(PageView *view, const char *text, int32_t length, int32_t *out_length)
{
    *out_length = 0;
    if (length < 0)
        return nullptr;
    char *unescaped = (char *)Heap_Alloc((int64_t)length + 1);
    if (!unescaped)
        return nullptr;
    int32_t n = Str_PercentUnescape(unescaped, text, length);
    // The escapes stand for bytes of the document's own charset (the one in
    // use, not its family's internal one: the Japanese family's is UTF-8).
    int32_t charset = view->frame ? Frame_GetCharset(view->frame, 0) : CHARSET_NONE;
    HandleString script = HStr_Create("", 0);
    bool ok = script != nullptr;
    if (ok) {
        StrBuf buffer;
        StrBuf_Begin(script, &buffer);
        ok = charset >= 0 && charset != CHARSET_UTF8
                 ? StrBuf_AppendConverted(script, &buffer, unescaped, n, CHARSET_UTF8, (CharsetId)charset, nullptr)
                 : StrBuf_AppendBytes(script, &buffer, unescaped, n);
        *out_length = StrBuf_End(script, &buffer);
    }
    Heap_Free(unescaped);
    if (!ok && script) {
        Heap_FreeHandleAndBlock(script);
        script = nullptr;
    }
    return script;
}

HandleString ScriptJob_UrlScriptText(PageView *view, const char *text, int32_t length)
{
    int32_t made = 0;
    return url_script_text(view, text, length, &made);
}

// ---------------------------------------------------------------- the frame's queue

namespace {

ViewScriptQueue *queue_of(ScriptJobQueue *queue) { return (ViewScriptQueue *)queue; }
ViewScriptQueue *queue_of_modules(void *context) { return (ViewScriptQueue *)context; }

// First in its place: first of its holder, and no script holder before it.
int queue_is_first(ScriptJobQueue *queue, ScriptJob *job)
{
    PageView *view = queue_of(queue)->view;
    void *holder = parent_of(view, job);
    if (!holder || first_child(view, holder) != job)
        return 0;
    for (void *e = PageList_First(view, view->page_events); e && e != holder; e = next_of(view, e))
        if (is_holder(view, e))
            return 0;
    return 1;
}

void queue_step(ScriptJobQueue *queue, ScriptJob *job)
{
    int32_t delay = SCRIPT_JOB_NO_TIME;
    (void)ScriptJob_Step(queue_of(queue)->view, job, (ScriptJobRecord *)job, nullptr, &delay);
}

// The parse step is done with its job: released and freed, with its holder when empty.
void queue_release(ScriptJobQueue *queue, ScriptJob *job)
{
    PageView *view = queue_of(queue)->view;
    void *holder = parent_of(view, job);
    ScriptJob_Release(view, job, (ScriptJobRecord *)job);
    NodeHeap_FreeSubtree(heap_of(view), job);
    if (holder && is_holder(view, holder) && !first_child(view, holder)) {
        PageEvent_Release(view, holder);
        NodeHeap_FreeSubtree(heap_of(view), holder);
    }
}

// Without a script module scripts are not available: the page's noscript
// content is shown.
int32_t queue_check_allowed(ScriptJobQueue *queue)
{
    PageView *view = queue_of(queue)->view;
    return ScriptJob_ModuleRegistered(view) ? ScriptJob_CheckAllowed(view) : ST_INVALID;
}

// The builder's jobs are its writers: the parse steps them.
int32_t queue_element(ScriptJobQueue *queue, ScriptRecord *script, ScriptJob *before, ScriptJob **job)
{
    ScriptJobRecord *made = nullptr;
    int32_t answer = ScriptJob_QueueElement(queue_of(queue)->view, SCRIPT_JOB_BLOCKS_PARSER, script,
                                            (ScriptJobRecord *)before, &made);
    *job = made ? &made->head : nullptr;
    return answer;
}

// The builder's external scripts: resources of kind 22.
int32_t request_url(void *context, const char *url, int32_t length, int32_t kind, LoadHandle **load)
{
    *load = nullptr;
    Atom atom = Atom_Intern(url, length, 0);
    if (!atom)
        return ST_NO_MEMORY;
    ViewResource *resource = nullptr;
    int32_t answer = PageView_RequestUrl(queue_of_modules(context)->view, atom, kind, &resource);
    Atom_AddRef(atom, -1);
    if (answer == ST_NO_MEMORY)
        return answer;
    if (answer < 0 || !resource || !resource->load)
        return ST_INVALID;
    *load = resource->load;
    return 0;
}

// Without a script module that runs jobs nothing would run an external
// script: its source is not fetched.
int refuses_scripts(void *context) { return !ScriptJob_ModuleRegistered(queue_of_modules(context)->view); }

void *compile(void *context, const char *text, int32_t length, int32_t)
{
    PageModuleSlot *module = script_module(queue_of_modules(context)->view);
    const ScriptJobSlots *a = adapter_of(module);
    return a && a->compile ? a->compile(module, text, length, ScriptCompileOptions) : nullptr;
}

// The drain's calls.
int drain_step(PageView *view, void *job_node, PageEvent *event, int32_t *delay)
{
    ScriptJobRecord *job = (ScriptJobRecord *)job_node;
    if (job->flags & SCRIPT_JOB_BLOCKS_PARSER) {
        *delay = SCRIPT_JOB_NO_TIME;   // the parse step runs it
        return 0;
    }
    return ScriptJob_Step(view, job_node, job, event, delay);
}

// The layout frees the job node: with a kind 0 job its page event goes,
// and the event's DOM object with it.
void drain_release(PageView *view, void *job_node)
{
    ScriptJobRecord *job = (ScriptJobRecord *)job_node;
    ScriptJob_Release(view, job_node, job);
    const ScriptJobSlots *a = adapter_of(job->module);
    if (job->kind == SCRIPT_JOB_EVENT && job->event_object && a && a->release_event_object)
        a->release_event_object(job->module, job->event_object);
    job->event_object = nullptr;
}

}  // namespace

void ScriptJob_InitQueue(ViewScriptQueue *queue, PageView *view)
{
    std::memset(queue, 0, sizeof *queue);
    queue->queue = ScriptJobQueue{queue_is_first, queue_step, queue_release, queue_check_allowed, queue_element};
    queue->modules.context = queue;
    queue->modules.request_url = request_url;
    queue->modules.refuses_scripts = refuses_scripts;
    queue->modules.compile = compile;
    queue->view = view;
}

void ScriptJob_Install()
{
    InteractionLater.queue_event_handler = ScriptJob_QueueEventHandler;
    InteractionLater.script_job_step = drain_step;
    InteractionLater.script_job_release = drain_release;
}
