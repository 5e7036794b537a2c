// widget_window_fixture.h: engine windows on the widget system's display
// against a recording host of 300 x 200 pixels, for tests of window views,
// frame views and framesets. Windows opened with open_on_canvas are closed
// at the end, which must leave no window or child view behind.
// RasterWidgetTest: a window view with a root view drawing into a square
// raster of Size pixels, for tests of single controls.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/engine_context.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widget_events.h"
#include "engine/widgets/window_display.h"
#include "engine/widgets/widgets.h"
#include "support/browser_window_host.h"
#include "support/display_host.h"
#include "support/raster_display.h"
#include "support/test_host.h"

class WidgetWindowTest : public WindowTest {
protected:
    RecordingDisplayHost host;
    WidgetSystem system;
    WidgetSystem *slot = &system;
    WidgetWindowDisplay window_display;

    static constexpr uintptr_t CANVAS = 0x5000;

    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_EQ(1, WidgetSystem_Init(&system, &ctx, &slot));
        Display_Init(&system.displays[0], &system.plugin_displays[0], &host.array, &host.plugin_array);
        system.host_arrays[0] = &host.array;
        system.host_plugin_arrays[0] = &host.plugin_array;
        host.view_width = 300;
        host.view_height = 200;
        host.clip = {0, 0, 300, 200};
        ASSERT_EQ(1, WidgetWindowDisplay_Init(&window_display, &ctx, 0));
        WidgetWindowDisplay_Install(&ctx, &window_display);
    }
    void TearDown() override
    {
        while (!windows.empty())
            close(windows.back());
        EXPECT_EQ(0, window_display.windows_live);
        EXPECT_EQ(0, window_display.views_live);
        WidgetWindowDisplay_Install(&ctx, nullptr);
        WidgetSystem_FreeClasses(&system);
        WindowTest::TearDown();
    }
    BrowserWindow *open_on_canvas(uintptr_t canvas = CANVAS)
    {
        BrowserWindow *w = BrowserWindow_Create(&ctx.window_class, &ctx, (void *)canvas, nullptr, nullptr,
                                                nullptr, 0);
        if (w)
            windows.push_back(w);
        return w;
    }
};

template <int32_t Size> class RasterWidgetTest : public EngineTest {
protected:
    static constexpr int32_t SIZE = Size;
    std::unique_ptr<RasterDisplay> raster;   // made on the test's heap
    WidgetSystem system;
    WidgetSystem *slot = &system;
    EngineContext engine{};
    WindowView *window = nullptr;
    WidgetHandle root = nullptr;
    std::vector<WidgetHandle> made;   // destroyed at the end, before the root

    // Runs once the system draws into the raster, before the window is made.
    virtual void PrepareSystem() {}
    // Runs at the end once the made widgets are gone, before the root goes.
    virtual void ReleaseMade() {}

    void SetUp() override
    {
        EngineTest::SetUp();
        raster.reset(new RasterDisplay(SIZE, SIZE));
        ASSERT_EQ(1, WidgetSystem_Init(&system, &engine, &slot));
        Display_Init(&system.displays[0], &system.plugin_displays[0], &raster->record, nullptr);
        system.host_arrays[0] = &raster->record;
        PrepareSystem();
        window = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
        ASSERT_NE(nullptr, window);
        ASSERT_EQ(1, WindowView_Init(window, &engine, nullptr));
        root = RootView_Create(window, 0x5000, 0);
        ASSERT_NE(nullptr, root);
    }
    void TearDown() override
    {
        for (WidgetHandle widget : made)
            Widget_Destroy(widget);
        ReleaseMade();
        Widget_Destroy(root);
        WindowView_Free(&window);
        WidgetSystem_FreeClasses(&system);
        WidgetEvent_SetPageInput(nullptr);
        raster.reset();
        EngineTest::TearDown();
    }
};
