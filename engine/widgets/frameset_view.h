// frameset_view.h: frameset views and the frame borders between their cells.
//
// A view showing a frameset keeps a copy of the frameset's grid (a
// FramesetGrid block: head, one cell per column, one per row) and, from its
// first-cell index on, rows x columns cell views (row by row), then
// columns - 1 vertical borders, then rows - 1 horizontal borders (class 4).
// Widget_UpdateFrameView (view.h) places them; a border dragged with the
// pen moves the two neighbouring tracks through Frameset_MoveBorder and, on
// pen up, makes every track of its orientation a size in pixels.
//
//   View_SetFrameset(view, grid, cells);   // the display's frameset operation
//   ...
//   View_ClearFrameset(view);              // cells stay alive: the engine owns them
#pragma once

#include <cstdint>

#include "engine/widgets/widget_system.h"

// Border flags.
enum : uint32_t { BORDER_VERTICAL = 1, BORDER_RAISED = 2, BORDER_NO_RESIZE = 4 };
// The border's properties: fill colour, raised look, no resize.
enum : int32_t { PROPERTY_BORDER_COLOUR = 14, PROPERTY_BORDER_RAISED = 25, PROPERTY_BORDER_NO_RESIZE = 26 };
// The border class's look words: its light, shadow and dark lines.
enum : int { BORDER_LOOK_LIGHT = 22, BORDER_LOOK_SHADOW = 23, BORDER_LOOK_DARK = 24 };
enum : uint32_t { BORDER_DEFAULT_COLOUR = 0xffffff, BORDER_FLAT_COLOUR = 0xffffff, BORDER_LIGHT_COLOUR = 0xc0c0c0,
                  BORDER_SHADOW_COLOUR = 0x808080, BORDER_DARK_COLOUR = 0 };

// The class data of a frame border (class 4).
struct FrameBorderData {
    uint32_t colour;
    uint32_t flags;              // BORDER_*
    int32_t press_x, press_y;    // pen at the press, border coordinates
    int32_t index;               // which border of its orientation; -1 none
};

// Registers the border's methods and look on its class record.
void FrameBorder_SetMethods(WidgetClass *widget_class);
// Sets which border of its orientation the widget is.
void FrameBorder_SetIndex(WidgetHandle border, int32_t index);

// Installs a copy of the grid and makes the columns x rows cells (views,
// row order) the view's last children, then adds its borders. 1, or 0
// with nothing appended and no copy kept; 0 also for a view that holds a
// frameset already and for a grid or cells View_SetFrameset refuses.
[[nodiscard]] int View_BuildFrameset(WidgetHandle view, HeapHandle layout, const WidgetHandle *cells);
// Removes the cells (left alive) and destroys the borders; frees the copy.
void View_DestroyFrameset(WidgetHandle view);
// Appends a new border to the view's children and controls. 1 or 0.
[[nodiscard]] int View_CreateFrameBorder(WidgetHandle view, int vertical);

// The display's frameset operations. Setting checks the grid block (its
// head and every track it claims, at most VIEW_FRAMESET_CELL_LIMIT cells,
// every cell a view other than the view), replaces any frameset the view
// had, fills the view white and lays it out at its size. 1 or 0.
enum : int32_t { VIEW_FRAMESET_CELL_LIMIT = 4096 };
[[nodiscard]] int View_SetFrameset(WidgetHandle view, HeapHandle grid, const WidgetHandle *cells);
void View_ClearFrameset(WidgetHandle view);
