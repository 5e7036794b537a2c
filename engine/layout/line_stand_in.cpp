// line_stand_in.cpp: STAND-IN for line layout until it exists. Each text
// box of a line container becomes one line of its own, as wide as its
// text at one advance of the font size per byte (the advance of the test
// display's box font) and one font height high; other inline content takes
// no room. A float placeholder places its float at the height the lines
// have reached, in the free band of its block flow, and records it in the
// bands. The container's height is the sum of its lines; a container of
// shrink-to-fit width (-1) takes the width of its widest line.
#include "engine/layout/reflow.h"

namespace {

// Font size and height of a text box, from its inline context's format.
void text_metrics(LayoutView *view, LayoutTextBox *text, int32_t *advance, int32_t *height)
{
    *advance = 16;
    *height = 16;
    LayoutBox *box = text->inline_box ? Box_StyleBox(text->inline_box) : nullptr;
    const ComputedRecord *format = box ? box->records[COMPUTED_INLINE] : nullptr;
    (void)view;
    const StyleFont *font = format ? format->inline_format.font : nullptr;
    if (!font)
        return;
    if (font->pixel_size > 0)
        *advance = font->pixel_size;
    if (font->ascent + font->descent > 0)
        *height = font->ascent + font->descent;
}

// Places the float of a placeholder at height y of the container. 1, or
// 0 out of memory.
int place_float(LayoutView *view, LayoutLineContainer *container, LayoutFloatPlaceholder *placeholder, int32_t y)
{
    auto *flow = (LayoutBlockFlow *)placeholder->flow;
    LayoutNode *first = flow ? Box_FirstChild(view, flow) : nullptr;
    LayoutBlockFlow *block = Layout_BlockFlowOf(view, &container->node);
    if (!first || Box_Kind(first) != BOX_KIND_ELEMENT || !block)
        return 1;
    const LayoutBox &b = ((LayoutElementBox *)first)->box;
    int32_t cx = 0, cy = 0;
    Layout_OffsetToBlock(view, &container->node, &cx, &cy);
    FloatRect rect = {0, cy + y, b.extent_width + b.margins[SIDE_LEFT] + b.margins[SIDE_RIGHT],
                      b.extent_height + b.margins[SIDE_TOP] + b.margins[SIDE_BOTTOM]};
    int32_t right = container->width < 0 ? INT32_MAX : cx + container->width;
    int too_wide = 0;
    FloatBands_PlaceFloat(view, block, cx, right, &rect, placeholder->side,
                          Box_Geometry(view, (LayoutElementBox *)first)->clear, &too_wide);
    if (!FloatBands_AddFloat(view, block, &rect, placeholder->side))
        return 0;
    // The flow sits against the line container; its content box keeps its
    // margin offsets inside it.
    flow->layout1[FLOW_WORD_X] = rect.x - cx;
    flow->layout1[FLOW_WORD_Y] = rect.y - cy;
    placeholder->zero |= FLOAT_PLACED;
    return 1;
}

}  // namespace

int InlineLayout_Lines(LayoutView *view, LayoutLineContainer *container, WalkRecord *walk)
{
    int64_t y = 0, widest = 0;
    for (LayoutNode *c = Box_FirstChild(view, container); c; c = Box_Next(view, c)) {
        if (Box_Kind(c) == BOX_KIND_FLOAT_PLACEHOLDER) {
            if (!place_float(view, container, (LayoutFloatPlaceholder *)c, (int32_t)y))
                return 0;
            continue;
        }
        if (Box_Kind(c) != BOX_KIND_TEXT)
            continue;
        auto *text = (LayoutTextBox *)c;
        int32_t advance, height;
        text_metrics(view, text, &advance, &height);
        int64_t width = (int64_t)text->length * advance;
        if (width > widest)
            widest = width;
        y += height;
    }
    if (y > INT32_MAX / 2)
        y = INT32_MAX / 2;
    if (widest > INT32_MAX / 2)
        widest = INT32_MAX / 2;
    container->height = (int32_t)y;
    int32_t right = container->width < 0 ? (int32_t)widest : container->width;
    if (container->width < 0)
        container->width = right;
    walk->left = container->x;
    walk->right = container->x + (int32_t)widest;
    walk->top = container->y;
    walk->bottom = container->y + container->height;
    walk->changed = 1;
    return 1;
}
