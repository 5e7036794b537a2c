// md2.cpp: MD2 with its substitution table built from the digits of pi.
//
// Each 16-byte block first updates the checksum and then runs 18 rounds
// over the 48-byte work block. The 18th round's last 32 bytes never reach
// the state, so only its first 16 are computed.
#include "md2.h"

#include "bytes.h"

#include <cassert>
#include <cstring>

static const uint8_t S[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,
    98,  167, 5,   243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202,
    30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,  138, 23,  229, 18,
    190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122,
    169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,
    255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198,
    79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241,
    69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,
    27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,
    106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,
    120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,
    242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20,
};

// Processes the block waiting in x[16..31].
static void process(Md2Context *context)
{
    uint8_t *x = context->x;
    uint8_t l = context->checksum[15];
    for (int j = 0; j < 16; j++) {
        context->checksum[j] ^= S[x[16 + j] ^ l];
        l = context->checksum[j];
        x[32 + j] = x[16 + j] ^ x[j];
    }
    uint8_t t = 0;
    for (int round = 0; round < 17; round++) {
        for (int k = 0; k < 48; k++)
            t = x[k] ^= S[t];
        t = (uint8_t)(t + round);
    }
    for (int k = 0; k < 16; k++)
        t = x[k] ^= S[t];
}

void Md2_Init(Md2Context *context) { std::memset(context, 0, sizeof *context); }

void Md2_Update(Md2Context *context, const void *bytes, uint32_t length)
{
    assert(bytes || length == 0);
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    while (length) {
        uint32_t n = MD2_BLOCK_SIZE - context->used;
        if (n > length)
            n = length;
        std::memcpy(context->x + 16 + context->used, p, n);
        context->used += n;
        p += n;
        length -= n;
        if (context->used == MD2_BLOCK_SIZE) {
            process(context);
            context->used = 0;
        }
    }
}

void Md2_Final(Md2Context *context, uint8_t *digest)
{
    uint8_t n = (uint8_t)(MD2_BLOCK_SIZE - context->used);
    std::memset(context->x + 16 + context->used, n, n);
    process(context);
    // The checksum is the last block; process() also folds it into the
    // checksum, which no longer matters.
    std::memcpy(context->x + 16, context->checksum, 16);
    process(context);
    if (digest)
        std::memcpy(digest, context->x, MD2_DIGEST_SIZE);
    Bytes_Wipe(context, sizeof *context);
}
