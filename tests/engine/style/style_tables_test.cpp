// style_tables_test.cpp: the style calculations of tables, cells,
// captions and marquees on the stand-in layout view: a table's alignment
// by its auto margins or its parent's presentational alignment, fixed and
// percentage widths, hiding empty cells, cell limits, edges and widths,
// captions, marquee records (loop counts, delays, restriction) and the
// height of vertical marquees.
#include <string>

#include "engine/style/style_geometry_boxes.h"
#include "support/layout_fixture.h"

namespace {

using StyleTables = LayoutStandInTest;

// Each row gets its own parent and table under root_, so no row sees another's styles. The rows
// fix the precedence: auto margins are looked at first, and the parent counts only when neither
// margin is auto. That is why "margin-right: auto" gives left even under a parent with
// ALIGN_ALT_CENTER. A plain CSS_KW_RIGHT on the parent moves text but not the table, which stays
// left.
TEST_F(StyleTables, AlignmentByAutoMarginsOrPresentationalParent)
{
    struct Case {
        const char *name;
        int32_t parent_align;  // 0: none
        const char *block;
        uint32_t align;
    } cases[] = {
        {"both margins auto centre whatever the parent", ALIGN_ALT_RIGHT, "margin: 0 auto", CSS_KW_CENTER},
        {"presentational right", ALIGN_ALT_RIGHT, "", CSS_KW_RIGHT},
        {"presentational centre", ALIGN_ALT_CENTER, "", CSS_KW_CENTER},
        {"presentational left", ALIGN_ALT_LEFT, "", CSS_KW_LEFT},
        {"CSS right is not presentational", CSS_KW_RIGHT, "", CSS_KW_LEFT},
        {"only the left margin auto", 0, "margin-left: auto", CSS_KW_RIGHT},
        {"only the right margin auto", ALIGN_ALT_CENTER, "margin-right: auto", CSS_KW_LEFT},
        {"nothing: the defaults", 0, "", CSS_KW_LEFT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LayoutRecord *parent = Add(root_, CODE_BLOCK, "");
        // The keyword must be on the parent before StyleCalc_Table runs, since the table's
        // alignment is read from there. With 0 the parent's text-align stays undeclared.
        if (c.parent_align)
            SetKeyword(parent, STYLE_ID_TEXT_ALIGN, c.parent_align);
        LayoutRecord *table = Add(parent, CODE_TABLE, c.block);
        ASSERT_EQ(1, StyleCalc_Table(&s_.view, table));
        EXPECT_EQ(c.align, table->box->table->align);
        // StyleCalc_Table leaves the box width at -1. The used width is a separate step,
        // StyleCalc_TableWidth, which this test does not run.
        EXPECT_EQ(-1, table->box->width);
    }
}

// One table each with a fixed, a percentage and an automatic width goes through StyleCalc_Table
// and then StyleCalc_TableWidth. The order matters: the first fills the table record from the
// style, the second works out the used width from it.
TEST_F(StyleTables, TableRecordFromStyle)
{
    LayoutRecord *fixed = Add(root_, CODE_TABLE,
                              "width: 300px; height: 40px; table-layout: fixed; border: 3px solid red; "
                              "padding: 2px; border-spacing: 4px 6px; clear: left; outline: 1px auto");
    ASSERT_EQ(1, StyleCalc_Table(&s_.view, fixed));
    ASSERT_EQ(1, StyleCalc_TableWidth(&s_.view, fixed));
    const LayoutTable *t = fixed->box->table;
    EXPECT_EQ(300, t->fixed_width);
    EXPECT_EQ(0, t->width_not_fixed);
    EXPECT_EQ(40, t->height);
    EXPECT_EQ((uint32_t)CSS_KW_FIXED, t->table_layout);
    EXPECT_EQ(3, t->borders[SIDE_LEFT]);
    EXPECT_EQ(0xff0000u, t->border_colors[SIDE_TOP]);
    EXPECT_EQ(2, t->paddings[SIDE_RIGHT]);
    // The two border-spacing values keep their CSS order: index 0 is the horizontal gap, index 1
    // the vertical one.
    EXPECT_EQ(4, t->spacing[0]);
    EXPECT_EQ(6, t->spacing[1]);
    EXPECT_EQ((uint32_t)CSS_KW_SOLID, t->outline.style);  // auto is stored as solid
    // The used width equals the declared 300 although the table has 3-pixel borders and 2-pixel
    // paddings: the edges are neither added to a fixed width nor taken from it.
    EXPECT_EQ(300, t->width);
    // Clear is not part of the table record; it goes to the box's block geometry.
    EXPECT_EQ((uint32_t)CSS_KW_LEFT, Record(fixed->box, COMPUTED_BLOCK_GEOMETRY)->block.clear);

    // A percentage width is no fixed width; the used width comes from the
    // container, and the table's layout from its style as with a fixed one.
    LayoutRecord *percent = Add(root_, CODE_TABLE, "width: 50%; height: 10%; table-layout: fixed");
    ASSERT_EQ(1, StyleCalc_Table(&s_.view, percent));
    ASSERT_EQ(1, StyleCalc_TableWidth(&s_.view, percent));
    t = percent->box->table;
    EXPECT_EQ(0, t->fixed_width);
    EXPECT_EQ(1, t->width_not_fixed);
    EXPECT_EQ((uint32_t)CSS_KW_FIXED, t->table_layout);
    // Half of the 500-pixel container.
    EXPECT_EQ(250, t->width);
    // The two flags differ: width_not_fixed is set for percentage and automatic widths alike,
    // width_auto only for the automatic one.
    EXPECT_EQ(0, t->width_auto);

    // An automatic width takes the defaults' layout whatever the style says.
    LayoutRecord *automatic = Add(root_, CODE_TABLE, "table-layout: fixed");
    ASSERT_EQ(1, StyleCalc_Table(&s_.view, automatic));
    ASSERT_EQ(1, StyleCalc_TableWidth(&s_.view, automatic));
    t = automatic->box->table;
    EXPECT_EQ(1, t->width_not_fixed);
    // The style says fixed, yet the record reads auto, because the table has no declared width.
    EXPECT_EQ((uint32_t)CSS_KW_AUTO, t->table_layout);
    EXPECT_EQ(1, t->width_auto);
}

// The table is calculated twice on the same record, so the test also shows that a calculation that
// failed for want of image memory can be repeated once memory is there.
TEST_F(StyleTables, TableBackgroundOutOfMemoryFails)
{
    LayoutRecord *table = Add(root_, CODE_TABLE, "background-image: url(a.png)");
    s_.image_budget = 0;
    EXPECT_EQ(0, StyleCalc_Table(&s_.view, table));
    s_.image_budget = -1;
    EXPECT_EQ(1, StyleCalc_Table(&s_.view, table));
    EXPECT_NE(nullptr, table->box->table->background.image);
}

TEST_F(StyleTables, EmptyCellsHideOnlyWithSeparatedBorders)
{
    // The third row declares no border-collapse and still hides, so undeclared borders count as
    // separated. In the last row the cell declares nothing and takes empty-cells from its table.
    struct Case {
        const char *table, *cell;
        bool hide;
    } cases[] = {
        {"border-collapse: separate", "empty-cells: hide", true},
        {"border-collapse: collapse", "empty-cells: hide", false},
        {"", "empty-cells: hide", true},
        {"border-collapse: separate", "empty-cells: show", false},
        {"border-collapse: separate; empty-cells: hide", "", true},  // inherited
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.table) + " / " + c.cell);
        LayoutRecord *table = Add(root_, CODE_TABLE, c.table);
        LayoutRecord *cell = Add(table, CODE_CELL, c.cell);
        // The flag starts as the opposite of the expected result, so a calculation that left it
        // untouched would fail in every row.
        cell->box->cell->flags = c.hide ? 0u : (uint32_t)CELL_HIDE_EMPTY;  // the calculation sets or clears it
        ASSERT_EQ(1, StyleCalc_Cell(&s_.view, cell));
        EXPECT_EQ(c.hide, (cell->box->cell->flags & CELL_HIDE_EMPTY) != 0);
    }
}

