// skin_test.cpp: skin images and skin blobs: finding images by size, the
// built-in skin read to its image base, what a blob's style words and
// empty records do, refusing malformed blobs whole (every read bounded by
// the blob, under the sanitizers), and drawing in every mode compared
// pixel for pixel with a PIL composite (skin_reference.py).
#include <cstring>
#include <string>
#include <vector>

#include "engine/image/image.h"
#include "engine/widgets/push_button.h"
#include "engine/widgets/widgets.h"
#include "support/heap_count.h"
#include "support/pil_drawing.h"
#include "support/raster_display.h"
#include "support/test_host.h"
#include "support/widget_window_fixture.h"

namespace {

uint32_t Word(const std::vector<uint8_t> &blob, size_t at)
{
    return (uint32_t)blob[at] | (uint32_t)blob[at + 1] << 8 | (uint32_t)blob[at + 2] << 16 |
           (uint32_t)blob[at + 3] << 24;
}
void SetWord(std::vector<uint8_t> &blob, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        blob[at + i] = (uint8_t)(value >> (8 * i));
}

std::vector<uint8_t> BuiltIn()
{
    int32_t length = 0;
    const uint8_t *bytes = Skin_BuiltIn(&length);
    return std::vector<uint8_t>(bytes, bytes + length);
}

// Where the sections start in a blob, and their first image records.
constexpr size_t kSectionStart[8] = {16, 272, 556, 944, 1332, 1920, 2904, 3624};
constexpr size_t kRecordsAt[7] = {112, 140, 100, 100, 156, 264, 72};
constexpr size_t kImageBase = 3632;

class Skins : public EngineTest {
protected:
    WidgetSystem system;
    WidgetSystem *slot = &system;
    EngineContext engine{};

    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, WidgetSystem_Init(&system, &engine, &slot));
    }
    void TearDown() override
    {
        WidgetSystem_FreeClasses(&system);
        EngineTest::TearDown();
    }
    WidgetClass *Class(int32_t index) { return system.classes[index]; }
    SkinImage Image(int32_t class_index, int32_t state, int32_t index)
    {
        SkinImage copy = {};
        if (HeapHandle item = WidgetSystem_FindSkinImage(&system, Class(class_index), state, index, 0)) {
            copy = *(SkinImage *)Heap_Lock(item);
            Heap_Unlock(item);
        }
        return copy;
    }
    // Loads a copy of the blob in a block of exactly its size.
    int Load(const std::vector<uint8_t> &blob)
    {
        std::vector<uint8_t> exact(blob);
        exact.shrink_to_fit();
        int result = Skin_Load(&slot, exact.data(), (int32_t)exact.size());
        return result;
    }
    int ImagesKept()
    {
        return WidgetSystem_ListSkinImages(&system, nullptr, 0);
    }
};

TEST_F(Skins, NearestSizeWinsAndSecondImageReplacesTheFirst)
{
    WidgetClass *bar = Class(CLASS_SCROLL_BAR);
    auto *frame = (ImageFrame *)0x1234;
    HeapHandle small = WidgetSystem_AddSkinImageSized(&system, bar, 0, 3, frame, 9, 9, 10, 20);
    HeapHandle large = WidgetSystem_AddSkinImageSized(&system, bar, 0, 3, frame, 9, 9, 30, 40);
    ASSERT_TRUE(small && large);
    const struct {
        int32_t size;
        HeapHandle expected;
    } cases[] = {{24, small}, {26, large}, {25, small}, {15, small}, {35, large}, {0, small}, {1000, large}};
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, WidgetSystem_FindSkinImage(&system, bar, 0, 3, c.size)) << c.size;
    EXPECT_EQ(nullptr, WidgetSystem_FindSkinImage(&system, bar, 1, 3, 15));   // another state
    EXPECT_EQ(nullptr, WidgetSystem_FindSkinImage(&system, bar, 0, 4, 15));   // another index
    EXPECT_EQ(nullptr, WidgetSystem_AddSkinImageSized(&system, bar, 0, 3, frame, 9, 9, 40, 30));

    // The parser replaces an image of the same key: reading the skin twice
    // keeps one image a key, the first ones freed (the heap shows it).
    ASSERT_EQ(1, Load(BuiltIn()));
    int images = ImagesKept();
    int64_t handles = HeapHandlesInUse();
    HeapHandle first = WidgetSystem_FindSkinImage(&system, Class(CLASS_BUTTON), 0, 0, 20);
    system.skin_locked = 0;
    ASSERT_EQ(1, Load(BuiltIn()));
    EXPECT_EQ(images, ImagesKept());
    EXPECT_EQ(handles, HeapHandlesInUse());
    EXPECT_NE(nullptr, WidgetSystem_FindSkinImage(&system, Class(CLASS_BUTTON), 0, 0, 20));
    (void)first;
}

