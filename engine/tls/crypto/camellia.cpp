// camellia.cpp: Camellia (RFC 3713) over 64-bit halves.
//
// The subkeys are kept in the order encryption uses them: kw1 kw2, then per
// group of six rounds the six round keys followed (except after the last
// group) by the FL/FL^-1 pair, then kw3 kw4. Decryption walks the same
// array from the end, with the two whitening pairs exchanged.
#include "block_cipher.h"

#include "bytes.h"

#include <cstring>

#include "generated/cipher_tables.inc"

static const uint64_t SIGMA[6] = {0xA09E667F3BCC908Bull, 0xB67AE8584CAA73B2ull, 0xC6EF372FE94F82BEull,
                                  0x54FF53A5F1D36F1Cull, 0x10E527FADE682D1Dull, 0xB05688C2B3E6C1FDull};

static uint64_t f(uint64_t in, uint64_t key)
{
    uint64_t x = in ^ key;
    const uint8_t(*s)[256] = kCamelliaSp;
    uint8_t y1 = s[0][x >> 56], y2 = s[1][x >> 48 & 255], y3 = s[2][x >> 40 & 255], y4 = s[3][x >> 32 & 255];
    uint8_t y5 = s[1][x >> 24 & 255], y6 = s[2][x >> 16 & 255], y7 = s[3][x >> 8 & 255], y8 = s[0][x & 255];
    uint64_t z1 = y1 ^ y3 ^ y4 ^ y6 ^ y7 ^ y8, z2 = y1 ^ y2 ^ y4 ^ y5 ^ y7 ^ y8;
    uint64_t z3 = y1 ^ y2 ^ y3 ^ y5 ^ y6 ^ y8, z4 = y2 ^ y3 ^ y4 ^ y5 ^ y6 ^ y7;
    uint64_t z5 = y1 ^ y2 ^ y6 ^ y7 ^ y8, z6 = y2 ^ y3 ^ y5 ^ y7 ^ y8;
    uint64_t z7 = y3 ^ y4 ^ y5 ^ y6 ^ y8, z8 = y1 ^ y4 ^ y5 ^ y6 ^ y7;
    return z1 << 56 | z2 << 48 | z3 << 40 | z4 << 32 | z5 << 24 | z6 << 16 | z7 << 8 | z8;
}

static inline uint32_t rotl32(uint32_t x, int n) { return x << n | x >> (32 - n); }

static uint64_t fl(uint64_t in, uint64_t ke)
{
    uint32_t x1 = (uint32_t)(in >> 32), x2 = (uint32_t)in, k1 = (uint32_t)(ke >> 32), k2 = (uint32_t)ke;
    x2 ^= rotl32(x1 & k1, 1);
    x1 ^= x2 | k2;
    return (uint64_t)x1 << 32 | x2;
}

static uint64_t fl_inverse(uint64_t in, uint64_t ke)
{
    uint32_t y1 = (uint32_t)(in >> 32), y2 = (uint32_t)in, k1 = (uint32_t)(ke >> 32), k2 = (uint32_t)ke;
    y1 ^= y2 | k2;
    y2 ^= rotl32(y1 & k1, 1);
    return (uint64_t)y1 << 32 | y2;
}

// A 128-bit value as two 64-bit halves, rotated left by n bits (0..127).
struct U128 {
    uint64_t hi, lo;
};

static U128 rotl128(U128 v, int n)
{
    if (n >= 64) {
        uint64_t t = v.hi;
        v.hi = v.lo;
        v.lo = t;
        n -= 64;
    }
    if (n == 0)
        return v;
    return {v.hi << n | v.lo >> (64 - n), v.lo << n | v.hi >> (64 - n)};
}

