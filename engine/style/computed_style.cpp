// computed_style.cpp: computed values and the typed getters.
#include "engine/style/computed_style.h"

namespace {

// Engine-only font-size codes: one step larger or smaller than the parent.
constexpr uint8_t kStepLarger = 183, kStepSmaller = 186;

// Narrows by saturating instead of wrapping: 3000000000 becomes INT32_MAX.
int32_t clamp32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

// a * b / d; a product beyond 64 bits saturates (the callers bound the
// result), d is positive.
int64_t scaled(int64_t a, int64_t b, int64_t d)
{
    int64_t product;
    // The sign of a saturated result comes from the signs of the operands, since the product
    // itself is not usable after an overflow.
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? INT64_MIN / d : INT64_MAX / d;
    // Division drops the fraction towards zero, which is fine-grained enough where the result is
    // in thousandths; rounded is for results in whole pixels.
    return product / d;
}

// a * b / d rounded to the nearest whole number, halves away from zero:
// a length of 0.83 em of 24 px is 20 px, not 19.
int64_t rounded(int64_t a, int64_t b, int64_t d)
{
    int64_t product;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? INT64_MIN / d : INT64_MAX / d;
    // Half the divisor is added away from zero before dividing. For 0.83 em of 24 px: 830 * 24000
    // is 19920000, plus 500000 is 20420000, and dividing by 1000000 gives 20.
    return (product + (product < 0 ? -(d / 2) : d / 2)) / d;
}

// A length value * zoom / 256, within the length bounds; a non-zero value
// stays at least 1 in magnitude.
int32_t zoom_value(int32_t value, int32_t zoom)
{
    int64_t zoomed = (int64_t)value * zoom / STYLE_ZOOM_UNIT;
    // At a zoom of 128, a 1 px value would come to 0 and a thin line would vanish; it stays 1.
    if (value != 0 && zoomed == 0)
        zoomed = value > 0 ? 1 : -1;
    return Style_BoundLength(zoomed);
}

// A percentage kept in thousandths (fixed) or whole percents, within
// ±STYLE_MAX_PERCENT thousandths.
int32_t bound_percent(int32_t value, bool fixed)
{
    // Both limits mean the same percentage, written in thousandths or in whole percents.
    int32_t limit = fixed ? STYLE_MAX_PERCENT : STYLE_MAX_PERCENT / 1000;
    return value > limit ? limit : value < -limit ? -limit : value;
}

// Falls back to the built-in defaults for a null store or one without its own, so callers use the
// result without a null test.
const StyleDefaults *defaults_of(const StyleStore *store)
{
    return store && store->defaults ? store->defaults : &StyleDefaults_BuiltIn;
}

// Accepts null, so the result of Style_FindFinal can be passed straight in. An entry with a
// keyword is not a number, whatever its type.
bool is_number(const StyleEntry *e)
{
    return e && e->keyword == CSS_KW_NO_KEYWORD && (e->type == STYLE_TYPE_INTEGER || e->type == STYLE_TYPE_FIXED);
}

// A number in thousandths whatever its type.
int64_t thousandths_of(int32_t value, bool fixed)
{
    // Widened before multiplying, because 3000000 pixels in thousandths already exceed 32 bits.
    return fixed ? value : (int64_t)value * 1000;
}

// Turns a negative size step into pixels through the host's callback; without a callback the size
// is 0.
int32_t step_to_size(const StyleLayoutView *view, int32_t step)
{
    return view->fonts.step_to_size ? view->fonts.step_to_size(view->fonts.context, step) : 0;
}

int32_t size_to_step(const StyleLayoutView *view, int32_t size)
{
    return view->fonts.size_to_step ? view->fonts.size_to_step(view->fonts.context, size) : -5;
}

// The parent's size: as a request (a step when negative, else pixels) and
// in thousandths of a pixel (its pixel size when known).
int32_t parent_request(const StyleLayoutView *view, const StyleFont *parent)
{
    // Without a parent the store's default font size takes its place.
    if (!parent)
        return defaults_of(view->store)->font_size;
    if (parent->spec.size < 0)
        return parent->spec.size;
    // A size kept in thousandths is rounded to whole pixels here: 12600 becomes 13.
    return parent->thousandths ? clamp32((parent->size + 500) / 1000) : parent->size;
}

// Base for em, ex and percentage font sizes. The real pixel size comes first, then an exact size
// in thousandths, and last the request, which goes through step_to_size when it is a step.
int64_t parent_thousandths(const StyleLayoutView *view, const StyleFont *parent)
{
    if (parent && parent->pixel_size >= 0)
        return (int64_t)parent->pixel_size * 1000;
    if (parent && parent->thousandths)
        return parent->size;
    int32_t request = parent_request(view, parent);
    return (int64_t)(request < 0 ? step_to_size(view, request) : request) * 1000;
}

// The font's size in thousandths of a pixel, its x-height likewise.
int64_t font_thousandths(const StyleFont *font)
{
    // The pixel size of the font actually obtained wins over the size that was asked for.
    if (font->pixel_size >= 0)
        return (int64_t)font->pixel_size * 1000;
    return font->thousandths ? font->size : (int64_t)font->size * 1000;
}

int64_t font_x_thousandths(const StyleFont *font)
{
    // With no known x-height, half the font size is used: 16 px gives 8000 thousandths.
    return font->x_height >= 0 ? (int64_t)font->x_height * 1000 : font_thousandths(font) / 2;
}

// Pixels within the length bounds (a font size step, -8 to -1, among them).
void set_pixels(StyleEntry *e, int64_t pixels)
{
    // Rewrites the type, unit and keyword together so that is_number accepts the entry afterwards.
    // The other flags survive, above all STYLE_FLAG_COPIED, which decides about zooming.
    e->type = STYLE_TYPE_INTEGER;
    e->flags = (uint8_t)((e->flags & ~STYLE_KIND_MASK) | STYLE_UNIT_PX);
    e->keyword = CSS_KW_NO_KEYWORD;
    e->number = Style_BoundLength(pixels);
}

// Thousandths of a pixel: whole pixels when they are whole or too many for
// a thousandths word (more than two million pixels, within the bounds).
void set_thousandths(StyleEntry *e, int64_t thousandths)
{
    // 12000 is stored as the integer 12, while 12500 stays in thousandths.
    if (thousandths % 1000 == 0 || thousandths > INT32_MAX || thousandths < -INT32_MAX) {
        set_pixels(e, thousandths / 1000);
        return;
    }
    e->type = STYLE_TYPE_FIXED;
    e->flags = (uint8_t)((e->flags & ~STYLE_KIND_MASK) | STYLE_UNIT_PX);
    e->number = clamp32(thousandths);
}

// Rewrites the entry in place in two stages: first keywords and relative units become a pixel size
// or a negative step, then the page's own sizes are zoomed and the size limits applied.
void resolve_font_size(StyleLayoutView *view, StyleEntry *e, const StyleFont *parent)
{
    const StyleDefaults *d = defaults_of(view->store);
    const StyleViewSettings *s = view->settings;
    int32_t request = parent_request(view, parent);
    // Set for pt and px alone. Sizes derived from the parent start from a size that has already
    // been zoomed.
    bool zoomable = false;
    if (e->keyword == CSS_KW_LARGER || e->keyword == CSS_KW_SMALLER) {
        bool larger = e->keyword == CSS_KW_LARGER;
        // Steps move by one while they remain on the scale: larger takes -3 to -2, smaller takes
        // -7 to -8. From -2 or -1 upwards, larger falls through to the ratio, as do pixel sizes in
        // both directions.
        if (larger ? request < -2 : request >= -7 && request <= -1) {
            set_pixels(e, request + (larger ? 1 : -1));
        } else {
            const int16_t *ratio = larger ? d->larger : d->smaller;
            // The ratio becomes a factor in thousandths. With 6 to 5 it is 1200, and 20 px grow to
            // 24. A zero denominator leaves the size unchanged.
            int64_t factor = ratio[1] ? (int64_t)ratio[0] * 1000 / ratio[1] : 1000;
            int64_t parent_px = request < 0 ? step_to_size(view, request) : request;
            set_pixels(e, parent_px * factor / 1000);
        }
    } else if (e->keyword == kStepLarger || e->keyword == kStepSmaller) {
        // These two codes work on steps throughout, so a parent size in pixels is first mapped to
        // a step. Larger ends at -1 and smaller at -7.
        int32_t step = request < 0 ? request : size_to_step(view, request);
        if (e->keyword == kStepLarger)
            step = step < -6 ? -6 : step <= -2 ? step + 1 : -1;
        else
            step = step - 1 < -7 ? -7 : step - 1;
        set_pixels(e, step);
    } else if (is_number(e)) {
        int32_t kind = e->flags & STYLE_KIND_MASK;
        int64_t v = thousandths_of(e->number, e->type == STYLE_TYPE_FIXED);
        int64_t base = parent_thousandths(view, parent);
        switch (kind) {
        case STYLE_UNIT_EM:
            // 1.5 em of a 16 px parent is 1500 * 16000 / 1000 = 24000 thousandths, stored as 24
            // px.
            set_thousandths(e, scaled(v, base, 1000));
            break;
        case STYLE_UNIT_EX: {
            // Measured against the parent's x-height, or half its font size when that is unknown.
            int64_t x = parent && parent->x_height >= 0 ? (int64_t)parent->x_height * 1000 : base / 2;
            set_thousandths(e, scaled(v, x, 1000));
            break;
        }
        case STYLE_UNIT_PERCENT:
            // The divisor carries an extra 100 for the percent: 120% of 16 px is 120000 * 16000 /
            // 100000 = 19200, that is 19.2 px.
            set_thousandths(e, scaled(v, base, 100000));
            break;
        case STYLE_UNIT_PT:
            // 12 pt at 96 dpi is 12000 * 96 / 72000 = 16 px. The fraction is dropped, so 10 pt
            // gives 13.
            set_pixels(e, scaled(v, s ? s->dpi : 96, 72000));
            zoomable = true;
            break;
        case STYLE_UNIT_PX:
            if (e->type == STYLE_TYPE_INTEGER)
                e->number = Style_BoundLength(e->number);
            zoomable = true;
            break;
        default:
            break;
        }
    }
    // An entry whose keyword or unit was not turned into pixels above is left as it is, as is the
    // size when the view has no settings.
    if (!is_number(e) || (e->flags & STYLE_KIND_MASK) != STYLE_UNIT_PX || !s)
        return;
    // Steps and inherited sizes are final; a size of the page's own is zoomed.
    if (zoomable && e->number >= 0 && !(e->flags & STYLE_FLAG_COPIED)) {
        // The two zooms are independent and multiply when both are on. They act on the raw number,
        // which works for pixels and thousandths alike.
        if (s->zoom_options & STYLE_ZOOM_LENGTHS)
            e->number = zoom_value(e->number, s->length_zoom);
        if (s->zoom_options & STYLE_ZOOM_TEXT)
            e->number = zoom_value(e->number, s->text_zoom);
    }
    // Negative numbers are steps, not pixels, so they bypass the limits.
    if ((s->min_font_size > 0 || s->max_font_size != STYLE_NO_MAX_FONT_SIZE) && e->number >= 0) {
        // Compared in whole pixels: 11.9 px counts as 11 and is raised to a minimum of 12. The
        // minimum is tested first and wins if the two limits conflict.
        int64_t px = e->type == STYLE_TYPE_FIXED ? e->number / 1000 : e->number;
        if (s->min_font_size > 0 && px < s->min_font_size)
            set_pixels(e, s->min_font_size);
        else if (px > s->max_font_size)
            set_pixels(e, s->max_font_size);
    }
}

// Leaves the weight in the keyword field as 0 to 8, standing for 100 to 900; Style_FontSize reads
// it back from there.
void resolve_font_weight(StyleEntry *e, const StyleFont *parent)
{
    // A missing parent or a weight off the scale counts as normal, which keeps bolder and lighter
    // within 0 to 8.
    int32_t w = parent && parent->spec.weight <= 8 ? parent->spec.weight : (int32_t)FONT_WEIGHT_NORMAL;
    switch (e->keyword) {
    case CSS_KW_BOLD:
        e->keyword = FONT_WEIGHT_BOLD;
        break;
    case CSS_KW_NORMAL:
        e->keyword = FONT_WEIGHT_NORMAL;
        break;
    case CSS_KW_BOLDER:  // 900 stays, below 600 becomes 600, else one step up
        e->keyword = (uint8_t)(w == 8 ? 8 : w < 5 ? 5 : w + 1);
        break;
    case CSS_KW_LIGHTER:  // 100 stays, 200 to 400 one step down, else 500
        e->keyword = (uint8_t)(w == 0 ? 0 : w <= 3 ? w - 1 : 4);
        break;
    default:
        break;
    }
}

// One number of a list resolved against its font: em, ex and point to
// pixels, a line-height percentage to pixels, pixels zoomed unless copied.
void resolve_number(StyleLayoutView *view, const StyleFont *font, int32_t id, bool copied, int32_t *value,
                    bool *fixed, int32_t *kind)
{
    const StyleViewSettings *s = view->settings;
    int64_t v = thousandths_of(*value, *fixed);
    // Tracks whether the length is absolute and so may be zoomed. Em and ex lengths are not, since
    // they follow a font whose size has been through the zoom.
    bool pixels = *kind == STYLE_UNIT_PX;
    switch (*kind) {
    case STYLE_UNIT_EM:
        // Both factors are in thousandths and the result is in whole pixels, hence the million:
        // 1.5 em of 16 px is 1500 * 16000 / 1000000 = 24.
        v = rounded(v, font_thousandths(font), 1000000);
        break;
    case STYLE_UNIT_EX:
        v = rounded(v, font_x_thousandths(font), 1000000);
        break;
    case STYLE_UNIT_PT:
        v = rounded(v, s ? s->dpi : 96, 72000);
        pixels = true;
        break;
    case STYLE_UNIT_PERCENT:
        // Other percentages depend on a box size unknown at this point, so they stay percentages
        // and are merely bounded; the getters apply them to a base.
        if (id != STYLE_ID_LINE_HEIGHT) {
            *value = bound_percent(*value, *fixed);
            return;
        }
        // 120% of a 16 px font is 120000 * 16000 / 100000000, or 19.2, rounded to 19.
        v = rounded(v, font_thousandths(font), 100000000);
        break;
    default:
        // Plain numbers, such as a line-height factor, are passed through untouched.
        if (!pixels)
            return;
        // Takes back the scaling to thousandths done at the top, since the value stored below is
        // in whole pixels.
        if (!*fixed)
            v = *value;
        break;
    }
    // Pixels given in thousandths skip this and keep their precision; the other cases end as whole
    // pixels.
    if (*kind != STYLE_UNIT_PX || !*fixed) {
        *value = Style_BoundLength(v);
        *fixed = false;
        *kind = STYLE_UNIT_PX;
    }
    // Copied values were zoomed when they were first computed, and zooming them again would
    // compound on every level.
    if (!pixels || copied || !s)
        return;
    // The font size is left out because resolve_font_size has already zoomed it. A line-height can
    // take both the length and the text zoom.
    if ((s->zoom_options & STYLE_ZOOM_LENGTHS) && id != STYLE_ID_FONT_SIZE && id != STYLE_ID_TEXT_DECORATION)
        *value = zoom_value(*value, s->length_zoom);
    if ((s->zoom_options & STYLE_ZOOM_TEXT) && id == STYLE_ID_LINE_HEIGHT)
        *value = zoom_value(*value, s->text_zoom);
}

// Resolves one part of a pair or rectangle given as component flags.
void resolve_part(StyleLayoutView *view, const StyleFont *font, const StyleEntry *e, int32_t *value,
                  uint32_t *flags)
{
    // Unpacks the type and unit from the part's flags for resolve_number, then packs the result
    // back without disturbing the other flag bits.
    bool fixed = *flags & STYLE_PART_FIXED;
    int32_t kind = (int32_t)(*flags & STYLE_KIND_MASK);
    // Handled before resolve_number, so a percentage in a pair or rectangle stays one whatever the
    // property.
    if (kind == STYLE_UNIT_PERCENT) {
        *value = bound_percent(*value, fixed);
        return;
    }
    resolve_number(view, font, e->id, e->flags & STYLE_FLAG_COPIED, value, &fixed, &kind);
    *flags = (*flags & ~(uint32_t)(STYLE_KIND_MASK | STYLE_PART_FIXED)) | (uint32_t)kind |
             (fixed ? (uint32_t)STYLE_PART_FIXED : 0u);
}

// Interns a pending list (with whatever font it has) and answers ok.
int finish(StyleReader *pending, int ok)
{
    // The commit stands on the left of the && so that it also runs when ok is 0.
    return StyleBuilder_CommitPending(pending) && ok;
}

// Steps 5 to 8 of a computation: resolve the new list against the parent's
// font, take the node's font and resolve its lengths.
int resolve(StyleLayoutView *view, StyleLayoutRecord *record, const StyleFont *parent_font)
{
    // The order is fixed: font size and weight need the parent's font, the font request needs both
    // of them resolved, and the remaining lengths need the font that comes back.
    StyleReader pending;
    Style_OpenContext(&pending, &record->computed, view->store);
    // The steps below rewrite entries in place, so they must work on an editable copy rather than
    // on the committed list.
    if (!StyleReader_EditCopy(&pending))
        return 0;
    Style_ResolveFont(view, &pending, parent_font);
    const StyleEntry *cursor = Style_FindFinal(&pending, STYLE_ID_CURSOR);
    record->cursor = cursor && cursor->keyword != CSS_KW_NO_KEYWORD ? cursor->keyword : (uint8_t)CSS_KW_AUTO;

    Atom family = nullptr;
    FontSpec spec;
    int32_t thousandths = 0;
    Style_FontSize(&pending, &family, &spec, &thousandths);
    StyleFont *font = view->fonts.get_font
                          ? view->fonts.get_font(view->fonts.context, family, &spec, thousandths,
                                                 view->default_family)
                          : nullptr;
    // The list is still interned, but its lengths stay unresolved and the caller gets 0.
    if (!font)
        return finish(&pending, 0);
    // Stored with the list so that children find it as b.parent.font when they are computed.
    pending.font = font;
    Style_ResolveLengths(view, &pending, font);
    return finish(&pending, 1);
}

}  // namespace

