// pres_hints.cpp: the element style and attribute style handlers of HTML
// elements, their dispatch, and the body's link-colour rules.
#include "engine/style/pres_hints.h"
#include "engine/base/status.h"

#include <initializer_list>

#include "engine/base/strings.h"
#include "engine/core/engine_context.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/style/cascade.h"
#include "engine/style/css_values.h"

namespace {

// Turns HTML elements and their presentational attributes into style entries on a StyleBuilder.
// PresHint_Run maps an element to its HTML id, picks a handler from one of two id-indexed tables
// (default element styles, attribute styles) and calls it. The handlers write through small
// helpers such as keyword, number and color, and return 0 to report that memory ran out or 1 to
// carry on. ViewerContext holds what they share: callbacks, page options, metrics and the base
// font size, which a basefont element changes for the font elements handled after it. Body link
// and text colours take another path, as generated rules handed to the CSS parser.
constexpr uint32_t kBorderGray = 0xC0C0C0;
constexpr int32_t kDefaultBodyMargin = 8;
enum : int32_t {
    KW_FONT_LARGER_STEP = 183, KW_FONT_SMALLER_STEP = 186,
    KW_MARQUEE_UP = 173, KW_MARQUEE_DOWN = 174,
};
// The four side arrays share the order top, right, bottom, left. box_border and side_reset use one
// index across the width, style and colour arrays and their own parameters, so a change of order
// in one array must be made in the others too.
const int32_t kBorderWidth[4] = {STYLE_ID_BORDER_TOP_WIDTH, STYLE_ID_BORDER_RIGHT_WIDTH,
                                 STYLE_ID_BORDER_BOTTOM_WIDTH, STYLE_ID_BORDER_LEFT_WIDTH};
const int32_t kBorderStyle[4] = {STYLE_ID_BORDER_TOP_STYLE, STYLE_ID_BORDER_RIGHT_STYLE,
                                 STYLE_ID_BORDER_BOTTOM_STYLE, STYLE_ID_BORDER_LEFT_STYLE};
const int32_t kBorderColor[4] = {STYLE_ID_BORDER_TOP_COLOR, STYLE_ID_BORDER_RIGHT_COLOR,
                                 STYLE_ID_BORDER_BOTTOM_COLOR, STYLE_ID_BORDER_LEFT_COLOR};
const int32_t kPadding[4] = {STYLE_ID_PADDING_TOP, STYLE_ID_PADDING_RIGHT, STYLE_ID_PADDING_BOTTOM,
                             STYLE_ID_PADDING_LEFT};

// ---- Entries ----

uint8_t info_type(int32_t id)
{
    // A property without an info row, or whose row gives 0 as its initial type, falls back to the
    // plain keyword type.
    const StylePropertyInfo *info = Style_PropertyInfo(id);
    return info && info->initial_type ? info->initial_type : (uint8_t)STYLE_TYPE_KEYWORD;
}

// A keyword entry in the property's own value type.
StyleEntry *keyword(StyleBuilder *b, int32_t id, int32_t code, int32_t flags = 0)
{
    return Style_Set(b, id, info_type(id), flags, code);
}

// The unit and any extra flags travel together in the entry's flags, which is why they are joined
// here. Style_Set may yield null, in which case the value is dropped without a report to the
// caller.
StyleEntry *number(StyleBuilder *b, int32_t id, int32_t type, int32_t unit, int32_t value,
                   int32_t flags = 0)
{
    StyleEntry *e = Style_Set(b, id, type, unit | flags, CSS_KW_NO_KEYWORD);
    if (e)
        e->number = value;
    return e;
}

// Negative values pass through unchanged. Font sizes use that: -7 to -1 stand for the HTML sizes 1
// to 7, as font_step computes them.
StyleEntry *pixels(StyleBuilder *b, int32_t id, int32_t value, int32_t flags = 0)
{
    return number(b, id, STYLE_TYPE_INTEGER, STYLE_UNIT_PX, value, flags);
}

// Keeps just the low 24 bits, so a value with higher bits set can't be stored through this helper.
// style_input writes its transparent background straight into the entry instead.
StyleEntry *color(StyleBuilder *b, int32_t id, uint32_t rgb)
{
    StyleEntry *e = Style_Set(b, id, STYLE_TYPE_COLOR, STYLE_COLOR_LITERAL, CSS_KW_NO_KEYWORD);
    if (e)
        e->color = rgb & 0xffffff;
    return e;
}

// A length read by HtmlLength_Parse: pixels, or a percentage in thousandths.
void length(StyleBuilder *b, int32_t id, int32_t value, int percent)
{
    // A percentage arrives already scaled, so 50% is stored as 50000 in a fixed entry, while a
    // pixel length goes in as a plain integer.
    if (percent)
        number(b, id, STYLE_TYPE_FIXED, STYLE_UNIT_PERCENT, value);
    else
        pixels(b, id, value);
}

// A metric with a divisor is a fraction stored in thousandths: {500, 1000, em} gives 500 * 1000 /
// 1000 = 500, half an em. A divisor of 0 marks a whole number, so {40, 0, px} is stored as 40. The
// product is taken in 64 bits so that a large value can't overflow before the division.
void metric(StyleBuilder *b, int32_t id, const PresMetric &m)
{
    if (m.divisor)
        number(b, id, STYLE_TYPE_FIXED, m.unit, (int32_t)((int64_t)m.value * 1000 / m.divisor));
    else
        number(b, id, STYLE_TYPE_INTEGER, m.unit, m.value);
}

// Top and bottom margins from the metrics (with their allowances under
// page option 4); with sides, left and right too (allowances under 2).
void margins(ViewerContext *c, StyleBuilder *b, const PresMargins &m, bool sides)
{
    metric(b, STYLE_ID_MARGIN_TOP, m.top);
    metric(b, STYLE_ID_MARGIN_BOTTOM, m.bottom);
    if (c->page_options[0] & PRES_PAGE_VERTICAL_ALLOWANCES) {
        metric(b, STYLE_ID_MARGIN_TOP_ALLOWANCE, m.top);
        metric(b, STYLE_ID_MARGIN_BOTTOM_ALLOWANCE, m.bottom);
    }
    // Without sides the left and right metrics are never read, so callers may pass any values
    // there, as style_heading and style_hr do.
    if (!sides)
        return;
    metric(b, STYLE_ID_MARGIN_RIGHT, m.right);
    metric(b, STYLE_ID_MARGIN_LEFT, m.left);
    if (c->page_options[0] & PRES_PAGE_HORIZONTAL_ALLOWANCES) {
        metric(b, STYLE_ID_MARGIN_RIGHT_ALLOWANCE, m.right);
        metric(b, STYLE_ID_MARGIN_LEFT_ALLOWANCE, m.left);
    }
}

// Writes width, style and the grey colour on all four sides. An attribute handler that wants
// another colour has to set it after this call, as attrs_table does for bordercolor.
void box_border(StyleBuilder *b, int32_t style, int32_t top, int32_t right, int32_t bottom,
                int32_t left)
{
    const int32_t widths[4] = {top, right, bottom, left};
    for (int i = 0; i < 4; i++) {
        pixels(b, kBorderWidth[i], widths[i]);
        keyword(b, kBorderStyle[i], style);
        color(b, kBorderColor[i], kBorderGray);
    }
}

// A true argument means the side is kept as it is. A false one sets its width to 0 and its style
// to none, while its colour entry stays untouched.
void side_reset(StyleBuilder *b, bool top, bool right, bool bottom, bool left)
{
    const bool keep[4] = {top, right, bottom, left};
    for (int i = 0; i < 4; i++)
        if (!keep[i]) {
            pixels(b, kBorderWidth[i], 0);
            keyword(b, kBorderStyle[i], CSS_KW_NONE);
        }
}

void border_colors(StyleBuilder *b, uint32_t rgb)
{
    for (int32_t id : kBorderColor)
        color(b, id, rgb);
}

// Looks the name up in the system colour table and prefers the colour supplied by the context,
// provided the row's id lies within that array. Otherwise the table row's own rgb is used. An
// unknown name gives 0, which is black.
uint32_t system_color(ViewerContext *c, const char *name)
{
    const KeywordRow *row = Css_FindName(CSS_TABLE_SYSTEM_COLOR, name, Str_Length(name));
    if (!row)
        return 0;
    if (c->system_colors && row->id < CSS_SYSTEM_COLOR_ROWS)
        return c->system_colors[row->id];
    return ((const CssColorRow *)row)->rgb;
}

// A font family text registered with the view: 0 when memory ran out.
int family(ViewerContext *c, StyleBuilder *b, const char *text, int32_t n)
{
    // A null text skips registration and stores a null atom. Any other text must yield an atom
    // from the context's register_text, or the result is 0 and no entry is written.
    Atom atom = nullptr;
    if (text) {
        atom = c->register_text ? c->register_text(c, text, n) : nullptr;
        if (!atom)
            return 0;
    }
    if (StyleEntry *e = Style_Set(b, STYLE_ID_FONT_FAMILY, STYLE_TYPE_TEXT, 0, CSS_KW_NO_KEYWORD))
        e->text = atom;
    return 1;
}

int monospace(ViewerContext *c, StyleBuilder *b)
{
    return family(c, b, "monospace", 9);
}

// The plain-control font: size step -6, normal style, weight and variant, no family.
void control_font(StyleBuilder *b)
{
    // In the n - 8 coding of font_step, -6 is HTML font size 2.
    pixels(b, STYLE_ID_FONT_SIZE, -6);
    keyword(b, STYLE_ID_FONT_STYLE, CSS_KW_NORMAL);
    keyword(b, STYLE_ID_FONT_WEIGHT, CSS_KW_400);
    keyword(b, STYLE_ID_FONT_VARIANT, CSS_KW_NORMAL);
    if (StyleEntry *e = Style_Set(b, STYLE_ID_FONT_FAMILY, STYLE_TYPE_TEXT, 0, CSS_KW_NO_KEYWORD))
        e->text = nullptr;
}

void inherit(StyleBuilder *b, int32_t id, int32_t flags = 0)
{
    keyword(b, id, CSS_KW_INHERIT, flags);
}

// ---- Elements and attributes ----

int32_t element_id(const void *node)
{
    // Returns the row id in the static HTML vocabulary, or -1 for a null node, a node that isn't
    // an element, an unnamed element or a name from another vocabulary. PresHint_Run and enclosing
    // both count on -1 to pass over such nodes.
    const ElementNode *e = (const ElementNode *)node;
    if (!node || !Node_IsElement(node) || !e->name.name)
        return -1;
    int32_t index = QName_Index(&e->name);
    const VocabularyRecord *v = e->name.vocabulary;
    // The name pointer may be read as a KeywordRow only when it comes from the static HTML or
    // XHTML vocabulary, so this test has to come before the cast.
    if ((index == HTML_VOCABULARY || index == XHTML_VOCABULARY) && Vocabulary_IsStatic(v) &&
        !Vocabulary_IsDynamic(v))
        return Html_RowId((const KeywordRow *)e->name.name);
    return -1;
}

// Matches by the attribute's text, not by its vocabulary, and gives -1 for a name that isn't a
// known HTML attribute.
int32_t attribute_id(const AttributeRecord *r)
{
    NameText t;
    if (!r->name.name || !QName_Text(&r->name, 0, &t))
        return -1;
    const KeywordRow *row = Html_FindAttribute(t.text, t.length);
    // Closes the text opened by QName_Text above. The found row is a separate pointer and is still
    // used afterwards, but t.text must not be.
    QName_EndText(&r->name, 0);
    return row ? Html_RowId(row) : -1;
}

// The attributes of one element by HTML attribute id, read while the
// tree's text is locked.
class Attributes {
public:
    Attributes(DocumentTree *tree, void *element) : tree_(tree)
    {
        // The stored values point into this locked text, so they hold only as long as the object
        // lives. attrs_col builds a second Attributes for the column group while the first is
        // still alive, so locks on one tree must be able to nest.
        text_ = Document_LockText(tree);
        const ElementNode *e = (const ElementNode *)element;
        // Attributes may be spread over a chain of blocks, which is walked to its end. A null
        // element simply gives an empty set.
        for (AttributeBlock *b = e ? e->attributes : nullptr; b; b = AttrBlock_Next(tree, b))
            for (int32_t i = 0; i < b->count && count_ < kMax; i++) {
                const AttributeRecord *r = &b->records[i];
                int32_t id = attribute_id(r);
                if (id < 0)
                    continue;
                ids_[count_] = id;
                // A negative offset marks an attribute without a value. It is stored as
                // zero-length text, so has() still finds it while number parsing fails. That is
                // how a bare border on a table is told from an absent one.
                values_[count_] = r->value_offset >= 0 ? text_ + r->value_offset : "";
                lengths_[count_] = r->value_offset >= 0 ? r->value_length : 0;
                count_++;
            }
    }
    ~Attributes() { Document_UnlockText(tree_); }
    // A copy would unlock the text a second time in its destructor, so copying is ruled out.
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;

