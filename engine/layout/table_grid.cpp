// table_grid.cpp: counting and filling a table's grid, measuring its cells
// and captions, and the column width levels.
#include <algorithm>
#include <cstring>

#include "engine/base/check.h"
#include "engine/layout/table_layout.h"

// Turns a table's box tree into a grid of cells, columns, rows and captions and works out how
// narrow and how wide the table can be. TableLayout_Build is the entry: it counts the grid,
// allocates the four arrays, then places and measures the content. Only after that does it level
// the column widths and add them up with spacing, insets and captions. Placing relies on the
// counts as its bounds, and widths rely on measured cells, so the steps cannot be swapped. The
// arrays live behind heap handles and are reached through TableLayout_Lock. Content is measured
// through the hooks below, which must be installed before the first build.
TableLayoutHooks TableLayout_Hooks = {};

namespace {

// Spans beyond these are cut, so that a hostile span cannot make the
// occupancy array or the grid huge.
constexpr int32_t MAX_COLUMN_SPAN = 1000;
constexpr int32_t MAX_ROW_SPAN = 65534;
// Cells starting beyond this many columns are left out.
constexpr int32_t MAX_COLUMNS = 1 << 20;
// The grid's cell array stays below this many bytes.
constexpr int64_t MAX_GRID_BYTES = (int64_t)1 << 30;

// A span of 0 is kept as 0: counting reserves one column for it, while filling gives the cell the
// columns left in its row. Negative values fall back to 1.
int32_t markup_column_span(const LayoutCellBox *cell)
{
    int32_t span = cell->column_span;
    return span < 0 ? 1 : std::min(span, MAX_COLUMN_SPAN);
}
// Returns 0 for a span that runs to the end of the row group; values below 1 all take that
// meaning.
int32_t markup_row_span(const LayoutCellBox *cell)
{
    int32_t span = cell->row_span;
    return span < 1 ? 0 : std::min(span, MAX_ROW_SPAN);
}

// Adds in 64 bits and stops one short of TABLE_SPAN_TO_GROUP_END, so a long but finite span is
// never mistaken for that marker.
int32_t sum_span(int64_t a, int64_t b) { return (int32_t)std::min<int64_t>(a + b, TABLE_SPAN_TO_GROUP_END - 1); }

// Visits direct children of one kind in sibling order. A return inside f ends that child's call,
// not the loop, so callers report failure through a captured flag.
template <typename F> void each_child(LayoutView *view, const LayoutNode *node, uint32_t kind, F f)
{
    for (LayoutNode *c = Box_FirstChild(view, node); c; c = Box_Next(view, c))
        if (Box_Kind(c) == kind)
            f(c);
}

// ---- counting

struct Occupancy {
    // For each column, the first row that is free again: a cell in row 0 spanning 2 rows stores 2,
    // which blocks rows 0 and 1. Zero means free from the start.
    int32_t *words = nullptr;
    int32_t size = 0;
    ~Occupancy() { Heap_Free(words); }
    bool reach(int32_t n)
    {
        if (n <= size)
            return true;
        // Doubling keeps repeated growth cheap. The callers' limit of MAX_COLUMNS on the index
        // keeps size * 2 within 32 bits.
        int32_t grown = std::max(n, size * 2);
        auto *more = (int32_t *)Heap_Realloc(words, (int64_t)grown * (int64_t)sizeof(int32_t));
        if (!more)
            return false;
        // The new tail must read as free columns; words and size change only after growth
        // succeeded, so the destructor frees the right block either way.
        std::memset(more + size, 0, (size_t)(grown - size) * sizeof(int32_t));
        words = more;
        size = grown;
        return true;
    }
};

struct Counts {
    int32_t rows = 0, columns = 0, captions = 0;
};

// Dry run of the placing done by place_row_group, using a growing occupancy array because the
// column count is not known yet. Returns false only when that array cannot grow.
bool count_grid(LayoutView *view, const LayoutNode *table_node, Counts *counts)
{
    Occupancy occ;
    for (LayoutNode *child = Box_FirstChild(view, table_node); child; child = Box_Next(view, child)) {
        uint32_t kind = Box_Kind(child);
        if (kind == BOX_KIND_CAPTION) {
            counts->captions++;
            continue;
        }
        if (kind != BOX_KIND_ROW_GROUP)
            continue;
        bool ok = true;
        each_child(view, child, BOX_KIND_ROW, [&](LayoutNode *row) {
            int32_t r = counts->rows;
            int32_t c = 0;
            each_child(view, row, BOX_KIND_CELL, [&](LayoutNode *node) {
                auto *cell = (LayoutCellBox *)node;
                while (c < occ.size && occ.words[c] > r)
                    c++;
                if (c >= MAX_COLUMNS)
                    return;
                // A span of 0 counts as one column here, and the span is cut so that c + span
                // cannot pass MAX_COLUMNS.
                int32_t span = std::min(std::max(markup_column_span(cell), 1), MAX_COLUMNS - c);
                int32_t row_span = markup_row_span(cell);
                if (!occ.reach(c + span)) {
                    ok = false;
                    return;
                }
                for (int32_t k = c; k < c + span; k++)
                    occ.words[k] = row_span < 1 ? TABLE_SPAN_TO_GROUP_END
                                                : std::max(occ.words[k], sum_span(r, row_span));
                // A column exists only where some cell starts. One row with a single cell spanning
                // 3 counts as one column, and filling later cuts that cell's span to 1.
                counts->columns = std::max(counts->columns, c + 1);
                c += span;
            });
            if (counts->rows < INT32_MAX - 1)
                counts->rows++;
        });
        if (!ok)
            return false;
        // Spans to the group's end stop here, so their columns are free again for the next group's
        // first row.
        for (int32_t k = 0; k < occ.size; k++)
            if (occ.words[k] == TABLE_SPAN_TO_GROUP_END)
                occ.words[k] = 0;
    }
    return true;
}

// ---- filling

struct Fill {
    LayoutView *view;
    LayoutTableBox *table;
    TableLayout *layout;
    // Pointers into the locked arrays, valid only while Build holds the lock.
    TableGrid grid;
    TableFrameSettings settings;
    // Cursors for the next free row, column and caption slot. They run on across row groups and
    // column groups, so the order of the calls decides the numbering.
    int32_t row, column, caption;
    // Fixed table layout: cell content is not measured, and its widths stay 0.
    bool fixed;
};

// Clears *ok on failure and never sets it, so one flag can gather the results of several calls. An
// owner without content keeps zero widths and a specified width of -1.
void content_widths(LayoutView *view, LayoutNode *owner, TableContentWidths *out, int *ok)
{
    *out = {0, 0, 0, -1};
    LayoutNode *flow = Box_FirstChild(view, owner);
    // TableLayout_InstallReflowCalls sets this hook; building a table with cells or captions
    // before that stops here.
    assert(TableLayout_Hooks.measure);
    if (flow && !TableLayout_Hooks.measure(view, flow, out))
        *ok = 0;
}

// Fills a slot's width levels from the cell's style and content. The slot's box, content and
// colSpan must already be set by place_row_group.
int measure_cell(Fill *f, TableCell *slot)
{
    LayoutCellBox *cell = slot->box;
    int ok = 1;
    // The cell's width and height words and its edges from its style.
    LayoutElementBox *content = slot->content;
    if (content && content->box.record) {
        // The content's cell record and the cell's table record are linked before the style call,
        // which receives just the content's style record.
        content->box.cell = &cell->cell;
        cell->cell.table = &f->table->table;
        if (!StyleCalc_CellEdges(&Layout_Tree(f->view)->style, content->box.record))
            return 0;
    }
    TableContentWidths w = {0, 0, 0, -1};
    if (!f->fixed)
        content_widths(f->view, &cell->node, &w, &ok);
    slot->absoluteMinimum = w.absoluteMinimum;
    slot->minimumWidth = w.minimumWidth;
    slot->maximumWidth = slot->contentMaximum = w.maximumWidth;
    // Read after the style step above, since that is what fills the cell's width words.
    uint32_t flags = cell->cell.flags;
    int32_t width = cell->cell.width;
    // An automatic cell carries one unit for each column it spans, which spread_spanning_cell
    // deals out again. A percentage sets it to 0, and so does a pixel width later, during column
    // levelling.
    slot->autoWidth = slot->colSpan;
    slot->fixedWidth = (flags & CELL_WIDTH_PX) ? width : -1;
    if (flags & CELL_WIDTH_PERCENT) {
        slot->percentWidth = std::max(slot->percentWidth, width);
        slot->autoWidth = 0;
    }
    if (cell->flags & CELL_NO_WRAP) {
        if (f->settings.table_mode == 2) {
            slot->minimumWidth = slot->contentMaximum;
        } else if (!(flags & CELL_WIDTH_PX)) {
            slot->minimumWidth = slot->maximumWidth;
        } else {
            // With a pixel width, a cell that may not wrap is held to at least that width, not to
            // its full content: minimum 40, maximum 200 and width 120 give 120 and 200.
            slot->minimumWidth = std::max(slot->minimumWidth, width);
            slot->maximumWidth = std::max(slot->maximumWidth, width);
        }
    }
    cell->measured_minimum = slot->minimumWidth;
    return ok;
}

// Computes the caption's outer widths: content, then borders and paddings, then margins. The
// absolute minimum stays that of the bare content.
int measure_caption(Fill *f, TableCaption *slot)
{
    int ok = 1;
    TableContentWidths w;
    content_widths(f->view, &slot->box->node, &w, &ok);
    const LayoutCaption *c = &slot->box->caption;
    int32_t edges = c->borders[TABLE_SIDE_LEFT] + c->borders[TABLE_SIDE_RIGHT] + c->paddings[TABLE_SIDE_LEFT] +
                    c->paddings[TABLE_SIDE_RIGHT];
    int32_t margins = c->margins[TABLE_SIDE_LEFT] + c->margins[TABLE_SIDE_RIGHT];
    int32_t minimum = w.minimumWidth + edges, maximum = w.maximumWidth + edges;
    if (w.specifiedWidth >= 0) {
        minimum = std::max(minimum, w.specifiedWidth);
        // With a specified width both limits become the same value. Content of 30 to 200 with
        // edges of 4 and a specified width of 100 gives 100 and 100; a content minimum of 150
        // would give 154 for both.
        maximum = std::max(minimum, w.specifiedWidth);
    }
    slot->minimumWidth = minimum + margins;
    slot->maximumWidth = maximum + margins;
    slot->absoluteMinimum = w.absoluteMinimum;
    return ok;
}

// Applies one specification to the next span columns. Columns beyond the counted ones are dropped,
// because only cells create columns.
void fill_column(Fill *f, LayoutColumn *group, LayoutColumn *column, const ColumnSpec *spec)
{
    for (int32_t n = 0; n < std::max(spec->span, 1) && f->column < f->layout->columnCount; n++) {
        TableColumn *col = &f->grid.columns[f->column++];
        // A width of -1 means none was given. Otherwise it is a percentage or a pixel width
        // depending on the unit, and in both cases the column stops being automatic.
        if (spec->width != -1) {
            if (spec->width_unit)
                col->percentWidth = std::max(col->percentWidth, spec->width);
            else
                col->maximumWidth = std::max(col->maximumWidth, spec->width);
            col->autoWidth = 0;
        }
        col->groupBox = group;
        col->columnBox = column;
        col->relativeWidth = spec->relative_width;
    }
}

void fill_column_group(Fill *f, LayoutColumn *group)
{
    bool any = false;
    each_child(f->view, &group->node, BOX_KIND_COLUMN, [&](LayoutNode *node) {
        any = true;
        auto *column = (LayoutColumn *)node;
        fill_column(f, group, column, &column->spec);
    });
    // The group's own span and width count only when it holds no columns; otherwise its columns'
    // specifications replace them.
    if (!any)
        fill_column(f, group, nullptr, &group->spec);
}

// Places a group's rows at the fill cursor, giving each cell the first free column of its row and
// measuring it at once. A failed measurement is remembered while placing goes on, so the caller
// gets one result for the whole group.
int place_row_group(Fill *f, LayoutNode *group)
{
    TableLayout *l = f->layout;
    int32_t rows = 0;
    each_child(f->view, group, BOX_KIND_ROW, [&](LayoutNode *) { rows++; });
    // The row after the group's last one, needed before any cell is placed because row spans are
    // cut there.
    int32_t end = std::min(f->row + rows, l->rowCount);
    int ok = 1;
    each_child(f->view, group, BOX_KIND_ROW, [&](LayoutNode *row_node) {
        int32_t r = f->row;
        if (r >= l->rowCount)
            return;
        f->grid.rows[r].box = (LayoutRow *)row_node;
        int32_t c = 0;
        each_child(f->view, row_node, BOX_KIND_CELL, [&](LayoutNode *node) {
            while (c < l->columnCount && f->grid.columns[c].occupiedUntil > r)
                c++;
            if (c >= l->columnCount)
                return;
            auto *cell = (LayoutCellBox *)node;
            // These are grid positions, not document positions: headers may be moved to the front
            // and footers to the back.
            cell->row_index = r;
            cell->column_index = c;
            TableCell *slot = TableGrid_Cell(&f->grid, l, r, c);
            slot->flags |= TABLE_CELL_STARTS;
            slot->box = cell;
            slot->content = TableCell_Content(f->view, cell);
            int32_t left = l->columnCount - c;
            slot->colSpan = std::min(markup_column_span(cell), left);
            // A span of 0 covers the remaining columns but reserves only its first, so later cells
            // of the row can still start right beside it.
            int32_t reserved = slot->colSpan;
            if (slot->colSpan == 0) {
                slot->colSpan = left;
                reserved = 1;
            }
            int32_t row_span = markup_row_span(cell);
            // In a group that ends before row 5, a cell in row 3 with a span of 9 gets 2 rows.
            // Zero stays as a mark until the whole group is placed.
            slot->rowSpan = row_span == 0 ? 0 : std::min(row_span, end - r);
            for (int32_t k = c; k < c + reserved; k++) {
                TableColumn *col = &f->grid.columns[k];
                col->occupiedUntil = slot->rowSpan == 0 ? TABLE_SPAN_TO_GROUP_END
                                                        : std::max(col->occupiedUntil, r + slot->rowSpan);
                // Remembered so that a cell spanning to the group's end can be found again once
                // the rows are done.
                col->occupant = slot;
            }
            if (!measure_cell(f, slot))
                ok = 0;
            c += reserved;
        });
        f->row++;
    });
    for (int32_t k = 0; k < l->columnCount; k++) {
        TableColumn *col = &f->grid.columns[k];
        if (col->occupiedUntil != TABLE_SPAN_TO_GROUP_END)
            continue;
        // Replaces the mark 0 by the real number of rows: a cell in row 2 of a group that ends
        // before row 6 gets 4.
        if (col->occupant)
            col->occupant->rowSpan = end - col->occupant->box->row_index;
        col->occupiedUntil = 0;
        col->occupant = nullptr;
    }
    return ok;
}

// Lays rows out in grid order: headers first and footers last when the table's flags ask for it,
// the other groups between them in document order. Captions and column groups are taken in the
// middle pass.
int fill_grid(Fill *f)
{
    TableLayout *l = f->layout;
    for (int32_t k = 0; k < l->columnCount; k++) {
        TableColumn *col = &f->grid.columns[k];
        *col = {};
        // Columns start automatic, with -1 standing for no fixed or relative width. Later steps
        // only lower autoWidth, by taking minimums or setting 0.
        col->autoWidth = 1;
        col->fixedWidth = -1;
        col->relativeWidth = -1;
    }
    bool headers_first = f->table->flags & TABLE_HAS_HEADER, footers_last = f->table->flags & TABLE_HAS_FOOTER;
    auto section_of = [](LayoutNode *n) { return ((LayoutRowGroup *)n)->section; };
    int ok = 1;
    LayoutNode *table_node = &f->table->node;
    if (headers_first)
        each_child(f->view, table_node, BOX_KIND_ROW_GROUP, [&](LayoutNode *g) {
            if (section_of(g) == SECTION_HEADER && !place_row_group(f, g))
                ok = 0;
        });
    for (LayoutNode *child = Box_FirstChild(f->view, table_node); child; child = Box_Next(f->view, child)) {
        switch (Box_Kind(child)) {
        case BOX_KIND_CAPTION:
            if (f->caption < l->captionCount) {
                TableCaption *slot = &f->grid.captions[f->caption++];
                slot->box = (LayoutCaptionBox *)child;
                if (!measure_caption(f, slot))
                    ok = 0;
            }
            break;
        case BOX_KIND_COLUMN_GROUP: fill_column_group(f, (LayoutColumn *)child); break;
        case BOX_KIND_ROW_GROUP: {
            uint32_t section = section_of(child);
            // Already placed above, or due after this loop; placing a group twice would give its
            // rows two positions.
            if ((section == SECTION_HEADER && headers_first) || (section == SECTION_FOOTER && footers_last))
                break;
            if (!place_row_group(f, child))
                ok = 0;
            break;
        }
        default: break;
        }
    }
    if (footers_last)
        each_child(f->view, table_node, BOX_KIND_ROW_GROUP, [&](LayoutNode *g) {
            if (section_of(g) == SECTION_FOOTER && !place_row_group(f, g))
                ok = 0;
        });
    return ok;
}

// ---- column widths

// Hands extra out over n columns by weights (equally when weights sum to
// 0): every column but the last takes weight * extra / sum, the last what
// is left. add(k, part) receives each part.
template <typename W, typename A> void spread(int32_t n, int64_t extra, W weight, A add)
{
    if (n < 1)
        return;
    int64_t sum = 0;
    for (int32_t k = 0; k < n; k++)
        sum += weight(k);
    int64_t given = 0;
    for (int32_t k = 0; k < n - 1; k++) {
        // Division rounds down and the last column makes up for it: 10 over three equal weights
        // gives 3, 3 and 4.
        int64_t part = sum == 0 ? extra / n : weight(k) * extra / sum;
        add(k, (int32_t)part);
        given += part;
    }
    add(n - 1, (int32_t)(extra - given));
}

// A spanning cell's minimum (or absolute minimum) over its columns' low
// and high levels: each column grows by (high - low) * extra / (sum high -
// sum low); leftover pixels go one at a time to the columns but the last
// with room, then the rest to the last.
void spread_minimum(TableColumn *cols, int32_t n, int32_t spacing_part, int32_t floor, int32_t cell_value,
                    int32_t TableColumn::*low, int32_t TableColumn::*high)
{
    int64_t sum_low = 0, sum_high = 0;
    for (int32_t k = 0; k < n; k++)
        sum_low += cols[k].*low, sum_high += cols[k].*high;
    // The spacing inside the span already covers part of the cell's width, so only the rest has to
    // come from the columns.
    int64_t extra = (int64_t)std::max(floor, cell_value) - sum_low - spacing_part;
    // Without room between the levels there is nothing to weigh by, and the division below would
    // be by zero.
    if (extra < 1 || sum_high <= sum_low)
        return;
    int64_t given = 0;
    for (int32_t k = 0; k < n; k++) {
        int64_t part = (int64_t)(cols[k].*high - cols[k].*low) * extra / (sum_high - sum_low);
        cols[k].*low += (int32_t)part;
        given += part;
    }
    // Three columns with low 0 and high 10 that need 20 get 6 each; the 2 left over make them 7, 7
    // and 6.
    int64_t left = extra - given;
    for (int32_t k = 0; k < n - 1 && left > 0; k++)
        if (cols[k].*high > cols[k].*low)
            cols[k].*low += 1, left--;
    cols[n - 1].*low += (int32_t)left;
}

// Raises the columns under a spanning cell until they can hold it. The steps build on each other:
// the minimum is spread within the raised maximum, the absolute minimum within the raised minimum,
// and the content maximum by the raised maximum.
void spread_spanning_cell(TableColumn *cols, int32_t n, const TableCell *cell, int32_t spacing)
{
    // Capped so that adding n and the later 32-bit uses of S cannot overflow.
    int32_t S = (int32_t)std::min<int64_t>((int64_t)(n - 1) * spacing, INT32_MAX / 4);
    // Least width of the span: one pixel for each column plus the spacing between them.
    int32_t F = n + S;
    // b. maximum
    int64_t sum_max = 0;
    bool any_flexible = false;
    for (int32_t k = 0; k < n; k++) {
        sum_max += cols[k].maximumWidth;
        if (cols[k].autoWidth || cols[k].percentWidth)
            any_flexible = true;
    }
    int64_t extra = (int64_t)std::max(F, cell->maximumWidth) - sum_max - S;
    if (extra >= 1) {
        auto add = [&](TableColumn *c, int32_t part) { c->maximumWidth += part; };
        // When no column can flex, all of them share the extra, including those with a fixed
        // width.
        if (sum_max == 0 || !any_flexible) {
            spread(n, extra, [&](int32_t k) { return (int64_t)cols[k].maximumWidth; },
                   [&](int32_t k, int32_t part) { add(&cols[k], part); });
        } else {
            // Only the auto or percentage columns; the last spanned column
            // still receives what is left.
            auto flexible = [&](int32_t k) { return cols[k].autoWidth || cols[k].percentWidth; };
            int64_t sum = 0;
            int32_t m = 0;
            for (int32_t k = 0; k < n; k++)
                if (flexible(k))
                    sum += cols[k].maximumWidth, m++;
            int64_t given = 0;
            for (int32_t k = 0; k < n - 1; k++) {
                if (!flexible(k))
                    continue;
                // An automatic and a fixed column of 100 each under a cell of 260 without spacing:
                // the automatic one takes all 60, and the fixed last one gets the remaining 0.
                int64_t part = sum == 0 ? extra / m : cols[k].maximumWidth * extra / sum;
                cols[k].maximumWidth += (int32_t)part;
                given += part;
            }
            cols[n - 1].maximumWidth += (int32_t)(extra - given);
        }
    }
    // c. minimum, d. absolute minimum
    spread_minimum(cols, n, S, F, cell->minimumWidth, &TableColumn::minimumWidth, &TableColumn::maximumWidth);
    spread_minimum(cols, n, S, F, cell->absoluteMinimum, &TableColumn::absoluteMinimum, &TableColumn::minimumWidth);
    // e. content maximum
    int64_t sum_content = 0;
    sum_max = 0;
    for (int32_t k = 0; k < n; k++)
        sum_content += cols[k].contentMaximum, sum_max += cols[k].maximumWidth;
    extra = (int64_t)std::max(F, cell->contentMaximum) - sum_content - S;
    if (extra >= 1 && sum_max >= 1) {
        int64_t given = 0;
        for (int32_t k = 0; k < n - 1; k++) {
            int64_t part = cols[k].maximumWidth * extra / sum_max;
            cols[k].contentMaximum += (int32_t)part;
            given += part;
        }
        cols[n - 1].contentMaximum += (int32_t)(extra - given);
    }
    // f. auto flag
    if (cell->autoWidth >= 0) {
        // For an automatic cell this is normally 1 a column and changes nothing; for a cell with a
        // fixed or percentage width it is 0 and makes every spanned column non-automatic.
        int32_t v = cell->autoWidth, used = 0;
        for (int32_t k = 0; k < n - 1; k++) {
            cols[k].autoWidth = std::min(cols[k].autoWidth, v / n);
            used += v / n;
        }
        cols[n - 1].autoWidth = std::min(cols[n - 1].autoWidth, v - used);
    }
    // g. percentage
    int64_t sum_percent = 0;
    for (int32_t k = 0; k < n; k++)
        sum_percent += cols[k].percentWidth;
    extra = (int64_t)cell->percentWidth - sum_percent;
    int32_t last_plain = -1, plain = 0;
    int64_t plain_max = 0;
    for (int32_t k = 0; k < n; k++)
        if (!cols[k].percentWidth)
            last_plain = k, plain++, plain_max += cols[k].maximumWidth;
    // Only columns without a percentage share what the cell asks beyond the sum. A 50% cell over
    // one 20% column and two plain ones with maximums 100 and 200 gives these 10% and 20%. If all
    // columns have percentages, the excess is dropped.
    if (extra >= 1 && plain > 0) {
        int64_t given = 0;
        for (int32_t k = 0; k < last_plain; k++) {
            if (cols[k].percentWidth)
                continue;
            int64_t part = plain_max == 0 ? extra / plain : cols[k].maximumWidth * extra / plain_max;
            cols[k].percentWidth += (int32_t)part;
            given += part;
        }
        cols[last_plain].percentWidth += (int32_t)(extra - given);
    }
}

// Levels columns by content in two passes: cells of one column first, then spanning cells, which
// need the finished single levels as weights.
void auto_columns(TableLayout *l, const TableGrid *g, int32_t spacing)
{
    for (int32_t c = 0; c < l->columnCount; c++) {
        TableColumn *col = &g->columns[c];
        int32_t widest = INT32_MIN, widest_fixed = -1;
        for (int32_t r = 0; r < l->rowCount; r++) {
            const TableCell *cell = TableGrid_Cell(g, l, r, c);
            if (!(cell->flags & TABLE_CELL_STARTS) || cell->colSpan != 1)
                continue;
            col->absoluteMinimum = std::max(col->absoluteMinimum, cell->absoluteMinimum);
            col->minimumWidth = std::max(col->minimumWidth, cell->minimumWidth);
            col->maximumWidth = std::max(col->maximumWidth, cell->maximumWidth);
            col->contentMaximum = std::max(col->contentMaximum, cell->contentMaximum);
            col->fixedWidth = std::max(col->fixedWidth, cell->fixedWidth);
            col->percentWidth = std::max(col->percentWidth, cell->percentWidth);
            col->autoWidth = std::min(col->autoWidth, cell->autoWidth);
            // Tracks the fixed width of the widest cell; among equally wide cells the larger fixed
            // width counts.
            if (cell->maximumWidth > widest || (cell->maximumWidth == widest && cell->fixedWidth > widest_fixed)) {
                widest = cell->maximumWidth;
                widest_fixed = cell->fixedWidth;
            }
        }
        // A fixed width wins if nothing in the column is wider or if the widest cell asks for it
        // itself. A cell with maximum 200 and width 120 makes the column 120, but next to another
        // cell of 200 without a width the column stays automatic.
        if (col->fixedWidth >= 0 && (col->fixedWidth >= col->maximumWidth || col->fixedWidth == widest_fixed)) {
            col->autoWidth = 0;
            col->maximumWidth = std::max(col->minimumWidth, col->fixedWidth);
        }
    }
    // Goes from right to left, so a spanning cell sees columns already raised by spanning cells
    // that start further right.
    for (int32_t c = l->columnCount - 1; c >= 0; c--) {
        for (int32_t r = 0; r < l->rowCount; r++) {
            TableCell *cell = TableGrid_Cell(g, l, r, c);
            if (!(cell->flags & TABLE_CELL_STARTS) || cell->colSpan < 2)
                continue;
            int32_t n = std::min(cell->colSpan, l->columnCount - c);
            if (cell->fixedWidth >= 0) {
                cell->autoWidth = 0;
                cell->maximumWidth = std::max(cell->minimumWidth, cell->fixedWidth);
            }
            spread_spanning_cell(&g->columns[c], n, cell, spacing);
        }
    }
}

// Stops at half the 32-bit range, which leaves headroom for adding two results.
int32_t clamp32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2); }

