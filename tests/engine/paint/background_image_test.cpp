// background_image_test.cpp: background images of a loaded page drawn into
// the raster test display: position, repeat, the small-tile widening, a
// fixed attachment, and element images drawn at their own size and scaled.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/css_names.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/image/image.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/image_use.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/layout/view_resource.h"
#include "engine/net/load_request.h"
#include "engine/paint/paint_images.h"
#include "engine/style/layout_style.h"
#include "support/raster_display.h"
#include "support/view_page.h"

namespace {

constexpr uint32_t kRed = 0xff0000, kBlue = 0x0000ff, kWhite = 0xffffff;

// A 24-bit BMP of w x h: its first column blue, the rest red.
std::string Bmp(int32_t w, int32_t h)
{
    int32_t row = (w * 3 + 3) & ~3;
    std::string s = "BM";
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            s.push_back((char)(v >> (8 * i)));
    };
    put(54 + row * h), put(0), put(54), put(40), put(w), put(h), put(1 | (24 << 16)), put(0), put(row * h),
        put(2835), put(2835), put(0), put(0);
    for (int32_t y = 0; y < h; y++) {
        std::string line;
        for (int32_t x = 0; x < w; x++)
            line += x == 0 ? std::string("\xff\x00\x00", 3) : std::string("\x00\x00\xff", 3);
        line.resize(row, '\0');
        s += line;
    }
    return s;
}

class BackgroundImageTest : public ViewPageTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer({{"page.html", "<p>p</p>\n"}, {"wide.bmp", Bmp(100, 10)}, {"thin.bmp", Bmp(1, 10)}, {"tall.bmp", Bmp(4, 100)}});
    }
    void SetUp() override
    {
        ViewPageTest::SetUp();
        ASSERT_TRUE(Open("/page.html"));
        window->image_defer_distance = -1;
        lv = &view->frame->viewport.layout;
        saved_record = window->display_record;
    }
    void TearDown() override
    {
        window->display_record = saved_record;
        display.reset();
        ViewPageTest::TearDown();
    }
    // A background use of the path, decoded.
    ImageUse *Background(const char *path)
    {
        ImageUse *use = nullptr;
        Atom url = Url(path);
        EXPECT_EQ(0, PageView_SetBackgroundAttachment(view, url, nullptr, CSS_KW_SCROLL, &use));
        Atom_AddRef(url, -1);
        ViewResource *r = use ? ImageUse_Resource(view, use) : nullptr;
        EXPECT_TRUE(r && Run([&] {
                        PageView_Step(view, 1);
                        return ViewResource_Image(r)->state == ImgIdle &&
                               (ViewResource_Image(r)->image_flags & ImageFlag::FrameReady);
                    }));
        return use;
    }
    // Paints the background over area (positioned in area) on a fresh surface.
    void Paint(ImageUse *use, Rect area, int32_t x, int32_t y, bool percent, uint32_t repeat,
               uint32_t attachment = CSS_KW_SCROLL)
    {
        display.reset();   // one raster display at a time
        // Opaque images are shown in 16-bit format: a 16-bit surface draws them.
        display = std::make_unique<RasterDisplay>(300, 60, 4, kWhite);
        window->display_record = &display->record;
        view->frame->paint_frame = {0, 0, 300, 60};
        view->frame->paint_clip = {0, 0, 300, 60};
        ComputedBackground b = {};
        b.attachment = attachment;
        b.image = (StyleImageUse *)use;
        b.position[0] = x;
        b.position[1] = y;
        b.units[0] = b.units[1] = percent ? STYLE_UNIT_PERCENT : STYLE_UNIT_PX;
        b.repeat = repeat;
        b.color = STYLE_TRANSPARENT;
        Paint_BackgroundImage(lv, (DisplayGc)1, &area, &area, &b);
    }
    // An image element's boxes by hand (its inline box and the replaced
    // item with the content record) and its element use of r.
    ImageUse *ImageBox(ViewResource *r, ImageBoxContent *content, LayoutRecord *owner)
    {
        LayoutInlineBox *inline_box = Box_NewKind22(lv, nullptr, nullptr);
        LayoutInlineItem *item = inline_box ? Box_NewInlineItem(lv, BOX_KIND_REPLACED, &inline_box->node) : nullptr;
        if (!item)
            return nullptr;
        item->content = content;
        inline_box->item = &item->node;
        owner->code = RECORD_CODE_REPLACED;
        owner->box = &inline_box->box;
        content->owner = owner;
        content->use = ImageUse_Get(view, r, owner, (intptr_t)content, 0);
        return content->use;
    }
    // Row y as '.' white, 'r' red, 'b' blue, '?' other, over [x0, x1).
    std::string Row(int32_t y, int32_t x0 = 0, int32_t x1 = 300) const
    {
        std::string s;
        for (int32_t x = x0; x < x1; x++) {
            uint32_t p = display->Pixel(x, y);
            s += p == kWhite ? '.' : p == kRed ? 'r' : p == kBlue ? 'b' : '?';
        }
        return s;
    }
    // The x of each blue pixel on row y.
    std::vector<int32_t> Blues(int32_t y) const
    {
        std::vector<int32_t> xs;
        for (int32_t x = 0; x < 300; x++)
            if (display->Pixel(x, y) == kBlue)
                xs.push_back(x);
        return xs;
    }

    LayoutView *lv = nullptr;
    DisplayRecord *saved_record = nullptr;
    std::unique_ptr<RasterDisplay> display;
};

