// Tests of the compiler's containers: the compile stack's growth, pops and
// failed growth, and word lists sharing one pool.
#include <cstring>
#include <vector>

#include "engine/script/script_stacks.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"

namespace {

class ScriptCompileStackTest : public MovingHeapTest {};

struct Item {
    int32_t words[10];  // 40 bytes
};

Item MakeItem(int32_t n)
{
    Item item;
    for (int i = 0; i < 10; i++)
        item.words[i] = n * 100 + i;
    return item;
}

// Growth adds 4096 / stride elements; every element survives the moves.
TEST_F(ScriptCompileStackTest, GrowsByOnePageOfElementsAndKeepsThem)
{
    struct Case {
        uint16_t element_size, stride, step;
    } cases[] = {{40, 40, 102}, {30, 40, 102}, {4, 4, 1024}, {1, 1, 4096}, {3000, 5000, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stride);
        ScriptCompileStack s;
        Script_StackInit(&s, c.element_size, c.stride);
        std::vector<char> element(c.element_size);
        for (int32_t n = 0; n < 3 * c.step + 1; n++) {
            memset(element.data(), n & 0xff, element.size());
            if (c.element_size >= 4)
                memcpy(element.data(), &n, 4);
            int32_t before = s.capacity;
            char *top = static_cast<char *>(Script_StackPushElement(&s, element.data()));
            ASSERT_NE(nullptr, top);
            EXPECT_EQ(top, s.top);
            EXPECT_EQ(n + 1, s.count);
            EXPECT_EQ(s.block + (int64_t)n * c.stride, top);
            if (n == before)
                EXPECT_EQ(before + c.step, s.capacity);
            else
                EXPECT_EQ(before, s.capacity);
        }
        for (int32_t n = s.count - 1; n >= 0; n--) {
            char *at = s.block + (int64_t)n * c.stride;
            if (c.element_size >= 4) {
                int32_t v;
                memcpy(&v, at, 4);
                ASSERT_EQ(n, v);
            }
            if (c.element_size != 4)
                EXPECT_EQ((char)(n & 0xff), at[c.element_size - 1]);
        }
        Script_StackFree(&s);
        EXPECT_EQ(0, s.count);
        EXPECT_EQ(nullptr, s.block);
    }
}

TEST_F(ScriptCompileStackTest, PopsToEmpty)
{
    ScriptCompileStack s;
    Script_StackInit(&s, sizeof(Item), sizeof(Item));
    EXPECT_EQ(nullptr, Script_StackPopElement(&s));  // empty: nothing happens
    EXPECT_EQ(0, s.count);
    Item a = MakeItem(1), b = MakeItem(2);
    ASSERT_NE(nullptr, Script_StackPushElement(&s, &a));
    ASSERT_NE(nullptr, Script_StackPushElement(&s, &b));
    Item *top = static_cast<Item *>(Script_StackPopElement(&s));
    ASSERT_NE(nullptr, top);
    EXPECT_EQ(0, memcmp(top, &a, sizeof a));
    EXPECT_EQ(1, s.count);
    EXPECT_EQ(nullptr, Script_StackPopElement(&s));  // the only element
    EXPECT_EQ(0, s.count);
    EXPECT_EQ(nullptr, s.top);
    EXPECT_EQ(nullptr, Script_StackPopElement(&s));
    EXPECT_EQ(0, s.count);
    // Pushing again after emptying starts at the block.
    EXPECT_EQ(s.block, Script_StackPushElement(&s, &b));
    Script_StackFree(&s);
}

// A growth the heap refuses leaves the stack as it was.
TEST_F(ScriptCompileStackTest, FailedGrowthChangesNothing)
{
    ScriptCompileStack s;
    Script_StackInit(&s, sizeof(Item), sizeof(Item));
    for (int32_t n = 0; n < 102; n++) {
        Item item = MakeItem(n);
        ASSERT_NE(nullptr, Script_StackPushElement(&s, &item));
    }
    ASSERT_EQ(102, s.capacity);
    char *block = s.block, *top = s.top;
    {
        HeapFiller filler;
        Item item = MakeItem(999);
        EXPECT_EQ(nullptr, Script_StackPushElement(&s, &item));
        EXPECT_EQ(102, s.count);
        EXPECT_EQ(102, s.capacity);
        EXPECT_EQ(block, s.block);
        EXPECT_EQ(top, s.top);
        Item last = MakeItem(101);
        EXPECT_EQ(0, memcmp(s.top, &last, sizeof last));
    }
    Item item = MakeItem(102);
    EXPECT_NE(nullptr, Script_StackPushElement(&s, &item));
    EXPECT_EQ(103, s.count);
    Script_StackFree(&s);
}

// The 16-bit count is a hard bound: the 65536th push fails cleanly.
TEST_F(ScriptCompileStackTest, CountStopsAtItsLimit)
{
    ScriptCompileStack s;
    Script_StackInit(&s, 1, 1);
    char byte = 7;
    for (int32_t n = 0; n < UINT16_MAX; n++)
        ASSERT_NE(nullptr, Script_StackPushElement(&s, &byte)) << n;
    EXPECT_EQ(UINT16_MAX, s.count);
    EXPECT_EQ(nullptr, Script_StackPushElement(&s, &byte));
    EXPECT_EQ(UINT16_MAX, s.count);
    EXPECT_EQ(7, *static_cast<char *>(Script_StackPopElement(&s)));
    Script_StackFree(&s);
}

class ScriptWordListTest : public MovingHeapTest {
protected:
    ListPool pool;
    void SetUp() override
    {
        MovingHeapTest::SetUp();
        ASSERT_EQ(1, ListPool_Init(&pool, sizeof(ListLinks), SCRIPT_WORD_SIZE));
    }
    void TearDown() override
    {
        HandleArray_FreeAll(&pool.pages);
        Heap_Free(pool.pages.table);
        MovingHeapTest::TearDown();
    }
    // The words through the pool's own links, and through the list's walk.
    std::vector<uintptr_t> Words(const ScriptWordList &list)
    {
        std::vector<uintptr_t> words, walked;
        int32_t id = list.first;
        for (int32_t n = 0; n < list.count; n++) {
            uintptr_t word;
            ListPool_GetData(&pool, id, &word);
            words.push_back(word);
            if (id == list.last)
                break;
            id = ListPool_Next(&pool, id);
        }
        for (int32_t id = list.first; id; id = Script_WordListNext(&list, id))
            walked.push_back(Script_WordListGet(&list, id));
        EXPECT_EQ(words, walked);
        return words;
    }
};

// Two lists appended in turn in one pool each keep their own order, and
// freeing one leaves the other whole.
TEST_F(ScriptWordListTest, InterleavedListsKeepTheirOrder)
{
    ScriptWordList a, b;
    Script_WordListInit(&a, &pool);
    Script_WordListInit(&b, &pool);
    std::vector<uintptr_t> want_a, want_b;
    for (uint32_t n = 0; n < 3000; n++) {  // several pages
        ScriptWordList &list = (n % 3) ? a : b;
        std::vector<uintptr_t> &want = (n % 3) ? want_a : want_b;
        // Pointer-wide words: the high half must survive as well.
        uintptr_t word = (uintptr_t)n * (uintptr_t)0x9E3779B97F4A7C15ull;
        int32_t id = Script_WordListAppend(&list, word);
        ASSERT_NE(0, id);
        EXPECT_EQ(id, list.last);
        want.push_back(word);
    }
    EXPECT_EQ(want_a, Words(a));
    EXPECT_EQ(want_b, Words(b));
    EXPECT_EQ(3000, pool.count);
    Script_WordListFree(&a);
    EXPECT_EQ(nullptr, a.pool);
    EXPECT_EQ(0, a.first);
    EXPECT_EQ(0, a.last);
    EXPECT_EQ(0, a.count);
    EXPECT_EQ(1000, pool.count);
    EXPECT_EQ(want_b, Words(b));
    Script_WordListFree(&b);
    EXPECT_EQ(0, pool.count);
    EXPECT_EQ(0, pool.allocated);
}

TEST_F(ScriptWordListTest, FreeingAnEmptyListOnlyZeroesIt)
{
    ScriptWordList list;
    Script_WordListInit(&list, &pool);
    Script_WordListFree(&list);
    EXPECT_EQ(nullptr, list.pool);
    EXPECT_EQ(0, list.count);
    EXPECT_EQ(0, pool.allocated);
}

// Every allocation of an append failing in turn: a failed append answers 0
// and leaves the list as it was.
TEST_F(ScriptWordListTest, FailedAppendChangesNothing)
{
    ScriptWordList list;
    Script_WordListInit(&list, &pool);
    uintptr_t next = (uintptr_t)1 << (8 * sizeof(uintptr_t) - 1);
    std::vector<uintptr_t> want;
    int failures = FailEachAllocation([&] {
        // Fill past a page so that the failing allocation can be a new page.
        for (int i = 0; i < 600; i++) {
            ScriptWordList before = list;
            int32_t id = Script_WordListAppend(&list, next);
            if (!id) {
                EXPECT_EQ(before.first, list.first);
                EXPECT_EQ(before.last, list.last);
                EXPECT_EQ(before.count, list.count);
                return;
            }
            want.push_back(next++);
        }
    });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(want, Words(list));
    Script_WordListFree(&list);
}

}  // namespace
