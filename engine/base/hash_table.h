// hash_table.h: chained hash tables over elements their owners keep.
//
// The table does not hold its elements: they live wherever their owner keeps
// them (list pools, node heaps, movable records) and are named by non-zero
// 32-bit ids. The owner embeds a HashTable at the start of its own record,
// followed somewhere in that record by the bucket array, and fills the
// callbacks through which the table reaches an element. Each bucket holds the
// id of the first element of its chain (0 = empty); each element holds the
// id of the next one in a 32-bit link word at link_offset (0 ends the chain).
//
// Insertion is the owner's: after a lookup that found nothing, the new
// element's link = buckets[bucket] and buckets[bucket] = the new element's
// id, with the bucket index that the lookup gave out.
#pragma once

#include <cstdint>

struct HashTable {
    int16_t bucket_offset;  // bytes from the start of this record to the bucket array
    int16_t bucket_count;   // buckets in the array, >= 1
    int16_t mask;           // non-zero: bucket = hash & mask; 0: hash % bucket_count
    int16_t link_offset;    // bytes from an element's start to its 32-bit next-element id
    void *element_context;  // handed to lock and unlock
    void *key_context;      // handed to element_hash and compare

    // The key inside a locked element (valid while the element stays locked).
    const void *(*element_key)(const void *element);
    // The hash of an element's key (must agree with lookup_hash for equal keys).
    uint32_t (*element_hash)(void *key_context, const void *element_key);
    // The hash of a key being looked up.
    uint32_t (*lookup_hash)(const void *key);
    // Non-zero when the element's key equals the looked-up key of hash `hash`.
    int (*compare)(void *key_context, const void *element_key, const void *lookup_key,
                   uint32_t hash);
    // Locks element `id` and returns its address; unlock releases it again.
    void *(*lock)(void *element_context, uint32_t id);
    void (*unlock)(void *element_context, uint32_t id);
};

// The callbacks of one kind of table (what HashTable holds), kept by the
// owner in one constant record per kind and copied in by HashTable_Init.
struct HashTableOps {
    const void *(*element_key)(const void *element);
    uint32_t (*element_hash)(void *key_context, const void *element_key);
    uint32_t (*lookup_hash)(const void *key);
    int (*compare)(void *key_context, const void *element_key, const void *lookup_key, uint32_t hash);
    void *(*lock)(void *element_context, uint32_t id);
    void (*unlock)(void *element_context, uint32_t id);
};

// Sets up an empty table: `bucket_count` buckets (1 to 32767) at `buckets`,
// which lie in the owner's record after the table and within 32767 bytes
// of its start, all emptied; a power-of-two count is bucketed by mask, any
// other by modulo. link_offset is the element's link word (see above).
void HashTable_Init(HashTable *table, uint32_t *buckets, int32_t bucket_count, int32_t link_offset,
                    const HashTableOps *ops, void *element_context, void *key_context);

// The bucket array inside the owner's record.
inline uint32_t *HashTable_Buckets(HashTable *table)
{
    return (uint32_t *)((char *)table + table->bucket_offset);
}

// The id of the first element whose key equals `key`, or 0. The bucket index
// of the key goes to *bucket_out when it is not null (also when nothing is
// found, for the owner's insertion).
uint32_t HashTable_Lookup(HashTable *table, const void *key, uint32_t *bucket_out);
// Unlinks element `id` from its chain: 1, or 0 when it is not in the chain
// its key hashes to. The element's own link word is left as it was.
int HashTable_Remove(HashTable *table, uint32_t id);
