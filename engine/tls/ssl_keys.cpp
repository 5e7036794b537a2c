// ssl_keys.cpp: the mixing function, the PRFs, the key block and the
// handshake hashes.
#include "engine/tls/ssl_keys.h"

#include <cstring>

#include "engine/tls/crypto/bytes.h"
#include "engine/tls/crypto/hash.h"
#include "engine/tls/ssl_record.h"
#include "engine/tls/ssl_suites.h"

namespace {

// Derives the secrets and keys of SSL 3.0 to TLS 1.2 connections and keeps the running hashes of
// the handshake messages. The pre-master secret becomes the master secret, unless the session is
// resumed; the master secret and both randoms then give a key block, which is cut into the pending
// read and write records. The same master secret later keys the Finished values. SSL 3.0 mixes MD5
// and SHA-1 directly, while the TLS versions use a PRF built on HMAC. The handshake hashes must be
// started before they are updated, and are read through copies so that they can go on running.
enum : int { LABEL_SEED_MAX = SSL_PRF_MAX_LABEL + SSL_PRF_MAX_SEED };

// The inner and outer padding bytes, the same values that HMAC uses.
const uint8_t kSsl3Pad1 = 0x36, kSsl3Pad2 = 0x5c;

void feed(HashDescriptor *d, const void *bytes, size_t length) { d->update(&d->context, bytes, (uint32_t)length); }

// Joins label and seed into out; the joined length, or -1 past the limits.
int32_t join(const char *label, const uint8_t *seed, int32_t seed_length, uint8_t *out)
{
    size_t label_length = label ? std::strlen(label) : 0;
    // Each part is held to its own limit, so the joined bytes fit the LABEL_SEED_MAX buffers of
    // the callers.
    if (label_length > SSL_PRF_MAX_LABEL || seed_length < 0 || seed_length > SSL_PRF_MAX_SEED ||
        (seed_length > 0 && !seed))
        return -1;
    if (label_length)
        std::memcpy(out, label, label_length);
    if (seed_length)
        std::memcpy(out + label_length, seed, (size_t)seed_length);
    return (int32_t)label_length + seed_length;
}

// A null pointer passes only with length zero; secret_ok follows the same rule.
bool output_ok(const uint8_t *out, int32_t length) { return length >= 0 && length <= SSL_PRF_MAX_OUTPUT && (out || !length); }

bool secret_ok(const uint8_t *secret, int32_t length)
{
    return length >= 0 && length <= SSL_PRF_MAX_SECRET && (secret || !length);
}

}  // namespace

// Each round writes 16 bytes: MD5(secret + SHA-1(letters + secret + r1 + r2)). Three rounds make
// the 48-byte master secret. The order of r1 and r2 matters, and out must hold 16 * rounds bytes.
// Returns 1, or 0 when an argument is out of range or a hash cannot be selected.
int Ssl3_Mix(int rounds, const uint8_t *secret, int32_t secret_length, const uint8_t r1[32], const uint8_t r2[32],
             uint8_t *out)
{
    if (rounds < 0 || rounds > SSL3_MIX_MAX_ROUNDS || !secret_ok(secret, secret_length) || !r1 || !r2 ||
        (rounds && !out))
        return 0;
    HashDescriptor md5, sha1;
    if (!Hash_Select(&md5, HASH_MD5) || !Hash_Select(&sha1, HASH_SHA1))
        return 0;
    uint8_t letters[SSL3_MIX_MAX_ROUNDS];
    uint8_t inner[20];
    for (int i = 0; i < rounds; i++) {
        // The letters differ in each round, so the rounds give different output: "A", then "BB",
        // then "CCC".
        std::memset(letters, 'A' + i, (size_t)i + 1);
        sha1.init(&sha1.context);
        feed(&sha1, letters, (size_t)i + 1);
        feed(&sha1, secret, (size_t)secret_length);
        feed(&sha1, r1, 32);
        feed(&sha1, r2, 32);
        sha1.final(&sha1.context, inner);
        md5.init(&md5.context);
        feed(&md5, secret, (size_t)secret_length);
        feed(&md5, inner, sizeof inner);
        md5.final(&md5.context, out + 16 * i);
    }
    Bytes_Wipe(inner, sizeof inner);
    Bytes_Wipe(&md5, sizeof md5);
    Bytes_Wipe(&sha1, sizeof sha1);
    return 1;
}

