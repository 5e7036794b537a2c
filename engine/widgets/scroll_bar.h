// scroll_bar.h: the scroll bar, widget class 5.
//
// A bar keeps a position, a page and a range in its owner's units, shows a
// thumb proportional to page / range, steps by its line step on the
// arrows and by a page on the track, follows a dragged thumb while it
// holds the window's capture, and reports every requested position through
// its change callback; it never clamps or applies a position itself (the
// owner answers with property 7). Thumb and drag arithmetic is done in 64
// bits: page heights pass 2.1 million pixels and positions are multiplied
// by 1000.
#pragma once

#include <cstdint>

#include "engine/widgets/widget_system.h"

// Called with the bar, its context, the requested position and the change
// (a drag's distance in the owner's units; 0 for presses); the result is
// the event's.
typedef int (*ScrollChangeFn)(WidgetHandle bar, void *context, int32_t position, int32_t delta);

// Bar flags.
enum : uint32_t {
    SCROLL_BAR_VERTICAL = 1, SCROLL_BAR_CORNER = 2,   // corner: both bars of a view show
    SCROLL_BAR_ARROWS = 4, SCROLL_BAR_DRAGGING = 8,
};
// Style override: 0 the class's style.
enum : uint32_t { SCROLL_STYLE_CLASS = 0, SCROLL_STYLE_PLAIN = 1, SCROLL_STYLE_SKINNED = 2 };

// Colour indexes (0x00RRGGBB); 0 and 10 are not read.
enum : int {
    BAR_COLOUR_CORNER = 1, BAR_COLOUR_FACE = 2, BAR_COLOUR_INNER_SHADOW = 3, BAR_COLOUR_OUTER_DARK = 4,
    BAR_COLOUR_INNER_HIGHLIGHT = 5, BAR_COLOUR_OUTER_LIGHT = 6, BAR_COLOUR_GLYPH = 7, BAR_COLOUR_TRACK = 8,
    BAR_COLOUR_SKIN_CORNER = 9, SCROLL_BAR_COLOURS = 11,
};
// Words of the class's look block: default thickness, minimum thumb, and
// the eleven colours from word 28.
enum : int { BAR_LOOK_THICKNESS = 25, BAR_LOOK_MIN_THUMB = 26, BAR_LOOK_COLOURS = 28 };
// The built-in skin's bar thickness and least thumb length. Controls that
// own bars (list boxes, textareas) take them until skin files are read:
// without them a control's bar would be 0 wide and never seen.
enum : int32_t { SCROLL_BAR_SKIN_THICKNESS = 9, SCROLL_BAR_SKIN_MIN_THUMB = 5 };
// Property 23: {23, outer light, glyph, corner, outer dark, face, inner highlight, inner shadow}.
enum : int32_t { PROPERTY_BAR_COLOURS = 23 };

// Skin images of section 3, by index.
enum : int32_t {
    BAR_IMAGE_VERTICAL_TRACK = 0, BAR_IMAGE_VERTICAL_THUMB = 1, BAR_IMAGE_UP = 2, BAR_IMAGE_DOWN = 3,
    BAR_IMAGE_HORIZONTAL_TRACK = 4, BAR_IMAGE_HORIZONTAL_THUMB = 5, BAR_IMAGE_LEFT = 6, BAR_IMAGE_RIGHT = 7,
    BAR_IMAGE_CORNER = 8,
};

// The class data, after the widget header.
struct ScrollBarData {
    int32_t thickness;        // width of a vertical bar, height of a horizontal one; arrows are t x t
    int32_t position;         // owner's units
    int32_t page;             // visible amount, owner's units
    int32_t range;            // total amount, owner's units
    int32_t line_step;        // change per arrow press
    int32_t min_thumb;        // shortest thumb, pixels
    uint32_t flags;           // SCROLL_BAR_*
    int32_t grab_offset;      // dragging: the pen's offset along the track at the press
    int32_t start_position;   // dragging: the position at the press
    void *context;            // passed to the callback
    ScrollChangeFn on_change; // 0 none
    uint32_t colours[SCROLL_BAR_COLOURS];
    uint32_t style;           // SCROLL_STYLE_*
};

// The parts of a bar in its view's coordinates; empty parts are all zero.
struct ScrollBarGeometry {
    Rect first_arrow, second_arrow, track, corner;
};

// Sets the class's slots and its look block's colours.
void ScrollBarClass_Register(WidgetClass *widget_class);

// The owner's settings after creation: thickness, minimum thumb, line step,
// callback and its context.
void ScrollBar_Setup(WidgetHandle bar, int32_t thickness, int32_t min_thumb, int32_t line_step,
                     ScrollChangeFn on_change, void *context);
int32_t ScrollBar_Thickness(WidgetHandle bar);
void ScrollBar_SetCorner(WidgetHandle bar, int on);
// Reports a requested position through the callback, as a press does; the
// callback's result, 1 without one.
int ScrollBar_MoveTo(WidgetHandle bar, int32_t position);

// The parts of the bar (x, y, W, H its rectangle in its view).
void ScrollBar_Geometry(WidgetHandle bar, ScrollBarGeometry *geometry);
// The thumb on a track of `length` pixels: 1 with its start and length, or
// 0 when there is none.
int ScrollBar_Thumb(const ScrollBarData *bar, int32_t length, int32_t *start, int32_t *thumb_length);
