// Tests of the search for a free handle slot over the handle-page list: a
// search goes on past the full pages an earlier search crossed, and what it
// remembers of them must not outlive a slot freed among them or a page
// released; a page released at the end of the list, or made there again,
// keeps the list in descending address order.
#include <cstring>
#include <map>
#include <vector>

#include "support/test_host.h"

namespace {

#define EXPECT_HEAP_OK()                      \
    do {                                      \
        const char *why = "";                 \
        EXPECT_TRUE(Heap_Check(&why)) << why; \
    } while (0)

char *PageOfSlot(HeapHandle h) { return (char *)((uintptr_t)h & ~(uintptr_t)(HEAP_PAGE_SIZE - 1)); }

std::vector<char *> HandlePageList()
{
    std::vector<char *> pages;
    for (HeapHandlePage *hp = (HeapHandlePage *)HeapMainArena.handle_first; hp; hp = hp->next)
        pages.push_back((char *)hp);
    return pages;
}

class SlotSearchTest : public EngineTest {
protected:
    // Takes handles until the list has `pages` pages and the last holds
    // `on_last` slots; every handle is kept, grouped by page.
    void Fill(size_t pages, int on_last)
    {
        for (;;) {
            HeapHandle h = Heap_AllocHandle(1, 0);
            ASSERT_NE(nullptr, h);
            all.push_back(h);
            by_page[PageOfSlot(h)].push_back(h);
            if (HandlePageList().size() == pages && (int)by_page[HandlePageList().back()].size() == on_last)
                return;
        }
    }
    // Frees one kept handle of page p and returns its slot.
    HeapHandle FreeOneOn(char *p)
    {
        HeapHandle h = by_page[p].back();
        by_page[p].pop_back();
        Heap_FreeHandleAndBlock(h);
        return h;
    }
    HeapHandle Take(char *expected_page)
    {
        HeapHandle h = Heap_AllocHandle(1, 0);
        EXPECT_NE(nullptr, h);
        if (h) {
            EXPECT_EQ(expected_page, PageOfSlot(h));
            by_page[PageOfSlot(h)].push_back(h);
        }
        return h;
    }
    void TearDown() override
    {
        for (auto &entry : by_page)
            for (HeapHandle h : entry.second)
                Heap_FreeHandleAndBlock(h);
        EngineTest::TearDown();
    }
    std::vector<HeapHandle> all;
    std::map<char *, std::vector<HeapHandle>> by_page;
};

TEST_F(SlotSearchTest, ASlotFreedAmongCrossedPagesIsFoundFirst)
{
    Fill(14, 5);
    std::vector<char *> pages = HandlePageList();
    char *top = pages[0], *middle = pages[7], *last = pages[13];
    // A slot freed and taken again on the top page leaves the top page
    // current and full; the next search crosses every page down to the last.
    FreeOneOn(top);
    Take(top);
    Take(last);
    EXPECT_HEAP_OK();
    // Now a slot on a page in between comes free, and one on the top page.
    HeapHandle freed_middle = FreeOneOn(middle);
    FreeOneOn(top);
    Take(top);
    // The next slot is the one in between, not one on the last page.
    HeapHandle h = Take(middle);
    EXPECT_EQ(freed_middle, h);
    EXPECT_HEAP_OK();
}

TEST_F(SlotSearchTest, APageReleasedWhereASearchEndedIsForgotten)
{
    Fill(15, 3);
    std::vector<char *> pages = HandlePageList();
    char *middle = pages[6], *released = pages[13], *last = pages[14];
    ASSERT_EQ(HEAP_HANDLES_PER_PAGE, (int)by_page[released].size());
    // A search from the middle page ends on the page about to be released.
    FreeOneOn(released);
    FreeOneOn(middle);
    Take(middle);
    Take(released);
    EXPECT_HEAP_OK();
    // Every slot of that page goes, and the page with it.
    while (!by_page[released].empty())
        FreeOneOn(released);
    by_page.erase(released);
    EXPECT_EQ(14u, HandlePageList().size());
    EXPECT_HEAP_OK();
    // The next search crosses the middle page and finds the last one.
    Take(last);
    EXPECT_HEAP_OK();
}

TEST_F(SlotSearchTest, TheLastPageReleasedAndMadeAgainKeepsTheOrder)
{
    Fill(12, 2);
    std::vector<char *> pages = HandlePageList();
    char *last = pages[11];
    while (!by_page[last].empty())
        FreeOneOn(last);
    by_page.erase(last);
    EXPECT_EQ(11u, HandlePageList().size());
    EXPECT_HEAP_OK();
    // A fixed page takes the place the released page left at the high end,
    // so that the next handle pages lie below it.
    const int fixed_bytes = HEAP_PAGE_SIZE;
    unsigned char *fixed = (unsigned char *)Heap_Alloc(fixed_bytes);
    ASSERT_NE(nullptr, fixed);
    std::memset(fixed, 0x5a, fixed_bytes);
    // Filling the remaining pages makes a page at the end again, then more.
    for (int i = 0; i < 3 * HEAP_HANDLES_PER_PAGE; i++) {
        HeapHandle h = Heap_AllocHandle(1, 0);
        ASSERT_NE(nullptr, h);
        by_page[PageOfSlot(h)].push_back(h);
    }
    pages = HandlePageList();
    EXPECT_EQ(14u, pages.size());
    for (size_t i = 1; i < pages.size(); i++)
        EXPECT_GT(pages[i - 1], pages[i]);
    for (int i = 0; i < fixed_bytes; i++)
        ASSERT_EQ(0x5a, fixed[i]) << i;
    EXPECT_HEAP_OK();
    Heap_Free(fixed);
}

}  // namespace