// The P_hash expansion of TLS: A(1) is the HMAC of the seed, A(i + 1) the HMAC of A(i), and output
// block i the HMAC of A(i) followed by the seed. Returns 1, or 0 on bad arguments or when the HMAC
// cannot be set up.
int Tls_PHash(uint32_t hash, const uint8_t *secret, int32_t secret_length, const uint8_t *seed, int32_t seed_length,
              uint8_t *out, int32_t length)
{
    if ((hash != HASH_MD5 && hash != HASH_SHA1 && hash != HASH_SHA256 && hash != HASH_SHA384) ||
        !secret_ok(secret, secret_length) || seed_length < 0 || seed_length > LABEL_SEED_MAX ||
        (seed_length && !seed) || !output_ok(out, length))
        return 0;
    HmacContext h;
    if (!Hmac_Init(&h, hash, secret, secret_length))
        return 0;
    const int32_t n = h.hash.digest_size;
    // work = A(i) followed by the seed.
    uint8_t work[(int)HASH_MAX_DIGEST + (int)LABEL_SEED_MAX];
    uint8_t block[HASH_MAX_DIGEST];
    // The seed sits behind the space for A(i) and stays there, so each step only has to replace
    // the first n bytes.
    if (seed_length)
        std::memcpy(work + n, seed, (size_t)seed_length);
    Hmac_Compute(&h, seed, (uint32_t)seed_length, work);  // A(1)
    for (int32_t at = 0; at < length; at += n) {
        Hmac_Compute(&h, work, (uint32_t)(n + seed_length), block);
        // The last block is cut to what is still wanted: 48 bytes with SHA-256 take 32, then 16.
        int32_t take = length - at < n ? length - at : n;
        std::memcpy(out + at, block, (size_t)take);
        // Message and digest share the same n bytes, so Hmac_Compute has to finish reading before
        // it writes.
        Hmac_Compute(&h, work, (uint32_t)n, work);  // A(i + 1)
    }
    Bytes_Wipe(work, sizeof work);
    Bytes_Wipe(block, sizeof block);
    Hmac_Clear(&h);
    return 1;
}

// The PRF of TLS 1.0 and 1.1: one half of the secret drives an MD5 expansion, the other a SHA-1
// expansion, and the two outputs are XORed.
int Tls10_Prf(const uint8_t *secret, int32_t secret_length, const char *label, const uint8_t *seed,
              int32_t seed_length, uint8_t *out, int32_t length)
{
    uint8_t joined[LABEL_SEED_MAX];
    int32_t n = join(label, seed, seed_length, joined);
    // The length is checked here because it also bounds the wipe of sha further down, which runs
    // even when an expansion fails.
    if (n < 0 || !secret_ok(secret, secret_length) || !output_ok(out, length))
        return 0;
    // Rounded up, so the halves of an odd-length secret share the middle byte: 5 bytes give 0 to 2
    // and 2 to 4, while 48 give two separate halves of 24.
    int32_t half = (secret_length + 1) / 2;
    uint8_t sha[SSL_PRF_MAX_OUTPUT];
    int ok = Tls_PHash(HASH_MD5, secret, half, joined, n, out, length) &&
             Tls_PHash(HASH_SHA1, secret ? secret + secret_length / 2 : nullptr, half, joined, n, sha, length);
    for (int32_t k = 0; ok && k < length; k++)
        out[k] ^= sha[k];
    Bytes_Wipe(sha, (size_t)length);
    Bytes_Wipe(joined, sizeof joined);
    return ok;
}

// TLS 1.2 does not split the secret: a single expansion runs with the hash of the suite. The
// secret and output limits are left to Tls_PHash to check.
int Tls12_Prf(uint32_t hash, const uint8_t *secret, int32_t secret_length, const char *label, const uint8_t *seed,
              int32_t seed_length, uint8_t *out, int32_t length)
{
    if (hash != HASH_SHA256 && hash != HASH_SHA384)
        return 0;
    uint8_t joined[LABEL_SEED_MAX];
    int32_t n = join(label, seed, seed_length, joined);
    if (n < 0)
        return 0;
    int ok = Tls_PHash(hash, secret, secret_length, joined, n, out, length);
    Bytes_Wipe(joined, sizeof joined);
    return ok;
}

