// style_fonts.cpp: the page view's fonts as the style computation asks for
// them. Style names a font by family, FontSpec and size; the view's font
// cache gives a FontRecord for the matching display font. Each answer is
// kept as a StyleFont node under its FontRecord (one per distinct spec),
// so that it lives as long as the view's font and goes with it.
#include "engine/layout/style_fonts.h"

#include "engine/base/strings.h"
#include "engine/core/document_frame.h"
#include "engine/core/frame_load.h"
#include "engine/layout/page_fonts.h"
#include "engine/layout/page_view_ops.h"

namespace {

// Style's weight codes 0..8 (100 to 900) are the display's weight classes
// 1..9 and also the class byte, which the host reads as the weight step of
// the font it makes (the view's default font: weight 4, class 3, normal);
// italic and small caps go to the two attribute bytes.

bool same_request(const StyleFont *f, const FontSpec *spec, int32_t thousandths)
{
    return f->spec.size == spec->size && f->spec.style == spec->style && f->spec.variant == spec->variant &&
           f->spec.weight == spec->weight && (thousandths > 0) == (f->thousandths == 1);
}

CharsetId charset_of(PageView *view)
{
    int32_t charset = view->frame && view->frame->window ? Frame_GetCharset(view->frame, 0) : -1;
    return charset >= 0 ? (CharsetId)charset : CHARSET_UTF8;
}

StyleFont *get_font(void *context, Atom family, const FontSpec *spec, int32_t thousandths, Atom default_family)
{
    PageView *view = (PageView *)context;
    FontDescription d = {};
    d.size = spec->size;
    d.weight = (uint8_t)(spec->weight + 1);
    d.attribute_a = spec->style;
    d.attribute_b = spec->variant;
    d.font_class = spec->weight;
    FontRecord *record = PageView_GetFont(view, family ? family : default_family, &d, thousandths > 0 ? thousandths : 0,
                                          charset_of(view));
    if (!record)
        return nullptr;
    for (void *n = PageList_First(view, record); n; n = PageList_Next(view, n))
        if (same_request((StyleFont *)n, spec, thousandths))
            return (StyleFont *)n;
    StyleFont *font = (StyleFont *)NodeHeap_NewNode(&view->heap, (int32_t)sizeof(StyleFont));
    if (!font)
        return nullptr;
    Mem_Set(font, 0, (int32_t)sizeof *font);
    font->thousandths = record->fractional ? 1 : 0;
    font->size = record->size;
    font->spec = *spec;
    font->host_font = record->font;
    font->ascent = record->metrics[FONT_ASCENT];
    font->descent = record->metrics[FONT_DESCENT];
    font->pixel_size = record->fractional ? -1 : record->size;
    font->x_height = -1;
    font->line_height = record->metrics[FONT_LINE_HEIGHT] > 0 ? record->metrics[FONT_LINE_HEIGHT]
                                                              : font->ascent + font->descent;
    NodeHeap_InsertBefore(&view->heap, record, nullptr, font);
    return font;
}

// Without a display font list no step has a size: steps count as the
// default size of the style defaults' scale (-5 is 16 pixels).
const int32_t kNoListSteps[FONT_SIZE_STEPS] = {9, 10, 13, 16, 18, 24, 32, 48};

const int32_t *steps_of(PageView *view, PageDisplay *pd)
{
    PageView_GetDisplay(view, pd);
    const FontList *list = pd->display ? (const FontList *)pd->display->font_list : nullptr;
    return list ? list->step_sizes : kNoListSteps;
}

int32_t step_to_size(void *context, int32_t step)
{
    PageDisplay pd;
    const int32_t *steps = steps_of((PageView *)context, &pd);
    return Font_StepToSize(steps, &pd.settings, step);
}

int32_t size_to_step(void *context, int32_t size)
{
    PageDisplay pd;
    const int32_t *steps = steps_of((PageView *)context, &pd);
    return Font_SizeToStep(steps, &pd.settings, size);
}

}  // namespace

StyleFontModule PageView_StyleFonts(PageView *view)
{
    return StyleFontModule{view, get_font, step_to_size, size_to_step};
}
