// atom_bench.cpp: interning distinct URLs (1,000 for a page's worth, 100,000
// and 300,000 for a visit table or cache) in the atom table against
// inserting them into a std::unordered_set<std::string>; first insertion,
// then lookups of texts already present.
#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/test_host.h"

namespace {

const int kUrls = 300000;

const std::vector<std::string> &urls()
{
    static std::vector<std::string> list = [] {
        std::vector<std::string> v;
        v.reserve(kUrls);
        for (int i = 0; i < kUrls; i++)
            v.push_back("http://www.site" + std::to_string(i % 977) + ".example.com/path/" +
                        std::to_string(i) + "/index" + std::to_string(i % 13) +
                        ".html?q=" + std::to_string((i * 7919u) % 1000003u));
        return v;
    }();
    return list;
}

void start_heap()
{
    TestHostOptions options;
    options.main_block = 128 << 20;
    if (!TestHost_Start(options))
        std::abort();
}

std::vector<std::string> first_urls(int64_t n)
{
    return std::vector<std::string>(urls().begin(), urls().begin() + n);
}

void BM_AtomInternDistinct(benchmark::State &state)
{
    const std::vector<std::string> list = first_urls(state.range(0));
    std::vector<Atom> atoms(list.size());
    // One heap for every round, as the set's memory stays with malloc: each
    // round interns into an empty table and releases every atom untimed.
    start_heap();
    for (auto _ : state) {
        for (size_t i = 0; i < list.size(); i++)
            atoms[i] = Atom_Intern(list[i].data(), static_cast<int32_t>(list[i].size()), 0);
        benchmark::DoNotOptimize(atoms.data());
        state.PauseTiming();
        for (Atom atom : atoms)
            Atom_AddRef(atom, -1);
        state.ResumeTiming();
    }
    TestHost_Stop();
    state.SetItemsProcessed(state.iterations() * list.size());
}
BENCHMARK(BM_AtomInternDistinct)->Arg(1000)->Arg(100000)->Arg(kUrls)->Unit(benchmark::kMillisecond);

void BM_UnorderedSetInsertDistinct(benchmark::State &state)
{
    const std::vector<std::string> list = first_urls(state.range(0));
    for (auto _ : state) {
        std::unordered_set<std::string> set;
        for (const std::string &url : list)
            set.insert(url);
        benchmark::DoNotOptimize(set.size());
        state.PauseTiming();
        set = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * list.size());
}
BENCHMARK(BM_UnorderedSetInsertDistinct)->Arg(1000)->Arg(100000)->Arg(kUrls)->Unit(benchmark::kMillisecond);

// Every text already interned: the cost of finding it (and counting a reference).
void BM_AtomInternExisting(benchmark::State &state)
{
    const std::vector<std::string> list = first_urls(state.range(0));
    start_heap();
    for (const std::string &url : list)
        Atom_Intern(url.data(), static_cast<int32_t>(url.size()), 0);
    for (auto _ : state)
        for (const std::string &url : list)
            benchmark::DoNotOptimize(Atom_Intern(url.data(), static_cast<int32_t>(url.size()), 0));
    TestHost_Stop();
    state.SetItemsProcessed(state.iterations() * list.size());
}
BENCHMARK(BM_AtomInternExisting)->Arg(1000)->Arg(100000)->Arg(kUrls)->Unit(benchmark::kMillisecond);

void BM_UnorderedSetFindExisting(benchmark::State &state)
{
    const std::vector<std::string> list = first_urls(state.range(0));
    std::unordered_set<std::string> set(list.begin(), list.end());
    for (auto _ : state)
        for (const std::string &url : list)
            benchmark::DoNotOptimize(set.find(url));
    state.SetItemsProcessed(state.iterations() * list.size());
}
BENCHMARK(BM_UnorderedSetFindExisting)->Arg(1000)->Arg(100000)->Arg(kUrls)->Unit(benchmark::kMillisecond);

}  // namespace
