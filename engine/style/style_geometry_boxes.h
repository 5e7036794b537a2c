// style_geometry_boxes.h: the geometry drivers over the layout view that
// the layout contract (layout_style.h) does not declare itself.
//
// Declared with the contract: Box_ContainingBlock, Box_ContainerContentSize,
// Box_ContainingHeight, Box_ResolveEdges, the block, float, positioned and
// finishing drivers, Box_SetStaticPosition, the replaced sizing,
// Box_ZoomEdges, Box_LimitSize, Box_FitReplaced and
// StyleCalc_InlineEdgesAligned. BoxStyle_ComputePositionedWidth places the box
// itself (Box_SetStaticPosition with the solved offsets).
#pragma once

#include "engine/style/layout_style.h"
#include "engine/style/style_geometry.h"

// Resolves in place the percentages of margins and paddings and of the
// width limits (against width_base) and the height limits (height_base);
// "none" maxima become COMPUTED_NONE pixels, widths of borders whose style
// is none or hidden 0, a maximum below its minimum the minimum. A
// percentage of an unknown (negative) base is 0, of a maximum none.
// Returns whether a percentage was met.
int BoxMetrics_ResolvePercent(BoxMetrics *metrics, int32_t width_base, int32_t height_base);
// The used heights of a box into geometry (height, min, max): percentages
// of height_base, or of Box_ContainingHeight when use_containing; then
// border-box and the frame's height mode (unless the box opts out).
void Box_ResolveHeights(LayoutStyleView *view, LayoutRecord *record, LayoutBox *box, int use_containing,
                        int32_t height_base, BoxMetrics *metrics, BlockGeometry *geometry);
// Box_ShrinkEdges on the left and right of four-sided arrays (margins may
// be null: none), with the engine's setting that drops paddings and
// margins; the edges are written back.
int32_t Box_ShrinkEdgeArrays(LayoutStyleView *view, int32_t available, int keep_content, int32_t content,
                             int32_t limit, int32_t margins[4], int32_t borders[4], int32_t paddings[4]);
// A block whose width and edges exceed containing (or, for boxes that may
// be narrowed, whose edges take more than half of it) has its edges shrunk
// and its width bounded by its max-width.
void Box_FitWidth(LayoutStyleView *view, LayoutBox *box, int32_t containing, BlockGeometry *geometry);
// The same for a table record against the width offered.
void Box_FitTableWidth(LayoutStyleView *view, LayoutBox *box, LayoutTable *table, int32_t offered);
// Tables: the width and height of a table in the flow into its record
// (margins into the box): a percentage of the containing width, an
// automatic width the width offered (the line beside floats) less the
// margins; of a table's wrapper box; of a positioned table.
void BoxStyle_ComputeTableWidth(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader,
                           LayoutBox *box, int32_t containing_width, int32_t offered_width);
void BoxStyle_ComputeTableWrapperWidth(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader,
                                  LayoutBox *wrapper, LayoutBox *table_box, int32_t containing_width);
void BoxStyle_ComputePositionedTableWidth(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader,
                                     LayoutBox *box, int32_t containing_width, int32_t containing_height);
// The top of a positioned box's margin box whose top is auto and bottom set,
// when the style steps left its height unknown: against its laid-out
// border-box height (extent_height) once layout has measured it. 1 with
// *y, or 0 when the rule does not apply.
int Box_PlaceByBottom(LayoutStyleView *view, LayoutRecord *record, int32_t *y);
// A box's horizontal edges as its content's widths are measured, before
// its width step has run (or apart from what the step solved): margins,
// and borders with paddings, from its style with percentages of the
// unknown width and auto margins 0, squeezed as the step squeezes them;
// its min-width (a percentage 0) and whether its width is a border box.
struct MeasuredEdges {
    int32_t margins;      // left and right margins
    int32_t insets;       // left and right borders and paddings
    int32_t min_width;    // pixels, 0 none
    bool border_box;      // box-sizing: border-box
};
void BoxStyle_MeasureEdges(LayoutStyleView *view, const StyleReader *reader, LayoutBox *box, MeasuredEdges *out);
// The width an image may take in its line.
int32_t Box_AvailableWidthForImage(LayoutStyleView *view, LayoutRecord *record);
