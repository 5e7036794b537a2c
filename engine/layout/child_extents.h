// child_extents.h: the vertical extents of an element box's children, in
// child order, kept between paints so that a paint of part of a long page
// finds the children it meets without passing every child before and after.
//
// The index of a box is made by painting (ChildExtents_Build) for boxes of
// many children, and kept by layout's reports: a child whose reach changed
// (Box_NoteChildReach) is measured again, a child appended at the end
// (Box_Insert) is added; any other change (a child inserted elsewhere,
// moved away, freed, or children changed without a report) drops the index
// (the box's ChildExtents stays, marked invalid, until built again).
//
// Invariant: a valid index holds exactly the box's children, in order, and
// for each an extent [top, bottom) in the box's coordinates that covers all
// the child paints: its border box and overflow. A child whose extent is
// not known (a table, a relatively positioned block, a flow painted in its
// parent's walk) covers everything; a flow of another layer covers nothing.
#pragma once

#include <cstdint>

#include "engine/layout/extent_tree.h"

struct LayoutElementBox;
struct LayoutNode;
struct LayoutTree;
struct LayoutView;

struct ChildExtents {
    ChildExtents *next, *prev;   // the tree's list of indexes (LayoutTree::child_extents)
    LayoutElementBox *owner;     // the box whose children these are
    int32_t count;               // children held
    int32_t valid;               // 0: dropped, to be built again
    ExtentTree tree;             // the children in order (tree.nodes) and their rows, without corners
    int32_t *slots;              // [2 * tree.capacity] entry numbers by child address (open addressing), -1 empty
};

// Children a box has at least before painting keeps an index for it.
enum { CHILD_EXTENTS_MIN_CHILDREN = 64 };

// Builds (or builds again) box's index from its children: 1, or 0 when
// memory runs out (the box then has no valid index).
int ChildExtents_Build(LayoutView *view, LayoutElementBox *box);
// The rows [top, bottom) child may paint in, in its parent's coordinates:
// its border box with its overflow; everywhere when that is not known.
void ChildExtents_Rows(LayoutNode *child, int32_t *top, int32_t *bottom);
// The box's valid index whose first and last entries are its first and
// last children, or null.
ChildExtents *ChildExtents_Of(LayoutView *view, LayoutElementBox *box);
// The entries [*first, *last] that may meet the rows [top, bottom) of the
// box's coordinates; *first > *last when none may.
void ChildExtents_Range(const ChildExtents *index, int64_t top, int64_t bottom, int32_t *first, int32_t *last);

// Layout's reports.
void ChildExtents_Noted(LayoutElementBox *box, LayoutNode *child);
void ChildExtents_Appended(LayoutView *view, LayoutElementBox *box, LayoutNode *child);
void ChildExtents_Drop(LayoutElementBox *box);

// Frees box's index (the box is being freed).
void ChildExtents_Free(LayoutView *view, LayoutElementBox *box);
// Frees every index of the tree (the tree's nodes are being released).
void ChildExtents_FreeAll(LayoutTree *tree);
