// End to end: the loader and http handler against auth_server.py. A Basic
// challenge is put to the test as the credential question; its answer makes
// the job retry with an Authorization header the server accepts, and the
// credential cache offers those credentials to the next fetch of the same
// directory without asking again.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine/net/http_response.h"
#include "support/command_output.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/test_paths.h"

namespace {

// The credential question as the prompt hook saw it.
struct Question {
    HttpJob *job = nullptr;
    int32_t side = -1;
    int32_t scheme = -1;
    std::string params;
    std::string realm;
    int asked = 0;
};

int ask(void *context, HttpJob *job, int32_t side, int32_t scheme, const char *params,
        int32_t params_length, const char *realm, int32_t realm_length, Atom, Atom, int32_t)
{
    Question *q = (Question *)context;
    q->job = job;
    q->side = side;
    q->scheme = scheme;
    q->params.assign(params, params_length);
    q->realm.assign(realm, realm_length);
    q->asked++;
    return 0;
}

// The job the question belongs to ends (the question can no longer be answered).
void closed(void *context, HttpJob *job)
{
    Question *q = (Question *)context;
    if (q->job == job)
        q->job = nullptr;
}

class HttpAuthEndToEndTest : public EngineTest {
protected:
    LoopbackServer server;
    FetchEngine engine;
    Question question;

