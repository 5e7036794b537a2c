// plugin_views_test.cpp: plug-in instances on a real page (the test
// plug-in library, views over the raster display): the view painted at
// the object's box, hidden once the box is scrolled away, the object's
// rectangle repainted when the start is answered, a view that cannot be
// made reported while the plug-in runs on; and the widgets' input aimed
// at an instance: a pen down focuses the element, what the plug-in takes
// reaches the page as the element's events, what it leaves goes on to the
// page as the frame's own input at the frame's coordinates.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/page_modules.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/input_events.h"
#include "engine/layout/interaction.h"
#include "engine/core/content_registry.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_wrapper.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "engine/net/media_type.h"
#include "engine/viewer/plugin_instances.h"
#include "engine/viewer/viewer.h"
#include "support/command_output.h"
#include "support/http_fetch.h"
#include "support/nginx.h"
#include "support/page_edits.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/plugin_loader.h"
#include "support/plugin_views.h"

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        out.push_back(line);
    return out;
}

// What reached the host's event hook: page event type, position, plug-in.
struct HookedEvent {
    int32_t type, x, y, plugin;
    bool operator==(const HookedEvent &o) const
    {
        return type == o.type && x == o.x && y == o.y && plugin == o.plugin;
    }
};
std::vector<HookedEvent> hooked;
uint32_t record_hook(LayoutView *, PageEvent *event, void *, int32_t plugin)
{
    hooked.push_back({event->type ? (int32_t)event->type->id : -1, (int32_t)event->detail[DETAIL_CLIENT_X], (int32_t)event->detail[DETAIL_CLIENT_Y],
                      plugin});
    return 0;
}

PluginViews views;
DisplayRecord *page_display = nullptr;
bool refuse_views = false;
DisplayView no_view(DisplayView, int32_t, int32_t, DocumentFrame *, int32_t, void *) { return nullptr; }

