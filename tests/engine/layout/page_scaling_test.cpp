// page_scaling_test.cpp: nested inline and block elements, many floats
// and nested tables cost linear time from loading to the first paint. Each page is loaded, laid
// out and painted whole at a size and at 8 times that size
// (growth_check.h); the paths these tests hold once walked every
// ancestor, or every earlier float, for each new element.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/layout/interaction.h"
#include "support/growth_check.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_paths.h"

namespace {

class PageScalingTest : public PageRenderTest {
protected:
    TestHostOptions Options() override { return Growth_HostOptions(); }

    // Writes the page made for each size, loads and paints it, and says
    // whether the time grew linearly with the size.
    void ExpectLinear(const char *what, int64_t size, const std::function<std::string(int64_t)> &page)
    {
        const std::string path = TestHost_TempDir() + "/" + what + ".html";
        std::string report;
        bool linear = Growth_IsLinear(
            [&](int64_t n) {
                std::ofstream(path, std::ios::binary | std::ios::trunc) << page(n);
                PageRender r;
                ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(path), PageRenderOptions())) << r.error;
                int32_t width = 0, height = 0;
                PageRender_DocumentSize(&r, &width, &height);
                EXPECT_GT(height, 0);
                PageRender_Paint(&r, 0, nullptr);
            },
            size, &report);
        EXPECT_TRUE(linear) << what << "\n" << report;
    }
};

std::string Page(const std::string &style, const std::string &body)
{
    return "<!DOCTYPE html><html><head><style>" + style + "</style></head><body>\n" + body + "\n</body></html>\n";
}

std::string Nested(const std::string &open, const std::string &close, int64_t depth, const std::string &inner)
{
    std::string text;
    for (int64_t i = 0; i < depth; i++)
        text += open;
    text += inner;
    for (int64_t i = 0; i < depth; i++)
        text += close;
    return Page("", text);
}

TEST_F(PageScalingTest, NestedSpansCostLinearTime)
{
    ExpectLinear("spans", 1000, [](int64_t n) { return Nested("<span>", "</span>", n, "deepest"); });
}

TEST_F(PageScalingTest, NestedDivsCostLinearTime)
{
    ExpectLinear("divs", 1000, [](int64_t n) { return Nested("<div>", "</div>", n, "deepest"); });
}

// A few lines of text at every level: each new line makes every enclosing
// block taller.
TEST_F(PageScalingTest, NestedDivsWithLinesCostLinearTime)
{
    ExpectLinear("divs_with_lines", 250, [](int64_t n) {
        std::string words;
        for (int i = 0; i < 16; i++)
            words += "word" + std::to_string(i) + " ";
        std::string body;
        for (int64_t i = 0; i < n; i++)
            body += "<div>" + words;
        for (int64_t i = 0; i < n; i++)
            body += "</div>";
        return Page("", body);
    });
}

// A word at every level, the shape of real nested documents: each
// level's line container finds its block flow and is placed in it.
TEST_F(PageScalingTest, NestedDivsWithAWordEachCostLinearTime)
{
    ExpectLinear("divs_with_a_word", 500, [](int64_t n) {
        std::string body;
        for (int64_t i = 0; i < n; i++)
            body += "<div>w" + std::to_string(i) + " ";
        for (int64_t i = 0; i < n; i++)
            body += "</div>";
        return Page("", body);
    });
}

// Floats on both sides with text between them, so that lines wrap around
// bands of earlier floats.
TEST_F(PageScalingTest, ManyFloatsCostLinearTime)
{
    ExpectLinear("floats", 500, [](int64_t n) {
        std::string body;
        for (int64_t i = 0; i < n; i++) {
            body += i % 2 ? "<div class=r>" : "<div class=l>";
            body += std::to_string(i) + "</div>";
            if (i % 10 == 9)
                body += "text between the floats " + std::to_string(i) + "\n";
        }
        return Page(".l { float: left; width: 30px; height: 12px; } .r { float: right; width: 20px; height: 8px; }",
                    body);
    });
}

// A page of paragraphs with a link each, loaded in many steps: after each
// step only the links it laid out (or moved) are measured again, so the
// measurements follow the number of links, not links times steps.
TEST_F(PageScalingTest, LinkGeometryMeasuredOnceForEachLayout)
{
    Growth_DebugOff debug_off;
    const std::string path = TestHost_TempDir() + "/links.html";
    for (int64_t links : {500, 4000}) {
        std::string body;
        for (int64_t i = 0; i < links; i++) {
            std::string n = std::to_string(i);
            body += "<p>Paragraph " + n + " with <a href=\"/p?id=" + n + "\">a link to page " + n +
                    "</a> and plain text that runs on.</p>\n";
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << Page("", body);
        uint64_t before = FocusGeometryQueries;
        PageRender r;
        ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(path), PageRenderOptions())) << r.error;
        PageRender_Paint(&r, 0, nullptr);
        uint64_t queries = FocusGeometryQueries - before;
        EXPECT_GE(queries, (uint64_t)links);
        EXPECT_LE(queries, (uint64_t)(2 * links)) << links << " links";
    }
}

// An image sized only when it arrives, above the links: the links it
// moves are measured again, so every item's rectangle is what measuring
// all of them gives. The pages: links in paragraphs only, and with links
// in a positioned layer and in a float below them.
TEST_F(PageScalingTest, LinksMovedByALateImageMeasuredAgain)
{
    const std::string path = TestHost_TempDir() + "/links_below_image.html";
    const std::string tails[] = {
        "",
        "<div style=\"position: relative\">x<div style=\"position: absolute; top: 0\"><a href=\"/abs\">abs</a>"
        "</div></div><div style=\"float: left\"><a href=\"/float\">float</a></div>\n",
    };
    for (const std::string &tail : tails) {
        std::string body = "<p>Before <a href=\"/first\">the first link</a></p><p><img src=\"file://" +
                           TestPaths_Data() + "/hit/map.png\"></p>\n";
        for (int i = 0; i < 300; i++) {
            std::string n = std::to_string(i);
            body += "<p>Paragraph " + n + " with <a href=\"/p?id=" + n + "\">a link to page " + n + "</a>.</p>\n";
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << Page("", body + tail);
        PageRender r;
        ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(path), PageRenderOptions())) << r.error;
        PageView *view = &PageRender_Frame(&r)->page_view;
        std::vector<std::array<int32_t, 4>> kept;
        for (FocusItem *item = FocusItems_First(view); item; item = FocusItems_Next(view, item))
            kept.push_back({item->rect[0], item->rect[1], item->rect[2], item->rect[3]});
        ASSERT_EQ(kept.size(), tail.empty() ? 301u : 303u);
        // The image stands between the first link and the others.
        EXPECT_GE((int64_t)kept[1][1] - kept[0][1], 120);
        PageView_UpdateFocusItems(view);
        size_t i = 0;
        for (FocusItem *item = FocusItems_First(view); item; item = FocusItems_Next(view, item), i++) {
            std::array<int32_t, 4> now = {item->rect[0], item->rect[1], item->rect[2], item->rect[3]};
            EXPECT_EQ(kept[i], now) << "item " << i << (tail.empty() ? "" : " (with the positioned layer)");
        }
    }
}

TEST_F(PageScalingTest, NestedTablesCostLinearTime)
{
    ExpectLinear("tables", 250, [](int64_t n) { return Nested("<table><tr><td>", "</td></tr></table>", n, "deepest"); });
}

}  // namespace
