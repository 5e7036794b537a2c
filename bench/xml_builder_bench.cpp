// XML document builder throughput over the generated 10 MB namespaced
// document (generated_feed.h): a standalone XML document built from a
// memory load handed over whole and in 64 KB pieces (the document stepped
// after each), to its complete tree; beside python3-lxml building its tree
// of the same file (etree.parse, CDATA kept; its own timing of one parse,
// in its own process). Bytes per second count the document.
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/engine_context.h"
#include "engine/markup/xml_document.h"
#include "engine/net/load_request.h"
#include "generated_feed.h"
#include "outside_time.h"
#include "support/test_host.h"

namespace {

struct Host {
    EngineContext ctx;
    bool started = false;
    Host()
    {
        TestHostOptions options;
        options.main_block = 1024 << 20;
        started = TestHost_Start(options) && EngineContext_Init(&ctx) && ctx.xml_context;
    }
} host;

void Builder(benchmark::State &state, size_t chunk)
{
    const std::string &doc = GeneratedFeed();
    if (!host.started) {
        state.SkipWithError("the engine did not start");
        return;
    }
    XmlParseContext *c = host.ctx.xml_context;
    for (auto _ : state) {
        Atom url = Atom_Intern("http://bench.test/feed.xml", 26, 0);
        LoadHandle *load = nullptr;
        if (!url || Loader_CreateMemoryResource(c->loader, url, 13, CHARSET_UTF8, 0, &load) != 0 ||
            !XmlContext_Open(c, load)) {
            state.SkipWithError("no document");
            return;
        }
        Atom_AddRef(url, -1);
        PageDocument *pd = c->holder.current;
        for (size_t at = 0; at < doc.size();) {
            size_t n = chunk ? std::min(chunk, doc.size() - at) : doc.size();
            if (!LoadHandle_WriteData(load, doc.data() + at, (int32_t)n)) {
                state.SkipWithError("no room for the load");
                return;
            }
            at += n;
            PageDoc_Step(pd, nullptr);
        }
        LoadHandle_EndData(load);
        for (int i = 0; i < 64 && !(pd->flags & PD_FINISHED); i++)
            PageDoc_Step(pd, nullptr);
        if (!(pd->flags & PD_FINISHED) || (pd->flags & PD_FAILED)) {
            state.SkipWithError("the build failed");
            return;
        }
        state.PauseTiming();
        XmlParseContext_Term(c);
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}

void LxmlTree(benchmark::State &state)
{
    std::string command =
        "/usr/bin/python3 -c 'import sys, time\nfrom lxml import etree\n"
        "p = etree.XMLParser(strip_cdata=False, huge_tree=True); t = time.perf_counter()\n"
        "etree.parse(sys.argv[1], p)\nprint(time.perf_counter() - t)' " + GeneratedFeedFile();
    if (UseOutsideSeconds(state, command, "python3-lxml"))
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)GeneratedFeed().size());
}

BENCHMARK_CAPTURE(Builder, whole, (size_t)0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Builder, chunks_64k, (size_t)65536)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LxmlTree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
