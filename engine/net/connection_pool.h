// connection_pool.h: four pooled connections shared by up to sixteen HTTP exchanges.
//
// The HTTP library embeds one ConnPool and gives each of its streams one
// StreamSlot (0..15). A slot is bound to a connection by ConnPool_Acquire
// and let go by ConnPool_ReleaseSlot; in between the exchange sends and
// receives through the pool, which keeps persistent connections with their
// keep-alive time-outs and request budgets, queues up to four pipelined
// exchanges on one connection, opens proxy tunnels with CONNECT and closes
// idle connections from the engine loop (ConnPool_CheckIdle).
//
// Pipeline turns: an exchange may send only while its send turn is 0 and
// read only while its receive turn is 0. An exchange alone on a connection
// starts with both turns 0; one that joins a pipeline takes the
// connection's counters as its turns. The library reports a whole request
// sent with ConnPool_FinishSend and a whole response read with
// ConnPool_FinishResponse, which move every queued exchange up.
//
// Typical exchange:
//     r = ConnPool_Acquire(pool, n, &address, port, pipelining, tls, tunnel, host, host_port);
//     ... -3: poll again after the socket notification; -2: no connection free now
//     ConnPool_SendConnect / ConnPool_ReadConnectReply (tunnels), ConnPool_StartTls (https)
//     ConnPool_Send ...; ConnPool_FinishSend(pool, n);
//     ConnPool_Recv / ConnPool_Consume ...; ConnPool_SetKeepAlive(...); ConnPool_FinishResponse(pool, n);
//     ConnPool_ReleaseSlot(pool, n);
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/net/host_address.h"
#include "engine/net/socket.h"

enum : int32_t {
    POOL_CONNECTIONS = 4,
    POOL_STREAM_SLOTS = 16,
    POOL_BUFFER_BYTES = 2048,
    POOL_COMPACT_AT = 2033,      // Consume moves the held bytes to the front from this read position
    POOL_PIPELINE_DEPTH = 4,
    POOL_NO_DEADLINE = 0x7fffffff,
};

// PoolConn flags.
enum : uint16_t {
    CONN_OPEN = 0x1,
    CONN_PERSISTENT = 0x2,
    CONN_PIPELINED = 0x4,        // joined as a pipeline: more exchanges may queue on it
    CONN_TUNNEL = 0x8,           // needs a proxy tunnel
    CONN_TLS = 0x10,
    CONN_PROXY_AUTH = 0x20,      // the proxy answered 407 to CONNECT
    CONN_TUNNEL_REFUSED = 0x100, // the proxy refused the tunnel
    CONN_DEAD = 0x200,           // the peer closed, or the connection is no longer usable
    CONN_NO_REUSE = 0x400,       // an exchange left with its answer unread: never persistent
    CONN_CUT = 0x800,            // with CONN_DEAD: a TLS stream that ended without the server's close_notify
                                 // again, whatever later answers on it say
};

// Tunnel states.
enum : int32_t {
    TUNNEL_NOT_STARTED = 0,
    TUNNEL_SENDING = 2,
    TUNNEL_READING = 3,
    TUNNEL_UP = 4,               // up, or not needed
};

// One connection. Free when it has no user and is not open.
struct PoolConn {
    const SocketTable *table;    // the plain or the TLS table; null while free
    int32_t socket;              // socket slot index, -1 none
    HostAddress address;         // the peer (the proxy for a tunnel)
    int32_t port;                // the peer's port, -1 none
    Atom origin_host;            // the origin's host name (one reference), 0 none
    int32_t origin_port;         // the origin's port, -1 none
    uint32_t idle_since;         // tick (ms) when the last user left a persistent connection
    int32_t keep_alive;          // idle time-out in ms, -1 none
    int32_t budget;              // request budget, -1 unlimited
    int32_t read_position;       // start of the held bytes in buffer
    int32_t held;                // bytes held from read_position on
    int32_t connect_sent;        // bytes of the CONNECT text sent so far
    uint16_t flags;              // CONN_*
    uint16_t users;              // exchanges bound to it
    int32_t tunnel_state;        // TUNNEL_*
    int16_t send_counter;        // the send turn the next pipelined exchange gets
    int16_t recv_counter;        // the receive turn the next pipelined exchange gets
    int32_t reserved;            // always -1
    char buffer[POOL_BUFFER_BYTES];  // received bytes
};

// StreamSlot flags.
enum : uint32_t {
    SLOT_IN_USE = 0x1,           // claimed by its stream (the stream sets and clears it)
    SLOT_RECONNECT = 0x2,        // its connection will not serve it: send and receive answer -7
    SLOT_PIPELINE_PENDING = 0x4, // its pipelined request is not sent yet (not even in part,
                                 // nor written along with the request ahead of it)
};

// Last activity of a slot.
enum : int16_t {
    ACTIVITY_NONE = -1,
    ACTIVITY_CONNECTING = 0,
    ACTIVITY_RECEIVED = 1,
    ACTIVITY_SENT = 2,
};

// One exchange's place in the pool.
struct StreamSlot {
    PoolConn *conn;              // its connection, or null
    uint32_t flags;              // SLOT_*
    int16_t paused;              // 1 while the user answers a prompt
    int16_t activity;            // ACTIVITY_*
    uint32_t activity_time;      // tick (ms) of the last activity
    uint32_t pause_time;         // tick (ms) when the pause began
    int16_t send_turn;           // 0: its turn to send; -1 no place in a pipeline
    int16_t recv_turn;           // 0: its turn to receive; -1 no place in a pipeline
    int32_t owner;               // the exchange that claimed the slot (an id its library
                                 // keeps; the pool does not read it), 0 none
};

