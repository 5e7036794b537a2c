// bytes.h: byte-order loads and stores, the wipe and the checks for the
// CPU's SHA and AVX/BMI2 instructions that the crypto modules share.
// Header-only; nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash_code.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define BYTES_X86 1
#endif

// Whether the CPU has the SHA-1/SHA-256 instructions and SSE4.1 (cpuid
// leaf 7 EBX bit 29, leaf 1 ECX bit 19); false off x86.
inline bool Bytes_CpuHasSha()
{
#if BYTES_X86
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 19)))
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29));
#else
    return false;
#endif
}

// Whether the CPU has AVX with its registers saved by the system (cpuid
// leaf 1 ECX bits 27 and 28, XCR0 bits 1 and 2) and BMI1/BMI2 (leaf 7 EBX
// bits 3 and 8); false off x86.
inline bool Bytes_CpuHasAvxBmi2()
{
#if BYTES_X86
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (3u << 27)) != (3u << 27))
        return false;
    unsigned xcr0_low, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6) != 6)
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 3)) && (b & (1u << 8));
#else
    return false;
#endif
}

// The fastest HashCode at most `most` (and at most `fastest`, the best a
// digest has) that this CPU runs.
inline int Bytes_CodeAvailable(int most, int fastest)
{
    if (most > fastest)
        most = fastest;
    if (most >= HASH_CODE_SHA && Bytes_CpuHasSha())
        return HASH_CODE_SHA;
    if (most >= HASH_CODE_VECTOR && Bytes_CpuHasAvxBmi2())
        return HASH_CODE_VECTOR;
    return HASH_CODE_PLAIN;
}

inline uint32_t Bytes_LoadLe32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void Bytes_StoreLe32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

inline uint16_t Bytes_LoadBe16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

inline void Bytes_StoreBe16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

// A 24-bit length (TLS handshake messages and certificate lists): it always
// fits an int32_t.
inline int32_t Bytes_LoadBe24(const uint8_t *p) { return p[0] << 16 | p[1] << 8 | p[2]; }

inline void Bytes_StoreBe24(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 16);
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)v;
}

inline uint32_t Bytes_LoadBe32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

inline void Bytes_StoreBe32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

inline uint64_t Bytes_LoadBe64(const uint8_t *p)
{
    return (uint64_t)Bytes_LoadBe32(p) << 32 | Bytes_LoadBe32(p + 4);
}

inline void Bytes_StoreBe64(uint8_t *p, uint64_t v)
{
    Bytes_StoreBe32(p, (uint32_t)(v >> 32));
    Bytes_StoreBe32(p + 4, (uint32_t)v);
}

// Zeroes n bytes through a volatile pointer, so that clearing a record that
// held key material is not dropped as a dead store.
inline void Bytes_Wipe(void *area, size_t n)
{
    volatile uint8_t *p = static_cast<volatile uint8_t *>(area);
    for (size_t k = 0; k < n; k++)
        p[k] = 0;
}

// Feeds length bytes into a block hash whose buffer holds used bytes of a
// block of BLOCK bytes: fills the buffer first, compresses whole blocks
// straight from the input while the buffer is empty and keeps the rest.
template <size_t BLOCK, typename State, typename Compress>
inline void Bytes_FeedBlocks(State *state, uint8_t *block, size_t used, const uint8_t *p, size_t length,
                             Compress compress)
{
    if (used) {
        size_t room = BLOCK - used;
        if (length < room) {
            for (size_t k = 0; k < length; k++)
                block[used + k] = p[k];
            return;
        }
        for (size_t k = 0; k < room; k++)
            block[used + k] = p[k];
        compress(state, block);
        p += room;
        length -= room;
    }
    for (; length >= BLOCK; p += BLOCK, length -= BLOCK)
        compress(state, p);
    for (size_t k = 0; k < length; k++)
        block[k] = p[k];
}

// Appends the 0x80 byte and the zeros of the final padding so that
// tail bytes remain for the length field, compressing an extra block when
// the length does not fit behind the data. Returns the offset of the length
// field (BLOCK - tail).
template <size_t BLOCK, typename State, typename Compress>
inline size_t Bytes_PadBlock(State *state, uint8_t *block, size_t used, size_t tail, Compress compress)
{
    block[used++] = 0x80;
    if (used > BLOCK - tail) {
        for (; used < BLOCK; used++)
            block[used] = 0;
        compress(state, block);
        used = 0;
    }
    for (; used < BLOCK - tail; used++)
        block[used] = 0;
    return used;
}
