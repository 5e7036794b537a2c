// md5.h: the MD5 message digest (RFC 1321).
//
// Used directly by the HTTP client (Digest authentication, the checksum of
// the cache index) and, through a hash descriptor, by the secure transport.
// Nothing here allocates.
//
// Usage:
//     Md5Context context;
//     Md5_Init(&context);
//     Md5_Update(&context, bytes, length);     // as often as needed
//     Md5_Final(&context, digest);             // 16 bytes; the context is zeroed
#pragma once

#include <cstdint>

enum : int { MD5_DIGEST_SIZE = 16, MD5_BLOCK_SIZE = 64 };

// One digest in progress. The caller owns it (usually on the stack).
struct Md5Context {
    uint32_t state[4];                // A, B, C, D
    uint32_t count_low;               // bytes fed so far, low word
    uint32_t count_high;              // high word (carry from count_low)
    uint8_t block[MD5_BLOCK_SIZE];    // bytes of the block not yet compressed: count_low % 64 of them
};

// Sets the standard start values and a zero byte count.
void Md5_Init(Md5Context *context);
// Feeds length bytes (bytes may be null when length is 0).
void Md5_Update(Md5Context *context, const void *bytes, uint32_t length);
// Pads, writes the 16-byte digest to digest (null: none) and zeroes the
// whole context, which must be initialised again before reuse.
void Md5_Final(Md5Context *context, uint8_t *digest);

// One-shot digest of length bytes.
void Md5_Compute(const void *bytes, uint32_t length, uint8_t *digest);
