// session_history_test.cpp: a window's back/forward list with pages from
// nginx loaded through Engine_LoadUrl: trimming, dropping forward entries,
// replacing the current entry, going back and forward through request
// kind 2, subframes, snapshots and the window's document cache.
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/charset.h"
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
#include "support/fake_layout.h"
#include "support/heap_count.h"
#include "support/history_fakes.h"
#include "support/http_fetch.h"
#include "support/net_host.h"

namespace {

std::string Page(const std::string &name)
{
    return "<html><head><title>" + name + "</title></head><body><p>" + name + "</p></body></html>";
}

// A web archive whose page has no Content-Location: it goes by the archive's URL.
const char kArchive[] = "--b\r\nContent-Type: text/html\r\n\r\n<p>archived</p>\r\n"
                        "--b\r\nContent-Type: text/plain\r\nContent-Location: http://archived.test/x.txt\r\n\r\nx\r\n"
                        "--b--\r\n";

class SessionHistoryTest : public NginxEngineTest {
protected:
    static void SetUpTestSuite()
    {
        std::vector<std::pair<std::string, std::string>> files;
        for (const char *name : {"a", "b", "c", "d", "e", "f", "frames", "left", "right", "right2"})
            files.push_back({std::string(name) + ".html", Page(name)});
        StartServer(files, "location /nostore/ { add_header Cache-Control no-store; }\n"
                           "location /archive/ { types { } default_type \"multipart/related; boundary=b\";"
                           " add_header Cache-Control no-store; }");
        Nginx_WriteFile(&server, "archive/page.mht", kArchive);
        Nginx_WriteFile(&server, "archive/form.html", kArchive);   // a form page served from its archive
        for (const char *name : {"form", "left", "right", "right2"})
            Nginx_WriteFile(&server, std::string("nostore/") + name + ".html", Page(name));
        Nginx_WriteFile(&server, "form.html", Page("form"));
    }

    BrowserWindow *window = nullptr;
    DocumentFrame *top = nullptr;
    SessionHistory *history = nullptr;
    std::vector<EngineRequest> seen;        // every request taken, in order
    bool hold_history_loads = false;        // leave kind 2 unanswered
    std::vector<EngineRequest *> held;
    size_t log_seen = 0;
    FakeLayout layout;
    FakeResources fakes;
    bool attach_documents = false;          // every document gets a fake document object
    // Form controls of the last "form" page opened, and what restoring gave.
    FakeControl *text_field = nullptr, *password = nullptr, *select = nullptr;
    std::vector<int> restored;

