// text_scan.cpp: the TextCursor scanners, number formatting and parsing,
// percent escaping, space collapsing, and the Rect, BitSet and TextWindow
// value types.
//
// Every scanner finds a match (or the end) and hands it to
// TextCursor_SetToken, which applies the caller's token mode: 1 token before
// the match, match consumed; 2 token through the match; 3 token before the
// match, position at it; other modes move to the match with an empty token.
// String search is a bad-byte skip search whose 256-entry table lives on the
// stack and holds shifts modulo 256: long patterns then shift less, but no
// match is ever skipped.
#include "text_scan.h"

#include <cassert>

static const char kLowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
static const char kUpperDigits[] = "0123456789ABCDEF";

static inline uint8_t byte_at(const char *p) { return static_cast<uint8_t>(*p); }

// ---- Rectangles ----

static inline int64_t right_of(const Rect *r) { return static_cast<int64_t>(r->x) + r->width; }
static inline int64_t bottom_of(const Rect *r) { return static_cast<int64_t>(r->y) + r->height; }
static inline int is_empty(const Rect *r) { return r->width == 0 || r->height == 0; }

static Rect rect_from_edges(int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
}

int Rect_ContainsPoint(const Rect *rect, int32_t px, int32_t py)
{
    return px >= rect->x && px < right_of(rect) && py >= rect->y && py < bottom_of(rect);
}

int Rect_Contains(const Rect *a, const Rect *b)
{
    return b->x >= a->x && b->y >= a->y && right_of(b) <= right_of(a) && bottom_of(b) <= bottom_of(a);
}

int Rect_Intersect(const Rect *a, const Rect *b, Rect *out)
{
    int64_t left = a->x > b->x ? a->x : b->x;
    int64_t top = a->y > b->y ? a->y : b->y;
    int64_t right = right_of(a) < right_of(b) ? right_of(a) : right_of(b);
    int64_t bottom = bottom_of(a) < bottom_of(b) ? bottom_of(a) : bottom_of(b);
    int overlap = left < right && top < bottom;
    if (out)
        *out = overlap ? rect_from_edges(left, top, right, bottom) : Rect{0, 0, 0, 0};
    return overlap;
}

int Rect_Union(const Rect *a, const Rect *b, Rect *out)
{
    Rect result = {0, 0, 0, 0};
    int done = 1;
    if (is_empty(a) && is_empty(b))
        done = 0;
    else if (is_empty(a))
        result = *b;
    else if (is_empty(b))
        result = *a;
    else
        result = rect_from_edges(a->x < b->x ? a->x : b->x, a->y < b->y ? a->y : b->y,
                                 right_of(a) > right_of(b) ? right_of(a) : right_of(b),
                                 bottom_of(a) > bottom_of(b) ? bottom_of(a) : bottom_of(b));
    if (out)
        *out = result;
    return done;
}

static void add_piece(Rect out[4], int *count, int64_t left, int64_t top, int64_t right,
                      int64_t bottom)
{
    if (right > left && bottom > top)
        out[(*count)++] = rect_from_edges(left, top, right, bottom);
}

int Rect_Subtract(const Rect *a, const Rect *b, Rect out[4])
{
    Rect in;
    if (!Rect_Intersect(a, b, &in)) {
        out[0] = *a;
        return 1;
    }
    int64_t a_right = right_of(a), a_bottom = bottom_of(a);
    int64_t in_right = right_of(&in), in_bottom = bottom_of(&in);
    int count = 0;
    add_piece(out, &count, a->x, a->y, in_right, in.y);       // top
    add_piece(out, &count, in_right, a->y, a_right, in_bottom);  // right
    add_piece(out, &count, a->x, in.y, in.x, a_bottom);       // left
    add_piece(out, &count, in.x, in_bottom, a_right, a_bottom);  // bottom
    return count;
}

// ---- Bit sets and text windows ----

int BitSet_Op(BitSet *set, int32_t n, int op)
{
    if (n < 0 || n >= set->count)
        return 0;
    uint8_t *byte = &set->bits[n >> 3];
    uint8_t mask = static_cast<uint8_t>(1u << (n & 7));
    int was_set = (*byte & mask) != 0;
    switch (op) {
    case BITSET_TEST:
        return was_set;
    case BITSET_SET:
        *byte |= mask;
        return !was_set;
    case BITSET_CLEAR:
        *byte &= static_cast<uint8_t>(~mask);
        return was_set;
    default:
        return 0;
    }
}

