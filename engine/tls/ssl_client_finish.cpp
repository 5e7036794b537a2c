// ssl_client_finish.cpp: from the key exchange to the connected state.
// ClientKeyExchange carries the client's ECDHE point or the RSA-encrypted
// pre-master secret; the keys are derived, ChangeCipherSpec switches the
// write side, and each side's Finished is the hash of the handshake so far
// under the master secret. A resumed session skips the key exchange and the
// server finishes first. The connected state stores a new session.
#include <cstring>

#include "engine/tls/crypto/aes_gcm.h"
#include "engine/tls/crypto/bytes.h"
#include "engine/tls/crypto/rsa.h"
#include "engine/tls/crypto/x25519.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/ssl_client_internal.h"
#include "engine/tls/ssl_keys.h"

namespace {

// Each step that succeeds puts its successor in c->state and returns SSL_WOULD_BLOCK, except the
// last, which returns SSL_OK with the connection ready for data. In a full handshake the path runs
// from key exchange through derivation, an optional CertificateVerify, the client's cipher change
// and Finished, then the server's. A resumed one enters at derivation, reads the server's pair
// first and then sends its own. The pre-master secret lives in the connection only between the
// first two steps.
SslHandshake *hs(SslConnection *c) { return c->handshake; }

// The verify data of a side: 12 bytes (TLS) or 36 (SSL 3.0); 0 on failure.
int32_t finished_data(SslConnection *c, bool client, uint8_t *out)
{
    if (c->minor == 0)
        return Ssl3_FinishHash(c, client ? "CLNT" : "SRVR", out) ? SSL3_FINISHED_BYTES : 0;
    // A TLS hash of another length than 12 counts as failure, so callers need only test for 0 and
    // can tell the protocol from the size.
    return Tls_FinishHash(c, client ? "client finished" : "server finished", out) == SSL_FINISHED_BYTES
               ? SSL_FINISHED_BYTES
               : 0;
}

}  // namespace

// Builds the ClientKeyExchange (ECDHE point, or the RSA-encrypted
// pre-master secret) and chains its record.
int32_t SslClient_StateClientKeyExchange(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    const CipherSuite *s = SslSuite_Get(c->pending_suite);
    uint8_t *body = SslClient_BeginMessage(c, SSL_CLIENT_KEY_EXCHANGE);
    if (!body)
        return SSL_ERROR;
    int32_t length = 0;
    if (s->key_exchange == SSL_KX_ECDHE) {
        // The body is one length byte followed by the public point; for X25519 that is 1 + 32 = 33
        // bytes. The shared secret goes straight into c->pre_master.
        if (h->group == SSL_GROUP_X25519) {
            uint8_t secret[X25519_SIZE];
            if (!Random_Bytes(&x->random, secret, sizeof secret))
                return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
            body[0] = X25519_SIZE;
            X25519_PublicKey(body + 1, secret);
            int ok = X25519_Agree(c->pre_master, secret, h->peer_point);
            // Wiped before the result is tested, so the private scalar leaves the stack on failure
            // too.
            Bytes_Wipe(secret, sizeof secret);
            if (!ok)
                return SslClient_Alert(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_KEY);
            c->pre_master_length = X25519_SIZE;
            length = 1 + X25519_SIZE;
        } else {
            uint8_t random[EC_MAX_FIELD_BYTES], secret[EC_MAX_FIELD_BYTES];
            const int32_t curve = SslClient_GroupCurve(h->group);
            const int32_t bytes = Ec_FieldBytes(curve);
            int32_t r;
            // Random bytes may not form a valid scalar for the curve; only that result draws
            // again. Other errors leave the loop and reach the alert below, after both buffers are
            // wiped.
            do {
                if (!Random_Bytes(&x->random, random, (uint32_t)bytes))
                    return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
                r = Ec_MakeKeyPair(curve, random, bytes, secret, body + 1);
            } while (r == EC_BAD_SCALAR);
            Bytes_Wipe(random, sizeof random);
            if (r == 0)
                r = Ec_SharedSecret(curve, secret, bytes, h->peer_point, h->peer_point_length, c->pre_master);
            Bytes_Wipe(secret, sizeof secret);
            if (r != 0)
                return SslClient_Alert(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_KEY);
            // An uncompressed point is a format byte and two coordinates: with 32-byte fields the
            // length byte is 65 and the body 66 bytes.
            body[0] = (uint8_t)(2 * bytes + 1);
            c->pre_master_length = bytes;
            length = 1 + 2 * bytes + 1;
        }
    } else {
        // The secret opens with the version offered in the hello, not the negotiated c->minor. The
        // server can compare it to detect a forced downgrade, so sending c->minor here would break
        // the exchange after a lower version is agreed.
        c->pre_master[0] = 3;
        c->pre_master[1] = (uint8_t)h->offered_minor;
        if (!Random_Bytes(&x->random, c->pre_master + 2, SSL_PRE_MASTER_BYTES - 2))
            return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
        c->pre_master_length = SSL_PRE_MASTER_BYTES;
        // SSL 3.0 sends the ciphertext bare; TLS puts a two-byte length before it. With a 2048-bit
        // key the body is 256 or 258 bytes.
        const int32_t header = c->minor >= 1 ? 2 : 0;
        int32_t out_length = 0;
        if (h->leaf->key_kind != CERT_KEY_RSA ||
            Rsa_EncryptPkcs1(&h->leaf->public_key, &x->random, c->pre_master, SSL_PRE_MASTER_BYTES, body + header,
                             &out_length) != 0 ||
            out_length <= 0)
            return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_KEY);
        if (header)
            Bytes_StoreBe16(body, (uint32_t)out_length);
        length = header + out_length;
    }
    SslClient_EndMessage(c, body, length);
    int32_t r = Ssl3_FlushRecord(c, 1);
    if (r != SSL_OK)
        return r;
    c->state = SSL_STATE_DERIVE;
    return SSL_WOULD_BLOCK;
}