    void SetUp() override
    {
        NginxEngineTest::SetUp();
        FetchEngine_PushSettings(&ctx);
        set_memory_cache(64, 1 << 20);   // pages come back from it
        ASSERT_NE(nullptr, BackgroundDisplay_Acquire(&ctx));
        layout.install(&ctx.frame_class);
        fakes.loader = &ctx.loader;
        recorder.on_open = [this](DocumentFrame *f) { opened(f); };
        window = BrowserWindow_Create(&ctx.window_class, &ctx, nullptr, nullptr, nullptr, nullptr,
                                      BACKGROUND_DISPLAY_INDEX);
        ASSERT_NE(nullptr, window);
        top = window->top_frame;
        history = &window->history;
        log_seen = Nginx_Log(&server).size();
    }
    void TearDown() override
    {
        close_window();
        layout.clear();
        fakes.clear();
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

    void set_memory_cache(int32_t entries, int32_t bytes)
    {
        EngineSettings record = {};
        const struct {
            int field;
            int32_t value;
        } limits[3] = {{SET_MEMORY_CACHE_ENTRIES, entries}, {SET_MEMORY_CACHE_SIZE, bytes}, {SET_MEMORY_CACHE_DATA, bytes}};
        for (auto limit : limits) {
            record.value[limit.field].number = limit.value;
            record.set[limit.field] = 1;
        }
        Settings_Apply(&ctx, &record, 0);
    }
    // Every page is fetched from nginx again.
    void cache_off() { set_memory_cache(0, 0); }
    // As the document and element layers would when a document opens:
    // a document object for it, and for "form" pages the form, whose
    // controls ask the history for their saved values.
    void opened(DocumentFrame *f)
    {
        LoadHandle *load = f->document_load;
        std::string u = load && load->job ? text(load->job->url) : "";
        std::string name = u.substr(u.rfind('/') + 1);
        if (attach_documents && load && !load->resource_object)
            load->resource_object = fakes.document(u, Page(name.substr(0, name.find('.'))));
        if (name != "form.html")
            return;
        FakeForms &forms = layout.page(f).forms;
        forms.clear();
        text_field = forms.add(0, CONTROL_TEXT, "t", "default");
        password = forms.add(0, CONTROL_PASSWORD, "p", "");
        select = forms.add(0, CONTROL_SELECT, "s");
        for (int i = 0; i < 3; i++)
            forms.add_option(select, "o" + std::to_string(i), i == 0);
        restored.clear();
        FormControl *controls[] = {&text_field->control, &password->control};
        for (int i = 0; i < 2; i++)
            restored.push_back(History_RestoreFormControl(history, f, controls[i], 0, i, -1));
        for (int i = 0; i < 3; i++)
            restored.push_back(History_RestoreFormControl(history, f, &select->options[(size_t)i]->control, 0, 2, i));
    }
    std::vector<bool> selected()
    {
        std::vector<bool> out;
        for (auto &o : select->options)
            out.push_back((o->control.flags & CONTROL_SELECTED) != 0);
        return out;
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
        return EngineContext_RunUntil(&ctx, [&](EngineRequest *r) {
            seen.push_back(*r);
            if (r->kind == REQUEST_HISTORY_LOAD && hold_history_loads)
                held.push_back(r);
            else
                EngineContext_AnswerDefault(&ctx, r);
        }, done, 60000);
    }
    bool load(const std::string &path)
    {
        std::string u = url(path);
        std::string document = u.substr(0, u.find('#'));
        return Engine_LoadUrl(&ctx, window, u.data(), (int32_t)u.size(), nullptr) == 1 &&
               run([&] { return shown() == document && idle(); });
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
    // nginx logs a request after its response, so a line may come after
    // the page is shown: these wait (bounded) for the lines they expect.
    // Skips the log up to and including the times-th request for uri.
    void skip_through(const std::string &uri, int times = 1)
    {
        for (int i = 0; i < 2000; i++) {
            std::vector<NginxRequest> log = Nginx_Log(&server);
            int seen_times = 0;
            for (size_t at = log_seen; at < log.size(); at++)
                if (log[at].uri == uri && ++seen_times == times) {
                    log_seen = at + 1;
                    return;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << uri << " was not logged " << times << " times";
    }
    // The URIs logged since, once at least `count` are there.
    std::vector<std::string> new_uris(size_t count = 0)
    {
        std::vector<NginxRequest> log = Nginx_Log(&server);
        for (int i = 0; i < 2000 && log.size() < log_seen + count; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            log = Nginx_Log(&server);
        }
        std::vector<std::string> out;
        for (size_t at = std::min(log_seen, log.size()); at < log.size(); at++)
            out.push_back(log[at].uri);
        log_seen = log.size();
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

// The user interface's history entries: the address of an entry with its
// fragment, and trimming either side of the current entry.
TEST_F(SessionHistoryTest, EntryAddressesAndTrimming)
{
    for (const char *page : {"a.html", "b.html#part", "c.html", "d.html"})
        ASSERT_TRUE(load(page));
    ASSERT_TRUE(go(-2));
    struct Case { int32_t delta; std::string expected; } cases[] = {
        {0, url("b.html#part")}, {-1, url("a.html")}, {2, url("d.html")}, {3, ""}, {-2, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.delta);
        HandleString out = nullptr;
        EXPECT_EQ(c.expected.empty() ? 0 : 1, Engine_GetHistoryUrl(&ctx, window, c.delta, CHARSET_UTF8, 0, &out));
        EXPECT_EQ(c.expected, out ? std::string((const char *)Heap_Lock(out)) : "");
        if (out) {
            Heap_Unlock(out);
            Heap_FreeHandleAndBlock(out);
        }
    }
    Engine_TrimHistory(window, 1, 0);
    EXPECT_EQ((Entries{"b.html*", "c.html", "d.html"}), entries());
    Engine_TrimHistory(window, 0, 1);
    EXPECT_EQ((Entries{"b.html*"}), entries());
    ASSERT_TRUE(load("c.html"));
    EXPECT_EQ((Entries{"b.html", "c.html*"}), entries());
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
        ASSERT_EQ(1, Request_HistoryArgs(r)->frame_count);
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

// Typed values come back after back and forward when the page comes from
// the HTTP cache; the password does not (its entry left the full tree);
// the select gets each option's state back.
TEST_F(SessionHistoryTest, FormValuesComeBackFromTheCache)
{
    ASSERT_TRUE(load("form.html"));
    ASSERT_NE(nullptr, text_field);
    layout.page(top).forms.type(text_field, "typed");
    layout.page(top).forms.type(password, "secret");
    layout.page(top).forms.set_flags(select->options[0].get(), 0);
    layout.page(top).forms.set_flags(select->options[2].get(), CONTROL_SELECTED);
    ASSERT_TRUE(load("b.html"));
    skip_through("/b.html");
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(go(-1));
        EXPECT_EQ(url("form.html"), shown());
        EXPECT_NE(0, top->document_load->job->cache_answer);
        EXPECT_EQ("typed", layout.page(top).forms.text(text_field));
        EXPECT_EQ("", layout.page(top).forms.text(password));
        EXPECT_EQ((std::vector<bool>{false, false, true}), selected());
        EXPECT_EQ((std::vector<int>{1, 0, 1, 1, 1}), restored);
        ASSERT_TRUE(go(1));
    }
    EXPECT_EQ((std::vector<std::string>{}), new_uris());   // both pages came from the cache
}

// A page the cache does not keep is fetched again when going back: every
// field keeps the value the document gives it.
TEST_F(SessionHistoryTest, FormValuesAreDroppedWhenThePageIsFetchedAgain)
{
    cache_off();
    ASSERT_TRUE(load("nostore/form.html"));
    layout.page(top).forms.type(text_field, "typed");
    ASSERT_TRUE(load("b.html"));
    skip_through("/b.html");
    ASSERT_TRUE(go(-1));
    EXPECT_EQ((std::vector<std::string>{"/nostore/form.html"}), new_uris(1));
    EXPECT_EQ(0, top->document_load->job->cache_answer);
    EXPECT_EQ("default", layout.page(top).forms.text(text_field));
    EXPECT_EQ((std::vector<bool>{true, false, false}), selected());
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0}), restored);
}

// With the remembered-form-values setting off nothing is saved.
TEST_F(SessionHistoryTest, FormValuesAreNotSavedWithTheSettingOff)
{
    EngineSettings record = {};
    record.value[SET_REMEMBER_FORMS].number = 0;
    record.set[SET_REMEMBER_FORMS] = 1;
    Settings_Apply(&ctx, &record, 0);
    ASSERT_TRUE(load("form.html"));
    layout.page(top).forms.type(text_field, "typed");
    ASSERT_TRUE(load("b.html"));
    ASSERT_TRUE(go(-1));
    EXPECT_EQ("default", layout.page(top).forms.text(text_field));
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0}), restored);
    for (int32_t id = history->oldest; id;) {
        HistoryEntry e;
        HistoryFrameRecord r;
        HistoryDocumentRecord d;
        ASSERT_TRUE(History_Read(history, id, &e, sizeof e) && History_Read(history, e.root, &r, sizeof r) &&
                    History_Read(history, r.document, &d, sizeof d));
        EXPECT_EQ(0, d.form_state);
        id = e.newer;
    }
}

// A subframe navigation makes an entry; going back reloads only that
// subframe (nginx sees one request) and the other frames stay as shown.
TEST_F(SessionHistoryTest, SubframeNavigationGoesBackInThatFrameOnly)
{
    cache_off();
    ASSERT_TRUE(load("frames.html"));
    DocumentFrame *left = nullptr, *right = nullptr;
    ASSERT_EQ(0, Frame_CreateChild(top, 0, &left));
    ASSERT_EQ(0, Frame_CreateChild(top, 0, &right));
    auto load_in = [&](DocumentFrame *f, const std::string &path) {
        LoadRequest r;
        std::string u = url(path);
        EXPECT_EQ(0, Loader_CreateRequestFromText(&r, &ctx.loader, 0, METHOD_GET, nullptr, nullptr, u.data(),
                                                  (int32_t)u.size(), 32, nullptr));
        EXPECT_EQ(1, Frame_RequestLoad(f, nullptr, &r, 0, nullptr));
        return run([&] {
            return f->document_load && text(f->document_load->job->url) == u && !f->current_load && idle();
        });
    };
    ASSERT_TRUE(load_in(left, "nostore/left.html"));
    ASSERT_TRUE(load_in(right, "nostore/right.html"));
    EXPECT_EQ(1, history->count);   // frames shown for the first time add no entry
    ASSERT_TRUE(load_in(right, "nostore/right2.html"));
    EXPECT_EQ(2, history->count);
    LoadHandle *left_document = left->document_load;
    LoadHandle *top_document = top->document_load;
    skip_through("/nostore/right2.html");
    ASSERT_EQ(1, History_Go(history, -1, 1, nullptr));
    ASSERT_TRUE(run([&] {
        return right->document_load && text(right->document_load->job->url) == url("nostore/right.html") &&
               !right->current_load && idle();
    }));
    EXPECT_EQ((std::vector<std::string>{"/nostore/right.html"}), new_uris(1));
    EXPECT_EQ(left_document, left->document_load);
    EXPECT_EQ(top_document, top->document_load);
    EXPECT_EQ(history->oldest, history->current);
    ASSERT_TRUE(go(1));   // the top frame's URL is the same: wait for the right frame instead
    ASSERT_TRUE(run([&] {
        return right->document_load && text(right->document_load->job->url) == url("nostore/right2.html") &&
               !right->current_load && idle();
    }));
    EXPECT_EQ((std::vector<std::string>{"/nostore/right2.html"}), new_uris(1));
}

// Back to a frameset page: the subframes the layout makes again take
// their saved child records (History_BindFrameEntries) and the frame
// class's re-show hook loads each one's recorded document, not the
// frameset's source.
TEST_F(SessionHistoryTest, SubframesMadeAgainShowTheirRecordedDocuments)
{
    cache_off();
    ASSERT_TRUE(load("frames.html"));
    DocumentFrame *child = nullptr;
    ASSERT_EQ(0, Frame_CreateChild(top, 0, &child));
    std::string first = url("nostore/left.html"), second = url("nostore/right2.html");
    auto load_in = [&](const std::string &u) {
        LoadRequest r;
        EXPECT_EQ(0, Loader_CreateRequestFromText(&r, &ctx.loader, 0, METHOD_GET, nullptr, nullptr, u.data(),
                                                  (int32_t)u.size(), 32, nullptr));
        EXPECT_EQ(1, Frame_RequestLoad(child, nullptr, &r, 0, nullptr));
        return run([&] { return child->document_load && text(child->document_load->job->url) == u &&
                                !child->current_load && idle(); });
    };
    ASSERT_TRUE(load_in(first));
    ASSERT_TRUE(load_in(second));   // the frame's own navigation: a new entry
    ASSERT_TRUE(load("b.html"));
    EXPECT_EQ(3, history->count);
    ASSERT_TRUE(go(-1));
    EXPECT_EQ(url("frames.html"), shown());
    EXPECT_EQ(nullptr, top->first_child);
    skip_through("/frames.html", 2);   // the load and the move back
    ASSERT_EQ(0, Frame_CreateChild(top, 0, &child));
    History_BindFrameEntries(history, top);
    uint32_t flags = (top->document_load->flags & (LOAD_HISTORY | LOAD_METHOD_BITS)) | 0x200000;
    size_t before = seen.size();
    ASSERT_EQ(0, ctx.frame_class.reshow_hook(top, child, flags, nullptr, -1, -1, -1, 0));
    ASSERT_TRUE(run([&] { return child->document_load && text(child->document_load->job->url) == second &&
                                 !child->current_load && idle(); }));
    EXPECT_EQ((std::vector<std::string>{"/nostore/right2.html"}), new_uris(1));
    // Without a source to reopen, the restored load goes out as a load
    // request the user interface confirms.
    size_t asked = 0;
    for (size_t i = before; i < seen.size(); i++)
        asked += seen[i].kind == REQUEST_LOAD && Request_LoadArgs(&seen[i])->frame == child;
    EXPECT_EQ(1u, asked);
    // Without a history load the hook leaves the frame to the caller.
    DocumentFrame *other = nullptr;
    ASSERT_EQ(0, Frame_CreateChild(top, 0, &other));
    EXPECT_EQ(-5, ctx.frame_class.reshow_hook(top, other, 0x200000, nullptr, -1, -1, -1, 0));
}

// A frame made for a frame element that has no recorded document in the
// current entry (its frame showed nothing when the entry was left, so its
// record holds no document, or the page had no such frame then): a history
// load leaves it to the caller, which then loads the frame's source,
// instead of failing.
TEST_F(SessionHistoryTest, SubframeWithoutRecordedDocumentLoadsItsSource)
{
    cache_off();
    ASSERT_TRUE(load("frames.html"));
    DocumentFrame *first = nullptr;
    ASSERT_EQ(0, Frame_CreateChild(top, 0, &first));   // never shows a document
    ASSERT_TRUE(load("b.html"));
    ASSERT_TRUE(go(-1));
    EXPECT_EQ(url("frames.html"), shown());
    skip_through("/frames.html", 2);
    DocumentFrame *child = nullptr;
    ASSERT_EQ(0, Frame_CreateChild(top, 0, &child));
    History_BindFrameEntries(history, top);
    uint32_t flags = (top->document_load->flags & (LOAD_HISTORY | LOAD_METHOD_BITS)) | 0x200000;
    ASSERT_NE(0u, flags & LOAD_HISTORY);
    ASSERT_NE(0, History_FindFrameRecord(history, child));   // the record of the first visit's frame
    EXPECT_EQ(-5, ctx.frame_class.reshow_hook(top, child, flags, nullptr, -1, -1, -1, 0));
    // A frame the page did not have when the entry was made has no record.
    DocumentFrame *later = nullptr;
    ASSERT_EQ(0, Frame_CreateChild(top, 0, &later));
    ASSERT_EQ(0, History_FindFrameRecord(history, later));
    EXPECT_EQ(-5, ctx.frame_class.reshow_hook(top, later, flags, nullptr, -1, -1, -1, 0));
}

// Snapshots: an entry whose snapshot is in the window's cache reopens
// through the cached object (no load request of kind 0, nothing asked of
// nginx); a document whose snapshot cannot be taken leaves the list once
// left, also when the failure is a memory shortage.
TEST_F(SessionHistoryTest, CachedSnapshotsReopenAndFailedOnesLeaveTheList)
{
    attach_documents = true;
    for (const char *page : {"a.html", "b.html", "c.html"})
        ASSERT_TRUE(load(page));
    EXPECT_EQ(2, history->cached_count);
    skip_through("/c.html");
    size_t from = seen.size();
    int opened = fakes.parts_opened;
    ASSERT_TRUE(go(-1));
    EXPECT_EQ(url("b.html"), shown());
    EXPECT_EQ(opened + 1, fakes.parts_opened);
    EXPECT_EQ(0u, count_kind(REQUEST_LOAD, from));
    EXPECT_EQ((std::vector<std::string>{}), new_uris());
    EXPECT_EQ(0, fakes.reopens);

    for (int result : {-1, -6}) {
        SCOPED_TRACE(result);
        ASSERT_TRUE(load("d.html"));
        ASSERT_TRUE(load("e.html"));
        fakes.snapshot_result = result;   // leaving e takes its snapshot
        ASSERT_TRUE(load("f.html"));
        fakes.snapshot_result = 0;
        EXPECT_EQ("f.html*", entries().back());
        Entries now = entries();
        EXPECT_EQ((Entries{"d.html", "f.html*"}), Entries(now.end() - 2, now.end()));
    }
}

// The window's cache of snapshots: a third one releases the oldest; one
// equal to a cached one gives the cached one and releases the new one;
// with a maximum of 0 the cache stays empty while documents keep theirs.
TEST_F(SessionHistoryTest, SnapshotCacheKeepsTheNewestAndSharesEqualOnes)
{
    attach_documents = true;
    ASSERT_TRUE(load("a.html"));
    ResourceObject documents[3];
    for (int i = 0; i < 3; i++)
        documents[i] = fakes.document(url("x" + std::to_string(i)), "x");
    ResourceObject snapshots[3];
    History_CacheLookup(history, 2, nullptr);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(0, Resource_Snapshot(documents[i], &snapshots[i]));
        ASSERT_EQ(1, History_CacheDocument(history, documents[i], &snapshots[i]));
    }
    EXPECT_EQ(2, history->cached_count);
    HistoryCachedDocument first;
    ASSERT_TRUE(History_Read(history, history->cached_first, &first, sizeof first));
    EXPECT_EQ(1, FakeResources::index_of(first.source) - FakeResources::index_of(documents[0]));
    EXPECT_EQ(0, History_CacheLookup(history, 0, snapshots[0]));
    EXPECT_NE(0, History_CacheLookup(history, 0, snapshots[2]));

