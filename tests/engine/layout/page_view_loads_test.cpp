// page_view_loads_test.cpp: the window's running-load count and the load
// handles of a page view's resources, against a server that holds and
// trickles answers, under every way the view lets its loads go.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/frame_load.h"
#include "engine/core/request_queue.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/layout/view_resource.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "support/http_fetch.h"
#include "support/memory_sweep.h"
#include "support/net_host.h"
#include "support/view_page.h"

namespace {

const char kPage[] = "<html><body>p</body></html>\n";

class PageViewLoadsTest : public ViewPageTest {
protected:
    static void SetUpTestSuite() { StartServer({{"page.html", kPage}, {"plain.txt", "plain text\n"}}); }
    void SetUp() override
    {
        ViewPageTest::SetUp();
        std::string root = TestHost_TempDir();
        for (const char *name : {"a.css", "b.css", "c.js"}) {
            FILE *f = std::fopen((root + "/" + name).c_str(), "w");
            ASSERT_NE(nullptr, f);
            std::fputs("p { color: red } /* some bytes to trickle */\n", f);
            std::fclose(f);
        }
        ASSERT_TRUE(LoopbackServer_Start(&throttled_, {NetHost_ServerScript("throttled_server.py"), root}));
        ASSERT_TRUE(Open("/page.html"));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&throttled_);
        ViewPageTest::TearDown();
    }
    // Requests a path of the throttled server (with its query) as kind.
    ViewResource *Request(const std::string &path, int32_t kind, int share)
    {
        std::string url = "http://127.0.0.1:" + std::to_string(throttled_.port) + path;
        Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        LoadHandle *page = window->top_frame->document_load;
        LoadRequest request;
        EXPECT_EQ(0, Loader_CreateRequest(&request, window->top_frame->frame_class->loader, 0, METHOD_GET,
                                          page->job->url, atom, CHARSET_UTF8, page));
        Atom_AddRef(atom, -1);
        ViewResource *r = nullptr;
        int32_t answer = PageView_RequestResource(view, &request, kind, 21, share, &r, 0);
        Loader_ReleaseRequest(&request);
        EXPECT_LE(0, answer) << path;
        if (r) {
            EXPECT_EQ(1, ViewResource_SetState(view, r, nullptr, kind));
        }
        return r;
    }
    std::vector<std::string> Ask(const std::string &line) { return LoopbackServer_Ask(&throttled_, line); }
    bool Arrived(const std::string &path)
    {
        return Run([&] {
            for (const std::string &line : Ask("log"))
                if (line == "request " + path)
                    return true;
            return false;
        });
    }
    LoopbackServer throttled_;
};

