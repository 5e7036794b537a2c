// pbe.cpp: PKCS #12 and PKCS #5 password-based key derivation and
// decryption over the hashes and ciphers of engine/tls/crypto.
#include "engine/tls/pki/pbe.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/tls/crypto/bytes.h"
#include "engine/tls/crypto/cipher.h"
#include "engine/tls/pki/asn1.h"

namespace {

// Password-based encryption in three stages: an algorithm's OID selects a row of the table below,
// Pbe_Setup checks that row's inputs and fills a PbeParams, and Pbe_Decrypt derives key and IV
// from it and runs the cipher in either direction. The row's derivation kind picks the PKCS #12
// scheme, PBKDF1 or PBKDF2; for PBES2 the hash, cipher and sizes are decoded from the DER
// parameters instead of taken from the row. All derivations share the Hasher wrapper, and HMAC is
// built on it. A PbeParams borrows the caller's password and salt, so those buffers must outlive
// it. Derived keys and intermediate digests are wiped before the functions return.
const PbeDescriptor kDescriptors[] = {
    {OID_PBE_SHA1_RC4_128, PBE_PKCS12, HASH_SHA1, CIPHER_RC4, 16, 1},
    {OID_PBE_SHA1_RC4_40, PBE_PKCS12, HASH_SHA1, CIPHER_RC4, 5, 1},
    {OID_PBE_SHA1_3DES, PBE_PKCS12, HASH_SHA1, CIPHER_CBC | BLOCK_DES3, 24, 8},
    {OID_PBE_SHA1_2DES, PBE_PKCS12, HASH_SHA1, CIPHER_CBC | BLOCK_DES2, 16, 8},
    {OID_PBE_SHA1_RC2_128, PBE_PKCS12, HASH_SHA1, CIPHER_CBC | BLOCK_RC2, 16, 8},
    {OID_PBE_SHA1_RC2_40, PBE_PKCS12, HASH_SHA1, CIPHER_CBC | BLOCK_RC2, 5, 8},
    {OID_PBE_MD2_DES, PBE_PKCS5_V1, HASH_MD2, CIPHER_CBC | BLOCK_DES, 8, 8},
    {OID_PBE_MD5_DES, PBE_PKCS5_V1, HASH_MD5, CIPHER_CBC | BLOCK_DES, 8, 8},
    {OID_PBE_MD2_RC2, PBE_PKCS5_V1, HASH_MD2, CIPHER_CBC | BLOCK_RC2, 8, 8},
    {OID_PBE_MD5_RC2, PBE_PKCS5_V1, HASH_MD5, CIPHER_CBC | BLOCK_RC2, 8, 8},
    {OID_PBE_SHA1_DES, PBE_PKCS5_V1, HASH_SHA1, CIPHER_CBC | BLOCK_DES, 8, 8},
    {OID_PBE_SHA1_RC2, PBE_PKCS5_V1, HASH_SHA1, CIPHER_CBC | BLOCK_RC2, 8, 8},
    // The derivation and cipher come from the parameters.
    {OID_PBES2, PBE_PBES2, HASH_NONE, 0, 0, 0},
};

// Encryption schemes accepted inside PBES2. The sizes are binding: setup_pbes2 refuses an IV of
// another length and an explicit key length that differs. A new row must fit the 32-byte key and
// 16-byte IV buffers of Pbe_Decrypt.
struct Pbes2Cipher {
    int32_t oid;
    uint32_t cipher;
    int32_t key_bytes, iv_bytes;
} const kPbes2Ciphers[] = {
    {OID_AES128_CBC, CIPHER_CBC | BLOCK_AES, 16, 16},
    {OID_AES192_CBC, CIPHER_CBC | BLOCK_AES, 24, 16},
    {OID_AES256_CBC, CIPHER_CBC | BLOCK_AES, 32, 16},
    {OID_DES_EDE3_CBC, CIPHER_CBC | BLOCK_DES3, 24, 8},
};

// Maps the HMAC OID of the PBKDF2 parameters to the hash that Pbkdf2 runs. An OID without a row
// makes setup_pbes2 return PBE_UNKNOWN_ALGORITHM.
struct Pbes2Prf {
    int32_t oid;
    uint32_t hash;
} const kPbes2Prfs[] = {
    {OID_HMAC_SHA1, HASH_SHA1},     {OID_HMAC_SHA224, PBE_HASH_SHA224}, {OID_HMAC_SHA256, HASH_SHA256},
    {OID_HMAC_SHA384, HASH_SHA384}, {OID_HMAC_SHA512, HASH_SHA512},
};

// One digest, SHA-224 included (SHA-256 with its own start values, cut).
struct Hasher {
    HashDescriptor d;
    // Bytes hasher_finish writes, which for SHA-224 is 28 and not the digest size in d.
    int32_t size;
    // The block length HMAC pads its key to, and the source of v in Pkcs12_DeriveKey.
    int32_t block;
    bool sha224;
};

const uint32_t kSha224Start[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                  0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};

// Fills in the descriptor and sizes only; hasher_start must still run before any bytes are fed.
// Returns false for HASH_NONE and for ids Hash_Select refuses.
bool hasher_select(Hasher *h, uint32_t id)
{
    h->sha224 = id == PBE_HASH_SHA224;
    if (h->sha224)
        id = HASH_SHA256;
    if (id == HASH_NONE || !Hash_Select(&h->d, id))
        return false;
    h->size = h->sha224 ? 28 : h->d.digest_size;
    // MD2 works on 16-byte blocks, so its size is set here whatever the descriptor holds.
    h->block = id == HASH_MD2 ? 16 : h->d.block_size;
    return true;
}

void hasher_start(Hasher *h)
{
    // The order matters: init sets up the whole SHA-256 context, then the eight state words alone
    // are replaced for SHA-224. Reversed, init would put the SHA-256 start values back.
    h->d.init(&h->d.context);
    if (h->sha224)
        std::memcpy(h->d.context.sha256.state, kSha224Start, sizeof(kSha224Start));
}

// The update call takes a 32-bit count, so longer input goes in pieces of at most 2^30 bytes. A
// length of zero or less feeds nothing and never touches the pointer, which lets callers pass null
// with 0.
void hasher_feed(Hasher *h, const uint8_t *bytes, int64_t length)
{
    while (length > 0) {
        uint32_t n = length > 0x40000000 ? 0x40000000u : (uint32_t)length;
        h->d.update(&h->d.context, bytes, n);
        bytes += n;
        length -= n;
    }
}

void hasher_finish(Hasher *h, uint8_t *out)
{
    // The digest is finished into a full-size buffer first, because SHA-224 keeps only 28 of the
    // 32 bytes that SHA-256 produces. It also lets out be the buffer that was just hashed, as the
    // iteration loops do.
    uint8_t full[HASH_MAX_DIGEST];
    h->d.final(&h->d.context, full);
    std::memcpy(out, full, (size_t)h->size);
    Bytes_Wipe(full, sizeof(full));
}

// Two hash states that have already absorbed the padded key. hmac_run works on copies, so one
// HmacKey serves many messages without processing the key again, which matters for the many rounds
// of PBKDF2.
struct HmacKey {
    Hasher inner, outer;
};

void hmac_key(HmacKey *k, const Hasher &base, const uint8_t *key, int32_t key_length)
{
    uint8_t block[HASH_MAX_BLOCK] = {};
    k->inner = base;
    // A key longer than one block is replaced by its digest; a shorter one is used as it is. The
    // zeroed buffer supplies the padding in both cases, and an empty key leaves the block all
    // zero.
    if (key_length > base.block) {
        hasher_start(&k->inner);
        hasher_feed(&k->inner, key, key_length);
        hasher_finish(&k->inner, block);
    } else if (key_length > 0) {
        std::memcpy(block, key, (size_t)key_length);
    }
    for (int i = 0; i < base.block; i++)
        block[i] ^= 0x36;
    // The inner hasher may just have been used to shorten the key, so it starts again from base.
    k->inner = base;
    hasher_start(&k->inner);
    hasher_feed(&k->inner, block, base.block);
    // The block still holds key XOR 0x36. XOR with 0x36 ^ 0x5c = 0x6a removes the inner pad and
    // applies the outer one in a single step.
    for (int i = 0; i < base.block; i++)
        block[i] ^= 0x36 ^ 0x5c;
    k->outer = base;
    hasher_start(&k->outer);
    hasher_feed(&k->outer, block, base.block);
    Bytes_Wipe(block, sizeof(block));
}

// MACs a followed by b as one message, so a caller can append a suffix without joining buffers.
// The output is written only after both inputs are consumed, so mac may be the same buffer as a;
// Pbkdf2 relies on that.
void hmac_run(const HmacKey *k, const uint8_t *a, int64_t a_length, const uint8_t *b, int64_t b_length, uint8_t *mac)
{
    Hasher h = k->inner;
    uint8_t inner[HASH_MAX_DIGEST];
    hasher_feed(&h, a, a_length);
    hasher_feed(&h, b, b_length);
    hasher_finish(&h, inner);
    h = k->outer;
    hasher_feed(&h, inner, h.size);
    hasher_finish(&h, mac);
    Bytes_Wipe(inner, sizeof(inner));
}

// The code point at bytes[0..length) when it starts a well-formed UTF-8
// sequence, with its byte count; else 0 bytes.
int utf8_char(const uint8_t *p, int32_t length, uint32_t *cp)
{
    // Reads the first byte without a check, so length must be at least 1.
    uint8_t b = p[0];
    int n;
    uint32_t v, min;
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2, v = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, v = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, v = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (n > length)
        return 0;
    for (int k = 1; k < n; k++) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (p[k] & 0x3F);
    }
    // min refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    // Surrogates and values above 0x10FFFF are refused too, so each accepted code point fits one
    // UTF-16 unit or one surrogate pair.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return n;
}

}  // namespace

