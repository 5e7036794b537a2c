// ssl_client_hello.cpp: the start of a handshake and the hellos. The reset
// picks the highest version the options allow; the start clears what a
// previous handshake left (a renegotiation keeps the version in use);
// ClientHello offers the suites and, from TLS 1.0 on, the extensions;
// ServerHello fixes the version and suite, checks the extensions against
// what was offered and decides whether the cached session is resumed.
#include <cstring>

#include "engine/tls/crypto/aes_gcm.h"
#include "engine/tls/crypto/bytes.h"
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
    // These bits serve twice: the hello records what it sent in offered_extensions, and
    // server_hello_extensions collects what came back in seen, so one mask answers both "was it
    // offered" and "did it come twice".
    OFFER_SERVER_NAME = 1,
    OFFER_GROUPS = 2,
    OFFER_POINT_FORMATS = 4,
    OFFER_SIGNATURES = 8,
    OFFER_EMS = 0x10,
    OFFER_RENEGOTIATION = 0x20,
};

// The two SCSV bytes go out together as the suite number 00ff, which names no cipher. The marker
// length counts the seven fixed bytes below plus the one that varies.
enum : int32_t {
    SCSV_RENEGOTIATION_HIGH = 0x00,
    SCSV_RENEGOTIATION_LOW = 0xff,
    DOWNGRADE_MARKER_BYTES = 8,
};
const uint8_t kDowngradeMarker[7] = {0x44, 0x4f, 0x57, 0x4e, 0x47, 0x52, 0x44};  // "DOWNGRD" and 00 or 01

SslHandshake *hs(SslConnection *c) { return c->handshake; }

// The highest protocol minor version the options allow, or -1.
int32_t highest_minor(uint32_t options)
{
    // Tested from newest to oldest, so the first hit is the highest. Gaps are allowed: with TLS
    // 1.2 and TLS 1.0 on but TLS 1.1 off the result is 3, and a server that picks 1.1 is refused
    // later by SslClient_VersionBit.
    if (options & SSL_ALLOW_TLS12)
        return 3;
    if (options & SSL_ALLOW_TLS11)
        return 2;
    if (options & SSL_ALLOW_TLS10)
        return 1;
    if (options & SSL_ALLOW_SSL3)
        return 0;
    // Also the result when SSL 2.0 alone is allowed; SslClient_StateReset tells that case apart by
    // testing SSL_ALLOW_SSL2 itself.
    return -1;
}

// True means that the hello leaves server_name out, since that extension carries DNS names and not
// addresses. An empty host counts as a literal for the same reason: there is no name to send.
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

