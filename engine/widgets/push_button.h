// push_button.h: the pressed form controls: push buttons (widget class 7)
// for submit, reset and button controls, and check boxes and radio
// buttons (class 8).
//
// Neither class changes a control's value: pen events go on to the page,
// whose actions toggle, check, submit or reset, and the new state comes
// back as a property. While the pen is down on one the widget shows its
// pressed look; leaving or lifting clears it. Both draw plainly from
// colours or, when the class is skinned and the page gives no background,
// from the skin's images.
#pragma once

#include <cstdint>

#include "engine/widgets/widget_system.h"

// Paint states, also the skin images' states.
enum : int32_t { PAINT_NORMAL = 0, PAINT_DISABLED = 1, PAINT_FOCUSED = 2, PAINT_PRESSED = 8, PAINT_CHECKED = 64 };

// Words of the push button's look block.
enum : int {
    BUTTON_LOOK_TEXT = 0, BUTTON_LOOK_FACE = 1, BUTTON_LOOK_INSETS = 2, BUTTON_LOOK_SIDE_STYLES = 14,
    BUTTON_LOOK_BEVEL = 18, BUTTON_LOOK_SHADOW = 22, BUTTON_LOOK_DISABLED_TEXT = 23,
    BUTTON_LOOK_DISABLED_SHADOW = 24, BUTTON_LOOK_PRESSED_TEXT = 25, BUTTON_LOOK_FOCUSED_TEXT = 26,
};
// Words of the check box's look block: mark and fill colour, the bevel
// colours, and a group of inset boxes for each shape.
enum : int {
    CHECK_LOOK_MARK = 0, CHECK_LOOK_FILL = 1, CHECK_LOOK_BEVEL = 18, CHECK_LOOK_BOX_GROUP = 22,
    CHECK_LOOK_RADIO_GROUP = 36, CHECK_LOOK_GROUP_WORDS = 14,
};
// The colours a state's fallback leaves in the system's colour words.
enum : int {
    DRAW_COLOUR_TEXT = 0, DRAW_COLOUR_FACE = 1, DRAW_COLOUR_BEVEL = 2, DRAW_COLOUR_SHADOW = 6,
    DRAW_COLOUR_MARK = 0, DRAW_COLOUR_FILL = 1,
};
// The values of the two words after each group, which are not read.
enum : int32_t { CHECK_LOOK_SPARE_FIRST = 5, CHECK_LOOK_SPARE_SECOND = 20 };
// The frame drawn round every check box and radio.
enum : uint32_t { CHECK_FRAME_COLOUR = 0, CHECK_INSET_COLOUR = 0xaaaaaa };

// The push button's default look.
enum : int32_t { BUTTON_FACE_COLOUR = 0xC6C3C6, BUTTON_BEVEL_COLOUR = 0xaaaaaa, BUTTON_DISABLED_TEXT_COLOUR = 0xa0a0a0,
                 BUTTON_LIGHT_TEXT_COLOUR = 0xffffff, BUTTON_BEVEL_WIDTH = 2, BUTTON_PADDING = 2 };

// Class data of a push button, after the widget header.
enum : uint32_t { BUTTON_PRESSED = 1 };
struct PushButtonData {
    HandleString label;    // the text shown, or 0
    int32_t charset;       // of the label; -1 none
    DisplayFont font;      // 0 none
    uint32_t reserved;
    uint32_t pressed;      // BUTTON_PRESSED while the pen is down on it
    int32_t line_height;   // of the font
    int32_t label_width;   // of the label in the font
    int32_t kind;          // the control type; -1 none
    uint32_t alignment;    // keyword of the label's horizontal place
};

// Class data of a check box or radio.
enum : uint32_t { CHECK_SHAPE_BOX = 0, CHECK_SHAPE_RADIO = 1 };
enum : uint32_t { CHECK_CHECKED = 1, CHECK_PRESSED = 2 };
struct CheckBoxData {
    uint32_t shape;        // CHECK_SHAPE_*
    uint32_t state;        // CHECK_* bits
    DisplayFont font;      // its line height sizes the box
    int32_t kind;          // the control type; -1 none
};

// Skin images: the push button's face (index 0); the check box's frame and
// mark, and the radio's.
enum : int32_t { BUTTON_IMAGE_FACE = 0, CHECK_IMAGE_BOX_MARK = 0, CHECK_IMAGE_BOX_FRAME = 1,
                 CHECK_IMAGE_RADIO_MARK = 2, CHECK_IMAGE_RADIO_FRAME = 3 };

// Set the class slots and the look blocks' defaults.
void PushButtonClass_Register(WidgetClass *widget_class);
void CheckBoxClass_Register(WidgetClass *widget_class);

// Shared by the two classes (push_button.cpp).
// The display and view a widget draws and measures through: its parent
// view's, else its owner's root view's.
DisplayRecord *PressWidget_Display(WidgetHandle widget, DisplayView *view);
// The font's line height (ascent plus descent when the display gives
// none); 0 without a font.
int32_t PressWidget_LineHeight(WidgetHandle widget, DisplayFont font);
// The class's style, or plain when the page gave the widget a background.
int32_t PressWidget_Style(const Widget &w);
// Copies the three inset boxes from the class look's words at first_word.
void PressWidget_CopyLookInsets(WidgetHandle widget, int32_t first_word);
// Pen handling of the pressed look: the bit of the class data word that
// word_of gives is set on pen down (after the page has the event) and
// cleared on pen up (after the page) and on leave; the widget is
// invalidated on pen down and when a set bit is cleared.
int PressWidget_PenDown(WidgetHandle widget, void *event, uint32_t *(*word_of)(Widget *), uint32_t bit);
int PressWidget_PenUp(WidgetHandle widget, void *event, uint32_t *(*word_of)(Widget *), uint32_t bit);
int PressWidget_Leave(WidgetHandle widget, uint32_t *(*word_of)(Widget *), uint32_t bit);
// One of the widget's colours in a skin drawing record.
inline uint32_t PressWidget_RecordColour(const int32_t *record, int which)
{
    return (uint32_t)record[SKIN_RECORD_COLOURS + which];
}
// Draws a skin image into a rectangle of the view by its drawing mode
// (SkinImage_Draw).
void PressWidget_DrawSkinImage(DisplayRecord *display, DisplayView view, DisplayGc gc, HeapHandle item,
                               const Rect &destination);
