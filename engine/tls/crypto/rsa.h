// rsa.h: RSA with PKCS #1 version 1.5 padding, and PSS verification.
//
// An RsaKey holds eight big-endian byte strings (modulus, public exponent,
// private exponent, the primes, their exponents and the coefficient) as
// pointers into a buffer: the DER of a private key that must outlive the
// key, or a buffer the key owns (flag 4). A public key fills only the
// first two. k, the modulus length in bytes, is the size of every block.
//
// Results: 0 success; -1 exponentiation failure or no random bytes; -6 out
// of memory; -100 data too long; -200 bad padding; -300 an input that is
// not below the modulus or a result that does not fit k bytes; -400
// unsupported algorithm; -500 signature mismatch.
#pragma once

#include <cstdint>

#include "ssl_random.h"

enum : int32_t {
    RSA_MODULUS = 0,
    RSA_PUBLIC_EXPONENT = 1,
    RSA_PRIVATE_EXPONENT = 2,
    RSA_PRIME1 = 3,
    RSA_PRIME2 = 4,
    RSA_EXPONENT1 = 5,
    RSA_EXPONENT2 = 6,
    RSA_COEFFICIENT = 7,
    RSA_PART_COUNT = 8,
};

enum : uint32_t {
    RSA_FROM_PRIVATE_KEY = 2,  // parts point into a DER RSAPrivateKey
    RSA_OWNS_BUFFER = 4,       // buffer is the key's own heap block
};

enum : int32_t {
    RSA_FAILED = -1,
    RSA_NO_MEMORY = -6,
    RSA_TOO_LONG = -100,
    RSA_BAD_PADDING = -200,
    RSA_OUT_OF_RANGE = -300,
    RSA_UNSUPPORTED = -400,
    RSA_MISMATCH = -500,
};

// Key sizes. A modulus above RSA_MAX_MODULUS_BITS is refused wherever a
// key is read or used: one operation on it takes seconds. Above
// RSA_LARGE_MODULUS_BITS the public exponent may have at most
// RSA_MAX_LARGE_EXPONENT_BITS, for the same reason. A modulus below
// RSA_MIN_MODULUS_BITS can be factored and is weak: read, but reported.
enum : int32_t {
    RSA_MIN_MODULUS_BITS = 1024,
    RSA_MAX_MODULUS_BITS = 16384,
    RSA_LARGE_MODULUS_BITS = 3072,
    RSA_MAX_LARGE_EXPONENT_BITS = 64,
};

// What Rsa_CheckPublicKey finds.
enum : int32_t { RSA_KEY_SOUND = 0, RSA_KEY_WEAK = 1, RSA_KEY_REFUSED = -1 };

struct RsaPart {
    int32_t length;        // bytes, leading zeros stripped
    const uint8_t *bytes;  // big-endian
};

struct RsaKey {
    uint32_t flags;         // RSA_FROM_PRIVATE_KEY, RSA_OWNS_BUFFER
    const uint8_t *buffer;  // the DER or the owned block
    int32_t buffer_length;
    RsaPart part[RSA_PART_COUNT];
};

// Frees an owned buffer, allocates a zeroed one for a modulus and an
// exponent of these lengths and points the first two parts into it (the
// caller copies the bytes in). 1, or 0 when a length is out of bounds
// (a modulus longer than RSA_MAX_MODULUS_BITS) or memory runs out.
[[nodiscard]] int Rsa_SetPublicKey(RsaKey *key, int32_t modulus_length, int32_t exponent_length);
// Bit length of a big-endian number (leading zero octets allowed; 0 for 0).
int32_t Rsa_BitLength(const uint8_t *bytes, int32_t length);
// RSA_KEY_REFUSED for a modulus or exponent beyond the bounds above (or
// empty), RSA_KEY_WEAK for a modulus below RSA_MIN_MODULUS_BITS, else
// RSA_KEY_SOUND.
int32_t Rsa_CheckPublicKey(const RsaPart &modulus, const RsaPart &exponent);
// Frees an owned buffer and clears the key.
void Rsa_Clear(RsaKey *key);
// Fills the eight parts from a DER RSAPrivateKey; 1, or 0 when it is
// malformed or its modulus is refused by Rsa_CheckPublicKey.
[[nodiscard]] int Rsa_ReadPrivateKey(RsaKey *key, const uint8_t *der, int32_t length);

// out = in^e mod n and out = in^d mod n over k-byte blocks; a key that
// Rsa_CheckPublicKey refuses gives RSA_OUT_OF_RANGE.
int32_t Rsa_PublicOp(const RsaKey *key, const uint8_t *in, uint8_t *out);
int32_t Rsa_PrivateOp(const RsaKey *key, const uint8_t *in, uint8_t *out);
// Block type 2 with non-zero random padding, then the public operation;
// *out_length = k, or 0 on failure.
int32_t Rsa_EncryptPkcs1(const RsaKey *key, SslRandomState *random, const uint8_t *data, int32_t length,
                         uint8_t *out, int32_t *out_length);
// The public operation and the block type 1 check (00 01, at least eight
// FF bytes, 00); the data after the padding goes to out (k bytes of room).
int32_t Rsa_RecoverPkcs1(const RsaKey *key, const uint8_t *signature, int32_t length, uint8_t *out,
                         int32_t *out_length);
// Checks a signature over data: algorithm is 0x10000 or 0x20000 plus a
// hash id (MD2 ... SHA-512). The whole expected block is built and
// compared in constant time. 0, -400 or -500.
int32_t Rsa_VerifyDigest(const RsaKey *key, uint32_t algorithm, const uint8_t *data, int32_t length,
                         const uint8_t *signature, int32_t signature_length);
// EMSA-PSS verification (RFC 8017 section 9.1.2) of a signature over
// data: the message digest with hash, the mask from MGF1 with mgf_hash,
// a salt of exactly salt_length bytes (0 up to what the block holds) and
// the trailer byte BC. Hashes SHA-1 to SHA-512. 0, -400 (unknown hash or
// negative salt length) or -500 (any other failure).
int32_t Rsa_VerifyPss(const RsaKey *key, uint32_t hash, uint32_t mgf_hash, int32_t salt_length,
                      const uint8_t *data, int32_t length, const uint8_t *signature, int32_t signature_length);
// Block type 1 around data, then the private operation; *out_length = k.
int32_t Rsa_SignPkcs1(const RsaKey *key, const uint8_t *data, int32_t length, uint8_t *out, int32_t *out_length);
