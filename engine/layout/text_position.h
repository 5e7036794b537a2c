// text_position.h: character offsets under an x position inside a text run.
#pragma once

#include <cstdint>

#include "engine/layout/box_tree.h"

// The byte offset in the document text nearest to x inside run (laid out
// at run_x, with the font of inline_box): before or after the character
// under x, whichever edge is nearer, never inside a character. -1 when x
// lies beyond the run (or left of it), or the run cannot be measured.
int32_t Layout_TextOffsetAtX(LayoutView *view, LayoutNode *inline_box, int32_t x, LayoutTextRun *run, int32_t run_x);
// Width of text (bytes of the document text) in the font of inline_box;
// 0 when it cannot be measured.
int32_t Layout_MeasureRunText(LayoutView *view, LayoutNode *inline_box, const char *bytes, int32_t length);
