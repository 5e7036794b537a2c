// style_serialize.cpp: style values written back as CSS text.
#include "engine/style/style_serialize.h"
#include "engine/base/status.h"

#include "engine/base/text_scan.h"
#include "engine/style/cascade.h"

namespace {

using Declarations = const CssDeclaration *const *;

// Turns style entries into CSS text. Css_SerializeValue picks a writer by keyword, font-size step
// or entry type, and the writers append to a StrBuf bound to one HandleString; Css_ValueText wraps
// that in a new string. Shorthands build on it: longhands are looked up in the declaration array,
// written to strings of their own, then joined or compared as text, so two sides are equal when
// their written texts are. Strings made on the way are freed here and the result goes to the
// caller. A 0 handle means failure, which keeps it apart from the empty string that means no
// value.
const char *text_of(HandleString string)
{
    return (const char *)string->block;
}

// A null handle counts as length 0. text_of reads through the handle, so code that may hold a null
// one asks for the length first.
int32_t length_of(HandleString string)
{
    return string ? Str_Length(text_of(string)) : 0;
}

// Two empty texts are equal, null or not; the n == 0 test also keeps text_of away from a null
// handle.
bool same_text(HandleString a, HandleString b)
{
    int32_t n = length_of(a);
    return n == length_of(b) && (n == 0 || Mem_Compare(text_of(a), text_of(b), n) == 0);
}

// Null slots are skipped. The array keeps its old handles afterwards, so a caller must not use the
// slots again.
void free_texts(HandleString *texts, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        if (texts[i])
            Heap_FreeHandleAndBlock(texts[i]);
}

// A number of a pair or rectangle part: fixed-point under STYLE_PART_FIXED.
int write_part(HandleString s, StrBuf *b, uint32_t flags, int32_t value)
{
    // The same flags word carries the unit kind in its low bits: value 1500 with unit kind 1 is
    // "1.500em" under STYLE_PART_FIXED and "1500em" without it.
    int ok = flags & STYLE_PART_FIXED ? Css_WriteFixed(s, b, value) : StrBuf_AppendInt(s, b, value);
    return ok && Css_WriteUnit(s, b, (int32_t)(flags & STYLE_KIND_MASK));
}

// A text as a CSS string. Content and the input format take their text
// only in that form, so theirs is quoted to read back as itself; the other
// texts (font families, access keys) are read as raw text and written as
// they are. No text writes nothing.
int write_string(HandleString s, StrBuf *b, Atom text)
{
    if (!text)
        return 1;
    // Room for the worst case first: the atom's text may move when the
    // string grows.
    int32_t n = Atom_Length(text);
    // A byte grows to four at worst: a control byte becomes a backslash, up to two hex digits and
    // a blank. The two extra bytes are the quotes, and the bound on n keeps n * 4 + 2 within
    // int32_t.
    if (n > (INT32_MAX - 2) / 4 || !StrBuf_Reserve(s, b, n * 4 + 2))
        return 0;
    const char *bytes = Atom_Text(text);
    char *out = b->data + b->length;
    *out++ = '"';
    for (int32_t i = 0; i < n; i++) {
        // The byte has to be unsigned: as a signed char, 0x80 and above would be negative, pass
        // the c < 0x20 test and be escaped as control bytes.
        uint8_t c = (uint8_t)bytes[i];
        if (c == '"' || c == '\\') {
            *out++ = '\\';
            *out++ = (char)c;
        } else if (c < 0x20 || c == 0x7f) {
            *out++ = '\\';
            // The blank ends the escape. Without it a line feed followed by "b" would read back as
            // the single escape "ab", because CSS takes further hex digits into the number.
            out += Str_FromUIntHex(out, c, 0);
            *out++ = ' ';
        } else {
            *out++ = (char)c;
        }
    }
    *out++ = '"';
    // The bytes went straight into the reserved room, past the StrBuf calls, so the length has to
    // be set from the end pointer or later appends would overwrite them.
    b->length = (int32_t)(out - b->data);
    return 1;
}

// Font-size steps -8 to -1 as size keywords; the quirk scale is one step
// larger, so its names start at -7.
const char *const kSizeNames[7] = {"xx-small", "x-small", "small", "medium", "large", "x-large",
                                   "xx-large"};

const char *size_step_name(int32_t step, int quirk_sizes)
{
    // Step -8 on the standard scale and -7 on the quirk scale both give index 0, "xx-small".
    // Standard -1 gives 7 and quirk -8 gives -1; both lie outside the names, and the null makes
    // the caller write nothing.
    int32_t index = step + (quirk_sizes ? 7 : 8);
    return index >= 0 && index < 7 ? kSizeNames[index] : nullptr;
}

// Serves both as the start of a string being built and as the finished answer for "no value".
HandleString empty_text()
{
    return HStr_Create(nullptr, 0);
}

// New strings of rows[0..n), each the value text of its row; false when
// out of memory (nothing is then held).
bool row_texts(const CssRuleStore *store, Declarations d, int32_t count, const int32_t *rows, int32_t n,
               HandleString *out)
{
    for (int32_t i = 0; i < n; i++) {
        out[i] = Css_SerializeProperty(store, d, count, Css_PropertyRow(rows[i]));
        // An unset longhand comes back as an empty string, so a null here is a failure and not a
        // missing value. Rows are done in order, so exactly the strings 0 to i - 1 exist and are
        // freed.
        if (!out[i]) {
            free_texts(out, i);
            return false;
        }
    }
    return true;
}

// Joins n row texts with separators; the texts are freed.
HandleString join_rows(const CssRuleStore *store, Declarations d, int32_t count, const int32_t *rows,
                       int32_t n, const char *separators)
{
    // n must not exceed 6; the callers pass 3 and 5 rows.
    HandleString texts[6];
    if (!row_texts(store, d, count, rows, n, texts))
        return 0;
    // The join may fail too. The parts are freed either way, and the 0 passes on to the caller.
    HandleString joined = Css_JoinTexts(texts, n, separators);
    free_texts(texts, n);
    return joined;
}

// Sides run top, right, bottom, left. Within a side the order width, style, colour is also the
// order of the words in the written text, such as "1px solid red".
const int32_t kBorderSides[4][3] = {
    {CSS_PROP_BORDER_TOP_WIDTH, CSS_PROP_BORDER_TOP_STYLE, CSS_PROP_BORDER_TOP_COLOR},
    {CSS_PROP_BORDER_RIGHT_WIDTH, CSS_PROP_BORDER_RIGHT_STYLE, CSS_PROP_BORDER_RIGHT_COLOR},
    {CSS_PROP_BORDER_BOTTOM_WIDTH, CSS_PROP_BORDER_BOTTOM_STYLE, CSS_PROP_BORDER_BOTTOM_COLOR},
    {CSS_PROP_BORDER_LEFT_WIDTH, CSS_PROP_BORDER_LEFT_STYLE, CSS_PROP_BORDER_LEFT_COLOR},
};

}  // namespace

