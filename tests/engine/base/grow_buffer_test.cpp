// Tests of the growable buffer: both kinds, the capacity step, failures, and
// the movable kind with the heap moving every unlocked block.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/grow_buffer.h"
#include "engine/base/handle_heap.h"
#include "support/test_host.h"

namespace {

// The capacity step alone, over a resize that records its calls.
struct FakeStore {
    // Refused calls count too, so the rows with a failing store still expect one resize.
    int calls;
    int64_t last_size;
    int fail;
};

// Stands in for a buffer's resize callback: nonzero means success. It moves no memory, so the test
// sees only the size that GrowBuffer_Fit chose.
int fake_resize(void *reference, int64_t size)
{
    FakeStore *store = (FakeStore *)reference;
    store->calls++;
    store->last_size = size;
    return !store->fail;
}

TEST(GrowBufferFitTest, CapacityStep)
{
    struct Case {
        int64_t unit, capacity, needed;
        int fail;
        int result;
        int64_t capacity_after;
        int resized;
    } cases[] = {
        {32, 1024, 100, 0, 1, 192, 1},    // holds more than twice 128: 1.5 x 128
        {32, 200, 100, 0, 1, 200, 0},     // at most twice: kept
        {32, 256, 100, 0, 1, 256, 0},     // exactly twice: kept
        {32, 257, 100, 0, 1, 192, 1},
        {32, 0, 100, 0, 1, 128, 1},       // grows to the need rounded up
        {32, 128, 129, 0, 1, 160, 1},
        {1024, 1024, 1025, 0, 1, 2048, 1},
        {1024, 8192, 1000, 0, 1, 2048, 1},   // 1.5 x 1024 rounded up to the unit
        {32, 100, 101, 1, 0, 100, 1},     // failed growth keeps the capacity
        {32, 1024, 100, 1, 0, 1024, 1},   // failed shrink too
        {32, 1024, 0, 0, 1, 64, 1},       // no need still keeps one unit
    };
    for (const Case &c : cases) {
        FakeStore store{0, -1, c.fail};
        // Fit gets only the four fields set below; the rest stay zero, so the step has to work
        // without storage or an address callback.
        GrowBuffer buffer{};
        buffer.reference = &store;
        buffer.resize = fake_resize;
        buffer.size = c.capacity;
        buffer.granule = c.unit;
        // In the last row a need of 0 counts as one unit of 32; 1024 is more than twice that, so
        // the target is 1.5 x 32 = 48, rounded up to 64.
        EXPECT_EQ(c.result, GrowBuffer_Fit(&buffer, c.needed))
            << c.capacity << " " << c.needed;
        EXPECT_EQ(c.capacity_after, buffer.size) << c.capacity << " " << c.needed;
        EXPECT_EQ(c.resized, store.calls) << c.capacity << " " << c.needed;
        // With no call last_size is still -1, and after a refusal it holds the refused size, so
        // only a successful resize can be compared.
        if (c.resized && !c.fail) {
            EXPECT_EQ(c.capacity_after, store.last_size);
        }
    }
}

// Both helpers fetch the address anew under a lock, because a movable block may have moved since
// the last call. Neither checks n against the buffer's size; the caller must keep it in range.
class GrowBufferTest : public MovingHeapTest {
protected:
    // Fills the buffer's first n bytes with a pattern under a lock.
    static void Fill(GrowBuffer *buffer, int64_t n, uint8_t seed)
    {
        uint8_t *data = (uint8_t *)buffer->address(buffer->reference, 1);
        ASSERT_NE(nullptr, data);
        // The cast wraps modulo 256: with seed 9, byte 36 is 9 + 252 = 261, stored as 5.
        for (int64_t i = 0; i < n; i++)
            data[i] = (uint8_t)(seed + i * 7);
        buffer->address(buffer->reference, 0);
    }

