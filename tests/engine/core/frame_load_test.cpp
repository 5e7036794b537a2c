// frame_load_test.cpp: loads into frames, from nginx and from memory: the
// bytes that reach the document builder, visits and history, load-state
// reports, the wait for "unload" events, failed loads, refresh, secondary
// windows and the file: rule.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/engine_steps.h"
#include "engine/core/frame_load.h"
#include "engine/core/request_queue.h"
#include "engine/core/session_history.h"
#include "engine/core/tree_nodes.h"
#include "engine/core/visit_table.h"
#include "engine/net/media_type.h"
#include "support/fake_layout.h"
#include "support/http_fetch.h"
#include "support/test_host.h"
#include "support/recording_builder.h"

namespace {

const char kServerText[] = R"(
    location = /moved { return 302 /page.html; }
)";

std::string PageText()
{
    std::string text = "<html><head><title>t</title></head><body>";
    for (int i = 0; i < 4000; i++)
        text += "<p id=p" + std::to_string(i) + ">line " + std::to_string(i * 7919 % 10007) + "</p>\n";
    return text + "</body></html>";
}

// A display that hands out numbered widgets and views.
struct TestDisplay {
    WindowDisplay record;
    DisplayRecord display_record;   // every slot does nothing and answers 0 unless a test sets it
    intptr_t next = 1;
    std::vector<BrowserWindow *> made;   // windows made for new-window loads
};
int MakeWindow(WindowDisplay *d, const char *, BrowserWindow **made, BrowserWindow *window)
{
    *made = BrowserWindow_Create(window->window_class, window->context, nullptr, nullptr, nullptr,
                                 nullptr, 0);
    if (*made)
        ((TestDisplay *)d->data)->made.push_back(*made);
    return *made != nullptr;
}
void *NewWidget(WindowDisplay *d, int, void *) { return (void *)((TestDisplay *)d->data)->next++; }
void *NewView(WindowDisplay *d, void *, void *, void *, void **) { return (void *)((TestDisplay *)d->data)->next++; }

class FrameLoadTest : public NginxFetchTest {
protected:
    static void SetUpTestSuite() { StartServer(kServerText, {{"page.html", PageText()}, {"other.html", "<p>other</p>"}}); }
    static void TearDownTestSuite() { StopServer(); }

    TestDisplay display;
    FrameClass frames;
    DocumentFrame pool[FRAME_POOL_SLOTS];
    VisitTable visits;
    RecordingBuilder recorder;
    BrowserWindow *window = nullptr;
    DocumentFrame *top = nullptr;
    EngineContext *ctx = nullptr;

    // The fake layout in the top frame: a 200 by 100 view over a page of
    // 1000 pixels whose element p20 is at 400.
    FakePage &InstallTallPage(FakeLayout *layout)
    {
        display.display_record.get_view_size = [](DisplayView, int32_t *w, int32_t *h) { *w = 200, *h = 100; };
        top->viewport.layout.ops = layout->ops();
        top->viewport.layout.data = layout;
        FakePage &page = layout->page(top);
        page.content_width = 200;
        page.content_height = 1000;
        page.element("p20", {0, 400, 50, 20});
        return page;
    }

    void SetUp() override
    {
        NginxFetchTest::SetUp();
        ctx = &engine.ctx;
        std::memset(&display.record, 0, sizeof display.record);
        display.record.data = &display;
        display.record.create_widget = NewWidget;
        display.record.destroy_widget = [](WindowDisplay *, void *) {};
        display.record.set_widget_data = [](WindowDisplay *, void *, void *) {};
        display.record.link_views = [](WindowDisplay *, void *, void *) {};
        display.record.attach = [](WindowDisplay *, void *, DocumentFrame *) {};
        display.record.create_child_view = NewView;
        display.record.release_child_view = [](WindowDisplay *, void *, void *) {};
        display.record.release_inline_view = [](WindowDisplay *, void *, void *) {};
        display.record.create_window = MakeWindow;
        std::memset(&display.display_record, 0, sizeof display.display_record);
#define NOTHING(slot) display.display_record.slot = DisplayNothing<decltype(display.display_record.slot)>::call;
        DISPLAY_HOST_SLOTS(NOTHING)
        DISPLAY_TOOLKIT_SLOTS(NOTHING)
#undef NOTHING
        display.record.record = &display.display_record;
        FrameClass_Init(&frames, ctx, pool);
        BrowserWindowClass_Init(&ctx->window_class, &frames, &ctx->window_params);
        ctx->window_class.displays[0] = &display.record;
        ASSERT_EQ(1, VisitTable_Init(&visits, &ctx->visit_params));
        ctx->window_class.visits = &visits;
        ASSERT_EQ(1, RecordingBuilder_Register(&recorder, ctx));
        window = BrowserWindow_Create(&ctx->window_class, ctx, nullptr, nullptr, nullptr, nullptr, 0);
        ASSERT_NE(nullptr, window);
        top = window->top_frame;
    }
    void TearDown() override
    {
        for (BrowserWindow *w : display.made)
            BrowserWindow_Close(w);
        if (window)
            BrowserWindow_Close(window);
        VisitTable_Term(&visits);
        NginxFetchTest::TearDown();
    }