const PbeDescriptor *Pbe_Find(int32_t oid)
{
    for (const PbeDescriptor &d : kDescriptors)
        if (d.oid == oid)
            return &d;
    return nullptr;
}

// Digest size in bytes, or -1 for an unknown hash; callers can size the buffers of Pbe_Digest and
// Pbe_Hmac with it.
int32_t Pbe_HashSize(uint32_t hash)
{
    Hasher h;
    return hasher_select(&h, hash) ? h.size : -1;
}

int32_t Pbe_Digest(uint32_t hash, const uint8_t *bytes, int32_t length, uint8_t *digest)
{
    Hasher h;
    if (!hasher_select(&h, hash) || length < 0)
        return -1;
    hasher_start(&h);
    hasher_feed(&h, bytes, length);
    hasher_finish(&h, digest);
    return h.size;
}

int32_t Pbe_Hmac(uint32_t hash, const uint8_t *key, int32_t key_length, const uint8_t *bytes, int64_t length,
                 uint8_t *mac)
{
    Hasher h;
    if (!hasher_select(&h, hash) || key_length < 0 || length < 0)
        return -1;
    HmacKey k;
    hmac_key(&k, h, key, key_length);
    hmac_run(&k, bytes, length, nullptr, 0, mac);
    Bytes_Wipe(&k, sizeof(k));
    return h.size;
}

