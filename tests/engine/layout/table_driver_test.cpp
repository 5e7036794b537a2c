// table_driver_test.cpp: tables of parsed pages laid out by the reflow
// driver with table layout: cells placed in their columns and rows, their
// content walked and laid out, the table sized in its wrapper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/reflow.h"
#include "engine/layout/table_layout.h"
#include "support/box_dump.h"
#include "support/box_page.h"
#include "support/core_host.h"
#include "support/fonts_frame.h"
#include "support/html_page_view.h"
#include "support/plain_walker.h"
#include "support/box_tree_checks.h"

namespace {


class TableDriverTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        BoxTreeChecks_Begin();
        ASSERT_TRUE(FontsFrame_Init(&fonts_, 16));
        engine_hooks_ = TableLayout_Hooks;
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        TableLayout_Hooks = engine_hooks_;
        if (started_)
            TestViewer_Free(&viewer_);
        BoxPage_Free(&page_);
        pages_.Stop();
        FontsFrame_Free(&fonts_);
        CoreTest::TearDown();
    }
    LayoutView *view() { return &page_.view; }
    FontsFrame fonts_;   // text measured in the box font at 16 px
    TableLayoutHooks engine_hooks_{};

    // Parses and walks html, then reflows until layout is finished.
    void Lay(const std::string &html)
    {
        pages_.Start(&ctx);
        ASSERT_TRUE(BoxPage_Init(&page_));
        vp_.flags = (uint32_t)VP_ACTIVE | (uint32_t)SCROLL_NONE;
        vp_.view_width = 400;
        vp_.view_height = 300;
        page_.view.viewport = &vp_;
        page_.view.page_view = fonts_.page_view;
        settings_.words[LS_SLICE_VISIBLE] = settings_.words[LS_SLICE_BELOW] = INT32_MAX;
        Layout_Tree(view())->settings = &settings_;
        pages_.after_step = [this](PageDocument *pd) {
            if (!started_) {
                TestViewer_Init(&viewer_, &page_.style, &pd->tree);
                PlainWalker_Init(&walker_, &page_, &viewer_, &pd->tree);
                started_ = true;
            }
            EXPECT_TRUE(PlainWalker_Step(&walker_, (pd->flags & PD_FINISHED) != 0));
            BoxPage_MarkLayersForLayout(view());
        };
        ASSERT_NE(nullptr, pages_.Parse(html, {}, 10, CHARSET_UTF8));
        ASSERT_TRUE(started_);
        int calls = 0;
        while (!(LayoutView_Reflow(view()) & REFLOW_FINISHED))
            ASSERT_LT(++calls, 100000);
    }
    // The boxes of a kind in tree order.
    template <typename T> std::vector<T *> All(uint32_t kind)
    {
        std::vector<T *> out;
        Layout_WalkSubtree(view(), &Layout_TopLayer(view())->node, [&](LayoutNode *node, bool entering) {
            if (entering && Box_Kind(node) == kind)
                out.push_back((T *)node);
            return 1;
        });
        return out;
    }

    HtmlPages pages_;
    BoxPage page_;
    TestViewer viewer_;
    PlainWalker walker_;
    Viewport vp_{};
    LayoutSettings settings_{};
    bool started_ = false;
};