const uint8_t *const CssKeywordNameTable = css_keyword_name_rows;

const char *Css_KeywordName(int32_t code)
{
    // The range test has to come first because the code indexes the table directly.
    if (code < 0 || code >= CSS_KEYWORD_NAME_CODES || css_keyword_name_rows[code] == CSS_KEYWORD_NO_NAME)
        return nullptr;
    const KeywordRow *row = Css_Row(CSS_TABLE_VALUE_KEYWORD, css_keyword_name_rows[code]);
    return row ? Css_RowName(CSS_TABLE_VALUE_KEYWORD, row) : nullptr;
}

int Css_QuirkSizes(const CssParser *parser)
{
    if (!parser || !(parser->state & CSS_STATE_QUIRKS))
        return 0;
    // A quirks parser without a configuration still gives 1; it takes a configuration with the
    // option set to turn the quirk scale off.
    return !(parser->config && (parser->config->options & CSS_CONFIG_STANDARD_FONT_SIZES));
}

// ---- writers ------------------------------------------------------------------

int Css_WriteFixed(HandleString string, StrBuf *buffer, int32_t thousandths)
{
    // Widened to 64 bits so that negating INT32_MIN cannot overflow; its magnitude 2147483648 then
    // splits into 2147483 and 648.
    int64_t v = thousandths;
    if (v < 0) {
        if (!StrBuf_AppendByte(string, buffer, '-'))
            return 0;
        v = -v;
    }
    // The longest result is seven integer digits, the point and three decimals, 11 bytes in all.
    char digits[16];
    int32_t n = Str_FromUInt(digits, (uint32_t)(v / 1000));
    int32_t fraction = (int32_t)(v % 1000);
    // For -50 the "-" is already out, since the integer part 0 could not carry the sign; then come
    // "0", the point and 0, 5, 0, giving "-0.050". Trailing zeros stay, and a remainder of 0 drops
    // the point as well.
    if (fraction > 0) {
        digits[n++] = '.';
        digits[n++] = (char)('0' + fraction / 100);
        digits[n++] = (char)('0' + fraction / 10 % 10);
        digits[n++] = (char)('0' + fraction % 10);
    }
    return StrBuf_AppendBytes(string, buffer, digits, n);
}

