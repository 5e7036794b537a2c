// sha1.h: the SHA-1 message digest (FIPS 180-4). Nothing here allocates.
#pragma once

#include <cstdint>

enum : int { SHA1_DIGEST_SIZE = 20, SHA1_BLOCK_SIZE = 64 };

struct Sha1Context {
    uint32_t state[5];              // H0 .. H4
    uint32_t count_low;             // bytes fed so far, low word
    uint32_t count_high;            // high word (carry from count_low)
    uint8_t block[SHA1_BLOCK_SIZE]; // count_low % 64 bytes not yet compressed
};

void Sha1_Init(Sha1Context *context);
// Whether SHA-1 compresses with the CPU's SHA instructions, which it does
// by default where the CPU has them; use 0 selects the portable code (for
// tests and measurements). Returns 1 when the instructions are in use.
int Sha1_UseCpuInstructions(int use);
// Feeds length bytes (bytes may be null when length is 0).
void Sha1_Update(Sha1Context *context, const void *bytes, uint32_t length);
// Pads, writes the 20-byte digest (digest null: none) and zeroes the context.
void Sha1_Final(Sha1Context *context, uint8_t *digest);
