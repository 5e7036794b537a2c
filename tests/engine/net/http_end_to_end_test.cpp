// The engine's loader and http handler against nginx on loopback: connections,
// pipelining, framings and codings, bodiless answers, redirects, sharing,
// challenges, and qvfetch itself.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/net/http_response.h"
#include "support/http_fetch.h"
#include "support/refused_port.h"
#include "support/stalled_port.h"
#include "support/test_paths.h"

namespace {

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char &c : bytes)
        c = (char)(random() & 0xff);
    return bytes;
}

// Compressible text, so that gzip has something to do.
std::string RandomText(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    static const char kLetters[] = "abcdefghij klmnop\n";
    std::string text(n, ' ');
    for (char &c : text)
        c = kLetters[random() % (sizeof kLetters - 1)];
    return text;
}

const char kServerText[] = R"(
    location = /r1 { return 301 /r2; }
    location = /r2 { return 302 /r3; }
    location = /r3 { return 303 /r4; }
    location = /r4 { return 307 /final.txt; }
    location = /p301 { return 301 /target.txt; }
    location = /p302 { return 302 /target.txt; }
    location = /p303 { return 303 /target.txt; }
    location = /p307 { return 307 /target.txt; }
    location = /tofile { return 302 file:///etc/hostname; }
    location = /todata { return 302 "data:text/plain,hello"; }
    location = /nocontent { return 204; }
    location = /created { return 201 ""; }
    location = /accepted { return 202 ""; }
    location = /reset { return 205 "a body never delivered"; }
    location = /forbidden-empty { error_page 403 /empty.txt; return 403; }
    location = /proxy-auth { return 407 "not through a proxy"; }
    location = /auth-basic { add_header WWW-Authenticate 'Basic realm="test"' always; return 401 "need credentials"; }
    location = /auth-none { return 401 "no challenge"; }
    location = /auth-unknown { add_header WWW-Authenticate 'Negotiate abc' always; return 401 "unknown scheme"; }
    location = /auth-norealm { add_header WWW-Authenticate 'Basic charset="UTF-8"' always; return 401 "no realm"; }
    location = /auth-two { add_header WWW-Authenticate 'Negotiate' always; add_header WWW-Authenticate 'Basic realm="second"' always; return 401 "two"; }
    location = /setcookie { add_header Set-Cookie 'session=abc123; Path=/' always; return 200 "set"; }
    location /chunked/ { sub_filter 'zzz' 'zzz'; sub_filter_once off; sub_filter_types text/plain; }
)";

class HttpEndToEndTest : public NginxFetchTest {
protected:
    static std::vector<std::pair<std::string, std::string>> files;
    static void SetUpTestSuite()
    {
        files = {
            {"page.html", "<html><body>" + RandomText(3000, 1) + "</body></html>"},
            {"final.txt", "the end of the chain\n"},
            {"empty.txt", ""},
            {"target.txt", "redirect target\n"},
            {"text.txt", RandomText(300000, 2)},
            {"chunked/text.txt", RandomText(150000, 3)},
            {"big.bin", RandomBytes(700000, 4)},
        };
        for (int i = 0; i < 20; i++)
            files.push_back({"img" + std::to_string(i) + ".png", RandomBytes(5000 + 997 * i, 10 + i)});
        StartServer(kServerText, files);
    }
    static void TearDownTestSuite() { StopServer(); }
    static const std::string &File(const std::string &name)
    {
        for (const auto &f : files)
            if (f.first == name)
                return f.second;
        static const std::string kNone;
        return kNone;
    }
};
std::vector<std::pair<std::string, std::string>> HttpEndToEndTest::files;

// A page, then its twenty images at once: every body whole, over at most
// four kept-alive connections, every answer the one its URL names (the
// requests queued on a connection are answered in order). Whether nginx
// saw a request pipelined depends on loopback timing; the recording server
// of http_handler_test checks pipelining itself.
TEST_F(HttpEndToEndTest, PageAndTwentyImagesOverFourConnections)
{
    std::vector<std::string> paths = {"/page.html"};
    for (int i = 0; i < 20; i++)
        paths.push_back("/img" + std::to_string(i) + ".png");
    std::vector<FetchResult> results = {Fetch(paths[0])};
    std::vector<std::string> urls;
    for (size_t i = 1; i < paths.size(); i++)
        urls.push_back(Url(paths[i]));
    for (const FetchResult &r : FetchEngine_FetchAll(&engine, urls, FetchOptions(), 30000))
        results.push_back(r);
    ASSERT_EQ(paths.size(), results.size());
    for (size_t i = 0; i < paths.size(); i++) {
        SCOPED_TRACE(paths[i]);
        EXPECT_TRUE(results[i].complete);
        EXPECT_FALSE(results[i].failed) << results[i].error;
        EXPECT_EQ(200, results[i].status);
        EXPECT_TRUE(results[i].body == File(paths[i].substr(1)));
    }
    std::vector<NginxRequest> log = NewRequests(paths.size());
    ASSERT_EQ(paths.size(), log.size());
    std::set<long> connections;
    for (const NginxRequest &r : log)
        connections.insert(r.connection);
    EXPECT_LE(connections.size(), 4u);
    EXPECT_EQ(0, engine.net.open_streams);
}

