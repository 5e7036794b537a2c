// ssl_client_client_auth.cpp: client authentication. A CertificateRequest
// keeps the server's CA names; the client chains (the context's callback,
// else the store's own chains) are narrowed to those the names answer and
// put to the user; the chosen chain, or none, is sent, and CertificateVerify
// signs the handshake so far with its key (the engine's RSA key, or the
// host's key operation for a key the host keeps).
#include <cstring>

#include "engine/base/dates.h"
#include "engine/base/handle_heap.h"
#include "engine/tls/crypto/bytes.h"
#include "engine/tls/crypto/rsa.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/ssl_client_internal.h"
#include "engine/tls/ssl_keys.h"

namespace {

SslHandshake *hs(SslConnection *c) { return c->handshake; }

// Sums (copy false) or copies (copy true) one store chain into the set:
// its certificates' DER and, for an own certificate whose key the store
// holds for the engine, the RSA key. false when the chain cannot be read.
bool take_store_chain(SslHandshake *h, CertList *list, uint32_t verification, bool copy, int64_t *used,
                      SslClientChainSet *out)
{
    const int32_t n = CertList_Length(list);
    if (n < 1 || n > SSL_CHAIN_MAX)
        return n > SSL_CHAIN_MAX;  // too long to send: left out
    SslClientChain *chain = copy ? &out->chains[out->count] : nullptr;
    if (chain)
        std::memset(chain, 0, sizeof *chain);
    for (int32_t k = 0; k < n; k++) {
        CertListEntry e;
        if (!CertList_GetEntry(list, k, &e) || !(e.flags & CERT_ENTRY_FROM_STORE))
            return false;
        StoreEntry record;
        std::memset(&record, 0, sizeof record);
        const int32_t provider = (int32_t)e.data, id = e.length;
        if (CertStore_GetRecord(&h->store, provider, id, &record) != CERT_STORE_OK)
            return false;
        // The engine's own RSA key, or the host's reference to its key.
        const bool key = k == 0 && record.key && record.key_length > 0;
        const int64_t bytes = (int64_t)record.der_length + (key ? record.key_length : 0);
        bool ok = record.der && record.der_length > 0 && *used + bytes <= SSL_CLIENT_CHAIN_BYTES;
        if (ok && chain) {
            uint8_t *at = h->client_bytes + *used;
            std::memcpy(at, record.der, (size_t)record.der_length);
            chain->der[k] = at;
            chain->length[k] = record.der_length;
            if (key) {
                std::memcpy(at + record.der_length, record.key, (size_t)record.key_length);
                chain->key = at + record.der_length;
                chain->key_length = record.key_length;
                chain->key_reference = (record.purposes & CERT_PURPOSE_ENGINE_KEY) ? 0 : 1;
            }
        }
        if (ok)
            *used += bytes;
        CertStore_ReleaseRecord(&h->store, provider, id, &record);
        if (!ok)
            return false;
    }
    if (chain) {
        chain->count = n;
        chain->verification = verification;
        out->count++;
    }
    return true;
}

// The store's own chains, verified (key usage and basic constraints, no
// host), as the set put to the user: true, or false when the store cannot
// list them or memory runs out.
bool store_client_chains(SslConnection *c, SslClientChainSet *out)
{
    SslHandshake *h = hs(c);
    out->count = 0;
    if (!SslClient_OpenStore(h))
        return false;
    CertListSet *set = nullptr;
    if (CertStore_ListClientChains(&h->store, &set) != CERT_STORE_OK || !set)
        return false;
    DateTime now = {0, 0};
    CertListSet_VerifyAll(set, 0, SslClient_CalendarNow(h->context, &now) ? &now : nullptr, &h->store);
    int32_t count = CertListSet_Length(set);
    if (count > SSL_CLIENT_CHAINS_MAX)
        count = SSL_CLIENT_CHAINS_MAX;
    bool ok = true;
    int64_t total = 0;
    for (int32_t i = 0; i < count && ok; i++)
        ok = take_store_chain(h, CertListSet_Get(i, set), 0, false, &total, out);
    if (ok && total > 0) {
        Heap_Free(h->client_bytes);
        h->client_bytes = static_cast<uint8_t *>(Heap_Alloc((size_t)total));
        ok = h->client_bytes != nullptr;
        int64_t used = 0;
        for (int32_t i = 0; i < count && ok; i++)
            ok = take_store_chain(h, CertListSet_Get(i, set), CertListSet_Flags(i, set), true, &used, out);
    }
    CertListSet_Free(set);
    if (!ok)
        out->count = 0;
    return ok;
}

// Whether a name (DER) is in the CertificateRequest's list of CA names.
bool named_ca(const SslHandshake *h, const uint8_t *name, int32_t length)
{
    for (int32_t k = 0; k + 2 <= h->ca_names_length;) {
        const int32_t n = Bytes_LoadBe16(h->ca_names + k);
        if (n > h->ca_names_length - k - 2)
            return false;
        if (n == length && std::memcmp(h->ca_names + k + 2, name, (size_t)n) == 0)
            return true;
        k += 2 + n;
    }
    return false;
}

// Whether a client chain answers the server's CA names: the issuer of one
// of its certificates, or the subject of its last, is named. -1 when a
// certificate cannot be read or memory runs out. Each certificate is read
// into a fresh record: a record keeps what an earlier parse set.
int32_t chain_named(const SslHandshake *h, const SslClientChain *chain)
{
    for (int32_t k = 0; k < chain->count; k++) {
        Certificate *cert = Cert_New(0);
        if (!cert)
            return -1;
        int32_t named = -1;
        if (Cert_Parse(cert, chain->der[k], chain->length[k]) == 0)
            named = named_ca(h, cert->issuer.name, cert->issuer.length) ||
                    (k == chain->count - 1 && named_ca(h, cert->subject.name, cert->subject.length));
        Cert_Free(cert);
        if (named != 0)
            return named;
    }
    return 0;
}

// Keeps the offered chains that answer the server's CA names (all of them
// when the server named none): false when a certificate cannot be read or
// memory runs out.
bool filter_by_ca_names(SslHandshake *h)
{
    if (h->ca_names_length <= 0)
        return true;
    int32_t kept = 0;
    for (int32_t k = 0; k < h->offered.count; k++) {
        const int32_t named = chain_named(h, &h->offered.chains[k]);
        if (named < 0)
            return false;
        if (named)
            h->offered.chains[kept++] = h->offered.chains[k];
    }
    h->offered.count = kept;
    return true;
}

}  // namespace

