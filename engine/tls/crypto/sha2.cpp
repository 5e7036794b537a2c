// sha2.cpp: SHA-256 over 32-bit words and 64-byte blocks, SHA-384/512
// over 64-bit words and 128-byte blocks; both keep a 16-word circular
// message schedule and put the big-endian bit length at the block's end.
// The rounds are unrolled eight at a time with the working variables
// renamed instead of moved; whole blocks are compressed straight from the
// caller's bytes (Bytes_FeedBlocks).
//
// Three codes compress a block (HashCode), chosen once by cpuid:
//   plain   the rounds and the schedule in C on scalar words;
//   vector  the same rounds, with the schedule computed in 128-bit vector
//           registers sixteen rounds ahead of its use, so that the scalar
//           units do only the rounds (AVX and BMI2, whose rotations take
//           no extra move);
//   sha     SHA-256 through the CPU's SHA instructions.
// Sha256_UseCode and Sha512_UseCode step down to a plainer code.
#include "sha2.h"

#include "bytes.h"
#include "sha_blocks.h"

#include <atomic>
#include <cassert>

#if BYTES_X86
#include <immintrin.h>
#endif

static const uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

static const uint64_t K512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

static inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
static inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// One round with the eight working variables named in rotated order, so
// that the unrolled rounds move no values: round t's h is round t+1's g.
// kw is K[t] + W[t]. The sums whose inputs come last, Sigma1(e) and
// Sigma0(a), are added last, so that a round waits on them alone; Maj is
// (a & (b ^ c)) + (b & c), two terms that never share a bit.
#define SUM0_256(x) (rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22))
#define SUM1_256(x) (rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25))
#define ROUND(Word, SUM0, SUM1, a, b, c, d, e, f, g, h, kw) \
    do {                                                   \
        Word t1 = h + (kw);                                \
        t1 += g ^ (e & (f ^ g));                           \
        t1 += SUM1(e);                                     \
        d += t1;                                           \
        h = t1 + ((a & (b ^ c)) + (b & c));                \
        h += SUM0(a);                                      \
    } while (0)
#define ROUND256(a, b, c, d, e, f, g, h, kw) ROUND(uint32_t, SUM0_256, SUM1_256, a, b, c, d, e, f, g, h, kw)
// Eight rounds from t through ROUND_W (ROUND256 or ROUND512); KW(t) gives
// K[t] + W[t].
#define EIGHT(ROUND_W, t, KW)                             \
    ROUND_W(a, b, c, d, e, f, g, h, KW((t) + 0));         \
    ROUND_W(h, a, b, c, d, e, f, g, KW((t) + 1));         \
    ROUND_W(g, h, a, b, c, d, e, f, KW((t) + 2));         \
    ROUND_W(f, g, h, a, b, c, d, e, KW((t) + 3));         \
    ROUND_W(e, f, g, h, a, b, c, d, KW((t) + 4));         \
    ROUND_W(d, e, f, g, h, a, b, c, KW((t) + 5));         \
    ROUND_W(c, d, e, f, g, h, a, b, KW((t) + 6));         \
    ROUND_W(b, c, d, e, f, g, h, a, KW((t) + 7))
// The plain code's K[t] + W[t]: the first sixteen words as loaded, then
// each computed in place in the 16-word circular buffer just before its
// round uses it.
#define SIG0_256(x) (rotr32(x, 7) ^ rotr32(x, 18) ^ ((x) >> 3))
#define SIG1_256(x) (rotr32(x, 17) ^ rotr32(x, 19) ^ ((x) >> 10))
#define KW_NEXT(K, SIG0, SIG1, t) \
    (K[t] + (w[(t) & 15] += SIG1(w[((t) + 14) & 15]) + w[((t) + 9) & 15] + SIG0(w[((t) + 1) & 15])))
#define KW_LOAD256(t) (K256[t] + w[t])
#define KW_NEXT256(t) KW_NEXT(K256, SIG0_256, SIG1_256, t)

