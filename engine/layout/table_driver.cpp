// table_driver.cpp: table layout's entries in the reflow driver's table
// calls, and the geometry words the driver reads written from table
// layout's results. Cell content and shrink-to-fit blocks are measured by
// their preferred widths; a cell's baseline is its first line's.
#include <algorithm>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/block_flow.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/line_boxes.h"
#include "engine/layout/reflow.h"
#include "engine/layout/table_layout.h"

namespace {

LayoutTableBox *as_table(LayoutNode *node) { return (LayoutTableBox *)node; }

int has_layout(LayoutView *, LayoutNode *node) { return as_table(node)->grid != nullptr; }

int build(LayoutView *view, LayoutNode *node)
{
    return TableLayout_Build(view, node, as_table(node));
}

void release(LayoutView *, LayoutNode *node) { TableLayout_Release(as_table(node)); }

int preferred_widths(LayoutView *view, LayoutBlockFlow *block)
{
    return Layout_PreferredWidths(view, block, nullptr, nullptr, nullptr, nullptr);
}

// The baseline of the first line in a cell's content, from the top of the
// content box, or -1 without a line: the first line container that holds
// a line, in document order through the blocks of the content. Floats,
// positioned boxes and the cells of nested tables are flows of their own
// and are passed over.
int32_t first_baseline(LayoutView *view, LayoutElementBox *content)
{
    LayoutLineContainer *found = nullptr;
    LayoutLineBox *line = nullptr;
    Layout_WalkSubtree(view, &content->node, [&](LayoutNode *node, bool entering) {
        if (!entering)
            return 1;
        switch (Box_Kind(node)) {
        case BOX_KIND_BLOCK_FLOW:
            return 2;
        case BOX_KIND_LINE_CONTAINER:
            found = (LayoutLineContainer *)node;
            line = InlineLayout_FirstLine(view, found);
            return line ? 0 : 2;
        default:
            return 1;
        }
    });
    if (!line)
        return -1;
    int64_t y = (int64_t)found->y + line->baseline;
    for (LayoutNode *n = Box_Parent(view, &found->node); n && n != &content->node; n = Box_Parent(view, n))
        if (Box_Kind(n) == BOX_KIND_ELEMENT)
            y += ((LayoutElementBox *)n)->box.y;
    return y < 0 ? 0 : y > INT32_MAX ? INT32_MAX : (int32_t)y;
}

// Word 28 of the engine's layout settings: the image-table ratio, a percentage.
constexpr int LS_IMAGE_TABLE_RATIO = 28;

// The frame's settings: fit-to-width from the frame's option word, the
// table mode, height mode and cell-height switch from its own words, the
// image-table ratio from the engine's layout settings. A view without a
// frame takes the height mode of its style settings.
void frame_settings(LayoutView *view, TableFrameSettings *out)
{
    *out = {};
    LayoutTree *tree = Layout_Tree(view);
    if (const DocumentFrame *frame = view->frame) {
        out->fit_to_width = (frame->settings[WS_OPTIONS_A] & WS_A_SMALL_SCREEN) != 0;
        out->table_mode = frame->settings[WS_TABLE_MODE];
        out->height_mode = frame->settings[WS_HEIGHT_MODE];
        out->cell_height_switch = frame->settings[WS_CELL_HEIGHT];
    } else {
        out->height_mode = tree->style_settings.height_mode;
    }
    if (tree->settings) {
        intptr_t ratio = tree->settings->words[LS_IMAGE_TABLE_RATIO];
        out->image_table_ratio = (int32_t)std::clamp<intptr_t>(ratio, 0, 100000);
    }
}

int32_t clamp32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

// The width available to a table's border box: inside its wrapper's
// containing block, beside the floats at the wrapper's top. A wrapper too
// narrow there for the table's minimum moves below those floats (unless
// it clears both sides already) and takes the width it finds there.
int32_t available_width(LayoutView *view, LayoutNode *table_node, const TableLayout *layout)
{
    LayoutNode *parent = Box_Parent(view, table_node);
    if (!parent || Box_Kind(parent) != BOX_KIND_ELEMENT)
        return -1;
    auto *wrapper = (LayoutElementBox *)parent;
    LayoutNode *up = Box_Parent(view, parent);
    while (up && Box_Kind(up) != BOX_KIND_ELEMENT)
        up = Box_Parent(view, up);
    if (!up)
        return -1;
    auto *container = (LayoutElementBox *)up;
    uint32_t code = wrapper->box.construction;
    int64_t margins = (int64_t)wrapper->box.margins[SIDE_LEFT] + wrapper->box.margins[SIDE_RIGHT];
    if ((code & CONSTRUCT_ABSOLUTE) == CONSTRUCT_ABSOLUTE)
        return -1;
    if ((code & CONSTRUCT_CLASS_MASK) == CONSTRUCT_INLINE_TABLE || (code & CONSTRUCT_FLOAT_MASK)) {
        if (container->content_width < 0)
            return -1;
        return clamp32((int64_t)container->content_width - margins);
    }
    auto extent = [&](int32_t *width) {
        int32_t x = 0, y = 0, cx = 0, cy = 0;
        Layout_OffsetToBlock(view, &wrapper->node, &x, &y);
        Layout_OffsetToBlock(view, &container->node, &cx, &cy);
        int32_t left = 0, right = 0;
        Layout_LineExtentAt(view, &container->node, clamp32((int64_t)y - cy), &left, &right);
        *width = clamp32((int64_t)right - left);
        return y;
    };
    int32_t width = 0;
    int32_t y = extent(&width);
    if (width < layout->minimumWidth && Box_Geometry(view, wrapper)->clear != CSS_KW_BOTH) {
        int32_t below = FloatBands_Clearance(view, Layout_BlockFlowOf(view, &wrapper->node), y, CSS_KW_BOTH);
        if (below > 0) {
            BoxRect r;
            Box_GetRect(&wrapper->node, &r);
            r.y = clamp32((int64_t)r.y + below);
            Box_SetRect(&wrapper->node, &r);
            wrapper->flags |= ELEMENT_CLEARANCE;
            extent(&width);
        }
    }
    if (width < 0)
        return width;
    return clamp32(std::max<int64_t>(0, (int64_t)width - margins));
}

// The walk lays out a cell's or caption's content once its table has
// placed it.
void mark_laid_out(LayoutView *view, LayoutNode *owner)
{
    LayoutNode *flow = Box_FirstChild(view, owner);
    if (flow && Box_Kind(flow) == BOX_KIND_BLOCK_FLOW)
        ((LayoutBlockFlow *)flow)->mode |= FLOW_TABLE_LAID_OUT;
}

// The rectangles of the table in its wrapper and of its cells and
// captions, from table layout's fields; the cells' column widths; their
// content flows marked for the walk. Table layout places cells and
// captions against the table's border box, which sits at the grid left and
// the top offset (below the captions above it) inside the table box.
void write_rects(LayoutView *view, LayoutTableBox *table)
{
    auto at = [](int64_t v, int32_t offset) {
        return (int32_t)std::clamp<int64_t>(v + offset, INT32_MIN / 2, INT32_MAX / 2);
    };
    BoxRect rect;
    Box_GetRect(&table->node, &rect);
    rect.width = table->outer_width;
    rect.height = table->outer_height;
    Box_SetRect(&table->node, &rect);
    Layout_WalkSubtree(view, &table->node, [&](LayoutNode *child, bool entering) {
        if (!entering || child == &table->node)
            return 1;
        uint32_t kind = Box_Kind(child);
        if (kind == BOX_KIND_CELL) {
            auto *cell = (LayoutCellBox *)child;
            BoxRect r = {at(cell->x, table->grid_left), at(cell->y, table->top_offset), cell->width, cell->height};
            Box_SetRect(child, &r);
            // The cell content's style step sizes the content from it.
            cell->cell.column_width = cell->width;
            mark_laid_out(view, child);
        } else if (kind == BOX_KIND_CAPTION) {
            auto *cap = (LayoutCaptionBox *)child;
            BoxRect r = {at(cap->x, table->grid_left), at(cap->y, table->top_offset), cap->width, cap->height};
            Box_SetRect(child, &r);
            mark_laid_out(view, child);
        }
        return kind == BOX_KIND_ROW_GROUP || kind == BOX_KIND_ROW ? 1 : 2;
    });
}

int reflow(LayoutView *view, LayoutNode *node, WalkRecord *)
{
    LayoutTableBox *table = as_table(node);
    if (!TableLayout_Reflow(view, node, table))
        return 0;
    write_rects(view, table);
    return 1;
}

// Rows are placed once the cells' content is laid out; the table keeps
// how many it placed.
int place_rows(LayoutView *view, LayoutNode *node)
{
    LayoutTableBox *table = as_table(node);
    if (!table->grid)
        return 1;
    table->layout[TABLE_WORD_PLACED_ROWS] = table->grid->rowCount;
    int ok = TableLayout_PlaceRows(view, node, table);
    write_rects(view, table);
    return ok;
}

// Tables of fewer placed rows are laid out again at every load step.
constexpr int32_t PUT_OFF_LEAST_ROWS = 64;
// A table whose layout waits is laid out again once it holds this many
// times the rows it had when its rows were last placed: the whole table is
// then measured a number of times that grows with the logarithm of its
// rows, not with the load steps.
constexpr int64_t PUT_OFF_GROWTH = 2;

// Whether the table's own rows number at least `least` (counting stops there).
bool rows_reach(LayoutView *view, LayoutNode *table, int64_t least)
{
    int64_t rows = 0;
    for (LayoutNode *g = Box_FirstChild(view, table); g && rows < least; g = Box_Next(view, g))
        if (Box_Kind(g) == BOX_KIND_ROW_GROUP)
            for (LayoutNode *r = Box_FirstChild(view, g); r && rows < least; r = Box_Next(view, r))
                rows += Box_Kind(r) == BOX_KIND_ROW;
    return rows >= least;
}

// Whether nothing follows node in the flow of its layer (the box, its
// ancestors up to the layer, have no next sibling).
bool last_in_layer(LayoutView *view, LayoutNode *node)
{
    for (LayoutNode *n = node; n && Box_Kind(n) != BOX_KIND_LAYER; n = Box_Parent(view, n))
        if (Box_Next(view, n))
            return false;
    return true;
}

// Whether stopped, the first box not laid out, lies in a row of the table
// that its last placing did not place or in the last row it placed (every
// cell before it is as that placing left it).
bool first_unplaced_is_new(LayoutView *view, LayoutTableBox *table, LayoutNode *stopped)
{
    LayoutNode *node = &table->node;
    intptr_t placed = table->layout[TABLE_WORD_PLACED_ROWS];
    LayoutNode *cell = nullptr;
    for (LayoutNode *n = stopped; n && n != node; n = Box_Parent(view, n)) {
        uint32_t kind = Box_Kind(n);
        if (kind == BOX_KIND_TABLE)
            return false;
        if (kind == BOX_KIND_CELL)
            cell = n;
    }
    if (!cell || Box_Parent(view, Box_Parent(view, Box_Parent(view, cell))) != node ||
        !(table->flags & TABLE_ROW_REACHES))
        return false;
    // A row the last placing did not place whole is new, or one that
    // cells were added to since; a cell it placed may be one of the last
    // row's, which the load step that ended inside it went on filling.
    auto *row = (LayoutRow *)Box_Parent(view, cell);
    return !row->reach_known || ((LayoutCellBox *)cell)->row_index >= placed - 1;
}

// Whether the layout of a table whose rows were placed before may wait
// while the document loads: stopped (null: not known), the first box not
// laid out, lies in new rows (first_unplaced_is_new), the table is the
// last thing in its layer, the laid-out part already fills the view, no
// script waits for the boxes, and the table has not yet grown by
// PUT_OFF_GROWTH.
int put_off(LayoutView *view, LayoutNode *node, LayoutNode *stopped)
{
    if (view->flags & (LAYOUT_LOAD_FINISHED | LAYOUT_SCRIPT_WANTS_LAYOUT))
        return 0;
    LayoutTableBox *table = as_table(node);
    intptr_t placed = table->layout[TABLE_WORD_PLACED_ROWS];
    if (placed < PUT_OFF_LEAST_ROWS || table->grid)
        return 0;
    Viewport *vp = view->viewport;
    if (!vp || (int64_t)vp->content_height < (int64_t)vp->scroll_y + Viewport_GetHeight(vp))
        return 0;
    if (stopped && !first_unplaced_is_new(view, table, stopped))
        return 0;
    if (!last_in_layer(view, node))
        return 0;
    return !rows_reach(view, node, (int64_t)placed * PUT_OFF_GROWTH);
}

}  // namespace

void TableLayout_InstallReflowCalls()
{
    ReflowTables.has_layout = has_layout;
    ReflowTables.preferred_widths = preferred_widths;
    ReflowTables.build = build;
    ReflowTables.free = release;
    ReflowTables.reflow = reflow;
    ReflowTables.place_rows = place_rows;
    ReflowTables.put_off = put_off;
    TableLayout_Hooks.measure = Layout_MeasureTableContent;
    TableLayout_Hooks.first_baseline = first_baseline;
    TableLayout_Hooks.settings = frame_settings;
    TableLayout_Hooks.available = available_width;
}
