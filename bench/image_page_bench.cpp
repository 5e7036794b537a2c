// Page images: a page of 200 JPEG, PNG and GIF images (160 x 120 each,
// made by ImageMagick, every one under its own URL) served by nginx on
// loopback.
//   - In this process: the time from the start of the load until the last
//     image's load or error event, the page loaded through PageRender.
//   - qvrender on the page (loads, waits for every image, paints): wall
//     time and peak memory from GNU time.
//   - A headless Chromium screenshot of the same page in the same run.
//
//   build-release/bench/image_page_bench
//
// The outside runs report their wall seconds as the iteration time and
// their peak resident set as the counter peak_kb.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/layout/image_resource.h"
#include "engine/layout/page_stand_ins.h"
#include "support/command_output.h"
#include "support/net_host.h"
#include "support/nginx.h"
#include "support/page_render.h"
#include "support/shell_quote.h"
#include "support/test_host.h"
#include "support/test_paths.h"

#include "timed_command.h"

namespace {

constexpr int kImages = 200;
const char *const kFormats[] = {"jpg", "png", "gif"};

// nginx with the page and its images, started once for the run and
// stopped at exit; the page's URL, or empty when it could not be made.
NginxServer gServer;
void stop_server() { Nginx_Stop(&gServer); }

const std::string &PageUrl()
{
    NginxServer &server = gServer;
    static std::string url;
    static bool tried = false;
    if (tried)
        return url;
    tried = true;
    if (!Nginx_Available() || !Nginx_Start(&server))
        return url;
    std::atexit(stop_server);
    std::string page = "<!DOCTYPE html><html><body style=\"margin: 0\">\n";
    for (int format = 0; format < 3; format++) {
        const char *ext = kFormats[format];
        std::string file = std::string("/tmp/qv_image_page_bench.") + ext;
        int status = -1;
        CommandOutput(std::string("convert -size 160x120 plasma:red-blue -depth 8 ") + ext + ":" + file, &status);
        FILE *f = status == 0 ? std::fopen(file.c_str(), "rb") : nullptr;
        if (!f)
            return url;
        std::string bytes;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.append(buffer, n);
        std::fclose(f);
        std::remove(file.c_str());
        for (int i = format; i < kImages; i += 3) {
            std::string name = "/img" + std::to_string(i) + "." + ext;
            if (!Nginx_WriteFile(&server, name, bytes))
                return url;
        }
    }
    for (int i = 0; i < kImages; i++)
        page += "<img src=\"img" + std::to_string(i) + "." + kFormats[i % 3] + "\">\n";
    page += "</body></html>\n";
    if (Nginx_WriteFile(&server, "/page.html", page))
        url = Nginx_Url(&server, "/page.html");
    return url;
}

using Clock = std::chrono::steady_clock;
Clock::time_point gLastEvent;
int gEvents = 0;
void note_event(PageView *, int32_t, void *)
{
    gLastEvent = Clock::now();
    gEvents++;
}

void BM_ImagePage_LastImageEvent(benchmark::State &state)
{
    const std::string &url = PageUrl();
    if (url.empty()) {
        state.SkipWithError("no nginx or no ImageMagick");
        return;
    }
    TestHostOptions host;
    host.main_block = 256 << 20;
    if (!TestHost_Start(host)) {
        state.SkipWithError("the engine did not start");
        return;
    }
    NetHost_Start();
    for (auto _ : state) {
        gEvents = 0;
        LayoutStandIns.image_event = note_event;
        Clock::time_point start = Clock::now();
        PageRender r;
        bool loaded = PageRender_Load(&r, url, PageRenderOptions());
        LayoutStandIns_SetDefaults();
        if (!loaded) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(gLastEvent - start).count());
        state.counters["events"] = gEvents;
        PageRender_Close(&r);
    }
    NetHost_Stop();
    TestHost_Stop();
}
BENCHMARK(BM_ImagePage_LastImageEvent)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ImagePage_Qvrender(benchmark::State &state)
{
    const std::string &url = PageUrl();
    if (url.empty()) {
        state.SkipWithError("no nginx or no ImageMagick");
        return;
    }
    TimedCommand(state,
                 TestPaths_Tools() + "/qvrender --timeout 600 " + ShellQuote(url) +
                     " /tmp/qv_image_page_bench_qvrender.png",
                 CommandTime::Wall);
}
BENCHMARK(BM_ImagePage_Qvrender)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ImagePage_ChromiumScreenshot(benchmark::State &state)
{
    const std::string &url = PageUrl();
    if (url.empty()) {
        state.SkipWithError("no nginx or no ImageMagick");
        return;
    }
    TimedChromiumScreenshot(state, ShellQuote(url), "/tmp/qv_image_page_bench_chromium.png", CommandTime::Wall);
}
BENCHMARK(BM_ImagePage_ChromiumScreenshot)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