// Picks the PRF by minor version. The suite is looked up only for minor 3; SSL 3.0 has no PRF here
// and gets 0.
int Tls_Prf(uint16_t minor, uint32_t suite, const uint8_t *secret, int32_t secret_length, const char *label,
            const uint8_t *seed, int32_t seed_length, uint8_t *out, int32_t length)
{
    if (minor == 1 || minor == 2)
        return Tls10_Prf(secret, secret_length, label, seed, seed_length, out, length);
    if (minor == 3)
        return Tls12_Prf(SslSuite_Get(suite)->prf_hash, secret, secret_length, label, seed, seed_length, out, length);
    return 0;
}

// Two of everything, one per direction. A 20-byte MAC secret, 16-byte key and 16-byte IV give 2 *
// 52 = 104 bytes; a stream cipher with the same MAC and key sizes has no IV and gives 72.
int32_t Ssl_KeyBlockLength(uint32_t suite)
{
    const SslCipherDescriptor *d = SslSuite_Cipher(suite);
    int32_t m = SslSuite_Mac(suite)->size;
    if (d->flags & SSL_CIPHER_STREAM)
        return 2 * (m + d->key_material);
    return 2 * (m + d->key_material + d->iv);
}

// Handshake hashes.

void Ssl_HandshakeHashStart(SslConnection *c)
{
    // All four hashes run from the first message, because the version and suite that decide which
    // of them is read are settled only by the server's hello.
    HashDescriptor *hashes[] = {&c->md5_hash, &c->sha1_hash, &c->sha256_hash, &c->sha384_hash};
    const uint32_t ids[] = {HASH_MD5, HASH_SHA1, HASH_SHA256, HASH_SHA384};
    for (int k = 0; k < 4; k++) {
        if (Hash_Select(hashes[k], ids[k]))
            hashes[k]->init(&hashes[k]->context);
    }
}

void Ssl_HandshakeHashUpdate(SslConnection *c, const uint8_t *bytes, uint32_t length)
{
    HashDescriptor *hashes[] = {&c->md5_hash, &c->sha1_hash, &c->sha256_hash, &c->sha384_hash};
    for (HashDescriptor *d : hashes)
        if (d->update)
            d->update(&d->context, bytes, length);
}

namespace {

// Finishes a copy of a running hash into out; returns the digest size.
int32_t finish_copy(const HashDescriptor *running, uint8_t *out)
{
    if (!running->final)
        return 0;
    // Finishing ends a hash, so it is done on a copy; the original goes on taking later messages.
    HashDescriptor copy = *running;
    copy.final(&copy.context, out);
    int32_t n = copy.digest_size;
    Bytes_Wipe(&copy, sizeof copy);
    return n;
}

}  // namespace

int32_t Ssl_TranscriptHash(const SslConnection *c, uint8_t *out)
{
    return finish_copy(SslSuite_Get(c->pending_suite)->prf_hash == HASH_SHA384 ? &c->sha384_hash : &c->sha256_hash,
                       out);
}

// TLS 1.2 gives the single hash of its suite. Earlier versions give MD5 followed by SHA-1, 16 + 20
// = 36 bytes, or 0 if either is missing.
int32_t Ssl_SessionHash(const SslConnection *c, uint8_t *out)
{
    if (c->minor >= 3)
        return Ssl_TranscriptHash(c, out);
    int32_t a = finish_copy(&c->md5_hash, out);
    int32_t b = finish_copy(&c->sha1_hash, out + a);
    return a == 16 && b == 20 ? 36 : 0;
}

// Key derivation.

