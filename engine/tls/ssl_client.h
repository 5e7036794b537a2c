// ssl_client.h: the TLS client: the context that every connection of the
// engine shares, its connections and the handshake that brings one from
// its first hello to application data.
//
// Everything runs on the caller's thread in non-blocking steps: a call that
// cannot go on returns SSL_WOULD_BLOCK and is repeated when the socket
// layer reports activity. Ssl_Step runs at most one handshake state.
//
// Versions: TLS 1.2 by default; TLS 1.1, TLS 1.0, SSL 3.0 and SSL 2.0 only
// when their SSL_ALLOW_* bit is given. With SSL 2.0 beside a newer version
// the first hello is the SSL 2.0-compatible one, and a server answering in
// SSL 2.0 moves the connection to it.
//
// Usage:
//     SslContext *x = Ssl_CreateContext(seed, engine_providers, nullptr);
//         (or Ssl_CreateContext(seed, nullptr, trust_path) for a context
//         that makes and owns its own three providers)
//     x->receive = ...; x->send = ...; x->transport = ...;
//     SslConnection *c = Ssl_NewConnection(x, 0, "example.org", 443);
//     c->socket = fd;
//     while ((r = Ssl_Step(c)) == SSL_WOULD_BLOCK) wait for the socket;
//     Ssl_Write(c, bytes, n); Ssl_Read(c, buffer, size);
//     Ssl_Write(c, nullptr, 0);                       // close_notify
//     Ssl_FreeConnection(c); Ssl_FreeContext(x);
#pragma once

#include <cstdint>

#include "engine/base/check.h"
#include "engine/tls/crypto/ec.h"
#include "engine/tls/crypto/ssl_random.h"
#include "engine/tls/pki/cert_store.h"
#include "engine/tls/ssl_exceptions.h"
#include "engine/tls/ssl_record.h"
#include "engine/tls/ssl_session_cache.h"
#include "engine/tls/ssl_suites.h"

struct Certificate;
struct DateTime;

// Results besides those of the record layer.
enum : int32_t {
    SSL_ERROR_TIME_LIMIT = ST_SSL_TIME_LIMIT,
    SSL_ERROR_NO_SESSION = ST_SSL_NO_SESSION,
    SSL_ERROR_NO_MEMORY = ST_NO_MEMORY,
    SSL_ERROR_PEER_CLOSED = ST_SSL_PEER_CLOSED,
    SSL_ERROR_KEY = ST_SSL_KEY,
    SSL_ERROR_NO_VERSION = ST_SSL_NO_VERSION,
    SSL_ERROR_VERSION_REFUSED = ST_SSL_VERSION_REFUSED,
    SSL_ERROR_HELLO_REFUSED = ST_SSL_HELLO_REFUSED,
    SSL_ERROR_CERT_TOO_LARGE = ST_SSL_CERT_TOO_LARGE,
    SSL_ERROR_CHAIN = ST_SSL_CHAIN,
    // A server certificate refused by the user, by reason (-205 also for a
    // client certificate that cannot be read or whose digest cannot be made).
    SSL_ERROR_CERT_REJECTED = ST_SSL_CERT_REJECTED,
    SSL_ERROR_CERT_NO_ROOT = ST_SSL_CERT_NO_ROOT,
    SSL_ERROR_CERT_UNREADABLE = ST_SSL_CERT_UNREADABLE,
    SSL_ERROR_CERT_EXPIRED = ST_SSL_CERT_EXPIRED,
    SSL_ERROR_REVOCATION_UNKNOWN = ST_SSL_REVOCATION_UNKNOWN,
    SSL_ERROR_CERT_REVOKED = ST_SSL_CERT_REVOKED,
    SSL_ERROR_CERT_CONSTRAINTS = ST_SSL_CERT_CONSTRAINTS,
    SSL_ERROR_CERT_WRONG_HOST = ST_SSL_CERT_WRONG_HOST,
    // A server certificate refused without a question (CHAIN_REFUSED_ALWAYS).
    SSL_ERROR_CERT_WEAK_KEY = ST_SSL_CERT_WEAK_KEY,
    SSL_ERROR_CERT_WEAK_SIGNATURE = ST_SSL_CERT_WEAK_SIGNATURE,
    SSL_ERROR_CERT_NAME_CONSTRAINTS = ST_SSL_CERT_NAME_CONSTRAINTS,
    SSL_ERROR_NO_CLIENT_CERT = ST_SSL_NO_CLIENT_CERT,
};

