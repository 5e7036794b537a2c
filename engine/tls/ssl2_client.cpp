// ssl2_client.cpp: the SSL 2.0 client: its records (2- and 3-byte headers,
// MD5 MACs over data, padding and the sequence number), its handshake
// (states 32 to 51), the SSL 2.0-compatible first hello of the newer
// versions and the error sender.
//
// SSL 2.0 is broken (RFC 6176) and stays off unless the version setting
// turns it on. The export specs are never offered; a chain with flags is
// rejected when no one can be asked; no client certificate is sent unless
// the user chose one.
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/tls/crypto/aes_gcm.h"
#include "engine/tls/crypto/bytes.h"
#include "engine/tls/crypto/hash.h"
#include "engine/tls/crypto/rsa.h"
#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/pki/der.h"
#include "engine/tls/ssl_client_internal.h"
#include "engine/tls/ssl_keys.h"

namespace {

enum : int32_t {
    SERVER_HELLO_HEAD = 11,         // type, hit, certificate type, version and three lengths
    MASTER_KEY_HEAD = 10,           // type, spec and three lengths
    CLIENT_CERTIFICATE_HEAD = 6,    // type, certificate type and two lengths
    RSA_MAX_BYTES = RSA_MAX_MODULUS_BITS / 8,
    // An 18-byte DER prefix that names MD5, followed by the 16-byte digest: 18 + 16 = 34.
    MD5_DIGEST_INFO_BYTES = 34,
    // The two-byte header carries a 15-bit length and implies no padding; the three-byte header
    // carries a 14-bit length and gives the padding count in its third byte.
    SHORT_HEADER = 2,
    LONG_HEADER = 3,
    // The bytes before the challenge stay zero, because both hello builders clear the random
    // first. A server of the newer versions forms the client random from a version 2 hello the
    // same way, right-aligned with leading zeros, so both sides must agree on this place.
    CHALLENGE_AT = 16,              // the challenge's place in the client random
};

SslHandshake *hs(SslConnection *c) { return c->handshake; }
const SslHandshake *hs(const SslConnection *c) { return c->handshake; }

const uint8_t *challenge(const SslConnection *c) { return c->client_random + CHALLENGE_AT; }

// A failure without an error message: stored for every later step.
int32_t stop(SslConnection *c, int32_t error)
{
    // The error is stored and also returned, so a state function can end with "return stop(...)".
    // The state itself is left as it was.
    hs(c)->stored_error = error;
    hs(c)->slot = -1;
    c->status |= SSL_STATUS_ERROR_PENDING;
    return error;
}

// Both the status bit and the cipher object are required. derive sets the two status bits only
// after both directions are keyed, so records before that point go out and come in without MAC or
// encryption.
bool write_active(const SslConnection *c) { return (c->status & SSL_STATUS_WRITE_ACTIVE) && c->write_cipher; }
bool read_active(const SslConnection *c) { return (c->status & SSL_STATUS_READ_ACTIVE) && c->read_cipher; }

// MD5(secret, bytes, the low 32 bits of the sequence number).
void record_mac(const SslKeyRecord *keys, const uint8_t *bytes, int32_t length, uint64_t sequence, uint8_t *out)
{
    HashDescriptor d;
    if (!Hash_Select(&d, HASH_MD5))
        return;
    uint8_t number[4];
    // The connection counts records in 64 bits, but the protocol's MAC takes four big-endian
    // bytes, so the upper half is cut off here.
    Bytes_StoreBe32(number, (uint32_t)sequence);
    d.init(&d.context);
    d.update(&d.context, keys->key, (uint32_t)keys->key_length);
    d.update(&d.context, bytes, (uint32_t)length);
    d.update(&d.context, number, sizeof number);
    d.final(&d.context, out);
    // The hash context has absorbed the record key, so it is wiped before it leaves scope.
    Bytes_Wipe(&d, sizeof d);
}

// Appends at most want bytes to the read buffer after the record_length bytes already there. The
// caller must have made room for them. A short read still advances record_length, so the next call
// asks only for the rest.
int32_t receive(SslConnection *c, int32_t want)
{
    if (!c->receive)
        return SSL_ERROR;
    int32_t r = c->receive(c->socket, c->read_buffer + c->record_length, want, c->transport);
    // Zero means that the peer closed the connection and -1 is a general receive failure; other
    // negative codes are handed up unchanged, which lets read_message recognise
    // SSL_ERROR_WOULD_BLOCK_SOCKET.
    if (r == 0)
        return SSL_ERROR_CLOSED;
    if (r == -1)
        return SSL_ERROR_RECEIVE;
    if (r < 0)
        return r;
    // A count above the request would move record_length past the room the caller arranged.
    if (r > want)
        return SSL_ERROR_RECEIVE;
    c->record_length += r;
    return r < want ? SSL_WOULD_BLOCK : SSL_OK;
}

// The record header at the buffer's start: its size, the body length and
// the padding.
void decode_header(const uint8_t *p, int32_t *header, int32_t *length, int32_t *padding)
{
    // The top bit selects the short form: 80 2e is a two-byte header with a body of 46 bytes. With
    // the bit clear, 00 28 07 is a three-byte header with a body of 40 bytes, 7 of them padding.
    // In both forms the body length includes the MAC.
    if (p[0] & 0x80) {
        *header = SHORT_HEADER;
        *length = (p[0] & 0x7f) << 8 | p[1];
        *padding = 0;
    } else {
        *header = LONG_HEADER;
        *length = (p[0] & 0x3f) << 8 | p[1];
        *padding = p[2];
    }
}

// Where a record's data is built in the write buffer.
uint8_t *record_data(SslConnection *c) { return c->write_buffer + SSL2_DATA_AT; }

// Seals the record whose length data bytes are at record_data: padding,
// MAC, encryption, header; the record is then ready to send.
int32_t seal(SslConnection *c, int32_t length)
{
    // The record is built backwards around the data, which stays where the caller put it: the MAC
    // goes directly before the data and the header directly before the MAC. SSL2_DATA_AT therefore
    // has to leave room for the longest header plus the MAC.
    SslHandshake *h = hs(c);
    const bool active = write_active(c);
    const SslCipherState *s = c->write_cipher;
    const int32_t mac = active ? SSL2_MAC_BYTES : 0;
    const int32_t block = active && !s->stream ? s->block : 1;
    // The outer remainder turns a full block of padding into none. With 8-byte blocks, 17 data
    // bytes and the 16-byte MAC make 33, so 7 bytes are added and the body is 40; with 16 data
    // bytes the sum is 32 and nothing is added.
    const int32_t padding = block > 1 ? (block - (mac + length) % block) % block : 0;
    // The short header has no place for a padding count, so any padding forces the long one, with
    // its smaller length limit.
    const int32_t header = padding > 0 ? LONG_HEADER : SHORT_HEADER;
    const int32_t body = mac + length + padding;
    // Checked before the padding is written, since that write is the first to go past the caller's
    // data. The 64-bit sum cannot overflow.
    if (length < 0 || (int64_t)SSL2_DATA_AT + length + padding > h->write_capacity ||
        body > (header == SHORT_HEADER ? SSL2_SHORT_LENGTH_MAX : SSL2_LONG_LENGTH_MAX))
        return SSL_ERROR_RECORD_TOO_LONG;
    uint8_t *data = record_data(c);
    // The padding is filled before the MAC is computed because the MAC covers it too.
    std::memset(data + length, 0, (size_t)padding);
    uint8_t *m = data - mac;
    if (mac)
        record_mac(&c->active_write, data, length + padding, c->write_sequence, m);
    // Encryption comes last and works in place over MAC, data and padding. The header stays in the
    // clear, as the receiver needs the length before it can decrypt.
    if (active)
        c->write_cipher->cipher.update(&c->write_cipher->cipher.context, m, body, m);
    uint8_t *p = m - header;
    if (header == SHORT_HEADER) {
        p[0] = (uint8_t)(0x80 | body >> 8);
        p[1] = (uint8_t)body;
    } else {
        p[0] = (uint8_t)(body >> 8);
        p[1] = (uint8_t)body;
        p[2] = (uint8_t)padding;
    }
    // Records sent in the clear count as well. In a full handshake the client hello is number 0
    // and the master key message number 1, so the first encrypted record, the client's finished
    // message, has number 2. Starting the count at encryption would make the MACs differ from the
    // server's.
    c->write_sequence++;
    // The record rarely starts at the buffer's beginning: its start depends on the header size and
    // on whether there is a MAC, so Ssl2_Flush sends from this offset.
    c->send_offset = (int32_t)(p - c->write_buffer);
    c->send_length = header + body;
    c->write_end = c->send_offset + c->send_length;
    c->write_state = SSL_WRITE_SENDING;
    return SSL_OK;
}

// Seals a handshake message and moves to the sending state.
int32_t sealed_to(SslConnection *c, int32_t length, int32_t next)
{
    // SSL_WOULD_BLOCK is also the answer after progress, here and in the other state functions;
    // whether a step was completed shows in c->state and not in the return value.
    int32_t r = seal(c, length);
    if (r != SSL_OK)
        return stop(c, r);
    c->state = next;
    return SSL_WOULD_BLOCK;
}

// Sends what is sealed; on completion moves to next.
int32_t sent_to(SslConnection *c, int32_t next)
{
    // While the transport blocks, the state is unchanged, so the same sending state runs again and
    // Ssl2_Flush goes on from the bytes not yet sent.
    int32_t r = Ssl2_Flush(c);
    if (r == SSL_WOULD_BLOCK)
        return r;
    if (r != SSL_OK)
        return stop(c, r);
    c->state = next;
    return SSL_WOULD_BLOCK;
}

// Reads the server's next handshake record: SSL_OK with its message type
// at data_offset, SSL_WOULD_BLOCK, or the error (an ERROR message fatal).
int32_t read_message(SslConnection *c)
{
    // The message type is left for the callers to examine. Ssl2_ReadRecord refuses records without
    // at least one data byte, so they may read the byte at data_offset unchecked.
    int32_t r = Ssl2_ReadRecord(c);
    if (r == SSL_WOULD_BLOCK || r == SSL_ERROR_WOULD_BLOCK_SOCKET)
        return r;
    if (r != SSL_OK)
        return stop(c, r);
    hs(c)->slot = -1;
    return SSL_OK;
}

// A received ERROR message: fatal, with its code as the last alert.
int32_t received_error(SslConnection *c)
{
    const uint8_t *p = c->read_buffer + c->data_offset;
    c->last_alert_level = SSL_ALERT_FATAL;
    // The code takes two bytes after the type; a shorter message is recorded as -1.
    c->last_alert_description = c->data_left >= 3 ? Bytes_LoadBe16(p + 1) : -1;
    c->data_left = 0;
    SslClient_DropSession(c);
    return stop(c, SSL_ERROR_ALERT);
}

// The suite's cipher descriptor and sizes.
const SslCipherDescriptor *cipher_of(const SslConnection *c) { return SslSuite_Cipher(c->pending_read.suite); }

// States.

int32_t build_client_hello(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    // The handshake keeps its own copy of the offer, and server_hello later matches the server's
    // specs against that copy, so what is compared is what was sent.
    h->ssl2_offer_count = x->ssl2_offer_count;
    std::memcpy(h->ssl2_offer, x->ssl2_offer, sizeof h->ssl2_offer);
    std::memset(c->client_random, 0, sizeof c->client_random);
    if (!Random_Bytes(&x->random, c->client_random + CHALLENGE_AT, SSL2_CHALLENGE_BYTES))
        return stop(c, SSL_ERROR_NO_MEMORY);
    // A cached session id is sent only with the resume option. Without it the length is 0 and the
    // later copy adds nothing, even if the handshake holds an id.
    const int32_t sid = (c->options & SSL_OPTION_RESUME) ? h->session_id_length : 0;
    uint8_t *p = record_data(c);
    // A nine-byte head: type, version, and the lengths of specs, session id and challenge. The
    // three fields follow in the same order as their lengths.
    p[0] = SSL2_MT_CLIENT_HELLO;
    Bytes_StoreBe16(p + 1, SSL2_VERSION);
    Bytes_StoreBe16(p + 3, (uint32_t)(SSL2_SPEC_BYTES * h->ssl2_offer_count));
    Bytes_StoreBe16(p + 5, (uint32_t)sid);
    Bytes_StoreBe16(p + 7, SSL2_CHALLENGE_BYTES);
    uint8_t *q = p + 9;
    for (int32_t k = 0; k < h->ssl2_offer_count; k++, q += SSL2_SPEC_BYTES)
        std::memcpy(q, SslSuite_Get(h->ssl2_offer[k])->id, SSL2_SPEC_BYTES);
    std::memcpy(q, h->session_id, (size_t)sid);
    q += sid;
    std::memcpy(q, challenge(c), SSL2_CHALLENGE_BYTES);
    q += SSL2_CHALLENGE_BYTES;
    return sealed_to(c, (int32_t)(q - p), SSL2_STATE_SEND_CLIENT_HELLO);
}

// Looks only at the message type. The record stays in the read buffer with data_offset and
// data_left intact, and server_hello parses it in the next step.
int32_t read_server_hello(SslConnection *c)
{
    int32_t r = read_message(c);
    if (r != SSL_OK)
        return r;
    const uint8_t type = c->read_buffer[c->data_offset];
    if (type == SSL2_MT_ERROR)
        return received_error(c);
    if (type != SSL2_MT_SERVER_HELLO)
        return stop(c, SSL_ERROR_UNEXPECTED);
    c->state = SSL2_STATE_SERVER_HELLO;
    return SSL_WOULD_BLOCK;
}

// The server's certificate becomes the chain (in the form of a Certificate
// message body, as the session cache keeps it) and its leaf.
int32_t take_certificate(SslConnection *c, const uint8_t *der, int32_t length)
{
    SslHandshake *h = hs(c);
    // Three bytes for the list length and three for the certificate length come before the DER.
    // For a certificate of 1000 bytes the head is 00 03 eb 00 03 e8: the list is 1003 bytes, the
    // certificate 1000.
    const int32_t n = 6 + length;
    uint8_t *copy = static_cast<uint8_t *>(Heap_Alloc(n));
    if (!copy)
        return SSL_ERROR_NO_MEMORY;
    copy[0] = (uint8_t)((length + 3) >> 16);
    copy[1] = (uint8_t)((length + 3) >> 8);
    copy[2] = (uint8_t)(length + 3);
    copy[3] = (uint8_t)(length >> 16);
    copy[4] = (uint8_t)(length >> 8);
    copy[5] = (uint8_t)length;
    std::memcpy(copy + 6, der, (size_t)length);
    // A different certificate than the cached session's loses its accepted flags.
    if (!h->chain_copy || h->chain_copy_length != n || std::memcmp(h->chain_copy, copy, (size_t)n) != 0)
        h->accepted_flags = 0;
    // The former copy is released only now, after the comparison that decides about the accepted
    // flags and after the new copy was made.
    Heap_Free(h->chain_copy);
    h->chain_copy = copy;
    h->chain_copy_length = n;
    // The index has to follow the new copy, because server_hello parses the leaf from
    // h->chain.der[0].
    if (!SslClient_IndexChain(h))
        return SSL_ERROR;
    if (h->leaf)
        Cert_Free(h->leaf);
    // The leaf is only an empty object here; server_hello fills it with Cert_Parse. If the
    // allocation fails, h->leaf is null and no longer refers to the freed certificate.
    h->leaf = Cert_New(0);
    if (!h->leaf)
        return SSL_ERROR_NO_MEMORY;
    return SSL_OK;
}

// Checks the lengths first, then settles whether the session is resumed. A resumed session goes
// straight to key derivation; otherwise the suite is chosen, the certificate is parsed and judged,
// and the master key message comes next. The order of the checks decides which error the server
// gets to see.
int32_t server_hello(SslConnection *c)
{
    SslHandshake *h = hs(c);
    const uint8_t *p = c->read_buffer + c->data_offset;
    const int32_t n = c->data_left;
    if (n < SERVER_HELLO_HEAD)
        return stop(c, SSL_ERROR_UNEXPECTED);
    const bool hit = p[1] != 0;
    const int32_t certificate_type = p[2];
    const int32_t version = Bytes_LoadBe16(p + 3);
    const int32_t certificate_length = Bytes_LoadBe16(p + 5);
    const int32_t specs_length = Bytes_LoadBe16(p + 7);
    const int32_t id_length = Bytes_LoadBe16(p + 9);
    // Every field within the record.
    if ((int64_t)SERVER_HELLO_HEAD + certificate_length + specs_length + id_length != n)
        return stop(c, SSL_ERROR_UNEXPECTED);
    const uint8_t *certificate = p + SERVER_HELLO_HEAD;
    const uint8_t *specs = certificate + certificate_length;
    const uint8_t *id = specs + specs_length;
    // Worked out before the code below clears the resume option and the id length, either of which
    // would make it false.
    const bool offered = (c->options & SSL_OPTION_RESUME) && h->session_id_length > 0;
    // The server claims to know a session that the client did not offer, so there is no master key
    // to continue with.
    if (hit && !offered)
        return stop(c, SSL_ERROR_UNEXPECTED);
    // A full handshake follows: the resume option goes, and if a session had been offered, its id,
    // accepted flags and master key are erased so that nothing of it reaches the new session.
    if (!hit) {
        c->options &= ~(uint32_t)SSL_OPTION_RESUME;
        h->resumed = 0;
        if (certificate_type != SSL2_CERTIFICATE_X509)
            return Ssl2_SendError(c, SSL2_ERROR_UNSUPPORTED_CERTIFICATE_TYPE, SSL_ERROR_UNEXPECTED);
        if (offered) {
            h->session_id_length = 0;
            h->accepted_flags = 0;
            Bytes_Wipe(h->master_key, sizeof h->master_key);
            h->master_key_length = h->key_arg_length = 0;
        }
        SslClient_DropSession(c);
    }
    if (version != SSL2_VERSION)
        return stop(c, SSL_ERROR_UNEXPECTED);
    c->major = 2;
    c->minor = 0;
    // A server that resumes need not list specs; in a full handshake an empty list means that no
    // cipher is shared.
    if (!hit && specs_length == 0)
        return Ssl2_SendError(c, SSL2_ERROR_NO_CIPHER, SSL_ERROR_UNEXPECTED);
    // The first limit guards the copy into server_random. The second makes the search below step
    // over whole specs, so its comparison cannot read past the list.
    if (id_length > SSL2_CONNECTION_ID_MAX || specs_length % SSL2_SPEC_BYTES != 0)
        return stop(c, SSL_ERROR_UNEXPECTED);
    // SSL 2.0 has no server random; the field holds the connection id instead. derive hashes it
    // and the client's finished message returns it, both using connection_id_length.
    std::memset(c->server_random, 0, sizeof c->server_random);
    std::memcpy(c->server_random, id, (size_t)id_length);
    h->connection_id_length = id_length;
    // Certificate and master key messages are skipped. derive therefore relies on the suite in
    // pending_read, the master key and the key argument already being those of the cached session,
    // as nothing on this path sets them.
    if (hit) {
        h->resumed = 1;
        h->chain_flags = h->cached_chain_flags;
        c->status |= SSL_STATUS_CERT_ACCEPTED;
        c->data_left = 0;
        c->state = SSL2_STATE_DERIVE;
        return SSL_WOULD_BLOCK;
    }
    if (certificate_length == 0)
        return stop(c, SSL_ERROR_UNEXPECTED);
    if (certificate_length > SSL_HANDSHAKE_MESSAGE_MAX)
        return stop(c, SSL_ERROR_CERT_TOO_LARGE);
    // The first of the server's specs (in its order) that was offered.
    int32_t suite = SSL_ERROR_SUITE_NOT_OFFERED;
    // The search starts from a negative error code and stops at the first match. The outer loop
    // runs over the server's list, so the server's order wins over the client's. A failed search
    // is reported only after the certificate has been checked.
    for (int32_t k = 0; k < specs_length && suite < 0; k += SSL2_SPEC_BYTES)
        for (int32_t i = 0; i < h->ssl2_offer_count && suite < 0; i++)
            if (std::memcmp(SslSuite_Get(h->ssl2_offer[i])->id, specs + k, SSL2_SPEC_BYTES) == 0)
                suite = (int32_t)h->ssl2_offer[i];
    int32_t r = take_certificate(c, certificate, certificate_length);
    if (r != SSL_OK)
        return stop(c, r);
    if (Cert_Parse(h->leaf, h->chain.der[0], h->chain.length[0]) != 0)
        return Ssl2_SendError(c, SSL2_ERROR_BAD_CERTIFICATE, SSL_ERROR_CERT_UNREADABLE);
    h->chain_flags = SslClient_CheckChain(c);
    // Runs after take_certificate, which clears the accepted flags when the certificate differs
    // from the cached one.
    h->accepted_flags = SslClient_AcceptedBefore(c);
    if (h->chain_flags & CHAIN_NO_MEMORY)
        return stop(c, SSL_ERROR_NO_MEMORY);
    if (h->chain_flags & CHAIN_STORE_FAILED)
        return stop(c, SSL_ERROR_CHAIN);
    if (suite < 0)
        return Ssl2_SendError(c, SSL2_ERROR_NO_CIPHER, SSL_ERROR_SUITE_NOT_OFFERED);
    // The suite is needed in all three places: build_master_key writes the id of pending_suite,
    // cipher_of looks up the one in pending_read, and derive copies both pending records into the
    // active ones.
    c->pending_suite = c->pending_read.suite = c->pending_write.suite = (uint32_t)suite;
    c->data_left = 0;
    // The next state is set before the chain is judged, so an accepted chain or a pending decision
    // simply continues there, while Ssl2_SendError can still replace it with the error state.
    c->state = SSL2_STATE_BUILD_MASTER_KEY;
    int32_t description, error;
    switch (SslClient_JudgeChain(c, &description, &error)) {
    case SSL_OK: case SSL_WOULD_BLOCK:
        return SSL_WOULD_BLOCK;
    case SSL_ERROR_NO_MEMORY:
        return stop(c, SSL_ERROR_NO_MEMORY);
    default:
        return Ssl2_SendError(c, SSL2_ERROR_BAD_CERTIFICATE, error);
    }
}

// Draws the master key and sends it, partly in the clear if the suite demands that, the rest
// encrypted with the RSA key of the server's leaf. It is not run for a resumed session, which
// keeps its master key.
int32_t build_master_key(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    // server_hello moves here even while the decision about the chain is pending, so the
    // acceptance is checked before any key is made.
    if (!(c->status & SSL_STATUS_CERT_ACCEPTED))
        return stop(c, SSL_ERROR);
    const SslCipherDescriptor *d = cipher_of(c);
    // f is the full key length and k the part to be encrypted; the first f - k bytes travel in the
    // clear. With f = 16 and k = 5, 11 bytes are clear; with f = k, none are. A suite without
    // blocks has no key argument, so v is 0.
    const int32_t f = d->final_key, k = d->key_material, v = d->block > 1 ? d->iv : 0;
    if (f < k || f > SSL2_MASTER_KEY_MAX || v > SSL2_KEY_ARG_MAX)
        return stop(c, SSL_ERROR);
    if (!h->leaf || h->leaf->key_kind != CERT_KEY_RSA)
        return stop(c, SSL_ERROR_KEY);
    if (!Random_Bytes(&x->random, h->master_key, (uint32_t)f) || !Random_Bytes(&x->random, h->key_arg, (uint32_t)v))
        return stop(c, SSL_ERROR_NO_MEMORY);
    h->master_key_length = f;
    h->key_arg_length = v;
    uint8_t *p = record_data(c);
    const int32_t clear = f - k;
    // The RSA result is as long as the modulus rounded up to bytes (1024 bits give 128, 1025 give
    // 129). It is written directly into the record, so the space is checked before encrypting;
    // head, clear part and key argument share the same buffer.
    const int32_t room = h->write_capacity - SSL2_DATA_AT - MASTER_KEY_HEAD - clear - v;
    if ((Rsa_BitLength(h->leaf->public_key.part[RSA_MODULUS].bytes, h->leaf->public_key.part[RSA_MODULUS].length) +
         7) / 8 > room)
        return stop(c, SSL_ERROR_KEY);
    int32_t encrypted = 0;
    // Only the last k bytes of the master key are encrypted, and the result lands in its final
    // place behind the clear part.
    if (Rsa_EncryptPkcs1(&h->leaf->public_key, &x->random, h->master_key + clear, k, p + MASTER_KEY_HEAD + clear,
                         &encrypted) != 0 ||
        encrypted <= 0)
        return stop(c, SSL_ERROR_KEY);
    // Ten bytes of head: type, three-byte spec, then the lengths of the clear part, the encrypted
    // part and the key argument, which follow in that order.
    p[0] = SSL2_MT_CLIENT_MASTER_KEY;
    std::memcpy(p + 1, SslSuite_Get(c->pending_suite)->id, SSL2_SPEC_BYTES);
    Bytes_StoreBe16(p + 4, (uint32_t)clear);
    Bytes_StoreBe16(p + 6, (uint32_t)encrypted);
    Bytes_StoreBe16(p + 8, (uint32_t)v);
    std::memcpy(p + MASTER_KEY_HEAD, h->master_key, (size_t)clear);
    std::memcpy(p + MASTER_KEY_HEAD + clear + encrypted, h->key_arg, (size_t)v);
    return sealed_to(c, MASTER_KEY_HEAD + clear + encrypted + v, SSL2_STATE_SEND_MASTER_KEY);
}

// Keys one direction's cipher state from its key record.
bool key_state(SslCipherState *s, const SslKeyRecord *keys, const SslCipherDescriptor *d, int encrypt)
{
    // encrypt is 0 for the read direction and 1 for the write direction. Stream suites get no IV
    // and a block size of 0 in the parameters.
    std::memset(s, 0, sizeof *s);
    CipherParams params = {d->algorithm, (uint32_t)encrypt, keys->key, keys->key_length,
                           d->block > 1 ? keys->iv : nullptr, d->block > 1 ? d->block : 0};
    if (!Cipher_Init(&s->cipher, &params))
        return false;
    s->stream = (d->flags & SSL_CIPHER_STREAM) ? 1 : 0;
    s->block = d->block;
    s->mac_size = SSL2_MAC_BYTES;
    return true;
}

// KEY-MATERIAL-i = MD5(master key, "0" + i, challenge, connection id):
// the client's read key, then its write key; both states keyed at once.
int32_t derive(SslConnection *c)
{
    SslHandshake *h = hs(c);
    const SslCipherDescriptor *d = cipher_of(c);
    const int32_t f = d->final_key;
    // Bounds the material array and the copies into the key records, and makes sure that the
    // master key belongs to a suite of this key length.
    if (f <= 0 || f > SSL_KEY_MAX || h->master_key_length != f || h->key_arg_length > SSL_IV_MAX)
        return stop(c, SSL_ERROR);
    // The last digest may run past the 2 * f bytes needed, by at most 15, which the 16 extra bytes
    // absorb.
    uint8_t material[2 * SSL_KEY_MAX + 16];
    HashDescriptor md5;
    if (!Hash_Select(&md5, HASH_MD5))
        return stop(c, SSL_ERROR);
    // One MD5 for every 16 bytes, numbered by an ASCII digit. With f = 24, 48 bytes are needed:
    // digests '0', '1' and '2', of which bytes 0 to 23 become the read key and 24 to 47 the write
    // key.
    for (int32_t i = 0; 16 * i < 2 * f; i++) {
        const uint8_t digit = (uint8_t)('0' + i);
        md5.init(&md5.context);
        md5.update(&md5.context, h->master_key, (uint32_t)h->master_key_length);
        md5.update(&md5.context, &digit, 1);
        md5.update(&md5.context, challenge(c), SSL2_CHALLENGE_BYTES);
        md5.update(&md5.context, c->server_random, (uint32_t)h->connection_id_length);
        md5.final(&md5.context, material + 16 * i);
    }
    Bytes_Wipe(&md5, sizeof md5);
    // The order is fixed by the protocol: the client's read key comes first. Swapped keys would
    // make every MAC fail. Both directions start from the same IV, the key argument.
    SslKeyRecord *keys[2] = {&c->pending_read, &c->pending_write};
    for (int32_t k = 0; k < 2; k++) {
        keys[k]->key_length = f;
        std::memcpy(keys[k]->key, material + k * f, (size_t)f);
        keys[k]->iv_length = h->key_arg_length;
        std::memcpy(keys[k]->iv, h->key_arg, (size_t)h->key_arg_length);
    }
    Bytes_Wipe(material, sizeof material);
    // The active records are filled before the ciphers are keyed, since key_state reads them and
    // record_mac later takes its secret from them.
    c->active_read = c->pending_read;
    c->active_write = c->pending_write;
    if (!key_state(c->read_cipher, &c->active_read, d, 0) || !key_state(c->write_cipher, &c->active_write, d, 1))
        return stop(c, SSL_ERROR_NO_MEMORY);
    // From here on seal and Ssl2_ReadRecord use MAC and encryption. The master key message has
    // already left in the clear by then, and the client's finished message is the first record
    // sealed with the new keys.
    c->status |= SSL_STATUS_READ_ACTIVE | SSL_STATUS_WRITE_ACTIVE;
    c->state = SSL2_STATE_BUILD_CLIENT_FINISHED;
    return SSL_WOULD_BLOCK;
}

// Returns the server's connection id under the new keys, which shows the server that both sides
// derived the same ones.
int32_t build_client_finished(SslConnection *c)
{
    uint8_t *p = record_data(c);
    p[0] = SSL2_MT_CLIENT_FINISHED;
    std::memcpy(p + 1, c->server_random, (size_t)hs(c)->connection_id_length);
    return sealed_to(c, 1 + hs(c)->connection_id_length, SSL2_STATE_SEND_CLIENT_FINISHED);
}

// Only sorts by message type; the echoed challenge is compared in server_verify, from the same
// record.
int32_t read_server_verify(SslConnection *c)
{
    int32_t r = read_message(c);
    if (r != SSL_OK)
        return r;
    const uint8_t type = c->read_buffer[c->data_offset];
    if (type == SSL2_MT_ERROR)
        return received_error(c);
    if (type != SSL2_MT_SERVER_VERIFY)
        return stop(c, SSL_ERROR_UNEXPECTED);
    c->state = SSL2_STATE_SERVER_VERIFY;
    return SSL_WOULD_BLOCK;
}

// The server must return the client's challenge, whole and with nothing after it. Since the record
// was encrypted and carried a MAC, this shows that the server holds the master key.
int32_t server_verify(SslConnection *c)
{
    const uint8_t *p = c->read_buffer + c->data_offset;
    if (c->data_left - 1 != SSL2_CHALLENGE_BYTES || !AesGcm_SameBytes(p + 1, challenge(c), SSL2_CHALLENGE_BYTES))
        return stop(c, SSL_ERROR_UNEXPECTED);
    c->data_left = 0;
    c->state = SSL2_STATE_READ_SERVER_MESSAGE;
    return SSL_WOULD_BLOCK;
}

// States 43 and 45.
int32_t read_server_message(SslConnection *c)
{
    int32_t r = read_message(c);
    if (r != SSL_OK)
        return r;
    const uint8_t *p = c->read_buffer + c->data_offset;
    if (p[0] == SSL2_MT_ERROR) {
        // After our answer to a certificate request a refusal of it is a warning.
        const int32_t code = c->data_left >= 3 ? Bytes_LoadBe16(p + 1) : -1;
        // The state is not changed, so the next step reads another record and the handshake can
        // still finish without a client certificate. In the other state the same codes are fatal.
        if (c->state == SSL2_STATE_READ_AFTER_CERTIFICATE &&
            (code == SSL2_ERROR_BAD_CERTIFICATE || code == SSL2_ERROR_UNSUPPORTED_CERTIFICATE_TYPE)) {
            c->last_alert_level = SSL_ALERT_WARNING;
            c->last_alert_description = code;
            c->data_left = 0;
            return SSL_WOULD_BLOCK;
        }
        return received_error(c);
    }
    if (p[0] == SSL2_MT_SERVER_FINISHED) {
        c->state = SSL2_STATE_SERVER_FINISHED;
        return SSL_WOULD_BLOCK;
    }
    // A certificate request is accepted only before it has been answered; a second one in the
    // later state counts as unexpected.
    if (p[0] == SSL2_MT_REQUEST_CERTIFICATE && c->state == SSL2_STATE_READ_SERVER_MESSAGE) {
        c->state = SSL2_STATE_REQUEST_CERTIFICATE;
        return SSL_WOULD_BLOCK;
    }
    return stop(c, SSL_ERROR_UNEXPECTED);
}

// The message holds the type, the authentication kind and the server's certificate challenge,
// which is everything that remains: a message of 18 bytes has a challenge of 16. The challenge is
// kept because the signature is made in a later state.
int32_t request_certificate(SslConnection *c)
{
    SslHandshake *h = hs(c);
    const uint8_t *p = c->read_buffer + c->data_offset;
    const int32_t n = c->data_left;
    if (n < 2)
        return stop(c, SSL_ERROR_UNEXPECTED);
    if (p[1] != SSL2_AUTHENTICATION_MD5_RSA)
        return Ssl2_SendError(c, SSL2_ERROR_UNSUPPORTED_CERTIFICATE_TYPE, SSL_ERROR_UNEXPECTED);
    if (n - 2 > SSL2_CERT_CHALLENGE_MAX)
        return stop(c, SSL_ERROR_UNEXPECTED);
    h->cert_challenge_length = n - 2;
    std::memcpy(h->cert_challenge, p + 2, (size_t)(n - 2));
    c->data_left = 0;
    c->status |= SSL_STATUS_CERT_REQUESTED;
    c->state = SSL2_STATE_CHOOSE_CLIENT_CHAIN;
    return SSL_WOULD_BLOCK;
}

// Everything after the type byte is the new session id, possibly empty. A resumed session keeps
// the id it was resumed with.
int32_t server_finished(SslConnection *c)
{
    SslHandshake *h = hs(c);
    const uint8_t *p = c->read_buffer + c->data_offset;
    const int32_t n = c->data_left - 1;
    if (n < 0 || n > SSL_SESSION_ID_MAX)
        return stop(c, SSL_ERROR_UNEXPECTED);
    if (!h->resumed) {
        h->session_id_length = n;
        std::memcpy(h->session_id, p + 1, (size_t)n);
    }
    c->data_left = 0;
    c->state = SSL_STATE_DONE;
    return SSL_WOULD_BLOCK;
}

// Whether a client chain answers the server: its first certificate has the
// issuer of the server's certificate. -1 when it cannot be read.
int32_t same_issuer(const SslClientChain *chain, Certificate *leaf, Certificate *cert)
{
    // The caller passes the same certificate object for one chain after another, so a result must
    // not be used after the next call. The issuers are compared as raw name bytes, lengths first.
    if (Cert_Parse(cert, chain->der[0], chain->length[0]) != 0)
        return -1;
    return cert->issuer.length == leaf->issuer.length &&
           std::memcmp(cert->issuer.name, leaf->issuer.name, (size_t)leaf->issuer.length) == 0;
}

// Finds the client chains that fit the server and asks the user through client_question. With no
// callback, no option or no fitting chain, nobody is asked and the next state sends the "no
// certificate" warning.
int32_t choose_client_chain(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    // The answer defaults to no certificate, and the next state is set at once, so the early
    // returns below need to do nothing more.
    h->client_chain = -1;
    h->offered.count = 0;
    c->state = SSL2_STATE_BUILD_CLIENT_CERTIFICATE;
    if (!(c->options & SSL_OPTION_ANSWER_SSL2_REQUEST) || !x->client_question)
        return SSL_WOULD_BLOCK;
    if (!SslClient_ListClientChains(c))
        return stop(c, SSL_ERROR_NO_MEMORY);
    if (h->leaf && h->chain.count > 0) {
        Certificate *cert = Cert_New(0);
        if (!cert)
            return stop(c, SSL_ERROR_NO_MEMORY);
        int32_t kept = 0;
        // The fitting chains are moved to the front of the same array. kept never exceeds k, so no
        // entry is overwritten before it was examined: if chains 0 and 2 of three fit, they end up
        // at 0 and 1.
        for (int32_t k = 0; k < h->offered.count; k++) {
            const int32_t same = same_issuer(&h->offered.chains[k], h->leaf, cert);
            if (same < 0) {
                Cert_Free(cert);
                h->offered.count = 0;
                return stop(c, SSL_ERROR_NO_MEMORY);
            }
            if (same)
                h->offered.chains[kept++] = h->offered.chains[k];
        }
        Cert_Free(cert);
        h->offered.count = kept;
    }
    if (h->offered.count == 0)
        return SSL_WOULD_BLOCK;
    if (!x->client_question(c, &h->offered, x->client_question_argument)) {
        h->offered.count = 0;
        return stop(c, SSL_ERROR_NO_MEMORY);
    }
    // The state already points at build_client_certificate, which reads the answer from
    // client_chain. That is an index into the shortened list, so h->offered has to stay as it is
    // until then.
    c->status |= SSL_STATUS_WAITING_USER;
    return SSL_WOULD_BLOCK;
}

// CLIENT-CERTIFICATE: the chain's first certificate and the signature over
// the DigestInfo of MD5(read key, write key, certificate challenge, the
// server's certificate). Without a chain the warning "no certificate".
int32_t build_client_certificate(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    if (h->client_chain < 0) {
        // Stored before the warning is queued, because send_error takes the state to go on with
        // from here.
        h->resume_state = SSL2_STATE_READ_AFTER_CERTIFICATE;
        return Ssl2_SendError(c, SSL2_ERROR_NO_CERTIFICATE, SSL_OK);
    }
    const SslClientChain *chain = &h->offered.chains[h->client_chain];
    if (h->chain.count < 1 || chain->length[0] <= 0 || chain->length[0] > SSL2_LONG_LENGTH_MAX)
        return stop(c, SSL_ERROR_CERT_UNREADABLE);
    uint8_t digest[16], info[MD5_DIGEST_INFO_BYTES];
    HashDescriptor md5;
    if (!Hash_Select(&md5, HASH_MD5))
        return stop(c, SSL_ERROR);
    // The server computes the same digest, so the order of the four inputs matters. The keys are
    // the active ones set by derive, and the certificate is the server's leaf, not the client's.
    md5.init(&md5.context);
    md5.update(&md5.context, c->active_read.key, (uint32_t)c->active_read.key_length);
    md5.update(&md5.context, c->active_write.key, (uint32_t)c->active_write.key_length);
    md5.update(&md5.context, h->cert_challenge, (uint32_t)h->cert_challenge_length);
    md5.update(&md5.context, h->chain.der[0], (uint32_t)h->chain.length[0]);
    md5.final(&md5.context, digest);
    Bytes_Wipe(&md5, sizeof md5);
    if (Der_WriteMd5DigestInfo(digest, info) != MD5_DIGEST_INFO_BYTES)
        return stop(c, SSL_ERROR_CERT_UNREADABLE);
    if (!chain->key || chain->key_length <= 0)
        return stop(c, SSL_ERROR);
    // With a key reference the signature is made elsewhere. The state stays the same, and once
    // h->signature is filled this function runs again from the top, computes the digest anew and
    // skips this branch.
    if (chain->key_reference && !h->signature) {
        if (!x->key_operation)
            return stop(c, SSL_ERROR);
        if (!x->key_operation(c, chain->key, chain->key_length, info, MD5_DIGEST_INFO_BYTES, x->key_operation_argument))
            return stop(c, SSL_ERROR_NO_MEMORY);
        h->key_operation_pending = 1;
        c->status |= SSL_STATUS_WAITING_USER;
        return SSL_WOULD_BLOCK;
    }
    // What the signature may take so that MAC, head, certificate, signature and up to eight bytes
    // of padding fit a record with the long header.
    const int32_t room = SSL2_LONG_LENGTH_MAX - SSL2_MAC_BYTES - 8 - CLIENT_CERTIFICATE_HEAD - chain->length[0];
    // Must come before record_data, as growing can replace the buffer. Nothing in it is needed any
    // more, hence 0 bytes kept.
    if (SslClient_GrowBuffer(c, 0, SSL2_DATA_AT + SSL2_LONG_LENGTH_MAX, 0) != SSL_OK)
        return stop(c, SSL_ERROR_NO_MEMORY);
    uint8_t *p = record_data(c);
    uint8_t *response = p + CLIENT_CERTIFICATE_HEAD + chain->length[0];
    int32_t length = 0;
    if (h->signature) {
        if (h->signature_length > room)
            return stop(c, SSL_ERROR_KEY);
        std::memcpy(response, h->signature, (size_t)h->signature_length);
        length = h->signature_length;
        // The external signature is used once; clearing the pointer keeps it from being freed
        // again or taken for a later answer.
        Heap_Free(h->signature);
        h->signature = nullptr;
        h->signature_length = 0;
    } else {
        RsaKey key;
        std::memset(&key, 0, sizeof key);
        if (!Rsa_ReadPrivateKey(&key, chain->key, chain->key_length))
            return stop(c, SSL_ERROR);
        // The signature is as long as the modulus. Rsa_SignPkcs1 is not told how much room there
        // is, so the length is compared first.
        int32_t r = (Rsa_BitLength(key.part[RSA_MODULUS].bytes, key.part[RSA_MODULUS].length) + 7) / 8 <= room
                        ? Rsa_SignPkcs1(&key, info, MD5_DIGEST_INFO_BYTES, response, &length)
                        : RSA_TOO_LONG;
        // The private key is cleared before the result is looked at, so a failed signature leaves
        // no key on the stack either.
        Rsa_Clear(&key);
        if (r != 0 || length <= 0)
            return stop(c, SSL_ERROR_KEY);
    }
    p[0] = SSL2_MT_CLIENT_CERTIFICATE;
    p[1] = SSL2_CERTIFICATE_X509;
    Bytes_StoreBe16(p + 2, (uint32_t)chain->length[0]);
    Bytes_StoreBe16(p + 4, (uint32_t)length);
    std::memcpy(p + CLIENT_CERTIFICATE_HEAD, chain->der[0], (size_t)chain->length[0]);
    return sealed_to(c, CLIENT_CERTIFICATE_HEAD + chain->length[0] + length, SSL2_STATE_SEND_CLIENT_CERTIFICATE);
}

// Turns the code left by Ssl2_SendError into a three-byte message. It passes through seal like any
// other, so after derive it is encrypted too.
int32_t build_error(SslConnection *c)
{
    uint8_t *p = record_data(c);
    p[0] = SSL2_MT_ERROR;
    Bytes_StoreBe16(p + 1, (uint32_t)hs(c)->error_code);
    int32_t r = seal(c, 3);
    if (r != SSL_OK)
        return stop(c, r);
    c->state = SSL2_STATE_SEND_ERROR;
    return SSL_WOULD_BLOCK;
}

// Finishes both kinds of error. After the "no certificate" warning the handshake goes on in
// resume_state; after any other code it ends with the error that was stored when the message was
// queued, even if the sending failed.
int32_t send_error(SslConnection *c)
{
    SslHandshake *h = hs(c);
    int32_t r = Ssl2_Flush(c);
    if (r == SSL_WOULD_BLOCK)
        return r;
    if (h->error_code == SSL2_ERROR_NO_CERTIFICATE && r == SSL_OK) {
        h->stored_error = 0;
        SslClient_StartSlot(c, 3);
        c->state = h->resume_state;
        return SSL_WOULD_BLOCK;
    }
    // Sent or not, the connection is over.
    return stop(c, h->stored_error ? h->stored_error : r);
}

}  // namespace

