// Tests of the script page module's operations: the module's block and
// engine, views (realm options, the window global, failures), compiling and
// running slices, handler calls, and the tick's collection policy.
//
// Everything runs against the real binding and object store: a small page
// (an html element with a div) stands in a frame of a bare engine context
// (its keyed store and record root only).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/markup/page_document.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "support/markup_trees.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"

// ---------------------------------------------------------------- fixture

namespace {

ScriptRealm *Realm(ScriptRealmHandle h) { return (ScriptRealm *)h->block; }

// Counts the linked list itself, not realm_count. The two differ after a view stops: the count
// drops at once, while the realm stays linked until the next full collection, so a test can see 1
// from realm_count and 2 from here.
int32_t RealmListLength(ScriptEngine *engine)
{
    int32_t n = 0;
    for (ScriptRealmHandle h = engine->realms; h; h = Realm(h)->next)
        n++;
    return n;
}

// Empties a store and leaves it blank, so that IdTree_Init can build a new one in the same place,
// as the test of creation without the store does.
void FreeTree(IdTree *tree)
{
    HandleArray_FreeAll(&tree->pages);
    Heap_Free(tree->pages.table);
    *tree = IdTree{};
}

// Binding records of the store (every child of its root, flagged or not).
int32_t RecordCount(DomBinding *binding)
{
    int32_t n = 0;
    IdTreeCursor c;
    // A store without a reachable root answers -1, which keeps that state apart from the 0 of a
    // root without children.
    if (!binding->root_record || !IdTree_CursorBegin(&binding->records, binding->root_record, &c))
        return -1;
    // The link is read while the cursor's page is still held, because c.address points into that
    // page. The id is a plain number and stays usable after the unlock.
    int32_t id = ((IdTreeLinks *)c.address)->first_child;
    if (c.page)
        Heap_Unlock(c.page);
    // Walks the sibling chain by id, one cursor position at a time, and ends at id 0. A root with
    // no child skips the loop and gives 0.
    for (; id; n++) {
        IdTree_CursorBegin(&binding->records, id, &c);
        id = ((IdTreeLinks *)c.address)->next;
        if (c.page)
            Heap_Unlock(c.page);
    }
    return n;
}

// Fixture with a hand-built store and page. The adapter is not made in SetUp but by Create, so
// that tests of creation itself can prepare a store that is missing or short of memory first. A
// test that starts a view stops it before it ends, since TearDown frees only the block, the
// document and the store.
class ScriptAdapterTest : public EngineTest {
protected:
    std::unique_ptr<EngineContext> context = std::make_unique<EngineContext>();
    std::unique_ptr<DocumentFrame> frame = std::make_unique<DocumentFrame>();
    std::unique_ptr<PageDocument> document = std::make_unique<PageDocument>();
    TestVocabularies vocab;
    ScriptAdapter *adapter = nullptr;
    ScriptEngine *engine = nullptr;
    void *html = nullptr, *div = nullptr;

    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, IdTree_Init(&context->tree));
        context->record_root = IdTree_NewNode(&context->tree, 1);
        ASSERT_NE(0, context->record_root);
        ASSERT_EQ(1, Document_Create(&document->tree, nullptr));
        document->tree.charset = CHARSET_UTF8;
        html = TestTree_Element(&document->tree, vocab, document->tree.heap.root, "html");
        div = TestTree_Element(&document->tree, vocab, html, "div");
        // The links run both ways: the frame's document list names the document and the frame, and
        // the document's holder leads back to that list. Starting a view is given both ends, so
        // they have to agree.
        frame->documents.current = document.get();
        frame->documents.frame = frame.get();
        document->holder = &frame->documents;
    }
    // The order follows who uses what. The adapter's binding keeps its records in the context's
    // store, so the block goes first, then the document, then the records under the root, and last
    // the store that held them. The adapter may be null here, as after the tick test, which frees
    // its own blocks.
    void TearDown() override
    {
        ScriptAdapter_FreeBlock(adapter);
        Document_Free(&document->tree);
        HeapRecord_FreeAll(&context->tree, context->record_root);
        FreeTree(&context->tree);
        EngineTest::TearDown();   // the heap check: nothing of the module is left
    }
    // Makes the block and then its engine through the operation table, the way a caller of the
    // module reaches it. The extra flags are added to those that creation set. A failed ASSERT
    // leaves only this helper and not the calling test, so the test would go on with a null
    // engine.
    void Create(uint32_t engine_flags = 0)
    {
        adapter = ScriptAdapter_NewBlock(context.get());
        ASSERT_NE(nullptr, adapter);
        ASSERT_EQ(1, adapter->ops.create_engine(adapter, nullptr));
        engine = ScriptAdapter_Engine(adapter);
        engine->flags |= engine_flags;
    }
    // The view's wrapper of a node (0 when it could not be made).
    int32_t Wrap(ScriptAdapterInstance *in, void *node)
    {
        ScriptContextHandle ctx = Script_NewContext(in->realm);
        EXPECT_NE(nullptr, ctx);
        ScriptValue out = Script_Undefined();
        // The 0 after the node takes it as an ordinary node. The test of NodeIsUnwrapped passes 1
        // there to wrap the root as the document.
        int32_t obj = DomBind_WrapDocumentNode(&adapter->binding, ctx, in->db.window_record, node, 0, -1, &out);
        Script_FreeContext(ctx);
        return obj;
    }
    int32_t PrototypeOf(int32_t obj)
    {
        ScriptObject *r = Script_LockObject(engine, obj);
        int32_t p = r ? r->prototype : -1;
        if (r)
            Script_UnlockObject(engine, obj);
        return p;
    }
    // A failed start is reported but the instance is still returned, so tests check in->realm
    // before using it. The realm's host_data points into the instance, which therefore has to stay
    // alive until the view is stopped.
    std::unique_ptr<ScriptAdapterInstance> Start()
    {
        auto in = std::make_unique<ScriptAdapterInstance>();
        in->adapter = adapter;
        EXPECT_EQ(1, adapter->ops.start_view(in.get(), nullptr, document.get(), frame.get()));
        return in;
    }
    // A global of the view's realm read as text ("" when absent).
    std::string GlobalText(ScriptAdapterInstance *in, const char *name)
    {
        ScriptContextHandle ctx = Script_NewContext(in->realm);
        EXPECT_NE(nullptr, ctx);
        ScriptValue v = Script_Undefined();
        std::string text;
        // Only null, strings and integers are turned into text. Booleans, objects and undefined
        // give the same empty text as a missing global, which is why the test scripts build
        // strings such as '' + (event === null) before storing a result.
        if (Script_GetPropertyByName(ctx, Realm(in->realm)->global, name, (int32_t)strlen(name), &v) == 1) {
            if (v.type == SCRIPT_NULL)
                text = "null";
            else if (Script_IsString(v))
                text.assign(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string));
            else if (v.type == SCRIPT_INT)
                text = std::to_string(v.integer);
        }
        // The bytes were copied into the text above, so the value can be released before the text
        // is returned.
        Script_ReleaseValue(&v);
        Script_FreeContext(ctx);
        return text;
    }
    // Runs a context to its end with slices; the number of slices.
    int RunToEnd(ScriptAdapterInstance *in, ScriptContextHandle ctx)
    {
        int slices = 0;
        // The bound keeps a script that does not end from hanging the test; the context is then
        // still running when this returns. CompileAnswers also passes the null context of a failed
        // compile, counting on is_running to answer 0 for it.
        while (adapter->ops.is_running(in, ctx) && slices < 100000) {
            adapter->ops.run_slice(in, ctx);
            slices++;
        }
        return slices;
    }
};

