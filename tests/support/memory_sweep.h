// memory_sweep.h: running an operation with the heap nearly full.
//
// HeapFiller takes every block the heap can give (host growth refused), so
// the next allocation fails; GiveBack returns fillers one by one. MemorySweep
// runs an operation under a filled heap, giving memory back after each
// failure until it succeeds, so every allocation inside it fails once.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "engine/base/handle_heap.h"
#include "support/test_host.h"

class HeapFiller {
public:
    HeapFiller()
    {
        TestHost_FailHostAllocAfter(0);
        for (int64_t size : {2000, 500, 100, 20})
            while (void *p = Heap_Alloc(size))
                blocks_.push_back(p);
    }
    ~HeapFiller()
    {
        for (void *p : blocks_)
            Heap_Free(p);
        TestHost_FailHostAllocAfter(-1);
    }
    // Frees up to n fillers; false when none was left.
    bool GiveBack(int n = 1)
    {
        if (blocks_.empty())
            return false;
        for (; n > 0 && !blocks_.empty(); n--) {
            Heap_Free(blocks_.back());
            blocks_.pop_back();
        }
        return true;
    }
    bool Empty() const { return blocks_.empty(); }

private:
    std::vector<void *> blocks_;
};

// Runs op (returning true on success; it checks its own failures) with the
// heap filled, giving `step` fillers back after each failure. Expects at
// least one failure and a final success; with `same_pages`, also that the
// heap holds as many free pages afterwards as before (op frees what it made).
template <typename Op>
void MemorySweep(Op op, int step = 1, bool same_pages = true)
{
    int32_t free_pages = HeapMainArena.free_pages;
    {
        HeapFiller filler;
        int failures = 0;
        bool done = false;
        while (!(done = op()) && filler.GiveBack(step))
            failures++;
        EXPECT_GT(failures, 0) << "the operation never ran short of memory";
        EXPECT_TRUE(done && !filler.Empty()) << "the operation never succeeded";
    }
    if (same_pages) {
        EXPECT_EQ(free_pages, HeapMainArena.free_pages) << "a failed attempt leaked";
    }
    EXPECT_EQ(1, Heap_Check());
}

// Runs op once with the nth engine allocation failing, for n = 1, 2, ...,
// first over heap allocations, then over node allocations, until op makes
// fewer than n of them. op(failing) is called with whether the injected
// failure took effect. Returns the number of runs that failed an allocation.
template <typename Op>
int FailEachAllocation(Op op)
{
    int failures = 0;
    for (int node = 0; node < 2; node++)
        for (int64_t n = 1; n < 100000; n++) {
            if (node)
                TestHost_FailNodeAllocAt(n);
            else
                TestHost_FailHeapAllocAt(n);
            op();
            bool pending = TestHost_InjectedFailurePending();
            TestHost_FailHeapAllocAt(0);
            TestHost_FailNodeAllocAt(0);
            if (pending)
                break;
            failures++;
        }
    return failures;
}
