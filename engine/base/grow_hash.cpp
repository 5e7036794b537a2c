// grow_hash.cpp: the chained hash table whose heads grow (see grow_hash.h).
//
// Invariants: every record of the table is in exactly one chain, that of
// its hash & mask; count is the number of records; heads is null exactly
// while the table has never held a record since it was made or freed.
#include "grow_hash.h"

#include <cassert>
#include <cstring>

namespace {

enum : uint32_t {
    FIRST_HEADS = 16,
    MOST_HEADS = 1u << 24,   // beyond this the chains grow instead
};

void *&link_of(const GrowHash *t, void *record) { return *(void **)((char *)record + t->link_offset); }

// The table's heads, locked: unlock with Heap_Unlock(t->heads).
void **lock_heads(GrowHash *t) { return (void **)Heap_Lock(t->heads); }

// Doubles the heads, each chain splitting into the two chains of its
// records' next hash bit, in its order. Out of memory changes nothing.
void grow(GrowHash *t)
{
    uint32_t old_count = t->mask + 1;
    if (old_count >= MOST_HEADS)
        return;
    HeapHandle grown = Heap_AllocHandle(2 * (int64_t)old_count * (int64_t)sizeof(void *), 1);
    if (!grown)
        return;
    void **to = (void **)Heap_Lock(grown);
    void **from = lock_heads(t);
    for (uint32_t b = 0; b < old_count; b++) {
        void **tail[2] = {&to[b], &to[b + old_count]};
        for (void *r = from[b]; r;) {
            void *next = link_of(t, r);
            void **&end = tail[(t->hash(t->context, r) & old_count) != 0];
            *end = r;
            link_of(t, r) = nullptr;
            end = &link_of(t, r);
            r = next;
        }
    }
    Heap_Unlock(t->heads);
    Heap_Unlock(grown);
    Heap_FreeHandleAndBlock(t->heads);
    t->heads = grown;
    t->mask = 2 * old_count - 1;
}

}  // namespace

void GrowHash_Init(GrowHash *table, int32_t link_offset, uint32_t (*hash)(void *context, const void *record),
                   void *context)
{
    *table = GrowHash{nullptr, 0, 0, link_offset, hash, context};
}

void GrowHash_Free(GrowHash *table)
{
    if (table->heads)
        Heap_FreeHandleAndBlock(table->heads);
    table->heads = nullptr;
    table->mask = 0;
    table->count = 0;
}

void *GrowHash_First(GrowHash *table, uint32_t hash)
{
    if (!table->heads)
        return nullptr;
    void *first = lock_heads(table)[hash & table->mask];
    Heap_Unlock(table->heads);
    return first;
}

void *GrowHash_Next(const GrowHash *table, const void *record)
{
    return link_of(table, (void *)record);
}

int GrowHash_Insert(GrowHash *table, void *record, uint32_t hash)
{
    assert(table->hash(table->context, record) == hash);
    if (!table->heads) {
        table->heads = Heap_AllocHandle(FIRST_HEADS * (int64_t)sizeof(void *), 1);
        if (!table->heads)
            return 0;
        table->mask = FIRST_HEADS - 1;
    } else if (table->count >= 2 * (table->mask + 1)) {
        grow(table);
    }
    void **heads = lock_heads(table);
    link_of(table, record) = heads[hash & table->mask];
    heads[hash & table->mask] = record;
    Heap_Unlock(table->heads);
    table->count++;
    return 1;
}

int GrowHash_Remove(GrowHash *table, void *record, uint32_t hash)
{
    if (!table->heads)
        return 0;
    void **heads = lock_heads(table);
    int found = 0;
    for (void **at = &heads[hash & table->mask]; *at; at = &link_of(table, *at)) {
        if (*at == record) {
            *at = link_of(table, record);
            found = 1;
            break;
        }
    }
    Heap_Unlock(table->heads);
    table->count -= (uint32_t)found;
    return found;
}

void *GrowHash_Iterate(GrowHash *table, uint32_t *position, void *record)
{
    if (record && link_of(table, record))
        return link_of(table, record);
    if (!table->heads)
        return nullptr;
    if (record)
        (*position)++;
    void **heads = lock_heads(table);
    void *next = nullptr;
    for (; !next && *position <= table->mask; (*position)++)
        next = heads[*position];
    Heap_Unlock(table->heads);
    if (next)
        (*position)--;
    return next;
}
