// style_geometry.h: used sizes and edges of boxes from their computed style.
//
// The style calculations turn a box's computed list into used margins,
// borders, paddings, widths and heights against its containing block: the
// CSS 2.1 rules for blocks in the flow, floats, positioned and replaced
// boxes, with the engine's own choices for presentational alignment and for
// narrow screens (squeezed edges, softened heights, boxes narrowed to the
// screen, zoomed and bounded images). All lengths are pixels; a percentage
// value v (thousandths of a percent) of a base b is v * b / 100000.
//
// This header holds the solvers, which work on plain records and need
// nothing of layout (the layout contract, layout_style.h, includes it);
// style_geometry_boxes.h declares the drivers that read the layout view's
// settings and write the boxes.
#pragma once

#include <cstdint>

#include "engine/markup/attr_values.h"
#include "engine/style/computed_style.h"

constexpr int32_t GEOMETRY_NONE = 0x7fffffff;  // a maximum of "none"
constexpr int32_t GEOMETRY_AUTO = -1;          // an automatic used size

// A 64-bit sum or product brought back into 32 bits, saturating.
inline int32_t Geometry_Clamp(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : (int32_t)value;
}

// A percentage of base in pixels (v in thousandths of a percent), within
// the length bounds (STYLE_MAX_LENGTH).
int32_t Geometry_Percent(int32_t value, int32_t base);
// A StyleValue's pixels: a number in pixels (or thousandths of one) as it
// is, a percentage of base (0 when base is negative) within the length
// bounds, a keyword 0.
int32_t Geometry_Pixels(const StyleValue *value, int32_t base);
// a * b / c rounded to nearest, for sizes (negatives count as 0); a when
// c is not positive.
int32_t Geometry_Scale(int32_t a, int32_t b, int32_t c);
inline bool Geometry_IsPercent(const StyleValue *value)
{
    return value->keyword == CSS_KW_NO_KEYWORD && (value->unit & STYLE_KIND_MASK) == STYLE_UNIT_PERCENT;
}

// ---- Positioned boxes: one axis ----

// One axis of a positioned box: margins, size and offsets along it, each a
// keyword "auto" (CSS_KW_AUTO) or a value with its unit. Box_SolveAxis
// leaves every value it resolves as pixels with CSS_KW_NO_KEYWORD; a value
// it cannot resolve yet (the size when the preferred size is unknown, and
// what depends on it) stays "auto".
struct AxisRecord {
    StyleValue start_margin, end_margin;
    StyleValue size;                      // the content size
    StyleValue start_offset, end_offset;  // left and right, or top and bottom
    int32_t percent;                      // set when a percentage was resolved
};

// Solves an axis within containing (the containing block's size less the
// box's borders and paddings along the axis): percentages are resolved
// against base first (against an unknown base offsets and size become
// auto, margins 0). min_content and preferred are the box's minimum and
// preferred content sizes (preferred negative: unknown) for a shrink-to-fit
// size.
void Box_SolveAxis(int32_t containing, int32_t base, int32_t min_content, int32_t preferred, AxisRecord *axis);

// ---- Replaced boxes ----

// The working record of replaced sizing. -1 is auto for width and height;
// maxima are GEOMETRY_NONE for none. Units are STYLE_UNIT_* kinds
// (STYLE_UNIT_PERCENT: the value is in thousandths of a percent);
// ReplacedSize_Resolve reads pixels.
struct ReplacedSize {
    int32_t width, width_unit;
    int32_t height, height_unit;
    int32_t min_width, min_width_unit;
    int32_t min_height, min_height_unit;
    int32_t max_width, max_width_unit;
    int32_t max_height, max_height_unit;
    int32_t intrinsic_width, intrinsic_height;    // -1 unknown
    int32_t containing_width, containing_height;  // -1 unknown
    int32_t has_ratio;                            // the intrinsic ratio is known
};

// Used width and height from the given sizes, limits and intrinsic size,
// by the CSS 2.1 rules for replaced elements (the constraint table of
// min/max widths and heights when both sizes are auto).
void ReplacedSize_Resolve(ReplacedSize *size);
// A positive length that is not a percentage times zoom / 256, at least 1.
int32_t Length_Zoom(int32_t value, int32_t unit, int32_t zoom);

// ---- Narrow screens ----

// Left and right edges of one box.
struct HorizontalEdges {
    int32_t borders[2];   // left, right
    int32_t paddings[2];
    int32_t margins[2];
};

// Shrinks the horizontal edges so that they fit the room beside content
// (available less content, between 0 and limit): borders are kept first,
// then paddings, then margins; each group that does not fit shares what
// is left in proportion and the groups after it become 0. drop_inner (the
// engine's setting) also drops paddings and margins whenever edges shrink.
// Returns the width left for the content: available less the edges, or
// content when that is smaller and keep_content is not set.
int32_t Box_ShrinkEdges(int32_t available, int keep_content, int32_t content, int32_t limit, int drop_inner,
                        HorizontalEdges *edges);

// ---- Blocks in the flow ----

// The horizontal values of a block in normal flow: margins and width
// (CSS_KW_AUTO or pixels) with the borders and paddings beside them.
struct HorizontalBox {
    StyleValue margin_left, width, margin_right;  // pixels or "auto"
    int32_t borders_paddings;                     // left and right borders and paddings together
    int32_t border_box;                           // width counts borders and paddings
};

// Used width and horizontal margins of a block in containing: an
// over-constrained remainder is placed by the presentational alignment
// codes (ALIGN_ALT_*) or else by default_align (the defaults' text-align).
// Writes pixels into margins and width; returns whether the width was auto.
int Box_ResolveHorizontal(int32_t containing, int32_t alignment, int32_t default_align, HorizontalBox *box);

// ---- Heights ----

// Height modes of the frame.
enum : int32_t {
    HEIGHT_MODE_NORMAL = 0,
    HEIGHT_MODE_IGNORE = 1,     // heights become auto
    HEIGHT_MODE_MINIMUM = 2,    // heights become minimum heights
    HEIGHT_MODE_ASKED = 3,      // the same, only for boxes that ask for it
};

// A box's used heights: -1 auto, GEOMETRY_NONE for no maximum.
struct HeightRange {
    int32_t height, min_height, max_height;
};

// Applies a height mode to a resolved range; asks: the box asks for mode 3.
void Box_ApplyHeightMode(int32_t mode, int asks, HeightRange *range);
