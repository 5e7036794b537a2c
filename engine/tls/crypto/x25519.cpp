// x25519.cpp: X25519 by the Montgomery ladder over GF(2^255 - 19).
//
// A field element is five 51-bit limbs (value = sum of limb[i] * 2^(51 i)),
// not necessarily reduced: after a product or a carry each limb is below
// 2^52, after a sum or difference below 2^54, and products of limbs below
// 2^54 (one side times 19 or 38) stay under 2^128 when summed. Only
// to_bytes reduces fully. The temporaries of each product are not wiped
// (that would double its cost); the ladder's record is wiped at the end. The ladder swaps its two points by mask on every step, so
// the sequence of operations and memory addresses is the same for every
// scalar; the final inverse is a fixed power (p - 2).
#include "x25519.h"

#include "bytes.h"

#include <cstring>

namespace {

typedef unsigned __int128 Wide;
const uint64_t LIMB_MASK = ((uint64_t)1 << 51) - 1;

struct Fe {
    uint64_t v[5];
};

void fe_carry(Fe *h)
{
    uint64_t c;
    for (int i = 0; i < 4; i++) {
        c = h->v[i] >> 51;
        h->v[i] &= LIMB_MASK;
        h->v[i + 1] += c;
    }
    c = h->v[4] >> 51;
    h->v[4] &= LIMB_MASK;
    h->v[0] += c * 19;
}

void fe_add(Fe *h, const Fe &f, const Fe &g)
{
    for (int i = 0; i < 5; i++)
        h->v[i] = f.v[i] + g.v[i];
}

// h = f - g + 4p, which keeps every limb positive for g's limbs below 2^53.
void fe_sub(Fe *h, const Fe &f, const Fe &g)
{
    const uint64_t four_p0 = 4 * (LIMB_MASK - 18), four_p = 4 * LIMB_MASK;
    h->v[0] = f.v[0] + four_p0 - g.v[0];
    for (int i = 1; i < 5; i++)
        h->v[i] = f.v[i] + four_p - g.v[i];
    fe_carry(h);
}

// Folds five wide column sums into limbs below 2^52: carries along the
// columns, the carry out of the top column times 19 back into the first.
void fe_fold(Fe *h, Wide t[5])
{
    for (int i = 0; i < 4; i++) {
        t[i + 1] += t[i] >> 51;
        t[i] &= LIMB_MASK;
    }
    t[0] += (t[4] >> 51) * 19;
    t[4] &= LIMB_MASK;
    t[1] += t[0] >> 51;
    t[0] &= LIMB_MASK;
    for (int i = 0; i < 5; i++)
        h->v[i] = (uint64_t)t[i];
}

// h = f * g; 2^255 = 19 folds the upper columns down.
void fe_mul(Fe *h, const Fe &f, const Fe &g)
{
    const uint64_t *a = f.v, *b = g.v;
    uint64_t b1 = b[1] * 19, b2 = b[2] * 19, b3 = b[3] * 19, b4 = b[4] * 19;
    Wide t[5];
    t[0] = (Wide)a[0] * b[0] + (Wide)a[1] * b4 + (Wide)a[2] * b3 + (Wide)a[3] * b2 + (Wide)a[4] * b1;
    t[1] = (Wide)a[0] * b[1] + (Wide)a[1] * b[0] + (Wide)a[2] * b4 + (Wide)a[3] * b3 + (Wide)a[4] * b2;
    t[2] = (Wide)a[0] * b[2] + (Wide)a[1] * b[1] + (Wide)a[2] * b[0] + (Wide)a[3] * b4 + (Wide)a[4] * b3;
    t[3] = (Wide)a[0] * b[3] + (Wide)a[1] * b[2] + (Wide)a[2] * b[1] + (Wide)a[3] * b[0] + (Wide)a[4] * b4;
    t[4] = (Wide)a[0] * b[4] + (Wide)a[1] * b[3] + (Wide)a[2] * b[2] + (Wide)a[3] * b[1] + (Wide)a[4] * b[0];
    fe_fold(h, t);
}

// h = f^2: the cross products once, doubled.
void fe_square(Fe *h, const Fe &f)
{
    const uint64_t *a = f.v;
    uint64_t d0 = 2 * a[0], d1 = 2 * a[1], a3_19 = 19 * a[3], a4_19 = 19 * a[4];
    Wide t[5];
    t[0] = (Wide)a[0] * a[0] + (Wide)d1 * a4_19 + (Wide)(2 * a[2]) * a3_19;
    t[1] = (Wide)d0 * a[1] + (Wide)(2 * a[2]) * a4_19 + (Wide)a[3] * a3_19;
    t[2] = (Wide)d0 * a[2] + (Wide)a[1] * a[1] + (Wide)(2 * a[3]) * a4_19;
    t[3] = (Wide)d0 * a[3] + (Wide)d1 * a[2] + (Wide)a[4] * a4_19;
    t[4] = (Wide)d0 * a[4] + (Wide)d1 * a[3] + (Wide)a[2] * a[2];
    fe_fold(h, t);
}

// h = f * 121665, the curve's (A - 2) / 4.
void fe_mul_a24(Fe *h, const Fe &f)
{
    Wide t[5];
    for (int i = 0; i < 5; i++)
        t[i] = (Wide)f.v[i] * 121665;
    fe_fold(h, t);
}

// Swaps f and g when swap is 1, leaves them when 0, by mask.
void fe_cswap(Fe *f, Fe *g, uint64_t swap)
{
    uint64_t mask = 0 - swap;
    for (int i = 0; i < 5; i++) {
        uint64_t x = (f->v[i] ^ g->v[i]) & mask;
        f->v[i] ^= x;
        g->v[i] ^= x;
    }
}

void fe_from_bytes(Fe *h, const uint8_t *s)
{
    uint64_t w[4];
    for (int i = 0; i < 4; i++) {
        w[i] = 0;
        for (int k = 7; k >= 0; k--)
            w[i] = w[i] << 8 | s[8 * i + k];
    }
    h->v[0] = w[0] & LIMB_MASK;
    h->v[1] = (w[0] >> 51 | w[1] << 13) & LIMB_MASK;
    h->v[2] = (w[1] >> 38 | w[2] << 26) & LIMB_MASK;
    h->v[3] = (w[2] >> 25 | w[3] << 39) & LIMB_MASK;
    h->v[4] = (w[3] >> 12) & LIMB_MASK;  // the top bit of the last byte drops here
}

// Writes the fully reduced value (0 <= value < p), little-endian.
void fe_to_bytes(uint8_t *s, const Fe &f)
{
    Fe h = f;
    fe_carry(&h);
    fe_carry(&h);
    // Now h < 2^255 + small; q = 1 exactly when h >= p.
    uint64_t q = (h.v[0] + 19) >> 51;
    for (int i = 1; i < 5; i++)
        q = (h.v[i] + q) >> 51;
    h.v[0] += 19 * q;
    for (int i = 0; i < 4; i++) {
        h.v[i + 1] += h.v[i] >> 51;
        h.v[i] &= LIMB_MASK;
    }
    h.v[4] &= LIMB_MASK;
    uint64_t w[4] = {h.v[0] | h.v[1] << 51, h.v[1] >> 13 | h.v[2] << 38, h.v[2] >> 26 | h.v[3] << 25,
                     h.v[3] >> 39 | h.v[4] << 12};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 8; k++)
            s[8 * i + k] = (uint8_t)(w[i] >> (8 * k));
    Bytes_Wipe(&h, sizeof h);
    Bytes_Wipe(w, sizeof w);
}

