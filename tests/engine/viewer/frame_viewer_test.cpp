// frame_viewer_test.cpp: pages loaded into an engine window from a real
// HTTP server on loopback get their boxes from the frame's viewer: the
// frame step makes them, the page's STYLE and linked sheets style them,
// the frame's reflow lays them out, also while the page still arrives. The
// window's display measures with the box font.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "engine/core/browser_window.h"
#include "engine/core/content_registry.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/core/engine_steps.h"
#include "engine/core/frame_load.h"
#include "engine/core/page_modules.h"
#include "engine/core/page_view.h"
#include "engine/net/loader.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/reflow.h"
#include "engine/markup/page_document.h"
#include "engine/paint/paint_view.h"
#include "engine/viewer/viewer.h"
#include "support/box_dump.h"
#include "support/command_output.h"
#include "support/engine_nginx.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/recording_display.h"
#include "support/test_paths.h"

namespace {

const char kSheet[] = "div.linked { width: 60px; height: 25px }\n";

// The issue's page fixtures: headings, P, PRE, BLOCKQUOTE, DL/DD, nested
// lists, BR and WBR, tables.
const char *const kFixtures[] = {"headings_paragraphs.html", "lists.html", "tables.html"};

std::string ReadFixture(const std::string &name)
{
    std::ifstream in(TestPaths_Data() + "/viewer/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FrameViewerTest : public NginxWindowTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer({{"styled.html",
                      "<!DOCTYPE html><html><head><style>div.own { width: 50px; height: 20px }</style>"
                      "<link rel=stylesheet href=s.css>"
                      "<link rel=\"alternate stylesheet\" href=alt.css title=alt>"
                      "<link rel=stylesheet type=text/plain href=plain.css></head>"
                      "<body style=\"margin:0\"><div class=own></div><div class=linked></div>"
                      "<div style=\"width:40px;height:30px;background:#0000ff\"></div></body></html>"},
                     {"s.css", kSheet},
                     {"alt.css", "div { width: 7px !important; height: 7px !important }"},
                     {"plain.css", "div { width: 9px !important; height: 9px !important }"},
                     {"long.html", LongPage()}, {"notes.txt", "first line\nsecond line http://example.test/\n"},
                     {kFixtures[0], ReadFixture(kFixtures[0])},
                     {kFixtures[1], ReadFixture(kFixtures[1])}, {kFixtures[2], ReadFixture(kFixtures[2])}});
    }
    static std::string LongPage()
    {
        std::string page = "<!DOCTYPE html><html><body style=\"margin:0\">";
        for (int i = 0; i < 300; i++)
            page += "<div style=\"height:" + std::to_string(i % 7 + 1) + "px\"></div>";
        return page + "</body></html>";
    }
    void SetUp() override
    {
        NginxWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        // The page's HTML documents are built by the engine's HTML builder
        // for the viewer; the window's display has the box font.
        ASSERT_EQ(1, ShowPagesInViewer(&display.record));
    }
    // Loads the URL and waits until the page is made and laid out.
    bool Load(const std::string &url, const std::function<void()> &each_step = nullptr)
    {
        seen.clear();   // the window's end of loads is this load's
        return Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr) == 1 && WaitMade(each_step);
    }
    // Runs the engine until the window's loads ended, page making is done
    // and the frame's layout is finished; each_step is called between steps.
    bool WaitMade(const std::function<void()> &each_step = nullptr)
    {
        return run([&]() -> bool {
            if (each_step)
                each_step();
            DocumentFrame *top = window->top_frame;
            return window_finished() && top->page_view.run_active == 0 && Engine_LayoutPass(&ctx) > 0;
        });
    }
    LayoutView *Layout() { return &window->top_frame->viewport.layout; }
    static int Requests(const std::string &path)
    {
        int n = 0;
        for (const NginxRequest &r : Nginx_Log(&server))
            n += r.uri == path;
        return n;
    }
    DocumentViewer *Viewer() { return Viewer_OfFrame(window->top_frame); }
    RecordingDisplay display;   // the box font; outlives the window
};

