// ssl_client_server_auth.cpp: what the server sends after its hello. Its
// Certificate chain is kept, its leaf's key checked against the suite and
// the path built from it verified (the certificate store for the host, the
// context's extra check and chain-length limit); ServerKeyExchange's ECDHE
// point is checked and its signature
// verified with the leaf's key; at ServerHelloDone the chain's open flags
// are put to the user, or refuse the chain when no one can be asked.
#include <cstring>

#include "engine/base/dates.h"
#include "engine/tls/crypto/bytes.h"
#include "engine/tls/crypto/hash.h"
#include "engine/tls/crypto/rsa.h"
#include "engine/tls/crypto/x25519.h"
#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/ssl_client_internal.h"

namespace {

static_assert((int32_t)SSL_CHAIN_MAX <= (int32_t)CHAIN_PATH_MAX, "every certificate kept is considered for the path");

enum : int32_t {
    EC_CURVE_NAMED = 3,
    RSA_MAX_BYTES = RSA_MAX_MODULUS_BITS / 8,
};

SslHandshake *hs(SslConnection *c) { return c->handshake; }

// The server's path (indices into its chain) verified against the
// certificate store for the host. Without a time every certificate counts
// as outside its validity.
uint32_t verify_with_store(SslConnection *c, const int32_t *path, int32_t count)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    if (!SslClient_OpenStore(h))
        return CHAIN_STORE_FAILED;
    DateTime now = {0, 0};
    const bool have_time = SslClient_CalendarNow(x, &now);
    CertList *list = CertList_New(CERT_LIST_SERVER);
    if (!list)
        return CHAIN_NO_MEMORY;
    for (int32_t k = 0; k < count; k++) {
        if (CertList_AddDer(list, h->chain.der[path[k]], h->chain.length[path[k]], 0) < 0) {
            CertList_Free(list);
            return CHAIN_NO_MEMORY;
        }
    }
    uint32_t flags = CertStore_VerifyServerChain(&h->store, list, x->chain_options, h->host, have_time ? &now : nullptr);
    CertList_Free(list);
    return flags;
}

}  // namespace

int32_t SslClient_JudgeChain(SslConnection *c, int32_t *description, int32_t *error)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    // Refused outright: no one is asked, and no earlier answer counts.
    uint32_t refused = h->chain_flags & CHAIN_REFUSED_ALWAYS;
    if (!refused) {
        const uint32_t open = h->chain_flags & ~h->accepted_flags;
        if (!open) {
            c->status |= SSL_STATUS_CERT_ACCEPTED;
            return SSL_OK;
        }
        if (x->server_question) {
            if (!x->server_question(c, open, &h->chain, x->server_question_argument))
                return SSL_ERROR_NO_MEMORY;
            c->status |= SSL_STATUS_WAITING_USER;
            return SSL_WOULD_BLOCK;
        }
        refused = open;   // no one to ask: flags not accepted before reject the chain
    }
    Ssl_VerdictAlert(refused, description, error);
    return SSL_ERROR;
}

