// sha_blocks.h: the byte counting, buffering and final block that SHA-1
// and SHA-2 share.
//
// A context holds the chaining words `state`, the byte count split into
// count_low and count_high (words as wide as the state's: 32 bits for
// SHA-1 and SHA-256, 64 for SHA-384/512), and `block`, the
// count_low % BLOCK bytes not yet compressed. The final block ends with the
// bit count, big-endian, in two such words.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "bytes.h"

#if BYTES_X86
#include <immintrin.h>
#endif

// ---- The compression code in use
//
// Each hash keeps its code (a HashCode) in an atomic of its own, set at
// start to the fastest the CPU offers up to the hash's fastest code.

// Lowers (or raises) a hash's code to the fastest available up to `most`:
// the code now in use.
inline int ShaBlocks_UseCode(std::atomic<int> &code, int most, int fastest)
{
    int chosen = Bytes_CodeAvailable(most, fastest);
    code.store(chosen, std::memory_order_relaxed);
    return chosen;
}

// The compression function of the code in use.
template <typename Compress>
inline Compress *ShaBlocks_Chosen(const std::atomic<int> &code, Compress *plain, Compress *vector, Compress *sha)
{
    switch (code.load(std::memory_order_relaxed)) {
    case HASH_CODE_SHA:
        return sha;
    case HASH_CODE_VECTOR:
        return vector;
    default:
        return plain;
    }
}

// ---- Blocks

inline void ShaBlocks_StoreBe(uint8_t *p, uint32_t v) { Bytes_StoreBe32(p, v); }
inline void ShaBlocks_StoreBe(uint8_t *p, uint64_t v) { Bytes_StoreBe64(p, v); }

// Starts a hash: the initial chaining words, no bytes counted.
template <typename Context, typename Word, size_t N>
inline void ShaBlocks_Init(Context *context, const Word (&start)[N])
{
    static_assert(N == sizeof context->state / sizeof context->state[0], "a start word per state word");
    for (size_t k = 0; k < N; k++)
        context->state[k] = start[k];
    context->count_low = 0;
    context->count_high = 0;
}

// Counts length more bytes and compresses every block they complete.
template <size_t BLOCK, typename Context, typename Compress>
inline void ShaBlocks_Update(Context *context, const void *bytes, uint32_t length, Compress *compress)
{
    assert(bytes || length == 0);
    size_t used = (size_t)(context->count_low & (BLOCK - 1));
    auto low = context->count_low + length;
    if (low < context->count_low)
        context->count_high++;
    context->count_low = low;
    Bytes_FeedBlocks<BLOCK>(context->state, context->block, used, static_cast<const uint8_t *>(bytes), length,
                            compress);
}

// Pads the last block, ends it with the bit count and compresses it; then
// writes the first `words` state words big-endian to digest (unless it is
// null) and wipes the context.
template <size_t BLOCK, typename Context, typename Compress>
inline void ShaBlocks_Final(Context *context, uint8_t *digest, int words, Compress *compress)
{
    constexpr size_t width = sizeof context->count_low;
    static_assert(width == sizeof context->state[0], "count and state words alike");
    size_t used = (size_t)(context->count_low & (BLOCK - 1));
    Bytes_PadBlock<BLOCK>(context->state, context->block, used, 2 * width, compress);
    ShaBlocks_StoreBe(context->block + BLOCK - 2 * width,
                      context->count_high << 3 | context->count_low >> (8 * width - 3));
    ShaBlocks_StoreBe(context->block + BLOCK - width, context->count_low << 3);
    compress(context->state, context->block);
    if (digest)
        for (int k = 0; k < words; k++)
            ShaBlocks_StoreBe(digest + width * k, context->state[k]);
    Bytes_Wipe(context, sizeof *context);
}

#if BYTES_X86
// The vector codes' start of a 64-byte block: its sixteen big-endian
// 32-bit words, four to a register, in x[0] .. x[3].
__attribute__((target("avx,bmi,bmi2"))) inline void ShaBlocks_LoadBe32x16(const uint8_t *block, __m128i x[4])
{
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    const __m128i *in = reinterpret_cast<const __m128i *>(block);
    for (int k = 0; k < 4; k++)
        x[k] = _mm_shuffle_epi8(_mm_loadu_si128(in + k), swap);
}
#endif