TEST_F(FrameViewerTest, PageGetsStyledBoxesWithGeometry)
{
    ASSERT_TRUE(Load(Nginx_Url(&server, "/styled.html")));
    DocumentViewer *v = Viewer();
    ASSERT_NE(nullptr, v->run.handlers) << "the viewer is bound to the frame";
    EXPECT_EQ(0u, v->flags & VIEWER_FAILED);
    EXPECT_NE(0u, v->main_state.flags & VS_FINISHED);
    std::string dump = BoxGeometryDump(Layout());
    // The STYLE element's rules, the linked sheet's; neither the alternate
    // nor the text/plain sheet applies.
    EXPECT_NE(std::string::npos, dump.find(" 0,0 50x20 @0,0")) << dump;
    EXPECT_NE(std::string::npos, dump.find(" 0,20 60x25 @0,20")) << dump;
    EXPECT_NE(std::string::npos, dump.find(" 0,45 40x30 @0,45")) << dump;
    EXPECT_EQ(std::string::npos, dump.find("7x7")) << dump;
    EXPECT_EQ(std::string::npos, dump.find("9x9")) << dump;
    EXPECT_EQ(1, Requests("/s.css"));
    EXPECT_EQ(0, Requests("/plain.css"));
    EXPECT_EQ("", BoxTree_CheckLinks(Layout()));

    // Painted: the blue box is filled at its place.
    display.log.clear();
    Paint_View(Layout());
    std::string fills;
    for (const std::string &line : display.of("fill_rect"))
        fills += line + "\n";
    EXPECT_NE(std::string::npos, fills.find("0,45,40,30")) << fills;
}

// A text/plain page (nginx sends it gzipped) is made like an HTML one and its
// load ends: the plain-text build leaves no insertion point behind, so the
// viewer walks the whole tree.
TEST_F(FrameViewerTest, PlainTextPageIsMadeAndItsLoadEnds)
{
    ASSERT_TRUE(Load(Nginx_Url(&server, "/notes.txt")));
    DocumentViewer *v = Viewer();
    ASSERT_NE(nullptr, v->run.handlers);
    EXPECT_EQ(0u, v->flags & VIEWER_FAILED);
    EXPECT_NE(0u, v->main_state.flags & VS_FINISHED);
    std::string dump = BoxGeometryDump(Layout());
    EXPECT_NE(std::string::npos, dump.find("@")) << dump;
    EXPECT_EQ("", BoxTree_CheckLinks(Layout()));
}

// The same pages from a server that paces its answers.
class PacedFrameViewerTest : public FrameViewerTest {
protected:
    void SetUp() override
    {
        FrameViewerTest::SetUp();
        if (HasFatalFailure())
            return;
        std::string root = TestHost_TempDir();
        std::ofstream(root + "/long.html") << LongPage();
        std::ofstream(root + "/s.css") << kSheet;
        for (const char *name : kFixtures)
            std::ofstream(root + "/" + name) << ReadFixture(name);
        std::ofstream(root + "/linked.html")
            << "<!DOCTYPE html><html><head><link rel=stylesheet href=s.css></head>"
               "<body style=\"margin:0\"><div class=linked></div></body></html>";
        ASSERT_TRUE(LoopbackServer_Start(&paced_, {NetHost_ServerScript("throttled_server.py"), root}));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&paced_);
        FrameViewerTest::TearDown();
    }
    std::string Url(const std::string &path) { return "http://127.0.0.1:" + std::to_string(paced_.port) + path; }
    std::vector<std::string> Ask(const std::string &line) { return LoopbackServer_Ask(&paced_, line); }
    bool Logged(const std::string &entry)
    {
        for (const std::string &line : Ask("log"))
            if (line == entry)
                return true;
        return false;
    }
    LoopbackServer paced_;
};

