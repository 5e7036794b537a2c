// table_rows_test.cpp: row heights and vertical placement of fixture
// tables: row spans stretching their rows, specified cell and table
// heights and the height modes that ignore them, vertical alignment and
// shared baselines, captions above and below, the overflow record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/layout/layout_geometry.h"
#include "engine/layout/reflow.h"
#include "support/table_fixture.h"
#include "support/test_host.h"

namespace {

class TableRowsTest : public TableFixtureTest {
protected:
    LayoutTableBox *table() { return f_.table; }
    // Loads, builds, reflows and places the rows.
    void Place(const std::string &text)
    {
        ASSERT_TRUE(TableFixture_Load(&f_, text)) << f_.error;
        ASSERT_EQ(1, TableLayout_Build(view(), &f_.table->node, f_.table));
        lines_ = TableFixture_Rows(&f_);
        ASSERT_FALSE(lines_.empty());
        EXPECT_EQ(nullptr, f_.table->grid) << "the grid is released";
    }
    void Next() { ASSERT_TRUE(TableFixture_Reset(&f_)); }
    struct Geometry {
        int32_t y, height;
    };
    void ExpectCells(const std::vector<Geometry> &want)
    {
        ASSERT_EQ(want.size(), f_.cells.size());
        for (size_t k = 0; k < want.size(); k++) {
            SCOPED_TRACE("cell " + std::to_string(k));
            EXPECT_EQ(want[k].y, f_.cells[k]->y);
            EXPECT_EQ(want[k].height, f_.cells[k]->height);
            EXPECT_TRUE(f_.cells[k]->flags & CELL_PLACED);
        }
    }
    int32_t ContentY(size_t k)
    {
        LayoutElementBox *content = TableCell_Content(view(), f_.cells[k]);
        BoxRect rect = {-1, -1, 0, 0};
        if (content)
            Box_GetRect(&content->node, &rect);
        return rect.y;
    }
    std::vector<std::string> lines_;
};

// A row-spanning cell taller than its rows stretches them in proportion
// to their heights, and equally when they are all 0 high; the last row
// takes the pixels left over.
TEST_F(TableRowsTest, RowSpansStretchRows)
{
    // Rows 10, 20, 0 high; the spanning cell needs 60 with spacing 2:
    // extra 60 - 2 x 2 - 30 = 26 shared 8, 17 and 1.
    Place("table vspacing=2\ngroup\nrow\ncell rowspan=3 h=60 valign=top\ncell h=10\nrow\ncell h=20\nrow\ncell h=0\n");
    ExpectCells({{2, 60}, {2, 18}, {22, 37}, {61, 1}});
    EXPECT_EQ(64, table()->height);
    Next();
    Place("table\ngroup\nrow\ncell rowspan=2 h=31\ncell h=0\nrow\ncell h=0\n");
    ExpectCells({{0, 31}, {0, 15}, {15, 16}});
    EXPECT_EQ(31, table()->height);
    Next();
    // A spanning cell shorter than its rows changes nothing.
    Place("table\ngroup\nrow\ncell rowspan=2 h=5\ncell h=10\nrow\ncell h=10\n");
    ExpectCells({{0, 20}, {0, 10}, {10, 10}});
}

// Specified heights are kept, and ignored in height modes 1 and 3, for
// image tables and, with the cell-height switch, for frameset cells.
TEST_F(TableRowsTest, SpecifiedHeights)
{
    struct Case {
        const char *name;
        const char *table_words, *cell_words;
        int32_t row0, row1;
    } cases[] = {
        // The table's 100 px go to the row without a specified height.
        {"kept", "height=100", "height=30", 30, 70},
        {"height mode 1", "height=100 hmode=1", "height=30", 10, 10},
        {"height mode 3", "height=100 hmode=3", "height=30", 10, 10},
        {"height mode 2 keeps them", "height=100 hmode=2", "height=30", 30, 70},
        {"frameset cell with the switch", "height=100 cellswitch=1", "height=30 frameset=1", 50, 50},
        {"frameset cell without the switch", "height=100", "height=30 frameset=1", 30, 70},
        // No row flagged: in proportion to the heights.
        {"table height only", "height=60", "", 30, 30},
        // Percentages first: row 0 grows to 40 % of 100.
        {"percentage row", "height=100", "hpct=40000", 40, 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Place(std::string("table ") + c.table_words + "\ngroup\nrow\ncell h=10 valign=top " + c.cell_words +
              "\nrow\ncell h=10\n");
        ExpectCells({{0, c.row0}, {c.row0, c.row1}});
        EXPECT_EQ(c.row0 + c.row1, table()->height);
        Next();
    }
    // A table without rows takes its own height unless heights are ignored.
    Place("table height=40\ncaption h=5\n");
    EXPECT_EQ(40, table()->height);
    Next();
    Place("table height=40 hmode=3\ncaption h=5\n");
    EXPECT_EQ(0, table()->height);
}

// Vertical alignment inside a taller row, and cells aligned on their
// baselines share one.
TEST_F(TableRowsTest, VerticalAlignAndBaselines)
{
    struct Case {
        const char *valign;
        int32_t content_y;
    } cases[] = {{"top", 1}, {"middle", 16}, {"bottom", 31}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.valign);
        Place(std::string("table\ngroup\nrow\ncell h=40\ncell pad=1 h=8 valign=") + c.valign + "\n");
        EXPECT_EQ(c.content_y, ContentY(1));
        EXPECT_EQ(40, f_.cells[1]->height);
        Next();
    }
    // Baselines 12 (no padding) and 3 + 5; a third cell has no line and
    // counts its content's bottom.
    Place("table\ngroup\nrow\ncell h=20 base=12 valign=baseline\ncell pad=3 h=10 base=5 valign=baseline\n"
          "cell h=4 valign=baseline\n");
    int32_t first = ContentY(0) + 12, second = ContentY(1) + 5, third = ContentY(2) + 4;
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
    EXPECT_EQ(20, table()->height);
}

// Captions above the table count in its top offset; those with
// caption-side bottom sit below it.
TEST_F(TableRowsTest, Captions)
{
    Place("table border=1 spacing=1 vspacing=1\ncaption h=10 margin=2 pad=1\ncaption h=8 margin=1 side=bottom\n"
          "group\nrow\ncell min=10 max=10 h=20\n");
    // Table: 1 + 1 + 20 + 1 + 1 high; top offset 2 + 2 + 12.
    EXPECT_EQ(24, table()->height);
    EXPECT_EQ(16, table()->top_offset);
    ASSERT_EQ(2u, f_.captions.size());
    EXPECT_EQ(-14, f_.captions[0]->y);
    EXPECT_EQ(12, f_.captions[0]->height);
    EXPECT_EQ(1, f_.captions[0]->content_y);
    EXPECT_EQ(2, f_.captions[0]->x);
    EXPECT_EQ(table()->width - 4, f_.captions[0]->width);
    EXPECT_EQ(25, f_.captions[1]->y);
    EXPECT_EQ(24 + 10 + 16, table()->outer_height);
}

// Content and outlines reaching past the table's outer box give the
// overflow record; a table inside its box keeps none.
TEST_F(TableRowsTest, Overflow)
{
    Place("table\ngroup\nrow\ncell min=10 max=10 h=10\n");
    EXPECT_EQ(nullptr, table()->overflow);
    Next();
    Place("table\ngroup\nrow\ncell min=10 max=10 h=10 css=outline:2px_solid\n");
    ASSERT_NE(nullptr, table()->overflow);
    EXPECT_EQ(2, table()->overflow->right);
    EXPECT_EQ(2, table()->overflow->left);
    EXPECT_EQ(2, table()->overflow->bottom);
    EXPECT_EQ(2, table()->overflow->top);
}

}  // namespace

