// table_layout.h: the grid of a table box and its column widths, cell
// edge codes and collapsed borders.
//
// TableLayout_Build turns a table box's subtree (captions, column groups,
// row groups, rows, cells) into a transient grid: one TableCell per row and
// column slot (filled only where a cell starts), one TableColumn per
// column, one TableRow per row and one TableCaption per caption. It measures
// every cell and caption, gives each cell side its edge code and default
// border from the table's frame and rules words, collapses the borders when
// the table asks for it, and derives four width levels per column (A
// absolute minimum, B minimum, C preferred, D maximum) and the table's
// absolute minimum, minimum and maximum widths.
//
// Widths are signed 32-bit pixels; percentages are thousandths of a
// percent (100% is 100000). The four arrays are movable heap blocks: every
// step that reads them runs between TableLayout_Lock and TableLayout_Unlock.
//
//     if (!TableLayout_Build(view, &table->node, table))
//         ...                       // out of memory, the grid is released
//     TableGrid g;
//     TableLayout_Lock(table->grid, &g);
//     ... g.columns[i].minimumWidth ...
//     TableLayout_Unlock(table->grid);
//     TableLayout_Free(table->grid);
#pragma once

#include <cstdint>

#include "engine/base/check.h"
#include "engine/base/handle_heap.h"
#include "engine/layout/box_tree.h"

// Sides everywhere: top, right, bottom, left.
enum : int32_t { TABLE_SIDE_TOP = 0, TABLE_SIDE_RIGHT = 1, TABLE_SIDE_BOTTOM = 2, TABLE_SIDE_LEFT = 3 };

// Edge codes of a cell side; the bits are shared with the table's frame
// (8 to 64) and rules (1 groups, 2 rows, 4 columns) words.
enum : uint8_t {
    EDGE_ROWS = 2, EDGE_ROW_GROUPS = 3, EDGE_COLUMNS = 4, EDGE_COLUMN_GROUPS = 5,
    EDGE_TABLE_TOP = 8, EDGE_TABLE_RIGHT = 16, EDGE_TABLE_BOTTOM = 32, EDGE_TABLE_LEFT = 64,
    EDGE_TABLE_SIDES = 120, EDGE_ADD_SPACING = 128,
};
enum : uint32_t { TABLE_RULES_ALL = 6, TABLE_FRAME_ALL = 120 };

// Keyword codes table layout compares.
enum : uint32_t {
    TABLE_KW_COLLAPSE = 30, TABLE_KW_FIXED = 51, TABLE_KW_BORDER_NONE = 95, TABLE_KW_BORDER_HIDDEN = 57,
    TABLE_KW_INSET = 65, TABLE_KW_OUTSET = 104, TABLE_KW_GROOVE = 53, TABLE_KW_RIDGE = 115,
    TABLE_KW_DOTTED = 43, TABLE_KW_DASHED = 38, TABLE_KW_SOLID = 131, TABLE_KW_DOUBLE = 44,
    TABLE_KW_ALIGN_NONE = 207,
};

constexpr int32_t TABLE_PERCENT_FULL = 100000;
constexpr int32_t TABLE_SPAN_TO_GROUP_END = 0x7fffffff;

