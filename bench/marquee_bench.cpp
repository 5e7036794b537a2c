// Marquee steps on a laid-out page of 100 marquees.
//
// MarqueeSteps: the page's marquees scroll for ever, one step each 100 ms;
// each iteration moves the engine's clock 100 ms on and runs the view's
// timers until none is due (PageView_RunTimers), so every marquee takes
// one step: it moves its content, repaints its rectangle through the
// raster test display and is scheduled again. Counters: marquee steps per
// second, and the time of one step.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/document_frame.h"
#include "engine/layout/view_timers.h"
#include "support/command_output.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/test_host.h"

#include "bench_host.h"

namespace {

constexpr int kMarquees = 100;
constexpr int kDelayMs = 100;
constexpr int kRunLimit = 100000;   // timer runs of one iteration at most

BenchHost host("marquee_bench", 256 << 20, false);

void MarqueeSteps(benchmark::State &state)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::string page = "<!doctype html><body style='margin:0;font-size:10px'>";
    for (int i = 0; i < kMarquees; i++)
        page += "<marquee style='display:-wap-marquee;width:200px;height:12px;-wap-marquee-loop:infinite' "
                "scrolldelay=" + std::to_string(kDelayMs) + ">marquee " + std::to_string(i) + "</marquee>\n";
    std::string path = host.folder + "/marquees.html";
    std::ofstream(path) << page << "</body>";
    PageRender r;
    PageRenderOptions options;
    options.height = 2000;   // every marquee in view
    options.timeout_ms = 120000;
    if (!PageRender_Load(&r, "file://" + path, options)) {
        state.SkipWithError(("the page did not load: " + r.error).c_str());
        return;
    }
    PageView *view = &PageRender_Frame(&r)->page_view;
    TestHost_AdvanceMs(0);   // the clock stands still between the iterations' moves
    int64_t steps = 0;
    for (auto _ : state) {
        TestHost_AdvanceMs(kDelayMs);
        int runs = 0;
        int32_t next;
        do {
            next = PageView_RunTimers(view);
            runs++;
        } while (next == 0 && runs < kRunLimit);
        steps += runs;
    }
    if (steps < (int64_t)state.iterations() * kMarquees) {
        state.SkipWithError("not every marquee stepped");
        return;
    }
    state.counters["steps_per_s"] = benchmark::Counter((double)steps, benchmark::Counter::kIsRate);
    state.counters["time_per_step"] =
        benchmark::Counter((double)steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(MarqueeSteps)->Unit(benchmark::kMillisecond);

}  // namespace
