// qvtls: connects the engine's TLS client to a server, prints what the
// handshake reached, then copies standard input to the connection and the
// connection to standard output.
//
//     qvtls [--allow tls1.2,tls1.1,tls1.0,ssl3,ssl2] [--accept|--reject] [--resume N] [--trust PATH]
//           HOST PORT [SERVERNAME]
//
// Prints "version", "suite" (registered name), "flags" (the chain flags
// the client's own chain verification found against a store whose system
// roots are the trust folder or PEM bundle PATH, or the system's bundle
// without --trust) and
// "resumed" (0 or 1); with --resume N it connects N more times first and
// prints the four lines for each. A chain with flags is put to the
// question ("asked" and its flags): --accept answers yes, --reject no;
// without either the chain is refused. Exits 0, or after "qvtls: error CODE
// (TEXT)" on standard error with the low byte of the code's absolute value.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/base/dates.h"
#include "engine/tls/ssl_client.h"
#include "support/test_host.h"

namespace {

int fail(const char *message)
{
    std::fprintf(stderr, "qvtls: %s\n", message);
    return 2;
}

int32_t socket_receive(int32_t socket, uint8_t *buffer, int32_t length, void *)
{
    ssize_t n = recv(socket, buffer, (size_t)length, MSG_DONTWAIT);
    if (n >= 0)
        return (int32_t)n;
    return errno == EAGAIN || errno == EWOULDBLOCK ? SSL_ERROR_WOULD_BLOCK_SOCKET : -1;
}

int32_t socket_send(int32_t socket, const uint8_t *bytes, int32_t length, void *)
{
    ssize_t n = send(socket, bytes, (size_t)length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
        return (int32_t)n;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

// Certificates are checked against the wall clock.
int wall_calendar(DateTime *now, void *)
{
    time_t t = time(nullptr);
    *now = {(int32_t)(t / 86400), (int32_t)(t % 86400) * 1000};
    return 1;
}

int answer = -1;  // 1 accept, 0 reject, -1 no question

// Prints the flags put to the question ("asked"), answered after the step.
int question(SslConnection *, uint32_t flags, const SslServerChain *, void *)
{
    std::printf("asked 0x%x\n", flags);
    return 1;
}

int connect_to(const char *host, const char *port)
{
    addrinfo hints = {}, *list = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, port, &hints, &list) != 0)
        return -1;
    int fd = -1;
    for (addrinfo *a = list; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    return fd;
}

bool wait_readable(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 30000) > 0;
}

const char *version_name(const SslConnection *c)
{
    static const char *names[4] = {"ssl3", "tls1.0", "tls1.1", "tls1.2"};
    if (c->major == 2)
        return "ssl2";
    return c->minor <= 3 ? names[c->minor] : "?";
}

// One connection: the handshake, the four lines, and with copy the data.
int32_t session(SslContext *x, uint32_t options, const char *name, const char *host, const char *port, bool copy)
{
    SslConnection *c = Ssl_NewConnection(x, options, name, (uint32_t)std::atoi(port));
    if (!c)
        return SSL_ERROR_NO_MEMORY;
    c->socket = connect_to(host, port);
    int32_t r = c->socket < 0 ? SSL_ERROR_RECEIVE : SSL_WOULD_BLOCK;
    while (r == SSL_WOULD_BLOCK || r == SSL_ERROR_WOULD_BLOCK_SOCKET) {
        r = Ssl_Step(c);
        if (r == SSL_WOULD_BLOCK && (c->status & SSL_STATUS_WAITING_USER))
            Ssl_ApplyCertVerdict(c, c->handshake->chain_flags & ~c->handshake->accepted_flags, answer == 1);
        else if (r == SSL_ERROR_WOULD_BLOCK_SOCKET && !wait_readable(c->socket))
            r = SSL_ERROR_TIME_LIMIT;
    }
    if (r == SSL_OK) {
        std::printf("version %s\nsuite %s\nflags 0x%x\nresumed %d\n", version_name(c),
                    SslSuite_Get(c->active_read.suite)->name, c->handshake->chain_flags, c->handshake->resumed);
        std::fflush(stdout);
    }
    bool input_open = true;
    while (r == SSL_OK && copy) {
        pollfd p[2] = {{c->socket, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, input_open ? 2 : 1, -1) < 0)
            break;
        if (p[0].revents) {
            uint8_t buffer[4096];
            int32_t n;
            // SSL_WOULD_BLOCK: a renegotiation the server asked for is
            // under way and the client speaks next (its hello, a question
            // about the new chain): read again, which runs the handshake's
            // next step, rather than wait for the server.
            while ((n = Ssl_Read(c, buffer, sizeof buffer)) > 0 || n == SSL_WOULD_BLOCK) {
                if (n > 0)
                    fwrite(buffer, 1, (size_t)n, stdout);
                else if (c->status & SSL_STATUS_WAITING_USER)
                    Ssl_ApplyCertVerdict(c, c->handshake->chain_flags & ~c->handshake->accepted_flags, answer == 1);
            }
            std::fflush(stdout);
            if (n == SSL_ERROR_CLOSED)
                break;
            if (n != SSL_WOULD_BLOCK && n != SSL_ERROR_WOULD_BLOCK_SOCKET) {
                r = n;
                break;
            }
        }
        if (input_open && p[1].revents) {
            char buffer[4096];
            ssize_t n = read(0, buffer, sizeof buffer);
            if (n <= 0) {
                input_open = false;
                while (Ssl_Write(c, nullptr, 0) == SSL_WOULD_BLOCK) {
                }
                continue;
            }
            for (ssize_t at = 0; at < n;) {
                int32_t w = Ssl_Write(c, (const uint8_t *)buffer + at, (int32_t)(n - at));
                if (w > 0)
                    at += w;
                else if (w != SSL_WOULD_BLOCK && w != SSL_ERROR_WOULD_BLOCK_SOCKET) {
                    r = w;
                    break;
                }
            }
        }
    }
    if (r == SSL_OK && !copy) {
        while (Ssl_Write(c, nullptr, 0) == SSL_WOULD_BLOCK) {
        }
    }
    if (c->socket >= 0)
        close(c->socket);
    Ssl_FreeConnection(c);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t options = 0;
    int resume = 0;
    const char *trust = nullptr;
    int k = 1;
    for (; k < argc && argv[k][0] == '-' && argv[k][1] == '-'; k++) {
        std::string a = argv[k];
        if (a == "--accept") {
            answer = 1;
        } else if (a == "--reject") {
            answer = 0;
        } else if (a == "--trust" && k + 1 < argc) {
            trust = argv[++k];
        } else if (a == "--resume" && k + 1 < argc) {
            resume = std::atoi(argv[++k]);
        } else if (a == "--allow" && k + 1 < argc) {
            std::string list = std::string(argv[++k]) + ",";
            for (size_t at = 0, end; (end = list.find(',', at)) != std::string::npos; at = end + 1) {
                std::string v = list.substr(at, end - at);
                if (v == "tls1.2")
                    options |= SSL_ALLOW_TLS12;
                else if (v == "tls1.1")
                    options |= SSL_ALLOW_TLS11;
                else if (v == "tls1.0")
                    options |= SSL_ALLOW_TLS10;
                else if (v == "ssl3")
                    options |= SSL_ALLOW_SSL3;
                else if (v == "ssl2")
                    options |= SSL_ALLOW_SSL2;
                else
                    return fail("unknown version (tls1.2, tls1.1, tls1.0, ssl3, ssl2)");
            }
        } else {
            return fail("usage: qvtls [--allow tls1.2,tls1.1,tls1.0,ssl3,ssl2] [--accept|--reject] [--resume N] [--trust PATH] HOST PORT "
                        "[SERVERNAME]");
        }
    }
    if (argc - k < 2 || argc - k > 3)
        return fail("usage: qvtls [--allow tls1.2,tls1.1,tls1.0,ssl3,ssl2] [--accept|--reject] [--resume N] [--trust PATH] HOST PORT "
                    "[SERVERNAME]");
    const char *host = argv[k], *port = argv[k + 1];
    const char *name = argc - k == 3 ? argv[k + 2] : host;
    if (!TestHost_Start())
        return fail("cannot start the engine heap");
    SslContext *x = Ssl_CreateContext((uint32_t)time(nullptr), nullptr, trust);
    if (!x) {
        TestHost_Stop();
        return fail("cannot make the context");
    }
    x->receive = socket_receive;
    x->send = socket_send;
    x->calendar = wall_calendar;
    if (answer >= 0)
        x->server_question = question;
    int32_t r = SSL_OK;
    for (int n = 0; n <= resume && r == SSL_OK; n++)
        r = session(x, options, name, host, port, n == resume);
    Ssl_FreeContext(x);
    TestHost_Stop();
    if (r != SSL_OK)
        std::fprintf(stderr, "qvtls: error %d (%s)\n", r, Status_Text(r));
    return r == SSL_OK ? 0 : (-r) & 0xff;
}
