// style_calc.cpp: the style calculations per box kind and their dispatch
// by layout record code.
//
// Each calculation reads the record's computed list, takes the box's
// current computed records (or the defaults) as working copies, writes the
// fields it owns and interns the copies back. Background and marker images
// are bound first, so that a calculation that runs out of memory returns
// 0 before it has changed anything of the box.
#include <algorithm>
#include <cstring>

#include "engine/style/layout_style.h"

namespace {

// The calculations each open their own reader instead of passing one along, so a step sees the
// computed list as the compute step of StyleCalc_Run left it. Opening one before that step would
// read the list of the previous style.
StyleReader reader_of(LayoutStyleView *view, LayoutRecord *record)
{
    StyleReader reader;
    Style_OpenContext(&reader, &record->style.computed, view->style.store);
    return reader;
}

// Fallback keywords for properties the list does not set, taken from the store the list belongs
// to. Used for properties whose initial value is configurable, such as text-align or white-space;
// the others name their fallback at the call.
const StyleDefaults *defaults_of(const LayoutStyleView *view)
{
    return view->style.store->defaults;
}

// A keyword property's keyword, or fallback when unset or not a keyword.
uint32_t keyword_or(const StyleReader *reader, int32_t id, uint32_t fallback)
{
    const StyleEntry *e = Style_FindFinal(reader, id);
    return e && e->keyword != CSS_KW_NO_KEYWORD ? e->keyword : fallback;
}

// Gives 0 for an unset property and for one that holds anything but bits, so that the results of
// several properties can be joined with OR without further checks.
uint32_t bits_of(const StyleReader *reader, int32_t id)
{
    const StyleEntry *e = Style_FindFinal(reader, id);
    return e && e->type == STYLE_TYPE_BITS ? e->bits : 0;
}

// A length property in pixels (percentages of base; unknown base or a keyword: 0).
int32_t length_of(const StyleReader *reader, int32_t id, int32_t base)
{
    StyleValue v;
    // A bare keyword such as auto has no length, so it must be caught before the conversion to
    // pixels; callers cannot tell it from a real length of 0.
    if (!Style_GetKeyword(reader, id, &v) || v.keyword != CSS_KW_NO_KEYWORD)
        return 0;
    return Geometry_Pixels(&v, base);
}

bool is_relative(const StyleReader *reader)
{
    return keyword_or(reader, STYLE_ID_POSITION, CSS_KW_STATIC) == CSS_KW_RELATIVE;
}

// The null test lets a caller ask for the record of a box that may not exist: the missing box is
// passed on as a missing record of that kind instead of being dereferenced.
const ComputedRecord *record_of(const LayoutStyleView *view, const LayoutBox *box, uint32_t kind)
{
    return ComputedRecord_Get(view, box ? box->records[kind] : nullptr, kind);
}

// Null both for a record at the top and for a parent record that has produced no box, so callers
// need one test for the two cases.
LayoutBox *parent_box(LayoutRecord *record)
{
    LayoutRecord *parent = LayoutRecord_Parent(record);
    return parent ? parent->box : nullptr;
}

// The range tests rely on the codes of one content kind being numbered in a row from its WRAPPED
// to its BLOCK code. A code inserted between them would be taken for wrapped content, and its text
// would go to the outer block.
bool is_wrapped_replaced(int32_t code)
{
    return (code >= CODE_IMAGE_WRAPPED && code <= CODE_IMAGE_BLOCK) ||
           (code >= CODE_PLUGIN_WRAPPED && code <= CODE_PLUGIN_BLOCK) ||
           (code >= CODE_CONTROL_WRAPPED && code <= CODE_CONTROL_BLOCK) ||
           (code >= CODE_IMAGE_2_WRAPPED && code <= CODE_IMAGE_2_BLOCK) ||
           (code >= CODE_FRAME_WRAPPED && code <= CODE_FRAME_BLOCK);
}

// The anonymous block around a positioned replaced box: the box its
// offsets place.
bool positioned_wrapper(const LayoutRecord *record)
{
    // Both boxes have to exist: StyleCalc_Finish measures the inner box and writes the width to
    // the outer one when this returns true.
    int32_t code = record->code;
    return record->outer && record->box &&
           (code == CODE_IMAGE_WRAPPED_NO_OFFSET || code == CODE_PLUGIN_WRAPPED_NO_OFFSET ||
            code == CODE_CONTROL_WRAPPED_NO_OFFSET || code == CODE_IMAGE_2_WRAPPED_NO_OFFSET ||
            code == CODE_FRAME_WRAPPED_NO_OFFSET);
}

// The margin-box width of a replaced box from its inline record.
int32_t item_outer_width(LayoutStyleView *view, const LayoutBox *box)
{
    // Needs the kind 2 record as replaced_end left it. A used width still at -1 counts as 0, and
    // negative margins may shrink the sum but not below 0. For a width of 100, margins 10 and -20,
    // borders 1 and 1, paddings 5 and 5 the result is 102.
    const InlineFormat *f = &ComputedRecord_Get(view, box->records[COMPUTED_INLINE], COMPUTED_INLINE)->inline_format;
    int64_t w = (int64_t)std::max(f->used_width, 0) + f->margins[SIDE_LEFT] + f->margins[SIDE_RIGHT] +
                f->borders[SIDE_LEFT] + f->borders[SIDE_RIGHT] + f->paddings[SIDE_LEFT] + f->paddings[SIDE_RIGHT];
    return w < 0 ? 0 : w > INT32_MAX ? INT32_MAX : (int32_t)w;
}

// The box that carries the record's text: the anonymous block around a
// wrapped replaced box, else the record's box.
LayoutBox *text_box(LayoutRecord *record)
{
    return record->outer && is_wrapped_replaced(record->code) ? record->outer : record->box;
}

// Clears the pointer whether or not a service exists to free the image, so that a working copy
// about to be interned never carries a use that was just given back.
void release_image(LayoutStyleView *view, StyleImageUse **image)
{
    if (*image && view->services && view->services->free_image)
        view->services->free_image(view, *image);
    *image = nullptr;
}

// Multiplies in 64 bits before dividing, so a large size does not overflow. A pixel size of 16
// with 1200 / 1000 gives 19, the fraction being cut off. A size kept in thousandths is rounded
// instead: 13500 gives 16200 and then 16. A missing font or a divisor of 0 gives 0.
int32_t apply_factor(const StyleFont *font, int32_t factor, int32_t divisor)
{
    if (!font || divisor == 0)
        return 0;
    int64_t size = font->pixel_size >= 0 ? font->pixel_size : font->size;
    int64_t line = size * factor / divisor;
    // The conversion from thousandths comes after the factor, so that the fraction of the font
    // size still counts in the product. It applies just when size was used, since a pixel size is
    // already whole pixels.
    if (font->pixel_size < 0 && font->thousandths)
        line = (line + 500) / 1000;
    return line > INT32_MAX ? INT32_MAX : line < 0 ? 0 : (int32_t)line;
}

// Picks the size by the same rule as apply_factor, so that the leading in text_style compares a
// line height and a font size of the same origin. 13500 thousandths round to 14 pixels.
int32_t font_pixels(const StyleFont *font)
{
    if (!font)
        return 0;
    if (font->pixel_size >= 0)
        return font->pixel_size;
    return font->thousandths ? (int32_t)(((int64_t)font->size + 500) / 1000) : font->size;
}

// Line height in pixels. With a fixed line height the style's own line-height is not looked at:
// the font's line height counts, or the default factor when the font gives none.
int32_t line_height_of(LayoutStyleView *view, const StyleReader *reader, const StyleFont *font)
{
    const StyleDefaults *d = defaults_of(view);
    int32_t own = font ? font->line_height : -1;
    if (view->settings->fixed_line_height)
        return own >= 0 ? own : apply_factor(font, d->line_height[0], d->line_height[1]);
    // Style_LineHeight answers 1 with a finished pixel value, otherwise with a factor still to be
    // applied to the font. The divisor starts at 0 so that apply_factor yields 0 if no factor is
    // filled in.
    int32_t pixels = 0, factor = 0, divisor = 0;
    if (Style_LineHeight(reader, own, &pixels, &factor, &divisor) == 1)
        return pixels;
    return apply_factor(font, factor, divisor);
}

// Vertical align: a keyword, or a length (percentages of base).
void vertical_align(const StyleReader *reader, int32_t base, InlineFormat *format)
{
    StyleValue v;
    Style_VerticalAlign(reader, &v);
    format->vertical_align = (uint32_t)v.keyword;
    // A keyword resets the length to 0. The format is a working copy of the box's current record,
    // so a length from an earlier style would otherwise stay beside the new keyword.
    format->vertical_align_value = v.keyword == CSS_KW_NO_KEYWORD ? Geometry_Pixels(&v, base) : 0;
}

// Font pointers and metrics are set together, since the baseline arithmetic uses the ascent
// without looking at the font. With no font the metrics are 0, not those of the record's previous
// font.
void set_font(InlineFormat *format, const StyleFont *font)
{
    format->host_font = font ? font->host_font : nullptr;
    format->font = const_cast<StyleFont *>(font);
    format->ascent = font ? font->ascent : 0;
    format->descent = font ? font->descent : 0;
}

// The font of the text around a box: its parent's inline record, else its own.
void set_surrounding_font(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader,
                          InlineFormat *format)
{
    LayoutBox *parent = parent_box(record);
    // Looks at the parent's record itself, not through record_of, so that a parent without an
    // inline record leads to the box's own font below and not to default values. The parent must
    // have been calculated first for its font and line height to be current.
    if (parent && parent->records[COMPUTED_INLINE]) {
        const InlineFormat &p = parent->records[COMPUTED_INLINE]->inline_format;
        format->host_font = p.host_font;
        format->font = p.font;
        format->ascent = p.ascent;
        format->descent = p.descent;
        format->line_height = p.line_height;
        return;
    }
    // White space is not copied from the parent on either path; the callers set it from the box's
    // own style afterwards.
    const StyleFont *font = (const StyleFont *)reader->font;
    set_font(format, font);
    format->line_height = line_height_of(view, reader, font);
}

// The widths may be left out with a null pointer, for callers that keep them in another record:
// block_geometry stores a block's widths in kind 0, and text_style writes an inline element's
// widths into kind 2 before it calls this. The zoom then has no effect.
void set_borders(const StyleReader *reader, int32_t zoom, int32_t borders[4], uint32_t colors[4],
                 uint32_t styles[4])
{
    if (borders)
        Style_BorderWidths(reader, zoom, borders);
    Style_BorderColors(reader, colors);
    int32_t s[4];
    Style_BorderStyles(reader, s);
    for (int i = 0; i < 4; i++)
        styles[i] = (uint32_t)s[i];
}

// The clip rectangle into a kind 1 record; returns whether clip is set.
bool set_clip(const StyleReader *reader, int32_t clip[4])
{
    // On false the clip array is left untouched, so the caller has to fill it; block_decoration
    // copies the default's sides then.
    const StyleEntry *e = Style_FindFinal(reader, STYLE_ID_CLIP);
    if (!e || e->type != STYLE_TYPE_RECT || e->keyword != CSS_KW_NO_KEYWORD)
        return false;
    for (int side = 0; side < 4; side++) {
        // Each side carries its own flags, so auto and lengths can be mixed. With top auto, right
        // 50px, bottom 30px and left 0, top becomes COMPUTED_CLIP_AUTO_LOW and the others 50, 30
        // and 0. An auto right or bottom becomes COMPUTED_NONE.
        uint8_t flags = e->side_flags[side];
        if (flags & STYLE_PART_AUTO) {
            clip[side] = side == SIDE_TOP || side == SIDE_LEFT ? COMPUTED_CLIP_AUTO_LOW : COMPUTED_NONE;
        } else {
            StyleValue v = {CSS_KW_NO_KEYWORD, e->values[side], flags & (STYLE_KIND_MASK | STYLE_PART_FIXED)};
            clip[side] = Geometry_Pixels(&v, -1);
        }
    }
    return true;
}

// Tells a parent sized by its content whether this child's width is automatic.
void tell_parent_width(LayoutStyleView *view, LayoutBox *box, const StyleReader *reader)
{
    // This is the parent in the box tree, not the one parent_box finds through the records.
    LayoutBox *parent = box->parent;
    if (!parent || !(parent->options & BOX_OPTION_WIDTH_BY_CONTENT))
        return;
    StyleValue width;
    Style_Width(reader, &width);
    // The flag is raised and never lowered here: one child of automatic width is enough, and a
    // later child with a fixed width must not undo it. In a single column a child counts as
    // automatic whatever width it asks for.
    if (view->settings->single_column || width.keyword == CSS_KW_AUTO)
        parent->flags |= BOX_CHILD_WIDTH_AUTO;
}

// Kind 0 fields shared by the block, positioned and root boxes.
void block_geometry(LayoutStyleView *view, LayoutBox *box, const StyleReader *reader, uint32_t clear)
{
    ComputedRecord g;
    // The copy starts from the box's current record, so the kind 0 fields not written here, such
    // as text_indent, keep their values until a width step sets them.
    ComputedRecord_Init(view, box->records[COMPUTED_BLOCK_GEOMETRY], &g, COMPUTED_BLOCK_GEOMETRY);
    Style_BorderWidths(reader, StyleCalc_LengthZoom(view), g.block.borders);
    g.block.clear = clear;
    g.block.text_align = keyword_or(reader, STYLE_ID_TEXT_ALIGN, defaults_of(view)->text_align);
    // The offsets start at 0 and are filled in by indent_and_offsets once the containing size is
    // known. Run after the width step, this would wipe them out; for the root, which has no width
    // step, they stay 0.
    g.block.offset_x = g.block.offset_y = 0;
    ComputedRecord_Intern(view, &box->records[COMPUTED_BLOCK_GEOMETRY], &g);
}

// Kind 1: decoration of a block, with or without its outline.
int block_decoration(LayoutStyleView *view, LayoutRecord *record, LayoutBox *box, const StyleReader *reader,
                     bool outline)
{
    ComputedRecord d;
    ComputedRecord_Init(view, box->records[COMPUTED_BLOCK_DECORATION], &d, COMPUTED_BLOCK_DECORATION);
    BlockDecoration &k = d.block_decoration;
    // Of the steps here this is the one that can fail, so it precedes the first change to the box:
    // on 0 the flags and the stored record are as before.
    if (!StyleCalc_Background(view, reader, box, &k.background))
        return 0;
    // The widths are left out because they belong to kind 0, where block_geometry puts them.
    set_borders(reader, 0, nullptr, k.border_colors, k.border_styles);
    uint32_t foreground = Style_Color(reader);
    if (outline)
        StyleCalc_Outline(view, reader, foreground, &k.outline);
    // The three flags are cleared together and then raised again from the present style, so that a
    // restyled box loses a clip, overflow or background image it no longer has.
    box->flags &= ~(BOX_CLIP | BOX_OVERFLOW | BOX_BACKGROUND_IMAGE);
    if (set_clip(reader, k.clip))
        box->flags |= BOX_CLIP;
    else  // no clip: the default's sides, so that the record can be shared
        std::memcpy(k.clip, view->context->defaults[COMPUTED_BLOCK_DECORATION].block_decoration.clip, sizeof k.clip);
    k.overflow = keyword_or(reader, STYLE_ID_OVERFLOW, defaults_of(view)->overflow);
    // Any value other than visible raises the flag; the record keeps which one it is.
    if (k.overflow != CSS_KW_VISIBLE)
        box->flags |= BOX_OVERFLOW;
    k.visibility = StyleCalc_Visibility(view, record, box, reader);
    if (k.background.image)
        box->flags |= BOX_BACKGROUND_IMAGE;
    ComputedRecord_Intern(view, &box->records[COMPUTED_BLOCK_DECORATION], &d);
    return 1;
}

// The parent's colour for its decoration line of bit (0 to 2).
uint32_t parent_line_color(const LayoutStyleView *view, const LayoutBox *parent, int bit)
{
    if (bit == 0)
        return parent->line0_color;
    return record_of(view, parent, COMPUTED_INLINE_DECORATION)->inline_decoration.line_colors[bit - 1];
}

// Whether the parent's lines of bits 0 to 3 are dropped for a record code.
bool drops_parent_lines(const LayoutStyleView *view, int32_t code)
{
    // With the table option, tables alone drop the lines of their parent. Without it the codes
    // listed below keep them, and the rest, such as floats, positioned boxes and inline blocks,
    // drop them. The table test relies on the table codes being numbered in a row.
    if (view->settings->view_options & LAYOUT_VIEW_TABLE_DECORATION)
        return code >= CODE_TABLE && code <= CODE_POSITIONED_TABLE;
    switch (code) {
    case CODE_BLOCK:
    case CODE_TABLE:
    case CODE_CAPTION:
    case CODE_CELL:
    case CODE_MARQUEE:
    case CODE_MARQUEE_INLINE:
        return false;
    default:
        return true;
    }
}

enum class TextKind { Block, Inline };

// Kinds 2 and 3 of a box's text and its colours and decoration lines.
// Inline elements also get vertical align, borders, background, border
// colours and styles and outline, and keep every line of their parent.
int text_style(LayoutStyleView *view, LayoutRecord *record, LayoutBox *box, TextKind kind)
{
    // Must run after the parent's own text_style: decoration bits, line colours and the effective
    // background are all read from the parent as it stands.
    StyleReader reader = reader_of(view, record);
    const StyleFont *font = (const StyleFont *)reader.font;
    ComputedRecord f, d;
    ComputedRecord_Init(view, box->records[COMPUTED_INLINE], &f, COMPUTED_INLINE);
    ComputedRecord_Init(view, box->records[COMPUTED_INLINE_DECORATION], &d, COMPUTED_INLINE_DECORATION);
    InlineFormat &k2 = f.inline_format;
    InlineDecoration &k3 = d.inline_decoration;
    // Just the inline path binds an image and can fail, and it does so before the box is touched.
    // Block text paints no background of its own, so an image left in its record from an earlier
    // style is given back.
    if (kind == TextKind::Inline) {
        if (!StyleCalc_Background(view, &reader, box, &k3.background))
            return 0;
    } else if (k3.background.image) {
        release_image(view, &k3.background.image);
    }
    int32_t zoom = StyleCalc_LengthZoom(view);

    int32_t line = line_height_of(view, &reader, font);
    set_font(&k2, font);
    k2.line_height = line;
    // The top of the line box relative to the baseline: up by the ascent and by half the leading.
    // With ascent 15, a font of 16 pixels and a line height of 20 this is -15 - 2 = -17. A line
    // height of 12 makes the leading negative and gives -13.
    k2.baseline_shift = -k2.ascent - (line - font_pixels(font)) / 2;
    k2.white_space = keyword_or(&reader, STYLE_ID_WHITE_SPACE, defaults_of(view)->white_space);
    k2.letter_spacing = k2.word_spacing = 0;
    k2.direction = CSS_KW_LTR;
    k2.unicode_bidi = CSS_KW_NORMAL;
    if (kind == TextKind::Inline) {
        // Percentages refer to the element's own line height, which therefore has to be worked out
        // first.
        vertical_align(&reader, line, &k2);
        Style_BorderWidths(&reader, zoom, k2.borders);
    }

    uint32_t foreground = Style_Color(&reader);
    // The decoration lines may come from either property, so their bits are joined. Bits 1, 2 and
    // 4 are the three lines that have a colour; the first colour goes to the box and the other two
    // to kind 3.
    uint32_t own = bits_of(&reader, STYLE_ID_TEXT_DECORATION) | bits_of(&reader, STYLE_ID_DECORATION_LINES);
    box->foreground = foreground;
    box->line0_color = own & 1 ? foreground : STYLE_TRANSPARENT;

    // A block's background and borders belong to kinds 0 and 1. Here they get fixed neutral
    // values, so that the text is not painted with them and records that would differ in these
    // fields alone can be shared.
    if (kind == TextKind::Block) {
        ComputedBackground &b = k3.background;
        b.attachment = CSS_KW_SCROLL;
        b.repeat = CSS_KW_REPEAT;
        b.color = STYLE_TRANSPARENT;
        b.position[0] = b.position[1] = b.units[0] = b.units[1] = 0;
        for (uint32_t &style : k3.border_styles)
            style = CSS_KW_NONE;
    } else {
        set_borders(&reader, zoom, nullptr, k3.border_colors, k3.border_styles);
        StyleCalc_Outline(view, &reader, foreground, &k3.outline);
    }
    // A line the element does not set itself starts out transparent. The loop over the parent's
    // lines below replaces the colour if the line is taken over.
    k3.line_colors[0] = own & 2 ? foreground : STYLE_TRANSPARENT;
    k3.line_colors[1] = own & 4 ? foreground : STYLE_TRANSPARENT;
    k3.visibility = StyleCalc_Visibility(view, record, box, &reader);

    // Lines taken over from the parent.
    uint32_t taken = 0;
    LayoutBox *parent = parent_box(record);
    if (parent) {
        // The mask says which bits of the parent's decoration come through. With a parent
        // decoration of 0x51, block text that drops its parent's lines takes 0x50. If the context
        // option is set and own holds 0x40, it takes 0; an inline element takes 0x01 in that case.
        uint32_t mask = ~0u, dropped = 0xf;
        if ((view->context->options & CONTEXT_DROP_BLINK_DECORATION) && (own & 0x40)) {
            mask &= ~0x50u;
            dropped |= 0x50;
        }
        if (kind == TextKind::Block && drops_parent_lines(view, record->code))
            mask &= ~dropped;
        taken = parent->decoration & mask;
        int32_t keyword;
        uint32_t color;
        // Style_GetColor may also answer with a keyword, which is no usable colour; the parent's
        // line colours stay in force then.
        bool decoration_color = Style_GetColor(&reader, STYLE_ID_DECORATION_COLOR, &keyword, &color) &&
                                keyword == CSS_KW_NO_KEYWORD;
        for (int bit = 0; bit < 3; bit++) {
            if (!(taken & ~own & (1u << bit)))
                continue;
            uint32_t line_color = decoration_color ? color : parent_line_color(view, parent, bit);
            if (bit == 0)
                box->line0_color = line_color;
            else
                k3.line_colors[bit - 1] = line_color;
        }
    }
    // Children read this as their parent's decoration, so a line taken over here travels further
    // down the tree.
    box->decoration = own | taken;

    uint32_t background = Style_BackgroundColor(&reader);
    // The colour that shows behind the text: the element's own, else the one its parent worked out
    // the same way, else white at the top. Since the parent's value already covers its ancestors,
    // one step up is enough.
    k3.effective_background =
        background != STYLE_TRANSPARENT
            ? background
            : parent ? record_of(view, parent, COMPUTED_INLINE_DECORATION)->inline_decoration.effective_background
                     : 0xffffff;

    // The hook gets the working copy, not the stored record. It must come after font, line height
    // and vertical align have been set, and before the copy is interned, so that the shift it
    // writes is stored.
    if (kind == TextKind::Inline && view->services && view->services->vertical_align)
        view->services->vertical_align(view, box, parent, &f);
    ComputedRecord_Intern(view, &box->records[COMPUTED_INLINE], &f);
    ComputedRecord_Intern(view, &box->records[COMPUTED_INLINE_DECORATION], &d);
    return 1;
}

// The relative offsets of a relatively positioned box (flagged so), else 0.
void relative_offsets(const StyleReader *reader, LayoutBox *box, int32_t width, int32_t height, int32_t *x,
                      int32_t *y)
{
    *x = *y = 0;
    // Cleared first, so that a box whose position is no longer relative loses the flag along with
    // its offsets.
    box->flags &= ~BOX_RELATIVE;
    if (!is_relative(reader))
        return;
    box->flags |= BOX_RELATIVE;
    StyleCalc_RelativeOffsets(reader, width, height, x, y);
}

// text-indent and the relative offsets into kind 0 after a width driver.
void indent_and_offsets(LayoutStyleView *view, const StyleReader *reader, LayoutBox *box, int32_t width,
                        int32_t height)
{
    // The copy is taken here, after the driver has run. One taken earlier and interned now would
    // put back old values over whatever the driver stored in kind 0.
    ComputedRecord g;
    ComputedRecord_Init(view, box->records[COMPUTED_BLOCK_GEOMETRY], &g, COMPUTED_BLOCK_GEOMETRY);
    StyleValue indent;
    Style_TextIndent(reader, &indent);
    // A percentage refers to the width of the containing block, not to the box's own: 10% in a
    // container of 600 gives 60.
    g.block.text_indent = Geometry_Pixels(&indent, width);
    relative_offsets(reader, box, width, height, &g.block.offset_x, &g.block.offset_y);
    ComputedRecord_Intern(view, &box->records[COMPUTED_BLOCK_GEOMETRY], &g);
}

// The common shape of the drivers for filling and for shrinking widths; the last two arguments are
// the containing block's width and height. The positioned driver also needs content widths and is
// called directly by StyleCalc_PositionedWidth.
typedef void (*WidthDriver)(LayoutStyleView *, LayoutRecord *, const StyleReader *, LayoutBox *, int32_t, int32_t);

int block_width(LayoutStyleView *view, LayoutRecord *record, WidthDriver driver)
{
    StyleReader reader = reader_of(view, record);
    int32_t width, height;
    LayoutBox *containing;
    // One containing size serves both the driver and the offsets, so percentages in the two refer
    // to the same block.
    Box_ContainerContentSize(view, record, &width, &height, &containing);
    driver(view, record, &reader, record->box, width, height);
    indent_and_offsets(view, &reader, record->box, width, height);
    return 1;
}

// The sizing of a replaced or control box: its kind 2 record in the making
// and its used size.
struct ReplacedBox {
    // Carried from replaced_begin to replaced_end and not interned in between, so that
    // object_layout can still change the size after asking the frame or widget.
    ComputedRecord format;
    int32_t width, height;
};

bool is_block_replaced(int32_t code)
{
    return code == CODE_IMAGE_BLOCK || code == CODE_PLUGIN_BLOCK || code == CODE_CONTROL_BLOCK ||
           code == CODE_IMAGE_2_BLOCK || code == CODE_FRAME_BLOCK;
}

// Replaced content laid out as a block: its anonymous block takes the top
// and bottom margins, so that they collapse with the blocks around it as
// a block's do; the content's line holds its borders, paddings and size.
void block_margins_to_wrapper(LayoutRecord *record, InlineFormat *k2)
{
    if (!record->outer || !is_block_replaced(record->code))
        return;
    // The margins are moved, not copied, or they would take room twice: once in the content's line
    // and once around the block. Must run after the edges are computed and before replaced_end
    // adds them up. With margins of 10 and a height of 50 the line stays 50 high.
    for (int side : {SIDE_TOP, SIDE_BOTTOM}) {
        record->outer->margins[side] = k2->margins[side];
        k2->margins[side] = 0;
    }
}

// Size from style against the containing block (images in their own size
// ignore style), edges into the kind 2 record, the fit-to-screen
// narrowing, and for images the size limit of the context's hook.
void replaced_begin(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader, int32_t type,
                    int32_t intrinsic_width, int32_t intrinsic_height, ReplacedBox *out)
{
    ReplacedSize size = {};
    size.intrinsic_width = intrinsic_width;
    size.intrinsic_height = intrinsic_height;
    // Just an image with both natural sizes above 0 has a ratio to keep; an unknown size of -1 or
    // an empty image must not be used in a proportion.
    size.has_ratio = type == CONTENT_IMAGE && intrinsic_width > 0 && intrinsic_height > 0;
    if (type == CONTENT_IMAGE && view->settings->own_size_images) {
        size.width = intrinsic_width;
        size.height = intrinsic_height;
        // No maximum either, so that nothing from style narrows the natural size; the screen
        // fitting and the size limit further down still apply.
        size.max_width = size.max_height = COMPUTED_NONE;
    } else {
        ReplacedSize_FromStyleResolved(view, reader, record, type, &size);
        ReplacedSize_Resolve(&size);
    }
    int32_t containing_width, containing_height;
    LayoutBox *containing;
    // Percentages in the edges and offsets refer to this block, so it is needed even when the size
    // itself ignores style.
    Box_ContainerContentSize(view, record, &containing_width, &containing_height, &containing);
    LayoutBox *box = record->box;
    ComputedRecord_Init(view, box->records[COMPUTED_INLINE], &out->format, COMPUTED_INLINE);
    InlineFormat &k2 = out->format.inline_format;
    StyleCalc_InlineEdgesAligned(view, record, reader, &k2, containing_width);
    // A relatively positioned inline replaced element's offsets, which line
    // layout hands to its layer entry as it does an inline element's.
    k2.offset_x = k2.offset_y = 0;
    if (is_relative(reader))
        StyleCalc_RelativeOffsets(reader, containing_width, containing_height, &k2.offset_x, &k2.offset_y);
    // Fitting is given the margins, borders and paddings along with the size, so it has to follow
    // the edges and precede block_margins_to_wrapper, which takes the top and bottom margins away.
    if (view->settings->fit_to_screen)
        Box_FitReplaced(view, record, &size.width, &size.height, k2.margins, k2.borders, k2.paddings,
                        type == CONTENT_FRAME);
    if (type == CONTENT_IMAGE) {
        // The hook replaces the built-in limit and does not add to it.
        if (view->context->limit_size)
            view->context->limit_size(view, &size);
        else
            Box_LimitSize(view, &size);
    }
    block_margins_to_wrapper(record, &k2);
    out->width = size.width;
    out->height = size.height;
}

// The vertical offset of an atomic box (replaced content, an inline
// block's wrapper) from layout's vertical-align rule: its glyph box is its
// margin box, so that on the baseline its bottom margin edge sits there.
void atomic_vertical_align(LayoutStyleView *view, LayoutBox *box, LayoutBox *parent, ComputedRecord *format)
{
    // Without the service the baseline shift stays as the working copy has it.
    if (!view->services || !view->services->vertical_align)
        return;
    // A copy is changed so that the real ascent and descent of the font stay in the record; the
    // shift alone is carried back. For an image 50 high with margins of 5 the line height is 60,
    // so the probe stands 60 above the baseline and 0 below. The line height must be final before
    // this.
    ComputedRecord probe = *format;
    probe.inline_format.ascent = probe.inline_format.line_height;
    probe.inline_format.descent = 0;
    view->services->vertical_align(view, box, parent, &probe);
    format->inline_format.baseline_shift = probe.inline_format.baseline_shift;
}

// Used size, line height (vertical edges and height) and vertical align
// (percentages of the font's line height) into the kind 2 record.
void replaced_end(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader, ReplacedBox *sized)
{
    InlineFormat &k2 = sized->format.inline_format;
    k2.used_width = sized->width;
    k2.used_height = sized->height;
    // The outer height, added up in 64 bits. Height 50, margins 5 and 5, borders 1 and 1 give 62.
    // Large negative margins may push the sum below 0, which then counts as 0, and an unknown
    // height of -1 adds nothing.
    int64_t line = (int64_t)k2.margins[SIDE_TOP] + k2.margins[SIDE_BOTTOM] + k2.borders[SIDE_TOP] +
                   k2.borders[SIDE_BOTTOM] + k2.paddings[SIDE_TOP] + k2.paddings[SIDE_BOTTOM] +
                   (sized->height > 0 ? sized->height : 0);
    k2.line_height = line > INT32_MAX ? INT32_MAX : line < 0 ? 0 : (int32_t)line;
    const StyleFont *font = (const StyleFont *)k2.font;
    // line_height now holds the box's own outer height, so percentages have to go back to the
    // font's line height. The keyword or length must be in place before the hook is asked on the
    // next line.
    vertical_align(reader, font ? font->line_height : 0, &k2);
    atomic_vertical_align(view, record->box, parent_box(record), &sized->format);
    ComputedRecord_Intern(view, &record->box->records[COMPUTED_INLINE], &sized->format);
}

// For the context's default frame and object sizes, which do not pass through the style reader and
// so have not been zoomed yet. At unit zoom the value is returned as it is.
int32_t zoomed(const LayoutStyleView *view, int32_t value)
{
    int32_t zoom = StyleCalc_LengthZoom(view);
    return zoom == STYLE_ZOOM_UNIT ? value : Length_Zoom(value, STYLE_UNIT_PX, zoom);
}

// The size of a control's widget, 1 when it answered.
bool widget_size(LayoutStyleView *view, void *widget, int32_t words[2])
{
    // When this is false the words may hold nothing useful, so callers read them after a true
    // answer alone.
    return widget && view->services && view->services->widget_get &&
           view->services->widget_get(view, widget, WIDGET_PROPERTY_SIZE, words);
}

// Does nothing without a widget or a service. A property of one value passes 0 as its second word.
void widget_set(LayoutStyleView *view, void *widget, int32_t property, int32_t word0, int32_t word1)
{
    if (widget && view->services && view->services->widget_set) {
        int32_t words[2] = {word0, word1};
        view->services->widget_set(view, widget, property, words);
    }
}

// With inform false the size comes from style and natural size alone: the frame's size flags are
// not looked at, and frame, widget and plug-in are not told.
int object_layout(LayoutStyleView *view, LayoutRecord *record, int32_t type, bool inform)
{
    LayoutBox *box = record->box;
    StyleReader reader = reader_of(view, record);
    // -1 means unknown and stays so for a control whose widget gives no size. Plug-ins and frames
    // have no natural size to ask for and take the context's default instead.
    int32_t intrinsic_width = -1, intrinsic_height = -1;
    if (type == CONTENT_CONTROL) {
        int32_t words[2];
        if (widget_size(view, box->content, words)) {
            intrinsic_width = words[0];
            intrinsic_height = words[1];
        }
    } else {
        const int32_t *size = type == CONTENT_FRAME ? view->context->frame_size : view->context->object_size;
        intrinsic_width = zoomed(view, size[0]);
        intrinsic_height = zoomed(view, size[1]);
    }
    box->intrinsic_width = intrinsic_width;
    box->intrinsic_height = intrinsic_height;
    ReplacedBox sized;
    replaced_begin(view, record, &reader, type, intrinsic_width, intrinsic_height, &sized);
    // References into the sizing record, so that the changes below reach replaced_end, which
    // stores the size and builds the line height from it.
    int32_t &width = sized.width, &height = sized.height;
    if (inform) {
        const LayoutStyleServices *services = view->services;
        if (type == CONTENT_FRAME) {
            // The order decides: a frame that fills the view takes the view's width first, and a
            // width of its own then overrides it. With a view of 800 and an own width of 300 the
            // frame gets 300. It is told the size after both.
            if (box->flags & BOX_FRAME_FILLS_VIEW)
                width = view->settings->view_width;
            if ((box->flags & BOX_FRAME_OWN_WIDTH) && box->width >= 0)
                width = box->width;
            if ((box->flags & BOX_FRAME_OWN_HEIGHT) && box->height >= 0)
                height = box->height;
            if (services && services->frame_resize)
                services->frame_resize(view, box, width, height);
        } else if (type == CONTENT_CONTROL) {
            int32_t words[2];
            // The widget may keep a size of its own, which then counts.
            if (widget_size(view, box->content, words) && (words[0] != width || words[1] != height)) {
                // The size is read back after setting it, so that the line is laid out for the
                // size the widget really has. If it does not answer the second time, the size from
                // style stands.
                widget_set(view, box->content, WIDGET_PROPERTY_SIZE, width, height);
                if (widget_size(view, box->content, words)) {
                    width = words[0];
                    height = words[1];
                }
            }
            // Passed on at each informed layout, also when the size has not changed, since a
            // restyle may alter these two alone.
            widget_set(view, box->content, WIDGET_PROPERTY_OVERFLOW,
                       (int32_t)keyword_or(&reader, STYLE_ID_OVERFLOW, CSS_KW_VISIBLE), 0);
            widget_set(view, box->content, WIDGET_PROPERTY_TEXT_ALIGN,
                       (int32_t)keyword_or(&reader, STYLE_ID_TEXT_ALIGN, defaults_of(view)->text_align), 0);
        } else if (type == CONTENT_PLUGIN && box->content && services && services->plugin_set_size) {
            services->plugin_set_size(view, box->content, width, height);
        }
    }
    replaced_end(view, record, &reader, &sized);
    return 1;
}

int image_layout(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *box = record->box;
    StyleReader reader = reader_of(view, record);
    if (box->image && view->services && view->services->image_size) {
        // Preset to -1 so that a service that writes nothing is seen as giving no size. Width and
        // height are taken over together or not at all.
        int32_t w = -1, h = -1;
        view->services->image_size(view, box->image, &w, &h);
        // An image that reports no size keeps the one it had.
        if (w >= 0 && h >= 0) {
            box->intrinsic_width = w;
            box->intrinsic_height = h;
        }
    }
    ReplacedBox sized;
    replaced_begin(view, record, &reader, CONTENT_IMAGE, box->intrinsic_width, box->intrinsic_height, &sized);
    replaced_end(view, record, &reader, &sized);
    return 1;
}

// Replaced content with a wrapper: codes 8 to 10 and their plug-in, control,
// image and frame counterparts.
int wrapped_replaced(LayoutStyleView *view, LayoutRecord *record, int32_t type, bool offsets)
{
    // The order matters. StyleCalc_Text and StyleCalc_ReplacedDecoration write the outer block,
    // and the latter zeroes its margins and offsets. The wrapper's offsets and the margins moved
    // by block_margins_to_wrapper have to come later, or they would be lost.
    if (!StyleCalc_Text(view, record) || !StyleCalc_ReplacedDecoration(view, record) ||
        !StyleCalc_Replaced(view, record, type))
        return 0;
    if (offsets && !StyleCalc_ReplacedWrapper(view, record))
        return 0;
    // StyleCalc_Finish comes last because for a positioned box it needs the used width this step
    // stores.
    int ok = type == CONTENT_IMAGE ? StyleCalc_ReplacedLayout(view, record) : StyleCalc_ObjectLayout(view, record, type);
    return ok && StyleCalc_Finish(view, record);
}

// Style_ComputeNode, or the control-style hook for form controls.
int compute(LayoutStyleView *view, LayoutRecord *record, bool control)
{
    // The hook takes over the whole computation of the list for a form control; Style_ComputeNode
    // is not run as well.
    if (control && view->context->control_style)
        return view->context->control_style(view, record);
    return Style_ComputeNode(&view->style, &record->style);
}

}  // namespace