// ---- computing ------------------------------------------------------------------

int Style_ComputeNode(StyleLayoutView *view, StyleLayoutRecord *record)
{
    // Builds the node's list from the parent's inherited entries and its own declarations, then
    // hands it to resolve. The parent must have been computed before, as its finished list and
    // font are the starting point.
    StyleStore *store = view->store;
    StyleRef_Release(&record->computed, store);
    StylePropertyList *const *parent_slot = record->parent ? &record->parent->computed : nullptr;
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, store, &record->computed, parent_slot, STYLE_ORIGIN_NODE))
        return 0;
    // Inherited entries go in first and the declared ones are merged over them. Properties that do
    // not inherit are left out, and the getters supply their defaults.
    for (StyleEntry *e = b.parent.first; e && e->id != STYLE_ID_END; e = StyleEntry_Next(e)) {
        const StylePropertyInfo *info = Style_PropertyInfo(e->id);
        if (info && (info->flags & STYLE_INFO_INHERITED))
            Style_SetEntry(&b, e);
    }
    Style_MergeFrom(&b, &record->declared);
    const StyleFont *parent_font = (const StyleFont *)b.parent.font;
    if (!StyleBuilder_Commit(&b))
        return 0;
    return resolve(view, record, parent_font);
}

// The root has no parent list, so it starts from its own previous entries and uses a font made
// from the defaults in the parent's place. Returns 0 without settings or without that font.
int Style_ComputeRoot(StyleLayoutView *view, StyleLayoutRecord *root)
{
    if (!view->settings)
        return 0;
    StyleStore *store = view->store;
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, store, &root->computed, nullptr, STYLE_ORIGIN_NODE))
        return 0;
    // The entries kept from the previous computation are final: marked
    // copied, so that they are not zoomed a second time.
    StyleReader previous;
    Style_OpenContext(&previous, &root->computed, store);
    for (StyleEntry *e = previous.first; e && e->id != STYLE_ID_END; e = StyleEntry_Next(e))
        Style_SetEntry(&b, e);
    Style_MergeFrom(&b, &root->declared);
    if (!StyleBuilder_Commit(&b))
        return 0;
    const StyleDefaults *d = defaults_of(store);
    // Default size and normal weight, the same starting spec that Style_FontSize uses.
    FontSpec spec = {d->font_size, 0, FONT_SPEC_KIND, 0, 0, FONT_WEIGHT_NORMAL};
    StyleFont *base = view->fonts.get_font ? view->fonts.get_font(view->fonts.context, d->font_family, &spec, 0,
                                                                  view->default_family)
                                           : nullptr;
    if (!base)
        return 0;
    // Recorded before resolve runs, so the view already has its base font by then.
    view->base_font = base;
    view->base_host_font = base->host_font;
    return resolve(view, root, base);
}