TEST_F(TableDriverTest, CellsPlacedAndLaidOut)
{
    // Every content measures 30 px wide (20 px at its narrowest).
    TableLayout_Hooks.measure = [](LayoutView *, LayoutNode *, TableContentWidths *out) {
        *out = {20, 20, 30, -1};
        return 1;
    };
    Lay("<!DOCTYPE html><table cellspacing=2><caption>cap</caption><tr><td>one</td><td>two</td></tr>"
        "<tr><td colspan=2>wide</td></tr></table><p>after</p>");
    EXPECT_EQ("", BoxTree_CheckLinks(view()));
    std::vector<LayoutTableBox *> tables = All<LayoutTableBox>(BOX_KIND_TABLE);
    ASSERT_EQ(1u, tables.size());
    LayoutTableBox *table = tables[0];
    EXPECT_EQ(nullptr, table->grid) << "released once the rows are placed";
    std::vector<LayoutCellBox *> cells = All<LayoutCellBox>(BOX_KIND_CELL);
    ASSERT_EQ(3u, cells.size());
    for (LayoutCellBox *cell : cells) {
        EXPECT_TRUE(cell->flags & CELL_PLACED);
        BoxRect rect;
        ASSERT_TRUE(Box_GetRect(&cell->node, &rect));
        EXPECT_EQ(cell->x, rect.x);
        EXPECT_EQ(cell->width, rect.width);
        auto *flow = (LayoutBlockFlow *)Box_FirstChild(view(), &cell->node);
        ASSERT_NE(nullptr, flow);
        EXPECT_TRUE(flow->mode & FLOW_TABLE_LAID_OUT);
        LayoutElementBox *content = TableCell_Content(view(), cell);
        ASSERT_NE(nullptr, content);
        EXPECT_TRUE(content->flags & ELEMENT_LAID_OUT);
    }
    // Two columns side by side at the cellspacing; the spanning cell
    // covers both and the spacing between them.
    int32_t spacing = table->table.spacing[0];
    EXPECT_EQ(2, spacing);
    EXPECT_GE(cells[0]->width, 30);
    EXPECT_EQ(cells[0]->x + cells[0]->width + spacing, cells[1]->x);
    EXPECT_EQ(cells[0]->x, cells[2]->x);
    EXPECT_EQ(cells[1]->x + cells[1]->width - cells[0]->x, cells[2]->width);
    EXPECT_EQ(cells[0]->y, cells[1]->y);
    EXPECT_EQ(cells[0]->y + cells[0]->height + table->table.spacing[1], cells[2]->y);
    EXPECT_EQ(cells[1]->x + cells[1]->width + spacing, table->width - (cells[0]->x - spacing));
    BoxRect rect;
    ASSERT_TRUE(Box_GetRect(&table->node, &rect));
    EXPECT_EQ(table->outer_width, rect.width);
    EXPECT_EQ(table->outer_height, rect.height);
    EXPECT_GT(table->top_offset, 0) << "the caption sits above";
}

// The baseline of a cell's first line in document coordinates, or -1.
int32_t FirstLineBaseline(LayoutView *view, LayoutCellBox *cell)
{
    int32_t baseline = -1;
    Layout_WalkSubtree(view, &cell->node, [&](LayoutNode *node, bool entering) {
        if (!entering || Box_Kind(node) != BOX_KIND_LINE_CONTAINER)
            return 1;
        LayoutLineBox *line = InlineLayout_FirstLine(view, (LayoutLineContainer *)node);
        if (!line)
            return 2;
        int32_t x = 0, y = 0;
        Layout_BoxDocumentPosition(view, node, &x, &y);
        baseline = y + line->baseline;
        return 0;
    });
    return baseline;
}

// Cells aligned on their baselines: each cell's baseline is the baseline
// of its first line, below its top border and padding; the row's is the
// largest, and every other cell's content moves down by the difference,
// so that the first lines of the row share one baseline.
TEST_F(TableDriverTest, BaselineCellsShareTheirFirstLinesBaseline)
{
    Lay("<!DOCTYPE html><style>td { vertical-align: baseline; padding: 0 }</style>"
        "<table cellspacing=0 cellpadding=0><tr>"
        "<td>small</td>"
        "<td style=\"font-size: 32px\">Big</td>"
        "<td style=\"padding-top: 30px\">padded</td>"
        "<td><div style=\"height: 5px\"></div>x<br>two<br>lines</td>"
        "<td style=\"vertical-align: top\">top</td>"
        "</tr></table>");
    EXPECT_EQ("", BoxTree_CheckLinks(view()));
    std::vector<LayoutCellBox *> cells = All<LayoutCellBox>(BOX_KIND_CELL);
    ASSERT_EQ(5u, cells.size());
    std::vector<int32_t> baselines;
    for (LayoutCellBox *cell : cells)
        baselines.push_back(FirstLineBaseline(view(), cell));
    for (int32_t b : baselines)
        EXPECT_GT(b, 0);
    // The top-aligned cell's content stays at the cell's top: its first
    // baseline lies a half-leading and the ascent below it. The padded
    // cell's lies 30 pixels lower, the largest of the row, and the other
    // baseline cells line up with it.
    int32_t table_y = 0, x = 0;
    Layout_BoxDocumentPosition(view(), &cells[0]->node, &x, &table_y);
    for (LayoutCellBox *cell : cells)
        EXPECT_EQ(cells[0]->y, cell->y);
    int32_t first = baselines[4] - table_y;
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 19);
    EXPECT_EQ(table_y + 30 + first, baselines[2]) << "the padded cell's content stays at its top";
    for (int i : {0, 1, 3})
        EXPECT_EQ(baselines[2], baselines[i]) << "cell " << i;
}

