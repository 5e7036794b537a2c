// list_box.h: the list box, widget class 10: the control of a SELECT that
// shows several rows, and the popup list of every drop-down select.
//
// It shows the rows of its item store (list_options.h), keeps a selection,
// a current row that keys and the pen move, a scroll position in rows and
// a vertical scroll bar. It is open while it takes keys: a plain list on
// activation or a pen down, a popup while its drop-down shows it. Option
// changes reach the page as event 0x100E on the select element.
#pragma once

#include <cstdint>

#include "engine/widgets/list_options.h"

// Words of the look block: colours, the three inset boxes, side styles,
// border colours, the bar's two sizes, then seven row backgrounds and seven
// row texts by state (the state-colour block starts at the bar's words).
enum : int {
    LIST_LOOK_TEXT = 0, LIST_LOOK_BACKGROUND = 1, LIST_LOOK_INSETS = 2, LIST_LOOK_SIDE_STYLES = 14,
    LIST_LOOK_BORDER_COLOURS = 18, LIST_LOOK_BAR_THICKNESS = 22,
    LIST_LOOK_BAR_SECOND = 23, LIST_LOOK_ROW_BACKGROUNDS = 24, LIST_LOOK_ROW_TEXTS = 31,
};
enum : int { LIST_ROW_STATES = 7 };
// Row colour states, in the block's order.
enum : int {
    ROW_DISABLED = 0, ROW_SELECTED = 1, ROW_CURRENT = 2, ROW_CURRENT_SELECTED = 3, ROW_DISABLED_CURRENT = 4,
    ROW_DISABLED_SELECTED = 5, ROW_DISABLED_CURRENT_SELECTED = 6,
};
// Paint states of the list and the rows' skin states.
enum : int32_t { LIST_PAINT_NORMAL = 0, LIST_PAINT_DISABLED = 1, LIST_PAINT_FOCUSED = 2, LIST_PAINT_OPEN = 4 };
enum : int32_t { LIST_IMAGE_ROW = 0, LIST_IMAGE_FRAME = 1 };
// The separator under every plain row.
enum : uint32_t { LIST_SEPARATOR_COLOUR = 0xAAAAAA };
// The system colour words a list's drawing leaves: text, background, four
// border colours, then the seven (background, text) pairs by row state.
enum : int { LIST_COLOUR_TEXT = 0, LIST_COLOUR_BACKGROUND = 1, LIST_COLOUR_BORDERS = 2, LIST_COLOUR_ROWS = 6 };
// Focus flags of an open list that can still move up or down.
enum : int { LIST_FOCUS_UP = 5, LIST_FOCUS_DOWN = 10 };
// Set and get property codes.
enum : int32_t {
    LIST_PROPERTY_OPTION_SELECTED = 2, LIST_PROPERTY_OPTION_TEXT = 3, LIST_PROPERTY_GROUP_LABEL = 4,
    LIST_PROPERTY_OPTION_DISABLED = 9, LIST_PROPERTY_GROUP_DISABLED = 10, LIST_PROPERTY_ALIGNMENT = 18,
};

enum : int32_t { LIST_BORDER_WIDTH = 2 };

// Sets the class slots and the look's defaults.
void ListBoxClass_Register(WidgetClass *widget_class);
// Fills a list look block (a list box's, or a drop-down's popup block)
// with the defaults.
void ListBox_FillLook(int32_t *look);

// Used by the store and the drop-down.
// The content rectangle's width and height.
void ListBox_ContentSize(WidgetHandle list, int32_t *width, int32_t *height);
void ListBox_UpdateScrollBar(WidgetHandle list);
void ListBox_MoveCursor(WidgetHandle list, int32_t index, int force, int to_edge, int forward, int scroll);
void ListBox_ResetCursor(WidgetHandle list);
void ListBox_NotifyChange(WidgetHandle list, int32_t id);
void ListBox_SetOpen(WidgetHandle list, int on);
void ListBox_UpdateContentRect(WidgetHandle list);
// Width and height the list asks for, saturated at CONTROL_EXTENT_MAX.
void ListBox_PreferredSize(WidgetHandle list, int32_t *width, int32_t *height);
int32_t ListBox_BarThickness(WidgetHandle list);
// The key table on the list: 1 when the key was handled.
int ListBox_HandleKey(WidgetHandle list, uint32_t key);
// Forwards an event to the page target with the part words of the item at
// the index (-1 none).
void ListBox_RouteToPage(WidgetHandle list, void *event, int32_t index);
int32_t ListBox_IndexAtPoint(WidgetHandle list, int32_t x, int32_t y);
// Sets or clears state bits.
void ListBox_SetState(WidgetHandle list, uint32_t bits, int on);
// After an option was added: selects it when asked and moves the current
// row there.
void ListBox_SelectAdded(WidgetHandle list, int select, int32_t index);
// Set and get property handlers shared with the drop-down.
int ListBox_SetProperty(WidgetHandle list, WidgetProperty *property);
int ListBox_GetProperty(WidgetHandle list, WidgetProperty *property);