// ---------------------------------------------------------------- the module and its engine

TEST_F(ScriptAdapterTest, InstallFillsTheSlotsInOrderAndCreationSetsTheEngineUp)
{
    Create();
    EXPECT_EQ(SCRIPT_MODULE_ID, adapter->module_id);
    EXPECT_EQ((uint32_t)SCRIPT_RUN_BUDGET_MS, adapter->budget_ms);
    EXPECT_EQ(context.get(), adapter->context);
    // The expected functions in the order of the members of ScriptAdapterOps. The loop below
    // compares by position, so a member that is moved shows up as a mismatch at its slot number.
    const void *expected[] = {
        (void *)ScriptAdapter_CreateEngine, (void *)ScriptAdapter_SetValue, (void *)ScriptAdapter_Shutdown,
        (void *)ScriptAdapter_FreeEngine, (void *)ScriptAdapter_FrameReleased,
        (void *)ScriptAdapter_NodeIsUnwrapped, (void *)ScriptAdapter_NodesChanged,
        (void *)ScriptAdapter_RunTimers, (void *)ScriptAdapter_Tick, (void *)ScriptAdapter_StartView,
        (void *)ScriptAdapter_Compile, (void *)ScriptAdapter_CompileTyped, (void *)ScriptAdapter_NextRun,
        (void *)ScriptAdapter_RunSlice, (void *)ScriptAdapter_FreeContext, (void *)ScriptAdapter_StopView,
        (void *)ScriptAdapter_MakeEvent, (void *)ScriptAdapter_ReleaseEvent,
        (void *)ScriptAdapter_PrepareHandlerCall, (void *)ScriptAdapter_HandlerDone,
        (void *)ScriptAdapter_IsRunning, (void *)ScriptAdapter_UnpinObject, (void *)ScriptAdapter_CancelView,
    };
    // Ties the list to the structure: a slot added to one without the other no longer compiles,
    // and the loop cannot leave part of the table unchecked or read past its end.
    static_assert(sizeof(ScriptAdapterOps) == sizeof expected, "23 slots");
    // Reads the structure as a plain array of pointers. This works because the size check above
    // leaves no room for padding or for members of another size.
    const void *const *slots = (const void *const *)&adapter->ops;
    for (size_t i = 0; i < std::size(expected); i++)
        EXPECT_EQ(expected[i], slots[i]) << "slot " << i;
    EXPECT_EQ(&adapter->binding, engine->binding);
    EXPECT_EQ(SCRIPT_RUN_BUDGET_MS, engine->slice_budget_ms);
    EXPECT_EQ(1, DomBind_CheckBinding(&adapter->binding));
    EXPECT_NE(nullptr, adapter->binding.node_class.get) << "the host class rows are filled";
    EXPECT_EQ(0, engine->realm_count);
    // A second creation is refused: the engine is made once.
    EXPECT_EQ(0, ScriptAdapter_CreateEngine(adapter, nullptr));
    // With no view started there is no timer to wait for, so the answer is the no-delay value and
    // not a time.
    EXPECT_EQ(SCRIPT_NO_DELAY, ScriptAdapter_RunTimers(adapter));
}

