// scroll_bar_test.cpp: the scroll bar class: thumb vectors, geometry,
// presses, drags with the capture, its properties, and plain drawing
// compared pixel for pixel with a PIL drawing of the same bars
// (scroll_bar_reference.py).
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/engine_context.h"
#include "engine/image/image.h"
#include "engine/widgets/scroll_bar.h"
#include "engine/widgets/scroll_bar_skin.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widget_event.h"
#include "engine/widgets/widgets.h"
#include "support/command_output.h"
#include "support/pil_drawing.h"
#include "support/raster_display.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "support/widget_window_fixture.h"

namespace {

std::vector<std::pair<int32_t, int32_t>> reports;   // {position, delta}

int Record(WidgetHandle, void *, int32_t position, int32_t delta)
{
    reports.push_back({position, delta});
    return 1;
}

class ScrollBars : public RasterWidgetTest<120> {
protected:
    void PrepareSystem() override { reports.clear(); }

    // A shown bar of the root view at rect.
    WidgetHandle Bar(int vertical, Rect rect, int32_t thickness, int32_t min_thumb = 0, int32_t line_step = 16)
    {
        WidgetHandle bar = Widget_Create(window, CLASS_SCROLL_BAR);
        EXPECT_NE(nullptr, bar);
        ControlDescription description = {};
        description.words[DESCRIBE_ORIENTATION] = vertical;
        EXPECT_EQ(1, Widget_Configure(bar, &description));
        ScrollBar_Setup(bar, thickness, min_thumb, line_step, Record, nullptr);
        auto *w = (Widget *)Heap_Lock(bar);
        w->rect = rect;
        w->parent = root;
        w->flags &= ~WIDGET_WITH_PARENT;
        Heap_Unlock(bar);
        w->widget_class->methods.show(bar, 1);
        made.push_back(bar);
        return bar;
    }
    void Values(WidgetHandle bar, int32_t position, int32_t page, int32_t range)
    {
        WidgetProperty property = {{PROPERTY_SCROLL, position, page, range}};
        ASSERT_EQ(1, Widget_SetProperty(bar, &property));
    }
    ScrollBarData Data(WidgetHandle bar)
    {
        ScrollBarData copy = *(ScrollBarData *)((Widget *)Heap_Lock(bar) + 1);
        Heap_Unlock(bar);
        return copy;
    }
    Widget Header(WidgetHandle bar)
    {
        Widget copy = *(Widget *)Heap_Lock(bar);
        Heap_Unlock(bar);
        return copy;
    }
    // Delivers a pointer event of the kind at (x, y) in the bar's coordinates.
    int Event(WidgetHandle bar, int32_t kind, int32_t x, int32_t y)
    {
        WidgetEvent event = {{kind, (intptr_t)bar, x, y, 0, 0, 0, 0}};
        return Header(bar).widget_class->methods.event[kind](bar, &event);
    }
};

std::vector<intptr_t> Words(const Rect &r) { return {r.x, r.y, r.width, r.height}; }

TEST(ScrollBarThumb, Vectors)
{
    struct Case {
        int32_t position, page, range, min_thumb, track;
        int exists;
        int32_t start, length;
    } cases[] = {
        // At the end of the range the thumb ends with the track.
        {900, 100, 1000, 0, 100, 1, 90, 10},
        {2900000, 100000, 3000000, 0, 1000, 1, 967, 33},
        // Products pass 32 bits in the middle of a long page.
        {1500000, 100000, 3000000, 0, 1000, 1, 500, 33},
        {450, 100, 1000, 0, 100, 1, 45, 10},
        // The minimum thumb, at the start and at the end.
        {0, 10, 1000, 20, 100, 1, 0, 20},
        {990, 10, 1000, 20, 100, 1, 80, 20},
        {500, 10, 1000, 20, 100, 1, 40, 20},
        // No thumb.
        {0, 1000, 1000, 0, 100, 0, 0, 0},      // page = range
        {950, 100, 1000, 0, 100, 0, 0, 0},     // position + page beyond the range
        {0, 100, 1000, 16, 10, 0, 0, 0},       // track shorter than the minimum thumb
        {0, 0, 0, 0, 100, 0, 0, 0},            // empty range
        {0, 1, 1000, 0, 100, 0, 0, 0},         // shorter than a pixel
    };
    for (const Case &c : cases) {
        ScrollBarData bar = {};
        bar.position = c.position;
        bar.page = c.page;
        bar.range = c.range;
        bar.min_thumb = c.min_thumb;
        int32_t start = -1, length = -1;
        int exists = ScrollBar_Thumb(&bar, c.track, &start, &length);
        ASSERT_EQ(c.exists, exists) << c.position << " of " << c.range;
        if (!exists)
            continue;
        EXPECT_EQ(c.start, start) << c.position << " of " << c.range;
        EXPECT_EQ(c.length, length) << c.position << " of " << c.range;
        EXPECT_LE((int64_t)start + length, c.track);
    }
}

TEST_F(ScrollBars, Geometry)
{
    ScrollBarGeometry g;
    // Too short for two whole arrows: they share the length, no track.
    WidgetHandle short_bar = Bar(1, {4, 6, 16, 20}, 16);
    ScrollBar_Geometry(short_bar, &g);
    EXPECT_EQ(Words({4, 6, 16, 10}), Words(g.first_arrow));
    EXPECT_EQ(Words({4, 16, 16, 10}), Words(g.second_arrow));
    EXPECT_EQ(0, g.track.height);

    WidgetHandle vertical = Bar(1, {100, 0, 16, 100}, 16);
    ScrollBar_SetCorner(vertical, 1);
    ScrollBar_Geometry(vertical, &g);
    EXPECT_EQ(Words({100, 84, 16, 16}), Words(g.corner));
    EXPECT_EQ(Words({100, 0, 16, 16}), Words(g.first_arrow));
    EXPECT_EQ(Words({100, 68, 16, 16}), Words(g.second_arrow));
    EXPECT_EQ(Words({100, 16, 16, 52}), Words(g.track));

    // A horizontal bar of a right-to-left view leaves the corner at the left.
    WidgetHandle horizontal = Bar(0, {0, 100, 100, 16}, 16);
    ScrollBar_SetCorner(horizontal, 1);
    ((Widget *)Heap_Lock(horizontal))->native_state = 1;
    Heap_Unlock(horizontal);
    ScrollBar_Geometry(horizontal, &g);
    EXPECT_EQ(Words({16, 100, 16, 16}), Words(g.first_arrow));
    EXPECT_EQ(Words({84, 100, 16, 16}), Words(g.second_arrow));
    EXPECT_EQ(Words({32, 100, 52, 16}), Words(g.track));
}

TEST_F(ScrollBars, ArrowsStepTrackPagesThumbDrags)
{
    // Arrows 16 high at both ends, a track of 100 from y 16.
    WidgetHandle bar = Bar(1, {50, 0, 16, 132}, 16);
    Values(bar, 450, 100, 1000);   // thumb at 45, 10 long
    WidgetHandle before = Widget_Create(window, CLASS_SCROLL_BAR);
    made.push_back(before);
    window->capture = before;

    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_DOWN, 5, 5));
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_DOWN, 5, 130));
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_DOWN, 5, 16 + 10));
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_DOWN, 5, 16 + 80));
    // The bar never applies a position itself.
    EXPECT_EQ(450, Data(bar).position);
    std::vector<std::pair<int32_t, int32_t>> presses = {{434, 0}, {466, 0}, {350, 0}, {550, 0}};
    EXPECT_EQ(presses, reports);
    EXPECT_EQ(before, window->capture);

    // On the thumb: a drag starts and nothing is reported.
    reports.clear();
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_DOWN, 5, 16 + 50));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(bar, window->capture);
    EXPECT_EQ(before, window->previous_capture);
    // 20 pixels of a 100-pixel track are 200 of the range of 1000, from the
    // start position whatever the owner has applied since.
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_MOVE, 5, 16 + 70));
    Values(bar, 650, 100, 1000);
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_MOVE, -300, 16 + 40));
    std::vector<std::pair<int32_t, int32_t>> drags = {{650, 200}, {350, -100}};
    EXPECT_EQ(drags, reports);
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_UP, 900, 900));
    EXPECT_EQ(0u, Data(bar).flags & SCROLL_BAR_DRAGGING);
    EXPECT_EQ(before, window->capture);
    EXPECT_EQ(nullptr, window->previous_capture);
    // Moves after the drag report nothing; a tap is taken and does nothing.
    reports.clear();
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_MOVE, 5, 100));
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_TAP, 5, 5));
    EXPECT_TRUE(reports.empty());
}