// Makes the read or write buffer at least need bytes long and keeps its first keep bytes; it never
// shrinks one. Pointers into the old buffer are invalid afterwards, so callers fetch theirs again.
// On failure the old buffer and its capacity are unchanged.
int32_t SslClient_GrowBuffer(SslConnection *c, int read, int32_t need, int32_t keep)
{
    SslHandshake *h = c->handshake;
    int32_t &capacity = read ? h->read_capacity : h->write_capacity;
    uint8_t *&buffer = read ? c->read_buffer : c->write_buffer;
    if (need <= capacity)
        return SSL_OK;
    if (need > SSL2_BUFFER_MAX || keep < 0 || keep > capacity)
        return SSL_ERROR_RECORD_TOO_LONG;
    uint8_t *grown = static_cast<uint8_t *>(Heap_Alloc(need));
    if (!grown)
        return SSL_ERROR_NO_MEMORY;
    std::memcpy(grown, buffer, (size_t)keep);
    // The old buffer may hold decrypted data or key bytes, so its full capacity is wiped before it
    // is freed, not just the part that was copied.
    Bytes_Wipe(buffer, (size_t)capacity);
    Heap_Free(buffer);
    buffer = grown;
    capacity = need;
    return SSL_OK;
}

// Sends until nothing is left, the transport blocks or it fails. Progress is kept in the
// connection: if 60 of 100 bytes are taken, the offset moves on by 60 and 40 remain for the next
// round or the next call.
int32_t Ssl2_Flush(SslConnection *c)
{
    while (c->send_length > 0) {
        if (!c->send)
            return SSL_ERROR;
        int32_t r = c->send(c->socket, c->write_buffer + c->send_offset, c->send_length, c->transport);
        if (r > c->send_length)
            return SSL_ERROR_SEND;
        if (r > 0) {
            c->send_offset += r;
            c->send_length -= r;
            continue;
        }
        // A send of 0 bytes means try again later, unlike in receive, where 0 means a closed
        // connection.
        if (r == 0)
            return SSL_WOULD_BLOCK;
        return r == -1 ? SSL_ERROR_SEND : r;
    }
    // Reached only when the whole record is out; the write buffer may then be filled again.
    c->write_state = SSL_WRITE_IDLE;
    c->send_offset = c->send_length = c->write_end = 0;
    return SSL_OK;
}

