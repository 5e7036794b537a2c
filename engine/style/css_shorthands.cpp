// css_shorthands.cpp: the table parsers: shorthands and the longhands whose
// grammar the generic value parser cannot read.
//
// A shorthand fills an array of declarations, one per longhand in a fixed
// order, each starting with no value; what it reads clears that flag, and
// longhands left without a value are filed as resets to their initial
// value (or get explicit initial values where the shorthand says so). Each
// parser answers 1 when it filed its declarations and 0 when the value is
// refused, leaving recovery to the declaration parser.
#include <array>
#include <cstring>
#include <utility>

#include "engine/style/css_values.h"

namespace {

// The largest parse is "border", with three groups of four sides, which fills all twelve slots.
// Neither Longhands nor parse_groups checks this bound, so a shorthand with more longhands needs a
// larger value here first.
constexpr int kMaxLonghands = 12;
constexpr int32_t kRowInherit = 0;  // "inherit" in the value-keyword table
// These end a value inside a declaration: "!" opens the priority, ";" ends the declaration and "}"
// ends the block. The loops below test for them before each value, and raw text is read up to
// them.
constexpr const char *kStops = "!;}";

// The longhands of one parse.
struct Longhands {
    int32_t count;
    CssDeclaration declarations[kMaxLonghands];
    StyleEntry values[kMaxLonghands];

