// host_network_test.cpp: the engine's sockets behind the Qt host's socket
// watch: a refused connect is noticed and fails the first select after it.
#include <poll.h>

#include <gtest/gtest.h>

#include "engine/net/host_net.h"
#include "shell/host/host_network.h"
#include "shell/host/qt_wait.h"
#include "shell/host/stub_main_frame.h"
#include "shell/test_app.h"
#include "support/refused_port.h"

namespace {

const uint8_t LOOPBACK[4] = {127, 0, 0, 1};

// Whether the refusal has reached the socket (poll reports an error), up to
// 20 s: the kernel's state, seen without Qt.
bool refusal_arrived(intptr_t socket)
{
    pollfd p = {(int)socket, POLLOUT, 0};
    return poll(&p, 1, 20000) == 1 && (p.revents & POLLERR);
}

// The refusal is already there when the loop first looks at the watch (as on
// loopback, where it comes back within the connect call): the watch still
// posts a notice, and whichever direction the engine selects first fails,
// and stays failed.
TEST(HostNetwork, RefusedConnectIsNoticedAndFailsTheFirstSelect)
{
    TestApp();
    int port = RefusedPort();
    ASSERT_GT(port, 0);
    CStubMainFrame frame;
    HostNetwork_Install(&frame);
    const HostSockets &h = HostSocketServices;
    for (int mask : {(int)SOCKET_WRITABLE, (int)SOCKET_READABLE, SOCKET_READABLE | SOCKET_WRITABLE}) {
        SCOPED_TRACE(mask);
        HostSocket s = h.create(h.ctx);
        ASSERT_GE(s, 0);
        ASSERT_EQ(0, h.set_nonblocking(h.ctx, s));
        ASSERT_EQ(0, h.watch(h.ctx, s, SOCKET_EVENTS_ALL));
        int64_t before = frame.Notifications();
        int r = h.connect(h.ctx, s, LOOPBACK, port);
        if (r == -3) {
            ASSERT_TRUE(refusal_arrived(s));
            ASSERT_TRUE(RunUntil([&] { return frame.Notifications() > before; }));
            EXPECT_EQ(-1, h.select(h.ctx, s, mask));
            EXPECT_EQ(-1, h.select(h.ctx, s, SOCKET_READABLE | SOCKET_WRITABLE));
        } else {
            EXPECT_EQ(-1, r);
        }
        h.close(h.ctx, s);
    }
    EXPECT_EQ(0, HostNetwork_OpenSockets());
    HostNetwork_Remove();
}

}  // namespace
