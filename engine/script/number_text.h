// number_text.h: numbers read from text and written as text for the script
// engine. The readers work on bytes in a charset (digits, signs, points and
// exponent letters are single ASCII bytes) and skip the engine's white space;
// they are the engine's only number readers. The writers fill caller buffers
// of NUMBER_TEXT_BUFFER bytes.
//
// Radix-10 text of a double is the shortest text that reads back to the same
// double, and decimal text is read correctly rounded, whatever the process
// locale. Other radixes and toFixed / toPrecision / toExponential with a digit
// count use the engine's digit generator (Script_NumberToString).
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "engine/script/script_constants.h"

enum : int32_t {
    NUMBER_TEXT_BUFFER = 64,      // holds every text the writers produce
    NUMBER_GENERATOR_DIGITS = 16, // digits of the generator's text form (other radixes)
    NUMBER_MAX_FRACTION = 20,     // most fraction digits toFixed and toExponential write
    NUMBER_MAX_PRECISION = 21,    // most digits toPrecision writes
};

// A number read from text: its number type (SCRIPT_NAN to SCRIPT_NEG_ZERO) and, for SCRIPT_DOUBLE its
// double, for SCRIPT_INT its integer (held exactly in value).
struct TextNumber {
    int32_t type;
    double value;
};

// Stores x as a number: integral rule (a value in the 32-bit range truncated
// to SCRIPT_INT) when integral is set, else the double rule (zero becomes
// SCRIPT_INT 0, beyond the largest double an infinity).
TextNumber TextNumber_Make(double x, int integral);
// The double of a read number (NaN and the infinities included).
double TextNumber_Double(const TextNumber &n);

// 1 for a space character, 2 for a line terminator, 0 otherwise.
int Script_UnicodeSpaceClass(uint32_t ucs2);
// Byte length of the white-space character at the start, or 0.
int32_t Script_SpaceCharLength(const char *bytes, int32_t length, CharsetId charset);
// Advances *bytes and *length over white space.
void Script_SkipSpaces(const char **bytes, int32_t *length, CharsetId charset);

// The readers: end and remaining (either may be null) get the place after
// the number, or the whole input when no number was read (NaN).
// Signed integer in radix 2..36, or 0 for automatic (8 after "0", 16 after
// "0x", else 10); radix 16 skips "0x".
void Script_StringToNumber(const char *bytes, int32_t length, int radix, CharsetId charset,
                           const char **end, int32_t *remaining, TextNumber *out);
// Signed decimal with fraction and exponent, or Infinity; correctly rounded.
void Script_ParseFloatText(const char *bytes, int32_t length, CharsetId charset,
                           const char **end, int32_t *remaining, TextNumber *out);
// ToNumber's reader: hexadecimal after "0x", else decimal; empty text gives +0.
void Script_TextToNumber(const char *bytes, int32_t length, CharsetId charset,
                         const char **end, int32_t *remaining, TextNumber *out);

// sign(x) * floor(|x|); NaN stays NaN.
double Script_Truncate(double x);

// The digit generator: exactly n significant digits of |x| in the radix,
// rounded, into digits (value 0.d1d2...dn x radix^point). Returns n.
int32_t Script_NumberToString(double x, int radix, int32_t n, int32_t *point, int *negative,
                              char *digits);
// For 0 < x < 1: scales x into [1, radix) and lowers *exponent to match.
double Script_ScaleBelowOne(double x, int radix, int32_t *exponent);
// For x >= 1: the largest power radix^e not above x; *exponent gets e.
double Script_LargestPower(double x, int radix, int32_t *exponent);
// Decimal digits of x >= 0 down to fraction digits after the point,
// rounded; returns the digit count.
int32_t Script_FixedDigits(double x, int32_t fraction, int32_t *point, char *digits);

// The writers: the text (NUL-terminated) and its length.
int32_t Script_FormatNumber(double x, int radix, char *buffer);
int32_t Script_FormatFixed(double x, int32_t fraction, char *buffer);
// fraction -1: as many digits as tell the double apart.
int32_t Script_FormatExponential(double x, int32_t fraction, char *buffer);
int32_t Script_FormatPrecision(double x, int32_t precision, char *buffer);
