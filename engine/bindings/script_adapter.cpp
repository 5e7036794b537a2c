// script_adapter.cpp: the script page module's operations.
//
// The module owns one fixed block holding the ScriptAdapter and, beside
// it, the engine context's ScriptEngine. The adapter makes the engine and
// the DomBinding, gives each page view a realm whose global object is the
// view's window, compiles and runs script text in slices, and runs the
// collector from the engine's tick, never inside a run.
#include <cstring>
#include <initializer_list>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/request_queue.h"
#include "engine/markup/page_document.h"

#include "engine/base/handle_heap.h"
#include "engine/bindings/bindings.h"
#include "engine/bindings/bindings_install.h"
#include "engine/script/script_code.h"
#include "engine/script/script_globals.h"
#include "engine/script/script_interpreter.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_registry.h"

namespace {

// What the module's block has made, so that freeing undoes exactly that.
enum : uint32_t { BLOCK_ENGINE = 1, BLOCK_ENVIRONMENT = 2 };

// Script_Prepare flags: top-level code (a return is refused); typed text
// adds 0x20; a precompiled image is CODE_FROM_IMAGE.
enum : uint32_t { COMPILE_FLAGS = CODE_TOP_LEVEL, COMPILE_TYPED_FLAGS = CODE_TOP_LEVEL | 0x20 };
// The media type "application/x-binary-javascript": a precompiled image.
enum : int32_t { CONTENT_TYPE_SCRIPT_IMAGE = 89, COMPILE_FAILED = -8, COMPILE_DONE = 0 };
enum : int32_t { FIRST_LINE_DEFAULT = 1 };

const char kEventName[] = "event";
const int32_t kEventNameLength = (int32_t)sizeof kEventName - 1;

}  // namespace

// Adapter and engine share one allocation, so the pointers ScriptAdapter_CreateEngine stores
// between them stay good until the block is freed. The made word decides what teardown may touch.
struct ScriptModuleBlock {
    ScriptAdapter adapter;     // first: the block's address is the adapter's
    ScriptEngine engine;
    uint32_t made;             // BLOCK_*
};

static ScriptModuleBlock *block_of(ScriptAdapter *a) { return (ScriptModuleBlock *)a; }

ScriptEngine *ScriptAdapter_Engine(ScriptAdapter *adapter) { return &block_of(adapter)->engine; }

ScriptAdapter *ScriptAdapter_NewBlock(EngineContext *context)
{
    ScriptModuleBlock *block = (ScriptModuleBlock *)Heap_Alloc((int64_t)sizeof(ScriptModuleBlock));
    if (!block)
        return nullptr;
    std::memset((void *)block, 0, sizeof *block);
    ScriptAdapter_Install(&block->adapter, context);
    return &block->adapter;
}

void ScriptAdapter_FreeBlock(ScriptAdapter *adapter)
{
    if (!adapter)
        return;
    ScriptAdapter_FreeEngine(adapter);
    Heap_Free(block_of(adapter));
}

void ScriptAdapter_Install(ScriptAdapter *adapter, EngineContext *context)
{
    adapter->context = context;
    adapter->budget_ms = SCRIPT_RUN_BUDGET_MS;
    // The list is positional and must follow the member order of ScriptAdapterOps. Two entries of
    // the same signature, such as Shutdown and FreeEngine, could be swapped without a compile
    // error.
    adapter->ops = ScriptAdapterOps{
        ScriptAdapter_CreateEngine,  ScriptAdapter_SetValue,      ScriptAdapter_Shutdown,
        ScriptAdapter_FreeEngine,    ScriptAdapter_FrameReleased, ScriptAdapter_NodeIsUnwrapped,
        ScriptAdapter_NodesChanged,  ScriptAdapter_RunTimers,     ScriptAdapter_Tick,
        ScriptAdapter_StartView,     ScriptAdapter_Compile,       ScriptAdapter_CompileTyped,
        ScriptAdapter_NextRun,       ScriptAdapter_RunSlice,      ScriptAdapter_FreeContext,
        ScriptAdapter_StopView,      ScriptAdapter_MakeEvent,     ScriptAdapter_ReleaseEvent,
        ScriptAdapter_PrepareHandlerCall, ScriptAdapter_HandlerDone, ScriptAdapter_IsRunning,
        ScriptAdapter_UnpinObject,   ScriptAdapter_CancelView,
    };
}

