// number_text.cpp: the script engine's number readers and writers.
#include "engine/script/number_text.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/base/strings.h"
#include "engine/base/text_scan.h"

namespace {

// Converts between script numbers and text, in both directions. The readers skip white space in
// the given charset, take a sign, gather digits and store a typed TextNumber through
// TextNumber_Make, except that they set negative zero, NaN and some other results directly.
// Decimal digits go through DigitCollector to ReadDecimal, so they are rounded once, at the end.
// The writers first get a run of digits and a point position, from the shortest round-trip
// conversion or from GenerateDigits, and then lay them out with sign, point and exponent. Nothing
// is kept between calls; results go into the caller's buffers.
const char kDigitAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";

enum : int32_t {
    // Significant decimal digits the correctly rounded reader keeps; one
    // sticky digit stands for any non-zero digits after them. 768 digits
    // decide the rounding of every double.
    DECIMAL_KEEP_DIGITS = 780,
    // The reader's decimal exponent is clamped to this magnitude, far past
    // where every text is zero or infinite.
    DECIMAL_EXPONENT_CLAMP = 100000,
    // Beyond this many significant digits the generator rounds only odd
    // last digits.
    GENERATOR_LONG_DIGITS = 15,
    // The largest radix exponent the power search reaches.
    GENERATOR_MAX_EXPONENT = 1024,
    GENERATOR_MIN_EXPONENT = -1074,
};

const double kLargestPowerCap = 1.7976931348623158e307;   // 0.1 of the largest double
const double kFixedLimit = 1e21;   // toFixed from here on writes the text form

bool IsSpaceByte(uint8_t b) { return Char_Is(b, CC_SPACE); }

int32_t TwoByteSpace(const uint8_t *b, int32_t length, uint8_t first, uint8_t second)
{
    return length >= 2 && b[0] == first && b[1] == second ? 2 : 0;
}

// Matches the UTF-8 bytes of the characters that Script_UnicodeSpaceClass puts in class 1, so the
// two lists must change together. A sequence cut short by length gives 0.
int32_t Utf8SpaceLength(const uint8_t *b, int32_t length)
{
    if (length >= 2 && b[0] == 0xC2 && b[1] == 0xA0)
        return 2;
    if (length < 3)
        return 0;
    if (b[0] == 0xE1 && b[1] == 0x9A && b[2] == 0x80)
        return 3;
    // Covers U+2000 to U+200B and U+202F. The line terminators U+2028 and U+2029 share the first
    // two bytes but end in A8 and A9, so they are not matched.
    if (b[0] == 0xE2 && b[1] == 0x80 && (b[2] <= 0x8B || b[2] == 0xAF) && b[2] >= 0x80)
        return 3;
    if (b[0] == 0xE2 && b[1] == 0x81 && b[2] == 0x9F)
        return 3;
    if (b[0] == 0xE3 && b[1] == 0x80 && b[2] == 0x80)
        return 3;
    return 0;
}

// Any other charset: the character converted to UCS-2 and classed.
int32_t OtherSpaceLength(const char *bytes, int32_t length, CharsetId charset)
{
    int32_t n = Charset_CharLength(bytes, length, charset);
    if (n <= 0)
        return 0;
    DecodedChar c;
    if (Charset_DecodeChar(&c, bytes, n, charset) <= 0 || !Charset_RecodeChar(&c, CHARSET_UCS2) ||
        c.length != 2)
        return 0;
    uint32_t code = (uint32_t)c.bytes[0] << 8 | c.bytes[1];
    // Line terminators are class 2 and therefore give 0 here. The length returned is that of the
    // character in its own charset, not of its UCS-2 form.
    return Script_UnicodeSpaceClass(code) == 1 ? n : 0;
}

void SetEnd(const char *at, int32_t left, const char **end, int32_t *remaining)
{
    if (end)
        *end = at;
    if (remaining)
        *remaining = left;
}

// Reads the decimal value digits x 10^exponent correctly rounded (digits
// hold no leading zeros, at most DECIMAL_KEEP_DIGITS + 1 bytes).
double ReadDecimal(const char *digits, int32_t count, int64_t exponent)
{
    if (count == 0)
        return 0.0;
    // With at most 781 digits, an exponent this far out cannot be brought back into the range of a
    // double, so clamping leaves the result as it was and bounds the text: 781 digits, the 'e' and
    // "-100000" fit in the buffer.
    if (exponent > DECIMAL_EXPONENT_CLAMP)
        exponent = DECIMAL_EXPONENT_CLAMP;
    if (exponent < -DECIMAL_EXPONENT_CLAMP)
        exponent = -DECIMAL_EXPONENT_CLAMP;
    char text[DECIMAL_KEEP_DIGITS + 16];
    memcpy(text, digits, count);
    int32_t n = count;
    text[n++] = 'e';
    auto written = std::to_chars(text + n, text + sizeof text, (long long)exponent);
    double value = 0.0;
    auto read = std::from_chars(text, written.ptr, value, std::chars_format::scientific);
    // from_chars leaves value untouched when out of range, so the position of the decimal point
    // tells overflow from underflow: "1" with exponent 400 gives 401 and infinity, with exponent
    // -400 it gives -399 and zero.
    if (read.ec == std::errc::result_out_of_range)
        return count + exponent > 0 ? HUGE_VAL : 0.0;
    return value;
}

// Collects significant digits: leading zeros dropped, the first
// DECIMAL_KEEP_DIGITS kept and a sticky '1' for any non-zero rest.
struct DigitCollector {
    char digits[DECIMAL_KEEP_DIGITS + 1];
    int32_t count = 0;
    int64_t dropped = 0;   // digits after the kept ones (a power of ten each)
    bool sticky = false;

