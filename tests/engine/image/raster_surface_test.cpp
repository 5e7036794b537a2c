// Raster surfaces: the blit table, scaled fills and outlines, mitred
// borders against a Python rasteriser, and frame blits.
#include "engine/image/raster_surface.h"

#include "pixel_support.h"

namespace {

// Make sets up the one shared blit table for a format, creates a surface on it and zeroes its
// buffer. The tests then draw through the RasterSurface calls, read the result back through Buffer
// or Pixel32, and free the surface themselves. Because each Make initialises the same table again,
// a test frees its surface before it makes the next one, and the table has to live as long as the
// surface.
class RasterSurfaces : public PaintTest {
protected:
    HeapHandle Make(int32_t format, int32_t lw, int32_t lh, int32_t pw, int32_t ph)
    {
        EXPECT_EQ(1, BlitTable_Init(&blit, RASTER_TABLE_CONSTANT, format));
        HeapHandle s = RasterSurface_Create(&blit, lw, lh, pw, ph);
        if (s) {
            // The handle's block holds the surface record, while the pixels sit in a second handle
            // that must be locked to be read or written.
            RasterSurface *r = (RasterSurface *)s->block;
            std::memset(Heap_Lock(r->buffer), 0, (size_t)r->row_bytes * r->rows);
            Heap_Unlock(r->buffer);
        }
        return s;
    }
    static Bytes Buffer(HeapHandle s)
    {
        RasterSurface *r = (RasterSurface *)s->block;
        uint8_t *b = (uint8_t *)Heap_Lock(r->buffer);
        Bytes out(b, b + (size_t)r->row_bytes * r->rows);
        Heap_Unlock(r->buffer);
        return out;
    }
    // Only for surfaces with four bytes per pixel; x is multiplied by 4 whatever the format. The
    // whole buffer is copied on each call.
    static uint32_t Pixel32(HeapHandle s, int x, int y)
    {
        Bytes b = Buffer(s);
        uint32_t v;
        std::memcpy(&v, b.data() + (size_t)y * ((RasterSurface *)s->block)->row_bytes + 4 * x, 4);
        return v;
    }
    BlitTable blit;
};

TEST_F(RasterSurfaces, BlitTableFormats)
{
    const struct { int32_t format; int ok; } cases[] = {{1, 1}, {2, 1}, {4, 1}, {3, 0}, {8, 0}, {0, 0}};
    for (auto c : cases) {
        BlitTable t;
        // Filled with a non-zero pattern so that the checks below show that the fields are written
        // even when the format is refused.
        std::memset(&t, 0xAB, sizeof t);
        EXPECT_EQ(c.ok, BlitTable_Init(&t, RASTER_TABLE_CONSTANT, c.format)) << c.format;
        EXPECT_EQ(c.format, t.format);
        EXPECT_EQ(RASTER_TABLE_CONSTANT, t.constant);
        EXPECT_EQ(nullptr, t.host_draw_hook);
        if (c.ok) {
            EXPECT_EQ(RasterSurface_FillRect, t.fill_rect);
            EXPECT_EQ(RasterSurface_DrawFrame, t.draw_frame);
        }
    }
    BlitTable t;
    BlitTable_Init(&t, RASTER_TABLE_CONSTANT, 2);
    HeapHandle s = t.create(&t, 10, 10, 10, 10);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(4, ((RasterSurface *)s->block)->bytes_per_pixel);
    t.free(s);
}

// Sizes: a buffer past the limit, or empty, gives no surface.
TEST_F(RasterSurfaces, OversizedSurfacesAreRefused)
{
    BlitTable_Init(&blit, RASTER_TABLE_CONSTANT, 2);
    // 40000 x 40000 x 4 is 6400000000 bytes. Cut to 32 bits that would be 2105032704, a size that
    // looks valid, so the limit has to be tested on the full product.
    EXPECT_EQ(nullptr, RasterSurface_Create(&blit, 40000, 40000, 40000, 40000));
    // The logical size stays a valid 10 x 10 here, so the refusal comes from the pixel size alone.
    EXPECT_EQ(nullptr, RasterSurface_Create(&blit, 10, 10, 0, 10));
    EXPECT_EQ(nullptr, RasterSurface_Create(&blit, 10, 10, -5, 10));
    HeapHandle s = RasterSurface_Create(&blit, 10, 10, 10, 10);
    EXPECT_NE(nullptr, s);
    RasterSurface_Free(s);
}

TEST_F(RasterSurfaces, ScaledFillsAndFrames)
{
    // Logical 240 x 320 on 480 x 640 pixels: {10, 10, 5, 5} fills 20 to 29.
    HeapHandle s = Make(4, 240, 320, 480, 640);
    ASSERT_NE(nullptr, s);
    PixelRect r = {10, 10, 5, 5};
    RasterSurface_FillRect(s, &r, 0x00ff0000, 0);
    Bytes b = Buffer(s);
    // The loop covers five pixels more on each side than the filled square, to catch an edge that
    // is one pixel off.
    for (int y = 15; y < 35; y++)
        for (int x = 15; x < 35; x++) {
            uint16_t v;
            // A row is 480 pixels of 2 bytes, 960 bytes.
            std::memcpy(&v, b.data() + y * 960 + 2 * x, 2);
            // The scale is 2: the left edge is 10 x 2 = 20 and the right edge (10 + 5) x 2 = 30,
            // which is exclusive.
            bool in = x >= 20 && x <= 29 && y >= 20 && y <= 29;
            // Red 0xff keeps its upper five bits, 31, and 31 << 11 is 0xF800.
            EXPECT_EQ(in ? 0xF800 : 0, v) << x << "," << y;
        }
    // A transparent colour and another mode draw nothing.
    Bytes before = Buffer(s);
    // Covers the whole logical surface, so a fill that did draw would show in the comparison.
    PixelRect big = {0, 0, 240, 320};
    RasterSurface_FillRect(s, &big, 0xff00ff00, 0);
    RasterSurface_FillRect(s, &big, 0x0000ff00, 2);
    EXPECT_EQ(before, Buffer(s));
    RasterSurface_Free(s);

    // Unscaled: a frame of width 1 around {10, 10, 20, 20} is the ring of
    // {9, 9, 22, 22} outside it.
    s = Make(2, 40, 40, 40, 40);
    PixelRect fr = {10, 10, 20, 20};
    RasterSurface_FrameRect(s, &fr, 0x00123456, 1);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++) {
            bool outer = x >= 9 && x < 31 && y >= 9 && y < 31;
            bool inner = x >= 10 && x < 30 && y >= 10 && y < 30;
            EXPECT_EQ(outer && !inner ? 0x00123456u : 0u, Pixel32(s, x, y)) << x << "," << y;
        }
    RasterSurface_Free(s);
}