// Each sequence: requests (some held at the server, some trickled or
// without length), then how the view lets them go. Afterwards the window
// counts no running load of the view; the leak check of the test host
// finds every LoadHandle released.
TEST_F(PageViewLoadsTest, RunningLoadCountComesBackUnderEverySequence)
{
    enum Ending { UNLOAD_ALL, KEEP_THEN_ALL, CONTENTS_THEN_ALL, CANCEL_THEN_ALL, COMPLETE_THEN_ALL };
    struct Case {
        const char *name;
        Ending ending;
        bool hold, shared;
    } cases[] = {
        {"held, unload 0", UNLOAD_ALL, true, false},
        {"held shared, unload 0", UNLOAD_ALL, true, true},
        {"held, keep then unload 0", KEEP_THEN_ALL, true, false},
        {"held shared, keep then unload 0", KEEP_THEN_ALL, true, true},
        {"held, contents then unload 0", CONTENTS_THEN_ALL, true, false},
        {"held, cancel sheets then unload 0", CANCEL_THEN_ALL, true, false},
        {"trickled, complete then unload 0", COMPLETE_THEN_ALL, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PageView_Setup(view, 0, 0));
        int32_t before = window->all_loads;
        if (c.hold)
            Ask("hold /a.css");
        ViewResource *a = Request("/a.css", RESOURCE_SHEET, 0);
        if (c.shared) {
            ASSERT_NE(nullptr, Request("/a.css", RESOURCE_SHEET, 1));
        }
        ViewResource *b = Request("/b.css?trickle=3&nolength=1", RESOURCE_SCRIPT, 0);
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        EXPECT_LT(before, window->all_loads);
        if (c.hold) {
            ASSERT_TRUE(Arrived("/a.css"));
        }
        switch (c.ending) {
        case UNLOAD_ALL:
            break;
        case KEEP_THEN_ALL:
            PageView_Unload(view, VIEW_UNLOAD_KEEP);
            PageView_Unload(view, VIEW_UNLOAD_KEEP);   // a kept view: only the resources again
            break;
        case CONTENTS_THEN_ALL:
            PageView_Unload(view, VIEW_UNLOAD_CONTENTS);
            EXPECT_EQ(before, window->all_loads);
            break;
        case CANCEL_THEN_ALL:
            PageView_CancelLoads(view, 1u << RESOURCE_SHEET | 1u << RESOURCE_SCRIPT);
            (void)PageView_Step(view, 0);
            break;
        case COMPLETE_THEN_ALL:
            ASSERT_TRUE(Run([&] {
                (void)PageView_Step(view, 0);
                return window->all_loads == before;   // the step counts finished loads
            }));
            EXPECT_EQ(RES_LOAD_COUNTED, a->flags & RES_LOAD_COUNTED);
            break;
        }
        if (c.hold)
            Ask("release /a.css");
        PageView_Close(view, 0);
        EXPECT_EQ(before, window->all_loads);
        EXPECT_EQ(0u, view->flags);
    }
}

// A kept view with running loads whose reuse fails at any allocation lets
// those loads go: the window's count comes back.
TEST_F(PageViewLoadsTest, FailedReuseLetsKeptLoadsGo)
{
    Ask("hold /c.js");
    int failures = FailEachAllocation([&] {
        int64_t heap_n = HeapFailCountdown, node_n = NodeHeapFailCountdown;
        TestHost_FailHeapAllocAt(0);
        TestHost_FailNodeAllocAt(0);
        ASSERT_TRUE(PageView_Setup(view, 0, 0));
        int32_t before = window->all_loads;
        ASSERT_NE(nullptr, Request("/c.js", RESOURCE_SCRIPT, 0));
        PageView_Unload(view, VIEW_UNLOAD_KEEP);
        ASSERT_EQ(before + 1, window->all_loads);   // kept with its running load
        TestHost_FailHeapAllocAt(heap_n);
        TestHost_FailNodeAllocAt(node_n);
        int made = PageView_Init(view, 1);
        // What is left of the countdowns tells the sweep whether it reached its failure.
        heap_n = HeapFailCountdown, node_n = NodeHeapFailCountdown;
        TestHost_FailHeapAllocAt(0);
        TestHost_FailNodeAllocAt(0);
        if (made)
            PageView_Close(view, 0);
        else
            EXPECT_EQ(0u, view->flags);
        EXPECT_EQ(before, window->all_loads);
        TestHost_FailHeapAllocAt(heap_n);
        TestHost_FailNodeAllocAt(node_n);
    });
    EXPECT_GT(failures, 2);
    Ask("release /c.js");
}

// An http page naming a file: sheet learns nothing: the request is refused
// before any load starts, and nothing is counted.
TEST_F(PageViewLoadsTest, HttpPageNeverOpensAFileSheet)
{
    std::string url = "file://" + TestHost_TempDir() + "/a.css";
    Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
    LoadHandle *page = window->top_frame->document_load;
    LoadRequest request;
    ASSERT_EQ(0, Loader_CreateRequest(&request, window->top_frame->frame_class->loader, 0, METHOD_GET,
                                      page->job->url, atom, CHARSET_UTF8, page));
    Atom_AddRef(atom, -1);
    ViewResource *r = nullptr;
    int32_t before = window->all_loads;
    EXPECT_GT(0, PageView_RequestResource(view, &request, RESOURCE_SHEET, 21, 0, &r, 0));
    Loader_ReleaseRequest(&request);
    EXPECT_EQ(nullptr, r);
    EXPECT_EQ(before, window->all_loads);
}