TEST_F(StyleTables, CellLimitsAndDecoration)
{
    LayoutRecord *table = Add(root_, CODE_TABLE, "");
    LayoutRecord *cell = Add(table, CODE_CELL,
                             "min-width: 20%; max-width: 50%; min-height: 30px; max-height: 80px; "
                             "text-align: center; background-color: #00ff00; border-left: 2px dotted blue");
    ASSERT_EQ(1, StyleCalc_Cell(&s_.view, cell));
    const BlockGeometry &g = Record(cell->box, COMPUTED_BLOCK_GEOMETRY)->block;
    // Percentage limits do not bind a cell: a min-width of 20% becomes 0 and a max-width of 50%
    // becomes GEOMETRY_NONE, while the pixel heights are kept as they are. The cell with a 20px
    // min-width below is the contrast.
    EXPECT_EQ(0, g.min_width);
    EXPECT_EQ(GEOMETRY_NONE, g.max_width);
    EXPECT_EQ(30, g.min_height);
    EXPECT_EQ(80, g.max_height);
    EXPECT_EQ((uint32_t)CSS_KW_CENTER, g.text_align);
    const CellDecoration &d = Record(cell->box, COMPUTED_CELL_DECORATION)->cell_decoration;
    EXPECT_EQ(0x00ff00u, d.background.color);
    EXPECT_EQ((uint32_t)CSS_KW_DOTTED, d.border_styles[SIDE_LEFT]);
    EXPECT_EQ(0x0000ffu, d.border_colors[SIDE_LEFT]);

    LayoutRecord *pixels = Add(table, CODE_CELL, "min-width: 20px");
    ASSERT_EQ(1, StyleCalc_Cell(&s_.view, pixels));
    EXPECT_EQ(20, Record(pixels->box, COMPUTED_BLOCK_GEOMETRY)->block.min_width);
}

