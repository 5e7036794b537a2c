// socket.h: the four socket slots of the HTTP client and their operations.
//
// Non-blocking IPv4 stream sockets through the host (host_net.h), with
// SSL/TLS on a slot through the secure transport. The connection pool calls
// the sockets only through a SocketTable, a plain one (slots 0..9) or a TLS
// one (slots 0..12); both point at the same functions and the same slot
// array, so the plain and the secure paths are one code path: a slot with
// a TLS connection reads and writes through it.
//
// Every operation takes the slot array and a slot index 0..3; an index
// outside 0..3 (or a slot without a socket) gives -1.
#pragma once

#include <cstdint>

#include "engine/base/status.h"
#include "engine/net/host_net.h"
#include "engine/tls/ssl_record.h"

struct CertList;
struct SslConnection;
struct SslContext;

// Results shared by the transport (counts are >= 0); rows of the status
// table (engine/base/status.h).
enum : int32_t {
    NET_FAILED = ST_FAIL,
    NET_WOULD_BLOCK = ST_NOT_YET,     // would block; no notification will come: poll again
    NET_WAIT_NOTIFY = ST_WAITING,     // would block; the socket notification will wake the engine
                                      // (the pool: also "not this exchange's turn yet")
    NET_NO_MEMORY = ST_NO_MEMORY,
    NET_RECONNECT = ST_RECONNECT,     // the exchange must open a fresh connection
    NET_PEER_CLOSED = ST_END,
    NET_NO_SECURE_TRANSPORT = ST_NO_SECURE_TRANSPORT, // none installed, or it refused to start
    NET_TLS_RETRY = ST_TLS_RETRY,     // the TLS step asked to retry the connection
    NET_TLS_WRITE = ST_NET_TLS_WRITE,
    NET_TLS_READ = ST_NET_TLS_READ,
    NET_TLS_HANDSHAKE = ST_NET_TLS_HANDSHAKE,
    NET_PROXY_REPLY = ST_NET_PROXY_REPLY,   // the proxy's CONNECT reply was malformed
    NET_TCP_WRITE = ST_NET_TCP_WRITE,
    NET_TCP_READ = ST_NET_TCP_READ,   // read failed, or the peer closed in a handshake or tunnel
    NET_TCP_CONNECT = ST_NET_TCP_CONNECT,
    NET_TCP_OPEN = ST_NET_TCP_OPEN,   // no socket could be opened
    NET_TLS_CUT = ST_SSL_TRUNCATED,   // a TLS stream's end without the server's close_notify (recv)
    // A server certificate the user rejected, by reason (-203 to -211): the
    // TLS step's code of the reason, moved into the load statuses.
    NET_CERT_REJECTED_LAST = ST_CERT_REFUSED_LAST,
    NET_CERT_REJECTED_FIRST = ST_CERT_REFUSED_FIRST,
    // The TLS client's own codes, which a failed handshake passes on.
    NET_TLS_FIRST = ST_SSL_BASE - 299,
    NET_TLS_LAST = ST_SSL_BASE - 1,
    // A fatal alert the server sent, by its description.
    NET_TLS_ALERT_FIRST = ST_SSL_ALERT_FIRST,
    NET_TLS_ALERT_LAST = ST_SSL_ALERT_LAST,
};

enum : int32_t {
    SOCKET_SLOTS = 4,
    SOCKET_BUFFER_BYTES = 0x10000,   // receive and send buffers
};

// One socket slot: free while its socket is -1.
struct SocketSlot {
    HostSocket socket;           // -1 = free
    SslConnection *tls;          // the slot's TLS connection, or null
    int32_t watched;             // registered for the socket notification
};

struct SocketSlots {
    SocketSlot slot[SOCKET_SLOTS];
    SslContext *tls_context;     // for new TLS connections; null until the HTTP library sets it
};

// ---------------------------------------------------------------- TLS facts