    // The first attribute of the id: 1 with its value, 0 when absent.
    bool get(int32_t id, const char **value, int32_t *length) const
    {
        // When the attribute is absent the output arguments are left as they were. attrs_input
        // relies on this by setting its defaults before the call.
        for (int32_t i = 0; i < count_; i++)
            if (ids_[i] == id) {
                *value = values_[i];
                *length = lengths_[i];
                return true;
            }
        return false;
    }
    bool has(int32_t id) const
    {
        const char *v;
        int32_t n;
        return get(id, &v, &n);
    }
    // A colour attribute: false when absent or not a colour.
    bool colour(int32_t id, uint32_t *rgb) const
    {
        const char *v;
        int32_t n;
        if (!get(id, &v, &n))
            return false;
        *rgb = Color_Parse(v, n);
        // On a value that isn't a colour, rgb has already been overwritten with COLOR_NONE, and on
        // an absent attribute it is untouched. Callers must not use it after a false result unless
        // they set it themselves, as attrs_hr does.
        return *rgb != COLOR_NONE;
    }
    // An HTML length attribute.
    bool html_length(int32_t id, int32_t *value, int *percent) const
    {
        const char *v;
        int32_t n;
        return get(id, &v, &n) && HtmlLength_Parse(v, n, 1, value, percent);
    }
    // A plain decimal number (blanks and "+" skipped), saturated at
    // 2147483647; false without digits.
    bool integer(int32_t id, int32_t *out) const
    {
        const char *v;
        int32_t n;
        return get(id, &v, &n) && decimal(v, n, out);
    }
    // Skips leading blanks and one plus sign, then reads digits up to the first other character: "
    // +12px" gives 12. A minus sign isn't accepted, so "-3" returns false. Note that out is
    // written in that case too, as 0.
    static bool decimal(const char *v, int32_t n, int32_t *out)
    {
        int32_t i = 0;
        while (i < n && (v[i] == ' ' || v[i] == '\t' || v[i] == '\n' || v[i] == '\r'))
            i++;
        if (i < n && v[i] == '+')
            i++;
        int64_t value = 0;
        int32_t start = i;
        // Clamping at each digit keeps the 64-bit value small however long the text is. For
        // "2147483648" the last step would give 2147483648, which is over the limit, so 2147483647
        // is kept.
        for (; i < n && v[i] >= '0' && v[i] <= '9'; i++)
            value = value * 10 + (v[i] - '0') > 2147483647 ? 2147483647 : value * 10 + (v[i] - '0');
        *out = (int32_t)value;
        return i > start;
    }
    // Whether the value equals the word, without case.
    bool is(int32_t id, const char *word) const
    {
        // An absent attribute matches no word, so the chains of tests in attrs_br and
        // attrs_marquee fall through to their default.
        const char *v;
        int32_t n;
        return get(id, &v, &n) && Str_EqualNoCase(v, n, word, Str_Length(word));
    }

private:
    // Fixed arrays inside the object mean that reading attributes allocates nothing here, so the
    // constructor has no failure to report.
    static constexpr int32_t kMax = 96;
    DocumentTree *tree_;
    const char *text_;
    int32_t ids_[kMax];
    const char *values_[kMax];
    int32_t lengths_[kMax];
    int32_t count_ = 0;
};

// Attribute-value steps shared by several elements.
void width_height(const Attributes &a, StyleBuilder *b)
{
    // The two attributes are independent. One that is absent or can't be read writes no entry,
    // which leaves whatever style the property already had.
    int32_t v;
    int percent;
    if (a.html_length(HTML_AT_HEIGHT, &v, &percent))
        length(b, STYLE_ID_HEIGHT, v, percent);
    if (a.html_length(HTML_AT_WIDTH, &v, &percent))
        length(b, STYLE_ID_WIDTH, v, percent);
}

// One attribute serves two sides: hspace sets left and right, vspace sets top and bottom.
void spaces(const Attributes &a, StyleBuilder *b)
{
    int32_t v;
    int percent;
    if (a.html_length(HTML_AT_HSPACE, &v, &percent)) {
        length(b, STYLE_ID_MARGIN_LEFT, v, percent);
        length(b, STYLE_ID_MARGIN_RIGHT, v, percent);
    }
    if (a.html_length(HTML_AT_VSPACE, &v, &percent)) {
        length(b, STYLE_ID_MARGIN_TOP, v, percent);
        length(b, STYLE_ID_MARGIN_BOTTOM, v, percent);
    }
}

void background_color(const Attributes &a, StyleBuilder *b)
{
    uint32_t rgb;
    if (a.colour(HTML_AT_BGCOLOR, &rgb))
        color(b, STYLE_ID_BACKGROUND_COLOR, rgb);
}

// background -> background image: 0 when memory ran out.
int background_image(ViewerContext *c, const Attributes &a, StyleBuilder *b)
{
    const char *v;
    int32_t n;
    // With no background attribute, or no callback to register a URL, there is nothing to write.
    // That counts as success, not as a failure.
    if (!a.get(HTML_AT_BACKGROUND, &v, &n) || !c->register_url)
        return 1;
    Atom url = nullptr;
    int32_t status = c->register_url(c, v, n, &url);
    // -6 is the one status that ends the handler with 0. Any other failure, or a null URL, just
    // leaves the element without an image and styling goes on.
    if (status == -6)
        return 0;
    if (status != 0 || !url)
        return 1;
    if (StyleEntry *e = Style_Set(b, STYLE_ID_BACKGROUND_IMAGE, STYLE_TYPE_URL, 0, CSS_KW_NO_KEYWORD))
        e->text = url;
    return 1;
}

void valign(const Attributes &a, StyleBuilder *b)
{
    const char *v;
    int32_t n;
    if (!a.get(HTML_AT_VALIGN, &v, &n))
        return;
    // A value that isn't a vertical alignment writes nothing, so an inherited or default alignment
    // remains.
    int32_t code = Html_ValignCode(v, n);
    if (code != CSS_KW_NO_KEYWORD)
        keyword(b, STYLE_ID_VERTICAL_ALIGN, code);
}

// alternative selects the second set of alignment codes, used for div, p and the headings.
// middle_centres makes the word "middle", which is really a vertical alignment, count as centre,
// and is set for rows and cells only.
void text_align(const Attributes &a, StyleBuilder *b, int alternative, bool middle_centres)
{
    const char *v;
    int32_t n;
    if (!a.get(HTML_AT_ALIGN, &v, &n))
        return;
    int32_t code = Html_AlignCode(v, n, alternative);
    if (code == CSS_KW_NO_KEYWORD && middle_centres && Html_ValignCode(v, n) == CSS_KW_MIDDLE)
        code = alternative ? (int32_t)ALIGN_ALT_CENTER : (int32_t)CSS_KW_CENTER;
    if (code != CSS_KW_NO_KEYWORD)
        keyword(b, STYLE_ID_TEXT_ALIGN, code);
}

// align of a replaced element: left or right floats, center centres
// vertically, the vertical alignments align it (bottom as baseline).
void replaced_align(ViewerContext *c, const Attributes &a, StyleBuilder *b, bool legacy_margin)
{
    const char *v;
    int32_t n;
    if (!a.get(HTML_AT_ALIGN, &v, &n))
        return;
    // The same attribute text is tried as a horizontal word first and as a vertical one only if
    // that gives neither left, right nor center. A float returns early and so gets no vertical
    // alignment.
    int32_t code = Html_AlignCode(v, n, 0);
    if (code == CSS_KW_LEFT || code == CSS_KW_RIGHT) {
        keyword(b, STYLE_ID_FLOAT, code);
        // The legacy option leaves 3 pixels on the side that faces the text flowing past: the
        // right margin for a left float, the left margin for a right float.
        if (legacy_margin && (c->viewer_options & PRES_VIEWER_LEGACY_FORMS))
            pixels(b, code == CSS_KW_LEFT ? STYLE_ID_MARGIN_RIGHT : STYLE_ID_MARGIN_LEFT, 3);
        return;
    }
    if (code == CSS_KW_CENTER) {
        keyword(b, STYLE_ID_VERTICAL_ALIGN, CSS_KW_MIDDLE);
        return;
    }
    code = Html_ValignCode(v, n);
    // bottom on a replaced element means that its lower edge sits on the text's baseline, so the
    // code is exchanged before it is stored.
    if (code == CSS_KW_BOTTOM)
        code = CSS_KW_BASELINE;
    if (code != CSS_KW_NO_KEYWORD)
        keyword(b, STYLE_ID_VERTICAL_ALIGN, code);
}

// Shared by img, object and image inputs. The spacing comes last, so an hspace value is written
// after the 3-pixel legacy margin that replaced_align may have set.
void image_attributes(ViewerContext *c, const Attributes &a, StyleBuilder *b)
{
    replaced_align(c, a, b, true);
    int32_t border;
    // Sets width and style but no colour. border="0" still writes entries: four solid borders of
    // width 0.
    if (a.integer(HTML_AT_BORDER, &border))
        for (int i = 0; i < 4; i++) {
            pixels(b, kBorderWidth[i], border);
            keyword(b, kBorderStyle[i], CSS_KW_SOLID);
        }
    width_height(a, b);
    spaces(a, b);
}

// The closest ancestor with one of the element ids, or null.
void *enclosing(DocumentTree *tree, void *node, int32_t a, int32_t b = -2)
{
    // The search starts at the parent, so the node itself is never returned. The default second id
    // of -2 can't match, as element_id gives -1 for nodes it doesn't know.
    for (void *p = Node_Parent(tree, node); p; p = Node_Parent(tree, p)) {
        int32_t id = element_id(p);
        if (id == a || id == b)
            return p;
    }
    return nullptr;
}

// ---- Element styles ----

#define ELEMENT_STYLE(name)                                                               \
    int name([[maybe_unused]] ViewerContext *c, [[maybe_unused]] void *element,           \
             [[maybe_unused]] ElementNode *body, StyleBuilder *b)
// An attribute style: the element's attributes are read into `a` first.
#define ATTRIBUTE_STYLE(name)                                                             \
    int name##_attributes(ViewerContext *c, void *element, const Attributes &a,           \
                          StyleBuilder *b);                                               \
    int name(ViewerContext *c, void *element, ElementNode *, StyleBuilder *b)             \
    {                                                                                     \
        Attributes a(c->tree, element);                                                   \
        return name##_attributes(c, element, a, b);                                       \
    }                                                                                     \
    int name##_attributes([[maybe_unused]] ViewerContext *c, [[maybe_unused]] void *element, \
                          [[maybe_unused]] const Attributes &a, StyleBuilder *b)

