// http_send.cpp: the sending states of an HttpStream and the send driver.
//
// States and what each one guarantees on leaving it:
//   2 composed       -> 3: the header block is finished (Content-Type,
//                      Content-Length of the body, blank line).
//   3 address        -> 5: `address` holds the peer (numeric host, the
//                      proxy's known address, the address cache), or -> 4
//                      with a resolver request pending.
//   4 resolving      -> 5: the answer is taken, cached for 10 seconds.
//   5 slot           -> 6: the stream owns a free pool slot.
//   6 attach         -> 7: the slot is bound to a connection (new, idle or
//                      pipelined).
//   7 connecting     -> 8 (https:) or 12: the TCP connection is up.
//   8 tunnel         -> 9: CONNECT sent; -> 10: TLS started; -> 12: a reused
//                      connection that is already secure.
//   9 proxy answer   -> 10: tunnel up, TLS started; -> 13: the proxy refused
//                      (its answer is read as this request's response).
//  10 handshake      -> 11 -> 12.
//  12 transmit       -> 13: the header block and the body went out, or the
//                      server answered early and the rest of the body is
//                      not sent (the connection is then not kept).
//  13 sent           -> 14: the pipeline's send turns moved up, the
//                      response fields are reset.
// A step that finds its slot marked for reconnection answers -7.
#include <cassert>

#include "engine/base/handle_heap.h"
#include "engine/base/host_clock.h"
#include "engine/base/list_pool.h"
#include "engine/base/strings.h"
#include "engine/net/header_values.h"
#include "engine/net/host_address.h"
#include "engine/net/http_stream_internal.h"
#include "engine/net/post_body.h"
#include "engine/net/resolver.h"

static ConnPool *pool_of(HttpStream *s) { return &s->library->pool; }

// ---------------------------------------------------------------- address and slot

static void take_address(HttpStream *s, const NetAddress *address)
{
    HttpLibrary *library = s->library;
    s->address = *address;
    if ((s->flags & HS_VIA_PROXY) && !(library->flags & HTTP_PROXY_ADDRESS_KNOWN)) {
        library->proxy_address = *address;
        library->flags |= HTTP_PROXY_ADDRESS_KNOWN;
    }
    s->state = HS_SLOT;
}

static int state_address(HttpStream *s)
{
    HttpLibrary *library = s->library;
    NetAddress address;
    Mem_Set(&address, 0, (int32_t)sizeof address);
    if ((s->flags & HS_VIA_PROXY) && (library->flags & HTTP_PROXY_ADDRESS_KNOWN)) {
        take_address(s, &library->proxy_address);
        return HTTP_IN_PROGRESS;
    }
    if (!s->connect_host || Atom_Length(s->connect_host) == 0)
        return HTTP_NAME_REFUSED;
    const char *name = (const char *)Heap_Lock(s->connect_host) + ATOM_TEXT_OFFSET;
    int32_t length = Atom_Length(s->connect_host);
    int known = Net_ParseHost(name, length, &address);
    int numeric = !known && Net_IsNumericName(name, length);
    Heap_Unlock(s->connect_host);
    if (numeric)
        return HTTP_NAME_REFUSED;   // the resolver would take it for an address
    if (!known)
        known = DnsCache_Lookup(library, s->connect_host, &address) == HTTP_OK;
    if (known) {
        take_address(s, &address);
        return HTTP_IN_PROGRESS;
    }
    name = (const char *)Heap_Lock(s->connect_host) + ATOM_TEXT_OFFSET;
    int32_t request = Resolver_Request(name, length);
    Heap_Unlock(s->connect_host);
    if (request >= 0) {
        s->resolver_request = request;
        s->state = HS_RESOLVING;
        return HTTP_IN_PROGRESS;
    }
    return request == -2 ? HTTP_WAITING : HTTP_NAME_REFUSED;
}

