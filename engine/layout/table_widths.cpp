// table_widths.cpp: the table's width and its distribution over the
// columns (levels A absolute minimum, B minimum, C preferred, D maximum),
// and the horizontal placement of the cells.
#include <algorithm>

#include "engine/base/check.h"
#include "engine/layout/table_layout.h"

namespace {

// distribute moves the columns from one of these levels towards the next and answers with the
// level it wrote. TableLayout_Reflow copies that level into minimumWidth, the field from which the
// cells are placed.
enum Field { FIELD_A, FIELD_B, FIELD_C, FIELD_D };

// Clamps to half the int32 range, so the sum of two clamped values still fits in an int32_t.
int32_t clamp32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2); }

// Returns a reference because hand_out writes through it as well as reading.
int32_t &level(TableColumn *c, Field f)
{
    switch (f) {
    case FIELD_A: return c->absoluteMinimum;
    case FIELD_B: return c->minimumWidth;
    case FIELD_C: return c->preferredWidth;
    default: return c->maximumWidth;
    }
}

// State shared by the steps of one reflow. w includes the grid insets and the spacing, so w - F is
// the space left for the columns. F depends on n, hs and the insets, so it must be computed again
// whenever hs changes. w0 keeps the width from before any narrowing.
struct Reflow {
    LayoutView *view;
    LayoutTableBox *table;
    TableLayout *l;
    TableGrid g;
    TableFrameSettings settings;
    int32_t available;   // -1 unknown
    int32_t given;       // the border-box width style gives the table, -1 automatic
    bool narrowed;       // an automatic width was narrowed to the available width
    int64_t w, w0, F;
    int32_t n;           // columns
    int32_t hs;          // horizontal spacing
};

// The part of the width no column can use: both insets and a gap on either side of each column.
// Three columns with spacing 2 and insets of 1 give 1 + 4 * 2 + 1 = 10.
int64_t fixed_part(const Reflow *r)
{
    return (int64_t)r->l->gridInsets[TABLE_SIDE_LEFT] + (int64_t)(r->n + 1) * r->hs + r->l->gridInsets[TABLE_SIDE_RIGHT];
}

// The border-box width style gives the table: its width in pixels, or a
// percentage style resolved against the containing block (the web's
// reading, where a percentage is a width like any other); -1 when the
// width is automatic or a percentage of a width not known.
int32_t given_width(const LayoutTableBox *t)
{
    // The flag is read inverted: when it is clear, fixed_width wins and width is not looked at.
    if (!t->table.width_not_fixed)
        return t->table.fixed_width;
    return t->table.width_auto || t->table.width < 0 ? -1 : t->table.width;
}

// Bands are used in table mode 2, except for image tables that are not
// stacked.
bool may_band(const Reflow *r)
{
    uint32_t image = r->table->flags & (TABLE_IMAGE_TABLE | TABLE_STACKED_ROWS);
    return r->settings.table_mode == 2 && image != TABLE_IMAGE_TABLE;
}

int32_t inner_width(const Reflow *r)
{
    return clamp32(r->w - r->l->gridInsets[TABLE_SIDE_LEFT] - r->l->gridInsets[TABLE_SIDE_RIGHT]);
}

// Unlike fit_automatic_width this also cuts a given width and may go below the table's minimum.
// distribute then has to shrink the spacing and the columns.
void narrow_to_available(Reflow *r)
{
    if (r->settings.fit_to_width && r->available >= 0 && r->w > r->available)
        r->w = r->available;
}

// An automatic width is no wider than the width available to the table,
// unless its minimum is: columns wider than the view by their content
// wrap their content instead.
void fit_automatic_width(Reflow *r)
{
    if (r->given >= 0 || r->available < 0 || r->w <= r->available)
        return;
    // With 600 available and a width of 900, a minimum of 700 gives 700 and a minimum of 500 gives
    // 600. narrowed is set in both cases and makes percentages() take this width as its base.
    r->w = std::max<int64_t>(r->available, r->l->minimumWidth);
    r->narrowed = true;
}