TEST_F(RasterSurfaces, ClipsAndSizes)
{
    HeapHandle s = Make(1, 100, 50, 200, 100);
    PixelRect clip = {10, 5, 20, 10}, got;
    RasterSurface_SetClip(s, &clip);
    RasterSurface_GetClip(s, &got);
    EXPECT_EQ(0, std::memcmp(&clip, &got, sizeof got));
    RasterSurface *r = (RasterSurface *)s->block;
    // Two pixels per logical unit: x 10 becomes 20 and width 20 becomes 40, while GetClip above
    // still answers in logical units.
    EXPECT_EQ(20, r->pixel_clip.x);
    EXPECT_EQ(40, r->pixel_clip.w);
    // A clip in the lower right of a scaled surface stays in pixels.
    PixelRect low = {60, 30, 40, 20};
    RasterSurface_SetClip(s, &low);
    // 60 x 2 = 120 and 40 x 2 = 80, so the clip ends exactly at the right edge, 200. Vertically it
    // runs from 60 to 100.
    EXPECT_EQ(120, r->pixel_clip.x);
    EXPECT_EQ(80, r->pixel_clip.w);
    EXPECT_EQ(40, r->pixel_clip.h);
    PixelRect all = {0, 0, 100, 50};
    RasterSurface_FillRect(s, &all, 0x00000001, 0);
    // One pixel left of the clip stays empty; the next two checks take its first and its last
    // pixel.
    EXPECT_EQ(0u, Pixel32(s, 119, 60));
    EXPECT_EQ(1u, Pixel32(s, 120, 60));
    EXPECT_EQ(1u, Pixel32(s, 199, 99));
    int32_t w = 0, h = 0;
    RasterSurface_SetLogicalSize(s, 50, 25);
    // Either output may be null; the two getters are each called with a different one left out.
    RasterSurface_GetLogicalSize(s, &w, nullptr);
    RasterSurface_GetPixelSize(s, nullptr, &h);
    EXPECT_EQ(50, w);
    EXPECT_EQ(100, h);
    // A new logical size drops the clip that was set, 80 pixels wide, and opens it to the full
    // pixel width.
    EXPECT_EQ(200, r->pixel_clip.w);
    // A zero logical size draws nothing.
    RasterSurface_SetLogicalSize(s, 0, 25);
    // The buffer still holds the fill from above, so the comparison is with this copy and not with
    // zeros.
    Bytes before = Buffer(s);
    RasterSurface_FillRect(s, &all, 0x00000002, 0);
    RasterSurface_FrameRect(s, &all, 0x00000002, 1);
    EXPECT_EQ(before, Buffer(s));
    RasterSurface_Free(s);
}

