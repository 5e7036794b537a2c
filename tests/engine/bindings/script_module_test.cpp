// script_module_test.cpp: the script page module in the engine's start: what
// the start and end leave on the heap, a start short of memory, the
// settings' scripts-off switch and option word, navigator values through
// the module option broadcast, and the window's interface objects and
// placeholder methods as a page's script sees them.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_settings.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_code.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_interpreter.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "support/core_host.h"
#include "support/markup_trees.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"

namespace {

// The size given to the test host for its main block: 16 shifted left by 20 is 16,777,216 bytes,
// or 16 MiB.
enum : size_t { MAIN_BLOCK_BYTES = 16u << 20 };

// Base for tests that start a whole engine with scripts on. It starts no context itself, so that a
// test can measure the heap before and after one.
class ScriptModuleTest : public EngineTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions options;
        options.scripts = true;
        options.main_block = MAIN_BLOCK_BYTES;
        return options;
    }
    void TearDown() override
    {
        // The heap is checked before the base class takes the test host down, while its blocks can
        // still be walked.
        EXPECT_EQ(1, Heap_Check());
        EngineTest::TearDown();
    }
    ScriptAdapter *Adapter(EngineContext *ctx) { return ScriptModule_Adapter(ctx->page_modules.module); }
    // Applies one number field of the settings.
    void ApplyNumber(EngineContext *ctx, int field, int32_t value)
    {
        EngineSettings record;
        // With the record zeroed, only the field marked in set counts as given; leftover bytes
        // could otherwise mark other fields as set and apply them too.
        std::memset(&record, 0, sizeof record);
        record.value[field].number = value;
        record.set[field] = 1;
        Settings_Apply(ctx, &record, 0);
        Settings_Free(&record);
    }
};

TEST_F(ScriptModuleTest, InitAndTermWithTheModuleLeaveTheHeapAsBefore)
{
    // Measured before the engine starts, so that the comparison at the end covers all that the
    // start, the module and the user agent took from the heap.
    HeapUsage before = CoreHost_HeapUsage();
    auto ctx = std::make_unique<EngineContext>();
    ASSERT_EQ(1, EngineContext_Init(ctx.get()));
    PageModule *module = ctx->page_modules.module;
    ASSERT_NE(nullptr, module);
    EXPECT_EQ(SCRIPT_MODULE_ID, module->id);
    EXPECT_EQ(1, ctx->page_modules.module_enabled);
    ScriptAdapter *adapter = Adapter(ctx.get());
    ASSERT_NE(nullptr, adapter);
    EXPECT_EQ(SCRIPT_MODULE_ID, adapter->module_id);
    EXPECT_EQ(ctx.get(), adapter->context);
    EXPECT_EQ(1, DomBind_CheckBinding(&adapter->binding));
    EXPECT_EQ(&adapter->binding, DomBind_Of(ScriptAdapter_Engine(adapter)));
    EXPECT_NE(nullptr, ctx->load_hook) << "the javascript: hook comes with the module";
    // Gives the engine a user agent that it still holds at the end, so the comparison below also
    // covers its release.
    ASSERT_EQ(1, Engine_SetUserAgent(ctx.get(), "Agent/2"));
    EngineContext_Term(ctx.get());
    EXPECT_EQ(before, CoreHost_HeapUsage());
}

// An allocation failing anywhere inside the module's creation (start step
// 18) leaves the engine started without the module, and nothing of it on
// the heap; every later allocation succeeds again.
enum : int { MODULE_STEP = 18 };
// The step hook is a plain function without a data pointer, so the sweep passes its position and
// the choice of allocator through these globals and reads the result back the same way.
int64_t g_fail_at = 0;
bool g_fail_nodes = false;
bool g_pending_after_module = false;
// Arms one failure when the step before the module is reported and disarms it after the module's
// own step, so that only allocations of step 18 are counted. With g_fail_at at 3 the third of them
// fails. The answer 1 lets the start go on.
int ArmAroundTheModule(EngineContext *, int step)
{
    if (step == MODULE_STEP - 1) {
        if (g_fail_nodes)
            TestHost_FailNodeAllocAt(g_fail_at);
        else
            TestHost_FailHeapAllocAt(g_fail_at);
    } else if (step == MODULE_STEP) {
        // Asked before the two calls below, since setting the failure point to 0 removes the
        // pending failure and the answer with it.
        g_pending_after_module = TestHost_InjectedFailurePending();
        TestHost_FailHeapAllocAt(0);
        TestHost_FailNodeAllocAt(0);
    }
    return 1;
}