namespace {

// Column bands in table mode 2.
class TableBandsTest : public TableRowsTest {
protected:
    std::vector<int32_t> Xs()
    {
        std::vector<int32_t> xs;
        for (const LayoutCellBox *cell : f_.cells)
            xs.push_back(cell->x);
        return xs;
    }
    std::vector<int32_t> Ys()
    {
        std::vector<int32_t> ys;
        for (const LayoutCellBox *cell : f_.cells)
            ys.push_back(cell->y);
        return ys;
    }
};

// Four equal columns that do not fit make two bands of two, the second
// shown under the first.
TEST_F(TableBandsTest, FourEqualColumns)
{
    const char *row = "row\ncell min=10 max=40 h=10\ncell min=10 max=40 h=10\ncell min=10 max=40 h=10\n"
                      "cell min=10 max=40 h=10\n";
    Place(std::string("table width=100 mode=2\ngroup\n") + row);
    EXPECT_TRUE(table()->flags & TABLE_BANDED);
    EXPECT_EQ((std::vector<int32_t>{0, 40, 0, 40}), Xs());
    EXPECT_EQ((std::vector<int32_t>{0, 0, 10, 10}), Ys());
    EXPECT_EQ(20, table()->height);
    EXPECT_EQ(100, table()->width);
    Next();
    // Outside table mode 2 the same table is laid out at its minima.
    Place(std::string("table width=100\ngroup\n") + row);
    EXPECT_FALSE(table()->flags & TABLE_BANDED);
    EXPECT_EQ((std::vector<int32_t>{0, 25, 50, 75}), Xs());
    Next();
    // Columns that fit stay in one band.
    Place(std::string("table width=200 mode=2\ngroup\n") + row);
    EXPECT_FALSE(table()->flags & TABLE_BANDED);
}

// An image table is split only when its rows are stacked; the rows of a
// stacked table share their bands.
TEST_F(TableBandsTest, ImageTables)
{
    std::string rows;
    for (int r = 0; r < 2; r++) {
        rows += "row\n";
        for (int c = 0; c < 4; c++)
            rows += "cell min=10 max=40 h=10 class=1024\n";
    }
    // Narrowed from 160 to 100: stacked when 100 x 100 < ratio x 160.
    Place("table mode=2 fit=1 avail=100 ratio=50\ngroup\n" + rows);
    EXPECT_EQ((uint32_t)TABLE_IMAGE_TABLE, table()->flags & (TABLE_IMAGE_TABLE | TABLE_STACKED_ROWS | TABLE_BANDED));
    Next();
    Place("table mode=2 fit=1 avail=100 ratio=70\ngroup\n" + rows);
    EXPECT_EQ((uint32_t)(TABLE_IMAGE_TABLE | TABLE_STACKED_ROWS | TABLE_BANDED),
              table()->flags & (TABLE_IMAGE_TABLE | TABLE_STACKED_ROWS | TABLE_BANDED));
    // Both rows of the first band, then both rows of the second.
    EXPECT_EQ((std::vector<int32_t>{0, 0, 20, 20, 10, 10, 30, 30}), Ys());
    EXPECT_EQ(40, table()->height);
}

// Fixed layout, whose cells measure no content, splits by the columns'
// maximum widths.
TEST_F(TableBandsTest, FixedLayoutSplitsByMaxima)
{
    Place("table width=100 mode=2 layout=fixed fit=1 avail=100\ngroup\nrow\ncell width=40 h=10\ncell width=40 h=10\n"
          "cell width=40 h=10\ncell width=40 h=10\n");
    EXPECT_TRUE(table()->flags & TABLE_BANDED);
    EXPECT_EQ((std::vector<int32_t>{0, 0, 10, 10}), Ys());
}

// Band alignment: centred without text cells or in image tables, else by
// the first text cell's text-align; a band wider than the room stays.
TEST_F(TableBandsTest, BandAlignment)
{
    struct Case {
        const char *name;
        const char *cell_words;
        uint32_t table_flags;
        int32_t right;
        int32_t first_x;
    } cases[] = {
        {"no text: centred", "", 0, 100, 40},
        {"text, right", "class=256 align=right", 0, 100, 80},
        {"text, centre", "class=256 align=center", 0, 100, 40},
        {"text, left", "class=256 align=left", 0, 100, 0},
        {"image table: centred", "class=256 align=right", TABLE_IMAGE_TABLE, 100, 40},
        {"too wide", "class=256 align=right", 0, 15, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TableFixture_Load(&f_, std::string("table\ngroup\nrow\ncell min=10 max=10 ") + c.cell_words +
                                               "\ncell min=10 max=10\n"))
            << f_.error;
        ASSERT_EQ(1, TableLayout_Build(view(), &table()->node, table()));
        ASSERT_EQ(1, TableLayout_Reflow(view(), &table()->node, table()));
        table()->flags |= c.table_flags;
        TableGrid g;
        TableLayout_Lock(table()->grid, &g);
        TableLayout_AlignBand(view(), table(), table()->grid, &g, 0, 0, 2, 0, c.right, false, 0);
        TableLayout_Unlock(table()->grid);
        EXPECT_EQ(c.first_x, f_.cells[0]->x);
        EXPECT_EQ(c.first_x + 10, f_.cells[1]->x);
        Next();
    }
}

// Interpolation over a run of columns at each level, the last column
// taking what is left.
TEST(TableBandWidths, Interpolation)
{
    struct Case {
        int64_t W;
        int32_t a, b;
    } cases[] = {
        {-5, 0, 0}, {3, 1, 2},      // below the absolute minima: scaled
        {9, 3, 6}, {12, 4, 8},      // A (6) to B (12)
        {15, 5, 10}, {24, 8, 16},   // B to C (24)
        {40, 20, 20}, {50, 20, 30}, // C to D (40), then the last takes the rest
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.W);
        TableColumn cols[2] = {};
        cols[0].absoluteMinimum = 2, cols[0].minimumWidth = 4, cols[0].preferredWidth = 8, cols[0].maximumWidth = 20;
        cols[1].absoluteMinimum = 4, cols[1].minimumWidth = 8, cols[1].preferredWidth = 16, cols[1].maximumWidth = 20;
        TableLayout_InterpolateBand(cols, 0, 2, c.W, 6, 12, 24, 40);
        EXPECT_EQ(c.a, cols[0].minimumWidth);
        EXPECT_EQ(c.b, cols[1].minimumWidth);
    }
}

}  // namespace

