// https_window_test.cpp: https loads in a window of an engine context in
// this process, against nginx with a self-signed certificate the suite
// makes: a certificate question still open when its window closes ends
// with the connection and its late answer reaches nothing; one answered
// after longer than the network phases may last still loads the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/request_queue.h"
#include "engine/net/http_relays.h"
#include "engine/net/tls_glue.h"
#include "engine/tls/ssl_client.h"
#include "support/engine_nginx.h"
#include "support/http_fetch.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

std::string g_dir;

class HttpsWindowTest : public NginxWindowTest {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/qv_https_window_XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made)
            return;
        g_dir = made;
        if (std::system(("/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/cert_cases.py " + g_dir).c_str()) != 0)
            return;
        StartServer({{"a.html", "<html><body>secure</body></html>"}},
                    "    ssl on;\n    ssl_certificate " + g_dir + "/selfsigned.pem;\n    ssl_certificate_key " + g_dir +
                        "/selfsigned.key;\n");
    }
    static void TearDownTestSuite()
    {
        NginxEngineTest::TearDownTestSuite();
        if (!g_dir.empty())
            (void)std::system(("rm -rf " + g_dir).c_str());
    }
    void SetUp() override
    {
        NginxWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(nullptr, ctx.ssl_context);
        // What the host does when it enables the security questions.
        ctx.net->library.on_server_certificate = HttpServerCertHook{Request_PostServerCertVerdict, &ctx};
        ctx.net->library.on_client_certificate = HttpClientCertHook{Request_PostClientCertChoice, &ctx};
        NetTls_SetQuestions(ctx.ssl_context, &ctx.net->library);
    }
    std::string Url(const std::string &path) { return "https://127.0.0.1:" + std::to_string(server.port) + path; }
    // The TLS connections of the socket slots.
    int LiveTlsConnections()
    {
        int n = 0;
        for (const SocketSlot &slot : ctx.net->library.pool.sockets.slot)
            n += slot.tls != nullptr;
        return n;
    }
};

// The question is taken by the user interface and left open; the window
// closes, its load stops and the connection goes: the request is marked
// cancelled before the connection is freed, and the answer given
// afterwards only releases it (the address sanitizer sees no use of the
// freed connection).
TEST_F(HttpsWindowTest, QuestionOpenWhileItsWindowClosesIsCancelled)
{
    std::string url = Url("/a.html");
    ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
    EngineRequest *question = nullptr;
    ASSERT_TRUE(EngineContext_RunUntil(&ctx, [&](EngineRequest *r) {
        if (r->kind == REQUEST_SERVER_CERT && !question)
            question = r;   // kept open, as a dialog does
        else
            EngineContext_AnswerDefault(&ctx, r);
    }, [&] { return question != nullptr; }, 30000));
    ASSERT_EQ(0u, question->flags & REQUEST_CANCELLED);
    EXPECT_EQ(1, LiveTlsConnections());
    const uint32_t flags = Request_ServerCertArgs(question)->flags;
    EXPECT_NE(0, (int)(flags & 0x1)) << std::hex << flags;

    // Nothing is polled while the user decides.
    EXPECT_GT(Engine_NextTimeout(&ctx), 0);

    CloseWindow(window);
    window = nullptr;
    ASSERT_TRUE(EngineContext_RunUntil(&ctx, [&](EngineRequest *r) { EngineContext_AnswerDefault(&ctx, r); },
                                       [&] { return (question->flags & REQUEST_CANCELLED) && LiveTlsConnections() == 0; },
                                       30000));
    RequestAnswer yes = {};
    yes.answer = 1;
    EXPECT_EQ(1, Request_Complete(&ctx, question, &yes));
}

// Answered while its window is open, the question lets the handshake go
// on at once: the answer wakes the engine and the page arrives.
TEST_F(HttpsWindowTest, AcceptedQuestionLoadsThePage)
{
    std::string url = Url("/a.html");
    ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
    EngineRequest *question = nullptr;
    ASSERT_TRUE(EngineContext_RunUntil(&ctx, [&](EngineRequest *r) {
        if (r->kind == REQUEST_SERVER_CERT && !question)
            question = r;
        else
            EngineContext_AnswerDefault(&ctx, r);
    }, [&] { return question != nullptr; }, 30000));
    EXPECT_GT(Engine_NextTimeout(&ctx), 0);
    RequestAnswer yes = {};
    yes.answer = 1;
    ASSERT_EQ(1, Request_Complete(&ctx, question, &yes));
    ASSERT_TRUE(run([&] { return window_finished(); }));
    EXPECT_TRUE(of_kind(REQUEST_LOAD_ERROR).empty());
    RecordedDocument *doc = RecordingBuilder_Last(&recorder);
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ("<html><body>secure</body></html>", doc->bytes);
}

// The user takes longer to answer the question than the network phases
// may last: the wait does not count against them, so nothing fails while
// the question is open, and the load goes on when the answer comes.
// Accepted, the page arrives; refused, the load fails with the rejection
// and the connection goes. The engine clock is the test's: it jumps past
// the phase limits (made short here) while the question waits.
TEST_F(HttpsWindowTest, SlowAnswerOutlastsThePhaseTimeouts)
{
    struct Case {
        const char *what;
        int answer;
    } cases[] = {{"refused", 0}, {"accepted", 1}};   // a refused handshake leaves no connection to reuse
    HttpLibrary *library = &ctx.net->library;
    library->timeout_connect = library->timeout_receive = library->timeout_send = 3000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        TestHost_SetTickCount(1000);   // the clock moves only when the test moves it
        std::string url = Url("/a.html");
        ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
        EngineRequest *question = nullptr;
        ASSERT_TRUE(EngineContext_RunUntil(&ctx, [&](EngineRequest *r) {
            seen.push_back(*r);
            if (r->kind == REQUEST_SERVER_CERT && !question)
                question = r;
            else
                EngineContext_AnswerDefault(&ctx, r);
        }, [&] { return question != nullptr; }, 30000));
        // Far past every limit; the engine runs its passes meanwhile.
        TestHost_AdvanceMs(10 * 3000);
        int passes = 0;
        ASSERT_TRUE(run([&] { return ++passes > 5; }));
        EXPECT_TRUE(of_kind(REQUEST_LOAD_ERROR).empty());
        EXPECT_EQ(1, LiveTlsConnections());
        EXPECT_GT(Engine_NextTimeout(&ctx), 0) << "nothing to poll while the user decides";

        RequestAnswer answer = {};
        answer.answer = c.answer;
        ASSERT_EQ(1, Request_Complete(&ctx, question, &answer));
        if (c.answer) {
            ASSERT_TRUE(run([&] { return window_finished(); }));
            EXPECT_TRUE(of_kind(REQUEST_LOAD_ERROR).empty());
            RecordedDocument *doc = RecordingBuilder_Last(&recorder);
            ASSERT_NE(nullptr, doc);
            EXPECT_EQ("<html><body>secure</body></html>", doc->bytes);
        } else {
            ASSERT_TRUE(run([&] { return !of_kind(REQUEST_LOAD_ERROR).empty() && LiveTlsConnections() == 0; }));
        }
    }
}

}  // namespace