// Turns a password into big-endian UTF-16 with a two-byte terminator, the form PKCS #12 hashes.
// The result is the byte count needed, so a call with a null out only measures. An empty password
// still gives two zero bytes, and "abc" gives 8. If room is too small the result is -1, though the
// units that fit have been written.
int32_t Pkcs12_WidenPassword(const uint8_t *password, int32_t length, uint8_t *out, int32_t room)
{
    int32_t n = 0;
    auto put = [&](uint32_t unit) {
        if (out && n + 2 <= room) {
            out[n] = (uint8_t)(unit >> 8);
            out[n + 1] = (uint8_t)unit;
        }
        // Counts even when nothing was stored, so the total stays right for measuring and for the
        // check against room.
        n += 2;
    };
    for (int32_t i = 0; i < length;) {
        uint32_t cp;
        int used = utf8_char(password + i, length - i, &cp);
        if (used == 0) {
            cp = password[i];  // not UTF-8: the byte as Latin-1
            used = 1;
        }
        // Code points beyond 16 bits become a surrogate pair. For 0x1F600 the offset is 0xF600,
        // giving D83D from its upper bits and DE00 from its low ten.
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
        i += used;
    }
    put(0);
    return out && n > room ? -1 : n;
}

int32_t Pkcs12_DeriveKey(uint32_t hash, uint8_t id, const uint8_t *password, int32_t password_length,
                         const uint8_t *salt, int32_t salt_length, int32_t iterations, int32_t wanted,
                         uint8_t *output)
{
    Hasher h;
    if (!hasher_select(&h, hash))
        return PBE_UNKNOWN_ALGORITHM;
    if (password_length < 0 || password_length > PBE_MAX_PASSWORD || salt_length < 0 ||
        salt_length > PBE_MAX_SALT || iterations > PBE_MAX_ITERATIONS || wanted < 0 || wanted > 1024)
        return PBE_BAD_PARAMETERS;
    if (iterations < 1)
        iterations = 1;
    // v is the scheme's block length: 128 for hashes with 128-byte blocks and 64 for the rest,
    // including MD2 despite its 16-byte block.
    const int32_t v = h.block == 128 ? 128 : 64;
    const int32_t u = h.size;
    int32_t widened = Pkcs12_WidenPassword(password, password_length, nullptr, 0);
    int32_t s_length = v * ((salt_length + v - 1) / v);
    int32_t p_length = v * ((widened + v - 1) / v);
    int32_t i_length = s_length + p_length;
    // I, the widened password, and D, A and B of one block.
    int64_t size = (int64_t)i_length + widened + 3 * 128;
    uint8_t *work = static_cast<uint8_t *>(Heap_Alloc(size));
    if (!work)
        return PBE_NO_MEMORY;
    uint8_t *I = work, *P = work + i_length, *D = P + widened, *A = D + 128, *B = A + 128;
    Pkcs12_WidenPassword(password, password_length, P, widened);
    for (int32_t k = 0; k < s_length; k++)
        I[k] = salt[k % salt_length];
    for (int32_t k = 0; k < p_length; k++)
        I[s_length + k] = P[k % widened];
    std::memset(D, id, (size_t)v);
    // Each pass yields up to u bytes. A 24-byte 3DES key with SHA-1 takes two passes, 20 bytes and
    // then 4.
    for (int32_t done = 0; done < wanted;) {
        hasher_start(&h);
        hasher_feed(&h, D, v);
        hasher_feed(&h, I, i_length);
        hasher_finish(&h, A);
        for (int32_t r = 1; r < iterations; r++) {
            hasher_start(&h);
            hasher_feed(&h, A, u);
            hasher_finish(&h, A);
        }
        int32_t n = wanted - done < u ? wanted - done : u;
        std::memcpy(output + done, A, (size_t)n);
        done += n;
        if (done >= wanted)
            break;
        for (int32_t k = 0; k < v; k++)
            B[k] = A[k % u];
        // Each v-byte block of I becomes I_j + B + 1 modulo 2^(8v).
        for (int32_t j = 0; j < i_length; j += v) {
            // Starting the carry at 1 supplies the + 1 of the formula. The addition runs from the
            // last byte to the first because the block is a big-endian number, and the carry out
            // of the top byte is dropped, which is the reduction modulo 2^(8v).
            uint32_t carry = 1;
            for (int32_t k = v - 1; k >= 0; k--) {
                carry += (uint32_t)I[j + k] + B[k];
                I[j + k] = (uint8_t)carry;
                carry >>= 8;
            }
        }
    }
    // The block holds the widened password and derived bytes, so it is cleared before it goes back
    // to the heap.
    Bytes_Wipe(work, (size_t)size);
    Heap_Free(work);
    return 0;
}