TEST_F(ScriptModuleTest, AStartFailingInsideTheModuleEntersNoModule)
{
    HeapUsage before = CoreHost_HeapUsage();
    auto ctx = std::make_unique<EngineContext>();
    EngineContext_StepHook = ArmAroundTheModule;
    int without = 0;
    for (bool nodes : {false, true}) {
        g_fail_nodes = nodes;
        // Moves the failing allocation on by one each round. If the creation makes N allocations,
        // position N + 1 is not reached, the failure is still pending after the step, and the
        // sweep for that allocator ends.
        for (g_fail_at = 1; g_fail_at < 100000; g_fail_at++) {
            SCOPED_TRACE(g_fail_at);
            // The start has to succeed in every round: the module is optional, and a failure
            // inside it must not bring the engine down.
            ASSERT_EQ(1, EngineContext_Init(ctx.get()));
            PageModule *module = ctx->page_modules.module;
            if (g_pending_after_module) {
                // The module made fewer allocations: it is whole.
                ASSERT_NE(nullptr, module);
                EXPECT_NE(nullptr, Adapter(ctx.get()));
                EngineContext_Term(ctx.get());
                break;
            }
            if (!module) {
                without++;
                EXPECT_EQ(0, ctx->page_modules.module_count);
                EXPECT_EQ(nullptr, ctx->load_hook);
            } else {
                // A failure the creation recovered from.
                ASSERT_NE(nullptr, Adapter(ctx.get()));
                EXPECT_EQ(1, DomBind_CheckBinding(&Adapter(ctx.get())->binding));
            }
            EngineContext_Term(ctx.get());
            // Checked after each failed position, so a leak is reported with the allocation number
            // of the trace.
            EXPECT_EQ(before, CoreHost_HeapUsage());
        }
    }
    // The hook outlives this test's context, and a later engine start would otherwise still arm
    // failures.
    EngineContext_StepHook = nullptr;
    EXPECT_GT(without, 2);
}

// A frame showing a small page whose page view asks the registry for the
// script module, as the element handling does.
class ScriptModuleViewTest : public ScriptModuleTest {
protected:
    std::unique_ptr<EngineContext> ctx = std::make_unique<EngineContext>();
    std::unique_ptr<DocumentFrame> frame = std::make_unique<DocumentFrame>();
    std::unique_ptr<PageDocument> document = std::make_unique<PageDocument>();
    TestVocabularies vocab;
    // Set only once the engine's start has succeeded. If SetUp stops before that, TearDown still
    // runs and must not end a context that never started.
    bool started = false;

