// appendChild and removeChild on shown pages of 1,000 and 100,000
// elements, behind and ahead of the point the viewer has presented.
//
// EngineAppendRemove/ELEMENTS/AHEAD: the page (sections of 99 paragraphs)
// is loaded; each cycle makes a paragraph with a text, appends it to the
// last section (PageDoc_InsertBefore), lets the viewer drain its queue,
// removes it (PageDoc_RemoveChild) and drains again; the parked nodes are
// freed every 100 cycles. Behind (AHEAD 0): the whole page is presented,
// so each edit is presented or torn down at once. Ahead (AHEAD 1): the
// presentation is rolled back to the end of the first section and the
// walks are parked there, so the last section is never presented and the
// edits there are only queued, checked and linked; counter: edits per
// second (two per cycle).
// LxmlAppendRemove/ELEMENTS: python3-lxml doing the same on the parsed
// page (bench/edit_lxml.py).
// ChromiumAppendRemove/ELEMENTS/LAYOUT: headless Chromium doing the same
// from a page script, timed with performance.now() and read back from the
// dumped title; LAYOUT 1 reads offsetHeight after each edit, so that
// style and layout are brought up to date as the engine's drain presents.
#include <unistd.h>

#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/document_frame.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"
#include "support/page_edits.h"
#include "support/page_render.h"
#include "support/test_paths.h"

#include "bench_host.h"
#include "chromium_command.h"
#include "outside_time.h"

namespace {

constexpr int kParagraphs = 99;         // paragraphs of a section: 100 elements with it
constexpr int kCycles = 10000;          // append-and-remove cycles of a run
constexpr int kFreeEvery = 100;         // cycles between frees of the parked nodes
constexpr uint32_t kLeaving = 0;

BenchHost host("edit_point_bench", 1024u << 20, true);

int Sections(int64_t elements) { return (int)(elements / (kParagraphs + 1)); }

std::string Body(int sections)
{
    std::string body;
    for (int n = 0; n < sections; n++) {
        body += "<div id=s" + std::to_string(n) + ">";
        for (int i = 0; i < kParagraphs; i++)
            body += "<p>paragraph " + std::to_string(n) + "." + std::to_string(i) + " of some text</p>";
        body += "</div>";
    }
    return body;
}

// A request, asked again after a drain while the viewer is busy.
template <typename Request> bool Ask(DocumentFrame *frame, Request request)
{
    int32_t r = request();
    if (r == -2 && PageEdits_Drain(frame))
        r = request();
    return r == 0 && PageEdits_Drain(frame);
}

void EngineAppendRemove(benchmark::State &state)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    int sections = Sections(state.range(0));
    bool ahead = state.range(1) != 0;
    std::string path = host.folder + "/sections" + std::to_string(sections) + ".html";
    std::ofstream(path) << "<!doctype html><html><head></head><body>" << Body(sections) << "</body></html>";
    PageRender r;
    PageRenderOptions options;
    options.timeout_ms = 600000;
    if (!PageRender_Load(&r, "file://" + path, options)) {
        state.SkipWithError(("the page did not load: " + r.error).c_str());
        return;
    }
    DocumentFrame *frame = PageRender_Frame(&r);
    PageDocument *pd = frame->documents.current;
    DocumentViewer *viewer = Viewer_OfFrame(frame);
    void *body = Document_BodyElement(&pd->tree);
    void *first = body ? Node_FirstChild(&pd->tree, body) : nullptr;
    void *parent = first;
    for (int n = 0; parent && n < sections - 1; n++)
        parent = Node_Next(&pd->tree, parent);
    bool ok = parent && PageEdits_Drain(frame);
    // Ahead: the presentation goes back to the end of the first section
    // and the walks are parked there: the resource walk counts as done and
    // its position is held, so the style and box walks have nothing to do.
    // The last section, where the edits go, must never be presented.
    auto presented = [&] { return ((ElementNode *)parent)->layout != nullptr; };
    if (ok && ahead) {
        ok = Viewer_TreeTruncated(viewer, TRUNCATE_KEEP_BEGUN, first, kLeaving) == 0 && !presented();
        ViewerState *s = &viewer->main_state;
        s->resource_cursor = ViewerCursor{pd->tree.heap.root, kLeaving, 1};
        s->flags |= VS_RESOURCES_LEFT_ROOT;
        s->resource_hold = 1;
    }
    static const char kText[] = "added";
    int64_t cycles = 0;
    for (auto _ : state) {
        for (int i = 0; i < kCycles && ok; i++, cycles++) {
            void *p = nullptr;
            ok = PageDoc_CreateElement(pd, "p", 1, 0, &p) == 0 && p;
            void *text = ok ? PageDoc_CreateTextNode(pd, kText, (int32_t)sizeof kText - 1) : nullptr;
            ok = text && PageDoc_InsertBefore(pd, p, nullptr, text, text, nullptr) == 0;
            ok = ok && Ask(frame, [&] { return PageDoc_InsertBefore(pd, parent, nullptr, p, p, nullptr); });
            ok = ok && Ask(frame, [&] { return PageDoc_RemoveChild(pd, parent, p, p, nullptr); });
            if (cycles % kFreeEvery == kFreeEvery - 1)
                PageDoc_FreeDetached(pd);
        }
    }
    if (!ok)
        state.SkipWithError("an edit failed");
    else if (ahead && presented())
        state.SkipWithError("the walks presented the edited section: the edits were not ahead of the point");
    state.counters["edits_per_s"] =
        benchmark::Counter(2.0 * kCycles, benchmark::Counter::kIsIterationInvariantRate);
    PageRender_Close(&r);
}