// Covers size and weight alone, because these must be settled against the parent before the node's
// own font can be requested.
void Style_ResolveFont(StyleLayoutView *view, StyleReader *reader, const StyleFont *parent)
{
    if (StyleEntry *size = Style_FindFinal(reader, STYLE_ID_FONT_SIZE))
        resolve_font_size(view, size, parent);
    if (StyleEntry *weight = Style_FindFinal(reader, STYLE_ID_FONT_WEIGHT))
        resolve_font_weight(weight, parent);
}

// Resolves a single number in place. Keywords, and entries of any type other than a number, stay
// unchanged, as does everything when there is no font.
void Style_ResolveLength(StyleLayoutView *view, StyleEntry *entry, const StyleFont *font)
{
    if (!font || !is_number(entry))
        return;
    bool fixed = entry->type == STYLE_TYPE_FIXED;
    int32_t kind = entry->flags & STYLE_KIND_MASK;
    int32_t value = entry->number;
    resolve_number(view, font, entry->id, entry->flags & STYLE_FLAG_COPIED, &value, &fixed, &kind);
    entry->number = value;
    // Type and unit are written back with the number, since resolving can turn thousandths of an
    // em into whole pixels.
    entry->type = fixed ? STYLE_TYPE_FIXED : STYLE_TYPE_INTEGER;
    entry->flags = (uint8_t)((entry->flags & ~STYLE_KIND_MASK) | kind);
}