TEST_F(StyleTables, CellEdgesAndWidths)
{
    // The flags tell the unit of the stored number: pixels as they are, percentages in
    // thousandths, so 50% is 50000. A width of 0 sets no flag and cannot be told from an
    // undeclared one.
    struct Case {
        const char *block;
        uint32_t flags;
        int32_t width, height;
    } cases[] = {
        {"width: 40px; height: 20px", CELL_WIDTH_PX | CELL_HEIGHT_PX, 40, 20},
        {"width: 50%; height: 25%", CELL_WIDTH_PERCENT | CELL_HEIGHT_PERCENT, 50000, 25000},
        {"width: 0", 0, 0, 0},
        {"", 0, 0, 0},
    };
    LayoutRecord *table = Add(root_, CODE_TABLE, "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        LayoutRecord *cell = Add(table, CODE_CELL, c.block);
        ASSERT_EQ(1, StyleCalc_CellEdges(&s_.view, cell));
        EXPECT_EQ(c.flags, cell->box->cell->flags);
        EXPECT_EQ(c.width, cell->box->cell->width);
        EXPECT_EQ(c.height, cell->box->cell->height);
    }

    // The table's frame mask gives a 1-pixel inset top border unless the
    // cell sets its own; paddings go to the cell's edges.
    table->box->table->frame_mask = 10;
    LayoutRecord *framed = Add(table, CODE_CELL, "padding: 10px; border-left: 5px solid");
    ASSERT_EQ(1, StyleCalc_CellEdges(&s_.view, framed));
    const CellEdges &e = Record(framed->box, COMPUTED_CELL_EDGES)->cell_edges;
    // The top border comes from the table's frame mask, the left one from the cell's own
    // declaration, which wins over the mask for that side.
    EXPECT_EQ(1, e.borders[SIDE_TOP]);
    EXPECT_EQ(5, e.borders[SIDE_LEFT]);
    EXPECT_EQ(10, e.paddings[SIDE_RIGHT]);
    EXPECT_EQ((uint32_t)CSS_KW_INSET,
              Record(framed->box, COMPUTED_CELL_DECORATION)->cell_decoration.border_styles[SIDE_TOP]);

    // Content width: the column less borders and paddings; under the
    // fit-to-screen option a narrow column shrinks them.
    framed->box->cell->column_width = 100;
    LayoutStandIn_Declare(&s_, framed, "padding: 10px; border-left: 5px solid; border-right: 5px solid; "
                                       "text-indent: 12px");
    // New declarations reach the layout in steps: Compute resolves them, StyleCalc_CellEdges
    // writes borders and paddings, and StyleCalc_CellWidth then subtracts those edges. Skipping
    // one would measure with the old edges.
    Compute(framed);
    ASSERT_EQ(1, StyleCalc_CellEdges(&s_.view, framed));
    ASSERT_EQ(1, StyleCalc_CellWidth(&s_.view, framed));
    // 100 less two borders of 5 and two paddings of 10.
    EXPECT_EQ(70, framed->box->width);
    EXPECT_EQ(12, Record(framed->box, COMPUTED_BLOCK_GEOMETRY)->block.text_indent);

    framed->box->cell->column_width = 20;
    ASSERT_EQ(1, StyleCalc_CellWidth(&s_.view, framed));
    // The edges take 30 of the 20 pixels; the width stops at 0 and does not go negative.
    EXPECT_EQ(0, framed->box->width);
    EXPECT_EQ(10, Record(framed->box, COMPUTED_CELL_EDGES)->cell_edges.paddings[SIDE_LEFT]);  // no fitting
    s_.settings.fit_to_screen = 1;
    ASSERT_EQ(1, StyleCalc_CellWidth(&s_.view, framed));
    EXPECT_EQ(0, framed->box->width);
    // Only the paddings give way. The column of 20 less two borders of 5 leaves 10, which two
    // paddings of 5 fill exactly, so the content width is still 0. The shrunk values are written
    // back to the cell's edge record.
    EXPECT_EQ(5, Record(framed->box, COMPUTED_CELL_EDGES)->cell_edges.paddings[SIDE_LEFT]);
    EXPECT_EQ(5, Record(framed->box, COMPUTED_CELL_EDGES)->cell_edges.borders[SIDE_LEFT]);

    LayoutStandIn_Declare(&s_, framed, "text-indent: 10%");
    Compute(framed);
    ASSERT_EQ(1, StyleCalc_CellWidth(&s_.view, framed));
    // The 12 pixels stored earlier must be overwritten: a percentage indent gives 0 here, where
    // the content width is 0 as well.
    EXPECT_EQ(0, Record(framed->box, COMPUTED_BLOCK_GEOMETRY)->block.text_indent);

    CellMetrics m;
    LayoutRecord *measured = Add(table, CODE_CELL, "width: 50%; border-collapse: collapse; padding-left: 3px");
    // The metrics are filled straight from the style into the caller's record, with no StyleCalc
    // call on this cell first. A percentage width is reported as automatic with width 0.
    ASSERT_EQ(1, Style_CellMetrics(&s_.view, measured, &m));
    EXPECT_EQ(0, m.width);
    EXPECT_EQ(1, m.width_auto);
    EXPECT_EQ(3, m.paddings[SIDE_LEFT]);
    EXPECT_EQ((uint32_t)CSS_KW_COLLAPSE, m.border_collapse);
}

