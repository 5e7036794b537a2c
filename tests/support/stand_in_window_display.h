// stand_in_window_display.h: a window display without a toolkit, for tests
// and tools that drive a browser window on a display record of their own.
//
// Widgets and views are numbers, the view has the size in the record,
// painting is pulled by the caller (damage and scroll bars need no
// answer), and every drawing call goes to the display record given.
//
//   StandInWindowDisplay d;
//   StandInWindowDisplay_Init(&d, &raster.record, 240, 320);
//   ctx.window_class.displays[0] = &d.display;
#pragma once

#include <cstdint>

#include "engine/core/browser_window.h"

struct StandInWindowDisplay {
    WindowDisplay display;   // first: the slots get the record back from it
    int32_t view_width, view_height;
};

void StandInWindowDisplay_Init(StandInWindowDisplay *d, DisplayRecord *record, int32_t view_width,
                               int32_t view_height);
