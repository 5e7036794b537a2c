// rsa.cpp: the RSA operations over BigNum, PKCS #1 v1.5 padding and the
// RSAPrivateKey reader.
#include "rsa.h"

#include "bignum.h"
#include "bytes.h"
#include "hash.h"

#include "engine/base/handle_heap.h"
#include "engine/base/host_random.h"
#include "engine/tls/pki/der.h"

#include <cstring>

enum : int32_t { MIN_PADDING = 8 };

int32_t Rsa_BitLength(const uint8_t *bytes, int32_t length)
{
    int32_t at = 0;
    while (at < length && bytes[at] == 0)
        at++;
    if (at == length)
        return 0;
    return (length - at - 1) * 8 + (32 - __builtin_clz(bytes[at]));
}

int32_t Rsa_CheckPublicKey(const RsaPart &modulus, const RsaPart &exponent)
{
    if (!modulus.bytes || !exponent.bytes || modulus.length <= 0 || exponent.length <= 0)
        return RSA_KEY_REFUSED;
    int32_t n_bits = Rsa_BitLength(modulus.bytes, modulus.length);
    int32_t e_bits = Rsa_BitLength(exponent.bytes, exponent.length);
    if (n_bits == 0 || e_bits == 0 || n_bits > RSA_MAX_MODULUS_BITS)
        return RSA_KEY_REFUSED;
    if (n_bits > RSA_LARGE_MODULUS_BITS && e_bits > RSA_MAX_LARGE_EXPONENT_BITS)
        return RSA_KEY_REFUSED;
    return n_bits < RSA_MIN_MODULUS_BITS ? RSA_KEY_WEAK : RSA_KEY_SOUND;
}

int Rsa_SetPublicKey(RsaKey *key, int32_t modulus_length, int32_t exponent_length)
{
    if (modulus_length <= 0 || exponent_length <= 0 || modulus_length > RSA_MAX_MODULUS_BITS / 8)
        return 0;
    Rsa_Clear(key);
    uint8_t *buffer = static_cast<uint8_t *>(Heap_Alloc((int64_t)modulus_length + exponent_length));
    if (!buffer)
        return 0;
    std::memset(buffer, 0, (size_t)modulus_length + (size_t)exponent_length);
    key->flags = RSA_OWNS_BUFFER;
    key->buffer = buffer;
    key->buffer_length = modulus_length + exponent_length;
    key->part[RSA_MODULUS] = {modulus_length, buffer};
    key->part[RSA_PUBLIC_EXPONENT] = {exponent_length, buffer + modulus_length};
    return 1;
}

void Rsa_Clear(RsaKey *key)
{
    if (key->flags & RSA_OWNS_BUFFER)
        Heap_Free(const_cast<uint8_t *>(key->buffer));
    std::memset(key, 0, sizeof *key);
}

int Rsa_ReadPrivateKey(RsaKey *key, const uint8_t *der, int32_t length)
{
    DerBytes seq, version;
    int32_t size = Der_ReadElement(der, length, DER_SEQUENCE, &seq);
    if (size < 0)
        return 0;
    int32_t at = Der_ReadElement(seq.bytes, seq.length, DER_INTEGER, &version);
    if (at < 0 || version.length != 1)
        return 0;
    RsaPart parts[RSA_PART_COUNT];
    for (RsaPart &part : parts) {
        DerBytes value;
        int32_t n = Der_ReadUnsignedInteger(seq.bytes + at, seq.length - at, &value);
        if (n < 0)
            return 0;
        part = {value.length, value.bytes};
        at += n;
    }
    if (at != seq.length)
        return 0;
    if (Rsa_BitLength(parts[RSA_MODULUS].bytes, parts[RSA_MODULUS].length) > RSA_MAX_MODULUS_BITS)
        return 0;
    Rsa_Clear(key);
    std::memcpy(key->part, parts, sizeof parts);
    key->flags = RSA_FROM_PRIVATE_KEY;
    key->buffer = der;
    key->buffer_length = size;
    return 1;
}

static int32_t modulus_length(const RsaKey *key) { return key->part[RSA_MODULUS].length; }

// The reduction table pays off for even moduli of 3 words or more unless
// the exponent is short and sparse (3 and 17 are not worth it, 65537 is).
// Odd moduli, every real key's, take Bn_ModExp's Montgomery path, which
// has no use for the table.
static bool wants_table(const BigNum *m, const BigNum *e)
{
    if (m->length < 3 || (m->digits[0] & 1))
        return false;
    if (e->length >= 2)
        return true;
    return Bn_BitLength(e) + (uint32_t)__builtin_popcount(e->digits[0]) > 6;
}

