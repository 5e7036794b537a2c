// wml_style.cpp: WML element styles (see wml_style.h).
#include "engine/viewer/wml_style.h"

#include "engine/base/strings.h"
#include "engine/core/engine_context.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/style/css_values.h"
#include "engine/style/pres_hints.h"
#include "engine/style/style_list.h"
#include "engine/viewer/viewer.h"
#include "engine/viewer/wml_boxes.h"
#include "engine/viewer/wml_card_timing.h"
#include "engine/viewer/wml_controls.h"
#include "engine/viewer/wml_deck.h"
#include "engine/viewer/wml_presentation.h"

namespace {

// Turns a WML node into style entries by a fixed switch on its element id, reading attributes in
// place from the document text. Wml_ElementStyle gathers the context from the viewer (shown card,
// margins, wrap mode, link state) and hands it to Wml_StyleEntries, which picks the case and
// writes through a Writer. The Writer remembers a refused write, so a case runs to its end and
// reports once. The wrap mode is carried from node to node: it is read before a node is styled and
// stored after a paragraph succeeds.
enum : int32_t { KW_FONT_LARGER_STEP = 183, KW_FONT_SMALLER_STEP = 186, DEFAULT_PAGE_MARGIN = 8 };

// The five tables here share one order, top, right, bottom, left, so one index names the same side
// in each. Writer::border relies on this, and rule_style takes index 0 as the top.
const int32_t kBorderWidth[4] = {STYLE_ID_BORDER_TOP_WIDTH, STYLE_ID_BORDER_RIGHT_WIDTH,
                                 STYLE_ID_BORDER_BOTTOM_WIDTH, STYLE_ID_BORDER_LEFT_WIDTH};
const int32_t kBorderStyle[4] = {STYLE_ID_BORDER_TOP_STYLE, STYLE_ID_BORDER_RIGHT_STYLE,
                                 STYLE_ID_BORDER_BOTTOM_STYLE, STYLE_ID_BORDER_LEFT_STYLE};
const int32_t kBorderColor[4] = {STYLE_ID_BORDER_TOP_COLOR, STYLE_ID_BORDER_RIGHT_COLOR,
                                 STYLE_ID_BORDER_BOTTOM_COLOR, STYLE_ID_BORDER_LEFT_COLOR};
const int32_t kPadding[4] = {STYLE_ID_PADDING_TOP, STYLE_ID_PADDING_RIGHT, STYLE_ID_PADDING_BOTTOM,
                             STYLE_ID_PADDING_LEFT};
const int32_t kMargin[4] = {STYLE_ID_MARGIN_TOP, STYLE_ID_MARGIN_RIGHT, STYLE_ID_MARGIN_BOTTOM,
                            STYLE_ID_MARGIN_LEFT};

// Entries are counted: any refused write makes the style fail.
struct Writer {
    StyleBuilder *b;
    // Goes from true to false and never back, so a caller can make many writes and test once at
    // the end. Entries written before a refusal stay in the builder.
    bool ok = true;

