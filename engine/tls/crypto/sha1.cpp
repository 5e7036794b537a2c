// sha1.cpp: SHA-1 over buffered 64-byte blocks. The 80 steps, unrolled,
// run over a 16-word circular message schedule; whole blocks are
// compressed straight from the caller's bytes. The byte count becomes the
// big-endian bit length in the final padding. As SHA-2 (sha2.cpp), a block
// goes through the CPU's SHA instructions where cpuid reports them, else
// through the same steps with the schedule computed in vector registers
// where the CPU has AVX and BMI2, else through the plain code
// (Sha1_UseCode steps down).
#include "sha1.h"

#include "bytes.h"
#include "sha_blocks.h"

#include <atomic>
#include <cassert>

#if BYTES_X86
#include <immintrin.h>
#endif

static inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One step with the five working variables named in rotated order: the
// new a is written into e and b is rotated in place, so the unrolled steps
// move no values. Steps 16..79 extend the 16-word circular schedule in place.
#define F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define F2(b, c, d) ((b) ^ (c) ^ (d))
#define F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define WLOAD(t) (w[t])
#define WNEXT(t) \
    (w[(t) & 15] = rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
#define STEP(a, b, c, d, e, F, k, t, W)                    \
    do {                                                   \
        e += rotl(a, 5) + F(b, c, d) + (k) + W(t);         \
        b = rotl(b, 30);                                   \
    } while (0)
#define FIVE(t, F, k, W)                      \
    STEP(a, b, c, d, e, F, k, (t) + 0, W);    \
    STEP(e, a, b, c, d, F, k, (t) + 1, W);    \
    STEP(d, e, a, b, c, F, k, (t) + 2, W);    \
    STEP(c, d, e, a, b, F, k, (t) + 3, W);    \
    STEP(b, c, d, e, a, F, k, (t) + 4, W)

static void compress(uint32_t *state, const uint8_t *block)
{
    uint32_t w[16];
    for (int k = 0; k < 16; k++)
        w[k] = Bytes_LoadBe32(block + 4 * k);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    FIVE(0, F1, 0x5a827999, WLOAD); FIVE(5, F1, 0x5a827999, WLOAD); FIVE(10, F1, 0x5a827999, WLOAD);
    STEP(a, b, c, d, e, F1, 0x5a827999, 15, WLOAD);
    STEP(e, a, b, c, d, F1, 0x5a827999, 16, WNEXT);
    STEP(d, e, a, b, c, F1, 0x5a827999, 17, WNEXT);
    STEP(c, d, e, a, b, F1, 0x5a827999, 18, WNEXT);
    STEP(b, c, d, e, a, F1, 0x5a827999, 19, WNEXT);
    FIVE(20, F2, 0x6ed9eba1, WNEXT); FIVE(25, F2, 0x6ed9eba1, WNEXT);
    FIVE(30, F2, 0x6ed9eba1, WNEXT); FIVE(35, F2, 0x6ed9eba1, WNEXT);
    FIVE(40, F3, 0x8f1bbcdc, WNEXT); FIVE(45, F3, 0x8f1bbcdc, WNEXT);
    FIVE(50, F3, 0x8f1bbcdc, WNEXT); FIVE(55, F3, 0x8f1bbcdc, WNEXT);
    FIVE(60, F2, 0xca62c1d6, WNEXT); FIVE(65, F2, 0xca62c1d6, WNEXT);
    FIVE(70, F2, 0xca62c1d6, WNEXT); FIVE(75, F2, 0xca62c1d6, WNEXT);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#if BYTES_X86
// One block through the CPU's SHA-1 instructions: sha1rnds4 runs four
// steps, sha1nexte derives the next E from the saved A, and the schedule
// runs ahead through sha1msg1, XOR and sha1msg2.
__attribute__((target("sha,sse4.1"))) static void compress_cpu(uint32_t *state, const uint8_t *block)
{
    const __m128i swap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1B);
    __m128i e[2] = {_mm_set_epi32((int)state[4], 0, 0, 0), _mm_setzero_si128()};
    const __m128i abcd_save = abcd, e_save = e[0];
    __m128i m[4];
    for (int k = 0; k < 4; k++)
        m[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * k)), swap);
#pragma GCC unroll 20
    for (int i = 0; i < 20; i++) {
        __m128i cur = m[i & 3];
        __m128i &in = e[i & 1];
        in = i == 0 ? _mm_add_epi32(in, cur) : _mm_sha1nexte_epu32(in, cur);
        e[(i + 1) & 1] = abcd;
        if (i >= 3 && i <= 18)     // finish the words of group i + 1
            m[(i + 1) & 3] = _mm_sha1msg2_epu32(m[(i + 1) & 3], cur);
        switch (i / 5) {           // the step function and constant
        case 0: abcd = _mm_sha1rnds4_epu32(abcd, in, 0); break;
        case 1: abcd = _mm_sha1rnds4_epu32(abcd, in, 1); break;
        case 2: abcd = _mm_sha1rnds4_epu32(abcd, in, 2); break;
        default: abcd = _mm_sha1rnds4_epu32(abcd, in, 3); break;
        }
        if (i >= 1 && i <= 16)     // start the words of group i + 3
            m[(i + 3) & 3] = _mm_sha1msg1_epu32(m[(i + 3) & 3], cur);
        if (i >= 2 && i <= 17)     // and fold this group into those of group i + 2
            m[(i + 2) & 3] = _mm_xor_si128(m[(i + 2) & 3], cur);
    }
    e[0] = _mm_sha1nexte_epu32(e[0], e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = (uint32_t)_mm_extract_epi32(e[0], 3);
}