    // The rows fix the index of each longhand for the whole parse, so the enums and side numbers
    // used by the parsers must follow the same order. n must not exceed kMaxLonghands.
    Longhands(const int32_t *rows, int32_t n, CssDeclaration **into) : count(n), list(into)
    {
        for (int32_t i = 0; i < n; i++)
            Css_InitDeclaration(&declarations[i], &values[i], Css_PropertyRow(rows[i]));
    }
    // The property alone.
    Longhands(const CssPropertyRow *row, CssDeclaration **into) : count(1), list(into)
    {
        Css_InitDeclaration(&declarations[0], &values[0], row);
    }
    const CssPropertyRow *row(int32_t i) const { return declarations[i].property; }
    // The flag is negative, so this reads it inverted. Shorthand parsers use it to refuse a second
    // value for the same longhand and to find those that still need a default.
    bool set(int32_t i) const { return !(declarations[i].flags & CSS_DECL_NO_VALUE); }
    // The value is copied first and the flag cleared with it, so a longhand never counts as set
    // while its slot is still the initial one. A second call replaces the earlier value without
    // complaint.
    void take(int32_t i, const StyleEntry &value)
    {
        values[i] = value;
        declarations[i].flags &= ~CSS_DECL_NO_VALUE;
    }
    // A keyword-only value (the longhand's own value type) for longhand i.
    void keyword(int32_t i, uint8_t code)
    {
        StyleEntry v;
        // Initialising from the declaration gives the value the type that belongs to this
        // longhand, so only the keyword is left to fill in.
        Css_InitValue(&v, &declarations[i]);
        v.keyword = code;
        take(i, v);
    }
    // n may be smaller than count, and then only the first n longhands are filed. parse_clip uses
    // this to keep its scratch longhand private, and parse_box_sides to file the sides it managed
    // to read.
    int file(CssParser *parser, int32_t n)
    {
        return Css_AddParsedDeclarations(parser, n, declarations, values, list);
    }
    // Files the one property with its value.
    int file_one(CssParser *parser, const StyleEntry &value)
    {
        take(0, value);
        return file(parser, 1);
    }
    // The caller's declaration list, only handed on to Css_AddParsedDeclarations and never
    // followed here.
    CssDeclaration **list;
};

// The flag is only ever added here. Backing up the cursor does not remove it, so a parser that
// wants to judge its own value alone has to clear it first, as parse_groups does.
void set_error(CssParser *parser)
{
    parser->state |= CSS_STATE_ERROR;
}

// "inherit" as the whole value; otherwise the cursor stays.
bool whole_inherit(CssParser *parser)
{
    CssCursor start = parser->cursor;
    if (Css_MatchKeyword(parser, nullptr, kRowInherit)) {
        Css_SkipSpace(parser);
        if (Css_ValueEnds(parser))
            return true;
    }
    parser->cursor = start;
    return false;
}

// A shorthand's "inherit" applies to each of its longhands, so each slot gets the keyword in its
// own value type before all are filed.
int file_inherit(CssParser *parser, Longhands &l)
{
    for (int32_t i = 0; i < l.count; i++)
        l.keyword(i, CSS_KW_INHERIT);
    return l.file(parser, l.count);
}

// One value of longhand i in list mode; the cursor is restored on failure.
bool try_value(CssParser *parser, Longhands &l, int32_t i)
{
    CssCursor start = parser->cursor;
    StyleEntry v;
    Css_InitValue(&v, &l.declarations[i]);
    if (Css_ParseValue(parser, &v, l.row(i), 1)) {
        l.take(i, v);
        return true;
    }
    parser->cursor = start;
    return false;
}

// The keyword code of an identifier allowed for row, 0xff for none.
int32_t keyword_code(const CssToken &token, const CssPropertyRow *row)
{
    const CssKeywordRow *kw =
        (const CssKeywordRow *)Css_FindName(CSS_TABLE_VALUE_KEYWORD, token.text, token.length);
    return kw && Css_PropertyAcceptsKeyword(row, kw) ? (int32_t)kw->code : 0xff;
}

// The comparison ignores case, as CSS identifiers do, and covers the full length of both texts, so
// a token that merely begins with the name does not match.
bool token_is(const CssToken &token, const char *name)
{
    return Str_EqualNoCase(token.text, token.length, name, (int32_t)std::strlen(name));
}

void skip_to_stop(CssParser *parser)
{
    Css_ReadRawText(parser, kStops);
}

// ---- box sides ----------------------------------------------------------------

// Up to four values, top, right, bottom, left, expanded as CSS 2 says.
int parse_box_sides(CssParser *parser, const int32_t rows[4], CssDeclaration **list)
{
    Longhands l(rows, 4, list);
    if (whole_inherit(parser))
        return file_inherit(parser, l);
    int32_t n = 0;
    // The condition order matters: the count guards the index, and the stop test comes before any
    // attempt to parse. A fifth value is not read here, which makes the end test after the loop
    // fail.
    while (n < 4 && !Css_ValueStops(parser, kStops) && try_value(parser, l, n)) {
        n++;
        Css_SkipSpace(parser);
        // Under this option a comma after a side is accepted but not required, so "1px, 2px" and
        // "1px 2px" both give two sides.
        if (parser->scan_options & CSS_SCAN_COMMA_SIDES)
            Css_Skip(parser, CSS_SKIP_SPACE_EAT, nullptr, ',', 0);
    }
    if (n == 0)
        return 0;
    if (!Css_ValueEnds(parser)) {
        // Text is left that no side could take. Normally that refuses the whole value. In the
        // lenient mode the n sides already read are filed without expansion, so the other sides
        // get no declaration at all.
        if (!(parser->scan_options & CSS_SCAN_KEEP_PARTIAL))
            return 0;
        skip_to_stop(parser);  // the sides read so far, as they are
        return l.file(parser, n);
    }
    // Row n - 1 names the source of each side. With "1px 2px", n is 2 and the row is {0, 1, 0, 1}:
    // bottom copies top (1px) and left copies right (2px). Each source index is below n, so the
    // loop only copies values that were really read.
    static const int32_t kFrom[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    for (int32_t side = n; side < 4; side++)
        l.take(side, l.values[kFrom[n - 1][side]]);
    return l.file(parser, 4);
}

int parse_margin(CssParser *p, const CssPropertyRow *, CssDeclaration **list)
{
    // The order top, right, bottom, left is what parse_box_sides expects, because its expansion
    // table works by index.
    static const int32_t rows[4] = {CSS_PROP_MARGIN_TOP, CSS_PROP_MARGIN_RIGHT,
                                    CSS_PROP_MARGIN_BOTTOM, CSS_PROP_MARGIN_LEFT};
    return parse_box_sides(p, rows, list);
}
int parse_padding(CssParser *p, const CssPropertyRow *, CssDeclaration **list)
{
    static const int32_t rows[4] = {CSS_PROP_PADDING_TOP, CSS_PROP_PADDING_RIGHT,
                                    CSS_PROP_PADDING_BOTTOM, CSS_PROP_PADDING_LEFT};
    return parse_box_sides(p, rows, list);
}

// All three border arrays share the side order top, right, bottom, left. parse_box_sides needs it
// for expansion, and parse_border_side uses one side number to index all three.
const int32_t kBorderWidths[4] = {CSS_PROP_BORDER_TOP_WIDTH, CSS_PROP_BORDER_RIGHT_WIDTH,
                                  CSS_PROP_BORDER_BOTTOM_WIDTH, CSS_PROP_BORDER_LEFT_WIDTH};
const int32_t kBorderStyles[4] = {CSS_PROP_BORDER_TOP_STYLE, CSS_PROP_BORDER_RIGHT_STYLE,
                                  CSS_PROP_BORDER_BOTTOM_STYLE, CSS_PROP_BORDER_LEFT_STYLE};
const int32_t kBorderColors[4] = {CSS_PROP_BORDER_TOP_COLOR, CSS_PROP_BORDER_RIGHT_COLOR,
                                  CSS_PROP_BORDER_BOTTOM_COLOR, CSS_PROP_BORDER_LEFT_COLOR};

int parse_border_width(CssParser *p, const CssPropertyRow *, CssDeclaration **list)
{
    return parse_box_sides(p, kBorderWidths, list);
}
int parse_border_style(CssParser *p, const CssPropertyRow *, CssDeclaration **list)
{
    return parse_box_sides(p, kBorderStyles, list);
}
int parse_border_color(CssParser *p, const CssPropertyRow *, CssDeclaration **list)
{
    return parse_box_sides(p, kBorderColors, list);
}

// ---- border and outline groups ----------------------------------------------------

// Three groups of `sides` longhands each, tried in order while unset; a
// value goes to every side of the group that takes it.
int parse_groups(CssParser *parser, const int32_t *const groups[3], int32_t sides, CssDeclaration **list)
{
    int32_t rows[kMaxLonghands];
    for (int32_t g = 0; g < 3; g++)
        for (int32_t s = 0; s < sides; s++)
            rows[g * sides + s] = groups[g][s];
    Longhands l(rows, 3 * sides, list);
    if (whole_inherit(parser))
        return file_inherit(parser, l);
    // Clearing the flag makes the test after the loop speak only about this value, not about an
    // error left by something parsed earlier.
    parser->state &= ~CSS_STATE_ERROR;
    bool any = false;
    while (!Css_ValueStops(parser, kStops)) {
        int32_t g = 0;
        // Only the first side of a group is parsed. A group that is already set is passed over, so
        // in "1px 2px" the second width finds no free group that takes it and the value is
        // refused.
        while (g < 3 && (l.set(g * sides) || !try_value(parser, l, g * sides)))
            g++;
        if (g == 3) {
            set_error(parser);
            return 0;
        }
        // The other sides are filled at once, so testing the first side is enough to know whether
        // the whole group is set.
        for (int32_t s = 1; s < sides; s++)
            l.take(g * sides + s, l.values[g * sides]);
        any = true;
        Css_SkipSpace(parser);
    }
    // An empty value is refused. So is one where an attempt raised the error flag, even if every
    // value found a group.
    if (!any || (parser->state & CSS_STATE_ERROR))
        return 0;
    return l.file(parser, l.count);
}

int parse_border(CssParser *p, const CssPropertyRow *, CssDeclaration **list)
{
    const int32_t *const groups[3] = {kBorderWidths, kBorderStyles, kBorderColors};
    return parse_groups(p, groups, 4, list);
}

// side is 0 for top, 1 for right, 2 for bottom and 3 for left. Each group points into the middle
// of a four-entry array, which works because parse_groups, called with one side, reads only the
// first entry from there.
int parse_border_side(CssParser *p, int32_t side, CssDeclaration **list)
{
    const int32_t *const groups[3] = {&kBorderWidths[side], &kBorderStyles[side], &kBorderColors[side]};
    return parse_groups(p, groups, 1, list);
}
int parse_border_top(CssParser *p, const CssPropertyRow *, CssDeclaration **l) { return parse_border_side(p, 0, l); }
int parse_border_right(CssParser *p, const CssPropertyRow *, CssDeclaration **l) { return parse_border_side(p, 1, l); }
int parse_border_bottom(CssParser *p, const CssPropertyRow *, CssDeclaration **l) { return parse_border_side(p, 2, l); }
int parse_border_left(CssParser *p, const CssPropertyRow *, CssDeclaration **l) { return parse_border_side(p, 3, l); }

int parse_outline(CssParser *p, const CssPropertyRow *, CssDeclaration **list)
{
    // parse_groups takes arrays of rows, so each single row is given an address and passed as an
    // array of one.
    static const int32_t colour = CSS_PROP_OUTLINE_COLOR, style = CSS_PROP_OUTLINE_STYLE,
                         width = CSS_PROP_OUTLINE_WIDTH;
    const int32_t *const groups[3] = {&colour, &style, &width};
    return parse_groups(p, groups, 1, list);
}

// ---- background -------------------------------------------------------------------

// One component of a position: a length or percentage (a plain number only
// when 0 or under CSS_SCAN_PLAIN_PX, then px), or a keyword of the row.
struct Component {
    bool keyword;
    uint8_t code;    // keyword
    uint16_t flags;  // number: unit kind, STYLE_PART_FIXED for thousandths
    int32_t value;
};

// On success the cursor is past the component; on failure it is back at the start and *c is
// untouched. percent, when given, is written only if a number was read, so the caller must
// initialise it. keywords set to false limits the grammar to numbers.
bool read_component(CssParser *parser, const CssPropertyRow *row, bool keywords, Component *c,
                    bool *percent)
{
    CssCursor start = parser->cursor;
    int32_t type, integer, thousandths, unit;
    if (Css_ReadDimension(parser, &type, &integer, &thousandths, &unit)) {
        // "0" becomes 0px, while "5" is turned into 5px only under CSS_SCAN_PLAIN_PX. Otherwise
        // its type stays a plain number, the test below rejects it and the cursor is restored.
        bool plain = type == CSS_NUM_INTEGER || type == CSS_NUM_REAL;
        if (plain && (thousandths == 0 || (parser->scan_options & CSS_SCAN_PLAIN_PX)))
            type = CSS_NUM_LENGTH, unit = CSS_UNIT_PX;
        if (percent)
            *percent = type == CSS_NUM_PERCENTAGE;
        if (type == CSS_NUM_LENGTH || type == CSS_NUM_PERCENTAGE) {
            StyleEntry v = {};
            // The temporary entry is there to let the shared conversion choose the number format.
            // A Component has no type field, so the fixed-point case is folded into flags as
            // STYLE_PART_FIXED.
            Css_NumberToValue(type, unit, integer, thousandths, &v);
            *c = {false, 0, (uint16_t)(v.flags | (v.type == STYLE_TYPE_FIXED ? STYLE_PART_FIXED : 0)),
                  v.number};
            return true;
        }
    } else if (CssToken t; keywords && Css_ReadIdent(parser, &t)) {
        int32_t code = keyword_code(t, row);
        // "inherit" may only be a whole value, which callers handle beforehand, so it is not
        // accepted as half of a position.
        if (code != 0xff && code != CSS_KW_INHERIT) {
            *c = {true, (uint8_t)code, 0, 0};
            return true;
        }
    }
    parser->cursor = start;
    return false;
}

// Marks a number as thousandths of a percent, the scale axis_percent and keyword_pair produce:
// 50000 means 50%.
constexpr uint16_t kPercent = STYLE_PART_FIXED | STYLE_UNIT_PERCENT;

// The percentage of a keyword on its axis: 0, 50 or 100 (thousandths of a
// percent); -1 when the keyword is not of that axis.
int32_t axis_percent(uint8_t code, bool horizontal)
{
    if (code == CSS_KW_CENTER)
        return 50000;
    if (horizontal)
        return code == CSS_KW_LEFT ? 0 : code == CSS_KW_RIGHT ? 100000 : -1;
    return code == CSS_KW_TOP ? 0 : code == CSS_KW_BOTTOM ? 100000 : -1;
}

// Two keywords, ordered by the first letter of their names (bottom, center,
// left, right, top): x and y in percent, or false (top top).
bool keyword_pair(uint8_t a, uint8_t b, int32_t *x, int32_t *y)
{
    static const uint8_t kOrder[5] = {CSS_KW_BOTTOM, CSS_KW_CENTER, CSS_KW_LEFT, CSS_KW_RIGHT, CSS_KW_TOP};
    // By order index pair; -1 refuses.
    static const int8_t kMap[5][5][2] = {
        {{0, 0}, {50, 100}, {0, 100}, {100, 100}, {0, 0}},
        {{}, {50, 50}, {0, 50}, {100, 50}, {50, 0}},
        {{}, {}, {0, 0}, {0, 0}, {0, 0}},
        {{}, {}, {}, {0, 0}, {100, 0}},
        {{}, {}, {}, {}, {-1, -1}},
    };
    int ia = 0, ib = 0;
    while (ia < 5 && kOrder[ia] != a)
        ia++;
    while (ib < 5 && kOrder[ib] != b)
        ib++;
    if (ia == 5 || ib == 5)
        return false;
    // Sorting the indexes makes the order of the words irrelevant. "left bottom" gives 2 and 0,
    // swapped to 0 and 2, which reads {0, 100}: x is 0% and y is 100%.
    if (ia > ib)
        std::swap(ia, ib);
    if (kMap[ia][ib][0] < 0)
        return false;
    *x = kMap[ia][ib][0] * 1000;
    *y = kMap[ia][ib][1] * 1000;
    return true;
}

// A position into a pair value.
bool parse_position(CssParser *parser, StyleEntry *value)
{
    const CssPropertyRow *row = Css_PropertyRow(CSS_PROP_BACKGROUND_POSITION);
    CssCursor start = parser->cursor;
    Component a, b;
    if (!read_component(parser, row, true, &a, nullptr))
        return false;
    CssCursor after = parser->cursor;
    Css_SkipSpace(parser);
    // The second component is optional. If it is missing, the cursor returns to just after the
    // first, so in a background shorthand a following word such as a colour is left for the next
    // longhand.
    bool two = read_component(parser, row, true, &b, nullptr);
    if (!two)
        parser->cursor = after;
    auto percent = [](int32_t p) { return Component{false, 0, kPercent, p}; };
    Component x, y;
    int32_t px = 0, py = 0;
    // A leading number is always x. Alone it centres y, so "30%" means 30% 50%. A keyword after it
    // must belong to the vertical axis: "10px left" makes py -1 and is refused below.
    if (!a.keyword) {
        x = a;
        py = two && b.keyword ? axis_percent(b.code, false) : 50000;
        // Here the keyword came first and must be horizontal, because the number that follows is
        // y. "left 20px" works, while "top 20px" makes px -1.
        y = two && !b.keyword ? b : percent(py);
    } else if (two && !b.keyword) {
        px = axis_percent(a.code, true);
        x = percent(px);
        // A single keyword is paired with "center", so "top" becomes x 50%, y 0% and "right"
        // becomes x 100%, y 50%.
        y = b;
    } else if (keyword_pair(a.code, two ? b.code : (uint8_t)CSS_KW_CENTER, &px, &py)) {
        x = percent(px);
        y = percent(py);
    } else {
        px = -1;
    }
    // One test serves all refusals. x or y may hold a meaningless -1, or nothing at all, at this
    // point, so they must not be used before it.
    if (px < 0 || py < 0) {
        parser->cursor = start;
        return false;
    }
    value->type = STYLE_TYPE_PAIR;
    value->keyword = CSS_KW_NO_KEYWORD;
    value->pair_flags[0] = x.flags;
    value->pair_flags[1] = y.flags;
    value->values[0] = x.value;
    value->values[1] = y.value;
    return true;
}

int parse_background_position(CssParser *parser, const CssPropertyRow *row, CssDeclaration **list)
{
    Longhands l(row, list);
    if (whole_inherit(parser))
        return file_inherit(parser, l);
    // The copy starts from the initialised slot because parse_position sets only the type, the
    // keyword and the pair fields.
    StyleEntry v = l.values[0];
    if (!parse_position(parser, &v)) {
        set_error(parser);
        return 0;
    }
    Css_SkipSpace(parser);
    if (!Css_ValueEnds(parser))
        return 0;
    return l.file_one(parser, v);
}

// Components may come in any order, each at most once. Longhands not mentioned get explicit
// initial values instead of being filed without one, so all five declarations carry a value.
int parse_background(CssParser *parser, const CssPropertyRow *, CssDeclaration **list)
{
    enum { IMAGE, ATTACHMENT, COLOR, REPEAT, POSITION };
    static const int32_t rows[5] = {CSS_PROP_BACKGROUND_IMAGE, CSS_PROP_BACKGROUND_ATTACHMENT,
                                    CSS_PROP_BACKGROUND_COLOR, CSS_PROP_BACKGROUND_REPEAT,
                                    CSS_PROP_BACKGROUND_POSITION};
    Longhands l(rows, 5, list);
    if (whole_inherit(parser))
        return file_inherit(parser, l);
    bool any = false;
    while (!Css_ValueStops(parser, kStops)) {
        StyleEntry position = l.values[POSITION];
        bool took = false;
        // The position has its own grammar, so it is tried apart from the other four, and the loop
        // below stops at REPEAT. Once it is set, a later position is not parsed again and, if no
        // other longhand takes it, the value is refused.
        if (!l.set(POSITION) && parse_position(parser, &position)) {
            l.take(POSITION, position);
            took = true;
        }
        for (int32_t i = IMAGE; !took && i <= REPEAT; i++)
            took = !l.set(i) && try_value(parser, l, i);
        if (!took)
            return 0;
        any = true;
        Css_SkipSpace(parser);
    }
    if (!any)
        return 0;
    if (!l.set(IMAGE))
        l.keyword(IMAGE, CSS_KW_NONE);
    if (!l.set(ATTACHMENT))
        l.keyword(ATTACHMENT, CSS_KW_SCROLL);
    if (!l.set(REPEAT))
        l.keyword(REPEAT, CSS_KW_REPEAT);
    if (!l.set(COLOR)) {
        StyleEntry v = l.values[COLOR];
        v.flags = STYLE_COLOR_LITERAL;
        v.color = STYLE_TRANSPARENT;
        l.take(COLOR, v);
    }
    if (!l.set(POSITION)) {
        StyleEntry v = l.values[POSITION];
        v.type = STYLE_TYPE_PAIR;
        // Only the units need stating: both halves are percentages in thousandths, the same form
        // parse_position stores.
        v.pair_flags[0] = v.pair_flags[1] = kPercent;
        l.take(POSITION, v);
    }
    return l.file(parser, 5);
}

// ---- fonts and lists ------------------------------------------------------------

// The raw text up to "!", ";" or "}" as one text value; empty text fails.
bool family_text(CssParser *parser, StyleEntry *value)
{
    CssToken text = Css_ReadRawText(parser, kStops);
    if (text.length == 0)
        return false;
    Atom atom = Css_AtomToken(parser, &text);
    if (!atom) {
        set_error(parser);
        return false;
    }
    value->type = STYLE_TYPE_TEXT;
    value->keyword = CSS_KW_NO_KEYWORD;
    value->text = atom;
    return true;
}

int parse_font_family(CssParser *parser, const CssPropertyRow *row, CssDeclaration **list)
{
    Longhands l(row, list);
    if (whole_inherit(parser))
        return file_inherit(parser, l);
    StyleEntry v = l.values[0];
    if (!family_text(parser, &v))
        return 0;
    return l.file_one(parser, v);
}

// The order is fixed around the size: style, variant and weight come before it, "/" and a line
// height may follow, and the family takes the rest. "italic 12px/1.5 serif" sets style, size, line
// height and family; variant, weight and stretch become normal and size-adjust none.
int parse_font(CssParser *parser, const CssPropertyRow *, CssDeclaration **list)
{
    enum { STYLE, VARIANT, WEIGHT, SIZE, LINE_HEIGHT, FAMILY, STRETCH, SIZE_ADJUST };
    static const int32_t rows[8] = {CSS_PROP_FONT_STYLE, CSS_PROP_FONT_VARIANT, CSS_PROP_FONT_WEIGHT,
                                    CSS_PROP_FONT_SIZE, CSS_PROP_LINE_HEIGHT, CSS_PROP_FONT_FAMILY,
                                    CSS_PROP_FONT_STRETCH, CSS_PROP_FONT_SIZE_ADJUST};
    Longhands l(rows, 8, list);
    if (whole_inherit(parser))
        return file_inherit(parser, l);
    // A system font: every longhand filed without a value.
    CssCursor start = parser->cursor;
    CssToken word;
    if (Css_ReadIdent(parser, &word)) {
        for (const char *name : {"caption", "icon", "menu", "message-box", "small-caption", "status-bar"}) {
            if (token_is(word, name)) {
                Css_SkipSpace(parser);
                // The name counts only as the whole value. With anything after it the cursor goes
                // back, and the text is parsed as an ordinary font.
                if (Css_ValueEnds(parser))
                    return l.file(parser, 8);
            }
        }
    }
    parser->cursor = start;

    const KeywordRow *normal_row = Css_FindName(CSS_TABLE_VALUE_KEYWORD, "normal", 6);
    bool normal = false, size = false;
    while (!size && !Css_ValueStops(parser, kStops)) {
        // "normal" is matched before the longhands are tried because it does not say which one it
        // means. Without this the first longhand that accepts it would claim it.
        if (Css_MatchKeyword(parser, nullptr, normal_row->id)) {
            normal = true;
        } else if (!try_value(parser, l, STYLE) && !try_value(parser, l, VARIANT) &&
                   !try_value(parser, l, WEIGHT)) {
            // The size is tried last, and a word that is not a size either refuses the value.
            // Finding it ends the loop, so nothing after the size can be read as a style, variant
            // or weight.
            if (!try_value(parser, l, SIZE))
                return 0;
            size = true;
        }
        Css_SkipSpace(parser);
    }
    if (!size)
        return 0;
    for (int32_t i = STYLE; normal && i <= WEIGHT; i++)
        if (!l.set(i))
            l.keyword(i, CSS_KW_NORMAL);
    // The slash is optional, but once it has been consumed a line height must follow.
    if (Css_Skip(parser, CSS_SKIP_SPACE_EAT, nullptr, '/', 0) && !try_value(parser, l, LINE_HEIGHT))
        return 0;
    Css_SkipSpace(parser);
    StyleEntry family = l.values[FAMILY];
    // The family is required, so "12px" alone is refused. Its raw text runs to the stop character,
    // which is why no end test follows.
    if (!family_text(parser, &family))
        return 0;
    l.take(FAMILY, family);
    for (int32_t i : {STYLE, VARIANT, WEIGHT, LINE_HEIGHT, STRETCH})
        if (!l.set(i))
            l.keyword(i, CSS_KW_NORMAL);
    if (!l.set(SIZE_ADJUST))
        l.keyword(SIZE_ADJUST, CSS_KW_NONE);
    return l.file(parser, 8);
}

int parse_list_style(CssParser *parser, const CssPropertyRow *, CssDeclaration **list)
{
    enum { TYPE, POSITION, IMAGE };
    static const int32_t rows[3] = {CSS_PROP_LIST_STYLE_TYPE, CSS_PROP_LIST_STYLE_POSITION,
                                    CSS_PROP_LIST_STYLE_IMAGE};
    Longhands l(rows, 3, list);
    if (whole_inherit(parser))
        return file_inherit(parser, l);
    bool none = false, any = false;
    // Each value goes to the first longhand that accepts it, in the order type, position, image.
    // Longhands already set are tried again, so a later value of the same kind replaces the
    // earlier one.
    while (!Css_ValueStops(parser, kStops)) {
        int32_t i = TYPE;
        while (i <= IMAGE && !try_value(parser, l, i))
            i++;
        if (i > IMAGE) {
            set_error(parser);
            return 0;
        }
        none = none || l.values[i].keyword == CSS_KW_NONE;
        any = true;
        Css_SkipSpace(parser);
    }
    if (!any)
        return 0;
    // The word "none" is ambiguous between marker type and image, so it is applied to both.
    // "inside none" gives position inside with neither marker nor image.
    if (none) {
        l.keyword(TYPE, CSS_KW_NONE);
        l.keyword(IMAGE, CSS_KW_NONE);
    }
    if (!l.set(IMAGE))
        l.keyword(IMAGE, CSS_KW_NONE);
    if (!l.set(POSITION))
        l.keyword(POSITION, CSS_KW_OUTSIDE);
    if (!l.set(TYPE))
        l.keyword(TYPE, CSS_KW_DISC);
    return l.file(parser, 3);
}

// ---- single longhands with grammars of their own -----------------------------------

int parse_text_decoration(CssParser *parser, const CssPropertyRow *row, CssDeclaration **list)
{
    static const struct { const char *name; uint32_t bit; } kLines[] = {
        {"none", 0}, {"underline", 1}, {"overline", 2}, {"line-through", 4}, {"blink", 8},
    };
    Longhands l(row, list);
    if (whole_inherit(parser))
        return file_inherit(parser, l);
    StyleEntry v = l.values[0];
    v.type = STYLE_TYPE_BITS;
    bool any = false;
    while (!Css_ValueStops(parser, kStops)) {
        CssToken word = {};
        bool known = false;
        if (Css_ReadIdent(parser, &word)) {
            for (const auto &line : kLines) {
                if (token_is(word, line.name)) {
                    // Lines add up as bits: "underline overline" gives 1 | 2 = 3. "none" has no
                    // bit and clears what came before it, so in "underline none overline" only
                    // overline (2) remains.
                    v.bits = line.bit ? v.bits | line.bit : 0;
                    known = any = true;
                }
            }
        }
        if (!known) {
            if (!(parser->scan_options & CSS_SCAN_KEEP_PARTIAL)) {
                set_error(parser);
                return 0;
            }
            // In the lenient mode an unknown word has already been consumed by reading it. When
            // there was no identifier at all, one token must be consumed here, or the loop would
            // never advance.
            if (word.length == 0)
                Css_ConsumeSignificant(parser, 1);
        }
        Css_SkipSpace(parser);
    }
    if (!any)
        return 0;
    return l.file_one(parser, v);
}

int parse_clip(CssParser *parser, const CssPropertyRow *row, CssDeclaration **list)
{
    // The second longhand is scratch space: each side of the rectangle is parsed with the grammar
    // of "top", then copied into v. file_one files only the first, so no "top" declaration
    // results.
    const int32_t rows[2] = {row->key.id, CSS_PROP_TOP};
    Longhands l(rows, 2, list);
    StyleEntry v = l.values[0];
    CssCursor start = parser->cursor;
    CssToken word;
    if (Css_ReadIdent(parser, &word) && token_is(word, "rect") && Css_AcceptChar(parser, '(')) {
        for (int32_t side = 0; side < 4; side++) {
            // The comma between sides is optional, so both "rect(1px, 2px, 3px, 4px)" and the form
            // with spaces are read.
            if (side > 0)
                Css_Skip(parser, CSS_SKIP_SPACE_EAT, nullptr, ',', 0);
            Css_SkipSpace(parser);
            if (!try_value(parser, l, 1)) {
                set_error(parser);
                return 0;
            }
            const StyleEntry &s = l.values[1];
            bool number = s.keyword == CSS_KW_NO_KEYWORD;
            // The grammar of "top" is wider than that of a rectangle side, so "inherit" and
            // percentages are taken out here.
            if (s.keyword == CSS_KW_INHERIT || (number && (s.flags & STYLE_KIND_MASK) == STYLE_UNIT_PERCENT)) {
                set_error(parser);
                return 0;
            }
            // A number keeps its unit bits and fixed-point mark; a keyword side becomes
            // STYLE_PART_AUTO with value 0. In "rect(1px, auto, 2px, auto)" sides 1 and 3 are
            // stored that way.
            v.side_flags[side] = (uint8_t)(number ? (s.flags & STYLE_KIND_MASK) |
                                                        (s.type == STYLE_TYPE_FIXED ? STYLE_PART_FIXED : 0)
                                                  : STYLE_PART_AUTO);
            v.values[side] = number ? s.number : 0;
        }
        if (!Css_Skip(parser, CSS_SKIP_SPACE_EAT, nullptr, ')', 0)) {
            set_error(parser);
            return 0;
        }
    } else {
        // Either the word was not "rect" or no "(" followed, so reading starts again. "inherit" is
        // handled here together with "auto", which is why this parser does not call whole_inherit.
        parser->cursor = start;
        CssToken keyword;
        if (!Css_ReadIdent(parser, &keyword) || !(token_is(keyword, "inherit") || token_is(keyword, "auto"))) {
            set_error(parser);
            return 0;
        }
        v.keyword = token_is(keyword, "auto") ? CSS_KW_AUTO : CSS_KW_INHERIT;
    }
    Css_SkipSpace(parser);
    if (!Css_ValueEnds(parser))
        return 0;
    return l.file_one(parser, v);
}

int parse_border_spacing(CssParser *parser, const CssPropertyRow *row, CssDeclaration **list)
{
    Longhands l(row, list);
    if (whole_inherit(parser))
        return file_inherit(parser, l);
    Component c[2];
    bool percent = false;
    if (!read_component(parser, row, false, &c[0], &percent) || percent)
        return 0;
    CssCursor after = parser->cursor;
    Css_SkipSpace(parser);
    if (!read_component(parser, row, false, &c[1], &percent)) {
        if (percent)
            return 0;
        // With one length, as in "2px", both directions use it. The cursor returns to just after
        // that length, so text that was not a length is still there for the end test below to
        // refuse.
        parser->cursor = after;
        c[1] = c[0];
    } else if (percent) {
        return 0;
    }
    StyleEntry v = l.values[0];
    for (int i = 0; i < 2; i++) {
        v.pair_flags[i] = c[i].flags;
        v.values[i] = c[i].value;
    }
    Css_SkipSpace(parser);
    if (!Css_ValueEnds(parser))
        return 0;
    return l.file_one(parser, v);
}

// A string, or the raw text up to "!", ";" or "}"; with raw false other
// text leaves the value without text.
bool string_or_text(CssParser *parser, StyleEntry *value, bool raw)
{
    CssToken text = {};
    uint8_t b = Css_PeekChar(parser);
    if ((b == '"' || b == '\'') && Css_ReadString(parser, &text)) {
        Css_SkipSpace(parser);
    } else {
        CssToken rest = Css_ReadRawText(parser, kStops);
        if (raw)
            text = rest;
    }
    if (text.length == 0)
        return !raw;
    Atom atom = Css_AtomToken(parser, &text);
    if (!atom) {
        set_error(parser);
        return false;
    }
    value->text = atom;
    return true;
}

int parse_content(CssParser *parser, const CssPropertyRow *row, CssDeclaration **list)
{
    Longhands l(row, list);
    if (whole_inherit(parser))
        return file_inherit(parser, l);
    StyleEntry v = l.values[0];
    if (!string_or_text(parser, &v, false))
        return 0;
    // Only a leading string is kept; whatever follows it is skipped up to the stop character so
    // that the value still counts as complete.
    skip_to_stop(parser);
    return l.file_one(parser, v);
}

int parse_key_shortcut(CssParser *parser, const CssPropertyRow *row, CssDeclaration **list)
{
    Longhands l(row, list);
    StyleEntry v = l.values[0];
    CssCursor start = parser->cursor;
    CssToken word;
    // "none" is a keyword only when it is the whole value. Otherwise the cursor returns to the
    // start and the word is read as part of the shortcut text.
    if (Css_ReadIdent(parser, &word) && token_is(word, "none")) {
        Css_SkipSpace(parser);
        if (Css_ValueEnds(parser)) {
            l.keyword(0, CSS_KW_NONE);
            return l.file(parser, 1);
        }
    }
    parser->cursor = start;
    if (!string_or_text(parser, &v, true))
        return 0;
    return l.file_one(parser, v);
}

// URLs (each optionally with two numbers, then ","), then a keyword. The
// URLs are not kept; the keyword is stored with the row's own value type.
int parse_cursor(CssParser *parser, const CssPropertyRow *row, CssDeclaration **list)
{
    Longhands l(row, list);
    for (;;) {
        CssToken url;
        CssCursor start = parser->cursor;
        if (!Css_ReadUrl(parser, &url)) {
            // A failed read has two meanings. If the cursor moved, a URL began but could not be
            // read, and the value is refused. If it did not move, there are no more URLs and the
            // keyword comes next.
            if (parser->cursor.position != start.position)
                return 0;
            break;
        }
        Css_SkipSpace(parser);
        int32_t type, integer, thousandths;
        for (int i = 0; i < 2 && Css_ReadNumber(parser, &type, &integer, &thousandths); i++)
            Css_SkipSpace(parser);
        // The comma is required after each URL, so a list of URLs without a closing keyword is
        // refused.
        if (!Css_Skip(parser, CSS_SKIP_SPACE_EAT, nullptr, ',', 0))
            return 0;
    }
    CssToken word;
    int32_t code = Css_ReadIdent(parser, &word) ? keyword_code(word, row) : 0xff;
    if (code == 0xff || code == CSS_KW_NO_KEYWORD)
        return 0;
    Css_SkipSpace(parser);
    if (!Css_ValueEnds(parser))
        return 0;
    l.keyword(0, (uint8_t)code);
    return l.file(parser, 1);
}

// For properties that are recognised but whose values are never accepted. Unlike a null entry it
// can be called, and its 0 sends the declaration to recovery.
int refuse(CssParser *, const CssPropertyRow *, CssDeclaration **)
{
    return 0;
}

// Maps a property row to its parser at compile time. Null means that the row has no parser of its
// own here, which differs from refuse, so users of the table must test for null before calling.
constexpr CssValueParserFn parser_of(size_t row)
{
    switch (row) {
    case CSS_PROP_BACKGROUND: return parse_background;
    case CSS_PROP_BACKGROUND_POSITION: return parse_background_position;
    case CSS_PROP_BORDER: return parse_border;
    case CSS_PROP_BORDER_BOTTOM: return parse_border_bottom;
    case CSS_PROP_BORDER_LEFT: return parse_border_left;
    case CSS_PROP_BORDER_RIGHT: return parse_border_right;
    case CSS_PROP_BORDER_TOP: return parse_border_top;
    case CSS_PROP_BORDER_COLOR: return parse_border_color;
    case CSS_PROP_BORDER_STYLE: return parse_border_style;
    case CSS_PROP_BORDER_WIDTH: return parse_border_width;
    case CSS_PROP_FONT: return parse_font;
    case CSS_PROP_FONT_FAMILY: return parse_font_family;
    case CSS_PROP_LIST_STYLE: return parse_list_style;
    case CSS_PROP_MARGIN: return parse_margin;
    case CSS_PROP_PADDING: return parse_padding;
    case CSS_PROP_TEXT_DECORATION: return parse_text_decoration;
    case CSS_PROP_WAP_ACCESSKEY: return parse_key_shortcut;
    case CSS_PROP_CLIP: return parse_clip;
    case CSS_PROP_BORDER_SPACING: return parse_border_spacing;
    case CSS_PROP_QUOTES:
    case CSS_PROP_TEXT_SHADOW:
    case CSS_PROP_MARKS:
    case CSS_PROP_SIZE:
    case CSS_PROP_COUNTER_INCREMENT:
    case CSS_PROP_COUNTER_RESET: return refuse;
    case CSS_PROP_CURSOR: return parse_cursor;
    case CSS_PROP_OUTLINE: return parse_outline;
    case CSS_PROP_CONTENT: return parse_content;
    default: return nullptr;
    }
}

// Expands to parser_of(0), parser_of(1) and so on, so entry i always belongs to property row i.
// Renumbering the properties needs no change here; a new parser needs only its case in parser_of.
template <size_t... Row>
constexpr std::array<CssValueParserFn, sizeof...(Row)> make_table(std::index_sequence<Row...>)
{
    return {parser_of(Row)...};
}

constexpr auto kTable = make_table(std::make_index_sequence<CSS_PROPERTY_ROWS>());

}  // namespace

// A bare pointer carries no length, so the index must be a property row below CSS_PROPERTY_ROWS.
// The array behind it has static storage, so the pointer stays valid for the whole run.
const CssValueParserFn *const CssValueParserTable = kTable.data();
