// The client's handshake against scripted server flights over a memory
// transport: malformed and hostile messages, each with the step result
// and the alert the client sends; time limits on a fake clock; flights
// delivered one byte at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/tls/ssl_client.h"

#include "support/test_host.h"
#include "tls_loopback.h"

namespace {

// The scripted peer: what the server sends, and what the client wrote.
struct Script {
    std::string in;
    // Index of the next byte of in to hand out. ScriptReceive moves it forward, and the script is
    // used up when it equals in.size().
    size_t at = 0;
    bool closed = false;     // end of stream once in is used up
    size_t piece = 0;        // most bytes per receive (0: as asked)
    std::string out;
    // The time ScriptClock reports, in milliseconds. It stands still unless a test adds to it.
    uint32_t ticks = 1000;
};

// Hands out the smallest of three amounts: what the client asked for, what is left of the script,
// and piece when it is set. With 10 bytes left, 5 asked for and a piece of 1, one byte is copied
// and at moves by 1.
int32_t ScriptReceive(int32_t, uint8_t *buffer, int32_t length, void *context)
{
    Script *s = static_cast<Script *>(context);
    size_t left = s->in.size() - s->at;
    // Tested before any copying, so closed takes effect only after the last byte of in has been
    // delivered. Until then a closing peer and a waiting one behave alike.
    if (left == 0)
        return s->closed ? 0 : SSL_ERROR_WOULD_BLOCK_SOCKET;
    size_t n = (size_t)length < left ? (size_t)length : left;
    if (s->piece && n > s->piece)
        n = s->piece;
    std::memcpy(buffer, s->in.data() + s->at, n);
    s->at += n;
    return (int32_t)n;
}

// Takes the whole buffer in one call, so the client never sees a partial send and out holds its
// records back to back, as SentAlert needs.
int32_t ScriptSend(int32_t, const uint8_t *bytes, int32_t length, void *context)
{
    static_cast<Script *>(context)->out.append((const char *)bytes, (size_t)length);
    return length;
}

uint32_t ScriptClock(void *argument) { return static_cast<Script *>(argument)->ticks; }

// Big-endian, as TLS writes its numbers: 0xff01 becomes ff 01. The braces build the string from
// single characters, so zero bytes are kept.
std::string U16(uint32_t v) { return std::string{(char)(v >> 8), (char)v}; }
std::string U24(uint32_t v) { return std::string{(char)(v >> 16), (char)(v >> 8), (char)v}; }

// Puts the 5-byte record header before the body: type, version 3.minor, 16-bit length. The length
// is not checked, so a body must stay under 65536 bytes for the header to be true.
std::string Record(uint8_t type, const std::string &body, uint8_t minor = 3)
{
    return std::string{(char)type, 3, (char)minor} + U16((uint32_t)body.size()) + body;
}
// Puts the 4-byte handshake header before the body: type and 24-bit length. An empty body, as in
// ServerHelloDone, gives the type and three zero bytes.
std::string Message(uint8_t type, const std::string &body) { return std::string(1, (char)type) + U24((uint32_t)body.size()) + body; }

// The parts of a ServerHello that the tests vary. The defaults form an answer the client accepts
// for its default offer, so a test changes just the field it is about.
struct Hello {
    uint8_t minor = 3;
    std::string random = std::string(32, '\x11');
    std::string suite = "\xc0\x2b";   // ECDHE-ECDSA-AES128-GCM-SHA256
    uint8_t compression = 0;
    // Two extensions: renegotiation_info, whose one-byte body is a zero length, and an empty
    // extended_master_secret (23). The bytes are ff 01 00 01 00, then 00 17 00 00.
    std::string extensions = U16(0xff01) + U16(1) + std::string(1, '\0') + U16(23) + U16(0);
};
// Builds the message in wire order: version, random, session id, suite, compression, extensions.
// The single zero byte after the random is an empty session id, so this server never agrees to
// resume a session.
std::string ServerHello(const Hello &h)
{
    std::string body = std::string{3, (char)h.minor} + h.random + std::string(1, '\0') + h.suite +
                       std::string(1, (char)h.compression);
    // Empty extensions leave out the 16-bit block length too, so the message ends at the
    // compression byte, as an SSL 3.0 hello does.
    if (!h.extensions.empty())
        body += U16((uint32_t)h.extensions.size()) + h.extensions;
    return Message(SSL_SERVER_HELLO, body);
}

class ScriptedPeer : public EngineTest {
protected:
    static tls_test::Credentials *credentials;
    static std::string ec_der, rsa_der;
    // Makes the credentials and converts both certificates to DER, the form a Certificate message
    // carries. A failed conversion leaves its string empty, which the tests that need it check
    // first.
    static void SetUpTestSuite()
    {
        credentials = new tls_test::Credentials;
        if (credentials->Make() &&
            tls_test::Run("openssl x509 -in " + credentials->dir + "/ec.pem -outform DER -out " + credentials->dir +
                          "/ec.der") == 0)
            ec_der = tls_test::FileText(credentials->dir + "/ec.der");
        if (credentials && tls_test::Run("openssl x509 -in " + credentials->dir + "/rsa.pem -outform DER -out " +
                                         credentials->dir + "/rsa.der") == 0)
            rsa_der = tls_test::FileText(credentials->dir + "/rsa.der");
    }
    static void TearDownTestSuite()
    {
        delete credentials;
        credentials = nullptr;
    }
    SslContext *context = nullptr;
    Script script;
    void SetUp() override
    {
        EngineTest::SetUp();
        // A failed assertion here makes the test framework skip the test body, so the tests can
        // use credentials and context unchecked.
        ASSERT_NE(credentials, nullptr);
        // The peer's own certificates are the trusted roots.
        context = Ssl_CreateContext(7, nullptr, (credentials->dir + "/trust.pem").c_str());
        ASSERT_NE(context, nullptr);
        context->calendar = tls_test::WallCalendar;
        context->receive = ScriptReceive;
        context->send = ScriptSend;
        // The context keeps the address of the member script. Tests may assign a new Script to it
        // between rows, but must not point the context at a shorter-lived one.
        context->transport = &script;
        context->clock = ScriptClock;
        context->clock_argument = &script;
    }
    void TearDown() override
    {
        // The context is released before the base class tears down, the reverse of SetUp. Each
        // test must have freed its connections by now.
        Ssl_FreeContext(context);
        EngineTest::TearDown();
    }
    // Steps until a result other than "call again": the result, or
    // SSL_ERROR_WOULD_BLOCK_SOCKET once the script is used up.
    static int32_t Run(SslConnection *c)
    {
        // The bound keeps a client that never settles from hanging the suite: Run then returns
        // SSL_WOULD_BLOCK, which no caller expects.
        for (int k = 0; k < 100000; k++) {
            int32_t r = Ssl_Step(c);
            // Checks the connection after every step, the last one included, so a broken field
            // shows up near the step that broke it.
            EXPECT_TRUE(Ssl_CheckConnection(c));
            if (r != SSL_WOULD_BLOCK)
                return r;
        }
        return SSL_WOULD_BLOCK;
    }
    // The last record the client wrote: an alert's description, or -1.
    int32_t SentAlert() const
    {
        // Walks the records by their headers: 5 bytes plus the length in bytes 3 and 4. For an
        // alert record 15 03 03 00 02 02 46, the level is at offset 5 and the description at
        // offset 6, so the result is 0x46, protocol_version (70). No output at all, or a last
        // record of another type such as the ClientHello, gives -1.
        size_t at = 0, last = std::string::npos;
        while (at + 5 <= script.out.size()) {
            last = at;
            at += 5 + ((uint8_t)script.out[at + 3] << 8 | (uint8_t)script.out[at + 4]);
        }
        if (last == std::string::npos || script.out[last] != SSL_ALERT || last + 7 > script.out.size())
            return -1;
        return (uint8_t)script.out[last + 6];
    }
};
tls_test::Credentials *ScriptedPeer::credentials = nullptr;
std::string ScriptedPeer::ec_der, ScriptedPeer::rsa_der;

// One scripted handshake and its expected end. The flight is a function, called when its row runs,
// and it may refer to the local helpers because the table lives in the same test body.
struct Row {
    const char *name;
    uint32_t options;          // 0: the default versions
    std::function<std::string()> flight;
    bool closed;               // the peer closes after the flight
    int32_t result;            // the handshake's result
    int32_t state;             // the state it stops in (-1: not checked)
    int32_t alert;             // the alert the client sends (-1: none)
};

TEST_F(ScriptedPeer, HostileFlights)
{
    ASSERT_FALSE(ec_der.empty());
    ASSERT_FALSE(rsa_der.empty());
    auto hello = [](const Hello &h) { return Record(SSL_HANDSHAKE, ServerHello(h)); };
    // The message holds two 24-bit lengths: that of the list, then that of the single certificate
    // in it. For a 500-byte certificate they are 503 and 500, and the message body is 506 bytes.
    auto certificate = [&] {
        return Record(SSL_HANDSHAKE, Message(SSL_CERTIFICATE, U24((uint32_t)ec_der.size() + 3) +
                                                                   U24((uint32_t)ec_der.size()) + ec_der));
    };
    // An ECDHE key exchange: curve type 3 (named curve), the group, a 32-byte public value, then
    // signature scheme 0x0403 (ECDSA P-256 with SHA-256) and the signature. The caller chooses the
    // signature, which is not computed over the parameters.
    auto key_exchange = [](const std::string &signature) {
        std::string params = std::string{3} + U16(SSL_GROUP_X25519) + std::string(1, 32) + std::string(32, '\x09');
        return Record(SSL_HANDSHAKE, Message(SSL_SERVER_KEY_EXCHANGE, params + U16(0x0403) +
                                                                           U16((uint32_t)signature.size()) + signature));
    };
    auto rsa_certificate = [&] {
        return Record(SSL_HANDSHAKE, Message(SSL_CERTIFICATE, U24((uint32_t)rsa_der.size() + 3) +
                                                                   U24((uint32_t)rsa_der.size()) + rsa_der));
    };
    Hello rsa_hello;
    // The explicit length keeps the leading zero byte. Built from the literal alone, the string
    // would end there and be empty. The other suites starting with 00 need the same.
    rsa_hello.suite = std::string("\x00\x2f", 2);  // AES128-SHA, RSA key exchange
    // The body in order: one certificate type (RSA signing), one signature scheme (0x0401, RSA
    // PKCS#1 with SHA-256) and an empty list of authorities.
    const std::string request =
        Record(SSL_HANDSHAKE, Message(SSL_CERTIFICATE_REQUEST, std::string("\x01\x01", 2) + U16(2) + U16(0x0401) + U16(0)));
    // A well-formed DER sequence of two integers, both 1. It parses as an ECDSA signature, so the
    // handshake fails in the verification, with decrypt_error rather than decode_error.
    const std::string bad_signature = std::string("\x30\x06\x02\x01\x01\x02\x01\x01", 8);
    const std::string done = Record(SSL_HANDSHAKE, Message(SSL_SERVER_HELLO_DONE, ""));
    const std::string hello_request = Record(SSL_HANDSHAKE, Message(SSL_HELLO_REQUEST, ""));
    // Puts each alert in a record of its own and alternates two descriptions, so the flood rows
    // need a count that runs across different warnings.
    auto warnings = [](int count) {
        std::string out;
        for (int k = 0; k < count; k++)  // user_canceled, then no_renegotiation
            out += Record(SSL_ALERT, std::string(1, '\x01') + std::string(1, k % 2 ? '\x64' : '\x5a'));
        return out;
    };
    // Rows ending in SSL_ERROR_WOULD_BLOCK_SOCKET are flights the client accepts: it has used them
    // up and waits for more. The others must end the handshake. Two rows send no more than
    // headers, so the length alone must be refused: 0x4801 is 18433, one over 16384 + 2048, and
    // the other is SSL_HANDSHAKE_MESSAGE_MAX + 1.
    const Row rows[] = {
        {"record cut short then closed", 0, [&] { return hello(Hello()).substr(0, 20); }, true,
         SSL_ERROR_HELLO_REFUSED, SSL_STATE_WAIT_SERVER_HELLO, -1},
        {"cut short after the hello", 0, [&] { return hello(Hello()) + certificate().substr(0, 30); }, true,
         SSL_ERROR_CLOSED, SSL_STATE_READ_CERTIFICATE, -1},
        {"record length 18433", 0, [&] { return std::string("\x16\x03\x03\x48\x01", 5); }, false,
         SSL_ERROR_RECORD_TOO_LONG, SSL_STATE_SEND_ALERT, SSL_ALERT_RECORD_OVERFLOW},
        {"done before certificate", 0, [&] { return hello(Hello()) + done; }, false, SSL_ERROR_UNEXPECTED,
         SSL_STATE_SEND_ALERT, SSL_ALERT_UNEXPECTED_MESSAGE},
        {"change cipher spec early", 0, [&] { return hello(Hello()) + Record(SSL_CHANGE_CIPHER_SPEC, "\x01"); },
         false, SSL_ERROR_UNEXPECTED, SSL_STATE_SEND_ALERT, SSL_ALERT_UNEXPECTED_MESSAGE},
        {"application data in the handshake", 0, [&] { return hello(Hello()) + Record(SSL_APPLICATION_DATA, "x"); },
         false, SSL_ERROR_UNEXPECTED, SSL_STATE_SEND_ALERT, SSL_ALERT_UNEXPECTED_MESSAGE},
        {"certificate across two records", 0,
         [&] {
             // Drops the 5-byte record header to get the bare handshake message, then frames it
             // again as two records split after 100 bytes. The client has to join the pieces
             // before it reads the certificate.
             std::string m = certificate().substr(5);
             return hello(Hello()) + Record(SSL_HANDSHAKE, m.substr(0, 100)) + Record(SSL_HANDSHAKE, m.substr(100));
         },
         false, SSL_ERROR_WOULD_BLOCK_SOCKET, SSL_STATE_READ_SERVER_MESSAGE, -1},
        {"hello requests skipped", 0, [&] { return hello_request + hello(Hello()) + hello_request + certificate(); },
         false, SSL_ERROR_WOULD_BLOCK_SOCKET, SSL_STATE_READ_SERVER_MESSAGE, -1},
        {"suite not offered", 0,
         [&] {
             Hello h;
             h.suite = std::string("\x00\x05", 2);
             return hello(h);
         },
         false, SSL_ERROR_SUITE_NOT_OFFERED, SSL_STATE_SEND_ALERT, SSL_ALERT_ILLEGAL_PARAMETER},
        {"compression 1", 0,
         [&] {
             Hello h;
             h.compression = 1;
             return hello(h);
         },
         false, SSL_ERROR_UNEXPECTED, SSL_STATE_SEND_ALERT, SSL_ALERT_ILLEGAL_PARAMETER},
        {"extension not offered", 0,
         [&] {
             Hello h;
             // Appended after the two valid extensions, so the refusal comes from this one. A
             // server may answer only extensions that the client sent.
             h.extensions += U16(35) + U16(0);  // session_ticket
             return hello(h);
         },
         false, SSL_ERROR_UNEXPECTED, SSL_STATE_SEND_ALERT, SSL_ALERT_UNSUPPORTED_EXTENSION},
        {"renegotiation_info not empty", 0,
         [&] {
             Hello h;
             // The body is a length byte of 1 and one byte of data. In a first handshake there is
             // no earlier Finished value to quote, so anything but a zero length is refused.
             h.extensions = U16(0xff01) + U16(2) + std::string("\x01\x00", 2);
             return hello(h);
         },
         false, SSL_ERROR_UNEXPECTED, SSL_STATE_SEND_ALERT, SSL_ALERT_HANDSHAKE_FAILURE},
        {"version above the offer", SSL_ALLOW_TLS11,
         [&] { return hello(Hello()); }, false, SSL_ERROR, SSL_STATE_SEND_ALERT, SSL_ALERT_PROTOCOL_VERSION},
        {"downgrade to 1.1 with the marker", SSL_ALLOW_TLS11 | SSL_ALLOW_TLS12,
         [&] {
             Hello h;
             h.minor = 2;
             // The default suite is an AES-GCM one, which exists only from TLS 1.2 on. The rows
             // answering with an older version use AES128-SHA, so the suite is not what gets
             // refused.
             h.suite = std::string("\x00\x2f", 2);
             // 24 filler bytes and the 8-byte marker make up the 32-byte random. A server that
             // supports TLS 1.2 puts the marker there when it settles for less, so a client that
             // offered 1.2 knows the offer was tampered with.
             h.random = std::string(24, '\x22') + std::string("DOWNGRD\x00", 8);
             return hello(h);
         },
         false, SSL_ERROR, SSL_STATE_SEND_ALERT, SSL_ALERT_ILLEGAL_PARAMETER},
        {"downgrade to 1.0 with the marker 01", SSL_ALLOW_TLS10 | SSL_ALLOW_TLS12,
         [&] {
             Hello h;
             h.minor = 1;
             h.suite = std::string("\x00\x2f", 2);
             // The marker ending in 01 is refused just like the one ending in 00.
             h.random = std::string(24, '\x22') + std::string("DOWNGRD\x01", 8);
             return hello(h);
         },
         false, SSL_ERROR, SSL_STATE_SEND_ALERT, SSL_ALERT_ILLEGAL_PARAMETER},
        {"the marker after an offer without TLS 1.2", SSL_ALLOW_TLS10 | SSL_ALLOW_TLS11,
         [&] {
             Hello h;
             // The same hello as in the first marker row, but here TLS 1.1 is the highest version
             // offered. The answer is no downgrade, and the client goes on to the certificate.
             h.minor = 2;
             h.suite = std::string("\x00\x2f", 2);
             h.random = std::string(24, '\x22') + std::string("DOWNGRD\x00", 8);
             return hello(h);
         },
         false, SSL_ERROR_WOULD_BLOCK_SOCKET, SSL_STATE_READ_CERTIFICATE, -1},
        {"TLS 1.0 answer to the default offer", 0,
         [&] {
             Hello h;
             // An answer below the offer gives SSL_ERROR_VERSION_REFUSED, while one above it, as
             // in an earlier row, gives SSL_ERROR. The alert is protocol_version in both cases.
             h.minor = 1;
             h.suite = std::string("\x00\x2f", 2);
             return hello(h);
         },
         false, SSL_ERROR_VERSION_REFUSED, SSL_STATE_SEND_ALERT, SSL_ALERT_PROTOCOL_VERSION},
        {"SSL 3.0 answer to a TLS 1.0 offer", SSL_ALLOW_TLS10 | SSL_ALLOW_TLS12,
         [&] {
             Hello h;
             h.minor = 0;
             h.suite = std::string("\x00\x2f", 2);
             h.extensions.clear();
             return hello(h);
         },
         false, SSL_ERROR_VERSION_REFUSED, SSL_STATE_SEND_ALERT, SSL_ALERT_PROTOCOL_VERSION},
        {"1.1 without the marker", SSL_ALLOW_TLS11 | SSL_ALLOW_TLS12,
         [&] {
             Hello h;
             // The counterpart of the marker rows: same version and suite with an ordinary random.
             // It is accepted, which shows that the marker alone causes their refusal.
             h.minor = 2;
             h.suite = std::string("\x00\x2f", 2);
             return hello(h);
         },
         false, SSL_ERROR_WOULD_BLOCK_SOCKET, SSL_STATE_READ_CERTIFICATE, -1},
        {"ecdhe signature fails", 0, [&] { return hello(Hello()) + certificate() + key_exchange(bad_signature); },
         false, SSL_ERROR_KEY, SSL_STATE_SEND_ALERT, SSL_ALERT_DECRYPT_ERROR},
        {"done without key exchange", 0, [&] { return hello(Hello()) + certificate() + done; }, false,
         SSL_ERROR_UNEXPECTED, SSL_STATE_SEND_ALERT, SSL_ALERT_UNEXPECTED_MESSAGE},
        {"temporary RSA key with a non-export suite", 0,
         [&] { return hello(rsa_hello) + rsa_certificate() + key_exchange(bad_signature); }, false,
         SSL_ERROR_UNEXPECTED, SSL_STATE_SEND_ALERT, SSL_ALERT_UNEXPECTED_MESSAGE},
        {"rsa key exchange with an ecdsa certificate", 0, [&] { return hello(rsa_hello) + certificate(); }, false,
         SSL_ERROR_KEY, SSL_STATE_SEND_ALERT, SSL_ALERT_HANDSHAKE_FAILURE},
        {"rsa key exchange reaches the key exchange", 0,
         [&] { return hello(rsa_hello) + rsa_certificate() + done; }, false, SSL_ERROR_WOULD_BLOCK_SOCKET,
         SSL_STATE_READ_CHANGE_CIPHER_SPEC, -1},
        {"certificate request before the key exchange", 0,
         [&] { return hello(Hello()) + certificate() + request + key_exchange(bad_signature); }, false,
         SSL_ERROR_UNEXPECTED, SSL_STATE_SEND_ALERT, SSL_ALERT_UNEXPECTED_MESSAGE},
        {"fatal alert from the server", 0, [&] { return Record(SSL_ALERT, std::string("\x02\x28", 2)); }, false,
         SSL_ERROR_ALERT, SSL_STATE_WAIT_SERVER_HELLO, -1},
        {"handshake length over the message limit", 0,
         [&] { return Record(SSL_HANDSHAKE, std::string(1, SSL_SERVER_HELLO) + U24(SSL_HANDSHAKE_MESSAGE_MAX + 1)); },
         false, SSL_ERROR_UNEXPECTED, SSL_STATE_SEND_ALERT, SSL_ALERT_DECODE_ERROR},
        {"short server hello", 0, [&] { return Record(SSL_HANDSHAKE, Message(SSL_SERVER_HELLO, "\x03\x03")); },
         false, SSL_ERROR_UNEXPECTED, SSL_STATE_SEND_ALERT, SSL_ALERT_DECODE_ERROR},
        // Warning alerts: five in a row are borne, a sixth ends the
        // handshake; a handshake record between them starts the count again.
        {"five warning alerts before the hello", 0, [&] { return warnings(5) + hello(Hello()); }, false,
         SSL_ERROR_WOULD_BLOCK_SOCKET, SSL_STATE_READ_CERTIFICATE, -1},
        {"six warning alerts before the hello", 0, [&] { return warnings(6) + hello(Hello()); }, false,
         SSL_ERROR_ALERT_FLOOD, SSL_STATE_SEND_ALERT, SSL_ALERT_UNEXPECTED_MESSAGE},
        {"five warning alerts on each side of the hello", 0,
         [&] { return warnings(5) + hello(Hello()) + warnings(5) + certificate(); }, false,
         SSL_ERROR_WOULD_BLOCK_SOCKET, SSL_STATE_READ_SERVER_MESSAGE, -1},
        {"a flood of warning alerts after the hello", 0, [&] { return hello(Hello()) + warnings(100000); }, false,
         SSL_ERROR_ALERT_FLOOD, SSL_STATE_SEND_ALERT, SSL_ALERT_UNEXPECTED_MESSAGE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the input, the position, the client's output and the clock. The object stays
        // where it is, so the context's pointers to it hold, and SentAlert sees this row's records
        // only.
        script = Script();
        script.in = row.flight();
        script.closed = row.closed;
        SslConnection *c = Ssl_NewConnection(context, row.options, "localhost", 443);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Run(c), row.result);
        if (row.state >= 0)
            EXPECT_EQ(c->state, row.state);
        EXPECT_EQ(SentAlert(), row.alert);
        // Would-block is the one result in the table that leaves the handshake open, so the check
        // for a lasting result skips it.
        if (row.result != SSL_ERROR_WOULD_BLOCK_SOCKET) {
            // An ended handshake stays ended and sends nothing more.
            size_t sent = script.out.size();
            EXPECT_EQ(Ssl_Step(c), row.result);
            EXPECT_EQ(script.out.size(), sent);
        }
        Ssl_FreeConnection(c);
    }
}

// A silent server: the hello's time limit ends the handshake with -4 on
// the fake clock, on every later step too; with the limits off it never
// does.
TEST_F(ScriptedPeer, SilentPeerRunsIntoTheTimeLimit)
{
    const struct {
        int32_t limit;
        int32_t result;
    } rows[] = {{SSL_DEFAULT_TIME_LIMIT_MS, SSL_ERROR_TIME_LIMIT}, {-1, SSL_ERROR_WOULD_BLOCK_SOCKET}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.limit);
        // Every limit is set before the connection is made. The context is shared by both rows, so
        // the second overwrites the first's values, and -1 turns the limits off.
        for (int32_t &limit : context->time_limits)
            limit = row.limit;
        script = Script();
        SslConnection *c = Ssl_NewConnection(context, 0, "localhost", 443);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Run(c), SSL_ERROR_WOULD_BLOCK_SOCKET);
        // Stops one millisecond short of the limit. The next addition of 1 lands exactly on it,
        // which must already count as run out: an elapsed time equal to the limit ends the
        // handshake.
        script.ticks += SSL_DEFAULT_TIME_LIMIT_MS - 1;
        EXPECT_EQ(Run(c), SSL_ERROR_WOULD_BLOCK_SOCKET);
        script.ticks += 1;
        EXPECT_EQ(Run(c), row.result);
        script.ticks += 1000000;
        EXPECT_EQ(Run(c), row.result);
        Ssl_FreeConnection(c);
    }
}

