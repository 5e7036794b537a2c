// table_bands.cpp: splitting a table's columns into bands shown one under
// another when they do not fit side by side.
#include <algorithm>

#include "engine/layout/table_layout.h"

namespace {

// The first value is the bit TableLayout_AssignBands sets in a column's flags. The others are
// text-align keywords that TableLayout_AlignBand treats in pairs, two for centre and two for
// right; any other value aligns left.
enum : uint32_t {
    COLUMN_STARTS_BAND = 1,
    KW_CENTER = 25, KW_HTML_CENTER = 182, KW_RIGHT = 116, KW_HTML_RIGHT = 185,
};

// Limits a 64-bit result to half the int32_t range, so that two clamped values can still be added
// in 32 bits without overflow.
int32_t clamp32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2); }

// The width the columns cannot use: both grid insets and one spacing more than there are columns.
// Three columns with spacing 2 and insets of 1 give 1 + 8 + 1 = 10.
int64_t fixed_part(const TableLayout *l, int32_t hs)
{
    return (int64_t)l->gridInsets[TABLE_SIDE_LEFT] + (int64_t)(l->columnCount + 1) * hs + l->gridInsets[TABLE_SIDE_RIGHT];
}

// The smallest band a band may end at, for width W.
int64_t threshold(int64_t W)
{
    // Half of W, but at most 20: W = 30 gives 15, W = 40 and everything above give 20, zero or
    // less gives 0.
    if (W >= 41)
        return 20;
    return W >= 1 ? W / 2 : 0;
}

// Counts the bands of the columns' bandWidth in W, starting a band where
// the columns stop fitting; calls mark(c) at each band start after the
// first.
template <typename Mark> int32_t count_bands(const TableLayout *l, const TableGrid *g, int64_t W, int32_t hs, Mark mark)
{
    // The caller must have filled bandWidth. b is the width of the current band so far, rest the
    // width of the columns from c on, c included.
    int64_t T = threshold(W), rest = 0;
    for (int32_t c = 0; c < l->columnCount; c++)
        rest += g->columns[c].bandWidth;
    int64_t b = 0;
    int32_t start = 0, bands = l->columnCount > 0 ? 1 : 0;
    for (int32_t c = 0; c < l->columnCount; c++) {
        int64_t bw = g->columns[c].bandWidth;
        // A break needs a column already in the band, and more than T both behind and ahead, so a
        // narrow remainder overflows instead of getting its own band. With c added the band has c
        // - start + 1 columns and one spacing more. For W = 100, no spacing and widths 60, 50, 30,
        // column 1 breaks (110 > 100) and column 2 fits (80), giving two bands.
        if (c > start && b > T && rest > T && W - (int64_t)(c - start + 2) * hs < b + bw) {
            start = c;
            b = 0;
            bands++;
            mark(c);
        }
        b += bw;
        rest -= bw;
    }
    return bands;
}

bool fixed_layout(const LayoutTableBox *table) { return table->table.table_layout == TABLE_KW_FIXED; }

// Width of columns first to end - 1 from their minimumWidth, with spacing between them but not
// outside; an empty range gives 0. TableLayout_InterpolateBand leaves the assigned widths in that
// field.
int32_t column_sum(const TableGrid *g, int32_t first, int32_t end, int32_t hs)
{
    int64_t s = 0;
    for (int32_t k = first; k < end; k++)
        s += (int64_t)g->columns[k].minimumWidth + (k > first ? hs : 0);
    return clamp32(s);
}

}  // namespace