int Css_WriteUnit(HandleString string, StrBuf *buffer, int32_t kind)
{
    // The kind is the index, so this order has to follow the numbering of the unit kinds. A kind
    // outside it returns 1, so a plain number is written without a unit and does not count as a
    // failure.
    static const char *const kUnits[5] = {"px", "em", "ex", "pt", "%"};
    if (kind < 0 || kind > 4)
        return 1;
    return StrBuf_AppendCStr(string, buffer, kUnits[kind]);
}

int Css_WriteRect(HandleString string, StrBuf *buffer, const StyleEntry *entry)
{
    if (!StrBuf_AppendCStr(string, buffer, "rect("))
        return 0;
    for (int32_t side = 0; side < 4; side++) {
        uint32_t flags = entry->side_flags[side];
        // An auto side does not read its value. Sides of 1px, auto, 10px and auto give "rect(1px,
        // auto, 10px, auto)".
        int ok = flags & STYLE_PART_AUTO ? StrBuf_AppendCStr(string, buffer, "auto")
                                         : write_part(string, buffer, flags, entry->values[side]);
        if (!ok || !StrBuf_AppendCStr(string, buffer, side < 3 ? ", " : ")"))
            return 0;
    }
    return 1;
}

int Css_WriteDecoration(HandleString string, StrBuf *buffer, uint32_t bits)
{
    static const char *const kLines[4] = {"underline", "overline", "line-through", "blink"};
    // Bit 0 is underline and bit 3 blink, so 5 writes "underline line-through". Higher bits are
    // masked off: 16 alone is "none".
    if (!(bits & 15))
        return StrBuf_AppendCStr(string, buffer, "none");
    bool first = true;
    for (int32_t i = 0; i < 4; i++) {
        if (!(bits & (1u << i)))
            continue;
        if ((!first && !StrBuf_AppendByte(string, buffer, ' ')) ||
            !StrBuf_AppendCStr(string, buffer, kLines[i]))
            return 0;
        first = false;
    }
    return 1;
}

int Css_WriteColor(HandleString string, StrBuf *buffer, int32_t kind, uint32_t color)
{
    if (kind == STYLE_COLOR_NAMED || kind == STYLE_COLOR_SYSTEM) {
        int32_t table = kind == STYLE_COLOR_NAMED ? CSS_TABLE_COLOR : CSS_TABLE_SYSTEM_COLOR;
        // For the two name kinds color is a row number, not a colour value. It is checked against
        // 0xffff before the cast to a signed index, and a missing row writes nothing but still
        // succeeds.
        const KeywordRow *row = color <= 0xffff ? Css_Row(table, (int32_t)color) : nullptr;
        return !row || StrBuf_AppendCStr(string, buffer, Css_RowName(table, row));
    }
    // Works as a range test, so the literal colour kinds have to be numbered from
    // STYLE_COLOR_LITERAL up to STYLE_COLOR_RGB.
    if (kind < STYLE_COLOR_LITERAL || kind > STYLE_COLOR_RGB)
        return 1;
    // Has to be tested before the hex digits are made, which would write the low 24 bits of this
    // special value as an ordinary colour.
    if (color == STYLE_TRANSPARENT)
        return StrBuf_AppendCStr(string, buffer, "transparent");
    // Holds the seven output bytes and has no room for a terminator, hence the append by length.
    // Shifts of 16, 8 and 0 take the high byte first, so 0x0A141E is "#0a141e".
    char hex[7] = {'#'};
    for (int32_t i = 0; i < 3; i++)
        Str_FromUIntHexPadded(hex + 1 + 2 * i, (color >> (16 - 8 * i)) & 0xff, 0);
    return StrBuf_AppendBytes(string, buffer, hex, 7);
}

