// ssl_record.cpp: reading, opening, sealing and sending records; cipher
// states; application data, alerts and the HelloRequest.
//
// Asserts state what this module assumes of itself, never what a peer
// sends: a record being read stays inside the read buffer (its header
// checked before its body is asked for), a record being built or sealed
// inside the write buffer, and the connection's record fields sound
// (Ssl_CheckRecordFields) whenever a record has been opened or sealed.
#include "engine/tls/ssl_record.h"

#include <cstring>

#include "engine/base/check.h"

#include "engine/tls/crypto/bytes.h"
#include "engine/tls/ssl_cbc.h"
#include "engine/tls/ssl_suites.h"

namespace {

enum : int32_t {
    AEAD_AAD_BYTES = 13,        // sequence number, type, version, length
    MAC_HEADER_BYTES = 13,
    SEAL_OVERHEAD = (int)SSL_MAC_SECRET_MAX + (int)BLOCK_MAX_SIZE,  // MAC and padding, or the tag
};
// The largest record a header may announce fits the read buffer.
static_assert(SSL_HEADER_BYTES + SSL_MAX_BODY_TLS10 <= SSL_READ_BUFFER_BYTES &&
              SSL_HEADER_BYTES + SSL_MAX_BODY_TLS12 <= SSL_READ_BUFFER_BYTES);
static_assert(8 + AES_GCM_TAG <= SEAL_OVERHEAD, "an AEAD record's nonce and tag fit the sealing room");

// The alert hook, when one is set, decides the value the caller gets back; without a hook the
// error passes through unchanged and no alert is queued here.
int32_t fail(SslConnection *c, int32_t description, int32_t error)
{
    return c->alert ? c->alert(c, description, error) : error;
}

// Both the status bit and the state pointer must be there. If either is absent, Ssl3_OpenRecord
// takes the body as plain data, and seal does the same for the write side.
bool read_active(const SslConnection *c) { return (c->status & SSL_STATUS_READ_ACTIVE) && c->read_cipher; }
bool write_active(const SslConnection *c) { return (c->status & SSL_STATUS_WRITE_ACTIVE) && c->write_cipher; }

// Bytes between a record's header and its data: the explicit IV or nonce.
int32_t explicit_bytes(const SslCipherState *s)
{
    // The 8-byte explicit part of the GCM nonce, sent in clear ahead of the ciphertext.
    if (s->aead)
        return 8;
    // From TLS 1.1 (minor 2) on, a CBC record starts with one block of IV. With 16-byte blocks the
    // data then begins 5 + 16 = 21 bytes into the record.
    if (!s->stream && s->minor >= 2)
        return s->block;
    // Stream ciphers have no IV in the record, and older CBC versions chain from the last block of
    // the record before.
    return 0;
}

// The MAC of a record: sequence number, type, version (not under SSL 3.0),
// length, data.
void record_mac(SslCipherState *s, uint64_t sequence, uint8_t type, uint8_t major, uint8_t minor, const uint8_t *data,
                int32_t length, uint8_t *out)
{
    uint8_t header[MAC_HEADER_BYTES];
    Bytes_StoreBe64(header, sequence);
    header[8] = type;
    HashDescriptor *d = &s->hash;
    uint8_t inner[HASH_MAX_DIGEST];
    if (s->minor >= 1) {
        header[9] = major;
        header[10] = minor;
        Bytes_StoreBe16(header + 11, length);
        // Starts from the saved state that has already absorbed the key and inner pad, so the key
        // is not hashed again for each record. The copy also overwrites whatever the previous
        // record left in the shared context.
        std::memcpy(&d->context, &s->hmac.inner, sizeof d->context);
        d->update(&d->context, header, MAC_HEADER_BYTES);
        d->update(&d->context, data, (uint32_t)length);
        d->final(&d->context, inner);
        std::memcpy(&d->context, &s->hmac.outer, sizeof d->context);
        s->mac_bytes += MAC_HEADER_BYTES;
    } else {
        // With the version left out, the length moves up to offset 9 and the header shrinks from
        // 13 to 11 bytes.
        Bytes_StoreBe16(header + 9, length);
        std::memcpy(&d->context, &s->ssl3_inner, sizeof d->context);
        d->update(&d->context, header, 11);
        d->update(&d->context, data, (uint32_t)length);
        d->final(&d->context, inner);
        std::memcpy(&d->context, &s->ssl3_outer, sizeof d->context);
        s->mac_bytes += 11;
    }
    s->mac_bytes += (uint64_t)length;
    // Outer pass, common to both forms: the context now holds the keyed outer state and takes the
    // inner digest. The data has been fully read by this point, so out may lie directly behind it,
    // as seal has it.
    d->update(&d->context, inner, (uint32_t)d->digest_size);
    d->final(&d->context, out);
    Bytes_Wipe(inner, sizeof inner);
}

// Receives into the read buffer up to want bytes at the record's end.
int32_t receive(SslConnection *c, int32_t want)
{
    if (!c->receive)
        return SSL_ERROR;
    // The wanted count must be positive, because a result of 0 from the transport is read as a
    // closed connection.
    assert(want > 0 && c->record_length >= 0 && (int64_t)c->record_length + want <= SSL_READ_BUFFER_BYTES);
    int32_t r = c->receive(c->socket, c->read_buffer + c->record_length, want, c->transport);
    if (r == 0)
        return SSL_ERROR_CLOSED;
    if (r == -1)
        return SSL_ERROR_RECEIVE;
    // Other negative values belong to the transport and reach the caller as they are.
    if (r < 0)
        return r;
    if (r > want)
        return SSL_ERROR_RECEIVE;  // a transport that claims more than asked
    // A short read is kept. If 3 of 5 header bytes arrive, record_length becomes 3, the caller
    // sees SSL_WOULD_BLOCK, and the next call asks for the remaining 2.
    c->record_length += r;
    return r < want ? SSL_WOULD_BLOCK : SSL_OK;
}

int32_t body_limit(const SslConnection *c) { return c->minor >= 2 ? SSL_MAX_BODY_TLS12 : SSL_MAX_BODY_TLS10; }

// Checks the five header bytes: 0, or an error.
int32_t check_header(SslConnection *c)
{
    const uint8_t *h = c->read_buffer;
    // Accepts the four record types from ChangeCipherSpec to application data, major version 3 and
    // minor versions 0 to 3.
    bool ok = h[0] >= SSL_CHANGE_CIPHER_SPEC && h[0] <= SSL_APPLICATION_DATA && h[1] == 3 && h[2] <= 3;
    // Once keys are in use the record version is the connection's.
    if (ok && read_active(c) && h[2] != c->minor)
        ok = false;
    if (!ok) {
        // The switch to SSL 2.0 is open solely while the ServerHello is awaited and the option
        // allows it. A bad header at another time is a handshake failure.
        if (c->state == SSL_STATE_WAIT_SERVER_HELLO && (c->options & SSL_ALLOW_SSL2)) {
            c->state = SSL_STATE_SSL2;
            c->alert = c->ssl2_alert;
            c->options &= ~(uint32_t)(SSL_ALLOW_SSL3 | SSL_ALLOW_TLS10 | SSL_ALLOW_TLS11 | SSL_ALLOW_TLS12);
            c->major = 2;
            c->minor = 0;
            c->read_phase = SSL_READ_SSL2_HEADER;
            // Zeroed counters and the new read_phase hand the buffer over. Ssl_ReadRecordHeader
            // passes the SSL_WOULD_BLOCK on without setting SSL_READ_BODY, which would undo the
            // switch.
            c->record_length = 0;
            c->data_left = 0;
            // The five bytes stay in the buffer for the SSL 2.0 reader.
            return SSL_WOULD_BLOCK;
        }
        // Bytes that are no record type at all, where the server's hello is
        // due, come from a server that speaks something else (most often
        // plain HTTP answering the hello with an error page).
        bool not_tls = c->state == SSL_STATE_WAIT_SERVER_HELLO &&
                       !(h[0] >= SSL_CHANGE_CIPHER_SPEC && h[0] <= SSL_APPLICATION_DATA);
        return fail(c, SSL_ALERT_HANDSHAKE_FAILURE, not_tls ? SSL_ERROR_NOT_TLS : SSL_ERROR);
    }
    // The length is big-endian: bytes 0x01 0x2C give 300.
    int32_t length = h[3] << 8 | h[4];
    // Must come before the body is requested, since the body is received straight into the read
    // buffer at the announced length.
    if (length > body_limit(c))
        return fail(c, SSL_ALERT_RECORD_OVERFLOW, SSL_ERROR_RECORD_TOO_LONG);
    return SSL_OK;
}

}  // namespace