// gzip with chunked framing, and chunked framing alone (identity asked):
// the bytes of the file arrive in both cases.
TEST_F(HttpEndToEndTest, ChunkedAndGzipBodiesArriveWhole)
{
    FetchResult gzip = Fetch("/text.txt");
    EXPECT_FALSE(gzip.failed) << gzip.error;
    EXPECT_NE(std::string::npos, gzip.headers.find("Content-Encoding: gzip")) << gzip.headers;
    EXPECT_NE(std::string::npos, gzip.headers.find("Transfer-Encoding: chunked")) << gzip.headers;
    EXPECT_TRUE(gzip.body == File("text.txt")) << gzip.body.size();

    FetchOptions identity;
    identity.flags = REQUEST_IDENTITY;
    FetchResult chunked = Fetch("/chunked/text.txt", identity);
    EXPECT_FALSE(chunked.failed) << chunked.error;
    EXPECT_EQ(std::string::npos, chunked.headers.find("Content-Encoding")) << chunked.headers;
    EXPECT_NE(std::string::npos, chunked.headers.find("Transfer-Encoding: chunked")) << chunked.headers;
    EXPECT_TRUE(chunked.body == File("chunked/text.txt")) << chunked.body.size();

    FetchResult binary = Fetch("/big.bin");
    EXPECT_TRUE(binary.body == File("big.bin")) << binary.body.size();
    std::vector<NginxRequest> log = NewRequests(3);
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ("deflate, gzip", log[0].accept_encoding);
    EXPECT_EQ("identity", log[1].accept_encoding);
}

// HEAD and 304 carry no body and succeed; a 404 with a body loads; an
// error status without a body fails; 201, 202 and 204 without a body and
// a 205 (its body dropped) succeed; a 407 from a server reached directly
// is an ordinary answer.
TEST_F(HttpEndToEndTest, StatusesAndEmptyBodies)
{
    FetchOptions head;
    head.method = METHOD_HEAD;
    FetchResult h = Fetch("/text.txt", head);
    EXPECT_FALSE(h.failed) << h.error;
    EXPECT_EQ(200, h.status);
    EXPECT_EQ("", h.body);

    FetchResult first = Fetch("/final.txt");
    size_t at = first.headers.find("ETag: ");
    ASSERT_NE(std::string::npos, at) << first.headers;
    std::string etag = first.headers.substr(at + 6, first.headers.find('\r', at) - at - 6);
    FetchOptions conditional;
    conditional.headers = {"If-None-Match: " + etag};
    FetchResult not_modified = Fetch("/final.txt", conditional);
    EXPECT_FALSE(not_modified.failed) << not_modified.error;
    EXPECT_EQ(304, not_modified.status);
    EXPECT_EQ("", not_modified.body);

    struct Case {
        const char *path;
        int status;
        bool failed;
        int32_t error;
        bool has_body;
    } cases[] = {
        {"/missing.html", 404, false, 0, true},
        {"/forbidden-empty", 403, true, -599, false},
        {"/nocontent", 204, false, 0, false},
        {"/created", 201, false, 0, false},
        {"/accepted", 202, false, 0, false},
        {"/reset", 205, false, 0, false},
        {"/proxy-auth", 407, false, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        FetchResult r = Fetch(c.path);
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.failed, r.failed);
        EXPECT_EQ(c.error, r.error);
        EXPECT_EQ(c.has_body, !r.body.empty()) << r.body;
    }
}

