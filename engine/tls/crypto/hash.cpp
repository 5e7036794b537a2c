// hash.cpp: the digest table behind HashDescriptor, the one-shot digest
// and HMAC with its reusable keyed context.
#include "hash.h"

#include "bytes.h"

#include <cstring>

// Maps a digest identifier to a row of sizes and function pointers, and builds one-shot hashing
// and HMAC on that row. Hash_Select copies the row into a descriptor, and the other functions then
// call init, update and final through it without knowing the digest. HMAC hashes the two padded
// key blocks once in Hmac_Init; Hmac_Compute resumes from copies of those states for each message.
// The empty operations here let HASH_NONE go through the same calls and write nothing.
static void none_init(void *) {}
static void none_update(void *, const void *, uint32_t) {}
static void none_final(void *, uint8_t *) {}

// Each digest's typed operations seen through the descriptor's untyped slots.
template <typename Context, void (*Init)(Context *), void (*Update)(Context *, const void *, uint32_t),
          void (*Final)(Context *, uint8_t *)>
struct Ops {
    static void init(void *c) { Init(static_cast<Context *>(c)); }
    static void update(void *c, const void *b, uint32_t n) { Update(static_cast<Context *>(c), b, n); }
    static void final(void *c, uint8_t *d) { Final(static_cast<Context *>(c), d); }
};

struct HashRow {
    int32_t digest_size;
    int32_t block_size;
    void (*init)(void *);
    void (*update)(void *, const void *, uint32_t);
    void (*final)(void *, uint8_t *);
};

template <typename O> constexpr HashRow row(int32_t digest, int32_t block)
{
    return {digest, block, O::init, O::update, O::final};
}

// Indexed by HashId, so the rows must keep the enum's order. SHA-384 shares SHA-512's context and
// update, differing only in init and final. The second number is the HMAC key block, which is why
// MD2 has 64 although it processes 16 bytes at a time.
static const HashRow HASHES[HASH_ID_COUNT] = {
    {0, 64, none_init, none_update, none_final},
    row<Ops<Md2Context, Md2_Init, Md2_Update, Md2_Final>>(MD2_DIGEST_SIZE, 64),
    row<Ops<Md5Context, Md5_Init, Md5_Update, Md5_Final>>(MD5_DIGEST_SIZE, 64),
    row<Ops<Sha1Context, Sha1_Init, Sha1_Update, Sha1_Final>>(SHA1_DIGEST_SIZE, 64),
    row<Ops<Sha256Context, Sha256_Init, Sha256_Update, Sha256_Final>>(SHA256_DIGEST_SIZE, 64),
    row<Ops<Sha512Context, Sha384_Init, Sha512_Update, Sha384_Final>>(SHA384_DIGEST_SIZE, 128),
    row<Ops<Sha512Context, Sha512_Init, Sha512_Update, Sha512_Final>>(SHA512_DIGEST_SIZE, 128),
};

// The context area is not touched, so init must run before the first update.
int Hash_Select(HashDescriptor *descriptor, uint32_t id)
{
    if (id >= HASH_ID_COUNT)
        return 0;
    const HashRow &r = HASHES[id];
    descriptor->id = id;
    descriptor->digest_size = r.digest_size;
    descriptor->block_size = r.block_size;
    descriptor->init = r.init;
    descriptor->update = r.update;
    descriptor->final = r.final;
    return 1;
}

int Hash_Compute(uint32_t id, const void *bytes, uint32_t length, uint8_t *digest)
{
    HashDescriptor d;
    if (!Hash_Select(&d, id))
        return -1;
    d.init(&d.context);
    d.update(&d.context, bytes, length);
    d.final(&d.context, digest);
    // Read before the wipe, which zeroes the descriptor along with the context.
    int size = d.digest_size;
    Bytes_Wipe(&d, sizeof d);
    return size;
}

// Starts area and feeds it the key block XORed with pad.
static void key_block(HashDescriptor *d, HashContextArea *area, const uint8_t *key, int32_t length, uint8_t pad)
{
    uint8_t block[HASH_MAX_BLOCK];
    // Needs length <= block_size, as key bytes past the block would be dropped. Past the key's end
    // the byte is the pad itself: a 20-byte key in a 64-byte block leaves 44 of them.
    for (int32_t k = 0; k < d->block_size; k++)
        block[k] = (uint8_t)((k < length ? key[k] : 0) ^ pad);
    d->init(area);
    d->update(area, block, (uint32_t)d->block_size);
    Bytes_Wipe(block, sizeof block);
}

int Hmac_Init(HmacContext *context, uint32_t id, const void *key, int32_t key_length)
{
    if (key_length < 0 || !Hash_Select(&context->hash, id))
        return 0;
    HashDescriptor *d = &context->hash;
    if (id == HASH_NONE)
        return 1;
    const uint8_t *k = static_cast<const uint8_t *>(key);
    uint8_t digest[HASH_MAX_DIGEST];
    // A key of exactly block_size bytes is used as it is. With SHA-256, a 65-byte key becomes its
    // 32-byte digest.
    if (key_length > d->block_size) {
        d->init(&d->context);
        d->update(&d->context, k, (uint32_t)key_length);
        d->final(&d->context, digest);
        k = digest;
        key_length = d->digest_size;
    }
    key_block(d, &context->inner, k, key_length, 0x36);
    key_block(d, &context->outer, k, key_length, 0x5c);
    // Only now, since k may point into digest until both key blocks are fed.
    Bytes_Wipe(digest, sizeof digest);
    return 1;
}

void Hmac_Compute(HmacContext *context, const void *bytes, uint32_t length, uint8_t *mac)
{
    HashDescriptor *d = &context->hash;
    if (d->id == HASH_NONE)
        return;
    uint8_t inner[HASH_MAX_DIGEST];
    // Working on a copy keeps the keyed state reusable, but the copy lives in the shared
    // descriptor, so one context cannot serve two computations at once.
    std::memcpy(&d->context, &context->inner, sizeof d->context);
    d->update(&d->context, bytes, length);
    d->final(&d->context, inner);
    std::memcpy(&d->context, &context->outer, sizeof d->context);
    d->update(&d->context, inner, (uint32_t)d->digest_size);
    d->final(&d->context, mac);
    Bytes_Wipe(inner, sizeof inner);
}

void Hmac_Clear(HmacContext *context) { Bytes_Wipe(context, sizeof *context); }
