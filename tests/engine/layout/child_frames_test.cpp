// child_frames_test.cpp: iframes of real pages served by nginx (or read
// from files), loaded through a real window: their child frames are made,
// sized from the style and loaded, the page's "load" waits for them, the
// display's and the window's refusals are reported, size requests follow
// the record's flags, frames that leave the view are told so, and a page
// from the network never reaches the local files through an iframe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/core/engine_steps.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"
#include "engine/net/host_net.h"
#include "support/command_output.h"
#include "support/frame_pages.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/nginx.h"
#include "support/page_render.h"
#include "support/served_page_test.h"
#include "support/headless_chromium.h"

namespace {

// What the page's "load" found when it was posted: for each child frame of
// the top frame, its source URL and whether its document had finished.
struct LoadMoment {
    bool posted = false;
    std::vector<std::pair<std::string, bool>> children;
};
LoadMoment load_moment;
int (*real_frames_loaded)(PageView *) = nullptr;

std::string atom_text(Atom a) { return a ? std::string(Atom_Text(a), Atom_Length(a)) : ""; }

int recording_frames_loaded(PageView *view)
{
    int all = real_frames_loaded(view);
    DocumentFrame *frame = view->frame;
    if (all && frame && !frame->parent && !load_moment.posted) {
        load_moment.posted = true;
        for (DocumentFrame *c = frame->first_child; c; c = c->next_sibling) {
            PageDocument *pd = c->documents.current;
            load_moment.children.emplace_back(atom_text(c->source_url), pd && (pd->flags & PD_FINISHED));
        }
    }
    return all;
}

// Paths the engine opened through the host's file service.
std::vector<std::string> opened_paths;
HostFile (*real_open)(void *, const char *, uint32_t) = nullptr;
HostFile recording_open(void *ctx, const char *path, uint32_t mode)
{
    opened_paths.emplace_back(path ? path : "");
    return real_open(ctx, path, mode);
}

// The child views the display was told to hide (painted without context).
std::vector<DisplayView> hidden_views;
void recording_show(DisplayView, DisplayView view, DisplayGc gc, int on)
{
    if (!gc && !on)
        hidden_views.push_back(view);
}

class ChildFramesTest : public NginxPageTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer("");
        if (!served)
            return;
        const std::string frame = "<!doctype html><body style='margin:0'><p>";
        Nginx_WriteFile(&server, "/one.html", frame + "one</p></body>");
        Nginx_WriteFile(&server, "/two.html", frame + "two</p></body>");
        Nginx_WriteFile(&server, "/nested.html", frame + "nested</p><iframe src=\"/one.html?inner\"></iframe></body>");
        Nginx_WriteFile(&server, "/refused.html", frame + "refused</p></body>");
    }
    void SetUp() override
    {
        NginxPageTest::SetUp();
        InteractionStandIns_Install();
        real_frames_loaded = InteractionLater.child_frames_loaded;
        InteractionLater.child_frames_loaded = recording_frames_loaded;
        load_moment = LoadMoment{};
        opened_paths.clear();
        hidden_views.clear();
        real_open = HostFileServices.open;
        HostFileServices.open = recording_open;
    }
    void TearDown() override
    {
        CloseRender();
        HostFileServices.open = real_open;
        InteractionLater.child_frames_loaded = real_frames_loaded;
        InteractionStandIns_Remove();
        NginxPageTest::TearDown();
    }

    // Serves the page and loads it.
    bool Load(const std::string &path, const std::string &page, PageRenderOptions options = PageRenderOptions())
    {
        if (!Nginx_WriteFile(&server, path, page))
            return false;
        return LoadUrl(Nginx_Url(&server, path), options);
    }
    // Loads the page, then runs the engine (answering as the options say)
    // until the page's "load" was posted, or a bounded time passed.
    bool LoadUrl(const std::string &url, PageRenderOptions options)
    {
        options.timeout_ms = 60000;
        PageRender *render = NewRender();
        bool ok = PageRender_Load(render, url, options);
        EXPECT_TRUE(ok) << render->error;
        frame_ = ok ? PageRender_Frame(render) : nullptr;
        if (!ok)
            return false;
        EngineContext *ctx = PageRender_Context(render);
        (void)EngineContext_RunUntil(
            ctx,
            [&](EngineRequest *q) {
                if (!options.on_request || !options.on_request(q))
                    EngineContext_AnswerDefault(ctx, q);
            },
            [&] { return (frame_->page_view.flags & VIEW_LOAD_POSTED) != 0; }, 20000);
        return true;
    }
    bool FinishLayout() { return PageRender_FinishLayout(live_.get()); }
    std::vector<FrameRecord *> Records()
    {
        std::vector<FrameRecord *> out;
        PageView *view = &frame_->page_view;
        for (void *n = PageList_First(view, view->child_frames); n; n = PageList_Next(view, n))
            out.push_back((FrameRecord *)n);
        return out;
    }
    std::vector<std::string> Fetched() { return Nginx_FetchedUris(&server); }
    bool WasFetched(const std::string &uri) { return Nginx_WasFetched(&server, uri); }
};