// The test build checks the connection after every handshake step: a
// field broken between two steps stops the program at the next, naming
// the rule.
#if QV_CHECKS
TEST_F(ScriptedPeer, ABrokenConnectionFieldStopsTheNextStepNamingTheRule)
{
    // In this style the child process runs the test again from its start up to the death
    // statement, rather than continuing from a fork. It has to be set before EXPECT_DEATH.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(1, SslChecks);
    SslConnection *c = Ssl_NewConnection(context, 0, "localhost", 443);
    ASSERT_NE(c, nullptr);
    (void)Ssl_Step(c);   // the first step of the hello
    // The connection must be in order before the field is broken; otherwise the death below could
    // come from another rule.
    ASSERT_EQ(nullptr, Ssl_ConnectionFault(c));
    // The statement runs in a child process, so the bad count never reaches this process. That is
    // why the connection can still be checked and freed afterwards.
    EXPECT_DEATH(
        {
            c->handshake->chain.count = -1;
            Ssl_Step(c);
        },
        "TLS connection check failed: the certificate chain count is out of range");
    EXPECT_EQ(nullptr, Ssl_ConnectionFault(c));
    Ssl_FreeConnection(c);
}
#endif

// The ClientHello: version 3.3, the offered suites, server_name only for a
// name (not an IP literal), and the extensions listed.
TEST_F(ScriptedPeer, ClientHelloCarriesTheExtensions)
{
    const struct {
        const char *host;
        bool server_name;
    } rows[] = {{"example.org", true}, {"127.0.0.1", false}, {"::1", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.host);
        script = Script();
        SslConnection *c = Ssl_NewConnection(context, 0, row.host, 443);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Run(c), SSL_ERROR_WOULD_BLOCK_SOCKET);
        const std::string &o = script.out;
        // Stops the test on a short output, because substr throws when its start lies beyond the
        // end of the string.
        ASSERT_GT(o.size(), 50u);
        EXPECT_EQ(o.substr(0, 1), "\x16");
        // Offset 9 is the client version: 5 bytes of record header and 4 of handshake header come
        // before it.
        EXPECT_EQ(o.substr(9, 2), std::string("\x03\x03", 2));
        // A server_name extension carries the host as plain text, so a search of the raw bytes
        // tells whether it was sent. For an IP literal the text must appear nowhere.
        EXPECT_EQ(o.find(row.host) != std::string::npos, row.server_name);
        // supported_groups: x25519, secp256r1 and secp384r1.
        EXPECT_NE(o.find(U16(10) + U16(8) + U16(6) + U16(29) + U16(23) + U16(24)), std::string::npos);
        // The group list above cannot satisfy this search by accident: there 23 is followed by 24,
        // not by a zero length.
        EXPECT_NE(o.find(U16(23) + U16(0)), std::string::npos);                           // extended_master_secret
        EXPECT_NE(o.find(U16(0xff01) + U16(1) + std::string(1, '\0')), std::string::npos);  // renegotiation_info
        Ssl_FreeConnection(c);
    }
}