// Reads one record in phases that survive a blocked socket: header, body, then idle with the data
// at data_offset. A call in the idle phase starts a new record and discards data left from the
// previous one, so callers must consume it first.
int32_t Ssl2_ReadRecord(SslConnection *c)
{
    SslHandshake *h = hs(c);
    if (c->read_phase == SSL_READ_SSL2_HEADER && c->record_length == 0) {
        // The five bytes the newer versions' reader took before the switch.
        c->record_length = SSL_HEADER_BYTES;
        c->read_phase = SSL_READ_HEADER;
    }
    if (c->read_phase != SSL_READ_HEADER && c->read_phase != SSL_READ_BODY) {
        c->record_length = c->data_offset = c->data_left = 0;
        c->read_phase = SSL_READ_HEADER;
    }
    int32_t header, length, padding;
    if (c->read_phase == SSL_READ_HEADER) {
        // Three bytes are read even for the two-byte header. The third is then the first body
        // byte, which exists because an empty body is refused.
        if (c->record_length < LONG_HEADER) {
            int32_t r = receive(c, LONG_HEADER - c->record_length);
            if (r != SSL_OK)
                return r;
        }
        decode_header(c->read_buffer, &header, &length, &padding);
        const int32_t mac = read_active(c) ? SSL2_MAC_BYTES : 0;
        // The data must have at least one byte after MAC and padding are taken off. The second
        // test matters after the switch from the newer reader: a short header with length 2
        // describes 4 bytes, but 5 are already in the buffer.
        if (length - padding - mac < 1 || header + length < c->record_length)
            return SSL_ERROR;
        int32_t r = SslClient_GrowBuffer(c, 1, header + length, c->record_length);
        if (r != SSL_OK)
            return r;
        c->read_phase = SSL_READ_BODY;
    }
    // Decoded again because a call that resumes in the body phase skipped the block above and has
    // no values yet.
    decode_header(c->read_buffer, &header, &length, &padding);
    if (c->record_length < header + length) {
        int32_t r = receive(c, header + length - c->record_length);
        if (r != SSL_OK)
            return r;
    }
    uint8_t *body = c->read_buffer + header;
    int32_t mac = 0;
    if (read_active(c)) {
        SslCipherState *s = c->read_cipher;
        // A block cipher can only work on whole blocks, so the length is checked before
        // decrypting.
        if (!s->stream && length % s->block != 0)
            return SSL_ERROR;
        s->cipher.update(&s->cipher.context, body, length, body);
        mac = SSL2_MAC_BYTES;
        if (length < SSL2_MAC_BYTES + 1)
            return SSL_ERROR;
        uint8_t expected[SSL2_MAC_BYTES];
        // The MAC stands before the data and covers data and padding, mirroring seal. The key is
        // the one for reading, with the count of records received so far, including those in the
        // clear.
        record_mac(&c->active_read, body + mac, length - mac, c->read_sequence, expected);
        if (!AesGcm_SameBytes(expected, body, SSL2_MAC_BYTES))
            return SSL_ERROR_BAD_MAC;
    }
    c->read_sequence++;
    // For a body of 40 bytes with 7 of padding behind a long header, the data starts at 3 + 16 =
    // 19 and is 40 - 7 - 16 = 17 bytes long.
    c->data_offset = header + mac;
    c->data_left = length - padding - mac;
    c->read_phase = SSL_READ_IDLE;
    // During the handshake an ERROR message makes the session unfit for resuming, whatever state
    // reads it. After that the first byte is application data and means nothing here.
    if (c->state < SSL_STATE_CONNECTED && body[mac] == SSL2_MT_ERROR)
        SslClient_DropSession(c);
    (void)h;
    return SSL_OK;
}

