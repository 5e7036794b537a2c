// inline_metrics.h: where an inline box sits vertically in its line.
//
// An inline box's record holds its line height L, ascent A, descent D and
// the top of its line-height box Y, relative to the line's baseline
// reference. The style computation sets Y from the parent's record and the
// box's vertical-align value; top and bottom alignment are left to line
// layout, which places those boxes by the line's extent.
#pragma once

#include "engine/style/layout_style.h"

// Vertical-align codes (CSS keyword codes; 207 a length in pixels).
enum : uint32_t {
    VALIGN_BASELINE = 15, VALIGN_BOTTOM = 22, VALIGN_MIDDLE = 85, VALIGN_SUB = 134, VALIGN_SUPER = 135,
    VALIGN_TEXT_BOTTOM = 147, VALIGN_TEXT_TOP = 148, VALIGN_TOP = 151, VALIGN_LENGTH = 207,
};

// Sets box->baseline_shift (Y) from the parent's record (L', A', D', Y')
// and the box's L, A, D, vertical_align and vertical_align_value. With
// h = (L - A - D) / 2 and h' likewise, divisions rounding toward zero:
// baseline Y' + h' + A' - h - A; middle Y' + h' + A' - (A' + D') / 4 - L / 2;
// sub Y' + h' + 3(A' + D') / 5 - h; super the same less A + D; text-bottom
// Y' + h' + A' + D' - L; text-top Y' + h'; a length S Y' + h' + A' - S - h - A;
// any other code Y'.
void InlineLayout_VerticalAlign(const InlineFormat *parent, InlineFormat *box);
// The style services' hook: the parent box's inline record, or the
// context's default record when there is no parent box. The inline box that
// carries an inline-block laid out with lines (and not clipping them) takes
// the last line's baseline as its own: ascent from its top margin edge to
// it, descent the rest of its line height.
void InlineLayout_VerticalAlignHook(LayoutStyleView *view, LayoutBox *box, LayoutBox *parent,
                                    ComputedRecord *inline_record);
