// table_borders.cpp: cell edge codes, the cell borders that follow from a
// table's frame and rules words, and the collapsed border model.
#include <algorithm>
#include <cstring>

#include "engine/base/css_names.h"
#include "engine/layout/table_layout.h"
#include "engine/style/computed_style.h"

namespace {

LayoutStyleView *style_of(LayoutView *view) { return &Layout_Tree(view)->style; }

// Per side: which half of an odd width goes to the box's own side.
constexpr int32_t kBias[4] = {0, 1, 1, 0};
// Equals kBias of the opposite side, so both cells at an edge round alike. A width of 5 owned by
// the left cell gives (5 + 1) / 2 = 3 on its right side, and the neighbour's left side records -3.
constexpr int32_t kOtherBias[4] = {1, 0, 0, 1};

// The row's parent box stands for its group. Rows without a box give null and so compare as one
// group.
LayoutNode *group_of(LayoutView *view, const TableGrid *g, int32_t row)
{
    return g->rows[row].box ? Box_Parent(view, g->rows[row].box) : nullptr;
}

// Classifies each side by what lies across it: the table's edge, another group, or a row or column
// of the same group. All four codes are assigned afresh, which also drops the spacing bit
// compute_cell_style may have added.
void set_edge_codes(LayoutView *view, const TableLayout *l, const TableGrid *g, const TableCell *slot)
{
    LayoutCellBox *cell = slot->box;
    int32_t r = cell->row_index, c = cell->column_index;
    // A span of 0 counts as 1 here.
    int32_t rows = std::max(slot->rowSpan, 1), columns = std::max(slot->colSpan, 1);
    const TableColumn *cols = g->columns;
    uint8_t *e = cell->edges;
    e[TABLE_SIDE_TOP] = r == 0 ? EDGE_TABLE_TOP : group_of(view, g, r) != group_of(view, g, r - 1) ? EDGE_ROW_GROUPS
                                                                                                   : EDGE_ROWS;
    // The bottom edge is judged at the last spanned row: a cell in row 1 spanning 2 compares the
    // groups of rows 2 and 3. A span reaching or passing the last row is at the table's edge.
    int32_t below = r + rows;
    e[TABLE_SIDE_BOTTOM] = below >= l->rowCount ? EDGE_TABLE_BOTTOM
                           : group_of(view, g, below - 1) != group_of(view, g, below) ? EDGE_ROW_GROUPS
                                                                                       : EDGE_ROWS;
    int32_t after = c + columns;
    e[TABLE_SIDE_RIGHT] = after >= l->columnCount ? EDGE_TABLE_RIGHT
                          : cols[after].groupBox != cols[after - 1].groupBox ? EDGE_COLUMN_GROUPS
                                                                              : EDGE_COLUMNS;
    e[TABLE_SIDE_LEFT] = c == 0 ? EDGE_TABLE_LEFT
                         : cols[c].groupBox != cols[c - 1].groupBox ? EDGE_COLUMN_GROUPS
                                                                     : EDGE_COLUMNS;
    // The column's own box, else its group's, else null. column_record reads it later for styles
    // the cell does not set itself, and for a spanning cell only the first column counts.
    cell->column_element = cols[c].columnBox ? &cols[c].columnBox->node : Box_AsNode(cols[c].groupBox);
}

StyleReader reader_of(LayoutView *view, LayoutRecord *record)
{
    StyleReader reader;
    Style_OpenContext(&reader, &record->style.computed, style_of(view)->style.store);
    return reader;
}

LayoutRecord *column_record(const LayoutCellBox *cell)
{
    return cell->column_element ? ((LayoutColumn *)cell->column_element)->box.record : nullptr;
}

// The cell's own vertical-align, else its column element's, else the
// default.
uint32_t vertical_align(LayoutView *view, const LayoutCellBox *cell, StyleReader *own)
{
    const StyleEntry *e = Style_FindFinal(own, STYLE_ID_VERTICAL_ALIGN);
    // An entry without a keyword does not decide; the search goes on to the column and then to the
    // default.
    if (e && e->keyword != CSS_KW_NO_KEYWORD)
        return e->keyword;
    if (LayoutRecord *column = column_record(cell)) {
        StyleReader reader = reader_of(view, column);
        e = Style_FindFinal(&reader, STYLE_ID_VERTICAL_ALIGN);
        if (e && e->keyword != CSS_KW_NO_KEYWORD)
            return e->keyword;
    }
    return ComputedRecord_Get(style_of(view), nullptr, COMPUTED_CELL_EDGES)->cell_edges.vertical_align;
}

// The cell's borders from the table's frame and rules and its own style,
// its vertical-align and background colour; bit 7 on the inner codes.
void compute_cell_style(LayoutView *view, const LayoutTableBox *table, LayoutCellBox *cell,
                        LayoutElementBox *content)
{
    uint32_t frame = table->table.frame_mask, rules = table->table.rules_mask;
    // Edge codes are bits that share values with the frame and rules masks, so one AND tells
    // whether a side is selected. This needs set_edge_codes to have run for the cell.
    uint32_t selection = frame | rules;
    // Unselected inner sides are marked only when some lines are selected but not all of them;
    // with no frame or rules, or with every one, no side is marked.
    bool mark = selection && !((rules & TABLE_RULES_ALL) == TABLE_RULES_ALL && (frame & TABLE_FRAME_ALL) == TABLE_FRAME_ALL);
    // The style side's frame sides: the bits of a side all set frame it.
    static const uint32_t kSideMask[4] = {10, 20, 34, 68};
    uint32_t framed = 0;
    for (int32_t side = 0; side < 4; side++) {
        uint8_t &code = cell->edges[side];
        if (code & selection)
            framed |= kSideMask[side];
        else if (mark && !(code & EDGE_TABLE_SIDES))
            code |= EDGE_ADD_SPACING;
    }
    LayoutRecord *record = content->box.record;
    // Without a record there is no style to compute, but the edge codes above are already updated.
    if (!record)
        return;
    StyleReader reader = reader_of(view, record);
    int32_t widths[4], styles[4];
    Style_BorderWidthsForFrame(&reader, framed, widths, styles);
    LayoutStyleView *sv = style_of(view);
    ComputedRecord buffer;
    // The buffer starts from the cell's present record and only borders and vertical-align are
    // replaced. It is used again for the decoration record below, so this one must be interned
    // first.
    ComputedRecord_Init(sv, content->box.records[COMPUTED_CELL_EDGES], &buffer, COMPUTED_CELL_EDGES);
    std::memcpy(buffer.cell_edges.borders, widths, sizeof widths);
    buffer.cell_edges.vertical_align = vertical_align(view, cell, &reader);
    ComputedRecord_Intern(sv, &content->box.records[COMPUTED_CELL_EDGES], &buffer);

    ComputedRecord_Init(sv, content->box.records[COMPUTED_CELL_DECORATION], &buffer, COMPUTED_CELL_DECORATION);
    for (int32_t side = 0; side < 4; side++)
        buffer.cell_decoration.border_styles[side] = (uint32_t)styles[side];
    LayoutRecord *column = column_record(cell);
    // The column's background counts only where the cell's is transparent, and only if it is an
    // actual colour and not a keyword.
    if (buffer.cell_decoration.background.color == STYLE_TRANSPARENT && column) {
        StyleReader up = reader_of(view, column);
        int32_t keyword;
        uint32_t color;
        if (Style_GetColor(&up, STYLE_ID_BACKGROUND_COLOR, &keyword, &color) && keyword == CSS_KW_NO_KEYWORD)
            buffer.cell_decoration.background.color = color;
    }
    ComputedRecord_Intern(sv, &content->box.records[COMPUTED_CELL_DECORATION], &buffer);
}

int32_t clamp32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2); }

