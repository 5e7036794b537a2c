// dom_timers.cpp: window timers, the host tasks of a view and the window
// script state.
//
// Timers: one list for the whole engine (DomBinding::timers), kept in
// ascending order of remaining time, ties in the order they were set.
// The run-timers operation counts the timers of frames that are not
// stopped down and starts at most one due timer per scheduler pass as a
// script job of its view; the tick counts down, finishes the timer whose
// job ended (a repeating one starts again, a once one goes) and deletes
// one timer cleared while it ran. Timer records are read and written by
// copy: the pool's pages move.
//
// Host tasks: nodes below the view's task node in the binding-record
// store, stepped in turn within one budget per stepping; each stepping
// resumes after the task where the last one stopped.
//
// The window script state is the engine core's record
// (window_script_state.h); the functions here find a view's window and
// free the record when the context it waits for, or its view, goes.
#include <cstring>

#include "engine/base/host_clock.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/window_script_state.h"
#include "engine/layout/page_view_ops.h"
#include "engine/viewer/script_jobs.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_code.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_strings.h"

PageView *DomBind_ScriptView(DocumentBinding *db)
{
    auto *in = db ? (ScriptAdapterInstance *)db->instance : nullptr;
    return in ? in->view : nullptr;
}

PageModuleSlot *DomBind_ScriptModuleSlot(DocumentBinding *db)
{
    PageView *view = DomBind_ScriptView(db);
    if (!view)
        return nullptr;
    for (PageModuleSlot &slot : view->module_slots)
        if (slot.instance == db->instance)
            return &slot;
    return nullptr;
}

namespace {

// Script_Prepare's first line and kind for a timer's code text.
enum : int32_t { TIMER_CODE_FIRST_LINE = 1 };

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }

// A native's arguments: the values of its frame's stack.
int32_t argument_count(const ScriptValueStack *stack) { return stack ? stack->top - stack->base : 0; }

WindowTimer read_timer(DomBinding *binding, int32_t id)
{
    WindowTimer t;
    ListPool_GetData(&binding->timers, id, &t);
    return t;
}
void write_timer(DomBinding *binding, int32_t id, const WindowTimer &t) { ListPool_SetData(&binding->timers, id, &t); }

// Keeps the binding's mirror words of the list.
void sync_list(DomBinding *binding)
{
    binding->first_timer = binding->timers.head;
    binding->timer_count = binding->timers.count;
}

uint32_t now() { return GetTickCount(); }

// Ms since the last count-down (signed across the wrap, never negative);
// the count-down tick becomes now.
int32_t take_elapsed(DomBinding *binding)
{
    uint32_t t = now();
    int32_t elapsed = (int32_t)(t - binding->last_count_down);
    binding->last_count_down = t;
    return elapsed > 0 ? elapsed : 0;
}

// Subtracts without passing below INT32_MIN.
int32_t count_down(int32_t remaining, int32_t elapsed)
{
    int64_t left = (int64_t)remaining - elapsed;
    return left < INT32_MIN ? INT32_MIN : (int32_t)left;
}


bool frame_stopped(const WindowTimer &t) { return t.db && t.db->frame && (t.db->frame->state_flags & FRAME_STOPPED); }

void free_callback(WindowTimer *t)
{
    if (t->flags & TIMER_FUNCTION)
        DomBind_FreeValueList(&t->callback.arguments);
    else if ((t->flags & TIMER_CODE) && t->callback.code)
        Script_ReleaseString(t->callback.code, -1);
    std::memset(&t->callback, 0, sizeof t->callback);
}

// The first timer of the id in list order, or 0.
int32_t find_timer(DomBinding *binding, int32_t id)
{
    for (int32_t e = binding->timers.head; e; e = ListPool_Next(&binding->timers, e))
        if (read_timer(binding, e).id == id)
            return e;
    return 0;
}