int32_t Ssl_ReadRecordHeader(SslConnection *c)
{
    if (!c->read_buffer)
        return SSL_ERROR;
    // An idle phase means the last record is done with. Its data is given up here, so callers must
    // have consumed it before they ask for the next header.
    if (c->read_phase == SSL_READ_IDLE) {
        c->record_length = 0;
        c->data_offset = 0;
        c->data_left = 0;
        c->read_phase = SSL_READ_HEADER;
    }
    if (c->read_phase == SSL_READ_HEADER || c->read_phase == SSL_READ_HEADER_PART) {
        // Resumes a header that arrived in pieces: record_length tells how much is already there.
        if (c->record_length < SSL_HEADER_BYTES) {
            int32_t r = receive(c, SSL_HEADER_BYTES - c->record_length);
            if (c->record_length > 0)
                c->read_phase = SSL_READ_HEADER_PART;
            if (r != SSL_OK)
                return r;
        }
        assert(c->record_length == SSL_HEADER_BYTES);
        int32_t r = check_header(c);
        if (r != SSL_OK)
            return r;
        c->read_phase = SSL_READ_BODY;
    }
    // A record already complete is reported again without touching the transport, so a repeated
    // call is harmless. Phases that belong to the SSL 2.0 reader end in an error.
    if (c->read_phase != SSL_READ_BODY)
        return c->read_phase == SSL_READ_COMPLETE ? SSL_OK : SSL_ERROR;
    int32_t total = SSL_HEADER_BYTES + (c->read_buffer[3] << 8 | c->read_buffer[4]);
    // A record with an empty body is complete at the header, and receive must not be called with a
    // want of 0.
    if (c->record_length < total) {
        int32_t r = receive(c, total - c->record_length);
        if (r != SSL_OK)
            return r;
    }
    assert(c->record_length == total && total <= SSL_READ_BUFFER_BYTES);
    c->data_offset = 0;
    c->read_phase = SSL_READ_COMPLETE;
    return SSL_OK;
}