    void SetUp() override
    {
        ScriptModuleTest::SetUp();
        ASSERT_EQ(1, EngineContext_Init(ctx.get()));
        started = true;
        ASSERT_NE(nullptr, Adapter(ctx.get()));
        ASSERT_EQ(1, Document_Create(&document->tree, nullptr));
        document->tree.charset = CHARSET_UTF8;
        void *html = TestTree_Element(&document->tree, vocab, document->tree.heap.root, "html");
        TestTree_Element(&document->tree, vocab, html, "div");
        frame->documents.current = document.get();
        frame->documents.frame = frame.get();
        document->holder = &frame->documents;
        // The page view finds its modules through the registry pointer, so it is tied to this
        // context's registry before a test asks for the module.
        PageView *view = &frame->page_view;
        view->flags = VIEW_ACTIVE;
        view->frame = frame.get();
        view->registry = &ctx->page_modules;
    }
    // The view goes first because its instance uses both the document and the engine. The engine
    // is ended before the base class checks the heap.
    void TearDown() override
    {
        StopView();
        Document_Free(&document->tree);
        if (started)
            EngineContext_Term(ctx.get());
        ScriptModuleTest::TearDown();
    }
    PageModuleSlot *Slot() { return &frame->page_view.module_slots[0]; }
    ScriptAdapterInstance *Instance() { return (ScriptAdapterInstance *)Slot()->instance; }
    void StopView()
    {
        // May be called with nothing started and more than once: the instance is cleared below, so
        // the call from TearDown after a test's own StopView does nothing.
        PageModuleSlot *slot = Slot();
        if (slot->module && slot->instance && slot->module->instance_free)
            slot->module->instance_free(slot);
        slot->instance = nullptr;
    }
    // Runs the text in the view's realm to its end: "" when it finished,
    // else what stopped it.
    std::string Run(const std::string &text)
    {
        ScriptAdapterInstance *in = Instance();
        if (!in)
            return "no view";
        ScriptContextHandle run = ScriptAdapter_Compile(in, text.data(), (int32_t)text.size(), nullptr);
        if (!run)
            return "not compiled";
        int slices = 0;
        while (ScriptAdapter_IsRunning(in, run) && slices++ < 100000)
            ScriptAdapter_RunSlice(in, run);
        ScriptContext *c = (ScriptContext *)run->block;
        // The state is read before the context is freed. A fault is tested first; a raised value
        // that is still pending or in the caught state at the end counts as uncaught.
        std::string outcome = Script_IsFault(c->error_state)                                             ? "fatal"
                              : c->error_state == SCRIPT_STATE_PENDING || c->error_state == SCRIPT_STATE_CAUGHT ? "uncaught"
                                                                                                                : "";
        ScriptAdapter_FreeContext(in, run);
        return outcome;
    }
    std::string GlobalText(const char *name)
    {
        ScriptAdapterInstance *in = Instance();
        ScriptContextHandle c = Script_NewContext(in->realm);
        int32_t global = ((ScriptRealm *)in->realm->block)->global;
        ScriptValue v = Script_Undefined();
        // Differs from an empty string on purpose, so a script that stored '' can be told from one
        // that never set the global.
        std::string text = "<absent>";
        if (Script_GetPropertyByName(c, global, name, (int32_t)strlen(name), &v) == 1) {
            if (Script_IsString(v))
                text.assign(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string));
            else {
                // The first call has no buffer and gives the length, the second writes into the
                // text sized by it. Numbers, booleans and null thus get a text here too.
                text.resize((size_t)Script_ValueText(nullptr, &v));
                text.resize((size_t)Script_ValueText(text.data(), &v));
            }
        }
        Script_ReleaseValue(&v);
        Script_FreeContext(c);
        return text;
    }
};

// Counts the calls that go through the module's own table entry. The real function is kept so that
// the counting one can pass the call on and return its answer.
int g_next_runs = 0;
int32_t (*g_real_next_run)(PageModuleSlot *, int32_t) = nullptr;
int32_t CountingNextRun(PageModuleSlot *slot, int32_t flag)
{
    g_next_runs++;
    return g_real_next_run(slot, flag);
}

TEST_F(ScriptModuleViewTest, WithScriptsOffAViewGetsNoInstanceAndNoRunIsAsked)
{
    PageModule *module = ctx->page_modules.module;
    g_real_next_run = module->next_run;
    module->next_run = CountingNextRun;
    g_next_runs = 0;
    // Switching scripts off disables the module in the registry but does not remove it: the
    // adapter and its engine remain, with no realm. That is why scripts can be turned on again
    // further down without a new engine start.
    ApplyNumber(ctx.get(), SET_SCRIPT_SWITCHES, SCRIPT_SWITCHES_OFF);
    EXPECT_EQ(0, ctx->page_modules.module_enabled);
    EXPECT_EQ(nullptr, PageView_GetModule(&frame->page_view, SCRIPT_MODULE_ID, 1));
    EXPECT_EQ(nullptr, Slot()->instance);
    EXPECT_EQ(nullptr, Slot()->module) << "the view's module pass would ask this slot";
    // A missing adapter gives -1, so the check fails instead of reading through a null pointer.
    EXPECT_EQ(0, Adapter(ctx.get()) ? ScriptAdapter_Engine(Adapter(ctx.get()))->realm_count : -1);
    EXPECT_EQ(0, g_next_runs);

    // Scripts on again: the next request starts the view.
    ApplyNumber(ctx.get(), SET_SCRIPT_SWITCHES, 0);
    PageModuleSlot *slot = PageView_GetModule(&frame->page_view, SCRIPT_MODULE_ID, 1);
    ASSERT_NE(nullptr, slot);
    ASSERT_NE(nullptr, Instance());
    EXPECT_NE(nullptr, Instance()->realm);
    EXPECT_EQ(SCRIPT_NO_DELAY, slot->module->next_run(slot, 0));
    EXPECT_EQ(1, g_next_runs);
    // The module entry is put back before the view and the engine are taken down.
    module->next_run = g_real_next_run;
}