// Mitred borders equal the rasteriser of the triangle and rectangle
// formulas.
TEST_F(RasterSurfaces, BordersEqualThePythonRasteriser)
{
    // The pixel size stands before the logical size here, the reverse of the order that Make
    // takes.
    struct Case { int32_t format, pw, ph, lw, lh; PixelRect clip, outer, inner; };
    const Case cases[] = {
        {2, 40, 30, 40, 30, {0, 0, 40, 30}, {2, 2, 30, 20}, {6, 5, 20, 12}},
        {2, 40, 30, 40, 30, {0, 0, 40, 30}, {0, 0, 40, 30}, {10, 1, 15, 27}},
        {2, 40, 30, 40, 30, {5, 4, 20, 9}, {2, 2, 30, 20}, {6, 5, 20, 12}},  // clipped
        {4, 60, 45, 40, 30, {0, 0, 40, 30}, {3, 3, 30, 20}, {7, 5, 20, 12}}, // scaled 1.5
        {4, 60, 45, 40, 30, {10, 0, 20, 13}, {3, 3, 30, 20}, {4, 9, 28, 8}},
        {1, 25, 25, 50, 50, {0, 0, 50, 50}, {-4, -4, 40, 40}, {8, 8, 10, 10}}, // scaled down, outside
        {2, 40, 30, 40, 30, {0, 0, 40, 30}, {2, 2, 30, 20}, {2, 2, 30, 20}},   // no width
    };
    // The fourth colour has 0xff in its top byte, like the colour that a fill skips in
    // ScaledFillsAndFrames. The oracle gets the same four values and decides what that side looks
    // like.
    const uint32_t colours[4] = {0x00112233, 0x00445566, 0x00778899, 0xffaabbcc};
    std::vector<std::string> lines;
    for (const Case &c : cases) {
        // Large enough for any values: 6 characters for the word, 17 signed numbers of up to 11
        // and 4 unsigned ones of up to 10, each with a blank, make 254, and the terminator 255.
        char line[256];
        // The oracle reads the fields by position, so this order has to match pixel_oracle.py. It
        // is given bytes per pixel, 2 for format 4 and 4 otherwise, not the format.
        std::snprintf(line, sizeof line,
                      "border %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %u %u %u %u",
                      c.pw, c.ph, c.lw, c.lh, c.format == 4 ? 2 : 4, c.clip.x, c.clip.y, c.clip.w,
                      c.clip.h, c.outer.x, c.outer.y, c.outer.w, c.outer.h, c.inner.x, c.inner.y,
                      c.inner.w, c.inner.h, colours[0], colours[1], colours[2], colours[3]);
        lines.push_back(line);
    }
    auto answers = RunOracle(lines);
    // Has to stop the test here, since the loop below indexes answers by case and Python may have
    // printed nothing.
    ASSERT_EQ(lines.size(), answers.size()) << "the oracle did not answer";
    for (size_t k = 0; k < lines.size(); k++) {
        const Case &c = cases[k];
        HeapHandle s = Make(c.format, c.lw, c.lh, c.pw, c.ph);
        RasterSurface_SetClip(s, &c.clip);
        RasterSurface_DrawBorder(s, &c.outer, &c.inner, colours);
        // The whole buffer is compared, so pixels outside the border and outside the clip must
        // match as well.
        EXPECT_EQ(Unhex(answers[k][0]), Buffer(s)) << k;
        RasterSurface_Free(s);
    }
}

