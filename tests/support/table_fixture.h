// table_fixture.h: table boxes built from the small fixture language of
// tests/data/tables/*.table (read by tests/tools/table_model.py too), with
// a measuring hook that gives every cell and caption the widths its line
// names, and the text dump of a built grid.
//
//     TableFixture f;
//     ASSERT_TRUE(TableFixture_Init(&f));
//     ASSERT_TRUE(TableFixture_Load(&f, "table spacing=2\ngroup\nrow\ncell min=5 max=9\n"));
//     ASSERT_EQ(1, TableLayout_Build(&f.page.view, &f.table->node, f.table));
//     ... TableFixture_Dump(&f) ...
//     TableFixture_Free(&f);
//
// Lines: table (spacing vspacing border bstyle tpad layout width height
// header footer frame rules collapse mode fit avail ratio hmode cellswitch
// reflow rows), caption (min max abs width margin pad border h side=bottom),
// colgroup and col (span width unit=pct rel css), group (section), row, cell
// (min max abs colspan rowspan width pct height hpct valign align nowrap pad
// border css h base frameset class; css text with '_' for spaces). h is the
// laid-out content height, base its first baseline, class cell flag bits.
#pragma once

#include <string>
#include <vector>

#include "engine/core/viewport.h"
#include "engine/layout/table_layout.h"
#include "support/box_page.h"
#include "support/test_host.h"
#include "support/box_tree_checks.h"

struct TableFixture {
    BoxPage page;
    Viewport viewport{};
    RecordNode *body = nullptr;
    LayoutTableBox *table = nullptr;
    std::vector<LayoutCellBox *> cells;   // markup order
    std::vector<LayoutCaptionBox *> captions;
    int32_t measured = 0;                 // contents measured since the load
    TableFrameSettings settings{};        // handed to table layout
    int32_t available = -1;               // the width available, -1 unknown
    bool reflow = false;                  // the fixture asks for the table width too
    bool rows = false;                    // ... and for the rows' placement
    std::string error;
};

bool TableFixture_Init(TableFixture *f);
void TableFixture_Free(TableFixture *f);
// Frees the page and starts a new one.
bool TableFixture_Reset(TableFixture *f);
// Builds the fixture's boxes; false with f->error on a bad line.
bool TableFixture_Load(TableFixture *f, const std::string &text);
// The grid, the column levels and the table widths, one line each.
std::vector<std::string> TableFixture_Dump(TableFixture *f);
// Reflows the table: its width, spacing and final column widths.
std::vector<std::string> TableFixture_Reflow(TableFixture *f);
// Reflows the table and places its rows: the table's geometry, then each
// cell (markup order) and caption. The grid is freed afterwards.
std::vector<std::string> TableFixture_Rows(TableFixture *f);
// What measuring the content of the cell (markup order) gives from now on.
void TableFixture_SetWidths(TableFixture *f, size_t cell, const TableContentWidths &widths);
// A fixture file's path and text by name.
std::string TableFixture_Path(const std::string &name);
std::string TableFixture_Read(const std::string &name);

// A test with an engine and a fixture page.
class TableFixtureTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        BoxTreeChecks_Begin();
        ASSERT_TRUE(TableFixture_Init(&f_));
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        TableFixture_Free(&f_);
        EngineTest::TearDown();
    }
    LayoutView *view() { return &f_.page.view; }
    TableFixture f_;
};