// The option word of the settings (low bits of the script switches) gives
// the engine's option flags, and a new view's realm its options.
TEST_F(ScriptModuleViewTest, RealmOptionsFromEachOptionWord)
{
    // The read-only and sizes bits count only together with compatibility. Alone they give 0, and
    // with NO_ASI they leave just that option, while compatibility with read-only gives COMPAT and
    // OPTION_16.
    struct Case {
        int32_t word;
        uint32_t options;
    } cases[] = {
        {0, 0},
        {SCRIPT_OPTION_COMPAT, SCRIPT_REALM_COMPAT},
        {SCRIPT_OPTION_NO_ASI, SCRIPT_REALM_NO_ASI},
        {SCRIPT_OPTION_READ_ONLY, 0},   // only with compatibility
        {SCRIPT_OPTION_SIZES, 0},
        {SCRIPT_OPTION_COMPAT | SCRIPT_OPTION_READ_ONLY, SCRIPT_REALM_COMPAT | SCRIPT_REALM_OPTION_16},
        {SCRIPT_OPTION_COMPAT | SCRIPT_OPTION_SIZES, SCRIPT_REALM_COMPAT | SCRIPT_REALM_OPTION_32},
        {SCRIPT_OPTION_NO_ASI | SCRIPT_OPTION_READ_ONLY | SCRIPT_OPTION_SIZES, SCRIPT_REALM_NO_ASI},
        {SCRIPT_OPTION_BITS,
         SCRIPT_REALM_COMPAT | SCRIPT_REALM_NO_ASI | SCRIPT_REALM_OPTION_16 | SCRIPT_REALM_OPTION_32},
        // The clock switch beside the word changes no option.
        {(int32_t)SCRIPT_SWITCHES_CLOCK | (int32_t)SCRIPT_OPTION_NO_ASI, SCRIPT_REALM_NO_ASI},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        // The word is applied before the view is requested, because the realm receives its options
        // when it is made. Each case stops its view so that the next request makes a new realm.
        ApplyNumber(ctx.get(), SET_SCRIPT_SWITCHES, c.word);
        ASSERT_NE(nullptr, PageView_GetModule(&frame->page_view, SCRIPT_MODULE_ID, 1));
        ASSERT_NE(nullptr, Instance());
        EXPECT_EQ(c.options, ((ScriptRealm *)Instance()->realm->block)->options);
        StopView();
    }
}

TEST_F(ScriptModuleViewTest, NavigatorValuesThroughTheModuleOptionBroadcast)
{
    ScriptAdapter *adapter = Adapter(ctx.get());
    struct Case {
        int32_t option;
        const char *text;   // null clears
    } cases[] = {
        {NAV_APP_NAME, "Quorvel"}, {NAV_APP_VERSION, "9.1"}, {NAV_PLATFORM, "Linux"},
        {NAV_LANGUAGE, "de"},      {NAV_LANGUAGE, nullptr},  {NAV_PRODUCT_SUB, "2024"},
    };
    // The rows run in order on one adapter: "de" fills the language slot and the null text right
    // after it has to empty the same slot.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        ASSERT_EQ(1, Engine_SetModuleOption(ctx.get(), c.option, c.text, c.text ? (int32_t)strlen(c.text) : 0));
        HeapHandle slot = adapter->binding.navigator[c.option];
        if (!c.text) {
            EXPECT_EQ(nullptr, slot);
            continue;
        }
        ASSERT_NE(nullptr, slot);
        EXPECT_STREQ(c.text, (const char *)slot->block);
    }
    ASSERT_EQ(1, Engine_SetUserAgent(ctx.get(), "Agent/3"));
    ASSERT_NE(nullptr, adapter->binding.user_agent);
    EXPECT_EQ(std::string("Agent/3"),
              std::string(Atom_Text(adapter->binding.user_agent), (size_t)Atom_Length(adapter->binding.user_agent)));
    // The cookie bit follows the cookie mode: modes 0 and 1 allow cookies.
    for (int32_t mode : {0, 1, 2, 3}) {
        ApplyNumber(ctx.get(), SET_COOKIE_MODE, mode);
        // Modes 0 and 1 must leave the bit set and modes 2 and 3 clear. Going upwards, the loop
        // sees both the kept bit and its removal.
        EXPECT_EQ(mode <= 1, (adapter->binding.flags & BINDING_COOKIES_ENABLED) != 0) << mode;
    }
}