static int state_resolving(HttpStream *s)
{
    int32_t status = 0;
    uint8_t bytes[4];
    int r = Resolver_TakeResult(s->resolver_request, &status, bytes);
    if (r == 0)
        return HTTP_IN_PROGRESS;
    s->resolver_request = -1;
    if (r < 0)
        return HTTP_FAILED;  // the request is no longer the one in flight
    switch (status) {
    case 0: break;
    case RESOLVE_NOT_FOUND: return HTTP_HOST_NOT_FOUND;
    case -4: return HTTP_RESOLVE_TIMEOUT;
    case -2: case -3: return status;
    default: return HTTP_FAILED;
    }
    NetAddress address;
    Mem_Set(&address, 0, (int32_t)sizeof address);
    address.kind = 4;
    Mem_Copy(address.address, bytes, 4);
    int cached = DnsCache_Add(s->library, s->connect_host, &address, HTTP_RESOLVED_LIFETIME);
    take_address(s, &address);
    return cached == HTTP_NO_MEMORY ? HTTP_NO_MEMORY : HTTP_IN_PROGRESS;
}

static int state_slot(HttpStream *s)
{
    ConnPool *pool = pool_of(s);
    for (int32_t n = 0; n < POOL_STREAM_SLOTS; n++) {
        if (!(pool->slots[n].flags & SLOT_IN_USE)) {
            pool->slots[n].flags |= SLOT_IN_USE;
            pool->slots[n].owner = s->list_id;
            s->slot = n;
            s->state = HS_ATTACH;
            return HTTP_IN_PROGRESS;
        }
    }
    s->slot = -3;
    return HTTP_WAITING;
}

// ---------------------------------------------------------------- connecting

static int state_attach(HttpStream *s)
{
    ConnPool *pool = pool_of(s);
    int tls = s->scheme == 1;
    int r = ConnPool_Acquire(pool, s->slot, &s->address, s->connect_port,
                             (s->flags & HS_MAY_PIPELINE) != 0, tls,
                             tls && (s->flags & HS_VIA_PROXY), s->host, s->port);
    if (r == -2)
        return HTTP_WAITING;
    if (r != 0 && r != HTTP_WAITING)
        return r;
    PoolConn *c = hs_conn(s);
    if (c && !(c->flags & CONN_PERSISTENT))  // a connection opened anew
        s->library->conn_version[c - pool->conns] = -1;
    s->state = HS_CONNECTING;
    return r;
}

static int state_connecting(HttpStream *s)
{
    PoolConn *c = hs_conn(s);
    if (!c)
        return HTTP_CONNECTION_LOST;
    int r = c->table->poll_connect(c->table->slots, c->socket);
    if (r == -1)
        return HTTP_CONNECT;
    if (r < 0)
        return r;
    StreamSlot *slot = &pool_of(s)->slots[s->slot];
    slot->activity = ACTIVITY_NONE;
    slot->paused = 0;
    s->sent = 0;
    s->state = s->scheme == 1 ? HS_TUNNEL : HS_TRANSMIT;
    return HTTP_IN_PROGRESS;
}

static int start_tls(HttpStream *s)
{
    int r = ConnPool_StartTls(pool_of(s), s->slot, &s->tls_options);
    if (r != 0)
        return r;
    s->state = HS_HANDSHAKE;
    return HTTP_OK;
}

// A reused (kept-alive) connection already has its tunnel and its TLS.
static int state_tunnel(HttpStream *s)
{
    PoolConn *c = hs_conn(s);
    if (!c)
        return HTTP_CONNECTION_LOST;
    if (c->flags & CONN_PERSISTENT) {
        s->state = HS_TRANSMIT;
        return HTTP_IN_PROGRESS;
    }
    const char *text = s->connect_text ? (const char *)Heap_Lock(s->connect_text) : nullptr;
    int r = ConnPool_SendConnect(pool_of(s), s->slot, text, text ? Str_Length(text) : 0);
    if (text)
        Heap_Unlock(s->connect_text);
    if (r != 0)
        return r;
    if (c->tunnel_state == TUNNEL_READING) {
        s->state = HS_PROXY_ANSWER;
        return HTTP_IN_PROGRESS;
    }
    return c->tunnel_state == TUNNEL_UP ? start_tls(s) : HTTP_FAILED;
}