// The block can be made without a store; it is the engine's creation that needs one and answers 0.
// The refused adapter stays in the fixture and is freed by TearDown.
TEST_F(ScriptAdapterTest, CreationWithoutTheKeyedStoreIsRefused)
{
    FreeTree(&context->tree);
    adapter = ScriptAdapter_NewBlock(context.get());
    ASSERT_NE(nullptr, adapter);
    EXPECT_EQ(0, ScriptAdapter_CreateEngine(adapter, nullptr));
    // TearDown frees the records under record_root and then the store, so both are built again.
    // The old root id belonged to the freed store and must not be used with the new one.
    ASSERT_EQ(1, IdTree_Init(&context->tree));
    context->record_root = IdTree_NewNode(&context->tree, 1);
    ASSERT_NE(0, context->record_root);
}

TEST_F(ScriptAdapterTest, CreationUnderShortMemoryLeavesNothing)
{
    // The callback tells the sweep whether the creation went through as a whole. On either outcome
    // it has to give back what it took: the engine is shut down and freed only when it was made,
    // the block in both cases. What a failed creation left behind would show in the heap check of
    // TearDown.
    MemorySweep([&] {
        ScriptAdapter *a = ScriptAdapter_NewBlock(context.get());
        if (!a)
            return false;
        int made = ScriptAdapter_CreateEngine(a, nullptr);
        if (made) {
            ScriptAdapter_Shutdown(a);
            ScriptAdapter_FreeEngine(a);
        }
        ScriptAdapter_FreeBlock(a);
        return made == 1;
    });
}

TEST_F(ScriptAdapterTest, SetValueKeepsTheUserAgentAndCopiesNavigatorTexts)
{
    Create();
    Atom agent = Atom_Intern("Agent/1", 7, 0);
    ASSERT_NE(nullptr, agent);
    // A null user agent is refused with 0, unlike a null navigator text, which is accepted further
    // down and empties its slot.
    EXPECT_EQ(0, ScriptAdapter_SetValue(adapter, NAV_USER_AGENT, nullptr));
    EXPECT_EQ(1, ScriptAdapter_SetValue(adapter, NAV_USER_AGENT, agent));
    Atom_AddRef(agent, -1);   // the binding holds its own reference
    // The same atom is expected and not an equal text: the user agent is kept by reference, while
    // the navigator texts are copied.
    EXPECT_EQ(agent, adapter->binding.user_agent);

    HandleString text = HStr_Create("ja", 2);
    ASSERT_NE(nullptr, text);
    struct Case {
        int32_t id;
        HandleString value;
        int answer;
        bool stored;
    } cases[] = {
        {NAV_LANGUAGE, text, 1, true},   {NAV_PRODUCT_SUB, text, 1, true}, {NAV_APP_CODE_NAME, text, 1, true},
        {NAV_LANGUAGE, nullptr, 1, false}, {NAV_SLOTS, text, 1, false},    {-3, text, 1, false},
    };
    // The rows run in order on one adapter. The language is stored as "ja" by the first row and
    // cleared by the null value of the fourth. Ids outside the slots, NAV_SLOTS and -3, are
    // answered with 1 as well but store nothing.
    for (const Case &c : cases) {
        EXPECT_EQ(c.answer, ScriptAdapter_SetValue(adapter, c.id, c.value)) << c.id;
        // Keeps the check inside the array: for the ids NAV_SLOTS and -3 there is no slot that
        // could be read.
        if (c.id > 0 && c.id < NAV_SLOTS) {
            HeapHandle slot = adapter->binding.navigator[c.id];
            EXPECT_EQ(c.stored, slot != nullptr) << c.id;
            if (slot) {
                EXPECT_NE(text, slot) << "the slot keeps a copy";
                EXPECT_STREQ("ja", (const char *)slot->block);
            }
        }
    }
    // The slots hold copies, so the text still belongs to the test.
    Heap_FreeHandleAndBlock(text);
}

// ---------------------------------------------------------------- views

TEST_F(ScriptAdapterTest, StartViewMakesTheWindowGlobalWithEventNull)
{
    Create();
    auto in = Start();
    ASSERT_NE(nullptr, in->realm);
    EXPECT_EQ(1, engine->realm_count);
    ScriptRealm *realm = Realm(in->realm);
    // The realm points at the db member inside the instance itself, so a started instance must not
    // be moved or copied to another place.
    EXPECT_EQ(&in->db, realm->host_data);
    EXPECT_EQ(CHARSET_UTF8, realm->charset);
    EXPECT_EQ((int32_t)SCRIPT_REALM_WORD_16_VALUE, realm->word16);
    int32_t global = realm->global;
    ASSERT_NE(0, global);
    // The global is a host object of the node class whose internal value carries the interface
    // number, here that of the window.
    EXPECT_EQ(IFACE_WINDOW, Script_InternalValue(engine, global).integer);
    EXPECT_EQ(HOST_CLASS_NODE, Script_ObjectClass(engine, global)->id);
    ScriptObject *record = Script_LockObject(engine, global);
    EXPECT_LE(record->youngest_ref, SCRIPT_GEN_YOUNG);
    Script_UnlockObject(engine, global);
    EXPECT_EQ("null", GlobalText(in.get(), "event"));
    EXPECT_EQ(frame.get(), in->db.frame);
    // A second start of a started view is refused and changes nothing.
    EXPECT_EQ(0, ScriptAdapter_StartView(in.get(), nullptr, document.get(), frame.get()));
    EXPECT_EQ(1, engine->realm_count);
    ScriptAdapter_StopView(in.get());
    // Stopping clears the realm handle. Compiling and preparing a handler call give no context
    // afterwards, as later tests check.
    EXPECT_EQ(nullptr, in->realm);
}

