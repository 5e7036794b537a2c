// page_scaling_test.cpp: nested inline and block elements, many floats
// and nested tables cost linear time from loading to the first paint. Each page is loaded, laid
// out and painted whole at a size and at 8 times that size
// (growth_check.h); the paths these tests hold once walked every
// ancestor, or every earlier float, for each new element.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "support/growth_check.h"
#include "support/page_render.h"
#include "support/page_render_test.h"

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

TEST_F(PageScalingTest, NestedTablesCostLinearTime)
{
    ExpectLinear("tables", 250, [](int64_t n) { return Nested("<table><tr><td>", "</td></tr></table>", n, "deepest"); });
}

}  // namespace
