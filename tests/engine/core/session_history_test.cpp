// session_history_test.cpp: a window's back/forward list with pages from
// nginx loaded through Engine_LoadUrl: trimming, dropping forward entries,
// replacing the current entry, going back and forward through request
// kind 2, subframes, snapshots and the window's document cache.
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/background_window.h"
#include "engine/core/browser_window.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/core/engine_steps.h"
#include "engine/core/frame_load.h"
#include "engine/core/session_history.h"
#include "engine/net/load_request.h"
#include "engine/net/http_handler.h"
#include "engine/net/loader.h"
#include "support/engine_nginx.h"
#include "support/heap_count.h"
#include "support/http_fetch.h"
#include "support/net_host.h"

namespace {

std::string Page(const std::string &name)
{
    return "<html><head><title>" + name + "</title></head><body><p>" + name + "</p></body></html>";
}

class SessionHistoryTest : public NginxEngineTest {
protected:
    static void SetUpTestSuite()
    {
        std::vector<std::pair<std::string, std::string>> files;
        for (const char *name : {"a", "b", "c", "d", "e", "f", "frames", "left", "right", "right2"})
            files.push_back({std::string(name) + ".html", Page(name)});
        StartServer(files, "location /nostore/ { add_header Cache-Control no-store; }");
        for (const char *name : {"a", "b"})
            Nginx_WriteFile(&server, std::string("nostore/") + name + ".html", Page(name));
    }

    BrowserWindow *window = nullptr;
    DocumentFrame *top = nullptr;
    SessionHistory *history = nullptr;
    std::vector<EngineRequest> seen;        // every request taken, in order
    bool hold_history_loads = false;        // leave kind 2 unanswered
    std::vector<EngineRequest *> held;
    size_t log_seen = 0;

    void SetUp() override
    {
        NginxEngineTest::SetUp();
        FetchEngine_PushSettings(&ctx);
        // A memory cache, so that pages come back from it.
        EngineSettings record = {};
        const int32_t limits[3] = {64, 1 << 20, 1 << 20};
        for (int i = 0; i < 3; i++) {
            record.value[SET_CACHE_LIMITS + i].number = limits[i];
            record.set[SET_CACHE_LIMITS + i] = 1;
        }
        Settings_Apply(&ctx, &record, 0);
        ASSERT_NE(nullptr, BackgroundDisplay_Acquire(&ctx));
        window = BrowserWindow_Create(&ctx.window_class, &ctx, nullptr, nullptr, nullptr, nullptr,
                                      BACKGROUND_DISPLAY_INDEX);
        ASSERT_NE(nullptr, window);
        top = window->top_frame;
        history = &window->history;
    }
    void TearDown() override
    {
        close_window();
        if (ctx.background_displays)
            BackgroundDisplay_Release(&ctx);
        NginxEngineTest::TearDown();
    }
    void close_window()
    {
        for (EngineRequest *r : held) {
            RequestAnswer no = {};
            (void)Request_Complete(&ctx, r, &no);
        }
        held.clear();
        if (window)
            BrowserWindow_Close(window);
        window = nullptr;
    }