// The eight working words added into the state at a block's end.
template <typename Word>
static inline void add_state(Word *state, Word a, Word b, Word c, Word d, Word e, Word f, Word g, Word h)
{
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

static void compress256(uint32_t *state, const uint8_t *block)
{
    uint32_t w[16];
    for (int k = 0; k < 16; k++)
        w[k] = Bytes_LoadBe32(block + 4 * k);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    EIGHT(ROUND256, 0, KW_LOAD256);
    EIGHT(ROUND256, 8, KW_LOAD256);
    EIGHT(ROUND256, 16, KW_NEXT256); EIGHT(ROUND256, 24, KW_NEXT256); EIGHT(ROUND256, 32, KW_NEXT256);
    EIGHT(ROUND256, 40, KW_NEXT256); EIGHT(ROUND256, 48, KW_NEXT256); EIGHT(ROUND256, 56, KW_NEXT256);
    add_state(state, a, b, c, d, e, f, g, h);
}

// SHA-512's round, as ROUND256 over 64-bit words.
#define SUM0_512(x) (rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39))
#define SUM1_512(x) (rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41))
#define ROUND512(a, b, c, d, e, f, g, h, kw) ROUND(uint64_t, SUM0_512, SUM1_512, a, b, c, d, e, f, g, h, kw)
#define SIG0_512(x) (rotr64(x, 1) ^ rotr64(x, 8) ^ ((x) >> 7))
#define SIG1_512(x) (rotr64(x, 19) ^ rotr64(x, 61) ^ ((x) >> 6))
#define KW_LOAD512(t) (K512[t] + w[t])
#define KW_NEXT512(t) KW_NEXT(K512, SIG0_512, SIG1_512, t)

static void compress512(uint64_t *state, const uint8_t *block)
{
    uint64_t w[16];
    for (int k = 0; k < 16; k++)
        w[k] = Bytes_LoadBe64(block + 8 * k);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    EIGHT(ROUND512, 0, KW_LOAD512);
    EIGHT(ROUND512, 8, KW_LOAD512);
    EIGHT(ROUND512, 16, KW_NEXT512); EIGHT(ROUND512, 24, KW_NEXT512); EIGHT(ROUND512, 32, KW_NEXT512);
    EIGHT(ROUND512, 40, KW_NEXT512); EIGHT(ROUND512, 48, KW_NEXT512); EIGHT(ROUND512, 56, KW_NEXT512);
    EIGHT(ROUND512, 64, KW_NEXT512); EIGHT(ROUND512, 72, KW_NEXT512);
    add_state(state, a, b, c, d, e, f, g, h);
}

#if BYTES_X86
// One block through the CPU's SHA-256 instructions. The state is held as
// the register pairs ABEF and CDGH that sha256rnds2 works on; each group of
// four rounds adds its constants to four schedule words, and the schedule
// runs three groups ahead through sha256msg1/msg2.
__attribute__((target("sha,sse4.1"))) static void compress256_cpu(uint32_t *state, const uint8_t *block)
{
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0xB1);  // CDAB
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4)), 0x1B);  // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);   // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);        // CDGH
    const __m128i abef = state0, cdgh = state1;
    __m128i m[4];
    for (int k = 0; k < 4; k++)
        m[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * k)), swap);
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++) {
        __m128i cur = m[i & 3];
        __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i *>(K256 + 4 * i)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        if (i >= 3 && i <= 14) {   // finish the words of group i + 1
            __m128i &next = m[(i + 1) & 3];
            next = _mm_add_epi32(next, _mm_alignr_epi8(cur, m[(i + 3) & 3], 4));
            next = _mm_sha256msg2_epu32(next, cur);
        }
        state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(msg, 0x0E));
        if (i >= 1 && i <= 12)     // start the words of group i + 3
            m[(i + 3) & 3] = _mm_sha256msg1_epu32(m[(i + 3) & 3], cur);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
    tmp = _mm_shuffle_epi32(state0, 0x1B);      // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);   // DCHG
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(tmp, state1, 0xF0));     // DCBA
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(state1, tmp, 8));  // HGFE
}

