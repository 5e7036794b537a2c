// ssl_client.cpp: the context, connections and the client handshake of
// SSL 3.0 and TLS 1.0 to 1.2 (SSL 2.0 and the compatible first hello are in
// ssl2_client.cpp).
#include "engine/tls/ssl_client.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/dates.h"
#include "engine/base/host_clock.h"
#include "engine/tls/crypto/bytes.h"
#include "engine/tls/crypto/hash.h"
#include "engine/tls/crypto/rsa.h"
#include "engine/tls/crypto/x25519.h"
#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/cert_providers.h"
#include "engine/tls/pki/system_roots.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/ssl_client_internal.h"
#include "engine/tls/ssl_keys.h"

namespace {

// Extension numbers.
enum : uint16_t {
    EXT_SERVER_NAME = 0,
    EXT_SUPPORTED_GROUPS = 10,
    EXT_EC_POINT_FORMATS = 11,
    EXT_SIGNATURE_ALGORITHMS = 13,
    EXT_EXTENDED_MASTER_SECRET = 23,
    EXT_RENEGOTIATION_INFO = 0xff01,
};
// Bits of SslHandshake::offered_extensions.
enum : uint32_t {
    OFFER_SERVER_NAME = 1,
    OFFER_GROUPS = 2,
    OFFER_POINT_FORMATS = 4,
    OFFER_SIGNATURES = 8,
    OFFER_EMS = 0x10,
    OFFER_RENEGOTIATION = 0x20,
};

// Signature schemes offered in signature_algorithms.
enum : uint16_t {
    SCHEME_RSA_PKCS1_SHA256 = 0x0401,
    SCHEME_RSA_PKCS1_SHA384 = 0x0501,
    SCHEME_RSA_PKCS1_SHA512 = 0x0601,
    SCHEME_ECDSA_P256_SHA256 = 0x0403,
    SCHEME_ECDSA_P384_SHA384 = 0x0503,
    SCHEME_RSA_PSS_SHA256 = 0x0804,
    SCHEME_RSA_PSS_SHA384 = 0x0805,
    SCHEME_RSA_PSS_SHA512 = 0x0806,
};
const uint16_t kSchemes[] = {SCHEME_ECDSA_P256_SHA256, SCHEME_ECDSA_P384_SHA384, SCHEME_RSA_PSS_SHA256,
                             SCHEME_RSA_PSS_SHA384,    SCHEME_RSA_PSS_SHA512,    SCHEME_RSA_PKCS1_SHA256,
                             SCHEME_RSA_PKCS1_SHA384,  SCHEME_RSA_PKCS1_SHA512};

enum : int32_t {
    EC_CURVE_NAMED = 3,
    SCSV_RENEGOTIATION_HIGH = 0x00,
    SCSV_RENEGOTIATION_LOW = 0xff,
    HANDSHAKE_CCS = 1,              // next_message: a ChangeCipherSpec record arrived
    DOWNGRADE_MARKER_BYTES = 8,
    RSA_MAX_BYTES = RSA_MAX_MODULUS_BITS / 8,
    SIGNATURE_MAX = RSA_MAX_BYTES,  // longest signature a key operation may give back
};
const uint8_t kDowngradeMarker[7] = {0x44, 0x4f, 0x57, 0x4e, 0x47, 0x52, 0x44};  // "DOWNGRD" and 00 or 01

uint16_t load16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
int32_t load24(const uint8_t *p) { return p[0] << 16 | p[1] << 8 | p[2]; }
void store16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void store24(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 16);
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)v;
}

SslHandshake *hs(SslConnection *c) { return c->handshake; }

uint32_t now(SslConnection *c)
{
    SslContext *x = hs(c)->context;
    return x->clock ? x->clock(x->clock_argument) : GetTickCount();
}

void start_slot(SslConnection *c, int32_t slot)
{
    hs(c)->slot = slot;
    hs(c)->slot_start = now(c);
}

// Removes the connection's host and port from the session cache.
void drop_session(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslSessionCache_Remove(&h->context->sessions, h->host, h->port);
}

// The alert operation: records the alert and error and moves to the alert
// states; after the handshake only records them.
int32_t handshake_alert(SslConnection *c, int32_t description, int32_t error)
{
    SslHandshake *h = hs(c);
    c->last_alert_level = SSL_ALERT_FATAL;
    c->last_alert_description = description;
    h->stored_error = error;
    drop_session(c);
    if (c->state >= SSL_STATE_CONNECTED || c->state == SSL_STATE_BUILD_ALERT || c->state == SSL_STATE_SEND_ALERT)
        return error;
    c->state = SSL_STATE_BUILD_ALERT;
    return SSL_WOULD_BLOCK;
}

int32_t fail(SslConnection *c, int32_t description, int32_t error) { return handshake_alert(c, description, error); }

// The highest protocol minor version the options allow, or -1.
int32_t highest_minor(uint32_t options)
{
    if (options & SSL_ALLOW_TLS12)
        return 3;
    if (options & SSL_ALLOW_TLS11)
        return 2;
    if (options & SSL_ALLOW_TLS10)
        return 1;
    if (options & SSL_ALLOW_SSL3)
        return 0;
    return -1;
}

uint32_t version_bit(int32_t minor)
{
    static const uint32_t bits[4] = {SSL_ALLOW_SSL3, SSL_ALLOW_TLS10, SSL_ALLOW_TLS11, SSL_ALLOW_TLS12};
    return minor >= 0 && minor <= 3 ? bits[minor] : 0;
}

bool is_ip_literal(const char *host)
{
    if (!*host)
        return true;
    if (std::strchr(host, ':'))
        return true;
    for (const char *p = host; *p; p++)
        if (!((*p >= '0' && *p <= '9') || *p == '.'))
            return false;
    return true;
}

// Handshake messages.

// Takes the current message off the assembly buffer.
void consume_message(SslConnection *c)
{
    SslHandshake *h = hs(c);
    int32_t n = SSL_HANDSHAKE_HEADER_BYTES + h->message_length;
    if (h->message_type != SSL_HELLO_REQUEST)
        Ssl_HandshakeHashUpdate(c, h->messages, (uint32_t)n);
    std::memmove(h->messages, h->messages + n, (size_t)(h->message_bytes - n));
    h->message_bytes -= n;
    h->message_type = -1;
    h->message_length = 0;
}

const uint8_t *message_body(SslConnection *c) { return hs(c)->messages + SSL_HANDSHAKE_HEADER_BYTES; }

// A received alert record during the handshake.
int32_t received_alert(SslConnection *c, const uint8_t *data, int32_t n)
{
    if (n != 2)
        return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    c->last_alert_level = data[0];
    c->last_alert_description = data[1];
    if (data[0] == SSL_ALERT_WARNING && data[1] != SSL_ALERT_CLOSE_NOTIFY)
        return SSL_OK;  // a warning: the handshake carries on
    drop_session(c);
    SslHandshake *h = hs(c);
    h->slot = -1;
    c->status |= SSL_STATUS_ERROR_PENDING;
    if (data[1] == SSL_ALERT_CLOSE_NOTIFY) {
        c->status |= SSL_STATUS_PEER_CLOSED;
        h->stored_error = SSL_ERROR_CLOSED;
    } else {
        h->stored_error = SSL_ERROR_ALERT;
    }
    return h->stored_error;
}