static int state_proxy_answer(HttpStream *s)
{
    int32_t header_length;
    const char *header;
    int r = ConnPool_ReadConnectReply(pool_of(s), s->slot, &header_length, &header);
    if (r != 0)
        return r;
    PoolConn *c = hs_conn(s);
    if (c->flags & (CONN_PROXY_AUTH | CONN_TUNNEL_REFUSED)) {
        s->state = HS_SENT;  // the proxy's answer is read as the response
        return HTTP_IN_PROGRESS;
    }
    return start_tls(s);
}

static int state_handshake(HttpStream *s)
{
    PoolConn *c = hs_conn(s);
    if (!c)
        return HTTP_CONNECTION_LOST;
    if (!(c->flags & CONN_PERSISTENT)) {
        if (!c->table->tls_step)
            return HTTP_FAILED;
        int r = c->table->tls_step(c->table->slots, c->socket);
        if (r < 0)
            return r;
    }
    s->state = HS_READY;
    return HTTP_IN_PROGRESS;
}

// ---------------------------------------------------------------- transmitting

// 1 when bytes that arrived while the body is sent are an interim "100"
// answer: after "HTTP", a complete line whose first word is followed by
// blanks and the three digits 100. Anything else is an early answer.
static int interim_continue(const char *p, int32_t n)
{
    int32_t at = 0;
    while (at + 4 <= n && !Str_StartsWithNoCase(p + at, n - at, "HTTP", 4))
        at++;
    if (at + 4 > n)
        return 0;
    int32_t end = at;
    while (end < n && p[end] != '\r' && p[end] != '\n')
        end++;
    if (end == n)
        return 0;
    int32_t i = at;
    while (i < end && p[i] != ' ' && p[i] != '\t')
        i++;
    if (i == end)
        return 0;
    while (i < end && (p[i] == ' ' || p[i] == '\t'))
        i++;
    int64_t value;
    return end - i >= 3 && Http_ParseDecimal(p + i, 3, &value) && value == 100;
}

// One piece of the body: fill the reader, look whether the server has
// answered, send what waits.
static int send_body_piece(HttpStream *s)
{
    ConnPool *pool = pool_of(s);
    PostBodyReader *reader = s->body_reader;
    int r = PostBodyReader_Fill(reader);
    if (r != 0 && r != HTTP_IN_PROGRESS)
        return r;
    if (reader->waiting == 0) {
        s->state = HS_SENT;
        return HTTP_IN_PROGRESS;
    }
    char *seen = nullptr;
    int32_t n = ConnPool_Recv(pool, s->slot, &seen, HS_PEEK_BYTES, 0);
    if (n > 0 && !interim_continue(seen, n)) {
        s->flags |= HS_BODY_CUT;
        s->state = HS_SENT;
        return HTTP_IN_PROGRESS;
    }
    if (n < 0 && n != HTTP_IN_PROGRESS && n != HTTP_WAITING)
        return n;
    int32_t sent =
        ConnPool_Send(pool, s->slot, reader->buffer + reader->read_offset, reader->waiting);
    if (sent < 1)
        return sent;
    s->sent += sent;
    reader->waiting -= sent;
    reader->read_offset += sent;
    if (reader->waiting <= sent) {
        Mem_Move(reader->buffer, reader->buffer + reader->read_offset, reader->waiting);
        reader->read_offset = 0;
    }
    return HTTP_IN_PROGRESS;
}