namespace {

// After ServerHelloDone: the server-certificate question, or a verdict
// without one.
int32_t server_done(SslConnection *c)
{
    hs(c)->slot = -1;
    c->state = (c->status & SSL_STATUS_CERT_REQUESTED) ? SSL_STATE_CHOOSE_CLIENT_CHAIN : SSL_STATE_PRE_MASTER;
    int32_t description, error;
    switch (SslClient_JudgeChain(c, &description, &error)) {
    case SSL_OK: case SSL_WOULD_BLOCK:
        return SSL_WOULD_BLOCK;
    case SSL_ERROR_NO_MEMORY:
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    default:
        return SslClient_Alert(c, description, error);
    }
}

// The hash and algorithm word of a signature scheme for the leaf's key;
// false for a scheme not offered or not fitting the key.
bool scheme_algorithm(const Certificate *leaf, uint16_t scheme, uint32_t *algorithm, CertSigParams *params)
{
    std::memset(params, 0, sizeof *params);
    const int32_t kind = leaf->key_kind;
    // In TLS 1.2 an ECDSA scheme names the hash only, whatever the key's
    // curve: servers sign over SHA-256 with a P-384 key.
    const bool ec = kind == CERT_KEY_EC_P256 || kind == CERT_KEY_EC_P384;
    switch (scheme) {
    case SSL_SCHEME_ECDSA_P256_SHA256: *algorithm = DER_ALG_ECDSA | HASH_SHA256; return ec;
    case SSL_SCHEME_ECDSA_P384_SHA384: *algorithm = DER_ALG_ECDSA | HASH_SHA384; return ec;
    case SSL_SCHEME_RSA_PKCS1_SHA256: *algorithm = DER_ALG_RSA | HASH_SHA256; return kind == CERT_KEY_RSA;
    case SSL_SCHEME_RSA_PKCS1_SHA384: *algorithm = DER_ALG_RSA | HASH_SHA384; return kind == CERT_KEY_RSA;
    case SSL_SCHEME_RSA_PKCS1_SHA512: *algorithm = DER_ALG_RSA | HASH_SHA512; return kind == CERT_KEY_RSA;
    case SSL_SCHEME_RSA_PSS_SHA256:
    case SSL_SCHEME_RSA_PSS_SHA384:
    case SSL_SCHEME_RSA_PSS_SHA512: {
        static const uint32_t hashes[3] = {HASH_SHA256, HASH_SHA384, HASH_SHA512};
        static const int32_t sizes[3] = {32, 48, 64};
        int k = scheme - SSL_SCHEME_RSA_PSS_SHA256;
        *algorithm = DER_ALG_RSA_PSS | hashes[k];
        params->hash = params->mgf_hash = hashes[k];
        params->salt_length = sizes[k];
        return kind == CERT_KEY_RSA;
    }
    default: return false;
    }
}

}  // namespace

// The time certificates are checked against: the context's calendar, else
// the host clock; false when neither gives one.
bool SslClient_CalendarNow(SslContext *x, DateTime *now)
{
    if (x->calendar && x->calendar(now, x->calendar_argument))
        return true;
    return Date_Now(now) != 0;
}

// Opens the connection's store session at its first use: false when the
// providers refuse.
bool SslClient_OpenStore(SslHandshake *h)
{
    if (h->store.flags & CERT_STORE_OPEN)
        return true;
    return h->store.providers && CertStore_Open(&h->store, CERT_OPEN_READ) == CERT_STORE_OK;
}

uint32_t SslClient_CheckChain(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    // Servers send intermediates out of order, and extra certificates
    // beside them: the path is built from what was sent.
    int32_t path[SSL_CHAIN_MAX];
    const int32_t count = CertChain_BuildPath(h->chain.der, h->chain.length, h->chain.count, path);
    if (count < 0)
        return CHAIN_NO_MEMORY;
    uint32_t flags = verify_with_store(c, path, count);
    if (x->chain_check)
        flags |= x->chain_check(&h->chain, h->host, x->chain_check_argument);
    if (x->chain_limit > 0 && count > x->chain_limit)
        flags |= CHAIN_NO_ROOT;
    return flags;
}

