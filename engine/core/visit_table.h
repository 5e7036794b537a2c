// visit_table.h: the visited URLs with their titles and last-visit times.
//
// A VisitTable keeps one BrowserVisit per URL in a list from the newest
// (head) to the oldest (tail), hashed by the URL atom for the visited test
// of link styling. Every window class embeds one; the primary class's table
// is the engine's visit table, which the user interface saves at shut-down
// as a package-data image of "BrowserVisit" items (file RE3.vis) and hands
// back at start. An older raw form without the package signature is read
// too. Both tables share one VisitParams record; single-threaded.
//
// Image values per record, newest first: boolean has-title; the title as
// text (only when there is one); the URL's bytes; last visit days;
// milliseconds; boolean top-level.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/dates.h"
#include "engine/base/hash_table.h"
#include "engine/base/list_pool.h"
#include "engine/base/package_data.h"
#include "engine/base/strings.h"

struct LoadJob;

// Visit flags of a VisitInfo.
enum : uint32_t {
    VISIT_DOCUMENT = 1,          // always set
    VISIT_TOP_FRAME = 2,         // the document of a window's top frame
    VISIT_REDIRECT_SOURCE = 4,   // a URL that a redirect left
};

// The limits both window classes' tables share (kept in the engine context).
struct VisitParams {
    int32_t max_count;           // 100; below 1 nothing is recorded
    int32_t max_age;             // whole days a record is kept; negative: for good; 0: none survives
    int32_t suspended;           // non-zero: nothing is recorded
};

// What callers hand to VisitTable_AddVisit. The table takes the URL, a copy
// of the title, the charset, the time and VISIT_TOP_FRAME.
struct VisitInfo {
    uint32_t flags;              // VISIT_*
    Atom url;
    uint32_t load_flags;         // the document load's flags
    Atom referrer;               // or 0
    HandleString title;          // or 0
    int32_t title_charset;       // -1 none
    DateTime time;
    LoadJob *job;                // not held
};

// One record (the data of a list element).
struct BrowserVisit {
    int32_t next;                // next record id in the same hash bucket, 0 ends
    Atom url;                    // one reference held
    HandleString title;          // 0 none
    int32_t title_charset;       // -1 none
    int32_t days;                // last visit: days since 1970-01-01
    int32_t ms;                  // last visit: milliseconds of that day
    int32_t top_level;           // 1: a window's top frame document
};

constexpr int VISIT_BUCKETS = 16;          // the index's buckets at the start
constexpr int VISIT_MAX_BUCKETS = 16384;   // it grows (x4) while records outnumber twice its buckets

struct VisitTable {
    VisitParams *params;
    ListPool records;            // BrowserVisit elements, newest first
    HashTable *index;            // by URL atom: a fixed block, the HashTable followed by its buckets
    intptr_t image_state;        // ListPoolIter* while an image is written; 1 or 2 while one is read
    int32_t unused[2];
    // Fill a producer or a consumer of this table's image.
    void (*image_producer)(VisitTable *table, PkdProducer *producer);
    void (*image_consumer)(VisitTable *table, PkdConsumer *consumer);
};

// Life cycle. Init: 1, or 0 when the pool cannot be set up (nothing held).
// Term removes every record and frees the pool.
[[nodiscard]] int VisitTable_Init(VisitTable *table, VisitParams *params);
void VisitTable_Term(VisitTable *table);

// Notes a visit: 0, or -6 with the table unchanged when memory runs out.
int VisitTable_AddVisit(VisitTable *table, const VisitInfo *info);
// Adds a record at the oldest end unless the table is suspended or full or
// already holds the URL: 0, or -6.
int VisitTable_Insert(VisitTable *table, Atom url, HandleString title, int32_t title_charset,
                      const DateTime *time, int32_t top_level);
// Drops the expired records from the oldest end.
void VisitTable_Expire(VisitTable *table);
// Drops one record (0 is ignored).
void VisitTable_Remove(VisitTable *table, int32_t record);
// Drops the oldest records until the count fits the maximum count.
void VisitTable_Trim(VisitTable *table);
// The visited test: expires, then the record of the URL, or 0.
int32_t VisitTable_Find(VisitTable *table, Atom url);

inline int32_t VisitTable_Count(const VisitTable *table) { return table->records.count; }
// The record at index (0 the newest) copied out (its own references, not
// new ones): 1, or 0 out of range.
int VisitTable_Get(VisitTable *table, int32_t index, BrowserVisit *out);

// The image. Save writes the image of the table whose producer was filled
// into buffer (null: only measures): its size, or 0 on any failure (a
// buffer too small among them). Load replaces the table's records with an
// image's (packed or raw) and returns the bytes taken, 0 on failure.
int64_t VisitTable_Save(PkdProducer *producer, uint8_t *buffer, int64_t size);
int64_t VisitTable_Load(VisitTable *table, const uint8_t *bytes, int64_t length);