int32_t Ssl3_OpenRecord(SslConnection *c)
{
    // Ssl_ReadRecordHeader must have finished the record first; opening works in place on the
    // whole body.
    if (c->read_phase != SSL_READ_COMPLETE || c->record_length < SSL_HEADER_BYTES)
        return SSL_ERROR;
    uint8_t *h = c->read_buffer;
    uint8_t *body = h + SSL_HEADER_BYTES;
    int32_t length = c->record_length - SSL_HEADER_BYTES;
    if (!read_active(c)) {
        c->data_offset = SSL_HEADER_BYTES;
        c->data_left = length;
        return SSL_OK;
    }
    SslCipherState *s = c->read_cipher;
    if (s->aead) {
        // Covers the explicit nonce and the tag, so that n below cannot go negative.
        if (length < 8 + AES_GCM_TAG)
            return fail(c, SSL_ALERT_BAD_RECORD_MAC, SSL_ERROR_BAD_MAC);
        int32_t n = length - 8 - AES_GCM_TAG;
        uint8_t nonce[AES_GCM_NONCE], aad[AEAD_AAD_BYTES];
        // The nonce is 4 bytes fixed by the key block followed by the 8 bytes carried in the
        // record.
        std::memcpy(nonce, s->fixed_iv, 4);
        std::memcpy(nonce + 4, body, 8);
        // The sequence number is the local count and is not taken from the record, so a record
        // that is replayed, dropped or out of order fails the tag check.
        Bytes_StoreBe64(aad, c->read_sequence);
        aad[8] = h[0];
        aad[9] = h[1];
        aad[10] = h[2];
        // The authenticated length is that of the plaintext, not the one in the header. A body of
        // 124 bytes with a 16-byte tag gives 124 - 8 - 16 = 100.
        Bytes_StoreBe16(aad + 11, n);
        if (!AesGcm_Open(&s->gcm, nonce, sizeof nonce, aad, sizeof aad, body + 8, (size_t)length - 8, body + 8))
            return fail(c, SSL_ALERT_BAD_RECORD_MAC, SSL_ERROR_BAD_MAC);
        // The header and record_length now describe the opened record. Its length field no longer
        // matches what was received, so the total must not be worked out from it again.
        Bytes_StoreBe16(h + 3, n);
        c->data_offset = SSL_HEADER_BYTES + 8;
        c->data_left = n;
        c->record_length = c->data_offset + n;
        assert(n >= 0 && Ssl_CheckRecordFields(c));
        return SSL_OK;
    }
    const int32_t mac_size = s->mac_size;
    uint8_t mac[HASH_MAX_DIGEST];
    if (s->stream) {
        if (length < mac_size)
            return fail(c, SSL_ALERT_BAD_RECORD_MAC, SSL_ERROR_BAD_MAC);
        // The MAC was encrypted along with the data, so decryption has to come before the split at
        // n.
        s->cipher.update(&s->cipher.context, body, length, body);
        int32_t n = length - mac_size;
        // With no MAC secret in use, mac_size is 0 and the whole body is data.
        if (mac_size > 0) {
            record_mac(s, c->read_sequence, h[0], h[1], h[2], body, n, mac);
            int same = AesGcm_SameBytes(mac, body + n, (size_t)mac_size);
            // Wiped ahead of the branch, so neither outcome leaves the computed MAC on the stack.
            Bytes_Wipe(mac, sizeof mac);
            if (!same)
                return fail(c, SSL_ALERT_BAD_RECORD_MAC, SSL_ERROR_BAD_MAC);
        }
        Bytes_StoreBe16(h + 3, n);
        c->data_offset = SSL_HEADER_BYTES;
        c->data_left = n;
        c->record_length = SSL_HEADER_BYTES + n;
        assert(n >= 0 && Ssl_CheckRecordFields(c));
        return SSL_OK;
    }
    // Block cipher. Lengths are public; the padding is not. Every failure
    // from here on is bad_record_mac, so that padding and MAC failures
    // look alike.
    const int32_t block = s->block;
    const int32_t skip = explicit_bytes(s);
    // The body must hold a MAC and at least the padding length byte, and be at least one block.
    // With a 20-byte MAC and 16-byte blocks that is 21; an explicit IV raises it to 37, so the
    // shortest whole-block body is 48.
    const int32_t least = mac_size + 1 > block ? mac_size + 1 : block;
    assert(block >= 1 && skip >= 0 && mac_size >= 0);
    if (length % block != 0 || length < skip + least)
        return fail(c, SSL_ALERT_BAD_RECORD_MAC, SSL_ERROR_BAD_MAC);
    // The explicit IV is decrypted along with the rest. Its own output is meaningless and is
    // skipped, but its ciphertext is what the next block chains from, so the first data block
    // comes out right whatever IV the context held.
    s->cipher.update(&s->cipher.context, body, length, body);
    uint8_t *data = body + skip;
    int32_t n = 0;
    // Padding and MAC are judged together and give one verdict, so this path has a single exit for
    // both failures.
    const int good = SslCbc_Check(s, c->read_sequence, h, data, length - skip, &n);
    if (!good)
        return fail(c, SSL_ALERT_BAD_RECORD_MAC, SSL_ERROR_BAD_MAC);
    assert(n >= 0 && (int64_t)n + mac_size + 1 <= length - skip);   // data, MAC and padding in the body
    Bytes_StoreBe16(h + 3, n);
    c->data_offset = SSL_HEADER_BYTES + skip;
    c->data_left = n;
    c->record_length = c->data_offset + n;
    assert(Ssl_CheckRecordFields(c));
    return SSL_OK;
}

