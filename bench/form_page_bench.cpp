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
//
// Growth rows (arguments 1,000 and 8,000): a page of that many controls in
// forms of 20 with a text outside forms after each form, and a page with
// one select of that many options. *Load times the first load to the end
// of layout; *Back leaves the page for another and times going back to it,
// its saved values restored into each control as the page is built again
// (controls_restored counts the controls and options flagged restored;
// leave_ms times going forward again, the page's values saved on leaving).
// Chromium's load-to-layout time of the same pages stands beside them.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/core/session_history.h"
#include "engine/markup/page_document.h"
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

// ---- Growth: many controls, many options

constexpr int kGrowthControlsPerForm = 20;

// n controls: texts, check boxes, selects of three in turn, 20 to a form,
// a text outside forms after each form.
std::string ManyControls(int n)
{
    std::string s = "<!DOCTYPE html><html><body>\n";
    for (int i = 0; i < n; i++) {
        if (i % kGrowthControlsPerForm == 0)
            s += "<form action=\"/f" + std::to_string(i) + "\">";
        std::string name = "c" + std::to_string(i);
        switch (i % 3) {
        case 0: s += "<input name=" + name + " value=v" + name + ">"; break;
        case 1: s += "<input type=checkbox name=" + name + ">"; break;
        default: s += "<select name=" + name + "><option>a<option selected>b<option>c</select>"; break;
        }
        if (i % kGrowthControlsPerForm == kGrowthControlsPerForm - 1 || i == n - 1)
            s += "</form><input name=out" + std::to_string(i) + ">\n";
    }
    return s + "</body></html>\n";
}

// One select of n options.
std::string BigSelect(int n)
{
    std::string s = "<!DOCTYPE html><html><body><form><select name=s>\n";
    for (int i = 0; i < n; i++)
        s += "<option value=" + std::to_string(i) + ">option " + std::to_string(i) + "\n";
    return s + "</select></form></body></html>\n";
}

// Controls and options of the view flagged restored.
int64_t CountRestored(PageView *view)
{
    int64_t n = 0;
    std::vector<void *> stack;
    if (void *root = FormTree_Root(view))
        stack.push_back(root);
    while (!stack.empty()) {
        void *node = stack.back();
        stack.pop_back();
        for (void *c = FormTree_First(view, node); c; c = FormTree_Next(view, c)) {
            if (!FormTree_IsForm(c) && (((FormControlRecord *)c)->common.flags & CONTROL_RESTORED))
                n++;
            stack.push_back(c);
        }
    }
    return n;
}

// A window on the page, left for another page; each iteration goes back
// (timed) and forward again.
struct BackRun {
    PageRender render;
    std::string page, other;
    bool Shown(const std::string &url)
    {
        DocumentFrame *top = PageRender_Window(&render)->top_frame;
        Atom at = top->document_load && top->document_load->job ? top->document_load->job->url : nullptr;
        BrowserWindow *w = PageRender_Window(&render);
        PageDocument *pd = top->documents.current;
        return at && std::string(Atom_Text(at), (size_t)Atom_Length(at)) == url && !top->current_load &&
               w->all_loads == 0 && !(w->history.state & HISTORY_NAVIGATING) && pd && (pd->flags & PD_FINISHED);
    }
    bool Run(const std::string &url)
    {
        EngineContext *ctx = PageRender_Context(&render);
        return EngineContext_RunUntil(
            ctx, [ctx](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); }, [&] { return Shown(url); },
            600000);
    }
    bool Go(int32_t delta, const std::string &url)
    {
        return History_Go(&PageRender_Window(&render)->history, delta, 1, nullptr) == 1 && Run(url);
    }
    bool Open()
    {
        PageRenderOptions options;
        options.timeout_ms = 600000;
        options.keep_log = false;
        options.settings = {{SET_REMEMBER_FORMS, 1}};
        options.on_request = [this](EngineRequest *q) {
            if (q->kind != REQUEST_ERROR || Request_ErrorArgs(q)->code != FORM_ERROR_NO_WIDGET)
                return false;
            EngineContext_AnswerDefault(PageRender_Context(&render), q);
            return true;
        };
        if (!PageRender_Load(&render, page, options))
            return false;
        EngineContext *ctx = PageRender_Context(&render);
        return Engine_LoadUrl(ctx, PageRender_Window(&render), other.data(), (int32_t)other.size(), nullptr) == 1 &&
               Run(other);
    }
};

