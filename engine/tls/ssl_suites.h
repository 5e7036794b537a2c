// ssl_suites.h: the constant tables of the cipher suites and the offer
// lists built from them.
//
// Every part of the protocol names a suite by its index in
// CipherSuiteTable: the key records hold it, the record layer looks up its
// cipher and MAC, the key derivation its sizes and PRF hash, the hellos its
// identifier. Rows 0 to 19 keep their indices (stored sessions hold them);
// the ECDHE AES-GCM suites follow. Nothing here allocates.
#pragma once

#include <cstdint>

#include "engine/base/status.h"

// Key exchange and authentication of a suite row.
enum : uint32_t { SSL_KX_NONE = 0, SSL_KX_RSA = 1, SSL_KX_ECDHE = 2 };
enum : uint32_t { SSL_AUTH_NONE = 0, SSL_AUTH_RSA = 1, SSL_AUTH_ECDSA = 2 };

// Cipher descriptor flags.
enum : uint32_t { SSL_CIPHER_STREAM = 1, SSL_CIPHER_EXPORT = 2, SSL_CIPHER_AEAD = 4 };

// Algorithm word of the AES-GCM descriptors: mode 2 in bits 16..30 with the
// AES block identifier. The record layer keys AES-GCM itself; the CBC
// family refuses this word.
constexpr uint32_t SSL_ALGORITHM_AES_GCM = 0x20004u;

// Cipher ids (rows of SslCipherDescriptors).
enum : uint32_t {
    SSL_CIPHER_ID_NONE = 0,
    SSL_CIPHER_ID_RC4_40 = 1,
    SSL_CIPHER_ID_RC4_128 = 2,
    SSL_CIPHER_ID_RC2_40 = 3,
    SSL_CIPHER_ID_RC2_128 = 4,
    SSL_CIPHER_ID_DES_40 = 5,
    SSL_CIPHER_ID_DES = 6,
    SSL_CIPHER_ID_3DES = 7,
    SSL_CIPHER_ID_AES_128 = 8,
    SSL_CIPHER_ID_AES_256 = 9,
    SSL_CIPHER_ID_CAMELLIA_128 = 10,
    SSL_CIPHER_ID_CAMELLIA_256 = 11,
    SSL_CIPHER_ID_AES_128_GCM = 12,
    SSL_CIPHER_ID_AES_256_GCM = 13,
    SSL_CIPHER_COUNT = 14,
};

// MAC ids (rows of MacDescriptorTable).
enum : uint32_t { SSL_MAC_NONE = 0, SSL_MAC_MD5 = 1, SSL_MAC_SHA1 = 2, SSL_MAC_COUNT = 3 };

// Suite indices that other modules name.
enum : uint32_t {
    SSL_SUITE_NONE = 0,
    SSL_SUITE_RSA_NULL_MD5 = 7,
    SSL_SUITE_RSA_NULL_SHA = 8,
    SSL_SUITE_RSA_EXPORT_RC4_40_MD5 = 9,
    SSL_SUITE_RSA_EXPORT_RC2_40_MD5 = 10,
    SSL_SUITE_RSA_EXPORT_DES40_SHA = 11,
    SSL_SUITE_RSA_RC4_128_MD5 = 12,
    SSL_SUITE_RSA_RC4_128_SHA = 13,
    SSL_SUITE_RSA_DES_SHA = 14,
    SSL_SUITE_RSA_3DES_SHA = 15,
    SSL_SUITE_RSA_AES_128_SHA = 16,
    SSL_SUITE_RSA_AES_256_SHA = 17,
    SSL_SUITE_RSA_CAMELLIA_128_SHA = 18,
    SSL_SUITE_RSA_CAMELLIA_256_SHA = 19,
    SSL_SUITE_ECDHE_ECDSA_AES_128_GCM = 20,
    SSL_SUITE_ECDHE_RSA_AES_128_GCM = 21,
    SSL_SUITE_ECDHE_ECDSA_AES_256_GCM = 22,
    SSL_SUITE_ECDHE_RSA_AES_256_GCM = 23,
    SSL_SUITE_COUNT = 24,
};

