// The raster test display: text in the box font against FreeType's
// rendering of the box font's TrueType file, fills under a clip, borders
// and outlines, and the log it keeps.
#include "support/raster_display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "engine/base/charset.h"
#include "support/command_output.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

class RasterDisplayTest : public EngineTest {
protected:
    // Rows of '#' (pixel in colour) and '.' over width x height from 0, 0.
    static std::vector<std::string> Rows(const RasterDisplay &d, int32_t width, int32_t height, uint32_t colour)
    {
        std::vector<std::string> rows;
        for (int32_t y = 0; y < height; y++) {
            std::string row;
            for (int32_t x = 0; x < width; x++)
                row += d.Pixel(x, y) == colour ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }
};

// FreeType draws the TrueType box font, written by the tools script, with
// the same squares, advances and ascent as the raster display draws the
// box font; the file in tests/data is the script's.
TEST_F(RasterDisplayTest, TextMatchesTheTrueTypeBoxFont)
{
    std::string dir = ::testing::TempDir() + "box_font_" + std::to_string(getpid());
    std::string fresh = dir + ".ttf";
    int status = -1;
    CommandOutput("/usr/bin/python3 " + TestPaths_Source() + "/tools/box_font_ttf.py " + fresh, &status);
    ASSERT_EQ(0, status) << "tools/box_font_ttf.py failed (python3-fonttools missing?)";
    const char *text = "Ab c!\xc3\xa9";  // a two-byte character takes one advance
    for (const std::string &font : {fresh, TestPaths_Data() + "/box-font.ttf"}) {
        for (int32_t size : {10, 15, 20}) {
            int32_t width = 7 * size, height = size + 4;
            RasterDisplay d(width, height);
            d.record.draw_text(nullptr, (DisplayGc)1, (DisplayFont)(intptr_t)(0x10000 + size), text,
                               (int32_t)std::strlen(text), CHARSET_UTF8, 0, 0, 6 * size, size, 0x000000, 0);
            std::vector<std::string> want =
                CommandLines("/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/box_font_oracle.py " + font +
                             " " + std::to_string(size) + " " + std::to_string(width) + " " + std::to_string(height) +
                             " '" + std::string("Ab c!\xc3\xa9") + "'");
            ASSERT_EQ((size_t)height + 1, want.size()) << font;
            int32_t ascent = (4 * size + 2) / 5;
            EXPECT_EQ("metrics " + std::to_string(ascent) + " " + std::to_string(size - ascent) + " " +
                          std::to_string(6 * size),
                      want[0])
                << font << " " << size;
            want.erase(want.begin());
            EXPECT_EQ(want, Rows(d, width, height, 0x000000)) << font << " " << size;
        }
    }
    std::remove(fresh.c_str());
}

TEST_F(RasterDisplayTest, FillsBordersClipsAndOutlines)
{
    RasterDisplay d(20, 12);
    Rect clip = {2, 0, 20, 12};
    d.record.set_clip(nullptr, (DisplayGc)1, &clip);
    Rect all = {0, 0, 20, 12};
    d.record.fill_rect(nullptr, (DisplayGc)1, &all, 0x00ff00);
    Rect got;
    d.record.get_clip(nullptr, (DisplayGc)1, &got);
    EXPECT_EQ(2, got.x);
    EXPECT_EQ(18, got.width);
    EXPECT_EQ(0xffffffu, d.Pixel(1, 5));   // left of the clip
    EXPECT_EQ(0x00ff00u, d.Pixel(2, 5));
    // A border of two pixels, every side its own colour, drawn solid
    // whatever the style word says.
    Rect outer = {4, 1, 10, 10}, inner = {6, 3, 6, 6};
    const uint32_t colours[4] = {0xff0000, 0x0000ff, 0x00ffff, 0xffff00};
    d.record.draw_border(nullptr, (DisplayGc)1, &outer, &inner, colours, 0x2b2b2b2b);
    EXPECT_EQ(0xff0000u, d.Pixel(8, 1));   // top
    EXPECT_EQ(0x0000ffu, d.Pixel(13, 6));  // right
    EXPECT_EQ(0x00ffffu, d.Pixel(8, 10));  // bottom
    EXPECT_EQ(0xffff00u, d.Pixel(4, 6));   // left
    EXPECT_EQ(0x00ff00u, d.Pixel(8, 6));   // inside: untouched
    // An outline of thickness 1 as a frame around the rectangle.
    Rect ring = {7, 4, 4, 4};
    d.record.draw_focus_rect(nullptr, (DisplayGc)1, &ring, 1);
    EXPECT_EQ(0u, d.Pixel(6, 3));
    EXPECT_EQ(0u, d.Pixel(11, 8));
    EXPECT_EQ(0x00ff00u, d.Pixel(8, 5));
    // Text in colour none draws nothing; the log keeps every call.
    d.record.draw_text(nullptr, (DisplayGc)1, (DisplayFont)(intptr_t)(0x10000 + 4), "xx", 2, CHARSET_UTF8, 2, 2, 8,
                       4, 0xff000000u, 0);
    EXPECT_EQ(0x00ff00u, d.Pixel(2, 2));
    EXPECT_EQ(1u, d.recording.of("fill_rect").size());
    EXPECT_EQ(1u, d.recording.of("draw_border").size());
    EXPECT_EQ(1u, d.recording.of("draw_text").size());
}

}  // namespace