int32_t Buf_Seek(TextWindow *window, int32_t offset, int whence)
{
    int64_t target = window->position;
    if (whence == 0)
        target = offset;
    else if (whence == 1)
        target = static_cast<int64_t>(window->position) + offset;
    else if (whence == 2)
        target = static_cast<int64_t>(window->end) + offset;
    if (target > window->end)
        target = window->end;
    if (target < 0)
        target = 0;
    window->position = static_cast<int32_t>(target);
    return window->position;
}

// ---- Cursor and scanners ----

int TextCursor_SetToken(TextCursor *cursor, const char *match, int32_t remaining_at_match,
                        int found, int32_t match_length, int mode)
{
    const char *start = cursor->position;
    int32_t consumed = found ? match_length : 0;
    cursor->token = start;
    switch (mode) {
    case SCAN_CONSUME:
        cursor->token_length = static_cast<int32_t>(match - start);
        cursor->position = match + consumed;
        cursor->remaining = remaining_at_match - consumed;
        break;
    case SCAN_INCLUDE:
        cursor->position = match + consumed;
        cursor->remaining = remaining_at_match - consumed;
        cursor->token_length = static_cast<int32_t>(cursor->position - start);
        break;
    case SCAN_STOP:
        cursor->token_length = static_cast<int32_t>(match - start);
        cursor->position = match;
        cursor->remaining = remaining_at_match;
        break;
    default:
        cursor->token_length = 0;
        cursor->position = match;
        cursor->remaining = remaining_at_match;
        break;
    }
    return found;
}

// Hands a match at p (or the end when not found) to TextCursor_SetToken.
static int settle(TextCursor *cursor, const char *p, int found, int32_t match_length, int mode)
{
    int32_t remaining = cursor->remaining - static_cast<int32_t>(p - cursor->position);
    return TextCursor_SetToken(cursor, p, remaining, found, match_length, mode);
}

static inline const char *end_of(const TextCursor *cursor)
{
    return cursor->position + (cursor->remaining > 0 ? cursor->remaining : 0);
}

// Whether the byte is one of a NUL-terminated set (never the NUL itself).
static inline int in_set(uint8_t byte, const char *set)
{
    if (!set)
        return 0;
    for (; *set; set++)
        if (byte_at(set) == byte)
            return 1;
    return 0;
}

int Scan_NextTokenByClass(TextCursor *cursor, uint32_t char_class)
{
    const char *p = cursor->position, *end = end_of(cursor);
    while (p < end && Char_Is(byte_at(p), char_class))
        p++;
    const char *token = p;
    while (p < end && !Char_Is(byte_at(p), char_class))
        p++;
    cursor->remaining -= static_cast<int32_t>(p - cursor->position);
    cursor->position = p;
    if (token == end)
        return 0;
    cursor->token = token;
    cursor->token_length = static_cast<int32_t>(p - token);
    return 1;
}

int Scan_NextTokenBySet(TextCursor *cursor, const char *set)
{
    const char *p = cursor->position, *end = end_of(cursor);
    while (p < end && in_set(byte_at(p), set))
        p++;
    const char *token = p;
    while (p < end && !in_set(byte_at(p), set))
        p++;
    cursor->remaining -= static_cast<int32_t>(p - cursor->position);
    cursor->position = p;
    if (token == end)
        return 0;
    cursor->token = token;
    cursor->token_length = static_cast<int32_t>(p - token);
    return 1;
}

int Scan_UntilClass(TextCursor *cursor, uint32_t char_class, int mode)
{
    const char *p = cursor->position, *end = end_of(cursor);
    while (p < end && !Char_Is(byte_at(p), char_class))
        p++;
    return settle(cursor, p, p < end, 1, mode);
}

int Scan_UntilClassOrSet(TextCursor *cursor, uint32_t char_class, const char *set)
{
    const char *p = cursor->position, *end = end_of(cursor);
    while (p < end && !Char_Is(byte_at(p), char_class) && !in_set(byte_at(p), set))
        p++;
    return settle(cursor, p, p < end, 1, SCAN_STOP);
}

int Scan_WhileClass(TextCursor *cursor, uint32_t char_class)
{
    const char *p = cursor->position, *end = end_of(cursor);
    while (p < end && Char_Is(byte_at(p), char_class))
        p++;
    return settle(cursor, p, p < end, 1, SCAN_STOP);
}

