// scroll_bar.h: what views need of their scroll bars.
//
// Until the scroll bar class draws and takes input, it keeps its values
// {position, page, range} (property 7), its orientation, its thickness,
// its line step, the corner flag (set while both bars of a view show) and
// the callback it calls when its position changes.
#pragma once

#include <cstdint>

#include "engine/widgets/widget_system.h"

// Called with the bar, its context and the new position; non-zero when handled.
typedef int (*ScrollChangeFn)(WidgetHandle bar, void *context, int32_t position);

enum : uint32_t { SCROLL_BAR_CORNER = 2 };

struct ScrollBarData {
    int32_t position, page, range;   // property 7, first in the block
    uint32_t flags;                  // SCROLL_BAR_CORNER
    int32_t vertical;
    int32_t thickness;
    int32_t min_thumb;
    int32_t line_step;
    ScrollChangeFn on_change;
    void *context;
};

// Registers the scroll bar's methods on its class record.
void ScrollBar_SetMethods(WidgetClass *widget_class);
void ScrollBar_Setup(WidgetHandle bar, int32_t thickness, int32_t min_thumb, int32_t line_step,
                     ScrollChangeFn on_change, void *context);
int32_t ScrollBar_Thickness(WidgetHandle bar);
void ScrollBar_SetCorner(WidgetHandle bar, int on);
// Moves the bar to the position and tells its callback; what a drag or a
// click on the bar does.
int ScrollBar_MoveTo(WidgetHandle bar, int32_t position);