// ---------------------------------------------------------------- the engine

int ScriptAdapter_CreateEngine(ScriptAdapter *a, PluginRegistry *plugins)
{
    ScriptModuleBlock *block = block_of(a);
    a->module_id = SCRIPT_MODULE_ID;
    // The keyed store and the registry live in the engine context; without
    // them no view could be started.
    EngineContext *context = a->context;
    if (!context || !context->tree.header_size || block->made)
        return 0;
    ScriptEngine *engine = &block->engine;
    *engine = ScriptEngine{};   // flags, binding words and the realm list all clear
    InterfaceGroupSet groups;
    DomBind_DescribeGroups(&groups);
    Script_RegisterClasses(engine);
    // made is still 0 here, so ScriptAdapter_FreeEngine would do nothing; the atoms are therefore
    // released by hand, on this failure and on the next.
    if (!Script_InternAtoms(engine)) {
        Script_ReleaseAtoms(engine);
        return 0;
    }
    if (!Script_InitEngine(engine)) {
        Script_ReleaseAtoms(engine);
        return 0;
    }
    // From here on ScriptAdapter_FreeEngine can undo the work. The bit is set before the
    // environment is made so that a failure there still frees the engine and its atoms.
    block->made = BLOCK_ENGINE;
    engine->binding = &a->binding;
    engine->slice_budget_ms = (int32_t)a->budget_ms;
    if (!DomBind_CreateEnvironment(&a->binding, context, &groups, plugins, engine)) {
        ScriptAdapter_FreeEngine(a);
        return 0;
    }
    block->made |= BLOCK_ENVIRONMENT;
    return 1;
}

// The user agent is shared by reference count, while the other navigator texts are copied, so
// their caller keeps its own handle. A null value is refused for the user agent but empties the
// slot for the others.
int ScriptAdapter_SetValue(ScriptAdapter *a, int32_t id, HeapHandle value)
{
    DomBinding *binding = &a->binding;
    if (id == NAV_USER_AGENT) {
        if (!value)
            return 0;
        // The new atom is referenced before the old one is released; if both are the same atom,
        // its count cannot touch zero in between.
        Atom_AddRef(value, 1);
        if (binding->user_agent)
            Atom_AddRef(binding->user_agent, -1);
        binding->user_agent = value;
        return 1;
    }
    if (id < NAV_APP_CODE_NAME || id >= NAV_SLOTS)
        return 1;
    HeapHandle copy = nullptr;
    // The copy is made before the old text is freed, so a failed duplication leaves the slot as it
    // was.
    if (value && !(copy = HStr_Duplicate(value)))
        return 0;
    if (binding->navigator[id])
        Heap_FreeHandleAndBlock(binding->navigator[id]);
    binding->navigator[id] = copy;
    return 1;
}

// Destroys the script objects only. made keeps its bits, so the engine, atoms and environment
// remain for ScriptAdapter_FreeEngine, which later runs its full teardown.
void ScriptAdapter_Shutdown(ScriptAdapter *a)
{
    ScriptModuleBlock *block = block_of(a);
    if (block->made & BLOCK_ENGINE)
        Script_DestroyAllObjects(&block->engine);
}

void ScriptAdapter_FreeEngine(ScriptAdapter *a)
{
    ScriptModuleBlock *block = block_of(a);
    if (!(block->made & BLOCK_ENGINE))
        return;
    ScriptEngine *engine = &block->engine;
    Script_DestroyAllObjects(engine);
    Script_FreeEngine(engine);
    Script_ReleaseAtoms(engine);
    if (block->made & BLOCK_ENVIRONMENT)
        DomBind_FreeEnvironment(&a->binding);
    // With made back at 0 a repeated call returns at once, and ScriptAdapter_CreateEngine may
    // build a new engine in the same block.
    block->made = 0;
}

// ---------------------------------------------------------------- records of frames and documents

