// Tests of the owner-kept chained hash table.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/hash_table.h"

namespace {

// An element as an owner might keep it: the key, then the link word.
struct Element {
    uint32_t key;
    uint32_t link;
};

// The owner: table record first, bucket array inside the same record.
struct Owner {
    HashTable table;
    uint32_t padding;
    uint32_t buckets[32];
    Element elements[16];   // element id n is elements[n - 1]
    int locked;             // locks held now
    int max_locked;         // most locks held at once
    int key_context_seen;   // key context handed correctly every time
};

const void *element_key(const void *element) { return &((const Element *)element)->key; }

// Keys hash to key / 10, so 10..19 share a chain; the key FORCED hashes to
// forced_hash (for choosing any hash from a test).
const uint32_t FORCED = 0xFFFFFFFF;
uint32_t forced_hash;
uint32_t key_hash(uint32_t key) { return key == FORCED ? forced_hash : key / 10; }

uint32_t element_hash(void *key_context, const void *key)
{
    ((Owner *)key_context)->key_context_seen++;
    return key_hash(*(const uint32_t *)key);
}

uint32_t lookup_hash(const void *key) { return key_hash(*(const uint32_t *)key); }

int compare(void *key_context, const void *element_key, const void *lookup_key, uint32_t hash)
{
    Owner *owner = (Owner *)key_context;
    owner->key_context_seen++;
    EXPECT_EQ(key_hash(*(const uint32_t *)lookup_key), hash);
    return *(const uint32_t *)element_key == *(const uint32_t *)lookup_key;
}

void *lock(void *context, uint32_t id)
{
    Owner *owner = (Owner *)context;
    EXPECT_TRUE(id >= 1 && id <= 16) << id;
    if (++owner->locked > owner->max_locked)
        owner->max_locked = owner->locked;
    return &owner->elements[id - 1];
}

void unlock(void *context, uint32_t) { ((Owner *)context)->locked--; }

class HashTableTest : public ::testing::Test {
protected:
    Owner owner{};

    // A table of `count` buckets, which must be bucketed by `mask` (0:
    // modulo).
    void Setup(int16_t count, int16_t mask)
    {
        static const HashTableOps kOps = {element_key, element_hash, lookup_hash, compare, lock, unlock};
        HashTable_Init(&owner.table, owner.buckets, count, (int32_t)offsetof(Element, link), &kOps, &owner, &owner);
        ASSERT_EQ(mask, owner.table.mask) << count;
    }

    // The owner's insertion: a lookup that finds nothing gives the bucket.
    void Insert(uint32_t id, uint32_t key)
    {
        owner.elements[id - 1].key = key;
        uint32_t bucket = 99;
        ASSERT_EQ(0u, HashTable_Lookup(&owner.table, &key, &bucket));
        owner.elements[id - 1].link = HashTable_Buckets(&owner.table)[bucket];
        HashTable_Buckets(&owner.table)[bucket] = id;
    }

    uint32_t Find(uint32_t key) { return HashTable_Lookup(&owner.table, &key, nullptr); }

    void TearDown() override { EXPECT_EQ(0, owner.locked); }
};

TEST_F(HashTableTest, BucketByMaskOrUnsignedModulo)
{
    struct Case {
        int16_t count, mask;
        uint32_t hash, bucket;
    } cases[] = {
        {7, 0, 100, 2},
        {32, 31, 100, 4},
        {7, 0, 0x80000000u, 2},    // unsigned: 2^31 mod 7
        {7, 0, 0xFFFFFFFFu, 3},
        {32, 31, 0xFFFFFFFFu, 31},
        {1, 0, 12345, 0},
    };
    for (const Case &c : cases) {
        Setup(c.count, c.mask);
        forced_hash = c.hash;
        uint32_t key = FORCED, bucket = 99;
        EXPECT_EQ(0u, HashTable_Lookup(&owner.table, &key, &bucket));
        EXPECT_EQ(c.bucket, bucket) << "hash " << c.hash << " mask " << c.mask;
    }
}

TEST_F(HashTableTest, SetUpEmptiesTheOwnersBuckets)
{
    for (uint32_t &b : owner.buckets)
        b = 0xdeadbeefu;
    Setup(32, 31);
    EXPECT_EQ(owner.buckets, HashTable_Buckets(&owner.table));
    for (uint32_t b : owner.buckets)
        EXPECT_EQ(0u, b);
    EXPECT_EQ(0u, Find(10));
    Insert(1, 10);
    EXPECT_EQ(1u, Find(10));
}

TEST_F(HashTableTest, LookupWalksTheChain)
{
    Setup(7, 0);
    Insert(1, 10);
    Insert(2, 11);
    Insert(3, 12);
    Insert(4, 25);
    EXPECT_EQ(3u, owner.buckets[1]);   // newest first
    EXPECT_EQ(1u, Find(10));
    EXPECT_EQ(2u, Find(11));
    EXPECT_EQ(3u, Find(12));
    EXPECT_EQ(4u, Find(25));
    EXPECT_EQ(0u, Find(13));           // same chain, not there
    EXPECT_EQ(0u, Find(30));           // empty bucket
    EXPECT_EQ(1, owner.max_locked);
    EXPECT_GT(owner.key_context_seen, 0);
}

TEST_F(HashTableTest, Remove)
{
    Setup(32, 31);
    Insert(1, 10);
    Insert(2, 11);
    Insert(3, 12);
    Insert(4, 13);
    Insert(5, 20);
    // chain of bucket 1: 4 -> 3 -> 2 -> 1

    EXPECT_EQ(1, HashTable_Remove(&owner.table, 4));   // the head
    EXPECT_EQ(3u, owner.buckets[1]);
    EXPECT_EQ(1, HashTable_Remove(&owner.table, 2));   // the middle
    EXPECT_EQ(1u, owner.elements[2].link);
    EXPECT_EQ(1, HashTable_Remove(&owner.table, 1));   // the tail
    EXPECT_EQ(0u, owner.elements[2].link);
    EXPECT_EQ(0, HashTable_Remove(&owner.table, 2));   // already gone
    EXPECT_EQ(0, HashTable_Remove(&owner.table, 0));
    EXPECT_LE(owner.max_locked, 2);

    EXPECT_EQ(3u, Find(12));
    EXPECT_EQ(5u, Find(20));
    for (uint32_t key : {10u, 11u, 13u})
        EXPECT_EQ(0u, Find(key)) << key;

    EXPECT_EQ(1, HashTable_Remove(&owner.table, 3));   // the last one
    EXPECT_EQ(0u, owner.buckets[1]);
    EXPECT_EQ(5u, owner.buckets[2]);
}

TEST_F(HashTableTest, RemoveOfAnElementNeverInserted)
{
    Setup(7, 0);
    Insert(1, 10);
    owner.elements[5] = Element{14, 0};   // same bucket, not linked
    EXPECT_EQ(0, HashTable_Remove(&owner.table, 6));
    EXPECT_EQ(1u, owner.buckets[1]);
    EXPECT_EQ(1u, Find(10));
}

}  // namespace
