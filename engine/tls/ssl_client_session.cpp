// ssl_client_session.cpp: the connection's side of the session cache and of
// the person's exceptions. A new connection takes the cached session of its
// host and port when the options allow its version (the ClientHello then
// offers its id); a finished handshake stores its session, and a failed one
// drops it. The server's chain travels with the session, so a resumed
// connection still has it, with the flags its check found and the person
// accepted. A full handshake takes no flags from the session: only an
// exception for the very certificate it receives, on this server, counts.
// Any change of the certificate store's trust drops every session.
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/tls/crypto/bytes.h"
#include "engine/tls/ssl_client_internal.h"

namespace {

SslHandshake *hs(SslConnection *c) { return c->handshake; }

}  // namespace

void SslClient_FollowTrust(SslContext *x)
{
    bool changed = false;
    for (int32_t i = 0; i < CERT_STORE_PROVIDERS; i++) {
        const CertProvider *p = x->providers ? x->providers[i] : nullptr;
        const uint32_t changes = p ? p->changes : 0;
        if (p != x->trust_providers[i] || changes != x->trust_changes[i])
            changed = true;
        x->trust_providers[i] = p;
        x->trust_changes[i] = changes;
    }
    if (changed) {
        SslSessionCache_Clear(&x->sessions);
        x->trust_epoch++;
    }
}

uint32_t SslClient_AcceptedBefore(SslConnection *c)
{
    SslHandshake *h = hs(c);
    if (h->chain.count < 1) {
        std::memset(h->leaf_fingerprint, 0, sizeof h->leaf_fingerprint);
        return 0;
    }
    SslExceptions_Fingerprint(h->chain.der[0], h->chain.length[0], h->leaf_fingerprint);
    if (!(c->options & SSL_OPTION_REMEMBER_FLAGS))
        return 0;
    return SslExceptions_Flags(&h->context->exceptions, h->host, h->port, h->leaf_fingerprint);
}

// Removes the connection's host and port from the session cache.
void SslClient_DropSession(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslSessionCache_Remove(&h->context->sessions, h->host, h->port);
}

// Stores a new session under the host and port. A TLS 1.2 session without
// the extended master secret is not kept: its master secret could be
// shared with another server (RFC 7627).
int32_t SslClient_StoreSession(SslConnection *c)
{
    SslHandshake *h = hs(c);
    if (h->session_id_length < 1 || (c->minor >= 3 && !c->extended_master))
        return SSL_OK;
    // A chain checked before trust changed is not kept.
    SslClient_FollowTrust(h->context);
    if (h->trust_epoch != h->context->trust_epoch)
        return SSL_OK;
    SslSessionRecord record;
    std::memset(&record, 0, sizeof record);
    record.major = c->major;
    record.minor = c->minor;
    if (c->major == 2) {
        std::memcpy(record.master_secret, h->master_key, (size_t)h->master_key_length);
        record.master_key_length = h->master_key_length;
        std::memcpy(record.key_arg, h->key_arg, (size_t)h->key_arg_length);
        record.key_arg_length = h->key_arg_length;
    }
    std::memcpy(record.session_id, h->session_id, (size_t)h->session_id_length);
    record.session_id_length = h->session_id_length;
    record.suite = c->active_read.suite;
    record.chain = h->chain_copy;
    record.chain_length = h->chain_copy ? h->chain_copy_length : 0;
    record.accepted_flags = h->accepted_flags;
    record.chain_flags = h->chain_flags;
    std::memcpy(record.leaf_fingerprint, h->leaf_fingerprint, sizeof record.leaf_fingerprint);
    if (c->major != 2)
        std::memcpy(record.master_secret, c->master_secret, sizeof record.master_secret);
    record.extended_master = c->extended_master;
    int32_t r = SslSessionCache_Store(&h->context->sessions, h->host, h->port, &record);
    Bytes_Wipe(&record, sizeof record);
    return r == 0 ? (int32_t)SSL_OK : (int32_t)SSL_ERROR_NO_MEMORY;
}