    ResourceObject again;
    ASSERT_EQ(0, Resource_Snapshot(documents[2], &again));
    int before = fakes.snapshots_freed;
    ASSERT_EQ(1, History_CacheDocument(history, documents[2], &again));
    EXPECT_EQ(before + 1, fakes.snapshots_freed);   // the new one went
    EXPECT_EQ(snapshots[2], again);                 // the cached one came back
    EXPECT_EQ(2, history->cached_count);
    Resource_ReleaseFinal(again);
    for (ResourceObject s : snapshots)
        Resource_ReleaseFinal(s);
    for (ResourceObject d : documents)
        Resource_Release(d);

    ctx.window_params.max_cached = 0;
    ASSERT_TRUE(load("b.html"));
    ASSERT_TRUE(load("c.html"));
    EXPECT_EQ(0, history->cached_count);
    EXPECT_EQ(0, history->cached_first);
    HistoryEntry e;
    HistoryFrameRecord r;
    HistoryDocumentRecord d;
    ASSERT_TRUE(History_Read(history, History_EntryAt(history, -1), &e, sizeof e) &&
                History_Read(history, e.root, &r, sizeof r) && History_Read(history, r.document, &d, sizeof d));
    EXPECT_TRUE(FakeResources::is_snapshot(d.snapshot));   // b's, taken when it was left
}

