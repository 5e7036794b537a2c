// stalled_port.h: a loopback port where connects stall, for tests of a
// connect that never finishes.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

// A listener that never accepts, with a backlog of 0 and its accept queue
// filled by connections of its own: the kernel drops every further SYN, so
// a connect to the port stays in progress. The sockets stay open until the
// process ends. The port, or -1 when none could be made.
inline int StalledPort()
{
    static std::vector<int> held;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        return -1;
    held.push_back(listener);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(listener, (sockaddr *)&a, sizeof a) != 0 || listen(listener, 0) != 0 ||
        getsockname(listener, (sockaddr *)&a, &length) != 0)
        return -1;
    // Fill the queue: each connect that completes takes a place in it; the
    // first one still in progress after a while shows that it is full.
    for (int fillers = 0; fillers < 8; fillers++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, (sockaddr *)&a, sizeof a) == 0) {
            held.push_back(fd);
            continue;
        }
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 500) == 0) {
            close(fd);
            return ntohs(a.sin_port);
        }
        held.push_back(fd);
    }
    return -1;
}
