// script_module.cpp: the script page module plugged into the engine.
//
// Bindings_Install fills the engine core's script hooks: start step 18 asks
// for a new module record (ScriptModule below), whose init makes the
// adapter's block and its engine; the module is entered in the registry
// only when that succeeds. The record's page-module hooks and script-job
// slots forward to the ScriptAdapter operations. The core's load hook for
// "javascript:" URLs, the running script's origin and the element of a
// layout record live here too.
#include <cstring>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/frame_load.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/script_jobs.h"

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/bindings/bindings.h"
#include "engine/bindings/bindings_install.h"
#include "engine/net/load_request.h"
#include "engine/net/url.h"
#include "engine/script/script_constants.h"

void (*Bindings_ViewStarted)(ScriptAdapterInstance *instance);

namespace {

// The module record: the page module first (the registry holds its
// address), the adapter's block once init made it, and the job slots.
struct ScriptModule {
    PageModule module;
    ScriptAdapter *adapter;
    ScriptJobSlots slots;
};

ScriptModule *module_of(PageModule *module) { return (ScriptModule *)module->data; }
ScriptAdapterInstance *instance_of(PageModuleSlot *slot)
{
    return slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
}
ScriptAdapter *adapter_of_slot(PageModuleSlot *slot)
{
    return slot && slot->module ? module_of(slot->module)->adapter : nullptr;
}

// ---------------------------------------------------------------- page-module hooks

void free_record(ScriptModule *m) { Heap_Free(m); }

int init(PageModule *module, EngineContext *ctx)
{
    ScriptModule *m = module_of(module);
    ScriptAdapter *a = ScriptAdapter_NewBlock(ctx);
    // The engine has no plug-in registry yet: the binding is made without one.
    if (a && a->ops.create_engine(a, nullptr)) {
        m->adapter = a;
        return 1;
    }
    ScriptAdapter_FreeBlock(a);
    free_record(m);
    return 0;
}

void set_option(PageModule *module, int option, HeapHandle value)
{
    ScriptAdapter *a = module_of(module)->adapter;
    (void)a->ops.set_value(a, option, value);
}

void load_notice(PageModule *module, DocumentFrame *frame, int32_t unloading, int32_t)
{
    ScriptAdapter *a = module_of(module)->adapter;
    a->ops.frame_released(a, frame, unloading ? 1 : 0);
}

void frame_notice(PageModule *module, void *document, intptr_t first, intptr_t second)
{
    ScriptAdapter *a = module_of(module)->adapter;
    a->ops.nodes_changed(a, (PageDocument *)document, (void *)first, (void *)second);
}

void *start(PageModuleSlot *slot, void *document, void *, DocumentFrame *frame)
{
    ScriptAdapter *a = adapter_of_slot(slot);
    if (!a || !document || !frame)
        return nullptr;
    ScriptAdapterInstance *in = (ScriptAdapterInstance *)Heap_Alloc((int64_t)sizeof(ScriptAdapterInstance));
    if (!in)
        return nullptr;
    std::memset((void *)in, 0, sizeof *in);
    in->adapter = a;
    in->view = &frame->page_view;
    if (!a->ops.start_view(in, nullptr, (PageDocument *)document, frame)) {
        Heap_Free(in);
        return nullptr;
    }
    if (Bindings_ViewStarted)
        Bindings_ViewStarted(in);
    return in;
}

int32_t next_run(PageModuleSlot *slot, int32_t)
{
    ScriptAdapterInstance *in = instance_of(slot);
    return in ? in->adapter->ops.next_run(in) : SCRIPT_NO_DELAY;
}

void instance_free(PageModuleSlot *slot)
{
    ScriptAdapterInstance *in = instance_of(slot);
    if (!in)
        return;
    in->adapter->ops.stop_view(in);
    Heap_Free(in);
    slot->instance = nullptr;
}

int32_t step(PageModule *module)
{
    ScriptAdapter *a = module_of(module)->adapter;
    return a->ops.run_timers(a);
}

int32_t next_time(PageModule *module)
{
    ScriptAdapter *a = module_of(module)->adapter;
    return a->ops.tick(a);
}

void shutdown_notice(PageModule *module)
{
    ScriptAdapter *a = module_of(module)->adapter;
    a->ops.shutdown(a);
}

void final_shutdown(PageModule *module)
{
    ScriptModule *m = module_of(module);
    ScriptAdapter_FreeBlock(m->adapter);   // frees the engine, then the block
    free_record(m);
}

void node_referenced(PageModule *module, void *document, void *node, int *referenced)
{
    ScriptAdapter *a = module_of(module)->adapter;
    int unwrapped = 1;
    a->ops.node_is_unwrapped(a, (PageDocument *)document, node, &unwrapped);
    *referenced = unwrapped ? 0 : 1;
}

// The settings' switches: the engine's option flags from the option word,
// its millisecond clock, a script run's time limit, and the binding's document.all and cookie bits.
void script_switches(PageModule *module, const PageScriptSwitches *s)
{
    ScriptAdapter *a = module_of(module)->adapter;
    ScriptEngine *engine = ScriptAdapter_Engine(a);
    if (s->set & PAGE_SWITCH_OPTIONS) {
        const uint32_t word = s->option_word;
        uint32_t flags = 0;
        if (word & SCRIPT_OPTION_COMPAT) {
            flags |= SCRIPT_ENGINE_OPTION_1;
            if (word & SCRIPT_OPTION_READ_ONLY)
                flags |= SCRIPT_ENGINE_OPTION_8;
            if (word & SCRIPT_OPTION_SIZES)
                flags |= SCRIPT_ENGINE_OPTION_16;
        }
        if (word & SCRIPT_OPTION_NO_ASI)
            flags |= SCRIPT_ENGINE_OPTION_2;
        const uint32_t mask =
            SCRIPT_ENGINE_OPTION_1 | SCRIPT_ENGINE_OPTION_2 | SCRIPT_ENGINE_OPTION_8 | SCRIPT_ENGINE_OPTION_16;
        engine->flags = (engine->flags & ~mask) | flags;
    }
    if (s->set & PAGE_SWITCH_TIME_LIMIT)
        engine->run_time_limit_ms = s->time_limit_ms;
    if (s->set & PAGE_SWITCH_CLOCK)
        engine->clock.flags = s->millisecond_clock ? (engine->clock.flags | SCRIPT_CLOCK_MS)
                                                   : (engine->clock.flags & ~(uint32_t)SCRIPT_CLOCK_MS);
    auto set_bit = [&](uint32_t bit, int32_t on) {
        a->binding.flags = on ? (a->binding.flags | bit) : (a->binding.flags & ~bit);
    };
    if (s->set & PAGE_SWITCH_DOCUMENT_ALL)
        set_bit(BINDING_DOCUMENT_ALL, s->document_all);
    if (s->set & PAGE_SWITCH_COOKIES)
        set_bit(BINDING_COOKIES_ENABLED, s->cookies);
}

// ---------------------------------------------------------------- script-job slots

void *compile(PageModuleSlot *slot, const char *text, int32_t length, const int32_t *options)
{
    ScriptAdapterInstance *in = instance_of(slot);
    return in ? (void *)in->adapter->ops.compile(in, text, length, options) : nullptr;
}

int32_t run_slice(PageModuleSlot *slot, void *context)
{
    ScriptAdapterInstance *in = instance_of(slot);
    return in ? in->adapter->ops.run_slice(in, (ScriptContextHandle)context) : SCRIPT_NO_DELAY;
}

int still_running(PageModuleSlot *slot, void *context)
{
    ScriptAdapterInstance *in = instance_of(slot);
    return in ? in->adapter->ops.is_running(in, (ScriptContextHandle)context) : 0;
}

void free_context(PageModuleSlot *slot, void *context)
{
    ScriptAdapterInstance *in = instance_of(slot);
    if (in)
        in->adapter->ops.free_context(in, (ScriptContextHandle)context);
}

void *make_event_object(PageModuleSlot *slot, PageEvent *event)
{
    ScriptAdapterInstance *in = instance_of(slot);
    return in ? (void *)(intptr_t)in->adapter->ops.make_event(in, event) : nullptr;
}

void release_event_object(PageModuleSlot *slot, void *object)
{
    ScriptAdapterInstance *in = instance_of(slot);
    if (in && object)
        in->adapter->ops.release_event(in, (int32_t)(intptr_t)object);
}

// Handler text is compiled by the preparation; a listener's function
// object comes as the listeners word.
void *dispatch(PageModuleSlot *slot, const char *text, int32_t length, const int32_t *options, void *listeners,
               void *job)
{
    ScriptAdapterInstance *in = instance_of(slot);
    int32_t function = text ? 0 : (int32_t)(intptr_t)listeners;
    if (!in || (!text && !function))
        return nullptr;
    return (void *)in->adapter->ops.prepare_handler_call(in, text, length, options, function, job);
}

void event_completion(PageModuleSlot *slot, void *context, PageEvent *event)
{
    ScriptAdapterInstance *in = instance_of(slot);
    if (in)
        in->adapter->ops.handler_done(in, (ScriptContextHandle)context, event);
}

PageModule *new_module(EngineContext *)
{
    ScriptModule *m = (ScriptModule *)Heap_Alloc((int64_t)sizeof(ScriptModule));
    if (!m)
        return nullptr;
    std::memset((void *)m, 0, sizeof *m);
    m->slots = ScriptJobSlots{compile,           run_slice, still_running, free_context, make_event_object,
                              release_event_object, dispatch, event_completion};
    PageModule *p = &m->module;
    p->id = PAGE_MODULE_SCRIPT;
    p->init = init;
    p->load_notice = load_notice;
    p->frame_notice = frame_notice;
    p->start = start;
    p->next_run = next_run;
    p->instance_free = instance_free;
    p->data = m;
    p->slice_ms = SCRIPT_RUN_BUDGET_MS;
    p->step = step;
    p->next_time = next_time;
    p->set_option = set_option;
    p->shutdown_notice = shutdown_notice;
    p->final_shutdown = final_shutdown;
    p->node_referenced = node_referenced;
    p->script_adapter = &m->slots;
    p->script_switches = script_switches;
    return p;
}

}  // namespace

