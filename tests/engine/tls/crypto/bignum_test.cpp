// bignum_test.cpp: every BigNum operation against Python's int over random
// and edge operands of 1 to 64 words, and the edge cases of the interface.
#include <algorithm>

#include <gtest/gtest.h>

#include "engine/tls/crypto/bignum.h"

#include "crypto_oracle.h"
#include "support/test_host.h"

using namespace crypto_oracle;

namespace {

// Checks big-number arithmetic by building a long list of cases from a seeded generator, writing
// each as one text line, and having a single Python process answer them all. The same cases then
// run through the engine, and the two printed results are compared as strings. Answers are matched
// to cases by position alone, so the script must print exactly one line for each input line, in
// order. A second, shorter test covers refusals and buffer limits with hand-picked values.
typedef std::vector<uint32_t> Words;  // least significant first

// Words are printed from the most significant down, eight digits each, and leading zeros are then
// stripped to match Python's format. For example {0x12345678, 0x9} gives 0000000912345678, then
// 912345678. Zero prints as "0" and never takes a minus sign.
std::string words_hex(const Words &w, bool negative = false)
{
    std::string out;
    char buffer[9];
    for (size_t k = w.size(); k-- > 0;) {
        std::snprintf(buffer, sizeof buffer, "%08x", w[k]);
        out += buffer;
    }
    size_t nz = out.find_first_not_of('0');
    out = nz == std::string::npos ? "0" : out.substr(nz);
    return (negative && out != "0" ? "-" : "") + out;
}

// A sign field of 0 means negative; make() sets 1 for everything else.
std::string bn_hex(const BigNum *n)
{
    return words_hex(Words(n->digits, n->digits + n->length), n->sign == 0);
}

// The digits must be in place before Bn_Normalize, and the sign is set after it, because the zero
// test reads the normalized length. A negative zero is turned into a positive one. The caller
// frees the result.
BigNum *make(const Words &w, bool negative = false, uint32_t capacity = 0)
{
    BigNum *n = Bn_New(capacity ? capacity : (uint32_t)w.size() + 4);
    for (size_t k = 0; k < w.size(); k++)
        n->digits[k] = w[k];
    Bn_Normalize(n, (uint32_t)w.size());
    n->sign = negative && !(n->length == 1 && n->digits[0] == 0) ? 0 : 1;
    return n;
}

// Operands: random words, zero, one, all-ones words, a small top word.
Words operand(std::mt19937 &rng, uint32_t length, int kind)
{
    Words w(length);
    // Every word is drawn even if the switch overwrites it, so kinds 0 and 4 keep random lower
    // words.
    for (uint32_t &x : w)
        x = rng();
    switch (kind) {
    case 0: break;
    case 1: std::fill(w.begin(), w.end(), 0); break;
    case 2: std::fill(w.begin(), w.end(), 0); w[0] = 1; break;
    case 3: std::fill(w.begin(), w.end(), 0xffffffffu); break;
    case 4: w.back() = 1 + rng() % 3; break;  // divisors that need a large shift
    // Only the top bit of the top word is set; below it, even positions are all ones and odd ones
    // zero. A one-word operand is just 0x80000000.
    case 5: w.back() = 0x80000000u; for (size_t k = 0; k + 1 < w.size(); k++) w[k] = k % 2 ? 0 : 0xffffffffu; break;
    }
    return w;
}

class BigNumTest : public EngineTest {};

// The meaning of word depends on op: a factor, a subtrahend, a shift count, a divisor, or for
// modexp a flag asking for the table to be prepared first. The cases are filled by position, so
// the field order matters.
struct Case {
    std::string op;
    Words a, b, m;
    bool neg_a = false, neg_b = false;
    uint32_t word = 0;
};

// Numbers go out in hex but word in decimal, as the script parses them.
std::string line_of(const Case &c)
{
    return c.op + " " + words_hex(c.a, c.neg_a) + " " + words_hex(c.b, c.neg_b) + " " + words_hex(c.m) + " " +
           std::to_string(c.word) + "\n";
}

// Runs one case through the engine; returns the result as Python prints it.
std::string run_case(const Case &c)
{
    BigNum *a = make(c.a, c.neg_a), *b = make(c.b, c.neg_b), *m = make(c.m);
    // The result gets room for a full product plus, for the shift operations, one word per unit of
    // shift. That is far more than a bit shift needs: 2099 bits add at most 66 words, yet 2099 are
    // allowed for.
    uint32_t cap = (uint32_t)(2 * (c.a.size() + c.b.size() + c.m.size()) + (c.op.rfind("sh", 0) == 0 ? c.word : 0) + 8);
    BigNum *r = Bn_New(cap);
    std::string out;
    // Stays 1 for cmp and divwords, which fill out instead.
    int ok = 1;
    if (c.op == "add") ok = Bn_Add(r, a, b);
    else if (c.op == "sub") ok = Bn_Sub(r, a, b);
    else if (c.op == "mul") ok = Bn_Mul(r, a, b);
    else if (c.op == "school") ok = Bn_MulSchoolbook(r, a, b);
    else if (c.op == "square") ok = Bn_Square(r, a);
    else if (c.op == "mulword") ok = Bn_MulWord(r, a, c.word);
    else if (c.op == "shl") ok = Bn_ShiftLeftBits(r, a, c.word);
    else if (c.op == "shr") ok = Bn_ShiftRightBits(r, a, c.word);
    else if (c.op == "shlw") ok = Bn_ShiftLeftWords(r, a, c.word);
    else if (c.op == "mod") ok = Bn_Mod(r, a, m);
    else if (c.op == "subword") { ok = Bn_Copy(r, a); Bn_SubWord(r, c.word); }
    else if (c.op == "cmp") out = std::to_string(Bn_Compare(a, b)) + " " + std::to_string(Bn_CompareMagnitude(a, b));
    else if (c.op == "reduce") {
        EXPECT_EQ(0, Bn_PrepareModulus(m));
        ok = Bn_ReduceWithTable(r, a, m);
    } else if (c.op == "modexp") {
        if (c.word) {
            EXPECT_EQ(0, Bn_PrepareModulus(m));
        }
        // Here 0 means success, unlike the arithmetic calls, so the result is turned into the 1
        // that the code below expects.
        ok = Bn_ModExp(r, a, b, m) == 0;
    } else if (c.op == "modexpsecret") {
        // The exponent as big-endian bytes, leading zero bytes and all.
        std::vector<uint8_t> bytes;
        for (size_t k = c.b.size(); k-- > 0;)
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back((uint8_t)(c.b[k] >> shift));
        ok = Bn_ModExpSecret(r, a, bytes.data(), (int32_t)bytes.size(), m) == 0;
    } else if (c.op == "divwords") {
        uint32_t q = 0, rem = 0;
        // The dividend is a[0] x 2^32 + b[0]. Bn_ModWord gets the same input and its remainder is
        // printed third, which is why the script prints n % w twice.
        Bn_DivWords(&q, &rem, c.a[0], c.b[0], c.word);
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%x %x %x", q, rem, Bn_ModWord(c.a[0], c.b[0], c.word));
        out = buffer;
    }
    // A refused operation becomes text such as "failed 0", which no hex answer equals, so it shows
    // up as an ordinary mismatch.
    if (out.empty())
        out = ok == 1 ? bn_hex(r) : "failed " + std::to_string(ok);
    for (BigNum *n : {a, b, m, r})
        Bn_Free(n);
    return out;
}

TEST_F(BigNumTest, AgreesWithPythonInt)
{
    std::mt19937 rng(8017);
    std::vector<Case> cases;
    // Lengths run from 1 to 64 and are never 0, because operand() writes to the first and last
    // word.
    auto len = [&] { return 1 + rng() % 64; };
    for (int k = 0; k < 60; k++) {
        int ka = rng() % 6, kb = rng() % 6;
        Words a = operand(rng, len(), ka), b = operand(rng, len(), kb);
        for (const char *op : {"add", "sub", "cmp"}) {
            Case c{op, a, b, {1}};
            c.neg_a = rng() % 2;
            c.neg_b = rng() % 2;
            cases.push_back(c);
        }
        cases.push_back({"add", a, a, {1}});  // equal operands
        cases.push_back({"sub", a, a, {1}});
        cases.push_back({"cmp", a, a, {1}});
        cases.push_back({"mul", a, b, {1}});
        cases.push_back({"school", a, b, {1}});
        cases.push_back({"mul", a, a, {1}});
        cases.push_back({"square", a, {0}, {1}});
        for (uint32_t w : {0u, 1u, 0xffffffffu, (uint32_t)rng()}) {
            cases.push_back({"mulword", a, {0}, {1}, false, false, w});
            cases.push_back({"subword", a, {0}, {1}, false, false, w});
        }
        // Counts on both sides of a word boundary, and random ones up to 2099, which can exceed
        // the 2048 bits of the longest operand and shift everything out.
        for (uint32_t s : {0u, 1u, 31u, 32u, 33u, (uint32_t)(rng() % 2100)}) {
            cases.push_back({"shl", a, {0}, {1}, false, false, s});
            cases.push_back({"shr", a, {0}, {1}, false, false, s});
        }
        cases.push_back({"shlw", a, {0}, {1}, false, false, (uint32_t)(rng() % 70)});
        // Remainders: random dividends, and multiples of the divisor near
        // a word boundary of the quotient, whose estimates need correcting.
        Words m = operand(rng, len(), rng() % 2 ? 4 + rng() % 2 : 0);
        // A zero top word would shorten the modulus, or make it zero if it has one word.
        if (m.back() == 0)
            m.back() = 1;
        cases.push_back({"mod", a, {0}, m});
        // b is also divided by a, so a zero a is replaced by 3.
        bool a_zero = std::all_of(a.begin(), a.end(), [](uint32_t x) { return x == 0; });
        cases.push_back({"mod", b, {0}, a_zero ? Words{3} : a});
        cases.push_back({"mod", m, {0}, m});
        cases.push_back({"mod", operand(rng, (uint32_t)m.size() + 1 + rng() % 3, 3), {0}, m});
        cases.push_back({"mod", operand(rng, (uint32_t)m.size() * 2, 5), {0}, m});
        // Reduction with the table: dividends up to twice the modulus's length.
        if (m.size() >= 2) {
            cases.push_back({"reduce", operand(rng, (uint32_t)m.size() * 2, 0), {0}, m});
            cases.push_back({"reduce", operand(rng, (uint32_t)m.size() + 1, 3), {0}, m});
        }
    }
    // Two-word by one-word division.
    for (int k = 0; k < 30; k++) {
        uint32_t d = rng() | (k % 3 ? 0 : 0x80000000u);
        // The high word is below the divisor, so the quotient fits in 32 bits: even a high word of
        // d - 1 with a low word of 0xffffffff gives 0xffffffff.
        cases.push_back({"divwords", {(uint32_t)(rng() % d)}, {(uint32_t)rng()}, {1}, false, false, d});
    }
    // Exponentiation, with and without the reduction table.
    for (int k = 0; k < 12; k++) {
        uint32_t n = 1 + rng() % (k < 4 ? 64 : 12);
        Words m = operand(rng, n, 0);
        m[0] |= 1;
        // The longest moduli get the short exponent 65537; random exponents of up to 4 words meet
        // moduli of at most 12.
        Words e = k < 4 ? Words{65537} : operand(rng, 1 + rng() % 4, 0);
        cases.push_back({"modexp", operand(rng, n, 0), e, m, false, false, (uint32_t)(k % 2)});
    }
    cases.push_back({"modexp", {5}, {3}, {1}});  // modulus 1
    // Odd moduli of every word count to 70 (odd counts leave half a 64-bit
    // limb), exponents short and long enough for each window width, bases
    // 0, 1, m - 1 and beyond m; some even moduli for the other path.
    for (uint32_t n = 1; n <= 70; n++) {
        Words m = operand(rng, n, 0);
        m[0] |= 1;
        // A nonzero top word keeps the modulus at exactly n words.
        m[n - 1] |= 1;
        Words e = operand(rng, 1 + n % 20, 0);
        e.back() |= 1;
        Words m_minus_1 = m;
        // m is odd, so clearing its lowest bit subtracts one.
        m_minus_1[0] &= ~1u;
        // With n = 8 the remainder by 5 is 3, so the base is random with 8 + 2 words, longer than
        // the modulus.
        Words base = n % 5 == 0 ? Words{0} : n % 5 == 1 ? Words{1} : n % 5 == 2 ? m_minus_1 : operand(rng, n + n % 3, 0);
        cases.push_back({"modexp", base, n % 4 == 0 ? Words{65537} : e, m});
        // The fixed-window form for secret exponents, over the same and
        // over exponents with zero windows and leading zero words.
        cases.push_back({"modexpsecret", base, n % 4 == 0 ? Words{65537} : e, m});
        Words sparse = operand(rng, 1 + n % 9, 0);
        // Even words keep only bits 0 and 31, odd words only bits 16 to 19, which leaves long runs
        // of zeros between set bits.
        for (size_t k = 0; k < sparse.size(); k++)
            sparse[k] &= k % 2 ? 0x000f0000u : 0x80000001u;
        sparse.push_back(0);
        cases.push_back({"modexpsecret", operand(rng, n, 0), sparse, m});
        if (n % 7 == 0) {
            m[0] &= ~1u;
            cases.push_back({"modexp", operand(rng, n, 0), e, m});
        }
    }
    std::string input;
    for (const Case &c : cases)
        input += line_of(c);
    std::string script = R"(
import sys
def h(x): return ('-' if x < 0 else '') + format(abs(x), 'x')
for line in sys.stdin:
    op, a, b, m, w = line.split()
    a, b, m, w = int(a, 16), int(b, 16), int(m, 16), int(w)
    if op == 'add': print(h(a + b))
    elif op == 'sub': print(h(a - b))
    elif op in ('mul', 'school'): print(h(a * b))
    elif op == 'square': print(h(a * a))
    elif op == 'mulword': print(h(a * w))
    elif op == 'subword': print(h(max(a - w, 0)))
    elif op == 'shl': print(h(a << w))
    elif op == 'shr': print(h(a >> w))
    elif op == 'shlw': print(h(a << (32 * w)))
    elif op in ('mod', 'reduce'): print(h(a % m))
    elif op in ('modexp', 'modexpsecret'): print(h(pow(a, b, m)))
    elif op == 'cmp':
        c = lambda x, y: (x > y) - (x < y)
        print(c(a, b), c(abs(a), abs(b)))
    elif op == 'divwords':
        n = (a << 32) | b
        print(format(n // w, 'x'), format(n % w, 'x'), format(n % w, 'x'))
)";
    std::vector<std::string> answers = lines(python(script, input));
    // Stops here on a count mismatch, since the loop below indexes answers by case number.
    ASSERT_EQ(cases.size(), answers.size()) << "python3 did not answer";
    for (size_t k = 0; k < cases.size(); k++)
        EXPECT_EQ(answers[k], run_case(cases[k])) << cases[k].op << " case " << k << ": " << line_of(cases[k]);
}

TEST_F(BigNumTest, EdgeCases)
{
    BigNum *one = make({1}), *zero = make({0}), *r = Bn_New(8);
    uint8_t out[4];
    ASSERT_EQ(1, Bn_ToBytes(one, out, 4));
    EXPECT_EQ("00000001", hex(out, 4));
    EXPECT_EQ(0, Bn_ToBytes(one, out, 0));
    BigNum *big = make({0x12345678, 0x9});
    EXPECT_EQ(0, Bn_ToBytes(big, out, 4));  // needs 5 bytes
    EXPECT_EQ(0, Bn_FromBytes(r, out, 0));
    uint8_t wide[40] = {};
    EXPECT_EQ(0, Bn_FromBytes(r, wide, 33));  // above capacity x 4
    EXPECT_EQ(BN_DIVIDE_BY_ZERO, Bn_Mod(r, one, zero));
    // An exponent of zero is expected to give -1, not a result of 1.
    EXPECT_EQ(-1, Bn_ModExp(r, big, zero, big));
    BigNum *tiny = Bn_New(1);
    // The operand has 36 bits, so its square needs three words, and tiny has one.
    EXPECT_EQ(0, Bn_Mul(tiny, big, big));  // result too small
    EXPECT_EQ(nullptr, Bn_New(0));
    for (BigNum *n : {one, zero, r, big, tiny})
        Bn_Free(n);
}

}  // namespace
