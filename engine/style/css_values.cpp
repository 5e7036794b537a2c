// css_values.cpp: the generic value parser, colours, filing declarations and
// generated rules; the shorthands are in css_shorthands.cpp.
//
// The generic parser reads one value of a property row's grammar: a string
// or URL, a number with its unit, a colour, a keyword the row allows, a
// function's text, or an identifier as text. What the row accepts comes
// from its bit array in the property table (css_names.h). A value is a
// StyleEntry image whose unused bytes stay zero, so that equal values are
// equal bytes and the rule store can share them.
#include "engine/style/css_values.h"

#include <cstring>

namespace {

// Turns the text at the parser's cursor into StyleEntry values and files them as declarations.
// Css_ParsePropertyValue takes a plain property through the whole path: Css_InitDeclaration,
// Css_ParseValue, then Css_AddParsedDeclarations, which reads the important mark and hands over to
// Css_AddDeclaration. The steps share the CssParser: its cursor, its error bit, its specificity
// word and the running declaration number that gives filed declarations their order. A value has
// to be initialised before it is parsed, because the readers fill in some fields and rely on the
// rest being zero. Css_AddGeneratedRule skips the text and sends a ready value through the same
// filing step, then wraps the result in a selector.
constexpr int32_t kSizeThick = 1, kSizeMedium = 2, kSizeThin = 3;  // CssParser::sizes
constexpr int32_t kMaxOrder = CSS_ORDER_MAX;

// The bit array is made of 32-bit words, so bit 37 is bit 5 of word 1. A bit number past the row's
// array would read outside it.
bool accepts(const CssPropertyRow *row, int32_t bit)
{
    return (row->accepts[bit / 32] >> (bit % 32)) & 1;
}

bool accepts_function(const CssPropertyRow *row, const char *name)
{
    const CssFunctionRow *f =
        (const CssFunctionRow *)Css_FindName(CSS_TABLE_FUNCTION, name, (int32_t)strlen(name));
    return Css_PropertyAcceptsFunction(row, f);
}

void set_error(CssParser *parser)
{
    parser->state |= CSS_STATE_ERROR;
}

uint32_t config_options(const CssParser *parser)
{
    // A parser without a configuration counts as having no option set, so callers can test bits
    // without a null check.
    return parser->config ? parser->config->options : 0;
}

// Font-size keywords as steps of the size scale, by keyword code; the quirk
// scale is one step larger.
int32_t font_size_step(uint8_t code, bool quirk_sizes)
{
    // A small keyword gives -6, or -5 on the quirk scale. A code that is not listed gives 0 on
    // both scales, without the quirk step.
    static const struct { uint8_t code; int8_t step; } kSteps[] = {
        {CSS_KW_XX_SMALL, -8}, {CSS_KW_X_SMALL, -7}, {CSS_KW_SMALL, -6}, {CSS_KW_MEDIUM, -5},
        {CSS_KW_LARGE, -4}, {CSS_KW_X_LARGE, -3}, {CSS_KW_XX_LARGE, -2},
    };
    for (const auto &s : kSteps)
        if (s.code == code)
            return s.step + (quirk_sizes ? 1 : 0);
    return 0;
}

bool is_border_width_row(int32_t row)
{
    return row == CSS_PROP_BORDER_BOTTOM_WIDTH || row == CSS_PROP_BORDER_LEFT_WIDTH ||
           row == CSS_PROP_BORDER_RIGHT_WIDTH || row == CSS_PROP_BORDER_TOP_WIDTH ||
           row == CSS_PROP_OUTLINE_WIDTH;
}

// A keyword the row allows at the token, or a failure (0). 207 codes fail.
int take_keyword(CssParser *parser, const CssToken *token, const CssPropertyRow *row,
                 StyleEntry *value, bool *refused)
{
    const CssKeywordRow *kw =
        (const CssKeywordRow *)Css_FindName(CSS_TABLE_VALUE_KEYWORD, token->text, token->length);
    if (!kw || !Css_PropertyAcceptsKeyword(row, kw))
        return 0;
    // The flag separates this failure from an unknown word. Without it Css_ParseValue would go on
    // and store the word as identifier text on rows that take identifiers.
    if (kw->code == CSS_KW_NO_KEYWORD) {
        *refused = true;
        return 0;
    }
    uint8_t code = (uint8_t)kw->code;
    value->keyword = code;
    if (row->key.id == CSS_PROP_FONT_SIZE) {
        // These three stay keywords. The other size keywords become a step number instead, and the
        // keyword set just above is taken back, so medium is stored as the integer -5 (or -4 with
        // quirk sizes). The unit says px, but the number is a scale step and not a pixel count.
        if (code == CSS_KW_LARGER || code == CSS_KW_SMALLER || code == CSS_KW_INHERIT) {
            value->flags = STYLE_UNIT_NUMBER;
        } else {
            bool quirk = (parser->state & CSS_STATE_QUIRKS) &&
                         !(config_options(parser) & CSS_CONFIG_STANDARD_FONT_SIZES);
            value->type = STYLE_TYPE_INTEGER;
            value->flags = STYLE_UNIT_PX;
            value->keyword = CSS_KW_NO_KEYWORD;
            value->number = font_size_step(code, quirk);
        }
    } else if (is_border_width_row(row->key.id) &&
               (code == CSS_KW_THIN || code == CSS_KW_MEDIUM || code == CSS_KW_THICK)) {
        // Turns the keyword into an index into parser->sizes, so the stored width is the parser's
        // own pixel figure for thick (1), medium (2) or thin (3).
        int32_t size = code == CSS_KW_THIN ? kSizeThin : code == CSS_KW_MEDIUM ? kSizeMedium : kSizeThick;
        value->type = STYLE_TYPE_INTEGER;
        value->flags = STYLE_UNIT_PX;
        value->keyword = CSS_KW_NO_KEYWORD;
        value->number = parser->sizes[size];
    }
    return 1;
}

// A number read by the scanner that the row takes: 1 with the value set,
// 0 to go on with an identifier. A font weight other than 100 to 900 fails
// the value (-1).
int take_number(CssParser *parser, const CssPropertyRow *row, int32_t type, int32_t unit,
                int32_t integer, int32_t thousandths, StyleEntry *value)
{
    // Both parts are tested because a number between -1 and 0 has an integer part of 0 and shows
    // its sign only in the thousandths.
    if ((integer < 0 || thousandths < 0) && (row->flags & CSS_PROP_FLAG_NO_NEGATIVE))
        return 0;
    // The scanner's type code is used directly as an acceptance bit, so the CSS_NUM_* codes must
    // keep matching the bit positions in the property table. An exact match comes before the
    // conversions below.
    if (accepts(row, type)) {
        Css_NumberToValue(type, unit, integer, thousandths, value);
        return 1;
    }
    if (row->key.id == CSS_PROP_FONT_WEIGHT) {
        // Returning -1 rather than 0 stops Css_ParseValue from trying the same text again as an
        // identifier.
        if (type != CSS_NUM_INTEGER || integer < 100 || integer > 900 || integer % 100)
            return -1;
        // Relies on the nine weight keywords having consecutive codes: 400 gives CSS_KW_100 + 4 -
        // 1, the fourth of them.
        value->keyword = (uint8_t)(CSS_KW_100 + integer / 100 - 1);
        return 1;
    }
    // A number with a unit or percent sign that the row did not take above ends here; the rest of
    // the function converts plain numbers only.
    if (type != CSS_NUM_INTEGER && type != CSS_NUM_REAL)
        return 0;
    // A real on an integer row keeps just its integer part, so 2.7 is stored as 2.
    if (accepts(row, CSS_ACCEPT_INTEGER)) {
        Css_NumberToValue(CSS_NUM_INTEGER, unit, integer, thousandths, value);
        return 1;
    }
    // The reverse case: an integer on a number row is stored in thousandths, so 3 becomes 3000.
    if (accepts(row, CSS_ACCEPT_NUMBER)) {
        Css_NumberToValue(CSS_NUM_REAL, unit, integer, thousandths, value);
        return 1;
    }
    // A plain number can stand for a dimension when it is zero. Other amounts need
    // CSS_SCAN_PLAIN_PX.
    if (thousandths != 0 && !(parser->scan_options & CSS_SCAN_PLAIN_PX))
        return 0;
    // The first kind the row accepts wins, so the order matters: on a row that takes both lengths
    // and percentages, a plain 10 becomes 10 px and not 10%.
    static const struct { int32_t kind, type, unit; } kPlain[] = {
        {CSS_ACCEPT_LENGTH, CSS_NUM_LENGTH, CSS_UNIT_PX},
        {CSS_ACCEPT_ANGLE, CSS_NUM_ANGLE, CSS_UNIT_DEG},
        {CSS_ACCEPT_TIME, CSS_NUM_TIME, CSS_UNIT_MS},
        {CSS_ACCEPT_FREQUENCY, CSS_NUM_FREQUENCY, CSS_UNIT_HZ},
        {CSS_ACCEPT_PERCENTAGE, CSS_NUM_PERCENTAGE, CSS_UNIT_PX},
    };
    for (const auto &p : kPlain) {
        if (accepts(row, p.kind)) {
            Css_NumberToValue(p.type, p.unit, integer, thousandths, value);
            return 1;
        }
    }
    return 0;
}

// Text and URL values become atoms the parser holds; failure sets the error bit.
int intern_text(CssParser *parser, const CssToken *token, int url, StyleEntry *value)
{
    // The value is written only once the atom exists, so a failure leaves its fields as they were.
    Atom atom = url ? Css_UrlToken(parser, token) : Css_AtomToken(parser, token);
    if (!atom) {
        set_error(parser);
        return 0;
    }
    value->type = url ? STYLE_TYPE_URL : STYLE_TYPE_TEXT;
    value->word = 0;
    value->text = atom;
    return 1;
}

// "(" already consumed: the text up to ")" as a text value.
int take_function_text(CssParser *parser, StyleEntry *value)
{
    // Only the text between the parentheses is kept. The function's name is not recorded in the
    // value, so two functions with the same argument text give equal values here.
    CssToken text = Css_ReadRawText(parser, ")");
    if (!Css_AcceptChar(parser, ')')) {
        set_error(parser);
        return 0;
    }
    return intern_text(parser, &text, 0, value);
}

}  // namespace

