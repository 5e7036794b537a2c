// Layout: a generated 1 MB page of paragraphs, floats and nested blocks,
// its boxes built once by the plain page walker, then laid out by the
// reflow driver (block placement, margins, float bands, size propagation;
// lines by the line stand-in) in a 400 x 300 view.
//   Whole: one layout without a slice budget; MB of page text per second.
//   Sliced: the same in 100 ms slices on the real clock; the counter is the
//   worst overrun of a slice past its budget (ms).
//   W3m: `w3m -dump -cols 40` of the same file (its parse and text layout),
//   timed in the same run.
// Instruction counts: valgrind --tool=callgrind --toggle-collect=LayoutView_Reflow
//   build-release/bench/layout_bench --benchmark_filter=Whole --benchmark_min_time=0.000001
#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/engine_context.h"
#include "engine/core/viewport.h"
#include "engine/layout/reflow.h"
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
    }
} host;

const std::string &Page()
{
    static std::string page = [] {
        std::string s = "<!DOCTYPE html><html><head><title>Layout</title><style>"
                        ".l { float: left; width: 60px; margin: 2px } .r { float: right; width: 90px } "
                        ".n { margin: 4px 0 4px 6px; padding: 1px; border: 1px solid } .c { clear: both }"
                        "</style></head><body>\n";
        char line[640];
        for (int i = 0; s.size() < (1 << 20); i++) {
            std::snprintf(line, sizeof line,
                          "<p>Paragraph %d of plain text that runs on for a while, %d.</p>\n"
                          "<div class=\"%s\">float %d</div>\n"
                          "<div class=\"n\"><div class=\"n\"><p>nested %d</p></div><div>more %d</div></div>\n%s",
                          i, i, i % 2 ? "l" : "r", i, i, i, i % 10 == 9 ? "<div class=\"c\">cleared</div>\n" : "");
            s += line;
        }
        return s + "</body></html>\n";
    }();
    return page;
}

std::string PagePath()
{
    static std::string path = [] {
        std::string p = "/tmp/qv_layout_bench_page.html";
        std::ofstream(p, std::ios::binary) << Page();
        return p;
    }();
    return path;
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

    bool Build(int32_t budget)
    {
        pages.Start(&host.ctx);
        PageDocument *pd = pages.Parse(Page(), {}, 10, CHARSET_UTF8);
        if (!pd || !BoxPage_Init(&page))
            return false;
        TestViewer_Init(&viewer, &page.style, &pd->tree);
        PlainWalker_Init(&walker, &page, &viewer, &pd->tree);
        ready = PlainWalker_Step(&walker, true);
        vp.flags = VP_ACTIVE | SCROLL_NONE;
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

void Run(benchmark::State &state, int32_t budget)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    Built built;
    if (!built.Build(budget)) {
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
    state.counters["MB/s"] = benchmark::Counter((double)Page().size() * (double)state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}

void Whole(benchmark::State &state) { Run(state, INT32_MAX); }
void Sliced(benchmark::State &state) { Run(state, 100); }

void W3m(benchmark::State &state)
{
    std::string command = "bash -c 'TIMEFORMAT=%R; time (w3m -dump -cols 40 " + PagePath() +
                          " >/dev/null 2>&1)' 2>&1 | tail -1";
    if (UseOutsideSeconds(state, command, "w3m"))
        state.counters["MB/s"] = benchmark::Counter((double)Page().size() * (double)state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}

BENCHMARK(Whole)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Sliced)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(W3m)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
