// engine_nginx.cpp: the end-to-end fixture (see engine_nginx.h).
#include "support/engine_nginx.h"

#include "engine/core/background_window.h"
#include "engine/core/browser_window.h"
#include "engine/core/content_registry.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/test_assembly.h"

// Runs a test engine against a local nginx. The server lives for the whole suite, while the host
// network, the engine context and, for window tests, one window are made for each test and taken
// down in reverse order. A window test drives the engine through run, which logs the delivered
// requests in seen, and the queries read that log.
NginxServer NginxEngineTest::server;

void NginxEngineTest::StartServer(const std::vector<std::pair<std::string, std::string>> &files,
                                  const std::string &server_text)
{
    if (!Nginx_Start(&server, server_text))
        return;
    for (const auto &file : files)
        Nginx_WriteFile(&server, file.first, file.second);
}

void NginxEngineTest::TearDownTestSuite() { Nginx_Stop(&server); }

TestHostOptions NginxEngineTest::Options()
{
    TestHostOptions options;
    options.main_block = 8 << 20;
    return options;
}

void NginxEngineTest::SetUp()
{
    EngineTest::SetUp();
    ASSERT_GT(server.pid, 0) << "nginx did not start";
    NetHost_Start();
    ASSERT_TRUE(TestHost_CheckHost(ASSEMBLY_NO_WINDOW));
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    started = true;
    ASSERT_NE(nullptr, ctx.net) << "the host offers a resolver: the context has a network";
    ASSERT_EQ(1, RecordingBuilder_Register(&recorder, &ctx));
}

void NginxEngineTest::TearDown()
{
    // SetUp may have stopped at a failed assertion; started is set only once EngineContext_Init
    // has returned 1, so a context that was never made is not terminated.
    if (started)
        EngineContext_Term(&ctx);
    NetHost_Stop();
    EngineTest::TearDown();
}

BrowserWindow *NginxEngineTest::OpenWindow()
{
    if (!BackgroundDisplay_Acquire(&ctx))
        return nullptr;
    return BrowserWindow_Create(&ctx.window_class, &ctx, nullptr, nullptr, nullptr, nullptr, BACKGROUND_DISPLAY_INDEX);
}

void NginxEngineTest::CloseWindow(BrowserWindow *window)
{
    if (window)
        BrowserWindow_Close(window);
    // Tests the context, not window: OpenWindow may have taken the display set and then got no
    // window, and the set must still go back.
    if (ctx.background_displays)
        BackgroundDisplay_Release(&ctx);
}

void NginxWindowTest::SetUp()
{
    NginxEngineTest::SetUp();
    // A failed ASSERT returns only from the base SetUp, so without this check a window would be
    // opened on an unfinished context.
    if (HasFatalFailure())
        return;
    window = OpenWindow();
    ASSERT_NE(nullptr, window);
}

void NginxWindowTest::TearDown()
{
    CloseWindow(window);
    window = nullptr;
    NginxEngineTest::TearDown();
}

int NginxWindowTest::ShowPagesInViewer(DisplayRecord *record)
{
    ContentHandlerRegistry *registry = &ctx.registries.content;
    int32_t handler = ContentRegistry_NewDisplayHandler(registry, ctx.registries.builders.html, nullptr,
                                                        ContentRegistry_ViewerNodeSize);
    if (!handler || ContentRegistry_Register(registry, 10, handler, nullptr) != 1)
        return 0;
    record->get_view_size = [](DisplayView, int32_t *w, int32_t *h) { *w = 400, *h = 300; };
    window->display_record = record;
    return 1;
}

bool NginxWindowTest::run(const std::function<bool()> &done, int timeout_ms)
{
    return EngineContext_RunUntil(&ctx, [&](EngineRequest *r) {
        seen.push_back(*r);
        EngineContext_AnswerDefault(&ctx, r);
    }, done, timeout_ms);
}

// The pointers lead into seen, so a later run that appends to it can leave them dangling.
std::vector<const EngineRequest *> NginxWindowTest::of_kind(int32_t kind) const
{
    std::vector<const EngineRequest *> out;
    for (const EngineRequest &r : seen)
        if (r.kind == kind)
            out.push_back(&r);
    return out;
}

bool NginxWindowTest::window_finished() const
{
    for (const EngineRequest *r : of_kind(REQUEST_WINDOW_STATE))
        if (Request_WindowArgs(r)->value == 2)
            return true;
    return false;
}
