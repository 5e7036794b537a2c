// saved_page_index.h: the index of pages kept by auto-cruise.
//
// Auto-cruise keeps the pages it fetches in files, each holding one or
// more saved pages (page_store.h). The index records, for every page URL,
// the kept copies: the file, where the copy's bytes lie in it, when it was
// fetched and the caching facts of the response, so that a later request
// can be served from the copy (kept_pages.h). The user interface fills it
// from its index file at start and writes it back through the two image
// operations below.
//
// The index is an IdTree of its own: root -> groups {hash link, page URL}
// -> entries (a KeptPageRecord body each). New groups and entries go in
// first, so the most recently added comes first. Groups are also found
// through a 256-bucket hash table keyed by the URL atom (same atom = same
// key). The entries of one file form a chain through their older and
// newer links, in the order they were written to the file; the entry
// without an older link is the chain's head.
//
// Ownership: a group holds one reference on its URL, an entry one on its
// file atom and its own copies of the two texts. The index lives in the
// engine context from start step 26 to term (SavedPageIndex_Term).
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/dates.h"
#include "engine/base/hash_table.h"
#include "engine/base/id_tree.h"
#include "engine/core/page_store.h"
#include "engine/net/http_handler.h"

struct EngineContext;
struct ResourceLoader;

// Entry flags (word 0 of a KeptPageRecord).
enum : uint32_t {
    KEPT_DROPPED = 0x1,           // the copy is no longer usable
    KEPT_NEW = 0x2,               // added while the mode had KEPT_MODE_MARK_NEW
    KEPT_STORED_AGAIN = 0x4,      // stored again through the cache path
    KEPT_COLLECTION_BITS = 0xFF0, // from the saved entry's collection flags
    KEPT_MARKS = 0xFF2,           // cleared by SavedPageIndex_ClearMarks
    KEPT_INCOMPLETE = 0x10000,    // the response's caching bits 16, 2 and 4
    KEPT_NO_CACHE = 0x20000,
    KEPT_NO_STORE = 0x40000,
    KEPT_EXPIRES = 0x80000,       // freshness kind 1: the expiry words are valid
    KEPT_REVALIDATE = 0x100000,   // freshness kind 2
    KEPT_ALIAS_OTHER = 0x200000,  // an alias of another URL's copy, kind other than 1
    KEPT_ALIAS_PART = 0x400000,   // an alias of kind 1
    KEPT_ALIAS = 0x600000,
    KEPT_STORED_FLAGS = 0xFFFF0000u,  // the flag bits an index image keeps
};

// The index's mode word (the engine's saved-page mode).
enum : uint32_t {
    KEPT_MODE_OFF = 1,            // the value 1: the HTTP handler's own cache operations
    KEPT_MODE_CACHE = 0x1,        // bit 0: the ordinary cache may answer too
    KEPT_MODE_OFFLINE = 0x2,      // bit 1: offline browsing, kept pages answer
    KEPT_MODE_MARK_NEW = 0x4,     // bit 2: mark new entries, prefer new kept copies
};

enum : int32_t {
    KEPT_WHOLE_FILE = 0x7FFFFFFF, // an end offset: to the end of the file
    KEPT_CLEARED_MODE = 0x10000,  // the mode word of a cleared record
};

// The 16-word body of an entry, also the record handed to the add and get
// operations.
struct KeptPageRecord {
    uint32_t flags;               // KEPT_*
    Atom file;                    // the kept file's path or URL; an entry holds a reference
    uint32_t check;               // the file's check value, the same in every entry of a file
    uint32_t mode;                // the file set's mode word (format, version); 0x10000 cleared
    int32_t older;                // older entry of the same file, 0 for the chain's head
    int32_t newer;                // newer entry of the same file, 0 for the last
    int32_t start;                // first byte of the copy in the file, -1 none
    int32_t end;                  // end of the copy's bytes, -1 none, KEPT_WHOLE_FILE to the end
    DateTime date;                // when the copy was fetched; zero none
    DateTime expiry;              // valid with KEPT_EXPIRES
    int32_t data_length;          // -1 unknown
    int32_t status;               // HTTP status code of the response
    HandleString etag;            // or null
    HandleString last_modified;   // or null
};

// The cache operations the index can put into the HTTP handler: its
// decision operation, then the cache-operation slots.
struct KeptCacheOps {
    NetCacheCheckFn decide;
    HttpCacheOps ops;
};

