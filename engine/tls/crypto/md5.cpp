// md5.cpp: MD5 over buffered 64-byte blocks, with the compression unrolled.
//
// Input is gathered in the context's block until 64 bytes are there; when
// the block is empty, whole blocks are compressed straight from the input.
// The byte count is kept in two words and turned into the bit length
// (little-endian, both words) by the final padding.
#include "md5.h"

#include "bytes.h"

#include <cassert>
#include <cstring>

// n must stay within 1 to 31, since a shift by 32 is undefined; the steps below pass 4 to 23. For
// example, 0x80000001 rotated by 4 gives 0x00000018.
static inline uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four round functions and one step of each round.
static inline uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// The same bitwise choice as f with the roles moved: z selects, taking x where its bit is 1 and y
// where it is 0.
static inline uint32_t g(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
static inline uint32_t h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
static inline uint32_t i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Only a is written; b, c and d are the other working words. The sums wrap modulo 2^32, which the
// algorithm relies on.
static inline void ff(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t)
{
    a = b + rotate_left(a + f(b, c, d) + x + t, s);
}
static inline void gg(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t)
{
    a = b + rotate_left(a + g(b, c, d) + x + t, s);
}
static inline void hh(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t)
{
    a = b + rotate_left(a + h(b, c, d) + x + t, s);
}
static inline void ii(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t)
{
    a = b + rotate_left(a + i(b, c, d) + x + t, s);
}

// Compresses one 64-byte block into the state (RFC 1321 section 3.4).
static void compress(uint32_t state[4], const uint8_t *block)
{
    // Loading byte by byte order as little-endian keeps the digest the same on any host.
    uint32_t x[16];
    for (int k = 0; k < 16; k++)
        x[k] = Bytes_LoadLe32(block + 4 * k);
    // The rounds work on copies because the old state is added back at the end.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Instead of shifting the four words along after each step, the calls rotate the argument
    // names: a, d, c, b are updated in turn. Each step reads the word just written, so the steps
    // cannot be reordered. This round takes the block's words in order, 0 to 15.
    ff(a, b, c, d, x[0], 7, 0xd76aa478);   ff(d, a, b, c, x[1], 12, 0xe8c7b756);
    ff(c, d, a, b, x[2], 17, 0x242070db);  ff(b, c, d, a, x[3], 22, 0xc1bdceee);
    ff(a, b, c, d, x[4], 7, 0xf57c0faf);   ff(d, a, b, c, x[5], 12, 0x4787c62a);
    ff(c, d, a, b, x[6], 17, 0xa8304613);  ff(b, c, d, a, x[7], 22, 0xfd469501);
    ff(a, b, c, d, x[8], 7, 0x698098d8);   ff(d, a, b, c, x[9], 12, 0x8b44f7af);
    ff(c, d, a, b, x[10], 17, 0xffff5bb1); ff(b, c, d, a, x[11], 22, 0x895cd7be);
    ff(a, b, c, d, x[12], 7, 0x6b901122);  ff(d, a, b, c, x[13], 12, 0xfd987193);
    ff(c, d, a, b, x[14], 17, 0xa679438e); ff(b, c, d, a, x[15], 22, 0x49b40821);

    // Word index starts at 1 and advances by 5 modulo 16: 1, 6, 11, 0, 5 and so on, so each word
    // is used once.
    gg(a, b, c, d, x[1], 5, 0xf61e2562);   gg(d, a, b, c, x[6], 9, 0xc040b340);
    gg(c, d, a, b, x[11], 14, 0x265e5a51); gg(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    gg(a, b, c, d, x[5], 5, 0xd62f105d);   gg(d, a, b, c, x[10], 9, 0x02441453);
    gg(c, d, a, b, x[15], 14, 0xd8a1e681); gg(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    gg(a, b, c, d, x[9], 5, 0x21e1cde6);   gg(d, a, b, c, x[14], 9, 0xc33707d6);
    gg(c, d, a, b, x[3], 14, 0xf4d50d87);  gg(b, c, d, a, x[8], 20, 0x455a14ed);
    gg(a, b, c, d, x[13], 5, 0xa9e3e905);  gg(d, a, b, c, x[2], 9, 0xfcefa3f8);
    gg(c, d, a, b, x[7], 14, 0x676f02d9);  gg(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Here the index starts at 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
    hh(a, b, c, d, x[5], 4, 0xfffa3942);   hh(d, a, b, c, x[8], 11, 0x8771f681);
    hh(c, d, a, b, x[11], 16, 0x6d9d6122); hh(b, c, d, a, x[14], 23, 0xfde5380c);
    hh(a, b, c, d, x[1], 4, 0xa4beea44);   hh(d, a, b, c, x[4], 11, 0x4bdecfa9);
    hh(c, d, a, b, x[7], 16, 0xf6bb4b60);  hh(b, c, d, a, x[10], 23, 0xbebfbc70);
    hh(a, b, c, d, x[13], 4, 0x289b7ec6);  hh(d, a, b, c, x[0], 11, 0xeaa127fa);
    hh(c, d, a, b, x[3], 16, 0xd4ef3085);  hh(b, c, d, a, x[6], 23, 0x04881d05);
    hh(a, b, c, d, x[9], 4, 0xd9d4d039);   hh(d, a, b, c, x[12], 11, 0xe6db99e5);
    hh(c, d, a, b, x[15], 16, 0x1fa27cf8); hh(b, c, d, a, x[2], 23, 0xc4ac5665);

    // The last round starts at 0 and advances by 7 modulo 16: 0, 7, 14, 5, 12.
    ii(a, b, c, d, x[0], 6, 0xf4292244);   ii(d, a, b, c, x[7], 10, 0x432aff97);
    ii(c, d, a, b, x[14], 15, 0xab9423a7); ii(b, c, d, a, x[5], 21, 0xfc93a039);
    ii(a, b, c, d, x[12], 6, 0x655b59c3);  ii(d, a, b, c, x[3], 10, 0x8f0ccc92);
    ii(c, d, a, b, x[10], 15, 0xffeff47d); ii(b, c, d, a, x[1], 21, 0x85845dd1);
    ii(a, b, c, d, x[8], 6, 0x6fa87e4f);   ii(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    ii(c, d, a, b, x[6], 15, 0xa3014314);  ii(b, c, d, a, x[13], 21, 0x4e0811a1);
    ii(a, b, c, d, x[4], 6, 0xf7537e82);   ii(d, a, b, c, x[11], 10, 0xbd3af235);
    ii(c, d, a, b, x[2], 15, 0x2ad7d2bb);  ii(b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding the incoming state chains this block to those before it; without it the steps could
    // be run backwards from the result.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Md5_Init(Md5Context *context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    // The count also gives the fill level of block, so zero marks the block as empty and its old
    // bytes need no clearing.
    context->count_low = 0;
    context->count_high = 0;
}

void Md5_Update(Md5Context *context, const void *bytes, uint32_t length)
{
    assert(bytes || length == 0);
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    // Taken from the count before it grows, since it must describe the bytes already buffered.
    // After 70 bytes, 64 are compressed and used is 6.
    uint32_t used = context->count_low & (MD5_BLOCK_SIZE - 1);
    // Unsigned wraparound reveals the carry: 0xfffffff0 + 0x20 gives 0x10, which is below the old
    // count. One call adds less than 2^32 bytes, so at most one carry arises.
    uint32_t low = context->count_low + length;
    if (low < context->count_low)
        context->count_high++;
    context->count_low = low;
    Bytes_FeedBlocks<MD5_BLOCK_SIZE>(context->state, context->block, used, p, length, compress);
}

void Md5_Final(Md5Context *context, uint8_t *digest)
{
    uint32_t used = context->count_low & (MD5_BLOCK_SIZE - 1);
    // The 8 reserves the block's last eight bytes for the bit length stored next. Padding does not
    // go through Md5_Update, so the count still covers the message alone.
    Bytes_PadBlock<MD5_BLOCK_SIZE>(context->state, context->block, used, 8, compress);
    // Bit length = byte count x 8 over both words.
    Bytes_StoreLe32(context->block + 56, context->count_low << 3);
    // The three bits shifted out of the low word move into the high one: 0x20000000 bytes give a
    // low word of 0 and a high word of 1.
    Bytes_StoreLe32(context->block + 60, context->count_high << 3 | context->count_low >> 29);
    // The state is the digest only after this last block, which carries the length.
    compress(context->state, context->block);
    if (digest)
        for (int k = 0; k < 4; k++)
            Bytes_StoreLe32(digest + 4 * k, context->state[k]);
    // This must follow the digest output, as it erases the state being copied; it runs even when
    // digest is null.
    Bytes_Wipe(context, sizeof *context);
}

void Md5_Compute(const void *bytes, uint32_t length, uint8_t *digest)
{
    // Md5_Final wipes this local context, so no message bytes stay behind in it.
    Md5Context context;
    Md5_Init(&context);
    Md5_Update(&context, bytes, length);
    Md5_Final(&context, digest);
}
