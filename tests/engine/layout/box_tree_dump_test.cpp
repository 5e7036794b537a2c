// box_tree_dump_test.cpp: the box trees the plain page walker builds for
// HTML fixtures (anonymous tables, line containers), compared with golden
// dumps; the same tree whether the page arrives whole, a byte at a time or
// in random pieces; children built out of order with hints; a block put in
// the middle of a line container.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/box_dump.h"
#include "support/command_output.h"
#include "support/box_page.h"
#include "support/core_host.h"
#include "support/html_page_view.h"
#include "support/plain_walker.h"
#include "support/test_paths.h"
#include "support/box_tree_checks.h"

namespace {

// The record tree, then the box tree.
std::string Dump(LayoutView *view)
{
    return "records:\n" + BoxDump(view, Layout_Tree(view)->root) + "boxes:\n" + BoxDump(view);
}

std::string ReadData(const std::string &name)
{
    std::ifstream in(TestPaths_Data() + "/layout/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class BoxTreeDumpTest : public CoreTest {
protected:
    // The walker's dump of html fed in pieces cut at cuts, walking after every step.
    std::string Walk(const std::string &html, const std::vector<size_t> &cuts, int *early_walks = nullptr)
    {
        HtmlPages pages;
        pages.Start(&ctx);
        BoxPage page;
        EXPECT_TRUE(BoxPage_Init(&page));
        TestViewer viewer;
        PlainWalker walker;
        bool started = false;
        bool ok = true;
        pages.after_step = [&](PageDocument *pd) {
            if (!started) {
                TestViewer_Init(&viewer, &page.style, &pd->tree);
                PlainWalker_Init(&walker, &page, &viewer, &pd->tree);
                started = true;
            }
            bool finished = (pd->flags & PD_FINISHED) != 0;
            void *before = walker.cursor;
            ok = PlainWalker_Step(&walker, finished) && ok;
            if (early_walks && !finished && walker.cursor != before)
                (*early_walks)++;
        };
        PageDocument *pd = pages.Parse(html, cuts, 10, CHARSET_UTF8);
        EXPECT_NE(nullptr, pd);
        EXPECT_TRUE(ok);
        std::string dump = started ? Dump(&page.view) : "";
        if (started)
            TestViewer_Free(&viewer);
        BoxPage_Free(&page);
        pages.Stop();
        return dump;
    }
};

const char *const kFixtures[] = {
    "cell_in_block", "row_group_in_row_group", "text_between_rows", "caption_outside_table",
    "inline_after_block", "blocks_and_inlines", "tables_with_parts",
};

TEST_F(BoxTreeDumpTest, GoldenDumps)
{
    for (const char *name : kFixtures) {
        std::string html = ReadData(std::string(name) + ".html");
        ASSERT_FALSE(html.empty()) << name;
        std::string dump = Walk(html, {});
        std::string golden = ReadData(std::string(name) + ".dump");
        EXPECT_EQ(golden, dump) << name;
        // A dump that differs is left in the working directory to compare.
        if (golden != dump)
            std::ofstream(std::string(name) + ".dump.actual", std::ios::binary) << dump;
    }
}

TEST_F(BoxTreeDumpTest, SameTreeWhateverThePieces)
{
    for (const char *name : kFixtures) {
        // A leading comment past the bytes the charset sniffing holds back,
        // so that the builder makes the page's nodes while it arrives.
        std::string html = ReadData(std::string(name) + ".html");
        html.insert(html.find('>') + 1, "<!--" + std::string(2048, '-') + "-->");
        std::string whole = Walk(html, {});
        int early = 0;
        EXPECT_EQ(whole, Walk(html, Cuts_EveryByte(html.size()), &early)) << name << " byte by byte";
        // The walker kept up with the builder instead of walking at the end.
        EXPECT_GT(early, 3) << name;
        for (uint32_t seed : {1u, 7u, 1234u})
            EXPECT_EQ(whole, Walk(html, Cuts_Random(html.size(), seed))) << name << " seed " << seed;
    }
}

class BoxOrderTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        BoxTreeChecks_Begin();
        ASSERT_TRUE(BoxPage_Init(&page_));
        body_ = BoxPage_Body(&page_);
        ASSERT_NE(nullptr, body_);
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        BoxPage_Free(&page_);
        EngineTest::TearDown();
    }
    LayoutView *view() { return &page_.view; }
    BoxPage page_;
    RecordNode *body_ = nullptr;
};

