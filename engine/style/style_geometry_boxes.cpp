// style_geometry_boxes.cpp: box geometry over the layout view: containing
// blocks and their sizes, percentages, the narrow-screen squeeze and the
// list marker room, the width drivers of blocks, floats, positioned boxes
// and tables, heights, fitting to the screen, replaced sizes with zoom and
// limits, and static positions.
//
// A driver reads the box's computed list into a BoxMetrics record,
// resolves its percentages against the containing block, squeezes its
// edges, solves the widths with the solvers of style_geometry.cpp and
// writes the margins and used width into the box and the edges and limits
// into its block geometry record (interned as every computed record is).
#include "engine/style/style_geometry_boxes.h"

#include <algorithm>
#include <initializer_list>

namespace {

const BlockGeometry *geometry_of(const LayoutStyleView *view, const LayoutBox *box)
{
    return &ComputedRecord_Get(view, box ? box->records[COMPUTED_BLOCK_GEOMETRY] : nullptr,
                               COMPUTED_BLOCK_GEOMETRY)->block;
}

int32_t drops_edges(const LayoutStyleView *view)
{
    return view->settings->shrink_drops_edges;
}

// ---- Entries of a metrics record ----

void entry_value(const StyleEntry *e, StyleValue *out)
{
    out->keyword = e->keyword;
    out->value = e->number;
    out->unit = (e->flags & STYLE_KIND_MASK) | (e->type == STYLE_TYPE_FIXED ? STYLE_PART_FIXED : 0);
    if (e->type != STYLE_TYPE_INTEGER && e->type != STYLE_TYPE_FIXED && e->keyword == CSS_KW_NO_KEYWORD)
        out->keyword = CSS_KW_AUTO;  // no length at all
}

bool entry_percent(const StyleEntry *e)
{
    return e->keyword == CSS_KW_NO_KEYWORD && (e->type == STYLE_TYPE_INTEGER || e->type == STYLE_TYPE_FIXED) &&
           (e->flags & STYLE_KIND_MASK) == STYLE_UNIT_PERCENT;
}

bool entry_number(const StyleEntry *e)
{
    return e->keyword == CSS_KW_NO_KEYWORD && (e->type == STYLE_TYPE_INTEGER || e->type == STYLE_TYPE_FIXED);
}

// Pixels of a length entry (a percentage of base; keywords 0).
int32_t entry_pixels(const StyleEntry *e, int32_t base)
{
    StyleValue v;
    entry_value(e, &v);
    return Geometry_Pixels(&v, base);
}

// Rewrites an entry as pixels, keeping its id and origin.
void entry_set_pixels(StyleEntry *e, int32_t pixels)
{
    e->type = STYLE_TYPE_INTEGER;
    e->flags = (uint8_t)((e->flags & ~STYLE_KIND_MASK) | STYLE_UNIT_PX);
    e->keyword = CSS_KW_NO_KEYWORD;
    e->number = pixels;
}

StyleEntry *slot(BoxMetrics *m, int32_t index)
{
    return &m->slots[index];
}

int32_t slot_pixels(BoxMetrics *m, int32_t index)
{
    return entry_pixels(slot(m, index), -1);
}

// Margins, borders, paddings of a metrics record as pixels (auto margins 0).
void metrics_edges(BoxMetrics *m, int32_t margins[4], int32_t borders[4], int32_t paddings[4])
{
    for (int32_t side = 0; side < 4; side++) {
        if (margins)
            margins[side] = slot_pixels(m, METRICS_MARGIN + side);
        if (borders)
            borders[side] = slot_pixels(m, METRICS_BORDER_WIDTH + side);
        if (paddings)
            paddings[side] = slot_pixels(m, METRICS_PADDING + side);
    }
}

// Borders and paddings of two opposite sides together.
int32_t edges_of(BoxMetrics *m, int32_t near, int32_t far)
{
    return Geometry_Clamp((int64_t)slot_pixels(m, METRICS_BORDER_WIDTH + near) +
                          slot_pixels(m, METRICS_BORDER_WIDTH + far) + slot_pixels(m, METRICS_PADDING + near) +
                          slot_pixels(m, METRICS_PADDING + far));
}

int32_t horizontal_edges(BoxMetrics *m)
{
    return edges_of(m, SIDE_LEFT, SIDE_RIGHT);
}

int32_t vertical_edges(BoxMetrics *m)
{
    return edges_of(m, SIDE_TOP, SIDE_BOTTOM);
}

void fill_metrics(LayoutStyleView *view, const StyleReader *reader, BoxMetrics *m)
{
    int32_t zoom = StyleCalc_LengthZoom(view);
    if (reader->first)
        Style_FillBoxMetrics(m, reader->first, zoom);
    else
        BoxMetrics_Init(m, zoom);
}

// The metrics of a box's list with percentages resolved and edges squeezed.
void box_metrics(LayoutStyleView *view, const StyleReader *reader, LayoutBox *box, int32_t width_base,
                 int32_t height_base, BoxMetrics *m)
{
    fill_metrics(view, reader, m);
    BoxMetrics_ResolvePercent(m, width_base, height_base);
    Box_ResolveEdges(view, reader, box, nullptr, nullptr, m);
}

// A width limit as a content width: under border-box less the edges.
int32_t content_limit(int32_t limit, int32_t edges, bool border_box)
{
    if (!border_box || limit == COMPUTED_NONE)
        return limit;
    return std::max(0, Geometry_Clamp((int64_t)limit - edges));
}

// ---- The squeeze ----

// A positive value above its allowance becomes the allowance; any other
// non-positive value 0.
int32_t squeeze(int32_t value, int32_t allowance)
{
    if (value <= 0)
        return 0;
    return value >= allowance ? allowance : value;
}

int32_t allowance(const StyleReader *reader, LayoutBox *box, int32_t id)
{
    if (!box)
        return 0;
    const StyleEntry *e = Style_FindFinal(reader, id);
    return e && entry_number(e) ? entry_pixels(e, -1) : 0;
}

void squeeze_side(const StyleReader *reader, LayoutBox *box, int32_t side, int32_t margins[4], int32_t paddings[4],
                  BoxMetrics *m)
{
    int32_t margin_allowance = allowance(reader, box, STYLE_ID_MARGIN_TOP_ALLOWANCE + side);
    int32_t padding_allowance = allowance(reader, box, STYLE_ID_PADDING_TOP_ALLOWANCE + side);
    if (margins)
        margins[side] = squeeze(margins[side], margin_allowance);
    if (paddings)
        paddings[side] = squeeze(paddings[side], padding_allowance);
    if (!m)
        return;
    StyleEntry *margin = slot(m, METRICS_MARGIN + side), *padding = slot(m, METRICS_PADDING + side);
    if (entry_number(margin))
        entry_set_pixels(margin, squeeze(entry_pixels(margin, -1), margin_allowance));
    if (entry_number(padding))
        entry_set_pixels(padding, squeeze(entry_pixels(padding, -1), padding_allowance));
}

// The indentation a list item's outside marker needs, in pixels.
int32_t marker_room(LayoutStyleView *view, const StyleReader *reader)
{
    const StyleEntry *position = Style_FindFinal(reader, STYLE_ID_LIST_STYLE_POSITION);
    if (position && position->keyword == CSS_KW_INSIDE)
        return 0;
    const StyleEntry *type = Style_FindFinal(reader, STYLE_ID_LIST_STYLE_TYPE);
    int32_t code = type && type->keyword != CSS_KW_NO_KEYWORD ? type->keyword
                                                               : (int32_t)reader->store->defaults->list_style_type;
    int32_t row = code == CSS_KW_CIRCLE || code == CSS_KW_DISC ? MARKER_INDENT_DISC
                  : code == CSS_KW_NONE                         ? MARKER_INDENT_NONE
                  : code == CSS_KW_SQUARE                       ? MARKER_INDENT_SQUARE
                                                                : MARKER_INDENT_OTHER;
    const MarkerIndent &indent = view->context->marker_indent[row];
    StyleEntry e = {};
    e.id = STYLE_ID_MARGIN_LEFT;
    e.type = indent.divisor ? STYLE_TYPE_FIXED : STYLE_TYPE_INTEGER;
    e.flags = (uint8_t)(indent.unit & STYLE_KIND_MASK);
    e.keyword = CSS_KW_NO_KEYWORD;
    e.number = indent.value;
    Style_ResolveLength(&view->style, &e, (const StyleFont *)reader->font);
    return entry_percent(&e) ? 0 : entry_pixels(&e, -1);
}

// ---- Containing blocks ----

bool is_root(const LayoutBox *box)
{
    return box->record && box->record->code == CODE_ROOT;
}

LayoutBox *element_parent(LayoutBox *box)
{
    for (box = box ? box->parent : nullptr; box && !(box->flags & BOX_ELEMENT); box = box->parent) {
    }
    return box;
}

// ---- Fitting ----

int32_t sum_horizontal(const int32_t a[4], const int32_t b[4], const int32_t c[4])
{
    return Geometry_Clamp((int64_t)a[SIDE_LEFT] + a[SIDE_RIGHT] + b[SIDE_LEFT] + b[SIDE_RIGHT] + c[SIDE_LEFT] +
                          c[SIDE_RIGHT]);
}

// The limit of the room for edges: the whole width, or half of it when
// the box may be narrowed and its edges take more than half.
int32_t fit_limit(int32_t available, int32_t edges, bool may_narrow)
{
    return may_narrow && (int64_t)edges * 2 > available ? available / 2 : available;
}

// ---- Storing a block's results ----

// Writes margins and used width into the box and edges and width limits
// into geometry; marks margins that came from the default sheet.
void store_block(LayoutBox *box, BoxMetrics *m, int32_t margin_left, int32_t width, int32_t margin_right,
                 BlockGeometry *g)
{
    box->margins[SIDE_TOP] = slot_pixels(m, METRICS_MARGIN + SIDE_TOP);
    box->margins[SIDE_BOTTOM] = slot_pixels(m, METRICS_MARGIN + SIDE_BOTTOM);
    box->margins[SIDE_LEFT] = margin_left;
    box->margins[SIDE_RIGHT] = margin_right;
    box->width = width;
    const uint32_t flags[2] = {BOX_DEFAULT_MARGIN_TOP, BOX_DEFAULT_MARGIN_BOTTOM};
    for (int32_t i = 0; i < 2; i++) {
        const StyleEntry *e = slot(m, METRICS_MARGIN + (i ? SIDE_BOTTOM : SIDE_TOP));
        if ((e->flags & STYLE_ORIGIN_MASK) == STYLE_ORIGIN_LEVEL0)
            box->flags |= flags[i];
        else
            box->flags &= ~flags[i];
    }
    metrics_edges(m, nullptr, g->borders, g->paddings);
    g->max_width = slot_pixels(m, METRICS_MAX_WIDTH);
    g->min_width = slot_pixels(m, METRICS_MIN_WIDTH);
}

// Single-column mode: the width is auto, the maximum none and the minimum
// at least the specified width.
void single_column(LayoutStyleView *view, BoxMetrics *m, StyleValue *width)
{
    if (!view->settings->single_column)
        return;
    StyleEntry *min = slot(m, METRICS_MIN_WIDTH);
    if (width->keyword == CSS_KW_NO_KEYWORD)
        entry_set_pixels(min, std::max(entry_pixels(min, -1), width->value));
    entry_set_pixels(slot(m, METRICS_MAX_WIDTH), COMPUTED_NONE);
    width->keyword = CSS_KW_AUTO;
    width->value = GEOMETRY_AUTO;
}

// The specified width in pixels (a percentage of base) or auto.
void specified_width(BoxMetrics *m, int32_t base, StyleValue *width)
{
    entry_value(slot(m, METRICS_WIDTH), width);
    if (width->keyword != CSS_KW_NO_KEYWORD || (Geometry_IsPercent(width) && base < 0)) {
        *width = {CSS_KW_AUTO, GEOMETRY_AUTO, STYLE_UNIT_PX};
        return;
    }
    *width = {CSS_KW_NO_KEYWORD, Geometry_Pixels(width, base), STYLE_UNIT_PX};
}

void finish_block(LayoutStyleView *view, LayoutRecord *record, LayoutBox *box, int32_t containing_width,
                  int32_t containing_height, BoxMetrics *m, ComputedRecord *buffer)
{
    if (view->settings->fit_to_screen)
        Box_FitWidth(view, box, containing_width, &buffer->block);
    Box_ResolveHeights(view, record, box, 1, containing_height, m, &buffer->block);
    ComputedRecord_Intern(view, &box->records[COMPUTED_BLOCK_GEOMETRY], buffer);
}

// ---- Replaced sizes ----

struct ReplacedField {
    int32_t id;
    int32_t ReplacedSize::*value;
    int32_t ReplacedSize::*unit;
};
const ReplacedField kReplacedFields[6] = {
    {STYLE_ID_WIDTH, &ReplacedSize::width, &ReplacedSize::width_unit},
    {STYLE_ID_HEIGHT, &ReplacedSize::height, &ReplacedSize::height_unit},
    {STYLE_ID_MIN_WIDTH, &ReplacedSize::min_width, &ReplacedSize::min_width_unit},
    {STYLE_ID_MIN_HEIGHT, &ReplacedSize::min_height, &ReplacedSize::min_height_unit},
    {STYLE_ID_MAX_WIDTH, &ReplacedSize::max_width, &ReplacedSize::max_width_unit},
    {STYLE_ID_MAX_HEIGHT, &ReplacedSize::max_height, &ReplacedSize::max_height_unit},
};

// The six sizes as the list gives them: pixels, thousandths of a percent
// (unit STYLE_UNIT_PERCENT), or their keyword value (-1 auto, 0 for a
// missing minimum, COMPUTED_NONE for no maximum). A value of 0 loses its unit.
void read_replaced(const StyleReader *reader, ReplacedSize *size)
{
    for (int32_t i = 0; i < 6; i++) {
        const ReplacedField &f = kReplacedFields[i];
        const StyleEntry *e = Style_FindFinal(reader, f.id);
        int32_t fallback = i < 2 ? GEOMETRY_AUTO : i < 4 ? 0 : COMPUTED_NONE;
        size->*f.unit = STYLE_UNIT_PX;
        if (!e || !entry_number(e)) {
            size->*f.value = fallback;
        } else if (entry_percent(e)) {
            size->*f.value = e->type == STYLE_TYPE_FIXED ? e->number : Geometry_Clamp((int64_t)e->number * 1000);
            size->*f.unit = e->number ? STYLE_UNIT_PERCENT : STYLE_UNIT_PX;
        } else {
            size->*f.value = entry_pixels(e, -1);
        }
    }
}

// Resolves the percentages of a replaced size: widths against width_base,
// heights against height_base. An unknown base turns a size into auto (or
// into its fallback when fallback_to_intrinsic), a minimum into 0 and a
// maximum into none.
void resolve_replaced(ReplacedSize *size, int32_t width_base, int32_t height_base, bool fallback_to_intrinsic)
{
    for (int32_t i = 0; i < 6; i++) {
        const ReplacedField &f = kReplacedFields[i];
        if (size->*f.unit != STYLE_UNIT_PERCENT)
            continue;
        int32_t base = i % 2 ? height_base : width_base;
        int32_t intrinsic = i % 2 ? size->intrinsic_height : size->intrinsic_width;
        int32_t unknown = i >= 4 ? COMPUTED_NONE : i >= 2 ? 0 : fallback_to_intrinsic ? intrinsic : GEOMETRY_AUTO;
        size->*f.value = base < 0 ? unknown : Geometry_Percent(size->*f.value, base);
        size->*f.unit = STYLE_UNIT_PX;
    }
    size->max_width = std::max(size->max_width, size->min_width);
    size->max_height = std::max(size->max_height, size->min_height);
}

// The part of replaced sizing both entry points share: the image zoom,
// single-column controls, the frame's height mode for controls.
void replaced_modes(LayoutStyleView *view, LayoutBox *box, int32_t type, ReplacedSize *size)
{
    if (type == CONTENT_CONTROL && view->settings->single_column) {
        size->min_width = std::max(size->min_width, size->width);
        size->width = GEOMETRY_AUTO;
        size->max_width = COMPUTED_NONE;
    }
    if (type == CONTENT_CONTROL && !(box && (box->options & BOX_OPTION_HEIGHT_MODE_OFF))) {
        HeightRange r = {size->height, size->min_height, size->max_height};
        Box_ApplyHeightMode(view->settings->height_mode, box && (box->options & BOX_OPTION_HEIGHT_MODE_ASKED), &r);
        size->height = r.height, size->min_height = r.min_height, size->max_height = r.max_height;
    }
}

void zoom_replaced(LayoutStyleView *view, int32_t type, ReplacedSize *size)
{
    if (type != CONTENT_IMAGE)
        return;
    if (view->context->zoom_replaced)
        view->context->zoom_replaced(view, size);
    else
        Box_ZoomEdges(view, size);
}

// Marks the containing blocks up to the root as depending on the view's width.
void mark_view_dependent(LayoutBox *box)
{
    for (; box; box = element_parent(box))
        box->flags |= BOX_VIEW_DEPENDENT;
}

// ---- Positioned boxes ----

void axis_from(BoxMetrics *m, int32_t start_margin, int32_t end_margin, int32_t size, int32_t start, int32_t end,
               AxisRecord *a)
{
    entry_value(slot(m, start_margin), &a->start_margin);
    entry_value(slot(m, end_margin), &a->end_margin);
    entry_value(slot(m, size), &a->size);
    entry_value(slot(m, start), &a->start_offset);
    entry_value(slot(m, end), &a->end_offset);
    a->percent = 0;
}

// Solves an axis and solves it again with the size at its limit when the
// result passes max or falls below min (limits as content sizes).
void solve_limited(int32_t containing, int32_t base, int32_t min_content, int32_t preferred, int32_t min,
                   int32_t max, AxisRecord *axis)
{
    AxisRecord given = *axis;
    Box_SolveAxis(containing, base, min_content, preferred, axis);
    if (axis->size.keyword != CSS_KW_NO_KEYWORD)
        return;
    int32_t limit = axis->size.value > max ? max : axis->size.value < min ? min : axis->size.value;
    if (limit == axis->size.value)
        return;
    *axis = given;
    axis->size = {CSS_KW_NO_KEYWORD, limit, STYLE_UNIT_PX};
    Box_SolveAxis(containing, base, min_content, preferred, axis);
}

// Under border-box a given size counts the edges: take them off.
void border_box_size(StyleValue *size, int32_t edges, int32_t base)
{
    if (size->keyword != CSS_KW_NO_KEYWORD)
        return;
    if (Geometry_IsPercent(size)) {
        if (base < 0)
            return;
        *size = {CSS_KW_NO_KEYWORD, Geometry_Pixels(size, base), STYLE_UNIT_PX};
    }
    size->value = std::max(0, Geometry_Clamp((int64_t)size->value - edges));
}

bool offset_auto(BoxMetrics *m, int32_t index)
{
    const StyleEntry *e = slot(m, index);
    return e->keyword == CSS_KW_AUTO || !entry_number(e);
}

// Records whose boxes take sizes from a containing block: blocks,
// inline content, replaced content, tables, captions, cells and marquees.
// Row groups, rows and columns take theirs from the table's grid, and
// the other codes have no box to size.
bool sized_by_container(int32_t code)
{
    return (code >= CODE_ROOT && code <= CODE_CAPTION) || code == CODE_CELL ||
           (code >= CODE_PLUGIN && code <= CODE_MARQUEE_INLINE);
}

// The inner box of a marquee or scroll box.
bool is_inner_wrapper(const LayoutBox *box)
{
    return box->construction == CONSTRUCT_WRAPPER || box->construction == CONSTRUCT_WRAPPER_2;
}

// The outer box of a marquee or scroll box.
bool is_outer_box(const LayoutBox *box)
{
    uint32_t code = box->construction & ~(uint32_t)CONSTRUCT_OUTER_POSITION_BITS;
    return code == CONSTRUCT_OUTER_MARQUEE || code == CONSTRUCT_OUTER_SCROLL;
}

}  // namespace