// The vector code's schedule: x0 .. x3 hold W[t .. t+15], four words each;
// the step replaces x0 with W[t+16 .. t+19]. W[t+18] and W[t+19] need
// W[t+16] and W[t+17], so sigma1 is applied to two words at a time. The
// rotations are pairs of shifts, whose bits never overlap.
__attribute__((target("avx,bmi,bmi2"))) static inline __m128i sig0_x4(__m128i x)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)),
                                       _mm_xor_si128(_mm_srli_epi32(x, 18), _mm_slli_epi32(x, 14))),
                         _mm_srli_epi32(x, 3));
}
__attribute__((target("avx,bmi,bmi2"))) static inline __m128i sig1_x4(__m128i x)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(x, 17), _mm_slli_epi32(x, 15)),
                                       _mm_xor_si128(_mm_srli_epi32(x, 19), _mm_slli_epi32(x, 13))),
                         _mm_srli_epi32(x, 10));
}
#define SCHEDULE256(x0, x1, x2, x3)                                                                        \
    do {                                                                                                   \
        __m128i r = _mm_add_epi32(_mm_add_epi32(x0, sig0_x4(_mm_alignr_epi8(x1, x0, 4))),                  \
                                  _mm_alignr_epi8(x3, x2, 4));                                             \
        r = _mm_add_epi32(r, sig1_x4(_mm_srli_si128(x3, 8)));                                              \
        x0 = _mm_add_epi32(r, sig1_x4(_mm_slli_si128(r, 8)));                                              \
    } while (0)
// K + W for rounds t .. t+3 into the 16-word ring kw. The rounds read it
// through `ring`, a copy of its address that the compiler cannot follow,
// so that each word is an add from memory rather than an extract from a
// vector register, which costs more.
#define STORE_KW256(t, x) \
    _mm_store_si128(reinterpret_cast<__m128i *>(kw + ((t) & 15)), \
                    _mm_add_epi32(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(K256 + (t)))))
#define KW_RING(t) (ring[(t) & 15])
// Four rounds from t, then the schedule sixteen rounds ahead.
#define FOUR256(t, x0, x1, x2, x3, A, B, C, D, E, F, G, H) \
    ROUND256(A, B, C, D, E, F, G, H, KW_RING(t));          \
    ROUND256(H, A, B, C, D, E, F, G, KW_RING((t) + 1));    \
    ROUND256(G, H, A, B, C, D, E, F, KW_RING((t) + 2));    \
    ROUND256(F, G, H, A, B, C, D, E, KW_RING((t) + 3));    \
    if ((t) < 48) {                                        \
        SCHEDULE256(x0, x1, x2, x3);                       \
        STORE_KW256((t) + 16, x0);                         \
    }
#define SIXTEEN256(t)                                              \
    FOUR256((t), x0, x1, x2, x3, a, b, c, d, e, f, g, h);          \
    FOUR256((t) + 4, x1, x2, x3, x0, e, f, g, h, a, b, c, d);      \
    FOUR256((t) + 8, x2, x3, x0, x1, a, b, c, d, e, f, g, h);      \
    FOUR256((t) + 12, x3, x0, x1, x2, e, f, g, h, a, b, c, d)

// One block with the schedule in vector registers.
__attribute__((target("avx,bmi,bmi2"))) static void compress256_vector(uint32_t *state, const uint8_t *block)
{
    __m128i x[4];
    ShaBlocks_LoadBe32x16(block, x);
    __m128i x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
    alignas(16) uint32_t kw[16];
    const uint32_t *ring = kw;
    __asm__("" : "+r"(ring));
    STORE_KW256(0, x0); STORE_KW256(4, x1); STORE_KW256(8, x2); STORE_KW256(12, x3);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    SIXTEEN256(0); SIXTEEN256(16); SIXTEEN256(32); SIXTEEN256(48);
    add_state(state, a, b, c, d, e, f, g, h);
}

