// socket_test.cpp: socket slots against loopback servers, failure paths and the TLS mappings.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "engine/net/socket.h"
#include "engine/tls/pki/cert_list.h"
#include "support/core_host.h"
#include "support/net_host.h"
#include "support/stalled_port.h"
#include "support/test_host.h"

namespace {

const uint8_t kLoopback[4] = {127, 0, 0, 1};

class SocketTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
        Sock_InitSlots(&slots);
    }
    void TearDown() override
    {
        for (int i = 0; i < SOCKET_SLOTS; i++)
            Sock_Close(&slots, i);
        EXPECT_EQ(0, NetHost_OpenSockets());
        for (LoopbackServer *s : {&server, &http})
            LoopbackServer_Stop(s);
        NetHost_Stop();
        EngineTest::TearDown();
    }
    void start_recording_server()
    {
        ASSERT_TRUE(LoopbackServer_Start(&server, {NetHost_ServerScript("recording_server.py")}));
    }
    // Opens a slot and connects it to the port; the slot index.
    int32_t connect_to(int port)
    {
        int32_t index = -1;
        EXPECT_EQ(0, Sock_Open(&slots, &index));
        int r = Sock_Connect(&slots, index, kLoopback, port);
        EXPECT_TRUE(r == 0 || r == NET_WAIT_NOTIFY || r == NET_WOULD_BLOCK) << r;
        EXPECT_TRUE(NetHost_RunUntil([&] { int p = Sock_PollConnect(&slots, index); return p != NET_WOULD_BLOCK && p != NET_WAIT_NOTIFY; },
                                     5000));
        EXPECT_EQ(0, Sock_PollConnect(&slots, index));
        return index;
    }
    void send_all(int32_t index, const std::string &text)
    {
        size_t done = 0;
        ASSERT_TRUE(NetHost_RunUntil(
            [&] {
                int32_t n = Sock_Send(&slots, index, text.data() + done, (int32_t)(text.size() - done));
                EXPECT_TRUE(n >= 0 || n == NET_WAIT_NOTIFY || n == NET_WOULD_BLOCK) << n;
                if (n > 0)
                    done += (size_t)n;
                return done == text.size();
            },
            5000));
    }
    // Reads until the peer closes; what was read.
    std::string receive_all(int32_t index)
    {
        std::string got;
        EXPECT_TRUE(NetHost_RunUntil(
            [&] {
                char buffer[4096];
                int32_t n;
                while ((n = Sock_Recv(&slots, index, buffer, sizeof buffer)) > 0)
                    got.append(buffer, (size_t)n);
                EXPECT_TRUE(n == 0 || n == NET_WAIT_NOTIFY || n == NET_WOULD_BLOCK) << n;
                return n == 0;
            },
            5000));
        return got;
    }
    // Reads one response with a Content-Length and not a byte more.
    std::string receive_response(int32_t index)
    {
        std::string got;
        size_t want = SIZE_MAX;
        EXPECT_TRUE(NetHost_RunUntil(
            [&] {
                for (;;) {
                    if (want == SIZE_MAX && got.size() >= 4 && got.compare(got.size() - 4, 4, "\r\n\r\n") == 0) {
                        size_t at = got.find("Content-Length: ");
                        want = got.size() + (at == std::string::npos ? 0 : std::stoul(got.substr(at + 16)));
                    }
                    if (got.size() == want)
                        return true;
                    char buffer[4096];
                    int32_t room = want == SIZE_MAX ? 1 : (int32_t)(want - got.size());
                    int32_t n = Sock_Recv(&slots, index, buffer, room);
                    if (n <= 0)
                        return false;
                    got.append(buffer, (size_t)n);
                }
            },
            5000));
        return got;
    }
    SocketSlots slots;
    LoopbackServer server, http;
};

