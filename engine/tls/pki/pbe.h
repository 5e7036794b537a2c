// pbe.h: password-based encryption of PKCS #12 files: the PKCS #12 key
// derivation, PBKDF1 and PBKDF2, and the ciphers they key.
//
// A descriptor names how a key is derived and which cipher it keys; the
// legacy PKCS #12 and PKCS #5 version 1.5 algorithms have fixed ones, and
// PBES2 takes its derivation and cipher from its parameters. Pbe_Setup
// checks the parameters into a PbeParams; Pbe_Decrypt derives the key and
// IV, runs the cipher, removes the padding and wipes every derived byte.
//
// Passwords are UTF-8; the PKCS #12 derivation turns them into big-endian
// UTF-16 with a terminating 00 00 (RFC 7292 appendix B.1).
#pragma once

#include <cstdint>

#include "engine/tls/crypto/hash.h"

// Digests beyond HashId that the PKCS #12 MAC and PBKDF2 may name.
enum : uint32_t { PBE_HASH_SHA224 = 7 };

enum : uint32_t {
    PBE_PKCS5_V1 = 0,   // PBKDF1, 8-byte key and IV
    PBE_PBES2 = 1,      // PBKDF2 with an HMAC, AES or triple DES in CBC mode
    PBE_PKCS12 = 2,     // the PKCS #12 derivation
};

// Results shared with the PKCS #12 import.
enum : int32_t {
    PBE_FAILED = -1,
    PBE_NO_MEMORY = -6,
    PBE_UNSUPPORTED = -10001,
    PBE_UNKNOWN_ALGORITHM = -10002,
    PBE_BAD_PADDING = -10502,
    PBE_BAD_PARAMETERS = -10503,
};

// Iteration counts come from the file and run on the user-interface
// thread: above this a file is refused.
enum : int32_t { PBE_MAX_ITERATIONS = 1000000 };
// Salts and passwords longer than these are refused.
enum : int32_t { PBE_MAX_SALT = 1024, PBE_MAX_PASSWORD = 4096 };

struct PbeDescriptor {
    int32_t oid;          // OID table identifier
    uint32_t derivation;  // PBE_*
    uint32_t hash;        // HashId, or PBE_HASH_SHA224
    uint32_t cipher;      // algorithm word of cipher.h
    int32_t key_bytes;
    int32_t iv_bytes;     // 1: no IV (RC4)
};

// The descriptor of an OID identifier, or null.
const PbeDescriptor *Pbe_Find(int32_t oid);

struct PbeParams {
    const PbeDescriptor *descriptor;
    uint32_t encrypt;              // 0 decrypts
    const uint8_t *password;       // UTF-8
    int32_t password_length;
    const uint8_t *salt;
    int32_t salt_length;
    int32_t iterations;
    // PBES2: what its parameters chose.
    uint32_t prf;                  // hash of the HMAC
    uint32_t cipher;
    int32_t key_bytes;
    const uint8_t *iv;             // into the parameters
    int32_t iv_bytes;
};

// Checks and records the parameters. For PBES2, salt and salt_length are
// the encoded PBES2-params and iterations is not used. 0, or
// PBE_BAD_PARAMETERS (salt, iteration count, key length, IV),
// PBE_UNKNOWN_ALGORITHM (a PBES2 derivation, PRF or cipher not known),
// PBE_FAILED (another derivation, malformed PBES2 parameters).
int32_t Pbe_Setup(const PbeDescriptor *descriptor, uint32_t encrypt, const uint8_t *password, int32_t password_length,
                  const uint8_t *salt, int32_t salt_length, int32_t iterations, PbeParams *out);

// Decrypts length bytes into output (room for length bytes) and removes
// the padding: the plaintext length or a negative result (PBE_BAD_PADDING
// for a length that is not whole blocks or padding that does not check).
// With encrypt set it pads and encrypts instead (room for length plus one
// block) and returns the ciphertext length.
int32_t Pbe_Decrypt(const PbeParams *params, const uint8_t *input, int32_t length, uint8_t *output);

// RFC 7292 appendix B.2 with the UTF-8 password as UTF-16BE plus 00 00;
// v = 64 bytes, 128 for SHA-384 and SHA-512. 0, PBE_UNKNOWN_ALGORITHM,
// PBE_NO_MEMORY or PBE_BAD_PARAMETERS.
int32_t Pkcs12_DeriveKey(uint32_t hash, uint8_t id, const uint8_t *password, int32_t password_length,
                         const uint8_t *salt, int32_t salt_length, int32_t iterations, int32_t wanted,
                         uint8_t *output);
// The password as the derivation sees it: UTF-16BE and 00 00 (invalid
// UTF-8 bytes are taken as Latin-1). The length written, or -1 when out
// is too small; out null only measures.
int32_t Pkcs12_WidenPassword(const uint8_t *password, int32_t length, uint8_t *out, int32_t room);
// PBKDF1 with dkLen 16 (salt of 8 bytes): 0, -1 or PBE_UNKNOWN_ALGORITHM.
int32_t Pbkdf1(const PbeParams *params, uint8_t *output);
// PBKDF2 with HMAC over the hash: 0, PBE_UNKNOWN_ALGORITHM or PBE_BAD_PARAMETERS.
int32_t Pbkdf2(uint32_t prf, const uint8_t *password, int32_t password_length, const uint8_t *salt,
               int32_t salt_length, int32_t iterations, int32_t wanted, uint8_t *output);

struct Asn1Slot;
// The value of a non-negative INTEGER slot, or -1 (absent, negative, too long).
int64_t Pbe_IntegerValue(const Asn1Slot *slot);

// Digest and HMAC over every hash above (SHA-224 included): the digest
// size, or -1 for an unknown hash.
int32_t Pbe_HashSize(uint32_t hash);
int32_t Pbe_Digest(uint32_t hash, const uint8_t *bytes, int32_t length, uint8_t *digest);
int32_t Pbe_Hmac(uint32_t hash, const uint8_t *key, int32_t key_length, const uint8_t *bytes, int64_t length,
                 uint8_t *mac);
