// hash_table.cpp: set-up, lookup and removal in owner-kept chained hash tables.
//
// Every element is reached through the owner's lock callback and released
// with unlock before the next one is touched, so at most one element (two
// while a predecessor's link is rewritten) is locked at any time and nothing
// here allocates.
//
// HashTable_Init fills a table's fields from the owner's geometry and its
// constant callback record and empties the buckets.
#include "hash_table.h"

#include <cassert>
#include <cstddef>
#include <cstring>

static uint32_t bucket_of(const HashTable *table, uint32_t hash)
{
    assert(table->bucket_count > 0);
    if (table->mask != 0)
        return hash & (uint32_t)(uint16_t)table->mask;
    return hash % (uint32_t)table->bucket_count;
}

static uint32_t read_link(const HashTable *table, const void *element)
{
    uint32_t link;
    std::memcpy(&link, (const char *)element + table->link_offset, sizeof link);
    return link;
}

static void write_link(const HashTable *table, void *element, uint32_t link)
{
    std::memcpy((char *)element + table->link_offset, &link, sizeof link);
}

// The link word of element `id`, read under a lock.
static uint32_t next_of(HashTable *table, uint32_t id)
{
    const void *element = table->lock(table->element_context, id);
    uint32_t link = read_link(table, element);
    table->unlock(table->element_context, id);
    return link;
}

void HashTable_Init(HashTable *table, uint32_t *buckets, int32_t bucket_count, int32_t link_offset,
                    const HashTableOps *ops, void *element_context, void *key_context)
{
    ptrdiff_t offset = (char *)buckets - (char *)table;
    assert(bucket_count >= 1 && bucket_count <= INT16_MAX);
    assert(offset >= (ptrdiff_t)sizeof(HashTable) && offset <= INT16_MAX);
    assert(link_offset >= 0 && link_offset <= INT16_MAX);
    bool power_of_two = (bucket_count & (bucket_count - 1)) == 0;
    *table = HashTable{(int16_t)offset, (int16_t)bucket_count, (int16_t)(power_of_two ? bucket_count - 1 : 0),
                       (int16_t)link_offset, element_context, key_context,
                       ops->element_key, ops->element_hash, ops->lookup_hash,
                       ops->compare, ops->lock, ops->unlock};
    std::memset(buckets, 0, (size_t)bucket_count * sizeof *buckets);
}

uint32_t HashTable_Lookup(HashTable *table, const void *key, uint32_t *bucket_out)
{
    uint32_t hash = table->lookup_hash(key);
    uint32_t bucket = bucket_of(table, hash);
    if (bucket_out)
        *bucket_out = bucket;
    uint32_t id = HashTable_Buckets(table)[bucket];
    while (id != 0) {
        const void *element = table->lock(table->element_context, id);
        int equal = table->compare(table->key_context, table->element_key(element), key, hash);
        uint32_t next = read_link(table, element);
        table->unlock(table->element_context, id);
        if (equal)
            return id;
        id = next;
    }
    return 0;
}

int HashTable_Remove(HashTable *table, uint32_t id)
{
    if (id == 0)
        return 0;
    const void *element = table->lock(table->element_context, id);
    uint32_t hash = table->element_hash(table->key_context, table->element_key(element));
    uint32_t successor = read_link(table, element);
    table->unlock(table->element_context, id);

    uint32_t *head = &HashTable_Buckets(table)[bucket_of(table, hash)];
    if (*head == id) {
        *head = successor;
        return 1;
    }
    uint32_t previous = *head;
    while (previous != 0) {
        uint32_t next = next_of(table, previous);
        if (next == id) {
            void *writable = table->lock(table->element_context, previous);
            write_link(table, writable, successor);
            table->unlock(table->element_context, previous);
            return 1;
        }
        previous = next;
    }
    return 0;
}
