// grow_hash_test.cpp: the chained hash table whose heads grow: chains and
// their order through growth, removal, iteration, and out of memory.
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/grow_hash.h"
#include "support/growth_check.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"

namespace {

// A record as an owner keeps it: its key, its insertion number, the link.
struct Record {
    uint32_t key;
    int serial;
    void *link;
};

// The owner decides the hash; a key's hash is the key itself, so that tests
// can make keys share chains (and split them) at will.
uint32_t record_hash(void *, const void *record) { return ((const Record *)record)->key; }

class GrowHashTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        GrowHash_Init(&table, (int32_t)offsetof(Record, link), record_hash, nullptr);
    }
    void TearDown() override
    {
        GrowHash_Free(&table);
        EngineTest::TearDown();
    }
    // The serials of the records of a key, in chain order.
    std::vector<int> chain(uint32_t key)
    {
        std::vector<int> out;
        for (auto *r = (Record *)GrowHash_First(&table, key); r; r = (Record *)GrowHash_Next(&table, r))
            if (r->key == key)
                out.push_back(r->serial);
        return out;
    }
    GrowHash table;
};

// Records of one key come newest first, also after the heads double many
// times; every record is found under its own key only.
TEST_F(GrowHashTest, ChainsKeepTheirOrderAsTheHeadsGrow)
{
    std::vector<Record> records(5000);
    std::map<uint32_t, std::vector<int>> expected;   // newest first
    std::mt19937 random(7);
    for (int i = 0; i < (int)records.size(); i++) {
        records[i] = Record{(uint32_t)(random() % 700) * 37u, i, nullptr};
        ASSERT_EQ(1, GrowHash_Insert(&table, &records[i], records[i].key));
        auto &list = expected[records[i].key];
        list.insert(list.begin(), i);
    }
    EXPECT_EQ(records.size(), table.count);
    EXPECT_GE(table.mask + 1, records.size() / 2) << "the heads grew with the records";
    for (const auto &e : expected)
        ASSERT_EQ(e.second, chain(e.first)) << e.first;
    EXPECT_TRUE(chain(1).empty());
}

TEST_F(GrowHashTest, RemovalIterationAndFreeing)
{
    std::vector<Record> records(300);
    for (int i = 0; i < (int)records.size(); i++) {
        records[i] = Record{(uint32_t)i % 50, i, nullptr};
        ASSERT_EQ(1, GrowHash_Insert(&table, &records[i], records[i].key));
    }
    for (int i = 0; i < (int)records.size(); i += 3)
        EXPECT_EQ(1, GrowHash_Remove(&table, &records[i], records[i].key));
    EXPECT_EQ(0, GrowHash_Remove(&table, &records[0], records[0].key)) << "not there any more";
    Record stranger{7, -1, nullptr};
    EXPECT_EQ(0, GrowHash_Remove(&table, &stranger, 7));
    EXPECT_EQ(200u, table.count);
    std::set<int> seen;
    uint32_t position = 0;
    for (auto *r = (Record *)GrowHash_Iterate(&table, &position, nullptr); r;
         r = (Record *)GrowHash_Iterate(&table, &position, r))
        EXPECT_TRUE(seen.insert(r->serial).second) << r->serial;
    std::set<int> kept;
    for (int i = 0; i < (int)records.size(); i++)
        if (i % 3)
            kept.insert(i);
    EXPECT_EQ(kept, seen);
    GrowHash_Free(&table);
    EXPECT_EQ(nullptr, GrowHash_First(&table, 1));
    EXPECT_EQ(0u, table.count);
    position = 0;
    EXPECT_EQ(nullptr, GrowHash_Iterate(&table, &position, nullptr));
    ASSERT_EQ(1, GrowHash_Insert(&table, &records[1], records[1].key)) << "usable again after freeing";
    EXPECT_EQ((std::vector<int>{1}), chain(1));
}

// Only the first heads can fail an insertion; growth that finds no memory
// leaves the table correct.
TEST_F(GrowHashTest, OutOfMemory)
{
    std::vector<Record> records(200);
    MemorySweep([&] {
        GrowHash_Free(&table);
        for (int i = 0; i < (int)records.size(); i++) {
            records[i] = Record{(uint32_t)i, i, nullptr};
            if (!GrowHash_Insert(&table, &records[i], records[i].key)) {
                EXPECT_EQ(0, i) << "only the first insertion needs memory";
                return false;
            }
        }
        for (int i = 0; i < (int)records.size(); i++)
            EXPECT_EQ((std::vector<int>{i}), chain((uint32_t)i));
        GrowHash_Free(&table);
        return true;
    });
    // With the heads made and no memory left, the heads cannot double: the
    // chains just get longer.
    GrowHash_Free(&table);
    ASSERT_EQ(1, GrowHash_Insert(&table, &records[0], records[0].key));
    uint32_t heads = table.mask + 1;
    {
        HeapFiller filler;
        for (int i = 1; i < (int)records.size(); i++)
            ASSERT_EQ(1, GrowHash_Insert(&table, &records[i], records[i].key));
        EXPECT_EQ(heads, table.mask + 1);
        for (int i = 0; i < (int)records.size(); i++)
            EXPECT_EQ((std::vector<int>{i}), chain((uint32_t)i));
    }
}

// Inserting and finding 8 times as many records takes about 8 times as long.
// Each record is found as an owner finds it, by walking its chain, so a table
// whose heads stopped growing gives a ratio of 30 to 60. Both sizes stay in the
// processor's caches: at 160,000 records the scattered look-ups miss the
// cache far more often than at 20,000, which alone took a linear table's
// ratio to between 10 and 16 on a busy machine.
TEST_F(GrowHashTest, CostIsLinearInTheRecords)
{
    std::string report;
    EXPECT_TRUE(Growth_IsLinear(
        [&](int64_t n) {
            std::vector<Record> records((size_t)n);
            GrowHash t;
            GrowHash_Init(&t, (int32_t)offsetof(Record, link), record_hash, nullptr);
            for (int64_t i = 0; i < n; i++) {
                records[(size_t)i] = Record{(uint32_t)i * 2654435761u, (int)i, nullptr};
                ASSERT_EQ(1, GrowHash_Insert(&t, &records[(size_t)i], records[(size_t)i].key));
            }
            for (int64_t i = 0; i < n; i++) {
                const Record *at = (const Record *)GrowHash_First(&t, records[(size_t)i].key);
                while (at && at->key != records[(size_t)i].key)
                    at = (const Record *)GrowHash_Next(&t, at);
                ASSERT_EQ(&records[(size_t)i], at);
            }
            GrowHash_Free(&t);
        },
        4000, &report))
        << report;
}

}  // namespace