// A chain of 301, 302, 303 and 307 is followed up to the limit; one more
// redirect than the limit fails with -598 at that redirect; a limit of 0
// refuses the first.
TEST_F(HttpEndToEndTest, RedirectChainsUpToTheLimitAndPast)
{
    engine.ctx.loader.max_redirects = 4;
    FetchResult within = Fetch("/r1");
    EXPECT_FALSE(within.failed) << within.error;
    EXPECT_EQ(200, within.status);
    EXPECT_EQ("the end of the chain\n", within.body);
    EXPECT_EQ(4, within.redirects);
    EXPECT_EQ(Url("/final.txt"), within.url);

    engine.ctx.loader.max_redirects = 3;
    FetchResult past = Fetch("/r1");
    EXPECT_TRUE(past.failed);
    EXPECT_EQ(-598, past.error);

    engine.ctx.loader.max_redirects = 0;
    FetchResult none = Fetch("/r1");
    EXPECT_EQ(-598, none.error);

    std::vector<NginxRequest> log = NewRequests(5 + 4 + 1);
    ASSERT_EQ(10u, log.size());
    const char *expected[] = {"/r1", "/r2", "/r3", "/r4", "/final.txt", "/r1", "/r2", "/r3", "/r4", "/r1"};
    for (size_t i = 0; i < 10; i++)
        EXPECT_EQ(expected[i], log[i].uri) << i;
}

// 301, 302 and 303 turn a POST into a GET; 307 keeps the POST (which the
// static target refuses with 405, a loaded error page).
TEST_F(HttpEndToEndTest, RedirectedPostBecomesGetExceptFor307)
{
    FetchOptions post;
    post.method = METHOD_POST;
    post.body = "a=1&b=2";
    const char *paths[] = {"/p301", "/p302", "/p303", "/p307"};
    for (const char *path : paths) {
        FetchResult r = Fetch(path, post);
        EXPECT_TRUE(r.complete) << path;
    }
    std::vector<NginxRequest> log = NewRequests(8);
    ASSERT_EQ(8u, log.size());
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ("POST", log[2 * i].method);
        EXPECT_EQ("/target.txt", log[2 * i + 1].uri);
        EXPECT_EQ(i == 3 ? "POST" : "GET", log[2 * i + 1].method);
    }
}

// A file: handler that counts the jobs it is asked for and takes none.
int file_jobs;
void *CountFileJob(const SchemeHandlerOps *, LoadJob *, uint32_t)
{
    file_jobs++;
    return nullptr;
}

// A redirect from http: to file: or data: fails the load; nothing is read
// from the target: the file: handler (there to be called, were the
// redirect followed) is never asked for a job.
TEST_F(HttpEndToEndTest, RedirectToAnotherSchemeFails)
{
    static SchemeHandlerOps file_ops;
    file_ops = engine.net.ops;
    file_ops.create = CountFileJob;
    file_ops.pump = nullptr;
    ASSERT_NE(0, Engine_SetHostHook(&engine.ctx, SCHEME_FILE, &file_ops));
    file_jobs = 0;
    for (const char *path : {"/tofile", "/todata"}) {
        FetchResult r = Fetch(path);
        EXPECT_TRUE(r.failed) << path;
        EXPECT_EQ(HTTP_LOAD_REDIRECT_SCHEME, r.error) << path;
        EXPECT_EQ("", r.body) << path;
        EXPECT_EQ(Url(path), r.url);
    }
    EXPECT_EQ(0, file_jobs);
    Engine_ClearHostHook(&engine.ctx, SCHEME_FILE);
}

// Equal GETs submitted together share one job and one request; equal
// POSTs do not.
TEST_F(HttpEndToEndTest, EqualGetsShareOneJobPostsDoNot)
{
    std::vector<FetchResult> gets = FetchEngine_FetchAll(&engine, {Url("/final.txt"), Url("/final.txt")},
                                                         FetchOptions(), 20000);
    ASSERT_EQ(2u, gets.size());
    EXPECT_EQ("the end of the chain\n", gets[0].body);
    EXPECT_EQ(gets[0].body, gets[1].body);
    EXPECT_EQ(1u, NewRequests(1).size());

    log_start = Nginx_Log(&server).size();
    FetchOptions post;
    post.method = METHOD_POST;
    post.body = "x=1";
    std::vector<FetchResult> posts = FetchEngine_FetchAll(&engine, {Url("/p303"), Url("/p303")}, post, 20000);
    std::vector<NginxRequest> log = NewRequests(4);
    int post_requests = 0;
    for (const NginxRequest &r : log)
        post_requests += r.method == "POST";
    EXPECT_EQ(2, post_requests);
}

