// ec_p256.cpp: P-256 field and point arithmetic for the scalar products of
// key agreement and key generation.
//
// A field element is four little-endian 64-bit limbs holding a R mod p,
// R = 2^256, always fully reduced. The prime
// p = 2^256 - 2^224 + 2^192 + 2^96 - 1 has -p^-1 = 1 mod 2^64, so each
// Montgomery step's quotient q is the low limb itself; its two low limbs
// (2^64 - 1, 2^32 - 1) turn q p's low part into a shift and its third limb
// is zero, which leaves one product per step. Additions and subtractions
// correct with a mask, never a branch.
//
// Points are Jacobian (X : Y : Z) for (X / Z^2, Y / Z^3), infinity with
// Z = 0: doubling for a = -3 costs three products and five squares. The
// scalar is taken in signed 5-bit digits (-15..16) against a table of 1p
// to 16p, a negative digit negating the entry's y: 51 additions after 255
// doublings. k G instead adds one entry per digit from tables of G's
// multiples made once (base_mult), with no doublings. The addition formula
// fails only for equal operands, which neither ever adds (see scalar_mult
// and base_mult); an operand at infinity is taken care of by masks. Each
// table entry is read by a masked scan of the whole table (of the digit's
// window, for G). Inversion raises to p - 2 along a fixed chain of
// squarings.
//
// The products come in two codes with the same results: plain C over
// 128-bit products, and, where the CPU has BMI2 and ADX, assembly whose
// MULX leaves the flags alone so that ADCX and ADOX carry two sums at once.
// The point and inversion code is a template over the two (Plain, Mulx);
// P256_ScalarMult runs the code in use: the fastest the CPU has, unless
// P256_UseCode chose a plainer one.
#include "ec_p256.h"

#include <atomic>
#include <cstring>

#include "bytes.h"