// ---- Containing blocks and sizes ----

LayoutBox *LayoutRecord_OuterBox(LayoutRecord *record)
{
    LayoutBox *box = record->box;
    return box && record->outer && !(box->flags & BOX_ELEMENT) ? record->outer : box;
}

LayoutBox *Box_ContainingBlock(LayoutStyleView *, LayoutRecord *record)
{
    LayoutBox *box;
    if (record->box) {
        // A marquee's or scroll box's record holds its inner box, a
        // replaced box's with a wrapper its inline box: the containing
        // block is the one around the outer box.
        LayoutBox *own = record->outer && is_inner_wrapper(record->box) ? record->outer : LayoutRecord_OuterBox(record);
        box = element_parent(own);
    } else {
        LayoutRecord *parent = LayoutRecord_Parent(record);
        box = parent ? parent->box : nullptr;
        if (box && !(box->flags & BOX_ELEMENT))
            box = element_parent(box);
    }
    // Inside a marquee or scroll box the content measures from the outer
    // box, at most three boxes above the inner one (the layout's chain links
    // them directly; the nodes between them are layout's own).
    if (box && is_inner_wrapper(box))
        for (int32_t i = 0; i < 3 && box && (i == 0 || !is_outer_box(box)); i++)
            box = box->parent;
    return box;
}

