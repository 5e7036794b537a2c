// box_remove.h: taking an element's boxes out of a live box tree, forgetting
// the view's pointers into a removed subtree, and reopening a closed element.
//
// Element handling removes a subtree record by record, each record after
// the records under it: first LayoutView_ForgetSubtree and
// PageView_ForgetNode on the subtree's top, then for each record
// Box_RemoveElementBoxes (Box_RemoveElement for a text record),
// PageView_DetachNodeFocus, the image-map link, FocusItem_Remove and
// LayoutView_ForgetNode. Box_RemoveSubtree does the same for the table
// parts under a record. What a removal leaves behind is merged or
// collapsed at once: a line container left empty goes, anonymous table
// wrappers, row groups, rows and cells left empty go, and two anonymous
// wrappers of one kind that come to stand side by side become one, level
// by level down to the line containers inside them.
//
// Nothing here allocates: merges only move nodes, so no operation fails.
// A record without a box is passed over. Every freeing drops the layers'
// walk positions and the restart search's record (they may name a freed
// box), so the view's next reflow starts its dirty layers afresh; the
// caller marks what must be laid out again.
#pragma once

#include "engine/layout/box_tree.h"

struct PageView;

// ---- Removing and reopening

// Frees the record's boxes by its record code and clears its box word,
// outer word and code (the selection is cleared first when it names R).
void Box_RemoveElementBoxes(LayoutView *view, RecordNode *record);
// Frees the single box of a record (a text record's text box) with its
// children, clears the record's box word and drops the line container
// left empty.
void Box_RemoveElement(LayoutView *view, LayoutNode *record);
// Reopens a closed element so that content appended to it lands inside
// it: an inline element loses its end marker; a block-like element's last
// line container loses LINES_BLOCK_FOLLOWS.
void Box_DetachGenerated(LayoutView *view, RecordNode *record);
// Removes the row, cell and column records under record (not record
// itself), children before parents, with their boxes, focus data and
// records; each is reopened when the walk enters it.
void Box_RemoveSubtree(LayoutView *view, RecordNode *record);

// ---- Focus data and the view's pointers

// Marks the record's focus item removed (with the area items of a map
// image after it) and lets its per-node records go.
void PageView_DetachNodeFocus(PageView *view, RecordNode *record);
// Clears the view's slots that name the record (selection, pressed and
// hovered records, the cursor cache), drops its style references and frees
// the record node (an element or a text record). The record's boxes must be
// gone; records still under it go with it the same way, with their focus
// items (their boxes are the caller's to have removed).
void LayoutView_ForgetNode(LayoutView *view, LayoutNode *record);
// Clears the same slots and the interaction state bits of every element
// record of the subtree, and the target of every queued page event aimed
// inside it (when the root is an element record).
void LayoutView_ForgetSubtree(LayoutView *view, LayoutNode *record);

// ---- Keeping the tree whole

// Frees a line container left empty (a list marker moved into it does not
// count) and merges or collapses around it.
void Box_DropIfEmpty(LayoutView *view, LayoutLineContainer *container);
// Merges two adjacent anonymous wrappers of one kind (table wrappers, row
// groups, rows, column groups, cells, line containers), level by level;
// anything else is left as it is.
void Box_MergeAnonymous(LayoutView *view, LayoutNode *earlier, LayoutNode *later);
// Frees empty anonymous wrappers from box upward, merging the neighbours
// of the last one freed.
void Box_CollapseEmptyAnonymous(LayoutView *view, LayoutNode *box);

// ---- Freeing operations (each also drops what the boxes hold detached)

// The siblings a freed box leaves behind, and its parent.
struct BoxGap {
    LayoutNode *parent, *previous, *next;
};
void Box_FreeLineContainer(LayoutView *view, LayoutLineContainer *container);
BoxGap Box_FreeElementBox(LayoutView *view, LayoutElementBox *box);
void Box_FreeInlineItem(LayoutView *view, LayoutInlineBox *box);
BoxGap Box_FreeReplacedBlock(LayoutView *view, LayoutInlineBox *box);
BoxGap Box_FreeBlockFlowAndOwner(LayoutView *view, LayoutBlockFlow *flow);
void Box_FreePositioned(LayoutView *view, LayoutBlockFlow *flow);
BoxGap Box_FreeMarquee(LayoutView *view, LayoutElementBox *inner);
BoxGap Box_FreeScrollBox(LayoutView *view, LayoutElementBox *inner);
void Box_FreeTableBox(LayoutView *view, LayoutTableBox *table);
void Box_FreeListMarker(LayoutView *view, LayoutMarkerItem *marker, LayoutInlineBox *marker_box);

// What Box_DetachPrincipal answers: the element box, its inline root, and
// a list item's marker item and the marker's inline box (null without).
struct DetachedPrincipal {
    LayoutElementBox *box;
    LayoutInlineBox *inline_root;
    LayoutMarkerItem *marker;
    LayoutInlineBox *marker_box;
};
DetachedPrincipal Box_DetachPrincipal(LayoutView *view, RecordNode *record);