// Must run after Style_ResolveFont and with the node's own font, so that em lengths follow the new
// size and not the parent's.
void Style_ResolveLengths(StyleLayoutView *view, StyleReader *reader, const StyleFont *font)
{
    if (!font)
        return;
    for (StyleEntry *e = reader->first; e && e->id != STYLE_ID_END; e = StyleEntry_Next(e)) {
        // A keyword such as auto carries no length to resolve.
        if (e->keyword != CSS_KW_NO_KEYWORD)
            continue;
        if (e->type == STYLE_TYPE_PAIR) {
            for (int32_t i = 0; i < 2; i++) {
                uint32_t flags = e->pair_flags[i];
                resolve_part(view, font, e, &e->values[i], &flags);
                e->pair_flags[i] = (uint16_t)flags;
            }
        } else if (e->type == STYLE_TYPE_RECT) {
            for (int32_t i = 0; i < 4; i++) {
                uint32_t flags = e->side_flags[i];
                // Auto sides hold no number; their flags go back as they were.
                if (!(flags & STYLE_PART_AUTO))
                    resolve_part(view, font, e, &e->values[i], &flags);
                e->side_flags[i] = (uint8_t)flags;
            }
        } else {
            Style_ResolveLength(view, e, font);
        }
    }
}

// Fills the spec with defaults first and then overrides what the list sets. Returns the
// font-family entry, which may be null or unusable even though *family then holds the default
// family.
const StyleEntry *Style_FontSize(const StyleReader *reader, Atom *family, FontSpec *spec, int32_t *thousandths)
{
    const StyleDefaults *d = defaults_of(reader->store);
    *spec = FontSpec{d->font_size, 0, FONT_SPEC_KIND, 0, 0, FONT_WEIGHT_NORMAL};
    *thousandths = 0;
    const StyleEntry *size = Style_FindFinal(reader, STYLE_ID_FONT_SIZE);
    // The unit is not looked at, so the list must have been through Style_ResolveFont for the
    // number to mean pixels or a step.
    if (is_number(size)) {
        if (size->type == STYLE_TYPE_INTEGER) {
            spec->size = size->number;
        } else {
            *thousandths = size->number;
            int64_t n = size->number;
            // The spec takes the nearest whole size while the exact one goes out separately: 12500
            // gives 13. Negative sizes round symmetrically.
            spec->size = clamp32(n >= 0 ? (n + 500) / 1000 : -((-n + 500) / 1000));
        }
    }
    // Codes above 8 are keywords that were never resolved to a weight; they leave the normal
    // weight in place.
    if (const StyleEntry *weight = Style_FindFinal(reader, STYLE_ID_FONT_WEIGHT))
        if (weight->keyword <= 8)
            spec->weight = weight->keyword;
    if (const StyleEntry *style = Style_FindFinal(reader, STYLE_ID_FONT_STYLE))
        spec->style = style->keyword == CSS_KW_ITALIC ? 1 : style->keyword == CSS_KW_OBLIQUE ? 2 : 0;
    if (const StyleEntry *variant = Style_FindFinal(reader, STYLE_ID_FONT_VARIANT))
        spec->variant = variant->keyword == CSS_KW_SMALL_CAPS ? 1 : 0;
    const StyleEntry *entry = Style_FindFinal(reader, STYLE_ID_FONT_FAMILY);
    *family = entry && entry->type == STYLE_TYPE_TEXT && entry->keyword == CSS_KW_NO_KEYWORD && entry->text
                  ? entry->text
                  : d->font_family;
    return entry;
}