TEST_F(ScrollBars, PressesCountFromTheTrackWhenTheCornerIsAtTheLeft)
{
    // A right-to-left view's horizontal bar: corner 0-15, arrows at 16 and
    // 116, a track of 84 from x 32 (bar coordinates); the thumb at 42, 8 long.
    WidgetHandle bar = Bar(0, {0, 0, 132, 16}, 16);
    ScrollBar_SetCorner(bar, 1);
    ((Widget *)Heap_Lock(bar))->native_state = 1;
    Heap_Unlock(bar);
    Values(bar, 500, 100, 1000);
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_DOWN, 32 + 40, 5));   // just before the thumb
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_DOWN, 32 + 43, 5));   // on it
    std::vector<std::pair<int32_t, int32_t>> presses = {{400, 0}};
    EXPECT_EQ(presses, reports);
    EXPECT_EQ(bar, window->capture);
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_UP, 0, 0));
}

TEST_F(ScrollBars, LongPagesDragInSixtyFourBits)
{
    WidgetHandle bar = Bar(1, {0, 0, 16, 1032}, 16);   // a track of 1000
    Values(bar, 2900000, 100000, 3000000);
    int32_t start, length;
    ScrollBarData d = Data(bar);
    ASSERT_EQ(1, ScrollBar_Thumb(&d, 1000, &start, &length));
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_DOWN, 5, 16 + start + 1));
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_MOVE, 5, 16 + start + 1 - 700));
    // 700 pixels of 3,000,000 per 1000: 2.1 thousand million before the division.
    std::vector<std::pair<int32_t, int32_t>> drags = {{800000, -2100000}};
    EXPECT_EQ(drags, reports);
}

