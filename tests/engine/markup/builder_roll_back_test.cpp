// builder_roll_back_test.cpp: a blocking script that writes while the
// builder has parsed on ahead makes the builder roll back; before it frees
// what it parsed ahead, the frame's page maker is told where the tree is
// cut (its tree-truncated slot), so that it can undo what it presented.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_builder.h"
#include "engine/markup/page_document.h"
#include "support/core_host.h"
#include "support/document_checks.h"
#include "support/html_page_view.h"

namespace {

// A page maker that records the roll-backs and frees it is told of.
struct RecordingMaker {
    PageMaker record{};
    struct Cut {
        uint32_t flags;
        void *node;
        uint32_t direction;
        size_t freed_before;   // nodes already freed when the cut was reported
    };
    std::vector<Cut> cuts;
    std::vector<void *> freed;

    RecordingMaker()
    {
        record.handler = this;
        record.node_freed = [](void *h, void *node) { ((RecordingMaker *)h)->freed.push_back(node); };
        record.tree_truncated = [](void *h, uint32_t flags, void *node, uint32_t direction) -> int32_t {
            auto *m = (RecordingMaker *)h;
            m->cuts.push_back({flags, node, direction, m->freed.size()});
            return 0;
        };
    }
};

class BuilderRollBackTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        DocumentChecks_Begin();
        pages.Start(&ctx);
        pages.builder.options |= HTML_OPT_BLOCKING_SCRIPTS;
        pages.view.jobs.allowed = 0;
        // The holder belongs to a frame with a page maker; the frame itself
        // is never read while these pages are parsed.
        pages.holder.frame = &frame;
        pages.holder.page_maker = &maker.record;
    }
    void TearDown() override
    {
        pages.holder.page_maker = nullptr;
        pages.holder.frame = nullptr;
        DocumentChecks_End();
        pages.Stop();
        CoreTest::TearDown();
    }
    HtmlPages pages;
    DocumentFrame frame{};
    RecordingMaker maker;
};

// The script writes: the page maker hears of the cut at the script
// element's leave position before any node goes, and then of every node
// parsed ahead being freed.
TEST_F(BuilderRollBackTest, PageMakerHearsOfTheCutBeforeNodesGo)
{
    const std::string page = "<p>a<script src=x.js></script><p>b</p><p>c";
    PageDocument *pd = pages.Load(page, {}, 10, CHARSET_UTF8);
    ASSERT_NE(nullptr, pd);
    ASSERT_TRUE(pd->flags & PD_HELD);
    void *script = pd->tree.build_node;
    ASSERT_NE(nullptr, script);
    EXPECT_TRUE(maker.cuts.empty());
    ASSERT_TRUE(pages.view.FinishScript("http://a.test/x.js", "write('<i>w</i>')"));
    ASSERT_TRUE(pages.Finish(pd));
    ASSERT_EQ(1u, maker.cuts.size());
    const RecordingMaker::Cut &cut = maker.cuts[0];
    EXPECT_EQ(script, cut.node);
    EXPECT_EQ(0u, cut.direction) << "the cut is where the script element is left";
    EXPECT_EQ(TRUNCATE_KEEP_BEGUN, cut.flags);
    EXPECT_EQ(0u, cut.freed_before) << "reported before the nodes went";
    EXPECT_GE(maker.freed.size(), 4u) << "the two paragraphs parsed ahead and their texts";
}

// A script that writes nothing lets the held tree stand: no cut.
TEST_F(BuilderRollBackTest, NoWriteNoCut)
{
    PageDocument *pd = pages.Load("<p>a<script src=x.js></script><p>b", {}, 10, CHARSET_UTF8);
    ASSERT_NE(nullptr, pd);
    ASSERT_TRUE(pages.view.FinishScript("http://a.test/x.js", "nothing"));
    ASSERT_TRUE(pages.Finish(pd));
    EXPECT_TRUE(maker.cuts.empty());
    EXPECT_TRUE(maker.freed.empty());
}

}  // namespace
