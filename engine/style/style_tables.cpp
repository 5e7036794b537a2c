// style_tables.cpp: the style calculations of tables, their wrappers,
// cells and captions, and of marquees.
//
// Tables, cells, captions and marquees keep part of their style in records
// that layout owns (LayoutTable, LayoutCell, LayoutCaption, LayoutMarquee)
// besides the shared computed records of their boxes. Each calculation
// reads the record's computed list, fills those records, and interns the
// computed records it changes; widths come from the geometry drivers.
// Every calculation returns 1, or 0 when binding a background image ran out
// of memory.
#include <cstring>
#include <initializer_list>

#include "engine/style/layout_style.h"
#include "engine/style/style_geometry_boxes.h"

namespace {

// Resolves table, cell, caption and marquee style into the fields layout reads. A calculation
// opens a StyleReader on the record's computed list, reads properties with fallbacks, writes plain
// fields into the box's own record, and changes shared computed records through a local buffer
// that is interned again. Steps build on each other: StyleCalc_CellWidth subtracts the edges
// StyleCalc_CellEdges stored, and StyleCalc_MarqueeInner copies the outer box's geometry once its
// width is known. A record may have an outer box around its own; wrapper_of gives that one, or the
// box itself, so both roles can fall on one box.
constexpr int32_t kMarqueeHeight = 200;  // a vertical marquee without a height
enum : uint32_t { KW_MARQUEE_UP = 173, KW_MARQUEE_DOWN = 174 };

StyleReader reader_of(LayoutStyleView *view, LayoutRecord *record)
{
    StyleReader reader;
    Style_OpenContext(&reader, &record->style.computed, view->style.store);
    return reader;
}

// Gives the built-in set when the view has no store or the store no defaults of its own, so
// callers read fields without a null test.
const StyleDefaults *defaults_of(const LayoutStyleView *view)
{
    const StyleStore *store = view->style.store;
    return store && store->defaults ? store->defaults : &StyleDefaults_BuiltIn;
}

// The keyword of a property, or fallback when the list has none.
uint32_t keyword_or(const StyleReader *reader, int32_t id, uint32_t fallback)
{
    // An entry that holds a number or length instead of a keyword gives the fallback as well.
    const StyleEntry *e = Style_FindFinal(reader, id);
    return e && e->keyword != CSS_KW_NO_KEYWORD ? e->keyword : fallback;
}

bool is_pixels(const StyleValue *v)
{
    // Masked because unit carries flags beside the kind, such as STYLE_PART_FIXED; a fixed-point
    // pixel length is still a pixel length.
    return v->keyword == CSS_KW_NO_KEYWORD && (v->unit & STYLE_KIND_MASK) == STYLE_UNIT_PX;
}

// A percentage in thousandths of a percent.
int32_t percent_of(const StyleValue *v)
{
    // A fixed-point percentage is in thousandths already. A whole one is scaled in 64 bits and
    // clamped, so 50 becomes 50000 and a huge number cannot wrap around.
    if (v->unit & STYLE_PART_FIXED)
        return v->value;
    return Geometry_Clamp((int64_t)v->value * 1000);
}

bool is_auto_margin(const StyleReader *reader, int32_t id)
{
    // Takes an auto that is written in the list; a margin without an entry is not auto here, which
    // table_alignment relies on.
    const StyleEntry *e = Style_FindFinal(reader, id);
    return e && e->keyword == CSS_KW_AUTO;
}

// A length limit for a geometry record: a pixel value, or fallback for
// "none", a percentage or nothing.
int32_t limit_of(const StyleReader *reader, int32_t id, int32_t fallback)
{
    StyleValue v;
    if (!Style_GetKeyword(reader, id, &v) || !is_pixels(&v))
        return fallback;
    // The second argument is the base for percentages, as in StyleCalc_MarqueeWidth. Percentages
    // have been turned away above, so -1 does here.
    return Geometry_Pixels(&v, -1);
}

// Squeezed margins and paddings of a list (percentages 0 here; the width
// drivers resolve them against the containing block).
void squeezed_edges(LayoutStyleView *view, const StyleReader *reader, LayoutBox *box, int32_t margins[4],
                    int32_t paddings[4])
{
    // Either array may be null and is then not read from the list; cells ask for their paddings
    // alone this way.
    if (margins)
        Style_GetEdgeGroup(reader, margins, STYLE_ID_MARGIN_TOP);
    if (paddings)
        Style_GetEdgeGroup(reader, paddings, STYLE_ID_PADDING_TOP);
    Box_ResolveEdges(view, reader, box, margins, paddings, nullptr);
}

// The computed record of kind in a box's slot, rewritten by edit.
template <typename Edit>
void update_record(LayoutStyleView *view, LayoutBox *box, uint32_t kind, Edit edit)
{
    // Computed records are shared between boxes, so the edit works on a local copy and interning
    // puts the result into this box's slot. Editing the record in place would change the other
    // boxes that use it. Fields the edit leaves alone keep the values of the old record.
    ComputedRecord buffer;
    ComputedRecord_Init(view, box->records[kind], &buffer, kind);
    edit(&buffer);
    ComputedRecord_Intern(view, &box->records[kind], &buffer);
}

// Kind 1 with the visibility alone (the rest as the box had it).
void visibility_record(LayoutStyleView *view, LayoutRecord *record, LayoutBox *box, const StyleReader *reader)
{
    uint32_t visibility = StyleCalc_Visibility(view, record, box, reader);
    update_record(view, box, COMPUTED_BLOCK_DECORATION,
                  [&](ComputedRecord *r) { r->block_decoration.visibility = visibility; });
}

// The containing block's content size and the box to measure lines in.
void container(LayoutStyleView *view, LayoutRecord *record, int32_t *width, int32_t *height,
               LayoutBox **containing = nullptr)
{
    LayoutBox *box;
    Box_ContainerContentSize(view, record, width, height, &box);
    if (containing)
        *containing = box;
}

// The line width at the box's position, or -1 without a line measure.
int32_t line_extent(LayoutStyleView *view, LayoutBox *containing, LayoutBox *box)
{
    // A result of -1 means "cannot be measured" and is kept apart from 0, "no room on the line";
    // callers test the sign.
    if (!view->services || !view->services->line_extent || !containing)
        return -1;
    int32_t left = 0, right = 0;
    view->services->line_extent(view, containing, box->y, &left, &right);
    // Edges that meet or cross give 0, since a negative difference would be taken for a missing
    // measure.
    return right > left ? right - left : 0;
}

// Relative offsets into a geometry record when the box is relatively positioned.
void relative_offsets(LayoutStyleView *view, const StyleReader *reader, LayoutBox *box, int32_t width,
                      int32_t height)
{
    int32_t x = 0, y = 0;
    bool relative = keyword_or(reader, STYLE_ID_POSITION, CSS_KW_STATIC) == CSS_KW_RELATIVE;
    // The zeros are stored too when the box is not relative, so a box that changes its position
    // loses the old offsets together with the flag.
    if (relative) {
        StyleCalc_RelativeOffsets(reader, width, height, &x, &y);
        box->flags |= BOX_RELATIVE;
    } else {
        box->flags &= ~BOX_RELATIVE;
    }
    update_record(view, box, COMPUTED_BLOCK_GEOMETRY, [&](ComputedRecord *r) {
        r->block.offset_x = x;
        r->block.offset_y = y;
    });
}

// The table's alignment in its line: by its auto margins, else by the
// parent's presentational alignment, else the defaults' text-align.
uint32_t table_alignment(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader)
{
    // An auto margin takes up the free space on its side: auto on the left pushes the table to the
    // right edge, auto on the right to the left edge, and both together centre it.
    bool left = is_auto_margin(reader, STYLE_ID_MARGIN_LEFT), right = is_auto_margin(reader, STYLE_ID_MARGIN_RIGHT);
    if (left && right)
        return CSS_KW_CENTER;
    if (left)
        return CSS_KW_RIGHT;
    if (right)
        return CSS_KW_LEFT;
    uint32_t fallback = defaults_of(view)->text_align;
    LayoutRecord *parent = LayoutRecord_Parent(record);
    if (!parent)
        return fallback;
    StyleReader up = reader_of(view, parent);
    // Just the three ALIGN_ALT_ values move the table. Other text-align values of the parent are
    // about its text and leave the fallback in place, as does a parent without the property.
    switch (keyword_or(&up, STYLE_ID_TEXT_ALIGN, 0)) {
    case ALIGN_ALT_CENTER:
        return CSS_KW_CENTER;
    case ALIGN_ALT_LEFT:
        return CSS_KW_LEFT;
    case ALIGN_ALT_RIGHT:
        return CSS_KW_RIGHT;
    default:
        return fallback;
    }
}

LayoutBox *wrapper_of(LayoutRecord *record)
{
    // Code that clears or copies between the two boxes has to compare them first, because without
    // an outer box they are the same one.
    return record->outer ? record->outer : record->box;
}

// ---- Marquees ----

bool vertical_marquee(const LayoutMarquee *marquee)
{
    // A box without a marquee record counts as not vertical.
    return marquee && (marquee->direction == KW_MARQUEE_UP || marquee->direction == KW_MARQUEE_DOWN);
}

// A vertical marquee of code 37 or 38 without a height is 200 pixels high,
// within its minimum and maximum heights.
void marquee_height(LayoutStyleView *view, LayoutRecord *record, LayoutBox *outer)
{
    if (record->code == CODE_MARQUEE_INLINE || !vertical_marquee(record->box->marquee))
        return;
    update_record(view, outer, COMPUTED_BLOCK_GEOMETRY, [&](ComputedRecord *r) {
        BlockGeometry *g = &r->block;
        // A height of 0 or more was set by style and stays; a negative one stands for automatic.
        if (g->height >= 0)
            return;
        // The maximum is applied first and the minimum after it, so the minimum wins a conflict: a
        // maximum of 150 gives 150, and adding a minimum of 300 gives 300.
        int32_t height = kMarqueeHeight < g->max_height ? kMarqueeHeight : g->max_height;
        g->height = height > g->min_height ? height : g->min_height;
    });
}

int32_t marquee_loop(const LayoutStyleView *view, const StyleReader *reader, uint32_t style)
{
    const StyleEntry *loop = Style_FindFinal(reader, STYLE_ID_WAP_MARQUEE_LOOP);
    // -1 is the count for an endless marquee, here and in the display test below.
    if (loop && loop->keyword == CSS_KW_INFINITE)
        return -1;
    if (loop && loop->keyword == CSS_KW_NO_KEYWORD) {
        StyleValue v;
        Style_GetKeyword(reader, STYLE_ID_WAP_MARQUEE_LOOP, &v);
        return Geometry_Pixels(&v, -1);
    }
    const StyleEntry *display = Style_FindFinal(reader, STYLE_ID_DISPLAY);
    // Without a usable loop value the origin of display decides. No display entry, or one of
    // origin level 0, loops endlessly unless the style is slide; in the other cases the count
    // comes from the defaults.
    bool display_default = !display || (display->flags & STYLE_ORIGIN_MASK) == STYLE_ORIGIN_LEVEL0;
    if (style != CSS_KW_SLIDE && display_default)
        return -1;
    return (int32_t)defaults_of(view)->word24;
}

int32_t marquee_delay(const LayoutStyleView *view, const StyleReader *reader)
{
    // The array runs fast, normal, slow. A number in the property is taken as the delay itself,
    // and a keyword other than fast or slow, or no entry, gives the middle value.
    const int32_t *delays = view->settings->marquee_delays;
    const StyleEntry *speed = Style_FindFinal(reader, STYLE_ID_WAP_MARQUEE_SPEED);
    if (speed && speed->keyword == CSS_KW_NO_KEYWORD) {
        StyleValue v;
        Style_GetKeyword(reader, STYLE_ID_WAP_MARQUEE_SPEED, &v);
        return Geometry_Pixels(&v, -1);
    }
    uint32_t code = speed ? speed->keyword : (uint32_t)CSS_KW_NORMAL;
    return code == CSS_KW_FAST ? delays[0] : code == CSS_KW_SLOW ? delays[2] : delays[1];
}

void fill_marquee(LayoutStyleView *view, const StyleReader *reader, LayoutMarquee *marquee)
{
    marquee->style = keyword_or(reader, STYLE_ID_WAP_MARQUEE_STYLE, CSS_KW_SCROLL);
    marquee->direction = keyword_or(reader, STYLE_ID_WAP_MARQUEE_DIR, CSS_KW_RTL);
    // Reads the style stored just above, because slide is kept out of the endless default; the
    // style has to be set first.
    marquee->loop = marquee_loop(view, reader, marquee->style);
    marquee->delay = marquee_delay(view, reader);
    // A scrolling marquee's travel ends with its content wholly outside
    // the box: after its last loop the content comes back into view.
    marquee->stop_natural = marquee->style != CSS_KW_SLIDE && marquee->style != CSS_KW_ALTERNATE;
    const StyleEntry *display = Style_FindFinal(reader, STYLE_ID_DISPLAY);
    marquee->display = display && display->keyword != CSS_KW_NO_KEYWORD ? display->keyword
                                                                          : defaults_of(view)->display;
    // Origin level 0 marks the default sheet. A missing display entry counts as not coming from
    // it, unlike in marquee_loop, so such a marquee is restricted when the setting asks for it.
    bool from_default_sheet = display && (display->flags & STYLE_ORIGIN_MASK) == STYLE_ORIGIN_LEVEL0;
    marquee->restricted = view->settings->restrict_marquees && !from_default_sheet;
}

}  // namespace

