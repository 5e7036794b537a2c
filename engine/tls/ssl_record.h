// ssl_record.h: the record layer of SSL 3.0 and TLS 1.0 to 1.2, and the
// connection fields it and the key derivation work on.
//
// A record is read into the read buffer (header, then body), opened in
// place with the read cipher state (decrypt, check and strip padding and
// MAC, or the AEAD tag) and its data left at data_offset. Records to send
// are built in the write buffer behind a header, sealed in place and sent,
// several chained into one send when asked. Every receive or send that
// cannot finish returns SSL_WOULD_BLOCK and the same call is made later.
//
// Opening a CBC record reports a bad padding and a bad MAC alike as
// bad_record_mac and checks every padding byte; the MAC is computed over
// the same blocks whatever the padding says, the received MAC is taken from
// its place and both are compared without a branch or an address that
// depends on the padding.
// Under SSL 3.0 and TLS 1.0 a CBC write cipher sets option
// SSL_OPTION_SPLIT_WRITES: each application write then sends a record of
// one byte chained to one with the rest (the predictable IV of those
// versions cannot then be aimed at the data); TLS 1.1 and later carry an
// explicit IV instead. A HelloRequest is refused
// with the warning no_renegotiation unless SSL_OPTION_RENEGOTIATE is on
// and the first handshake negotiated secure renegotiation.
#pragma once

#include <cstdint>

#include "engine/base/status.h"
#include "engine/tls/crypto/aes_gcm.h"
#include "engine/tls/crypto/cipher.h"
#include "engine/tls/crypto/hash.h"
#include "engine/tls/crypto/ssl_random.h"
#include "engine/tls/ssl_keys.h"

enum : int32_t {
    SSL_HEADER_BYTES = 5,
    SSL_MAX_DATA = 16384,                          // data bytes of one record
    SSL_MAX_BODY_TLS10 = 16660,                    // received body, SSL 3.0 and TLS 1.0
    // Received body, TLS 1.1 and 1.2: 2^14 + 2048 (RFC 4346 and 5246,
    // 6.2.3). A TLS 1.1 CBC record adds its explicit IV to the 16,660 of
    // the older versions, so their limit would refuse well-formed records.
    SSL_MAX_BODY_TLS12 = SSL_MAX_DATA + 2048,
    SSL_READ_BUFFER_BYTES = SSL_HEADER_BYTES + SSL_MAX_BODY_TLS12,
    SSL_SPLIT_RECORD_ROOM = 64,                    // the one-byte record of a split write, sealed
    SSL_WRITE_BUFFER_BYTES = SSL_READ_BUFFER_BYTES + SSL_SPLIT_RECORD_ROOM,
};

// Content types.
enum : uint8_t {
    SSL_CHANGE_CIPHER_SPEC = 20,
    SSL_ALERT = 21,
    SSL_HANDSHAKE = 22,
    SSL_APPLICATION_DATA = 23,
};

// Alert levels and the descriptions the record layer sends.
enum : int32_t {
    SSL_ALERT_WARNING = 1,
    SSL_ALERT_FATAL = 2,
    SSL_ALERT_CLOSE_NOTIFY = 0,
    SSL_ALERT_BAD_RECORD_MAC = 20,
    SSL_ALERT_DECRYPTION_FAILED = 21,
    SSL_ALERT_RECORD_OVERFLOW = 22,
    SSL_ALERT_HANDSHAKE_FAILURE = 40,
    SSL_ALERT_NO_RENEGOTIATION = 100,
};

// Results: the general codes -1, -2 and -6, the rest in the TLS range of
// the status table (engine/base/status.h).
enum : int32_t {
    SSL_OK = ST_OK,
    SSL_ERROR = ST_FAIL,
    SSL_WOULD_BLOCK = ST_NOT_YET,
    SSL_ERROR_WOULD_BLOCK_SOCKET = ST_SSL_WOULD_BLOCK_SOCKET,  // the transport's receive or send would
                                                               // block (handed back unchanged)
    SSL_ERROR_RECEIVE = ST_SSL_RECEIVE,
    SSL_ERROR_SEND = ST_SSL_SEND,
    SSL_ERROR_BAD_MAC = ST_SSL_BAD_MAC,
    SSL_ERROR_RECORD_TOO_LONG = ST_SSL_RECORD_TOO_LONG,
    SSL_ERROR_UNEXPECTED = ST_SSL_UNEXPECTED,
    SSL_ERROR_LATE_CCS = ST_SSL_LATE_CCS,
    SSL_ERROR_ALERT_FLOOD = ST_SSL_ALERT_FLOOD,
    SSL_ERROR_ALERT = ST_SSL_ALERT,
    SSL_ERROR_CLOSED = ST_SSL_CLOSED,
    SSL_ERROR_NOT_TLS = ST_SSL_NOT_TLS,   // the server's first bytes are no TLS record
};

