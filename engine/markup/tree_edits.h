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

// ---- Creating nodes (under the creation root)
int32_t PageDoc_CreateElement(PageDocument *pd, const char *name, int32_t length, intptr_t unused, void **out);
int32_t PageDoc_CreateElementNS(PageDocument *pd, const char *uri, int32_t uri_length, const char *prefix,
                                int32_t prefix_length, const char *local, int32_t local_length, void **out);
void *PageDoc_CreateTextNode(PageDocument *pd, const char *text, int32_t length);
int32_t PageDoc_ImportNode(PageDocument *pd, PageDocument *source, void *node, int deep, void **out);

// ---- Checks (nothing changes)
int32_t Tree_CheckInsert(PageDocument *pd, void *parent, void *reference, void *first, void *last,
                         OriginRecord *origin);
int32_t Tree_CheckRemove(PageDocument *pd, void *parent, void *first, void *last, OriginRecord *origin);
int32_t Tree_CheckReplace(PageDocument *pd, void *parent, void *first, void *last, void *old_child,
                          OriginRecord *origin);

// ---- The builders' edit slots: the tree's checks, then the linking (-8 without a page document)
int32_t PageDoc_CheckedInsert(PageDocument *pd, void *parent, void *reference, void *first, void *last);
// Links first..last before old_child (none: only removes it), then removes old_child.
int32_t PageDoc_CheckedReplace(PageDocument *pd, void *parent, void *first, void *last, void *old_child);
int32_t PageDoc_CheckedRemove(PageDocument *pd, void *parent, void *first, void *last);

// ---- Requests to the page maker (with a frame) or the builder
int32_t PageDoc_InsertBefore(PageDocument *pd, void *parent, void *reference, void *first, void *last,
                             const OriginRecord *origin);
int32_t PageDoc_RemoveChild(PageDocument *pd, void *parent, void *first, void *last, const OriginRecord *origin);
int32_t PageDoc_ReplaceChild(PageDocument *pd, void *parent, void *first, void *last, void *old_child,
                             const OriginRecord *origin);

// Frees the parked subtrees no page module still refers to.
void PageDoc_FreeDetached(PageDocument *pd);

// 1 when a script may not touch the node now.
int PageDoc_NodePending(PageDocument *pd, void *node);
int PageDoc_NodePendingLayout(PageDocument *pd, void *node);

// The frame's layout view as the tree edits use it (layout).
struct LayoutViewRecord {
    void *view;
    void *node_store;
    void *root_record;
    void *(*create_style_record)(void *view, void *source);       // Layout_CreateStyleRecord
    void *(*focus_item_ensure)(void *view, void *style_record, void *node);   // FocusItem_Ensure; null out of memory
};
// 1 with the layout store and the node's box (made when missing), 0 when a record cannot be made.
int PageDoc_GetBox(PageDocument *pd, void *node, void **store, void **box);
// The same without making anything.
void PageDoc_FindBox(PageDocument *pd, void *node, void **store, void **box);