// Reads records until a whole handshake message is assembled (SSL_OK, its
// type and length in the handshake fields) or a ChangeCipherSpec record
// arrives (HANDSHAKE_CCS, its data at data_offset).
int32_t next_message(SslConnection *c)
{
    SslHandshake *h = hs(c);
    for (;;) {
        if (h->message_type >= 0)
            return SSL_OK;
        if (h->message_bytes >= SSL_HANDSHAKE_HEADER_BYTES) {
            int32_t length = load24(h->messages + 1);
            if (length > SSL_HANDSHAKE_MESSAGE_MAX)
                return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
            if (h->message_bytes - SSL_HANDSHAKE_HEADER_BYTES >= length) {
                h->message_type = h->messages[0];
                h->message_length = length;
                return SSL_OK;
            }
        }
        int32_t r = Ssl_ReadRecordHeader(c);
        if (r != SSL_OK)
            return r;
        r = Ssl3_OpenRecord(c);
        if (r != SSL_OK)
            return r;
        c->read_sequence++;
        c->read_phase = SSL_READ_IDLE;
        const uint8_t type = c->read_buffer[0];
        const uint8_t *data = c->read_buffer + c->data_offset;
        const int32_t n = c->data_left;
        if (type == SSL_ALERT) {
            r = received_alert(c, data, n);
            if (r != SSL_OK)
                return r;
            continue;
        }
        if (type == SSL_CHANGE_CIPHER_SPEC) {
            if (h->message_bytes != 0)  // a message cut by the key change
                return fail(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
            return HANDSHAKE_CCS;
        }
        if (type != SSL_HANDSHAKE || n == 0)
            return fail(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
        if ((int64_t)h->message_bytes + n > (int64_t)SSL_HANDSHAKE_MESSAGE_MAX + SSL_HANDSHAKE_HEADER_BYTES)
            return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        std::memcpy(h->messages + h->message_bytes, data, (size_t)n);
        h->message_bytes += n;
        c->data_left = 0;
    }
}

// Reads the next handshake message, skipping HelloRequests. A
// ChangeCipherSpec is unexpected here.
int32_t read_handshake(SslConnection *c)
{
    for (;;) {
        int32_t r = next_message(c);
        if (r == HANDSHAKE_CCS)
            return fail(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
        if (r != SSL_OK)
            return r;
        if (hs(c)->message_type != SSL_HELLO_REQUEST)
            return SSL_OK;
        if (hs(c)->message_length != 0)
            return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        consume_message(c);
    }
}

// Begins a handshake message in a new record: its body's address.
uint8_t *begin_message(SslConnection *c, uint8_t type)
{
    uint8_t *p = Ssl_BeginRecord(c, SSL_HANDSHAKE);
    if (!p)
        return nullptr;
    p[0] = type;
    return p + SSL_HANDSHAKE_HEADER_BYTES;
}

// Ends the message begun with body length n: hashes it and leaves the
// record built; returns the record's data length.
int32_t end_message(SslConnection *c, uint8_t *body, int32_t n)
{
    uint8_t *m = body - SSL_HANDSHAKE_HEADER_BYTES;
    store24(m + 1, (uint32_t)n);
    Ssl_HandshakeHashUpdate(c, m, (uint32_t)(n + SSL_HANDSHAKE_HEADER_BYTES));
    Ssl_EndRecord(c, n + SSL_HANDSHAKE_HEADER_BYTES);
    return n + SSL_HANDSHAKE_HEADER_BYTES;
}

// States.

int32_t state_reset(SslConnection *c)
{
    SslHandshake *h = hs(c);
    c->write_state = SSL_WRITE_IDLE;
    c->read_phase = SSL_READ_IDLE;
    c->record_length = c->data_offset = c->data_left = 0;
    c->write_end = c->send_offset = c->send_length = 0;
    c->read_sequence = c->write_sequence = c->write_sequence_copy = 0;
    c->active_read.suite = c->active_write.suite = SSL_SUITE_NONE;
    Ssl_HandshakeHashStart(c);
    c->last_alert_level = -1;
    c->last_alert_description = -1;
    h->stored_error = 0;
    h->resume_state = 0;
    h->message_bytes = 0;
    h->message_type = -1;
    int32_t minor = highest_minor(c->options);
    if (minor < 0 && (c->options & SSL_ALLOW_SSL2)) {
        // SSL 2.0 alone.
        c->major = 2;
        c->minor = 0;
        h->offered_minor = 0;
        c->alert = Ssl2_SendError;
        c->state = SSL_STATE_START;
        return SSL_WOULD_BLOCK;
    }
    if (minor < 0)
        return SSL_ERROR_NO_VERSION;
    c->major = 3;
    c->minor = (uint16_t)minor;
    h->offered_minor = (uint16_t)minor;
    c->alert = handshake_alert;
    c->state = SSL_STATE_START;
    return SSL_WOULD_BLOCK;
}

int32_t state_build_hello(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    uint8_t *body = begin_message(c, SSL_CLIENT_HELLO);
    if (!body)
        return SSL_ERROR;
    if (!Random_Bytes(&x->random, c->client_random, SSL_RANDOM_BYTES))
        return SSL_ERROR_NO_MEMORY;
    uint8_t *p = body;
    *p++ = 3;
    *p++ = (uint8_t)h->offered_minor;
    std::memcpy(p, c->client_random, SSL_RANDOM_BYTES);
    p += SSL_RANDOM_BYTES;
    *p++ = (uint8_t)h->session_id_length;
    std::memcpy(p, h->session_id, (size_t)h->session_id_length);
    p += h->session_id_length;
    h->offer_count = SslSuite_BuildOfferList(c->options & SSL_VERSION_BITS, 0, h->offer, SSL_OFFER_ROOM);
    const bool extensions = h->offered_minor >= 1;
    uint8_t *suites = p;
    p += 2;
    for (int32_t k = 0; k < h->offer_count; k++) {
        const CipherSuite *s = SslSuite_Get(h->offer[k]);
        *p++ = s->id[1];
        *p++ = s->id[2];
    }
    if (!extensions) {  // SSL 3.0 signals secure renegotiation by the SCSV
        *p++ = SCSV_RENEGOTIATION_HIGH;
        *p++ = SCSV_RENEGOTIATION_LOW;
    }
    store16(suites, (uint32_t)(p - suites - 2));
    *p++ = 1;  // one compression method: none
    *p++ = 0;
    h->offered_extensions = 0;
    if (extensions) {
        uint8_t *list = p;
        p += 2;
        size_t host_length = std::strlen(h->host);
        if (!is_ip_literal(h->host)) {
            store16(p, EXT_SERVER_NAME);
            store16(p + 2, (uint32_t)(host_length + 5));
            store16(p + 4, (uint32_t)(host_length + 3));
            p[6] = 0;  // host_name
            store16(p + 7, (uint32_t)host_length);
            std::memcpy(p + 9, h->host, host_length);
            p += 9 + host_length;
            h->offered_extensions |= OFFER_SERVER_NAME;
        }
        store16(p, EXT_SUPPORTED_GROUPS);
        store16(p + 2, 6);
        store16(p + 4, 4);
        store16(p + 6, SSL_GROUP_X25519);
        store16(p + 8, SSL_GROUP_SECP256R1);
        p += 10;
        store16(p, EXT_EC_POINT_FORMATS);
        store16(p + 2, 2);
        p[4] = 1;
        p[5] = 0;  // uncompressed
        p += 6;
        h->offered_extensions |= OFFER_GROUPS | OFFER_POINT_FORMATS;
        if (h->offered_minor >= 3) {
            const int count = (int)(sizeof kSchemes / sizeof kSchemes[0]);
            store16(p, EXT_SIGNATURE_ALGORITHMS);
            store16(p + 2, (uint32_t)(2 + 2 * count));
            store16(p + 4, (uint32_t)(2 * count));
            p += 6;
            for (int k = 0; k < count; k++, p += 2)
                store16(p, kSchemes[k]);
            h->offered_extensions |= OFFER_SIGNATURES;
        }
        store16(p, EXT_EXTENDED_MASTER_SECRET);
        store16(p + 2, 0);
        p += 4;
        store16(p, EXT_RENEGOTIATION_INFO);
        if (c->secure_renegotiation && (c->status & SSL_STATUS_READ_ACTIVE)) {
            store16(p + 2, 1 + SSL_FINISHED_BYTES);
            p[4] = SSL_FINISHED_BYTES;
            std::memcpy(p + 5, h->client_verify, SSL_FINISHED_BYTES);
            p += 5 + SSL_FINISHED_BYTES;
        } else {
            store16(p + 2, 1);
            p[4] = 0;
            p += 5;
        }
        h->offered_extensions |= OFFER_EMS | OFFER_RENEGOTIATION;
        store16(list, (uint32_t)(p - list - 2));
    }
    end_message(c, body, (int32_t)(p - body));
    c->state = SSL_STATE_SEND_HELLO;
    return SSL_WOULD_BLOCK;
}

// The start of a handshake, the first or a renegotiation: the fields of
// the previous one are cleared.
int32_t state_start(SslConnection *c)
{
    SslHandshake *h = hs(c);
    h->message_bytes = 0;
    h->message_type = -1;
    h->message_length = 0;
    h->group = 0;
    h->peer_point_length = 0;
    h->client_chain = -1;
    h->offered.count = 0;
    h->chain_flags = 0;
    Heap_Free(h->ca_names);
    Heap_Free(h->signature);
    h->ca_names = h->signature = nullptr;
    h->ca_names_length = h->signature_length = 0;
    h->key_operation_pending = 0;
    if (c->status & SSL_STATUS_READ_ACTIVE) {
        // Renegotiation: a new session at the version in use.
        h->resumed = 0;
        h->session_id_length = 0;
        h->offered_minor = c->minor;
    }
    if (c->major == 2)
        c->state = SSL2_STATE_BUILD_CLIENT_HELLO;
    else if ((c->options & SSL_ALLOW_SSL2) && !(c->status & SSL_STATUS_READ_ACTIVE))
        c->state = SSL_STATE_BUILD_COMPATIBLE_HELLO;
    else
        c->state = SSL_STATE_BUILD_HELLO;
    return SSL_WOULD_BLOCK;
}

// Sends what is built; on completion moves to next.
int32_t flush_to(SslConnection *c, int32_t next)
{
    int32_t r = Ssl3_FlushRecord(c, 0);
    if (r != SSL_OK)
        return r;
    c->state = next;
    return SSL_WOULD_BLOCK;
}

int32_t state_read_server_hello(SslConnection *c)
{
    int32_t r = read_handshake(c);
    if (r == SSL_ERROR_CLOSED || r == SSL_ERROR_RECEIVE) {
        // A server that hangs up on the hello: the caller may retry with
        // other versions.
        drop_session(c);
        hs(c)->stored_error = SSL_ERROR_HELLO_REFUSED;
        c->status |= SSL_STATUS_ERROR_PENDING;
        return SSL_ERROR_HELLO_REFUSED;
    }
    if (r != SSL_OK)
        return r;
    if (hs(c)->message_type != SSL_SERVER_HELLO)
        return fail(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
    c->state = SSL_STATE_SERVER_HELLO;
    return SSL_WOULD_BLOCK;
}

int32_t server_hello_extensions(SslConnection *c, const uint8_t *p, int32_t n)
{
    SslHandshake *h = hs(c);
    uint32_t seen = 0;
    while (n > 0) {
        if (n < 4)
            return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        uint16_t type = load16(p);
        int32_t length = load16(p + 2);
        if (length > n - 4)
            return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        const uint8_t *data = p + 4;
        uint32_t bit = 0;
        switch (type) {
        case EXT_SERVER_NAME: bit = OFFER_SERVER_NAME; break;
        case EXT_EC_POINT_FORMATS: bit = OFFER_POINT_FORMATS; break;
        case EXT_EXTENDED_MASTER_SECRET: bit = OFFER_EMS; break;
        case EXT_RENEGOTIATION_INFO: bit = OFFER_RENEGOTIATION; break;
        default: bit = 0; break;
        }
        if (!bit || !(h->offered_extensions & bit))
            return fail(c, SSL_ALERT_UNSUPPORTED_EXTENSION, SSL_ERROR_UNEXPECTED);
        if (seen & bit)
            return fail(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_UNEXPECTED);
        seen |= bit;
        if (type == EXT_SERVER_NAME || type == EXT_EXTENDED_MASTER_SECRET) {
            if (length != 0)
                return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        } else if (type == EXT_EC_POINT_FORMATS) {
            if (length < 1 || data[0] != length - 1)
                return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
            if (!std::memchr(data + 1, 0, (size_t)(length - 1)))
                return fail(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_UNEXPECTED);
        } else if (type == EXT_RENEGOTIATION_INFO) {
            const bool renegotiating = c->secure_renegotiation && (c->status & SSL_STATUS_READ_ACTIVE);
            const int32_t want = renegotiating ? 2 * SSL_FINISHED_BYTES : 0;
            if (length != 1 + want || data[0] != want)
                return fail(c, SSL_ALERT_HANDSHAKE_FAILURE, SSL_ERROR_UNEXPECTED);
            if (renegotiating && (!AesGcm_SameBytes(data + 1, h->client_verify, SSL_FINISHED_BYTES) ||
                                  !AesGcm_SameBytes(data + 1 + SSL_FINISHED_BYTES, h->server_verify,
                                                    SSL_FINISHED_BYTES)))
                return fail(c, SSL_ALERT_HANDSHAKE_FAILURE, SSL_ERROR_UNEXPECTED);
        }
        p += 4 + length;
        n -= 4 + length;
    }
    const bool renegotiating = c->secure_renegotiation && (c->status & SSL_STATUS_READ_ACTIVE);
    if (renegotiating && !(seen & OFFER_RENEGOTIATION))
        return fail(c, SSL_ALERT_HANDSHAKE_FAILURE, SSL_ERROR_UNEXPECTED);
    c->extended_master = (seen & OFFER_EMS) ? 1 : 0;
    c->secure_renegotiation = (seen & OFFER_RENEGOTIATION) ? 1 : 0;
    return SSL_OK;
}

int32_t state_server_hello(SslConnection *c)
{
    SslHandshake *h = hs(c);
    const uint8_t *p = message_body(c);
    int32_t n = h->message_length;
    if (n < 38)
        return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    const uint8_t major = p[0], minor = p[1];
    // Records from here on, the alert included, carry the server's version
    // so that a server of an older version can read the alert.
    if (major == 3 && minor <= 3)
        c->minor = minor;
    if (major != 3 || minor > h->offered_minor || !(c->options & version_bit(minor)))
        return fail(c, SSL_ALERT_PROTOCOL_VERSION, SSL_ERROR);
    std::memcpy(c->server_random, p + 2, SSL_RANDOM_BYTES);
    // A server that speaks a newer version marks a hello below it.
    const uint8_t *mark = c->server_random + SSL_RANDOM_BYTES - DOWNGRADE_MARKER_BYTES;
    if (minor < 3 && std::memcmp(mark, kDowngradeMarker, sizeof kDowngradeMarker) == 0 &&
        (mark[7] == 0 || mark[7] == 1))
        return fail(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR);
    const int32_t sid = p[34];
    if (sid > SSL_SESSION_ID_MAX || 35 + sid + 3 > n)
        return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    const uint8_t *q = p + 35 + sid;
    int32_t suite = SslSuite_FindOffered(h->offer, h->offer_count, q[0], q[1]);
    if (suite < 0)
        return fail(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_SUITE_NOT_OFFERED);
    if (!SslSuite_UsableWith((uint32_t)suite, minor))
        return fail(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_SUITE_NOT_OFFERED);
    if (q[2] != 0)  // only "no compression" was offered
        return fail(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_UNEXPECTED);
    int32_t rest = n - (35 + sid + 3);
    q += 3;
    if (rest > 0) {
        if (minor == 0 || rest < 2 || load16(q) != rest - 2)
            return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        int32_t r = server_hello_extensions(c, q + 2, rest - 2);
        if (r != SSL_OK)
            return r;
    } else {
        c->extended_master = 0;
        c->secure_renegotiation = 0;
    }
    c->minor = minor;
    c->pending_suite = (uint32_t)suite;
    const bool resumed = (c->options & SSL_OPTION_RESUME) && sid > 0 && sid == h->session_id_length &&
                         std::memcmp(p + 35, h->session_id, (size_t)sid) == 0;
    if (resumed) {
        // The session's own suite, version and master-secret kind.
        if ((uint32_t)suite != h->cached_suite || minor != h->offered_minor ||
            c->extended_master != h->cached_extended_master)
            return fail(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_UNEXPECTED);
        h->resumed = 1;
        c->status |= SSL_STATUS_CERT_ACCEPTED;
        consume_message(c);
        c->state = SSL_STATE_DERIVE;
        return SSL_WOULD_BLOCK;
    }
    if (c->options & SSL_OPTION_RESUME) {
        // A new session: the cached one is gone.
        drop_session(c);
        c->options &= ~(uint32_t)SSL_OPTION_RESUME;
        Bytes_Wipe(c->master_secret, sizeof c->master_secret);
    }
    h->resumed = 0;
    h->session_id_length = sid;
    std::memcpy(h->session_id, p + 35, (size_t)sid);
    consume_message(c);
    c->state = SSL_STATE_READ_CERTIFICATE;
    return SSL_WOULD_BLOCK;
}

int32_t state_read_certificate(SslConnection *c)
{
    int32_t r = read_handshake(c);
    if (r != SSL_OK)
        return r;
    if (hs(c)->message_type != SSL_CERTIFICATE)
        return fail(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
    c->state = SSL_STATE_CERTIFICATE;
    return SSL_WOULD_BLOCK;
}

// The time certificates are checked against: the context's calendar, else
// the host clock; false when neither gives one.
bool calendar_now(SslContext *x, DateTime *now)
{
    if (x->calendar && x->calendar(now, x->calendar_argument))
        return true;
    return Date_Now(now) != 0;
}

// Opens the connection's store session at its first use: false when the
// providers refuse.
bool open_store(SslHandshake *h)
{
    if (h->store.flags & CERT_STORE_OPEN)
        return true;
    return h->store.providers && CertStore_Open(&h->store, CERT_OPEN_READ) == CERT_STORE_OK;
}

// The server's chain verified against the certificate store for the host.
// Without a time every certificate counts as outside its validity.
uint32_t verify_with_store(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    if (!open_store(h))
        return CHAIN_STORE_FAILED;
    DateTime now = {0, 0};
    const bool have_time = calendar_now(x, &now);
    CertList *list = CertList_New(CERT_LIST_SERVER);
    if (!list)
        return CHAIN_NO_MEMORY;
    for (int32_t k = 0; k < h->chain.count; k++) {
        if (CertList_AddDer(list, h->chain.der[k], h->chain.length[k], 0) < 0) {
            CertList_Free(list);
            return CHAIN_NO_MEMORY;
        }
    }
    uint32_t flags = CertStore_VerifyServerChain(&h->store, list, x->chain_options, h->host, have_time ? &now : nullptr);
    CertList_Free(list);
    return flags;
}

int32_t state_certificate(SslConnection *c)
{
    SslHandshake *h = hs(c);
    const uint8_t *p = message_body(c);
    const int32_t n = h->message_length;
    if (n < 3 || load24(p) != n - 3)
        return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    Heap_Free(h->chain_copy);
    h->chain_copy = static_cast<uint8_t *>(Heap_Alloc(n > 0 ? n : 1));
    if (!h->chain_copy)
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    std::memcpy(h->chain_copy, p, (size_t)n);
    h->chain_copy_length = n;
    h->chain.count = 0;
    int32_t at = 3;
    while (at < n) {
        if (n - at < 3)
            return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        int32_t length = load24(h->chain_copy + at);
        if (length == 0 || length > n - at - 3)
            return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        if (h->chain.count == SSL_CHAIN_MAX)
            return fail(c, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_CHAIN);
        h->chain.der[h->chain.count] = h->chain_copy + at + 3;
        h->chain.length[h->chain.count] = length;
        h->chain.count++;
        at += 3 + length;
    }
    if (h->chain.count == 0)
        return fail(c, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_UNEXPECTED);
    if (h->leaf)
        Cert_Free(h->leaf);
    h->leaf = Cert_New(0);
    if (!h->leaf)
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    if (Cert_Parse(h->leaf, h->chain.der[0], h->chain.length[0]) != 0)
        return fail(c, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_KEY);
    // The leaf's key must fit the suite's authentication.
    const CipherSuite *s = SslSuite_Get(c->pending_suite);
    const int32_t kind = h->leaf->key_kind;
    const bool rsa = kind == CERT_KEY_RSA;
    const bool ec = kind == CERT_KEY_EC_P256 || kind == CERT_KEY_EC_P384;
    if ((s->authentication == SSL_AUTH_RSA && !rsa) || (s->authentication == SSL_AUTH_ECDSA && !ec))
        return fail(c, SSL_ALERT_HANDSHAKE_FAILURE, SSL_ERROR_KEY);
    SslContext *x = h->context;
    h->chain_flags = x->chain_check ? x->chain_check(&h->chain, h->host, x->chain_check_argument) : verify_with_store(c);
    if (h->chain_flags & CHAIN_NO_MEMORY)
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    if (h->chain_flags & CHAIN_STORE_FAILED)
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_CHAIN);
    consume_message(c);
    c->state = SSL_STATE_READ_SERVER_MESSAGE;
    return SSL_WOULD_BLOCK;
}

// After ServerHelloDone: the server-certificate question, or a verdict
// without one.
int32_t server_done(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    h->slot = -1;
    c->state = (c->status & SSL_STATUS_CERT_REQUESTED) ? SSL_STATE_CHOOSE_CLIENT_CHAIN : SSL_STATE_PRE_MASTER;
    uint32_t open = h->chain_flags & ~h->accepted_flags;
    if (!open) {
        c->status |= SSL_STATUS_CERT_ACCEPTED;
        return SSL_WOULD_BLOCK;
    }
    if (!x->server_question) {
        // No one to ask: flags not accepted before reject the chain.
        int32_t description, error;
        Ssl_VerdictAlert(open, &description, &error);
        return fail(c, description, error);
    }
    if (!x->server_question(c, open, &h->chain, x->server_question_argument))
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    c->status |= SSL_STATUS_WAITING_USER;
    return SSL_WOULD_BLOCK;
}

int32_t state_read_server_message(SslConnection *c)
{
    SslHandshake *h = hs(c);
    int32_t r = read_handshake(c);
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
        return fail(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
    if (type == SSL_CERTIFICATE_REQUEST && c->state != SSL_STATE_READ_AFTER_REQUEST) {
        c->state = SSL_STATE_CERTIFICATE_REQUEST;
        return SSL_WOULD_BLOCK;
    }
    if (type == SSL_SERVER_HELLO_DONE) {
        if (h->message_length != 0)
            return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        consume_message(c);
        return server_done(c);
    }
    return fail(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
}

// The hash and algorithm word of a signature scheme for the leaf's key;
// false for a scheme not offered or not fitting the key.
bool scheme_algorithm(const Certificate *leaf, uint16_t scheme, uint32_t *algorithm, CertSigParams *params)
{
    std::memset(params, 0, sizeof *params);
    const int32_t kind = leaf->key_kind;
    switch (scheme) {
    case SCHEME_ECDSA_P256_SHA256:
        *algorithm = DER_ALG_ECDSA | HASH_SHA256;
        return kind == CERT_KEY_EC_P256;
    case SCHEME_ECDSA_P384_SHA384:
        *algorithm = DER_ALG_ECDSA | HASH_SHA384;
        return kind == CERT_KEY_EC_P384;
    case SCHEME_RSA_PKCS1_SHA256: *algorithm = DER_ALG_RSA | HASH_SHA256; return kind == CERT_KEY_RSA;
    case SCHEME_RSA_PKCS1_SHA384: *algorithm = DER_ALG_RSA | HASH_SHA384; return kind == CERT_KEY_RSA;
    case SCHEME_RSA_PKCS1_SHA512: *algorithm = DER_ALG_RSA | HASH_SHA512; return kind == CERT_KEY_RSA;
    case SCHEME_RSA_PSS_SHA256:
    case SCHEME_RSA_PSS_SHA384:
    case SCHEME_RSA_PSS_SHA512: {
        static const uint32_t hashes[3] = {HASH_SHA256, HASH_SHA384, HASH_SHA512};
        static const int32_t sizes[3] = {32, 48, 64};
        int k = scheme - SCHEME_RSA_PSS_SHA256;
        *algorithm = DER_ALG_RSA_PSS | hashes[k];
        params->hash = params->mgf_hash = hashes[k];
        params->salt_length = sizes[k];
        return kind == CERT_KEY_RSA;
    }
    default: return false;
    }
}

int32_t state_server_key_exchange(SslConnection *c)
{
    SslHandshake *h = hs(c);
    const uint8_t *p = message_body(c);
    const int32_t n = h->message_length;
    if (n < 4 || p[0] != EC_CURVE_NAMED)
        return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    const uint16_t group = load16(p + 1);
    const int32_t point_length = p[3];
    if (4 + point_length > n)
        return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    const uint8_t *point = p + 4;
    if (group == SSL_GROUP_X25519) {
        if (point_length != X25519_SIZE)
            return fail(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_UNEXPECTED);
    } else if (group == SSL_GROUP_SECP256R1) {
        if (Ec_CheckPoint(EC_P256, point, point_length) != 0)
            return fail(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_UNEXPECTED);
    } else {
        return fail(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_UNEXPECTED);
    }
    const int32_t params_length = 4 + point_length;
    const uint8_t *q = p + params_length;
    int32_t left = n - params_length;
    uint16_t scheme = 0;
    if (c->minor >= 3) {
        if (left < 2)
            return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        scheme = load16(q);
        q += 2;
        left -= 2;
    }
    if (left < 2 || load16(q) != left - 2)
        return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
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
        for (uint16_t s : kSchemes)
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
        return fail(c, SSL_ALERT_DECRYPT_ERROR, SSL_ERROR_KEY);
    h->group = group;
    h->peer_point_length = point_length;
    std::memcpy(h->peer_point, point, (size_t)point_length);
    consume_message(c);
    c->state = SSL_STATE_READ_AFTER_KEY_EXCHANGE;
    return SSL_WOULD_BLOCK;
}

int32_t state_certificate_request(SslConnection *c)
{
    SslHandshake *h = hs(c);
    const uint8_t *p = message_body(c);
    const int32_t n = h->message_length;
    // Certificate types, then (TLS 1.2) signature schemes, then CA names.
    if (n < 1 || 1 + p[0] > n)
        return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    int32_t at = 1 + p[0];
    if (c->minor >= 3) {
        if (n - at < 2 || load16(p + at) % 2 != 0 || load16(p + at) > n - at - 2)
            return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        at += 2 + load16(p + at);
    }
    if (n - at < 2 || load16(p + at) != n - at - 2)
        return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    for (int32_t k = at + 2; k < n;) {
        if (n - k < 2 || load16(p + k) > n - k - 2)
            return fail(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        k += 2 + load16(p + k);
    }
    Heap_Free(h->ca_names);
    h->ca_names = nullptr;
    h->ca_names_length = n - at - 2;
    if (h->ca_names_length > 0) {
        h->ca_names = static_cast<uint8_t *>(Heap_Alloc(h->ca_names_length));
        if (!h->ca_names) {
            h->ca_names_length = 0;
            return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
        }
        std::memcpy(h->ca_names, p + at + 2, (size_t)h->ca_names_length);
    }
    c->status |= SSL_STATUS_CERT_REQUESTED;
    consume_message(c);
    c->state = SSL_STATE_READ_AFTER_REQUEST;
    return SSL_WOULD_BLOCK;
}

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
    if (!open_store(h))
        return false;
    CertListSet *set = nullptr;
    if (CertStore_ListClientChains(&h->store, &set) != CERT_STORE_OK || !set)
        return false;
    DateTime now = {0, 0};
    CertListSet_VerifyAll(set, 0, calendar_now(h->context, &now) ? &now : nullptr, &h->store);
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
        const int32_t n = load16(h->ca_names + k);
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

// Client chains: listed by the context's callback or the store, kept when
// they answer the server's CA names, and put to the user. No chain is sent
// without the client-certificate question.
int32_t state_choose_client_chain(SslConnection *c)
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
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    if (!filter_by_ca_names(h)) {
        h->offered.count = 0;
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    }
    if (h->offered.count == 0)
        return SSL_WOULD_BLOCK;
    if (!x->client_question(c, &h->offered, x->client_question_argument)) {
        h->offered.count = 0;
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    }
    c->status |= SSL_STATUS_WAITING_USER;
    return SSL_WOULD_BLOCK;
}

int32_t state_client_certificate(SslConnection *c)
{
    SslHandshake *h = hs(c);
    if (!(c->status & SSL_STATUS_CERT_ACCEPTED))
        return fail(c, SSL_ALERT_HANDSHAKE_FAILURE, SSL_ERROR);
    const SslClientChain *chain = h->client_chain >= 0 ? &h->offered.chains[h->client_chain] : nullptr;
    if (!chain && c->minor == 0) {
        // SSL 3.0: the no_certificate warning.
        int32_t r = Ssl3_SendAlert(c, SSL_ALERT_WARNING, SSL_ALERT_NO_CERTIFICATE, 1);
        if (r != SSL_OK)
            return r;
        c->state = SSL_STATE_PRE_MASTER;
        return SSL_WOULD_BLOCK;
    }
    uint8_t *body = begin_message(c, SSL_CERTIFICATE);
    if (!body)
        return SSL_ERROR;
    const int32_t room = Ssl_RecordDataRoom(c) - SSL_HANDSHAKE_HEADER_BYTES;
    int32_t n = 3;
    for (int32_t k = 0; chain && k < chain->count; k++) {
        if (chain->length[k] <= 0 || (int64_t)n + 3 + chain->length[k] > room)
            return fail(c, SSL_ALERT_INTERNAL_ERROR, -205);
        store24(body + n, (uint32_t)chain->length[k]);
        std::memcpy(body + n + 3, chain->der[k], (size_t)chain->length[k]);
        n += 3 + chain->length[k];
    }
    store24(body, (uint32_t)(n - 3));
    end_message(c, body, n);
    int32_t r = Ssl3_FlushRecord(c, 1);
    if (r != SSL_OK)
        return r;
    if (chain)
        c->status |= SSL_STATUS_CERT_VERIFY_DUE;
    start_slot(c, SSL_SLOT_CLIENT_CERTIFICATE);
    c->state = SSL_STATE_PRE_MASTER;
    return SSL_WOULD_BLOCK;
}

// The CertificateVerify: rsa_pkcs1_sha256 over the messages so far at
// TLS 1.2, the MD5 and SHA-1 hashes below it, signed with the chain's key.
int32_t state_certificate_verify(SslConnection *c)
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
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR);
    if (!chain->key || chain->key_length <= 0)
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR);
    const int32_t head = c->minor >= 3 ? 4 : 2;
    const int32_t room = Ssl_RecordDataRoom(c) - SSL_HANDSHAKE_HEADER_BYTES - head;
    if (chain->key_reference && !h->signature) {
        // A key the host keeps: its key operation signs.
        SslContext *x = h->context;
        if (!x->key_operation)
            return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR);
        if (!x->key_operation(c, chain->key, chain->key_length, data, data_length, x->key_operation_argument))
            return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
        h->key_operation_pending = 1;
        c->status |= SSL_STATUS_WAITING_USER;
        return SSL_WOULD_BLOCK;
    }
    if (h->signature && h->signature_length > room)
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_KEY);
    RsaKey key;
    std::memset(&key, 0, sizeof key);
    if (!h->signature && !Rsa_ReadPrivateKey(&key, chain->key, chain->key_length))
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR);
    uint8_t *body = begin_message(c, SSL_CERTIFICATE_VERIFY);
    if (!body) {
        Rsa_Clear(&key);
        return SSL_ERROR;
    }
    if (c->minor >= 3)
        store16(body, SCHEME_RSA_PKCS1_SHA256);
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
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_KEY);
    store16(body + head - 2, (uint32_t)signature_length);
    end_message(c, body, head + signature_length);
    r = Ssl3_FlushRecord(c, 1);
    if (r != SSL_OK)
        return r;
    c->state = SSL_STATE_CHANGE_CIPHER_SPEC;
    return SSL_WOULD_BLOCK;
}

