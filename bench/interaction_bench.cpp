// Page events and focus items on laid-out pages.
//
// MousemoveStorm: "mousemove" events at a SPAN under five DIVs, each DIV
// with a "mousemove" listener (a handler that counts), posted one after
// another on an empty queue, so that each is dispatched through
// PageEvent_Drain before PageEvent_Post returns; counter: events per
// second. ChromiumMousemoveStorm: headless Chromium dispatching the same
// events at the same page from a page script, timed with performance.now()
// and read back from the dumped title; counter: events per second.
//
// UpdateFocusItems: PageView_UpdateFocusItems over a page of 5,000 links
// (the viewer gives each link its item); counter: items per second.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/document_frame.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"
#include "support/command_output.h"
#include "support/interaction_stand_ins.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/test_host.h"

#include "bench_host.h"
#include "chromium_command.h"

namespace {

constexpr int kStormEvents = 10000;   // events per iteration
constexpr int kLinks = 5000;

const char kStormBody[] = "<div id=d1><div id=d2><div id=d3><div id=d4><div id=d5><span id=s>x</span>"
                          "</div></div></div></div></div>";

BenchHost host("interaction_bench", 512 << 20, true);
int64_t handled = 0;   // listener calls

int count_call(PageView *, FocusItem *, void *, NodeData *, void *, PageEvent *)
{
    handled++;
    return 1;
}

// Writes the page and loads it; false with the reason in the state.
bool Load(benchmark::State &state, PageRender *r, const std::string &name, const std::string &page)
{
    std::string path = host.folder + "/" + name;
    std::ofstream(path) << page;
    PageRenderOptions options;
    options.timeout_ms = 120000;
    if (!PageRender_Load(r, "file://" + path, options)) {
        state.SkipWithError(("the page did not load: " + r->error).c_str());
        return false;
    }
    return true;
}

RecordNode *record_of(DocumentFrame *frame, const char *id)
{
    void *element = InteractionStandIns_ElementById(&frame->documents.current->tree, id);
    return InteractionStandIns_RecordOf(element);
}

bool add_listener(DocumentFrame *frame, const char *id)
{
    void *element = InteractionStandIns_ElementById(&frame->documents.current->tree, id);
    return InteractionStandIns_AddListener(&frame->viewport.layout, element, EVENT_MOUSEMOVE, "", false, 0) != nullptr;
}

void MousemoveStorm(benchmark::State &state)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    PageRender r;
    if (!Load(state, &r, "storm.html", std::string("<!doctype html><body>") + kStormBody + "</body>"))
        return;
    DocumentFrame *frame = PageRender_Frame(&r);
    for (const char *id : {"d1", "d2", "d3", "d4", "d5"})
        if (!add_listener(frame, id)) {
            state.SkipWithError("no listener");
            return;
        }
    InteractionLater.queue_event_handler = count_call;
    RecordNode *target = record_of(frame, "s");
    InputEvent none = {};
    none.index = -1;
    PageEvent event = {};
    PageEvent_Init(&event, &none, EVENT_MOUSEMOVE);
    event.target = target;
    handled = 0;
    for (auto _ : state)
        for (int i = 0; i < kStormEvents; i++)
            (void)PageEvent_Post(&frame->page_view, &event, nullptr);
    InteractionLater.queue_event_handler = nullptr;
    if (handled != (int64_t)state.iterations() * kStormEvents * 5)
        state.SkipWithError("the listeners did not all run");
    state.counters["events_per_s"] =
        benchmark::Counter((double)kStormEvents, benchmark::Counter::kIsIterationInvariantRate);
}

// Chromium's events per second for the same storm, from the page's title.
void ChromiumMousemoveStorm(benchmark::State &state)
{
    if (access("/usr/bin/chromium", X_OK) != 0 || !host.ready) {
        state.SkipWithError("no chromium");
        return;
    }
    std::string script = "<script>var n=0;for(var i=1;i<=5;i++)document.getElementById('d'+i)"
                         ".addEventListener('mousemove',function(){n++;});var s=document.getElementById('s');"
                         "var t0=performance.now();for(var k=0;k<" + std::to_string(kStormEvents) + ";k++)"
                         "s.dispatchEvent(new MouseEvent('mousemove',{bubbles:true}));var ms=performance.now()-t0;"
                         "document.title='ms='+ms.toFixed(3)+';n='+n;</script>";
    std::string path = host.folder + "/chromium_storm.html";
    std::ofstream(path) << "<!doctype html><body>" << kStormBody << script << "</body>";
    double ms = ChromiumTitleMs(host.folder + "/profile", path, "n=" + std::to_string(kStormEvents * 5));
    if (ms <= 0) {
        state.SkipWithError("chromium gave no time");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(ms / 1000);
    state.counters["events_per_s"] =
        benchmark::Counter((double)kStormEvents, benchmark::Counter::kIsIterationInvariantRate);
}

void UpdateFocusItems(benchmark::State &state)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::string page = "<!doctype html><body>";
    for (int i = 0; i < kLinks; i++)
        page += "<p><a href=\"/l" + std::to_string(i) + "\">link " + std::to_string(i) + "</a></p>\n";
    PageRender r;
    if (!Load(state, &r, "links.html", page + "</body>"))
        return;
    PageView *view = &PageRender_Frame(&r)->page_view;
    int items = 0;
    for (void *n = PageList_First(view, view->focus_items); n; n = PageList_Next(view, n))
        items++;
    if (items < kLinks) {
        state.SkipWithError("the links have no items");
        return;
    }
    for (auto _ : state)
        PageView_UpdateFocusItems(view);
    state.counters["items_per_s"] = benchmark::Counter((double)items, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(MousemoveStorm)->Unit(benchmark::kMillisecond);
BENCHMARK(ChromiumMousemoveStorm)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(UpdateFocusItems)->Unit(benchmark::kMillisecond);

}  // namespace