    std::string url(const std::string &path) { return Nginx_Url(&server, "/" + path); }
    static std::string text(Atom a) { return a ? std::string(Atom_Text(a), (size_t)Atom_Length(a)) : ""; }
    std::string shown()
    {
        return top->document_load && top->document_load->job ? text(top->document_load->job->url) : "";
    }
    bool idle()
    {
        return !top->current_load && window->all_loads == 0 && !(history->state & HISTORY_NAVIGATING) &&
               RequestQueue_Count(&ctx.requests, QUEUE_PENDING) == 0;
    }
    // Answers requests as a user who says yes, steps the engine, until done().
    bool run(const std::function<bool()> &done)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            while (EngineRequest *r = Request_Take(&ctx)) {
                seen.push_back(*r);
                if (r->kind == REQUEST_HISTORY_LOAD && hold_history_loads) {
                    held.push_back(r);
                    continue;
                }
                RequestAnswer answer = {};
                Request_DefaultAnswer(&answer, r);
                (void)Request_Complete(&ctx, r, &answer);
            }
            if (done())
                return true;
            int32_t delay = Engine_NextTimeout(&ctx);
            if (delay > 0 && RequestQueue_Count(&ctx.requests, QUEUE_PENDING) == 0)
                NetHost_WaitNotify(delay < 20 ? delay : 20);
        }
        return false;
    }
    bool load(const std::string &path)
    {
        std::string u = url(path);
        return Engine_LoadUrl(&ctx, window, u.data(), (int32_t)u.size(), nullptr) == 1 &&
               run([&] { return shown() == u && idle(); });
    }
    bool go(int32_t delta, uint32_t flags = 1)
    {
        std::string before = entry_url(delta);
        return History_Go(history, delta, flags, nullptr) == 1 &&
               run([&] { return shown() == before && idle(); });
    }
    std::string entry_url(int32_t delta)
    {
        HistoryEntry e;
        return History_Read(history, History_EntryAt(history, delta), &e, sizeof e) ? text(e.url) : "";
    }
    // The entries oldest first, the current one marked with "*".
    std::vector<std::string> entries()
    {
        std::vector<std::string> out;
        for (int32_t id = history->oldest; id;) {
            HistoryEntry e;
            History_Read(history, id, &e, sizeof e);
            std::string u = text(e.url);
            std::string name = u.substr(u.rfind('/') + 1);
            out.push_back(name + (id == history->current ? "*" : ""));
            id = e.newer;
        }
        return out;
    }
    std::vector<NginxRequest> new_requests()
    {
        std::vector<NginxRequest> log = Nginx_Log(&server);
        std::vector<NginxRequest> out(log.begin() + (long)std::min(log_seen, log.size()), log.end());
        log_seen = log.size();
        return out;
    }
    std::vector<std::string> new_uris()
    {
        std::vector<std::string> out;
        for (const NginxRequest &r : new_requests())
            out.push_back(r.uri);
        return out;
    }
    size_t count_kind(int32_t kind, size_t from = 0)
    {
        size_t n = 0;
        for (size_t i = from; i < seen.size(); i++)
            n += seen[i].kind == kind;
        return n;
    }
};

using Entries = std::vector<std::string>;

// A maximum of 3 keeps the newest three of five pages; going back two and
// loading a new page drops the two forward entries; the current URL
// loaded again replaces the current entry and keeps the forward ones.
TEST_F(SessionHistoryTest, TrimmingForwardEntriesAndReplacingTheCurrentOne)
{
    ctx.window_params.max_entries = 3;
    for (const char *page : {"a.html", "b.html", "c.html", "d.html", "e.html"})
        ASSERT_TRUE(load(page)) << page;
    EXPECT_EQ((Entries{"c.html", "d.html", "e.html*"}), entries());

    ctx.window_params.max_entries = 10;
    ASSERT_TRUE(go(-1));
    ASSERT_TRUE(go(-1));
    EXPECT_EQ(url("c.html"), shown());
    EXPECT_EQ((Entries{"c.html*", "d.html", "e.html"}), entries());
    ASSERT_TRUE(load("c.html"));
    EXPECT_EQ((Entries{"c.html*", "d.html", "e.html"}), entries());
    ASSERT_TRUE(load("f.html"));
    EXPECT_EQ((Entries{"c.html", "f.html*"}), entries());
    ASSERT_TRUE(go(-1));
    EXPECT_EQ(url("c.html"), shown());
    EXPECT_EQ((Entries{"c.html*", "f.html"}), entries());
    ASSERT_TRUE(go(1));
    EXPECT_EQ(url("f.html"), shown());
    EXPECT_EQ((Entries{"c.html", "f.html*"}), entries());
}

// A maximum of 0 keeps nothing, whatever is committed.
TEST_F(SessionHistoryTest, MaximumZeroKeepsNothing)
{
    ctx.window_params.max_entries = 0;
    for (const char *page : {"a.html", "b.html"}) {
        ASSERT_TRUE(load(page));
        EXPECT_EQ(0, history->count);
        EXPECT_EQ(0, history->current);
        EXPECT_EQ(0, History_Go(history, -1, 1, nullptr));
    }
}