    Atom atom(const std::string &text) { return Atom_Intern(text.data(), (int32_t)text.size(), 0); }
    std::vector<EngineRequest> pending(int32_t kind)
    {
        std::vector<EngineRequest> out;
        IdTree *tree = ctx->requests.tree;
        for (int32_t id = Node_FirstChild(tree, ctx->requests.pending); id; id = Node_NextSibling(tree, id)) {
            EngineRequest r;
            Node_Read(tree, id, &r, sizeof r);
            if (r.kind == kind)
                out.push_back(r);
        }
        return out;
    }
    LoadRequest request(const std::string &url, uint32_t flags = 0, LoadHandle *parent = nullptr,
                        int32_t method = METHOD_GET)
    {
        LoadRequest r;
        EXPECT_EQ(0, Loader_CreateRequestFromText(&r, &ctx->loader, flags, method, nullptr, nullptr,
                                                  url.data(), (int32_t)url.size(), 32, parent));
        return r;
    }
    // The user interface's yes to the last kind-0 request: the load opens.
    // The request's LoadRequest is taken out of the queued record.
    int answer_last_load(DocumentFrame *frame, int *attached)
    {
        IdTree *tree = ctx->requests.tree;
        int32_t last = 0;
        EngineRequest queued;
        for (int32_t id = Node_FirstChild(tree, ctx->requests.pending); id; id = Node_NextSibling(tree, id)) {
            Node_Read(tree, id, &queued, sizeof queued);
            if (queued.kind == REQUEST_LOAD)
                last = id;
        }
        EXPECT_NE(0, last);
        if (!last)
            return -100;
        Node_Read(tree, last, &queued, sizeof queued);
        LoadRequest r;
        std::memcpy(&r, &Request_LoadArgs(&queued)->request, sizeof r);
        std::memset(&Request_LoadArgs(&queued)->request, 0, sizeof r);
        Node_Write(tree, last, &queued, sizeof queued);
        int result = Frame_OpenLoad(frame, &r, nullptr, nullptr, attached);
        Loader_ReleaseRequest(&r);
        return result;
    }
    // The window step: every frame steps; a ready load is dispatched.
    std::vector<int> step_window(DocumentFrame *root = nullptr)
    {
        root = root ? root : top;
        std::vector<int> dispatched;
        Frame_ForEach(root, 1, [&](DocumentFrame *f, int entering) {
            int32_t delay = 0;
            if (entering && Frame_Step(f, &delay) == 2)
                dispatched.push_back(BrowserWindow_DispatchFrame(ctx, f));
        });
        return dispatched;
    }
    bool shown(DocumentFrame *f)
    {
        return f->document_load && !f->current_load && (f->state_flags & FRAME_LOAD_END_DONE);
    }
    // Steps the loader and the window until the frame shows its document.
    bool run_until_shown(DocumentFrame *f)
    {
        return FetchEngine_Run(&engine, [&] {
            step_window();
            return shown(f);
        }, 20000);
    }
    bool load(DocumentFrame *f, const std::string &url, uint32_t flags = 0)
    {
        LoadRequest r = request(url, flags);
        int attached = 0;
        return Frame_RequestLoad(f, nullptr, &r, 0, nullptr) == 1 &&
               answer_last_load(f, &attached) == 0 && attached && run_until_shown(f);
    }
    bool load_memory(DocumentFrame *f, const std::string &url, uint32_t flags = 0)
    {
        Atom a = atom(url);
        int ok = Frame_LoadEmpty(f, a, flags);
        Atom_AddRef(a, -1);
        for (int i = 0; ok && i < 10 && !shown(f); i++)
            step_window(f->window->top_frame);
        return ok && shown(f);
    }
    std::string url_of(Atom a) { return a ? std::string(Atom_Text(a), Atom_Length(a)) : ""; }
};

// A page behind a redirect: every byte nginx serves reaches the builder
// (same SHA-256 as the file), one history entry, and the redirect's source
// is recorded as a visit before the page itself.
TEST_F(FrameLoadTest, RedirectedPageReachesTheBuilderAndIsRecorded)
{
    ASSERT_TRUE(load(top, Url("/moved")));
    RecordedDocument *document = RecordingBuilder_Last(&recorder);
    ASSERT_NE(nullptr, document);
    EXPECT_TRUE(document->finished);
    EXPECT_EQ(Url("/page.html"), document->url);
    EXPECT_EQ(Sha256OfFile(server.root + "/page.html"), Sha256Hex(document->bytes));
    ASSERT_EQ(2, VisitTable_Count(&visits));
    BrowserVisit first, second;   // newest first
    ASSERT_TRUE(VisitTable_Get(&visits, 1, &first) && VisitTable_Get(&visits, 0, &second));
    EXPECT_EQ(Url("/moved"), url_of(first.url));
    EXPECT_EQ(1, first.top_level);
    EXPECT_EQ(-1, first.title_charset);
    EXPECT_EQ(Url("/page.html"), url_of(second.url));
    EXPECT_EQ(1, second.top_level);
    EXPECT_EQ(1, window->history.count);
    std::vector<int32_t> states;
    for (const EngineRequest &r : pending(REQUEST_FRAME_STATE))
        states.push_back((int32_t)Request_FrameStateArgs(&r)->state);
    EXPECT_EQ((std::vector<int32_t>{FRAME_LOAD_STARTED, FRAME_LOAD_COMMITTED, 2}), states);   // 2: finished
    std::vector<NginxRequest> log = NewRequests(2);
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("/moved", log[0].uri);
    EXPECT_EQ("/page.html", log[1].uri);
}