    TestHostOptions Options() override
    {
        TestHostOptions options;
        options.main_block = 8 << 20;
        return options;
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(LoopbackServer_Start(&server, {NetHost_ServerScript("auth_server.py")}));
        ASSERT_TRUE(FetchEngine_Start(&engine));
        engine.net.flags |= NET_ASK_CREDENTIALS;
        engine.net.credential_prompt = {ask, &question};
        engine.net.job_closed = {closed, &question};
    }
    void TearDown() override
    {
        FetchEngine_Stop(&engine);
        LoopbackServer_Stop(&server);
        EngineTest::TearDown();
    }
    std::string Url(const std::string &path)
    {
        return "http://127.0.0.1:" + std::to_string(server.port) + path;
    }
    // Runs a fetch; each credential question is answered with the user and
    // password (as the request listener does) before the loop goes on.
    FetchResult Fetch(const std::string &path, const char *user, const char *password, int rounds = 4)
    {
        LoadHandle *handle = FetchEngine_Submit(&engine, Url(path));
        EXPECT_NE(nullptr, handle);
        if (!handle)
            return FetchResult();
        int answered = question.asked;
        FetchResult result;
        for (int round = 0; round < rounds; round++) {
            FetchEngine_Run(&engine, [&] {
                return question.asked > answered || FetchEngine_Result(handle).complete;
            }, 10000);
            if (question.asked > answered && question.job) {
                answered = question.asked;
                HttpJob_AnswerAuth(question.job, question.scheme, question.side,
                                   question.params.data(), (int32_t)question.params.size(),
                                   question.realm.data(), (int32_t)question.realm.size(), user,
                                   (int32_t)strlen(user), password, (int32_t)strlen(password),
                                   nullptr, -1, 0, 0);
                continue;
            }
            break;
        }
        result = FetchEngine_Result(handle);
        LoadHandle_Release(handle);
        return result;
    }
    std::vector<std::string> Log() { return LoopbackServer_Ask(&server, "log"); }
};

TEST_F(HttpAuthEndToEndTest, AnsweredBasicChallengeRetriesAndIsOfferedAfterwards)
{
    FetchResult first = Fetch("/basic/a.txt", "Mufasa", "Circle Of Life");
    ASSERT_TRUE(first.complete);
    EXPECT_FALSE(first.failed) << first.error;
    EXPECT_EQ(200, first.status);
    EXPECT_EQ(0u, first.body.find("ok Mufasa ")) << first.body;
    EXPECT_EQ(1, question.asked);
    EXPECT_EQ(0, question.side);
    EXPECT_EQ(0, question.scheme);
    EXPECT_EQ("basic@test", question.realm);

    // Same directory: the cache sends the credentials with the first request.
    FetchResult second = Fetch("/basic/b.txt", "Mufasa", "Circle Of Life");
    ASSERT_TRUE(second.complete);
    EXPECT_EQ(200, second.status);
    EXPECT_EQ(0u, second.body.find("ok Mufasa ")) << second.body;
    EXPECT_EQ(1, question.asked);

    std::vector<std::string> log = Log();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(0u, log[0].find("401 GET /basic/a.txt")) << log[0];
    EXPECT_EQ(0u, log[1].find("200 GET /basic/a.txt")) << log[1];
    EXPECT_EQ(0u, log[2].find("200 GET /basic/b.txt")) << log[2];
}

// The scheme of the answer is the one the challenge named: a Digest
// challenge without a nonce cannot be answered and is not put to the
// user (it was once answered with Basic, the password in the clear); a
// Basic challenge that happens to carry a nonce is answered with Basic.
TEST_F(HttpAuthEndToEndTest, AnswersUseTheSchemeOfTheChallenge)
{
    FetchResult refused = Fetch("/nononce/a.txt", "Mufasa", "Circle Of Life");
    ASSERT_TRUE(refused.complete);
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(HTTP_LOAD_UNKNOWN_AUTH, refused.error);
    EXPECT_EQ(0, question.asked);

    FetchResult basic = Fetch("/bnonce/a.txt", "Mufasa", "Circle Of Life");
    ASSERT_TRUE(basic.complete);
    EXPECT_EQ(200, basic.status) << basic.body;
    EXPECT_EQ("ok Mufasa - - -", basic.body);
    EXPECT_EQ(1, question.asked);
    EXPECT_EQ(AUTH_SCHEME_BASIC, question.scheme);

    std::vector<std::string> log = Log();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(0u, log[0].find("401 GET /nononce/a.txt")) << log[0];
    EXPECT_EQ(0u, log[1].find("401 GET /bnonce/a.txt")) << log[1];
    EXPECT_EQ(0u, log[2].find("200 GET /bnonce/a.txt granted")) << log[2];
}

// A Digest challenge is answered with Digest, never with Basic (which
// would send the password in the clear): the server grants each space
// only an answer that its hashlib check accepts, and says in its log when
// Basic credentials came instead.
TEST_F(HttpAuthEndToEndTest, DigestChallengesAreAnsweredWithDigest)
{
    struct Case {
        const char *path, *body;
    } cases[] = {
        {"/auth/a.txt", "ok Mufasa auth 00000001 /auth/a.txt"},
        {"/sess/a.txt", "ok Mufasa auth 00000001 /sess/a.txt"},
        {"/plain/a.txt", "ok Mufasa - - /plain/a.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int asked = question.asked;
        FetchResult r = Fetch(c.path, "Mufasa", "Circle Of Life");
        ASSERT_TRUE(r.complete);
        EXPECT_FALSE(r.failed) << r.error;
        EXPECT_EQ(200, r.status) << r.body;
        EXPECT_EQ(c.body, r.body);
        EXPECT_EQ(asked + 1, question.asked);
        EXPECT_EQ(AUTH_SCHEME_DIGEST, question.scheme);
    }
    // qvfetch answers with the credentials it was given, through the same path.
    int status = -1;
    std::string out = CommandOutput(TestPaths_Tools() + "/qvfetch -s --user 'Mufasa:Circle Of Life' " +
                                        Url("/auth/tool.txt") + " 2>&1",
                                    &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_EQ("ok Mufasa auth 00000001 /auth/tool.txt", out);
    const char *paths[] = {cases[0].path, cases[1].path, cases[2].path, "/auth/tool.txt"};
    std::vector<std::string> log = Log();
    ASSERT_EQ(2 * std::size(paths), log.size());
    for (size_t i = 0; i < std::size(paths); i++) {
        EXPECT_EQ(0u, log[2 * i].find(std::string("401 GET ") + paths[i] + " no Digest credentials")) << log[2 * i];
        EXPECT_EQ(0u, log[2 * i + 1].find(std::string("200 GET ") + paths[i] + " granted")) << log[2 * i + 1];
    }
}

// A host that answers a Digest question itself, with challenge parameters
// that carry no nonce, gets no answer made of them: no Digest can be built
// without a nonce, so the job keeps the 401 and sends nothing more, and no
// credentials are stored for the space.
TEST_F(HttpAuthEndToEndTest, HostAnswerToADigestChallengeWithoutANonceIsRefused)
{
    LoadHandle *handle = FetchEngine_Submit(&engine, Url("/auth/a.txt"));
    ASSERT_NE(nullptr, handle);
    FetchEngine_Run(&engine, [&] {
        return question.asked > 0 || FetchEngine_Result(handle).complete;
    }, 10000);
    ASSERT_EQ(1, question.asked);
    ASSERT_NE(nullptr, question.job);
    ASSERT_EQ(AUTH_SCHEME_DIGEST, question.scheme);
    ASSERT_NE(std::string::npos, question.params.find("nonce="));
    const std::string params = "realm=\"" + question.realm + "\", qop=\"auth\"";
    const char user[] = "Mufasa", password[] = "Circle Of Life";
    HttpJob_AnswerAuth(question.job, AUTH_SCHEME_DIGEST, question.side, params.data(),
                       (int32_t)params.size(), question.realm.data(), (int32_t)question.realm.size(),
                       user, (int32_t)strlen(user), password, (int32_t)strlen(password), nullptr, -1,
                       1, 1);
    FetchEngine_Run(&engine, [&] {
        return question.asked > 1 || FetchEngine_Result(handle).complete;
    }, 10000);
    FetchResult r = FetchEngine_Result(handle);
    LoadHandle_Release(handle);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(401, r.status);
    EXPECT_EQ(1, question.asked);
    const std::string next = Url("/auth/b.txt");
    Atom url = Atom_Intern(next.data(), (int32_t)next.size(), 0);
    ASSERT_NE(nullptr, url);
    EXPECT_EQ(0, Http_FindAuthEntry(&engine.net.library, 0, url, nullptr, 0, nullptr, 0, nullptr));
    Atom_AddRef(url, -1);
    std::vector<std::string> log = Log();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0u, log[0].find("401 GET /auth/a.txt no Digest credentials")) << log[0];
}

// A user interface that answers every question with wrong credentials
// does not make the job loop: after a few answers the load fails.
TEST_F(HttpAuthEndToEndTest, AnswersToOneJobAreBounded)
{
    FetchResult r = Fetch("/auth/a.txt", "Mufasa", "wrong", 10);
    ASSERT_TRUE(r.complete);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(HTTP_LOAD_AUTH_LIMIT, r.error);
    EXPECT_EQ(AUTH_ANSWER_LIMIT, question.asked);
    EXPECT_EQ((size_t)AUTH_ANSWER_LIMIT + 1, Log().size());
}

}  // namespace
