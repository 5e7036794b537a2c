// socket.cpp: the socket slots and their plain and TLS operations.
//
// A slot holds a host socket (-1 when free) and, once TLS was started on
// it, the secure transport's connection; reads and writes go through that
// connection when there is one. Host answers and secure-transport codes
// are mapped here onto the transport's result codes (socket.h), so that
// the pool above sees one set of codes for both paths.
#include "engine/net/socket.h"

#include <cassert>

#include "engine/tls/pki/cert_list.h"

SocketTls SocketTlsServices;

static const HostSockets &host() { return HostSocketServices; }

// The slot of a valid index that holds a socket, or null.
static SocketSlot *open_slot(SocketSlots *slots, int32_t index)
{
    if (index < 0 || index >= SOCKET_SLOTS)
        return nullptr;
    SocketSlot *slot = &slots->slot[index];
    return slot->socket == -1 ? nullptr : slot;
}

static void close_host_socket(HostSocket socket)
{
    host().shutdown(host().ctx, socket);
    host().close(host().ctx, socket);
}

// ---------------------------------------------------------------- open, close, connect

// Buffer sizes are a wish; lingering must be off, or a close could wait.
static int configure_socket(HostSocket socket, int32_t *watched)
{
    const HostSockets &h = host();
    if (h.set_nonblocking(h.ctx, socket) != 0)
        return -1;
    if (h.set_option(h.ctx, socket, SOCKET_OPTION_LINGER_OFF, 0) != 0)
        return -1;
    (void)h.set_option(h.ctx, socket, SOCKET_OPTION_RECEIVE_BUFFER, SOCKET_BUFFER_BYTES);
    (void)h.set_option(h.ctx, socket, SOCKET_OPTION_SEND_BUFFER, SOCKET_BUFFER_BYTES);
    (void)h.set_option(h.ctx, socket, SOCKET_OPTION_NO_DELAY, 1);
    *watched = h.has_notify_window(h.ctx);
    if (*watched && h.watch(h.ctx, socket, SOCKET_EVENTS_ALL) != 0)
        return -1;
    return 0;
}

int Sock_Open(SocketSlots *slots, int32_t *index_out)
{
    int32_t index = 0;
    while (index < SOCKET_SLOTS && slots->slot[index].socket != -1)
        index++;
    if (index == SOCKET_SLOTS)
        return -1;
    HostSocket socket = host().create(host().ctx);
    if (socket == -1)
        return -1;
    int32_t watched = 0;
    if (configure_socket(socket, &watched) != 0) {
        host().close(host().ctx, socket);
        return -1;
    }
    slots->slot[index].socket = socket;
    slots->slot[index].tls = nullptr;
    slots->slot[index].watched = watched;
    *index_out = index;
    return 0;
}

void Sock_Close(SocketSlots *slots, int32_t index)
{
    if (index < 0 || index >= SOCKET_SLOTS)
        return;
    SocketSlot *slot = &slots->slot[index];
    if (slot->tls) {
        SocketTlsServices.destroy(slot->tls);
        slot->tls = nullptr;
    }
    if (slot->socket != -1) {
        close_host_socket(slot->socket);
        slot->socket = -1;
    }
}

int Sock_Connect(SocketSlots *slots, int32_t index, const uint8_t address[4], int32_t port)
{
    SocketSlot *slot = open_slot(slots, index);
    if (!slot)
        return -1;
    return host().connect(host().ctx, slot->socket, address, port);
}

int Sock_PollConnect(SocketSlots *slots, int32_t index)
{
    SocketSlot *slot = open_slot(slots, index);
    if (!slot)
        return -1;
    int ready = host().select(host().ctx, slot->socket, SOCKET_WRITABLE);
    if (ready == SOCKET_WRITABLE)
        return 0;
    if (ready != 0)
        return -1;
    // A watched socket was armed for its write notification when the
    // connect began: the engine sleeps until it comes instead of asking
    // again at once.
    return slot->watched ? NET_WAIT_NOTIFY : NET_WOULD_BLOCK;
}

// ---------------------------------------------------------------- reading and writing

