// url_bench.cpp: resolving the 5,000 links of a page against its base URL
// with Url_ResolveText (links per second), in a UTF-8 page and in a
// Shift_JIS page whose links are escaped in Shift_JIS; then the same links
// with internationalised hosts converted to their ASCII form.
//
// The links mix what pages hold: relative paths with dot segments,
// root-relative paths, queries, fragments, absolute URLs on other hosts,
// network-path references, a few with non-ASCII text and spaces.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/base/id_tree.h"
#include "engine/net/net.h"
#include "support/test_host.h"

namespace {

const int kLinks = 5000;

std::vector<std::string> page_links()
{
    std::vector<std::string> v;
    v.reserve(kLinks);
    for (int i = 0; i < kLinks; i++) {
        std::string n = std::to_string(i);
        switch (i % 10) {
        case 0: v.push_back("article" + n + ".html"); break;
        case 1: v.push_back("../archive/2023/" + n + "/index.html"); break;
        case 2: v.push_back("/static/img/thumb_" + n + ".jpg"); break;
        case 3: v.push_back("search?q=term+" + n + "&page=" + std::to_string(i % 7)); break;
        case 4: v.push_back("#section-" + n); break;
        case 5: v.push_back("https://cdn" + std::to_string(i % 5) + ".Example.NET/lib/v" + n + "/app.js"); break;
        case 6: v.push_back("//ads.example.org:8080/click?id=" + n); break;
        case 7: v.push_back("./sub/../item_" + n + ".html?ref=home#top"); break;
        case 8: v.push_back("/wiki/\xE6\x97\xA5\xE6\x9C\xAC_" + n + " (page)"); break;
        default: v.push_back("http://b\xC3\xBC" "cher" + std::to_string(i % 3) + ".example/" + n); break;
        }
    }
    return v;
}

struct BenchRegistry {
    IdTree tree;
    SchemeRegistry registry;
};

void setup(BenchRegistry *r, uint32_t flags)
{
    TestHostOptions options;
    options.main_block = 32 << 20;
    if (!TestHost_Start(options) || !IdTree_Init(&r->tree))
        std::abort();
    // Registry words: next id 7, flags, ports, no file: charset.
    r->registry = SchemeRegistry{&r->tree, IdTree_NewNode(&r->tree, 20), SCHEME_BUILTIN_COUNT, flags, 80, 443, -2};
    if (Url_RegisterScheme(&r->registry, "mailto:") < 0)
        std::abort();
}

void teardown(BenchRegistry *r)
{
    HandleArray_FreeAll(&r->tree.pages);
    Heap_Free(r->tree.pages.table);
    TestHost_Stop();
}

void resolve_page(benchmark::State &state, CharsetId document_charset, uint32_t flags)
{
    const std::vector<std::string> links = page_links();
    BenchRegistry r;
    setup(&r, flags);
    const char *base_text = "http://www.example.com/news/2024/05/index.html?edition=int";
    Atom base = Atom_Intern(base_text, (int32_t)strlen(base_text), 0);
    std::vector<Atom> urls(links.size());
    for (auto _ : state) {
        for (size_t i = 0; i < links.size(); i++) {
            if (Url_ResolveText(base, links[i].data(), (int32_t)links[i].size(), CHARSET_UTF8,
                                document_charset, &r.registry, &urls[i], nullptr) != 0)
                state.SkipWithError("a link did not resolve");
        }
        state.PauseTiming();
        for (Atom url : urls)
            Atom_AddRef(url, -1);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)links.size());
    Atom_AddRef(base, -1);
    teardown(&r);
}

void BM_ResolvePageLinksUtf8(benchmark::State &state)
{
    resolve_page(state, CHARSET_UTF8, 0);
}
BENCHMARK(BM_ResolvePageLinksUtf8)->Unit(benchmark::kMillisecond);

void BM_ResolvePageLinksShiftJis(benchmark::State &state)
{
    resolve_page(state, CHARSET_SHIFT_JIS, 0);
}
BENCHMARK(BM_ResolvePageLinksShiftJis)->Unit(benchmark::kMillisecond);

void BM_ResolvePageLinksIdn(benchmark::State &state)
{
    resolve_page(state, CHARSET_UTF8, SCHEMES_IDN_TO_ASCII);
}
BENCHMARK(BM_ResolvePageLinksIdn)->Unit(benchmark::kMillisecond);

}  // namespace