// ---- shared helpers ----------------------------------------------------------

int32_t StyleCalc_LengthZoom(const LayoutStyleView *view)
{
    // The view may have no style settings, and zoom may be switched on for other things than
    // lengths; in both cases lengths stay unscaled.
    const StyleViewSettings *s = view->style.settings;
    return s && (s->zoom_options & STYLE_ZOOM_LENGTHS) ? s->length_zoom : STYLE_ZOOM_UNIT;
}

uint32_t StyleCalc_Visibility(LayoutStyleView *view, LayoutRecord *record, LayoutBox *box, const StyleReader *reader)
{
    // A hook answers in place of the style, so the visibility property is not consulted here when
    // one is set.
    if (view->context->visibility)
        return view->context->visibility(view, record, box, reader);
    return keyword_or(reader, STYLE_ID_VISIBILITY, CSS_KW_VISIBLE);
}

void StyleCalc_Outline(LayoutStyleView *view, const StyleReader *reader, uint32_t foreground,
                       ComputedOutline *outline)
{
    uint32_t style = keyword_or(reader, STYLE_ID_OUTLINE_STYLE, CSS_KW_NONE);
    // The outline is drawn as solid when its style is auto, while the width below is tested
    // against the style as written. Style none forces the width to 0 whatever outline-width says.
    outline->style = style == CSS_KW_AUTO ? (uint32_t)CSS_KW_SOLID : style;
    outline->width = style == CSS_KW_NONE ? 0 : Style_OutlineWidth(reader, StyleCalc_LengthZoom(view));
    int32_t keyword;
    // The foreground is handed in as the colour to fall back on, so callers must have worked it
    // out before. The keyword that comes back is not needed.
    Style_OutlineColor(reader, foreground, &keyword, &outline->color);
    outline->offset = length_of(reader, STYLE_ID_OUTLINE_OFFSET, -1);
}