// Builds the ClientKeyExchange (ECDHE point, or the RSA-encrypted
// pre-master secret) and chains its record.
int32_t state_client_key_exchange(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    const CipherSuite *s = SslSuite_Get(c->pending_suite);
    uint8_t *body = begin_message(c, SSL_CLIENT_KEY_EXCHANGE);
    if (!body)
        return SSL_ERROR;
    int32_t length = 0;
    if (s->key_exchange == SSL_KX_ECDHE) {
        if (h->group == SSL_GROUP_X25519) {
            uint8_t secret[X25519_SIZE];
            if (!Random_Bytes(&x->random, secret, sizeof secret))
                return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
            body[0] = X25519_SIZE;
            X25519_PublicKey(body + 1, secret);
            int ok = X25519_Agree(c->pre_master, secret, h->peer_point);
            Bytes_Wipe(secret, sizeof secret);
            if (!ok)
                return fail(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_KEY);
            c->pre_master_length = X25519_SIZE;
            length = 1 + X25519_SIZE;
        } else {
            uint8_t random[EC_MAX_FIELD_BYTES], secret[EC_MAX_FIELD_BYTES];
            const int32_t bytes = Ec_FieldBytes(EC_P256);
            int32_t r;
            do {
                if (!Random_Bytes(&x->random, random, (uint32_t)bytes))
                    return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
                r = Ec_MakeKeyPair(EC_P256, random, bytes, secret, body + 1);
            } while (r == EC_BAD_SCALAR);
            Bytes_Wipe(random, sizeof random);
            if (r == 0)
                r = Ec_SharedSecret(EC_P256, secret, bytes, h->peer_point, h->peer_point_length, c->pre_master);
            Bytes_Wipe(secret, sizeof secret);
            if (r != 0)
                return fail(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_KEY);
            body[0] = (uint8_t)(2 * bytes + 1);
            c->pre_master_length = bytes;
            length = 1 + 2 * bytes + 1;
        }
    } else {
        c->pre_master[0] = 3;
        c->pre_master[1] = (uint8_t)h->offered_minor;
        if (!Random_Bytes(&x->random, c->pre_master + 2, SSL_PRE_MASTER_BYTES - 2))
            return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
        c->pre_master_length = SSL_PRE_MASTER_BYTES;
        const int32_t header = c->minor >= 1 ? 2 : 0;
        int32_t out_length = 0;
        if (h->leaf->key_kind != CERT_KEY_RSA ||
            Rsa_EncryptPkcs1(&h->leaf->public_key, &x->random, c->pre_master, SSL_PRE_MASTER_BYTES, body + header,
                             &out_length) != 0 ||
            out_length <= 0)
            return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_KEY);
        if (header)
            store16(body, (uint32_t)out_length);
        length = header + out_length;
    }
    end_message(c, body, length);
    int32_t r = Ssl3_FlushRecord(c, 1);
    if (r != SSL_OK)
        return r;
    c->state = SSL_STATE_DERIVE;
    return SSL_WOULD_BLOCK;
}