bool SslClient_ListClientChains(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    h->offered.count = 0;
    const bool listed = x->client_chains ? x->client_chains(c, &h->offered, x->client_chains_argument) != 0
                                         : store_client_chains(c, &h->offered);
    if (!listed || h->offered.count < 0 || h->offered.count > SSL_CLIENT_CHAINS_MAX) {
        h->offered.count = 0;
        return false;
    }
    for (int32_t k = 0; k < h->offered.count; k++) {
        if (h->offered.chains[k].count < 1 || h->offered.chains[k].count > SSL_CHAIN_MAX) {
            h->offered.count = 0;
            return false;
        }
    }
    return true;
}

int32_t SslClient_StateCertificateRequest(SslConnection *c)
{
    SslHandshake *h = hs(c);
    const uint8_t *p = SslClient_MessageBody(c);
    const int32_t n = h->message_length;
    // Certificate types, then (TLS 1.2) signature schemes, then CA names.
    if (n < 1 || 1 + p[0] > n)
        return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    int32_t at = 1 + p[0];
    if (c->minor >= 3) {
        if (n - at < 2 || Bytes_LoadBe16(p + at) % 2 != 0 || Bytes_LoadBe16(p + at) > n - at - 2)
            return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        at += 2 + Bytes_LoadBe16(p + at);
    }
    if (n - at < 2 || Bytes_LoadBe16(p + at) != n - at - 2)
        return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    for (int32_t k = at + 2; k < n;) {
        if (n - k < 2 || Bytes_LoadBe16(p + k) > n - k - 2)
            return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        k += 2 + Bytes_LoadBe16(p + k);
    }
    Heap_Free(h->ca_names);
    h->ca_names = nullptr;
    h->ca_names_length = n - at - 2;
    if (h->ca_names_length > 0) {
        h->ca_names = static_cast<uint8_t *>(Heap_Alloc(h->ca_names_length));
        if (!h->ca_names) {
            h->ca_names_length = 0;
            return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
        }
        std::memcpy(h->ca_names, p + at + 2, (size_t)h->ca_names_length);
    }
    c->status |= SSL_STATUS_CERT_REQUESTED;
    SslClient_ConsumeMessage(c);
    c->state = SSL_STATE_READ_AFTER_REQUEST;
    return SSL_WOULD_BLOCK;
}

