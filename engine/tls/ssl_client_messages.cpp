// ssl_client_messages.cpp: handshake messages in and out of records, and
// alerts. Received records are gathered into the handshake's message buffer
// until a whole message stands at its front (a message may span records and
// a record may hold several); the state that reads it takes it off with
// SslClient_ConsumeMessage, which also adds it to the handshake hash. A
// message sent is built in place in a new record and hashed when it ends.
// The alert operation and the two alert states that send what it recorded
// are here too.
#include <cstring>

#include "engine/tls/crypto/bytes.h"
#include "engine/tls/ssl_client_internal.h"
#include "engine/tls/ssl_keys.h"

namespace {

// Warning alerts let the handshake go on, but each costs a record's work:
// a server that sends them without end would hold the client forever.
// More than this many in a row ends the handshake (other clients stop at
// about as many).
enum : int32_t { MAX_WARNING_ALERTS_IN_A_ROW = 5 };

SslHandshake *hs(SslConnection *c) { return c->handshake; }

// A received alert record during the handshake.
int32_t received_alert(SslConnection *c, const uint8_t *data, int32_t n)
{
    if (n != 2)
        return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
    c->last_alert_level = data[0];
    c->last_alert_description = data[1];
    if (data[0] == SSL_ALERT_WARNING && data[1] != SSL_ALERT_CLOSE_NOTIFY) {
        if (++hs(c)->warning_alerts > MAX_WARNING_ALERTS_IN_A_ROW)
            return SslClient_Alert(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_ALERT_FLOOD);
        return SSL_OK;  // a warning: the handshake carries on
    }
    SslClient_DropSession(c);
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

}  // namespace

// The alert operation: records the alert and error and moves to the alert
// states; after the handshake only records them.
int32_t SslClient_Alert(SslConnection *c, int32_t description, int32_t error)
{
    SslHandshake *h = hs(c);
    c->last_alert_level = SSL_ALERT_FATAL;
    c->last_alert_description = description;
    h->stored_error = error;
    SslClient_DropSession(c);
    if (c->state >= SSL_STATE_CONNECTED || c->state == SSL_STATE_BUILD_ALERT || c->state == SSL_STATE_SEND_ALERT)
        return error;
    c->state = SSL_STATE_BUILD_ALERT;
    return SSL_WOULD_BLOCK;
}

// Takes the current message off the assembly buffer.
void SslClient_ConsumeMessage(SslConnection *c)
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

const uint8_t *SslClient_MessageBody(SslConnection *c) { return hs(c)->messages + SSL_HANDSHAKE_HEADER_BYTES; }

// Reads records until a whole handshake message is assembled (SSL_OK, its
// type and length in the handshake fields) or a ChangeCipherSpec record
// arrives (SSL_HANDSHAKE_CCS, its data at data_offset).
int32_t SslClient_NextMessage(SslConnection *c)
{
    SslHandshake *h = hs(c);
    for (;;) {
        if (h->message_type >= 0)
            return SSL_OK;
        if (h->message_bytes >= SSL_HANDSHAKE_HEADER_BYTES) {
            int32_t length = Bytes_LoadBe24(h->messages + 1);
            if (length > SSL_HANDSHAKE_MESSAGE_MAX)
                return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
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
        h->warning_alerts = 0;
        if (type == SSL_CHANGE_CIPHER_SPEC) {
            if (h->message_bytes != 0)  // a message cut by the key change
                return SslClient_Alert(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
            return SSL_HANDSHAKE_CCS;
        }
        if (type != SSL_HANDSHAKE || n == 0)
            return SslClient_Alert(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
        if ((int64_t)h->message_bytes + n > (int64_t)SSL_HANDSHAKE_MESSAGE_MAX + SSL_HANDSHAKE_HEADER_BYTES)
            return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        std::memcpy(h->messages + h->message_bytes, data, (size_t)n);
        h->message_bytes += n;
        c->data_left = 0;
    }
}

// Reads the next handshake message, skipping HelloRequests. A
// ChangeCipherSpec is unexpected here.
int32_t SslClient_ReadHandshake(SslConnection *c)
{
    for (;;) {
        int32_t r = SslClient_NextMessage(c);
        if (r == SSL_HANDSHAKE_CCS)
            return SslClient_Alert(c, SSL_ALERT_UNEXPECTED_MESSAGE, SSL_ERROR_UNEXPECTED);
        if (r != SSL_OK)
            return r;
        if (hs(c)->message_type != SSL_HELLO_REQUEST)
            return SSL_OK;
        if (hs(c)->message_length != 0)
            return SslClient_Alert(c, SSL_ALERT_DECODE_ERROR, SSL_ERROR_UNEXPECTED);
        SslClient_ConsumeMessage(c);
    }
}

// Begins a handshake message in a new record: its body's address.
uint8_t *SslClient_BeginMessage(SslConnection *c, uint8_t type)
{
    uint8_t *p = Ssl_BeginRecord(c, SSL_HANDSHAKE);
    if (!p)
        return nullptr;
    p[0] = type;
    return p + SSL_HANDSHAKE_HEADER_BYTES;
}

// Ends the message begun with body length n: hashes it and leaves the
// record built; returns the record's data length.
int32_t SslClient_EndMessage(SslConnection *c, uint8_t *body, int32_t n)
{
    uint8_t *m = body - SSL_HANDSHAKE_HEADER_BYTES;
    Bytes_StoreBe24(m + 1, (uint32_t)n);
    Ssl_HandshakeHashUpdate(c, m, (uint32_t)(n + SSL_HANDSHAKE_HEADER_BYTES));
    Ssl_EndRecord(c, n + SSL_HANDSHAKE_HEADER_BYTES);
    return n + SSL_HANDSHAKE_HEADER_BYTES;
}

int32_t SslClient_StateBuildAlert(SslConnection *c)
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

int32_t SslClient_StateSendAlert(SslConnection *c)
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
