// engine_context_test.cpp: start and end of the context, scheme bindings,
// user agent, icons and the memory-shortage handler.
#include <cstring>
#include <string>

#include "engine/core/engine_request.h"
#include "engine/core/frame_load.h"
#include "engine/net/http_handler.h"
#include "engine/style/css_context.h"
#include "support/core_host.h"
#include "support/net_host.h"

namespace {

// Starts and ends engine contexts and checks what a start builds, what it refuses and that
// everything is given back. The fixture fills the record with junk and leaves the start to each
// test, which ends the context again if the start succeeded. Several tests take the heap usage
// before the start and expect the same figure after the end or after a failed start. The step hook
// and the purge table are globals shared by all tests: through the hook a test can fail a numbered
// step of the start or disturb it, and both must be put back afterwards.
class EngineContextTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        HeapDebugMoveAll = 1;
        std::memset(&ctx, 0xa5, sizeof ctx);   // init must not rely on a cleared record
    }
    void TearDown() override
    {
        // Clears the global hook also for a test that left early on a failed ASSERT or, like the
        // full decoder table's, never resets it.
        EngineContext_StepHook = nullptr;
        EngineTest::TearDown();
    }
    // Counts entries that match in both handler and argument, so those of another owner are left
    // out. A started context is expected to have one, an ended one none.
    static int purge_entries(EngineContext *ctx)
    {
        int n = 0;
        for (const HeapPurgeHandler &entry : HeapPurgeHandlers)
            n += entry.handler == Engine_ReleaseMemory && entry.argument == ctx;
        return n;
    }
    EngineContext ctx;
};

TEST_F(EngineContextTest, InitBuildsTheRecords)
{
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    EXPECT_EQ(1, ctx.charset_family);
    EXPECT_EQ(0, ctx.memory_level);
    EXPECT_EQ(nullptr, ctx.wake.function);
    EXPECT_EQ(7, ctx.schemes.next_id);
    EXPECT_EQ(0u, ctx.schemes.flags);
    EXPECT_EQ(80, ctx.schemes.http_port);
    EXPECT_EQ(443, ctx.schemes.https_port);
    EXPECT_EQ(-2, ctx.schemes.file_charset);
    EXPECT_EQ(MEDIA_TEXT_HTML, MediaTypes_Lookup(&ctx.media_types, "text/html", 9, MEDIA_BY_NAME));
    // These checks compare addresses: the loader and its parameters point back into this very
    // record, so a started context must not be copied or moved.
    EXPECT_EQ(&ctx.media_types, ctx.loader_params.media_types);
    EXPECT_EQ(&ctx.media_types, ctx.loader.media_types);
    EXPECT_EQ(&ctx.schemes, ctx.loader.schemes);
    EXPECT_EQ(&ctx.loader_params, ctx.loader.classifier_params);
    EXPECT_NE(nullptr, ctx.loader.default_handle);
    EXPECT_EQ(0x400, ctx.loader.default_load_mode);   // the default settings' cache mode
    EXPECT_EQ(30, ctx.loader.max_redirects);
    // A block may be larger than asked for. Any sufficient size is turned into the constant and
    // passes; a smaller one becomes -1 and fails.
    EXPECT_EQ(CONTEXT_WORK_BUFFER_BYTES, Heap_HandleSize(ctx.work_buffer) >= CONTEXT_WORK_BUFFER_BYTES
                                              ? CONTEXT_WORK_BUFFER_BYTES : -1);
    EXPECT_STREQ("<html><body>Content is expired.</body></html>", (const char *)Heap_Lock(ctx.expired_page));
    Heap_Unlock(ctx.expired_page);
    EXPECT_EQ(7, ctx.page_modules.decoder_count);
    // The style parser's settings hold their defaults from the start on.
    const CssConfig *css = ctx.page_modules.style_parser_settings;
    ASSERT_NE(nullptr, css);
    EXPECT_NE(nullptr, css->lookup_property);
    EXPECT_NE(nullptr, css->value_parsers);
    EXPECT_NE(nullptr, css->cascade_filter);
    EXPECT_EQ(4, css->sizes[2]);   // "medium" borders
    EXPECT_EQ(sizeof(BrowserWindow), ctx.window_class.object_size);
    EXPECT_EQ(sizeof(SecondaryWindow), ctx.window_class2.object_size);
    EXPECT_EQ(&ctx.frame_class, ctx.window_class.frame_class);
    EXPECT_EQ(&ctx.frame_class, ctx.window_class2.frame_class);
    EXPECT_EQ(&ctx.loader, ctx.frame_class.loader);
    EXPECT_EQ(Frame_ResetDisplayOptions, ctx.frame_class.display_mode_hook);
    EXPECT_EQ(Frame_ReshowFrom, ctx.frame_class.reshow_hook);
    EXPECT_EQ(10, ctx.window_params.max_entries);
    EXPECT_EQ(0x500u, ctx.window_params.load_flags);
    EXPECT_EQ(2, ctx.window_params.max_cached);
    // Both window classes point at the one parameter record, so a change to it reaches both. The
    // two visit lists below share theirs in the same way.
    EXPECT_EQ((void *)&ctx.window_params, ctx.window_class.history_params);
    EXPECT_EQ((void *)&ctx.window_params, ctx.window_class2.history_params);
    EXPECT_EQ(100, ctx.visit_params.max_count);
    EXPECT_EQ(-1, ctx.visit_params.max_age);
    EXPECT_EQ(&ctx.visit_params, ctx.visits.params);
    EXPECT_EQ(&ctx.visit_params, ctx.visits2.params);
    EXPECT_EQ(Request_PostLoadDecisionCb, ctx.load_decision);
    EXPECT_EQ(1, purge_entries(&ctx));
    EngineContext_Term(&ctx);
    EXPECT_EQ(0, purge_entries(&ctx));
}

