// record_constant_time_probe.cpp: run under valgrind's memcheck, shows that
// the check of a decrypted CBC record (padding bytes, the MAC over a secret
// data length, the received MAC at a secret place, the comparison) takes no
// branch and reads no address that depends on the record's content.
//
// The decrypted record is marked undefined; memcheck then reports every
// conditional jump and every memory index computed from it. The one result
// and the data length are marked defined again before this program looks
// at them. Cases: TLS (HMAC) and SSL 3.0 MACs with SHA-1 and MD5, padding
// of 0 to 255 bytes, right and wrong padding bytes and MACs.
//
// Built without sanitizers and optimised, like constant_time_probe. Exit
// status 0 when every result was right; memcheck's --error-exitcode turns
// a report into a failure.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/tls/crypto/bytes.h"
#include "engine/tls/crypto/hash.h"
#include "engine/tls/ssl_cbc.h"

namespace {

int failures = 0;

void expect(bool ok, const char *what, int pad)
{
    if (!ok) {
        std::fprintf(stderr, "record_constant_time_probe: %s (padding %d)\n", what, pad);
        failures++;
    }
}

// Keys a cipher state's MAC the way the record layer does.
void key_mac(SslCipherState *s, uint32_t hash, uint16_t minor, const uint8_t *secret, int32_t length)
{
    std::memset(s, 0, sizeof *s);
    s->minor = minor;
    s->block = 16;
    if (!Hash_Select(&s->hash, hash))
        return;
    s->mac_size = s->hash.digest_size;
    if (minor >= 1) {
        if (!Hmac_Init(&s->hmac, hash, secret, length))
            s->mac_size = 0;
        return;
    }
    uint8_t pad[48];
    const int pad_length = hash == HASH_MD5 ? 48 : 40;
    HashContextArea *areas[2] = {&s->ssl3_inner, &s->ssl3_outer};
    for (int k = 0; k < 2; k++) {
        std::memset(pad, k ? 0x5c : 0x36, sizeof pad);
        s->hash.init(&s->hash.context);
        s->hash.update(&s->hash.context, secret, (uint32_t)length);
        s->hash.update(&s->hash.context, pad, (uint32_t)pad_length);
        std::memcpy(areas[k], &s->hash.context, sizeof s->hash.context);
    }
}

// The MAC of a record, computed plainly (public data here).
void plain_mac(SslCipherState *s, uint64_t sequence, const uint8_t *header, const uint8_t *data, int32_t n,
               uint8_t *out)
{
    uint8_t mac_header[13];
    Bytes_StoreBe64(mac_header, sequence);
    mac_header[8] = header[0];
    HashDescriptor *d = &s->hash;
    uint8_t inner[HASH_MAX_DIGEST];
    int header_length;
    if (s->minor >= 1) {
        mac_header[9] = header[1];
        mac_header[10] = header[2];
        mac_header[11] = (uint8_t)(n >> 8);
        mac_header[12] = (uint8_t)n;
        header_length = 13;
        std::memcpy(&d->context, &s->hmac.inner, sizeof d->context);
    } else {
        mac_header[9] = (uint8_t)(n >> 8);
        mac_header[10] = (uint8_t)n;
        header_length = 11;
        std::memcpy(&d->context, &s->ssl3_inner, sizeof d->context);
    }
    d->update(&d->context, mac_header, (uint32_t)header_length);
    d->update(&d->context, data, (uint32_t)n);
    d->final(&d->context, inner);
    std::memcpy(&d->context, s->minor >= 1 ? &s->hmac.outer : &s->ssl3_outer, sizeof d->context);
    d->update(&d->context, inner, (uint32_t)d->digest_size);
    d->final(&d->context, out);
}

void probe(uint32_t hash, uint16_t minor)
{
    uint8_t secret[20];
    for (int k = 0; k < 20; k++)
        secret[k] = (uint8_t)(k * 11 + 5);
    SslCipherState s;
    key_mac(&s, hash, minor, secret, hash == HASH_MD5 ? 16 : 20);
    const uint8_t header[5] = {23, 3, (uint8_t)minor, 0, 0};
    const int pads[] = {0, 1, 15, 16, 31, 100, 255};
    for (int pad : pads) {
        if (minor == 0 && pad >= s.block)
            continue;
        for (int variant = 0; variant < 3; variant++) {  // right, padding byte wrong, MAC wrong
            if (variant == 1 && (pad == 0 || minor == 0))
                continue;
            // Data so that data + MAC + padding + length byte fill blocks,
            // with a few blocks of data before.
            int32_t n = 64 + (16 - (s.mac_size + pad + 1) % 16) % 16;
            int32_t length = n + s.mac_size + pad + 1;
            std::vector<uint8_t> record((size_t)length);
            for (int32_t k = 0; k < n; k++)
                record[(size_t)k] = (uint8_t)(k * 7 + pad);
            plain_mac(&s, 9, header, record.data(), n, record.data() + n);
            std::memset(record.data() + n + s.mac_size, pad, (size_t)pad + 1);
            if (variant == 1)
                record[(size_t)(n + s.mac_size + pad / 2)] ^= 4;
            if (variant == 2)
                record[(size_t)n + 3] ^= 1;
            VALGRIND_MAKE_MEM_UNDEFINED(record.data(), record.size());
            int32_t got_n = -1;
            int ok = SslCbc_Check(&s, 9, header, record.data(), length, &got_n);
            VALGRIND_MAKE_MEM_DEFINED(&ok, sizeof ok);
            VALGRIND_MAKE_MEM_DEFINED(&got_n, sizeof got_n);
            VALGRIND_MAKE_MEM_DEFINED(record.data(), record.size());
            expect(ok == (variant == 0), variant == 0 ? "a right record refused" : "a wrong record accepted", pad);
            if (variant == 0)
                expect(got_n == n, "data length", pad);
        }
    }
    Bytes_Wipe(&s, sizeof s);
}

}  // namespace

int main()
{
    for (uint16_t minor : {0, 1, 3}) {
        probe(HASH_SHA1, minor);
        probe(HASH_MD5, minor);
    }
    return failures ? 1 : 0;
}
