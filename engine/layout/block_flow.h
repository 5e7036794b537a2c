// block_flow.h: placing block-level boxes inside a block flow, collapsing
// their vertical margins, and the float bands that floats carve out of a
// block flow.
//
// Coordinates are integer document pixels. A box's position is relative to
// the border-box corner of its parent; a box's position in its block flow
// is the sum of the positions of the box and its ancestors up to (not
// including) the nearest block flow (Layout_OffsetToBlock: element boxes,
// line containers, table, caption and cell boxes count, other kinds add
// nothing).
//
// Boxes are read and moved with Box_GetRect and Box_SetRect
// (layout_geometry.h). An element box's content width is the style's used
// width (box.width, -1 unknown), read before the box is sized; its margins
// are box.margins[SIDE_*], its insets (border + padding per side) come
// from its geometry record. A line container's width -1 means
// shrink-to-fit.
//
// The float bands of a block flow are the children of its band list
// (LayoutBlockFlow::bands), top to bottom, contiguous, the last one
// reaching to the end of the flow (height -1). Band limits are block-flow
// coordinates; INT32_MIN / INT32_MAX stand for an unbounded side.
//
// Results: operations that may allocate (a band, an overflow record)
// answer 1, or 0 when the node heap is exhausted; the boxes placed so far
// stay as they are.
//
//   // entering an element box of code 16 after its style step:
//   if (!Block_PlaceBlockBox(view, box)) ... out of memory ...
//   // leaving it, when its bottom margin cannot collapse with its content:
//   if (!Block_CollapseMargins(view, &box->node, COLLAPSE_SIZE_END)) ...
#pragma once

#include <cstdint>

#include "engine/layout/box_tree.h"
#include "engine/layout/layout_geometry.h"

// ---- Flags (the element box flags are in layout_geometry.h)

// Layout view flag: a table pass is open (LayoutView::flags).
enum : uint32_t { LAYOUT_TABLE_PASS = 0x400 };
// Layout settings flag word bits (LayoutSettings words[LS_FLAGS]).
enum : uint32_t {
    LS_FLAG_FIRST_BOTTOM = 16,            // a box's bottom is its last child's with a bottom
    LS_FLAG_MARKER_LINE = 32,             // an outside list marker's line does not lift the next block
};

// Float band flags (LayoutFloatBand::flags).
enum : uint32_t {
    BAND_LEFT = 1,      // a left float covers the band
    BAND_RIGHT = 2,     // a right float covers it
    BAND_CLOSED = 4,    // lies above the top of a float placed later: no later float goes here
};
constexpr int32_t BAND_UNBOUNDED_LEFT = INT32_MIN;
constexpr int32_t BAND_UNBOUNDED_RIGHT = INT32_MAX;
constexpr int32_t BAND_FIRST_TOP = INT32_MIN;
constexpr int32_t BAND_TO_END = -1;

// Block_CollapseMargins modes.
enum : int32_t { COLLAPSE_PLACE_TOP = 0, COLLAPSE_SIZE_END = 1 };

// A float's rectangle in block-flow coordinates.
struct FloatRect {
    int32_t x, y, width, height;
};

// ---- Geometry helpers

// The margin box of a placed float in its flow's coordinates; false when
// the float has no content box.
bool Layout_PlacedFloatRect(LayoutView *view, LayoutFloatPlaceholder *placeholder, FloatRect *rect);

// The nearest block flow (kind 10) above node, or null.
LayoutBlockFlow *Layout_BlockFlowOf(LayoutView *view, const LayoutNode *node);

// ---- Float bands

// The first band of a flow, and the band that contains height y.
LayoutFloatBand *FloatBands_First(LayoutView *view, const LayoutBlockFlow *flow);
LayoutFloatBand *FloatBands_At(LayoutView *view, const LayoutBlockFlow *flow, int32_t y);
// The band's bottom (the next band's top); false for the last band.
bool FloatBand_Bottom(LayoutView *view, const LayoutFloatBand *band, int32_t *bottom);
// Frees every band but the last and sets the last one's top back to
// BAND_FIRST_TOP. Answers whether there was more than one band.
bool FloatBands_Reset(LayoutView *view, LayoutBlockFlow *flow);
// Adds the placed floats of the flow's subtree that come before end to its
// bands, where they stand now. 1, or 0 out of memory.
int FloatBands_AddPlacedBefore(LayoutView *view, LayoutBlockFlow *block, LayoutNode *end);
// Makes the flow's bands hold the placed floats that come before end
// (entering it): kept as they are when every float they hold does, else
// built again. 1, or 0 out of memory.
int FloatBands_CutBefore(LayoutView *view, LayoutBlockFlow *block, LayoutNode *end);