// ---- names at the cursor ----------------------------------------------------

const KeywordRow *Css_LookupKeyword(CssParser *parser, int32_t kind)
{
    // Checked before the identifier is read, so a bad kind leaves the cursor where it was.
    if (kind < CSS_TABLE_PROPERTY || kind > CSS_TABLE_SOURCE_FUNCTION)
        return nullptr;
    CssToken token;
    if (!Css_ReadIdent(parser, &token))
        return nullptr;
    if (kind == CSS_TABLE_ELEMENT)
        return Css_FindElementName(parser, token.text, token.length);
    return Css_FindName(kind, token.text, token.length);
}

const CssPropertyRow *Css_LookupProperty(CssParser *parser)
{
    // The cast holds as long as CssPropertyRow begins with its key row.
    return (const CssPropertyRow *)Css_LookupKeyword(parser, CSS_TABLE_PROPERTY);
}

// ---- values -------------------------------------------------------------------

void Css_InitValue(StyleEntry *value, const CssDeclaration *declaration)
{
    // Clears the unused bytes too, since stored values are shared by comparing bytes.
    std::memset(value, 0, sizeof *value);
    value->keyword = CSS_KW_NO_KEYWORD;
    value->type = declaration->property->value_type;
}

// Starts from a unitless number in thousandths and lets the type override that. 1.5em is stored as
// 1500 with the em unit, while 1.5px becomes the integer 1, its fraction dropped. Length units
// other than em, ex and px are labelled as points, so their amount must already be in points when
// passed in.
void Css_NumberToValue(int32_t type, int32_t unit, int32_t integer, int32_t thousandths,
                       StyleEntry *value)
{
    int32_t value_type = STYLE_TYPE_FIXED, kind = STYLE_UNIT_NUMBER, number = thousandths;
    switch (type) {
    case CSS_NUM_INTEGER:
        value_type = STYLE_TYPE_INTEGER, number = integer;
        break;
    case CSS_NUM_PERCENTAGE:
        kind = STYLE_UNIT_PERCENT;
        break;
    case CSS_NUM_LENGTH:
        if (unit == CSS_UNIT_EM)
            kind = STYLE_UNIT_EM;
        else if (unit == CSS_UNIT_EX)
            kind = STYLE_UNIT_EX;
        else if (unit == CSS_UNIT_PX)
            value_type = STYLE_TYPE_INTEGER, kind = STYLE_UNIT_PX, number = integer;
        else
            kind = STYLE_UNIT_PT;
        break;
    default:  // reals, angles, times and frequencies in thousandths
        break;
    }
    value->type = (uint8_t)value_type;
    // Replaces just the unit kind; the other flag bits of the value survive.
    value->flags = (uint8_t)((value->flags & ~STYLE_KIND_MASK) | kind);
    value->number = number;
}