// Every iframe's document, a nested one's included (and one with fallback
// text inside), is fetched and finished before the page's "load" is
// posted; each record is loaded.
TEST_F(ChildFramesTest, PageLoadComesAfterEveryFrame)
{
    REQUIRE_NGINX();
    ASSERT_TRUE(Load("/frames.html", "<!doctype html><body><iframe src=\"/one.html\" name=a></iframe>"
                                     "<iframe src=\"/two.html\">no frames</iframe><iframe src=\"/nested.html\"></iframe>"
                                     "</body>"));
    for (const char *uri : {"/frames.html", "/one.html", "/two.html", "/nested.html", "/one.html?inner"})
        EXPECT_TRUE(WasFetched(uri)) << uri;
    std::vector<FrameRecord *> records = Records();
    ASSERT_EQ(3u, records.size());
    for (FrameRecord *r : records) {
        SCOPED_TRACE(atom_text(r->url));
        ASSERT_NE(nullptr, r->child);
        EXPECT_TRUE(r->flags & FRAME_RECORD_LOADED);
        EXPECT_EQ(&r->flags, r->child->frame_element_record);
        EXPECT_EQ(r->url, r->child->source_url);
    }
    EXPECT_EQ("a", atom_text(records[0]->child->name));
    EXPECT_TRUE(frame_->page_view.flags & VIEW_LOAD_POSTED);
    ASSERT_TRUE(load_moment.posted);
    ASSERT_EQ(3u, load_moment.children.size());
    for (const auto &[url, finished] : load_moment.children)
        EXPECT_TRUE(finished) << url << " had not finished when the page's load was posted";
    // The nested page waited for its own iframe in the same way.
    DocumentFrame *nested = records[2]->child;
    ASSERT_NE(nullptr, nested->first_child);
    EXPECT_TRUE(nested->page_view.flags & VIEW_LOAD_POSTED);
    EXPECT_EQ(Nginx_Url(&server, "/one.html?inner"), atom_text(nested->first_child->source_url));
}

// A frame's load that the user interface answers no: nothing is fetched,
// yet the page's "load" is posted (it would wait for ever otherwise).
TEST_F(ChildFramesTest, RefusedFrameLoadStillLetsThePageLoad)
{
    REQUIRE_NGINX();
    PageRenderOptions options;
    std::string refused = Nginx_Url(&server, "/refused.html");
    options.on_request = [&](EngineRequest *q) {
        if (q->kind != REQUEST_LOAD)
            return false;
        const LoadRequest *r = (const LoadRequest *)(const void *)&Request_LoadArgs(q)->request;
        if (atom_text(r->url) != refused)
            return false;
        RequestAnswer answer = {};
        answer.answer = 0;
        (void)Request_Complete(PageRender_Context(live_.get()), q, &answer);
        return true;
    };
    ASSERT_TRUE(Load("/refusing.html", "<!doctype html><body><iframe src=\"/one.html\"></iframe>"
                                       "<iframe src=\"/refused.html\"></iframe></body>", options));
    EXPECT_TRUE(WasFetched("/one.html"));
    EXPECT_FALSE(WasFetched("/refused.html"));
    std::vector<FrameRecord *> records = Records();
    ASSERT_EQ(2u, records.size());
    EXPECT_TRUE(records[1]->flags & FRAME_RECORD_LOADED);
    EXPECT_TRUE(load_moment.posted);
    EXPECT_TRUE(frame_->page_view.flags & VIEW_LOAD_POSTED);
}