// Cell and caption content is laid out at the width the table gives it:
// text measured by its preferred widths fits its column on one line.
TEST_F(TableDriverTest, ContentTakesTheWidthOfItsCellAndCaption)
{
    Lay("<!DOCTYPE html><table cellpadding=2><caption>a caption</caption>"
        "<tr><td>aa bb cc</td><td>x</td></tr></table>");
    EXPECT_EQ("", BoxTree_CheckLinks(view()));
    std::vector<LayoutCellBox *> cells = All<LayoutCellBox>(BOX_KIND_CELL);
    std::vector<LayoutCaptionBox *> captions = All<LayoutCaptionBox>(BOX_KIND_CAPTION);
    ASSERT_EQ(2u, cells.size());
    ASSERT_EQ(1u, captions.size());
    // A cell's edges (cellpadding) belong to its cell box.
    struct Part {
        LayoutNode *owner;
        int32_t width;       // of the owner's content box
        int32_t lines;       // of its lines
        int32_t characters;  // of the one line
    } parts[] = {
        {&cells[0]->node, cells[0]->width - 4, cells[0]->width - 4, 8},
        {&cells[1]->node, cells[1]->width - 4, cells[1]->width - 4, 1},
        {&captions[0]->node, captions[0]->width, captions[0]->width, 9},
    };
    for (const Part &part : parts) {
        LayoutNode *flow = Box_FirstChild(view(), part.owner);
        ASSERT_NE(nullptr, flow);
        auto *content = (LayoutElementBox *)Box_FirstChild(view(), flow);
        ASSERT_EQ((uint32_t)BOX_KIND_ELEMENT, Box_Kind(content));
        BoxRect rect;
        ASSERT_TRUE(Box_GetRect(&content->node, &rect));
        EXPECT_EQ(part.width, rect.width) << part.characters;
        EXPECT_GE(part.lines, part.characters * 16) << "as wide as its text in the 16 px box font";
        LayoutLineContainer *lines = nullptr;
        for (LayoutNode *c = Box_FirstChild(view(), content); c && !lines; c = Box_Next(view(), c))
            if (Box_Kind(c) == BOX_KIND_LINE_CONTAINER)
                lines = (LayoutLineContainer *)c;
        ASSERT_NE(nullptr, lines);
        EXPECT_EQ(part.lines, lines->width);
        LayoutLineBox *line = InlineLayout_FirstLine(view(), lines);
        ASSERT_NE(nullptr, line);
        EXPECT_EQ(nullptr, InlineLayout_NextLine(view(), line)) << "one line of " << part.characters;
    }
}

// A caption's own padding and border come from its style: they count in
// its height and the table's top offset, and its content sits inside them.
// A caption with caption-side bottom sits below the table's border box; a
// caption's own height replaces its content's.
TEST_F(TableDriverTest, CaptionsTakeTheirEdgesAboveAndBelow)
{
    Lay("<!DOCTYPE html><table style='border: 3px solid'>"
        "<caption style='padding: 5px 10px; border: 4px solid'>top</caption>"
        "<caption style='caption-side: bottom; padding: 2px; height: 30px'>end</caption>"
        "<tr><td>x</td></tr></table>");
    std::vector<LayoutTableBox *> tables = All<LayoutTableBox>(BOX_KIND_TABLE);
    std::vector<LayoutCaptionBox *> captions = All<LayoutCaptionBox>(BOX_KIND_CAPTION);
    ASSERT_EQ(1u, tables.size());
    ASSERT_EQ(2u, captions.size());
    const LayoutTableBox *table = tables[0];
    struct Want {
        int32_t padding_top, padding_left, border;
        int32_t height;     // specified, or -1: the content's
    } want[] = {{5, 10, 4, -1}, {2, 2, 0, 30}};
    int32_t heights[2] = {0, 0}, ys[2] = {0, 0};
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        const LayoutCaptionBox *cap = captions[k];
        EXPECT_EQ(want[k].padding_top, cap->caption.paddings[SIDE_TOP]);
        EXPECT_EQ(want[k].padding_left, cap->caption.paddings[SIDE_LEFT]);
        EXPECT_EQ(want[k].border, cap->caption.borders[SIDE_LEFT]);
        LayoutNode *flow = Box_FirstChild(view(), &cap->node);
        ASSERT_NE(nullptr, flow);
        LayoutNode *content = Box_FirstChild(view(), flow);
        ASSERT_TRUE(content && Box_Kind(content) == BOX_KIND_ELEMENT);
        BoxRect rect;
        ASSERT_TRUE(Box_GetRect(content, &rect));
        EXPECT_GT(rect.height, 0) << "one line";
        EXPECT_EQ(want[k].border + want[k].padding_left, rect.x);
        EXPECT_EQ(want[k].border + want[k].padding_top, rect.y);
        EXPECT_EQ(cap->width - 2 * (want[k].border + want[k].padding_left), rect.width);
        int32_t height = (want[k].height < 0 ? rect.height : want[k].height) +
                         2 * (want[k].border + want[k].padding_top);
        ASSERT_TRUE(Box_GetRect(&cap->node, &rect));
        EXPECT_EQ(height, rect.height);
        heights[k] = rect.height;
        ys[k] = rect.y;
    }
    EXPECT_EQ(heights[0], table->top_offset) << "the caption above, and no more";
    EXPECT_EQ(0, ys[0]);
    EXPECT_EQ(table->top_offset + table->height, ys[1]) << "the caption below, under the border box";
    EXPECT_EQ(heights[0] + table->height + heights[1], table->outer_height);
}