// Queues the error message and returns SSL_WOULD_BLOCK; the error itself comes back from
// send_error once the message has been handled. "No certificate" is a warning that keeps the
// session. The three other codes drop it and are fatal, and an unknown code ends the connection
// without a message.
int32_t Ssl2_SendError(SslConnection *c, int32_t code, int32_t error)
{
    SslHandshake *h = hs(c);
    if (code == SSL2_ERROR_NO_CERTIFICATE) {
        h->error_code = code;
        h->stored_error = error;
        c->state = SSL2_STATE_BUILD_ERROR;
        return SSL_WOULD_BLOCK;
    }
    SslClient_DropSession(c);
    if (code == SSL2_ERROR_NO_CIPHER || code == SSL2_ERROR_BAD_CERTIFICATE ||
        code == SSL2_ERROR_UNSUPPORTED_CERTIFICATE_TYPE) {
        h->error_code = code;
        h->stored_error = error;
        c->last_alert_level = SSL_ALERT_FATAL;
        c->last_alert_description = code;
        c->state = SSL2_STATE_BUILD_ERROR;
        return SSL_WOULD_BLOCK;
    }
    return stop(c, SSL_ERROR);
}

// A hello in SSL 2.0 form that announces version 3.x, so that servers of either kind can answer.
// The handshake continues in the newer versions' states, not in Ssl2_RunState.
int32_t Ssl2_BuildCompatibleHello(SslConnection *c)
{
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    h->offer_count = SslSuite_BuildOfferList(c->options & SSL_VERSION_BITS, 0, h->offer, SSL_OFFER_ROOM);
    h->ssl2_offer_count = x->ssl2_offer_count;
    std::memcpy(h->ssl2_offer, x->ssl2_offer, sizeof h->ssl2_offer);
    h->offered_extensions = 0;
    h->compatible_hello = 1;
    std::memset(c->client_random, 0, sizeof c->client_random);
    if (!Random_Bytes(&x->random, c->client_random + CHALLENGE_AT, SSL2_CHALLENGE_BYTES))
        return stop(c, SSL_ERROR_NO_MEMORY);
    uint8_t *p = record_data(c);
    p[0] = SSL2_MT_CLIENT_HELLO;
    p[1] = 3;
    p[2] = (uint8_t)h->offered_minor;
    // SSL 2.0 specs come first, then the newer suites in the same three-byte form; the length
    // covers both lists.
    Bytes_StoreBe16(p + 3, (uint32_t)(SSL2_SPEC_BYTES * (h->ssl2_offer_count + h->offer_count)));
    // The session id is left empty, so this hello cannot resume a session.
    Bytes_StoreBe16(p + 5, 0);
    Bytes_StoreBe16(p + 7, SSL2_CHALLENGE_BYTES);
    uint8_t *q = p + 9;
    for (int32_t k = 0; k < h->ssl2_offer_count; k++, q += SSL2_SPEC_BYTES)
        std::memcpy(q, SslSuite_Get(h->ssl2_offer[k])->id, SSL2_SPEC_BYTES);
    for (int32_t k = 0; k < h->offer_count; k++, q += SSL2_SPEC_BYTES)
        std::memcpy(q, SslSuite_Get(h->offer[k])->id, SSL2_SPEC_BYTES);
    std::memcpy(q, challenge(c), SSL2_CHALLENGE_BYTES);
    q += SSL2_CHALLENGE_BYTES;
    const int32_t length = (int32_t)(q - p);
    // The handshake hash starts with this message from its type byte on, without the two-byte
    // record header. A hash that included the header would make the finished messages disagree.
    Ssl_HandshakeHashUpdate(c, p, (uint32_t)length);
    return sealed_to(c, length, SSL_STATE_SEND_COMPATIBLE_HELLO);
}