enum { KEPT_GROUP_BUCKETS = 256 };

struct SavedPageIndex {
    HashTable groups;             // the group table; its buckets follow
    uint32_t buckets[KEPT_GROUP_BUCKETS];
    IdTree tree;                  // groups and entries
    int32_t root;                 // root node id
    SavedPageCallbacks set_callbacks;  // for the embedded set
    SavedPageSet set;             // reads kept files (kept_pages.h)
    uint32_t mode;                // KEPT_MODE_*; 1 at start
    ResourceLoader *loader;       // its flags and the handler's default lifetime judge freshness
    NetContext *handler;          // the HTTP handler whose cache operations are replaced, or null
    KeptCacheOps cache_sets[2];   // 0 the kept-page hooks, 1 the handler's own
    // The file's check value (for example its size and time), or null.
    uint32_t (*file_check)(void *context, Atom file);
    // Called with the file and its check value for each block read or measured, or null.
    void (*block_seen)(void *context, Atom file, uint32_t check);
    void *callback_context;       // handed to both
    int32_t current;              // the last entry added for the file being written, 0 none
};

// An image transfer: one file block per SavedPageIndex_Write; any number
// of blocks per SavedPageIndex_Read.
struct SavedPageIndexCursor {
    SavedPageIndex *index;
    int32_t state;                // 0 before a block, 1 inside it, 2 finished (writing)
    HandleString prefix;          // put before every file name read, or null (the caller's)
    Atom file;                    // the block's file (writing: the caller's; reading: one reference)
    int32_t form;                 // 1 current, 0 older (reading)
    uint32_t check;               // the block's check value
    int32_t first;                // writing: the chain head to write
    int32_t next;                 // writing: the entry to resume at (0: the end word); reading: the previous entry
};

// The image's marker, F1 F0 F0 F0 as a little-endian word.
constexpr uint32_t KEPT_IMAGE_MARKER = 0xF0F0F0F1u;

// ---- Life cycle ----

// Sets up the tree, the root and the group table; mode 1, no callbacks, no
// handler, no current entry, both cache-operation sets empty (the engine
// context fills them). 1, or 0 with nothing kept. `callbacks` may be null
// (copied for the embedded set).
[[nodiscard]] int SavedPageIndex_Init(SavedPageIndex *index, const SavedPageCallbacks *callbacks,
                                      ResourceLoader *loader);
// Removes every group and frees the tree.
void SavedPageIndex_Term(SavedPageIndex *index);

// ---- Groups and entries ----

// A group for the URL (one reference taken) first among the root's
// children and in the group table, or 0.
int32_t SavedPageIndex_AddGroup(SavedPageIndex *index, Atom url);
// The URL's group, or 0.
int32_t SavedPageIndex_FindGroup(SavedPageIndex *index, Atom url);
// An entry first in the group with the record's words (newer link 0), a
// reference on the file and copies of the texts; the older entry's newer
// link becomes the new id; KEPT_NEW under KEPT_MODE_MARK_NEW. 0 when out of memory.
int32_t SavedPageIndex_AddEntry(SavedPageIndex *index, int32_t group, const KeptPageRecord *record);
// Records a copy of the URL: an entry of its group with the record's file,
// check, mode, start and end is rebuilt from the record (its date only with
// take_date); else a new entry is added. The entry id, or 0 (no file, out
// of memory; a group left empty is removed).
int32_t SavedPageIndex_Put(SavedPageIndex *index, Atom url, const KeptPageRecord *record, int take_date);
// The group's first entry with the record's file, check, mode, start and end, or 0.
int32_t SavedPageIndex_FindEntry(SavedPageIndex *index, int32_t group, const KeptPageRecord *record);
// The group's first entry after `after` (0: from the first) of the file, or 0.
int32_t SavedPageIndex_FindEntryByFile(SavedPageIndex *index, int32_t group, Atom file, int32_t after);
// The copy to serve for the URL: the latest dated entry not superseded
// (superseded too with include); none dated: the group's first entry; 0
// when the URL has none.
int32_t SavedPageIndex_FindNewest(SavedPageIndex *index, Atom url, int include_superseded);
// 1 when the entry is an alias that another copy of its chain stands for;
// *head_out: 1 when its walk ended at the chain's head.
int SavedPageIndex_IsSuperseded(SavedPageIndex *index, int32_t entry, int *head_out);
// The entry's words (newer link 0); the file and the texts are lent.
void SavedPageIndex_GetEntry(SavedPageIndex *index, int32_t entry, KeptPageRecord *out);
// The entry's caching facts; the texts copied (caller frees with
// CacheControl_Clear) or lent. 0, or -6 with nothing held.
[[nodiscard]] int SavedPageIndex_GetCacheControl(SavedPageIndex *index, int32_t entry, int copy_texts,
                                                 CacheControlInfo *out);
