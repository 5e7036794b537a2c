// pending_edits_paced_test.cpp: tree edits of a page that still arrives.
//
// The throttled server trickles the page and holds its second half back;
// while it waits, the test edits what the builder has made, behind and
// ahead of what the viewer has presented, as a script would. Once the page
// has arrived and the viewer drained and finished, the page must show what
// the serialiser writes of its final tree when that markup is served whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_steps.h"
#include "engine/core/page_view.h"
#include "engine/layout/box_tree.h"
#include "engine/markup/page_document.h"
#include "engine/markup/serialize.h"
#include "engine/markup/tree_edits.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"
#include "support/box_dump.h"
#include "support/engine_nginx.h"
#include "support/interaction_stand_ins.h"
#include "support/net_host.h"
#include "support/paced_server.h"
#include "support/recording_display.h"
#include "support/viewer_box_dump.h"

namespace {

const char kHead[] = "<!DOCTYPE html><html><head><meta charset=utf-8><style>body{margin:0;font-size:12px}div,p{margin:0}</style>"
                     "</head><body>";

// A 1 x 1 PNG.
const char kPng[] = "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
                    "\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda"
                    "\x63\xfc\xcf\xc0\xf0\x1f\x00\x05\x05\x02\x00\x5f\xc8\xf1\xd2\x00\x00\x00\x00\x49\x45"
                    "\x4e\x44\xae\x42\x60\x82";

// A page long enough to arrive in many pieces: numbered blocks with inline
// content and a list, and an image without a size in the middle that the
// test holds back at the server: the viewer waits there for the image's
// size, so what follows it is parsed but not presented.
std::string LongBody()
{
    std::string body = "<div id=top>";
    for (int i = 0; i < 200; i++) {
        std::string n = std::to_string(i);
        body += "<div id=d" + n + " style=\"height:" + std::to_string(i % 5 + 4) + "px\"><span id=s" + n + ">s" + n +
                "</span> t" + n + "</div>";
        if (i == 30)
            body += "<img id=hold src=hold.png>";
        if (i == 35)
            body += "<ol id=o><li id=l1>one</li><li id=l2>two</li><li id=l3>three</li></ol>";
    }
    return body + "</div>";
}

class PacedEditsTest : public NginxWindowTest {
protected:
    static void SetUpTestSuite() { StartServer({}); }
    void SetUp() override
    {
        NginxWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(1, ShowPagesInViewer(&display.record));
        root_ = TestHost_TempDir() + "/paced";
        (void)std::system(("mkdir -p " + root_).c_str());
        std::ofstream(root_ + "/long.html") << kHead << LongBody() << "</body></html>";
        std::ofstream(root_ + "/first.html") << kHead << "<p>first</p></body></html>";
        std::ofstream(root_ + "/hold.png", std::ios::binary) << std::string(kPng, sizeof kPng - 1);
        ASSERT_TRUE(PacedServer_Start(&paced_, root_));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&paced_);
        NginxWindowTest::TearDown();
    }
    bool WaitMade()
    {
        return run([&]() -> bool {
            DocumentFrame *top = window->top_frame;
            return window_finished() && top->page_view.run_active == 0 && Engine_LayoutPass(&ctx) > 0;
        });
    }
    DocumentFrame *Frame() { return window->top_frame; }
    PageDocument *Doc() { return Frame()->documents.current; }
    DocumentTree *Tree() { return &Doc()->tree; }
    DocumentViewer *Viewer() { return Viewer_OfFrame(Frame()); }
    LayoutView *Layout() { return &Frame()->viewport.layout; }
    void *El(const std::string &id) { return InteractionStandIns_ElementById(Tree(), id); }
    // Asks for an edit as a script would: while the viewer is busy, the
    // engine runs and the edit is asked for again.
    int32_t Retry(const std::function<int32_t()> &edit)
    {
        int32_t r = -2;
        EXPECT_TRUE(run([&] { return (r = edit()) != -2; }));
        return r;
    }
    std::string Serialized()
    {
        HandleString out = nullptr;
        EXPECT_EQ(0, Markup_SerializeHtml(Tree(), Document_BodyElement(Tree()), 0, &out));
        std::string s = out ? std::string((const char *)Heap_Lock(out)) : "";
        if (out) {
            Heap_Unlock(out);
            Heap_FreeHandleAndBlock(out);
        }
        return s;
    }
    std::string root_;
    LoopbackServer paced_;
    RecordingDisplay display;
};