// Refusals: a display that makes no child view posts error 2 for each
// iframe; a page with more iframes than the window takes posts error 3 for
// each one over the limit. Neither leaves a child frame behind, and the
// page still loads.
TEST_F(ChildFramesTest, RefusedChildFramesPostErrors)
{
    REQUIRE_NGINX();
    struct Case { const char *name; bool refuse_views; int iframes; int32_t code; int errors; int made; } cases[] = {
        {"display refuses", true, 2, ENGINE_ERROR_PAGE_ALLOC, 2, 0},
        {"over the frame limit", false, 34, ENGINE_ERROR_WINDOW_LIMIT, 3, 31},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string page = "<!doctype html><body>";
        for (int i = 0; i < c.iframes; i++)
            page += "<iframe src=\"/one.html?" + std::to_string(i) + "\" width=10 height=10></iframe>";
        std::vector<int32_t> codes;
        std::vector<EngineRequest> ours;   // the errors of the code the case expects
        PageRenderOptions options;
        options.on_request = [&](EngineRequest *q) {
            if (q->kind != REQUEST_ERROR)
                return false;
            codes.push_back((int32_t)Request_ErrorArgs(q)->code);
            if (Request_ErrorArgs(q)->code == c.code)
                ours.push_back(*q);
            EngineContext_AnswerDefault(PageRender_Context(live_.get()), q);
            return true;
        };
        if (c.refuse_views)
            options.prepare_window_display = [](WindowDisplay *d) {
                d->create_child_view = [](WindowDisplay *, void *, void *, void *, void **) -> void * {
                    return nullptr;
                };
            };
        load_moment = LoadMoment{};
        ASSERT_TRUE(Load("/many.html", page, options));
        EXPECT_EQ(c.errors, (int)std::count(codes.begin(), codes.end(), c.code));
        // The display's refusal concerns the engine (place 0, a warning); the
        // limit names the frame that could take no more (place 2, a notice).
        for (const EngineRequest &e : ours) {
            bool limit = c.code == ENGINE_ERROR_WINDOW_LIMIT;
            EXPECT_EQ(limit ? 2 : 0, Request_ErrorArgs(&e)->scope);
            EXPECT_EQ(limit ? frame_ : nullptr, Request_ErrorArgs(&e)->frame);
            EXPECT_EQ(limit ? 1 : 2, Request_ErrorArgs(&e)->extra);
        }
        int made = 0;
        for (FrameRecord *r : Records())
            made += r->child != nullptr;
        EXPECT_EQ(c.made, made);
        EXPECT_EQ(c.iframes, (int)Records().size());
        EXPECT_TRUE(load_moment.posted);
        CloseRender();
    }
}

