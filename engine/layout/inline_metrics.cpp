// inline_metrics.cpp: the vertical offset of an inline box by its
// vertical-align value. Sums are taken in 64 bits and the result kept
// within 32 bits, so that no record from outside can overflow them.
#include "engine/layout/inline_metrics.h"

#include "engine/layout/inline_layout.h"

namespace {

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

// Half the leading of a record: (L - A - D) / 2, rounding toward zero.
int64_t half_leading(const InlineFormat *f) { return ((int64_t)f->line_height - f->ascent - f->descent) / 2; }

// The baseline of the last line in an element box's own flow, from the top
// of its border box, or -1 without one: the last line container that holds
// a line, in document order through its blocks. Floats, positioned boxes,
// inline-blocks and table cells are flows of their own and are passed over.
int64_t last_baseline(LayoutView *view, LayoutElementBox *box)
{
    LayoutLineContainer *found = nullptr;
    LayoutLineBox *last = nullptr;
    Layout_WalkSubtree(view, &box->node, [&](LayoutNode *node, bool entering) {
        if (!entering)
            return 1;
        switch (Box_Kind(node)) {
        case BOX_KIND_BLOCK_FLOW:
            return 2;
        case BOX_KIND_LINE_CONTAINER: {
            auto *c = (LayoutLineContainer *)node;
            LayoutLineBox *line = nullptr;
            for (LayoutLineBox *l = InlineLayout_FirstLine(view, c); l; l = InlineLayout_NextLine(view, l))
                line = l;
            if (line) {
                found = c;
                last = line;
            }
            return 2;
        }
        default:
            return 1;
        }
    });
    if (!last)
        return -1;
    int64_t y = (int64_t)found->y + last->baseline;
    for (LayoutNode *n = Box_Parent(view, &found->node); n && n != &box->node; n = Box_Parent(view, n))
        if (Box_Kind(n) == BOX_KIND_ELEMENT)
            y += ((LayoutElementBox *)n)->box.y;
    return y;
}

// An inline-block that does not clip its content stands on the baseline of
// its last line: its ascent reaches from its top margin edge down to that
// baseline, its descent the rest of its height.
void inline_block_metrics(LayoutStyleView *style, LayoutBox *box, InlineFormat *f)
{
    auto *view = (LayoutView *)style->services_context;
    LayoutRecord *record = box ? box->record : nullptr;
    if (!view || !record || record->outer != box)
        return;
    LayoutNode *node = Box_NodeOf(record->box);
    if (!node || Box_Kind(node) != BOX_KIND_ELEMENT)
        return;
    auto *block = (LayoutElementBox *)node;
    if (block->box.construction != CONSTRUCT_INLINE_BLOCK || Element_Clips(block))
        return;
    int64_t baseline = last_baseline(view, block);
    if (baseline < 0)
        return;
    int64_t ascent = baseline + block->box.margins[SIDE_TOP];
    f->ascent = clamp32(ascent);
    f->descent = clamp32((int64_t)f->line_height - ascent);
}

}  // namespace

void InlineLayout_VerticalAlign(const InlineFormat *parent, InlineFormat *box)
{
    int64_t top = parent->baseline_shift + half_leading(parent);   // Y' + h'
    int64_t pa = parent->ascent, pd = parent->descent;
    int64_t h = half_leading(box), a = box->ascent, d = box->descent, l = box->line_height;
    int64_t y;
    switch (box->vertical_align) {
    case VALIGN_BASELINE: y = top + pa - h - a; break;
    case VALIGN_MIDDLE: y = top + pa - (pa + pd) / 4 - l / 2; break;
    case VALIGN_SUB: y = top + 3 * (pa + pd) / 5 - h; break;
    case VALIGN_SUPER: y = top + 3 * (pa + pd) / 5 - h - a - d; break;
    case VALIGN_TEXT_BOTTOM: y = top + pa + pd - l; break;
    case VALIGN_TEXT_TOP: y = top; break;
    case VALIGN_LENGTH: y = top + pa - box->vertical_align_value - h - a; break;
    default: y = parent->baseline_shift; break;
    }
    box->baseline_shift = clamp32(y);
}

void InlineLayout_VerticalAlignHook(LayoutStyleView *view, LayoutBox *box, LayoutBox *parent,
                                    ComputedRecord *inline_record)
{
    const ComputedRecord *p = ComputedRecord_Get(view, parent ? parent->records[COMPUTED_INLINE] : nullptr,
                                                 COMPUTED_INLINE);
    inline_block_metrics(view, box, &inline_record->inline_format);
    InlineLayout_VerticalAlign(&p->inline_format, &inline_record->inline_format);
}