// SHA-512's schedule two words to a register: x0 .. x7 hold W[t .. t+15];
// the step replaces x0 with W[t+16], W[t+17], which need no word computed
// in the same step. W[t+1] and W[t+9] start in the middle of a pair.
__attribute__((target("avx,bmi,bmi2"))) static inline __m128i pair_between(__m128i low, __m128i high)
{
    return _mm_alignr_epi8(high, low, 8);
}
__attribute__((target("avx,bmi,bmi2"))) static inline __m128i ror_x2(__m128i x, int n)
{
    return _mm_xor_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - n));
}
#define SCHEDULE512(x0, x1, x4, x5, x7)                                                                   \
    do {                                                                                                  \
        __m128i w1 = pair_between(x0, x1), w9 = pair_between(x4, x5);                                     \
        __m128i s0 = _mm_xor_si128(_mm_xor_si128(ror_x2(w1, 1), ror_x2(w1, 8)), _mm_srli_epi64(w1, 7));   \
        __m128i s1 = _mm_xor_si128(_mm_xor_si128(ror_x2(x7, 19), ror_x2(x7, 61)), _mm_srli_epi64(x7, 6)); \
        x0 = _mm_add_epi64(_mm_add_epi64(x0, s0), _mm_add_epi64(w9, s1));                                 \
    } while (0)
#define STORE_KW512(t, x) \
    _mm_store_si128(reinterpret_cast<__m128i *>(kw + ((t) & 15)), \
                    _mm_add_epi64(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(K512 + (t)))))
#define TWO512(t, x0, x1, x4, x5, x7, A, B, C, D, E, F, G, H) \
    ROUND512(A, B, C, D, E, F, G, H, KW_RING(t));             \
    ROUND512(H, A, B, C, D, E, F, G, KW_RING((t) + 1));       \
    if ((t) < 64) {                                           \
        SCHEDULE512(x0, x1, x4, x5, x7);                      \
        STORE_KW512((t) + 16, x0);                            \
    }
#define SIXTEEN512(t)                                                      \
    TWO512((t), x0, x1, x4, x5, x7, a, b, c, d, e, f, g, h);               \
    TWO512((t) + 2, x1, x2, x5, x6, x0, g, h, a, b, c, d, e, f);           \
    TWO512((t) + 4, x2, x3, x6, x7, x1, e, f, g, h, a, b, c, d);           \
    TWO512((t) + 6, x3, x4, x7, x0, x2, c, d, e, f, g, h, a, b);           \
    TWO512((t) + 8, x4, x5, x0, x1, x3, a, b, c, d, e, f, g, h);           \
    TWO512((t) + 10, x5, x6, x1, x2, x4, g, h, a, b, c, d, e, f);          \
    TWO512((t) + 12, x6, x7, x2, x3, x5, e, f, g, h, a, b, c, d);          \
    TWO512((t) + 14, x7, x0, x3, x4, x6, c, d, e, f, g, h, a, b)

