// ssl_suites_test.cpp: the suite, cipher and MAC tables (their own
// consistency and the registered numbers against Python's ssl module's
// names), the offer lists by version and weak-suite setting, and the
// lookups of a ServerHello's suite.
#include <gtest/gtest.h>

#include "engine/tls/crypto/hash.h"
#include "engine/tls/ssl_keys.h"
#include "engine/tls/ssl_suites.h"

#include "../crypto/crypto_oracle.h"

namespace {

TEST(SslSuites, TablesAreConsistent) { EXPECT_EQ(1, SslSuite_CheckTables()); }

// A suite constant is itself the row number in the suite table, and the cipher and MAC lookups
// take that same number, so a row inserted or moved in the table without its constant shows up
// here as wrong ids or sizes.
TEST(SslSuites, RowsGiveTheirSizes)
{
    struct Row {
        uint32_t suite;
        uint8_t high, low;
        uint32_t kx, auth;
        // All in bytes. A GCM row has no MAC, since its 16-byte tag authenticates the record, and
        // its 12-byte nonce is split into 4 bytes of iv from the key block and 8 explicit ones
        // sent with each record. Stream and GCM ciphers have block 1, so nothing is padded.
        int32_t key, iv, block, mac, explicit_nonce, tag;
        // The hash of the TLS 1.2 key derivation: SHA-384 for the two AES-256 GCM rows, SHA-256
        // for the rest, the older CBC and RC4 suites included.
        uint32_t prf;
    } rows[] = {
        {SSL_SUITE_RSA_3DES_SHA, 0x00, 0x0A, SSL_KX_RSA, SSL_AUTH_RSA, 24, 8, 8, 20, 0, 0, HASH_SHA256},
        {SSL_SUITE_RSA_AES_128_SHA, 0x00, 0x2F, SSL_KX_RSA, SSL_AUTH_RSA, 16, 16, 16, 20, 0, 0, HASH_SHA256},
        {SSL_SUITE_RSA_RC4_128_MD5, 0x00, 0x04, SSL_KX_RSA, SSL_AUTH_RSA, 16, 0, 1, 16, 0, 0, HASH_SHA256},
        {SSL_SUITE_ECDHE_ECDSA_AES_128_GCM, 0xC0, 0x2B, SSL_KX_ECDHE, SSL_AUTH_ECDSA, 16, 4, 1, 0, 8, 16, HASH_SHA256},
        {SSL_SUITE_ECDHE_RSA_AES_128_GCM, 0xC0, 0x2F, SSL_KX_ECDHE, SSL_AUTH_RSA, 16, 4, 1, 0, 8, 16, HASH_SHA256},
        {SSL_SUITE_ECDHE_ECDSA_AES_256_GCM, 0xC0, 0x2C, SSL_KX_ECDHE, SSL_AUTH_ECDSA, 32, 4, 1, 0, 8, 16, HASH_SHA384},
        {SSL_SUITE_ECDHE_RSA_AES_256_GCM, 0xC0, 0x30, SSL_KX_ECDHE, SSL_AUTH_RSA, 32, 4, 1, 0, 8, 16, HASH_SHA384},
    };
    for (const Row &r : rows) {
        const CipherSuite *s = SslSuite_Get(r.suite);
        const SslCipherDescriptor *d = SslSuite_Cipher(r.suite);
        EXPECT_EQ(0, s->id[0]) << s->name;
        EXPECT_EQ(r.high, s->id[1]) << s->name;
        EXPECT_EQ(r.low, s->id[2]) << s->name;
        EXPECT_EQ(r.kx, s->key_exchange) << s->name;
        EXPECT_EQ(r.auth, s->authentication) << s->name;
        EXPECT_EQ(r.key, d->key_material) << s->name;
        EXPECT_EQ(r.iv, d->iv) << s->name;
        EXPECT_EQ(r.block, d->block) << s->name;
        EXPECT_EQ(r.mac, SslSuite_Mac(r.suite)->size) << s->name;
        EXPECT_EQ(r.explicit_nonce, d->explicit_nonce) << s->name;
        EXPECT_EQ(r.tag, d->tag) << s->name;
        EXPECT_EQ(r.prf, s->prf_hash) << s->name;
    }
    // Out of range: row 0, no cipher and no MAC.
    EXPECT_EQ(SslSuite_Get(SSL_SUITE_COUNT), SslSuite_Get(SSL_SUITE_NONE));
    // The result is dereferenced directly, so a number past the table must still give a row, never
    // null.
    EXPECT_EQ(0, SslSuite_Mac(999)->size);
}

// The suite numbers against OpenSSL's own table: the registered name of
// every TLS row (RFC names) and its two bytes.
TEST(SslSuites, NumbersAgreeWithOpenssl)
{
    // The cipher string adds the suites the default list leaves out, such as the NULL ones, and
    // security level 0 keeps the weak ones from being filtered. If openssl cannot run, the listing
    // is empty and the test stops at the next line.
    std::string listing = crypto_oracle::run("openssl ciphers -V -stdname 'ALL:COMPLEMENTOFALL:@SECLEVEL=0' 2>/dev/null");
    ASSERT_FALSE(listing.empty());
    int checked = 0;
    for (uint32_t k = 1; k < SSL_SUITE_COUNT; k++) {
        const CipherSuite *s = SslSuite_Get(k);
        if (s->id[0] != 0)
            continue;  // SSL 2.0 specs
        // Upper-case hex as the -V listing prints it, for example 0xC0,0x2F: nine characters and
        // the terminator.
        char code[16];
        std::snprintf(code, sizeof code, "0x%02X,0x%02X", s->id[1], s->id[2]);
        size_t at = listing.find(code);
        if (at == std::string::npos)
            continue;  // suites this OpenSSL no longer builds
        size_t end = listing.find('\n', at);
        std::string line = listing.substr(at, end - at);
        // The spaces on both sides make the whole name match; without them a name ending in _SHA
        // would also be found inside one ending in _SHA256.
        EXPECT_NE(std::string::npos, line.find(std::string(" ") + s->name + " ")) << line;
        checked++;
    }
    // Rows that openssl does not list are skipped, so without this floor the test could pass
    // having compared nothing.
    EXPECT_GE(checked, 8);  // at least the AES, Camellia and GCM suites
}

TEST(SslSuites, OfferListsFollowVersionsAndTheWeakSetting)
{
    uint32_t list[SSL_OFFER_ROOM];
    struct Row {
        uint32_t versions;
        int weak;
        // Row numbers of the suite table in the order offered, so a change of preference fails
        // too. 20 to 23 appear only with TLS 1.2; 9 to 15 need both the weak setting and SSL 3.0
        // or TLS 1.0.
        std::vector<uint32_t> want;
    } rows[] = {
        {SSL_ALLOW_TLS12, 0, {20, 21, 22, 23, 16, 17, 18, 19}},
        {SSL_ALLOW_TLS12, 1, {20, 21, 22, 23, 16, 17, 18, 19}},  // weak only with SSL 3.0 or TLS 1.0
        {SSL_ALLOW_TLS12 | SSL_ALLOW_TLS11, 1, {20, 21, 22, 23, 16, 17, 18, 19}},
        {SSL_ALLOW_TLS12 | SSL_ALLOW_TLS10, 0, {20, 21, 22, 23, 16, 17, 18, 19}},
        {SSL_ALLOW_TLS12 | SSL_ALLOW_TLS10, 1, {20, 21, 22, 23, 16, 17, 18, 19, 12, 13, 14, 15, 9, 10, 11}},
        {SSL_ALLOW_SSL3, 1, {16, 17, 18, 19, 12, 13, 14, 15, 9, 10, 11}},
        {SSL_ALLOW_SSL2, 1, {}},
        {0, 1, {}},
    };
    for (const Row &r : rows) {
        int n = SslSuite_BuildOfferList(r.versions, r.weak, list, SSL_OFFER_ROOM);
        EXPECT_EQ(r.want, std::vector<uint32_t>(list, list + n)) << r.versions << " weak " << r.weak;
        for (int k = 0; k < n; k++) {
            EXPECT_NE(0u, SslSuite_Get(list[k])->cipher) << "NULL offered";
            if (SslSuite_IsWeak(list[k]))
                EXPECT_TRUE(r.weak && (r.versions & (SSL_ALLOW_SSL3 | SSL_ALLOW_TLS10)));
        }
    }
    // Room is respected.
    EXPECT_EQ(3, SslSuite_BuildOfferList(SSL_ALLOW_TLS12, 0, list, 3));
}

TEST(SslSuites, ServerHelloSuiteLookup)
{
    uint32_t list[SSL_OFFER_ROOM];
    int n = SslSuite_BuildOfferList(SSL_ALLOW_TLS12 | SSL_ALLOW_TLS10, 1, list, SSL_OFFER_ROOM);
    struct Row {
        uint8_t high, low;
        // The lookup answers with either a table row or an error code in one int32_t.
        int32_t want;
    } rows[] = {
        {0x00, 0x01, SSL_ERROR_SUITE_NOT_OFFERED},  // NULL-MD5: in the table, never offered
        {0x00, 0x02, SSL_ERROR_SUITE_NOT_OFFERED},
        {0x00, 0x0A, SSL_SUITE_RSA_3DES_SHA},
        {0xC0, 0x30, SSL_SUITE_ECDHE_RSA_AES_256_GCM},
        {0xC0, 0x2B, SSL_SUITE_ECDHE_ECDSA_AES_128_GCM},
        {0x00, 0x00, SSL_ERROR_SUITE_NOT_OFFERED},
        {0x00, 0x80, SSL_ERROR_SUITE_NOT_OFFERED},  // an SSL 2.0 spec's last bytes
        {0xC0, 0x31, SSL_ERROR_SUITE_NOT_OFFERED},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.want, SslSuite_FindOffered(list, n, r.high, r.low)) << (int)r.high << " " << (int)r.low;
    // SSL 2.0 specs are looked up by all three bytes and without an offer list. The first is row 6
    // of the table; the second ends in 00 80 like a known spec but differs in its first byte.
    const uint8_t des3[3] = {0x07, 0x00, 0xC0}, unknown[3] = {0x08, 0x00, 0x80};
    EXPECT_EQ(6, SslSuite_FindOffered2(des3));
    EXPECT_EQ(SSL_ERROR_SUITE_NOT_OFFERED, SslSuite_FindOffered2(unknown));
    // An SSL 2.0-compatible hello with the weak suites: 11 + 6 specs of 3
    // bytes.
    int n3 = SslSuite_BuildOfferList(SSL_ALLOW_SSL3 | SSL_ALLOW_TLS10, 1, list, SSL_OFFER_ROOM);
    // The list now holds 16 to 19, 12 to 15 and 9 to 11, which is 11 suites, so 3 * (11 + 6) = 51.
    // Building it overwrote the earlier list, so n no longer describes its contents.
    EXPECT_EQ(51, 3 * (n3 + SSL2_OFFER_COUNT));
}

TEST(SslSuites, VersionsASuiteRunsUnder)
{
    struct Row {
        uint32_t suite;
        bool ssl3, tls10, tls11, tls12;
    } rows[] = {
        {SSL_SUITE_ECDHE_RSA_AES_128_GCM, false, false, false, true},
        {SSL_SUITE_RSA_AES_128_SHA, true, true, true, true},
        {SSL_SUITE_RSA_EXPORT_RC4_40_MD5, true, true, false, false},
        {SSL_SUITE_NONE, false, false, false, false},
        {1, false, false, false, false},  // an SSL 2.0 spec
    };
    for (const Row &r : rows) {
        // The second argument is the minor version byte: 0 for SSL 3.0 up to 3 for TLS 1.2. GCM
        // suites need 3, and export suites end at 1.
        EXPECT_EQ(r.ssl3, SslSuite_UsableWith(r.suite, 0)) << r.suite;
        EXPECT_EQ(r.tls10, SslSuite_UsableWith(r.suite, 1)) << r.suite;
        EXPECT_EQ(r.tls11, SslSuite_UsableWith(r.suite, 2)) << r.suite;
        EXPECT_EQ(r.tls12, SslSuite_UsableWith(r.suite, 3)) << r.suite;
    }
}

}  // namespace