TEST_F(StyleTables, Caption)
{
    LayoutRecord *table = Add(root_, CODE_TABLE, "");
    LayoutRecord *caption = Add(table, CODE_CAPTION,
                                "caption-side: bottom; margin: 4px; padding: 2px; border: 1px solid; "
                                "text-align: right; background-color: yellow");
    // A stale width, to show that the calculation resets it to -1.
    caption->box->width = 99;
    ASSERT_EQ(1, StyleCalc_Caption(&s_.view, caption));
    const LayoutCaption *c = caption->box->caption;
    EXPECT_EQ(-1, caption->box->width);
    EXPECT_EQ((uint32_t)CSS_KW_BOTTOM, c->caption_side);
    EXPECT_EQ(4, c->margins[SIDE_TOP]);
    EXPECT_EQ(2, c->paddings[SIDE_LEFT]);
    EXPECT_EQ(1, c->borders[SIDE_BOTTOM]);
    EXPECT_EQ(0xffff00u, c->background.color);
    EXPECT_EQ((uint32_t)CSS_KW_RIGHT, Record(caption->box, COMPUTED_BLOCK_GEOMETRY)->block.text_align);

    s_.settings.narrow = NARROW_VERTICAL;
    // The narrow setting is read during the calculation, so the caption must be calculated again.
    // The pointer c still refers to the same record and shows the new values. Only the vertical
    // margin is squeezed; the left one keeps its 4 pixels.
    ASSERT_EQ(1, StyleCalc_Caption(&s_.view, caption));
    EXPECT_EQ(0, c->margins[SIDE_TOP]);  // squeezed
    EXPECT_EQ(4, c->margins[SIDE_LEFT]);
}