// Runs one step of the handshake and leaves the next state in c->state. Building and sending are
// separate states, so a blocked socket repeats only the sending.
int32_t Ssl2_RunState(SslConnection *c)
{
    switch (c->state) {
    case SSL2_STATE_BUILD_CLIENT_HELLO: return build_client_hello(c);
    case SSL2_STATE_SEND_CLIENT_HELLO: {
        int32_t r = sent_to(c, SSL2_STATE_READ_SERVER_HELLO);
        // sent_to answers SSL_WOULD_BLOCK both when blocked and when done, so the state is what
        // tells whether the message is out and the slot may start.
        if (c->state == SSL2_STATE_READ_SERVER_HELLO)
            SslClient_StartSlot(c, SSL_SLOT_HELLO);
        return r;
    }
    case SSL2_STATE_READ_SERVER_HELLO: return read_server_hello(c);
    case SSL2_STATE_SERVER_HELLO: return server_hello(c);
    case SSL2_STATE_BUILD_MASTER_KEY: return build_master_key(c);
    // Keys are derived after the master key message has been sent completely; deriving earlier
    // would switch encryption on too soon.
    case SSL2_STATE_SEND_MASTER_KEY: return sent_to(c, SSL2_STATE_DERIVE);
    case SSL2_STATE_DERIVE: return derive(c);
    case SSL2_STATE_BUILD_CLIENT_FINISHED: return build_client_finished(c);
    case SSL2_STATE_SEND_CLIENT_FINISHED: {
        int32_t r = sent_to(c, SSL2_STATE_READ_SERVER_VERIFY);
        if (c->state == SSL2_STATE_READ_SERVER_VERIFY)
            SslClient_StartSlot(c, 2);
        return r;
    }
    case SSL2_STATE_READ_SERVER_VERIFY: return read_server_verify(c);
    case SSL2_STATE_SERVER_VERIFY: return server_verify(c);
    case SSL2_STATE_READ_SERVER_MESSAGE:
    case SSL2_STATE_READ_AFTER_CERTIFICATE: return read_server_message(c);
    case SSL2_STATE_REQUEST_CERTIFICATE: return request_certificate(c);
    case SSL2_STATE_SERVER_FINISHED: return server_finished(c);
    case SSL2_STATE_CHOOSE_CLIENT_CHAIN: return choose_client_chain(c);
    case SSL2_STATE_BUILD_CLIENT_CERTIFICATE: return build_client_certificate(c);
    case SSL2_STATE_SEND_CLIENT_CERTIFICATE: {
        int32_t r = sent_to(c, SSL2_STATE_READ_AFTER_CERTIFICATE);
        if (c->state == SSL2_STATE_READ_AFTER_CERTIFICATE)
            SslClient_StartSlot(c, SSL_SLOT_CLIENT_CERTIFICATE);
        return r;
    }
    case SSL2_STATE_BUILD_ERROR: return build_error(c);
    case SSL2_STATE_SEND_ERROR: return send_error(c);
    default: return SSL_ERROR;
    }
}

