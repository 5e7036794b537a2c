// tree_edits.h: linking runs of nodes into a live page document, and fragment insertion.
//
// The page maker (with a frame) or the builder's tree-editing slots
// (without one) decide when an edit happens and call back the linking
// operations here, which move the nodes, keep the attribute indexes and
// report to the mutation hook. Result codes: 0 done, -1 nobody can carry
// the edit out, -2 not now, -6 out of memory, -8 refused.
#pragma once

#include <cstdint>

#include "engine/markup/page_document.h"

// Fragment positions.
enum : int32_t {
    FRAGMENT_INNER = 0, FRAGMENT_OUTER = 1, FRAGMENT_BEFORE_BEGIN = 2, FRAGMENT_AFTER_BEGIN = 3,
    FRAGMENT_BEFORE_END = 4, FRAGMENT_AFTER_END = 5,
};

// Links first..last (siblings) under the new parent before the reference (0: at the end).
int32_t PageDoc_InsertRun(PageDocument *pd, void *parent, void *reference, void *first, void *last);
// Moves first..last under the removal root.
int32_t PageDoc_RemoveRun(PageDocument *pd, void *first, void *last);
// Links first..last at one of the six positions of the node.
int32_t PageDoc_PlaceFragment(PageDocument *pd, void *node, int32_t position, void *first, void *last);
// Parses markup into a fragment and places it; -2 answered 0 (completes later).
int32_t Fragment_Insert(PageDocument *pd, void *node, const char *markup, int32_t length, int32_t position,
                        intptr_t begin_word, intptr_t extra, const OriginRecord *origin);
// Feeds the pending fragment text and places the fragment; -2 while waiting.
int32_t PageDoc_CompleteFragment(PageDocument *pd);