namespace {

// On a resumed session the master secret is already in place from the cache, so the derivations
// must not compute it again.
bool resumed(const SslConnection *c) { return (c->options & SSL_OPTION_RESUME) != 0; }

// Cuts a key block into the pending records. Export suites get their final
// keys and IVs from the given expansion.
struct Cut {
    // These point into the key block, so they must be used before the block is wiped.
    const uint8_t *client_mac, *server_mac, *client_key, *server_key, *client_iv, *server_iv;
};

// The block holds MAC secrets, then keys, then IVs, the client's before the server's each time.
// With m = 20, k = 16 and v = 16 the offsets are 0, 20, 40, 56, 72 and 88.
Cut cut_block(const uint8_t *block, int32_t m, int32_t k, int32_t v)
{
    Cut cut;
    cut.client_mac = block;
    cut.server_mac = block + m;
    cut.client_key = block + 2 * m;
    cut.server_key = block + 2 * m + k;
    cut.client_iv = block + 2 * m + 2 * k;
    cut.server_iv = block + 2 * m + 2 * k + v;
    return cut;
}

// Replaces a whole record, wiping the old keys first. The copies are unchecked: the lengths must
// have passed the limits in sizes.
void fill(SslKeyRecord *r, uint32_t suite, const uint8_t *mac, int32_t m, const uint8_t *key, int32_t k,
          const uint8_t *iv, int32_t v)
{
    Bytes_Wipe(r, sizeof *r);
    r->suite = suite;
    r->mac_length = m;
    std::memcpy(r->mac, mac, (size_t)m);
    r->key_length = k;
    std::memcpy(r->key, key, (size_t)k);
    r->iv_length = v;
    if (v)
        std::memcpy(r->iv, iv, (size_t)v);
}

bool sizes(uint32_t suite, int32_t *m, int32_t *k, int32_t *f, int32_t *v, bool *export_suite)
{
    if (suite >= SSL_SUITE_COUNT)
        return false;
    const SslCipherDescriptor *d = SslSuite_Cipher(suite);
    *m = SslSuite_Mac(suite)->size;
    *k = d->key_material;
    *f = d->final_key;
    *v = (d->flags & SSL_CIPHER_STREAM) ? 0 : d->iv;
    *export_suite = (d->flags & SSL_CIPHER_EXPORT) && d->key_material > 0;
    // A suite whose lengths would overrun the arrays of a key record is refused here, before
    // anything is derived.
    return *m <= SSL_MAC_SECRET_MAX && *k <= SSL_KEY_MAX && *f <= SSL_KEY_MAX && *v <= SSL_IV_MAX;
}

}  // namespace

// Fills the pending records for SSL 3.0. This side is the client, so the client's secrets go to
// the write record and the server's to the read record.
int Ssl3_DeriveKeys(SslConnection *c)
{
    int32_t m, k, f, v;
    bool exp;
    uint32_t suite = c->pending_suite;
    if (!sizes(suite, &m, &k, &f, &v, &exp))
        return 0;
    // The master secret takes the client random first; the key block below takes the server random
    // first.
    if (!resumed(c) && !Ssl3_Mix(3, c->pre_master, SSL_PRE_MASTER_BYTES, c->client_random, c->server_random,
                                 c->master_secret))
        return 0;
    int32_t length = Ssl_KeyBlockLength(suite);
    uint8_t block[SSL_KEY_BLOCK_MAX + 16];
    // Ssl3_Mix writes whole 16-byte rounds, so a length of 104 runs 7 rounds and writes 112 bytes.
    // The 16 spare bytes in block leave room for that rounding.
    if (!Ssl3_Mix((length + 15) / 16, c->master_secret, SSL_MASTER_SECRET_BYTES, c->server_random, c->client_random,
                  block)) {
        Bytes_Wipe(block, sizeof block);
        return 0;
    }
    // Export suites take their IVs from the randoms instead of the block, so the cut IV pointers
    // go unused for them.
    Cut cut = cut_block(block, m, k, exp ? 0 : v);
    if (!exp) {
        fill(&c->pending_write, suite, cut.client_mac, m, cut.client_key, k, cut.client_iv, v);
        fill(&c->pending_read, suite, cut.server_mac, m, cut.server_key, k, cut.server_iv, v);
    } else {
        HashDescriptor md5;
        if (!Hash_Select(&md5, HASH_MD5)) {
            Bytes_Wipe(block, sizeof block);
            return 0;
        }
        uint8_t client_key[16], server_key[16], client_iv[16], server_iv[16];
        // Hashes a, then the 32 bytes of b, then those of cc when it is given. The IV calls pass
        // no cc, since they cover only the two randoms.
        auto md5_of = [&](const uint8_t *a, int32_t na, const uint8_t *b, const uint8_t *cc, uint8_t *out) {
            md5.init(&md5.context);
            feed(&md5, a, (size_t)na);
            feed(&md5, b, 32);
            if (cc)
                feed(&md5, cc, 32);
            md5.final(&md5.context, out);
        };
        // The short key from the block is hashed with both randoms to make the final key. Each
        // direction puts its own side's random first.
        md5_of(cut.client_key, k, c->client_random, c->server_random, client_key);
        md5_of(cut.server_key, k, c->server_random, c->client_random, server_key);
        md5_of(c->client_random, 32, c->server_random, nullptr, client_iv);
        md5_of(c->server_random, 32, c->client_random, nullptr, server_iv);
        fill(&c->pending_write, suite, cut.client_mac, m, client_key, f, client_iv, v);
        fill(&c->pending_read, suite, cut.server_mac, m, server_key, f, server_iv, v);
        Bytes_Wipe(client_key, sizeof client_key);
        Bytes_Wipe(server_key, sizeof server_key);
        Bytes_Wipe(client_iv, sizeof client_iv);
        Bytes_Wipe(server_iv, sizeof server_iv);
        Bytes_Wipe(&md5, sizeof md5);
    }
    Bytes_Wipe(block, sizeof block);
    return 1;
}

