// raster_blend_test.cpp: the page surface's pixel routines against a plain
// channel-by-channel reference (tests/tools/raster_ref.py) on random
// bitmaps, and the edge cases of fills and overlapping copies.
#include "shell/host/raster_blend.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

// A bitmap with the routines' row stride: surface pixels (0xFFRRGGBB), or
// with Pixel = uint16_t a 5-6-5 frame's rows.
template <typename Pixel>
struct Rows {
    int32_t width, height;
    std::vector<Pixel> store;
    // The stride counts pixels, not bytes: 32-bit rows are packed, so it is the width itself,
    // while a 5-6-5 row's byte length is halved because a pixel there takes two bytes.
    static int64_t stride(int32_t w) { return sizeof(Pixel) == 4 ? w : Raster_RowBytes565(w) / 2; }
    Rows(int32_t w, int32_t h) : width(w), height(h), store((size_t)(stride(w) * h), 0) {}
    Pixel *bits() { return store.data(); }
    // There is no bounds check: a column past the width lands in the row's padding or in the next
    // row, so callers stay within width and height.
    Pixel &at(int32_t x, int32_t y) { return store[(size_t)(y * stride(width) + x)]; }
    // The whole store is filled, row padding included, with one draw a pixel. Tests seed the
    // generator with a constant, so adding or removing a draw changes all later bitmaps of that
    // test.
    void randomise(std::mt19937 &rng)
    {
        for (auto &p : store)
            p = sizeof(Pixel) == 4 ? (Pixel)(RASTER_OPAQUE | (rng() & 0xFFFFFF)) : (Pixel)rng();
    }
    // Gives the pixels row by row in hex and leaves out any row padding, so the reference sees a
    // tightly packed width x height bitmap whatever the stride.
    std::string line()
    {
        std::ostringstream s;
        s << std::hex;
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++)
                s << (uint32_t)at(x, y) << ' ';
        return s.str();
    }
};
using Bitmap = Rows<uint32_t>;
using Frame565 = Rows<uint16_t>;

template <typename T>
std::string hex_line(const std::vector<T> &v)
{
    std::ostringstream s;
    s << std::hex;
    // The cast makes a byte print as a number; an ostream would write a uint8_t as a character.
    for (T x : v)
        s << (uint32_t)x << ' ';
    return s.str();
}

// The reference's answers to the commands, one vector of words a command.
std::vector<std::vector<uint32_t>> reference(const std::string &commands)
{
    char path[] = "/tmp/raster_ref_XXXXXX";
    // mkstemp creates a file of its own for each call, so tests running at the same time don't
    // overwrite each other's commands. The checks here are EXPECT because ASSERT can't be used in
    // a function that returns a value.
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    {
        std::ofstream(path) << commands;
    }
    // Starts as a failure, so the check below passes only if the run reports success.
    int status = -1;
    std::vector<std::string> lines = CommandLines(
        "/usr/bin/python3 " + TestPaths_Data() + "/../tools/raster_ref.py < " + path, &status);
    std::remove(path);
    close(fd);
    EXPECT_EQ(status, 0);
    std::vector<std::vector<uint32_t>> answers;
    for (const std::string &l : lines) {
        // Each output line becomes one vector of hex words. A blank line gives an empty vector,
        // and the callers' at(0) then throws instead of reading past its end.
        std::istringstream s(l);
        std::vector<uint32_t> words;
        uint32_t w;
        while (s >> std::hex >> w)
            words.push_back(w);
        answers.push_back(words);
    }
    return answers;
}

template <typename Pixel>
std::vector<uint32_t> pixels_of(Rows<Pixel> &b)
{
    // Same order as line(), row by row without padding, so the result compares directly with an
    // answer to a bitmap command.
    std::vector<uint32_t> v;
    for (int32_t y = 0; y < b.height; y++)
        for (int32_t x = 0; x < b.width; x++)
            v.push_back(b.at(x, y));
    return v;
}

