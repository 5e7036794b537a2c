// The document viewer: generated pages of 20,000 and 100,000 elements
// (paragraphs with bold words and links, a small table every 200 lines)
// parsed alone, and parsed with the viewer stepped behind the builder
// after every builder step and then to the end, with 150 ms slices.
// Counters: viewer nodes (elements and text nodes) per millisecond of the
// whole run, and the longest single viewer step in milliseconds; with and
// without the periodic relayout of the partial page. As a ballpark, headless
// Chromium's load-to-layout time of the same page (navigation start to the
// end of a forced layout, read back from the dumped DOM).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/base/host_clock.h"
#include "engine/core/engine_context.h"
#include "support/command_output.h"
#include "support/test_host.h"
#include "support/viewer_run.h"

#include "chromium_command.h"
#include "count_nodes.h"

namespace {

struct Host {
    EngineContext ctx;
    bool ready = false;
    Host()
    {
        TestHostOptions options;
        options.main_block = 512 << 20;
        ready = TestHost_Start(options) && EngineContext_Init(&ctx);
    }
} host;

// A page of about `elements` elements.
std::string Page(int64_t elements)
{
    std::string s = "<!DOCTYPE html><html><head><title>Viewer</title></head><body>\n";
    char line[256];
    int64_t made = 0;
    for (int64_t i = 0; made < elements; i++) {
        std::snprintf(line, sizeof line, "<p>Line %lld with <b>bold</b> and <a href=\"/x%lld\">a link</a>.</p>\n",
                      (long long)i, (long long)i);
        s += line;
        made += 3;
        if (i % 200 == 199) {
            s += "<table><tr><td>one</td><td>two</td></tr></table>\n";
            made += 5;
        }
    }
    return s + "</body></html>\n";
}

void ParseOnly(benchmark::State &state)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::string page = Page(state.range(0));
    for (auto _ : state) {
        HtmlPages pages;
        pages.Start(&host.ctx);
        if (!pages.Parse(page, {}, 10, CHARSET_UTF8))
            state.SkipWithError("the page did not finish");
        pages.Stop();
    }
}

// relayout: 0 holds the periodic relayout of the partial page off, so
// that the walks and box building are measured alone.
void ParseAndView(benchmark::State &state)
{
    bool relayout = state.range(1) != 0;
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::string page = Page(state.range(0));
    double longest = 0, per_ms = 0;
    for (auto _ : state) {
        ViewerRun run;
        run.budget = 150;
        if (!ViewerRun_Start(&run, &host.ctx)) {
            state.SkipWithError("no box page");
            break;
        }
        auto step = [&](PageDocument *pd) {
            if (!relayout)
                run.viewer.relayout_time = (int32_t)(GetTickCount() + 0x3fffffff);
            auto t0 = std::chrono::steady_clock::now();
            (void)ViewerRun_Step(&run, pd);
            longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        };
        run.pages.after_step = step;
        auto t0 = std::chrono::steady_clock::now();
        PageDocument *pd = run.pages.Parse(page, {}, 10, CHARSET_UTF8);
        while (pd && !run.failed && !(run.last_result & 1))
            step(pd);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (!pd || run.failed || run.last_result != 1)
            state.SkipWithError("the page was not made");
        else
            per_ms = (double)CountNodes(&pd->tree) / ms;
        ViewerRun_Free(&run);
    }
    state.counters["nodes_per_ms"] = per_ms;
    state.counters["longest_step_ms"] = longest;
}

// Chromium's milliseconds from navigation start to a forced layout at
// the page's end, as the page's script writes them into its title.
void ChromiumLoadToLayout(benchmark::State &state)
{
    if (access("/usr/bin/chromium", X_OK) != 0) {
        state.SkipWithError("no chromium");
        return;
    }
    char dir[] = "/tmp/qv_viewer_bench_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string page = Page(state.range(0));
    page.insert(page.rfind("</body>"), "<script>document.body.offsetHeight;"
                                       "document.title='ms='+performance.now().toFixed(1)+';'</script>");
    std::string path = std::string(dir) + "/page.html";
    std::ofstream(path) << page;
    std::string dom = CommandOutput(ChromiumHeadless(std::string(dir) + "/profile") + " --dump-dom file://" + path + " 2>/dev/null");
    CommandOutput(std::string("rm -rf ") + dir);
    size_t at = dom.find("ms=");
    double ms = at == std::string::npos ? 0 : std::atof(dom.c_str() + at + 3);
    if (ms <= 0) {
        state.SkipWithError("chromium gave no time");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(ms / 1000);
}

BENCHMARK(ChromiumLoadToLayout)->Arg(20000)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseOnly)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseAndView)->Args({20000, 0})->Args({100000, 0})->Args({20000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