// The narrow-table test: a table of image rows (few alternations of text
// and large images per row) is marked, and stacked when much narrower.
void narrow_table_test(Reflow *r)
{
    // The test can only set flags, so the caller clears TABLE_IMAGE_TABLE beforehand; an early
    // return leaves the table unmarked.
    TableLayout *l = r->l;
    if (!(r->settings.fit_to_width || r->settings.table_mode == 2) || l->rowCount <= 1)
        return;
    int64_t image_rows = 0, image_cells = 0, counted = 0;
    for (int32_t row = 0; row < l->rowCount; row++) {
        // Odd while the last classified cell was a large image, even otherwise. Text, image, text
        // counts to 2 and passes; image, text, image reaches 3 and ends the test for the whole
        // table.
        int32_t alternations = 0;
        bool images = false;
        for (int32_t c = 0; c < l->columnCount; c++) {
            const TableCell *cell = TableGrid_Cell(&r->g, l, row, c);
            if (!(cell->flags & TABLE_CELL_STARTS))
                continue;
            uint32_t flags = cell->box->flags;
            if ((flags & CELL_CLASS_TEXT) && (alternations & 1))
                alternations++;
            if (flags & CELL_CLASS_LARGE_IMAGE) {
                if (!(alternations & 1))
                    alternations++;
                image_cells++;
                images = true;
            }
            // A cell whose class is an image but neither large nor text is left out of the total,
            // so small images do not weigh against the table.
            if ((flags & (CELL_CLASS_TEXT | CELL_CLASS_LARGE_IMAGE)) || !(flags & CELL_CLASS_IMAGE))
                counted++;
            if (alternations >= 3)
                return;
        }
        if (images)
            image_rows++;
    }
    // At least two thirds of the counted cells must hold large images: 4 of 6 passes (24 >= 24), 3
    // of 5 does not (18 < 20).
    if (image_rows >= 2 && 6 * image_cells >= 4 * counted) {
        r->table->flags |= TABLE_IMAGE_TABLE;
        // The ratio is in percent of w0, the width before narrowing. At a ratio of 50, a table cut
        // from 1000 to 499 is stacked and one cut to 500 is not.
        if (r->w * 100 < (int64_t)r->settings.image_table_ratio * r->w0)
            r->table->flags |= TABLE_STACKED_ROWS;
    }
}