// Tries the forms in a fixed order: string or URL, number, colour, keyword, identifier text,
// function. A return of 0 does not promise a restored cursor or an untouched value: some failures
// go back to the start, while others, such as a refused keyword or trailing text after a good
// value, do not.
int Css_ParseValue(CssParser *parser, StyleEntry *value, const CssPropertyRow *row, int list_mode)
{
    if (!Css_Skip(parser, CSS_SKIP_MORE, nullptr, 0, 0))
        return 0;
    CssCursor start = parser->cursor;
    CssToken token = {};
    int done = 0;

    // Strings and URLs.
    uint8_t b = Css_PeekChar(parser);
    if (accepts(row, CSS_ACCEPT_STRING) && (b == '"' || b == '\'')) {
        if (!Css_ReadString(parser, &token) || !intern_text(parser, &token, 0, value))
            return 0;
        done = 1;
    } else if (accepts_function(row, "url")) {
        // Tried ahead of the identifier step, which would otherwise read the name and treat the
        // rest as ordinary function text.
        if (Css_ReadUrl(parser, &token)) {
            if (!intern_text(parser, &token, 1, value))
                return 0;
            done = 1;
        } else if (parser->cursor.position != start.position) {
            // Css_ReadUrl failed yet moved the cursor, so a URL had begun. An unmoved cursor means
            // there was none, and the other forms are still tried.
            return 0;  // a broken URL
        }
    }

    // Numbers.
    int32_t type, integer, thousandths, unit;
    // A taken value of 0 leaves done at 0, so the same text is read once more below.
    if (!done && Css_ReadDimension(parser, &type, &integer, &thousandths, &unit)) {
        int taken = take_number(parser, row, type, unit, integer, thousandths, value);
        if (taken < 0) {
            parser->cursor = start;
            return 0;
        }
        done = taken;
    }

    if (!done) {
        // Goes back over a number that the scanner read but the row did not take.
        parser->cursor = start;
        if (!Css_ReadIdent(parser, &token))
            token = {parser->cursor.position, 0, false};
        // An empty token is passed on purpose: it makes Css_ParseColor look for a hex colour at
        // the cursor. Colours come before keywords, so on a row accepting both, a word that is a
        // colour name becomes a colour.
        if (accepts(row, CSS_ACCEPT_COLOR) && Css_ParseColor(parser, &token, value)) {
            done = 1;
        } else if (token.length == 0) {
            parser->cursor = start;
            return 0;
        } else if (!Css_AcceptChar(parser, '(')) {
            // Keywords go before identifier text, so that a word the row knows is stored as its
            // code and not as an atom.
            bool refused = false;
            if (take_keyword(parser, &token, row, value, &refused)) {
                done = 1;
            } else if (refused) {
                return 0;
            } else if (accepts(row, CSS_ACCEPT_IDENTIFIER)) {
                if (!intern_text(parser, &token, 0, value))
                    return 0;
                done = 1;
            } else {
                parser->cursor = start;
                return 0;
            }
        } else {
            // The opening parenthesis has been consumed by the test above, as take_function_text
            // expects.
            const CssFunctionRow *f =
                (const CssFunctionRow *)Css_FindName(CSS_TABLE_FUNCTION, token.text, token.length);
            if (!Css_PropertyAcceptsFunction(row, f) || !take_function_text(parser, value))
                return 0;
            done = 1;
        }
    }

    Css_SkipSpace(parser);
    // In list mode the caller reads on from here. Otherwise leftover text refuses the value, even
    // though its fields are already filled.
    return list_mode || Css_ValueEnds(parser);
}

