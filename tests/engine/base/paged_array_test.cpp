// Tests of paged arrays and power-of-two arrays: layout, pages, cursors and allocation failure.
#include <cstring>
#include <vector>

#include "support/test_host.h"

namespace {

// Checks paged arrays against page tables, offsets and counts worked out by hand, on a heap that
// may move unlocked blocks at an allocation. An element's index divided by per_page picks its
// page, and the remainder times the stride gives its place there. A cursor keeps its current page
// locked, so its address outlives later pushes; a test must unlock that page before it releases
// the array.
class PagedArrayTest : public MovingHeapTest {
protected:
    // The table goes last, because the page handles are reached through it.
    static void Release(HandleArray *pages)
    {
        HandleArray_FreeAll(pages);
        Heap_Free(pages->table);
    }
};

TEST_F(PagedArrayTest, Layout)
{
    struct Case { int32_t size; int stride, per_page, slack; };
    // Sizes round up to a multiple of 4, and no element straddles two pages: at 100 bytes, 40
    // elements fill 4000 of the 4096 bytes and leave 96 as slack.
    for (Case c : {Case{12, 12, 341, 4}, Case{5, 8, 512, 0}, Case{1, 4, 1024, 0}, Case{4, 4, 1024, 0},
                   Case{100, 100, 40, 96}, Case{4096, 4096, 1, 0}}) {
        PagedArray a;
        ASSERT_EQ(1, PagedArray_Init(&a, c.size));
        EXPECT_EQ(c.stride, a.stride) << c.size;
        EXPECT_EQ(c.per_page, a.per_page) << c.size;
        EXPECT_EQ(c.slack, a.slack) << c.size;
        EXPECT_EQ(0, a.count);
        Release(&a.pages);
    }
    PagedArray a;
    // Sizes outside 1 to 4096 are refused, so there is nothing to release here.
    EXPECT_EQ(0, PagedArray_Init(&a, 0));
    EXPECT_EQ(0, PagedArray_Init(&a, 4097));

    struct Pow2Case { int32_t size, shift; };
    // The shift is the smallest one that holds the element, but at least 1: 5 bytes need 1 << 3,
    // and 1 byte still gets a stride of 2.
    for (Pow2Case c : {Pow2Case{5, 3}, Pow2Case{1, 1}, Pow2Case{2, 1}, Pow2Case{3, 2}, Pow2Case{4, 2},
                       Pow2Case{8, 3}, Pow2Case{9, 4}, Pow2Case{2049, 12}, Pow2Case{4096, 12}}) {
        Pow2Array p;
        ASSERT_EQ(1, Pow2Array_Init(&p, c.size));
        EXPECT_EQ(c.shift, p.shift) << c.size;
        Release(&p.pages);
    }
    Pow2Array p;
    EXPECT_EQ(0, Pow2Array_Init(&p, 0));
    EXPECT_EQ(0, Pow2Array_Init(&p, 4097));
}

// Elements of 12 bytes: 341 a page, 4 bytes of slack, element 341 at 4096.
TEST_F(PagedArrayTest, ElementsStayInsideTheirPages)
{
    PagedArray a;
    ASSERT_EQ(1, PagedArray_Init(&a, 12));
    for (int32_t i = 0; i < 1000; i++) {
        int32_t e[3] = {i, -i, i * 7};
        ASSERT_EQ(i, PagedArray_Push(&a, e));
    }
    // 341 + 341 + 318 elements make 1000.
    EXPECT_EQ(3, a.pages.used);
    ArrayCursor c;
    // The return value is the array's count, not the index. Offsets include the slack of earlier
    // pages, so element 341 lies at 4096 and not at 341 * 12 = 4092.
    ASSERT_EQ(1000, PagedArray_CursorBegin(&a, 341, &c));
    EXPECT_EQ(4096u, c.offset);
    EXPECT_EQ((char *)a.pages.table[1]->block, c.address);
    ASSERT_NE(nullptr, PagedArray_CursorSeek(&a, 340, &c));
    EXPECT_EQ(340u * 12, c.offset);
    EXPECT_EQ((char *)a.pages.table[0]->block + 340 * 12, c.address);

    // Seeking in both directions, across pages, while pushes move the
    // unlocked pages.
    for (int32_t i : {0, 999, 682, 681, 5, 340, 341, 998}) {
        // The indexes include both sides of each page boundary: 340 and 341, 681 and 682.
        int32_t *e = (int32_t *)PagedArray_CursorSeek(&a, i, &c);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(i, e[0]);
        EXPECT_EQ(i * 7, e[2]);
        int32_t extra[3] = {};
        PagedArray_Push(&a, extra);  // may move every page but the cursor's
        EXPECT_EQ(i, ((int32_t *)c.address)[0]);
        // Brings the count back to 1000, so that index 1000 is out of range below.
        PagedArray_Pop(&a);
    }
    EXPECT_EQ(nullptr, PagedArray_CursorSeek(&a, 1000, &c));
    EXPECT_EQ(nullptr, PagedArray_CursorSeek(&a, -1, &c));
    // The refused seeks left the cursor on its page, so its lock still has to be given back.
    Heap_Unlock(c.page);
    for (int32_t i = 0; i < 1000; i += 37) {
        int32_t e[3];
        PagedArray_Get(&a, i, e);
        EXPECT_EQ(-i, e[1]);
    }
    Release(&a.pages);
}

TEST_F(PagedArrayTest, PopFreesAPageWhenItsFirstElementGoes)
{
    PagedArray a;
    ASSERT_EQ(1, PagedArray_Init(&a, 5));  // stride 8, 512 a page
    // Elements 0 to 511 fill page 0, and element 512 sits alone on page 1.
    for (int i = 0; i < 513; i++)
        ASSERT_EQ(i, PagedArray_PushWord(&a, (uintptr_t)i * 3));
    EXPECT_EQ(2, a.pages.used);
    PagedArray_Pop(&a);  // the only element of page 1
    EXPECT_EQ(1, a.pages.used);
    EXPECT_EQ(nullptr, a.pages.table[1]);
    EXPECT_EQ(512, a.count);
    // Element 511 goes, but page 0 still holds others and stays.
    PagedArray_Pop(&a);
    EXPECT_EQ(1, a.pages.used);
    uint64_t word = 0;  // 5-byte element: the low 32 bits of the word, then 0
    PagedArray_Get(&a, 510, &word);
    EXPECT_EQ(510u * 3, word);
    while (a.count)
        PagedArray_Pop(&a);
    EXPECT_EQ(0, a.pages.used);
    PagedArray_Pop(&a);  // empty: nothing
    EXPECT_EQ(0, a.count);
    ArrayCursor c;
    // With no element there is no page to lock, hence no unlock afterwards.
    EXPECT_EQ(0, PagedArray_CursorBegin(&a, 0, &c));
    EXPECT_EQ(nullptr, c.page);
    EXPECT_EQ(0, PagedArray_Push(&a, nullptr));  // a new page table
    Release(&a.pages);

    PagedArray words;
    ASSERT_EQ(1, PagedArray_Init(&words, sizeof(void *)));
    int target;
    PagedArray_PushWord(&words, (uintptr_t)&target);
    void *back;
    PagedArray_Get(&words, 0, &back);
    EXPECT_EQ(&target, back);
    Release(&words.pages);
}

TEST_F(PagedArrayTest, Pow2ArrayStrideAndMark)
{
    Pow2Array p;
    ASSERT_EQ(1, Pow2Array_Init(&p, 5));  // stride 8
    p.mark = 0;
    ArrayCursor c;
    EXPECT_EQ(0, Pow2Array_CursorFromMark(&p, &c));  // nothing pushed since the mark
    EXPECT_EQ(0, Pow2Array_CursorBegin(&p, 0, &c));
    for (int i = 0; i < 600; i++) {
        char e[5] = {(char)i, (char)(i >> 8), 1, 2, 3};
        ASSERT_EQ(i, Pow2Array_Push(&p, e));
    }
    EXPECT_EQ(2, p.pages.used);
    p.mark = p.count;
    EXPECT_EQ(0, Pow2Array_CursorFromMark(&p, &c));
    Pow2Array_Push(&p, nullptr);
    // Returns the whole count, 601, although only one element follows the mark.
    ASSERT_EQ(601, Pow2Array_CursorFromMark(&p, &c));
    EXPECT_EQ(600, c.index);
    EXPECT_EQ(600u << 3, c.offset);
    EXPECT_EQ((char *)p.pages.table[1]->block + (600 * 8 - 4096), c.address);
    char *e = (char *)Pow2Array_CursorSeek(&p, 513, &c);
    ASSERT_NE(nullptr, e);
    // 513 is 2 * 256 + 1, so the low byte is 1 and the high byte 2.
    EXPECT_EQ(513 & 255, (uint8_t)e[0]);
    EXPECT_EQ(2, e[1]);
    e = (char *)Pow2Array_CursorSeek(&p, 2, &c);
    EXPECT_EQ((char *)p.pages.table[0]->block + 16, e);
    EXPECT_EQ(nullptr, Pow2Array_CursorSeek(&p, -1, &c));
    EXPECT_EQ(nullptr, Pow2Array_CursorSeek(&p, 601, &c));
    Heap_Unlock(c.page);

    p.mark = -5;  // before the start: from 0
    ASSERT_EQ(601, Pow2Array_CursorFromMark(&p, &c));
    EXPECT_EQ(0, c.index);
    Heap_Unlock(c.page);
    ASSERT_EQ(601, Pow2Array_CursorBegin(&p, -3, &c));
    EXPECT_EQ(0, c.index);
    Heap_Unlock(c.page);
    Release(&p.pages);
}

class PagedArrayMemoryTest : public PagedArrayTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        // At most 32 blocks of 4096 bytes could fit in 128 KB, so the loop bound of 100 pushes is
        // only a stop for a push that never fails.
        o.main_block = 128 << 10;
        o.growth_enabled = 0;
        return o;
    }
};

TEST_F(PagedArrayMemoryTest, FailedPushChangesNothing)
{
    PagedArray a;
    Pow2Array p;
    ASSERT_EQ(1, PagedArray_Init(&a, 4096));  // one page per element
    ASSERT_EQ(1, Pow2Array_Init(&p, 4096));
    for (int round = 0; round < 2; round++) {
        int32_t n;
        do {
            n = round == 0 ? PagedArray_Push(&a, nullptr) : Pow2Array_Push(&p, nullptr);
        } while (n >= 0 && n < 100);
        EXPECT_EQ(-1, n);
    }
    EXPECT_GT(a.count, 2);
    // With one element a page, a failed push that kept its page or its count would make these two
    // differ.
    EXPECT_EQ(a.count, a.pages.used);
    EXPECT_EQ(p.count, p.pages.used);
    PagedArray_Pop(&a);
    // Read before the push, which returns the index of the new element, that is, the old count.
    int32_t next = p.count;
    EXPECT_EQ(next, Pow2Array_Push(&p, nullptr));  // the freed page is reused
    Release(&a.pages);
    Release(&p.pages);
}

}  // namespace