TEST_F(Skins, SectionsIndexTheirStatesAndEmptyBranchesGo)
{
    HeapDebugMoveAll = 1;   // every unlocked block moves at each allocation
    ResourceCache *cache = &system.skin_cache;
    WidgetClass *bar = Class(CLASS_SCROLL_BAR), *button = Class(CLASS_BUTTON);
    const int32_t section = (int32_t)bar->skin_section;
    auto *frame = (ImageFrame *)0x1234;
    HeapHandle a = WidgetSystem_AddSkinImage(&system, bar, 0, 1, frame, 9, 9);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(CACHE_STATE_INDEX_START, ResourceCache_IndexCapacity(cache, section));
    HeapHandle high = WidgetSystem_AddSkinImage(&system, bar, 200, 1, frame, 9, 9);
    ASSERT_NE(nullptr, high);
    EXPECT_EQ(201, ResourceCache_IndexCapacity(cache, section));   // grown to hold state 200
    EXPECT_EQ(high, WidgetSystem_FindSkinImage(&system, bar, 200, 1, 9));
    EXPECT_EQ(a, WidgetSystem_FindSkinImage(&system, bar, 0, 1, 9));
    EXPECT_EQ(nullptr, WidgetSystem_FindSkinImage(&system, bar, 150, 1, 9));   // never added
    EXPECT_EQ(nullptr, WidgetSystem_FindSkinImage(&system, bar, -3, 1, 9));
    HeapHandle other = WidgetSystem_AddSkinImage(&system, button, 0, 1, frame, 9, 9);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(1, ResourceCache_Check(cache));
    EXPECT_EQ(3, WidgetSystem_ListSkinImages(&system, nullptr, 0));

    // Removing an image deletes its leaf and the branches left empty; the
    // section goes with its last image, and its index with it.
    WidgetSystem_RemoveSkinImage(&system, high);
    EXPECT_EQ(nullptr, WidgetSystem_FindSkinImage(&system, bar, 200, 1, 9));
    EXPECT_EQ(a, WidgetSystem_FindSkinImage(&system, bar, 0, 1, 9));
    EXPECT_EQ(1, ResourceCache_Check(cache));
    WidgetSystem_RemoveSkinImage(&system, a);
    EXPECT_EQ(0, ResourceCache_IndexCapacity(cache, section));
    EXPECT_EQ(other, WidgetSystem_FindSkinImage(&system, button, 0, 1, 9));
    EXPECT_EQ(1, WidgetSystem_ListSkinImages(&system, nullptr, 0));
    EXPECT_EQ(1, ResourceCache_Check(cache));
    HeapDebugMoveAll = 0;
}

