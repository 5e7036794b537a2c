// widget_window_fixture.h: engine windows on the widget system's display
// against a recording host of 300 x 200 pixels, for tests of window views,
// frame views and framesets. Windows opened with open_on_canvas are closed
// at the end, which must leave no window or child view behind.
#pragma once

#include <gtest/gtest.h>

#include "engine/widgets/window_display.h"
#include "engine/widgets/widgets.h"
#include "support/browser_window_host.h"
#include "support/display_host.h"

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
