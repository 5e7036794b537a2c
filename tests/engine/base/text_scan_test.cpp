// text_scan_test.cpp: scanners and token modes, number formatting and
// parsing (glibc as the oracle), percent escaping (Python's urllib as the
// oracle), space collapsing, rectangles, bit sets and text windows.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/test_host.h"
#include "support/command_output.h"

// Rect is a global type, so its operators live at global scope for lookup.
static bool operator==(const Rect &a, const Rect &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
// GoogleTest prints a Rect through this operator when a comparison fails; without it the failure
// would show raw bytes.
static std::ostream &operator<<(std::ostream &os, const Rect &r)
{
    return os << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}

namespace {

// The cursor points into the caller's string, which must outlive it and stay unchanged. The token
// starts as null with length -1, so a scan has to set both before token_of may read them.
TextCursor cursor_over(const std::string &text)
{
    return TextCursor{text.data(), static_cast<int32_t>(text.size()), nullptr, -1};
}

// Copies by length, since a token is a slice of the scanned text with no NUL behind it.
std::string token_of(const TextCursor &c) { return std::string(c.token, c.token_length); }
std::string rest_of(const TextCursor &c) { return std::string(c.position, c.remaining); }

// ---- Token modes, across the scanners ----

struct ScanCase {
    const char *name;
    // Owned by the case, so the cursor made from it stays valid while the case runs.
    std::string text;
    std::function<int(TextCursor *, int mode)> scan;
    // How the delimiter is shared out: 1 drops it from both token and rest, 2 puts it at the end
    // of the token, 3 leaves it at the start of the rest. With 0, or an unknown value such as 7,
    // the token is empty and the cursor stands on the delimiter.
    int mode;
    // 0 when the text ran out before a delimiter. The cursor is then at the end, and the token
    // holds all the text, or nothing in mode 0.
    int found;
    std::string token, rest;
};

TEST(Scan, TokenModes)
{
    // Each helper binds the delimiter and leaves the mode open, so that scanners with different
    // arguments fit one table column. The bound strings are literals, so keeping only their
    // pointers is enough.
    auto by_byte = [](int b) { return [b](TextCursor *c, int mode) { return Scan_UntilByte(c, b, mode); }; };
    auto by_set = [](const char *s) { return [s](TextCursor *c, int mode) { return Scan_UntilAnyOf(c, s, mode); }; };
    auto by_string = [](const char *s) { return [s](TextCursor *c, int mode) { return Scan_UntilString(c, s, mode); }; };
    auto by_string_nc = [](const char *s) {
        return [s](TextCursor *c, int mode) { return Scan_UntilStringNoCase(c, s, mode); };
    };
    auto by_class = [](uint32_t k) { return [k](TextCursor *c, int mode) { return Scan_UntilClass(c, k, mode); }; };
    auto line = [](TextCursor *c, int mode) { return Scan_UntilLineBreak(c, mode); };
    auto while_set = [](const char *s) { return [s](TextCursor *c, int mode) { return Scan_WhileAnyOf(c, s, mode); }; };
    const std::string crlf = "ab\r\ncd";

    // For the "while" rows the delimiter is the first byte outside the set: in "  \t x" that is
    // the x, which mode 1 consumes, mode 2 adds to the token and mode 3 leaves. CR LF counts as
    // one break, but in "ab\r\rcd" the first CR is a break alone and the second stays in the rest.
    const ScanCase cases[] = {
        {"byte", "ab,cd", by_byte(','), 1, 1, "ab", "cd"},
        {"byte", "ab,cd", by_byte(','), 2, 1, "ab,", "cd"},
        {"byte", "ab,cd", by_byte(','), 3, 1, "ab", ",cd"},
        {"byte", "ab,cd", by_byte(','), 0, 1, "", ",cd"},
        {"byte", "ab,cd", by_byte(','), 7, 1, "", ",cd"},
        {"byte absent", "ab,cd", by_byte(';'), 1, 0, "ab,cd", ""},
        {"byte absent", "ab,cd", by_byte(';'), 2, 0, "ab,cd", ""},
        {"byte absent", "ab,cd", by_byte(';'), 3, 0, "ab,cd", ""},
        {"byte absent", "ab,cd", by_byte(';'), 0, 0, "", ""},
        {"byte first", ",x", by_byte(','), 1, 1, "", "x"},
        {"set", "key=v;w", by_set(";="), 1, 1, "key", "v;w"},
        {"set absent", "key", by_set(";="), 2, 0, "key", ""},
        {"class", "abc 12", by_class(CC_DIGIT), 2, 1, "abc 1", "2"},
        {"string", "a--b--c", by_string("--"), 1, 1, "a", "b--c"},
        {"string", "a--b--c", by_string("--"), 2, 1, "a--", "b--c"},
        {"string", "a--b--c", by_string("--"), 3, 1, "a", "--b--c"},
        {"string", "a--b--c", by_string("--"), 0, 1, "", "--b--c"},
        {"string absent", "a-b", by_string("--"), 1, 0, "a-b", ""},
        {"string longer", "a", by_string("abc"), 3, 0, "a", ""},
        {"string empty", "abc", by_string(""), 1, 1, "", "abc"},
        {"string at end", "xyzabc", by_string("abc"), 1, 1, "xyz", ""},
        {"string nocase", "<a></SCRIPT>x", by_string_nc("</script>"), 1, 1, "<a>", "x"},
        {"string nocase absent", "</scrip", by_string_nc("</script>"), 3, 0, "</scrip", ""},
        {"crlf", crlf, line, 1, 1, "ab", "cd"},
        {"crlf", crlf, line, 2, 1, "ab\r\n", "cd"},
        {"lf", "ab\ncd", line, 2, 1, "ab\n", "cd"},
        {"cr cr", "ab\r\rcd", line, 1, 1, "ab", "\rcd"},
        {"lone cr at end", "ab\r", line, 2, 1, "ab\r", ""},
        {"no break", "abc", line, 1, 0, "abc", ""},
        {"while", "  \t x", while_set(" \t"), 1, 1, "  \t ", ""},
        {"while", "  \t x", while_set(" \t"), 2, 1, "  \t x", ""},
        {"while", "  \t x", while_set(" \t"), 3, 1, "  \t ", "x"},
        {"while to end", "   ", while_set(" "), 3, 0, "   ", ""},
    };
    for (const ScanCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " '" << c.text << "' mode " << c.mode);
        TextCursor cursor = cursor_over(c.text);
        EXPECT_EQ(c.scan(&cursor, c.mode), c.found);
        EXPECT_EQ(token_of(cursor), c.token);
        EXPECT_EQ(rest_of(cursor), c.rest);
        // Position and remaining must move together: their sum stays at the end of the text
        // whether or not the delimiter was found.
        EXPECT_EQ(cursor.position + cursor.remaining, c.text.data() + c.text.size());
    }
}

// These scanners take no mode and leave the byte that stopped them unread, so calls can be
// chained: "name", then the two blanks, then "=value", with ">" still in the rest.
TEST(Scan, ClassScannersAlwaysStop)
{
    std::string text = "name  =value>";
    TextCursor c = cursor_over(text);
    EXPECT_EQ(Scan_UntilClassOrSet(&c, CC_SPACE_OR_CONTROL, "=>"), 1);
    EXPECT_EQ(token_of(c), "name");
    EXPECT_EQ(Scan_WhileClass(&c, CC_BLANK), 1);
    EXPECT_EQ(token_of(c), "  ");
    EXPECT_EQ(rest_of(c), "=value>");
    // A null set is allowed; then the class alone decides where to stop.
    EXPECT_EQ(Scan_UntilClassOrSet(&c, CC_TAG_END, nullptr), 1);
    EXPECT_EQ(token_of(c), "=value");
    EXPECT_EQ(rest_of(c), ">");
    c = cursor_over(text);
    // Neither a digit nor ";" occurs, so the result is 0 and the token is the whole text.
    EXPECT_EQ(Scan_UntilClassOrSet(&c, CC_DIGIT, ";"), 0);
    EXPECT_EQ(token_of(c), text);
    EXPECT_EQ(c.remaining, 0);
}

// Delimiters before a token are skipped as a run, so the empty field in "ab,,cd" gives no token. A
// text with only delimiters left returns 0 and is used up.
TEST(Scan, NextToken)
{
    std::string text = " , ab,,cd ,";
    TextCursor c = cursor_over(text);
    std::vector<std::string> by_set;
    while (Scan_NextTokenBySet(&c, " ,"))
        by_set.push_back(token_of(c));
    EXPECT_EQ(by_set, (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(token_of(c), "cd");  // the failed call left the token alone
    EXPECT_EQ(c.remaining, 0);

    std::string spaces = " \t\r\n ";
    c = cursor_over(spaces);
    // A recognisable token is planted first, to show that a failed call moves the cursor to the
    // end but does not touch the token.
    c.token = "previous";
    c.token_length = 8;
    EXPECT_EQ(Scan_NextTokenByClass(&c, CC_SPACE_OR_CONTROL), 0);
    EXPECT_EQ(token_of(c), "previous");
    EXPECT_EQ(c.remaining, 0);
    EXPECT_EQ(c.position, spaces.data() + spaces.size());

    std::string words = "\tone two";
    c = cursor_over(words);
    EXPECT_EQ(Scan_NextTokenByClass(&c, CC_SPACE_OR_CONTROL), 1);
    EXPECT_EQ(token_of(c), "one");
    EXPECT_EQ(rest_of(c), " two");  // the delimiter is not consumed
    EXPECT_EQ(Scan_NextTokenByClass(&c, CC_SPACE_OR_CONTROL), 1);
    EXPECT_EQ(token_of(c), "two");
}

// This scan cuts from the end: position stays where it was, remaining shrinks to what lies before
// the last delimiter, and the token is the tail.
TEST(Scan, UntilLastByte)
{
    struct Case { int mode; int found; const char *remaining_text, *token; };
    // For "a/b/c" the last slash goes to neither side in mode 1, to the token in mode 2 and to the
    // remaining text in mode 3. Mode 0 keeps "/c" as the token but sets remaining to 0.
    const Case cases[] = {
        {1, 1, "a/b", "c"}, {2, 1, "a/b", "/c"}, {3, 1, "a/b/", "c"}, {0, 1, "", "/c"},
    };
    const std::string text = "a/b/c";
    for (const Case &c : cases) {
        TextCursor cursor = cursor_over(text);
        EXPECT_EQ(Scan_UntilLastByte(&cursor, '/', c.mode), c.found);
        EXPECT_EQ(cursor.position, text.data());
        EXPECT_EQ(rest_of(cursor), c.remaining_text) << c.mode;
        EXPECT_EQ(token_of(cursor), c.token) << c.mode;
    }
    TextCursor cursor = cursor_over(text);
    EXPECT_EQ(Scan_UntilLastByte(&cursor, '?', 1), 0);
    EXPECT_EQ(cursor.remaining, 0);
    EXPECT_EQ(token_of(cursor), text);
}

// The skip search against memmem, over a small alphabet so that matches and
// near-misses are frequent, with patterns longer than 256 bytes too.
TEST(Scan, UntilStringAgreesWithMemmem)
{
    // The fixed seed makes a failing round repeatable; the round number is printed with the
    // failure.
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; round++) {
        int alphabet = 2 + round % 3;
        // Every 50th round uses a pattern of 255 to 294 bytes in a text of up to 899; the others
        // use 1 to 6 bytes in up to 39. The long ones straddle the 256-byte mark.
        size_t m = round % 50 == 0 ? 255 + rng() % 40 : 1 + rng() % 6;
        std::string text(rng() % (round % 50 == 0 ? 900 : 40), 'a');
        std::string pattern(m, 'a');
        for (char &ch : text)
            ch = static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % alphabet);
        for (char &ch : pattern)
            ch = static_cast<char>('a' + rng() % alphabet);
        // The size check comes first because text.size() - m is unsigned and would wrap for a
        // pattern longer than the text.
        if (round % 4 == 0 && text.size() >= m)  // plant an occurrence
            text.replace(rng() % (text.size() - m + 1), m, pattern);

        // The pattern is lower case already, so folding the text alone lets memmem act as the
        // oracle for the search without case. Folding is byte for byte, so offsets in the folded
        // copy hold for the original, which is what the scanner gets.
        std::string folded = text;
        for (char &ch : folded)
            ch = static_cast<char>(LowerCaseTable[static_cast<uint8_t>(ch)]);
        for (int nocase = 0; nocase < 2; nocase++) {
            const std::string &hay = nocase ? folded : text;
            const void *hit = memmem(hay.data(), hay.size(), pattern.data(), m);
            TextCursor c = cursor_over(text);
            int found = nocase ? Scan_UntilStringNoCase(&c, pattern.c_str(), 3)
                               : Scan_UntilString(&c, pattern.c_str(), 3);
            // Mode 3 leaves the cursor on the match, so its distance from the start is the match
            // offset; without a match it is the text's length.
            size_t expected = hit ? static_cast<const char *>(hit) - hay.data() : text.size();
            ASSERT_EQ(found, hit != nullptr) << round;
            ASSERT_EQ(static_cast<size_t>(c.position - text.data()), expected) << round;
        }
    }
}

// ---- Number formatting ----

std::string formatted(int32_t (*f)(char *, int32_t), int32_t v)
{
    char out[40];
    int32_t n = f(out, v);
    // With a null buffer the formatter only measures, and must report the length it really wrote.
    EXPECT_EQ(f(nullptr, v), n);
    return std::string(out, n);
}

TEST(Num, FormattingAgreesWithPrintf)
{
    const int64_t values[] = {0, 1, -1, 9, 10, 15, 16, 255, 256, 12345, -98765, INT32_MAX, INT32_MIN,
                              UINT32_MAX, 0x80000000LL, 4096};
    char expected[40], out[40];
    for (int64_t v : values) {
        // Each value is tested both as signed and as unsigned 32 bits: UINT32_MAX becomes -1 here
        // and 4294967295 below.
        int32_t s = static_cast<int32_t>(v);
        uint32_t u = static_cast<uint32_t>(v);
        std::snprintf(expected, sizeof expected, "%d", s);
        EXPECT_EQ(formatted(Str_FromInt, s), expected);
        std::snprintf(expected, sizeof expected, "%u", u);
        // The call fills the buffer while the arguments are evaluated, before the string
        // constructor copies from it, so using out in both places is well ordered.
        EXPECT_EQ(std::string(out, Str_FromUInt(out, u)), expected);
        std::snprintf(expected, sizeof expected, "%x", u);
        EXPECT_EQ(std::string(out, Str_FromUIntHex(out, u, 0)), expected);
        std::snprintf(expected, sizeof expected, "%X", u);
        EXPECT_EQ(std::string(out, Str_FromUIntHex(out, u, 1)), expected);
        // At least two digits: 10 gives "0a", while 256 stays "100".
        std::snprintf(expected, sizeof expected, "%02x", u);
        EXPECT_EQ(std::string(out, Str_FromUIntHexPadded(out, u, 0)), expected);
        // The expected text is in lower case, but the length is the same for both cases.
        EXPECT_EQ(Str_FromUIntHexPadded(nullptr, u, 1), static_cast<int32_t>(std::strlen(expected)));
        // Every radix reads back through strtol.
        for (int radix = 2; radix <= 36; radix++) {
            // The longest result is INT32_MIN in radix 2: a minus sign and 32 digits, 33
            // characters, which with the NUL added below fits the 40-byte buffer.
            int32_t n = Str_FromIntRadix(out, s, radix);
            ASSERT_EQ(Str_FromIntRadix(nullptr, s, radix), n);
            out[n] = 0;
            EXPECT_EQ(std::strtol(out, nullptr, radix), s) << out << " radix " << radix;
        }
    }
    // The filler shows that a refused radix, here 37 with 36 the highest allowed, returns 0 and
    // leaves the buffer's first byte alone.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(Str_FromIntRadix(out, 5, 37), 0);
    EXPECT_EQ(out[0], '#');
    // Negative numbers are written as a sign and a magnitude, not as their two's complement bits.
    EXPECT_EQ(std::string(out, Str_FromIntRadix(out, -255, 16)), "-ff");

    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(std::string(out, Str_ToHex(out, bytes, 4, 0)), "000fa5ff");
    EXPECT_EQ(std::string(out, Str_ToHex(out, bytes, 4, 1)), "000FA5FF");
    EXPECT_EQ(Str_ToHex(nullptr, bytes, 4, 0), 8);
    EXPECT_EQ(Str_ToHex(out, bytes, 0, 0), 0);
}

// ---- Number parsing: strtol and strtoul as the oracle ----

int32_t clamp32(long v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

// glibc's end pointer, adapted: where glibc reads the "0" of a "0x" prefix
// with no digit behind it, nothing counts as read here.
size_t oracle_end(const char *text, const char *end, int radix)
{
    size_t at = end - text;
    // For "0xg" in radix 16 strtol stops at 1, behind the "0", and this turns it into 0. For
    // "0x0x1" it stops at 3, before the second x, but a hexadecimal digit follows that x, so 3
    // stands. Reading text[at + 1] stays in bounds, because text[at] is an x and so not the
    // terminator.
    if (at > 0 && text[at - 1] == '0' && (text[at] == 'x' || text[at] == 'X') && (radix == 16 || radix == 0) &&
        (at == 1 || !std::isxdigit(static_cast<unsigned char>(text[at - 2]))) && !std::isxdigit(static_cast<unsigned char>(text[at + 1])))
        return 0;
    return at;
}

TEST(Num, ParseAgreesWithStrtol)
{
    const char *inputs[] = {
        "0", "7", "42", "-42", "+42", "  \t-17abc", "2147483647", "2147483648", "-2147483648",
        "-2147483649", "99999999999999999999999", "-99999999999999999999999", "0x1A", "-0x1a",
        "0X7fffffff", "0x80000000", "0x", "0xg", "-0x", "017", "08", "0", "", "-", "+", " ", "z",
        "Zz", "101", "777777777777", "4294967295", "4294967296", "ffffffff", "100000000", "- 5",
        "+-5", "12 34", "0x0x1",
    };
    const int radixes[] = {0, 2, 8, 10, 16, 36};
    for (const char *input : inputs)
        for (int radix : radixes) {
            SCOPED_TRACE(testing::Message() << "'" << input << "' radix " << radix);
            int32_t n = static_cast<int32_t>(std::strlen(input));
            char *oracle_end_ptr;
            // The oracle needs a long wider than 32 bits, so that "2147483648" arrives unclipped
            // and clamp32 sets the limit.
            long expected = std::strtol(input, &oracle_end_ptr, radix);
            const char *end = nullptr;
            // Starts at an impossible value, so a parser that forgot to store the count would be
            // noticed.
            int32_t remaining = -1;
            EXPECT_EQ(Num_ParseInt(input, n, &end, &remaining, radix), clamp32(expected));
            size_t at = oracle_end(input, oracle_end_ptr, radix);
            EXPECT_EQ(static_cast<size_t>(end - input), at);
            EXPECT_EQ(remaining, n - static_cast<int32_t>(at));

            if (radix == 0 || std::strchr(input, '-'))
                continue;  // unsigned parsing has no automatic radix and no minus sign
            unsigned long uexpected = std::strtoul(input, &oracle_end_ptr, radix);
            // "ffffffff" in radix 16 keeps its full value here, while the signed parse above
            // clamps it to INT32_MAX; 4294967296 clamps to 0xffffffff.
            uint32_t clamped = uexpected > 0xffffffffUL ? 0xffffffffu : static_cast<uint32_t>(uexpected);
            EXPECT_EQ(Num_ParseUInt(input, n, &end, &remaining, radix), clamped);
            at = oracle_end(input, oracle_end_ptr, radix);
            EXPECT_EQ(static_cast<size_t>(end - input), at);
            EXPECT_EQ(remaining, n - static_cast<int32_t>(at));
        }
}

TEST(Num, ParseEdges)
{
    const char *end;
    int32_t remaining;
    // Both out pointers may be null. Radix 0 takes the base from the prefix, after blanks and
    // sign: 0x1A is 26, and the leading 0 of "017" below means octal, 15.
    EXPECT_EQ(Num_ParseInt("  -0x1A", 7, nullptr, nullptr, 0), -26);
    EXPECT_EQ(Num_ParseInt("017", 3, nullptr, nullptr, 0), 15);
    const char *hex = "0x";
    EXPECT_EQ(Num_ParseInt(hex, 2, &end, &remaining, 16), 0);
    // A bare prefix is not a number: the end goes back to the start and both characters count as
    // unread.
    EXPECT_EQ(end, hex);
    EXPECT_EQ(remaining, 2);
    EXPECT_EQ(Num_ParseInt("2147483648", 10, nullptr, nullptr, 10), 0x7fffffff);
    EXPECT_EQ(Num_ParseInt("-2147483649", 11, nullptr, nullptr, 10), INT32_MIN);
    EXPECT_EQ(Num_ParseUInt("4294967296", 10, nullptr, nullptr, 10), 0xffffffffu);
    // The length bounds the reading, not a NUL.
    EXPECT_EQ(Num_ParseInt("12345", 3, &end, &remaining, 10), 123);
    EXPECT_EQ(remaining, 0);
    // In radix 10 the x is no digit, so only the "0" is read.
    EXPECT_EQ(Num_ParseUInt("0x10", 4, nullptr, nullptr, 10), 0u);
    for (int b = 0; b < 256; b++) {
        char one[2] = {static_cast<char>(b), 0};
        char *stop;
        long v = std::strtol(one, &stop, 36);
        // strtol having consumed the one byte means that it is a digit in radix 36, in either
        // case: "7" gives 7, "z" and "Z" give 35. Other bytes must give -1.
        int expected = (stop == one + 1 && b != '+' && b != '-') ? static_cast<int>(v) : -1;
        EXPECT_EQ(Num_DigitValue(static_cast<uint8_t>(b)), expected) << b;
    }
}

TEST(Num, MultiByteInteger)
{
    uint32_t value = 0;
    // Seven bits a byte, highest group first, and a set top bit means that another byte follows:
    // 0x81 0x01 is 1 * 128 + 1 = 129.
    const uint8_t two[] = {0x81, 0x01};
    EXPECT_EQ(Num_ReadMultiByteUInt(two, 2, &value), 2);
    EXPECT_EQ(value, 129u);
    // The only byte announces a successor that the length does not cover, so the read fails with
    // -1 rather than going past the end.
    const uint8_t cut[] = {0x80};
    EXPECT_EQ(Num_ReadMultiByteUInt(cut, 1, &value), -1);
    EXPECT_EQ(Num_ReadMultiByteUInt(two, 0, &value), -1);
    // Round trips of encoded values, with a byte after the number.
    for (uint32_t v : {0u, 0x7fu, 0x80u, 0x3fffu, 0x4000u, 0x0fffffffu, 0xffffffffu}) {
        uint8_t encoded[8];
        int n = 0;
        // A group is written once anything at or above it is set, which drops leading zero groups
        // but keeps inner ones: 0x4000 becomes 0x81 0x80 0x00.
        for (int shift = 28; shift > 0; shift -= 7)
            if (v >> shift)
                encoded[n++] = static_cast<uint8_t>(0x80 | ((v >> shift) & 0x7f));
        encoded[n++] = static_cast<uint8_t>(v & 0x7f);
        // This byte must not be read: the result has to be n, although n + 1 bytes are offered.
        encoded[n] = 0x55;
        EXPECT_EQ(Num_ReadMultiByteUInt(encoded, n + 1, &value), n);
        EXPECT_EQ(value, v);
    }
}

// ---- Percent escaping: Python's urllib.parse as the oracle ----

std::string to_hex(const std::string &bytes)
{
    std::string out(bytes.size() * 2, '0');
    Str_ToHex(out.data(), bytes.data(), static_cast<int32_t>(bytes.size()), 0);
    return out;
}

// Runs a Python expression over the bytes (bound to b) and returns its bytes.
std::string python_bytes(const std::string &expression, const std::string &input)
{
    // The bytes travel as hexadecimal digits both ways, so quotes, NULs and bytes above 0x7f
    // cannot upset the shell or the pipe. The expression sits inside double quotes, so a double
    // quote within it needs a backslash.
    std::string command = "python3 -c \"import sys, urllib.parse; b = bytes.fromhex('" + to_hex(input) +
                          "'); sys.stdout.buffer.write(bytes(" + expression + ").hex().encode())\"";
    int status;
    std::string hex = CommandOutput(command, &status);
    if (status != 0)
        return "<python failed>";
    std::string out;
    // Two digits make one byte; the bound i + 1 keeps the read inside the text even for an odd
    // length.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(Num_ParseUInt(hex.data() + i, 2, nullptr, nullptr, 16));
    return out;
}

std::string escaped(const std::string &in, int upper)
{
    int32_t n = static_cast<int32_t>(in.size());
    // Measures with a null output, then writes into a string of exactly that size; the second call
    // must agree with the first.
    std::string out(Str_PercentEscape(nullptr, in.data(), n, upper), '\0');
    EXPECT_EQ(Str_PercentEscape(out.data(), in.data(), n, upper), static_cast<int32_t>(out.size()));
    return out;
}

std::string unescaped(const std::string &in)
{
    int32_t n = static_cast<int32_t>(in.size());
    std::string out(Str_PercentUnescape(nullptr, in.data(), n), '\0');
    EXPECT_EQ(Str_PercentUnescape(out.data(), in.data(), n), static_cast<int32_t>(out.size()));
    return out;
}

TEST(Percent, EscapeAgreesWithUrllibQuote)
{
    std::string all;
    for (int b = 0; b < 256; b++)
        all += static_cast<char>(b);
    all += "a b~";
    // quote would escape ! ' ( ) * by default, while the escaper leaves them alone, so they are
    // passed as safe.
    std::string expected = python_bytes("urllib.parse.quote(b, safe=\\\"!'()*\\\").encode()", all);
    EXPECT_EQ(escaped(all, 1), expected);
    std::string lower = expected;
    // Only the two digits after each "%" change case; letters that were never escaped must keep
    // theirs. A "%" of the input has itself become "%25", so every "%" here starts an escape.
    for (size_t i = 0; i < lower.size(); i++)
        if (lower[i] == '%') {
            lower[i + 1] = static_cast<char>(LowerCaseTable[static_cast<uint8_t>(lower[i + 1])]);
            lower[i + 2] = static_cast<char>(LowerCaseTable[static_cast<uint8_t>(lower[i + 2])]);
        }
    EXPECT_EQ(escaped(all, 0), lower);
    EXPECT_EQ(escaped("a b~", 0), "a%20b~");
    EXPECT_EQ(Str_PercentEscape(nullptr, "abc", 0, 0), 0);
}

TEST(Percent, UnescapeAgreesWithUrllibUnquote)
{
    // A malformed escape gives up only its "%", and reading resumes at the next byte: in "%%41"
    // the second "%" still starts an escape, giving "%A", and "%4%41" gives "%4A".
    const struct { const char *in, *out; } cases[] = {
        {"%41%4", "A%4"}, {"%zz", "%zz"}, {"%4z", "%4z"}, {"%", "%"}, {"a%2", "a%2"},
        {"%%41", "%A"}, {"%4%41", "%4A"}, {"%e2%82%AC", "\xe2\x82\xac"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(unescaped(c.in), c.out) << c.in;
    // The length is given because the result starts with a NUL.
    EXPECT_EQ(unescaped("%00x"), std::string("\0x", 2));
    EXPECT_EQ(Str_PercentUnescape(nullptr, "%41", 0), 0);

    // Random texts dense in "%" and hexadecimal digits.
    std::mt19937 rng(5);
    // "|" is left out because it separates the texts for Python. An escape such as "%7c" may still
    // produce one, which does no harm, as the joined results are compared whole and never split
    // again.
    const char alphabet[] = "%%%0123456789abcdefABCDEFgz \x80";
    std::string joined, separator = "|";
    std::vector<std::string> texts;
    for (int i = 0; i < 300; i++) {
        std::string t(rng() % 12, 'x');
        for (char &ch : t)
            ch = alphabet[rng() % (sizeof alphabet - 1)];
        texts.push_back(t);
        // The separator follows every text, the last one too, so the split ends in an empty part
        // that [:-1] drops.
        joined += t + separator;
    }
    // One Python run: unquote each text and join with the separator.
    std::string expected = python_bytes(
        "b'|'.join(urllib.parse.unquote_to_bytes(t) for t in b.split(b'|')[:-1]) + b'|'", joined);
    std::string mine;
    for (const std::string &t : texts)
        mine += unescaped(t) + separator;
    EXPECT_EQ(mine, expected);
}

TEST(Text, CollapseSpace)
{
    // A run of blanks or control bytes, 0x7f included, becomes one space, also at the ends, where
    // nothing is trimmed. Byte 0xa0 is not a space here and passes through.
    const struct { std::string in, out; } cases[] = {
        {"  a \t b ", " a b "}, {"", ""}, {"ab", "ab"}, {"\x01\x7f\r\n", " "}, {"a\xa0 b", "a\xa0 b"},
    };
    for (const auto &c : cases) {
        int32_t n = static_cast<int32_t>(c.in.size());
        std::string out(Str_CollapseSpace(nullptr, c.in.data(), n), '\0');
        EXPECT_EQ(Str_CollapseSpace(out.data(), c.in.data(), n), static_cast<int32_t>(out.size()));
        EXPECT_EQ(out, c.out) << c.in;
    }
}

class ConvertBuilderTest : public EngineTest {};

TEST_F(ConvertBuilderTest, NumberAndUnescapeAppends)
{
    HeapDebugMoveAll = 1;
    HandleString s = HStr_Create("v=", 2);
    ASSERT_TRUE(s);
    StrBuf buffer;
    StrBuf_Begin(s, &buffer);
    // The appends add up to "v=" + "-2147483648" + "0A" + "beef" + " a%2": hexadecimal is padded
    // to two digits, the last argument picks upper case, and the incomplete "%2" is kept as it is.
    EXPECT_EQ(StrBuf_AppendInt(s, &buffer, INT32_MIN), 1);
    EXPECT_EQ(StrBuf_AppendHex(s, &buffer, 0xa, 1), 1);
    EXPECT_EQ(StrBuf_AppendHex(s, &buffer, 0xbeef, 0), 1);
    EXPECT_EQ(StrBuf_AppendUnescaped(s, &buffer, "%20a%2", 6), 1);
    StrBuf_End(s, &buffer);
    // The block is read as a C string, so the finished buffer must end in a NUL.
    EXPECT_EQ(std::string(static_cast<const char *>(s->block)), "v=-21474836480Abeef a%2");
    Heap_FreeHandleAndBlock(s);
    // The flag is global and would otherwise stay on for later tests.
    HeapDebugMoveAll = 0;
}

// ---- Rectangles ----

TEST(Rect, Edges)
{
    // Left and top edges belong to a rectangle, right and bottom ones do not: this one covers 0 to
    // 9 both ways, so x = 10 is outside.
    Rect a = {0, 0, 10, 10};
    EXPECT_TRUE(Rect_ContainsPoint(&a, 0, 9));
    EXPECT_FALSE(Rect_ContainsPoint(&a, 10, 5));
    EXPECT_FALSE(Rect_ContainsPoint(&a, 5, 10));
    Rect inner = {0, 5, 10, 5}, outside = {5, 5, 6, 1};
    EXPECT_TRUE(Rect_Contains(&a, &inner));
    EXPECT_FALSE(Rect_Contains(&a, &outside));

    // The two share only the line x = 10 and no cell, so they do not intersect; the output starts
    // nonzero to show that it gets cleared.
    Rect touching = {10, 0, 5, 5}, out = {1, 1, 1, 1};
    EXPECT_EQ(Rect_Intersect(&a, &touching, &out), 0);
    EXPECT_EQ(out, (Rect{0, 0, 0, 0}));
    // Spans x 8 to 13 and y -2 to 3, so the part inside a is x 8 to 10 and y 0 to 3.
    Rect overlapping = {8, -2, 5, 5};
    EXPECT_EQ(Rect_Intersect(&a, &overlapping, &out), 1);
    EXPECT_EQ(out, (Rect{8, 0, 2, 3}));
    EXPECT_EQ(Rect_Intersect(&a, &overlapping, nullptr), 1);

    // A rectangle with no width or height adds nothing to a union; otherwise this one would
    // stretch the result to -50.
    Rect flat = {-50, -50, 0, 70};
    EXPECT_EQ(Rect_Union(&a, &flat, &out), 1);
    EXPECT_EQ(out, a);
    EXPECT_EQ(Rect_Union(&flat, &a, &out), 1);
    EXPECT_EQ(out, a);
    Rect flat2 = {3, 3, 4, 0};
    EXPECT_EQ(Rect_Union(&flat, &flat2, &out), 0);
    EXPECT_EQ(out, (Rect{0, 0, 0, 0}));
    EXPECT_EQ(Rect_Union(&a, &overlapping, &out), 1);
    EXPECT_EQ(out, (Rect{0, -2, 13, 12}));

    Rect pieces[4];
    // The hole spans 2 to 6 both ways, and the four pieces run around it like a pinwheel. Their
    // areas 12 + 24 + 16 + 32 make 84, which is 100 less the 16 of the hole.
    Rect hole = {2, 2, 4, 4};
    ASSERT_EQ(Rect_Subtract(&a, &hole, pieces), 4);
    EXPECT_EQ(pieces[0], (Rect{0, 0, 6, 2}));
    EXPECT_EQ(pieces[1], (Rect{6, 0, 4, 6}));
    EXPECT_EQ(pieces[2], (Rect{0, 2, 2, 8}));
    EXPECT_EQ(pieces[3], (Rect{2, 6, 8, 4}));
    ASSERT_EQ(Rect_Subtract(&a, &touching, pieces), 1);
    EXPECT_EQ(pieces[0], a);
    Rect cover = {-1, -1, 20, 20};
    EXPECT_EQ(Rect_Subtract(&a, &cover, pieces), 0);
}

// Random subtractions checked cell by cell: the pieces lie in a, miss b,
// do not overlap, and cover every cell of a outside b.
TEST(Rect, SubtractCoversExactlyTheDifference)
{
    std::mt19937 rng(9);
    for (int round = 0; round < 2000; round++) {
        Rect a = {int32_t(rng() % 8), int32_t(rng() % 8), int32_t(1 + rng() % 8), int32_t(1 + rng() % 8)};
        // The cast comes before the - 2 because the generator's result is unsigned and would wrap.
        // Both rectangles stay within -2 to 17, so the grid below surrounds them.
        Rect b = {int32_t(rng() % 12) - 2, int32_t(rng() % 12) - 2, int32_t(1 + rng() % 8), int32_t(1 + rng() % 8)};
        Rect pieces[4];
        int count = Rect_Subtract(&a, &b, pieces);
        ASSERT_GE(count, 0);
        ASSERT_LE(count, 4);
        for (int x = -3; x < 20; x++)
            for (int y = -3; y < 20; y++) {
                // Counts the pieces that hold the cell. Requiring exactly 1 or 0 finds gaps,
                // overlaps and spill into b in one comparison.
                int covered = 0;
                for (int i = 0; i < count; i++)
                    covered += Rect_ContainsPoint(&pieces[i], x, y);
                int expected = Rect_ContainsPoint(&a, x, y) && !Rect_ContainsPoint(&b, x, y);
                ASSERT_EQ(covered, expected) << "a " << a << " b " << b << " at " << x << "," << y;
            }
    }
}

// ---- Bit sets and text windows ----

TEST(BitSet, Ops)
{
    uint8_t bits[2] = {0, 0};
    // Twelve bits in two bytes: numbers 0 to 11 are valid, and the top four bits of the second
    // byte are not part of the set.
    BitSet set = {12, bits};
    struct Case { int32_t n; int op, result; };
    // The rows run in order on the same set. Setting and clearing return 1 only when the bit
    // changes, so a repeat gives 0, as do numbers out of range and the unknown operation 3.
    const Case cases[] = {
        {9, BITSET_TEST, 0}, {9, BITSET_SET, 1}, {9, BITSET_SET, 0}, {9, BITSET_TEST, 1},
        {0, BITSET_SET, 1}, {11, BITSET_SET, 1}, {12, BITSET_SET, 0}, {-1, BITSET_TEST, 0},
        {9, 3, 0}, {9, BITSET_CLEAR, 1}, {9, BITSET_CLEAR, 0}, {9, BITSET_TEST, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BitSet_Op(&set, c.n, c.op), c.result) << c.n << " op " << c.op;
    // Bits count from the lowest of each byte: bit 0 is 0x01 in the first, bit 11 is 0x08 in the
    // second, and bit 9 has been cleared again.
    EXPECT_EQ(bits[0], 0x01);
    EXPECT_EQ(bits[1], 0x08);
}

TEST(TextWindow, Seek)
{
    // Ten bytes with the position at 4 and the window's end at 8; seeking is limited by that end,
    // not by the ten bytes.
    TextWindow w = {"0123456789", 10, 4, 8};
    struct Case { int32_t offset; int whence; int32_t result; };
    // Each row starts from the position the one before it left. Offsets count from the start for
    // 0, from the position for 1 and from the end for 2, and the result is held within 0 to 8; an
    // unknown origin gives 0. In the last row the huge offset is added to position 0 and stops at
    // 8.
    const Case cases[] = {
        {3, 0, 3}, {2, 1, 5}, {-9, 1, 0}, {-2, 2, 6}, {5, 2, 8}, {20, 0, 8}, {-1, 0, 0}, {100, 7, 0},
        {INT32_MAX, 1, 8},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Buf_Seek(&w, c.offset, c.whence), c.result) << c.offset << " " << c.whence;
        EXPECT_EQ(w.position, c.result);
    }
}

}  // namespace
