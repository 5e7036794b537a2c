// input_format.cpp: WML input-format masks.
#include "engine/markup/input_format.h"

namespace {

// Checks a text value against an input mask and works out how long such a value may be. Both
// public walks cut the mask into elements with read_element and move on by the bytes each one
// spans. The check also steps through the value, turning each character into a Latin-1 code and
// comparing it with the element through a table of character classes. The two treat a bad mask
// differently: the length walk answers -1, while the check accepts the value once it reaches the
// bad element.
enum : uint8_t {
    CLASS_NONE = 0, CLASS_UPPER = 1, CLASS_LOWER = 2, CLASS_DIGIT = 4, CLASS_PUNCT = 8,
    CLASS_SYMBOL = 16, CLASS_SPACE = 32,
};

// The class of every ISO-8859-1 character.
struct ClassTable {
    // A code that no range below covers, such as tab (0x09) or 0xb2, stays CLASS_NONE and fits no
    // code letter, not even M; only an escaped character can match it.
    uint8_t of[256] = {};
    constexpr void set(uint8_t cls, int from, int to)
    {
        for (int c = from; c <= to; c++)
            of[c] = cls;
    }
    constexpr ClassTable()
    {
        set(CLASS_UPPER, 0x41, 0x5a), set(CLASS_UPPER, 0xc0, 0xd6), set(CLASS_UPPER, 0xd8, 0xde);
        set(CLASS_LOWER, 0x61, 0x7a), set(CLASS_LOWER, 0xaa, 0xaa), set(CLASS_LOWER, 0xb5, 0xb5);
        set(CLASS_LOWER, 0xba, 0xba), set(CLASS_LOWER, 0xdf, 0xf6), set(CLASS_LOWER, 0xf8, 0xff);
        set(CLASS_DIGIT, 0x30, 0x39);
        const int punct[][2] = {{0x21, 0x23}, {0x25, 0x2a}, {0x2c, 0x2f}, {0x3a, 0x3b},
                                {0x3f, 0x40}, {0x5b, 0x5d}, {0x5f, 0x5f}, {0x7b, 0x7b},
                                {0x7d, 0x7d}, {0xa1, 0xa1}, {0xab, 0xab}, {0xb7, 0xb7},
                                {0xbb, 0xbb}, {0xbf, 0xbf}};
        for (const auto &r : punct)
            set(CLASS_PUNCT, r[0], r[1]);
        const int symbol[][2] = {{0x24, 0x24}, {0x2b, 0x2b}, {0x3c, 0x3e}, {0x5e, 0x5e},
                                 {0x60, 0x60}, {0x7c, 0x7c}, {0x7e, 0x7e}, {0xa2, 0xa9},
                                 {0xac, 0xac}, {0xae, 0xb1}, {0xb4, 0xb4}, {0xb6, 0xb6},
                                 {0xb8, 0xb8}, {0xd7, 0xd7}, {0xf7, 0xf7}};
        for (const auto &r : symbol)
            set(CLASS_SYMBOL, r[0], r[1]);
        set(CLASS_SPACE, 0x20, 0x20), set(CLASS_SPACE, 0xa0, 0xa0);
    }
};
constexpr ClassTable kClasses;

// The classes a code letter accepts; 0 for a character that is no code.
uint8_t accepted(char code)
{
    // Only N leaves out punctuation and symbols: "1.5" fits the mask "nnn" but not "NNN".
    const uint8_t any_mark = CLASS_PUNCT | CLASS_SYMBOL | CLASS_SPACE;
    switch (code) {
    case 'A': return CLASS_UPPER | any_mark;
    case 'a': return CLASS_LOWER | any_mark;
    case 'N': return CLASS_DIGIT | CLASS_SPACE;
    case 'n': return CLASS_DIGIT | any_mark;
    case 'X': return CLASS_UPPER | CLASS_DIGIT | any_mark;
    case 'x': return CLASS_LOWER | CLASS_DIGIT | any_mark;
    case 'M': case 'm': return CLASS_UPPER | CLASS_LOWER | CLASS_DIGIT | any_mark;
    default: return 0;
    }
}

const int32_t kMax = 0x7fffffff;

// One element of a mask.
struct Element {
    int kind;          // 0 code letter, 1 escaped character, 2 count, 3 any number; -1 bad
    char code;         // the code letter or the escaped character
    int32_t count;     // characters the element takes (kind 2)
    int32_t size;      // mask bytes it spans
};

Element read_element(const char *mask, int32_t length)
{
    // Starts out bad, so a branch that finds its element cut short, such as a lone backslash at
    // the end, just leaves it so.
    Element e = {-1, 0, 1, 1};
    char c = mask[0];
    if (InputFormat_IsCode((uint8_t)c)) {
        e.kind = 0, e.code = c;
    } else if (c == '\\') {
        if (length >= 2)
            e.kind = 1, e.code = mask[1], e.size = 2;
    } else if (c == '*') {
        if (length >= 2 && InputFormat_IsCode((uint8_t)mask[1]))
            e.kind = 3, e.code = mask[1], e.size = 2;
    } else if (c >= '0' && c <= '9') {
        int64_t n = 0;
        int32_t i = 0;
        while (i < length && mask[i] >= '0' && mask[i] <= '9') {
            n = n * 10 + (mask[i] - '0');
            // Capped at each digit, so that a long run of digits cannot overflow n.
            if (n > kMax)
                n = kMax;
            i++;
        }
        // "12N" gives count 12 and size 3; digits with no code letter after them stay bad.
        if (i < length && InputFormat_IsCode((uint8_t)mask[i]))
            e.kind = 2, e.code = mask[i], e.count = (int32_t)n, e.size = i + 1;
    }
    // A count or "*" element must be the last one.
    if ((e.kind == 2 || e.kind == 3) && e.size < length)
        e.kind = -1;
    return e;
}

// The character at the iterator as an ISO-8859-1 code, or -1 when it lies
// above 255 or cannot be recoded (it then fits every code letter).
int32_t latin1_code(CharIter *iter)
{
    if (CharIter_Decode(iter) <= 0)
        return -1;
    DecodedChar c = iter->current;
    // Recoding works on a copy, so the iterator's own character is untouched. The two bytes are
    // read high byte first: 0x00 0xe9 gives 233.
    if (c.length <= 0 || !Charset_RecodeChar(&c, CHARSET_UCS2) || c.length != 2)
        return -1;
    int32_t unit = c.bytes[0] << 8 | c.bytes[1];
    return unit > 255 ? -1 : unit;
}

bool fits(const Element &e, int32_t code)
{
    // The cast keeps mask bytes above 0x7f from turning negative. A code of -1 therefore never
    // equals an escaped character, though it fits any code letter.
    if (e.kind == 1)
        return code == (uint8_t)e.code;
    return code < 0 || (kClasses.of[code] & accepted(e.code));
}

}  // namespace

