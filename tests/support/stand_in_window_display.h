// stand_in_window_display.h: a window display without a toolkit, for tests
// and tools that drive a browser window on a display record of their own.
//
// Widgets and views are numbers, painting is pulled by the caller, and
// the view's size, scroll bars, damage and every drawing call go to the
// display record given.
//
//   StandInWindowDisplay d;
//   StandInWindowDisplay_Init(&d, &raster.record);
//   ctx.window_class.displays[0] = &d.display;
#pragma once

#include <cstdint>

#include "engine/core/browser_window.h"

struct StandInWindowDisplay {
    WindowDisplay display;   // first: the slots get the record back from it
};

void StandInWindowDisplay_Init(StandInWindowDisplay *d, DisplayRecord *record);
