// Nearest, box-average and bilinear scaling against numpy versions of the
// integer formulas, and the row bookkeeping of scaled frames.
#include "engine/image/image.h"

#include "pixel_support.h"

namespace {

using PixelScale = PaintTest;

// Random frames scaled by each method, with and without plane, with rows
// still missing, and parts of the scaled image.
TEST_F(PixelScale, ScalersEqualTheNumpyReference)
{
    struct Case { int32_t format, W, H, W2, H2, x, y, w, h, complete, quality; };
    const Case cases[] = {
        {5, 100, 100, 40, 40, 0, 0, 40, 40, 100, 1},  // box: 2 x 2 or 3 x 3
        {5, 100, 100, 60, 60, 0, 0, 60, 60, 100, 1},  // bilinear
        {5, 100, 100, 100, 50, 0, 0, 100, 50, 100, 1},// nearest: not reduced both ways
        {5, 100, 100, 40, 40, 0, 0, 40, 40, 100, 0},  // quality off: nearest
        {9, 37, 23, 11, 7, 0, 0, 11, 7, 23, 1},       // box with plane
        {9, 37, 23, 30, 20, 3, 2, 20, 15, 23, 1},     // bilinear part with plane
        {9, 37, 23, 30, 20, 0, 0, 30, 20, 9, 1},      // bilinear, rows missing
        {5, 37, 23, 11, 7, 0, 0, 11, 7, 10, 1},       // box, rows missing
        {5, 13, 9, 12, 8, 0, 0, 12, 8, 9, 1},         // bilinear at the right and bottom edges
        {3, 17, 11, 40, 30, 5, 5, 20, 20, 11, 0},     // nearest 32 with plane, enlarged
        {1, 17, 11, 5, 4, 0, 0, 5, 4, 11, 0},
        {8, 100, 100, 50, 50, 0, 0, 50, 50, 40, 0},   // 40 rows complete: rows 0 to 19
    };
    std::vector<std::string> lines;
    std::vector<ImageFrame> sources;
    for (const Case &c : cases) {
        int bpp = c.format == 1 || c.format == 3 ? 4 : 2;
        ImageFrame probe = MakeFrame(c.format, c.W, c.H);
        Bytes rows((size_t)probe.row_bytes * c.H), plane;
        ImageFrame_ReleasePixels(&probe);
        for (uint8_t &b : rows) b = (uint8_t)rng();
        if (PixelFormat_IsPlane(c.format)) {
            plane.resize((size_t)c.W * c.H);
            for (uint8_t &b : plane) b = rng() % 3 == 0 ? 255 : (uint8_t)rng();
        }
        ImageFrame f = MakeFrame(c.format, c.W, c.H, rows, plane);
        f.rows_complete = c.complete;
        sources.push_back(f);
        char head[160];
        std::snprintf(head, sizeof head, "scale %d %d %d %d %d %d %d %d %d %d %d %d ",
                      c.format == 1 || c.format == 3 ? 1 : c.format == 8 ? 5 : c.format,
                      PixelFormat_IsPlane(c.format), c.W, c.H, c.W2, c.H2, c.x, c.y, c.w, c.h,
                      c.complete, c.quality);
        // Format 8 is low byte first; the oracle reads high byte first, so
        // give it the bytes swapped for nearest scaling (which only moves
        // pixels).
        Bytes oracle_rows = rows;
        if (c.format == 8)
            for (size_t i = 0; i + 1 < oracle_rows.size(); i += 2)
                std::swap(oracle_rows[i], oracle_rows[i + 1]);
        lines.push_back(head + Hex(oracle_rows) + " " + Hex(plane));
        (void)bpp;
    }
    auto answers = RunOracle(lines);
    ASSERT_EQ(lines.size(), answers.size()) << "the oracle did not answer";
    for (size_t k = 0; k < lines.size(); k++) {
        const Case &c = cases[k];
        SCOPED_TRACE(k);
        table.quality = c.quality;
        ImageFrame dst;
        std::memset(&dst, 0, sizeof dst);
        dst.table = &table;
        ImageFrame_SetFormat(&dst, c.format);
        PixelRect r = {c.x, c.y, c.w, c.h};
        ASSERT_EQ(1, sources[k].descriptor->scale(&sources[k], c.W2, c.H2, &r, &dst));
        EXPECT_EQ(c.w, dst.width);
        EXPECT_EQ(c.h, dst.height);
        Bytes expect = Unhex(answers[k][0]);
        int bpp = c.format == 1 || c.format == 3 ? 4 : 2;
        int64_t rows = (int64_t)expect.size() / (c.w * bpp);
        if (c.format == 8) {
            for (size_t i = 0; i + 1 < expect.size(); i += 2)
                std::swap(expect[i], expect[i + 1]);
            EXPECT_EQ(20, rows);
        }
        dst.rows_complete = (int32_t)rows;
        EXPECT_EQ(expect, Packed(&dst, bpp));
        if (PixelFormat_IsPlane(c.format))
            EXPECT_EQ(Unhex(answers[k][1]), Plane(&dst, (int32_t)rows));
        ImageFrame_ReleasePixels(&dst);
        ImageFrame_ReleasePixels(&sources[k]);
    }
}

// Boxes of transparent plane bytes: four of four give 255, two of four 127.
TEST_F(PixelScale, BoxAveragesThePlane)
{
    table.quality = 1;
    Bytes plane = {255, 255, 255, 0, 0, 0,
                   255, 255, 255, 0, 0, 0,
                   255, 255, 255, 255, 255, 255,
                   255, 255, 255, 255, 255, 255};
    ImageFrame src = MakeFrame(9, 6, 4, {}, plane);
    // 6 x 4 to 2 x 1: boxes of 3 x 4.
    ImageFrame dst;
    std::memset(&dst, 0, sizeof dst);
    dst.table = &table;
    ImageFrame_SetFormat(&dst, 9);
    PixelRect r = {0, 0, 2, 1};
    ASSERT_EQ(1, src.descriptor->scale(&src, 2, 1, &r, &dst));
    EXPECT_EQ((Bytes{255, 127}), Plane(&dst, 1));
    ImageFrame_ReleasePixels(&dst);
    // Sizes below 1 answer 0.
    EXPECT_EQ(0, src.descriptor->scale(&src, 0, 1, &r, &dst));
    ImageFrame_ReleasePixels(&src);
}

// The rows complete and changed band follow the scale, rounded up and cut
// to the rectangle.
TEST_F(PixelScale, ScaledRowBookkeeping)
{
    struct Case { int32_t complete, first, count, y, h; int32_t want_complete, want_first, want_count; };
    const Case cases[] = {
        {10, 0, 0, 0, 30, 15, 0, 0},
        {7, 0, 0, 0, 30, 11, 0, 0},
        {10, 0, 0, 12, 18, 3, 0, 0},
        {20, 4, 5, 12, 18, 18, 0, 2},   // band 6..14 (ceil 13.5) cut at 12
        {20, 12, 3, 0, 30, 30, 18, 5},  // band 18..22.5 -> 18..23
    };
    for (const Case &c : cases) {
        ImageFrame src = MakeFrame(4, 8, 20);
        src.rows_complete = c.complete;
        src.first_changed_row = c.first;
        src.changed_row_count = c.count;
        src.flags |= IMAGE_FRAME_CONVERTED;
        ImageFrame dst;
        std::memset(&dst, 0, sizeof dst);
        dst.table = &table;
        ImageFrame_SetFormat(&dst, 4);
        PixelRect r = {0, c.y, 8, c.h};
        ASSERT_EQ(1, ImageFrame_Scale(&src, 8, 30, &r, &dst));
        EXPECT_EQ(c.want_complete, dst.rows_complete) << c.complete << " " << c.y;
        EXPECT_EQ(c.want_first, dst.first_changed_row);
        EXPECT_EQ(c.want_count, dst.changed_row_count);
        EXPECT_TRUE(dst.flags & IMAGE_FRAME_CONVERTED);
        EXPECT_TRUE(dst.flags & IMAGE_FRAME_OPAQUE);
        ImageFrame_ReleasePixels(&dst);
        ImageFrame_ReleasePixels(&src);
    }
    // No scale operation: 0.
    ImageFrame src = MakeFrame(21, 4, 4), dst;
    std::memset(&dst, 0, sizeof dst);
    PixelRect r = {0, 0, 2, 2};
    EXPECT_EQ(0, ImageFrame_Scale(&src, 2, 2, &r, &dst));
    ImageFrame_ReleasePixels(&src);
}

// Format 20 crops instead of scaling.
TEST_F(PixelScale, CropKeepsTheSourceUnscaled)
{
    Bytes rows(8 * 3);
    for (size_t i = 0; i < rows.size(); i++) rows[i] = (uint8_t)(i + 10);
    ImageFrame src = MakeFrame(20, 6, 3, rows);  // row bytes 8
    ImageFrame dst;
    std::memset(&dst, 0, sizeof dst);
    dst.table = &table;
    ImageFrame_SetFormat(&dst, 20);
    PixelRect r = {4, 1, 5, 5};  // 2 columns and 2 rows remain in the source
    ASSERT_EQ(1, src.descriptor->scale(&src, 3, 3, &r, &dst));
    dst.rows_complete = 3;
    EXPECT_EQ((Bytes{22, 23, 8, 30, 31, 8, 8, 8, 8}), Packed(&dst, 1));
    ImageFrame_ReleasePixels(&dst);
    ImageFrame_ReleasePixels(&src);
}

}  // namespace