TEST_F(Skins, BuiltInSkinIsReadToItsImageBase)
{
    std::vector<uint8_t> blob = BuiltIn();
    ASSERT_GT(blob.size(), kImageBase);
    EXPECT_EQ(0, std::memcmp(blob.data(), "PWSS", 4));
    EXPECT_EQ(kImageBase, Word(blob, 8));
    ASSERT_EQ(1, Load(blob));
    EXPECT_EQ((int32_t)kImageBase, system.skin_loader.position);
    EXPECT_EQ(SKIN_STATUS_OK, system.skin_loader.status);
    EXPECT_EQ(1, ResourceCache_Check(&system.skin_cache));

    const struct {
        int32_t class_index, word, value;
    } looks[] = {{CLASS_TEXT_FIELD, 22, 9}, {CLASS_TEXT_FIELD, 23, 5}, {CLASS_LIST_BOX, 22, 9},
                 {CLASS_LIST_BOX, 23, 5},   {CLASS_DROP_DOWN, 22, 10}, {CLASS_DROP_DOWN, 27, 0},
                 {CLASS_SCROLL_BAR, 25, 0}, {CLASS_VIEW, 22, 9},       {CLASS_VIEW, 23, 5}};
    for (const auto &l : looks)
        EXPECT_EQ(l.value, Class(l.class_index)->look[l.word]) << l.class_index << " " << l.word;
    for (int32_t c : {CLASS_BUTTON, CLASS_TEXT_FIELD, CLASS_CHECK_BOX, CLASS_LIST_BOX, CLASS_DROP_DOWN,
                      CLASS_SCROLL_BAR})
        EXPECT_EQ((uint32_t)SKIN_STYLE_SKINNED, Class(c)->style) << c;

    const struct {
        int32_t class_index, state, index, width, height, mode, x1, x2, y1, y2, centre;
    } images[] = {
        {CLASS_BUTTON, 8, 0, 26, 26, SKIN_MODE_NINE_PARTS, 4, 22, 4, 22, 0},
        {CLASS_TEXT_FIELD, 1, 0, 94, 26, SKIN_MODE_NINE_PARTS, 4, 90, 4, 22, 0},
        {CLASS_CHECK_BOX, 66, 0, 14, 14, SKIN_MODE_STRETCHED, 0, 0, 0, 0, 0},
        {CLASS_CHECK_BOX, 65, 2, 14, 14, SKIN_MODE_STRETCHED, 0, 0, 0, 0, 0},
        {CLASS_LIST_BOX, 7, 0, 80, 25, SKIN_MODE_NINE_PARTS, 0, 80, 2, 23, 0},
        {CLASS_LIST_BOX, 4, 1, 30, 30, SKIN_MODE_NINE_PARTS, 2, 28, 2, 28, 2},
        {CLASS_DROP_DOWN, 6, 2, 80, 26, SKIN_MODE_NINE_PARTS, 4, 76, 4, 22, 0},
        {CLASS_DROP_DOWN, 8, 4, 10, 10, SKIN_MODE_STRETCHED, 0, 0, 0, 0, 0},
        {CLASS_DROP_DOWN, 3, 0, 80, 25, SKIN_MODE_NINE_PARTS, 0, 80, 2, 23, 0},
        {CLASS_SCROLL_BAR, 1, 0, 9, 48, SKIN_MODE_NINE_PARTS, 1, 8, 0, 48, 0},
        {CLASS_SCROLL_BAR, 0, 5, 48, 9, SKIN_MODE_NINE_PARTS, 3, 45, 3, 6, 0},
        {CLASS_SCROLL_BAR, 0, 8, 9, 9, SKIN_MODE_STRETCHED, 0, 0, 0, 0, 0},
    };
    for (const auto &e : images) {
        SkinImage s = Image(e.class_index, e.state, e.index);
        ASSERT_NE(nullptr, s.image) << e.class_index << " " << e.state << " " << e.index;
        EXPECT_EQ(e.width, s.width);
        EXPECT_EQ(e.height, s.height);
        EXPECT_EQ(e.mode, s.mode);
        if (e.mode == SKIN_MODE_NINE_PARTS) {
            EXPECT_EQ(e.x1, s.x1);
            EXPECT_EQ(e.x2, s.x2);
            EXPECT_EQ(e.y1, s.y1);
            EXPECT_EQ(e.y2, s.y2);
            EXPECT_EQ(e.centre, s.centre_mode);
        }
        EXPECT_EQ(Skin_FreeImageFrame, s.release_image);
    }
    // The drop-down's index 1 has no image; the list box's frame and the
    // shared rows point into the blob once.
    EXPECT_EQ(nullptr, WidgetSystem_FindSkinImage(&system, Class(CLASS_DROP_DOWN), 0, 1, 0));
    EXPECT_EQ(Image(CLASS_LIST_BOX, 0, 1).image->pixels, Image(CLASS_LIST_BOX, 1, 1).image->pixels);
}