    void Add(int d)
    {
        // A leading zero adds nothing to the digits, yet in a fraction it still counts towards the
        // caller's scale: "0.05" keeps the single digit 5 and is read with exponent -2.
        if (count == 0 && d == 0)
            return;
        if (count < DECIMAL_KEEP_DIGITS) {
            digits[count++] = (char)('0' + d);
            return;
        }
        dropped++;
        sticky = sticky || d != 0;
    }
    // The value times 10^exponent, correctly rounded.
    double Read(int64_t exponent)
    {
        int32_t n = count;
        int64_t e = exponent + dropped;
        // The extra digit stands one place below the kept ones, hence the lowered exponent: with 3
        // digits dropped, the kept digits D become D1 x 10^2 instead of D x 10^3. It keeps a text
        // just above a halfway point from being rounded as an exact tie. The array has one spare
        // byte for it, and count stays unchanged.
        if (sticky) {
            digits[n++] = '1';
            e--;
        }
        return ReadDecimal(digits, n, e);
    }
};

// The generator's rounding rule: 1 when the digits round up.
int RoundsUp(int32_t n, int last, int next, int radix)
{
    if (n < GENERATOR_LONG_DIGITS)
        return 2 * next >= radix;
    if (last & 1)
        return 2 * next >= radix || (last == radix - 1 && next >= 1);
    return last == radix - 1 && next >= 1;
}

// Writes n digits of x from the power p down, then rounds by the next digit.
// Returns 1 when a carry ran out of the first digit.
int GenerateDigits(double x, double p, int radix, int32_t n, int rule_digits, char *digits)
{
    double inverse = 1.0 / p;
    int last = 0;
    for (int32_t i = 0; i < n; i++) {
        int d = (int)(inverse * x);
        // Floating-point error in the product can push the quotient just outside the digit range,
        // and an unclamped value would index past the alphabet.
        d = d < 0 ? 0 : d >= radix ? radix - 1 : d;
        digits[i] = kDigitAlphabet[d];
        last = d;
        x = (x - d * p) * radix;
    }
    int next = (int)(x / p);
    if (!RoundsUp(rule_digits, last, next, radix))
        return 0;
    // The carry runs leftwards through the highest digits: "199" becomes "200". If it leaves the
    // first digit, "999" becomes "100" and the caller must raise the point by one. With n = 0 the
    // loop is skipped and a single '1' is still written.
    for (int32_t i = n - 1; i >= 0; i--) {
        if (digits[i] == kDigitAlphabet[radix - 1]) {
            digits[i] = '0';
            continue;
        }
        digits[i] = kDigitAlphabet[Num_DigitValue((uint8_t)digits[i]) + 1];
        return 0;
    }
    digits[0] = '1';
    return 1;
}

// Writes the exponent in decimal with an explicit sign; to_chars supplies only the minus. The
// caller must have room for 16 bytes from out.
int32_t WriteExponent(char *out, int32_t exponent)
{
    int32_t n = 0;
    out[n++] = 'e';
    if (exponent >= 0)
        out[n++] = '+';
    auto r = std::to_chars(out + n, out + 16, exponent);
    return (int32_t)(r.ptr - out);
}

// The text form's layout of k digits with point position p (value
// 0.d1...dk x radix^p): exponential when p > 21 or p < -5.
int32_t LayOut(const char *digits, int32_t k, int32_t p, char *out)
{
    int32_t n = 0;
    if (p > 21 || p < -5) {
        out[n++] = digits[0];
        if (k > 1) {
            out[n++] = '.';
            memcpy(out + n, digits + 1, k - 1);
            n += k - 1;
        }
        return n + WriteExponent(out + n, p - 1);
    }
    if (p >= k) {
        memcpy(out, digits, k);
        n = k;
        for (int32_t i = 0; i < p - k; i++)
            out[n++] = '0';
    } else if (p < 1) {
        out[n++] = '0';
        out[n++] = '.';
        for (int32_t i = 0; i < -p; i++)
            out[n++] = '0';
        memcpy(out + n, digits, k);
        n += k;
    } else {
        memcpy(out, digits, p);
        n = p;
        out[n++] = '.';
        memcpy(out + n, digits + p, k - p);
        n += k - p;
    }
    return n;
}

// The shortest radix-10 digits that read back to x > 0 (finite): the count,
// with the point position in *point.
int32_t ShortestDigits(double x, int32_t *point, char *digits)
{
    char text[NUMBER_TEXT_BUFFER];
    auto r = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
    int32_t k = 0;
    const char *p = text;
    for (; p < r.ptr && *p != 'e'; p++)
        if (*p != '.')
            digits[k++] = *p;
    int exponent = 0;
    // from_chars does not accept a plus sign, so it is stepped over; a minus is left for it to
    // read. "1.25e+02" yields the digits 125, exponent 2 and point 3.
    std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exponent);
    *point = exponent + 1;
    return k;
}