ELEMENT_STYLE(style_a)
{
    // Writes nothing unless the context supplies both callbacks and the link's state asks for a
    // restyle. The result of apply_declaration_text is passed on, so its 0 also ends the handler.
    if (c->state_word && (c->state_word(c, element) & PRES_STATE_LINK_RESTYLE) &&
        c->apply_declaration_text)
        return c->apply_declaration_text(c, b, element);
    return 1;
}

ELEMENT_STYLE(style_address)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK);
    keyword(b, STYLE_ID_FONT_STYLE, CSS_KW_ITALIC);
    return 1;
}

ELEMENT_STYLE(style_monospace)
{
    return monospace(c, b);
}

// Each pair of margins comes from the enclosing frame if it set one, else from the engine's
// defaults, else from the 8-pixel constant. Index 0 is left and right, index 1 is top and bottom.
// With a frame margin of 20 at index 0, none at index 1 and no engine, the body gets 20 pixels at
// the sides and 8 above and below.
ELEMENT_STYLE(style_body)
{
    int32_t fallback[2] = {kDefaultBodyMargin, kDefaultBodyMargin};
    if (c->engine) {
        fallback[0] = c->engine->default_body_margins[0];
        fallback[1] = c->engine->default_body_margins[1];
    }
    int32_t sides = c->frame_margins[0] == PRES_NO_MARGIN ? fallback[0] : (int32_t)c->frame_margins[0];
    int32_t ends = c->frame_margins[1] == PRES_NO_MARGIN ? fallback[1] : (int32_t)c->frame_margins[1];
    // The zero divisor makes metric store these as whole pixels, not as thousandths.
    PresMargins m = {{ends, 0, STYLE_UNIT_PX}, {sides, 0, STYLE_UNIT_PX},
                     {ends, 0, STYLE_UNIT_PX}, {sides, 0, STYLE_UNIT_PX}};
    margins(c, b, m, true);
    return 1;
}

ELEMENT_STYLE(style_button)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_INLINE_BLOCK);
    // The border is drawn inset while the button is held down and outset otherwise, so a change of
    // this state needs the style to be computed again. Without a state_word callback the button
    // counts as not pressed.
    bool pressed = c->state_word && (c->state_word(c, element) & PRES_STATE_PRESSED);
    box_border(b, pressed ? CSS_KW_INSET : CSS_KW_OUTSET, 2, 2, 2, 2);
    color(b, STYLE_ID_BACKGROUND_COLOR, system_color(c, "ButtonFace"));
    pixels(b, STYLE_ID_PADDING_TOP, 2);
    pixels(b, STYLE_ID_PADDING_BOTTOM, 2);
    // Fixed values are in thousandths: 1000 is one em at each side. The horizontal allowances
    // below use 500, half an em.
    number(b, STYLE_ID_PADDING_LEFT, STYLE_TYPE_FIXED, STYLE_UNIT_EM, 1000);
    number(b, STYLE_ID_PADDING_RIGHT, STYLE_TYPE_FIXED, STYLE_UNIT_EM, 1000);
    keyword(b, STYLE_ID_TEXT_ALIGN, CSS_KW_CENTER);
    control_font(b);
    keyword(b, STYLE_ID_OVERFLOW, CSS_KW_HIDDEN);
    if (c->page_options[0] & PRES_PAGE_HORIZONTAL_ALLOWANCES) {
        number(b, STYLE_ID_PADDING_LEFT_ALLOWANCE, STYLE_TYPE_FIXED, STYLE_UNIT_EM, 500);
        number(b, STYLE_ID_PADDING_RIGHT_ALLOWANCE, STYLE_TYPE_FIXED, STYLE_UNIT_EM, 500);
    }
    if (c->page_options[0] & PRES_PAGE_VERTICAL_ALLOWANCES) {
        pixels(b, STYLE_ID_PADDING_TOP_ALLOWANCE, 2);
        pixels(b, STYLE_ID_PADDING_BOTTOM_ALLOWANCE, 2);
    }
    return 1;
}

ELEMENT_STYLE(style_caption)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_TABLE_CAPTION);
    keyword(b, STYLE_ID_TEXT_ALIGN, CSS_KW_CENTER);
    return 1;
}

ELEMENT_STYLE(style_internal_table_part)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_TABLE_CAPTION, STYLE_FLAG_LOCKED);
    keyword(b, STYLE_ID_TEXT_ALIGN, CSS_KW_LEFT);
    return 1;
}

ELEMENT_STYLE(style_center)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK);
    // The alternative centre code, as style_th also uses, not the plain CSS center that captions
    // and buttons get.
    keyword(b, STYLE_ID_TEXT_ALIGN, ALIGN_ALT_CENTER);
    return 1;
}

ELEMENT_STYLE(style_col)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_TABLE_COLUMN);
    // Neither property inherits by default in CSS, so the explicit inherit is what brings a column
    // group's valign and bgcolor to its columns.
    inherit(b, STYLE_ID_VERTICAL_ALIGN);
    inherit(b, STYLE_ID_BACKGROUND_COLOR);
    return 1;
}

// Only an outermost list, at depth 0, gets the list margins, so nested lists add no extra space
// above and below. The bullet follows the depth: disc at 0, circle at 1, square from 2 on. An ol
// is decimal at any depth. Without a list_depth callback each list counts as outermost.
ELEMENT_STYLE(style_list)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK);
    int32_t depth = c->list_depth ? c->list_depth(c, element) : 0;
    if (depth <= 0)
        margins(c, b, c->metrics[PRES_METRIC_LIST], false);
    int32_t type = element_id(element) == HTML_EL_OL ? CSS_KW_DECIMAL
                   : depth <= 0                      ? CSS_KW_DISC
                   : depth == 1                      ? CSS_KW_CIRCLE
                                                     : CSS_KW_SQUARE;
    keyword(b, STYLE_ID_LIST_STYLE_TYPE, type);
    return 1;
}

