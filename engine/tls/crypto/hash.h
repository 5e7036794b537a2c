// hash.h: the message digests behind one descriptor, and HMAC over them.
//
// A HashDescriptor selects a digest by identifier and carries the context
// area its operations work in, so that the handshake hashes, the record
// MACs and the signature checks keep any digest the same way. HMAC
// (RFC 2104) keeps a keyed context that can be used for many messages.
// Nothing here allocates.
//
// Usage:
//     HashDescriptor d;
//     Hash_Select(&d, HASH_SHA256);
//     d.init(&d.context); d.update(&d.context, bytes, n); d.final(&d.context, digest);
//
//     HmacContext h;
//     Hmac_Init(&h, HASH_SHA1, key, key_length);
//     Hmac_Compute(&h, bytes, n, mac);     // as often as needed; h is unchanged
#pragma once

#include <cstdint>

#include "md2.h"
#include "md5.h"
#include "sha1.h"
#include "sha2.h"

// Hash identifiers; digest sizes 0, 16, 16, 20, 32, 48, 64.
enum HashId : uint32_t {
    HASH_NONE = 0,
    HASH_MD2 = 1,
    HASH_MD5 = 2,
    HASH_SHA1 = 3,
    HASH_SHA256 = 4,
    HASH_SHA384 = 5,
    HASH_SHA512 = 6,
};
enum : int { HASH_ID_COUNT = 7, HASH_MAX_DIGEST = 64, HASH_MAX_BLOCK = 128 };

// One context area large enough for every digest.
union HashContextArea {
    Md2Context md2;
    Md5Context md5;
    Sha1Context sha1;
    Sha256Context sha256;
    Sha512Context sha512;
};

struct HashDescriptor {
    uint32_t id;          // HashId
    int32_t digest_size;  // bytes, 0 for HASH_NONE
    int32_t block_size;   // bytes of the HMAC key block: 64, or 128 for SHA-384/512
    void (*init)(void *context);
    void (*update)(void *context, const void *bytes, uint32_t length);
    void (*final)(void *context, uint8_t *digest);  // digest null: only zeroes
    HashContextArea context;  // the area the operations are given
};

// Fills the descriptor for a known identifier and returns 1; any other
// identifier returns 0 and leaves it unchanged. HASH_NONE gives digest size
// 0 and operations that do nothing.
[[nodiscard]] int Hash_Select(HashDescriptor *descriptor, uint32_t id);
// One-shot digest; returns the digest size, or -1 for an unknown identifier.
int Hash_Compute(uint32_t id, const void *bytes, uint32_t length, uint8_t *digest);

struct HmacContext {
    HashDescriptor hash;    // the selected digest and its working context
    HashContextArea inner;  // state after the key XOR 0x36 block
    HashContextArea outer;  // state after the key XOR 0x5c block
};

// Keys the context: a key longer than the digest's block is replaced by its
// digest, the key zero-padded to the block is XORed with 0x36 and 0x5c and
// fed to the inner and outer contexts. 1, or 0 for an unknown identifier or
// a negative key length. HASH_NONE keys nothing.
[[nodiscard]] int Hmac_Init(HmacContext *context, uint32_t id, const void *key, int32_t key_length);
// Writes the MAC of length bytes (digest-size bytes at mac); the keyed
// context stays as it was.
void Hmac_Compute(HmacContext *context, const void *bytes, uint32_t length, uint8_t *mac);
// Zeroes the keyed context.
void Hmac_Clear(HmacContext *context);