// Sends application data as one record and returns how many bytes it took, which may be fewer than
// length; the caller passes the rest in another call.
int32_t Ssl2_Write(SslConnection *c, const uint8_t *bytes, int32_t length)
{
    // A record from an earlier call is still going out. The bytes passed now are ignored, and the
    // count of that earlier call is returned when it is done, so the caller must repeat the call
    // with the same data.
    if (c->write_state == SSL_WRITE_SENDING) {
        int32_t r = Ssl2_Flush(c);
        if (r != SSL_OK)
            return r;
        return c->write_taken;
    }
    if (length < 1 || !bytes)
        return SSL_ERROR;
    const SslCipherState *s = c->write_cipher;
    int32_t n = length;
    if (s->stream) {
        if (n > SSL2_STREAM_DATA_MAX)
            n = SSL2_STREAM_DATA_MAX;
    } else {
        const int64_t b = s->block;
        // MAC and data rounded up to whole blocks. With 8-byte blocks, 5 bytes give 24, which fits
        // the long header, and seal adds 3 bytes of padding.
        int64_t t = ((int64_t)length + SSL2_MAC_BYTES + b - 1) / b * b;
        if (t > SSL2_LONG_LENGTH_MAX) {
            // Too long for a padded record, so the data is cut to need no padding and use the
            // short header with its larger limit. With 8-byte blocks, 20003 bytes and the MAC make
            // 20019, rounded down to 20016; 20000 bytes are taken and 3 are left for the next
            // call.
            int64_t most = (int64_t)length + SSL2_MAC_BYTES;
            if (most > SSL2_SHORT_LENGTH_MAX)
                most = SSL2_SHORT_LENGTH_MAX;
            n = (int32_t)(most / b * b - SSL2_MAC_BYTES);
        }
    }
    // One extra block leaves room for the padding. The data is copied afterwards because the
    // buffer may have been replaced.
    int32_t r = SslClient_GrowBuffer(c, 0, SSL2_DATA_AT + n + s->block, 0);
    if (r != SSL_OK)
        return r;
    std::memcpy(record_data(c), bytes, (size_t)n);
    r = seal(c, n);
    if (r != SSL_OK)
        return r;
    // Stored before the flush: if the transport blocks, this call returns SSL_WOULD_BLOCK and a
    // later one reports the count from here.
    c->write_taken = n;
    r = Ssl2_Flush(c);
    if (r != SSL_OK)
        return r;
    return n;
}

