// Tests of the handle heap: layout, size classes, runs, resizing, handle
// pages, growth and trimming, purge handlers, the budget, compaction,
// migration, eviction, the page tables, the debug move switch and the zlib
// hooks. Every test ends with the consistency walker.
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "support/test_host.h"

// AddressSanitizer as gcc and clang announce it, or its run time linked
// into a test program whose own code is not instrumented (tests/CMakeLists.txt).
#if defined(__SANITIZE_ADDRESS__) || defined(QV_SANITIZER_RUNTIME)
#define HEAP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_TEST_ASAN 1
#endif
#endif
#ifdef HEAP_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

#define EXPECT_HEAP_OK()                          \
    do {                                          \
        const char *why = "";                     \
        EXPECT_TRUE(Heap_Check(&why)) << why;     \
    } while (0)

HeapPageDescriptor *Desc(HeapArena *a, int32_t page) { return a->descriptors + page; }
int32_t PageOf(HeapArena *a, const void *p) { return (int32_t)(((const char *)p - a->first_page) >> 12); }
int32_t PageCount(HeapArena *a) { return (int32_t)((a->end - a->first_page) >> 12); }

// Free runs of an arena as {first page, length}.
std::vector<std::pair<int32_t, int32_t>> FreeRuns(HeapArena *a)
{
    std::vector<std::pair<int32_t, int32_t>> runs;
    for (int32_t r = Desc(a, -1)->w4.next; r != -1; r = Desc(a, r)->w4.next)
        runs.push_back({r, Desc(a, r)->count});
    return runs;
}

std::vector<int32_t> HandlePages()
{
    std::vector<int32_t> pages;
    for (HeapHandlePage *hp = (HeapHandlePage *)HeapMainArena.handle_first; hp; hp = hp->next)
        pages.push_back(PageOf(&HeapMainArena, hp));
    return pages;
}

bool InArena(const HeapArena *a, const void *p) { return (const char *)p >= a->first_page && (const char *)p < a->end; }

int ArenaCount()
{
    int n = 1;
    for (HeapArena *a = HeapMainArena.next; a != &HeapMainArena; a = a->next)
        n++;
    return n;
}

// Fills a block with bytes derived from a seed; Verify reads them back.
void Fill(HeapHandle h, int64_t n, uint32_t seed)
{
    unsigned char *p = (unsigned char *)h->block;
    for (int64_t i = 0; i < n; i++)
        p[i] = (unsigned char)(seed * 131 + i * 7);
}
bool Verify(HeapHandle h, int64_t n, uint32_t seed)
{
    const unsigned char *p = (const unsigned char *)h->block;
    for (int64_t i = 0; i < n; i++)
        if (p[i] != (unsigned char)(seed * 131 + i * 7))
            return false;
    return true;
}

class HeapTest : public EngineTest {};

// ---- Layout ----

TEST(HeapInitTest, LayoutOfAnAlignedMegabyte)
{
    const size_t size = 1 << 20;
    void *block = std::aligned_alloc(4096, size);
    ASSERT_EQ(1, Heap_Init(block, size));
    HeapArena *m = &HeapMainArena;
    EXPECT_EQ((char *)block, m->first_page);
    EXPECT_EQ(256, PageCount(m));
    // Descriptor table: 257 descriptors (with the sentinel) of native size.
    const int32_t dpages = (int32_t)((257 * sizeof(HeapPageDescriptor) + 4095) / 4096);
    EXPECT_EQ(2, dpages);  // 24-byte descriptors on this machine
    EXPECT_EQ(0, Desc(m, 0)->kind);
    EXPECT_EQ(dpages, Desc(m, 0)->count);
    EXPECT_EQ(1, Desc(m, 0)->w3.lock);
    EXPECT_EQ(256 - dpages, m->total_pages);
    EXPECT_EQ(256 - dpages - 10, m->free_pages);
    std::vector<int32_t> expected;
    for (int32_t p = 255; p >= 246; p--)
        expected.push_back(p);
    EXPECT_EQ(expected, HandlePages());
    EXPECT_EQ(246, m->handle_last_startup);
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{dpages, 256 - dpages - 10}}), FreeRuns(m));
    EXPECT_EQ((int64_t)size, HeapBytesInUse);
    EXPECT_EQ(m, m->next);
    EXPECT_HEAP_OK();
    Heap_ReleaseArena(m);
    EXPECT_EQ(0, HeapBytesInUse);
    std::free(block);
}

TEST(HeapInitTest, RefusesBlocksTooSmall)
{
    void *block = std::aligned_alloc(4096, 64 * 4096);
    EXPECT_EQ(0, Heap_Init(block, 0));
    EXPECT_EQ(0, Heap_Init(nullptr, 1 << 20));
    EXPECT_EQ(0, Heap_Init(block, 10 * 4096));  // no room for the table and 10 handle pages
    EXPECT_EQ(1, Heap_Init(block, 11 * 4096));  // exactly room for them
    EXPECT_EQ(0, HeapMainArena.free_pages);
    Heap_ReleaseArena(&HeapMainArena);
    HeapArena arena;
    EXPECT_EQ(0, Heap_ArenaInit(&arena, block, 7 * 4096, 0, 7 * 4096));
    EXPECT_EQ(1, Heap_ArenaInit(&arena, block, 8 * 4096, 0, 8 * 4096));
    EXPECT_EQ(0, Heap_ArenaInit(&arena, (char *)block + 1, 8 * 4096, 0, 8 * 4096));  // 7 whole pages
    std::free(block);
}

// ---- Size classes and blocks ----

TEST_F(HeapTest, SizeClassBoundaries)
{
    struct Case {
        int64_t request, usable;
    } cases[] = {{0, 4}, {1, 4}, {4, 4}, {5, 12}, {12, 12}, {13, 28}, {1020, 1020}, {1021, 2044},
                 {2044, 2044}, {2045, 4096}, {4096, 4096}, {4097, 8192}, {3 * 4096 + 1, 4 * 4096}};
    for (const Case &c : cases) {
        HeapHandle h = Heap_AllocHandle(c.request, 0);
        ASSERT_NE(nullptr, h) << c.request;
        EXPECT_EQ(c.usable, Heap_HandleSize(h)) << c.request;
        uintptr_t alignment = c.usable >= 4096 ? 4096 : 8;
        EXPECT_EQ(0u, (uintptr_t)h->block % alignment) << c.request;
        std::memset(h->block, 0x5a, (size_t)c.usable);  // the whole usable size is the caller's
        Heap_Lock(h);
        Heap_Unlock(h);
        Heap_FreeHandleAndBlock(h);
    }
    EXPECT_EQ(nullptr, Heap_AllocHandle(-1, 0));
    EXPECT_EQ(nullptr, Heap_Alloc(-1));
    EXPECT_EQ(nullptr, Heap_AllocHandle(HEAP_MAX_REQUEST + 1, 0));
    EXPECT_HEAP_OK();
}