TEST_F(StyleTables, MarqueeRecords)
{
    // With no loop count, the result depends on the row: slide runs once, scroll with the default
    // sheet's display runs forever, and the author's marquee, which ends up as scroll too, runs
    // once. The delay follows the speed: 60 for fast, 90 when unset, 150 for slow.
    struct Case {
        const char *name;
        int32_t style;            // -1: unset
        int32_t loop;             // -2: unset, -1: infinite
        int32_t speed;            // keyword, or -1 unset
        bool author_display;      // display set by the author, else by the default sheet
        int32_t want_loop, want_delay;
        bool want_restricted;
        bool want_stop_natural;   // scrolling marquees end at their natural place
    } cases[] = {
        {"slide without a loop count runs once", CSS_KW_SLIDE, -2, -1, false, 1, 90, false, false},
        {"scroll without a loop count runs forever", CSS_KW_SCROLL, -2, CSS_KW_FAST, false, -1, 60, false, true},
        {"author display: defaults", -1, -2, CSS_KW_SLOW, true, 1, 150, true, true},
        {"a loop count", CSS_KW_SCROLL, 3, -1, false, 3, 90, false, true},
        {"infinite", CSS_KW_SLIDE, -1, -1, false, -1, 90, false, false},
        {"alternate", CSS_KW_ALTERNATE, 2, -1, false, 2, 90, false, false},
    };
    // The option is on for every row, so the rows expecting no restriction show that it spares
    // marquees displayed by the default sheet.
    s_.settings.restrict_marquees = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LayoutRecord *r = Add(root_, CODE_MARQUEE, "");
        uint8_t origin = c.author_display ? STYLE_ORIGIN_LEVEL2 : STYLE_ORIGIN_LEVEL0;
        SetKeyword(r, STYLE_ID_DISPLAY, CSS_KW_WAP_MARQUEE, origin);
        if (c.style >= 0)
            SetKeyword(r, STYLE_ID_WAP_MARQUEE_STYLE, c.style);
        // Infinite is a keyword and a count is a number, so they are set differently; -2 passes
        // both branches and leaves the property undeclared.
        if (c.loop == -1)
            SetKeyword(r, STYLE_ID_WAP_MARQUEE_LOOP, CSS_KW_INFINITE);
        else if (c.loop >= 0)
            SetNumber(r, STYLE_ID_WAP_MARQUEE_LOOP, STYLE_UNIT_NUMBER, c.loop);
        if (c.speed >= 0)
            SetKeyword(r, STYLE_ID_WAP_MARQUEE_SPEED, c.speed);
        ASSERT_EQ(1, StyleCalc_Marquee(&s_.view, r));
        const LayoutMarquee *m = r->box->marquee;
        EXPECT_EQ(c.want_loop, m->loop);
        EXPECT_EQ(c.want_delay, m->delay);
        EXPECT_EQ(c.want_restricted, m->restricted != 0);
        EXPECT_EQ(c.want_stop_natural, m->stop_natural != 0);
        EXPECT_EQ((uint32_t)(c.style >= 0 ? c.style : CSS_KW_SCROLL), m->style);
        EXPECT_EQ((uint32_t)CSS_KW_RTL, m->direction);
        EXPECT_EQ((uint32_t)CSS_KW_WAP_MARQUEE, m->display);
        // The flag sits on the outer box, while the marquee record hangs on the inner one.
        EXPECT_TRUE(r->outer->flags & BOX_MARQUEE);
    }
}