int Css_SerializeValue(HandleString string, StrBuf *buffer, const StyleEntry *entry, int quirk_sizes)
{
    // A keyword outranks the type: when there is one, the number, colour or text of the entry is
    // not looked at. A code without a name writes nothing and returns 1.
    if (entry->keyword != CSS_KW_NO_KEYWORD) {
        const char *name = Css_KeywordName(entry->keyword);
        return !name || StrBuf_AppendCStr(string, buffer, name);
    }
    int32_t kind = entry->flags & STYLE_KIND_MASK;
    // Negative pixel integers of font-size are steps, not lengths, so they are caught before the
    // switch, which would write "-5px". Step -5 is "medium" on the standard scale (index 3) and
    // "small" on the quirk scale (index 2).
    if (entry->id == STYLE_ID_FONT_SIZE && entry->type == STYLE_TYPE_INTEGER && kind == STYLE_UNIT_PX &&
        entry->number < 0) {
        const char *name = size_step_name(entry->number, quirk_sizes);
        return !name || StrBuf_AppendCStr(string, buffer, name);
    }
    switch (entry->type) {
    case STYLE_TYPE_INTEGER:
        return StrBuf_AppendInt(string, buffer, entry->number) && Css_WriteUnit(string, buffer, kind);
    case STYLE_TYPE_FIXED:
        return Css_WriteFixed(string, buffer, entry->number) && Css_WriteUnit(string, buffer, kind);
    case STYLE_TYPE_BITS:
        return Css_WriteDecoration(string, buffer, entry->bits);
    case STYLE_TYPE_COLOR:
        return Css_WriteColor(string, buffer, kind, entry->color);
    case STYLE_TYPE_TEXT:
        if (entry->id == STYLE_ID_CONTENT || entry->id == STYLE_ID_WAP_INPUT_FORMAT)
            return write_string(string, buffer, entry->text);
        return !entry->text || StrBuf_AppendAtom(string, buffer, entry->text);
    case STYLE_TYPE_URL:
        // An entry without text still gives the complete form "url()".
        return StrBuf_AppendCStr(string, buffer, "url(") &&
               (!entry->text || StrBuf_AppendAtom(string, buffer, entry->text)) &&
               StrBuf_AppendByte(string, buffer, ')');
    case STYLE_TYPE_PAIR:
        // The two parts have flags of their own, so their units may differ, as in "0px 50%".
        return write_part(string, buffer, entry->pair_flags[0], entry->values[0]) &&
               StrBuf_AppendByte(string, buffer, ' ') &&
               write_part(string, buffer, entry->pair_flags[1], entry->values[1]);
    case STYLE_TYPE_RECT:
        return Css_WriteRect(string, buffer, entry);
    // An unknown type writes nothing and succeeds; Css_ValueText then returns an empty string, not
    // 0.
    default:
        return 1;
    }
}

HandleString Css_ValueText(const StyleEntry *entry, int quirk_sizes)
{
    HandleString string = empty_text();
    if (!string)
        return 0;
    StrBuf buffer;
    StrBuf_Begin(string, &buffer);
    int ok = Css_SerializeValue(string, &buffer, entry, quirk_sizes);
    // Runs after a failed write as well, so the buffer is closed while its string still exists;
    // the string is freed after that.
    StrBuf_End(string, &buffer);
    if (!ok) {
        Heap_FreeHandleAndBlock(string);
        return 0;
    }
    return string;
}

HandleString Css_JoinTexts(const HandleString *texts, int32_t count, const char *separators)
{
    HandleString string = empty_text();
    if (!string)
        return 0;
    StrBuf buffer;
    StrBuf_Begin(string, &buffer);
    int ok = 1;
    for (int32_t i = 0; ok && i < count; i++) {
        int32_t n = length_of(texts[i]);
        if (n == 0)
            continue;
        // Whether a separator is due depends on what has been written, not on i, so skipped texts
        // leave none behind: "", "red", "", "fixed" gives "red fixed". The byte is taken by the
        // position of the text that follows it.
        if (buffer.length > 0)
            ok = StrBuf_AppendByte(string, &buffer, separators ? separators[i] : ' ');
        // Starting from the old ok keeps a failed separator from being covered up by a text that
        // then fits.
        ok = ok && StrBuf_AppendHStr(string, &buffer, texts[i]);
    }
    StrBuf_End(string, &buffer);
    if (!ok) {
        Heap_FreeHandleAndBlock(string);
        return 0;
    }
    return string;
}

// ---- declarations -------------------------------------------------------------

