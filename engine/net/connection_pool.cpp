// connection_pool.cpp: binding exchanges to pooled connections, pipelines, tunnels, keep-alive.
//
// Connection life: free -> open (connecting) -> [tunnel: sending CONNECT ->
// reading the reply -> up] -> [TLS] -> in use by one exchange, or by up to
// four pipelined ones -> persistent and idle (keep-alive clock running) ->
// reused, or closed (stale at the next acquire, by the idle check, at the
// end of a non-persistent exchange, after a peer close, or CloseAll).
//
// Invariants:
//  1. A connection is free (users 0, not open, no table) or open with a
//     socket slot of its own; users counts the slots pointing at it.
//  2. A dead connection (CONN_DEAD) is never handed out again.
//  3. On a connection, the slots with a send turn >= 0 hold the turns
//     0..send_counter-1 once each; the same for receive turns.
//  4. Only the slot whose receive turn is 0 reads or consumes bytes.
//
// Divisions: records and matching; acquiring; release and keep-alive;
// tunnels and TLS; sending and receiving; the idle check.
#include "engine/net/connection_pool.h"

#include <cassert>

#include "engine/base/handle_heap.h"
#include "engine/base/host_clock.h"
#include "engine/base/strings.h"

static uint32_t now() { return GetTickCount(); }

static StreamSlot *slot_at(ConnPool *pool, int32_t n)
{
    return n < 0 || n >= POOL_STREAM_SLOTS ? nullptr : &pool->slots[n];
}

// ---------------------------------------------------------------- records and matching

static void clear_slot(StreamSlot *slot)
{
    slot->conn = nullptr;
    slot->flags &= SLOT_IN_USE;
    slot->paused = 0;
    slot->activity = ACTIVITY_NONE;
    slot->activity_time = 0;
    slot->pause_time = 0;
    slot->send_turn = -1;
    slot->recv_turn = -1;
}

static void reset_conn(PoolConn *c)
{
    if (c->origin_host)
        Atom_AddRef(c->origin_host, -1);
    c->table = nullptr;
    c->socket = -1;
    Mem_Set(&c->address, 0, sizeof c->address);
    c->port = -1;
    c->origin_host = 0;
    c->origin_port = -1;
    c->idle_since = 0;
    c->keep_alive = -1;
    c->budget = -1;
    c->read_position = 0;
    c->held = 0;
    c->connect_sent = 0;
    c->flags = 0;
    c->users = 0;
    c->tunnel_state = TUNNEL_NOT_STARTED;
    c->send_counter = 0;
    c->recv_counter = 0;
    c->reserved = -1;
}

// Closes the socket (flushing pending TLS output first when asked and
// allowed) and resets the record.
static void close_conn(ConnPool *pool, PoolConn *c, int flush)
{
    if (c->table && c->socket >= 0) {
        if (flush && !((c->flags & CONN_TLS) && (pool->flags & POOL_NO_TLS_FLUSH)))
            (void)c->table->flush_tls(c->table->slots, c->socket);
        c->table->close(c->table->slots, c->socket);
    }
    reset_conn(c);
}

// What an acquire asks for.
struct Wanted {
    const HostAddress *peer;
    int32_t port;
    int tls, tunnel;
    Atom origin_host;
    int32_t origin_port;
};

// Same peer and port, same TLS and tunnel use; a tunnel or a TLS
// connection also serves only its own origin (a tunnel leads to one origin,
// and a TLS session was checked for one host name).
static int conn_matches(const PoolConn *c, const Wanted *w)
{
    if (!(c->flags & CONN_OPEN) || (c->flags & CONN_DEAD))
        return 0;
    if (!(c->flags & CONN_TLS) != !w->tls || !(c->flags & CONN_TUNNEL) != !w->tunnel)
        return 0;
    if (!HostAddress_Equal(&c->address, w->peer) || c->port != w->port)
        return 0;
    if (w->tls || w->tunnel)
        return c->origin_host == w->origin_host && c->origin_port == w->origin_port;
    return 1;
}

// A request may be added while the budget exceeds the users by more than one.
static int budget_allows(const PoolConn *c)
{
    return c->budget < 0 || c->budget > c->users + 1;
}