int InputFormat_IsCode(uint32_t character)
{
    switch (character) {
    case 'A': case 'a': case 'N': case 'n': case 'X': case 'x': case 'M': case 'm':
        return 1;
    default:
        return 0;
    }
}

int32_t InputFormat_MaxLength(const char *mask, int32_t length)
{
    if (!mask || length <= 0)
        return 0;
    // Summed in 64 bits because a count alone can reach kMax; the total is capped on return.
    // "NN3A" gives 1 + 1 + 3 = 5.
    int64_t total = 0;
    for (int32_t at = 0; at < length;) {
        Element e = read_element(mask + at, length - at);
        if (e.kind < 0)
            return -1;
        if (e.kind != 3)
            total += e.kind == 2 ? e.count : 1;
        at += e.size;
    }
    return total > kMax ? kMax : (int32_t)total;
}

int InputFormat_Check(const char *value, int32_t value_length, const char *mask,
                      int32_t mask_length, CharsetId charset)
{
    // These masks skip the walk, so they also pass characters of no class, which the walk would
    // refuse.
    if (!mask || mask_length <= 0 ||
        (mask_length == 2 && mask[0] == '*' && (mask[1] == 'm' || mask[1] == 'M')))
        return 1;
    if (!value || value_length < 0)
        value_length = 0;
    CharsetText text = CharsetText_Make(value, value_length, charset);
    CharIter iter;
    CharIter_Init(&text, &iter);
    // An empty value has no character to decode, so it starts at its end; "*N" accepts it and "N"
    // does not.
    bool at_end = value_length == 0;
    for (int32_t at = 0; at < mask_length;) {
        Element e = read_element(mask + at, mask_length - at);
        // Earlier elements have already been checked: with the mask "N?", the value "A" fails at
        // N, while "5" gets here and is accepted.
        if (e.kind < 0)
            return 1;   // an unknown mask: the value stands
        at += e.size;
        int32_t wanted = e.kind == 3 ? kMax : e.kind == 2 ? e.count : 1;
        for (int32_t taken = 0; taken < wanted; taken++) {
            // A count is exact: "3N" refuses "12", because the value ends before the third
            // character. Only "*" may stop early.
            if (at_end) {
                if (e.kind == 3)
                    break;
                return 0;
            }
            if (!fits(e, latin1_code(&iter)))
                return 0;
            at_end = CharIter_Next(&iter, 0) != 0 || iter.position >= value_length;
        }
    }
    // Characters left over after the last element make the value too long, as "123" is for "NN".
    return at_end ? 1 : 0;
}