HandleString Css_SerializeProperty(const CssRuleStore *store, const CssDeclaration *const *declarations,
                                   int32_t count, const CssPropertyRow *property)
{
    // The first match ends the search, so the order of the array decides which declaration wins.
    // Rows are compared by address, so property has to be the same row object the declarations
    // point to. A null property skips the loop and gives the empty text.
    for (int32_t i = 0; property && i < count; i++) {
        const CssDeclaration *d = declarations[i];
        if (d->property == property && !(d->flags & CSS_DECL_NO_VALUE) && d->value)
            return Css_ValueText((const StyleEntry *)CssValue_Entry(d->value), Css_QuirkSizes(store->owner));
    }
    return empty_text();
}

HandleString Css_SerializeGroup(const CssRuleStore *store, const CssDeclaration *const *declarations,
                                int32_t count, const int32_t rows[3])
{
    // Unset longhands are empty and the join leaves them out: width and style without a colour
    // still give "1px solid".
    return join_rows(store, declarations, count, rows, 3, nullptr);
}

HandleString Css_SerializeFourSides(const CssRuleStore *store, const CssDeclaration *const *declarations,
                                    int32_t count, const int32_t rows[4])
{
    HandleString sides[4];
    if (!row_texts(store, declarations, count, rows, 4, sides))
        return 0;
    HandleString result;
    // The four-value form has no way to leave a side out, so one missing side empties the whole.
    // The strings still have to be freed, so this does not return early.
    if (!length_of(sides[0]) || !length_of(sides[1]) || !length_of(sides[2]) || !length_of(sides[3])) {
        result = empty_text();
    } else {
        // Drops a side that CSS would fill in from another: left from right, then bottom from top,
        // then right from top. "1px 2px 1px 2px" passes the first two tests and fails the third,
        // so n is 2 and "1px 2px" is written. When left and right differ all four stay, even if
        // top equals bottom.
        int32_t n = 4;
        if (same_text(sides[1], sides[3])) {
            n = 3;
            if (same_text(sides[0], sides[2]))
                n = same_text(sides[0], sides[1]) ? 1 : 2;
        }
        result = Css_JoinTexts(sides, n, nullptr);
    }
    free_texts(sides, 4);
    return result;
}

HandleString Css_SerializeBackground(const CssRuleStore *store, const CssDeclaration *const *declarations,
                                     int32_t count)
{
    // The array order is the word order of the result; unset parts leave no gap in it.
    static const int32_t kRows[5] = {CSS_PROP_BACKGROUND_COLOR, CSS_PROP_BACKGROUND_IMAGE,
                                     CSS_PROP_BACKGROUND_REPEAT, CSS_PROP_BACKGROUND_ATTACHMENT,
                                     CSS_PROP_BACKGROUND_POSITION};
    return join_rows(store, declarations, count, kRows, 5, nullptr);
}

HandleString Css_SerializeFont(const CssRuleStore *store, const CssDeclaration *const *declarations,
                               int32_t count)
{
    // The places in this array count below: index 3 is the size, 5 the family, and the separators
    // string has one byte for each row. Changing the order means changing all of them.
    static const int32_t kRows[6] = {CSS_PROP_FONT_STYLE, CSS_PROP_FONT_VARIANT, CSS_PROP_FONT_WEIGHT,
                                     CSS_PROP_FONT_SIZE, CSS_PROP_LINE_HEIGHT, CSS_PROP_FONT_FAMILY};
    HandleString texts[6];
    if (!row_texts(store, declarations, count, kRows, 6, texts))
        return 0;
    // The byte at index 4, before the line height, is the slash; the others are blanks. Size
    // "12px", line height "14px" and family "serif" give "12px/14px serif", and without a line
    // height "12px serif".
    HandleString result = length_of(texts[3]) && length_of(texts[5])
                              ? Css_JoinTexts(texts, 6, "    / ")
                              : empty_text();
    free_texts(texts, 6);
    return result;
}

HandleString Css_SerializeBorder(const CssRuleStore *store, const CssDeclaration *const *declarations,
                                 int32_t count)
{
    HandleString sides[4] = {};
    for (int32_t i = 0; i < 4; i++) {
        sides[i] = Css_SerializeGroup(store, declarations, count, kBorderSides[i]);
        if (!sides[i]) {
            free_texts(sides, i);
            return 0;
        }
    }
    // Comparing the other three with the top side settles all four. Four empty sides are equal
    // too, and the result is then empty.
    bool equal = same_text(sides[0], sides[1]) && same_text(sides[0], sides[2]) &&
                 same_text(sides[0], sides[3]);
    // Ownership splits here: when the sides are equal sides[0] itself becomes the result and the
    // other three are freed; otherwise a new empty string is returned and sides[0] is freed as
    // well.
    HandleString result = equal ? sides[0] : empty_text();
    free_texts(sides + 1, 3);
    if (!equal)
        Heap_FreeHandleAndBlock(sides[0]);
    return result;
}