// Borders as wide as a length goes (a page's border="2147483647"): the
// corners lie far outside the surface, every pixel between the outer and
// the inner rectangle takes one of the four colours and the inner one none.
TEST_F(RasterSurfaces, BordersWiderThanThePixelRange)
{
    struct Case { PixelRect outer, inner; };
    // In the first case the outer rectangle ends at -2147483600 + 2147483647 = 47, past both
    // surface edges, so it covers all pixels. In the third it ends at -1, so nothing may be drawn
    // at all.
    const Case cases[] = {
        {{-2147483600, -2147483600, INT32_MAX, INT32_MAX}, {10, 10, 20, 10}},
        {{0, 0, INT32_MAX, INT32_MAX}, {5, 6, 7, 8}},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {-20, -20, 10, 10}},   // inner above the surface
    };
    const uint32_t colours[4] = {0x00112233, 0x00445566, 0x00778899, 0x00aabbcc};
    for (const Case &c : cases) {
        HeapHandle s = Make(2, 40, 30, 40, 30);
        ASSERT_NE(nullptr, s);
        RasterSurface_DrawBorder(s, &c.outer, &c.inner, colours);
        for (int y = 0; y < 30; y++)
            for (int x = 0; x < 40; x++) {
                // The edges are added in 64 bits so that the expectation itself cannot overflow
                // near the ends of the 32-bit range.
                bool inner = x >= c.inner.x && x < (int64_t)c.inner.x + c.inner.w && y >= c.inner.y &&
                             y < (int64_t)c.inner.y + c.inner.h;
                bool outer = x >= c.outer.x && x < (int64_t)c.outer.x + c.outer.w && y >= c.outer.y &&
                             y < (int64_t)c.outer.y + c.outer.h;
                uint32_t p = Pixel32(s, x, y) & 0x00ffffff;
                if (inner || !outer)
                    EXPECT_EQ(0u, p) << x << "," << y;
                else
                    EXPECT_TRUE(p == colours[0] || p == colours[1] || p == colours[2] || p == colours[3])
                        << x << "," << y << " " << std::hex << p;
            }
        RasterSurface_Free(s);
    }
}

// A 10 x 10 region at the frame's bottom drawn 20 x 20 doubles every pixel
// and reads no row outside the region (the frame's block ends with it).
TEST_F(RasterSurfaces, DrawFrameScalesRowsLikeColumns)
{
    Bytes rows(4 * 12 * 14);
    for (size_t i = 0; i < rows.size(); i += 4) {
        // Gives each pixel its own value, 977 times its number, so a wrong row or column shows up.
        // The largest, 167 x 977 = 163159, fits in the lower 24 bits.
        uint32_t v = (uint32_t)(i / 4) * 977u & 0x00ffffff;
        std::memcpy(rows.data() + i, &v, 4);
    }
    // A frame of storage kind 2 over exactly its rows, so that AddressSanitizer
    // sees a read past them.
    ImageFrame f = MakeFrame(1, 12, 14);
    // The pixels that MakeFrame allocated go first, because the pointer to them is replaced below.
    // From then on the vector owns the pixels and must outlive the frame.
    ImageFrame_ReleasePixels(&f);
    ImageFrame_SetFormat(&f, 1);
    f.flags |= IMAGE_STORAGE_POINTER;
    f.pixels = rows.data();
    f.rows_complete = 14;
    HeapHandle s = Make(2, 30, 30, 30, 30);
    // Rows 4 to 13 of 14, so the region ends with the last row of the block.
    PixelRect src = {1, 4, 10, 10};
    // Logical 10 x 10 placed on a surface scaled 2x draws 20 x 20.
    RasterSurface_SetLogicalSize(s, 15, 15);
    RasterSurface_DrawFrame(s, 2, 3, &f, &src);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 30; x++) {
            // The scale is 30 / 15 = 2, so the position {2, 3} becomes {4, 6} and the 10 x 10
            // region ends before 24 and 26.
            bool in = x >= 4 && x < 24 && y >= 6 && y < 26;
            uint32_t want = 0;
            if (in)
                std::memcpy(&want, rows.data() + ((4 + (y - 6) / 2) * 12 + 1 + (x - 4) / 2) * 4, 4);
            EXPECT_EQ(want, Pixel32(s, x, y)) << x << "," << y;
        }
    // Same size: pixel for pixel, clipped.
    RasterSurface_SetLogicalSize(s, 30, 30);
    PixelRect clip = {0, 0, 5, 5};
    // Set after the logical size, because changing that size resets the clip.
    RasterSurface_SetClip(s, &clip);
    PixelRect one = {0, 0, 12, 14};
    // The first pixel diagonally past the clip, which covers 0 to 4 in both directions.
    uint32_t before = Pixel32(s, 5, 5);
    RasterSurface_DrawFrame(s, 0, 0, &f, &one);
    uint32_t v;
    std::memcpy(&v, rows.data() + (4 * 12 + 4) * 4, 4);
    EXPECT_EQ(v, Pixel32(s, 4, 4));
    EXPECT_EQ(before, Pixel32(s, 5, 5));
    RasterSurface_Free(s);
}