// Fed 512 bytes at a time, the page has boxes while it still arrives (the
// server holds its second half back until the boxes came), and ends with
// the geometry of the same page served whole.
TEST_F(PacedFrameViewerTest, PageFedSlowlyEndsAsTheWholeOne)
{
    ASSERT_TRUE(Load(Nginx_Url(&server, "/long.html")));
    const std::string whole = BoxGeometryDump(Layout());
    ASSERT_NE(std::string::npos, whole.find("400x")) << whole;

    seen.clear();
    std::string url = Url("/long.html?trickle=512&pause=" + std::to_string(LongPage().size() / 2));
    ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
    ASSERT_TRUE(run([&] { return Logged("paused /long.html"); }));
    // The new page's boxes, while its second half waits at the server.
    ASSERT_TRUE(run([&] {
        PageDocument *pd = window->top_frame->documents.current;
        return pd && pd->url && std::string(Atom_Text(pd->url)).find("pause=") != std::string::npos &&
               Viewer()->run.handlers && Layout()->root_box && Box_FirstChild(Layout(), Layout()->root_box) &&
               BoxGeometryDump(Layout()).find(" 400x") != std::string::npos;
    })) << "no boxes before the page's end";
    EXPECT_EQ(0u, window->top_frame->documents.current->flags & PD_FINISHED);
    Ask("release /long.html");
    ASSERT_TRUE(WaitMade());
    EXPECT_EQ(whole, BoxGeometryDump(Layout()));
}

// The issue's fixtures (each under 512 bytes) trickled 64 bytes at a time
// end with the boxes and geometry of the same files served whole by nginx.
TEST_F(PacedFrameViewerTest, FixturesFedSlowlyEndAsTheWholeOnes)
{
    for (const char *name : kFixtures) {
        ASSERT_TRUE(Load(Nginx_Url(&server, std::string("/") + name))) << name;
        const std::string whole = BoxGeometryDump(Layout());
        ASSERT_NE(std::string::npos, whole.find("400x")) << name << whole;
        ASSERT_TRUE(Load(Url(std::string("/") + name + "?trickle=64"))) << name;
        EXPECT_EQ(whole, BoxGeometryDump(Layout())) << name;
        EXPECT_EQ("", BoxTree_CheckLinks(Layout())) << name;
    }
}

// qvfetch --boxes: the same dump for a fixture served whole by nginx and
// trickled by the throttled server, with its elements, their style
// differences and the canvas flags.
TEST_F(PacedFrameViewerTest, QvfetchBoxesOfTrickledAndWholeFixturesAgree)
{
    const std::string tool = TestPaths_Tools() + "/qvfetch --boxes --timeout 60 ";
    for (const char *name : kFixtures) {
        int status = -1;
        std::string whole = CommandOutput(tool + Nginx_Url(&server, std::string("/") + name) + " 2>&1", &status);
        ASSERT_EQ(0, status) << name << whole;
        EXPECT_NE(std::string::npos, whole.find(" <body> margin-top: 8px")) << whole;
        std::string trickled = CommandOutput(tool + Url(std::string("/") + name + "?trickle=64") + " 2>&1", &status);
        ASSERT_EQ(0, status) << name << trickled;
        EXPECT_EQ(whole, trickled) << name;
    }
}

// A linked sheet in the head holds the body's boxes until it is parsed.
TEST_F(PacedFrameViewerTest, BodyWaitsForTheLinkedSheet)
{
    Ask("hold /s.css");
    std::string url = Url("/linked.html");
    ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
    ASSERT_TRUE(run([&] { return Logged("request /s.css"); }));
    // The page is whole; its body waits.
    ASSERT_TRUE(run([&] {
        PageDocument *pd = window->top_frame->documents.current;
        return pd && (pd->flags & PD_FINISHED);
    }));
    for (int i = 0; i < 20; i++)
        (void)Engine_NextTimeout(&ctx);
    EXPECT_EQ(std::string::npos, BoxGeometryDump(Layout()).find("60x25"));
    EXPECT_EQ(0u, Viewer()->main_state.flags & VS_FINISHED);
    Ask("release /s.css");
    ASSERT_TRUE(WaitMade());
    EXPECT_NE(std::string::npos, BoxGeometryDump(Layout()).find(" 0,0 60x25 @0,0")) << BoxGeometryDump(Layout());
}

