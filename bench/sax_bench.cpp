// SAX parser throughput over a generated 10 MB namespaced document, handed
// over whole and in 4 KB chunks, with handlers that only count; beside
// `xmllint --stream --noout` (a whole process per iteration: libxml2's
// reader without a tree) and Python's xml.sax with namespaces on (its own
// timing of one parse, in its own process) on the same file. Bytes per
// second count the document.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/markup/sax_parser.h"
#include "generated_feed.h"
#include "outside_time.h"
#include "support/test_host.h"

namespace {

// The global instance starts the test host during static initialization, so it is up before a
// registered benchmark runs.
struct Host {
    Host()
    {
        TestHostOptions options;
        options.main_block = 64 << 20;
        TestHost_Start(options);
    }
} host;

const std::string &Document() { return GeneratedFeed(); }
const std::string &DocumentFile() { return GeneratedFeedFile(); }

// Shared by all the counting handlers. Sax divides it by the iteration count and zeroes it
// afterwards, because the library may call Sax several times with growing iteration counts.
int64_t gEvents;
// In each handler the comma expression counts the event and then returns 0.
int count0(SaxHandlerRef *) { return gEvents++, 0; }
int count_element(SaxHandlerRef *, SaxRange, SaxRange, SaxRange, const SaxAttributes *) { return gEvents++, 0; }
int count_end(SaxHandlerRef *, SaxRange, SaxRange, SaxRange) { return gEvents++, 0; }
int count_text(SaxHandlerRef *, const char *, int32_t, int32_t) { return gEvents++, 0; }
int count_pi(SaxHandlerRef *, SaxRange, SaxRange) { return gEvents++, 0; }
int count_start_prefix(SaxHandlerRef *, SaxRange, SaxRange, int) { return gEvents++, 0; }
int count_end_prefix(SaxHandlerRef *, SaxRange) { return gEvents++, 0; }

// The entries are positional, so they must follow the field order of the handler struct. Events
// whose slot is null are left out of the count.
const SaxContentHandler kContent = {nullptr, count0, count0, count_element, count_end, count_text, count_text,
                                    count_pi, nullptr, count_start_prefix, count_end_prefix, nullptr};
const SaxLexicalHandler kLexical = {nullptr, count_text, count0, count0, nullptr, nullptr, count_end_prefix,
                                    count_end_prefix};

// A chunk of 0 hands over the whole document at once; any other value is the number of bytes added
// per refill.
void Sax(benchmark::State &state, size_t chunk)
{
    const std::string &doc = Document();
    XmlDialect dialect;
    Sax_MakeXmlDialect(&dialect);
    SaxHandlerRef content = {&kContent, nullptr}, lexical = {&kLexical, nullptr};
    for (auto _ : state) {
        SaxParser parser;
        if (!Sax_Init(&parser, &dialect, nullptr)) {
            state.SkipWithError("no parser");
            return;
        }
        parser.content = &content;
        parser.lexical = &lexical;
        MarkupScannerDriver driver;
        Scanner_Init(&driver, doc.data(), 0, CHARSET_UTF8, 0);
        size_t given = 0;
        // Starting at SAX_STEP_MORE makes the first pass set a buffer before the first step.
        int32_t r = SAX_STEP_MORE;
        while (r == SAX_STEP_AGAIN || r == SAX_STEP_MORE) {
            if (r == SAX_STEP_MORE) {
                // This is the total length available so far, not the size of one piece, and the
                // buffer pointer stays at the document's start. With 4096-byte chunks, 10,000
                // bytes would be given as 4096, 8192, then 10,000, where the last-data flag turns
                // true.
                given = chunk ? std::min(doc.size(), given + chunk) : doc.size();
                Scanner_SetBuffer(&driver, doc.data(), (int32_t)given, given == doc.size());
            }
            // SAX_STEP_AGAIN repeats the step on the same buffer; a result other than AGAIN or
            // MORE leaves the loop.
            r = dialect.step(&parser, &driver);
        }
        // Cleanup comes before the result check, so a failed parse is released too.
        dialect.finish(&parser);
        Sax_Free(&parser);
        if (r != SAX_STEP_ENDED) {
            state.SkipWithError("the parse failed");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
    state.counters["events"] = (double)gEvents / (double)state.iterations();
    gEvents = 0;
}

void XmllintStream(benchmark::State &state)
{
    std::string command = "xmllint --stream --noout " + DocumentFile() + " 2>/dev/null";
    for (auto _ : state)
        if (system(command.c_str()) != 0)
            state.SkipWithError("xmllint failed");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)Document().size());
}

void PythonXmlSax(benchmark::State &state)
{
    // The clock starts after the imports and parser setup, so interpreter startup is not in the
    // printed time.
    std::string command =
        "/usr/bin/python3 -c 'import sys, time, xml.sax, xml.sax.handler as h\n"
        "p = xml.sax.make_parser(); p.setFeature(h.feature_namespaces, True)\n"
        "p.setContentHandler(h.ContentHandler()); t = time.perf_counter(); p.parse(sys.argv[1])\n"
        "print(time.perf_counter() - t)' " + DocumentFile();
    if (UseOutsideSeconds(state, command, "python3 xml.sax"))
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)Document().size());
}

BENCHMARK_CAPTURE(Sax, whole, (size_t)0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sax, chunks_4k, (size_t)4096)->Unit(benchmark::kMillisecond);
// Wall-clock time is needed because the work happens in a child process, which this process's CPU
// time does not include.
BENCHMARK(XmllintStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(PythonXmlSax)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