int Scan_UntilAnyOf(TextCursor *cursor, const char *set, int mode)
{
    const char *p = cursor->position, *end = end_of(cursor);
    while (p < end && !in_set(byte_at(p), set))
        p++;
    return settle(cursor, p, p < end, 1, mode);
}

int Scan_WhileAnyOf(TextCursor *cursor, const char *set, int mode)
{
    const char *p = cursor->position, *end = end_of(cursor);
    while (p < end && in_set(byte_at(p), set))
        p++;
    return settle(cursor, p, p < end, 1, mode);
}

// The skip search over the cursor's text; fold compares folded bytes.
static int find_string(TextCursor *cursor, const char *string, int mode, int fold)
{
    const uint8_t *pattern = reinterpret_cast<const uint8_t *>(string);
    const uint8_t *text = reinterpret_cast<const uint8_t *>(cursor->position);
    const uint8_t *map = fold ? LowerCaseTable : nullptr;
    int32_t m = Str_Length(string);
    int32_t n = cursor->remaining > 0 ? cursor->remaining : 0;
    if (m == 0)
        return settle(cursor, cursor->position, 1, 0, mode);
    if (n < m)
        return settle(cursor, end_of(cursor), 0, m, mode);

    uint8_t skip[256];
    Mem_Set(skip, m & 255, sizeof skip);
    for (int32_t i = 0; i < m; i++)
        skip[map ? map[pattern[i]] : pattern[i]] = static_cast<uint8_t>((m - 1 - i) & 255);

    // k: text index under the pattern's last byte.
    for (int64_t k = m - 1; k < n;) {
        int64_t at = k;
        int32_t j = m - 1;
        for (; j >= 0; j--, at--) {
            uint8_t c = map ? map[text[at]] : text[at];
            if (c != (map ? map[pattern[j]] : pattern[j]))
                break;
        }
        if (j < 0)
            return settle(cursor, cursor->position + (k - m + 1), 1, m, mode);
        int32_t entry = skip[map ? map[text[at]] : text[at]];
        k = at + (m - j > entry ? m - j : entry);
    }
    return settle(cursor, end_of(cursor), 0, m, mode);
}

int Scan_UntilString(TextCursor *cursor, const char *string, int mode)
{
    return find_string(cursor, string, mode, 0);
}

int Scan_UntilStringNoCase(TextCursor *cursor, const char *string, int mode)
{
    return find_string(cursor, string, mode, 1);
}

int Scan_UntilByte(TextCursor *cursor, int byte, int mode)
{
    int32_t n = cursor->remaining > 0 ? cursor->remaining : 0;
    const char *p = static_cast<const char *>(Mem_FindByte(cursor->position, byte, n));
    if (!p)
        return settle(cursor, end_of(cursor), 0, 1, mode);
    return settle(cursor, p, 1, 1, mode);
}

int Scan_UntilLineBreak(TextCursor *cursor, int mode)
{
    const char *p = cursor->position, *end = end_of(cursor);
    while (p < end && !Char_Is(byte_at(p), CC_LINE_BREAK))
        p++;
    if (p == end)
        return settle(cursor, p, 0, 1, mode);
    int32_t length = (*p == '\r' && end - p >= 2 && p[1] == '\n') ? 2 : 1;
    return settle(cursor, p, 1, length, mode);
}

int Scan_UntilLastByte(TextCursor *cursor, int byte, int mode)
{
    const char *start = cursor->position;
    int32_t n = cursor->remaining > 0 ? cursor->remaining : 0;
    uint8_t b = static_cast<uint8_t>(byte);
    int32_t i = n - 1;
    while (i >= 0 && byte_at(start + i) != b)
        i--;
    if (i < 0) {
        cursor->remaining = 0;
        cursor->token = start;
        cursor->token_length = n;
        return 0;
    }
    int after = mode == SCAN_CONSUME || mode == SCAN_STOP;  // token starts after the byte
    cursor->token = start + i + after;
    cursor->token_length = n - i - after;
    cursor->remaining = mode == SCAN_CONSUME || mode == SCAN_INCLUDE ? i
                        : mode == SCAN_STOP                          ? i + 1
                                                                     : 0;
    return 1;
}

// ---- Number formatting ----