namespace {

typedef unsigned __int128 u128;
typedef uint64_t Fe[4];

constexpr uint64_t P[4] = {0xffffffffffffffffull, 0x00000000ffffffffull, 0, 0xffffffff00000001ull};
constexpr Fe ONE = {0x0000000000000001ull, 0xffffffff00000000ull, 0xffffffffffffffffull, 0x00000000fffffffeull};
constexpr Fe RR = {0x0000000000000003ull, 0xfffffffbffffffffull, 0xfffffffffffffffeull, 0x00000004fffffffdull};
constexpr Fe GX = {0x79e730d418a9143cull, 0x75ba95fc5fedb601ull, 0x79fb732b77622510ull, 0x18905f76a53755c6ull};
constexpr Fe GY = {0xddf25357ce95560aull, 0x8b4ab8e4ba19e45cull, 0xd2e88688dd21f325ull, 0x8571ff1825885d85ull};

constexpr int WINDOW_BITS = 5;
constexpr int TABLE_SIZE = 1 << (WINDOW_BITS - 1);  // 1p .. 16p
constexpr int DIGITS = 52;                          // 5-bit digits over the 256 bits and a carry

struct Point {
    Fe x, y, z;
};

// ---- Field ----------------------------------------------------------------

// a + b + carry_in (carry_in 0 or 1), the carry out in *carry_out. Clang
// has a builtin that keeps the carry in the flags; other compilers get the
// same from a 128-bit sum.
inline uint64_t add_carry(uint64_t a, uint64_t b, uint64_t carry_in, uint64_t *carry_out)
{
#if defined(__clang__)
    unsigned long long out;
    uint64_t sum = __builtin_addcll(a, b, carry_in, &out);
    *carry_out = out;
    return sum;
#else
    u128 sum = (u128)a + b + carry_in;
    *carry_out = (uint64_t)(sum >> 64);
    return (uint64_t)sum;
#endif
}

// a - b - borrow_in (borrow_in 0 or 1), the borrow out in *borrow_out.
inline uint64_t sub_borrow(uint64_t a, uint64_t b, uint64_t borrow_in, uint64_t *borrow_out)
{
#if defined(__clang__)
    unsigned long long out;
    uint64_t difference = __builtin_subcll(a, b, borrow_in, &out);
    *borrow_out = out;
    return difference;
#else
    u128 difference = (u128)a - b - borrow_in;
    *borrow_out = (uint64_t)(difference >> 64) & 1;
    return (uint64_t)difference;
#endif
}

// r = t - p when the five-limb t (below 2p) is at least p, else t.
inline void reduce_once(uint64_t *r, uint64_t t0, uint64_t t1, uint64_t t2, uint64_t t3, uint64_t top)
{
    uint64_t borrow;
    uint64_t d0 = sub_borrow(t0, P[0], 0, &borrow);
    uint64_t d1 = sub_borrow(t1, P[1], borrow, &borrow);
    uint64_t d2 = sub_borrow(t2, P[2], borrow, &borrow);
    uint64_t d3 = sub_borrow(t3, P[3], borrow, &borrow);
    sub_borrow(top, 0, borrow, &borrow);
    uint64_t keep_t = 0 - borrow;  // t < p: the five-limb subtraction borrowed
    r[0] = (t0 & keep_t) | (d0 & ~keep_t);
    r[1] = (t1 & keep_t) | (d1 & ~keep_t);
    r[2] = (t2 & keep_t) | (d2 & ~keep_t);
    r[3] = (t3 & keep_t) | (d3 & ~keep_t);
}

inline void fe_add(uint64_t *r, const uint64_t *a, const uint64_t *b)
{
    uint64_t carry;
    uint64_t t0 = add_carry(a[0], b[0], 0, &carry);
    uint64_t t1 = add_carry(a[1], b[1], carry, &carry);
    uint64_t t2 = add_carry(a[2], b[2], carry, &carry);
    uint64_t t3 = add_carry(a[3], b[3], carry, &carry);
    reduce_once(r, t0, t1, t2, t3, carry);
}

inline void fe_sub(uint64_t *r, const uint64_t *a, const uint64_t *b)
{
    uint64_t borrow, carry;
    uint64_t t0 = sub_borrow(a[0], b[0], 0, &borrow);
    uint64_t t1 = sub_borrow(a[1], b[1], borrow, &borrow);
    uint64_t t2 = sub_borrow(a[2], b[2], borrow, &borrow);
    uint64_t t3 = sub_borrow(a[3], b[3], borrow, &borrow);
    uint64_t mask = 0 - borrow;  // all ones when a < b: add p back
    r[0] = add_carry(t0, P[0] & mask, 0, &carry);
    r[1] = add_carry(t1, P[1] & mask, carry, &carry);
    r[2] = add_carry(t2, P[2] & mask, carry, &carry);
    r[3] = add_carry(t3, P[3] & mask, carry, &carry);
}

// r = a b R^-1 mod p, operand scanning with a reduction step per limb of
// b. The accumulator t stays below 2p after each step.
__attribute__((always_inline)) inline void fe_mul(uint64_t *r, const uint64_t *a, const uint64_t *b)
{
    uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    for (int i = 0; i < 4; i++) {
        uint64_t bi = b[i], c, t5;
        u128 m0 = (u128)a[0] * bi, m1 = (u128)a[1] * bi, m2 = (u128)a[2] * bi, m3 = (u128)a[3] * bi;
        t0 = add_carry(t0, (uint64_t)m0, 0, &c);
        t1 = add_carry(t1, (uint64_t)m1, c, &c);
        t2 = add_carry(t2, (uint64_t)m2, c, &c);
        t3 = add_carry(t3, (uint64_t)m3, c, &c);
        t4 = add_carry(t4, 0, c, &t5);
        t1 = add_carry(t1, (uint64_t)(m0 >> 64), 0, &c);
        t2 = add_carry(t2, (uint64_t)(m1 >> 64), c, &c);
        t3 = add_carry(t3, (uint64_t)(m2 >> 64), c, &c);
        t4 = add_carry(t4, (uint64_t)(m3 >> 64), c, &c);
        t5 += c;
        // Add q p with q = t0 and drop the low limb, which becomes zero:
        // t0 + q P[0] + q P[1] 2^64 = (q 2^32) 2^64 as P[1] = 2^32 - 1,
        // P[2] is zero and q P[3] is one product.
        uint64_t q = t0;
        u128 m = (u128)q * P[3];
        t0 = add_carry(t1, q << 32, 0, &c);
        t1 = add_carry(t2, q >> 32, c, &c);
        t2 = add_carry(t3, (uint64_t)m, c, &c);
        t3 = add_carry(t4, (uint64_t)(m >> 64), c, &c);
        t4 = t5 + c;
    }
    reduce_once(r, t0, t1, t2, t3, t4);
}

// r = w R^-1 mod p for an eight-limb w below p^2: four Montgomery steps
// on the low half (each adds q p, q the lowest limb, and drops that limb;
// the result stays below 2^256 and at most p), then the high half added.
__attribute__((always_inline)) inline void reduce_wide(uint64_t *r, const uint64_t *w)
{
    uint64_t t0 = w[0], t1 = w[1], t2 = w[2], t3 = w[3], c;
    for (int i = 0; i < 4; i++) {
        uint64_t q = t0;
        u128 m = (u128)q * P[3];
        t0 = add_carry(t1, q << 32, 0, &c);
        t1 = add_carry(t2, q >> 32, c, &c);
        t2 = add_carry(t3, (uint64_t)m, c, &c);
        t3 = (uint64_t)(m >> 64) + c;
    }
    t0 = add_carry(t0, w[4], 0, &c);
    t1 = add_carry(t1, w[5], c, &c);
    t2 = add_carry(t2, w[6], c, &c);
    t3 = add_carry(t3, w[7], c, &c);
    reduce_once(r, t0, t1, t2, t3, c);
}

// r = a^2 R^-1 mod p: the six cross products once, doubled, the four
// squares added, then the reduction.
__attribute__((always_inline)) inline void fe_sqr(uint64_t *r, const uint64_t *a)
{
    u128 p01 = (u128)a[0] * a[1], p02 = (u128)a[0] * a[2], p03 = (u128)a[0] * a[3];
    u128 p12 = (u128)a[1] * a[2], p13 = (u128)a[1] * a[3], p23 = (u128)a[2] * a[3];
    auto lo = [](u128 x) { return (uint64_t)x; };
    auto hi = [](u128 x) { return (uint64_t)(x >> 64); };
    uint64_t c, w[8];
    w[1] = lo(p01);
    w[2] = add_carry(hi(p01), lo(p02), 0, &c);
    w[3] = add_carry(hi(p02), lo(p03), c, &c);
    w[4] = add_carry(hi(p03), lo(p13), c, &c);
    w[5] = add_carry(hi(p13), lo(p23), c, &c);
    w[6] = hi(p23) + c;
    w[3] = add_carry(w[3], lo(p12), 0, &c);
    w[4] = add_carry(w[4], hi(p12), c, &c);
    w[5] = add_carry(w[5], 0, c, &c);
    w[6] += c;
    w[7] = w[6] >> 63;
    w[6] = w[6] << 1 | w[5] >> 63;
    w[5] = w[5] << 1 | w[4] >> 63;
    w[4] = w[4] << 1 | w[3] >> 63;
    w[3] = w[3] << 1 | w[2] >> 63;
    w[2] = w[2] << 1 | w[1] >> 63;
    w[1] <<= 1;
    u128 s0 = (u128)a[0] * a[0], s1 = (u128)a[1] * a[1], s2 = (u128)a[2] * a[2], s3 = (u128)a[3] * a[3];
    w[0] = lo(s0);
    w[1] = add_carry(w[1], hi(s0), 0, &c);
    w[2] = add_carry(w[2], lo(s1), c, &c);
    w[3] = add_carry(w[3], hi(s1), c, &c);
    w[4] = add_carry(w[4], lo(s2), c, &c);
    w[5] = add_carry(w[5], hi(s2), c, &c);
    w[6] = add_carry(w[6], lo(s3), c, &c);
    w[7] = w[7] + hi(s3) + c;
    reduce_wide(r, w);
}

// The plain code.
struct Plain {
    static void mul(uint64_t *r, const uint64_t *a, const uint64_t *b) { fe_mul(r, a, b); }
    static void sqr(uint64_t *r, const uint64_t *a) { fe_sqr(r, a); }
};

#if defined(__x86_64__)
// One Montgomery step in assembly on the five limbs Y0..Y4 (Y4 the top):
// q = Y0, Y1..Y4 += (q p) / 2^64 with the carry into Y5; Y0 is then
// free. As in fe_mul, q p's low part is q 2^96 less q, and q P[3] one
// product; RDX is used up.
#define P256_STEP(Y0, Y1, Y2, Y3, Y4, Y5) \
    "movq %[" #Y0 "], %%rdx\n\t"          \
    "mulxq %[p3], %[lo], %[hi]\n\t"       \
    "shlq $32, %%rdx\n\t"                 \
    "shrq $32, %[" #Y0 "]\n\t"            \
    "addq %%rdx, %[" #Y1 "]\n\t"          \
    "adcq %[" #Y0 "], %[" #Y2 "]\n\t"     \
    "adcq %[lo], %[" #Y3 "]\n\t"          \
    "adcq %[hi], %[" #Y4 "]\n\t"          \
    "adcq $0, %[" #Y5 "]\n\t"

// The same step on four limbs, as reduce_wide takes it: the top limb
// (which the sum never carries out of) lands in Y0.
#define P256_STEP_TOP(Y0, Y1, Y2, Y3)     \
    "movq %[" #Y0 "], %%rdx\n\t"          \
    "mulxq %[p3], %[lo], %[hi]\n\t"       \
    "shlq $32, %%rdx\n\t"                 \
    "shrq $32, %[" #Y0 "]\n\t"            \
    "addq %%rdx, %[" #Y1 "]\n\t"          \
    "adcq %[" #Y0 "], %[" #Y2 "]\n\t"     \
    "adcq %[lo], %[" #Y3 "]\n\t"          \
    "adcq $0, %[hi]\n\t"                  \
    "movq %[hi], %[" #Y0 "]\n\t"

// The five-limb sum Y0..Y3 with top Y4 (below 2p) less p where that does
// not borrow, into Y0..Y3: the difference goes to D0..D3 and replaces the
// sum by CMOV when the subtraction did not borrow.
#define P256_REDUCE_ONCE(Y0, Y1, Y2, Y3, Y4, D0, D1, D2, D3) \
    "movq %[" #Y0 "], %[" #D0 "]\n\t"                   \
    "movq %[" #Y1 "], %[" #D1 "]\n\t"                   \
    "movq %[" #Y2 "], %[" #D2 "]\n\t"                   \
    "movq %[" #Y3 "], %[" #D3 "]\n\t"                   \
    "subq $-1, %[" #D0 "]\n\t"                          \
    "sbbq %[p1], %[" #D1 "]\n\t"                        \
    "sbbq $0, %[" #D2 "]\n\t"                           \
    "sbbq %[p3], %[" #D3 "]\n\t"                        \
    "sbbq $0, %[" #Y4 "]\n\t"                           \
    "cmovncq %[" #D0 "], %[" #Y0 "]\n\t"                \
    "cmovncq %[" #D1 "], %[" #Y1 "]\n\t"                \
    "cmovncq %[" #D2 "], %[" #Y2 "]\n\t"                \
    "cmovncq %[" #D3 "], %[" #Y3 "]\n\t"

// Y0..Y4 += a b[i] (OFF the byte offset of b[i]) with the carry into Y5:
// the low halves of the four products along the CF chain (ADCX), the high
// halves along the OF chain (ADOX). With a below p and the sum below 2p
// the row's total stays below 2^320 and Y5 comes out zero; the two carries
// into it are kept so that the row holds for any operands.
#define P256_ROW(OFF, Y0, Y1, Y2, Y3, Y4, Y5) \
    "movq " #OFF "(%[b]), %%rdx\n\t"          \
    "xorq %[" #Y5 "], %[" #Y5 "]\n\t"         \
    "mulxq 0(%[a]), %[lo], %[hi]\n\t"         \
    "adcxq %[lo], %[" #Y0 "]\n\t"             \
    "adoxq %[hi], %[" #Y1 "]\n\t"             \
    "mulxq 8(%[a]), %[lo], %[hi]\n\t"         \
    "adcxq %[lo], %[" #Y1 "]\n\t"             \
    "adoxq %[hi], %[" #Y2 "]\n\t"             \
    "mulxq 16(%[a]), %[lo], %[hi]\n\t"        \
    "adcxq %[lo], %[" #Y2 "]\n\t"             \
    "adoxq %[hi], %[" #Y3 "]\n\t"             \
    "mulxq 24(%[a]), %[lo], %[hi]\n\t"        \
    "adcxq %[lo], %[" #Y3 "]\n\t"             \
    "adoxq %[hi], %[" #Y4 "]\n\t"             \
    "adcxq %[" #Y5 "], %[" #Y4 "]\n\t"        \
    "adoxq %[" #Y5 "], %[" #Y5 "]\n\t"        \
    "adcq $0, %[" #Y5 "]\n\t"

// r = a b R^-1 mod p as fe_mul computes it: a row and a Montgomery step
// per limb of b, the six accumulator registers taking turns; the sum stays
// below 2p after each step.
__attribute__((always_inline)) inline void fe_mul_mulx(uint64_t *r, const uint64_t *a, const uint64_t *b)
{
    uint64_t t0, t1, t2, t3, t4, t5, lo, hi, d;
    __asm__("movq 0(%[b]), %%rdx\n\t"
            "mulxq 0(%[a]), %[t0], %[t1]\n\t"
            "mulxq 8(%[a]), %[lo], %[t2]\n\t"
            "addq %[lo], %[t1]\n\t"
            "mulxq 16(%[a]), %[lo], %[t3]\n\t"
            "adcq %[lo], %[t2]\n\t"
            "mulxq 24(%[a]), %[lo], %[t4]\n\t"
            "adcq %[lo], %[t3]\n\t"
            "adcq $0, %[t4]\n\t"
            "xorq %[t5], %[t5]\n\t"
            P256_STEP(t0, t1, t2, t3, t4, t5)
            P256_ROW(8, t1, t2, t3, t4, t5, t0)
            P256_STEP(t1, t2, t3, t4, t5, t0)
            P256_ROW(16, t2, t3, t4, t5, t0, t1)
            P256_STEP(t2, t3, t4, t5, t0, t1)
            P256_ROW(24, t3, t4, t5, t0, t1, t2)
            P256_STEP(t3, t4, t5, t0, t1, t2)
            P256_REDUCE_ONCE(t4, t5, t0, t1, t2, t3, lo, hi, d)
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
              [lo] "=&r"(lo), [hi] "=&r"(hi), [d] "=&r"(d)
            : [a] "r"(a), [b] "r"(b), "m"(*(const Fe *)a), "m"(*(const Fe *)b), [p1] "m"(P[1]), [p3] "m"(P[3])
            : "rdx", "cc");
    r[0] = t4;
    r[1] = t5;
    r[2] = t0;
    r[3] = t1;
}

// r = a^2 R^-1 mod p as fe_sqr computes it: the six cross products,
// doubled, the four squares added, then four Montgomery steps on the low
// half (the sum's top limb landing in the register the step freed) and
// the high half added.
__attribute__((always_inline)) inline void fe_sqr_mulx(uint64_t *r, const uint64_t *a)
{
    uint64_t w0, w1, w2, w3, w4, w5, w6, w7, lo, hi;
    __asm__("movq 0(%[a]), %%rdx\n\t"
            "mulxq 8(%[a]), %[w1], %[w2]\n\t"
            "mulxq 16(%[a]), %[lo], %[w3]\n\t"
            "addq %[lo], %[w2]\n\t"
            "mulxq 24(%[a]), %[lo], %[w4]\n\t"
            "adcq %[lo], %[w3]\n\t"
            "adcq $0, %[w4]\n\t"
            "movq 8(%[a]), %%rdx\n\t"
            "xorq %[w5], %[w5]\n\t"
            "mulxq 16(%[a]), %[lo], %[hi]\n\t"
            "adcxq %[lo], %[w3]\n\t"
            "adoxq %[hi], %[w4]\n\t"
            "mulxq 24(%[a]), %[lo], %[hi]\n\t"
            "adcxq %[lo], %[w4]\n\t"
            "adoxq %[hi], %[w5]\n\t"
            "adcq $0, %[w5]\n\t"
            "movq 16(%[a]), %%rdx\n\t"
            "mulxq 24(%[a]), %[lo], %[w6]\n\t"
            "addq %[lo], %[w5]\n\t"
            "adcq $0, %[w6]\n\t"
            // Doubled, then the squares.
            "xorq %[w7], %[w7]\n\t"
            "addq %[w1], %[w1]\n\t"
            "adcq %[w2], %[w2]\n\t"
            "adcq %[w3], %[w3]\n\t"
            "adcq %[w4], %[w4]\n\t"
            "adcq %[w5], %[w5]\n\t"
            "adcq %[w6], %[w6]\n\t"
            "adcq $0, %[w7]\n\t"
            "movq 0(%[a]), %%rdx\n\t"
            "mulxq %%rdx, %[w0], %[hi]\n\t"
            "addq %[hi], %[w1]\n\t"
            "movq 8(%[a]), %%rdx\n\t"
            "mulxq %%rdx, %[lo], %[hi]\n\t"
            "adcq %[lo], %[w2]\n\t"
            "adcq %[hi], %[w3]\n\t"
            "movq 16(%[a]), %%rdx\n\t"
            "mulxq %%rdx, %[lo], %[hi]\n\t"
            "adcq %[lo], %[w4]\n\t"
            "adcq %[hi], %[w5]\n\t"
            "movq 24(%[a]), %%rdx\n\t"
            "mulxq %%rdx, %[lo], %[hi]\n\t"
            "adcq %[lo], %[w6]\n\t"
            "adcq %[hi], %[w7]\n\t"
            // Four steps on w0..w3: each step's top limb goes to the
            // register it frees, so the sum ends in w0..w3 again.
            P256_STEP_TOP(w0, w1, w2, w3)
            P256_STEP_TOP(w1, w2, w3, w0)
            P256_STEP_TOP(w2, w3, w0, w1)
            P256_STEP_TOP(w3, w0, w1, w2)
            "xorq %[lo], %[lo]\n\t"
            "addq %[w4], %[w0]\n\t"
            "adcq %[w5], %[w1]\n\t"
            "adcq %[w6], %[w2]\n\t"
            "adcq %[w7], %[w3]\n\t"
            "adcq $0, %[lo]\n\t"
            P256_REDUCE_ONCE(w0, w1, w2, w3, lo, w4, w5, w6, w7)
            : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4), [w5] "=&r"(w5),
              [w6] "=&r"(w6), [w7] "=&r"(w7), [lo] "=&r"(lo), [hi] "=&r"(hi)
            : [a] "r"(a), "m"(*(const Fe *)a), [p1] "m"(P[1]), [p3] "m"(P[3])
            : "rdx", "cc");
    r[0] = w0;
    r[1] = w1;
    r[2] = w2;
    r[3] = w3;
}

