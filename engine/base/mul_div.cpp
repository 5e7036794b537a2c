// mul_div.cpp: multiply-divide with a wide intermediate.
#include "engine/base/mul_div.h"

namespace {

const uint32_t kMax = 0x7fffffff;

uint32_t cap(uint32_t v) { return v > kMax ? kMax : v; }

uint32_t magnitude(int32_t v)
{
    // Negating INT32_MIN would overflow int32_t, so it is caught before the negation.
    if (v == INT32_MIN)
        return kMax;
    return v < 0 ? (uint32_t)-v : (uint32_t)v;
}

}  // namespace

uint32_t Math_MulDivUnsigned(uint32_t a, uint32_t b, uint32_t c)
{
    // Runs before the zero checks, so b = c = 0 yields the capped a, not 0 or kMax.
    if (b == c)
        return cap(a);
    if (a == c)
        return cap(b);
    if (a == 0 || b == 0)
        return 0;
    if (c == 0)
        return kMax;   // a non-zero product over nothing: as large as it gets
    // Either test keeps 2 * a * b below 2^31, so 32 bits suffice; b is non-zero by now. Doubling
    // first rounds halves up: 7 * 1 / 2 gives 14 / 2 + 1 = 8, halved to 4.
    if ((a < 32768 && b < 32768) || a <= 0x3fffffffu / b)
        return (2 * a * b / c + 1) / 2;
    // The 64-bit product divided by c, 16 bits at a time.
    uint64_t product = (uint64_t)a * b;
    uint64_t quotient = 0, remainder = 0;
    for (int shift = 48; shift >= 0; shift -= 16) {
        // The remainder stays below c, so part / c fits in 16 bits and the quotient's digits never
        // overlap.
        uint64_t part = (remainder << 16) | ((product >> shift) & 0xffff);
        quotient = (quotient << 16) | (part / c);
        remainder = part % c;
    }
    if (quotient >= 0x80000000u)
        return kMax;
    if (2 * remainder >= c)
        quotient++;
    // Rounding can lift 0x7fffffff to 0x80000000, so the limit is tested again.
    return quotient >= 0x80000000u ? kMax : (uint32_t)quotient;
}

int32_t Math_MulDiv(int32_t a, int32_t b, int32_t c)
{
    if (b == c)
        return a;
    if (a == c)
        return b;
    bool negative = (a < 0) != (b < 0);
    negative = negative != (c < 0);
    uint32_t m = Math_MulDivUnsigned(magnitude(a), magnitude(b), magnitude(c));
    if (!negative)
        return (int32_t)m;
    return m == kMax ? INT32_MIN : -(int32_t)m;
}
