// engine_socket.cpp: the engine's sockets on POSIX calls (poll with a zero time-out).
#include "port/engine_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/net/host_net.h"

intptr_t EngineSocket_Create()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? -1 : fd;
}

int EngineSocket_SetNonblocking(intptr_t socket)
{
    int flags = fcntl((int)socket, F_GETFL);
    return flags >= 0 && fcntl((int)socket, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

int EngineSocket_SetOption(intptr_t socket, int option, int32_t value)
{
    int fd = (int)socket;
    switch (option) {
    case SOCKET_OPTION_LINGER_OFF: {
        struct linger off = {0, 0};
        return setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off) == 0 ? 0 : -1;
    }
    case SOCKET_OPTION_RECEIVE_BUFFER:
    case SOCKET_OPTION_SEND_BUFFER: {
        // A size is a floor: a buffer that is already as large stays, so
        // that the kernel keeps tuning it (a set size would fix it and cap
        // a fast transfer at what that window allows).
        int name = option == SOCKET_OPTION_RECEIVE_BUFFER ? SO_RCVBUF : SO_SNDBUF;
        int current = 0;
        socklen_t length = sizeof current;
        if (getsockopt(fd, SOL_SOCKET, name, &current, &length) == 0 && current >= value)
            return 0;
        return setsockopt(fd, SOL_SOCKET, name, &value, sizeof value) == 0 ? 0 : -1;
    }
    case SOCKET_OPTION_NO_DELAY:
        return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0 ? 0 : -1;
    }
    return -1;
}

int EngineSocket_Connect(intptr_t socket, const uint8_t address[4], int32_t port, int would_block)
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    std::memcpy(&to.sin_addr, address, 4);
    if (::connect((int)socket, (const sockaddr *)&to, sizeof to) == 0)
        return 0;
    return errno == EINPROGRESS || errno == EINTR ? would_block : -1;
}

// Acknowledges what arrived at once. Linux delays an acknowledgement up to
// 40 ms while the client has nothing to send, and a server that holds a
// small reply back until its last one is acknowledged (Nagle's rule, as
// nginx does with tcp_nopush) then waits for it: a pipelined response
// stalls. The option lasts until the stack's next delayed acknowledgement,
// so it is set again after every receive.
static void quick_ack(int fd)
{
    int one = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

int32_t EngineSocket_Recv(intptr_t socket, void *buffer, int32_t count, int would_block)
{
    if (count < 0)
        return -1;
    for (;;) {
        ssize_t n = ::recv((int)socket, buffer, (size_t)count, 0);
        if (n > 0)
            quick_ack((int)socket);
        if (n >= 0)
            return (int32_t)n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? would_block : -1;
    }
}

int32_t EngineSocket_Send(intptr_t socket, const void *bytes, int32_t count, int would_block)
{
    if (count < 0)
        return -1;
    for (;;) {
        ssize_t n = ::send((int)socket, bytes, (size_t)count, MSG_NOSIGNAL);
        if (n >= 0)
            return (int32_t)n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? would_block : -1;
    }
}

static int pending_error(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

static int select_once(intptr_t socket, int what)
{
    int mask = what == 1 || what == 2 ? what : SOCKET_READABLE | SOCKET_WRITABLE;
    pollfd p = {(int)socket, 0, 0};
    if (mask & SOCKET_READABLE)
        p.events |= POLLIN;
    if (mask & SOCKET_WRITABLE)
        p.events |= POLLOUT;
    int n;
    do
        n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return n < 0 ? -1 : 0;
    if ((p.revents & (POLLERR | POLLNVAL | POLLOUT)) && pending_error((int)socket) != 0)
        return -1;
    if (p.revents & POLLNVAL)
        return -1;
    int ready = 0;
    if ((mask & SOCKET_READABLE) && (p.revents & (POLLIN | POLLHUP)))
        ready |= SOCKET_READABLE;
    if ((mask & SOCKET_WRITABLE) && (p.revents & POLLOUT))
        ready |= SOCKET_WRITABLE;
    return ready;
}

int EngineSocket_Select(intptr_t socket, int what, bool *failed)
{
    if (failed && *failed)
        return -1;
    int ready = select_once(socket, what);
    if (ready < 0 && failed)
        *failed = true;
    return ready;
}

void EngineSocket_Shutdown(intptr_t socket) { ::shutdown((int)socket, SHUT_RDWR); }

void EngineSocket_Close(intptr_t socket) { ::close((int)socket); }