// Sizes asked at creation: pixel widths and heights of the style, zoomed
// with the frame (a non-zero size stays at least 1, 0 stays 0); a width in
// percent (or none) is 0, the layout sizes the box later. A second set-up
// of a made record does nothing.
TEST_F(ChildFramesTest, CreationSizesAndSecondSetup)
{
    REQUIRE_NGINX();
    const std::string page = "<!doctype html><body>"
                             "<iframe src=\"/one.html\" style=\"width:120px;height:80px\"></iframe>"
                             "<iframe src=\"/two.html\" style=\"width:50%;height:30px\"></iframe>"
                             "<iframe src=\"/one.html?auto\"></iframe>"
                             "<iframe src=\"/one.html?zero\" style=\"width:0;height:1px\"></iframe></body>";
    struct Case { int32_t zoom; int32_t sizes[4][2]; } cases[] = {
        {256, {{120, 80}, {0, 30}, {0, 0}, {0, 1}}},
        {512, {{240, 160}, {0, 60}, {0, 0}, {0, 2}}},
        {1, {{1, 1}, {0, 1}, {0, 0}, {0, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom));
        PageRenderOptions options;
        options.settings = {{SET_ZOOM, c.zoom}};
        ASSERT_TRUE(Load("/sizes.html", page, options));
        std::vector<FrameRecord *> records = Records();
        ASSERT_EQ(4u, records.size());
        for (size_t i = 0; i < 4; i++) {
            EXPECT_EQ(c.sizes[i][0], records[i]->width) << i;
            EXPECT_EQ(c.sizes[i][1], records[i]->height) << i;
        }
        DocumentFrame *child = records[0]->child;
        int32_t frames = frame_->window->frame_count;
        size_t fetched = Fetched().size();
        RecordNode *record = InteractionStandIns_RecordOf(records[0]->element);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(1, PageView_SetupChildFrame(&frame_->page_view, records[0], &record->record.style.computed));
        EXPECT_EQ(child, records[0]->child);
        EXPECT_EQ(frames, frame_->window->frame_count);
        EXPECT_EQ(fetched, Fetched().size());
        CloseRender();
    }
}

// Size requests of a child frame follow the directions its record allows,
// which the window's iframe settings choose: bits 1 lets the width grow,
// scrolling 1 the height grow and shrink, scrolling 2 only grow, 0 (or any
// other value) neither; a direction not allowed asks for nothing (-1). The
// same request again changes nothing.
TEST_F(ChildFramesTest, SizeRequestsFollowTheIframeSettings)
{
    REQUIRE_NGINX();
    struct Move { int32_t width, height, wanted_width, wanted_height; };
    struct Case {
        int32_t bits, scrolling;
        uint32_t flags;      // the record's width and height bits
        bool followed;       // the child's document (shorter than the frame) moved it
        Move moves[3];
    } cases[] = {
        {1, 1, FRAME_RECORD_GROW_WIDTH | FRAME_RECORD_GROW_HEIGHT | FRAME_RECORD_SHRINK_HEIGHT, true,
         {{150, 100, 150, -1}, {60, 40, -1, 40}, {100, 100, -1, -1}}},
        {2, 2, FRAME_RECORD_IN_FRAMESET | FRAME_RECORD_GROW_HEIGHT, false,
         {{150, 150, -1, 150}, {60, 40, -1, -1}, {100, 100, -1, -1}}},
        {0, 3, 0, false, {{150, 150, -1, -1}, {60, 40, -1, -1}, {100, 100, -1, -1}}},
    };
    constexpr uint32_t kSizeBits = FRAME_RECORD_IN_FRAMESET | FRAME_RECORD_GROW_WIDTH | FRAME_RECORD_SHRINK_WIDTH |
                                   FRAME_RECORD_GROW_HEIGHT | FRAME_RECORD_SHRINK_HEIGHT;
    for (const Case &c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + ", scrolling " + std::to_string(c.scrolling));
        CloseRender();
        PageRenderOptions options;
        options.prepare_window = [&](BrowserWindow *w) {
            w->settings[WS_IFRAME_BITS] = c.bits;
            w->settings[WS_IFRAME_SCROLLING] = c.scrolling;
        };
        ASSERT_TRUE(Load("/follow.html", "<!doctype html><body>"
                                         "<iframe id=free src=\"/one.html\" style=\"width:100px;height:100px\">"
                                         "</iframe></body>",
                         options));
        std::vector<FrameRecord *> records = Records();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.flags, records[0]->flags & kSizeBits);
        EXPECT_TRUE(records[0]->flags & FRAME_RECORD_SHOWN_WIDGET);
        EXPECT_FALSE(records[0]->flags & FRAME_RECORD_SCROLLING);
        // While loading the child frame told its content size; a frame that
        // may shrink its height followed it.
        EXPECT_EQ(c.followed, records[0]->wanted_width != FRAME_SIZE_NONE ||
                                    records[0]->wanted_height != FRAME_SIZE_NONE);
        // The line that holds the frame is laid out again when it follows.
        LayoutView *layout = &frame_->viewport.layout;
        RecordNode *element = InteractionStandIns_RecordOf(records[0]->element);
        ASSERT_NE(nullptr, element);
        auto *inline_box = (LayoutInlineBox *)Box_NodeOf(element->record.box);
        ASSERT_EQ((uint32_t)BOX_KIND_INLINE, Box_Kind(inline_box));
        auto *line = (LayoutLineContainer *)Box_Parent(layout, inline_box->item);
        ASSERT_EQ((uint32_t)BOX_KIND_LINE_CONTAINER, Box_Kind(line));
        PageView_MoveTimedBox(&frame_->page_view, records[0], 100, 100);
        ASSERT_TRUE(FinishLayout());
        ASSERT_TRUE(line->flags & LINES_LAID_OUT);
        PageView_MoveTimedBox(&frame_->page_view, records[0], 100, 100);
        EXPECT_TRUE(line->flags & LINES_LAID_OUT);
        bool moved = false;
        for (const Move &m : c.moves) {
            SCOPED_TRACE(std::to_string(m.width) + "x" + std::to_string(m.height));
            PageView_MoveTimedBox(&frame_->page_view, records[0], m.width, m.height);
            EXPECT_EQ(m.wanted_width, records[0]->wanted_width);
            EXPECT_EQ(m.wanted_height, records[0]->wanted_height);
            moved |= m.wanted_width != -1 || m.wanted_height != -1;
        }
        EXPECT_EQ(moved, !(line->flags & LINES_LAID_OUT));
    }
}

