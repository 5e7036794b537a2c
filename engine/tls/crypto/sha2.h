// sha2.h: SHA-256, SHA-384 and SHA-512 (FIPS 180-4), the digests that
// current certificates are signed with. Nothing here allocates.
//
// SHA-384 is SHA-512 with other start values and a digest cut to 48 bytes,
// so the two share one context and one update.
#pragma once

#include <cstdint>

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

// The code SHA-256 and SHA-512 compress with, from the plainest up.
enum Sha2Code : int {
    SHA2_CODE_PLAIN = 0,   // C over the words, on any CPU
    SHA2_CODE_VECTOR = 1,  // the message schedule in 128-bit vector registers beside
                           // the rounds (x86-64 with AVX and BMI2)
    SHA2_CODE_SHA = 2,     // the CPU's SHA-256 instructions (SHA-256 only)
};

// Chooses, for every later block, the fastest code at most `most` (a
// Sha2Code) that this CPU runs, and returns the code chosen. The default is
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
