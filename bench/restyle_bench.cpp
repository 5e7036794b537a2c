// A class change on the html element of a 10,000-element page, restyling
// the whole document.
//
// HtmlClassRestyle: the page (100 sections of 99 paragraphs) is loaded;
// each cycle sets the html element's class to "a" or "b" in turn, whose
// rules give every paragraph another colour, and the viewer refreshes the
// document from the html element (Viewer_RefreshStyle, deep), a repaint
// only; counter: class changes per second.
// ChromiumHtmlClass: headless Chromium doing the same from a page script
// (className, then getComputedStyle of the last paragraph to make the
// style current), timed with performance.now() and read back from the
// dumped title; counter: class changes per second.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/document_frame.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/viewer.h"
#include "support/command_output.h"
#include "support/page_render.h"

#include "bench_host.h"
#include "chromium_command.h"

namespace {

constexpr int kSections = 100;          // sections of the page
constexpr int kParagraphs = 99;         // paragraphs of a section: 100 elements with it
constexpr int kCycles = 10;             // class changes per iteration
constexpr int kChromiumCycles = 100;

BenchHost host("restyle_bench", 512 << 20, true);

const char kStyle[] = "<style>html.a p{color:#800000} html.b p{color:#008000}</style>";

std::string Body()
{
    std::string body;
    for (int n = 0; n < kSections; n++) {
        body += "<div>";
        for (int i = 0; i < kParagraphs; i++)
            body += "<p>paragraph " + std::to_string(n) + "." + std::to_string(i) + " of some text</p>";
        body += "</div>";
    }
    return body;
}

// The change is let through with the class attribute's index class; the
// refresh is the bench's own call.
int32_t allow_class(void *, void *, const void *, uint32_t *class_bits)
{
    *class_bits = ATTR_CLASS_CLASS;
    return 0;
}
int32_t changed(void *, void *, const void *, const char *, int32_t, const OriginRecord *) { return 0; }

void HtmlClassRestyle(benchmark::State &state)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::string path = host.folder + "/sections.html";
    std::ofstream(path) << "<!doctype html><html class=a><head>" << kStyle << "</head><body>" << Body()
                        << "</body></html>";
    PageRender r;
    PageRenderOptions options;
    options.timeout_ms = 120000;
    if (!PageRender_Load(&r, "file://" + path, options)) {
        state.SkipWithError(("the page did not load: " + r.error).c_str());
        return;
    }
    DocumentFrame *frame = PageRender_Frame(&r);
    PageDocument *pd = frame->documents.current;
    void *html = Document_HtmlElement(&pd->tree);
    DocumentViewer *viewer = Viewer_OfFrame(frame);
    PageMaker maker = {};
    maker.attr_changing = allow_class;
    maker.attr_changed = changed;
    void *saved = frame->documents.page_maker;
    bool ok = html != nullptr;
    int k = 0;
    for (auto _ : state)
        for (int i = 0; i < kCycles && ok; i++, k++) {
            const char *value = k % 2 ? "a" : "b";
            frame->documents.page_maker = &maker;
            ok = Element_SetAttribute(pd, html, nullptr, 0, nullptr, 0, "class", 5, value, 1, nullptr) == 0;
            frame->documents.page_maker = saved;
            ok = ok && Viewer_RefreshStyle(viewer, html, 1) == 0;
        }
    if (!ok)
        state.SkipWithError("a class change failed");
    state.counters["changes_per_s"] = benchmark::Counter((double)kCycles, benchmark::Counter::kIsIterationInvariantRate);
    PageRender_Close(&r);
}

void ChromiumHtmlClass(benchmark::State &state)
{
    if (access("/usr/bin/chromium", X_OK) != 0 || !host.ready) {
        state.SkipWithError("no chromium");
        return;
    }
    std::string script = "<script>var h=document.documentElement,ps=document.getElementsByTagName('p'),"
                         "last=ps[ps.length-1],c=0,t0=performance.now();"
                         "for(var k=0;k<" + std::to_string(kChromiumCycles) + ";k++){"
                         "h.className=k%2?'a':'b';c+=getComputedStyle(last).color.length;}"
                         "var ms=performance.now()-t0;document.title='ms='+ms.toFixed(3)+';c='+(c>0);</script>";
    std::string path = host.folder + "/chromium_sections.html";
    std::ofstream(path) << "<!doctype html><html class=a><head>" << kStyle << "</head><body>" << Body() << script
                        << "</body></html>";
    double ms = ChromiumTitleMs(host.folder + "/profile", path, "c=true");
    if (ms <= 0) {
        state.SkipWithError("chromium gave no time");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(ms / 1000);
    state.counters["changes_per_s"] =
        benchmark::Counter((double)kChromiumCycles, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(HtmlClassRestyle)->Unit(benchmark::kMillisecond);
BENCHMARK(ChromiumHtmlClass)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