ELEMENT_STYLE(style_li)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_LIST_ITEM);
    // An item with no list around it has no indented space to hold its marker, so the marker is
    // put inside the item's own box.
    if (!c->list_depth || c->list_depth(c, element) <= 0)
        keyword(b, STYLE_ID_LIST_STYLE_POSITION, CSS_KW_INSIDE);
    return 1;
}

ELEMENT_STYLE(style_fieldset)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK);
    box_border(b, CSS_KW_INSET, 1, 1, 1, 1);
    return 1;
}

ELEMENT_STYLE(style_frame)
{
    // Writes nothing unless frames are shown as a table. In that mode a frame takes its size from
    // its parent, and style_frameset makes the frameset the table.
    if (!(c->page_options[0] & PRES_PAGE_FRAMES_AS_TABLE))
        return 1;
    keyword(b, STYLE_ID_VERTICAL_ALIGN, CSS_KW_TOP, STYLE_FLAG_LOCKED);
    inherit(b, STYLE_ID_WIDTH, STYLE_FLAG_LOCKED);
    inherit(b, STYLE_ID_HEIGHT, STYLE_FLAG_LOCKED);
    return 1;
}

ELEMENT_STYLE(style_frameset)
{
    if (c->page_options[0] & PRES_PAGE_FRAMES_AS_TABLE) {
        keyword(b, STYLE_ID_DISPLAY, CSS_KW_TABLE, STYLE_FLAG_LOCKED);
        // Percentages are in thousandths, so 100000 is the full width.
        number(b, STYLE_ID_WIDTH, STYLE_TYPE_FIXED, STYLE_UNIT_PERCENT, 100000, STYLE_FLAG_LOCKED);
    } else {
        keyword(b, STYLE_ID_DISPLAY, CSS_KW_NONE, STYLE_FLAG_LOCKED);
    }
    return 1;
}

// The level comes from subtracting element ids and indexes metrics and heading_sizes, so H1 to H6
// must have consecutive ids and this handler may be registered for those six elements only.
ELEMENT_STYLE(style_heading)
{
    int32_t level = element_id(element) - HTML_EL_H1;   // 0 to 5
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK);
    keyword(b, STYLE_ID_FONT_WEIGHT, CSS_KW_700);
    const PresMargins &m = c->metrics[PRES_METRIC_H1 + level];
    if (c->viewer_options & PRES_VIEWER_LEGACY_FORMS) {
        // Uses the n - 8 coding of font_step: h1 gives -2, which is size 6, and h6 gives -7, which
        // is size 1.
        pixels(b, STYLE_ID_FONT_SIZE, -2 - level);
        margins(c, b, m, false);
        return 1;
    }
    // A size of 0 or less falls back to 1000, one em. This also keeps the division in in_em from
    // dividing by zero.
    int32_t size = c->heading_sizes[level] > 0 ? c->heading_sizes[level] : 1000;
    number(b, STYLE_ID_FONT_SIZE, STYLE_TYPE_FIXED, STYLE_UNIT_EM, size);
    // The metrics are in ems of the surrounding text: divided by the size.
    auto in_em = [&](const PresMetric &p) {
        // An em margin is measured in the heading's own font, so the stored metric has to be
        // divided by the heading's size. For the default h1 the metric is 1340 thousandths and the
        // size 2000: 1340 * 1000 / 2000 = 670, or 0.67 em of the heading. A metric without a
        // divisor counts as whole ems.
        int64_t thousandths = p.divisor ? (int64_t)p.value * 1000 / p.divisor : (int64_t)p.value * 1000;
        return PresMetric{(int32_t)(thousandths * 1000 / size), 1000, STYLE_UNIT_EM};
    };
    // The side metrics are copied unconverted because the call below passes false for sides and
    // never reads them.
    PresMargins em = {in_em(m.top), m.right, in_em(m.bottom), m.left};
    margins(c, b, em, false);
    return 1;
}

ELEMENT_STYLE(style_noscript)
{
    bool refused = c->scripts_allowed ? c->scripts_allowed(c) != 0 : true;
    if (!(refused && !(c->page_options[2] & PRES_PAGE3_HIDE_NOSCRIPT)))
        keyword(b, STYLE_ID_DISPLAY, CSS_KW_NONE, STYLE_FLAG_LOCKED);
    return 1;
}

// A rule: half an em above and below, centred when narrower than its line.
ELEMENT_STYLE(style_hr)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK);
    // The content has no height, so the default rule is just its two 1-pixel borders, 2 pixels
    // thick. attrs_hr builds on this when it works out size.
    pixels(b, STYLE_ID_HEIGHT, 0);
    box_border(b, CSS_KW_INSET, 1, 1, 1, 1);
    PresMetric half = {500, 1000, STYLE_UNIT_EM};
    PresMargins m = {half, half, half, half};
    margins(c, b, m, false);
    // Auto margins on both sides centre the rule once it has a width smaller than the line. They
    // replace the half-em side metrics, which margins doesn't write here.
    keyword(b, STYLE_ID_MARGIN_LEFT, CSS_KW_AUTO);
    keyword(b, STYLE_ID_MARGIN_RIGHT, CSS_KW_AUTO);
    return 1;
}

ELEMENT_STYLE(style_input)
{
    // Written directly and not through color, whose 24-bit mask could change the transparent
    // value.
    if (StyleEntry *e = Style_Set(b, STYLE_ID_BACKGROUND_COLOR, STYLE_TYPE_COLOR, STYLE_COLOR_LITERAL,
                                  CSS_KW_NO_KEYWORD))
        e->color = STYLE_TRANSPARENT;
    control_font(b);
    return 1;
}

ELEMENT_STYLE(style_textarea)
{
    // Must come before monospace: control_font inside style_input stores a null font family, and
    // the monospace family has to be written after it.
    style_input(c, element, body, b);
    keyword(b, STYLE_ID_OVERFLOW, CSS_KW_AUTO);
    return monospace(c, b);
}

ELEMENT_STYLE(style_pre)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK);
    keyword(b, STYLE_ID_WHITE_SPACE, CSS_KW_PRE);
    margins(c, b, c->metrics[PRES_METRIC_PRE], false);
    return monospace(c, b);
}

ELEMENT_STYLE(style_table)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_TABLE);
    // In legacy mode a table doesn't take over the surrounding text's look: colour, font, white
    // space and line height are set afresh here, so they no longer come from the parent.
    if (c->viewer_options & PRES_VIEWER_LEGACY_FORMS) {
        // A transparent text_color means that no text colour was set, in which case the table gets
        // no colour entry.
        if (c->text_color != STYLE_TRANSPARENT)
            color(b, STYLE_ID_COLOR, c->text_color);
        pixels(b, STYLE_ID_FONT_SIZE, StyleDefaults_BuiltIn.font_size);
        keyword(b, STYLE_ID_FONT_STYLE, CSS_KW_NORMAL);
        keyword(b, STYLE_ID_FONT_WEIGHT, CSS_KW_400);
        keyword(b, STYLE_ID_FONT_VARIANT, CSS_KW_NORMAL);
        keyword(b, STYLE_ID_WHITE_SPACE, (int32_t)StyleDefaults_BuiltIn.white_space);
        keyword(b, STYLE_ID_LINE_HEIGHT, CSS_KW_NORMAL);
        keyword(b, STYLE_ID_EMPTY_CELLS, CSS_KW_HIDE);
    }
    if (c->table_mode == 1)
        inherit(b, STYLE_ID_BACKGROUND_COLOR);
    // The pair holds the spacing in both directions. A cellspacing attribute writes the same two
    // values later, in attrs_table.
    if (StyleEntry *e = Style_Set(b, STYLE_ID_BORDER_SPACING, STYLE_TYPE_PAIR, 0, CSS_KW_NO_KEYWORD)) {
        e->values[0] = 2;
        e->values[1] = 2;
    }
    return 1;
}

ELEMENT_STYLE(style_row_group)
{
    int32_t id = element_id(element);
    keyword(b, STYLE_ID_DISPLAY, id == HTML_EL_THEAD   ? CSS_KW_TABLE_HEADER_GROUP
                                 : id == HTML_EL_TFOOT ? CSS_KW_TABLE_FOOTER_GROUP
                                                       : CSS_KW_TABLE_ROW_GROUP);
    return 1;
}

ELEMENT_STYLE(style_tr)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_TABLE_ROW);
    // CSS doesn't inherit these properties by default. The explicit inherit, repeated in style_td,
    // forms a chain by which valign or bgcolor on a row group reaches the row and then its cells.
    for (int32_t id : {STYLE_ID_HEIGHT, STYLE_ID_BACKGROUND_COLOR, STYLE_ID_BACKGROUND_IMAGE,
                       STYLE_ID_VERTICAL_ALIGN})
        inherit(b, id);
    return 1;
}

ELEMENT_STYLE(style_td)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_TABLE_CELL);
    // The default cell padding is 1 pixel on each side. attrs_cell replaces it when the table has
    // a cellpadding.
    for (int32_t id : kPadding)
        pixels(b, id, 1);
    for (int32_t id : {STYLE_ID_HEIGHT, STYLE_ID_BACKGROUND_COLOR, STYLE_ID_VERTICAL_ALIGN,
                       STYLE_ID_BACKGROUND_IMAGE, STYLE_ID_BACKGROUND_REPEAT})
        inherit(b, id);
    return 1;
}

ELEMENT_STYLE(style_th)
{
    uint8_t origin = b->origin;
    // The origin is raised for the text alignment alone and put back right after. If it weren't
    // restored, the weight and the cell entries from style_td would be written with the important
    // origin too.
    b->origin = STYLE_ORIGIN_IMPORTANT;
    keyword(b, STYLE_ID_TEXT_ALIGN, ALIGN_ALT_CENTER);
    b->origin = origin;
    keyword(b, STYLE_ID_FONT_WEIGHT, CSS_KW_700);
    return style_td(c, element, body, b);
}