    // A keyword entry carries the property's own initial type where the property table gives a
    // nonzero one, and the plain keyword type otherwise.
    uint8_t type_of(int32_t id)
    {
        const StylePropertyInfo *info = Style_PropertyInfo(id);
        return info && info->initial_type ? info->initial_type : (uint8_t)STYLE_TYPE_KEYWORD;
    }
    StyleEntry *check(StyleEntry *e)
    {
        if (!e)
            ok = false;
        return e;
    }
    void keyword(int32_t id, int32_t code, int32_t flags = 0) { check(Style_Set(b, id, type_of(id), flags, code)); }
    void number(int32_t id, int32_t type, int32_t unit, int32_t value)
    {
        // The entry is made first with no keyword, then given its number. The pointer is used at
        // once, before another write reaches the builder.
        if (StyleEntry *e = check(Style_Set(b, id, type, unit, CSS_KW_NO_KEYWORD)))
            e->number = value;
    }
    void pixels(int32_t id, int32_t value) { number(id, STYLE_TYPE_INTEGER, STYLE_UNIT_PX, value); }
    // A percentage in thousandths.
    void percent(int32_t id, int64_t thousandths)
    {
        // Clamped at the top so that the cast cannot wrap. 100% is passed as 100000.
        number(id, STYLE_TYPE_FIXED, STYLE_UNIT_PERCENT, (int32_t)(thousandths > INT32_MAX ? INT32_MAX : thousandths));
    }
    void color(int32_t id, uint32_t rgb)
    {
        // A literal colour keeps its low 24 bits: 0xff808080 is stored as 0x808080.
        if (StyleEntry *e = check(Style_Set(b, id, STYLE_TYPE_COLOR, STYLE_COLOR_LITERAL, CSS_KW_NO_KEYWORD)))
            e->color = rgb & 0xffffff;
    }
    void border(int32_t width, int32_t style, uint32_t rgb)
    {
        for (int i = 0; i < 4; i++) {
            pixels(kBorderWidth[i], width);
            keyword(kBorderStyle[i], style);
            color(kBorderColor[i], rgb);
        }
    }
    void all(const int32_t ids[4], int32_t px)
    {
        for (int i = 0; i < 4; i++)
            pixels(ids[i], px);
    }
};

// Looks up one WML attribute and gives its value in place, without a copy. A value that was found
// keeps the document text locked until the object is destroyed, so no text may be stored into the
// tree meanwhile, and the object must not be copied, as each copy would unlock once more. Several
// may be alive together, as in image_style; their locks nest.
struct Attribute {
    DocumentTree *tree;
    void *element;
    int32_t offset = -1, length = 0;
    // Points into the locked document text; length marks its end, not a terminating zero.
    const char *text = nullptr;