TEST_F(SocketTest, FourSlotsEachConfiguredAndRegistered)
{
    int32_t index[SOCKET_SLOTS];
    for (int i = 0; i < SOCKET_SLOTS; i++) {
        ASSERT_EQ(0, Sock_Open(&slots, &index[i]));
        EXPECT_EQ(i, index[i]);
    }
    int32_t fifth = -7;
    EXPECT_EQ(-1, Sock_Open(&slots, &fifth));
    EXPECT_EQ(-7, fifth);
    EXPECT_EQ(SOCKET_SLOTS, NetHost_OpenSockets());

    // The kernel is the oracle for what the socket was set to.
    int fd = (int)slots.slot[2].socket;
    EXPECT_EQ(SOCKET_EVENTS_ALL, NetHost_WatchedEvents(fd));
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    int value = 0;
    socklen_t size = sizeof value;
    ASSERT_EQ(0, getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size));
    EXPECT_NE(0, value);
    ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &size));
    EXPECT_GE(value, SOCKET_BUFFER_BYTES);
    ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &value, &size));
    EXPECT_GE(value, SOCKET_BUFFER_BYTES);
    struct linger lg = {1, 1};
    size = sizeof lg;
    ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &size));
    EXPECT_EQ(0, lg.l_onoff);

    Sock_Close(&slots, 1);
    EXPECT_EQ(-1, slots.slot[1].socket);
    ASSERT_EQ(0, Sock_Open(&slots, &fifth));
    EXPECT_EQ(1, fifth);
}

TEST_F(SocketTest, OpenFailuresLeaveNothingOpen)
{
    struct Case {
        NetHostCall call;
        int result;         // of Sock_Open
    } cases[] = {
        {NETCALL_CREATE, -1}, {NETCALL_NONBLOCKING, -1}, {NETCALL_LINGER, -1},
        {NETCALL_BUFFERS, 0},  // buffer sizes are only a wish
        {NETCALL_NO_DELAY, 0}, {NETCALL_WATCH, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        NetHost_Start();
        NetHost_FailCall(c.call, 0);
        int32_t index = -1;
        EXPECT_EQ(c.result, Sock_Open(&slots, &index));
        EXPECT_EQ(c.result == 0 ? 1 : 0, NetHost_OpenSockets());
        EXPECT_EQ(c.result == 0 ? 0 : -1, index);
        Sock_Close(&slots, index);
        Sock_InitSlots(&slots);
    }
}

TEST_F(SocketTest, WithoutNetworkWindowNothingIsRegistered)
{
    NetHost_SetNotifyWindow(false);
    int32_t index;
    ASSERT_EQ(0, Sock_Open(&slots, &index));
    EXPECT_EQ(0, NetHost_CallCount(NETCALL_WATCH));
    EXPECT_EQ(0u, NetHost_WatchedEvents(slots.slot[index].socket));
}

TEST_F(SocketTest, FetchesAFileFromHttpServer)
{
    std::string dir = TestHost_TempDir();
    std::string body(100000, 'x');
    for (size_t i = 0; i < body.size(); i++)
        body[i] = (char)('a' + i % 26);
    std::ofstream(dir + "/page.txt", std::ios::binary) << body;
    ASSERT_TRUE(LoopbackServer_Start(
        &http, {"-m", "http.server", "--bind", "127.0.0.1", "--directory", dir, "0"}));

    for (bool window : {true, false}) {
        SCOPED_TRACE(window);
        NetHost_SetNotifyWindow(window);
        int32_t index = connect_to(http.port);
        send_all(index, "GET /page.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        // With a notification window the answer is announced: wait for
        // that, since the reads below may find it all there without one.
        if (window)
            EXPECT_TRUE(NetHost_RunUntil([] { return NetHost_Notifications() > 0; }, 5000));
        std::string response = receive_all(index);
        ASSERT_NE(std::string::npos, response.find("\r\n\r\n"));
        EXPECT_EQ(0u, response.find("HTTP/1.0 200"));
        EXPECT_EQ(body, response.substr(response.find("\r\n\r\n") + 4));
        char byte;
        EXPECT_EQ(0, Sock_Recv(&slots, index, &byte, 1));   // closed stays closed
        Sock_Close(&slots, index);
    }
    EXPECT_GT(NetHost_Notifications(), 0);
}

TEST_F(SocketTest, RefusedConnectIsReportedByPoll)
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(probe, (sockaddr *)&at, sizeof at));
    socklen_t length = sizeof at;
    ASSERT_EQ(0, getsockname(probe, (sockaddr *)&at, &length));
    close(probe);   // nothing listens on that port now

    int32_t index;
    ASSERT_EQ(0, Sock_Open(&slots, &index));
    int r = Sock_Connect(&slots, index, kLoopback, ntohs(at.sin_port));
    if (r != -1) {
        EXPECT_EQ(NET_WAIT_NOTIFY, r);
        EXPECT_TRUE(NetHost_RunUntil([&] { int p = Sock_PollConnect(&slots, index); return p != NET_WOULD_BLOCK && p != NET_WAIT_NOTIFY; },
                                     5000));
        EXPECT_EQ(-1, Sock_PollConnect(&slots, index));
    }
    NetHost_FailCall(NETCALL_CONNECT, 0);
    EXPECT_EQ(-1, Sock_Connect(&slots, index, kLoopback, 1));
}