// Alert descriptions the handshake sends.
enum : int32_t {
    SSL_ALERT_UNEXPECTED_MESSAGE = 10,
    SSL_ALERT_NO_CERTIFICATE = 41,
    SSL_ALERT_BAD_CERTIFICATE = 42,
    SSL_ALERT_UNSUPPORTED_CERTIFICATE = 43,
    SSL_ALERT_CERTIFICATE_REVOKED = 44,
    SSL_ALERT_CERTIFICATE_EXPIRED = 45,
    SSL_ALERT_CERTIFICATE_UNKNOWN = 46,
    SSL_ALERT_ILLEGAL_PARAMETER = 47,
    SSL_ALERT_UNKNOWN_CA = 48,
    SSL_ALERT_DECODE_ERROR = 50,
    SSL_ALERT_DECRYPT_ERROR = 51,
    SSL_ALERT_PROTOCOL_VERSION = 70,
    SSL_ALERT_INTERNAL_ERROR = 80,
    SSL_ALERT_UNSUPPORTED_EXTENSION = 110,
};

// Options of the context and of each connection, beside the version bits
// (SSL_ALLOW_*) and the record layer's. Bit 0x10 (a temporary RSA key for
// export suites) is not used: no suite offered needs it.
enum : uint32_t {
    SSL_OPTION_ANSWER_SSL2_REQUEST = 0x40,
    SSL_OPTION_ANSWER_SSL3_REQUEST = 0x80,
    SSL_OPTION_ANSWER_TLS_REQUEST = 0x100,
    SSL_OPTION_REMEMBER_FLAGS = 0x400,
    SSL_OPTION_SEPARATE_WRITE_BUFFER = 0x20000000,
    SSL_VERSION_BITS = SSL_ALLOW_SSL2 | SSL_ALLOW_SSL3 | SSL_ALLOW_TLS10 | SSL_ALLOW_TLS11 | SSL_ALLOW_TLS12,
    SSL_DEFAULT_OPTIONS = SSL_ALLOW_TLS12 | SSL_OPTION_ANSWER_SSL2_REQUEST |
                          SSL_OPTION_ANSWER_SSL3_REQUEST | SSL_OPTION_ANSWER_TLS_REQUEST | SSL_OPTION_RENEGOTIATE |
                          SSL_OPTION_REMEMBER_FLAGS,
};

// Status marks of a connection beside the record layer's.
enum : uint32_t {
    SSL_STATUS_CERT_ACCEPTED = 0x1000,
    SSL_STATUS_CERT_REQUESTED = 0x4000,
    SSL_STATUS_WAITING_USER = 0x40000,
    SSL_STATUS_ERROR_PENDING = 0x200000,
    SSL_STATUS_CERT_VERIFY_DUE = 0x400000,
};