// ---- Tables ----

int StyleCalc_Table(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *box = record->box;
    LayoutTable *table = box->table;
    if (!table)
        return 1;
    StyleReader reader = reader_of(view, record);
    const StyleDefaults *d = defaults_of(view);
    int32_t zoom = StyleCalc_LengthZoom(view);

    StyleValue v;
    Style_Width(&reader, &v);
    // True for a percentage as well as for a keyword, while width_auto below is true for keywords
    // alone. A table of width 50% therefore has fixed_width 0 but still follows its table-layout
    // property.
    table->width_not_fixed = !is_pixels(&v);
    table->fixed_width = table->width_not_fixed ? 0 : Geometry_Pixels(&v, -1);
    // table-layout counts for a table with a width, a percentage among them.
    bool width_auto = v.keyword != CSS_KW_NO_KEYWORD;
    // Reuses v, so whatever is needed from the width has to be taken before this call.
    Style_Height(&reader, &v);
    table->height = is_pixels(&v) ? Geometry_Pixels(&v, -1) : GEOMETRY_AUTO;

    Style_BorderWidths(&reader, zoom, table->borders);
    table->border_collapse = keyword_or(&reader, STYLE_ID_BORDER_COLLAPSE, d->border_collapse);
    table->table_layout = width_auto ? d->table_layout : keyword_or(&reader, STYLE_ID_TABLE_LAYOUT, d->table_layout);
    Style_BorderColors(&reader, table->border_colors);
    Style_BorderStyles(&reader, (int32_t *)table->border_styles);
    // Binding the background can fail. The fields filled up to here then stay as written, while
    // the margins, the alignment and the computed records are not touched.
    if (!StyleCalc_Background(view, &reader, box, &table->background))
        return 0;
    table->visibility = StyleCalc_Visibility(view, record, box, &reader);
    StyleCalc_Outline(view, &reader, Style_Color(&reader), &table->outline);
    Style_BorderSpacing(&reader, &table->spacing[0], &table->spacing[1]);

    // Puts the box back to automatic; the width proper comes from the geometry driver that
    // StyleCalc_TableWidth calls.
    box->width = GEOMETRY_AUTO;
    // Margins go to the box itself and paddings to the table record.
    squeezed_edges(view, &reader, box, box->margins, table->paddings);
    table->align = table_alignment(view, record, &reader);

    uint32_t clear = keyword_or(&reader, STYLE_ID_CLEAR, CSS_KW_NONE);
    // The offsets are cleared because they depend on the container's size. relative_offsets fills
    // them in from StyleCalc_TableWidth, and until then no old offset shifts the table.
    update_record(view, box, COMPUTED_BLOCK_GEOMETRY, [&](ComputedRecord *r) {
        r->block.clear = clear;
        r->block.offset_x = r->block.offset_y = 0;
    });
    // The visibility is kept in two places, the table record above and the box's decoration record
    // here, and both have to be refreshed together.
    visibility_record(view, record, box, &reader);
    return 1;
}

