// Reading a response's header block: an HttpStream against a loopback server
// thread that answers every request on a kept-alive connection with a header
// block of the given size (filler lines, then an empty body). The time per
// response should grow with the block's size in proportion, up to the
// largest block the stream accepts (HS_MAX_RESPONSE_TEXT).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "engine/net/connection_pool.h"
#include "engine/net/http_stream.h"
#include "engine/net/load_request.h"
#include "support/net_host.h"
#include "support/test_host.h"

namespace {

// A response whose header block is `size` bytes long, blank line included.
std::string Response(size_t size)
{
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
    for (int i = 0; head.size() + 4 < size; i++) {
        std::string line = "X-Filler-" + std::to_string(i) + ": ";
        size_t room = size - 4 - head.size() - line.size() - 2;
        line += std::string(room < 100 ? room : 100, 'f') + "\r\n";
        head += line;
    }
    return head + "\r\n";
}

// Answers each request (a head up to its blank line) with the response.
class Server {
public:
    explicit Server(const std::string &response) : response_(response)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, (sockaddr *)&address, sizeof address);
        listen(listener_, 4);
        socklen_t length = sizeof address;
        getsockname(listener_, (sockaddr *)&address, &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Server()
    {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    void Serve()
    {
        for (;;) {
            int conn = accept(listener_, nullptr, nullptr);
            if (conn < 0)
                return;
            int one = 1;
            setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::string held;
            char buffer[4096];
            for (ssize_t n; (n = recv(conn, buffer, sizeof buffer, 0)) > 0;) {
                held.append(buffer, (size_t)n);
                for (size_t end; (end = held.find("\r\n\r\n")) != std::string::npos;) {
                    held.erase(0, end + 4);
                    Answer(conn);
                }
            }
            close(conn);
        }
    }
    void Answer(int conn)
    {
        for (size_t sent = 0; sent < response_.size();) {
            ssize_t w = send(conn, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
            if (w <= 0)
                return;
            sent += (size_t)w;
        }
    }
    std::string response_;
    int listener_;
    int port_ = 0;
    std::thread thread_;
};

void BM_ReadHeaderBlock(benchmark::State &state)
{
    TestHostOptions host;
    host.main_block = 16 << 20;
    TestHost_Start(host);
    NetHost_Start();
    HttpLibrary *library = (HttpLibrary *)Heap_Alloc((int64_t)sizeof(HttpLibrary));
    Http_InitLibrary(library);
    Server server(Response((size_t)state.range(0)));
    std::string text = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    Atom url = Atom_Intern(text.data(), (int32_t)text.size(), 0);
    HeapHandle stream = HttpStream_Create(library);
    for (auto _ : state) {
        int32_t left, count;
        if (Http_BuildRequestHeaders(stream, METHOD_GET, url, 0, HS_HTTP_11, 0, 0, 0) != 0) {
            state.SkipWithError("compose");
            break;
        }
        // Waiting for the socket blocks in the test host's message loop, so
        // that the CPU time is the stream's work and not a spin.
        int r;
        while ((r = HttpStream_SendStep(stream, &left)) == HTTP_IN_PROGRESS || r == HTTP_WAITING) {
            if (r == HTTP_WAITING)
                NetHost_WaitNotify(100);
        }
        char buffer[64];
        while ((r = HttpStream_ReceiveStep(stream, buffer, sizeof buffer, &count, &left)) ==
                   HTTP_IN_PROGRESS ||
               r == HTTP_WAITING) {
            if (r == HTTP_WAITING)
                NetHost_WaitNotify(100);
        }
        if (r != HTTP_OK) {
            state.SkipWithError("receive");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    HttpStream_Destroy(stream);
    Atom_AddRef(url, -1);
    Http_FreeLibrary(library);
    Heap_Free(library);
    NetHost_Stop();
    TestHost_Stop();
}
// The search for the block's end as the stream runs it, a 2 KB piece at a
// time: from the new bytes only (argument 1), or over the whole text again
// after every piece (argument 0, for comparison).
void BM_FindHeaderEndInPieces(benchmark::State &state)
{
    std::string block = Response((size_t)state.range(0));
    int32_t length = (int32_t)block.size();
    bool from_new = state.range(1) != 0;
    for (auto _ : state) {
        int32_t end = -1;
        for (int32_t held = 0; end < 0 && held < length;) {
            int32_t before = held;
            held = held + 2048 < length ? held + 2048 : length;
            end = Http_FindHeaderEnd(block.data(), held, from_new ? before : 0);
        }
        benchmark::DoNotOptimize(end);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindHeaderEndInPieces)
    ->ArgsProduct({{64 << 10, 128 << 10, HS_MAX_RESPONSE_TEXT}, {1, 0}})
    ->Args({8 << 20, 1})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ReadHeaderBlock)->Arg(16 << 10)->Arg(64 << 10)->Arg(128 << 10)->Arg(HS_MAX_RESPONSE_TEXT)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