__attribute__((target("avx,bmi,bmi2"))) static void compress512_vector(uint64_t *state, const uint8_t *block)
{
    const __m128i swap = _mm_set_epi64x(0x08090a0b0c0d0e0fULL, 0x0001020304050607ULL);
    const __m128i *in = reinterpret_cast<const __m128i *>(block);
    __m128i x0 = _mm_shuffle_epi8(_mm_loadu_si128(in), swap);
    __m128i x1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), swap);
    __m128i x2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), swap);
    __m128i x3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), swap);
    __m128i x4 = _mm_shuffle_epi8(_mm_loadu_si128(in + 4), swap);
    __m128i x5 = _mm_shuffle_epi8(_mm_loadu_si128(in + 5), swap);
    __m128i x6 = _mm_shuffle_epi8(_mm_loadu_si128(in + 6), swap);
    __m128i x7 = _mm_shuffle_epi8(_mm_loadu_si128(in + 7), swap);
    alignas(16) uint64_t kw[16];
    const uint64_t *ring = kw;
    __asm__("" : "+r"(ring));
    STORE_KW512(0, x0); STORE_KW512(2, x1); STORE_KW512(4, x2); STORE_KW512(6, x3);
    STORE_KW512(8, x4); STORE_KW512(10, x5); STORE_KW512(12, x6); STORE_KW512(14, x7);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    SIXTEEN512(0); SIXTEEN512(16); SIXTEEN512(32); SIXTEEN512(48); SIXTEEN512(64);
    add_state(state, a, b, c, d, e, f, g, h);
}

#else
static void compress256_cpu(uint32_t *state, const uint8_t *block) { compress256(state, block); }
static void compress256_vector(uint32_t *state, const uint8_t *block) { compress256(state, block); }
static void compress512_vector(uint64_t *state, const uint8_t *block) { compress512(state, block); }
#endif

// The code in use for each digest (a HashCode).
static std::atomic<int> &code256()
{
    static std::atomic<int> code(Bytes_CodeAvailable(HASH_CODE_SHA, HASH_CODE_SHA));
    return code;
}

static std::atomic<int> &code512()
{
    static std::atomic<int> code(Bytes_CodeAvailable(HASH_CODE_VECTOR, HASH_CODE_VECTOR));
    return code;
}

int Sha256_UseCode(int most) { return ShaBlocks_UseCode(code256(), most, HASH_CODE_SHA); }
int Sha512_UseCode(int most) { return ShaBlocks_UseCode(code512(), most, HASH_CODE_VECTOR); }

typedef void Compress256(uint32_t *state, const uint8_t *block);
typedef void Compress512(uint64_t *state, const uint8_t *block);

static Compress256 *compress256_chosen()
{
    return ShaBlocks_Chosen<Compress256>(code256(), compress256, compress256_vector, compress256_cpu);
}

// No CPU has SHA-512 instructions here: the vector code stands in their slot.
static Compress512 *compress512_chosen()
{
    return ShaBlocks_Chosen<Compress512>(code512(), compress512, compress512_vector, compress512_vector);
}

void Sha256_Init(Sha256Context *context)
{
    static const uint32_t start[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    ShaBlocks_Init(context, start);
}

void Sha256_Update(Sha256Context *context, const void *bytes, uint32_t length)
{
    ShaBlocks_Update<SHA256_BLOCK_SIZE>(context, bytes, length, compress256_chosen());
}

void Sha256_Final(Sha256Context *context, uint8_t *digest)
{
    ShaBlocks_Final<SHA256_BLOCK_SIZE>(context, digest, SHA256_DIGEST_SIZE / 4, compress256_chosen());
}

void Sha384_Init(Sha512Context *context)
{
    static const uint64_t start[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                      0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                      0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    ShaBlocks_Init(context, start);
}

void Sha512_Init(Sha512Context *context)
{
    static const uint64_t start[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                      0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                      0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    ShaBlocks_Init(context, start);
}

void Sha512_Update(Sha512Context *context, const void *bytes, uint32_t length)
{
    ShaBlocks_Update<SHA512_BLOCK_SIZE>(context, bytes, length, compress512_chosen());
}

// Writes the first size bytes of the state.
static void final512(Sha512Context *context, uint8_t *digest, int size)
{
    ShaBlocks_Final<SHA512_BLOCK_SIZE>(context, digest, size / 8, compress512_chosen());
}

void Sha384_Final(Sha512Context *context, uint8_t *digest) { final512(context, digest, SHA384_DIGEST_SIZE); }
void Sha512_Final(Sha512Context *context, uint8_t *digest) { final512(context, digest, SHA512_DIGEST_SIZE); }