// Takes the widths from the column specifications and the first row alone, so the caller must make
// sure that a row 0 exists.
void fixed_columns(TableLayout *l, const TableGrid *g, int32_t spacing)
{
    for (int32_t c = 0; c < l->columnCount; c++) {
        TableColumn *col = &g->columns[c];
        if (!col->autoWidth)
            col->minimumWidth = col->maximumWidth;
        TableCell *cell = TableGrid_Cell(g, l, 0, c);
        if (!(cell->flags & TABLE_CELL_STARTS))
            continue;
        if (cell->fixedWidth >= 0) {
            cell->autoWidth = 0;
            cell->maximumWidth = std::max(cell->minimumWidth, cell->fixedWidth);
        }
        // Only a column that no specification has sized takes its width from the cell, so column
        // specifications win over cells.
        auto open = [&](const TableColumn *k) { return k->autoWidth && k->relativeWidth < 0; };
        if (cell->colSpan == 1) {
            if (open(col)) {
                col->minimumWidth = col->maximumWidth = cell->maximumWidth;
                col->percentWidth = cell->percentWidth;
                col->autoWidth = std::min(col->autoWidth, cell->autoWidth);
            }
            continue;
        }
        int32_t span = std::min(cell->colSpan, l->columnCount - c);
        int32_t last_open = -1;
        for (int32_t k = c; k < c + span; k++)
            if (open(&g->columns[k]))
                last_open = k;
        if (last_open < 0)
            continue;
        // The cell's width covers the spacing between its columns; what is
        // left of it is divided over them.
        int32_t m = clamp32(std::max<int64_t>(0, (int64_t)cell->maximumWidth - (int64_t)(span - 1) * spacing));
        int32_t part = m / span;
        for (int32_t k = c; k < c + span; k++) {
            TableColumn *sc = &g->columns[k];
            if (!open(sc))
                continue;
            if (m > 0) {
                sc->minimumWidth = part;
                // A width of 104 over 3 columns with spacing 2 leaves 100: 33, 33 and 34 for the
                // last open one. Shares are counted over all spanned columns, so the share of a
                // column that is not open goes to no other.
                sc->maximumWidth = k == last_open ? m - part * (span - 1) : part;
            }
            if (cell->percentWidth > 0)
                sc->percentWidth = cell->percentWidth / span;
            sc->autoWidth = std::min(sc->autoWidth, cell->autoWidth);
        }
    }
}