// Borders and paddings come from the page and may be as large as a length
// goes: the sums stay within the range the width passes work in.
void add_width(TableCell *slot, int64_t delta)
{
    // The same amount goes to every width, so their differences stay as they were unless a clamp
    // takes effect. A fixedWidth of -1 means there is none and must not be changed.
    slot->minimumWidth = clamp32(slot->minimumWidth + delta);
    slot->maximumWidth = clamp32(slot->maximumWidth + delta);
    slot->contentMaximum = clamp32(slot->contentMaximum + delta);
    if (slot->fixedWidth != -1)
        slot->fixedWidth = clamp32(slot->fixedWidth + delta);
}

void offer(TableCell *slot, int32_t side, LayoutNode *owner, int32_t width, uint32_t style)
{
    // Only a strictly stronger border replaces the present one, so the earlier offer wins a tie.
    // The order of the TableLayout_ApplyBorders calls therefore decides who owns an edge between
    // equals.
    if (TableBorder_Compare(slot->edgeWidth[side], (uint32_t)slot->edgeStyle[side], width, style) < 0) {
        slot->edgeWidth[side] = width;
        slot->edgeStyle[side] = (int32_t)style;
        slot->edgeOwner[side] = owner;
    }
}

int32_t style_rank(uint32_t style)
{
    // Decides only between equal widths. Hidden and none are settled by TableBorder_Compare before
    // it gets here; a style not listed ranks below all that are.
    switch (style) {
    case TABLE_KW_DOUBLE: return 7;
    case TABLE_KW_SOLID: return 6;
    case TABLE_KW_DASHED: return 5;
    case TABLE_KW_DOTTED: return 4;
    case TABLE_KW_RIDGE: return 3;
    case TABLE_KW_OUTSET: return 2;
    case TABLE_KW_GROOVE: return 1;
    case TABLE_KW_INSET: return 0;
    default: return -1;
    }
}

}  // namespace