HandleString Css_SerializePropertyText(const CssRuleStore *store,
                                       const CssDeclaration *const *declarations, int32_t count,
                                       const CssPropertyRow *property)
{
    // The parts have to be listed top, right, bottom, left, since Css_SerializeFourSides drops
    // values by position.
    static const struct {
        int32_t row;
        int32_t parts[4];
    } kFourSides[] = {
        {CSS_PROP_MARGIN, {CSS_PROP_MARGIN_TOP, CSS_PROP_MARGIN_RIGHT, CSS_PROP_MARGIN_BOTTOM, CSS_PROP_MARGIN_LEFT}},
        {CSS_PROP_PADDING, {CSS_PROP_PADDING_TOP, CSS_PROP_PADDING_RIGHT, CSS_PROP_PADDING_BOTTOM, CSS_PROP_PADDING_LEFT}},
        {CSS_PROP_BORDER_WIDTH, {CSS_PROP_BORDER_TOP_WIDTH, CSS_PROP_BORDER_RIGHT_WIDTH, CSS_PROP_BORDER_BOTTOM_WIDTH,
                                 CSS_PROP_BORDER_LEFT_WIDTH}},
        {CSS_PROP_BORDER_STYLE, {CSS_PROP_BORDER_TOP_STYLE, CSS_PROP_BORDER_RIGHT_STYLE, CSS_PROP_BORDER_BOTTOM_STYLE,
                                 CSS_PROP_BORDER_LEFT_STYLE}},
        {CSS_PROP_BORDER_COLOR, {CSS_PROP_BORDER_TOP_COLOR, CSS_PROP_BORDER_RIGHT_COLOR, CSS_PROP_BORDER_BOTTOM_COLOR,
                                 CSS_PROP_BORDER_LEFT_COLOR}},
    };
    // The order of the parts is the order of the words written. The border sides take their rows
    // from kBorderSides, which Css_SerializeBorder also reads, so both give the same text for a
    // side.
    static const struct {
        int32_t row;
        int32_t parts[3];
    } kGroups[] = {
        {CSS_PROP_BORDER_TOP, {kBorderSides[0][0], kBorderSides[0][1], kBorderSides[0][2]}},
        {CSS_PROP_BORDER_RIGHT, {kBorderSides[1][0], kBorderSides[1][1], kBorderSides[1][2]}},
        {CSS_PROP_BORDER_BOTTOM, {kBorderSides[2][0], kBorderSides[2][1], kBorderSides[2][2]}},
        {CSS_PROP_BORDER_LEFT, {kBorderSides[3][0], kBorderSides[3][1], kBorderSides[3][2]}},
        {CSS_PROP_LIST_STYLE, {CSS_PROP_LIST_STYLE_TYPE, CSS_PROP_LIST_STYLE_POSITION, CSS_PROP_LIST_STYLE_IMAGE}},
        {CSS_PROP_OUTLINE, {CSS_PROP_OUTLINE_COLOR, CSS_PROP_OUTLINE_STYLE, CSS_PROP_OUTLINE_WIDTH}},
    };
    // A null property must not be read through; as -1 it passes the shorthand tests and ends in
    // Css_SerializeProperty, which answers with the empty text.
    int32_t row = property ? property->key.id : -1;
    for (const auto &f : kFourSides)
        if (f.row == row)
            return Css_SerializeFourSides(store, declarations, count, f.parts);
    for (const auto &g : kGroups)
        if (g.row == row)
            return Css_SerializeGroup(store, declarations, count, g.parts);
    if (row == CSS_PROP_BACKGROUND)
        return Css_SerializeBackground(store, declarations, count);
    if (row == CSS_PROP_FONT)
        return Css_SerializeFont(store, declarations, count);
    if (row == CSS_PROP_BORDER)
        return Css_SerializeBorder(store, declarations, count);
    return Css_SerializeProperty(store, declarations, count, property);
}