// Writing.

int32_t Ssl_RecordDataRoom(const SslConnection *c)
{
    int32_t skip = write_active(c) ? explicit_bytes(c->write_cipher) : 0;
    // Measured from write_end, so records already chained in the buffer reduce the room. The MAC,
    // padding or tag is set aside in advance because seal appends it in place.
    int32_t room = SSL_WRITE_BUFFER_BYTES - c->write_end - SSL_HEADER_BYTES - skip - SEAL_OVERHEAD;
    if (room > SSL_MAX_DATA)
        room = SSL_MAX_DATA;
    return room < 0 ? 0 : room;
}

uint8_t *Ssl_BeginRecord(SslConnection *c, uint8_t type)
{
    // Refuses while an earlier record is built, sealed or being sent. Chained records are fine,
    // since Ssl3_FlushRecord sets the state back to idle after each.
    if (!c->write_buffer || c->write_state != SSL_WRITE_IDLE || Ssl_RecordDataRoom(c) <= 0)
        return nullptr;
    int32_t skip = write_active(c) ? explicit_bytes(c->write_cipher) : 0;
    uint8_t *h = c->write_buffer + c->write_end;
    h[0] = type;
    h[1] = (uint8_t)c->major;
    h[2] = (uint8_t)c->minor;
    h[3] = h[4] = 0;
    // Remembers where this header starts; seal finds the record through it.
    c->send_offset = c->write_end;
    c->write_end += SSL_HEADER_BYTES + skip;
    assert(c->write_end + SEAL_OVERHEAD < SSL_WRITE_BUFFER_BYTES);
    // The caller writes its data here, past the gap that seal later fills with the explicit IV or
    // nonce.
    return c->write_buffer + c->write_end;
}

void Ssl_EndRecord(SslConnection *c, int32_t length)
{
    if (length < 0)
        length = 0;
    // Too long a record is cut silently, so a caller that must not lose bytes checks
    // Ssl_RecordDataRoom itself, as Ssl3_SendHandshakeRecord does.
    if (length > Ssl_RecordDataRoom(c))
        length = Ssl_RecordDataRoom(c);
    c->write_end += length;
    assert(c->write_end + SEAL_OVERHEAD <= SSL_WRITE_BUFFER_BYTES);
    c->write_state = SSL_WRITE_BUILT;
}