// A refresh of delay 0 waits for the clock to move 1 ms, then fires in the
// next full step (never in a layout pass), to the page's own URL with cache
// mode 2; the refresh URL stays held until unload.
TEST_F(PageViewLoadsTest, RefreshOfDelayZeroFiresOnceTheClockMoved)
{
    Atom page = window->top_frame->document_load->job->url;
    Atom_AddRef(page, 1);
    view->refresh_url = page;
    view->refresh_delay = 0;
    TestHost_SetTickCount(5000);
    view->refresh_start = 5000;
    view->flags |= VIEW_REFRESH_PENDING;
    EXPECT_EQ(0, PageView_Step(view, 0));   // not yet: no time has passed
    TestHost_AdvanceMs(1);
    (void)PageView_Step(view, 1);
    EXPECT_TRUE(view->flags & VIEW_REFRESH_PENDING);   // the layout pass does not fire it
    (void)PageView_Step(view, 0);
    EXPECT_FALSE(view->flags & VIEW_REFRESH_PENDING);
    EXPECT_EQ(page, view->refresh_url);
    uint32_t flags = 0;
    Atom url = nullptr;
    ASSERT_TRUE(EngineContext_RunUntil(
        &ctx,
        [&](EngineRequest *r) {
            if (r->kind == REQUEST_LOAD && !url) {
                const LoadRequest *load = (const LoadRequest *)&Request_LoadArgs(r)->request;
                flags = load->flags;
                url = load->url;
            }
            EngineContext_AnswerDefault(&ctx, r);
        },
        [&] { return url != nullptr; }, 20000));
    EXPECT_EQ(page, url);
    EXPECT_EQ(2u << 8, flags & REQUEST_CACHE_MODE);
    EXPECT_EQ(0x10000u, flags & 0x10000u);
}

// The user interface's answer to the window step notice: every frame of
// mode 2 that was notified takes the answered mode and waits to switch.
void AnswerModeNotice(BrowserWindow *window, int32_t mode)
{
    Frame_ForEach(window->top_frame, 1, [&](DocumentFrame *f, int entering) {
        if (entering && f->mode == 2 && f->switch_state == 3) {
            f->requested_mode = mode;
            f->switch_state = 4;
            window->state_flags |= WINDOW_MODE_ANSWERED;
        }
    });
}

// In window mode 2 a committed HTML document takes the window's mode and
// waits (switch state 1); any other document gets mode 0. A page without
// sub-resources is ready once its load end is processed, so the window
// posts its notice.
TEST_F(PageViewLoadsTest, CommittedDocumentsTakeTheirMode)
{
    struct Case {
        const char *path;
        int32_t mode, switch_state;
        bool notice;
    } cases[] = {
        {"/page.html", 2, 3, true},
        {"/plain.txt", 0, 0, false},
    };
    Engine_SetWindowMode(&ctx, window, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string url = Nginx_Url(&server, c.path);
        ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
        DocumentFrame *top = window->top_frame;
        int notices = 0;
        ASSERT_TRUE(EngineContext_RunUntil(
            &ctx,
            [&](EngineRequest *r) {
                notices += r->kind == REQUEST_WINDOW_STEP;
                EngineContext_AnswerDefault(&ctx, r);
            },
            [&] {
                return top->document_load && !top->current_load && (top->state_flags & FRAME_LOAD_END_DONE) &&
                       (!c.notice || notices > 0);
            },
            20000));
        EXPECT_EQ(c.mode, top->mode);
        EXPECT_EQ(c.switch_state, top->switch_state);
        EXPECT_EQ(c.notice ? 1 : 0, notices);
    }
}

