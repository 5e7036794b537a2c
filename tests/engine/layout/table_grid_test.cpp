// table_grid_test.cpp: table grids and column widths built from the box
// tree of fixture tables (tests/data/tables/*.table), compared with the
// independent model tests/tools/table_model.py, and the grid cases one by
// one: spans of 0, spans cut at the grid and group ends, header and footer
// groups, nowrap cells, fixed layout, captions and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "support/core_host.h"
#include "support/html_page_view.h"
#include "support/plain_walker.h"
#include "support/python_runner.h"
#include "support/box_tree_checks.h"
#include "support/table_fixture.h"
#include "support/test_host.h"

namespace {

class TableGridTest : public TableFixtureTest {
protected:
    LayoutTableBox *table() { return f_.table; }

    std::vector<std::string> Build(const std::string &text)
    {
        EXPECT_TRUE(TableFixture_Load(&f_, text)) << f_.error;
        if (!f_.table)
            return {};
        EXPECT_EQ(1, TableLayout_Build(view(), &f_.table->node, f_.table));
        std::vector<std::string> dump = TableFixture_Dump(&f_);
        if (f_.rows)
            for (const std::string &line : TableFixture_Rows(&f_))
                dump.push_back(line);
        else if (f_.reflow)
            for (const std::string &line : TableFixture_Reflow(&f_))
                dump.push_back(line);
        return dump;
    }
    void Next() { ASSERT_TRUE(TableFixture_Reset(&f_)); }

};

const char *const kFixtures[] = {
    "empty", "colspan_zero", "rowspan_zero", "rowspan_past_group", "single_colspan", "header_footer",
    "header_footer_flags", "nowrap", "fixed_layout", "fixed_caption", "auto_spans_percent", "spans_weighted", "captions",
    "cell_edges", "column_groups", "reflow_auto", "reflow_between", "reflow_percent", "reflow_percent_all",
    "reflow_percent_over", "reflow_relative", "reflow_fixed", "reflow_narrow", "reflow_fit_spacing",
    "reflow_fit_between", "reflow_fit_absolute", "reflow_no_columns", "rows_spans", "rows_heights",
    "rows_percent_heights", "rows_cell_edges", "rows_align", "rows_captions", "rows_no_rows", "bands_equal", "bands_many",
    "bands_spans", "bands_percent", "bands_midpoints",
};

// Every fixture's grid and widths agree with the independent model.
TEST_F(TableGridTest, AgreesWithModel)
{
    for (const char *name : kFixtures) {
        SCOPED_TRACE(name);
        std::string text = TableFixture_Read(name);
        ASSERT_FALSE(text.empty());
        int status = -1;
        std::vector<std::string> want = PythonLines(PythonTool("table_model.py"), {TableFixture_Path(name)}, "", &status);
        ASSERT_EQ(0, status);
        EXPECT_EQ(want, Build(text));
        Next();
    }
}

// The grid cases, each with the lines of the dump that show it.
TEST_F(TableGridTest, GridCases)
{
    struct Case {
        const char *name;
        const char *fixture;
        std::vector<std::string> lines;   // each must appear in the dump
    } cases[] = {
        // No rows or cells: no columns; edges, one spacing and the widest caption.
        {"no cells", "table border=2 spacing=3\ncaption min=4 max=9\ncaption min=6 max=5\n",
         {"grid rows=0 columns=0 captions=2", "table abs=6 min=7 max=9"}},
        {"no cells, narrow captions", "table border=2 spacing=3\ncaption min=1 max=2\n", {"table abs=1 min=7 max=7"}},
        // colspan=0 spans to the last column; the next cell starts in the next column.
        {"colspan 0", "table\ngroup\nrow\ncell\ncell\ncell\ncell\nrow\ncell colspan=0\ncell\n",
         {"grid rows=2 columns=4 captions=0", "cell 1 0 span 1 4", "cell 1 1 span 1 1"}},
        // rowspan=0 spans to the end of its group, not into the next one.
        {"rowspan 0", "table\ngroup\nrow\ncell rowspan=0\ncell\nrow\ncell\nrow\ncell\ngroup\nrow\ncell\ncell\n",
         {"cell 0 0 span 3 1", "cell 1 1 span 1 1", "cell 2 1 span 1 1", "cell 3 0 span 1 1", "cell 3 1 span 1 1"}},
        // A row span past its group is cut, yet pushes the next group's cells right when counting.
        {"rowspan past group", "table\ngroup\nrow\ncell rowspan=3\ncell\ngroup\nrow\ncell\ncell\n",
         {"grid rows=2 columns=3 captions=0", "cell 0 0 span 1 1", "cell 1 0 span 1 1", "cell 1 1 span 1 1"}},
        // One cell of colspan 3 in the only row: one column.
        {"single colspan 3", "table\ngroup\nrow\ncell colspan=3 min=10 max=20\n",
         {"grid rows=1 columns=1 captions=0", "cell 0 0 span 1 1",
          "column 0 A=10 B=10 D=20 auto=1 percent=0 content=20"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> dump = Build(c.fixture);
        for (const std::string &want : c.lines)
            EXPECT_NE(dump.end(), std::find(dump.begin(), dump.end(), want)) << want;
        Next();
    }
}

// Header and footer groups go to the ends only with the table's flags.
TEST_F(TableGridTest, HeaderAndFooterOrder)
{
    const char *text = "table %s\ngroup section=footer\nrow\ncell min=3\ngroup\nrow\ncell min=2\n"
                       "group section=header\nrow\ncell min=1\n";
    for (bool flags : {false, true}) {
        SCOPED_TRACE(flags);
        char fixture[256];
        std::snprintf(fixture, sizeof fixture, text, flags ? "header=1 footer=1" : "");
        Build(fixture);
        ASSERT_EQ(3u, f_.cells.size());
        // Cells in markup order: footer, body, header.
        std::vector<int32_t> rows;
        for (LayoutCellBox *cell : f_.cells)
            rows.push_back(cell->row_index);
        std::vector<int32_t> want = flags ? std::vector<int32_t>{2, 1, 0} : std::vector<int32_t>{0, 1, 2};
        EXPECT_EQ(want, rows);
        EXPECT_EQ(EDGE_TABLE_TOP, f_.cells[flags ? 2 : 0]->edges[TABLE_SIDE_TOP]);
        EXPECT_EQ(EDGE_ROW_GROUPS, f_.cells[1]->edges[TABLE_SIDE_TOP]);
        Next();
    }
}

// A nowrap cell: its maximum as minimum without a pixel width; with one,
// the content minimum raised to the width; in table mode 2 its content
// maximum.
TEST_F(TableGridTest, NowrapCells)
{
    static int32_t mode;
    struct Case {
        const char *cell;
        int32_t mode;
        int32_t minimum, maximum;
    } cases[] = {
        {"cell nowrap=1 min=10 max=50", 0, 50, 50},
        {"cell nowrap=1 min=10 max=50 width=30", 0, 30, 50},
        {"cell nowrap=1 min=40 max=50 width=30", 0, 40, 50},
        {"cell nowrap=1 min=10 max=20 width=30", 0, 30, 30},
        {"cell nowrap=1 min=10 max=50 width=30", 2, 50, 50},
        {"cell min=10 max=50 width=30", 0, 10, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cell);
        mode = c.mode;
        TableLayout_Hooks.settings = [](LayoutView *, TableFrameSettings *s) { s->table_mode = mode; };
        Build(std::string("table\ngroup\nrow\n") + c.cell + "\n");
        TableGrid g;
        TableLayout_Lock(table()->grid, &g);
        EXPECT_EQ(c.minimum, g.cells[0].minimumWidth);
        EXPECT_EQ(c.maximum, g.cells[0].maximumWidth);
        EXPECT_EQ(c.minimum, f_.cells[0]->measured_minimum);
        TableLayout_Unlock(table()->grid);
        Next();
    }
}

// Fixed layout measures nothing; the first row and the column elements
// decide the widths.
TEST_F(TableGridTest, FixedLayoutUsesFirstRow)
{
    std::vector<std::string> dump = Build("table layout=fixed width=300 spacing=2\n"
                                          "colgroup\ncol width=40\ncol\ncol\n"
                                          "group\nrow\ncell width=10\ncell width=70\ncell min=5 max=500\n"
                                          "row\ncell width=90 min=99 max=99\ncell min=400 max=400\ncell width=200\n");
    EXPECT_EQ(0, f_.measured);
    std::vector<std::string> want = {
        "grid rows=2 columns=3 captions=0",
        "cell 0 0 span 1 1", "cell 0 1 span 1 1", "cell 0 2 span 1 1",
        "cell 1 0 span 1 1", "cell 1 1 span 1 1", "cell 1 2 span 1 1",
        "column 0 A=0 B=40 D=40 auto=0 percent=0 content=0",
        "column 1 A=0 B=70 D=70 auto=0 percent=0 content=0",
        "column 2 A=0 B=0 D=0 auto=1 percent=0 content=0",
        "table abs=0 min=118 max=118",
    };
    EXPECT_EQ(want, dump);
}

// Every allocation of the build can fail; the grid is then released.
TEST_F(TableGridTest, AllocationFailures)
{
    ASSERT_TRUE(TableFixture_Load(&f_, TableFixture_Read("auto_spans_percent"))) << f_.error;
    for (int64_t n = 1;; n++) {
        HeapFailCountdown = n;
        int rc = TableLayout_Build(view(), &table()->node, table());
        bool failed = HeapFailCountdown == 0;
        HeapFailCountdown = 0;
        if (!failed) {
            EXPECT_EQ(1, rc);
            break;
        }
        EXPECT_EQ(0, rc);
        if (table()->grid) {
            EXPECT_EQ(nullptr, table()->grid->cells);
            EXPECT_EQ(nullptr, table()->grid->columns);
            EXPECT_EQ(0, table()->grid->columnCount);
        }
        ASSERT_LT(n, 100);
    }
}

// Hostile spans do not make the grid huge: spans of two thousand million
// are cut to 1000 columns and 65534 rows.
TEST_F(TableGridTest, HugeSpansAreBounded)
{
    Build("table\ngroup\nrow\ncell colspan=2000000000 rowspan=2000000000\ncell\n");
    ASSERT_NE(nullptr, table()->grid);
    EXPECT_EQ(1001, table()->grid->columnCount);
    EXPECT_EQ(1, table()->grid->rowCount);
    Next();
    // colspan=0 reaches past 1000 columns when the grid is that wide; the
    // spanning cell spreads over all of them.
    std::string wide = "table spacing=1\ngroup\nrow\n";
    for (int k = 0; k < 1500; k++)
        wide += k % 2 ? "cell min=1 max=3 pct=10\n" : "cell min=2 max=2\n";
    wide += "row\ncell colspan=0 min=9000 max=20000 pct=90000\n";
    std::vector<std::string> dump = Build(wide);
    ASSERT_NE(nullptr, table()->grid);
    EXPECT_EQ(1500, table()->grid->columnCount);
    EXPECT_NE(dump.end(), std::find(dump.begin(), dump.end(), "cell 1 0 span 1 1500"));
}

// Cells are placed side by side from the left spacing; a right edge with
// the spacing bit widens its cell by the spacing.
TEST_F(TableGridTest, HorizontalPlacement)
{
    Build("table border=1 spacing=2 rules=1\ngroup\nrow\ncell colspan=2 min=32 max=32\ncell min=30 max=30\n"
          "row\ncell min=10 max=10\ncell min=20 max=20\ncell min=30 max=30\n");
    ASSERT_EQ(1, TableLayout_Reflow(view(), &table()->node, table()));
    struct Want {
        int32_t x, width;
    } want[] = {{3, 34}, {37, 30}, {3, 12}, {15, 22}, {37, 30}};
    ASSERT_EQ(5u, f_.cells.size());
    for (size_t k = 0; k < 5; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(want[k].x, f_.cells[k]->x);
        EXPECT_EQ(want[k].width, f_.cells[k]->width);
    }
    EXPECT_EQ(70, table()->width);
    EXPECT_EQ(0, table()->grid_left);
    EXPECT_EQ(70, table()->outer_width);
}

// The narrow-table test marks tables of image rows, and stacks them when
// fitting made them much narrower.
TEST_F(TableGridTest, NarrowTableTest)
{
    const uint32_t I = CELL_CLASS_LARGE_IMAGE, T = CELL_CLASS_TEXT, O = CELL_CLASS_IMAGE;
    struct Case {
        const char *name;
        std::vector<uint32_t> classes;   // two rows of three cells
        int32_t available;
        uint32_t flags;
    } cases[] = {
        {"image rows", {I, I, T, I, O, I}, 500, TABLE_IMAGE_TABLE},
        {"image rows, much narrower", {I, I, T, I, O, I}, 100, TABLE_IMAGE_TABLE | TABLE_STACKED_ROWS},
        {"a row alternating thrice", {I, T, I, I, I, I}, 100, 0},
        {"text rows", {T, T, I, T, T, O}, 100, 0},
        {"one image row", {I, I, I, T, T, T}, 100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Build("table spacing=0 fit=1\ngroup\nrow\ncell min=10 max=100\ncell min=10 max=100\ncell min=10 max=100\n"
              "row\ncell\ncell\ncell\n");
        f_.settings.image_table_ratio = 50;
        f_.available = c.available;
        for (size_t k = 0; k < 6; k++)
            f_.cells[k]->flags |= c.classes[k];
        ASSERT_EQ(1, TableLayout_Reflow(view(), &table()->node, table()));
        EXPECT_EQ(c.flags, table()->flags & (TABLE_IMAGE_TABLE | TABLE_STACKED_ROWS));
        Next();
    }
}

// The plain walker gives tables their frame and rules words, cells their
// spans (0 included) and content classes, and columns their templates.
class WalkerTablesTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        BoxTreeChecks_Begin();
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        CoreTest::TearDown();
    }
    // Walks html and calls check with the built view.
    void Walk(const std::string &html, const std::function<void(LayoutView *)> &check)
    {
        HtmlPages pages;
        pages.Start(&ctx);
        BoxPage page;
        ASSERT_TRUE(BoxPage_Init(&page));
        TestViewer viewer;
        PlainWalker walker;
        bool started = false, ok = true;
        pages.after_step = [&](PageDocument *pd) {
            if (!started) {
                TestViewer_Init(&viewer, &page.style, &pd->tree);
                PlainWalker_Init(&walker, &page, &viewer, &pd->tree);
                started = true;
            }
            ok = PlainWalker_Step(&walker, (pd->flags & PD_FINISHED) != 0) && ok;
        };
        EXPECT_NE(nullptr, pages.Parse(html, {}, 10, CHARSET_UTF8));
        EXPECT_TRUE(ok);
        if (started) {
            check(&page.view);
            TestViewer_Free(&viewer);
        }
        BoxPage_Free(&page);
        pages.Stop();
    }
    static void Collect(LayoutView *view, LayoutNode *node, uint32_t kind, std::vector<LayoutNode *> *out)
    {
        for (LayoutNode *c = Box_FirstChild(view, node); c; c = Box_Next(view, c)) {
            if (Box_Kind(c) == kind)
                out->push_back(c);
            Collect(view, c, kind, out);
        }
    }
    static std::vector<LayoutNode *> All(LayoutView *view, uint32_t kind)
    {
        std::vector<LayoutNode *> out;
        Collect(view, (LayoutNode *)view->root_box, kind, &out);
        return out;
    }
};

TEST_F(WalkerTablesTest, FrameAndRulesWords)
{
    struct Case {
        const char *attributes;
        uint32_t frame, rules;
    } cases[] = {
        {"", 0, 0},
        {"frame=void rules=none", 0, 0},
        {"frame=above rules=groups", 8, 1},
        {"frame=below rules=rows", 32, 2},
        {"frame=hsides rules=cols", 40, 4},
        {"frame=LHS rules=all", 64, 6},
        {"frame=rhs", 16, 0},
        {"frame=vsides", 80, 0},
        {"frame=box", 120, 0},
        {"frame=border rules=bogus", 120, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        Walk(std::string("<!DOCTYPE html><body><table ") + c.attributes + "><tr><td>x</td></tr></table>",
             [&](LayoutView *view) {
                 std::vector<LayoutNode *> tables = All(view, BOX_KIND_TABLE);
                 ASSERT_EQ(1u, tables.size());
                 auto *t = (LayoutTableBox *)tables[0];
                 EXPECT_EQ(c.frame, t->table.frame_mask);
                 EXPECT_EQ(c.rules, t->table.rules_mask);
             });
    }
}

TEST_F(WalkerTablesTest, CellsAndColumns)
{
    Walk("<!DOCTYPE html><body><table>"
         "<colgroup span=2 width=\"20%\"></colgroup><colgroup><col width=\"3*\"><col width=40><col width=*>"
         "<col width=\"0*\" span=1001></colgroup>"
         "<tr><td colspan=0 rowspan=0 nowrap>text</td><td><img src=a width=10 height=40></td>"
         "<td><b><img src=b height=50%></b></td><td> </td><td colspan=-3 rowspan=x>t<img src=c></td></tr></table>",
         [&](LayoutView *view) {
             std::vector<LayoutNode *> cells = All(view, BOX_KIND_CELL);
             ASSERT_EQ(5u, cells.size());
             auto *c = (LayoutCellBox *)cells[0];
             EXPECT_EQ(0, c->row_span);
             EXPECT_EQ(0, c->column_span);
             EXPECT_EQ(CELL_NO_WRAP, c->flags & CELL_NO_WRAP);
             const uint32_t classes[] = {CELL_CLASS_TEXT, CELL_CLASS_IMAGE, CELL_CLASS_IMAGE | CELL_CLASS_LARGE_IMAGE,
                                         CELL_CLASS_EMPTY,
                                         CELL_CLASS_TEXT | CELL_CLASS_IMAGE | CELL_CLASS_LARGE_IMAGE};
             for (size_t k = 0; k < 5; k++)
                 EXPECT_EQ(classes[k], ((LayoutCellBox *)cells[k])->flags & CELL_CONTENT_CLASSES) << k;
             auto *bad = (LayoutCellBox *)cells[4];
             EXPECT_EQ(1, bad->row_span);
             EXPECT_EQ(1, bad->column_span);
             EXPECT_EQ(0u, bad->flags & CELL_NO_WRAP);

             std::vector<LayoutNode *> groups = All(view, BOX_KIND_COLUMN_GROUP);
             ASSERT_LE(2u, groups.size());
             const ColumnSpec &g = ((LayoutColumn *)groups[0])->spec;
             EXPECT_EQ(2, g.span);
             EXPECT_EQ(20000, g.width);
             EXPECT_NE(0u, g.width_unit);   // a percentage
             std::vector<LayoutNode *> columns = All(view, BOX_KIND_COLUMN);
             ASSERT_EQ(4u, columns.size());
             struct Want {
                 int32_t span, width, relative;
             } want[] = {{1, -1, 3}, {1, 40, -1}, {1, -1, 1}, {1000, -1, 0}};
             for (size_t k = 0; k < 4; k++) {
                 const ColumnSpec &s = ((LayoutColumn *)columns[k])->spec;
                 EXPECT_EQ(want[k].span, s.span) << k;
                 EXPECT_EQ(want[k].width, s.width) << k;
                 EXPECT_EQ(want[k].relative, s.relative_width) << k;
             }
         });
}

}  // namespace