HandleString Css_SerializeDeclarations(const CssRuleStore *store,
                                       const CssDeclaration *const *declarations, int32_t count)
{
    HandleString string = empty_text();
    if (!string)
        return 0;
    // Taken once for the whole list, so its font sizes are written on one scale.
    int quirk_sizes = Css_QuirkSizes(store->owner);
    StrBuf buffer;
    StrBuf_Begin(string, &buffer);
    int ok = 1;
    for (int32_t i = 0; ok && i < count; i++) {
        const CssDeclaration *d = declarations[i];
        if ((d->flags & CSS_DECL_NO_VALUE) || !d->value || !d->property)
            continue;
        // The first append that fails stops the chain and, through ok, the loop; the partial
        // string is freed below. An important red colour gives "color: red !important; ", and the
        // last pair keeps its trailing blank.
        ok = StrBuf_AppendCStr(string, &buffer, Css_RowName(CSS_TABLE_PROPERTY, &d->property->key)) &&
             StrBuf_AppendCStr(string, &buffer, ": ") &&
             Css_SerializeValue(string, &buffer, (const StyleEntry *)CssValue_Entry(d->value), quirk_sizes) &&
             (!(d->flags & CSS_DECL_IMPORTANT) || StrBuf_AppendCStr(string, &buffer, " !important")) &&
             StrBuf_AppendCStr(string, &buffer, "; ");
    }
    StrBuf_End(string, &buffer);
    if (!ok) {
        Heap_FreeHandleAndBlock(string);
        return 0;
    }
    return string;
}

// ---- style attributes for scripts -------------------------------------------------

namespace {

// The text of the collected declarations of the property, or 0.
HandleString collected_text(CssCollector *collector, const CssPropertyRow *property)
{
    // Nothing collected is a normal answer, so it is an empty string; a 0 would reach the caller
    // as an error.
    if (collector->count == 0)
        return empty_text();
    // Has to come before the copy below: Css_SerializeProperty takes the first match, so the order
    // left by the sort decides which declaration wins.
    Css_SortMatches(collector);
    // An array of borrowed pointers in the form the serializers take. The declarations belong to
    // the caller's list, so just the array is freed here.
    const CssDeclaration **declarations =
        (const CssDeclaration **)Heap_Alloc((int64_t)collector->count * (int64_t)sizeof(*declarations));
    if (!declarations)
        return 0;
    for (int32_t i = 0; i < collector->count; i++)
        declarations[i] = collector->matches[i].declaration;
    HandleString text = Css_SerializePropertyText(&collector->parser->store, declarations, collector->count,
                                                  property);
    Heap_Free(declarations);
    return text;
}

}  // namespace

int Css_GetStyleAttributeText(const CssStyleTextSource *source, void *element, AttributeBlock *attributes,
                              const CssPropertyRow *property, HandleString *out)
{
    *out = 0;
    CssParser *parser = Css_ContextParser(source->engine);
    if (!CssParser_Init(parser, source->config, source->owner))
        return ST_NO_MEMORY;
    // Mode and scan options are set together before the attribute is parsed. The state bit is read
    // again when the value is written, where it selects the font-size scale, and the else branch
    // clears it explicitly.
    if (source->quirks) {
        parser->state |= CSS_STATE_QUIRKS;
        parser->scan_options = source->config->scan_quirks;
    } else {
        parser->state &= ~(uint32_t)CSS_STATE_QUIRKS;
        parser->scan_options = source->config->scan_standards;
    }
    CssDeclaration *list = nullptr;
    HandleString text = 0;
    // When this fails text stays 0 and the call ends in the error code, but the list and the
    // parser are still released below.
    if (Css_ApplyStyleAttribute(parser, source->base_url, source->tree, element, attributes, &list)) {
        CssCollector collector;
        CssCollector_Init(&collector, parser);
        Css_CollectRules(&collector, list, 0, -1, source->tree, element);
        // A declaration lost for lack of memory would read as one not set.
        if (parser->store.memory_failures == 0)
            text = collected_text(&collector, property);
        // Released from the users down to the owner: the matches point to declarations, and the
        // declarations belong to the parser's store, so the parser goes last. The text is a string
        // of its own and outlives them.
        Css_ReleaseRules(&collector);
    }
    CssRuleStore_FreeDeclarations(&parser->store, list);
    CssParser_Free(parser);
    *out = text;
    // An empty text is still a string and reports success; a null one gives the error.
    return text ? 0 : -6;
}