// What Sock_TlsInfo reports. Mask bits say what is asked and, on return,
// what was filled.
enum : uint32_t {
    TLS_INFO_VERSION = 1,
    TLS_INFO_CIPHER = 2,
    TLS_INFO_CHAIN = 4,
};
struct TlsInfo {
    uint32_t mask;               // TLS_INFO_*
    uint16_t major, minor;       // protocol version (3.0 after a reset)
    int32_t cipher;              // cipher suite id, -1 none
    uint32_t verdicts;           // OR of the verdict flags of the chain's certificates
    CertList *chain;             // a copy of the server's chain, or null; owned by the record
};
// Mask 7, version 3.0, cipher -1, verdicts 0; frees the chain unless keep_chain.
void TlsInfo_Reset(TlsInfo *info, int keep_chain);

// Codes of the secure transport that the socket layer maps (SSL_ERROR_CLOSED
// and SSL_STATE_CONNECTED come from the record layer).
enum : int32_t {
    SSL_ERROR_READ = SSL_ERROR_RECEIVE,
    SSL_ERROR_WRITE = SSL_ERROR_SEND,
    SSL_ERROR_RETRY = ST_SSL_HELLO_REFUSED,
};
enum : uint32_t { SSL_FLAG_CLOSE_IS_HANDSHAKE_FAILURE = 0x10000 };

// The facts of a TLS connection that the socket layer reads.
struct SslFacts {
    int32_t state;               // SSL_STATE_CONNECTED once the handshake is complete
    uint16_t major, minor;       // negotiated protocol version
    int32_t cipher;              // cipher suite id
    uint32_t flags;              // SSL_FLAG_*
    const CertList *chain;       // the server's chain, or null
};

// The secure transport's operations, installed by it at start; all null
// until then (TLS requests then fail as without an SslContext).
struct SocketTls {
    // A connection for the host name and port with the options passed
    // through unchanged; null when none can be made.
    SslConnection *(*create)(SslContext *context, const void *options, const char *host,
                             int32_t length, int32_t port);
    void (*destroy)(SslConnection *connection);
    void (*attach)(SslConnection *connection, HostSocket socket);
    // One handshake step: 0 done, -2, -3, -6, a refused certificate's load
    // status (NET_CERT_REJECTED_*), or another SSL_ERROR_*. The TLS client's
    // "socket would block" reaches the socket layer as NET_WAIT_NOTIFY (-3).
    int (*step)(SslConnection *connection);
    // Bytes read, SSL_ERROR_CLOSED, SSL_ERROR_READ, -6, -3, -2 or another failure.
    int32_t (*read)(SslConnection *connection, void *buffer, int32_t size);
    // Bytes taken (length 0 flushes pending output), SSL_ERROR_WRITE, -6, -3, -2 or another failure.
    int32_t (*write)(SslConnection *connection, const void *bytes, int32_t length);
    // -9 when the peer has closed, -2 or -3 while quiet.
    int (*poll_close)(SslConnection *connection);
    // Bracket every reading of the connection's facts.
    void (*lock)(SslConnection *connection);
    void (*unlock)(SslConnection *connection);
    void (*facts)(SslConnection *connection, SslFacts *out);
};
// Filled by nothing yet: the secure transport will install it (until then no
// connection has a secure part).
extern SocketTls SocketTlsServices;

// ---------------------------------------------------------------- operations

