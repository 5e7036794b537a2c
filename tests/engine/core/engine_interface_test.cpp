// engine_interface_test.cpp: the user interface's operations and the
// engine's own step: loads by address, reloads, blanking, closing, the
// step's deadline rules, and one page loaded end to end from nginx.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/background_window.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_steps.h"
#include "engine/core/frame_load.h"
#include "engine/core/tree_nodes.h"
#include "engine/net/cookie_file.h"
#include "engine/net/http_handler.h"
#include "engine/net/http_library.h"
#include "support/browser_window_host.h"
#include "support/engine_nginx.h"
#include "support/http_fetch.h"
#include "support/net_host.h"

namespace {

std::string AtomText(intptr_t atom)
{
    return atom ? std::string(Atom_Text((Atom)atom), Atom_Length((Atom)atom)) : std::string();
}

// The LoadRequest a kind-0 request carries (read only).
LoadRequest LoadOf(const EngineRequest &r)
{
    LoadRequest request;
    std::memcpy(&request, &Request_LoadArgs(&r)->request, sizeof request);
    return request;
}

class InterfaceTest : public WindowTest {};

TEST_F(InterfaceTest, LoadUrlAsksForTheTopFrame)
{
    BrowserWindow *w = open();
    ASSERT_NE(nullptr, w);
    HandleString headers = HStr_Create("X-From: test\r\n", 14);
    const std::string url = "http://127.0.0.1:9/a.html#part";
    EXPECT_EQ(1, Engine_LoadUrl(&ctx, w, url.data(), (int32_t)url.size(), headers));
    Heap_FreeHandleAndBlock(headers);
    std::vector<EngineRequest> loads = pending(REQUEST_LOAD);
    ASSERT_EQ(1u, loads.size());
    EXPECT_EQ(w->top_frame, Request_LoadArgs(&loads[0])->frame);
    LoadRequest request = LoadOf(loads[0]);
    EXPECT_EQ("http://127.0.0.1:9/a.html", AtomText((intptr_t)request.url));
    EXPECT_EQ(METHOD_GET, request.method);
    EXPECT_EQ(LOAD_FROM_USER, request.flags & LOAD_FROM_USER);
    ASSERT_NE(nullptr, request.extra_headers);
    EXPECT_STREQ("X-From: test\r\n", (const char *)Heap_Lock(request.extra_headers));
    Heap_Unlock(request.extra_headers);
    EXPECT_TRUE(pending(REQUEST_ERROR).empty());
}

// Addresses that cannot be loaded are reported to the user interface as
// error 5 of the window, with the address; nothing is asked for.
TEST_F(InterfaceTest, UnloadableAddressPostsErrorFive)
{
    BrowserWindow *w = open();
    ASSERT_NE(nullptr, w);
    struct Case {
        const char *address;
        const char *reported;
    } cases[] = {
        {"nosuchscheme://host/page", "nosuchscheme://host/page"},   // scheme nobody registered
        {"page.html", "page.html"},                                  // relative, no base
        {"http://[::1", "http://[::1"},                              // an IPv6 literal left open
    };
    for (const Case &c : cases) {
        int32_t before = RequestQueue_Count(&ctx.requests, QUEUE_PENDING);
        EXPECT_EQ(0, Engine_LoadUrl(&ctx, w, c.address, (int32_t)std::strlen(c.address), nullptr)) << c.address;
        std::vector<EngineRequest> all = pending();
        ASSERT_EQ((size_t)before + 1, all.size()) << c.address;
        const EngineRequest &e = all.back();
        EXPECT_EQ(REQUEST_ERROR, e.kind);
        EXPECT_EQ(ENGINE_ERROR_BAD_ADDRESS, Request_ErrorArgs(&e)->code);
        EXPECT_EQ(w, Request_ErrorArgs(&e)->window);
        std::string url = AtomText((intptr_t)Request_ErrorArgs(&e)->url);
        EXPECT_EQ(c.reported, url.substr(0, std::strlen(c.reported))) << c.address;
    }
    EXPECT_TRUE(pending(REQUEST_LOAD).empty());
}

TEST_F(InterfaceTest, NullArgumentsAndRefusedModesDoNothing)
{
    BrowserWindow *w = open();
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(0, Engine_LoadUrl(&ctx, nullptr, "http://a/", 9, nullptr));
    EXPECT_EQ(0, Engine_Reload(&ctx, nullptr, 0));
    for (int32_t mode : {3, -1, 7})
        EXPECT_EQ(0, Engine_Reload(&ctx, w, mode)) << mode;
    EXPECT_EQ(0, Engine_RequestCloseWindow(&ctx, nullptr));
    EXPECT_EQ(0, Engine_BlankWindow(&ctx, nullptr));
    EXPECT_EQ(nullptr, Engine_GetWindowUrl(&ctx, nullptr));
    EXPECT_EQ(nullptr, Engine_GetWindowUrl(&ctx, w->top_frame));   // no document yet
    EXPECT_TRUE(pending().empty());
    EXPECT_NE(nullptr, ctx.work_buffer);   // the reserve is kept
}

TEST_F(InterfaceTest, BlankWindowOnlyOnce)
{
    BrowserWindow *w = open();
    ASSERT_NE(nullptr, w);
    ASSERT_NE(nullptr, ctx.work_buffer);
    EXPECT_EQ(1, Engine_BlankWindow(&ctx, w));
    EXPECT_EQ(nullptr, ctx.work_buffer);
    EXPECT_EQ(0, Engine_BlankWindow(&ctx, w));   // the reserve is gone
}

TEST_F(InterfaceTest, CloseRequestCarriesWindowAndMode)
{
    BrowserWindow *w = open();
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(1, Engine_RequestCloseWindow(&ctx, w));
    std::vector<EngineRequest> closes = pending(REQUEST_CLOSE_WINDOW);
    ASSERT_EQ(1u, closes.size());
    EXPECT_EQ(w, Request_CloseWindowArgs(&closes[0])->window);
    EXPECT_EQ(0, Request_CloseWindowArgs(&closes[0])->frame);
    EXPECT_EQ(1, Request_CloseWindowArgs(&closes[0])->mode);
    EXPECT_EQ(nullptr, closes[0].done);
}

TEST_F(InterfaceTest, RedisplayPostsForTheTopFrame)
{
    BrowserWindow *w = open();
    ASSERT_NE(nullptr, w);
    w->state_flags |= WINDOW_MODE_ANSWERED;
    EXPECT_EQ(1, Engine_Redisplay(&ctx, w, REDISPLAY_MODE_SWITCH));
    EXPECT_EQ(0u, w->state_flags & WINDOW_MODE_ANSWERED);
    Engine_RedisplayWithCharset(&ctx, w, 17, 3);
    std::vector<EngineRequest> r = pending(REQUEST_REDISPLAY);
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(w->top_frame, Request_RedisplayArgs(&r[0])->frame);
    EXPECT_EQ(REDISPLAY_MODE_SWITCH, Request_RedisplayArgs(&r[0])->mode);
    EXPECT_EQ(-1, Request_RedisplayArgs(&r[0])->charset[0]);
    EXPECT_EQ(REDISPLAY_CHARSET, Request_RedisplayArgs(&r[1])->mode);
    EXPECT_EQ(17, Request_RedisplayArgs(&r[1])->charset[0]);
    EXPECT_EQ(3, Request_RedisplayArgs(&r[1])->charset[1]);
}

// ---- The engine's own step ------------------------------------------------------------

// An http handler whose jobs stay busy on the network.
struct BusyHandler {
    SchemeHandlerOps ops;
    int instance = 0;
};
void *BusyCreate(const SchemeHandlerOps *record, LoadJob *job, uint32_t)
{
    job->job_state |= JOB_STATE_NETWORK;
    return &((BusyHandler *)(void *)record)->instance;
}
int BusyStep(void *, LoadJob *, int32_t *) { return HANDLER_BUSY; }

class StepTest : public InterfaceTest {
protected:
    BusyHandler busy;
    LoadHandle *handle = nullptr;
    void start_busy_job()
    {
        std::memset(&busy.ops, 0, sizeof busy.ops);
        busy.ops.create = BusyCreate;
        busy.ops.step = BusyStep;
        ASSERT_EQ(1, Engine_SetHostHook(&ctx, SCHEME_HTTP, &busy.ops));
        LoadRequest request;
        const char url[] = "http://busy.test/";
        ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, nullptr,
                                                  url, (int32_t)sizeof url - 1, CHARSET_UTF8, nullptr));
        ASSERT_EQ(0, Loader_Submit(&ctx.loader, &request, &handle));
        Loader_ReleaseRequest(&request);
    }
    void TearDown() override
    {
        if (handle)
            LoadHandle_Release(handle);
        handle = nullptr;
        InterfaceTest::TearDown();
    }
};