// out = z^(p - 2) = 1 / z (0 for z = 0), by the usual fixed chain of 254
// squarings and 11 multiplications.
void fe_invert(Fe *out, const Fe &z)
{
    Fe t0, t1, t2, t3;
    auto square_n = [](Fe *h, const Fe &f, int n) {
        fe_square(h, f);
        for (int i = 1; i < n; i++)
            fe_square(h, *h);
    };
    fe_square(&t0, z);            // z^2
    square_n(&t1, t0, 2);         // z^8
    fe_mul(&t1, z, t1);           // z^9
    fe_mul(&t0, t0, t1);          // z^11
    fe_square(&t2, t0);           // z^22
    fe_mul(&t1, t1, t2);          // z^(2^5 - 1)
    square_n(&t2, t1, 5);
    fe_mul(&t1, t2, t1);          // z^(2^10 - 1)
    square_n(&t2, t1, 10);
    fe_mul(&t2, t2, t1);          // z^(2^20 - 1)
    square_n(&t3, t2, 20);
    fe_mul(&t2, t3, t2);          // z^(2^40 - 1)
    square_n(&t2, t2, 10);
    fe_mul(&t1, t2, t1);          // z^(2^50 - 1)
    square_n(&t2, t1, 50);
    fe_mul(&t2, t2, t1);          // z^(2^100 - 1)
    square_n(&t3, t2, 100);
    fe_mul(&t2, t3, t2);          // z^(2^200 - 1)
    square_n(&t2, t2, 50);
    fe_mul(&t1, t2, t1);          // z^(2^250 - 1)
    square_n(&t1, t1, 5);         // z^(2^255 - 32)
    fe_mul(out, t1, t0);          // z^(2^255 - 21) = z^(p - 2)
    Bytes_Wipe(&t0, sizeof t0);
    Bytes_Wipe(&t1, sizeof t1);
    Bytes_Wipe(&t2, sizeof t2);
    Bytes_Wipe(&t3, sizeof t3);
}

