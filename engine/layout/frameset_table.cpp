// frameset_table.cpp: a frameset shown inside the page, as a table (see
// frameset.h): one column per frameset column, one row per frameset row
// and one cell per frame, each cell taking its width and height from the
// frameset's grid laid out in the space the table has, and its borders
// from the grid's border width and track colours. Frames become inline
// child frames in their cells. When that space changes the cells whose
// sizes differ are given new declarations and built again.
#include "engine/layout/frameset.h"

#include <initializer_list>

#include "engine/base/node_heap.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/reflow.h"
#include "engine/style/style_list.h"

namespace {

// The placement forms of a record code family.
constexpr int32_t RECORD_FORMS = 4;

// The declarations of one part of the table: its display and, for a cell,
// its size and borders.
struct PartStyle {
    int32_t display;            // CSS_KW_TABLE_COLUMN, CSS_KW_TABLE_ROW or CSS_KW_TABLE_CELL
    int32_t width, height;      // a cell's, in pixels
    FramesetCellBorders borders;
};

StyleStore *store_of(LayoutView *view) { return Layout_Tree(view)->style.style.store; }

constexpr int32_t kSideIds[4][3] = {
    {STYLE_ID_BORDER_TOP_WIDTH, STYLE_ID_BORDER_TOP_COLOR, STYLE_ID_BORDER_TOP_STYLE},
    {STYLE_ID_BORDER_RIGHT_WIDTH, STYLE_ID_BORDER_RIGHT_COLOR, STYLE_ID_BORDER_RIGHT_STYLE},
    {STYLE_ID_BORDER_BOTTOM_WIDTH, STYLE_ID_BORDER_BOTTOM_COLOR, STYLE_ID_BORDER_BOTTOM_STYLE},
    {STYLE_ID_BORDER_LEFT_WIDTH, STYLE_ID_BORDER_LEFT_COLOR, STYLE_ID_BORDER_LEFT_STYLE},
};

bool set_pixels(StyleBuilder *b, int32_t id, int32_t value)
{
    StyleEntry *e = Style_Set(b, id, STYLE_TYPE_INTEGER, STYLE_UNIT_PX, CSS_KW_NO_KEYWORD);
    if (e)
        e->number = value;
    return e != nullptr;
}

bool set_keyword(StyleBuilder *b, int32_t id, int32_t keyword)
{
    const StylePropertyInfo *info = Style_PropertyInfo(id);
    int32_t type = info && info->initial_type ? info->initial_type : STYLE_TYPE_KEYWORD;
    return Style_Set(b, id, type, 0, keyword) != nullptr;
}

// A new declared list for the part into *out (released by the caller): 1,
// or 0 out of memory.
int make_list(LayoutView *view, const PartStyle &part, StylePropertyList **out)
{
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, store_of(view), out, nullptr, STYLE_ORIGIN_NODE))
        return 0;
    bool ok = set_keyword(&b, STYLE_ID_DISPLAY, part.display);
    if (part.display == CSS_KW_TABLE_CELL) {
        ok = ok && set_pixels(&b, STYLE_ID_WIDTH, part.width) && set_pixels(&b, STYLE_ID_HEIGHT, part.height) &&
             set_keyword(&b, STYLE_ID_VERTICAL_ALIGN, CSS_KW_TOP);
        for (int side = 0; ok && side < 4; side++) {
            ok = set_pixels(&b, kSideIds[side][0], part.borders.width[side]) &&
                 set_keyword(&b, kSideIds[side][2], CSS_KW_SOLID);
            uint32_t colour = part.borders.colour[side];
            if (ok && colour != FRAMESET_NO_COLOUR) {
                StyleEntry *e = Style_Set(&b, kSideIds[side][1], STYLE_TYPE_COLOR, STYLE_COLOR_LITERAL,
                                          CSS_KW_NO_KEYWORD);
                if (e)
                    e->color = colour & 0xffffff;
                ok = e != nullptr;
            }
        }
    }
    if (!ok) {
        StyleBuilder_Abandon(&b);
        return 0;
    }
    return StyleBuilder_Commit(&b);
}

// Appends a record for the part under parent with its boxes: 1, or 0 out
// of memory. *slot receives the record.
int append_part(LayoutView *view, RecordNode *parent, const PartStyle &part, RecordNode **slot)
{
    StylePropertyList *list = nullptr;
    if (!make_list(view, part, &list))
        return 0;
    InsertHint at_end = {};
    int ok = Box_AttachStyleAndCreate(view, parent, &at_end, nullptr, list, slot);
    StyleRef_Release(&list, store_of(view));
    return ok;
}

// The list with its width and height set in pixels, into *out (released
// by the caller): 1, or 0 out of memory.
int sized_list(LayoutView *view, StylePropertyList **list, int32_t width, int32_t height, StylePropertyList **out)
{
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, store_of(view), out, nullptr, STYLE_ORIGIN_NODE))
        return 0;
    if (list && *list)
        Style_MergeFrom(&b, list);
    if (!set_pixels(&b, STYLE_ID_WIDTH, width) || !set_pixels(&b, STYLE_ID_HEIGHT, height)) {
        StyleBuilder_Abandon(&b);
        return 0;
    }
    return StyleBuilder_Commit(&b);
}