int StyleCalc_TablePart(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *wrapper = wrapper_of(record);
    StyleReader reader = reader_of(view, record);
    wrapper->width = GEOMETRY_AUTO;
    wrapper->extent_width = wrapper->extent_height = 0;
    StyleValue width;
    Style_Width(&reader, &width);
    // The flag is written in both directions, so a part whose width changes from auto to a length
    // does not leave the old mark on its parent.
    if (wrapper->parent) {
        if (width.keyword == CSS_KW_AUTO)
            wrapper->parent->flags |= BOX_CHILD_WIDTH_AUTO;
        else
            wrapper->parent->flags &= ~BOX_CHILD_WIDTH_AUTO;
    }
    visibility_record(view, record, wrapper, &reader);
    return 1;
}

int StyleCalc_TableWidth(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *box = record->box;
    if (!box->table)
        return 1;
    StyleReader reader = reader_of(view, record);
    int32_t width, height;
    container(view, record, &width, &height);
    // The container width serves as the line width too. StyleCalc_TableWidthUpdate calls the same
    // driver again with the measured line once the box has a position.
    BoxStyle_ComputeTableWidth(view, record, &reader, box, width, width);
    Style_BorderSpacing(&reader, &box->table->spacing[0], &box->table->spacing[1]);
    // Waits for this point because the offsets are worked out from the container's width and
    // height.
    relative_offsets(view, &reader, box, width, height);
    return 1;
}