// A context that runs the timer's callback, or null.
ScriptContextHandle timer_context(const WindowTimer &t)
{
    if (!t.realm)
        return nullptr;
    if (t.flags & TIMER_FUNCTION) {
        ScriptValueList list = t.callback.arguments;
        if (!list.block || list.count < 1)
            return nullptr;
        const ScriptValue *values = (const ScriptValue *)Heap_Lock(list.block);
        ScriptValue function = values[0];
        Heap_Unlock(list.block);
        if (function.type != SCRIPT_OBJECT || !function.index)
            return nullptr;
        return DomBind_PrepareCallback(t.realm, function.index, &list);
    }
    if (!(t.flags & TIMER_CODE) || !t.callback.code)
        return nullptr;
    int32_t global = ((ScriptRealm *)t.realm->block)->global;
    HeapHandle link = Script_NewScopeLink(global, nullptr);
    if (!link)
        return nullptr;
    ScriptString code = t.callback.code;
    Heap_Lock(code);
    ScriptContextHandle ctx = Script_Prepare(t.realm, Script_StringBytes(code), Script_StringLength(code),
                                             TIMER_CODE_FIRST_LINE, CODE_KIND_FUNCTION, 0, link);
    Heap_Unlock(code);
    Script_ReleaseScopeLink(link);
    return ctx;
}

// A timer without a job after its turn: a repeating one starts again, a
// once one goes.
void restart_or_delete(DomBinding *binding, int32_t e, WindowTimer *t)
{
    if (t->flags & TIMER_REPEATING) {
        t->running = 0;
        t->job = nullptr;
        t->flags &= (uint16_t)~TIMER_JOB_FINISHED;
        write_timer(binding, e, *t);
        DomBind_SortTimer(binding, e, t->period);
    } else {
        DomBind_DeleteTimer(binding, e);
    }
}

}  // namespace

// ---------------------------------------------------------------- timers

// The method's answer: the timer's id, or undefined.
static int answer_timer(ScriptContextHandle ctx, int32_t id)
{
    ScriptValue v = id ? Script_Int(id) : Script_Undefined();
    Script_SetResult(ctx, &v);
    return 1;
}

int DomWindow_AddTimer(ScriptContextHandle ctx, int32_t window, ScriptValueStack *arguments, int repeating)
{
    if (argument_count(arguments) < 2)
        return answer_timer(ctx, 0);
    ScriptContext *c = context_of(ctx);
    ScriptValue delay_value;
    if (!Script_ArgNumber(ctx, arguments, 1, &delay_value))
        return 0;
    int32_t delay = Script_ToInt32(&delay_value, c->realm);
    ScriptEngine *engine = c->engine;
    HostWords words = DomBind_HostWords(engine, window);
    DocumentBinding *db = words.db;
    if (!db || words.iface != IFACE_WINDOW || !db->realm || !DomBind_IsLiveNodeObject(engine, window))
        return answer_timer(ctx, 0);
    DomBinding *binding = db->binding;
    if (binding->timers.count >= WINDOW_TIMERS_MAX)
        return answer_timer(ctx, 0);
    WindowTimer t;
    std::memset(&t, 0, sizeof t);
    ScriptValue first;
    Script_ArgCopy(arguments, 0, &first);
    if (Script_IsCallable(&first)) {
        t.flags = (uint16_t)(TIMER_FUNCTION | (repeating ? TIMER_REPEATING : TIMER_ONCE));
        if (!DomBind_SaveArguments(ctx, &t.callback.arguments, arguments)) {
            DomBind_FreeValueList(&t.callback.arguments);
            return 0;
        }
    } else {
        t.flags = (uint16_t)(TIMER_CODE | (repeating ? TIMER_REPEATING : TIMER_ONCE));
        // The text stays in the argument's slot: the timer takes its own reference.
        ScriptString code = Script_ArgString(ctx, arguments, 0);
        if (!code)
            return 0;
        if (Script_StringLength(code) > TIMER_CODE_BYTES_MAX)
            return answer_timer(ctx, 0);
        Script_ReleaseString(code, 1);
        t.callback.code = code;
    }
    t.db = db;
    t.realm = db->realm;
    t.remaining = t.period = delay;
    t.id = binding->last_timer_id + 1;
    if (binding->timers.count == 0)
        binding->last_count_down = now();
    int32_t e = ListPool_AddBefore(&binding->timers, 0, &t);
    if (!e) {
        free_callback(&t);
        return answer_timer(ctx, 0);
    }
    binding->last_timer_id = t.id;
    sync_list(binding);
    DomBind_SortTimer(binding, e, delay);
    return answer_timer(ctx, t.id);
}

