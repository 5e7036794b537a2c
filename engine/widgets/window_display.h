// window_display.h: the window-level display of the engine's windows,
// built on one of the widget system's displays.
//
// Each window made on it gets its own WindowView with a root view (the
// window's top frame draws into it) and a frame-list widget; child frames
// get view widgets under their parent's view. The host context of the
// window becomes the root view's user data when the top frame attaches,
// so every drawing and geometry call of the window's frames reaches the
// host array of the widget system's display through the toolkit's own
// operations.
#pragma once

#include <cstdint>

#include "engine/core/browser_window.h"

struct EngineContext;

struct WidgetWindowDisplay {
    WindowDisplay display;
    EngineContext *engine;
    uint32_t display_index;   // of the widget system's displays
    int32_t windows_live;     // root views made and not yet destroyed
    int32_t views_live;       // child views made and not yet released
};

// Fills the record for the widget system's display at display_index. 1, or
// 0 when the engine has no widget system or the index is out of range.
[[nodiscard]] int WidgetWindowDisplay_Init(WidgetWindowDisplay *display, EngineContext *engine,
                                           uint32_t display_index);
// Puts the display at index 0 of both window classes of the engine
// context (null takes it away again).
void WidgetWindowDisplay_Install(EngineContext *engine, WidgetWindowDisplay *display);
