// drop_down.h: the drop-down select, widget class 11: the one-line control
// of a SELECT of size 1.
//
// It shows the selected option's text beside a button with a down arrow
// and owns a list box (class 10) as its popup: the options live in that
// list's store, and opening shows the list below the control (above it
// near the bottom of the view) over the page, holding the pen, with the
// current row on the selection. Choosing a row selects it at once (the
// list's change notice) and closes the popup.
#pragma once

#include <cstdint>

#include "engine/widgets/list_options.h"

// Words of the look block: the drop-down's own, then the popup list's
// block laid out as a list box's look (list_box.h's LIST_LOOK_* from
// DROP_LOOK_POPUP).
enum : int {
    DROP_LOOK_TEXT = 0, DROP_LOOK_BACKGROUND = 1, DROP_LOOK_INSETS = 2, DROP_LOOK_SIDE_STYLES = 14,
    DROP_LOOK_BORDER_COLOURS = 18, DROP_LOOK_BUTTON_WIDTH = 22, DROP_LOOK_DISABLED_BACKGROUND = 23,
    DROP_LOOK_FOCUSED_BACKGROUND = 24, DROP_LOOK_DISABLED_TEXT = 25, DROP_LOOK_FOCUSED_TEXT = 26,
    DROP_LOOK_POPUP = 27,
};
// Look defaults of the drop-down's own words.
enum : int32_t {
    DROP_BUTTON_WIDTH = 10, DROP_DISABLED_BACKGROUND = 0xF9F9FB, DROP_FOCUSED_BACKGROUND = 0x3C3CFF,
    DROP_DISABLED_TEXT = 0x7F7F7F, DROP_FOCUSED_TEXT = 0xFFFFFD,
};
// Paint states (also the skin's) and skin image indexes.
enum : int32_t { DROP_PAINT_NORMAL = 0, DROP_PAINT_DISABLED = 1, DROP_PAINT_FOCUSED = 2, DROP_PAINT_OPEN = 6,
                 DROP_SKIN_BUTTON_OPEN = 8 };
enum : int32_t { DROP_IMAGE_FACE = 2, DROP_IMAGE_MARGIN = 3, DROP_IMAGE_BUTTON = 4 };
// The most rows an open popup shows.
enum : int32_t { DROP_POPUP_ROWS = 10 };
// The popup's layer among the window's widgets.
enum : int32_t { DROP_POPUP_LAYER = 2 };
// The system colour words the drawing leaves: text, background, borders,
// then the button's border, face, arrow and arrow shade.
enum : int {
    DROP_COLOUR_TEXT = 0, DROP_COLOUR_BACKGROUND = 1, DROP_COLOUR_BORDERS = 2, DROP_COLOUR_BUTTON = 6,
    DROP_BUTTON_BORDER = 0, DROP_BUTTON_FACE = 1, DROP_BUTTON_ARROW = 2, DROP_BUTTON_SHADE = 3,
};
// The arrow: a triangle of rows 6, 4 and 2 pixels wide.
enum : int32_t { DROP_ARROW_SIZE = 6, DROP_ARROW_ROWS = 3, DROP_BUTTON_BEVEL = 2 };

// DROP_TAP_CLOSED: a tap on the open list closed it; the page has yet to
// handle the press before that tap, and its focus on the drop-down must
// not open the list again.
enum : uint32_t { DROP_OPEN = 1, DROP_TAP_CLOSED = 2 };
// Class data after the widget header; the state word comes first (the
// widget system reads its open bit).
struct DropDownData {
    uint32_t state;        // DROP_OPEN
    int32_t charset;
    DisplayFont font;
    WidgetHandle popup;    // the owned list box
    int32_t kind;          // the control type; -1 none
    int32_t size;
    uint32_t alignment;    // keyword code of the text's place
};

void DropDownClass_Register(WidgetClass *widget_class);
// The popup list of a drop-down.
WidgetHandle DropDown_Popup(WidgetHandle drop_down);
void DropDown_SetOpen(WidgetHandle drop_down, int on);
// Closes the drop-down on a tap that its open list took (a pick, or a
// press beside the rows).
void DropDown_CloseOnTap(WidgetHandle drop_down);
// A key for the focused drop-down: the page's focus on it may open it again.
void DropDown_KeyArrived(WidgetHandle drop_down);
// The popup's height for a limit (-1 none); sets the popup's visible rows.
int32_t DropDown_PopupHeight(WidgetHandle drop_down, int64_t limit);
void DropDown_PlacePopup(WidgetHandle drop_down);
void DropDown_PreferredSize(WidgetHandle drop_down, const ControlDescription *description, int32_t *width,
                            int32_t *height);

// The display's option operations on a list box or a drop-down.
int Display_DefaultAddOption(DisplayView select, const void *description, void *position);
int Display_DefaultRemoveOption(DisplayView select, DisplayView option, int32_t index);
int Display_DefaultAddOptionGroup(DisplayView select, const void *description, void *position, void **group);
int Display_DefaultRemoveOptionGroup(DisplayView select, DisplayView group_control, void *group);