int32_t SslClient_StateReadCertificate(SslConnection *c)
{
    int32_t r = SslClient_ReadHandshake(c);
    if (r != SSL_OK)
        return r;
    if (hs(c)->message_type != SSL_CERTIFICATE)
        return SslClient_Alert(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
    c->state = SSL_STATE_CERTIFICATE;
    return SSL_WOULD_BLOCK;
}

int32_t SslClient_StateCertificate(SslConnection *c)
{
    SslHandshake *h = hs(c);
    const uint8_t *p = SslClient_MessageBody(c);
    const int32_t n = h->message_length;
    if (n < 3 || Bytes_LoadBe24(p) != n - 3)
        return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    Heap_Free(h->chain_copy);
    h->chain_copy = static_cast<uint8_t *>(Heap_Alloc(n > 0 ? n : 1));
    if (!h->chain_copy)
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    std::memcpy(h->chain_copy, p, (size_t)n);
    h->chain_copy_length = n;
    h->chain.count = 0;
    int32_t at = 3;
    while (at < n) {
        if (n - at < 3)
            return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        int32_t length = Bytes_LoadBe24(h->chain_copy + at);
        if (length == 0 || length > n - at - 3)
            return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        if (h->chain.count == SSL_CHAIN_MAX)
            return SslClient_Alert(c, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_CHAIN);
        h->chain.der[h->chain.count] = h->chain_copy + at + 3;
        h->chain.length[h->chain.count] = length;
        h->chain.count++;
        at += 3 + length;
    }
    if (h->chain.count == 0)
        return SslClient_Alert(c, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_UNEXPECTED);
    if (h->leaf)
        Cert_Free(h->leaf);
    h->leaf = Cert_New(0);
    if (!h->leaf)
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    if (Cert_Parse(h->leaf, h->chain.der[0], h->chain.length[0]) != 0)
        return SslClient_Alert(c, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_KEY);
    // The leaf's key must fit the suite's authentication.
    const CipherSuite *s = SslSuite_Get(c->pending_suite);
    const int32_t kind = h->leaf->key_kind;
    const bool rsa = kind == CERT_KEY_RSA;
    const bool ec = kind == CERT_KEY_EC_P256 || kind == CERT_KEY_EC_P384;
    if ((s->authentication == SSL_AUTH_RSA && !rsa) || (s->authentication == SSL_AUTH_ECDSA && !ec))
        return SslClient_Alert(c, SSL_ALERT_HANDSHAKE_FAILURE, SSL_ERROR_KEY);
    h->chain_flags = SslClient_CheckChain(c);
    // A full handshake verifies afresh: what was accepted before counts only
    // for this very certificate on this server.
    h->accepted_flags = SslClient_AcceptedBefore(c);
    if (h->chain_flags & CHAIN_NO_MEMORY)
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    if (h->chain_flags & CHAIN_STORE_FAILED)
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_CHAIN);
    SslClient_ConsumeMessage(c);
    c->state = SSL_STATE_READ_SERVER_MESSAGE;
    return SSL_WOULD_BLOCK;
}