TEST_F(Skins, StyleWordsAndEmptyRecords)
{
    std::vector<uint8_t> blob = BuiltIn();
    // Style words other than 1 and 2 leave the style as it was.
    for (uint32_t word : {0u, 3u}) {
        std::vector<uint8_t> changed = blob;
        SetWord(changed, kSectionStart[0] + 108, word);
        Class(CLASS_BUTTON)->style = SKIN_STYLE_PLAIN;
        ASSERT_EQ(1, Load(changed));
        EXPECT_EQ((uint32_t)SKIN_STYLE_PLAIN, Class(CLASS_BUTTON)->style) << word;
    }
    SetWord(blob, kSectionStart[0] + 108, 1);
    Class(CLASS_BUTTON)->style = SKIN_STYLE_SKINNED;
    ASSERT_EQ(1, Load(blob));
    EXPECT_EQ((uint32_t)SKIN_STYLE_PLAIN, Class(CLASS_BUTTON)->style);

    // A record whose present word is 0 adds nothing and takes its 36 bytes:
    // the rest is read as before, to the image base.
    WidgetSystem_FreeClasses(&system);
    ASSERT_EQ(1, WidgetSystem_Init(&system, &engine, &slot));
    std::vector<uint8_t> empty = BuiltIn();
    SetWord(empty, kSectionStart[0] + kRecordsAt[0] + 36, 0);   // the button's state 2
    ASSERT_EQ(1, Load(empty));
    EXPECT_EQ((int32_t)kImageBase, system.skin_loader.position);
    EXPECT_EQ(nullptr, WidgetSystem_FindSkinImage(&system, Class(CLASS_BUTTON), 2, 0, 0));
    EXPECT_NE(nullptr, WidgetSystem_FindSkinImage(&system, Class(CLASS_BUTTON), 8, 0, 0));
}

TEST_F(Skins, MalformedBlobsAreRefusedWhole)
{
    const std::vector<uint8_t> good = BuiltIn();
    std::vector<std::vector<uint8_t>> bad;
    std::vector<int32_t> statuses;
    auto add = [&](std::vector<uint8_t> b, int32_t status) {
        bad.push_back(std::move(b));
        statuses.push_back(status);
    };
    // Truncated at every section boundary, inside the header and the
    // records, and just before the trailer's end.
    for (size_t cut : {size_t(4), size_t(12), size_t(15), size_t(16)})
        add(std::vector<uint8_t>(good.begin(), good.begin() + cut), SKIN_STATUS_TRUNCATED);
    for (size_t s = 0; s < 8; s++)
        for (size_t extra : {size_t(0), size_t(50)})
            add(std::vector<uint8_t>(good.begin(), good.begin() + kSectionStart[s] + extra), -1);
    add(std::vector<uint8_t>(good.begin(), good.begin() + kImageBase), -1);   // its images lie past the end
    // Cut inside the image area: some image reaches past the end.
    add(std::vector<uint8_t>(good.begin(), good.end() - 1), SKIN_STATUS_BAD_IMAGE);
    add(std::vector<uint8_t>(good.begin(), good.begin() + kImageBase + 100), SKIN_STATUS_BAD_IMAGE);

    const size_t first_record = kSectionStart[0] + kRecordsAt[0];
    const size_t first_image = kImageBase + Word(good, first_record + 32);
    auto with = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> b = good;
        SetWord(b, at, value);
        return b;
    };
    add(with(first_record + 32, (uint32_t)good.size()), SKIN_STATUS_BAD_IMAGE);      // image offset past the end
    add(with(first_record + 32, 0xfffffff0u), SKIN_STATUS_BAD_IMAGE);                // wraps in 32 bits
    add(with(8, 0xffffff00u), SKIN_STATUS_BAD_IMAGE);                                // image base past the end
    add(with(first_image + 16, 0x7fffffffu), SKIN_STATUS_BAD_IMAGE);                 // height
    add(with(first_image + 12, 0x40000001u), SKIN_STATUS_BAD_IMAGE);                 // rows x height overflow
    add(with(first_image + 16, (uint32_t)-26), SKIN_STATUS_BAD_IMAGE);               // negative height
    add(with(first_image + 28, (uint32_t)good.size()), SKIN_STATUS_BAD_IMAGE);       // palette past the end
    add(with(first_image + 32, (uint32_t)good.size() - 40), SKIN_STATUS_BAD_IMAGE);  // mask past the end
    add(with(first_image + 12, 4096), SKIN_STATUS_BAD_IMAGE);                        // rows x height past the end
    add(with(first_image + 0, 21), SKIN_STATUS_BAD_IMAGE);                           // palette indices
    add(with(first_image + 0, 77), SKIN_STATUS_BAD_IMAGE);                           // no such format

    for (size_t i = 0; i < bad.size(); i++) {
        WidgetSystem_FreeClasses(&system);
        ASSERT_EQ(1, WidgetSystem_Init(&system, &engine, &slot));
        int64_t handles = HeapHandlesInUse();
        int32_t view_look = Class(CLASS_VIEW)->look[22];
        EXPECT_EQ(0, Load(bad[i])) << "case " << i << " length " << bad[i].size();
        if (statuses[i] >= 0)
            EXPECT_EQ(statuses[i], system.skin_loader.status) << "case " << i;
        else
            EXPECT_NE(SKIN_STATUS_OK, system.skin_loader.status) << "case " << i;
        // Nothing of it applied: no image, the styles and looks as they were.
        EXPECT_EQ(0, ImagesKept()) << "case " << i;
        EXPECT_EQ(handles, HeapHandlesInUse()) << "case " << i;
        EXPECT_EQ((uint32_t)SKIN_STYLE_PLAIN, Class(CLASS_BUTTON)->style) << "case " << i;
        EXPECT_EQ(view_look, Class(CLASS_VIEW)->look[22]) << "case " << i;
    }
    // Every length short of the whole blob's records and trailer is refused.
    for (size_t length = 0; length <= kImageBase; length += 4) {
        WidgetSystem_FreeClasses(&system);
        ASSERT_EQ(1, WidgetSystem_Init(&system, &engine, &slot));
        ASSERT_EQ(0, Load(std::vector<uint8_t>(good.begin(), good.begin() + length))) << length;
        ASSERT_EQ(0, ImagesKept()) << length;
    }
}

