// Images drawn scaled and tiled: the paths of the scaling budget give the
// same pixels, tiles start where the origin puts them, and no copy passes
// the budget.
#include "engine/paint/paint_images.h"

#include <cinttypes>

#include "engine/image/image.h"
#include "paint_fixture.h"
#include "support/raster_display.h"

namespace {

class PaintImages : public PaintTest {
protected:
    void SetUp() override
    {
        PaintTest::SetUp();
        PixelFormatTable_Init(&table_);
        ImageFormatMap_Init(&map_, &table_);
        // The raster display shows 32-bit frames as they are.
        map_.display[1] = 1;
        map_.display[2] = 2;
        display_ = std::make_unique<RasterDisplay>(200, 150, 1, 0xffffff);
        window_->display_record = &display_->record;
        SetClip({0, 0, 200, 150});
    }
    void TearDown() override
    {
        for (HeapHandle h : images_)
            Image_Free(h);
        window_->display_record = &rd_.record;
        display_.reset();
        PaintTest::TearDown();
    }
    void SetClip(Rect clip)
    {
        frame_->paint_frame = {0, 0, 200, 150};
        frame_->paint_clip = {clip.x, clip.y, clip.width, clip.height};
    }
    void Budget(int32_t value) { ctx_->settings[SET_IMAGE_SCALE_BUDGET].number = value; }
    // A width x height image of format 1 whose pixel at x, y is colour(x, y);
    // rows complete rows decoded (all when negative).
    HeapHandle Image(int32_t width, int32_t height, uint32_t (*colour)(int32_t, int32_t), int32_t rows = -1)
    {
        HeapHandle image = Image_Create(&map_);
        EXPECT_NE(nullptr, image);
        EXPECT_EQ(1, Image_InitFirstFrame(image, 1, width, height));
        ImageFrame *f = Image_LockFrame(image, 0);
        auto *px = (uint8_t *)ImageFrame_LockPixels(f, nullptr, nullptr);
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++)
                ((uint32_t *)(px + (size_t)y * f->row_bytes))[x] = colour(x, y);
        ImageFrame_UnlockPixels(f);
        f->rows_complete = rows < 0 ? height : rows;
        f->flags |= IMAGE_FRAME_COMPLETE | (rows < 0 ? (uint32_t)IMAGE_FRAME_CONVERTED : 0u);
        Image_UnlockFrame(image, 0);
        auto *r = (ImageRecord *)Heap_Lock(image);
        r->current_frame = 0;
        Heap_Unlock(image);
        images_.push_back(image);
        return image;
    }
    // A fresh surface; the log cleared.
    void Clear()
    {
        display_.reset();   // one raster display at a time
        display_ = std::make_unique<RasterDisplay>(200, 150, 1, 0xffffff);
        window_->display_record = &display_->record;
    }
    // Rows of '#' where the pixel is colour, '.' elsewhere, over a rectangle.
    std::vector<std::string> Mask(Rect r, uint32_t colour) const
    {
        std::vector<std::string> rows;
        for (int32_t y = r.y; y < r.y + r.height; y++) {
            std::string row;
            for (int32_t x = r.x; x < r.x + r.width; x++)
                row += display_->Pixel(x, y) == colour ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }
    // The display's draw_image lines.
    std::vector<std::string> DrawLines() const { return display_->recording.of("draw_image"); }

    PixelFormatTable table_;
    ImageFormatMap map_;
    std::unique_ptr<RasterDisplay> display_;
    std::vector<HeapHandle> images_;
};

uint32_t Pattern(int32_t x, int32_t y) { return (uint32_t)(((x * 37) & 0xff) << 16 | ((y * 53) & 0xff) << 8 | ((x ^ y) & 0xff)); }
uint32_t Red(int32_t, int32_t) { return 0xff0000; }

// The frame pointer as the recording display logs it.
std::string Pointer(const void *p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%#" PRIxPTR, (uintptr_t)p);
    return text;
}

// The first x,y,w,h word of a log line (the destination).
Rect RectOf(const std::string &line)
{
    Rect r = {};
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (std::sscanf(word.c_str(), "%d,%d,%d,%d", &r.x, &r.y, &r.width, &r.height) == 4)
            return r;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    ADD_FAILURE() << "no rectangle in " << line;
    return r;
}

// Direct, one scaled copy, strips and one-row pieces draw the same pixels,
// unscaled and scaled, whole and clipped; a negative budget sends a
// clipped unscaled image through the strips.
TEST_F(PaintImages, BudgetPathsGiveTheSamePixels)
{
    struct Case {
        const char *name;
        int32_t image_w, image_h;
        Rect rect, clip;
    } cases[] = {
        {"unscaled, half clipped", 40, 40, {10, 10, 40, 40}, {0, 0, 200, 30}},
        {"unscaled, whole", 40, 40, {10, 10, 40, 40}, {0, 0, 200, 150}},
        {"scaled up, clipped", 30, 20, {5, 7, 90, 70}, {20, 15, 160, 40}},
        {"scaled down", 64, 48, {50, 20, 33, 25}, {0, 0, 200, 150}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeapHandle image = Image(c.image_w, c.image_h, Pattern);
        std::vector<uint32_t> want;
        for (int32_t budget : {0, 100000, -100000, -1000, 1000, 150, -40, 7}) {
            SCOPED_TRACE(budget);
            Clear();
            SetClip(c.clip);
            Budget(budget);
            ASSERT_EQ(0, Paint_DrawImageScaled(view_, (DisplayGc)1, image, c.image_w, c.image_h, &c.rect));
            std::vector<uint32_t> got = display_->Pixels();
            if (want.empty()) {
                want = got;
                // Something of the image was drawn, and nothing outside the clip.
                EXPECT_NE(0xffffffu, display_->Pixel(c.clip.x > c.rect.x ? c.clip.x : c.rect.x,
                                                     c.clip.y > c.rect.y ? c.clip.y : c.rect.y));
                continue;
            }
            EXPECT_EQ(want, got);
            // No copy larger than the budget was made.
            if (budget != 0) {
                ImageFrame *f = Image_LockFrame(image, 0);
                std::string own = Pointer(f);
                Image_UnlockFrame(image, 0);
                for (const std::string &line : DrawLines())
                    if (line.find(own) == std::string::npos) {
                        Rect r = RectOf(line);
                        EXPECT_LE((int64_t)r.width * r.height, budget < 0 ? -(int64_t)budget : budget) << line;
                    }
            }
        }
    }
}

TEST_F(PaintImages, NegativeBudgetSendsAClippedImageThroughStrips)
{
    HeapHandle image = Image(40, 40, Pattern);
    ImageFrame *f = Image_LockFrame(image, 0);
    std::string own = Pointer(f);
    Image_UnlockFrame(image, 0);
    Rect rect = {10, 10, 40, 40};
    struct Case {
        int32_t budget;
        Rect clip;
        bool direct;
    } cases[] = {
        {-1000, {0, 0, 200, 30}, false},   // half clipped: strips
        {-1000, {0, 0, 200, 150}, false},  // 1600 pixels pass the budget
        {-2000, {0, 0, 200, 150}, true},
        {1000, {0, 0, 200, 30}, true},     // a positive budget never copies an unscaled image
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.budget);
        Clear();
        SetClip(c.clip);
        Budget(c.budget);
        ASSERT_EQ(0, Paint_DrawImageScaled(view_, (DisplayGc)1, image, 40, 40, &rect));
        std::vector<std::string> lines = DrawLines();
        ASSERT_FALSE(lines.empty());
        bool direct = false;
        for (const std::string &line : lines)
            direct |= line.find(own) != std::string::npos;
        EXPECT_EQ(c.direct, direct);
        EXPECT_EQ(c.direct ? 1u : 1u + (c.clip.height > 30 ? 1u : 0u), lines.size());
    }
}

// Rows not decoded yet are not drawn, on every path.
TEST_F(PaintImages, OnlyDecodedRowsAreDrawn)
{
    HeapHandle image = Image(20, 20, Red, 5);
    Rect rect = {0, 0, 40, 40};
    for (int32_t budget : {0, 100, 7}) {
        SCOPED_TRACE(budget);
        Clear();
        Budget(budget);
        ASSERT_EQ(0, Paint_DrawImageScaled(view_, (DisplayGc)1, image, 20, 20, &rect));
        std::vector<std::string> mask = Mask({0, 0, 40, 40}, 0xff0000);
        for (int32_t y = 0; y < 40; y++)
            EXPECT_EQ(std::string(40, y < 10 ? '#' : '.'), mask[y]) << y;
    }
}

// Where the tiles go: the first tile within (-tile, 0] of the clipped
// area's edge, one tile without repeat, nothing when it misses.
TEST_F(PaintImages, ClipOffsets)
{
    struct Case {
        const char *name;
        int repeat_x, repeat_y;
        int32_t ox, oy;
        Rect area, clip;
        int result;
        int32_t want_ox, want_oy;
        Rect want_area;
    } cases[] = {
        {"repeat-x 250 right of the edge", 1, 0, 250, 0, {0, 0, 200, 100}, {0, 0, 200, 150}, 1, -50, 0,
         {0, 0, 200, 50}},
        {"repeat, left of the edge", 1, 1, -230, -10, {0, 0, 200, 100}, {0, 0, 200, 150}, 1, -30, -10,
         {0, 0, 200, 100}},
        {"repeat on a tile boundary", 1, 1, -200, 100, {0, 0, 200, 100}, {0, 0, 200, 150}, 1, 0, 0,
         {0, 0, 200, 100}},
        {"clip moves the corner", 1, 1, 0, 0, {0, 0, 200, 150}, {30, 20, 100, 100}, 1, -30, -20,
         {30, 20, 100, 100}},
        {"no-repeat narrows to the tile", 0, 0, 50, 10, {0, 0, 200, 100}, {0, 0, 200, 150}, 1, 0, 0,
         {50, 10, 100, 50}},
        {"no-repeat cut by the clip", 0, 0, 50, 10, {0, 0, 200, 100}, {80, 0, 200, 150}, 1, -30, 0,
         {80, 10, 70, 50}},
        {"no-repeat outside", 0, 0, 210, 0, {0, 0, 200, 100}, {0, 0, 200, 150}, 0, 0, 0, {}},
        {"no-repeat left of the area", 0, 1, -100, 0, {0, 0, 200, 100}, {0, 0, 200, 150}, 0, 0, 0, {}},
        {"area outside the clip", 1, 1, 0, 0, {0, 160, 200, 100}, {0, 0, 200, 150}, 0, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetClip(c.clip);
        Rect area = c.area;
        int32_t ox = c.ox, oy = c.oy;
        ASSERT_EQ(c.result, Tile_ClipOffsets(view_, 100, 50, c.repeat_x, c.repeat_y, &ox, &oy, &area));
        if (!c.result)
            continue;
        EXPECT_EQ(c.want_ox, ox);
        EXPECT_EQ(c.want_oy, oy);
        EXPECT_EQ(c.want_area.x, area.x);
        EXPECT_EQ(c.want_area.y, area.y);
        EXPECT_EQ(c.want_area.width, area.width);
        EXPECT_EQ(c.want_area.height, area.height);
    }
}

// Tiled frames: the display's tiling, the engine's tiling of a frame still
// decoding, one scaled copy and the pieces all give the same pixels.
TEST_F(PaintImages, TiledFramePathsGiveTheSamePixels)
{
    HeapHandle image = Image(10, 8, Pattern);
    struct Case {
        const char *name;
        int32_t tw, th;
        Rect area;
        int32_t ox, oy;
        int rx, ry;
    } cases[] = {
        {"unscaled repeat", 10, 8, {5, 5, 150, 100}, 3, -2, 1, 1},
        {"scaled repeat-x", 25, 20, {0, 10, 200, 60}, 250, 7, 1, 0},
        {"scaled repeat-y", 25, 20, {30, 0, 80, 150}, 4, -33, 0, 1},
        {"scaled no-repeat", 37, 29, {20, 20, 160, 100}, 40, 30, 0, 0},
        {"area narrower than a tile", 60, 50, {50, 40, 30, 20}, -45, -40, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> want;
        for (int incomplete : {0, 1}) {
            for (int32_t budget : {0, -100000, 100000, 400, -400, 9}) {
                SCOPED_TRACE(budget);
                SCOPED_TRACE(incomplete);
                Clear();
                Budget(budget);
                ImageFrame *f = Image_LockFrame(image, 0);
                Paint_TiledFrame(view_, &map_, (DisplayGc)1, f, c.tw, c.th, &c.area, c.ox, c.oy, c.rx, c.ry,
                                 incomplete);
                Image_UnlockFrame(image, 0);
                std::vector<uint32_t> got = display_->Pixels();
                if (want.empty())
                    want = got;
                else
                    EXPECT_EQ(want, got);
            }
        }
    }
}

}  // namespace
