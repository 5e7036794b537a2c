// ec.cpp: P-256 and P-384 arithmetic on fixed-size 64-bit limbs.
//
// Field elements and scalars are little-endian arrays of 4 (P-256) or 6
// (P-384) limbs in Montgomery form (a x R mod m, R = 2^(64 x limbs)), one
// Modulus record for the field prime and one for the group order. Every
// field and scalar operation loops over the limb count only and picks
// between results with masks, so its time does not depend on the values.
// Inversion raises to m - 2 (both moduli are prime); the exponent is
// public.
//
// Points are homogeneous projective (X : Y : Z), infinity (0 : 1 : 0),
// added with the complete formulas for a = -3 of Renes, Costello and
// Batina (2016): one sequence serves for P + Q, P + P and sums with
// infinity, with no branch on the operands; a shorter one doubles. Scalar multiplication uses a
// fixed 4-bit window whose table entry is read by a masked scan of the
// whole table.
#include "ec.h"

#include <cstring>

#include "bytes.h"
#include "ec_p256.h"

namespace {

constexpr int MAX_LIMBS = 6;
constexpr int WINDOW_BITS = 4;
constexpr int WINDOW_SIZE = 1 << WINDOW_BITS;

typedef unsigned __int128 u128;

struct Modulus {
    int limbs;                 // 4 or 6
    uint64_t m[MAX_LIMBS];     // the odd modulus
    uint64_t m0inv;            // -m^-1 mod 2^64
    uint64_t rr[MAX_LIMBS];    // R^2 mod m
    uint64_t one[MAX_LIMBS];   // R mod m: 1 in Montgomery form
};

struct Point {
    uint64_t x[MAX_LIMBS], y[MAX_LIMBS], z[MAX_LIMBS];  // Montgomery form mod p
};

struct Curve {
    int32_t bytes;             // 32 or 48
    Modulus p;                 // field prime
    Modulus n;                 // group order
    uint64_t b[MAX_LIMBS];     // curve constant, Montgomery form
    Point g;                   // base point
};

// ---- Limb arrays -------------------------------------------------------------

void from_bytes(uint64_t *out, const uint8_t *bytes, int limbs)
{
    for (int i = 0; i < limbs; i++)
        out[i] = Bytes_LoadBe64(bytes + 8 * (limbs - 1 - i));
}

void to_bytes(uint8_t *out, const uint64_t *a, int limbs)
{
    for (int i = 0; i < limbs; i++)
        Bytes_StoreBe64(out + 8 * (limbs - 1 - i), a[i]);
}

// All ones when a < m, else zero.
uint64_t less_mask(const uint64_t *a, const uint64_t *m, int limbs)
{
    uint64_t borrow = 0;
    for (int i = 0; i < limbs; i++) {
        u128 d = (u128)a[i] - m[i] - borrow;
        borrow = (uint64_t)(d >> 64) & 1;
    }
    return 0 - borrow;
}

// All ones when a is zero.
uint64_t zero_mask(const uint64_t *a, int limbs)
{
    uint64_t any = 0;
    for (int i = 0; i < limbs; i++)
        any |= a[i];
    return ((any | (0 - any)) >> 63) - 1;
}

void select(uint64_t *r, uint64_t mask, const uint64_t *a, const uint64_t *b, int limbs)
{
    for (int i = 0; i < limbs; i++)
        r[i] = (a[i] & mask) | (b[i] & ~mask);
}

// r = t - m when t (limbs words plus a top word of 0 or 1) is at least m,
// else t; t below 2m.
void reduce_once(uint64_t *r, const uint64_t *t, uint64_t top, const Modulus &M)
{
    uint64_t d[MAX_LIMBS], borrow = 0;
    for (int i = 0; i < M.limbs; i++) {
        u128 x = (u128)t[i] - M.m[i] - borrow;
        d[i] = (uint64_t)x;
        borrow = (uint64_t)(x >> 64) & 1;
    }
    uint64_t keep_d = 0 - (top | (borrow ^ 1));
    select(r, keep_d, d, t, M.limbs);
}

// ---- Modular arithmetic (operands below m) -------------------------------------

void mod_add(uint64_t *r, const uint64_t *a, const uint64_t *b, const Modulus &M)
{
    uint64_t t[MAX_LIMBS];
    u128 c = 0;
    for (int i = 0; i < M.limbs; i++) {
        c += (u128)a[i] + b[i];
        t[i] = (uint64_t)c;
        c >>= 64;
    }
    reduce_once(r, t, (uint64_t)c, M);
}

void mod_sub(uint64_t *r, const uint64_t *a, const uint64_t *b, const Modulus &M)
{
    uint64_t t[MAX_LIMBS], borrow = 0;
    for (int i = 0; i < M.limbs; i++) {
        u128 x = (u128)a[i] - b[i] - borrow;
        t[i] = (uint64_t)x;
        borrow = (uint64_t)(x >> 64) & 1;
    }
    uint64_t mask = 0 - borrow;
    u128 c = 0;
    for (int i = 0; i < M.limbs; i++) {
        c += (u128)t[i] + (M.m[i] & mask);
        r[i] = (uint64_t)c;
        c >>= 64;
    }
}

// r = a b R^-1 mod m (coarsely integrated operand scanning).
void mont_mul(uint64_t *r, const uint64_t *a, const uint64_t *b, const Modulus &M)
{
    const int L = M.limbs;
    uint64_t t[MAX_LIMBS + 2] = {};
    for (int i = 0; i < L; i++) {
        u128 c = 0;
        for (int j = 0; j < L; j++) {
            c += (u128)a[j] * b[i] + t[j];
            t[j] = (uint64_t)c;
            c >>= 64;
        }
        c += t[L];
        t[L] = (uint64_t)c;
        t[L + 1] = (uint64_t)(c >> 64);
        uint64_t q = t[0] * M.m0inv;
        c = ((u128)q * M.m[0] + t[0]) >> 64;
        for (int j = 1; j < L; j++) {
            c += (u128)q * M.m[j] + t[j];
            t[j - 1] = (uint64_t)c;
            c >>= 64;
        }
        c += t[L];
        t[L - 1] = (uint64_t)c;
        t[L] = t[L + 1] + (uint64_t)(c >> 64);
    }
    reduce_once(r, t, t[L], M);
}

void to_mont(uint64_t *r, const uint64_t *a, const Modulus &M)
{
    mont_mul(r, a, M.rr, M);
}

void from_mont(uint64_t *r, const uint64_t *a, const Modulus &M)
{
    uint64_t plain_one[MAX_LIMBS] = {1};
    mont_mul(r, a, plain_one, M);
}

// r = a^(m-2) = a^-1 (Montgomery form in and out; 0 gives 0).
void mod_inverse(uint64_t *r, const uint64_t *a, const Modulus &M)
{
    uint64_t e[MAX_LIMBS], acc[MAX_LIMBS];
    std::memcpy(e, M.m, sizeof e);
    e[0] -= 2;  // m is odd and above 2: no borrow
    std::memcpy(acc, M.one, sizeof acc);
    for (int bit = 64 * M.limbs - 1; bit >= 0; bit--) {
        mont_mul(acc, acc, acc, M);
        if ((e[bit / 64] >> (bit % 64)) & 1)
            mont_mul(acc, acc, a, M);
    }
    std::memcpy(r, acc, sizeof acc);
}

void make_modulus(Modulus *M, const uint8_t *bytes, int limbs)
{
    std::memset(M, 0, sizeof *M);
    M->limbs = limbs;
    from_bytes(M->m, bytes, limbs);
    uint64_t inv = 1;  // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 7; i++)
        inv *= 2 - M->m[0] * inv;
    M->m0inv = 0 - inv;
    uint64_t r[MAX_LIMBS] = {1};
    for (int i = 0; i < 128 * limbs; i++)
        mod_add(r, r, r, *M);
    std::memcpy(M->rr, r, sizeof r);
    uint64_t plain_one[MAX_LIMBS] = {1};
    to_mont(M->one, plain_one, *M);
}

// ---- Curves -------------------------------------------------------------------

struct CurveConstants {
    int32_t bytes;
    uint8_t p[48], n[48], b[48], gx[48], gy[48];
};

const CurveConstants P256_CONSTANTS = {
    32,
    {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
    {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51},
    {0x5a, 0xc6, 0x35, 0xd8, 0xaa, 0x3a, 0x93, 0xe7, 0xb3, 0xeb, 0xbd, 0x55, 0x76, 0x98, 0x86, 0xbc,
     0x65, 0x1d, 0x06, 0xb0, 0xcc, 0x53, 0xb0, 0xf6, 0x3b, 0xce, 0x3c, 0x3e, 0x27, 0xd2, 0x60, 0x4b},
    {0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47, 0xf8, 0xbc, 0xe6, 0xe5, 0x63, 0xa4, 0x40, 0xf2,
     0x77, 0x03, 0x7d, 0x81, 0x2d, 0xeb, 0x33, 0xa0, 0xf4, 0xa1, 0x39, 0x45, 0xd8, 0x98, 0xc2, 0x96},
    {0x4f, 0xe3, 0x42, 0xe2, 0xfe, 0x1a, 0x7f, 0x9b, 0x8e, 0xe7, 0xeb, 0x4a, 0x7c, 0x0f, 0x9e, 0x16,
     0x2b, 0xce, 0x33, 0x57, 0x6b, 0x31, 0x5e, 0xce, 0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51, 0xf5},
};

const CurveConstants P384_CONSTANTS = {
    48,
    {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
     0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff},
    {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xc7, 0x63, 0x4d, 0x81, 0xf4, 0x37, 0x2d, 0xdf,
     0x58, 0x1a, 0x0d, 0xb2, 0x48, 0xb0, 0xa7, 0x7a, 0xec, 0xec, 0x19, 0x6a, 0xcc, 0xc5, 0x29, 0x73},
    {0xb3, 0x31, 0x2f, 0xa7, 0xe2, 0x3e, 0xe7, 0xe4, 0x98, 0x8e, 0x05, 0x6b, 0xe3, 0xf8, 0x2d, 0x19,
     0x18, 0x1d, 0x9c, 0x6e, 0xfe, 0x81, 0x41, 0x12, 0x03, 0x14, 0x08, 0x8f, 0x50, 0x13, 0x87, 0x5a,
     0xc6, 0x56, 0x39, 0x8d, 0x8a, 0x2e, 0xd1, 0x9d, 0x2a, 0x85, 0xc8, 0xed, 0xd3, 0xec, 0x2a, 0xef},
    {0xaa, 0x87, 0xca, 0x22, 0xbe, 0x8b, 0x05, 0x37, 0x8e, 0xb1, 0xc7, 0x1e, 0xf3, 0x20, 0xad, 0x74,
     0x6e, 0x1d, 0x3b, 0x62, 0x8b, 0xa7, 0x9b, 0x98, 0x59, 0xf7, 0x41, 0xe0, 0x82, 0x54, 0x2a, 0x38,
     0x55, 0x02, 0xf2, 0x5d, 0xbf, 0x55, 0x29, 0x6c, 0x3a, 0x54, 0x5e, 0x38, 0x72, 0x76, 0x0a, 0xb7},
    {0x36, 0x17, 0xde, 0x4a, 0x96, 0x26, 0x2c, 0x6f, 0x5d, 0x9e, 0x98, 0xbf, 0x92, 0x92, 0xdc, 0x29,
     0xf8, 0xf4, 0x1d, 0xbd, 0x28, 0x9a, 0x14, 0x7c, 0xe9, 0xda, 0x31, 0x13, 0xb5, 0xf0, 0xb8, 0xc0,
     0x0a, 0x60, 0xb1, 0xce, 0x1d, 0x7e, 0x81, 0x9d, 0x7a, 0x43, 0x1d, 0x7c, 0x90, 0xea, 0x0e, 0x5f},
};

void make_curve(Curve *c, const CurveConstants &k)
{
    std::memset(c, 0, sizeof *c);
    int limbs = k.bytes / 8;
    c->bytes = k.bytes;
    make_modulus(&c->p, k.p, limbs);
    make_modulus(&c->n, k.n, limbs);
    uint64_t t[MAX_LIMBS] = {};
    from_bytes(t, k.b, limbs);
    to_mont(c->b, t, c->p);
    from_bytes(t, k.gx, limbs);
    to_mont(c->g.x, t, c->p);
    from_bytes(t, k.gy, limbs);
    to_mont(c->g.y, t, c->p);
    std::memcpy(c->g.z, c->p.one, sizeof c->g.z);
}

// The curve's record, built once (thread-safe static initialisation).
const Curve *curve_of(int32_t id)
{
    struct Curves {
        Curve p256, p384;
        Curves()
        {
            make_curve(&p256, P256_CONSTANTS);
            make_curve(&p384, P384_CONSTANTS);
        }
    };
    static const Curves curves;
    return id == EC_P256 ? &curves.p256 : id == EC_P384 ? &curves.p384 : nullptr;
}

// ---- Points -------------------------------------------------------------------

void set_infinity(Point *r, const Curve &c)
{
    std::memset(r, 0, sizeof *r);
    std::memcpy(r->y, c.p.one, sizeof r->y);
}

// r = 3a (r may alias a).
void mod_triple(uint64_t *r, const uint64_t *a, const Modulus &M)
{
    uint64_t twice[MAX_LIMBS];
    mod_add(twice, a, a, M);
    mod_add(r, twice, a, M);
}

// The middle step both formulas share: u = t1 + 3u and v = t1 - 3u.
void spread_around(uint64_t *u, uint64_t *v, const uint64_t *t1, const Modulus &M)
{
    mod_triple(u, u, M);
    mod_sub(v, t1, u, M);
    mod_add(u, t1, u, M);
}

// The step both formulas share: t2 = 3 t2, w = 3 (b w - t2 - t0) and
// t0 = 3 t0 - t2, with t2 the new value.
void fold_b(uint64_t *w, uint64_t *t0, uint64_t *t2, const Curve &c)
{
    const Modulus &M = c.p;
    mod_triple(t2, t2, M);
    mont_mul(w, c.b, w, M);
    mod_sub(w, w, t2, M);
    mod_sub(w, w, t0, M);
    mod_triple(w, w, M);
    mod_triple(t0, t0, M);
    mod_sub(t0, t0, t2, M);
}

void store_point(Point *r, const uint64_t *x, const uint64_t *y, const uint64_t *z)
{
    std::memcpy(r->x, x, sizeof r->x);
    std::memcpy(r->y, y, sizeof r->y);
    std::memcpy(r->z, z, sizeof r->z);
}

// r = a + b (complete; r may alias either operand).
void point_add(Point *r, const Point &a, const Point &b, const Curve &c)
{
    const Modulus &M = c.p;
    uint64_t t0[MAX_LIMBS], t1[MAX_LIMBS], t2[MAX_LIMBS], t3[MAX_LIMBS], t4[MAX_LIMBS];
    uint64_t x3[MAX_LIMBS], y3[MAX_LIMBS], z3[MAX_LIMBS];
    mont_mul(t0, a.x, b.x, M);
    mont_mul(t1, a.y, b.y, M);
    mont_mul(t2, a.z, b.z, M);
    mod_add(t3, a.x, a.y, M);
    mod_add(t4, b.x, b.y, M);
    mont_mul(t3, t3, t4, M);
    mod_add(t4, t0, t1, M);
    mod_sub(t3, t3, t4, M);
    mod_add(t4, a.y, a.z, M);
    mod_add(x3, b.y, b.z, M);
    mont_mul(t4, t4, x3, M);
    mod_add(x3, t1, t2, M);
    mod_sub(t4, t4, x3, M);
    mod_add(x3, a.x, a.z, M);
    mod_add(y3, b.x, b.z, M);
    mont_mul(x3, x3, y3, M);
    mod_add(y3, t0, t2, M);
    mod_sub(y3, x3, y3, M);
    mont_mul(z3, c.b, t2, M);
    mod_sub(x3, y3, z3, M);
    spread_around(x3, z3, t1, M);
    fold_b(y3, t0, t2, c);
    mont_mul(t1, t4, y3, M);
    mont_mul(t2, t0, y3, M);
    mont_mul(y3, x3, z3, M);
    mod_add(y3, y3, t2, M);
    mont_mul(x3, t3, x3, M);
    mod_sub(x3, x3, t1, M);
    mont_mul(z3, t4, z3, M);
    mont_mul(t1, t3, t0, M);
    mod_add(z3, z3, t1, M);
    store_point(r, x3, y3, z3);
}

// r = 2a with the complete doubling formulas for a = -3 (same paper);
// r may alias a.
void point_double(Point *r, const Point &a, const Curve &c)
{
    const Modulus &M = c.p;
    uint64_t t0[MAX_LIMBS], t1[MAX_LIMBS], t2[MAX_LIMBS], t3[MAX_LIMBS];
    uint64_t x3[MAX_LIMBS], y3[MAX_LIMBS], z3[MAX_LIMBS];
    mont_mul(t0, a.x, a.x, M);
    mont_mul(t1, a.y, a.y, M);
    mont_mul(t2, a.z, a.z, M);
    mont_mul(t3, a.x, a.y, M);
    mod_add(t3, t3, t3, M);
    mont_mul(z3, a.x, a.z, M);
    mod_add(z3, z3, z3, M);
    mont_mul(y3, c.b, t2, M);
    mod_sub(y3, y3, z3, M);
    spread_around(y3, x3, t1, M);
    mont_mul(y3, x3, y3, M);
    mont_mul(x3, x3, t3, M);
    fold_b(z3, t0, t2, c);
    mont_mul(t0, t0, z3, M);
    mod_add(y3, y3, t0, M);
    mont_mul(t0, a.y, a.z, M);
    mod_add(t0, t0, t0, M);
    mont_mul(z3, t0, z3, M);
    mod_sub(x3, x3, z3, M);
    mont_mul(z3, t0, t1, M);
    mod_add(z3, z3, z3, M);
    mod_add(z3, z3, z3, M);
    store_point(r, x3, y3, z3);
}

// r = table[index] by a masked read of every entry.
void point_lookup(Point *r, const Point *table, uint32_t index, int limbs)
{
    std::memset(r, 0, sizeof *r);
    for (uint32_t i = 0; i < WINDOW_SIZE; i++) {
        uint32_t d = i ^ index;
        uint64_t mask = (uint64_t)((d | (0u - d)) >> 31) - 1;  // all ones when i == index
        for (int j = 0; j < limbs; j++) {
            r->x[j] |= table[i].x[j] & mask;
            r->y[j] |= table[i].y[j] & mask;
            r->z[j] |= table[i].z[j] & mask;
        }
    }
}

// table[i] = i p for the fixed window.
void window_table(Point *table, const Point &p, const Curve &c)
{
    set_infinity(&table[0], c);
    table[1] = p;
    for (int i = 2; i < WINDOW_SIZE; i++)
        point_add(&table[i], table[i - 1], p, c);
}

// The i-th 4-bit digit of a big-endian scalar, most significant first.
uint32_t window_digit(const uint8_t *k, int32_t i) { return (k[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0xf; }

void double_window(Point *acc, const Curve &c)
{
    for (int d = 0; d < WINDOW_BITS; d++)
        point_double(acc, *acc, c);
}

// r = k p for a scalar of c.bytes big-endian bytes, in constant time.
void scalar_mult(Point *r, const Point &p, const uint8_t *k, const Curve &c)
{
    Point table[WINDOW_SIZE];
    window_table(table, p, c);
    Point acc, term;
    set_infinity(&acc, c);
    for (int32_t i = 0; i < 2 * c.bytes; i++) {
        double_window(&acc, c);
        point_lookup(&term, table, window_digit(k, i), c.p.limbs);
        point_add(&acc, acc, term, c);
    }
    *r = acc;
    Bytes_Wipe(table, sizeof table);
    Bytes_Wipe(&acc, sizeof acc);
    Bytes_Wipe(&term, sizeof term);
}

// r = a g + b q for public scalars (verification): one run of doublings
// shared by both, the table entries read directly.
void double_scalar_mult(Point *r, const Point &g, const uint8_t *a, const Point &q, const uint8_t *b, const Curve &c)
{
    Point tg[WINDOW_SIZE], tq[WINDOW_SIZE];
    window_table(tg, g, c);
    window_table(tq, q, c);
    Point acc;
    set_infinity(&acc, c);
    for (int32_t i = 0; i < 2 * c.bytes; i++) {
        double_window(&acc, c);
        point_add(&acc, acc, tg[window_digit(a, i)], c);
        point_add(&acc, acc, tq[window_digit(b, i)], c);
    }
    *r = acc;
}

// Affine x and y (plain, not Montgomery); false for infinity.
bool to_affine(uint64_t *x, uint64_t *y, const Point &p, const Curve &c)
{
    const Modulus &M = c.p;
    if (zero_mask(p.z, M.limbs))
        return false;
    uint64_t zinv[MAX_LIMBS], t[MAX_LIMBS];
    mod_inverse(zinv, p.z, M);
    mont_mul(t, p.x, zinv, M);
    from_mont(x, t, M);
    if (y) {
        mont_mul(t, p.y, zinv, M);
        from_mont(y, t, M);
    }
    return true;
}

// Reads 04 || x || y and checks y^2 = x^3 - 3x + b.
bool decode_point(Point *r, const uint8_t *bytes, int32_t length, const Curve &c)
{
    const Modulus &M = c.p;
    if (!bytes || length != 1 + 2 * c.bytes || bytes[0] != 0x04)
        return false;
    uint64_t x[MAX_LIMBS] = {}, y[MAX_LIMBS] = {};
    from_bytes(x, bytes + 1, M.limbs);
    from_bytes(y, bytes + 1 + c.bytes, M.limbs);
    if (!less_mask(x, M.m, M.limbs) || !less_mask(y, M.m, M.limbs))
        return false;
    std::memset(r, 0, sizeof *r);
    to_mont(r->x, x, M);
    to_mont(r->y, y, M);
    std::memcpy(r->z, M.one, sizeof r->z);
    uint64_t lhs[MAX_LIMBS], rhs[MAX_LIMBS], t[MAX_LIMBS];
    mont_mul(lhs, r->y, r->y, M);
    mont_mul(t, r->x, r->x, M);
    mont_mul(rhs, t, r->x, M);                 // x^3
    mod_add(t, r->x, r->x, M);
    mod_add(t, t, r->x, M);                    // 3x
    mod_sub(rhs, rhs, t, M);
    mod_add(rhs, rhs, c.b, M);
    uint64_t diff = 0;
    for (int i = 0; i < M.limbs; i++)
        diff |= lhs[i] ^ rhs[i];
    return diff == 0;
}

void encode_point(uint8_t *out, const uint64_t *x, const uint64_t *y, const Curve &c)
{
    out[0] = 0x04;
    to_bytes(out + 1, x, c.p.limbs);
    to_bytes(out + 1 + c.bytes, y, c.p.limbs);
}

// A big-endian unsigned number (leading zeros allowed) into limbs; false
// when it does not fit the field size.
bool read_number(uint64_t *out, const uint8_t *bytes, int32_t length, const Curve &c)
{
    while (length > 0 && bytes[0] == 0)
        bytes++, length--;
    if (length > c.bytes)
        return false;
    uint8_t padded[EC_MAX_FIELD_BYTES] = {};
    if (length > 0)
        std::memcpy(padded + c.bytes - length, bytes, (size_t)length);
    from_bytes(out, padded, c.p.limbs);
    return true;
}

// All ones when the scalar (field bytes) lies in [1, n - 1]; constant time.
uint64_t scalar_valid_mask(const uint8_t *k, const Curve &c)
{
    uint64_t v[MAX_LIMBS] = {};
    from_bytes(v, k, c.n.limbs);
    uint64_t mask = less_mask(v, c.n.m, c.n.limbs) & ~zero_mask(v, c.n.limbs);
    Bytes_Wipe(v, sizeof v);
    return mask;
}

}  // namespace

int32_t Ec_FieldBytes(int32_t curve)
{
    const Curve *c = curve_of(curve);
    return c ? c->bytes : 0;
}

int32_t Ec_CheckPoint(int32_t curve, const uint8_t *point, int32_t length)
{
    const Curve *c = curve_of(curve);
    if (!c)
        return EC_UNSUPPORTED;
    Point p;
    return decode_point(&p, point, length, *c) ? 0 : EC_BAD_POINT;
}

int32_t Ec_Verify(int32_t curve, const uint8_t *point, int32_t point_length, const uint8_t *digest,
                  int32_t digest_length, const uint8_t *r, int32_t r_length, const uint8_t *s,
                  int32_t s_length)
{
    const Curve *c = curve_of(curve);
    if (!c)
        return EC_UNSUPPORTED;
    Point q;
    if (!decode_point(&q, point, point_length, *c))
        return EC_BAD_POINT;
    const Modulus &N = c->n;
    const int L = N.limbs;
    uint64_t rv[MAX_LIMBS] = {}, sv[MAX_LIMBS] = {};
    if (!r || !s || r_length < 0 || s_length < 0 || !read_number(rv, r, r_length, *c) ||
        !read_number(sv, s, s_length, *c))
        return EC_MISMATCH;
    if (zero_mask(rv, L) || zero_mask(sv, L) || !less_mask(rv, N.m, L) || !less_mask(sv, N.m, L))
        return EC_MISMATCH;
    // e: the leftmost order-size bytes of the digest (both orders have whole
    // bytes of bits), below 2n, so one subtraction reduces it.
    if (!digest || digest_length < 0)
        return EC_MISMATCH;
    uint64_t e[MAX_LIMBS] = {};
    read_number(e, digest, digest_length < c->bytes ? digest_length : c->bytes, *c);
    reduce_once(e, e, 0, N);
    // u1 = e / s, u2 = r / s (mod n).
    uint64_t sm[MAX_LIMBS], sinv[MAX_LIMBS], t[MAX_LIMBS], u[MAX_LIMBS];
    to_mont(sm, sv, N);
    mod_inverse(sinv, sm, N);
    uint8_t u1[EC_MAX_FIELD_BYTES], u2[EC_MAX_FIELD_BYTES];
    mont_mul(t, e, sinv, N);  // e s^-1 (plain: one factor was plain)
    to_bytes(u1, t, L);
    mont_mul(t, rv, sinv, N);
    to_bytes(u2, t, L);
    Point a;
    double_scalar_mult(&a, c->g, u1, q, u2, *c);
    uint64_t x[MAX_LIMBS] = {};
    if (!to_affine(x, nullptr, a, *c))
        return EC_MISMATCH;
    reduce_once(u, x, 0, N);  // x < p < 2n
    uint64_t diff = 0;
    for (int i = 0; i < L; i++)
        diff |= u[i] ^ rv[i];
    return diff == 0 ? 0 : EC_MISMATCH;
}

int32_t Ec_PublicKey(int32_t curve, const uint8_t *secret, int32_t secret_length, uint8_t *point)
{
    const Curve *c = curve_of(curve);
    if (!c)
        return EC_UNSUPPORTED;
    if (!secret || secret_length != c->bytes || !scalar_valid_mask(secret, *c))
        return EC_BAD_SCALAR;
    if (curve == EC_P256) {  // the dedicated arithmetic (ec_p256.cpp)
        point[0] = 0x04;
        P256_ScalarMult(secret, nullptr, nullptr, point + 1, point + 1 + P256_BYTES);
        return 0;
    }
    Point p;
    scalar_mult(&p, c->g, secret, *c);
    uint64_t x[MAX_LIMBS] = {}, y[MAX_LIMBS] = {};
    to_affine(x, y, p, *c);  // k in [1, n - 1]: never infinity
    encode_point(point, x, y, *c);
    Bytes_Wipe(&p, sizeof p);
    return 0;
}

int32_t Ec_MakeKeyPair(int32_t curve, const uint8_t *random, int32_t random_length, uint8_t *secret,
                       uint8_t *point)
{
    int32_t result = Ec_PublicKey(curve, random, random_length, point);
    if (result == 0)
        std::memmove(secret, random, (size_t)random_length);
    return result;
}

int32_t Ec_SharedSecret(int32_t curve, const uint8_t *secret, int32_t secret_length, const uint8_t *peer,
                        int32_t peer_length, uint8_t *shared)
{
    const Curve *c = curve_of(curve);
    if (!c)
        return EC_UNSUPPORTED;
    std::memset(shared, 0, (size_t)c->bytes);
    Point q;
    if (!decode_point(&q, peer, peer_length, *c))
        return EC_BAD_POINT;
    if (!secret || secret_length != c->bytes || !scalar_valid_mask(secret, *c))
        return EC_BAD_SCALAR;
    if (curve == EC_P256)
        return P256_ScalarMult(secret, peer + 1, peer + 1 + P256_BYTES, shared, nullptr) ? 0 : EC_BAD_POINT;
    Point p;
    scalar_mult(&p, q, secret, *c);
    uint64_t x[MAX_LIMBS] = {};
    bool finite = to_affine(x, nullptr, p, *c);
    Bytes_Wipe(&p, sizeof p);
    if (!finite)
        return EC_BAD_POINT;
    to_bytes(shared, x, c->p.limbs);
    Bytes_Wipe(x, sizeof x);
    return 0;
}