// Walks the extension list, p and n being its bytes without the two-byte list length. The
// connection's flags change only after the whole list has passed; until then secure_renegotiation
// still describes the previous handshake, which the renegotiation checks rely on.
int32_t server_hello_extensions(SslConnection *c, const uint8_t *p, int32_t n)
{
    SslHandshake *h = hs(c);
    uint32_t seen = 0;
    while (n > 0) {
        if (n < 4)
            return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        uint16_t type = Bytes_LoadBe16(p);
        int32_t length = Bytes_LoadBe16(p + 2);
        // The four header bytes are known to be there, so n - 4 cannot go negative. With n = 9 a
        // length of 5 just fits and 6 is refused before data is read.
        if (length > n - 4)
            return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        const uint8_t *data = p + 4;
        uint32_t bit = 0;
        switch (type) {
        case EXT_SERVER_NAME: bit = OFFER_SERVER_NAME; break;
        case EXT_EC_POINT_FORMATS: bit = OFFER_POINT_FORMATS; break;
        case EXT_EXTENDED_MASTER_SECRET: bit = OFFER_EMS; break;
        case EXT_RENEGOTIATION_INFO: bit = OFFER_RENEGOTIATION; break;
        // Groups and signature algorithms land here too: the client sends them, but an answer
        // carrying them in ServerHello is refused like an unknown extension.
        default: bit = 0; break;
        }
        if (!bit || !(h->offered_extensions & bit))
            return SslClient_Alert(c, SSL_ALERT_UNSUPPORTED_EXTENSION, SSL_ERROR_UNEXPECTED);
        if (seen & bit)
            return SslClient_Alert(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_UNEXPECTED);
        seen |= bit;
        if (type == EXT_SERVER_NAME || type == EXT_EXTENDED_MASTER_SECRET) {
            if (length != 0)
                return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        } else if (type == EXT_EC_POINT_FORMATS) {
            // The first byte counts the formats after it, so it must be one less than the
            // extension's length. An empty list (length 1, count 0) passes this test and fails the
            // next, which wants format 0, uncompressed, the one format offered.
            if (length < 1 || data[0] != length - 1)
                return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
            if (!std::memchr(data + 1, 0, (size_t)(length - 1)))
                return SslClient_Alert(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_UNEXPECTED);
        } else if (type == EXT_RENEGOTIATION_INFO) {
            const bool renegotiating = c->secure_renegotiation && (c->status & SSL_STATUS_READ_ACTIVE);
            // A first handshake expects the single byte 0. A renegotiation expects a length byte
            // and then both verify values of the previous handshake, the client's before the
            // server's, which ties the new handshake to the old one.
            const int32_t want = renegotiating ? 2 * SSL_FINISHED_BYTES : 0;
            if (length != 1 + want || data[0] != want)
                return SslClient_Alert(c, SSL_ALERT_HANDSHAKE_FAILURE, SSL_ERROR_UNEXPECTED);
            if (renegotiating && (!AesGcm_SameBytes(data + 1, h->client_verify, SSL_FINISHED_BYTES) ||
                                  !AesGcm_SameBytes(data + 1 + SSL_FINISHED_BYTES, h->server_verify,
                                                    SSL_FINISHED_BYTES)))
                return SslClient_Alert(c, SSL_ALERT_HANDSHAKE_FAILURE, SSL_ERROR_UNEXPECTED);
        }
        p += 4 + length;
        n -= 4 + length;
    }
    // Must be worked out before secure_renegotiation is overwritten below, because it asks whether
    // the previous handshake had it.
    const bool renegotiating = c->secure_renegotiation && (c->status & SSL_STATUS_READ_ACTIVE);
    if (renegotiating && !(seen & OFFER_RENEGOTIATION))
        return SslClient_Alert(c, SSL_ALERT_HANDSHAKE_FAILURE, SSL_ERROR_UNEXPECTED);
    c->extended_master = (seen & OFFER_EMS) ? 1 : 0;
    c->secure_renegotiation = (seen & OFFER_RENEGOTIATION) ? 1 : 0;
    return SSL_OK;
}

}  // namespace

// A minor version outside 0 to 3 gives no bit, so a caller that masks the options with the result
// refuses it without a range check of its own.
uint32_t SslClient_VersionBit(int32_t minor)
{
    static const uint32_t bits[4] = {SSL_ALLOW_SSL3, SSL_ALLOW_TLS10, SSL_ALLOW_TLS11, SSL_ALLOW_TLS12};
    return minor >= 0 && minor <= 3 ? bits[minor] : 0;
}

int32_t SslClient_StateReset(SslConnection *c)
{
    SslHandshake *h = hs(c);
    c->write_state = SSL_WRITE_IDLE;
    c->read_phase = SSL_READ_IDLE;
    c->record_length = c->data_offset = c->data_left = 0;
    c->write_end = c->send_offset = c->send_length = 0;
    c->read_sequence = c->write_sequence = c->write_sequence_copy = 0;
    c->active_read.suite = c->active_write.suite = SSL_SUITE_NONE;
    Ssl_HandshakeHashStart(c);
    // Minus one stands for no alert yet, since 0 is a real description (close_notify).
    c->last_alert_level = -1;
    c->last_alert_description = -1;
    h->stored_error = 0;
    h->resume_state = 0;
    h->message_bytes = 0;
    // SslClient_NextMessage takes any type from 0 up as a message already assembled, and 0 is
    // HelloRequest, so an empty slot has to be negative.
    h->message_type = -1;
    int32_t minor = highest_minor(c->options);
    if (minor < 0 && (c->options & SSL_ALLOW_SSL2)) {
        // SSL 2.0 alone.
        c->major = 2;
        c->minor = 0;
        h->offered_minor = 0;
        // Later code reports errors through this pointer, so it must match the protocol chosen:
        // SSL 2.0 has error codes of its own in place of alerts.
        c->alert = Ssl2_SendError;
        c->state = SSL_STATE_START;
        return SSL_WOULD_BLOCK;
    }
    if (minor < 0)
        return SSL_ERROR_NO_VERSION;
    c->major = 3;
    c->minor = (uint16_t)minor;
    // Kept apart from c->minor, which takes the server's answer; ServerHello still needs the offer
    // to bound that answer and to judge the downgrade mark.
    h->offered_minor = (uint16_t)minor;
    c->alert = SslClient_Alert;
    c->state = SSL_STATE_START;
    return SSL_WOULD_BLOCK;
}

