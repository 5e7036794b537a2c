// text_position.h: the document position under a point of the view, and
// character offsets under an x position inside a text run.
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

// A document position: a text box (kind 23) with a byte offset into the
// document text; a replaced, control, plug-in or child-frame item, or a
// line break, with 0; a block (kind 13) with 0 (before it) or 1 (after
// it). node null: no position.
struct LayoutTextPosition {
    LayoutNode *node;
    int32_t offset;
};
// The position under (x, y), view coordinates: the character edge nearest
// the point in the text painted there (last painted first); on no text the
// nearest line beside the point (its first position left of it, else its
// last), else the nearest block, run or line above it (its end), else the
// block that holds the point. No position when the point lies outside
// every block and the search did not start in the root element's block.
void Layout_TextPositionAtPoint(LayoutView *view, int32_t x, int32_t y, LayoutTextPosition *out);
// The same in the form of the pointer road's slot: 1 with the node and
// offset, 0 when there is no position.
int Layout_TextPositionSlot(LayoutView *view, int32_t x, int32_t y, void **node, int32_t *offset);