bool is_child_frame(RecordNode *r)
{
    return r && Box_Kind(&r->node) == BOX_KIND_RECORD && r->record.code >= RECORD_CODE_CHILD_FRAME &&
           r->record.code < RECORD_CODE_CHILD_FRAME + RECORD_FORMS;
}

// A pixel size of a declared list's entry, or -1.
int32_t declared_pixels(LayoutView *view, RecordNode *record, int32_t id)
{
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.declared, store_of(view));
    const StyleEntry *e = Style_FindFinal(&reader, id);
    return e && e->keyword == CSS_KW_NO_KEYWORD && (e->flags & STYLE_KIND_MASK) == STYLE_UNIT_PX &&
                   e->type == STYLE_TYPE_INTEGER
               ? e->number
               : -1;
}

// The space a frameset's grid is laid out in: its parent cell's declared
// size, or the viewport's for a top frameset.
void available_size(LayoutView *view, RecordNode *parent_cell, int32_t *width, int32_t *height)
{
    if (parent_cell) {
        *width = declared_pixels(view, parent_cell, STYLE_ID_WIDTH);
        *height = declared_pixels(view, parent_cell, STYLE_ID_HEIGHT);
    } else {
        *width = view->viewport ? view->viewport->view_width : 0;
        *height = view->viewport ? view->viewport->view_height : 0;
    }
    *width = *width < 0 ? 0 : *width;
    *height = *height < 0 ? 0 : *height;
}

// The cell declarations of row r, column c of a laid-out grid.
PartStyle cell_style(FramesetGrid *grid, int32_t r, int32_t c, int stacked)
{
    PartStyle part = {};
    part.display = CSS_KW_TABLE_CELL;
    const FramesetCell *cells = Frameset_Cells(grid);
    part.width = cells[c].final_size;
    part.height = cells[grid->columns + r].final_size;
    Frameset_CellBorders(grid, r, c, stacked, &part.borders);
    return part;
}

RecordNode *first_record(LayoutView *view, RecordNode *r) { return (RecordNode *)Box_FirstChild(view, &r->node); }
RecordNode *next_record(LayoutView *view, RecordNode *r) { return (RecordNode *)Box_Next(view, &r->node); }
bool is_record(RecordNode *r, int32_t code) { return r && Box_Kind(&r->node) == BOX_KIND_RECORD && r->record.code == code; }

// A cell record's box is its content element box, inside the cell box.
LayoutCellBox *cell_box(LayoutView *view, RecordNode *cell)
{
    LayoutNode *box = cell ? Box_NodeOf(cell->record.box) : nullptr;
    // The content box lies in the cell's block flow.
    for (int up = 0; box && Box_Kind(box) != BOX_KIND_CELL && up < 2; up++)
        box = Box_Parent(view, box);
    return box && Box_Kind(box) == BOX_KIND_CELL ? (LayoutCellBox *)box : nullptr;
}

int build_cells(LayoutView *view, RecordNode *table, FramesetGrid *grid, int stacked)
{
    for (int32_t c = 0; c < grid->columns; c++) {
        RecordNode *column = nullptr;
        if (!append_part(view, table, PartStyle{CSS_KW_TABLE_COLUMN, 0, 0, {}}, &column))
            return 0;
    }
    for (int32_t r = 0; r < grid->rows; r++) {
        RecordNode *row = nullptr;
        if (!append_part(view, table, PartStyle{CSS_KW_TABLE_ROW, 0, 0, {}}, &row))
            return 0;
        for (int32_t c = 0; c < grid->columns; c++) {
            RecordNode *cell = nullptr;
            if (!append_part(view, row, cell_style(grid, r, c, stacked), &cell))
                return 0;
            if (LayoutCellBox *box = cell_box(view, cell))
                box->flags |= CELL_OF_FRAMESET;
        }
    }
    return 1;
}

}  // namespace

int Box_CreateFrameset(LayoutView *view, RecordNode *table, FramesetRecord *record, RecordNode *parent_cell,
                       int stacked)
{
    BoxTreeCheckScope check(view);
    if (!table || !view->page_view)
        return 0;
    record->frame.flags |= FRAME_RECORD_FRAMESET_PART;
    record->table = table;
    record->parent_cell = parent_cell;
    record->stacked = stacked;
    (void)Frameset_BorderEntries(view->page_view, record);
    int32_t width, height;
    available_size(view, parent_cell, &width, &height);
    HeapHandle handle = Frameset_GridFor(&record->part, width, height);
    if (!handle)
        return 0;
    int ok = build_cells(view, table, (FramesetGrid *)Heap_Lock(handle), stacked);
    Heap_Unlock(handle);
    Heap_FreeHandleAndBlock(handle);
    return ok;
}

