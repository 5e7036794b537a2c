// The TLS client against openssl s_server on loopback: versions, suites,
// key exchange, the master secret beside the server's key log, and
// application data both ways.
#include <gtest/gtest.h>

#include <cctype>

#include "engine/tls/ssl_client.h"
#include "engine/tls/ssl_suites.h"

#include "support/test_host.h"
#include "tls_loopback.h"

using namespace tls_test;

namespace {

struct ClientFixture : EngineTest {
    static Credentials *credentials;
    static void SetUpTestSuite()
    {
        credentials = new Credentials;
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
    SslContext *context = nullptr;
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_NE(credentials, nullptr) << "openssl req failed";
        context = Ssl_CreateContext(1);
        ASSERT_NE(context, nullptr);
        context->receive = SocketReceive;
        context->send = SocketSend;
    }
    void TearDown() override
    {
        Ssl_FreeContext(context);
        EngineTest::TearDown();
    }
    std::string Path(const std::string &name) const { return credentials->dir + "/" + name; }
};
Credentials *ClientFixture::credentials = nullptr;

struct Case {
    const char *name;
    const char *key;              // "rsa" or "ec"
    std::vector<std::string> server;  // s_server arguments besides the credentials
    uint32_t options;             // 0: the default versions
    uint16_t minor;               // version the connection reaches
    const char *suite;            // registered name of the suite it reaches
};

// The client against s_server for each certificate, version setting and
// forced suite: the handshake completes with the expected version and
// suite, the master secret is the one the server logged, and a line sent
// comes back reversed.
TEST_F(ClientFixture, HandshakesAndCarriesDataWithOpenssl)
{
    const Case cases[] = {
        {"ecdsa tls1.2", "ec", {"-tls1_2"}, 0, 3, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
        {"rsa tls1.2", "rsa", {"-tls1_2"}, 0, 3, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
        {"ecdsa tls1.3-capable", "ec", {}, 0, 3, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
        {"rsa tls1.3-capable", "rsa", {}, 0, 3, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
        {"ecdsa aes256-gcm", "ec", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"}, 0, 3,
         "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"},
        {"rsa aes256-gcm", "rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"}, 0, 3,
         "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"},
        {"rsa kx aes128-sha", "rsa", {"-tls1_2", "-cipher", "AES128-SHA"}, 0, 3, "TLS_RSA_WITH_AES_128_CBC_SHA"},
        {"rsa kx aes256-sha", "rsa", {"-tls1_2", "-cipher", "AES256-SHA"}, 0, 3, "TLS_RSA_WITH_AES_256_CBC_SHA"},
        {"p-256 group", "ec", {"-tls1_2", "-groups", "P-256"}, 0, 3, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
        {"tls1.0 allowed", "rsa", {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, SSL_ALLOW_TLS10 | SSL_ALLOW_TLS12, 1,
         nullptr},
        {"tls1.1 allowed", "rsa", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, SSL_ALLOW_TLS11, 2, nullptr},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        std::vector<std::string> arguments = {"-cert", Path(std::string(t.key) + ".pem"), "-key",
                                              Path(std::string(t.key) + ".key"), "-rev", "-naccept", "1",
                                              "-keylogfile", Path(std::string("keylog-") + t.key)};
        arguments.insert(arguments.end(), t.server.begin(), t.server.end());
        tls_test::Run("rm -f " + Path(std::string("keylog-") + t.key));
        Server server;
        ASSERT_TRUE(server.Start(arguments)) << server.output;
        SslConnection *c = Ssl_NewConnection(context, t.options, "localhost", (uint32_t)server.port);
        ASSERT_NE(c, nullptr);
        c->socket = Connect(server.port);
        ASSERT_GE(c->socket, 0);
        EXPECT_EQ(Handshake(c), SSL_OK) << server.output;
        EXPECT_TRUE(Ssl_CheckConnection(c));
        EXPECT_EQ(c->state, SSL_STATE_CONNECTED);
        EXPECT_EQ(c->minor, t.minor);
        if (t.suite)
            EXPECT_STREQ(SslSuite_Get(c->active_read.suite)->name, t.suite);
        EXPECT_EQ(c->active_read.suite, c->active_write.suite);
        // Data both ways: s_server -rev answers each line reversed.
        EXPECT_TRUE(WriteAll(c, "hello loopback\n"));
        std::string line;
        EXPECT_EQ(ReadLine(c, &line), SSL_OK);
        EXPECT_EQ(line, "kcabpool olleh\n");
        // The master secret the server logged for this client random.
        std::string log = FileText(Path(std::string("keylog-") + t.key));
        std::string want = "CLIENT_RANDOM " + Hex(c->client_random, 32) + " " + Hex(c->master_secret, 48);
        std::string upper = log;
        for (char &ch : upper)
            ch = (char)std::toupper((unsigned char)ch);
        EXPECT_NE(upper.find(want), std::string::npos) << log << "\nwanted " << want;
        close(c->socket);
        Ssl_FreeConnection(c);
    }
}

// A server limited to TLS 1.0 hangs up on the default client (TLS 1.2
// only): the hello is refused and every later step says so.
TEST_F(ClientFixture, OldServerRefusesTheDefaultVersions)
{
    Server server;
    ASSERT_TRUE(server.Start({"-cert", Path("rsa.pem"), "-key", Path("rsa.key"), "-tls1", "-cipher",
                              "DEFAULT@SECLEVEL=0", "-naccept", "1"}));
    SslConnection *c = Ssl_NewConnection(context, 0, "localhost", (uint32_t)server.port);
    ASSERT_NE(c, nullptr);
    c->socket = Connect(server.port);
    int32_t r = Handshake(c);
    EXPECT_TRUE(r == SSL_ERROR_HELLO_REFUSED ||
                (r == SSL_ERROR_ALERT && c->last_alert_description == SSL_ALERT_PROTOCOL_VERSION))
        << r;
    EXPECT_EQ(Ssl_Step(c), r);
    EXPECT_NE(c->state, SSL_STATE_CONNECTED);
    close(c->socket);
    Ssl_FreeConnection(c);
}

}  // namespace
