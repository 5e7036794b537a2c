// frameset.cpp: frameset records, their grids and border entries (see
// frameset.h). The child frames of a frameset are frameset_frames.cpp's.
#include "engine/layout/frameset.h"

#include <initializer_list>

#include "engine/base/node_heap.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_request.h"
#include "engine/layout/page_view_ops.h"

namespace {

// Frameset records nest at most this deep (deeper ones are not walked).
constexpr int FRAMESET_NESTING_LIMIT = 64;

// Stands for a missing or empty length list, giving a single relative track. Its users pass a
// length of 1 with it, so the text must stay one character long.
constexpr char kAllRelative[] = "*";

// The focus states a nested frameset's frame reports before its borders
// are filled.
enum : int32_t { FOCUS_STATE_NONE = 0, FOCUS_STATE_FRAMESET = 3 };

// Top-level records hang under the view's child_frames node, nested ones under their frameset's
// record. The result is null when a view has no such node, and new_record then makes nothing.
void *list_head(PageView *view, FrameRecord *parent) { return parent ? (void *)parent : view->child_frames; }

// Makes both kinds of record: size is that of the whole structure, which must begin with a
// FrameRecord because the common fields are set through that type.
void *new_record(PageView *view, FrameRecord *parent, int32_t size)
{
    void *head = list_head(view, parent);
    if (!head)
        return nullptr;
    auto *record = (FrameRecord *)NodeHeap_NewNode(&view->heap, size);
    if (!record)
        return nullptr;
    record->margin_width = record->margin_height = -1;
    record->wanted_width = record->wanted_height = FRAME_SIZE_NONE;
    record->border_colour = FRAMESET_DEFAULT_COLOUR;
    NodeHeap_InsertBefore(&view->heap, head, nullptr, record);
    return record;
}

// The unit of a grid cell from a unit character of Frameset_ParseLengths.
int32_t unit_of(int32_t character)
{
    // Every character other than '%' and '*' counts as pixels.
    return character == '%' ? FRAME_UNIT_PERCENT : character == '*' ? FRAME_UNIT_RELATIVE : FRAME_UNIT_PIXELS;
}

// The text of a held atom ("*" for none).
const char *text_of(Atom atom, int32_t *length)
{
    *length = atom ? Atom_Length(atom) : 1;
    return atom ? Atom_Text(atom) : kAllRelative;
}

// Parses one length list into n cells from first (values and units held in
// temporary arrays of `room` entries). 1, or 0 out of memory.
int fill_axis(FramesetCell *cells, Atom list, int32_t n, int32_t *values, int32_t *units, int32_t room)
{
    int32_t length;
    const char *text = text_of(list, &length);
    // The list is parsed whole; only its first n tracks are kept.
    int32_t count = Frameset_ParseLengths(text, length, nullptr, nullptr);
    // The second parse writes every track of the list, not just the first n, so the arrays must
    // have room for the full count.
    if (count > room)
        return 0;
    Frameset_ParseLengths(text, length, values, units);
    for (int32_t i = 0; i < n; i++) {
        // A list shorter than n is filled up with tracks of "1*": with a count of 2 and n of 3,
        // cells[2] gets value 1 and the relative unit.
        cells[i].value = i < count ? values[i] : 1;
        cells[i].unit = i < count ? unit_of(units[i]) : FRAME_UNIT_RELATIVE;
    }
    return 1;
}

}  // namespace

// ---- Records

FrameRecord *FrameRecord_NewIn(PageView *view, FrameRecord *parent)
{
    return (FrameRecord *)new_record(view, parent, (int32_t)sizeof(FrameRecord));
}

FramesetRecord *FramesetRecord_New(PageView *view, FrameRecord *parent)
{
    auto *record = (FramesetRecord *)new_record(view, parent, (int32_t)sizeof(FramesetRecord));
    if (record) {
        // This flag is what FrameRecord_Frameset tests before its cast. Without it the part would
        // never be released and the frames below never walked.
        record->frame.flags = FRAME_RECORD_FRAMESET;
        record->part.border_width = -1;
    }
    return record;
}

FramesetRecord *FrameRecord_Frameset(FrameRecord *record)
{
    return record && (record->flags & FRAME_RECORD_FRAMESET) ? (FramesetRecord *)record : nullptr;
}

// Zeroes the part, first releasing its atoms and track block unless keep is set. With keep the
// pointers are merely forgotten, so something else must hold them by then. The border width is
// cleared as well, to 0 and not to the -1 of a new record.
void FrameElement_ClearRecord(FramesetPart *part, int keep)
{
    if (!keep) {
        PageView_DropAtom(&part->rows_text);
        PageView_DropAtom(&part->columns_text);
        if (part->tracks)
            Heap_FreeHandleAndBlock(part->tracks);
    }
    Mem_Set(part, 0, (int32_t)sizeof *part);
}