static int32_t rsa_operation(const RsaKey *key, const RsaPart &exponent, const uint8_t *in, uint8_t *out)
{
    int32_t k = modulus_length(key);
    if (k <= 0 || exponent.length <= 0 || !key->part[RSA_MODULUS].bytes || !exponent.bytes)
        return RSA_FAILED;
    if (Rsa_CheckPublicKey(key->part[RSA_MODULUS], key->part[RSA_PUBLIC_EXPONENT]) == RSA_KEY_REFUSED)
        return RSA_OUT_OF_RANGE;
    uint32_t words = (uint32_t)(k + 3) / 4;
    BigNum *m = Bn_New(words), *x = Bn_New(words), *r = Bn_New(words);
    BigNum *e = Bn_New((uint32_t)(exponent.length + 3) / 4);
    int32_t result = 0;
    if (!m || !x || !r || !e) {
        result = RSA_NO_MEMORY;
    } else if (!Bn_FromBytes(m, key->part[RSA_MODULUS].bytes, k) || !Bn_FromBytes(e, exponent.bytes, exponent.length) ||
               !Bn_FromBytes(x, in, k)) {
        result = RSA_FAILED;
    } else if (Bn_CompareMagnitude(x, m) >= 0) {
        result = RSA_OUT_OF_RANGE;  // an input must be below the modulus
    } else {
        if (wants_table(m, e) && Bn_PrepareModulus(m) != 0)
            result = RSA_NO_MEMORY;
        if (result == 0) {
            int s = Bn_ModExp(r, x, e, m);
            result = s == 0 ? 0 : s == BN_NO_MEMORY ? RSA_NO_MEMORY : RSA_FAILED;
        }
        if (result == 0 && !Bn_ToBytes(r, out, k))
            result = RSA_OUT_OF_RANGE;
    }
    Bn_Free(m);
    Bn_Free(x);
    Bn_Free(r);
    Bn_Free(e);
    return result;
}

int32_t Rsa_PublicOp(const RsaKey *key, const uint8_t *in, uint8_t *out)
{
    return rsa_operation(key, key->part[RSA_PUBLIC_EXPONENT], in, out);
}

// ---- The private operation, blinded ----------------------------------------
//
// The private exponent d never meets the input itself: with a fresh random
// v the input x becomes x v^e, whose d-th power is x^d v, and v is then
// divided out. Timing that depends on the value exponentiated thus tells
// nothing about x, and the exponentiation itself (Bn_ModExpSecret) runs the
// same steps whatever d's bits. The result is checked with the public
// exponent before it leaves, so a fault cannot hand out a wrong signature.

namespace {

enum : uint32_t { BLINDING_NUMBERS = 9 };

// r = a b mod m; product is scratch of twice m's capacity.
bool mul_mod(BigNum *r, const BigNum *a, const BigNum *b, const BigNum *m, BigNum *product)
{
    return Bn_Mul(product, a, b) == 1 && Bn_Mod(r, product, m) == 1;
}

// A random number in [1, m) from the host's secret source: k + 8 bytes
// reduced mod m (bias below 2^-64).
bool random_below(BigNum *r, const BigNum *m, int32_t k, BigNum *scratch)
{
    uint8_t bytes[RSA_MAX_MODULUS_BITS / 8 + 8];
    bool ok = Host_RandomFill(bytes, (size_t)k + 8) && Bn_FromBytes(scratch, bytes, k + 8) &&
              Bn_Mod(r, scratch, m) == 1 && !(r->length == 1 && r->digits[0] == 0);
    Bytes_Wipe(bytes, sizeof bytes);
    return ok;
}

// r = v^-1 mod m for an odd m by the binary extended Euclid method: u and
// w shrink towards gcd(v, m) while x1 v = u and x2 v = w (mod m) hold.
// false when v has no inverse. x1 and x2 are scratch (signed).
bool inverse_mod(BigNum *r, const BigNum *v, const BigNum *m, BigNum *u, BigNum *w, BigNum *x1, BigNum *x2)
{
    if (!Bn_Copy(u, v) || !Bn_Copy(w, m) || !Bn_SetWord(x1, 1) || !Bn_SetWord(x2, 0))
        return false;
    auto is_one = [](const BigNum *n) { return n->length == 1 && n->digits[0] == 1; };
    auto is_zero = [](const BigNum *n) { return n->length == 1 && n->digits[0] == 0; };
    // Halves an even n and keeps x n-equivalent: x becomes x/2 or (x+m)/2.
    auto halve = [m](BigNum *n, BigNum *x) {
        while (!(n->digits[0] & 1)) {
            if (!Bn_ShiftRightBits(n, n, 1))
                return false;
            if ((x->digits[0] & 1) && !Bn_Add(x, x, m))
                return false;
            if (!Bn_ShiftRightBits(x, x, 1))
                return false;
        }
        return true;
    };
    while (!is_one(u) && !is_one(w)) {
        if (is_zero(u) || is_zero(w) || !halve(u, x1) || !halve(w, x2))
            return false;
        if (is_one(u) || is_one(w))
            break;
        if (Bn_CompareMagnitude(u, w) >= 0) {
            if (!Bn_Sub(u, u, w) || !Bn_Sub(x1, x1, x2))
                return false;
        } else if (!Bn_Sub(w, w, u) || !Bn_Sub(x2, x2, x1)) {
            return false;
        }
    }
    BigNum *x = is_one(u) ? x1 : x2;
    if (Bn_Mod(r, x, m) != 1)  // the remainder of |x| (below m, it keeps x's sign)
        return false;
    r->sign = 1;
    if (x->sign == 0 && !is_zero(r) && !Bn_Sub(r, m, r))
        return false;
    return true;
}

}  // namespace

