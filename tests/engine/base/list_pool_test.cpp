// Tests of list pools: slot pages, the circular list, cursors, iterators and rectangle regions.
#include <algorithm>
#include <cstring>
#include <list>
#include <random>
#include <set>
#include <vector>

#include "support/test_host.h"

// Drives a paged pool of list elements and the rectangle region built on it, and compares what
// comes back with simple models: a std::list for the links and a pixel bitmap for the regions.
// Elements are named by integer ids, where 0 means none, and the tests reach their data by copying
// it out or by holding a page lock. The fixtures turn on HeapDebugMoveAll, so a pointer into a
// page is good only while that page is locked or no allocation happens. Fixtures derived from
// these shrink the heap until allocation fails and check that a failed call left its list
// unchanged. The Rect comparison lets whole vectors of rectangles be compared in list order.
static bool operator==(const Rect &a, const Rect &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

namespace {

class ListPoolTest : public EngineTest {
protected:
    ListPool pool;

    void SetUp() override
    {
        EngineTest::SetUp();
        HeapDebugMoveAll = 1;  // unlocked pages move at every allocation
        // An 8-byte header and 16 bytes of data make the 24-byte slots on which the ids and page
        // counts in the tests below depend.
        ASSERT_EQ(1, ListPool_Init(&pool, 8, 16));
    }
    void TearDown() override
    {
        HeapDebugMoveAll = 0;
        Release(&pool);
        EngineTest::TearDown();
    }
    // Frees the pages first, then the table that held their handles. The ListPool struct belongs
    // to the caller and is not freed, so this works for pools on the stack too.
    static void Release(ListPool *p)
    {
        HandleArray_FreeAll(&p->pages);
        Heap_Free(p->pages.table);
    }
    // With the defaults the new element goes to the tail, since "before 0" means the end of the
    // list. The second word is the complement of the first, which lets Value notice a slot that
    // was overwritten or mixed up with another.
    int32_t Add(int32_t value, int32_t reference = 0, bool after = false)
    {
        int32_t data[4] = {value, ~value, value * 3, 7};
        int32_t id = after ? ListPool_AddAfter(&pool, reference, data) : ListPool_AddBefore(&pool, reference, data);
        EXPECT_NE(0, id);
        return id;
    }
    int32_t Value(int32_t id)
    {
        // The data is copied out rather than pointed to, because an unlocked page may move at the
        // next allocation.
        int32_t data[4];
        ListPool_GetData(&pool, id, data);
        EXPECT_EQ(~data[0], data[1]);
        return data[0];
    }
    // The values in list order, checked against the backward walk.
    std::vector<int32_t> Values()
    {
        // The links form a ring, but Next gives 0 after the tail and Prev gives 0 before the head,
        // so both loops end. Building the second vector from its front puts both in the same
        // order.
        std::vector<int32_t> forward, backward;
        for (int32_t id = pool.head; id; id = ListPool_Next(&pool, id))
            forward.push_back(Value(id));
        for (int32_t id = ListPool_Last(&pool); id; id = ListPool_Prev(&pool, id))
            backward.insert(backward.begin(), Value(id));
        EXPECT_EQ(forward, backward);
        EXPECT_EQ((int)forward.size(), pool.count);
        return forward;
    }
};

TEST_F(ListPoolTest, SlotLayoutAndPages)
{
    EXPECT_EQ(8, pool.data_offset);
    EXPECT_EQ(24, pool.slot_size);
    // 170 slots of 24 bytes take 4080 bytes and fit in a 4096-byte page after its 8-byte start; a
    // 171st would end at 8 + 4104 = 4112.
    EXPECT_EQ(170, pool.slots_per_page);
    std::vector<int32_t> ids;
    for (int i = 0; i < 171; i++)
        ids.push_back(Add(i));
    // An id is the page index times 4096 plus the slot's byte offset in the page. Slots start at
    // offset 8, so id 0 can never name one and is free to mean "none".
    EXPECT_EQ(8, ids[0]);
    EXPECT_EQ(8 + 169 * 24, ids[169]);
    EXPECT_EQ(4096 + 8, ids[170]);
    EXPECT_EQ(2, pool.pages.used);

    // A freed slot is reused before the bump goes on; freeing lowers the
    // allocation page.
    ListPool_Delete(&pool, ids[5]);
    // The 171st element had taken allocation to page 1; the freed slot on page 0 pulls it back so
    // that the hole is found first.
    EXPECT_EQ(0, pool.alloc_page);
    EXPECT_EQ(ids[5], ids[5] = Add(500));

    // Freeing every slot of page 0 frees that page; the last page takes
    // the table with it, and a later allocation makes a new one.
    for (int i = 0; i < 170; i++)
        ListPool_Delete(&pool, ids[i]);
    // ids[170] is still in use on page 1, so the table has to stay although its first entry is now
    // empty.
    EXPECT_EQ(1, pool.pages.used);
    EXPECT_EQ(nullptr, pool.pages.table[0]);
    EXPECT_EQ(0, pool.alloc_page);
    int32_t again = Add(1);
    EXPECT_EQ(8, again);  // the search starts at page 0 again and makes it
    EXPECT_EQ(2, pool.pages.used);
    ListPool_Delete(&pool, again);
    ListPool_Delete(&pool, ids[170]);
    EXPECT_EQ(0, pool.pages.used);
    EXPECT_EQ(nullptr, pool.pages.table);
    // With the table gone the pool is as good as new, and the next id is 8 again.
    EXPECT_EQ(0, pool.allocated);
    EXPECT_EQ(8, Add(9));
    EXPECT_EQ(std::vector<int32_t>{9}, Values());
}

TEST_F(ListPoolTest, SizesRoundToPointerSteps)
{
    // Expected layout for each header and data size. For header 12 and data 4, the header rounds
    // up to 16, 16 + 4 = 20 rounds up to 24, and 4088 / 24 gives 170 slots. A header of 0 still
    // gets 8 bytes, the room the two links need.
    struct Case { int header, data, offset, slot, per_page; };
    for (Case c : {Case{8, 16, 8, 24, 170}, Case{4, 32, 8, 40, 102}, Case{0, 1, 8, 16, 255},
                   Case{12, 4, 16, 24, 170}, Case{8, 4080, 8, 4088, 1}}) {
        ListPool p;
        ASSERT_EQ(1, ListPool_Init(&p, c.header, c.data));
        EXPECT_EQ(c.offset, p.data_offset);
        EXPECT_EQ(c.slot, p.slot_size);
        EXPECT_EQ(c.per_page, p.slots_per_page);
        Release(&p);
    }
    ListPool p;
    // 8 + 4081 = 4089 rounds up to 4096, more than the 4088 bytes a page has for slots. One byte
    // less, the last case above, still fits as a single slot.
    EXPECT_EQ(0, ListPool_Init(&p, 8, 4081));  // a slot must fit a page
}

TEST_F(ListPoolTest, InsertAtTheEnds)
{
    int32_t a = Add(1), b = Add(2);
    EXPECT_EQ(a, pool.head);
    Add(3, 0, true);  // after 0: before the head, as the head
    EXPECT_EQ((std::vector<int32_t>{3, 1, 2}), Values());
    Add(4, 0, false);  // before 0: at the tail
    EXPECT_EQ((std::vector<int32_t>{3, 1, 2, 4}), Values());
    // From 3, 1, 2, 4 the three calls give 5, 3, 1, 2, 4, then 5, 3, 1, 2, 6, 4, and last 5, 3, 7,
    // 1, 2, 6, 4. In a ring, "before the head" is the same place as "after the tail", so the head
    // has to be changed as well to tell them apart.
    Add(5, pool.head, false);  // before the head: new head
    Add(6, b, true);
    Add(7, a, false);
    EXPECT_EQ((std::vector<int32_t>{5, 3, 7, 1, 2, 6, 4}), Values());
    // Moving after 0 puts b at the front, the same rule as for adding. The second move takes a
    // from the middle to the tail, so head and tail are both covered.
    ListPool_MoveAfter(&pool, 0, b);
    ListPool_MoveAfter(&pool, ListPool_Last(&pool), a);
    EXPECT_EQ((std::vector<int32_t>{2, 5, 3, 7, 6, 4, 1}), Values());
    ListPool_Unlink(&pool, a);
    ListPool_Unlink(&pool, a);  // not linked: nothing
    // Unlinking lowers count but keeps the slot handed out; the slot goes back to the pool at the
    // Delete below, which brings allocated from 7 to 6. The two counters differ while an element
    // is loose.
    EXPECT_EQ(6, pool.count);
    ListPool_Delete(&pool, a);
    EXPECT_EQ(6, pool.allocated);
    EXPECT_EQ((std::vector<int32_t>{2, 5, 3, 7, 6, 4}), Values());

    // A slot taken from the freed-slot chain (which keeps its links in the
    // slot's first word) is not linked either: deleting it leaves the list.
    ListPool big;
    // 8 + 1300 rounds up to 1312, and 4088 / 1312 gives 3. The three adds therefore fill one page,
    // and s3, which stays in use, keeps that page and its freed-slot chain from being given back.
    ASSERT_EQ(1, ListPool_Init(&big, 8, 1300));  // three slots a page
    int32_t s1 = ListPool_AddBefore(&big, 0, nullptr), s2 = ListPool_AddBefore(&big, 0, nullptr);
    int32_t s3 = ListPool_AddBefore(&big, 0, nullptr);
    ListPool_Delete(&big, s1);
    ListPool_Delete(&big, s2);  // chain: s2, then s1
    // AllocSlot hands out a slot without linking it. The chain is last in, first out, so s2 comes
    // back, with its first word used as a chain link before.
    int32_t loose = ListPool_AllocSlot(&big, nullptr);
    EXPECT_EQ(s2, loose);
    ListPool_Delete(&big, loose);
    EXPECT_EQ(1, big.count);
    EXPECT_EQ(s3, big.head);
    EXPECT_EQ(s3, ListPool_Last(&big));
    Release(&big);

    // A ring of one element is its own neighbour, so head and last are the same id. Unlinking it
    // must clear the head, or the list would still point at a loose slot.
    ListPool single;
    ASSERT_EQ(1, ListPool_Init(&single, 8, 16));
    int32_t only = ListPool_AddBefore(&single, 0, nullptr);
    EXPECT_EQ(only, ListPool_Last(&single));
    ListPool_Unlink(&single, only);
    EXPECT_EQ(0, single.head);
    EXPECT_EQ(0, single.count);
    EXPECT_EQ(0, ListPool_Last(&single));
    Release(&single);
}

TEST_F(ListPoolTest, AtCountsFromEitherEnd)
{
    std::vector<int32_t> ids;
    for (int n = 0; n <= 6; n++) {
        // Runs two indexes past the valid range on both sides. The first round, with n = 0, checks
        // that an empty list gives 0 for each index.
        for (int i = -n - 2; i <= n + 1; i++) {
            // Indexes from 0 count from the head, negative ones from the tail. With n = 3, index 2
            // and index -1 both name ids[2], -3 names ids[0], and 3 and -4 give 0.
            int32_t expect = i >= n || i < -n ? 0 : ids[i >= 0 ? i : n + i];
            EXPECT_EQ(expect, ListPool_At(&pool, i)) << "n " << n << " index " << i;
        }
        ids.push_back(Add(n));
    }
}

TEST_F(ListPoolTest, RandomOperationsMatchStdList)
{
    // The seed is fixed, so a failing step number can be reached again.
    std::mt19937 rng(4);
    std::list<int32_t> ref;  // values; value v has id ids[v]
    std::vector<int32_t> ids;
    auto nth = [&](size_t i) { return *std::next(ref.begin(), (long)i); };
    for (int step = 0; step < 3000; step++) {
        int op = (int)(rng() % 10);
        size_t n = ref.size();
        // Below two elements an add is forced. The move branch takes one element out and then
        // draws a reference from the rest, which must not be empty, as rng() % 0 is undefined.
        if (op < 5 || n < 2) {
            // Values are handed out once and never again, so ids can be indexed by value and
            // ref.remove(v) removes exactly one element.
            int32_t v = (int32_t)ids.size();
            size_t at = rng() % (n + 1);
            bool after = rng() % 2;
            int32_t r = 0;
            if (after) {  // after ref, or at the front for 0
                // Both branches aim at the same index in the model. For at = 2 the element goes
                // after the second one here, or before the third one in the other branch; the ends
                // use reference 0.
                r = at ? ids[nth(at - 1)] : 0;
                ids.push_back(Add(v, r, true));
            } else {  // before ref, or at the back for 0
                r = at < n ? ids[nth(at)] : 0;
                ids.push_back(Add(v, r, false));
            }
            ref.insert(std::next(ref.begin(), (long)at), v);
        } else if (op < 8) {
            size_t i = rng() % n;
            int32_t v = nth(i);
            ListPool_Delete(&pool, ids[v]);
            ref.erase(std::next(ref.begin(), (long)i));
        } else {
            int32_t v = nth(rng() % n);
            ref.remove(v);
            // The position is drawn after v has left the model, so it counts the other elements
            // alone, just as the pool places v relative to an element other than itself.
            size_t at = rng() % ref.size() + 1;  // after the element at - 1, or 0: the front
            int32_t r = rng() % 4 == 0 ? 0 : ids[nth(at - 1)];
            ListPool_MoveAfter(&pool, r, ids[v]);
            ref.insert(r ? std::next(ref.begin(), (long)at) : ref.begin(), v);
        }
        // No slot is left loose here, so allocated must match the length of the model.
        ASSERT_EQ((int)ref.size(), pool.allocated);
        // The check returns null for a sound pool, or a text naming the broken rule, which goes
        // into the failure message.
        const char *fault = ListPool_Check(&pool);
        ASSERT_EQ(nullptr, fault) << fault << " at step " << step;
        // Comparing the whole list takes two walks, so it is done at each tenth step and at each
        // of the last 99.
        if (step % 10 == 0 || step > 2900) {
            ASSERT_EQ(std::vector<int32_t>(ref.begin(), ref.end()), Values()) << "step " << step;
        }
    }

    // A cursor walk sees every element's data in order.
    ListPoolCursor c;
    // The cursor keeps a page locked, which makes the pointers from CursorMove usable without a
    // copy. Each move may change the locked page, so a pointer from an earlier move must not be
    // kept.
    ASSERT_EQ(1, ListPool_CursorBegin(&pool, 0, &c));
    std::vector<int32_t> seen;
    for (int32_t id = pool.head; id; id = ListPool_Next(&pool, id)) {
        int32_t *data = (int32_t *)ListPool_CursorMove(&pool, id, &c);
        EXPECT_EQ(c.slot + pool.data_offset, (char *)data);
        // The low 12 bits of an id are the slot's offset in its page, so the data address can be
        // worked out from the locked block.
        EXPECT_EQ((char *)c.page->block + (id & 4095) + pool.data_offset, (char *)data);
        seen.push_back(data[0]);
    }
    EXPECT_EQ(nullptr, ListPool_CursorMove(&pool, 0, &c));
    // Moving to 0 gave null but left the lock held; the caller has to release it through c.page.
    Heap_Unlock(c.page);
    EXPECT_EQ(std::vector<int32_t>(ref.begin(), ref.end()), seen);

    // So does the generic iterator.
    ListPoolIter *it = ListPoolIter_Create(&pool);
    ASSERT_NE(nullptr, it);
    std::vector<int32_t> iterated;
    // Each lock_data is paired with an unlock before next, so no page stays locked between
    // elements.
    for (; !it->at_end(it); it->next(it)) {
        iterated.push_back(*(int32_t *)it->lock_data(it));
        it->unlock(it);
    }
    // Stepping on from the end gives 0 and does no harm, and first can start the walk over.
    EXPECT_EQ(0, it->next(it));
    EXPECT_EQ(ref.empty() ? 0 : 1, it->first(it));
    // The iterator is a heap block of its own; freeing it leaves the pool as it was.
    Heap_Free(it);
    EXPECT_EQ(seen, iterated);
}

// The checker names each kind of broken page or ring; undone, the pool is
// sound again.
TEST_F(ListPoolTest, CheckNamesABrokenPageOrRing)
{
    std::vector<int32_t> ids;
    for (int32_t v = 0; v < 300; v++)   // several pages
        ids.push_back(Add(v, 0, false));
    for (size_t i = 0; i < ids.size(); i += 3)
        ListPool_Delete(&pool, ids[i]);   // freed-slot chains on every page
    ASSERT_EQ(nullptr, ListPool_Check(&pool));
    // Gives the address of a field at a byte offset from the start of the page that holds id.
    // Clearing the low 12 bits turns the slot's id into the page's base.
    auto page_word = [&](int32_t id, int offset) {
        HeapHandle h;
        char *page = (char *)HandleArray_Lock(&pool.pages, (uint32_t)id & ~4095u, &h);
        Heap_Unlock(h);   // no allocation below moves it
        return page + offset;
    };
    // Works for freed slots too: their first word, seen here as prev, holds the chain link.
    auto links = [&](int32_t id) {
        HeapHandle h;
        ListLinks *l = (ListLinks *)HandleArray_Lock(&pool.pages, (uint32_t)id, &h);
        Heap_Unlock(h);
        return l;
    };
    // Indexes divisible by 3 were deleted above, so ids[3] is a freed slot and ids[4] is still in
    // the list.
    const int32_t listed = ids[4], freed = ids[3];
    // One field, the bad value to write there and the text the check must then return. The values
    // are worked out while the pool is sound, with 200 elements left. An offset of 4095 is no slot
    // start, since 4095 - 8 is not a multiple of 24. A count of 201 exceeds the slots in use,
    // while 199 could be right if one slot were loose, so only walking the ring shows it.
    struct Case {
        const char *rule;
        int32_t *field;
        int32_t value;
    } cases[] = {
        {"a page's free count is not its freed and not yet handed-out slots", (int32_t *)page_word(listed, 0),
         *(int32_t *)page_word(listed, 0) + 1},
        {"a freed slot's link is not a handed-out slot of its page", &links(freed)->prev, 4095},
        {"the pages' slots in use do not add up to the pool's count", &pool.allocated, pool.allocated - 1},
        {"a listed element's next does not name it as prev", &links(listed)->next, listed},
        {"the list's head and count disagree with the slots in use", &pool.count, pool.allocated + 1},
        {"the list does not return to its head after count elements", &pool.count, pool.count - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        // The old value goes back after each case, so the next one starts from a sound pool and
        // has a single fault to report.
        int32_t old = *c.field;
        *c.field = c.value;
        const char *fault = ListPool_Check(&pool);
        EXPECT_STREQ(c.rule, fault ? fault : "");
        *c.field = old;
        EXPECT_EQ(nullptr, ListPool_Check(&pool));
    }
}

TEST_F(ListPoolTest, CursorOnEmptyListAndPointers)
{
    ListPoolCursor c;
    EXPECT_EQ(0, ListPool_CursorBegin(&pool, 0, &c));
    // With nothing to lock the cursor's page is null, so there is no unlock to do after a failed
    // begin.
    EXPECT_EQ(nullptr, c.page);
    int x, y;
    int32_t a = ListPool_AppendPointer(&pool, &x), b = ListPool_AppendPointer(&pool, &y);
    ASSERT_EQ(1, ListPool_CursorBegin(&pool, b, &c));
    // The element's data is the pointer itself, so CursorMove returns the address of a stored int
    // pointer, read here through one more level.
    EXPECT_EQ(&y, *(int **)ListPool_CursorMove(&pool, b, &c));
    EXPECT_EQ(&x, *(int **)ListPool_CursorMove(&pool, a, &c));
    Heap_Unlock(c.page);
    int32_t data[4] = {1, 2, 3, 4};
    ListPool_SetData(&pool, a, data);
    int32_t back[4];
    ListPool_GetData(&pool, a, back);
    EXPECT_EQ(0, std::memcmp(data, back, sizeof data));
}

// ---- out of memory -----------------------------------------------------------

class ListPoolMemoryTest : public ListPoolTest {
protected:
    TestHostOptions Options() override
    {
        // 128 KB that cannot grow lets the test run out of memory after a limited number of adds.
        TestHostOptions o;
        o.main_block = 128 << 10;
        o.growth_enabled = 0;
        return o;
    }
};

TEST_F(ListPoolMemoryTest, FailedAddChangesNothing)
{
    int32_t last = 0;
    for (int v = 0;; v++) {
        // A plain struct copy is enough as a snapshot, because the fields compared below are
        // numbers held in the struct itself.
        ListPool before = pool;
        int32_t data[4] = {v, ~v, 0, 0};
        int32_t id = ListPool_AddBefore(&pool, 0, data);
        if (!id) {
            EXPECT_EQ(before.head, pool.head);
            EXPECT_EQ(before.count, pool.count);
            EXPECT_EQ(before.allocated, pool.allocated);
            EXPECT_EQ(before.pages.used, pool.pages.used);
            EXPECT_EQ(last, ListPool_Last(&pool));
            // The add of v failed, so the tail must still hold v - 1, the last value that went in.
            EXPECT_EQ(v - 1, Value(last));
            break;
        }
        last = id;
        // Ends the loop if allocation never fails.
        ASSERT_LT(v, 100000);
    }
    // The other elements keep the page alive, so the freed slot can be used again without new
    // memory and the add must succeed.
    ListPool_Delete(&pool, pool.head);
    EXPECT_NE(0, Add(1));
}

// ---- rectangle regions -------------------------------------------------------

constexpr int kSize = 40;  // rectangles of the cases lie in [-4, 36)
// Pixel p is stored at index p - kBase: -4 goes to 0 and 35 to 39. Negative coordinates are
// included on purpose.
constexpr int kBase = -4;

class RectRegionTest : public EngineTest {
protected:
    // RectList_Subtract takes a handle, so the pool struct itself lives in a movable block and
    // must be locked before its fields are touched.
    HeapHandle region = nullptr;

    void SetUp() override
    {
        EngineTest::SetUp();
        HeapDebugMoveAll = 1;
        region = Heap_AllocHandle(sizeof(ListPool), 1);
        ASSERT_NE(nullptr, region);
        ASSERT_EQ(1, ListPool_Init((ListPool *)Heap_Lock(region), 8, sizeof(Rect)));
        Heap_Unlock(region);
    }
    void TearDown() override
    {
        HeapDebugMoveAll = 0;
        // The pages and table are reached through the struct, so they go first, and the block
        // holding the struct is unlocked and freed last.
        ListPool *p = (ListPool *)Heap_Lock(region);
        HandleArray_FreeAll(&p->pages);
        Heap_Free(p->pages.table);
        Heap_Unlock(region);
        Heap_FreeHandleAndBlock(region);
        EngineTest::TearDown();
    }
    void Clear()
    {
        ListPool *p = (ListPool *)Heap_Lock(region);
        while (p->head)
            ListPool_Delete(p, p->head);
        Heap_Unlock(region);
    }
    std::vector<Rect> Rects()
    {
        ListPool *p = (ListPool *)Heap_Lock(region);
        std::vector<Rect> out;
        for (int32_t id = p->head; id; id = ListPool_Next(p, id)) {
            Rect r;
            ListPool_GetData(p, id, &r);
            out.push_back(r);
        }
        Heap_Unlock(region);
        return out;
    }
    // Checks the region against the union of `added`: every pixel covered
    // exactly once by the region iff some added rectangle covers it.
    void CheckCoverage(const std::vector<Rect> &added)
    {
        // want holds 0 or 1, while got counts how many region rectangles cover a pixel. A gap
        // gives 0 against 1 and an overlap gives 2 against 1, so a single comparison finds both.
        // Rectangles must lie in [-4, 36), as the indexes are not checked.
        int want[kSize][kSize] = {}, got[kSize][kSize] = {};
        for (const Rect &r : added)
            for (int y = r.y; y < r.y + r.height; y++)
                for (int x = r.x; x < r.x + r.width; x++)
                    want[y - kBase][x - kBase] = 1;
        for (const Rect &r : Rects()) {
            ASSERT_GT(r.width, 0);
            ASSERT_GT(r.height, 0);
            for (int y = r.y; y < r.y + r.height; y++)
                for (int x = r.x; x < r.x + r.width; x++)
                    got[y - kBase][x - kBase]++;
        }
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++)
                ASSERT_EQ(want[y][x], got[y][x]) << "pixel " << x + kBase << "," << y + kBase;
    }
};

TEST_F(RectRegionTest, AddsOnlyTheUncoveredParts)
{
    // The two share the square from 5 to 9 in both directions. What remains of the second is a 10
    // by 5 strip on top and a 5 by 5 square on the left.
    Rect first{5, 5, 10, 10}, second{0, 0, 10, 10};
    ASSERT_EQ(1, RectList_Subtract(region, &first));
    ASSERT_EQ(1, RectList_Subtract(region, &second));
    // The pieces go to the tail last piece first: left, then top.
    EXPECT_EQ((std::vector<Rect>{first, {0, 5, 5, 5}, {0, 0, 10, 5}}), Rects());
    // A rectangle already covered, or one with no area, counts as success and adds nothing.
    Rect covered{6, 6, 3, 3}, empty{1, 1, 0, 9}, flat{1, 1, 9, 0};
    for (const Rect *r : {&covered, &empty, &flat})
        ASSERT_EQ(1, RectList_Subtract(region, r));
    EXPECT_EQ(3u, Rects().size());
}

TEST_F(RectRegionTest, CasesAgainstABitmap)
{
    // Each case: the region's rectangle, then the one added.
    struct Case { const char *name; Rect have, add; size_t pieces; };
    // pieces is how many rectangles the second one adds. For "three sides", x 5 to 24 and y 5 to
    // 14 loses x 10 to 19 and y 10 to 14, which leaves a top strip, a left part and a right part.
    const Case cases[] = {
        {"disjoint", {0, 0, 5, 5}, {10, 10, 5, 5}, 1},
        {"touching edge", {0, 0, 5, 5}, {5, 0, 5, 5}, 1},
        {"inside", {0, 0, 20, 20}, {5, 5, 5, 5}, 0},
        {"equal", {3, 3, 7, 7}, {3, 3, 7, 7}, 0},
        {"around: four pieces", {10, 10, 5, 5}, {0, 0, 30, 30}, 4},
        {"over the left side", {10, 10, 10, 10}, {5, 12, 10, 4}, 1},
        {"over the right side", {10, 10, 10, 10}, {15, 12, 10, 4}, 1},
        {"over the top", {10, 10, 10, 10}, {12, 5, 4, 10}, 1},
        {"over the bottom", {10, 10, 10, 10}, {12, 15, 4, 10}, 1},
        {"over a corner", {10, 10, 10, 10}, {15, 15, 10, 10}, 2},
        {"across", {10, 10, 10, 10}, {5, 12, 20, 4}, 2},
        {"three sides", {10, 10, 10, 10}, {5, 5, 20, 10}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        ASSERT_EQ(1, RectList_Subtract(region, &c.have));
        ASSERT_EQ(1, RectList_Subtract(region, &c.add));
        // The first rectangle stays whole; the cutting is done on the one being added.
        EXPECT_EQ(1 + c.pieces, Rects().size());
        CheckCoverage({c.have, c.add});
    }
}

TEST_F(RectRegionTest, RandomRectanglesCoverTheirUnion)
{
    std::mt19937 rng(21);
    std::vector<Rect> added;
    for (int i = 0; i < 120; i++) {
        Rect r{(int)(rng() % 36) + kBase, (int)(rng() % 36) + kBase, (int)(rng() % 12), (int)(rng() % 12)};
        // Clips to the edge of the bitmap at 36. With x = 31 and width 11 the width becomes 5.
        // Zero widths and heights are kept as cases.
        r.width = std::min(r.width, kBase + kSize - r.x);
        r.height = std::min(r.height, kBase + kSize - r.y);
        ASSERT_EQ(1, RectList_Subtract(region, &r));
        added.push_back(r);
        CheckCoverage(added);
        // A failed ASSERT inside CheckCoverage returns from that helper alone, so the loop has to
        // stop by itself.
        if (HasFatalFailure())
            return;
    }
}

class RectRegionMemoryTest : public RectRegionTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 128 << 10;
        o.growth_enabled = 0;
        return o;
    }
};

// Fills the heap, then gives back one page more at each try: every failed
// call leaves the region as it was, and in the end a call succeeds.
TEST_F(RectRegionMemoryTest, FailureLeavesTheRegionUnchanged)
{
    HeapDebugMoveAll = 0;  // thousands of unlocked fillers below
    // 150 dots in rows 0, 2, .. 8 fill most of the region's first page; a
    // band over them leaves many pieces, which need a second page.
    for (int i = 0; i < 150; i++) {
        Rect r{i % 30, (i / 30) * 2, 1, 1};
        ASSERT_EQ(1, RectList_Subtract(region, &r));
    }
    const std::vector<Rect> before = Rects();
    Rect band{0, 0, 30, 10};
    // The coverage wanted once the call succeeds: the dots and the band together.
    std::vector<Rect> all = before;
    all.push_back(band);
    int failures = 0;
    for (int give_back = 0; give_back < 20; give_back++) {
        std::vector<HeapHandle> pages, small;
        // Whole pages are taken first, then the crumbs in 8-byte blocks, so what the call can get
        // is mainly the pages given back below.
        while (HeapHandle h = Heap_AllocHandle(4096, 0))
            pages.push_back(h);
        while (HeapHandle h = Heap_AllocHandle(8, 0))
            small.push_back(h);
        for (int i = 0; i < give_back && !pages.empty(); i++) {
            Heap_FreeHandleAndBlock(pages.back());
            pages.pop_back();
        }
        int ok = RectList_Subtract(region, &band);
        // The fillers are freed before the result is looked at, so each try starts with that
        // memory back and the vectors can be dropped.
        for (HeapHandle h : pages)
            Heap_FreeHandleAndBlock(h);
        for (HeapHandle h : small)
            Heap_FreeHandleAndBlock(h);
        if (ok) {
            CheckCoverage(all);
            break;
        }
        failures++;
        // The lists are compared by order and pieces, not just by area, so a half-done split that
        // covers the same pixels would be noticed.
        ASSERT_EQ(before, Rects()) << "after a failure with " << give_back << " pages free";
    }
    // At least one try must have failed, or the unchanged region was never tested. The size check
    // after it fails if no try succeeded.
    EXPECT_GT(failures, 0);
    EXPECT_GT(Rects().size(), before.size());
}

}  // namespace
