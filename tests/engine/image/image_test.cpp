// Image records: frames, locking, fitting, finishing, copies, tiling, size
// limits and allocation failures.
#include "engine/image/image.h"

#include "pixel_support.h"
#include "support/memory_sweep.h"

namespace {

using Images = PaintTest;

// A limit of 0 means that side is unbounded. With one limit the other side follows in proportion:
// 400x200 with max width 100 gives 100x50. With both set, each side is cut on its own and the
// ratio is not kept, so 100 by 150 gives 100x150. A side never shrinks to 0: 1x1000 with max
// height 10 works out at 0.01 wide and stays 1. Sizes already within the limits are not enlarged.
TEST_F(Images, FitSize)
{
    struct Case { int32_t w, h, max_w, max_h, want_w, want_h; };
    const Case cases[] = {
        {400, 200, 100, 0, 100, 50}, {400, 200, 0, 50, 100, 50},
        {400, 200, 100, 150, 100, 150}, {400, 200, 0, 0, 400, 200},
        {1, 1000, 0, 10, 1, 10}, {1000, 1, 10, 0, 10, 1},
        {1000, 1, 0, 10, 1000, 1}, {50, 20, 100, 100, 50, 20},
    };
    for (const Case &c : cases) {
        int32_t w = c.w, h = c.h;
        Image_FitSize(&w, &h, c.max_w, c.max_h);
        EXPECT_EQ(c.want_w, w) << c.w << "x" << c.h << " " << c.max_w << "," << c.max_h;
        EXPECT_EQ(c.want_h, h);
    }
}

// A three-frame image: frames share the size, locking picks the right one,
// and freeing gives back every block.
TEST_F(Images, FramesLockAndFree)
{
    // Taken before anything is allocated, so the comparison after Image_Free shows a lost page.
    int32_t free_pages = HeapMainArena.free_pages;
    HeapHandle image = Image_Create(&map);
    ASSERT_NE(nullptr, image);
    ASSERT_EQ(1, Image_InitFirstFrame(image, 2, 30, 20));
    EXPECT_EQ(0, Image_InitFirstFrame(image, 2, 30, 20));  // already set up
    // With one frame every index gives frame 0.
    ImageFrame *f0 = Image_LockFrame(image, 0);
    for (int32_t index : {-1, 1, 5}) {
        EXPECT_EQ(f0, Image_LockFrame(image, index));
        Image_UnlockFrame(image, index);
    }
    Image_UnlockFrame(image, 0);
    // The last argument is the frame index. It may equal the current count, which appends, but
    // index 2 with one frame would leave a gap at 1.
    EXPECT_EQ(0, Image_AddFrame(image, 2, 2));  // above the count
    ASSERT_EQ(1, Image_AddFrame(image, 4, 1));
    ASSERT_EQ(1, Image_AddFrame(image, 8, 2));
    ImageRecord *r = (ImageRecord *)Heap_Lock(image);
    EXPECT_EQ(3, r->frame_count);
    EXPECT_EQ(-1, r->loop_count);
    EXPECT_EQ(-1, r->current_frame);
    Heap_Unlock(image);
    // Past the last frame the answer is frame 0, as on a one-frame image
    // (the unlock matches: the heap check at the end counts the locks).
    for (int32_t index : {3, 4, 1000, 2147483647}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(f0, Image_LockFrame(image, index));
        Image_UnlockFrame(image, index);
    }
    for (int32_t i = 0; i < 3; i++) {
        ImageFrame *f = Image_LockFrame(image, i);
        EXPECT_EQ(i == 0 ? 2 : i == 1 ? 4 : 8, f->format);
        EXPECT_EQ(30, f->width);
        EXPECT_EQ(20, f->height);
        EXPECT_EQ(IMAGE_STORAGE_HEAP, f->flags & IMAGE_FRAME_STORAGE);
        // Of the three formats used here, 8 has a second plane beside its pixels; 2 and 4 have
        // none.
        EXPECT_EQ(i == 2, f->plane != nullptr);
        Image_UnlockFrame(image, i);
    }
    // Discarding frame 1 and setting it up afresh.
    Image_DiscardFrame(image, 1);
    // The slot outlives its contents: index 1 still locks, but gives an empty frame with no
    // storage.
    ImageFrame *f1 = Image_LockFrame(image, 1);
    EXPECT_EQ(0u, f1->flags);
    EXPECT_EQ(nullptr, f1->pixels);
    Image_UnlockFrame(image, 1);
    // An index below the count is accepted here because the slot was emptied first.
    ASSERT_EQ(1, Image_AddFrame(image, 4, 1));
    Image_Free(image);
    EXPECT_EQ(free_pages, HeapMainArena.free_pages);
    EXPECT_EQ(1, Heap_Check());
}

TEST_F(Images, InitFirstFrameByKind)
{
    // Kinds 7 and -1 are outside the known range: the call returns 0 and frame 0, still lockable,
    // keeps format 0.
    const struct { int32_t kind, format; } cases[] = {
        {0, 1}, {3, 1}, {1, 2}, {4, 2}, {5, 2}, {2, 6}, {6, 20}, {7, 0}, {-1, 0}};
    for (auto c : cases) {
        HeapHandle image = Image_Create(&map);
        EXPECT_EQ(c.format != 0, Image_InitFirstFrameByKind(image, c.kind, 4, 4)) << c.kind;
        ImageFrame *f = Image_LockFrame(image, 0);
        EXPECT_EQ(c.format, f->format);
        // The opaque flag goes with format 1, so kinds 0 and 3 get it and the others do not.
        EXPECT_EQ(c.format == 1, (f->flags & IMAGE_FRAME_OPAQUE) != 0);
        Image_UnlockFrame(image, 0);
        Image_Free(image);
    }
}

// Finishing converts complete frames once into the map's display format.
TEST_F(Images, FinishConvertsCompleteFramesOnce)
{
    HeapHandle image = Image_Create(&map);
    ASSERT_EQ(1, Image_InitFirstFrame(image, 1, 3, 2));
    ASSERT_EQ(1, Image_AddFrame(image, 1, 1));
    ASSERT_EQ(1, Image_AddFrame(image, 1, 2));
    ASSERT_EQ(1, Image_AddFrame(image, 20, 3));
    // One case per frame: complete, incomplete, already converted, and complete in format 20,
    // which is not changed by finishing.
    const uint32_t flags[] = {IMAGE_FRAME_COMPLETE, 0, IMAGE_FRAME_COMPLETE | IMAGE_FRAME_CONVERTED,
                              IMAGE_FRAME_COMPLETE};
    for (int32_t i = 0; i < 4; i++) {
        ImageFrame *f = Image_LockFrame(image, i);
        f->flags |= flags[i];
        // Both rows are marked done in every frame, so frame 1 shows that the complete flag, not
        // the row count, decides whether a frame is converted.
        f->rows_complete = 2;
        Image_UnlockFrame(image, i);
    }
    EXPECT_EQ(1, Image_Finish(image));
    const int32_t want[] = {4, 1, 1, 20};
    for (int32_t i = 0; i < 4; i++) {
        ImageFrame *f = Image_LockFrame(image, i);
        EXPECT_EQ(want[i], f->format) << i;
        // Frame 3 keeps format 20 yet is marked converted, so the mark means finishing has dealt
        // with the frame, not that its format changed.
        EXPECT_EQ(i != 1, (f->flags & IMAGE_FRAME_CONVERTED) != 0) << i;
        Image_UnlockFrame(image, i);
    }
    Image_Free(image);
}

TEST_F(Images, CopyRectAndCopyFrame)
{
    Bytes rows(40 * 10);
    for (size_t i = 0; i < rows.size(); i++) rows[i] = (uint8_t)i;
    ImageFrame src = MakeFrame(1, 10, 10, rows);
    ImageFrame dst = MakeFrame(1, 4, 2);
    // Cleared so that the 2 checked below can come from the copy alone.
    dst.rows_complete = 0;
    ImageFrame_CopyRect(&src, 2, 3, &dst);
    EXPECT_EQ(2, dst.rows_complete);
    Bytes want;
    // Format 1 takes 4 bytes a pixel, so a source row is 40 bytes. Column 2 starts at byte 8 and
    // four columns end at 24; the first byte wanted is 3 * 40 + 8 = 128.
    for (int y = 3; y <= 4; y++)
        want.insert(want.end(), rows.begin() + y * 40 + 8, rows.begin() + y * 40 + 24);
    EXPECT_EQ(want, Packed(&dst, 4));
    ImageFrame_ReleasePixels(&src);
    ImageFrame_ReleasePixels(&dst);

    HeapHandle image = Image_Create(&map);
    ASSERT_EQ(1, Image_InitFirstFrame(image, 3, 5, 3));
    ASSERT_EQ(1, Image_AddFrame(image, 3, 1));
    ImageFrame *f0 = Image_LockFrame(image, 0);
    uint8_t *pl;
    uint8_t *px = (uint8_t *)ImageFrame_LockPixels(f0, &pl, nullptr);
    // Format 3 at 5x3 has 60 pixel bytes and 15 plane bytes. The different multipliers make a
    // mix-up of the two visible.
    for (int i = 0; i < 60; i++) px[i] = (uint8_t)(i * 3);
    for (int i = 0; i < 15; i++) pl[i] = (uint8_t)(i * 7);
    ImageFrame_UnlockPixels(f0);
    Bytes want_rows = Rows(f0), want_plane = Plane(f0, 3);
    Image_UnlockFrame(image, 0);
    Image_CopyFrame(image, 0, 1);
    ImageFrame *f1 = Image_LockFrame(image, 1);
    EXPECT_EQ(want_rows, Rows(f1));
    EXPECT_EQ(want_plane, Plane(f1, 3));
    // The test never sets the row count on frame 0, yet the copy must report its full height of 3.
    EXPECT_EQ(3, f1->rows_complete);
    Image_UnlockFrame(image, 1);
    Image_Free(image);
}

TEST_F(Images, ScaledCopiesAndParts)
{
    Bytes rows(4 * 8 * 6);
    for (size_t i = 0; i < rows.size(); i++) rows[i] = (uint8_t)(i * 5);
    for (size_t i = 3; i < rows.size(); i += 4) rows[i] = 0;
    ImageFrame src = MakeFrame(1, 8, 6, rows);
    // Four of six rows are done and rows 2 to 4 are changed, so the copies below can be checked
    // for how they carry or shift these numbers.
    src.rows_complete = 4;
    src.first_changed_row = 2;
    src.changed_row_count = 3;
    // Same size: a copy with the bookkeeping, then converted to 5:6:5.
    ImageFrame copy;
    ASSERT_EQ(1, ImageFrame_MakeScaledCopy(&copy, 4, 8, 6, &src));
    EXPECT_EQ(4, copy.format);
    EXPECT_EQ(4, copy.rows_complete);
    EXPECT_EQ(2, copy.first_changed_row);
    EXPECT_TRUE(copy.flags & IMAGE_FRAME_COMPLETE);
    ImageFrame_ReleasePixels(&copy);
    // Same size, a part: cut to the rectangle.
    PixelRect part = {2, 1, 4, 4};
    ImageFrame piece;
    ASSERT_EQ(1, ImageFrame_MakeScaledPart(&piece, 1, 8, 6, &part, &src));
    EXPECT_EQ(4, piece.width);
    // The part starts at row 1, so the counts move up by one: 4 complete rows become 3 and first
    // changed row 2 becomes 1. The three changed rows still fit in the part's four rows, so their
    // count stays.
    EXPECT_EQ(3, piece.rows_complete);
    EXPECT_EQ(1, piece.first_changed_row);
    EXPECT_EQ(3, piece.changed_row_count);
    uint32_t *pp = (uint32_t *)ImageFrame_LockPixels(&piece, nullptr, nullptr);
    uint32_t expect;
    // Row 1, column 2 of the source is byte 32 + 8 = 40, which must land at the part's first
    // pixel.
    std::memcpy(&expect, rows.data() + 1 * 32 + 2 * 4, 4);
    EXPECT_EQ(expect, pp[0]);
    ImageFrame_UnlockPixels(&piece);
    ImageFrame_ReleasePixels(&piece);
    // Another size: scaled.
    ImageFrame big;
    ASSERT_EQ(1, ImageFrame_MakeScaledCopy(&big, 1, 16, 12, &src));
    EXPECT_EQ(16, big.width);
    // Doubling the height doubles the complete rows too, from 4 to 8.
    EXPECT_EQ(8, big.rows_complete);
    ImageFrame_ReleasePixels(&big);
    // A target with no conversion from this source still succeeds; a
    // missing scale fails and keeps nothing.
    ImageFrame none = MakeFrame(21, 4, 4), out;
    EXPECT_EQ(0, ImageFrame_MakeScaledCopy(&out, 4, 2, 2, &none));
    // The flags are readable even after a failure, and storage kind 0 means there is nothing to
    // release in this frame.
    EXPECT_EQ(0u, out.flags & IMAGE_FRAME_STORAGE);
    ImageFrame_ReleasePixels(&none);
    ImageFrame_ReleasePixels(&src);
}

TEST_F(Images, MakeTiled)
{
    HeapHandle image = Image_Create(&map);
    ASSERT_EQ(1, Image_InitFirstFrame(image, 3, 30, 20));
    ImageFrame *f = Image_LockFrame(image, 0);
    uint8_t *pl;
    uint32_t *px = (uint32_t *)ImageFrame_LockPixels(f, &pl, nullptr);
    for (int i = 0; i < 600; i++) {
        // Multiplying by an odd constant modulo 2^32 gives each of the 600 pixels its own value,
        // so a pixel taken from the wrong place is noticed.
        px[i] = (uint32_t)i * 2654435761u;
        pl[i] = (uint8_t)(i * 13);
    }
    ImageFrame_UnlockPixels(f);
    // Finishing skips frames without this flag, and the tiled result is expected to come out
    // finished.
    f->flags |= IMAGE_FRAME_COMPLETE;
    Image_UnlockFrame(image, 0);
    struct Case { int32_t min_w, min_h, w, h; };
    // The minimum size is rounded up to whole tiles: 100 / 30 needs 4 across, giving 120, and 50 /
    // 20 needs 3 down, giving 60. An exact fit stays one tile.
    for (Case c : {Case{100, 50, 120, 60}, Case{30, 20, 30, 20}}) {
        HeapHandle tiled = Image_MakeTiled(image, c.min_w, c.min_h);
        ASSERT_NE(nullptr, tiled);
        ImageFrame *t = Image_LockFrame(tiled, 0);
        EXPECT_EQ(c.w, t->width);
        EXPECT_EQ(c.h, t->height);
        EXPECT_EQ(c.h, t->rows_complete);
        // The map names format 8 for format 3, which has no conversion
        // into it: the frame stays as it is, marked converted.
        EXPECT_EQ(3, t->format);
        EXPECT_TRUE(t->flags & IMAGE_FRAME_CONVERTED);
        uint8_t *tp;
        uint32_t *tx = (uint32_t *)ImageFrame_LockPixels(t, &tp, nullptr);
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) {
                // The source position is the target position modulo the tile size: x 31, y 21
                // reads source pixel 1 * 30 + 1 = 31.
                EXPECT_EQ(px[(y % 20) * 30 + x % 30], tx[y * t->width + x]) << x << "," << y;
                EXPECT_EQ(pl[(y % 20) * 30 + x % 30], tp[y * t->width + x]);
            }
        ImageFrame_UnlockPixels(t);
        Image_UnlockFrame(tiled, 0);
        Image_Free(tiled);
    }
    Image_Free(image);
}

