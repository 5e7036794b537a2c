// table_grid_test.cpp: table grids and column widths built from the box
// tree of fixture tables (tests/data/tables/*.table), compared with the
// independent model tests/tools/table_model.py, and the grid cases one by
// one: spans of 0, spans cut at the grid and group ends, header and footer
// groups, nowrap cells, fixed layout, captions and allocation failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/viewport.h"
#include "engine/layout/table_layout.h"
#include "support/box_page.h"
#include "support/command_output.h"
#include "support/test_host.h"

namespace {

std::map<LayoutNode *, TableContentWidths> g_widths;
int g_measured = 0;

int FixedWidths(LayoutView *, LayoutNode *flow, TableContentWidths *out)
{
    g_measured++;
    auto it = g_widths.find(flow);
    if (it != g_widths.end())
        *out = it->second;
    return 1;
}

int32_t Num(const std::map<std::string, std::string> &a, const char *key, int32_t fallback)
{
    auto it = a.find(key);
    return it == a.end() ? fallback : std::stoi(it->second);
}

class TableGridTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(BoxPage_Init(&page_));
        page_.view.viewport = &vp_;
        body_ = BoxPage_Body(&page_);
        ASSERT_NE(nullptr, body_);
        g_widths.clear();
        g_measured = 0;
        TableLayout_Hooks.measure = FixedWidths;
        TableLayout_Hooks.settings = nullptr;
    }
    void TearDown() override
    {
        if (table_)
            TableLayout_Release(table_);
        TableLayout_Hooks = {};
        page_.view.viewport = nullptr;
        BoxPage_Free(&page_);
        EngineTest::TearDown();
    }
    LayoutView *view() { return &page_.view; }

    // Builds the fixture's boxes; the table box in table_.
    void Load(const std::string &text)
    {
        std::istringstream in(text);
        std::string line;
        RecordNode *table = nullptr, *colgroup = nullptr, *group = nullptr, *row = nullptr;
        bool header_flag = false, footer_flag = false;
        while (std::getline(in, line)) {
            line = line.substr(0, line.find('#'));
            std::istringstream words(line);
            std::string word, item;
            if (!(words >> word))
                continue;
            std::map<std::string, std::string> a;
            while (words >> item) {
                size_t eq = item.find('=');
                a[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
            }
            if (word == "table") {
                ElementData data = {};
                data.frame = (uint32_t)Num(a, "frame", 0);
                data.rules = (uint32_t)Num(a, "rules", 0);
                table = BoxPage_Element(&page_, body_, "display: table", &data);
                ASSERT_NE(nullptr, table);
                table_ = (LayoutTableBox *)Box_LastChild(view(), Box_NodeOf(table->record.box));
                ASSERT_EQ(BOX_KIND_TABLE, Box_Kind(table_));
                LayoutTable *t = &table_->table;
                t->spacing[0] = Num(a, "spacing", 0);
                t->spacing[1] = Num(a, "vspacing", 0);
                for (int32_t &b : t->borders)
                    b = Num(a, "border", 0);
                for (uint32_t &s : t->border_styles)
                    s = a.count("border") ? TABLE_KW_SOLID : TABLE_KW_BORDER_NONE;
                t->table_layout = a["layout"] == "fixed" ? (uint32_t)TABLE_KW_FIXED : 14u;
                t->fixed_width = Num(a, "width", 0);
                t->width_not_fixed = !a.count("width");
                t->border_collapse = a["collapse"] == "1" ? (uint32_t)TABLE_KW_COLLAPSE : 126u;
                header_flag = a["header"] == "1";
                footer_flag = a["footer"] == "1";
                mode_ = Num(a, "mode", 0);
            } else if (word == "caption") {
                ElementData data = {};
                data.caption = 1;
                RecordNode *caption = BoxPage_Element(&page_, table, "display: table-caption", &data);
                ASSERT_NE(nullptr, caption);
                auto *box = (LayoutCaptionBox *)Box_OfRecord(view(), &caption->node);
                for (int32_t side = 0; side < 4; side++) {
                    box->caption.paddings[side] = Num(a, "pad", 0);
                    box->caption.borders[side] = Num(a, "border", 0);
                    box->caption.margins[side] = Num(a, "margin", 0);
                }
                g_widths[Box_FirstChild(view(), box)] = {Num(a, "abs", Num(a, "min", 0)), Num(a, "min", 0),
                                                         Num(a, "max", 0), Num(a, "width", -1)};
            } else if (word == "colgroup" || word == "col") {
                ColumnSpec spec = {Num(a, "span", 1), Num(a, "width", -1), a["unit"] == "pct" ? 1u : 0u,
                                   Num(a, "rel", -1)};
                ElementData data = {};
                (word == "col" ? data.column : data.column_group) = &spec;
                RecordNode *r = BoxPage_Element(&page_, word == "col" ? colgroup : table,
                                                word == "col" ? "display: table-column" : "display: table-column-group",
                                                &data);
                ASSERT_NE(nullptr, r);
                if (word == "colgroup")
                    colgroup = r;
            } else if (word == "group") {
                std::string section = a["section"];
                const char *css = section == "header"   ? "display: table-header-group"
                                  : section == "footer" ? "display: table-footer-group"
                                                        : "display: table-row-group";
                group = BoxPage_Element(&page_, table, css);
                ASSERT_NE(nullptr, group);
            } else if (word == "row") {
                row = BoxPage_Element(&page_, group, "display: table-row");
                ASSERT_NE(nullptr, row);
            } else if (word == "cell") {
                ElementData data = {};
                data.has_span = 1;
                data.span[0] = Num(a, "rowspan", 1);
                data.span[1] = Num(a, "colspan", 1);
                data.span[2] = Num(a, "nowrap", 0);
                std::string css = "display: table-cell";
                if (a.count("pad"))
                    css += "; padding: " + a["pad"] + "px";
                if (a.count("border"))
                    css += "; border: " + a["border"] + "px solid";
                if (Num(a, "width", 0) > 0)
                    css += "; width: " + a["width"] + "px";
                else if (a.count("pct"))
                    css += "; width: " + std::to_string(Num(a, "pct", 0) / 1000) + "%";
                RecordNode *cell = BoxPage_Element(&page_, row, css, &data);
                ASSERT_NE(nullptr, cell);
                auto *box = (LayoutCellBox *)Box_OfRecord(view(), &cell->node);
                ASSERT_EQ(BOX_KIND_CELL, Box_Kind(box));
                g_widths[Box_FirstChild(view(), box)] = {Num(a, "abs", Num(a, "min", 0)), Num(a, "min", 0),
                                                         Num(a, "max", 0), -1};
                cells_.push_back(box);
            } else {
                FAIL() << "unknown fixture line " << line;
            }
        }
        ASSERT_NE(nullptr, table_);
        if (!header_flag)
            table_->flags &= ~(uint32_t)TABLE_HAS_HEADER;
        if (!footer_flag)
            table_->flags &= ~(uint32_t)TABLE_HAS_FOOTER;
    }

    // The dump the model prints.
    std::vector<std::string> Dump()
    {
        std::vector<std::string> out;
        TableLayout *l = table_->grid;
        char line[256];
        std::snprintf(line, sizeof line, "grid rows=%d columns=%d captions=%d", l->rowCount, l->columnCount,
                      l->captionCount);
        out.push_back(line);
        TableGrid g;
        TableLayout_Lock(l, &g);
        for (int32_t r = 0; r < l->rowCount; r++)
            for (int32_t c = 0; c < l->columnCount; c++) {
                const TableCell *cell = TableGrid_Cell(&g, l, r, c);
                if (!(cell->flags & TABLE_CELL_STARTS))
                    continue;
                std::snprintf(line, sizeof line, "cell %d %d span %d %d", r, c, cell->rowSpan, cell->colSpan);
                out.push_back(line);
            }
        for (int32_t k = 0; k < l->columnCount; k++) {
            const TableColumn *col = &g.columns[k];
            std::snprintf(line, sizeof line, "column %d A=%d B=%d D=%d auto=%d percent=%d content=%d", k,
                          col->absoluteMinimum, col->minimumWidth, col->maximumWidth, col->autoWidth,
                          col->percentWidth, col->contentMaximum);
            out.push_back(line);
        }
        TableLayout_Unlock(l);
        std::snprintf(line, sizeof line, "table abs=%d min=%d max=%d", l->absoluteMinimum, l->minimumWidth,
                      l->maximumWidth);
        out.push_back(line);
        return out;
    }

    std::vector<std::string> Build(const std::string &text)
    {
        Load(text);
        if (!table_)
            return {};
        EXPECT_EQ(1, TableLayout_Build(view(), &table_->node, table_));
        return Dump();
    }

    static std::string Read(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    BoxPage page_;
    Viewport vp_{};
    RecordNode *body_ = nullptr;
    LayoutTableBox *table_ = nullptr;
    std::vector<LayoutCellBox *> cells_;
    int32_t mode_ = 0;
};

const char *const kFixtures[] = {
    "empty", "colspan_zero", "rowspan_zero", "rowspan_past_group", "single_colspan", "header_footer",
    "header_footer_flags", "nowrap", "fixed_layout", "auto_spans_percent", "spans_weighted", "captions",
    "cell_edges", "column_groups",
};

// Every fixture's grid and widths agree with the independent model.
TEST_F(TableGridTest, AgreesWithModel)
{
    for (const char *name : kFixtures) {
        SCOPED_TRACE(name);
        std::string path = std::string(QV_TESTDATA_DIR) + "/tables/" + name + ".table";
        std::string text = Read(path);
        ASSERT_FALSE(text.empty());
        int status = -1;
        std::vector<std::string> want =
            CommandLines("/usr/bin/python3 " QV_SOURCE_DIR "/tests/tools/table_model.py " + path, &status);
        ASSERT_EQ(0, status);
        std::vector<std::string> got = Build(text);
        EXPECT_EQ(want, got);
        TableLayout_Release(table_);
        table_ = nullptr;
        BoxPage_Free(&page_);
        ASSERT_TRUE(BoxPage_Init(&page_));
        page_.view.viewport = &vp_;
        body_ = BoxPage_Body(&page_);
        g_widths.clear();
        cells_.clear();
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
        {"colspan 0",
         "table\ngroup\nrow\ncell\ncell\ncell\ncell\nrow\ncell colspan=0\ncell\n",
         {"grid rows=2 columns=4 captions=0", "cell 1 0 span 1 4", "cell 1 1 span 1 1"}},
        // rowspan=0 spans to the end of its group, not into the next one.
        {"rowspan 0",
         "table\ngroup\nrow\ncell rowspan=0\ncell\nrow\ncell\nrow\ncell\ngroup\nrow\ncell\ncell\n",
         {"cell 0 0 span 3 1", "cell 1 1 span 1 1", "cell 2 1 span 1 1", "cell 3 0 span 1 1", "cell 3 1 span 1 1"}},
        // A row span past its group is cut, yet pushes the next group's cells right when counting.
        {"rowspan past group",
         "table\ngroup\nrow\ncell rowspan=3\ncell\ngroup\nrow\ncell\ncell\n",
         {"grid rows=2 columns=3 captions=0", "cell 0 0 span 1 1", "cell 1 0 span 1 1", "cell 1 1 span 1 1"}},
        // One cell of colspan 3 in the only row: one column.
        {"single colspan 3", "table\ngroup\nrow\ncell colspan=3 min=10 max=20\n",
         {"grid rows=1 columns=1 captions=0", "cell 0 0 span 1 1", "column 0 A=10 B=10 D=20 auto=1 percent=0 content=20"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> dump = Build(c.fixture);
        for (const std::string &want : c.lines)
            EXPECT_NE(dump.end(), std::find(dump.begin(), dump.end(), want)) << want;
        TableLayout_Release(table_);
        table_ = nullptr;
        BoxPage_Free(&page_);
        ASSERT_TRUE(BoxPage_Init(&page_));
        page_.view.viewport = &vp_;
        body_ = BoxPage_Body(&page_);
        g_widths.clear();
        cells_.clear();
    }
}

// Header and footer groups go to the ends only with the table's flags.
TEST_F(TableGridTest, HeaderAndFooterOrder)
{
    const char *text = "table %s\ngroup section=footer\nrow\ncell min=3\ngroup\nrow\ncell min=2\n"
                       "group section=header\nrow\ncell min=1\n";
    for (bool flags : {false, true}) {
        char fixture[256];
        std::snprintf(fixture, sizeof fixture, text, flags ? "header=1 footer=1" : "");
        Build(fixture);
        ASSERT_EQ(3u, cells_.size());
        // cells_ are in markup order: footer, body, header.
        if (flags) {
            EXPECT_EQ(2, cells_[0]->row_index);
            EXPECT_EQ(1, cells_[1]->row_index);
            EXPECT_EQ(0, cells_[2]->row_index);
            EXPECT_EQ(EDGE_TABLE_TOP, cells_[2]->edges[TABLE_SIDE_TOP]);
            EXPECT_EQ(EDGE_ROW_GROUPS, cells_[0]->edges[TABLE_SIDE_TOP]);
        } else {
            EXPECT_EQ(0, cells_[0]->row_index);
            EXPECT_EQ(1, cells_[1]->row_index);
            EXPECT_EQ(2, cells_[2]->row_index);
        }
        TableLayout_Release(table_);
        table_ = nullptr;
        cells_.clear();
    }
}

// A nowrap cell: its maximum as minimum without a pixel width; with one,
// the content minimum raised to the width; in table mode 2 its content
// maximum.
TEST_F(TableGridTest, NowrapCells)
{
    static int32_t mode;
    TableLayout_Hooks.settings = [](LayoutView *, TableFrameSettings *s) { s->table_mode = mode; };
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
        Build(std::string("table\ngroup\nrow\n") + c.cell + "\n");
        TableGrid g;
        TableLayout_Lock(table_->grid, &g);
        EXPECT_EQ(c.minimum, g.cells[0].minimumWidth);
        EXPECT_EQ(c.maximum, g.cells[0].maximumWidth);
        EXPECT_EQ(c.minimum, cells_[0]->measured_minimum);
        TableLayout_Unlock(table_->grid);
        TableLayout_Release(table_);
        table_ = nullptr;
        cells_.clear();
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
    EXPECT_EQ(0, g_measured);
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
    std::string text = Read(std::string(QV_TESTDATA_DIR) + "/tables/auto_spans_percent.table");
    Load(text);
    ASSERT_NE(nullptr, table_);
    for (int64_t n = 1;; n++) {
        HeapFailCountdown = n;
        int rc = TableLayout_Build(view(), &table_->node, table_);
        bool failed = HeapFailCountdown == 0;
        HeapFailCountdown = 0;
        if (!failed) {
            EXPECT_EQ(1, rc);
            break;
        }
        EXPECT_EQ(0, rc);
        if (table_->grid) {
            EXPECT_EQ(nullptr, table_->grid->cells);
            EXPECT_EQ(nullptr, table_->grid->columns);
            EXPECT_EQ(0, table_->grid->columnCount);
        }
        ASSERT_LT(n, 100);
    }
}

// Hostile spans do not make the grid huge: spans of two thousand million
// are cut to 1000 columns and 65534 rows.
TEST_F(TableGridTest, HugeSpansAreBounded)
{
    Build("table\ngroup\nrow\ncell colspan=2000000000 rowspan=2000000000\ncell\n");
    ASSERT_NE(nullptr, table_->grid);
    EXPECT_EQ(1001, table_->grid->columnCount);
    EXPECT_EQ(1, table_->grid->rowCount);
}

}  // namespace