void spread_min_width(TableLayout *l, const TableGrid *g, int32_t extra)
{
    spread(l->columnCount, extra, [&](int32_t k) { return (int64_t)g->columns[k].maximumWidth; },
           [&](int32_t k, int32_t part) { g->columns[k].minimumWidth += part; });
}

struct Sums {
    int64_t absolute = 0, minimum = 0, maximum = 0;
};
Sums column_sums(const TableLayout *l, const TableGrid *g)
{
    Sums s;
    for (int32_t k = 0; k < l->columnCount; k++) {
        s.absolute += g->columns[k].absoluteMinimum;
        s.minimum += g->columns[k].minimumWidth;
        s.maximum += g->columns[k].maximumWidth;
    }
    return s;
}

// fixed_grid: the columns came from the first row (fixed layout).
void totals(TableLayout *l, const TableGrid *g, const LayoutTableBox *table, bool fixed_grid)
{
    int64_t fixed = (int64_t)l->gridInsets[TABLE_SIDE_LEFT] + (int64_t)(l->columnCount + 1) * table->table.spacing[0] +
                    l->gridInsets[TABLE_SIDE_RIGHT];
    Sums s = column_sums(l, g);
    int64_t absolute = s.absolute, minimum = fixed + s.minimum, maximum = fixed + s.maximum;
    if (l->captionCount > 0) {
        int64_t cap_min = 0, cap_max = 0;
        for (int32_t k = 0; k < l->captionCount; k++) {
            absolute = std::max<int64_t>(absolute, g->captions[k].absoluteMinimum);
            cap_min = std::max<int64_t>(cap_min, g->captions[k].minimumWidth);
            cap_max = std::max<int64_t>(cap_max, g->captions[k].maximumWidth);
        }
        if (l->columnCount > 0 && !fixed_grid) {
            // A table with minimum 100 under a caption with minimum 160 hands 60 to its columns,
            // weighted by their maximums. The maximums are then lifted to the minimums and the
            // sums taken again, since both have moved.
            if (minimum < cap_min)
                spread_min_width(l, g, clamp32(cap_min - minimum));
            for (int32_t k = 0; k < l->columnCount; k++)
                g->columns[k].maximumWidth = std::max(g->columns[k].maximumWidth, g->columns[k].minimumWidth);
            s = column_sums(l, g);
            minimum = fixed + s.minimum;
            maximum = fixed + s.maximum;
        } else if (l->columnCount > 0) {
            // Fixed columns keep their widths: a wider caption only widens
            // the table, and the reflow shares the room out as for any
            // table wider than its columns.
            minimum = std::max(minimum, cap_min);
            maximum = std::max(maximum, minimum);
        } else {
            // Without columns the captions alone size the table, and only here does their maximum
            // count.
            minimum = std::max(minimum, cap_min);
            maximum = std::max(maximum, cap_max);
        }
    }
    l->absoluteMinimum = clamp32(absolute);
    l->minimumWidth = clamp32(minimum);
    l->maximumWidth = clamp32(maximum);
}