// The code on MULX, ADCX and ADOX.
struct Mulx {
    static void mul(uint64_t *r, const uint64_t *a, const uint64_t *b) { fe_mul_mulx(r, a, b); }
    static void sqr(uint64_t *r, const uint64_t *a) { fe_sqr_mulx(r, a); }
};

bool cpu_has_mulx()
{
    unsigned a, b, c, d;
    // cpuid leaf 7: EBX bit 8 BMI2, bit 19 ADX.
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 8)) && (b & (1u << 19));
}
#endif

inline void fe_copy(uint64_t *r, const uint64_t *a) { std::memcpy(r, a, sizeof(Fe)); }

// r = a^(2^n) (n squarings).
template <class A>
void fe_sqr_times(uint64_t *r, const uint64_t *a, int n)
{
    fe_copy(r, a);
    for (int i = 0; i < n; i++)
        A::sqr(r, r);
}

// r = a^(p - 2) = a^-1 (0 gives 0). p - 2 in bits from the top: 32 ones,
// 31 zeros and a one, 96 zeros, 64 ones, 30 ones, a zero and a one.
template <class A>
void fe_invert(uint64_t *r, const uint64_t *a)
{
    Fe x2, x4, x8, x16, x24, x28, x30, x32, t;
    A::sqr(t, a);
    A::mul(x2, t, a);                 // a^(2^2 - 1)
    fe_sqr_times<A>(t, x2, 2);
    A::mul(x4, t, x2);
    fe_sqr_times<A>(t, x4, 4);
    A::mul(x8, t, x4);
    fe_sqr_times<A>(t, x8, 8);
    A::mul(x16, t, x8);
    fe_sqr_times<A>(t, x16, 8);
    A::mul(x24, t, x8);
    fe_sqr_times<A>(t, x24, 4);
    A::mul(x28, t, x4);
    fe_sqr_times<A>(t, x28, 2);
    A::mul(x30, t, x2);
    fe_sqr_times<A>(t, x30, 2);
    A::mul(x32, t, x2);
    fe_sqr_times<A>(t, x32, 32);
    A::mul(t, t, a);                  // 32 ones, 31 zeros, a one
    fe_sqr_times<A>(t, t, 128);
    A::mul(t, t, x32);                // then 96 zeros and 32 ones
    fe_sqr_times<A>(t, t, 32);
    A::mul(t, t, x32);                // 32 more ones
    fe_sqr_times<A>(t, t, 30);
    A::mul(t, t, x30);
    fe_sqr_times<A>(t, t, 2);
    A::mul(r, t, a);                  // 0, 1
    Bytes_Wipe(x2, sizeof x2);
    Bytes_Wipe(x4, sizeof x4);
    Bytes_Wipe(x8, sizeof x8);
    Bytes_Wipe(x16, sizeof x16);
    Bytes_Wipe(x24, sizeof x24);
    Bytes_Wipe(x28, sizeof x28);
    Bytes_Wipe(x30, sizeof x30);
    Bytes_Wipe(x32, sizeof x32);
    Bytes_Wipe(t, sizeof t);
}

