// scroll_bar_skin.h: the scroll bar's skinned drawing (section 3 images).
#pragma once

#include "engine/widgets/scroll_bar.h"

// Strips cut from a nine-part image: the start cap, the middle (48 pixels
// long, tiled along the bar) and the end cap.
enum : int32_t { BAR_STRIP_START = 0, BAR_STRIP_MIDDLE = 1, BAR_STRIP_END = 2, BAR_STRIP_MIDDLE_LENGTH = 48 };

// Draws the bar from its skin images: corner, arrows, track and thumb.
void ScrollBarSkin_Paint(WidgetHandle bar, DisplayRecord *display, WidgetHandle view, DisplayGc gc,
                         const ScrollBarData *data, const ScrollBarGeometry *geometry);