int DomWindow_RemoveTimer(ScriptContextHandle ctx, int32_t window, ScriptValueStack *arguments)
{
    ScriptValue undefined = Script_Undefined();
    if (argument_count(arguments) < 1) {
        Script_SetResult(ctx, &undefined);
        return 1;
    }
    ScriptContext *c = context_of(ctx);
    ScriptValue id_value;
    if (!Script_ArgNumber(ctx, arguments, 0, &id_value))
        return 0;
    int32_t id = Script_ToInt32(&id_value, c->realm);
    HostWords words = DomBind_HostWords(c->engine, window);
    DomBinding *binding = words.db ? words.db->binding : DomBind_Of(c->engine);
    int32_t e = binding ? find_timer(binding, id) : 0;
    if (e) {
        WindowTimer t = read_timer(binding, e);
        if (t.running) {
            t.flags |= TIMER_CLEARED;
            write_timer(binding, e, t);
        } else {
            DomBind_DeleteTimer(binding, e);
        }
    }
    Script_SetResult(ctx, &undefined);
    return 1;
}

void DomBind_SortTimer(DomBinding *binding, int32_t timer, int32_t remaining)
{
    ListPool *pool = &binding->timers;
    WindowTimer t = read_timer(binding, timer);
    t.remaining = remaining;
    write_timer(binding, timer, t);
    if (pool->count < 2)
        return;
    ListPool_Unlink(pool, timer);
    int32_t after = 0;
    for (int32_t e = ListPool_Last(pool); e; e = ListPool_Prev(pool, e))
        if (read_timer(binding, e).remaining <= remaining) {
            after = e;
            break;
        }
    ListPool_InsertAfter(pool, after, timer, nullptr);
    sync_list(binding);
}

void DomBind_RunDueTimer(DomBinding *binding)
{
    ListPool *pool = &binding->timers;
    if (!pool->count)
        return;
    int32_t elapsed = take_elapsed(binding);
    int32_t due = 0;
    for (int32_t e = ListPool_Last(pool); e; e = ListPool_Prev(pool, e)) {
        WindowTimer t = read_timer(binding, e);
        if (frame_stopped(t) || t.running || (t.flags & TIMER_CLEARED))
            continue;
        t.remaining = count_down(t.remaining, elapsed);
        write_timer(binding, e, t);
        if (t.remaining < 0)
            due = e;   // the walk runs backwards: the last found is nearest the start
    }
    if (!due)
        return;
    WindowTimer t = read_timer(binding, due);
    t.job = nullptr;
    write_timer(binding, due, t);
    ScriptContextHandle ctx = timer_context(t);
    if (ctx) {
        PageView *view = DomBind_ScriptView(t.db);
        PageModuleSlot *slot = DomBind_ScriptModuleSlot(t.db);
        ScriptJobRecord *job = nullptr;
        int32_t queued = view && slot ? ScriptJob_QueueContext(view, slot, ctx, t.id, DomBind_TimerJobDone, &job)
                                      : ST_FAIL;
        if (queued != 0 || !job) {
            Script_FreeStack(ctx);
            Script_FreeContext(ctx);
            if (t.db && t.db->engine)
                t.db->engine->flags |= SCRIPT_ENGINE_WANT_YOUNG;
        } else {
            t = read_timer(binding, due);
            t.job = job;
        }
    }
    if (t.job) {
        t.running = 1;
        write_timer(binding, due, t);
        return;
    }
    restart_or_delete(binding, due, &t);
}

int32_t DomBind_TimerTick(DomBinding *binding)
{
    ListPool *pool = &binding->timers;
    if (pool->count) {
        int32_t elapsed = take_elapsed(binding);
        int32_t to_delete = 0, finished = 0;
        for (int32_t e = ListPool_Last(pool); e; e = ListPool_Prev(pool, e)) {
            WindowTimer t = read_timer(binding, e);
            if (frame_stopped(t))
                continue;
            if (!t.running && (t.flags & TIMER_CLEARED)) {
                to_delete = e;
                break;
            }
            if (!t.running) {
                t.remaining = count_down(t.remaining, elapsed);
                write_timer(binding, e, t);
            } else if (t.flags & TIMER_JOB_FINISHED) {
                finished = e;
            }
        }
        // A timer cleared while it ran goes as soon as its job has ended:
        // it may not start again.
        if (finished && (read_timer(binding, finished).flags & TIMER_CLEARED)) {
            DomBind_DeleteTimer(binding, finished);
            finished = 0;
        }
        if (to_delete)
            DomBind_DeleteTimer(binding, to_delete);
        if (finished) {
            WindowTimer t = read_timer(binding, finished);
            t.job = nullptr;
            t.flags &= (uint16_t)~TIMER_JOB_FINISHED;
            write_timer(binding, finished, t);
            restart_or_delete(binding, finished, &t);
        }
    }
    // The first timer that counts down gives the answer: one of a stopped
    // frame, or one whose job runs, would wake the engine for nothing (at
    // once and for ever, once it is due).
    for (int32_t e = pool->head; e; e = ListPool_Next(pool, e)) {
        WindowTimer t = read_timer(binding, e);
        if (!t.running && !frame_stopped(t))
            return t.remaining > 0 ? t.remaining : 0;
    }
    return SCRIPT_NO_DELAY;
}