void StyleCalc_RelativeOffsets(const StyleReader *reader, int32_t width_base, int32_t height_base, int32_t *x,
                               int32_t *y)
{
    // Percentages of the horizontal offset are taken of the containing width and those of the
    // vertical one of its height.
    StyleOffsets offsets;
    Style_GetOffsets(reader, &offsets, width_base, height_base);
    *x = Geometry_Pixels(&offsets.horizontal, width_base);
    *y = Geometry_Pixels(&offsets.vertical, height_base);
}

int Style_BindBackgroundImage(LayoutStyleView *view, const StyleReader *reader, void *key,
                              ComputedBackground *background)
{
    uint32_t attachment =
        keyword_or(reader, STYLE_ID_BACKGROUND_ATTACHMENT, defaults_of(view)->background_attachment);
    const StyleEntry *url = Style_FindFinal(reader, STYLE_ID_BACKGROUND_IMAGE);
    StyleImageUse *use = nullptr;
    if (url && url->type == STYLE_TYPE_URL && url->keyword == CSS_KW_NO_KEYWORD && url->text && view->services &&
        view->services->set_background) {
        int rc = view->services->set_background(view, url, key, attachment, &use);
        // -6 means memory ran out: the calculation stops here with the old image still bound. Any
        // other failure just leaves the box without a background image and counts as success.
        if (rc == -6)
            return 0;
        if (rc != 0)
            use = nullptr;
    }
    // The service may hand back the very use that is already bound. Freeing it then would leave
    // the record with a dead pointer, so the old one is given back only when it differs, and after
    // the new one has been obtained.
    if (background->image != use)
        release_image(view, &background->image);
    background->image = use;
    background->attachment = attachment;
    return 1;
}

