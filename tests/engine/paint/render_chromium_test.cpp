// render_chromium_test.cpp: qvrender against headless Chromium. The pages
// of tests/data/render/chromium/ (collapsing margins, floats and clear,
// box-font text wrapping at known widths, solid borders, a fixed-width
// table with spacing, captions of painted tables, fixed table layout, cell
// baselines and heights, PNG, GIF and JPEG images opaque and fully
// transparent, with and without width and height, tiled and placed
// background images, root and body backgrounds from style rules; absolutely
// positioned boxes at their static positions; images on the baseline of a
// line of text; inline-blocks on their last line's baseline or the line's
// top; floats (also one holding a float) and positioned boxes as wide as
// their content; relatively positioned inline elements, images and
// inline-blocks; inline elements with backgrounds and borders inside 70
// nested spans over several lines; elements hidden by display:none, blocks that clip their
// overflow, horizontal rules; a documentation page; spaces collapsing
// across the edges of inline elements; blocks that clip their overflow,
// tables and block images beside floats; fixed boxes sized by the viewport;
// line breaks alone on their lines; the first line's text indent; list
// items that clip their overflow around floats, text beside floated images
// with borders and margins, floats before paragraphs with margins, floats
// met inside nested blocks set in from their flow's edge, floats that
// begin partway down a line; white-space on any element;
// content widths of preformatted text before images and of blocks with
// margins and paddings inside floats, inline-blocks and cells) are
// served by Python's http.server on loopback and drawn by both at 240 x 320
// and at 800 x 320; ImageMagick's `compare -metric AE` must count 0
// differing pixels.
// One Chromium takes every picture (support/chromium_shots.h), once the
// page and the box font it loads over the network have arrived. Skipped
// only when there is no chromium program.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/net_host.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/chromium_shots.h"
#include "support/headless_chromium.h"

