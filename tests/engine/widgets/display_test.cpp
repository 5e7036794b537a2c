// display_test.cpp: filling display records from host arrays, the zoom
// conversions, the display's font entries, skin loading and the window's
// display flag.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/background_window.h"
#include "engine/core/engine_interface.h"
#include "engine/widgets/widgets.h"
#include "support/browser_window_host.h"
#include "support/display_host.h"
#include "support/heap_count.h"
#include "support/test_host.h"

namespace {

// Every function slot of a record, by offset, marked when Display_Init
// copies it from the host's array.
struct Slot {
    size_t offset;
    bool copied;
};
#define HOST_SLOT_OF(Record, slot) {offsetof(Record, slot), true},
#define TOOLKIT_SLOT_OF(Record, slot) {offsetof(Record, slot), false},
#define DISPLAY_HOST(slot) HOST_SLOT_OF(DisplayRecord, slot)
#define DISPLAY_TOOLKIT(slot) TOOLKIT_SLOT_OF(DisplayRecord, slot)
#define PLUGIN_HOST(slot) HOST_SLOT_OF(PluginDisplayRecord, slot)
#define PLUGIN_TOOLKIT(slot) TOOLKIT_SLOT_OF(PluginDisplayRecord, slot)
const std::vector<Slot> display_slots = {DISPLAY_HOST_SLOTS(DISPLAY_HOST) DISPLAY_TOOLKIT_SLOTS(DISPLAY_TOOLKIT)};
const std::vector<Slot> plugin_slots = {PLUGIN_HOST_SLOTS(PLUGIN_HOST) PLUGIN_TOOLKIT_SLOTS(PLUGIN_TOOLKIT)};

template <typename Record>
void *WordAt(const Record &record, size_t offset)
{
    void *word;
    std::memcpy(&word, (const char *)&record + offset, sizeof word);
    return word;
}

// Each slot is set: the host's entry where copied, else the toolkit's own.
template <typename Record>
void ExpectSlots(const Record &record, const Record &host, const std::vector<Slot> &slots)
{
    for (const Slot &slot : slots) {
        void *word = WordAt(record, slot.offset);
        ASSERT_NE(nullptr, word) << slot.offset;
        if (slot.copied)
            EXPECT_EQ(WordAt(host, slot.offset), word) << slot.offset;
        else
            EXPECT_NE(WordAt(host, slot.offset), word) << slot.offset;
    }
}

class DisplayInit : public EngineTest {};

TEST_F(DisplayInit, CopiesTheHostWordsAndFillsEveryOtherSlot)
{
    RecordingDisplayHost host;
    DisplayRecord display;
    PluginDisplayRecord plugin;
    std::memset(&display, 0x5a, sizeof display);   // whatever was there goes
    std::memset(&plugin, 0x5a, sizeof plugin);
    Display_Init(&display, &plugin, &host.array, &host.plugin_array);

    // The first nine fields, as the host has them.
    EXPECT_EQ(0, std::memcmp(&display, &host.array, offsetof(DisplayRecord, create_font)));
    EXPECT_EQ(1280, display.screen_width);
    EXPECT_EQ(24, display.color_depth);
    EXPECT_EQ(32, display.pixel_depth);
    EXPECT_EQ(0, display.avail_left);
    EXPECT_EQ((void *)&host, display.font_list);
    // Every function slot: the host's where copied, else the toolkit's own.
    ASSERT_EQ(offsetof(DisplayRecord, clear_labels) + sizeof(void *), sizeof(DisplayRecord));
    ExpectSlots(display, host.array, display_slots);
    // The lists name every word from get_button_label to the end but reserved2.
    EXPECT_EQ((sizeof(DisplayRecord) - offsetof(DisplayRecord, get_button_label)) / sizeof(void *) - 1,
              display_slots.size());
    EXPECT_NE(nullptr, host.array.reserved2);
    EXPECT_EQ(nullptr, display.reserved2);

    EXPECT_EQ(&display, plugin.display);
    EXPECT_EQ(host.plugin_array.font_list, plugin.font_list);
    ExpectSlots(plugin, host.plugin_array, plugin_slots);
    EXPECT_EQ((sizeof(PluginDisplayRecord) - offsetof(PluginDisplayRecord, create_plugin_view)) / sizeof(void *),
              plugin_slots.size());
    EXPECT_TRUE(host.calls.empty());   // filling calls nothing
}

// The background display's do-nothing arrays fill a whole display whose
// every slot can be called; the arrays go with the last background window.
class BackgroundArrays : public WindowTest {};

TEST_F(BackgroundArrays, FillADisplayThatDoesNothing)
{
    BackgroundDisplaySet *set = BackgroundDisplay_Acquire(&ctx);
    ASSERT_NE(nullptr, set);
    WidgetSystem system;
    std::memset(&system, 0, sizeof system);
    Display_Init(&system.displays[2], &system.plugin_displays[2], &set->host_array, &set->host_plugin_array);
    DisplayRecord &d = system.displays[2];
    EXPECT_EQ(BACKGROUND_SCREEN_WIDTH, d.screen_width);
    EXPECT_EQ(BACKGROUND_SCREEN_HEIGHT, d.avail_height);
    for (const Slot &slot : display_slots)
        EXPECT_NE(nullptr, WordAt(d, slot.offset)) << slot.offset;
    EXPECT_EQ(nullptr, set->host_array.reserved2);
    // The copied host entries answer 0 and do nothing.
    EXPECT_EQ(nullptr, d.open_window(nullptr, nullptr));
    d.release_font(nullptr);
    d.close_window(nullptr);
    char *text = nullptr;
    int32_t length = -1;
    EXPECT_EQ(0, d.get_button_label(nullptr, 1, 0, &text, &length));
    EXPECT_EQ(nullptr, system.plugin_displays[2].new_temp_file_name());
    // Display 1 is never filled.
    const DisplayRecord zero = {};
    EXPECT_EQ(0, std::memcmp(&zero, &system.displays[1], sizeof zero));
    BackgroundDisplay_Release(&ctx);
    EXPECT_EQ(nullptr, ctx.background_displays);
}

// ---- Zoom conversions ----

struct RectCase {
    int32_t scale;
    Rect in, out;
};

TEST(DisplayConversion, DeviceRectScalesEdges)
{
    const RectCase cases[] = {
        {256, {3, 5, 7, 9}, {3, 5, 7, 9}},
        {128, {1, 1, 1, 1}, {0, 0, 1, 1}},        // edges 2 -> 1, not sizes halved to 0
        {128, {0, 0, 1, 1}, {0, 0, 0, 0}},
        {128, {2, 4, 10, 10}, {1, 2, 5, 5}},
        {512, {1, 2, 3, 4}, {2, 4, 6, 8}},
        {200, {10, 10, 10, 10}, {7, 7, 8, 8}},    // 7.8 -> 7, 15.6 -> 15
        {128, {-3, -3, 2, 2}, {-1, -1, 1, 1}},    // truncation toward zero
    };
    for (const RectCase &c : cases) {
        WindowView view = {};
        view.scale = c.scale;
        Rect r = c.in;
        Display_ToDeviceRect(&view, &r);
        EXPECT_EQ(0, std::memcmp(&c.out, &r, sizeof r))
            << c.scale << ": " << r.x << "," << r.y << "," << r.width << "," << r.height;
    }
}

TEST(DisplayConversion, DocumentRectRoundsOriginDownAndEdgesUp)
{
    const RectCase cases[] = {
        {256, {3, 5, 7, 9}, {3, 5, 7, 9}},
        {512, {3, 3, 3, 3}, {1, 1, 2, 2}},       // 1.5 -> 1, edge 3 -> 3
        {200, {0, 0, 300, 100}, {0, 0, 384, 128}},   // a root view 300 wide at 200: 384
        {512, {0, 0, 300, 100}, {0, 0, 150, 50}},
        {128, {1, 1, 1, 1}, {2, 2, 2, 2}},
        {512, {-3, -3, 2, 2}, {-2, -2, 2, 2}},   // -1.5 -> -2; edge -0.5 -> 0
    };
    for (const RectCase &c : cases) {
        WindowView view = {};
        view.scale = c.scale;
        Rect r = c.in;
        Display_ToDocumentRect(&view, &r);
        EXPECT_EQ(0, std::memcmp(&c.out, &r, sizeof r))
            << c.scale << ": " << r.x << "," << r.y << "," << r.width << "," << r.height;
    }
}

TEST(DisplayConversion, DevicePairKeepsOnePixelBands)
{
    struct Case {
        int32_t scale;
        Rect outer, inner, outer_out, inner_out;
    } cases[] = {
        // One-pixel border at half size: every side keeps a band.
        {128, {0, 0, 10, 10}, {1, 1, 8, 8}, {0, 0, 5, 5}, {1, 1, 3, 3}},
        // Border on the left and top only.
        {128, {0, 0, 10, 10}, {1, 1, 9, 9}, {0, 0, 5, 5}, {1, 1, 4, 4}},
        // No border: nothing moves.
        {128, {0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 5, 5}, {0, 0, 5, 5}},
        // A band that survives scaling needs no correction.
        {128, {0, 0, 20, 20}, {4, 4, 12, 12}, {0, 0, 10, 10}, {2, 2, 6, 6}},
        // An inner rectangle scaled to nothing stays as it is.
        {64, {0, 0, 4, 4}, {1, 1, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        WindowView view = {};
        view.scale = c.scale;
        Rect outer = c.outer, inner = c.inner;
        Display_ToDevicePair(&view, &outer, &inner);
        EXPECT_EQ(0, std::memcmp(&c.outer_out, &outer, sizeof outer));
        EXPECT_EQ(0, std::memcmp(&c.inner_out, &inner, sizeof inner))
            << inner.x << "," << inner.y << "," << inner.width << "," << inner.height;
    }
}

// ---- Font entries ----

class DisplayFonts : public EngineTest {
protected:
    RecordingDisplayHost host;
    DisplayRecord display;
    PluginDisplayRecord plugin;
    WindowView view;
    void SetUp() override
    {
        EngineTest::SetUp();
        Display_Init(&display, &plugin, &host.array, &host.plugin_array);
        // Font metrics and creation reach the host unchanged on a root view.
        display.get_font_metrics = host.array.get_font_metrics;
        display.create_font = host.array.create_font;
        ASSERT_EQ(1, WindowView_InitFonts(&view, &display, (HeapHandle)0x77));
    }
    void TearDown() override
    {
        WindowView_FreeFonts(&view);
        EngineTest::TearDown();
    }
};

TEST_F(DisplayFonts, TwinMadeOnceAtOtherScales)
{
    DisplayFont font = host.font(10);   // metrics {8, 2, -1, 0, 10}
    FontDescription description = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(1, Display_AddFontEntry(&view, font, (void *)0x42, 10, "Box Sans", &description, 6));
    EXPECT_NE(0, Display_FindFontEntry(&view, font));
    EXPECT_EQ(0, Display_FindFontEntry(&view, host.font(12)));

    EXPECT_EQ(font, Display_ZoomedFont(&view, font));   // 256: the font itself
    EXPECT_TRUE(host.calls.empty());

    view.scale = 200;
    DisplayFont twin = Display_ZoomedFont(&view, font);
    EXPECT_NE(font, twin);
    EXPECT_EQ(twin, Display_ZoomedFont(&view, font));
    std::vector<HostCall> made = host.of(HOST_SLOT(create_font));
    ASSERT_EQ(1u, made.size());
    // Size word -1: (8 + 2) x 200 / 256 = 7.8, rounded up.
    EXPECT_EQ(0x77, made[0].words[0]);
    EXPECT_EQ(0x42, made[0].words[1]);
    EXPECT_EQ(8, made[0].words[2]);
    EXPECT_EQ(std::vector<std::string>({"Box Sans"}), host.faces);
    ASSERT_EQ(11u, made[0].words.size());
    EXPECT_EQ(std::vector<intptr_t>({1, 2, 3, 4, 5, 6}),
              std::vector<intptr_t>(made[0].words.begin() + 4, made[0].words.begin() + 10));
    EXPECT_EQ(6, made[0].words[10]);
    EXPECT_EQ(1u, host.of(HOST_SLOT(get_font_metrics)).size());

    // A font without an entry is drawn as it is.
    DisplayFont other = host.font(12);
    EXPECT_EQ(other, Display_ZoomedFont(&view, other));

    // Release: the twin through the host's release_font, then the font.
    Display_ReleaseFont(&view, font);
    std::vector<HostCall> released = host.of(HOST_SLOT(release_font));
    ASSERT_EQ(2u, released.size());
    EXPECT_EQ((intptr_t)twin, released[0].words[0]);
    EXPECT_EQ((intptr_t)font, released[1].words[0]);
    EXPECT_EQ(0, Display_FindFontEntry(&view, font));
    EXPECT_EQ(0, view.elements.count);
}

TEST_F(DisplayFonts, SizeWordWhenTheHostGivesOne)
{
    // A host that reports a size word scales by it, not by the extent.
    display.get_font_metrics = [](DisplayView, DisplayFont, int32_t *metrics) {
        int32_t values[5] = {30, 10, 20, 0, 44};
        std::memcpy(metrics, values, sizeof values);
    };
    view.scale = 384;
    DisplayFont font = host.font(20);
    ASSERT_EQ(1, Display_AddFontEntry(&view, font, nullptr, 20, nullptr, nullptr, 0));
    Display_ZoomedFont(&view, font);
    std::vector<HostCall> made = host.of(HOST_SLOT(create_font));
    ASSERT_EQ(1u, made.size());
    EXPECT_EQ(30, made[0].words[2]);
    EXPECT_EQ(std::vector<std::string>({""}), host.faces);   // no face name
}

TEST_F(DisplayFonts, FailedTwinLeavesTheFontUnscaled)
{
    display.create_font = DisplayNothing<decltype(display.create_font)>::call;
    view.scale = 128;
    DisplayFont font = host.font(10);
    ASSERT_EQ(1, Display_AddFontEntry(&view, font, nullptr, 10, "F", nullptr, 0));
    EXPECT_EQ(font, Display_ZoomedFont(&view, font));
    Display_ReleaseFont(&view, font);   // no twin to release
    ASSERT_EQ(1u, host.of(HOST_SLOT(release_font)).size());
}

TEST_F(DisplayFonts, EntriesLeaveNothingBehind)
{
    int64_t handles = HeapHandlesInUse();
    view.scale = 200;
    for (int i = 0; i < 300; i++) {   // more than one page of entries
        DisplayFont font = host.font(8 + i % 5);
        ASSERT_EQ(1, Display_AddFontEntry(&view, font, nullptr, 8, "Face", nullptr, 0));
        if (i % 2)
            Display_ZoomedFont(&view, font);
    }
    EXPECT_EQ(300, view.elements.count);
    WindowView_FreeFonts(&view);
    EXPECT_EQ(handles, HeapHandlesInUse());
    EXPECT_EQ(150u, host.of(HOST_SLOT(release_font)).size());   // the twins, not the fonts
    ASSERT_EQ(1, WindowView_InitFonts(&view, &display, (HeapHandle)0x77));
}

// ---- Skin loading ----

class SkinLoad : public EngineTest {};

TEST_F(SkinLoad, StartAndRefusals)
{
    WidgetSystem system;
    std::memset(&system, 0, sizeof system);
    WidgetSystem *slot = &system;
    uint8_t blob[20] = {'P', 'W', 'S', 'S', 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
    struct Case {
        int32_t length;
        int result;
        int32_t position;
        uint32_t word8;
    } cases[] = {
        {20, 0, 16, 0x12345678},   // read from 16, but its sections do not fit
        {13, 0, 16, 0x12345678},   // its sections would start past the end
        {12, 0, 12, 0},
        {8, 0, 12, 0},          // truncated before its first section
        {-1, 0, -1, 0},         // refused: nothing recorded
        {-7, 0, -1, 0},
    };
    for (const Case &c : cases) {
        std::memset(&system.skin_loader, 0, sizeof system.skin_loader);
        system.skin_loader.position = -1;
        EXPECT_EQ(c.result, Skin_Load(&slot, blob, c.length)) << c.length;
        EXPECT_EQ(c.position, system.skin_loader.position) << c.length;
        EXPECT_EQ(c.word8, system.skin_loader.word8) << c.length;
        EXPECT_EQ(0, system.skin_loader.busy);
    }
    system.skin_locked = 1;
    system.skin_loader.position = -1;
    EXPECT_EQ(0, Skin_Load(&slot, blob, 20));
    EXPECT_EQ(-1, system.skin_loader.position);
    EXPECT_EQ(0, Skin_Load(&slot, nullptr, 20));
}

// ---- The window's display flag ----

class DisplayFlag : public WindowTest {};

TEST_F(DisplayFlag, FollowsOnAndModeTwo)
{
    BrowserWindow *w = open();
    ASSERT_NE(nullptr, w);
    struct Case {
        int32_t mode;
        int on;
        int32_t option_bit, flags;
    } cases[] = {
        {0, 1, 4, 8},
        {2, 1, 4, 8 | 128},
        {2, 0, 0, 0},
        {1, 1, 4, 8},
        {3, 0, 0, 0},
    };
    w->settings[WS_DISPLAY_FLAGS] = 0x1000 | 128;
    w->settings[WS_OPTIONS_A] = 0x22;
    for (const Case &c : cases) {
        w->mode = c.mode;
        Engine_SetWindowDisplayFlag(&ctx, w, c.on);
        EXPECT_EQ(0x22 | c.option_bit, w->settings[WS_OPTIONS_A]) << c.mode << c.on;
        EXPECT_EQ(0x1000 | c.flags, w->settings[WS_DISPLAY_FLAGS]) << c.mode << c.on;
    }
}

}  // namespace
