// hit_test.h: which box is painted topmost at a point of a frame's view.
//
// The layers are searched in the reverse of their paint order (what was
// painted last is found first), with the clips, overflow clipping and
// visibility painting applies. Points and rectangles are in view
// coordinates.
#pragma once

#include <cstdint>

#include "engine/layout/box_tree.h"

// The item or block hit at (x, y) with its rectangle (a block's content
// box), else the root element's block and its content box; null when the
// view has no top layer. out_rect may be null.
LayoutNode *Paint_FocusRect(LayoutView *view, int32_t x, int32_t y, int32_t out_rect[4]);
