// sha1.cpp: SHA-1 over buffered 64-byte blocks. The 80 steps run over a
// 16-word circular message schedule; the byte count becomes the big-endian
// bit length in the final padding.
#include "sha1.h"

#include "bytes.h"

#include <cassert>

static inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static void compress(uint32_t *state, const uint8_t *block)
{
    uint32_t w[16];
    for (int k = 0; k < 16; k++)
        w[k] = Bytes_LoadBe32(block + 4 * k);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; t++) {
        if (t >= 16)
            w[t & 15] = rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
        uint32_t f;
        if (t < 20)
            f = (d ^ (b & (c ^ d))) + 0x5a827999;
        else if (t < 40)
            f = (b ^ c ^ d) + 0x6ed9eba1;
        else if (t < 60)
            f = ((b & c) | (d & (b | c))) + 0x8f1bbcdc;
        else
            f = (b ^ c ^ d) + 0xca62c1d6;
        uint32_t temp = rotl(a, 5) + f + e + w[t & 15];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void Sha1_Init(Sha1Context *context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->state[4] = 0xc3d2e1f0;
    context->count_low = 0;
    context->count_high = 0;
}

void Sha1_Update(Sha1Context *context, const void *bytes, uint32_t length)
{
    assert(bytes || length == 0);
    uint32_t used = context->count_low & (SHA1_BLOCK_SIZE - 1);
    uint32_t low = context->count_low + length;
    if (low < context->count_low)
        context->count_high++;
    context->count_low = low;
    Bytes_FeedBlocks<SHA1_BLOCK_SIZE>(context->state, context->block, used,
                                      static_cast<const uint8_t *>(bytes), length, compress);
}

void Sha1_Final(Sha1Context *context, uint8_t *digest)
{
    uint32_t used = context->count_low & (SHA1_BLOCK_SIZE - 1);
    Bytes_PadBlock<SHA1_BLOCK_SIZE>(context->state, context->block, used, 8, compress);
    Bytes_StoreBe32(context->block + 56, context->count_high << 3 | context->count_low >> 29);
    Bytes_StoreBe32(context->block + 60, context->count_low << 3);
    compress(context->state, context->block);
    if (digest)
        for (int k = 0; k < 5; k++)
            Bytes_StoreBe32(digest + 4 * k, context->state[k]);
    Bytes_Wipe(context, sizeof *context);
}
