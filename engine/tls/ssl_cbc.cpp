// ssl_cbc.cpp: the padding and MAC check of a decrypted CBC record
// without a branch or an address that depends on the padding.
#include "engine/tls/ssl_cbc.h"

#include <cstring>

#include "engine/tls/crypto/aes_gcm.h"
#include "engine/tls/crypto/bytes.h"

namespace {

enum : int32_t {
    MAC_HEADER_BYTES = 13,      // sequence number, type, version, length
    MAX_PADDING_CHECK = 256,    // padding length byte and up to 255 padding bytes
};

// Masks for constant-time selection: all ones when the condition holds.
// The empty assembly hides a mask's origin from the optimiser, which
// would otherwise turn some masked selections back into branches.
// A loop's public index goes through it too before it meets a secret:
// otherwise the optimiser may count the loop by index minus secret (gcc
// does), so that the loop's end test and its addresses depend on the
// secret.
uint32_t ct_hide(uint32_t x)
{
    __asm__("" : "+r"(x));
    return x;
}
uint64_t ct_hide64(uint64_t x)
{
    __asm__("" : "+r"(x));
    return x;
}
uint32_t ct_is_zero(uint32_t x) { return ct_hide((uint32_t)0 - (((x | (0u - x)) >> 31) ^ 1u)); }
uint32_t ct_le(uint32_t a, uint32_t b) { return ct_hide((uint32_t)0 - (uint32_t)(((uint64_t)b - a) >> 63 ^ 1u)); }

uint64_t ct_lt64(uint64_t a, uint64_t b) { return ct_hide64((uint64_t)0 - ((a - b) >> 63)); }  // a, b < 2^63
uint64_t ct_eq64(uint64_t a, uint64_t b)
{
    uint64_t x = a ^ b;
    return ct_hide64(((x | (0 - x)) >> 63) - 1);
}

// The inner hash of a CBC record's MAC in constant time. The context has
// absorbed the keyed prefix; the message goes on with the header and n
// bytes of data, where n is secret and lies in [n_min, n_max]. Bytes up to
// the block boundary below the shortest message are hashed as usual; the
// blocks from there to the end of the longest message are all built and
// compressed, each byte chosen by masks, and the state after the block that
// ends the real message is kept. The same blocks are compressed whatever n
// is. Returns the bytes hashed.
template <typename Context>
uint64_t inner_hash_ct(Context *context, void (*update)(Context *, const void *, uint32_t), bool big_endian,
                       int words, const uint8_t *header, int32_t header_length, const uint8_t *data, uint32_t n,
                       int32_t n_min, int32_t n_max, uint8_t *digest)
{
    enum : int { BLOCK = 64, LENGTH_FIELD = 8 };
    const uint64_t start = (uint64_t)context->count_high << 32 | context->count_low;
    const uint32_t used = context->count_low & (BLOCK - 1);
    uint8_t pending[BLOCK];
    std::memcpy(pending, context->block, used);
    const uint64_t shortest = start + (uint64_t)header_length + (uint64_t)n_min;
    uint64_t region = shortest - shortest % BLOCK;
    uint64_t hashed = 0;
    if (region > start) {
        uint64_t m = region - start;
        uint32_t h = m < (uint64_t)header_length ? (uint32_t)m : (uint32_t)header_length;
        update(context, header, h);
        if (m > h)
            update(context, data, (uint32_t)(m - h));
        hashed += m;
    } else {
        // The bytes waiting in the context's block become part of the
        // region; the context restarts at the block boundary.
        region = start - used;
        context->count_low = (uint32_t)region;
        context->count_high = (uint32_t)(region >> 32);
    }
    const uint64_t total = start + (uint64_t)header_length + n;
    const uint64_t final_end = (total + 1 + LENGTH_FIELD + BLOCK - 1) & ~(uint64_t)(BLOCK - 1);
    const uint64_t longest_end =
        (start + (uint64_t)header_length + (uint64_t)n_max + 1 + LENGTH_FIELD + BLOCK - 1) & ~(uint64_t)(BLOCK - 1);
    const uint64_t bits = total * 8;
    uint8_t length_field[LENGTH_FIELD];
    for (int k = 0; k < LENGTH_FIELD; k++)
        length_field[k] = (uint8_t)(big_endian ? bits >> (56 - 8 * k) : bits >> (8 * k));
    uint32_t result[8] = {};
    uint8_t block[BLOCK];
    for (uint64_t b = region; b < longest_end; b += BLOCK) {
        const uint32_t last_mask = (uint32_t)ct_eq64(b + BLOCK, final_end);
        const uint8_t last = (uint8_t)last_mask;
        for (int j = 0; j < BLOCK; j++) {
            const uint64_t at = b + (uint64_t)j;
            uint8_t v;
            if (at < start) {
                v = pending[at - region];
            } else if (at < start + (uint64_t)header_length) {
                v = header[at - start];
            } else {
                const uint64_t i = at - start - (uint64_t)header_length;
                uint8_t d = i < (uint64_t)n_max ? data[i] : 0;
                const uint64_t hidden = ct_hide64(i);
                v = (uint8_t)((d & (uint8_t)ct_lt64(hidden, n)) | (0x80 & (uint8_t)ct_eq64(hidden, n)));
            }
            if (j >= BLOCK - LENGTH_FIELD)
                v = (uint8_t)((v & ~last) | (length_field[j - (BLOCK - LENGTH_FIELD)] & last));
            block[j] = v;
        }
        update(context, block, BLOCK);
        for (int w = 0; w < words; w++)
            result[w] |= context->state[w] & last_mask;
        hashed += BLOCK;
    }
    for (int w = 0; w < words; w++) {
        if (big_endian)
            Bytes_StoreBe32(digest + 4 * w, result[w]);
        else
            Bytes_StoreLe32(digest + 4 * w, result[w]);
    }
    Bytes_Wipe(block, sizeof block);
    Bytes_Wipe(pending, sizeof pending);
    Bytes_Wipe(result, sizeof result);
    return hashed;
}

// The MAC of a CBC record whose data length n is secret, in constant time.
void record_mac_ct(SslCipherState *s, uint64_t sequence, uint8_t type, uint8_t major, uint8_t minor,
                   const uint8_t *data, uint32_t n, int32_t n_min, int32_t n_max, uint8_t *out)
{
    uint8_t header[MAC_HEADER_BYTES];
    Bytes_StoreBe64(header, sequence);
    header[8] = type;
    int32_t header_length;
    if (s->minor >= 1) {
        header[9] = major;
        header[10] = minor;
        header[11] = (uint8_t)(n >> 8);
        header[12] = (uint8_t)n;
        header_length = MAC_HEADER_BYTES;
    } else {
        header[9] = (uint8_t)(n >> 8);
        header[10] = (uint8_t)n;
        header_length = 11;
    }
    HashDescriptor *d = &s->hash;
    HashContextArea inner;
    std::memcpy(&inner, s->minor >= 1 ? &s->hmac.inner : &s->ssl3_inner, sizeof inner);
    uint8_t digest[HASH_MAX_DIGEST];
    if (d->id == HASH_MD5)
        s->mac_bytes += inner_hash_ct(&inner.md5, Md5_Update, false, 4, header, header_length, data, n, n_min, n_max,
                                      digest);
    else
        s->mac_bytes += inner_hash_ct(&inner.sha1, Sha1_Update, true, 5, header, header_length, data, n, n_min,
                                      n_max, digest);
    std::memcpy(&d->context, s->minor >= 1 ? &s->hmac.outer : &s->ssl3_outer, sizeof d->context);
    d->update(&d->context, digest, (uint32_t)d->digest_size);
    d->final(&d->context, out);
    Bytes_Wipe(&inner, sizeof inner);
    Bytes_Wipe(digest, sizeof digest);
}

// Copies the mac_size bytes at data + n (n secret in [n_min, n_max]) to out
// without an address that depends on n: every byte that could belong to
// the MAC is read, placed by its public offset into a rotated copy, and the
// copy is turned back by masks.
void copy_mac_ct(const uint8_t *data, uint32_t n, int32_t n_min, int32_t n_max, int32_t mac_size, uint8_t *out)
{
    uint8_t rotated[HASH_MAX_DIGEST] = {};
    for (int32_t q = n_min, slot = 0; q < n_max + mac_size; q++) {
        const uint32_t hidden = ct_hide((uint32_t)q);
        uint8_t in_mac = (uint8_t)(ct_le((uint32_t)n, hidden) & ~ct_le((uint32_t)n + (uint32_t)mac_size, hidden));
        rotated[slot] |= data[q] & in_mac;
        if (++slot == mac_size)
            slot = 0;
    }
    // rot = (n - n_min) mod mac_size by a multiplication (exact for values
    // below 2^16), then one masked correction.
    uint32_t rot = n - (uint32_t)n_min;  // at most 255
    const uint32_t reciprocal = ((1u << 24) + (uint32_t)mac_size - 1) / (uint32_t)mac_size;
    rot -= (uint32_t)(((uint64_t)rot * reciprocal) >> 24) * (uint32_t)mac_size;
    rot -= (uint32_t)mac_size & ct_le((uint32_t)mac_size, rot);
    for (int32_t k = 0; k < mac_size; k++) {
        uint32_t index = rot + (uint32_t)k;
        index -= (uint32_t)mac_size & ct_le((uint32_t)mac_size, index);
        uint8_t v = 0;
        for (int32_t j = 0; j < mac_size; j++)
            v |= rotated[j] & (uint8_t)ct_is_zero((uint32_t)j ^ index);
        out[k] = v;
    }
    Bytes_Wipe(rotated, sizeof rotated);
}

}  // namespace