namespace {

// The measuring pass of the reflow driver over table layout.
class TableSliceTest : public TableRowsTest {
protected:
    void SetUp() override
    {
        TableRowsTest::SetUp();
        saved_ = ReflowTables;
        // The driver's calls, measuring through the fixture's counted hook.
        TableLayoutHooks fixture = TableLayout_Hooks;
        TableLayout_InstallReflowCalls();
        TableLayout_Hooks = fixture;
    }
    void TearDown() override
    {
        ReflowTables = saved_;
        Layout_Tree(view())->line_table = nullptr;
        TableRowsTest::TearDown();
    }
    std::vector<std::string> Columns()
    {
        std::vector<std::string> dump = TableFixture_Dump(&f_);
        dump.erase(std::remove_if(dump.begin(), dump.end(),
                                  [](const std::string &s) { return s.rfind("column", 0) != 0 && s.rfind("table", 0) != 0; }),
                   dump.end());
        return dump;
    }
    ReflowTableCalls saved_{};
};

const char kSliceTable[] = "table spacing=2\ncaption min=30 max=60\ngroup\nrow\ncell min=10 max=40 colspan=2\n"
                           "cell min=5 max=9\nrow\ncell min=7 max=20\ncell min=8 max=30 rowspan=2\ncell min=1 max=2\n"
                           "row\ncell min=3 max=3\ncell min=4 max=50\n";

// A pass stopped after every walk event resumes where it stopped, measures
// every cell once and gives the widths of a pass run at once.
TEST_F(TableSliceTest, InterruptedPassResumes)
{
    ASSERT_TRUE(TableFixture_Load(&f_, kSliceTable)) << f_.error;
    ASSERT_EQ(1, TableLayout_Build(view(), &table()->node, table()));
    std::vector<std::string> whole = Columns();
    int32_t whole_measures = f_.measured;
    ASSERT_EQ(8, whole_measures);   // seven cells and the caption
    Next();

    ASSERT_TRUE(TableFixture_Load(&f_, kSliceTable)) << f_.error;
    // The clock moves 1 ms at every read: a 1 ms budget runs out after
    // every walk event.
    TestHost_SetTickStep(1);
    int slices = 0, answer;
    while ((answer = LayoutView_MeasureTableSlice(view(), &table()->node, nullptr, (int32_t)GetTickCount() + 1)) ==
           -2) {
        ASSERT_LT(++slices, 10000);
        EXPECT_EQ(nullptr, table()->grid) << "built only when the walk leaves the table";
    }
    TestHost_SetTickStep(0);
    ASSERT_EQ(0, answer);
    EXPECT_GE(slices, whole_measures) << "at most one content measured per slice";
    EXPECT_EQ(whole_measures, f_.measured);
    ASSERT_NE(nullptr, table()->grid);
    EXPECT_EQ(whole, Columns());
}

// A second table reaching its measuring slice while the first is pending
// waits until the first one is closed.
TEST_F(TableSliceTest, SecondTableWaits)
{
    ASSERT_TRUE(TableFixture_Load(&f_, kSliceTable)) << f_.error;
    RecordNode *record = BoxPage_Element(&f_.page, f_.body, "display: table");
    ASSERT_NE(nullptr, record);
    auto *second = (LayoutTableBox *)Box_LastChild(view(), Box_NodeOf(record->record.box));
    ASSERT_EQ((uint32_t)BOX_KIND_TABLE, Box_Kind(second));
    LayoutTableBox *first = table();
    ASSERT_EQ(-2, LayoutView_MeasureTableSlice(view(), &first->node, nullptr, (int32_t)GetTickCount()));
    int32_t measured = f_.measured;
    EXPECT_EQ(0, LayoutView_MeasureTableSlice(view(), &second->node, nullptr, -1));
    EXPECT_EQ(nullptr, second->grid);
    EXPECT_EQ(measured, f_.measured);
    EXPECT_EQ(&first->node, Layout_Tree(view())->line_table);
    // The first one finishes, and is closed as the walk leaves it.
    EXPECT_EQ(0, LayoutView_MeasureTableSlice(view(), &first->node, nullptr, -1));
    EXPECT_EQ(8, f_.measured);
    EXPECT_NE(nullptr, first->grid);
    Layout_Tree(view())->line_table = nullptr;
    EXPECT_EQ(0, LayoutView_MeasureTableSlice(view(), &second->node, nullptr, -1));
    EXPECT_NE(nullptr, second->grid);
    TableLayout_Release(second);
}

}  // namespace

namespace {

// A table laid out, changed in one cell's content and laid out again gets
// the widths of a table built with that content from the start.
TEST_F(TableRowsTest, RelayoutAfterContentChange)
{
    const char *before = "table spacing=1 width=90 mode=2\ngroup\nrow\ncell min=10 max=30 pct=40000\n"
                         "cell min=10 max=20 h=5\nrow\ncell min=5 max=5 colspan=2 h=8\n";
    const char *after = "table spacing=1 width=90 mode=2\ngroup\nrow\ncell min=10 max=30 pct=40000\n"
                        "cell min=50 max=120 h=5\nrow\ncell min=5 max=5 colspan=2 h=8\n";
    Place(after);
    std::vector<std::string> want = lines_;
    Next();
    Place(before);
    EXPECT_NE(want, lines_);
    TableFixture_SetWidths(&f_, 1, {50, 50, 120, -1});
    ASSERT_EQ(1, TableLayout_Build(view(), &table()->node, table()));
    EXPECT_EQ(want, TableFixture_Rows(&f_));
}

}  // namespace
