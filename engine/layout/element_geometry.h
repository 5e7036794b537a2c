// element_geometry.h: the geometry questions asked of a laid-out view:
// the rectangle of an element or of one box, the content rectangle inside
// an element's borders, whether a rectangle is in view, the rectangles of
// records and subtrees and how far focus rings reach out of a subtree.
#pragma once

#include <cstdint>

#include "engine/layout/interaction.h"

// The union of the element's laid-out boxes in document coordinates, with
// the anchor point and whether a box lies in a fixed-position flow. 1 when
// the query succeeded (rect empty when the element has no boxes); 0 when a
// box is not laid out yet, with an empty rect, anchor_x
// BOXRECT_NO_ANCHOR_X and anchor_y BOXRECT_NO_ANCHOR_Y. Out pointers other
// than rect may be null.
int Layout_ElementRect(LayoutView *view, RecordNode *record, int32_t rect[4], int32_t *anchor_x, int32_t *anchor_y,
                       int *fixed, int start_at_record);

// One box's rectangle in document coordinates: 1, or 0 when it is not
// laid out or has no width or height (rect then empty).
int Layout_BoxRect(LayoutView *view, LayoutNode *box, int32_t rect[4]);

// Shrinks rect by the borders of the record's principal box, then, with a
// positive inset, by at most inset on every side (never past the middle).
void Layout_ContentRect(LayoutView *view, RecordNode *record, int32_t inset, int32_t rect[4]);

// 1 when the rectangle (document coordinates) meets the visible area of
// the view after a scroll by (dx, dy).
int LayoutView_RectVisible(LayoutView *view, const int32_t rect[4], int32_t dx, int32_t dy);

// 1 when the in-flow item of a control, image, plug-in or child frame is
// visible and its rectangle, in document coordinates, meets rect; 0 for
// any other box.
int Layout_ControlIntersects(LayoutView *view, LayoutNode *control, const int32_t rect[4]);

// What an image-list entry is: an image use (ImageUse), a plug-in or a
// focus item. The records' own first words cannot tell an image use from
// a focus item, so the caller names the kind.
enum : uint32_t { IMAGE_LIST_USE = 0, IMAGE_LIST_PLUGIN = 1, IMAGE_LIST_FOCUS_ITEM = 2 };
// The rectangle (document coordinates) of the box that shows an image
// use, shrunk to its content less the ring width when shrink is set; the
// ring width is that of the showing element's focus item (0 without one).
// 1, or 0 with an empty rect: a focus item (the page view measures those
// itself), a plug-in (no plug-in instances are hosted), a view without a
// viewport or laid-out tree, a use shown by no laid-out box.
int ImageListEntry_BoxRect(LayoutView *view, uint32_t entry_kind, void *entry, int32_t rect[4], int32_t *ring_width,
                           int shrink);

// The layer or layer entry that the record's element owns, or null; sets
// *has_own_content when the element's content is its own (the subtree
// below it adds nothing to rectangles).
LayoutLayer *Layout_RecordLayer(LayoutView *view, RecordNode *record, int32_t code, int *has_own_content);
// The rectangle (document coordinates) of one record's boxes with their
// overflow, grown by its focus item's ring width; empty when it has none.
// A relatively positioned inline element gives what is painted inside it
// (its layer entry's rectangle), a cell or caption also its cell or
// caption box widened by its outline.
void Layout_RecordBoxRect(LayoutView *view, RecordNode *record, int32_t code, int32_t rect[4]);
// The union of the boxes of the record's subtree in view coordinates; the
// view's visible rectangle for the root record.
void Layout_SubtreeRect(LayoutView *view, RecordNode *record, int32_t rect[4]);
// The subtree rectangle in document coordinates as a ViewRect, the damage
// of a style change (the repaint moves it by the scroll position): 1, or 0
// when it is empty.
int Layout_SubtreeDamageRect(LayoutView *view, RecordNode *record, ViewRect *rect);
// The union (document coordinates) of the block boxes and text runs of the
// record's subtree, each block with its overflow (its content skipped).
void Layout_SubtreeBlockRect(LayoutView *view, RecordNode *record, int32_t rect[4]);
// The largest distance by which the focus rings of the record's subtree
// (the record included) reach out beyond their boxes: an item's ring
// width, or for an image that uses a map the farthest its areas reach
// beyond the image's subtree plus the default ring width; 0 without
// focus items.
int32_t Layout_FocusRingOutset(LayoutView *view, RecordNode *record);