int StyleCalc_TableWidthUpdate(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *box = record->box;
    if (!box->table)
        return 1;
    int32_t width, height;
    LayoutBox *containing;
    container(view, record, &width, &height, &containing);
    int32_t line = line_extent(view, containing, box);
    // No measure, or a line as wide as the one recorded in the table, leaves the width alone and
    // saves running the driver again.
    if (line < 0 || line == box->table->line_width)
        return 1;
    StyleReader reader = reader_of(view, record);
    BoxStyle_ComputeTableWidth(view, record, &reader, box, width, line);
    return 1;
}

int StyleCalc_TableWrapperWidth(LayoutStyleView *view, LayoutRecord *record)
{
    StyleReader reader = reader_of(view, record);
    int32_t width, height;
    container(view, record, &width, &height);
    // Without an outer box the driver is handed the same box for the wrapper and for the table.
    BoxStyle_ComputeTableWrapperWidth(view, record, &reader, wrapper_of(record), record->box, width);
    return 1;
}

int StyleCalc_TableBoxWidth(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *wrapper = wrapper_of(record), *box = record->box;
    StyleReader reader = reader_of(view, record);
    int32_t width, height;
    container(view, record, &width, &height);
    // The wrapper is the positioned box; its margins and borders move to
    // the table inside it.
    BoxStyle_ComputePositionedTableWidth(view, record, &reader, wrapper, width, height);
    // Copies the margins before clearing them on the wrapper, since they would count twice if both
    // boxes kept them. When wrapper and table are one box the clearing would wipe the only copy,
    // so the test has to stay.
    if (wrapper != box) {
        std::memcpy(box->margins, wrapper->margins, sizeof box->margins);
        std::memset(wrapper->margins, 0, sizeof wrapper->margins);
        // The borders are cleared without a copy, because the table has its own in LayoutTable,
        // stored by StyleCalc_Table.
        update_record(view, wrapper, COMPUTED_BLOCK_GEOMETRY,
                      [](ComputedRecord *r) { std::memset(r->block.borders, 0, sizeof r->block.borders); });
    }
    return 1;
}