TEST_F(ScrollBars, HidingADraggingBarEndsTheDrag)
{
    WidgetHandle bar = Bar(0, {0, 0, 132, 16}, 16);
    Values(bar, 0, 100, 1000);
    window->capture = nullptr;
    EXPECT_EQ(1, Event(bar, WIDGET_EVENT_PEN_DOWN, 16 + 5, 5));
    ASSERT_EQ(bar, window->capture);
    Header(bar).widget_class->methods.show(bar, 0);
    EXPECT_EQ(0u, Header(bar).flags & WIDGET_VISIBLE);
    EXPECT_EQ(0u, Data(bar).flags & SCROLL_BAR_DRAGGING);
    EXPECT_EQ(nullptr, window->capture);
    // A bar that does not hold the capture leaves it alone when hidden.
    WidgetHandle other = Bar(0, {0, 20, 132, 16}, 16);
    window->capture = bar;
    Header(other).widget_class->methods.show(other, 0);
    EXPECT_EQ(bar, window->capture);
}

TEST_F(ScrollBars, Properties)
{
    WidgetHandle bar = Bar(1, {0, 0, 16, 100}, 16);
    ScrollBarData d = Data(bar);
    EXPECT_EQ(SCROLL_BAR_ARROWS | SCROLL_BAR_VERTICAL, d.flags);
    EXPECT_EQ(1, d.range);
    EXPECT_EQ(0xb4b4b0u, d.colours[BAR_COLOUR_TRACK]);

    WidgetProperty colours = {{PROPERTY_BAR_COLOURS, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70}};
    EXPECT_EQ(1, Widget_SetProperty(bar, &colours));
    d = Data(bar);
    const uint32_t expected[SCROLL_BAR_COLOURS] = {0, 0x30, 0x50, 0x70, 0x40, 0x60, 0x10, 0x20,
                                                   0xb4b4b0, 0xece9d8, 0};
    for (int i = 0; i < SCROLL_BAR_COLOURS; i++)
        EXPECT_EQ(expected[i], d.colours[i]) << "colour " << i;

    WidgetProperty disable = {{PROPERTY_DISABLED, 1}};
    EXPECT_EQ(1, Widget_SetProperty(bar, &disable));
    EXPECT_NE(0u, Header(bar).flags & WIDGET_DISABLED);
    disable.words[1] = 0;
    EXPECT_EQ(1, Widget_SetProperty(bar, &disable));
    EXPECT_EQ(0u, Header(bar).flags & WIDGET_DISABLED);

    Values(bar, 7, 8, 9);
    WidgetProperty values = {{PROPERTY_SCROLL}};
    EXPECT_EQ(1, Widget_GetProperty(bar, &values));
    EXPECT_EQ(7, values.words[1]);
    EXPECT_EQ(8, values.words[2]);
    EXPECT_EQ(9, values.words[3]);
    // Other codes are left to the widget system.
    const WidgetMethods &slots = Header(bar).widget_class->methods;
    WidgetProperty other = {{PROPERTY_SIZE, 1, 2}};
    EXPECT_EQ(0, slots.set(bar, &other));
    other.words[0] = PROPERTY_BAR_COLOURS;
    EXPECT_EQ(0, slots.get(bar, &other));
}