void Box_ContainerContentSize(LayoutStyleView *view, LayoutRecord *record, int32_t *width, int32_t *height,
                              LayoutBox **containing)
{
    LayoutBox *box = Box_ContainingBlock(view, record);
    if (containing)
        *containing = box;
    *width = *height = GEOMETRY_AUTO;
    if (!box || !sized_by_container(record->code))
        return;
    // A box's used width is its content width (the width drivers store
    // the CSS used width), so it is the content width as it stands.
    const BlockGeometry *g = geometry_of(view, box);
    *width = box->width < 0 ? GEOMETRY_AUTO : box->width;
    if (is_root(box)) {
        int64_t h = (int64_t)view->settings->view_height - box->margins[SIDE_TOP] - box->margins[SIDE_BOTTOM] -
                    g->borders[SIDE_TOP] - g->borders[SIDE_BOTTOM] - g->paddings[SIDE_TOP] - g->paddings[SIDE_BOTTOM];
        *height = h < 0 ? 0 : Geometry_Clamp(h);
    } else {
        *height = g->height;
    }
}

int32_t Box_ContainingHeight(LayoutStyleView *view, LayoutRecord *record, int32_t fallback)
{
    LayoutBox *box = Box_ContainingBlock(view, record);
    if (box && box->cell && box->cell->row_height >= 0)
        return box->cell->row_height;
    if (!view->settings->percent_heights)
        return fallback;
    // The nearest ancestor with a height, or a chain of boxes that fill the
    // view up to the root: the view's height less their vertical edges.
    int64_t edges = 0;
    for (; box; box = element_parent(box)) {
        const BlockGeometry *g = geometry_of(view, box);
        if (g->height >= 0)
            return g->height;
        if (!(box->flags & BOX_FILL_VIEW))
            return fallback;
        edges += (int64_t)box->margins[SIDE_TOP] + box->margins[SIDE_BOTTOM] + g->borders[SIDE_TOP] +
                 g->borders[SIDE_BOTTOM] + g->paddings[SIDE_TOP] + g->paddings[SIDE_BOTTOM];
        if (is_root(box))
            return std::max(0, Geometry_Clamp(view->settings->view_height - edges));
    }
    return fallback;
}