// An archive page served no-store is shown from its part store: left and
// returned to, it comes back from the window's cache of documents without
// a request; with no cache its remembered request fetches the archive once
// more, and the page is shown from the new store.
TEST_F(SessionHistoryTest, ArchivePagesComeBackFromTheirStore)
{
    cache_off();
    ASSERT_TRUE(load("archive/page.mht"));
    EXPECT_EQ("<p>archived</p>", FetchEngine_Result(top->document_load).body);
    EXPECT_NE(nullptr, top->document_load->resource_object);
    skip_through("/archive/page.mht");
    ASSERT_TRUE(load("b.html"));
    skip_through("/b.html");
    ASSERT_TRUE(go(-1));
    EXPECT_EQ("<p>archived</p>", FetchEngine_Result(top->document_load).body);
    EXPECT_EQ((std::vector<std::string>{}), new_uris());

    ctx.window_params.max_cached = 0;
    ASSERT_TRUE(load("c.html"));
    skip_through("/c.html");
    ASSERT_TRUE(load("d.html"));
    skip_through("/d.html");
    ASSERT_TRUE(go(-2));
    EXPECT_EQ(url("archive/page.mht"), shown());
    EXPECT_EQ("<p>archived</p>", FetchEngine_Result(top->document_load).body);
    EXPECT_EQ((std::vector<std::string>{"/archive/page.mht"}), new_uris(1));
}

