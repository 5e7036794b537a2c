// Child frames used again: a frameset page loaded again, reloaded, left
// and come back to through the history, rebuilt and reopened, its frames
// having shown pages (one from a source, one without a source, one whose
// source is missing); an inline frame that shows a page loaded again from
// a source it may not load. Each frame ends with a finished page and the
// pages are laid out and painted (the address sanitizer watches the view
// of a frame whose document was replaced).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/frame_load.h"
#include "engine/core/session_history.h"
#include "engine/core/viewport.h"
#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"
#include "engine/core/engine_request.h"
#include "support/frame_pages.h"
#include "support/http_fetch.h"
#include "support/page_render.h"
#include "support/page_render_test.h"

namespace {

class ChildFrameReuseTest : public PageRenderTest {
protected:
    static NginxServer server;
    static bool served;
    PageRender render;
    DocumentFrame *top = nullptr;

    static void SetUpTestSuite()
    {
        served = Nginx_Available() && Nginx_Start(&server);
        if (!served)
            return;
        Nginx_WriteFile(&server, "/inline.html", "<html><body><iframe src=/a.html></iframe></body></html>");
        for (const char *name : {"a", "b", "other"})
            Nginx_WriteFile(&server, std::string("/") + name + ".html",
                            std::string("<!doctype html><body><p>page ") + name + "</p></body>");
        // A frameset whose frame's margins and scrolling differ once the
        // window has a name, which its first build gives it.
        Nginx_WriteFile(&server, "/named.html",
                        "<html><head><script>var first = window.name == '';\n"
                        "if (first) window.name = 'built';\n"
                        "document.write(\"<frameset rows='*'><frame name=one src=/a.html \" + (first"
                        " ? \"marginwidth=30 marginheight=40 scrolling=yes\""
                        " : \"marginwidth=5 marginheight=6 scrolling=no\") + \"></frameset>\");"
                        "</script></head></html>");
        // Frames with a page, without a source and with a source that is
        // not there.
        Nginx_WriteFile(&server, "/set.html",
                        "<html><frameset rows='*,*,*,*'><frame name=one src=/a.html><frame name=two>"
                        "<frame name=three src=/missing.html><frame name=four src=/b.html></frameset></html>");
    }
    static void TearDownTestSuite()
    {
        if (served)
            Nginx_Stop(&server);
    }
    void SetUp() override
    {
        PageRenderTest::SetUp();
        if (!served)
            GTEST_SKIP() << "nginx is not available";
    }
    void TearDown() override
    {
        PageRender_Close(&render);
        PageRenderTest::TearDown();
    }
    BrowserWindow *Window() { return PageRender_Window(&render); }
    std::string Shown() { return Shown(Window()->top_frame); }
    static std::string Shown(DocumentFrame *f)
    {
        Atom url = f->document_load && f->document_load->job ? f->document_load->job->url : nullptr;
        return url ? std::string(Atom_Text(url), (size_t)Atom_Length(url)) : "";
    }
    // The top frame shows the URL, nothing is loading and every frame's
    // page has finished.
    bool Run(const std::string &url)
    {
        EngineContext *ctx = PageRender_Context(&render);
        return EngineContext_RunUntil(
            ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
            [&] {
                BrowserWindow *w = Window();
                DocumentFrame *f = w->top_frame;
                return Shown() == url && !f->current_load && w->all_loads == 0 &&
                       !(w->history.state & HISTORY_NAVIGATING) && FramePages_AllFinished(f);
            },
            20000);
    }
    // Every frame record of the frameset has a frame showing a finished
    // page whose view is there.
    void ExpectFramesWhole(const char *step)
    {
        SCOPED_TRACE(step);
        DocumentFrame *f = Window()->top_frame;
        int frames = 0;
        for (FrameRecord *r : FrameRecords_Of(f)) {
            if (r->flags & FRAME_RECORD_FRAMESET)
                continue;
            frames++;
            ASSERT_TRUE(r->child);
            PageDocument *pd = r->child->documents.current;
            ASSERT_TRUE(pd);
            EXPECT_TRUE(pd->flags & PD_FINISHED);
        }
        EXPECT_EQ(4, frames);
        EXPECT_TRUE(PageRender_FinishLayout(&render));
        (void)PageRender_Paint(&render, 0, nullptr);
    }
    bool Load(const std::string &path)
    {
        std::string url = Nginx_Url(&server, path);
        return Engine_LoadUrl(PageRender_Context(&render), Window(), url.data(), (int32_t)url.size(), nullptr) == 1 &&
               Run(url);
    }
};
NginxServer ChildFrameReuseTest::server;
bool ChildFrameReuseTest::served = false;

// Each way back to the frameset page, twice over, after the frameset has
// shown its frames' pages.
TEST_F(ChildFrameReuseTest, FramesShownAgain)
{
    enum Step { LOAD_AGAIN, RELOAD, BACK_AND_FORTH, REBUILD, REOPEN };
    const struct {
        const char *name;
        Step step;
    } cases[] = {
        {"the frameset page loaded again", LOAD_AGAIN},
        {"the frameset page reloaded", RELOAD},
        {"another page, then back and forward", BACK_AND_FORTH},
        {"the frameset rebuilt from its document", REBUILD},
        {"the frameset shown again from its data", REOPEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PageRender_LoadFramePages(&render, Nginx_Url(&server, "/set.html"), PageRenderOptions(), &top));
        ExpectFramesWhole("first load");
        const std::string set = Nginx_Url(&server, "/set.html");
        for (int round = 0; round < 2; round++) {
            switch (c.step) {
            case LOAD_AGAIN:
                ASSERT_TRUE(Load("/set.html"));
                break;
            case RELOAD:
                ASSERT_EQ(0, Frame_Reload(Window()->top_frame, nullptr, 0, nullptr, 0));
                ASSERT_TRUE(Run(set));
                break;
            case BACK_AND_FORTH:
                ASSERT_TRUE(Load("/other.html"));
                ASSERT_EQ(1, History_Go(&Window()->history, -1, 1, nullptr));
                ASSERT_TRUE(Run(set));
                ExpectFramesWhole("back");
                ASSERT_EQ(1, History_Go(&Window()->history, 1, 1, nullptr));
                ASSERT_TRUE(Run(Nginx_Url(&server, "/other.html")));
                ASSERT_EQ(1, History_Go(&Window()->history, -1, 1, nullptr));
                ASSERT_TRUE(Run(set));
                break;
            case REBUILD:
                ASSERT_EQ(1, Frame_Rebuild(Window()->top_frame));
                ASSERT_TRUE(Run(set));
                break;
            case REOPEN:
                ASSERT_EQ(1, Frame_ReopenDocument(Window()->top_frame, nullptr, 1));
                ASSERT_TRUE(Run(set));
                break;
            }
            ExpectFramesWhole(round ? "second round" : "first round");
        }
        PageRender_Close(&render);
    }
}

// The same fixture with the page's scripts running.
class ScriptedFrameReuseTest : public ChildFrameReuseTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 64u << 20;
        o.scripts = true;
        return o;
    }
};