// ---- Percentages and the squeeze ----

int BoxMetrics_ResolvePercent(BoxMetrics *m, int32_t width_base, int32_t height_base)
{
    int found = 0;
    for (int32_t side = 0; side < 4; side++) {
        for (int32_t group : {METRICS_MARGIN, METRICS_PADDING}) {
            StyleEntry *e = slot(m, group + side);
            if (entry_percent(e)) {
                found = 1;
                entry_set_pixels(e, entry_pixels(e, width_base));
            }
        }
        int32_t style = slot(m, METRICS_BORDER_STYLE + side)->keyword;
        if (style == CSS_KW_NONE || style == CSS_KW_HIDDEN)
            entry_set_pixels(slot(m, METRICS_BORDER_WIDTH + side), 0);
    }
    const int32_t limits[2][2] = {{METRICS_MIN_WIDTH, METRICS_MAX_WIDTH}, {METRICS_MIN_HEIGHT, METRICS_MAX_HEIGHT}};
    for (int32_t axis = 0; axis < 2; axis++) {
        int32_t base = axis ? height_base : width_base;
        StyleEntry *min = slot(m, limits[axis][0]), *max = slot(m, limits[axis][1]);
        if (entry_percent(min) || entry_percent(max))
            found = 1;
        int32_t low = entry_number(min) ? entry_pixels(min, base) : 0;
        int32_t high = !entry_number(max) || (entry_percent(max) && base < 0) ? COMPUTED_NONE : entry_pixels(max, base);
        entry_set_pixels(min, std::max(low, 0));
        entry_set_pixels(max, std::max(high, std::max(low, 0)));
    }
    return found;
}

void Box_ResolveEdges(LayoutStyleView *view, const StyleReader *reader, LayoutBox *box, int32_t margins[4],
                      int32_t paddings[4], BoxMetrics *metrics)
{
    uint32_t narrow = view->settings->narrow;
    for (int32_t side = 0; side < 4; side++) {
        bool vertical = side == SIDE_TOP || side == SIDE_BOTTOM;
        if (narrow & (vertical ? NARROW_VERTICAL : NARROW_HORIZONTAL))
            squeeze_side(reader, box, side, margins, paddings, metrics);
    }
    if (!box || !(box->flags & BOX_LIST_ITEM))
        return;
    int32_t room = marker_room(view, reader);
    if (margins)
        margins[SIDE_LEFT] = std::max(margins[SIDE_LEFT], room);
    if (metrics) {
        StyleEntry *left = slot(metrics, METRICS_MARGIN + SIDE_LEFT);
        if (entry_number(left) && !entry_percent(left))
            entry_set_pixels(left, std::max(entry_pixels(left, -1), room));
    }
}

// ---- Heights ----

void Box_ResolveHeights(LayoutStyleView *view, LayoutRecord *record, LayoutBox *box, int use_containing,
                        int32_t height_base, BoxMetrics *m, BlockGeometry *g)
{
    StyleEntry *height = slot(m, METRICS_HEIGHT), *min = slot(m, METRICS_MIN_HEIGHT);
    StyleEntry *max = slot(m, METRICS_MAX_HEIGHT);
    int32_t base = height_base;
    if (use_containing && (entry_percent(height) || entry_percent(min) || entry_percent(max)))
        base = Box_ContainingHeight(view, record, GEOMETRY_AUTO);
    HeightRange r;
    r.height = !entry_number(height) || (entry_percent(height) && base < 0) ? GEOMETRY_AUTO
                                                                             : entry_pixels(height, base);
    r.min_height = entry_number(min) ? std::max(0, entry_pixels(min, base)) : 0;
    r.max_height = !entry_number(max) || (entry_percent(max) && base < 0) ? COMPUTED_NONE : entry_pixels(max, base);
    if (box && (box->flags & BOX_BORDER_BOX)) {
        int32_t edges = vertical_edges(m);
        if (r.height > 0)
            r.height = std::max(0, r.height - edges);
        if (r.min_height > 0)
            r.min_height = std::max(0, r.min_height - edges);
        if (r.max_height != COMPUTED_NONE && r.max_height > 0)
            r.max_height = std::max(0, r.max_height - edges);
    }
    if (!box || !(box->options & BOX_OPTION_HEIGHT_MODE_OFF))
        Box_ApplyHeightMode(view->settings->height_mode, box && (box->options & BOX_OPTION_HEIGHT_MODE_ASKED), &r);
    g->height = r.height;
    g->min_height = r.min_height;
    g->max_height = std::max(r.max_height, r.min_height);
}