// Handshake states.
enum : int32_t {
    SSL_STATE_RESET = 0,
    SSL_STATE_BUILD_HELLO = 2,
    SSL_STATE_SEND_HELLO = 3,
    SSL_STATE_BUILD_COMPATIBLE_HELLO = 4,   // the SSL 2.0-compatible hello
    SSL_STATE_SEND_COMPATIBLE_HELLO = 5,
    SSL_STATE_SERVER_HELLO = 7,
    SSL_STATE_READ_CERTIFICATE = 8,
    SSL_STATE_CERTIFICATE = 9,
    SSL_STATE_READ_SERVER_MESSAGE = 10,
    SSL_STATE_SERVER_KEY_EXCHANGE = 11,
    SSL_STATE_READ_AFTER_KEY_EXCHANGE = 12,
    SSL_STATE_CERTIFICATE_REQUEST = 13,
    SSL_STATE_READ_AFTER_REQUEST = 14,
    SSL_STATE_CHOOSE_CLIENT_CHAIN = 15,
    SSL_STATE_BUILD_CLIENT_CERTIFICATE = 16,
    SSL_STATE_SEND_CLIENT_CERTIFICATE = 17,
    SSL_STATE_PRE_MASTER = 18,
    SSL_STATE_CLIENT_KEY_EXCHANGE = 19,
    SSL_STATE_CHAIN_KEY_EXCHANGE = 20,
    SSL_STATE_DERIVE = 21,
    SSL_STATE_CERTIFICATE_VERIFY = 22,
    SSL_STATE_CHAIN_CERTIFICATE_VERIFY = 23,
    SSL_STATE_CHANGE_CIPHER_SPEC = 24,
    SSL_STATE_BUILD_FINISHED = 25,
    SSL_STATE_SEND_FINISHED = 26,
    SSL_STATE_READ_CHANGE_CIPHER_SPEC = 27,
    SSL_STATE_READ_FINISHED = 28,
    SSL_STATE_VERIFY_FINISHED = 29,
    SSL_STATE_BUILD_ALERT = 30,
    SSL_STATE_SEND_ALERT = 31,
    // SSL 2.0.
    SSL2_STATE_BUILD_CLIENT_HELLO = 32,
    SSL2_STATE_SEND_CLIENT_HELLO = 33,
    SSL2_STATE_READ_SERVER_HELLO = 34,      // SSL_STATE_SSL2
    SSL2_STATE_SERVER_HELLO = 35,
    SSL2_STATE_BUILD_MASTER_KEY = 36,
    SSL2_STATE_SEND_MASTER_KEY = 37,
    SSL2_STATE_DERIVE = 38,
    SSL2_STATE_BUILD_CLIENT_FINISHED = 39,
    SSL2_STATE_SEND_CLIENT_FINISHED = 40,
    SSL2_STATE_READ_SERVER_VERIFY = 41,
    SSL2_STATE_SERVER_VERIFY = 42,
    SSL2_STATE_READ_SERVER_MESSAGE = 43,
    SSL2_STATE_REQUEST_CERTIFICATE = 44,
    SSL2_STATE_READ_AFTER_CERTIFICATE = 45,
    SSL2_STATE_SERVER_FINISHED = 46,
    SSL2_STATE_CHOOSE_CLIENT_CHAIN = 47,
    SSL2_STATE_BUILD_CLIENT_CERTIFICATE = 48,
    SSL2_STATE_SEND_CLIENT_CERTIFICATE = 49,
    SSL2_STATE_BUILD_ERROR = 50,
    SSL2_STATE_SEND_ERROR = 51,
    SSL_STATE_DONE = 52,
};