static int32_t tls_read(SslConnection *tls, void *buffer, int32_t size)
{
    int32_t n = SocketTlsServices.read(tls, buffer, size);
    if (n >= 0)
        return n;
    switch (n) {
    case SSL_ERROR_CLOSED: return 0;
    case SSL_ERROR_READ: return NET_TCP_READ;
    case NET_TLS_CUT:
    case NET_NO_MEMORY:
    case NET_WAIT_NOTIFY:
    case NET_WOULD_BLOCK: return n;
    default: return n >= NET_TLS_ALERT_FIRST && n <= NET_TLS_ALERT_LAST ? n : NET_TLS_READ;
    }
}

static int32_t tls_write(SslConnection *tls, const void *bytes, int32_t length)
{
    int32_t n = SocketTlsServices.write(tls, bytes, length);
    if (n >= 0)
        return n;
    switch (n) {
    case SSL_ERROR_WRITE: return NET_TCP_WRITE;
    case NET_NO_MEMORY:
    case NET_WAIT_NOTIFY:
    case NET_WOULD_BLOCK: return n;
    default: return NET_TLS_WRITE;
    }
}

int32_t Sock_Recv(SocketSlots *slots, int32_t index, void *buffer, int32_t size)
{
    SocketSlot *slot = open_slot(slots, index);
    if (!slot)
        return -1;
    if (slot->tls)
        return tls_read(slot->tls, buffer, size);
    int32_t n = host().recv(host().ctx, slot->socket, buffer, size);
    if (n >= 0 || n == NET_WOULD_BLOCK || n == NET_WAIT_NOTIFY)
        return n;
    return NET_TCP_READ;
}

int32_t Sock_Send(SocketSlots *slots, int32_t index, const void *bytes, int32_t length)
{
    SocketSlot *slot = open_slot(slots, index);
    if (!slot)
        return -1;
    if (slot->tls)
        return tls_write(slot->tls, bytes, length);
    int32_t n = host().send(host().ctx, slot->socket, bytes, length);
    if (n >= 0 || n == NET_WOULD_BLOCK || n == NET_WAIT_NOTIFY)
        return n;
    return NET_TCP_WRITE;
}

int Sock_Wait(SocketSlots *slots, int32_t index, int mask)
{
    SocketSlot *slot = open_slot(slots, index);
    if (!slot)
        return -1;
    if (mask == 0)
        return 0;
    return host().select(host().ctx, slot->socket, mask);
}

// A plain connection reads one byte: nothing pending means quiet; a byte
// that arrived on an idle connection makes it unusable, since it cannot be
// given back.
int Sock_CheckClosed(SocketSlots *slots, int32_t index)
{
    SocketSlot *slot = open_slot(slots, index);
    if (!slot)
        return -1;
    if (slot->tls)
        return SocketTlsServices.poll_close(slot->tls);
    char byte;
    int32_t n = host().recv(host().ctx, slot->socket, &byte, 1);
    if (n == NET_WOULD_BLOCK || n == NET_WAIT_NOTIFY)
        return n;
    return n == 0 ? NET_PEER_CLOSED : -1;
}

int Sock_FlushTls(SocketSlots *slots, int32_t index)
{
    SocketSlot *slot = open_slot(slots, index);
    if (!slot)
        return -1;
    return slot->tls ? (int)tls_write(slot->tls, nullptr, 0) : 0;
}

// ---------------------------------------------------------------- TLS

int Sock_StartTls(SocketSlots *slots, int32_t index, const void *options, const char *host_name,
                  int32_t length, int32_t port)
{
    SocketSlot *slot = open_slot(slots, index);
    if (!slot || !slots->tls_context || !SocketTlsServices.create)
        return -1;
    SslConnection *tls = SocketTlsServices.create(slots->tls_context, options, host_name, length, port);
    if (!tls)
        return NET_NO_MEMORY;
    SocketTlsServices.attach(tls, slot->socket);
    if (slot->tls)
        SocketTlsServices.destroy(slot->tls);
    slot->tls = tls;
    return 0;
}

