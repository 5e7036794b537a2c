// Feed view throughput over the generated 10 MB Atom document
// (generated_feed.h): the Atom feed builder and its feed-view conversion
// from a memory load handed over in 64 KB pieces (the feed and its view
// stepped after each) to the finished view, beside the SAX parse alone of
// the same bytes with handlers that only count. Bytes per second count the
// document; peak_rss_mb is the process's peak resident size after the run.
#include <sys/resource.h>

#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/engine_context.h"
#include "engine/markup/feed_builders.h"
#include "engine/markup/sax_parser.h"
#include "engine/net/load_request.h"
#include "generated_feed.h"
#include "support/test_host.h"

namespace {

// Pushes the same generated bytes through two paths: the feed builder with the view made from it,
// and the bare SAX parser with handlers that do nothing. A global host brings up the heap and
// engine context before main, and the feed run goes ahead only if both started. Both paths take
// the text in steps of 65,536 bytes and report an error unless the end state is reached, so a
// partial parse gives no throughput figure.
struct Host {
    EngineContext ctx;
    bool started = false;
    Host()
    {
        TestHostOptions options;
        options.main_block = 1024 << 20;
        started = TestHost_Start(options) && EngineContext_Init(&ctx);
    }
} host;

double peak_rss_mb()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so this is MiB. The mark never falls during the process, so a
    // run's figure includes the peak of the runs before it.
    return (double)usage.ru_maxrss / 1024.0;
}

void FeedView(benchmark::State &state)
{
    const std::string &doc = GeneratedFeed();
    FeedParseContext *c = host.started ? FeedParseContext_Create(&host.ctx) : nullptr;
    if (!c) {
        state.SkipWithError("the engine did not start");
        return;
    }
    int64_t items = 0;
    for (auto _ : state) {
        Atom url = Atom_Intern("http://bench.test/feed.xml", 26, 0);
        LoadHandle *load = nullptr;
        if (!url || Loader_CreateMemoryResource(&host.ctx.loader, url, MEDIA_ATOM_XML, CHARSET_UTF8, 0, &load) != 0 ||
            !FeedContext_Open(c, load)) {
            state.SkipWithError("no feed");
            return;
        }
        Atom_AddRef(url, -1);
        PageDocument *feed = FeedContext_Feed(c), *view = FeedContext_View(c);
        for (size_t at = 0; at < doc.size();) {
            size_t n = std::min((size_t)65536, doc.size() - at);
            if (!LoadHandle_WriteData(load, doc.data() + at, (int32_t)n)) {
                state.SkipWithError("no room for the load");
                return;
            }
            at += n;
            PageDoc_Step(feed, nullptr);
            PageDoc_Step(view, nullptr);
        }
        LoadHandle_EndData(load);
        // The two flag words are ANDed, so the loop goes on until both documents carry
        // PD_FINISHED. The limit of 64 rounds keeps a document that stops advancing from hanging
        // the run; the check below then reports a view still unfinished.
        for (int i = 0; i < 64 && !((feed->flags & view->flags) & PD_FINISHED); i++) {
            PageDoc_Step(feed, nullptr);
            PageDoc_Step(view, nullptr);
        }
        if (!(view->flags & PD_FINISHED) || (view->flags & PD_FAILED)) {
            state.SkipWithError("the view failed");
            return;
        }
        // Counting and closing stay out of the measured time. The count must precede the close,
        // and starting from 0 makes it the last iteration's figure, not a sum; it takes the root's
        // direct children only.
        state.PauseTiming();
        items = 0;
        for (void *n = Node_FirstChild(&view->tree, view->tree.heap.root); n; n = Node_Next(&view->tree, n))
            items++;
        FeedContext_Open(c, nullptr);   // closes both documents
        state.ResumeTiming();
    }
    FeedParseContext_Destroy(c);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
    state.counters["items"] = (double)items;
    state.counters["peak_rss_mb"] = peak_rss_mb();
}

int count0(SaxHandlerRef *) { return 0; }
int count_element(SaxHandlerRef *, SaxRange, SaxRange, SaxRange, const SaxAttributes *) { return 0; }
int count_end(SaxHandlerRef *, SaxRange, SaxRange, SaxRange) { return 0; }
int count_text(SaxHandlerRef *, const char *, int32_t, int32_t) { return 0; }

const SaxContentHandler kContent = {nullptr, count0, count0, count_element, count_end, count_text, count_text,
                                    nullptr, nullptr, nullptr, nullptr, nullptr};

void SaxAlone(benchmark::State &state)
{
    const std::string &doc = GeneratedFeed();
    XmlDialect dialect;
    Sax_MakeXmlDialect(&dialect);
    SaxHandlerRef content = {&kContent, nullptr};
    for (auto _ : state) {
        SaxParser parser;
        if (!Sax_Init(&parser, &dialect, nullptr)) {
            state.SkipWithError("no parser");
            return;
        }
        parser.content = &content;
        MarkupScannerDriver driver;
        Scanner_Init(&driver, doc.data(), 0, CHARSET_UTF8, 0);
        size_t given = 0;
        // Starting at SAX_STEP_MORE makes the first turn hand over text, as the scanner was set up
        // with a length of 0.
        int32_t r = SAX_STEP_MORE;
        while (r == SAX_STEP_AGAIN || r == SAX_STEP_MORE) {
            if (r == SAX_STEP_MORE) {
                // The length runs from the start of the document, not from the last piece: 150,000
                // bytes would show windows of 65,536, 131,072 and 150,000, the last one flagged as
                // final. SAX_STEP_AGAIN steps on over the same window.
                given = std::min(doc.size(), given + 65536);
                Scanner_SetBuffer(&driver, doc.data(), (int32_t)given, given == doc.size());
            }
            r = dialect.step(&parser, &driver);
        }
        // Finishing and freeing come before the result is checked, so a failed parse releases its
        // parser too.
        dialect.finish(&parser);
        Sax_Free(&parser);
        if (r != SAX_STEP_ENDED) {
            state.SkipWithError("the parse failed");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
    state.counters["peak_rss_mb"] = peak_rss_mb();
}

BENCHMARK(SaxAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FeedView)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