// SSL 2.0 messages, error codes and limits.
enum : int32_t {
    SSL2_MT_ERROR = 0,
    SSL2_MT_CLIENT_HELLO = 1,
    SSL2_MT_CLIENT_MASTER_KEY = 2,
    SSL2_MT_CLIENT_FINISHED = 3,
    SSL2_MT_SERVER_HELLO = 4,
    SSL2_MT_SERVER_VERIFY = 5,
    SSL2_MT_SERVER_FINISHED = 6,
    SSL2_MT_REQUEST_CERTIFICATE = 7,
    SSL2_MT_CLIENT_CERTIFICATE = 8,
    SSL2_ERROR_NO_CIPHER = 1,
    SSL2_ERROR_NO_CERTIFICATE = 2,
    SSL2_ERROR_BAD_CERTIFICATE = 4,
    SSL2_ERROR_UNSUPPORTED_CERTIFICATE_TYPE = 6,
    SSL2_CERTIFICATE_X509 = 1,
    SSL2_AUTHENTICATION_MD5_RSA = 1,
    SSL2_VERSION = 2,
    SSL2_MAC_BYTES = 16,
    SSL2_CHALLENGE_BYTES = 16,
    SSL2_CONNECTION_ID_MAX = 32,
    SSL2_MASTER_KEY_MAX = 32,
    SSL2_KEY_ARG_MAX = 16,
    SSL2_CERT_CHALLENGE_MAX = 32,
    SSL2_SPEC_BYTES = 3,
    SSL2_SHORT_LENGTH_MAX = 32767,          // body of a record under a 2-byte header
    SSL2_LONG_LENGTH_MAX = 16383,           // under a 3-byte header
    SSL2_STREAM_DATA_MAX = SSL2_SHORT_LENGTH_MAX - SSL2_MAC_BYTES,
    SSL2_DATA_AT = 3 + SSL2_MAC_BYTES,      // where a record's data is built
    SSL2_BUFFER_MAX = SSL2_DATA_AT + SSL2_SHORT_LENGTH_MAX,  // largest either buffer grows to
};

enum : int32_t {
    SSL_TIME_LIMIT_SLOTS = 5,
    SSL_DEFAULT_TIME_LIMIT_MS = 20000,
    SSL_SLOT_HELLO = 0,
    SSL_SLOT_FINISHED = 1,
    SSL_SLOT_CLIENT_CERTIFICATE = 4,
    SSL_HOST_MAX = 255,                     // bytes of a host name
    SSL_HANDSHAKE_HEADER_BYTES = 4,
    SSL_HANDSHAKE_MESSAGE_MAX = 1 << 16,    // longest handshake message taken
    SSL_SESSION_ID_MAX = 32,
    SSL_CHAIN_MAX = 10,                     // certificates kept from a server's chain
    SSL_CLIENT_CHAINS_MAX = 8,              // client chains offered to the user
    SSL_CLIENT_CHAIN_BYTES = 1 << 20,       // DER and key bytes of the store's chains offered
};

// Handshake message types.
enum : uint8_t {
    SSL_HELLO_REQUEST = 0,
    SSL_CLIENT_HELLO = 1,
    SSL_SERVER_HELLO = 2,
    SSL_CERTIFICATE = 11,
    SSL_SERVER_KEY_EXCHANGE = 12,
    SSL_CERTIFICATE_REQUEST = 13,
    SSL_SERVER_HELLO_DONE = 14,
    SSL_CERTIFICATE_VERIFY = 15,
    SSL_CLIENT_KEY_EXCHANGE = 16,
    SSL_FINISHED = 20,
};

// Named groups offered for ECDHE.
enum : uint16_t { SSL_GROUP_SECP256R1 = 23, SSL_GROUP_SECP384R1 = 24, SSL_GROUP_X25519 = 29 };

struct SslContext;

// The server chain as received, for the chain check and the question.
struct SslServerChain {
    int32_t count;
    const uint8_t *der[SSL_CHAIN_MAX];
    int32_t length[SSL_CHAIN_MAX];
};

// A client chain with its RSA private key (DER RSAPrivateKey); the bytes
// belong to whoever listed the chain and stay valid for the connection.
struct SslClientChain {
    int32_t count;
    const uint8_t *der[SSL_CHAIN_MAX];
    int32_t length[SSL_CHAIN_MAX];
    const uint8_t *key;
    int32_t key_length;
    uint32_t verification;          // chain-check flags of the chain (store chains)
    int32_t key_reference;          // 1: key is the host's reference for the key operation
};
struct SslClientChainSet {
    int32_t count;
    SslClientChain chains[SSL_CLIENT_CHAINS_MAX];
};
// Lists the client chains that may answer a CertificateRequest: 1, or 0
// when they cannot be listed. Optional: without it the store lists them.
typedef int (*SslClientChains)(SslConnection *c, SslClientChainSet *out, void *argument);
// Client-certificate question: nonzero when posted (the handshake waits for
// Ssl_SelectClientCert).
typedef int (*SslClientCertQuestion)(SslConnection *c, const SslClientChainSet *set, void *argument);

