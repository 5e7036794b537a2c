// inline_metrics.cpp: the vertical offset of an inline box by its
// vertical-align value. Sums are taken in 64 bits and the result kept
// within 32 bits, so that no record from outside can overflow them.
#include "engine/layout/inline_metrics.h"

namespace {

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

// Half the leading of a record: (L - A - D) / 2, rounding toward zero.
int64_t half_leading(const InlineFormat *f) { return ((int64_t)f->line_height - f->ascent - f->descent) / 2; }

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

void InlineLayout_VerticalAlignHook(LayoutStyleView *view, LayoutBox *, LayoutBox *parent,
                                    ComputedRecord *inline_record)
{
    const ComputedRecord *p = ComputedRecord_Get(view, parent ? parent->records[COMPUTED_INLINE] : nullptr,
                                                 COMPUTED_INLINE);
    InlineLayout_VerticalAlign(&p->inline_format, &inline_record->inline_format);
}