TEST_F(HeapTest, ZeroFillAndFixedBlocks)
{
    HeapHandle dirty = Heap_AllocHandle(5000, 0);
    std::memset(dirty->block, 0xee, 8192);
    Heap_FreeHandleAndBlock(dirty);
    HeapHandle h = Heap_AllocHandle(5000, 1);
    ASSERT_NE(nullptr, h);
    for (int i = 0; i < 8192; i++)
        ASSERT_EQ(0, ((unsigned char *)h->block)[i]);
    // Fixed blocks gather at the high end, movable runs at the low end.
    char *fixed = (char *)Heap_Alloc(3000);
    ASSERT_NE(nullptr, fixed);
    EXPECT_GT(fixed, (char *)h->block);
    Heap_Free(fixed);
    Heap_Free(nullptr);
    int local = 0;
    Heap_Free(&local);  // in no arena: ignored
    EXPECT_EQ(nullptr, Heap_Realloc(&local, 10));
    Heap_FreeHandleAndBlock(h);
    EXPECT_HEAP_OK();
}

TEST_F(HeapTest, LastBlockOfAClassPageReturnsThePage)
{
    HeapArena *m = &HeapMainArena;
    int32_t free_before = m->free_pages;
    HeapHandle a = Heap_AllocHandle(2000, 0), b = Heap_AllocHandle(2000, 0), c = Heap_AllocHandle(2000, 0);
    EXPECT_EQ(PageOf(m, a->block), PageOf(m, b->block));  // two class-11 blocks to a page
    EXPECT_NE(PageOf(m, a->block), PageOf(m, c->block));
    EXPECT_EQ(free_before - 2, m->free_pages);
    Heap_FreeHandleAndBlock(a);
    EXPECT_EQ(free_before - 2, m->free_pages);
    Heap_FreeHandleAndBlock(b);
    EXPECT_EQ(free_before - 1, m->free_pages);
    Heap_FreeHandleAndBlock(c);
    EXPECT_EQ(free_before, m->free_pages);
    EXPECT_EQ(1u, FreeRuns(m).size());
    EXPECT_HEAP_OK();
}

TEST_F(HeapTest, FreedSmallBlocksAreReused)
{
    std::vector<HeapHandle> hs;
    for (int i = 0; i < 600; i++)  // more than one class-3 page
        hs.push_back(Heap_AllocHandle(3, 0));
    void *freed = hs[100]->block;
    Heap_FreeHandleAndBlock(hs[100]);
    HeapHandle again = Heap_AllocHandle(2, 0);
    EXPECT_EQ(freed, again->block);
    hs[100] = again;
    for (HeapHandle h : hs)
        Heap_FreeHandleAndBlock(h);
    EXPECT_EQ(HeapMainArena.total_pages - 10, HeapMainArena.free_pages);
    EXPECT_HEAP_OK();
}

// The highest class page of class k with a free block, found by walking the
// arena page by page (free runs and allocated runs skipped whole), -1 none.
int32_t HighestPageWithRoom(HeapArena *a, int k)
{
    int32_t best = -1;
    for (int32_t q = 0; q < PageCount(a);) {
        HeapPageDescriptor *d = Desc(a, q);
        if (d->kind > 0) {
            if (d->kind == k && d->count > 0)
                best = q;
            q++;
        } else {
            q += d->count;
        }
    }
    return best;
}

// After frees of every pattern of slots over a few class pages, in both
// orders, each new block comes from the highest page of its class that has
// a free block, and the heap stays consistent after every step.
TEST_F(HeapTest, NewSmallBlocksComeFromTheHighestPageWithRoom)
{
    HeapArena *m = &HeapMainArena;
    struct Case {
        int64_t size;  // request size
        int k;         // its class
    };
    const Case cases[] = {{2000, 11}, {1000, 10}};  // two and four blocks a page
    const int kSlots = 8;
    for (const Case &c : cases) {
        for (int order = 0; order < 2; order++) {
            for (unsigned pattern = 0; pattern < 1u << kSlots; pattern++) {
                SCOPED_TRACE(::testing::Message() << "class " << c.k << " pattern " << pattern << " order " << order);
                std::vector<void *> blocks;
                for (int i = 0; i < kSlots; i++)
                    blocks.push_back(Heap_Alloc(c.size));
                for (int j = 0; j < kSlots; j++) {
                    int i = order ? kSlots - 1 - j : j;
                    if (pattern >> i & 1) {
                        Heap_Free(blocks[i]);
                        blocks[i] = nullptr;
                    }
                }
                EXPECT_HEAP_OK();
                for (int n = std::popcount(pattern) + 1; n > 0; n--) {
                    int32_t expected = HighestPageWithRoom(m, c.k);
                    void *b = Heap_Alloc(c.size);
                    ASSERT_TRUE(b);
                    if (expected != -1)
                        EXPECT_EQ(expected, PageOf(m, b));
                    blocks.push_back(b);
                    EXPECT_HEAP_OK();
                }
                for (void *b : blocks)
                    Heap_Free(b);
                EXPECT_HEAP_OK();
            }
        }
    }
}

TEST_F(HeapTest, FreeingMergesRunsOnBothSides)
{
    HeapArena *m = &HeapMainArena;
    HeapHandle h[4];
    for (HeapHandle &x : h)
        x = Heap_AllocHandle(4096, 0);
    int32_t first = PageOf(m, h[0]->block);
    for (int i = 1; i < 4; i++)
        ASSERT_EQ(first + i, PageOf(m, h[i]->block));  // first fit from the low end
    Heap_FreeHandleAndBlock(h[0]);
    Heap_FreeHandleAndBlock(h[2]);
    auto runs = FreeRuns(m);
    ASSERT_EQ(3u, runs.size());
    Heap_FreeHandleAndBlock(h[1]);
    runs = FreeRuns(m);
    ASSERT_EQ(2u, runs.size());
    EXPECT_EQ(std::make_pair(first, 3), runs[0]);
    Heap_FreeHandleAndBlock(h[3]);
    EXPECT_EQ(1u, FreeRuns(m).size());
    EXPECT_HEAP_OK();
}