int32_t TableLayout_BandedWidth(LayoutView *, LayoutNode *, LayoutTableBox *table, const TableGrid *g, int32_t W,
                                int32_t V)
{
    const TableLayout *l = table->grid;
    int32_t hs = table->table.spacing[0];
    // With a fixed width the bands play no part: the larger of that width and the grid's minimum
    // counts, less insets and spacings.
    if (!table->table.width_not_fixed)
        return clamp32((int64_t)std::max(table->table.fixed_width, l->minimumWidth) - fixed_part(l, hs));
    if (l->columnCount == 0)
        return V;
    for (int32_t c = 0; c < l->columnCount; c++) {
        // The content's maximum, limited by the column's maximum but never below its minimum: 200,
        // 150 and 80 give 150. Unlike in TableLayout_AssignBands, W does not limit it.
        TableColumn *col = &g->columns[c];
        col->bandWidth = fixed_layout(table) ? col->maximumWidth
                                             : std::max(std::min(col->contentMaximum, col->maximumWidth), col->minimumWidth);
    }
    int32_t bands = count_bands(l, g, W, hs, [](int32_t) {});
    // Each band counts with the full V, so three bands at V = 400 ask for 1200.
    return clamp32((int64_t)bands * V);
}

// A, B, C and D are the band's sums of absoluteMinimum, minimumWidth, preferredWidth and
// maximumWidth. The result replaces minimumWidth, which is also an input, so the sums must be
// taken before the call and a second call would start from the first one's result.
void TableLayout_InterpolateBand(TableColumn *cols, int32_t first, int32_t end, int64_t W, int64_t A, int64_t B,
                                 int64_t C, int64_t D)
{
    if (end <= first)
        return;
    // The last column takes W less what the others got, so rounding losses do not leave the band
    // short of W. Each part reads only its own column, which is why minimumWidth can be
    // overwritten on the way.
    auto hand_out = [&](auto part) {
        int64_t given = 0;
        for (int32_t k = first; k < end - 1; k++) {
            int64_t v = part(&cols[k]);
            cols[k].minimumWidth = clamp32(v);
            given += v;
        }
        cols[end - 1].minimumWidth = clamp32(W - given);
    };
    if (W < 0) {
        for (int32_t k = first; k < end; k++)
            cols[k].minimumWidth = 0;
    } else if (W < A) {
        // Here 0 <= W < A, so A is not zero; the tests before each later branch likewise keep its
        // divisor positive. Absolute minimums 10 and 20 in W = 15 give 5 and 10.
        hand_out([&](const TableColumn *c) { return (int64_t)c->absoluteMinimum * W / A; });
    } else if (W < B) {
        hand_out([&](const TableColumn *c) {
            return c->absoluteMinimum + (int64_t)(c->minimumWidth - c->absoluteMinimum) * (W - A) / (B - A);
        });
    } else if (W < C) {
        // Each column moves from minimum to preferred by the same fraction. With B = 100, C = 200
        // and W = 150 a column of 40 to 100 gets 70.
        hand_out([&](const TableColumn *c) {
            return c->minimumWidth + (int64_t)(c->preferredWidth - c->minimumWidth) * (W - B) / (C - B);
        });
    } else if (W < D) {
        hand_out([&](const TableColumn *c) {
            return c->preferredWidth + (int64_t)(c->maximumWidth - c->preferredWidth) * (W - C) / (D - C);
        });
    } else {
        // Every column at its maximum; the last keeps what is left over.
        hand_out([&](const TableColumn *c) { return (int64_t)c->maximumWidth; });
    }
}