// ---- Cells ----

int Style_CellMetrics(LayoutStyleView *view, LayoutRecord *record, CellMetrics *out)
{
    StyleReader reader = reader_of(view, record);
    StyleValue width;
    Style_Width(&reader, &width);
    // A percentage is reported as automatic with width 0, so a caller sees either a pixel width or
    // none.
    out->width_auto = !is_pixels(&width);
    out->width = out->width_auto ? 0 : Geometry_Pixels(&width, -1);
    Style_BorderWidths(&reader, StyleCalc_LengthZoom(view), out->borders);
    // The null leaves the margins out; CellMetrics receives just borders and paddings.
    squeezed_edges(view, &reader, record->box, nullptr, out->paddings);
    out->border_collapse = keyword_or(&reader, STYLE_ID_BORDER_COLLAPSE, defaults_of(view)->border_collapse);
    return 1;
}

int StyleCalc_Cell(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *box = record->box;
    StyleReader reader = reader_of(view, record);
    uint32_t align = keyword_or(&reader, STYLE_ID_TEXT_ALIGN, defaults_of(view)->text_align);
    update_record(view, box, COMPUTED_BLOCK_GEOMETRY, [&](ComputedRecord *r) {
        BlockGeometry *g = &r->block;
        g->text_align = align;
        // Missing, keyword and percentage limits end as "no maximum" and a minimum of 0, so they
        // do not restrict the cell.
        g->max_width = limit_of(&reader, STYLE_ID_MAX_WIDTH, GEOMETRY_NONE);
        g->min_width = limit_of(&reader, STYLE_ID_MIN_WIDTH, 0);
        g->max_height = limit_of(&reader, STYLE_ID_MAX_HEIGHT, GEOMETRY_NONE);
        g->min_height = limit_of(&reader, STYLE_ID_MIN_HEIGHT, 0);
    });
    // Kind 1 is the context's default but for the visibility.
    uint32_t visibility = StyleCalc_Visibility(view, record, box, &reader);
    ComputedRecord buffer;
    // Starts from null and not from the box's slot, so nothing of the record the box had before
    // carries over. The cell's background, borders and outline go into the cell decoration below.
    ComputedRecord_Init(view, nullptr, &buffer, COMPUTED_BLOCK_DECORATION);
    buffer.block_decoration.visibility = visibility;
    ComputedRecord_Intern(view, &box->records[COMPUTED_BLOCK_DECORATION], &buffer);

    // Reuses the buffer, which is free again once the first record has been interned. This time it
    // starts from the record in the box's slot.
    ComputedRecord_Init(view, box->records[COMPUTED_CELL_DECORATION], &buffer, COMPUTED_CELL_DECORATION);
    CellDecoration *d = &buffer.cell_decoration;
    // On failure the cell decoration is not interned, so the box keeps the one it had, while
    // geometry and visibility are already the new ones.
    if (!StyleCalc_Background(view, &reader, box, &d->background))
        return 0;
    Style_BorderColors(&reader, d->border_colors);
    Style_BorderStyles(&reader, (int32_t *)d->border_styles);
    StyleCalc_Outline(view, &reader, Style_Color(&reader), &d->outline);
    d->visibility = visibility;
    ComputedRecord_Intern(view, &box->records[COMPUTED_CELL_DECORATION], &buffer);

    if (LayoutCell *cell = box->cell) {
        // empty-cells applies to separated borders only; in the collapsing model the flag is
        // cleared even when the property says hide.
        bool separate = keyword_or(&reader, STYLE_ID_BORDER_COLLAPSE, defaults_of(view)->border_collapse) !=
                        CSS_KW_COLLAPSE;
        bool hide = separate && keyword_or(&reader, STYLE_ID_EMPTY_CELLS, 0) == CSS_KW_HIDE;
        cell->flags = hide ? cell->flags | CELL_HIDE_EMPTY : cell->flags & ~CELL_HIDE_EMPTY;
    }
    return 1;
}