// ---- Resizing ----

TEST_F(HeapTest, ResizeWithinAClassKeepsTheBlockEvenLocked)
{
    HeapHandle h = Heap_AllocHandle(100, 0);  // class 7: 65..124 bytes stay
    void *block = Heap_Lock(h);
    EXPECT_EQ(1, Heap_ResizeHandle(h, 124));
    EXPECT_EQ(1, Heap_ResizeHandle(h, 61));
    EXPECT_EQ(block, h->block);
    EXPECT_EQ(0, Heap_ResizeHandle(h, 125));  // would move a locked block
    EXPECT_EQ(0, Heap_ResizeHandle(h, 20));
    EXPECT_EQ(block, h->block);
    Heap_Unlock(h);
    Fill(h, 100, 7);
    EXPECT_EQ(1, Heap_ResizeHandle(h, 1000));
    EXPECT_TRUE(Verify(h, 100, 7));
    EXPECT_EQ(1020, Heap_HandleSize(h));
    EXPECT_EQ(1, Heap_ResizeHandle(h, 10));
    EXPECT_EQ(12, Heap_HandleSize(h));
    EXPECT_TRUE(Verify(h, 10, 7));
    EXPECT_EQ(0, Heap_ResizeHandle(h, -1));
    Heap_FreeHandleAndBlock(h);
    EXPECT_HEAP_OK();
}

TEST_F(HeapTest, LockedRunsNeitherShrinkNorGrow)
{
    HeapHandle h = Heap_AllocHandle(3 * 4096, 0);
    void *block = Heap_Lock(h);
    HeapArena *arena = h->arena;
    EXPECT_EQ(1, Heap_ResizeHandle(h, 3 * 4096 - 100));  // same page count
    EXPECT_EQ(0, Heap_ResizeHandle(h, 4096));
    EXPECT_EQ(0, Heap_ResizeHandle(h, 5 * 4096));
    EXPECT_EQ(0, Heap_ResizeHandle(h, 100));
    EXPECT_EQ(block, h->block);
    EXPECT_EQ(arena, h->arena);
    EXPECT_EQ(3 * 4096, Heap_HandleSize(h));
    Heap_Unlock(h);
    Heap_FreeHandleAndBlock(h);
    EXPECT_HEAP_OK();
}

TEST_F(HeapTest, RunsGrowInPlaceAndShrinkInPlace)
{
    HeapHandle h = Heap_AllocHandle(2 * 4096, 0);
    Fill(h, 2 * 4096, 3);
    void *block = h->block;
    ASSERT_EQ(1, Heap_ResizeHandle(h, 6 * 4096));  // the pages after it are free
    EXPECT_EQ(block, h->block);
    EXPECT_TRUE(Verify(h, 2 * 4096, 3));
    Fill(h, 6 * 4096, 4);
    int32_t free_before = HeapMainArena.free_pages;
    ASSERT_EQ(1, Heap_ResizeHandle(h, 4096 + 1));
    EXPECT_EQ(block, h->block);
    EXPECT_EQ(free_before + 4, HeapMainArena.free_pages);
    EXPECT_TRUE(Verify(h, 2 * 4096, 4));
    // Blocked above: the run moves, contents with it.
    HeapHandle wall = Heap_AllocHandle(4096, 0);
    ASSERT_EQ((char *)block + 2 * 4096, (char *)wall->block);
    ASSERT_EQ(1, Heap_ResizeHandle(h, 3 * 4096));
    EXPECT_NE(block, h->block);
    EXPECT_TRUE(Verify(h, 2 * 4096, 4));
    // A run becoming small keeps its first bytes.
    ASSERT_EQ(1, Heap_ResizeHandle(h, 500));
    EXPECT_EQ(508, Heap_HandleSize(h));
    EXPECT_TRUE(Verify(h, 500, 4));
    Heap_FreeHandleAndBlock(wall);
    Heap_FreeHandleAndBlock(h);
    EXPECT_HEAP_OK();
}

class NoGrowthHeapTest : public EngineTest {
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.growth_enabled = 0;
        return o;
    }
};

TEST_F(NoGrowthHeapTest, FailedResizeLeavesTheHandleAsItWas)
{
    HeapHandle h = Heap_AllocHandle(10 * 4096, 0);
    Fill(h, 10 * 4096, 9);
    void *block = h->block;
    HeapArena *arena = h->arena;
    EXPECT_EQ(0, Heap_ResizeHandle(h, 300 * 4096));  // more than the arena
    EXPECT_EQ(block, h->block);
    EXPECT_EQ(arena, h->arena);
    EXPECT_EQ(10 * 4096, Heap_HandleSize(h));
    EXPECT_TRUE(Verify(h, 10 * 4096, 9));
    EXPECT_EQ(nullptr, Heap_AllocHandle(300 * 4096, 0));
    EXPECT_EQ(nullptr, Heap_Alloc(300 * 4096));
    Heap_FreeHandleAndBlock(h);
    EXPECT_HEAP_OK();
}

// Every allocation or resize that no arena could serve counts as refused,
// and so does an injected failure; a resize refused because the block is
// locked does not (memory did not run out).
TEST_F(NoGrowthHeapTest, RefusalsCountTheShortages)
{
    EXPECT_EQ(0, HeapRefusals);
    HeapHandle h = Heap_AllocHandle(4096, 0);
    void *fixed = Heap_Alloc(100);
    ASSERT_TRUE(h && fixed);
    EXPECT_EQ(0, HeapRefusals);
    Heap_Lock(h);
    EXPECT_EQ(0, Heap_ResizeHandle(h, 8192));   // locked: not a shortage
    Heap_Unlock(h);
    EXPECT_EQ(0, HeapRefusals);
    struct {
        const char *what;
        bool refused;
    } steps[] = {
        {"movable", Heap_AllocHandle(300 * 4096, 0) == nullptr},
        {"fixed", Heap_Alloc(300 * 4096) == nullptr},
        {"resize", Heap_ResizeHandle(h, 300 * 4096) == 0},
        {"realloc", Heap_Realloc(fixed, 300 * 4096) == nullptr},
    };
    for (auto step : steps)
        EXPECT_TRUE(step.refused) << step.what;
    EXPECT_EQ(4, HeapRefusals);
    TestHost_FailHeapAllocAt(1);
    EXPECT_EQ(nullptr, Heap_Alloc(8));
    EXPECT_EQ(5, HeapRefusals);
    Heap_Free(fixed);
    Heap_FreeHandleAndBlock(h);
    EXPECT_HEAP_OK();
}

