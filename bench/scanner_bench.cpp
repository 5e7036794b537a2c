// Markup scanner throughput over a generated 4 MB page, handed over whole,
// in 1-byte chunks and in line-sized chunks, beside `xmllint --html
// --noout` on the same file (a whole process per iteration: parse and
// tree, not tokens alone); and id lookups per second in a tree with
// 10,000 indexed ids. Bytes per second count the page.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "generated_page.h"

#include "support/markup_trees.h"

namespace {

struct Host {
    Host()
    {
        TestHostOptions options;
        options.main_block = 64 << 20;
        TestHost_Start(options);
    }
} host;

int count_token(MarkupTokenHandler *, const MarkupToken *, void *) { return 0; }
const MarkupTokenHandlerTable kCounter = {count_token};

// Runs the HTML table over the page; chunk 0 whole, -1 line by line, else that many bytes.
void Scan(benchmark::State &state, long chunk)
{
    const std::string &page = GeneratedPage();
    ScannerTokenTable table;
    Scanner_MakeHtmlTable(&table, 0);
    MarkupTokenHandler handler = {&kCounter};
    for (auto _ : state) {
        MarkupTokenizer z = {};
        (void)Scanner_AttachTable(&z, &table);
        z.raw_switch = 1;
        ScannerBinding binding = {&handler, &z, nullptr};
        MarkupScannerDriver d;
        Scanner_Init(&d, page.data(), 0, 0, 0);
        size_t given = 0;
        while (given < page.size()) {
            if (chunk == 0) {
                given = page.size();
            } else if (chunk < 0) {
                size_t nl = page.find('\n', given);
                given = nl == std::string::npos ? page.size() : nl + 1;
            } else {
                given = std::min(page.size(), given + (size_t)chunk);
            }
            Scanner_SetBuffer(&d, page.data(), (int32_t)given, given == page.size());
            int32_t r = Scanner_Run(&binding, &d, -1);
            if (r != RUN_DONE && r != RUN_NEED_INPUT) {
                state.SkipWithError("scanner failed");
                return;
            }
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)page.size());
}

void Xmllint(benchmark::State &state)
{
    std::string path = "/tmp/qv_scanner_bench_page.html";
    std::ofstream(path, std::ios::binary) << GeneratedPage();
    std::string command = "xmllint --html --noout " + path + " 2>/dev/null";
    for (auto _ : state)
        if (system(command.c_str()) == -1)
            state.SkipWithError("xmllint did not run");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)GeneratedPage().size());
    std::remove(path.c_str());
}

BENCHMARK_CAPTURE(Scan, whole, 0L)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scan, lines, -1L)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scan, bytes, 1L)->Unit(benchmark::kMillisecond);
BENCHMARK(Xmllint)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Lookups of random ids among 10,000 indexed elements.
void IdLookup(benchmark::State &state)
{
    static TestVocabularies vocab;
    DocumentTree tree;
    if (!Document_Create(&tree, nullptr)) {
        state.SkipWithError("no tree");
        return;
    }
    void *body = TestTree_Element(&tree, vocab, tree.heap.root, "body");
    TextDecoder decoder;
    TextDecoder_InitHtml(&decoder);
    for (int i = 0; i < 10000; i++) {
        std::string id = "id" + std::to_string(i);
        void *e = TestTree_Element(&tree, vocab, body, "div", {{"id", id.c_str()}});
        (void)AttrIndex_Add(&tree, &decoder, e, ATTR_CLASS_ID);
    }
    std::mt19937 random(1);
    char name[16];
    for (auto _ : state) {
        int n = snprintf(name, sizeof name, "id%u", (unsigned)(random() % 10000));
        IndexValue *v = AttrIndex_LookupExact(&tree, 0, name, n);
        void *element = nullptr;
        AttrIndex_FindNext(&tree, v, 1, nullptr, nullptr, SCOPE_ANY, ATTR_CLASS_ID, 0, &element);
        benchmark::DoNotOptimize(element);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    Document_Free(&tree);
}
BENCHMARK(IdLookup);

}  // namespace