int StyleCalc_Background(LayoutStyleView *view, const StyleReader *reader, void *key,
                         ComputedBackground *background)
{
    if (!Style_BindBackgroundImage(view, reader, key, background))
        return 0;
    background->color = Style_BackgroundColor(reader);
    for (int axis = 0; axis < 2; axis++) {
        StyleValue v;
        Style_BackgroundPosition(reader, axis, &v);
        // The fixed bit says that the value is already in thousandths. A plain 50% becomes 50000,
        // while a fixed 12500 is 12.5% and is kept as it stands.
        int32_t unit = v.unit & STYLE_KIND_MASK;
        background->units[axis] = unit;
        // Percentages stay in thousandths of a percent; lengths are pixels.
        background->position[axis] =
            unit == STYLE_UNIT_PERCENT ? ((v.unit & STYLE_PART_FIXED) ? v.value : v.value * 1000)
                                       : Geometry_Pixels(&v, -1);
    }
    background->repeat = keyword_or(reader, STYLE_ID_BACKGROUND_REPEAT, defaults_of(view)->background_repeat);
    return 1;
}

// The form with an outline; StyleCalc_Decoration, which the root uses, goes through the same code
// without one.
int StyleCalc_BlockDecoration(LayoutStyleView *view, LayoutRecord *record, LayoutBox *box, const StyleReader *reader)
{
    return block_decoration(view, record, box, reader, true);
}