int Css_ValueEnds(CssParser *parser)
{
    if (parser->scan_options & CSS_SCAN_IGNORE_TRAILING)
        return 1;
    // The important mark has to stay unread here, because Css_AddParsedDeclarations reads it later
    // to set the priority.
    return Css_ValueStops(parser, ";}") || Css_ReadImportant(parser, 1);
}

CssToken Css_ReadRawText(CssParser *parser, const char *stops)
{
    // Blanks and comments around the text belong to no value.
    Css_SkipSpace(parser);
    // The token points into the parser's input and copies nothing.
    CssToken text = {parser->cursor.position, 0, false};
    const char *end = text.text;
    while (Css_Skip(parser, CSS_SKIP_MORE, nullptr, 0, 0)) {
        uint8_t b = (uint8_t)parser->cursor.position[0];
        // The test of b is needed because strchr also matches the terminating zero of stops, which
        // would make a zero byte in the text count as a stop.
        if (b && std::strchr(stops, b))
            break;
        uint8_t first = Css_ConsumeSignificant(parser, 1);  // a string or URL whole
        // The end moves only after something other than a blank, so inner blanks stay and trailing
        // ones fall off: "a b  )" gives "a b".
        if (!(CharClassTable[first] & CC_SPACE))
            end = parser->cursor.position;
    }
    text.length = (int32_t)(end - text.text);
    // A single backslash anywhere marks the whole text as having escapes.
    for (int32_t i = 0; i < text.length; i++)
        text.escapes = text.escapes || text.text[i] == '\\';
    return text;
}