void DomBind_TimerJobDone(PageModuleSlot *module, void *, intptr_t timer_id, void *, int32_t)
{
    ScriptAdapterInstance *in = module ? (ScriptAdapterInstance *)module->instance : nullptr;
    if (!in || !in->adapter)
        return;
    DomBinding *binding = &in->adapter->binding;
    int32_t e = find_timer(binding, (int32_t)timer_id);
    if (!e)
        return;
    WindowTimer t = read_timer(binding, e);
    t.job = nullptr;
    t.flags |= TIMER_JOB_FINISHED;
    write_timer(binding, e, t);
}

void DomBind_DeleteTimer(DomBinding *binding, int32_t timer)
{
    if (!timer)
        return;
    WindowTimer t = read_timer(binding, timer);
    // Out of the list first: the job's release calls the completion, which
    // then finds no timer.
    ListPool_Delete(&binding->timers, timer);
    sync_list(binding);
    if (t.job) {
        PageView *view = DomBind_ScriptView(t.db);
        if (view)
            ScriptJob_Release(view, t.job, (ScriptJobRecord *)t.job);
    }
    free_callback(&t);
}

void DomBind_DeleteViewTimers(DomBinding *binding, DocumentBinding *db)
{
    int32_t e = binding->timers.head;
    while (e) {
        int32_t next = ListPool_Next(&binding->timers, e);
        if (read_timer(binding, e).db == db)
            DomBind_DeleteTimer(binding, e);
        e = next;
    }
}

int DomBind_FindTimer(DomBinding *binding, int32_t id, WindowTimer *out)
{
    int32_t e = find_timer(binding, id);
    if (!e)
        return 0;
    *out = read_timer(binding, e);
    return 1;
}

int DomBind_CheckTimers(DomBinding *binding)
{
    ListPool *pool = &binding->timers;
    if (binding->first_timer != pool->head || binding->timer_count != pool->count)
        return 0;
    if (pool->count && pool->data_size < (int32_t)sizeof(WindowTimer))
        return 0;
    int32_t n = 0, previous_remaining = INT32_MIN;
    for (int32_t e = pool->head; e; e = ListPool_Next(pool, e)) {
        if (++n > pool->count)
            return 0;
        WindowTimer t = read_timer(binding, e);
        uint16_t kind = t.flags & (TIMER_ONCE | TIMER_REPEATING);
        uint16_t form = t.flags & (TIMER_FUNCTION | TIMER_CODE);
        if ((kind != TIMER_ONCE && kind != TIMER_REPEATING) || (form != TIMER_FUNCTION && form != TIMER_CODE))
            return 0;
        if (!t.db || !t.realm || t.id < 1 || t.id > binding->last_timer_id || t.running > 1)
            return 0;
        if (t.job && !t.running)
            return 0;
        if (form == TIMER_FUNCTION && (!DomBind_CheckValueList(&t.callback.arguments) ||
                                       t.callback.arguments.count < 2))
            return 0;
        if (form == TIMER_CODE && !t.callback.code)
            return 0;
        // Waiting timers are in order (running ones keep their place).
        if (!t.running) {
            if (t.remaining < previous_remaining && !frame_stopped(t))
                return 0;
            previous_remaining = t.remaining;
        }
    }
    return n == pool->count;
}

// ---------------------------------------------------------------- host tasks