// ---- Blocks and floats ----

void BoxStyle_ComputeBlockWidth(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader, LayoutBox *box,
                           int32_t containing_width, int32_t containing_height)
{
    BoxMetrics m;
    box_metrics(view, reader, box, containing_width, containing_height, &m);
    bool border_box = box->flags & BOX_BORDER_BOX;
    int32_t edges = horizontal_edges(&m);
    HorizontalBox h = {{}, {}, {}, edges, border_box};
    entry_value(slot(&m, METRICS_MARGIN + SIDE_LEFT), &h.margin_left);
    entry_value(slot(&m, METRICS_MARGIN + SIDE_RIGHT), &h.margin_right);
    specified_width(&m, containing_width, &h.width);
    single_column(view, &m, &h.width);

    LayoutBox *containing = Box_ContainingBlock(view, record);
    int32_t alignment = (int32_t)geometry_of(view, containing)->text_align;
    int32_t default_align = (int32_t)reader->store->defaults->text_align;
    HorizontalBox given = h;
    Box_ResolveHorizontal(containing_width, alignment, default_align, &h);
    int32_t min = slot_pixels(&m, METRICS_MIN_WIDTH), max = slot_pixels(&m, METRICS_MAX_WIDTH);
    int32_t limit = h.width.value > content_limit(max, edges, border_box)   ? max
                    : h.width.value < content_limit(min, edges, border_box) ? min
                                                                            : -1;
    if (limit >= 0) {
        h = given;
        h.width = {CSS_KW_NO_KEYWORD, limit, STYLE_UNIT_PX};
        Box_ResolveHorizontal(containing_width, alignment, default_align, &h);
    }
    ComputedRecord buffer;
    ComputedRecord_Init(view, box->records[COMPUTED_BLOCK_GEOMETRY], &buffer, COMPUTED_BLOCK_GEOMETRY);
    store_block(box, &m, h.margin_left.value, h.width.value, h.margin_right.value, &buffer.block);
    finish_block(view, record, box, containing_width, containing_height, &m, &buffer);
}

void BoxStyle_ComputeShrinkWidth(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader, LayoutBox *box,
                            int32_t containing_width, int32_t containing_height)
{
    BoxMetrics m;
    box_metrics(view, reader, box, containing_width, containing_height, &m);
    bool border_box = box->flags & BOX_BORDER_BOX;
    int32_t edges = horizontal_edges(&m);
    int32_t margin_left = slot_pixels(&m, METRICS_MARGIN + SIDE_LEFT);
    int32_t margin_right = slot_pixels(&m, METRICS_MARGIN + SIDE_RIGHT);
    StyleValue width;
    specified_width(&m, containing_width, &width);
    single_column(view, &m, &width);
    int32_t used;
    if (width.keyword == CSS_KW_NO_KEYWORD) {
        used = border_box ? std::max(0, width.value - edges) : width.value;
    } else {
        int32_t minimum = -1, preferred = -1;
        if (view->services && view->services->content_widths)
            view->services->content_widths(view, box, &minimum, &preferred);
        if (box->flags & BOX_FILL_LINE)
            preferred = INT32_MAX;
        int32_t available = Geometry_Clamp((int64_t)containing_width - margin_left - margin_right - edges);
        used = preferred < 0 ? GEOMETRY_AUTO : std::max(0, std::min(std::max(minimum, available), preferred));
    }
    if (used >= 0) {
        int32_t min = content_limit(slot_pixels(&m, METRICS_MIN_WIDTH), edges, border_box);
        int32_t max = content_limit(slot_pixels(&m, METRICS_MAX_WIDTH), edges, border_box);
        used = std::max(std::min(used, max), min);
    }
    ComputedRecord buffer;
    ComputedRecord_Init(view, box->records[COMPUTED_BLOCK_GEOMETRY], &buffer, COMPUTED_BLOCK_GEOMETRY);
    store_block(box, &m, margin_left, used, margin_right, &buffer.block);
    finish_block(view, record, box, containing_width, containing_height, &m, &buffer);
}

void BoxStyle_MeasureEdges(LayoutStyleView *view, const StyleReader *reader, LayoutBox *box, MeasuredEdges *out)
{
    BoxMetrics m;
    box_metrics(view, reader, box, -1, -1, &m);
    out->margins = Geometry_Clamp((int64_t)slot_pixels(&m, METRICS_MARGIN + SIDE_LEFT) +
                                  slot_pixels(&m, METRICS_MARGIN + SIDE_RIGHT));
    out->insets = horizontal_edges(&m);
    out->min_width = std::max(slot_pixels(&m, METRICS_MIN_WIDTH), 0);
    const StyleEntry *sizing = Style_FindFinal(reader, STYLE_ID_BOX_SIZING);
    out->border_box = sizing && sizing->keyword == CSS_KW_BORDER_BOX;
}

// ---- Positioned boxes ----

void BoxStyle_ComputePositionedWidth(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader,
                                LayoutBox *box, int32_t containing_width, int32_t containing_height,
                                int32_t min_content, int32_t preferred)
{
    BoxMetrics m;
    box_metrics(view, reader, box, containing_width, containing_height, &m);
    bool border_box = box->flags & BOX_BORDER_BOX;
    int32_t h_edges = horizontal_edges(&m), v_edges = vertical_edges(&m);
    bool left_static = offset_auto(&m, METRICS_LEFT) && offset_auto(&m, METRICS_RIGHT);
    bool top_static = offset_auto(&m, METRICS_TOP) && offset_auto(&m, METRICS_BOTTOM);

    ComputedRecord buffer;
    ComputedRecord_Init(view, box->records[COMPUTED_BLOCK_GEOMETRY], &buffer, COMPUTED_BLOCK_GEOMETRY);
    BlockGeometry *g = &buffer.block;
    Box_ResolveHeights(view, record, box, 0, containing_height, &m, g);

    AxisRecord x;
    axis_from(&m, METRICS_MARGIN + SIDE_LEFT, METRICS_MARGIN + SIDE_RIGHT, METRICS_WIDTH, METRICS_LEFT,
              METRICS_RIGHT, &x);
    if (border_box)
        border_box_size(&x.size, h_edges, containing_width);
    int32_t min_width = content_limit(slot_pixels(&m, METRICS_MIN_WIDTH), h_edges, border_box);
    int32_t max_width = content_limit(slot_pixels(&m, METRICS_MAX_WIDTH), h_edges, border_box);
    solve_limited(Geometry_Clamp((int64_t)containing_width - h_edges), containing_width, min_content, preferred,
                  min_width, max_width, &x);

    AxisRecord y;
    axis_from(&m, METRICS_MARGIN + SIDE_TOP, METRICS_MARGIN + SIDE_BOTTOM, METRICS_HEIGHT, METRICS_TOP,
              METRICS_BOTTOM, &y);
    y.size = g->height >= 0 ? StyleValue{CSS_KW_NO_KEYWORD, g->height, STYLE_UNIT_PX}
                            : StyleValue{CSS_KW_AUTO, GEOMETRY_AUTO, STYLE_UNIT_PX};
    if (containing_height < 0 && y.start_offset.keyword != CSS_KW_AUTO)
        y.end_offset = {CSS_KW_AUTO, GEOMETRY_AUTO, STYLE_UNIT_PX};  // nothing to place a bottom against
    solve_limited(Geometry_Clamp((int64_t)containing_height - v_edges), containing_height, 0, -1, g->min_height,
                  g->max_height, &y);
    if (y.size.keyword == CSS_KW_NO_KEYWORD)
        g->height = y.size.value;

    store_block(box, &m, x.start_margin.value, x.size.keyword == CSS_KW_NO_KEYWORD ? x.size.value : GEOMETRY_AUTO,
                x.end_margin.value, g);
    box->margins[SIDE_TOP] = y.start_margin.keyword == CSS_KW_NO_KEYWORD ? y.start_margin.value : 0;
    box->margins[SIDE_BOTTOM] = y.end_margin.keyword == CSS_KW_NO_KEYWORD ? y.end_margin.value : 0;
    ComputedRecord_Intern(view, &box->records[COMPUTED_BLOCK_GEOMETRY], &buffer);
    Box_SetStaticPosition(view, box, Box_ContainingBlock(view, record), &x.start_offset, &y.start_offset,
                          left_static || x.start_offset.keyword != CSS_KW_NO_KEYWORD,
                          top_static || y.start_offset.keyword != CSS_KW_NO_KEYWORD);
}