TEST_F(StepTest, MinimumNetworkDelayWhileTheNetworkIsBusy)
{
    start_busy_job();
    struct Case {
        int32_t setting;
        int32_t expected;
    } cases[] = {{30, 30}, {0, 0}, {-5, 0}};
    for (const Case &c : cases) {
        ctx.settings[SET_NETWORK_DELAY].number = c.setting;
        EXPECT_EQ(c.expected, Engine_NextTimeout(&ctx)) << c.setting;
        int32_t busy_jobs = 0;
        (void)Engine_TimerDeadline(&ctx, &busy_jobs);
        EXPECT_EQ(1, busy_jobs);
    }
}

TEST_F(StepTest, QueuedRequestsAndRunAgainMeanAtOnce)
{
    ctx.settings[SET_NETWORK_DELAY].number = 30;
    start_busy_job();   // the busy network would give 30
    ASSERT_EQ(1, Request_PostWindowState(&ctx, nullptr, 0));
    EXPECT_EQ(0, Engine_NextTimeout(&ctx));
    EXPECT_EQ(0u, ctx.flags & CONTEXT_IN_ENGINE_STEP);
    EngineRequest *r = Request_Take(&ctx);
    ASSERT_NE(nullptr, r);
    Request_Clear(r, 0);
    EXPECT_EQ(30, Engine_NextTimeout(&ctx));
    ctx.flags |= CONTEXT_RUN_AGAIN;
    EXPECT_EQ(0, Engine_NextTimeout(&ctx));
    EXPECT_EQ(0u, ctx.flags & CONTEXT_RUN_AGAIN);   // consumed
    EXPECT_EQ(30, Engine_NextTimeout(&ctx));
}

