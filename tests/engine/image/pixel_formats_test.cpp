// The pixel-format table, conversions between formats (against numpy), and
// the clear, fill, draw and move operations.
#include "engine/image/image.h"

#include "pixel_support.h"
#include "support/memory_sweep.h"

namespace {

using PixelFormats = PaintTest;

// Pixel size in bytes by format code. The first test has already taken codes up to 3, so the
// second covers 4 to 13, and what is left counts as one byte, including the palette sources 21 to
// 24. TableAndRows holds these answers against the descriptor table, so a change in either shows
// there.
int Bpp(int32_t format)
{
    if (format <= 3 || format == 25 || format == 26) return 4;
    if (format <= 13 || format == 27 || format == 28) return 2;
    return 1;
}

// Every conversion the format table allows, over random frames of widths 1
// to 9 so that row padding shows.
TEST_F(PixelFormats, ConversionsEqualTheNumpyReference)
{
    struct Pair { int32_t src; std::vector<int32_t> targets; };
    const std::vector<int32_t> by_palette = {1, 2, 3, 4, 5, 6, 8, 9, 10, 14, 16, 25, 26};
    std::vector<Pair> pairs = {
        {1, {4, 5, 6, 10, 11, 14, 25}},
        {2, {3, 6, 8, 9, 10, 13, 16, 25, 26}},
        {7, {1, 2, 6}},
        {6, {10}},
        {21, {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 16, 25, 26}},
        {22, by_palette}, {23, by_palette}, {24, by_palette},
    };
    // Values for the frame's reserved field, drawn only for palette sources. The draw below uses
    // rng() % 10, so the divisor has to follow the length of this list.
    const uint32_t plane_formats[] = {1, 3, 8, 9, 13, 16, 26, 28, 30, 4};
    struct Case { int32_t src, tgt, w, h; std::string line; };
    std::vector<Case> cases;
    for (const Pair &p : pairs)
        for (int32_t tgt : p.targets)
            for (int32_t w = 1; w <= 9; w++) {
                int32_t h = 1 + (int32_t)(rng() % 4);
                // The probe exists only to learn row_bytes for this format and width. Sizing the
                // buffer from it makes the random bytes cover the row padding too, so a converter
                // that reads padding as pixels gives a wrong answer.
                ImageFrame probe = MakeFrame(p.src, w, h);
                Bytes rows((size_t)probe.row_bytes * h);
                ImageFrame_ReleasePixels(&probe);
                for (uint8_t &b : rows) b = (uint8_t)rng();
                // Some 32-bit pixels fully transparent.
                if (p.src <= 2)
                    for (size_t i = 3; i < rows.size(); i += 4)
                        if (rng() % 3 == 0) rows[i] = 255;
                Bytes plane, pal;
                uint32_t reserved = 0;
                if (p.src >= 21) {
                    // A palette entry has the size of a target pixel, not a source one: 256
                    // entries take 1024 bytes for target 1 and 512 for target 4. The plane below
                    // has w * h bytes, with no padding between its rows.
                    pal.resize((size_t)(256 * Bpp(tgt)));
                    for (uint8_t &b : pal) b = (uint8_t)rng();
                    plane.resize((size_t)w * h);
                    for (uint8_t &b : plane) b = (uint8_t)rng();
                    reserved = plane_formats[rng() % 10];
                }
                char head[64];
                // The line has nine fields split by single spaces: the word convert, source,
                // target, width, height, reserved, then rows, plane and palette in hex. The
                // checking loop below picks them out by position, so the order must stay the same
                // in both places.
                std::snprintf(head, sizeof head, "convert %d %d %d %d %u ", p.src, tgt, w, h, reserved);
                cases.push_back({p.src, tgt, w, h,
                                 head + Hex(rows) + " " + Hex(plane) + " " + Hex(pal)});
            }
    std::vector<std::string> lines;
    for (const Case &c : cases)
        lines.push_back(c.line);
    // All cases go to the oracle in one call, and answers are matched to cases by index. The size
    // check has to stop the test on a mismatch, because answers[k] is read without a further
    // check.
    auto answers = RunOracle(lines);
    ASSERT_EQ(cases.size(), answers.size()) << "the oracle did not answer";
    for (size_t k = 0; k < cases.size(); k++) {
        const Case &c = cases[k];
        SCOPED_TRACE(c.line.substr(0, 40));
        // Rebuild the frame from the case line's fields.
        std::vector<std::string> f;
        // Splitting at each single space keeps an empty field as an empty string, so f[7] and f[8]
        // keep their positions when a case has no plane or palette. The last field has no space
        // after it and is added after the loop.
        size_t start = 0, sp;
        while ((sp = c.line.find(' ', start)) != std::string::npos) {
            f.push_back(c.line.substr(start, sp - start));
            start = sp + 1;
        }
        f.push_back(c.line.substr(start));
        ImageFrame frame = MakeFrame(c.src, c.w, c.h, Unhex(f[6]), Unhex(f[7]));
        frame.reserved = (uint32_t)std::stoul(f[5]);
        Bytes pal = Unhex(f[8]);
        if (!pal.empty()) {
            HeapHandle e = Heap_AllocHandle((int64_t)pal.size(), 0);
            std::memcpy(Heap_Lock(e), pal.data(), pal.size());
            Heap_Unlock(e);
            frame.extra = e;
        }
        ASSERT_EQ(1, ImageFrame_Convert(&frame, c.tgt));
        EXPECT_EQ(c.tgt, frame.format);
        EXPECT_TRUE(frame.flags & IMAGE_FRAME_CONVERTED);
        EXPECT_EQ(c.h, frame.rows_complete);
        // The first answer holds the pixels without row padding, so the frame is packed with the
        // target's pixel size before comparing. The second answer is the plane.
        EXPECT_EQ(Unhex(answers[k][0]), Packed(&frame, Bpp(c.tgt)));
        EXPECT_EQ(Unhex(answers[k][1]), Plane(&frame, c.h));
        ImageFrame_ReleasePixels(&frame);
    }
}

// Single pixels whose values the layouts fix.
TEST_F(PixelFormats, KnownPixelsConvert)
{
    // A plane of -1 means that the plane is not checked. For 0x80ff0000 to format 8, the red
    // becomes 0xF800 and the top byte 0x80 moves to the plane as 128. In format 6 a top byte of
    // 255 becomes the single bit 0x8000 and the colour is dropped.
    struct Case { int32_t src; uint32_t pixel; int32_t tgt; uint32_t value; int plane; };
    const Case cases[] = {
        {1, 0x00ff0000, 4, 0xF800, -1},      // pure red
        {2, 0xff123456, 6, 0x8000, -1},      // transparent
        {2, 0xff123456, 10, 0, -1},
        {2, 0xff00ff00, 8, 0x07E0, 255},     // the colour stays beside the plane byte
        {2, 0x80ff0000, 8, 0xF800, 128},
    };
    for (const Case &c : cases) {
        Bytes rows(4);
        std::memcpy(rows.data(), &c.pixel, 4);
        ImageFrame f = MakeFrame(c.src, 1, 1, rows);
        ASSERT_EQ(1, ImageFrame_Convert(&f, c.tgt));
        uint8_t *pl;
        uint16_t v;
        std::memcpy(&v, ImageFrame_LockPixels(&f, &pl, nullptr), 2);
        EXPECT_EQ(c.value, v) << c.tgt;
        if (c.plane >= 0) {
            ASSERT_NE(nullptr, pl);
            EXPECT_EQ(c.plane, pl[0]);
        }
        ImageFrame_UnlockPixels(&f);
        // The block shrank to the new rows.
        EXPECT_GT(8, Heap_HandleSize((HeapHandle)f.pixels));
        ImageFrame_ReleasePixels(&f);
    }
}

// The 1-bit rows of a width-9 frame are 4 bytes apart.
TEST_F(PixelFormats, OneBitPaletteRowsStartOnFourByteBoundaries)
{
    // Row 0: bit pattern 1 then zeros; row 1 (byte 4): all ones in 9 bits.
    Bytes rows = {0x80, 0x00, 0xAA, 0xAA, 0xFF, 0x80, 0x00, 0x00};
    // The 0xAA bytes are padding of row 0. Were the rows taken as 2 bytes apart, row 1 would start
    // at them and its pixels would alternate instead of all being set.
    ImageFrame f = MakeFrame(24, 9, 2, rows);
    EXPECT_EQ(4, f.row_bytes);
    HeapHandle pal = Heap_AllocHandle(8, 0);
    uint32_t entries[2] = {0x00000000, 0x00ffffff};
    std::memcpy(Heap_Lock(pal), entries, 8);
    Heap_Unlock(pal);
    f.extra = pal;
    ASSERT_EQ(1, ImageFrame_Convert(&f, 1));
    uint32_t *px = (uint32_t *)ImageFrame_LockPixels(&f, nullptr, nullptr);
    // The highest bit of a byte is the leftmost pixel: 0x80 gives palette entry 1 for pixel 0 and
    // entry 0 for pixel 1.
    EXPECT_EQ(0x00ffffffu, px[0]);
    EXPECT_EQ(0u, px[1]);
    // row_bytes is read after the conversion, so it is the distance between the new 4-byte pixel
    // rows; dividing by 4 turns it into a pixel index.
    for (int x = 0; x < 9; x++)
        EXPECT_EQ(0x00ffffffu, px[f.row_bytes / 4 + x]) << x;
    ImageFrame_UnlockPixels(&f);
    ImageFrame_ReleasePixels(&f);
}

// A conversion from format 2 into a plane format whose plane cannot be had
// answers 0, keeps the frame as it was and leaves it without a plane.
TEST_F(PixelFormats, FailedPlaneAllocationLeavesTheFrame)
{
    Bytes rows(4 * 30 * 30, 0x11);
    ImageFrame f = MakeFrame(2, 30, 30, rows);
    {
        // The filler lives only for this block, so memory is short during the conversion but free
        // again for the checks that follow.
        HeapFiller filler;
        EXPECT_EQ(0, ImageFrame_Convert(&f, 8));
    }
    EXPECT_EQ(nullptr, f.plane);
    EXPECT_EQ(2, f.format);
    EXPECT_FALSE(f.flags & IMAGE_FRAME_CONVERTED);
    EXPECT_EQ(rows, Rows(&f));
    ImageFrame_ReleasePixels(&f);
}

// Host targets the host cannot produce, or sources they do not take.
TEST_F(PixelFormats, HostTargetsOutsideTheConverter)
{
    // A result of 1 does not by itself mean that the format changed: 1 to 26 answers 1 and the
    // frame stays in format 1. That is why each case also gives the format expected afterwards.
    struct Case { int32_t src, tgt; int result; int32_t format_after; };
    const Case cases[] = {
        {1, 27, 0, 1},  // 2-byte host layout from a 4-byte converter
        {2, 30, 0, 2},
        {6, 30, 0, 6},  // not a source of 30
        {1, 26, 1, 1},  // not a source of 26: left as it is
        {2, 25, 1, 25},
    };
    for (const Case &c : cases) {
        ImageFrame f = MakeFrame(c.src, 3, 2, Bytes(32, 0x77));
        EXPECT_EQ(c.result, ImageFrame_Convert(&f, c.tgt)) << c.src << "->" << c.tgt;
        EXPECT_EQ(c.format_after, f.format);
        ImageFrame_ReleasePixels(&f);
    }
    // HostPixelServices is shared by the whole program, so it is saved and put back for later
    // tests. The check in between is an EXPECT, which carries on after a failure and still reaches
    // the restore; an ASSERT would return before it.
    HostPixels saved = HostPixelServices;
    HostPixelServices.depth = 2;   // a host converter of another depth than format 25's
    ImageFrame f = MakeFrame(2, 3, 2);
    EXPECT_EQ(0, ImageFrame_Convert(&f, 25));
    ImageFrame_ReleasePixels(&f);
    HostPixelServices = saved;
}

TEST_F(PixelFormats, TableAndRows)
{
    // The expected order of the descriptors in the table. The loop indexes this list up to
    // PIXEL_FORMAT_DESCRIPTORS, so a new descriptor needs an entry here at the same position.
    const int32_t order[] = {2, 1, 3, 8, 9, 6, 4, 5, 10, 13, 11, 16, 14, 20, 21, 26, 25, 28, 27, 30, 29};
    EXPECT_EQ(0, table.quality);
    for (int i = 0; i < PIXEL_FORMAT_DESCRIPTORS; i++) {
        EXPECT_EQ(order[i], table.descriptors[i].format);
        EXPECT_EQ(Bpp(order[i]), table.descriptors[i].bytes_per_pixel) << order[i];
        // Comparing addresses shows that the lookup returns the table's own entry and not a copy.
        EXPECT_EQ(&table.descriptors[i], PixelFormatTable_Lookup(&table, order[i]));
    }
    // Codes without a descriptor of their own fall back to that of format 2. These include 7 and
    // 22 to 24, which are nevertheless accepted as conversion sources above.
    for (int32_t code : {0, 2, 7, 12, 15, 17, 18, 19, 22, 23, 24})
        EXPECT_EQ(2, PixelFormatTable_Lookup(&table, code)->format) << code;
    // Width 3: 8-byte rows in 2-byte formats, 4 in 1-byte ones, planes of 3.
    for (int32_t format : {4, 8, 14, 16}) {
        ImageFrame f = MakeFrame(format, 3, 2);
        EXPECT_EQ(format < 14 ? 8 : 4, f.row_bytes);
        EXPECT_EQ(3, f.plane_row_bytes);
        if (PixelFormat_IsPlane(format))
            EXPECT_LE(6, Heap_HandleSize((HeapHandle)f.plane));
        ImageFrame_ReleasePixels(&f);
    }
    // Format 20's convert succeeds without touching the frame.
    ImageFrame f = MakeFrame(1, 2, 2, Bytes(16, 0x42));
    // Comparing the whole structure byte by byte catches a change to any field, handles and flags
    // included; the pixels are checked separately.
    ImageFrame before = f;
    EXPECT_EQ(1, PixelFormatTable_Lookup(&table, 20)->convert(&f, 20));
    EXPECT_EQ(0, std::memcmp(&before, &f, sizeof f));
    EXPECT_EQ(Bytes(16, 0x42), Rows(&f));
    ImageFrame_ReleasePixels(&f);
}

// Transparency byte 128 counts as opaque in every keyed and plane draw;
// only 255 is skipped.
TEST_F(PixelFormats, HalfTransparentColoursDrawOpaque)
{
    // Formats without a plane carry transparency in the pixel: a top byte of 255 in format 2, bit
    // 0x8000 in format 6 and bit 0x08 in format 20 mean skipped. Format 10 is the other way round:
    // 0xF820 is drawn because bit 0x20 is set, and 0xF800 is skipped.
    struct Case { int32_t format; uint32_t pixel; uint8_t plane; bool drawn; };
    const Case cases[] = {
        {2, 0x80ff0000, 0, true}, {2, 0xffff0000, 0, false},
        {3, 0x00ff0000, 128, true}, {3, 0x00ff0000, 255, false},
        {8, 0xF800, 128, true}, {8, 0xF800, 255, false},
        {16, 0xE0, 128, true}, {16, 0xE0, 255, false},
        {26, 0x000000ff, 128, true}, {26, 0x000000ff, 255, false},
        {28, 0xF800, 128, true}, {30, 0xE0, 255, false},
        {6, 0x7C00, 0, true}, {6, 0xFC00, 0, false},
        {10, 0xF820, 0, true}, {10, 0xF800, 0, false},
        {20, 0x07, 0, true}, {20, 0x08, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        int bpp = Bpp(c.format);
        Bytes px(4, 0);
        // Copies the first bpp bytes of the value, which are its low ones only when the low byte
        // is stored first; the 1-byte and 2-byte cases depend on that.
        std::memcpy(px.data(), &c.pixel, (size_t)bpp);
        ImageFrame src = MakeFrame(c.format, 1, 1, px, PixelFormat_IsPlane(c.format) ? Bytes{c.plane} : Bytes{});
        ImageFrame dst = MakeFrame(c.format, 2, 1);
        // The pixel goes to column 1 of a two-pixel row, so column 0 must stay zero and shows any
        // write outside the rectangle.
        PixelRect r = {1, 0, 1, 1};
        src.descriptor->draw(&src, 0, 0, &dst, &r);
        Bytes expect((size_t)(2 * bpp), 0);
        if (c.drawn)
            std::memcpy(expect.data() + bpp, &c.pixel, (size_t)bpp);
        Bytes got = Rows(&dst);
        EXPECT_EQ(expect, Bytes(got.begin(), got.begin() + 2 * bpp));
        if (src.descriptor->draw_scaled) {
            ImageFrame dst2 = MakeFrame(c.format, 2, 1);
            // The single source pixel is stretched over both columns but clipped to column 1, so
            // the result must equal the unscaled draw.
            PixelRect place = {0, 0, 2, 1}, clip = {1, 0, 1, 1};
            src.descriptor->draw_scaled(&src, &dst2, &place, &clip);
            Bytes got2 = Rows(&dst2);
            EXPECT_EQ(expect, Bytes(got2.begin(), got2.begin() + 2 * bpp));
            ImageFrame_ReleasePixels(&dst2);
        }
        ImageFrame_ReleasePixels(&src);
        ImageFrame_ReleasePixels(&dst);
    }
}

TEST_F(PixelFormats, ClearAndFill)
{
    // Clear ignores value and writes the format's transparent pixel, with 255 in the plane of
    // formats 8 and 30. Fill writes an opaque one: the plane becomes 0, and in format 10 the value
    // 0xF800 gains bit 0x20 and is stored as 0xF820.
    struct Case { int32_t format; bool fill; uint32_t value; uint32_t pixel; int plane; };
    const Case cases[] = {
        {2, false, 0, 0xff000000, -1}, {1, true, 0x123456, 0x123456, -1},
        {4, false, 0, 0, -1}, {8, false, 0, 0, 255}, {8, true, 0xABCD, 0xABCD, 0},
        {6, false, 0, 0x8000, -1}, {10, false, 0, 0, -1}, {10, true, 0xF800, 0xF820, -1},
        {20, false, 0, 8, -1}, {26, true, 0x11223344, 0x11223344, 0}, {30, false, 0, 0, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        int bpp = Bpp(c.format);
        ImageFrame f = MakeFrame(c.format, 3, 2, Bytes(16, 0x5A), PixelFormat_IsPlane(c.format) ? Bytes(6, 0x5A) : Bytes{});
        // Covers columns 1 and 2 of row 1. Row 0 and the first pixel of row 1 must keep their 0x5A
        // bytes.
        PixelRect r = {1, 1, 2, 1};
        if (c.fill)
            f.descriptor->fill(&f, &r, c.value);
        else
            f.descriptor->clear(&f, &r);
        Bytes rows = Rows(&f), plane = Plane(&f, 2);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++) {
                uint32_t v = 0;
                // v starts at zero, so pixels of 1 or 2 bytes leave its upper bytes clear and
                // compare as plain numbers. The untouched value is built the same way: 0x5A5A for
                // a 2-byte format.
                std::memcpy(&v, rows.data() + y * f.row_bytes + x * bpp, (size_t)bpp);
                bool in = y == 1 && x >= 1;
                uint32_t untouched = 0;
                std::memset(&untouched, 0x5A, (size_t)bpp);
                EXPECT_EQ(in ? c.pixel : untouched, v) << x << "," << y;
                if (c.plane >= 0)
                    EXPECT_EQ(in ? c.plane : 0x5A, plane[(size_t)(y * 3 + x)]);
            }
        ImageFrame_ReleasePixels(&f);
    }
}

// Moving a rectangle one pixel right equals copying it out and back.
TEST_F(PixelFormats, MoveEqualsCopyingOutAndBack)
{
    // One format for each pixel size: 4, 2 and 1 bytes.
    for (int32_t format : {1, 4, 14}) {
        int bpp = Bpp(format);
        Bytes rows(64 * 6);
        for (uint8_t &b : rows) b = (uint8_t)rng();
        ImageFrame a = MakeFrame(format, 10, 6, rows), b = MakeFrame(format, 10, 6, rows);
        // Columns 2 to 6 move to 3 to 7, so source and target share columns 3 to 6. A plain
        // left-to-right copy in place would overwrite pixels before reading them; the move to the
        // left needs the opposite order.
        PixelRect r = {2, 1, 5, 4};
        a.descriptor->move(&a, &r, 1, 0);
        ImageFrame tmp = MakeFrame(format, 5, 4);
        PixelRect whole = {0, 0, 5, 4}, back = {3, 1, 5, 4};
        // The reference goes through a separate frame, so source and target never overlap. draw
        // takes the source position first, then the target frame and the rectangle to fill in it.
        b.descriptor->draw(&b, 2, 1, &tmp, &whole);
        tmp.descriptor->draw(&tmp, 0, 0, &b, &back);
        // Whole frames are compared, so column 2, which the move leaves behind, must also keep its
        // old pixels.
        EXPECT_EQ(Rows(&b), Rows(&a)) << format << " " << bpp;
        // And back left, overlapping the other way.
        PixelRect moved = {3, 1, 5, 4};
        a.descriptor->move(&a, &moved, -1, 0);
        b.descriptor->draw(&b, 3, 1, &tmp, &whole);
        PixelRect home = {2, 1, 5, 4};
        tmp.descriptor->draw(&tmp, 0, 0, &b, &home);
        EXPECT_EQ(Rows(&b), Rows(&a));
        for (ImageFrame *f : {&a, &b, &tmp})
            ImageFrame_ReleasePixels(f);
    }
}

}  // namespace