TEST_F(SocketTest, CheckClosedTellsQuietFromClosedFromUnusable)
{
    start_recording_server();
    struct Case {
        const char *path;
        int result;
    } cases[] = {{"/keep", NET_WAIT_NOTIFY}, {"/stray", -1}, {"/drop?after=0", NET_PEER_CLOSED}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int32_t index = connect_to(server.port);
        send_all(index, std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string response = receive_response(index);
        EXPECT_NE(std::string::npos, response.find(std::string("path=") + c.path)) << response;
        // What the server does after its response arrives within a moment.
        int r = NET_WAIT_NOTIFY;
        NetHost_RunUntil([&] { return (r = Sock_CheckClosed(&slots, index)) == c.result; }, 2000);
        EXPECT_EQ(c.result, r);
        if (c.result == NET_WAIT_NOTIFY) {
            NetHost_RunUntil([] { return false; }, 300);
            EXPECT_EQ(NET_WAIT_NOTIFY, Sock_CheckClosed(&slots, index));
        }
        Sock_Close(&slots, index);
    }
}

// What arrives is acknowledged at once: after requests and answers went
// back and forth, the kernel reports quick acknowledgements, not the
// delayed ones it falls into for such a dialogue (a server that holds its
// next small answer until the last one is acknowledged would wait for them).
TEST_F(SocketTest, ReceivedDataIsAcknowledgedAtOnce)
{
    start_recording_server();
    int32_t index = connect_to(server.port);
    int fd = (int)slots.slot[index].socket;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        send_all(index, "GET /keep HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_NE(std::string::npos, receive_response(index).find("path=/keep"));
        int quick = 0;
        socklen_t size = sizeof quick;
        ASSERT_EQ(0, getsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &quick, &size));
        EXPECT_EQ(1, quick);
    }
}

// A connect that has not finished: a watched socket answers that the
// engine should wait for its notification, an unwatched one that it should
// poll again.
TEST_F(SocketTest, StalledConnectSaysHowToWait)
{
    int port = StalledPort();
    ASSERT_GT(port, 0);
    for (bool window : {true, false}) {
        SCOPED_TRACE(window);
        NetHost_SetNotifyWindow(window);
        int32_t index;
        ASSERT_EQ(0, Sock_Open(&slots, &index));
        int still = window ? NET_WAIT_NOTIFY : NET_WOULD_BLOCK;
        EXPECT_EQ(still, Sock_Connect(&slots, index, kLoopback, port));
        EXPECT_EQ(still, Sock_PollConnect(&slots, index));
        Sock_Close(&slots, index);
    }
    NetHost_SetNotifyWindow(true);
}