int32_t SslClient_StateReadServerMessage(SslConnection *c)
{
    SslHandshake *h = hs(c);
    int32_t r = SslClient_ReadHandshake(c);
    if (r != SSL_OK)
        return r;
    const int32_t type = h->message_type;
    const CipherSuite *s = SslSuite_Get(c->pending_suite);
    if (type == SSL_SERVER_KEY_EXCHANGE && c->state == SSL_STATE_READ_SERVER_MESSAGE &&
        s->key_exchange == SSL_KX_ECDHE) {
        c->state = SSL_STATE_SERVER_KEY_EXCHANGE;
        return SSL_WOULD_BLOCK;
    }
    if (s->key_exchange == SSL_KX_ECDHE && h->group == 0 && type != SSL_SERVER_KEY_EXCHANGE)
        return SslClient_Alert(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
    if (type == SSL_CERTIFICATE_REQUEST && c->state != SSL_STATE_READ_AFTER_REQUEST) {
        c->state = SSL_STATE_CERTIFICATE_REQUEST;
        return SSL_WOULD_BLOCK;
    }
    if (type == SSL_SERVER_HELLO_DONE) {
        if (h->message_length != 0)
            return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        SslClient_ConsumeMessage(c);
        return server_done(c);
    }
    return SslClient_Alert(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
}

int32_t SslClient_StateServerKeyExchange(SslConnection *c)
{
    SslHandshake *h = hs(c);
    const uint8_t *p = SslClient_MessageBody(c);
    const int32_t n = h->message_length;
    if (n < 4 || p[0] != EC_CURVE_NAMED)
        return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    const uint16_t group = Bytes_LoadBe16(p + 1);
    const int32_t point_length = p[3];
    if (4 + point_length > n)
        return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    const uint8_t *point = p + 4;
    if (group == SSL_GROUP_X25519) {
        if (point_length != X25519_SIZE)
            return SslClient_Alert(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_UNEXPECTED);
    } else if (group == SSL_GROUP_SECP256R1 || group == SSL_GROUP_SECP384R1) {
        if (Ec_CheckPoint(SslClient_GroupCurve(group), point, point_length) != 0)
            return SslClient_Alert(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_UNEXPECTED);
    } else {
        return SslClient_Alert(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_UNEXPECTED);
    }
    const int32_t params_length = 4 + point_length;
    const uint8_t *q = p + params_length;
    int32_t left = n - params_length;
    uint16_t scheme = 0;
    if (c->minor >= 3) {
        if (left < 2)
            return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        scheme = Bytes_LoadBe16(q);
        q += 2;
        left -= 2;
    }
    if (left < 2 || Bytes_LoadBe16(q) != left - 2)
        return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    const uint8_t *signature = q + 2;
    const int32_t signature_length = left - 2;
    // The signed bytes: both randoms and the parameters.
    uint8_t signed_bytes[2 * SSL_RANDOM_BYTES + 4 + EC_MAX_POINT_BYTES];
    std::memcpy(signed_bytes, c->client_random, SSL_RANDOM_BYTES);
    std::memcpy(signed_bytes + SSL_RANDOM_BYTES, c->server_random, SSL_RANDOM_BYTES);
    std::memcpy(signed_bytes + 2 * SSL_RANDOM_BYTES, p, (size_t)params_length);
    const int32_t signed_length = 2 * SSL_RANDOM_BYTES + params_length;
    bool good = false;
    if (c->minor >= 3) {
        uint32_t algorithm = 0;
        CertSigParams params;
        bool offered = false;
        for (uint16_t s : kSslSchemes)
            offered = offered || s == scheme;
        if (offered && scheme_algorithm(h->leaf, scheme, &algorithm, &params))
            good = Cert_VerifySigned(h->leaf, algorithm, &params, signed_bytes, signed_length, signature,
                                     signature_length) == CERT_SIGNATURE_OK;
    } else if (h->leaf->key_kind == CERT_KEY_RSA) {
        // MD5 and SHA-1 of the signed bytes under PKCS #1 block type 1.
        uint8_t digest[SSL3_FINISHED_BYTES], out[RSA_MAX_BYTES];
        int32_t out_length = 0;
        Hash_Compute(HASH_MD5, signed_bytes, (uint32_t)signed_length, digest);
        Hash_Compute(HASH_SHA1, signed_bytes, (uint32_t)signed_length, digest + 16);
        good = Rsa_RecoverPkcs1(&h->leaf->public_key, signature, signature_length, out, &out_length) == 0 &&
               out_length == SSL3_FINISHED_BYTES && std::memcmp(out, digest, SSL3_FINISHED_BYTES) == 0;
    } else {
        good = Cert_VerifySigned(h->leaf, DER_ALG_ECDSA | HASH_SHA1, nullptr, signed_bytes, signed_length, signature,
                                 signature_length) == CERT_SIGNATURE_OK;
    }
    if (!good)
        return SslClient_Alert(c, SSL_ALERT_DECRYPT_ERROR, SSL_ERROR_KEY);
    h->group = group;
    h->peer_point_length = point_length;
    std::memcpy(h->peer_point, point, (size_t)point_length);
    SslClient_ConsumeMessage(c);
    c->state = SSL_STATE_READ_AFTER_KEY_EXCHANGE;
    return SSL_WOULD_BLOCK;
}
