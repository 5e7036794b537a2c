// sha2.h: SHA-256, SHA-384 and SHA-512 (FIPS 180-4), the digests that
// current certificates are signed with. Nothing here allocates.
//
// SHA-384 is SHA-512 with other start values and a digest cut to 48 bytes,
// so the two share one context and one update.
#pragma once

#include <cstdint>

#include "hash_code.h"

enum : int {
    SHA256_DIGEST_SIZE = 32,
    SHA256_BLOCK_SIZE = 64,
    SHA384_DIGEST_SIZE = 48,
    SHA512_DIGEST_SIZE = 64,
    SHA512_BLOCK_SIZE = 128,
};

struct Sha256Context {
    uint32_t state[8];                // H0 .. H7
    uint32_t count_low;               // bytes fed so far, low word
    uint32_t count_high;              // high word (carry from count_low)
    uint8_t block[SHA256_BLOCK_SIZE]; // count_low % 64 bytes not yet compressed
};

struct Sha512Context {
    uint64_t state[8];                // H0 .. H7
    uint64_t count_low;               // bytes fed so far, low word
    uint64_t count_high;              // high word (carry from count_low)
    uint8_t block[SHA512_BLOCK_SIZE]; // count_low % 128 bytes not yet compressed
};

void Sha256_Init(Sha256Context *context);
void Sha256_Update(Sha256Context *context, const void *bytes, uint32_t length);
// Writes the 32-byte digest (digest null: none) and zeroes the context.
void Sha256_Final(Sha256Context *context, uint8_t *digest);

// Chooses, for every later block, the fastest code at most `most` (a
// HashCode) that this CPU runs, and returns the code chosen. The default is
// the fastest the CPU runs; tests and measurements select the others.
int Sha256_UseCode(int most);
int Sha512_UseCode(int most);

void Sha384_Init(Sha512Context *context);
void Sha512_Init(Sha512Context *context);
// Feeds either digest.
void Sha512_Update(Sha512Context *context, const void *bytes, uint32_t length);
// Write the 48- or 64-byte digest (digest null: none) and zero the context.
void Sha384_Final(Sha512Context *context, uint8_t *digest);
void Sha512_Final(Sha512Context *context, uint8_t *digest);