int Css_ValueStops(CssParser *parser, const char *stops)
{
    if (!Css_Skip(parser, CSS_SKIP_MORE, nullptr, 0, 0))
        return 1;
    uint8_t b = Css_PeekChar(parser);
    return b && std::strchr(stops, b) != nullptr;
}

int Css_ParseColor(CssParser *parser, const CssToken *token, StyleEntry *value)
{
    int32_t kind = 0;
    uint32_t color = 0;
    const KeywordRow *row = nullptr;
    if (token->length == 0) {
        // The kind comes from the hex reader along with the colour.
        if (!Css_ReadHexColor(parser, 0, nullptr, &color, &kind))
            return 0;
    } else if ((row = Css_FindName(CSS_TABLE_FUNCTION, token->text, token->length)) && row->id == 0 &&
               Css_PeekChar(parser) == '(') {
        return Css_ParseRgb(parser, value);
    } else if ((row = Css_FindName(CSS_TABLE_COLOR, token->text, token->length))) {
        // Named and system colours are stored as a table row id, not as RGB. The kind in the flags
        // tells how to read the number, so neither may be changed without the other.
        kind = STYLE_COLOR_NAMED, color = (uint32_t)row->id;
    } else if (!(config_options(parser) & CSS_CONFIG_NO_SYSTEM_COLORS) &&
               (row = Css_FindName(CSS_TABLE_SYSTEM_COLOR, token->text, token->length))) {
        kind = STYLE_COLOR_SYSTEM, color = (uint32_t)row->id;
    } else if (Str_EqualNoCase(token->text, token->length, "transparent", 11)) {
        kind = STYLE_COLOR_LITERAL, color = STYLE_TRANSPARENT;
    } else if (!(parser->scan_options & CSS_SCAN_LOOSE_HEX) ||
               !Css_ReadHexColor(parser, 1, token, &color, &kind)) {
        return 0;
    }
    value->type = STYLE_TYPE_COLOR;
    value->flags = (uint8_t)((value->flags & ~STYLE_KIND_MASK) | kind);
    value->keyword = CSS_KW_NO_KEYWORD;
    value->color = color;
    return 1;
}

