// ssl_suites.cpp: the cipher-suite, cipher and MAC tables and the offer
// lists.
#include "engine/tls/ssl_suites.h"

#include "engine/tls/crypto/cipher.h"
#include "engine/tls/crypto/hash.h"

// clang-format off
const CipherSuite CipherSuiteTable[SSL_SUITE_COUNT] = {
    {SSL_KX_NONE, SSL_AUTH_NONE, SSL_CIPHER_ID_NONE, SSL_MAC_NONE, {0x00, 0x00, 0x00}, HASH_SHA256, "NULL"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_RC4_40, SSL_MAC_MD5, {0x02, 0x00, 0x80}, HASH_SHA256, "SSL_CK_RC4_128_EXPORT40_WITH_MD5"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_RC2_40, SSL_MAC_MD5, {0x04, 0x00, 0x80}, HASH_SHA256, "SSL_CK_RC2_128_CBC_EXPORT40_WITH_MD5"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_RC4_128, SSL_MAC_MD5, {0x01, 0x00, 0x80}, HASH_SHA256, "SSL_CK_RC4_128_WITH_MD5"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_RC2_128, SSL_MAC_MD5, {0x03, 0x00, 0x80}, HASH_SHA256, "SSL_CK_RC2_128_CBC_WITH_MD5"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_DES, SSL_MAC_MD5, {0x06, 0x00, 0x40}, HASH_SHA256, "SSL_CK_DES_64_CBC_WITH_MD5"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_3DES, SSL_MAC_MD5, {0x07, 0x00, 0xC0}, HASH_SHA256, "SSL_CK_DES_192_EDE3_CBC_WITH_MD5"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_NONE, SSL_MAC_MD5, {0x00, 0x00, 0x01}, HASH_SHA256, "TLS_RSA_WITH_NULL_MD5"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_NONE, SSL_MAC_SHA1, {0x00, 0x00, 0x02}, HASH_SHA256, "TLS_RSA_WITH_NULL_SHA"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_RC4_40, SSL_MAC_MD5, {0x00, 0x00, 0x03}, HASH_SHA256, "TLS_RSA_EXPORT_WITH_RC4_40_MD5"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_RC2_40, SSL_MAC_MD5, {0x00, 0x00, 0x06}, HASH_SHA256, "TLS_RSA_EXPORT_WITH_RC2_CBC_40_MD5"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_DES_40, SSL_MAC_SHA1, {0x00, 0x00, 0x08}, HASH_SHA256, "TLS_RSA_EXPORT_WITH_DES40_CBC_SHA"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_RC4_128, SSL_MAC_MD5, {0x00, 0x00, 0x04}, HASH_SHA256, "TLS_RSA_WITH_RC4_128_MD5"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_RC4_128, SSL_MAC_SHA1, {0x00, 0x00, 0x05}, HASH_SHA256, "TLS_RSA_WITH_RC4_128_SHA"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_DES, SSL_MAC_SHA1, {0x00, 0x00, 0x09}, HASH_SHA256, "TLS_RSA_WITH_DES_CBC_SHA"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_3DES, SSL_MAC_SHA1, {0x00, 0x00, 0x0A}, HASH_SHA256, "TLS_RSA_WITH_3DES_EDE_CBC_SHA"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_AES_128, SSL_MAC_SHA1, {0x00, 0x00, 0x2F}, HASH_SHA256, "TLS_RSA_WITH_AES_128_CBC_SHA"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_AES_256, SSL_MAC_SHA1, {0x00, 0x00, 0x35}, HASH_SHA256, "TLS_RSA_WITH_AES_256_CBC_SHA"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_CAMELLIA_128, SSL_MAC_SHA1, {0x00, 0x00, 0x41}, HASH_SHA256, "TLS_RSA_WITH_CAMELLIA_128_CBC_SHA"},
    {SSL_KX_RSA, SSL_AUTH_RSA, SSL_CIPHER_ID_CAMELLIA_256, SSL_MAC_SHA1, {0x00, 0x00, 0x84}, HASH_SHA256, "TLS_RSA_WITH_CAMELLIA_256_CBC_SHA"},
    {SSL_KX_ECDHE, SSL_AUTH_ECDSA, SSL_CIPHER_ID_AES_128_GCM, SSL_MAC_NONE, {0x00, 0xC0, 0x2B}, HASH_SHA256, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
    {SSL_KX_ECDHE, SSL_AUTH_RSA, SSL_CIPHER_ID_AES_128_GCM, SSL_MAC_NONE, {0x00, 0xC0, 0x2F}, HASH_SHA256, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
    {SSL_KX_ECDHE, SSL_AUTH_ECDSA, SSL_CIPHER_ID_AES_256_GCM, SSL_MAC_NONE, {0x00, 0xC0, 0x2C}, HASH_SHA384, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"},
    {SSL_KX_ECDHE, SSL_AUTH_RSA, SSL_CIPHER_ID_AES_256_GCM, SSL_MAC_NONE, {0x00, 0xC0, 0x30}, HASH_SHA384, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"},
};

// The row number is the cipher id, so the rows must stay in the order of the SSL_CIPHER_ID_*
// values. Export rows take less from the key block than the cipher runs with: DES_40 takes 5 bytes
// and ends with an 8-byte key. Row 0 carries the export flag as well, which the code below has to
// allow for.
const SslCipherDescriptor SslCipherDescriptors[SSL_CIPHER_COUNT] = {
    {SSL_CIPHER_STREAM | SSL_CIPHER_EXPORT, CIPHER_NONE, 0, 0, 0, 1, 0, 0},
    {SSL_CIPHER_STREAM | SSL_CIPHER_EXPORT, CIPHER_RC4, 5, 16, 0, 1, 0, 0},
    {SSL_CIPHER_STREAM, CIPHER_RC4, 16, 16, 0, 1, 0, 0},
    {SSL_CIPHER_EXPORT, CIPHER_CBC | BLOCK_RC2, 5, 16, 8, 8, 0, 0},
    {0, CIPHER_CBC | BLOCK_RC2, 16, 16, 8, 8, 0, 0},
    {SSL_CIPHER_EXPORT, CIPHER_CBC | BLOCK_DES, 5, 8, 8, 8, 0, 0},
    {0, CIPHER_CBC | BLOCK_DES, 8, 8, 8, 8, 0, 0},
    {0, CIPHER_CBC | BLOCK_DES3, 24, 24, 8, 8, 0, 0},
    {0, CIPHER_CBC | BLOCK_AES, 16, 16, 16, 16, 0, 0},
    {0, CIPHER_CBC | BLOCK_AES, 32, 32, 16, 16, 0, 0},
    {0, CIPHER_CBC | BLOCK_CAMELLIA, 16, 16, 16, 16, 0, 0},
    {0, CIPHER_CBC | BLOCK_CAMELLIA, 32, 32, 16, 16, 0, 0},
    {SSL_CIPHER_AEAD, SSL_ALGORITHM_AES_GCM, 16, 16, 4, 1, 8, 16},
    {SSL_CIPHER_AEAD, SSL_ALGORITHM_AES_GCM, 32, 32, 4, 1, 8, 16},
};

// Indexed by SSL_MAC_*. Row 0, with all sizes zero, also serves the AEAD suites, whose tag size
// stands in the cipher descriptor instead.
const MacDescriptor MacDescriptorTable[SSL_MAC_COUNT] = {
    {HASH_NONE, 0, 0},
    {HASH_MD5, 16, 48},
    {HASH_SHA1, 20, 40},
};
// clang-format on

const uint32_t Ssl2OfferList[SSL2_OFFER_COUNT] = {3, 4, 5, 6, 1, 2};

// Offer order: AEAD first, then the CBC suites of AES and Camellia, then
// the weak ones in their historic order.
static const uint32_t kStrongAead[] = {SSL_SUITE_ECDHE_ECDSA_AES_128_GCM, SSL_SUITE_ECDHE_RSA_AES_128_GCM,
                                       SSL_SUITE_ECDHE_ECDSA_AES_256_GCM, SSL_SUITE_ECDHE_RSA_AES_256_GCM};
// These suites run under each of SSL 3.0 to TLS 1.2, so one list serves all four versions.
static const uint32_t kStrongCbc[] = {SSL_SUITE_RSA_AES_128_SHA, SSL_SUITE_RSA_AES_256_SHA,
                                      SSL_SUITE_RSA_CAMELLIA_128_SHA, SSL_SUITE_RSA_CAMELLIA_256_SHA};
// With these 7 entries the three lists hold 4 + 4 + 7 = 15 suites, one below SSL_OFFER_ROOM. If
// they outgrow a caller's room, the entries at the end are dropped without an error.
static const uint32_t kWeak[] = {SSL_SUITE_RSA_RC4_128_MD5,       SSL_SUITE_RSA_RC4_128_SHA,
                                 SSL_SUITE_RSA_DES_SHA,           SSL_SUITE_RSA_3DES_SHA,
                                 SSL_SUITE_RSA_EXPORT_RC4_40_MD5, SSL_SUITE_RSA_EXPORT_RC2_40_MD5,
                                 SSL_SUITE_RSA_EXPORT_DES40_SHA};

// Never returns null, so callers can read the row without a check; a bad index looks the same as
// SSL_SUITE_NONE.
const CipherSuite *SslSuite_Get(uint32_t suite)
{
    return &CipherSuiteTable[suite < SSL_SUITE_COUNT ? suite : SSL_SUITE_NONE];
}

// Indexes with the row's cipher id unchecked; SslSuite_CheckTables is what verifies that each id
// lies inside the descriptor table.
const SslCipherDescriptor *SslSuite_Cipher(uint32_t suite) { return &SslCipherDescriptors[SslSuite_Get(suite)->cipher]; }

const MacDescriptor *SslSuite_Mac(uint32_t suite) { return &MacDescriptorTable[SslSuite_Get(suite)->mac]; }

bool SslSuite_IsWeak(uint32_t suite)
{
    if (suite == SSL_SUITE_NONE || suite >= SSL_SUITE_COUNT)
        return false;
    uint32_t cipher = SslSuite_Get(suite)->cipher;
    // NULL suites use descriptor row 0, which has the export flag set, so without this return they
    // would be reported as weak.
    if (cipher == SSL_CIPHER_ID_NONE)
        return false;
    const SslCipherDescriptor *d = &SslCipherDescriptors[cipher];
    // The flag catches the 40-bit ciphers. The full-length RC4, RC2, DES and triple DES rows carry
    // no export flag and have to be named by id.
    return (d->flags & SSL_CIPHER_EXPORT) || cipher == SSL_CIPHER_ID_RC4_128 || cipher == SSL_CIPHER_ID_DES ||
           cipher == SSL_CIPHER_ID_3DES || cipher == SSL_CIPHER_ID_RC2_128;
}

// The offer list may mix suites of several versions, so this tells whether one suite fits a single
// version. With TLS 1.0 and TLS 1.2 both allowed, the list can hold suite 9 (export RC4) and suite
// 20 (AES-GCM), yet under minor 3 only the second is usable.
bool SslSuite_UsableWith(uint32_t suite, uint16_t minor)
{
    // A nonzero first id byte marks an SSL 2.0 cipher spec (rows 1 to 6), which has no 2-byte
    // suite number to use in SSL 3.0 or TLS.
    if (suite == SSL_SUITE_NONE || suite >= SSL_SUITE_COUNT || SslSuite_Get(suite)->id[0] != 0)
        return false;
    const SslCipherDescriptor *d = SslSuite_Cipher(suite);
    if (d->flags & SSL_CIPHER_AEAD)
        return minor >= 3;
    if (d->flags & SSL_CIPHER_EXPORT)
        return minor <= 1;
    return minor <= 3;
}

// Versions 0xC (TLS 1.0 and TLS 1.2) with weak set give 15 entries; SSL_ALLOW_SSL2 alone gives 0,
// as that version has its own list.
int SslSuite_BuildOfferList(uint32_t versions, int weak, uint32_t *out, int room)
{
    int n = 0;
    // Captures n by reference, so each list continues where the last one stopped and room bounds
    // them all together. A list that is too short loses its least preferred suites first.
    auto add = [&](const uint32_t *list, int count) {
        for (int k = 0; k < count && n < room; k++)
            out[n++] = list[k];
    };
    if (versions & SSL_ALLOW_TLS12)
        add(kStrongAead, (int)(sizeof kStrongAead / sizeof *kStrongAead));
    if (versions & (SSL_ALLOW_SSL3 | SSL_ALLOW_TLS10 | SSL_ALLOW_TLS11 | SSL_ALLOW_TLS12))
        add(kStrongCbc, (int)(sizeof kStrongCbc / sizeof *kStrongCbc));
    if (weak && (versions & (SSL_ALLOW_SSL3 | SSL_ALLOW_TLS10)))
        add(kWeak, (int)(sizeof kWeak / sizeof *kWeak));
    return n;
}

// Searches the offer rather than the whole table, so a suite that is known but was not offered is
// refused. Bytes 0xC0, 0x2F give 21 if that index is in the list.
int32_t SslSuite_FindOffered(const uint32_t *list, int count, uint8_t high, uint8_t low)
{
    for (int k = 0; k < count; k++) {
        const CipherSuite *s = SslSuite_Get(list[k]);
        // Row 0 has the id 0, 0, 0 and would match a suite number of 0x0000, hence the test for
        // SSL_SUITE_NONE.
        if (list[k] != SSL_SUITE_NONE && s->id[0] == 0 && s->id[1] == high && s->id[2] == low)
            return (int32_t)list[k];
    }
    return SSL_ERROR_SUITE_NOT_OFFERED;
}

int32_t SslSuite_FindOffered2(const uint8_t spec[3])
{
    for (uint32_t index : Ssl2OfferList) {
        const CipherSuite *s = SslSuite_Get(index);
        // All three bytes count: rows 1 and 3 (02 00 80 and 01 00 80) differ only in the first.
        // The spec 07 00 C0 gives index 6.
        if (s->id[0] == spec[0] && s->id[1] == spec[1] && s->id[2] == spec[2])
            return (int32_t)index;
    }
    return SSL_ERROR_SUITE_NOT_OFFERED;
}

int SslSuite_CheckTables()
{
    for (uint32_t k = 0; k < SSL_SUITE_COUNT; k++) {
        const CipherSuite *s = &CipherSuiteTable[k];
        // Must come before the descriptor lookup below, which uses the cipher id as an index.
        if (s->cipher >= SSL_CIPHER_COUNT || s->mac >= SSL_MAC_COUNT || !s->name)
            return 0;
        const SslCipherDescriptor *d = &SslCipherDescriptors[s->cipher];
        // An AEAD suite has no MAC; every other suite but row 0 has one.
        if ((d->flags & SSL_CIPHER_AEAD) ? s->mac != SSL_MAC_NONE : (k != 0 && s->mac == SSL_MAC_NONE))
            return 0;
        if (s->prf_hash != HASH_SHA256 && s->prf_hash != HASH_SHA384)
            return 0;
        // Ids must be unique, since the lookups return the first match; comparing with the earlier
        // rows covers each pair once.
        for (uint32_t j = 0; j < k; j++)
            if (CipherSuiteTable[j].id[0] == s->id[0] && CipherSuiteTable[j].id[1] == s->id[1] &&
                CipherSuiteTable[j].id[2] == s->id[2])
                return 0;
    }
    for (const SslCipherDescriptor &d : SslCipherDescriptors) {
        if (d.key_material < 0 || d.key_material > 32 || d.final_key > 32 || d.iv < 0 || d.iv > 16 || d.block < 1 ||
            d.block > 16)
            return 0;
        bool stream = (d.flags & SSL_CIPHER_STREAM) != 0, aead = (d.flags & SSL_CIPHER_AEAD) != 0;
        // The stream flag and the algorithm word state the same fact twice and must agree.
        if (stream != ((d.algorithm & CIPHER_STREAM) != 0) || ((stream || aead) && d.block != 1))
            return 0;
        // The 4 fixed bytes and the 8 carried in the record make up the 12-byte GCM nonce.
        if (aead && (d.explicit_nonce != 8 || d.tag != 16 || d.iv != 4))
            return 0;
    }
    return 1;
}