int32_t SslClient_StateDerive(SslConnection *c)
{
    int ok = Ssl_DeriveKeys(c);
    // The master secret replaces it from here on, so it is erased whether or not derivation
    // worked.
    Bytes_Wipe(c->pre_master, sizeof c->pre_master);
    if (!ok)
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    if (hs(c)->resumed) {
        c->state = SSL_STATE_READ_CHANGE_CIPHER_SPEC;
    } else if (c->status & SSL_STATUS_CERT_VERIFY_DUE) {
        // Set when a client chain was sent; clearing it makes the signature a one-time step. With
        // no chain there is no key to prove.
        c->status &= ~SSL_STATUS_CERT_VERIFY_DUE;
        c->state = SSL_STATE_CERTIFICATE_VERIFY;
    } else {
        c->state = SSL_STATE_CHANGE_CIPHER_SPEC;
    }
    return SSL_WOULD_BLOCK;
}

int32_t SslClient_StateChangeCipherSpec(SslConnection *c)
{
    uint8_t *p = Ssl_BeginRecord(c, SSL_CHANGE_CIPHER_SPEC);
    if (!p)
        return SSL_ERROR;
    p[0] = 1;
    Ssl_EndRecord(c, 1);
    int32_t r = Ssl3_FlushRecord(c, 1);
    if (r != SSL_OK)
        return r;
    // The write keys change only once the ChangeCipherSpec record has been flushed: that record
    // still goes out under the old protection, and Finished is the first under the new.
    if (!Ssl_SwitchKeys(c, 1))
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    c->state = SSL_STATE_BUILD_FINISHED;
    return SSL_WOULD_BLOCK;
}

int32_t SslClient_StateBuildFinished(SslConnection *c)
{
    SslHandshake *h = hs(c);
    uint8_t *body = SslClient_BeginMessage(c, SSL_FINISHED);
    if (!body)
        return SSL_ERROR;
    // Computed before the message is ended, since a Finished covers the messages before it and not
    // itself.
    int32_t n = finished_data(c, true, body);
    if (n == 0)
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR);
    if (n == SSL_FINISHED_BYTES)
        std::memcpy(h->client_verify, body, SSL_FINISHED_BYTES);
    SslClient_EndMessage(c, body, n);
    c->state = SSL_STATE_SEND_FINISHED;
    return SSL_WOULD_BLOCK;
}