const CellEdges *TableCell_Edges(LayoutView *view, const LayoutElementBox *content)
{
    return &ComputedRecord_Get(style_of(view), content ? content->box.records[COMPUTED_CELL_EDGES] : nullptr,
                               COMPUTED_CELL_EDGES)
                ->cell_edges;
}

LayoutElementBox *TableCell_Content(LayoutView *view, const LayoutCellBox *cell)
{
    // The content is the first child of the cell's first child. Null when either is absent or the
    // content is not an element, so callers must allow for a cell without content.
    LayoutNode *flow = Box_FirstChild(view, cell);
    LayoutNode *content = flow ? Box_FirstChild(view, flow) : nullptr;
    return content && Box_Kind(content) == BOX_KIND_ELEMENT ? (LayoutElementBox *)content : nullptr;
}

int TableLayout_ApplyCellStyles(LayoutView *view, LayoutNode *table_node, TableLayout *l, const TableGrid *g)
{
    auto *table = (LayoutTableBox *)table_node;
    // The index is 64-bit because rows times columns can exceed the int32_t range.
    for (int64_t k = 0; k < (int64_t)l->rowCount * l->columnCount; k++) {
        TableCell *slot = &g->cells[k];
        if (!(slot->flags & TABLE_CELL_STARTS))
            continue;
        // The codes come first, as compute_cell_style tests them. The edges are read only after
        // it, because it may have interned new borders.
        set_edge_codes(view, l, g, slot);
        LayoutElementBox *content = slot->content;
        if (content)
            compute_cell_style(view, table, slot->box, content);
        const CellEdges *e = TableCell_Edges(view, content);
        // Adds horizontal borders and paddings to the content widths: borders of 1 and paddings of
        // 4 add 10. The sum is added in place, so a second call on the same widths would count
        // them twice.
        add_width(slot, (int64_t)e->borders[TABLE_SIDE_LEFT] + e->borders[TABLE_SIDE_RIGHT] +
                            e->paddings[TABLE_SIDE_LEFT] + e->paddings[TABLE_SIDE_RIGHT]);
    }
    return 1;
}

// Negative when the first border is weaker, 0 for a tie, positive when it is stronger. Hidden
// beats everything and none loses to everything else; then the wider one wins, then the style
// rank. Dotted at 3 beats solid at 2, while at equal width solid beats dashed. The rank difference
// can be more than 1, so callers should test only the sign.
int32_t TableBorder_Compare(int32_t w1, uint32_t s1, int32_t w2, uint32_t s2)
{
    if (s1 == TABLE_KW_BORDER_HIDDEN)
        return s2 == TABLE_KW_BORDER_HIDDEN ? 0 : 1;
    if (s2 == TABLE_KW_BORDER_HIDDEN)
        return -1;
    if (s1 == TABLE_KW_BORDER_NONE)
        return s2 == TABLE_KW_BORDER_NONE ? 0 : -1;
    if (s2 == TABLE_KW_BORDER_NONE)
        return 1;
    if (w1 != w2)
        return w1 < w2 ? -1 : 1;
    return style_rank(s1) - style_rank(s2);
}

