// walker_sheets_test.cpp: the plain page walker with a page view's pending
// style sheets: a linked sheet held by the server holds the page's boxes
// back until it arrives and then applies as the same text in a style
// element does; a sheet that fails to load (404, refused connection) lets
// the walk finish as if the link named no sheet.
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/engine_context.h"
#include "support/box_dump.h"
#include "support/box_page.h"
#include "support/html_page_view.h"
#include "engine/markup/html_vocabulary.h"
#include "support/net_host.h"
#include "engine/layout/image_use.h"
#include "support/plain_walker.h"
#include "support/refused_port.h"
#include "support/style_element_texts.h"
#include "support/test_host.h"
#include "support/view_page.h"

namespace {

const char kSheet[] = "span { display: block } b { float: left }\n";

class WalkerSheetsTest : public ViewPageTest {
protected:
    static void SetUpTestSuite() { StartServer({{"page.html", "<html><body>p</body></html>\n"}}); }
    void SetUp() override
    {
        ViewPageTest::SetUp();
        StyleElementTexts_Install(&ctx.frame_class);
        ctx.page_modules.pending_hook = nullptr;   // the walker processes the sheets
        folder = TestHost_TempDir() + "/walker-held";
        ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
        std::ofstream(folder + "/slow.css") << kSheet;
        ASSERT_TRUE(LoopbackServer_Start(&held, {NetHost_ServerScript("held_server.py"), folder, "/slow.css"}));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&held);
        StyleElementTexts_Remove(&ctx.frame_class);
        ViewPageTest::TearDown();
    }
    std::string Held(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(held.port) + path;
    }
    static std::string Boxes(const std::string &dump) { return dump.substr(dump.find("boxes:")); }
    static std::string Page(const std::string &head)
    {
        return "<html><head>" + head + "</head><body><p>a<span>b</span><b>c</b>d</p><div>e</div></body></html>";
    }

    // The page parsed whole, in a new window's page view, with the walker
    // after every builder step, then
    // `between` while the walk waits (false: stop), then the engine run
    // until no sheet is due and the walk finished. The dump, or "" when a
    // step failed.
    std::string Walk(const std::string &html, bool use_sheets,
                     const std::function<bool(PlainWalker *)> &between = nullptr,
                     const std::function<void(PlainWalker *)> &inspect = nullptr)
    {
        // A page view of its own: the rules of parsed sheets stay in a view.
        CloseWindow(window);
        window = nullptr;
        EXPECT_TRUE(Open("/page.html"));
        HtmlPages pages;
        pages.Start(&ctx);
        BoxPage page;
        EXPECT_TRUE(BoxPage_Init(&page));
        TestViewer viewer;
        PlainWalker walker;
        bool started = false, ok = true;
        pages.after_step = [&](PageDocument *pd) {
            if (!started) {
                TestViewer_Init(&viewer, &page.style, &pd->tree);
                PlainWalker_Init(&walker, &page, &viewer, &pd->tree);
                if (use_sheets)
                    walker.sheets = view;
                started = true;
            }
            ok = PlainWalker_Step(&walker, (pd->flags & PD_FINISHED) != 0) && ok;
        };
        PageDocument *pd = pages.Parse(html, {});
        EXPECT_NE(nullptr, pd);
        std::string dump;
        if (started && (!between || between(&walker))) {
            EXPECT_TRUE(Run([&] { return !PlainWalker_Waiting(&walker); }));
            ok = PlainWalker_Step(&walker, true) && ok;
            EXPECT_FALSE(PlainWalker_Waiting(&walker));
            dump = "records:\n" + BoxDump(&page.view, Layout_Tree(&page.view)->root) + "boxes:\n" +
                   BoxDump(&page.view);
        }
        EXPECT_TRUE(ok);
        if (inspect && started)
            inspect(&walker);
        if (started) {
            PlainWalker_DropImages(&walker);
            TestViewer_Free(&viewer);
        }
        BoxPage_Free(&page);
        pages.Stop();
        return ok ? dump : "";
    }
    // The first element under node with the element id, in document order.
    static void *Find(DocumentTree *tree, void *node, int32_t id)
    {
        for (void *c = Node_FirstChild(tree, node); c; c = Node_Next(tree, c)) {
            const HtmlElementRow *row = Node_IsElement(c) ? Node_ElementEntry(c, nullptr) : nullptr;
            if (row && Html_RowId(&row->key) == id)
                return c;
            if (void *found = Find(tree, c, id))
                return found;
        }
        return nullptr;
    }
    LoopbackServer held;
    std::string folder;
};