// Private-key operation: signs data (a DigestInfo, or the MD5 and SHA-1
// hashes below TLS 1.2) with PKCS #1 block type 1 under a key the host
// keeps, named by the reference bytes. Nonzero when started: the handshake
// waits for Ssl_CompleteKeyOperation. Zero when it cannot sign.
typedef int (*SslKeyOperation)(SslConnection *c, const uint8_t *reference, int32_t reference_length,
                               const uint8_t *data, int32_t data_length, void *argument);

// Extra chain check: more verification flags (CHAIN_*) of the chain for
// the host, ORed into those of the certificate store's verification.
// Optional.
typedef uint32_t (*SslChainCheck)(const SslServerChain *chain, const char *host, void *argument);
// Server-certificate question: nonzero when posted (the handshake waits for
// Ssl_ApplyCertVerdict).
typedef int (*SslServerCertQuestion)(SslConnection *c, uint32_t flags, const SslServerChain *chain, void *argument);
// The engine time in milliseconds.
typedef uint32_t (*SslClock)(void *argument);
// The calendar time certificates are checked against: 1 when *now is
// filled, 0 to use the host's clock.
typedef int (*SslCalendar)(DateTime *now, void *argument);

// The handshake's own fields of a connection.
struct SslHandshake {
    SslContext *context;
    SslConnection *next;
    char host[SSL_HOST_MAX + 1];
    uint32_t port;
    int32_t stored_error;
    int32_t resume_state;
    int32_t slot;                   // active time-limit slot, -1 none
    uint32_t slot_start;
    uint16_t offered_minor;         // the ClientHello's version
    int32_t offer_count;
    uint32_t offer[SSL_OFFER_ROOM];
    int32_t session_id_length;
    uint8_t session_id[SSL_SESSION_ID_MAX];
    // Handshake message assembly: the bytes of handshake records not yet
    // taken as messages; the current message at message_offset.
    uint8_t *messages;              // SSL_HANDSHAKE_MESSAGE_MAX + SSL_HANDSHAKE_HEADER_BYTES
    int32_t message_bytes;
    int32_t message_type;           // -1 none
    int32_t message_length;
    // Server chain: a copy of the Certificate message body and the leaf.
    uint8_t *chain_copy;
    int32_t chain_copy_length;
    SslServerChain chain;
    Certificate *leaf;
    uint32_t chain_flags;
    uint32_t accepted_flags;
    // ECDHE.
    uint16_t group;                 // 0 before a ServerKeyExchange
    int32_t peer_point_length;
    uint8_t peer_point[EC_MAX_POINT_BYTES];
    // Finished verify data of both sides, for renegotiation_info.
    uint8_t client_verify[SSL_FINISHED_BYTES];
    uint8_t server_verify[SSL_FINISHED_BYTES];
    int32_t resumed;
    SslClientChainSet offered;      // chains put to the user
    int32_t client_chain;           // index of the chain chosen, -1 none
    uint32_t cached_suite;          // the suite of the session offered for resumption
    uint32_t cached_extended_master;
    // Where the ClientHello's extension list starts and ends (offer check).
    uint32_t offered_extensions;    // bit per offered extension
    // The connection's own session of the context's certificate store,
    // opened at the first use and closed with the connection.
    CertStore store;
    // The bytes of the store's client chains offered (DER and keys), or null.
    uint8_t *client_bytes;
    // The CertificateRequest's CA names (the list without its length), or null.
    uint8_t *ca_names;
    int32_t ca_names_length;
    // A signature the host's key operation gave back, until it is sent.
    uint8_t *signature;
    int32_t signature_length;
    int32_t key_operation_pending;
    // Buffer sizes: SSL 2.0 records make them grow.
    int32_t read_capacity;
    int32_t write_capacity;
    // SSL 2.0: the challenge is in the client random, the connection id in
    // the server random.
    int32_t connection_id_length;
    int32_t compatible_hello;       // the first hello was the SSL 2.0-compatible one
    uint8_t master_key[SSL2_MASTER_KEY_MAX];
    int32_t master_key_length;
    uint8_t key_arg[SSL2_KEY_ARG_MAX];
    int32_t key_arg_length;
    uint8_t cert_challenge[SSL2_CERT_CHALLENGE_MAX];
    int32_t cert_challenge_length;
    int32_t error_code;             // the ERROR message to send
    int32_t ssl2_offer_count;       // the specs the CLIENT-HELLO offered
    uint32_t ssl2_offer[SSL2_OFFER_COUNT];
    // SHA-256 of the server's first certificate: the key of the person's
    // exception for it, and of the session made with it.
    uint8_t leaf_fingerprint[SSL_FINGERPRINT_BYTES];
    // The verification flags of the session offered for resumption: the
    // chain's flags again when it resumes.
    uint32_t cached_chain_flags;
    // The context's trust epoch when the connection was made: a chain
    // checked under other trust is not kept as a session.
    uint32_t trust_epoch;
    // Warning alerts received in a row (any other record clears it).
    int32_t warning_alerts;
};