namespace {

IdTree *task_tree(DocumentBinding *db) { return db && db->binding && db->task_node ? &db->binding->records : nullptr; }

HostTask task_head(IdTree *tree, int32_t id)
{
    HostTask head;
    IdTree_GetData(tree, id, (int32_t)sizeof head, &head);
    return head;
}

// Runs the task's step with its body locked in place; the result.
int32_t step_task(DocumentBinding *db, IdTree *tree, int32_t id, HostTaskStep step, uint32_t deadline,
                  int32_t *delay)
{
    IdTreeCursor cursor;
    if (!IdTree_CursorBegin(tree, id, &cursor))
        return HOST_TASK_CANCELLED;
    HostTask *task = (HostTask *)IdTree_CursorMove(tree, id, &cursor);
    int32_t result = step(db, id, task, deadline, delay);
    if (cursor.page)
        Heap_Unlock(cursor.page);
    return result;
}

// Ends the task: its done function hears the result, then it is flagged done.
void end_task(DocumentBinding *db, IdTree *tree, int32_t id, int32_t result)
{
    HostTask head = task_head(tree, id);
    if (head.flags & HOST_TASK_DONE)
        return;
    head.flags |= HOST_TASK_DONE;
    IdTree_SetData(tree, id, (int32_t)sizeof head, &head);
    if (!head.done)
        return;
    IdTreeCursor cursor;
    if (!IdTree_CursorBegin(tree, id, &cursor))
        return;
    HostTask *task = (HostTask *)IdTree_CursorMove(tree, id, &cursor);
    head.done(db, id, task, result);
    if (cursor.page)
        Heap_Unlock(cursor.page);
}

int32_t first_task(IdTree *tree, int32_t node)
{
    IdTreeCursor cursor;
    if (!IdTree_CursorBegin(tree, node, &cursor))
        return 0;
    int32_t first = ((IdTreeLinks *)cursor.address)->first_child;
    if (cursor.page)
        Heap_Unlock(cursor.page);
    return first;
}

int32_t next_task(IdTree *tree, int32_t id)
{
    IdTreeCursor cursor;
    if (!IdTree_CursorBegin(tree, id, &cursor))
        return 0;
    int32_t next = ((IdTreeLinks *)cursor.address)->next;
    if (cursor.page)
        Heap_Unlock(cursor.page);
    return next;
}

// A task of the view (a child of its task node).
bool is_task(DocumentBinding *db, IdTree *tree, int32_t id)
{
    if (!id)
        return false;
    for (int32_t t = first_task(tree, db->task_node); t; t = next_task(tree, t))
        if (t == id)
            return true;
    return false;
}

}  // namespace

int32_t DomBind_AddTask(DocumentBinding *db, HostTaskStep step, HostTaskDone done, int32_t data_bytes)
{
    IdTree *tree = task_tree(db);
    if (!tree || !step || data_bytes < 0 || data_bytes > NODE_PAGE_ROOM ||
        DomBind_TaskCount(db) >= HOST_TASKS_MAX)
        return 0;
    int32_t id = IdTree_NewNode(tree, (int32_t)sizeof(HostTask) + data_bytes);
    if (!id)
        return 0;
    HostTask head = {0, step, done};
    IdTree_SetData(tree, id, (int32_t)sizeof head, &head);
    IdTree_InsertBefore(tree, db->task_node, 0, id);
    if (db->binding->context)
        db->binding->context->flags |= CONTEXT_RUN_AGAIN;
    return id;
}

void DomBind_TaskData(DocumentBinding *db, int32_t task_id, void *out, int32_t bytes)
{
    IdTree_GetData(&db->binding->records, task_id, bytes, out);
}

void DomBind_SetTaskData(DocumentBinding *db, int32_t task_id, const void *data, int32_t bytes)
{
    IdTree_SetData(&db->binding->records, task_id, bytes, data);
}

int32_t DomBind_TaskCount(DocumentBinding *db)
{
    IdTree *tree = task_tree(db);
    int32_t n = 0;
    for (int32_t id = tree ? first_task(tree, db->task_node) : 0; id; id = next_task(tree, id))
        n++;
    return n;
}