// Writes the message in place with p as the cursor. Lengths not known in advance (suites,
// extension list) get a two-byte gap that is filled once their contents are written.
int32_t SslClient_StateBuildHello(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    uint8_t *body = SslClient_BeginMessage(c, SSL_CLIENT_HELLO);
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
    // The list stays in the handshake because ServerHello looks the chosen suite up in it.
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
    // The length leaves out its own two bytes: three suites give 6, or 8 when the SCSV follows
    // them.
    Bytes_StoreBe16(suites, (uint32_t)(p - suites - 2));
    *p++ = 1;  // one compression method: none
    *p++ = 0;
    h->offered_extensions = 0;
    if (extensions) {
        uint8_t *list = p;
        p += 2;
        size_t host_length = std::strlen(h->host);
        if (!is_ip_literal(h->host)) {
            // The lengths nest: the extension holds a list, the list one entry, the entry a type
            // byte and the name. For "example.com", 11 bytes long, they are 16, 14 and 11, and the
            // whole extension takes 20 bytes.
            Bytes_StoreBe16(p, EXT_SERVER_NAME);
            Bytes_StoreBe16(p + 2, (uint32_t)(host_length + 5));
            Bytes_StoreBe16(p + 4, (uint32_t)(host_length + 3));
            p[6] = 0;  // host_name
            Bytes_StoreBe16(p + 7, (uint32_t)host_length);
            std::memcpy(p + 9, h->host, host_length);
            p += 9 + host_length;
            h->offered_extensions |= OFFER_SERVER_NAME;
        }
        Bytes_StoreBe16(p, EXT_SUPPORTED_GROUPS);
        // Three groups of two bytes make a list of 6, and its own length field brings the
        // extension to 8. The order is the client's preference.
        Bytes_StoreBe16(p + 2, 8);
        Bytes_StoreBe16(p + 4, 6);
        Bytes_StoreBe16(p + 6, SSL_GROUP_X25519);
        Bytes_StoreBe16(p + 8, SSL_GROUP_SECP256R1);
        Bytes_StoreBe16(p + 10, SSL_GROUP_SECP384R1);
        p += 12;
        Bytes_StoreBe16(p, EXT_EC_POINT_FORMATS);
        Bytes_StoreBe16(p + 2, 2);
        p[4] = 1;
        p[5] = 0;  // uncompressed
        p += 6;
        h->offered_extensions |= OFFER_GROUPS | OFFER_POINT_FORMATS;
        // Only TLS 1.2 defines this extension. The eight schemes give a list length of 16 and an
        // extension length of 18.
        if (h->offered_minor >= 3) {
            const int count = (int)(sizeof kSslSchemes / sizeof kSslSchemes[0]);
            Bytes_StoreBe16(p, EXT_SIGNATURE_ALGORITHMS);
            Bytes_StoreBe16(p + 2, (uint32_t)(2 + 2 * count));
            Bytes_StoreBe16(p + 4, (uint32_t)(2 * count));
            p += 6;
            for (int k = 0; k < count; k++, p += 2)
                Bytes_StoreBe16(p, kSslSchemes[k]);
            h->offered_extensions |= OFFER_SIGNATURES;
        }
        Bytes_StoreBe16(p, EXT_EXTENDED_MASTER_SECRET);
        Bytes_StoreBe16(p + 2, 0);
        p += 4;
        Bytes_StoreBe16(p, EXT_RENEGOTIATION_INFO);
        // A renegotiation sends only the client's verify value from the previous handshake; the
        // server answers with both. A first handshake sends an empty value, which just announces
        // support.
        if (c->secure_renegotiation && (c->status & SSL_STATUS_READ_ACTIVE)) {
            Bytes_StoreBe16(p + 2, 1 + SSL_FINISHED_BYTES);
            p[4] = SSL_FINISHED_BYTES;
            std::memcpy(p + 5, h->client_verify, SSL_FINISHED_BYTES);
            p += 5 + SSL_FINISHED_BYTES;
        } else {
            Bytes_StoreBe16(p + 2, 1);
            p[4] = 0;
            p += 5;
        }
        h->offered_extensions |= OFFER_EMS | OFFER_RENEGOTIATION;
        Bytes_StoreBe16(list, (uint32_t)(p - list - 2));
    }
    // Hashes the message and closes the record, so every length must be filled in before this
    // call.
    SslClient_EndMessage(c, body, (int32_t)(p - body));
    c->state = SSL_STATE_SEND_HELLO;
    return SSL_WOULD_BLOCK;
}

