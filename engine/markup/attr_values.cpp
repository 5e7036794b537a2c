// attr_values.cpp: parsers of attribute values.
#include "engine/markup/attr_values.h"

#include "engine/base/css_names.h"
#include "engine/base/strings.h"
#include "engine/base/text_scan.h"
#include "engine/markup/scanner.h"

namespace {

// The cap of these parsers' signed results. Sums are held in a wider or unsigned type and compared
// with it before they are narrowed to int32_t.
const int32_t kMax = 0x7fffffff;

bool equals(const char *text, int32_t length, const char *word)
{
    // Both lengths take part, so a mere prefix of the word does not match; the word must end in a
    // null byte.
    return Str_EqualNoCase(text, length, word, Str_Length(word));
}

// The index of the word in the list that equals the text, or -1.
int32_t word_index(const char *text, int32_t length, const char *const *list, int32_t count)
{
    // Callers use the index as a code or to pick from a parallel code table, so the order of a
    // list is part of its meaning.
    for (int32_t i = 0; i < count; i++)
        if (equals(text, length, list[i]))
            return i;
    return -1;
}

int32_t hex_or_zero(char c)
{
    // The cast keeps bytes from 0x80 up from becoming negative where char is signed.
    return Char_Is((uint8_t)c, CC_HEX) ? Num_DigitValue((uint8_t)c) : 0;
}

// Reads decimal digits; *value saturates at INT32_MAX. Returns the digit count.
int32_t read_digits(const char *text, int32_t length, int32_t *at, int32_t *value)
{
    int64_t v = 0;
    int32_t start = *at;
    while (*at < length && Char_Is((uint8_t)text[*at], CC_DIGIT)) {
        v = v * 10 + (text[*at] - '0');
        // Capping after each digit keeps the next v * 10 + 9 well inside 64 bits however long the
        // number is, while *at still moves past all its digits.
        if (v > kMax)
            v = kMax;
        (*at)++;
    }
    *value = (int32_t)v;
    return *at - start;
}

bool blank_or_control(char c) { return Char_Is((uint8_t)c, CC_SPACE_OR_CONTROL); }

}  // namespace

uint32_t Color_Parse(const char *text, int32_t length)
{
    if (!text || length <= 0)
        return COLOR_NONE;
    Str_Trim(&text, &length);
    // The name is looked up while a "#" is still in place; only text that names no colour is read
    // as hex.
    const CssColorRow *named = (const CssColorRow *)Css_FindName(CSS_TABLE_COLOR, text, length);
    if (named)
        return named->rgb;
    if (length > 0 && text[0] == '#')
        text++, length--;
    if (length < 4)
        return 0;
    // The part length is rounded up, and only the first two characters of each part count. For
    // "#1234567" the seven digits give part 3 and starts 0, 3 and 6, so the components are 0x12,
    // 0x45 and 0x70: a lone last digit is the high half.
    int32_t part = (length + 2) / 3;
    uint32_t rgb = 0;
    for (int32_t i = 0; i < 3; i++) {
        int64_t start = (int64_t)i * part;
        int64_t left = length - start;
        uint32_t component = 0;
        if (left >= 2)   // part is at least 2 here
            component = hex_or_zero(text[start]) * 16 + hex_or_zero(text[start + 1]);
        else if (left >= 1)
            component = hex_or_zero(text[start]) * 16;
        // Each component is at most 255, so a hex result stays below 0x1000000 and cannot equal
        // COLOR_NONE.
        rgb = rgb * 256 + component;
    }
    return rgb;
}

int32_t Html_InputTypeCode(const char *text, int32_t length)
{
    static const char *const kTypes[] = {"text", "password", "checkbox", "radio", "submit",
                                         "reset", "file", "hidden", "image", "button"};
    if (!text || length <= 0)
        return INPUT_TYPE_TEXT;
    Str_Trim(&text, &length);
    // The position in kTypes is the INPUT_TYPE_* value itself ("radio" is 3), so the list and the
    // enum must keep the same order.
    int32_t type = word_index(text, length, kTypes, 10);
    return type < 0 ? INPUT_TYPE_TEXT : type;
}

int Html_ParseYesNo(const char *text, int32_t length)
{
    if (!text || length <= 0)
        return 0;
    Str_Trim(&text, &length);
    if (equals(text, length, "yes"))
        return YES_NO_YES;
    if (equals(text, length, "no"))
        return YES_NO_NO;
    return 0;
}