    Attribute(DocumentTree *t, void *e, int32_t id) : tree(t), element(e)
    {
        // An element with no attribute block skips the search. A negative offset counts as absent
        // too, and no lock is taken then.
        if (!((ElementNode *)e)->attributes ||
            !Attr_FindOnElement(tree, e, nullptr, id, WML_VOCABULARY, &offset, &length) || offset < 0) {
            offset = -1;
            length = 0;
            return;
        }
        text = Document_LockText(tree) + offset;
    }
    ~Attribute()
    {
        if (text)
            Document_UnlockText(tree);
    }
    bool present() const { return text != nullptr; }
    bool is(const char *value) const { return text && Str_Equal(text, length, value, Str_Length(value)); }
};

// A length attribute: a decimal number of pixels, or with "%" a percentage
// (thousandths in *value). 0 when the text is neither.
int read_length(const Attribute &a, int64_t *value, bool *percent)
{
    // Neither output is written for an absent attribute, so callers read them only after a nonzero
    // result.
    if (!a.present())
        return 0;
    // Trailing blanks go before the test for the percent sign, so "50% " still reads as a
    // percentage.
    int32_t n = a.length;
    while (n > 0 && (a.text[n - 1] == ' ' || a.text[n - 1] == '\t'))
        n--;
    *percent = n > 0 && a.text[n - 1] == '%';
    if (*percent)
        n--;
    int64_t number;
    // With the sign cut off, "50%" parses as 50 and gives 50000. Above 2147483 the product would
    // pass INT32_MAX, so it saturates there; a pixel count is handed on in 64 bits and the callers
    // clamp it.
    if (!Wml_ParseDecimal(a.text, n, &number))
        return 0;
    *value = *percent ? (number > INT32_MAX / 1000 ? INT32_MAX : number * 1000) : number;
    return 1;
}

void background(Writer &w, DocumentTree *tree, void *element)
{
    // Inheritance is the base and is written first, for a usable bgcolor to replace. An empty
    // value, or one that Color_Parse gives back as transparent, leaves the inherited background.
    w.keyword(STYLE_ID_BACKGROUND_COLOR, CSS_KW_INHERIT);
    Attribute bg(tree, element, WML_AT_BGCOLOR);
    if (bg.present() && bg.length > 0) {
        uint32_t rgb = Color_Parse(bg.text, bg.length);
        if (rgb != STYLE_TRANSPARENT)
            w.color(STYLE_ID_BACKGROUND_COLOR, rgb);
    }
}

void image_style(Writer &w, DocumentTree *tree, void *element)
{
    int64_t value;
    bool percent;
    Attribute vspace(tree, element, WML_AT_VSPACE);
    // A percentage is ignored for vspace, while hspace below takes both forms.
    if (read_length(vspace, &value, &percent) && !percent) {
        int32_t px = value > INT32_MAX ? INT32_MAX : (int32_t)value;
        w.pixels(STYLE_ID_MARGIN_TOP, px);
        w.pixels(STYLE_ID_MARGIN_BOTTOM, px);
    }
    Attribute hspace(tree, element, WML_AT_HSPACE);
    if (read_length(hspace, &value, &percent)) {
        for (int32_t id : {STYLE_ID_MARGIN_RIGHT, STYLE_ID_MARGIN_LEFT}) {
            if (percent)
                w.percent(id, value);
            else
                w.pixels(id, value > INT32_MAX ? INT32_MAX : (int32_t)value);
        }
    }
    Attribute align(tree, element, WML_AT_ALIGN);
    // "bottom" maps to the baseline, so the image stands on the text's baseline and not at the
    // bottom of the line box. A value other than these three writes nothing.
    if (align.is("top"))
        w.keyword(STYLE_ID_VERTICAL_ALIGN, CSS_KW_TOP);
    else if (align.is("bottom"))
        w.keyword(STYLE_ID_VERTICAL_ALIGN, CSS_KW_BASELINE);
    else if (align.is("middle"))
        w.keyword(STYLE_ID_VERTICAL_ALIGN, CSS_KW_MIDDLE);
    static const int32_t kSizes[2][2] = {{WML_AT_WIDTH, STYLE_ID_WIDTH}, {WML_AT_HEIGHT, STYLE_ID_HEIGHT}};
    for (const auto &row : kSizes) {
        int32_t id = row[1];
        Attribute size(tree, element, row[0]);
        // The least size is 1 in either form, as 1000 thousandths are 1%. So "0" and "0%" write no
        // size.
        if (read_length(size, &value, &percent) && value >= (percent ? 1000 : 1)) {
            if (percent)
                w.percent(id, value);
            else
                w.pixels(id, value > INT32_MAX ? INT32_MAX : (int32_t)value);
        }
    }
    Attribute border(tree, element, WML_AT_BORDER);
    if (border.present()) {
        // A negative or invalid border gives none (not a huge one).
        int32_t width = Wml_ImageBorder(border.text, border.length);
        if (width >= 0)
            w.border(width, CSS_KW_SOLID, WML_RULE_GREY);
    }
}

void rule_style(Writer &w, DocumentTree *tree, void *element)
{
    w.keyword(STYLE_ID_DISPLAY, CSS_KW_BLOCK);
    w.percent(STYLE_ID_WIDTH, 100000);
    w.pixels(STYLE_ID_HEIGHT, 0);
    w.color(STYLE_ID_BACKGROUND_COLOR, WML_RULE_GREY);
    // The visible line is the top border, 1 px solid; the other three sides get width 0 and no
    // style. The box below it starts with no height.
    for (int i = 0; i < 4; i++) {
        w.pixels(kBorderWidth[i], i == 0 ? 1 : 0);
        w.keyword(kBorderStyle[i], i == 0 ? CSS_KW_SOLID : CSS_KW_NONE);
        w.color(kBorderColor[i], WML_RULE_GREY);
    }
    w.number(STYLE_ID_MARGIN_TOP, STYLE_TYPE_FIXED, STYLE_UNIT_EM, 500);
    w.number(STYLE_ID_MARGIN_BOTTOM, STYLE_TYPE_FIXED, STYLE_UNIT_EM, 500);
    int64_t value;
    bool percent;
    Attribute size(tree, element, WML_AT_SIZE);
    // The top border already supplies one pixel of the size, so size 5 gives height 4, and 1 or
    // less keeps the 0 written above. The second write to the same property has to win, as it does
    // for the width below.
    if (read_length(size, &value, &percent) && !percent && value - 1 >= 1)
        w.pixels(STYLE_ID_HEIGHT, value - 1 > INT32_MAX ? INT32_MAX : (int32_t)(value - 1));
    Attribute width(tree, element, WML_AT_WIDTH);
    if (read_length(width, &value, &percent) && value >= 0) {
        if (percent)
            w.percent(STYLE_ID_WIDTH, value);
        else
            w.pixels(STYLE_ID_WIDTH, value > INT32_MAX ? INT32_MAX : (int32_t)value);
    }
}

// Colour and size are independent: an unusable colour is passed over, and an unusable size ends
// the function with the colour kept.
void font_style(Writer &w, DocumentTree *tree, void *element)
{
    Attribute color(tree, element, WML_AT_COLOR);
    if (color.present() && color.length > 0) {
        uint32_t rgb = Color_Parse(color.text, color.length);
        if (rgb != STYLE_TRANSPARENT)
            w.color(STYLE_ID_COLOR, rgb);
    }
    Attribute size(tree, element, WML_AT_SIZE);
    if (!size.present())
        return;
    int32_t i = 0;
    while (i < size.length && (size.text[i] == ' ' || size.text[i] == '\t'))
        i++;
    // A sign makes the size relative to 3. The index moves past it so that the parser gets just
    // the number.
    int sign = 0;
    if (i < size.length && (size.text[i] == '+' || size.text[i] == '-'))
        sign = size.text[i++] == '+' ? 1 : -1;
    int64_t n;
    // A second minus after a sign, as in "+-2", is refused.
    if (!Wml_ParseDecimal(size.text + i, size.length - i, &n) || (sign && n < 0))
        return;
    // Counted in 64 bits so that a huge size saturates instead of wrapping.
    int64_t steps = sign ? 3 + sign * (n > 1000 ? 1000 : n) : n;
    // Held to 0 through 7: "+2" gives 5, "-5" gives -2 and so 0, "12" gives 7.
    steps = steps < 0 ? 0 : steps > 7 ? 7 : steps;
    // The step is stored as a negative pixel number, from -8 for step 0 to -1 for step 7, which
    // keeps it apart from a real pixel size. Step 5 is stored as -3.
    w.pixels(STYLE_ID_FONT_SIZE, (int32_t)steps - 8);
}

void cell_align(Writer &w, DocumentTree *tree, void *element)
{
    Attribute align(tree, element, WML_AT_ALIGN);
    // Without align no entry is written, and the cell keeps the alignment it inherits.
    if (!align.present())
        return;
    // An empty align gives 0 here and so left, as does a first letter other than C or R. "char"
    // counts as centre by its first letter.
    char c = align.length > 0 ? align.text[0] : 0;
    w.keyword(STYLE_ID_TEXT_ALIGN, c == 'C' || c == 'c' ? CSS_KW_CENTER : c == 'R' || c == 'r' ? CSS_KW_RIGHT
                                                                                              : CSS_KW_LEFT);
}

}  // namespace

