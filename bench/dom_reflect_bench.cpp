// dom_reflect_bench.cpp: the pause of one full collection over a page
// view holding 10^4 node wrappers: when they wrap a detached subtree no
// script holds (they all die, their entries go and the subtree is parked
// for the document to free), when one of them is held (the subtree's ring
// keeps them all), and when their nodes are in the document (each is a
// root). The engine starts with the script module, one frame shows a
// hand-built page, and its script view starts as the element handling
// starts it. The reflected reads and writes beside jsdom are
// dom_reflect_bench.py's.
#include <cstdlib>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/bindings/bindings.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"
#include "engine/script/script_objects.h"
#include "support/markup_trees.h"
#include "support/test_host.h"

namespace {

enum : int32_t { WRAPPERS = 10000, PASSES = 20 };
enum : int { HELD_NONE = 0, HELD_ONE = 1, ATTACHED = 2 };

struct ScriptPage {
    std::unique_ptr<EngineContext> engine_ctx = std::make_unique<EngineContext>();
    std::unique_ptr<DocumentFrame> frame = std::make_unique<DocumentFrame>();
    std::unique_ptr<PageDocument> document = std::make_unique<PageDocument>();
    TestVocabularies vocab;
    ScriptContextHandle ctx = nullptr;
    void *body = nullptr;
    bool started = false;

    ScriptAdapterInstance *Instance() { return (ScriptAdapterInstance *)frame->page_view.module_slots[0].instance; }
    ScriptAdapter *Adapter() { return ScriptModule_Adapter(engine_ctx->page_modules.module); }
    ScriptEngine *Engine() { return ScriptAdapter_Engine(Adapter()); }
    DocumentTree *Tree() { return &document->tree; }

    bool Start()
    {
        if (EngineContext_Init(engine_ctx.get()) != 1)
            return false;
        started = true;
        if (Document_Create(&document->tree, nullptr) != 1)
            return false;
        document->tree.charset = CHARSET_UTF8;
        frame->documents.current = document.get();
        frame->documents.frame = frame.get();
        document->holder = &frame->documents;
        PageView *view = &frame->page_view;
        view->flags = VIEW_ACTIVE;
        view->frame = frame.get();
        view->registry = &engine_ctx->page_modules;
        void *html = TestTree_Element(Tree(), vocab, Tree()->heap.root, "html");
        body = TestTree_Element(Tree(), vocab, html, "body");
        if (!PageView_GetModule(&frame->page_view, SCRIPT_MODULE_ID, 1) || !Instance())
            return false;
        // The collector slots of the node-object and proxy rows.
        DomBinding *b = &Adapter()->binding;
        b->node_class.root_query = DomBind_IsHostRoot;
        b->node_class.mark = DomBind_MarkWrapper;
        b->node_class.finalize = DomBind_FinalizeWrapper;
        b->proxy_class.root_query = DomBind_IsHostRoot;
        b->proxy_class.finalize = DomBind_FinalizeProxy;
        ctx = Script_NewContext(Instance()->realm);
        return ctx && Script_AllocStack(ctx);
    }
    void Stop()
    {
        if (ctx)
            Script_FreeContext(ctx);
        PageModuleSlot *slot = &frame->page_view.module_slots[0];
        if (slot->module && slot->instance && slot->module->instance_free)
            slot->module->instance_free(slot);
        slot->instance = nullptr;
        Document_Free(&document->tree);
        if (started)
            EngineContext_Term(engine_ctx.get());
    }
    // A div of n spans under body, each wrapped: the first span's wrapper, or 0.
    int32_t WrappedSubtree(int32_t n, void **div_out)
    {
        void *div = *div_out = TestTree_Element(Tree(), vocab, body, "div");
        int32_t first = 0;
        for (int32_t i = 0; i < n; i++) {
            void *span = TestTree_Element(Tree(), vocab, div, "span");
            ScriptValue v = Script_Undefined();
            int32_t obj = DomBind_WrapDocumentNode(&Adapter()->binding, ctx, Instance()->db.window_record, span, 0,
                                                   IFACE_NONE, &v);
            if (!obj)
                return 0;
            if (!first)
                first = obj;
        }
        return first;
    }
    // Takes the subtree out of the document as a removal by script does.
    void Detach(void *div)
    {
        NodeHeap_Unlink(&Tree()->heap, div);
        NodeHeap_InsertBefore(&Tree()->heap, Tree()->creation_root, nullptr, div);
    }
    void Hold(int32_t obj)
    {
        int32_t global = ((ScriptRealm *)Instance()->realm->block)->global;
        ScriptValue v = obj ? Script_ObjectValue(Engine(), obj) : Script_Null();
        (void)Script_PutPropertyByName(ctx, global, "held", 4, &v, 0);
    }
};

void start_heap()
{
    static bool started = false;
    if (started)
        return;
    TestHostOptions options;
    options.main_block = 512u << 20;
    options.scripts = true;
    if (!TestHost_Start(options))
        std::abort();
    started = true;
}

// Each pass makes 10^4 fresh wrappers (not timed) and times the full
// collection that follows.
void BM_CollectTenThousandWrappers(benchmark::State &state)
{
    start_heap();
    int held = (int)state.range(0);
    ScriptPage page;
    if (!page.Start()) {
        state.SkipWithError("page set-up failed");
        page.Stop();
        return;
    }
    int64_t survivors = 0;
    for (auto _ : state) {
        state.PauseTiming();
        void *div = nullptr;
        int32_t first = page.WrappedSubtree(WRAPPERS, &div);
        if (!first) {
            state.ResumeTiming();
            state.SkipWithError("wrapping failed");
            break;
        }
        page.Hold(held == HELD_ONE ? first : 0);
        Script_Collect(page.Engine(), SCRIPT_COLLECT_FULL);   // the set-up's garbage (attached wrappers stay)
        if (held != ATTACHED)
            page.Detach(div);
        state.ResumeTiming();
        Script_Collect(page.Engine(), SCRIPT_COLLECT_FULL);
        state.PauseTiming();
        survivors = page.Instance()->db.entry_count;
        if (held == ATTACHED)
            page.Detach(div);
        page.Hold(0);
        Script_Collect(page.Engine(), SCRIPT_COLLECT_FULL);   // the pass's wrappers go before the next
        state.ResumeTiming();
    }
    state.counters["entries_after"] = (double)survivors;
    state.SetItemsProcessed(state.iterations() * WRAPPERS);
    page.Stop();
}

BENCHMARK(BM_CollectTenThousandWrappers)
    ->ArgName("held")
    ->Arg(HELD_NONE)
    ->Arg(HELD_ONE)
    ->Arg(ATTACHED)
    ->Iterations(PASSES)
    ->Unit(benchmark::kMillisecond);

}  // namespace