// PBKDF1 for the PKCS #5 v1 schemes. It writes exactly 16 bytes to output: the whole digest for
// MD2 and MD5, the first 16 of 20 for SHA-1. The salt must be 8 bytes.
int32_t Pbkdf1(const PbeParams *params, uint8_t *output)
{
    if (!params->descriptor || params->salt_length != 8 || !params->salt)
        return PBE_FAILED;
    Hasher h;
    if (!hasher_select(&h, params->descriptor->hash) || h.size < 16)
        return PBE_UNKNOWN_ALGORITHM;
    uint8_t t[HASH_MAX_DIGEST];
    hasher_start(&h);
    hasher_feed(&h, params->password, params->password_length);
    hasher_feed(&h, params->salt, 8);
    hasher_finish(&h, t);
    // The hash of password and salt above counts as the first iteration, so the loop starts at 1.
    for (int32_t r = 1; r < params->iterations; r++) {
        hasher_start(&h);
        hasher_feed(&h, t, h.size);
        hasher_finish(&h, t);
    }
    std::memcpy(output, t, 16);
    Bytes_Wipe(t, sizeof(t));
    return 0;
}

int32_t Pbkdf2(uint32_t prf, const uint8_t *password, int32_t password_length, const uint8_t *salt,
               int32_t salt_length, int32_t iterations, int32_t wanted, uint8_t *output)
{
    Hasher h;
    if (!hasher_select(&h, prf) || prf == HASH_MD2)
        return PBE_UNKNOWN_ALGORITHM;
    if (password_length < 0 || password_length > PBE_MAX_PASSWORD || salt_length < 0 ||
        salt_length > PBE_MAX_SALT || iterations < 1 || iterations > PBE_MAX_ITERATIONS || wanted < 0 ||
        wanted > 1024)
        return PBE_BAD_PARAMETERS;
    HmacKey k;
    hmac_key(&k, h, password, password_length);
    uint8_t u[HASH_MAX_DIGEST], t[HASH_MAX_DIGEST];
    // Block numbers start at 1 and enter the HMAC as four big-endian bytes after the salt. For 32
    // bytes with HMAC-SHA1, block 1 gives 20 bytes and block 2 the remaining 12.
    for (uint32_t block = 1, done = 0; (int32_t)done < wanted; block++) {
        uint8_t index[4] = {(uint8_t)(block >> 24), (uint8_t)(block >> 16), (uint8_t)(block >> 8), (uint8_t)block};
        hmac_run(&k, salt, salt_length, index, 4, u);
        std::memcpy(t, u, (size_t)h.size);
        // u is the running HMAC chain and t the XOR of all its values. With one iteration t is
        // simply the first HMAC.
        for (int32_t r = 1; r < iterations; r++) {
            hmac_run(&k, u, h.size, nullptr, 0, u);
            for (int32_t x = 0; x < h.size; x++)
                t[x] ^= u[x];
        }
        uint32_t n = (uint32_t)wanted - done < (uint32_t)h.size ? (uint32_t)wanted - done : (uint32_t)h.size;
        std::memcpy(output + done, t, n);
        done += n;
    }
    Bytes_Wipe(u, sizeof(u));
    Bytes_Wipe(t, sizeof(t));
    Bytes_Wipe(&k, sizeof(k));
    return 0;
}