int32_t WriteNonFinite(double x, char *buffer)
{
    const char *text = std::isnan(x) ? "NaN" : x > 0 ? "Infinity" : "-Infinity";
    size_t n = strlen(text);
    memcpy(buffer, text, n + 1);
    return (int32_t)n;
}

// The exponential layout shared by toExponential and toPrecision.
int32_t ExponentialText(const char *digits, int32_t k, int32_t exponent, char *out)
{
    int32_t n = 0;
    out[n++] = digits[0];
    if (k > 1) {
        out[n++] = '.';
        memcpy(out + n, digits + 1, k - 1);
        n += k - 1;
    }
    return n + WriteExponent(out + n, exponent);
}

}  // namespace

TextNumber TextNumber_Make(double x, int integral)
{
    // The special types carry value 0.0, so a reader of the result must go by the type, as
    // TextNumber_Double does.
    if (std::isnan(x))
        return {SCRIPT_NAN, 0.0};
    if (x > DBL_MAX)
        return {SCRIPT_INFINITY, 0.0};
    if (x < -DBL_MAX)
        return {SCRIPT_NEG_INFINITY, 0.0};
    // This comparison also holds for -0.0, whose sign is lost here. The readers therefore store
    // SCRIPT_NEG_ZERO themselves before they get to this call.
    if (x == 0.0)
        return {SCRIPT_INT, 0.0};
    if (integral && x >= -2147483648.0 && x <= 2147483647.0)
        return {SCRIPT_INT, Script_Truncate(x)};
    return {SCRIPT_DOUBLE, x};
}

double TextNumber_Double(const TextNumber &n)
{
    switch (n.type) {
    case SCRIPT_NAN: return NAN;
    case SCRIPT_INFINITY: return HUGE_VAL;
    case SCRIPT_NEG_INFINITY: return -HUGE_VAL;
    case SCRIPT_NEG_ZERO: return -0.0;
    default: return n.value;
    }
}

int Script_UnicodeSpaceClass(uint32_t c)
{
    if (c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x202F ||
        c == 0x205F || c == 0x3000)
        return 1;
    if (c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029)
        return 2;
    return 0;
}

