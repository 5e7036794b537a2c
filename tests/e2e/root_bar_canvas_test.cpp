// root_bar_canvas_test.cpp: qvcanvas --tap in the track of the root view's
// own vertical bar (shown with --bar-width) pages the canvas down: its PNG
// equals a render of the same page moved up by one page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"

namespace {

// The canvas is 300 x 400. With the engine's bar 16 wide the canvas's own
// bars show as well (16 on the offscreen platform): the root view is 284 x
// 384, its vertical bar at x 268 to 283, its track below the 16-pixel up
// arrow; one page is the view's 384 pixels.
constexpr int kBarWidth = 16;
constexpr int kPage = 384;
constexpr int kPageWidth = 268;
const char *const kTrackPoint = "276,300";   // below the thumb at the top

class RootBarCanvas : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qv-root-bar-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        ASSERT_TRUE(WritePage("long.html", 0));
        ASSERT_TRUE(WritePage("moved.html", kPage));
    }
    void TearDown() override { CommandOutput("rm -rf " + ShellQuote(dir_)); }

    // 150 bands of 20 pixels in distinct colours, the body moved up by `up`.
    bool WritePage(const std::string &name, int up)
    {
        std::ofstream page(dir_ + "/" + name);
        page << "<html><body style=\"margin:0;margin-top:-" << up << "px\">";
        for (int i = 0; i < 150; i++) {
            char colour[8];
            std::snprintf(colour, sizeof colour, "%02x%02x%02x", (i * 37) % 256, (i * 91) % 256, (i * 53) % 256);
            page << "<div style=\"height:20px;background:#" << colour << "\">Band " << i << "</div>";
        }
        page << "</body></html>";
        return page.good();
    }
    int Canvas(const std::string &page, const std::string &options, const std::string &name)
    {
        int status = -1;
        CommandOutput(ShellQuote(TestPaths_Tools() + "/qvcanvas") + " --size 300x400 " + options + " " +
                          ShellQuote("file://" + dir_ + "/" + page) + " " + ShellQuote(Png(name)) + " 2>/dev/null",
                      &status);
        return status;
    }
    std::string Png(const std::string &name) const { return dir_ + "/" + name + ".png"; }
    // Differing pixels of the page area (left of the engine's bar, above
    // the canvas's horizontal bar) of two canvases; -1 when not compared.
    long PageDiffers(const std::string &a, const std::string &b)
    {
        for (const std::string &name : {a, b})
            CommandOutput("convert " + ShellQuote(Png(name)) + " -crop " + std::to_string(kPageWidth) + "x" +
                          std::to_string(kPage) + "+0+0 +repage " + ShellQuote(Png(name + "-page")));
        return Xvfb_CompareAE(Png(a + "-page"), Png(b + "-page"), 0);
    }

    std::string dir_;
};

TEST_F(RootBarCanvas, TapInTheLowerTrackShowsThePageScrolledByOnePage)
{
    const std::string bar = "--bar-width " + std::to_string(kBarWidth);
    ASSERT_EQ(0, Canvas("long.html", bar, "plain"));
    ASSERT_EQ(0, Canvas("long.html", bar + " --tap " + kTrackPoint, "tap"));
    ASSERT_EQ(0, Canvas("moved.html", bar, "moved"));
    EXPECT_LT(0, PageDiffers("plain", "moved"));   // the pages differ at all
    EXPECT_EQ(0, PageDiffers("tap", "moved"));
    // Without the engine's bar the point is the page's: nothing scrolls.
    ASSERT_EQ(0, Canvas("long.html", "", "bare"));
    ASSERT_EQ(0, Canvas("long.html", std::string("--tap ") + kTrackPoint, "bare-tap"));
    EXPECT_EQ(0, PageDiffers("bare", "bare-tap"));
}

TEST_F(RootBarCanvas, BadBarWidthsAreUsageErrors)
{
    for (const char *options : {"--bar-width", "--bar-width -1", "--bar-width 257", "--bar-width 1x"})
        EXPECT_EQ(1, Canvas("long.html", options, "bad")) << options;
}

}  // namespace