// Calls visit(record id, record) for each binding record (the children of
// the binding's record root) until it answers false.
template <typename Visit>
static void for_each_record(DomBinding *binding, Visit visit)
{
    if (!binding->root_record)
        return;
    IdTreeCursor cursor;
    if (!IdTree_CursorBegin(&binding->records, binding->root_record, &cursor))
        return;
    int32_t id = ((IdTreeLinks *)cursor.address)->first_child;
    if (cursor.page)
        Heap_Unlock(cursor.page);
    while (id) {
        if (!IdTree_CursorBegin(&binding->records, id, &cursor))
            return;
        // The next id is read before visit is called; the page lock taken here is dropped before
        // the visit, and the walk goes on from this saved id.
        int32_t next = ((IdTreeLinks *)cursor.address)->next;
        if (cursor.page)
            Heap_Unlock(cursor.page);
        BindingRecord *record = DomBind_Record(binding, id);
        if (record && !visit(id, record))
            return;
        id = next;
    }
}

void ScriptAdapter_FrameReleased(ScriptAdapter *a, DocumentFrame *frame, int window_gone)
{
    uint32_t flags = RECORD_DOCUMENT_GONE | (window_gone ? RECORD_WINDOW_GONE : 0);
    for_each_record(&a->binding, [&](int32_t, BindingRecord *record) {
        if (record->frame == frame)
            record->flags |= flags;
        return true;
    });
}

void ScriptAdapter_NodeIsUnwrapped(ScriptAdapter *a, PageDocument *document, void *node, int *unwrapped)
{
    int found = 0;
    DomBinding *binding = &a->binding;
    for_each_record(binding, [&](int32_t id, BindingRecord *record) {
        // Records whose document or window is gone are passed over, so a wrapper left under one
        // does not make the node count as wrapped.
        if (record->document != document || (record->flags & (RECORD_DOCUMENT_GONE | RECORD_WINDOW_GONE)))
            return true;
        // Node wrappers are keyed by node and the record they were made
        // under, in the view that record names.
        DocumentBinding *db = DomBind_RecordBinding(binding, id);
        if (!db)
            return true;
        // A node wrapper: the node taken as a node, or as the document object.
        for (int16_t key_flag : {(int16_t)0, (int16_t)WRAP_KEY_DOCUMENT}) {
            WrapperEntry key{};
            key.kind = WRAP_NODE;
            key.key_flag = key_flag;
            key.key[0] = (intptr_t)node;
            key.key[1] = id;
            WrapperEntry *entry = DomBind_FindEntry(db, &key);
            if (entry && entry->object) {
                found = 1;
                return false;
            }
        }
        return true;
    });
    // The answer is the opposite of found: with one live wrapper *unwrapped becomes 0, which the
    // module's node_referenced turns into *referenced = 1.
    if (unwrapped)
        *unwrapped = !found;
}

void ScriptAdapter_NodesChanged(ScriptAdapter *a, PageDocument *document, void *first, void *second)
{
    // When both pointers name the same node the second is passed as null, so that the node is not
    // handed over twice.
    DomBind_InvalidateCollection(&a->binding, document, first, second != first ? second : nullptr);
}

// ---------------------------------------------------------------- timers and the collector

// Starts the one due window timer; the tick answers the next deadline.
int32_t ScriptAdapter_RunTimers(ScriptAdapter *a)
{
    if (block_of(a)->made & BLOCK_ENVIRONMENT)
        DomBind_RunDueTimer(&a->binding);
    return SCRIPT_NO_DELAY;
}

int32_t ScriptAdapter_Tick(ScriptAdapter *a)
{
    ScriptModuleBlock *block = block_of(a);
    if (!(block->made & BLOCK_ENGINE))
        return SCRIPT_NO_DELAY;
    int32_t answer = (block->made & BLOCK_ENVIRONMENT) ? DomBind_TimerTick(&a->binding) : SCRIPT_NO_DELAY;
    ScriptEngine *engine = &block->engine;
    if (engine->flags & SCRIPT_ENGINE_WANT_FULL) {
        // A full request covers a young one, so both bits are cleared together and one pass
        // answers both.
        engine->flags &= ~(SCRIPT_ENGINE_WANT_FULL | SCRIPT_ENGINE_WANT_YOUNG);
        if (engine->realm_count == 0)
            Script_DestroyAllObjects(engine);   // clears SCRIPT_ENGINE_STRING_METHODS
        else
            Script_Collect(engine, SCRIPT_COLLECT_FULL);
    } else if (engine->flags & SCRIPT_ENGINE_WANT_YOUNG) {
        Script_Collect(engine, SCRIPT_COLLECT_YOUNG);
    }
    return answer;
}