int32_t state_derive(SslConnection *c)
{
    int ok = Ssl_DeriveKeys(c);
    Bytes_Wipe(c->pre_master, sizeof c->pre_master);
    if (!ok)
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    if (hs(c)->resumed) {
        c->state = SSL_STATE_READ_CHANGE_CIPHER_SPEC;
    } else if (c->status & SSL_STATUS_CERT_VERIFY_DUE) {
        c->status &= ~SSL_STATUS_CERT_VERIFY_DUE;
        c->state = SSL_STATE_CERTIFICATE_VERIFY;
    } else {
        c->state = SSL_STATE_CHANGE_CIPHER_SPEC;
    }
    return SSL_WOULD_BLOCK;
}

int32_t state_change_cipher_spec(SslConnection *c)
{
    uint8_t *p = Ssl_BeginRecord(c, SSL_CHANGE_CIPHER_SPEC);
    if (!p)
        return SSL_ERROR;
    p[0] = 1;
    Ssl_EndRecord(c, 1);
    int32_t r = Ssl3_FlushRecord(c, 1);
    if (r != SSL_OK)
        return r;
    if (!Ssl_SwitchKeys(c, 1))
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    c->state = SSL_STATE_BUILD_FINISHED;
    return SSL_WOULD_BLOCK;
}