ELEMENT_STYLE(style_wbr)
{
    keyword(b, STYLE_ID_WHITE_SPACE, CSS_KW_NORMAL);
    pixels(b, STYLE_ID_WIDTH, 0);
    pixels(b, STYLE_ID_HEIGHT, 0);
    return 1;
}

// ---- Element styles that differ only in their data ----

// One keyword on one property.
template <int32_t ID, int32_t KEYWORD, int32_t FLAGS = 0>
ELEMENT_STYLE(style_keyword)
{
    keyword(b, ID, KEYWORD, FLAGS);
    return 1;
}

// A block with the margins of a metric (and its sides where SIDES).
template <int32_t METRIC, bool SIDES>
ELEMENT_STYLE(style_block_margins)
{
    keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK);
    margins(c, b, c->metrics[METRIC], SIDES);
    return 1;
}

// A font size one step larger or smaller than the surrounding text's.
template <int32_t STEP>
ELEMENT_STYLE(style_font_step)
{
    // number always stores CSS_KW_NO_KEYWORD, so the step code is put into the finished entry
    // afterwards. The numeric value itself stays 0.
    number(b, STYLE_ID_FONT_SIZE, STYLE_TYPE_INTEGER, STYLE_UNIT_NUMBER, 0);
    if (StyleEntry *e = Style_Find(b, STYLE_ID_FONT_SIZE))
        e->keyword = STEP;
    return 1;
}

// A text decoration bit added to those inherited.
template <int32_t BIT>
ELEMENT_STYLE(style_decoration)
{
    Style_SetBits(b, STYLE_ID_TEXT_DECORATION, BIT);
    return 1;
}

// Subscript and superscript: the position, and a smaller size as a number.
template <int32_t POSITION>
ELEMENT_STYLE(style_script_position)
{
    keyword(b, STYLE_ID_VERTICAL_ALIGN, POSITION);
    keyword(b, STYLE_ID_FONT_SIZE, CSS_KW_SMALLER);
    // keyword has given the entry the property's own type and no unit. Only the bits under
    // STYLE_KIND_MASK are replaced here, so any other flags on the entry survive.
    if (StyleEntry *e = Style_Find(b, STYLE_ID_FONT_SIZE))
        e->flags = (uint8_t)((e->flags & ~STYLE_KIND_MASK) | STYLE_UNIT_NUMBER);
    return 1;
}

// Hidden unless the page option (word WORD of page_options) shows it.
template <int WORD, uint32_t SHOWN>
ELEMENT_STYLE(style_hidden_unless)
{
    if (!(c->page_options[WORD] & SHOWN))
        keyword(b, STYLE_ID_DISPLAY, CSS_KW_NONE, STYLE_FLAG_LOCKED);
    return 1;
}

// These names stand for template instances, so the tables below can be built at compile time from
// plain function pointers.
constexpr PresHintFn style_bold = style_keyword<STYLE_ID_FONT_WEIGHT, CSS_KW_700>;
constexpr PresHintFn style_italic = style_keyword<STYLE_ID_FONT_STYLE, CSS_KW_ITALIC>;
constexpr PresHintFn style_block = style_keyword<STYLE_ID_DISPLAY, CSS_KW_BLOCK>;
constexpr PresHintFn style_colgroup = style_keyword<STYLE_ID_DISPLAY, CSS_KW_TABLE_COLUMN_GROUP>;
constexpr PresHintFn style_hidden = style_keyword<STYLE_ID_DISPLAY, CSS_KW_NONE, STYLE_FLAG_LOCKED>;
constexpr PresHintFn style_html = style_keyword<STYLE_ID_DISPLAY, CSS_KW_BLOCK, STYLE_FLAG_LOCKED>;
constexpr PresHintFn style_marquee = style_keyword<STYLE_ID_DISPLAY, CSS_KW_WAP_MARQUEE>;
constexpr PresHintFn style_nobr = style_keyword<STYLE_ID_WHITE_SPACE, CSS_KW_NOWRAP>;
// Hidden without the locked flag, unlike style_hidden, which is used for head, script and similar
// elements.
constexpr PresHintFn style_option = style_keyword<STYLE_ID_DISPLAY, CSS_KW_NONE>;
constexpr PresHintFn style_blockquote = style_block_margins<PRES_METRIC_BLOCKQUOTE, true>;
constexpr PresHintFn style_dl = style_block_margins<PRES_METRIC_DL, false>;
constexpr PresHintFn style_p = style_block_margins<PRES_METRIC_P, false>;
constexpr PresHintFn style_big = style_font_step<KW_FONT_LARGER_STEP>;
constexpr PresHintFn style_small = style_font_step<KW_FONT_SMALLER_STEP>;
// The decorations are separate bits (underline 1, strike 4, blink 8), so nested elements can add
// theirs without clearing the others.
constexpr PresHintFn style_blink = style_decoration<8>;
constexpr PresHintFn style_underline = style_decoration<1>;
constexpr PresHintFn style_strike = style_decoration<4>;
constexpr PresHintFn style_sub = style_script_position<CSS_KW_SUB>;
constexpr PresHintFn style_sup = style_script_position<CSS_KW_SUPER>;
constexpr PresHintFn style_noembed = style_hidden_unless<1, PRES_PAGE2_SHOW_NOEMBED>;
constexpr PresHintFn style_noframes = style_hidden_unless<1, PRES_PAGE2_SHOW_NOFRAMES>;

// ---- Attribute styles ----

ATTRIBUTE_STYLE(attrs_body)
{
    int32_t v;
    int percent;
    static const struct { int32_t attribute, id; } kSides[] = {
        {HTML_AT_RIGHTMARGIN, STYLE_ID_MARGIN_RIGHT}, {HTML_AT_TOPMARGIN, STYLE_ID_MARGIN_TOP},
        {HTML_AT_BOTTOMMARGIN, STYLE_ID_MARGIN_BOTTOM}, {HTML_AT_LEFTMARGIN, STYLE_ID_MARGIN_LEFT},
    };
    for (const auto &s : kSides)
        if (a.html_length(s.attribute, &v, &percent))
            length(b, s.id, v, percent);
    // marginheight and marginwidth each cover two sides and are written after the single-side
    // attributes.
    if (a.html_length(HTML_AT_MARGINHEIGHT, &v, &percent)) {
        length(b, STYLE_ID_MARGIN_TOP, v, percent);
        length(b, STYLE_ID_MARGIN_BOTTOM, v, percent);
    }
    if (a.html_length(HTML_AT_MARGINWIDTH, &v, &percent)) {
        length(b, STYLE_ID_MARGIN_LEFT, v, percent);
        length(b, STYLE_ID_MARGIN_RIGHT, v, percent);
    }
    uint32_t rgb;
    if (a.colour(HTML_AT_TEXT, &rgb))
        color(b, STYLE_ID_COLOR, rgb);
    background_color(a, b);
    if (!background_image(c, a, b))
        return 0;
    if (a.is(HTML_AT_BGPROPERTIES, "fixed"))
        keyword(b, STYLE_ID_BACKGROUND_ATTACHMENT, CSS_KW_FIXED);
    const char *text;
    int32_t n;
    // yes gives scroll bars and no hides the overflow. Any other value counts as auto, while an
    // absent attribute writes no entry.
    if (a.get(HTML_AT_SCROLL, &text, &n)) {
        int yes_no = Html_ParseYesNo(text, n);
        keyword(b, STYLE_ID_OVERFLOW, yes_no == YES_NO_YES  ? CSS_KW_SCROLL
                                      : yes_no == YES_NO_NO ? CSS_KW_HIDDEN
                                                            : CSS_KW_AUTO);
    }
    return 1;
}

ATTRIBUTE_STYLE(attrs_br)
{
    int32_t code = a.is(HTML_AT_CLEAR, "left")                                 ? CSS_KW_LEFT
                   : a.is(HTML_AT_CLEAR, "right")                              ? CSS_KW_RIGHT
                   : a.is(HTML_AT_CLEAR, "all") || a.is(HTML_AT_CLEAR, "both") ? CSS_KW_BOTH
                   : a.is(HTML_AT_CLEAR, "none")                               ? CSS_KW_NONE
                                                                               : -1;
    // An unknown clear value, or none, leaves code at -1 and writes no entry.
    if (code >= 0)
        keyword(b, STYLE_ID_CLEAR, code);
    return 1;
}

ATTRIBUTE_STYLE(attrs_button)
{
    // Only the presence of disabled counts, not its value, so disabled="false" also greys the
    // text.
    color(b, STYLE_ID_COLOR,
          system_color(c, a.has(HTML_AT_DISABLED) ? "GrayText" : "ButtonText"));
    return 1;
}

ATTRIBUTE_STYLE(attrs_caption)
{
    const char *v;
    int32_t n;
    if (!a.get(HTML_AT_ALIGN, &v, &n))
        return 1;
    // align on a caption mixes two meanings. top and bottom choose the side of the table the
    // caption sits on, middle centres its text, and the rest is tried as a horizontal alignment.
    int32_t valign = Html_ValignCode(v, n);
    if (valign == CSS_KW_TOP || valign == CSS_KW_BOTTOM)
        keyword(b, STYLE_ID_CAPTION_SIDE, valign);
    else if (valign == CSS_KW_MIDDLE)
        keyword(b, STYLE_ID_TEXT_ALIGN, CSS_KW_CENTER);
    else
        text_align(a, b, 0, false);
    return 1;
}

ATTRIBUTE_STYLE(attrs_block_align)
{
    text_align(a, b, 1, false);
    return 1;
}

void column_attributes(const Attributes &a, StyleBuilder *b, bool align)
{
    // The flag is false for a column group, whose own align attribute is therefore not turned into
    // a text alignment.
    if (align)
        text_align(a, b, 0, false);
    background_color(a, b);
    valign(a, b);
}

