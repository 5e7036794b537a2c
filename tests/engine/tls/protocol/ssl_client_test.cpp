// The TLS client against openssl s_server on loopback: versions, suites,
// key exchange, the master secret beside the server's key log, and
// application data both ways.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sstream>

#include "engine/tls/ssl_client.h"
#include "engine/tls/crypto/rsa.h"
#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/ssl_suites.h"

#include "support/command_output.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "ssl_connection_steps.h"
#include "tls_loopback.h"

using namespace tls_test;

namespace {

// qvtls's exit status for a failed connection: the low byte of the code's
// absolute value.
int QvtlsExit(int32_t code) { return (-code) & 0xff; }

struct ClientFixture : CredentialsTest {
    // Beside the suite's own credentials: a P-384 key and its self-signed
    // certificate for "localhost", trusted like the others.
    static void SetUpTestSuite()
    {
        MakeCredentials("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-384 -keyout ec384.key -out ec384.pem"
                        " -x509 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost"
                        " >/dev/null 2>&1 && cat ec384.pem >> trust.pem");
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_NE(credentials, nullptr) << "openssl req failed";
        // The servers' own certificates are the trusted roots.
        context = Ssl_CreateContext(1, nullptr, Path("trust.pem").c_str());
        ASSERT_NE(context, nullptr);
        context->receive = SocketReceive;
        context->send = SocketSend;
        context->calendar = WallCalendar;
    }
    // s_server arguments: the RSA certificate, a client certificate asked
    // for and verified against client.pem, the messages printed, one
    // connection; then more.
    std::vector<std::string> AskingForClientPem(const std::vector<std::string> &more) const
    {
        std::vector<std::string> arguments = {"-cert", Path("rsa.pem"), "-key", Path("rsa.key"), "-Verify", "1",
                                              "-CAfile", Path("client.pem"), "-msg", "-naccept", "1"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
};

struct Case {
    const char *name;
    const char *key;              // "rsa", "ec" (P-256) or "ec384"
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
        {"p-384 group", "ec", {"-tls1_2", "-groups", "P-384"}, 0, 3, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
        {"ecdsa p-384 certificate", "ec384", {"-tls1_2"}, 0, 3, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
        {"ecdsa p-384 only", "ec384", {"-tls1_2", "-groups", "P-384", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"}, 0,
         3, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"},
        {"tls1.0 allowed", "rsa", {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, SSL_ALLOW_TLS10 | SSL_ALLOW_TLS12, 1,
         nullptr},
        {"tls1.1 allowed", "rsa", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, SSL_ALLOW_TLS11, 2, nullptr},
        // A server that has TLS 1.2 marks its older answer as a downgrade;
        // the mark means nothing to a client that did not offer TLS 1.2.
        {"tls1.1 offer, marked answer", "rsa", {"-min_protocol", "TLSv1", "-cipher", "DEFAULT@SECLEVEL=0"},
         SSL_ALLOW_TLS11 | SSL_ALLOW_TLS10, 2, nullptr},
        {"tls1.0 offer, marked answer", "rsa", {"-min_protocol", "TLSv1", "-cipher", "DEFAULT@SECLEVEL=0"},
         SSL_ALLOW_TLS10, 1, nullptr},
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
        SslConnection *c = OpenLoopback(context, t.options, server.port);
        ASSERT_NE(c, nullptr);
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
        CloseLoopback(c);
    }
}

// A server limited to TLS 1.0 answers the default client (TLS 1.2 only)
// with a TLS 1.0 ServerHello: the client refuses it with protocol_version,
// which the server reports, and every later step says so with the code of
// a version the setting leaves off.
TEST_F(ClientFixture, OldServerIsRefusedWithTheDefaultVersions)
{
    Server server;
    ASSERT_TRUE(server.Start({"-cert", Path("rsa.pem"), "-key", Path("rsa.key"), "-tls1", "-cipher",
                              "DEFAULT@SECLEVEL=0", "-msg", "-naccept", "1"}));
    SslConnection *c = OpenLoopback(context, 0, server.port);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Handshake(c), SSL_ERROR_VERSION_REFUSED);
    EXPECT_EQ(c->last_alert_description, SSL_ALERT_PROTOCOL_VERSION);
    EXPECT_TRUE(server.WaitFor("fatal protocol_version")) << server.output;
    EXPECT_EQ(Ssl_Step(c), SSL_ERROR_VERSION_REFUSED);
    EXPECT_NE(c->state, SSL_STATE_CONNECTED);
    CloseLoopback(c);
}

// Application writes under CBC against s_server -msg: TLS 1.0 sends a
// record of one byte before the rest (its predictable IV cannot be aimed
// at the data), which the server prints between two record headers; TLS
// 1.1 carries an explicit IV and sends the line in one record.
TEST_F(ClientFixture, Tls10CbcWritesSplitOneByteFirst)
{
    const struct {
        const char *version;
        uint32_t options;
        const char *server_sees;
    } rows[] = {
        {"-tls1", SSL_ALLOW_TLS10, "17 03 01 00 20\nh<<< TLS 1.0, RecordHeader [length 0005]\n    17 03 01 00 20\nello\n"},
        {"-tls1_1", SSL_ALLOW_TLS11, "17 03 02 00 30\nhello\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.version);
        Server server;
        ASSERT_TRUE(server.Start({"-cert", Path("rsa.pem"), "-key", Path("rsa.key"), row.version, "-cipher",
                                  "AES128-SHA:@SECLEVEL=0", "-msg", "-naccept", "1"}));
        SslConnection *c = OpenLoopback(context, row.options, server.port);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(Handshake(c), SSL_OK);
        ASSERT_TRUE(WriteAll(c, "hello\n"));
        EXPECT_TRUE(server.WaitFor(row.server_sees)) << server.output;
        CloseLoopback(c);
    }
}

// A server-certificate question that is always posted; the test answers it.
int PostQuestion(SslConnection *, uint32_t, const SslServerChain *, void *) { return 1; }

// What the chain check and the question saw, and how the question answers.
struct Verdicts {
    uint32_t flags = 0;          // the chain check's result
    int asked = 0;
    uint32_t asked_flags = 0;
    int posted = 1;              // the question's return
    int accept = 0;              // the user's answer
    int chain_count = 0;
    std::string host;
};

uint32_t CheckChain(const SslServerChain *chain, const char *host, void *argument)
{
    Verdicts *v = static_cast<Verdicts *>(argument);
    v->chain_count = chain->count;
    v->host = host;
    return v->flags;
}

int AskServerCert(SslConnection *, uint32_t flags, const SslServerChain *, void *argument)
{
    Verdicts *v = static_cast<Verdicts *>(argument);
    v->asked++;
    v->asked_flags = flags;
    return v->posted;
}

// Certificate verdicts and the client-certificate request against
// s_server -msg: the question gets the flags not accepted before; an
// accepting answer continues, a rejecting one sends the alert of the
// verdict table, which the server reports; without a question a chain
// with flags is refused.
TEST_F(ClientFixture, CertificateVerdictsReachTheServer)
{
    const struct {
        const char *name;
        uint32_t flags;
        bool question;
        int posted;
        int accept;
        std::vector<std::string> server;
        int32_t result;
        const char *server_sees;     // in s_server -msg output, or null
    } rows[] = {
        {"no flags", 0, false, 1, 0, {}, SSL_OK, nullptr},
        {"flags without a question", CHAIN_HOST_MISMATCH | CHAIN_EXPIRED, false, 1, 0, {}, SSL_ERROR_CERT_WRONG_HOST,
         "fatal bad_certificate"},
        {"accepted", CHAIN_HOST_MISMATCH | CHAIN_EXPIRED, true, 1, 1, {}, SSL_OK, nullptr},
        {"rejected: no root before root expiry", CHAIN_NO_ROOT | CHAIN_ROOT_EXPIRED, true, 1, 0, {},
         SSL_ERROR_CERT_NO_ROOT, "fatal unsupported_certificate"},
        {"rejected: expired", CHAIN_EXPIRED, true, 1, 0, {}, SSL_ERROR_CERT_EXPIRED, "fatal certificate_expired"},
        {"question not posted", CHAIN_NO_ROOT, true, 0, 0, {}, SSL_ERROR_NO_MEMORY, "fatal internal_error"},
        {"client certificate required, none sent", 0, false, 1, 0, {"-Verify", "1"}, SSL_ERROR_ALERT, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Verdicts v;
        v.flags = row.flags;
        v.posted = row.posted;
        v.accept = row.accept;
        context->chain_check = CheckChain;
        context->chain_check_argument = &v;
        context->server_question = row.question ? AskServerCert : nullptr;
        context->server_question_argument = &v;
        std::vector<std::string> arguments = {"-cert", Path("ec.pem"), "-key", Path("ec.key"), "-tls1_2", "-msg",
                                              "-naccept", "1"};
        arguments.insert(arguments.end(), row.server.begin(), row.server.end());
        Server server;
        ASSERT_TRUE(server.Start(arguments));
        SslConnection *c = OpenLoopback(context, 0, server.port);
        ASSERT_NE(c, nullptr);
        int32_t r = StepAnswering(c, [&] {
            EXPECT_EQ(Ssl_Step(c), SSL_WOULD_BLOCK);  // waits without running
            EXPECT_EQ(Ssl_ApplyCertVerdict(c, v.asked_flags, v.accept), SSL_OK);
        });
        EXPECT_EQ(r, row.result);
        EXPECT_EQ(v.chain_count, 1);
        EXPECT_EQ(v.host, "localhost");
        EXPECT_EQ(v.asked, row.question && row.flags ? 1 : 0);
        if (row.question && row.flags)
            EXPECT_EQ(v.asked_flags, row.flags);
        if (row.server_sees)
            EXPECT_TRUE(server.WaitFor(row.server_sees)) << server.output;
        if (row.result == SSL_ERROR_ALERT)
            EXPECT_EQ(c->last_alert_level, SSL_ALERT_FATAL);
        CloseLoopback(c);
    }
}

// Sessions against s_server without tickets: the second connection to the
// same host and port resumes with the same master secret; nine hosts
// leave the last eight in the cache, the oldest is gone and its next
// connection is a full one; a cached TLS 1.2 session is not offered when
// TLS 1.2 is not allowed.
TEST_F(ClientFixture, SessionsResumeAndTheCacheKeepsEight)
{
    Server server;
    ASSERT_TRUE(server.Start({"-cert", Path("ec.pem"), "-key", Path("ec.key"), "-tls1_2", "-no_ticket", "-rev",
                              "-naccept", "20"}));
    // The cache is under test, not the names: hosts h1 to h8 do not match
    // the certificate, and each full handshake's question is answered yes.
    context->server_question = PostQuestion;
    auto connect = [&](const char *host, uint32_t options, int32_t *resumed, uint8_t *master) {
        SslConnection *c = Ssl_NewConnection(context, options, host, (uint32_t)server.port);
        if (!c)
            return (int32_t)SSL_ERROR;
        c->socket = Connect(server.port);
        int32_t r = StepAnswering(c, [&] { Ssl_ApplyCertVerdict(c, c->handshake->chain_flags, 1); });
        *resumed = c->handshake->resumed;
        if (master)
            std::memcpy(master, c->master_secret, 48);
        if (r == SSL_OK) {
            std::string line;
            if (!WriteAll(c, "ab\n") || ReadLine(c, &line) != SSL_OK || line != "ba\n")
                r = SSL_ERROR;
            // A close_notify, without which the server forgets the session.
            int32_t w;
            while ((w = Ssl_Write(c, nullptr, 0)) == SSL_WOULD_BLOCK) {
            }
            if (w != 0)
                r = SSL_ERROR;
        }
        CloseLoopback(c);
        return r;
    };
    int32_t resumed = -1;
    uint8_t first[48], second[48];
    ASSERT_EQ(connect("localhost", 0, &resumed, first), SSL_OK);
    EXPECT_EQ(resumed, 0);
    EXPECT_EQ(SslSessionCache_Count(&context->sessions), 1);
    ASSERT_EQ(connect("localhost", 0, &resumed, second), SSL_OK);
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(std::memcmp(first, second, 48), 0);
    // Eight more hosts: "localhost" is evicted.
    const char *hosts[] = {"h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8"};
    for (const char *host : hosts) {
        ASSERT_EQ(connect(host, 0, &resumed, nullptr), SSL_OK) << host;
        EXPECT_EQ(resumed, 0);
        EXPECT_TRUE(SslSessionCache_Check(&context->sessions));
    }
    EXPECT_EQ(SslSessionCache_Count(&context->sessions), SSL_SESSION_CACHE_CAPACITY);
    SslSessionRecord record;
    EXPECT_EQ(SslSessionCache_Lookup(&context->sessions, "localhost", (uint32_t)server.port, &record),
              SSL_ERROR_NO_SESSION);
    ASSERT_EQ(connect("h1", 0, &resumed, nullptr), SSL_OK);
    EXPECT_EQ(resumed, 1);
    // Letter case makes another key.
    ASSERT_EQ(connect("H2", 0, &resumed, nullptr), SSL_OK);
    EXPECT_EQ(resumed, 0);
    // TLS 1.2 not allowed: the cached session is not taken.
    SslConnection *c = Ssl_NewConnection(context, SSL_ALLOW_TLS10, "h3", (uint32_t)server.port);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->options & SSL_OPTION_RESUME, 0u);
    EXPECT_EQ(c->options & SSL_VERSION_BITS, (uint32_t)SSL_ALLOW_TLS10);
    Ssl_FreeConnection(c);
    c = Ssl_NewConnection(context, 0, "h3", (uint32_t)server.port);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->options & SSL_OPTION_RESUME, 0u);
    Ssl_FreeConnection(c);
}

// The qvtls tool against s_server -rev: the four lines, resumption, the
// data copied both ways, and the exit code of a refused chain.
TEST_F(ClientFixture, QvtlsToolConnectsAndCopies)
{
    const struct {
        const char *name;
        std::string options;
        const char *server_name;
        int status;
        std::string output;
    } rows[] = {
        {"resume", "--resume 1", "localhost", 0,
         "version tls1.2\nsuite TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256\nflags 0x0\nresumed 0\n"
         "version tls1.2\nsuite TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256\nflags 0x0\nresumed 1\ncba\n"},
        {"wrong name refused", "", "wrong.example", QvtlsExit(SSL_ERROR_CERT_WRONG_HOST), ""},
        {"wrong name accepted", "--accept", "wrong.example", 0,
         "asked 0x2\nversion tls1.2\nsuite TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256\nflags 0x2\nresumed 0\ncba\n"},
        {"wrong name rejected", "--reject", "wrong.example", QvtlsExit(SSL_ERROR_CERT_WRONG_HOST), "asked 0x2\n"},
        {"server refuses tls1.0", "--allow tls1.0", "localhost", QvtlsExit(SSL_ERROR_ALERT), ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Server server;
        ASSERT_TRUE(server.Start({"-cert", Path("ec.pem"), "-key", Path("ec.key"), "-tls1_2", "-no_ticket", "-rev",
                                  "-naccept", "2"}));
        int status = -1;
        std::string out = CommandOutput("printf 'abc\\n' | " + TestPaths_Tools() + "/qvtls --trust " + Path("trust.pem") + " " + row.options +
                                            " 127.0.0.1 " + std::to_string(server.port) + " " + row.server_name +
                                            " 2>/dev/null",
                                        &status);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(out, row.output);
    }
}

// The chains of make_server_chains.py in dir: 0 when they were made.
int MakeServerChains(const std::string &dir)
{
    int status = -1;
    CommandOutput("/usr/bin/python3 " + TestPaths_Source() + "/tests/engine/tls/protocol/make_server_chains.py " +
                      dir + " 2>&1",
                  &status);
    return status;
}

// qvtls --trust against s_server serving chains made by
// make_server_chains.py: the flags the store's chain verification gives
// (the question receives them) agree with openssl verify's verdict on the
// same chain, an accepted chain carries data, and a rejected one, or one
// without a question, sends the alert its flags map to.
TEST_F(ClientFixture, StoreVerifiesServerChainsAndTheUserAnswers)
{
    const std::string dir = Path("chains");
    ASSERT_EQ(MakeServerChains(dir), 0) << "make_server_chains.py failed";
    int status = -1;
    const char *good = "www.example.test", *wrong = "other.example.test";
    const struct {
        const char *name;
        const char *chain;
        const char *server_name;
        const char *answer;        // qvtls option
        uint32_t flags;
        const char *openssl_says;  // openssl verify's verdict on the chain for the name
        int status;                // qvtls exit status
        const char *server_sees;   // in s_server -msg output, or null
    } rows[] = {
        {"chain with an intermediate", "intermediate", good, "", 0, ": OK", 0, nullptr},
        {"wrong name accepted", "intermediate", wrong, "--accept", CHAIN_HOST_MISMATCH, "hostname mismatch", 0,
         nullptr},
        {"wrong name rejected", "intermediate", wrong, "--reject", CHAIN_HOST_MISMATCH, "hostname mismatch",
         QvtlsExit(SSL_ERROR_CERT_WRONG_HOST), "fatal bad_certificate"},
        {"wrong name without a question", "intermediate", wrong, "", CHAIN_HOST_MISMATCH, "hostname mismatch",
         QvtlsExit(SSL_ERROR_CERT_WRONG_HOST), "fatal bad_certificate"},
        {"expired accepted", "expired", good, "--accept", CHAIN_EXPIRED, "certificate has expired", 0, nullptr},
        {"expired rejected", "expired", good, "--reject", CHAIN_EXPIRED, "certificate has expired",
         QvtlsExit(SSL_ERROR_CERT_EXPIRED), "fatal certificate_expired"},
        {"expired with a wrong name", "expired", wrong, "--reject", CHAIN_EXPIRED | CHAIN_HOST_MISMATCH,
         "hostname mismatch", QvtlsExit(SSL_ERROR_CERT_WRONG_HOST), "fatal bad_certificate"},
        {"self-signed rejected", "self_signed", good, "--reject", CHAIN_NO_ROOT, "self-signed certificate",
         QvtlsExit(SSL_ERROR_CERT_NO_ROOT), "fatal unsupported_certificate"},
        {"self-signed without a question", "self_signed", good, "", CHAIN_NO_ROOT, "self-signed certificate",
         QvtlsExit(SSL_ERROR_CERT_NO_ROOT), "fatal unsupported_certificate"},
        {"self-signed accepted", "self_signed", good, "--accept", CHAIN_NO_ROOT, "self-signed certificate", 0,
         nullptr},
        // The path is built from what was sent, as openssl verify builds it.
        {"intermediates out of order", "out_of_order", good, "", 0, ": OK", 0, nullptr},
        {"an unrelated certificate sent", "extra", good, "", 0, ": OK", 0, nullptr},
        {"p-384 chain", "p384", good, "", 0, ": OK", 0, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string c = dir + "/" + row.chain;
        std::string untrusted = FileText(c + "/untrusted.pem");
        std::string verdict = CommandOutput("openssl verify -CAfile " + dir + "/trust.pem" +
                                            (untrusted.empty() ? "" : " -untrusted " + c + "/untrusted.pem") +
                                            " -verify_hostname " + row.server_name + " " + c + "/leaf.pem 2>&1");
        EXPECT_NE(verdict.find(row.openssl_says), std::string::npos) << verdict;
        std::vector<std::string> arguments = {"-cert", c + "/leaf.pem", "-key", c + "/key.pem", "-tls1_2", "-msg",
                                              "-rev", "-naccept", "1"};
        if (!untrusted.empty()) {
            arguments.push_back("-cert_chain");
            arguments.push_back(c + "/untrusted.pem");
        }
        Server server;
        ASSERT_TRUE(server.Start(arguments));
        std::string out = CommandOutput("printf 'abc\\n' | " + TestPaths_Tools() + "/qvtls --trust " + dir +
                                            "/trust.pem " + row.answer + " 127.0.0.1 " +
                                            std::to_string(server.port) + " " + row.server_name + " 2>/dev/null",
                                        &status);
        EXPECT_EQ(status, row.status);
        char flags[64];
        std::snprintf(flags, sizeof flags, "flags 0x%x\n", row.flags);
        const bool asked = row.flags && *row.answer;
        char asked_line[64];
        std::snprintf(asked_line, sizeof asked_line, "asked 0x%x\n", row.flags);
        EXPECT_EQ(out.find(asked_line) == 0, asked) << out;
        if (row.status == 0) {
            EXPECT_NE(out.find(flags), std::string::npos) << out;
            EXPECT_NE(out.find("cba\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, asked ? std::string(asked_line) : std::string()) << out;
        }
        if (row.server_sees)
            EXPECT_TRUE(server.WaitFor(row.server_sees)) << server.output;
    }
}

// s_server arguments serving the chain of a make_server_chains.py case:
// its leaf and key, the certificates after the leaf as sent, TLS 1.2, one
// connection.
std::vector<std::string> ServingChain(const std::string &folder)
{
    return {"-cert", folder + "/leaf.pem", "-key", folder + "/key.pem", "-cert_chain", folder + "/untrusted.pem",
            "-tls1_2", "-msg", "-naccept", "1"};
}

// The store's verification of the path built from what the server sent,
// with the context's extra chain check and chain-length limit: the check's
// flags are added to the store's and never replace them (a check that
// finds nothing leaves the store's host mismatch), it is given the chain
// as sent, and a path longer than a positive limit gets CHAIN_NO_ROOT,
// certificates sent off the path not counted.
TEST_F(ClientFixture, ExtraChainCheckAndChainLimitAddToTheStoresFlags)
{
    const std::string dir = Path("limits");
    ASSERT_EQ(MakeServerChains(dir), 0) << "make_server_chains.py failed";
    Ssl_FreeContext(context);
    context = Ssl_CreateContext(5, nullptr, (dir + "/trust.pem").c_str());
    ASSERT_NE(context, nullptr);
    context->receive = SocketReceive;
    context->send = SocketSend;
    context->calendar = WallCalendar;
    const char *good = "www.example.test", *wrong = "other.example.test";
    const struct {
        const char *name;
        const char *chain;
        const char *host;
        int32_t limit;
        uint32_t extra;      // the extra check's flags
        int sent;            // certificates the server sends
        uint32_t flags;      // the chain's flags
    } rows[] = {
        {"no limit", "out_of_order", good, 0, 0, 3, 0},
        {"a path of the limit", "out_of_order", good, 3, 0, 3, 0},
        {"a path over the limit", "out_of_order", good, 2, 0, 3, CHAIN_NO_ROOT},
        {"one certificate allowed", "intermediate", good, 1, 0, 2, CHAIN_NO_ROOT},
        {"negative: no limit", "intermediate", good, -1, 0, 2, 0},
        {"an extra certificate not counted", "extra", good, 2, 0, 3, 0},
        {"the check adds to a clean chain", "intermediate", good, 0, CHAIN_REVOCATION_UNKNOWN, 2,
         CHAIN_REVOCATION_UNKNOWN},
        {"the check's nothing keeps the store's mismatch", "intermediate", wrong, 0, 0, 2, CHAIN_HOST_MISMATCH},
        {"both", "intermediate", wrong, 0, CHAIN_EXPIRED, 2, CHAIN_HOST_MISMATCH | CHAIN_EXPIRED},
        {"all three", "out_of_order", wrong, 1, CHAIN_REVOKED, 3, CHAIN_NO_ROOT | CHAIN_HOST_MISMATCH | CHAIN_REVOKED},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Verdicts v;
        v.flags = row.extra;
        v.accept = 1;
        context->chain_check = CheckChain;
        context->chain_check_argument = &v;
        context->server_question = AskServerCert;
        context->server_question_argument = &v;
        context->chain_limit = row.limit;
        Server server;
        ASSERT_TRUE(server.Start(ServingChain(dir + "/" + row.chain)));
        SslConnection *c = OpenLoopback(context, 0, server.port, row.host);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(StepAnswering(c, [&] { EXPECT_EQ(Ssl_ApplyCertVerdict(c, v.asked_flags, v.accept), SSL_OK); }),
                  SSL_OK)
            << server.output;
        EXPECT_EQ(c->handshake->chain_flags, row.flags) << std::hex << c->handshake->chain_flags;
        EXPECT_EQ(v.asked, row.flags ? 1 : 0);
        EXPECT_EQ(v.asked_flags, row.flags);
        EXPECT_EQ(v.chain_count, row.sent);
        EXPECT_EQ(v.host, row.host);
        CloseLoopback(c);
    }
}

// The verdict table: a person's "No" to a chain with a verification flag
// ends the handshake with that flag's alert, which the server receives, and
// its error, both when the flag is alone and when every flag later in the
// table is present too (the first in the table decides); flags outside
// the table give certificate_unknown and the generic error. The flags come
// from the extra chain check (the store finds none on the trusted
// certificate) and reach the question, whose answer goes in as the engine
// gives it.
TEST_F(ClientFixture, RejectedChainsGetTheAlertOfTheirFirstFlag)
{
    const struct {
        uint32_t flag;
        const char *alert;     // as s_server -msg names it
        int32_t error;
    } table[] = {
        {CHAIN_UNREADABLE, "bad_certificate", SSL_ERROR_CERT_UNREADABLE},
        {CHAIN_BASIC_CONSTRAINTS | CHAIN_KEY_USAGE, "bad_certificate", SSL_ERROR_CERT_CONSTRAINTS},
        {CHAIN_NAME_MISMATCH, "certificate_unknown", SSL_ERROR_CERT_REJECTED},
        {CHAIN_BAD_SIGNATURE, "bad_certificate", SSL_ERROR_CERT_REJECTED},
        {CHAIN_CRITICAL_EXTENSION, "unsupported_certificate", SSL_ERROR_CERT_CONSTRAINTS},
        {CHAIN_UNSUPPORTED_SIGNATURE, "unsupported_certificate", SSL_ERROR_CERT_REJECTED},
        {CHAIN_NO_ROOT, "unsupported_certificate", SSL_ERROR_CERT_NO_ROOT},
        {CHAIN_UNTRUSTED_ISSUER, "unsupported_certificate", SSL_ERROR_CERT_REJECTED},
        {CHAIN_ROOT_EXPIRED, "certificate_expired", SSL_ERROR_CERT_EXPIRED},
        {CHAIN_HOST_MISMATCH, "bad_certificate", SSL_ERROR_CERT_WRONG_HOST},
        {CHAIN_EXPIRED, "certificate_expired", SSL_ERROR_CERT_EXPIRED},
        {CHAIN_REVOKED, "certificate_revoked", SSL_ERROR_CERT_REVOKED},
        {CHAIN_REVOCATION_UNKNOWN, "bad_certificate", SSL_ERROR_REVOCATION_UNKNOWN},
        {0x80, "certificate_unknown", SSL_ERROR},  // none of the table's
    };
    const int rows = (int)(sizeof table / sizeof table[0]);
    for (int i = 0; i < rows; i++) {
        // Each flag of a row that has two, alone; then with every later row's.
        uint32_t later = 0;
        for (int k = i + 1; k < rows; k++)
            later |= table[k].flag;
        const uint32_t low = table[i].flag & (0u - table[i].flag);
        for (uint32_t flags : {low, table[i].flag & ~low, table[i].flag | later}) {
            if (!flags)
                continue;
            SCOPED_TRACE(std::to_string(i) + ": flags " + std::to_string(flags));
            Verdicts v;
            v.flags = flags;
            v.accept = 0;
            context->chain_check = CheckChain;
            context->chain_check_argument = &v;
            context->server_question = AskServerCert;
            context->server_question_argument = &v;
            Server server;
            ASSERT_TRUE(server.Start({"-cert", Path("ec.pem"), "-key", Path("ec.key"), "-tls1_2", "-msg",
                                      "-naccept", "1"}));
            SslConnection *c = OpenLoopback(context, 0, server.port);
            ASSERT_NE(c, nullptr);
            int32_t r =
                StepAnswering(c, [&] { EXPECT_EQ(Ssl_ApplyCertVerdict(c, v.asked_flags, v.accept), SSL_OK); });
            EXPECT_EQ(r, table[i].error);
            EXPECT_EQ(v.asked_flags, flags);
            EXPECT_TRUE(server.WaitFor(std::string("fatal ") + table[i].alert)) << server.output;
            CloseLoopback(c);
        }
    }
}

// qvtls through the hostile relay tls_peer.py in front of s_server: a
// protected server record changed in flight fails its GCM tag or CBC MAC,
// the client stops with the bad-MAC error and, while its side is still
// open, tells the server with bad_record_mac; the relay alone changes
// nothing.
TEST_F(ClientFixture, ChangedServerRecordsFailTheirTagOrMac)
{
    const struct {
        const char *name;
        const char *scenario;
        const char *key;
        std::vector<std::string> server;
        int status;
        bool carried;              // "cba" came back
        const char *server_sees;   // in s_server -msg output
    } rows[] = {
        {"relay alone", "clean", "ec", {}, 0, true, "<<< TLS 1.2, Alert [length 0002], warning close_notify"},
        {"finished, gcm tag", "bad-tag", "ec", {}, QvtlsExit(SSL_ERROR_BAD_MAC), false,
         "<<< TLS 1.2, Alert [length 0002], fatal bad_record_mac"},
        {"finished, cbc mac", "bad-mac", "rsa", {"-cipher", "AES128-SHA"}, QvtlsExit(SSL_ERROR_BAD_MAC), false,
         "<<< TLS 1.2, Alert [length 0002], fatal bad_record_mac"},
        {"application data, gcm tag", "bad-tag-data", "ec", {}, QvtlsExit(SSL_ERROR_BAD_MAC), false, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"-cert", Path(std::string(row.key) + ".pem"), "-key",
                                              Path(std::string(row.key) + ".key"), "-tls1_2", "-rev", "-msg",
                                              "-naccept", "1"};
        arguments.insert(arguments.end(), row.server.begin(), row.server.end());
        Server server;
        ASSERT_TRUE(server.Start(arguments));
        int status = -1;
        std::string out = CommandOutput("printf 'abc\\n' | /usr/bin/python3 " + TestPaths_Source() +
                                            "/tests/support/servers/tls_peer.py " + std::to_string(server.port) +
                                            " " + row.scenario + " -- " + TestPaths_Tools() +
                                            "/qvtls --trust " + Path("trust.pem") + " --accept 127.0.0.1 {port} localhost 2>/dev/null",
                                        &status);
        EXPECT_EQ(status, row.status) << out;
        EXPECT_EQ(out.find("cba\n") != std::string::npos, row.carried) << out;
        if (row.server_sees)
            EXPECT_TRUE(server.WaitFor(row.server_sees)) << server.output;
    }
}

// qvtls against the scripted server tls_server_peer.py, which offers no
// secure renegotiation: its HelloRequest after the handshake is answered
// with the warning no_renegotiation, and the connection carries data on.
TEST_F(ClientFixture, HelloRequestWithoutSecureRenegotiationIsRefused)
{
    int status = -1;
    std::string out = CommandOutput("printf 'abc\\n' | /usr/bin/python3 " + TestPaths_Source() +
                                        "/tests/support/servers/tls_server_peer.py " + Path("ec.pem") + " " +
                                        Path("ec.key") + " hello-request -- " + TestPaths_Tools() +
                                        "/qvtls --trust " + Path("trust.pem") + " 127.0.0.1 {port} localhost 2>&1",
                                    &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              "version tls1.2\nsuite TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256\nflags 0x0\nresumed 0\ncba\n"
              "refused\nechoed\n");
}

// Two connections through qvtls to the scripted server, which gives each
// a session id: a TLS 1.2 session with the extended master secret is
// cached and offered again; one without it is never cached, so the second
// hello offers no session.
TEST_F(ClientFixture, SessionsWithoutExtendedMasterSecretAreNotCached)
{
    const std::string lines = "version tls1.2\nsuite TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256\nflags 0x0\nresumed 0\n";
    const struct {
        const char *scenario;
        const char *second_offer;
    } rows[] = {
        {"session-ems", "offered cached"},
        {"session", "offered none"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.scenario);
        int status = -1;
        std::string out = CommandOutput("printf 'abc\\n' | /usr/bin/python3 " + TestPaths_Source() +
                                            "/tests/support/servers/tls_server_peer.py " + Path("ec.pem") + " " +
                                            Path("ec.key") + " " + row.scenario + " -- " + TestPaths_Tools() +
                                            "/qvtls --trust " + Path("trust.pem") + " --resume 1 127.0.0.1 {port} localhost 2>&1",
                                        &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, lines + lines + "cba\noffered none\nclosed\n" + row.second_offer + "\nechoed\n");
    }
}

// What the client-certificate provider lists and how the user answers.
struct ClientChoice {
    std::string der, key;
    int listed = 0;
    int asked = 0;
    int32_t index = 0;
};

int ListClientChains(SslConnection *, SslClientChainSet *out, void *argument)
{
    ClientChoice *choice = static_cast<ClientChoice *>(argument);
    choice->listed++;
    out->count = 1;
    out->chains[0].count = 1;
    out->chains[0].der[0] = (const uint8_t *)choice->der.data();
    out->chains[0].length[0] = (int32_t)choice->der.size();
    out->chains[0].key = (const uint8_t *)choice->key.data();
    out->chains[0].key_length = (int32_t)choice->key.size();
    return 1;
}

int AskClientCert(SslConnection *, const SslClientChainSet *set, void *argument)
{
    ClientChoice *choice = static_cast<ClientChoice *>(argument);
    choice->asked++;
    return set->count == 1;
}

// Client certificates against s_server -Verify 1 with the client's
// certificate as its CA: the chosen chain and its CertificateVerify are
// accepted (TLS 1.2 with both PRF hashes, and TLS 1.0); no choice, or no
// question at all, sends an empty Certificate and the server's alert ends
// the handshake; an index past the set ends it with handshake_failure.
TEST_F(ClientFixture, ClientCertificatesAreSentOnlyWhenChosen)
{
    const struct {
        const char *name;
        bool question;
        int32_t index;
        std::vector<std::string> server;
        uint32_t options;
        int32_t result;
        const char *server_sees;
    } rows[] = {
        {"chosen", true, 0, {"-tls1_2"}, 0, SSL_OK, "CN = client"},
        {"chosen, sha-384 suite", true, 0, {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"}, 0, SSL_OK,
         "CN = client"},
        {"chosen, tls1.0", true, 0, {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, SSL_ALLOW_TLS10, SSL_OK,
         "CN = client"},
        {"none chosen", true, -1, {"-tls1_2"}, 0, SSL_ERROR_ALERT, "peer did not return a certificate"},
        {"no question", false, 0, {"-tls1_2"}, 0, SSL_ERROR_ALERT, "peer did not return a certificate"},
        {"index past the set", true, 5, {"-tls1_2"}, 0, SSL_ERROR, "fatal handshake_failure"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ClientChoice choice;
        choice.der = FileText(Path("client.der"));
        choice.key = FileText(Path("client.key.der"));
        choice.index = row.index;
        ASSERT_FALSE(choice.der.empty());
        ASSERT_FALSE(choice.key.empty());
        context->client_chains = ListClientChains;
        context->client_chains_argument = &choice;
        context->client_question = row.question ? AskClientCert : nullptr;
        context->client_question_argument = &choice;
        Server server;
        ASSERT_TRUE(server.Start(AskingForClientPem(row.server)));
        SslConnection *c = OpenLoopback(context, row.options, server.port);
        ASSERT_NE(c, nullptr);
        int32_t r = StepAnswering(c, [&] { EXPECT_EQ(Ssl_SelectClientCert(c, choice.index), SSL_OK); });
        EXPECT_EQ(r, row.result) << server.output;
        EXPECT_EQ(choice.asked, row.question ? 1 : 0);
        EXPECT_TRUE(server.WaitFor(row.server_sees)) << server.output;
        CloseLoopback(c);
    }
}

// qvtls against the scripted SSL 3.0 server, which derives every key,
// MAC and Finished itself: SSL 3.0 connects only when allowed, with the
// offered CBC suites; triple DES is not offered; a 3.0 answer to a 3.1
// offer keeps 03 01 in the pre-master secret; the default versions refuse
// it with protocol_version.
TEST_F(ClientFixture, Ssl3AgainstTheScriptedPeer)
{
    const std::string lines = "version ssl3\nsuite TLS_RSA_WITH_AES_128_CBC_SHA\nflags 0x0\nresumed 0\ncba\n";
    const struct {
        const char *scenario;
        const char *allow;
        int status;
        std::string out;           // qvtls, then the peer's notes but the master secret
    } rows[] = {
        {"aes128", "--allow ssl3", 0, lines + "hello 3.0\npre-master 0300\nfinished ok\nechoed\n"},
        {"aes256", "--allow ssl3", 0,
         "version ssl3\nsuite TLS_RSA_WITH_AES_256_CBC_SHA\nflags 0x0\nresumed 0\ncba\nhello 3.0\npre-master 0300\n"
         "finished ok\nechoed\n"},
        {"aes128", "--allow ssl3,tls1.0", 0, lines + "hello 3.1\npre-master 0301\nfinished ok\nechoed\n"},
        {"3des", "--allow ssl3", QvtlsExit(SSL_ERROR_SUITE_NOT_OFFERED),
         "qvtls: error -1108 (TLS: the server chose a cipher suite that was not offered)\nhello 3.0\n"
         "alert 2 47\nfailed EOFError()\n"},
        {"aes128", "", QvtlsExit(SSL_ERROR_VERSION_REFUSED),
         "qvtls: error -1121 (TLS: the server chose a protocol version that is switched off (TLS 1.0 and 1.1 are off "
         "unless the settings allow them))\nhello 3.3\nalert 2 70\nfailed EOFError()\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.scenario) + " " + row.allow);
        int status = -1;
        std::string out = CommandOutput("printf 'abc\\n' | /usr/bin/python3 " + TestPaths_Source() +
                                            "/tests/support/servers/ssl3_peer.py " + Path("rsa.pem") + " " +
                                            Path("rsa.key") + " " + row.scenario + " -- " + TestPaths_Tools() +
                                            "/qvtls --trust " + Path("trust.pem") + " " + row.allow + " 127.0.0.1 {port} localhost 2>&1",
                                        &status);
        size_t master = out.find("\nmaster ");
        if (master != std::string::npos)
            out.erase(master + 1, out.find('\n', master + 1) - master);
        EXPECT_EQ(status, row.status) << out;
        EXPECT_EQ(out, row.out);
    }
}

// The scripted SSL 3.0 server: its notes when the connection is over.
struct Ssl3Peer : ScriptedPeer {
    bool Start(const std::string &arguments) { return ScriptedPeer::Start("ssl3_peer.py", arguments); }
    std::string Notes() { return Output(); }
};

// SSL 3.0 client certificates against the scripted server: the chosen
// chain's CertificateVerify (the 36-byte hash of the messages, signed with
// the chain's key) is what the server computes; with no chain chosen the
// no_certificate warning goes out before the ClientKeyExchange. The
// master secret is the one the server derived.
TEST_F(ClientFixture, Ssl3ClientCertificatesAgainstTheScriptedPeer)
{
    for (int32_t index : {0, -1}) {
        SCOPED_TRACE(index);
        ClientChoice choice;
        choice.der = FileText(Path("client.der"));
        choice.key = FileText(Path("client.key.der"));
        choice.index = index;
        context->client_chains = ListClientChains;
        context->client_chains_argument = &choice;
        context->client_question = AskClientCert;
        context->client_question_argument = &choice;
        Ssl3Peer peer;
        ASSERT_TRUE(peer.Start(RsaPeer("client-cert")));
        SslConnection *c = OpenLoopback(context, SSL_ALLOW_SSL3, peer.port);
        ASSERT_NE(c, nullptr);
        int32_t r = StepAnswering(c, [&] { EXPECT_EQ(Ssl_SelectClientCert(c, choice.index), SSL_OK); });
        ASSERT_EQ(r, SSL_OK);
        EXPECT_EQ(c->minor, 0);
        EXPECT_EQ(choice.asked, 1);
        ASSERT_TRUE(WriteAll(c, "abc\n"));
        std::string line;
        EXPECT_EQ(ReadLine(c, &line), SSL_OK);
        EXPECT_EQ(line, "cba\n");
        const std::string master = Hex(c->master_secret, 48);
        CloseLoopback(c);
        std::string notes = peer.Notes();
        for (auto &ch : notes)
            ch = (char)std::toupper((unsigned char)ch);
        const std::string sent = index == 0 ? "CERTIFICATE 1\n" : "ALERT 1 41\nNO CERTIFICATE\n";
        const std::string verified = index == 0 ? "VERIFY OK\n" : "";
        EXPECT_EQ(notes, "HELLO 3.0\n" + sent + "PRE-MASTER 0300\nMASTER " + master + "\n" + verified +
                             "FINISHED OK\nECHOED\n");
    }
}

// What the client-certificate question saw of the store's chains.
struct StoreChoice {
    int asked = 0;
    int32_t count = -1;
    std::string der;
    bool has_key = false;
    int32_t key_reference = -1;
    uint32_t verification = 0;
};

int AskStoreChain(SslConnection *, const SslClientChainSet *set, void *argument)
{
    StoreChoice *choice = static_cast<StoreChoice *>(argument);
    choice->asked++;
    choice->count = set->count;
    if (set->count > 0) {
        choice->der.assign((const char *)set->chains[0].der[0], (size_t)set->chains[0].length[0]);
        choice->has_key = set->chains[0].key != nullptr;
        choice->key_reference = set->chains[0].key_reference;
        choice->verification = set->chains[0].verification;
    }
    return 1;
}

int YearAhead(DateTime *now, void *)
{
    WallCalendar(now, nullptr);
    now->days += 366;
    return 1;
}

// Client chains from the context's certificate store, without a listing
// callback: an own certificate whose key the store holds for the engine is
// offered (verified) and signs the CertificateVerify that s_server checks;
// one whose key is not the engine's cannot sign; an empty store offers
// nothing and the question is not asked.
TEST_F(ClientFixture, ClientChainsComeFromTheStore)
{
    const std::string der = FileText(Path("client.der")), key = FileText(Path("client.key.der"));
    ASSERT_FALSE(der.empty());
    ASSERT_FALSE(key.empty());
    const struct {
        const char *name;
        bool stored;
        uint32_t purposes;
        bool late;                 // the calendar a year ahead: the client certificate has expired
        int asked;
        uint32_t verification;
        int32_t result;
        const char *server_sees;
    } rows[] = {
        {"engine key", true, CERT_PURPOSE_CLIENT | CERT_PURPOSE_ENGINE_KEY, false, 1, 0, SSL_OK, "CN = client"},
        {"engine key, expired", true, CERT_PURPOSE_CLIENT | CERT_PURPOSE_ENGINE_KEY, true, 1, CHAIN_EXPIRED,
         SSL_OK, "CN = client"},
        {"key not the engine's", true, CERT_PURPOSE_CLIENT, false, 1, 0, SSL_ERROR, nullptr},
        {"empty store", false, 0, false, 0, 0, SSL_ERROR_ALERT, "peer did not return a certificate"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Ssl_FreeContext(context);
        context = Ssl_CreateContext(3, nullptr, Path("trust.pem").c_str());
        ASSERT_NE(context, nullptr);
        context->receive = SocketReceive;
        context->send = SocketSend;
        context->calendar = row.late ? YearAhead : WallCalendar;
        if (row.late)  // the server's certificate has expired too; it is not under test here: accepted
            context->server_question = PostQuestion;
        StoreChoice choice;
        context->client_question = AskStoreChain;
        context->client_question_argument = &choice;
        if (row.stored) {
            CertStore store = {};
            store.providers = context->providers;
            ASSERT_EQ(CertStore_Open(&store, CERT_OPEN_READ | CERT_OPEN_WRITE), CERT_STORE_OK);
            StoreAddRequest request = {CERT_PROVIDER_COPY, CERT_CLASS_OWN, row.purposes, "client",
                                       (const uint8_t *)der.data(), (int32_t)der.size(),
                                       (const uint8_t *)key.data(), (int32_t)key.size()};
            int32_t provider = -1, id = -1, replaced_provider = -1, replaced_id = -1;
            EXPECT_EQ(CertStore_AddEntry(&store, &request, 0, &provider, &id, &replaced_provider, &replaced_id),
                      CERT_STORE_OK);
            CertStore_Close(&store);
        }
        Server server;
        ASSERT_TRUE(server.Start({"-cert", Path("rsa.pem"), "-key", Path("rsa.key"), "-Verify", "1", "-CAfile",
                                  Path("client.pem"), "-msg", "-naccept", "1", "-tls1_2"}));
        SslConnection *c = OpenLoopback(context, 0, server.port);
        ASSERT_NE(c, nullptr);
        int32_t r = StepAnswering(c, [&] {
            if (c->state == SSL_STATE_BUILD_CLIENT_CERTIFICATE)
                EXPECT_EQ(Ssl_SelectClientCert(c, 0), SSL_OK);
            else
                EXPECT_EQ(Ssl_ApplyCertVerdict(c, c->handshake->chain_flags, 1), SSL_OK);
        });
        EXPECT_EQ(r, row.result) << server.output;
        EXPECT_EQ(choice.asked, row.asked);
        if (row.asked) {
            EXPECT_EQ(choice.count, 1);
            EXPECT_TRUE(choice.der == der);
            EXPECT_TRUE(choice.has_key);  // the engine's key, or the host's reference to its own
            EXPECT_EQ(choice.verification, row.verification) << std::hex << choice.verification;
        }
        if (row.server_sees)
            EXPECT_TRUE(server.WaitFor(row.server_sees)) << server.output;
        EXPECT_TRUE(Ssl_CheckConnection(c));
        CloseLoopback(c);
    }
}

// Two client chains, each under a CA of its own, and servers whose
// CertificateRequest names one CA, both or none (-verifyCAfile sends no
// names), or a CA of neither: only the chains a named CA issued are put to
// the user, and the one chosen is the one the server verifies.
TEST_F(ClientFixture, ClientChainsFollowTheServersCaNames)
{
    const std::string d = credentials->dir;
    for (const char *n : {"A", "B"})
        ASSERT_EQ(tls_test::Run(std::string("cd ") + d + " && openssl req -x509 -nodes -days 2 -subj '/CN=CA " + n +
                      "' -newkey rsa:2048 -keyout ca" + n + ".key -out ca" + n + ".pem" +
                      " -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1 && openssl req -nodes -subj" +
                      " '/CN=client " + n + "' -newkey rsa:2048 -keyout client" + n + ".key -out client" + n +
                      ".csr >/dev/null 2>&1 && openssl x509 -req -in client" + n + ".csr -CA ca" + n + ".pem -CAkey ca" +
                      n + ".key -CAcreateserial -days 2 -out client" + n + ".pem >/dev/null 2>&1 && openssl x509 -in" +
                      " client" + n + ".pem -outform DER -out client" + n + ".der && openssl x509 -in ca" + n +
                      ".pem -outform DER -out ca" + n + ".der && openssl rsa -in client" + n + ".key -traditional" +
                      " -outform DER -out client" + n + ".key.der >/dev/null 2>&1"),
                  0);
    ASSERT_EQ(tls_test::Run("cd " + d + " && cat caA.pem caB.pem > caAB.pem"), 0);
    struct Listed {
        std::string der[2], ca[2], key[2];
        int asked = 0;
        std::vector<std::string> seen;  // the leaves put to the user
    } listed;
    for (int k = 0; k < 2; k++) {
        const std::string n = k == 0 ? "A" : "B";
        listed.der[k] = FileText(Path("client" + n + ".der"));
        listed.ca[k] = FileText(Path("ca" + n + ".der"));
        listed.key[k] = FileText(Path("client" + n + ".key.der"));
        ASSERT_FALSE(listed.der[k].empty() || listed.ca[k].empty() || listed.key[k].empty());
    }
    context->client_chains = [](SslConnection *, SslClientChainSet *out, void *argument) -> int {
        Listed *l = static_cast<Listed *>(argument);
        out->count = 2;
        for (int k = 0; k < 2; k++) {
            SslClientChain &chain = out->chains[k];
            chain = {};
            // Chain A carries its CA; chain B only the leaf.
            chain.count = k == 0 ? 2 : 1;
            chain.der[0] = (const uint8_t *)l->der[k].data();
            chain.length[0] = (int32_t)l->der[k].size();
            chain.der[1] = (const uint8_t *)l->ca[k].data();
            chain.length[1] = (int32_t)l->ca[k].size();
            chain.key = (const uint8_t *)l->key[k].data();
            chain.key_length = (int32_t)l->key[k].size();
        }
        return 1;
    };
    context->client_chains_argument = &listed;
    context->client_question = [](SslConnection *, const SslClientChainSet *set, void *argument) -> int {
        Listed *l = static_cast<Listed *>(argument);
        l->asked++;
        for (int32_t k = 0; k < set->count; k++)
            l->seen.push_back(std::string((const char *)set->chains[k].der[0], (size_t)set->chains[k].length[0]));
        return 1;
    };
    context->client_question_argument = &listed;
    const struct {
        const char *name;
        std::vector<std::string> names;  // s_server arguments: what it names and verifies against
        std::vector<int> offered;        // chains put to the user
        int32_t result;
        const char *server_sees;
    } rows[] = {
        {"names CA B", {"-CAfile", Path("caB.pem")}, {1}, SSL_OK, "CN = client B"},
        {"names CA A", {"-CAfile", Path("caA.pem")}, {0}, SSL_OK, "CN = client A"},
        {"names both", {"-CAfile", Path("caAB.pem")}, {0, 1}, SSL_OK, "CN = client A"},
        {"names none", {"-verifyCAfile", Path("caAB.pem"), "-no-CAfile"}, {0, 1}, SSL_OK, "CN = client A"},
        {"names another CA", {"-CAfile", Path("client.pem")}, {}, SSL_ERROR_ALERT, "peer did not return a certificate"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        listed.asked = 0;
        listed.seen.clear();
        std::vector<std::string> arguments = {"-cert", Path("rsa.pem"), "-key", Path("rsa.key"), "-Verify", "1",
                                              "-msg", "-naccept", "1", "-tls1_2"};
        arguments.insert(arguments.end(), row.names.begin(), row.names.end());
        Server server;
        ASSERT_TRUE(server.Start(arguments));
        SslConnection *c = OpenLoopback(context, 0, server.port);
        ASSERT_NE(c, nullptr);
        int32_t r = StepAnswering(c, [&] { EXPECT_EQ(Ssl_SelectClientCert(c, 0), SSL_OK); });
        EXPECT_EQ(r, row.result) << server.output;
        EXPECT_EQ(listed.asked, row.offered.empty() ? 0 : 1);
        ASSERT_EQ(listed.seen.size(), row.offered.size());
        for (size_t k = 0; k < row.offered.size(); k++)
            EXPECT_TRUE(listed.seen[k] == listed.der[row.offered[k]]) << k;
        EXPECT_TRUE(server.WaitFor(row.server_sees)) << server.output;
        EXPECT_TRUE(Ssl_CheckConnection(c));
        CloseLoopback(c);
    }
}

// What the host's key operation was asked and how it answers.
struct KeyOperation {
    int answer = 1;                  // the callback's return
    bool fail_later = false;         // complete with no signature
    int asked = 0;
    std::string reference, data;
};

int SignLater(SslConnection *, const uint8_t *reference, int32_t reference_length, const uint8_t *data,
              int32_t data_length, void *argument)
{
    KeyOperation *op = static_cast<KeyOperation *>(argument);
    op->asked++;
    op->reference.assign((const char *)reference, (size_t)reference_length);
    op->data.assign((const char *)data, (size_t)data_length);
    return op->answer;
}

// An own certificate whose key the host keeps (the store holds only a
// reference): the CertificateVerify is signed through the host's key
// operation, answered later, and s_server verifies it (TLS 1.2 and 1.0).
// The operation refusing, failing later, or missing ends the handshake.
TEST_F(ClientFixture, HostKeysSignThroughTheKeyOperation)
{
    const std::string der = FileText(Path("client.der")), key = FileText(Path("client.key.der"));
    const std::string reference = "host key 7";
    ASSERT_FALSE(der.empty());
    ASSERT_FALSE(key.empty());
    const struct {
        const char *name;
        bool installed;
        int answer;
        bool fail_later;
        std::vector<std::string> server;
        uint32_t options;
        int32_t data_length;           // what the operation signs
        int32_t result;
        const char *server_sees;
    } rows[] = {
        {"signed later, tls1.2", true, 1, false, {"-tls1_2"}, 0, 19 + 32, SSL_OK, "CN = client"},
        {"signed later, tls1.0", true, 1, false, {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, SSL_ALLOW_TLS10, 36,
         SSL_OK, "CN = client"},
        {"refused", true, 0, false, {"-tls1_2"}, 0, 19 + 32, SSL_ERROR_NO_MEMORY, "fatal internal_error"},
        {"failed later", true, 1, true, {"-tls1_2"}, 0, 19 + 32, SSL_ERROR_KEY, "fatal internal_error"},
        {"no operation", false, 0, false, {"-tls1_2"}, 0, -1, SSL_ERROR, "fatal internal_error"},
    };
    RsaKey signer;
    std::memset(&signer, 0, sizeof signer);
    ASSERT_TRUE(Rsa_ReadPrivateKey(&signer, (const uint8_t *)key.data(), (int32_t)key.size()));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Ssl_FreeContext(context);
        context = Ssl_CreateContext(5, nullptr, Path("trust.pem").c_str());
        ASSERT_NE(context, nullptr);
        context->receive = SocketReceive;
        context->send = SocketSend;
        context->calendar = WallCalendar;
        StoreChoice choice;
        context->client_question = AskStoreChain;
        context->client_question_argument = &choice;
        KeyOperation op;
        op.answer = row.answer;
        op.fail_later = row.fail_later;
        if (row.installed) {
            context->key_operation = SignLater;
            context->key_operation_argument = &op;
        }
        CertStore store = {};
        store.providers = context->providers;
        ASSERT_EQ(CertStore_Open(&store, CERT_OPEN_READ | CERT_OPEN_WRITE), CERT_STORE_OK);
        StoreAddRequest request = {CERT_PROVIDER_COPY, CERT_CLASS_OWN, CERT_PURPOSE_CLIENT, "client",
                                   (const uint8_t *)der.data(), (int32_t)der.size(),
                                   (const uint8_t *)reference.data(), (int32_t)reference.size()};
        int32_t provider = -1, id = -1, replaced_provider = -1, replaced_id = -1;
        ASSERT_EQ(CertStore_AddEntry(&store, &request, 0, &provider, &id, &replaced_provider, &replaced_id),
                  CERT_STORE_OK);
        CertStore_Close(&store);
        Server server;
        ASSERT_TRUE(server.Start(AskingForClientPem(row.server)));
        SslConnection *c = OpenLoopback(context, row.options, server.port);
        ASSERT_NE(c, nullptr);
        int32_t r;
        int completed = 0;
        for (;;) {
            r = Ssl_Step(c);
            if (r == SSL_WOULD_BLOCK && (c->status & SSL_STATUS_WAITING_USER)) {
                if (c->state == SSL_STATE_BUILD_CLIENT_CERTIFICATE) {
                    EXPECT_EQ(Ssl_SelectClientCert(c, 0), SSL_OK);
                    continue;
                }
                // The key operation is pending: nothing else answers it.
                EXPECT_EQ(Ssl_SelectClientCert(c, 0), SSL_ERROR);
                EXPECT_EQ(Ssl_ApplyCertVerdict(c, 0, 1), SSL_ERROR);
                EXPECT_EQ(Ssl_Step(c), SSL_WOULD_BLOCK);
                uint8_t signature[RSA_MAX_MODULUS_BITS / 8];
                int32_t length = 0;
                ASSERT_EQ(Rsa_SignPkcs1(&signer, (const uint8_t *)op.data.data(), (int32_t)op.data.size(),
                                        signature, &length),
                          0);
                EXPECT_EQ(Ssl_CompleteKeyOperation(c, op.fail_later ? nullptr : signature, op.fail_later ? 0 : length),
                          SSL_OK);
                completed++;
                continue;
            }
            if (r == SSL_WOULD_BLOCK)
                continue;
            if (r == SSL_ERROR_WOULD_BLOCK_SOCKET && WaitReadable(c->socket))
                continue;
            break;
        }
        EXPECT_EQ(r, row.result) << server.output;
        EXPECT_EQ(choice.asked, 1);
        EXPECT_EQ(choice.key_reference, 1);
        EXPECT_EQ(op.asked, row.installed ? 1 : 0);
        EXPECT_EQ(completed, row.installed && row.answer ? 1 : 0);
        if (op.asked) {
            EXPECT_EQ(op.reference, reference);
            EXPECT_EQ((int32_t)op.data.size(), row.data_length);
        }
        EXPECT_EQ(Ssl_CompleteKeyOperation(c, (const uint8_t *)"x", 1), SSL_ERROR);  // nothing pending
        EXPECT_TRUE(server.WaitFor(row.server_sees)) << server.output;
        EXPECT_TRUE(Ssl_CheckConnection(c));
        CloseLoopback(c);
    }
    Rsa_Clear(&signer);
}

// Renegotiation asked by s_server (its R command): the client answers the
// HelloRequest with a hello that carries its previous verify data, the
// server's answer is checked, and data flows both ways afterwards.
TEST_F(ClientFixture, ServerRenegotiationWithVerifyData)
{
    Server server;
    ASSERT_TRUE(server.Start({"-cert", Path("ec.pem"), "-key", Path("ec.key"), "-tls1_2", "-msg", "-naccept", "1"}));
    SslConnection *c = OpenLoopback(context, 0, server.port);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(Handshake(c), SSL_OK);
    EXPECT_EQ(c->secure_renegotiation, 1u);
    uint8_t first_verify[SSL_FINISHED_BYTES];
    std::memcpy(first_verify, c->handshake->client_verify, sizeof first_verify);
    ASSERT_TRUE(server.WaitFor("ServerHelloDone"));
    server.output.clear();
    ASSERT_EQ(write(server.in, "R\n", 2), 2);
    ASSERT_TRUE(server.WaitFor("HelloRequest"));
    // The client reads: the HelloRequest restarts the handshake, which the
    // reads drive to its end.
    ASSERT_TRUE(WaitReadable(c->socket));
    uint8_t buffer[64];
    int32_t r;
    int steps = 0;
    while ((r = Ssl_Read(c, buffer, sizeof buffer)) == SSL_WOULD_BLOCK ||
           (r == SSL_ERROR_WOULD_BLOCK_SOCKET && c->state != SSL_STATE_CONNECTED && WaitReadable(c->socket))) {
        if (c->state == SSL_STATE_CONNECTED && steps > 0)
            break;
        steps++;
    }
    EXPECT_EQ(c->state, SSL_STATE_CONNECTED);
    EXPECT_GT(steps, 0);
    // Data both ways after it.
    EXPECT_TRUE(WriteAll(c, "after\n"));
    EXPECT_TRUE(server.WaitFor("after"));
    // The new ClientHello carried renegotiation_info with the old verify data.
    std::string hello_hex = "ff01000d0c";
    for (uint8_t b : first_verify) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hello_hex += two;
    }
    // -msg prints message bytes as hex on lines indented by four spaces.
    std::string compact;
    std::istringstream lines(server.output);
    for (std::string text; std::getline(lines, text);)
        if (text.rfind("    ", 0) == 0)
            for (char ch : text)
                if (std::isxdigit((unsigned char)ch))
                    compact += ch;
    EXPECT_NE(compact.find(hello_hex), std::string::npos);
    EXPECT_NE(std::memcmp(first_verify, c->handshake->client_verify, sizeof first_verify), 0);
    ASSERT_EQ(write(server.in, "back\n", 5), 5);
    std::string line;
    EXPECT_EQ(ReadLine(c, &line), SSL_OK);
    EXPECT_EQ(line, "back\n");
    CloseLoopback(c);
}

// Connected-state edge cases against s_server: a write of 20000 bytes
// takes one record's 16384; the poll for a close sees nothing while the
// server is idle, -1 when it sends data, and -9 after its close_notify
// or end of stream (s_server's Q command); a write of 0 sends one close_notify, and every
// write after it fails.
TEST_F(ClientFixture, ConnectedEdgeCases)
{
    Server server;
    ASSERT_TRUE(server.Start({"-cert", Path("ec.pem"), "-key", Path("ec.key"), "-tls1_2", "-msg", "-naccept", "1"}));
    SslConnection *c = OpenLoopback(context, 0, server.port);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Ssl_PollClose(c), SSL_ERROR_PEER_CLOSED);  // not connected yet
    ASSERT_EQ(Handshake(c), SSL_OK);
    EXPECT_EQ(Ssl_PollClose(c), SSL_ERROR_WOULD_BLOCK_SOCKET);
    std::string big(20000, 'x');
    big[16383] = '\n';
    int32_t w;
    while ((w = Ssl_Write(c, (const uint8_t *)big.data(), (int32_t)big.size())) == SSL_WOULD_BLOCK) {
    }
    EXPECT_EQ(w, SSL_MAX_DATA);
    // Data from the server: the poll refuses it; the read then takes it.
    ASSERT_EQ(write(server.in, "data\n", 5), 5);
    ASSERT_TRUE(WaitReadable(c->socket));
    EXPECT_EQ(Ssl_PollClose(c), SSL_ERROR);
    std::string line;
    EXPECT_EQ(ReadLine(c, &line), SSL_OK);
    EXPECT_EQ(line, "data\n");
    ASSERT_EQ(write(server.in, "Q\n", 2), 2);
    ASSERT_TRUE(WaitReadable(c->socket));
    int32_t r;
    while ((r = Ssl_PollClose(c)) == SSL_ERROR_WOULD_BLOCK_SOCKET && WaitReadable(c->socket)) {
    }
    EXPECT_EQ(r, SSL_ERROR_PEER_CLOSED);
    EXPECT_EQ(Ssl_PollClose(c), SSL_ERROR_PEER_CLOSED);
    uint8_t buffer[16];
    // After a close_notify reads fail; after the bare end of the stream
    // they report it.
    EXPECT_EQ(Ssl_Read(c, buffer, sizeof buffer),
              (c->status & SSL_STATUS_PEER_CLOSED) ? SSL_ERROR : SSL_ERROR_CLOSED);
    CloseLoopback(c);

    // Closing from our side.
    Server second;
    ASSERT_TRUE(second.Start({"-cert", Path("ec.pem"), "-key", Path("ec.key"), "-tls1_2", "-msg", "-naccept", "1"}));
    c = OpenLoopback(context, 0, second.port);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(Handshake(c), SSL_OK);
    EXPECT_EQ(Ssl_Write(c, nullptr, 0), 0);
    EXPECT_TRUE(second.WaitFor("close_notify"));
    EXPECT_EQ(Ssl_Write(c, (const uint8_t *)"x", 1), SSL_ERROR);
    EXPECT_EQ(Ssl_Write(c, nullptr, 0), SSL_ERROR);
    EXPECT_EQ(Ssl_PollClose(c), SSL_ERROR_PEER_CLOSED);
    CloseLoopback(c);
}

}  // namespace