template <class A>
void fe_from_bytes(uint64_t *r, const uint8_t *bytes)
{
    Fe plain;
    for (int i = 0; i < 4; i++)
        plain[i] = Bytes_LoadBe64(bytes + 8 * (3 - i));
    A::mul(r, plain, RR);
}

template <class A>
void fe_to_bytes(uint8_t *out, const uint64_t *a)
{
    const Fe plain_one = {1, 0, 0, 0};
    Fe plain;
    A::mul(plain, a, plain_one);
    for (int i = 0; i < 4; i++)
        Bytes_StoreBe64(out + 8 * (3 - i), plain[i]);
}

// ---- Points ---------------------------------------------------------------

// r = 3a (r may alias a).
inline void fe_triple(uint64_t *r, const uint64_t *a)
{
    Fe twice;
    fe_add(twice, a, a);
    fe_add(r, twice, a);
}

// All ones when a is zero.
inline uint64_t fe_zero_mask(const uint64_t *a)
{
    uint64_t any = a[0] | a[1] | a[2] | a[3];
    return ((any | (0 - any)) >> 63) - 1;
}

// The value unchanged, hidden from the optimiser: without it the compiler
// may turn a masked selection into a choice of which address to load.
inline uint64_t value_barrier(uint64_t x)
{
    __asm__("" : "+r"(x));
    return x;
}