struct Ladder {
    Fe x1, x2, z2, x3, z3;
    Fe a, aa, b, bb, e, c, d, da, cb;
    uint8_t k[X25519_SIZE];
};

void ladder_step(Ladder *l)
{
    fe_add(&l->a, l->x2, l->z2);
    fe_square(&l->aa, l->a);
    fe_sub(&l->b, l->x2, l->z2);
    fe_square(&l->bb, l->b);
    fe_sub(&l->e, l->aa, l->bb);
    fe_add(&l->c, l->x3, l->z3);
    fe_sub(&l->d, l->x3, l->z3);
    fe_mul(&l->da, l->d, l->a);
    fe_mul(&l->cb, l->c, l->b);
    fe_add(&l->x3, l->da, l->cb);
    fe_square(&l->x3, l->x3);
    fe_sub(&l->z3, l->da, l->cb);
    fe_square(&l->z3, l->z3);
    fe_mul(&l->z3, l->z3, l->x1);
    fe_mul(&l->x2, l->aa, l->bb);
    fe_mul_a24(&l->z2, l->e);
    fe_add(&l->z2, l->z2, l->aa);
    fe_mul(&l->z2, l->z2, l->e);
}

}  // namespace

int X25519_Agree(uint8_t *out, const uint8_t *scalar, const uint8_t *point)
{
    Ladder l;
    std::memcpy(l.k, scalar, X25519_SIZE);
    l.k[0] &= 248;
    l.k[31] &= 127;
    l.k[31] |= 64;
    fe_from_bytes(&l.x1, point);
    l.x2 = Fe{{1, 0, 0, 0, 0}};
    l.z2 = Fe{{0, 0, 0, 0, 0}};
    l.x3 = l.x1;
    l.z3 = Fe{{1, 0, 0, 0, 0}};
    uint64_t swap = 0;
    for (int t = 254; t >= 0; t--) {
        uint64_t bit = (uint64_t)(l.k[t >> 3] >> (t & 7) & 1);
        swap ^= bit;
        fe_cswap(&l.x2, &l.x3, swap);
        fe_cswap(&l.z2, &l.z3, swap);
        swap = bit;
        ladder_step(&l);
    }
    fe_cswap(&l.x2, &l.x3, swap);
    fe_cswap(&l.z2, &l.z3, swap);
    fe_invert(&l.z2, l.z2);
    fe_mul(&l.x2, l.x2, l.z2);
    fe_to_bytes(out, l.x2);
    Bytes_Wipe(&l, sizeof l);
    uint32_t any = 0;
    for (int i = 0; i < X25519_SIZE; i++)
        any |= out[i];
    __asm__ volatile("" : "+r"(any));
    return (int)(1 ^ ((any - 1) >> 31));
}

void X25519_PublicKey(uint8_t *out, const uint8_t *scalar)
{
    uint8_t base[X25519_SIZE] = {9};
    // The base point has prime order: the result is never zero.
    (void)X25519_Agree(out, scalar, base);
}