class PluginViewsTest : public PageRenderTest {
protected:
    void SetUp() override
    {
        PageRenderTest::SetUp();
        char folder[] = "/tmp/plugin-views-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        dir_ = folder;
        log_ = dir_ + "/calls.log";
        setenv("QV_PLUGIN_LOG", log_.c_str(), 1);
        std::ofstream(dir_ + "/data.qvt") << "some data";
        hooked.clear();
        refuse_views = false;
    }
    void TearDown() override
    {
        PageRender_Close(&render_);
        unsetenv("QV_PLUGIN_LOG");
        int status = 0;
        CommandOutput("rm -rf '" + dir_ + "'", &status);
        PageRenderTest::TearDown();
    }
    // Loads the page (body content given) until the plug-in's stream has ended.
    void Load(const std::string &body)
    {
        std::ofstream(dir_ + "/page.html") << "<body style='margin:0;padding:10px 0 0 20px'>" << body << "</body>";
        LoadUrl("file://" + dir_ + "/page.html");
    }
    // A document of the plug-in's type ("qvt") shown by it in the whole view:
    // the type's documents are built as wrapper pages.
    void LoadWholeDocument(const std::string &url)
    {
        whole_document_ = true;
        LoadUrl(url);
    }
    void LoadUrl(const std::string &url)
    {
        PageRenderOptions options;
        options.width = 100;
        options.height = 80;
        options.prepare_display = [](DisplayRecord *record, void *) { page_display = record; };
        std::string temp = dir_ + "/temp";
        options.prepare_window = [this, temp](BrowserWindow *window) {
            PluginRegistry *r = window->context->plugins;
            ASSERT_EQ(1, PluginLoader_Register(r, PluginLoader_TestPluginPath(), "qvtest", "application/x-qvtest",
                                               "qvt", "Test"));
            ASSERT_TRUE(PluginViews_Init(&views, page_display, temp));
            if (refuse_views)
                views.record.create_plugin_view = no_view;
            r->display = &views.record;
            if (!whole_document_)
                return;
            EngineContext *ctx = window->context;
            MarkupBuilders *b = ctx->markup ? ctx->markup->builders : nullptr;
            ASSERT_NE(nullptr, b);
            int32_t type = MediaTypes_Register(&ctx->media_types, "application/x-qvtest", "qvt", -1, 0, 1);
            ASSERT_GT(type, 0);
            ASSERT_EQ(1, HtmlWrapperBuilder_Init(&wrapper_, ctx, &b->html_decoder, &b->step_budget));
            int32_t handler = ContentRegistry_NewDisplayHandler(&ctx->registries.content, &wrapper_.html.base,
                                                                nullptr, ContentRegistry_ViewerNodeSize);
            ASSERT_NE(0, handler);
            ASSERT_EQ(1, ContentRegistry_Register(&ctx->registries.content, type, handler, nullptr));
        };
        options.on_request = [this](EngineRequest *q) {
            EngineContext *ctx = PageRender_Context(&render_);
            if (q->kind == REQUEST_PLUGIN_START) {
                RequestAnswer answer = {};
                answer.answer = 1;
                (void)Request_Complete(ctx, q, &answer);
                return true;
            }
            if (q->kind == REQUEST_ERROR) {
                errors_.push_back((int32_t)Request_ErrorArgs(q)->code);
                EngineContext_AnswerDefault(ctx, q);
                return true;
            }
            return false;
        };
        options_ = options;
        ASSERT_TRUE(PageRender_Load(&render_, url, options)) << render_.error;
        ctx_ = PageRender_Context(&render_);
        frame_ = PageRender_Frame(&render_);
        ASSERT_TRUE(Run([&] { return PluginViews_StreamsEnded(ctx_->plugins); }));
        // The layout catches up with what the started plug-in changed.
        for (int pass = 0; pass < 1000 && Engine_LayoutPass(ctx_) == 0; pass++) {
        }
        instance_ = ctx_->plugins->instances;
        ASSERT_NE(nullptr, instance_);
        ASSERT_TRUE(instance_->flags & PLUGIN_INST_STARTED);
        ctx_->page_modules.layout.words[LS_EVENT_HOOK] = (intptr_t)record_hook;
    }
    bool Run(const std::function<bool()> &until)
    {
        return EngineContext_RunUntil(
            ctx_,
            [&](EngineRequest *q) {
                if (!options_.on_request(q))
                    EngineContext_AnswerDefault(ctx_, q);
            },
            until, 10000);
    }
    std::vector<std::string> Events()
    {
        std::vector<std::string> out;
        for (const std::string &line : Lines(ReadFile(log_)))
            if (line.rfind("Event kind=", 0) == 0 && line.rfind("Event kind=10 ", 0) != 0)
                out.push_back(line);
        return out;
    }
    // The EMBED's focus item.
    void *EmbedItem()
    {
        auto *element = (ElementNode *)Plugin_ElementOf(instance_);
        return element ? ((RecordNode *)element->layout)->focus : nullptr;
    }
    PageTarget Target()
    {
        PageTarget t = {};
        t.kind = PAGE_TARGET_PLUGIN;
        t.context = ctx_;
        t.frame = frame_;
        t.instance = instance_->id;
        return t;
    }

    PageRender render_;
    PageRenderOptions options_;
    std::string dir_, log_;
    EngineContext *ctx_ = nullptr;
    DocumentFrame *frame_ = nullptr;
    PluginInstance *instance_ = nullptr;
    std::vector<int32_t> errors_;
    bool whole_document_ = false;
    HtmlWrapperBuilder wrapper_;
};

