// render_damage_test.cpp: pages loaded and laid out by the engine, painted
// with Paint_Damage (Paint_Rect inside the display's paint) over a grid of
// damaged rectangles: inside each rectangle the pixels of a whole
// Paint_View, outside it the surface untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/handle_heap.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_paths.h"

namespace {

class RenderDamageTest : public PageRenderTest {};

TEST_F(RenderDamageTest, DamagedRectanglesGiveTheWholePaintsPixels)
{
    const int32_t w = 240, h = 320;
    std::vector<Rect> grid;
    for (int32_t y = 0; y < h; y += 40)
        for (int32_t x = 0; x < w; x += 48)
            grid.push_back({x, y, 48, 40});
    for (Rect odd : {Rect{7, 3, 33, 91}, Rect{0, 95, 240, 17}, Rect{115, 0, 3, 320}, Rect{200, 300, 100, 100}})
        grid.push_back(odd);
    const std::vector<uint32_t> blank((size_t)w * h, 0x123456);
    for (const char *page : {"z_index", "hidden_block", "outline_offset_5", "colours", "chromium/floats",
                             "chromium/wrapping", "chromium/table", "chromium/borders", "inline_layers"}) {
        SCOPED_TRACE(page);
        PageRender r;
        ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(TestPaths_Data() + "/render/" + page + ".html"),
                                    PageRenderOptions()))
            << r.error;
        const std::vector<uint32_t> whole = PageRender_Paint(&r, 0, nullptr);
        ASSERT_NE(blank, whole);
        for (const Rect &d : grid) {
            std::vector<uint32_t> part = PageRender_Paint(&r, 0, &d);
            int wrong = 0;
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++) {
                    bool inside = x >= d.x && x < d.x + d.width && y >= d.y && y < d.y + d.height;
                    size_t i = (size_t)y * w + x;
                    wrong += part[i] != (inside ? whole[i] : blank[i]);
                }
            EXPECT_EQ(0, wrong) << d.x << "," << d.y << "," << d.width << "," << d.height;
        }
        PageRender_Close(&r);
    }
}

// Text runs are painted from the document's text, which stays put while
// the layers are painted though blocks move: here every fill of the
// display allocates, and every allocation moves the blocks not locked.
DisplayRecord unwrapped;
void allocating_fill(DisplayView view, DisplayGc gc, const Rect *rect, uint32_t colour)
{
    Heap_Free(Heap_Alloc(16));
    unwrapped.fill_rect(view, gc, rect, colour);
}

TEST_F(RenderDamageTest, DocumentTextHeldWhileBlocksMove)
{
    PageRender r;
    ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(TestPaths_Data() + "/render/clipped_text.html"),
                                PageRenderOptions()))
        << r.error;
    const std::vector<uint32_t> still = PageRender_Paint(&r, 0, nullptr);
    DisplayRecord *d = PageRender_Display(&r);
    unwrapped = *d;
    d->fill_rect = allocating_fill;
    HeapDebugMoveAll = 1;
    const std::vector<uint32_t> moving = PageRender_Paint(&r, 0, nullptr);
    HeapDebugMoveAll = 0;
    *d = unwrapped;
    EXPECT_EQ(still, moving);
    PageRender_Close(&r);
}

}  // namespace