// ---- typed getters ----------------------------------------------------------------

namespace {

// Pairs and rectangles report their first part alone. The unit also carries STYLE_PART_FIXED,
// which tells the caller that the value is in thousandths.
void value_of(const StyleEntry *e, StyleValue *out)
{
    out->keyword = e->keyword;
    out->value = e->type == STYLE_TYPE_PAIR || e->type == STYLE_TYPE_RECT ? e->values[0] : e->number;
    out->unit = (e->flags & STYLE_KIND_MASK) | (e->type == STYLE_TYPE_FIXED ? STYLE_PART_FIXED : 0);
    // A pair keeps a unit for each part, so the entry's own flags do not apply.
    if (e->type == STYLE_TYPE_PAIR)
        out->unit = e->pair_flags[0];
}

void set_value(StyleValue *out, int32_t keyword, int32_t value, int32_t unit)
{
    out->keyword = keyword;
    out->value = value;
    out->unit = unit;
}

// A length as whole pixels; percentages (of base when base is not
// negative, else 0) and keywords 0.
int32_t pixels_of(const StyleEntry *e, int64_t base)
{
    // Meant for resolved lists: units other than the percentage are not converted, and fractions
    // are dropped, so 12.9 px reads as 12.
    if (!is_number(e))
        return 0;
    int64_t v = thousandths_of(e->number, e->type == STYLE_TYPE_FIXED);
    // 50% of a base of 300 is 50000 * 300 / 100000 = 150.
    if ((e->flags & STYLE_KIND_MASK) == STYLE_UNIT_PERCENT)
        return base < 0 ? 0 : Style_BoundLength(scaled(v, base, 100000));
    return clamp32(v / 1000);
}

// A value that is absent or "auto" reads as absent.
const StyleEntry *find_set(const StyleReader *reader, int32_t id)
{
    const StyleEntry *e = Style_FindFinal(reader, id);
    return e && e->keyword != CSS_KW_AUTO ? e : nullptr;
}

// Expresses both sides as one signed offset from the near edge. The near side wins when both are
// set, and with neither the offset is 0 px.
void offset(const StyleReader *reader, int32_t near, int32_t far, StyleValue *out)
{
    if (const StyleEntry *e = find_set(reader, near)) {
        value_of(e, out);
    } else if (const StyleEntry *f = find_set(reader, far)) {
        value_of(f, out);
        // A far offset of 10 becomes -10. INT32_MIN has no positive counterpart, so it is replaced
        // by INT32_MAX.
        out->value = out->value == INT32_MIN ? INT32_MAX : -out->value;
    } else {
        set_value(out, CSS_KW_NO_KEYWORD, 0, STYLE_UNIT_PX);
    }
}

int32_t medium_width(const StyleReader *reader)
{
    return reader->store ? reader->store->medium_border_width : 4;
}

bool hides_border(int32_t style)
{
    return style == CSS_KW_NONE || style == CSS_KW_HIDDEN;
}

}  // namespace