// Percentages: shares clipped to 100% in column order, the rest handed
// to plain columns when none of them is auto; the base width W'.
// Answers whether percentages apply.
bool percentages(Reflow *r, int64_t *divisor)
{
    TableColumn *cols = r->g.columns;
    int64_t sum = 0;
    for (int32_t k = 0; k < r->n; k++) {
        // Later columns get what earlier ones left: 60% and 60% become 60% and 40%. A column
        // clipped to zero counts as plain below.
        cols[k].percentShare = (int32_t)std::clamp<int64_t>(cols[k].percentWidth, 0, TABLE_PERCENT_FULL - sum);
        sum += cols[k].percentShare;
    }
    *divisor = TABLE_PERCENT_FULL;
    if (sum < 1)
        return false;
    int32_t plain = 0, plain_auto = 0;
    int64_t M = 0;
    for (int32_t k = 0; k < r->n; k++)
        if (cols[k].percentShare == 0) {
            plain++;
            plain_auto += cols[k].autoWidth ? 1 : 0;
            M += cols[k].maximumWidth;
        }
    int64_t R = TABLE_PERCENT_FULL - sum;
    // The rest R goes to the plain columns in proportion to their maximum, or equally if all
    // maxima are zero. With 60% left, maxima of 100 and 200 get 20% and 40%. If there is nothing
    // to hand out or no column to take it, the divisor becomes the sum instead, so two columns of
    // 30% each take half of the base.
    if (plain_auto == 0) {
        if (R >= 1 && plain >= 1) {
            int64_t given = 0;
            for (int32_t k = 0; k < r->n - 1; k++) {
                if (cols[k].percentShare != 0)
                    continue;
                int64_t part = M == 0 ? R / plain : cols[k].maximumWidth * R / M;
                cols[k].percentShare += (int32_t)part;
                given += part;
            }
            // The last column takes what rounding left over, even when it had a percentage of its
            // own, so the shares add up to exactly 100%.
            cols[r->n - 1].percentShare += (int32_t)(R - given);
        } else {
            *divisor = sum;
        }
    }
    // The base width.
    int64_t F = r->F, base;
    // A width that is already settled is the base as it stands. Otherwise a base is sought that is
    // wide enough for the columns' maxima at their shares.
    if (r->given >= 0 || r->narrowed) {
        base = r->w - F;
    } else {
        int64_t needed = r->w - F, shares = 0, plain_max = 0;
        bool any_plain = false;
        for (int32_t k = 0; k < r->n; k++) {
            if (cols[k].percentShare > 0) {
                // A maximum of 50 at 25% needs 200 for the columns together. The plain columns
                // must likewise fit into the percentage left to them, so a maximum of 120 in 60%
                // also needs 200.
                needed = std::max(needed, (int64_t)cols[k].maximumWidth * TABLE_PERCENT_FULL / cols[k].percentShare);
                shares += cols[k].percentShare;
            } else {
                any_plain = true;
                plain_max += cols[k].maximumWidth;
            }
        }
        int64_t rest = TABLE_PERCENT_FULL - shares;
        // When plain columns exist but no percentage is left for them, no width would satisfy
        // them; needed falls to zero, which also avoids dividing by zero.
        if (any_plain)
            needed = rest > 0 ? std::max(needed, plain_max * TABLE_PERCENT_FULL / rest) : 0;
        needed += F;
        if (needed > r->l->maximumWidth) {
            // The grown width passes through both limits again, since the caller applied them to
            // the earlier width. The base must therefore be taken from w afterwards.
            r->w = std::max<int64_t>(needed, r->l->minimumWidth);
            fit_automatic_width(r);
            narrow_to_available(r);
            base = r->w - F;
        } else {
            base = needed - F;
        }
    }
    for (int32_t k = 0; k < r->n; k++) {
        TableColumn *c = &cols[k];
        // An auto column keeps its maximum but prefers its minimum, so it takes up space only
        // after the percentage columns have theirs.
        if (c->autoWidth) {
            c->preferredWidth = c->minimumWidth;
            continue;
        }
        // A column with its own percentage forgets its content's maximum, so the share decides its
        // width, with the minimum as floor. Plain columns that were handed a share keep their
        // maximum as floor.
        if (c->percentWidth)
            c->maximumWidth = c->minimumWidth;
        c->maximumWidth = std::max<int64_t>(c->maximumWidth, clamp32((int64_t)c->percentShare * base / *divisor));
        c->preferredWidth = c->maximumWidth;
    }
    if (may_band(r)) {
        // The shares are applied again to the width found for bands. This can raise a column but
        // not lower it.
        int64_t V = TableLayout_BandedWidth(r->view, &r->table->node, r->table, &r->g, inner_width(r), clamp32(base));
        for (int32_t k = 0; k < r->n; k++) {
            TableColumn *c = &cols[k];
            if (c->autoWidth)
                continue;
            c->maximumWidth = std::max<int64_t>(c->maximumWidth, clamp32((int64_t)c->percentShare * V / *divisor));
            c->preferredWidth = c->maximumWidth;
        }
    }
    return true;
}

// Relative N* widths; answers whether any column has one.
bool relative_widths(Reflow *r)
{
    TableColumn *cols = r->g.columns;
    bool any = false;
    int64_t u = 0, m = 0;
    for (int32_t k = 0; k < r->n; k++) {
        const TableColumn *c = &cols[k];
        if (c->relativeWidth < 0 || c->autoWidth < 1)
            continue;
        any = true;
        if (c->relativeWidth >= 1) {
            u = std::max<int64_t>(u, c->maximumWidth / c->relativeWidth);
            m = std::max<int64_t>(m, c->minimumWidth / c->relativeWidth);
        }
    }
    if (!any)
        return false;
    // Makes up for the division rounding down: a maximum of 100 at 3* gives 33, and 3 * 34 = 102
    // covers it. The minimum unit m is not raised, so the preferred width is held up to the
    // column's minimum instead.
    u += 1;
    for (int32_t k = 0; k < r->n; k++) {
        TableColumn *c = &cols[k];
        int32_t rel = c->relativeWidth;
        if (rel < 0 || !c->autoWidth) {
            c->preferredWidth = c->autoWidth ? c->minimumWidth : c->maximumWidth;
        } else if (rel >= 1) {
            c->autoWidth = 0;
            c->maximumWidth = std::max<int64_t>(c->maximumWidth, clamp32(rel * u));
            c->preferredWidth = std::max<int64_t>(c->minimumWidth, clamp32(rel * m));
        } else {
            // A column of 0* is held at its minimum on the upper levels too.
            c->autoWidth = 0;
            c->maximumWidth = c->preferredWidth = c->minimumWidth;
        }
    }
    return true;
}

