// hash_code.h: the codes that SHA-1, SHA-256 and SHA-512 can compress a
// block with, from the plainest up (Sha1_UseCode, Sha256_UseCode,
// Sha512_UseCode).
#pragma once

enum HashCode : int {
    HASH_CODE_PLAIN = 0,   // C over the words, on any CPU
    HASH_CODE_VECTOR = 1,  // the message schedule in 128-bit vector registers beside
                           // the rounds (x86-64 with AVX and BMI2)
    HASH_CODE_SHA = 2,     // the CPU's SHA-1/SHA-256 instructions (not SHA-512)
};
