// Removing and putting back a 100-element subtree of a 10,000-element page,
// each followed by the relayout of the page.
//
// RemoveAppend: the document's remove request takes the page's last section (a DIV
// of 99 paragraphs: 100 elements), the page is laid out again, the same
// markup is appended to the body again and the page laid out once more;
// counter: remove-and-reinsert cycles per second.
// ChromiumRemoveInsert: headless Chromium doing the same from a page script
// with removeChild, offsetHeight, insertBefore and offsetHeight, timed with
// performance.now() and read back from the dumped title; counter: cycles
// per second.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/document_frame.h"
#include "engine/markup/page_document.h"
#include "support/command_output.h"
#include "support/interaction_stand_ins.h"
#include "support/page_edits.h"
#include "support/page_render.h"

#include "bench_host.h"
#include "chromium_command.h"

namespace {

constexpr int kSections = 100;          // sections of the page
constexpr int kParagraphs = 99;         // paragraphs of a section: 100 elements with it
constexpr int kCycles = 20;             // remove-and-reinsert cycles per iteration
constexpr int kChromiumCycles = 200;
constexpr int kRelayoutRounds = 1000000;

BenchHost host("remove_bench", 512 << 20, true);

std::string Section(int n)
{
    std::string s = "<div id=s" + std::to_string(n) + ">";
    for (int i = 0; i < kParagraphs; i++)
        s += "<p>paragraph " + std::to_string(n) + "." + std::to_string(i) + " of some text</p>";
    return s + "</div>";
}

std::string Body()
{
    std::string body;
    for (int n = 0; n < kSections; n++)
        body += Section(n);
    return body;
}

void RemoveAppend(benchmark::State &state)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::string path = host.folder + "/sections.html";
    std::ofstream(path) << "<!doctype html><body id=b>" << Body() << "</body>";
    PageRender r;
    PageRenderOptions options;
    options.timeout_ms = 120000;
    if (!PageRender_Load(&r, "file://" + path, options)) {
        state.SkipWithError(("the page did not load: " + r.error).c_str());
        return;
    }
    DocumentFrame *frame = PageRender_Frame(&r);
    DocumentTree *tree = &frame->documents.current->tree;
    const std::string last = "s" + std::to_string(kSections - 1);
    const std::string markup = Section(kSections - 1);
    bool ok = true;
    for (auto _ : state)
        for (int i = 0; i < kCycles && ok; i++) {
            void *section = InteractionStandIns_ElementById(tree, last);
            void *body = InteractionStandIns_ElementById(tree, "b");
            ok = section && body && PageEdits_Remove(frame, section) == 0 &&
                 PageEdits_Settle(frame, kRelayoutRounds) && PageEdits_Append(frame, body, markup) == 0 &&
                 PageEdits_Settle(frame, kRelayoutRounds);
        }
    if (!ok)
        state.SkipWithError("an edit failed");
    state.counters["cycles_per_s"] = benchmark::Counter((double)kCycles, benchmark::Counter::kIsIterationInvariantRate);
    PageRender_Close(&r);
}

void ChromiumRemoveInsert(benchmark::State &state)
{
    if (access("/usr/bin/chromium", X_OK) != 0 || !host.ready) {
        state.SkipWithError("no chromium");
        return;
    }
    std::string script = "<script>var b=document.body,h=0,t0=performance.now();"
                         "for(var k=0;k<" + std::to_string(kChromiumCycles) + ";k++){"
                         "var s=document.getElementById('s" + std::to_string(kSections - 1) + "'),next=s.nextSibling;"
                         "b.removeChild(s);h+=b.offsetHeight;b.insertBefore(s,next);h+=b.offsetHeight;}"
                         "var ms=performance.now()-t0;document.title='ms='+ms.toFixed(3)+';h='+(h>0);</script>";
    std::string path = host.folder + "/chromium_sections.html";
    std::ofstream(path) << "<!doctype html><body id=b>" << Body() << script << "</body>";
    double ms = ChromiumTitleMs(host.folder + "/profile", path, "h=true");
    if (ms <= 0) {
        state.SkipWithError("chromium gave no time");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(ms / 1000);
    state.counters["cycles_per_s"] =
        benchmark::Counter((double)kChromiumCycles, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(RemoveAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(ChromiumRemoveInsert)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