// Every column but the last takes part(k); the last is set so that the
// field sums to total.
template <typename P> void hand_out(Reflow *r, Field f, int64_t total, P part)
{
    int64_t given = 0;
    for (int32_t k = 0; k < r->n - 1; k++) {
        int32_t &v = level(&r->g.columns[k], f);
        v = clamp32(v + part(k));
        given += v;
    }
    level(&r->g.columns[r->n - 1], f) = clamp32(total - given);
}

// Finds the two levels between which w - F lies, interpolates the columns between them and returns
// the level that now holds the result. The sums must match the columns' current levels, because
// they serve as divisors.
Field distribute(Reflow *r, int64_t SA, int64_t SB, int64_t SC, int64_t SD, int32_t autos, int64_t auto_max)
{
    TableColumn *cols = r->g.columns;
    int64_t w = r->w, F = r->F;
    if (w > SD + F) {
        int64_t E = w - SD - F;
        // Surplus goes to auto columns by maximum if they have any, else by the gap between
        // preferred and maximum, else by maximum, else equally. A surplus of 30 over maxima of 100
        // and 200 gives 10 and 20.
        auto weight = [&](int32_t k) -> int64_t {
            const TableColumn *c = &cols[k];
            if (autos > 0 && auto_max > 0)
                return c->autoWidth ? c->maximumWidth : 0;
            if (SD > SC)
                return c->maximumWidth - c->preferredWidth;
            return SD < 1 ? 1 : c->maximumWidth;
        };
        // Summed before hand_out, which changes the maxima the weights are read from.
        int64_t sum = 0;
        for (int32_t k = 0; k < r->n; k++)
            sum += weight(k);
        hand_out(r, FIELD_D, SD + E, [&](int32_t k) { return sum ? weight(k) * E / sum : E / r->n; });
        return FIELD_D;
    }
    // w is at most SD + F here, so SD exceeds SC and the division is defined. Preferred 100 and
    // 100, maximum 200 and 400, with 400 to fill, gives 150 and 250.
    if (w > SC + F) {
        hand_out(r, FIELD_C, w - F, [&](int32_t k) {
            return (int64_t)(cols[k].maximumWidth - cols[k].preferredWidth) * (w - SC - F) / (SD - SC);
        });
        return FIELD_C;
    }
    if (w > SB + F) {
        hand_out(r, FIELD_B, w - F, [&](int32_t k) {
            return (int64_t)(cols[k].preferredWidth - cols[k].minimumWidth) * (w - SB - F) / (SC - SB);
        });
        return FIELD_B;
    }
    // Without fitting, columns stay at their minimum and the table may become wider than w.
    if (!r->settings.fit_to_width)
        return FIELD_B;
    int64_t d = w - SB - F;
    if (d < 0) {
        // Spacing gives way before the columns do. The shortfall is spread over the n + 1 gaps and
        // rounded up: 7 missing with 3 columns takes (7 + 3) / 4 = 2 from each gap. The new
        // spacing is stored in the table as well, and F must follow it.
        int64_t cut = (-d + r->n) / (r->n + 1);
        r->hs = (int32_t)std::max<int64_t>(0, r->hs - cut);
        r->table->table.spacing[0] = r->hs;
        r->F = F = fixed_part(r);
    }
    int64_t x = w - F;
    // The spacing is already zero at this point, so the insets alone are wider than the table and
    // nothing is left for columns.
    if (x < 0) {
        for (int32_t k = 0; k < r->n; k++)
            cols[k].absoluteMinimum = 0;
        return FIELD_A;
    }
    if (x < SA) {
        // Scales the absolute minimums down to x: 30 and 60 with 45 to fill become 15 and 30. The
        // old value is subtracted because hand_out adds the part to it.
        hand_out(r, FIELD_A, x, [&](int32_t k) { return (int64_t)cols[k].absoluteMinimum * x / SA - cols[k].absoluteMinimum; });
        return FIELD_A;
    }
    if (x < SB) {
        hand_out(r, FIELD_A, x, [&](int32_t k) {
            return (int64_t)(cols[k].minimumWidth - cols[k].absoluteMinimum) * (x - SA) / (SB - SA);
        });
        return FIELD_A;
    }
    return FIELD_B;
}