// The window's interface objects are made once per view; an assignment
// replaces one with a plain value; DOMParser reads as its constructor,
// made once, whose prototype is the interface's; a method row whose
// function is a placeholder raises DOMException 9.
TEST_F(ScriptModuleViewTest, InterfaceObjectsAndPlaceholdersAsAPageSeesThem)
{
    ASSERT_NE(nullptr, PageView_GetModule(&frame->page_view, SCRIPT_MODULE_ID, 1));
    // Each interface is read twice, through window and as a bare name, and compared by identity: a
    // new object on each read would make the first two results false.
    ASSERT_EQ("", Run("var n1 = window.Node, n2 = Node, d1 = window.HTMLDivElement, d2 = HTMLDivElement;"
                      "same = (n1 === n2) + ' ' + (d1 === d2) + ' ' + (n1 !== d1) + ' ' + typeof n1;"
                      "parser = typeof window.DOMParser + ' ' + (window.DOMParser === DOMParser) + ' ' +"
                      " (DOMParser.prototype.constructor === DOMParser) + ' ' + (new DOMParser() instanceof DOMParser);"));
    EXPECT_EQ("true true true object", GlobalText("same"));
    EXPECT_EQ("function true true true", GlobalText("parser"));
    ScriptAdapterInstance *in = Instance();
    for (int32_t iface : {IFACE_NODE, IFACE_HTML_DIV_ELEMENT}) {
        // Looks the interface up in the view's wrapper table by kind and interface number, with
        // the rest of the key zero. An entry exists because the script above read both names.
        WrapperEntry key{};
        key.kind = WRAP_INTERFACE;
        key.key[0] = iface;
        WrapperEntry *entry = DomBind_FindEntry(&in->db, &key);
        ASSERT_NE(nullptr, entry) << iface;
        EXPECT_EQ(HOST_CLASS_INTERFACE, Script_ObjectClass(in->db.engine, entry->object)->id);
    }
    // The assignment goes to window.Node and the bare name is read with it, so "5 5" shows that
    // both ways lead to the same replaced property.
    ASSERT_EQ("", Run("window.Node = 5; after = window.Node + ' ' + Node;"));
    EXPECT_EQ("5 5", GlobalText("after"));

    // A wrapper of the page's div as the global "div".
    void *div = NodeHeap_Header(&document->tree.heap, NodeHeap_Header(&document->tree.heap,
                                                                      document->tree.heap.root)->first_child)
                    ->first_child;
    ScriptContextHandle c = Script_NewContext(in->realm);
    ASSERT_NE(nullptr, c);
    ScriptValue wrapper = Script_Undefined();
    ASSERT_NE(0, DomBind_WrapDocumentNode(&in->adapter->binding, c, in->db.window_record, div, 0, -1, &wrapper));
    int32_t global = ((ScriptRealm *)in->realm->block)->global;
    ASSERT_EQ(1, Script_PutPropertyByName(c, global, "div", 3, &wrapper, 0));
    // Every method row has its native now: the placeholder native itself,
    // as a method of the div.
    static const ScriptNativeDescriptor kPlaceholder = {"unbuilt", DomBind_PlaceholderMethod, 0, nullptr};
    int32_t holder = ((ScriptRealm *)in->realm->block)->holder;
    int32_t unbuilt = Script_NewNativeFunction(c, holder, SCRIPT_GEN_YOUNG, 0, 0, &kPlaceholder, 0);
    ASSERT_NE(0, unbuilt);
    ScriptValue method = Script_ObjectValue(in->db.engine, unbuilt);
    ASSERT_EQ(1, Script_PutPropertyByName(c, global, "unbuilt", 7, &method, 0));
    // The global's property now holds the function, so the reference from its creation can be
    // dropped before the scripts use it.
    Script_RefObject(in->db.engine, unbuilt, -1);
    Script_FreeContext(c);
    // Called without and with arguments, since the placeholder has to raise the same error
    // whatever it is given. The script catches the error itself, so Run reports a clean end and
    // the details come back through the global.
    for (const char *call : {"unbuilt.call(div)", "unbuilt.call(div, 'beforeend', 'x')"}) {
        SCOPED_TRACE(call);
        ASSERT_EQ("", Run(std::string("try { ") + call + "; caught = 'none'; }"
                          " catch (e) { caught = e.code + ' ' + e.name + ' ' + (e instanceof Error); }"));
        EXPECT_EQ("9 NOT_SUPPORTED_ERR true", GlobalText("caught"));
    }
}

}  // namespace