ATTRIBUTE_STYLE(attrs_col)
{
    column_attributes(a, b, true);
    int32_t v;
    int percent;
    if (a.html_length(HTML_AT_WIDTH, &v, &percent)) {
        length(b, STYLE_ID_WIDTH, v, percent);
    } else if (void *group = enclosing(c->tree, element, HTML_EL_COLGROUP)) {
        Attributes g(c->tree, group);
        if (g.html_length(HTML_AT_WIDTH, &v, &percent))
            length(b, STYLE_ID_WIDTH, v, percent);
    }
    return 1;
}

ATTRIBUTE_STYLE(attrs_colgroup)
{
    column_attributes(a, b, false);
    int32_t v;
    int percent;
    if (a.html_length(HTML_AT_WIDTH, &v, &percent))
        length(b, STYLE_ID_WIDTH, v, percent);
    return 1;
}

ATTRIBUTE_STYLE(attrs_image)
{
    image_attributes(c, a, b);
    return 1;
}

ATTRIBUTE_STYLE(attrs_input)
{
    // These defaults remain when type is absent, so the lookup below always gets a valid pointer
    // and a length.
    const char *v = "";
    int32_t n = 0;
    a.get(HTML_AT_TYPE, &v, &n);
    int32_t type = Html_InputTypeCode(v, n);
    // An image input is treated like an img, with border, size and spacing. Other input types take
    // just the alignment, without the 3-pixel legacy margin.
    if (type == INPUT_TYPE_IMAGE)
        image_attributes(c, a, b);
    else
        replaced_align(c, a, b, false);
    if (type == INPUT_TYPE_SUBMIT || type == INPUT_TYPE_RESET || type == INPUT_TYPE_BUTTON)
        keyword(b, STYLE_ID_TEXT_ALIGN, CSS_KW_CENTER);
    return 1;
}

ATTRIBUTE_STYLE(attrs_iframe)
{
    replaced_align(c, a, b, true);
    const char *v;
    int32_t n;
    // The inset border is the default: it is left out only when frameborder is present and reads
    // as no or zero.
    if (!a.get(HTML_AT_FRAMEBORDER, &v, &n) || Html_ParseYesNoOrNumber(v, n))
        box_border(b, CSS_KW_INSET, 1, 1, 1, 1);
    width_height(a, b);
    return 1;
}

ATTRIBUTE_STYLE(attrs_embed)
{
    width_height(a, b);
    spaces(a, b);
    return 1;
}

ATTRIBUTE_STYLE(attrs_applet)
{
    width_height(a, b);
    return 1;
}

ATTRIBUTE_STYLE(attrs_hr)
{
    const char *v;
    int32_t n;
    if (a.get(HTML_AT_ALIGN, &v, &n)) {
        // Against the side it names; centred otherwise.
        int32_t code = Html_AlignCode(v, n, 0);
        // A zero margin on the named side and auto on the other pushes the rule against that side.
        // For align="right" the left margin is auto and the right one 0. Any other value gives
        // auto on both sides, which centres it.
        if (code == CSS_KW_LEFT)
            pixels(b, STYLE_ID_MARGIN_LEFT, 0);
        else
            keyword(b, STYLE_ID_MARGIN_LEFT, CSS_KW_AUTO);
        if (code == CSS_KW_RIGHT)
            pixels(b, STYLE_ID_MARGIN_RIGHT, 0);
        else
            keyword(b, STYLE_ID_MARGIN_RIGHT, CSS_KW_AUTO);
    }
    uint32_t rgb;
    bool coloured = a.colour(HTML_AT_COLOR, &rgb);
    // Either attribute gives a flat rule: background and borders share one colour and the borders
    // become solid. noshade on its own uses the grey, since rgb holds no usable colour at that
    // point.
    if (coloured || a.has(HTML_AT_NOSHADE)) {
        if (!coloured)
            rgb = kBorderGray;
        color(b, STYLE_ID_BACKGROUND_COLOR, rgb);
        border_colors(b, rgb);
        for (int32_t id : kBorderStyle)
            keyword(b, id, CSS_KW_SOLID);
    }
    // size counts the rule's whole thickness, its two borders included;
    // 1 or less leaves the top border alone.
    int32_t size;
    if (a.integer(HTML_AT_SIZE, &size)) {
        // With size="10" the height is 8, and the two 1-pixel borders make up 10. With size="1"
        // the height stays 0 and the bottom border goes, so one pixel is left.
        if (size <= 1)
            pixels(b, STYLE_ID_BORDER_BOTTOM_WIDTH, 0);
        else
            pixels(b, STYLE_ID_HEIGHT, size - 2);
    }
    int percent;
    if (a.html_length(HTML_AT_WIDTH, &size, &percent))
        length(b, STYLE_ID_WIDTH, size, percent);
    return 1;
}

// A font size value: n, "+n" or "-n" (relative to the base), as a step.
int32_t font_step(const char *v, int32_t n, int32_t base, bool *valid)
{
    int32_t i = 0;
    while (i < n && (v[i] == ' ' || v[i] == '\t'))
        i++;
    int sign = 0;
    // The sign is taken here because decimal refuses a minus. A sign of 0 marks an absolute size,
    // otherwise the number is added to or taken from the base.
    if (i < n && (v[i] == '+' || v[i] == '-'))
        sign = v[i++] == '+' ? 1 : -1;
    int32_t value;
    *valid = Attributes::decimal(v + i, n - i, &value);
    if (!*valid)
        return 0;
    // Computed in 64 bits, as decimal can return up to 2147483647 and adding the base to that
    // would overflow 32 bits.
    int64_t size = sign ? (int64_t)base + sign * (int64_t)value : value;
    if (size <= 0)
        return ST_INVALID;
    // Sizes above 7 count as 7, and subtracting 8 maps 1 to 7 onto -7 to -1. The negative range
    // keeps these steps apart from real pixel sizes. With a base of 3, "+2" gives 5 and is
    // returned as -3, and "9" gives 7 and is returned as -1.
    return (int32_t)(size > 7 ? 7 : size) - 8;
}

ATTRIBUTE_STYLE(attrs_font)
{
    uint32_t rgb;
    if (a.colour(HTML_AT_COLOR, &rgb)) {
        color(b, STYLE_ID_COLOR, rgb);
        // In legacy mode the font colour also colours the underline or strike of the text.
        if (c->viewer_options & PRES_VIEWER_LEGACY_FORMS)
            color(b, STYLE_ID_DECORATION_COLOR, rgb);
    }
    const char *v;
    int32_t n;
    if (a.get(HTML_AT_FACE, &v, &n) && !family(c, b, v, n))
        return 0;
    if (a.get(HTML_AT_SIZE, &v, &n)) {
        bool valid;
        int32_t step = font_step(v, n, c->base_font_size, &valid);
        if (valid)
            pixels(b, STYLE_ID_FONT_SIZE, step);
    }
    return 1;
}

// Writes no style at all. It changes base_font_size in the shared context, clamped to 1 to 7, and
// so shifts relative font sizes such as "+1" in the font elements handled after it. A size without
// digits leaves the base alone.
ELEMENT_STYLE(attrs_basefont)
{
    (void)b;
    Attributes a(c->tree, element);
    int32_t size;
    if (a.integer(HTML_AT_SIZE, &size))
        c->base_font_size = size < 1 ? 1 : size > 7 ? 7 : size;
    return 1;
}

ATTRIBUTE_STYLE(attrs_list)
{
    const char *v;
    int32_t n;
    if (!a.get(HTML_AT_TYPE, &v, &n))
        return 1;
    // The words match in any case, but the one-letter types must match exactly, because case is
    // the only thing that tells "a" from "A" and "i" from "I".
    static const struct { const char *value; bool any_case; int32_t code; } kTypes[] = {
        {"square", true, CSS_KW_SQUARE}, {"circle", true, CSS_KW_CIRCLE},
        {"disc", true, CSS_KW_DISC}, {"1", false, CSS_KW_DECIMAL},
        {"a", false, CSS_KW_LOWER_ALPHA}, {"A", false, CSS_KW_UPPER_ALPHA},
        {"i", false, CSS_KW_LOWER_ROMAN}, {"I", false, CSS_KW_UPPER_ROMAN},
    };
    for (const auto &t : kTypes) {
        int32_t tn = Str_Length(t.value);
        if (t.any_case ? Str_EqualNoCase(v, n, t.value, tn) : Str_Equal(v, n, t.value, tn)) {
            keyword(b, STYLE_ID_LIST_STYLE_TYPE, t.code);
            break;
        }
    }
    return 1;
}

ATTRIBUTE_STYLE(attrs_marquee)
{
    if (a.is(HTML_AT_BEHAVIOR, "slide"))
        keyword(b, STYLE_ID_WAP_MARQUEE_STYLE, CSS_KW_SLIDE);
    else if (a.is(HTML_AT_BEHAVIOR, "alternate"))
        keyword(b, STYLE_ID_WAP_MARQUEE_STYLE, CSS_KW_ALTERNATE);
    // right maps to left-to-right movement. left or an unknown direction writes no entry and so
    // leaves the default direction.
    if (a.is(HTML_AT_DIRECTION, "right"))
        keyword(b, STYLE_ID_WAP_MARQUEE_DIR, CSS_KW_LTR);
    else if (a.is(HTML_AT_DIRECTION, "up"))
        keyword(b, STYLE_ID_WAP_MARQUEE_DIR, KW_MARQUEE_UP);
    else if (a.is(HTML_AT_DIRECTION, "down"))
        keyword(b, STYLE_ID_WAP_MARQUEE_DIR, KW_MARQUEE_DOWN);
    int32_t v;
    // Counts below 1 write nothing, and neither does text without leading digits, such as
    // "infinite" or "-1", which decimal refuses.
    if (a.integer(HTML_AT_LOOP, &v) && v >= 1)
        number(b, STYLE_ID_WAP_MARQUEE_LOOP, STYLE_TYPE_INTEGER, STYLE_UNIT_NUMBER, v);
    if (a.integer(HTML_AT_SCROLLDELAY, &v) && v >= 1)
        number(b, STYLE_ID_WAP_MARQUEE_SPEED, STYLE_TYPE_INTEGER, STYLE_UNIT_NUMBER, v);
    width_height(a, b);
    background_color(a, b);
    spaces(a, b);
    return 1;
}

