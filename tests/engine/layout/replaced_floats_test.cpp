// replaced_floats_test.cpp: floated images laid out through a real window
// and frame. A floated image sits as the one item of its float's line; the
// float is as wide as the image's margin box (its size, border, padding
// and margins, hspace among them), and the text of its paragraph starts
// beside it, not over it.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/document_frame.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/reflow.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_paths.h"

namespace {

class ReplacedFloatsTest : public PageRenderTest {};

// The first line of the line container after a float's flow, in document
// coordinates: its left and right edges.
bool FirstLineBeside(LayoutView *view, LayoutElementBox *floated, int32_t *left, int32_t *right)
{
    LayoutNode *flow = Box_Parent(view, &floated->node);
    LayoutNode *lines = flow ? Box_Next(view, flow) : nullptr;
    if (!lines || Box_Kind(lines) != BOX_KIND_LINE_CONTAINER)
        return false;
    LayoutLineBox *line = InlineLayout_FirstLine(view, (LayoutLineContainer *)lines);
    if (!line)
        return false;
    int32_t x = 0, y = 0;
    Layout_BoxDocumentPosition(view, lines, &x, &y);
    *left = x + line->x;
    *right = x + line->x + line->width;
    return true;
}

// The page the Chromium comparison draws: four paragraphs, each opening
// with floated images of known sizes (opaque.* 32 x 24, sized.png 40 x 10,
// clear.png 20 x 16).
TEST_F(ReplacedFloatsTest, FloatIsAsWideAsTheImagesMarginBox)
{
    PageRender r;
    PageRenderOptions options;
    ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(TestPaths_Data() + "/render/chromium/float_images.html"), options))
        << r.error;
    LayoutView *view = &PageRender_Frame(&r)->viewport.layout;
    std::vector<LayoutElementBox *> floats;
    Layout_WalkSubtree(view, &Layout_TopLayer(view)->node, [&](LayoutNode *node, bool entering) {
        if (entering && Box_Kind(node) == BOX_KIND_ELEMENT) {
            uint32_t code = ((LayoutElementBox *)node)->box.construction;
            if (code == CONSTRUCT_LEFT_FLOAT || code == CONSTRUCT_RIGHT_FLOAT)
                floats.push_back((LayoutElementBox *)node);
        }
        return 1;
    });
    struct Want {
        const char *what;
        int32_t width, height;
        bool left;
    } want[] = {
        {"float:left, its own size", 32, 24, true},
        {"float:left, width and height given", 20, 15, true},
        {"align=left hspace=8", 8 + 32 + 8, 24, true},
        {"align=right hspace=8", 8 + 40 + 8, 10, false},
        {"float:left with border and padding", 2 + 3 + 20 + 3 + 2, 2 + 3 + 16 + 3 + 2, true},
    };
    ASSERT_EQ(std::size(want), floats.size()) << PageRender_BoxDump(&r);
    const int32_t body_left = 10, body_right = 240 - 10;
    for (size_t k = 0; k < floats.size(); k++) {
        SCOPED_TRACE(want[k].what);
        BoxRect rect;
        ASSERT_TRUE(Box_GetRect(&floats[k]->node, &rect));
        EXPECT_EQ(want[k].width, rect.width);
        EXPECT_EQ(want[k].height, rect.height);
        int32_t x = 0, y = 0;
        Layout_BoxDocumentPosition(view, &floats[k]->node, &x, &y);
        if (want[k].left)
            EXPECT_EQ(body_left, x);
        else
            EXPECT_EQ(body_right, x + rect.width);
    }
    // The text beside: the first line of each paragraph starts right of its
    // left floats and ends left of its right one.
    for (size_t k : {0, 1, 2}) {
        SCOPED_TRACE(want[k].what);
        int32_t left = 0, right = 0;
        ASSERT_TRUE(FirstLineBeside(view, floats[k], &left, &right));
        EXPECT_GE(left, body_left + want[k].width);
    }
    int32_t left = 0, right = 0;
    ASSERT_TRUE(FirstLineBeside(view, floats[4], &left, &right));
    EXPECT_GE(left, body_left + want[4].width);
    EXPECT_LE(right, body_right - want[3].width);
}

}  // namespace