namespace {

// Seals the record built at send_offset.
int32_t seal(SslConnection *c)
{
    uint8_t *h = c->write_buffer + c->send_offset;
    if (!write_active(c)) {
        // Without active keys, sealing is no more than filling in the length that Ssl_BeginRecord
        // left at zero.
        int32_t n = c->write_end - c->send_offset - SSL_HEADER_BYTES;
        Bytes_StoreBe16(h + 3, n);
        return SSL_OK;
    }
    SslCipherState *s = c->write_cipher;
    const int32_t skip = explicit_bytes(s);
    uint8_t *data = h + SSL_HEADER_BYTES + skip;
    // The data length is not stored anywhere; it follows from where Ssl_EndRecord left write_end.
    const int32_t n = c->write_end - (int32_t)(data - c->write_buffer);
    if (n < 0 || n > SSL_MAX_DATA || c->write_end + SEAL_OVERHEAD > SSL_WRITE_BUFFER_BYTES)
        return SSL_ERROR_RECORD_TOO_LONG;
    if (c->write_sequence == UINT64_MAX)
        return SSL_ERROR;  // the sequence number would wrap
    int32_t body;
    if (s->aead) {
        uint8_t nonce[AES_GCM_NONCE], aad[AEAD_AAD_BYTES];
        // The sequence number doubles as the explicit nonce and goes into the record itself, where
        // the receiving side reads it back.
        Bytes_StoreBe64(h + SSL_HEADER_BYTES, c->write_sequence);
        std::memcpy(nonce, s->fixed_iv, 4);
        std::memcpy(nonce + 4, h + SSL_HEADER_BYTES, 8);
        Bytes_StoreBe64(aad, c->write_sequence);
        aad[8] = h[0];
        aad[9] = h[1];
        aad[10] = h[2];
        Bytes_StoreBe16(aad + 11, n);
        if (!AesGcm_Seal(&s->gcm, nonce, sizeof nonce, aad, sizeof aad, data, (size_t)n, data))
            return SSL_ERROR;
        body = 8 + n + AES_GCM_TAG;
    } else {
        int32_t total = n;
        if (s->mac_size > 0) {
            // The MAC goes directly behind the data, into the room kept by SEAL_OVERHEAD, and must
            // be in place before the padding and encryption.
            record_mac(s, c->write_sequence, h[0], h[1], h[2], data, n, data + n);
            total += s->mac_size;
        }
        if (!s->stream) {
            // Finds p so that the data, MAC, p bytes of padding and the length byte fill whole
            // blocks. For 100 bytes of data, a 20-byte MAC and 16-byte blocks, 121 % 16 = 9 and p
            // = 7, giving 128. The outer remainder turns a full block into 0, so 127 bytes get
            // just the length byte.
            int32_t p = (s->block - ((total + 1) % s->block)) % s->block;
            assert(p >= 0 && p < s->block);
            // Writes p + 1 bytes of value p: the padding and the length byte are alike.
            std::memset(data + total, p, (size_t)p + 1);
            total += p + 1;
            assert(total % s->block == 0);
            if (skip) {
                // Random bytes fill the IV block, which is then encrypted in the same chain as the
                // data. The block is outside the MAC, and being a whole block it keeps the total
                // aligned.
                if (!c->random || !Random_Bytes(c->random, h + SSL_HEADER_BYTES, (uint32_t)skip))
                    return SSL_ERROR;
                total += skip;
            }
        }
        s->cipher.update(&s->cipher.context, h + SSL_HEADER_BYTES, total, h + SSL_HEADER_BYTES);
        body = total;
    }
    assert(body >= 0 && body <= SSL_MAX_BODY_TLS12);
    Bytes_StoreBe16(h + 3, body);
    // Takes in the MAC and padding or the tag, so that a chained record starts right behind this
    // one.
    c->write_end = c->send_offset + SSL_HEADER_BYTES + body;
    assert(c->write_end <= SSL_WRITE_BUFFER_BYTES);
    return SSL_OK;
}

}  // namespace

int32_t Ssl3_FlushRecord(SslConnection *c, int more)
{
    // Each state falls through to the next, so a call can seal and send in one go. After
    // SSL_WOULD_BLOCK the state is still SSL_WRITE_SENDING, and the next call goes on sending
    // without sealing again.
    if (c->write_state == SSL_WRITE_BUILT) {
        int32_t r = seal(c);
        if (r != SSL_OK)
            return r;
        c->write_sequence++;
        c->write_state = SSL_WRITE_SEALED;
    }
    if (c->write_state == SSL_WRITE_SEALED) {
        if (more) {
            // Chained: stays in the buffer; the next record goes after it.
            c->send_offset = c->write_end;
            c->send_length = 0;
            c->write_state = SSL_WRITE_IDLE;
            return SSL_OK;
        }
        // Sending starts at the front of the buffer, which takes any records chained earlier out
        // together with the last one.
        c->send_offset = 0;
        c->send_length = c->write_end;
        c->write_state = SSL_WRITE_SENDING;
    }
    if (c->write_state != SSL_WRITE_SENDING)
        return SSL_ERROR;
    while (c->send_length > 0) {
        if (!c->send)
            return SSL_ERROR;
        int32_t r = c->send(c->socket, c->write_buffer + c->send_offset, c->send_length, c->transport);
        // For the send callback 0 means that it would block, whereas the receive callback uses 0
        // for a closed connection.
        if (r == 0)
            return SSL_WOULD_BLOCK;
        if (r == -1)
            return SSL_ERROR_SEND;
        if (r < 0)
            return r;
        if (r > c->send_length)
            return SSL_ERROR_SEND;
        c->send_offset += r;
        c->send_length -= r;
        assert(c->send_length >= 0 && c->send_offset + c->send_length <= c->write_end);
        // A partial send ends the call with the offset kept, instead of trying the transport again
        // at once.
        if (c->send_length > 0)
            return SSL_WOULD_BLOCK;
    }
    c->write_end = c->send_offset = c->send_length = 0;
    // The copy moves on once the whole buffer is out; it is the value Ssl_DropUnsent returns to.
    c->write_sequence_copy = c->write_sequence;
    c->write_state = SSL_WRITE_IDLE;
    return SSL_OK;
}

void Ssl_DropUnsent(SslConnection *c)
{
    c->write_sequence = c->write_sequence_copy;
    c->write_end = c->send_offset = c->send_length = 0;
    c->write_taken = 0;
    c->write_state = SSL_WRITE_IDLE;
}

int32_t Ssl3_SendHandshakeRecord(SslConnection *c, int32_t length, int more)
{
    // The data must already be in place behind Ssl_BeginRecord. Too long a message is refused here
    // because Ssl_EndRecord would shorten it.
    if (c->write_state != SSL_WRITE_IDLE || length > Ssl_RecordDataRoom(c))
        return SSL_ERROR_RECORD_TOO_LONG;
    Ssl_EndRecord(c, length);
    return Ssl3_FlushRecord(c, more);
}