int32_t Wml_ParagraphWhiteSpace(DocumentTree *tree, void *p, int32_t before)
{
    Attribute mode(tree, p, WML_AT_MODE);
    // A value that is neither word acts like a missing mode. Nothing is stored here: carrying the
    // result to the next paragraph is up to the caller.
    if (mode.is("nowrap"))
        return CSS_KW_NOWRAP;
    if (mode.is("wrap"))
        return CSS_KW_NORMAL;
    return before;
}

int Wml_DoActionStyle(StyleBuilder *b)
{
    Writer w{b};
    w.keyword(STYLE_ID_DISPLAY, CSS_KW_INLINE_BLOCK);
    w.border(1, CSS_KW_SOLID, WML_RULE_GREY);
    w.pixels(STYLE_ID_PADDING_TOP, WML_ACTION_PADDING_ENDS);
    w.pixels(STYLE_ID_PADDING_BOTTOM, WML_ACTION_PADDING_ENDS);
    w.pixels(STYLE_ID_PADDING_LEFT, WML_ACTION_PADDING_SIDES);
    w.pixels(STYLE_ID_PADDING_RIGHT, WML_ACTION_PADDING_SIDES);
    w.pixels(STYLE_ID_MARGIN_TOP, WML_ACTION_MARGIN_ENDS);
    w.pixels(STYLE_ID_MARGIN_BOTTOM, WML_ACTION_MARGIN_ENDS);
    w.pixels(STYLE_ID_MARGIN_LEFT, 0);
    w.pixels(STYLE_ID_MARGIN_RIGHT, WML_ACTION_GAP);
    w.keyword(STYLE_ID_WHITE_SPACE, CSS_KW_NOWRAP);
    w.color(STYLE_ID_COLOR, WML_LINK_COLOR);
    return w.ok;
}