void TableLayout_ApplyBorders(const TableLayout *l, const TableGrid *g, const TableArea *a, LayoutNode *owner,
                              const int32_t widths[4], const uint32_t styles[4])
{
    // The area must lie inside the grid: only the neighbours beyond it are checked against the
    // bounds.
    int32_t last_row = a->row + a->rows - 1, last_column = a->column + a->columns - 1;
    for (int32_t c = a->column; c <= last_column; c++) {
        offer(TableGrid_Cell(g, l, a->row, c), TABLE_SIDE_TOP, owner, widths[0], styles[0]);
        // An edge is stored twice, in the slot inside the area and in the one facing it. Both get
        // the same offer, so that the two cells agree on width and owner.
        if (a->row > 0)
            offer(TableGrid_Cell(g, l, a->row - 1, c), TABLE_SIDE_BOTTOM, owner, widths[0], styles[0]);
        offer(TableGrid_Cell(g, l, last_row, c), TABLE_SIDE_BOTTOM, owner, widths[2], styles[2]);
        if (last_row + 1 < l->rowCount)
            offer(TableGrid_Cell(g, l, last_row + 1, c), TABLE_SIDE_TOP, owner, widths[2], styles[2]);
    }
    for (int32_t r = a->row; r <= last_row; r++) {
        offer(TableGrid_Cell(g, l, r, a->column), TABLE_SIDE_LEFT, owner, widths[3], styles[3]);
        if (a->column > 0)
            offer(TableGrid_Cell(g, l, r, a->column - 1), TABLE_SIDE_RIGHT, owner, widths[3], styles[3]);
        offer(TableGrid_Cell(g, l, r, last_column), TABLE_SIDE_RIGHT, owner, widths[1], styles[1]);
        if (last_column + 1 < l->columnCount)
            offer(TableGrid_Cell(g, l, r, last_column + 1), TABLE_SIDE_LEFT, owner, widths[1], styles[1]);
    }
}

// Owning a single slot along a side counts as owning the side, and widest is the largest width
// along it, whoever owns it. A bottom edge with widths 1 and 3 under a two-column cell gives 3.
void TableLayout_CollectEdges(const TableLayout *l, const TableGrid *g, const TableArea *a, const LayoutNode *box,
                              int32_t owns[4], int32_t widest[4])
{
    for (int32_t side = 0; side < 4; side++)
        owns[side] = widest[side] = 0;
    auto take = [&](int32_t side, const TableCell *slot) {
        if (slot->edgeOwner[side] == box)
            owns[side] = 1;
        widest[side] = std::max(widest[side], slot->edgeWidth[side]);
    };
    int32_t last_row = a->row + a->rows - 1, last_column = a->column + a->columns - 1;
    for (int32_t c = a->column; c <= last_column; c++) {
        take(TABLE_SIDE_TOP, TableGrid_Cell(g, l, a->row, c));
        take(TABLE_SIDE_BOTTOM, TableGrid_Cell(g, l, last_row, c));
    }
    for (int32_t r = a->row; r <= last_row; r++) {
        take(TABLE_SIDE_LEFT, TableGrid_Cell(g, l, r, a->column));
        take(TABLE_SIDE_RIGHT, TableGrid_Cell(g, l, r, last_column));
    }
}