namespace {

const char *const kChromium = "/usr/bin/chromium";

// Every page is drawn in a narrow view and in a wide one, 320 pixels high;
// a page named "name@W" only in a view W pixels wide.
const int kViewWidths[] = {240, 800};
const int kViewHeight = 320;

class ChromiumCompareTest : public ::testing::TestWithParam<const char *> {
protected:
    static LoopbackServer server;
    static void SetUpTestSuite()
    {
        if (access(kChromium, X_OK) == 0)
            LoopbackServer_Start(&server, {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                                           TestPaths_Data()});
    }
    static void TearDownTestSuite() { LoopbackServer_Stop(&server); }
    void SetUp() override
    {
        if (access(kChromium, X_OK) != 0)
            GTEST_SKIP() << "no chromium program at " << kChromium;
        ASSERT_GT(server.port, 0) << "http.server did not start";
        std::string pattern = ::testing::TempDir() + "qvchromium-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        dir_ = pattern;
    }
    void TearDown() override
    {
        if (!dir_.empty())
            (void)std::system(("rm -rf " + ShellQuote(dir_)).c_str());
    }
    std::string Url(const std::string &page) const
    {
        return "http://127.0.0.1:" + std::to_string(server.port) + "/render/chromium/" + page + ".html";
    }
    // qvrender's picture against Chromium's in a view `width` pixels wide,
    // Chromium shooting up to three times until they agree; the pixels that
    // differ at the last try.
    long Compare(const std::string &page, int width)
    {
        const std::string size = std::to_string(width);
        const std::string ours = dir_ + "/qvrender-" + size + ".png";
        int status = -1;
        std::string said = CommandOutput(TestPaths_Tools() + "/qvrender --width " + size + " --height " +
                                             std::to_string(kViewHeight) + " " + ShellQuote(Url(page)) + " " +
                                             ShellQuote(ours) + " 2>&1",
                                         &status);
        EXPECT_EQ(0, status) << said;
        return ChromiumPixelsDiffering(ours, Url(page), width, kViewHeight, dir_);
    }
    std::string dir_;
};

LoopbackServer ChromiumCompareTest::server;

TEST_P(ChromiumCompareTest, SamePixels)
{
    const std::string param = GetParam();
    const size_t at = param.find('@');
    const std::string page = param.substr(0, at);
    std::vector<int> widths(std::begin(kViewWidths), std::end(kViewWidths));
    if (at != std::string::npos)
        widths = {std::atoi(param.c_str() + at + 1)};
    for (int width : widths)
        EXPECT_EQ(0, Compare(page, width)) << page << " at " << width << " px";
}

INSTANTIATE_TEST_SUITE_P(Pages, ChromiumCompareTest,
                         ::testing::Values("margins", "floats", "wrapping", "borders", "table", "after_table", "caption",
                                           "images", "backgrounds",
                                           // Tables: captions, fixed columns.
                                           "caption_paint", "fixed_columns", "cell_baselines", "cell_heights",
                                           // The canvas: a root background from a style rule covers
                                           // the whole page, a body's moves there when the root has none.
                                           "html_background", "body_background",
                                           // Static positions, atomic inline items, shrink-to-fit widths.
                                           "static_position", "inline_images", "shrink_to_fit", "inline_blocks",
                                           "nested_floats",
                                           // Elements hidden by display:none; blocks that clip
                                           // their overflow; rules between paragraphs.
                                           "hidden", "overflow", "rules",
                                           // A documentation page: sidebar, hidden navigation,
                                           // code blocks that scroll, a layout table 100% wide.
                                           "documentation@800",
                                           // Inline elements: backgrounds over their lines, relative offsets;
                                           // relative images and inline-blocks, alone and in relative spans.
                                           "inline_backgrounds", "relative_inline", "relative_images",
                                           "relative_inline_blocks",
                                           // Inline elements inside 70 others over several lines: a
                                           // background, borders above and below, a link.
                                           "deep_inline",
                                           // Background images of inline elements over their lines: a
                                           // tiled or across-repeating one on every line, any other on
                                           // the first.
                                           "inline_background_images",
                                           // Floated images as wide as their margin box, hspace
                                           // included. Table widths: percentages of the containing
                                           // block (beside a float, in fixed layout, nested in a
                                           // percentage cell); automatic ones no wider than it, also
                                           // in a float.
                                           "float_images", "percent_tables",
                                           // Spaces on both sides of an element's edge: one space between
                                           // the words, which are drawn where they were measured.
                                           "spaces",
                                           // Blocks that clip their overflow, tables and block images
                                           // beside floats: narrowed, or moved down below them; floats
                                           // inside such blocks and inside floats, with padding below;
                                           // boxes sized by their content holding a float and such a block.
                                           "beside_floats", "beside_floats_nested", "floats_inside",
                                           // Floats met inside nested blocks set in by margins, padding
                                           // and borders: placed in the middle of a line, below a line
                                           // too full for them, in an outer block; the lines after them
                                           // and in the blocks inside wrap beside them.
                                           "floats_deep",
                                           // Floats that begin partway down a line (also one made
                                           // tall by an inline-block): the line keeps clear of them
                                           // over its whole height, narrowed beside them or moved
                                           // below their top.
                                           "floats_mid_line",
                                           // Fixed boxes measured against the viewport: stretched
                                           // between two offsets, a percentage of its width and
                                           // height, inside a relative block, shrunk to fit.
                                           "fixed_boxes",
                                           // Line breaks: two in a row leave an empty line, one
                                           // at the start does, one at the end does not.
                                           "line_breaks",
                                           // The first line's text indent, also with right and
                                           // centred text, hanging, and before an inline element.
                                           "text_indent",
                                           // List items that clip their overflow hold their floats and
                                           // their content's margins; text keeps off a floated image's
                                           // borders and margins; a float before a paragraph stays at
                                           // the line's top above the paragraph's margin, and moves down
                                           // with a block whose top margin collapses with the paragraph's.
                                           "float_contain", "float_margins", "float_before_margin",
                                           "floats_adjoining",
                                           // Only an anchor with an href takes the link colour.
                                           "anchors",
                                           // Lengths in ems that fall between pixels round to the nearest.
                                           "em_margins",
                                           // Margins collapse through empty blocks zero pixels high,
                                           // not through ones with a min-height, padding, a border,
                                           // a pixel of height or a line of text.
                                           "empty_blocks",
                                           // List markers a space before their text, also beside an
                                           // item that begins with a paragraph, a div, a nested list
                                           // or a paragraph inside a div, on that block's first line.
                                           "list_blocks",
                                           // white-space from rules and style attributes on PRE: kept
                                           // spaces that wrap, kept lines with collapsed spaces.
                                           "white_space",
                                           // white-space on other elements: pre, pre-wrap, pre-line and nowrap
                                           // by style attribute and rule on divs, paragraphs and spans, nested;
                                           // kept spaces hanging where lines wrap, tabs, a pre's first newline.
                                           "white_space_blocks",
                                           // Boxes sized by their content: a preformatted block before an
                                           // image keeps its line ends when measured again after layout
                                           // (floats, a 100% table); the margins, borders and paddings of
                                           // the blocks inside count before those blocks are laid out
                                           // (a cell's list, floats, an inline-block, border-box widths).
                                           "pre_image_widths", "shrink_edges"));

}  // namespace