int StyleCalc_CellEdges(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *box = record->box;
    LayoutCell *cell = box->cell;
    StyleReader reader = reader_of(view, record);
    if (cell) {
        StyleValue width, height;
        Style_Width(&reader, &width);
        Style_Height(&reader, &height);
        // Flags and sizes are cleared first so that a cell changing from a percentage to pixels
        // ends with one kind set. A size without a flag is 0 and means none was given.
        cell->flags &= ~(uint32_t)(CELL_WIDTH_PX | CELL_WIDTH_PERCENT | CELL_HEIGHT_PX | CELL_HEIGHT_PERCENT);
        cell->width = cell->height = 0;
        // A pixel width of 0 counts as no width, while a pixel height of 0 is kept. A width of
        // 80px is stored as 80 with CELL_WIDTH_PX, one of 25% as 25000 with CELL_WIDTH_PERCENT.
        if (is_pixels(&width) && width.value > 0)
            cell->width = Geometry_Pixels(&width, -1), cell->flags |= CELL_WIDTH_PX;
        else if (Geometry_IsPercent(&width))
            cell->width = percent_of(&width), cell->flags |= CELL_WIDTH_PERCENT;
        if (is_pixels(&height))
            cell->height = Geometry_Pixels(&height, -1), cell->flags |= CELL_HEIGHT_PX;
        else if (Geometry_IsPercent(&height))
            cell->height = percent_of(&height), cell->flags |= CELL_HEIGHT_PERCENT;
    }
    const LayoutTable *table = cell ? cell->table : nullptr;
    // The table's frame and rules bits both bear on a cell's borders, so they are merged into one
    // mask; a cell without a table uses 0.
    uint32_t mask = table ? table->frame_mask | table->rules_mask : 0;
    int32_t widths[4], styles[4];
    Style_BorderWidthsForFrame(&reader, mask, widths, styles);
    // Stores the borders and paddings that StyleCalc_CellWidth later subtracts from the column, so
    // this calculation has to run before that one.
    update_record(view, box, COMPUTED_CELL_EDGES, [&](ComputedRecord *r) {
        squeezed_edges(view, &reader, box, nullptr, r->cell_edges.paddings);
        std::memcpy(r->cell_edges.borders, widths, sizeof widths);
    });
    // StyleCalc_Cell writes the same field with styles read without the mask. This has to run
    // after it, or the styles chosen for the frame are lost.
    update_record(view, box, COMPUTED_CELL_DECORATION, [&](ComputedRecord *r) {
        for (int32_t side = 0; side < 4; side++)
            r->cell_decoration.border_styles[side] = (uint32_t)styles[side];
    });
    return 1;
}

