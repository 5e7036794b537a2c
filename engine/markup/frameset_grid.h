// frameset_grid.h: frameset length lists and the sizing of a frameset's grid.
//
// A grid holds the column cells, then the row cells, of a frameset. Each
// axis is sized against two extents: the resolve extent, in which percent
// and relative lengths are worked out (resolved sizes), and the display
// extent, over which the resolved sizes are then spread (final sizes).
// Both sets of sizes add up to their extent exactly.
#pragma once

#include <cstdint>

enum : int32_t {
    FRAME_UNIT_PIXELS = 0, FRAME_UNIT_PERCENT = 1, FRAME_UNIT_RELATIVE = 2,
};

struct FramesetCell {
    int32_t value;          // length value
    int32_t unit;           // FRAME_UNIT_*
    uint32_t border[3];     // the track's border entry (colour, mark, colour given)
    int32_t resolved;       // size in the resolve extent
    int32_t final_size;     // size in the display extent
};
// The grid head; columns + rows FramesetCells follow it in the same block.
struct FramesetGrid {
    uint32_t fixed;         // non-zero: the grid is not resized
    int32_t columns;
    int32_t rows;
    int32_t border;         // width of the border between two cells
};
inline FramesetCell *Frameset_Cells(FramesetGrid *grid) { return (FramesetCell *)(grid + 1); }

// Parses a list of lengths ("100", "25%", "2*", "*") separated by commas,
// spaces and controls into values and unit characters (0 pixels, '%', '*';
// a relative 0 becomes 1; values saturate at 0x7fffffff). With values null
// the items are only counted. Returns the count; an empty list is one
// relative 1.
int32_t Frameset_ParseLengths(const char *text, int32_t length, int32_t *values, int32_t *units);

// Sizes the cells first .. first + count - 1 of one axis.
void Frameset_DistributeExtent(FramesetGrid *grid, int32_t display, int32_t resolve,
                               int32_t first, int32_t count);
// Sizes every cell (nothing when the grid is fixed); the borders between
// cells are taken off both extents.
void Frameset_Layout(FramesetGrid *grid, int32_t width, int32_t height, int32_t resolve_width,
                     int32_t resolve_height);
// Moves the border after cell index of the columns (columns set) or rows by
// delta: 1, or 0 when either cell would become smaller than 1 (the grid is
// left unchanged).
int Frameset_MoveBorder(FramesetGrid *grid, int32_t index, int32_t delta, int32_t display,
                        int32_t resolve, int columns);
