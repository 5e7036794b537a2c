// table_rows.cpp: row heights and the vertical placement of cells and
// captions, after the content of every cell has been laid out.
#include <algorithm>

#include "engine/base/check.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/table_layout.h"
#include "engine/style/computed_style.h"
#include "engine/style/style_geometry.h"
#include "engine/style/style_list.h"

namespace {

// Cells compare the first three codes with vertical_align, captions compare the last with
// caption_side; bottom has the same code, 22, in both. A vertical_align that matches none of the
// three is centred in place_cells.
enum : uint32_t {
    KW_BASELINE = 15, KW_BOTTOM = 22, KW_TOP = 151, CAPTION_BOTTOM = 22,
};

// Stops at half the 32-bit range so that the sum or difference of two clamped values still fits an
// int32_t. Sums are built in 64 bits and go through here when they are stored.
int32_t clamp32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2); }

// The state each pass shares. The pointers in g hold only between TableLayout_Lock and
// TableLayout_Unlock, so no pass may run after the unlock at the end of TableLayout_PlaceRows.
struct Rows {
    LayoutView *view;
    LayoutTableBox *table;
    TableLayout *l;
    TableGrid g;
    TableFrameSettings settings;
    int32_t vs;                  // vertical spacing
    bool heights_apply;          // specified heights count
};

// A snapshot of one cell's content, taken anew by each pass. box can be null for a cell without a
// content element; rect is a copy, so a change to it takes effect only through Box_SetRect.
struct CellContent {
    LayoutElementBox *box;
    BoxRect rect;                // the content's laid-out rectangle
    const CellEdges *edges;
    int32_t bottom;              // the content's height
    int32_t top_edge, bottom_edge;  // border + padding above and below
};

// Without a content box the rectangle stays zero and the edges come from the default record, so
// callers can read edges without a test but must test box. A negative laid-out height counts as 0.
CellContent content_of(LayoutView *view, const TableCell *slot)
{
    CellContent c;
    c.box = slot->content;
    c.edges = TableCell_Edges(view, c.box);
    c.rect = {0, 0, 0, 0};
    if (c.box)
        Box_GetRect(&c.box->node, &c.rect);
    c.bottom = std::max(0, c.rect.height);
    c.top_edge = clamp32((int64_t)c.edges->borders[TABLE_SIDE_TOP] + c.edges->paddings[TABLE_SIDE_TOP]);
    c.bottom_edge = clamp32((int64_t)c.edges->borders[TABLE_SIDE_BOTTOM] + c.edges->paddings[TABLE_SIDE_BOTTOM]);
    return c;
}

// Cuts a span at the last grid row, which keeps the loops over row + span inside the rows array: a
// span of 5 starting at row 2 of 4 gives 2. A span of 0 or less counts as 1. The row must lie in
// the grid, or the clamp's bounds would cross.
int32_t row_span(const Rows *r, int32_t row, const TableCell *slot)
{
    return std::clamp(slot->rowSpan, 1, r->l->rowCount - row);
}

// Baselines of the cells aligned on them, and of their rows.
void baselines(Rows *r)
{
    for (int32_t row = 0; row < r->l->rowCount; row++) {
        r->g.rows[row].baseline = 0;
        for (int32_t c = 0; c < r->l->columnCount; c++) {
            TableCell *slot = TableGrid_Cell(&r->g, r->l, row, c);
            if (!(slot->flags & TABLE_CELL_STARTS))
                continue;
            CellContent content = content_of(r->view, slot);
            if (content.edges->vertical_align != KW_BASELINE)
                continue;
            int32_t first = -1;
            assert(TableLayout_Hooks.first_baseline);
            if (content.box)
                first = TableLayout_Hooks.first_baseline(r->view, content.box);
            // A content without a line, or a missing content box, sits with its bottom on the
            // baseline.
            if (first < 0)
                first = content.bottom;
            // Measured from the cell's top including border and padding: a top edge of 4 and a
            // first line baseline at 12 give 16. The row keeps the largest, and a row-spanning
            // cell counts in its first row only.
            slot->baseline = clamp32((int64_t)content.top_edge + first);
            r->g.rows[row].baseline = std::max(r->g.rows[row].baseline, slot->baseline);
        }
    }
}