int TableLayout_AssignBands(LayoutView *, LayoutNode *, LayoutTableBox *table, const TableGrid *g, int32_t W)
{
    const TableLayout *l = table->grid;
    int32_t n = l->columnCount;
    TableColumn *cols = g->columns;
    for (int32_t c = 0; c < n; c++) {
        TableColumn *col = &cols[c];
        // Marks from an earlier run must go, since the loop that forms the bands below reads them.
        col->flags &= ~(uint32_t)COLUMN_STARTS_BAND;
        if (fixed_layout(table)) {
            col->bandWidth = col->maximumWidth;
        } else {
            // Limited to W as well, unless the minimum is larger. It becomes the preferred width
            // too, so C below is the band's sum of these widths.
            col->bandWidth = std::max(std::min({col->contentMaximum, col->maximumWidth, W}), col->minimumWidth);
            col->preferredWidth = col->bandWidth;
        }
    }
    int32_t hs = table->table.spacing[0];
    int32_t bands = count_bands(l, g, W, hs, [](int32_t) {});
    // Only the number of bands is taken from count_bands; where it broke them is dropped and the
    // starts are chosen anew.
    if (bands >= 2) {
        // Balance the bands by the columns' midpoints.
        int64_t total = 0, s = 0;
        for (int32_t c = 0; c < n; c++)
            total += cols[c].bandWidth;
        int32_t k = 1, previous = 0;
        for (int32_t c = 0; c < n && k < bands; c++) {
            // Band k should start at k/bands of the total, and the first column whose midpoint
            // lies beyond that point starts it. Widths 60, 50, 30 in two bands put the point at
            // 70; column 1 has its midpoint at 85 and is marked. Column 0 is never marked, as it
            // starts the first band anyway.
            if (c > previous && (int64_t)k * total / bands < s + cols[c].bandWidth / 2) {
                cols[c].flags |= COLUMN_STARTS_BAND;
                previous = c;
                k++;
            }
            s += cols[c].bandWidth;
        }
    }
    // Counts the bands really formed, which can be fewer than bands when the columns run out
    // before every start is placed.
    int32_t marked = 1;
    for (int32_t first = 0; first < n;) {
        int32_t end = first + 1;
        while (end < n && !(cols[end].flags & COLUMN_STARTS_BAND))
            end++;
        int64_t A = 0, B = 0, C = 0, D = 0;
        for (int32_t c = first; c < end; c++) {
            A += cols[c].absoluteMinimum;
            B += cols[c].minimumWidth;
            C += cols[c].preferredWidth;
            D += cols[c].maximumWidth;
        }
        int64_t span = end - first + 1;
        // If the maximums do not fit, spacing gives way first, by the shortfall divided by the
        // gaps and rounded up, down to 0. W = 100, spacing 10, two columns and D = 80 lack 10 over
        // 3 gaps, so spacing drops to 6. The lower value holds for the bands that follow.
        if (hs > 0) {
            int64_t d = (int64_t)W - hs * span - D;
            if (d < 0)
                hs = (int32_t)std::max<int64_t>(0, hs - (-d + span - 1) / span);
        }
        TableLayout_InterpolateBand(cols, first, end, (int64_t)W - hs * span, A, B, C, D);
        if (first > 0)
            marked++;
        first = end;
    }
    // The reduced spacing replaces the table's own, and TableLayout_AlignBand reads it from there.
    table->table.spacing[0] = hs;
    if (marked >= 2)
        table->flags |= TABLE_BANDED;
    return 1;
}