// Every server flight of a real exchange delivered one byte per receive
// reaches the same states as delivered whole.
TEST_F(ScriptedPeer, OneByteDeliveryReachesTheSameStates)
{
    ASSERT_FALSE(ec_der.empty());
    std::string flight = Record(SSL_HANDSHAKE, ServerHello(Hello())) +
                         Record(SSL_HANDSHAKE, Message(SSL_CERTIFICATE, U24((uint32_t)ec_der.size() + 3) +
                                                                            U24((uint32_t)ec_der.size()) + ec_der));
    // Index 0 holds the states with whole delivery, index 1 with single bytes. The loop variable
    // serves as both the index and the script's piece, where 0 means no limit.
    std::vector<int32_t> states[2];
    for (int piece = 0; piece < 2; piece++) {
        script = Script();
        script.in = flight;
        script.piece = piece;
        SslConnection *c = Ssl_NewConnection(context, 0, "localhost", 443);
        ASSERT_NE(c, nullptr);
        // Steps by hand rather than with Run, to log each change of state. It ends when the last
        // byte has been taken, which may be before the client has acted on it.
        for (int k = 0; k < 100000 && script.at < script.in.size(); k++) {
            int32_t old = c->state;
            int32_t r = Ssl_Step(c);
            ASSERT_TRUE(r == SSL_WOULD_BLOCK || r == SSL_ERROR_WOULD_BLOCK_SOCKET) << r;
            if (c->state != old)
                states[piece].push_back(c->state);
        }
        EXPECT_EQ(Run(c), SSL_ERROR_WOULD_BLOCK_SOCKET);
        // Run finishes what is left without logging, so the final state is added here, unless the
        // loop already logged it last.
        if (states[piece].empty() || states[piece].back() != c->state)
            states[piece].push_back(c->state);
        Ssl_FreeConnection(c);
    }
    EXPECT_EQ(states[0], states[1]);
    // Equal lists alone could mean that both deliveries stopped early, so the end state is checked
    // too.
    EXPECT_EQ(states[1].back(), SSL_STATE_READ_SERVER_MESSAGE);
}

