// table_frame_test.cpp: a page's tables laid out through a real window
// and frame under the engine's table settings. The window takes its table
// mode, height mode and cell-height switch from the engine settings, its
// frames copy them, and table layout reads them from the frame: a wide
// table comes out in bands in table mode 2, and a cell's specified height
// is ignored in height modes 1 and 3.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_settings.h"
#include "engine/layout/reflow.h"
#include "engine/layout/table_layout.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_paths.h"

namespace {

class TableFrameTest : public PageRenderTest {};

// What the page's two tables came out as.
struct Laid {
    int32_t frame_words[3];                 // the frame's table mode, height mode, cell-height switch
    std::vector<LayoutTableBox *> tables;
    std::vector<std::vector<LayoutCellBox *>> cells;   // by table
};

Laid Collect(PageRender *r)
{
    Laid out{};
    DocumentFrame *frame = PageRender_Frame(r);
    out.frame_words[0] = frame->settings[WS_TABLE_MODE];
    out.frame_words[1] = frame->settings[WS_HEIGHT_MODE];
    out.frame_words[2] = frame->settings[WS_CELL_HEIGHT];
    LayoutView *view = &frame->viewport.layout;
    Layout_WalkSubtree(view, &Layout_TopLayer(view)->node, [&](LayoutNode *node, bool entering) {
        if (entering && Box_Kind(node) == BOX_KIND_TABLE) {
            out.tables.push_back((LayoutTableBox *)node);
            out.cells.emplace_back();
        } else if (entering && Box_Kind(node) == BOX_KIND_CELL && !out.cells.empty()) {
            out.cells.back().push_back((LayoutCellBox *)node);
        }
        return 1;
    });
    return out;
}

TEST_F(TableFrameTest, EngineSettingsReachTableLayout)
{
    struct Case {
        const char *name;
        std::vector<std::pair<int, int32_t>> settings;
        bool bands;          // the wide table is split into bands
        bool heights;        // the 150 px cell keeps its height
    } cases[] = {
        {"defaults", {}, false, true},
        {"fit to width", {{SET_FIT_TO_WIDTH, 1}}, false, true},
        {"table mode 2", {{SET_TABLE_MODE, TABLE_MODE_BANDS}, {SET_FIT_TO_WIDTH, 1}}, true, true},
        {"height mode 1", {{SET_HEIGHT_MODE, 1}}, false, false},
        {"height mode 2", {{SET_HEIGHT_MODE, 2}}, false, true},
        {"height mode 3", {{SET_HEIGHT_MODE, 3}}, false, false},
        {"all", {{SET_TABLE_MODE, TABLE_MODE_BANDS}, {SET_FIT_TO_WIDTH, 1}, {SET_HEIGHT_MODE, 3}, {SET_CELL_HEIGHT, 1}},
         true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageRender r;
        PageRenderOptions options;
        options.settings = c.settings;
        ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(TestPaths_Data() + "/tables/frame_settings.html"),
                                    options))
            << r.error;
        Laid laid = Collect(&r);
        int32_t want[3] = {};
        const int fields[3] = {SET_TABLE_MODE, SET_HEIGHT_MODE, SET_CELL_HEIGHT};
        for (const auto &[field, number] : c.settings)
            for (int k = 0; k < 3; k++)
                if (field == fields[k])
                    want[k] = number;
        EXPECT_EQ((std::vector<int32_t>(want, want + 3)), (std::vector<int32_t>(laid.frame_words, laid.frame_words + 3)))
            << "the frame's copy of the window's words";
        ASSERT_EQ(2u, laid.tables.size());
        ASSERT_EQ(8u, laid.cells[0].size());
        ASSERT_EQ(1u, laid.cells[1].size());

        // The wide table: in bands, a row's later cells start again at the
        // left under the first band's; else one line of cells per row.
        LayoutTableBox *wide = laid.tables[0];
        EXPECT_EQ(c.bands, (wide->flags & TABLE_BANDED) != 0);
        for (size_t row = 0; row < 2; row++) {
            SCOPED_TRACE(row);
            int restarts = 0, lower = 0;
            for (size_t k = 1; k < 4; k++) {
                const LayoutCellBox *before = laid.cells[0][row * 4 + k - 1], *cell = laid.cells[0][row * 4 + k];
                restarts += cell->x <= before->x;
                lower += cell->y > before->y;
                EXPECT_EQ(cell->x <= before->x, cell->y > before->y) << "a new band starts below, at the left";
            }
            EXPECT_EQ(c.bands, restarts > 0);
            EXPECT_EQ(c.bands, lower > 0);
        }
        if (c.bands) {
            EXPECT_LE(wide->width, 240) << "each band fits the view";
        } else {
            EXPECT_GT(laid.cells[0][3]->x, laid.cells[0][0]->x);
        }
        // No two cells overlap.
        for (size_t a = 0; a < 8; a++)
            for (size_t b = a + 1; b < 8; b++) {
                const LayoutCellBox *p = laid.cells[0][a], *q = laid.cells[0][b];
                EXPECT_TRUE(p->x + p->width <= q->x || q->x + q->width <= p->x || p->y + p->height <= q->y ||
                            q->y + q->height <= p->y)
                    << "cells " << a << " and " << b;
            }

        // The cell of a specified height.
        const LayoutCellBox *tall = laid.cells[1][0];
        if (c.heights)
            EXPECT_GE(tall->height, 150);
        else
            EXPECT_LT(tall->height, 50) << "as tall as its one line";
    }
}

// Table mode 1 reaches the viewer too: its tables become plain blocks.
TEST_F(TableFrameTest, SingleColumnModeBuildsNoTables)
{
    PageRender r;
    PageRenderOptions options;
    options.settings = {{SET_TABLE_MODE, TABLE_MODE_SINGLE_COLUMN}};
    ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(TestPaths_Data() + "/tables/frame_settings.html"),
                                options))
        << r.error;
    Laid laid = Collect(&r);
    EXPECT_EQ(TABLE_MODE_SINGLE_COLUMN, laid.frame_words[0]);
    EXPECT_TRUE(laid.tables.empty());
}

}  // namespace