void LxmlAppendRemove(benchmark::State &state)
{
    int sections = Sections(state.range(0));
    if (!UseOutsideSeconds(state,
                           "/usr/bin/python3 " + TestPaths_Source() + "/bench/edit_lxml.py " +
                               std::to_string(sections) + " " + std::to_string(kParagraphs) + " " +
                               std::to_string(kCycles),
                           "lxml"))
        return;
    state.counters["edits_per_s"] =
        benchmark::Counter(2.0 * kCycles, benchmark::Counter::kIsIterationInvariantRate);
}

void ChromiumAppendRemove(benchmark::State &state)
{
    if (access("/usr/bin/chromium", X_OK) != 0 || !host.ready) {
        state.SkipWithError("no chromium");
        return;
    }
    int sections = Sections(state.range(0));
    bool layout = state.range(1) != 0;
    std::string read = layout ? "h+=document.body.offsetHeight;" : "";
    std::string script = "<script>var parent=document.body.children[" + std::to_string(sections - 1) +
                         "],h=0,t0=performance.now();"
                         "for(var k=0;k<" + std::to_string(kCycles) + ";k++){"
                         "var p=document.createElement('p');p.textContent='added';"
                         "parent.appendChild(p);" + read + "parent.removeChild(p);" + read + "}"
                         "var ms=performance.now()-t0;document.title='ms='+ms.toFixed(3)+';done='+(h>=0);</script>";
    std::string path = host.folder + "/chromium" + std::to_string(sections) + ".html";
    std::ofstream(path) << "<!doctype html><html><head></head><body>" << Body(sections) << script
                        << "</body></html>";
    double ms = ChromiumTitleMs(host.folder + "/profile", path, "done=true");
    if (ms <= 0) {
        state.SkipWithError("chromium gave no time");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(ms / 1000);
    state.counters["edits_per_s"] =
        benchmark::Counter(2.0 * kCycles, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(EngineAppendRemove)
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->ArgNames({"elements", "ahead"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LxmlAppendRemove)->Arg(1000)->Arg(100000)->ArgName("elements")->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ChromiumAppendRemove)
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->ArgNames({"elements", "layout"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