// Writes the digits of value in radix (2..36) and returns their count.
static int32_t put_digits(char *destination, uint32_t value, uint32_t radix, const char *digits)
{
    char reversed[32];
    int32_t n = 0;
    do {
        reversed[n++] = digits[value % radix];
        value /= radix;
    } while (value);
    if (destination)
        for (int32_t i = 0; i < n; i++)
            destination[i] = reversed[n - 1 - i];
    return n;
}

// Sign and magnitude of a signed value in radix.
static int32_t put_signed(char *destination, int32_t value, uint32_t radix)
{
    if (value >= 0)
        return put_digits(destination, static_cast<uint32_t>(value), radix, kLowerDigits);
    if (destination)
        *destination++ = '-';
    return 1 + put_digits(destination, 0u - static_cast<uint32_t>(value), radix, kLowerDigits);
}

int32_t Str_FromInt(char *destination, int32_t value) { return put_signed(destination, value, 10); }

int32_t Str_FromUInt(char *destination, uint32_t value)
{
    return put_digits(destination, value, 10, kLowerDigits);
}

int32_t Str_FromIntRadix(char *destination, int32_t value, int radix)
{
    if (radix < 2 || radix > 36)
        return 0;
    return put_signed(destination, value, static_cast<uint32_t>(radix));
}

int32_t Str_FromUIntHex(char *destination, uint32_t value, int upper)
{
    return put_digits(destination, value, 16, upper ? kUpperDigits : kLowerDigits);
}

int32_t Str_FromUIntHexPadded(char *destination, uint32_t value, int upper)
{
    if (value >= 16)
        return Str_FromUIntHex(destination, value, upper);
    if (destination) {
        destination[0] = '0';
        destination[1] = (upper ? kUpperDigits : kLowerDigits)[value];
    }
    return 2;
}

int32_t Str_ToHex(char *destination, const void *bytes, int32_t n, int upper)
{
    if (n < 1)
        return 0;
    if (destination) {
        const uint8_t *b = static_cast<const uint8_t *>(bytes);
        const char *digits = upper ? kUpperDigits : kLowerDigits;
        for (int32_t i = 0; i < n; i++) {
            destination[2 * i] = digits[b[i] >> 4];
            destination[2 * i + 1] = digits[b[i] & 15];
        }
    }
    return 2 * n;
}

int StrBuf_AppendInt(HandleString string, StrBuf *buffer, int32_t value)
{
    char digits[12];
    return StrBuf_AppendBytes(string, buffer, digits, Str_FromInt(digits, value));
}

int StrBuf_AppendHex(HandleString string, StrBuf *buffer, uint32_t value, int upper)
{
    char digits[8];
    return StrBuf_AppendBytes(string, buffer, digits, Str_FromUIntHexPadded(digits, value, upper));
}

// ---- Number parsing ----

int Num_DigitValue(uint8_t byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    uint8_t lower = LowerCaseTable[byte];
    if (lower >= 'a' && lower <= 'z')
        return lower - 'a' + 10;
    return -1;
}