struct SslContext {
    SslSessionCache sessions;
    SslRandomState random;
    uint32_t default_options;
    uint32_t chain_options;
    int32_t time_limits[SSL_TIME_LIMIT_SLOTS];
    int32_t offer_count;
    uint32_t offer[SSL_OFFER_ROOM];
    SslChainCheck chain_check;
    void *chain_check_argument;
    SslServerCertQuestion server_question;
    void *server_question_argument;
    SslClientChains client_chains;
    void *client_chains_argument;
    SslClientCertQuestion client_question;
    void *client_question_argument;
    SslKeyOperation key_operation;
    void *key_operation_argument;
    SslClock clock;
    void *clock_argument;
    SslStateChange state_change;
    void *state_change_argument;
    SslReceive receive;
    SslSend send;
    void *transport;
    SslConnection *first, *last;
    // The SSL 2.0 specs offered, in order (suite indices).
    int32_t ssl2_offer_count;
    uint32_t ssl2_offer[SSL2_OFFER_COUNT];
    // The certificate store's providers: CERT_STORE_PROVIDERS entries
    // (reference, copy, system roots), empty slots null. Either the
    // caller's array (borrowed) or own_providers (made and freed here).
    CertProvider **providers;
    CertProvider *own_providers[CERT_STORE_PROVIDERS];
    SslCalendar calendar;
    void *calendar_argument;
    // Longest server path taken, in certificates (the path built from the
    // server's chain, without the store's root); a longer one gets
    // CHAIN_NO_ROOT. 0 or less: no limit.
    int32_t chain_limit;
    // The certificates people accepted although they failed their check,
    // by server and fingerprint.
    SslExceptionList exceptions;
    // The certificate store's providers and their change counts when the
    // session cache was last checked against them: any change of trust
    // drops every cached session.
    const CertProvider *trust_providers[CERT_STORE_PROVIDERS];
    uint32_t trust_changes[CERT_STORE_PROVIDERS];
    uint32_t trust_epoch;           // counts the changes seen
};