// Clamps each count to 1..FRAMESET_TRACK_LIMIT, then cuts the rows, never the columns, until the
// grid fits the cell limit. If that limit were 1000, 300 columns by 10 rows would become 300 by 3.
// The product is taken in 64 bits so that it can't overflow before the test.
void Frameset_BoundTracks(int32_t *columns, int32_t *rows)
{
    for (int32_t *n : {columns, rows})
        *n = *n < 1 ? 1 : *n > FRAMESET_TRACK_LIMIT ? FRAMESET_TRACK_LIMIT : *n;
    if ((int64_t)*columns * *rows > FRAMESET_CELL_LIMIT)
        *rows = (int32_t)(FRAMESET_CELL_LIMIT / *columns);
}

// Gets everything new before touching the record: on 0 the old lists, counts and border entries
// still stand. On 1 the part owns both atoms and the track block.
int Frameset_SetLengths(FramesetRecord *record, const char *rows, int32_t rows_length, const char *columns,
                        int32_t columns_length)
{
    if (!rows || rows_length <= 0)
        rows = kAllRelative, rows_length = 1;
    if (!columns || columns_length <= 0)
        columns = kAllRelative, columns_length = 1;
    int32_t n_columns = Frameset_ParseLengths(columns, columns_length, nullptr, nullptr);
    int32_t n_rows = Frameset_ParseLengths(rows, rows_length, nullptr, nullptr);
    Frameset_BoundTracks(&n_columns, &n_rows);
    Atom rows_atom = Atom_Intern(rows, rows_length, 0);
    Atom columns_atom = rows_atom ? Atom_Intern(columns, columns_length, 0) : nullptr;
    // One block holds the border entries of all tracks, the columns first and then the rows. Each
    // step is tried only if the one before it succeeded, so a null tracks stands for a failure of
    // any of the three.
    HeapHandle tracks = columns_atom ? Heap_AllocHandle((int64_t)(n_columns + n_rows) * TRACK_BORDER_WORDS *
                                                            (int64_t)sizeof(uint32_t), 1)
                                     : nullptr;
    if (!tracks) {
        if (rows_atom)
            Atom_AddRef(rows_atom, -1);
        if (columns_atom)
            Atom_AddRef(columns_atom, -1);
        return 0;
    }
    FramesetPart *part = &record->part;
    // Saved because clearing the part also zeroes the border width, which does not come from the
    // length lists.
    int32_t border = part->border_width;
    FrameElement_ClearRecord(part, 0);
    part->rows_text = rows_atom;
    part->columns_text = columns_atom;
    // The counts are the bounded ones, while the atoms keep the lists as written, so a list may
    // name more tracks than the part has.
    part->columns = n_columns;
    part->rows = n_rows;
    part->border_width = border;
    part->tracks = tracks;
    return 1;
}

// Releases what the records hold, not their nodes. For a frameset A with a frame B and a frameset
// C holding D, the order is A, B, C, D.
void FrameRecord_ReleaseTree(PageView *view, FrameRecord *record)
{
    // Depth-first over the records, framesets holding their frames.
    void *n = record;
    int depth = 0;
    while (n) {
        auto *r = (FrameRecord *)n;
        PageView_DropAtom(&r->name);
        PageView_DropAtom(&r->url);
        FramesetRecord *set = FrameRecord_Frameset(r);
        if (set)
            FrameElement_ClearRecord(&set->part, 0);
        void *down = set && depth < FRAMESET_NESTING_LIMIT ? NodeHeap_Header(&view->heap, n)->first_child : nullptr;
        if (down) {
            depth++;
            n = down;
            continue;
        }
        // Climbs until a record has a next sibling. Depth counts the levels below the starting
        // record, so the walk ends on returning to it and never strays to its siblings.
        while (n && depth > 0 && !PageList_Next(view, n)) {
            n = NodeHeap_Header(&view->heap, n)->parent;
            depth--;
        }
        n = depth > 0 ? PageList_Next(view, n) : nullptr;
    }
}

// ---- Grids