TEST_F(HeapTest, FixedRealloc)
{
    char *p = (char *)Heap_Realloc(nullptr, 100);
    ASSERT_NE(nullptr, p);
    std::memcpy(p, "fixed", 6);
    p = (char *)Heap_Realloc(p, 5000);
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("fixed", p);
    HeapArena *m = &HeapMainArena;
    EXPECT_EQ(1, Desc(m, PageOf(m, p))->w3.lock);  // still locked once
    p = (char *)Heap_Realloc(p, 20);
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("fixed", p);
    EXPECT_EQ(nullptr, Heap_Realloc(p, -5));
    EXPECT_STREQ("fixed", p);
    Heap_Free(p);
    EXPECT_EQ(m->total_pages - 10, m->free_pages);
    EXPECT_HEAP_OK();
}

// ---- Handle pages ----

TEST_F(HeapTest, OnlyLaterHandlePagesAreReleased)
{
    const int startup_slots = 10 * HEAP_HANDLES_PER_PAGE;
    std::vector<HeapHandle> hs;
    for (int i = 0; i < startup_slots; i++)
        hs.push_back(Heap_AllocHandle(1, 0));
    EXPECT_EQ(10u, HandlePages().size());
    HeapHandle extra = Heap_AllocHandle(1, 0);
    ASSERT_NE(nullptr, extra);
    std::vector<int32_t> pages = HandlePages();
    ASSERT_EQ(11u, pages.size());
    int32_t later = PageOf(&HeapMainArena, extra);
    EXPECT_LT(later, HeapMainArena.handle_last_startup);
    EXPECT_EQ(later, pages.back());  // the list stays in descending page order
    Heap_FreeHandleAndBlock(extra);
    EXPECT_EQ(10u, HandlePages().size());
    for (HeapHandle h : hs)
        Heap_FreeHandleAndBlock(h);
    EXPECT_EQ(10u, HandlePages().size());
    EXPECT_EQ(HeapMainArena.total_pages - 10, HeapMainArena.free_pages);
    EXPECT_HEAP_OK();
}

// ---- Growth, trimming, the budget and purge handlers ----

class GrowthHeapTest : public EngineTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.budget = budget;
        return o;
    }
    int64_t budget = 0;
};

TEST_F(GrowthHeapTest, EmptyGrownArenasGoBackOnTrim)
{
    std::vector<HeapHandle> hs;
    for (int i = 0; i < 12; i++) {  // 12 x 50 pages: more than the main arena
        HeapHandle h = Heap_AllocHandle(50 * 4096, 0);
        ASSERT_NE(nullptr, h);
        Fill(h, 50 * 4096, i);
        hs.push_back(h);
    }
    EXPECT_GT(ArenaCount(), 1);
    EXPECT_EQ(ArenaCount() - 1, TestHost_HostBlocksHeld());
    EXPECT_NE(&HeapMainArena, hs.back()->arena);
    for (int i = 0; i < 12; i++)
        EXPECT_TRUE(Verify(hs[i], 50 * 4096, i));
    EXPECT_HEAP_OK();
    // An arena that still holds a block stays; empty ones go.
    HeapArena *kept = hs.back()->arena;
    for (int i = 0; i < 11; i++)
        Heap_FreeHandleAndBlock(hs[i]);
    Heap_Trim();
    EXPECT_EQ(1, TestHost_HostBlocksHeld());
    EXPECT_EQ(kept, HeapMainArena.next);
    EXPECT_TRUE(Verify(hs[11], 50 * 4096, 11));
    Heap_FreeHandleAndBlock(hs[11]);
    Heap_Trim();
    EXPECT_EQ(0, TestHost_HostBlocksHeld());
    EXPECT_EQ(1, ArenaCount());
    EXPECT_EQ(1 << 20, HeapBytesInUse);
    EXPECT_HEAP_OK();
}

TEST_F(GrowthHeapTest, FixedBlocksAndResizesGrowToo)
{
    char *big = (char *)Heap_Alloc(300 * 4096);  // larger than the main arena
    ASSERT_NE(nullptr, big);
    std::memset(big, 1, 300 * 4096);
    EXPECT_EQ(1, TestHost_HostBlocksHeld());
    big = (char *)Heap_Realloc(big, 400 * 4096);
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(1, big[300 * 4096 - 1]);
    HeapHandle h = Heap_AllocHandle(100 * 4096, 0);
    Fill(h, 100 * 4096, 5);
    ASSERT_EQ(1, Heap_ResizeHandle(h, 250 * 4096));  // no longer fits the main arena
    EXPECT_NE(&HeapMainArena, h->arena);
    EXPECT_TRUE(Verify(h, 100 * 4096, 5));
    EXPECT_HEAP_OK();
    Heap_Free(big);
    Heap_FreeHandleAndBlock(h);
    Heap_Trim();
    EXPECT_EQ(0, TestHost_HostBlocksHeld());
    // Without the host's memory nothing grows.
    TestHost_FailHostAllocAfter(0);
    EXPECT_EQ(nullptr, Heap_AllocHandle(300 * 4096, 0));
    EXPECT_EQ(nullptr, Heap_Alloc(300 * 4096));
    EXPECT_EQ(1, ArenaCount());
    TestHost_FailHostAllocAfter(-1);
    EXPECT_HEAP_OK();
}

TEST_F(GrowthHeapTest, BytesInUseStayWithinTheBudget)
{
    HeapLimit.budget = budget = 1536 * 1024;
    std::vector<HeapHandle> hs;
    for (;;) {
        HeapHandle h = Heap_AllocHandle(25 * 4096, 0);
        ASSERT_LE(HeapBytesInUse, budget);
        if (!h)
            break;
        hs.push_back(h);
    }
    EXPECT_GT(ArenaCount(), 1);
    EXPECT_GT((int64_t)hs.size() * 25 * 4096, 1 << 20);
    int held = TestHost_HostBlocksHeld();
    void *memory = std::malloc(512 * 1024);
    EXPECT_EQ(nullptr, Heap_AddArena(memory, 512 * 1024, 0, 0));  // over the budget
    std::free(memory);
    EXPECT_EQ(held, TestHost_HostBlocksHeld());
    for (HeapHandle h : hs)
        Heap_FreeHandleAndBlock(h);
    Heap_Trim();
    EXPECT_EQ(0, TestHost_HostBlocksHeld());
    EXPECT_HEAP_OK();
}

