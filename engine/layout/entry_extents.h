// entry_extents.h: the rows and far corners of a layer's floats and
// inline-blocks, kept between paints so that painting part of a long page
// and measuring the page's extent pass over the entries outside instead of
// finding each one's document position on every pass.
//
// The run of a layer (kind 3) is its consecutive children that are the
// entries (kind 4) of floats and inline-blocks that are not positioned,
// in document order; the paint paints it between its phases. The index
// holds a prefix of the run: the entries whose line container layout has
// finished, measured once. What comes after the prefix is painted and
// measured as before. The prefix shrinks when layout rewinds (entries
// whose line container is not wholly before the restart point are cut),
// and is dropped whole when entries are inserted inside the run, moved or
// freed, or the layer is laid out again from its start.
//
// Invariant: every entry of the prefix is measured as it now stands: its
// rows [top, bottom) in document coordinates cover everything its layer
// paints (its block's border box and overflow), and its far corner is
// the point the extent takes from it. An entry whose rows cannot be kept
// (it holds layers of its own, its block is relatively placed, it lies in
// a fixed, scrolling or clipping box) is marked everywhere: the paint
// always visits it and the extent walks it as before.
#pragma once

#include <cstdint>

#include "engine/layout/extent_tree.h"

struct LayoutLayer;
struct LayoutNode;
struct LayoutTree;
struct LayoutView;

struct EntryExtents {
    EntryExtents *next, *prev;   // the tree's list of indexes (LayoutTree::entry_extents)
    LayoutLayer *owner;          // the layer whose run this is
    int32_t count;               // entries measured: the first count of the run
    int32_t everywhere;          // entries of the prefix marked everywhere
    ExtentTree tree;             // the entries in run order (tree.nodes, past count those gathered
                                 // but not yet measured), their rows and far corners
};

// The top of an entry marked everywhere.
constexpr int32_t ENTRY_EXTENTS_EVERYWHERE = INT32_MIN;

// True when node belongs to a run: the entry of a float or inline-block
// that is not positioned.
bool EntryExtents_InRun(LayoutNode *node);
// Brings layer's index up to date from first, the first entry of its run,
// and answers it; null when the layer keeps none (not a kind-3 layer, out
// of memory).
EntryExtents *EntryExtents_Update(LayoutView *view, LayoutLayer *layer, LayoutNode *first);
// Calls visit(context, entry) in run order for each entry of the prefix
// whose rows may meet the document rows [top, bottom).
void EntryExtents_Visit(const EntryExtents *index, int64_t top, int64_t bottom,
                        void (*visit)(void *context, LayoutNode *entry), void *context);
// The greatest far corner of the prefix's entries not marked everywhere;
// false when there is none.
bool EntryExtents_Far(const EntryExtents *index, int32_t *x, int32_t *y);
// The entry after the prefix (the first not measured, or whatever follows
// the run), or null.
LayoutNode *EntryExtents_After(LayoutView *view, const EntryExtents *index);

// The last entry of the prefix when node is the first and no entry of
// the prefix holds layers of its own (a walk looking for layers may pass
// over them all), else null.
LayoutNode *EntryExtents_Skip(LayoutView *view, LayoutNode *node);

// Layout's reports: layout restarts at node (entering it); a layer was
// inserted (an entry inside the run, or a layer inside an entry of it,
// has the entries from there on measured again); layout runs from the
// start again, or entries were moved or freed.
void EntryExtents_Rewind(LayoutView *view, LayoutNode *node);
void EntryExtents_Inserted(LayoutView *view, LayoutLayer *parent, LayoutNode *node);
void EntryExtents_DropAll(LayoutTree *tree);
// The size or overflow of block changed, or a box was inserted into the
// block flow `block` or moved out of it, outside layout's walk (a float's
// or inline-block's block is measured again).
void EntryExtents_BlockChanged(LayoutView *view, LayoutNode *block);

// Frees layer's index (the layer is being freed).
void EntryExtents_Free(LayoutView *view, LayoutLayer *layer);
// Frees every index of the tree (its nodes are being released).
void EntryExtents_FreeAll(LayoutTree *tree);

// The number of prefix entries whose kept rows or far corner differ from a
// fresh measurement, or that are no longer the run's (the box tree
// checker's rule).
int32_t EntryExtents_CountStale(LayoutView *view, const EntryExtents *index);