// Cell heights from their content, and the rows of single-row cells.
void cell_heights(Rows *r)
{
    for (int32_t row = 0; row < r->l->rowCount; row++) {
        TableRow *tr = &r->g.rows[row];
        for (int32_t c = 0; c < r->l->columnCount; c++) {
            TableCell *slot = TableGrid_Cell(&r->g, r->l, row, c);
            if (!(slot->flags & TABLE_CELL_STARTS))
                continue;
            LayoutCellBox *box = slot->box;
            CellContent content = content_of(r->view, slot);
            // A baseline cell also needs the distance it will be pushed down, so baselines must
            // have finished first. With a content of 30, edges of 4 and 4, a cell baseline of 14
            // and a row baseline of 20, the height is 38 + 6 = 44.
            int64_t h = (int64_t)content.bottom + content.top_edge + content.bottom_edge;
            if (content.edges->vertical_align == KW_BASELINE)
                h += tr->baseline - slot->baseline;
            slot->percentHeight = 0;
            bool specified = false;
            bool own_heights = !((box->flags & CELL_OF_FRAMESET) && r->settings.cell_height_switch == 1);
            if (r->heights_apply && own_heights) {
                // A pixel height is a lower bound that never cuts the content: 50 with edges of 4
                // and 4 asks for 58, and a cell that already needs 70 stays at 70.
                if (box->cell.flags & CELL_HEIGHT_PX) {
                    // The height of the content box, as a cell's width is.
                    h = std::max<int64_t>(h, (int64_t)box->cell.height + content.top_edge + content.bottom_edge);
                    specified = true;
                }
                // The percentage can't be resolved here, as it refers to the table's height. It is
                // kept on the slot, passed on to the rows, and turned into pixels by table_height.
                if (box->cell.flags & CELL_HEIGHT_PERCENT) {
                    slot->percentHeight = std::max(slot->percentHeight, box->cell.height);
                    specified = true;
                }
            }
            box->height = clamp32(h);
            // Only the part between the half-border offsets counts towards the rows: a height of
            // 44 with offsets of 1 and 1 gives 42. place_cells adds the offsets back to the box.
            slot->height = clamp32(h - slot->edgeWidth[TABLE_SIDE_TOP] - slot->edgeWidth[TABLE_SIDE_BOTTOM]);
            int32_t span = row_span(r, row, slot);
            // Every row under the cell is marked, not just the first, so that table_height can
            // leave them all out when it hands spare height to rows without a specified height.
            for (int32_t k = row; specified && k < row + span; k++)
                r->g.rows[k].flags |= TABLE_ROW_SPECIFIED_HEIGHT;
            // Taller spans wait for row_spans, which needs the finished heights of all the rows
            // they cover.
            if (span == 1) {
                tr->height = std::max(tr->height, slot->height);
                tr->percentHeight = std::max(tr->percentHeight, slot->percentHeight);
            }
        }
    }
}

// Row-spanning cells taller than their rows stretch them.
void row_spans(Rows *r)
{
    // Cells are taken in row and column order, and each one sees the rows as stretched by those
    // before it. A cell that already fits adds no height.
    TableRow *rows = r->g.rows;
    for (int32_t row = 0; row < r->l->rowCount; row++)
        for (int32_t c = 0; c < r->l->columnCount; c++) {
            TableCell *slot = TableGrid_Cell(&r->g, r->l, row, c);
            int32_t span = (slot->flags & TABLE_CELL_STARTS) ? row_span(r, row, slot) : 1;
            if (span < 2)
                continue;
            int32_t end = row + span;
            // Weights are the rows' heights before this cell stretches them.
            int64_t sum = 0;
            for (int32_t k = row; k < end; k++)
                sum += rows[k].height;
            // The spacing between the spanned rows belongs to the cell as well. For rows of 20 and
            // 60, a spacing of 2 and a cell of 102, the extra is 102 - 2 - 80 = 20.
            int64_t extra = (int64_t)slot->height - (int64_t)(span - 1) * r->vs - sum;
            int64_t percent = slot->percentHeight;
            int64_t given_h = 0, given_p = 0;
            for (int32_t k = row; k < end; k++) {
                // Shares follow the row heights, or are equal when all the rows are 0 high, which
                // also avoids a division by zero. An extra of 20 over rows of 20 and 60 gives 5
                // and 15. The weight is read before the row grows, so the percentage below is
                // split by the same proportions.
                int64_t weight = sum > 0 ? rows[k].height : 1, total = sum > 0 ? sum : span;
                bool last = k == end - 1;
                if (extra > 0) {
                    // The last row takes what is left, so rounding down in the divisions loses no
                    // pixel.
                    int64_t part = last ? extra - given_h : extra * weight / total;
                    given_h += part;
                    rows[k].height = clamp32(rows[k].height + part);
                }
                if (percent > 0) {
                    int64_t part = last ? percent - given_p : percent * weight / total;
                    given_p += part;
                    rows[k].percentHeight = clamp32(rows[k].percentHeight + part);
                }
            }
        }
}

