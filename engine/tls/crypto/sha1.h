// sha1.h: the SHA-1 message digest (FIPS 180-4). Nothing here allocates.
#pragma once

#include <cstdint>

#include "hash_code.h"

enum : int { SHA1_DIGEST_SIZE = 20, SHA1_BLOCK_SIZE = 64 };

struct Sha1Context {
    uint32_t state[5];              // H0 .. H4
    uint32_t count_low;             // bytes fed so far, low word
    uint32_t count_high;            // high word (carry from count_low)
    uint8_t block[SHA1_BLOCK_SIZE]; // count_low % 64 bytes not yet compressed
};

void Sha1_Init(Sha1Context *context);
// Chooses, for every later block, the fastest code at most `most` (a
// HashCode) that this CPU runs, and returns the code chosen. The default is
// the fastest the CPU runs; tests and measurements select the others.
int Sha1_UseCode(int most);
// Feeds length bytes (bytes may be null when length is 0).
void Sha1_Update(Sha1Context *context, const void *bytes, uint32_t length);
// Pads, writes the 20-byte digest (digest null: none) and zeroes the context.
void Sha1_Final(Sha1Context *context, uint8_t *digest);