TEST(SkinColours, Contrast)
{
    EXPECT_EQ(0u, Colour_Contrast(0xFFFFFF));
    EXPECT_EQ(0xFFFFFFu, Colour_Contrast(0x808080));
}

// ---- Drawing against the PIL composite

struct DrawCase {
    int32_t w, h, keyed, mode;
    int32_t margins[4];
    int32_t centre;
    uint32_t colour;
    Rect dest;
};

class SkinDrawing : public RasterWidgetTest<120> {
protected:
    PixelFormatTable table;
    std::vector<HeapHandle> items;   // the system frees them

    // The test pattern of skin_reference.py in a frame of format 1 (2 when keyed).
    ImageFrame *Pattern(int32_t w, int32_t h, int keyed)
    {
        auto *frame = (ImageFrame *)Heap_Alloc((int64_t)sizeof(ImageFrame));
        std::memset(frame, 0, sizeof *frame);
        frame->table = &table;
        frame->delay = -1;
        EXPECT_TRUE(ImageFrame_SetFormat(frame, keyed ? PIXEL_RGB32_KEYED : PIXEL_RGB32));
        EXPECT_EQ(1, ImageFrame_SetSize(frame, w, h));
        EXPECT_EQ(1, ImageFrame_AllocPixels(frame));
        uint8_t *plane, *extra;
        auto *pixels = (uint8_t *)ImageFrame_LockPixels(frame, &plane, &extra);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                uint32_t r = (x * 37 + y * 11) & 255, g = (y * 53 + x * 3) & 255, b = (x * x + y * 7) & 255;
                uint32_t t = keyed && (x + y) % 5 == 0 ? 0xff000000u : 0;
                uint32_t value = t | r << 16 | g << 8 | b;
                std::memcpy(pixels + (int64_t)y * frame->row_bytes + x * 4, &value, 4);
            }
        ImageFrame_UnlockPixels(frame);
        frame->flags |= IMAGE_FRAME_COMPLETE;
        frame->rows_complete = h;
        return frame;
    }

    HeapHandle Item(const DrawCase &c)
    {
        ImageFrame *frame = Pattern(c.w, c.h, c.keyed);
        HeapHandle item = WidgetSystem_AddSkinImage(&system, Class(), 0, (int32_t)items.size() + 10, frame, c.w, c.h);
        EXPECT_NE(nullptr, item);
        if (c.mode == SKIN_MODE_NINE_PARTS)
            SkinImage_SetMargins(item, c.margins[0], c.margins[1], c.margins[2], c.margins[3]);
        auto *s = (SkinImage *)Heap_Lock(item);
        s->mode = c.mode;
        s->centre_mode = c.centre;
        s->colour = c.colour;
        s->release_image = Skin_FreeFrame;
        Heap_Unlock(item);
        items.push_back(item);
        return item;
    }
    WidgetClass *Class() { return system.classes[CLASS_BUTTON]; }

    void DrawAndCompare(const std::vector<DrawCase> &cases)
    {
        RequirePil();
        std::string json = "[";
        for (const DrawCase &c : cases) {
            HeapHandle item = Item(c);
            SkinImage_Draw(&raster->record, nullptr, nullptr, item, c.dest);
            char buffer[400];
            std::snprintf(buffer, sizeof buffer,
                          "%s{\"w\":%d,\"h\":%d,\"keyed\":%d,\"mode\":%d,\"m\":[%d,%d,%d,%d],\"centre\":%d,"
                          "\"colour\":%u,\"dest\":[%d,%d,%d,%d]}",
                          json.size() > 1 ? "," : "", c.w, c.h, c.keyed, c.mode, c.margins[0], c.margins[1],
                          c.margins[2], c.margins[3], c.centre, c.colour, c.dest.x, c.dest.y, c.dest.width,
                          c.dest.height);
            json += buffer;
        }
        json += "]";
        ExpectPilDrawing(*raster, "tests/engine/widgets/skin_reference.py", std::to_string(SIZE) + " '" + json + "'");
    }

    void SetUp() override
    {
        RasterWidgetTest<120>::SetUp();
        PixelFormatTable_Init(&table);
    }
};