TEST_F(StyleTables, MarqueeBoxesAndVerticalHeight)
{
    // With direction 173 or 174 and no declared height, the marquee gets 200, which the limits
    // then adjust: a maximum of 150 lowers it, a minimum of 250 raises it. A declared 40 is used
    // as it is, and the rtl row keeps the automatic -1.
    struct Case {
        const char *block;
        int32_t direction;
        int32_t height;
    } cases[] = {
        {"border: 2px solid", 174, 200},
        {"max-height: 150px", 173, 150},
        {"min-height: 250px", 174, 250},
        {"height: 40px", 174, 40},
        {"", CSS_KW_RTL, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        LayoutRecord *r = Add(root_, CODE_MARQUEE, c.block);
        SetKeyword(r, STYLE_ID_WAP_MARQUEE_DIR, c.direction);
        ASSERT_EQ(1, StyleCalc_Marquee(&s_.view, r));
        ASSERT_EQ(1, StyleCalc_MarqueeWidth(&s_.view, r));
        // This step comes last because the inner box copies the width that StyleCalc_MarqueeWidth
        // has given the outer one.
        ASSERT_EQ(1, StyleCalc_MarqueeInner(&s_.view, r));
        EXPECT_EQ(c.height, Record(r->outer, COMPUTED_BLOCK_GEOMETRY)->block.height);
        // The inner box takes the outer's width, no borders, no height.
        const BlockGeometry &inner = Record(r->box, COMPUTED_BLOCK_GEOMETRY)->block;
        EXPECT_EQ(-1, inner.height);
        EXPECT_EQ(0, inner.borders[SIDE_LEFT]);
        EXPECT_EQ(r->outer->width, r->box->width);
    }
    LayoutRecord *bordered = Add(root_, CODE_MARQUEE, "border: 2px solid; background-color: red");
    ASSERT_EQ(1, StyleCalc_Marquee(&s_.view, bordered));
    ASSERT_EQ(1, StyleCalc_MarqueeWidth(&s_.view, bordered));
    // 500 less two borders of 2.
    EXPECT_EQ(496, bordered->outer->width);
    EXPECT_EQ(2, Record(bordered->outer, COMPUTED_BLOCK_GEOMETRY)->block.borders[SIDE_LEFT]);
    EXPECT_EQ(0xff0000u, Record(bordered->outer, COMPUTED_BLOCK_DECORATION)->block_decoration.background.color);
    // Border and background belong to the outer box alone; the inner box stays transparent.
    EXPECT_EQ(STYLE_TRANSPARENT, Record(bordered->box, COMPUTED_BLOCK_DECORATION)->block_decoration.background.color);

    // A positioned marquee with an automatic width takes the container's
    // width less its edges.
    LayoutRecord *positioned = Add(root_, CODE_MARQUEE_POSITIONED, "position: absolute; padding: 0 5px; left: 0");
    SetKeyword(positioned, STYLE_ID_WAP_MARQUEE_DIR, 173);
    ASSERT_EQ(1, StyleCalc_Marquee(&s_.view, positioned));
    ASSERT_EQ(1, StyleCalc_MarqueeBoxWidth(&s_.view, positioned));
    // 500 less two paddings of 5.
    EXPECT_EQ(490, positioned->outer->width);
    EXPECT_EQ(200, Record(positioned->outer, COMPUTED_BLOCK_GEOMETRY)->block.height);
}

TEST_F(StyleTables, RelayoutAgainstTheLine)
{
    LayoutRecord *table = Add(root_, CODE_TABLE, "margin: 0 10px");
    ASSERT_EQ(1, StyleCalc_Table(&s_.view, table));
    ASSERT_EQ(1, StyleCalc_TableWidth(&s_.view, table));
    EXPECT_EQ(480, table->box->table->width);
    s_.line_right = 300;  // a float narrows the line
    // Only the width is redone for the narrower line; the table record from StyleCalc_Table is
    // reused. The result is 300 less the two margins of 10.
    ASSERT_EQ(1, StyleCalc_TableWidthUpdate(&s_.view, table));
    EXPECT_EQ(280, table->box->table->width);
    // A percentage stays one of the containing block, beside the float too.
    s_.line_right = 500;
    LayoutRecord *percent = Add(root_, CODE_TABLE, "width: 50%; margin: 0 10%");
    ASSERT_EQ(1, StyleCalc_Table(&s_.view, percent));
    ASSERT_EQ(1, StyleCalc_TableWidth(&s_.view, percent));
    EXPECT_EQ(250, percent->box->table->width);
    EXPECT_EQ(50, percent->box->margins[SIDE_LEFT]);
    s_.line_right = 300;
    ASSERT_EQ(1, StyleCalc_TableWidthUpdate(&s_.view, percent));
    // Taken from the line, the width would have been 150 and the margins 30. Both keep to the
    // 500-pixel block, and only line_width records the 300 of the line.
    EXPECT_EQ(250, percent->box->table->width);
    EXPECT_EQ(50, percent->box->margins[SIDE_LEFT]);
    EXPECT_EQ(300, percent->box->table->line_width);

    LayoutRecord *marquee = Add(root_, CODE_MARQUEE, "padding: 0 4px");
    ASSERT_EQ(1, StyleCalc_Marquee(&s_.view, marquee));
    ASSERT_EQ(1, StyleCalc_MarqueeWidth(&s_.view, marquee));
    // The line still ends at 300 here, yet the first calculation uses the container: 500 less two
    // paddings of 4. Only StyleCalc_MarqueeRelayout turns to the line, giving 300 less 8, and it
    // updates the outer width, the inner width and the inner extent together.
    EXPECT_EQ(492, marquee->outer->width);
    ASSERT_EQ(1, StyleCalc_MarqueeRelayout(&s_.view, marquee));
    EXPECT_EQ(292, marquee->outer->width);
    EXPECT_EQ(292, marquee->box->width);
    EXPECT_EQ(292, marquee->box->extent_width);
}

}  // namespace