// The TLS counterpart of Ssl3_DeriveKeys, with the PRF and its labels in place of the mixing.
// Returns 0 for a minor version outside 1 to 3, an unusable suite or a failed PRF.
int Tls_DeriveKeys(SslConnection *c)
{
    int32_t m, k, f, v;
    bool exp;
    uint32_t suite = c->pending_suite;
    uint16_t minor = c->minor;
    if (minor < 1 || minor > 3 || !sizes(suite, &m, &k, &f, &v, &exp))
        return 0;
    uint8_t randoms[64];
    if (!resumed(c)) {
        int ok;
        // The extended master secret is bound to the handshake messages, not just the randoms. The
        // running hashes must therefore hold everything up to and including ClientKeyExchange, and
        // nothing later, when this runs.
        if (c->extended_master) {
            uint8_t session_hash[HASH_MAX_DIGEST];
            int32_t n = Ssl_SessionHash(c, session_hash);
            ok = n > 0 && Tls_Prf(minor, suite, c->pre_master, SSL_PRE_MASTER_BYTES, "extended master secret",
                                  session_hash, n, c->master_secret, SSL_MASTER_SECRET_BYTES);
            Bytes_Wipe(session_hash, sizeof session_hash);
        } else {
            std::memcpy(randoms, c->client_random, 32);
            std::memcpy(randoms + 32, c->server_random, 32);
            ok = Tls_Prf(minor, suite, c->pre_master, SSL_PRE_MASTER_BYTES, "master secret", randoms, 64,
                         c->master_secret, SSL_MASTER_SECRET_BYTES);
        }
        if (!ok)
            return 0;
    }
    // Key expansion wants the server random first, the reverse of the master secret, so the buffer
    // is filled again.
    std::memcpy(randoms, c->server_random, 32);
    std::memcpy(randoms + 32, c->client_random, 32);
    uint8_t block[SSL_KEY_BLOCK_MAX];
    int32_t length = Ssl_KeyBlockLength(suite);
    if (!Tls_Prf(minor, suite, c->master_secret, SSL_MASTER_SECRET_BYTES, "key expansion", randoms, 64, block, length)) {
        Bytes_Wipe(block, sizeof block);
        Bytes_Wipe(randoms, sizeof randoms);
        return 0;
    }
    Cut cut = cut_block(block, m, k, exp ? 0 : v);
    int ok = 1;
    if (!exp) {
        fill(&c->pending_write, suite, cut.client_mac, m, cut.client_key, k, cut.client_iv, v);
        fill(&c->pending_read, suite, cut.server_mac, m, cut.server_key, k, cut.server_iv, v);
    } else {
        // The export labels go back to the client random first.
        std::memcpy(randoms, c->client_random, 32);
        std::memcpy(randoms + 32, c->server_random, 32);
        uint8_t client_key[SSL_KEY_MAX], server_key[SSL_KEY_MAX], ivs[2 * SSL_IV_MAX];
        // The IV block uses an empty secret, so it depends on the randoms alone. Its 2 * v bytes
        // are the client's IV followed by the server's; with v = 0 the step is skipped.
        ok = Tls_Prf(minor, suite, cut.client_key, k, "client write key", randoms, 64, client_key, f) &&
             Tls_Prf(minor, suite, cut.server_key, k, "server write key", randoms, 64, server_key, f) &&
             (v == 0 || Tls_Prf(minor, suite, nullptr, 0, "IV block", randoms, 64, ivs, 2 * v));
        if (ok) {
            fill(&c->pending_write, suite, cut.client_mac, m, client_key, f, ivs, v);
            fill(&c->pending_read, suite, cut.server_mac, m, server_key, f, ivs + v, v);
        }
        Bytes_Wipe(client_key, sizeof client_key);
        Bytes_Wipe(server_key, sizeof server_key);
        Bytes_Wipe(ivs, sizeof ivs);
    }
    Bytes_Wipe(block, sizeof block);
    Bytes_Wipe(randoms, sizeof randoms);
    return ok;
}