int32_t Ssl3_SendAlert(SslConnection *c, int32_t level, int32_t description, int more)
{
    // Yields null if the writer is busy or the buffer lacks room, and then the alert is not
    // queued.
    uint8_t *data = Ssl_BeginRecord(c, SSL_ALERT);
    if (!data)
        return SSL_ERROR;
    data[0] = (uint8_t)level;
    data[1] = (uint8_t)description;
    Ssl_EndRecord(c, 2);
    return Ssl3_FlushRecord(c, more);
}

// Cipher states.

namespace {

int setup_state(SslConnection *c, SslCipherState *s, const SslKeyRecord *keys, int encrypt)
{
    Bytes_Wipe(s, sizeof *s);
    const uint32_t suite = keys->suite;
    if (suite >= SSL_SUITE_COUNT)
        return 0;
    const SslCipherDescriptor *d = SslSuite_Cipher(suite);
    const MacDescriptor *m = SslSuite_Mac(suite);
    s->minor = c->minor;
    if (d->flags & SSL_CIPHER_AEAD) {
        // GCM takes just 4 IV bytes from the key block; the other 8 of the nonce come with each
        // record.
        if (keys->iv_length != 4 || !AesGcm_SetKey(&s->gcm, keys->key, keys->key_length))
            return 0;
        std::memcpy(s->fixed_iv, keys->iv, 4);
        s->aead = 1;
        s->block = 1;
    } else {
        CipherParams params = {d->algorithm, (uint32_t)(encrypt != 0), keys->key, keys->key_length, keys->iv,
                               d->block};
        // A block cipher needs a full block of IV from the key block, even where later records
        // bring their own.
        if ((d->flags & SSL_CIPHER_STREAM) == 0 && keys->iv_length < d->block)
            return 0;
        if (!Cipher_Init(&s->cipher, &params))
            return 0;
        s->stream = (d->flags & SSL_CIPHER_STREAM) ? 1 : 0;
        s->block = d->block;
        if (m->size > 0) {
            if (keys->mac_length != m->size || (m->hash != HASH_MD5 && m->hash != HASH_SHA1) ||
                !Hash_Select(&s->hash, m->hash))
                return 0;
            // The HMAC or SSL 3.0 states are prepared once here, and record_mac copies them for
            // each record.
            if (c->minor >= 1) {
                if (!Hmac_Init(&s->hmac, m->hash, keys->mac, keys->mac_length))
                    return 0;
            } else {
                uint8_t pad[48];
                HashDescriptor *h = &s->hash;
                const uint8_t pads[2] = {0x36, 0x5c};
                HashContextArea *areas[2] = {&s->ssl3_inner, &s->ssl3_outer};
                for (int k = 0; k < 2; k++) {
                    std::memset(pad, pads[k], sizeof pad);
                    h->init(&h->context);
                    h->update(&h->context, keys->mac, (uint32_t)keys->mac_length);
                    // SSL 3.0 appends the pad to the secret instead of XORing it in: 48 bytes of
                    // pad for MD5 and 40 for SHA-1. The states after secret and pad are stored,
                    // first with 0x36 for the inner hash, then with 0x5c for the outer.
                    h->update(&h->context, pad, (uint32_t)m->ssl3_pad);
                    std::memcpy(areas[k], &h->context, sizeof h->context);
                }
            }
            s->mac_size = m->size;
        }
    }
    // The option concerns writes, so setting up a read state leaves it as it was.
    if (encrypt) {
        // The one-byte split guards CBC writes of the versions without an
        // explicit IV; stream, AEAD and later versions need none.
        if (!s->stream && !s->aead && c->minor <= 1)
            c->options |= SSL_OPTION_SPLIT_WRITES;
        else
            c->options &= ~SSL_OPTION_SPLIT_WRITES;
    }
    return 1;
}

}  // namespace

int Ssl_SetupCipherState(SslConnection *c, SslCipherState *s, const SslKeyRecord *keys, int encrypt)
{
    if (setup_state(c, s, keys, encrypt))
        return 1;
    Bytes_Wipe(s, sizeof *s);  // nothing keyed half-way is left behind
    return 0;
}

void Ssl_TeardownCipherState(SslConnection *c, SslCipherState *s, SslKeyRecord *keys)
{
    (void)c;
    if (s->aead)
        AesGcm_ClearKey(&s->gcm);
    else if (s->cipher.clear)
        s->cipher.clear(&s->cipher.context);
    Bytes_Wipe(s, sizeof *s);
    if (keys) {
        // The suite index is kept across the wipe, so the record still names its suite after the
        // secrets are gone.
        uint32_t suite = keys->suite;
        Bytes_Wipe(keys, sizeof *keys);
        keys->suite = suite;
    }
}