// Options and status marks the record layer reads or sets.
enum : uint32_t {
    SSL_OPTION_RENEGOTIATE = 0x200,
    SSL_OPTION_SPLIT_WRITES = 0x800,
    SSL_OPTION_RESUME = 0x10000000,
    SSL_STATUS_PEER_CLOSED = 0x10000,
    SSL_STATUS_WRITE_CLOSED = 0x20000,
    SSL_STATUS_WRITE_ACTIVE = 0x1000000,
    SSL_STATUS_READ_ACTIVE = 0x2000000,
};

// Read phases and write states.
enum : int32_t {
    SSL_READ_IDLE = 0,
    SSL_READ_HEADER = 1,
    SSL_READ_HEADER_PART = 2,
    SSL_READ_SSL2_HEADER = 3,
    SSL_READ_BODY = 4,
    SSL_READ_COMPLETE = 5,
    SSL_WRITE_IDLE = 0,
    SSL_WRITE_BUILT = 6,
    SSL_WRITE_SEALED = 7,
    SSL_WRITE_SENDING = 8,
    SSL_WRITE_SENT = 9,
};

// Handshake states the record layer looks at.
enum : int32_t {
    SSL_STATE_START = 1,
    SSL_STATE_WAIT_SERVER_HELLO = 6,
    SSL_STATE_SSL2 = 34,
    SSL_STATE_CONNECTED = 53,
};

// One direction's cipher and MAC.
struct SslCipherState {
    CipherOps cipher;           // stream or CBC family, keyed from the key record
    uint32_t stream;            // 1 stream (or no) cipher, 0 block or AEAD
    uint32_t aead;              // 1 AES-GCM
    int32_t block;              // block bytes (1 for stream and AEAD)
    AesGcmKey gcm;              // AEAD key
    uint8_t fixed_iv[4];        // AEAD: nonce bytes from the key block
    uint16_t minor;             // protocol minor version at set-up
    int32_t mac_size;           // MAC bytes, 0 without a MAC
    HashDescriptor hash;        // MAC hash and its working context
    HmacContext hmac;           // TLS: the keyed inner and outer contexts
    HashContextArea ssl3_inner; // SSL 3.0: fed with the MAC secret and pad_1
    HashContextArea ssl3_outer; // SSL 3.0: fed with the MAC secret and pad_2
    uint64_t mac_bytes;         // bytes given to the MAC hashes (tests compare)
};

struct SslConnection;

// Transport callbacks. Receive: bytes (> 0), 0 at end of stream, -1 on a
// socket error, another negative value when it would block. Send: bytes
// sent (> 0), 0 when nothing could be sent now, -1 on an error, another
// negative value handed back.
typedef int32_t (*SslReceive)(int32_t socket, uint8_t *buffer, int32_t length, void *context);
typedef int32_t (*SslSend)(int32_t socket, const uint8_t *bytes, int32_t length, void *context);
// The protocol's alert operation: records the alert and the error the
// handshake sends and returns; returns the error.
typedef int32_t (*SslAlertOperation)(SslConnection *c, int32_t description, int32_t error);
typedef void (*SslConnectionHook)(SslConnection *c);
typedef void (*SslStateChange)(SslConnection *c, int32_t old_state, int32_t new_state, void *argument);