// ---- text ---------------------------------------------------------------------

int StyleCalc_Text(LayoutStyleView *view, LayoutRecord *record)
{
    // For wrapped replaced content the text goes to the outer block. The inner box's kinds 2 and 3
    // are the business of StyleCalc_Replaced, and writing them here would mix the two.
    return text_style(view, record, text_box(record), TextKind::Block);
}

int StyleCalc_InlineText(LayoutStyleView *view, LayoutRecord *record)
{
    return text_style(view, record, record->box, TextKind::Inline);
}

// Has to follow StyleCalc_Text, because font, line height, baseline and line colours of the marker
// are derived from the records that step stored for the box.
int StyleCalc_ListMarker(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *box = record->box;
    LayoutListMarker *marker = box->marker;
    // Boxes without a marker succeed at once, so the block cases of StyleCalc_Run can call this
    // without asking first.
    if (!marker)
        return 1;
    StyleReader reader = reader_of(view, record);
    const LayoutStyleServices *services = view->services;
    uint32_t type = keyword_or(&reader, STYLE_ID_LIST_STYLE_TYPE, defaults_of(view)->list_style_type);
    bool inside = keyword_or(&reader, STYLE_ID_LIST_STYLE_POSITION, CSS_KW_OUTSIDE) == CSS_KW_INSIDE;
    const StyleEntry *url = Style_FindFinal(&reader, STYLE_ID_LIST_STYLE_IMAGE);
    StyleImageUse *image = nullptr;
    if (url && url->type == STYLE_TYPE_URL && url->keyword == CSS_KW_NO_KEYWORD && url->text && services &&
        services->image_for_style) {
        int rc = services->image_for_style(view, url, &image);
        if (rc == -6)
            return 0;
        if (rc != 0)
            image = nullptr;
    }
    // As with backgrounds, an unchanged image must not be freed, and the old one is released once
    // the new one is in hand.
    if (marker->image != image)
        release_image(view, &marker->image);
    marker->image = image;
    marker->type = type;

    const ComputedRecord *text = record_of(view, box, COMPUTED_INLINE);
    // Zero sizes hold if there is no measuring service; the marker then takes its ascent and
    // descent from the text alone.
    int32_t width = 0, ascent = 0, descent = 0;
    int used_image = 0;
    if (services && services->measure_marker)
        used_image = services->measure_marker(view, (int32_t)type, marker->ordinal, inside ? 1 : 0,
                                              text->inline_format.host_font, (int32_t)text->inline_format.direction,
                                              image, &width, &ascent, &descent);
    marker->width = width;
    marker->ascent = ascent;
    marker->descent = descent;
    // A marker of type none still shows when an image is bound. The image flag follows the answer
    // of the measuring service, not the binding, so an image that is not used for the marker
    // leaves it clear.
    marker->flags = (inside ? (uint32_t)MARKER_INSIDE : 0u) |
                    (type != CSS_KW_NONE || image ? (uint32_t)MARKER_VISIBLE : 0u) |
                    (used_image ? (uint32_t)MARKER_IMAGE : 0u);

    ComputedRecord f;
    ComputedRecord_Init(view, marker->format, &f, COMPUTED_INLINE);
    InlineFormat &k2 = f.inline_format;
    const InlineFormat &t = text->inline_format;
    k2.host_font = t.host_font;
    k2.font = t.font;
    k2.white_space = t.white_space;
    // The line must hold both the text's font and the marker, so the larger ascent and the larger
    // descent are taken. The line height grows if their sum exceeds the text's, but never shrinks
    // below it.
    k2.ascent = t.ascent > ascent ? t.ascent : ascent;
    k2.descent = t.descent > descent ? t.descent : descent;
    int32_t sum = k2.ascent + k2.descent;
    k2.line_height = t.line_height > sum ? t.line_height : sum;
    // The marker stands on its text's baseline: an item's top is its
    // baseline shift plus its half leading below the line's base, and its
    // baseline its ascent below that.
    int64_t baseline = (int64_t)t.baseline_shift + (t.line_height - t.ascent - t.descent) / 2 + t.ascent;
    // Example: text with ascent 15, descent 4, line height 20 and shift -17 has its baseline at
    // -2. A marker with ascent 18 and descent 2 gives ascent 18, descent 4 and line height 22, so
    // its shift is -2 - 0 - 18 = -20.
    int64_t shift = baseline - (k2.line_height - k2.ascent - k2.descent) / 2 - k2.ascent;
    k2.baseline_shift = (int32_t)std::clamp<int64_t>(shift, INT32_MIN, INT32_MAX);
    ComputedRecord_Intern(view, &marker->format, &f);

    ComputedRecord d;
    // Started without the marker's present record, so that nothing but the line colours is set
    // apart from the defaults and many markers can share one record.
    ComputedRecord_Init(view, nullptr, &d, COMPUTED_INLINE_DECORATION);
    std::memcpy(d.inline_decoration.line_colors,
                record_of(view, box, COMPUTED_INLINE_DECORATION)->inline_decoration.line_colors,
                sizeof d.inline_decoration.line_colors);
    ComputedRecord_Intern(view, &marker->decoration, &d);
    return 1;
}