int32_t Script_SpaceCharLength(const char *bytes, int32_t length, CharsetId charset)
{
    if (length <= 0)
        return 0;
    const uint8_t *b = (const uint8_t *)bytes;
    // Bytes below 0x80 are classed by the character table in every charset; only higher bytes need
    // the charset's own rule.
    if (b[0] < 0x80)
        return IsSpaceByte(b[0]) ? 1 : 0;
    switch (charset) {
    case CHARSET_SHIFT_JIS: return TwoByteSpace(b, length, 0x81, 0x40);
    case CHARSET_EUC_JP: return TwoByteSpace(b, length, 0xA1, 0xA1);
    case CHARSET_UTF8: return Utf8SpaceLength(b, length);
    default: return OtherSpaceLength(bytes, length, charset);
    }
}

void Script_SkipSpaces(const char **bytes, int32_t *length, CharsetId charset)
{
    const char *p = *bytes;
    int32_t n = *length;
    while (n > 0 && IsSpaceByte((uint8_t)*p)) {
        p++;
        n--;
    }
    // The charset-aware loop starts only at a high byte, so plain ASCII text skips its cost. Once
    // started it also takes ASCII spaces, so mixed runs are skipped whole.
    if (n > 0 && (uint8_t)*p >= 0x80) {
        int32_t step;
        while (n > 0 && (step = Script_SpaceCharLength(p, n, charset)) > 0) {
            p += step;
            n -= step;
        }
    }
    *bytes = p;
    *length = n;
}

void Script_StringToNumber(const char *bytes, int32_t length, int radix, CharsetId charset,
                           const char **end, int32_t *remaining, TextNumber *out)
{
    const char *p = bytes;
    int32_t n = length;
    Script_SkipSpaces(&p, &n, charset);
    bool negative = false;
    if (n > 0 && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        p++;
        n--;
    }
    int base = radix;
    // A leading "0" selects octal here, but the "0x" test below can still override it. In
    // automatic mode "09" therefore reads 0 and stops at the 9.
    if (radix == 0)
        base = n > 0 && *p == '0' ? 8 : 10;
    if ((radix == 0 || radix == 16) && n >= 2 && p[0] == '0' && (p[1] | 0x20) == 'x') {
        base = 16;
        p += 2;
        n -= 2;
    }
    if (base < 2 || base > 36) {
        *out = {SCRIPT_NAN, 0.0};
        SetEnd(bytes, length, end, remaining);
        return;
    }
    double value = 0.0;
    DigitCollector decimal;
    int32_t read = 0;
    // Digits of radix 10 are collected and rounded once at the end. Other radixes accumulate in a
    // double, so values past 2^53 may be rounded at each step, and very long input becomes
    // infinity.
    for (int d; n > 0 && (d = Num_DigitValue((uint8_t)*p)) >= 0 && d < base; p++, n--, read++) {
        if (base == 10)
            decimal.Add(d);
        else
            value = value * base + d;
    }
    // A prefix without digits, such as "0x", also ends here, and the end is set to the original
    // start, before the spaces and sign.
    if (read == 0) {
        *out = {SCRIPT_NAN, 0.0};
        SetEnd(bytes, length, end, remaining);
        return;
    }
    if (base == 10)
        value = decimal.Read(0);
    SetEnd(p, n, end, remaining);
    if (value == 0.0 && negative)
        *out = {SCRIPT_NEG_ZERO, 0.0};
    else
        *out = TextNumber_Make(negative ? -value : value, 1);
}