int Html_ParseYesNoOrNumber(const char *text, int32_t length)
{
    if (!text || length <= 0)
        return 1;
    Str_Trim(&text, &length);
    if (equals(text, length, "yes"))
        return 1;
    if (equals(text, length, "no"))
        return 0;
    const char *end;
    int32_t number = Num_ParseInt(text, length, &end, nullptr, 10);
    // An end that has not moved means no number was read, which counts as on; without this test
    // such text could not be told from a real 0.
    if (end == text)
        return 1;
    return number != 0;
}

uint32_t Media_Matches(const char *text, int32_t length)
{
    if (!text || length <= 0)
        return 0;
    Str_Trim(&text, &length);
    uint32_t bits = 0;
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        while (i < length && text[i] != ',')
            i++;
        const char *item = text + start;
        int32_t n = i - start;
        // After the last item this leaves i at length + 1, which still ends the loop.
        i++;   // the comma
        Str_SkipSpace(&item, &n);
        int32_t word = 0;
        // Only the first word is looked up, so "screen and (color)" counts as screen.
        while (word < n && !blank_or_control(item[word]))
            word++;
        const KeywordRow *medium = Css_FindName(CSS_TABLE_MEDIUM, item, word);
        // Bits add up over the items and unknown media add nothing: "print, screen" gives bits 5
        // and 7, 0xa0.
        if (medium)
            bits |= 1u << medium->id;
    }
    return bits;
}

int HtmlLength_Parse(const char *text, int32_t length, int refuse_relative, int32_t *value,
                     int *percent)
{
    *value = 0;
    *percent = 0;
    if (!text || length <= 0)
        return 0;
    const char *end;
    int32_t remaining;
    uint32_t whole = Num_ParseUInt(text, length, &end, &remaining, 10);
    bool digits = end != text;
    if (whole > (uint32_t)kMax)
        whole = kMax;
    // The count of characters the integer took, and so the index of the first one after it.
    int32_t at = length - remaining;
    int32_t thousandths = 0;
    if (at < length && text[at] == '.') {
        at++;
        int32_t scale = 100;
        while (at < length && Char_Is((uint8_t)text[at], CC_DIGIT)) {
            // The scale runs 100, 10, 1 and then 0, so digits after the third are passed over
            // without effect: "12.3456%" gives 12345.
            thousandths += (text[at] - '0') * scale;
            scale /= 10;
            at++;
        }
    } else if (!digits) {
        // With neither a digit nor a point there is no length, so a bare "*" is refused whatever
        // refuse_relative says.
        return 0;
    }
    if (at < length && text[at] == '%') {
        // Widened first, because a capped whole times 1000 does not fit 32 bits.
        int64_t v = (int64_t)whole * 1000 + thousandths;
        *value = v > kMax ? kMax : (int32_t)v;
        *percent = 1;
        return 1;
    }
    // Without refuse_relative, "3*" is read as plain 3 and the caller is not told of the star.
    if (refuse_relative && at < length && text[at] == '*')
        return 0;
    *value = (int32_t)whole;
    return 1;
}

int Meta_ParseRefresh(const char *text, int32_t length, int32_t *delay_ms, const char **url,
                      int32_t *url_length)
{
    *delay_ms = -1;
    *url = nullptr;
    *url_length = 0;
    if (!text || length <= 0)
        return 0;
    int32_t at = 0;
    while (at < length && blank_or_control(text[at]))
        at++;
    int32_t seconds;
    // At least one digit is required, so ".5" fails here with *delay_ms still -1.
    if (read_digits(text, length, &at, &seconds) == 0)
        return 0;
    // From 2147484 seconds up the product passes INT32_MAX and is capped.
    int64_t ms = (int64_t)seconds * 1000;
    *delay_ms = ms > kMax ? kMax : (int32_t)ms;
    // The fraction is skipped, not rounded: "5.9" waits 5000 ms.
    if (at < length && text[at] == '.') {
        at++;
        while (at < length && Char_Is((uint8_t)text[at], CC_DIGIT))
            at++;
    }
    // These separators may be mixed, repeated or absent, so "5url=x" also yields a URL.
    while (at < length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' ||
                           text[at] == '\n' || text[at] == ';'))
        at++;
    // From here on a missing or malformed URL part is no failure: the delay stands and *url stays
    // null.
    if (at >= length || !Str_StartsWithNoCase(text + at, length - at, "url", 3))
        return 1;
    at += 3;
    while (at < length && (text[at] == ' ' || text[at] == '\t'))
        at++;
    if (at >= length || text[at] != '=')
        return 1;
    at++;
    while (at < length && (text[at] == ' ' || text[at] == '\t'))
        at++;
    const char *start = text + at;
    int32_t n = length - at;
    if (n > 0 && (start[0] == '\'' || start[0] == '"')) {
        // A quoted URL ends at the next quote of the same kind and what follows is ignored; if
        // that quote is missing, the URL runs to the end of the text.
        const char *close = (const char *)Mem_FindByte(start + 1, start[0], n - 1);
        n = close ? (int32_t)(close - start - 1) : n - 1;
        start++;
    }
    *url = start;
    *url_length = n;
    return 1;
}