// ---- inline edges -----------------------------------------------------------------

namespace {

void narrow_edges(const LayoutStyleView *view, InlineFormat *k2)
{
    uint32_t narrow = view->settings->narrow;
    // Horizontally just negative margins go, since they could pull content out of a narrow column;
    // positive ones stay. Vertically the top and bottom paddings are dropped altogether.
    if (narrow & NARROW_HORIZONTAL) {
        if (k2->margins[SIDE_LEFT] < 0)
            k2->margins[SIDE_LEFT] = 0;
        if (k2->margins[SIDE_RIGHT] < 0)
            k2->margins[SIDE_RIGHT] = 0;
    }
    if (narrow & NARROW_VERTICAL)
        k2->paddings[SIDE_TOP] = k2->paddings[SIDE_BOTTOM] = 0;
}

// Whether an inline element's edges or offsets depend on the size of its
// containing block: a percentage margin or padding, or relative position.
bool edges_need_container(const StyleReader *reader)
{
    // Relative position counts even when its offsets are plain lengths; the test is cheap and errs
    // on the side of looking up the container.
    if (is_relative(reader))
        return true;
    // Relies on the four sides of a property group having ids in a row that start at the top side.
    const int32_t groups[] = {STYLE_ID_MARGIN_TOP, STYLE_ID_PADDING_TOP};
    for (int32_t first : groups)
        for (int32_t i = 0; i < 4; i++) {
            const StyleEntry *e = Style_FindFinal(reader, first + i);
            if (e && (e->flags & STYLE_KIND_MASK) == STYLE_UNIT_PERCENT)
                return true;
        }
    return false;
}

int inline_edges(LayoutStyleView *view, LayoutRecord *record, bool relative)
{
    LayoutBox *box = record->box;
    StyleReader reader = reader_of(view, record);
    ComputedRecord f;
    ComputedRecord_Init(view, box->records[COMPUTED_INLINE], &f, COMPUTED_INLINE);
    InlineFormat &k2 = f.inline_format;
    if (relative) {
        // Finding the containing block climbs the inline elements around
        // this one: only done when its size counts, so that each of many
        // nested inline elements costs the same.
        int32_t width = GEOMETRY_AUTO, height = GEOMETRY_AUTO;
        LayoutBox *containing;
        if (edges_need_container(&reader))
            Box_ContainerContentSize(view, record, &width, &height, &containing);
        Style_GetEdgeGroupResolved(&reader, k2.margins, width, STYLE_ID_MARGIN_TOP);
        Style_GetEdgeGroupResolved(&reader, k2.paddings, width, STYLE_ID_PADDING_TOP);
        relative_offsets(&reader, box, width, height, &k2.offset_x, &k2.offset_y);
    } else {
        Style_GetEdgeGroup(&reader, k2.margins, STYLE_ID_MARGIN_TOP);
        Style_GetEdgeGroup(&reader, k2.paddings, STYLE_ID_PADDING_TOP);
    }
    // Narrowing works on the final pixel values, so it must follow both ways of reading the edges.
    narrow_edges(view, &k2);
    ComputedRecord_Intern(view, &box->records[COMPUTED_INLINE], &f);
    return 1;
}

}  // namespace

int StyleCalc_Edges(LayoutStyleView *view, LayoutRecord *record)
{
    return inline_edges(view, record, false);
}

int StyleCalc_EdgesRelative(LayoutStyleView *view, LayoutRecord *record)
{
    return inline_edges(view, record, true);
}

// ---- blocks -----------------------------------------------------------------------

namespace {

// Kinds 0 and 1 of a block; a positioned block has no border-box flag and
// clears nothing.
int block_records(LayoutStyleView *view, LayoutRecord *record, bool positioned)
{
    LayoutBox *box = record->box;
    StyleReader reader = reader_of(view, record);
    if (!block_decoration(view, record, box, &reader, true))
        return 0;
    uint32_t clear = CSS_KW_NONE;
    if (!positioned) {
        // The flag is written in both directions, since the box may keep one from an earlier
        // style.
        if (keyword_or(&reader, STYLE_ID_BOX_SIZING, CSS_KW_CONTENT_BOX) == CSS_KW_BORDER_BOX)
            box->flags |= BOX_BORDER_BOX;
        else
            box->flags &= ~BOX_BORDER_BOX;
        clear = keyword_or(&reader, STYLE_ID_CLEAR, CSS_KW_NONE);
    }
    block_geometry(view, box, &reader, clear);
    tell_parent_width(view, box, &reader);
    return 1;
}

}  // namespace

int StyleCalc_BlockGeometry(LayoutStyleView *view, LayoutRecord *record)
{
    return block_records(view, record, false);
}

int StyleCalc_PositionedGeometry(LayoutStyleView *view, LayoutRecord *record)
{
    return block_records(view, record, true);
}

int StyleCalc_Decoration(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *box = record->box;
    StyleReader reader = reader_of(view, record);
    if (!block_decoration(view, record, box, &reader, false))
        return 0;
    // The root has no containing block to take a width from, so it gets the view's width directly
    // instead of going through a width driver. The extents start again at 0 for the coming layout.
    box->width = view->settings->view_width;
    box->extent_width = box->extent_height = 0;
    return 1;
}

int StyleCalc_BlockWidth(LayoutStyleView *view, LayoutRecord *record)
{
    return block_width(view, record, BoxStyle_ComputeBlockWidth);
}

int StyleCalc_FloatWidth(LayoutStyleView *view, LayoutRecord *record)
{
    return block_width(view, record, BoxStyle_ComputeShrinkWidth);
}

int StyleCalc_PositionedWidth(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *box = record->box;
    StyleReader reader = reader_of(view, record);
    int32_t width, height;
    LayoutBox *containing;
    Box_ContainerContentSize(view, record, &width, &height, &containing);
    int32_t minimum = -1, preferred = -1;
    StyleValue own;
    Style_Width(&reader, &own);
    // Measuring the content can be costly and matters just for a width that shrinks to fit, so it
    // is left out for any other width; -1 tells the driver that no content widths are known.
    if (own.keyword == CSS_KW_AUTO && view->services && view->services->content_widths)
        view->services->content_widths(view, box, &minimum, &preferred);
    BoxStyle_ComputePositionedWidth(view, record, &reader, box, width, height, minimum, preferred);
    indent_and_offsets(view, &reader, box, width, height);
    return 1;
}