// Reads a decoded INTEGER as a non-negative number. Absent, empty, negative or too large values
// all give -1, which no accepted value can equal, so callers need a single comparison.
int64_t Pbe_IntegerValue(const Asn1Slot *slot)
{
    if (!slot || !Asn1_Present(slot) || slot->length < 1)
        return -1;
    const uint8_t *p = Asn1_Content(slot);
    if (p[0] & 0x80)
        return -1;
    int64_t v = 0;
    for (uint32_t k = 0; k < slot->length; k++) {
        // Checked before the shift, so v never overflows: eight bytes 7F FF ... FF still pass as
        // INT64_MAX, and a further byte is refused.
        if (v > (INT64_MAX >> 8))
            return -1;
        v = (v << 8) | p[k];
    }
    return v;
}

namespace {

// Decodes the PBES2 parameters, a PBKDF2 description followed by an encryption scheme, and fills
// the fields of out that Pbe_Setup would otherwise take from the descriptor. Those are set from a
// checked salt, count, PRF, cipher and IV; out is usable only when the result is 0.
int32_t setup_pbes2(const uint8_t *bytes, int32_t length, PbeParams *out)
{
    Asn1Slot p[ASN1_SLOTS(ASN1_PBES2_PARAMS)] = {};
    if (!bytes || Asn1_Decode(asn1(ASN1_PBES2_PARAMS), bytes, length, p) != 0)
        return PBE_FAILED;
    const Asn1Slot *kdf = &p[Asn1MemberSlot(ASN1_PBES2_PARAMS, 0)];
    const Asn1Slot *scheme = &p[Asn1MemberSlot(ASN1_PBES2_PARAMS, 1)];
    // These are slot offsets within an AlgorithmIdentifier, so the same two values index kdf,
    // scheme and prf alike.
    const uint32_t oid = Asn1MemberSlot(ASN1_ALGORITHM_IDENTIFIER, 0);
    const uint32_t params = Asn1MemberSlot(ASN1_ALGORITHM_IDENTIFIER, 1);
    if (Asn1_OidId(&kdf[oid]) != OID_PBKDF2)
        return PBE_UNKNOWN_ALGORITHM;
    if (!Asn1_Present(&kdf[params]))
        return PBE_FAILED;
    Asn1Slot k[ASN1_SLOTS(ASN1_PBKDF2_PARAMS)] = {};
    if (Asn1_Decode(asn1(ASN1_PBKDF2_PARAMS), kdf[params].pointer, Asn1_TotalSize(&kdf[params]), k) != 0)
        return PBE_FAILED;
    const Asn1Slot &salt = k[Asn1MemberSlot(ASN1_PBKDF2_PARAMS, 0)];
    int64_t iterations = Pbe_IntegerValue(&k[Asn1MemberSlot(ASN1_PBKDF2_PARAMS, 1)]);
    const Asn1Slot &key_length = k[Asn1MemberSlot(ASN1_PBKDF2_PARAMS, 2)];
    const Asn1Slot *prf = &k[Asn1MemberSlot(ASN1_PBKDF2_PARAMS, 3)];
    if (salt.length < 1 || salt.length > PBE_MAX_SALT || iterations < 1 || iterations > PBE_MAX_ITERATIONS)
        return PBE_BAD_PARAMETERS;
    // PBKDF2 names HMAC-SHA1 as the default PRF, so an absent field selects it. When the field is
    // present, prf is reset to 0, which marks that no table row matched.
    out->prf = HASH_SHA1;
    if (Asn1_Present(prf)) {
        int32_t id = Asn1_OidId(&prf[oid]);
        out->prf = 0;
        for (const Pbes2Prf &r : kPbes2Prfs)
            if (r.oid == id)
                out->prf = r.hash;
        if (out->prf == 0)
            return PBE_UNKNOWN_ALGORITHM;
    }
    int32_t cipher_id = Asn1_OidId(&scheme[oid]);
    const Pbes2Cipher *cipher = nullptr;
    for (const Pbes2Cipher &c : kPbes2Ciphers)
        if (c.oid == cipher_id)
            cipher = &c;
    if (!cipher)
        return PBE_UNKNOWN_ALGORITHM;
    const Asn1Slot &iv = scheme[params];
    if (!Asn1_Present(&iv) || iv.type != asn1(ASN1_OCTET_STRING) || (int32_t)iv.length != cipher->iv_bytes)
        return PBE_BAD_PARAMETERS;
    // The key length is optional and the cipher decides the size anyway. AES-256 with no length or
    // with 32 is accepted; with 16 it is refused, as is an unreadable value, since -1 equals no
    // key size.
    if (Asn1_Present(&key_length) && Pbe_IntegerValue(&key_length) != cipher->key_bytes)
        return PBE_BAD_PARAMETERS;
    out->salt = Asn1_Content(&salt);
    out->salt_length = (int32_t)salt.length;
    out->iterations = (int32_t)iterations;
    out->cipher = cipher->cipher;
    out->key_bytes = cipher->key_bytes;
    out->iv = Asn1_Content(&iv);
    out->iv_bytes = cipher->iv_bytes;
    return 0;
}

}  // namespace