// r = a where mask is all ones, else r kept.
inline void point_select(Point *r, uint64_t mask, const Point &a)
{
    mask = value_barrier(mask);
    for (int j = 0; j < 4; j++) {
        r->x[j] = (a.x[j] & mask) | (r->x[j] & ~mask);
        r->y[j] = (a.y[j] & mask) | (r->y[j] & ~mask);
        r->z[j] = (a.z[j] & mask) | (r->z[j] & ~mask);
    }
}

// r = 2a for a = -3 (Bernstein and Lange's dbl-2001-b); infinity stays
// infinity. r may alias a.
template <class A>
void point_double(Point *r, const Point &a)
{
    Fe delta, gamma, beta, alpha, t0, t1, x3, z3;
    A::sqr(delta, a.z);
    A::sqr(gamma, a.y);
    A::mul(beta, a.x, gamma);
    fe_sub(t0, a.x, delta);
    fe_add(t1, a.x, delta);
    A::mul(t0, t0, t1);
    fe_triple(alpha, t0);             // 3 (x - z^2)(x + z^2)
    fe_add(z3, a.y, a.z);
    A::sqr(z3, z3);
    fe_sub(z3, z3, gamma);
    fe_sub(z3, z3, delta);            // 2 y z
    fe_add(t0, beta, beta);
    fe_add(t0, t0, t0);               // 4 beta
    fe_add(t1, t0, t0);
    A::sqr(x3, alpha);
    fe_sub(x3, x3, t1);               // alpha^2 - 8 beta
    fe_sub(t0, t0, x3);
    A::mul(t0, alpha, t0);
    A::sqr(t1, gamma);
    fe_add(t1, t1, t1);
    fe_add(t1, t1, t1);
    fe_add(t1, t1, t1);               // 8 gamma^2
    fe_sub(r->y, t0, t1);
    fe_copy(r->x, x3);
    fe_copy(r->z, z3);
}

