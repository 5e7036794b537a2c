// frameset.h: framesets of a frameset document and their grids.
//
// The frames and framesets of a frameset document are FrameRecords on the
// page view's child-frame list, nested as the elements are: a frameset's
// record (FRAME_RECORD_FRAMESET, a FramesetRecord) holds its frames and
// nested framesets as children of its heap node, in document order. The
// top frameset's record names the document's own frame.
//
// Shown as child frames, the frameset becomes a frameset holder (box kind
// 7) under the root box (Box_CreateKind7), each frame inside it a frame
// holder (kind 8) and each nested frameset a frameset holder of its own
// under it (Box_CreateFrameHolder), in document order; and once the
// document is made Frameset_LayoutFrames binds, creates and loads one
// child DocumentFrame per frame and hands each frameset to the display
// (Frame_BuildFrameset), which places the cells from the frameset's grid.
//
//   FramesetRecord *set = FramesetRecord_New(view, nullptr);
//   Frameset_SetLengths(set, "50%,*", 5, "*", 1);      // element handling
//   FrameRecord *f = FrameRecord_NewIn(view, &set->frame);
//   ... Box_CreateKind7(layout, set, list, slot); ...
//   Frameset_LayoutFrames(layout);                     // at the document's end
//
// Shown inside the page (the small-screen way), a frameset is a table
// instead: Box_CreateFrameset gives it one column per frameset column, one
// row per frameset row and one cell per frame, sized from its grid laid
// out in the viewport (or its parent cell), and each frame becomes an
// inline child frame filling its cell (Box_CreateControlInTable);
// Frameset_ResizeCells follows a change of that space.
//
// A grid (Frameset_BuildGrid) is a heap handle holding a FramesetGrid
// (frameset_grid.h): its head, then one cell per column, then one per
// row; the caller frees it with Heap_FreeHandleAndBlock.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/layout/child_frames.h"
#include "engine/markup/frameset_grid.h"

struct DocumentFrame;
struct LayoutCellBox;
struct LayoutView;
struct RecordNode;
struct StylePropertyList;

// Limits on what a page gives: tracks per axis, and cells (columns x rows,
// worked out in 64 bits) per frameset. Tracks beyond them are dropped.
enum : int32_t { FRAMESET_TRACK_LIMIT = 256, FRAMESET_CELL_LIMIT = 1024 };
// Border colours: the default of a frame, and "no colour" of a cell side.
enum : uint32_t { FRAMESET_DEFAULT_COLOUR = 0xc0c0c0, FRAMESET_NO_COLOUR = 0xff000000 };
// The border width of a frameset whose page gives none, with and without
// frame borders.
enum : int32_t { FRAMESET_DEFAULT_BORDER = 6, FRAMESET_NO_BORDER_WIDTH = 2 };
// The widest border a page may give a frameset; wider ones are cut to it.
enum : int32_t { FRAMESET_BORDER_LIMIT = 1000 };

// One track's border entry: the colour, its mark (1: a frame of the track
// may not be resized) and whether the colour applies.
enum { TRACK_BORDER_COLOUR = 0, TRACK_BORDER_MARK = 1, TRACK_BORDER_GIVEN = 2, TRACK_BORDER_WORDS = 3 };

// What a frameset holds besides its FrameRecord. Texts are held atoms;
// tracks is a heap block of (columns + rows) x TRACK_BORDER_WORDS words,
// columns first.
struct FramesetPart {
    Atom rows_text;
    Atom columns_text;
    int32_t columns, rows;     // counts, bounded by FRAMESET_TRACK_LIMIT and FRAMESET_CELL_LIMIT
    int32_t border_width;      // pixels between two cells
    HeapHandle tracks;         // track border entries, or 0
};
struct FramesetRecord {
    FrameRecord frame;         // first: a FramesetRecord is a FrameRecord with FRAME_RECORD_FRAMESET
    FramesetPart part;
    // Shown inside the page (FRAME_RECORD_FRAMESET_PART): the table's
    // record, the cell that shows the table in its parent frameset (null:
    // the viewport gives the space) and whether frames are stacked.
    RecordNode *table;
    RecordNode *parent_cell;
    int32_t stacked;
};

// ---- Records

// A cleared frame record (as FrameRecord_New makes it) appended under the
// frameset record parent, or on the view's list when parent is null; null
// when out of memory.
FrameRecord *FrameRecord_NewIn(PageView *view, FrameRecord *parent);
// A cleared frameset record likewise (border width unset: -1).
FramesetRecord *FramesetRecord_New(PageView *view, FrameRecord *parent);
// The record as a frameset record, or null for a frame's.
FramesetRecord *FrameRecord_Frameset(FrameRecord *record);
// Clears the part; first releases the texts and the track entries unless keep.
void FrameElement_ClearRecord(FramesetPart *part, int keep);
// Interns the two length lists (an empty or missing one is "*"), counts
// their tracks within the limits and makes the track entries, replacing
// what the part held. 1, or 0 out of memory (the part is left as it was).
int Frameset_SetLengths(FramesetRecord *record, const char *rows, int32_t rows_length, const char *columns,
                        int32_t columns_length);