// Everything a running engine holds is given back by term.
TEST_F(EngineContextTest, TermReturnsTheHeapToWhereItWas)
{
    // Taken before the start, so all that the context gathers below must be gone again for the
    // last comparison to hold.
    HeapUsage before = CoreHost_HeapUsage();
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    ASSERT_EQ(1, Engine_SetUserAgent(&ctx, "QVBrowser/3.5"));
    // The second text replaces the first, whose copy must be released or the final usage would
    // differ.
    ASSERT_EQ(1, Engine_SetUserAgent(&ctx, "QVBrowser/3.6"));
    EngineSettings record;
    // With the record cleared, only the fields whose `set` mark is raised below count as given.
    std::memset(&record, 0, sizeof record);
    record.value[142].text = HStr_Create("proxy", 5);
    record.set[142] = 1;
    record.value[112].text = HStr_Create("Mozilla", 7);
    record.set[112] = 1;
    Settings_Apply(&ctx, &record, 0);
    Settings_Free(&record);
    // Each round creates a text and an atom that the test never releases, so giving them back is
    // left to the context. Five are posted and four taken below, so term meets requests still
    // queued as well as requests handed out and never completed.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(1, Request_PostXmlError(&ctx, HStr_Create("m", 1), Atom_Intern("u", 1, 0), i, i));
    for (int i = 0; i < 4; i++)   // four outstanding: one holder beyond the built-in three
        ASSERT_NE(nullptr, Request_Take(&ctx));
    ASSERT_EQ(1, Request_PostError(&ctx, 0, ENGINE_ERROR_NO_MEMORY, nullptr, nullptr, nullptr, 0));
    HeapRecord record_header = {1, nullptr, 0, (int16_t)sizeof(HeapRecord), nullptr};
    ASSERT_NE(0, HeapRecord_Set(&ctx.tree, &record_header, sizeof record_header, ctx.record_root));
    // Shows that the steps above did take memory; without this the equality after term would prove
    // little.
    EXPECT_NE(before, CoreHost_HeapUsage());
    EngineContext_Term(&ctx);
    EXPECT_EQ(before, CoreHost_HeapUsage());
    EXPECT_EQ(1, Heap_Check());
}