// An empty history refuses to move; a second move before the answer to
// the first is refused too; the first then completes.
TEST_F(SessionHistoryTest, EmptyHistoryAndSecondMoveBeforeTheAnswerAreRefused)
{
    EXPECT_EQ(0, History_EntryAt(history, 0));
    EXPECT_EQ(0, History_Go(history, -1, 1, nullptr));
    EXPECT_EQ(0, History_Go(history, 0, 1, nullptr));
    ASSERT_TRUE(load("a.html"));
    ASSERT_TRUE(load("b.html"));
    EXPECT_EQ(0, History_Go(history, 1, 1, nullptr));   // no entry there
    hold_history_loads = true;
    ASSERT_EQ(1, History_Go(history, -1, 1, nullptr));
    ASSERT_TRUE(run([&] { return !held.empty(); }));
    EXPECT_EQ(0, History_Go(history, -1, 1, nullptr));
    RequestAnswer yes = {1};
    ASSERT_EQ(1, Request_Complete(&ctx, held.back(), &yes));
    held.clear();
    ASSERT_TRUE(run([&] { return shown() == url("a.html") && idle(); }));
    EXPECT_EQ((Entries{"a.html*", "b.html"}), entries());
}

// Flags 1 and 2 of a move reach the frame loads' flags with 0x4000 and
// the policy's 0x500.
TEST_F(SessionHistoryTest, MoveFlagsReachTheLoadFlags)
{
    ASSERT_TRUE(load("a.html"));
    ASSERT_TRUE(load("b.html"));
    ASSERT_TRUE(load("c.html"));
    struct Case { uint32_t flags; uint32_t expected; } cases[] = {
        {1, 0x4000 | 0x500 | 0x2000}, {2, 0x4000 | 0x500 | 0x40000}, {4, 0x4000 | 0x500}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        size_t from = seen.size();
        ASSERT_TRUE(go(-1, c.flags));
        ASSERT_EQ(1u, count_kind(REQUEST_HISTORY_LOAD, from));
        const EngineRequest *r = nullptr;
        for (size_t i = from; i < seen.size(); i++)
            if (seen[i].kind == REQUEST_HISTORY_LOAD)
                r = &seen[i];
        ASSERT_EQ(1, r->arg[HISTORY_ARG_FRAME_COUNT]);
        ASSERT_EQ(c.expected, top->document_load->flags & (LOAD_FLAG_BITS | LOAD_METHOD_BITS) & ~0x20000u)
            << std::hex << top->document_load->flags;
        ASSERT_TRUE(go(1, 1));
    }
}

// Closing a window that went back and forth and still has a history
// move, a load and a kind-34 notice waiting leaves the heap as it was
// before the window was made (the first round fills the caches that stay).
TEST_F(SessionHistoryTest, ClosingTheWindowLeavesTheHeapAsBefore)
{
    int rounds = 0;
    auto round = [&] {
        window = BrowserWindow_Create(&ctx.window_class, &ctx, nullptr, nullptr, nullptr, nullptr,
                                      BACKGROUND_DISPLAY_INDEX);
        ASSERT_NE(nullptr, window);
        top = window->top_frame;
        history = &window->history;
        for (const char *page : {"a.html", "b.html", "c.html"})
            ASSERT_TRUE(load(page));
        ASSERT_TRUE(go(-2));
        hold_history_loads = true;
        ASSERT_EQ(1, History_Go(history, 1, 1, nullptr));
        ASSERT_TRUE(run([&] { return !held.empty(); }));
        hold_history_loads = false;
        std::string u = url("d.html");
        ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, u.data(), (int32_t)u.size(), nullptr));
        close_window();
        EXPECT_EQ(0, ctx.net->cache.in_use.entries.count);   // the move's cache uses are given back
        // A secondary window's load is announced as kind 34, which holds the URL.
        BrowserWindow *secondary = BrowserWindow_Create(&ctx.window_class2, &ctx, nullptr, nullptr, nullptr,
                                                        nullptr, BACKGROUND_DISPLAY_INDEX);
        ASSERT_NE(nullptr, secondary);
        std::string e = url("e.html?round=" + std::to_string(rounds++));   // a new URL each time
        ASSERT_EQ(1, Engine_LoadUrl(&ctx, secondary, e.data(), (int32_t)e.size(), nullptr));
        ASSERT_EQ(1, RequestQueue_Count(&ctx.requests, QUEUE_PENDING) > 0);
        BrowserWindow_Close(secondary);
        RequestQueue_Purge(&ctx.requests, 3, QUEUE_PENDING);
    };
    close_window();
    round();
    int64_t before = HeapHandlesInUse();
    round();
    EXPECT_EQ(before, HeapHandlesInUse());
}

}  // namespace
