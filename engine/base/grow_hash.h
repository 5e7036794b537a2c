// grow_hash.h: a chained hash table whose chain heads grow with its load.
//
// The records are the owner's (nodes of a node heap, entries of fixed
// blocks: anything that does not move while it is in the table) and carry
// the chain link themselves, a pointer at link_offset. The table holds only
// the chain heads, in a movable block that doubles once the records
// outnumber the heads twice, so that a chain stays short however many
// records come; when it doubles, each chain splits into two in its order,
// so records of equal keys keep their order. The owner's hash function
// gives a record's hash again for that split, and must give the hash the
// record was inserted with. Growth that finds no memory leaves the table
// as it was, still correct; only the first heads can fail an insertion.
//
// Usage:
//     GrowHash t;
//     GrowHash_Init(&t, offsetof(Rec, link), rec_hash, owner);
//     for (Rec *r = (Rec *)GrowHash_First(&t, h); r; r = (Rec *)GrowHash_Next(&t, r))
//         if (equal(r, key)) ...                     // the chain of hash h
//     if (!GrowHash_Insert(&t, record, h)) ...       // out of memory
//     GrowHash_Remove(&t, record, h);
//     GrowHash_Free(&t);                             // the heads; the records stay the owner's
#pragma once

#include <cstdint>

#include "handle_heap.h"

struct GrowHash {
    HeapHandle heads;        // mask + 1 chain heads (record pointers, null ends), null while empty
    uint32_t mask;           // heads - 1 (a power of two)
    uint32_t count;          // records in the table
    int32_t link_offset;     // bytes from a record's start to its `void *` chain link
    uint32_t (*hash)(void *context, const void *record);   // a record's hash, as it was inserted
    void *context;           // handed to hash
};

// An empty table (nothing allocated).
void GrowHash_Init(GrowHash *table, int32_t link_offset, uint32_t (*hash)(void *context, const void *record),
                   void *context);
// Frees the heads; the records are left to their owner. The table is empty
// afterwards and may be used again.
void GrowHash_Free(GrowHash *table);

// The first record of the chain of `hash`, or null; the chain holds every
// record of that hash (and others), newest first.
void *GrowHash_First(GrowHash *table, uint32_t hash);
// The record after `record` in its chain, or null.
void *GrowHash_Next(const GrowHash *table, const void *record);
// Puts the record at the head of its chain: 1, or 0 when the first heads
// cannot be made (the record is not in the table then).
[[nodiscard]] int GrowHash_Insert(GrowHash *table, void *record, uint32_t hash);
// Takes the record out of its chain: 1, or 0 when it is not there.
int GrowHash_Remove(GrowHash *table, void *record, uint32_t hash);
// Every record in turn: start with *position 0 and record null; returns the
// next record, or null at the end. The table must not change meanwhile.
void *GrowHash_Iterate(GrowHash *table, uint32_t *position, void *record);