// Takes the first free slot, makes a non-blocking socket with lingering
// off, 64 KB buffers and no Nagle delay, and registers it for the socket
// notification when the host's network window exists. 0 with the index,
// -1 when no slot is free or the socket cannot be made.
int Sock_Open(SocketSlots *slots, int32_t *index_out);
// Frees the slot's TLS connection, shuts the socket down and closes it.
void Sock_Close(SocketSlots *slots, int32_t index);
// 0 connected, -3 or -2 in progress, -1 failed.
int Sock_Connect(SocketSlots *slots, int32_t index, const uint8_t address[4], int32_t port);
// 0 connected, -1 failed; still connecting: -3 when the socket is watched
// (its write notification will wake the engine), else -2 (poll again).
int Sock_PollConnect(SocketSlots *slots, int32_t index);
// Bytes read (0: the peer closed), -2, -3, -6, NET_TLS_READ or NET_TCP_READ;
// on a TLS slot also NET_TLS_CUT (the stream ended without the server's
// close_notify) and a fatal alert's NET_TLS_ALERT_* code.
int32_t Sock_Recv(SocketSlots *slots, int32_t index, void *buffer, int32_t size);
// Bytes sent, -2, -3, -6, NET_TLS_WRITE or NET_TCP_WRITE.
int32_t Sock_Send(SocketSlots *slots, int32_t index, const void *bytes, int32_t length);
// 0 for an empty mask, else the host's select answer (SOCKET_READABLE | SOCKET_WRITABLE, -1).
int Sock_Wait(SocketSlots *slots, int32_t index, int mask);
// Whether an idle connection may be reused: -2 or -3 open and quiet, -9
// closed, -1 unusable (data arrived on it, or an error).
int Sock_CheckClosed(SocketSlots *slots, int32_t index);
// Writes pending TLS output; 0 on a plain slot.
int Sock_FlushTls(SocketSlots *slots, int32_t index);
// Makes the slot's TLS connection: 0, -6 when none can be made, -1 without an SslContext.
int Sock_StartTls(SocketSlots *slots, int32_t index, const void *options, const char *host,
                  int32_t length, int32_t port);
// One handshake step: 0 done, -2, -3, -6, NET_TLS_RETRY, a refused
// certificate's reason, the TLS client's code of the failure (NET_TLS_FIRST
// to NET_TLS_LAST), NET_TLS_HANDSHAKE for any other, NET_TCP_WRITE or
// NET_TCP_READ.
int Sock_TlsStep(SocketSlots *slots, int32_t index);
// Fills what info->mask asks; without a TLS connection the mask becomes 0.
// The chain (bit 2) only once the handshake is complete; otherwise bit 2 is
// cleared. 0, or -1 for a bad slot.
int Sock_TlsInfo(SocketSlots *slots, int32_t index, TlsInfo *info);

// ---------------------------------------------------------------- tables

// The operations the pool calls, in slot order; the plain table leaves the
// last three null.
struct SocketTable {
    SocketSlots *slots;                                                               // 0
    int (*open)(SocketSlots *slots, int32_t *index_out);                              // 1
    void (*close)(SocketSlots *slots, int32_t index);                                 // 2
    int (*connect)(SocketSlots *slots, int32_t index, const uint8_t address[4], int32_t port);  // 3
    int (*poll_connect)(SocketSlots *slots, int32_t index);                           // 4
    int32_t (*recv)(SocketSlots *slots, int32_t index, void *buffer, int32_t size);   // 5
    int32_t (*send)(SocketSlots *slots, int32_t index, const void *bytes, int32_t length);  // 6
    int (*wait)(SocketSlots *slots, int32_t index, int mask);                         // 7
    int (*check_closed)(SocketSlots *slots, int32_t index);                           // 8
    int (*flush_tls)(SocketSlots *slots, int32_t index);                              // 9
    int (*start_tls)(SocketSlots *slots, int32_t index, const void *options, const char *host,
                     int32_t length, int32_t port);                                   // 10
    int (*tls_step)(SocketSlots *slots, int32_t index);                               // 11
    int (*tls_info)(SocketSlots *slots, int32_t index, TlsInfo *info);                // 12
};

// Marks every slot free (nothing is closed) and forgets the SslContext.
void Sock_InitSlots(SocketSlots *slots);
// Fills a table over the slots; with tls the TLS slots 10..12 too.
void Sock_FillTable(SocketTable *table, SocketSlots *slots, int tls);
