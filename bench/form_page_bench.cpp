// A page of 2,000 form controls in 100 forms (text inputs, check boxes,
// radios, selects of three options, textareas, submit buttons, hidden
// inputs) beside the same page with those elements made plain (renamed
// SPAN: the same tree, the same text), in the same run. Each is loaded
// through a window from a file and laid out; the test display makes a
// small widget record for each control. Counters: the controls in the
// page's form tree and the milliseconds of the load to the end of layout.
// The host's real widgets are measured through qvcanvas (the *Canvas
// benchmarks: the whole program's CPU time, an empty page beside the two
// to show what starting costs). As a ballpark, headless
// Chromium's load-to-layout time of the form page (navigation start to the
// end of a forced layout at the page's end, read back from the dumped DOM).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/viewer/form_controls.h"
#include "support/http_fetch.h"
#include "support/page_render.h"

#include "support/shell_quote.h"
#include "support/test_paths.h"

#include "bench_host.h"
#include "chromium_layout.h"
#include "timed_command.h"

namespace {

constexpr int kForms = 100, kControlsPerForm = 20;

// The element layer's own controls, not the interaction stand-in's.
BenchHost host("form_page_bench", 1024 << 20, false);

// The page; plain renames every form element to SPAN.
std::string Page(bool plain)
{
    auto tag = [plain](const char *name) { return plain ? "span" : name; };
    std::string s = "<!DOCTYPE html><html><head><title>Forms</title></head><body>\n";
    char line[512];
    for (int f = 0; f < kForms; f++) {
        s += std::string("<") + tag("form") + " action=\"/f" + std::to_string(f) + "\">\n";
        for (int c = 0; c < kControlsPerForm; c++) {
            int n = f * kControlsPerForm + c;
            switch (c % 7) {
            case 0: std::snprintf(line, sizeof line, "<%s name=t%d value=\"v%d\">", tag("input"), n, n); break;
            case 1: std::snprintf(line, sizeof line, "<%s type=checkbox name=c%d checked>", tag("input"), n); break;
            case 2: std::snprintf(line, sizeof line, "<%s type=radio name=r%d value=%d>", tag("input"), f, n); break;
            case 3:
                std::snprintf(line, sizeof line, "<%s name=s%d><%s>a</%s><%s selected>b</%s><%s>c</%s></%s>",
                              tag("select"), n, tag("option"), tag("option"), tag("option"), tag("option"),
                              tag("option"), tag("option"), tag("select"));
                break;
            case 4: std::snprintf(line, sizeof line, "<%s name=a%d>text %d</%s>", tag("textarea"), n, n, tag("textarea")); break;
            case 5: std::snprintf(line, sizeof line, "<%s type=hidden name=h%d value=%d>", tag("input"), n, n); break;
            default: std::snprintf(line, sizeof line, "<%s type=submit>", tag("input")); break;
            }
            s += line;
            s += " label\n";
        }
        s += std::string("</") + tag("form") + ">\n";
    }
    return s + "</body></html>\n";
}

// The controls of the view's form tree, options and groups included.
int64_t CountControls(PageView *view)
{
    int64_t n = 0;
    void *root = FormTree_Root(view);
    std::vector<void *> stack;
    if (root)
        stack.push_back(root);
    while (!stack.empty()) {
        void *node = stack.back();
        stack.pop_back();
        for (void *c = FormTree_First(view, node); c; c = FormTree_Next(view, c)) {
            if (!FormTree_IsForm(c))
                n++;
            stack.push_back(c);
        }
    }
    return n;
}

void Load(benchmark::State &state, bool plain)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::string path = host.folder + (plain ? "/plain.html" : "/forms.html");
    std::ofstream(path) << Page(plain);
    double ms = 0;
    int64_t controls = 0;
    for (auto _ : state) {
        PageRender r;
        PageRenderOptions options;
        options.timeout_ms = 600000;
        auto t0 = std::chrono::steady_clock::now();
        bool loaded = PageRender_Load(&r, "file://" + path, options);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        DocumentFrame *frame = loaded ? PageRender_Frame(&r) : nullptr;
        if (!frame)
            state.SkipWithError(("the page did not load: " + r.error).c_str());
        else
            controls = CountControls(&frame->page_view);
        PageRender_Close(&r);
    }
    state.counters["controls"] = (double)controls;
    state.counters["load_ms"] = ms;
}

void FormPage(benchmark::State &state) { Load(state, false); }
void PlainPage(benchmark::State &state) { Load(state, true); }

// Chromium's milliseconds from navigation start to a forced layout at the
// form page's end, as the page's script writes them into its title.
void ChromiumFormPage(benchmark::State &state) { ChromiumLayoutTime(state, host.ready, host.folder, Page(false)); }

// The same pages through qvcanvas: the real host, its widget system
// making a widget of each control's class, its layout and the first
// 480 x 640 view painted into its canvas and written as PNG; the CPU
// seconds of the whole program (a page without forms and an empty page
// beside it give what the widgets add and what starting costs).
void Canvas(benchmark::State &state, const char *name, const std::string &page)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::string path = host.folder + "/canvas-" + name + ".html";
    std::ofstream(path) << page;
    TimedCommand(state,
                 TestPaths_Tools() + "/qvcanvas --size 480x640 " + ShellQuote("file://" + path) + " " +
                     ShellQuote(host.folder + "/canvas-" + name + ".png"),
                 CommandTime::Cpu);
}
void FormPageCanvas(benchmark::State &state) { Canvas(state, "forms", Page(false)); }
void PlainPageCanvas(benchmark::State &state) { Canvas(state, "plain", Page(true)); }
void EmptyPageCanvas(benchmark::State &state) { Canvas(state, "empty", "<!DOCTYPE html><html><body></body></html>"); }

BENCHMARK(FormPage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PlainPage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FormPageCanvas)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainPageCanvas)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(EmptyPageCanvas)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ChromiumFormPage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