// The table's specified height: percentage rows first, the rest to the
// rows without a specified height when some have one.
void table_height(Rows *r)
{
    TableLayout *l = r->l;
    TableRow *rows = r->g.rows;
    // A negative height means that none is specified. The height can only stretch the rows; a
    // table whose content is taller keeps its content height.
    int64_t H = r->table->table.height;
    if (!r->heights_apply || H < 0 || l->rowCount == 0)
        return;
    // The part of the height no row can use: the grid insets and one spacing above, below and
    // between the rows. Two rows with a spacing of 2 and insets of 3 and 3 take 3 + 6 + 3 = 12.
    int64_t G = (int64_t)l->gridInsets[TABLE_SIDE_TOP] + (int64_t)(l->rowCount + 1) * r->vs +
                l->gridInsets[TABLE_SIDE_BOTTOM];
    int64_t sum = 0, percents = 0;
    int32_t flagged = 0;
    for (int32_t k = 0; k < l->rowCount; k++) {
        sum += rows[k].height;
        percents += rows[k].percentHeight;
        flagged += (rows[k].flags & TABLE_ROW_SPECIFIED_HEIGHT) ? 1 : 0;
    }
    int64_t room = H - G - sum;
    if (percents >= 1)
        for (int32_t k = 0; k < l->rowCount && room > 0; k++) {
            // A row grows to its share of the whole table height, never past the room left, so
            // earlier rows are served first when room is short. With H at 400, a row of 50000
            // (50%) that is 120 high wants 80 more. A row already above its share is not shrunk.
            int64_t grow = std::min(H * rows[k].percentHeight / TABLE_PERCENT_FULL - rows[k].height, room);
            if (grow > 0) {
                rows[k].height = clamp32(rows[k].height + grow);
                room -= grow;
                sum += grow;
            }
        }
    int64_t extra = H - G - sum;
    if (extra < 1)
        return;
    // When no row or every row has a specified height, they all share the rest; otherwise only the
    // unmarked ones do. Either way at least one row qualifies, so last is a valid index and count
    // is not 0.
    bool all = flagged == 0 || flagged == l->rowCount;
    int32_t last = -1;
    int64_t weights = 0;
    int32_t count = 0;
    for (int32_t k = 0; k < l->rowCount; k++)
        if (all || !(rows[k].flags & TABLE_ROW_SPECIFIED_HEIGHT)) {
            last = k;
            weights += rows[k].height;
            count++;
        }
    int64_t given = 0;
    for (int32_t k = 0; k < last; k++) {
        if (!all && (rows[k].flags & TABLE_ROW_SPECIFIED_HEIGHT))
            continue;
        // Proportional to the current heights, equal when these are all 0. An extra of 40 over two
        // qualifying rows of 20 and 60 gives 10 to the first, and the last takes the remaining 30.
        int64_t part = weights > 0 ? extra * rows[k].height / weights : extra / count;
        rows[k].height = clamp32(rows[k].height + part);
        given += part;
    }
    rows[last].height = clamp32(rows[last].height + extra - given);
}