int Css_ParseRgb(CssParser *parser, StyleEntry *value)
{
    if (!Css_AcceptChar(parser, '('))
        return 0;
    // Packs red, green and blue from the high byte down: 255, 128, 0 gives 0xFF8000. The result of
    // the comma skip is not tested, so a missing comma does not refuse the colour.
    uint32_t color = (uint32_t)Css_ParseRgbComponent(parser) << 16;
    for (int shift = 8; shift >= 0; shift -= 8) {
        Css_Skip(parser, CSS_SKIP_SPACE_EAT, nullptr, ',', 0);
        color |= (uint32_t)Css_ParseRgbComponent(parser) << shift;
    }
    if (!Css_Skip(parser, CSS_SKIP_SPACE_EAT, nullptr, ')', 0))
        set_error(parser);  // the colour is kept
    value->type = STYLE_TYPE_COLOR;
    value->flags = (uint8_t)((value->flags & ~STYLE_KIND_MASK) | STYLE_COLOR_RGB);
    value->keyword = CSS_KW_NO_KEYWORD;
    value->color = color;
    return 1;
}

int32_t Css_ParseRgbComponent(CssParser *parser)
{
    Css_SkipSpace(parser);
    int32_t type, integer, thousandths, unit, out = 0;
    // A component that cannot be read, or that carries a unit other than a percent sign, counts as
    // 0 and does not fail the colour.
    if (Css_ReadDimension(parser, &type, &integer, &thousandths, &unit)) {
        if (type == CSS_NUM_PERCENTAGE) {
            // Truncated, so that 50% is 127 as other browsers give it.
            out = thousandths <= 0 ? 0 : thousandths >= 100000 ? 255
                                                                : (int32_t)(255LL * thousandths / 100000);
        } else if (type == CSS_NUM_INTEGER || type == CSS_NUM_REAL) {
            // Uses the integer part, so 127.9 gives 127; 300 gives 255 and -5 gives 0.
            out = integer < 1 ? 0 : integer > 255 ? 255 : integer;
        }
    }
    Css_SkipSpace(parser);
    return out;
}

int Css_MatchKeyword(CssParser *parser, StyleEntry *value, int32_t keyword_row)
{
    // Compares against the name of one known row, so the caller can ask for a particular word
    // without regard to what the property's row accepts.
    const CssKeywordRow *want = Css_KeywordRow(keyword_row);
    CssCursor start = parser->cursor;
    CssToken token;
    if (want && Css_ReadIdent(parser, &token)) {
        const char *name = Css_RowName(CSS_TABLE_VALUE_KEYWORD, &want->key);
        if (Str_EqualNoCase(token.text, token.length, name, (int32_t)strlen(name))) {
            if (value)
                value->keyword = (uint8_t)want->code;
            return 1;
        }
    }
    // Also undoes the reading of an identifier that did not match, so callers can test several
    // keywords in turn.
    parser->cursor = start;
    return 0;
}

// ---- declarations -------------------------------------------------------------

int Css_ParsePropertyValue(CssParser *parser, const CssPropertyRow *property, CssDeclaration **list)
{
    CssDeclaration declaration = {};
    StyleEntry value;
    Css_InitDeclaration(&declaration, &value, property);
    if (!Css_ParseValue(parser, &value, property, 0))
        return 0;
    // Cleared after the parse has succeeded. With the flag left on, Css_AddDeclaration would
    // ignore the value and file a declaration without one.
    declaration.flags &= ~CSS_DECL_NO_VALUE;
    return Css_AddParsedDeclarations(parser, 1, &declaration, &value, list);
}

void Css_InitDeclaration(CssDeclaration *declaration, StyleEntry *value, const CssPropertyRow *property)
{
    std::memset(declaration, 0, sizeof *declaration);
    declaration->property = property;
    declaration->flags = CSS_DECL_NO_VALUE;
    // Must follow the assignment of the property, from which Css_InitValue takes the value type.
    Css_InitValue(value, declaration);
}