// An empty array is a null handle and no failure. The flag is only ever set, so one variable can
// collect several calls.
HeapHandle alloc_array(int64_t count, int64_t size, bool *failed)
{
    if (count <= 0)
        return nullptr;
    HeapHandle h = count * size > MAX_GRID_BYTES ? nullptr : Heap_AllocHandle(count * size, 1);
    if (!h)
        *failed = true;
    return h;
}

}  // namespace

// Turns the handles into plain pointers, null for empty arrays. They hold until
// TableLayout_Unlock, so each call needs its matching unlock.
void TableLayout_Lock(TableLayout *l, TableGrid *out)
{
    out->cells = l->cells ? (TableCell *)Heap_Lock(l->cells) : nullptr;
    out->columns = l->columns ? (TableColumn *)Heap_Lock(l->columns) : nullptr;
    out->rows = l->rows ? (TableRow *)Heap_Lock(l->rows) : nullptr;
    out->captions = l->captions ? (TableCaption *)Heap_Lock(l->captions) : nullptr;
}

void TableLayout_Unlock(TableLayout *l)
{
    for (HeapHandle h : {l->cells, l->columns, l->rows, l->captions})
        if (h)
            Heap_Unlock(h);
}

// Frees the arrays but not the TableLayout block itself. Zeroing it clears handles and counts, so
// it can be freed again or refilled.
void TableLayout_Free(TableLayout *l)
{
    if (!l)
        return;
    for (HeapHandle h : {l->cells, l->columns, l->rows, l->captions})
        Heap_FreeHandleAndBlock(h);
    std::memset(l, 0, sizeof *l);
}

