// refused_port.h: a loopback port that refuses connections, for tests of
// failed connects.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

// A socket bound to a free loopback port and never listening: connects to it
// are refused, and since it stays bound until the process ends, no other
// test's server can take the port meanwhile (a port bound and closed again
// can be). -1 when no port could be had.
inline int RefusedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || getsockname(fd, (sockaddr *)&a, &length) != 0) {
        close(fd);
        return -1;
    }
    return ntohs(a.sin_port);
}
