// page_images_test.cpp: images of real pages, served by Python's
// http.server on loopback, loaded by the engine's frame viewer and painted
// into the raster display (the pages of tests/data/render/images/):
// an image without width and height is laid out again at its own size
// once that is known, and a corrupt or missing image shows its
// placeholder in the box its attributes give it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/net_host.h"
#include "support/page_render.h"
#include "support/test_host.h"

namespace {

const uint32_t kDivBackground = 0xffffcc, kBlue = 0x0066cc, kOrange = 0xff9900;

class PageImagesTest : public EngineTest {
protected:
    static LoopbackServer server;
    static void SetUpTestSuite()
    {
        LoopbackServer_Start(&server, {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                                       QV_TESTDATA_DIR});
    }
    static void TearDownTestSuite() { LoopbackServer_Stop(&server); }
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 16 << 20;
        return o;
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
        ASSERT_GT(server.port, 0) << "http.server did not start";
    }
    void TearDown() override
    {
        NetHost_Stop();
        EngineTest::TearDown();
    }
    // The page's pixels at 240 x 320 (empty when it did not load).
    std::vector<uint32_t> Paint(const std::string &page)
    {
        PageRender r;
        std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/render/images/" + page + ".html";
        if (!PageRender_Load(&r, url, PageRenderOptions())) {
            ADD_FAILURE() << page << ": " << r.error;
            return {};
        }
        return PageRender_Paint(&r, 0, nullptr);
    }
    static uint32_t At(const std::vector<uint32_t> &pixels, int32_t x, int32_t y) { return pixels[(size_t)y * 240 + x]; }
};

LoopbackServer PageImagesTest::server;

// sized.png is 40 x 10: four 10-pixel columns, blue, orange, blue, orange.
// The first image has no size of its own in the page: its box takes the
// image's size once known, and the second image (20 x 5) follows it.
TEST_F(PageImagesTest, ImageWithoutSizeIsLaidOutAgainAtItsOwnSize)
{
    std::vector<uint32_t> p = Paint("reflow");
    ASSERT_FALSE(p.empty());
    const struct {
        int32_t x, y;
        uint32_t colour;
    } cases[] = {
        {10, 10, kBlue}, {25, 19, kOrange}, {49, 10, kOrange},            // the first image, 40 x 10
        {50, 10, kBlue}, {54, 14, kBlue}, {55, 10, kOrange}, {69, 14, kOrange},   // the second, 20 x 5
        {50, 15, kDivBackground}, {70, 10, kDivBackground},                // around it, the line
        {10, 20, 0xffffff},                                                // the line is 10 high
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.colour, At(p, c.x, c.y)) << c.x << "," << c.y;
}

// A corrupt PNG and a 404, each 40 x 30 by its attributes: the placeholder
// frames the box and the div's background shows inside; the image after
// them is in its place, scaled to 40 x 30.
TEST_F(PageImagesTest, BrokenImagesShowTheirPlaceholder)
{
    std::vector<uint32_t> p = Paint("broken");
    ASSERT_FALSE(p.empty());
    for (int32_t left : {10, 50}) {
        SCOPED_TRACE(left);
        for (int32_t x : {left, left + 39})
            for (int32_t y : {10, 39})
                EXPECT_NE(kDivBackground, At(p, x, y)) << "frame corner " << x << "," << y;
        EXPECT_NE(kDivBackground, At(p, left + 20, 10));
        EXPECT_EQ(kDivBackground, At(p, left + 20, 25));
        EXPECT_EQ(kDivBackground, At(p, left + 5, 20));
    }
    EXPECT_EQ(kBlue, At(p, 90, 10));
    EXPECT_EQ(kOrange, At(p, 100, 39));
    EXPECT_EQ(kDivBackground, At(p, 130, 10));
}

}  // namespace