// Checks, without changing anything, that the buffer sizes, offsets and lengths used by the SSL
// 2.0 code lie within their arrays.
bool Ssl2_CheckFields(const SslConnection *c)
{
    const SslHandshake *h = hs(c);
    if (h->read_capacity < SSL_READ_BUFFER_BYTES || h->read_capacity > SSL2_BUFFER_MAX ||
        h->write_capacity < SSL_WRITE_BUFFER_BYTES || h->write_capacity > SSL2_BUFFER_MAX)
        return false;
    // The unread data must lie inside the read buffer; the sum is taken in 64 bits so that large
    // values cannot wrap around.
    if (c->record_length < 0 || c->record_length > h->read_capacity || c->data_offset < 0 || c->data_left < 0 ||
        (int64_t)c->data_offset + c->data_left > h->read_capacity)
        return false;
    // What is still to be sent must end at or before write_end, the end of the record that seal
    // built.
    if (c->write_end < 0 || c->write_end > h->write_capacity || c->send_offset < 0 || c->send_length < 0 ||
        (int64_t)c->send_offset + c->send_length > c->write_end)
        return false;
    if (h->connection_id_length < 0 || h->connection_id_length > SSL2_CONNECTION_ID_MAX ||
        h->master_key_length < 0 || h->master_key_length > SSL2_MASTER_KEY_MAX || h->key_arg_length < 0 ||
        h->key_arg_length > SSL2_KEY_ARG_MAX || h->cert_challenge_length < 0 ||
        h->cert_challenge_length > SSL2_CERT_CHALLENGE_MAX || h->ssl2_offer_count < 0 ||
        h->ssl2_offer_count > SSL2_OFFER_COUNT)
        return false;
    return true;
}