// A form page shown from its archive's part store keeps what was typed
// when it comes back from that store: its part was no network answer,
// though the archive was fetched with no-store.
TEST_F(SessionHistoryTest, FormValuesComeBackWithAnArchivePage)
{
    cache_off();
    ASSERT_TRUE(load("archive/form.html"));
    ASSERT_NE(nullptr, text_field);
    EXPECT_EQ("<p>archived</p>", FetchEngine_Result(top->document_load).body);
    layout.page(top).forms.type(text_field, "typed");
    skip_through("/archive/form.html");
    ASSERT_TRUE(load("b.html"));
    skip_through("/b.html");
    ASSERT_TRUE(go(-1));
    EXPECT_EQ(url("archive/form.html"), shown());
    EXPECT_EQ((std::vector<std::string>{}), new_uris());   // from the part store
    EXPECT_EQ("typed", layout.page(top).forms.text(text_field));

    // Without the window's cache of documents the archive is fetched
    // again: the page keeps what its document gives.
    ctx.window_params.max_cached = 0;
    layout.page(top).forms.type(text_field, "typed again");
    ASSERT_TRUE(load("c.html"));
    skip_through("/c.html");
    ASSERT_TRUE(load("d.html"));
    skip_through("/d.html");
    ASSERT_TRUE(go(-2));
    EXPECT_EQ(url("archive/form.html"), shown());
    EXPECT_EQ((std::vector<std::string>{"/archive/form.html"}), new_uris(1));
    EXPECT_EQ("default", layout.page(top).forms.text(text_field));
}

}  // namespace