void Script_ParseFloatText(const char *bytes, int32_t length, CharsetId charset,
                           const char **end, int32_t *remaining, TextNumber *out)
{
    static const char kInfinity[] = "Infinity";
    const int32_t infinity_length = (int32_t)sizeof kInfinity - 1;
    const char *p = bytes;
    int32_t n = length;
    Script_SkipSpaces(&p, &n, charset);
    bool negative = false;
    if (n > 0 && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        p++;
        n--;
    }
    if (n >= infinity_length && memcmp(p, kInfinity, infinity_length) == 0) {
        *out = {negative ? SCRIPT_NEG_INFINITY : SCRIPT_INFINITY, 0.0};
        SetEnd(p + infinity_length, n - infinity_length, end, remaining);
        return;
    }
    DigitCollector mantissa;
    int64_t fraction_digits = 0, digit_count = 0;
    bool in_fraction = false;
    for (; n > 0; p++, n--) {
        // Only the first point is taken; a second one fails the digit test below and ends the
        // number, so "1.2.3" reads 1.2 and leaves ".3".
        if (*p == '.' && !in_fraction) {
            in_fraction = true;
            continue;
        }
        if (*p < '0' || *p > '9')
            break;
        mantissa.Add(*p - '0');
        digit_count++;
        fraction_digits += in_fraction;
    }
    // The test uses digit_count because the collector drops leading zeros: "0.0" leaves it empty
    // but is a valid number, while "." is not.
    if (digit_count == 0) {
        *out = {SCRIPT_NAN, 0.0};
        SetEnd(bytes, length, end, remaining);
        return;
    }
    int64_t exponent = 0;
    if (n >= 2 && (*p | 0x20) == 'e') {
        const char *after = nullptr;
        int32_t left = 0;
        int32_t e = Num_ParseInt(p + 1, n - 1, &after, &left, 10);
        // The exponent letter is consumed only if an integer follows it. For "1e" or "1ex" the
        // number ends before the 'e'.
        if (after != p + 1) {
            exponent = e;
            p = after;
            n = left;
        }
    }
    SetEnd(p, n, end, remaining);
    // The collected digits form an integer, so fraction digits lower the exponent: "12.5e1" is 125
    // with scale 1 - 1 = 0.
    int64_t scale = exponent - fraction_digits;
    double value = mantissa.Read(scale);
    if (value == 0.0 && negative) {
        *out = {SCRIPT_NEG_ZERO, 0.0};
        return;
    }
    value = negative ? -value : value;
    // With a scale of zero or more the value is an integer and may become SCRIPT_INT, so "12.5e1"
    // does. "1.0" has scale -1 and stays SCRIPT_DOUBLE. Infinity also goes through TextNumber_Make
    // to get its own type.
    if (scale >= 0 || std::isinf(value))
        *out = TextNumber_Make(value, 1);
    else
        *out = {SCRIPT_DOUBLE, value};
}

void Script_TextToNumber(const char *bytes, int32_t length, CharsetId charset, const char **end,
                         int32_t *remaining, TextNumber *out)
{
    const char *p = bytes;
    int32_t n = length;
    Script_SkipSpaces(&p, &n, charset);
    if (n == 0) {
        *out = {SCRIPT_INT, 0.0};
        SetEnd(p, 0, end, remaining);
        return;
    }
    // Both readers get the original bytes, not p, so that a failed read reports the whole input as
    // left. The prefix test sees no sign: "-0x10" goes to the decimal reader, which gives negative
    // zero and stops at the 'x'.
    if (n >= 2 && p[0] == '0' && (p[1] | 0x20) == 'x')
        Script_StringToNumber(bytes, length, 16, charset, end, remaining, out);
    else
        Script_ParseFloatText(bytes, length, charset, end, remaining, out);
}

double Script_Truncate(double x)
{
    if (std::isnan(x))
        return x;
    return x < 0 ? -floor(-x) : floor(x);
}

double Script_ScaleBelowOne(double x, int radix, int32_t *exponent)
{
    double r4 = (double)radix * radix * radix * radix;
    int32_t e = *exponent;
    // Steps of four powers save multiplications, and single steps finish: 0.00025 in radix 10
    // becomes about 2.5 with *exponent lowered by 4. The exponent bound also ends the loops if x
    // is 0, which no scaling would bring up to 1.
    while (x < 1.0 / r4 && e >= GENERATOR_MIN_EXPONENT) {
        x *= r4;
        e -= 4;
    }
    while (x < 1.0 && e >= GENERATOR_MIN_EXPONENT) {
        x *= radix;
        e -= 1;
    }
    *exponent = e;
    return x;
}