HeapHandle Frameset_BuildGrid(const FramesetPart *part)
{
    int32_t columns = part->columns, rows = part->rows;
    // Bounds local copies, the part being const. A cleared part with 0 by 0 tracks still yields a
    // grid of one cell.
    Frameset_BoundTracks(&columns, &rows);
    int64_t tracks = (int64_t)columns + rows;
    // The cells follow the grid's header in the same block, column tracks first: with 2 columns
    // and 3 rows, cells 0-1 are columns and 2-4 are rows.
    HeapHandle grid = Heap_AllocHandle((int64_t)sizeof(FramesetGrid) + tracks * (int64_t)sizeof(FramesetCell), 1);
    if (!grid)
        return nullptr;
    // Temporary arrays for the longer list as written (it may hold more
    // tracks than are kept).
    int32_t c_length, r_length;
    const char *c_text = text_of(part->columns_text, &c_length);
    const char *r_text = text_of(part->rows_text, &r_length);
    int32_t room = Frameset_ParseLengths(c_text, c_length, nullptr, nullptr);
    int32_t r_count = Frameset_ParseLengths(r_text, r_length, nullptr, nullptr);
    if (r_count > room)
        room = r_count;
    auto *values = (int32_t *)Heap_Alloc((int64_t)room * (int64_t)sizeof(int32_t));
    auto *units = values ? (int32_t *)Heap_Alloc((int64_t)room * (int64_t)sizeof(int32_t)) : nullptr;
    // Null units covers both failures, as the second array is not tried without the first.
    if (!units) {
        if (values)
            Heap_Free(values);
        Heap_FreeHandleAndBlock(grid);
        return nullptr;
    }
    auto *head = (FramesetGrid *)Heap_Lock(grid);
    head->columns = columns;
    head->rows = rows;
    head->border = part->border_width > 0 ? part->border_width : 0;
    FramesetCell *cells = Frameset_Cells(head);
    int ok = fill_axis(cells, part->columns_text, columns, values, units, room) &&
             fill_axis(cells + columns, part->rows_text, rows, values, units, room);
    // The track border entries, when the record has them for these tracks.
    if (part->tracks && Heap_HandleSize(part->tracks) >= tracks * TRACK_BORDER_WORDS * (int64_t)sizeof(uint32_t)) {
        auto *entries = (const uint32_t *)Heap_Lock(part->tracks);
        for (int64_t i = 0; i < tracks; i++)
            for (int w = 0; w < TRACK_BORDER_WORDS; w++)
                cells[i].border[w] = entries[i * TRACK_BORDER_WORDS + w];
        Heap_Unlock(part->tracks);
    }
    Heap_Unlock(grid);
    Heap_Free(units);
    Heap_Free(values);
    // Checked only here so that a failed fill also passes through the unlock and the two frees
    // above.
    if (!ok) {
        Heap_FreeHandleAndBlock(grid);
        return nullptr;
    }
    return grid;
}

// The grid is laid out while locked and returned unlocked. The caller owns the handle, which is
// null when the grid could not be built.
HeapHandle Frameset_GridFor(const FramesetPart *part, int32_t width, int32_t height)
{
    HeapHandle grid = Frameset_BuildGrid(part);
    if (grid) {
        Frameset_Layout((FramesetGrid *)Heap_Lock(grid), width, height, width, height);
        Heap_Unlock(grid);
    }
    return grid;
}

int Frameset_BorderEntries(PageView *view, FramesetRecord *record)
{
    // A nested frameset's container frame tells its focus state first.
    DocumentFrame *frame = record->frame.child;
    if (frame && (frame->state_flags & FRAME_CONTAINER) && frame->window) {
        (void)Request_PostFocusState(frame->window->context, frame->window, frame, FOCUS_STATE_NONE, nullptr);
        (void)Request_PostFocusState(frame->window->context, frame->window, frame, FOCUS_STATE_FRAMESET, nullptr);
    }
    FramesetPart *part = &record->part;
    int32_t columns = part->columns, rows = part->rows;
    // The size test keeps the loop below from writing past the block. Having nothing to fill is
    // not an error, so the answer is 1 here too.
    if (columns < 1 || rows < 1 || !part->tracks ||
        Heap_HandleSize(part->tracks) < ((int64_t)columns + rows) * TRACK_BORDER_WORDS * (int64_t)sizeof(uint32_t))
        return 1;
    auto *entries = (uint32_t *)Heap_Lock(part->tracks);
    void *n = NodeHeap_Header(&view->heap, record)->first_child;
    int64_t cells = (int64_t)columns * rows;
    for (int64_t i = 0; i < cells; i++) {
        // Records shown in a widget of their own take no cell.
        while (n && (((FrameRecord *)n)->flags & FRAME_RECORD_SHOWN_WIDGET))
            n = PageList_Next(view, n);
        auto *frame = (FrameRecord *)n;
        // Cells run row by row. With 3 columns, cell 4 is column 1 of row 1 and writes entries 1
        // and 4. Later cells overwrite earlier ones, so a column's entry ends up with the values
        // of its last row, and a row's with those of its last column.
        uint32_t *column = entries + (i % columns) * TRACK_BORDER_WORDS;
        uint32_t *row = entries + (columns + i / columns) * TRACK_BORDER_WORDS;
        for (uint32_t *e : {column, row}) {
            if (!frame) {
                e[TRACK_BORDER_COLOUR] = FRAMESET_DEFAULT_COLOUR;
                e[TRACK_BORDER_GIVEN] = 1;
                continue;
            }
            e[TRACK_BORDER_COLOUR] = frame->border_colour;
            e[TRACK_BORDER_GIVEN] = (frame->flags & FRAME_RECORD_BORDER) != 0;
            // A nested frameset leaves the mark as an earlier cell set it, and so does a cell
            // without a frame.
            if (!(frame->flags & FRAME_RECORD_FRAMESET))
                e[TRACK_BORDER_MARK] = (frame->flags & FRAME_RECORD_NO_RESIZE) != 0;
        }
        if (n)
            n = PageList_Next(view, n);
    }
    Heap_Unlock(part->tracks);
    return 1;
}