// A purge handler over a list of handles: frees one per call while it has
// any, and reports success only then.
// Arenas come in steps of the minimum growth; the last one takes what the
// budget leaves, so that all of the budget can be used.
TEST_F(GrowthHeapTest, TheLastArenaTakesWhatTheBudgetLeaves)
{
    HeapLimit.budget = budget = (1 << 20) + (3 << 19);   // the main arena and 1.5 MB
    HeapLimit.min_growth = 1 << 20;
    std::vector<HeapHandle> hs;
    while (HeapHandle h = Heap_AllocHandle(64 * 4096, 0))
        hs.push_back(h);
    EXPECT_EQ(3, ArenaCount());
    EXPECT_GT(HeapBytesInUse, 2 << 20);
    EXPECT_LE(HeapBytesInUse, budget);
    EXPECT_EQ(1, HeapRefusals);
    for (HeapHandle h : hs)
        Heap_FreeHandleAndBlock(h);
    Heap_Trim();
    EXPECT_EQ(0, TestHost_HostBlocksHeld());
    EXPECT_HEAP_OK();
}

struct PurgeList {
    std::vector<HeapHandle> handles;
    int calls = 0;
};
int PurgeOneHandle(void *argument, size_t)
{
    PurgeList *list = (PurgeList *)argument;
    list->calls++;
    if (list->handles.empty())
        return 0;
    Heap_FreeHandleAndBlock(list->handles.front());
    list->handles.erase(list->handles.begin());
    return 1;
}

TEST_F(NoGrowthHeapTest, PurgeHandlersAreRetriedWhileTheyFreeMemory)
{
    PurgeList list, idle;
    for (;;) {  // fill the arena with one-page blocks
        HeapHandle h = Heap_AllocHandle(4096, 0);
        if (!h)
            break;
        list.handles.push_back(h);
    }
    ASSERT_GT(list.handles.size(), 200u);
    Heap_AddPurgeHandler(PurgeOneHandle, &list);
    Heap_AddPurgeHandler(PurgeOneHandle, &idle);
    // Three pages are found after three purges, in place of the first three blocks.
    HeapHandle h = Heap_AllocHandle(3 * 4096, 0);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(3, list.calls);
    EXPECT_EQ(3, idle.calls);  // every handler is called each time
    // A request that never fits: every block goes, then one last call.
    size_t left = list.handles.size();
    list.calls = 0;
    EXPECT_EQ(nullptr, Heap_Alloc(400 * 4096));
    EXPECT_EQ((int)left + 1, list.calls);
    EXPECT_TRUE(list.handles.empty());
    Heap_FreeHandleAndBlock(h);
    Heap_RemovePurgeHandler(PurgeOneHandle, &list);
    Heap_RemovePurgeHandler(PurgeOneHandle, &idle);
    EXPECT_EQ(0, Heap_CallPurgeHandlers(0));
    EXPECT_HEAP_OK();
}

TEST_F(HeapTest, PurgeHandlerTable)
{
    PurgeList a, b, c;
    Heap_AddPurgeHandler(PurgeOneHandle, &a);
    Heap_AddPurgeHandler(PurgeOneHandle, &b);
    Heap_AddPurgeHandler(PurgeOneHandle, &c);  // both entries taken: ignored
    EXPECT_EQ(0, Heap_CallPurgeHandlers(100));
    EXPECT_EQ(1, a.calls);
    EXPECT_EQ(1, b.calls);
    EXPECT_EQ(0, c.calls);
    Heap_RemovePurgeHandler(PurgeOneHandle, &c);  // no such entry
    Heap_RemovePurgeHandler(PurgeOneHandle, &a);
    b.handles.push_back(Heap_AllocHandle(10, 0));
    EXPECT_EQ(1, Heap_CallPurgeHandlers(100));
    EXPECT_EQ(1, a.calls);
    EXPECT_EQ(2, b.calls);
    Heap_AddPurgeHandler(PurgeOneHandle, &c);  // into the freed entry
    EXPECT_EQ(&c, HeapPurgeHandlers[0].argument);
    Heap_RemovePurgeHandler(PurgeOneHandle, &b);
    Heap_RemovePurgeHandler(PurgeOneHandle, &c);
    EXPECT_HEAP_OK();
}

// ---- Compaction, migration, eviction ----

// Fills the main arena with one-page blocks and frees every other one.
std::vector<HeapHandle> Fragment()
{
    std::vector<HeapHandle> all, kept;
    while (HeapMainArena.free_pages > 0)
        all.push_back(Heap_AllocHandle(4096, 0));
    for (size_t i = 0; i < all.size(); i++) {
        if (i % 2) {
            Heap_FreeHandleAndBlock(all[i]);
        } else {
            Fill(all[i], 4096, (uint32_t)i);
            kept.push_back(all[i]);
        }
    }
    return kept;
}

TEST_F(NoGrowthHeapTest, CompactionJoinsFreePages)
{
    std::vector<HeapHandle> kept = Fragment();
    EXPECT_GT(FreeRuns(&HeapMainArena).size(), 100u);
    HeapHandle locked = kept[kept.size() / 2];
    void *locked_at = Heap_Lock(locked);
    HeapCompactionHold = 1;
    Heap_Compact();  // held: nothing happens
    EXPECT_GT(FreeRuns(&HeapMainArena).size(), 100u);
    EXPECT_EQ(nullptr, Heap_AllocHandle(5 * 4096, 0));  // allocations do not compact either
    HeapCompactionHold = 0;
    Heap_Compact();
    EXPECT_LE(FreeRuns(&HeapMainArena).size(), 2u);
    EXPECT_EQ(locked_at, locked->block);
    for (size_t i = 0; i < kept.size(); i++)
        EXPECT_TRUE(Verify(kept[i], 4096, 2 * (int)i)) << i;
    Heap_Unlock(locked);
    EXPECT_HEAP_OK();
    for (HeapHandle h : kept)
        Heap_FreeHandleAndBlock(h);
    EXPECT_EQ(1u, FreeRuns(&HeapMainArena).size());
}