void Camellia_SetKey(BlockSchedule *schedule, const uint8_t *key, int32_t key_length)
{
    auto &s = schedule->camellia;
    if (key_length != 16 && key_length != 24 && key_length != 32) {
        s.bits = 0;
        return;
    }
    s.bits = key_length * 8;
    U128 kl = {Bytes_LoadBe64(key), Bytes_LoadBe64(key + 8)}, kr = {0, 0};
    if (key_length == 24) {
        kr.hi = Bytes_LoadBe64(key + 16);
        kr.lo = ~kr.hi;
    } else if (key_length == 32) {
        kr = {Bytes_LoadBe64(key + 16), Bytes_LoadBe64(key + 24)};
    }
    uint64_t d1 = kl.hi ^ kr.hi, d2 = kl.lo ^ kr.lo;
    d2 ^= f(d1, SIGMA[0]);
    d1 ^= f(d2, SIGMA[1]);
    d1 ^= kl.hi;
    d2 ^= kl.lo;
    d2 ^= f(d1, SIGMA[2]);
    d1 ^= f(d2, SIGMA[3]);
    U128 ka = {d1, d2};
    d1 = ka.hi ^ kr.hi;
    d2 = ka.lo ^ kr.lo;
    d2 ^= f(d1, SIGMA[4]);
    d1 ^= f(d2, SIGMA[5]);
    U128 kb = {d1, d2};

    // {source, rotation} of each 128-bit pair of subkeys, in the order of use.
    struct Pair {
        const U128 *from;
        int rotation;
    };
    uint64_t *k = s.k;
    int n = 0;
    if (key_length == 16) {
        const Pair pairs[] = {{&kl, 0},  {&ka, 0},  {&kl, 15}, {&ka, 15}, {&ka, 30}, {&kl, 45}, {nullptr, 0},
                              {&ka, 60}, {&kl, 77}, {&kl, 94}, {&ka, 94}, {&kl, 111}, {&ka, 111}};
        for (const Pair &p : pairs) {
            if (!p.from) {
                // k9 from KA <<< 45 and k10 from KL <<< 60.
                k[n++] = rotl128(ka, 45).hi;
                k[n++] = rotl128(kl, 60).lo;
                continue;
            }
            U128 v = rotl128(*p.from, p.rotation);
            k[n++] = v.hi;
            k[n++] = v.lo;
        }
    } else {
        const Pair pairs[] = {{&kl, 0},  {&kb, 0},  {&kr, 15}, {&ka, 15}, {&kr, 30}, {&kb, 30},
                              {&kl, 45}, {&ka, 45}, {&kl, 60}, {&kr, 60}, {&kb, 60}, {&kl, 77},
                              {&ka, 77}, {&kr, 94}, {&ka, 94}, {&kl, 111}, {&kb, 111}};
        for (const Pair &p : pairs) {
            U128 v = rotl128(*p.from, p.rotation);
            k[n++] = v.hi;
            k[n++] = v.lo;
        }
    }
}

static void crypt(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out, bool decrypt)
{
    const auto &s = schedule->camellia;
    if (s.bits == 0) {
        std::memset(out, 0, 16);  // an empty schedule never passes the input through
        return;
    }
    int groups = s.bits == 128 ? 3 : 4;
    int n = 2 + 8 * groups;  // whitening, 6 rounds + FL pair per group (none after the last), whitening
    const uint64_t *sk = s.k;
    auto key = [&](int i) {
        if (!decrypt)
            return sk[i];
        if (i < 2)
            return sk[n - 2 + i];
        if (i >= n - 2)
            return sk[i - (n - 2)];
        return sk[n - 1 - i];
    };
    uint64_t d1 = Bytes_LoadBe64(in) ^ key(0), d2 = Bytes_LoadBe64(in + 8) ^ key(1);
    int i = 2;
    for (int g = 0; g < groups; g++) {
        if (g > 0) {
            d1 = fl(d1, key(i++));
            d2 = fl_inverse(d2, key(i++));
        }
        for (int r = 0; r < 3; r++) {
            d2 ^= f(d1, key(i++));
            d1 ^= f(d2, key(i++));
        }
    }
    Bytes_StoreBe64(out, d2 ^ key(i));
    Bytes_StoreBe64(out + 8, d1 ^ key(i + 1));
}

void Camellia_EncryptBlock(const BlockSchedule *s, const uint8_t *in, uint8_t *out) { crypt(s, in, out, false); }
void Camellia_DecryptBlock(const BlockSchedule *s, const uint8_t *in, uint8_t *out) { crypt(s, in, out, true); }