// The frame's settings as table layout reads them: fit-to-width from bit
// value 4 of the frame's option word A, the table mode, height mode and
// cell-height switch from the frame's own words, the image-table ratio
// from layout settings word 28. Without a frame the height mode is the
// view's style setting.
TEST_F(TableDriverTest, SettingsComeFromTheFrameAndTheView)
{
    Lay("<!DOCTYPE html><table><tr><td>x</td></tr></table>");
    ASSERT_NE(nullptr, TableLayout_Hooks.settings);
    DocumentFrame frame{};
    settings_.words[28] = 40;
    Layout_Tree(view())->style_settings.height_mode = 3;
    struct {
        DocumentFrame *frame;
        int32_t option_a, table_mode, height_mode, cell_height;
        TableFrameSettings want;   // the image-table ratio aside
    } cases[] = {
        {nullptr, 4, 2, 1, 1, {0, 0, 3, 0, 40}},
        {&frame, 0, 0, 0, 0, {0, 0, 0, 0, 40}},
        {&frame, 4, 0, 0, 0, {1, 0, 0, 0, 40}},
        {&frame, ~4, 0, 0, 0, {0, 0, 0, 0, 40}},
        {&frame, 0, TABLE_MODE_BANDS, 1, 1, {0, 2, 1, 1, 40}},
        {&frame, 4, TABLE_MODE_SINGLE_COLUMN, 3, 0, {1, 1, 3, 0, 40}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.option_a << " " << c.table_mode << " " << c.height_mode);
        frame.settings[WS_OPTIONS_A] = c.option_a;
        frame.settings[WS_TABLE_MODE] = c.table_mode;
        frame.settings[WS_HEIGHT_MODE] = c.height_mode;
        frame.settings[WS_CELL_HEIGHT] = c.cell_height;
        view()->frame = c.frame;
        TableFrameSettings s = TableLayout_Settings(view());
        view()->frame = nullptr;
        EXPECT_EQ(c.want.fit_to_width, s.fit_to_width);
        EXPECT_EQ(c.want.table_mode, s.table_mode);
        EXPECT_EQ(c.want.height_mode, s.height_mode);
        EXPECT_EQ(c.want.cell_height_switch, s.cell_height_switch);
        EXPECT_EQ(c.want.image_table_ratio, s.image_table_ratio);
    }
}

// With the fit-to-width flag a table with a pixel width is narrowed to the
// width available beside the floats at its top; a table whose minimum does
// not fit there moves below the floats. Without the flag the pixel width
// stands.
struct FitCase {
    const char *name;
    bool fit;
    const char *body;
    int32_t beside;     // the float's width taken off the block's, or -1: the pixel width stands
    bool moved;         // below the float
};
void PrintTo(const FitCase &c, std::ostream *os) { *os << c.name; }

class TableFitTest : public TableDriverTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(TableFitTest, FitToWidthNarrowsTablesToTheRoomBesideFloats)
{
    const FitCase &c = GetParam();
    if (c.fit)
        TableLayout_Hooks.settings = [](LayoutView *, TableFrameSettings *out) {
            *out = {};
            out->fit_to_width = 1;
        };
    Lay(std::string("<!DOCTYPE html><body style='margin:8px'><div style='height:1px'></div>") + c.body);
    std::vector<LayoutTableBox *> tables = All<LayoutTableBox>(BOX_KIND_TABLE);
    ASSERT_EQ(1u, tables.size());
    // The 1 px block: as wide as the body's content.
    BoxRect block = {}, wrapper;
    for (LayoutElementBox *e : All<LayoutElementBox>(BOX_KIND_ELEMENT)) {
        BoxRect r;
        if (!block.height && Box_GetRect(&e->node, &r) && r.height == 1)
            block = r;
    }
    ASSERT_EQ(1, block.height) << BoxGeometryDump(view());
    ASSERT_TRUE(Box_GetRect(Box_Parent(view(), &tables[0]->node), &wrapper));
    EXPECT_EQ(c.beside < 0 ? 600 : block.width - c.beside, tables[0]->width) << BoxGeometryDump(view());
    if (c.moved)
        EXPECT_GE(wrapper.y, block.y + block.height + 50);
    else
        EXPECT_LT(wrapper.y, block.y + block.height + 50);
}

