// Handle heap against glibc malloc doing the same work: small blocks,
// mixed sizes with page runs, churn with a steady live set, fixed blocks,
// and a growing buffer. Each heap iteration locks and unlocks every block
// around a write, as engine code does; the malloc side writes the same bytes.
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/test_host.h"

namespace {

std::vector<int64_t> Sizes(size_t n, int64_t lo, int64_t hi, int64_t run_percent, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<int64_t> sizes(n);
    for (int64_t &s : sizes) {
        bool run = (int64_t)(rng() % 100) < run_percent;
        s = run ? 2045 + rng() % (4 * 4096) : lo + rng() % (hi - lo + 1);
    }
    return sizes;
}

struct HeapSession {
    HeapSession()
    {
        TestHostOptions o;
        o.main_block = 64 << 20;
        TestHost_Start(o);
    }
    ~HeapSession() { TestHost_Stop(); }
};

const size_t kBlocks = 1000;

// Allocate a batch, lock-write-unlock each, free the batch.
void HeapBatch(benchmark::State &state, const std::vector<int64_t> &sizes)
{
    HeapSession session;
    std::vector<HeapHandle> hs(sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); i++)
            hs[i] = Heap_AllocHandle(sizes[i], 0);
        for (size_t i = 0; i < sizes.size(); i++) {
            char *p = (char *)Heap_Lock(hs[i]);
            p[0] = (char)i;
            benchmark::DoNotOptimize(p);
            Heap_Unlock(hs[i]);
        }
        for (HeapHandle h : hs)
            Heap_FreeHandleAndBlock(h);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)sizes.size());
}

void MallocBatch(benchmark::State &state, const std::vector<int64_t> &sizes)
{
    std::vector<char *> ps(sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); i++)
            ps[i] = (char *)std::malloc((size_t)sizes[i] + 1);
        for (size_t i = 0; i < sizes.size(); i++) {
            ps[i][0] = (char)i;
            benchmark::DoNotOptimize(ps[i]);
        }
        for (char *p : ps)
            std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)sizes.size());
}

void BM_Heap_Small(benchmark::State &state) { HeapBatch(state, Sizes(kBlocks, 1, 200, 0, 1)); }
void BM_Malloc_Small(benchmark::State &state) { MallocBatch(state, Sizes(kBlocks, 1, 200, 0, 1)); }
void BM_Heap_Mixed(benchmark::State &state) { HeapBatch(state, Sizes(kBlocks, 1, 2044, 20, 2)); }
void BM_Malloc_Mixed(benchmark::State &state) { MallocBatch(state, Sizes(kBlocks, 1, 2044, 20, 2)); }

// A steady live set of kBlocks: each step frees a random block and
// allocates one of a new random size in its place.
void BM_Heap_Churn(benchmark::State &state)
{
    HeapSession session;
    std::vector<int64_t> sizes = Sizes(4096, 1, 2044, 10, 3);
    std::mt19937 rng(4);
    std::vector<HeapHandle> hs(kBlocks);
    for (size_t i = 0; i < kBlocks; i++)
        hs[i] = Heap_AllocHandle(sizes[i], 0);
    size_t k = 0;
    for (auto _ : state) {
        size_t victim = rng() % kBlocks;
        Heap_FreeHandleAndBlock(hs[victim]);
        hs[victim] = Heap_AllocHandle(sizes[k++ & 4095], 0);
        char *p = (char *)Heap_Lock(hs[victim]);
        p[0] = 1;
        benchmark::DoNotOptimize(p);
        Heap_Unlock(hs[victim]);
    }
    for (HeapHandle h : hs)
        Heap_FreeHandleAndBlock(h);
    state.SetItemsProcessed(state.iterations());
}

void BM_Malloc_Churn(benchmark::State &state)
{
    std::vector<int64_t> sizes = Sizes(4096, 1, 2044, 10, 3);
    std::mt19937 rng(4);
    std::vector<char *> ps(kBlocks);
    for (size_t i = 0; i < kBlocks; i++)
        ps[i] = (char *)std::malloc((size_t)sizes[i] + 1);
    size_t k = 0;
    for (auto _ : state) {
        size_t victim = rng() % kBlocks;
        std::free(ps[victim]);
        ps[victim] = (char *)std::malloc((size_t)sizes[k++ & 4095] + 1);
        ps[victim][0] = 1;
        benchmark::DoNotOptimize(ps[victim]);
    }
    for (char *p : ps)
        std::free(p);
    state.SetItemsProcessed(state.iterations());
}

// Fixed blocks: Heap_Alloc / Heap_Free of a batch.
void BM_Heap_Fixed(benchmark::State &state)
{
    HeapSession session;
    std::vector<int64_t> sizes = Sizes(kBlocks, 1, 2044, 5, 5);
    std::vector<char *> ps(kBlocks);
    for (auto _ : state) {
        for (size_t i = 0; i < kBlocks; i++) {
            ps[i] = (char *)Heap_Alloc(sizes[i]);
            ps[i][0] = (char)i;
        }
        for (char *p : ps)
            Heap_Free(p);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)kBlocks);
}

void BM_Malloc_Fixed(benchmark::State &state)
{
    std::vector<int64_t> sizes = Sizes(kBlocks, 1, 2044, 5, 5);
    std::vector<char *> ps(kBlocks);
    for (auto _ : state) {
        for (size_t i = 0; i < kBlocks; i++) {
            ps[i] = (char *)std::malloc((size_t)sizes[i] + 1);
            ps[i][0] = (char)i;
        }
        for (char *p : ps)
            std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)kBlocks);
}

// A buffer grown by 256 bytes at a time to 64 KB, as a text builder does.
void BM_Heap_GrowBuffer(benchmark::State &state)
{
    HeapSession session;
    HeapHandle other = Heap_AllocHandle(100, 0);
    for (auto _ : state) {
        HeapHandle h = Heap_AllocHandle(256, 0);
        for (int64_t n = 512; n <= 65536; n += 256) {
            if (!Heap_ResizeHandle(h, n))
                state.SkipWithError("resize failed");
            ((char *)h->block)[n - 1] = 1;
        }
        Heap_FreeHandleAndBlock(h);
    }
    Heap_FreeHandleAndBlock(other);
    state.SetItemsProcessed(state.iterations() * 255);
}

void BM_Malloc_GrowBuffer(benchmark::State &state)
{
    for (auto _ : state) {
        char *p = (char *)std::malloc(256);
        for (size_t n = 512; n <= 65536; n += 256) {
            p = (char *)std::realloc(p, n);
            p[n - 1] = 1;
        }
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * 255);
}

BENCHMARK(BM_Heap_Small);
BENCHMARK(BM_Malloc_Small);
BENCHMARK(BM_Heap_Mixed);
BENCHMARK(BM_Malloc_Mixed);
BENCHMARK(BM_Heap_Churn);
BENCHMARK(BM_Malloc_Churn);
BENCHMARK(BM_Heap_Fixed);
BENCHMARK(BM_Malloc_Fixed);
BENCHMARK(BM_Heap_GrowBuffer);
BENCHMARK(BM_Malloc_GrowBuffer);

}  // namespace