// The engine's step steps every window of both rings once, also when a
// window's step destroys the window its ring began with, or one still to
// be stepped (that one is skipped).
std::vector<BrowserWindow *> stepped;
BrowserWindow *closer = nullptr, *doomed = nullptr;
std::vector<BrowserWindow *> *open_windows = nullptr;
int RecordStep(BrowserWindow *w)
{
    stepped.push_back(w);
    if (doomed && w == closer) {
        open_windows->erase(std::find(open_windows->begin(), open_windows->end(), doomed));
        BrowserWindow_Close(doomed);
        doomed = nullptr;
    }
    return 1;
}

TEST_F(InterfaceTest, StepReachesEveryWindowOfBothRings)
{
    BrowserWindowClass_Init(&ctx.window_class2, &frames, nullptr);
    ctx.window_class2.displays[0] = &display.record;
    BrowserWindow *first = open(), *second = open(), *third = open();
    BrowserWindow *other = BrowserWindow_Create(&ctx.window_class2, &ctx, nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, other);
    windows.push_back(other);
    ASSERT_EQ(first, ctx.window_class.ring);
    for (BrowserWindowClass *c : {&ctx.window_class, &ctx.window_class2})
        c->step_hook = RecordStep;
    for (BrowserWindow *w : windows)
        w->all_loads = 1;   // the step hook runs while loads run
    stepped.clear();
    open_windows = &windows;
    closer = third;
    doomed = first;
    (void)Engine_NextTimeout(&ctx);
    // Ring order: the first, then the newest after it; then the second ring.
    EXPECT_EQ((std::vector<BrowserWindow *>{first, third, second, other}), stepped);
    EXPECT_EQ(nullptr, doomed);
    stepped.clear();
    doomed = second;   // the third closes the second before its turn
    (void)Engine_NextTimeout(&ctx);
    EXPECT_EQ((std::vector<BrowserWindow *>{third, other}), stepped);
    for (BrowserWindow *w : windows)
        w->all_loads = 0;
}

TEST_F(InterfaceTest, IdleEngineHasNoDeadline)
{
    ASSERT_NE(nullptr, open());
    EXPECT_EQ(ENGINE_NO_DEADLINE, Engine_NextTimeout(&ctx));
    EXPECT_EQ(ENGINE_NO_DEADLINE, BrowserWindow_Step(&ctx, nullptr));
}

// ---- End to end -------------------------------------------------------------------------

const char kPage[] = "<html><head><title>a</title></head><body><p>alpha</p></body></html>";

// The engine context with its own network, stepped by the test the way the
// pump does, its requests answered with their preset answers.
class EndToEndTest : public NginxWindowTest {
protected:
    static void SetUpTestSuite() { StartServer({{"a.html", kPage}, {"b.html", kPage}}); }
    void SetUp() override
    {
        NginxWindowTest::SetUp();
        ctx.flags |= CONTEXT_PROGRESS_NOTICES;
    }
};

