// Rendering: the generated paragraph page (20,000 paragraphs with a link
// and bold words, 400 small tables) through qvrender, its first view and
// --full, CPU time and peak memory from GNU time, beside a headless
// Chromium screenshot of the same file at 240 x 320 and Dillo in a
// 240 x 320 window on its own Xvfb display (bench/dillo_render.py: CPU
// until it goes idle, peak resident set) in the same run; and
// repaints per second of a damaged 240 x 40 band of the laid-out page in
// this process. Every paint walks all the page's blocks (each outside the
// damage is skipped whole, but visited), so --full costs the number of
// bands times the number of blocks: minutes for this page.
//
//   build-release/bench/render_bench
//
// Outside figures: hyperfine (CPU of repeated runs) and heaptrack (peak
// heap) over the same commands, e.g.
//   hyperfine -n qvrender 'qvrender /tmp/qv_render_bench_page.html out.png'
//   heaptrack qvrender /tmp/qv_render_bench_page.html out.png
//
// The outside runs report their CPU seconds (user + system) as the
// iteration time and their peak resident set as the counter peak_kb.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/display_record.h"
#include "support/command_output.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/shell_quote.h"
#include "support/test_host.h"
#include "paragraph_page.h"
#include "support/test_paths.h"
#include "timed_command.h"

namespace {

const std::string &PagePath()
{
    static std::string path = ParagraphPagePath("qv_render_bench_page.html");
    return path;
}

// Argument 1: the whole document (--full), painted a view's band at a
// time; 0: the first view only, as Chromium's screenshot shoots.
void BM_Render_Qvrender(benchmark::State &state)
{
    TimedCommand(state,
                 TestPaths_Tools() + "/qvrender " + (state.range(0) ? "--full " : "") + "--timeout 3600 " +
                     ShellQuote(PagePath()) + " /tmp/qv_render_bench_qvrender.png",
                 CommandTime::Cpu);
}
BENCHMARK(BM_Render_Qvrender)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Render_ChromiumScreenshot(benchmark::State &state)
{
    TimedChromiumScreenshot(state, ShellQuote("file://" + PagePath()), "/tmp/qv_render_bench_chromium.png",
                            CommandTime::Cpu);
}
BENCHMARK(BM_Render_ChromiumScreenshot)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Render_Dillo(benchmark::State &state)
{
    if (access("/usr/bin/dillo", X_OK) != 0 || access("/usr/bin/Xvfb", X_OK) != 0) {
        state.SkipWithError("no dillo or no Xvfb");
        return;
    }
    double seconds = 0;
    long peak_kb = 0;
    std::string out = CommandOutput(std::string(QV_BENCH_SOURCE_DIR "/dillo_render.py ") + ShellQuote(PagePath()));
    if (std::sscanf(out.c_str(), "%lf %ld", &seconds, &peak_kb) != 2) {
        state.SkipWithError("dillo did not render the page");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(seconds);
    state.counters["peak_kb"] = (double)peak_kb;
}
BENCHMARK(BM_Render_Dillo)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Paint_Damage of a 240 x 40 band in the middle of the view, the page
// loaded and laid out once; argument 0 the page without its tables.
void BM_Render_DamagedBand(benchmark::State &state)
{
    static const std::string plain = ParagraphPagePath("qv_render_bench_plain.html", false);
    const std::string &path = state.range(0) ? PagePath() : plain;
    TestHostOptions options;
    options.main_block = 256 << 20;
    if (!TestHost_Start(options)) {
        state.SkipWithError("the engine did not start");
        return;
    }
    NetHost_Start();
    {
        PageRender r;
        PageRenderOptions options;
        options.timeout_ms = 3600 * 1000;   // the page without tables lays out for minutes
        if (!PageRender_Load(&r, PageRender_Url(path), options)) {
            state.SkipWithError(r.error.c_str());
        } else {
            const Rect band = {0, 140, 240, 40};
            int64_t repaints = 0;
            for (auto _ : state) {
                PageRender_Draw(&r, 0, &band);
                repaints++;
                state.PauseTiming();
                (void)PageRender_TakeLog(&r);   // the test display's log, bounded
                state.ResumeTiming();
            }
            state.counters["repaints_per_s"] = benchmark::Counter((double)repaints, benchmark::Counter::kIsRate);
        }
        PageRender_Close(&r);
    }
    NetHost_Stop();
    TestHost_Stop();
}
BENCHMARK(BM_Render_DamagedBand)->Arg(1)->Arg(0)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
