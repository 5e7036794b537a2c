// paint_boxes.cpp: backgrounds and borders of blocks, tables, captions and
// cells, and outlines.
#include "engine/paint/paint_boxes.h"

#include <algorithm>
#include <cstdint>

#include "engine/layout/layout_geometry.h"
#include "engine/layout/table_layout.h"
#include "engine/paint/paint_images.h"
#include "engine/paint/paint_view.h"

namespace {

const LayoutStyleView *style_of(LayoutView *view) { return &Layout_Tree(view)->style; }

int32_t clamp32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

// Outer rectangle less four border widths (top, right, bottom, left); the
// page's border widths may be as large as a length goes.
Rect inner_of(const Rect &outer, const int32_t borders[4])
{
    return {clamp32((int64_t)outer.x + borders[SIDE_LEFT]), clamp32((int64_t)outer.y + borders[SIDE_TOP]),
            clamp32((int64_t)outer.width - borders[SIDE_RIGHT] - borders[SIDE_LEFT]),
            clamp32((int64_t)outer.height - borders[SIDE_TOP] - borders[SIDE_BOTTOM])};
}

void fill(LayoutView *view, PaintState *ps, const Rect &r, uint32_t colour)
{
    if (colour != PAINT_COLOUR_NONE)
        Canvas_FillRect(view->frame, ps->gc, &r, colour);
}

// A box's rectangle moved into view coordinates.
Rect view_rect(const LayoutNode *node, const PaintState *ps)
{
    BoxRect r;
    Box_GetRect(node, &r);
    return {r.x + ps->tx, r.y + ps->ty, r.width, r.height};
}

// A table's border box in view coordinates: inside the table box, beside
// its captions; the table's own background and border go there.
Rect table_border_box(const LayoutTableBox *table, const PaintState *ps)
{
    Rect b = view_rect(&table->node, ps);
    return {b.x + table->grid_left, b.y + table->top_offset, table->width, table->height};
}

// Background colour and image of a table, caption or cell.
void part_background(LayoutView *view, PaintState *ps, const Rect &b, const int32_t borders[4],
                     const ComputedBackground &background)
{
    if (background.color == PAINT_COLOUR_NONE && !background.image)
        return;
    fill(view, ps, b, background.color);
    if (background.image) {
        Rect p = inner_of(b, borders);   // placed in the padding box
        Paint_BackgroundImage(view, ps->gc, &b, &p, &background);
    }
}

void part_border(LayoutView *view, PaintState *ps, const Rect &b, const int32_t borders[4],
                 const uint32_t colours[4], const uint32_t styles[4])
{
    Rect p = inner_of(b, borders);
    Canvas_DrawInRect(view->frame, ps->gc, &b, &p, colours, styles);
}

// Turns the cursor, which stands on node entering, to node's leave step.
void skip_children(NodeWalkCursor *cursor, LayoutNode *node)
{
    cursor->node = node;
    cursor->direction = 0;
    cursor->started = 0;
}

const CellDecoration &cell_decoration(LayoutView *view, LayoutCellBox *cell)
{
    LayoutElementBox *content = TableCell_Content(view, cell);
    return ComputedRecord_Get(style_of(view), content ? content->box.records[COMPUTED_CELL_DECORATION] : nullptr,
                              COMPUTED_CELL_DECORATION)
        ->cell_decoration;
}

const int32_t *cell_borders(LayoutView *view, LayoutCellBox *cell)
{
    LayoutElementBox *content = TableCell_Content(view, cell);
    return ComputedRecord_Get(style_of(view), content ? content->box.records[COMPUTED_CELL_EDGES] : nullptr,
                              COMPUTED_CELL_EDGES)
        ->cell_edges.borders;
}

}  // namespace

void Paint_BlockBackground(LayoutView *view, PaintState *ps, LayoutElementBox *block)
{
    const BlockDecoration *d = Box_Decoration(view, block);
    if (d->visibility != CSS_KW_VISIBLE || !block->box.records[COMPUTED_BLOCK_DECORATION])
        return;
    const BlockGeometry *g = Box_Geometry(view, block);
    Rect b = view_rect(&block->node, ps);
    if (block->flags & ELEMENT_RELATIVE) {
        b.x += g->offset_x;
        b.y += g->offset_y;
    }
    Rect p = inner_of(b, g->borders);
    // The root's background, and BODY's when the canvas took it, is the page's (Paint_PageBackground).
    if (!(block->flags & ELEMENT_BACKGROUND_TO_PAGE)) {
        fill(view, ps, b, d->background.color);
        if (d->background.image)
            Paint_BackgroundImage(view, ps->gc, &b, &p, &d->background);
    }
    Canvas_DrawInRect(view->frame, ps->gc, &b, &p, d->border_colors, d->border_styles);
}

void Paint_CellBackground(LayoutView *view, PaintState *ps, LayoutCellBox *cell)
{
    const CellDecoration &d = cell_decoration(view, cell);
    if (d.visibility != CSS_KW_VISIBLE)
        return;
    part_background(view, ps, view_rect(&cell->node, ps), cell_borders(view, cell), d.background);
}