TEST_F(BackgroundImageTest, PositionRepeatAndAttachment)
{
    ImageUse *use = Background("/wide.bmp");
    ASSERT_NE(nullptr, use);
    const Rect area = {0, 0, 300, 50};
    struct Case {
        const char *name;
        int32_t x, y;
        bool percent;
        uint32_t repeat;
        std::vector<int32_t> blues;   // on row 5
        int32_t red_rows;             // rows with red at x = 60 (repeat-y: more than the image's 10)
    } cases[] = {
        {"100% starts at 200", 100000, 0, true, CSS_KW_NO_REPEAT, {200}, 0},
        {"50% starts at 100", 50000, 0, true, CSS_KW_NO_REPEAT, {100}, 0},
        {"0% starts at 0", 0, 0, true, CSS_KW_NO_REPEAT, {0}, 10},
        {"repeat-x from 250: first tile at -50", 250, 0, false, CSS_KW_REPEAT_X, {50, 150, 250}, 10},
        {"repeat-x from -130", -130, 0, false, CSS_KW_REPEAT_X, {70, 170, 270}, 10},
        {"no-repeat outside the area", 400, 0, false, CSS_KW_NO_REPEAT, {}, 0},
        {"no-repeat above the area", 0, -20, false, CSS_KW_NO_REPEAT, {}, 0},
        {"repeat-y", 0, 3, false, CSS_KW_REPEAT_Y, {0}, 50},
        {"repeat", 150, 0, false, CSS_KW_REPEAT, {50, 150, 250}, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Paint(use, area, c.x, c.y, c.percent, c.repeat);
        EXPECT_EQ(c.blues, Blues(5));
        int32_t red = 0;
        for (int32_t y = 0; y < 60; y++)
            red += display->Pixel(60, y) == kRed;
        EXPECT_EQ(c.red_rows, red);
        EXPECT_EQ(std::string(300, '.'), Row(55));   // nothing below the area
    }
    // Fixed: placed from the view's corner, not the area's.
    // An area below the image's rows shows nothing of it.
    Paint(use, {40, 20, 200, 30}, 0, 0, false, CSS_KW_NO_REPEAT, CSS_KW_FIXED);
    EXPECT_EQ(std::string(300, '.'), Row(5));
    EXPECT_EQ(std::string(300, '.'), Row(25));
    Paint(use, {40, 0, 200, 30}, 0, 0, false, CSS_KW_NO_REPEAT, CSS_KW_FIXED);
    EXPECT_EQ(std::string(40, '.') + std::string(60, 'r') + std::string(200, '.'), Row(5));
}

// At a zoom of 200 % the 100 x 10 image covers 200 x 20: positions,
// percentages and repeats follow the zoomed size.
TEST_F(BackgroundImageTest, ZoomedBackgroundsUseTheZoomedSize)
{
    ImageUse *use = Background("/wide.bmp");
    ASSERT_NE(nullptr, use);
    view->frame->settings[WS_ZOOM] = 512;
    const Rect area = {0, 0, 300, 50};
    struct Case {
        const char *name;
        int32_t x;
        bool percent;
        uint32_t repeat;
        std::vector<int32_t> blues;   // on row 5
        int32_t red_rows;             // rows with red at x = 60
    } cases[] = {
        {"0%", 0, true, CSS_KW_NO_REPEAT, {0, 1}, 20},
        {"100% starts at 100", 100000, true, CSS_KW_NO_REPEAT, {100, 101}, 0},
        {"repeat-x from 250: first tile at -150", 250, false, CSS_KW_REPEAT_X, {50, 51, 250, 251}, 20},
        {"repeat", 0, false, CSS_KW_REPEAT, {0, 1, 200, 201}, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Paint(use, area, c.x, 0, c.percent, c.repeat);
        EXPECT_EQ(c.blues, Blues(5));
        int32_t red = 0;
        for (int32_t y = 0; y < 60; y++)
            red += display->Pixel(60, y) == kRed;
        EXPECT_EQ(c.red_rows, red);
    }
    view->frame->settings[WS_ZOOM] = 256;
}

// A 1-pixel repeated image is widened to a 32-pixel tile, kept on the use.
TEST_F(BackgroundImageTest, TinyTilesAreWidened)
{
    ImageUse *use = Background("/thin.bmp");
    ASSERT_NE(nullptr, use);
    Paint(use, {0, 0, 300, 50}, 0, 0, false, CSS_KW_REPEAT_X);
    EXPECT_EQ(std::string(300, 'b'), Row(5));
    ASSERT_NE(nullptr, use->scaled);
    auto *r = (ImageRecord *)Heap_Lock(use->scaled);
    EXPECT_EQ(32, r->width);
    EXPECT_EQ(10, r->height);
    Heap_Unlock(use->scaled);
    std::vector<std::string> tiled = display->recording.of("draw_image_tiled");
    EXPECT_EQ(1u, tiled.size());
    // Painted again from the kept tile: the same pixels.
    Paint(use, {0, 0, 300, 50}, 0, 0, false, CSS_KW_REPEAT_X);
    EXPECT_EQ(std::string(300, 'b'), Row(5));
    EXPECT_EQ(std::string(300, '.'), Row(15));
}

}  // namespace

namespace {

// An element image drawn into a rectangle: at its own size and scaled;
// nothing for a deferred or broken image, -2 before its size is known.
TEST_F(BackgroundImageTest, ElementImagesDrawScaled)
{
    Atom url = Url("/wide.bmp");
    ViewResource *r = nullptr;
    ASSERT_EQ(0, PageView_RequestImageUrl(view, url, -1, 0, &r));
    Atom_AddRef(url, -1);
    LayoutRecord owner{};
    ImageUse *use = ImageUse_Get(view, r, &owner, 41, 0);
    ASSERT_NE(nullptr, use);
    Paint(use, {0, 0, 0, 0}, 0, 0, false, CSS_KW_NO_REPEAT);   // a fresh surface
    Rect at = {10, 20, 100, 10};
    EXPECT_EQ(-2, Paint_ImageUse(lv, (DisplayGc)1, use, &at));
    ASSERT_TRUE(Run([&] {
        PageView_Step(view, 1);
        return ViewResource_Image(r)->state == ImgIdle && (ViewResource_Image(r)->image_flags & ImageFlag::FrameReady);
    }));
    EXPECT_EQ(0, Paint_ImageUse(lv, (DisplayGc)1, use, &at));
    EXPECT_EQ(std::string(10, '.') + "b" + std::string(99, 'r') + std::string(190, '.'), Row(25));
    EXPECT_EQ(std::string(300, '.'), Row(30));
    Rect twice = {0, 40, 200, 20};
    EXPECT_EQ(0, Paint_ImageUse(lv, (DisplayGc)1, use, &twice));
    EXPECT_EQ("bb" + std::string(198, 'r') + std::string(100, '.'), Row(50));
    ViewResource_Image(r)->image_flags |= ImageFlag::Broken;
    EXPECT_EQ(-5, Paint_ImageUse(lv, (DisplayGc)1, use, &at));
    ViewResource_Image(r)->image_flags &= ~ImageFlag::Broken;
    ViewResource_Image(r)->state = ImgDeferred;
    EXPECT_EQ(-5, Paint_ImageUse(lv, (DisplayGc)1, use, &at));
    ViewResource_Image(r)->state = ImgIdle;
    ImageUse_Remove(view, use);
}

}  // namespace

namespace {

// The placeholder's sunken frame covers only the rows of an image box
// that hold no decoded pixels yet, and nothing once all are decoded.
TEST_F(BackgroundImageTest, PlaceholderCoversOnlyTheUndecodedRows)
{
    ASSERT_NE(nullptr, lv->tree);
    Atom url = Url("/wide.bmp");
    ViewResource *r = nullptr;
    ASSERT_EQ(0, PageView_RequestImageUrl(view, url, -1, 0, &r));
    Atom_AddRef(url, -1);
    ImageBoxContent content = {0, 100, 30, nullptr, nullptr};
    LayoutRecord owner{};
    ImageUse *use = ImageBox(r, &content, &owner);
    ASSERT_NE(nullptr, use);
    EXPECT_EQ(BOX_KIND_REPLACED, Box_Kind(ImageUse_DisplayBox(view, use)));
    ASSERT_TRUE(Run([&] {
        PageView_Step(view, 1);
        return ViewResource_Image(r)->state == ImgIdle && (ViewResource_Image(r)->image_flags & ImageFlag::FrameReady);
    }));
    ImageFrame *f = Image_LockFrame(ViewResource_Image(r)->image, 0);
    const int32_t decoded = f->rows_complete;
    struct Case {
        int32_t rows;     // of the image's 10
        int32_t covered;  // of the box's 30
    } cases[] = {{0, 0}, {3, 9}, {10, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows);
        f->rows_complete = c.rows;
        Paint(use, {0, 0, 0, 0}, 0, 0, false, CSS_KW_NO_REPEAT);   // a fresh surface
        Paint_ImagePlaceholder(lv, (DisplayGc)1, use, 20, 10);
        int32_t first = -1, last = -1;
        for (int32_t y = 0; y < 60; y++)
            if (display->Pixel(20, y) != kWhite) {   // the frame's left side
                if (first < 0)
                    first = y;
                last = y;
            }
        if (c.covered >= 30) {
            EXPECT_EQ(-1, first);
        } else {
            EXPECT_EQ(10 + c.covered, first);
            EXPECT_EQ(10 + 30 - 1, last);
        }
    }
    f->rows_complete = decoded;
    Image_UnlockFrame(ViewResource_Image(r)->image, 0);
    ImageUse_Remove(view, use);
}

}  // namespace

namespace {

std::vector<Rect> gInvalidated;

// A change of rows of a progressive image repaints only the rows of the box
// that show them: rows 10 to 19 of a 100-row image shown 50 rows high are
// rows 5 to 9 of the box; a whole repaint (mode 1) the box.
TEST_F(BackgroundImageTest, ChangedRowsRepaintTheirBand)
{
    ASSERT_NE(nullptr, lv->tree);
    Atom url = Url("/tall.bmp");
    ViewResource *r = nullptr;
    ASSERT_EQ(0, PageView_RequestImageUrl(view, url, -1, 0, &r));
    Atom_AddRef(url, -1);
    ImageBoxContent content = {0, 4, 50, nullptr, nullptr};
    LayoutRecord owner{};
    ImageUse *use = ImageBox(r, &content, &owner);
    ASSERT_NE(nullptr, use);
    ASSERT_TRUE(Run([&] {
        PageView_Step(view, 1);
        return ViewResource_Image(r)->state == ImgIdle && (ViewResource_Image(r)->image_flags & ImageFlag::FrameReady);
    }));
    // The hidden window draws nowhere: a record of its own hears the damage.
    DisplayRecord record{};
    record.invalidate_rect = [](DisplayView, const Rect *rect) {
        gInvalidated.push_back(*rect);
        return 1;
    };
    window->display_record = &record;
    Viewport *vp = &view->frame->viewport;
    vp->view_width = 300;
    vp->view_height = 200;
    vp->scroll_x = vp->scroll_y = 0;
    ImageFrame *f = Image_LockFrame(ViewResource_Image(r)->image, 0);
    ASSERT_EQ(100, f->height);
    f->first_changed_row = 10;
    f->changed_row_count = 10;
    Image_UnlockFrame(ViewResource_Image(r)->image, 0);
    struct Case {
        int mode;
        Rect want;
    } cases[] = {{0, {0, 5, 4, 5}}, {1, {0, 0, 4, 50}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        gInvalidated.clear();
        ImageUse_Update(view, r, nullptr, c.mode);
        ASSERT_EQ(1u, gInvalidated.size());
        EXPECT_EQ(c.want.y, gInvalidated[0].y);
        EXPECT_EQ(c.want.height, gInvalidated[0].height);
        EXPECT_EQ(c.want.width, gInvalidated[0].width);
    }
    window->display_record = saved_record;
    ImageUse_Remove(view, use);
}

}  // namespace

namespace {

// With scaled copies kept (value 77), an image box keeps a copy at its
// size, made again when the size changes; the pixels are those drawn
// without the copy.
TEST_F(BackgroundImageTest, ImageBoxesKeepAScaledCopy)
{
    Atom url = Url("/wide.bmp");
    ViewResource *r = nullptr;
    ASSERT_EQ(0, PageView_RequestImageUrl(view, url, -1, 0, &r));
    Atom_AddRef(url, -1);
    ImageBoxContent content = {IMAGE_BOX_FIXED_SIZE, 50, 20, nullptr, nullptr};
    LayoutRecord owner{};
    ImageUse *use = ImageBox(r, &content, &owner);
    ASSERT_NE(nullptr, use);
    ASSERT_TRUE(Run([&] {
        PageView_Step(view, 1);
        return ViewResource_Image(r)->state == ImgIdle && (ViewResource_Image(r)->image_flags & ImageFlag::FrameReady);
    }));
    SettingValue &keep = window->context->settings[SET_KEEP_SCALED_COPIES];
    const int32_t saved = keep.number;
    std::vector<uint32_t> pixels[2];
    for (int copies : {0, 1}) {
        SCOPED_TRACE(copies);
        keep.number = copies;
        Paint(use, {0, 0, 0, 0}, 0, 0, false, CSS_KW_NO_REPEAT);   // a fresh surface
        EXPECT_EQ(0, Paint_ImageBox(lv, (DisplayGc)1, use, 30, 5));
        pixels[copies] = display->Pixels();
        EXPECT_EQ(copies != 0, use->scaled != nullptr);
    }
    EXPECT_EQ(pixels[0], pixels[1]);
    EXPECT_EQ(std::string(30, '.') + "b" + std::string(49, 'r') + std::string(220, '.'), Row(10));
    auto size_of = [](HeapHandle h) {
        auto *record = (ImageRecord *)Heap_Lock(h);
        std::pair<int32_t, int32_t> size = {record->width, record->height};
        Heap_Unlock(h);
        return size;
    };
    EXPECT_EQ(std::make_pair(50, 20), size_of(use->scaled));
    content.width = 70;
    ImageUse_PrepareScaledCopy(lv, use, nullptr);
    EXPECT_EQ(std::make_pair(70, 20), size_of(use->scaled));
    keep.number = saved;
    ImageUse_Remove(view, use);
}

}  // namespace