// The verify data of a side: 12 bytes (TLS) or 36 (SSL 3.0); 0 on failure.
int32_t finished_data(SslConnection *c, bool client, uint8_t *out)
{
    if (c->minor == 0)
        return Ssl3_FinishHash(c, client ? "CLNT" : "SRVR", out) ? SSL3_FINISHED_BYTES : 0;
    return Tls_FinishHash(c, client ? "client finished" : "server finished", out) == SSL_FINISHED_BYTES
               ? SSL_FINISHED_BYTES
               : 0;
}

int32_t state_build_finished(SslConnection *c)
{
    SslHandshake *h = hs(c);
    uint8_t *body = begin_message(c, SSL_FINISHED);
    if (!body)
        return SSL_ERROR;
    int32_t n = finished_data(c, true, body);
    if (n == 0)
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR);
    if (n == SSL_FINISHED_BYTES)
        std::memcpy(h->client_verify, body, SSL_FINISHED_BYTES);
    end_message(c, body, n);
    c->state = SSL_STATE_SEND_FINISHED;
    return SSL_WOULD_BLOCK;
}

int32_t state_send_finished(SslConnection *c)
{
    SslHandshake *h = hs(c);
    int32_t r = Ssl3_FlushRecord(c, 0);
    if (r != SSL_OK)
        return r;
    if (h->resumed) {
        c->state = SSL_STATE_DONE;
    } else {
        if (h->slot < 0)
            start_slot(c, SSL_SLOT_FINISHED);
        c->state = SSL_STATE_READ_CHANGE_CIPHER_SPEC;
    }
    return SSL_WOULD_BLOCK;
}