int Css_AddParsedDeclarations(CssParser *parser, int32_t count, CssDeclaration *declarations,
                              StyleEntry *values, CssDeclaration **list)
{
    // Indexed by cascade level, and not in rising order: compared as numbers, the bits rank level
    // 0 lowest, then 2, then 3, with level 1 highest.
    static const uint32_t kImportant[4] = {
        CSS_PRIORITY_IMPORTANT_LEVEL0, CSS_PRIORITY_IMPORTANT_LEVEL1,
        CSS_PRIORITY_IMPORTANT_LEVEL2, CSS_PRIORITY_IMPORTANT_LEVEL3,
    };
    Css_SkipSpace(parser);
    if (Css_ReadImportant(parser, 0)) {
        Css_SkipSpace(parser);
        for (int32_t i = 0; i < count; i++) {
            declarations[i].flags |= CSS_DECL_IMPORTANT;
            declarations[i].priority |= kImportant[parser->level & 3];
        }
    }
    // Declarations filed before a refusal stay in the list; nothing is rolled back.
    for (int32_t i = 0; i < count; i++)
        if (!Css_AddDeclaration(parser, &declarations[i], &values[i], list))
            return 0;
    return 1;
}

int Css_AddDeclaration(CssParser *parser, const CssDeclaration *declaration, const StyleEntry *value,
                       CssDeclaration **list)
{
    const CssPropertyRow *property = declaration->property;
    // Refused without setting the error bit, unlike running out of memory below.
    if (property->internal_id == CSS_NOT_STORED)
        return 0;
    CssRuleStore *store = &parser->store;
    // The rule's specificity is merged in here, so parser->specificity must already be set for the
    // rule being filed.
    uint32_t priority = declaration->priority | parser->specificity;
    bool has_value = !(declaration->flags & CSS_DECL_NO_VALUE);
    struct {
        CssValueRecord head;
        StyleEntry entry;
    } record = {};
    int32_t size = 0;
    if (has_value) {
        record.entry = *value;
        // Set on the local copy, so the caller's value keeps its own id.
        record.entry.id = property->internal_id;
        // An unknown type takes the size of type 0, which keeps the lookup inside the table.
        size = StyleValueSizeTable[record.entry.type < STYLE_TYPE_COUNT ? record.entry.type : 0];
        // Bytes past the type's size belong to no value: keep them out.
        std::memset((char *)&record.entry + size, 0, sizeof record.entry - size);
        record.head.size = size;
    }
    const CssConfig *config = parser->config;
    // The hook gets a copy of the declaration with the merged priority. When it returns 0 the
    // declaration is dropped but 1 is reported, so the rest of a shorthand is still filed.
    if (config && config->declaration_hook) {
        CssDeclaration probe = *declaration;
        probe.priority = priority;
        if (!config->declaration_hook(store, &probe, has_value ? &record.head : nullptr))
            return 1;
    }
    // Walks the links rather than the nodes, so that the old declaration can be unlinked the same
    // way at the head or further in.
    CssDeclaration **earlier = list;
    while (*earlier && (*earlier)->property != property)
        earlier = &(*earlier)->next;
    // With "color: red !important; color: blue" the second is dropped and red stays. When both are
    // important, the later one replaces the earlier.
    if (*earlier && ((*earlier)->flags & CSS_DECL_IMPORTANT) && !(declaration->flags & CSS_DECL_IMPORTANT))
        return 1;
    // The new declaration is made before the earlier one goes, so that
    // running out of memory keeps the list as it was.
    CssDeclaration *filed = CssRuleStore_NewDeclaration(store);
    CssValueRecord *shared = nullptr;
    if (filed && has_value) {
        // Unless CSS_CONFIG_UNSHARED_VALUES is set, the store may hand back an existing record
        // with equal bytes, so a filed value must not be edited in place.
        shared = CssRuleStore_InternValue(store, &record.entry, size,
                                          !(config_options(parser) & CSS_CONFIG_UNSHARED_VALUES));
        if (!shared) {
            CssRuleStore_FreeDeclaration(store, filed);
            filed = nullptr;
        }
    }
    if (!filed) {
        set_error(parser);
        return 0;
    }
    if (CssDeclaration *old = *earlier) {
        *earlier = old->next;
        CssRuleStore_FreeDeclaration(store, old);
    }
    filed->property = property;
    filed->priority = priority;
    filed->flags = declaration->flags;
    filed->value = shared;
    // The order is a 16-bit field, so the number is capped: declarations past kMaxOrder share the
    // same order.
    filed->order = (int16_t)(parser->declaration_number < (uint32_t)kMaxOrder ? parser->declaration_number
                                                                              : kMaxOrder);
    // Stops at the top instead of wrapping, which would give late declarations an early order.
    if (parser->declaration_number < UINT32_MAX)
        parser->declaration_number++;
    // Done after the old declaration is unlinked, since that may have been the head and *list has
    // then changed.
    filed->next = *list;
    *list = filed;
    return 1;
}