// A fragment of the shown page is served from it: one more history entry,
// nothing asked of nginx. A reload then fetches the page again and commits
// without a new entry.
TEST_F(FrameLoadTest, FragmentIsServedFromTheShownDocumentAndReloadCommitsAgain)
{
    ASSERT_TRUE(load(top, Url("/page.html")));
    ASSERT_EQ(1u, NewRequests(1).size());
    size_t documents = recorder.documents.size();
    LoadRequest r = request(Url("/page.html#p20"));
    ASSERT_EQ(1, Frame_RequestLoad(top, nullptr, &r, 0, nullptr));
    EXPECT_EQ(nullptr, r.url);   // taken over by the posted request
    std::vector<EngineRequest> loads = pending(REQUEST_LOAD);
    EXPECT_EQ((uintptr_t)LOAD_OPTION_SAME_DOCUMENT,
              ((LoadRequest *)&Request_LoadArgs(&loads.back())->request)->sharing & LOAD_OPTION_SAME_DOCUMENT);
    int attached = 1;
    EXPECT_EQ(0, answer_last_load(top, &attached));
    EXPECT_EQ(0, attached);
    EXPECT_EQ(2, window->history.count);
    EXPECT_EQ(documents, recorder.documents.size());
    HandleString fragment = LoadHandle_GetFragment(top->document_load);
    ASSERT_NE(nullptr, fragment);
    EXPECT_STREQ("#p20", (const char *)Heap_Lock(fragment));
    Heap_Unlock(fragment);
    Heap_FreeHandleAndBlock(fragment);

    ASSERT_EQ(0, Frame_Reload(top, nullptr, CACHE_MODE_BYPASS, nullptr, 0));
    ASSERT_EQ(0, answer_last_load(top, &attached));
    EXPECT_EQ(1, attached);
    ASSERT_TRUE(run_until_shown(top));
    EXPECT_EQ(documents + 1, recorder.documents.size());
    EXPECT_EQ(Sha256OfFile(server.root + "/page.html"), Sha256Hex(recorder.documents.back()->bytes));
    EXPECT_EQ(2, window->history.count);
    std::vector<NginxRequest> log = NewRequests(2);
    ASSERT_EQ(2u, log.size());   // the first load and the reload; the fragment asked nothing
    EXPECT_EQ("/page.html", log[0].uri);
    EXPECT_EQ("/page.html", log[1].uri);
}

// The fragment of a loaded page is scrolled to once the page has loaded
// and is laid out; a fragment link within it scrolls without a request.
TEST_F(FrameLoadTest, FragmentIsScrolledToAtLoadEndAndWithinTheDocument)
{
    FakeLayout layout;
    FakePage &page = InstallTallPage(&layout);
    FakeElement *p30 = page.element("p30", {0, 600, 50, 20});
    ASSERT_TRUE(load(top, Url("/page.html#p20")));
    for (int i = 0; i < 10 && top->viewport.scroll_y != 400; i++)
        step_window();
    EXPECT_EQ(400, top->viewport.scroll_y);
    EXPECT_EQ(0u, top->viewport.flags & VP_RESTORE_PENDING);
    LoadRequest r = request(Url("/page.html#p30"));
    ASSERT_EQ(1, Frame_RequestLoad(top, nullptr, &r, 0, nullptr));
    int attached = 1;
    ASSERT_EQ(0, answer_last_load(top, &attached));
    EXPECT_EQ(600, top->viewport.scroll_y);
    EXPECT_EQ(p30, top->focus_element);
    EXPECT_EQ(1u, NewRequests(1).size());   // the page's load only
    Frame_UnloadTree(top, UNLOAD_REPLACE);
    top->viewport.layout.ops = nullptr;
    layout.clear();
}

// The load end leaves the pending scroll to the layout's finish, which
// applies it unless the window takes no view updates (its flag 1): the
// load end is run again on the loaded page with the fragment pending.
TEST_F(FrameLoadTest, LoadEndScrollIsTheLayoutsAndHonoursNoViewUpdates)
{
    FakeLayout layout;
    FakePage &page = InstallTallPage(&layout);
    ASSERT_TRUE(load(top, Url("/page.html#p20")));
    for (int i = 0; i < 10 && !(top->state_flags & FRAME_LOAD_END_DONE); i++)
        step_window();
    ASSERT_TRUE(top->state_flags & FRAME_LOAD_END_DONE);
    EXPECT_EQ(1, page.finish_loads);
    for (bool updates : {false, true}) {
        SCOPED_TRACE(updates ? "view updates" : "no view updates");
        top->viewport.scroll_y = 0;
        Viewport_MarkRestorePending(&top->viewport);
        ASSERT_TRUE(top->viewport.flags & VP_RESTORE_PENDING);
        top->state_flags &= ~(uint32_t)FRAME_LOAD_END_DONE;
        top->viewport.layout.flags &= ~(uint32_t)LAYOUT_LOAD_FINISHED;
        if (!updates)
            top->window->state_flags |= WINDOW_NO_VIEW_UPDATES;
        Frame_ProcessLoadEnd(top);
        top->window->state_flags &= ~(uint32_t)WINDOW_NO_VIEW_UPDATES;
        EXPECT_EQ(updates ? 400 : 0, top->viewport.scroll_y);
        EXPECT_EQ(updates ? 0u : (uint32_t)VP_RESTORE_PENDING, top->viewport.flags & VP_RESTORE_PENDING);
    }
    EXPECT_EQ(3, page.finish_loads);
    Frame_UnloadTree(top, UNLOAD_REPLACE);
    top->viewport.layout.ops = nullptr;
    layout.clear();
}

// Reports of one load: each new state once, nothing after the final one.
TEST_F(FrameLoadTest, LoadStateReportsEndWithTheFinalState)
{
    Atom url = atom("http://a.test/slow");
    LoadHandle *handle = nullptr;
    ASSERT_EQ(0, Loader_CreateMemoryResource(&ctx->loader, url, 10, -2, 0, &handle));
    Atom_AddRef(url, -1);
    Frame_AttachLoad(top, handle);
    for (int32_t state : {2, 2, 3, 6, 7}) {
        handle->job->progress_state = state;
        Frame_ReportLoadState(top, 1, 0);
    }
    Frame_ReportLoadState(top, 1, 1);
    Frame_EndLoad(top, END_LOAD_STOPPED);
    std::vector<intptr_t> reported;
    for (const EngineRequest &r : pending(REQUEST_FRAME_REPORT)) {
        reported.push_back(Request_FrameReportArgs(&r)->state);
        EXPECT_EQ("http://a.test/slow", url_of((Atom)Request_FrameReportArgs(&r)->url));
    }
    EXPECT_EQ((std::vector<intptr_t>{2, 3, 6}), reported);
}