// The bars drawn, each as the reference script's arguments: x y w h
// thickness vertical corner disabled position page range min_thumb.
struct Drawn {
    int vertical, corner, disabled;
    Rect rect;
    int32_t thickness, position, page, range, min_thumb;
};

TEST_F(ScrollBars, PlainDrawingMatchesPil)
{
    ASSERT_NO_FATAL_FAILURE(RequirePil());
    const Drawn bars[] = {
        {1, 1, 0, {100, 0, 16, 100}, 16, 300, 200, 1000, 0},
        {0, 1, 1, {0, 100, 100, 16}, 16, 900, 100, 1000, 0},
        {1, 0, 1, {80, 0, 15, 90}, 15, 0, 10, 1000, 12},
        {0, 0, 0, {0, 0, 70, 11}, 11, 0, 70, 70, 0},
        {1, 0, 0, {60, 20, 16, 20}, 16, 0, 10, 100, 0},
        {0, 0, 0, {0, 30, 50, 9}, 9, 40, 20, 100, 0},
    };
    std::string arguments;
    for (const Drawn &b : bars) {
        WidgetHandle bar = Bar(b.vertical, b.rect, b.thickness, b.min_thumb);
        ScrollBar_SetCorner(bar, b.corner);
        Values(bar, b.position, b.page, b.range);
        WidgetProperty disable = {{PROPERTY_DISABLED, b.disabled}};
        Widget_SetProperty(bar, &disable);
        Widget_PaintNow(root, (DisplayGc)1, bar);
        for (int32_t word : {b.rect.x, b.rect.y, b.rect.width, b.rect.height, b.thickness, b.vertical, b.corner,
                             b.disabled, b.position, b.page, b.range, b.min_thumb})
            arguments += " " + std::to_string(word);
    }
    ExpectPilDrawing(*raster, "tests/engine/widgets/scroll_bar_reference.py", std::to_string(SIZE) + arguments);
}


// A skin image of section 3 whose nine parts are filled with base + part.
struct PartImage {
    ImageFrame frame = {};
    HeapHandle item = nullptr;
};

// Rows of the nine parts: {x1, x2, y1, y2} and their part numbers.
uint32_t PartAt(int32_t x, int32_t y, const int32_t edges[4])
{
    int column = x < edges[0] ? 0 : x < edges[1] ? 1 : 2;
    int row = y < edges[2] ? 0 : y < edges[3] ? 1 : 2;
    static const int parts[3][3] = {{0, 1, 2}, {3, 8, 4}, {5, 6, 7}};
    return (uint32_t)parts[row][column];
}

class SkinnedBars : public ScrollBars {
protected:
    PixelFormatTable table;
    PartImage track, thumb;