TEST_F(EndToEndTest, LoadUrlFromNginxReportsStatesAndProgress)
{
    const std::string url = Nginx_Url(&server, "/a.html");
    ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
    ASSERT_TRUE(run([&] { return window_finished(); }, 20000));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(REQUEST_LOAD, seen[0].kind);
    // Window states start, go busy and finish in that order.
    std::vector<intptr_t> window_states;
    for (const EngineRequest *r : of_kind(REQUEST_WINDOW_STATE))
        window_states.push_back(Request_WindowArgs(r)->value);
    ASSERT_FALSE(window_states.empty());
    EXPECT_EQ(0, window_states.front());
    EXPECT_EQ(2, window_states.back());
    // The top frame was committed (state 1).
    bool committed = false;
    for (const EngineRequest *r : of_kind(REQUEST_FRAME_STATE))
        committed |= Request_FrameStateArgs(r)->frame == window->top_frame &&
                     Request_FrameStateArgs(r)->state == FRAME_LOAD_COMMITTED;
    EXPECT_TRUE(committed);
    // Load reports of the top frame rise.
    std::vector<const EngineRequest *> reports = of_kind(REQUEST_FRAME_REPORT);
    ASSERT_FALSE(reports.empty());
    for (size_t i = 1; i < reports.size(); i++)
        EXPECT_LE(Request_FrameReportArgs(reports[i - 1])->state, Request_FrameReportArgs(reports[i])->state) << i;
    EXPECT_EQ(url, AtomText((intptr_t)Request_FrameReportArgs(reports.back())->url));
    // Progress ends complete at 100 percent.
    std::vector<const EngineRequest *> progress = of_kind(REQUEST_PROGRESS);
    ASSERT_FALSE(progress.empty());
    const EngineRequest *last = progress.back();
    EXPECT_EQ(100, Request_ProgressArgs(last)->progress[PROGRESS_PERCENT]);
    EXPECT_EQ(7, Request_ProgressArgs(last)->progress[PROGRESS_COMPLETION] & 7);
    // The builder got the served bytes.
    RecordedDocument *doc = RecordingBuilder_Last(&recorder);
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(kPage, doc->bytes);
    Atom shown = Engine_GetWindowUrl(&ctx, window->top_frame);
    EXPECT_EQ(url, AtomText((intptr_t)shown));
    if (shown)
        Atom_AddRef(shown, -1);
}

// With the default settings a window's loads carry what the jar holds for
// the server, and a link followed from a page names the page as referrer.
TEST_F(EndToEndTest, CookieAndReferrerReachTheServer)
{
    const std::string jar = "127.0.0.1\t/\t1\t09 Jun 2031 10:18:14 GMT\tid\tjar\n";
    ASSERT_EQ(1, Cookie_ReadFileLines(&ctx.net->library.cookies, jar.data(), (int32_t)jar.size()));
    const std::string page = Nginx_Url(&server, "/a.html"), link = Nginx_Url(&server, "/b.html");
    ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, page.data(), (int32_t)page.size(), nullptr));
    ASSERT_TRUE(run([&] { return window_finished(); }, 20000));

    // A link of the shown page, as the page's activation asks for it.
    Atom referrer = Engine_GetWindowUrl(&ctx, window->top_frame);
    ASSERT_NE(nullptr, referrer);
    LoadRequest request;
    ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, referrer, referrer,
                                              "b.html", 6, CHARSET_UTF8, nullptr));
    Atom_AddRef(referrer, -1);
    seen.clear();
    ASSERT_EQ(1, Frame_RequestLoad(window->top_frame, window->top_frame, &request, 0, nullptr));
    ASSERT_TRUE(run([&] { return window_finished(); }, 20000));

    // nginx may write its log line after the response went out: wait (bounded).
    std::vector<NginxRequest> log = Nginx_Log(&server);
    for (int i = 0; i < 200 && (log.empty() || log.back().uri != "/b.html"); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = Nginx_Log(&server);
    }
    const NginxRequest *first = nullptr, *second = nullptr;
    for (const NginxRequest &r : log) {
        if (r.uri == "/a.html")
            first = &r;
        if (r.uri == "/b.html")
            second = &r;
    }
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ("id=jar", first->cookie);
    EXPECT_EQ("id=jar", second->cookie);
    EXPECT_EQ(page, second->referer);
}

// The proxy settings reach the network: a page of a host that no resolver
// knows arrives through nginx standing in as the proxy.
TEST_F(EndToEndTest, PageArrivesThroughTheProxyOfTheSettings)
{
    EngineSettings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.value[SET_PROXY_HOST].text = HStr_Create("127.0.0.1", 9);
    settings.value[SET_PROXY_PORT_HTTP].number = server.port;
    settings.value[SET_USE_PROXY].number = 1;
    for (int field : {SET_PROXY_HOST, SET_PROXY_PORT_HTTP, SET_USE_PROXY})
        settings.set[field] = 1;
    Settings_Apply(&ctx, &settings, 0);
    Settings_Free(&settings);
    const std::string url = "http://proxied.invalid/a.html";
    ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
    ASSERT_TRUE(run([&] { return window_finished(); }, 20000));
    RecordedDocument *doc = RecordingBuilder_Last(&recorder);
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(kPage, doc->bytes);
}