double Script_LargestPower(double x, int radix, int32_t *exponent)
{
    double r4 = (double)radix * radix * radix * radix;
    // Dividing a very large x first keeps p * r4 finite in the loop test; the factor is put back
    // at the end. Requiring x > r4 keeps the divided value above 1.
    bool scaled = x > r4 && x > DBL_MAX / r4;
    if (scaled)
        x /= r4;
    double p = 1.0;
    int32_t e = 0;
    // For 12345 in radix 10, one step of four reaches 10000, and the next single step would exceed
    // x, so the result is 10000 with exponent 4.
    while (p * r4 <= x && e + 4 <= GENERATOR_MAX_EXPONENT) {
        p *= r4;
        e += 4;
    }
    while (p * radix <= x && e + 1 <= GENERATOR_MAX_EXPONENT) {
        p *= radix;
        e += 1;
    }
    if (scaled) {
        p *= r4;
        e += 4;
    }
    *exponent = e;
    return p;
}

int32_t Script_NumberToString(double x, int radix, int32_t n, int32_t *point, int *negative,
                              char *digits)
{
    *negative = x < 0;
    x = fabs(x);
    // Zero has no leading digit to scale to, so it gets n zeros and point 0. The formatters that
    // want "0." in front correct the position themselves.
    if (x == 0.0) {
        memset(digits, '0', n);
        *point = 0;
        return n;
    }
    int32_t e = 0;
    double p;
    if (x < 1.0) {
        x = Script_ScaleBelowOne(x, radix, &e);
        p = 1.0;
    } else {
        p = Script_LargestPower(x, radix, &e);
        // GenerateDigits multiplies a remainder that can be close to p by the radix, which would
        // overflow for such a p. Scaling x and p alike leaves the digits' positions unchanged, so
        // e stays as it is.
        if (p >= DBL_MAX / radix) {
            x *= 1.0 / radix;
            p *= 1.0 / radix;
        }
    }
    int carried = GenerateDigits(x, p, radix, n, n, digits);
    *point = e + 1 + carried;
    // With no digits asked for, a carry still produces the single digit '1', so the count is 1
    // here rather than n.
    if (n == 0 && carried)
        return 1;
    return n;
}

int32_t Script_FixedDigits(double x, int32_t fraction, int32_t *point, char *digits)
{
    double p = 1.0;
    // For x below 1 the power stays 1, so the first digit is the zero before the point: 0.25 with
    // fraction 1 gives the digits 0 and 2, rounds to "03" with point 1 and is written as 0.3.
    int32_t e = 0, count = fraction + 1;
    if (x >= 1.0) {
        p = Script_LargestPower(x, 10, &e);
        count = e + fraction + 1;
        if (p >= kLargestPowerCap) {
            x *= 0.1;
            p *= 0.1;
        }
    }
    // The rounding rule is given the fraction digits, not the full count, so large values with
    // short fractions still round half-up. After a carry the returned count is one digit short of
    // the new point position, which the caller has to fill.
    int carried = GenerateDigits(x, p, 10, count, fraction, digits);
    *point = e + 1 + carried;
    return count;
}

int32_t Script_FormatNumber(double x, int radix, char *buffer)
{
    if (!std::isfinite(x))
        return WriteNonFinite(x, buffer);
    if (radix < 2 || radix > 36)
        radix = 10;
    int32_t n = 0;
    if (x < 0) {
        buffer[n++] = '-';
        x = -x;
    }
    char digits[NUMBER_TEXT_BUFFER];
    int32_t k = 0, point = 0;
    if (x == 0.0) {
        digits[k++] = '0';
        point = 1;
    } else if (radix == 10) {
        k = ShortestDigits(x, &point, digits);
    } else {
        int negative = 0;
        k = Script_NumberToString(x, radix, NUMBER_GENERATOR_DIGITS, &point, &negative, digits);
        // The generator returns a fixed number of digits, so its zeros at the end are cut: 0.5 in
        // radix 2 becomes "1" with point 0 and prints as "0.1". LayOut puts back zeros that an
        // integer needs.
        while (k > 0 && digits[k - 1] == '0')
            k--;
        if (k == 0) {
            digits[k++] = '0';
            point = 1;
        }
    }
    n += LayOut(digits, k, point, buffer + n);
    buffer[n] = '\0';
    return n;
}