LayoutCellBox *Frameset_CellBox(LayoutView *view, RecordNode *cell) { return cell_box(view, cell); }

RecordNode *Frameset_CellRecordOf(LayoutView *view, RecordNode *table, FrameRecord *record)
{
    PageView *page = view->page_view;
    FramesetRecord *set = page && record ? FrameRecord_Frameset((FrameRecord *)NodeHeap_Header(&page->heap, record)->parent)
                                         : nullptr;
    if (!set || !table)
        return nullptr;
    // Every earlier record under the frameset takes a cell.
    int64_t n = 0;
    for (void *s = NodeHeap_Header(&page->heap, set)->first_child; s && s != (void *)record; s = PageList_Next(page, s))
        n++;
    if (n >= (int64_t)set->part.columns * set->part.rows)
        return nullptr;
    int64_t row_index = n / set->part.columns, column_index = n % set->part.columns;
    RecordNode *row = first_record(view, table);
    for (; row; row = next_record(view, row))
        if (is_record(row, RECORD_CODE_ROW) && row_index-- == 0)
            break;
    RecordNode *cell = row ? first_record(view, row) : nullptr;
    for (; cell; cell = next_record(view, cell))
        if (is_record(cell, RECORD_CODE_CELL) && column_index-- == 0)
            return cell;
    return nullptr;
}

int Box_CreateControlInTable(LayoutView *view, RecordNode *table, StylePropertyList *list, FrameRecord *record,
                             RecordNode **slot)
{
    RecordNode *cell = Frameset_CellRecordOf(view, table, record);
    if (!cell)
        return 1;
    record->flags |= FRAME_RECORD_FRAMESET_PART | FRAME_RECORD_IN_FRAMESET;
    InsertHint at_start = {};
    if (RecordNode *first = first_record(view, cell))
        at_start.next_record = &first->node;
    // The frame fills its cell's content box.
    StylePropertyList *sized = nullptr;
    if (!sized_list(view, &list, declared_pixels(view, cell, STYLE_ID_WIDTH),
                    declared_pixels(view, cell, STYLE_ID_HEIGHT), &sized))
        return 0;
    int ok = Box_CreateForControl(view, cell, &at_start, sized, record, slot);
    StyleRef_Release(&sized, store_of(view));
    return ok;
}

int Box_CreateTable(LayoutView *view, RecordNode *table, StylePropertyList *list, FramesetRecord *record,
                    RecordNode **slot)
{
    RecordNode *cell = Frameset_CellRecordOf(view, table, &record->frame);
    if (!cell)
        return 1;
    InsertHint at_end = {};
    if (!Box_AttachStyleAndCreate(view, cell, &at_end, record->frame.element, list, slot))
        return 0;
    return *slot ? Box_CreateFrameset(view, *slot, record, cell, record->stacked) : 1;
}

int Frameset_ResizeCells(LayoutView *view, FramesetRecord *record)
{
    RecordNode *table = record->table;
    if (!(record->frame.flags & FRAME_RECORD_FRAMESET_PART) || !table)
        return 1;
    int32_t width, height;
    available_size(view, record->parent_cell, &width, &height);
    HeapHandle handle = Frameset_GridFor(&record->part, width, height);
    if (!handle)
        return 0;
    auto *grid = (FramesetGrid *)Heap_Lock(handle);
    int ok = 1;
    int32_t r = 0;
    for (RecordNode *row = first_record(view, table); ok && row && r < grid->rows; row = next_record(view, row)) {
        if (!is_record(row, RECORD_CODE_ROW))
            continue;
        int32_t c = 0;
        for (RecordNode *cell = first_record(view, row); ok && cell && c < grid->columns;
             cell = next_record(view, cell)) {
            if (!is_record(cell, RECORD_CODE_CELL))
                continue;
            PartStyle part = cell_style(grid, r, c++, record->stacked);
            if (declared_pixels(view, cell, STYLE_ID_WIDTH) == part.width &&
                declared_pixels(view, cell, STYLE_ID_HEIGHT) == part.height)
                continue;
            StylePropertyList *list = nullptr;
            ok = make_list(view, part, &list) &&
                 StyleRef_Assign(&cell->record.style.declared, &list, store_of(view));
            StyleRef_Release(&list, store_of(view));
            // Its frames fill it again.
            for (RecordNode *f = first_record(view, cell); ok && f; f = next_record(view, f)) {
                if (!is_child_frame(f))
                    continue;
                ok = sized_list(view, &f->record.style.declared, part.width, part.height, &list) &&
                     StyleRef_Assign(&f->record.style.declared, &list, store_of(view));
                StyleRef_Release(&list, store_of(view));
            }
            int blink = 0;
            ok = ok && LayoutView_BuildSubtree(view, &cell->node, &blink);
            if (LayoutNode *box = ok ? Box_NodeOf(cell->record.box) : nullptr)
                Layout_MarkLineDirty(view, box, 0);
        }
        r++;
    }
    Heap_Unlock(handle);
    Heap_FreeHandleAndBlock(handle);
    return ok;
}