// Challenges without a prompt: a Basic challenge ends the job with the 401
// (its body not read); a 401 without a challenge, with an unknown scheme
// or without a realm fails with its code but delivers the body; of two
// challenges the Basic one is taken.
TEST_F(HttpEndToEndTest, ChallengesWithoutPrompt)
{
    struct Case {
        const char *path;
        int32_t error;
        bool has_body;
    } cases[] = {
        {"/auth-basic", 0, false},
        {"/auth-two", 0, false},
        {"/auth-none", HTTP_LOAD_NO_CHALLENGE, true},
        {"/auth-unknown", HTTP_LOAD_UNKNOWN_AUTH, true},
        {"/auth-norealm", HTTP_LOAD_BAD_CHALLENGE, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        FetchResult r = Fetch(c.path);
        EXPECT_TRUE(r.complete);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(401, r.status);
        EXPECT_EQ(c.error, r.error);
        EXPECT_EQ(c.has_body, !r.body.empty()) << r.body;
    }
}

// A Set-Cookie of one answer reaches the jar, and the next request to the
// server carries it back as its Cookie header; the request before it had none.
TEST_F(HttpEndToEndTest, SetCookieComesBackOnTheNextRequest)
{
    FetchResult set = Fetch("/setcookie");
    EXPECT_TRUE(set.complete);
    EXPECT_EQ(200, set.status);
    FetchResult next = Fetch("/final.txt");
    EXPECT_EQ("the end of the chain\n", next.body);
    std::vector<NginxRequest> log = NewRequests(2);
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("/setcookie", log[0].uri);
    EXPECT_EQ("-", log[0].cookie);
    EXPECT_EQ("/final.txt", log[1].uri);
    EXPECT_EQ("session=abc123", log[1].cookie);
}

// qvfetch: the body on standard output, the status line on standard
// error, a failed load exits 1 with its code.
TEST_F(HttpEndToEndTest, QvfetchWritesBodyAndReportsErrors)
{
    std::string tool = TestPaths_Tools() + "/qvfetch";
    std::string out = TestHost_TempDir() + "/out.bin", err = TestHost_TempDir() + "/err.txt";
    std::string command = tool + " " + Url("/big.bin") + " " + Url("/final.txt") + " > " + out +
                          " 2> " + err;
    int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    FILE *f = fopen(out.c_str(), "rb");
    ASSERT_TRUE(f);
    std::string body;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
        body.append(buffer, n);
    fclose(f);
    EXPECT_TRUE(body == File("big.bin") + File("final.txt")) << body.size();

    command = tool + " " + Url("/tofile") + " > " + out + " 2> " + err;
    status = system(command.c_str());
    EXPECT_EQ(1, WEXITSTATUS(status));
    f = fopen(err.c_str(), "rb");
    ASSERT_TRUE(f);
    std::string text;
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    fclose(f);
    EXPECT_NE(std::string::npos, text.find("HTTP/1.1 302")) << text;
    EXPECT_NE(std::string::npos, text.find("error -180")) << text;
}

// The CPU-seconds of a qvfetch run (user and system) and its exit status.
double QvfetchCpuSeconds(const std::string &url, int *exit_status)
{
    std::string tool = TestPaths_Tools() + "/qvfetch";
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(tool.c_str(), tool.c_str(), "--timeout", "3", url.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage = {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status))
        return -1;
    *exit_status = WEXITSTATUS(status);
    return (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// qvfetch sleeps while a connect is stalled: the socket's write notification
// wakes it. Three seconds of a stalled connect (until qvfetch gives up) cost
// next to nothing beyond what a connect refused at once costs (starting and
// ending the engine); asking again at once without end costs the whole of
// each second.
TEST(QvfetchStalledConnect, WaitsWithoutSpinning)
{
    int stalled = StalledPort(), refused = RefusedPort();
    ASSERT_GT(stalled, 0);
    ASSERT_GT(refused, 0);
    int status = -1;
    double base = QvfetchCpuSeconds("http://127.0.0.1:" + std::to_string(refused) + "/", &status);
    ASSERT_GE(base, 0);
    EXPECT_EQ(1, status) << "the connect was refused";
    double cpu = QvfetchCpuSeconds("http://127.0.0.1:" + std::to_string(stalled) + "/", &status);
    ASSERT_GE(cpu, 0);
    EXPECT_EQ(3, status) << "qvfetch gave up waiting";
    EXPECT_LT(cpu - base, 0.5) << cpu << " CPU-seconds with a 3 s stalled connect, " << base << " without";
}

}  // namespace
