// heap_alloc_bench.cpp: the cost of one allocation as the number of live
// blocks grows. The heap starts as the test host and the script tools start
// it (a 1 MB main block, arenas grown as needed), then N small movable
// blocks are taken and kept, or N distinct identifiers interned as atoms.
// The time per item should stay flat from N = 10^3 to 10^6.
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/base/atoms.h"
#include "support/test_host.h"

namespace {

const int64_t kSmallBlock = 24;  // an atom record and a short text

void BM_HeapLiveSmallHandles(benchmark::State &state)
{
    const int64_t n = state.range(0);
    std::vector<HeapHandle> handles((size_t)n);
    for (auto _ : state) {
        state.PauseTiming();
        if (!TestHost_Start())
            std::abort();
        state.ResumeTiming();
        for (int64_t i = 0; i < n; i++)
            handles[(size_t)i] = Heap_AllocHandle(kSmallBlock, 0);
        benchmark::DoNotOptimize(handles.data());
        state.PauseTiming();
        for (HeapHandle h : handles)
            Heap_FreeHandleAndBlock(h);
        TestHost_Stop();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HeapLiveSmallHandles)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

// Small blocks kept alive with a short-lived one taken and freed between
// them, as a scanner does with its scratch text.
void BM_HeapLiveWithScratch(benchmark::State &state)
{
    const int64_t n = state.range(0);
    std::vector<HeapHandle> handles((size_t)n);
    for (auto _ : state) {
        state.PauseTiming();
        if (!TestHost_Start())
            std::abort();
        state.ResumeTiming();
        for (int64_t i = 0; i < n; i++) {
            HeapHandle scratch = Heap_AllocHandle(kSmallBlock, 0);
            handles[(size_t)i] = Heap_AllocHandle(kSmallBlock, 0);
            Heap_FreeHandleAndBlock(scratch);
        }
        benchmark::DoNotOptimize(handles.data());
        state.PauseTiming();
        for (HeapHandle h : handles)
            Heap_FreeHandleAndBlock(h);
        TestHost_Stop();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HeapLiveWithScratch)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

void BM_AtomInternDistinctIdentifiers(benchmark::State &state)
{
    const int64_t n = state.range(0);
    std::vector<Atom> atoms((size_t)n);
    char text[32];
    for (auto _ : state) {
        state.PauseTiming();
        if (!TestHost_Start())
            std::abort();
        state.ResumeTiming();
        for (int64_t i = 0; i < n; i++) {
            int len = std::snprintf(text, sizeof text, "id%lld", (long long)i);
            atoms[(size_t)i] = Atom_Intern(text, len, 0);
        }
        benchmark::DoNotOptimize(atoms.data());
        state.PauseTiming();
        for (Atom atom : atoms)
            Atom_AddRef(atom, -1);
        TestHost_Stop();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AtomInternDistinctIdentifiers)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace
