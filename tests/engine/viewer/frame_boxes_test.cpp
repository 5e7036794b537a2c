// frame_boxes_test.cpp: the boxes and records of FRAME and FRAMESET
// elements in pages served by nginx (and by the paced loopback server)
// and loaded through a real window.
//
// Shown as child frames, the top frameset is the root's frameset holder,
// each frame inside a frameset a frame holder and each nested frameset a
// frameset holder of its own, in document order: each holder names its
// element's record, the element's layout record its holder, and the
// record's child frame sits at the cell of the record among its
// frameset's frames (the display places the cells from the grid), showing
// the frame's page. Shown inside the page, the top frameset makes the
// canvas as BODY does and the page paints it. The page view finds its
// frame records at every depth and takes back one that left it; a frameset
// page's load waits for every frame's page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_steps.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/frameset.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "engine/viewer/viewer.h"
#include "support/document_order.h"
#include "support/frame_pages.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/nginx.h"
#include "support/paced_server.h"
#include "support/page_render.h"
#include "support/served_page_test.h"
#include "support/test_host.h"
#include "support/viewer_box_dump.h"

namespace {

std::string text_of(Atom a) { return a ? std::string(Atom_Text(a), Atom_Length(a)) : ""; }

// The URL of the frame's document.
std::string url_of(DocumentFrame *frame)
{
    LoadJob *job = frame && frame->document_load ? frame->document_load->job : nullptr;
    return job ? text_of(job->url) : "";
}

// The position of child among parent's child frames, or -1.
int position_of(DocumentFrame *parent, DocumentFrame *child)
{
    int i = 0;
    for (DocumentFrame *c = parent ? parent->first_child : nullptr; c && i < 64; c = c->next_sibling, i++)
        if (c == child)
            return i;
    return -1;
}

// A 400 x 300 view whose window shows frames inside the page.
PageRenderOptions FramesShown()
{
    PageRenderOptions shown;
    shown.width = 400;
    shown.height = 300;
    shown.prepare_window = [](BrowserWindow *w) { w->settings[WS_DISPLAY_FLAGS] |= DISPLAY_FLAG_FRAMES_SHOWN; };
    return shown;
}

class FrameBoxesTest : public NginxPageTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer("");
        for (const char *name : {"a", "b", "c", "d", "e"})
            if (served)
                Nginx_WriteFile(&server, std::string("/") + name + ".html",
                                std::string("<!doctype html><body><p>page ") + name + "</p></body>");
    }
    static std::vector<FrameRecord *> Records(DocumentFrame *frame) { return FrameRecords_Of(frame); }
    static bool AllFinished(DocumentFrame *frame) { return FramePages_AllFinished(frame); }
    std::string Dump()
    {
        PageDocument *pd = frame_->documents.current;
        return ViewerBoxDump(&frame_->viewport.layout, &pd->tree);
    }
    // Lines of a box dump of boxes of that kind.
    static int KindCount(const std::string &dump, uint32_t kind)
    {
        int n = 0;
        const std::string token = std::to_string(kind) + " ";
        for (size_t at = 0; at < dump.size();) {
            size_t indent = dump.find_first_not_of(' ', at);
            if (indent == std::string::npos)
                break;
            n += dump.compare(indent, token.size(), token) == 0;
            size_t end = dump.find('\n', indent);
            at = end == std::string::npos ? dump.size() : end + 1;
        }
        return n;
    }
    // The FRAME and FRAMESET elements of the top page in document order.
    std::vector<void *> FrameElements()
    {
        DocumentTree *tree = &frame_->documents.current->tree;
        std::vector<void *> out;
        for (void *n = DocumentOrder_Next(tree, tree->heap.root); n; n = DocumentOrder_Next(tree, n))
            if (Node_IsElement(n) && (Viewer_ElementId(n) == HTML_EL_FRAME || Viewer_ElementId(n) == HTML_EL_FRAMESET))
                out.push_back(n);
        return out;
    }
};