// ---------------------------------------------------------------- views

// The realm options of the engine's script option flags.
static uint32_t realm_options(uint32_t engine_flags)
{
    // The numbers in the names do not match across the columns: engine flags OPTION_1 and OPTION_8
    // together give SCRIPT_REALM_COMPAT | SCRIPT_REALM_OPTION_16. ScriptAdapter_StartView applies
    // the map when it makes a realm, so flags changed later do not reach a started view by this
    // path.
    static const struct {
        uint32_t engine_flag, realm_option;
    } kMap[] = {
        {SCRIPT_ENGINE_OPTION_1, SCRIPT_REALM_COMPAT},
        {SCRIPT_ENGINE_OPTION_2, SCRIPT_REALM_NO_ASI},
        {SCRIPT_ENGINE_OPTION_8, SCRIPT_REALM_OPTION_16},
        {SCRIPT_ENGINE_OPTION_16, SCRIPT_REALM_OPTION_32},
    };
    uint32_t options = 0;
    for (const auto &m : kMap)
        if (engine_flags & m.engine_flag)
            options |= m.realm_option;
    return options;
}

static ScriptEngine *instance_engine(ScriptAdapterInstance *in) { return ScriptAdapter_Engine(in->adapter); }

// The view's document (through its window record), or null.
static PageDocument *view_document(ScriptAdapterInstance *in)
{
    if (!in->db.window_record)
        return nullptr;
    return DomBind_RecordDocument(&in->adapter->binding, in->db.window_record);
}

// Fills the realm's charset from the document while it is unknown.
static void fill_charset(ScriptAdapterInstance *in)
{
    if (!in->realm)
        return;
    ScriptRealm *realm = (ScriptRealm *)in->realm->block;
    // ScriptAdapter_StartView passes -1 when it has neither a tree nor a document. A charset
    // already known is left alone, even if the document's differs by now.
    if (realm->charset != -1)
        return;
    PageDocument *document = view_document(in);
    if (document)
        realm->charset = document->tree.charset;
}

static int frame_stopped(ScriptAdapterInstance *in)
{
    return in->db.frame && (in->db.frame->state_flags & FRAME_STOPPED);
}

// Builds the realm, the document binding and the window object, and stores in->realm only when all
// have succeeded. Later operations read in->realm as the sign of a started view, so a failed start
// leaves the instance looking unstarted.
int ScriptAdapter_StartView(ScriptAdapterInstance *in, void *tree, PageDocument *document, DocumentFrame *frame)
{
    ScriptAdapter *a = in->adapter;
    if (!a || !(block_of(a)->made & BLOCK_ENVIRONMENT) || in->realm)
        return 0;
    ScriptEngine *engine = &block_of(a)->engine;
    // The tree's charset wins over the document's. The module's start passes a null tree and a
    // document, so there document->tree.charset is used; with neither, -1 stands for unknown until
    // fill_charset replaces it.
    int32_t charset = tree ? ((DocumentTree *)tree)->charset : document ? document->tree.charset : -1;
    ScriptRealmHandle realm = Script_NewRealm(engine, charset, realm_options(engine->flags));
    if (!realm)
        return 0;
    if (!DomBind_InitDocument(&in->db, &a->binding, engine, realm, document, in)) {
        Script_FreeRealm(realm);
        return 0;
    }
    ((ScriptRealm *)realm->block)->host_data = &in->db;
    // This context serves only the set-up of the globals and is freed below on success and on
    // failure alike; scripts get their own from Script_Prepare.
    ScriptContextHandle ctx = Script_NewContext(realm);
    int32_t global = ctx ? Script_InitGlobals(realm, ctx) : 0;
    bool ok = global != 0;
    if (ok) {
        // Young collections must always scan the window's properties.
        ScriptObject *record = Script_LockObject(engine, global);
        if (record && record->youngest_ref > SCRIPT_GEN_YOUNG)
            record->youngest_ref = SCRIPT_GEN_YOUNG;
        Script_UnlockObject(engine, global);
        ScriptValue window = Script_Undefined();
        ok = DomBind_WindowObject(&in->db, ctx, global, &window, frame, 1) != 0;
    }
    if (ok) {
        ScriptValue null_value = Script_Null();
        // Gives the window an event property holding null, so a script that reads it outside a
        // handler finds null instead of an undeclared name.
        ok = Script_AssignByName(ctx, global, kEventName, kEventNameLength, &null_value) == 1;
    }
    if (ctx)
        Script_FreeContext(ctx);
    if (!ok) {
        DomBind_TeardownDocument(&in->db);
        Script_FreeRealm(realm);
        return 0;
    }
    in->realm = realm;
    return 1;
}