// Creates the context: random generator seeded, defaults filled. Null when
// memory or the host's random bytes run out.
//
// providers: the certificate store's provider array (CERT_STORE_PROVIDERS
// entries: reference, copy, system roots), owned by the caller and kept
// until Ssl_FreeContext; the engine passes its context's array. Null: the
// context makes its own three providers, the system roots over trust_path
// (a trust folder or PEM bundle; null: the default bundle), and frees them
// with the context. trust_path is ignored when providers is given.
//
// Each connection opens its own store session over the providers. The
// server's chain is verified against the store (the connection's host,
// chain_options, the calendar time), and chain_check, when set, adds its
// flags; unless
// client_chains is set, the chains offered to a CertificateRequest are
// the store's own chains that verify, signed with their stored keys.
SslContext *Ssl_CreateContext(uint32_t seed, CertProvider **providers, const char *trust_path);
// Frees every connection still linked, then the context.
void Ssl_FreeContext(SslContext *x);
// A connection for a host and port in state 0. Version bits in options
// replace the context's; other bits come from the context. Null when
// memory runs out or the host name is too long.
SslConnection *Ssl_NewConnection(SslContext *x, uint32_t options, const char *host, uint32_t port);
void Ssl_FreeConnection(SslConnection *c);
// Runs one handshake state: 0 once connected, SSL_WOULD_BLOCK to be called
// again, or an error.
int32_t Ssl_Step(SslConnection *c);
// The user's answer to the server-certificate question.
int32_t Ssl_ApplyCertVerdict(SslConnection *c, uint32_t flags, int accept);
// The user's answer to the client-certificate question: a chain's index,
// or -1 for none; any other index ends the handshake.
int32_t Ssl_SelectClientCert(SslConnection *c, int32_t index);
// The host's answer to a key operation: the signature, or length <= 0
// when signing failed (the handshake ends with internal_error).
int32_t Ssl_CompleteKeyOperation(SslConnection *c, const uint8_t *signature, int32_t length);
// Application data: bytes taken or copied, SSL_WOULD_BLOCK, or an error.
int32_t Ssl_Write(SslConnection *c, const uint8_t *bytes, int32_t length);
int32_t Ssl_Read(SslConnection *c, uint8_t *buffer, int32_t length);

// Whether the server has closed, without taking application data:
// SSL_ERROR_PEER_CLOSED after its close_notify or the end of the stream
// (and when not connected or already closed), SSL_WOULD_BLOCK or
// SSL_ERROR_WOULD_BLOCK_SOCKET when nothing came, SSL_ERROR for anything
// else (application data included).
int32_t Ssl_PollClose(SslConnection *c);

// Trust settings changed (a root added or removed, an entry's trust
// changed): every cached session goes, so that the next connection to each
// server verifies its chain afresh. Changes made through the certificate
// store are also found at the next connection without this call.
void Ssl_DropSessions(SslContext *x);
// Forgets every certificate a person accepted, and every cached session.
void Ssl_ClearExceptions(SslContext *x);

// The alert a rejected chain's flags give, and the error.
void Ssl_VerdictAlert(uint32_t flags, int32_t *description, int32_t *error);

// The version setting: the SSL_ALLOW_* bits later connections offer when
// they are given none. 0, or SSL_ERROR (nothing changed) when no known
// version bit is set. Connections already made keep theirs.
int32_t Ssl_SetVersions(SslContext *x, uint32_t versions);

// The name of a protocol version (major << 8 | minor): "SSL 2.0",
// "SSL 3.0", "TLS 1.0" to "TLS 1.2"; null for any other.
const char *Ssl_VersionName(uint32_t version);

// The connections linked to the context (open, in any state).
int32_t Ssl_ConnectionCount(const SslContext *x);

// The first broken rule of a connection's record and handshake fields
// (lengths within their buffers, counts and slots within bounds, a state
// of the machine, the store session over the context's providers), or
// null when all hold.
const char *Ssl_ConnectionFault(const SslConnection *c);
// 1 when Ssl_ConnectionFault finds nothing, else 0.
int Ssl_CheckConnection(const SslConnection *c);
// The switch of the check after each handshake step (Ssl_Step): 1 (on) in
// debug and test builds, 0 in release builds; a broken rule stops the
// program through Check_Failed, naming it.
extern int SslChecks;
void Ssl_CheckStep(const SslConnection *c);
// Ssl_CheckStep, compiled in only where QV_CHECKS is 1.
inline void Ssl_CheckIfOn(const SslConnection *c)
{
    if constexpr (QV_CHECKS) {
        if (SslChecks)
            Ssl_CheckStep(c);
    }
}
