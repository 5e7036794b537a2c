// md2.h: the MD2 message digest (RFC 1319).
//
// Kept for reading old certificates, whose MD2 signatures are no longer
// trusted. Nothing here allocates.
#pragma once

#include <cstdint>

enum : int { MD2_DIGEST_SIZE = 16, MD2_BLOCK_SIZE = 16 };

struct Md2Context {
    uint8_t x[48];         // work block: 0..15 the state, 16..31 the input block, 32..47 scratch
    uint8_t checksum[16];  // running checksum over the blocks processed
    uint32_t used;         // bytes waiting in x[16..31], 0..15
};

void Md2_Init(Md2Context *context);
// Feeds length bytes (bytes may be null when length is 0).
void Md2_Update(Md2Context *context, const void *bytes, uint32_t length);
// Pads, writes the 16-byte digest (digest null: none) and zeroes the context.
void Md2_Final(Md2Context *context, uint8_t *digest);
