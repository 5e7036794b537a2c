// Tables: two generated pages laid out by the reflow driver with table
// layout (grid, widths, rows) in a 400 x 300 view, their boxes built once
// by the plain page walker.
//   Rows: a 1,000-row x 10-column table of short texts.
//   Spans: a 200 x 20 table full of cells spanning two to four columns and
//   two or three rows.
//   *Whole: one layout without a slice budget; *Sliced: 100 ms slices on
//   the real clock, the counter is the worst overrun of a slice past its
//   budget (ms). *W3m: `w3m -dump -cols 80` of the same file (its parse and
//   text table layout), timed in the same run.
#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/engine_context.h"
#include "engine/core/viewport.h"
#include "engine/layout/reflow.h"
#include "engine/layout/table_layout.h"
#include "support/box_page.h"
#include "support/html_page_view.h"
#include "support/plain_walker.h"
#include "support/test_host.h"
#include "outside_time.h"

namespace {

struct Host {
    EngineContext ctx;
    bool ready = false;
    Host()
    {
        TestHostOptions options;
        options.main_block = 256 << 20;
        ready = TestHost_Start(options) && EngineContext_Init(&ctx);
        TableLayout_InstallReflowCalls();
    }
} host;

std::string RowsPage()
{
    std::string s = "<!DOCTYPE html><html><body><table border=1>\n";
    char cell[96];
    for (int r = 0; r < 1000; r++) {
        s += "<tr>";
        for (int c = 0; c < 10; c++) {
            std::snprintf(cell, sizeof cell, "<td>r%d c%d%s</td>", r, c, (r + c) % 7 ? "" : " a little longer");
            s += cell;
        }
        s += "</tr>\n";
    }
    return s + "</table></body></html>\n";
}

// Cells spanning 2-4 columns and 2-3 rows, staggered so that the spans
// overlap from row to row.
std::string SpansPage()
{
    std::string s = "<!DOCTYPE html><html><body><table border=1>\n";
    char cell[128];
    for (int r = 0; r < 200; r++) {
        s += "<tr>";
        for (int c = 0; c < 20; c += 4) {
            std::snprintf(cell, sizeof cell, "<td colspan=%d rowspan=%d>span %d %d</td>", 2 + (r + c) % 3,
                          2 + r % 2, r, c);
            s += cell;
        }
        s += "</tr>\n";
    }
    return s + "</table></body></html>\n";
}

const std::string &Page(int which)
{
    static std::string pages[2] = {RowsPage(), SpansPage()};
    return pages[which];
}

std::string PagePath(int which)
{
    std::string p = which ? "/tmp/qv_table_bench_spans.html" : "/tmp/qv_table_bench_rows.html";
    std::ofstream(p, std::ios::binary) << Page(which);
    return p;
}

// A page's boxes, built once for every layout of a benchmark.
struct Built {
    HtmlPages pages;
    BoxPage page;
    TestViewer viewer;
    PlainWalker walker;
    Viewport vp{};
    LayoutSettings settings{};
    bool ready = false;

    bool Build(int which, int32_t budget)
    {
        pages.Start(&host.ctx);
        PageDocument *pd = pages.Parse(Page(which), {}, 10, CHARSET_UTF8);
        if (!pd || !BoxPage_Init(&page))
            return false;
        TestViewer_Init(&viewer, &page.style, &pd->tree);
        PlainWalker_Init(&walker, &page, &viewer, &pd->tree);
        ready = PlainWalker_Step(&walker, true);
        vp.flags = (uint32_t)VP_ACTIVE | (uint32_t)SCROLL_NONE;
        vp.view_width = 400;
        vp.view_height = 300;
        page.view.viewport = &vp;
        settings.words[LS_SLICE_VISIBLE] = settings.words[LS_SLICE_BELOW] = budget;
        Layout_Tree(&page.view)->settings = &settings;
        return ready;
    }
    // Lays the page out from the start; false when it did not finish.
    bool LayOut(int *slices)
    {
        LayoutView *view = &page.view;
        LayoutLayer *top = Layout_TopLayer(view);
        if (!top)
            return false;
        top->flags |= LAYER_RELAYOUT_ALL;
        view->flags &= ~LAYOUT_DONE;
        for (*slices = 0; *slices < 1000000; (*slices)++)
            if (LayoutView_Reflow(view) & REFLOW_FINISHED)
                return true;
        return false;
    }
    ~Built()
    {
        if (ready)
            TestViewer_Free(&viewer);
        BoxPage_Free(&page);
        pages.Stop();
    }
};

void Run(benchmark::State &state, int which, int32_t budget)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    Built built;
    if (!built.Build(which, budget)) {
        state.SkipWithError("the boxes were not built");
        return;
    }
    int slices = 0;
    ReflowWorstOverrun = 0;
    for (auto _ : state) {
        if (!built.LayOut(&slices)) {
            state.SkipWithError("the layout did not finish");
            return;
        }
    }
    state.counters["slices"] = slices;
    state.counters["worst overrun ms"] = ReflowWorstOverrun;
}

void RowsWhole(benchmark::State &state) { Run(state, 0, INT32_MAX); }
void RowsSliced(benchmark::State &state) { Run(state, 0, 100); }
void SpansWhole(benchmark::State &state) { Run(state, 1, INT32_MAX); }
void SpansSliced(benchmark::State &state) { Run(state, 1, 100); }

void W3m(benchmark::State &state, int which)
{
    std::string command = "bash -c 'TIMEFORMAT=%R; time (w3m -dump -cols 80 " + PagePath(which) +
                          " >/dev/null 2>&1)' 2>&1 | tail -1";
    UseOutsideSeconds(state, command, "w3m");
}
void RowsW3m(benchmark::State &state) { W3m(state, 0); }
void SpansW3m(benchmark::State &state) { W3m(state, 1); }

BENCHMARK(RowsWhole)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(RowsSliced)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(RowsW3m)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(SpansWhole)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SpansSliced)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SpansW3m)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