// Client chains: listed by the context's callback or the store, kept when
// they answer the server's CA names, and put to the user. No chain is sent
// without the client-certificate question.
int32_t SslClient_StateChooseClientChain(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    h->client_chain = -1;
    h->offered.count = 0;
    c->state = SSL_STATE_BUILD_CLIENT_CERTIFICATE;
    const uint32_t answer = c->minor == 0 ? SSL_OPTION_ANSWER_SSL3_REQUEST : SSL_OPTION_ANSWER_TLS_REQUEST;
    if (!(c->options & answer) || !x->client_question)
        return SSL_WOULD_BLOCK;
    if (!SslClient_ListClientChains(c))
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    if (!filter_by_ca_names(h)) {
        h->offered.count = 0;
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    }
    if (h->offered.count == 0)
        return SSL_WOULD_BLOCK;
    if (!x->client_question(c, &h->offered, x->client_question_argument)) {
        h->offered.count = 0;
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    }
    c->status |= SSL_STATUS_WAITING_USER;
    return SSL_WOULD_BLOCK;
}

int32_t SslClient_StateClientCertificate(SslConnection *c)
{
    SslHandshake *h = hs(c);
    if (!(c->status & SSL_STATUS_CERT_ACCEPTED))
        return SslClient_Alert(c, SSL_ALERT_HANDSHAKE_FAILURE, SSL_ERROR);
    const SslClientChain *chain = h->client_chain >= 0 ? &h->offered.chains[h->client_chain] : nullptr;
    if (!chain && c->minor == 0) {
        // SSL 3.0: the no_certificate warning.
        int32_t r = Ssl3_SendAlert(c, SSL_ALERT_WARNING, SSL_ALERT_NO_CERTIFICATE, 1);
        if (r != SSL_OK)
            return r;
        c->state = SSL_STATE_PRE_MASTER;
        return SSL_WOULD_BLOCK;
    }
    uint8_t *body = SslClient_BeginMessage(c, SSL_CERTIFICATE);
    if (!body)
        return SSL_ERROR;
    const int32_t room = Ssl_RecordDataRoom(c) - SSL_HANDSHAKE_HEADER_BYTES;
    int32_t n = 3;
    for (int32_t k = 0; chain && k < chain->count; k++) {
        if (chain->length[k] <= 0 || (int64_t)n + 3 + chain->length[k] > room)
            return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_CERT_UNREADABLE);
        Bytes_StoreBe24(body + n, (uint32_t)chain->length[k]);
        std::memcpy(body + n + 3, chain->der[k], (size_t)chain->length[k]);
        n += 3 + chain->length[k];
    }
    Bytes_StoreBe24(body, (uint32_t)(n - 3));
    SslClient_EndMessage(c, body, n);
    int32_t r = Ssl3_FlushRecord(c, 1);
    if (r != SSL_OK)
        return r;
    if (chain)
        c->status |= SSL_STATUS_CERT_VERIFY_DUE;
    SslClient_StartSlot(c, SSL_SLOT_CLIENT_CERTIFICATE);
    c->state = SSL_STATE_PRE_MASTER;
    return SSL_WOULD_BLOCK;
}

