// inline_offsets.cpp: the offsets of relatively positioned inline
// elements, which move what is painted inside them away from where line
// layout placed it.
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout_geometry.h"

namespace {

// The kind-6 entry that an inline box owns (a relatively positioned inline
// element's), or null.
LayoutLayer *own_entry(LayoutNode *box)
{
    if (!box || Box_Kind(box) != BOX_KIND_INLINE || !(Box_Variant(box) & BOX_VARIANT_RELATIVE_INLINE))
        return nullptr;
    auto *entry = (LayoutLayer *)((LayoutInlineBox *)box)->entry;
    return entry && Box_Kind(entry) == BOX_KIND_INLINE_ENTRY && entry->inline_box == box ? entry : nullptr;
}

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

}  // namespace

void InlineLayout_SetOffsets(LayoutNode *inline_box, int32_t x, int32_t y)
{
    if (LayoutLayer *entry = own_entry(inline_box)) {
        entry->layout[ENTRY_WORD_OFFSETS] = x;
        entry->layout[ENTRY_WORD_OFFSETS + 1] = y;
    }
}

void Layout_SumScrollOffsets(LayoutView *view, LayoutNode *box, int32_t *dx, int32_t *dy)
{
    int64_t x = 0, y = 0;
    // Inline boxes nest no deeper than the document's elements; the count
    // only guards against a damaged tree.
    int32_t steps = 0;
    for (LayoutNode *n = box; n && Box_Kind(n) == BOX_KIND_INLINE && steps < (1 << 20);
         n = Box_Parent(view, n), steps++) {
        if (LayoutLayer *entry = own_entry(n)) {
            x += (int32_t)entry->layout[ENTRY_WORD_OFFSETS];
            y += (int32_t)entry->layout[ENTRY_WORD_OFFSETS + 1];
        }
    }
    *dx = clamp32(x);
    *dy = clamp32(y);
}