// Holes that only an exact fit can close: each free run is followed by a
// locked run, so no slide passes it, and the runs above have exactly the
// holes' sizes. Compaction moves each into its hole, the three-page run
// into the three-page hole, and all free pages end as one run at the top.
TEST_F(NoGrowthHeapTest, CompactionFillsHolesWithRunsOfTheirSize)
{
    const int32_t pages[] = {2, 1, 3, 1, 3, 2};   // hole, locked, hole, locked, then two movable runs
    HeapHandle h[6];
    for (int i = 0; i < 6; i++) {
        h[i] = Heap_AllocHandle(pages[i] * 4096, 0);
        ASSERT_NE(nullptr, h[i]);
        Fill(h[i], pages[i] * 4096, (uint32_t)i);
        if (i > 0) {
            ASSERT_EQ((char *)h[i - 1]->block + pages[i - 1] * 4096, h[i]->block) << "runs lie in order";
        }
    }
    void *two_hole = h[0]->block, *three_hole = h[2]->block;
    Heap_Lock(h[1]);
    Heap_Lock(h[3]);
    Heap_FreeHandleAndBlock(h[0]);
    Heap_FreeHandleAndBlock(h[2]);
    ASSERT_EQ(3u, FreeRuns(&HeapMainArena).size());
    Heap_Compact();
    EXPECT_EQ(two_hole, h[5]->block);
    EXPECT_EQ(three_hole, h[4]->block);
    EXPECT_EQ(1u, FreeRuns(&HeapMainArena).size());
    EXPECT_TRUE(Verify(h[4], 3 * 4096, 4));
    EXPECT_TRUE(Verify(h[5], 2 * 4096, 5));
    Heap_Unlock(h[1]);
    Heap_Unlock(h[3]);
    EXPECT_HEAP_OK();
    for (int i : {1, 3, 4, 5})
        Heap_FreeHandleAndBlock(h[i]);
}

TEST_F(NoGrowthHeapTest, AnAllocationThatFindsNoRunCompacts)
{
    std::vector<HeapHandle> kept = Fragment();
    HeapHandle h = Heap_AllocHandle(20 * 4096, 0);  // only one-page holes: compacts first
    ASSERT_NE(nullptr, h);
    for (size_t i = 0; i < kept.size(); i++)
        EXPECT_TRUE(Verify(kept[i], 4096, 2 * (int)i)) << i;
    EXPECT_HEAP_OK();
    for (HeapHandle k : kept)
        Heap_FreeHandleAndBlock(k);
    Heap_FreeHandleAndBlock(h);
}

TEST_F(GrowthHeapTest, MigrationEmptiesGrownArenas)
{
    HeapHandle filler = Heap_AllocHandle(230 * 4096, 0);
    std::vector<HeapHandle> hs;
    for (int i = 0; i < 30; i++) {
        int64_t size = i % 3 ? 100 + i * 50 : 3 * 4096;
        HeapHandle h = Heap_AllocHandle(size, 0);
        Fill(h, size, i);
        hs.push_back(h);
    }
    EXPECT_NE(&HeapMainArena, hs.back()->arena);
    Heap_FreeHandleAndBlock(filler);
    void *locked_at = Heap_Lock(hs.back());
    HeapArena *locked_arena = hs.back()->arena;
    Heap_Compact();
    for (int i = 0; i < 29; i++) {
        EXPECT_EQ(&HeapMainArena, hs[i]->arena) << i;
        EXPECT_TRUE(Verify(hs[i], i % 3 ? 100 + i * 50 : 3 * 4096, i)) << i;
    }
    EXPECT_EQ(locked_at, hs.back()->block);  // a locked block stays behind
    EXPECT_EQ(locked_arena, hs.back()->arena);
    Heap_Trim();
    EXPECT_EQ(1, TestHost_HostBlocksHeld());
    Heap_Unlock(hs.back());
    Heap_MigrateToMain();
    EXPECT_EQ(&HeapMainArena, hs.back()->arena);
    EXPECT_EQ(1, HeapTrimPending);
    Heap_Trim();
    EXPECT_EQ(0, TestHost_HostBlocksHeld());
    EXPECT_HEAP_OK();
    for (HeapHandle h : hs)
        Heap_FreeHandleAndBlock(h);
}

TEST_F(GrowthHeapTest, EvictionMovesTheHighestUnlockedRun)
{
    HeapHandle low = Heap_AllocHandle(2 * 4096, 0), high = Heap_AllocHandle(4 * 4096, 0);
    HeapHandle small = Heap_AllocHandle(100, 0);
    Fill(low, 2 * 4096, 1);
    Fill(high, 4 * 4096, 2);
    Heap_Lock(low);
    ASSERT_EQ(1, Heap_EvictTopBlock());
    EXPECT_NE(&HeapMainArena, high->arena);
    EXPECT_TRUE(Verify(high, 4 * 4096, 2));
    EXPECT_EQ(0, Heap_EvictTopBlock());  // a locked run and a small block are left
    EXPECT_EQ(&HeapMainArena, small->arena);
    Heap_Unlock(low);
    EXPECT_EQ(1, Heap_EvictTopBlock());  // into the arena made for the first one
    EXPECT_EQ(high->arena, low->arena);
    EXPECT_EQ(1, TestHost_HostBlocksHeld());
    EXPECT_TRUE(Verify(low, 2 * 4096, 1));
    EXPECT_HEAP_OK();
    for (HeapHandle h : {low, high, small})
        Heap_FreeHandleAndBlock(h);
}

TEST_F(GrowthHeapTest, RunningOutOfSlotsEvictsToMakeAHandlePage)
{
    HeapHandle big = Heap_AllocHandle((int64_t)HeapMainArena.free_pages * 4096, 0);
    ASSERT_NE(nullptr, big);
    ASSERT_EQ(0, HeapMainArena.free_pages);
    Fill(big, 4096, 77);
    std::vector<HeapHandle> hs;
    for (int i = 1; i < 10 * HEAP_HANDLES_PER_PAGE; i++) {  // every start-up slot, blocks elsewhere
        HeapHandle h = Heap_AllocHandle(8, 0);
        ASSERT_NE(nullptr, h);
        hs.push_back(h);
    }
    EXPECT_EQ(&HeapMainArena, big->arena);
    HeapHandle extra = Heap_AllocHandle(8, 0);
    ASSERT_NE(nullptr, extra);
    EXPECT_NE(&HeapMainArena, big->arena);  // evicted to make room for a handle page
    EXPECT_TRUE(Verify(big, 4096, 77));
    EXPECT_EQ(11u, HandlePages().size());
    EXPECT_HEAP_OK();
    hs.push_back(extra);
    hs.push_back(big);
    for (HeapHandle h : hs)
        Heap_FreeHandleAndBlock(h);
    Heap_Trim();
    EXPECT_EQ(0, TestHost_HostBlocksHeld());
}