// Checks the inputs for the descriptor's derivation and records them without deriving anything.
// For PBES2, salt and salt_length carry the encoded parameters, and the iterations argument is
// ignored because the count is inside them.
int32_t Pbe_Setup(const PbeDescriptor *descriptor, uint32_t encrypt, const uint8_t *password, int32_t password_length,
                  const uint8_t *salt, int32_t salt_length, int32_t iterations, PbeParams *out)
{
    // Clearing first means a call refused for a null descriptor leaves a PbeParams that
    // Pbe_Decrypt also refuses. Later failures can leave it partly filled.
    std::memset(out, 0, sizeof(*out));
    if (!descriptor || password_length < 0 || password_length > PBE_MAX_PASSWORD || (password_length > 0 && !password))
        return PBE_FAILED;
    out->descriptor = descriptor;
    out->encrypt = encrypt;
    out->password = password;
    out->password_length = password_length;
    switch (descriptor->derivation) {
    case PBE_PBES2:
        return setup_pbes2(salt, salt_length, out);
    case PBE_PKCS12:
        // Only zero and counts above the limit are refused for PKCS #12; a negative count passes
        // here and is stored as 1 further down.
        if (iterations == 0 || iterations > PBE_MAX_ITERATIONS || salt_length < 0 || salt_length > PBE_MAX_SALT ||
            (salt_length > 0 && !salt))
            return PBE_BAD_PARAMETERS;
        break;
    case PBE_PKCS5_V1:
        if (salt_length != 8 || !salt || iterations < 1 || iterations > PBE_MAX_ITERATIONS)
            return PBE_BAD_PARAMETERS;
        break;
    default:
        return PBE_FAILED;
    }
    out->salt = salt;
    out->salt_length = salt_length;
    out->iterations = iterations < 0 ? 1 : iterations;
    out->cipher = descriptor->cipher;
    out->key_bytes = descriptor->key_bytes;
    out->iv_bytes = descriptor->iv_bytes;
    out->prf = descriptor->hash;
    return 0;
}