int Ssl_DeriveKeys(SslConnection *c)
{
    // Other major versions, such as SSL 2.0, have no derivation here and get 0.
    if (c->major != 3)
        return 0;
    return c->minor == 0 ? Ssl3_DeriveKeys(c) : Tls_DeriveKeys(c);
}

// Finished and CertificateVerify.

int Ssl3_FinishHash(const SslConnection *c, const char *sender, uint8_t out[36])
{
    // Computes hash(master + pad2 + hash(messages + sender + master + pad1)), once with MD5 and
    // once with SHA-1, for 16 + 20 = 36 bytes.
    const HashDescriptor *running[] = {&c->md5_hash, &c->sha1_hash};
    // SSL 3.0 repeats the padding byte 48 times for MD5 and 40 times for SHA-1.
    const int pads[] = {48, 40};
    uint8_t pad1[48], pad2[48], inner[20];
    std::memset(pad1, kSsl3Pad1, sizeof pad1);
    std::memset(pad2, kSsl3Pad2, sizeof pad2);
    int32_t at = 0;
    for (int k = 0; k < 2; k++) {
        if (!running[k]->final)
            return 0;
        HashDescriptor d = *running[k];
        // The sender is a four-byte tag that tells the two sides' Finished values apart; without
        // one, the hash covers only the messages and the master secret.
        if (sender)
            feed(&d, sender, 4);
        feed(&d, c->master_secret, 48);
        feed(&d, pad1, (size_t)pads[k]);
        d.final(&d.context, inner);
        // The copy starts afresh for the outer hash; the connection's own hash is untouched.
        d.init(&d.context);
        feed(&d, c->master_secret, 48);
        feed(&d, pad2, (size_t)pads[k]);
        feed(&d, inner, (size_t)d.digest_size);
        d.final(&d.context, out + at);
        at += d.digest_size;
        Bytes_Wipe(&d, sizeof d);
    }
    Bytes_Wipe(inner, sizeof inner);
    return 1;
}

// Returns the number of bytes written, or 0 on failure. Without a label, out receives the plain
// handshake hash and must have room for the longest digest; with one, it receives
// SSL_FINISHED_BYTES of PRF output keyed by the master secret.
int32_t Tls_FinishHash(const SslConnection *c, const char *label, uint8_t *out)
{
    uint8_t hash[HASH_MAX_DIGEST];
    int32_t n = Ssl_SessionHash(c, hash);
    if (n <= 0)
        return 0;
    int32_t result = n;
    if (!label)
        std::memcpy(out, hash, (size_t)n);
    else if (Tls_Prf(c->minor, c->pending_suite, c->master_secret, SSL_MASTER_SECRET_BYTES, label, hash, n, out,
                     SSL_FINISHED_BYTES))
        result = SSL_FINISHED_BYTES;
    else
        result = 0;
    Bytes_Wipe(hash, sizeof hash);
    return result;
}