TEST_F(WalkerSheetsTest, HeldSheetHoldsTheBoxesBackThenApplies)
{
    // The sheet's text in a style element, queued and parsed through the view.
    std::string inline_dump = Walk(Page(std::string("<style>") + kSheet + "</style>"), true);
    ASSERT_FALSE(inline_dump.empty());
    std::string unstyled = Walk(Page("<style></style>"), true);

    bool held_back = false;
    std::string linked = Walk(Page("<link rel=stylesheet href='" + Held("/slow.css") + "'>"), true,
                              [&](PlainWalker *w) {
                                  // The sheet is requested and the walk stands before the body's content.
                                  EXPECT_TRUE(Run([&] {
                                      for (const std::string &line : LoopbackServer_Ask(&held, "log"))
                                          if (line == "GET /slow.css")
                                              return true;
                                      return false;
                                  }));
                                  EXPECT_TRUE(PlainWalker_Waiting(w));
                                  void *p = Find(w->tree, w->tree->heap.root, HTML_EL_P);
                                  EXPECT_NE(nullptr, p);
                                  EXPECT_EQ(nullptr, PlainWalker_Record(p));
                                  EXPECT_TRUE(PlainWalker_Step(w, true));
                                  EXPECT_EQ(nullptr, PlainWalker_Record(p));
                                  held_back = PlainWalker_Waiting(w) && !PlainWalker_Record(p);
                                  LoopbackServer_Ask(&held, "release");
                                  return true;
                              });
    EXPECT_TRUE(held_back);
    // The records differ in the head (the style element's text); the boxes are one.
    EXPECT_EQ(Boxes(inline_dump), Boxes(linked));
    EXPECT_NE(Boxes(unstyled), Boxes(linked));
}

TEST_F(WalkerSheetsTest, FailedSheetsDoNotHoldTheWalk)
{
    // The same records without a sheet: a link that names none.
    std::string none = Walk(Page("<link rel=icon href='" + Held("/slow.css") + "'>"), true);
    ASSERT_FALSE(none.empty());
    int closed = RefusedPort();
    ASSERT_GT(closed, 0);
    for (const std::string &href : {Held("/missing.css"), "http://127.0.0.1:" + std::to_string(closed) + "/a.css"}) {
        SCOPED_TRACE(href);
        EXPECT_EQ(none, Walk(Page("<link rel=stylesheet href='" + href + "'>"), true));
    }
}

}  // namespace

namespace {

// With a page view, img elements are requested and get replaced boxes;
// two with one URL share a resource; one without src gets the no-URL image.
TEST_F(WalkerSheetsTest, ImagesAreRequestedAndGetReplacedBoxes)
{
    int images = 0;
    std::string dump = Walk("<html><body><p>a<img src=\"x.bmp\" alt=\"x\"><img src=\"x.bmp\"><img>b</p></body></html>",
                            true, nullptr, [&](PlainWalker *w) {
                                images = (int)w->images.size();
                                ASSERT_EQ(3u, w->images.size());
                                ViewResource *shared = ImageUse_Resource(view, w->images[0]->use);
                                EXPECT_EQ(shared, ImageUse_Resource(view, w->images[1]->use));
                                EXPECT_NE(nullptr, shared->load);
                                EXPECT_EQ(view->builtin_images[BUILTIN_IMAGE_NO_URL],
                                          ImageUse_Resource(view, w->images[2]->use));
                                EXPECT_NE(nullptr, w->images[0]->use->alt_text);
                                for (auto &content : w->images) {
                                    auto *owner = (LayoutRecord *)content->use->owner;
                                    ASSERT_NE(nullptr, owner);
                                    EXPECT_EQ(RECORD_CODE_REPLACED, owner->code);
                                    EXPECT_EQ(owner, content->owner);
                                }
                            });
    EXPECT_EQ(3, images);
    EXPECT_NE(std::string::npos, dump.find("boxes:"));
    // Without a page view images are left out.
    images = -1;
    Walk("<html><body><p><img src=\"x.bmp\"></p></body></html>", false, nullptr,
         [&](PlainWalker *w) { images = (int)w->images.size(); });
    EXPECT_EQ(0, images);
}

}  // namespace