// An absent property clears the output; the return value tells it from an entry whose fields
// happen to be 0.
int Style_GetKeyword(const StyleReader *reader, int32_t id, StyleValue *out)
{
    const StyleEntry *e = Style_FindFinal(reader, id);
    if (!e) {
        set_value(out, 0, 0, 0);
        return 0;
    }
    value_of(e, out);
    return 1;
}

// Differs from Style_GetKeyword in that an absent property reads as auto.
int Style_GetValue(const StyleReader *reader, int32_t id, StyleValue *out)
{
    if (Style_GetKeyword(reader, id, out))
        return 1;
    set_value(out, CSS_KW_AUTO, 0, 0);
    return 0;
}

// Named and system colors are stored as row indexes and looked up here, while literal colors hold
// their value directly.
uint32_t Style_ResolveColorValue(const StyleStore *store, const StyleEntry *entry)
{
    int32_t kind = entry->flags & STYLE_KIND_MASK;
    if (kind == STYLE_COLOR_NAMED || kind == STYLE_COLOR_SYSTEM) {
        int32_t table = kind == STYLE_COLOR_NAMED ? CSS_TABLE_COLOR : CSS_TABLE_SYSTEM_COLOR;
        // The range is checked before the cast, so a large unsigned index cannot turn into a
        // negative row.
        const CssColorRow *row = entry->color <= 0xffff ? (const CssColorRow *)Css_Row(table, (int32_t)entry->color)
                                                        : nullptr;
        if (!row)
            return 0;
        // Reached once the row is known to exist, so the index is a valid system color when the
        // store's own table overrides the built-in one.
        if (kind == STYLE_COLOR_SYSTEM && store && store->system_colors)
            return store->system_colors[entry->color];
        return row->rgb;
    }
    return kind >= STYLE_COLOR_LITERAL && kind <= STYLE_COLOR_RGB ? entry->color : 0;
}

// Returns 1 for any entry, including a keyword, whose color is then 0. Callers that must tell a
// real color from a keyword test *keyword as well.
int Style_GetColor(const StyleReader *reader, int32_t id, int32_t *keyword, uint32_t *color)
{
    const StyleEntry *e = Style_FindFinal(reader, id);
    if (!e) {
        *keyword = 0;
        *color = 0;
        return 0;
    }
    *keyword = e->keyword;
    *color = e->keyword == CSS_KW_NO_KEYWORD && e->type == STYLE_TYPE_COLOR ? Style_ResolveColorValue(reader->store, e)
                                                                            : 0;
    return 1;
}

uint32_t Style_Color(const StyleReader *reader)
{
    int32_t keyword;
    uint32_t color;
    return Style_GetColor(reader, STYLE_ID_COLOR, &keyword, &color) ? color : defaults_of(reader->store)->color;
}

uint32_t Style_BackgroundColor(const StyleReader *reader)
{
    int32_t keyword;
    uint32_t color;
    return Style_GetColor(reader, STYLE_ID_BACKGROUND_COLOR, &keyword, &color)
               ? color
               : defaults_of(reader->store)->background_color;
}

// Anything but a proper pair, or an axis other than 0 and 1, reads as 0 percent.
void Style_BackgroundPosition(const StyleReader *reader, int32_t axis, StyleValue *out)
{
    const StyleEntry *e = find_set(reader, STYLE_ID_BACKGROUND_POSITION);
    if (!e || e->type != STYLE_TYPE_PAIR || e->keyword != CSS_KW_NO_KEYWORD || axis < 0 || axis > 1) {
        set_value(out, CSS_KW_NO_KEYWORD, 0, STYLE_UNIT_PERCENT);
        return;
    }
    set_value(out, CSS_KW_NO_KEYWORD, e->values[axis], e->pair_flags[axis]);
}