int32_t DomBind_StepTasks(DocumentBinding *db, uint32_t budget)
{
    IdTree *tree = task_tree(db);
    if (!tree)
        return SCRIPT_NO_DELAY;
    uint32_t deadline = now() + budget;
    int32_t first = first_task(tree, db->task_node);
    int32_t last = is_task(db, tree, db->last_task) ? db->last_task : 0;
    // After the last stepped to the final task, then from the first task
    // up to the last stepped: every task once. With none remembered (or
    // the final one), one pass from the first task.
    int32_t start = last ? next_task(tree, last) : 0;
    bool wrapped = start == 0;
    if (!start)
        start = first;
    int32_t smallest = SCRIPT_NO_DELAY;
    int32_t stopped_at = 0;
    for (int32_t id = start; id;) {
        HostTask head = task_head(tree, id);
        if (!(head.flags & HOST_TASK_DONE) && head.step) {
            int32_t delay = SCRIPT_NO_DELAY;
            int32_t result = step_task(db, tree, id, head.step, deadline, &delay);
            if (delay >= 0 && delay < smallest)
                smallest = delay;
            if (result != BIND_PENDING && result != HOST_TASK_WAITING)
                end_task(db, tree, id, result);
        }
        if ((int32_t)(now() - deadline) > 0) {
            stopped_at = id;
            break;
        }
        if (wrapped && id == last)
            break;
        int32_t next = next_task(tree, id);
        if (!next && !wrapped) {
            next = first;
            wrapped = true;
        }
        id = next;
    }
    db->last_task = stopped_at;
    // Free the done tasks; a remembered one freed leaves its predecessor remembered.
    int32_t id = first_task(tree, db->task_node);
    while (id) {
        int32_t next = next_task(tree, id);
        if (task_head(tree, id).flags & HOST_TASK_DONE) {
            if (db->last_task == id)
                db->last_task = IdTree_PrevSibling(tree, id);
            IdTree_FreeSubtree(tree, id);
        }
        id = next;
    }
    return smallest;
}

int DomBind_CheckTasks(DocumentBinding *db)
{
    IdTree *tree = task_tree(db);
    if (!tree)
        return db && !db->last_task;
    bool last_found = db->last_task == 0;
    int32_t n = 0;
    for (int32_t id = first_task(tree, db->task_node); id; id = next_task(tree, id)) {
        if (++n > HOST_TASKS_MAX)
            return 0;
        HostTask head = task_head(tree, id);
        if (!head.step || (head.flags & ~HOST_TASK_DONE))
            return 0;
        last_found = last_found || id == db->last_task;
    }
    return last_found;
}

void DomBind_CancelTasks(DocumentBinding *db)
{
    IdTree *tree = task_tree(db);
    if (!tree)
        return;
    for (int32_t id = first_task(tree, db->task_node); id; id = next_task(tree, id))
        end_task(db, tree, id, HOST_TASK_CANCELLED);
    int32_t id = first_task(tree, db->task_node);
    while (id) {
        int32_t next = next_task(tree, id);
        IdTree_FreeSubtree(tree, id);
        id = next;
    }
    db->last_task = 0;
}

// ---------------------------------------------------------------- window script state

BrowserWindow *DomBind_ViewWindow(DocumentBinding *db) { return db && db->frame ? db->frame->window : nullptr; }

int DomBind_SetWindowState(BrowserWindow *window, ScriptContextHandle ctx, int32_t dialog, int text)
{
    void *owner = nullptr;
    if (ctx) {
        ScriptRealmHandle realm = context_of(ctx)->realm;
        owner = realm ? ((ScriptRealm *)realm->block)->host_data : nullptr;
    }
    return WindowState_Set(window, ctx, owner, dialog, text);
}

void DomBind_SetWindowFlags(BrowserWindow *window, uint32_t bits, int set) { WindowState_SetFlags(window, bits, set); }

int32_t DomBind_WindowStateKind(BrowserWindow *window, uint32_t mask) { return WindowState_Kind(window, mask); }

intptr_t DomBind_ExchangeWindowValue(BrowserWindow *window, intptr_t value)
{
    return WindowState_Exchange(window, value);
}

ScriptContextHandle DomBind_WindowStateContext(BrowserWindow *window)
{
    WindowScriptState state;
    return WindowState_Get(window, &state) ? (ScriptContextHandle)state.context : nullptr;
}

void DomBind_DialogAnswered(EngineRequest *request)
{
    void *context = nullptr;
    if (BrowserWindow *window = WindowState_RequestWindow(request, &context))
        WindowState_Answered(window, context);
}

void DomBind_OpenAnswered(EngineRequest *request) { DomBind_DialogAnswered(request); }

void DomBind_ContextFreed(DocumentBinding *db, ScriptContextHandle ctx)
{
    if (BrowserWindow *window = DomBind_ViewWindow(db))
        WindowState_ContextGone(window, ctx);
}

void DomBind_ViewStateGone(DocumentBinding *db)
{
    if (BrowserWindow *window = DomBind_ViewWindow(db))
        WindowState_OwnerGone(window, db);
}