// A cached session is offered in the ClientHello; a fatal alert, or a
// ServerHello that starts a new session, removes it from the cache.
TEST_F(ScriptedPeer, CachedSessionIsOfferedAndDropped)
{
    // Compression 1 makes the client refuse the hello with a fatal alert. With 0 the hello is
    // valid, but its empty session id declares a new session.
    const struct {
        const char *name;
        uint8_t compression;
        bool dropped;
    } rows[] = {{"fatal alert", 1, true}, {"new session", 0, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SslSessionRecord record = {};
        record.major = 3;
        record.minor = 3;
        record.session_id_length = 32;
        std::memset(record.session_id, 0x5a, 32);
        record.suite = SSL_SUITE_ECDHE_ECDSA_AES_128_GCM;
        record.extended_master = 1;
        // Stored under the host and port used for the connection below, since the lookup goes by
        // both. It is stored again in each row because the row before has dropped it.
        ASSERT_EQ(SslSessionCache_Store(&context->sessions, "localhost", 443, &record), 0);
        script = Script();
        Hello h;
        h.compression = row.compression;
        script.in = Record(SSL_HANDSHAKE, ServerHello(h));
        SslConnection *c = Ssl_NewConnection(context, 0, "localhost", 443);
        ASSERT_NE(c, nullptr);
        EXPECT_NE(c->options & SSL_OPTION_RESUME, 0u);
        // The result is not compared, since the rows end differently: one in an error, the other
        // waiting for the certificate.
        Run(c);
        // The session id field of the ClientHello is a length byte of 32 followed by the id
        // itself.
        EXPECT_NE(script.out.find(std::string(1, 32) + std::string(32, 0x5a)), std::string::npos);
        SslSessionRecord out;
        int32_t r = SslSessionCache_Lookup(&context->sessions, "localhost", 443, &out);
        EXPECT_EQ(r, row.dropped ? SSL_ERROR_NO_SESSION : 0);
        // A successful lookup fills a record that the caller has to free; after a failed one there
        // is nothing to free.
        if (r == 0)
            SslSessionRecord_Free(&out);
        Ssl_FreeConnection(c);
    }
}

// Creating connections: version bits given replace the context's, other
// bits join its defaults (SSL 2.0 only when given); a host name over the
// limit is refused; every allocation failure leaves nothing behind (the
// test host's leak check at the end of the test).
TEST_F(ScriptedPeer, NewConnectionOptionsAndFailures)
{
    const struct {
        uint32_t options;
        uint32_t versions;
    } rows[] = {
        {0, SSL_ALLOW_TLS12},
        {SSL_ALLOW_TLS10, SSL_ALLOW_TLS10},
        {SSL_ALLOW_TLS11 | SSL_ALLOW_TLS12, SSL_ALLOW_TLS11 | SSL_ALLOW_TLS12},
        {SSL_ALLOW_SSL2 | SSL_ALLOW_TLS12, SSL_ALLOW_SSL2 | SSL_ALLOW_TLS12},
        {SSL_ALLOW_SSL2, SSL_ALLOW_SSL2},
    };
    for (const auto &row : rows) {
        SslConnection *c = Ssl_NewConnection(context, row.options, "example.org", 443);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->options & SSL_VERSION_BITS, row.versions);
        EXPECT_EQ(c->options & ~(uint32_t)SSL_VERSION_BITS, SSL_DEFAULT_OPTIONS & ~(uint32_t)SSL_VERSION_BITS);
        EXPECT_EQ(c->state, SSL_STATE_RESET);
        EXPECT_TRUE(Ssl_CheckConnection(c));
        Ssl_FreeConnection(c);
    }
    // The version setting: later connections given no versions take it.
    const struct {
        uint32_t setting;
        int32_t result;
        uint32_t versions;
    } settings[] = {
        {SSL_ALLOW_SSL2, SSL_OK, SSL_ALLOW_SSL2},
        {SSL_ALLOW_SSL3 | SSL_ALLOW_TLS10 | 0x40000000, SSL_OK, SSL_ALLOW_SSL3 | SSL_ALLOW_TLS10},
        {0x40000000, SSL_ERROR, SSL_ALLOW_SSL3 | SSL_ALLOW_TLS10},   // no version: unchanged
        {SSL_ALLOW_TLS12, SSL_OK, SSL_ALLOW_TLS12},
    };
    // The rows build on each other: the third is refused and must still find the versions set by
    // the second. 0x40000000 is no version bit, so it is dropped beside valid versions and refused
    // alone. The last row leaves TLS 1.2 set for the rest of the test.
    for (const auto &row : settings) {
        EXPECT_EQ(Ssl_SetVersions(context, row.setting), row.result);
        SslConnection *c = Ssl_NewConnection(context, 0, "example.org", 443);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->options & SSL_VERSION_BITS, row.versions);
        Ssl_FreeConnection(c);
    }
    // Checks both sides of the limit: a name of SSL_HOST_MAX characters is accepted, one more
    // gives null.
    EXPECT_EQ(Ssl_NewConnection(context, 0, std::string(SSL_HOST_MAX + 1, 'a').c_str(), 443), nullptr);
    SslConnection *c = Ssl_NewConnection(context, 0, std::string(SSL_HOST_MAX, 'a').c_str(), 443);
    EXPECT_NE(c, nullptr);
    Ssl_FreeConnection(c);
    // With no version allowed the first step says so.
    context->default_options &= ~(uint32_t)SSL_VERSION_BITS;
    // Creation itself succeeds without a version; the error appears at the first step.
    c = Ssl_NewConnection(context, 0, "example.org", 443);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Ssl_Step(c), SSL_ERROR_NO_VERSION);
    Ssl_FreeConnection(c);
    context->default_options = SSL_DEFAULT_OPTIONS;
    // A cached session makes the lookup copy its chain: fail each
    // allocation in turn.
    SslSessionRecord record = {};
    record.major = 3;
    record.minor = 3;
    record.session_id_length = 1;
    // A certificate list as in a Certificate message: list length 5, certificate length 2, then
    // the certificate 30 00, an empty DER sequence. The leaf therefore starts at offset 6 and is 2
    // bytes long, as the fingerprint call below assumes.
    uint8_t chain[8] = {0, 0, 5, 0, 0, 2, 0x30, 0};
    record.chain = chain;
    record.chain_length = (int32_t)sizeof chain;
    SslExceptions_Fingerprint(chain + 6, 2, record.leaf_fingerprint);   // the session's own certificate
    record.suite = SSL_SUITE_ECDHE_ECDSA_AES_128_GCM;
    ASSERT_EQ(SslSessionCache_Store(&context->sessions, "example.org", 443, &record), 0);
    // Fails the first allocation, then the second, and so on until a creation finishes without
    // reaching the failing one. If creation made 3 allocations, n = 1 to 3 would each have to
    // return null, and n = 4 would leave the failure pending and end the loop.
    for (int64_t n = 1; n < 20; n++) {
        TestHost_FailHeapAllocAt(n);
        SslConnection *f = Ssl_NewConnection(context, 0, "example.org", 443);
        // Read before the failure is disarmed, and disarmed before the connection is checked and
        // freed, so that it cannot strike outside the creation being tested.
        bool pending = TestHost_InjectedFailurePending();
        TestHost_FailHeapAllocAt(0);
        if (f) {
            EXPECT_TRUE(Ssl_CheckConnection(f));
            Ssl_FreeConnection(f);
        }
        if (pending)
            break;
        EXPECT_EQ(f, nullptr) << n;
    }
    // No connection is left on the context's list, so a creation that failed halfway did not stay
    // linked there.
    EXPECT_EQ(context->first, nullptr);
    EXPECT_TRUE(SslSessionCache_Check(&context->sessions));
}

}  // namespace
