// localhost.h: the check of tests that look up the name "localhost".
//
// Those tests need the system's resolver to answer it with 127.0.0.1 (an
// /etc/hosts line "127.0.0.1 localhost"); a machine without that line
// fails them with this message instead of a wrong address.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include <gtest/gtest.h>

inline ::testing::AssertionResult LocalhostResolves()
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    int error = getaddrinfo("localhost", nullptr, &hints, &found);
    bool loopback = error == 0 &&
                    std::memcmp(&((sockaddr_in *)found->ai_addr)->sin_addr, "\x7f\x00\x00\x01", 4) == 0;
    if (found)
        freeaddrinfo(found);
    if (loopback)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "this test needs the name localhost to resolve to 127.0.0.1, and on this machine it does not ("
           << (error ? gai_strerror(error) : "another address")
           << "): add the line \"127.0.0.1 localhost\" to /etc/hosts";
}