// Returns 1 with *pixels set, or 2 with *factor and *divisor set; the outputs of the other case
// are not written. The list comes first, then caller_pixels unless negative, then the defaults.
int Style_LineHeight(const StyleReader *reader, int32_t caller_pixels, int32_t *pixels, int32_t *factor,
                     int32_t *divisor)
{
    const StyleEntry *e = Style_FindFinal(reader, STYLE_ID_LINE_HEIGHT);
    if (is_number(e)) {
        int32_t kind = e->flags & STYLE_KIND_MASK;
        if (kind == STYLE_UNIT_PX) {
            *pixels = pixels_of(e, -1);
            return 1;
        }
        // A factor of 1.5 gives 1500 over 1000. A percentage loses its extra 100, so 120% gives
        // 1200 over 1000.
        if (kind == STYLE_UNIT_NUMBER || kind == STYLE_UNIT_PERCENT) {
            *factor = clamp32(thousandths_of(e->number, e->type == STYLE_TYPE_FIXED) /
                              (kind == STYLE_UNIT_PERCENT ? 100 : 1));
            *divisor = 1000;
            return 2;
        }
    }
    if (caller_pixels >= 0) {
        *pixels = caller_pixels;
        return 1;
    }
    const StyleDefaults *d = defaults_of(reader->store);
    *factor = d->line_height[0];
    *divisor = d->line_height[1];
    return 2;
}

void Style_VerticalAlign(const StyleReader *reader, StyleValue *out)
{
    if (const StyleEntry *e = Style_FindFinal(reader, STYLE_ID_VERTICAL_ALIGN))
        value_of(e, out);
    else
        set_value(out, (int32_t)defaults_of(reader->store)->vertical_align, 0, 0);
}

// Reduces the alignment to baseline, bottom, middle or top. Sub, super and the text variants count
// as baseline, and a length or an absent property gives CSS_KW_NO_KEYWORD.
int32_t Style_VerticalAlignClass(const StyleReader *reader)
{
    const StyleEntry *e = Style_FindFinal(reader, STYLE_ID_VERTICAL_ALIGN);
    if (!e || e->keyword == CSS_KW_NO_KEYWORD)
        return CSS_KW_NO_KEYWORD;
    switch (e->keyword) {
    case CSS_KW_BASELINE:
    case CSS_KW_BOTTOM:
    case CSS_KW_MIDDLE:
    case CSS_KW_TOP:
        return e->keyword;
    case CSS_KW_SUB:
    case CSS_KW_SUPER:
    case CSS_KW_TEXT_BOTTOM:
    case CSS_KW_TEXT_TOP:
        return CSS_KW_BASELINE;
    default:
        return (int32_t)defaults_of(reader->store)->vertical_align_class;
    }
}

// The value is -1 when the width is absent or auto, which keeps it apart from a real width of 0.
void Style_Width(const StyleReader *reader, StyleValue *out)
{
    if (const StyleEntry *e = find_set(reader, STYLE_ID_WIDTH))
        value_of(e, out);
    else
        set_value(out, CSS_KW_AUTO, -1, STYLE_UNIT_PX);
}

void Style_Height(const StyleReader *reader, StyleValue *out)
{
    if (const StyleEntry *e = find_set(reader, STYLE_ID_HEIGHT))
        value_of(e, out);
    else
        set_value(out, CSS_KW_AUTO, -1, STYLE_UNIT_PX);
}

// None reports the largest integer, so comparing a width with it limits nothing.
void Style_MaxWidth(const StyleReader *reader, StyleValue *out)
{
    const StyleEntry *e = Style_FindFinal(reader, STYLE_ID_MAX_WIDTH);
    if (e && e->keyword != CSS_KW_NONE)
        value_of(e, out);
    else
        set_value(out, CSS_KW_NONE, 0x7fffffff, STYLE_UNIT_PX);
}

void Style_HorizontalOffset(const StyleReader *reader, StyleValue *out)
{
    offset(reader, STYLE_ID_LEFT, STYLE_ID_RIGHT, out);
}

void Style_VerticalOffset(const StyleReader *reader, StyleValue *out)
{
    offset(reader, STYLE_ID_TOP, STYLE_ID_BOTTOM, out);
}

// Sides without a color of their own use the default border color if the store asks for it,
// otherwise the text color.
void Style_BorderColors(const StyleReader *reader, uint32_t out[4])
{
    const StyleStore *store = reader->store;
    uint32_t fallback = store && (store->options & STYLE_STORE_BORDER_DEFAULTS) ? defaults_of(store)->border_color
                                                                                 : Style_Color(reader);
    for (int32_t i = 0; i < 4; i++) {
        int32_t keyword;
        uint32_t color;
        // Adding i relies on the ids of the four sides being consecutive from the top; styles and
        // widths are read the same way. A keyword does not count as a color.
        bool set = Style_GetColor(reader, STYLE_ID_BORDER_TOP_COLOR + i, &keyword, &color) &&
                   keyword == CSS_KW_NO_KEYWORD;
        out[i] = set ? color : fallback;
    }
}

void Style_BorderStyles(const StyleReader *reader, int32_t out[4])
{
    for (int32_t i = 0; i < 4; i++) {
        const StyleEntry *e = Style_FindFinal(reader, STYLE_ID_BORDER_TOP_STYLE + i);
        out[i] = e && e->keyword != CSS_KW_NO_KEYWORD ? e->keyword : (int32_t)defaults_of(reader->store)->border_style;
    }
}

// Zoom applies just to the medium width used when no number is set, because declared widths were
// zoomed when they were resolved. A hidden style gives 0 even if a width is declared.
void Style_BorderWidths(const StyleReader *reader, int32_t zoom, int32_t out[4])
{
    int32_t styles[4];
    Style_BorderStyles(reader, styles);
    int32_t medium = zoom_value(medium_width(reader), zoom);
    for (int32_t i = 0; i < 4; i++) {
        const StyleEntry *e = Style_FindFinal(reader, STYLE_ID_BORDER_TOP_WIDTH + i);
        out[i] = hides_border(styles[i]) ? 0 : is_number(e) ? pixels_of(e, -1) : medium;
    }
}

