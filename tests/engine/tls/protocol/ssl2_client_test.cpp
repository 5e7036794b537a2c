// The SSL 2.0 client against a scripted SSL 2.0 server (ssl2_peer.py),
// which derives the key material, checks the MACs, CLIENT-FINISHED and the
// client-certificate response itself; the compatible first hello of the
// newer versions; record edge cases over a memory transport.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tls/crypto/rsa.h"
#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/ssl_client.h"
#include "engine/tls/ssl_suites.h"

#include "support/command_output.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "ssl_connection_steps.h"
#include "tls_loopback.h"

using namespace tls_test;

namespace {

// The scripted SSL 2.0 server.
struct Ssl2Peer : ScriptedPeer {
    bool Start(const std::string &arguments) { return ScriptedPeer::Start("ssl2_peer.py", arguments); }
    // Every note once the peer is done.
    std::vector<std::string> Notes()
    {
        std::vector<std::string> lines;
        std::istringstream in(Output());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

bool Has(const std::vector<std::string> &notes, const std::string &note)
{
    for (const std::string &n : notes)
        if (n == note)
            return true;
    return false;
}

std::string Joined(const std::vector<std::string> &notes)
{
    std::string s;
    for (const std::string &n : notes)
        s += n + "\n";
    return s;
}

// Every record header the client sends (the first bytes of each send).
struct SentHeaders {
    std::vector<std::string> heads;
};

int32_t RecordingSend(int32_t socket, const uint8_t *bytes, int32_t length, void *transport)
{
    int32_t r = SocketSend(socket, bytes, length, nullptr);
    if (r > 0 && transport)
        static_cast<SentHeaders *>(transport)->heads.push_back(Hex(bytes, (size_t)(length < 3 ? length : 3)));
    return r;
}

// What the questions saw and answer.
struct Answers {
    int server_asked = 0;
    uint32_t server_flags = 0;
    int accept = 1;
    int client_asked = 0;
    int32_t client_index = 0;
    std::string der, key;
    bool reference = false;         // the key is the host's: signed through the key operation
    std::string signed_data;        // what the key operation was given
    std::vector<int32_t> states;
};

int AskServer(SslConnection *, uint32_t flags, const SslServerChain *, void *argument)
{
    Answers *a = static_cast<Answers *>(argument);
    a->server_asked++;
    a->server_flags = flags;
    return 1;
}

int AskClient(SslConnection *, const SslClientChainSet *, void *argument)
{
    static_cast<Answers *>(argument)->client_asked++;
    return 1;
}

int ListChain(SslConnection *, SslClientChainSet *out, void *argument)
{
    Answers *a = static_cast<Answers *>(argument);
    out->count = 1;
    out->chains[0] = {};
    out->chains[0].count = 1;
    out->chains[0].der[0] = (const uint8_t *)a->der.data();
    out->chains[0].length[0] = (int32_t)a->der.size();
    if (a->reference) {
        static const char kReference[] = "host key 2";
        out->chains[0].key = (const uint8_t *)kReference;
        out->chains[0].key_length = (int32_t)sizeof kReference - 1;
        out->chains[0].key_reference = 1;
    } else {
        out->chains[0].key = (const uint8_t *)a->key.data();
        out->chains[0].key_length = (int32_t)a->key.size();
    }
    return 1;
}

int SignLater(SslConnection *, const uint8_t *reference, int32_t length, const uint8_t *data, int32_t data_length,
              void *argument)
{
    EXPECT_EQ(std::string((const char *)reference, (size_t)length), "host key 2");
    static_cast<Answers *>(argument)->signed_data.assign((const char *)data, (size_t)data_length);
    return 1;
}

void RecordState(SslConnection *, int32_t, int32_t state, void *argument)
{
    static_cast<Answers *>(argument)->states.push_back(state);
}

struct Ssl2Fixture : CredentialsTest {
    static void SetUpTestSuite()
    {
        // Beside the fixture's own: a CA that issued both a server and a
        // client certificate (SSL 2.0 offers client chains of the server's
        // issuer), trusted as the servers' own certificates are.
        MakeCredentials(
            "openssl req -x509 -nodes -days 2 -subj '/CN=SSL2 CA' -newkey rsa:2048 -keyout ca.key -out ca.pem"
            " >/dev/null 2>&1 && openssl req -nodes -subj /CN=localhost -newkey rsa:2048 -keyout srv.key"
            " -out srv.csr >/dev/null 2>&1 && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key"
            " -CAcreateserial -days 2 -out srv.pem >/dev/null 2>&1 && openssl req -nodes -subj '/CN=ssl2 client'"
            " -newkey rsa:2048 -keyout cli.key -out cli.csr >/dev/null 2>&1 && openssl x509 -req -in cli.csr"
            " -CA ca.pem -CAkey ca.key -days 2 -out cli.pem >/dev/null 2>&1 && openssl x509 -in cli.pem"
            " -outform DER -out cli.der && openssl rsa -in cli.key -traditional -outform DER -out cli.key.der"
            " >/dev/null 2>&1 && cat ca.pem >> trust.pem");
    }
    SentHeaders sent;
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_NE(credentials, nullptr) << "openssl failed";
        context = Ssl_CreateContext(9, nullptr, Path("trust.pem").c_str());
        ASSERT_NE(context, nullptr);
        context->receive = SocketReceive;
        context->send = RecordingSend;
        context->transport = &sent;
        context->calendar = WallCalendar;
    }
    // Steps to the end of the handshake, answering the questions.
    int32_t Drive(SslConnection *c, Answers *a)
    {
        return StepAnswering(c, [&] {
            if (c->handshake->key_operation_pending) {
                // The host signs with the key it keeps.
                RsaKey key;
                std::memset(&key, 0, sizeof key);
                EXPECT_TRUE(Rsa_ReadPrivateKey(&key, (const uint8_t *)a->key.data(), (int32_t)a->key.size()));
                uint8_t signature[RSA_MAX_MODULUS_BITS / 8];
                int32_t n = 0;
                EXPECT_EQ(Rsa_SignPkcs1(&key, (const uint8_t *)a->signed_data.data(),
                                        (int32_t)a->signed_data.size(), signature, &n),
                          0);
                Rsa_Clear(&key);
                EXPECT_EQ(Ssl_CompleteKeyOperation(c, signature, n), SSL_OK);
            } else if (c->state == SSL2_STATE_BUILD_CLIENT_CERTIFICATE)
                EXPECT_EQ(Ssl_SelectClientCert(c, a->client_index), SSL_OK);
            else
                EXPECT_EQ(Ssl_ApplyCertVerdict(c, a->server_flags, a->accept), SSL_OK);
        });
    }
    // One line out and its reversal back.
    void Echo(SslConnection *c)
    {
        ASSERT_TRUE(WriteAll(c, "abc\n"));
        std::string line;
        EXPECT_EQ(ReadLine(c, &line), SSL_OK);
        EXPECT_EQ(line, "cba\n");
    }
};

// Each of the four specs offered (never the two export ones): the
// handshake completes, the master key is the one the server decrypted,
// CLIENT-FINISHED and every MAC check out at the server, a line comes
// back reversed, and the server's hang-up reads as closed.
TEST_F(Ssl2Fixture, EachOfferedSpecCarriesData)
{
    const struct {
        const char *scenario;
        uint32_t suite;
        const char *spec;
    } rows[] = {
        {"rc4", 3, "010080"},
        {"rc2", 4, "030080"},
        {"des", 5, "060040"},
        {"3des", 6, "0700c0"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.scenario);
        Ssl2Peer peer;
        ASSERT_TRUE(peer.Start(RsaPeer(row.scenario)));
        SslConnection *c = OpenLoopback(context, SSL_ALLOW_SSL2, peer.port);
        ASSERT_NE(c, nullptr);
        Answers a;
        ASSERT_EQ(Drive(c, &a), SSL_OK);
        EXPECT_EQ(c->major, 2);
        EXPECT_EQ(c->active_read.suite, row.suite);
        EXPECT_EQ(c->handshake->chain_flags, 0u);
        Echo(c);
        // No closing message in SSL 2.0: the end of the stream closes.
        int32_t closed;
        while ((closed = Ssl_PollClose(c)) == SSL_ERROR_WOULD_BLOCK_SOCKET && WaitReadable(c->socket)) {
        }
        EXPECT_EQ(closed, SSL_ERROR_PEER_CLOSED);
        EXPECT_EQ(Ssl_Write(c, nullptr, 0), 0);
        std::string master = Hex(c->handshake->master_key, (size_t)c->handshake->master_key_length);
        for (auto &ch : master)
            ch = (char)std::tolower((unsigned char)ch);
        EXPECT_TRUE(Ssl_CheckConnection(c));
        CloseLoopback(c);
        std::vector<std::string> notes = peer.Notes();
        EXPECT_TRUE(Has(notes, "hello 2 0100800300800600400700c0")) << Joined(notes);
        EXPECT_TRUE(Has(notes, std::string("cipher ") + row.spec)) << Joined(notes);
        EXPECT_TRUE(Has(notes, "master " + master)) << Joined(notes);
        EXPECT_TRUE(Has(notes, "finished ok")) << Joined(notes);
        EXPECT_TRUE(Has(notes, "echoed")) << Joined(notes);
    }
}

// The server's messages, each row with the step result and what the
// server saw: the second spec taken when the first was not offered; only
// export specs (error 1, -108); authentication type 2 (error 6, -105); a
// 15-byte SERVER-VERIFY (-105); an ERROR instead of SERVER-HELLO (-109, its
// code kept); a SERVER-HELLO announcing more than its record holds
// (-105, nothing read past it); a SERVER-VERIFY whose MAC fails (-103) or
// whose body is not whole cipher blocks (-1).
TEST_F(Ssl2Fixture, ServerMessageRows)
{
    const struct {
        const char *scenario;
        int32_t result;
        const char *note;           // a note the server must have made
        int32_t alert;              // the last alert (code) the client holds
    } rows[] = {
        {"second-spec", SSL_OK, "cipher 060040", -1},
        {"export-only", SSL_ERROR_SUITE_NOT_OFFERED, "error 1", SSL2_ERROR_NO_CIPHER},
        {"auth-type-2", SSL_ERROR_UNEXPECTED, "error 6", SSL2_ERROR_UNSUPPORTED_CERTIFICATE_TYPE},
        {"short-verify", SSL_ERROR_UNEXPECTED, "finished ok", -1},
        {"hello-error", SSL_ERROR_ALERT, "hello 2 0100800300800600400700c0", SSL2_ERROR_NO_CIPHER},
        {"hello-long", SSL_ERROR_UNEXPECTED, "hello 2 0100800300800600400700c0", -1},
        {"bad-mac", SSL_ERROR_BAD_MAC, "finished ok", -1},
        {"odd-block", SSL_ERROR, "finished ok", -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.scenario);
        Ssl2Peer peer;
        ASSERT_TRUE(peer.Start(RsaPeer(row.scenario)));
        SslConnection *c = OpenLoopback(context, SSL_ALLOW_SSL2, peer.port);
        ASSERT_NE(c, nullptr);
        Answers a;
        EXPECT_EQ(Drive(c, &a), row.result);
        EXPECT_EQ(c->last_alert_description, row.alert);
        EXPECT_EQ(Ssl_Step(c), row.result == SSL_OK ? SSL_ERROR : row.result);  // the error stays
        if (row.result == SSL_OK)
            Echo(c);
        EXPECT_TRUE(Ssl_CheckConnection(c));
        CloseLoopback(c);
        std::vector<std::string> notes = peer.Notes();
        EXPECT_TRUE(Has(notes, row.note)) << Joined(notes);
    }
}

// Client certificates: the server asks; a chain of the server's issuer is
// put to the user and its response (the signed MD5 of both keys, the
// challenge and the server's certificate) checks out at the server; with
// none chosen, no question installed, or no chain of that issuer, the
// warning "no certificate" goes out and the handshake goes on; the
// server's ERROR 4 after the client's answer is a warning too.
TEST_F(Ssl2Fixture, ClientCertificates)
{
    const struct {
        const char *name;
        const char *scenario;
        bool question;
        const char *chain;          // the listed chain's files
        int32_t index;
        int asked;
        const char *note;
    } rows[] = {
        {"chosen, rc4", "client-cert", true, "cli", 0, 1, "certificate ok"},
        {"chosen, 3des", "client-cert-3des", true, "cli", 0, 1, "certificate ok"},
        {"chosen, the host's key", "client-cert", true, "cli", 0, 1, "certificate ok"},
        {"refused by the server afterwards", "refused-cert", true, "cli", 0, 1, "certificate ok"},
        {"none chosen", "client-cert", true, "cli", -1, 1, "error 2"},
        {"no question", "client-cert", false, "cli", 0, 0, "error 2"},
        {"another issuer", "client-cert", true, "client", 0, 0, "error 2"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Answers a;
        a.client_index = row.index;
        a.der = FileText(Path(std::string(row.chain) + ".der"));
        a.key = FileText(Path(std::string(row.chain) + ".key.der"));
        a.reference = std::strstr(row.name, "host") != nullptr;
        context->key_operation = SignLater;
        context->key_operation_argument = &a;
        ASSERT_FALSE(a.der.empty() || a.key.empty());
        context->client_chains = ListChain;
        context->client_chains_argument = &a;
        context->client_question = row.question ? AskClient : nullptr;
        context->client_question_argument = &a;
        Ssl2Peer peer;
        ASSERT_TRUE(peer.Start(Path("srv.pem") + " " + Path("srv.key") + " " + row.scenario));
        SslConnection *c = OpenLoopback(context, SSL_ALLOW_SSL2, peer.port);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(Drive(c, &a), SSL_OK);
        EXPECT_EQ(a.client_asked, row.asked);
        EXPECT_EQ(a.signed_data.size(), a.reference ? 34u : 0u);  // the MD5 DigestInfo
        Echo(c);
        EXPECT_TRUE(Ssl_CheckConnection(c));
        CloseLoopback(c);
        std::vector<std::string> notes = peer.Notes();
        EXPECT_TRUE(Has(notes, row.note)) << Joined(notes);
        EXPECT_TRUE(Has(notes, "echoed")) << Joined(notes);
    }
}

// The verdict at SERVER-HELLO: a chain with flags (the wrong host) and no
// question is rejected with error 4 and the rejection's code; asked, an
// acceptance carries on and a rejection ends the same way.
TEST_F(Ssl2Fixture, ServerCertificateVerdicts)
{
    const struct {
        const char *name;
        bool question;
        int accept;
        int32_t result;
        const char *note;
    } rows[] = {
        {"no question", false, 0, SSL_ERROR_CERT_WRONG_HOST, "error 4"},
        {"accepted", true, 1, SSL_OK, "echoed"},
        {"rejected", true, 0, SSL_ERROR_CERT_WRONG_HOST, "error 4"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Answers a;
        a.accept = row.accept;
        context->server_question = row.question ? AskServer : nullptr;
        context->server_question_argument = &a;
        Ssl2Peer peer;
        ASSERT_TRUE(peer.Start(RsaPeer("rc4")));
        SslConnection *c = OpenLoopback(context, SSL_ALLOW_SSL2, peer.port, "127.0.0.1");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Drive(c, &a), row.result);
        EXPECT_EQ(a.server_asked, row.question ? 1 : 0);
        EXPECT_TRUE(c->handshake->chain_flags & CHAIN_HOST_MISMATCH);
        if (row.result == SSL_OK)
            Echo(c);
        else
            EXPECT_EQ(c->last_alert_description, SSL2_ERROR_BAD_CERTIFICATE);
        CloseLoopback(c);
        std::vector<std::string> notes = peer.Notes();
        EXPECT_TRUE(Has(notes, row.note)) << Joined(notes);
    }
}

// A second connection to the same host and port offers the cached session
// id; the server's hit takes the handshake from SERVER-HELLO straight to
// the key material with the cached master key.
TEST_F(Ssl2Fixture, SessionHitResumesFromTheCache)
{
    Ssl2Peer peer;
    ASSERT_TRUE(peer.Start(RsaPeer("des 2")));
    Answers a;
    std::string masters[2];
    for (int n = 0; n < 2; n++) {
        SCOPED_TRACE(n);
        SslConnection *c = Ssl_NewConnection(context, SSL_ALLOW_SSL2, "localhost", (uint32_t)peer.port);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ((c->options & SSL_OPTION_RESUME) != 0, n == 1);
        c->socket = Connect(peer.port);
        context->state_change = RecordState;
        context->state_change_argument = &a;
        c->state_change = RecordState;
        c->state_change_argument = &a;
        a.states.clear();
        ASSERT_EQ(Drive(c, &a), SSL_OK);
        EXPECT_EQ(c->handshake->resumed, n);
        masters[n] = Hex(c->handshake->master_key, (size_t)c->handshake->master_key_length);
        const int32_t after_hello = n == 1 ? SSL2_STATE_DERIVE : SSL2_STATE_BUILD_MASTER_KEY;
        bool seen = false;
        for (size_t k = 0; k + 1 < a.states.size(); k++)
            seen = seen || (a.states[k] == SSL2_STATE_SERVER_HELLO && a.states[k + 1] == after_hello);
        EXPECT_TRUE(seen);
        Echo(c);
        CloseLoopback(c);
    }
    EXPECT_EQ(masters[0], masters[1]);
    EXPECT_EQ(SslSessionCache_Count(&context->sessions), 1);
    std::vector<std::string> notes = peer.Notes();
    EXPECT_TRUE(Has(notes, "offered cached")) << Joined(notes);
}

// The first hello: with SSL 2.0 beside SSL 3.0 it is the SSL 2.0-compatible
// one (3 bytes per SSL 2.0 spec and per suite) and an SSL 2.0 answer moves
// the connection to SSL 2.0; with SSL 3.0 alone, or the default versions,
// a plain hello goes out and the same answer ends with handshake_failure
// (the alert record the server receives).
TEST_F(Ssl2Fixture, CompatibleHelloAndTheSwitch)
{
    uint32_t offer[SSL_OFFER_ROOM];
    const int ssl3_suites = SslSuite_BuildOfferList(SSL_ALLOW_SSL3, 0, offer, SSL_OFFER_ROOM);
    std::string ssl3_specs;
    for (int k = 0; k < ssl3_suites; k++)
        ssl3_specs += Hex(SslSuite_Get(offer[k])->id, 3);
    for (auto &ch : ssl3_specs)
        ch = (char)std::tolower((unsigned char)ch);
    const struct {
        const char *name;
        uint32_t options;
        int32_t result;
        std::string note;
        const char *tls_hello;      // the plain hello the server got, if any
    } rows[] = {
        {"ssl2 and ssl3", SSL_ALLOW_SSL2 | SSL_ALLOW_SSL3, SSL_OK, "hello 3.0 0100800300800600400700c0" + ssl3_specs,
         nullptr},
        {"ssl3 alone", SSL_ALLOW_SSL3, SSL_ERROR_NOT_TLS, "received 15030000020228", "hello tls 3.0"},
        {"default versions", 0, SSL_ERROR_NOT_TLS, "received 15030300020228", "hello tls 3.3"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Ssl2Peer peer;
        ASSERT_TRUE(peer.Start(RsaPeer("rc4")));
        SslConnection *c = OpenLoopback(context, row.options, peer.port);
        ASSERT_NE(c, nullptr);
        Answers a;
        EXPECT_EQ(Drive(c, &a), row.result);
        if (row.result == SSL_OK) {
            EXPECT_EQ(c->major, 2);
            Echo(c);
        } else {
            EXPECT_EQ(c->last_alert_description, SSL_ALERT_HANDSHAKE_FAILURE);
        }
        CloseLoopback(c);
        std::vector<std::string> notes = peer.Notes();
        EXPECT_TRUE(Has(notes, row.note)) << Joined(notes);
        if (row.tls_hello)
            EXPECT_TRUE(Has(notes, row.tls_hello)) << Joined(notes);
        else
            EXPECT_EQ(Joined(notes).find("hello tls"), std::string::npos) << Joined(notes);
    }
}

// The SSL 2.0-compatible hello answered by openssl s_server (TLS 1.2, and
// TLS 1.0): its Finished covers the hello from its type byte, the client
// random is the challenge after 16 zero bytes, and data flows (-rev).
TEST_F(Ssl2Fixture, CompatibleHelloReachesANewerServer)
{
    const struct {
        const char *version;
        uint16_t minor;
    } rows[] = {{"-tls1_2", 3}, {"-tls1", 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.version);
        Server server;
        ASSERT_TRUE(server.Start({"-cert", Path("rsa.pem"), "-key", Path("rsa.key"), row.version, "-cipher",
                                  "DEFAULT:@SECLEVEL=0", "-rev", "-naccept", "1"}));
        SslConnection *c = OpenLoopback(context, SSL_ALLOW_SSL2 | SSL_ALLOW_TLS10 | SSL_ALLOW_TLS12, server.port);
        ASSERT_NE(c, nullptr);
        Answers a;
        ASSERT_EQ(Drive(c, &a), SSL_OK) << server.output;
        EXPECT_EQ(c->major, 3);
        EXPECT_EQ(c->minor, row.minor);
        EXPECT_TRUE(c->handshake->compatible_hello);
        const uint8_t zeros[16] = {};
        EXPECT_EQ(std::memcmp(c->client_random, zeros, sizeof zeros), 0);
        Echo(c);
        CloseLoopback(c);
    }
}

// Application records: with RC4 a 40,000-byte write sends 32,751 bytes in
// one record under a 2-byte header (body 32,767); with DES 10 bytes go out
// with 6 bytes of padding under a 3-byte header; the server's echo of the
// long write comes in one record larger than the read buffer, which grows
// (and a failed growth gives -6).
TEST_F(Ssl2Fixture, ApplicationRecordsAndBufferGrowth)
{
    const struct {
        const char *scenario;
        int32_t length;
        int32_t taken;
        const char *header;
        bool fail_growth;
    } rows[] = {
        {"rc4", 40000, SSL2_STREAM_DATA_MAX, "FFFF", false},
        {"rc4", 40000, SSL2_STREAM_DATA_MAX, "FFFF", true},
        {"des", 10, 10, "002006", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.scenario) + (row.fail_growth ? ", growth fails" : ""));
        Ssl2Peer peer;
        ASSERT_TRUE(peer.Start(RsaPeer(row.scenario)));
        SslConnection *c = OpenLoopback(context, SSL_ALLOW_SSL2, peer.port);
        ASSERT_NE(c, nullptr);
        Answers a;
        ASSERT_EQ(Drive(c, &a), SSL_OK);
        std::string data(row.length, 'x');
        sent.heads.clear();
        int32_t r;
        while ((r = Ssl_Write(c, (const uint8_t *)data.data(), row.length)) == SSL_WOULD_BLOCK) {
        }
        EXPECT_EQ(r, row.taken);
        ASSERT_FALSE(sent.heads.empty());
        EXPECT_EQ(sent.heads[0].substr(0, std::strlen(row.header)), row.header);
        ASSERT_TRUE(WriteAll(c, "\n"));
        if (row.fail_growth)
            TestHost_FailHeapAllocAt(1);
        std::string back;
        while (back.size() < (size_t)row.taken + 1) {
            uint8_t buffer[4096];
            r = Ssl_Read(c, buffer, sizeof buffer);
            if (r > 0)
                back.append((const char *)buffer, (size_t)r);
            else if (r == SSL_ERROR_WOULD_BLOCK_SOCKET && WaitReadable(c->socket))
                continue;
            else if (r != SSL_WOULD_BLOCK)
                break;
        }
        if (row.fail_growth) {
            EXPECT_EQ(r, SSL_ERROR_NO_MEMORY);
            TestHost_FailHeapAllocAt(0);
        } else {
            EXPECT_TRUE(back == std::string((size_t)row.taken, 'x') + "\n") << back.size();
            EXPECT_EQ(c->handshake->read_capacity > SSL_READ_BUFFER_BYTES, row.taken > SSL_READ_BUFFER_BYTES);
        }
        EXPECT_TRUE(Ssl_CheckConnection(c));
        CloseLoopback(c);
        peer.Notes();
    }
}


struct Memory {
    std::string in;
    size_t at = 0;
    std::string out;            // what the client sent
};

int32_t MemoryReceive(int32_t, uint8_t *buffer, int32_t length, void *context)
{
    Memory *m = static_cast<Memory *>(context);
    size_t n = std::min((size_t)length, m->in.size() - m->at);
    if (n == 0)
        return SSL_ERROR_WOULD_BLOCK_SOCKET;
    std::memcpy(buffer, m->in.data() + m->at, n);
    m->at += n;
    return (int32_t)n;
}

int32_t MemorySend(int32_t, const uint8_t *bytes, int32_t length, void *context)
{
    static_cast<Memory *>(context)->out.append((const char *)bytes, (size_t)length);
    return length;
}

uint32_t MemoryClock(void *argument) { return *static_cast<uint32_t *>(argument); }

// A server that says nothing after the CLIENT-HELLO: the hello's time
// limit ends the handshake (-4) on the context's clock, and never with
// the limits off.
TEST_F(Ssl2Fixture, SilentServerRunsIntoTheTimeLimit)
{
    for (int32_t limit : {(int32_t)SSL_DEFAULT_TIME_LIMIT_MS, -1}) {
        SCOPED_TRACE(limit);
        Memory m;
        uint32_t ticks = 1000;
        context->receive = MemoryReceive;
        context->send = MemorySend;
        context->transport = &m;
        context->clock = MemoryClock;
        context->clock_argument = &ticks;
        for (int32_t &l : context->time_limits)
            l = limit;
        SslConnection *c = Ssl_NewConnection(context, SSL_ALLOW_SSL2, "localhost", 443);
        ASSERT_NE(c, nullptr);
        int32_t r;
        while ((r = Ssl_Step(c)) == SSL_WOULD_BLOCK) {
        }
        EXPECT_EQ(r, SSL_ERROR_WOULD_BLOCK_SOCKET);
        EXPECT_EQ(c->state, SSL2_STATE_READ_SERVER_HELLO);
        ticks += SSL_DEFAULT_TIME_LIMIT_MS - 1;
        EXPECT_EQ(Ssl_Step(c), SSL_ERROR_WOULD_BLOCK_SOCKET);
        ticks += 1;
        EXPECT_EQ(Ssl_Step(c), limit < 0 ? SSL_ERROR_WOULD_BLOCK_SOCKET : SSL_ERROR_TIME_LIMIT);
        Ssl_FreeConnection(c);
    }
}

// SSL 2.0 records over a memory transport, read in state 34: the headers
// 80 05 (5 bytes, no padding) and 00 08 03 (8 bytes, 3 of them padding)
// both carry an ERROR whose code the client keeps (-109); a record that
// holds nothing but padding is refused.
TEST_F(Ssl2Fixture, RecordHeadersInMemory)
{
    const struct {
        const char *name;
        std::string in;
        int32_t result;
        int32_t code;
    } rows[] = {
        {"2-byte header", std::string("\x80\x05\x00\x00\x04\xAA\xBB", 7), SSL_ERROR_ALERT, 4},
        {"3-byte header", std::string("\x00\x08\x03\x00\x00\x06\xAA\xBB\x01\x02\x03", 11), SSL_ERROR_ALERT, 6},
        {"padding alone", std::string("\x00\x03\x03", 3), SSL_ERROR, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Memory m;
        m.in = row.in;
        context->receive = MemoryReceive;
        context->send = MemorySend;
        context->transport = &m;
        SslConnection *c = Ssl_NewConnection(context, SSL_ALLOW_SSL2, "localhost", 443);
        ASSERT_NE(c, nullptr);
        int32_t r;
        int steps = 0;
        while ((r = Ssl_Step(c)) == SSL_WOULD_BLOCK && steps++ < 100) {
        }
        EXPECT_EQ(r, row.result);
        EXPECT_EQ(c->state, SSL2_STATE_READ_SERVER_HELLO);
        EXPECT_EQ(c->last_alert_description, row.code);
        EXPECT_EQ(m.at, m.in.size());
        EXPECT_TRUE(Ssl_CheckConnection(c));
        Ssl_FreeConnection(c);
    }
}

// SERVER-HELLO rows over a memory transport, each with the step result and
// the ERROR the client sends (as the last 5 bytes it wrote: a 2-byte
// header and the message), or none.
std::string U16(uint32_t v) { return std::string{(char)(v >> 8), (char)v}; }

std::string ShortRecord(const std::string &body)
{
    return std::string{(char)(0x80 | body.size() >> 8), (char)body.size()} + body;
}

std::string ServerHello(char hit, char type, uint32_t version, const std::string &cert, const std::string &specs,
                        const std::string &id)
{
    return std::string{4, hit, type} + U16(version) + U16((uint32_t)cert.size()) + U16((uint32_t)specs.size()) +
           U16((uint32_t)id.size()) + cert + specs + id;
}

TEST_F(Ssl2Fixture, ServerHelloRowsInMemory)
{
    std::string cert = FileText(Path("rsa.pem"));
    {
        // The DER of the PEM certificate.
        std::string der = CommandOutput("openssl x509 -in " + Path("rsa.pem") + " -outform DER | od -An -tx1 -v");
        cert.clear();
        std::istringstream in(der);
        for (std::string byte; in >> byte;)
            cert += (char)std::stoi(byte, nullptr, 16);
    }
    ASSERT_GT(cert.size(), 100u);
    const std::string rc4("\x01\x00\x80", 3), des("\x06\x00\x40", 3), id(16, 'i');
    const std::string error6("\x80\x03\x00\x00\x06", 5), error1("\x80\x03\x00\x00\x01", 5),
        error4("\x80\x03\x00\x00\x04", 5);
    const struct {
        const char *name;
        std::string record;
        int32_t result;
        std::string error;          // the ERROR sent, or empty
    } rows[] = {
        {"good: the master key follows", ShortRecord(ServerHello(0, 1, 2, cert, rc4, id)), SSL_ERROR_WOULD_BLOCK_SOCKET,
         ""},
        {"shorter than its fields", ShortRecord(std::string("\x04\x00\x01\x00\x02", 5)), SSL_ERROR_UNEXPECTED, ""},
        {"a byte past its fields", ShortRecord(ServerHello(0, 1, 2, cert, rc4, id) + "x"), SSL_ERROR_UNEXPECTED, ""},
        {"version 3", ShortRecord(ServerHello(0, 1, 3, cert, rc4, id)), SSL_ERROR_UNEXPECTED, ""},
        {"certificate type 2", ShortRecord(ServerHello(0, 2, 2, cert, rc4, id)), SSL_ERROR_UNEXPECTED, error6},
        {"no specs", ShortRecord(ServerHello(0, 1, 2, cert, "", id)), SSL_ERROR_UNEXPECTED, error1},
        {"specs not whole", ShortRecord(ServerHello(0, 1, 2, cert, rc4 + "x", id)), SSL_ERROR_UNEXPECTED, ""},
        {"no spec offered", ShortRecord(ServerHello(0, 1, 2, cert, std::string("\x02\x00\x80", 3), id)),
         SSL_ERROR_SUITE_NOT_OFFERED, error1},
        {"connection id of 33", ShortRecord(ServerHello(0, 1, 2, cert, rc4, std::string(33, 'i'))),
         SSL_ERROR_UNEXPECTED, ""},
        {"no certificate", ShortRecord(ServerHello(0, 1, 2, "", rc4, id)), SSL_ERROR_UNEXPECTED, ""},
        {"unreadable certificate", ShortRecord(ServerHello(0, 1, 2, "garbage", des, id)), SSL_ERROR_CERT_UNREADABLE,
         error4},
        {"hit without a session offered", ShortRecord(ServerHello(1, 0, 2, "", "", id)), SSL_ERROR_UNEXPECTED, ""},
        {"another message", ShortRecord(std::string("\x05", 1) + id), SSL_ERROR_UNEXPECTED, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Memory m;
        m.in = row.record;
        context->receive = MemoryReceive;
        context->send = MemorySend;
        context->transport = &m;
        SslConnection *c = Ssl_NewConnection(context, SSL_ALLOW_SSL2, "localhost", 443);
        ASSERT_NE(c, nullptr);
        int32_t r;
        int steps = 0;
        while ((r = Ssl_Step(c)) == SSL_WOULD_BLOCK && steps++ < 100) {
        }
        EXPECT_EQ(r, row.result);
        if (row.result == SSL_ERROR_WOULD_BLOCK_SOCKET)
            EXPECT_EQ(c->state, SSL2_STATE_READ_SERVER_VERIFY);  // master key and finished sent
        const std::string tail = m.out.size() >= 5 ? m.out.substr(m.out.size() - 5) : "";
        EXPECT_EQ(tail == row.error, !row.error.empty()) << Hex((const uint8_t *)tail.data(), tail.size());
        EXPECT_EQ(Ssl_Step(c), row.result);  // a failure stays
        EXPECT_TRUE(Ssl_CheckConnection(c));
        Ssl_FreeConnection(c);
    }
}

}  // namespace