// ---- replaced content ---------------------------------------------------------------

int StyleCalc_Replaced(LayoutStyleView *view, LayoutRecord *record, int32_t type)
{
    LayoutBox *box = record->box;
    StyleReader reader = reader_of(view, record);
    ComputedRecord f, d;
    ComputedRecord_Init(view, box->records[COMPUTED_INLINE_DECORATION], &d, COMPUTED_INLINE_DECORATION);
    InlineDecoration &k3 = d.inline_decoration;
    // Binds the image before kind 2 is prepared and before the box changes, so a failure for lack
    // of memory leaves the box as it was.
    if (!StyleCalc_Background(view, &reader, box, &k3.background))
        return 0;
    ComputedRecord_Init(view, box->records[COMPUTED_INLINE], &f, COMPUTED_INLINE);
    InlineFormat &k2 = f.inline_format;
    int32_t zoom = StyleCalc_LengthZoom(view);
    set_surrounding_font(view, record, &reader, &k2);
    k2.white_space = keyword_or(&reader, STYLE_ID_WHITE_SPACE, defaults_of(view)->white_space);
    k2.letter_spacing = k2.word_spacing = 0;
    // Not sized yet: replaced_end fills these in. Until then -1 keeps the used size of an earlier
    // style from being taken for the new one.
    k2.used_width = k2.used_height = -1;
    uint32_t foreground = Style_Color(&reader);
    box->foreground = foreground;
    // Replaced content has no text for lines to run along, so neither its own decoration nor its
    // parent's is kept.
    box->decoration = 0;
    box->line0_color = STYLE_TRANSPARENT;
    set_borders(&reader, zoom, k2.borders, k3.border_colors, k3.border_styles);
    StyleCalc_Outline(view, &reader, foreground, &k3.outline);
    k3.line_colors[0] = k3.line_colors[1] = STYLE_TRANSPARENT;
    // The background was stored just above and is used again here to find the colour behind
    // transparent content, by the same rule as in text_style.
    uint32_t background = k3.background.color;
    LayoutBox *parent = parent_box(record);
    k3.effective_background =
        background != STYLE_TRANSPARENT
            ? background
            : parent ? record_of(view, parent, COMPUTED_INLINE_DECORATION)->inline_decoration.effective_background
                     : 0xffffff;
    k3.visibility = StyleCalc_Visibility(view, record, box, &reader);
    if (type == CONTENT_IMAGE) {
        box->image_flags = 0;
        if (!view->settings->own_size_images) {
            StyleValue width, height;
            Style_Width(&reader, &width);
            Style_Height(&reader, &height);
            bool w = width.keyword != CSS_KW_AUTO, h = height.keyword != CSS_KW_AUTO;
            // Tells which sizes style fixes. With a width and an automatic height just the width
            // bit is set; with both given all three bits are. In own-size mode style is ignored
            // and the flags stay 0.
            box->image_flags = (w && h ? (uint32_t)IMAGE_SIZE_BOTH : 0u) | (w ? (uint32_t)IMAGE_SIZE_WIDTH : 0u) |
                               (h ? (uint32_t)IMAGE_SIZE_HEIGHT : 0u);
        }
        if (box->image && view->services && view->services->image_size) {
            int32_t iw = -1, ih = -1;
            view->services->image_size(view, box->image, &iw, &ih);
            if (iw >= 0 && ih >= 0) {
                box->intrinsic_width = iw;
                box->intrinsic_height = ih;
            }
        }
    }
    ComputedRecord_Intern(view, &box->records[COMPUTED_INLINE], &f);
    ComputedRecord_Intern(view, &box->records[COMPUTED_INLINE_DECORATION], &d);
    return 1;
}

int StyleCalc_ReplacedDecoration(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *outer = record->outer;
    if (!outer)
        return 1;
    StyleReader reader = reader_of(view, record);
    outer->width = -1;
    for (int32_t &margin : outer->margins)
        margin = 0;
    ComputedRecord g, d;
    // Kind 0 starts without the wrapper's present record, so that borders, paddings or offsets
    // from an earlier use do not linger. Kind 1 below starts from the present one and changes its
    // visibility alone.
    ComputedRecord_Init(view, nullptr, &g, COMPUTED_BLOCK_GEOMETRY);
    g.block.clear = keyword_or(&reader, STYLE_ID_CLEAR, CSS_KW_NONE);
    g.block.offset_x = g.block.offset_y = 0;
    ComputedRecord_Intern(view, &outer->records[COMPUTED_BLOCK_GEOMETRY], &g);
    ComputedRecord_Init(view, outer->records[COMPUTED_BLOCK_DECORATION], &d, COMPUTED_BLOCK_DECORATION);
    d.block_decoration.visibility = StyleCalc_Visibility(view, record, outer, &reader);
    ComputedRecord_Intern(view, &outer->records[COMPUTED_BLOCK_DECORATION], &d);
    return 1;
}

// Not run for the codes without offsets: those wrappers are positioned, and StyleCalc_Finish
// places them. It must follow StyleCalc_ReplacedDecoration, which sets the offsets to 0.
int StyleCalc_ReplacedWrapper(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *outer = record->outer;
    if (!outer)
        return 1;
    StyleReader reader = reader_of(view, record);
    int32_t width, height;
    LayoutBox *containing;
    Box_ContainerContentSize(view, record, &width, &height, &containing);
    ComputedRecord g;
    ComputedRecord_Init(view, outer->records[COMPUTED_BLOCK_GEOMETRY], &g, COMPUTED_BLOCK_GEOMETRY);
    relative_offsets(&reader, outer, width, height, &g.block.offset_x, &g.block.offset_y);
    ComputedRecord_Intern(view, &outer->records[COMPUTED_BLOCK_GEOMETRY], &g);
    return 1;
}

int StyleCalc_ReplacedLayout(LayoutStyleView *view, LayoutRecord *record)
{
    return image_layout(view, record);
}

// The same steps as the first layout. The image is asked for its size again, so a size that has
// become known since then takes effect.
int StyleCalc_ImageRelayout(LayoutStyleView *view, LayoutRecord *record)
{
    return image_layout(view, record);
}

int StyleCalc_ObjectLayout(LayoutStyleView *view, LayoutRecord *record, int32_t type)
{
    return object_layout(view, record, type, true);
}

// Recomputes the size without passing it to the frame, widget or plug-in.
int StyleCalc_ObjectRelayout(LayoutStyleView *view, LayoutRecord *record, int32_t type)
{
    return object_layout(view, record, type, false);
}

// ---- inline wrappers and finishing ---------------------------------------------------

int StyleCalc_InlineWrapper(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *wrapper = record->outer;
    if (!wrapper)
        return 1;
    StyleReader reader = reader_of(view, record);
    ComputedRecord f;
    ComputedRecord_Init(view, wrapper->records[COMPUTED_INLINE], &f, COMPUTED_INLINE);
    InlineFormat &k2 = f.inline_format;
    set_surrounding_font(view, record, &reader, &k2);
    // line_height is still that of the surrounding text at this point, which is what percentages
    // are taken of. StyleCalc_InlineWrapperSize later replaces it with the block's outer height,
    // so it has to run after this.
    vertical_align(&reader, k2.line_height, &k2);
    k2.white_space = keyword_or(&reader, STYLE_ID_WHITE_SPACE, defaults_of(view)->white_space);
    wrapper->decoration = 0;
    wrapper->line0_color = STYLE_TRANSPARENT;
    ComputedRecord_Intern(view, &wrapper->records[COMPUTED_INLINE], &f);
    return 1;
}

int StyleCalc_InlineWrapperSize(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *wrapper = record->outer;
    LayoutBox *box = record->box;
    if (!wrapper)
        return 1;
    ComputedRecord f;
    ComputedRecord_Init(view, wrapper->records[COMPUTED_INLINE], &f, COMPUTED_INLINE);
    InlineFormat &k2 = f.inline_format;
    // The block's used sizes are its content's: its edges take room in the line too.
    const BlockGeometry &g = ComputedRecord_Get(view, box->records[COMPUTED_BLOCK_GEOMETRY],
                                                COMPUTED_BLOCK_GEOMETRY)->block;
    // Margins come from the box, borders and paddings from its kind 0 record, so
    // StyleCalc_BlockGeometry has to have run for the borders to be current.
    int64_t across = (int64_t)box->margins[SIDE_LEFT] + box->margins[SIDE_RIGHT] + g.borders[SIDE_LEFT] +
                     g.borders[SIDE_RIGHT] + g.paddings[SIDE_LEFT] + g.paddings[SIDE_RIGHT];
    int64_t down = (int64_t)box->margins[SIDE_TOP] + box->margins[SIDE_BOTTOM] + g.borders[SIDE_TOP] +
                   g.borders[SIDE_BOTTOM] + g.paddings[SIDE_TOP] + g.paddings[SIDE_BOTTOM];
    // An unknown width stays -1; adding the edges to it would turn it into a false small width.
    int64_t width = box->width < 0 ? -1 : box->width + across;
    int64_t height = (box->height < 0 ? 0 : box->height) + down;
    // extent_height already includes borders and paddings, so just the margins are added. A height
    // of 100 with paddings of 10, borders of 1 and margins of 5 gives 132 from the style and the
    // same from an extent of 122.
    if (box->extent_height > 0)   // laid out: its border box
        height = (int64_t)box->extent_height + box->margins[SIDE_TOP] + box->margins[SIDE_BOTTOM];
    k2.used_width = width > INT32_MAX ? INT32_MAX : (int32_t)width;
    // The line height is the whole outer height, which atomic_vertical_align below uses as the
    // ascent, so it must be set first.
    k2.used_height = k2.line_height = height > INT32_MAX ? INT32_MAX : height < 0 ? 0 : (int32_t)height;
    atomic_vertical_align(view, wrapper, parent_box(record), &f);
    ComputedRecord_Intern(view, &wrapper->records[COMPUTED_INLINE], &f);
    return 1;
}

