// Key navigation over a page of 5,000 links (the viewer gives each link
// its focus item), one link a line.
//
// LineDown, SpatialDown: Focus_Navigate with the down key in mode 1 (line
// rows: the search walks the item order from the focused link) and mode 2
// (the nearest link below), with wrap, each press moving the focus to the
// next link and scrolling toward it; counter: presses per second.
// ImageTab: a frame in image navigation over a page of 5,000 images, one
// a line: mode 1's right key walks the ready images in tab order, with
// wrap; counter: presses per second. ImageTabSparse: only every 100th
// image is ready (the others are broken), so each press passes over 99
// entries of the image list.
// ChromiumFocus: headless Chromium calling focus() on the same links one
// after another from a page script, timed with performance.now() and read
// back from the dumped title; counter: focus moves per second.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/focus.h"
#include "engine/core/viewport.h"
#include "engine/layout/image_use.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "support/command_output.h"
#include "support/interaction_stand_ins.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/test_host.h"
#include "support/test_paths.h"

#include "bench_host.h"
#include "chromium_command.h"

namespace {

constexpr int kLinks = 5000;
constexpr int kPresses = 1000;   // key presses per iteration

BenchHost host("navigate_bench", 512 << 20, true);

std::string LinksBody()
{
    std::string body;
    for (int i = 0; i < kLinks; i++)
        body += "<p><a href=\"/l" + std::to_string(i) + "\">link " + std::to_string(i) + "</a></p>\n";
    return body;
}

// Loads the page with the body, its top frame the window's focus frame;
// false (the run skipped) when the engine or the page fails.
bool LoadPage(benchmark::State &state, PageRender *r, const std::string &name, const std::string &body)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return false;
    }
    std::string path = host.folder + "/" + name;
    std::ofstream(path) << "<!doctype html><body>" << body << "</body>";
    PageRenderOptions options;
    options.timeout_ms = 120000;
    if (!PageRender_Load(r, "file://" + path, options)) {
        state.SkipWithError(("the page did not load: " + r->error).c_str());
        return false;
    }
    PageRender_Window(r)->focus_frame = PageRender_Frame(r);
    return true;
}

// kPresses presses of the key per iteration in the mode, with wrap and
// steps of half the view.
void RunPresses(benchmark::State &state, PageRender *r, intptr_t mode, int32_t direction)
{
    DocumentFrame *frame = PageRender_Frame(r);
    BrowserWindow *window = PageRender_Window(r);
    intptr_t record[NAV_RECORD_WORDS] = {};
    record[NAV_MODE] = mode;
    record[NAV_FLAGS] = NAV_WRAP;
    record[NAV_STEP_X] = record[NAV_STEP_Y] = 50;
    record[NAV_STEP_UNIT_X] = record[NAV_STEP_UNIT_Y] = NAV_UNIT_PERCENT;
    EngineContext *ctx = PageRender_Context(r);
    int64_t moves = 0;
    for (auto _ : state)
        for (int i = 0; i < kPresses; i++) {
            void *before = frame->focus_element;
            (void)Focus_Navigate(ctx, window, record, direction, 0);
            moves += frame->focus_element != before;
        }
    if (moves < (int64_t)state.iterations() * kPresses / 2)
        state.SkipWithError("the focus did not move");
    state.counters["presses_per_s"] =
        benchmark::Counter((double)kPresses, benchmark::Counter::kIsIterationInvariantRate);
}

void Press(benchmark::State &state, intptr_t mode)
{
    PageRender r;
    if (!LoadPage(state, &r, "links.html", LinksBody()))
        return;
    PageView *view = &PageRender_Frame(&r)->page_view;
    int items = 0;
    for (void *n = PageList_First(view, view->focus_items); n; n = PageList_Next(view, n))
        items++;
    if (items < kLinks)
        state.SkipWithError("the links have no items");
    else
        RunPresses(state, &r, mode, FOCUS_DOWN);
    PageRender_Close(&r);
}

void LineDown(benchmark::State &state) { Press(state, 1); }
void SpatialDown(benchmark::State &state) { Press(state, 2); }

// Image navigation: each press moves to the next ready image; one image in
// ready_every loads, the others name a missing file.
void ImageTabOver(benchmark::State &state, int ready_every)
{
    std::string png = TestPaths_Data() + "/images/pngsuite/basn2c08.png", missing = host.folder + "/missing.png";
    std::string body;
    for (int i = 0; i < kLinks; i++)
        body += "<p><img src=\"file://" + (i % ready_every ? missing : png) + "\" width=16 height=16></p>\n";
    PageRender r;
    if (!LoadPage(state, &r, "images.html", body))
        return;
    DocumentFrame *frame = PageRender_Frame(&r);
    PageView *view = &frame->page_view;
    int images = 0;
    for (ImageUse *u = PageView_NextImageListEntry(view, nullptr, 1); u; u = PageView_NextImageListEntry(view, u, 1))
        images++;
    frame->navigation_flags |= FRAME_NAV_IMAGES;
    if (images < kLinks)
        state.SkipWithError("the images have no entries");
    else
        RunPresses(state, &r, 1, FOCUS_NEXT);
    PageRender_Close(&r);
}

void ImageTab(benchmark::State &state) { ImageTabOver(state, 1); }
void ImageTabSparse(benchmark::State &state) { ImageTabOver(state, 100); }

// Chromium's focus moves per second over the same links.
void ChromiumFocus(benchmark::State &state)
{
    if (access("/usr/bin/chromium", X_OK) != 0 || !host.ready) {
        state.SkipWithError("no chromium");
        return;
    }
    std::string script = "<script>var a=document.getElementsByTagName('a'),n=0;var t0=performance.now();"
                         "for(var k=0;k<" + std::to_string(kPresses) + ";k++){a[k%a.length].focus();"
                         "if(document.activeElement===a[k%a.length])n++;}var ms=performance.now()-t0;"
                         "document.title='ms='+ms.toFixed(3)+';n='+n;</script>";
    std::string path = host.folder + "/chromium_links.html";
    std::ofstream(path) << "<!doctype html><body>" << LinksBody() << script << "</body>";
    double ms = ChromiumTitleMs(host.folder + "/profile", path, "n=" + std::to_string(kPresses));
    if (ms <= 0) {
        state.SkipWithError("chromium gave no time");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(ms / 1000);
    state.counters["presses_per_s"] =
        benchmark::Counter((double)kPresses, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(LineDown)->Unit(benchmark::kMillisecond);
BENCHMARK(SpatialDown)->Unit(benchmark::kMillisecond);
BENCHMARK(ImageTab)->Unit(benchmark::kMillisecond);
BENCHMARK(ImageTabSparse)->Unit(benchmark::kMillisecond);
BENCHMARK(ChromiumFocus)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