TEST_F(SocketTest, BadSlotsAnswerMinusOne)
{
    char byte = 0;
    for (int32_t index : {-1, 4, 0}) {   // slot 0 is valid but holds no socket
        SCOPED_TRACE(index);
        EXPECT_EQ(-1, Sock_Connect(&slots, index, kLoopback, 80));
        EXPECT_EQ(-1, Sock_PollConnect(&slots, index));
        EXPECT_EQ(-1, Sock_Recv(&slots, index, &byte, 1));
        EXPECT_EQ(-1, Sock_Send(&slots, index, &byte, 1));
        EXPECT_EQ(-1, Sock_Wait(&slots, index, SOCKET_READABLE));
        EXPECT_EQ(-1, Sock_CheckClosed(&slots, index));
        Sock_Close(&slots, index);
    }
    int32_t index;
    ASSERT_EQ(0, Sock_Open(&slots, &index));
    EXPECT_EQ(0, Sock_Wait(&slots, index, 0));
    EXPECT_EQ(0, Sock_FlushTls(&slots, index));
    NetHost_FailCall(NETCALL_RECV, 0);
    NetHost_FailCall(NETCALL_SEND, 0);
    EXPECT_EQ(NET_TCP_READ, Sock_Recv(&slots, index, &byte, 1));
    EXPECT_EQ(NET_TCP_WRITE, Sock_Send(&slots, index, &byte, 1));
}

// The socket notification wakes the engine's pump, as the host's network window does.
class SocketWakeTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        NetHost_Start();
        Sock_InitSlots(&slots);
    }
    void TearDown() override
    {
        for (int i = 0; i < SOCKET_SLOTS; i++)
            Sock_Close(&slots, i);
        LoopbackServer_Stop(&server);
        NetHost_Stop();
        CoreTest::TearDown();
    }
    SocketSlots slots;
    LoopbackServer server;
};

TEST_F(SocketWakeTest, NotificationWakesTheEngine)
{
    ASSERT_TRUE(LoopbackServer_Start(&server, {NetHost_ServerScript("recording_server.py")}));
    NetHost_SetWake(EnginePump_WakeEntry, &host.pump);
    TestPump_Resume(&host);
    while (!FakeTimers_Pending(&host.timers).empty())
        ASSERT_EQ(1, FakeTimers_FireOnly(&host.timers));   // let the engine go idle

    int32_t index;
    ASSERT_EQ(0, Sock_Open(&slots, &index));
    ASSERT_EQ(NET_WAIT_NOTIFY, Sock_Connect(&slots, index, kLoopback, server.port));
    EXPECT_TRUE(FakeTimers_Pending(&host.timers).empty());
    ASSERT_TRUE(NetHost_RunUntil([] { return NetHost_Notifications() > 0; }, 5000));
    std::vector<uint32_t> pending = FakeTimers_Pending(&host.timers);
    ASSERT_EQ(1u, pending.size());
    EXPECT_EQ(0, FakeTimers_Delay(&host.timers, pending[0]));
    EXPECT_EQ(0, Sock_PollConnect(&slots, index));
}

// ---------------------------------------------------------------- TLS through a stand-in transport

// A server chain of two entries whose verification flags are 0x10 and 0x4.
CertList *fake_chain()
{
    CertList *chain = CertList_New(CERT_LIST_SERVER);
    const uint8_t der[] = {0x30, 0x00};
    for (uint32_t verdict : {0x10u, 0x4u}) {
        int32_t i = CertList_AddDer(chain, der, 2, 0);
        CertList_AddVerification(chain, i, verdict);
    }
    return chain;
}

struct FakeSsl {
    int32_t read_result = 0;
    int32_t write_result = 0;
    int32_t step_result = 0;
    int32_t poll_result = NET_WAIT_NOTIFY;
    SslFacts facts = {};
    CertList *chain = fake_chain();
    ~FakeSsl() { CertList_Free(chain); }
    HostSocket socket = -1;
    int locks = 0;
    int flushes = 0;
};

int fake_destroyed;
bool fake_create_fails;

