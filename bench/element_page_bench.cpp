// Pages rich in the elements whose handling links, loads and runs things:
// 20,000 links (every other one to an address in the visit table), 2,000
// images and 200 scripts, beside the same page with those elements made
// plain (A, IMG and SCRIPT renamed SPAN: the same tree, the same text), in
// the same run. Each is loaded through a window from a file and laid out.
// Counters: the page's nodes (elements and text nodes) per millisecond of
// the load to the end of layout. As a ballpark, headless Chromium's
// load-to-layout time of the element page (navigation start to the end of
// a forced layout at the page's end, read back from the dumped DOM).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/base/atoms.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/visit_table.h"
#include "engine/markup/page_document.h"
#include "support/page_render.h"

#include "bench_host.h"
#include "chromium_layout.h"
#include "count_nodes.h"

namespace {

constexpr int kLinks = 20000, kImages = 2000, kScripts = 200;

BenchHost host("element_page_bench", 1024 << 20, true);

// The page; plain renames A, IMG and SCRIPT to SPAN.
std::string Page(bool plain)
{
    const char *a = plain ? "span" : "a", *img = plain ? "span" : "img", *script = plain ? "span" : "script";
    std::string s = "<!DOCTYPE html><html><head><title>Elements</title></head><body>\n";
    char line[512];
    for (int i = 0; i < kLinks; i++) {
        std::snprintf(line, sizeof line, "<p><%s href=\"/v%d\">link %d</%s>", a, i, i, a);
        s += line;
        if (i % (kLinks / kImages) == 0) {
            std::snprintf(line, sizeof line, " <%s src=\"i%d.png\" width=\"8\" height=\"8\" alt=\"i\"></%s>", img, i,
                          img);
            s += line;
        }
        if (i % (kLinks / kScripts) == 0) {
            std::snprintf(line, sizeof line, "<%s>var s%d = %d;</%s>", script, i, i, script);
            s += line;
        }
        s += "</p>\n";
    }
    return s + "</body></html>\n";
}

// Every other link's address into the visit table, once the window's
// engine runs (its first request).
void AddVisits(EngineContext *ctx)
{
    for (int i = 0; i < kLinks; i += 2) {
        std::string url = "file:///v" + std::to_string(i);
        VisitInfo info{};
        info.flags = VISIT_DOCUMENT;
        info.url = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        info.title_charset = -1;
        if (info.url) {
            (void)VisitTable_AddVisit(&ctx->visits, &info);
            Atom_AddRef(info.url, -1);
        }
    }
}

void Load(benchmark::State &state, bool plain)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::string path = host.folder + (plain ? "/plain.html" : "/elements.html");
    std::ofstream(path) << Page(plain);
    double per_ms = 0;
    for (auto _ : state) {
        PageRender r;
        PageRenderOptions options;
        options.timeout_ms = 600000;
        bool visited = false;
        options.on_request = [&](EngineRequest *) {
            if (!visited && PageRender_Context(&r)) {
                visited = true;
                AddVisits(PageRender_Context(&r));
            }
            return false;
        };
        auto t0 = std::chrono::steady_clock::now();
        bool loaded = PageRender_Load(&r, "file://" + path, options);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        DocumentFrame *frame = loaded ? PageRender_Frame(&r) : nullptr;
        PageDocument *pd = frame ? frame->documents.current : nullptr;
        if (!pd)
            state.SkipWithError(("the page did not load: " + r.error).c_str());
        else
            per_ms = (double)CountNodes(&pd->tree) / ms;
        PageRender_Close(&r);
    }
    state.counters["nodes_per_ms"] = per_ms;
}

void ElementPage(benchmark::State &state) { Load(state, false); }
void PlainPage(benchmark::State &state) { Load(state, true); }

// Chromium's milliseconds from navigation start to a forced layout at the
// element page's end, as the page's script writes them into its title.
void ChromiumElementPage(benchmark::State &state) { ChromiumLayoutTime(state, host.ready, host.folder, Page(false)); }

BENCHMARK(ElementPage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PlainPage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ChromiumElementPage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