// The page URL of the entry's group (no reference added).
Atom SavedPageIndex_EntryUrl(SavedPageIndex *index, int32_t entry);
// Clears KEPT_MARKS of every entry.
void SavedPageIndex_ClearMarks(SavedPageIndex *index);
// Unless keep: releases the file and texts and joins the chain around the
// record. Then the record is a cleared one.
void SavedPageIndex_ClearEntry(SavedPageIndex *index, KeptPageRecord *record, int keep);
// Clears and frees the entry; with drop_empty_group a group left empty goes too.
void SavedPageIndex_RemoveEntry(SavedPageIndex *index, int32_t entry, int drop_empty_group);
void SavedPageIndex_RemoveGroup(SavedPageIndex *index, int32_t group);
// Removes every group.
void SavedPageIndex_Clear(SavedPageIndex *index);
// how 0: marks the first live chain of the file dropped. how 1: removes
// every entry of the file, and groups left empty.
void SavedPageIndex_DropFile(SavedPageIndex *index, Atom file, int how);
// Sets the check value of the file's first live chain.
void SavedPageIndex_SetMark(SavedPageIndex *index, Atom file, uint32_t value);
// The next live chain head after `entry` (0: from the start) in group and
// entry order: 1 with *group_out and *entry_out, or 0 at the end.
int SavedPageIndex_Next(SavedPageIndex *index, int32_t entry, int32_t *group_out, int32_t *entry_out);

// ---- The index image (re3psc.dat) ----
//
// All numbers u32 little-endian. The image is a sequence of file blocks:
//   marker F1 F0 F0 F0 (absent: the older form), file name length F (>= 1),
//   the name, one record per entry in chain order, a 0 word.
// Record, current form:
//   OFFSET SIZE  CONTENT
//   0      4     record length R = 52 + U + T1 + T2 (+ 8 with an expiry)
//   4      4     URL length U (>= 1)
//   8      4     ETag length T1
//   12     4     Last-Modified length T2
//   16     U     the page URL
//   16+U   4     flags: two zero bytes, then bytes 2 and 3 of the flags word
//   20+U   24    check, mode, start, end, date days, date milliseconds
//   44+U   8     data length, status
//   52+U   8     expiry days, milliseconds (only with KEPT_EXPIRES)
//   ...    T1    ETag, then T2 Last-Modified (no NUL)
// Record, older form: U, the URL, the 24 bytes; nothing else (flags 0).
//
//   SavedPageIndexCursor c = {index};
//   for (int32_t g, e = 0; SavedPageIndex_Next(index, e, &g, &e);) {
//       c.state = 0; c.file = <e's file>; c.first = e;
//       while ((n = SavedPageIndex_Write(index, &c, buffer, size)) > 0) <store n bytes>;
//   }

// Writes the cursor's file block. No buffer: the size of the whole block
// (and the block callback is told). With a buffer: the bytes of the whole
// records that fit, -2 when not even one fits, 0 when the block is done.
int64_t SavedPageIndex_Write(SavedPageIndex *index, SavedPageIndexCursor *cursor, char *buffer, int64_t size);
// Takes as many whole items of the image as the bytes hold: the bytes
// taken, 0 for no bytes, -2 when not one item is complete (offer them
// again with more), -1 malformed, -6 out of memory.
int64_t SavedPageIndex_Read(SavedPageIndex *index, SavedPageIndexCursor *cursor, const char *bytes, int64_t count);
// Releases what a reading cursor holds.
void SavedPageIndex_EndRead(SavedPageIndexCursor *cursor);

// ---- The engine's crawl mode ----

// Stores the mode (clearing the marks when the old or new mode has
// KEPT_MODE_MARK_NEW) and puts the selected cache-operation set into the
// attached handler: its own for mode 1, the kept-page hooks otherwise.
void Engine_SetCrawlMode(EngineContext *ctx, uint32_t mode);