// META directives, the refresh header, scripts and the page-start hook of
// pages loaded into the frame.
class MetaFrameViewerTest : public FrameViewerTest {
protected:
    static void SetUpTestSuite()
    {
        auto page = [](const std::string &head) {
            return "<!DOCTYPE html><html><head>" + head + "</head><body><p>x</p></body></html>";
        };
        StartServer({{"refresh.html", page("<meta http-equiv=\"Refresh\" content=\"5; URL='next.html'\">"
                                           "<meta http-equiv=refresh content=\"1\">"
                                           "<meta name=robots content=\"index, NOFOLLOW\">")},
                     {"own.html", page("<meta http-equiv=refresh content=\"20.9\"><meta name=robots content=noindex>")},
                     {"zero.html", page("<meta http-equiv=refresh content=\"0;url=z.html\">")},
                     {"no-delay.html", page("<meta http-equiv=refresh content=\"url=z.html\">")},
                     {"header.html", page("")},
                     {"header-meta.html", page("<meta http-equiv=refresh content=\"3\">")},
                     {"expires.html", page("<meta http-equiv=expires content=0>"
                                           "<meta http-equiv=cache-control content=\"no-store, max-age=60\">"
                                           "<meta http-equiv=expires content=\"Thu, 01 Jan 2037 00:00:00 GMT\">"
                                           "<meta http-equiv=pragma content=no-cache>")},
                     {"header-on.html", page("<meta http-equiv=refresh content=\"3\">")},
                     {"yield-off.html", page(kYieldingMeta)},
                     {"yield-on.html", page(kYieldingMeta)},
                     {"script.html", page("<script src=s.js></script><script>document.write('w')</script>")},
                     {"s.js", "document.write('x')"},
                     {"z.html", page("")}},
                    "location = /header.html { add_header Refresh \"7; url=there.html\"; }\n"
                    "location = /header-meta.html { add_header Refresh \"7; url=there.html\"; }\n"
                    "location = /header-on.html { add_header Refresh \"7; url=there.html\"; }\n"
                    "location = /yield-off.html { add_header Cache-Control \"max-age=100\"; }\n"
                    "location = /yield-on.html { add_header Cache-Control \"max-age=100\"; }\n");
    }
    // Cache directives, one of which the response also gives as a header.
    static constexpr const char *kYieldingMeta = "<meta http-equiv=cache-control content=\"no-store, max-age=60\">"
                                                 "<meta http-equiv=pragma content=no-cache>";
    // Applies one engine setting as the user interface does.
    void Apply(int field, int32_t number)
    {
        EngineSettings record = {};
        record.value[field].number = number;
        record.set[field] = 1;
        Settings_Apply(&ctx, &record, 0);
    }
    PageView *View() { return &window->top_frame->page_view; }
    std::string RefreshUrl() { return View()->refresh_url ? std::string(Atom_Text(View()->refresh_url)) : ""; }
};

TEST_F(MetaFrameViewerTest, RefreshAndRobotsAreRecordedOnTheFramesView)
{
    struct Case {
        const char *page;
        const char *url;           // the path the refresh loads; "" none
        int32_t delay;
        bool no_follow;
    } cases[] = {
        // The first refresh stays; quotes go; a robots list with NOFOLLOW.
        {"/refresh.html", "/next.html", 5000, true},
        // A fraction does not count; no URL is the page's own.
        {"/own.html", "/own.html", 20000, false},
        // No number: not a refresh.
        {"/no-delay.html", "", -1, false},
        // The response's Refresh header; a META refresh wins over it.
        {"/header.html", "/there.html", 7000, false},
        {"/header-meta.html", "/header-meta.html", 3000, false},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(Load(Nginx_Url(&server, c.page))) << c.page;
        std::string want = *c.url ? Nginx_Url(&server, c.url) : "";
        EXPECT_EQ(want, RefreshUrl()) << c.page;
        EXPECT_EQ(c.delay, View()->refresh_delay) << c.page;
        EXPECT_EQ(0u, View()->flags & VIEW_REFRESH_RELOAD) << c.page;
        EXPECT_EQ(c.no_follow, (View()->flags & VIEW_NO_FOLLOW) != 0) << c.page;
        // The made page starts the refresh's count.
        EXPECT_EQ(c.delay > 0, (View()->flags & VIEW_REFRESH_PENDING) != 0) << c.page;
    }
    // A refresh of 0 seconds is made as a reload, at once.
    ASSERT_TRUE(Load(Nginx_Url(&server, "/zero.html")));
    ASSERT_TRUE(run([&] { return Requests("/z.html") == 1; }));
}