// A main arena full of locked blocks (a page's node pages, fixed records)
// moves nothing away: later handle pages then come from the other arenas,
// so that handles run out only with the memory, and go again with their
// last slot.
TEST_F(GrowthHeapTest, HandlePagesComeFromOtherArenasWhenTheMainOneIsLocked)
{
    std::vector<void *> fixed;
    while (HeapMainArena.free_pages > 0)
        fixed.push_back(Heap_Alloc(4096));
    std::vector<HeapHandle> hs;
    const int wanted = 12 * HEAP_HANDLES_PER_PAGE;   // two pages past the start-up ones
    for (int i = 0; i < wanted; i++) {
        HeapHandle h = Heap_AllocHandle(8 + i % 200, 0);
        ASSERT_NE(nullptr, h) << i;
        hs.push_back(h);
    }
    int outside = 0, pages = 0;
    for (HeapHandlePage *hp = (HeapHandlePage *)HeapMainArena.handle_first; hp; hp = hp->next, pages++)
        outside += !InArena(&HeapMainArena, hp);
    EXPECT_EQ(12, pages);
    EXPECT_EQ(2, outside);
    EXPECT_EQ(0, HeapMainArena.free_pages);
    EXPECT_HEAP_OK();
    for (HeapHandle h : hs)
        Heap_FreeHandleAndBlock(h);
    EXPECT_EQ(10u, HandlePages().size());
    EXPECT_HEAP_OK();
    Heap_Trim();
    EXPECT_EQ(0, TestHost_HostBlocksHeld());
    for (void *p : fixed)
        Heap_Free(p);
    EXPECT_HEAP_OK();
}

TEST_F(NoGrowthHeapTest, EvictionNeedsAnotherArena)
{
    HeapHandle h = Heap_AllocHandle(4 * 4096, 0);
    EXPECT_EQ(0, Heap_EvictTopBlock());
    EXPECT_EQ(&HeapMainArena, h->arena);
    Heap_FreeHandleAndBlock(h);
}

// ---- The debug switch ----

TEST_F(HeapTest, DebugSwitchMovesEveryUnlockedBlock)
{
#if !QV_HEAP_MOVE_DEBUG
    GTEST_SKIP() << "built without QV_HEAP_MOVE_DEBUG";
#else
    HeapHandle run = Heap_AllocHandle(5000, 0), small = Heap_AllocHandle(40, 0), locked = Heap_AllocHandle(40, 0);
    Fill(run, 5000, 1);
    Fill(small, 40, 2);
    void *locked_at = Heap_Lock(locked);
    void *run_at = run->block, *small_at = small->block;
    HeapHandle other = Heap_AllocHandle(10, 0);  // switch off: nothing moves
    EXPECT_EQ(run_at, run->block);
    EXPECT_EQ(small_at, small->block);
    HeapDebugMoveAll = 1;
    HeapHandle another = Heap_AllocHandle(10, 0);
    EXPECT_NE(run_at, run->block);
    EXPECT_NE(small_at, small->block);
    EXPECT_EQ(locked_at, locked->block);
    EXPECT_TRUE(Verify(run, 5000, 1));
    EXPECT_TRUE(Verify(small, 40, 2));
#ifdef HEAP_TEST_ASAN
    EXPECT_TRUE(__asan_address_is_poisoned(run_at));
    EXPECT_TRUE(__asan_address_is_poisoned((char *)small_at + 8));
#else
    EXPECT_EQ(0xDD, *((unsigned char *)run_at + 100));
    EXPECT_EQ(0xDD, *((unsigned char *)small_at + 10));
#endif
    run_at = run->block;
    ASSERT_EQ(1, Heap_ResizeHandle(locked, 44));  // a resize moves the others too
    EXPECT_NE(run_at, run->block);
    small_at = small->block;
    ASSERT_EQ(1, Heap_ResizeHandle(small, 44));  // and the resized block itself, when unlocked
    EXPECT_NE(small_at, small->block);
    EXPECT_TRUE(Verify(small, 40, 2));
    HeapDebugMoveAll = 0;
    Heap_Unlock(locked);
    for (HeapHandle h : {run, small, locked, other, another})
        Heap_FreeHandleAndBlock(h);
    EXPECT_HEAP_OK();
#endif
}

#ifdef HEAP_TEST_ASAN
TEST_F(HeapTest, FreeAndOverrunMemoryIsUnaddressableUnderAsan)
{
    HeapHandle h = Heap_AllocHandle(20, 0);  // class 5: 28 usable bytes
    char *p = (char *)h->block;
    EXPECT_FALSE(__asan_region_is_poisoned(p, 28));
    EXPECT_TRUE(__asan_address_is_poisoned(p + 28));  // the lock word
    HeapHandle run = Heap_AllocHandle(4096, 0);
    char *r = (char *)run->block;
    EXPECT_FALSE(__asan_region_is_poisoned(r, 4096));
    Heap_FreeHandleAndBlock(h);
    Heap_FreeHandleAndBlock(run);
    EXPECT_TRUE(__asan_address_is_poisoned(p + 8));
    EXPECT_TRUE(__asan_address_is_poisoned(r));
    EXPECT_HEAP_OK();
}
#endif

// ---- zlib hooks ----

TEST_F(HeapTest, ZlibHooks)
{
    EXPECT_EQ(nullptr, Heap_ZlibAlloc(nullptr, 0, 16));
    EXPECT_EQ(nullptr, Heap_ZlibAlloc(nullptr, 16, 0));
    EXPECT_EQ(nullptr, Heap_ZlibAlloc(nullptr, 0x80000000u, 1));   // negative count
    EXPECT_EQ(nullptr, Heap_ZlibAlloc(nullptr, 1, 0xffffffffu));   // negative size
    EXPECT_EQ(nullptr, Heap_ZlibAlloc(nullptr, 0x10000, 0x10001)); // truncates to 65536 in 32 bits
    EXPECT_EQ(nullptr, Heap_ZlibAlloc(nullptr, 0x40000000, 2));    // truncates to a negative value
    unsigned char *p = (unsigned char *)Heap_ZlibAlloc(nullptr, 3, 700);
    ASSERT_NE(nullptr, p);
    for (int i = 0; i < 2100; i++)
        ASSERT_EQ(0, p[i]);
    Heap_ZlibFree(nullptr, p);
    Heap_ZlibFree(nullptr, nullptr);

    // zlib itself on the hooks: a round trip.
    std::vector<unsigned char> input(50000), packed(60000), unpacked(50000);
    for (size_t i = 0; i < input.size(); i++)
        input[i] = (unsigned char)((i * i) >> 5);
    z_stream z = {};
    z.zalloc = Heap_ZlibAlloc;
    z.zfree = Heap_ZlibFree;
    ASSERT_EQ(Z_OK, deflateInit(&z, 9));
    z.next_in = input.data();
    z.avail_in = (uInt)input.size();
    z.next_out = packed.data();
    z.avail_out = (uInt)packed.size();
    ASSERT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
    size_t packed_size = z.total_out;
    ASSERT_EQ(Z_OK, deflateEnd(&z));
    z = {};
    z.zalloc = Heap_ZlibAlloc;
    z.zfree = Heap_ZlibFree;
    ASSERT_EQ(Z_OK, inflateInit(&z));
    z.next_in = packed.data();
    z.avail_in = (uInt)packed_size;
    z.next_out = unpacked.data();
    z.avail_out = (uInt)unpacked.size();
    ASSERT_EQ(Z_STREAM_END, inflate(&z, Z_FINISH));
    ASSERT_EQ(Z_OK, inflateEnd(&z));
    EXPECT_EQ(input, unpacked);
    EXPECT_EQ(HeapMainArena.total_pages - 10, HeapMainArena.free_pages);
    EXPECT_HEAP_OK();
}

