// visit_table.h: the visits a window class records at each document's load end.
//
// The least the frame code needs: VisitTable_AddVisit keeps each visit as
// a node of the engine's tree, in order, with its own URL and referrer
// references and a copy of the title.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/dates.h"
#include "engine/base/id_tree.h"
#include "engine/base/strings.h"

struct LoadJob;

// Visit flags.
enum : uint32_t {
    VISIT_DOCUMENT = 1,          // always set
    VISIT_TOP_FRAME = 2,         // the document of a window's top frame
    VISIT_REDIRECT_SOURCE = 4,   // a URL that a redirect left
};

// The limits both window classes' tables share (kept in the engine context).
struct VisitParams {
    int32_t max_count;           // 100; below 1 nothing is recorded
    int32_t max_age;             // days; negative: never expires
    int32_t suspended;           // non-zero: nothing is recorded
};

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

struct VisitTable {
    const VisitParams *params;   // shared limits, or null
    IdTree *tree;
    int32_t list;                // node whose children are the visits; 0 until the first
    int32_t count;
};

void VisitTable_Init(VisitTable *table, IdTree *tree);
// Releases every visit.
void VisitTable_Term(VisitTable *table);
// Notes a visit (the URL and referrer get one more reference, the title is
// copied). 0, or -6 when memory runs out.
[[nodiscard]] int VisitTable_AddVisit(VisitTable *table, const VisitInfo *info);
// The visit of index 0..count-1 (its own references, not new ones). 1, or 0.
int VisitTable_Get(VisitTable *table, int32_t index, VisitInfo *out);