enum : uint32_t { TABLE_CELL_STARTS = 1, TABLE_CELL_STARTS_BAND = 4 };
struct TableCell {
    uint32_t flags;                 // TABLE_CELL_*
    LayoutCellBox *box;
    LayoutElementBox *content;      // TableCell_Content(box), found once as the grid is filled
    int32_t rowSpan, colSpan;
    int32_t absoluteMinimum, minimumWidth, maximumWidth;
    int32_t autoWidth;              // the column span; 0 when a percentage or, spanning or fixed, a pixel width
    int32_t fixedWidth;             // -1 none
    int32_t percentWidth;
    int32_t contentMaximum;
    int32_t height, percentHeight;
    int32_t edgeWidth[4];           // winning border width while collapsing, then the half-border offsets
    int32_t edgeStyle[4];
    LayoutNode *edgeOwner[4];       // the table or cell box whose border won
    int32_t baseline, bandTop;
};
struct TableColumn {
    uint32_t flags;                 // 1: the column starts a band
    int32_t occupiedUntil;          // first row no longer covered; TABLE_SPAN_TO_GROUP_END
    TableCell *occupant;
    LayoutColumn *groupBox, *columnBox;
    int32_t absoluteMinimum;        // level A
    int32_t minimumWidth;           // level B; the final width after the reflow
    int32_t maximumWidth;           // level D
    int32_t autoWidth;              // 1 auto, 0 fixed
    int32_t preferredWidth;         // level C
    int32_t fixedWidth, percentWidth, percentShare, relativeWidth;
    int32_t contentMaximum, bandWidth;
};
enum : uint32_t { TABLE_ROW_SPECIFIED_HEIGHT = 1, TABLE_ROW_CROSSES_BAND = 2 };
struct TableRow {
    uint32_t flags;
    LayoutRow *box;
    int32_t height, percentHeight, baseline;
};
struct TableCaption {
    LayoutCaptionBox *box;
    int32_t absoluteMinimum, minimumWidth, maximumWidth;
};

struct TableLayout {
    int32_t rowCount, columnCount, captionCount;
    HeapHandle cells, columns, rows, captions;
    int32_t absoluteMinimum, minimumWidth, maximumWidth;
    int32_t boxEdges[4];
    int32_t gridInsets[4];
};
// The four arrays while locked (null where an array is empty).
struct TableGrid {
    TableCell *cells;
    TableColumn *columns;
    TableRow *rows;
    TableCaption *captions;
};
inline TableCell *TableGrid_Cell(const TableGrid *g, const TableLayout *l, int32_t row, int32_t column)
{
    return &g->cells[(int64_t)row * l->columnCount + column];
}

// What measuring a cell's or caption's content gives: the content's
// absolute minimum, minimum and maximum widths; for a caption also its
// specified width (-1 auto).
struct TableContentWidths {
    int32_t absoluteMinimum, minimumWidth, maximumWidth;
    int32_t specifiedWidth;
};
// The frame's settings table layout reads.
struct TableFrameSettings {
    int32_t fit_to_width;           // narrow tables to the width available
    int32_t table_mode;             // 2: narrow tables are split into bands
    int32_t height_mode;            // 1, 3: specified heights are ignored
    int32_t cell_height_switch;     // 1: frameset cells ignore their heights
    int32_t image_table_ratio;      // percent
};
// Services the layout driver supplies. measure fills *out for the content
// flow root of a cell or caption and answers 1, or 0 out of memory; a
// missing measure counts every content as 0 wide. settings fills the
// frame's settings; missing, they are all 0. available answers the width
// available to the table's border box at its place (negative: not known);
// missing, it is not known.
// first_baseline answers the distance from the top of a cell's content
// element box to the baseline of its first line, or -1 when it has no
// line; missing, every content is taken to have none (its baseline is
// then its bottom).
struct TableLayoutHooks {
    int (*measure)(LayoutView *view, LayoutNode *flow_root, TableContentWidths *out);
    int32_t (*first_baseline)(LayoutView *view, LayoutElementBox *content);
    void (*settings)(LayoutView *view, TableFrameSettings *out);
    int32_t (*available)(LayoutView *view, LayoutNode *table_node, const TableLayout *layout);
};
// Defaults in table_grid.cpp; filled by TableLayout_InstallReflowCalls (table_driver.cpp), by TableFixture_Init in the tests.
extern TableLayoutHooks TableLayout_Hooks;
// The frame's settings through the hook.
inline TableFrameSettings TableLayout_Settings(LayoutView *view)
{
    TableFrameSettings s = {};
    assert(TableLayout_Hooks.settings);
    TableLayout_Hooks.settings(view, &s);
    return s;
}

// ---- Grid and widths

// 1 done, 0 out of memory (the grid is released). Makes table->grid when
// missing; clears the band and narrow-table flags.
[[nodiscard]] int TableLayout_Build(LayoutView *view, LayoutNode *table_node, LayoutTableBox *table);
// Frees the arrays and zeroes the record (the record itself stays).
void TableLayout_Free(TableLayout *layout);
// Frees table->grid and its arrays.
void TableLayout_Release(LayoutTableBox *table);
void TableLayout_Lock(TableLayout *layout, TableGrid *out);
void TableLayout_Unlock(TableLayout *layout);