ScriptContextHandle ScriptAdapter_Compile(ScriptAdapterInstance *in, const char *bytes, int32_t length,
                                          const int32_t *options)
{
    if (!in->realm)
        return nullptr;
    fill_charset(in);
    int32_t first_line = options ? options[0] : FIRST_LINE_DEFAULT;
    return Script_Prepare(in->realm, bytes, length, first_line, CODE_KIND_SCRIPT, COMPILE_FLAGS, nullptr);
}

int32_t ScriptAdapter_CompileTyped(ScriptAdapterInstance *in, const char *bytes, int32_t length,
                                   const int32_t *options, ScriptContextHandle *out)
{
    *out = nullptr;
    if (!in->realm)
        return COMPILE_FAILED;
    fill_charset(in);
    // A precompiled image is loaded (and checked) instead of compiled; its
    // code starts at line 1.
    if (options && options[1] == CONTENT_TYPE_SCRIPT_IMAGE)
        *out = Script_Prepare(in->realm, bytes, length, 1, CODE_KIND_SCRIPT, CODE_FROM_IMAGE, nullptr);
    else
        *out = Script_Prepare(in->realm, bytes, length, options ? options[0] : FIRST_LINE_DEFAULT, CODE_KIND_SCRIPT,
                              COMPILE_TYPED_FLAGS, nullptr);
    return *out ? COMPILE_DONE : COMPILE_FAILED;
}

int32_t ScriptAdapter_NextRun(ScriptAdapterInstance *in)
{
    if (!in->realm || frame_stopped(in))
        return SCRIPT_NO_DELAY;
    return DomBind_StepTasks(&in->db, in->adapter->budget_ms);
}

// Runs the context for up to budget_ms and answers 0 when it wants another slice at once, or
// SCRIPT_NO_DELAY when there is nothing more to run.
int32_t ScriptAdapter_RunSlice(ScriptAdapterInstance *in, ScriptContextHandle ctx)
{
    if (!ctx || frame_stopped(in))
        return SCRIPT_NO_DELAY;
    ScriptContext *c = (ScriptContext *)ctx->block;
    if (c->frame.kind == SCRIPT_FRAME_NONE || c->frame.kind == SCRIPT_FRAME_BASE ||
        Script_IsFault(c->error_state))
        return SCRIPT_NO_DELAY;
    int32_t answer = Script_Run(ctx, (int32_t)in->adapter->budget_ms);
    // Only SCRIPT_RUN_SLICE_OVER means unfinished work; other endings, a fault included, give
    // SCRIPT_NO_DELAY, and a fault is reported later by ScriptAdapter_FreeContext.
    return answer == SCRIPT_RUN_SLICE_OVER ? 0 : SCRIPT_NO_DELAY;
}

// Makes the same tests as ScriptAdapter_RunSlice without running anything. The two must agree, or
// a caller could wait for a context that ScriptAdapter_RunSlice will not advance.
int ScriptAdapter_IsRunning(ScriptAdapterInstance *in, ScriptContextHandle ctx)
{
    if (!ctx || frame_stopped(in))
        return 0;
    ScriptContext *c = (ScriptContext *)ctx->block;
    if (c->frame.kind == SCRIPT_FRAME_NONE || c->frame.kind == SCRIPT_FRAME_BASE ||
        Script_IsFault(c->error_state))
        return 0;
    return 1;
}