// Cuts counts to the limits: each axis to FRAMESET_TRACK_LIMIT, then the
// rows so that columns x rows stays within FRAMESET_CELL_LIMIT.
void Frameset_BoundTracks(int32_t *columns, int32_t *rows);
// Releases the atoms (and a frameset's part) of the record and of every
// record under it.
void FrameRecord_ReleaseTree(PageView *view, FrameRecord *record);

// ---- Grids

// The frameset's grid (values, units and border entries of its tracks,
// sizes not yet laid out), or 0 out of memory.
HeapHandle Frameset_BuildGrid(const FramesetPart *part);
// The grid laid out within width x height, or 0 out of memory.
HeapHandle Frameset_GridFor(const FramesetPart *part, int32_t width, int32_t height);
// Fills the frameset's track border entries from its frames, cell by cell
// in row order (the last frame of a track wins; a missing frame gives the
// default colour). 1.
int Frameset_BorderEntries(PageView *view, FramesetRecord *record);
// The cell index (row x columns + column) of the record under its
// frameset, not counting records shown in a widget of their own; -1 when
// it lies beyond the cells or is not under that frameset.
int64_t Frameset_CellIndexOf(PageView *view, FramesetRecord *frameset, FrameRecord *record);

// The borders of one cell shown inside the page: widths and colours of its
// top, right, bottom and left sides (FRAMESET_NO_COLOUR: none). In the
// stacked mode the frames are shown one below the other.
struct FramesetCellBorders {
    int32_t width[4];
    uint32_t colour[4];
};
enum { CELL_SIDE_TOP = 0, CELL_SIDE_RIGHT = 1, CELL_SIDE_BOTTOM = 2, CELL_SIDE_LEFT = 3 };
void Frameset_CellBorders(const FramesetGrid *grid, int32_t row, int32_t column, int stacked,
                          FramesetCellBorders *out);

// ---- Shown inside the page

// The columns, rows and cells of the frameset under its table's record:
// each cell sized from the grid laid out in the space of parent_cell (or
// the viewport), with its borders, and marked CELL_OF_FRAMESET. The
// record remembers the table (FRAME_RECORD_FRAMESET_PART). 1, or 0 out of
// memory.
int Box_CreateFrameset(LayoutView *view, RecordNode *table, FramesetRecord *record, RecordNode *parent_cell,
                       int stacked);
// The cell record that shows the frame (or nested frameset) record, or null.
RecordNode *Frameset_CellRecordOf(LayoutView *view, RecordNode *table, FrameRecord *record);
// The cell box of a cell record (its record names the content box), or null.
LayoutCellBox *Frameset_CellBox(LayoutView *view, RecordNode *cell);
// A frame as an inline child frame at the start of its cell (record into
// *slot); a frame without cell gets nothing. 1, or 0 out of memory.
int Box_CreateControlInTable(LayoutView *view, RecordNode *table, StylePropertyList *list, FrameRecord *record,
                             RecordNode **slot);
// A nested frameset as a table (list: its declarations, display: table) in
// its cell of the frameset around it (table: that one's table record),
// with its own grid laid out in the cell's size; none without a cell. 1,
// or 0 out of memory.
int Box_CreateTable(LayoutView *view, RecordNode *table, StylePropertyList *list, FramesetRecord *record,
                    RecordNode **slot);
// After the space changed: cells whose sizes differ from the grid's get new
// declarations and are built again. 1, or 0 out of memory.
int Frameset_ResizeCells(LayoutView *view, FramesetRecord *record);

// ---- Shown as child frames

// The frameset holder of a frameset document: the root box made sure of,
// the frameset element's record attached under the root record with the
// list (into *slot), and a holder naming the frameset record appended to
// the root box. 1, or 0 out of memory.
int Box_CreateKind7(LayoutView *view, FramesetRecord *record, StylePropertyList *list, RecordNode **slot);
// A frame or nested frameset inside a frameset shown as child frames: the
// element's record attached under its frameset's record with the list
// (into *slot); when that record shows a frameset holder, a holder naming
// the record (a frame holder, or a frameset holder for a frameset record)
// is appended to it and the element's record takes the frame or frameset
// record code. 1, or 0 out of memory.
int Box_CreateFrameHolder(LayoutView *view, RecordNode *parent, FrameRecord *record, StylePropertyList *list,
                          RecordNode **slot);
// The frameset record the root's frameset holder names, or null.
FramesetRecord *Frameset_HolderRecord(LayoutView *view);
// Binds, creates, shows and loads the child frames of the document's
// framesets, then drops the child frames no record kept. Nothing while the
// view's LAYOUT_FRAMES_PENDING is set or without a frameset holder. 1, or
// 0 out of memory or when a load failed.
int Frameset_LayoutFrames(LayoutView *view);
// Hands the frameset whose record names parent to the display, which
// shows the frames of the cells in its view (cells without a frame get an
// empty one); the frames become parent's first children in cell order.
// 0 done or nothing to do (no frame bound, a cell without a frame), -1
// refused (error 2 posted, or a frame limit), -6 out of memory.
int Frame_BuildFrameset(DocumentFrame *parent, FramesetRecord *record);