int32_t Script_FormatFixed(double x, int32_t fraction, char *buffer)
{
    // Written as a negated comparison so that NaN, which compares false, also takes this branch.
    // The limit also bounds the digits to 41 for the local buffer, plus the one that may be added
    // below.
    if (!(fabs(x) < kFixedLimit))
        return Script_FormatNumber(x, 10, buffer);
    fraction = fraction < 0 ? 0 : fraction > NUMBER_MAX_FRACTION ? NUMBER_MAX_FRACTION : fraction;
    int32_t n = 0;
    // The sign is decided before rounding, so -0.0001 with fraction 2 gives "-0.00". Negative zero
    // does not compare below 0 and gets no sign.
    if (x < 0) {
        buffer[n++] = '-';
        x = -x;
    }
    char digits[NUMBER_TEXT_BUFFER];
    int32_t point = 0;
    int32_t k = Script_FixedDigits(x, fraction, &point, digits);
    // Makes up the digit lost to a carry: 9.99 with fraction 1 arrives as "10" with point 2, needs
    // 3 digits, and becomes "10.0".
    if (k < fraction + point)
        digits[k++] = '0';
    if (fraction == 0) {
        memcpy(buffer + n, digits, k);
        n += k;
    } else {
        memcpy(buffer + n, digits, point);
        n += point;
        buffer[n++] = '.';
        memcpy(buffer + n, digits + point, k - point);
        n += k - point;
    }
    buffer[n] = '\0';
    return n;
}

int32_t Script_FormatExponential(double x, int32_t fraction, char *buffer)
{
    if (!std::isfinite(x))
        return WriteNonFinite(x, buffer);
    fraction = fraction < -1 ? -1 : fraction > NUMBER_MAX_FRACTION ? NUMBER_MAX_FRACTION : fraction;
    int32_t n = 0;
    if (x < 0) {
        buffer[n++] = '-';
        x = -x;
    }
    char digits[NUMBER_TEXT_BUFFER];
    int32_t k, point = 0;
    if (fraction >= 0) {
        int negative = 0;
        k = Script_NumberToString(x, 10, fraction + 1, &point, &negative, digits);
    } else if (x == 0.0) {
        k = 1;
        digits[0] = '0';
    } else {
        k = ShortestDigits(x, &point, digits);
    }
    // Zero has no useful point position, so its exponent is set to 0; otherwise the first digit
    // stands before the point, one place below the 0.d form.
    int32_t exponent = digits[0] == '0' ? 0 : point - 1;
    if (fraction < 0)
        while (k > 1 && digits[k - 1] == '0')
            k--;
    n += ExponentialText(digits, k, exponent, buffer + n);
    buffer[n] = '\0';
    return n;
}

int32_t Script_FormatPrecision(double x, int32_t precision, char *buffer)
{
    if (!std::isfinite(x))
        return WriteNonFinite(x, buffer);
    precision = precision < 1 ? 1 : precision > NUMBER_MAX_PRECISION ? NUMBER_MAX_PRECISION
                                                                     : precision;
    int32_t n = 0;
    if (x < 0) {
        buffer[n++] = '-';
        x = -x;
    }
    char digits[NUMBER_TEXT_BUFFER];
    int32_t point = 0;
    int negative = 0;
    int32_t k = Script_NumberToString(x, 10, precision, &point, &negative, digits);
    // Moves zero's point from 0 to 1, so that e is 0 and precision 3 prints "0.00".
    if (digits[0] == '0')
        point = 1;
    int32_t e = point - 1;
    char *out = buffer + n;
    // Exponential form is used when the integer part has more digits than the precision: 123456
    // with precision 2 has e = 5 and gives "1.2e+5".
    if (e < -6 || e >= precision) {
        n += ExponentialText(digits, k, e, out);
    } else if (e == precision - 1) {
        memcpy(out, digits, k);
        n += k;
    } else if (e >= 0) {
        memcpy(out, digits, e + 1);
        out[e + 1] = '.';
        memcpy(out + e + 2, digits + e + 1, k - e - 1);
        n += k + 1;
    } else {
        int32_t m = 0;
        out[m++] = '0';
        out[m++] = '.';
        // For 0.0015 with precision 2, e is -3, so two zeros go between the point and "15".
        for (int32_t i = 0; i < -(e + 1); i++)
            out[m++] = '0';
        memcpy(out + m, digits, k);
        n += m + k;
    }
    buffer[n] = '\0';
    return n;
}
