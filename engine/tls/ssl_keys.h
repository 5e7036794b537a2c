// ssl_keys.h: key derivation: the SSL 3.0 mixing function, the TLS 1.0 and
// TLS 1.2 PRFs, the master secret (extended or not), the key block and its
// cut into the two pending key records, and the handshake hashes that the
// Finished and CertificateVerify messages carry.
//
// The PRFs write exactly the bytes asked for. Every work area (hash and
// HMAC states, the key block) is wiped before the function returns.
// Functions return 1, or 0 for arguments outside the named limits.
#pragma once

#include <cstdint>

struct SslConnection;

enum : int {
    SSL_RANDOM_BYTES = 32,
    SSL_MASTER_SECRET_BYTES = 48,
    SSL_PRE_MASTER_BYTES = 48,
    SSL_FINISHED_BYTES = 12,           // TLS Finished verify data
    SSL3_FINISHED_BYTES = 36,          // SSL 3.0 Finished, and the MD5 + SHA-1 handshake hash
    SSL_MAC_SECRET_MAX = 20,
    SSL_IV_MAX = 16,
    SSL_KEY_MAX = 32,
    SSL_PRF_MAX_LABEL = 32,            // longest label a PRF takes
    SSL_PRF_MAX_SEED = 64,             // longest seed a PRF takes
    SSL_PRF_MAX_SECRET = 512,          // longest secret a PRF takes
    SSL_PRF_MAX_OUTPUT = 4096,         // most bytes one PRF call writes
    SSL3_MIX_MAX_ROUNDS = 26,          // letters "A" to "Z..."
    SSL_KEY_BLOCK_MAX = 2 * (SSL_MAC_SECRET_MAX + SSL_KEY_MAX + SSL_IV_MAX),
};

// One direction's keys.
struct SslKeyRecord {
    uint32_t suite;            // index into CipherSuiteTable; 0 = no cipher, no MAC
    int32_t mac_length;
    uint8_t mac[SSL_MAC_SECRET_MAX];
    int32_t iv_length;
    uint8_t iv[SSL_IV_MAX];
    int32_t key_length;
    uint8_t key[SSL_KEY_MAX];
};

// The SSL 3.0 mixing function: rounds blocks of 16 bytes, block i =
// MD5(secret, SHA-1(letter i repeated i + 1 times, secret, r1, r2)).
[[nodiscard]] int Ssl3_Mix(int rounds, const uint8_t *secret, int32_t secret_length, const uint8_t r1[32],
                           const uint8_t r2[32], uint8_t *out);

// P_hash of TLS over HMAC with the given hash (HashId).
[[nodiscard]] int Tls_PHash(uint32_t hash, const uint8_t *secret, int32_t secret_length, const uint8_t *seed,
                            int32_t seed_length, uint8_t *out, int32_t length);
// The TLS 1.0 PRF: P_MD5 over the first half of the secret XOR P_SHA-1 over
// the second (halves of ceil(n / 2) bytes, sharing the middle byte when n
// is odd), of label + seed.
[[nodiscard]] int Tls10_Prf(const uint8_t *secret, int32_t secret_length, const char *label, const uint8_t *seed,
                            int32_t seed_length, uint8_t *out, int32_t length);
// The TLS 1.2 PRF: P_hash(secret, label + seed) with SHA-256 or SHA-384.
[[nodiscard]] int Tls12_Prf(uint32_t hash, const uint8_t *secret, int32_t secret_length, const char *label,
                            const uint8_t *seed, int32_t seed_length, uint8_t *out, int32_t length);
// The PRF of a protocol minor version: SSL 3.0 has none (0), TLS 1.0 and
// 1.1 the TLS 1.0 PRF, TLS 1.2 the PRF of the suite's hash.
[[nodiscard]] int Tls_Prf(uint16_t minor, uint32_t suite, const uint8_t *secret, int32_t secret_length,
                          const char *label, const uint8_t *seed, int32_t seed_length, uint8_t *out, int32_t length);

// Key block length of a suite: 2 (m + k) for stream ciphers, 2 (m + k + v)
// for block and AEAD ciphers.
int32_t Ssl_KeyBlockLength(uint32_t suite);

// The connection's handshake hashes: MD5, SHA-1, SHA-256 and SHA-384 over
// every handshake message (the suite, and so the PRF hash, is known only
// after the ServerHello).
void Ssl_HandshakeHashStart(SslConnection *c);
void Ssl_HandshakeHashUpdate(SslConnection *c, const uint8_t *bytes, uint32_t length);
// The running hash of the pending suite's PRF hash, finished on a copy:
// writes its digest and returns its size (32 or 48).
int32_t Ssl_TranscriptHash(const SslConnection *c, uint8_t *out);
// The session hash of the extended master secret: MD5 + SHA-1 (36 bytes)
// below TLS 1.2, the PRF hash's digest at TLS 1.2. Returns its size.
int32_t Ssl_SessionHash(const SslConnection *c, uint8_t *out);

// Master secret (new sessions, not resumed ones) and the pending key
// records from the pre-master secret, the randoms and the pending suite.
// SSL 3.0 by the mixing function; TLS by the PRF of the version, with the
// extended master secret when the connection negotiated it.
[[nodiscard]] int Ssl3_DeriveKeys(SslConnection *c);
[[nodiscard]] int Tls_DeriveKeys(SslConnection *c);
// Picks Ssl3_DeriveKeys or Tls_DeriveKeys by the connection's version.
[[nodiscard]] int Ssl_DeriveKeys(SslConnection *c);

// SSL 3.0 handshake-hash finish over copies of the running MD5 and SHA-1:
// sender "CLNT", "SRVR" or null (CertificateVerify); 36 bytes.
[[nodiscard]] int Ssl3_FinishHash(const SslConnection *c, const char *sender, uint8_t out[36]);
// TLS handshake hash: with a label ("client finished", "server finished")
// the 12 bytes of Finished verify data; without one the hash itself (36
// bytes MD5 + SHA-1 below TLS 1.2, the PRF hash's digest at TLS 1.2).
// Returns the bytes written, or 0.
int32_t Tls_FinishHash(const SslConnection *c, const char *label, uint8_t *out);
