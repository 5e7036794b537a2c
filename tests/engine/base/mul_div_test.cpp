// mul_div_test.cpp: multiply-divide against Python's fractions.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "engine/base/mul_div.h"

namespace {

TEST(MulDivTest, UnsignedCases)
{
    struct {
        uint32_t a, b, c, expected;
    } cases[] = {
        {100000, 100000, 3, 0x7fffffff},   // the quotient does not fit 31 bits
        {7, 3, 2, 11},                     // 10.5 rounds up
        {5, 9, 9, 5}, {9, 5, 9, 5},        // b = c, a = c
        {0, 12345, 7, 0}, {12345, 0, 7, 0},
        {32767, 32767, 32767, 32767},
        {65536, 65536, 65536, 65536},
        {65536, 65537, 3, 1431677611},     // 64-bit path: 1431677610.67 rounds up
        {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff},
        {0x7fffffff, 2, 3, 1431655765},    // 1431655764.67
        {0x7fffffff, 3, 6, 1073741824},    // 1073741823.5 rounds up
        {0x40000000, 2, 1, 0x7fffffff},    // exactly 2^31: saturates
        {0xffffffff, 1, 2, 0x7fffffff},    // 2147483647.5 rounds past the cap
        {0xffffffffu, 7, 7, 0x7fffffff},   // a passed back, capped
        {3, 4, 0, 0x7fffffff},             // a product over nothing saturates
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, Math_MulDivUnsigned(c.a, c.b, c.c)) << c.a << " " << c.b << " " << c.c;
}

// Python draws the operands (edges and random values, -2147483648 included)
// and gives the expected answer: the rule's shortcuts, then the exact
// quotient of the magnitudes rounded to nearest with halves away from zero,
// capped at 2147483647, with the sign of the three signs.
TEST(MulDivTest, SignedAgreesWithFractions)
{
    FILE *p = popen("/usr/bin/python3 -c \"\n"
                    "import random\n"
                    "from fractions import Fraction\n"
                    "r = random.Random(20)\n"
                    "edges = [0, 1, -1, 2, -2, 3, 100, -100, 32767, 32768, -32768, 65535, 65536,\n"
                    "         0x3fffffff, 0x40000000, 2147483647, -2147483647, -2147483648]\n"
                    "def operand():\n"
                    "    k = r.random()\n"
                    "    if k < 0.3: return r.choice(edges)\n"
                    "    if k < 0.5: return r.randint(-40000, 40000)\n"
                    "    return r.randint(-2147483648, 2147483647)\n"
                    "def expected(a, b, c):\n"
                    "    if b == c: return a\n"
                    "    if a == c: return b\n"
                    "    m = [min(abs(v), 2147483647) for v in (a, b, c)]\n"
                    "    negative = (a < 0) ^ (b < 0) ^ (c < 0)\n"
                    "    if m[0] == 0 or m[1] == 0: q = 0\n"
                    "    elif m[2] == 0: q = 2147483647\n"
                    "    else:\n"
                    "        f = Fraction(m[0] * m[1], m[2])\n"
                    "        q = min(int(f + Fraction(1, 2)), 2147483647)\n"
                    "    if not negative: return q\n"
                    "    return -2147483648 if q == 2147483647 else -q\n"
                    "for i in range(20000):\n"
                    "    a, b, c = operand(), operand(), operand()\n"
                    "    if i % 7 == 0: c = r.choice([a, b, c])\n"
                    "    print(a, b, c, expected(a, b, c))\n"
                    "\"",
                    "r");
    ASSERT_NE(nullptr, p);
    char line[256];
    int lines = 0;
    while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        int64_t a, b, c, expected;
        ASSERT_TRUE(in >> a >> b >> c >> expected) << line;
        EXPECT_EQ(expected, Math_MulDiv((int32_t)a, (int32_t)b, (int32_t)c)) << line;
        lines++;
    }
    ASSERT_EQ(0, pclose(p));
    EXPECT_GT(lines, 0);
}

}  // namespace
