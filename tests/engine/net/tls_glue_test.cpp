// tls_glue_test.cpp: socket slots with TLS through the TLS client, against
// openssl s_server on loopback with certificates the test makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/net/socket.h"
#include "engine/net/tls_glue.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/ssl_client.h"
#include "engine/tls/ssl_suites.h"
#include "engine/tls/protocol/tls_loopback.h"
#include "support/net_host.h"
#include "support/test_host.h"

namespace {

const uint8_t kLoopback[4] = {127, 0, 0, 1};
constexpr int kWaitMs = tls_test::kEventWaitMs;

// Flags a test's chain check returns for every chain.
uint32_t g_check_flags = 0;
uint32_t fixed_check(const SslServerChain *, const char *, void *) { return g_check_flags; }

// Connections the end hook was told of, in order.
std::vector<SslConnection *> g_ended;
void record_end(SslConnection *c, void *data)
{
    EXPECT_EQ(&g_ended, data);
    g_ended.push_back(c);
}

struct TlsGlueTest : EngineTest {
    static tls_test::Credentials *credentials;
    static void SetUpTestSuite()
    {
        credentials = new tls_test::Credentials;
        if (!credentials->Make()) {
            delete credentials;
            credentials = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete credentials;
        credentials = nullptr;
    }
    SocketSlots slots;
    SslContext *context = nullptr;
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_NE(credentials, nullptr) << "openssl req failed";
        NetHost_Start();
        Sock_InitSlots(&slots);
        // The servers' own certificates are the trusted roots; the chain
        // check adds the flags a test gives it.
        context = Ssl_CreateContext(7, nullptr, Path("trust.pem").c_str());
        ASSERT_NE(context, nullptr);
        context->calendar = tls_test::WallCalendar;
        g_check_flags = 0;
        context->chain_check = fixed_check;
        NetTls_Install();
        g_ended.clear();
        NetTls_SetEndHook(record_end, &g_ended);
        NetTls_UseContext(&slots, context);
    }
    void TearDown() override
    {
        for (int i = 0; i < SOCKET_SLOTS; i++)
            Sock_Close(&slots, i);
        EXPECT_EQ(0, NetHost_OpenSockets());
        NetTls_UseContext(&slots, nullptr);
        NetTls_SetEndHook(nullptr, nullptr);
        NetTls_Uninstall();
        Ssl_FreeContext(context);
        NetHost_Stop();
        EngineTest::TearDown();
    }
    std::string Path(const std::string &name) const { return credentials->dir + "/" + name; }
    int32_t ConnectTls(int port)
    {
        int32_t index = -1;
        EXPECT_EQ(0, Sock_Open(&slots, &index));
        int r = Sock_Connect(&slots, index, kLoopback, port);
        EXPECT_TRUE(r == 0 || r == NET_WAIT_NOTIFY || r == NET_WOULD_BLOCK) << r;
        EXPECT_TRUE(NetHost_RunUntil([&] { int p = Sock_PollConnect(&slots, index); return p != NET_WOULD_BLOCK && p != NET_WAIT_NOTIFY; }, kWaitMs));
        uint32_t options = 0;
        EXPECT_EQ(0, Sock_StartTls(&slots, index, &options, "localhost", 9, port));
        return index;
    }
    // Steps the handshake until it ends: 0 or the mapped failure.
    int Handshake(int32_t index)
    {
        int r = NET_WOULD_BLOCK;
        NetHost_RunUntil(
            [&] {
                r = Sock_TlsStep(&slots, index);
                return r != NET_WOULD_BLOCK && r != NET_WAIT_NOTIFY;
            },
            kWaitMs);
        return r;
    }
};
tls_test::Credentials *TlsGlueTest::credentials = nullptr;

// Each certificate kind: the handshake completes, a request goes out and
// s_server's status page comes back until the close; the facts name
// TLS 1.2, the suite and the server's own certificate as the chain.
TEST_F(TlsGlueTest, FetchesThroughTheSocketSlotsWithOpenssl)
{
    struct Case {
        const char *key;
        const char *suite;
    } cases[] = {
        {"rsa", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
        {"ec", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.key);
        ASSERT_EQ(0, tls_test::Run("openssl x509 -in " + Path(std::string(t.key) + ".pem") + " -outform DER -out " +
                                   Path(std::string(t.key) + ".der")));
        tls_test::Server server;
        ASSERT_TRUE(server.Start({"-cert", Path(std::string(t.key) + ".pem"), "-key",
                                  Path(std::string(t.key) + ".key"), "-www", "-naccept", "1"}))
            << server.output;
        int32_t index = ConnectTls(server.port);
        ASSERT_EQ(0, Handshake(index));
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        size_t sent = 0;
        ASSERT_TRUE(NetHost_RunUntil(
            [&] {
                int32_t n = Sock_Send(&slots, index, request.data() + sent, (int32_t)(request.size() - sent));
                if (n > 0)
                    sent += (size_t)n;
                return sent == request.size() || (n < 0 && n != NET_WOULD_BLOCK && n != NET_WAIT_NOTIFY);
            },
            kWaitMs));
        ASSERT_EQ(request.size(), sent);
        std::string reply;
        int32_t last = 1;
        ASSERT_TRUE(NetHost_RunUntil(
            [&] {
                char buffer[4096];
                last = Sock_Recv(&slots, index, buffer, sizeof buffer);
                if (last > 0)
                    reply.append(buffer, (size_t)last);
                return last == 0 || (last < 0 && last != NET_WOULD_BLOCK && last != NET_WAIT_NOTIFY);
            },
            kWaitMs));
        EXPECT_EQ(0, last);
        EXPECT_EQ(0u, reply.rfind("HTTP/1.0 200 ok", 0)) << reply.substr(0, 80);
        EXPECT_NE(std::string::npos, reply.find("</HTML>")) << reply.size();

        TlsInfo info = {};
        TlsInfo_Reset(&info, 0);
        ASSERT_EQ(0, Sock_TlsInfo(&slots, index, &info));
        EXPECT_EQ((uint32_t)(TLS_INFO_VERSION | TLS_INFO_CIPHER | TLS_INFO_CHAIN), info.mask);
        EXPECT_EQ(3, info.major);
        EXPECT_EQ(3, info.minor);
        const CipherSuite *suite = SslSuite_Get((uint32_t)info.cipher);
        ASSERT_NE(suite, nullptr);
        EXPECT_STREQ(t.suite, suite->name);
        ASSERT_NE(info.chain, nullptr);
        ASSERT_EQ(1, CertList_Length(info.chain));
        EXPECT_EQ(0u, info.verdicts);
        std::ifstream der(Path(std::string(t.key) + ".der"), std::ios::binary);
        std::string expected((std::istreambuf_iterator<char>(der)), std::istreambuf_iterator<char>());
        CertListEntry entry;
        ASSERT_TRUE(CertList_GetEntry(info.chain, 0, &entry));
        EXPECT_EQ((int32_t)expected.size(), entry.length);
        TlsInfo_Reset(&info, 0);
        // Closing the slot ends its connection, and the hook hears of it first.
        SslConnection *tls = slots.slot[index].tls;
        ASSERT_NE(tls, nullptr);
        g_ended.clear();
        Sock_Close(&slots, index);
        EXPECT_EQ(std::vector<SslConnection *>{tls}, g_ended);
    }
}

// Handshakes that fail: a chain the check flags with no one to ask ends
// with the TLS client's code of the reason, a server that speaks only
// TLS 1.3 (no other version is tried) with the code that names its alert,
// one that speaks only TLS 1.0 with the refused version's code; the server
// sees the failure.
TEST_F(TlsGlueTest, FailedHandshakesBecomeHandshakeFailures)
{
    struct Case {
        const char *name;
        uint32_t check_flags;
        std::vector<std::string> server;
        const char *server_says;
        int32_t step;
    } cases[] = {
        {"flagged chain", 0x1, {}, "alert", SSL_ERROR_CERT_NO_ROOT},
        {"tls1.3 only", 0, {"-tls1_3"}, "unsupported protocol", ST_SSL_ALERT_PROTOCOL_VERSION},
        // The client allows TLS 1.2 only: a server that answers with TLS 1.0
        // is refused with our protocol_version alert, and the code says so.
        {"tls1.0 only", 0, {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, "protocol version", ST_SSL_VERSION_REFUSED},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        g_check_flags = t.check_flags;
        std::vector<std::string> arguments = {"-cert", Path("rsa.pem"), "-key", Path("rsa.key"), "-www",
                                              "-naccept", "1"};
        arguments.insert(arguments.end(), t.server.begin(), t.server.end());
        tls_test::Server server;
        ASSERT_TRUE(server.Start(arguments)) << server.output;
        int32_t index = ConnectTls(server.port);
        EXPECT_EQ(t.step, Handshake(index));
        TlsInfo info = {};
        TlsInfo_Reset(&info, 0);
        ASSERT_EQ(0, Sock_TlsInfo(&slots, index, &info));
        EXPECT_EQ(nullptr, info.chain);
        EXPECT_FALSE(info.mask & TLS_INFO_CHAIN);
        Sock_Close(&slots, index);
        EXPECT_TRUE(server.WaitFor(t.server_says)) << server.output;
    }
}

}  // namespace