// The Part's step table for a scaled size n of a source of size N.
std::vector<uint8_t> step_table(uint32_t n, uint32_t N)
{
    std::vector<uint8_t> t;
    // Positions have 10 fraction bits and start half a step in, which samples the middle of each
    // source span. Entries are advances from the previous source index, the first from 0. For n =
    // 9 and N = 30 the step is 3413 and the positions 1706, 5119, 8532 give indices 1, 4, 8, so
    // the table starts 1, 3, 4. Equal sizes give 0, 1, 1 and so on. n must not be 0, and an
    // advance must fit in a byte.
    uint32_t step = N * 1024 / n, acc = step / 2, previous = 0;
    for (uint32_t i = 0; i < n; i++) {
        t.push_back((uint8_t)((acc >> 10) - previous));
        previous = acc >> 10;
        acc += step;
    }
    return t;
}

// The blend tests below write this table's length as a plain 6, in the index and in the count of
// results, so a change of length must be made there too.
const uint32_t kLevels[] = {0, 7, 8, 128, 248, 255};

TEST(RasterPixels, ColoursStayExactAndBlendAgreesWithReference)
{
    // Colours are drawn as written, the ones 5-6-5 used to shift included.
    EXPECT_EQ(Raster_Pixel(0x000000), 0xFF000000u);
    EXPECT_EQ(Raster_Pixel(0xFDFDF8), 0xFFFDFDF8u);
    EXPECT_EQ(Raster_Pixel(0xEEEEFF), 0xFFEEEEFFu);
    // Widening repeats a channel's top bits in its low ones, so full stays full: in 0x8410 the
    // five-bit 16 becomes 128 + 4 = 0x84 and the six-bit 32 becomes 128 + 2 = 0x82.
    EXPECT_EQ(Raster_Widen565(0xFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(Raster_Widen565(0x8410), 0xFF848284u);
    // The level is the share of the second pixel: 0 keeps the first exactly and 255 gives the
    // second exactly, with no rounding at either end.
    EXPECT_EQ(Raster_Blend(0xFF123456, 0xFFABCDEF, 0), 0xFF123456u);
    EXPECT_EQ(Raster_Blend(0xFF123456, 0xFFABCDEF, 255), 0xFFABCDEFu);

    std::mt19937 rng(45);
    std::ostringstream commands;
    std::vector<uint32_t> narrow, sources, destinations, levels;
    // The multiples of 0x0841 raise red and blue by 1 and green by 2. From c = 32 on, blue carries
    // into green's lowest bit, which brings the odd greens: 32 gives 0x0820, green 1. The 64
    // values thus reach every value of each channel.
    for (uint32_t c = 0; c < 64; c++)
        narrow.push_back(c * 0x0841 & 0xFFFF);
    for (int i = 0; i < 300; i++)
        narrow.push_back(rng() & 0xFFFF);
    for (uint32_t p : narrow)
        commands << "widen " << std::hex << p << "\n";
    for (int i = 0; i < 600; i++) {
        sources.push_back(RASTER_OPAQUE | (rng() & 0xFFFFFF));
        destinations.push_back(RASTER_OPAQUE | (rng() & 0xFFFFFF));
        // The first 300 pairs go through the level table in turn, 50 pairs a level; the rest take
        // any level from 0 to 255.
        levels.push_back(i < 300 ? kLevels[i % 6] : rng() & 0xFF);
        // These numbers come out in hex because the stream is still in hex from the widen commands
        // above.
        commands << "blend " << sources.back() << ' ' << destinations.back() << ' ' << levels.back() << "\n";
    }
    auto answers = reference(commands.str());
    // Answers come in command order, the widened pixels first and then the blends. The count is
    // asserted because the loops below index by that order.
    ASSERT_EQ(answers.size(), narrow.size() + sources.size());
    for (size_t i = 0; i < narrow.size(); i++)
        EXPECT_EQ(Raster_Widen565((uint16_t)narrow[i]), answers[i].at(0)) << std::hex << narrow[i];
    for (size_t i = 0; i < sources.size(); i++)
        EXPECT_EQ(Raster_Blend(sources[i], destinations[i], levels[i]), answers[narrow.size() + i].at(0))
            << std::hex << sources[i] << ' ' << destinations[i] << " level " << std::dec << levels[i];
}

TEST(RasterFill, WritesExactlyTheRectangle)
{
    // The rectangles run from a single column to the whole 9 x 5 bitmap; the last two have no
    // width or no height and must write nothing.
    struct Case {
        int32_t x, y, w, h;
    } cases[] = {{3, 1, 1, 3}, {0, 0, 2, 2}, {1, 2, 2, 1}, {1, 0, 7, 4}, {2, 3, 6, 2}, {0, 0, 9, 5}, {4, 4, 0, 1},
                 {4, 4, 3, 0}};
    for (const Case &c : cases) {
        Bitmap b(9, 5);
        std::fill(b.store.begin(), b.store.end(), 0xFF111111);
        Raster_Fill(b.bits(), c.x, c.y, c.w, c.h, 0xFFF0000F, b.width);
        int written = 0;
        for (int32_t y = 0; y < b.height; y++)
            for (int32_t x = 0; x < b.width; x++) {
                bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                EXPECT_EQ(b.at(x, y), inside ? 0xFFF0000Fu : 0xFF111111u) << x << "," << y;
                written += b.at(x, y) == 0xFFF0000F;
            }
        EXPECT_EQ(written, (c.w > 0 && c.h > 0) ? c.w * c.h : 0);
    }
}

TEST(RasterCopy, OverlappingMovesEqualACopyThroughATemporary)
{
    // The moves go down, up, right, left and diagonally both ways by one, each overlapping its
    // source; the last, from row 0 to row 6, doesn't overlap. Copying in the wrong direction would
    // read pixels already overwritten: moving right by one from the left end would spread column 0
    // over the row.
    struct Case {
        int32_t sx, sy, w, h, dx, dy;
    } cases[] = {{1, 1, 6, 4, 1, 2}, {1, 2, 6, 4, 1, 1}, {0, 0, 7, 6, 1, 0}, {1, 0, 7, 6, 0, 0},
                 {2, 1, 5, 5, 3, 2}, {3, 2, 5, 5, 2, 1}, {0, 0, 8, 1, 0, 6}};
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        Bitmap b(9, 7);
        b.randomise(rng);
        // The expected result uses the same routine twice, but between separate buffers, where the
        // copying order can't matter. Comparing whole stores also catches writes outside the
        // target.
        Bitmap expected = b, temporary(c.w, c.h);
        Raster_Copy(temporary.bits(), 0, 0, c.w, c.h, expected.bits(), c.sx, c.sy, c.w, expected.width);
        Raster_Copy(expected.bits(), c.dx, c.dy, c.w, c.h, temporary.bits(), 0, 0, expected.width, c.w);
        EXPECT_EQ(Raster_Copy(b.bits(), c.dx, c.dy, c.w, c.h, b.bits(), c.sx, c.sy, b.width, b.width), 1);
        EXPECT_EQ(b.store, expected.store) << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy;
    }
}

TEST(RasterHalfBright, HalvesEveryChannel)
{
    std::mt19937 rng(11);
    Bitmap src(7, 3), dst(9, 4);
    src.randomise(rng);
    // White has a known answer, checked apart from the reference: 255 halves to 127, 0x7F, and the
    // top byte stays 0xFF.
    src.at(0, 0) = 0xFFFFFFFF;
    dst.randomise(rng);
    Bitmap before = dst;
    std::ostringstream commands;
    for (uint32_t p : pixels_of(src))
        commands << "half " << std::hex << p << "\n";
    auto answers = reference(commands.str());
    ASSERT_EQ(answers.size(), 21u);
    // Odd width at an odd destination column: pairs and a last single pixel.
    Raster_HalfBrightCopy(dst.bits(), 1, 1, 7, 3, src.bits(), 0, 0, dst.width, src.width);
    EXPECT_EQ(dst.at(1, 1), 0xFF7F7F7Fu);
    for (int32_t y = 0; y < dst.height; y++)
        for (int32_t x = 0; x < dst.width; x++) {
            // Answers hold the 7 x 3 source row by row, so destination (3, 2) takes answer 1 * 7 +
            // 2 = 9. Outside the rectangle the earlier pixels must remain.
            bool inside = x >= 1 && x < 8 && y >= 1 && y < 4;
            EXPECT_EQ(dst.at(x, y), inside ? answers[(size_t)((y - 1) * 7 + x - 1)].at(0) : before.at(x, y));
        }
}

TEST(RasterBlends, AgreeWithReferenceOnRandomBitmaps)
{
    std::mt19937 rng(2026);
    std::ostringstream commands;
    // Results are stored in the order their commands are written, and each command records the
    // bitmap before the routine changes it. The comparison at the end relies on both.
    std::vector<Bitmap> results;

    // Colour blends at every level of the table through the soft band's
    // one-level bands and directly.
    struct Band {
        // Some bands leave the 17 x 13 bitmap and have to be clipped: the third would reach column
        // 22 and row 17, and the last starts at -2, -1 with a bottom of 20 on a height of 6.
        int32_t x, y, w, h, left, top, right, bottom;
        uint32_t inner, outer;
    } bands[] = {{4, 3, 10, 6, 3, 2, 4, 3, 0, 255},  {0, 0, 8, 5, 2, 2, 2, 2, 64, 128},
                 {12, 8, 10, 9, 5, 4, 6, 7, 255, 0}, {5, 5, 4, 4, 0, 0, 0, 0, 0, 255},
                 {3, 2, 9, 7, 1, 1, 1, 1, 128, 128}, {-2, -1, 8, 6, 4, 3, 9, 20, 30, 220}};
    for (const Band &band : bands) {
        Bitmap b(17, 13);
        b.randomise(rng);
        uint32_t colour = rng() & 0xFFFFFF;
        commands << std::dec << "band " << b.width << ' ' << b.height << ' ' << band.x << ' ' << band.y << ' '
                 << band.w << ' ' << band.h << ' ' << band.left << ' ' << band.top << ' ' << band.right << ' '
                 << band.bottom << ' ' << colour << ' ' << band.inner << ' ' << band.outer << "\n"
                 << b.line() << "\n";
        Raster_SoftBand(b.bits(), band.x, band.y, band.w, band.h, b.width, b.height, band.left, band.top,
                        band.right, band.bottom, colour, band.inner, band.outer);
        results.push_back(b);
    }

    // Scaled blends with the step tables of a page map.
    struct Scaled {
        int32_t src_w, src_h, w, h, dx, dy;
    } scales[] = {{40, 30, 13, 9, 3, 3}, {37, 61, 9, 20, 2, 1}, {16, 16, 16, 16, 0, 0}, {25, 7, 5, 7, 1, 0}};
    for (const Scaled &s : scales) {
        // The destination is larger than the scaled image by dx columns on the left, 2 on the
        // right, dy rows above and 1 below, so a write beyond the image shows up as a difference.
        Bitmap src(s.src_w, s.src_h), dst(s.w + s.dx + 2, s.h + s.dy + 1);
        src.randomise(rng);
        dst.randomise(rng);
        auto columns = step_table((uint32_t)s.w, (uint32_t)s.src_w);
        auto rows = step_table((uint32_t)s.h, (uint32_t)s.src_h);
        commands << std::dec << "scaled " << dst.width << ' ' << dst.height << ' ' << s.dx << ' ' << s.dy << ' '
                 << s.w << ' ' << s.h << ' ' << src.width << ' ' << src.height << " 0 0\n"
                 << dst.line() << "\n"
                 << src.line() << "\n"
                 << hex_line(columns) << "\n"
                 << hex_line(rows) << "\n";
        Raster_ScaledBlend(dst.bits(), s.dx, s.dy, s.w, s.h, src.bits(), 0, 0, dst.width, src.width,
                           columns.data(), rows.data(), 200);
        results.push_back(dst);
    }

    // Image blends: levels from the table and at random, in runs so that
    // whole pairs and quads of one kind occur, odd widths and offsets.
    auto level = [&](int i) -> uint32_t {
        // Levels change every four pixels and repeat every sixteen: indices 0 to 3 give 0, 4 to 7
        // give 255, 8 to 11 a table level, 12 to 15 a random one.
        int run = (i / 4) % 4;
        return run == 0 ? 0 : run == 1 ? 255 : run == 2 ? kLevels[rng() % 6] : rng() & 0xFF;
    };
    for (int trial = 0; trial < 4; trial++) {
        // The offsets and sizes shift together but stay inside both bitmaps: sx + w is 9 and dx +
        // w is 11 in each trial, and sy + h is the full source height. These calls therefore test
        // no clipping.
        int32_t sw = 11 + trial, sh = 6, w = 9 - trial, h = 5, sx = trial, sy = 1, dx = 2 + trial, dy = trial % 2;
        Bitmap dst(15, 8);
        dst.randomise(rng);
        std::vector<uint32_t> src32((size_t)(sw * sh));
        // The level goes in the top byte, above a random colour; the shift binds tighter than the
        // or.
        for (size_t i = 0; i < src32.size(); i++)
            src32[i] = (rng() & 0xFFFFFF) | level((int)i) << 24;
        commands << std::dec << "image32 " << dst.width << ' ' << dst.height << ' ' << dx << ' ' << dy << ' ' << w
                 << ' ' << h << ' ' << sw << ' ' << sh << ' ' << sx << ' ' << sy << "\n"
                 << dst.line() << "\n"
                 << hex_line(src32) << "\n";
        Raster_ImageBlend32(dst.bits(), dx, dy, w, h, src32.data(), sx, sy, dst.width, sw);
        results.push_back(dst);

        Bitmap dst16(15, 8);
        Frame565 src16(sw, sh);
        dst16.randomise(rng);
        src16.randomise(rng);
        // The levels lie in a plane of their own, one byte a pixel and sw bytes a row, without the
        // padding a 5-6-5 row may have.
        std::vector<uint8_t> plane((size_t)(sw * sh));
        for (size_t i = 0; i < plane.size(); i++)
            plane[i] = (uint8_t)level((int)i);
        commands << std::dec << "image16 " << dst16.width << ' ' << dst16.height << ' ' << dx << ' ' << dy << ' '
                 << w << ' ' << h << ' ' << sw << ' ' << sh << ' ' << sx << ' ' << sy << "\n"
                 << dst16.line() << "\n"
                 << src16.line() << "\n"
                 << hex_line(plane) << "\n";
        Raster_ImageBlend16(dst16.bits(), dx, dy, w, h, src16.bits(), sx, sy, dst16.width, sw, plane.data());
        results.push_back(dst16);

        // An opaque 5-6-5 frame: as the blend with every level 0.
        Bitmap copied(15, 8);
        copied.randomise(rng);
        commands << std::dec << "image16 " << copied.width << ' ' << copied.height << ' ' << dx << ' ' << dy << ' '
                 << w << ' ' << h << ' ' << sw << ' ' << sh << ' ' << sx << ' ' << sy << "\n"
                 << copied.line() << "\n"
                 << src16.line() << "\n"
                 << hex_line(std::vector<uint8_t>(plane.size(), 0)) << "\n";
        Raster_Copy565(copied.bits(), dx, dy, w, h, src16.bits(), sx, sy, copied.width, sw);
        results.push_back(copied);
    }

    // Colour blends straight.
    for (uint32_t l : kLevels) {
        Bitmap b(7, 3);
        b.randomise(rng);
        uint32_t colour = rng() & 0xFFFFFF;
        // Each of the 21 pixels gets its own blend command, with the colour as first pixel and the
        // bitmap's pixel as second, so level 0 paints the plain colour and 255 leaves the bitmap
        // alone.
        std::ostringstream blends;
        for (uint32_t p : pixels_of(b))
            commands << "blend " << std::hex << Raster_Pixel(colour) << ' ' << p << ' ' << l << "\n";
        Raster_ColourBlend(b.bits(), 0, 0, 7, 3, b.width, colour, l);
        results.push_back(b);
    }

    auto answers = reference(commands.str());
    // The 22 band, scaled and image results have one answer line each, while the 6 colour blends
    // have one a pixel: 22 + 6 * 21 = 148 answers.
    size_t blend_lines = 6 * 21;
    ASSERT_EQ(answers.size(), results.size() - 6 + blend_lines);
    // The position in the answers runs on through both loops, since the second takes 21 answers
    // for each result and the result's index no longer matches.
    size_t at = 0;
    for (size_t r = 0; r < results.size() - 6; r++, at++)
        EXPECT_EQ(pixels_of(results[r]), answers[at]) << "case " << r;
    for (size_t r = results.size() - 6; r < results.size(); r++) {
        std::vector<uint32_t> expected;
        for (size_t i = 0; i < 21; i++, at++)
            expected.push_back(answers[at].at(0));
        EXPECT_EQ(pixels_of(results[r]), expected) << "colour blend at level " << kLevels[r - (results.size() - 6)];
    }
}

}  // namespace
