// feed_viewer_edges_test.cpp: the feed viewer over a feed view on a box
// page (no frame), the view edited before the viewer runs where a feed
// could not make the case: a panel whose flags hide it shows nothing of
// itself or its content; a heading link without an address makes no box,
// nor does its title; the conversion's data nodes never get records; the
// rest of the page is laid out all the same.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/engine_context.h"
#include "engine/markup/feed_builders.h"
#include "engine/markup/feed_view.h"
#include "engine/viewer/feed_viewer.h"
#include "support/box_page.h"
#include "support/feed_docs.h"
#include "support/test_host.h"

namespace {

const char kFeed[] =
    "<rss version=\"2.0\"><channel><title>Top</title><link>http://a.test/</link><description>feed words</description>"
    "<item><title>One</title><link>http://a.test/1</link><description>first words</description></item>"
    "<item><title>Two</title><link>http://a.test/2</link><description>second words</description></item>"
    "</channel></rss>";

RecordNode *record_of(void *node) { return (RecordNode *)((ElementNode *)node)->layout; }
bool shown(void *node) { return record_of(node) && record_of(node)->record.box; }

class FeedViewerEdgesTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, EngineContext_Init(&ctx));
        c = FeedParseContext_Create(&ctx);
        ASSERT_NE(nullptr, c);
    }
    void TearDown() override
    {
        if (page_ready)
            BoxPage_Free(&page);
        FeedParseContext_Destroy(c);
        EngineContext_Term(&ctx);
        EngineTest::TearDown();
    }
    // The items of the view (the feed's first), and each item's element of a kind.
    std::vector<void *> Items()
    {
        std::vector<void *> out;
        for (void *n = Node_FirstChild(tree(), tree()->heap.root); n; n = Node_Next(tree(), n))
            if (FeedView_KindOf(n) == FEED_ITEM)
                out.push_back(n);
        return out;
    }
    void *Find(void *under, int32_t kind)
    {
        for (void *n = Node_FirstChild(tree(), under); n; n = Node_Next(tree(), n)) {
            if (FeedView_KindOf(n) == kind)
                return n;
            if (Node_IsElement(n))
                if (void *inner = Find(n, kind))
                    return inner;
        }
        return nullptr;
    }
    DocumentTree *tree() { return &view->tree; }
    // Parses the feed, edits its view, and lays it out to the end: the step's last answer.
    int32_t Run(const std::function<void()> &edit)
    {
        view = FeedDocs_Parse(c, kFeed);
        EXPECT_NE(nullptr, view);
        if (!view)
            return -1;
        edit();
        page_ready = BoxPage_Init(&page);
        EXPECT_TRUE(page_ready);
        viewer.run.layout = &page.view;
        viewer.style = ViewerStyle{&page.style.parser, &page.style.store, nullptr};
        viewer.slice_budget = -1;
        EXPECT_EQ(1, FeedViewer_CreateForFrame(&viewer, view, nullptr));
        int32_t r = 0;
        for (int i = 0; i < 1000 && !(r & PAGE_MAKING_DONE); i++)
            r = PageMaker_Step(&viewer.run);
        return r;
    }
    EngineContext ctx;
    FeedParseContext *c = nullptr;
    PageDocument *view = nullptr;
    BoxPage page;
    bool page_ready = false;
    DocumentViewer viewer{};
};

TEST_F(FeedViewerEdgesTest, EditedViewsAreLaidOutByTheirKinds)
{
    struct Case {
        const char *name;
        int item;              // the entry edited (1 or 2), 0 none
        bool hide_panel;       // its flags hide it
        bool drop_address;     // its heading link loses its address
    } cases[] = {
        {"as the feed made it", 0, false, false},
        {"a hidden panel", 1, true, false},
        {"a heading link without address", 2, false, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(1, Run([&] {
            std::vector<void *> items = Items();
            ASSERT_EQ(3u, items.size());
            if (k.hide_panel)
                FeedView_Words(items[k.item])[0] = FEED_PANEL_HIDDEN;
            if (k.drop_address)
                FeedView_Words(Find(items[k.item], FEED_ANCHOR))[1] = 0;
        }));
        std::vector<void *> items = Items();
        for (size_t i = 0; i < items.size(); i++) {
            void *item = items[i];
            bool hidden = k.hide_panel && (int)i == k.item;
            EXPECT_EQ(!hidden, shown(item)) << "item " << i;
            void *header = Find(item, FEED_HEADER), *anchor = Find(item, FEED_ANCHOR), *body = Find(item, FEED_BODY);
            ASSERT_TRUE(header && anchor && body);
            EXPECT_EQ(!hidden, shown(header));
            EXPECT_EQ(!hidden, shown(body));
            bool linked = !hidden && !(k.drop_address && (int)i == k.item);
            EXPECT_EQ(linked, shown(anchor)) << "item " << i;
            void *title = Node_FirstChild(tree(), anchor);
            ASSERT_NE(nullptr, title);
            EXPECT_EQ(linked, *Viewer_TextSlot(title) != nullptr) << "item " << i;
            void *summary = Node_FirstChild(tree(), body);
            ASSERT_NE(nullptr, summary);
            EXPECT_EQ(!hidden, *Viewer_TextSlot(summary) != nullptr) << "item " << i;
            for (void *n = Node_FirstChild(tree(), item); n; n = Node_Next(tree(), n))
                if (FeedView_KindOf(n) >= FEED_TEXT && FeedView_KindOf(n) <= FEED_INTEGER)
                    EXPECT_EQ(nullptr, record_of(n)) << FeedView_KindName(FeedView_KindOf(n));
        }
        BoxPage_Free(&page);
        page_ready = false;
        viewer = DocumentViewer{};
    }
}

}  // namespace