ATTRIBUTE_STYLE(attrs_table)
{
    const char *v;
    int32_t n;
    if (a.get(HTML_AT_ALIGN, &v, &n)) {
        int32_t code = Html_AlignCode(v, n, 0);
        // left and right make the table float beside the text. center uses auto margins instead,
        // so the table is centred but nothing flows around it.
        if (code == CSS_KW_LEFT || code == CSS_KW_RIGHT) {
            keyword(b, STYLE_ID_FLOAT, code);
        } else if (code == CSS_KW_CENTER) {
            keyword(b, STYLE_ID_MARGIN_LEFT, CSS_KW_AUTO);
            keyword(b, STYLE_ID_MARGIN_RIGHT, CSS_KW_AUTO);
        }
    }
    if (!background_image(c, a, b))
        return 0;
    background_color(a, b);
    // Remembers that the attribute is there, whatever its value. border="0" counts as bordered and
    // gives a box of width 0, so the frame step below won't add its own 1-pixel box.
    bool bordered = a.get(HTML_AT_BORDER, &v, &n);
    if (bordered) {
        int32_t width;
        // A border attribute without digits, such as a bare border, means a width of 1.
        if (!Attributes::decimal(v, n, &width))
            width = 1;
        box_border(b, CSS_KW_OUTSET, width, width, width, width);
    }
    int32_t spacing;
    if (a.integer(HTML_AT_CELLSPACING, &spacing))
        if (StyleEntry *e = Style_Set(b, STYLE_ID_BORDER_SPACING, STYLE_TYPE_PAIR, 0, CSS_KW_NO_KEYWORD)) {
            e->values[0] = spacing;
            e->values[1] = spacing;
        }
    int32_t size;
    int percent;
    // Unlike width_height, a table ignores a size of 0, so width="0" doesn't collapse it.
    if (a.html_length(HTML_AT_HEIGHT, &size, &percent) && size > 0)
        length(b, STYLE_ID_HEIGHT, size, percent);
    if (a.html_length(HTML_AT_WIDTH, &size, &percent) && size > 0)
        length(b, STYLE_ID_WIDTH, size, percent);
    uint32_t rgb;
    if (a.colour(HTML_AT_BORDERCOLOR, &rgb))
        border_colors(b, rgb);
    if (a.get(HTML_AT_FRAME, &v, &n)) {
        // frame can ask for lines on a table that has no border attribute, so a 1-pixel box is
        // made first, for the side selection below to cut down.
        if (!bordered)
            box_border(b, CSS_KW_OUTSET, 1, 1, 1, 1);
        static const struct { const char *name; bool top, right, bottom, left; } kFrames[] = {
            {"void", false, false, false, false}, {"above", true, false, false, false},
            {"below", false, false, true, false}, {"hsides", true, false, true, false},
            {"lhs", false, false, false, true},   {"rhs", false, true, false, false},
            {"vsides", false, true, false, true},
        };
        // All four sides are kept unless the value is in the list above, so "box", "border" and
        // unknown words show the full frame. "hsides" keeps top and bottom, and side_reset then
        // sets the right and left borders to width 0 and style none.
        bool top = true, right = true, bottom = true, left = true;
        for (const auto &f : kFrames)
            if (Str_EqualNoCase(v, n, f.name, Str_Length(f.name))) {
                top = f.top;
                right = f.right;
                bottom = f.bottom;
                left = f.left;
            }
        side_reset(b, top, right, bottom, left);
    }
    return 1;
}

ATTRIBUTE_STYLE(attrs_row)
{
    text_align(a, b, 0, true);
    background_color(a, b);
    // Of the elements that share this handler, only tr takes a background image. The row groups
    // skip it.
    if (element_id(element) == HTML_EL_TR && !background_image(c, a, b))
        return 0;
    int32_t v;
    int percent;
    if (a.html_length(HTML_AT_HEIGHT, &v, &percent))
        length(b, STYLE_ID_HEIGHT, v, percent);
    valign(a, b);
    return 1;
}

// Reads the closest table first, then the row, then the cell, so for a border colour the most
// specific source is written last. It is declared as a plain element style because it opens these
// three attribute sets itself, and the first two are released before the next is opened.
ELEMENT_STYLE(attrs_cell)
{
    uint32_t rgb;
    if (void *table = enclosing(c->tree, element, HTML_EL_TABLE)) {
        Attributes t(c->tree, table);
        if (t.colour(HTML_AT_BORDERCOLOR, &rgb))
            border_colors(b, rgb);
        int32_t padding;
        // cellpadding belongs to the table element but takes effect on the cells, so each cell
        // looks it up and writes it on its four sides.
        if (t.integer(HTML_AT_CELLPADDING, &padding))
            for (int32_t id : kPadding)
                pixels(b, id, padding);
    }
    if (void *row = enclosing(c->tree, element, HTML_EL_TR, HTML_EL_X_TR)) {
        Attributes r(c->tree, row);
        if (r.colour(HTML_AT_BORDERCOLOR, &rgb))
            border_colors(b, rgb);
    }
    Attributes a(c->tree, element);
    text_align(a, b, 0, true);
    if (!background_image(c, a, b))
        return 0;
    background_color(a, b);
    if (a.colour(HTML_AT_BORDERCOLOR, &rgb))
        border_colors(b, rgb);
    int32_t v;
    int percent;
    if (a.html_length(HTML_AT_HEIGHT, &v, &percent))
        length(b, STYLE_ID_HEIGHT, v, percent);
    valign(a, b);
    int32_t width = 0;
    int width_percent = 0;
    bool has_width = a.html_length(HTML_AT_WIDTH, &width, &width_percent);
    if (has_width)
        length(b, STYLE_ID_WIDTH, width, width_percent);
    // nowrap is ignored when the cell has a width in pixels. nowrap with width="100" still wraps,
    // while width="50%" or no width at all gives the no-wrap entry.
    if (a.has(HTML_AT_NOWRAP) && !(has_width && !width_percent))
        keyword(b, STYLE_ID_WHITE_SPACE, CSS_KW_NOWRAP);
    return 1;
}

#undef ELEMENT_STYLE
#undef ATTRIBUTE_STYLE

// ---- Tables ----

struct TableEntry {
    // The lists below name only the elements that have a handler. HandlerTable spreads them into
    // arrays indexed by element id.
    int32_t element;
    PresHintFn handler;
};

template <int N>
struct HandlerTable {
    PresHintFn handlers[PRES_HINT_TABLE_COUNT];
    // The slots start as null and those listed are then filled, so null means that the element has
    // no handler. Since the tables are constexpr, an element id outside the array stops the build.
    // If an element is listed twice, the later entry wins.
    constexpr explicit HandlerTable(const TableEntry (&entries)[N]) : handlers()
    {
        for (const TableEntry &e : entries)
            handlers[e.element] = e.handler;
    }
};

// Default styles, independent of attributes. Where several elements share a handler that must tell
// them apart, such as style_list, style_heading or style_row_group, it asks element_id again.
constexpr TableEntry kElementStyles[] = {
    {HTML_EL_A, style_a},
    {HTML_EL_ADDRESS, style_address},
    {HTML_EL_B, style_bold}, {HTML_EL_STRONG, style_bold},
    {HTML_EL_BIG, style_big}, {HTML_EL_SMALL, style_small},
    {HTML_EL_BLINK, style_blink},
    {HTML_EL_INS, style_underline}, {HTML_EL_U, style_underline},
    {HTML_EL_DEL, style_strike}, {HTML_EL_S, style_strike}, {HTML_EL_STRIKE, style_strike},
    {HTML_EL_CITE, style_italic}, {HTML_EL_DFN, style_italic}, {HTML_EL_EM, style_italic},
    {HTML_EL_I, style_italic}, {HTML_EL_VAR, style_italic},
    {HTML_EL_CODE, style_monospace}, {HTML_EL_KBD, style_monospace},
    {HTML_EL_SAMP, style_monospace}, {HTML_EL_TT, style_monospace},
    {HTML_EL_BLOCKQUOTE, style_blockquote},
    {HTML_EL_BODY, style_body},
    {HTML_EL_BUTTON, style_button},
    {HTML_EL_CAPTION, style_caption},
    {HTML_EL_X_CAPTION, style_internal_table_part}, {HTML_EL_X_TD, style_internal_table_part},
    {HTML_EL_X_TR, style_internal_table_part},
    {HTML_EL_CENTER, style_center},
    {HTML_EL_COL, style_col}, {HTML_EL_COLGROUP, style_colgroup},
    {HTML_EL_DD, style_block}, {HTML_EL_DIV, style_block}, {HTML_EL_DT, style_block},
    {HTML_EL_FORM, style_block},
    {HTML_EL_DL, style_dl},
    {HTML_EL_DIR, style_list}, {HTML_EL_MENU, style_list}, {HTML_EL_OL, style_list},
    {HTML_EL_UL, style_list},
    {HTML_EL_LI, style_li},
    {HTML_EL_FIELDSET, style_fieldset},
    {HTML_EL_FRAME, style_frame}, {HTML_EL_FRAMESET, style_frameset},
    {HTML_EL_H1, style_heading}, {HTML_EL_H2, style_heading}, {HTML_EL_H3, style_heading},
    {HTML_EL_H4, style_heading}, {HTML_EL_H5, style_heading}, {HTML_EL_H6, style_heading},
    {HTML_EL_HEAD, style_hidden}, {HTML_EL_META, style_hidden}, {HTML_EL_SCRIPT, style_hidden},
    {HTML_EL_STYLE, style_hidden}, {HTML_EL_TITLE, style_hidden}, {HTML_EL_XML, style_hidden},
    {HTML_EL_NOEMBED, style_noembed}, {HTML_EL_NOFRAMES, style_noframes},
    {HTML_EL_NOSCRIPT, style_noscript},
    {HTML_EL_HR, style_hr},
    {HTML_EL_HTML, style_html},
    {HTML_EL_INPUT, style_input}, {HTML_EL_SELECT, style_input},
    {HTML_EL_TEXTAREA, style_textarea},
    {HTML_EL_MARQUEE, style_marquee},
    {HTML_EL_NOBR, style_nobr},
    {HTML_EL_OPTION, style_option},
    {HTML_EL_P, style_p},
    {HTML_EL_PLAINTEXT, style_pre}, {HTML_EL_PRE, style_pre}, {HTML_EL_XMP, style_pre},
    {HTML_EL_SUB, style_sub}, {HTML_EL_SUP, style_sup},
    {HTML_EL_TABLE, style_table},
    {HTML_EL_TBODY, style_row_group}, {HTML_EL_THEAD, style_row_group},
    {HTML_EL_TFOOT, style_row_group},
    {HTML_EL_TR, style_tr}, {HTML_EL_TD, style_td}, {HTML_EL_TH, style_th},
    {HTML_EL_WBR, style_wbr},
};