int Ssl_SwitchKeys(SslConnection *c, int write)
{
    SslCipherState *s = write ? c->write_cipher : c->read_cipher;
    SslKeyRecord *active = write ? &c->active_write : &c->active_read;
    const SslKeyRecord *pending = write ? &c->pending_write : &c->pending_read;
    const uint32_t mark = write ? SSL_STATUS_WRITE_ACTIVE : SSL_STATUS_READ_ACTIVE;
    if (!s)
        return 0;
    // Has to run before the pending record is copied, since the teardown wipes the active record
    // and would take the new keys with it.
    if (c->status & mark)
        Ssl_TeardownCipherState(c, s, active);
    // The bit stays clear until setup succeeds. Callers must act on a result of 0, because records
    // are handled as plain data while the bit is clear.
    c->status &= ~mark;
    *active = *pending;
    // Sequence numbers restart at zero with new keys, and both ends must do so at the same point
    // for the MACs and tags to match.
    if (write)
        c->write_sequence = c->write_sequence_copy = 0;
    else
        c->read_sequence = 0;
    if (!Ssl_SetupCipherState(c, s, active, write))
        return 0;
    c->status |= mark;
    return 1;
}

// Application data.

int32_t Ssl3_WriteAppData(SslConnection *c, const uint8_t *bytes, int32_t length)
{
    // Applies to an empty writer. Otherwise the arguments are ignored and the call just goes on
    // flushing, so after SSL_WOULD_BLOCK the caller repeats the write with the same bytes.
    if (c->write_state == SSL_WRITE_IDLE && c->write_end == 0) {
        if (c->status & SSL_STATUS_WRITE_CLOSED)
            return SSL_ERROR;
        if (length < 0 || (length > 0 && !bytes))
            return SSL_ERROR;
        // A length of 0 closes the write side with a close_notify alert; before the hello has gone
        // out there is nothing to close.
        if (length == 0) {
            if (c->state < SSL_STATE_WAIT_SERVER_HELLO)
                return 0;
            c->last_alert_level = SSL_ALERT_WARNING;
            c->last_alert_description = SSL_ALERT_CLOSE_NOTIFY;
            // Later writes are refused once the alert is out, but a call that finishes sending it
            // skips that test because the buffer is not empty.
            c->status |= SSL_STATUS_WRITE_CLOSED;
            uint8_t *data = Ssl_BeginRecord(c, SSL_ALERT);
            if (!data)
                return SSL_ERROR;
            data[0] = SSL_ALERT_WARNING;
            data[1] = SSL_ALERT_CLOSE_NOTIFY;
            Ssl_EndRecord(c, 2);
            c->write_taken = 0;
        } else {
            int32_t taken = 0;
            // A write of 100 bytes becomes records of 1 and 99, sent together. The first takes up
            // the predictable IV, so the IV of the second depends on ciphertext not known when the
            // data was chosen.
            if ((c->options & SSL_OPTION_SPLIT_WRITES) && length > 1) {
                // One byte in a record of its own, chained to the rest.
                uint8_t *data = Ssl_BeginRecord(c, SSL_APPLICATION_DATA);
                if (!data)
                    return SSL_ERROR;
                data[0] = bytes[0];
                Ssl_EndRecord(c, 1);
                int32_t r = Ssl3_FlushRecord(c, 1);
                if (r != SSL_OK)
                    return r;
                taken = 1;
            }
            uint8_t *data = Ssl_BeginRecord(c, SSL_APPLICATION_DATA);
            if (!data)
                return SSL_ERROR;
            int32_t n = length - taken;
            // The room is asked for after Ssl_BeginRecord has moved write_end, which gives the
            // same limit that Ssl_EndRecord applies. That keeps write_taken equal to what is
            // really in the record.
            if (n > Ssl_RecordDataRoom(c))
                n = Ssl_RecordDataRoom(c);
            std::memcpy(data, bytes + taken, (size_t)n);
            Ssl_EndRecord(c, n);
            c->write_taken = taken + n;
        }
    }
    int32_t r = Ssl3_FlushRecord(c, 0);
    if (r != SSL_OK)
        return r;
    // May be less than length when the data exceeds one record; the caller then passes the rest in
    // another call.
    return c->write_taken;
}

namespace {

void drop_session(SslConnection *c)
{
    if (c->drop_session)
        c->drop_session(c);
}

// Sends the no_renegotiation warning when the writer is free; 0 when sent
// or still waiting for the writer, else the send's result.
int32_t refuse_renegotiation(SslConnection *c)
{
    // A refusal value of 1 means the warning is owed, 2 that it has been handed to the writer.
    // Here it was partly sent, and flushing goes on.
    if (c->write_state == SSL_WRITE_SENDING && c->renegotiation_refusal == 2) {
        int32_t r = Ssl3_FlushRecord(c, 0);
        if (r == SSL_OK)
            c->renegotiation_refusal = 0;
        return r;
    }
    if (c->write_state != SSL_WRITE_IDLE || c->write_end != 0)
        return SSL_OK;  // another record is on its way; the warning waits
    c->renegotiation_refusal = 2;
    // If Ssl3_WriteAppData ends up finishing this alert, it returns write_taken, and 0 tells its
    // caller that none of its own bytes were accepted.
    c->write_taken = 0;
    int32_t r = Ssl3_SendAlert(c, SSL_ALERT_WARNING, SSL_ALERT_NO_RENEGOTIATION, 0);
    if (r == SSL_OK)
        c->renegotiation_refusal = 0;
    return r;
}

}  // namespace