// A global, because the hook is a plain function without data of its own. fail_at answers 0 at
// this step and 1 at all others: with 5 here, step 4 passes and step 5 makes the start fail.
int failing_step;
int fail_at(EngineContext *, int step) { return step != failing_step; }

TEST_F(EngineContextTest, FailureAtAnyStepLeavesNothing)
{
    HeapUsage before = CoreHost_HeapUsage();
    EngineContext_StepHook = fail_at;
    // The same record is used for every round without being cleared, so each start also has to
    // cope with what the failed one before it left there.
    for (failing_step = 1; failing_step <= 31; failing_step++) {
        EXPECT_EQ(0, EngineContext_Init(&ctx)) << failing_step;
        EXPECT_EQ(before, CoreHost_HeapUsage()) << failing_step;
        EXPECT_EQ(0, purge_entries(&ctx)) << failing_step;
    }
    EngineContext_StepHook = nullptr;
    // After all those failures the record must still start normally.
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    EngineContext_Term(&ctx);
    EXPECT_EQ(before, CoreHost_HeapUsage());
}

// Returns the handler of the first slot with this id, or null if no slot has it.
static const void *bound(EngineContext *ctx, int32_t id)
{
    for (const SchemeBinding &b : ctx->loader.handlers)
        if (b.scheme_id == id)
            return b.handler;
    return nullptr;
}

