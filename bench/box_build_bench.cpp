// Box building: the boxes of a generated 3.7 MB page (20,000 paragraphs
// with links and bold text, 400 small tables), built by the plain page
// walker (cascade, declared style, box builders and their style steps)
// over the finished document, beside `xmllint --html --noout` building its
// tree of the same file in the same run (its own parse time from --timing).
// Counters: elements per second (by CPU time) and the box tree's
// node-heap bytes per element.
#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/engine_context.h"
#include "support/box_page.h"
#include "support/html_page_view.h"
#include "support/plain_walker.h"
#include "support/test_host.h"
#include "outside_time.h"
#include "paragraph_page.h"

namespace {

struct Host {
    EngineContext ctx;
    bool ready = false;
    Host()
    {
        TestHostOptions options;
        options.main_block = 256 << 20;
        ready = TestHost_Start(options) && EngineContext_Init(&ctx);
    }
} host;

const std::string &Page() { return ParagraphPage(); }

std::string PagePath()
{
    static std::string path = ParagraphPagePath("qv_box_build_bench_page.html");
    return path;
}

int64_t CountElements(DocumentTree *tree)
{
    int64_t n = 0;
    void *root = tree->heap.root;
    for (void *node = Node_FirstChild(tree, root); node;) {
        if (Node_IsElement(node))
            n++;
        if (void *child = Node_FirstChild(tree, node)) {
            node = child;
            continue;
        }
        while (node && !Node_Next(tree, node))
            node = Node_Parent(tree, node);
        node = node ? Node_Next(tree, node) : nullptr;
    }
    return n;
}

void Build(benchmark::State &state)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    HtmlPages pages;
    pages.Start(&host.ctx);
    PageDocument *pd = pages.Parse(Page(), {}, 10, CHARSET_UTF8);
    if (!pd) {
        state.SkipWithError("the page did not finish");
        return;
    }
    int64_t elements = CountElements(&pd->tree);
    double heap_per_element = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto *page = new BoxPage;
        TestViewer viewer;
        bool ready = BoxPage_Init(page);
        if (ready) {
            TestViewer_Init(&viewer, &page->style, &pd->tree);
        }
        PlainWalker walker;
        PlainWalker_Init(&walker, page, &viewer, &pd->tree);
        state.ResumeTiming();
        bool ok = ready && PlainWalker_Step(&walker, true);
        state.PauseTiming();
        if (ok) {
            NodeHeap *heap = Layout_Heap(&page->view);
            heap_per_element = (double)((int64_t)heap->highest_offset + 4096) / (double)elements;
        }
        // Records point into the tree: clear them for the next walk.
        for (void *node = Node_FirstChild(&pd->tree, pd->tree.heap.root); node;) {
            if (Node_IsElement(node))
                ((ElementNode *)node)->layout = nullptr;
            if (void *child = Node_FirstChild(&pd->tree, node)) {
                node = child;
                continue;
            }
            while (node && !Node_Next(&pd->tree, node))
                node = Node_Parent(&pd->tree, node);
            node = node ? Node_Next(&pd->tree, node) : nullptr;
        }
        if (ready)
            TestViewer_Free(&viewer);
        BoxPage_Free(page);
        delete page;
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("a builder failed");
            break;
        }
    }
    pages.Stop();
    state.counters["elements/s"] =
        benchmark::Counter((double)elements * (double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["heap bytes/element"] = heap_per_element;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)Page().size());
}

void Xmllint(benchmark::State &state)
{
    std::string command = "xmllint --html --noout --timing " + PagePath() +
                          " 2>&1 | awk '/^Parsing took/ { ms += $3 } END { print ms / 1000 }'";
    if (UseOutsideSeconds(state, command, "xmllint"))
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)Page().size());
}

BENCHMARK(Build)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Xmllint)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