TEST_F(ScriptAdapterTest, RealmOptionsFollowTheEngineFlags)
{
    // The numbers in the names do not line up: engine option 8 gives realm option 16, and engine
    // option 16 gives realm option 32. Engine options 1, 8 and 16 together therefore give COMPAT,
    // OPTION_16 and OPTION_32.
    struct Case {
        uint32_t engine_flags;
        uint32_t options;
    } cases[] = {
        {0, 0},
        {SCRIPT_ENGINE_OPTION_1, SCRIPT_REALM_COMPAT},
        {SCRIPT_ENGINE_OPTION_2, SCRIPT_REALM_NO_ASI},
        {SCRIPT_ENGINE_OPTION_8, SCRIPT_REALM_OPTION_16},
        {SCRIPT_ENGINE_OPTION_16, SCRIPT_REALM_OPTION_32},
        {SCRIPT_ENGINE_OPTION_1 | SCRIPT_ENGINE_OPTION_8 | SCRIPT_ENGINE_OPTION_16,
         SCRIPT_REALM_COMPAT | SCRIPT_REALM_OPTION_16 | SCRIPT_REALM_OPTION_32},
        {SCRIPT_ENGINE_OPTION_1 | SCRIPT_ENGINE_OPTION_2 | SCRIPT_ENGINE_OPTION_8 | SCRIPT_ENGINE_OPTION_16,
         SCRIPT_REALM_COMPAT | SCRIPT_REALM_NO_ASI | SCRIPT_REALM_OPTION_16 | SCRIPT_REALM_OPTION_32},
        // Collection and string-method flags give no option.
        {SCRIPT_ENGINE_WANT_YOUNG | SCRIPT_ENGINE_STRING_METHODS | SCRIPT_ENGINE_WANT_FULL, 0},
    };
    Create();
    for (const Case &c : cases) {
        // The flags are set before the start because the realm takes its options when it is made.
        // Assigning, and not adding, keeps out whatever creation or the case before had set.
        engine->flags = c.engine_flags;
        auto in = Start();
        ASSERT_NE(nullptr, in->realm);
        EXPECT_EQ(c.options, Realm(in->realm)->options) << "engine flags " << c.engine_flags;
        ScriptAdapter_StopView(in.get());
        // Stopping the view has asked for a full collection; clearing the flags drops that request
        // along with the options of the case.
        engine->flags = 0;
    }
}

TEST_F(ScriptAdapterTest, AStartFailingAtEachAllocationLeavesTheRealmCount)
{
    Create();
    auto first = Start();   // a view already running
    // Carries out the collection the first start may have asked for, so that the record count
    // taken below is a settled starting point.
    ScriptAdapter_Tick(adapter);
    int32_t before = engine->realm_count;
    int32_t records = RecordCount(&adapter->binding);
    // Each round uses a fresh instance beside the running one. A start that succeeds adds one
    // realm and is stopped again. A start that fails must leave a null realm and the old counts of
    // realms and binding records.
    int failures = FailEachAllocation([&] {
        ScriptAdapterInstance in{};
        in.adapter = adapter;
        if (ScriptAdapter_StartView(&in, nullptr, document.get(), frame.get())) {
            EXPECT_EQ(before + 1, engine->realm_count);
            ScriptAdapter_StopView(&in);
        } else {
            EXPECT_EQ(nullptr, in.realm);
            EXPECT_EQ(before, engine->realm_count);
            EXPECT_EQ(records, RecordCount(&adapter->binding)) << "the view's binding was torn down";
        }
        // The realm of a stopped view leaves the list only in a full collection. Without this tick
        // each successful round would add to the list, and the length check would fail.
        ScriptAdapter_Tick(adapter);
        EXPECT_EQ(before, RealmListLength(engine));
    });
    // More than two failures show that the injected failures reached into the start and did not
    // end at its first allocations.
    EXPECT_GT(failures, 2);
    EXPECT_EQ("null", GlobalText(first.get(), "event"));
    ScriptAdapter_StopView(first.get());
}

namespace {
// The release callback receives only the record, so the count has to live outside the test. The
// test sets it to 0 before use.
int g_keyed_released = 0;
void CountRelease(HeapRecord *) { g_keyed_released++; }
}  // namespace

TEST_F(ScriptAdapterTest, StopViewFreesKeyedRecordsAndTheRealmLeavesAtTheNextFullCollection)
{
    Create();
    auto kept = Start();
    auto in = Start();
    // Both ids are saved now because StopView clears in->realm, while the object and the realm
    // themselves are looked at after the stop.
    int32_t global = Realm(in->realm)->global;
    ScriptRealmHandle realm = in->realm;
    g_keyed_released = 0;
    // Two records of different kinds hang under the view's own keyed node. Each one calls
    // CountRelease when it is freed, so stopping the view must bring the count to 2.
    for (uint32_t kind : {20001u, 30000u}) {
        HeapRecord record{kind, CountRelease, 0, (int16_t)sizeof(HeapRecord), nullptr};
        ASSERT_NE(0, HeapRecord_Set(&context->tree, &record, (int32_t)sizeof record, in->db.keyed_node));
    }
    // Uses up any collection still pending from the two starts, so that the full collection
    // counted further down is the one the stop asks for.
    ScriptAdapter_Tick(adapter);
    ASSERT_EQ(2, RealmListLength(engine));
    int32_t full_before = engine->collections[1];

    ScriptAdapter_StopView(in.get());
    EXPECT_EQ(2, g_keyed_released);
    EXPECT_EQ(1, engine->realm_count);
    // The window object outlives its view but is cut off from it: its class becomes the inert one
    // and its prototype becomes 0, so it no longer leads into the stopped view's binding.
    EXPECT_EQ(HOST_CLASS_INERT, Script_ObjectClass(engine, global)->id);
    ScriptObject *window = Script_LockObject(engine, global);
    EXPECT_EQ(0, window->prototype);
    Script_UnlockObject(engine, global);
    EXPECT_TRUE(engine->flags & SCRIPT_ENGINE_WANT_FULL);
    EXPECT_EQ(2, RealmListLength(engine)) << "the realm waits for the collection";

    ScriptAdapter_Tick(adapter);
    EXPECT_EQ(full_before + 1, engine->collections[1]);
    EXPECT_EQ(1, RealmListLength(engine));
    // The realm that remains has to be the one of the view still running, and not merely some
    // single realm.
    EXPECT_EQ(kept->realm, engine->realms);
    EXPECT_NE(realm, engine->realms);
    ScriptAdapter_StopView(kept.get());
}