TEST_F(SkinDrawing, NinePartsIntoSmallerAndLargerRectangles)
{
    // The 26 x 26 image with margins 4: into 20 x 10 the middle column and
    // row are drawn; into 20 x 6 the corners lose a row each and meet.
    DrawCase base = {26, 26, 0, SKIN_MODE_NINE_PARTS, {4, 4, 4, 4}, SKIN_CENTRE_PART, 0, {}};
    std::vector<DrawCase> cases;
    const Rect dests[] = {{2, 2, 20, 10}, {30, 2, 20, 6}, {60, 2, 6, 20}, {70, 2, 5, 5}, {2, 30, 50, 40},
                          {60, 30, 26, 26}, {90, 30, 7, 3}};
    for (const Rect &d : dests) {
        DrawCase c = base;
        c.dest = d;
        cases.push_back(c);
    }
    // Uneven margins, a filled and an undrawn centre, a keyed image.
    cases.push_back({30, 20, 0, SKIN_MODE_NINE_PARTS, {3, 7, 2, 5}, SKIN_CENTRE_FILL, 0x33cc66, {2, 80, 45, 33}});
    cases.push_back({30, 20, 1, SKIN_MODE_NINE_PARTS, {3, 7, 2, 5}, 2, 0, {50, 80, 31, 11}});
    cases.push_back({20, 20, 0, SKIN_MODE_NINE_PARTS, {0, 0, 3, 3}, SKIN_CENTRE_PART, 0, {90, 60, 25, 30}});
    // The middle column empty: the centre mode decides the whole.
    cases.push_back({20, 20, 0, SKIN_MODE_NINE_PARTS, {10, 10, 4, 4}, SKIN_CENTRE_FILL, 0x112233, {85, 95, 30, 20}});
    DrawAndCompare(cases);
}

TEST_F(SkinDrawing, EveryMode)
{
    DrawAndCompare({
        {12, 9, 0, SKIN_MODE_PLAIN, {}, 0, 0, {2, 2, 30, 20}},
        {12, 9, 1, SKIN_MODE_PLAIN, {}, 0, 0, {40, 2, 7, 5}},
        {7, 5, 0, SKIN_MODE_TILED, {}, 0, 0, {2, 30, 33, 23}},
        {7, 5, 0, SKIN_MODE_STRETCHED, {}, 0, 0, {40, 30, 14, 15}},
        {7, 5, 1, SKIN_MODE_STRETCHED, {}, 0, 0, {60, 30, 21, 10}},
        {7, 5, 0, SKIN_MODE_STRETCHED, {}, 0, 0, {85, 30, 7, 5}},
        {11, 9, 0, SKIN_MODE_CENTRED, {}, 0, 0, {2, 60, 30, 20}},
        {30, 20, 1, SKIN_MODE_CENTRED, {}, 0, 0, {40, 60, 9, 7}},
        {12, 9, 0, 7, {}, 0, 0, {60, 60, 20, 20}},   // no such mode: nothing
        {20, 20, 0, SKIN_MODE_NINE_PARTS, {0, 0, 0, 0}, 0, 0, {85, 60, 30, 31}},
    });
}