// In window mode 2 the frame stays waiting while a style sheet is held at
// the server; once the sheet is complete the view is ready, the window
// posts its notice (kind 39) once, and the answer (window flag 64)
// re-displays the frame in the answered mode.
TEST_F(PageViewLoadsTest, ModeNoticeWaitsForResources)
{
    Ask("hold /a.css");
    ViewResource *sheet = Request("/a.css", RESOURCE_SHEET, 0);
    ASSERT_NE(nullptr, sheet);
    ASSERT_TRUE(Arrived("/a.css"));
    Engine_SetWindowMode(&ctx, window, 2);
    DocumentFrame *top = window->top_frame;
    ASSERT_EQ(1, top->switch_state);
    int32_t setups = view->setups;
    int notices = 0;
    bool released = false;
    auto answer = [&](EngineRequest *r) {
        if (r->kind == REQUEST_WINDOW_STEP) {
            EXPECT_TRUE(released) << "notice while the sheet is held";
            notices++;
            AnswerModeNotice(window, 0);
        }
        EngineContext_AnswerDefault(&ctx, r);
    };
    // Window steps while the sheet is held: the frame stays waiting.
    for (int i = 0; i < 3; i++) {
        (void)BrowserWindow_Step(&ctx, window);
        EXPECT_EQ(1, top->switch_state);
        while (EngineRequest *r = Request_Take(&ctx))
            answer(r);
    }
    released = true;
    Ask("release /a.css");
    ASSERT_TRUE(EngineContext_RunUntil(&ctx, answer, [&] { return top->mode == 0 && view->setups > setups; }, 20000));
    EXPECT_EQ(1, notices);
    EXPECT_EQ(0, top->switch_state);
    EXPECT_EQ(0u, window->state_flags & WINDOW_MODE_ANSWERED);
}

