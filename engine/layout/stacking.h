// stacking.h: z-index changes after layout. A style change that alters an
// element's z-index moves the element's layer (or layer entry) among its
// siblings; a change between auto and a number hands the positioned
// descendants between the element's layer and the layer around it. The
// scan applies the computed z-index to a record and to the descendants
// that inherit it, and tells the caller whether the stacking order changed
// (it then repaints the visible area).
//
//   if (Layout_ScanSubtreeStyle(view, record, 0))
//       ... repaint the view ...
#pragma once

#include <cstdint>

#include "engine/layout/box_tree.h"

// Sets the z-index of the layer or entry that record's element owns
// (Layout_RecordLayer) to value with keyword (CSS_KW_AUTO for auto, any
// other keyword a number: CSS_KW_NO_KEYWORD) and moves it among its
// siblings when its z-index changed. Becoming auto gives its child layers
// and kind-5 and kind-6 entries to its parent layer; becoming a number
// gathers those siblings whose records lie in record's subtree. Outputs:
// *z_changed when the z-index value changed, *layers_moved when children
// were handed over, *has_own_content as Layout_RecordLayer gives it.
// Without a layer, or when the layer is not positioned, nothing changes.
void Layout_ApplyZIndex(LayoutView *view, RecordNode *record, int32_t value, uint32_t keyword, int *z_changed,
                        int *layers_moved, int *has_own_content);

// Applies the computed z-index of every record of root's subtree in
// document order, descending below a record only when its content is not
// its own and whole_subtree is set, the record is root, or the record
// declares z-index inherit. 1 when the stacking order changed: layers were
// handed over, or a record other than root changed its z-index.
int Layout_ScanSubtreeStyle(LayoutView *view, RecordNode *root, int whole_subtree);