SslConnection *fake_create(SslContext *, const void *, const char *, int32_t, int32_t)
{
    return fake_create_fails ? nullptr : (SslConnection *)new FakeSsl;
}
void fake_destroy(SslConnection *c)
{
    fake_destroyed++;
    delete (FakeSsl *)c;
}
FakeSsl *fake(SslConnection *c) { return (FakeSsl *)c; }
void fake_attach(SslConnection *c, HostSocket s) { fake(c)->socket = s; }
int fake_step(SslConnection *c) { return fake(c)->step_result; }
int32_t fake_read(SslConnection *c, void *, int32_t) { return fake(c)->read_result; }
int32_t fake_write(SslConnection *c, const void *, int32_t length)
{
    if (length == 0)
        fake(c)->flushes++;
    return fake(c)->write_result;
}
int fake_poll_close(SslConnection *c) { return fake(c)->poll_result; }
void fake_lock(SslConnection *c) { fake(c)->locks++; }
void fake_unlock(SslConnection *c) { fake(c)->locks--; }
void fake_facts(SslConnection *c, SslFacts *out)
{
    *out = fake(c)->facts;
    out->chain = fake(c)->chain;
}
class SocketTlsTest : public SocketTest {
protected:
    void SetUp() override
    {
        SocketTest::SetUp();
        SocketTlsServices = SocketTls{fake_create, fake_destroy, fake_attach,  fake_step,
                                      fake_read,   fake_write,   fake_poll_close, fake_lock,
                                      fake_unlock, fake_facts};
        fake_destroyed = 0;
        fake_create_fails = false;
        slots.tls_context = (SslContext *)&context_stand_in;
        ASSERT_EQ(0, Sock_Open(&slots, &index));
        ASSERT_EQ(0, Sock_StartTls(&slots, index, nullptr, "example.test", 12, 443));
        ssl = fake(slots.slot[index].tls);
    }
    void TearDown() override
    {
        SocketTest::TearDown();
        SocketTlsServices = SocketTls{};
    }
    int context_stand_in = 0;
    int32_t index = -1;
    FakeSsl *ssl = nullptr;
};

TEST_F(SocketTlsTest, StartNeedsAContextAndAConnection)
{
    EXPECT_EQ(slots.slot[index].socket, ssl->socket);
    int32_t other;
    ASSERT_EQ(0, Sock_Open(&slots, &other));
    fake_create_fails = true;
    EXPECT_EQ(NET_NO_MEMORY, Sock_StartTls(&slots, other, nullptr, "a", 1, 443));
    slots.tls_context = nullptr;
    fake_create_fails = false;
    EXPECT_EQ(-1, Sock_StartTls(&slots, other, nullptr, "a", 1, 443));
    EXPECT_EQ(nullptr, slots.slot[other].tls);
    Sock_Close(&slots, index);
    EXPECT_EQ(1, fake_destroyed);
    EXPECT_EQ(nullptr, slots.slot[index].tls);
}