// Which frame pixels reach the surface, by frame format.
TEST_F(RasterSurfaces, DrawFrameKeysByFormat)
{
    // Each case draws one pixel with the opaque flag on or off. Without the flag, the expectations
    // drop 0xff in the top byte for format 2, a plane byte of 255 for format 8, and certain pixel
    // values for formats 3, 6 and 10. A pixel that is drawn arrives unchanged: 0x80123456 is
    // stored as it is, not blended. In the last case a format 5 frame draws nothing on a format 4
    // surface, even when opaque.
    struct Case { int32_t surface, format; uint32_t pixel; uint8_t plane; bool opaque, drawn; };
    const Case cases[] = {
        {2, 1, 0xff123456, 0, true, true},  {2, 2, 0xff123456, 0, false, false},
        {2, 2, 0x80123456, 0, false, true}, {2, 3, 0x00123456, 0, false, false},
        {4, 4, 0x1234, 0, true, true},      {4, 6, 0x8234, 0, false, false},
        {4, 6, 0x8234, 0, true, true},      {4, 8, 0x1234, 255, false, false},
        {4, 8, 0x1234, 254, false, true},   {4, 10, 0x1214, 0, false, false},
        {4, 10, 0x1234, 0, false, true},    {4, 5, 0x1234, 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        int bpp = c.format <= 3 ? 4 : 2;
        Bytes px(4, 0);
        // For two-byte formats this takes the first two bytes of the value, which are its low half
        // on a little-endian machine.
        std::memcpy(px.data(), &c.pixel, (size_t)bpp);
        // A plane is passed only for formats that have one, since MakeFrame would attach it to any
        // frame.
        ImageFrame f = MakeFrame(c.format, 1, 1, px, PixelFormat_IsPlane(c.format) ? Bytes{c.plane} : Bytes{});
        // Set or cleared explicitly, because the flag alone can decide: 0x8234 in format 6 is
        // drawn with it and dropped without it.
        if (c.opaque) f.flags |= IMAGE_FRAME_OPAQUE; else f.flags &= ~(uint32_t)IMAGE_FRAME_OPAQUE;
        HeapHandle s = Make(c.surface, 2, 2, 2, 2);
        PixelRect src = {0, 0, 1, 1};
        RasterSurface_DrawFrame(s, 1, 1, &f, &src);
        Bytes b = Buffer(s);
        uint32_t got = 0;
        // The pixel {1, 1} of a surface two pixels wide is number 1 x 2 + 1 = 3.
        std::memcpy(&got, b.data() + 3 * bpp, (size_t)bpp);
        EXPECT_EQ(c.drawn ? c.pixel : 0u, got);
        RasterSurface_Free(s);
        ImageFrame_ReleasePixels(&f);
    }
}

// Receives the first word on its own and the remaining ten through rest, so rest[0] is the second
// word, 8, and rest[9] the last, 17. The frame stands for the surface's own pixels: what is
// written here is read back from the surface in HostDraw.
void Hook(intptr_t a1, ImageFrame *frame, const intptr_t *rest)
{
    // A failed assertion leaves only this function, before the pixel is written, so the last check
    // in HostDraw fails too.
    ASSERT_EQ(7, a1);
    EXPECT_EQ(8, rest[0]);
    EXPECT_EQ(17, rest[9]);
    EXPECT_EQ(6, frame->width);
    EXPECT_EQ(24, frame->row_bytes);
    EXPECT_EQ(IMAGE_STORAGE_POINTER, frame->flags & IMAGE_FRAME_STORAGE);
    uint32_t *p = (uint32_t *)ImageFrame_LockPixels(frame, nullptr, nullptr);
    // Row 3, column 5 is the last pixel of the 6 x 4 surface.
    p[6 * 3 + 5] = 0x00abcdef;
    ImageFrame_UnlockPixels(frame);
}

TEST_F(RasterSurfaces, HostDraw)
{
    HeapHandle s = Make(1, 6, 4, 6, 4);
    intptr_t words[11] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    RasterSurface_HostDraw(s, &table, words);  // no hook: nothing
    EXPECT_EQ(0u, Pixel32(s, 5, 3));
    // Set after the surface was made, so the test also needs the surface to look the hook up in
    // this table at the time of the call.
    blit.host_draw_hook = Hook;
    RasterSurface_HostDraw(s, &table, words);
    EXPECT_EQ(0x00abcdefu, Pixel32(s, 5, 3));
    RasterSurface_Free(s);
}

}  // namespace