TEST_F(ScriptAdapterTest, TheTicksThreeCollectionCases)
{
    // The young and full columns say how many collections of each sort the tick adds. When both
    // are wanted only the full one runs. With no realm left nothing is collected; the whole object
    // store is emptied, so both counters stay as they were.
    struct Case {
        const char *name;
        uint32_t flags;
        bool realm_left;
        int young, full;
        bool destroyed;
    } cases[] = {
        {"full wanted, a realm left", SCRIPT_ENGINE_WANT_FULL | SCRIPT_ENGINE_WANT_YOUNG, true, 0, 1, false},
        {"full wanted, no realm", SCRIPT_ENGINE_WANT_FULL | SCRIPT_ENGINE_STRING_METHODS, false, 0, 0, true},
        {"young wanted", SCRIPT_ENGINE_WANT_YOUNG, true, 1, 0, false},
        {"nothing wanted", 0, true, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        auto in = Start();
        if (!c.realm_left)
            ScriptAdapter_StopView(in.get());
        // Starting and, in the second case, stopping the view leave requests in the flags. This
        // tick carries them out so that the counters read below change only through the flags of
        // the case.
        ScriptAdapter_Tick(adapter);   // whatever the start asked for
        int32_t held = Script_AllocObject(engine, SCRIPT_GEN_OLD);
        ASSERT_NE(0, held);
        Script_SetClass(engine, held, &ScriptObjectClass);
        // The test's own reference is what keeps this object through the collections. In the case
        // without a realm it is lost in spite of that reference.
        Script_RefObject(engine, held, 1);
        // Sets exactly the flags of the case. STRING_METHODS is included in the second row to show
        // that emptying the store clears it too.
        engine->flags = c.flags;
        int32_t young = engine->collections[0], full = engine->collections[1];
        int64_t objects = engine->objects.count;
        ASSERT_GT(objects, 0);
        EXPECT_EQ(SCRIPT_NO_DELAY, ScriptAdapter_Tick(adapter));
        EXPECT_EQ(young + c.young, engine->collections[0]);
        EXPECT_EQ(full + c.full, engine->collections[1]);
        // Both requests are used up by one tick, also when only the full collection was run.
        EXPECT_EQ(0u, engine->flags & (SCRIPT_ENGINE_WANT_FULL | SCRIPT_ENGINE_WANT_YOUNG));
        if (c.destroyed) {
            EXPECT_EQ(0, engine->objects.count);
            EXPECT_EQ(0u, engine->flags & SCRIPT_ENGINE_STRING_METHODS);
            EXPECT_EQ(nullptr, engine->realms);
        } else {
            // The reference is given back only where the object still exists; in the other branch
            // its index no longer names anything.
            EXPECT_NE(nullptr, Script_ObjectClass(engine, held)) << "a held object stays";
            Script_RefObject(engine, held, -1);
        }
        if (c.realm_left)
            ScriptAdapter_StopView(in.get());
        // Every case builds its own adapter, so the block is freed here. The pointer is cleared
        // because TearDown would free the last one a second time.
        ScriptAdapter_FreeBlock(adapter);
        adapter = nullptr;
    }
}

// ---------------------------------------------------------------- compiling and running

TEST_F(ScriptAdapterTest, CompiledTextRunsInSlicesAndSetsAGlobal)
{
    Create();
    auto in = Start();
    static const char kSource[] = "var n = 0; for (var i = 0; i < 50; i++) n += i; var done = 'yes' + n;";
    const int32_t options[] = {1, -1, 0};
    // The clock moves by a whole budget at each reading, so a slice finds its time used up at its
    // first check and the short loop is cut into many slices.
    TestHost_SetTickStep(SCRIPT_RUN_BUDGET_MS);   // every slice runs out at once
    // The clock races a whole slice at every reading: the run's time limit
    // would end the script; only the slicing is tested here.
    engine->run_time_limit_ms = 0;
    ScriptContextHandle ctx = ScriptAdapter_Compile(in.get(), kSource, (int32_t)sizeof kSource - 1, options);
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(1, ScriptAdapter_IsRunning(in.get(), ctx));
    // An answer of 0 means run again at once. The sum of 0 to 49 is 1225, so the finished script
    // leaves "yes1225", which shows that no step was lost or repeated between slices.
    int zero_answers = 0, slices = 0;
    while (ScriptAdapter_IsRunning(in.get(), ctx) && slices++ < 100000)
        if (ScriptAdapter_RunSlice(in.get(), ctx) == 0)
            zero_answers++;
    // The clock step is a setting of the test host and not of this view, so it goes back to 0
    // before the remaining calls.
    TestHost_SetTickStep(0);
    EXPECT_GT(zero_answers, 1) << "slices that ran out ask to run again at once";
    EXPECT_EQ(SCRIPT_NO_DELAY, ScriptAdapter_RunSlice(in.get(), ctx)) << "an ended run has nothing to do";
    // The flag is cleared first, so that finding it set below proves that freeing the context
    // asked for the young collection.
    engine->flags &= ~SCRIPT_ENGINE_WANT_YOUNG;
    ScriptAdapter_FreeContext(in.get(), ctx);
    EXPECT_TRUE(engine->flags & SCRIPT_ENGINE_WANT_YOUNG);
    EXPECT_EQ("yes1225", GlobalText(in.get(), "done"));
    EXPECT_EQ(SCRIPT_NO_DELAY, ScriptAdapter_NextRun(in.get()));
    ScriptAdapter_StopView(in.get());
}

TEST_F(ScriptAdapterTest, CompileAnswers)
{
    Create();
    auto in = Start();
    // A precompiled image: magic, an empty name table, then a top-level
    // script function whose code pushes 42 and ends.
    auto word = [](int32_t v) { return std::string((const char *)&v, 4); };
    // The piece with an embedded zero byte is given its length of 2; built from the literal alone,
    // the string would end before that byte and the image would be one byte short.
    std::string image = "0010" + word(0) + word(0) + word(-1) + "00" + std::string("\x80\x00", 2) + word(-1) +
                        word(0) + word(0) + word(2) + std::string("\x04", 1) + word(42) + "\x82" + word(0);
    struct Case {
        std::string source;
        int32_t content_type;
        int32_t answer;
    } cases[] = {
        {"var typed = 1;", 10, 0},
        {"var typed = ;", 10, -8},
        {image, 89, 0},
        {"0010", 89, -8},                            // the magic alone
        {image.substr(0, image.size() - 1), 89, -8},   // cut inside its last field
        {"var typed = 2;", 89, -8},                  // text is not an image
    };
    for (const Case &c : cases) {
        const int32_t options[] = {1, c.content_type};
        // Starts as a pointer that is not null, so that the check below shows a failed compile
        // writing null and not merely leaving the variable alone.
        ScriptContextHandle ctx = reinterpret_cast<ScriptContextHandle>(1);
        EXPECT_EQ(c.answer,
                  ScriptAdapter_CompileTyped(in.get(), c.source.data(), (int32_t)c.source.size(), options, &ctx))
            << c.source;
        EXPECT_EQ(c.answer == 0, ctx != nullptr);
        // A failed case hands its null context to the run loop and to FreeContext as well, so the
        // loop needs no separate path for it.
        RunToEnd(in.get(), ctx);
        ScriptAdapter_FreeContext(in.get(), ctx);
    }
    // Only the first text ran. The second did not compile and the last was refused as an image, so
    // the value is neither 2 nor missing.
    EXPECT_EQ("1", GlobalText(in.get(), "typed"));
    const int32_t options[] = {1, -1, 0};
    EXPECT_EQ(nullptr, ScriptAdapter_Compile(in.get(), "if (", 4, options)) << "a compile error gives no context";
    ScriptAdapter_StopView(in.get());
    EXPECT_EQ(nullptr, ScriptAdapter_Compile(in.get(), "1", 1, options)) << "no realm, no context";
}

TEST_F(ScriptAdapterTest, AStoppedFrameRunsNothing)
{
    Create();
    auto in = Start();
    static const char kSource[] = "var ran = 1;";
    ScriptContextHandle ctx = ScriptAdapter_Compile(in.get(), kSource, (int32_t)sizeof kSource - 1, nullptr);
    ASSERT_NE(nullptr, ctx);
    // The stop is a flag on the frame and leaves the context untouched. While it is set IsRunning
    // answers 0, so a loop over IsRunning ends although the script has not finished. Once it is
    // cleared the same context is running again and completes from where it stood.
    frame->state_flags |= FRAME_STOPPED;
    EXPECT_EQ(SCRIPT_NO_DELAY, ScriptAdapter_RunSlice(in.get(), ctx));
    EXPECT_EQ(0, ScriptAdapter_IsRunning(in.get(), ctx));
    EXPECT_EQ(SCRIPT_NO_DELAY, ScriptAdapter_NextRun(in.get()));
    frame->state_flags &= ~FRAME_STOPPED;
    EXPECT_EQ("", GlobalText(in.get(), "ran"));
    EXPECT_EQ(1, ScriptAdapter_IsRunning(in.get(), ctx));
    RunToEnd(in.get(), ctx);
    EXPECT_EQ("1", GlobalText(in.get(), "ran"));
    ScriptAdapter_FreeContext(in.get(), ctx);
    ScriptAdapter_StopView(in.get());
}

TEST_F(ScriptAdapterTest, HandlerCallsRunAndEndWithEventNull)
{
    Create();
    auto in = Start();
    int32_t global = Realm(in->realm)->global;
    // Handler text compiled as a function of "event".
    static const char kHandler[] =
        "window_event = typeof event; null_event = '' + (event === null); event = 5; handled = 'text';";
    // With text given and function id 0 the handler is compiled here; the second call below passes
    // null text and a function id instead.
    ScriptContextHandle ctx =
        ScriptAdapter_PrepareHandlerCall(in.get(), kHandler, (int32_t)sizeof kHandler - 1, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, ctx);
    RunToEnd(in.get(), ctx);
    // Cleared so that the flag found after HandlerDone is known to come from that call.
    engine->flags &= ~SCRIPT_ENGINE_WANT_YOUNG;
    ScriptAdapter_HandlerDone(in.get(), ctx, nullptr);
    EXPECT_TRUE(engine->flags & SCRIPT_ENGINE_WANT_YOUNG);
    EXPECT_EQ("text", GlobalText(in.get(), "handled"));
    // Without a page event the one argument is null.
    EXPECT_EQ("object", GlobalText(in.get(), "window_event"));
    EXPECT_EQ("true", GlobalText(in.get(), "null_event"));

    // A function object as the handler, pinned only while the call is prepared.
    ScriptContextHandle setup = Script_NewContext(in->realm);
    ASSERT_NE(nullptr, setup);
    static const char kBody[] = "event = 'set'; called = 'function';";
    int32_t function = Script_CompileFunction(setup, Realm(in->realm)->holder, SCRIPT_GEN_YOUNG, nullptr, nullptr,
                                              0, kBody, (int32_t)sizeof kBody - 1, 1, 2, 0);
    Script_FreeContext(setup);
    ASSERT_NE(0, function);
    ScriptObject *record = Script_LockObject(engine, function);
    // The count before the preparation is the baseline: the pin taken for the call must be gone
    // again when the handler is done.
    int32_t refs = record->host_refs;
    Script_UnlockObject(engine, function);
    ctx = ScriptAdapter_PrepareHandlerCall(in.get(), nullptr, 0, nullptr, function, nullptr);
    ASSERT_NE(nullptr, ctx);
    RunToEnd(in.get(), ctx);
    // This function was compiled without a parameter named event, so its assignment reached the
    // global. The value is seen here before HandlerDone, which puts the global back to null as
    // checked below.
    EXPECT_EQ("set", GlobalText(in.get(), "event"));
    ScriptAdapter_HandlerDone(in.get(), ctx, nullptr);
    record = Script_LockObject(engine, function);
    EXPECT_EQ(refs, record->host_refs) << "the preparation's pin is dropped";
    Script_UnlockObject(engine, function);
    // Gives up the test's own reference to the compiled function, after its count has been
    // compared.
    Script_RefObject(engine, function, -1);
    EXPECT_EQ("function", GlobalText(in.get(), "called"));
    EXPECT_EQ("null", GlobalText(in.get(), "event"));
    (void)global;

    // Text that does not compile gives no context.
    EXPECT_EQ(nullptr, ScriptAdapter_PrepareHandlerCall(in.get(), "(", 1, nullptr, 0, nullptr));
    // Without a page event there is nothing to wrap, and the answer is 0 and not an object id.
    EXPECT_EQ(0, ScriptAdapter_MakeEvent(in.get(), nullptr));
    ScriptAdapter_StopView(in.get());
    EXPECT_EQ(nullptr, ScriptAdapter_PrepareHandlerCall(in.get(), "1", 1, nullptr, 0, nullptr));
}

TEST_F(ScriptAdapterTest, FrameReleasedFlagsTheFramesRecords)
{
    Create();
    auto in = Start();
    DocumentFrame other{};
    struct Case {
        DocumentFrame *frame;
        int window_gone;
        uint32_t flags;
    } cases[] = {
        {&other, 1, 0},
        {frame.get(), 0, RECORD_DOCUMENT_GONE},
        {frame.get(), 1, RECORD_DOCUMENT_GONE | RECORD_WINDOW_GONE},
    };
    // The rows act on one view and the flags add up, so their order matters: a foreign frame
    // changes nothing, the view's frame marks the document as gone, and the call with window_gone
    // adds the window's flag to it.
    for (const Case &c : cases) {
        ScriptAdapter_FrameReleased(adapter, c.frame, c.window_gone);
        BindingRecord *record = DomBind_Record(&adapter->binding, in->db.window_record);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(c.flags, record->flags);
    }
    ScriptAdapter_StopView(in.get());
}

// A change of a document's nodes resets the collections of that
// document's views, not of another's; an element's attribute map is kept.
TEST_F(ScriptAdapterTest, NodesChangedResetsTheDocumentsCollections)
{
    enum : int32_t { COLLECTION_COUNT_WORD = 2 };   // the item count among a collection entry's extra words
    Create();
    auto in = Start();
    int32_t element = Wrap(in.get(), div);
    ASSERT_NE(0, element);
    ScriptContextHandle ctx = Script_NewContext(in->realm);
    ASSERT_NE(nullptr, ctx);
    ScriptValue list = Script_Undefined(), attributes = Script_Undefined();
    ASSERT_NE(0, DomBind_WrapCollection(&adapter->binding, ctx, element, nullptr, 0, 0, IFACE_NODE_LIST, &list));
    ASSERT_NE(0, DomBind_AttributesOf(ctx, element, &attributes));
    ScriptString title = Script_NewString("t", 1);
    ASSERT_NE(nullptr, title);
    // This call answers 0 on success, unlike the calls around it that answer an id or 1.
    ASSERT_EQ(0, DomAttrMap_SetValue(ctx, attributes.index, "title", 5, title));
    Script_ReleaseString(title, -1);
    int32_t map_count = DomAttrMap_Item(ctx, attributes.index, ATTR_MAP_COUNT, 0);
    Script_FreeContext(ctx);
    ASSERT_EQ(SCRIPT_OBJECT, list.type);
    ASSERT_EQ(SCRIPT_OBJECT, attributes.type);
    WrapperEntry *entry = (WrapperEntry *)DomBind_HostWords(engine, list.index).entry;
    WrapperEntry *map = (WrapperEntry *)DomBind_HostWords(engine, attributes.index).entry;
    ASSERT_NE(nullptr, entry);
    ASSERT_NE(nullptr, map);
    ASSERT_EQ(WRAP_COLLECTION, entry->kind);
    // Plants a count of 5 as if the list had already been counted, so that a reset to 0 can be
    // told from a count that was never filled.
    entry->extra[COLLECTION_COUNT_WORD] = 5;
    PageDocument other{};
    int node = 0;
    // The node here is only the address of a local number. That is enough because the change
    // belongs to a document without views, whose nodes the call has no reason to read.
    ScriptAdapter_NodesChanged(adapter, &other, &node, &node);
    EXPECT_EQ(5, entry->extra[COLLECTION_COUNT_WORD]) << "another document's change";
    ScriptAdapter_NodesChanged(adapter, document.get(), div, html);
    EXPECT_EQ(0, entry->extra[COLLECTION_COUNT_WORD]);
    EXPECT_EQ(1, map_count);
    EXPECT_EQ(map_count, map->extra[COLLECTION_COUNT_WORD]) << "the attribute map changes only by its own calls";
    EXPECT_EQ(1, DomAttrMap_Check(engine, attributes.index));
    Script_ReleaseValue(&list);
    Script_ReleaseValue(&attributes);
    ScriptAdapter_StopView(in.get());
}

// Whether a node has a wrapper in some view: asked of each node taken
// as a node and the document node taken as the document.
TEST_F(ScriptAdapterTest, NodeIsUnwrappedFindsTheViewsWrappers)
{
    Create();
    auto in = Start();
    auto unwrapped = [&](void *node) {
        // Starts at -1, a value that is neither of the two answers, so a call that writes nothing
        // fails the check.
        int answer = -1;
        ScriptAdapter_NodeIsUnwrapped(adapter, document.get(), node, &answer);
        return answer;
    };
    // An answer of 1 means that no view holds a wrapper for the node. Wrapping the div turns only
    // its own answer to 0 and leaves that of its parent.
    EXPECT_EQ(1, unwrapped(div));
    ASSERT_NE(0, Wrap(in.get(), div));
    EXPECT_EQ(0, unwrapped(div));
    EXPECT_EQ(1, unwrapped(html));
    void *root = document->tree.heap.root;
    EXPECT_EQ(1, unwrapped(root));
    ScriptContextHandle ctx = Script_NewContext(in->realm);
    ASSERT_NE(nullptr, ctx);
    ScriptValue out = Script_Undefined();
    ASSERT_NE(0, DomBind_WrapDocumentNode(&adapter->binding, ctx, in->db.window_record, root, 1, -1, &out));
    Script_FreeContext(ctx);
    EXPECT_EQ(0, unwrapped(root));
    // A released frame's records no longer count.
    ScriptAdapter_FrameReleased(adapter, frame.get(), 0);
    // The wrapper made above still exists. Only the document-gone flag on the frame's records
    // takes it out of the search.
    EXPECT_EQ(1, unwrapped(div));
    ScriptAdapter_StopView(in.get());
}

// A node wrapper that nothing references survives a full collection while
// its entry names it: the second look-up finds the same live object with
// its own properties, and no new object takes its index.
TEST_F(ScriptAdapterTest, AWrapperOutlivesACollectionBetweenTwoLookUps)
{
    Create();
    auto in = Start();
    for (void *node : {div, html}) {
        int32_t first = Wrap(in.get(), node);
        ASSERT_NE(0, first);
        ScriptContextHandle ctx = Script_NewContext(in->realm);
        ASSERT_NE(nullptr, ctx);
        ScriptValue mark = Script_Int(7);
        // The property marks this very object. A wrapper made anew for the same node could look
        // the same in every other way but would not carry the 7.
        ASSERT_EQ(1, Script_PutPropertyByName(ctx, first, "mark", 4, &mark, 0));
        Script_Collect(engine, SCRIPT_COLLECT_FULL);
        // Had the collection freed the wrapper, a new allocation could take over its index. A
        // different index, together with the same id from the second look-up, shows that the
        // wrapper stayed.
        int32_t fresh = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
        ASSERT_NE(0, fresh);
        EXPECT_NE(first, fresh) << "the wrapper's index was freed and reused";
        Script_SetClass(engine, fresh, &ScriptObjectClass);
        Script_RefObject(engine, fresh, -1);
        EXPECT_EQ(first, Wrap(in.get(), node));
        EXPECT_EQ(&adapter->binding.node_class, Script_ObjectClass(engine, first));
        ScriptValue read = Script_Undefined();
        EXPECT_EQ(1, Script_GetPropertyByName(ctx, first, "mark", 4, &read));
        EXPECT_EQ(SCRIPT_INT, read.type);
        EXPECT_EQ(7, read.integer);
        Script_FreeContext(ctx);
    }
    EXPECT_EQ(1, DomBind_CheckDocumentBinding(&in->db));
    // After the view is gone its objects are inert and die by reachability,
    // giving their record references back.
    int32_t records = RecordCount(&adapter->binding);
    ScriptAdapter_StopView(in.get());
    // No realm is left, so this tick empties the object store, as the tick test shows for that
    // case. The wrappers' record references go with their objects, which brings the store's count
    // down to 0.
    ScriptAdapter_Tick(adapter);
    EXPECT_LT(RecordCount(&adapter->binding), records);
    EXPECT_EQ(0, RecordCount(&adapter->binding));
}

}  // namespace