    void SetUp() override
    {
        ScrollBars::SetUp();
        PixelFormatTable_Init(&table);
        // The track with caps of 4 at both ends, the thumb with caps of 3.
        Make(&track, BAR_IMAGE_VERTICAL_TRACK, 0x110000, 1, 1, 4, 4);
        Make(&thumb, BAR_IMAGE_VERTICAL_THUMB, 0x220000, 3, 3, 3, 3);
    }
    void TearDown() override
    {
        ImageFrame_ReleasePixels(&track.frame);
        ImageFrame_ReleasePixels(&thumb.frame);
        ScrollBars::TearDown();
    }
    void Make(PartImage *image, int32_t index, uint32_t base, int32_t left, int32_t right, int32_t top,
              int32_t bottom)
    {
        const int32_t width = 9, height = 48;
        image->frame.table = &table;
        ImageFrame_SetFormat(&image->frame, PIXEL_RGB32_KEYED);
        ASSERT_EQ(1, ImageFrame_SetSize(&image->frame, width, height));
        ASSERT_EQ(1, ImageFrame_AllocPixels(&image->frame));
        image->frame.rows_complete = height;
        image->frame.flags |= IMAGE_FRAME_COMPLETE;
        const int32_t edges[4] = {left, width - right, top, height - bottom};
        uint8_t *plane, *extra;
        auto *pixels = (uint8_t *)ImageFrame_LockPixels(&image->frame, &plane, &extra);
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++)
                ((uint32_t *)(pixels + (int64_t)y * image->frame.row_bytes))[x] = base + PartAt(x, y, edges);
        ImageFrame_UnlockPixels(&image->frame);
        image->item = WidgetSystem_AddSkinImage(&system, system.classes[CLASS_SCROLL_BAR], 0, index, &image->frame,
                                                width, height);
        ASSERT_NE(nullptr, image->item);
        ((SkinImage *)Heap_Lock(image->item))->mode = SKIN_MODE_NINE_PARTS;
        Heap_Unlock(image->item);
        SkinImage_SetMargins(image->item, left, right, top, bottom);
    }
    int32_t Variants(const PartImage &image)
    {
        int32_t count = ((SkinImage *)Heap_Lock(image.item))->variant_count;
        Heap_Unlock(image.item);
        return count;
    }
    WidgetHandle Skinned(Rect rect, int32_t thickness)
    {
        WidgetHandle bar = Bar(1, rect, thickness);
        ((ScrollBarData *)((Widget *)Heap_Lock(bar) + 1))->style = SCROLL_STYLE_SKINNED;
        Heap_Unlock(bar);
        return bar;
    }
    // Destinations of the image calls logged since `from`: {x, y, w, h, tiled, frame}.
    std::vector<std::vector<intptr_t>> Images(size_t from)
    {
        std::vector<std::vector<intptr_t>> out;
        for (size_t i = from; i < raster->log.size(); i++) {
            unsigned long view, gc, frame;
            int x, y, w, h;
            const std::string &line = raster->log[i];
            int tiled = line.rfind("draw_image_tiled ", 0) == 0;
            if (!tiled && line.rfind("draw_image ", 0) != 0)
                continue;
            const char *words = line.c_str() + line.find(' ');
            if (std::sscanf(words, " %lx %lx %lx %d,%d,%d,%d", &view, &gc, &frame, &x, &y, &w, &h) == 7)
                out.push_back({x, y, w, h, tiled, (intptr_t)frame});
        }
        return out;
    }
};