int32_t Rsa_PrivateOp(const RsaKey *key, const uint8_t *in, uint8_t *out)
{
    const RsaPart &d = key->part[RSA_PRIVATE_EXPONENT];
    const RsaPart &e = key->part[RSA_PUBLIC_EXPONENT];
    const int32_t k = modulus_length(key);
    if (k <= 0 || d.length <= 0 || !d.bytes || e.length <= 0 || !e.bytes || !key->part[RSA_MODULUS].bytes)
        return RSA_FAILED;
    if (Rsa_CheckPublicKey(key->part[RSA_MODULUS], e) == RSA_KEY_REFUSED)
        return RSA_OUT_OF_RANGE;
    if (!(key->part[RSA_MODULUS].bytes[k - 1] & 1))
        return rsa_operation(key, d, in, out);  // no real key: nothing to hide
    const uint32_t words = (uint32_t)(k + 3) / 4, wide = 2 * words + 4;
    BigNum *n[BLINDING_NUMBERS] = {};
    for (uint32_t i = 0; i < BLINDING_NUMBERS; i++)
        n[i] = Bn_New(i < 2 ? wide : words + 2);
    BigNum *product = n[0], *scratch = n[1], *m = n[2], *x = n[3], *v = n[4], *s = n[5], *a = n[6], *b = n[7],
           *c = n[8];
    BigNum *exponent = Bn_New((uint32_t)(e.length + 3) / 4);
    int32_t result = 0;
    bool have_all = exponent != nullptr;
    for (BigNum *number : n)
        have_all = have_all && number;
    if (!have_all) {
        result = RSA_NO_MEMORY;
    } else if (!Bn_FromBytes(m, key->part[RSA_MODULUS].bytes, k) || !Bn_FromBytes(x, in, k) ||
               !Bn_FromBytes(exponent, e.bytes, e.length)) {
        result = RSA_FAILED;
    } else if (Bn_CompareMagnitude(x, m) >= 0) {
        result = RSA_OUT_OF_RANGE;
    } else if (!random_below(v, m, k, product) || !random_below(s, m, k, product)) {
        result = RSA_FAILED;
    } else {
        // a = v^e, b = x v^e, c = (x v^e)^d = x^d v.
        int status = Bn_ModExp(a, v, exponent, m);
        if (status == 0 && !mul_mod(b, x, a, m, product))
            status = -1;
        if (status == 0)
            status = Bn_ModExpSecret(c, b, d.bytes, d.length, m);
        // v^-1 = (v s)^-1 s: the inversion, whose steps depend on its
        // input, sees only the random product v s.
        if (status == 0 && !(mul_mod(a, v, s, m, product) && inverse_mod(b, a, m, v, x, scratch, product) &&
                             mul_mod(a, b, s, m, product) && mul_mod(b, c, a, m, product)))
            status = -1;
        // b = x^d; b^e must give the input back.
        if (status == 0 && !Bn_FromBytes(x, in, k))
            status = -1;
        if (status == 0)
            status = Bn_ModExp(a, b, exponent, m);
        if (status == 0 && Bn_CompareMagnitude(a, x) != 0)
            status = -1;
        if (status == 0 && !Bn_ToBytes(b, out, k))
            result = RSA_OUT_OF_RANGE;
        else if (status != 0)
            result = status == BN_NO_MEMORY ? RSA_NO_MEMORY : RSA_FAILED;
    }
    for (BigNum *number : n) {
        if (number)
            Bytes_Wipe(number->digits, (size_t)number->capacity * 4);
        Bn_Free(number);
    }
    Bn_Free(exponent);
    return result;
}

