// aes_gcm.h: AES in Galois/Counter Mode, the authenticated cipher of the
// TLS 1.2 AEAD suites.
//
// A key (AesGcmKey) holds the AES schedule and the hash subkey H; it is set
// once and serves any number of messages. A message (AesGcm) is sealed or
// opened in pieces: Start with a nonce, AddAad as often as needed, Update
// the text as often as needed (pieces of any length, in may equal out),
// then Finish (sealing: the tag) or FinishCheck (opening: the tag compared
// in constant time). Seal and Open do the same for a whole message.
//
// Text released by Update while opening is not yet authenticated: a caller
// that opens in pieces must discard it when FinishCheck fails. Open does
// this itself, zeroing its output on a bad tag.
//
// Where the processor has AES and carry-less multiply instructions
// (cpu_features.h), whole blocks go AES_GCM_BATCH at a time: eight counter
// blocks through the rounds side by side, and their hash as one sum
// (Y + C1) H^8 + C2 H^7 + ... + C8 H reduced once.
//
// The hash runs in constant time (carry-less products by integer
// multiplication with spaced bits, no table indexed by secret data). The
// caller owns every record; nothing here allocates. Clear wipes a record.
//
// Usage:
//     AesGcmKey key;  AesGcm_SetKey(&key, k, 16);
//     AesGcm g;       AesGcm_Start(&g, &key, nonce, 12, AES_GCM_SEAL);
//     AesGcm_AddAad(&g, header, 13);
//     AesGcm_Update(&g, in, n, out);   // as often as needed
//     AesGcm_Finish(&g, tag);          // or AesGcm_FinishCheck when opening
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_cipher.h"

enum : int {
    AES_GCM_BLOCK = 16,
    AES_GCM_TAG = 16,          // full tag length
    AES_GCM_NONCE = 12,        // the nonce length that needs no hashing
    AES_GCM_MIN_TAG = 4,       // shortest tag FinishCheck takes (4, 8, 12..16)
    AES_GCM_BATCH = 8,         // blocks the instruction path encrypts and hashes together
};
enum : int { AES_GCM_OPEN = 0, AES_GCM_SEAL = 1 };

// Largest text of one message: 2^32 - 2 counter blocks.
constexpr uint64_t AES_GCM_MAX_TEXT = ((uint64_t)1 << 36) - 32;
// Largest additional data and nonce of one message: 2^64 - 1 bits, kept
// whole bytes.
constexpr uint64_t AES_GCM_MAX_AAD = ((uint64_t)1 << 61) - 1;

struct AesGcmKey {
    BlockSchedule aes;         // AES-128, -192 or -256 schedule
    uint64_t h_high, h_low;    // H = AES(0): first and second eight bytes, big-endian
    uint64_t h_high_rev, h_low_rev;  // the same bit-reversed, for the high halves of products
    uint64_t h_power[AES_GCM_BATCH][2];  // H^(i+1) as high, low words: the batches of the instruction path
    uint32_t ready;            // 1 after a successful SetKey, else 0
};

// One message in progress. phase: 0 none (a cleared record: every call
// but Start refuses), 1 additional data, 2 text. The finishing calls wipe
// the record, which leaves phase 0.
struct AesGcm {
    const AesGcmKey *key;      // borrowed; outlives the message
    uint64_t y_high, y_low;    // the hash accumulator
    uint64_t aad_length;       // bytes of additional data so far
    uint64_t text_length;      // bytes of text so far
    uint8_t counter[AES_GCM_BLOCK];   // the next counter block
    uint8_t tag_mask[AES_GCM_BLOCK];  // AES(J0), added to the hash for the tag
    uint8_t stream[AES_GCM_BLOCK];    // key stream of the current counter block
    uint8_t pending[AES_GCM_BLOCK];   // bytes waiting to be hashed (a partial block)
    uint8_t stream_used;       // bytes of stream spent, 0..16 (16 = none left)
    uint8_t pending_used;      // bytes in pending, 0..15
    uint8_t seal;              // AES_GCM_SEAL or AES_GCM_OPEN
    uint8_t phase;
};

// Keys AES with 16, 24 or 32 bytes and derives H: 1, or 0 (and a wiped
// key) for another length.
[[nodiscard]] int AesGcm_SetKey(AesGcmKey *key, const uint8_t *bytes, int32_t length);
void AesGcm_ClearKey(AesGcmKey *key);

// Begins a message under a set key with a nonce of 1 byte or more (12
// hashes nothing; any other length goes through the hash). direction is
// AES_GCM_SEAL or AES_GCM_OPEN. 1, or 0 for an unset key, an empty or
// overlong nonce or a bad direction.
[[nodiscard]] int AesGcm_Start(AesGcm *g, const AesGcmKey *key, const uint8_t *nonce, size_t nonce_length,
                               int direction);
// Adds additional data; only before the first Update. 1, or 0 when text
// has begun or the total passes AES_GCM_MAX_AAD.
[[nodiscard]] int AesGcm_AddAad(AesGcm *g, const uint8_t *data, size_t length);
// Encrypts (sealing) or decrypts (opening) length bytes into out; in may
// equal out. 1, or 0 when the message is not open or the total passes
// AES_GCM_MAX_TEXT (nothing written then).
[[nodiscard]] int AesGcm_Update(AesGcm *g, const uint8_t *in, size_t length, uint8_t *out);
// Sealing: writes the 16-byte tag, wipes the message; 1, or 0 when the
// message is not a sealing one in progress.
[[nodiscard]] int AesGcm_Finish(AesGcm *g, uint8_t *tag);
// Opening: compares the first tag_length bytes of the computed tag with
// tag in constant time and wipes the message; 1 when they agree, 0 when
// they differ, the length is not 4, 8 or 12..16, or the message is not an
// opening one in progress.
[[nodiscard]] int AesGcm_FinishCheck(AesGcm *g, const uint8_t *tag, size_t tag_length);
void AesGcm_Clear(AesGcm *g);

// Whole messages. Seal writes length bytes of text then the 16-byte tag
// to out (length + 16 bytes). Open takes text and tag (length counts both,
// 16 or more) and writes length - 16 bytes; on a bad tag it zeroes them.
// in may equal out. 1, or 0 on a bad tag or bad arguments.
[[nodiscard]] int AesGcm_Seal(const AesGcmKey *key, const uint8_t *nonce, size_t nonce_length, const uint8_t *aad,
                              size_t aad_length, const uint8_t *in, size_t length, uint8_t *out);
[[nodiscard]] int AesGcm_Open(const AesGcmKey *key, const uint8_t *nonce, size_t nonce_length, const uint8_t *aad,
                              size_t aad_length, const uint8_t *in, size_t length, uint8_t *out);

// 1 when the n bytes at a and b agree, 0 otherwise, in time that depends
// on n only.
int AesGcm_SameBytes(const uint8_t *a, const uint8_t *b, size_t n);