// The final width of columns [first, end) with the spacings between.
int64_t span_width(const Reflow *r, int32_t first, int32_t end)
{
    int64_t width = (int64_t)(end - first - 1) * r->hs;
    for (int32_t k = first; k < end; k++)
        width += r->g.columns[k].minimumWidth;
    return width;
}

bool starts_band(const Reflow *r, int32_t c) { return c > 0 && (r->g.columns[c].flags & 1); }

// Walks each row with x running on as if there were no bands, while shift carries the current band
// back to the left edge. Needs the final column widths and the final hs.
void place_cells(Reflow *r)
{
    TableLayout *l = r->l;
    const bool banded = r->table->flags & TABLE_BANDED;
    int32_t left = clamp32((int64_t)r->hs + l->boxEdges[TABLE_SIDE_LEFT]);
    int32_t right = clamp32((int64_t)r->w - l->boxEdges[TABLE_SIDE_RIGHT] - r->hs);
    for (int32_t row = 0; row < l->rowCount; row++) {
        int64_t x = left, shift = 0;
        int32_t band = 0;
        bool crossing = false;
        auto new_band = [&](int32_t c) {
            // The finished band is aligned with its own shift before band and shift move on.
            // Afterwards x + shift equals left, so the next cell starts at the left edge.
            TableLayout_AlignBand(r->view, r->table, l, &r->g, row, band, c, left, right, crossing, clamp32(shift));
            band = c;
            shift = left - x;
        };
        for (int32_t c = 0; c < l->columnCount; c++) {
            TableCell *cell = TableGrid_Cell(&r->g, l, row, c);
            if (cell->flags & TABLE_CELL_STARTS) {
                int32_t span = std::clamp(cell->colSpan, 1, l->columnCount - c);
                int64_t width = span_width(r, c, c + span);
                bool crosses = false;
                for (int32_t k = c + 1; k < c + span; k++)
                    crosses = crosses || starts_band(r, k);
                crossing = crossing || crosses;
                cell->flags &= ~(uint32_t)TABLE_CELL_STARTS_BAND;
                // A band starts at a marked column, at a cell that spans a band start and would
                // pass the right edge, or at each later cell when there is no room at all. The
                // first column needs no break.
                if (banded && c > 0 &&
                    (starts_band(r, c) || (crosses && x + shift + width > right) || right - left <= 0)) {
                    new_band(c);
                    cell->flags |= TABLE_CELL_STARTS_BAND;
                }
                LayoutCellBox *box = cell->box;
                // The box reaches outwards over the cell's edges on both sides, so x moves left by
                // one edge and the width grows by both.
                box->x = clamp32(x + shift - cell->edgeWidth[TABLE_SIDE_LEFT]);
                width += cell->edgeWidth[TABLE_SIDE_LEFT] + cell->edgeWidth[TABLE_SIDE_RIGHT];
                if (box->edges[TABLE_SIDE_RIGHT] & EDGE_ADD_SPACING)
                    width += r->hs;
                // In a banded table a cell is cut to the room between the edges, but not below its
                // own absolute minimum.
                if (banded)
                    width = std::max<int64_t>(std::min<int64_t>(width, (int64_t)right - left), cell->absoluteMinimum);
                // A band can also start at a column covered by a cell from an earlier column or
                // row; the break is still made so that later cells of the row begin in the new
                // band.
                box->width = clamp32(width);
            } else if (banded && starts_band(r, c)) {
                new_band(c);
            }
            x += (int64_t)r->g.columns[c].minimumWidth + r->hs;
        }
        if (banded)
            TableLayout_AlignBand(r->view, r->table, l, &r->g, row, band, l->columnCount, left, right, crossing,
                                  clamp32(shift));
        // Set or cleared on every run, so a mark from an earlier width does not linger.
        if (crossing)
            r->g.rows[row].flags |= TABLE_ROW_CROSSES_BAND;
        else
            r->g.rows[row].flags &= ~(uint32_t)TABLE_ROW_CROSSES_BAND;
    }
}

