// element_teardown_test.cpp: iframes taken out of a shown page while the
// page's "load" still waits for them. Their documents come from a server
// that never finishes an answer, so only the removal can let the page
// load; the page's "load" is then posted once, and only when nothing else
// is awaited.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/core/page_view.h"
#include "engine/layout/interaction.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/viewer.h"
#include "support/interaction_stand_ins.h"
#include "support/net_host.h"
#include "support/nginx.h"
#include "support/page_edits.h"
#include "support/page_render.h"
#include "support/served_page_test.h"

namespace {

constexpr int kRounds = 10000;

// Times the page's "load" of the top frame was posted: the check before a
// post answered that every child frame has loaded.
int g_load_posts = 0;
int (*g_frames_loaded)(PageView *) = nullptr;
int counting_frames_loaded(PageView *view)
{
    int all = g_frames_loaded(view);
    if (all && view->frame && !view->frame->parent)
        g_load_posts++;
    return all;
}

class IframeRemovalTest : public ServedPageTest {
protected:
    LoopbackServer stalled;

    void SetUp() override
    {
        ServedPageTest::SetUp();
        if (IsSkipped())
            return;
        Serve("/done.html", "<p>loaded");
        ASSERT_TRUE(LoopbackServer_Start(&stalled, {NetHost_ServerScript("stalled_server.py")}));
        g_load_posts = 0;
        g_frames_loaded = InteractionLater.child_frames_loaded;
        InteractionLater.child_frames_loaded = counting_frames_loaded;
    }
    void TearDown() override
    {
        if (g_frames_loaded)
            InteractionLater.child_frames_loaded = g_frames_loaded;
        g_frames_loaded = nullptr;
        if (live_)
            PageRender_Close(live_.get());
        live_.reset();
        if (stalled.pid > 0) {
            LoopbackServer_Ask(&stalled, "release");
            LoopbackServer_Stop(&stalled);
        }
        ServedPageTest::TearDown();
    }
    std::string StalledUrl(const std::string &path)
    {
        return "http://127.0.0.1:" + std::to_string(stalled.port) + path;
    }
    // Loads the page and runs the engine until every frame's request was
    // made and each loaded frame finished.
    void Load(const std::string &body, int stalled_frames)
    {
        Serve("/frames.html", "<!DOCTYPE html><html><body>" + body + "</body></html>");
        PageRenderOptions o = ViewOptions();
        // The held answers never time out: only a removal lets the page load.
        o.settings = {{SET_TIMEOUT_RECEIVE, -1}};
        // The page counts as loaded once its own document has ended and
        // each frame not held has finished.
        o.loaded = [&](DocumentFrame *top) {
            frame_ = top;
            return (top->state_flags & FRAME_LOAD_END_DONE) && StalledRequests() == stalled_frames &&
                   FramesStarted();
        };
        ServedPageTest::Load("/frames.html", o);
        if (!HasFatalFailure())
            ASSERT_TRUE(PageEdits_Settle(frame_, kRounds));
    }
    int StalledRequests()
    {
        int n = 0;
        for (const std::string &line : LoopbackServer_Ask(&stalled, "log"))
            n += line.rfind("GET ", 0) == 0;
        return n;
    }
    // Every child frame made; those not stalled have finished their documents.
    bool FramesStarted()
    {
        for (DocumentFrame *c = frame_->first_child; c; c = c->next_sibling) {
            PageDocument *pd = c->documents.current;
            bool stalled_frame = c->source_url && std::string(Atom_Text(c->source_url), Atom_Length(c->source_url))
                                                          .find(":" + std::to_string(stalled.port) + "/") !=
                                                      std::string::npos;
            if (!stalled_frame && !(pd && (pd->flags & PD_FINISHED) && (c->page_view.flags & VIEW_LOAD_POSTED)))
                return false;
        }
        return true;
    }
    bool Posted() { return (frame_->page_view.flags & VIEW_LOAD_POSTED) != 0; }
};

// A page of frames, the elements removed in order, and how often the
// page's "load" has been posted after each removal.
struct RemovalCase {
    const char *name;
    const char *body;                    // {1} and {2}: the stalled server's pages
    int stalled;                         // frames whose documents never end
    std::vector<const char *> removed;
    std::vector<int> posts;
};

const RemovalCase kRemovals[] = {
    {"TheOneAwaitedFrame", "<iframe id=a src='{1}'></iframe><p id=p>x</p>", 1, {"a"}, {1}},
    {"ThenSomethingElseGoes", "<iframe id=a src='{1}'></iframe><p id=p>x</p>", 1, {"a", "p"}, {1, 1}},
    {"OneOfTwoAwaitedThenTheOther", "<iframe id=a src='{1}'></iframe><iframe id=b src='{2}'></iframe>", 2,
     {"a", "b"}, {0, 1}},
    {"ALoadedFrameThenTheAwaitedOne", "<iframe id=d src=/done.html></iframe><iframe id=a src='{1}'></iframe>", 1,
     {"d", "a"}, {0, 1}},
    {"TheAwaitedFrameInsideARemovedBlock", "<div id=box><p>in<iframe id=a src='{1}'></iframe></div><p id=p>x</p>",
     1, {"box"}, {1}},
};

void PrintTo(const RemovalCase &c, std::ostream *os) { *os << c.name; }

class IframeRemoval : public IframeRemovalTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(IframeRemoval, LoadIsPostedOnceWhenTheLastAwaitedFrameGoes)
{
    const RemovalCase &c = GetParam();
    std::string body = c.body;
    for (auto [mark, path] : {std::pair<const char *, const char *>{"{1}", "/one.html"}, {"{2}", "/two.html"}})
        for (size_t at = body.find(mark); at != std::string::npos; at = body.find(mark))
            body.replace(at, 3, StalledUrl(path));
    ASSERT_NO_FATAL_FAILURE(Load(body, c.stalled));
    EXPECT_FALSE(Posted());
    EXPECT_EQ(0, g_load_posts);
    for (size_t i = 0; i < c.removed.size(); i++) {
        ASSERT_EQ(0, PageEdits_Remove(frame_, El(c.removed[i]))) << c.removed[i];
        ASSERT_TRUE(PageEdits_Settle(frame_, kRounds));
        EXPECT_EQ(c.posts[i], g_load_posts) << "after removing " << c.removed[i];
        EXPECT_EQ(c.posts[i] != 0, Posted()) << "after removing " << c.removed[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Removals, IframeRemoval, ::testing::ValuesIn(kRemovals),
                         [](const ::testing::TestParamInfo<RemovalCase> &info) { return info.param.name; });

}  // namespace
