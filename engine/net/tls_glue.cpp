// tls_glue.cpp: the socket layer's SocketTls operations over the TLS client.
#include "engine/net/tls_glue.h"

#include <cstring>

#include "engine/net/http_relays.h"
#include "engine/net/socket.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/ssl_client.h"

namespace {

// A connection made through the table: the client's connection first (the
// table hands out its address), the chain copy beside it.
struct GlueConnection {
    SslConnection *tls;
    CertList *chain;        // made at the first facts read after the handshake
    bool asked;             // the server-certificate question was put to the user
};

// The live connections of the table, found by the client's connection.
// Sock slots bound the number in use; the table is four times that.
constexpr int32_t kGlueMax = SOCKET_SLOTS * 4;
GlueConnection g_live[kGlueMax];
void (*g_end_hook)(SslConnection *, void *);
void *g_end_data;

GlueConnection *find(SslConnection *c)
{
    for (GlueConnection &g : g_live)
        if (c && g.tls == c)
            return &g;
    return nullptr;
}

// The TLS client's codes are its own range of the status table; the socket
// layer sees network codes. These two functions translate at the border.

// A certificate reason the user may be asked about (the others refuse the
// chain outright).
bool asked_reason(int32_t r)
{
    return (r >= SSL_ERROR_CERT_CONSTRAINTS && r <= SSL_ERROR_CERT_REJECTED) || r == SSL_ERROR_CERT_WRONG_HOST;
}

// A TLS result as the socket layer reads it: "the socket would block"
// becomes NET_WAIT_NOTIFY, a certificate the user refused, or one refused
// outright, becomes the load status of its reason; a fatal alert the server
// sent becomes the code that names it (when the table has a row for it);
// everything else passes.
int32_t to_net(const SslConnection *c, int32_t r)
{
    if (r == SSL_ERROR_WOULD_BLOCK_SOCKET)
        return NET_WAIT_NOTIFY;
    if ((r >= SSL_ERROR_CERT_NAME_CONSTRAINTS && r <= SSL_ERROR_CERT_REJECTED) || r == SSL_ERROR_CERT_WRONG_HOST)
        return r - ST_SSL_BASE;
    if (c->major != 3)
        return r;   // SSL 2.0 has error codes, not alerts
    const int32_t alert = c->last_alert_description;
    if (r == SSL_ERROR_ALERT && alert >= 0 && Status_Row(ST_SSL_ALERT_BASE - alert))
        return ST_SSL_ALERT_BASE - alert;
    return r;
}

// Host socket results: bytes, 0 closed, -3/-2 would block, -1 failed; to
// the TLS client: bytes, 0, SSL_ERROR_WOULD_BLOCK_SOCKET, SSL_WOULD_BLOCK
// or -1.
int32_t receive(int32_t socket, uint8_t *buffer, int32_t length, void *)
{
    const HostSockets &h = HostSocketServices;
    if (!h.recv)
        return -1;
    int32_t n = h.recv(h.ctx, (HostSocket)socket, buffer, length);
    if (n >= 0)
        return n;
    if (n == NET_WAIT_NOTIFY)
        return SSL_ERROR_WOULD_BLOCK_SOCKET;
    return n == NET_WOULD_BLOCK ? SSL_WOULD_BLOCK : -1;
}

int32_t send(int32_t socket, const uint8_t *bytes, int32_t length, void *)
{
    const HostSockets &h = HostSocketServices;
    if (!h.send)
        return -1;
    int32_t n = h.send(h.ctx, (HostSocket)socket, bytes, length);
    if (n > 0)
        return n;
    return n == NET_WAIT_NOTIFY || n == NET_WOULD_BLOCK || n == 0 ? 0 : -1;
}

SslConnection *create(SslContext *x, const void *options, const char *host, int32_t length, int32_t port)
{
    if (!x || !host || length <= 0 || length > SSL_HOST_MAX || port <= 0 || port > 65535)
        return nullptr;
    GlueConnection *g = nullptr;
    for (GlueConnection &e : g_live)
        if (!e.tls && !g)
            g = &e;
    if (!g)
        return nullptr;
    char name[SSL_HOST_MAX + 1];
    std::memcpy(name, host, (size_t)length);
    name[length] = 0;
    if (std::strlen(name) != (size_t)length)
        return nullptr;     // a NUL inside the name
    // The versions are the context's (the engine's setting): a request's
    // own options never widen or lower them.
    (void)options;
    SslConnection *c = Ssl_NewConnection(x, 0, name, (uint32_t)port);
    if (!c)
        return nullptr;
    *g = GlueConnection{c, nullptr, false};
    return c;
}

void destroy(SslConnection *c)
{
    if (g_end_hook && c)
        g_end_hook(c, g_end_data);
    GlueConnection *g = find(c);
    if (g) {
        CertList_Free(g->chain);
        *g = GlueConnection{};
    }
    Ssl_FreeConnection(c);
}

void attach(SslConnection *c, HostSocket socket) { c->socket = (int32_t)socket; }

// A chain the user rejected ends the handshake with the rejection's own
// load status; one rejected without asking anyone (a certificate that
// failed, or one refused outright: a weak key or signature, a name outside
// its issuer's constraints) keeps the TLS client's code of its reason. While a
// question waits for the user nothing is polled: the answer wakes the
// engine, whose next pass steps the handshake again.
int step(SslConnection *c)
{
    int r = Ssl_Step(c);
    if (r == SSL_WOULD_BLOCK && (c->status & SSL_STATUS_WAITING_USER))
        return NET_WAIT_NOTIFY;
    if (asked_reason(r)) {
        GlueConnection *g = find(c);
        if (!g || !g->asked)
            return r;
    }
    return to_net(c, r);
}

// The end of the stream is a clean close only after the server's
// close_notify (SSL 2.0 has none: there the end is the close). Without it
// the read reports the cut end, which the reader of a body that the close
// delimits must not take for the body's end.
int32_t read(SslConnection *c, void *buffer, int32_t size)
{
    int32_t r = Ssl_Read(c, (uint8_t *)buffer, size);
    if (r == SSL_ERROR_CLOSED && c->major == 3 && !(c->status & SSL_STATUS_PEER_CLOSED))
        return NET_TLS_CUT;
    return to_net(c, r);
}

int32_t write(SslConnection *c, const void *bytes, int32_t length)
{
    return to_net(c, Ssl_Write(c, (const uint8_t *)bytes, length));
}

int poll_close(SslConnection *c)
{
    int32_t r = Ssl_PollClose(c);
    if (r == SSL_ERROR_PEER_CLOSED)
        return NET_PEER_CLOSED;
    if (r == SSL_WOULD_BLOCK || r == SSL_ERROR_WOULD_BLOCK_SOCKET)
        return to_net(c, r);
    return NET_FAILED;
}

// Everything runs on the engine's thread: nothing to bracket.
void lock(SslConnection *) {}
void unlock(SslConnection *) {}

// The server's chain as a list: its certificates in order, the flags the
// chain check found and the user accepted on the leaf. Null when a copy
// cannot be made.
CertList *chain_list(const SslConnection *c)
{
    const SslHandshake *h = c->handshake;
    if (!h || h->chain.count <= 0)
        return nullptr;
    CertList *list = CertList_New(CERT_LIST_SERVER);
    if (!list)
        return nullptr;
    for (int32_t i = 0; i < h->chain.count && i < SSL_CHAIN_MAX; i++) {
        if (CertList_AddDer(list, h->chain.der[i], h->chain.length[i], 0) < 0) {
            CertList_Free(list);
            return nullptr;
        }
    }
    CertList_AddVerification(list, 0, h->chain_flags);
    return list;
}

void facts(SslConnection *c, SslFacts *out)
{
    *out = SslFacts{};
    out->state = c->state;
    out->major = c->major;
    out->minor = c->minor;
    out->cipher = c->state == SSL_STATE_CONNECTED ? (int32_t)c->pending_suite : -1;
    // A close before the handshake completes is the server refusing it.
    if (c->state != SSL_STATE_CONNECTED)
        out->flags |= SSL_FLAG_CLOSE_IS_HANDSHAKE_FAILURE;
    GlueConnection *g = find(c);
    if (g && c->state == SSL_STATE_CONNECTED && !g->chain)
        g->chain = chain_list(c);
    out->chain = g ? g->chain : nullptr;
}

}  // namespace

