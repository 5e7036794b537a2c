// http_relays.cpp: relays from the secure transport and the resolver to
// the HTTP library's hooks (see http_relays.h).
#include "engine/net/http_relays.h"

#include "engine/base/handle_heap.h"
#include "engine/base/list_pool.h"
#include "engine/net/http_library.h"
#include "engine/net/http_stream.h"

// The stream handle held by a list element of library->streams.
static HeapHandle stream_at(HttpLibrary *library, int32_t id)
{
    HeapHandle handle = nullptr;
    ListPool_GetData(&library->streams, id, &handle);
    return handle;
}

// Calls visit(stream) for every stream of the library, in creation order,
// with the stream locked; stops early when visit returns 1.
template <typename Visit>
static int for_each_stream(HttpLibrary *library, Visit visit)
{
    // Id 0 marks the end of the list, so an empty list skips the loop and returns 0.
    for (int32_t id = library->streams.head; id;) {
        // Fetched before the visit, because a visitor may run a hook; the walk then doesn't need
        // the current element again, though the next one must still be in the list.
        int32_t next = ListPool_Next(&library->streams, id);
        HeapHandle handle = stream_at(library, id);
        HttpStream *s = (HttpStream *)Heap_Lock(handle);
        int stop = visit(s);
        Heap_Unlock(handle);
        // Tested only after the unlock, so an early return leaves no stream locked.
        if (stop)
            return 1;
        id = next;
    }
    return 0;
}

int Http_OwnsSslConnection(HttpLibrary *library, const SslConnection *connection)
{
    ConnPool *pool = &library->pool;
    return for_each_stream(library, [&](HttpStream *s) {
        // The slot number indexes pool->slots below, so a stream with a number outside 0 to
        // POOL_STREAM_SLOTS - 1 is passed over.
        if (s->slot < 0 || s->slot >= POOL_STREAM_SLOTS)
            return 0;
        const StreamSlot &slot = pool->slots[s->slot];
        const PoolConn *conn = slot.conn;
        if (!(slot.flags & SLOT_IN_USE) || !conn)
            return 0;
        // Both bits must be set: with CONN_OPEN alone the masked value differs from the pair and
        // the stream is skipped.
        if ((conn->flags & (CONN_OPEN | CONN_TLS)) != (CONN_OPEN | CONN_TLS))
            return 0;
        if (conn->socket < 0 || conn->socket >= SOCKET_SLOTS)
            return 0;
        // Matches by pointer identity; a 1 ends the walk at the first owner.
        return pool->sockets.slot[conn->socket].tls == connection ? 1 : 0;
    });
}

int Http_RelayServerCertCheck(SslConnection *connection, uint32_t flags, CertList *chain, void *data)
{
    HttpLibrary *library = (HttpLibrary *)data;
    HttpServerCertHook hook = library->on_server_certificate;
    if (!hook.function || !Http_OwnsSslConnection(library, connection))
        return 0;
    // The ownership walk has finished by now, so this hook runs without a stream lock held by the
    // relay.
    return hook.function(connection, flags, chain, hook.data);
}

int Http_RelayClientCertRequest(SslConnection *connection, void *request, void *data)
{
    HttpLibrary *library = (HttpLibrary *)data;
    HttpClientCertHook hook = library->on_client_certificate;
    if (!hook.function || !Http_OwnsSslConnection(library, connection))
        return 0;
    return hook.function(connection, request, hook.data);
}

void Http_RelaySslConnectionEnd(SslConnection *connection, void *data)
{
    HttpLibrary *library = (HttpLibrary *)data;
    HttpTlsEndHook hook = library->on_tls_end;
    if (hook.function && Http_OwnsSslConnection(library, connection))
        (void)hook.function(connection, hook.data);
}

void Http_RelayResolverAnswer(HttpLibrary *library, int32_t request_number)
{
    // Copied once, so every match in this walk gets the same function and data, even if a call
    // replaces the library's hook.
    HttpReadyHook hook = library->on_address_ready;
    for_each_stream(library, [&](HttpStream *s) {
        // Runs inside the walk, with the matching stream locked. The hook isn't told which stream
        // matched: two streams waiting for request 7 cause two identical calls.
        if (s->resolver_request == request_number && hook.function)
            hook.function(hook.data);
        return 0;
    });
}