int StyleCalc_Finish(LayoutStyleView *view, LayoutRecord *record)
{
    LayoutBox *box = record->box;
    StyleReader reader = reader_of(view, record);
    int32_t width, height;
    LayoutBox *containing;
    Box_ContainerContentSize(view, record, &width, &height, &containing);
    // A positioned replaced box is placed through the anonymous block
    // around it, which is as wide as the box with its edges.
    LayoutBox *placed = positioned_wrapper(record) ? record->outer : box;
    // Has to be set before the edges are computed, because the driver places this outer block and
    // not the replaced box within it.
    if (placed != box)
        placed->width = item_outer_width(view, box);
    BoxStyle_ComputeFinishEdges(view, record, &reader, box, placed, width, height);
    // The flag goes on the record's own box, also when the outer block is the one that is placed.
    if (is_relative(&reader))
        box->flags |= BOX_RELATIVE;
    else
        box->flags &= ~BOX_RELATIVE;
    return 1;
}

// ---- dispatch -------------------------------------------------------------------------

int StyleCalc_Run(LayoutStyleView *view, LayoutRecord *record)
{
    // Each case that computes style does so first, since the later steps read the resulting list.
    // The steps are chained so that the first one to fail ends the case with 0 and the rest do not
    // run.
    int32_t code = record->code;
    switch (code) {
    case CODE_ROOT: {
        if (!Style_ComputeRoot(&view->style, &record->style) || !StyleCalc_Decoration(view, record) ||
            !StyleCalc_Text(view, record))
            return 0;
        StyleReader reader = reader_of(view, record);
        // The root goes without the block steps that would set kind 0, so it is filled here
        // directly. No offsets or indent follow.
        block_geometry(view, record->box, &reader, keyword_or(&reader, STYLE_ID_CLEAR, CSS_KW_NONE));
        return 1;
    }
    case CODE_BLOCK:
    case CODE_FLOAT:
        // The marker needs the text records, and the width step needs the geometry already stored,
        // because it adds indent and offsets to that record.
        if (!compute(view, record, false) || !StyleCalc_BlockGeometry(view, record) || !StyleCalc_Text(view, record) ||
            !StyleCalc_ListMarker(view, record))
            return 0;
        return code == CODE_BLOCK ? StyleCalc_BlockWidth(view, record) : StyleCalc_FloatWidth(view, record);
    case CODE_POSITIONED:
        return compute(view, record, false) && StyleCalc_PositionedGeometry(view, record) &&
               StyleCalc_Text(view, record) && StyleCalc_ListMarker(view, record) &&
               StyleCalc_PositionedWidth(view, record);
    case CODE_INLINE_BLOCK:
        // Both InlineWrapper and BlockGeometry must precede the wrapper's size: one supplies its
        // font and vertical align, the other the borders of the block within it.
        return compute(view, record, false) && StyleCalc_Text(view, record) &&
               StyleCalc_BlockGeometry(view, record) && StyleCalc_InlineWrapper(view, record) &&
               StyleCalc_InlineWrapperSize(view, record);
    case CODE_INLINE:
        return compute(view, record, false) && StyleCalc_InlineText(view, record);
    case CODE_IMAGE:
    case CODE_IMAGE_2:
        return compute(view, record, false) && StyleCalc_Replaced(view, record, CONTENT_IMAGE) &&
               StyleCalc_ReplacedLayout(view, record);
    case CODE_IMAGE_WRAPPED:
    case CODE_IMAGE_WRAPPED_NO_OFFSET:
    case CODE_IMAGE_BLOCK:
    case CODE_IMAGE_2_WRAPPED:
    case CODE_IMAGE_2_WRAPPED_NO_OFFSET:
    case CODE_IMAGE_2_BLOCK:
        return compute(view, record, false) &&
               wrapped_replaced(view, record, CONTENT_IMAGE,
                                code != CODE_IMAGE_WRAPPED_NO_OFFSET && code != CODE_IMAGE_2_WRAPPED_NO_OFFSET);
    case CODE_TABLE:
        return compute(view, record, false) && StyleCalc_Text(view, record) && StyleCalc_Table(view, record) &&
               StyleCalc_TableWidth(view, record);
    case CODE_INLINE_TABLE:
        return compute(view, record, false) && StyleCalc_InlineWrapper(view, record) &&
               StyleCalc_TablePart(view, record) && StyleCalc_Text(view, record) && StyleCalc_Table(view, record) &&
               StyleCalc_InlineWrapperSize(view, record) && StyleCalc_TableWrapperWidth(view, record);
    case CODE_FLOAT_TABLE:
        return compute(view, record, false) && StyleCalc_TablePart(view, record) && StyleCalc_Text(view, record) &&
               StyleCalc_Table(view, record) && StyleCalc_TableWrapperWidth(view, record);
    case CODE_POSITIONED_TABLE:
        return compute(view, record, false) && StyleCalc_TablePart(view, record) && StyleCalc_Text(view, record) &&
               StyleCalc_Table(view, record) && StyleCalc_TableBoxWidth(view, record);
    case CODE_CAPTION:
        return compute(view, record, false) && StyleCalc_Caption(view, record) && StyleCalc_Text(view, record);
    // Rows and row groups get their computed list and nothing more here; no records are built for
    // their boxes.
    case CODE_ROW_GROUP:
    case CODE_ROW:
        return compute(view, record, false);
    case CODE_CELL:
        return compute(view, record, false) && StyleCalc_Cell(view, record) && StyleCalc_Text(view, record) &&
               StyleCalc_CellWidth(view, record);
    case CODE_PLUGIN:
    case CODE_CONTROL:
    case CODE_FRAME: {
        int32_t type = code == CODE_PLUGIN ? CONTENT_PLUGIN : code == CODE_CONTROL ? CONTENT_CONTROL : CONTENT_FRAME;
        return compute(view, record, type == CONTENT_CONTROL) && StyleCalc_Replaced(view, record, type) &&
               StyleCalc_ObjectLayout(view, record, type);
    }
    case CODE_PLUGIN_WRAPPED:
    case CODE_PLUGIN_WRAPPED_NO_OFFSET:
    case CODE_PLUGIN_BLOCK:
    case CODE_CONTROL_WRAPPED:
    case CODE_CONTROL_WRAPPED_NO_OFFSET:
    case CODE_CONTROL_BLOCK:
    case CODE_FRAME_WRAPPED:
    case CODE_FRAME_WRAPPED_NO_OFFSET:
    case CODE_FRAME_BLOCK: {
        // The comparisons rely on the plug-in codes lying below the control codes and those below
        // the frame codes.
        int32_t type = code <= CODE_PLUGIN_BLOCK ? CONTENT_PLUGIN : code <= CODE_CONTROL_BLOCK ? CONTENT_CONTROL
                                                                                                : CONTENT_FRAME;
        // Positioned wrappers get no relative offsets; StyleCalc_Finish, called at the end of
        // wrapped_replaced, places them.
        bool offsets = code != CODE_PLUGIN_WRAPPED_NO_OFFSET && code != CODE_CONTROL_WRAPPED_NO_OFFSET &&
                       code != CODE_FRAME_WRAPPED_NO_OFFSET;
        return compute(view, record, type == CONTENT_CONTROL) && wrapped_replaced(view, record, type, offsets);
    }
    case CODE_MARQUEE:
    case CODE_MARQUEE_POSITIONED:
    case CODE_MARQUEE_INLINE: {
        int ok = compute(view, record, false) && StyleCalc_Marquee(view, record) && StyleCalc_Text(view, record) &&
                 (code == CODE_MARQUEE_POSITIONED ? StyleCalc_MarqueeBoxWidth(view, record)
                                                  : StyleCalc_MarqueeWidth(view, record)) &&
                 StyleCalc_MarqueeInner(view, record);
        // Started after all steps have succeeded, so the service never sees a marquee with half
        // its records. An inline marquee is not started here.
        if (ok && code != CODE_MARQUEE_INLINE && view->services && view->services->marquee_start)
            view->services->marquee_start(view, record);
        return ok;
    }
    default:
        // Codes without a case of their own get the finishing edges alone, without computing their
        // style again, so they rely on the list and records they already have.
        return StyleCalc_Finish(view, record);
    }
}