void Box_SetStaticPosition(LayoutStyleView *view, LayoutBox *box, LayoutBox *containing, const StyleValue *left,
                           const StyleValue *top, int left_from_placeholder, int top_from_placeholder)
{
    int32_t sx = 0, sy = 0;
    void *anchor = nullptr;
    if ((left_from_placeholder || top_from_placeholder) && view->services && view->services->static_position)
        view->services->static_position(view, box, &sx, &sy, &anchor);
    const BlockGeometry *g = geometry_of(view, containing);
    if (left_from_placeholder || !left) {
        box->x = sx;
        box->anchor_x = anchor;
    } else {
        box->x = Geometry_Clamp((int64_t)left->value + g->borders[SIDE_LEFT]);
        box->anchor_x = nullptr;
    }
    if (top_from_placeholder || !top) {
        box->y = sy;
        box->anchor_y = anchor;
    } else {
        box->y = Geometry_Clamp((int64_t)top->value + g->borders[SIDE_TOP]);
        box->anchor_y = nullptr;
    }
}

int Box_PlaceByBottom(LayoutStyleView *view, LayoutRecord *record, int32_t *y)
{
    LayoutBox *box = LayoutRecord_OuterBox(record);
    if (!box || box->height >= 0)
        return 0;
    StyleReader reader;
    Style_OpenContext(&reader, &record->style.computed, view->style.store);
    const StyleEntry *top = Style_FindFinal(&reader, STYLE_ID_TOP);
    const StyleEntry *bottom = Style_FindFinal(&reader, STYLE_ID_BOTTOM);
    if ((top && entry_number(top)) || !bottom || !entry_number(bottom))
        return 0;
    int32_t width, height;
    LayoutBox *containing;
    Box_ContainerContentSize(view, record, &width, &height, &containing);
    if (height < 0)
        return 0;
    const BlockGeometry *g = geometry_of(view, box);
    // The laid-out border-box height when layout has measured the box, else
    // its borders alone.
    int64_t size = box->extent_height > 0 ? (int64_t)box->extent_height
                                          : (int64_t)g->borders[SIDE_TOP] + g->borders[SIDE_BOTTOM];
    int64_t place = (int64_t)height + geometry_of(view, containing)->borders[SIDE_TOP] - box->margins[SIDE_TOP] -
                    box->margins[SIDE_BOTTOM] - size - entry_pixels(bottom, height);
    *y = Geometry_Clamp(place);
    return 1;
}

void BoxStyle_ComputeFinishEdges(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader, LayoutBox *box,
                            LayoutBox *placed, int32_t containing_width, int32_t containing_height)
{
    const InlineFormat *f = &ComputedRecord_Get(view, box->records[COMPUTED_INLINE], COMPUTED_INLINE)->inline_format;
    BoxMetrics m;
    fill_metrics(view, reader, &m);
    bool left_static = offset_auto(&m, METRICS_LEFT) && offset_auto(&m, METRICS_RIGHT);
    bool top_static = offset_auto(&m, METRICS_TOP) && offset_auto(&m, METRICS_BOTTOM);
    auto pixels = [](int32_t v) { return StyleValue{CSS_KW_NO_KEYWORD, v, STYLE_UNIT_PX}; };
    auto size = [](int32_t v) {
        return v >= 0 ? StyleValue{CSS_KW_NO_KEYWORD, v, STYLE_UNIT_PX} : StyleValue{CSS_KW_AUTO, -1, STYLE_UNIT_PX};
    };
    AxisRecord x = {pixels(f->margins[SIDE_LEFT]), pixels(f->margins[SIDE_RIGHT]), size(f->used_width), {}, {}, 0};
    entry_value(slot(&m, METRICS_LEFT), &x.start_offset);
    entry_value(slot(&m, METRICS_RIGHT), &x.end_offset);
    AxisRecord y = {pixels(f->margins[SIDE_TOP]), pixels(f->margins[SIDE_BOTTOM]), size(f->used_height), {}, {}, 0};
    entry_value(slot(&m, METRICS_TOP), &y.start_offset);
    entry_value(slot(&m, METRICS_BOTTOM), &y.end_offset);
    int64_t h_edges = (int64_t)f->borders[SIDE_LEFT] + f->borders[SIDE_RIGHT] + f->paddings[SIDE_LEFT] +
                      f->paddings[SIDE_RIGHT];
    int64_t v_edges = (int64_t)f->borders[SIDE_TOP] + f->borders[SIDE_BOTTOM] + f->paddings[SIDE_TOP] +
                      f->paddings[SIDE_BOTTOM];
    Box_SolveAxis(Geometry_Clamp(containing_width - h_edges), containing_width, 0, f->used_width, &x);
    Box_SolveAxis(Geometry_Clamp(containing_height - v_edges), containing_height, 0, f->used_height, &y);
    Box_SetStaticPosition(view, placed, Box_ContainingBlock(view, record), &x.start_offset, &y.start_offset,
                          left_static || x.start_offset.keyword != CSS_KW_NO_KEYWORD,
                          top_static || y.start_offset.keyword != CSS_KW_NO_KEYWORD);
}