// A shown child frame whose box leaves the visible area is told once (its
// view painted with no context) and loses its shown flag; the window's
// active frame is never told. A frame element without a box tells its
// frame at once.
TEST_F(ChildFramesTest, FramesLeavingTheViewAreToldOnce)
{
    REQUIRE_NGINX();
    PageRenderOptions options;
    options.height = 200;
    ASSERT_TRUE(Load("/tall.html", "<!doctype html><body style=\"margin:0\">"
                                   "<iframe src=\"/one.html\" style=\"width:100px;height:50px\"></iframe>"
                                   "<iframe src=\"/two.html\" style=\"width:100px;height:50px\"></iframe>"
                                   "<div style=\"height:3000px\"></div></body>", options));
    PageRender_Display(live_.get())->show_inline_view = recording_show;
    std::vector<FrameRecord *> records = Records();
    ASSERT_EQ(2u, records.size());
    for (FrameRecord *r : records)
        r->flags |= FRAME_RECORD_PAINTED;   // as painting marks the frames it placed
    frame_->window->active_frame = records[1]->child;
    PageView_HideOffscreenFrames(&frame_->page_view);   // both in view: nothing
    EXPECT_TRUE(hidden_views.empty());
    EXPECT_TRUE(records[0]->flags & FRAME_RECORD_PAINTED);
    frame_->viewport.scroll_y = 2000;
    PageView_ResetControls(&frame_->page_view);
    ASSERT_EQ(1u, hidden_views.size());
    EXPECT_EQ(records[0]->child->view_context, hidden_views[0]);
    EXPECT_FALSE(records[0]->flags & FRAME_RECORD_PAINTED);
    EXPECT_FALSE(records[1]->flags & FRAME_RECORD_PAINTED);
    PageView_HideOffscreenFrames(&frame_->page_view);
    EXPECT_EQ(1u, hidden_views.size());
    frame_->window->active_frame = nullptr;
    // An element that shows no box tells its frame's widget directly.
    records[1]->flags |= FRAME_RECORD_PAINTED;
    Control_NotifyWidget(&frame_->page_view, records[1]);
    ASSERT_EQ(2u, hidden_views.size());
    EXPECT_EQ(records[1]->child->view_context, hidden_views[1]);
    EXPECT_FALSE(records[1]->flags & FRAME_RECORD_PAINTED);
}

// Detaching a record unloads and frees its child frame (its view released
// with it) and frees the record with its atoms; the other frame stays.
TEST_F(ChildFramesTest, DetachFreesTheFrameAndTheRecord)
{
    REQUIRE_NGINX();
    ASSERT_TRUE(Load("/two-frames.html", "<!doctype html><body><iframe src=\"/one.html\" name=gone></iframe>"
                                         "<iframe src=\"/two.html\"></iframe></body>"));
    std::vector<FrameRecord *> records = Records();
    ASSERT_EQ(2u, records.size());
    DocumentFrame *kept = records[1]->child;
    int32_t frames = frame_->window->frame_count;
    PageView_DetachChildFrame(&frame_->page_view, records[0]);
    EXPECT_EQ(frames - 1, frame_->window->frame_count);
    ASSERT_EQ(1u, Records().size());
    EXPECT_EQ(records[1], Records()[0]);
    EXPECT_EQ(kept, frame_->first_child);
    EXPECT_EQ(nullptr, kept->next_sibling);
    EXPECT_EQ(1, PageView_ChildFramesLoaded(&frame_->page_view));
}