// An unused persistent connection is stale when it is dead, idle past its
// time-out, out of budget, or its socket is no longer quiet (which also
// marks it dead).
static int conn_is_stale(PoolConn *c, uint32_t t)
{
    if (c->users)
        return 0;
    if (c->flags & CONN_DEAD)
        return 1;
    if (c->keep_alive >= 0 && (uint32_t)(t - c->idle_since) > (uint32_t)c->keep_alive)
        return 1;
    if (!budget_allows(c))
        return 1;
    int r = c->table->check_closed(c->table->slots, c->socket);
    if (r == NET_WOULD_BLOCK || r == NET_WAIT_NOTIFY)
        return 0;
    c->flags |= CONN_DEAD;
    return 1;
}

// Invariants 1 and 2 of the file header (and that slots point into the pool).
int ConnPool_Check(const ConnPool *pool)
{
    uint32_t sockets_seen = 0;
    for (const PoolConn &c : pool->conns) {
        int bound = 0;
        for (const StreamSlot &s : pool->slots)
            bound += s.conn == &c;
        if (bound != c.users)
            return 0;
        if (!(c.flags & CONN_OPEN)) {
            if (c.users || c.table || c.socket != -1)
                return 0;
            continue;
        }
        if (!c.table || c.socket < 0 || c.socket >= SOCKET_SLOTS ||
            pool->sockets.slot[c.socket].socket == -1 || (sockets_seen & (1u << c.socket)))
            return 0;
        sockets_seen |= 1u << c.socket;
    }
    for (const StreamSlot &s : pool->slots) {
        if (s.conn && (s.conn < pool->conns || s.conn >= pool->conns + POOL_CONNECTIONS))
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- acquiring

// Binds the slot to an existing connection: alone when pipelining is not
// allowed, else as the next member of its pipeline.
static int take_conn(StreamSlot *slot, PoolConn *c, int pipelining)
{
    slot->conn = c;
    slot->activity = ACTIVITY_NONE;
    slot->activity_time = now();
    if (c->users == 0)
        c->send_counter = c->recv_counter = 0;
    if (!pipelining) {
        assert(c->users == 0);
        c->users = 1;
        c->flags &= ~CONN_PIPELINED;
        slot->flags &= ~SLOT_PIPELINE_PENDING;
        slot->send_turn = slot->recv_turn = 0;
        c->send_counter = c->recv_counter = 1;
        return 0;
    }
    int had_users = c->users;
    c->users++;
    c->flags |= CONN_PIPELINED;
    slot->flags |= SLOT_PIPELINE_PENDING;
    slot->send_turn = c->send_counter++;
    slot->recv_turn = c->recv_counter++;
    return had_users ? NET_WAIT_NOTIFY : 0;
}

// Opens a new connection in the free record c for the slot.
static int open_conn(ConnPool *pool, StreamSlot *slot, PoolConn *c, const Wanted *w)
{
    const SocketTable *table = w->tls ? &pool->tls : &pool->plain;
    int32_t index;
    if (table->open(table->slots, &index) != 0)
        return NET_TCP_OPEN;
    c->table = table;
    c->socket = index;
    c->flags = CONN_OPEN | (w->tls ? CONN_TLS : 0) | (w->tunnel ? CONN_TUNNEL : 0);
    c->address = *w->peer;
    c->port = w->port;
    c->users = 1;
    c->send_counter = c->recv_counter = 1;
    int r = w->peer->kind == 4 ? table->connect(table->slots, index, w->peer->address, w->port) : -1;
    if (r == NET_WOULD_BLOCK)
        r = 0;
    if (r != 0 && r != NET_WAIT_NOTIFY) {
        close_conn(pool, c, 0);
        return NET_TCP_CONNECT;
    }
    Atom_AddRef(w->origin_host, 1);
    c->origin_host = w->origin_host;
    c->origin_port = w->origin_port;
    slot->conn = c;
    slot->flags &= ~SLOT_PIPELINE_PENDING;
    slot->send_turn = slot->recv_turn = 0;
    slot->activity = ACTIVITY_CONNECTING;
    slot->activity_time = now();
    return r;
}

// Passes: (1) close stale persistent connections, take an unused matching
// one; (2) open a free record; (3) an unused matching one, or join the
// shortest pipeline below the depth; (4) close an unused persistent
// connection to another peer and reuse its record; else -2.
static int acquire(ConnPool *pool, int32_t n, const HostAddress *peer, int32_t port,
                   int pipelining, int tls, int tunnel, Atom origin_host, int32_t origin_port)
{
    StreamSlot *slot = slot_at(pool, n);
    if (!slot)
        return -1;
    assert(!slot->conn);
    if (!origin_host)
        return NET_NO_MEMORY;
    Wanted w = {peer, port, tls, tunnel, origin_host, origin_port};
    uint32_t t = now();
    for (PoolConn &c : pool->conns) {
        if (!(c.flags & CONN_PERSISTENT))
            continue;
        if (conn_is_stale(&c, t))
            close_conn(pool, &c, 0);
        else if (c.users == 0 && conn_matches(&c, &w))
            return take_conn(slot, &c, pipelining);
    }
    // A new connection only while fewer than the settings' count are in use.
    int32_t in_use = 0;
    for (const PoolConn &c : pool->conns)
        in_use += c.users > 0 || (c.flags & CONN_OPEN);
    for (PoolConn &c : pool->conns) {
        if (in_use >= pool->connection_count)
            break;
        if (c.users == 0 && !(c.flags & CONN_OPEN))
            return open_conn(pool, slot, &c, &w);
    }
    PoolConn *best = nullptr;
    for (PoolConn &c : pool->conns) {
        if (!(c.flags & CONN_PERSISTENT) || !conn_matches(&c, &w) || !budget_allows(&c))
            continue;
        if (c.users == 0)
            return take_conn(slot, &c, pipelining);
        if (pipelining && (c.flags & CONN_PIPELINED) && c.users < pool->pipeline_depth &&
            (!best || c.users < best->users))
            best = &c;
    }
    if (best)
        return take_conn(slot, best, pipelining);
    for (PoolConn &c : pool->conns) {
        if ((c.flags & CONN_PERSISTENT) && c.users == 0) {
            close_conn(pool, &c, 0);
            return open_conn(pool, slot, &c, &w);
        }
    }
    return NET_WOULD_BLOCK;
}

int ConnPool_Acquire(ConnPool *pool, int32_t n, const HostAddress *peer, int32_t port,
                     int pipelining, int tls, int tunnel, Atom origin_host, int32_t origin_port)
{
    assert(ConnPool_Check(pool));
    int r = acquire(pool, n, peer, port, pipelining, tls, tunnel, origin_host, origin_port);
    assert(ConnPool_Check(pool));
    return r;
}

// ---------------------------------------------------------------- release and keep-alive

void ConnPool_MarkReconnect(ConnPool *pool, PoolConn *c)
{
    c->flags &= ~CONN_PERSISTENT;
    for (StreamSlot &s : pool->slots) {
        if (s.conn == c && s.recv_turn > 0)
            s.flags |= SLOT_RECONNECT;
    }
}

// Release rules: the connection loses a user; the last user closes a
// non-persistent connection and starts the idle clock of a persistent one.
// A slot outside any queue just leaves. A slot still waiting in both
// queues with nothing of its request written gives its places back. Any
// other slot (at the head of a queue, or with a request sent, also one
// written along with the request ahead of it, and its response unread)
// leaves the connection in an unknown state: it stops being persistent for
// good (a later answer on it cannot make it persistent again), the queued
// slots reconnect, and it is closed once its last user leaves.
static void release_slot(ConnPool *pool, int32_t n)
{
    StreamSlot *slot = slot_at(pool, n);
    if (!slot)
        return;
    PoolConn *c = slot->conn;
    if (!c) {
        clear_slot(slot);
        return;
    }
    assert(c->users > 0);
    c->users--;
    if (c->users == 0) {
        if (!(c->flags & CONN_PERSISTENT)) {
            close_conn(pool, c, 1);
            clear_slot(slot);
            return;
        }
        c->idle_since = now();
        c->held = 0;
        c->read_position = 0;
    }
    if (slot->send_turn < 0 && slot->recv_turn < 0) {
        clear_slot(slot);
        return;
    }
    if (slot->send_turn > 0 && slot->recv_turn > 0 && (slot->flags & SLOT_PIPELINE_PENDING)) {
        for (StreamSlot &s : pool->slots) {
            if (s.conn != c || &s == slot)
                continue;
            if (s.send_turn > slot->send_turn)
                s.send_turn--;
            if (s.recv_turn > slot->recv_turn)
                s.recv_turn--;
        }
        c->send_counter--;
        c->recv_counter--;
        clear_slot(slot);
        return;
    }
    // The answer to a request that went out stays unread: a later answer
    // on the connection (the head's) must not make it reusable again.
    c->flags |= CONN_NO_REUSE;
    ConnPool_MarkReconnect(pool, c);
    if (slot->send_turn >= 0 && c->send_counter > 0)
        c->send_counter--;
    if (slot->recv_turn >= 0 && c->recv_counter > 0)
        c->recv_counter--;
    if (c->users == 0)
        close_conn(pool, c, 1);
    clear_slot(slot);
}

void ConnPool_ReleaseSlot(ConnPool *pool, int32_t n)
{
    release_slot(pool, n);
    assert(ConnPool_Check(pool));
}

// The server's time-out is limited by the pool's ceiling: a ceiling of 1 or
// more below it wins, and a missing time-out takes the ceiling as it is.
void ConnPool_SetKeepAlive(ConnPool *pool, int32_t n, int persistent, int32_t timeout_ms,
                           int32_t budget)
{
    StreamSlot *slot = slot_at(pool, n);
    if (!slot || !slot->conn)
        return;
    PoolConn *c = slot->conn;
    int32_t ceiling = pool->keep_alive_ceiling;
    if (timeout_ms < 0)
        timeout_ms = ceiling;
    else if (ceiling >= 1 && ceiling < timeout_ms)
        timeout_ms = ceiling;
    c->keep_alive = timeout_ms;
    c->budget = budget;
    if (persistent && !(c->flags & CONN_NO_REUSE))
        c->flags |= CONN_PERSISTENT;
    else if (!persistent)
        ConnPool_MarkReconnect(pool, c);
}

void ConnPool_FinishSend(ConnPool *pool, int32_t n)
{
    StreamSlot *slot = slot_at(pool, n);
    if (!slot || !slot->conn)
        return;
    PoolConn *c = slot->conn;
    for (StreamSlot &s : pool->slots) {
        if (s.conn == c && s.send_turn >= 0)
            s.send_turn--;
    }
    if (c->send_counter > 0)
        c->send_counter--;
}

void ConnPool_FinishResponse(ConnPool *pool, int32_t n)
{
    StreamSlot *slot = slot_at(pool, n);
    if (!slot || !slot->conn)
        return;
    PoolConn *c = slot->conn;
    for (StreamSlot &s : pool->slots) {
        if (s.conn == c && s.recv_turn >= 0)
            s.recv_turn--;
    }
    if (c->recv_counter > 0)
        c->recv_counter--;
    slot->activity = ACTIVITY_NONE;
}

// ---------------------------------------------------------------- tunnels and TLS

// The bound connection of a slot that may go on, or null with *error set.
static PoolConn *usable_conn(ConnPool *pool, int32_t n, StreamSlot **slot_out, int *error)
{
    StreamSlot *slot = slot_at(pool, n);
    *slot_out = slot;
    if (!slot || !slot->conn) {
        *error = -1;
        return nullptr;
    }
    if (slot->flags & SLOT_RECONNECT) {
        *error = NET_RECONNECT;
        return nullptr;
    }
    return slot->conn;
}

int ConnPool_SendConnect(ConnPool *pool, int32_t n, const char *text, int32_t length)
{
    StreamSlot *slot;
    int error;
    PoolConn *c = usable_conn(pool, n, &slot, &error);
    if (!c)
        return error;
    if (!(c->flags & CONN_TUNNEL) || (c->flags & CONN_PERSISTENT) || c->tunnel_state == TUNNEL_UP) {
        c->tunnel_state = TUNNEL_UP;
        return 0;
    }
    if (c->tunnel_state == TUNNEL_READING)
        return 0;
    if (c->tunnel_state == TUNNEL_NOT_STARTED) {
        c->tunnel_state = TUNNEL_SENDING;
        c->connect_sent = 0;
    }
    int32_t r = c->table->send(c->table->slots, c->socket, text + c->connect_sent,
                               length - c->connect_sent);
    if (r < 0)
        return r;
    c->connect_sent += r;
    slot->activity = ACTIVITY_SENT;
    slot->activity_time = now();
    if (c->connect_sent < length)
        return NET_WOULD_BLOCK;
    c->tunnel_state = TUNNEL_READING;
    return 0;
}

// The status code of a reply's first line: the three characters after its
// first space; -1 when the line has no space.
static int reply_status(const char *text, int32_t length, char code[3])
{
    int32_t end = 0;
    while (end < length && text[end] != '\r' && text[end] != '\n')
        end++;
    const void *space = Mem_FindByte(text, ' ', end);
    if (!space)
        return -1;
    int32_t at = (int32_t)((const char *)space - text) + 1;
    for (int i = 0; i < 3; i++)
        code[i] = at + i < end ? text[at + i] : 0;
    return 0;
}

int ConnPool_ReadConnectReply(ConnPool *pool, int32_t n, int32_t *header_length_out,
                              const char **header_out)
{
    StreamSlot *slot;
    int error;
    *header_length_out = 0;
    *header_out = nullptr;
    PoolConn *c = usable_conn(pool, n, &slot, &error);
    if (!c)
        return error;
    if ((c->flags & CONN_PERSISTENT) || c->tunnel_state == TUNNEL_UP)
        return 0;
    if (c->tunnel_state != TUNNEL_READING)
        return -1;
    int32_t room = POOL_BUFFER_BYTES - (c->read_position + c->held);
    if (room > 0) {
        int32_t r = c->table->recv(c->table->slots, c->socket,
                                   c->buffer + c->read_position + c->held, room);
        if (r == 0) {
            c->flags |= CONN_DEAD;
            return NET_TCP_READ;
        }
        if (r < 0)
            return r;
        c->held += r;
        slot->activity = ACTIVITY_RECEIVED;
        slot->activity_time = now();
    }
    const char *reply = c->buffer + c->read_position;
    int32_t end = Http_FindHeaderEnd(reply, c->held);
    if (end < 0)
        return c->read_position + c->held >= POOL_BUFFER_BYTES ? NET_PROXY_REPLY : NET_WOULD_BLOCK;
    char code[3];
    if (reply_status(reply, end, code) != 0)
        return NET_PROXY_REPLY;
    if (code[0] == '2' && code[1] == '0' && code[2] == '0') {
        // The tunnel is up; bytes after the reply already belong to the origin.
        c->tunnel_state = TUNNEL_UP;
        c->held -= end;
        c->read_position = c->held ? c->read_position + end : 0;
        slot->activity = ACTIVITY_NONE;
        return 0;
    }
    c->flags |= (code[0] == '4' && code[1] == '0' && code[2] == '7') ? CONN_PROXY_AUTH
                                                                      : CONN_TUNNEL_REFUSED;
    *header_length_out = end;
    *header_out = reply;
    return 0;
}

// A failed start leaves the connection useless: it is closed and the slot
// is let go of it (the exchange then holds no connection).
int ConnPool_StartTls(ConnPool *pool, int32_t n, const void *options)
{
    StreamSlot *slot;
    int error;
    PoolConn *c = usable_conn(pool, n, &slot, &error);
    if (!c)
        return error;
    if (c->flags & CONN_PERSISTENT)
        return 0;
    int r = -1;
    if (c->table->start_tls && c->origin_host) {
        Heap_Lock(c->origin_host);
        r = c->table->start_tls(c->table->slots, c->socket, options, Atom_Text(c->origin_host),
                                Atom_Length(c->origin_host), c->origin_port);
        Heap_Unlock(c->origin_host);
    }
    if (r == 0)
        return 0;
    for (StreamSlot &s : pool->slots) {
        if (s.conn == c)
            clear_slot(&s);
    }
    close_conn(pool, c, 1);
    return r == NET_NO_MEMORY ? NET_NO_MEMORY : NET_NO_SECURE_TRANSPORT;
}

// ---------------------------------------------------------------- sending and receiving

// Before a pipelined request goes out on a connection, bytes nobody asked
// for are read and dropped, unless earlier responses are still due (their
// bytes are not this slot's to drop: -3). A peer close ends the pipeline.
static int drain_idle(ConnPool *pool, StreamSlot *slot, PoolConn *c)
{
    for (;;) {
        int ready = c->table->wait(c->table->slots, c->socket, SOCKET_READABLE);
        if (ready <= 0 || !(ready & SOCKET_READABLE))
            return 0;
        if (slot->recv_turn != 0)
            return NET_WAIT_NOTIFY;
        char scratch[POOL_BUFFER_BYTES];
        int32_t r = c->table->recv(c->table->slots, c->socket, scratch, sizeof scratch);
        if (r == 0 || r == NET_TLS_CUT) {
            c->send_counter--;
            c->recv_counter--;
            c->flags |= CONN_DEAD;
            ConnPool_MarkReconnect(pool, c);
            return NET_RECONNECT;
        }
        if (r < 0)
            return 0;
    }
}

int32_t ConnPool_Send(ConnPool *pool, int32_t n, const void *bytes, int32_t length)
{
    StreamSlot *slot;
    int error;
    PoolConn *c = usable_conn(pool, n, &slot, &error);
    if (!c)
        return error;
    if (slot->send_turn != 0)
        return NET_WAIT_NOTIFY;
    if ((slot->flags & SLOT_PIPELINE_PENDING) && (c->flags & CONN_PIPELINED)) {
        int r = drain_idle(pool, slot, c);
        if (r != 0)
            return r;
    }
    if ((c->flags & CONN_PERSISTENT) && (c->flags & CONN_DEAD)) {
        ConnPool_MarkReconnect(pool, c);
        slot->flags |= SLOT_RECONNECT;
        return NET_RECONNECT;
    }
    int32_t sent = c->table->send(c->table->slots, c->socket, bytes, length);
    if (sent >= 0) {
        slot->flags &= ~SLOT_PIPELINE_PENDING;
        slot->activity = ACTIVITY_SENT;
        slot->activity_time = now();
    }
    return sent;
}

static void move_to_front(PoolConn *c)
{
    if (c->read_position > 0 && c->held > 0)
        Mem_Move(c->buffer, c->buffer + c->read_position, c->held);
    c->read_position = 0;
}

int32_t ConnPool_Recv(ConnPool *pool, int32_t n, char **buffer, int32_t size, uint32_t mode)
{
    StreamSlot *slot;
    int error;
    PoolConn *c = usable_conn(pool, n, &slot, &error);
    if (!c)
        return error;
    if (slot->recv_turn != 0)
        return NET_WAIT_NOTIFY;
    if (size <= 0)
        return 0;
    if (c->held > 0 && !(mode & RECV_READ_MORE)) {
        int32_t k = c->held < size ? c->held : size;
        if (mode & RECV_COPY) {
            Mem_Copy(*buffer, c->buffer + c->read_position, k);
            ConnPool_Consume(pool, n, k);
        } else {
            *buffer = c->buffer + c->read_position;
        }
        return k;
    }
    if (!(mode & RECV_COPY))
        *buffer = c->buffer + c->read_position;
    if (c->flags & CONN_DEAD)
        return 0;
    int32_t r;
    if (mode & RECV_COPY) {
        r = c->table->recv(c->table->slots, c->socket, *buffer, size);
    } else {
        if (c->read_position + c->held == POOL_BUFFER_BYTES)
            move_to_front(c);
        int32_t room = POOL_BUFFER_BYTES - (c->read_position + c->held);
        if (room == 0)   // a full buffer: the reader must consume first
            return c->held < size ? c->held : size;
        r = c->table->recv(c->table->slots, c->socket, c->buffer + c->read_position + c->held, room);
        *buffer = c->buffer + c->read_position;
    }
    if (r == NET_TLS_CUT) {
        c->flags |= CONN_CUT;   // an end all the same: the reader asks how it ended
        r = 0;
    }
    if (r == 0)
        c->flags |= CONN_DEAD;
    if (r >= 0) {
        slot->activity = ACTIVITY_RECEIVED;
        slot->activity_time = now();
    }
    if ((mode & RECV_COPY) || r < 0)
        return r;
    c->held += r;
    return c->held < size ? c->held : size;
}

int ConnPool_EndWasCut(const ConnPool *pool, int32_t n)
{
    if (n < 0 || n >= POOL_STREAM_SLOTS)
        return 0;
    const PoolConn *c = pool->slots[n].conn;
    return c && (c->flags & (CONN_DEAD | CONN_CUT)) == (CONN_DEAD | CONN_CUT);
}

void ConnPool_Consume(ConnPool *pool, int32_t n, int32_t count)
{
    StreamSlot *slot = slot_at(pool, n);
    if (!slot || !slot->conn || slot->recv_turn != 0 || count <= 0)
        return;
    PoolConn *c = slot->conn;
    if (count > c->held)
        count = c->held;
    c->held -= count;
    c->read_position += count;
    if (c->held == 0)
        c->read_position = 0;
    else if (c->read_position >= POOL_COMPACT_AT)
        move_to_front(c);
}

// ---------------------------------------------------------------- the idle check

int32_t ConnPool_CheckIdle(ConnPool *pool)
{
    int32_t result = POOL_NO_DEADLINE;
    uint32_t t = now();
    for (PoolConn &c : pool->conns) {
        if (!(c.flags & CONN_PERSISTENT) || c.users || !(c.flags & CONN_OPEN))
            continue;
        uint32_t idle = t - c.idle_since;
        if (c.keep_alive >= 0 && idle > (uint32_t)c.keep_alive) {
            close_conn(pool, &c, 0);
            continue;
        }
        int r = c.table->check_closed(c.table->slots, c.socket);
        if (r == NET_WAIT_NOTIFY) {
            if (c.keep_alive >= 0 && (int32_t)(c.keep_alive - idle) < result)
                result = (int32_t)(c.keep_alive - idle);
        } else if (r == NET_WOULD_BLOCK) {
            result = 0;
        } else if (r != 0) {
            c.flags |= CONN_DEAD;
            close_conn(pool, &c, 0);
        }
    }
    assert(ConnPool_Check(pool));
    return result;
}

// ---------------------------------------------------------------- life cycle

int SocketTable_Init(ConnPool *pool)
{
    Sock_InitSlots(&pool->sockets);
    Sock_FillTable(&pool->plain, &pool->sockets, 0);
    Sock_FillTable(&pool->tls, &pool->sockets, 1);
    for (PoolConn &c : pool->conns) {
        c.origin_host = 0;
        reset_conn(&c);
    }
    for (StreamSlot &s : pool->slots) {
        s.flags = 0;
        s.owner = 0;
        clear_slot(&s);
    }
    pool->connection_count = POOL_CONNECTIONS;
    pool->keep_alive_ceiling = -1;
    pool->pipeline_depth = POOL_PIPELINE_DEPTH;
    pool->flags = POOL_READY;
    return 1;
}

void ConnPool_CloseAll(ConnPool *pool)
{
    for (PoolConn &c : pool->conns)
        close_conn(pool, &c, 0);
    for (StreamSlot &s : pool->slots)
        clear_slot(&s);
}

// ---------------------------------------------------------------- header ends

int32_t Http_FindHeaderEnd(const char *text, int32_t length, int32_t from)
{
    // An end that ends at or after `from` starts at most 3 bytes before it.
    int32_t i = from > 3 ? from - 3 : 0;
    if (i == 0) {
        while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            i++;
    }
    for (; i < length; i++) {
        if (text[i] == '\r') {
            if (i + 1 < length && text[i + 1] == '\r')
                return i + 2;
            if (i + 3 < length && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n')
                return i + 4;
        } else if (text[i] == '\n' && i + 1 < length && text[i + 1] == '\n') {
            return i + 2;
        }
    }
    return -1;
}