// A sub-resource of a page from the network cannot read local files,
// whatever path its request takes; the user and file: documents can.
TEST_F(EndToEndTest, OnlyFileDocumentsReachLocalFiles)
{
    const std::string path = TestHost_TempDir() + "/secret.txt";
    std::ofstream(path) << "secret";
    const std::string file_url = "file://" + path;
    const std::string page = Nginx_Url(&server, "/a.html");
    ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, page.data(), (int32_t)page.size(), nullptr));
    ASSERT_TRUE(run([&] { return window_finished(); }, 20000));
    ASSERT_NE(nullptr, window->top_frame->document_load);

    auto submit = [&](LoadHandle *parent, LoadHandle **out) {
        LoadRequest request;
        int status = Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, nullptr,
                                                  file_url.data(), (int32_t)file_url.size(), CHARSET_UTF8,
                                                  parent);
        if (status == 0)   // as the page's resources ask: through the sub-load decision
            status = ctx.load_decision(nullptr, &request, 0, 0, nullptr, out);
        Loader_ReleaseRequest(&request);
        return status;
    };
    LoadHandle *user = nullptr;
    ASSERT_EQ(0, submit(nullptr, &user));   // the user may
    ASSERT_NE(nullptr, user);
    LoadHandle *from_file = nullptr;
    EXPECT_EQ(0, submit(user, &from_file));   // and so may a file: document
    EXPECT_NE(nullptr, from_file);
    LoadHandle *from_page = nullptr;
    EXPECT_EQ(ST_INVALID, submit(window->top_frame->document_load, &from_page));
    EXPECT_EQ(nullptr, from_page);
    for (LoadHandle *handle : {user, from_file, from_page})
        if (handle)
            LoadHandle_Release(handle);
}

// The network's stores, read back through the interface: the cookie-file
// lines that went in come out (the expired one does not), and stored
// credentials come back as copies.
TEST_F(EndToEndTest, CookiesAndCredentialsReadBack)
{
    const std::string keep = "h.test\t/\t1\t09 Jun 2031 10:18:14 GMT\tid\tv=1; x\n";
    const std::string gone = "h.test\t/\t1\t09 Jun 1999 10:18:14 GMT\told\t1\n";
    const std::string lines = keep + gone;
    ASSERT_EQ(1, Cookie_ReadFileLines(&ctx.net->library.cookies, lines.data(), (int32_t)lines.size()));
    HandleString dump = Engine_DumpCookies(&ctx);
    ASSERT_NE(nullptr, dump);
    EXPECT_EQ(keep, std::string((const char *)Heap_Lock(dump)));
    Heap_Unlock(dump);
    Heap_FreeHandleAndBlock(dump);

    Atom url = Atom_Intern("http://h.test/dir/page", 22, 0);
    HandleString user = nullptr, password = nullptr, extra = nullptr;
    EXPECT_EQ(0, Engine_StoreCredentials(&ctx, url, "realm", &user, &password, &extra));
    // The cache takes the user and the password and copies the other texts.
    HandleString realm = HStr_Create("realm", 5), challenge = HStr_Create("Basic realm=\"realm\"", 19);
    ASSERT_EQ(1, Http_AddCredentialsForUrl(&ctx.net->library, 0, HStr_Create("ann", 3), HStr_Create("pw", 2),
                                           realm, challenge, url, 1, 1));
    Heap_FreeHandleAndBlock(realm);
    Heap_FreeHandleAndBlock(challenge);
    ASSERT_EQ(1, Engine_StoreCredentials(&ctx, url, "realm", &user, &password, &extra));
    ASSERT_NE(nullptr, user);
    ASSERT_NE(nullptr, password);
    EXPECT_STREQ("ann", (const char *)Heap_Lock(user));
    EXPECT_STREQ("pw", (const char *)Heap_Lock(password));
    Heap_Unlock(user);
    Heap_Unlock(password);
    for (HandleString text : {user, password, extra})
        if (text)
            Heap_FreeHandleAndBlock(text);
    EXPECT_EQ(0, Engine_StoreCredentials(&ctx, url, "other", &user, &password, &extra));
    Atom_AddRef(url, -1);
}

}  // namespace