// With a host that offers a resolver the context has its network: the
// handlers are bound, the hooks post requests, and term undoes all of it.
TEST_F(EngineContextTest, NetworkIsBoundAndGivenBack)
{
    // Started before the usage is taken, so memory the host itself needs is already counted and
    // does not look like a leak of the context.
    NetHost_Start();
    HeapUsage before = CoreHost_HeapUsage();
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    // An ASSERT, because the lines below reach through this pointer.
    ASSERT_NE(nullptr, ctx.net);
    const struct {
        int32_t id;
        const void *handler;
    } bindings[] = {{SCHEME_HTTP, &ctx.net->ops}, {SCHEME_HTTPS, &ctx.net->ops}, {SCHEME_FILE, &ctx.file_handler},
                    {SCHEME_PICT, &ctx.picture_handler}, {SCHEME_DATA, &ctx.data_handler}};
    for (const auto &b : bindings)
        EXPECT_EQ(b.handler, bound(&ctx, b.id)) << b.id;
    EXPECT_EQ(nullptr, bound(&ctx, SCHEME_ABOUT));
    EXPECT_EQ(&ctx, ctx.net->redirect.context);
    EXPECT_EQ(&ctx, ctx.net->credential_prompt.context);
    ASSERT_NE(nullptr, ctx.net->job_closed.function);
    // The secure transport's context serves the HTTP library's TLS slots,
    // and an ending TLS connection reaches the context.
    ASSERT_NE(nullptr, ctx.ssl_context);
    EXPECT_EQ(ctx.ssl_context, ctx.net->library.pool.sockets.tls_context);
    EXPECT_NE(nullptr, ctx.net->library.on_tls_end.function);
    EXPECT_EQ(&ctx, ctx.net->library.on_tls_end.data);

    // The credential question carries the texts and ends when its job goes:
    // the job stops waiting and keeps the challenge as its answer.
    HttpJob job;
    std::memset(&job, 0, sizeof job);
    // Four flags go in and only HJ_RANGES is expected back: closing the job has to clear the three
    // that belong to the open question and leave the unrelated one alone.
    job.flags = HJ_WAIT_CREDENTIALS | HJ_RETRY | HJ_DISCARD | HJ_RANGES;
    Atom url = Atom_Intern("http://h.test/x", 15, 0);
    const NetCredentialPromptHook &prompt = ctx.net->credential_prompt;
    // Lengths are passed without the terminator: realm="r" has 9 characters. The hook only queues
    // the question, which is why one request is pending afterwards.
    ASSERT_EQ(0, prompt.function(prompt.context, &job, 0, 0, "realm=\"r\"", 9, "r", 1, url, nullptr, -1));
    ASSERT_EQ(1, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
    ctx.net->job_closed.function(ctx.net->job_closed.context, &job);
    EXPECT_EQ(0, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
    EXPECT_EQ((uint16_t)HJ_RANGES, job.flags);
    // The test's own reference must go before the usage is compared, or the atom would still be
    // held.
    Atom_AddRef(url, -1);

    EngineContext_Term(&ctx);
    EXPECT_EQ(nullptr, ctx.net);
    EXPECT_EQ(nullptr, ctx.ssl_context);
    // The record is the test's own storage, so it can be read after term. An id of -1 marks a free
    // slot.
    for (const SchemeBinding &b : ctx.loader.handlers)
        EXPECT_EQ(-1, b.scheme_id);
    EXPECT_EQ(before, CoreHost_HeapUsage());
    EngineContext_StepHook = fail_at;
    // The sweep in the test above never starts the network host. These steps are failed again
    // here, where the host offers a resolver.
    for (failing_step = 9; failing_step <= 11; failing_step++) {
        EXPECT_EQ(0, EngineContext_Init(&ctx)) << failing_step;
        EXPECT_EQ(before, CoreHost_HeapUsage()) << failing_step;
    }
    EngineContext_StepHook = nullptr;
    NetHost_Stop();
}

// A host that offers no file services gets no file: handler, also when the
// settings switch file: URLs on again; the pictures are the engine's own.
TEST_F(EngineContextTest, SchemesAreBoundOnlyWithTheirServices)
{
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    EXPECT_EQ(nullptr, bound(&ctx, SCHEME_FILE));
    EngineSettings on;
    std::memset(&on, 0, sizeof on);
    // The mark is raised while the value stays 0, which sets the "off" switch to no and so asks
    // for file: URLs.
    on.set[SET_FILE_URLS_OFF] = 1;
    Settings_Apply(&ctx, &on, 1);
    EXPECT_EQ(nullptr, bound(&ctx, SCHEME_FILE));
    EXPECT_EQ(&ctx.picture_handler, bound(&ctx, SCHEME_PICT));
    EXPECT_NE(nullptr, ctx.picture_handler.callbacks.open);
    EXPECT_NE(nullptr, ctx.picture_handler.callbacks.read);
    EngineContext_Term(&ctx);
}

// At step 17 decoders are added until the table refuses one, which ends the loop. It returns 1 at
// every step, so the hook itself fails nothing; the start must fail by finding no room for a
// decoder of its own.
int fill_decoders(EngineContext *ctx, int step)
{
    if (step == 17)
        while (PageModules_AddDecoder(&ctx->page_modules, 999, nullptr)) {
        }
    return 1;
}

TEST_F(EngineContextTest, FullDecoderTableFailsInit)
{
    HeapUsage before = CoreHost_HeapUsage();
    EngineContext_StepHook = fill_decoders;
    EXPECT_EQ(0, EngineContext_Init(&ctx));
    EXPECT_EQ(before, CoreHost_HeapUsage());
    EXPECT_EQ(0, purge_entries(&ctx));
}

TEST_F(EngineContextTest, PurgeTableFullRegistersNothing)
{
    int a = 0, b = 0;
    // The plus sign turns the lambda, which captures nothing, into the plain function pointer that
    // the table holds.
    auto other = +[](void *, size_t) { return 0; };
    HeapPurgeHandlers[0] = HeapPurgeHandler{other, &a};
    HeapPurgeHandlers[1] = HeapPurgeHandler{other, &b};
    // A full table is no reason to fail: the start succeeds and the context merely goes without an
    // entry.
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    EXPECT_EQ(0, purge_entries(&ctx));
    EngineContext_Term(&ctx);
    EXPECT_EQ(&a, HeapPurgeHandlers[0].argument);   // others' entries stay
    EXPECT_EQ(&b, HeapPurgeHandlers[1].argument);
    // The table is global and its entries point at locals of this test, so they must not stay
    // behind.
    HeapPurgeHandlers[0] = HeapPurgeHandlers[1] = HeapPurgeHandler{nullptr, nullptr};
}

TEST_F(EngineContextTest, HostHooksReplaceInPlaceAndRefuseANinthId)
{
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    // Only the addresses of these elements matter, as ten distinct handlers to tell apart.
    static const int handlers[10] = {};
    EXPECT_EQ(0, Engine_SetHostHook(&ctx, 0, nullptr));
    // Scheme ids 3 and 5 are bound by the defaults (this host has no files);
    // six more distinct ids fit.
    int32_t ids[] = {0, 1, 3, 5, 2, 7, 8, 9};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(1, Engine_SetHostHook(&ctx, ids[i], &handlers[i])) << ids[i];
    // Eight ids now hold a slot, 3 and 5 among them, so id 10 would need a ninth.
    EXPECT_EQ(0, Engine_SetHostHook(&ctx, 10, &handlers[8]));
    SchemeBinding table[LOADER_HANDLER_SLOTS];
    // Kept to show that the replacement changes the handler of id 5 alone and moves no slot.
    std::memcpy(table, ctx.loader.handlers, sizeof table);
    EXPECT_EQ(1, Engine_SetHostHook(&ctx, 5, &handlers[9]));   // replaces in place
    for (int i = 0; i < LOADER_HANDLER_SLOTS; i++) {
        EXPECT_EQ(table[i].scheme_id, ctx.loader.handlers[i].scheme_id);
        EXPECT_EQ(table[i].scheme_id == 5 ? (const void *)&handlers[9] : table[i].handler,
                  ctx.loader.handlers[i].handler);
    }
    EngineContext_Term(&ctx);
}

TEST_F(EngineContextTest, BuiltinIconRefusesSlotThreeAndMissingDecoder)
{
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    PageModuleRegistry copy = ctx.page_modules;
    static const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_EQ(0, Engine_SetBuiltinIcon(&ctx, 3, gif, sizeof gif));
    // The refused call must leave the whole registry as it was, not just the icon slots.
    EXPECT_EQ(0, std::memcmp(&copy, &ctx.page_modules, sizeof copy));
    EXPECT_EQ(0, Engine_SetBuiltinIcon(&ctx, 0, gif, sizeof gif));   // a GIF cut off after its signature
    EXPECT_EQ(nullptr, ctx.page_modules.icons[0]);
    EngineContext_Term(&ctx);
}

// A global, since set_option is a plain function pointer and can carry no test state.
std::string option0;
void keep_option0(PageModule *, int option, HeapHandle value)
{
    if (option == 0 && value) {
        // The text begins ATOM_TEXT_OFFSET bytes into the block. It is copied out before the
        // unlock because the pointer is good only while the block is locked.
        option0 = (const char *)Heap_Lock(value) + ATOM_TEXT_OFFSET;
        Heap_Unlock(value);
    }
}

TEST_F(EngineContextTest, UserAgentReplacesThePrivateCopy)
{
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    static PageModule module = {};
    module.set_option = keep_option0;
    ASSERT_EQ(1, PageModules_Register(&ctx.page_modules, &module));
    EXPECT_EQ(0, PageModules_Register(&ctx.page_modules, &module));   // one slot
    ASSERT_EQ(1, Engine_SetUserAgent(&ctx, "Agent/1"));
    // This text has 16 characters against 7 before, so the new copy cannot simply fit in the space
    // of the old one.
    ASSERT_EQ(1, Engine_SetUserAgent(&ctx, "Agent/2 (longer)"));
    EXPECT_STREQ("Agent/2 (longer)", ctx.user_agent);
    EXPECT_EQ("Agent/2 (longer)", option0);
    // Taken out before term, which then meets no module; this one has nothing but set_option
    // filled in.
    ctx.page_modules.module = nullptr;
    EngineContext_Term(&ctx);
}

}  // namespace