int SslCbc_Check(SslCipherState *s, uint64_t sequence, const uint8_t header[5], const uint8_t *data, int32_t length,
                 int32_t *data_length)
{
    const int32_t mac_size = s->mac_size;
    const int32_t block = s->block;
    uint8_t mac[HASH_MAX_DIGEST];
    *data_length = 0;
    if (length < mac_size + 1 || length < block || mac_size > HASH_MAX_DIGEST)
        return 0;  // public lengths, checked by the caller already
    const int32_t room = length - mac_size - 1;  // the most padding bytes there can be
    const uint32_t p = data[length - 1];
    uint32_t good = ct_le(p, (uint32_t)room);
    if (s->minor == 0) {
        // SSL 3.0 padding bytes are arbitrary; only their count is bounded.
        good &= ct_le(p + 1, (uint32_t)block);
    } else {
        int32_t check = room < MAX_PADDING_CHECK - 1 ? room : MAX_PADDING_CHECK - 1;
        uint32_t bad = 0;
        for (int32_t i = 1; i <= check; i++)
            bad |= ct_le(ct_hide((uint32_t)i), p) & (data[length - 1 - i] ^ p);
        good &= ct_is_zero(bad);
    }
    const int32_t padding = (int32_t)(good & p);
    const int32_t n = room - padding;
    if (mac_size > 0) {
        // The MAC over n secret bytes and the received MAC at a secret
        // place, both without a branch or an address that depends on n.
        const int32_t n_min = room > MAX_PADDING_CHECK - 1 ? room - (MAX_PADDING_CHECK - 1) : 0;
        uint8_t received[HASH_MAX_DIGEST];
        record_mac_ct(s, sequence, header[0], header[1], header[2], data, (uint32_t)n, n_min, room, mac);
        copy_mac_ct(data, (uint32_t)n, n_min, room, mac_size, received);
        good &= (uint32_t)0 - (uint32_t)AesGcm_SameBytes(mac, received, (size_t)mac_size);
        Bytes_Wipe(mac, sizeof mac);
        Bytes_Wipe(received, sizeof received);
    }
    *data_length = n;
    return (int)(good & 1);
}