int32_t Box_ShrinkEdgeArrays(LayoutStyleView *view, int32_t available, int keep_content, int32_t content,
                             int32_t limit, int32_t margins[4], int32_t borders[4], int32_t paddings[4])
{
    int32_t none[4] = {0, 0, 0, 0};
    int32_t *m = margins ? margins : none;
    HorizontalEdges e = {{borders[SIDE_LEFT], borders[SIDE_RIGHT]},
                         {paddings[SIDE_LEFT], paddings[SIDE_RIGHT]},
                         {m[SIDE_LEFT], m[SIDE_RIGHT]}};
    int32_t width = Box_ShrinkEdges(available, keep_content, content, limit, drops_edges(view), &e);
    borders[SIDE_LEFT] = e.borders[0], borders[SIDE_RIGHT] = e.borders[1];
    paddings[SIDE_LEFT] = e.paddings[0], paddings[SIDE_RIGHT] = e.paddings[1];
    m[SIDE_LEFT] = e.margins[0], m[SIDE_RIGHT] = e.margins[1];
    return width;
}

// ---- Fitting to the screen ----

void Box_FitWidth(LayoutStyleView *view, LayoutBox *box, int32_t containing, BlockGeometry *g)
{
    if (box->width < 0 || containing < 0)
        return;
    // A negative margin (an over-constrained right margin) hides no overflow.
    int32_t margins[4] = {0, std::max(box->margins[SIDE_RIGHT], 0), 0, std::max(box->margins[SIDE_LEFT], 0)};
    int32_t edges = sum_horizontal(margins, g->borders, g->paddings);
    bool may_narrow = box->options & BOX_OPTION_MAY_NARROW;
    if ((int64_t)box->width + edges <= containing && !(may_narrow && (int64_t)edges * 2 > containing))
        return;
    int32_t limit = fit_limit(containing, edges, may_narrow);
    int32_t width = Box_ShrinkEdgeArrays(view, containing, 0, box->width, limit, margins, g->borders, g->paddings);
    box->margins[SIDE_LEFT] = margins[SIDE_LEFT];
    box->margins[SIDE_RIGHT] = margins[SIDE_RIGHT];
    box->width = std::min(width, g->max_width);
}

void Box_FitTableWidth(LayoutStyleView *view, LayoutBox *box, LayoutTable *table, int32_t offered)
{
    if (table->width < 0 || offered < 0)
        return;
    int32_t edges = sum_horizontal(box->margins, table->borders, table->paddings);
    if ((int64_t)table->width + edges <= offered && (int64_t)edges * 2 <= offered)
        return;
    table->width = Box_ShrinkEdgeArrays(view, offered, 0, table->width, fit_limit(offered, edges, true), box->margins,
                             table->borders, table->paddings);
}

void Box_FitReplaced(LayoutStyleView *view, LayoutRecord *record, int32_t *width, int32_t *height,
                     int32_t margins[4], int32_t borders[4], int32_t paddings[4], int is_document)
{
    margins[SIDE_LEFT] = std::max(margins[SIDE_LEFT], 0);
    margins[SIDE_RIGHT] = std::max(margins[SIDE_RIGHT], 0);
    int32_t available, unused;
    LayoutBox *containing;
    Box_ContainerContentSize(view, record, &available, &unused, &containing);
    if (containing && containing->cell)
        available = containing->cell->column_width;
    if (available < 0)
        available = view->settings->view_width;
    int32_t edges = sum_horizontal(margins, borders, paddings);
    if (*width < 0 || (int64_t)*width + edges <= available)
        return;
    int32_t fitted = Box_ShrinkEdgeArrays(view, available, 1, *width, available, margins, borders, paddings);
    fitted = std::min(*width, fitted);
    if (is_document && *height > 0 && *width > 0)
        *height = Geometry_Scale(*height, fitted, *width);
    *width = std::max(fitted, 0);
}

// ---- Replaced sizes ----

void ReplacedSize_FromStyle(LayoutStyleView *view, const StyleReader *reader, int32_t type, ReplacedSize *size)
{
    read_replaced(reader, size);
    zoom_replaced(view, type, size);
    resolve_replaced(size, -1, -1, true);
    replaced_modes(view, nullptr, type, size);
}

void ReplacedSize_FromStyleResolved(LayoutStyleView *view, const StyleReader *reader, LayoutRecord *record,
                                    int32_t type, ReplacedSize *size)
{
    read_replaced(reader, size);
    zoom_replaced(view, type, size);
    int32_t width, height;
    LayoutBox *containing;
    Box_ContainerContentSize(view, record, &width, &height, &containing);
    bool percent_width = size->width_unit == STYLE_UNIT_PERCENT || size->min_width_unit == STYLE_UNIT_PERCENT ||
                         size->max_width_unit == STYLE_UNIT_PERCENT;
    if (width < 0 && percent_width) {
        width = view->settings->view_width;
        mark_view_dependent(containing);
    }
    bool percent_height = size->height_unit == STYLE_UNIT_PERCENT || size->min_height_unit == STYLE_UNIT_PERCENT ||
                          size->max_height_unit == STYLE_UNIT_PERCENT;
    height = percent_height ? Box_ContainingHeight(view, record, GEOMETRY_AUTO) : height;
    size->containing_width = width;
    size->containing_height = height;
    resolve_replaced(size, width, height, false);
    replaced_modes(view, record->box, type, size);
}

void Box_ZoomEdges(LayoutStyleView *view, ReplacedSize *size)
{
    // Lengths of the computed list are zoomed already when the length zoom
    // is on; only the intrinsic size still needs it.
    int32_t zoom = StyleCalc_LengthZoom(view);
    if (zoom == STYLE_ZOOM_UNIT)
        return;
    size->intrinsic_width = Length_Zoom(size->intrinsic_width, STYLE_UNIT_PX, zoom);
    size->intrinsic_height = Length_Zoom(size->intrinsic_height, STYLE_UNIT_PX, zoom);
}

void Box_LimitSize(LayoutStyleView *view, ReplacedSize *size)
{
    if (size->width < 0 || size->height < 0)
        return;
    const LayoutStyleSettings *s = view->settings;
    int32_t max_width = s->max_image_width < 0 ? s->view_width : s->max_image_width;
    if (s->max_image_width != 0 && max_width >= 0 && size->width > max_width) {
        size->height = Geometry_Scale(size->height, max_width, size->width);
        size->width = max_width;
    }
    int32_t max_height = s->max_image_height < 0 ? s->view_height : s->max_image_height;
    if (s->max_image_height != 0 && max_height >= 0 && size->height > max_height) {
        size->width = Geometry_Scale(size->width, max_height, size->height);
        size->height = max_height;
    }
}

// ---- Inline and replaced boxes in lines ----

static bool laid_out_as_block(int32_t code)
{
    return code == CODE_IMAGE_BLOCK || code == CODE_PLUGIN_BLOCK || code == CODE_CONTROL_BLOCK ||
           code == CODE_IMAGE_2_BLOCK || code == CODE_FRAME_BLOCK;
}

// The width of the line at the box's position in its containing block, or
// the containing block's content width without a line measure.
static int32_t line_width(LayoutStyleView *view, LayoutRecord *record, LayoutBox *containing, int32_t content)
{
    if (!view->services || !view->services->line_extent || !containing)
        return content;
    int32_t left = 0, right = 0;
    view->services->line_extent(view, containing, record->box ? record->box->y : 0, &left, &right);
    return std::max(0, Geometry_Clamp((int64_t)right - left));
}

