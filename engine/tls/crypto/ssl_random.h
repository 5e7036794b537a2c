// ssl_random.h: the secure transport's random generator.
//
// A 16-byte counter runs through a block function built from SHA-1 and
// RC4; every 512 bytes handed out the generator reseeds, mixing into the
// counter (never resetting it). Every seeding takes 32 secret bytes from
// the host (Host_RandomFill) besides the tick count and the engine's own
// sequence, which alone could be guessed; when the host gives none the
// request fails rather than falling back to the clock.
//
// Usage:
//     SslRandomState r = {};
//     if (!Random_SeedState(&r, tick)) fail;
//     r.count = RANDOM_RESEED_BYTES;               // the first request reseeds
//     if (!Random_Bytes(&r, out, n)) fail;
#pragma once

#include <cstdint>

enum : uint32_t { RANDOM_RESEED_BYTES = 512, RANDOM_HOST_SEED_BYTES = 32 };

struct SslRandomState {
    uint32_t count;        // bytes handed out since the last seeding
    uint8_t counter[16];   // big-endian number run through the block function
    int32_t left;          // unused bytes at the end of block, 0..16
    uint8_t block[16];     // the current output block
};

// The block function: SHA-1 of in; RC4 keyed with its first 4 bytes runs
// over its other 16, which are the output.
void Random_BlockFunction(const uint8_t in[16], uint8_t out[16]);
// Seeds: 32 rounds, each adding the block function of an MD5 over the seed,
// the tick count, 16 bytes of the engine's sequence and the host's secret
// bytes to the counter. 1, or 0 when the host gave no secret bytes (the
// state then asks for a reseed again at the next request).
[[nodiscard]] int Random_SeedState(SslRandomState *state, uint32_t seed);
// Writes n random bytes, reseeding first once 512 bytes were handed out.
// 1, or 0 when the reseed failed (out is then zeroed).
[[nodiscard]] int Random_Bytes(SslRandomState *state, uint8_t *out, uint32_t n);
