// style_stand_ins.cpp: the font module and layout records of the style tests.
#include "support/style_stand_ins.h"

namespace {

// Out-of-range steps are clamped so that step + 8 stays within 0 to 7: step -20 reads steps[0], 9
// pixels, and step 3 reads steps[7], 48 pixels.
int32_t step_to_size(void *context, int32_t step)
{
    const StandInFonts *fonts = (const StandInFonts *)context;
    if (step < -8)
        step = -8;
    if (step > -1)
        step = -1;
    return fonts->steps[step + 8];
}

// The step whose size is nearest; the smaller one on a tie.
int32_t size_to_step(void *context, int32_t size)
{
    const StandInFonts *fonts = (const StandInFonts *)context;
    int32_t best = -8;
    // The scan goes upwards and replaces best only on a strictly smaller distance, which settles
    // ties: for size 17, step -5 (16) and step -4 (18) are both 1 away and -5 stays. The
    // differences are 64-bit so that extreme sizes cannot overflow.
    for (int32_t step = -7; step <= -1; step++) {
        int64_t d = (int64_t)fonts->steps[step + 8] - size, b = (int64_t)fonts->steps[best + 8] - size;
        if ((d < 0 ? -d : d) < (b < 0 ? -b : b))
            best = step;
    }
    return best;
}

bool same_spec(const FontSpec &a, const FontSpec &b)
{
    return a.size == b.size && a.kind == b.kind && a.style == b.style && a.variant == b.variant &&
           a.weight == b.weight;
}

StyleFont *get_font(void *context, Atom family, const FontSpec *spec, int32_t thousandths, Atom default_family)
{
    StandInFonts *fonts = (StandInFonts *)context;
    // Counted before the cache is searched, so a request the cache could answer also uses up a
    // call number and can be the one that fails.
    if (fonts->calls++ == fonts->fail_at)
        return nullptr;
    // Replaced before the search, so a null family and the default family named outright share one
    // cached font.
    if (!family)
        family = default_family;
    for (size_t i = 0; i < fonts->cache.size(); i++)
        if (fonts->families[i] == family && fonts->thousandths[i] == thousandths &&
            same_spec(fonts->cache[i].spec, *spec))
            return &fonts->cache[i];
    StyleFont font = {};
    font.spec = *spec;
    if (thousandths) {
        font.thousandths = 1;
        font.size = thousandths;
        font.pixel_size = -1;
        font.x_height = -1;
    } else {
        font.size = spec->size < 0 ? step_to_size(fonts, spec->size) : spec->size;
        font.pixel_size = font.size;
        font.x_height = font.size / 2;
    }
    // Thousandths round to the nearest pixel: 12500 gives 13, then ascent 10, descent 3 and line
    // height 15.
    int32_t pixels = font.thousandths ? (thousandths + 500) / 1000 : font.size;
    font.ascent = pixels * 4 / 5;
    font.descent = pixels - font.ascent;
    font.line_height = pixels + pixels / 5;
    font.host_font = (void *)(intptr_t)(fonts->cache.size() + 1);
    fonts->cache.push_back(font);
    fonts->families.push_back(family);
    fonts->thousandths.push_back(thousandths);
    return &fonts->cache.back();
}

}  // namespace

StyleFontModule StandInFonts_Module(StandInFonts *fonts)
{
    return StyleFontModule{fonts, get_font, step_to_size, size_to_step};
}

// The view points at the settings and fonts inside layout, so layout must stay at its address from
// here on.
void StandInLayout_Init(StandInLayout *layout, StyleStore *store)
{
    layout->view = StyleLayoutView{};
    layout->view.store = store;
    layout->view.settings = &layout->settings;
    layout->view.fonts = StandInFonts_Module(&layout->fonts);
}

StyleLayoutRecord *StandInLayout_Add(StandInLayout *layout, StyleLayoutRecord *parent)
{
    layout->records.push_back(StyleLayoutRecord{parent, 0, nullptr, nullptr});
    return &layout->records.back();
}

void StandInLayout_Free(StandInLayout *layout)
{
    for (StyleLayoutRecord &r : layout->records) {
        StyleRef_Release(&r.declared, layout->view.store);
        StyleRef_Release(&r.computed, layout->view.store);
    }
    layout->records.clear();
}