int StyleCalc_CellWidth(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *box = record->box;
    LayoutCell *cell = box->cell;
    StyleReader reader = reader_of(view, record);
    if (cell) {
        int32_t column = cell->column_width;
        ComputedRecord buffer;
        ComputedRecord_Init(view, box->records[COMPUTED_CELL_EDGES], &buffer, COMPUTED_CELL_EDGES);
        CellEdges *e = &buffer.cell_edges;
        // The content width is the column less borders and paddings: a column of 100 with borders
        // of 1 and paddings of 5 on both sides leaves 88. The 64-bit sum cannot overflow with
        // large edges.
        int64_t content = (int64_t)column - e->borders[SIDE_LEFT] - e->borders[SIDE_RIGHT] -
                          e->paddings[SIDE_LEFT] - e->paddings[SIDE_RIGHT];
        // Edges wider than the column are shrunk only when fitting to the screen. The helper works
        // on the buffer's arrays, so the record is interned again to keep the reduced edges.
        // Without the setting the edges stay whole and the content width ends as 0.
        if (content < 0 && view->settings->fit_to_screen) {
            content = Box_ShrinkEdgeArrays(view, column, 1, 0, column, nullptr, e->borders, e->paddings);
            ComputedRecord_Intern(view, &box->records[COMPUTED_CELL_EDGES], &buffer);
        }
        box->width = content < 0 ? 0 : Geometry_Clamp(content);
    }
    StyleValue indent;
    Style_TextIndent(&reader, &indent);
    // A percentage indent is 0 in a cell, whereas StyleCalc_MarqueeWidth resolves it against the
    // container.
    int32_t pixels = Geometry_IsPercent(&indent) ? 0 : Geometry_Pixels(&indent, -1);
    update_record(view, box, COMPUTED_BLOCK_GEOMETRY, [&](ComputedRecord *r) { r->block.text_indent = pixels; });
    return 1;
}

// ---- Captions ----

int StyleCalc_Caption(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *box = record->box;
    StyleReader reader = reader_of(view, record);
    const StyleDefaults *d = defaults_of(view);
    box->width = GEOMETRY_AUTO;
    uint32_t align = keyword_or(&reader, STYLE_ID_TEXT_ALIGN, d->text_align);
    update_record(view, box, COMPUTED_BLOCK_GEOMETRY, [&](ComputedRecord *r) { r->block.text_align = align; });
    visibility_record(view, record, box, &reader);
    // Width, alignment and visibility belong to the box and are set before this test, so a box
    // without a caption record still gets them.
    LayoutCaption *caption = box->caption;
    if (!caption)
        return 1;
    caption->caption_side = keyword_or(&reader, STYLE_ID_CAPTION_SIDE, d->caption_side);
    Style_BorderWidths(&reader, StyleCalc_LengthZoom(view), caption->borders);
    // A caption keeps its margins in its own record along with the paddings, whereas a table's
    // margins go to the box.
    squeezed_edges(view, &reader, box, caption->margins, caption->paddings);
    Style_BorderColors(&reader, caption->border_colors);
    Style_BorderStyles(&reader, (int32_t *)caption->border_styles);
    caption->visibility = StyleCalc_Visibility(view, record, box, &reader);
    StyleCalc_Outline(view, &reader, Style_Color(&reader), &caption->outline);
    // The background comes last, so when it fails the other caption fields are already in place
    // and its result is the result of the calculation.
    return StyleCalc_Background(view, &reader, box, &caption->background);
}

// ---- Marquees ----

int StyleCalc_Marquee(LayoutStyleView *view, LayoutRecord *record)
{
    // inner carries the marquee record and its content, outer the borders and decoration. The two
    // may be the same box, which the tests below allow for.
    LayoutBox *inner = record->box, *outer = wrapper_of(record);
    StyleReader reader = reader_of(view, record);
    if (keyword_or(&reader, STYLE_ID_BOX_SIZING, CSS_KW_CONTENT_BOX) == CSS_KW_BORDER_BOX)
        outer->flags |= BOX_BORDER_BOX;
    else
        outer->flags &= ~BOX_BORDER_BOX;
    // clear has no effect on a box taken out of the flow, so a positioned marquee stores none
    // whatever its style says.
    uint32_t clear = record->code == CODE_MARQUEE_POSITIONED ? (uint32_t)CSS_KW_NONE
                                                              : keyword_or(&reader, STYLE_ID_CLEAR, CSS_KW_NONE);
    uint32_t align = keyword_or(&reader, STYLE_ID_TEXT_ALIGN, defaults_of(view)->text_align);
    int32_t borders[4];
    Style_BorderWidths(&reader, StyleCalc_LengthZoom(view), borders);
    for (LayoutBox *box : {outer, inner}) {
        update_record(view, box, COMPUTED_BLOCK_GEOMETRY, [&](ComputedRecord *r) {
            // With two boxes only the outer one gets the borders, or they would take up space
            // twice. With one box the loop edits it twice, and box == outer holds both times, so
            // the borders survive the second round.
            for (int32_t side = 0; side < 4; side++)
                r->block.borders[side] = box == outer ? borders[side] : 0;
            r->block.clear = clear;
            r->block.text_align = align;
            r->block.offset_x = r->block.offset_y = 0;
        });
    }
    if (outer != inner) {
        if (!StyleCalc_BlockDecoration(view, record, outer, &reader))
            return 0;
        // The outer box has just received the background, so the inner colour is made transparent
        // to let it show through behind the content.
        update_record(view, inner, COMPUTED_BLOCK_DECORATION,
                      [](ComputedRecord *r) { r->block_decoration.background.color = STYLE_TRANSPARENT; });
    }
    outer->flags |= BOX_MARQUEE;
    // Inline marquees are left out, as in marquee_height, and so is a box without a marquee
    // record.
    if (record->code != CODE_MARQUEE_INLINE && inner->marquee)
        fill_marquee(view, &reader, inner->marquee);
    return 1;
}