    static bool Holds(GrowBuffer *buffer, int64_t n, uint8_t seed)
    {
        const uint8_t *data = (const uint8_t *)buffer->address(buffer->reference, 1);
        // A null address skips the loop and gives false, while n = 0 on a real block gives true;
        // the first round of the grow test relies on that.
        bool same = data != nullptr;
        for (int64_t i = 0; same && i < n; i++)
            same = data[i] == (uint8_t)(seed + i * 7);
        buffer->address(buffer->reference, 0);
        return same;
    }
};

TEST_F(GrowBufferTest, InitRefusesUnknownKinds)
{
    for (int32_t kind : {2, -1, 100}) {
        GrowBuffer buffer;
        // Garbage beforehand means that a null storage must have been written by Init itself.
        std::memset(&buffer, 0x5a, sizeof buffer);
        EXPECT_EQ(0, GrowBuffer_Init(&buffer, 64, kind));
        EXPECT_EQ(nullptr, buffer.storage);
        GrowBuffer_Free(&buffer);   // holds nothing: a no-op
    }
}

TEST_F(GrowBufferTest, InitSizesAndGranules)
{
    struct Case {
        int32_t kind;
        int64_t size, granule;
    } cases[] = {
        {GROW_BUFFER_MOVABLE, 1024, 1024}, {GROW_BUFFER_MOVABLE, 1, 32},
        {GROW_BUFFER_FIXED, 1024, 1024},   {GROW_BUFFER_FIXED, 1, 32},
        {GROW_BUFFER_FIXED, 32, 32},       {GROW_BUFFER_MOVABLE, 5000, 8192},
    };
    for (const Case &c : cases) {
        GrowBuffer buffer;
        ASSERT_EQ(1, GrowBuffer_Init(&buffer, c.size, c.kind));
        EXPECT_EQ(c.kind, buffer.kind);
        // The expected granules are powers of two, at least 32 and not below the size: 5000 gives
        // 8192.
        EXPECT_EQ(c.granule, buffer.granule) << c.size;
        if (c.kind == GROW_BUFFER_MOVABLE) {
            EXPECT_EQ(buffer.storage, buffer.reference);
            // The movable kind reports the heap's usable size, which can exceed the request: 5000
            // bytes take two pages, 8192.
            EXPECT_EQ(Heap_HandleSize((HeapHandle)buffer.storage), buffer.size);
            EXPECT_GE(buffer.size, c.size);
        } else {
            // The reference points into the struct itself, so a copy of a fixed buffer would still
            // refer to the original's storage.
            EXPECT_EQ((void *)&buffer.storage, buffer.reference);
            EXPECT_EQ(c.size, buffer.size);
        }
        Fill(&buffer, c.size, 3);
        EXPECT_TRUE(Holds(&buffer, c.size, 3));
        GrowBuffer_Free(&buffer);
        EXPECT_EQ(nullptr, buffer.storage);
    }
}

// Grow and shrink both kinds while other allocations come and go (each of
// which moves every unlocked movable block); the contents survive.
TEST_F(GrowBufferTest, GrowAndShrinkKeepContents)
{
    for (int32_t kind : {GROW_BUFFER_FIXED, GROW_BUFFER_MOVABLE}) {
        GrowBuffer buffer;
        ASSERT_EQ(1, GrowBuffer_Init(&buffer, 1, kind));
        std::vector<HeapHandle> others;
        int64_t filled = 0;
        for (int64_t need : {40, 100, 3000, 9000, 20000}) {
            ASSERT_EQ(1, GrowBuffer_Fit(&buffer, need));
            // An initial size of 1 gives a granule of 32, so 40 becomes 64 and 3000 becomes 3008.
            EXPECT_EQ((need + 31) / 32 * 32, buffer.size) << need;
            // Checked before the refill below, which would hide bytes lost in the resize.
            ASSERT_TRUE(Holds(&buffer, filled, 9)) << "kind " << kind << " need " << need;
            others.push_back(Heap_AllocHandle(100, 0));
            Fill(&buffer, need, 9);
            filled = need;
        }
        ASSERT_EQ(1, GrowBuffer_Fit(&buffer, 1000));   // 20000 > 2 x 1024
        // 1000 rounds up to 1024, and 1.5 x 1024 is already a multiple of 32.
        EXPECT_EQ(1536, buffer.size);
        others.push_back(Heap_AllocHandle(100, 0));
        EXPECT_TRUE(Holds(&buffer, 1000, 9));
        for (HeapHandle h : others)
            Heap_FreeHandleAndBlock(h);
        GrowBuffer_Free(&buffer);
    }
}

TEST_F(GrowBufferTest, MovableBlockMovesOnlyWhenUnlocked)
{
    GrowBuffer buffer;
    ASSERT_EQ(1, GrowBuffer_Init(&buffer, 1024, GROW_BUFFER_MOVABLE));
    Fill(&buffer, 1024, 1);

    void *locked = buffer.address(buffer.reference, 1);
    HeapHandle other = Heap_AllocHandle(64, 0);
    EXPECT_EQ(locked, ((HeapHandle)buffer.storage)->block);   // a locked block stays
    EXPECT_EQ(nullptr, buffer.address(buffer.reference, 0));
    Heap_FreeHandleAndBlock(other);

#ifdef QV_HEAP_MOVE_DEBUG
    // Kept only to compare addresses; it must not be read through after the next allocation.
    void *before = ((HeapHandle)buffer.storage)->block;
    other = Heap_AllocHandle(64, 0);
    EXPECT_NE(before, ((HeapHandle)buffer.storage)->block);   // unlocked: moved
    Heap_FreeHandleAndBlock(other);
#endif
    EXPECT_TRUE(Holds(&buffer, 1024, 1));
    GrowBuffer_Free(&buffer);
}

// A heap that cannot grow past its 1 MB block.
class GrowBufferFullTest : public GrowBufferTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions options;
        options.growth_enabled = 0;
        return options;
    }
};

TEST_F(GrowBufferFullTest, FailuresChangeNothing)
{
    for (int32_t kind : {GROW_BUFFER_FIXED, GROW_BUFFER_MOVABLE}) {
        GrowBuffer buffer;
        // 4 MB is four times the whole arena, so neither kind can get it.
        EXPECT_EQ(0, GrowBuffer_Init(&buffer, 4 << 20, kind));
        EXPECT_EQ(nullptr, buffer.storage);

        ASSERT_EQ(1, GrowBuffer_Init(&buffer, 1024, kind));
        ASSERT_EQ(1, GrowBuffer_Fit(&buffer, 3000));
        Fill(&buffer, 3000, 77);
        // A snapshot for comparing fields only; the calls keep using the original.
        GrowBuffer before = buffer;
        EXPECT_EQ(0, GrowBuffer_Fit(&buffer, 4 << 20));
        EXPECT_EQ(before.size, buffer.size);
        EXPECT_EQ(before.storage, buffer.storage);
        EXPECT_TRUE(Holds(&buffer, 3000, 77)) << "kind " << kind;
        // The granule is 1024, so this grows the buffer from 3072 to 5120 bytes.
        ASSERT_EQ(1, GrowBuffer_Fit(&buffer, 5000));   // the buffer still works
        EXPECT_TRUE(Holds(&buffer, 3000, 77)) << "kind " << kind;
        GrowBuffer_Free(&buffer);
    }
}

}  // namespace
