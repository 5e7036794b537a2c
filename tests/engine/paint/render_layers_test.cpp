// render_layers_test.cpp: the stacking order of a page's layers as the
// recording display logs it, for relatively positioned inline elements
// (layer entries of their own): a negative z-index before the blocks'
// backgrounds, the others after the floats, the in-flow text and the
// inline-blocks, z-index auto and 0 in document order, then by z-index;
// each element's text painted once, in its own layer only, also when it
// breaks over two lines or sits inside another such element; and such a
// layer's lines are not walked when the rectangle of what it paints misses
// the paint rectangle. Relatively positioned inline content, replaced
// content included, moves the document's extent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/layout/line_boxes.h"
#include "engine/layout/reflow.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_paths.h"

namespace {

class RenderLayersTest : public PageRenderTest {};

// The log's drawing calls of one paint as short names: a text's string, a
// fill's colour as "fill RRGGBB".
std::vector<std::string> Drawn(const std::vector<std::string> &log)
{
    std::vector<std::string> out;
    for (const std::string &line : log) {
        if (line.rfind("draw_text ", 0) == 0) {
            size_t open = line.find('"'), close = line.find('"', open + 1);
            if (open != std::string::npos && close != std::string::npos)
                out.push_back(line.substr(open + 1, close - open - 1));
        } else if (line.rfind("fill_rect ", 0) == 0) {
            char hex[16];
            snprintf(hex, sizeof hex, "%06lx", std::stoul(line.substr(line.rfind(' ') + 1)));
            out.push_back(std::string("fill ") + hex);
        }
    }
    return out;
}

bool Load(PageRender *r)
{
    bool ok = PageRender_Load(r, PageRender_Url(TestPaths_Data() + "/render/inline_layers.html"),
                              PageRenderOptions());
    EXPECT_TRUE(ok) << r->error;
    return ok;
}

std::vector<std::string> PaintedWhole(PageRender *r)
{
    PageRender_TakeLog(r);
    PageRender_Paint(r, 0, nullptr);
    return Drawn(PageRender_TakeLog(r));
}

TEST_F(RenderLayersTest, RelativeInlineElementsPaintInStackingOrder)
{
    PageRender r;
    ASSERT_TRUE(Load(&r));
    const std::vector<std::string> drawn = PaintedWhole(&r);
    auto position = [&](const std::string &what) {
        size_t at = drawn.size(), count = 0;
        for (size_t i = 0; i < drawn.size(); i++)
            if (drawn[i] == what && count++ == 0)
                at = i;
        EXPECT_EQ(1u, count) << "'" << what << "' is painted once";
        return at;
    };
    // In order: a layer of z-index -1 ("ff"), then the grey block's
    // background, the float, the in-flow text, the inline-block; the
    // elements of z-index auto in document order ("cc" moved up over the
    // float, "ll" to "vv" over two lines, "yy" and "AA" around a nested
    // element); then z-index 1, 2 and 3 ("zz", nested in an auto one).
    // Text is drawn a word at a time (with the spaces before it), each
    // where its line was fitted.
    const std::vector<std::string> order = {"ff",   "fill dddddd", "fill 3366cc", "ee ", " BB",
                                            "fill 33cc33", "aaaa", "cc", "ll ", "mm", " nn", " qq",
                                            "rr", " vv", "yy ", " AA", "jj", "ii", "zz"};
    std::vector<size_t> at;
    for (const std::string &what : order)
        at.push_back(position(what));
    for (size_t i = 1; i < order.size(); i++)
        EXPECT_LT(at[i - 1], at[i]) << "'" << order[i - 1] << "' before '" << order[i] << "'";
}

TEST_F(RenderLayersTest, InlineLayerMissingThePaintRectangleIsNotWalked)
{
    PageRender r;
    ASSERT_TRUE(Load(&r));
    // Every layer entry of a relatively positioned inline element is told
    // that what it paints lies far below the view: none of their text is
    // drawn, though it would meet the clip; the in-flow text still is.
    LayoutView *lv = &PageRender_Frame(&r)->viewport.layout;
    int entries = 0;
    for (LayoutNode *n = Box_FirstChild(lv, Layout_TopLayer(lv)); n; n = Box_Next(lv, n))
        if (Box_Kind(n) == BOX_KIND_INLINE_ENTRY) {
            intptr_t *area = ((LayoutLayer *)n)->layout + ENTRY_WORD_RECT;
            EXPECT_GT(area[2], 0);
            EXPECT_GT(area[3], 0);
            area[1] = 100000;
            entries++;
        }
    EXPECT_EQ(8, entries);
    const std::vector<std::string> drawn = PaintedWhole(&r);
    for (const char *text : {"aaaa", "cc", "ff", "ii", "jj", "ll ", "rr", " vv", "yy ", "zz"})
        EXPECT_EQ(drawn.end(), std::find(drawn.begin(), drawn.end(), text)) << text;
    for (const char *text : {"ee ", " bb", " BB"})
        EXPECT_NE(drawn.end(), std::find(drawn.begin(), drawn.end(), text)) << text;
}

TEST_F(RenderLayersTest, RelativeInlineContentMovesTheDocumentExtent)
{
    // A relative image, and a relative image inside a relative span, moved
    // beyond the 240 x 320 view: the document reaches to their moved far
    // corners (Chromium's scrollWidth and scrollHeight of the page).
    PageRender r;
    ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(TestPaths_Data() + "/render/relative_extent.html"),
                                PageRenderOptions()))
        << r.error;
    int32_t width = 0, height = 0;
    PageRender_DocumentSize(&r, &width, &height);
    EXPECT_EQ(346, width);
    EXPECT_EQ(656, height);
}

}  // namespace