// ---- Page tables ----

TEST_F(HeapTest, HandleArrayPages)
{
    HandleArray array;
    ASSERT_EQ(1, HandleArray_Init(&array));
    EXPECT_EQ(2, array.capacity);
    ASSERT_NE(nullptr, HandleArray_EnsurePage(&array, 5 * 4096 + 17));
    EXPECT_EQ(6, array.capacity);
    EXPECT_EQ(1, array.used);
    HeapHandle page = nullptr;
    char *p = (char *)HandleArray_Lock(&array, 5 * 4096 + 17, &page);
    EXPECT_EQ((char *)page->block + 17, p);
    EXPECT_EQ(0, p[0]);  // zero-filled
    std::memcpy(p, "abc", 4);
    Heap_LockAdjust(page->arena, page->block, -1);
    EXPECT_EQ(page, HandleArray_EnsurePage(&array, 5 * 4096));  // present: the same page
    ASSERT_NE(nullptr, HandleArray_EnsurePage(&array, 0));
    EXPECT_EQ(2, array.used);
    EXPECT_STREQ("abc", (char *)HandleArray_Lock(&array, 5 * 4096 + 17, nullptr));
    Heap_Unlock(array.table[5]);
    HandleArray_FreePage(&array, 0);
    EXPECT_EQ(1, array.used);
    HandleArray_FreePage(&array, 5 * 4096);  // the last page takes the table with it
    EXPECT_EQ(nullptr, array.table);
    EXPECT_EQ(0, array.capacity);
    ASSERT_NE(nullptr, HandleArray_EnsurePage(&array, 4096));  // and it comes back
    ASSERT_NE(nullptr, HandleArray_EnsurePage(&array, 3 * 4096));
    HandleArray_FreeAll(&array);
    EXPECT_EQ(0, array.used);
    EXPECT_NE(nullptr, array.table);
    Heap_Free(array.table);
    EXPECT_EQ(HeapMainArena.total_pages - 10, HeapMainArena.free_pages);
    EXPECT_HEAP_OK();
}

TEST_F(NoGrowthHeapTest, PageTablesReportOutOfMemory)
{
    std::vector<HeapHandle> filler;
    while (HeapHandle h = Heap_AllocHandle(4096, 0))
        filler.push_back(h);
    HandleArray array;
    EXPECT_EQ(0, HandleArray_Init(&array));
    EXPECT_EQ(nullptr, array.table);
    PinnedPageTable table = {};
    EXPECT_EQ(nullptr, PinnedPageTable_EnsurePage(&table, 0));
    EXPECT_EQ(0, table.capacity);
    Heap_FreeHandleAndBlock(filler.back());  // one page: room for the tables, not for a page
    filler.pop_back();
    ASSERT_EQ(1, HandleArray_Init(&array));
    EXPECT_EQ(nullptr, HandleArray_EnsurePage(&array, 4096 + 10));
    EXPECT_EQ(0, array.used);
    EXPECT_EQ(nullptr, PinnedPageTable_EnsurePage(&table, 4096));
    EXPECT_EQ(2, table.capacity);
    EXPECT_EQ(0, table.used);
    EXPECT_EQ(nullptr, HandleArray_EnsurePage(&array, 3 * 4096));  // a larger table needs a page too
    EXPECT_EQ(2, array.capacity);
    EXPECT_HEAP_OK();
    for (int i = 0; i < 2; i++) {
        Heap_FreeHandleAndBlock(filler.back());
        filler.pop_back();
    }
    EXPECT_NE(nullptr, HandleArray_EnsurePage(&array, 3 * 4096));
    EXPECT_EQ(4, array.capacity);
    HandleArray_FreeAll(&array);
    Heap_Free(array.table);
    Heap_Free(table.handles);
    Heap_Free(table.pointers);
    for (HeapHandle h : filler)
        Heap_FreeHandleAndBlock(h);
    EXPECT_HEAP_OK();
}

TEST_F(HeapTest, PinnedPagesKeepTheirAddresses)
{
    PinnedPageTable table = {};
    char *pages[3];
    for (int i = 0; i < 3; i++) {
        pages[i] = PinnedPageTable_EnsurePage(&table, (uint32_t)i * 2 * 4096 + 5);
        ASSERT_NE(nullptr, pages[i]);
        EXPECT_EQ(0, pages[i][0]);
        pages[i][0] = (char)('a' + i);
    }
    EXPECT_EQ(5, table.capacity);
    EXPECT_EQ(3, table.used);
    EXPECT_EQ(pages[1], PinnedPageTable_EnsurePage(&table, 2 * 4096));
    HeapDebugMoveAll = 1;
    HeapHandle other = Heap_AllocHandle(4096, 0);
    Heap_Compact();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(pages[i], table.pointers[2 * i]);
        EXPECT_EQ(pages[i], table.handles[2 * i]->block);
        EXPECT_EQ('a' + i, pages[i][0]);
    }
    Heap_FreeHandleAndBlock(other);
    PinnedPageTable_FreeAll(&table);
    EXPECT_EQ(0, table.used);
    Heap_Free(table.handles);
    Heap_Free(table.pointers);
    EXPECT_EQ(HeapMainArena.total_pages - 10, HeapMainArena.free_pages);
    EXPECT_HEAP_OK();
}

}  // namespace