// A k-byte scratch block from the heap, wiped and freed by release_block.
static uint8_t *new_block(int32_t k) { return static_cast<uint8_t *>(Heap_Alloc(k)); }
static void release_block(uint8_t *block, int32_t k)
{
    if (block) {
        Bytes_Wipe(block, (size_t)k);
        Heap_Free(block);
    }
}

int32_t Rsa_EncryptPkcs1(const RsaKey *key, SslRandomState *random, const uint8_t *data, int32_t length,
                         uint8_t *out, int32_t *out_length)
{
    *out_length = 0;
    int32_t k = modulus_length(key);
    if (length < 0 || length > k - 11)
        return RSA_TOO_LONG;
    uint8_t *block = new_block(k);
    if (!block)
        return RSA_NO_MEMORY;
    block[0] = 0;
    block[1] = 2;
    int32_t padding = k - length - 3, result = 0;
    for (int32_t i = 0; i < padding && result == 0; i++) {
        if (!Random_Bytes(random, block + 2 + i, 1))
            result = RSA_FAILED;
        else if (block[2 + i] == 0)
            block[2 + i] = 1;
    }
    if (result == 0) {
        block[2 + padding] = 0;
        std::memcpy(block + 3 + padding, data, (size_t)length);
        result = Rsa_PublicOp(key, block, out);
    }
    release_block(block, k);
    if (result == 0)
        *out_length = k;
    return result;
}

int32_t Rsa_RecoverPkcs1(const RsaKey *key, const uint8_t *signature, int32_t length, uint8_t *out,
                         int32_t *out_length)
{
    *out_length = 0;
    int32_t k = modulus_length(key);
    if (length <= 0 || length > k)
        return RSA_TOO_LONG;
    uint8_t *block = new_block(2 * k);
    if (!block)
        return RSA_NO_MEMORY;
    uint8_t *in = block + k;
    std::memset(in, 0, (size_t)(k - length));
    std::memcpy(in + k - length, signature, (size_t)length);
    int32_t result = Rsa_PublicOp(key, in, block);
    if (result == 0) {
        int32_t at = 2;
        while (at < k && block[at] == 0xff)
            at++;
        if (k < 11 || block[0] != 0 || block[1] != 1 || at - 2 < MIN_PADDING || at >= k || block[at] != 0) {
            result = RSA_BAD_PADDING;
        } else {
            *out_length = k - at - 1;
            std::memcpy(out, block + at + 1, (size_t)*out_length);
        }
    }
    release_block(block, 2 * k);
    return result;
}

// Writes 00 01 FF .. FF 00 data into a k-byte block; false when the
// padding would be shorter than eight bytes.
static bool type1_block(uint8_t *block, int32_t k, const uint8_t *data, int32_t length)
{
    int32_t padding = k - length - 3;
    if (padding < MIN_PADDING)
        return false;
    block[0] = 0;
    block[1] = 1;
    std::memset(block + 2, 0xff, (size_t)padding);
    block[2 + padding] = 0;
    std::memcpy(block + 3 + padding, data, (size_t)length);
    return true;
}

int32_t Rsa_VerifyDigest(const RsaKey *key, uint32_t algorithm, const uint8_t *data, int32_t length,
                         const uint8_t *signature, int32_t signature_length)
{
    uint32_t kind = algorithm >> 16, hash = algorithm & 0xffff;
    if ((kind != 1 && kind != 2) || hash < HASH_MD2 || hash >= HASH_ID_COUNT || length < 0)
        return RSA_UNSUPPORTED;
    uint8_t digest[HASH_MAX_DIGEST], info[HASH_MAX_DIGEST + 32];
    if (Hash_Compute(hash, data, (uint32_t)length, digest) < 0)
        return RSA_UNSUPPORTED;
    int32_t info_length = Der_WriteDigestInfo(hash, digest, info);
    if (info_length < 0)
        return RSA_UNSUPPORTED;
    int32_t k = modulus_length(key);
    if (k <= 0 || signature_length != k)
        return RSA_MISMATCH;
    uint8_t *block = new_block(2 * k);
    if (!block)
        return RSA_MISMATCH;
    uint8_t *expected = block + k;
    int32_t result = RSA_MISMATCH;
    if (type1_block(expected, k, info, info_length) && Rsa_PublicOp(key, signature, block) == 0) {
        uint8_t difference = 0;
        for (int32_t i = 0; i < k; i++)
            difference |= (uint8_t)(block[i] ^ expected[i]);
        result = difference == 0 ? 0 : RSA_MISMATCH;
    }
    release_block(block, 2 * k);
    return result;
}