// r = a + b (Bernstein and Lange's add-2007-bl), with either operand at
// infinity handled by masks. a = b is not handled: the scalar product
// never adds a point to itself (see scalar_mult). r may alias either.
template <class A>
void point_add(Point *r, const Point &a, const Point &b)
{
    Fe z1z1, z2z2, u1, u2, s1, s2, h, i, j, rr, v;
    Point sum;
    A::sqr(z1z1, a.z);
    A::sqr(z2z2, b.z);
    A::mul(u1, a.x, z2z2);
    A::mul(u2, b.x, z1z1);
    A::mul(s1, a.y, b.z);
    A::mul(s1, s1, z2z2);
    A::mul(s2, b.y, a.z);
    A::mul(s2, s2, z1z1);
    fe_sub(h, u2, u1);
    fe_add(i, h, h);
    A::sqr(i, i);                     // (2h)^2
    A::mul(j, h, i);
    fe_sub(rr, s2, s1);
    fe_add(rr, rr, rr);
    A::mul(v, u1, i);
    A::sqr(sum.x, rr);
    fe_sub(sum.x, sum.x, j);
    fe_sub(sum.x, sum.x, v);
    fe_sub(sum.x, sum.x, v);          // rr^2 - j - 2v
    fe_sub(sum.y, v, sum.x);
    A::mul(sum.y, rr, sum.y);
    A::mul(s1, s1, j);
    fe_add(s1, s1, s1);
    fe_sub(sum.y, sum.y, s1);         // rr (v - x3) - 2 s1 j
    fe_add(sum.z, a.z, b.z);
    A::sqr(sum.z, sum.z);
    fe_sub(sum.z, sum.z, z1z1);
    fe_sub(sum.z, sum.z, z2z2);
    A::mul(sum.z, sum.z, h);          // 2 z1 z2 h
    uint64_t a_infinite = fe_zero_mask(a.z), b_infinite = fe_zero_mask(b.z);
    point_select(&sum, a_infinite, b);
    point_select(&sum, b_infinite, a);
    *r = sum;
}