int Wml_StyleEntries(DocumentTree *tree, void *node, const WmlStyleContext *c, StyleBuilder *b)
{
    Writer w{b};
    uint32_t type = Node_Type(node);
    // The root gives the base colours, black on white, and no margins; the page margins go on the
    // shown card instead.
    if (type == NODE_DOCUMENT) {
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_BLOCK);
        w.all(kMargin, 0);
        w.color(STYLE_ID_COLOR, 0x000000);
        w.color(STYLE_ID_BACKGROUND_COLOR, 0xffffff);
        return w.ok;
    }
    // Text and other nodes count as success with no entries.
    if (type != NODE_ELEMENT)
        return 1;
    int32_t id = Wml_NodeId(node);
    switch (id) {
    case WML_A: case WML_ANCHOR:
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_INLINE);
        // A positive link decides at once, a negative one asks Wml_IsLink, and 0 writes no colour.
        // Wml_ElementStyle leaves has_link_color at 0, so its links take WML_LINK_COLOR.
        if (c->link > 0 || (c->link < 0 && Wml_IsLink(tree, node)))
            w.color(STYLE_ID_COLOR, c->has_link_color ? c->link_color : WML_LINK_COLOR);
        break;
    case WML_B: case WML_STRONG:
        w.keyword(STYLE_ID_FONT_WEIGHT, CSS_KW_700);
        break;
    case WML_BIG: case WML_SMALL:
        // number() creates the entry with no keyword, so the larger or smaller step is set
        // afterwards on the entry found again. If the write was refused, ok is already false.
        w.number(STYLE_ID_FONT_SIZE, STYLE_TYPE_INTEGER, STYLE_UNIT_NUMBER, 0);
        if (StyleEntry *e = Style_Find(b, STYLE_ID_FONT_SIZE))
            e->keyword = id == WML_BIG ? KW_FONT_LARGER_STEP : KW_FONT_SMALLER_STEP;
        break;
    case WML_EM: case WML_I:
        w.keyword(STYLE_ID_FONT_STYLE, CSS_KW_ITALIC);
        break;
    case WML_U:
        // Written as a bit and not through the Writer, so a failure has to be noted by hand.
        if (!Style_SetBits(b, STYLE_ID_TEXT_DECORATION, 1))   // underline
            w.ok = false;
        break;
    case WML_SELECT:
        w.keyword(STYLE_ID_DISPLAY, Wml_SelectIsRadio(tree, node) ? CSS_KW_BLOCK : CSS_KW_INLINE);
        break;
    case WML_BR: case WML_INPUT: case WML_CDATA_SECTION:
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_INLINE);
        break;
    case WML_OPTION: case WML_OPTGROUP:
        // In a radio select an option is a radio with its text; a group
        // only holds its options.
        if (!Wml_RadioSelectOf(tree, node)) {
            w.keyword(STYLE_ID_DISPLAY, CSS_KW_NONE);
        } else {
            if (id == WML_OPTION)
                w.all(kMargin, 2);
            w.keyword(STYLE_ID_DISPLAY, CSS_KW_INLINE);
        }
        break;
    case WML_CARD:
        // Compared by node address, so with a null card each card is hidden.
        if (node != c->card) {
            w.keyword(STYLE_ID_DISPLAY, CSS_KW_NONE);
            break;
        }
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_BLOCK);
        w.pixels(STYLE_ID_MARGIN_TOP, c->margin_ends);
        w.pixels(STYLE_ID_MARGIN_BOTTOM, c->margin_ends);
        w.pixels(STYLE_ID_MARGIN_LEFT, c->margin_sides);
        w.pixels(STYLE_ID_MARGIN_RIGHT, c->margin_sides);
        break;
    case WML_FIELDSET:
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_BLOCK);
        w.border(1, CSS_KW_SOLID, WML_RULE_GREY);
        w.pixels(STYLE_ID_PADDING_TOP, 1);
        w.pixels(STYLE_ID_PADDING_LEFT, 1);
        break;
    case WML_IMG:
        image_style(w, tree, node);
        break;
    // The braces limit the life of the Attribute: a switch may not jump past its initialisation
    // into a later case.
    case WML_P: {
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_BLOCK);
        w.pixels(STYLE_ID_MARGIN_TOP, 10);
        w.pixels(STYLE_ID_MARGIN_BOTTOM, 10);
        Attribute align(tree, node, WML_AT_ALIGN);
        w.keyword(STYLE_ID_TEXT_ALIGN, align.is("center") ? CSS_KW_CENTER : align.is("right") ? CSS_KW_RIGHT
                                                                                             : CSS_KW_LEFT);
        // Wml_ElementStyle calls the same function again with the same earlier mode, so the
        // paragraph's style and the carried mode agree.
        w.keyword(STYLE_ID_WHITE_SPACE, Wml_ParagraphWhiteSpace(tree, node, c->white_space));
        break;
    }
    case WML_PRE:
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_BLOCK);
        w.keyword(STYLE_ID_WHITE_SPACE, CSS_KW_PRE, STYLE_FLAG_LOCKED);
        break;
    case WML_TABLE:
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_TABLE);
        background(w, tree, node);
        // A pair needs two values, which no Writer method fills in, so check is called directly to
        // keep ok right.
        if (StyleEntry *e = w.check(Style_Set(b, STYLE_ID_BORDER_SPACING, STYLE_TYPE_PAIR, 0, CSS_KW_NO_KEYWORD))) {
            e->values[0] = 1;
            e->values[1] = 1;
        }
        // text-align is inherited, so without this a table in a centred paragraph would centre its
        // cells.
        w.keyword(STYLE_ID_TEXT_ALIGN, CSS_KW_LEFT);
        break;
    case WML_TD:
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_TABLE_CELL);
        background(w, tree, node);
        w.all(kPadding, 2);
        cell_align(w, tree, node);
        break;
    case WML_TR:
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_TABLE_ROW);
        background(w, tree, node);
        break;
    case WML_WML:
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_BLOCK);
        break;
    case WML_HR:
        rule_style(w, tree, node);
        break;
    case WML_FONT:
        font_style(w, tree, node);
        break;
    case WML_TBODY:
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_TABLE_ROW_GROUP);
        break;
    case WML_CAPTION:
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_BLOCK);
        w.keyword(STYLE_ID_TEXT_ALIGN, CSS_KW_CENTER);
        break;
    case WML_COLGROUP: case WML_RADIO_SELECT:
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_BLOCK);
        break;
    case WML_RADIO_OPTION:
        w.all(kMargin, 2);
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_INLINE);
        break;
    default:
        // An element with no case above is hidden, and display none takes its content out with it.
        w.keyword(STYLE_ID_DISPLAY, CSS_KW_NONE);
        break;
    }
    return w.ok;
}