void Style_BorderWidthsForFrame(const StyleReader *reader, uint32_t frame_mask, int32_t widths[4],
                                int32_t styles[4])
{
    static const uint32_t kSides[4] = {10, 20, 34, 68};
    for (int32_t i = 0; i < 4; i++) {
        // A side is framed when both bits of its mask are set. A frame_mask of 30 contains 10 and
        // 20 but not 34 or 68, so it frames the first two sides.
        bool framed = (frame_mask & kSides[i]) == kSides[i];
        widths[i] = framed ? 1 : medium_width(reader);
        styles[i] = framed ? CSS_KW_INSET : (int32_t)defaults_of(reader->store)->border_style;
        const StyleEntry *style = Style_FindFinal(reader, STYLE_ID_BORDER_TOP_STYLE + i);
        if (style && style->keyword != CSS_KW_NO_KEYWORD)
            styles[i] = style->keyword;
        const StyleEntry *width = Style_FindFinal(reader, STYLE_ID_BORDER_TOP_WIDTH + i);
        if (is_number(width))
            widths[i] = pixels_of(width, -1);
        // Comes last because the style is not final until the declared one has replaced the
        // frame's.
        if (hides_border(styles[i]))
            widths[i] = 0;
    }
}

// Both an absent color and invert yield the foreground, but the keyword stays CSS_KW_INVERT in the
// second case so that the caller can still see it.
void Style_OutlineColor(const StyleReader *reader, uint32_t foreground, int32_t *keyword, uint32_t *color)
{
    if (!Style_GetColor(reader, STYLE_ID_OUTLINE_COLOR, keyword, color)) {
        *keyword = CSS_KW_NO_KEYWORD;
        *color = foreground;
    } else if (*keyword == CSS_KW_INVERT) {
        *color = foreground;
    }
}

int32_t Style_OutlineWidth(const StyleReader *reader, int32_t zoom)
{
    const StyleEntry *e = Style_FindFinal(reader, STYLE_ID_OUTLINE_WIDTH);
    return is_number(e) ? pixels_of(e, -1) : zoom_value(medium_width(reader), zoom);
}

// Returns the collapse keyword. Both spacings are 0 in the collapsed model or when no pair is set,
// and fractions of a pixel are dropped.
int32_t Style_BorderSpacing(const StyleReader *reader, int32_t *horizontal, int32_t *vertical)
{
    const StyleEntry *c = Style_FindFinal(reader, STYLE_ID_BORDER_COLLAPSE);
    int32_t collapse = c && c->keyword != CSS_KW_NO_KEYWORD ? c->keyword
                                                           : (int32_t)defaults_of(reader->store)->border_collapse;
    *horizontal = *vertical = 0;
    const StyleEntry *s = Style_FindFinal(reader, STYLE_ID_BORDER_SPACING);
    if (collapse != CSS_KW_COLLAPSE && s && s->type == STYLE_TYPE_PAIR && s->keyword == CSS_KW_NO_KEYWORD) {
        int64_t x = thousandths_of(s->values[0], s->pair_flags[0] & STYLE_PART_FIXED);
        int64_t y = thousandths_of(s->values[1], s->pair_flags[1] & STYLE_PART_FIXED);
        *horizontal = clamp32(x / 1000);
        *vertical = clamp32(y / 1000);
    }
    return collapse;
}

// A percentage goes out as it is, unit included, since no base is known here.
void Style_TextIndent(const StyleReader *reader, StyleValue *out)
{
    const StyleEntry *e = Style_FindFinal(reader, STYLE_ID_TEXT_INDENT);
    if (is_number(e))
        value_of(e, out);
    else
        set_value(out, CSS_KW_NO_KEYWORD, 0, STYLE_UNIT_PX);
}

// The base of -1 makes percentages read as 0.
void Style_GetEdgeGroup(const StyleReader *reader, int32_t out[4], int32_t first)
{
    Style_GetEdgeGroupResolved(reader, out, -1, first);
}

// first is the id of the top-most of four consecutive properties, and one base serves all four,
// percentages included.
void Style_GetEdgeGroupResolved(const StyleReader *reader, int32_t out[4], int32_t base, int32_t first)
{
    for (int32_t i = 0; i < 4; i++)
        out[i] = pixels_of(Style_FindFinal(reader, first + i), base);
}

// Percentages turn into pixels, the horizontal one against width_base and the vertical one against
// height_base. With a negative base the percentage stays for the caller.
void Style_GetOffsets(const StyleReader *reader, StyleOffsets *out, int32_t width_base, int32_t height_base)
{
    Style_HorizontalOffset(reader, &out->horizontal);
    Style_VerticalOffset(reader, &out->vertical);
    StyleValue *values[2] = {&out->horizontal, &out->vertical};
    int32_t bases[2] = {width_base, height_base};
    for (int32_t i = 0; i < 2; i++) {
        StyleValue *v = values[i];
        if ((v->unit & STYLE_KIND_MASK) == STYLE_UNIT_PERCENT && bases[i] >= 0) {
            int64_t t = thousandths_of(v->value, v->unit & STYLE_PART_FIXED);
            // The sign set by offset carries through: a right of 25% arrives as -25, and with a
            // base of 200 it becomes -25000 * 200 / 100000 = -50 px.
            set_value(v, CSS_KW_NO_KEYWORD, Style_BoundLength(scaled(t, bases[i], 100000)), STYLE_UNIT_PX);
        }
    }
}