void Bindings_Install()
{
    EngineScriptHooks.module = new_module;
    EngineScriptHooks.load_hook = ScriptAdapter_JavascriptUrlHook;
    EngineScriptHooks.script_http_answer = Xhr_PermissionAnswered;
}

ScriptAdapter *ScriptModule_Adapter(PageModule *module)
{
    return module && module->id == PAGE_MODULE_SCRIPT && module->init == init ? module_of(module)->adapter
                                                                              : nullptr;
}

// ---------------------------------------------------------------- "javascript:" URLs

namespace {

enum : int32_t { JAVASCRIPT_PREFIX_LENGTH = 11, MAKER_DEPTH_MAX = 64 };
const char kJavascriptPrefix[] = "javascript:";
const char kAboutBlank[] = "about:blank";

bool has_prefix(Atom url, const char *prefix, int32_t length, bool whole)
{
    int32_t n = url ? Atom_Length(url) : 0;
    if (n < length || (whole && n != length))
        return false;
    const char *text = Atom_Text(url);
    for (int32_t i = 0; i < length; i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// The URL a frame's page counts by for an origin test: its document's
// (for a page out of a web archive, the archive's), or, for a frame
// without a page or showing about:blank (or nothing), the page of the
// frame that made it (parent, else opener); null when none.
Atom effective_url(DocumentFrame *frame)
{
    for (int depth = 0; frame && depth < MAKER_DEPTH_MAX; depth++) {
        PageDocument *document = frame->documents.current;
        Atom url = document ? document->url : nullptr;
        if (url && !has_prefix(url, kAboutBlank, (int32_t)sizeof kAboutBlank - 1, true))
            return DomBind_OriginUrl(document->resource, url);
        frame = frame->parent ? frame->parent : frame->opener;
    }
    return nullptr;
}

bool same_origin(Atom a, Atom b)
{
    if (!a || !b)
        return false;
    return Url_Compare(nullptr, a, Atom_Text(b), Atom_Length(b), URL_CMP_SCHEME | URL_CMP_HOST | URL_CMP_PORT) == 1;
}

}  // namespace

int32_t ScriptAdapter_JavascriptUrlHook(intptr_t load_context, DocumentFrame *target, DocumentFrame *requester,
                                        void *request, const OriginRecord *origin, int *load_normally)
{
    *load_normally = 1;
    LoadRequest *r = (LoadRequest *)request;
    if (!target || !r || !has_prefix(r->url, kJavascriptPrefix, JAVASCRIPT_PREFIX_LENGTH, false))
        return 0;
    // A page may run script only in a frame of its own origin; what no page
    // asked for (typed, a bookmark) runs wherever it goes. Unknown origins
    // are refused: the request loads as any URL of an unknown scheme.
    if (requester && !same_origin(effective_url(requester), effective_url(target)))
        return 0;
    if (load_context) {
        int32_t queued = ScriptJob_QueueSource(&target->page_view, r->url, (intptr_t)r->flags, origin);
        if (queued == ST_NO_MEMORY)
            return ST_NO_MEMORY;
        *load_normally = 0;
        return 0;
    }
    // No page: the frame shows an empty document first; the viewer queues
    // the URL once it is in place.
    if (!Frame_LoadEmpty(target, nullptr, LOAD_FROM_MEMORY))
        return ST_NO_MEMORY;
    JavascriptUrlRecord record;
    JavascriptUrlRecord_Init(&record, r->url, origin, r->url_charset);
    IdTree *tree = &target->window->context->tree;
    if (!target->pending_records || !HeapRecord_Set(tree, &record.head, (int32_t)sizeof record, target->pending_records)) {
        record.head.release(&record.head);
        return ST_NO_MEMORY;
    }
    *load_normally = 0;
    return 0;
}

// ---------------------------------------------------------------- the running script's origin

namespace {
// Origin kinds a script job gives.
enum : int16_t {
    ORIGIN_KIND_EVENT_JOB = 0, ORIGIN_KIND_SCRIPT_INLINE = 1, ORIGIN_KIND_SCRIPT_EXTERNAL = 2,
    ORIGIN_KIND_SOURCE = 3, ORIGIN_KIND_PAGE_EVENT = 4, ORIGIN_KIND_PREPARED = 5, ORIGIN_KIND_CALLBACK = 6,
};
enum : uint32_t { ORIGIN_LOAD_FLAG_MASK = 0xFFF000 };
// OriginRecord words: the first value, the second kind and value, the context.
enum { ORIGIN_WORD_VALUE = 0, ORIGIN_WORD_SECOND_KIND = 1, ORIGIN_WORD_SECOND_VALUE = 2, ORIGIN_WORD_CONTEXT = 3 };
}  // namespace

int ScriptAdapter_ScriptOrigin(ScriptContextHandle ctx, int32_t obj, OriginRecord *out)
{
    OriginRecord_Copy(out, nullptr);
    if (!ctx)
        return 0;
    ScriptEngine *engine = ((ScriptContext *)ctx->block)->engine;
    DocumentFrame *frame = nullptr;
    if (!DomBind_ObjectFrame(engine, obj, &frame) || !frame)
        return 0;
    PageEvent *holder = nullptr;
    ScriptJobRecord *job = nullptr;
    if (!ScriptJob_FindHolder(&frame->page_view, ctx, &holder, &job))
        return 0;
    if (holder->flags & EVENT_HAS_ORIGIN)
        OriginRecord_Copy(out, &holder->origin);
    int16_t kind = ORIGIN_KIND_EVENT_JOB;
    int32_t value = 0;
    if (holder->type && holder->type->id != EVENT_SCRIPT_SCHEME) {
        kind = ORIGIN_KIND_PAGE_EVENT;
        value = (int32_t)holder->type->id;
    } else {
        switch (job->kind) {
        case SCRIPT_JOB_SOURCE:
            kind = ORIGIN_KIND_SOURCE;
            value = (int32_t)((uint32_t)job->detail & ORIGIN_LOAD_FLAG_MASK);
            break;
        case SCRIPT_JOB_CONTEXT: kind = ORIGIN_KIND_PREPARED; break;
        case SCRIPT_JOB_ELEMENT:
            kind = (job->flags & SCRIPT_JOB_BLOCKS_PARSER) ? ORIGIN_KIND_SCRIPT_EXTERNAL : ORIGIN_KIND_SCRIPT_INLINE;
            break;
        case SCRIPT_JOB_CALLBACK: kind = ORIGIN_KIND_CALLBACK; break;
        default: break;
        }
    }
    out->field[0] = kind;
    out->word[ORIGIN_WORD_VALUE] = value;
    if (out->word[ORIGIN_WORD_SECOND_KIND] == 0) {
        out->word[ORIGIN_WORD_SECOND_KIND] = kind;
        out->word[ORIGIN_WORD_SECOND_VALUE] = value;
    }
    out->word[ORIGIN_WORD_CONTEXT] = (int32_t)(intptr_t)ctx;
    return 1;
}

// ---------------------------------------------------------------- element of a layout record

void *ScriptAdapter_FindElementByLayout(PageDocument *document, void *layout_record)
{
    if (!document || !layout_record)
        return nullptr;
    DocumentTree *tree = &document->tree;
    void *node = tree->heap.root;
    // Pre-order walk without recursion: first child, else the next sibling
    // of the nearest ancestor that has one.
    while (node) {
        if (Node_Type(node) == NODE_ELEMENT && ((ElementNode *)node)->layout == layout_record)
            return node;
        void *next = Node_FirstChild(tree, node);
        while (!next && node) {
            next = Node_Next(tree, node);
            if (!next)
                node = Node_Parent(tree, node);
        }
        node = next;
    }
    return nullptr;
}