void NetTls_Install()
{
    SocketTlsServices = SocketTls{create, destroy, attach, step, read, write, poll_close, lock, unlock, facts};
}

void NetTls_Uninstall() { SocketTlsServices = SocketTls{}; }

void NetTls_SetEndHook(void (*hook)(SslConnection *connection, void *data), void *data)
{
    g_end_hook = hook;
    g_end_data = hook ? data : nullptr;
}

void NetTls_UseContext(SocketSlots *slots, SslContext *context)
{
    if (context) {
        context->receive = receive;
        context->send = send;
        context->transport = nullptr;
    }
    slots->tls_context = context;
}

namespace {

CertList *server_list(const SslServerChain *chain)
{
    if (!chain || chain->count <= 0 || chain->count > SSL_CHAIN_MAX)
        return nullptr;
    CertList *list = CertList_New(CERT_LIST_SERVER);
    if (!list)
        return nullptr;
    for (int32_t i = 0; i < chain->count; i++) {
        if (CertList_AddDer(list, chain->der[i], chain->length[i], 0) < 0) {
            CertList_Free(list);
            return nullptr;
        }
    }
    return list;
}

CertListSet *client_set(const SslClientChainSet *set)
{
    if (!set || set->count < 0 || set->count > SSL_CLIENT_CHAINS_MAX)
        return nullptr;
    CertListSet *out = CertListSet_New();
    if (!out)
        return nullptr;
    for (int32_t k = 0; k < set->count; k++) {
        const SslClientChain &chain = set->chains[k];
        CertList *list = nullptr;
        bool ok = chain.count > 0 && chain.count <= SSL_CHAIN_MAX && (list = CertList_New(CERT_LIST_CLIENT));
        for (int32_t i = 0; ok && i < chain.count; i++)
            ok = CertList_AddDer(list, chain.der[i], chain.length[i], 0) >= 0;
        if (ok)
            CertList_AddVerification(list, 0, chain.verification);
        CertListSetEntry entry = {chain.verification, list};
        if (!ok || CertListSet_Add(out, &entry) < 0) {
            CertList_Free(list);
            CertListSet_Free(out);
            return nullptr;
        }
    }
    return out;
}

}  // namespace

int NetTls_ServerQuestion(SslConnection *connection, uint32_t flags, const SslServerChain *chain, void *library)
{
    if (!library)
        return 0;
    CertList *list = server_list(chain);
    if (!list)
        return 0;
    CertList_AddVerification(list, 0, flags);
    int posted = Http_RelayServerCertCheck(connection, flags, list, library);
    CertList_Free(list);
    if (GlueConnection *g = find(connection); g && posted)
        g->asked = true;
    return posted;
}

int NetTls_ClientQuestion(SslConnection *connection, const SslClientChainSet *set, void *library)
{
    if (!library)
        return 0;
    CertListSet *copy = client_set(set);
    if (!copy)
        return 0;
    int posted = Http_RelayClientCertRequest(connection, copy, library);
    CertListSet_Free(copy);
    return posted;
}

void NetTls_SetQuestions(SslContext *context, HttpLibrary *library)
{
    if (!context)
        return;
    context->server_question = library ? NetTls_ServerQuestion : nullptr;
    context->server_question_argument = library;
    context->client_question = library ? NetTls_ClientQuestion : nullptr;
    context->client_question_argument = library;
}