// Captions span the table's width inside their margins.
void place_captions(Reflow *r)
{
    for (int32_t k = 0; k < r->l->captionCount; k++) {
        LayoutCaptionBox *cap = r->g.captions[k].box;
        const LayoutCaption *c = &cap->caption;
        cap->x = c->margins[TABLE_SIDE_LEFT];
        cap->width = clamp32((int64_t)r->table->width - c->margins[TABLE_SIDE_LEFT] - c->margins[TABLE_SIDE_RIGHT]);
        cap->content_x = c->borders[TABLE_SIDE_LEFT] + c->paddings[TABLE_SIDE_LEFT];
    }
}

}  // namespace

// The answer comes from an installed hook, which must be set before any reflow; a negative answer
// is treated as an unknown width.
int32_t TableLayout_AvailableWidth(LayoutView *view, LayoutNode *table_node, const TableLayout *layout)
{
    assert(TableLayout_Hooks.available);
    return TableLayout_Hooks.available(view, table_node, layout);
}

// Settles the width, adjusts the column levels, distributes, then places cells and captions. It
// overwrites column widths and layout fields in place, so it expects freshly measured levels. The
// grid stays locked from before its first use until the end.
int TableLayout_Reflow(LayoutView *view, LayoutNode *table_node, LayoutTableBox *table)
{
    TableLayout *l = table->grid;
    if (!l)
        return 1;
    Reflow r = {};
    r.view = view;
    r.table = table;
    r.l = l;
    r.settings = TableLayout_Settings(view);
    TableLayout_Lock(l, &r.g);
    const LayoutTable *t = &table->table;
    // With collapsed borders the edges and insets are taken as they already stand in the layout.
    // Otherwise both are border plus padding, and the paddings are added to widths that must not
    // contain them yet.
    if (t->border_collapse != TABLE_KW_COLLAPSE) {
        for (int32_t side = 0; side < 4; side++)
            l->boxEdges[side] = l->gridInsets[side] = t->borders[side] + t->paddings[side];
        int32_t paddings = t->paddings[TABLE_SIDE_LEFT] + t->paddings[TABLE_SIDE_RIGHT];
        l->minimumWidth = clamp32((int64_t)l->minimumWidth + paddings);
        l->maximumWidth = clamp32((int64_t)l->maximumWidth + paddings);
    }
    r.given = given_width(table);
    r.w = std::max(r.given >= 0 ? r.given : l->maximumWidth, l->minimumWidth);
    r.w0 = r.w;
    r.available = TableLayout_AvailableWidth(view, table_node, l);
    fit_automatic_width(&r);
    narrow_to_available(&r);
    table->flags &= ~(uint32_t)TABLE_IMAGE_TABLE;
    narrow_table_test(&r);

    r.n = l->columnCount;
    r.hs = t->spacing[0];
    int64_t edges = (int64_t)l->boxEdges[TABLE_SIDE_LEFT] + l->boxEdges[TABLE_SIDE_RIGHT] -
                    l->gridInsets[TABLE_SIDE_LEFT] - l->gridInsets[TABLE_SIDE_RIGHT];
    if (r.n == 0) {
        table->width = clamp32(r.w + edges);
    } else {
        r.F = fixed_part(&r);
        int64_t divisor;
        // Both are called in full, percentages first, because the relative unit is derived from
        // the maxima that percentages may have raised.
        bool percent = percentages(&r, &divisor);
        bool relative = relative_widths(&r);
        TableColumn *cols = r.g.columns;
        if (!percent && !relative)
            for (int32_t k = 0; k < r.n; k++)
                cols[k].preferredWidth = cols[k].autoWidth ? cols[k].minimumWidth : cols[k].maximumWidth;
        int64_t SA = 0, SB = 0, SC = 0, SD = 0, auto_max = 0;
        int32_t autos = 0;
        for (int32_t k = 0; k < r.n; k++) {
            SA += cols[k].absoluteMinimum;
            SB += cols[k].minimumWidth;
            SC += cols[k].preferredWidth;
            SD += cols[k].maximumWidth;
            if (cols[k].autoWidth) {
                autos++;
                auto_max += cols[k].maximumWidth;
            }
        }
        // With relative columns the width starts over from the given width or the table's minimum,
        // dropping what the percentages had settled on.
        if (relative) {
            r.w = std::max<int64_t>(r.given >= 0 ? r.given : 0, l->minimumWidth);
            narrow_to_available(&r);
        }
        if (t->table_layout == TABLE_KW_FIXED && autos > 0) {
            // At least the table's minimum: a caption wider than the
            // columns widens them all alike.
            int64_t target = std::max<int64_t>(r.given >= 0 ? r.given : r.w, l->minimumWidth);
            // The extra is shared equally by the auto columns, and the last column takes the
            // remainder: 100 over three auto columns gives 33, 33 and 34. SD and the auto counts
            // are then brought in line, since distribute relies on them.
            if (target > SD + r.F) {
                int64_t extra = target - SD - r.F, given = 0;
                for (int32_t k = 0; k < r.n - 1; k++) {
                    if (cols[k].autoWidth) {
                        cols[k].maximumWidth = clamp32(cols[k].maximumWidth + extra / autos);
                        given += extra / autos;
                    }
                    cols[k].autoWidth = 0;
                }
                cols[r.n - 1].maximumWidth = clamp32(cols[r.n - 1].maximumWidth + extra - given);
                SD = target - r.F;
                autos = cols[r.n - 1].autoWidth ? 1 : 0;
                auto_max = autos ? cols[r.n - 1].maximumWidth : 0;
            }
        }
        // Bands are assigned when the columns at their maximum do not fit. Spacing and F are read
        // again afterwards, since place_cells works from hs.
        if (may_band(&r) && r.w - r.F < SD) {
            TableLayout_AssignBands(view, table_node, table, &r.g, inner_width(&r));
            r.hs = t->spacing[0];
            r.F = fixed_part(&r);
        } else {
            Field field = distribute(&r, SA, SB, SC, SD, autos, auto_max);
            for (int32_t k = 0; k < r.n; k++)
                cols[k].minimumWidth = level(&cols[k], field);
        }
        place_cells(&r);
        // A banded table keeps the settled width. Otherwise the width is added up from the placed
        // columns, so it can exceed w when they could not shrink: columns of 50 and 70, spacing 2
        // and edges of 1 give 128.
        if (table->flags & TABLE_BANDED) {
            table->width = clamp32(r.w + edges);
        } else {
            int64_t x = (int64_t)r.hs + l->boxEdges[TABLE_SIDE_LEFT];
            for (int32_t k = 0; k < r.n; k++)
                x += (int64_t)cols[k].minimumWidth + r.hs;
            table->width = clamp32(x + l->boxEdges[TABLE_SIDE_RIGHT]);
        }
    }
    place_captions(&r);
    // Zero when borders are not collapsed, as insets and edges are then equal. With insets of 3,
    // edges of 1 and a width of 100, grid_left is 2 and outer_width 104.
    table->grid_left = l->gridInsets[TABLE_SIDE_LEFT] - l->boxEdges[TABLE_SIDE_LEFT];
    table->outer_width =
        clamp32((int64_t)l->gridInsets[TABLE_SIDE_RIGHT] - l->boxEdges[TABLE_SIDE_RIGHT] + table->grid_left + table->width);
    TableLayout_Unlock(l);
    return 1;
}