TEST_F(PluginViewsTest, TheViewIsPaintedAtTheBoxAndHiddenWhenScrolledAway)
{
    Load("<embed src=data.qvt width=30 height=20 paint=c01080>X<div style='height:400px'></div>");
    std::vector<uint32_t> pixels = PageRender_Paint(&render_, 0, nullptr);
    Rect place;
    bool shown = false;
    ASSERT_TRUE(PluginViews_Place(instance_->view, &place, &shown));
    EXPECT_TRUE(shown);
    EXPECT_EQ(20, place.x);
    EXPECT_EQ(10, place.y);
    EXPECT_EQ(30, place.width);
    EXPECT_EQ(20, place.height);
    for (auto [x, y, colour] : std::vector<std::tuple<int, int, uint32_t>>{
             {20, 10, 0xc01080}, {49, 29, 0xc01080}, {19, 10, 0xffffff}, {20, 30, 0xffffff}})
        EXPECT_EQ(colour, pixels[(size_t)y * 100 + x]) << x << "," << y;
    // The line keeps the object's width: the text after it starts at its right edge.
    int32_t text_left = -1;
    for (int32_t x = 0; x < 100 && text_left < 0; x++)
        for (int32_t y = 0; y < 80 && text_left < 0; y++)
            if (pixels[(size_t)y * 100 + x] == 0x000000)
                text_left = x;
    EXPECT_EQ(50, text_left);
    // Invalidating the instance repaints its rectangle on the frame's canvas.
    (void)PageRender_TakeLog(&render_);
    Plugin_InvalidateInstance(ctx_->plugins, instance_);
    std::vector<std::string> log = PageRender_TakeLog(&render_);
    EXPECT_NE(log.end(), std::find_if(log.begin(), log.end(), [](const std::string &line) {
                  return line.rfind("invalidate_rect ", 0) == 0 && line.find(" 20,10,30,20") != std::string::npos;
              })) << ::testing::PrintToString(log);
    // Scrolled below the object, the next engine pass hides the view.
    (void)PageRender_Paint(&render_, 200, nullptr);
    EXPECT_TRUE(Run([&] { return PluginViews_Place(instance_->view, &place, &shown) && !shown; }));
    EXPECT_EQ(0u, instance_->shown);
}

TEST_F(PluginViewsTest, ANewSizeFromTheLayoutReachesTheInstance)
{
    Load("<embed id=e src=data.qvt width=30 height=20>");
    (void)PageRender_Paint(&render_, 0, nullptr);
    EXPECT_EQ(30, instance_->width);
    auto *element = Plugin_ElementOf(instance_);
    const char style[] = "width:50px;height:25px";
    ASSERT_EQ(0, Element_SetAttribute(frame_->documents.current, element, nullptr, 0, nullptr, 0, "style", 5, style,
                                      (int32_t)sizeof style - 1, nullptr));
    ASSERT_TRUE(PageEdits_Settle(frame_, 10000));
    (void)PageRender_Paint(&render_, 0, nullptr);   // painted at the layout's new size
    EXPECT_TRUE(Run([&] { return instance_->width == 50 && instance_->height == 25; }));
    Rect place;
    bool shown = false;
    ASSERT_TRUE(PluginViews_Place(instance_->view, &place, &shown));
    EXPECT_EQ(50, place.width);
    EXPECT_EQ(25, place.height);
    std::vector<std::string> lines = Lines(ReadFile(log_));
    EXPECT_EQ("SetWindow w=50 h=25", lines.back());
}

TEST_F(PluginViewsTest, AViewThatCannotBeMadeIsReportedAndThePluginRunsWithoutIt)
{
    refuse_views = true;
    Load("<embed src=data.qvt width=30 height=20>");
    EXPECT_EQ(nullptr, instance_->view);
    EXPECT_EQ(std::vector<int32_t>{PLUGIN_VIEW_ERROR}, errors_);
    std::vector<std::string> lines = Lines(ReadFile(log_));
    EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), "SetWindow w=30 h=20"));   // no window to set
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "DestroyStream reason=0"));
    (void)PageRender_Paint(&render_, 0, nullptr);   // nothing to show: no paint event
    EXPECT_EQ(0, views.paints);
}

