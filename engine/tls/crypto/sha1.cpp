// sha1.cpp: SHA-1 over buffered 64-byte blocks. The 80 steps, unrolled,
// run over a 16-word circular message schedule; whole blocks are
// compressed straight from the caller's bytes. The byte count becomes the
// big-endian bit length in the final padding. Where cpuid reports the SHA
// instructions, blocks go through them instead (Sha1_UseCpuInstructions
// switches back to the portable code).
#include "sha1.h"

#include "bytes.h"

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
#else
static void compress_cpu(uint32_t *state, const uint8_t *block) { compress(state, block); }
#endif

static std::atomic<bool> &use_cpu()
{
    static std::atomic<bool> use(Bytes_CpuHasSha());
    return use;
}

int Sha1_UseCpuInstructions(int use)
{
    bool on = use && Bytes_CpuHasSha();
    use_cpu().store(on, std::memory_order_relaxed);
    return on;
}

static void compress_any(uint32_t *state, const uint8_t *block)
{
    if (use_cpu().load(std::memory_order_relaxed))
        compress_cpu(state, block);
    else
        compress(state, block);
}

void Sha1_Init(Sha1Context *context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->state[4] = 0xc3d2e1f0;
    context->count_low = 0;
    context->count_high = 0;
}

void Sha1_Update(Sha1Context *context, const void *bytes, uint32_t length)
{
    assert(bytes || length == 0);
    uint32_t used = context->count_low & (SHA1_BLOCK_SIZE - 1);
    uint32_t low = context->count_low + length;
    if (low < context->count_low)
        context->count_high++;
    context->count_low = low;
    Bytes_FeedBlocks<SHA1_BLOCK_SIZE>(context->state, context->block, used,
                                      static_cast<const uint8_t *>(bytes), length, compress_any);
}

void Sha1_Final(Sha1Context *context, uint8_t *digest)
{
    uint32_t used = context->count_low & (SHA1_BLOCK_SIZE - 1);
    Bytes_PadBlock<SHA1_BLOCK_SIZE>(context->state, context->block, used, 8, compress_any);
    Bytes_StoreBe32(context->block + 56, context->count_high << 3 | context->count_low >> 29);
    Bytes_StoreBe32(context->block + 60, context->count_low << 3);
    compress_any(context->state, context->block);
    if (digest)
        for (int k = 0; k < 5; k++)
            Bytes_StoreBe32(digest + 4 * k, context->state[k]);
    Bytes_Wipe(context, sizeof *context);
}