void TableLayout_CollapseBorders(LayoutView *view, LayoutNode *table_node, LayoutTableBox *table)
{
    TableLayout *l = table->grid;
    if (!l || l->rowCount < 1 || l->columnCount < 1)
        return;   // no edges: the table keeps its own borders
    TableGrid g;
    TableLayout_Lock(l, &g);
    TableArea whole = {0, 0, l->rowCount, l->columnCount};
    // The table offers first, so it keeps an outer edge against a cell border of equal strength.
    // Between equal cells the earlier one in grid order keeps the edge.
    TableLayout_ApplyBorders(l, &g, &whole, table_node, table->table.borders, table->table.border_styles);
    LayoutStyleView *sv = style_of(view);
    auto area_of = [](const TableCell *slot) {
        return TableArea{slot->box->row_index, slot->box->column_index, std::max(slot->rowSpan, 1),
                         std::max(slot->colSpan, 1)};
    };
    int64_t count = (int64_t)l->rowCount * l->columnCount;
    // Every cell must make its offers before any edge is read back, since a later cell can still
    // take an edge from an earlier one.
    for (int64_t k = 0; k < count; k++) {
        TableCell *slot = &g.cells[k];
        if (!(slot->flags & TABLE_CELL_STARTS))
            continue;
        LayoutElementBox *content = slot->content;
        const CellEdges *e = TableCell_Edges(view, content);
        const CellDecoration *d =
            &ComputedRecord_Get(sv, content ? content->box.records[COMPUTED_CELL_DECORATION] : nullptr,
                                COMPUTED_CELL_DECORATION)
                 ->cell_decoration;
        TableArea area = area_of(slot);
        TableLayout_ApplyBorders(l, &g, &area, &slot->box->node, e->borders, d->border_styles);
    }

    int32_t owns[4], widest[4];
    // Must run before the last loop, which replaces the full edge widths in the slots with signed
    // halves.
    TableLayout_CollectEdges(l, &g, &whole, table_node, owns, widest);
    for (int32_t side = 0; side < 4; side++) {
        // A side the table lost entirely gives up its border, but the grid is still inset by half
        // the widest winner. A table border of 1 against cell borders of 4 gives boxEdges 0 and
        // gridInsets 2.
        if (owns[side]) {
            l->boxEdges[side] = (table->table.borders[side] + kBias[side]) / 2;
        } else {
            l->boxEdges[side] = 0;
            table->table.borders[side] = 0;
        }
        l->gridInsets[side] = (widest[side] + kBias[side]) / 2;
    }

    for (int64_t k = 0; k < count; k++) {
        TableCell *slot = &g.cells[k];
        if (!(slot->flags & TABLE_CELL_STARTS))
            continue;
        TableArea area = area_of(slot);
        TableLayout_CollectEdges(l, &g, &area, &slot->box->node, owns, widest);
        LayoutElementBox *content = slot->content;
        ComputedRecord buffer;
        ComputedRecord_Init(sv, content ? content->box.records[COMPUTED_CELL_EDGES] : nullptr, &buffer,
                            COMPUTED_CELL_EDGES);
        int32_t *borders = buffer.cell_edges.borders;
        // Taken before the loop clears the borders the cell lost: this is the amount already
        // contained in the slot's widths.
        int64_t added = (int64_t)borders[TABLE_SIDE_LEFT] + borders[TABLE_SIDE_RIGHT];
        for (int32_t side = 0; side < 4; side++) {
            // From here edgeWidth holds half widths with a sign: positive where the cell owns the
            // edge, negative where another box does. A lost side also gets no border in the cell's
            // record, so the edge is not counted for both cells.
            if (owns[side]) {
                slot->edgeWidth[side] = (int32_t)(((int64_t)borders[side] + kBias[side]) / 2);
            } else {
                slot->edgeWidth[side] = (int32_t)(-(((int64_t)widest[side] + kOtherBias[side]) / 2));
                borders[side] = 0;
            }
        }
        // Exchanges the full borders for the cell's halves of the collapsed edges. Borders of 3 on
        // both sides with widest 3 give 1 + 2 - 6 = -3. Paddings stay as they were added.
        add_width(slot, (int64_t)widest[TABLE_SIDE_RIGHT] / 2 + ((int64_t)widest[TABLE_SIDE_LEFT] + 1) / 2 - added);
        // A cell without content has no record to store into; its slot's edges and widths are
        // adjusted all the same.
        if (content)
            ComputedRecord_Intern(sv, &content->box.records[COMPUTED_CELL_EDGES], &buffer);
    }
    TableLayout_Unlock(l);
}