int StyleCalc_MarqueeWidth(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *outer = wrapper_of(record);
    StyleReader reader = reader_of(view, record);
    int32_t width, height;
    container(view, record, &width, &height);
    BoxStyle_ComputeBlockWidth(view, record, &reader, outer, width, height);
    StyleValue indent;
    Style_TextIndent(&reader, &indent);
    // The container width is the base for a percentage, so an indent of 10% in a container of 300
    // gives 30.
    int32_t pixels = Geometry_Pixels(&indent, width);
    update_record(view, outer, COMPUTED_BLOCK_GEOMETRY, [&](ComputedRecord *r) { r->block.text_indent = pixels; });
    relative_offsets(view, &reader, outer, width, height);
    // Comes after the driver because it judges the height and its limits as they stand in the
    // outer box's geometry record at that moment.
    marquee_height(view, record, outer);
    return 1;
}

int StyleCalc_MarqueeBoxWidth(LayoutStyleView *view, LayoutRecord *record)
{
    // Sizes the outer box alone; the inner one is brought into line by StyleCalc_MarqueeInner.
    LayoutBox *outer = wrapper_of(record);
    StyleReader reader = reader_of(view, record);
    int32_t width, height;
    container(view, record, &width, &height);
    // An automatic width takes all the container offers, within the limits.
    BoxStyle_ComputePositionedWidth(view, record, &reader, outer, width, height, 0, INT32_MAX);
    marquee_height(view, record, outer);
    return 1;
}

int StyleCalc_MarqueeInner(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *inner = record->box, *outer = wrapper_of(record);
    // With a single box there is nothing to copy, and the resets below would wipe its own height,
    // limits and borders.
    if (inner == outer)
        return 1;
    // A vertical marquee's content keeps its own width when the outer box
    // is wider.
    bool vertical = record->code != CODE_MARQUEE_INLINE && vertical_marquee(inner->marquee);
    // For vertical content 200 wide, an outer box of 300 leaves it at 200 and one of 150 cuts it
    // to 150. A negative inner width has not been settled yet and takes the outer one, as does a
    // marquee that is not vertical.
    if (!vertical || inner->width < 0 || outer->width <= inner->width)
        inner->width = outer->width;
    const ComputedRecord *source = ComputedRecord_Get(view, outer->records[COMPUTED_BLOCK_GEOMETRY],
                                                      COMPUTED_BLOCK_GEOMETRY);
    ComputedRecord buffer;
    ComputedRecord_Init(view, inner->records[COMPUTED_BLOCK_GEOMETRY], &buffer, COMPUTED_BLOCK_GEOMETRY);
    // Takes over the whole geometry, indent and alignment included, then undoes what holds for the
    // outer box alone. Height and limits go back to automatic so that the content may be taller
    // than the box it moves in, and the borders are cleared so that they are not counted twice.
    buffer.block = source->block;
    buffer.block.height = GEOMETRY_AUTO;
    buffer.block.max_height = GEOMETRY_NONE;
    buffer.block.min_height = 0;
    std::memset(buffer.block.borders, 0, sizeof buffer.block.borders);
    ComputedRecord_Intern(view, &inner->records[COMPUTED_BLOCK_GEOMETRY], &buffer);
    return 1;
}

int StyleCalc_MarqueeRelayout(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *outer = wrapper_of(record);
    int32_t width, height;
    LayoutBox *containing;
    container(view, record, &width, &height, &containing);
    int32_t line = line_extent(view, containing, outer);
    StyleReader reader = reader_of(view, record);
    // Prefers the line measured at the box's position; a line of 0 counts as a measure, and only a
    // negative result falls back to the container width.
    BoxStyle_ComputeBlockWidth(view, record, &reader, outer, line >= 0 ? line : width, height);
    marquee_height(view, record, outer);
    // Has to follow the driver because it copies the outer width. The result is not tested, since
    // it returns 1 on each path.
    StyleCalc_MarqueeInner(view, record);
    LayoutBox *inner = record->box;
    // The extents start over from the width just set, with no height yet.
    inner->extent_width = inner->width;
    inner->extent_height = 0;
    return 1;
}
