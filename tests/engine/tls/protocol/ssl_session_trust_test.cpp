// What a "Yes" to the certificate question is worth later, against openssl
// s_server on loopback: it holds for that certificate on that server only.
// A second server with another self-signed certificate on the same port is
// asked about again and does not resume the first one's session; cached
// sessions live a day by the context's clock and go when trust changes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>

#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/pem.h"
#include "engine/tls/ssl_client.h"

#include "ssl_connection_steps.h"
#include "tls_loopback.h"

using namespace tls_test;

namespace {

// What one connection met.
struct Visit {
    int32_t result = SSL_ERROR;
    int32_t resumed = -1;
    int asked = 0;
    uint32_t asked_flags = 0;
    uint32_t chain_flags = 0;
    std::string leaf;            // the hex SHA-256 of the server's first certificate
};

struct Answers {
    int accept = 1;
    int asked = 0;
    uint32_t asked_flags = 0;
};

int Ask(SslConnection *, uint32_t flags, const SslServerChain *, void *argument)
{
    Answers *a = static_cast<Answers *>(argument);
    a->asked++;
    a->asked_flags = flags;
    return 1;
}

struct SessionTrust : CredentialsTest {
    // Two more self-signed certificates for localhost, trusted by no one
    // (their own names: not those of the trusted roots).
    static void SetUpTestSuite()
    {
        std::string make;
        for (const char *name : {"a", "b"})
            make += std::string(make.empty() ? "" : " && ") + "openssl req -x509 -nodes -days 2 -newkey rsa:2048" +
                    " -subj /O=" + name + "/CN=localhost -addext subjectAltName=DNS:localhost" +
                    " -keyout " + name + ".key -out " + name + ".pem >/dev/null 2>&1";
        MakeCredentials(make);
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_NE(credentials, nullptr) << "openssl req failed";
        context = Ssl_CreateContext(1, nullptr, Path("trust.pem").c_str());
        ASSERT_NE(context, nullptr);
        context->receive = SocketReceive;
        context->send = SocketSend;
        context->calendar = WallCalendar;
        context->server_question = Ask;
        context->server_question_argument = &answers;
    }
    // s_server with the named certificate, keeping sessions (no tickets:
    // resumption by id), reversing lines.
    std::unique_ptr<Server> Serve(const std::string &name, int port = 0)
    {
        auto server = std::make_unique<Server>();
        if (!server->Start({"-cert", Path(name + ".pem"), "-key", Path(name + ".key"), "-tls1_2", "-no_ticket",
                            "-rev", "-naccept", "40"},
                           port))
            return nullptr;
        return server;
    }
    // One connection to localhost:port answering the question with
    // answers.accept; data both ways and a close_notify when it connects.
    Visit Connect(int port)
    {
        Visit v;
        answers.asked = 0;
        answers.asked_flags = 0;
        SslConnection *c = OpenLoopback(context, 0, port);
        if (!c)
            return v;
        v.result = StepAnswering(c, [&] { Ssl_ApplyCertVerdict(c, answers.asked_flags, answers.accept); });
        v.resumed = c->handshake->resumed;
        v.asked = answers.asked;
        v.asked_flags = answers.asked_flags;
        v.chain_flags = c->handshake->chain_flags;
        if (c->handshake->chain.count > 0) {
            uint8_t fingerprint[SSL_FINGERPRINT_BYTES];
            SslExceptions_Fingerprint(c->handshake->chain.der[0], c->handshake->chain.length[0], fingerprint);
            v.leaf = Hex(fingerprint, sizeof fingerprint);
        }
        if (v.result == SSL_OK) {
            std::string line;
            if (!WriteAll(c, "ab\n") || ReadLine(c, &line) != SSL_OK || line != "ba\n")
                v.result = SSL_ERROR;
            int32_t w;
            while ((w = Ssl_Write(c, nullptr, 0)) == SSL_WOULD_BLOCK) {
            }
        }
        CloseLoopback(c);
        return v;
    }
    // The hex SHA-256 of a PEM certificate's DER.
    std::string Fingerprint(const std::string &name)
    {
        std::string der = CommandOutputOf("openssl x509 -in " + Path(name + ".pem") +
                                          " -noout -fingerprint -sha256");
        std::string hex;
        for (char ch : der.substr(der.find('=') + 1))
            if (std::isxdigit((unsigned char)ch))
                hex += ch;
        return hex;
    }
    static std::string CommandOutputOf(const std::string &command)
    {
        std::string out;
        if (FILE *f = popen(command.c_str(), "r")) {
            char buffer[256];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
                out.append(buffer, n);
            pclose(f);
        }
        return out;
    }
    Answers answers;
};

// Server A (self-signed) is accepted once and resumed; B takes its port: A's
// session is offered but not resumed, B is asked about, and a No refuses
// it. B accepted in turn resumes B's own session. A back on the port is
// known again (the same certificate on the same server); A on another
// port is asked about.
TEST_F(SessionTrust, SecondServerOnTheSamePortIsAskedAgain)
{
    ASSERT_EQ(Fingerprint("a").size(), 64u);
    ASSERT_NE(Fingerprint("a"), Fingerprint("b"));
    auto server = Serve("a");
    ASSERT_NE(server, nullptr);
    const int port = server->port;
    const struct {
        const char *name;
        const char *serving;         // the certificate now on the port
        bool restart;                // a new server took the port before this step
        int accept;
        int32_t result;
        int32_t resumed;
        int asked;
    } steps[] = {
        {"A is asked about and accepted", "a", false, 1, SSL_OK, 0, 1},
        {"A resumes its session", "a", false, 1, SSL_OK, 1, 0},
        {"B on A's port is asked about; No refuses it", "b", true, 0, SSL_ERROR_CERT_NO_ROOT, 0, 1},
        {"B is asked about again and accepted", "b", false, 1, SSL_OK, 0, 1},
        {"B resumes its own session", "b", false, 1, SSL_OK, 1, 0},
        {"A back on the port: its own exception holds, no question", "a", true, 1, SSL_OK, 0, 0},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        if (step.restart) {
            server.reset();
            server = Serve(step.serving, port);
            ASSERT_NE(server, nullptr) << "no second server on port " << port;
        }
        answers.accept = step.accept;
        Visit v = Connect(port);
        EXPECT_EQ(v.result, step.result);
        EXPECT_EQ(v.resumed, step.resumed);
        EXPECT_EQ(v.asked, step.asked);
        if (v.asked)
            EXPECT_NE(v.asked_flags & CHAIN_NO_ROOT, 0u) << std::hex << v.asked_flags;
        // Every connection, resumed or not, carries the chain of the
        // server on the port, and the flags its check found (the page is
        // marked so).
        EXPECT_EQ(v.leaf, Fingerprint(step.serving));
        EXPECT_NE(v.chain_flags & CHAIN_NO_ROOT, 0u);
    }
    // The same certificate on another port of the same host is another
    // server: asked about.
    auto other = Serve("a");
    ASSERT_NE(other, nullptr);
    answers.accept = 1;
    Visit v = Connect(other->port);
    EXPECT_EQ(v.result, SSL_OK);
    EXPECT_EQ(v.asked, 1);
}

// Sessions live a day by the context's clock: the ticks, and the calendar
// either way. Each row makes a session at the base time and connects again
// when the clocks have moved.
TEST_F(SessionTrust, SessionsExpireAfterADay)
{
    struct Clocks {
        uint32_t ticks = 0;
        DateTime day = {0, 0};
    } clocks;
    context->clock = [](void *argument) { return static_cast<Clocks *>(argument)->ticks; };
    context->clock_argument = &clocks;
    context->calendar = [](DateTime *now, void *argument) {
        *now = static_cast<Clocks *>(argument)->day;
        return 1;
    };
    context->calendar_argument = &clocks;
    // The chain is not under test here: every chain passes.
    context->chain_check = [](const SslServerChain *, const char *, void *) -> uint32_t { return 0; };
    auto server = Serve("a");
    ASSERT_NE(server, nullptr);
    DateTime today;
    ASSERT_TRUE(WallCalendar(&today, nullptr));
    const int64_t day = SSL_SESSION_LIFETIME_MS;
    const struct {
        const char *name;
        uint32_t base_ticks;
        int64_t ticks_later;
        int64_t calendar_later;
        bool resumed;
    } rows[] = {
        {"an hour later", 5000, 3600000, 3600000, true},
        {"a day less a millisecond", 5000, day - 1, day - 1, true},
        {"a day later", 5000, day, day, false},
        {"a day by the ticks alone", 5000, day, 0, false},
        {"a day by the calendar alone", 5000, 0, day, false},
        {"the calendar set back a day", 5000, 0, -day, false},
        {"the ticks wrap within the hour", 0xFFFFF000u, 3600000, 3600000, true},
        {"the ticks wrap past a day", 0xFFFFF000u, day, 0, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Ssl_DropSessions(context);
        clocks.ticks = row.base_ticks;
        clocks.day = today;
        Visit first = Connect(server->port);
        ASSERT_EQ(first.result, SSL_OK);
        EXPECT_EQ(first.resumed, 0);
        EXPECT_EQ(SslSessionCache_Count(&context->sessions), 1);
        clocks.ticks = (uint32_t)(row.base_ticks + (uint64_t)row.ticks_later);
        const int64_t ms = (int64_t)today.days * DATE_MS_PER_DAY + today.ms + row.calendar_later;
        clocks.day = {(int32_t)(ms / DATE_MS_PER_DAY), (int32_t)(ms % DATE_MS_PER_DAY)};
        Visit later = Connect(server->port);
        EXPECT_EQ(later.result, SSL_OK);
        EXPECT_EQ(later.resumed, row.resumed ? 1 : 0);
    }
}

// Trust changes drop every cached session: a root added, its trust for
// servers taken away and given back, the root removed (through a store
// list, as the certificate manager changes the store), and the person's
// exceptions cleared. The next connection verifies afresh each time, and
// is asked about when the chain no longer verifies.
TEST_F(SessionTrust, TrustChangesDropTheSessions)
{
    auto server = Serve("a");
    ASSERT_NE(server, nullptr);
    const int port = server->port;
    answers.accept = 1;
    ASSERT_EQ(Connect(port).asked, 1);   // accepted: an exception for A
    ASSERT_EQ(Connect(port).resumed, 1);

    std::string pem = FileText(Path("a.pem"));
    uint8_t der[4096];
    int64_t offset = 0;
    const int32_t der_length = Pem_NextCertificate((const uint8_t *)pem.data(), (int64_t)pem.size(), &offset, der,
                                                   (int32_t)sizeof der);
    ASSERT_GT(der_length, 0);
    CertStore store = {};
    store.providers = context->providers;
    ASSERT_EQ(CertStore_Open(&store, CERT_OPEN_READ | CERT_OPEN_WRITE), CERT_STORE_OK);
    CertList *list = nullptr;
    ASSERT_EQ(CertStore_List(&store, 1u << CERT_CLASS_ROOT, 0, &list), CERT_STORE_OK);
    int32_t index = -1;
    const struct {
        const char *name;
        std::function<void()> change;
        int asked;                   // the next connection is asked about
        bool verified;               // its chain verifies
    } rows[] = {
        {"A added as a root",
         [&] {
             StoreAddRequest r = {CERT_PROVIDER_COPY, CERT_CLASS_ROOT, CERT_PURPOSE_SERVER, "a", der, der_length,
                                  nullptr, 0};
             index = CertStore_Add(list, &r, 0);
             ASSERT_GE(index, 0);
         },
         0, true},
        {"the root's trust for servers taken away",
         [&] { ASSERT_EQ(CertStore_SetEntryInfo(list, index, CERT_PURPOSE_SERVER, 0), CERT_STORE_OK); }, 1, false},
        {"the root's trust for servers given back",
         [&] { ASSERT_EQ(CertStore_SetEntryInfo(list, index, CERT_PURPOSE_SERVER, 1), CERT_STORE_OK); }, 0, true},
        {"the root removed (the exception for A still holds)",
         [&] { ASSERT_EQ(CertStore_DeleteEntry(list, index), 1); }, 0, false},
        {"the exceptions cleared", [&] { Ssl_ClearExceptions(context); }, 1, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        Visit v = Connect(port);
        EXPECT_EQ(v.result, SSL_OK);
        EXPECT_EQ(v.resumed, 0);
        EXPECT_EQ(v.asked, row.asked);
        EXPECT_EQ(v.chain_flags == 0, row.verified) << v.chain_flags;
        Visit again = Connect(port);
        EXPECT_EQ(again.resumed, 1);
        EXPECT_EQ(again.asked, 0);
    }
    CertList_Free(list);
    CertStore_Close(&store);
}

// The cached session a new connection offers: only one made with the
// certificate its chain holds, and one whose accepted flags still have the
// person's exception for that certificate on this server.
TEST_F(SessionTrust, SessionIsOfferedOnlyForItsOwnCertificate)
{
    uint8_t chain[8] = {0, 0, 5, 0, 0, 2, 0x30, 0};   // one two-byte "certificate"
    uint8_t own[SSL_FINGERPRINT_BYTES], other[SSL_FINGERPRINT_BYTES];
    SslExceptions_Fingerprint(chain + 6, 2, own);
    const uint8_t other_der[2] = {0x30, 1};
    SslExceptions_Fingerprint(other_der, 2, other);
    const struct {
        const char *name;
        bool with_chain;
        const uint8_t *fingerprint;
        uint32_t accepted;
        uint32_t exception_port;     // 0: no exception
        const uint8_t *exception_for;
        bool offered;
    } rows[] = {
        {"no chain, nothing accepted", false, nullptr, 0, 0, nullptr, true},
        {"its own certificate", true, own, 0, 0, nullptr, true},
        {"another certificate's fingerprint", true, other, 0, 0, nullptr, false},
        {"accepted flags with their exception", true, own, CHAIN_NO_ROOT, 443, own, true},
        {"accepted flags without an exception", true, own, CHAIN_NO_ROOT, 0, nullptr, false},
        {"the exception is another port's", true, own, CHAIN_NO_ROOT, 8443, own, false},
        {"the exception is another certificate's", true, own, CHAIN_NO_ROOT, 443, other, false},
        {"the exception covers fewer flags", true, own, CHAIN_NO_ROOT | CHAIN_EXPIRED, 443, own, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Ssl_ClearExceptions(context);
        if (row.exception_port)
            SslExceptions_Add(&context->exceptions, "localhost", row.exception_port, row.exception_for,
                              CHAIN_NO_ROOT);
        SslSessionRecord record = {};
        record.major = 3;
        record.minor = 3;
        record.session_id_length = 32;
        std::memset(record.session_id, 0x5a, 32);
        record.suite = SSL_SUITE_ECDHE_ECDSA_AES_128_GCM;
        record.extended_master = 1;
        record.accepted_flags = row.accepted;
        record.chain_flags = row.accepted;
        if (row.with_chain) {
            record.chain = chain;
            record.chain_length = (int32_t)sizeof chain;
        }
        if (row.fingerprint)
            std::memcpy(record.leaf_fingerprint, row.fingerprint, SSL_FINGERPRINT_BYTES);
        ASSERT_EQ(SslSessionCache_Store(&context->sessions, "localhost", 443, &record), 0);
        SslConnection *c = Ssl_NewConnection(context, 0, "localhost", 443);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ((c->options & SSL_OPTION_RESUME) != 0, row.offered);
        EXPECT_EQ(c->handshake->accepted_flags, row.offered ? row.accepted : 0u);
        // A session not offered is gone from the cache.
        EXPECT_EQ(SslSessionCache_Count(&context->sessions), row.offered ? 1 : 0);
        Ssl_FreeConnection(c);
    }
}

}  // namespace