// The vector code's schedule: x0 .. x3 hold W[t .. t+15], four words each;
// the step replaces x0 with W[t+16 .. t+19]. W[t+19] needs W[t+16], so the
// fourth word is first computed without it and then gets rotl(W[t+16], 1)
// XORed in (the rotation distributes over XOR).
__attribute__((target("avx,bmi,bmi2"))) static inline __m128i rotl1_x4(__m128i x)
{
    return _mm_xor_si128(_mm_slli_epi32(x, 1), _mm_srli_epi32(x, 31));
}
#define SCHEDULE1(x0, x1, x2, x3)                                                                  \
    do {                                                                                           \
        __m128i r = _mm_xor_si128(_mm_xor_si128(x0, _mm_alignr_epi8(x1, x0, 8)),                    \
                                  _mm_xor_si128(x2, _mm_srli_si128(x3, 4)));                       \
        r = rotl1_x4(r);                                                                           \
        x0 = _mm_xor_si128(r, rotl1_x4(_mm_slli_si128(r, 12)));                                    \
    } while (0)
#define K1(t) ((t) < 20 ? 0x5a827999 : (t) < 40 ? 0x6ed9eba1 : (t) < 60 ? 0x8f1bbcdc : 0xca62c1d6)
// K + W for steps t .. t+3 into the ring kw, read through `ring` as in
// sha2.cpp: one add from memory per step.
#define STORE_KW1(t, x) \
    _mm_store_si128(reinterpret_cast<__m128i *>(kw + ((t) & 15)), _mm_add_epi32(x, _mm_set1_epi32((int)K1(t))))
// A step of the vector code: the sum that waits on the newest value,
// rotl(a, 5), is added last.
#define STEP_RING(a, b, c, d, e, F, t)   \
    do {                                 \
        e += ring[(t) & 15];             \
        e += F(b, c, d);                 \
        e += rotl(a, 5);                 \
        b = rotl(b, 30);                 \
    } while (0)
// Four steps from t, then the schedule sixteen steps ahead.
#define FOUR1(t, F, A, B, C, D, E, x0, x1, x2, x3) \
    STEP_RING(A, B, C, D, E, F, (t));              \
    STEP_RING(E, A, B, C, D, F, (t) + 1);          \
    STEP_RING(D, E, A, B, C, F, (t) + 2);          \
    STEP_RING(C, D, E, A, B, F, (t) + 3);          \
    if ((t) < 64) {                                \
        SCHEDULE1(x0, x1, x2, x3);                 \
        STORE_KW1((t) + 16, x0);                   \
    }
// Twenty steps of one step function; the names come back to a .. e.
#define TWENTY1(t, F, x0, x1, x2, x3)                    \
    FOUR1((t), F, a, b, c, d, e, x0, x1, x2, x3);        \
    FOUR1((t) + 4, F, b, c, d, e, a, x1, x2, x3, x0);    \
    FOUR1((t) + 8, F, c, d, e, a, b, x2, x3, x0, x1);    \
    FOUR1((t) + 12, F, d, e, a, b, c, x3, x0, x1, x2);   \
    FOUR1((t) + 16, F, e, a, b, c, d, x0, x1, x2, x3)

__attribute__((target("avx,bmi,bmi2"))) static void compress_vector(uint32_t *state, const uint8_t *block)
{
    __m128i x[4];
    ShaBlocks_LoadBe32x16(block, x);
    __m128i x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
    alignas(16) uint32_t kw[16];
    const uint32_t *ring = kw;
    __asm__("" : "+r"(ring));
    STORE_KW1(0, x0); STORE_KW1(4, x1); STORE_KW1(8, x2); STORE_KW1(12, x3);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    TWENTY1(0, F1, x0, x1, x2, x3);
    TWENTY1(20, F2, x1, x2, x3, x0);
    TWENTY1(40, F3, x2, x3, x0, x1);
    TWENTY1(60, F2, x3, x0, x1, x2);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}
#else
static void compress_cpu(uint32_t *state, const uint8_t *block) { compress(state, block); }
static void compress_vector(uint32_t *state, const uint8_t *block) { compress(state, block); }
#endif

// The code in use (a HashCode).
static std::atomic<int> &code_in_use()
{
    static std::atomic<int> code(Bytes_CodeAvailable(HASH_CODE_SHA, HASH_CODE_SHA));
    return code;
}

int Sha1_UseCode(int most) { return ShaBlocks_UseCode(code_in_use(), most, HASH_CODE_SHA); }

typedef void Compress(uint32_t *state, const uint8_t *block);

static Compress *compress_chosen()
{
    return ShaBlocks_Chosen<Compress>(code_in_use(), compress, compress_vector, compress_cpu);
}

void Sha1_Init(Sha1Context *context)
{
    static const uint32_t start[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    ShaBlocks_Init(context, start);
}

void Sha1_Update(Sha1Context *context, const void *bytes, uint32_t length)
{
    ShaBlocks_Update<SHA1_BLOCK_SIZE>(context, bytes, length, compress_chosen());
}

void Sha1_Final(Sha1Context *context, uint8_t *digest)
{
    ShaBlocks_Final<SHA1_BLOCK_SIZE>(context, digest, SHA1_DIGEST_SIZE / 4, compress_chosen());
}