int32_t Html_ValignCode(const char *text, int32_t length)
{
    static const char *const kWords[] = {"middle", "absmiddle", "top", "texttop", "bottom",
                                         "absbottom", "baseline"};
    // Parallel to kWords: "absmiddle" at index 1 gives CSS_KW_MIDDLE, so a new word needs its code
    // at the same place and a larger count in the call below.
    static const int32_t kCodes[] = {CSS_KW_MIDDLE, CSS_KW_MIDDLE, CSS_KW_TOP, CSS_KW_TEXT_TOP,
                                     CSS_KW_BOTTOM, CSS_KW_TEXT_BOTTOM, CSS_KW_BASELINE};
    int32_t i = text && length > 0 ? word_index(text, length, kWords, 7) : -1;
    return i < 0 ? CSS_KW_NO_KEYWORD : kCodes[i];
}

int32_t Html_AlignCode(const char *text, int32_t length, int alternative)
{
    static const char *const kWords[] = {"left", "right", "center", "justify"};
    // The row is chosen by alternative, the column by the word; "justify" has the same code in
    // both rows.
    static const int32_t kCodes[2][4] = {
        {CSS_KW_LEFT, CSS_KW_RIGHT, CSS_KW_CENTER, CSS_KW_JUSTIFY},
        {ALIGN_ALT_LEFT, ALIGN_ALT_RIGHT, ALIGN_ALT_CENTER, CSS_KW_JUSTIFY},
    };
    int32_t i = text && length > 0 ? word_index(text, length, kWords, 4) : -1;
    return i < 0 ? CSS_KW_NO_KEYWORD : kCodes[alternative ? 1 : 0][i];
}

const CharsetDescriptor *Charset_FromList(const char *text, int32_t length, CharsetId wanted)
{
    if (!text || length <= 0)
        return nullptr;
    // The fallback: the first known charset is kept while the search for the wanted one goes on,
    // so a wanted name late in the list still wins.
    const CharsetDescriptor *first = nullptr;
    int32_t i = 0;
    while (i < length) {
        while (i < length && (blank_or_control(text[i]) || text[i] == ','))
            i++;
        int32_t start = i;
        while (i < length && !blank_or_control(text[i]) && text[i] != ',')
            i++;
        // The skip above stops at a name or at the end, so an empty name means only separators
        // were left.
        if (i == start)
            break;
        const CharsetDescriptor *d = Charset_FindByName(text + start, i - start);
        if (!d)
            continue;
        if (CharsetDescriptor_Id(d) == wanted)
            return d;
        if (!first)
            first = d;
    }
    return first;
}

int Markup_NextAttributePair(AttributePairCursor *cursor)
{
    if (!cursor->text || cursor->length <= 0)
        return 0;
    // The scan works on a local cursor, so when it finds no pair the caller's cursor keeps its
    // previous contents.
    AttributeCursor c = {cursor->text, cursor->length, nullptr, 0, nullptr, 0};
    uint32_t option_word = 0;
    int32_t error = 0;
    if (Scanner_NextAttribute(&c, 1, 0, &option_word, &error) != 0 || c.name_length <= 0)
        return 0;
    cursor->name = c.name;
    cursor->name_length = c.name_length;
    cursor->value = c.value;
    cursor->value_length = c.value_length;
    // Storing the unread rest is what makes the next call go on after this pair.
    cursor->length = c.remaining;
    cursor->text = c.position;
    return 1;
}