int32_t Rsa_SignPkcs1(const RsaKey *key, const uint8_t *data, int32_t length, uint8_t *out, int32_t *out_length)
{
    *out_length = 0;
    int32_t k = modulus_length(key);
    if (length < 0 || length > k - 11)
        return RSA_TOO_LONG;
    uint8_t *block = new_block(k);
    if (!block)
        return RSA_NO_MEMORY;
    type1_block(block, k, data, length);
    int32_t result = Rsa_PrivateOp(key, block, out);
    release_block(block, k);
    if (result == 0)
        *out_length = k;
    return result;
}

// ---- PSS --------------------------------------------------------------------

// XORs MGF1(seed) over out (length bytes): digests of seed || counter, the
// counter a 4-byte big-endian number from 0.
static void mgf1_xor(HashDescriptor *d, const uint8_t *seed, int32_t seed_length, uint8_t *out, int32_t length)
{
    uint8_t block[HASH_MAX_DIGEST];
    for (uint32_t counter = 0, at = 0; (int32_t)at < length; counter++) {
        uint8_t c[4];
        Bytes_StoreBe32(c, counter);
        d->init(&d->context);
        d->update(&d->context, seed, (uint32_t)seed_length);
        d->update(&d->context, c, 4);
        d->final(&d->context, block);
        for (int32_t i = 0; i < d->digest_size && (int32_t)at < length; i++, at++)
            out[at] ^= block[i];
    }
    Bytes_Wipe(block, sizeof block);
}

static bool pss_hash(uint32_t id) { return id >= HASH_SHA1 && id < HASH_ID_COUNT; }

int32_t Rsa_VerifyPss(const RsaKey *key, uint32_t hash, uint32_t mgf_hash, int32_t salt_length,
                      const uint8_t *data, int32_t length, const uint8_t *signature, int32_t signature_length)
{
    HashDescriptor h, mgf;
    if (!pss_hash(hash) || !pss_hash(mgf_hash) || salt_length < 0 || length < 0 || !Hash_Select(&h, hash) ||
        !Hash_Select(&mgf, mgf_hash))
        return RSA_UNSUPPORTED;
    int32_t k = modulus_length(key);
    if (k <= 0 || !signature || signature_length != k)
        return RSA_MISMATCH;
    // The encoded message has emBits = modBits - 1 bits in emLen bytes; when
    // modBits - 1 is a multiple of 8 the block's first byte is a zero.
    int32_t em_bits = Rsa_BitLength(key->part[RSA_MODULUS].bytes, key->part[RSA_MODULUS].length) - 1;
    int32_t em_length = (em_bits + 7) / 8;
    int32_t h_length = h.digest_size;
    if ((int64_t)em_length < (int64_t)h_length + salt_length + 2)
        return RSA_MISMATCH;
    uint8_t *block = new_block(k);
    if (!block)
        return RSA_MISMATCH;
    int32_t result = RSA_MISMATCH;
    uint8_t *em = block + (k - em_length);
    uint8_t top_mask = (uint8_t)(0xff >> (8 * em_length - em_bits));
    if (Rsa_PublicOp(key, signature, block) == 0 && (k == em_length || block[0] == 0) &&
        em[em_length - 1] == 0xbc && (em[0] & ~top_mask) == 0) {
        int32_t db_length = em_length - h_length - 1;
        uint8_t *db = em, *digest_h = em + db_length;
        mgf1_xor(&mgf, digest_h, h_length, db, db_length);
        db[0] &= top_mask;
        int32_t padding = db_length - salt_length - 1;
        uint8_t bad = (uint8_t)(db[padding] ^ 0x01);
        for (int32_t i = 0; i < padding; i++)
            bad |= db[i];
        if (bad == 0) {
            uint8_t message_digest[HASH_MAX_DIGEST], expected[HASH_MAX_DIGEST];
            static const uint8_t zeros[8] = {};
            h.init(&h.context);
            h.update(&h.context, data, (uint32_t)length);
            h.final(&h.context, message_digest);
            h.init(&h.context);
            h.update(&h.context, zeros, sizeof zeros);
            h.update(&h.context, message_digest, (uint32_t)h_length);
            h.update(&h.context, db + padding + 1, (uint32_t)salt_length);
            h.final(&h.context, expected);
            uint8_t difference = 0;
            for (int32_t i = 0; i < h_length; i++)
                difference |= (uint8_t)(expected[i] ^ digest_h[i]);
            result = difference == 0 ? 0 : RSA_MISMATCH;
        }
    }
    release_block(block, k);
    return result;
}
