// http_fuzz.cpp: reading HTTP responses, arriving in random pieces, with
// their transfer and content codings.
//
// Input: a seed byte for the piece sizes, a byte for the receive buffer
// size, then the bytes the server sends on the one connection. Two GET
// requests run in turn through one library, so that a kept-alive
// connection carries the second one over whatever the first left unread.
#include <algorithm>
#include <cstring>

#include "engine/net/http_library.h"
#include "engine/net/http_stream.h"
#include "engine/net/load_request.h"
#include "engine/net/resolver.h"
#include "fuzz_host.h"

namespace {

struct Peer {
    const uint8_t *data;
    size_t size, at;
    uint32_t seed;
    int sockets;   // created and not closed
};
Peer peer;

// The next piece size: 1 to 64 bytes, or the rest at once.
size_t piece()
{
    peer.seed = peer.seed * 1103515245u + 12345u;
    uint32_t r = (peer.seed >> 16) & 0xff;
    return r < 16 ? peer.size : 1 + r % 64;
}

HostSocket sock_create(void *) { return ++peer.sockets; }
int sock_ok(void *, HostSocket) { return 0; }
int sock_option(void *, HostSocket, int, int32_t) { return 0; }
int sock_window(void *) { return 0; }
int sock_watch(void *, HostSocket, uint32_t) { return 0; }
int sock_connect(void *, HostSocket, const uint8_t *, int32_t) { return 0; }
int32_t sock_recv(void *, HostSocket, void *buffer, int32_t size)
{
    size_t n = std::min({piece(), (size_t)size, peer.size - peer.at});
    std::memcpy(buffer, peer.data + peer.at, n);
    peer.at += n;
    return (int32_t)n;
}
int32_t sock_send(void *, HostSocket, const void *, int32_t length) { return length; }
int sock_select(void *, HostSocket, int mask) { return mask; }
void sock_shutdown(void *, HostSocket) {}
void sock_close(void *, HostSocket) { peer.sockets--; }

int dummy_thread;
void *thread_create(void *, ResolverState *) { return &dummy_thread; }
int thread_start(void *, void *, uint32_t) { return 1; }
void thread_priority(void *, void *, int) {}
void thread_nothing(void *, void *) {}
void nothing(void *) {}

void install_host()
{
    HostSocketServices = HostSockets{nullptr,      sock_create, sock_ok,      sock_option,
                                     sock_window,  sock_watch,  sock_connect, sock_recv,
                                     sock_send,    sock_select, sock_shutdown, sock_close};
    HostResolverServices = HostResolver{nullptr,        thread_create,  thread_start,
                                        thread_priority, thread_nothing, thread_nothing,
                                        nothing,        nothing};
}

// One request through its states; the response's body is dropped.
void fetch(HeapHandle stream, Atom url, int32_t buffer_size)
{
    if (Http_BuildRequestHeaders(stream, METHOD_GET, url, 0, HS_HTTP_11, HS_CACHE_NONE, 1, 0) != 0)
        return;
    static char buffer[4096];
    for (int steps = 0; steps < 100000; steps++) {
        int32_t count = 0, left = 0;
        HttpStream *s = (HttpStream *)Heap_Lock(stream);
        int16_t state = s->state;
        Heap_Unlock(stream);
        int r = state < HS_FIRST_BYTES ? HttpStream_SendStep(stream, &left)
                                       : HttpStream_ReceiveStep(stream, buffer, buffer_size, &count, &left);
        FUZZ_CHECK(count >= 0 && count <= buffer_size);
        if (state < HS_FIRST_BYTES && r == 0)
            continue;
        if (r != HTTP_IN_PROGRESS && r != HTTP_WAITING)
            break;
    }
    HttpStream_Close(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    install_host();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint32_t seed = in.Byte();
        int32_t buffer_size = 1 + (int32_t)in.Byte() * 16;
        peer = Peer{in.data, in.size, 0, seed, 0};
        HttpLibrary *library = (HttpLibrary *)Heap_Alloc((int64_t)sizeof(HttpLibrary));
        if (!library)
            return;
        if (Http_InitLibrary(library) != 1) {
            Heap_Free(library);
            return;
        }
        Atom first = Atom_Intern("http://127.0.0.1/a", 18, 0);
        Atom second = Atom_Intern("http://127.0.0.1/b", 18, 0);
        HeapHandle stream = HttpStream_Create(library);
        if (stream && first && second) {
            fetch(stream, first, buffer_size);
            fetch(stream, second, buffer_size);
        }
        HttpStream_Destroy(stream);
        Atom_AddRef(first, -1);
        Atom_AddRef(second, -1);
        Http_FreeLibrary(library);
        Heap_Free(library);
        FUZZ_CHECK(peer.sockets == 0);
    });
    return 0;
}
