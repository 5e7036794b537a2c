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
#include "engine/widgets/scroll_bar.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widget_event.h"
#include "engine/widgets/widgets.h"
#include "support/command_output.h"
#include "support/raster_display.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

std::vector<std::pair<int32_t, int32_t>> reports;   // {position, delta}

int Record(WidgetHandle, void *, int32_t position, int32_t delta)
{
    reports.push_back({position, delta});
    return 1;
}

class ScrollBars : public EngineTest {
protected:
    static constexpr int32_t SIZE = 120;
    std::unique_ptr<RasterDisplay> raster;   // made on the test's heap
    WidgetSystem system;
    WidgetSystem *slot = &system;
    EngineContext engine{};
    WindowView *window = nullptr;
    WidgetHandle root = nullptr;
    std::vector<WidgetHandle> made;

    void SetUp() override
    {
        EngineTest::SetUp();
        reports.clear();
        raster.reset(new RasterDisplay(SIZE, SIZE));
        ASSERT_EQ(1, WidgetSystem_Init(&system, &engine, &slot));
        Display_Init(&system.displays[0], &system.plugin_displays[0], &raster->record, nullptr);
        system.host_arrays[0] = &raster->record;
        window = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
        ASSERT_NE(nullptr, window);
        ASSERT_EQ(1, WindowView_Init(window, &engine, nullptr));
        root = RootView_Create(window, 0x5000, 0);
        ASSERT_NE(nullptr, root);
    }
    void TearDown() override
    {
        for (WidgetHandle bar : made)
            Widget_Destroy(bar);
        Widget_Destroy(root);
        WindowView_Free(&window);
        WidgetSystem_FreeClasses(&system);
        raster.reset();
        EngineTest::TearDown();
    }

    // A shown bar of the root view at rect.
    WidgetHandle Bar(int vertical, Rect rect, int32_t thickness, int32_t min_thumb = 0, int32_t line_step = 16)
    {
        WidgetHandle bar = Widget_Create(window, CLASS_SCROLL_BAR);
        EXPECT_NE(nullptr, bar);
        ControlDescription description = {};
        description.words[DESCRIPTION_ORIENTATION] = vertical;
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
    if (CommandOutput("/usr/bin/python3 -c 'import PIL' 2>&1 && echo ok").find("ok") == std::string::npos)
        FAIL() << "python3-pil is needed (tools/install-deps installs it)";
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
    int status = -1;
    std::string script = TestPaths_Source() + "/tests/engine/widgets/scroll_bar_reference.py";
    std::string out = CommandOutput("/usr/bin/python3 " + script + " " + std::to_string(SIZE) + arguments, &status);
    ASSERT_EQ(0, status);
    ASSERT_EQ((size_t)SIZE * SIZE * 3, out.size());
    std::vector<uint32_t> pixels = raster->Pixels();
    int wrong = 0;
    for (int32_t i = 0; i < SIZE * SIZE && wrong < 10; i++) {
        auto byte = [&](int k) { return (uint32_t)(uint8_t)out[(size_t)i * 3 + k]; };
        uint32_t want = byte(0) << 16 | byte(1) << 8 | byte(2);
        if (pixels[i] != want) {
            ADD_FAILURE() << "pixel " << i % SIZE << "," << i / SIZE << ": " << std::hex << pixels[i]
                          << " drawn, " << want << " in the reference";
            wrong++;
        }
    }
}

}  // namespace