// Clearing the pointer matters: has_layout, place_rows and put_off in the driver decide by whether
// grid is null.
void TableLayout_Release(LayoutTableBox *table)
{
    TableLayout_Free(table->grid);
    Heap_Free(table->grid);
    table->grid = nullptr;
}

// Builds the grid anew and returns 1, or returns 0 with the layout emptied. After a failure past
// the first allocation the block stays on the table until TableLayout_Release.
int TableLayout_Build(LayoutView *view, LayoutNode *table_node, LayoutTableBox *table)
{
    if (!table->grid) {
        table->grid = (TableLayout *)Heap_Alloc(sizeof(TableLayout));
        if (!table->grid)
            return 0;
        std::memset(table->grid, 0, sizeof(TableLayout));
    }
    TableLayout *l = table->grid;
    TableLayout_Free(l);
    table->flags &= ~(uint32_t)(TABLE_BANDED | TABLE_IMAGE_TABLE | TABLE_STACKED_ROWS);

    Counts counts;
    if (!count_grid(view, table_node, &counts))
        return 0;
    // Checked before the cell count is used, because rows times columns can be huge even when each
    // is within its limit.
    bool failed = (int64_t)counts.rows * counts.columns * (int64_t)sizeof(TableCell) > MAX_GRID_BYTES;
    if (!failed) {
        l->cells = alloc_array((int64_t)counts.rows * counts.columns, sizeof(TableCell), &failed);
        l->columns = alloc_array(counts.columns, sizeof(TableColumn), &failed);
        l->rows = alloc_array(counts.rows, sizeof(TableRow), &failed);
        l->captions = alloc_array(counts.captions, sizeof(TableCaption), &failed);
    }
    if (failed) {
        TableLayout_Free(l);
        return 0;
    }
    // Set before filling, which uses these counts as the bounds of the arrays.
    l->rowCount = counts.rows;
    l->columnCount = counts.columns;
    l->captionCount = counts.captions;

    Fill f = {};
    f.view = view;
    f.table = table;
    f.layout = l;
    f.settings = TableLayout_Settings(view);
    f.fixed = table->table.table_layout == TABLE_KW_FIXED;
    TableLayout_Lock(l, &f.grid);
    int ok = fill_grid(&f);
    for (int32_t side = 0; side < 4; side++)
        l->boxEdges[side] = l->gridInsets[side] = table->table.borders[side];
    if (ok)
        TableLayout_ApplyCellStyles(view, table_node, l, &f.grid);
    TableLayout_Unlock(l);
    if (!ok) {
        TableLayout_Free(l);
        return 0;
    }
    // Runs between the two locks because it takes the table, not the locked pointers, and before
    // the widths, which read cells and insets as it leaves them.
    if (table->table.border_collapse == TABLE_KW_COLLAPSE)
        TableLayout_CollapseBorders(view, table_node, table);

    TableGrid g;
    TableLayout_Lock(l, &g);
    // A fixed table without rows has no first row to read and goes through auto_columns instead.
    bool fixed_grid = f.fixed && l->rowCount >= 1;
    if (fixed_grid)
        fixed_columns(l, &g, table->table.spacing[0]);
    else
        auto_columns(l, &g, table->table.spacing[0]);
    totals(l, &g, table, fixed_grid);
    TableLayout_Unlock(l);
    return 1;
}