// ---- Table width

// The width available to the table (through the hook), or -1.
int32_t TableLayout_AvailableWidth(LayoutView *view, LayoutNode *table_node, const TableLayout *layout);
// Chooses the table's width, the column widths (each column's final width
// in minimumWidth) and places the cells horizontally: cell x and width,
// the table's grid left, width and outer width. Needs a fresh build.
int TableLayout_Reflow(LayoutView *view, LayoutNode *table_node, LayoutTableBox *table);

// Heights and vertical placement after the cells' content is laid out:
// row heights (baselines, row spans, specified heights), cell y and
// height, the content's offset inside each cell (its element box's x and
// y), captions above and below, the table's top offset, height, outer
// height and overflow record. Releases the grid (table->grid is null
// afterwards). 1 done, 0 out of memory (the overflow record could not be
// made; the grid is released too).
int TableLayout_PlaceRows(LayoutView *view, LayoutNode *table_node, LayoutTableBox *table);

// Fills the reflow driver's table calls with table layout (building,
// reflowing, placing rows and freeing the grid).
void TableLayout_InstallReflowCalls();

// ---- Column bands

// The width a banded table resolves its percentages against: W is the
// table's width less its grid insets, V the width found so far.
int32_t TableLayout_BandedWidth(LayoutView *view, LayoutNode *table_node, LayoutTableBox *table, const TableGrid *g,
                                int32_t W, int32_t V);
// Marks the band starts (column flag 1), sizes every band's columns to W
// (final width in minimumWidth) and sets TABLE_BANDED for two or more.
int TableLayout_AssignBands(LayoutView *view, LayoutNode *table_node, LayoutTableBox *table, const TableGrid *g,
                            int32_t W);
// The final widths (minimumWidth) of columns [first, end) for width W,
// given the run's sums of the four levels.
void TableLayout_InterpolateBand(TableColumn *columns, int32_t first, int32_t end, int64_t W, int64_t A, int64_t B,
                                 int64_t C, int64_t D);
// Moves the starting cells of one band of one row by the band's
// alignment between left and right; shift is how far they were already
// moved. Widths come from the columns' minimumWidth.
void TableLayout_AlignBand(LayoutView *view, LayoutTableBox *table, const TableLayout *layout, const TableGrid *g,
                           int32_t row, int32_t first, int32_t end, int32_t left, int32_t right, bool crossing,
                           int32_t shift);
// bandTop of every starting cell, and equal heights per band.
void TableLayout_StackBands(LayoutView *view, LayoutNode *table_node, LayoutTableBox *table, const TableLayout *layout,
                            const TableGrid *g);

// ---- Cell edges and collapsed borders

int TableLayout_ApplyCellStyles(LayoutView *view, LayoutNode *table_node, TableLayout *layout,
                                const TableGrid *grid);
void TableLayout_CollapseBorders(LayoutView *view, LayoutNode *table_node, LayoutTableBox *table);
// Below 0 when the offered border (w2, s2) wins over the existing one.
int32_t TableBorder_Compare(int32_t w1, uint32_t s1, int32_t w2, uint32_t s2);
// An area of the grid: first row, first column, row span, column span.
struct TableArea {
    int32_t row, column, rows, columns;
};
void TableLayout_ApplyBorders(const TableLayout *layout, const TableGrid *grid, const TableArea *area,
                              LayoutNode *owner, const int32_t widths[4], const uint32_t styles[4]);
void TableLayout_CollectEdges(const TableLayout *layout, const TableGrid *grid, const TableArea *area,
                              const LayoutNode *box, int32_t owns[4], int32_t widest[4]);

// The content element box of a cell (under its flow root), or null.
LayoutElementBox *TableCell_Content(LayoutView *view, const LayoutCellBox *cell);
// The cell edges record of a cell's content (the default without one).
const CellEdges *TableCell_Edges(LayoutView *view, const LayoutElementBox *content);