// Activating a frame element's item gives the focus to its child frame,
// found through the frame's element.
TEST_F(ChildFramesTest, ActivatingTheFrameItemFocusesItsFrame)
{
    REQUIRE_NGINX();
    ASSERT_TRUE(Load("/focus.html", "<!doctype html><body><iframe src=\"/one.html\"></iframe>"
                                    "<iframe src=\"/two.html\"></iframe></body>"));
    std::vector<FrameRecord *> records = Records();
    ASSERT_EQ(2u, records.size());
    RecordNode *element = InteractionStandIns_RecordOf(records[1]->element);
    ASSERT_NE(nullptr, element);
    ASSERT_NE(nullptr, FocusItem_Ensure(&frame_->viewport.layout, element, FI_FRAME));
    Element_Activate(&frame_->viewport.layout, element, nullptr);
    EXPECT_EQ(records[1]->child, frame_->window->focus_frame);
}

// The page's "load" also waits while a frameset layout is pending.
TEST_F(ChildFramesTest, PendingFramesetLayoutHoldsTheLoad)
{
    REQUIRE_NGINX();
    ASSERT_TRUE(Load("/one-frame.html", "<!doctype html><body><iframe src=\"/one.html\"></iframe></body>"));
    EXPECT_EQ(1, PageView_ChildFramesLoaded(&frame_->page_view));
    frame_->viewport.layout.flags |= LAYOUT_FRAMES_PENDING;
    EXPECT_EQ(0, PageView_ChildFramesLoaded(&frame_->page_view));
    frame_->viewport.layout.flags &= ~LAYOUT_FRAMES_PENDING;
    Records()[0]->flags &= ~FRAME_RECORD_LOADED;
    EXPECT_EQ(0, PageView_ChildFramesLoaded(&frame_->page_view));
    Records()[0]->flags |= FRAME_RECORD_LOADED;
}