void Paint_CellBorder(LayoutView *view, PaintState *ps, LayoutCellBox *cell)
{
    // An empty cell whose empty-cells is hide (in a table that keeps its
    // borders separate) shows no border.
    if ((cell->cell.flags & CELL_HIDE_EMPTY) && (cell->flags & CELL_CLASS_EMPTY))
        return;
    const CellDecoration &d = cell_decoration(view, cell);
    if (d.visibility != CSS_KW_VISIBLE)
        return;
    part_border(view, ps, view_rect(&cell->node, ps), cell_borders(view, cell), d.border_colors, d.border_styles);
}

bool Paint_RowOutside(LayoutView *view, LayoutNode *row, int32_t ty, const Rect *paint)
{
    auto *r = (LayoutRow *)row;
    LayoutNode *group = Box_Parent(view, row);
    LayoutNode *table = group ? Box_Parent(view, group) : nullptr;
    if (!table || Box_Kind(table) != BOX_KIND_TABLE || !(((LayoutTableBox *)table)->flags & TABLE_ROW_REACHES))
        return false;
    // While the table is laid out again (its grid stands) the rows show
    // where they were last placed; a row not placed then shows nothing yet.
    if (!r->reach_known)
        return ((LayoutTableBox *)table)->grid != nullptr;
    int64_t top = (int64_t)ty + r->reach_top, bottom = (int64_t)ty + r->reach_bottom;
    return bottom <= paint->y || top >= (int64_t)paint->y + paint->height;
}

void Paint_TableBackgrounds(LayoutView *view, PaintState *ps, LayoutTableBox *table, const Rect *paint)
{
    NodeHeap *heap = Layout_Heap(view);
    for (int pass = 0; pass < 2; pass++) {
        NodeWalkCursor cursor;
        NodeHeap_StartCursor(heap, table, &cursor);
        for (;;) {
            void *n;
            int entering;
            NodeHeap_WalkNext(&cursor, heap, &n, &entering);
            auto *node = (LayoutNode *)n;
            if (!node)
                break;
            switch (Box_Kind(node)) {
            case BOX_KIND_TABLE: {
                auto *t = (LayoutTableBox *)node;
                BoxRect r;
                Box_GetRect(node, &r);
                if (!entering) {
                    ps->tx -= r.x;
                    ps->ty -= r.y;
                    break;
                }
                if (t->table.visibility != CSS_KW_VISIBLE) {
                    skip_children(&cursor, node);
                } else {
                    Rect b = table_border_box(t, ps);
                    if (pass == 0)
                        part_background(view, ps, b, t->table.borders, t->table.background);
                    else
                        part_border(view, ps, b, t->table.borders, t->table.border_colors, t->table.border_styles);
                }
                ps->tx += r.x;
                ps->ty += r.y;
                break;
            }
            case BOX_KIND_ROW:
                if (entering && Paint_RowOutside(view, node, ps->ty, paint))
                    skip_children(&cursor, node);
                break;
            case BOX_KIND_CAPTION: {
                auto *c = (LayoutCaptionBox *)node;
                if (!entering)
                    break;
                if (c->caption.visibility == CSS_KW_VISIBLE) {
                    if (pass == 0)
                        part_background(view, ps, view_rect(node, ps), c->caption.borders, c->caption.background);
                    else
                        part_border(view, ps, view_rect(node, ps), c->caption.borders, c->caption.border_colors,
                                    c->caption.border_styles);
                }
                skip_children(&cursor, node);
                break;
            }
            case BOX_KIND_CELL: {
                auto *cell = (LayoutCellBox *)node;
                if (entering) {
                    if (pass == 0)
                        Paint_CellBackground(view, ps, cell);
                    else
                        Paint_CellBorder(view, ps, cell);
                    skip_children(&cursor, node);
                } else if (!(cell->flags & CELL_PLACED)) {
                    // A cell the reflow has not placed ends its row group.
                    Paint_UnwindToRowGroup(view, &cursor, node, &ps->tx, &ps->ty);
                }
                break;
            }
            default:
                break;
            }
            if (node == &table->node && !entering)
                break;
        }
    }
}

void Paint_Outline(LayoutView *view, DisplayGc gc, const Rect *rect, int32_t width, uint32_t colour,
                   uint32_t style, int32_t offset)
{
    if (width < 1)
        return;
    int64_t ix = (int64_t)rect->x - offset, iy = (int64_t)rect->y - offset;
    int64_t iw = (int64_t)rect->width + 2 * (int64_t)offset, ih = (int64_t)rect->height + 2 * (int64_t)offset;
    int64_t ow = iw + 2 * (int64_t)width, oh = ih + 2 * (int64_t)width;
    if (ow < 1 || oh < 1 || ow > INT32_MAX || oh > INT32_MAX)
        return;
    // An inner rectangle turned inside out collapses to its middle line.
    if (iw < 0) {
        ix += iw / 2;
        iw = 0;
    }
    if (ih < 0) {
        iy += ih / 2;
        ih = 0;
    }
    // The outer rectangle is grown from the inner one before it collapsed.
    Rect outer = {(int32_t)((int64_t)rect->x - offset - width), (int32_t)((int64_t)rect->y - offset - width),
                  (int32_t)ow, (int32_t)oh};
    Rect inner = {(int32_t)ix, (int32_t)iy, (int32_t)iw, (int32_t)ih};
    const uint32_t colours[4] = {colour, colour, colour, colour};
    const uint32_t styles[4] = {style, style, style, style};
    Canvas_DrawInRect(view->frame, gc, &outer, &inner, colours, styles);
}