// Bounds in table box coordinates. Starting from 0 keeps the box's own origin inside, so left and
// top are never positive, and right and bottom never negative.
struct Extents {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    void add(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
    {
        left = std::min(left, x0);
        top = std::min(top, y0);
        right = std::max(right, x1);
        bottom = std::max(bottom, y1);
    }
};

// What the cells of one row add to the table's extents, also kept as the
// row's own vertical reach.
struct RowReach {
    // Top and bottom start crossed over, so a row in which no cell starts keeps top past bottom.
    // That still holds after clamp32, and is how an empty reach is recognised.
    Extents *table;
    int64_t top = INT64_MAX, bottom = INT64_MIN;
    void add(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
    {
        table->add(x0, y0, x1, y1);
        top = std::min(top, y0);
        bottom = std::max(bottom, y1);
    }
};

// How far an outline reaches outside its box. A negative offset draws it inwards: width 2 with
// offset 4 reaches 6, width 3 with offset -5 reaches 0.
int32_t outline_extent(const ComputedOutline &o) { return o.width > 0 ? std::max(0, o.width + o.offset) : 0; }

// Cell y, height and content offset; answers the final row y and, when
// banded, the lowest band bottom.
int64_t place_cells(Rows *r, Extents *ext, int64_t *band_bottom)
{
    TableLayout *l = r->l;
    const bool banded = r->table->flags & TABLE_BANDED;
    LayoutStyleView *sv = &Layout_Tree(r->view)->style;
    // Runs down the rows in table box coordinates. With a top edge of 1, a spacing of 2 and rows
    // of 20 and 30, y goes 3, 25, 57; the answer thus already includes the spacing below the last
    // row.
    int64_t y = (int64_t)l->boxEdges[TABLE_SIDE_TOP] + r->vs;
    *band_bottom = 0;
    for (int32_t row = 0; row < l->rowCount; row++) {
        RowReach reach{ext};
        for (int32_t c = 0; c < l->columnCount; c++) {
            TableCell *slot = TableGrid_Cell(&r->g, l, row, c);
            if (!(slot->flags & TABLE_CELL_STARTS))
                continue;
            LayoutCellBox *box = slot->box;
            int32_t span = row_span(r, row, slot);
            CellContent content = content_of(r->view, slot);
            box->flags |= CELL_PLACED;
            int64_t offset = 0;
            if (banded) {
                // Bands have their tops from TableLayout_StackBands, which must have run before.
                // The box height is kept as it stands, and the content stays at the top whatever
                // its vertical alignment.
                box->y = slot->bandTop;
                *band_bottom = std::max<int64_t>(*band_bottom, (int64_t)slot->bandTop + box->height);
            } else {
                int64_t H = (int64_t)(span - 1) * r->vs;
                for (int32_t k = row; k < row + span; k++)
                    H += r->g.rows[k].height;
                // The box extends over its half-border offsets on both sides, while the rows hold
                // only the part between. With spanned rows of 30 and 40, a spacing of 2 and
                // offsets of 1 and 1, H is 72 and the box is 74 high, starting 1 above y.
                box->y = clamp32(y - slot->edgeWidth[TABLE_SIDE_TOP]);
                int64_t height = H + slot->edgeWidth[TABLE_SIDE_TOP] + slot->edgeWidth[TABLE_SIDE_BOTTOM];
                int64_t free = height - content.top_edge - content.bottom_edge - content.bottom;
                switch (content.edges->vertical_align) {
                case KW_BASELINE: offset = r->g.rows[row].baseline - slot->baseline; break;
                case KW_BOTTOM: offset = free; break;
                case KW_TOP: offset = 0; break;
                default: offset = free / 2; break;
                }
                // Added after the free space is worked out, so the extra spacing makes the box
                // taller without moving centred or bottom-aligned content.
                if (box->edges[TABLE_SIDE_BOTTOM] & EDGE_ADD_SPACING)
                    height += r->vs;
                box->height = clamp32(height);
            }
            int64_t content_x = (int64_t)content.edges->borders[TABLE_SIDE_LEFT] + content.edges->paddings[TABLE_SIDE_LEFT];
            int64_t content_y = content.top_edge + offset;
            reach.add(box->x, box->y, (int64_t)box->x + box->width, (int64_t)box->y + box->height);
            if (content.box) {
                // The rectangle is relative to the cell; the overflow below needs the same corner
                // relative to the table, hence cx and cy.
                content.rect.x = clamp32(content_x);
                content.rect.y = clamp32(content_y);
                Box_SetRect(&content.box->node, &content.rect);
                int64_t cx = (int64_t)box->x + content_x, cy = (int64_t)box->y + content_y;
                const OverflowRecord *o = content.box->overflow;
                if (o)
                    reach.add(cx - o->left, cy - o->top, cx + content.rect.width + o->right,
                              cy + content.bottom + o->bottom);
                const ComputedOutline &outline =
                    ComputedRecord_Get(sv, content.box->box.records[COMPUTED_CELL_DECORATION], COMPUTED_CELL_DECORATION)
                        ->cell_decoration.outline;
                // The outline style is read from the content's records, but it surrounds the cell
                // box and so widens the extents from there.
                int32_t out = outline_extent(outline);
                if (out > 0)
                    reach.add((int64_t)box->x - out, (int64_t)box->y - out, (int64_t)box->x + box->width + out,
                              (int64_t)box->y + box->height + out);
            }
        }
        if (LayoutRow *row_box = r->g.rows[row].box) {
            // In grid coordinates until the captions fix the top offset (an
            // empty reach: top past bottom).
            row_box->reach_top = clamp32(reach.top);
            row_box->reach_bottom = clamp32(reach.bottom);
        }
        y += (int64_t)r->g.rows[row].height + r->vs;
    }
    return y;
}

// The rows' reaches moved into the table box (by the top offset) and
// marked known where every cell of the row has been placed (a cell the
// grid left out never is, and painting stops its row group there).
void settle_row_reaches(Rows *r)
{
    // Needs the top offset from place_captions and the grid still locked. The walk follows the box
    // tree rather than the grid, because only the tree shows cells that the grid left out.
    LayoutView *view = r->view;
    const int32_t dy = r->table->top_offset;
    for (LayoutNode *group = Box_FirstChild(view, &r->table->node); group; group = Box_Next(view, group)) {
        if (Box_Kind(group) != BOX_KIND_ROW_GROUP)
            continue;
        for (LayoutNode *n = Box_FirstChild(view, group); n; n = Box_Next(view, n)) {
            if (Box_Kind(n) != BOX_KIND_ROW)
                continue;
            auto *row = (LayoutRow *)n;
            // Cleared first, so a row that fails the test below doesn't keep a mark from an
            // earlier layout. A row without cells, or with a child that is not a cell, stays
            // unknown.
            row->reach_known = 0;
            bool placed = true, in_grid = false;
            for (LayoutNode *c = Box_FirstChild(view, n); c && placed; c = Box_Next(view, c)) {
                auto *cell = Box_Kind(c) == BOX_KIND_CELL ? (LayoutCellBox *)c : nullptr;
                placed = cell && (cell->flags & CELL_PLACED);
                // The index is checked against the grid before it is used, and the grid row must
                // point back to this box; otherwise reach_top and reach_bottom would not be values
                // place_cells has just written.
                in_grid = in_grid || (placed && cell->row_index >= 0 && cell->row_index < r->l->rowCount &&
                                      r->g.rows[cell->row_index].box == row);
            }
            if (!placed || !in_grid)
                continue;
            row->reach_top = clamp32((int64_t)row->reach_top + dy);
            row->reach_bottom = clamp32((int64_t)row->reach_bottom + dy);
            row->reach_known = 1;
        }
    }
    r->table->flags |= TABLE_ROW_REACHES;
}

// The content element box of a caption (under its flow root), or null.
LayoutNode *caption_content(LayoutView *view, const LayoutCaptionBox *caption)
{
    LayoutNode *flow = Box_FirstChild(view, caption);
    LayoutNode *content = flow ? Box_FirstChild(view, flow) : nullptr;
    return content && Box_Kind(content) == BOX_KIND_ELEMENT ? content : nullptr;
}

// A caption's own height in pixels, or -1 when it is auto or a percentage.
int32_t specified_height(LayoutView *view, const LayoutNode *content)
{
    // The cast relies on caption_content, which answers only element boxes.
    LayoutRecord *record = ((const LayoutElementBox *)content)->box.record;
    if (!record)
        return -1;
    StyleReader reader;
    Style_OpenContext(&reader, &record->style.computed, Layout_Tree(view)->style.style.store);
    StyleValue v;
    Style_Height(&reader, &v);
    if (v.keyword != CSS_KW_NO_KEYWORD || Geometry_IsPercent(&v))
        return -1;
    // Any negative result becomes -1, so callers have a single value for auto; 0 remains a real
    // height.
    return std::max(Geometry_Pixels(&v, -1), -1);
}

// The caption's height: its own when it has one, else its content's, with
// its borders and paddings.
int32_t caption_height(LayoutView *view, const LayoutCaptionBox *caption)
{
    BoxRect rect = {0, 0, 0, 0};
    int32_t specified = -1;
    if (LayoutNode *content = caption_content(view, caption)) {
        Box_GetRect(content, &rect);
        specified = specified_height(view, content);
    }
    // Unlike a cell's, a caption's specified height replaces the content height even when smaller:
    // 20 over a content of 50 gives 20, plus borders and paddings.
    int64_t h = specified >= 0 ? specified : std::max(0, rect.height);
    const LayoutCaption *c = &caption->caption;
    return clamp32(h + c->borders[TABLE_SIDE_TOP] + c->paddings[TABLE_SIDE_TOP] + c->borders[TABLE_SIDE_BOTTOM] +
                   c->paddings[TABLE_SIDE_BOTTOM]);
}

// Captions above and below; the top offset and outer height.
void place_captions(Rows *r)
{
    // Two passes are needed: the first caption's place depends on the total height of all captions
    // above the table. table->height must already be final, as the captions below start from it.
    TableLayout *l = r->l;
    LayoutTableBox *t = r->table;
    int64_t top = (int64_t)l->gridInsets[TABLE_SIDE_TOP] - l->boxEdges[TABLE_SIDE_TOP];
    for (int32_t k = 0; k < l->captionCount; k++) {
        LayoutCaptionBox *cap = r->g.captions[k].box;
        cap->height = caption_height(r->view, cap);
        if (cap->caption.caption_side != CAPTION_BOTTOM)
            top += (int64_t)cap->caption.margins[TABLE_SIDE_TOP] + cap->caption.margins[TABLE_SIDE_BOTTOM] + cap->height;
    }
    t->top_offset = clamp32(top);
    // Caption positions are relative to the table box, so those above get negative ones. If insets
    // and box edges are equal, a caption 20 high with margins of 5 and 5 makes top 30; it is
    // placed at -25, and its lower margin ends at 0.
    int64_t above = -top;
    int64_t below = (int64_t)t->height - l->boxEdges[TABLE_SIDE_BOTTOM] + l->gridInsets[TABLE_SIDE_BOTTOM];
    for (int32_t k = 0; k < l->captionCount; k++) {
        LayoutCaptionBox *cap = r->g.captions[k].box;
        const LayoutCaption *c = &cap->caption;
        int64_t *at = c->caption_side == CAPTION_BOTTOM ? &below : &above;
        cap->y = clamp32(*at + c->margins[TABLE_SIDE_TOP]);
        *at += (int64_t)c->margins[TABLE_SIDE_TOP] + cap->height + c->margins[TABLE_SIDE_BOTTOM];
        cap->content_y = c->borders[TABLE_SIDE_TOP] + c->paddings[TABLE_SIDE_TOP];
        // The content sits inside the caption's border and padding.
        if (LayoutNode *content = caption_content(r->view, cap)) {
            BoxRect rect;
            Box_GetRect(content, &rect);
            rect.x = cap->content_x;
            rect.y = cap->content_y;
            Box_SetRect(content, &rect);
        }
    }
    // From the top of the outer box to the end of the last caption below: a top of 30, a table of
    // 100 and a caption of 10 beneath it, with no margins, give 110 + 30 = 140.
    t->outer_height = clamp32(below + top);
}

}  // namespace

// Each pass feeds the next: baselines give cell heights, these give row heights, which row spans
// and then the table's height stretch. Only then can cells be placed, the table's height be set
// and the captions arranged around it. Without a grid there is nothing to place, and the boxes are
// left as they are.
int TableLayout_PlaceRows(LayoutView *view, LayoutNode *table_node, LayoutTableBox *table)
{
    TableLayout *l = table->grid;
    if (!l)
        return 1;
    Rows r = {};
    r.view = view;
    r.table = table;
    r.l = l;
    r.settings = TableLayout_Settings(view);
    r.vs = table->table.spacing[1];
    r.heights_apply =
        !(table->flags & TABLE_IMAGE_TABLE) && r.settings.height_mode != 1 && r.settings.height_mode != 3;
    TableLayout_Lock(l, &r.g);
    // The passes gather heights by maximum, so they must start from 0. Only the specified-height
    // bit is cleared; the other row flags come from earlier steps and stay.
    for (int32_t k = 0; k < l->rowCount; k++) {
        TableRow *row = &r.g.rows[k];
        row->height = row->percentHeight = row->baseline = 0;
        row->flags &= ~(uint32_t)TABLE_ROW_SPECIFIED_HEIGHT;
    }
    baselines(&r);
    cell_heights(&r);
    row_spans(&r);
    table_height(&r);
    if (table->flags & TABLE_BANDED)
        TableLayout_StackBands(view, table_node, table, l, &r.g);

    Extents ext;
    int64_t band_bottom = 0;
    int64_t y = place_cells(&r, &ext, &band_bottom);
    if (l->rowCount > 0) {
        // The stacked bands can reach below the plain sum of the rows, so the table takes the
        // lower of the two ends.
        if (table->flags & TABLE_BANDED)
            y = std::max(y, band_bottom + r.vs);
        table->height = clamp32(y + l->boxEdges[TABLE_SIDE_BOTTOM]);
    } else {
        table->height = r.heights_apply && table->table.height > 0 ? table->table.height : 0;
    }
    place_captions(&r);
    settle_row_reaches(&r);

    // Cells are placed in the table box, which sits at the grid left and
    // below the top offset inside the outer box.
    int64_t dx = table->grid_left, dy = table->top_offset;
    // The extents move into the outer box before being compared with its size: a right end of 310
    // at a grid left of 5 in an outer width of 300 overflows by 15, and a top of -8 under a top
    // offset of 5 by 3.
    int64_t excess[OVERFLOW_SIDES] = {
        std::max<int64_t>(0, ext.right + dx - table->outer_width),
        std::max<int64_t>(0, -(ext.left + dx)),
        std::max<int64_t>(0, ext.bottom + dy - table->outer_height),
        std::max<int64_t>(0, -(ext.top + dy)),
    };
    // The table's own outline surrounds its outer box, so each side takes the larger of it and the
    // cells' overflow, not their sum.
    int32_t outline = outline_extent(table->table.outline);
    bool any = outline > 0;
    for (int64_t &e : excess) {
        e = std::max<int64_t>(e, outline);
        any = any || e > 0;
    }
    TableLayout_Unlock(l);
    // The record goes with its arrays: a table box has no hook when it is
    // freed, so nothing may stay behind once its rows are placed.
    TableLayout_Release(table);
    // An existing record is zeroed and kept, so a later layout that overflows can reuse it without
    // allocating.
    if (!any) {
        if (table->overflow)
            table->overflow->right = table->overflow->left = table->overflow->bottom = table->overflow->top = 0;
        return 1;
    }
    // By now the positions are written and the grid is gone, so a failure here loses only the
    // overflow amounts; the caller can't repeat this step without building the grid again.
    if (!table->overflow) {
        table->overflow = (OverflowRecord *)NodeHeap_NewNode(Layout_Heap(view), sizeof(OverflowRecord));
        if (!table->overflow)
            return 0;
    }
    table->overflow->right = clamp32(excess[OVERFLOW_RIGHT]);
    table->overflow->left = clamp32(excess[OVERFLOW_LEFT]);
    table->overflow->bottom = clamp32(excess[OVERFLOW_BOTTOM]);
    table->overflow->top = clamp32(excess[OVERFLOW_TOP]);
    return 1;
}
