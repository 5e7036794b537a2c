// Tests of how the heap grows past its main arena when the host sets no
// minimum growth: each new arena takes a share of the memory in use, so
// that many small blocks make few arenas (every allocation that misses the
// main arena walks the others), and the budget still bounds the last one.
#include <vector>

#include "support/test_host.h"

namespace {

#define EXPECT_HEAP_OK()                      \
    do {                                      \
        const char *why = "";                 \
        EXPECT_TRUE(Heap_Check(&why)) << why; \
    } while (0)

int ArenaCount()
{
    int n = 1;
    for (HeapArena *a = HeapMainArena.next; a != &HeapMainArena; a = a->next)
        n++;
    return n;
}

class GrowthShareTest : public EngineTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.budget = budget;
        return o;
    }
    int64_t budget = 0;
};

// 200,000 blocks of 24 bytes fill about 25 times the 1 MB main arena;
// arenas each a quarter of what is in use add up to it in about 15 steps.
const int kBlocks = 200000;
const int kMostArenas = 20;

TEST_F(GrowthShareTest, ManySmallBlocksMakeFewArenas)
{
    std::vector<HeapHandle> hs;
    for (int i = 0; i < kBlocks; i++) {
        HeapHandle h = Heap_AllocHandle(24, 0);
        ASSERT_NE(nullptr, h);
        *(int *)h->block = i;
        hs.push_back(h);
    }
    EXPECT_GT(ArenaCount(), 2);
    EXPECT_LE(ArenaCount(), kMostArenas);
    for (int i = 0; i < kBlocks; i++)
        ASSERT_EQ(i, *(int *)hs[i]->block);
    EXPECT_HEAP_OK();
    for (HeapHandle h : hs)
        Heap_FreeHandleAndBlock(h);
    Heap_Trim();
    EXPECT_EQ(1, ArenaCount());
    EXPECT_HEAP_OK();
}

TEST_F(GrowthShareTest, TheBudgetStillBoundsTheArenas)
{
    HeapLimit.budget = budget = 3 << 20;
    std::vector<HeapHandle> hs;
    while (HeapHandle h = Heap_AllocHandle(24, 0)) {
        ASSERT_LE(HeapBytesInUse, budget);
        hs.push_back(h);
    }
    EXPECT_GT(HeapBytesInUse, budget - (256 << 10));  // nearly all of it used
    EXPECT_GT(ArenaCount(), 2);
    EXPECT_HEAP_OK();
    for (HeapHandle h : hs)
        Heap_FreeHandleAndBlock(h);
    Heap_Trim();
    EXPECT_EQ(1, ArenaCount());
    EXPECT_HEAP_OK();
}

}  // namespace