// Runs the cipher in the direction params->encrypt gives and returns the number of output bytes or
// a PBE_ error code. Block encryption adds 1 to block padding bytes, so output then needs room for
// length rounded up to the next whole block, one full block more when length is already a
// multiple.
int32_t Pbe_Decrypt(const PbeParams *params, const uint8_t *input, int32_t length, uint8_t *output)
{
    const PbeDescriptor *d = params->descriptor;
    if (!d || length < 0 || (length > 0 && (!input || !output)))
        return PBE_FAILED;
    uint8_t key[32] = {}, iv[16] = {};
    int32_t r = 0;
    switch (d->derivation) {
    case PBE_PKCS5_V1: {
        uint8_t t[16];
        r = Pbkdf1(params, t);
        // One 16-byte PBKDF1 result serves both purposes: the first half is the key, the second
        // half the IV.
        std::memcpy(key, t, 8);
        std::memcpy(iv, t + 8, 8);
        Bytes_Wipe(t, sizeof(t));
        break;
    }
    case PBE_PKCS12:
        r = Pkcs12_DeriveKey(d->hash, 1, params->password, params->password_length, params->salt,
                             params->salt_length, params->iterations, params->key_bytes, key);
        // The RC4 rows carry an iv_bytes of 1, so this test skips the IV derivation for them.
        if (r == 0 && params->iv_bytes > 1)
            r = Pkcs12_DeriveKey(d->hash, 2, params->password, params->password_length, params->salt,
                                 params->salt_length, params->iterations, params->iv_bytes, iv);
        break;
    case PBE_PBES2:
        // These bounds protect the fixed key and IV buffers. Returning directly skips the wipe
        // below, but nothing has been derived yet.
        if (!params->iv || params->key_bytes < 1 || params->key_bytes > 32 || params->iv_bytes > 16)
            return PBE_FAILED;
        r = Pbkdf2(params->prf, params->password, params->password_length, params->salt, params->salt_length,
                   params->iterations, params->key_bytes, key);
        std::memcpy(iv, params->iv, (size_t)params->iv_bytes);
        break;
    default:
        r = PBE_FAILED;
    }
    int32_t result = r;
    if (r == 0) {
        bool stream = (params->cipher & CIPHER_STREAM) != 0;
        int32_t block = params->iv_bytes;
        CipherParams cp = {params->cipher, params->encrypt, key, params->key_bytes, stream ? nullptr : iv,
                           stream ? 0 : block};
        CipherOps ops;
        if (!Cipher_Init(&ops, &cp)) {
            result = PBE_FAILED;
        } else if (stream) {
            result = ops.update(&ops.context, input, length, output);
            ops.clear(&ops.context);
        } else if (params->encrypt) {
            int32_t n = ops.update(&ops.context, input, length, output);
            uint8_t pad[16];
            // Padding is always added. With 16-byte blocks, 20 input bytes get 12 bytes of value
            // 12, and 32 input bytes get a full block of value 16, so the reader can always find a
            // padding byte at the end.
            uint8_t value = (uint8_t)(block - length % block);
            std::memset(pad, value, sizeof(pad));
            n += ops.update(&ops.context, pad, value, output + n);
            ops.clear(&ops.context);
            result = n;
        } else if (length == 0 || length % block != 0) {
            // Padded data is never empty and fills whole blocks, so other lengths are refused
            // before decryption. The cipher is already initialised and must still be cleared.
            ops.clear(&ops.context);
            result = PBE_BAD_PADDING;
        } else {
            int32_t n = ops.update(&ops.context, input, length, output);
            ops.clear(&ops.context);
            // PKCS #5 padding: n bytes of value n, 1 <= n <= block; every
            // byte is looked at whatever the value.
            uint8_t pad = output[n - 1];
            uint32_t bad = (uint32_t)(pad == 0) | (uint32_t)(pad > block);
            // The last block is compared in full, with k <= pad masking the bytes before the
            // padding. For a last byte of 3, only the final three bytes must equal 3. Indexing
            // stays inside output because length is at least one block here.
            for (int32_t k = 1; k <= block; k++)
                bad |= (uint32_t)(k <= pad) & (uint32_t)(output[n - k] != pad);
            result = bad ? PBE_BAD_PADDING : n - pad;
        }
    }
    Bytes_Wipe(key, sizeof(key));
    Bytes_Wipe(iv, sizeof(iv));
    return result;
}
