// Css_ApplyRules per element over a generated page of 10,000 elements with
// 2,000 rules, beside python3-lxml with cssselect selecting the same
// selectors on the same page in the same run (its selection time as
// measured inside Python: the page's parse and the translation of the
// selectors to XPath left out). The engine's counters give the hit rates
// of its filters: rules left out by the bucket and key-list lookup,
// rejected by the id and class hash bits, by the ancestor mask and names
// and by the attribute indexes, and the share of elements whose set was
// one already made.
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/core/engine_context.h"
#include "engine/style/cascade.h"
#include "outside_time.h"
#include "support/styled_page.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

constexpr int kElements = 10000;
constexpr int kRules = 2000;

struct Host {
    Host()
    {
        TestHostOptions options;
        options.main_block = 256 << 20;
        TestHost_Start(options);
    }
} host;

const char *const kTags[] = {"div", "p", "span", "a", "em", "li", "ul", "strong", "h2", "code"};

// Sections of nested blocks: ul > li > p > span/a/em, with ids, classes,
// titles and languages drawn from small pools.
std::string Page()
{
    std::string s = "<!DOCTYPE html><html><head><title>b</title></head><body>\n";
    int count = 3;
    char line[256];
    for (int i = 0; count < kElements; i++) {
        snprintf(line, sizeof line, "<div id=s%d class='section c%d k%d'>", i, i % 17, i % 5);
        s += line;
        snprintf(line, sizeof line, "<h2 class=t%d>h</h2><ul class='list l%d'>", i % 7, i % 3);
        s += line;
        count += 3;
        for (int j = 0; j < 6 && count < kElements; j++) {
            snprintf(line, sizeof line,
                     "<li class='item i%d'><p class='c%d' title='t%d x'><span class=s%d>a</span> "
                     "<a href='/p%d' class='link c%d'>l</a> <em lang=en>e</em></p></li>",
                     j, (i + j) % 17, j % 4, (i * j) % 11, i, j % 17);
            s += line;
            count += 5;
        }
        s += "</ul></div>\n";
    }
    return s + "</body></html>\n";
}

std::vector<std::string> Selectors()
{
    std::vector<std::string> out;
    char line[256];
    for (int i = 0; (int)out.size() < kRules; i++) {
        const char *a = kTags[i % 10], *b = kTags[(i / 10) % 10];
        switch (i % 8) {
        case 0: snprintf(line, sizeof line, ".c%d %s", i % 17, a); break;
        case 1: snprintf(line, sizeof line, "#s%d > ul li", i % 400); break;
        case 2: snprintf(line, sizeof line, "%s.s%d", a, i % 11); break;
        case 3: snprintf(line, sizeof line, "div.k%d %s %s", i % 5, b, a); break;
        case 4: snprintf(line, sizeof line, "li.i%d > p[title^=t%d]", i % 6, i % 4); break;
        case 5: snprintf(line, sizeof line, "%s + %s", a, b); break;
        case 6: snprintf(line, sizeof line, "ul.l%d li:first-child a.c%d", i % 3, i % 17); break;
        default: snprintf(line, sizeof line, "#s%d .link", i % 900); break;
        }
        out.push_back(line);
    }
    return out;
}

std::string Write(const std::string &name, const std::string &text)
{
    std::string path = "/tmp/qv_cascade_bench_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void BM_CascadePerElement(benchmark::State &state)
{
    std::vector<std::string> selectors = Selectors();
    std::string sheet;
    for (size_t i = 0; i < selectors.size(); i++)
        sheet += selectors[i] + " { margin-left: " + std::to_string(i % 50) + "px; color: #" +
                 std::to_string(100000 + i) + " }\n";
    EngineContext ctx;
    if (!EngineContext_Init(&ctx)) {
        state.SkipWithError("engine did not start");
        return;
    }
    {
        StyledPage page;
        StyledPageOptions options;
        options.author_sheets.push_back(sheet);
        if (!StyledPage_Open(&page, &ctx, Page(), options)) {
            state.SkipWithError("page did not open");
        } else {
            DocumentTree *tree = &page.document->tree;
            std::vector<void *> elements;
            for (void *n = Node_FirstChild(tree, tree->heap.root); n;) {
                if (Node_IsElement(n))
                    elements.push_back(n);
                void *next = Node_FirstChild(tree, n);
                for (void *up = n; !next && up; up = Node_Parent(tree, up))
                    next = Node_Next(tree, up);
                n = next;
            }
            CssCascadeCounters counters = {};
            std::set<const CssMatchSet *> distinct;
            for (auto _ : state) {
                for (void *e : elements) {
                    const CssMatchSet *set = nullptr;
                    if (!Css_ApplyRules(&page.view.parser, tree, nullptr, e, ((ElementNode *)e)->attributes, &set))
                        state.SkipWithError("out of memory");
                    benchmark::DoNotOptimize(set);
                }
            }
            state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)elements.size());
            // One counted pass for the filters' hit rates.
            Css_SetCascadeCounters(&counters);
            int64_t with_set = 0;
            for (void *e : elements) {
                const CssMatchSet *set = nullptr;
                if (Css_ApplyRules(&page.view.parser, tree, nullptr, e, ((ElementNode *)e)->attributes, &set) && set) {
                    distinct.insert(set);
                    with_set++;
                }
            }
            Css_SetCascadeCounters(nullptr);
            double all = (double)counters.elements * (double)(kRules + 2);
            double looked = (double)counters.candidates;
            state.counters["elements"] = (double)elements.size();
            state.counters["bucket_skip"] = all > 0 ? 1.0 - looked / all : 0;
            state.counters["hash_reject"] =
                looked > 0 ? (double)(counters.id_rejected + counters.class_rejected) / looked : 0;
            state.counters["ancestor_reject"] = looked > 0 ? (double)counters.ancestor_rejected / looked : 0;
            state.counters["index_reject"] = looked > 0 ? (double)counters.index_rejected / looked : 0;
            state.counters["matched"] = looked > 0 ? (double)counters.matched / looked : 0;
            state.counters["set_shared"] = with_set > 0 ? 1.0 - (double)distinct.size() / (double)with_set : 0;
        }
        StyledPage_Close(&page);
    }
    EngineContext_Term(&ctx);
}
BENCHMARK(BM_CascadePerElement)->Unit(benchmark::kMillisecond);

// lxml with cssselect: every selector over the whole page, once per run.
void BM_LxmlCssselect(benchmark::State &state)
{
    std::vector<std::string> selectors = Selectors();
    std::string list;
    for (const std::string &s : selectors)
        list += s + "\n";
    std::string page = Write("page.html", Page()), sheet = Write("selectors.txt", list);
    if (!UseOutsideSeconds(state, "/usr/bin/python3 " + TestPaths_Source() +
                                      "/bench/cascade_select.py " + page + " " + sheet,
                           "lxml"))
        return;
    state.SetItemsProcessed((int64_t)state.iterations() * kElements);
}
BENCHMARK(BM_LxmlCssselect)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