// Counts cells as Frameset_BorderEntries does, passing over records shown in a widget. With
// children A, W (such a widget) and B, B has index 1 and W has -1. Records that are not direct
// children, or that lie beyond the last cell, also give -1.
int64_t Frameset_CellIndexOf(PageView *view, FramesetRecord *frameset, FrameRecord *record)
{
    if (!record || NodeHeap_Header(&view->heap, record)->parent != (void *)frameset)
        return -1;
    int64_t index = 0;
    for (void *n = NodeHeap_Header(&view->heap, frameset)->first_child; n && n != (void *)record;
         n = PageList_Next(view, n))
        index += !(((FrameRecord *)n)->flags & FRAME_RECORD_SHOWN_WIDGET);
    int64_t cells = (int64_t)frameset->part.columns * frameset->part.rows;
    return (record->flags & FRAME_RECORD_SHOWN_WIDGET) || index >= cells ? -1 : index;
}

void Frameset_CellBorders(const FramesetGrid *grid, int32_t row, int32_t column, int stacked,
                          FramesetCellBorders *out)
{
    Mem_Set(out, 0, (int32_t)sizeof *out);
    for (uint32_t &c : out->colour)
        c = FRAMESET_NO_COLOUR;
    int32_t b = grid->border;
    if (b <= 0)
        return;
    // Splits the border between the two cells it separates. A border of 5 gives h = 2 for top and
    // left and g = 3 for bottom and right, so a cell's bottom and the top of the one below add up
    // to 5 again.
    int32_t h = b / 2, g = b - h;
    int32_t columns = grid->columns, rows = grid->rows;
    bool first_row = row == 0, last_row = row == rows - 1;
    bool first_column = column == 0, last_column = column == columns - 1;
    const FramesetCell *cells = Frameset_Cells((FramesetGrid *)grid);
    // The colour of a track's entry, or none when its colour does not apply.
    auto colour = [&](int64_t track) {
        const uint32_t *e = cells[track].border;
        return e[TRACK_BORDER_GIVEN] ? e[TRACK_BORDER_COLOUR] : (uint32_t)FRAMESET_NO_COLOUR;
    };
    // Row entries come after the column entries: with 3 columns, row 1 is track 4, and the track
    // before it is row 0.
    int64_t row_track = (int64_t)columns + row;
    if (stacked) {
        // One frame below the other: only top and bottom borders, the
        // column tracks standing between the frames of a row.
        out->width[CELL_SIDE_TOP] = first_row && first_column ? 0 : h;
        // Stacked cells follow each other row by row, so only the very first and very last lack a
        // border. In a 2 by 2 grid, the bottom of row 0's last cell and the top of row 1's first
        // cell both take row 0's entry, so the two halves match.
        out->width[CELL_SIDE_BOTTOM] = last_row && last_column ? 0 : g;
        if (!(first_row && first_column))
            out->colour[CELL_SIDE_TOP] = first_column ? colour(row_track - 1) : colour(column - 1);
        if (!(last_row && last_column))
            out->colour[CELL_SIDE_BOTTOM] = last_column ? colour(row_track) : colour(column);
        return;
    }
    out->width[CELL_SIDE_TOP] = first_row ? 0 : h;
    out->width[CELL_SIDE_LEFT] = first_column ? 0 : h;
    out->width[CELL_SIDE_BOTTOM] = last_row ? 0 : g;
    out->width[CELL_SIDE_RIGHT] = last_column ? 0 : g;
    // The line between two tracks belongs to the earlier one. A cell's top and left therefore read
    // the previous track's entry, and its bottom and right read its own, which gives neighbours
    // the same colour.
    if (!first_row)
        out->colour[CELL_SIDE_TOP] = colour(row_track - 1);
    if (!first_column)
        out->colour[CELL_SIDE_LEFT] = colour(column - 1);
    // Set for the last row and column too, although the width there is 0. The width, not the
    // colour, tells whether a side has a border.
    out->colour[CELL_SIDE_BOTTOM] = colour(row_track);
    out->colour[CELL_SIDE_RIGHT] = colour(column);
}
