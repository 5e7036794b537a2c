// Tests of the script engine's number readers and writers: the readers'
// edge cases and white space, the digit generator's texts (other radixes,
// toFixed, toExponential, toPrecision), and two oracles: node's String() of
// a million doubles for the radix-10 text form (each read back too), and
// Python's float() for the decimal reader.
#include <clocale>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/script/number_text.h"
#include "support/command_output.h"
#include "support/test_host.h"

namespace {

// Checks number conversion in both directions, text to TextNumber and double to text, against
// tables of expected results and against two other programs. Read passes a text to one of three
// readers and checks the tail it reports, while Text and FormatText run a writer and check its
// length, so the table loops only compare results. The two comparison runs build their inputs from
// fixed seeds, write them one per line to a temporary file and match the other program's output
// lines by index. Doubles cross between the programs as the 16 hex digits of their bits, which
// keeps them exact.
class NumberTextTest : public EngineTest {};

enum Reader { INTEGER, DECIMAL, TONUMBER };

// One row of the reader table. The radix reaches only the INTEGER reader, where 0 lets the text's
// prefix choose it. The value counts only for SCRIPT_INT and SCRIPT_DOUBLE; rows of other types
// hold a 0 there that is not compared.
struct ReadCase {
    Reader reader;
    int radix;
    const char *text;
    int32_t type;
    double value;
    const char *left;   // the bytes after the number
};

TextNumber Read(Reader reader, int radix, const std::string &text, CharsetId charset,
                std::string *left)
{
    // The type starts at -1 so that a reader that returns without setting it does not pass for one
    // that did.
    TextNumber n{-1, 0};
    const char *end = nullptr;
    int32_t remaining = -1;
    const char *bytes = text.data();
    int32_t length = (int32_t)text.size();
    if (reader == INTEGER)
        Script_StringToNumber(bytes, length, radix, charset, &end, &remaining, &n);
    else if (reader == DECIMAL)
        Script_ParseFloatText(bytes, length, charset, &end, &remaining, &n);
    else
        Script_TextToNumber(bytes, length, charset, &end, &remaining, &n);
    // The end pointer and the remaining count describe the same tail, so together they must land
    // exactly on the end of the input. This holds for failed reads too, where the whole text
    // remains.
    EXPECT_EQ(end + remaining, bytes + length) << text;
    // The tail is copied because end points into the caller's text.
    if (left)
        *left = std::string(end, remaining);
    return n;
}

TEST_F(NumberTextTest, ReadersTypesValuesAndLeftovers)
{
    // With radix 0 the INTEGER reader takes a leading 0 as octal: "010" is 8, and "08" stops at
    // the 8, giving 0 with "8" left. TONUMBER reads the same "010" as 10. A failed read gives back
    // everything, leading spaces included, as "  0x" shows. In the DECIMAL rows the type follows
    // the spelling as well as the value: "5." and "1e+2" are SCRIPT_INT, but "2.0" and "1.50e1"
    // are SCRIPT_DOUBLE although their values are whole.
    const ReadCase cases[] = {
        {INTEGER, 0, "010", SCRIPT_INT, 8, ""},
        {INTEGER, 0, "08", SCRIPT_INT, 0, "8"},
        {INTEGER, 0, "0x1A", SCRIPT_INT, 26, ""},
        {INTEGER, 0, "-0", SCRIPT_NEG_ZERO, 0, ""},
        {INTEGER, 0, "12abc", SCRIPT_INT, 12, "abc"},
        {INTEGER, 0, "-", SCRIPT_NAN, 0, "-"},
        {INTEGER, 0, "  0x", SCRIPT_NAN, 0, "  0x"},
        {INTEGER, 16, "0xff", SCRIPT_INT, 255, ""},
        {INTEGER, 16, "ff", SCRIPT_INT, 255, ""},
        {INTEGER, 36, "z", SCRIPT_INT, 35, ""},
        {INTEGER, 36, "Z", SCRIPT_INT, 35, ""},
        {INTEGER, 10, "1e3", SCRIPT_INT, 1, "e3"},
        {INTEGER, 10, "2147483648", SCRIPT_DOUBLE, 2147483648.0, ""},
        {INTEGER, 10, "-2147483648", SCRIPT_INT, -2147483648.0, ""},
        {INTEGER, 10, "123456789012345678901234", SCRIPT_DOUBLE, 1.2345678901234568e23, ""},
        {INTEGER, 2, "1012", SCRIPT_INT, 5, "2"},
        {INTEGER, 37, "1", SCRIPT_NAN, 0, "1"},
        {DECIMAL, 0, ".5", SCRIPT_DOUBLE, 0.5, ""},
        {DECIMAL, 0, "5.", SCRIPT_INT, 5, ""},
        {DECIMAL, 0, "1.5.3", SCRIPT_DOUBLE, 1.5, ".3"},
        {DECIMAL, 0, "1e", SCRIPT_INT, 1, "e"},
        {DECIMAL, 0, "1ex", SCRIPT_INT, 1, "ex"},
        {DECIMAL, 0, "1e+2", SCRIPT_INT, 100, ""},
        {DECIMAL, 0, "1.50e1", SCRIPT_DOUBLE, 15, ""},
        {DECIMAL, 0, "2.0", SCRIPT_DOUBLE, 2, ""},
        {DECIMAL, 0, "0.0", SCRIPT_DOUBLE, 0, ""},
        {DECIMAL, 0, "-0.0", SCRIPT_NEG_ZERO, 0, ""},
        {DECIMAL, 0, "-Infinityx", SCRIPT_NEG_INFINITY, 0, "x"},
        {DECIMAL, 0, "infinity", SCRIPT_NAN, 0, "infinity"},
        {DECIMAL, 0, "-.", SCRIPT_NAN, 0, "-."},
        {DECIMAL, 0, "1e400", SCRIPT_INFINITY, 0, ""},
        {DECIMAL, 0, "-1e400", SCRIPT_NEG_INFINITY, 0, ""},
        {DECIMAL, 0, "1e-400", SCRIPT_DOUBLE, 0, ""},
        {DECIMAL, 0, "1e99999999999", SCRIPT_INFINITY, 0, ""},
        {DECIMAL, 0, "0e99999999999", SCRIPT_INT, 0, ""},
        {DECIMAL, 0, "0.1", SCRIPT_DOUBLE, 0.1, ""},
        {DECIMAL, 0, "9007199254740993", SCRIPT_DOUBLE, 9007199254740992.0, ""},
        {DECIMAL, 0, "2.4703282292062328e-324", SCRIPT_DOUBLE, 4.9406564584124654e-324, ""},
        {DECIMAL, 0, "1.7976931348623158e308", SCRIPT_DOUBLE, 1.7976931348623157e308, ""},
        {DECIMAL, 0, "1.7976931348623159e308", SCRIPT_INFINITY, 0, ""},
        {TONUMBER, 0, "", SCRIPT_INT, 0, ""},
        {TONUMBER, 0, "  ", SCRIPT_INT, 0, ""},
        {TONUMBER, 0, " 0x1F ", SCRIPT_INT, 31, " "},
        {TONUMBER, 0, "0X1f", SCRIPT_INT, 31, ""},
        {TONUMBER, 0, "-0x10", SCRIPT_NEG_ZERO, 0, "x10"},
        {TONUMBER, 0, "12px", SCRIPT_INT, 12, "px"},
        {TONUMBER, 0, "Infinity", SCRIPT_INFINITY, 0, ""},
        {TONUMBER, 0, "010", SCRIPT_INT, 10, ""},
    };
    for (const ReadCase &c : cases) {
        std::string left;
        TextNumber n = Read(c.reader, c.radix, c.text, CHARSET_UTF8, &left);
        EXPECT_EQ(c.type, n.type) << c.text;
        // NaN, the infinities and negative zero are told by the type alone. Comparing values could
        // not show the sign of a zero anyway, since -0.0 equals 0.0.
        if (c.type == SCRIPT_DOUBLE || c.type == SCRIPT_INT)
            EXPECT_EQ(c.value, n.value) << c.text;
        EXPECT_EQ(c.left, left) << c.text;
    }
}

// A digit string far past the kept digits still rounds on its tail: the
// halfway point between 1 and the next double, then one more digit.
TEST_F(NumberTextTest, LongDigitStringsRoundOnTheirTail)
{
    // This is exactly 1 + 2^-53. A tie goes to the even neighbour, 1.0, but a nonzero digit 2000
    // places later puts the text above the tie, so the result must be 1 + 2^-52.
    std::string half = "1.00000000000000011102230246251565404236316680908203125";
    std::string zeros(2000, '0');
    // The last two rows pair a long run of zeros with an opposite exponent: 10^-2001 times 10^2000
    // is 0.1. A reader that judged the range by the digits or the exponent alone would answer 0 or
    // infinity.
    const struct {
        std::string text;
        double value;
    } cases[] = {
        {half, 1.0},
        {half + zeros + "1", 1.0000000000000002},
        {"0." + zeros + "1e2000", 0.1},
        {"1" + zeros + "e-2000", 1.0},
    };
    for (const auto &c : cases) {
        TextNumber n = Read(DECIMAL, 0, c.text, CHARSET_UTF8, nullptr);
        EXPECT_EQ(c.value, TextNumber_Double(n)) << c.text.substr(0, 40);
    }
}

TEST_F(NumberTextTest, WhiteSpaceByCharset)
{
    // The literals are split before the 5 because a hex escape takes every hex digit that follows:
    // "\x805" would be one escape, not a byte and a digit. The same character is spelled per
    // charset, so U+3000 is three bytes in UTF-8 but 81 40 in Shift_JIS and A1 A1 in EUC-JP. The
    // neighbouring code 81 41 must not count as a space.
    const struct {
        CharsetId charset;
        const char *text;
        int32_t type;
    } cases[] = {
        {CHARSET_UTF8, "\xE3\x80\x80" "5", SCRIPT_INT},
        {CHARSET_UTF8, "\xC2\xA0\t\xE2\x80\x8B 5", SCRIPT_INT},
        {CHARSET_UTF8, "\xE1\x9A\x80\xE2\x80\xAF\xE2\x81\x9F" "5", SCRIPT_INT},
        {CHARSET_UTF8, "\xE2\x80\xA8" "5", SCRIPT_NAN},
        {CHARSET_UTF8, "\xE2\x80\x8C" "5", SCRIPT_NAN},
        {CHARSET_SHIFT_JIS, "\x81\x40" "5", SCRIPT_INT},
        {CHARSET_SHIFT_JIS, "\x81\x41" "5", SCRIPT_NAN},
        {CHARSET_EUC_JP, "\xA1\xA1" "5", SCRIPT_INT},
        {CHARSET_ISO_8859_1, "\xA0 5", SCRIPT_INT},
        {CHARSET_ISO_8859_1, "\xE9" "5", SCRIPT_NAN},
    };
    for (const auto &c : cases) {
        std::string left;
        TextNumber n = Read(TONUMBER, 0, c.text, c.charset, &left);
        EXPECT_EQ(c.type, n.type) << c.text;
        if (c.type == SCRIPT_INT)
            EXPECT_EQ(5, n.value) << c.text;
    }
    // Class 1 is a space, 2 a line break and 0 neither. The classes are not the reader's whole
    // rule: tab has class 0 here, yet a row above skips one before the 5, and U+2028 has class 2
    // but makes the read fail.
    const struct {
        uint32_t code;
        int cls;
    } classes[] = {{0x20, 1}, {0xA0, 1}, {0x1680, 1}, {0x2000, 1}, {0x200B, 1}, {0x200C, 0},
                   {0x202F, 1}, {0x205F, 1}, {0x3000, 1}, {0x0A, 2}, {0x0D, 2}, {0x2028, 2},
                   {0x2029, 2}, {0x09, 0}, {0x0B, 0}, {0x41, 0}, {0xFEFF, 0}};
    for (const auto &c : classes)
        EXPECT_EQ(c.cls, Script_UnicodeSpaceClass(c.code)) << std::hex << c.code;
}

std::string Text(int32_t (*writer)(double, int32_t, char *), double x, int32_t n)
{
    char buffer[NUMBER_TEXT_BUFFER];
    int32_t length = writer(x, n, buffer);
    // The returned length leaves out the terminating NUL, and the text must hold no earlier one.
    // strlen checks both at once.
    EXPECT_EQ(strlen(buffer), (size_t)length);
    return std::string(buffer, length);
}

std::string FormatText(double x, int radix)
{
    char buffer[NUMBER_TEXT_BUFFER];
    int32_t length = Script_FormatNumber(x, radix, buffer);
    EXPECT_EQ(strlen(buffer), (size_t)length);
    return std::string(buffer, length);
}

TEST_F(NumberTextTest, TextFormsInEveryRadix)
{
    // In radix 10 the plain form covers 1e20 and 0.000001, and the exponent form begins at 1e21
    // and at 1e-7. Negative zero loses its sign. Fractions use the radix's own digits: 255.5 is
    // ff.8 because 0.5 is 8/16. In the 1e30 row the exponent is written in decimal but counts
    // powers of 16: 16^24 is about 7.92e28, and 1e30 divided by that is about 12.62, which is c.9f
    // in hex.
    const struct {
        double x;
        int radix;
        const char *text;
    } cases[] = {
        {0.1, 10, "0.1"},
        {1.0 / 3, 10, "0.3333333333333333"},
        {0.1 + 0.2, 10, "0.30000000000000004"},
        {1e21, 10, "1e+21"},
        {1e20, 10, "100000000000000000000"},
        {1e-7, 10, "1e-7"},
        {0.000001, 10, "0.000001"},
        {0.0000012345, 10, "0.0000012345"},
        {1.7976931348623157e308, 10, "1.7976931348623157e+308"},
        {4.9406564584124654e-324, 10, "5e-324"},
        {123456789012345680000.0, 10, "123456789012345680000"},
        {-1.5, 10, "-1.5"},
        {-0.0, 10, "0"},
        {0.0, 10, "0"},
        {2147483648.0, 10, "2147483648"},
        {0.5, 2, "0.1"},
        {255.5, 16, "ff.8"},
        {-7.25, 8, "-7.2"},
        {1e30, 16, "c.9f2c9cd04675e+24"},
        {35, 36, "z"},
        {0.0, 16, "0"},
        {NAN, 10, "NaN"},
        {-INFINITY, 2, "-Infinity"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, FormatText(c.x, c.radix)) << c.text;
}

TEST_F(NumberTextTest, FixedExponentialAndPrecisionTexts)
{
    // Exact halves round away from zero, so 2.5 gives 3 and -1.25 gives -1.3; 1.005 gives 1.00
    // because its double lies just below the half. A carry may add a digit, as 9.99 to 10.0. A
    // count of 500 yields 20 decimals, and 1e21 falls back to the general form. For the
    // exponential writer -1 asks for as many digits as the value needs.
    const struct {
        int32_t (*writer)(double, int32_t, char *);
        double x;
        int32_t n;
        const char *text;
    } cases[] = {
        {Script_FormatFixed, 0.5, 0, "1"},
        {Script_FormatFixed, 2.5, 0, "3"},
        {Script_FormatFixed, -1.25, 1, "-1.3"},
        {Script_FormatFixed, 9.99, 1, "10.0"},
        {Script_FormatFixed, 0.99, 1, "1.0"},
        {Script_FormatFixed, 1.005, 2, "1.00"},
        {Script_FormatFixed, 0, 2, "0.00"},
        {Script_FormatFixed, 1e-6, 3, "0.000"},
        {Script_FormatFixed, 1.25, 20, "1.25000000000000000000"},
        {Script_FormatFixed, 1e21, 2, "1e+21"},
        {Script_FormatFixed, 5, 500, "5.00000000000000000000"},
        {Script_FormatExponential, 123.456, 2, "1.23e+2"},
        {Script_FormatExponential, 0.00015, 1, "1.5e-4"},
        {Script_FormatExponential, 123456, -1, "1.23456e+5"},
        {Script_FormatExponential, 1, -1, "1e+0"},
        {Script_FormatExponential, 0, 2, "0.00e+0"},
        {Script_FormatExponential, 0, -1, "0e+0"},
        {Script_FormatExponential, 0.1 + 0.2, -1, "3.0000000000000004e-1"},
        {Script_FormatExponential, -1.7976931348623157e308, -1, "-1.7976931348623157e+308"},
        {Script_FormatPrecision, 123.456, 4, "123.5"},
        {Script_FormatPrecision, 0.00012345, 2, "0.00012"},
        {Script_FormatPrecision, 123456, 3, "1.23e+5"},
        {Script_FormatPrecision, 99.99, 3, "100"},
        {Script_FormatPrecision, 0, 4, "0.000"},
        {Script_FormatPrecision, 1e-7, 3, "1.00e-7"},
        {Script_FormatPrecision, 0.000001234, 2, "0.0000012"},
        {Script_FormatPrecision, -5, 1, "-5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, Text(c.writer, c.x, c.n)) << c.x << " " << c.n;
}

// The doubles of the oracle runs: random bit patterns (every class of
// double), and values people write (short decimals, integers, powers).
std::vector<double> RandomDoubles(size_t count)
{
    // The fixed seed makes each run test the same doubles, so a failure can be repeated.
    std::mt19937_64 random(78);
    std::vector<double> out;
    out.reserve(count);
    for (size_t i = 0; i < count; i++) {
        uint64_t bits = random();
        double x;
        // Half of the values are raw bit patterns, which can be NaN, infinite or subnormal. Case 2
        // divides an integer up to 2000000 by 10^0 to 10^11. The default takes the top 53 bits,
        // which a double holds exactly, as a fraction below 1 and scales it by 2^-100 to 2^99.
        switch (i % 4) {
        case 0:
        case 1: memcpy(&x, &bits, sizeof x); break;
        case 2: x = (double)(int64_t)(bits % 2000001) / std::pow(10.0, (double)((bits >> 40) % 12)); break;
        default: x = std::ldexp((double)(bits >> 11), (int)(bits % 200) - 100 - 53); break;
        }
        out.push_back(x);
    }
    return out;
}

std::string WriteLines(const std::string &name, const std::vector<std::string> &lines)
{
    std::string path = TestHost_TempDir() + "/" + name;
    // The stream is flushed and closed when the function returns, so the file is complete before a
    // caller starts a command that reads it.
    std::ofstream file(path);
    for (const std::string &line : lines)
        file << line << '\n';
    return path;
}

// Script_FormatNumber equals node's String() on a million doubles, and every
// text reads back as the same double.
TEST_F(NumberTextTest, TextFormMatchesNodeAndReadsBack)
{
    if (CommandLine("command -v node").empty())
        GTEST_SKIP() << "node is not installed (tools/install-deps test)";
    std::vector<double> values = RandomDoubles(1000000);
    std::vector<std::string> hex;
    hex.reserve(values.size());
    for (double x : values) {
        uint64_t bits;
        memcpy(&bits, &x, sizeof bits);
        char line[20];
        snprintf(line, sizeof line, "%016llx", (unsigned long long)bits);
        hex.push_back(line);
    }
    std::string path = WriteLines("doubles.txt", hex);
    // Both DataView calls default to big-endian, so the hex digits give the same double on any
    // machine. The script stands inside the shell's double quotes and therefore uses only single
    // quotes itself. The empty piece after the last newline is skipped, or it would add a line to
    // the output.
    std::string script =
        "const lines=require('fs').readFileSync(process.argv[1],'utf8').split('\\n');"
        "const v=new DataView(new ArrayBuffer(8));const out=[];"
        "for(const l of lines){if(!l)continue;v.setBigUint64(0,BigInt('0x'+l));"
        "out.push(String(v.getFloat64(0)));}process.stdout.write(out.join('\\n')+'\\n');";
    int status = -1;
    std::vector<std::string> expected =
        CommandLines("node -e \"" + script + "\" " + path, &status);
    ASSERT_EQ(0, status);
    // Equal counts keep expected[i] in range and pair each text with its own double.
    ASSERT_EQ(values.size(), expected.size());
    int failures = 0;
    for (size_t i = 0; i < values.size() && failures < 10; i++) {
        std::string text = FormatText(values[i], 10);
        if (text != expected[i]) {
            ADD_FAILURE() << hex[i] << ": " << text << " node " << expected[i];
            failures++;
        }
        TextNumber back = Read(TONUMBER, 0, text, CHARSET_UTF8, nullptr);
        double y = TextNumber_Double(back);
        // NaN never equals itself and needs its own test. Negative zero is written as "0" and
        // reads back as plain zero, which == accepts.
        if (!(y == values[i] || (std::isnan(y) && std::isnan(values[i])))) {
            ADD_FAILURE() << hex[i] << ": " << text << " reads back as " << y;
            failures++;
        }
    }
}

// The decimal reader equals Python's float() on random texts of up to 25
// digits with exponents to +-330, under a locale whose decimal mark is a
// comma when one is installed.
TEST_F(NumberTextTest, DecimalReaderMatchesPython)
{
    std::mt19937 random(1078);
    std::vector<std::string> texts;
    for (int i = 0; i < 200000; i++) {
        std::string t;
        if (random() % 4 == 0)
            t += random() % 2 ? '-' : '+';
        int digits = 1 + random() % 25;
        // One text in three has no point. Otherwise the point stands before digit number point, so
        // 0 gives a text like ".12"; a value equal to digits is never reached by the loop and also
        // leaves the point out.
        int point = random() % 3 == 0 ? -1 : (int)(random() % (digits + 1));
        for (int d = 0; d < digits; d++) {
            if (d == point)
                t += '.';
            t += (char)('0' + random() % 10);
        }
        if (random() % 2) {
            t += random() % 2 ? 'e' : 'E';
            // The cast comes before the subtraction because the generator's results are unsigned,
            // and a negative exponent would wrap round. The range is -330 to 330, far enough to
            // overflow and to underflow to zero.
            t += std::to_string((int)(random() % 661) - 330);
        }
        texts.push_back(t);
    }
    std::string path = WriteLines("decimals.txt", texts);
    int status = -1;
    // Packing and unpacking use the same byte order, so the number printed is the double's bit
    // pattern. The line break after the import is needed, since Python allows no for statement
    // after a semicolon.
    std::vector<std::string> expected = CommandLines(
        "python3 -c \"import sys,struct\n"
        "for l in open(sys.argv[1]): print('%016x' % struct.unpack('<Q', struct.pack('<d', "
        "float(l)))[0])\" " + path, &status);
    ASSERT_EQ(0, status);
    ASSERT_EQ(texts.size(), expected.size());
    const char *saved = setlocale(LC_ALL, nullptr);
    // The name is copied because later setlocale calls may overwrite the string that the query
    // returned.
    std::string restore = saved ? saved : "C";
    // A locale that is not installed makes setlocale return null and change nothing, so without
    // either one the test runs under the current locale.
    if (!setlocale(LC_ALL, "de_DE.UTF-8"))
        setlocale(LC_ALL, "fr_FR.UTF-8");
    int failures = 0;
    for (size_t i = 0; i < texts.size() && failures < 10; i++) {
        std::string left;
        double y = TextNumber_Double(Read(DECIMAL, 0, texts[i], CHARSET_UTF8, &left));
        uint64_t bits;
        memcpy(&bits, &y, sizeof bits);
        char hex[20];
        snprintf(hex, sizeof hex, "%016llx", (unsigned long long)bits);
        // Comparing bits also tells -0 from 0, which == would not. An empty tail shows that the
        // reader took the whole text, and did not stop at the point because the locale expects a
        // comma.
        if (hex != expected[i] || !left.empty()) {
            ADD_FAILURE() << texts[i] << ": " << hex << " python " << expected[i] << " left "
                          << left;
            failures++;
        }
    }
    // The locale belongs to the whole process, so later tests would inherit it. No ASSERT stands
    // between the change and this line, because its early return would skip the restore.
    setlocale(LC_ALL, restore.c_str());
}

}  // namespace