// The start of a handshake, the first or a renegotiation: the fields of
// the previous one are cleared.
int32_t SslClient_StateStart(SslConnection *c)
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
    // Cleared after the free so that the next start does not free the same blocks again.
    h->ca_names = h->signature = nullptr;
    h->ca_names_length = h->signature_length = 0;
    h->key_operation_pending = 0;
    if (c->status & SSL_STATUS_READ_ACTIVE) {
        // Renegotiation: a new session at the version in use.
        h->resumed = 0;
        // With no id sent, the hello asks for a full handshake, and the match in
        // SslClient_StateServerHello, which needs a nonempty id, cannot succeed.
        h->session_id_length = 0;
        h->offered_minor = c->minor;
    }
    // The compatible hello is an SSL 2.0 record, so it can only open a connection; a renegotiation
    // uses the ordinary hello.
    if (c->major == 2)
        c->state = SSL2_STATE_BUILD_CLIENT_HELLO;
    else if ((c->options & SSL_ALLOW_SSL2) && !(c->status & SSL_STATUS_READ_ACTIVE))
        c->state = SSL_STATE_BUILD_COMPATIBLE_HELLO;
    else
        c->state = SSL_STATE_BUILD_HELLO;
    return SSL_WOULD_BLOCK;
}

int32_t SslClient_StateReadServerHello(SslConnection *c)
{
    int32_t r = SslClient_ReadHandshake(c);
    // A close_notify from the server arrives here as SSL_ERROR_CLOSED too. A fatal alert gives
    // SSL_ERROR_ALERT instead and is passed on below unchanged.
    if (r == SSL_ERROR_CLOSED || r == SSL_ERROR_RECEIVE) {
        // A server that hangs up on the hello: the caller may retry with
        // other versions.
        SslClient_DropSession(c);
        hs(c)->stored_error = SSL_ERROR_HELLO_REFUSED;
        c->status |= SSL_STATUS_ERROR_PENDING;
        return SSL_ERROR_HELLO_REFUSED;
    }
    if (r != SSL_OK)
        return r;
    if (hs(c)->message_type != SSL_SERVER_HELLO)
        return SslClient_Alert(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
    // The message is left in the assembly buffer; the next state parses it there and takes it off.
    c->state = SSL_STATE_SERVER_HELLO;
    return SSL_WOULD_BLOCK;
}

int32_t SslClient_StateServerHello(SslConnection *c)
{
    SslHandshake *h = hs(c);
    const uint8_t *p = SslClient_MessageBody(c);
    int32_t n = h->message_length;
    // The shortest hello: version 2, random 32, session id length 1, an empty id, suite 2 and
    // compression 1, which make 38.
    if (n < 38)
        return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    const uint8_t major = p[0], minor = p[1];
    // Records from here on, the alert included, carry the server's version
    // so that a server of an older version can read the alert.
    if (major == 3 && minor <= 3)
        c->minor = minor;
    if (major != 3 || minor > h->offered_minor)
        return SslClient_Alert(c, SSL_ALERT_PROTOCOL_VERSION, SSL_ERROR);
    // An older version that the version setting leaves off: refused with
    // its own code, so that the load can say so.
    if (!(c->options & SslClient_VersionBit(minor)))
        return SslClient_Alert(c, SSL_ALERT_PROTOCOL_VERSION, SSL_ERROR_VERSION_REFUSED);
    std::memcpy(c->server_random, p + 2, SSL_RANDOM_BYTES);
    // A server that speaks TLS 1.2 or newer marks a hello below it; the mark
    // means a downgrade only when TLS 1.2 was offered (a server answering an
    // older offer marks it all the same).
    const uint8_t *mark = c->server_random + SSL_RANDOM_BYTES - DOWNGRADE_MARKER_BYTES;
    // The first seven bytes are compared as a block and the eighth by itself. An offer of TLS 1.2
    // answered with TLS 1.1 and a marked random ends here; the same answer without the mark goes
    // on.
    if (h->offered_minor >= 3 && minor < 3 && std::memcmp(mark, kDowngradeMarker, sizeof kDowngradeMarker) == 0 &&
        (mark[7] == 0 || mark[7] == 1))
        return SslClient_Alert(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR);
    const int32_t sid = p[34];
    // Guards both the reads after the id and the later copy into h->session_id. An id of 32 bytes
    // needs a message of at least 70.
    if (sid > SSL_SESSION_ID_MAX || 35 + sid + 3 > n)
        return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    const uint8_t *q = p + 35 + sid;
    int32_t suite = SslSuite_FindOffered(h->offer, h->offer_count, q[0], q[1]);
    if (suite < 0)
        return SslClient_Alert(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_SUITE_NOT_OFFERED);
    // A suite can be offered for one version and not fit the one chosen, such as a GCM suite,
    // which needs TLS 1.2, in a TLS 1.1 answer.
    if (!SslSuite_UsableWith((uint32_t)suite, minor))
        return SslClient_Alert(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_SUITE_NOT_OFFERED);
    if (q[2] != 0)  // only "no compression" was offered
        return SslClient_Alert(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_UNEXPECTED);
    int32_t rest = n - (35 + sid + 3);
    q += 3;
    if (rest > 0) {
        // SSL 3.0 has no extensions, so trailing bytes are an error there. Otherwise the list must
        // fill the message exactly: 11 bytes left over need a list length of 9.
        if (minor == 0 || rest < 2 || Bytes_LoadBe16(q) != rest - 2)
            return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        int32_t r = server_hello_extensions(c, q + 2, rest - 2);
        if (r != SSL_OK)
            return r;
    } else {
        c->extended_master = 0;
        c->secure_renegotiation = 0;
    }
    c->minor = minor;
    c->pending_suite = (uint32_t)suite;
    // A server resumes by echoing the id it was sent. The test for a nonzero length keeps two
    // empty ids from counting as a match.
    const bool resumed = (c->options & SSL_OPTION_RESUME) && sid > 0 && sid == h->session_id_length &&
                         std::memcmp(p + 35, h->session_id, (size_t)sid) == 0;
    if (resumed) {
        // The session's own suite, version and master-secret kind.
        if ((uint32_t)suite != h->cached_suite || minor != h->offered_minor ||
            c->extended_master != h->cached_extended_master)
            return SslClient_Alert(c, SSL_ALERT_ILLEGAL_PARAMETER, SSL_ERROR_UNEXPECTED);
        h->resumed = 1;
        // A resumed handshake carries no certificate, so the verdict on the chain comes from the
        // cached session, and the states that read and judge one are skipped.
        h->chain_flags = h->cached_chain_flags;
        c->status |= SSL_STATUS_CERT_ACCEPTED;
        // Moves the rest of the buffer down over this message, so p and q must not be read after
        // it.
        SslClient_ConsumeMessage(c);
        c->state = SSL_STATE_DERIVE;
        return SSL_WOULD_BLOCK;
    }
    if (c->options & SSL_OPTION_RESUME) {
        // A new session: the cached one is gone.
        SslClient_DropSession(c);
        // Cleared along with the cached master secret, so that nothing later in this handshake
        // takes it for a resumption.
        c->options &= ~(uint32_t)SSL_OPTION_RESUME;
        Bytes_Wipe(c->master_secret, sizeof c->master_secret);
    }
    h->resumed = 0;
    // The server's new id is copied before the message is consumed, because it still lies in the
    // buffer. A length of 0 means that the server gave no id to resume by.
    h->session_id_length = sid;
    std::memcpy(h->session_id, p + 35, (size_t)sid);
    SslClient_ConsumeMessage(c);
    c->state = SSL_STATE_READ_CERTIFICATE;
    return SSL_WOULD_BLOCK;
}
