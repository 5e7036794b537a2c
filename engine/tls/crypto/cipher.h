// cipher.h: the one interface to symmetric encryption.
//
// Two families share initialise, update and clear: stream ciphers (none,
// RC4) and block ciphers in CBC mode (RC2, DES, two- and three-key triple
// DES, AES, Camellia). The caller describes a key with CipherParams and
// owns every context (heap or stack); nothing here allocates.
//
// CBC buffering: Cbc_Update keeps a partial block between calls and writes
// only whole blocks, so the bytes it returns are always a multiple of the
// block size; a decrypting context releases every complete block at once.
// Padding is the caller's affair, and there is no final call.
//
// Usage:
//     CipherParams p = {CIPHER_CBC | BLOCK_AES, 1, key, 16, iv, 16};
//     CipherOps ops;
//     if (!Cipher_Init(&ops, &p)) fail;
//     n = ops.update(&ops.context, in, length, out);   // as often as needed
//     ops.clear(&ops.context);
#pragma once

#include <cstdint>

#include "block_cipher.h"
#include "rc4.h"

// Algorithm words: bit 31 set for a stream cipher (low 16 bits 0 none,
// 1 RC4); clear for a block cipher, mode in bits 16..30 (1 = CBC), block
// identifier in the low 16 bits.
constexpr uint32_t CIPHER_STREAM = 0x80000000u;
constexpr uint32_t CIPHER_NONE = 0x80000000u;
constexpr uint32_t CIPHER_RC4 = 0x80000001u;
constexpr uint32_t CIPHER_CBC = 0x10000u;

struct CipherParams {
    uint32_t algorithm;     // algorithm word above
    uint32_t encrypt;       // nonzero encrypts, 0 decrypts; stream ciphers ignore it
    const uint8_t *key;
    int32_t key_length;     // bytes
    const uint8_t *iv;      // block ciphers only
    int32_t iv_length;      // bytes; also the block size (8 or 16)
};

struct StreamCipherContext {
    uint32_t rc4;           // 1 RC4, 0 none
    void (*set_key)(Rc4State *state, const uint8_t *key, int32_t length);
    void (*crypt)(StreamCipherContext *context, const uint8_t *in, int32_t length, uint8_t *out);
    void (*wipe)(StreamCipherContext *context);
    Rc4State state;
};

struct BlockCipherContext {
    uint32_t id;            // BLOCK_RC2 .. BLOCK_CAMELLIA
    BlockSetKey set_key;
    BlockCrypt encrypt_block;
    BlockCrypt decrypt_block;
    BlockSchedule schedule;
    int32_t block_size;     // from the IV length, 1..16
    uint8_t iv[BLOCK_MAX_SIZE];
    uint8_t chain[BLOCK_MAX_SIZE];  // the chaining value: the IV, then the last ciphertext block
};

struct CbcContext {
    uint32_t mode;          // 1 = CBC
    int (*set_key)(BlockCipherContext *block, const CipherParams *params);
    void (*encrypt_run)(BlockCipherContext *block, const uint8_t *in, int32_t length, uint8_t *out);
    void (*decrypt_run)(BlockCipherContext *block, const uint8_t *in, int32_t length, uint8_t *out);
    void (*wipe)(BlockCipherContext *block);
    BlockCipherContext block;
    uint32_t encrypt;       // from the parameters
    int32_t buffered;       // bytes in partial, 0..block size - 1
    uint8_t partial[BLOCK_MAX_SIZE];
};

// Stream family. Init selects by the low 16 bits (0 none, 1 RC4) and keys
// the state: 1, or 0 for any other identifier.
[[nodiscard]] int StreamCipher_Init(StreamCipherContext *context, const CipherParams *params);
// Encrypts or decrypts length bytes (in may equal out); returns length.
int32_t StreamCipher_Update(StreamCipherContext *context, const uint8_t *in, int32_t length, uint8_t *out);
void StreamCipher_Clear(StreamCipherContext *context);

// CBC family. Init returns 0 when the mode field is not 1, else the result
// of Cbc_SetKey: 1, or 0 for an unknown block identifier, an IV length
// outside 1..16, or a key shorter than the algorithm needs.
[[nodiscard]] int Cbc_Init(CbcContext *context, const CipherParams *params);
[[nodiscard]] int Cbc_SetKey(BlockCipherContext *block, const CipherParams *params);
// Returns the bytes written to out, a multiple of the block size; keeps the
// rest of the input buffered. in and out may be the same buffer when the
// context holds no partial block.
int32_t Cbc_Update(CbcContext *context, const uint8_t *in, int32_t length, uint8_t *out);
// Zeroes the key schedule, the IV and the chaining value.
void Cbc_Clear(CbcContext *context);
// The runs over whole blocks (length a multiple of the block size).
void Cbc_EncryptBlocks(BlockCipherContext *block, const uint8_t *in, int32_t length, uint8_t *out);
void Cbc_DecryptBlocks(BlockCipherContext *block, const uint8_t *in, int32_t length, uint8_t *out);

// What a user keeps per key: the family's three operations and its context.
struct CipherOps {
    int (*init)(void *context, const CipherParams *params);
    int32_t (*update)(void *context, const uint8_t *in, int32_t length, uint8_t *out);
    void (*clear)(void *context);
    uint32_t stream;        // 1 stream family, 0 CBC
    union {
        StreamCipherContext stream;
        CbcContext cbc;
    } context;
};

// Chooses the family by bit 31 of the algorithm word and initialises it.
[[nodiscard]] int Cipher_Init(CipherOps *ops, const CipherParams *params);