int32_t SslClient_StateSendFinished(SslConnection *c)
{
    SslHandshake *h = hs(c);
    // Flushing is a state of its own: if it does not complete, the state stays here and a later
    // call repeats the flush without building Finished again.
    int32_t r = Ssl3_FlushRecord(c, 0);
    if (r != SSL_OK)
        return r;
    if (h->resumed) {
        c->state = SSL_STATE_DONE;
    } else {
        // A slot already running is kept; SslClient_StateReadFinished ends it.
        if (h->slot < 0)
            SslClient_StartSlot(c, SSL_SLOT_FINISHED);
        c->state = SSL_STATE_READ_CHANGE_CIPHER_SPEC;
    }
    return SSL_WOULD_BLOCK;
}

int32_t SslClient_StateReadChangeCipherSpec(SslConnection *c)
{
    SslHandshake *h = hs(c);
    int32_t r;
    // Empty HelloRequests are skipped until the reader reports the ChangeCipherSpec; another
    // handshake message here is fatal.
    for (;;) {
        r = SslClient_NextMessage(c);
        if (r != SSL_OK)
            break;
        if (h->message_type != SSL_HELLO_REQUEST || h->message_length != 0)
            return SslClient_Alert(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
        SslClient_ConsumeMessage(c);
    }
    if (r != SSL_HANDSHAKE_CCS)
        return r;
    if (c->data_left != 1 || c->read_buffer[c->data_offset] != 1)
        return SslClient_Alert(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR);
    // The byte is consumed before the read keys change, so the server's Finished is the next thing
    // read, under the new keys.
    c->data_left = 0;
    if (!Ssl_SwitchKeys(c, 0))
        return SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    c->state = SSL_STATE_READ_FINISHED;
    return SSL_WOULD_BLOCK;
}

int32_t SslClient_StateReadFinished(SslConnection *c)
{
    int32_t r = SslClient_ReadHandshake(c);
    if (r != SSL_OK)
        return r;
    if (hs(c)->message_type != SSL_FINISHED)
        return SslClient_Alert(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
    hs(c)->slot = -1;
    c->state = SSL_STATE_VERIFY_FINISHED;
    return SSL_WOULD_BLOCK;
}

int32_t SslClient_StateVerifyFinished(SslConnection *c)
{
    SslHandshake *h = hs(c);
    uint8_t expected[SSL3_FINISHED_BYTES];
    int32_t n = finished_data(c, false, expected);
    // The n > 0 test comes first: a failed hash gives 0, which would otherwise equal the length of
    // an empty message.
    bool same = n > 0 && h->message_length == n && AesGcm_SameBytes(expected, SslClient_MessageBody(c), (size_t)n);
    if (!same)
        return SslClient_Alert(c, SSL_ALERT_HANDSHAKE_FAILURE, SSL_ERROR_BAD_MAC);
    if (n == SSL_FINISHED_BYTES)
        std::memcpy(h->server_verify, expected, SSL_FINISHED_BYTES);
    SslClient_ConsumeMessage(c);
    // In a resumed handshake the client still owes its own ChangeCipherSpec and Finished; in a
    // full one they have already gone.
    c->state = h->resumed ? SSL_STATE_CHANGE_CIPHER_SPEC : SSL_STATE_DONE;
    return SSL_WOULD_BLOCK;
}

int32_t SslClient_StateDone(SslConnection *c)
{
    SslHandshake *h = hs(c);
    // A resumed session is not stored again. If storing does not return SSL_OK, the state is left
    // unchanged.
    if (!h->resumed) {
        int32_t r = SslClient_StoreSession(c);
        if (r != SSL_OK)
            return r;
    }
    c->read_phase = SSL_READ_IDLE;
    c->record_length = c->data_offset = c->data_left = 0;
    h->slot = -1;
    c->state = SSL_STATE_CONNECTED;
    return SSL_OK;
}