int Css_AddGeneratedRule(CssParser *parser, const KeywordRow *element, const CssSelectorItem *item,
                         const CssPropertyRow *property, const StyleEntry *value,
                         int32_t specificity)
{
    bool has_item = item && item->type != CSS_ITEM_NONE;
    if (specificity < 0) {
        // Element weight plus the level in its own bits; an item adds the id weight for an id and
        // the class weight for the other types.
        specificity = (int32_t)(CSS_SPEC_ELEMENT + (parser->level << CSS_SPEC_LEVEL_SHIFT));
        if (has_item)
            specificity += item->type == CSS_ITEM_ID ? CSS_SPEC_ID : CSS_SPEC_CLASS;
    }
    // Zero flags mean a normal declaration that has a value, so value must not be null here.
    CssDeclaration declaration = {};
    declaration.property = property;
    CssDeclaration *list = nullptr;
    uint32_t saved = parser->specificity;
    // Css_AddDeclaration takes the specificity from the parser, so it is lent for this call and
    // put back straight after, also on failure.
    parser->specificity = (uint32_t)specificity;
    int filed = Css_AddDeclaration(parser, &declaration, value, &list);
    parser->specificity = saved;
    // The list can be empty even after success, when the configuration's hook dropped the
    // declaration. No rule is made then.
    if (!filed || !list)
        return 0;
    // Moves the order from 0 to kMaxOrder down to -kMaxOrder to 0. Generated declarations keep
    // their order among themselves; number 5, for example, becomes 5 - kMaxOrder.
    list->order = (int16_t)(list->order - kMaxOrder);

    CssRuleStore *store = &parser->store;
    // Each allocation is tried only if the one before it succeeded, so the single test below
    // covers them together.
    CssSelector *selector = CssRuleStore_NewSelector(store);
    CssCompound *compound = selector ? CssRuleStore_NewCompound(store) : nullptr;
    CssSelectorItem *copy = compound && has_item ? CssRuleStore_NewItem(store) : nullptr;
    if (!compound || (has_item && !copy)) {
        if (selector) {
            // Attaches the compound, which may be null, so that one call frees it with the
            // selector. The declaration list is freed separately.
            selector->chain = compound;
            Css_FreeSelectors(store, selector);
        }
        CssRuleStore_FreeDeclarations(store, list);
        return 0;
    }
    selector->specificity = (uint32_t)specificity;
    // The pseudo item's row is used as a bit number in a 32-bit mask, so it must be below 32.
    if (has_item && item->type == CSS_ITEM_PSEUDO)
        selector->pseudo_mask = item->pseudo_mask | (1u << item->row);
    compound->element = element;
    compound->kind = CSS_COMPOUND_HTML;
    if (copy) {
        *copy = *item;
        // The struct copy also took the caller's next pointer, which would tie this rule to a
        // chain it does not own.
        copy->next = nullptr;
        compound->items = copy;
    }
    selector->chain = compound;
    // The bucket key is computed from the compound, so its element and items must be in place by
    // now. On failure the selector and the list still belong to this function, which frees both.
    if (!Css_AddRuleToBucket(parser, selector, list, element, Css_BucketKey(compound), nullptr)) {
        Css_FreeSelectors(store, selector);
        CssRuleStore_FreeDeclarations(store, list);
        return 0;
    }
    return 1;
}