// The CertificateVerify: rsa_pkcs1_sha256 over the messages so far at
// TLS 1.2, the MD5 and SHA-1 hashes below it, signed with the chain's key.
int32_t SslClient_StateCertificateVerify(SslConnection *c)
{
    SslHandshake *h = hs(c);
    static const uint8_t kSha256Info[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    const SslClientChain *chain = &h->offered.chains[h->client_chain];
    uint8_t data[sizeof kSha256Info + 32];
    int32_t data_length;
    if (c->minor >= 3) {
        HashDescriptor copy = c->sha256_hash;
        std::memcpy(data, kSha256Info, sizeof kSha256Info);
        copy.final(&copy.context, data + sizeof kSha256Info);
        Bytes_Wipe(&copy, sizeof copy);
        data_length = (int32_t)sizeof data;
    } else if (c->minor >= 1) {
        data_length = Tls_FinishHash(c, nullptr, data);
    } else {
        data_length = Ssl3_FinishHash(c, nullptr, data) ? SSL3_FINISHED_BYTES : 0;
    }
    if (data_length <= 0)
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR);
    if (!chain->key || chain->key_length <= 0)
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR);
    const int32_t head = c->minor >= 3 ? 4 : 2;
    const int32_t room = Ssl_RecordDataRoom(c) - SSL_HANDSHAKE_HEADER_BYTES - head;
    if (chain->key_reference && !h->signature) {
        // A key the host keeps: its key operation signs.
        SslContext *x = h->context;
        if (!x->key_operation)
            return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR);
        if (!x->key_operation(c, chain->key, chain->key_length, data, data_length, x->key_operation_argument))
            return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
        h->key_operation_pending = 1;
        c->status |= SSL_STATUS_WAITING_USER;
        return SSL_WOULD_BLOCK;
    }
    if (h->signature && h->signature_length > room)
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_KEY);
    RsaKey key;
    std::memset(&key, 0, sizeof key);
    if (!h->signature && !Rsa_ReadPrivateKey(&key, chain->key, chain->key_length))
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR);
    uint8_t *body = SslClient_BeginMessage(c, SSL_CERTIFICATE_VERIFY);
    if (!body) {
        Rsa_Clear(&key);
        return SSL_ERROR;
    }
    if (c->minor >= 3)
        Bytes_StoreBe16(body, SSL_SCHEME_RSA_PKCS1_SHA256);
    int32_t signature_length = 0;
    int32_t r = 0;
    if (h->signature) {
        std::memcpy(body + head, h->signature, (size_t)h->signature_length);
        signature_length = h->signature_length;
        Heap_Free(h->signature);
        h->signature = nullptr;
        h->signature_length = 0;
    } else {
        r = (Rsa_BitLength(key.part[RSA_MODULUS].bytes, key.part[RSA_MODULUS].length) + 7) / 8 <= room
                ? Rsa_SignPkcs1(&key, data, data_length, body + head, &signature_length)
                : RSA_TOO_LONG;
    }
    Rsa_Clear(&key);
    if (r != 0 || signature_length <= 0)
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_KEY);
    Bytes_StoreBe16(body + head - 2, (uint32_t)signature_length);
    SslClient_EndMessage(c, body, head + signature_length);
    r = Ssl3_FlushRecord(c, 1);
    if (r != SSL_OK)
        return r;
    c->state = SSL_STATE_CHANGE_CIPHER_SPEC;
    return SSL_WOULD_BLOCK;
}
