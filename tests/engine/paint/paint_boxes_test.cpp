// Box painters: block and table backgrounds and borders, outlines, text
// runs with decorations, selection, contrast and blinking, and the boxes of
// inline elements, read back from the display log.
#include "box_painters_fixture.h"
#include "support/raster_display.h"

namespace {
// ---- Contrast

TEST(PaintContrast, CorrectsColoursTooCloseToTheBackground)
{
    const struct {
        uint32_t c, b;
        int32_t threshold;
        uint32_t want;
    } cases[] = {
        {0x000000, 0x000000, 50, 0xffffff},  // black on black: white
        {0x202020, 0x000000, 50, 0xffffff},  // grey 32 on black: difference 32
        {0x000000, 0xffffff, 50, 0x000000},  // black on white kept
        {0x000000, NONE, 50, 0xffffff},      // no background counts as black
        {NONE, 0x000000, 50, NONE},          // no colour stays none
        {0xffffff, 0xffffff, 50, 0x000000},  // white on white: black
        {0x404040, 0x000000, 64, 0x404040},  // difference 64 reaches the threshold
        {0x404040, 0x000000, 65, 0xffffff},
        {0x7c7c7c, 0x7c7c7c, 1, 0xffffff},   // luminance 124 is dark
        {0x7d7d7d, 0x7d7d7d, 1, 0x000000},   // 125 is light
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.want, Paint_ContrastColor(c.c, c.b, c.threshold)) << std::hex << c.c << " on " << c.b;
}

// ---- Blocks

TEST_F(BoxPainters, BlockBackgroundAndBorder)
{
    LayoutElementBox *k = Box(&TopFlow()->node, {10, 20, 100, 50});
    Borders(k, {1, 2, 3, 4});
    Decorate(k, 0xff0000, {0x00ff00, NONE, 0x0000ff, 0x123456}, {SOLID, DASHED, DOTTED, DOUBLE});
    ps_.tx = 5;
    ps_.ty = 6;
    rd_.log.clear();
    Paint_BlockBackground(view_, &ps_, k);
    uint32_t packed = SOLID | DASHED << 8 | DOTTED << 16 | DOUBLE << 24;
    char border[160];
    std::snprintf(border, sizeof border, "draw_border 15,26,100,50 19,27,94,46 0xff00 0xff000000 0xff 0x123456 %#x",
                  packed);
    EXPECT_EQ((std::vector<std::string>{"fill_rect 0x70 0x1 15,26,100,50 16711680", border}), Drawn());
}

TEST_F(BoxPainters, BlockCasesThatPaintLess)
{
    // Relatively positioned: moved by its offsets (the fill cut to the
    // frame, the border passed whole). Root block: border only.
    // Hidden: nothing. No decoration record: nothing.
    LayoutElementBox *rel = Box(&TopFlow()->node, {0, 0, 20, 10}, CONSTRUCT_BLOCK, ELEMENT_RELATIVE);
    Geometry(rel, [](BlockGeometry &g) { g.offset_x = 3, g.offset_y = -2; });
    Decorate(rel, 0x111111, {NONE, NONE, NONE, NONE}, {95, 95, 95, 95});
    rd_.log.clear();
    Paint_BlockBackground(view_, &ps_, rel);
    EXPECT_EQ((std::vector<std::string>{"fill_rect 0x70 0x1 3,0,20,8 1118481",
                                        "draw_border 3,-2,20,10 3,-2,20,10 0xff000000 0xff000000 0xff000000 "
                                        "0xff000000 0x5f5f5f5f"}),
              Drawn());

    LayoutElementBox *root = RootBox();
    BoxRect r{0, 0, 50, 40};
    Box_SetRect(&root->node, &r);
    Borders(root, {2, 2, 2, 2});
    Decorate(root, 0x222222, {1, 1, 1, 1}, {SOLID, SOLID, SOLID, SOLID});
    rd_.log.clear();
    Paint_BlockBackground(view_, &ps_, root);
    ASSERT_EQ(1u, Drawn().size());
    EXPECT_EQ(0u, Drawn()[0].find("draw_border 0,0,50,40 2,2,46,36"));

    LayoutElementBox *hidden = Box(&TopFlow()->node, {0, 0, 20, 10});
    Decorate(hidden, 0x333333, {1, 1, 1, 1}, {SOLID, SOLID, SOLID, SOLID}, 58);
    LayoutElementBox *plain = Box(&TopFlow()->node, {0, 0, 20, 10});
    rd_.log.clear();
    Paint_BlockBackground(view_, &ps_, hidden);
    Paint_BlockBackground(view_, &ps_, plain);
    EXPECT_EQ(std::vector<std::string>{}, Drawn());
}

// ---- Outlines

TEST_F(BoxPainters, OutlinesAroundAndInside)
{
    const struct {
        Rect box;
        int32_t width, offset;
        const char *want;  // null: nothing drawn
    } cases[] = {
        {{10, 10, 20, 10}, 2, 0, "draw_border 8,8,24,14 10,10,20,10"},
        {{10, 10, 20, 10}, 1, 3, "draw_border 6,6,28,18 7,7,26,16"},
        {{10, 10, 20, 10}, 0, 0, nullptr},
        // A 12-pixel box with offset -10: width 3 has no outer width left;
        // width 5 collapses the inner rectangle to its middle.
        {{0, 0, 12, 12}, 3, -10, nullptr},
        {{0, 0, 12, 12}, 5, -10, "draw_border 5,5,2,2 6,6,0,0"},
        {{0, 0, 12, 30}, 5, -10, "draw_border 5,5,2,20 6,10,0,10"},
    };
    for (const auto &c : cases) {
        rd_.log.clear();
        Paint_Outline(view_, (DisplayGc)1, &c.box, c.width, 0x00aa00, SOLID, c.offset);
        auto drawn = Drawn();
        if (!c.want) {
            EXPECT_EQ(std::vector<std::string>{}, drawn) << c.width << " " << c.offset;
            continue;
        }
        ASSERT_EQ(1u, drawn.size());
        EXPECT_EQ(std::string(c.want) + " 0xaa00 0xaa00 0xaa00 0xaa00 0x83838383", drawn[0]);
    }
}

TEST_F(BoxPainters, NegativeOffsetOutlineInPixels)
{
    // Around a 12-pixel box at x 20, offset -10 and width 5 paint one
    // column 2 pixels wide from 25 to 27; width 3 paints nothing.
    for (int32_t width : {3, 5}) {
        RasterDisplay raster(60, 40);
        window_->display_record = &raster.record;
        Rect box = {20, 10, 12, 12};
        Paint_Outline(view_, (DisplayGc)1, &box, width, 0x000000, SOLID, -10);
        std::string row;
        for (int32_t x = 18; x < 34; x++)
            row += raster.Pixel(x, 16) == 0 ? '#' : '.';
        EXPECT_EQ(width == 5 ? ".......##......." : "................", row) << width;
        window_->display_record = &rd_.record;
    }
}

// ---- Tables

// A paint area that holds every box of these tests.
const Rect kEverywhere = {-100000, -100000, 200000, 200000};

TEST_F(BoxPainters, EmptyCellsHideTheirBorderOnly)
{
    LayoutTableBox *table = Table({5, 5, 100, 40});
    LayoutRow *row = Row(table);
    ASSERT_NE(nullptr, row);
    const struct {
        uint32_t cell_flags;  // CELL_HIDE_EMPTY of the style
        uint32_t box_flags;   // content class of the built cell
        bool border;
    } cases[] = {
        {CELL_HIDE_EMPTY, CELL_PLACED | CELL_CLASS_EMPTY, false},
        {0, CELL_PLACED | CELL_CLASS_EMPTY, true},  // collapsing borders: the style step leaves the flag clear
        {CELL_HIDE_EMPTY, CELL_PLACED | CELL_CLASS_TEXT, true},
    };
    int32_t x = 0;
    std::vector<std::string> want;
    for (const auto &c : cases) {
        LayoutCellBox *cell = Cell(row, {x, 0, 30, 20}, c.box_flags, 0x445566);
        cell->cell.flags = c.cell_flags;
        want.push_back("fill_rect 0x70 0x1 " + std::to_string(x + 5) + ",5,30,20 4478310");
        x += 30;
    }
    want.push_back("draw_border 5,5,100,40 5,5,100,40 0xff000000 0xff000000 0xff000000 0xff000000 0x5f5f5f5f");
    x = 0;
    for (const auto &c : cases) {
        if (c.border)
            want.push_back("draw_border " + std::to_string(x + 5) + ",5,30,20 " + std::to_string(x + 6) +
                           ",6,28,18 0x445566 0x445566 0x445566 0x445566 0x83838383");
        x += 30;
    }
    rd_.log.clear();
    Paint_TableBackgrounds(view_, &ps_, table, &kEverywhere);
    EXPECT_EQ(want, Drawn());
    EXPECT_EQ(0, ps_.tx);
    EXPECT_EQ(0, ps_.ty);
}

TEST_F(BoxPainters, UnplacedCellEndsItsRowGroupInBothPasses)
{
    // Group one: a placed cell, an unplaced one, a placed one after it;
    // group two: a placed cell.
    LayoutTableBox *table = Table({0, 0, 100, 40});
    LayoutRow *first = Row(table), *second = Row(table);
    ASSERT_NE(nullptr, second);
    Cell(first, {0, 0, 10, 10}, CELL_PLACED, 0x01);
    Cell(first, {10, 0, 10, 10}, 0, 0x02);
    Cell(first, {20, 0, 10, 10}, CELL_PLACED, 0x03);
    Cell(second, {30, 0, 10, 10}, CELL_PLACED, 0x04);
    rd_.log.clear();
    Paint_TableBackgrounds(view_, &ps_, table, &kEverywhere);
    EXPECT_EQ((std::vector<uint32_t>{0x01, 0x02, 0x04}), Fills());
    std::vector<std::string> borders;
    for (const std::string &line : Drawn({"draw_border"}))
        borders.push_back(line.substr(line.rfind(' ', line.rfind(' ') - 1) + 1));
    // The table's own border, then cells 1, 2 and 4 (colour word, style word).
    EXPECT_EQ((std::vector<std::string>{"0xff000000 0x5f5f5f5f", "0x1 0x83838383", "0x2 0x83838383",
                                        "0x4 0x83838383"}),
              borders);
}

// Rows whose known reach lies wholly outside the painted area are passed
// over; without known reaches (the table's or the row's mark clear) every
// row is painted as before, but while the table is laid out again (its
// grid stands) a row its last placing did not place is not painted yet.
TEST_F(BoxPainters, RowsOutsideThePaintedAreaArePassedOver)
{
    const struct {
        const char *what;
        Rect paint;
        bool table_knows;
        int unknown_row;  // -1 none
        std::vector<uint32_t> fills;
        bool in_layout = false;
    } cases[] = {
        {"middle row", {0, 30, 100, 30}, true, -1, {0x02}},
        {"edges only touch", {0, 30, 100, 1}, true, -1, {0x02}},
        {"first two rows", {0, 10, 100, 30}, true, -1, {0x01, 0x02}},
        {"below every row", {0, 200, 100, 30}, true, -1, {}},
        {"reaches not known", {0, 30, 100, 30}, false, -1, {0x01, 0x02, 0x03}},
        {"one row's reach not known", {0, 30, 100, 30}, true, 2, {0x02, 0x03}},
        {"a row not placed while the table is laid out", {0, 30, 100, 30}, true, 2, {0x02}, true},
        {"the first row not placed while the table is laid out", {0, 0, 100, 90}, true, 0, {0x02, 0x03}, true},
    };
    for (const auto &c : cases) {
        LayoutTableBox *table = Table({0, 0, 100, 90});
        for (int k = 0; k < 3; k++) {
            LayoutRow *row = Row(table);
            ASSERT_NE(nullptr, row);
            Cell(row, {0, 30 * k, 100, 30}, CELL_PLACED, 0x01u + (uint32_t)k);
            row->reach_top = 30 * k;
            row->reach_bottom = 30 * k + 30;
            row->reach_known = k == c.unknown_row ? 0 : 1;
        }
        if (c.table_knows)
            table->flags |= TABLE_ROW_REACHES;
        TableLayout grid = {};
        table->grid = c.in_layout ? &grid : nullptr;
        rd_.log.clear();
        Paint_TableBackgrounds(view_, &ps_, table, &c.paint);
        table->grid = nullptr;
        EXPECT_EQ(c.fills, Fills()) << c.what;
        EXPECT_EQ(0, ps_.ty) << c.what;
    }
}

// ---- Text runs

TEST_F(BoxPainters, TextRunsWithColourAndFlags)
{
    LayoutElementBox *k = Box(&TopFlow()->node, {0, 0, 200, 40});
    LayoutInlineBox *s = Inline(k);
    s->box.foreground = 0x336699;
    Format(s, [](InlineFormat &f) { f.direction = CSS_KW_RTL, f.unicode_bidi = CSS_KW_BIDI_OVERRIDE; });
    LayoutLineContainer *c = Container(k, {0, 0, 200, 40});
    PaintLineBox *line = Line(c, 0, 12);
    LayoutTextRun *run = Run(c, s, 0, 5, 2, 1, 10);
    line->first = line->last = &run->node;
    PaintLines(c, 10, 20);
    EXPECT_EQ((std::vector<std::string>{"draw_text 0x1000a \"Hello\" 5 32 0x1 12 21 50 10 3368601 5"}), Drawn());

    // Outside the paint rectangle nothing is drawn and the selection
    // state is marked for working out again.
    ps_.flags = 0;
    PaintLines(c, 10, 20, {0, 100, 50, 50});
    EXPECT_EQ(std::vector<std::string>{}, Drawn());
    EXPECT_NE(0u, ps_.flags & PAINT_RESELECT);
}

// Placeholders and links on a line are records of their own, smaller than
// an inline item: painting gives them an empty rectangle at the line's
// origin instead of reading item words they do not have.
TEST_F(BoxPainters, PlaceholdersOnALineHaveNoRectangle)
{
    LayoutElementBox *k = Box(&TopFlow()->node, {0, 0, 200, 40});
    LayoutLineContainer *c = Container(k, {0, 0, 200, 40});
    PaintLineBox *line = Line(c, 0, 12);
    auto *link = (LayoutPositionedLink *)Box_NewNode(view_, BOX_KIND_POSITIONED_LINK, 0);
    auto *placeholder = (LayoutPositionedPlaceholder *)Box_NewNode(view_, BOX_KIND_POSITIONED_PLACEHOLDER, 0);
    ASSERT_NE(nullptr, link);
    ASSERT_NE(nullptr, placeholder);
    Box_Insert(view_, &c->node, nullptr, &placeholder->node);
    placeholder->link = &link->node;
    placeholder->x = 30;
    placeholder->y = 4;
    line->first = line->last = &placeholder->node;
    PaintLines(c, 10, 20);
    EXPECT_EQ(std::vector<std::string>{}, Drawn());
    EXPECT_TRUE(ps_.item == &placeholder->node);
    EXPECT_EQ(10, ps_.item_rect.x);
    EXPECT_EQ(20, ps_.item_rect.y);
    EXPECT_EQ(0, ps_.item_rect.width);
    EXPECT_EQ(0, ps_.item_rect.height);
}

// A run is drawn in its own box, whatever the run would measure. Here no
// document lies behind the boxes, so line layout's measuring cannot be
// replayed: the run is one piece, drawn whole, and nothing is measured.
TEST_F(BoxPainters, TextRunIsDrawnInItsOwnBoxWithoutMeasuring)
{
    for (int32_t box_width : {50, 46, 1, 64}) {
        Reset();
        LayoutElementBox *k = Box(&TopFlow()->node, {0, 0, 200, 40});
        LayoutInlineBox *s = Inline(k);
        LayoutLineContainer *c = Container(k, {0, 0, 200, 40});
        PaintLineBox *line = Line(c, 0, 10);
        LayoutTextRun *run = Run(c, s, 0, 5, 0, 0, 10);
        TextRun_Width(run) = box_width;
        line->first = line->last = &run->node;
        PaintLines(c, 0, 0);
        EXPECT_EQ((std::vector<std::string>{"draw_text 0x1000a \"Hello\" 5 32 0x1 0 0 " + std::to_string(box_width) +
                                            " 10 0 0"}),
                  Drawn())
            << box_width;
        EXPECT_EQ(0u, rd_.of("measure_text").size()) << box_width;
    }
}

TEST_F(BoxPainters, DecorationThicknessFollowsTheRunHeight)
{
    const struct {
        int32_t height, thickness;
    } cases[] = {{23, 1}, {24, 2}, {47, 2}, {48, 3}};
    for (const auto &c : cases) {
        Reset();
        LayoutElementBox *k = Box(&TopFlow()->node, {0, 0, 200, 60});
        LayoutInlineBox *s = Inline(k);
        s->box.foreground = 0x0000ff;
        s->box.line0_color = 0x00ff00;
        InlineDeco(s, [](InlineDecoration &d) { d.line_colors[0] = 0xff0000, d.line_colors[1] = 0x00ffff; });
        LayoutLineContainer *box = Container(k, {0, 0, 200, 60});
        PaintLineBox *line = Line(box, 0, c.height);
        LayoutTextRun *run = Run(box, s, 0, 2, 0, 0, c.height);
        line->first = line->last = &run->node;
        PaintLines(box, 0, 0);
        int32_t t = c.thickness, h = c.height;
        auto fill = [](int32_t y, int32_t height, uint32_t colour) {
            return "fill_rect 0x70 0x1 0," + std::to_string(y) + ",20," + std::to_string(height) + " " +
                   std::to_string(colour);
        };
        EXPECT_EQ((std::vector<std::string>{fill(h - t, t, 0x00ff00), fill(0, t, 0xff0000),
                                            "draw_text 0x1000a \"He\" 2 32 0x1 0 0 20 " + std::to_string(h) +
                                                " 255 0",
                                            fill((h - t) / 2, t, 0x00ffff)}),
                  Drawn())
            << h;
    }
}

TEST_F(BoxPainters, ContrastCorrectionReachesTextAndUnderline)
{
    frame_->settings[PAINT_SETTING_CONTRAST] = 50;
    LayoutElementBox *k = Box(&TopFlow()->node, {0, 0, 200, 40});
    LayoutInlineBox *s = Inline(k);
    s->box.foreground = 0x101010;  // underline in the text colour, overline its own
    s->box.line0_color = 0x101010;
    InlineDeco(s, [](InlineDecoration &d) { d.effective_background = 0, d.line_colors[0] = 0x202020; });
    LayoutLineContainer *c = Container(k, {0, 0, 200, 40});
    PaintLineBox *line = Line(c, 0, 10);
    LayoutTextRun *run = Run(c, s, 6, 5, 0, 0, 10);
    line->first = line->last = &run->node;
    PaintLines(c, 0, 0);
    EXPECT_EQ((std::vector<std::string>{"fill_rect 0x70 0x1 0,9,50,1 16777215", "fill_rect 0x70 0x1 0,0,50,1 16777215",
                                        "draw_text 0x1000a \"world\" 5 32 0x1 0 0 50 10 16777215 0"}),
              Drawn());

    // Without a threshold the colours are drawn as given.
    frame_->settings[PAINT_SETTING_CONTRAST] = 0;
    PaintLines(c, 0, 0);
    EXPECT_EQ("draw_text 0x1000a \"world\" 5 32 0x1 0 0 50 10 1052688 0", Drawn()[2]);
}

TEST_F(BoxPainters, HighlightAndBlinking)
{
    auto page = std::make_unique<PageView>();
    view_->page_view = page.get();
    LayoutElementBox *k = Box(&TopFlow()->node, {0, 0, 200, 40});
    LayoutInlineBox *s = Inline(k);
    s->box.decoration = TEXT_HIGHLIGHTED | TEXT_BLINK;
    s->box.line0_color = 0x00ff00;
    LayoutLineContainer *c = Container(k, {0, 0, 200, 40});
    PaintLineBox *line = Line(c, 0, 10);
    LayoutTextRun *run = Run(c, s, 0, 5, 0, 0, 10);
    line->first = line->last = &run->node;
    const std::string background = "fill_rect 0x70 0x1 0,0,50,10 255";
    const std::vector<std::string> shown = {background, "fill_rect 0x70 0x1 0,9,50,1 16777215",
                                            "draw_text 0x1000a \"Hello\" 5 32 0x1 0 0 50 10 16777215 0"};
    const struct {
        uint32_t page_flags, frame_flags, window_flags, decoration;
        bool drawn;
    } cases[] = {
        {0, 0, 0, 0, true},                                      // blink phase off
        {PAGE_VIEW_BLINK_PHASE, 0, 0, 0, false},                 // hidden: only the highlight background
        {PAGE_VIEW_BLINK_PHASE, FRAME_IN_STEP, 0, 0, false},     // a frame being stepped still blinks
        {PAGE_VIEW_BLINK_PHASE, FRAME_STOPPED, 0, 0, true},      // a stopped frame does not
        {PAGE_VIEW_BLINK_PHASE, 0, 1, 0, true},                  // nor a window without updates
        {PAGE_VIEW_BLINK_PHASE, 0, 0, TEXT_BLINK_STOPPED, true}, // nor text whose blinking ended
    };
    for (const auto &c2 : cases) {
        page->flags = c2.page_flags;
        frame_->state_flags = c2.frame_flags;
        window_->state_flags = c2.window_flags;
        s->box.decoration = TEXT_HIGHLIGHTED | TEXT_BLINK | c2.decoration;
        PaintLines(c, 0, 0);
        EXPECT_EQ(c2.drawn ? shown : std::vector<std::string>{background}, Drawn())
            << c2.page_flags << " " << c2.frame_flags << " " << c2.window_flags;
    }
    // With the view's flag 4 there is no highlight mode.
    page->flags = 0;
    window_->state_flags = 0;
    frame_->state_flags = 0;
    view_->flags |= LAYOUT_WIDGET_FOCUS;
    PaintLines(c, 0, 0);
    EXPECT_EQ((std::vector<std::string>{"fill_rect 0x70 0x1 0,9,50,1 65280",
                                        "draw_text 0x1000a \"Hello\" 5 32 0x1 0 0 50 10 0 0"}),
              Drawn());
    view_->page_view = nullptr;
}

TEST_F(BoxPainters, SelectionInOneRunPaintsThreeParts)
{
    LayoutElementBox *k = Box(&TopFlow()->node, {0, 0, 200, 40});
    LayoutInlineBox *s = Inline(k);
    LayoutLineContainer *c = Container(k, {0, 0, 200, 40});
    PaintLineBox *line = Line(c, 0, 10);
    LayoutTextRun *run = Run(c, s, 0, 11, 0, 0, 10);
    line->first = line->last = &run->node;
    LayoutNode *text = Box_Parent(view_, run);
    ps_.select_start = ps_.select_end = text;
    ps_.select_start_offset = 2;
    ps_.select_end_offset = 7;
    PaintLines(c, 0, 0);
    // The selected part's background, then the three parts, each starting
    // where the text before it measures (a run without a document is one
    // piece: its selection ends are measured from its start).
    EXPECT_EQ((std::vector<std::string>{"fill_rect 0x70 0x1 20,0,50,10 8388608",
                                        "draw_text 0x1000a \"He\" 2 32 0x1 0 0 20 10 0 0",
                                        "draw_text 0x1000a \"llo w\" 5 32 0x1 20 0 50 10 16777215 0",
                                        "draw_text 0x1000a \"orld\" 4 32 0x1 70 0 40 10 0 0"}),
              Drawn());
    EXPECT_EQ((std::vector<std::string>{"measure_text 0x1000a \"He\" 2 32", "measure_text 0x1000a \"Hello w\" 7 32"}),
              rd_.of("measure_text"));

    // A selection over the whole run: one part, no measuring.
    ps_.flags = 0;
    ps_.select_start_offset = 0;
    ps_.select_end_offset = 11;
    PaintLines(c, 0, 0);
    EXPECT_EQ((std::vector<std::string>{"fill_rect 0x70 0x1 0,0,110,10 8388608",
                                        "draw_text 0x1000a \"Hello world\" 11 32 0x1 0 0 110 10 16777215 0"}),
              Drawn());
    EXPECT_EQ(0u, rd_.of("measure_text").size());
}

// ---- Inline elements

TEST_F(BoxPainters, InlineElementBrokenOverTwoLines)
{
    LayoutElementBox *k = Box(&TopFlow()->node, {0, 0, 200, 40});
    LayoutInlineBox *s = Inline(k);
    Format(s, [](InlineFormat &f) {
        f.margins[SIDE_LEFT] = 3, f.margins[SIDE_RIGHT] = 4;
        f.borders[SIDE_TOP] = 1, f.borders[SIDE_RIGHT] = 2, f.borders[SIDE_BOTTOM] = 1, f.borders[SIDE_LEFT] = 2;
    });
    InlineDeco(s, [](InlineDecoration &d) {
        d.background.color = 0xeeeeee;
        for (int i = 0; i < 4; i++)
            d.border_colors[i] = 0x990000, d.border_styles[i] = SOLID;
    });
    LayoutLineContainer *c = Container(k, {0, 0, 200, 40});
    PaintLineBox *one = Line(c, 0, 12), *two = Line(c, 12, 12);
    LayoutInlineItem *start = Item(c, BOX_KIND_START_MARKER, &s->node, {10, 0, 60, 12});
    LayoutTextRun *a = Run(c, s, 0, 5, 15, 1, 10);
    LayoutInlineItem *end = Item(c, BOX_KIND_CONTINUED_END, &s->node, {0, 12, 40, 12});
    LayoutTextRun *b = Run(c, s, 6, 3, 0, 13, 10);
    start->end = nullptr;  // the element does not end on the first line
    one->first = &start->node, one->last = &a->node;
    two->first = &end->node, two->last = &b->node;
    (void)b;
    PaintLines(c, 0, 0);
    const char *border = " 0x990000 0x990000 0x990000 0x990000 0x83838383";
    EXPECT_EQ((std::vector<std::string>{
                  "fill_rect 0x70 0x1 13,0,57,12 15658734",
                  std::string("draw_border 13,0,57,12 15,1,55,10") + border,  // left border only
                  "draw_text 0x1000a \"Hello\" 5 32 0x1 15 1 50 10 0 0",
                  "fill_rect 0x70 0x1 0,12,36,12 15658734",
                  std::string("draw_border 0,12,36,12 0,13,34,10") + border,  // right border only
                  "draw_text 0x1000a \"wor\" 3 32 0x1 0 13 30 10 0 0"}),
              Drawn());
}

TEST_F(BoxPainters, InlineFragmentsKeepOuterBordersOnly)
{
    LayoutElementBox *k = Box(&TopFlow()->node, {0, 0, 200, 40});
    LayoutInlineBox *s = Inline(k);
    InlineDeco(s, [](InlineDecoration &d) {
        for (int i = 0; i < 4; i++)
            d.border_colors[i] = 0x990000, d.border_styles[i] = SOLID;
    });
    ps_.item_inline = &s->node;
    Rect outer = {0, 0, 100, 10}, inner = {2, 1, 96, 8};
    const int32_t cuts[] = {30, 40, 60, 70};  // pieces 0-30, 40-60, 70-100
    rd_.log.clear();
    Paint_InlineFragments(view_, &ps_, &outer, &inner, cuts, 2, 1);
    const char *border = " 0x990000 0x990000 0x990000 0x990000 0x83838383";
    EXPECT_EQ((std::vector<std::string>{std::string("draw_border 0,0,30,10 2,1,28,8") + border,
                                        std::string("draw_border 40,0,20,10 40,1,20,8") + border,
                                        std::string("draw_border 70,0,30,10 70,1,28,8") + border}),
              Drawn());
}

TEST_F(BoxPainters, OutlinePassOverAnInlineElement)
{
    LayoutElementBox *k = Box(&TopFlow()->node, {0, 0, 200, 40});
    LayoutInlineBox *s = Inline(k);
    InlineDeco(s, [](InlineDecoration &d) {
        d.outline.width = 2, d.outline.color = 0x0000aa, d.outline.style = SOLID;
    });
    LayoutLineContainer *c = Container(k, {0, 0, 200, 40});
    PaintLineBox *line = Line(c, 0, 12);
    LayoutInlineItem *start = Item(c, BOX_KIND_START_MARKER, &s->node, {10, 0, 50, 12});
    LayoutTextRun *a = Run(c, s, 0, 5, 10, 1, 10);
    LayoutInlineItem *end = Item(c, BOX_KIND_END_MARKER, &s->node, {60, 0, 0, 12});
    start->end = &end->node;
    start->limit = 60;
    line->first = &start->node, line->last = &end->node;
    (void)a;
    PaintLines(c, 0, 0);
    auto drawn = Drawn();
    ASSERT_EQ(2u, drawn.size());
    EXPECT_EQ("draw_text 0x1000a \"Hello\" 5 32 0x1 10 1 50 10 0 0", drawn[0]);
    EXPECT_EQ("draw_border 8,-2,54,16 10,0,50,12 0xaa 0xaa 0xaa 0xaa 0x83838383", drawn[1]);
    EXPECT_EQ(0u, ps_.flags & PAINT_OUTLINE_PASS);
}

TEST_F(BoxPainters, NoteOverflowRaisesTheLineExtents)
{
    LayoutElementBox *k = Box(&TopFlow()->node, {0, 0, 200, 40});
    LayoutLineContainer *c = Lines(&k->node, {0, 0, 200, 40});
    EXPECT_EQ(1, LineContainer_NoteOverflow(view_, c, 0, -3));
    EXPECT_EQ(nullptr, c->overflow);
    EXPECT_EQ(1, LineContainer_NoteOverflow(view_, c, 4, 0));
    ASSERT_NE(nullptr, c->overflow);
    EXPECT_EQ(1, LineContainer_NoteOverflow(view_, c, 2, 6));
    EXPECT_EQ(4, c->overflow->line[1]);
    EXPECT_EQ(6, c->overflow->line[0]);
}

}  // namespace