// The stream queued on the connection with the given send turn whose
// request waits whole and alone (no body), or 0.
static HeapHandle waiting_request(HttpStream *s, const PoolConn *c, int16_t turn)
{
    ConnPool *pool = pool_of(s);
    for (const StreamSlot &slot : pool->slots) {
        if (slot.conn != c || slot.send_turn != turn || !(slot.flags & SLOT_PIPELINE_PENDING) || !slot.owner)
            continue;
        HeapHandle handle = nullptr;
        ListPool_GetData(&s->library->streams, slot.owner, &handle);
        const HttpStream *next = (const HttpStream *)Heap_Lock(handle);
        int waiting = next->state == HS_TRANSMIT && next->sent == 0 && !next->body_reader &&
                      next->request_length > 0;
        Heap_Unlock(handle);
        return waiting ? handle : nullptr;
    }
    return nullptr;
}

// Sends the stream's whole request text (nothing of it sent yet) at its
// send turn on a pipelined connection, together with the requests queued
// behind it that wait whole (up to HS_BATCH_BYTES in all): one write, so
// that the server reads them at once and can answer them together. Those
// get their share of what went out; each moves on at its own turn. The
// bytes of this stream's own text that went out, or the send's code.
static int32_t send_batch(HttpStream *s, const char *text)
{
    ConnPool *pool = pool_of(s);
    const StreamSlot *own = &pool->slots[s->slot];
    const PoolConn *c = own->conn;
    HeapHandle queued[POOL_PIPELINE_DEPTH];
    int count = 0;
    int32_t length = s->request_length;
    char batch[HS_BATCH_BYTES];
    if (c && (c->flags & CONN_PIPELINED) && own->send_turn == 0 && length <= HS_BATCH_BYTES) {
        Mem_Copy(batch, text, length);
        while (count < POOL_PIPELINE_DEPTH) {
            HeapHandle handle = waiting_request(s, c, (int16_t)(count + 1));
            if (!handle)
                break;
            HttpStream *next = (HttpStream *)Heap_Lock(handle);
            int fits = length + (int64_t)next->request_length <= HS_BATCH_BYTES;
            if (fits) {
                Mem_Copy(batch + length, Heap_Lock(next->request_text), next->request_length);
                Heap_Unlock(next->request_text);
                length += next->request_length;
                queued[count++] = handle;
            }
            Heap_Unlock(handle);
            if (!fits)
                break;
        }
    }
    if (count == 0)
        return ConnPool_Send(pool, s->slot, text, s->request_length);
    int32_t sent = ConnPool_Send(pool, s->slot, batch, length);
    int32_t rest = sent - s->request_length;
    for (int i = 0; i < count && rest > 0; i++) {
        HttpStream *next = (HttpStream *)Heap_Lock(queued[i]);
        next->sent = rest < next->request_length ? rest : next->request_length;
        rest -= next->sent;
        StreamSlot *slot = &pool->slots[next->slot];
        slot->flags &= ~SLOT_PIPELINE_PENDING;
        slot->activity = ACTIVITY_SENT;
        slot->activity_time = GetTickCount();
        Heap_Unlock(queued[i]);
    }
    return sent > s->request_length ? s->request_length : sent;
}

static int state_transmit(HttpStream *s)
{
    if (s->sent < s->request_length) {
        const char *text = (const char *)Heap_Lock(s->request_text);
        int32_t r = 1;
        while (s->sent < s->request_length && r >= 1) {
            r = s->sent == 0 && !s->body_reader
                    ? send_batch(s, text)
                    : ConnPool_Send(pool_of(s), s->slot, text + s->sent, s->request_length - s->sent);
            if (r >= 1)
                s->sent += r;
        }
        Heap_Unlock(s->request_text);
        if (r < 1)
            return r;
    }
    // A request that went out with the one ahead of it finishes at its own
    // turn, so that the pipeline's turns move in order.
    if (pool_of(s)->slots[s->slot].send_turn > 0)
        return HTTP_WAITING;
    if (!s->body_reader) {
        s->state = HS_SENT;
        return HTTP_IN_PROGRESS;
    }
    return send_body_piece(s);
}