// Pool flags.
enum : uint32_t {
    POOL_NO_TLS_FLUSH = 0x1,     // do not flush pending TLS output before closing
    POOL_READY = 0x2,            // initialised
};

struct ConnPool {
    SocketTable plain;           // plain socket operations
    SocketTable tls;             // TLS socket operations
    SocketSlots sockets;         // the slot array both tables use
    int32_t connection_count;    // 4
    int32_t keep_alive_ceiling;  // ms; -1 none
    int32_t pipeline_depth;      // the most exchanges on one connection: 4
    PoolConn conns[POOL_CONNECTIONS];
    StreamSlot slots[POOL_STREAM_SLOTS];
    uint32_t flags;              // POOL_*
};

// Recv mode bits.
enum : uint32_t {
    RECV_COPY = 1,               // copy into the caller's buffer (and consume)
    RECV_READ_MORE = 2,          // read from the socket even when bytes are held
};

// ---------------------------------------------------------------- life cycle

// Fills both socket tables, frees every socket slot, resets the four
// connections and the sixteen slots and sets the limits. 1.
int SocketTable_Init(ConnPool *pool);
// Closes every open socket (no TLS flush), resets every connection and
// clears every slot.
void ConnPool_CloseAll(ConnPool *pool);

// ---------------------------------------------------------------- binding

// Binds slot n to a connection to the peer (a proxy when tunnel is set)
// for the origin host (required) and port: 0 bound, connected or
// connecting; -3 bound but it must wait (queued in a pipeline, or the
// connect completes later with a notification); -2 nothing free now; -195
// connect failed; -196 no socket; -6 no origin host; -1 bad slot.
int ConnPool_Acquire(ConnPool *pool, int32_t n, const HostAddress *peer, int32_t port,
                     int pipelining, int tls, int tunnel, Atom origin_host, int32_t origin_port);
// Lets slot n go (see the release rules in the .cpp); the slot is cleared.
void ConnPool_ReleaseSlot(ConnPool *pool, int32_t n);
// The connection stops being persistent and every exchange queued behind
// the head (receive turn above 0) must reconnect.
void ConnPool_MarkReconnect(ConnPool *pool, PoolConn *conn);

// ---------------------------------------------------------------- tunnels and TLS

// Sends the CONNECT text from where it stopped: 0 sent or not needed, -2
// more to send, or a send error.
int ConnPool_SendConnect(ConnPool *pool, int32_t n, const char *text, int32_t length);
// Reads the proxy's reply: 0 handled (tunnel up, 407 with the reply left
// in the buffer and its header length and text given out, or refused), -2
// more needed, -7, -192 malformed, -194 the proxy closed.
int ConnPool_ReadConnectReply(ConnPool *pool, int32_t n, int32_t *header_length_out,
                              const char **header_out);
// Starts TLS for the origin host: 0 (also on a persistent connection that
// has it), -7, -1; when it cannot start (the connection is then closed):
// -6 out of memory, -172 no secure transport installed or it refused.
int ConnPool_StartTls(ConnPool *pool, int32_t n, const void *options);

// ---------------------------------------------------------------- sending and receiving

// Bytes sent, -3 not its turn, -7 reconnect, or a transport code.
int32_t ConnPool_Send(ConnPool *pool, int32_t n, const void *bytes, int32_t length);
// Bytes available or read (RECV_* modes above), -3 not its turn, -7, or
// a transport code. With RECV_COPY *buffer is the caller's buffer of size
// bytes; without it *buffer gets a pointer to the held bytes, valid until
// the next pool call, and nothing is consumed.
int32_t ConnPool_Recv(ConnPool *pool, int32_t n, char **buffer, int32_t size, uint32_t mode);
// 1 when the slot's connection ended (ConnPool_Recv gave 0) as a TLS
// stream without the server's close_notify: someone on the path may have
// cut it, so data that only the end delimits is not known to be whole.
int ConnPool_EndWasCut(const ConnPool *pool, int32_t n);
// Drops count bytes from the front of the held bytes (receive turn 0 only).
void ConnPool_Consume(ConnPool *pool, int32_t n, int32_t count);
// From the response reader: persistent or not, the server's time-out in ms
// (negative: none) and request budget (-1 unlimited).
void ConnPool_SetKeepAlive(ConnPool *pool, int32_t n, int persistent, int32_t timeout_ms,
                           int32_t budget);
// The exchange sent its whole request: every send turn on its connection
// and the send counter move up by one (its own becomes -1).
void ConnPool_FinishSend(ConnPool *pool, int32_t n);
// Its whole response is read: the same for the receive turns and counter,
// and its activity record is cleared.
void ConnPool_FinishResponse(ConnPool *pool, int32_t n);

// 1 when the records agree: each connection's users are the slots bound to
// it, a free connection holds no socket, open ones hold distinct sockets.
int ConnPool_Check(const ConnPool *pool);

// ---------------------------------------------------------------- idle check

// Closes idle persistent connections that timed out or whose peer closed;
// the milliseconds to the next keep-alive deadline, 0 to poll again at
// once, POOL_NO_DEADLINE when none.
int32_t ConnPool_CheckIdle(ConnPool *pool);

// The offset just past the earliest end of a header block (CR LF CR LF,
// CR CR or LF LF) after leading white space, or -1. With `from` above 0 the
// bytes before it are known to hold no end: only an end reaching past it is
// looked for, so that a block read in pieces is searched once in all.
int32_t Http_FindHeaderEnd(const char *text, int32_t length, int32_t from = 0);