// Indexes the chain copy: false when it does not hold whole entries.
bool SslClient_IndexChain(SslHandshake *h)
{
    const uint8_t *p = h->chain_copy;
    const int32_t n = h->chain_copy_length;
    h->chain.count = 0;
    if (n < 3 || Bytes_LoadBe24(p) != n - 3)
        return false;
    for (int32_t at = 3; at < n;) {
        if (n - at < 3 || h->chain.count == SSL_CHAIN_MAX)
            return false;
        int32_t length = Bytes_LoadBe24(p + at);
        if (length == 0 || length > n - at - 3)
            return false;
        h->chain.der[h->chain.count] = p + at + 3;
        h->chain.length[h->chain.count] = length;
        h->chain.count++;
        at += 3 + length;
    }
    return true;
}

// Takes the cached session of the host and port when its version is
// allowed. False only when memory runs out.
bool SslClient_TakeCachedSession(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslClient_FollowTrust(h->context);
    h->trust_epoch = h->context->trust_epoch;
    SslSessionRecord record;
    int32_t r = SslSessionCache_Lookup(&h->context->sessions, h->host, h->port, &record);
    if (r == SSL_ERROR_NO_SESSION)
        return true;
    if (r != 0)
        return false;
    const uint32_t bit = record.major == 3 ? SslClient_VersionBit((int32_t)record.minor)
                         : record.major == 2 && record.minor == 0 ? SSL_ALLOW_SSL2
                                                                  : 0;
    // An SSL 2.0 record carries its master key and key arg within bounds.
    const bool ssl2_keys = record.major != 2 ||
                           (record.master_key_length > 0 && record.master_key_length <= SSL2_MASTER_KEY_MAX &&
                            record.key_arg_length >= 0 && record.key_arg_length <= SSL2_KEY_ARG_MAX);
    // The session belongs to the certificate it was made with; flags the
    // person accepted still need their exception for that certificate here.
    uint8_t fingerprint[SSL_FINGERPRINT_BYTES] = {};
    bool same_certificate = true;
    if (record.chain) {
        h->chain_copy = record.chain;
        h->chain_copy_length = record.chain_length;
        if (SslClient_IndexChain(h))
            SslExceptions_Fingerprint(h->chain.der[0], h->chain.length[0], fingerprint);
        h->chain_copy = nullptr;
        h->chain_copy_length = 0;
        h->chain.count = 0;
        same_certificate = std::memcmp(fingerprint, record.leaf_fingerprint, sizeof fingerprint) == 0;
    }
    const uint32_t excepted = record.accepted_flags
                                  ? SslExceptions_Flags(&h->context->exceptions, h->host, h->port,
                                                        record.leaf_fingerprint)
                                  : 0;
    const bool still_accepted = (record.accepted_flags & ~excepted) == 0;
    if (!same_certificate || !still_accepted) {
        SslSessionCache_Remove(&h->context->sessions, h->host, h->port);
    } else if (record.session_id_length >= 1 && record.session_id_length <= SSL_SESSION_ID_MAX && bit &&
               (c->options & bit) && record.suite < SSL_SUITE_COUNT && ssl2_keys) {
        if (record.major == 2) {
            std::memcpy(h->master_key, record.master_secret, (size_t)record.master_key_length);
            h->master_key_length = record.master_key_length;
            std::memcpy(h->key_arg, record.key_arg, (size_t)record.key_arg_length);
            h->key_arg_length = record.key_arg_length;
        }
        h->chain_copy = record.chain;
        h->chain_copy_length = record.chain_length;
        record.chain = nullptr;
        if (h->chain_copy && !SslClient_IndexChain(h)) {
            Heap_Free(h->chain_copy);
            h->chain_copy = nullptr;
            h->chain_copy_length = 0;
            h->chain.count = 0;
        }
        h->accepted_flags = record.accepted_flags;
        h->cached_chain_flags = record.chain_flags;
        std::memcpy(h->leaf_fingerprint, record.leaf_fingerprint, sizeof h->leaf_fingerprint);
        h->session_id_length = record.session_id_length;
        std::memcpy(h->session_id, record.session_id, (size_t)record.session_id_length);
        h->cached_suite = record.suite;
        h->cached_extended_master = record.extended_master;
        c->pending_read.suite = c->pending_write.suite = record.suite;
        c->pending_suite = record.suite;
        if (record.major != 2)
            std::memcpy(c->master_secret, record.master_secret, sizeof c->master_secret);
        c->options = (c->options & ~(uint32_t)SSL_VERSION_BITS) | bit | SSL_OPTION_RESUME;
    }
    SslSessionRecord_Free(&record);
    return true;
}