// Children built in any order with the hint of their next built sibling
// give the tree of document order.
TEST(BoxOrder, ShuffledChildrenWithHints)
{
    const std::vector<std::string> children = {
        "display: block", "display: table", "display: block; float: left", "display: -wap-marquee",
        "display: block; overflow: hidden", "display: block; position: relative", "display: list-item",
        "display: table-row-group", "display: block",
    };
    TestHostOptions options;
    ASSERT_TRUE(TestHost_Start(options));
    auto build = [&](const std::vector<size_t> &order) {
        BoxPage page;
        EXPECT_TRUE(BoxPage_Init(&page));
        RecordNode *body = BoxPage_Body(&page);
        std::vector<RecordNode *> records(children.size(), nullptr);
        for (size_t i : order) {
            InsertHint hint = {};
            for (size_t j = i + 1; j < children.size(); j++)
                if (records[j]) {
                    // The next built sibling's principal box, under the body's box.
                    hint.next_record = &records[j]->node;
                    hint.next_box = Box_OfRecord(&page.view, &records[j]->node);
                    hint.container = Box_NodeOf(body->record.box);
                    break;
                }
            EXPECT_EQ(1, Layout_AttachStyle(&page.view, &body->node, hint.next_record,
                                            BoxPage_List(&page, children[i]), &records[i]));
            EXPECT_EQ(1, Box_CreateForDisplay(&page.view, body, &hint, &records[i]->node, nullptr, &records[i]));
        }
        std::string dump = Dump(&page.view);
        BoxPage_Free(&page);
        return dump;
    };
    std::vector<size_t> order(children.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::string in_order = build(order);
    std::mt19937 random(5);
    for (int round = 0; round < 12; round++) {
        std::shuffle(order.begin(), order.end(), random);
        EXPECT_EQ(in_order, build(order)) << "round " << round;
    }
    TestHost_Stop();
}

// A block put before text in the middle of a line container cuts it; the
// float of the second half stays after the new block, and only the second
// half is marked as holding a float.
TEST_F(BoxOrderTest, BlockSplitsLineContainer)
{
    InsertHint end = {};
    TextRecord *first = nullptr, *second = nullptr;
    ASSERT_EQ(1, Box_CreateText(view(), body_, &end, 0, 3, &first));
    ASSERT_EQ(1, Box_CreateText(view(), body_, &end, 3, 3, &second));
    RecordNode *floated = BoxPage_Element(&page_, body_, "display: block; float: right");
    ASSERT_NE(nullptr, floated);
    LayoutNode *body_box = Box_NodeOf(body_->record.box);
    std::string before = BoxDump(view(), body_box);
    // Kinds: 13 element box, 10 block flow, 21 line container, 23 text, 24 run, 28 float placeholder.
    EXPECT_EQ("13 16 0x4000000\n"
              "  10 1 0x0\n"
              "    13 18 0x100000\n"
              "  21/40000000 - 0x8\n"
              "    23 - 0x0\n"
              "      24 - 0x0\n"
              "    23 - 0x0\n"
              "      24 - 0x0\n"
              "    28 - 0x0\n",
              before);
    InsertHint hint = {&second->node, body_box, second->box};
    RecordNode *block = nullptr;
    ASSERT_EQ(1, Layout_AttachStyle(view(), &body_->node, &second->node, BoxPage_List(&page_, "display: block"),
                                    &block));
    ASSERT_EQ(1, Box_CreateForDisplay(view(), body_, &hint, &block->node, nullptr, &block));
    // The first half gave its float away: it holds none.
    EXPECT_EQ("13 16 0x4000000\n"
              "  21/40000000 - 0x2\n"
              "    23 - 0x0\n"
              "      24 - 0x0\n"
              "  13 16 0x0\n"
              "  10 1 0x0\n"
              "    13 18 0x100000\n"
              "  21/40000000 - 0x8\n"
              "    23 - 0x0\n"
              "      24 - 0x0\n"
              "    28 - 0x0\n",
              BoxDump(view(), body_box));
    LayoutNode *halves[2] = {Box_FirstChild(view(), body_box), Box_LastChild(view(), body_box)};
    EXPECT_EQ(halves[0], Box_Parent(view(), first->box));
    EXPECT_EQ(halves[1], Box_Parent(view(), second->box));
}


// qvrender --dump walks without recursion: a page thousands of levels deep
// is dumped whole on a small stack (the recursive dump overflowed it), one
// line per box, the deepest carrying its depth.
TEST(BoxDumpDepth, QvrenderDumpsAPageOfAnyDepth)
{
    const int depth = 4000;
    std::string dir = testing::TempDir() + "box_dump_deep_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/deep.html") << "<body style='margin:0'>" << [&] {
        std::string divs;
        for (int i = 0; i < depth; i++)
            divs += "<div>";
        return divs;
    }() << "x";
    int status = -1;
    CommandOutput("ulimit -s 1024; " + TestPaths_Tools() + "/qvrender --dump " +
                      dir + "/dump.txt " + dir + "/deep.html " + dir + "/deep.png 2>&1",
                  &status);
    std::ifstream in(dir + "/dump.txt");
    std::string line;
    size_t lines = 0, deepest = 0, indent = 0;
    while (std::getline(in, line)) {
        lines++;
        indent = std::max(indent, line.find_first_not_of(' '));
        if (line.find('@', indent) == indent)
            deepest = std::max(deepest, (size_t)std::stoul(line.substr(indent + 1)));
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(0, status);
    EXPECT_GT(lines, (size_t)depth);
    // Deep lines keep the indentation's limit and carry their depth.
    EXPECT_EQ((size_t)BOX_DUMP_INDENT_LEVELS * 2, indent);
    EXPECT_GT(deepest, (size_t)depth);
}

// A long table that ends the page is laid out to its last row by the time
// the load ends, however the load steps let its layout wait: the root
// element is as tall as the rows of fixed height make it.
TEST(BoxDumpDepth, QvrenderLaysOutEveryRowOfALongTable)
{
    const int rows = 1500, row_height = 20;
    std::string dir = testing::TempDir() + "box_dump_table_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    {
        std::ofstream page(dir + "/table.html");
        page << "<body style='margin:0'><table cellspacing=0 cellpadding=0>";
        for (int r = 0; r < rows; r++)
            page << "<tr><td style='height:" << row_height << "px'>row " << r << "</td><td>" << r * 7 << "</td></tr>\n";
    }
    int status = -1;
    CommandOutput(TestPaths_Tools() + "/qvrender --dump " + dir + "/dump.txt " + dir + "/table.html " + dir +
                      "/table.png 2>&1",
                  &status);
    // The root element's line: its kind, its rectangle "x,y WxH".
    std::ifstream in(dir + "/dump.txt");
    long root_height = -1;
    for (std::string line; root_height < 0 && std::getline(in, line);) {
        size_t x = line.find(" 0,0 ");
        if (line.find("13 ") == line.find_first_not_of(' ') && x != std::string::npos)
            root_height = std::strtol(line.c_str() + line.find('x', x) + 1, nullptr, 10);
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(0, status);
    EXPECT_EQ((long)rows * row_height, root_height);
}

}  // namespace