// Handlers that turn presentational attributes into style. An element may be in both lists, and
// its two handlers run through separate dispatch calls.
constexpr TableEntry kAttributeStyles[] = {
    {HTML_EL_BODY, attrs_body},
    {HTML_EL_BR, attrs_br},
    {HTML_EL_BUTTON, attrs_button},
    {HTML_EL_CAPTION, attrs_caption},
    {HTML_EL_DIV, attrs_block_align}, {HTML_EL_P, attrs_block_align},
    {HTML_EL_H1, attrs_block_align}, {HTML_EL_H2, attrs_block_align},
    {HTML_EL_H3, attrs_block_align}, {HTML_EL_H4, attrs_block_align},
    {HTML_EL_H5, attrs_block_align}, {HTML_EL_H6, attrs_block_align},
    {HTML_EL_COL, attrs_col}, {HTML_EL_COLGROUP, attrs_colgroup},
    {HTML_EL_IMG, attrs_image}, {HTML_EL_OBJECT, attrs_image},
    {HTML_EL_INPUT, attrs_input},
    {HTML_EL_IFRAME, attrs_iframe},
    {HTML_EL_EMBED, attrs_embed},
    {HTML_EL_APPLET, attrs_applet},
    {HTML_EL_HR, attrs_hr},
    {HTML_EL_FONT, attrs_font},
    {HTML_EL_BASEFONT, attrs_basefont},
    {HTML_EL_LI, attrs_list}, {HTML_EL_DIR, attrs_list}, {HTML_EL_MENU, attrs_list},
    {HTML_EL_OL, attrs_list}, {HTML_EL_UL, attrs_list},
    {HTML_EL_MARQUEE, attrs_marquee},
    {HTML_EL_TABLE, attrs_table},
    {HTML_EL_TBODY, attrs_row}, {HTML_EL_THEAD, attrs_row}, {HTML_EL_TFOOT, attrs_row},
    {HTML_EL_TR, attrs_row},
    {HTML_EL_TD, attrs_cell}, {HTML_EL_TH, attrs_cell},
};

constexpr HandlerTable<sizeof kElementStyles / sizeof kElementStyles[0]> kElementTable(kElementStyles);
constexpr HandlerTable<sizeof kAttributeStyles / sizeof kAttributeStyles[0]> kAttributeTable(
    kAttributeStyles);

}  // namespace

const PresHintFn *const PresHint_ElementStyles = kElementTable.handlers;
const PresHintFn *const PresHint_AttributeStyles = kAttributeTable.handlers;

// Clears the whole context first, so callbacks are null and options are 0 until the owner sets
// them. Call it before filling in anything else, or those settings are lost.
void ViewerContext_SetDefaults(ViewerContext *c, DocumentTree *tree)
{
    Mem_Set(c, 0, (int32_t)sizeof(*c));
    c->tree = tree;
    const PresMetric em = {1000, 1000, STYLE_UNIT_EM}, indent = {40, 0, STYLE_UNIT_PX};
    // Each metric starts with 1 em above and below and nothing at the sides. Blockquote then gets
    // 40-pixel indents, and the headings get their own values.
    for (PresMargins &m : c->metrics)
        m = PresMargins{em, {0, 0, STYLE_UNIT_PX}, em, {0, 0, STYLE_UNIT_PX}};
    c->metrics[PRES_METRIC_BLOCKQUOTE].left = indent;
    c->metrics[PRES_METRIC_BLOCKQUOTE].right = indent;
    // Heading margins in ems of the heading, kept in ems of the surrounding text.
    static const int32_t kHeadingMargins[6] = {670, 830, 1000, 1330, 1670, 2330};
    static const int32_t kHeadingSizes[6] = {2000, 1500, 1170, 1000, 830, 670};
    for (int i = 0; i < 6; i++) {
        // Converts from ems of the heading to ems of the surrounding text: for h1, 670 * 2000 /
        // 1000 = 1340. style_heading divides by the size again, so the two must stay inverse.
        // Integer division can lose a thousandth: h6 stores 1561 and gets back 2329, not 2330.
        PresMetric m = {kHeadingMargins[i] * kHeadingSizes[i] / 1000, 1000, STYLE_UNIT_EM};
        c->metrics[PRES_METRIC_H1 + i].top = m;
        c->metrics[PRES_METRIC_H1 + i].bottom = m;
        c->heading_sizes[i] = kHeadingSizes[i];
    }
    // Must follow the clearing above, as a colour of 0 would mean black. The transparent value
    // marks the text colour as not set, which style_table and PresHint_LinkColors test for.
    c->text_color = STYLE_TRANSPARENT;
    c->base_font_size = 3;
    c->frame_margins[0] = PRES_NO_MARGIN;
    c->frame_margins[1] = PRES_NO_MARGIN;
    c->document_charset = CHARSET_NONE;
}

// Returns 1 when there is nothing to do: the node isn't a known HTML element, its id lies beyond
// the table, or its slot is empty. A 0 can therefore come only from a handler.
int PresHint_Run(const PresHintFn *table, int32_t count, ViewerContext *context, void *element,
                 StyleBuilder *builder)
{
    int32_t id = element_id(element);
    if (id < 0 || id >= count || !table[id])
        return 1;
    return table[id](context, element, (ElementNode *)element, builder);
}

int PresHint_Dispatch(ViewerContext *context, void *element, StyleBuilder *builder)
{
    return PresHint_Run(PresHint_ElementStyles, PRES_HINT_TABLE_COUNT, context, element, builder);
}

int PresHint_DispatchAttributes(ViewerContext *context, void *element, StyleBuilder *builder)
{
    return PresHint_Run(PresHint_AttributeStyles, PRES_HINT_TABLE_COUNT, context, element, builder);
}

// Hands the parser generated rules for the body's text colour and the link, vlink and alink
// attributes. One colour entry is filled in once and reused, with only its colour changed per
// rule. Returns 0 as soon as a name lookup or a rule fails, and rules added before that aren't
// taken back here.
int PresHint_LinkColors(ViewerContext *context, CssParser *parser, void *body)
{
    const CssPropertyRow *property = Css_PropertyRow(CSS_PROP_COLOR);
    StyleEntry value;
    Mem_Set(&value, 0, (int32_t)sizeof(value));
    value.id = STYLE_ID_COLOR;
    value.type = STYLE_TYPE_COLOR;
    value.flags = STYLE_COLOR_LITERAL;
    value.keyword = CSS_KW_NO_KEYWORD;
    // Places the rules at the author level of the specificity value. The alink rule adds its extra
    // weight on top.
    const uint32_t level2 = CSS_LEVEL_AUTHOR << CSS_SPEC_LEVEL_SHIFT;
    if (context->text_color != STYLE_TRANSPARENT) {
        const KeywordRow *row = Css_FindElementName(parser, "body", 4);
        if (!row)
            return 0;
        value.color = context->text_color & 0xffffff;
        if (!Css_AddGeneratedRule(parser, row, nullptr, property, &value, (int32_t)level2))
            return 0;
    }
    const KeywordRow *anchor = Css_FindElementName(parser, "a", 1);
    if (!anchor)
        return 0;
    // alink also sets the focus bit and carries the weight of a class, so its rule outranks the
    // link and vlink rules when an active link matches more than one of them.
    static const struct { int32_t attribute; int32_t pseudo; uint32_t extra; uint32_t weight; } kLinks[] = {
        {HTML_AT_LINK, 1, 0, 0},
        {HTML_AT_VLINK, 2, 0, 0},
        {HTML_AT_ALINK, 4, CSS_PSEUDO_BIT_FOCUS, CSS_SPEC_CLASS},
    };
    // A null body gives an empty attribute set, so no link rules are made and the function still
    // succeeds.
    Attributes a(context->tree, body);
    for (const auto &link : kLinks) {
        uint32_t rgb;
        // A missing attribute or one that isn't a colour makes no rule, which leaves that link
        // state to the other style rules.
        if (!a.colour(link.attribute, &rgb))
            continue;
        CssSelectorItem item;
        Mem_Set(&item, 0, (int32_t)sizeof(item));
        item.type = CSS_ITEM_PSEUDO;
        item.row = link.pseudo;
        item.pseudo_mask = link.extra;
        value.color = rgb & 0xffffff;
        if (!Css_AddGeneratedRule(parser, anchor, &item, property, &value,
                                  (int32_t)(level2 + link.weight)))
            return 0;
    }
    return 1;
}