static inline int has_hex_prefix(const char *p, int32_t n)
{
    return n >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

// Reads digits below radix from *p, saturating above limit. Advances *p and
// *n past every digit (also those after an overflow); sets *overflow.
static uint32_t read_digits(const char **p, int32_t *n, int radix, uint32_t limit, int *overflow)
{
    uint32_t value = 0;
    *overflow = 0;
    for (; *n > 0; (*p)++, (*n)--) {
        int digit = Num_DigitValue(byte_at(*p));
        if (digit < 0 || digit >= radix)
            break;
        uint32_t r = static_cast<uint32_t>(radix);
        if (value > limit / r || static_cast<uint64_t>(r) * value + digit > limit)
            *overflow = 1;
        else
            value = value * r + digit;
    }
    return value;
}

// Reports where reading stopped, or the input itself when no digit was read.
static void report_end(const char *bytes, int32_t n, const char *digits, const char *p, int32_t left,
                       const char **end, int32_t *remaining)
{
    if (p == digits) {
        p = bytes;
        left = n;
    }
    if (end)
        *end = p;
    if (remaining)
        *remaining = left;
}

int32_t Num_ParseInt(const char *bytes, int32_t n, const char **end, int32_t *remaining, int radix)
{
    const char *p = bytes;
    int32_t left = n > 0 ? n : 0;
    Str_SkipSpace(&p, &left);
    int negative = 0;
    if (left > 0 && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        p++;
        left--;
    }
    if ((radix == 16 || radix == 0) && has_hex_prefix(p, left)) {
        radix = 16;
        p += 2;
        left -= 2;
    } else if (radix == 0) {
        radix = left > 0 && *p == '0' ? 8 : 10;
    }
    const char *digits = p;
    int overflow;
    uint32_t value = read_digits(&p, &left, radix, 0x7fffffffu, &overflow);
    report_end(bytes, n, digits, p, left, end, remaining);
    if (overflow)
        return negative ? INT32_MIN : INT32_MAX;
    return negative ? -static_cast<int32_t>(value) : static_cast<int32_t>(value);
}

uint32_t Num_ParseUInt(const char *bytes, int32_t n, const char **end, int32_t *remaining, int radix)
{
    const char *p = bytes;
    int32_t left = n > 0 ? n : 0;
    Str_SkipSpace(&p, &left);
    if (left > 0 && *p == '+') {
        p++;
        left--;
    }
    if (radix == 16 && has_hex_prefix(p, left)) {
        p += 2;
        left -= 2;
    }
    const char *digits = p;
    int overflow;
    uint32_t value = read_digits(&p, &left, radix, 0xffffffffu, &overflow);
    report_end(bytes, n, digits, p, left, end, remaining);
    return overflow ? 0xffffffffu : value;
}

int32_t Num_ReadMultiByteUInt(const uint8_t *bytes, int32_t n, uint32_t *value)
{
    uint32_t v = 0;
    for (int32_t i = 0; i < n; i++) {
        v = (v << 7) | (bytes[i] & 0x7f);
        if (bytes[i] < 0x80) {
            *value = v;
            return i + 1;
        }
    }
    return -1;
}

// ---- Text transforms ----

int32_t Str_PercentEscape(char *destination, const char *bytes, int32_t n, int upper)
{
    const char *digits = upper ? kUpperDigits : kLowerDigits;
    int32_t out = 0;
    for (int32_t i = 0; i < n; i++) {
        uint8_t b = byte_at(bytes + i);
        if (Char_Is(b, CC_ALNUM | CC_URI_MARK)) {
            if (destination)
                destination[out] = static_cast<char>(b);
            out++;
            continue;
        }
        if (destination) {
            destination[out] = '%';
            destination[out + 1] = digits[b >> 4];
            destination[out + 2] = digits[b & 15];
        }
        out += 3;
    }
    return out;
}

int32_t Str_PercentUnescape(char *destination, const char *bytes, int32_t n)
{
    int32_t out = 0, i = 0;
    while (i < n) {
        int32_t copy;  // bytes taken over unchanged from i
        if (bytes[i] != '%')
            copy = 1;
        else if (n - i < 3)
            copy = n - i;
        else if (!Char_Is(byte_at(bytes + i + 1), CC_HEX))
            copy = 1;
        else if (!Char_Is(byte_at(bytes + i + 2), CC_HEX))
            copy = 2;
        else
            copy = 0;
        if (copy == 0) {
            if (destination)
                destination[out] = static_cast<char>(Num_ParseUInt(bytes + i + 1, 2, nullptr, nullptr, 16));
            out++;
            i += 3;
            continue;
        }
        if (destination)
            Mem_Copy(destination + out, bytes + i, copy);
        out += copy;
        i += copy;
    }
    return out;
}

int32_t Str_CollapseSpace(char *destination, const char *bytes, int32_t n)
{
    int32_t out = 0;
    int in_run = 0;
    for (int32_t i = 0; i < n; i++) {
        uint8_t b = byte_at(bytes + i);
        int space = Char_Is(b, CC_SPACE_OR_CONTROL);
        if (space && in_run)
            continue;
        in_run = space;
        if (destination)
            destination[out] = space ? ' ' : static_cast<char>(b);
        out++;
    }
    return out;
}

int StrBuf_AppendUnescaped(HandleString string, StrBuf *buffer, const char *bytes, int32_t n)
{
    int32_t length = Str_PercentUnescape(nullptr, bytes, n);
    if (!StrBuf_Reserve(string, buffer, length))
        return 0;
    buffer->length += Str_PercentUnescape(buffer->data + buffer->length, bytes, n);
    return 1;
}