// r = table[magnitude - 1] (magnitude p), or zeros (Z = 0: infinity) for
// magnitude 0, by a masked read of every entry.
void point_lookup(Point *r, const Point *table, uint32_t magnitude)
{
    std::memset(r, 0, sizeof *r);
    for (uint32_t i = 0; i < TABLE_SIZE; i++) {
        uint32_t d = (i + 1) ^ magnitude;
        uint64_t mask = value_barrier((uint64_t)((d | (0u - d)) >> 31) - 1);  // all ones when i + 1 == magnitude
        for (int j = 0; j < 4; j++) {
            r->x[j] |= table[i].x[j] & mask;
            r->y[j] |= table[i].y[j] & mask;
            r->z[j] |= table[i].z[j] & mask;
        }
    }
}

// y = -y where negative is 1 (0 stays 0), without a branch.
void point_negate_if(Point *r, uint32_t negative)
{
    const Fe zero = {};
    Fe minus_y;
    fe_sub(minus_y, zero, r->y);
    uint64_t mask = value_barrier(0 - (uint64_t)negative);
    for (int j = 0; j < 4; j++)
        r->y[j] = (minus_y[j] & mask) | (r->y[j] & ~mask);
}

// k (32 big-endian bytes) as k = sum d_j 32^j, d_j in -15..16, from the
// lowest digit: a 5-bit window plus the carry, above 16 taken as itself
// less 32 with a carry of one. Writes |d_j| and whether d_j < 0, by
// arithmetic only. The top digit, bit 255 and the carry, is 0..2.
void recode(const uint8_t *k, uint32_t *magnitude, uint32_t *negative)
{
    uint64_t limbs[5] = {};
    for (int i = 0; i < 4; i++)
        limbs[i] = Bytes_LoadBe64(k + 8 * (3 - i));
    uint32_t carry = 0;
    for (int j = 0; j < DIGITS; j++) {
        int bit = WINDOW_BITS * j, shift = bit % 64;
        uint64_t window = limbs[bit / 64] >> shift;
        if (shift > 64 - WINDOW_BITS)  // the window straddles two limbs (a public position)
            window |= limbs[bit / 64 + 1] << (64 - shift);
        uint32_t v = (uint32_t)(window & 31) + carry;  // 0..32
        carry = (v + 15) >> 5;                          // 1 when v > 16
        uint32_t d = v - (carry << 5);                  // as a signed number, -15..16
        uint32_t sign = d >> 31;
        magnitude[j] = (d ^ (0u - sign)) + sign;
        negative[j] = sign;
    }
    Bytes_Wipe(limbs, sizeof limbs);
}

// table[i - 1] = i p for i = 1..16 (2i p doubled from i p, 2i p + p
// added; 2i p is never p).
template <class A>
void fill_table(Point *table, const Point &p)
{
    table[0] = p;
    for (int i = 2; i <= TABLE_SIZE; i += 2) {
        point_double<A>(&table[i - 1], table[i / 2 - 1]);
        if (i < TABLE_SIZE)
            point_add<A>(&table[i], table[i - 1], p);
    }
}

// r = k p, k 32 big-endian bytes in [1, n - 1], in constant time.
//
// No addition has equal operands. Before digit d_j is added the
// accumulator is 32 m p, where m = floor(k / 32^(j+1)) + c, c the carry
// out of the digits below (0 or 1), so 0 <= 32 m <= k + 32. m = 0 is
// infinity, which the masks handle. For j >= 1, 32 <= 32 m < n/32 + 32
// < n while |d_j| <= 16, so 32 m is neither d_j nor -d_j mod n. For j = 0,
// 32 m is a multiple of 32 at most n + 31; as n = 17 mod 32 the only
// multiple within 16 of n is n + 15 = (n - 17) + 32, reached only when
// k >= n - 17 and the low 5 bits carry (k mod 32 >= 17), which needs
// k >= n: never. So the accumulator is never d_j p, nor -d_j p (whose sum,
// infinity, the formula would give right anyway). The table's entries
// i p (i >= 2) are likewise never p. p has order n: P-256 has no cofactor.
template <class A>
void scalar_mult(Point *r, const Point &p, const uint8_t *k)
{
    Point table[TABLE_SIZE], acc, term;
    uint32_t magnitude[DIGITS], negative[DIGITS];
    fill_table<A>(table, p);
    recode(k, magnitude, negative);
    // The top digit (0..2) needs no doublings before it: start from its entry.
    point_lookup(&acc, table, magnitude[DIGITS - 1]);
    for (int j = DIGITS - 2; j >= 0; j--) {
        for (int d = 0; d < WINDOW_BITS; d++)
            point_double<A>(&acc, acc);
        point_lookup(&term, table, magnitude[j]);
        point_negate_if(&term, negative[j]);
        point_add<A>(&acc, acc, term);
    }
    *r = acc;
    Bytes_Wipe(table, sizeof table);
    Bytes_Wipe(&acc, sizeof acc);
    Bytes_Wipe(&term, sizeof term);
    Bytes_Wipe(magnitude, sizeof magnitude);
    Bytes_Wipe(negative, sizeof negative);
}