#define FLOATED "<div style='float:left; width:150px; height:50px'></div>"
#define WIDE "<table style='width:600px'><tr><td>aa bb</td></tr></table>"
// 20 characters of the 16 px box font: 320 px that cannot break.
#define LONG_WORD "<table style='width:600px'><tr><td>abcdefghijabcdefghij</td></tr></table>"
INSTANTIATE_TEST_SUITE_P(Cases, TableFitTest,
                         ::testing::Values(FitCase{"no flag", false, WIDE, -1, false},
                                           FitCase{"narrowed", true, WIDE, 0, false},
                                           FitCase{"beside a float", true, FLOATED WIDE, 150, false},
                                           FitCase{"below a float", true, FLOATED LONG_WORD, 0, true}));

// Table widths the web's way, in the 400 px view: a percentage is of the
// containing block and the columns fit within it (never below the table's
// minimum); an automatic width is the content's maximum, but no wider than
// the width available unless its minimum is; a width in pixels stands.
// Text is 16 px a character.
struct WidthCase {
    const char *name;
    const char *body;
    std::vector<int32_t> widths;   // of the tables in tree order
};
void PrintTo(const WidthCase &c, std::ostream *os) { *os << c.name; }

class TableWidthTest : public TableDriverTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(TableWidthTest, PercentagesOfTheContainingBlockAndAutomaticWidthsWithinIt)
{
    const WidthCase &c = GetParam();
    Lay(std::string("<!DOCTYPE html><style>table { border-spacing: 4px } td { padding: 0 }</style>"
                    "<body style='margin:0'>") +
        c.body);
    std::vector<int32_t> widths;
    for (LayoutTableBox *table : All<LayoutTableBox>(BOX_KIND_TABLE))
        widths.push_back(table->width);
    EXPECT_EQ(c.widths, widths) << BoxGeometryDump(view());
}

#define CELLS8 "<td>aa bb cc dd ee ff gg hh</td>"
INSTANTIATE_TEST_SUITE_P(
    Cases, TableWidthTest,
    ::testing::Values(
        WidthCase{"width=100%", "<table width=100%><tr><td>aa</td><td>bb</td></tr></table>", {400}},
        WidthCase{"width:50%", "<table style='width:50%'><tr><td>aa</td></tr></table>", {200}},
        WidthCase{"a percentage below the minimum", "<table style='width:10%'><tr><td>abcdefghij</td></tr></table>",
                  {4 + 160 + 4}},
        // The outer columns: 25% of 400 less three spacings, and the rest;
        // the nested table 95% of the second cell's content.
        WidthCase{"nested in a percentage cell",
                  "<table width=100%><tr><td width=25%>a</td><td style='padding:8px'>"
                  "<table width=95%><tr><td>b</td></tr></table></td></tr></table>",
                  {400, (400 - 12 - (400 - 12) / 4 - 16) * 95 / 100}},
        WidthCase{"wider than the view by its columns", "<table><tr>" CELLS8 CELLS8 "</tr></table>", {400}},
        WidthCase{"a percentage cell beside a wide nested table",
                  "<table><tr><td width=25%>a</td><td><table width=95%><tr>" CELLS8 CELLS8
                  "</tr></table></td></tr></table>",
                  {400, (400 - 12 - (400 - 12) / 4) * 95 / 100}},
        WidthCase{"narrower than the view", "<table><tr><td>aa</td></tr></table>", {4 + 32 + 4}},
        // A float or inline-block is as wide as the table it holds, which
        // is measured before the walk reaches it.
        WidthCase{"in a float", "<div style='float:left'><table><tr><td>aa bb</td></tr></table></div>", {4 + 80 + 4}},
        WidthCase{"in an inline-block",
                  "<div style='display:inline-block'><table><tr><td>aa bb</td></tr></table></div>", {4 + 80 + 4}},
        WidthCase{"in a float, wider than the view",
                  "<div style='float:left'><table><tr>" CELLS8 CELLS8 "</tr></table></div>", {400}},
        WidthCase{"pixels wider than the view", "<table style='width:600px'><tr><td>aa</td></tr></table>",
                  {600}}));

}  // namespace