void TableLayout_AlignBand(LayoutView *view, LayoutTableBox *table, const TableLayout *l, const TableGrid *g,
                           int32_t row, int32_t first, int32_t end, int32_t left, int32_t right, bool crossing,
                           int32_t shift)
{
    int32_t hs = table->table.spacing[0];
    int64_t minX, maxX;
    const TableCell *text_cell = nullptr;
    bool any = false;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int32_t c = first; c < end; c++) {
        const TableCell *slot = TableGrid_Cell(g, l, row, c);
        if (!(slot->flags & TABLE_CELL_STARTS))
            continue;
        any = true;
        lo = std::min<int64_t>(lo, slot->box->x);
        hi = std::max<int64_t>(hi, (int64_t)slot->box->x + slot->box->width);
        if (!text_cell && (slot->box->flags & CELL_CLASS_TEXT))
            text_cell = slot;
    }
    // Here the extent comes from the boxes themselves, and a row with no starting cell has nothing
    // to align. Otherwise it is computed from the column widths.
    if (crossing || (table->table.border_collapse == TABLE_KW_COLLAPSE && first != 0)) {
        if (!any)
            return;
        minX = lo;
        maxX = hi;
    } else {
        // The columns before first, their inner spacings and one more before first itself: widths
        // 50 and 60 with spacing 2 put column 2 at 114 past left + shift.
        minX = (int64_t)left + shift + column_sum(g, 0, first, hs) + (first > 0 ? hs : 0);
        maxX = minX + column_sum(g, first, end, hs);
    }
    // A band wider than its space stays where it is.
    if (maxX - minX > (int64_t)right - left)
        return;
    // The row's first text cell decides for the whole band; image tables and rows without a text
    // cell are centred.
    uint32_t align = KW_CENTER;
    if (!(table->flags & TABLE_IMAGE_TABLE) && text_cell) {
        LayoutElementBox *content = text_cell->content;
        align = ComputedRecord_Get(&Layout_Tree(view)->style, content ? content->box.records[COMPUTED_BLOCK_GEOMETRY]
                                                                      : nullptr,
                                   COMPUTED_BLOCK_GEOMETRY)
                    ->block.text_align;
    }
    // For the space 0 to 300 and a band from 10 to 110, centre moves by 90, right by 190 and left
    // by -10.
    int64_t move;
    if (align == KW_CENTER || align == KW_HTML_CENTER)
        move = ((int64_t)left + right - minX - maxX) / 2;
    else if (align == KW_RIGHT || align == KW_HTML_RIGHT)
        move = right - maxX;
    else
        move = left - minX;
    if (move == 0)
        return;
    // Only starting slots move their box, so a spanning cell is shifted once, and one that began
    // before first is not shifted here.
    for (int32_t c = first; c < end; c++) {
        const TableCell *slot = TableGrid_Cell(g, l, row, c);
        if (slot->flags & TABLE_CELL_STARTS)
            slot->box->x = clamp32(slot->box->x + move);
    }
}

void TableLayout_StackBands(LayoutView *, LayoutNode *, LayoutTableBox *table, const TableLayout *l, const TableGrid *g)
{
    int32_t vs = table->table.spacing[1];
    bool stacked = table->flags & TABLE_STACKED_ROWS;
    int64_t y = (int64_t)l->boxEdges[TABLE_SIDE_TOP] + vs;
    for (int32_t g0 = 0; g0 < l->rowCount;) {
        // A group is a single row, or with stacked rows a run of rows that do not cross bands; a
        // crossing row then stands alone.
        int32_t g1 = g0 + 1;
        if (stacked && !(g->rows[g0].flags & TABLE_ROW_CROSSES_BAND))
            while (g1 < l->rowCount && !(g->rows[g1].flags & TABLE_ROW_CROSSES_BAND))
                g1++;
        // The group's bands start at column 0 and at the band-start cells
        // of its first row.
        for (int32_t first = 0; first < l->columnCount;) {
            int32_t end = first + 1;
            while (end < l->columnCount) {
                const TableCell *slot = TableGrid_Cell(g, l, g0, end);
                if ((slot->flags & TABLE_CELL_STARTS) && (slot->flags & TABLE_CELL_STARTS_BAND))
                    break;
                end++;
            }
            int64_t height = 0, above = 0;
            for (int32_t row = g0; row < g1; row++) {
                for (int32_t c = first; c < end; c++) {
                    TableCell *slot = TableGrid_Cell(g, l, row, c);
                    if (!(slot->flags & TABLE_CELL_STARTS))
                        continue;
                    slot->bandTop = clamp32(y + above);
                    // Measured from the band's top. Rows of 20 and 30 with spacing 2 start at 0
                    // and 22, so cells filling them give 52, and the next band starts 54 lower.
                    // The spacing after the last row is not part of height.
                    height = std::max(height, above + slot->box->height);
                }
                above += (int64_t)g->rows[row].height + vs;
            }
            // Without stacked rows the group is one row, and its cells in this band all take the
            // tallest one's height.
            if (!stacked)
                for (int32_t c = first; c < end; c++) {
                    TableCell *slot = TableGrid_Cell(g, l, g0, c);
                    if (slot->flags & TABLE_CELL_STARTS)
                        slot->box->height = clamp32(height);
                }
            y += vs + height;
            first = end;
        }
        g0 = g1;
    }
}