TEST_F(SkinnedBars, StripsAreBuiltOncePerSizeAndTheTrackRunsUnderTheThumbCaps)
{
    // Arrows of 9 (no images), a track of 82 from y 9: thumb at 24, 16 long.
    WidgetHandle bar = Skinned({100, 0, 9, 100}, 9);
    Values(bar, 300, 200, 1000);
    Widget_PaintNow(root, (DisplayGc)1, bar);
    std::vector<std::vector<intptr_t>> first = Images(0);
    // The track to the thumb's start plus its end cap, the track again from
    // the thumb's end less its start cap, then the thumb: each a start cap,
    // an end cap and a tiled middle.
    std::vector<std::vector<intptr_t>> places;
    for (const auto &call : first)
        places.push_back({call[0], call[1], call[2], call[3], call[4]});
    std::vector<std::vector<intptr_t>> want = {
        {100, 9, 9, 4, 0}, {100, 33, 9, 4, 0}, {100, 13, 9, 20, 1},
        {100, 45, 9, 4, 0}, {100, 87, 9, 4, 0}, {100, 49, 9, 38, 1},
        {100, 33, 9, 3, 0}, {100, 46, 9, 3, 0}, {100, 36, 9, 10, 1},
    };
    EXPECT_EQ(want, places);
    EXPECT_EQ(3, Variants(track));
    EXPECT_EQ(3, Variants(thumb));

    // The strips hold the parts across the bar: left, middle, right columns.
    struct Spot {
        int32_t x, y;
        uint32_t colour;
    } spots[] = {
        {100, 9, 0x110000}, {101, 9, 0x110001}, {107, 9, 0x110001}, {108, 9, 0x110002},
        {100, 20, 0x110003}, {104, 20, 0x110008}, {108, 20, 0x110004}, {104, 90, 0x110006},
        {104, 60, 0x110008}, {102, 33, 0x220000}, {104, 33, 0x220001}, {104, 40, 0x220008},
        {100, 40, 0x220003}, {104, 48, 0x220006}, {108, 48, 0x220007},
    };
    for (const Spot &spot : spots)
        EXPECT_EQ(spot.colour, raster->Pixel(spot.x, spot.y)) << spot.x << "," << spot.y;

    // Painting again finds the same strips; another thickness builds its own.
    size_t mark = raster->log.size();
    Widget_PaintNow(root, (DisplayGc)1, bar);
    std::vector<std::vector<intptr_t>> again = Images(mark);
    ASSERT_EQ(first.size(), again.size());
    for (size_t i = 0; i < first.size(); i++)
        EXPECT_EQ(first[i][5], again[i][5]);
    EXPECT_EQ(3, Variants(track));
    WidgetHandle wide = Skinned({0, 0, 12, 100}, 12);
    Values(wide, 0, 50, 100);
    Widget_PaintNow(root, (DisplayGc)1, wide);
    EXPECT_EQ(6, Variants(track));
    EXPECT_EQ(6, Variants(thumb));
}

TEST_F(SkinnedBars, ShortThumbsAndMissingImages)
{
    // A thumb no longer than the track's cap: the track is drawn whole.
    WidgetHandle bar = Skinned({100, 0, 9, 100}, 9);
    Values(bar, 500, 40, 1000);   // thumb 3 long at 41
    Widget_PaintNow(root, (DisplayGc)1, bar);
    std::vector<std::vector<intptr_t>> calls = Images(0);
    ASSERT_LE(3u, calls.size());
    EXPECT_EQ(std::vector<intptr_t>({100, 9, 9, 4, 0}), std::vector<intptr_t>(calls[0].begin(), calls[0].begin() + 5));
    EXPECT_EQ(std::vector<intptr_t>({100, 87, 9, 4, 0}), std::vector<intptr_t>(calls[1].begin(), calls[1].begin() + 5));
    EXPECT_EQ(std::vector<intptr_t>({100, 13, 9, 74, 1}), std::vector<intptr_t>(calls[2].begin(), calls[2].begin() + 5));

    // Without images a horizontal bar fills its track with colour 8 and a
    // vertical bar its corner with colour 9.
    WidgetHandle across = Bar(0, {0, 100, 60, 9}, 9);
    ((ScrollBarData *)((Widget *)Heap_Lock(across) + 1))->style = SCROLL_STYLE_SKINNED;
    Heap_Unlock(across);
    Values(across, 0, 100, 100);
    Widget_PaintNow(root, (DisplayGc)1, across);
    EXPECT_EQ(0xb4b4b0u, raster->Pixel(30, 104));
    WidgetHandle cornered = Skinned({50, 0, 9, 40}, 9);
    ScrollBar_SetCorner(cornered, 1);
    Widget_PaintNow(root, (DisplayGc)1, cornered);
    EXPECT_EQ(0xece9d8u, raster->Pixel(54, 35));
}

}  // namespace