// The holders of framesets shown as child frames: the box tree's holders
// in document order, each under its frameset's, the element's record
// naming its holder with the frameset (43) or frame (44) record code, the
// holder naming the element's frame record; each frame's child frame is
// its frameset frame's child at the frame's cell and shows the frame's
// page. A frame beyond the cells keeps its holder but gets no frame.
TEST_F(FrameBoxesTest, ChildFramesHaveHoldersInTheirFramesets)
{
    struct Case {
        const char *name, *body;
        // Holders by depth in document order ("7" frameset, "8" frame), with
        // the page each frame shows ("" none).
        std::vector<std::pair<std::string, std::string>> holders;
    };
    const Case cases[] = {
        {"two columns", "<frameset cols=\"30%,*\"><frame src=\"/a.html\"><frame src=\"/b.html\"></frameset>",
         {{"7", ""}, {" 8", "/a.html"}, {" 8", "/b.html"}}},
        {"nested",
         "<frameset rows=\"40%,*\"><frame src=\"/a.html\">"
         "<frameset cols=\"50%,50%\"><frame src=\"/b.html\"><frame src=\"/c.html\"></frameset></frameset>",
         {{"7", ""}, {" 8", "/a.html"}, {" 7", ""}, {"  8", "/b.html"}, {"  8", "/c.html"}}},
        {"nested first, frame after",
         "<frameset cols=\"*,*\"><frameset rows=\"*,*\"><frame src=\"/a.html\"><frame src=\"/b.html\"></frameset>"
         "<frame src=\"/c.html\"></frameset>",
         {{"7", ""}, {" 7", ""}, {"  8", "/a.html"}, {"  8", "/b.html"}, {" 8", "/c.html"}}},
        {"a frame beyond the cells",
         "<frameset cols=\"*,*\"><frame src=\"/a.html\"><frame src=\"/b.html\"><frame src=\"/e.html\"></frameset>",
         {{"7", ""}, {" 8", "/a.html"}, {" 8", "/b.html"}, {" 8", ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/holders-") + std::to_string(&c - cases) + ".html";
        ASSERT_TRUE(LoadFramePages(path, std::string("<html><head><title>t</title></head>") + c.body + "</html>"));
        const std::string dump = Dump();
        // The holder lines of the dump, relative to the top holder's depth.
        std::vector<std::string> lines;
        size_t base = std::string::npos;
        for (size_t at = 0; at < dump.size();) {
            size_t end = dump.find('\n', at);
            std::string line = dump.substr(at, end - at);
            at = end == std::string::npos ? dump.size() : end + 1;
            size_t indent = line.find_first_not_of(' ');
            std::string kind = line.substr(indent, line.find(' ', indent) - indent);
            if (kind != "7" && kind != "8")
                continue;
            if (base == std::string::npos)
                base = indent;
            lines.push_back(std::string((indent - base) / 2, ' ') + kind +
                            (line.find(kind == "7" ? "<frameset>" : "<frame>") != std::string::npos ? "" : " (no element)"));
        }
        std::vector<std::string> expected;
        for (const auto &h : c.holders)
            expected.push_back(h.first);
        EXPECT_EQ(expected, lines) << dump;

        // Elements, records and holders name each other; frames sit at their cells.
        std::vector<void *> elements = FrameElements();
        ASSERT_EQ(c.holders.size(), elements.size());
        for (size_t i = 0; i < elements.size(); i++) {
            SCOPED_TRACE(i);
            auto *layout = (RecordNode *)((ElementNode *)elements[i])->layout;
            auto *record = (FrameRecord *)Viewer_ElementData(elements[i])[0];
            ASSERT_TRUE(layout && record);
            bool set = Viewer_ElementId(elements[i]) == HTML_EL_FRAMESET;
            EXPECT_EQ(set ? (int32_t)RECORD_CODE_FRAMESET : (int32_t)RECORD_CODE_FRAME, layout->record.code);
            LayoutNode *holder = Box_NodeOf(layout->record.box);
            ASSERT_TRUE(holder);
            EXPECT_EQ(set ? (uint32_t)BOX_KIND_FRAMESET_HOLDER : (uint32_t)BOX_KIND_FRAME_HOLDER, Box_Kind(holder));
            EXPECT_EQ((void *)record, ((LayoutHolder *)holder)->frame_record);
            EXPECT_EQ(&layout->record, ((LayoutHolder *)holder)->box.record);
            if (set)
                continue;
            const std::string &page = c.holders[i].second;
            if (page.empty()) {
                EXPECT_EQ(nullptr, record->child);
                continue;
            }
            ASSERT_TRUE(record->child);
            EXPECT_EQ(Nginx_Url(&server, page), url_of(record->child));
            PageView *view = &frame_->page_view;
            auto *set_record = FrameRecord_Frameset((FrameRecord *)NodeHeap_Header(&view->heap, record)->parent);
            ASSERT_TRUE(set_record && set_record->frame.child);
            EXPECT_EQ(Frameset_CellIndexOf(view, set_record, record), position_of(set_record->frame.child, record->child));
        }
    }
}

// Frames shown inside the page: the top frameset, the html element's
// child, goes through the canvas steps as a BODY does: the root record
// takes the html element's style (its background reaches the viewport),
// the html element's layout record is the root's, and the frameset's
// table sits in the root box with one cell per track pair; a nested
// frameset's table lies in its cell.
TEST_F(FrameBoxesTest, FramesShownTopFramesetMakesTheCanvas)
{
    const PageRenderOptions shown = FramesShown();
    struct Case {
        const char *name, *html_style, *body;
        uint32_t background;
        int cells;     // cell boxes of every frameset's table
    };
    const Case cases[] = {
        {"html background", "background:#4080c0",
         "<frameset cols=\"30%,*\"><frame src=\"/a.html\"><frame src=\"/b.html\"></frameset>", 0x4080c0, 2},
        {"no html style", "", "<frameset rows=\"*,*\"><frame src=\"/a.html\"><frame src=\"/b.html\"></frameset>",
         0xffffff, 2},
        {"nested", "background:#203040",
         "<frameset rows=\"40%,*\"><frame src=\"/a.html\">"
         "<frameset cols=\"50%,50%\"><frame src=\"/b.html\"><frame src=\"/c.html\"></frameset></frameset>",
         0x203040, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/canvas-") + std::to_string(&c - cases) + ".html";
        const std::string page =
            std::string("<html style=\"") + c.html_style + "\"><head><title>t</title></head>" + c.body + "</html>";
        ASSERT_TRUE(LoadFramePages(path, page, shown));
        LayoutView *layout = &frame_->viewport.layout;
        EngineContext *ctx = PageRender_Context(live_.get());
        ASSERT_TRUE(EngineContext_RunUntil(
            ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
            [&] { return frame_->viewport.background == c.background; }, 20000))
            << std::hex << frame_->viewport.background << "\n" << Dump();
        DocumentTree *tree = &frame_->documents.current->tree;
        void *html = Document_HtmlElement(tree);
        ASSERT_TRUE(html);
        RecordNode *root = Layout_Tree(layout)->root_record;
        EXPECT_EQ(root, (RecordNode *)((ElementNode *)html)->layout);
        std::vector<void *> elements = FrameElements();
        ASSERT_FALSE(elements.empty());
        auto *table = (RecordNode *)((ElementNode *)elements[0])->layout;
        ASSERT_TRUE(table);
        EXPECT_EQ(&root->node, Box_Parent(layout, &table->node)) << Dump();
        EXPECT_EQ((int32_t)RECORD_CODE_TABLE, table->record.code);
        EXPECT_EQ(c.cells, KindCount(Dump(), BOX_KIND_CELL)) << Dump();
        // The page paints: the surface is cleared to kCleared, and the
        // canvas's background covers every pixel of the view.
        constexpr uint32_t kCleared = 0x123456;
        const std::vector<uint32_t> pixels = PageRender_Paint(live_.get(), 0, nullptr);
        ASSERT_FALSE(pixels.empty());
        long unpainted = 0;
        for (uint32_t p : pixels)
            unpainted += p == kCleared;
        EXPECT_EQ(0, unpainted) << "of " << pixels.size() << " pixels";
    }
}

// The page view finds each of its frame records, those inside framesets
// shown in the page included (the layout tells their child views through
// it); a record that left the view is handed back by the layout's
// register call to its place in document order under its frameset.
TEST_F(FrameBoxesTest, FrameRecordsAreTheViewsAtEveryDepth)
{
    const PageRenderOptions shown = FramesShown();
    struct Case {
        const char *name, *page;
        PageRenderOptions options;
    };
    const Case cases[] = {
        {"frames shown, nested",
         "<html><head><title>t</title></head><frameset rows=\"40%,*\"><frame src=\"/a.html\">"
         "<frameset cols=\"50%,50%\"><frame src=\"/b.html\"><frame src=\"/c.html\"></frameset></frameset></html>",
         shown},
        {"child frames, nested",
         "<html><head><title>t</title></head><frameset rows=\"40%,*\"><frame src=\"/a.html\">"
         "<frameset cols=\"50%,50%\"><frame src=\"/b.html\"><frame src=\"/c.html\"></frameset></frameset></html>",
         PageRenderOptions()},
        {"iframes", "<!doctype html><body><iframe src=\"/a.html\"></iframe><div><iframe src=\"/b.html\"></iframe></div>",
         PageRenderOptions()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/records-") + std::to_string(&c - cases) + ".html";
        ASSERT_TRUE(LoadFramePages(path, c.page, c.options));
        PageView *view = &frame_->page_view;
        LayoutView *layout = &frame_->viewport.layout;
        const std::vector<FrameRecord *> records = Records(frame_);
        ASSERT_GE(records.size(), 2u);
        for (FrameRecord *r : records)
            EXPECT_EQ(r, PageView_FindFrameRecord(view, r)) << text_of(r->url);
        FrameRecord stray = {};
        EXPECT_EQ(nullptr, PageView_FindFrameRecord(view, &stray));
        for (FrameRecord *r : records) {
            if (r->flags & FRAME_RECORD_FRAMESET)
                continue;
            SCOPED_TRACE(text_of(r->url));
            NodeHeap_Unlink(&view->heap, r);
            ASSERT_EQ(nullptr, PageView_FindFrameRecord(view, r));
            LayoutBuildStandIns.register_control(layout, r);
            EXPECT_EQ(records, Records(frame_));
        }
    }
}

// The same pages from a server that holds one frame's page back.
class PacedFrameBoxesTest : public FrameBoxesTest {
protected:
    LoopbackServer paced_;
    std::string root_;
    void SetUp() override
    {
        FrameBoxesTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        root_ = TestHost_TempDir() + "/paced-frames";
        std::filesystem::create_directories(root_);
        for (const char *name : {"a", "b", "slow0", "slow1", "slow2", "slow3"})
            std::ofstream(root_ + "/" + name + ".html") << "<!doctype html><body><p>page " << name << "</p></body>";
        ASSERT_TRUE(PacedServer_Start(&paced_, root_));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&paced_);
        FrameBoxesTest::TearDown();
    }
    bool Run(const std::function<bool()> &done)
    {
        EngineContext *ctx = PageRender_Context(live_.get());
        return EngineContext_RunUntil(
            ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); }, done, 20000);
    }
    bool LoadPosted() { return (frame_->page_view.flags & VIEW_LOAD_POSTED) != 0; }
};

// A frameset page's "load" waits for every frame's page, in a nested
// frameset too, whether frames are shown as child frames or inside the
// page: while the server holds one frame's page back (its answer paused
// after a few bytes) the top page's load is not posted; once it arrives
// the load is posted and every frame record counts as loaded.
TEST_F(PacedFrameBoxesTest, FramesetLoadWaitsForEveryFrame)
{
    struct Case {
        const char *name, *body;
        bool shown;
        int frames;
    };
    const char *flat = "<frameset cols=\"*,*\"><frame src=\"a.html\"><frame src=\"slow.html?pause=8\"></frameset>";
    const char *nested = "<frameset rows=\"*,*\"><frame src=\"a.html\"><frameset cols=\"*,*\">"
                         "<frame src=\"b.html\"><frame src=\"slow.html?pause=8\"></frameset></frameset>";
    const Case cases[] = {
        {"child frames", flat, false, 2},
        {"child frames, nested", nested, false, 3},
        {"frames shown", flat, true, 2},
        {"frames shown, nested", nested, true, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's held page has a name of its own: a released one stays released.
        const std::string n = std::to_string(&c - cases), name = "set" + n + ".html", slow = "/slow" + n + ".html";
        std::string body = c.body;
        body.replace(body.find("slow.html"), 9, slow.substr(1));
        std::ofstream(root_ + "/" + name) << "<html><head><title>t</title></head>" << body << "</html>";
        const PageRenderOptions options = c.shown ? FramesShown() : PageRenderOptions();
        // A first page opens the window; the frameset page follows in it.
        PageRender *render = NewRender();
        ASSERT_TRUE(PageRender_Load(render, PacedServer_Url(paced_, "/a.html"), options)) << render->error;
        const std::string url = PacedServer_Url(paced_, "/" + name);
        ASSERT_EQ(1, Engine_LoadUrl(PageRender_Context(render), PageRender_Window(render), url.data(),
                                    (int32_t)url.size(), nullptr));
        // Every other frame's page arrives; the held one's answer waits.
        ASSERT_TRUE(Run([&] {
            frame_ = PageRender_Frame(render);
            PageDocument *pd = frame_ ? frame_->documents.current : nullptr;
            if (!pd || !pd->url || std::string(Atom_Text(pd->url), Atom_Length(pd->url)) != url ||
                !PacedServer_Logged(&paced_, "paused " + slow))
                return false;
            int finished = 0;
            for (FrameRecord *r : Records(frame_))
                finished += r->child && !(r->flags & FRAME_RECORD_FRAMESET) && AllFinished(r->child);
            return finished == c.frames - 1;
        }));
        EXPECT_FALSE(LoadPosted()) << "the page's load came before its held frame's page";
        LoopbackServer_Ask(&paced_, "release " + slow);
        ASSERT_TRUE(Run([&] { return LoadPosted(); })) << "the page's load never came";
        int frames = 0;
        for (FrameRecord *r : Records(frame_)) {
            if (!r->child || (r->flags & FRAME_RECORD_FRAMESET))
                continue;
            frames++;
            EXPECT_TRUE(r->flags & FRAME_RECORD_LOADED) << text_of(r->url);
        }
        EXPECT_EQ(c.frames, frames);
    }
}

}  // namespace
