// heap_record_test.cpp: typed records under owners, counted records,
// origin records.
#include <cstring>
#include <vector>

#include "engine/core/tree_nodes.h"
#include "support/core_host.h"

namespace {

struct TestRecord {
    HeapRecord header;
    int32_t payload;
};

std::vector<int32_t> released;
void note_release(HeapRecord *record) { released.push_back(((TestRecord *)record)->payload); }

int copies_left;   // the copy function fails once this reaches 0
int counted_copy(const HeapRecord *source, HeapRecord *destination)
{
    if (copies_left-- <= 0)
        return 0;
    std::memcpy(destination, source, (size_t)source->size);
    ((TestRecord *)destination)->payload += 1000;
    return 1;
}

class HeapRecordTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        tree = &ctx.tree;
        owner = IdTree_NewNode(tree, 1);
        ASSERT_NE(0, owner);
        released.clear();
    }
    int32_t set(uint32_t kind, int32_t payload, int16_t flags = 0, HeapRecordCopyFn copy = nullptr,
                int32_t on = 0)
    {
        TestRecord record = {{kind, note_release, flags, (int16_t)sizeof(TestRecord), copy}, payload};
        return HeapRecord_Set(tree, &record.header, sizeof record, on ? on : owner);
    }
    // {kind, payload} of an owner's records in order.
    std::vector<std::pair<uint32_t, int32_t>> records(int32_t of)
    {
        std::vector<std::pair<uint32_t, int32_t>> out;
        for (int32_t id = Node_FirstChild(tree, of); id; id = Node_NextSibling(tree, id)) {
            TestRecord record;
            Node_Read(tree, id, &record, sizeof record);
            out.push_back({record.header.kind, record.payload});
        }
        return out;
    }
    IdTree *tree;
    int32_t owner;
};

using Records = std::vector<std::pair<uint32_t, int32_t>>;

TEST_F(HeapRecordTest, SetReplacesTheKindAtTheEnd)
{
    ASSERT_NE(0, set(1, 10));
    ASSERT_NE(0, set(2, 20));
    ASSERT_NE(0, set(3, 30));
    int32_t id = set(1, 11);
    ASSERT_NE(0, id);
    EXPECT_EQ((Records{{2, 20}, {3, 30}, {1, 11}}), records(owner));
    EXPECT_EQ(std::vector<int32_t>{10}, released);   // the old record's release ran
    EXPECT_EQ(id, HeapRecord_Find(tree, 1, owner));
    EXPECT_EQ(0, HeapRecord_Find(tree, 4, owner));
    HeapRecord_FreeAll(tree, owner);
    EXPECT_EQ((std::vector<int32_t>{10, 20, 30, 11}), released);
    EXPECT_TRUE(records(owner).empty());
}

TEST_F(HeapRecordTest, CloneCopiesInOrderAndFilters)
{
    copies_left = 100;
    set(1, 10, HEAP_RECORD_CLONED);
    set(2, 20, 0, counted_copy);
    set(3, 30, HEAP_RECORD_CLONED, counted_copy);
    int32_t all = HeapRecord_CloneAllIn(tree, owner, 0);
    ASSERT_NE(0, all);
    EXPECT_EQ((Records{{1, 10}, {2, 1020}, {3, 1030}}), records(all));
    int32_t flagged = HeapRecord_CloneAllIn(tree, owner, 1);
    ASSERT_NE(0, flagged);
    EXPECT_EQ((Records{{1, 10}, {3, 1030}}), records(flagged));
    // No flagged record: an empty owner, not a failure.
    int32_t plain = IdTree_NewNode(tree, 1);
    set(5, 50, 0, nullptr, plain);
    int32_t empty = HeapRecord_CloneAllIn(tree, plain, 1);
    ASSERT_NE(0, empty);
    EXPECT_TRUE(records(empty).empty());
}

TEST_F(HeapRecordTest, FailedCopyLeavesNothing)
{
    set(1, 10);
    set(2, 20, 0, counted_copy);
    set(3, 30, 0, counted_copy);
    HeapUsage before = CoreHost_HeapUsage();
    copies_left = 1;   // the second copy function call fails
    EXPECT_EQ(0, HeapRecord_CloneAllIn(tree, owner, 0));
    EXPECT_EQ(before, CoreHost_HeapUsage());
    EXPECT_EQ((std::vector<int32_t>{10, 1020}), released);   // the copies made were released
    EXPECT_EQ((Records{{1, 10}, {2, 20}, {3, 30}}), records(owner));
}

TEST_F(HeapRecordTest, MoveWithAndWithoutReplace)
{
    int32_t target = IdTree_NewNode(tree, 1);
    set(1, 10);
    set(2, 20);
    set(3, 30);
    set(2, 200, 0, nullptr, target);
    HeapRecord_MoveAllIn(tree, owner, target, 0);
    EXPECT_EQ((Records{{2, 20}}), records(owner));
    EXPECT_EQ((Records{{2, 200}, {1, 10}, {3, 30}}), records(target));
    HeapRecord_MoveAllIn(tree, owner, target, 1);
    EXPECT_TRUE(records(owner).empty());
    EXPECT_EQ((Records{{1, 10}, {3, 30}, {2, 20}}), records(target));
    EXPECT_EQ(std::vector<int32_t>{200}, released);
}

std::vector<std::pair<intptr_t, intptr_t>> callbacks;
void note_callback(IdTree *, intptr_t a, intptr_t b) { callbacks.push_back({a, b}); }

TEST_F(HeapRecordTest, CountedRecordReleasesAtZero)
{
    HeapUsage before = CoreHost_HeapUsage();
    int32_t record = IdTree_NewNode(tree, sizeof(int32_t));
    ASSERT_NE(0, record);
    int32_t count = 2;
    Node_Write(tree, record, &count, sizeof count);
    Atom atom = Atom_Intern("onclick", 7, 0);
    Atom kept = Atom_Intern("onclick", 7, 0);   // a second reference kept by the test
    CountedRecordEntry entries[2] = {{atom, 1, note_callback, 2}, {nullptr, 3, note_callback, 4}};
    for (const CountedRecordEntry &entry : entries) {
        int32_t id = IdTree_NewNode(tree, sizeof entry);
        Node_Write(tree, id, &entry, sizeof entry);
        Node_Append(tree, record, id);
    }
    callbacks.clear();
    HeapRecord_Release(tree, record);
    EXPECT_TRUE(callbacks.empty());
    Node_Read(tree, record, &count, sizeof count);
    EXPECT_EQ(1, count);
    HeapRecord_Release(tree, record);
    EXPECT_EQ((std::vector<std::pair<intptr_t, intptr_t>>{{1, 2}, {3, 4}}), callbacks);
    EXPECT_EQ(1, Atom_AddRef(kept, -1) + 1);   // only the test's reference was left
    EXPECT_EQ(before, CoreHost_HeapUsage());
}

TEST(OriginRecord, CopyAndClear)
{
    OriginRecord source = {{3, -4}, {1, 2, 3, 4}}, destination;
    std::memset(&destination, 0xff, sizeof destination);
    OriginRecord_Copy(&destination, &source);
    EXPECT_EQ(0, std::memcmp(&source, &destination, sizeof source));
    OriginRecord_Copy(&destination, nullptr);
    const OriginRecord zero = {};
    EXPECT_EQ(0, std::memcmp(&zero, &destination, sizeof zero));
    EXPECT_EQ(20u, sizeof(OriginRecord));
}

}  // namespace