// Version bits of the options word.
enum : uint32_t {
    SSL_ALLOW_SSL2 = 0x1,
    SSL_ALLOW_SSL3 = 0x2,
    SSL_ALLOW_TLS10 = 0x4,
    SSL_ALLOW_TLS12 = 0x8,
    SSL_ALLOW_TLS11 = 0x20,
};

enum : int {
    SSL2_OFFER_COUNT = 6,
    SSL_OFFER_ROOM = 16,           // room of an SSL 3.0/TLS offer list
    SSL_ERROR_SUITE_NOT_OFFERED = ST_SSL_SUITE_NOT_OFFERED,
};

struct CipherSuite {
    uint32_t key_exchange;    // SSL_KX_*
    uint32_t authentication;  // SSL_AUTH_*
    uint32_t cipher;          // SSL_CIPHER_ID_*
    uint32_t mac;             // SSL_MAC_*
    uint8_t id[3];            // SSL 2.0 cipher spec, or 0 and the 2-byte suite number
    uint32_t prf_hash;        // HashId of the TLS 1.2 PRF and Finished
    const char *name;         // the suite's registered name
};

struct SslCipherDescriptor {
    uint32_t flags;           // SSL_CIPHER_STREAM | SSL_CIPHER_EXPORT | SSL_CIPHER_AEAD
    uint32_t algorithm;       // CipherParams algorithm word, or SSL_ALGORITHM_AES_GCM
    int32_t key_material;     // bytes taken from the key block
    int32_t final_key;        // bytes of the key in use
    int32_t iv;               // IV bytes from the key block (the fixed nonce part for AEAD)
    int32_t block;            // block bytes; 1 for stream and AEAD ciphers
    int32_t explicit_nonce;   // AEAD: nonce bytes carried in each record
    int32_t tag;              // AEAD: tag bytes
};

struct MacDescriptor {
    uint32_t hash;            // HashId
    int32_t size;             // MAC bytes
    int32_t ssl3_pad;         // SSL 3.0 pad bytes
};

extern const CipherSuite CipherSuiteTable[SSL_SUITE_COUNT];
extern const SslCipherDescriptor SslCipherDescriptors[SSL_CIPHER_COUNT];
extern const MacDescriptor MacDescriptorTable[SSL_MAC_COUNT];

// The SSL 2.0 offer list (indices, in offer order).
extern const uint32_t Ssl2OfferList[SSL2_OFFER_COUNT];

// The suite's rows; an index out of range gives row 0 (no cipher, no MAC).
const CipherSuite *SslSuite_Get(uint32_t suite);
const SslCipherDescriptor *SslSuite_Cipher(uint32_t suite);
const MacDescriptor *SslSuite_Mac(uint32_t suite);

// Whether a suite is weak: RC4, single DES, triple DES or an export suite.
// NULL suites are not weak; they are never offered at all.
bool SslSuite_IsWeak(uint32_t suite);
// Whether a suite can run under a protocol minor version (0 SSL 3.0 ..
// 3 TLS 1.2): the AEAD suites need TLS 1.2, export suites need SSL 3.0 or
// TLS 1.0.
bool SslSuite_UsableWith(uint32_t suite, uint16_t minor);

// Writes the SSL 3.0/TLS offer list for a version setting (SSL_ALLOW_*
// bits) and the weak-suite setting into out (room entries) and returns the
// count. The AEAD suites come first when TLS 1.2 is allowed, then AES and
// Camellia CBC; the weak suites follow only when SSL 3.0 or TLS 1.0 is
// allowed and weak is nonzero. NULL suites never appear.
int SslSuite_BuildOfferList(uint32_t versions, int weak, uint32_t *out, int room);

// Looks a ServerHello's 2-byte suite number up in an offer list: the row
// index, or SSL_ERROR_SUITE_NOT_OFFERED.
int32_t SslSuite_FindOffered(const uint32_t *list, int count, uint8_t high, uint8_t low);
// Looks a 3-byte SSL 2.0 cipher spec up in the SSL 2.0 offer list.
int32_t SslSuite_FindOffered2(const uint8_t spec[3]);

// Checks the tables' own consistency (for tests): 1 when sound.
int SslSuite_CheckTables();