// The tables of G's multiples for base_mult: window j holds i 32^j G for
// i = 1..16 (52 x 16 points, 80 KB), filled on first use.
template <class A>
const Point *base_table()
{
    static Point table[DIGITS][TABLE_SIZE];
    static const bool filled = [] {
        Point base;
        fe_copy(base.x, GX);
        fe_copy(base.y, GY);
        fe_copy(base.z, ONE);
        for (int j = 0; j < DIGITS; j++) {
            fill_table<A>(table[j], base);
            point_double<A>(&base, table[j][TABLE_SIZE - 1]);  // 32^(j+1) G
        }
        return true;
    }();
    (void)filled;
    return &table[0][0];
}

// r = k G, k 32 big-endian bytes in [1, n - 1], in constant time: the sum
// of d_j 32^j G over the signed digits of recode, each term read from its
// window's table by a masked scan of the window, no doublings.
//
// No addition has equal operands. Before digit d_j (j >= 1) is added the
// accumulator is L G with L = sum of d_i 32^i over i < j, so |L| <=
// 16 (32^j - 1) / 31 < 32^j <= |d_j| 32^j. For j <= 50 both are below
// 17 x 2^250 < n/2 in size: d_j 32^j - L and d_j 32^j + L are nonzero and
// below n, so the terms are neither equal nor opposite (an opposite pair
// would give infinity, which the formula gets right anyway). For j = 51,
// d_51 is 1 or 2 (0 adds infinity); equal terms need d_51 2^255 - L = n,
// so L = d_51 2^255 - n, whose size (about 2^255 for d_51 = 1, k above n
// for d_51 = 2) is beyond L's bound of 0.52 x 2^255.
template <class A>
void base_mult(Point *r, const uint8_t *k)
{
    const Point *table = base_table<A>();
    Point acc, term;
    uint32_t magnitude[DIGITS], negative[DIGITS];
    recode(k, magnitude, negative);
    point_lookup(&acc, table, magnitude[0]);
    point_negate_if(&acc, negative[0]);
    for (int j = 1; j < DIGITS; j++) {
        point_lookup(&term, table + j * TABLE_SIZE, magnitude[j]);
        point_negate_if(&term, negative[j]);
        point_add<A>(&acc, acc, term);
    }
    *r = acc;
    Bytes_Wipe(&acc, sizeof acc);
    Bytes_Wipe(&term, sizeof term);
    Bytes_Wipe(magnitude, sizeof magnitude);
    Bytes_Wipe(negative, sizeof negative);
}

// P256_ScalarMult on the code A.
template <class A>
int scalar_mult_affine(const uint8_t *k, const uint8_t *x, const uint8_t *y, uint8_t *x_out, uint8_t *y_out)
{
    Point q;
    if (x) {
        Point p;
        fe_from_bytes<A>(p.x, x);
        fe_from_bytes<A>(p.y, y);
        fe_copy(p.z, ONE);
        scalar_mult<A>(&q, p, k);
    } else {
        base_mult<A>(&q, k);
    }
    // x = X / Z^2, y = Y / Z^3. Infinity has Z = 0, whose inverse here is
    // 0: its coordinates come out as zeros with no branch on the result.
    Fe zinv, zinv2, t;
    fe_invert<A>(zinv, q.z);
    A::sqr(zinv2, zinv);
    A::mul(t, q.x, zinv2);
    fe_to_bytes<A>(x_out, t);
    if (y_out) {
        A::mul(t, zinv2, zinv);
        A::mul(t, q.y, t);
        fe_to_bytes<A>(y_out, t);
    }
    uint64_t any = q.z[0] | q.z[1] | q.z[2] | q.z[3];
    int finite = (int)((any | (0 - any)) >> 63);
    Bytes_Wipe(&q, sizeof q);
    Bytes_Wipe(zinv, sizeof zinv);
    Bytes_Wipe(zinv2, sizeof zinv2);
    Bytes_Wipe(t, sizeof t);
    return finite;
}

// The code in use (a P256Code), the fastest this CPU runs at first.
int fastest_up_to(int most)
{
#if defined(__x86_64__)
    if (most >= P256_CODE_MULX && cpu_has_mulx())
        return P256_CODE_MULX;
#endif
    (void)most;
    return P256_CODE_PLAIN;
}

std::atomic<int> &code_in_use()
{
    static std::atomic<int> code(fastest_up_to(P256_CODE_MULX));
    return code;
}

}  // namespace

int P256_ScalarMult(const uint8_t *k, const uint8_t *x, const uint8_t *y, uint8_t *x_out, uint8_t *y_out)
{
#if defined(__x86_64__)
    if (code_in_use().load(std::memory_order_relaxed) == P256_CODE_MULX)
        return scalar_mult_affine<Mulx>(k, x, y, x_out, y_out);
#endif
    return scalar_mult_affine<Plain>(k, x, y, x_out, y_out);
}

int P256_UseCode(int most)
{
    int chosen = fastest_up_to(most);
    code_in_use().store(chosen, std::memory_order_relaxed);
    return chosen;
}
