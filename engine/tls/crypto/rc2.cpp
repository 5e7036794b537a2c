// rc2.cpp: RC2 (RFC 2268) with the effective key bits tied to the key
// length (8 bits per key byte), so the key reduction step masks nothing.
#include "block_cipher.h"

#include "generated/cipher_tables.inc"

// A key length of zero or less returns with the schedule untouched, so the caller must not count
// on it being set.
void Rc2_SetKey(BlockSchedule *schedule, const uint8_t *key, int32_t key_length)
{
    if (key_length <= 0)
        return;
    // Key bytes past the 128th are ignored.
    int t = key_length > 128 ? 128 : key_length;
    uint8_t l[128];
    for (int i = 0; i < t; i++)
        l[i] = key[i];
    // Each new byte depends on its predecessor and the byte t places back; with t = 8, l[8] comes
    // from l[7] + l[0], modulo 256.
    for (int i = t; i < 128; i++)
        l[i] = kRc2Pitable[(l[i - 1] + l[i - t]) & 255];
    // The byte is still substituted although no bits are masked off.
    l[128 - t] = kRc2Pitable[l[128 - t]];
    // Runs downwards because l[i + 1] must already be replaced. With t = 8 it starts at l[119],
    // from l[120] and l[127]; with t = 128 it does not run.
    for (int i = 127 - t; i >= 0; i--)
        l[i] = kRc2Pitable[l[i + 1] ^ l[i + t]];
    for (int i = 0; i < 64; i++)
        schedule->rc2[i] = (uint16_t)(l[2 * i] | l[2 * i + 1] << 8);
}

static inline uint16_t rotl16(uint16_t x, int n) { return (uint16_t)(x << n | x >> (16 - n)); }
static inline uint16_t rotr16(uint16_t x, int n) { return (uint16_t)(x >> n | x << (16 - n)); }

void Rc2_EncryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out)
{
    const uint16_t *k = schedule->rc2;
    uint16_t r[4];
    // The whole block is read before any output is written, so in and out may be the same buffer.
    for (int i = 0; i < 4; i++)
        r[i] = (uint16_t)(in[2 * i] | in[2 * i + 1] << 8);
    static const int SHIFT[4] = {1, 2, 3, 5};
    int j = 0;
    for (int round = 0; round < 16; round++) {
        for (int i = 0; i < 4; i++) {
            // The previous word selects bit by bit between the other two. Four key words in each
            // of 16 rounds use all 64 exactly once.
            r[i] = (uint16_t)(r[i] + k[j++] + (r[(i + 3) & 3] & r[(i + 2) & 3]) + (~r[(i + 3) & 3] & r[(i + 1) & 3]));
            r[i] = rotl16(r[i], SHIFT[i]);
        }
        // After the fifth and eleventh rounds, the low six bits of the previous word pick the key
        // word to add.
        if (round == 4 || round == 10)
            for (int i = 0; i < 4; i++)
                r[i] = (uint16_t)(r[i] + k[r[(i + 3) & 3] & 63]);
    }
    for (int i = 0; i < 4; i++) {
        out[2 * i] = (uint8_t)r[i];
        out[2 * i + 1] = (uint8_t)(r[i] >> 8);
    }
}

void Rc2_DecryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out)
{
    const uint16_t *k = schedule->rc2;
    uint16_t r[4];
    for (int i = 0; i < 4; i++)
        r[i] = (uint16_t)(in[2 * i] | in[2 * i + 1] << 8);
    static const int SHIFT[4] = {1, 2, 3, 5};
    int j = 63;
    for (int round = 15; round >= 0; round--) {
        // Words are undone last to first, so each one sees the neighbours that encryption used;
        // the rotation comes off before the subtraction.
        for (int i = 3; i >= 0; i--) {
            r[i] = rotr16(r[i], SHIFT[i]);
            r[i] = (uint16_t)(r[i] - k[j--] - (r[(i + 3) & 3] & r[(i + 2) & 3]) - (~r[(i + 3) & 3] & r[(i + 1) & 3]));
        }
        // Encryption added these key words just before rounds 5 and 11, so they come off once
        // those rounds are undone.
        if (round == 5 || round == 11)
            for (int i = 3; i >= 0; i--)
                r[i] = (uint16_t)(r[i] - k[r[(i + 3) & 3] & 63]);
    }
    for (int i = 0; i < 4; i++) {
        out[2 * i] = (uint8_t)r[i];
        out[2 * i + 1] = (uint8_t)(r[i] >> 8);
    }
}
