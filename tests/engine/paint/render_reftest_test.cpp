// render_reftest_test.cpp: pixel reftests through qvrender. Each page of
// tests/data/render/ with a "-ref" twin draws what the twin's simpler
// markup draws, counted by ImageMagick's `compare -metric AE` (0 pixels
// differ); the tick-step clock and a 16-bit surface give the pixels of a
// plain run; a load that fails exits non-zero.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

std::string Page(const std::string &name) { return TestPaths_Data() + "/render/" + name + ".html"; }

class RenderReftest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "qvrender-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        dir_ = pattern;
    }
    void TearDown() override { (void)std::system(("rm -rf " + ShellQuote(dir_)).c_str()); }

    // qvrender's exit status for the page (a path or URL) with the options,
    // the PNG written to dir_/out.png.
    int Render(const std::string &input, const std::string &options, const std::string &out)
    {
        int status = -1;
        CommandOutput(TestPaths_Tools() + "/qvrender " + options + " " + ShellQuote(input) + " " +
                          ShellQuote(Png(out)) + " 2>&1",
                      &status);
        return status;
    }
    std::string Png(const std::string &name) const { return dir_ + "/" + name + ".png"; }
    // Pixels that differ between two PNGs, -1 when compare could not tell.
    long Differing(const std::string &a, const std::string &b)
    {
        int status = -1;
        std::string out = CommandOutput("compare -metric AE " + ShellQuote(Png(a)) + " " + ShellQuote(Png(b)) +
                                            " null: 2>&1",
                                        &status);
        if (status != 0 && status != 1)
            return -1;
        return std::strtol(out.c_str(), nullptr, 10);
    }
    // The page and its reference, rendered alike; the pixels that differ.
    long AgainstReference(const std::string &name, const std::string &options = "")
    {
        EXPECT_EQ(0, Render(Page(name), options, name)) << name;
        EXPECT_EQ(0, Render(Page(name + "-ref"), options, name + "-ref")) << name;
        return Differing(name, name + "-ref");
    }
    std::string dir_;
};

TEST_F(RenderReftest, PagesDrawAsTheirSimplerReferences)
{
    const struct {
        const char *page, *what;
    } cases[] = {
        {"z_index", "positioned boxes stacked by z-index, one below a normal block, as markup in that order"},
        {"empty_clip", "an empty clip draws nothing of the box or its content"},
        {"hidden_block", "a hidden block paints no background or border while its visible child shows"},
        {"outline_offset_3", "an outline of offset -10 on a 12-pixel box draws nothing at width 3"},
        {"outline_offset_5", "and a 2-pixel column at 5 to 7 at width 5"},
        {"overflow_hidden", "overflow: hidden clips a wider child to the padding box"},
        {"root_border", "the root element's border and height from its style, over the page background"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(0, AgainstReference(c.page)) << c.page << ": " << c.what;
}



TEST_F(RenderReftest, TickStepClockAndFullPaintGiveThePlainPixels)
{
    ASSERT_EQ(0, Render(Page("z_index"), "", "plain"));
    ASSERT_EQ(0, Render(Page("z_index"), "--tick-step 1", "stepped"));
    EXPECT_EQ(0, Differing("plain", "stepped"));
    // The whole document of a page no taller than the view is the view.
    ASSERT_EQ(0, Render(Page("z_index"), "--full", "full"));
    EXPECT_EQ(0, Differing("plain", "full"));
}

TEST_F(RenderReftest, TickStepClockGivesThePlainPixelsOfNestedBlocksBesideFloats)
{
    // Loaded in many slices, each going on inside the blocks the slices
    // before it entered: the lines at every depth keep off the floats and
    // every block is as tall as a load in one piece makes it.
    ASSERT_EQ(0, Render(Page("nested_slices"), "--full", "plain"));
    ASSERT_EQ(0, Render(Page("nested_slices"), "--full --tick-step 1", "stepped"));
    EXPECT_EQ(0, Differing("plain", "stepped"));
}

TEST_F(RenderReftest, FullPaintOfAPageTallerThanAMillionRows)
{
    // libpng refuses more than a million rows unless told otherwise. A
    // narrow, tall view keeps the bands few.
    ASSERT_EQ(0, Render(Page("tall"), "--full --width 8 --height 8000", "tall"));
    std::ifstream png(Png("tall"), std::ios::binary);
    unsigned char head[24] = {};
    ASSERT_TRUE(png.read((char *)head, sizeof head));
    uint32_t width = (uint32_t)head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19];
    uint32_t height = (uint32_t)head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23];
    EXPECT_EQ(8u, width);
    EXPECT_EQ(1000100u, height);
}

TEST_F(RenderReftest, SmallScreenWrapsPreformattedText)
{
    // In small-screen mode pre text breaks at its spaces as ordinary text
    // does; without it the line runs on past the view.
    EXPECT_EQ(0, AgainstReference("small_screen", "--small-screen"));
    ASSERT_EQ(0, Render(Page("small_screen"), "", "wide_line"));
    EXPECT_GT(Differing("wide_line", "small_screen-ref"), 0);
}

TEST_F(RenderReftest, SixteenBitSurfaceGivesTheQuantisedPixels)
{
    ASSERT_EQ(0, Render(Page("colours"), "", "wide"));
    ASSERT_EQ(0, Render(Page("colours"), "--depth 16", "narrow"));
    // The 32-bit picture cut to 5-6-5 and widened by bit replication.
    std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGB')\n"
        "def q(v, bits):\n"
        "    v >>= 8 - bits\n"
        "    return (v << (8 - bits)) | (v >> (2 * bits - 8))\n"
        "im.putdata([(q(r, 5), q(g, 6), q(b, 5)) for r, g, b in im.getdata()])\n"
        "im.save(sys.argv[2])\n";
    int status = -1;
    CommandOutput("/usr/bin/python3 -c " + ShellQuote(script) + " " + ShellQuote(Png("wide")) + " " +
                      ShellQuote(Png("quantised")),
                  &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(0, Differing("narrow", "quantised"));
}

// A file: URL of plain text is drawn (it once timed out): the picture holds
// more than the background's colour.
TEST_F(RenderReftest, FilePlainTextIsDrawn)
{
    std::ofstream(dir_ + "/lines.txt") << "first line of text\nsecond line\n";
    ASSERT_EQ(0, Render("file://" + dir_ + "/lines.txt", "", "lines"));
    std::string colours = CommandOutput("convert " + ShellQuote(Png("lines")) + " -format %k info: 2>/dev/null");
    EXPECT_GT(std::atol(colours.c_str()), 1) << colours;
}

TEST_F(RenderReftest, FailedLoadsAndBadArgumentsExitNonZero)
{
    EXPECT_EQ(3, Render(dir_ + "/missing.html", "", "missing"));
    EXPECT_NE(0, access(Png("missing").c_str(), F_OK));
    EXPECT_EQ(1, Render(Page("z_index"), "--depth 24", "bad"));
    EXPECT_EQ(1, Render(Page("z_index"), "--width 0", "bad"));
}

}  // namespace