TEST_F(SkinDrawing, KeptCopiesDrawTheSame)
{
    // With copies kept, stretched and tiled parts come from cut-out and
    // scaled copies made once; the picture is the same.
    DrawCase nine = {26, 26, 0, SKIN_MODE_NINE_PARTS, {4, 4, 4, 4}, SKIN_CENTRE_PART, 0, {2, 2, 50, 40}};
    DrawCase stretched = {7, 5, 0, SKIN_MODE_STRETCHED, {}, 0, 0, {60, 2, 21, 15}};
    std::vector<DrawCase> cases = {nine, stretched};
    RequirePil();
    for (const DrawCase &c : cases) {
        HeapHandle item = Item(c);
        ((SkinImage *)Heap_Lock(item))->keep_copies = 1;
        Heap_Unlock(item);
        SkinImage_Draw(&raster->record, nullptr, nullptr, item, c.dest);
        int32_t kept = ((SkinImage *)Heap_Lock(item))->variant_count;
        Heap_Unlock(item);
        EXPECT_GT(kept, 0);
        SkinImage_Draw(&raster->record, nullptr, nullptr, item, c.dest);   // found again, not made again
        EXPECT_EQ(kept, ((SkinImage *)Heap_Lock(item))->variant_count);
        Heap_Unlock(item);
    }
    ExpectPilDrawing(*raster, "tests/engine/widgets/skin_reference.py",
                     std::to_string(SIZE) +
                         " '[{\"w\":26,\"h\":26,\"mode\":1,\"m\":[4,4,4,4],\"centre\":0,\"colour\":0,\"dest\":[2,2,50,40]},"
                         "{\"w\":7,\"h\":5,\"mode\":3,\"m\":[0,0,0,0],\"centre\":0,\"colour\":0,\"dest\":[60,2,21,15]}]'");
}

TEST_F(SkinDrawing, PartRectangles)
{
    HeapHandle item = Item({26, 20, 0, SKIN_MODE_NINE_PARTS, {4, 6, 3, 5}, 0, 0, {}});
    Rect r;
    ASSERT_EQ(1, SkinImage_PartSource(item, 9, &r));
    EXPECT_EQ(0, std::memcmp(&r, (const Rect[]){{0, 0, 26, 20}}, sizeof r));
    ASSERT_EQ(1, SkinImage_PartSource(item, 7, &r));
    EXPECT_EQ(0, std::memcmp(&r, (const Rect[]){{20, 15, 6, 5}}, sizeof r));
    ASSERT_EQ(1, SkinImage_PartDest(item, 4, Rect{10, 10, 40, 30}, &r));
    EXPECT_EQ(0, std::memcmp(&r, (const Rect[]){{44, 13, 6, 22}}, sizeof r));
    ASSERT_EQ(1, SkinImage_PartDest(item, 10, Rect{10, 10, 40, 30}, &r));
    EXPECT_EQ(0, std::memcmp(&r, (const Rect[]){{10, 10, 26, 20}}, sizeof r));
    EXPECT_EQ(0, SkinImage_PartSource(item, 10, &r));
    EXPECT_EQ(0, SkinImage_PartDest(item, 11, Rect{}, &r));
    HeapHandle even = Item({20, 20, 0, SKIN_MODE_NINE_PARTS, {10, 10, 4, 4}, 0, 0, {}});
    ASSERT_EQ(1, SkinImage_PartSource(even, 8, &r));
    EXPECT_EQ(0, r.width);
    // A scaled copy of the image's own size is the image itself.
    ImageFrame *image = ((SkinImage *)Heap_Lock(item))->image;
    Heap_Unlock(item);
    EXPECT_EQ(image, SkinImage_GetScaled(item, 26, 20));
    EXPECT_EQ(0, ((SkinImage *)Heap_Lock(item))->variant_count);
    Heap_Unlock(item);
}

} // namespace