int Wml_ElementStyle(DocumentViewer *viewer, void *node, StyleBuilder *builder)
{
    DocumentTree *tree = viewer->run.tree;
    WmlStyleContext c = {};
    c.card = Wml_ShownCard(viewer);
    const ViewerContext &h = viewer->hints;
    // Index 0 is the sides and 1 the ends. 8 px applies when there is no engine, else the engine's
    // defaults do; a frame margin other than PRES_NO_MARGIN goes before both.
    int32_t fallback[2] = {DEFAULT_PAGE_MARGIN, DEFAULT_PAGE_MARGIN};
    if (h.engine) {
        fallback[0] = h.engine->default_body_margins[0];
        fallback[1] = h.engine->default_body_margins[1];
    }
    c.margin_sides = h.frame_margins[0] == PRES_NO_MARGIN ? fallback[0] : (int32_t)h.frame_margins[0];
    c.margin_ends = h.frame_margins[1] == PRES_NO_MARGIN ? fallback[1] : (int32_t)h.frame_margins[1];
    // Read before styling: this is the mode left by earlier paragraphs, and both uses below need
    // that same value.
    c.white_space = Wml_WalkWhiteSpace(viewer);
    c.link = -1;
    if (Node_Type(node) == NODE_ELEMENT && (Wml_NodeId(node) == WML_A || Wml_NodeId(node) == WML_ANCHOR)) {
        // The viewer settles links here, so Wml_StyleEntries gets 1 or 0 for them and does not ask
        // Wml_IsLink. A negative state fails before anything is written to the builder.
        int32_t state = Wml_LinkState(viewer, node);
        if (state < 0)
            return 0;
        c.link = state > 0;
    }
    int ok = Wml_StyleEntries(tree, node, &c, builder);
    // The walk's wrap mode follows each paragraph it styles.
    if (ok && Node_Type(node) == NODE_ELEMENT && Wml_NodeId(node) == WML_P)
        Wml_SetWalkWhiteSpace(viewer, Wml_ParagraphWhiteSpace(tree, node, c.white_space));
    return ok;
}
