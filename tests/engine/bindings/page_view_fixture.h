// page_view_fixture.h: the engine started with the script module, one frame
// showing a small hand-built page, and its script view started as the
// element handling starts it. Tests wrap nodes from here, hand them to
// scripts as globals, run scripts to their end and collect.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_code.h"
#include "engine/script/script_interpreter.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "support/markup_trees.h"
#include "support/test_host.h"

class PageViewTest : public EngineTest {
protected:
    enum : size_t { MAIN_BLOCK_BYTES = 16u << 20 };
    std::unique_ptr<EngineContext> engine_ctx = std::make_unique<EngineContext>();
    std::unique_ptr<DocumentFrame> frame = std::make_unique<DocumentFrame>();
    std::unique_ptr<PageDocument> document = std::make_unique<PageDocument>();
    TestVocabularies vocab;
    ScriptContextHandle ctx = nullptr;   // a context of the view's realm for the test's own calls
    bool started = false;

    TestHostOptions Options() override
    {
        TestHostOptions options;
        options.scripts = true;
        options.main_block = MAIN_BLOCK_BYTES;
        return options;
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, EngineContext_Init(engine_ctx.get()));
        started = true;
        ASSERT_EQ(1, Document_Create(&document->tree, nullptr));
        document->tree.charset = CHARSET_UTF8;
        frame->documents.current = document.get();
        frame->documents.frame = frame.get();
        document->holder = &frame->documents;
        PageView *view = &frame->page_view;
        view->flags = VIEW_ACTIVE;
        view->frame = frame.get();
        view->registry = &engine_ctx->page_modules;
    }
    // Starts the script view once the test has built its page.
    void StartView()
    {
        ASSERT_NE(nullptr, PageView_GetModule(&frame->page_view, SCRIPT_MODULE_ID, 1));
        ASSERT_NE(nullptr, Instance());
        ctx = Script_NewContext(Instance()->realm);
        ASSERT_NE(nullptr, ctx);
        ASSERT_EQ(1, Script_AllocStack(ctx));
    }
    void TearDown() override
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
        EXPECT_EQ(1, Heap_Check());
        EngineTest::TearDown();
    }
    ScriptAdapterInstance *Instance()
    {
        return (ScriptAdapterInstance *)frame->page_view.module_slots[0].instance;
    }
    ScriptAdapter *Adapter() { return ScriptModule_Adapter(engine_ctx->page_modules.module); }
    DocumentBinding *Db() { return &Instance()->db; }
    DomBinding *Binding() { return &Adapter()->binding; }
    ScriptEngine *Engine() { return ScriptAdapter_Engine(Adapter()); }
    int32_t Record() { return Db()->window_record; }
    int32_t Global() { return ((ScriptRealm *)Instance()->realm->block)->global; }
    DocumentTree *Tree() { return &document->tree; }
    void *Element(void *parent, const char *name, AttrPairs attributes = {})
    {
        return TestTree_Element(&document->tree, vocab, parent, name, attributes);
    }
    // The wrapper of a node under a record (the view's own by default).
    int32_t Wrap(void *node, int32_t record = 0)
    {
        ScriptValue v = Script_Undefined();
        int32_t obj = DomBind_WrapDocumentNode(Binding(), ctx, record ? record : Record(), node, 0, -1, &v);
        return obj;
    }
    void SetGlobal(const char *name, int32_t obj)
    {
        ScriptValue v = obj ? Script_ObjectValue(Engine(), obj) : Script_Null();
        ASSERT_EQ(1, Script_PutPropertyByName(ctx, Global(), name, (int32_t)std::strlen(name), &v, 0));
    }
    // Runs the text in the view's realm to its end: "" when it finished,
    // else what stopped it.
    std::string Run(const std::string &text)
    {
        ScriptAdapterInstance *in = Instance();
        ScriptContextHandle run = ScriptAdapter_Compile(in, text.data(), (int32_t)text.size(), nullptr);
        if (!run)
            return "not compiled";
        int slices = 0;
        while (ScriptAdapter_IsRunning(in, run) && slices++ < 100000)
            ScriptAdapter_RunSlice(in, run);
        ScriptContext *c = (ScriptContext *)run->block;
        std::string outcome = Script_IsFault(c->error_state) ? "fatal"
                              : c->error_state == SCRIPT_STATE_PENDING || c->error_state == SCRIPT_STATE_CAUGHT
                                  ? "uncaught"
                                  : "";
        ScriptAdapter_FreeContext(in, run);
        return outcome;
    }
    void Collect() { Script_Collect(Engine(), SCRIPT_COLLECT_FULL); }
    int32_t RecordRefs(int32_t record) { return DomBind_Record(Binding(), record)->refs; }
};