// A resource waiting for a shared load or for the user's decision keeps
// the view from being ready, however complete its load; so does a view
// whose frame is being stopped or is not waiting.
TEST_F(PageViewLoadsTest, ReadinessTable)
{
    DocumentFrame *top = window->top_frame;
    ASSERT_TRUE(Run([&] { return (top->state_flags & FRAME_LOAD_END_DONE) != 0; }));
    ViewResource *sheet = Request("/b.css", RESOURCE_SHEET, 0);
    ASSERT_NE(nullptr, sheet);
    ASSERT_TRUE(Run([&] { return LoadHandle_IsComplete(sheet->load); }));
    struct Case {
        const char *name;
        uint32_t resource_flags, frame_flags;
        int32_t switch_state, kind;
        int ready;
    } cases[] = {
        {"complete sheet", 0, 0, 1, RESOURCE_SHEET, 1},
        {"waiting to join", RES_JOIN_WAITING, 0, 1, RESOURCE_SHEET, 0},
        {"waiting for a decision", RES_DECISION_WAITING, 0, 1, RESOURCE_SHEET, 0},
        {"not waiting", 0, 0, 2, RESOURCE_SHEET, 0},
        {"being stopped", 0, FRAME_STOP_LOADING, 1, RESOURCE_SHEET, 0},
        {"waiting object data is not counted", RES_JOIN_WAITING, 0, 1, RESOURCE_UNTYPED_OBJECT, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sheet->flags |= c.resource_flags;
        sheet->current_kind = (int16_t)c.kind;
        top->state_flags |= c.frame_flags;
        top->switch_state = c.switch_state;
        EXPECT_EQ(c.ready, ctx.page_ready_hook(view));
        sheet->flags &= ~c.resource_flags;
        sheet->current_kind = RESOURCE_SHEET;
        top->state_flags &= ~c.frame_flags;
    }
    top->switch_state = 0;
}

// Shows a document of the URL, loaded from memory, in the top frame and
// sets its view up as a page's build does.
bool ShowFromMemory(EngineContext *ctx, BrowserWindow *window, const std::string &url)
{
    DocumentFrame *top = window->top_frame;
    Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
    if (Frame_LoadFromMemory(top, atom, MEDIA_TEXT_HTML, "<p>page</p>", CHARSET_UTF8, LOAD_FROM_MEMORY) != 1) {
        Atom_AddRef(atom, -1);
        return false;
    }
    LoadHandle_EndData(top->current_load);
    bool shown = EngineContext_RunUntil(
        ctx, [&](EngineRequest *r) { EngineContext_AnswerDefault(ctx, r); },
        [&] { return top->document_load && !top->current_load && top->document_load->job->url == atom; }, 20000);
    Atom_AddRef(atom, -1);
    PageView *view = &top->page_view;
    return shown && ((view->flags & VIEW_ACTIVE) || PageView_Setup(view, 0, 0));
}

// An https page asks for resources over http from the throttled server:
// object data, style sheets and scripts are refused whatever value 1 says,
// images unless value 1 allows them. A refused load starts nothing (the
// server never sees it, the window counts nothing) and posts error code 7
// for the frame with the resource's URL.
TEST_F(PageViewLoadsTest, MixedContentIsRefusedBeforeTheServer)
{
    ASSERT_TRUE(ShowFromMemory(&ctx, window, "https://secure.test/page.html"));
    view = &window->top_frame->page_view;
    struct Case {
        int32_t kind;
        int mixed_images;
        bool allowed;
    } cases[] = {
        {RESOURCE_SHEET, 0, false},          {RESOURCE_SHEET, 1, false},
        {RESOURCE_SCRIPT, 1, false},         {RESOURCE_UNTYPED_OBJECT, 1, false},
        {RESOURCE_IMAGE, 0, false},          {RESOURCE_IMAGE, 1, true},
    };
    std::vector<std::string> refused;
    int n = 0;
    for (const Case &c : cases) {
        std::string path = "/mixed" + std::to_string(n++);   // a 404 is logged as well
        SCOPED_TRACE(path);
        ctx.page_modules.mixed_images_allowed = c.mixed_images;
        std::string url = "http://127.0.0.1:" + std::to_string(throttled_.port) + path;
        int32_t before = window->all_loads;
        LoadRequest request;
        Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        LoadHandle *page = window->top_frame->document_load;
        ASSERT_EQ(0, Loader_CreateRequest(&request, window->top_frame->frame_class->loader, 0, METHOD_GET,
                                          page->job->url, atom, CHARSET_UTF8, page));
        ViewResource *r = nullptr;
        int32_t answer = PageView_RequestResource(view, &request, c.kind, 0, 0, &r, 0);
        Loader_ReleaseRequest(&request);
        int errors = 0;
        while (EngineRequest *q = Request_Take(&ctx)) {
            if (q->kind == REQUEST_ERROR && Request_ErrorArgs(q)->code == 7) {
                errors++;
                EXPECT_EQ(3, Request_ErrorArgs(q)->scope);
                EXPECT_EQ(window->top_frame, Request_ErrorArgs(q)->frame);
                EXPECT_EQ(atom, Request_ErrorArgs(q)->url);
            }
            EngineContext_AnswerDefault(&ctx, q);
        }
        Atom_AddRef(atom, -1);
        if (c.allowed) {
            EXPECT_EQ(1, answer);
            EXPECT_EQ(0, errors);
            ASSERT_TRUE(Arrived(path));
        } else {
            EXPECT_EQ(-2, answer);
            EXPECT_EQ(nullptr, r);
            EXPECT_EQ(1, errors);
            EXPECT_EQ(before, window->all_loads);
            refused.push_back(path);
        }
    }
    // The allowed image arrived after every refused request was made: none of those reached the server.
    for (const std::string &line : Ask("log"))
        for (const std::string &path : refused)
            EXPECT_NE("request " + path, line);
    ctx.page_modules.mixed_images_allowed = 0;
}

// A page shown from a file: URL may load a file: sheet: its bytes arrive.
TEST_F(PageViewLoadsTest, AFilePageOpensAFileSheet)
{
    std::string dir = TestHost_TempDir();
    ASSERT_TRUE(ShowFromMemory(&ctx, window, "file://" + dir + "/page.html"));
    view = &window->top_frame->page_view;
    Atom sheet = Atom_Intern(("file://" + dir + "/a.css").c_str(), (int32_t)(dir.size() + 13), 0);
    ViewResource *r = nullptr;
    ASSERT_EQ(0, PageView_RequestUrl(view, sheet, PAGE_REQUEST_SHEET, &r));
    Atom_AddRef(sheet, -1);
    ASSERT_NE(nullptr, r);
    ASSERT_TRUE(Run([&] { return r->load && LoadHandle_IsComplete(r->load); }));
    EXPECT_EQ(0, r->load->job->error);
    EXPECT_LT(0, r->load->job->stream->received);
}

}  // namespace