void Growth(benchmark::State &state, const char *name, const std::string &page, bool back)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::string path = host.folder + "/" + name + std::to_string(state.range(0)) + ".html";
    std::ofstream(path) << page;
    std::ofstream(host.folder + "/other.html") << "<p>another page</p>";
    double ms = 0, leave_ms = 0;
    int64_t controls = 0, restored = 0;
    if (!back) {
        for (auto _ : state) {
            PageRender r;
            PageRenderOptions options;
            options.timeout_ms = 600000;
            options.keep_log = false;
            auto t0 = std::chrono::steady_clock::now();
            bool loaded = PageRender_Load(&r, "file://" + path, options);
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (!loaded)
                state.SkipWithError(("the page did not load: " + r.error).c_str());
            else
                controls = CountControls(&PageRender_Frame(&r)->page_view);
            state.SetIterationTime(ms / 1000);
            PageRender_Close(&r);
        }
    } else {
        BackRun run;
        run.page = "file://" + path;
        run.other = "file://" + host.folder + "/other.html";
        if (!run.Open()) {
            state.SkipWithError(("the pages did not load: " + run.render.error).c_str());
            PageRender_Close(&run.render);
            return;
        }
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            bool shown = run.Go(-1, run.page);
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            state.SetIterationTime(ms / 1000);
            if (!shown) {
                state.SkipWithError("going back did not show the page");
                break;
            }
            PageView *view = &PageRender_Window(&run.render)->top_frame->page_view;
            controls = CountControls(view);
            restored = CountRestored(view);
            auto t1 = std::chrono::steady_clock::now();
            bool left = run.Go(1, run.other);
            leave_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
            if (!left) {
                state.SkipWithError("going forward did not show the other page");
                break;
            }
        }
        PageRender_Close(&run.render);
    }
    state.counters["controls"] = (double)controls;
    state.counters["controls_restored"] = (double)restored;
    state.counters["ms"] = ms;
    if (back)
        state.counters["leave_ms"] = leave_ms;   // going forward again: the values saved
}

void ControlsLoad(benchmark::State &state) { Growth(state, "controls", ManyControls((int)state.range(0)), false); }
void ControlsBack(benchmark::State &state) { Growth(state, "controls", ManyControls((int)state.range(0)), true); }
void OptionsLoad(benchmark::State &state) { Growth(state, "options", BigSelect((int)state.range(0)), false); }
void OptionsBack(benchmark::State &state) { Growth(state, "options", BigSelect((int)state.range(0)), true); }
void ChromiumControls(benchmark::State &state)
{
    ChromiumLayoutTime(state, host.ready, host.folder, ManyControls((int)state.range(0)));
}
void ChromiumOptions(benchmark::State &state)
{
    ChromiumLayoutTime(state, host.ready, host.folder, BigSelect((int)state.range(0)));
}

BENCHMARK(FormPage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PlainPage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FormPageCanvas)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainPageCanvas)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(EmptyPageCanvas)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ChromiumFormPage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ControlsLoad)->Arg(1000)->Arg(8000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ControlsBack)->Arg(1000)->Arg(8000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(OptionsLoad)->Arg(1000)->Arg(8000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(OptionsBack)->Arg(1000)->Arg(8000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ChromiumControls)->Arg(1000)->Arg(8000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ChromiumOptions)->Arg(1000)->Arg(8000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