// The connection fields used by the record layer and the key derivation;
// the handshake's own fields live beside them in the full connection.
struct SslConnection {
    uint32_t options;
    int32_t state;
    uint32_t status;
    int32_t socket;
    // Read side.
    int32_t read_phase;
    uint8_t *read_buffer;       // SSL_READ_BUFFER_BYTES
    int32_t record_length;      // bytes of the current record, header included
    int32_t data_offset;        // offset of the current data
    int32_t data_left;          // bytes of data left
    // Write side.
    int32_t write_state;
    uint8_t *write_buffer;      // SSL_WRITE_BUFFER_BYTES
    int32_t write_end;          // end of the data built so far
    int32_t send_offset;        // offset of the first byte to send (the record being built)
    int32_t send_length;        // bytes to send
    int32_t write_taken;        // application bytes in the records being sent
    uint64_t read_sequence;
    uint64_t write_sequence;
    uint64_t write_sequence_copy;
    // Handshake hashes.
    HashDescriptor md5_hash, sha1_hash, sha256_hash, sha384_hash;
    uint16_t major, minor;
    uint8_t client_random[32];
    uint8_t server_random[32];
    uint8_t master_secret[48];
    uint8_t pre_master[48];
    int32_t pre_master_length;  // bytes of pre_master in use (ECDHE: the shared x); 0 means 48
    uint32_t pending_suite;     // the suite the ServerHello chose
    uint32_t extended_master;   // 1 when extended_master_secret was negotiated
    uint32_t secure_renegotiation;  // 1 when renegotiation_info was negotiated
    SslKeyRecord active_read, active_write, pending_read, pending_write;
    SslCipherState *write_cipher, *read_cipher;
    SslRandomState *random;     // explicit IVs of TLS 1.1 and 1.2 CBC records
    int32_t last_alert_level;   // -1 when none
    int32_t last_alert_description;
    uint32_t renegotiation_refusal;  // 1 while the no_renegotiation warning waits to be sent
    SslAlertOperation alert;    // may be null
    SslAlertOperation ssl2_alert;    // the SSL 2.0 error sender, may be null
    SslConnectionHook drop_session;  // drops the connection's session from the cache; may be null
    SslStateChange state_change;     // may be null
    void *state_change_argument;
    SslReceive receive;
    SslSend send;
    void *transport;            // the callbacks' context
    struct SslHandshake *handshake;  // the handshake's fields (ssl_client.h); null in record-only use
};

// Reads one record's header and body into the read buffer: 0 with the whole
// record in, SSL_WOULD_BLOCK while incomplete, or an error.
int32_t Ssl_ReadRecordHeader(SslConnection *c);
// Opens the record in the read buffer with the read cipher state: on
// success the data is at data_offset, data_left bytes long.
int32_t Ssl3_OpenRecord(SslConnection *c);

// Begins a record of a type in the write buffer: places its header at the
// send offset and returns where its data goes (room for
// Ssl_RecordDataRoom bytes), or null when the writer is busy.
uint8_t *Ssl_BeginRecord(SslConnection *c, uint8_t type);
// Bytes of data the record being built may hold.
int32_t Ssl_RecordDataRoom(const SslConnection *c);
// Ends the data of the record being built at length bytes; write state 6.
void Ssl_EndRecord(SslConnection *c, int32_t length);
// Seals the built record and either chains it (more follows) or sends
// everything built.
int32_t Ssl3_FlushRecord(SslConnection *c, int more);
// Before a fatal alert: drops the records built or chained but not sent
// and restores the write sequence number of the last record sent. Under
// RC4 and the CBC of SSL 3.0 and TLS 1.0 the cipher has moved on past the
// dropped records, so the peer cannot open what follows; only AEAD and
// explicit-IV records stand alone.
void Ssl_DropUnsent(SslConnection *c);
// Sends a handshake message placed at Ssl_BeginRecord's data.
int32_t Ssl3_SendHandshakeRecord(SslConnection *c, int32_t length, int more);
// Builds and sends (or chains) an alert record.
int32_t Ssl3_SendAlert(SslConnection *c, int32_t level, int32_t description, int more);

// Keys a cipher state from a key record (encrypt 1 for the write side).
[[nodiscard]] int Ssl_SetupCipherState(SslConnection *c, SslCipherState *state, const SslKeyRecord *keys,
                                       int encrypt);
void Ssl_TeardownCipherState(SslConnection *c, SslCipherState *state, SslKeyRecord *keys);
// A ChangeCipherSpec of one direction (write 1 for ours): the pending key
// record becomes active, the sequence number restarts, the state is keyed.
[[nodiscard]] int Ssl_SwitchKeys(SslConnection *c, int write);

// Writes application data: bytes taken, SSL_WOULD_BLOCK (call again with
// the same bytes), 0 after a close_notify (length 0), or an error.
int32_t Ssl3_WriteAppData(SslConnection *c, const uint8_t *bytes, int32_t length);
// Reads records until one with application data: 0 with the data at
// data_offset, or a result as for Ssl_ReadRecordHeader and the alerts.
int32_t Ssl3_ReadAppData(SslConnection *c);
// Restarts the handshake for renegotiation under the active keys.
void Ssl_RestartHandshake(SslConnection *c);

// Checks a connection's record-layer fields (for tests): 1 when sound.
int Ssl_CheckRecordFields(const SslConnection *c);