// Sizes whose bytes pass the block limit are refused before anything is
// allocated.
TEST_F(Images, OversizedFramesAreRefused)
{
    HeapHandle image = Image_Create(&map);
    EXPECT_EQ(0, Image_InitFirstFrame(image, 1, 32767, 32767));
    // At 4 bytes a pixel this needs 17179869176 bytes, which does not fit in 32 bits, so a product
    // cut to 32 bits would be wrong.
    EXPECT_EQ(0, Image_InitFirstFrame(image, 1, 0x7fffffff, 2));
    // Needs 268468224 bytes, 32768 more than 256 MiB: one column too many rather than a wildly
    // large size.
    EXPECT_EQ(0, Image_InitFirstFrame(image, 1, 8193, 8192));
    ImageFrame *f = Image_LockFrame(image, 0);
    EXPECT_EQ(0u, f->flags & IMAGE_FRAME_STORAGE);
    Image_UnlockFrame(image, 0);
    // A refused size leaves the image unset, so a later first frame is accepted, unlike after a
    // successful one.
    EXPECT_EQ(1, Image_InitFirstFrame(image, 1, 16, 16));
    Image_Free(image);
}

// With each allocation failing in turn, no operation leaves a half-made
// frame: after a failure the frame has storage kind 0.
TEST_F(Images, AllocationFailuresLeaveNoHalfMadeFrame)
{
    // The body returns true once every step has worked. Each pass frees what it made, whichever
    // step failed.
    MemorySweep([&] {
        HeapHandle image = Image_Create(&map);
        if (!image)
            return false;
        bool first = Image_InitFirstFrame(image, 8, 40, 30);
        ImageRecord *r = (ImageRecord *)Heap_Lock(image);
        if (!first)
            EXPECT_EQ(0u, r->frame0.flags & IMAGE_FRAME_STORAGE);
        Heap_Unlock(image);
        // When the first frame failed, the second is not tried.
        bool second = first && Image_AddFrame(image, 9, 1);
        r = (ImageRecord *)Heap_Lock(image);
        // Frame 0 sits in the record itself and later frames in a separate block, whose first
        // entry is frame 1. That block may not exist if the failure came early.
        if (first && !second && r->frames) {
            ImageFrame *f = (ImageFrame *)Heap_Lock(r->frames);
            EXPECT_EQ(0u, f->flags & IMAGE_FRAME_STORAGE);
            Heap_Unlock(r->frames);
        }
        // The count rises after a frame is fully set up, so a failed second frame leaves it at 1.
        EXPECT_EQ(second ? 2 : first ? 1 : 0, r->frame_count);
        Heap_Unlock(image);
        Image_Free(image);
        return second;
    });
    // Made outside the sweep, so one source serves all passes and the failures fall on the scaled
    // copy alone.
    ImageFrame src = MakeFrame(2, 40, 30, Bytes(160 * 30, 0x80));
    MemorySweep([&] {
        ImageFrame scaled;
        bool ok = ImageFrame_MakeScaledCopy(&scaled, 8, 20, 15, &src) == 1;
        if (!ok)
            EXPECT_EQ(0u, scaled.flags & IMAGE_FRAME_STORAGE);
        else
            ImageFrame_ReleasePixels(&scaled);
        return ok;
    });
    ImageFrame_ReleasePixels(&src);
}

}  // namespace