TEST_F(SocketTlsTest, ReadWriteAndStepCodesAreMapped)
{
    struct Case {
        int32_t given, read, write, step;
    } cases[] = {
        {17, 17, 17, 17},
        {0, 0, 0, 0},
        {SSL_ERROR_CLOSED, 0, NET_TLS_WRITE, NET_TCP_READ},   // a peer close reads as the end
        {SSL_ERROR_READ, NET_TCP_READ, NET_TLS_WRITE, NET_TCP_READ},
        {SSL_ERROR_WRITE, NET_TLS_READ, NET_TCP_WRITE, NET_TCP_WRITE},
        {SSL_ERROR_RETRY, NET_TLS_READ, NET_TLS_WRITE, NET_TLS_RETRY},
        {NET_NO_MEMORY, NET_NO_MEMORY, NET_NO_MEMORY, NET_NO_MEMORY},
        {NET_WAIT_NOTIFY, NET_WAIT_NOTIFY, NET_WAIT_NOTIFY, NET_WAIT_NOTIFY},
        {NET_WOULD_BLOCK, NET_WOULD_BLOCK, NET_WOULD_BLOCK, NET_WOULD_BLOCK},
        {-150, NET_TLS_READ, NET_TLS_WRITE, NET_TLS_HANDSHAKE},
        // The TLS client's own codes name a failed handshake's reason.
        {SSL_ERROR_ALERT, NET_TLS_READ, NET_TLS_WRITE, SSL_ERROR_ALERT},
        {ST_SSL_CERT_EXPIRED, NET_TLS_READ, NET_TLS_WRITE, ST_SSL_CERT_EXPIRED},
        {ST_SSL_TIME_LIMIT, NET_TLS_READ, NET_TLS_WRITE, ST_SSL_TIME_LIMIT},
        // A stream cut without close_notify is told apart from a clean end;
        // a fatal alert keeps the code that names it.
        {NET_TLS_CUT, NET_TLS_CUT, NET_TLS_WRITE, NET_TLS_CUT},
        {ST_SSL_ALERT_HANDSHAKE_FAILURE, ST_SSL_ALERT_HANDSHAKE_FAILURE, NET_TLS_WRITE, ST_SSL_ALERT_HANDSHAKE_FAILURE},
    };
    char buffer[8];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        ssl->read_result = ssl->write_result = ssl->step_result = c.given;
        EXPECT_EQ(c.read, Sock_Recv(&slots, index, buffer, sizeof buffer));
        EXPECT_EQ(c.write, Sock_Send(&slots, index, buffer, 4));
        EXPECT_EQ(c.step, Sock_TlsStep(&slots, index));
    }
    ssl->step_result = SSL_ERROR_CLOSED;
    ssl->facts.flags = SSL_FLAG_CLOSE_IS_HANDSHAKE_FAILURE;
    EXPECT_EQ(SSL_ERROR_CLOSED, Sock_TlsStep(&slots, index));

    ssl->write_result = 0;
    EXPECT_EQ(0, Sock_FlushTls(&slots, index));
    EXPECT_EQ(1, ssl->flushes);
    ssl->poll_result = NET_PEER_CLOSED;
    EXPECT_EQ(NET_PEER_CLOSED, Sock_CheckClosed(&slots, index));
}

TEST_F(SocketTlsTest, InfoGivesTheChainOnlyAfterTheHandshake)
{
    ssl->facts = SslFacts{40, 3, 1, 0x2f, 0, nullptr};
    TlsInfo info = {};
    TlsInfo_Reset(&info, 0);
    EXPECT_EQ(7u, info.mask);
    EXPECT_EQ(3, info.major);
    EXPECT_EQ(0, info.minor);
    EXPECT_EQ(-1, info.cipher);
    ASSERT_EQ(0, Sock_TlsInfo(&slots, index, &info));
    EXPECT_EQ(3u, info.mask);
    EXPECT_EQ(1, info.minor);
    EXPECT_EQ(0x2f, info.cipher);
    EXPECT_EQ(nullptr, info.chain);

    ssl->facts.state = SSL_STATE_CONNECTED;
    TlsInfo_Reset(&info, 0);
    ASSERT_EQ(0, Sock_TlsInfo(&slots, index, &info));
    EXPECT_EQ(7u, info.mask);
    ASSERT_NE(nullptr, info.chain);
    EXPECT_NE(ssl->chain, info.chain);   // a copy
    EXPECT_EQ(2, CertList_Length(info.chain));
    EXPECT_EQ(0x14u, info.verdicts);
    EXPECT_EQ(0, ssl->locks);
    TlsInfo_Reset(&info, 0);   // frees the copy (the leak checker watches)
    EXPECT_EQ(nullptr, info.chain);

    int32_t plain;
    ASSERT_EQ(0, Sock_Open(&slots, &plain));
    TlsInfo_Reset(&info, 0);
    ASSERT_EQ(0, Sock_TlsInfo(&slots, plain, &info));
    EXPECT_EQ(0u, info.mask);
}

}  // namespace