void StyleCalc_InlineEdgesAligned(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader,
                                  InlineFormat *format, int32_t base)
{
    Style_GetEdgeGroupResolved(reader, format->margins, base, STYLE_ID_MARGIN_TOP);
    Style_GetEdgeGroupResolved(reader, format->paddings, base, STYLE_ID_PADDING_TOP);
    Box_ResolveEdges(view, reader, record->box, format->margins, format->paddings, nullptr);
    if (!laid_out_as_block(record->code))
        return;
    const StyleEntry *left = Style_FindFinal(reader, STYLE_ID_MARGIN_LEFT);
    const StyleEntry *right = Style_FindFinal(reader, STYLE_ID_MARGIN_RIGHT);
    StyleValue margin_left = {CSS_KW_NO_KEYWORD, format->margins[SIDE_LEFT], STYLE_UNIT_PX};
    StyleValue margin_right = {CSS_KW_NO_KEYWORD, format->margins[SIDE_RIGHT], STYLE_UNIT_PX};
    if (left && left->keyword == CSS_KW_AUTO)
        margin_left = {CSS_KW_AUTO, GEOMETRY_AUTO, STYLE_UNIT_PX};
    if (right && right->keyword == CSS_KW_AUTO)
        margin_right = {CSS_KW_AUTO, GEOMETRY_AUTO, STYLE_UNIT_PX};
    if (margin_left.keyword != CSS_KW_AUTO && margin_right.keyword != CSS_KW_AUTO)
        return;
    int32_t width, height;
    LayoutBox *containing;
    Box_ContainerContentSize(view, record, &width, &height, &containing);
    int32_t edges = Geometry_Clamp((int64_t)format->borders[SIDE_LEFT] + format->borders[SIDE_RIGHT] +
                                   format->paddings[SIDE_LEFT] + format->paddings[SIDE_RIGHT]);
    HorizontalBox h = {margin_left, {CSS_KW_NO_KEYWORD, std::max(format->used_width, 0), STYLE_UNIT_PX}, margin_right,
                       edges, 0};
    Box_ResolveHorizontal(line_width(view, record, containing, width),
                          (int32_t)geometry_of(view, containing)->text_align,
                          (int32_t)reader->store->defaults->text_align, &h);
    format->margins[SIDE_LEFT] = h.margin_left.value;
    format->margins[SIDE_RIGHT] = h.margin_right.value;
}

int32_t Box_AvailableWidthForImage(LayoutStyleView *view, LayoutRecord *record)
{
    int32_t width, height;
    LayoutBox *containing;
    Box_ContainerContentSize(view, record, &width, &height, &containing);
    if (view->settings->narrow & NARROW_IMAGES)
        return std::max(width, 0);
    return line_width(view, record, containing, width);
}

// ---- Tables ----

// The width limits of a table against containing, and its given width
// clamped to them; an automatic width is the width offered (the line
// beside floats) less the margins, while a percentage is of containing.
static void table_width(LayoutStyleView *view, BoxMetrics *m, LayoutBox *box, LayoutTable *table,
                        int32_t containing, int32_t offered, int32_t height_base)
{
    int32_t margins[4];
    metrics_edges(m, margins, table->borders, table->paddings);
    StyleValue width;
    specified_width(m, containing, &width);
    int32_t min = slot_pixels(m, METRICS_MIN_WIDTH), max = slot_pixels(m, METRICS_MAX_WIDTH);
    table->width_auto = width.keyword != CSS_KW_NO_KEYWORD;
    table->width = table->width_auto
                       ? std::max(0, Geometry_Clamp((int64_t)offered - margins[SIDE_LEFT] - margins[SIDE_RIGHT]))
                       : std::max(std::min(width.value, max), min);
    for (int32_t side = 0; side < 4; side++)
        box->margins[side] = margins[side];
    // Heights: a percentage of the containing height, auto -1, a given height clamped.
    StyleEntry *h = slot(m, METRICS_HEIGHT);
    int32_t height =
        !entry_number(h) || (entry_percent(h) && height_base < 0) ? GEOMETRY_AUTO : entry_pixels(h, height_base);
    if (height >= 0)
        height = std::max(std::min(height, slot_pixels(m, METRICS_MAX_HEIGHT)), slot_pixels(m, METRICS_MIN_HEIGHT));
    table->height = height;
    if (view->settings->fit_to_screen)
        Box_FitTableWidth(view, box, table, offered);
}

void BoxStyle_ComputeTableWidth(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader, LayoutBox *box,
                           int32_t containing_width, int32_t offered_width)
{
    if (!box->table)
        return;
    BoxMetrics m;
    int32_t height_base = Box_ContainingHeight(view, record, GEOMETRY_AUTO);
    box_metrics(view, reader, box, containing_width, height_base, &m);
    table_width(view, &m, box, box->table, containing_width, offered_width, height_base);
    box->table->line_width = offered_width;
}

void BoxStyle_ComputeTableWrapperWidth(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader,
                                  LayoutBox *wrapper, LayoutBox *table_box, int32_t containing_width)
{
    LayoutTable *table = table_box ? table_box->table : nullptr;
    if (!table)
        return;
    BoxMetrics m;
    int32_t height_base = Box_ContainingHeight(view, record, GEOMETRY_AUTO);
    box_metrics(view, reader, table_box, containing_width, height_base, &m);
    table_width(view, &m, table_box, table, containing_width, containing_width, height_base);
    // An inline or floating table with an automatic width is as wide as
    // layout measured it, within the width offered.
    if (table->width_auto && table->measured_width >= 0)
        table->width = std::min(table->width, table->measured_width);
    // The wrapper carries the table's margins around the table's border box.
    for (int32_t side = 0; side < 4; side++) {
        wrapper->margins[side] = table_box->margins[side];
        table_box->margins[side] = 0;
    }
    int64_t outer = (int64_t)table->width + table->borders[SIDE_LEFT] + table->borders[SIDE_RIGHT] +
                    table->paddings[SIDE_LEFT] + table->paddings[SIDE_RIGHT];
    wrapper->width = table->width < 0 ? GEOMETRY_AUTO : Geometry_Clamp(outer);
    table->line_width = containing_width;
}

void BoxStyle_ComputePositionedTableWidth(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader,
                                     LayoutBox *box, int32_t containing_width, int32_t containing_height)
{
    // The box may be the table's wrapper; the table is the record's.
    LayoutTable *table = box->table ? box->table : record->box ? record->box->table : nullptr;
    int32_t measured = table ? table->measured_width : -1;
    BoxStyle_ComputePositionedWidth(view, record, reader, box, containing_width, containing_height, measured, measured);
    if (!table)
        return;
    BoxMetrics m;
    box_metrics(view, reader, box, containing_width, containing_height, &m);
    metrics_edges(&m, nullptr, table->borders, table->paddings);
    table->width = box->width;
    table->width_auto = offset_auto(&m, METRICS_WIDTH);
}
