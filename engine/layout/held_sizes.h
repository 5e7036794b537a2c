// held_sizes.h: the layout walk's elements holding back the size changes
// they hand up (size_propagation.cpp).
//
// Changes carried up from inside an element the running walk is in stop
// at that element: its parent takes them once, when the walk leaves it (or
// stops), instead of at every new line below it. Each walk has a number of
// its own; an element entered by the walk keeps it in one of its layout
// words.
//
// An element the walk enters also keeps the block flow above it: the boxes
// above an element do not change while a walk is inside it, so what lies
// below asks its nearest open element instead of climbing every ancestor
// (Layout_BlockFlowOf).
#pragma once

#include "engine/layout/box_tree.h"

// The word of an element box's layout[] that holds the number of the walk
// inside it, twice, plus ELEMENT_HELD_BACK while its parent has not yet
// been given its latest size and reach.
enum { ELEMENT_WORD_OPEN_WALK = 3, ELEMENT_HELD_BACK = 1 };

// A walk starts: its number (the one it replaces is given back to
// Layout_WalkEnds, for a walk run inside another).
intptr_t Layout_WalkStarts();
// A walk that goes on where an earlier one stopped, at node (the deepest
// box it is inside) within root, takes the elements from node up to root
// as entered: they hold back what reaches them until it leaves them or
// stops, as the elements it enters itself do. Nothing when node is null or
// not inside root.
void Layout_WalkResumes(LayoutView *view, LayoutNode *node, LayoutNode *root);
// The walk enters an element box: it keeps the walk's number and the
// block flow above it.
void Layout_WalkEnters(LayoutView *view, LayoutElementBox *box);
// Whether the running walk is inside box; then *flow is the block flow
// above it (or null).
bool Layout_WalkFlow(const LayoutElementBox *box, LayoutBlockFlow **flow);
// The walk leaves an element box, which hands on what it held back. 1, or
// 0 out of memory.
[[nodiscard]] int Layout_WalkLeaves(LayoutView *view, LayoutElementBox *box);
// The walk ends at node (its last), inside root: the elements from node up
// to root hand on what they held back, and outer becomes the running walk
// again. Those it did not leave are left open to no walk. 1, or 0 out of
// memory.
[[nodiscard]] int Layout_WalkEnds(LayoutView *view, LayoutNode *node, LayoutNode *root, intptr_t outer);