int32_t Ssl3_ReadAppData(SslConnection *c)
{
    for (;;) {
        // Tried again on each pass, before anything is read, until the warning is out.
        if (c->renegotiation_refusal) {
            int32_t r = refuse_renegotiation(c);
            if (r != SSL_OK)
                return r;
        }
        int32_t r = Ssl_ReadRecordHeader(c);
        if (r != SSL_OK)
            return r;
        r = Ssl3_OpenRecord(c);
        if (r != SSL_OK)
            return r;
        // Counts a record once it has been opened; empty records and alerts count too, or the next
        // MAC or tag check would fail.
        c->read_sequence++;
        // Makes the next call start a new record. The opened data stays in the buffer at
        // data_offset until then.
        c->read_phase = SSL_READ_IDLE;
        const uint8_t type = c->read_buffer[0];
        const uint8_t *data = c->read_buffer + c->data_offset;
        const int32_t n = c->data_left;
        if (type == SSL_APPLICATION_DATA) {
            if (n > 0)
                return SSL_OK;
            continue;  // an empty record is skipped
        }
        if (n == 0)
            return SSL_ERROR_UNEXPECTED;
        if (type == SSL_CHANGE_CIPHER_SPEC) {
            // Cipher changes belong to a handshake, so one in the data phase also costs the
            // session its chance to be resumed.
            drop_session(c);
            return SSL_ERROR_LATE_CCS;
        }
        if (type == SSL_ALERT) {
            if (n != 2)
                return SSL_ERROR_UNEXPECTED;
            c->last_alert_level = data[0];
            c->last_alert_description = data[1];
            c->data_left = 0;
            // A warning-level close_notify is the one alert that leaves the session resumable.
            if (data[0] != SSL_ALERT_WARNING || data[1] != SSL_ALERT_CLOSE_NOTIFY)
                drop_session(c);
            if (data[1] == SSL_ALERT_CLOSE_NOTIFY) {
                c->status |= SSL_STATUS_PEER_CLOSED;
                return SSL_ERROR_CLOSED;
            }
            return SSL_ERROR_ALERT;
        }
        // Handshake: only a HelloRequest alone in its record.
        if (n != 4 || data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 0)
            return SSL_ERROR_UNEXPECTED;
        // Four zero bytes are message type 0 with a 24-bit length of 0. The record type needs no
        // test, since check_header lets four types in and the other three have been dealt with
        // above.
        c->data_left = 0;
        if ((c->options & SSL_OPTION_RENEGOTIATE) && c->secure_renegotiation) {
            Ssl_RestartHandshake(c);
            // No application data was read; the connection is back at the start state and the
            // caller has to drive the handshake.
            return SSL_WOULD_BLOCK;
        }
        c->renegotiation_refusal = 1;
    }
}

void Ssl_RestartHandshake(SslConnection *c)
{
    int32_t old = c->state;
    c->options &= ~((uint32_t)SSL_ALLOW_SSL2 | (uint32_t)SSL_OPTION_RESUME);
    c->state = SSL_STATE_START;
    // Keeping the two active bits means the new handshake runs under the current keys until
    // Ssl_SwitchKeys replaces them. The closed marks are dropped.
    c->status &= SSL_STATUS_WRITE_ACTIVE | SSL_STATUS_READ_ACTIVE;
    c->write_state = SSL_WRITE_IDLE;
    c->read_phase = SSL_READ_IDLE;
    c->record_length = c->data_offset = c->data_left = 0;
    c->write_end = c->send_offset = c->send_length = 0;
    // The new handshake's hashes must not include messages of the old one.
    Ssl_HandshakeHashStart(c);
    drop_session(c);
    if (c->state_change)
        c->state_change(c, old, SSL_STATE_START, c->state_change_argument);
}

int Ssl_CheckRecordFields(const SslConnection *c)
{
    // The sum is taken in 64 bits, because two large int32_t values could overflow and slip under
    // the limit.
    if (c->record_length < 0 || c->record_length > SSL_READ_BUFFER_BYTES || c->data_offset < 0 || c->data_left < 0 ||
        (int64_t)c->data_offset + c->data_left > SSL_READ_BUFFER_BYTES)
        return 0;
    if (c->write_end < 0 || c->write_end > SSL_WRITE_BUFFER_BYTES || c->send_offset < 0 || c->send_length < 0 ||
        (int64_t)c->send_offset + c->send_length > c->write_end)
        return 0;
    if (c->read_phase < SSL_READ_IDLE || c->read_phase > SSL_READ_COMPLETE)
        return 0;
    // The idle state is tested separately, so the range check need not assume where its value lies
    // relative to the others.
    if (c->write_state != SSL_WRITE_IDLE && (c->write_state < SSL_WRITE_BUILT || c->write_state > SSL_WRITE_SENT))
        return 0;
    if ((c->status & SSL_STATUS_WRITE_ACTIVE) && !c->write_cipher)
        return 0;
    if ((c->status & SSL_STATUS_READ_ACTIVE) && !c->read_cipher)
        return 0;
    return 1;
}
