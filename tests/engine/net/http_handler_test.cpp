// The http handler's hooks, limits and request headers, against nginx on
// loopback, and pipelining against the recording server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "engine/net/http_response.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/nginx.h"

namespace {

const char kServerText[] = R"(
    location = /cookie { add_header Set-Cookie "k=v; Path=/"; return 200 "cookie set"; }
    location = /moved { return 302 /target.txt; }
    location = /to-other-host { return 302 http://localhost:$server_port/target.txt; }
    location = /to-other-port { return 302 http://127.0.0.1:1/target.txt; }
    location = /to-other-scheme { return 302 https://127.0.0.1:$server_port/target.txt; }
    location = /auth { add_header WWW-Authenticate 'Basic realm="test"' always; return 401 "need credentials"; }
    location /corked/ { tcp_nopush on; }
)";

// Files of 2 to 20 KB under /corked/, where nginx holds its output back
// until a response is complete.
constexpr int kCorkedFiles = 24;
std::string CorkedPath(int k) { return "corked/f" + std::to_string(k) + ".bin"; }
std::string CorkedBody(int k)
{
    std::string bytes((size_t)(2048 + k * 787), '\0');
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (char)((i * 31 + (size_t)k * 17) % 256);
    return bytes;
}

class HttpHandlerTest : public NginxFetchTest {
protected:
    static void SetUpTestSuite()
    {
        std::vector<std::pair<std::string, std::string>> files = {
            {"target.txt", "target\n"}, {"a.txt", "a\n"}, {"b.txt", "b\n"}, {"c.txt", "c\n"}};
        for (int k = 0; k < kCorkedFiles; k++)
            files.push_back({CorkedPath(k), CorkedBody(k)});
        StartServer(kServerText, files);
    }
    static void TearDownTestSuite() { StopServer(); }

    // Runs the loop until the hook was called, then ten turns more, in which
    // a job that did not wait for the answer would move on.
    bool RunUntilAsked(const int &calls)
    {
        int turns = 10;
        return FetchEngine_Run(&engine, [&] { return calls > 0 && turns-- <= 0; }, 20000);
    }
    bool RunUntilComplete(LoadHandle *handle)
    {
        return FetchEngine_Run(&engine, [&] { return LoadHandle_IsComplete(handle) != 0; }, 20000);
    }
};

struct HookLog {
    HttpJob *job = nullptr;
    int answer = 0;
    int calls = 0;
    int32_t max_open = 0;
    std::string new_url;
    int32_t status = 0;
};

int PreRequest(void *context, HttpJob *job, Atom, int32_t, HeapHandle)
{
    HookLog *log = (HookLog *)context;
    log->job = job;
    log->calls++;
    return log->answer;
}

// A pre-request hook that asks leaves the job waiting without a stream;
// the answer no fails it with -185, yes lets it run.
TEST_F(HttpHandlerTest, PreRequestQuestionHoldsTheJob)
{
    for (int yes = 0; yes < 2; yes++) {
        SCOPED_TRACE(yes);
        HookLog log;
        log.answer = -2;
        engine.net.pre_request = {PreRequest, &log};
        LoadHandle *handle = FetchEngine_Submit(&engine, Url("/a.txt"));
        ASSERT_TRUE(handle);
        ASSERT_TRUE(RunUntilAsked(log.calls));
        EXPECT_FALSE(LoadHandle_IsComplete(handle));
        EXPECT_EQ(1, log.calls);
        EXPECT_EQ(0, engine.net.open_streams);
        ASSERT_TRUE(log.job);
        HttpJob_AnswerPreRequest(log.job, yes);
        ASSERT_TRUE(RunUntilComplete(handle));
        FetchResult r = FetchEngine_Result(handle);
        EXPECT_EQ(yes ? 0 : HTTP_LOAD_EXPIRED, r.error);
        EXPECT_EQ(yes ? "a\n" : "", r.body);
        EXPECT_EQ(1, log.calls);
        LoadHandle_Release(handle);
    }
    EXPECT_EQ(1u, NewRequests(1).size());
}

int Observe(void *context, HttpJob *job, int result)
{
    HookLog *log = (HookLog *)context;
    if (job->net->open_streams > log->max_open)
        log->max_open = job->net->open_streams;
    log->calls++;
    return result;
}

// With a concurrency limit of 1 the jobs take turns: never two streams open.
TEST_F(HttpHandlerTest, ConcurrencyLimitTakesTurns)
{
    HookLog log;
    engine.net.concurrency_limit = 1;
    engine.net.response_observer = {Observe, &log};
    std::vector<FetchResult> results =
        FetchEngine_FetchAll(&engine, {Url("/a.txt"), Url("/b.txt"), Url("/c.txt")}, FetchOptions(), 20000);
    EXPECT_EQ("a\n", results[0].body);
    EXPECT_EQ("b\n", results[1].body);
    EXPECT_EQ("c\n", results[2].body);
    EXPECT_EQ(3, log.calls);
    EXPECT_EQ(1, log.max_open);
}

// More loads than the pool has slots: at most NET_MAX_OPEN_STREAMS streams
// are open at once, the other loads wait in the queue without one, and
// every load completes.
TEST_F(HttpHandlerTest, LoadsBeyondTheStreamLimitWaitTheirTurn)
{
    HookLog log;
    engine.net.response_observer = {Observe, &log};
    std::vector<std::string> urls;
    for (int i = 0; i < 40; i++)
        urls.push_back(Url("/a.txt?" + std::to_string(i)));
    std::vector<FetchResult> results = FetchEngine_FetchAll(&engine, urls, FetchOptions(), 30000);
    ASSERT_EQ(urls.size(), results.size());
    for (const FetchResult &r : results)
        EXPECT_EQ("a\n", r.body);
    EXPECT_EQ(40, log.calls);
    EXPECT_EQ(NET_MAX_OPEN_STREAMS, log.max_open);
    EXPECT_EQ(nullptr, engine.net.queue_first);
    EXPECT_EQ(0, engine.net.queue_woken);
}

// The referrer goes out, without user information and fragment, unless the
// request forbids it (the loader's switches); so does no cookie then; the
// identity flag asks for no content coding.
TEST_F(HttpHandlerTest, CookieRefererAndIdentityHeaders)
{
    EXPECT_EQ("cookie set", Fetch("/cookie").body);
    FetchOptions plain;
    plain.referrer = "http://user:secret@origin.example/page.html?q=1#frag";
    FetchOptions bare = plain;
    bare.flags = REQUEST_IDENTITY;
    Fetch("/a.txt", plain);
    engine.ctx.loader.flags |= LOADER_NO_COOKIES | LOADER_NO_REFERRER;
    Fetch("/b.txt", bare);
    std::vector<NginxRequest> log = NewRequests(3);
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ("http://origin.example/page.html?q=1", log[1].referer);
    EXPECT_EQ("deflate, gzip", log[1].accept_encoding);
    EXPECT_EQ("-", log[2].cookie);
    EXPECT_EQ("-", log[2].referer);
    EXPECT_EQ("identity", log[2].accept_encoding);
}

// The fetch host runs with the browser's URL settings: an internationalised
// host name reaches the loader (and the resolver) in its ASCII form.
TEST_F(HttpHandlerTest, InternationalisedHostsGoOutInAsciiForm)
{
    LoadRequest request;
    const std::string text = "http://b\xC3\xBC" "cher.example/p";
    ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &engine.ctx.loader, 0, METHOD_GET, nullptr,
                                              nullptr, text.data(), (int32_t)text.size(),
                                              CHARSET_UTF8, nullptr));
    EXPECT_EQ("http://xn--bcher-kva.example/p",
              std::string(Atom_Text(request.url), Atom_Length(request.url)));
    Loader_ReleaseRequest(&request);
}

int AskRedirect(void *context, HttpJob *job, int32_t status, uint32_t, int32_t, Atom, Atom new_url)
{
    HookLog *log = (HookLog *)context;
    log->job = job;
    log->calls++;
    log->status = status;
    log->new_url = std::string(Atom_Text(new_url), Atom_Length(new_url));
    return log->answer;
}

// With the redirect question on: the job waits for the answer; yes
// follows, no fails with -179; the hook's -178 reads the 3xx on.
TEST_F(HttpHandlerTest, RedirectQuestion)
{
    engine.net.flags |= NET_ASK_REDIRECT;
    for (int choice = 0; choice < 3; choice++) {
        SCOPED_TRACE(choice);
        HookLog log;
        log.answer = choice == 2 ? HTTP_LOAD_REDIRECT_READ_ON : 0;
        engine.net.redirect = {AskRedirect, &log};
        LoadHandle *handle = FetchEngine_Submit(&engine, Url("/moved"));
        if (choice < 2) {
            ASSERT_TRUE(RunUntilAsked(log.calls));
            EXPECT_FALSE(LoadHandle_IsComplete(handle));
            ASSERT_TRUE(log.job);
            EXPECT_EQ(302, log.status);
            EXPECT_EQ(Url("/target.txt"), log.new_url);
            if (choice == 0) {
                Atom url = Atom_Intern(log.new_url.data(), (int32_t)log.new_url.size(), 0);
                HttpJob_ContinueAfterPrompt(log.job, METHOD_GET, url);
                Atom_AddRef(url, -1);
            } else {
                HttpJob_RefuseRedirect(log.job);
            }
        }
        ASSERT_TRUE(RunUntilComplete(handle));
        FetchResult r = FetchEngine_Result(handle);
        const int32_t errors[] = {0, HTTP_LOAD_REDIRECT_REFUSED, 0};
        const int32_t statuses[] = {200, 302, 302};
        EXPECT_EQ(errors[choice], r.error);
        EXPECT_EQ(statuses[choice], r.status);
        if (choice == 0) {
            EXPECT_EQ("target\n", r.body);
        }
        if (choice == 2) {
            EXPECT_NE(std::string::npos, r.body.find("302")) << r.body;
        }
        LoadHandle_Release(handle);
    }
}

// Gives the job server credentials before its first request, as an
// answered challenge would.
int GiveCredentials(void *, HttpJob *job, Atom, int32_t, HeapHandle)
{
    AuthAnswer *answer = AuthAnswer_Create();
    if (answer && AuthAnswer_SetUser(answer, "user", 4, 1) &&
        AuthAnswer_SetPassword(answer, "secret", 6, 1)) {
        AuthAnswer_Free(job->job->server_answer);
        job->job->server_answer = answer;
    } else {
        AuthAnswer_Free(answer);
    }
    return 0;
}

// Notes whether the job still holds server credentials when asked to
// follow the redirect, and refuses it.
int SeeCredentials(void *context, HttpJob *job, int32_t, uint32_t, int32_t, Atom, Atom)
{
    HookLog *log = (HookLog *)context;
    log->calls++;
    log->answer = job->job->server_answer != nullptr;
    return HTTP_LOAD_REDIRECT_REFUSED;
}

// Credentials kept across redirects stay only with the same scheme, host
// and port.
TEST_F(HttpHandlerTest, CredentialsStayWithTheirOrigin)
{
    engine.net.flags |= NET_ASK_REDIRECT | NET_KEEP_AUTH;
    engine.net.pre_request = {GiveCredentials, nullptr};
    const struct {
        const char *path;
        int kept;
    } cases[] = {{"/moved", 1}, {"/to-other-host", 0}, {"/to-other-port", 0},
                 {"/to-other-scheme", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        HookLog log;
        log.answer = -1;
        engine.net.redirect = {SeeCredentials, &log};
        LoadHandle *handle = FetchEngine_Submit(&engine, Url(c.path));
        ASSERT_TRUE(RunUntilComplete(handle));
        EXPECT_EQ(1, log.calls);
        EXPECT_EQ(c.kept, log.answer);
        EXPECT_EQ(HTTP_LOAD_REDIRECT_REFUSED, FetchEngine_Result(handle).error);
        LoadHandle_Release(handle);
    }
}

int AskCredentials(void *context, HttpJob *job, int32_t side, int32_t scheme, const char *, int32_t,
                   const char *realm, int32_t realm_length, Atom, Atom, int32_t)
{
    HookLog *log = (HookLog *)context;
    log->job = job;
    log->calls++;
    log->status = side * 10 + scheme;
    log->new_url.assign(realm, (size_t)realm_length);
    return log->answer;
}

// With the credential question on: the hook learns side, scheme and realm;
// -181 reads the 401 on; an answer makes the job retry with it (this server
// refuses every request, and the second question reads the 401 on).
TEST_F(HttpHandlerTest, CredentialQuestion)
{
    engine.net.flags |= NET_ASK_CREDENTIALS;
    for (int choice = 0; choice < 2; choice++) {
        SCOPED_TRACE(choice);
        HookLog log;
        log.answer = choice == 0 ? HTTP_LOAD_CHALLENGE_READ_ON : 0;
        engine.net.credential_prompt = {AskCredentials, &log};
        LoadHandle *handle = FetchEngine_Submit(&engine, Url("/auth"));
        if (choice == 1) {
            ASSERT_TRUE(RunUntilAsked(log.calls));
            EXPECT_FALSE(LoadHandle_IsComplete(handle));
            ASSERT_TRUE(log.job);
            log.answer = HTTP_LOAD_CHALLENGE_READ_ON;
            HttpJob_AnswerAuth(log.job, 0, 0, "", 0, "test", 4, "user", 4, "secret", 6, nullptr,
                               -1, 0, 0);
        }
        ASSERT_TRUE(RunUntilComplete(handle));
        FetchResult r = FetchEngine_Result(handle);
        EXPECT_EQ(choice + 1, log.calls);
        EXPECT_EQ(0, log.status);   // server side, Basic
        EXPECT_EQ("test", log.new_url);
        EXPECT_EQ(401, r.status);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ("need credentials", r.body);
        LoadHandle_Release(handle);
    }
}

// The bytes of http_scenarios.py's /big body.
std::string Pattern(int size)
{
    std::string bytes((size_t)size, '\0');
    for (int i = 0; i < size; i++)
        bytes[(size_t)i] = (char)((i * 7 + 3) % 251);
    return bytes;
}

// Bodies are read in pieces that grow while data keeps coming: whatever
// the size, the framing and the way the server writes the body, and
// whether the reader keeps it whole or takes it as it comes, every byte
// arrives once and in order.
TEST_F(HttpHandlerTest, BodiesReadInGrowingPiecesArriveExact)
{
    LoopbackServer scenarios;
    ASSERT_TRUE(LoopbackServer_Start(&scenarios, {NetHost_ServerScript("http_scenarios.py")}));
    std::string base = "http://127.0.0.1:" + std::to_string(scenarios.port) + "/big?size=";
    struct Case {
        int size;
        const char *options;   // how the server frames and writes it
    } cases[] = {
        {1, ""},
        {HJ_READ_FIRST, ""},
        {HJ_READ_FIRST + 1, ""},
        {3 * HJ_READ_MOST + 17, ""},
        {3 * HJ_READ_MOST + 17, "&pieces=65537"},
        {2 * HJ_READ_MOST + 5, "&pieces=1048577"},
        {2 * HJ_READ_MOST + 5, "&chunk=65536"},
        {2 * HJ_READ_MOST + 5, "&chunk=1000003&pieces=300007"},
    };
    for (const Case &c : cases) {
        for (bool take : {false, true}) {
            std::string url = base + std::to_string(c.size) + c.options;
            SCOPED_TRACE(url + (take ? ", taken as it comes" : ", kept whole"));
            LoadHandle *handle = FetchEngine_Submit(&engine, url);
            ASSERT_NE(nullptr, handle);
            LoadRef *ref = nullptr;
            ASSERT_EQ(0, LoadRef_Create(handle, &ref));
            std::string taken;
            EXPECT_TRUE(FetchEngine_Run(&engine, [&] {
                if (take)
                    FetchEngine_TakeBody(ref, &taken);
                return LoadHandle_IsComplete(handle) != 0;
            }, 30000));
            FetchResult r = FetchEngine_Result(handle);
            EXPECT_FALSE(r.failed) << r.error;
            EXPECT_EQ(200, r.status);
            std::string body = take ? taken + r.body : r.body;
            EXPECT_EQ((size_t)c.size, body.size());
            EXPECT_TRUE(body == Pattern(c.size));
            LoadRef_Release(ref);
            LoadHandle_Release(handle);
        }
    }
    LoopbackServer_Stop(&scenarios);
}

// Against nginx holding its output back (tcp_nopush), pipelined GETs on
// four kept-alive connections all arrive whole and each to its request.
TEST_F(HttpHandlerTest, PipelinedGetsFromACorkingNginxArriveWhole)
{
    std::vector<std::string> warm;
    for (int i = 0; i < 4; i++)
        warm.push_back(Url("/" + CorkedPath(i)));
    for (const FetchResult &r : FetchEngine_FetchAll(&engine, warm, FetchOptions(), 20000))
        EXPECT_EQ(200, r.status);
    std::vector<std::string> urls;
    for (int k = 0; k < kCorkedFiles; k++)
        urls.push_back(Url("/" + CorkedPath(k)));
    std::vector<FetchResult> results = FetchEngine_FetchAll(&engine, urls, FetchOptions(), 20000);
    for (int k = 0; k < kCorkedFiles; k++) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(results[k].failed) << results[k].error;
        EXPECT_EQ(200, results[k].status);
        EXPECT_TRUE(results[k].body == CorkedBody(k)) << results[k].body.size();
    }
    std::set<long> connections;
    for (const NginxRequest &r : NewRequests(4 + kCorkedFiles))
        connections.insert(r.connection);
    EXPECT_LE(connections.size(), 4u);
}

// Pipelining: once four connections are kept alive, further GETs queue on
// them and go out before the answers to the ones ahead; the recording
// server answers a /pipe request only when the batch it expects is
// buffered, and every answer reaches the request it belongs to.
TEST_F(HttpHandlerTest, PipelinedGetsAreAnsweredInOrder)
{
    LoopbackServer recorder;
    ASSERT_TRUE(LoopbackServer_Start(&recorder, {NetHost_ServerScript("recording_server.py")}));
    std::string base = "http://127.0.0.1:" + std::to_string(recorder.port);
    std::vector<std::string> warm;
    for (int i = 0; i < 4; i++)
        warm.push_back(base + "/keep?w=" + std::to_string(i));
    for (const FetchResult &r : FetchEngine_FetchAll(&engine, warm, FetchOptions(), 20000))
        EXPECT_EQ(200, r.status);
    std::vector<std::string> urls;
    for (int i = 0; i < 8; i++)
        urls.push_back(base + "/pipe?expect=2&n=" + std::to_string(i));
    std::vector<FetchResult> results = FetchEngine_FetchAll(&engine, urls, FetchOptions(), 20000);
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(200, results[i].status);
        EXPECT_NE(std::string::npos, results[i].body.find("path=/pipe?expect=2&n=" + std::to_string(i) + "")) << results[i].body;
    }
    int batched = 0, opened = 0;
    for (const std::string &line : LoopbackServer_Ask(&recorder, "log")) {
        opened += line.rfind("open ", 0) == 0;
        batched += line.rfind("request ", 0) == 0 && line.size() > 2 && line.substr(line.size() - 2) == " 2";
    }
    EXPECT_LE(opened, 4);
    EXPECT_GE(batched, 2) << "no pipelined batch arrived";
    LoopbackServer_Stop(&recorder);
}

// A port another server holds is not taken for the new server's own: nginx
// keeps trying to bind it for a while before it gives up, and the other
// server answers meanwhile.
TEST(NginxStart, APortAnotherServerHoldsIsNotTakenForItsOwn)
{
    if (!Nginx_Available())
        GTEST_SKIP() << "nginx missing";
    int other = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(other, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(other, (sockaddr *)&address, sizeof address));
    ASSERT_EQ(0, listen(other, 8));
    ASSERT_EQ(0, getsockname(other, (sockaddr *)&address, &length));
    NginxServer server;
    server.fixed_port = ntohs(address.sin_port);
    EXPECT_FALSE(Nginx_Start(&server, std::string()));
    Nginx_Stop(&server);
    close(other);
}

}  // namespace