// A commit over a frame with a loaded child posts "unload" to both and
// waits twice before it goes on; the child is gone afterwards.
TEST_F(FrameLoadTest, CommitWaitsTwiceForUnloadEventsOfLoadedFrames)
{
    ASSERT_TRUE(load_memory(top, "http://a.test/"));
    DocumentFrame *child = nullptr;
    ASSERT_EQ(0, Frame_CreateChild(top, 1, &child));
    ASSERT_TRUE(load_memory(child, "http://a.test/inner"));
    Atom next = atom("http://a.test/next");
    ASSERT_EQ(1, Frame_LoadEmpty(top, next, 0));
    Atom_AddRef(next, -1);
    std::vector<int> results;
    for (int i = 0; i < 10 && !shown(top); i++)
        for (int code : step_window()) {
            results.push_back(code);
            if (code == -2) {
                EXPECT_EQ(1, child->page_view.unload_events);
            }
        }
    EXPECT_EQ((std::vector<int>{-2, -2, 0}), results);
    EXPECT_EQ(nullptr, top->first_child);
    EXPECT_EQ("http://a.test/next", RecordingBuilder_Last(&recorder)->url);
}

// A load that cannot start in a frame never shown: the frame gets the
// empty document and the error is still posted.
TEST_F(FrameLoadTest, FailedLoadIntoANewFrameLeavesTheEmptyDocument)
{
    ASSERT_TRUE(load_memory(top, "http://a.test/"));
    DocumentFrame *child = nullptr;
    ASSERT_EQ(0, Frame_CreateChild(top, 1, &child));
    ASSERT_TRUE(child->state_flags & FRAME_NOT_SHOWN);
    LoadRequest r = request("ftp://127.0.0.1/none");
    ASSERT_EQ(1, Frame_RequestLoad(child, top, &r, 0, nullptr));
    int attached = 0;
    EXPECT_EQ(-5, answer_last_load(child, &attached));
    EXPECT_EQ(1, attached);
    std::vector<EngineRequest> errors = pending(REQUEST_LOAD_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(child, Request_LoadErrorArgs(&errors[0])->frame);
    EXPECT_EQ("ftp://127.0.0.1/none", url_of((Atom)Request_LoadErrorArgs(&errors[0])->url));
    for (int i = 0; i < 10 && !shown(child); i++)
        step_window();
    ASSERT_TRUE(shown(child));
    RecordedDocument *document = RecordingBuilder_Last(&recorder);
    EXPECT_EQ(child, document->frame);
    EXPECT_EQ("about:blank", document->url);
    EXPECT_EQ("<html></html>", document->bytes);
    EXPECT_EQ(1, window->history.count);   // the placeholder adds no entry
}

// The timed refresh is the page view's: one due on the frame's page view
// makes exactly one load of its URL through the frame's steps (the frame
// has no refresh of its own to fire a second); refresh off makes none.
TEST_F(FrameLoadTest, RefreshIsThePageViewsAndFiresOnce)
{
    struct Case { uint32_t flags; size_t reloads; } cases[] = {
        {VIEW_REFRESH_PENDING, 1}, {VIEW_REFRESH_PENDING | VIEW_REFRESH_OFF, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        recorder.on_open = [&](DocumentFrame *f) {
            PageView *view = &f->page_view;
            view->refresh_url = Atom_Intern("http://a.test/next", 18, 0);
            view->refresh_delay = 0;
            view->refresh_start = (int32_t)GetTickCount() - 1;
            view->flags |= c.flags;
        };
        size_t before = pending(REQUEST_LOAD).size();
        ASSERT_TRUE(load_memory(top, "http://a.test/refresh"));
        for (int i = 0; i < 5; i++)
            step_window();
        std::vector<EngineRequest> loads = pending(REQUEST_LOAD);
        ASSERT_EQ(before + c.reloads, loads.size());
        if (c.reloads) {
            const LoadRequest *load = (const LoadRequest *)&Request_LoadArgs(&loads.back())->request;
            EXPECT_STREQ("http://a.test/next", Atom_Text(load->url));
        }
    }
    recorder.on_open = nullptr;
}

// A secondary window's frames only announce their loads (kind 34).
TEST_F(FrameLoadTest, SecondaryWindowNeverPostsLoadRequests)
{
    ASSERT_TRUE(load_memory(top, "http://a.test/"));
    window->state_flags |= WINDOW_SECONDARY;
    Atom url = Atom_Intern("http://a.test/other", 19, 0);
    int32_t held = Atom_AddRef(url, 0);
    LoadRequest r = request("http://a.test/other");
    EXPECT_EQ(1, Frame_RequestLoad(top, nullptr, &r, 0, nullptr));
    EXPECT_EQ(0, Frame_Reload(top, nullptr, 0, nullptr, 0));
    EXPECT_TRUE(pending(REQUEST_LOAD).empty());
    std::vector<EngineRequest> announced = pending(REQUEST_SYNC_LOAD);
    ASSERT_EQ(2u, announced.size());
    EXPECT_EQ(top, Request_SyncLoadArgs(&announced[0])->frame);
    EXPECT_EQ("http://a.test/other", url_of(Request_SyncLoadArgs(&announced[0])->url));
    EXPECT_EQ(1, Request_SyncLoadArgs(&announced[0])->show);
    EXPECT_EQ(held + 1, Atom_AddRef(url, 0));   // the announcement's own reference
    // Releasing the announcements gives their references back.
    while (EngineRequest *e = Request_Take(ctx))
        Request_Clear(e, 0);
    EXPECT_EQ(held, Atom_AddRef(url, 0));
    Atom_AddRef(url, -1);
    window->state_flags &= ~WINDOW_SECONDARY;
}

// file: URLs: the user may load them; a page from the network may not,
// neither through its frame nor as the parent of the request; a file:
// page may.
TEST_F(FrameLoadTest, FileLoadsOnlyFromTheUserOrFilePages)
{
    struct Case { const char *shown; bool by_page; int posted; } cases[] = {
        {"http://a.test/", false, 1},
        {"http://a.test/", true, 0},
        {"file:///tmp/page.html", true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.shown) + (c.by_page ? " by page" : " by user"));
        ASSERT_TRUE(load_memory(top, c.shown));
        size_t before = pending(REQUEST_LOAD).size();
        LoadRequest r = request("file:///etc/hostname");
        EXPECT_EQ(c.posted, Frame_RequestLoad(top, c.by_page ? top : nullptr, &r, 0, nullptr));
        EXPECT_EQ(before + c.posted, pending(REQUEST_LOAD).size());
    }
    // The asking document named as the request's parent.
    ASSERT_TRUE(load_memory(top, "http://a.test/"));
    LoadRequest r = request("file:///etc/hostname", 0, top->document_load);
    int attached = 1;
    EXPECT_EQ(-8, Frame_OpenLoad(top, &r, nullptr, nullptr, &attached));
    EXPECT_EQ(0, attached);
    EXPECT_EQ(nullptr, top->current_load);
    Loader_ReleaseRequest(&r);
}

// Stopping a frame cancels the queued loads its page asked for (load flag
// 0x40000, read from the load request the question carries) and leaves
// the user's: the window counts only the one still asked for.
TEST_F(FrameLoadTest, StoppingAFrameCancelsOnlyThePagesQueuedLoads)
{
    const uint32_t kPageStarted = 0x40000;
    ASSERT_TRUE(load_memory(top, "http://a.test/"));
    const int32_t loads = top->window->all_loads;
    LoadRequest by_page = request("http://a.test/by-page", kPageStarted);
    LoadRequest by_user = request("http://a.test/by-user");
    ASSERT_EQ(1, Frame_RequestLoad(top, top, &by_page, 0, nullptr));
    ASSERT_EQ(1, Frame_RequestLoad(top, nullptr, &by_user, 0, nullptr));
    ASSERT_EQ(2u, pending(REQUEST_LOAD).size());
    EXPECT_EQ(loads + 2, top->window->all_loads);
    Frame_FlushTree(top, 1);
    std::vector<EngineRequest> left = pending(REQUEST_LOAD);
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ("http://a.test/by-user", url_of(Request_LoadArgs(&left[0])->request.url));
    EXPECT_EQ(0u, Request_LoadArgs(&left[0])->request.flags & kPageStarted);
    EXPECT_EQ(loads + 1, top->window->all_loads);
    top->state_flags &= ~FRAME_STOPPED;
}

// A load into a frame made for a frame element that the user interface
// refuses, or that has nothing to open, counts the element as loaded: its
// parent's view gets the sub-frame's "load" notice, so that the parent's
// own "load" is not held. A load that opens, or a frame without element,
// posts nothing.
std::vector<FramePageEvent> posted_notices;
int RecordNotice(PageView *, const FramePageEvent *event)
{
    posted_notices.push_back(*event);
    return 1;
}

TEST_F(FrameLoadTest, RefusedLoadOfAFrameElementCountsItLoaded)
{
    struct Case { const char *name; bool element; intptr_t answer; bool with_url; size_t notices; } cases[] = {
        {"refused", true, 0, true, 1},
        {"nothing to open", true, 1, false, 1},
        {"opened", true, 1, true, 0},
        {"refused, no element", false, 0, true, 0},
    };
    auto saved = PageViewHooks.post_event;
    PageViewHooks.post_event = RecordNotice;
    ASSERT_TRUE(load_memory(top, "http://a.test/"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DocumentFrame *child = nullptr;
        ASSERT_EQ(0, Frame_CreateChild(top, 1, &child));
        uint32_t element_record = 0;
        child->frame_element_record = c.element ? &element_record : nullptr;
        LoadRequest r = request(Url("/other.html"));
        ASSERT_EQ(1, Frame_RequestLoad(child, top, &r, 0, nullptr));
        IdTree *tree = ctx->requests.tree;
        int32_t last = 0;
        EngineRequest queued;
        for (int32_t id = Node_FirstChild(tree, ctx->requests.pending); id; id = Node_NextSibling(tree, id)) {
            Node_Read(tree, id, &queued, sizeof queued);
            if (queued.kind == REQUEST_LOAD && Request_LoadArgs(&queued)->frame == child)
                last = id;
        }
        ASSERT_NE(0, last);
        Node_Read(tree, last, &queued, sizeof queued);
        EngineRequest taken = queued;
        std::memset(&Request_LoadArgs(&queued)->request, 0, sizeof(LoadRequest));
        Node_Write(tree, last, &queued, sizeof queued);
        LoadRequest *embedded = (LoadRequest *)(void *)&Request_LoadArgs(&taken)->request;
        if (!c.with_url)
            Loader_ReleaseRequest(embedded);
        posted_notices.clear();
        RequestAnswer answer = {};
        answer.answer = c.answer;
        EXPECT_EQ(1, Request_Complete(ctx, &taken, &answer));
        std::vector<FramePageEvent> loads;
        for (const FramePageEvent &e : posted_notices)
            if (e.type == PAGE_EVENT_LOAD)
                loads.push_back(e);
        ASSERT_EQ(c.notices, loads.size());
        if (c.notices)
            EXPECT_EQ(child, loads[0].committing);
        Frame_EndLoad(child, END_LOAD_STOPPED);
        child->frame_element_record = nullptr;
    }
    PageViewHooks.post_event = saved;
}

// A window opened for a script gets the empty document as a placeholder,
// committed without unloading anything; its first real load replaces it.
TEST_F(FrameLoadTest, WindowOpenedForAScriptShowsAPlaceholderFirst)
{
    Atom name = atom("popup");
    DocumentFrame *opened = Frame_OpenWindowFor(top, name, nullptr, 8);
    Atom_AddRef(name, -1);
    ASSERT_NE(nullptr, opened);
    EXPECT_EQ(top, opened->opener);
    EXPECT_EQ("popup", url_of(opened->name));
    EXPECT_TRUE(opened->pending_flags & FRAME_PLACEHOLDER);
    for (int i = 0; i < 10 && !shown(opened); i++)
        step_window(opened);
    ASSERT_TRUE(shown(opened));
    EXPECT_EQ("about:blank", RecordingBuilder_Last(&recorder)->url);
    EXPECT_EQ("<html></html>", RecordingBuilder_Last(&recorder)->bytes);
    ASSERT_TRUE(load_memory(opened, "http://a.test/popup"));
    EXPECT_EQ("http://a.test/popup", RecordingBuilder_Last(&recorder)->url);
    EXPECT_FALSE(opened->state_flags & FRAME_PLACEHOLDER);
    DocumentFrame *plain = Frame_OpenWindowFor(top, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(nullptr, plain->current_load);   // the opener's load goes there next
}

// A link targeting a new window: Frame_OpenTargetWindow posts kind 15 with
// the load; the user interface answers with the top frame of a window it
// made (a new tab), and the page loads there from nginx, not in the opener.
TEST_F(FrameLoadTest, LinkToANewWindowLoadsInTheFrameTheAnswerNames)
{
    ASSERT_TRUE(load(top, Url("/page.html")));
    Atom blank = atom("_blank");
    LoadRequest link = request(Url("/other.html"));
    ASSERT_EQ(1, Frame_OpenTargetWindow(top, blank, 0, &link, nullptr));
    Atom_AddRef(blank, -1);
    // The queued request, its load taken out so that it is released once.
    IdTree *tree = ctx->requests.tree;
    int32_t id = 0;
    EngineRequest queued;
    for (int32_t n = Node_FirstChild(tree, ctx->requests.pending); n; n = Node_NextSibling(tree, n)) {
        Node_Read(tree, n, &queued, sizeof queued);
        if (queued.kind == REQUEST_OPEN_WINDOW)
            id = n;
    }
    ASSERT_NE(0, id);
    Node_Read(tree, id, &queued, sizeof queued);
    EXPECT_EQ(top, Request_OpenWindowArgs(&queued)->frame);
    EXPECT_EQ(nullptr, Request_OpenWindowArgs(&queued)->name);   // _blank names no window
    EngineRequest taken = queued;
    std::memset(&Request_OpenWindowArgs(&queued)->request, 0, sizeof(LoadRequest));
    Node_Write(tree, id, &queued, sizeof queued);
    DocumentFrame *tab = Frame_OpenWindowFor(top, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, tab);
    ASSERT_NE(top->window, tab->window);
    RequestAnswer answer = {};
    answer.answer = 1;
    *RequestAnswer_OpenWindow(&answer, &taken) = {tab, 1};
    EXPECT_EQ(1, Request_Complete(ctx, &taken, &answer));
    ASSERT_TRUE(FetchEngine_Run(&engine, [&] {
        step_window(tab);
        return shown(tab);
    }, 20000));
    EXPECT_EQ(Url("/other.html"), RecordingBuilder_Last(&recorder)->url);
    EXPECT_EQ("<p>other</p>", RecordingBuilder_Last(&recorder)->bytes);
    int32_t charset = 0;
    Atom shown_url = LoadHandle_GetUrlWithFragment(top->document_load, &charset);
    EXPECT_EQ(Url("/page.html"), url_of(shown_url));   // the opener keeps its page
    if (shown_url)
        Atom_AddRef(shown_url, -1);
}

// A page left before its load end was processed: the unload processes it,
// so that the visit is recorded and the window's count of running loads
// returns to 0.
TEST_F(FrameLoadTest, PageLeftEarlyStillEndsItsLoad)
{
    Atom url = atom("http://early.test/");
    ASSERT_EQ(1, Frame_LoadEmpty(top, url, 0));
    for (int i = 0; i < 10 && !(top->state_flags & FRAME_VIEW_PREPARED); i++)
        step_window();
    ASSERT_TRUE(top->state_flags & FRAME_VIEW_PREPARED);
    ASSERT_FALSE(top->state_flags & FRAME_LOAD_END_DONE);
    int32_t visited = VisitTable_Count(&visits);
    EXPECT_LT(0, window->all_loads);
    Frame_UnloadTree(top, UNLOAD_REPLACE);
    EXPECT_EQ(0, window->all_loads);
    ASSERT_EQ(visited + 1, VisitTable_Count(&visits));
    BrowserVisit last;
    ASSERT_TRUE(VisitTable_Get(&visits, 0, &last));
    EXPECT_EQ(url, last.url);
    Atom_AddRef(url, -1);
}

// The user interface answered the mode notice (frame in switch state 4,
// window flag 64): the next window step gives the frame its requested mode,
// shows its document again and releases the window for further notices.
// Without an answered frame the step only clears the flag.
TEST_F(FrameLoadTest, ModeAnswerIsAppliedByTheNextWindowStep)
{
    ASSERT_TRUE(load_memory(top, "http://a.test/"));
    size_t documents = recorder.documents.size();
    window->state_flags |= WINDOW_MODE_ANSWERED;
    (void)BrowserWindow_Step(ctx, window);
    EXPECT_EQ(0u, window->state_flags & WINDOW_MODE_ANSWERED);
    EXPECT_EQ(documents, recorder.documents.size());

    top->mode = 2;
    top->switch_state = 4;
    top->requested_mode = 1;
    window->state_flags |= WINDOW_MODE_ANSWERED;
    (void)BrowserWindow_Step(ctx, window);
    EXPECT_EQ(0u, window->state_flags & WINDOW_MODE_ANSWERED);
    EXPECT_EQ(1, top->mode);
    EXPECT_EQ(0, top->switch_state);
    for (int i = 0; i < 10 && !shown(top); i++)
        step_window();
    ASSERT_TRUE(shown(top));
    EXPECT_EQ(documents + 1, recorder.documents.size());
}

// A waiting frame of window mode 2 whose view has no images, sheets or
// scripts is ready once its document is parsed and either its load end was
// processed or its content reaches below the visible area; a frame being
// stopped or not waiting never is.
TEST_F(FrameLoadTest, ReadinessToSwitchWithoutResources)
{
    ASSERT_TRUE(load_memory(top, "http://a.test/"));
    PageView *view = &top->page_view;
    struct Case {
        const char *name;
        int32_t switch_state;
        uint32_t flags;
        int32_t content_height, scroll_y, view_height;
        int ready;
    } cases[] = {
        {"load end processed", 1, FRAME_LOAD_END_DONE, 0, 0, 100, 1},
        {"content below the view", 1, 0, 150, 40, 100, 1},
        {"content within the view", 1, 0, 140, 40, 100, 0},
        {"not waiting", 2, FRAME_LOAD_END_DONE, 0, 0, 100, 0},
        {"being stopped", 1, FRAME_LOAD_END_DONE | FRAME_STOP_LOADING, 0, 0, 100, 0},
    };
    uint32_t flags = top->state_flags;
    for (const Case &c : cases) {
        top->switch_state = c.switch_state;
        top->state_flags = (flags & ~(FRAME_LOAD_END_DONE | FRAME_STOP_ANY)) | c.flags;
        top->viewport.content_height = c.content_height;
        top->viewport.scroll_y = c.scroll_y;
        top->viewport.view_height = c.view_height;
        EXPECT_EQ(c.ready, ctx->page_ready_hook(view)) << c.name;
    }
    // A document still being parsed is never ready.
    top->state_flags = flags | FRAME_LOAD_END_DONE;
    top->switch_state = 1;
    int32_t done = view->documents_done, run = view->run_active;
    view->documents_done = 0;
    view->run_active = 1;
    EXPECT_EQ(0, ctx->page_ready_hook(view));
    view->documents_done = done;
    view->run_active = run;
    top->state_flags = flags;
    top->switch_state = 0;
}

// A re-display with a charset aborts the shown document's build and begins
// it again from the bytes it has, its parse session going on, with the
// override, without loading anything.
TEST_F(FrameLoadTest, RedisplayWithACharsetBeginsTheDocumentAgain)
{
    ASSERT_TRUE(load_memory(top, "http://a.test/"));
    RecordedDocument *before = RecordingBuilder_Last(&recorder);
    size_t documents = recorder.documents.size();
    recorder.calls.clear();
    RedisplayKind kind = {REDISPLAY_CHARSET, {7, 9}};
    Frame_Redisplay(top, &kind);
    EXPECT_FALSE(before->continued);
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ("abort", recorder.calls.front());
    EXPECT_EQ(1, std::count(recorder.calls.begin(), recorder.calls.end(), "start(continued)"));
    EXPECT_EQ(0, std::count(recorder.calls.begin(), recorder.calls.end(), "start"));
    for (int i = 0; i < 10 && !shown(top); i++)
        step_window();
    ASSERT_TRUE(shown(top));
    ASSERT_EQ(documents + 1, recorder.documents.size());
    EXPECT_TRUE(recorder.documents.back()->finished);
    EXPECT_EQ("<html></html>", recorder.documents.back()->bytes);
    EXPECT_TRUE(recorder.documents.back()->continued);
    EXPECT_EQ(7, top->page_view.charset_override[0]);
    EXPECT_EQ(9, top->page_view.charset_override[1]);
    EXPECT_EQ(nullptr, top->current_load);
}

// A forced charset decodes the shown page in it; Frame_GetCharset names it.
TEST_F(FrameLoadTest, RedisplayWithAForcedCharsetDecodesThePageInIt)
{
    EXPECT_EQ(-1, Frame_GetCharset(top, 0));   // no document yet
    recorder.raw = false;
    Atom a = atom("http://a.test/sjis");
    ASSERT_EQ(1, Frame_LoadFromMemory(top, a, MEDIA_TEXT_HTML, "<p>\x82\xa0</p>", CHARSET_UTF8, LOAD_FROM_MEMORY));
    Atom_AddRef(a, -1);
    LoadHandle_EndData(top->current_load);
    for (int i = 0; i < 10 && !shown(top); i++)
        step_window();
    ASSERT_TRUE(shown(top));
    struct Case {
        CharsetId forced;
        const char *text;
    } cases[] = {
        {CHARSET_SHIFT_JIS, "<p>\xe3\x81\x82</p>"},   // U+3042
        {CHARSET_ISO_8859_1, "<p>\xc2\x82\xc2\xa0</p>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.forced);
        RedisplayKind kind = {REDISPLAY_CHARSET, {c.forced, 0}};
        Frame_Redisplay(top, &kind);
        for (int i = 0; i < 10 && !shown(top); i++)
            step_window();
        ASSERT_TRUE(shown(top));
        EXPECT_EQ(c.text, RecordingBuilder_Last(&recorder)->bytes);
        EXPECT_EQ(c.forced, Frame_GetCharset(top, 0));
        EXPECT_EQ(CHARSET_UTF8, Frame_GetCharset(top, 1));   // the family's internal charset
        EXPECT_EQ(-1, Frame_GetCharset(top, 2));
    }
}

// Text written after the load replaces the document a second later, or at
// once on document.close.
TEST_F(FrameLoadTest, TextWrittenAfterTheLoadBecomesTheFramesDocument)
{
    ASSERT_TRUE(load_memory(top, "http://a.test/"));
    PageDocument *pd = top->documents.current;
    ASSERT_NE(nullptr, pd);
    pd->flags |= PD_WRITABLE;
    int script = 0;
    TestHost_SetTickCount(50000);
    EXPECT_EQ(0, PageDoc_Write(pd, "<p>late</p>", 11, CHARSET_UTF8, &script, nullptr));
    TestHost_SetTickCount(50999);
    int32_t timeout = 100000;
    EXPECT_EQ(1, PageDoc_Step(pd, &timeout));
    EXPECT_EQ(1, timeout);
    EXPECT_EQ(nullptr, top->current_load);
    TestHost_SetTickCount(51000);
    EXPECT_EQ(1, PageDoc_Step(pd, &timeout));
    ASSERT_NE(nullptr, top->current_load);
    LoadHandle_EndData(top->current_load);
    for (int i = 0; i < 10 && !shown(top); i++)
        step_window();
    ASSERT_TRUE(shown(top));
    EXPECT_EQ("<p>late</p>", RecordingBuilder_Last(&recorder)->bytes);
    EXPECT_EQ("http://a.test/", RecordingBuilder_Last(&recorder)->url);

    pd = top->documents.current;
    pd->flags |= PD_WRITABLE;
    EXPECT_EQ(0, PageDoc_Write(pd, "<p>closed</p>", 13, CHARSET_UTF8, &script, nullptr));
    LoadHandle *made = nullptr;
    EXPECT_EQ(0, PageDoc_WriteClose(pd, &made));
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(made, top->current_load);
    EXPECT_TRUE(LoadHandle_IsComplete(made));
    for (int i = 0; i < 10 && !shown(top); i++)
        step_window();
    ASSERT_TRUE(shown(top));
    EXPECT_EQ("<p>closed</p>", RecordingBuilder_Last(&recorder)->bytes);
}

// Which requests the shown document serves itself.
TEST_F(FrameLoadTest, SameDocumentTest)
{
    struct Case {
        const char *shown, *url;
        uint32_t flags, option;
        int32_t method;
        int same;
    } cases[] = {
        {"http://a.test/p", "http://a.test/p#x", 0, 0, METHOD_GET, 1},
        {"http://a.test/p", "http://a.test/p", 0, 0, METHOD_GET, 0},            // no fragment
        {"http://a.test/p", "http://a.test/q#x", 0, 0, METHOD_GET, 0},          // another URL
        {"http://a.test/p", "http://a.test/p#x", LOAD_RELOAD, 0, METHOD_GET, 0},
        {"http://a.test/p", "http://a.test/p#x", 0, LOAD_OPTION_NO_SHORTCUT, METHOD_GET, 0},
        {"http://a.test/p", "http://a.test/p#x", LOAD_HISTORY_FORWARD, 0, METHOD_GET, 0},
        {"http://a.test/p", "http://a.test/p#x", LOAD_KEEP_RECORDS, 0, METHOD_GET, 1},
        {"http://a.test/p", "http://a.test/p#x", 0, 0, METHOD_POST, 0},         // shown by a GET
        {"file:///tmp/p.html", "file:///tmp/p.html#x", LOAD_HISTORY_FORWARD, 0, METHOD_GET, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url) + " flags " + std::to_string(c.flags));
        ASSERT_TRUE(load_memory(top, c.shown));
        LoadRequest r = request(c.url, c.flags, nullptr, c.method);
        r.sharing |= c.option;
        EXPECT_EQ(c.same, Frame_IsSameDocumentLoad(top, &r));
        Loader_ReleaseRequest(&r);
    }
    // A first backward history move is never served from the document; the
    // frame notes that it saw one.
    LoadRequest r = request("file:///tmp/p.html#x", LOAD_HISTORY_BACK);
    EXPECT_EQ(0, Frame_IsSameDocumentLoad(top, &r));
    EXPECT_TRUE(top->pending_flags & FRAME_HISTORY_SEEN);
    Loader_ReleaseRequest(&r);
}

// A reload asks again for each document of the tree: frames without one
// are descended into, those below a document are not; an engine memory
// document is attached again from a clone.
TEST_F(FrameLoadTest, ReloadAsksForEveryDocumentOnce)
{
    DocumentFrame *first = nullptr, *second = nullptr, *inner = nullptr;
    ASSERT_EQ(0, Frame_CreateChild(top, 0, &first));
    ASSERT_EQ(0, Frame_CreateChild(top, 0, &second));
    ASSERT_TRUE(load_memory(first, "http://a.test/first"));
    ASSERT_EQ(0, Frame_CreateChild(first, 1, &inner));
    ASSERT_TRUE(load_memory(inner, "http://a.test/inner"));
    ASSERT_TRUE(load_memory(second, "http://a.test/second", LOAD_FROM_MEMORY));
    ASSERT_EQ(0, Frame_Reload(top, nullptr, CACHE_MODE_BYPASS, nullptr, 0));
    std::vector<EngineRequest> loads = pending(REQUEST_LOAD);
    ASSERT_EQ(1u, loads.size());
    EXPECT_EQ(first, Request_LoadArgs(&loads[0])->frame);
    ASSERT_NE(nullptr, second->current_load);
    EXPECT_TRUE(second->current_load->flags & LOAD_RELOAD);
    EXPECT_EQ(second->document_load->job, second->current_load->job);
}

}  // namespace

// The frame's page making sees each answered request first: it may carry
// the request out itself or run out of memory; when it passes the request
// on, the frame loads it as it would without page making.
TEST_F(FrameLoadTest, PageMakingMayTakeARequestOver)
{
    static int32_t answer;
    static int pass, calls;
    FramePresentation taking = {};
    taking.open = [](DocumentFrame *, LoadRequest *, const OriginRecord *, int *pass_on) -> int32_t {
        calls++;
        *pass_on = pass;
        return answer;
    };
    FrameClass *frame_class = top->frame_class;
    const FramePresentation *saved = frame_class->presentation;
    auto open = [&](const FramePresentation *p, int *attached) {
        frame_class->presentation = p;
        LoadRequest r = request("file:///etc/hostname", 0, nullptr);
        int result = Frame_OpenLoad(top, &r, nullptr, nullptr, attached);
        Loader_ReleaseRequest(&r);
        if (top->current_load)
            Frame_EndLoad(top, 2);
        frame_class->presentation = saved;
        return result;
    };
    int plain_attached = -1;
    const int plain = open(nullptr, &plain_attached);
    struct Case { int32_t answer; int pass; int result, attached; } cases[] = {
        {0, 0, 0, 0},                           // carried out by page making
        {-6, 1, -6, 0},                         // out of memory: nothing loads
        {0, 1, plain, plain_attached},          // passed on: the frame's own load
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.answer) + " pass " + std::to_string(c.pass));
        answer = c.answer;
        pass = c.pass;
        calls = 0;
        int attached = -1;
        EXPECT_EQ(c.result, open(&taking, &attached));
        EXPECT_EQ(c.attached, attached);
        EXPECT_EQ(1, calls);
    }
}