// Edits behind and ahead of the presented point while the page's second
// half waits at the server.
TEST_F(PacedEditsTest, EditsWhileThePageArrivesEqualTheWholeResult)
{
    std::string page = std::string(kHead) + LongBody() + "</body></html>";
    // Another page first: the window has shown a page.
    std::string first = PacedServer_Url(paced_, "/first.html");
    ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, first.data(), (int32_t)first.size(), nullptr));
    ASSERT_TRUE(WaitMade());
    seen.clear();
    LoopbackServer_Ask(&paced_, "hold /hold.png");
    std::string url = PacedServer_Url(paced_, "/long.html?trickle=512&pause=" + std::to_string(page.size() / 2));
    ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
    ASSERT_TRUE(run([&] {
        return PacedServer_Logged(&paced_, "paused /long.html") && PacedServer_Logged(&paced_, "request /hold.png");
    }));
    // The first half is parsed; the viewer presented it up to the held image.
    ASSERT_TRUE(run([&] {
        PageDocument *pd = Doc();
        if (!pd || !pd->url || std::string(Atom_Text(pd->url)).find("pause=") == std::string::npos)
            return false;   // the new page's document is not the frame's yet
        void *e = El("d45");
        return e && ((ElementNode *)El("d29"))->layout != nullptr;
    }));
    ASSERT_EQ(0u, Doc()->flags & PD_FINISHED);
    ASSERT_EQ(nullptr, ((ElementNode *)El("d40"))->layout) << "ahead of the presented point";
    void *d1 = El("d1"), *d3 = El("d3"), *top = El("top");
    // Behind: a block removed, another moved, a fragment placed.
    ASSERT_EQ(0, Retry([&] { return PageDoc_RemoveChild(Doc(), top, d1, d1, nullptr); }));
    ASSERT_EQ(0, Retry([&] { return PageDoc_InsertBefore(Doc(), top, El("d0"), d3, d3, nullptr); }));
    ASSERT_EQ(0, Retry([&] {
        const char html[] = "<b id=n1>new</b>";
        return Fragment_Insert(Doc(), El("s5"), html, (int32_t)sizeof html - 1, FRAGMENT_AFTER_END, 0, 0, nullptr);
    }));
    // Ahead: a list item removed, a fragment replacing a block's content, a
    // block moved from ahead to behind.
    ASSERT_EQ(nullptr, ((ElementNode *)El("l2"))->layout);
    ASSERT_EQ(0, Retry([&] { return PageDoc_RemoveChild(Doc(), El("o"), El("l1"), El("l1"), nullptr); }));
    ASSERT_EQ(0, Retry([&] {
        const char html[] = "<i id=n2>inner</i>";
        return Fragment_Insert(Doc(), El("d42"), html, (int32_t)sizeof html - 1, FRAGMENT_INNER, 0, 0, nullptr);
    }));
    void *d41 = El("d41");
    ASSERT_EQ(0, Retry([&] { return PageDoc_InsertBefore(Doc(), top, El("d2"), d41, d41, nullptr); }));
    ASSERT_EQ(nullptr, ((ElementNode *)El("d43"))->layout) << "still waiting for the image";
    LoopbackServer_Ask(&paced_, "release /hold.png");
    LoopbackServer_Ask(&paced_, "release /long.html");
    ASSERT_TRUE(WaitMade());
    DocumentViewer *v = Viewer();
    EXPECT_EQ(0, Viewer_PendingCount(v));
    EXPECT_EQ(0u, v->flags & VIEWER_FAILED);
    std::string live = ViewerBoxDump(Layout(), Tree());
    EXPECT_EQ("", BoxTree_CheckLinks(Layout()));

    // The final markup served whole.
    std::ofstream(root_ + "/final.html") << kHead << Serialized() << "</body></html>";
    std::string whole = PacedServer_Url(paced_, "/final.html");
    seen.clear();
    ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, whole.data(), (int32_t)whole.size(), nullptr));
    ASSERT_TRUE(WaitMade());
    EXPECT_EQ(ViewerBoxDump(Layout(), Tree()), live);
}

}  // namespace