// A frameset shown again (the window's re-display, as a new width or
// another charset asks for it) gives each frame the margins and scrolling
// its frame element has now.
TEST_F(ScriptedFrameReuseTest, FramesShownAgainTakeTheirElementsMarginsAndScrolling)
{
    const std::string set = Nginx_Url(&server, "/named.html");
    ASSERT_TRUE(PageRender_LoadFramePages(&render, set, PageRenderOptions(), &top));
    auto frame = [&]() -> DocumentFrame * {
        for (FrameRecord *r : FrameRecords_Of(Window()->top_frame))
            if (!(r->flags & FRAME_RECORD_FRAMESET))
                return r->child;
        return nullptr;
    };
    DocumentFrame *f = frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(30, f->viewport.margin_width);
    EXPECT_EQ(40, f->viewport.margin_height);
    EXPECT_EQ(FRAME_SCROLL_ALWAYS, f->viewport.flags & VP_SCROLL_MODE);
    const struct {
        const char *name;
        int32_t charset;   // -1: a plain re-display
    } cases[] = {{"re-display", -1}, {"re-display with a charset", CHARSET_UTF8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.charset < 0)
            ASSERT_EQ(1, Engine_Redisplay(PageRender_Context(&render), Window(), 0));
        else
            Engine_RedisplayWithCharset(PageRender_Context(&render), Window(), c.charset, -1);
        ASSERT_TRUE(Run(set));
        ASSERT_EQ(f, frame()) << "the frame was not used again";
        EXPECT_EQ(5, f->viewport.margin_width);
        EXPECT_EQ(6, f->viewport.margin_height);
        EXPECT_EQ(FRAME_SCROLL_NEVER, f->viewport.flags & VP_SCROLL_MODE);
        ASSERT_TRUE(f->documents.current);
        EXPECT_TRUE(f->documents.current->flags & PD_FINISHED);
    }
}

// An inline frame that shows a page, loaded again from a source the page
// may not load (a local file from a page off the network), shows the empty
// page: the page it showed is unloaded when the empty one comes, and the
// frame's view is prepared for the new one.
TEST_F(ChildFrameReuseTest, FrameShowingAPageLoadedAgainWithoutASource)
{
    ASSERT_TRUE(PageRender_LoadFramePages(&render, Nginx_Url(&server, "/inline.html"), PageRenderOptions(), &top));
    std::vector<FrameRecord *> records = FrameRecords_Of(top);
    ASSERT_EQ(1u, records.size());
    FrameRecord *record = records[0];
    DocumentFrame *child = record->child;
    ASSERT_TRUE(child && child->documents.current);
    PageView_DropAtom(&record->url);
    static const char kLocal[] = "file:///etc/hostname";
    record->url = Atom_Intern(kLocal, (int32_t)sizeof kLocal - 1, 0);
    ASSERT_TRUE(record->url);
    ASSERT_EQ(1, Frame_LoadChild(&top->page_view, record));
    EngineContext *ctx = PageRender_Context(&render);
    ASSERT_TRUE(EngineContext_RunUntil(
        ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
        [&] {
            PageDocument *pd = child->documents.current;
            return pd && (pd->flags & PD_FINISHED) && !child->current_load && Shown(child) == "about:blank";
        },
        20000))
        << Shown(child);
    EXPECT_TRUE(PageRender_FinishLayout(&render));
    (void)PageRender_Paint(&render, 0, nullptr);
}

}  // namespace
