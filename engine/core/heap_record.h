// heap_record.h: typed records hung under owner nodes, and origin records.
//
// Windows, frames, documents and history entries carry small typed records
// that other modules attach to them. All of them live in one IdTree (the
// record tree): an owner is an empty node, and each record is a child node
// whose body starts with a HeapRecord header. At most one record of a kind
// is kept per owner by HeapRecord_Set.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/base/id_tree.h"

struct DocumentFrame;

struct HeapRecord;
typedef void (*HeapRecordReleaseFn)(HeapRecord *record);
// Fills the destination body from the source record; non-zero on success.
typedef int (*HeapRecordCopyFn)(const HeapRecord *source, HeapRecord *destination);

enum : int16_t { HEAP_RECORD_CLONED = 1 };  // flags value: goes along with filtered clones

// The header of a record; the kind-specific body follows it. 16 bytes on the
// 32-bit machine; here the two function pointers make it larger, and `size`
// counts the native header.
struct HeapRecord {
    uint32_t kind;                // at most one record per kind and owner (HeapRecord_Set)
    HeapRecordReleaseFn release;  // called with the record before its node is freed; may be null
    int16_t flags;                // HEAP_RECORD_CLONED
    int16_t size;                 // bytes of the whole record, header included
    HeapRecordCopyFn copy;        // null: clones are byte copies
};

// An entry of a counted record: {Atom or none, argument 1, callback, argument 2}.
typedef void (*CountedRecordFn)(IdTree *tree, intptr_t argument1, intptr_t argument2);
struct CountedRecordEntry {
    HeapHandle atom;
    intptr_t argument1;
    CountedRecordFn callback;
    intptr_t argument2;
};

// Where a user action began: two 16-bit fields, then four words; all zero
// means the action has no such origin. Copied verbatim. field[0] is the
// kind of origin (read as signed); field[1] holds ORIGIN_* bits.
struct OriginRecord {
    int16_t field[2];
    int32_t word[4];
};
// OriginRecord::field[1] bits. ORIGIN_USER_INPUT: the action came from
// the user's own key or pointer input (a trusted page event); a load or
// new window asked for without it was caused by a page's script, and the
// user interface may refuse it.
enum : int16_t { ORIGIN_USER_INPUT = 0x1 };

int32_t HeapRecord_Find(IdTree *tree, uint32_t kind, int32_t owner);
// Replaces the owner's record of the same kind by a copy of `record`
// (record->size bytes), appended last. Id, or 0 when no node could be had
// (the old record is gone then).
int32_t HeapRecord_Set(IdTree *tree, const HeapRecord *record, int32_t size, int32_t owner);
void HeapRecord_Free(IdTree *tree, int32_t id);
void HeapRecord_FreeAll(IdTree *tree, int32_t owner);
// A new owner (in the tree of the frame's engine context) with copies of
// the owner's records, in order; with filter only those flagged
// HEAP_RECORD_CLONED. 0 on failure, with nothing left behind.
int32_t HeapRecord_CloneAll(DocumentFrame *frame, int32_t owner, int filter);
int32_t HeapRecord_CloneAllIn(IdTree *tree, int32_t owner, int filter);
// Moves every record of from_owner under to_owner (appended). A kind the
// target already has: with replace the target's record is freed, else the
// record stays where it was.
void HeapRecord_MoveAll(DocumentFrame *frame, int32_t from_owner, int32_t to_owner, int replace);
void HeapRecord_MoveAllIn(IdTree *tree, int32_t from_owner, int32_t to_owner, int replace);
// Adds one reference to a counted record (its body's first word is the count).
void HeapRecord_AddRef(IdTree *tree, int32_t id);
// Drops one reference of a counted record; at zero its entries are released
// (Atom, callback) and the record is freed.
void HeapRecord_Release(IdTree *tree, int32_t id);
// Copies 20 bytes; with no source, clears the destination.
void OriginRecord_Copy(OriginRecord *destination, const OriginRecord *source);

// A "javascript:" URL waiting for a frame's empty document (kind 20001,
// under the frame's pending_records): the document viewer queues the URL as
// a script source job once that document is in place, then frees the record.
enum : uint32_t { HEAP_RECORD_JAVASCRIPT_URL = 20001 };
struct JavascriptUrlRecord {
    HeapRecord head;              // kind HEAP_RECORD_JAVASCRIPT_URL; its release drops the URL
    HeapHandle url;               // the URL's Atom, one reference
    OriginRecord origin;          // who asked
    int32_t charset;              // CharsetId of the URL
};
// Fills a record that holds a new reference on url.
void JavascriptUrlRecord_Init(JavascriptUrlRecord *record, HeapHandle url, const OriginRecord *origin,
                              int32_t charset);