// Splits band at h (band->top < h): the new band covers [top, h) with the
// band's flags and limits and is linked before it. The new band, or null
// when out of memory.
LayoutFloatBand *FloatBands_Split(LayoutView *view, LayoutFloatBand *band, int32_t h);
// Records the float of placeholder, placed at rect, and that the bands
// hold it. 1 / 0.
int FloatBands_AddPlaced(LayoutView *view, LayoutBlockFlow *flow, LayoutFloatPlaceholder *placeholder,
                         const FloatRect *rect);
// Places a float of width rect->width whose top is at least rect->y
// between the bounds: sets rect->x and rect->y; *too_wide when the float
// is at least as wide as the room it got.
void FloatBands_PlaceFloat(LayoutView *view, LayoutBlockFlow *flow, int32_t left_bound, int32_t right_bound,
                           FloatRect *rect, uint32_t side, uint32_t clear, int *too_wide);
// (Clear keywords: CSS_KW_NONE, CSS_KW_LEFT, CSS_KW_RIGHT, CSS_KW_BOTH; any
// other clears nothing.)
// How far below y a box with the clear keyword must go (at least 0).
int32_t FloatBands_Clearance(LayoutView *view, LayoutBlockFlow *flow, int32_t y, uint32_t clear);
// From height y: the distance to the next band with its free extent within
// the bounds in *left and *right; 0 with the bounds when the band at y has
// no limits.
int32_t FloatBands_NextBand(LayoutView *view, LayoutBlockFlow *flow, int32_t y, int32_t left_bound,
                            int32_t right_bound, int32_t *left, int32_t *right);

// The first height at or below y where a box `height` tall (at least 1)
// has `need` pixels of width free of floats between the bounds, through
// all its height; the extent there in *left and *right (within the
// bounds). Below every float the room is the bounds' own, wide enough or
// not.
int32_t FloatBands_Fit(LayoutView *view, LayoutBlockFlow *flow, int32_t y, int32_t height, int32_t left_bound,
                       int32_t right_bound, int32_t need, int32_t *left, int32_t *right);
// The free horizontal extent inside box (an element box) at height y
// relative to the box, in the box's coordinates.
void Layout_LineExtentAt(LayoutView *view, LayoutNode *box, int32_t y, int32_t *left, int32_t *right);
// The services layout offers the style steps (the line extent beside the
// floats); their context word is the layout view.
extern const LayoutStyleServices Layout_StyleServices;

// ---- Placement

// The top of box below its previous sibling inside ancestor (the nearest
// element box above it), with clearance when clear asks for it: *top, and
// 1 when clearance applied.
int Block_ProvisionalTop(LayoutView *view, LayoutNode *box, uint32_t clear, LayoutElementBox *ancestor,
                         const BlockGeometry *ancestor_geometry, int32_t *top);
// Entering a block box (codes 16, 256, 288) after its style step. A box
// that clips its overflow (288) keeps its border box off the floats of its
// flow: narrowed beside them, or moved down where it does not fit (flag
// ELEMENT_CLEARANCE). 1 / 0.
int Block_PlaceBlockBox(LayoutView *view, LayoutElementBox *box);
// Entering a table's element box (code 96). 1 / 0.
int Block_PlaceTableBox(LayoutView *view, LayoutElementBox *box);
// Once the table box's width is known: the wrapper's x and width, and its
// top moved down below floats that leave too little room beside them. 1 / 0.
int Block_AlignTable(LayoutView *view, LayoutElementBox *box);
// Entering a line container. 1 / 0.
int Block_PlaceLineContainer(LayoutView *view, LayoutLineContainer *container);
// Collapses the margins that adjoin box's top (COLLAPSE_PLACE_TOP) or
// sizes box to its content's bottom margin (COLLAPSE_SIZE_END). 1 / 0.
int Block_CollapseMargins(LayoutView *view, LayoutNode *box, int32_t mode);
// First geometry of floats, positioned boxes, replaced content and controls.
void Layout_InitContentEdges(LayoutView *view, LayoutElementBox *box);