TEST_F(MetaFrameViewerTest, CacheDirectivesGoIntoTheResponse)
{
    ASSERT_TRUE(Load(Nginx_Url(&server, "/expires.html")));
    LoadStream *stream = window->top_frame->document_load->job->stream;
    EXPECT_EQ(STREAM_NO_STORE | STREAM_NO_CACHE, stream->flags & (STREAM_NO_STORE | STREAM_NO_CACHE));
    EXPECT_EQ(EXPIRY_DATE, stream->expiry_kind);
    // "expires 0" made it expired at the response time; the max-age after it
    // replaced that; the date after the max-age did not.
    EXPECT_EQ(60, Date_DiffSeconds(&stream->expiry, &stream->time));
}

// With the header-refresh setting on, the response's Refresh header
// replaces the page's META refresh; with the header-precedence setting on,
// a META cache directive yields to a response header of the same name.
TEST_F(MetaFrameViewerTest, HeaderSettingsLetTheResponsesHeadersWin)
{
    Apply(SET_REFRESH_HEADER_REPLACES, 1);
    ASSERT_TRUE(Load(Nginx_Url(&server, "/header-on.html")));
    EXPECT_EQ(Nginx_Url(&server, "/there.html"), RefreshUrl());
    EXPECT_EQ(7000, View()->refresh_delay);
    struct Case {
        const char *page;
        int32_t precedence;
        int64_t lifetime;      // seconds from the response time to the expiry
        uint32_t flags;
    } cases[] = {
        {"/yield-off.html", 0, 60, STREAM_NO_STORE | STREAM_NO_CACHE},
        // The header's max-age stands and its no-store is not taken; the
        // response has no Pragma header, so the META one applies.
        {"/yield-on.html", 1, 100, STREAM_NO_CACHE},
    };
    for (const Case &c : cases) {
        Apply(SET_HEADER_PRECEDENCE, c.precedence);
        ASSERT_TRUE(Load(Nginx_Url(&server, c.page))) << c.page;
        LoadStream *stream = window->top_frame->document_load->job->stream;
        EXPECT_EQ(c.flags, stream->flags & (STREAM_NO_STORE | STREAM_NO_CACHE)) << c.page;
        EXPECT_EQ(EXPIRY_DATE, stream->expiry_kind) << c.page;
        EXPECT_EQ(c.lifetime, Date_DiffSeconds(&stream->expiry, &stream->time)) << c.page;
    }
}

// Without a script engine a script is skipped: its source is not fetched
// and the page is made.
TEST_F(MetaFrameViewerTest, ScriptsAreSkippedAndThePageIsMade)
{
    ASSERT_TRUE(Load(Nginx_Url(&server, "/script.html")));
    EXPECT_NE(0u, Viewer()->main_state.flags & VS_FINISHED);
    EXPECT_EQ(0, Requests("/s.js"));
    EXPECT_NE(std::string::npos, BoxGeometryDump(Layout()).find("@")) << BoxGeometryDump(Layout());
}

int gStartHookCalls = 0;
int32_t counting_start_hook(PageView *) { return ++gStartHookCalls; }

// The registry's page-start hook runs once for each page the frame shows.
TEST_F(MetaFrameViewerTest, PageStartHookRunsOncePerPage)
{
    gStartHookCalls = 0;
    ctx.page_modules.page_start_hook = counting_start_hook;
    ASSERT_TRUE(Load(Nginx_Url(&server, "/own.html")));
    EXPECT_EQ(1, gStartHookCalls);
    EXPECT_EQ(VIEW_SCRIPT_START_HOOK_CALLED | VIEW_SCRIPT_START_HOOK_OK, View()->script_flags & 48u);
    EXPECT_EQ(0, Viewer_RunViewHookOnce(View()));
    // A rebuild of the same page makes its boxes again, not a new page.
    ASSERT_EQ(1, Frame_Rebuild(window->top_frame));
    ASSERT_TRUE(WaitMade());
    EXPECT_NE(0u, Viewer()->main_state.flags & VS_FINISHED);
    EXPECT_EQ(1, gStartHookCalls);
    ASSERT_TRUE(Load(Nginx_Url(&server, "/header.html")));
    EXPECT_EQ(2, gStartHookCalls);
    ctx.page_modules.page_start_hook = nullptr;
}

}  // namespace