int Sock_TlsStep(SocketSlots *slots, int32_t index)
{
    SocketSlot *slot = open_slot(slots, index);
    if (!slot || !slot->tls)
        return -1;
    int r = SocketTlsServices.step(slot->tls);
    if (r >= 0)
        return r;
    switch (r) {
    case SSL_ERROR_RETRY: return NET_TLS_RETRY;
    case SSL_ERROR_CLOSED: {
        SslFacts facts = {};
        SocketTlsServices.facts(slot->tls, &facts);
        return (facts.flags & SSL_FLAG_CLOSE_IS_HANDSHAKE_FAILURE) ? (int)SSL_ERROR_CLOSED : (int)NET_TCP_READ;
    }
    case SSL_ERROR_WRITE: return NET_TCP_WRITE;
    case SSL_ERROR_READ: return NET_TCP_READ;
    case NET_WOULD_BLOCK:
    case NET_WAIT_NOTIFY:
    case NET_NO_MEMORY: return r;
    default:
        // A refused certificate's reason and the TLS client's own code stay
        // as they are: the load's error names what failed.
        if ((r >= NET_CERT_REJECTED_FIRST && r <= NET_CERT_REJECTED_LAST) ||
            (r >= NET_TLS_FIRST && r <= NET_TLS_LAST) || (r >= NET_TLS_ALERT_FIRST && r <= NET_TLS_ALERT_LAST))
            return r;
        return NET_TLS_HANDSHAKE;
    }
}

// The OR of the verification flags of a chain's certificates.
static uint32_t chain_verdicts(const CertList *chain)
{
    uint32_t verdicts = 0;
    CertListEntry entry;
    for (int32_t i = 0; CertList_GetEntry(chain, i, &entry); i++)
        verdicts |= entry.verification;
    return verdicts;
}

int Sock_TlsInfo(SocketSlots *slots, int32_t index, TlsInfo *info)
{
    if (index < 0 || index >= SOCKET_SLOTS)
        return -1;
    SslConnection *tls = slots->slot[index].tls;
    if (!tls) {
        info->mask = 0;
        return 0;
    }
    const SocketTls &t = SocketTlsServices;
    t.lock(tls);
    SslFacts facts = {};
    t.facts(tls, &facts);
    if (info->mask & TLS_INFO_VERSION) {
        info->major = facts.major;
        info->minor = facts.minor;
    }
    if (info->mask & TLS_INFO_CIPHER)
        info->cipher = facts.cipher;
    if (info->mask & TLS_INFO_CHAIN) {
        CertList *copy = nullptr;
        if (facts.state == SSL_STATE_CONNECTED && facts.chain)
            copy = CertList_Copy(facts.chain);
        CertList_Free(info->chain);
        info->chain = copy;
        if (copy)
            info->verdicts = chain_verdicts(copy);
        else
            info->mask &= ~(uint32_t)TLS_INFO_CHAIN;
    }
    t.unlock(tls);
    return 0;
}

void TlsInfo_Reset(TlsInfo *info, int keep_chain)
{
    info->mask = TLS_INFO_VERSION | TLS_INFO_CIPHER | TLS_INFO_CHAIN;
    info->major = 3;
    info->minor = 0;
    info->cipher = -1;
    info->verdicts = 0;
    if (!keep_chain) {
        CertList_Free(info->chain);
        info->chain = nullptr;
    }
}

// ---------------------------------------------------------------- tables

void Sock_InitSlots(SocketSlots *slots)
{
    for (SocketSlot &slot : slots->slot) {
        slot.socket = -1;
        slot.tls = nullptr;
    }
    slots->tls_context = nullptr;
}

void Sock_FillTable(SocketTable *table, SocketSlots *slots, int tls)
{
    *table = SocketTable{slots,        Sock_Open,        Sock_Close,      Sock_Connect,
                         Sock_PollConnect, Sock_Recv,    Sock_Send,       Sock_Wait,
                         Sock_CheckClosed, Sock_FlushTls, nullptr,        nullptr,
                         nullptr};
    if (tls) {
        table->start_tls = Sock_StartTls;
        table->tls_step = Sock_TlsStep;
        table->tls_info = Sock_TlsInfo;
    }
}