int32_t state_read_change_cipher_spec(SslConnection *c)
{
    SslHandshake *h = hs(c);
    int32_t r;
    for (;;) {
        r = next_message(c);
        if (r != SSL_OK)
            break;
        if (h->message_type != SSL_HELLO_REQUEST || h->message_length != 0)
            return fail(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
        consume_message(c);
    }
    if (r != HANDSHAKE_CCS)
        return r;
    if (c->data_left != 1 || c->read_buffer[c->data_offset] != 1)
        return fail(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR);
    c->data_left = 0;
    if (!Ssl_SwitchKeys(c, 0))
        return fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
    c->state = SSL_STATE_READ_FINISHED;
    return SSL_WOULD_BLOCK;
}

int32_t state_read_finished(SslConnection *c)
{
    int32_t r = read_handshake(c);
    if (r != SSL_OK)
        return r;
    if (hs(c)->message_type != SSL_FINISHED)
        return fail(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
    hs(c)->slot = -1;
    c->state = SSL_STATE_VERIFY_FINISHED;
    return SSL_WOULD_BLOCK;
}

int32_t state_verify_finished(SslConnection *c)
{
    SslHandshake *h = hs(c);
    uint8_t expected[SSL3_FINISHED_BYTES];
    int32_t n = finished_data(c, false, expected);
    bool same = n > 0 && h->message_length == n && AesGcm_SameBytes(expected, message_body(c), (size_t)n);
    if (!same)
        return fail(c, SSL_ALERT_HANDSHAKE_FAILURE, SSL_ERROR_BAD_MAC);
    if (n == SSL_FINISHED_BYTES)
        std::memcpy(h->server_verify, expected, SSL_FINISHED_BYTES);
    consume_message(c);
    c->state = h->resumed ? SSL_STATE_CHANGE_CIPHER_SPEC : SSL_STATE_DONE;
    return SSL_WOULD_BLOCK;
}

int32_t state_build_alert(SslConnection *c)
{
    if (c->last_alert_level == SSL_ALERT_FATAL)
        Ssl_DropUnsent(c);
    else if (c->write_state != SSL_WRITE_IDLE)
        return SSL_ERROR;
    uint8_t *p = Ssl_BeginRecord(c, SSL_ALERT);
    if (!p)
        return hs(c)->stored_error;
    p[0] = (uint8_t)c->last_alert_level;
    p[1] = (uint8_t)c->last_alert_description;
    Ssl_EndRecord(c, 2);
    c->state = SSL_STATE_SEND_ALERT;
    return SSL_WOULD_BLOCK;
}

int32_t state_send_alert(SslConnection *c)
{
    SslHandshake *h = hs(c);
    if (c->last_alert_level != SSL_ALERT_FATAL) {
        int32_t r = Ssl3_FlushRecord(c, 1);
        if (r != SSL_OK)
            return r;
        c->state = h->resume_state;
        return SSL_WOULD_BLOCK;
    }
    int32_t r = Ssl3_FlushRecord(c, 0);
    if (r == SSL_WOULD_BLOCK)
        return r;
    // Sent or not, the connection is over; the error stays for every step.
    c->status |= SSL_STATUS_ERROR_PENDING;
    return h->stored_error;
}

// Stores a new session under the host and port. A TLS 1.2 session without
// the extended master secret is not kept: its master secret could be
// shared with another server (RFC 7627).
int32_t store_session(SslConnection *c)
{
    SslHandshake *h = hs(c);
    if (h->session_id_length < 1 || (c->minor >= 3 && !c->extended_master))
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
    if (c->major != 2)
        std::memcpy(record.master_secret, c->master_secret, sizeof record.master_secret);
    record.extended_master = c->extended_master;
    int32_t r = SslSessionCache_Store(&h->context->sessions, h->host, h->port, &record);
    Bytes_Wipe(&record, sizeof record);
    return r == 0 ? (int32_t)SSL_OK : (int32_t)SSL_ERROR_NO_MEMORY;
}

int32_t state_done(SslConnection *c)
{
    SslHandshake *h = hs(c);
    if (!h->resumed) {
        int32_t r = store_session(c);
        if (r != SSL_OK)
            return r;
    }
    c->read_phase = SSL_READ_IDLE;
    c->record_length = c->data_offset = c->data_left = 0;
    h->slot = -1;
    c->state = SSL_STATE_CONNECTED;
    return SSL_OK;
}

int32_t run_state(SslConnection *c)
{
    switch (c->state) {
    case SSL_STATE_RESET: return state_reset(c);
    case SSL_STATE_START: return state_start(c);
    case SSL_STATE_BUILD_HELLO: return state_build_hello(c);
    case SSL_STATE_SEND_HELLO: {
        int32_t r = flush_to(c, SSL_STATE_WAIT_SERVER_HELLO);
        if (c->state == SSL_STATE_WAIT_SERVER_HELLO)
            start_slot(c, SSL_SLOT_HELLO);
        return r;
    }
    case SSL_STATE_BUILD_COMPATIBLE_HELLO: return Ssl2_BuildCompatibleHello(c);
    case SSL_STATE_SEND_COMPATIBLE_HELLO: {
        int32_t r = Ssl2_Flush(c);
        if (r == SSL_WOULD_BLOCK)
            return r;
        if (r != SSL_OK) {
            hs(c)->stored_error = r;
            c->status |= SSL_STATUS_ERROR_PENDING;
            return r;
        }
        c->state = SSL_STATE_WAIT_SERVER_HELLO;
        start_slot(c, SSL_SLOT_HELLO);
        return SSL_WOULD_BLOCK;
    }
    case SSL_STATE_WAIT_SERVER_HELLO: return state_read_server_hello(c);
    case SSL_STATE_SERVER_HELLO: return state_server_hello(c);
    case SSL_STATE_READ_CERTIFICATE: return state_read_certificate(c);
    case SSL_STATE_CERTIFICATE: return state_certificate(c);
    case SSL_STATE_READ_SERVER_MESSAGE:
    case SSL_STATE_READ_AFTER_KEY_EXCHANGE:
    case SSL_STATE_READ_AFTER_REQUEST: return state_read_server_message(c);
    case SSL_STATE_SERVER_KEY_EXCHANGE: return state_server_key_exchange(c);
    case SSL_STATE_CERTIFICATE_REQUEST: return state_certificate_request(c);
    case SSL_STATE_CHOOSE_CLIENT_CHAIN: return state_choose_client_chain(c);
    case SSL_STATE_CERTIFICATE_VERIFY: return state_certificate_verify(c);
    case SSL_STATE_BUILD_CLIENT_CERTIFICATE: return state_client_certificate(c);
    case SSL_STATE_PRE_MASTER: c->state = SSL_STATE_CLIENT_KEY_EXCHANGE; return SSL_WOULD_BLOCK;
    case SSL_STATE_CLIENT_KEY_EXCHANGE: return state_client_key_exchange(c);
    case SSL_STATE_DERIVE: return state_derive(c);
    case SSL_STATE_CHANGE_CIPHER_SPEC: return state_change_cipher_spec(c);
    case SSL_STATE_BUILD_FINISHED: return state_build_finished(c);
    case SSL_STATE_SEND_FINISHED: return state_send_finished(c);
    case SSL_STATE_READ_CHANGE_CIPHER_SPEC: return state_read_change_cipher_spec(c);
    case SSL_STATE_READ_FINISHED: return state_read_finished(c);
    case SSL_STATE_VERIFY_FINISHED: return state_verify_finished(c);
    case SSL_STATE_BUILD_ALERT: return state_build_alert(c);
    case SSL_STATE_SEND_ALERT: return state_send_alert(c);
    case SSL_STATE_DONE: return state_done(c);
    default:
        if (c->state >= SSL2_STATE_BUILD_CLIENT_HELLO && c->state <= SSL2_STATE_SEND_ERROR)
            return Ssl2_RunState(c);
        return SSL_ERROR;
    }
}

void free_handshake_parts(SslHandshake *h)
{
    CertStore_Close(&h->store);
    Heap_Free(h->ca_names);
    Heap_Free(h->signature);
    h->ca_names = h->signature = nullptr;
    h->ca_names_length = h->signature_length = 0;
    if (h->client_bytes) {
        Heap_Free(h->client_bytes);
        h->client_bytes = nullptr;
    }
    Heap_Free(h->messages);
    Heap_Free(h->chain_copy);
    if (h->leaf)
        Cert_Free(h->leaf);
    h->messages = h->chain_copy = nullptr;
    h->leaf = nullptr;
}

// Indexes the chain copy: false when it does not hold whole entries.
bool index_chain(SslHandshake *h)
{
    const uint8_t *p = h->chain_copy;
    const int32_t n = h->chain_copy_length;
    h->chain.count = 0;
    if (n < 3 || load24(p) != n - 3)
        return false;
    for (int32_t at = 3; at < n;) {
        if (n - at < 3 || h->chain.count == SSL_CHAIN_MAX)
            return false;
        int32_t length = load24(p + at);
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
bool take_cached_session(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslSessionRecord record;
    int32_t r = SslSessionCache_Lookup(&h->context->sessions, h->host, h->port, &record);
    if (r == SSL_ERROR_NO_SESSION)
        return true;
    if (r != 0)
        return false;
    const uint32_t bit = record.major == 3 ? version_bit((int32_t)record.minor)
                         : record.major == 2 && record.minor == 0 ? SSL_ALLOW_SSL2
                                                                  : 0;
    // An SSL 2.0 record carries its master key and key arg within bounds.
    const bool ssl2_keys = record.major != 2 ||
                           (record.master_key_length > 0 && record.master_key_length <= SSL2_MASTER_KEY_MAX &&
                            record.key_arg_length >= 0 && record.key_arg_length <= SSL2_KEY_ARG_MAX);
    if (record.session_id_length >= 1 && record.session_id_length <= SSL_SESSION_ID_MAX && bit &&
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
        if (h->chain_copy && !index_chain(h)) {
            Heap_Free(h->chain_copy);
            h->chain_copy = nullptr;
            h->chain_copy_length = 0;
            h->chain.count = 0;
        }
        h->accepted_flags = record.accepted_flags;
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

}  // namespace

namespace {

void free_own_providers(SslContext *x)
{
    RefSlots_Free(x->own_providers[CERT_PROVIDER_REFERENCE]);
    CopySlots_Free(x->own_providers[CERT_PROVIDER_COPY]);
    SystemRoots_Free(x->own_providers[CERT_PROVIDER_SYSTEM]);
    for (CertProvider *&p : x->own_providers)
        p = nullptr;
}

// The context's own reference, copy and system-roots providers.
bool make_own_providers(SslContext *x, const char *trust_path)
{
    x->own_providers[CERT_PROVIDER_REFERENCE] = RefSlots_New();
    x->own_providers[CERT_PROVIDER_COPY] = CopySlots_New();
    x->own_providers[CERT_PROVIDER_SYSTEM] = SystemRoots_New(trust_path);
    for (int32_t i = 0; i < CERT_STORE_PROVIDERS; i++) {
        if (CertStore_RegisterProvider(x->own_providers, i, x->own_providers[i]) != CERT_STORE_OK) {
            free_own_providers(x);
            return false;
        }
    }
    x->providers = x->own_providers;
    return true;
}

}  // namespace

SslContext *Ssl_CreateContext(uint32_t seed, CertProvider **providers, const char *trust_path)
{
    SslContext *x = static_cast<SslContext *>(Heap_Alloc(sizeof(SslContext)));
    if (!x)
        return nullptr;
    std::memset(x, 0, sizeof *x);
    if (!Random_SeedState(&x->random, seed)) {
        Bytes_Wipe(x, sizeof *x);
        Heap_Free(x);
        return nullptr;
    }
    x->random.count = RANDOM_RESEED_BYTES;  // the first request reseeds
    if (providers)
        x->providers = providers;
    else if (!make_own_providers(x, trust_path)) {
        Bytes_Wipe(x, sizeof *x);
        Heap_Free(x);
        return nullptr;
    }
    if (!SslSessionCache_Init(&x->sessions, x)) {
        free_own_providers(x);
        Bytes_Wipe(x, sizeof *x);
        Heap_Free(x);
        return nullptr;
    }
    x->default_options = SSL_DEFAULT_OPTIONS;
    x->chain_options = 23;
    for (int32_t &limit : x->time_limits)
        limit = SSL_DEFAULT_TIME_LIMIT_MS;
    x->offer_count = SslSuite_BuildOfferList(SSL_DEFAULT_OPTIONS & SSL_VERSION_BITS, 0, x->offer, SSL_OFFER_ROOM);
    // SSL 2.0 specs: never the two export ones.
    for (uint32_t spec : Ssl2OfferList)
        if (!(SslSuite_Cipher(spec)->flags & SSL_CIPHER_EXPORT))
            x->ssl2_offer[x->ssl2_offer_count++] = spec;
    return x;
}

void Ssl_FreeContext(SslContext *x)
{
    if (!x)
        return;
    while (x->first)
        Ssl_FreeConnection(x->first);
    SslSessionCache_Destroy(&x->sessions);
    free_own_providers(x);
    Bytes_Wipe(x, sizeof *x);
    Heap_Free(x);
}

SslConnection *Ssl_NewConnection(SslContext *x, uint32_t options, const char *host, uint32_t port)
{
    if (!x || !host || std::strlen(host) > SSL_HOST_MAX)
        return nullptr;
    SslConnection *c = static_cast<SslConnection *>(Heap_Alloc(sizeof(SslConnection)));
    SslHandshake *h = static_cast<SslHandshake *>(Heap_Alloc(sizeof(SslHandshake)));
    SslCipherState *states = static_cast<SslCipherState *>(Heap_Alloc(2 * sizeof(SslCipherState)));
    // Separate read and write buffers: application data read stays in
    // place while a write is built.
    uint8_t *buffer = static_cast<uint8_t *>(Heap_Alloc(SSL_READ_BUFFER_BYTES));
    uint8_t *write_buffer = static_cast<uint8_t *>(Heap_Alloc(SSL_WRITE_BUFFER_BYTES));
    uint8_t *messages = static_cast<uint8_t *>(Heap_Alloc(SSL_HANDSHAKE_MESSAGE_MAX + SSL_HANDSHAKE_HEADER_BYTES));
    if (!c || !h || !states || !buffer || !write_buffer || !messages) {
        Heap_Free(write_buffer);
        Heap_Free(c);
        Heap_Free(h);
        Heap_Free(states);
        Heap_Free(buffer);
        Heap_Free(messages);
        return nullptr;
    }
    std::memset(c, 0, sizeof *c);
    std::memset(h, 0, sizeof *h);
    std::memset(states, 0, 2 * sizeof(SslCipherState));
    c->handshake = h;
    h->context = x;
    std::memcpy(h->host, host, std::strlen(host) + 1);
    h->port = port;
    h->messages = messages;
    h->message_type = -1;
    h->slot = -1;
    h->client_chain = -1;
    h->store.providers = x->providers;
    uint32_t versions = options & SSL_VERSION_BITS;
    c->options = (x->default_options & ~(uint32_t)SSL_VERSION_BITS) | (versions ? versions : x->default_options & SSL_VERSION_BITS);
    c->options |= options & ~(uint32_t)SSL_VERSION_BITS;
    c->state = SSL_STATE_RESET;
    c->socket = -1;
    c->read_buffer = buffer;
    c->write_buffer = write_buffer;
    c->write_cipher = &states[0];
    c->read_cipher = &states[1];
    c->random = &x->random;
    c->last_alert_level = c->last_alert_description = -1;
    c->alert = handshake_alert;
    c->ssl2_alert = Ssl2_SendError;
    c->drop_session = drop_session;
    h->read_capacity = SSL_READ_BUFFER_BYTES;
    h->write_capacity = SSL_WRITE_BUFFER_BYTES;
    c->state_change = x->state_change;
    c->state_change_argument = x->state_change_argument;
    c->receive = x->receive;
    c->send = x->send;
    c->transport = x->transport;
    if (!take_cached_session(c)) {
        free_handshake_parts(h);
        Heap_Free(buffer);
        Heap_Free(write_buffer);
        Heap_Free(states);
        Heap_Free(h);
        Heap_Free(c);
        return nullptr;
    }
    if (x->last)
        hs(x->last)->next = c;
    else
        x->first = c;
    x->last = c;
    return c;
}

void Ssl_FreeConnection(SslConnection *c)
{
    if (!c)
        return;
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    SslConnection **link = &x->first;
    SslConnection *previous = nullptr;
    while (*link && *link != c) {
        previous = *link;
        link = &hs(*link)->next;
    }
    if (*link == c) {
        *link = h->next;
        if (x->last == c)
            x->last = previous;
    }
    if (c->status & SSL_STATUS_WRITE_ACTIVE)
        Ssl_TeardownCipherState(c, c->write_cipher, &c->active_write);
    if (c->status & SSL_STATUS_READ_ACTIVE)
        Ssl_TeardownCipherState(c, c->read_cipher, &c->active_read);
    SslCipherState *states = c->write_cipher;
    free_handshake_parts(h);
    Bytes_Wipe(c->read_buffer, (size_t)h->read_capacity);
    Bytes_Wipe(c->write_buffer, (size_t)h->write_capacity);
    Heap_Free(c->read_buffer);
    Heap_Free(c->write_buffer);
    Heap_Free(states);
    Bytes_Wipe(h, sizeof *h);
    Heap_Free(h);
    Bytes_Wipe(c, sizeof *c);
    Heap_Free(c);
}

int32_t Ssl_Step(SslConnection *c)
{
    if (!c || !c->handshake)
        return SSL_ERROR;
    SslHandshake *h = hs(c);
    if (c->status & SSL_STATUS_ERROR_PENDING)
        return h->stored_error;
    if (c->status & SSL_STATUS_WAITING_USER)
        return SSL_WOULD_BLOCK;
    if (c->state >= SSL_STATE_CONNECTED)
        return SSL_ERROR;
    if (h->slot >= 0) {
        int32_t limit = h->context->time_limits[h->slot];
        if (limit >= 0 && now(c) - h->slot_start >= (uint32_t)limit)
            return SSL_ERROR_TIME_LIMIT;
    }
    const int32_t old = c->state;
    int32_t r = run_state(c);
    SslContext *x = h->context;
    if (c->state != old && x->state_change)
        x->state_change(c, old, c->state, x->state_change_argument);
    return r;
}

void Ssl_VerdictAlert(uint32_t flags, int32_t *description, int32_t *error)
{
    // The first flag present, in this order, decides.
    static const struct {
        uint32_t flags;
        int32_t description;
        int32_t error;
    } table[] = {
        {CHAIN_UNREADABLE, SSL_ALERT_BAD_CERTIFICATE, -205},
        {CHAIN_BASIC_CONSTRAINTS | CHAIN_KEY_USAGE, SSL_ALERT_BAD_CERTIFICATE, -211},
        {CHAIN_NAME_MISMATCH, SSL_ALERT_CERTIFICATE_UNKNOWN, SSL_ERROR_CERT_REJECTED},
        {CHAIN_BAD_SIGNATURE, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_CERT_REJECTED},
        {CHAIN_CRITICAL_EXTENSION, SSL_ALERT_UNSUPPORTED_CERTIFICATE, -211},
        {CHAIN_UNSUPPORTED_SIGNATURE, SSL_ALERT_UNSUPPORTED_CERTIFICATE, SSL_ERROR_CERT_REJECTED},
        {CHAIN_NO_ROOT, SSL_ALERT_UNSUPPORTED_CERTIFICATE, -204},
        {CHAIN_UNTRUSTED_ISSUER, SSL_ALERT_UNSUPPORTED_CERTIFICATE, SSL_ERROR_CERT_REJECTED},
        {CHAIN_ROOT_EXPIRED, SSL_ALERT_CERTIFICATE_EXPIRED, -208},
        {CHAIN_HOST_MISMATCH, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_CERT_REJECTED},
        {CHAIN_EXPIRED, SSL_ALERT_CERTIFICATE_EXPIRED, -208},
        {CHAIN_REVOKED, SSL_ALERT_CERTIFICATE_REVOKED, -210},
        {CHAIN_REVOCATION_UNKNOWN, SSL_ALERT_BAD_CERTIFICATE, -209},
    };
    for (const auto &row : table) {
        if (flags & row.flags) {
            *description = row.description;
            *error = row.error;
            return;
        }
    }
    *description = SSL_ALERT_CERTIFICATE_UNKNOWN;
    *error = SSL_ERROR;
}

int32_t Ssl_ApplyCertVerdict(SslConnection *c, uint32_t flags, int accept)
{
    if (!c || !c->handshake || !(c->status & SSL_STATUS_WAITING_USER) || hs(c)->key_operation_pending)
        return SSL_ERROR;
    c->status &= ~SSL_STATUS_WAITING_USER;
    if (accept) {
        c->status |= SSL_STATUS_CERT_ACCEPTED;
        if (c->options & SSL_OPTION_REMEMBER_FLAGS)
            hs(c)->accepted_flags |= flags;
        return SSL_OK;
    }
    int32_t description, error;
    Ssl_VerdictAlert(flags ? flags : hs(c)->chain_flags, &description, &error);
    if (c->major == 2)
        Ssl2_SendError(c, SSL2_ERROR_BAD_CERTIFICATE, error);
    else
        fail(c, description, error);
    return SSL_OK;
}

int32_t Ssl_SelectClientCert(SslConnection *c, int32_t index)
{
    if (!c || !c->handshake || !(c->status & SSL_STATUS_WAITING_USER) || hs(c)->key_operation_pending ||
        (c->state != SSL_STATE_BUILD_CLIENT_CERTIFICATE && c->state != SSL2_STATE_BUILD_CLIENT_CERTIFICATE))
        return SSL_ERROR;
    SslHandshake *h = hs(c);
    c->status &= ~SSL_STATUS_WAITING_USER;
    if (index >= 0 && index < h->offered.count) {
        h->client_chain = index;
        return SSL_OK;
    }
    h->client_chain = -1;
    if (index != -1 && c->major == 2) {
        h->stored_error = SSL_ERROR;
        c->status |= SSL_STATUS_ERROR_PENDING;
    } else if (index != -1) {
        fail(c, SSL_ALERT_HANDSHAKE_FAILURE, SSL_ERROR);
    }
    return SSL_OK;
}

int32_t Ssl_CompleteKeyOperation(SslConnection *c, const uint8_t *signature, int32_t length)
{
    if (!c || !c->handshake || !(c->status & SSL_STATUS_WAITING_USER) || !hs(c)->key_operation_pending)
        return SSL_ERROR;
    SslHandshake *h = hs(c);
    c->status &= ~SSL_STATUS_WAITING_USER;
    h->key_operation_pending = 0;
    if (!signature || length <= 0 || length > SIGNATURE_MAX) {
        fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_KEY);
        return SSL_OK;
    }
    h->signature = static_cast<uint8_t *>(Heap_Alloc(length));
    if (!h->signature) {
        fail(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
        return SSL_OK;
    }
    std::memcpy(h->signature, signature, (size_t)length);
    h->signature_length = length;
    return SSL_OK;
}

int32_t Ssl_SetVersions(SslContext *x, uint32_t versions)
{
    versions &= SSL_VERSION_BITS;
    if (!x || !versions)
        return SSL_ERROR;
    x->default_options = (x->default_options & ~(uint32_t)SSL_VERSION_BITS) | versions;
    x->offer_count = SslSuite_BuildOfferList(versions, 0, x->offer, SSL_OFFER_ROOM);
    return SSL_OK;
}

int32_t Ssl_ConnectionCount(const SslContext *x)
{
    int32_t n = 0;
    for (const SslConnection *c = x ? x->first : nullptr; c; c = c->handshake->next)
        n++;
    return n;
}

int32_t Ssl_Write(SslConnection *c, const uint8_t *bytes, int32_t length)
{
    if (!c || !c->handshake || c->state < SSL_STATE_BUILD_HELLO || (c->status & SSL_STATUS_WRITE_CLOSED))
        return SSL_ERROR;
    if (c->state != SSL_STATE_CONNECTED && length > 0)
        return SSL_ERROR;
    if (c->major == 2) {
        // No closing message in SSL 2.0.
        if (length == 0 && c->write_state != SSL_WRITE_SENDING)
            return 0;
        return Ssl2_Write(c, bytes, length);
    }
    return Ssl3_WriteAppData(c, bytes, length);
}

int32_t Ssl_Read(SslConnection *c, uint8_t *buffer, int32_t length)
{
    if (!c || !c->handshake || !buffer || length < 1 || (c->status & SSL_STATUS_PEER_CLOSED))
        return SSL_ERROR;
    if (c->state != SSL_STATE_CONNECTED) {
        int32_t r = Ssl_Step(c);
        return r == SSL_OK ? SSL_WOULD_BLOCK : r;
    }
    if (c->data_left == 0) {
        int32_t r = c->major == 2 ? Ssl2_ReadRecord(c) : Ssl3_ReadAppData(c);
        if (r != SSL_OK)
            return r;
    }
    int32_t n = c->data_left < length ? c->data_left : length;
    std::memcpy(buffer, c->read_buffer + c->data_offset, (size_t)n);
    c->data_offset += n;
    c->data_left -= n;
    return n;
}

int32_t Ssl_PollClose(SslConnection *c)
{
    if (!c || !c->handshake || c->state != SSL_STATE_CONNECTED ||
        (c->status & (SSL_STATUS_PEER_CLOSED | SSL_STATUS_WRITE_CLOSED)))
        return SSL_ERROR_PEER_CLOSED;
    if (c->data_left > 0)
        return SSL_ERROR;  // application data is waiting
    if (c->major == 2) {
        // No closing message: only the end of the stream closes.
        if (c->read_phase != SSL_READ_IDLE)
            return SSL_ERROR;
        uint8_t byte;
        int32_t r = c->receive ? c->receive(c->socket, &byte, 1, c->transport) : -1;
        if (r == 0) {
            c->status |= SSL_STATUS_PEER_CLOSED;
            return SSL_ERROR_PEER_CLOSED;
        }
        return r < 0 && r != -1 ? r : SSL_ERROR;
    }
    if (c->read_phase == SSL_READ_IDLE) {
        if (!c->receive)
            return SSL_ERROR;
        c->record_length = c->data_offset = c->data_left = 0;
        int32_t r = c->receive(c->socket, c->read_buffer, 1, c->transport);
        if (r == 0)
            return SSL_ERROR_PEER_CLOSED;
        if (r < 0)
            return r == -1 ? SSL_ERROR : r;
        if (r != 1)
            return SSL_ERROR;
        c->record_length = 1;
        c->read_phase = SSL_READ_HEADER_PART;
    }
    if (c->read_buffer[0] != SSL_ALERT)
        return SSL_ERROR;
    int32_t r = Ssl_ReadRecordHeader(c);
    if (r == SSL_WOULD_BLOCK || r == SSL_ERROR_WOULD_BLOCK_SOCKET)
        return r;
    if (r == SSL_OK)
        r = Ssl3_OpenRecord(c);
    if (r != SSL_OK)
        return SSL_ERROR;
    c->read_sequence++;
    c->read_phase = SSL_READ_IDLE;
    const uint8_t *data = c->read_buffer + c->data_offset;
    const bool close_notify = c->data_left == 2 && data[1] == SSL_ALERT_CLOSE_NOTIFY;
    c->data_left = 0;
    if (!close_notify)
        return SSL_ERROR;
    c->last_alert_level = data[0];
    c->last_alert_description = data[1];
    c->status |= SSL_STATUS_PEER_CLOSED;
    return SSL_ERROR_PEER_CLOSED;
}

int Ssl_CheckConnection(const SslConnection *c)
{
    if (!c || !c->handshake)
        return 0;
    if (c->major == 2 ? !Ssl2_CheckFields(c) : !Ssl_CheckRecordFields(c))
        return 0;
    const SslHandshake *h = c->handshake;
    if (h->message_bytes < 0 || h->message_bytes > SSL_HANDSHAKE_MESSAGE_MAX + SSL_HANDSHAKE_HEADER_BYTES)
        return 0;
    if (h->session_id_length < 0 || h->session_id_length > SSL_SESSION_ID_MAX)
        return 0;
    if (h->chain.count < 0 || h->chain.count > SSL_CHAIN_MAX)
        return 0;
    if (h->slot < -1 || h->slot >= SSL_TIME_LIMIT_SLOTS)
        return 0;
    if (c->state < SSL_STATE_RESET || c->state > SSL_STATE_CONNECTED)
        return 0;
    // The store session is over the context's providers and sound.
    if (!h->context || h->store.providers != h->context->providers || !CertStore_Check(&h->store))
        return 0;
    // The offered set and the chosen chain within bounds.
    if (h->offered.count < 0 || h->offered.count > SSL_CLIENT_CHAINS_MAX || h->client_chain < -1 ||
        h->client_chain >= SSL_CLIENT_CHAINS_MAX)
        return 0;
    if (h->ca_names_length < 0 || (h->ca_names_length > 0) != (h->ca_names != nullptr))
        return 0;
    if (h->signature_length < 0 || h->signature_length > SIGNATURE_MAX ||
        (h->signature_length > 0) != (h->signature != nullptr))
        return 0;
    return 1;
}

void SslClient_DropSession(SslConnection *c) { drop_session(c); }

void SslClient_StartSlot(SslConnection *c, int32_t slot) { start_slot(c, slot); }

uint32_t SslClient_CheckChain(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    return x->chain_check ? x->chain_check(&h->chain, h->host, x->chain_check_argument) : verify_with_store(c);
}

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

bool SslClient_IndexChain(SslHandshake *h) { return index_chain(h); }
