// line_stand_in.cpp: STAND-IN line builder until line boxes with vertical
// alignment exist. Every item of the line sits on the line's top; the
// line is as high as the tallest text or item on it (a line holding only a
// line break takes the break's glyph height); the line box copies the
// line record.
#include "engine/layout/inline_layout.h"

#include <algorithm>

LayoutNode *InlineLayout_PlainLine(LayoutView *view, InlineLine *line, LineBreaker *b, WalkRecord *walk,
                                   uint32_t text_align, InlineLineExtents *extents)
{
    (void)walk;
    (void)text_align;
    int64_t height = b->line_height, atomic_right = 0;
    LayoutNode *lone_break = nullptr;
    for (LayoutNode *it = line->first; it; it = InlineLayout_NextItem(view, it)) {
        uint32_t k = Box_Kind(it);
        if (k == BOX_KIND_LINE_BREAK && it == line->first)
            lone_break = it;
        if (k != BOX_KIND_LINE_BREAK && k != BOX_KIND_FLOAT_PLACEHOLDER && k != BOX_KIND_POSITIONED_PLACEHOLDER) {
            InlineItem_SetY(it, line->y);
            if (k != BOX_KIND_CONTINUED_START && k != BOX_KIND_START_MARKER && k != BOX_KIND_END_MARKER)
                height = std::max<int64_t>(height, InlineItem_Height(it));
            if (k == BOX_KIND_REPLACED || k == BOX_KIND_CONTROL || k == BOX_KIND_PLUGIN ||
                k == BOX_KIND_CHILD_FRAME || k == BOX_KIND_INLINE_BLOCK_PLACEHOLDER)
                atomic_right =
                    std::max<int64_t>(atomic_right, (int64_t)line->x + InlineItem_X(it) + InlineItem_Width(it));
        }
        if (it == line->last)
            break;
    }
    if (height == 0 && lone_break) {
        const InlineFormat *f = InlineLayout_Format(view, ((LayoutLineBreak *)lone_break)->context);
        height = (int64_t)f->ascent + f->descent;
    }
    line->height = (int32_t)std::min<int64_t>(std::max<int64_t>(height, 0), INT32_MAX / 2);
    auto *box = (LayoutLineBox *)Box_NewNode(view, BOX_KIND_LINE_BOX, 0);
    if (!box)
        return nullptr;
    box->x = line->x;
    box->y = line->y;
    box->width = line->width;
    box->height = line->height;
    box->first = line->first;
    box->last = line->last;
    box->baseline = box->y + box->height;   // no metrics kept: the line's bottom
    extents->left = line->x;
    extents->right = (int32_t)std::min<int64_t>((int64_t)line->x + line->width, INT32_MAX);
    extents->atomic_right = (int32_t)std::min<int64_t>(atomic_right, INT32_MAX);
    return &box->node;
}