// An http page naming a file: URL in an iframe opens no local file (the
// frame shows the empty document, so its load event tells nothing); a
// file: page loads the same iframe.
TEST_F(ChildFramesTest, NetworkPageNeverOpensLocalFiles)
{
    REQUIRE_NGINX();
    std::string secret = TestHost_TempDir() + "/secret.html";
    std::ofstream(secret) << "<!doctype html><p>secret</p>";
    std::string page = "<!doctype html><body><iframe src=\"file://" + secret + "\"></iframe></body>";
    struct Case { const char *name; bool from_file; bool opened; } cases[] = {
        {"http page", false, false},
        {"file page", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        opened_paths.clear();
        PageRenderOptions options;
        std::vector<std::string> asked, failed;   // loads asked of the user interface; load errors
        options.on_request = [&](EngineRequest *q) {
            if (q->kind == REQUEST_LOAD)
                asked.push_back(atom_text(((const LoadRequest *)(const void *)&Request_LoadArgs(q)->request)->url));
            else if (q->kind == REQUEST_LOAD_ERROR)
                failed.push_back(atom_text((Atom)Request_LoadErrorArgs(q)->url));
            else
                return false;
            EngineContext_AnswerDefault(PageRender_Context(live_.get()), q);
            return true;
        };
        if (c.from_file) {
            std::string path = TestHost_TempDir() + "/page.html";
            std::ofstream(path) << page;
            ASSERT_TRUE(LoadUrl("file://" + path, options));
        } else {
            ASSERT_TRUE(Load("/local.html", page, options));
        }
        bool opened = std::count(opened_paths.begin(), opened_paths.end(), secret) > 0;
        EXPECT_EQ(c.opened, opened);
        // Refused before anything was asked: no load of the file, no error for it.
        std::string file_url = "file://" + secret;
        EXPECT_EQ(c.opened, std::count(asked.begin(), asked.end(), file_url) > 0);
        EXPECT_EQ(0, std::count(failed.begin(), failed.end(), file_url));
        std::vector<FrameRecord *> records = Records();
        ASSERT_EQ(1u, records.size());
        ASSERT_NE(nullptr, records[0]->child);
        EXPECT_TRUE(records[0]->flags & FRAME_RECORD_LOADED);
        LoadHandle *shown = records[0]->child->document_load;
        ASSERT_NE(nullptr, shown);
        int32_t charset = 0;
        Atom url = LoadHandle_GetUrlWithFragment(shown, &charset);
        EXPECT_EQ(c.from_file ? "file://" + secret : "about:blank", atom_text(url));
        if (url)
            Atom_AddRef(url, -1);
        EXPECT_TRUE(frame_->page_view.flags & VIEW_LOAD_POSTED);
        CloseRender();
    }
}

// Sizes measured from the box each record sits in, against headless
// Chromium on the same pages from nginx: a child frame's document takes
// percentages and auto sizes from the frame's own view, the content box of
// its element (a half-wide block, an auto-wide block, a block with a
// percentage padding; in a frame without edges, in one half as wide as
// its container with a border and padding, in one shown as a block half
// as wide as its container, with a border: the block that holds it is as
// tall as the frame, and in an absolutely positioned one), a table cell's
// child from the
// cell, a marquee's child from the marquee. Chromium's script writes
// "@R id x y width height" for each element, a frame's elements from
// inside the frame; marquee content moves, so only the sizes of the
// marquee's child are compared.
TEST_F(ChildFramesTest, AvailableSizesAgreeWithChromium)
{
    REQUIRE_NGINX();
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    const std::string frame_page =
        "<!doctype html><html style='height:100%'><head><style>div { font-size: 0 }</style></head>"
        "<body style='margin:0;height:100%'><div id=half style='width:50%;height:12px'></div>"
        "<div id=auto style='height:6px'></div>"
        "<div id=quarter style='width:25%;padding-left:10%;height:4px'></div></body></html>";
    const std::string page =
        "<!doctype html><html><head><style>body { margin: 0 } div { font-size: 0 }</style></head><body>"
        "<iframe id=f src=\"/avail_frame.html\" style='display:block;width:200px;height:120px;border:0'></iframe>"
        "<div style='width:160px'><iframe id=g src=\"/avail_frame.html?edges\" "
        "style='vertical-align:top;width:50%;height:40px;border:2px solid black;padding:3px'></iframe></div>"
        "<div id=hd style='width:180px;position:relative'><iframe id=h src=\"/avail_frame.html?block\" "
        "style='display:block;width:50%;height:30px;border:3px solid black'></iframe>"
        "<iframe id=p src=\"/avail_frame.html?placed\" "
        "style='position:absolute;left:120px;top:4px;width:40px;height:24px;border:1px solid black'></iframe></div>"
        "<table style='border-collapse:collapse'><tr>"
        "<td style='width:100px;padding:0'><div id=cell_half style='width:50%;height:10px'></div></td>"
        "<td style='width:60px;padding:0'><div style='height:10px'></div></td></tr></table>"
        "<marquee style='display:block;width:180px;height:20px'>"
        "<div id=marquee_half style='width:50%;height:10px'></div></marquee>"
        "<div style='overflow:hidden;width:140px;height:20px'><div id=clip_half style='width:50%;height:10px'></div></div>"
        "<script>window.onload = function () {"
        " var out = [];"
        " function put(doc, prefix, id) { var r = doc.getElementById(id).getBoundingClientRect();"
        "  out.push('@' + 'R ' + prefix + id + ' ' + r.left + ' ' + r.top + ' ' + r.width + ' ' + r.height); }"
        " var inner = document.getElementById('f').contentDocument;"
        " ['half', 'auto', 'quarter'].forEach(function (id) { put(inner, 'frame:', id); });"
        " var edged = document.getElementById('g').contentDocument;"
        " ['half', 'auto'].forEach(function (id) { put(edged, 'edged:', id); });"
        " var block = document.getElementById('h').contentDocument;"
        " ['half', 'auto'].forEach(function (id) { put(block, 'block:', id); });"
        " var placed = document.getElementById('p').contentDocument;"
        " ['half', 'auto'].forEach(function (id) { put(placed, 'placed:', id); });"
        " ['h', 'hd', 'p', 'cell_half', 'marquee_half', 'clip_half'].forEach(function (id) { put(document, '', id); });"
        " var pre = document.createElement('pre'); pre.textContent = out.join('\\n');"
        " document.body.appendChild(pre); };</script></body></html>";
    ASSERT_TRUE(Nginx_WriteFile(&server, "/avail_frame.html", frame_page));
    ASSERT_TRUE(Nginx_WriteFile(&server, "/avail.html", page));
    struct Rect4 { int32_t x, y, w, h; };
    std::map<std::string, Rect4> chromium;
    for (const std::string &line : CommandLines(HeadlessChromium() + "--no-sandbox --disable-gpu "
                                                "--virtual-time-budget=5000 --dump-dom " +
                                                Nginx_Url(&server, "/avail.html") + " 2>/dev/null")) {
        size_t at = line.find("@R ");
        std::string id;
        double r[4];
        std::istringstream in(at == std::string::npos ? "" : line.substr(at + 3));
        if (in >> id >> r[0] >> r[1] >> r[2] >> r[3])
            chromium[id] = {(int32_t)std::lround(r[0]), (int32_t)std::lround(r[1]), (int32_t)std::lround(r[2]),
                            (int32_t)std::lround(r[3])};
    }
    ASSERT_EQ(15u, chromium.size()) << "chromium wrote no rectangles";

    PageRenderOptions options;
    options.width = 240;
    options.height = 320;
    ChildViewSizes_Install(&options);
    ASSERT_TRUE(LoadUrl(Nginx_Url(&server, "/avail.html"), options));
    ASSERT_TRUE(FinishLayout());
    std::vector<FrameRecord *> records = Records();
    ASSERT_EQ(4u, records.size());
    for (FrameRecord *r : records) {
        ASSERT_NE(nullptr, r->child);
        ASSERT_NE(nullptr, r->child->documents.current);
    }
    // The frame each element is in, and the prefix of Chromium's name.
    struct Case { const char *id; int frame; bool position; } cases[] = {
        {"half", 1, true}, {"auto", 1, true}, {"quarter", 1, true},
        {"half", 2, true}, {"auto", 2, true},
        {"half", 3, true}, {"auto", 3, true}, {"h", 0, true}, {"hd", 0, true},
        {"half", 4, true}, {"auto", 4, true}, {"p", 0, true},
        {"cell_half", 0, true}, {"marquee_half", 0, false}, {"clip_half", 0, true},
    };
    const char *prefixes[] = {"", "frame:", "edged:", "block:", "placed:"};
    for (const Case &c : cases) {
        std::string name = std::string(prefixes[c.frame]) + c.id;
        SCOPED_TRACE(name);
        DocumentFrame *frame = c.frame ? records[c.frame - 1]->child : frame_;
        void *element = InteractionStandIns_ElementById(&frame->documents.current->tree, c.id);
        ASSERT_NE(nullptr, element);
        RecordNode *record = (RecordNode *)((ElementNode *)element)->layout;
        ASSERT_NE(nullptr, record);
        int32_t r[4] = {-1, -1, -1, -1}, ax = 0, ay = 0;
        int fixed = 0;
        ASSERT_EQ(1, Layout_ElementRect(&frame->viewport.layout, record, r, &ax, &ay, &fixed, 1));
        ASSERT_EQ(1u, chromium.count(name));
        const Rect4 &want = chromium[name];
        if (c.position) {
            EXPECT_EQ(want.x, r[0]);
            EXPECT_EQ(want.y, r[1]);
        }
        EXPECT_EQ(want.w, r[2]);
        EXPECT_EQ(want.h, r[3]);
    }
    // The window's active frame is shown over the whole window: its view is
    // never sized to its item; the other frames' still are.
    struct Active { DocumentFrame *frame; int resizes; } actives[] = {
        {records[0]->child, 3}, {records[1]->child, 3}, {records[2]->child, 3}, {records[3]->child, 3}, {nullptr, 4},
    };
    DocumentFrame *was_active = frame_->window->active_frame;
    for (const Active &a : actives) {
        frame_->window->active_frame = a.frame;
        ChildViewSizes_ResetCount();
        PageView_SizeChildViews(&frame_->page_view);
        EXPECT_EQ(a.resizes, ChildViewSizes_Resizes());
    }
    frame_->window->active_frame = was_active;
}

}  // namespace
