// des.cpp: DES (FIPS 46-3) and triple DES with two or three keys.
//
// The initial and final permutations are eight byte-indexed tables each;
// a round expands the right half into eight 6-bit groups by rotation and
// looks each group, XORed with its subkey group, up in a table that holds
// the S-box output already put through P. Triple DES runs the three key
// passes between one initial and one final permutation. Parity bits are
// ignored and weak keys are not tested.
#include "block_cipher.h"

#include "bytes.h"

#include "generated/cipher_tables.inc"

static const uint8_t SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Builds the 16 round subkeys of one 8-byte key.
static void des_key(uint8_t subkeys[16][8], const uint8_t *key)
{
    uint64_t k = Bytes_LoadBe64(key);
    uint64_t cd = 0;  // 56 bits, C in the upper 28
    for (int i = 0; i < 56; i++)
        cd = cd << 1 | (k >> (64 - kDesPc1[i]) & 1);
    uint32_t c = (uint32_t)(cd >> 28), d = (uint32_t)(cd & 0xfffffff);
    for (int round = 0; round < 16; round++) {
        int s = SHIFTS[round];
        c = (c << s | c >> (28 - s)) & 0xfffffff;
        d = (d << s | d >> (28 - s)) & 0xfffffff;
        uint64_t both = (uint64_t)c << 28 | d;
        uint64_t sub = 0;  // 48 bits
        for (int i = 0; i < 48; i++)
            sub = sub << 1 | (both >> (56 - kDesPc2[i]) & 1);
        for (int g = 0; g < 8; g++)
            subkeys[round][g] = (uint8_t)(sub >> (42 - 6 * g) & 63);
    }
}

static inline uint64_t permute(const uint64_t table[8][256], uint64_t v)
{
    uint64_t out = 0;
    for (int i = 0; i < 8; i++)
        out |= table[i][v >> (56 - 8 * i) & 255];
    return out;
}

static inline uint32_t round_function(uint32_t r, const uint8_t *k)
{
    uint32_t out = 0;
    for (int g = 0; g < 8; g++) {
        int shift = (4 * g + 31) & 31;  // brings bit 4g (bit 32 for g = 0) to the top
        uint32_t group = (shift ? (r << shift | r >> (32 - shift)) : r) >> 26;
        out |= kDesSp[g][group ^ k[g]];
    }
    return out;
}

// Sixteen rounds on the halves, leaving them swapped as the final
// permutation (or the next pass) expects.
static inline void rounds(uint32_t &l, uint32_t &r, const uint8_t subkeys[16][8], bool decrypt)
{
    for (int i = 0; i < 16; i++) {
        uint32_t t = l ^ round_function(r, subkeys[decrypt ? 15 - i : i]);
        l = r;
        r = t;
    }
    uint32_t t = l;
    l = r;
    r = t;
}

// Runs passes (key index, decrypt) between the two permutations.
static void crypt(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out, const int *keys,
                  const bool *decrypt, int passes)
{
    uint64_t v = permute(kDesIp, Bytes_LoadBe64(in));
    uint32_t l = (uint32_t)(v >> 32), r = (uint32_t)v;
    for (int p = 0; p < passes; p++)
        rounds(l, r, schedule->des[keys[p]], decrypt[p]);
    Bytes_StoreBe64(out, permute(kDesFp, (uint64_t)l << 32 | r));
}

void Des_SetKey(BlockSchedule *schedule, const uint8_t *key, int32_t key_length)
{
    if (key_length >= 8)
        des_key(schedule->des[0], key);
}

void Des2_SetKey(BlockSchedule *schedule, const uint8_t *key, int32_t key_length)
{
    if (key_length < 16)
        return;
    des_key(schedule->des[0], key);
    des_key(schedule->des[1], key + 8);
}

void Des3_SetKey(BlockSchedule *schedule, const uint8_t *key, int32_t key_length)
{
    if (key_length < 24)
        return;
    for (int k = 0; k < 3; k++)
        des_key(schedule->des[k], key + 8 * k);
}

static const bool EDE[3] = {false, true, false};
static const bool DED[3] = {true, false, true};

void Des_EncryptBlock(const BlockSchedule *s, const uint8_t *in, uint8_t *out)
{
    static const int keys[1] = {0};
    crypt(s, in, out, keys, EDE, 1);
}

void Des_DecryptBlock(const BlockSchedule *s, const uint8_t *in, uint8_t *out)
{
    static const int keys[1] = {0};
    crypt(s, in, out, keys, DED, 1);
}

void Des2_EncryptBlock(const BlockSchedule *s, const uint8_t *in, uint8_t *out)
{
    static const int keys[3] = {0, 1, 0};
    crypt(s, in, out, keys, EDE, 3);
}

void Des2_DecryptBlock(const BlockSchedule *s, const uint8_t *in, uint8_t *out)
{
    static const int keys[3] = {0, 1, 0};
    crypt(s, in, out, keys, DED, 3);
}

void Des3_EncryptBlock(const BlockSchedule *s, const uint8_t *in, uint8_t *out)
{
    static const int keys[3] = {0, 1, 2};
    crypt(s, in, out, keys, EDE, 3);
}

void Des3_DecryptBlock(const BlockSchedule *s, const uint8_t *in, uint8_t *out)
{
    static const int keys[3] = {2, 1, 0};
    crypt(s, in, out, keys, DED, 3);
}