// Optional hook, null until set. It is called with the view's frame and the fault status when a
// faulted context is freed, not at the moment of the fault.
void (*Bindings_ScriptStopped)(DocumentFrame *frame, int32_t status);

void ScriptAdapter_FreeContext(ScriptAdapterInstance *in, ScriptContextHandle ctx)
{
    if (!ctx)
        return;
    // The status is read while the context still exists, and the hook hears of it before anything
    // is freed.
    int32_t fault = Script_FaultStatus(ctx);
    if (fault != ST_OK && Bindings_ScriptStopped)
        Bindings_ScriptStopped(in->db.frame, fault);
    DomBind_ContextFreed(&in->db, ctx);
    Script_FreeStack(ctx);
    Script_FreeContext(ctx);
    // The run may have left garbage; the collection is only requested here and is left to a later
    // ScriptAdapter_Tick.
    instance_engine(in)->flags |= SCRIPT_ENGINE_WANT_YOUNG;
}

// Stops what the view still has pending, such as its timers, tasks and requests, but keeps the
// realm, so the view still counts as started. ScriptAdapter_StopView builds on it.
void ScriptAdapter_CancelView(ScriptAdapterInstance *in)
{
    if (!in->realm)
        return;
    DomBind_DeleteViewTimers(&in->adapter->binding, &in->db);
    DomBind_CancelTasks(&in->db);
    DomBind_ViewStateGone(&in->db);
    EngineContext *context = in->adapter->context;
    if (context && context->requests.context && in->db.frame) {
        RequestFilter filter{FILTER_FRAME_STOPPED, in->db.frame, 0, 0};
        (void)Request_Notify(&context->requests, &filter);
    }
    if (context && in->db.keyed_node)
        HeapRecord_FreeAll(&context->tree, in->db.keyed_node);
}

void ScriptAdapter_StopView(ScriptAdapterInstance *in)
{
    if (!in->realm)
        return;
    // Cancelling reads in->db.frame and in->db.keyed_node, so it comes before the document binding
    // is torn down.
    ScriptAdapter_CancelView(in);
    DomBind_TeardownDocument(&in->db);
    ScriptRealmHandle realm = in->realm;
    // Cleared before the realm is freed, so code reached from Script_FreeRealm that tests
    // in->realm sees a stopped view, and a second call does nothing.
    in->realm = nullptr;
    Script_FreeRealm(realm);
}

// ---------------------------------------------------------------- events and handlers

// The Event objects, handler calls and their completion are dom_events.cpp's.
int32_t ScriptAdapter_MakeEvent(ScriptAdapterInstance *in, PageEvent *event)
{
    return DomEvent_MakeForPageEvent(in, event);
}

void ScriptAdapter_ReleaseEvent(ScriptAdapterInstance *in, int32_t event_object)
{
    if (!in->realm || !event_object)
        return;
    ScriptEngine *engine = instance_engine(in);
    // The object is detached while this reference still keeps it; dropping the reference first
    // could leave no object to detach.
    Script_DetachObject(engine, event_object, 1);
    Script_RefObject(engine, event_object, -1);
}

// Drops one reference and nothing else; unlike ScriptAdapter_ReleaseEvent it does not detach the
// object.
void ScriptAdapter_UnpinObject(ScriptAdapterInstance *in, int32_t obj)
{
    if (!in->realm || !obj)
        return;
    Script_RefObject(instance_engine(in), obj, -1);
}

ScriptContextHandle ScriptAdapter_PrepareHandlerCall(ScriptAdapterInstance *in, const char *bytes, int32_t length,
                                                     const int32_t *options, int32_t function, void *job)
{
    if (in->realm)
        fill_charset(in);
    return DomEvent_PrepareCall(in, bytes, length, options, function, job);
}

void ScriptAdapter_HandlerDone(ScriptAdapterInstance *in, ScriptContextHandle ctx, PageEvent *event)
{
    // The binding is told about the context before DomEvent_CallDone finishes with it. ctx may be
    // null, and the completion step still runs for the event.
    if (ctx)
        DomBind_ContextFreed(&in->db, ctx);
    DomEvent_CallDone(in, ctx, event);
}