// An early answer leaves the server waiting for body bytes that never come:
// the connection cannot carry another request.
static int state_sent(HttpStream *s)
{
    ConnPool *pool = pool_of(s);
    ConnPool_FinishSend(pool, s->slot);
    if (s->flags & HS_BODY_CUT)
        ConnPool_SetKeepAlive(pool, s->slot, 0, -1, -1);
    hs_reset_response(s);
    s->state = HS_FIRST_BYTES;
    return HTTP_OK;
}

int hs_send_state(HttpStream *s)
{
    if (s->slot >= 0 && s->state >= HS_CONNECTING &&
        (pool_of(s)->slots[s->slot].flags & SLOT_RECONNECT))
        return HTTP_CONNECTION_LOST;
    switch (s->state) {
    case HS_COMPOSED: return hs_finish_headers(s);
    case HS_ADDRESS: return state_address(s);
    case HS_RESOLVING: return state_resolving(s);
    case HS_SLOT: return state_slot(s);
    case HS_ATTACH: return state_attach(s);
    case HS_CONNECTING: return state_connecting(s);
    case HS_TUNNEL: return state_tunnel(s);
    case HS_PROXY_ANSWER: return state_proxy_answer(s);
    case HS_HANDSHAKE: return state_handshake(s);
    case HS_READY: s->state = HS_TRANSMIT; return HTTP_IN_PROGRESS;
    case HS_TRANSMIT: return state_transmit(s);
    case HS_SENT: return state_sent(s);
    default: return HTTP_FAILED;
    }
}

// ---------------------------------------------------------------- the driver

// What a failed step turns into: an automatic restart where it is safe, or
// the code itself. A server that hangs up on the TLS hello fails the load
// with its own code: trying again with older protocol versions would let
// anyone on the path force them.
static int after_send(HttpStream *s, int r)
{
    if (r == HTTP_TLS_RETRY)
        return HTTP_TLS_HUNG_UP;
    if (r == HTTP_CONNECTION_LOST && hs_may_restart(s, 1)) {
        s->restarts++;
        hs_restart(s);
        return HTTP_IN_PROGRESS;
    }
    if (r == HTTP_WRITE) {
        PoolConn *c = hs_conn(s);
        if (c && (c->flags & CONN_PERSISTENT) && s->retries++ < HS_MAX_RETRIES &&
            hs_may_restart(s, 0)) {
            hs_restart(s);
            return HTTP_IN_PROGRESS;
        }
    }
    if (r == HTTP_OK && s->state != HS_FIRST_BYTES)
        return HTTP_IN_PROGRESS;
    return r;
}

int HttpStream_SendStep(HeapHandle handle, int32_t *time_left_out)
{
    HttpStream *s = (HttpStream *)Heap_Lock(handle);
    assert(hs_valid(s));
    int32_t left = HS_NO_DEADLINE;
    int r = HTTP_OK, at_handshake = 0;
    while (s->state >= HS_COMPOSED && s->state <= HS_SENT) {
        r = hs_check_timeout(s, &left);
        if (r != 0)
            break;
        int16_t before = s->state;
        r = hs_send_state(s);
        if (r == HTTP_OK || r == HTTP_IN_PROGRESS || r == HTTP_WAITING) {
            int t = hs_check_timeout(s, &left);
            if (t != 0)
                r = t;
        }
        if (s->state == before || r != HTTP_IN_PROGRESS) {
            if (s->state != before)
                hs_event(handle, s, s->state);
            at_handshake = s->state != before && s->state == HS_HANDSHAKE;
            break;
        }
        hs_event(handle, s, s->state);
        if (s->state == HS_HANDSHAKE) {
            at_handshake = 1;
            break;
        }
        if (s->state == HS_READY)
            break;
    }
    if (!at_handshake)
        r = after_send(s, r);
    assert(hs_valid(s));
    *time_left_out = left;
    Heap_Unlock(handle);
    return r;
}