TEST_F(PluginViewsTest, InputTakenByThePluginReachesThePageAsItsEvents)
{
    Load("<embed src=data.qvt width=30 height=20>");
    PageTarget t = Target();
    void *before = frame_->focus_element;
    PageInput_PenDown(&t, 4, 5, 0, 0, 0, 0);
    ASSERT_NE(nullptr, EmbedItem());
    EXPECT_NE(before, EmbedItem());
    EXPECT_EQ(EmbedItem(), frame_->focus_element);   // the pen down focused the element
    // A pen move the plug-in takes shows its pointer (the engine shows pointers).
    ctx_->pointer_cursor = 1;
    (void)PageRender_TakeLog(&render_);
    PageInput_PenMove(&t, 6, 7, 0, 0);
    std::vector<std::string> log = PageRender_TakeLog(&render_);
    EXPECT_EQ(1, std::count_if(log.begin(), log.end(),
                               [](const std::string &line) { return line.rfind("set_pointer ", 0) == 0; }))
        << ::testing::PrintToString(log);
    EXPECT_EQ(instance_->id, ctx_->plugins->pointer_instance);
    EXPECT_EQ(frame_, ctx_->plugins->pointer_frame);
    PageInput_KeyDown(&t, 65, 97, 0, 0);
    EXPECT_EQ((std::vector<std::string>{"Event kind=3 x=4 y=5", "Event kind=5 x=6 y=7", "Event kind=1 x=0 y=0"}),
              Events());
    // The page's events name the instance; the pointer's are where the plug-in saw them.
    // (The focus move's own events name none.)
    hooked.erase(std::remove_if(hooked.begin(), hooked.end(), [](const HookedEvent &e) { return e.plugin == 0; }),
                 hooked.end());
    ASSERT_EQ(4u, hooked.size());
    EXPECT_EQ((HookedEvent{EVENT_MOUSEDOWN, 4, 5, instance_->id}), hooked[0]);
    EXPECT_EQ((HookedEvent{EVENT_MOUSEMOVE, 6, 7, instance_->id}), hooked[1]);
    EXPECT_EQ(EVENT_KEYDOWN, hooked[2].type);
    EXPECT_EQ(EVENT_KEYPRESS, hooked[3].type);
    EXPECT_EQ(instance_->id, hooked[3].plugin);
}

TEST_F(PluginViewsTest, InputThePluginLeavesGoesOnToTheFrame)
{
    Load("<embed src=data.qvt width=30 height=20 events=pass>");
    PageTarget t = Target();
    Rect box;
    ASSERT_EQ(1, Plugin_InstanceRect(ctx_->plugins, instance_, &box, nullptr));
    EXPECT_EQ(20, box.x);
    EXPECT_EQ(10, box.y);
    PageInput_PenDown(&t, 4, 5, 0, 0, 0, 0);
    EXPECT_EQ(std::vector<std::string>{"Event kind=3 x=4 y=5"}, Events());
    // The frame's own pen down, at the object's place plus the plug-in's point.
    EXPECT_TRUE(Run([&] {
        for (const HookedEvent &e : hooked)
            if (e.type == EVENT_MOUSEDOWN)
                return true;
        return false;
    }));
    for (const HookedEvent &e : hooked) {
        EXPECT_EQ(0, e.plugin);
        if (e.type == EVENT_MOUSEDOWN) {
            EXPECT_EQ(24, e.x);
            EXPECT_EQ(15, e.y);
        }
    }
}

// Served from a file and by nginx (whose log shows the document fetched once).
TEST_F(PluginViewsTest, ADocumentOfThePluginsTypeIsShownByItInTheWholeView)
{
    const std::string data = "whole document data";
    NginxServer server;
    ASSERT_TRUE(Nginx_Start(&server, "location ~ \\.qvt$ { types { } default_type application/x-qvtest; }"));
    ASSERT_TRUE(Nginx_WriteFile(&server, "/data.qvt", data));
    std::ofstream(dir_ + "/data.qvt") << data;
    for (const std::string &url : {"file://" + dir_ + "/data.qvt", Nginx_Url(&server, "/data.qvt")}) {
        SCOPED_TRACE(url);
        unlink(log_.c_str());
        PageRender_Close(&render_);
        LoadWholeDocument(url);
        std::vector<std::string> lines = Lines(ReadFile(log_));
        // A full-page instance (mode 2) as large as the view, fed the document's own bytes.
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "SetWindow w=100 h=80")) << ReadFile(log_);
        EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
                      return l.rfind("New type=application/x-qvtest mode=2", 0) == 0;
                  })) << ReadFile(log_);
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "DestroyStream reason=0")) << ReadFile(log_);
        EXPECT_EQ(data, ReadFile(log_ + ".data"));
    }
    std::vector<NginxRequest> requests = Nginx_Log(&server);
    EXPECT_EQ(1, std::count_if(requests.begin(), requests.end(),
                               [](const NginxRequest &q) { return q.uri == "/data.qvt"; }));
    PageRender_Close(&render_);
    Nginx_Stop(&server);
}

}  // namespace
