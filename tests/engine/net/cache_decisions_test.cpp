// The http handler's cache decisions over the real HTTP cache: conditional
// requests and their answers from nginx, the cache modes, resumed
// incomplete copies against a range server, and the disk cache across a
// restart of the network record.
#include <dirent.h>
#include <sys/wait.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cache_fixture.h"
#include "engine/net/cache_decisions.h"
#include "engine/net/cache_index.h"
#include "engine/net/post_body.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

// Static files under /v/ and /lm/ are stale the moment after they arrive
// (max-age=0: their expiry is their arrival time); /lm/ has no ETag.
const char kServerText[] = R"(
    location /v/ { add_header Cache-Control "max-age=0"; }
    location /lm/ { etag off; add_header Cache-Control "max-age=0"; }
    location /nocache/ { add_header Cache-Control "no-cache"; }
    location = /plain { add_header Cache-Control "max-age=0"; return 200 "plain"; }
    location = /post { add_header ETag '"p1"'; add_header Cache-Control "max-age=0"; return 200 "posted"; }
    location = /moved { return 302 /v/e.txt?moved; }
    location /jar/ { add_header Set-Cookie "k=v1; Path=/; Expires=Fri, 01 Jan 2037 00:00:00 GMT"; add_header Cache-Control "max-age=0"; }
    location /private/ { auth_basic "test"; auth_basic_user_file root/htpasswd; }
    location /age1/ { add_header Cache-Control "max-age=1"; }
    location /psl/ {
        add_header Set-Cookie "gh=1; Domain=.github.io; Path=/; Expires=Fri, 01 Jan 2037 00:00:00 GMT";
        add_header Set-Cookie "bs=1; Domain=blogspot.com; Path=/; Expires=Fri, 01 Jan 2037 00:00:00 GMT";
        add_header Set-Cookie "s3=1; Domain=.s3.amazonaws.com; Path=/; Expires=Fri, 01 Jan 2037 00:00:00 GMT";
        add_header Set-Cookie "kw=1; Domain=.kawasaki.jp; Path=/; Expires=Fri, 01 Jan 2037 00:00:00 GMT";
        add_header Set-Cookie "own=1; Path=/; Expires=Fri, 01 Jan 2037 00:00:00 GMT";
        return 200 "psl";
    }
)";

// Files under /age1/ stay fresh for one second after they arrive.
constexpr int kAgeFiles = 20;

std::string AgePath(int k) { return "/age1/f" + std::to_string(k) + ".txt"; }
std::string AgeBody(int k) { return "age body " + std::to_string(k) + "\n"; }

// A cache mode the handler treats as the default: fresh entries answer,
// others are validated (CACHE_MODE_NORMAL would also serve entries a 304
// validated before).
constexpr uint32_t kFreshnessMode = 0x800;

int64_t RealNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void SetMemoryLimits(NetContext *net)
{
    int32_t entries = 64, size = 4 << 20, data = 4 << 20;
    Cache_SetLimits(&net->cache, &entries, &size, &data, nullptr, nullptr, nullptr);
}

void SetDiskLimits(NetContext *net, const std::string &directory)
{
    ASSERT_EQ(0, Net_SetCacheDirectory(net, directory.data(), (int32_t)directory.size()));
    int32_t entries = 64, bytes = 4 << 20, body = 4 << 20;
    Cache_SetLimits(&net->cache, nullptr, nullptr, nullptr, &entries, &bytes, &body);
}

// base64(SHA-1(text)), from Python's standard library.
std::string Sha1Base64(const std::string &text)
{
    std::string command = "/usr/bin/python3 -c 'import base64,hashlib,sys; "
                          "print(base64.b64encode(hashlib.sha1(sys.argv[1].encode()).digest()).decode())' '" +
                          text + "'";
    return CommandLine(command);
}

// A header's value in a response header text, or "" when absent.
std::string ResponseHeader(const std::string &headers, const std::string &name)
{
    size_t at = 0;
    while ((at = headers.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (strncasecmp(headers.c_str() + at, (name + ":").c_str(), name.size() + 1) != 0)
            continue;
        size_t from = headers.find_first_not_of(' ', at + name.size() + 1);
        return headers.substr(from, headers.find("\r\n", from) - from);
    }
    return "";
}

bool Conditional(const NginxRequest &r) { return r.if_none_match != "-" || r.if_modified_since != "-"; }

class CacheDecisionsTest : public NginxFetchTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer(kServerText, {{"v/e.txt", "etag body\n"},
                                  {"v/r.txt", "first version\n"},
                                  {"v/m.txt", "mode body\n"},
                                  {"lm/l.txt", "last-modified body\n"},
                                  {"nocache/n.txt", "no-cache body\n"},
                                  {"jar/page.txt", "page with a cookie\n"},
                                  {"private/secret.txt", "the secret\n"},
                                  {"htpasswd", "alice:{PLAIN}wonderland\n"
                                               "bob:{SHA}" + Sha1Base64("sha-password") + "\n"}});
        for (int k = 0; k < kAgeFiles; k++)
            Nginx_WriteFile(&server, AgePath(k).substr(1), AgeBody(k));
    }
    static void TearDownTestSuite() { StopServer(); }
    void SetUp() override
    {
        NginxFetchTest::SetUp();
        // The clock stands still at the real time; tests move it.
        TestHost_SetUtcMs(RealNowMs());
        SetMemoryLimits(&engine.net);
    }
    FetchResult Get(const std::string &path, uint32_t flags = 0)
    {
        FetchOptions options;
        options.flags = flags;
        return Fetch(path, options);
    }
};

// The validators of the cached response become the conditional headers
// of the next request, and the 304 serves the cached body; a response
// without validators is fetched anew.
TEST_F(CacheDecisionsTest, ValidatorsBecomeConditionalHeaders)
{
    struct Case {
        const char *path;
        const char *body;
        bool etag, last_modified;
    } cases[] = {
        {"/v/e.txt", "etag body\n", true, true},
        {"/lm/l.txt", "last-modified body\n", false, true},
        {"/plain", "plain", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        log_start = Nginx_Log(&server).size();
        FetchResult first = Get(c.path);
        ASSERT_EQ(200, first.status);
        TestHost_AdvanceMs(1000);
        FetchResult second = Get(c.path);
        EXPECT_FALSE(second.failed) << second.error;
        EXPECT_EQ(c.body, second.body);
        std::vector<NginxRequest> log = NewRequests(2);
        ASSERT_EQ(2u, log.size());
        const NginxRequest &r = log[1];
        std::string etag = ResponseHeader(first.headers, "ETag");
        std::string modified = ResponseHeader(first.headers, "Last-Modified");
        EXPECT_EQ(c.etag ? etag : "-", r.if_none_match);
        EXPECT_EQ(c.last_modified ? modified : "-", r.if_modified_since);
        EXPECT_EQ(c.etag || c.last_modified ? 304 : 200, r.status);
        EXPECT_EQ(c.etag || c.last_modified ? 304 : 200, second.status);
    }
}

// A 304 takes its own freshness (max-age=0: fresh until the clock moves);
// a 200 to a validation replaces the entry.
TEST_F(CacheDecisionsTest, A304RenewsTheExpiryAndA200ReplacesTheEntry)
{
    ASSERT_EQ("first version\n", Get("/v/r.txt").body);
    TestHost_AdvanceMs(5000);
    EXPECT_EQ("first version\n", Get("/v/r.txt").body);
    // The expiry is now, again: fresh without asking the server.
    EXPECT_EQ("first version\n", Get("/v/r.txt", kFreshnessMode).body);
    std::vector<NginxRequest> log = NewRequests(2);
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(304, log[1].status);

    ASSERT_TRUE(Nginx_WriteFile(&server, "v/r.txt", "the second, longer version\n"));
    TestHost_AdvanceMs(5000);
    FetchResult replaced = Get("/v/r.txt", kFreshnessMode);
    EXPECT_EQ(200, replaced.status);
    EXPECT_EQ("the second, longer version\n", replaced.body);
    EXPECT_EQ("the second, longer version\n", Get("/v/r.txt", kFreshnessMode).body);
    log = NewRequests(3);
    ASSERT_EQ(3u, log.size());
    EXPECT_TRUE(Conditional(log[2]));
    EXPECT_EQ(200, log[2].status);
}

// A 304 makes a memory entry that was marked expired current again: the
// next load within the 304's freshness is served from memory without a
// request. (Offering another response marks every stale memory entry.)
TEST_F(CacheDecisionsTest, A304TakesTheExpiredMarkOffAMemoryEntry)
{
    log_start = Nginx_Log(&server).size();
    ASSERT_EQ(AgeBody(0), Get(AgePath(0), kFreshnessMode).body);
    TestHost_AdvanceMs(10000);
    ASSERT_EQ(AgeBody(1), Get(AgePath(1), kFreshnessMode).body);   // marks the first entry expired
    FetchResult validated = Get(AgePath(0), kFreshnessMode);
    EXPECT_EQ(AgeBody(0), validated.body);
    EXPECT_EQ(304, validated.status);
    for (int again = 0; again < 2; again++)
        EXPECT_EQ(AgeBody(0), Get(AgePath(0), kFreshnessMode).body);
    std::vector<NginxRequest> log = NewRequests(3);
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(AgePath(0), log[2].uri);
    EXPECT_TRUE(Conditional(log[2]));
    EXPECT_EQ(304, log[2].status);
    log_start = Nginx_Log(&server).size();
    EXPECT_EQ("plain", Get("/plain").body);   // the next request nginx logs is this one
    log = NewRequests(1);
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("/plain", log[0].uri);
}

// Each mode over an entry that is fresh (expiry = now) or stale (the clock
// moved on): how many requests reach the server and whether they are
// conditional.
TEST_F(CacheDecisionsTest, CacheModesChooseBetweenCopyValidationAndFetch)
{
    struct Case {
        uint32_t mode;
        int64_t advance_ms;
        size_t requests;
        bool conditional;
    } cases[] = {
        {kFreshnessMode, 0, 0, false},        // expiry equal to now is fresh
        {kFreshnessMode, 1000, 1, true},
        {CACHE_MODE_NORMAL, 1000, 1, true},   // not validated before: by freshness
        {CACHE_MODE_PREFER, 1000, 0, false},  // served stale
        {CACHE_MODE_ONLY, 1000, 0, false},
        {CACHE_MODE_REVALIDATE, 0, 1, true},  // validated though fresh
        {CACHE_MODE_BYPASS, 0, 1, false},     // fetched though fresh
        {CACHE_MODE_BYPASS_ALT, 0, 1, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << std::hex << c.mode << " +" << std::dec << c.advance_ms);
        std::string path = "/v/m.txt?case=" + std::to_string(n++);
        log_start = Nginx_Log(&server).size();
        ASSERT_EQ(200, Get(path, CACHE_MODE_BYPASS).status);
        // nginx may log the first request after its answer arrived: wait for it.
        log_start += NewRequests(1).size();
        TestHost_AdvanceMs(c.advance_ms);
        FetchResult r = Get(path, c.mode);
        EXPECT_FALSE(r.failed) << r.error;
        EXPECT_EQ("mode body\n", r.body);
        std::vector<NginxRequest> log = NewRequests(c.requests);
        ASSERT_EQ(c.requests, log.size());
        if (c.requests) {
            EXPECT_EQ(c.conditional, Conditional(log[0]));
        }
    }
    // A 304 marks the entry: the normal mode serves it from then on.
    TestHost_AdvanceMs(60000);
    log_start = Nginx_Log(&server).size();
    EXPECT_EQ("mode body\n", Get("/v/m.txt?case=2", CACHE_MODE_NORMAL).body);
    EXPECT_EQ(0u, NewRequests().size());
}

// Cache only: nothing cached fails at once without a request; an entry
// marked no-cache is fetched anew by default but served in cache-only mode.
TEST_F(CacheDecisionsTest, CacheOnlyServesAnyEntryAndFailsWithout)
{
    FetchResult missing = Get("/v/e.txt?never", CACHE_MODE_ONLY);
    EXPECT_TRUE(missing.failed);
    EXPECT_EQ(HTTP_LOAD_NOT_CACHED, missing.error);
    ASSERT_EQ("no-cache body\n", Get("/nocache/n.txt").body);
    FetchResult again = Get("/nocache/n.txt");
    EXPECT_EQ("no-cache body\n", again.body);
    FetchResult only = Get("/nocache/n.txt", CACHE_MODE_ONLY);
    EXPECT_FALSE(only.failed) << only.error;
    EXPECT_EQ("no-cache body\n", only.body);
    std::vector<NginxRequest> log = NewRequests(2);
    ASSERT_EQ(2u, log.size());
    EXPECT_FALSE(Conditional(log[1]));
    EXPECT_EQ(200, log[1].status);
}

// A POST is never validated; a request with the do-not-store bit is
// delivered but not kept.
TEST_F(CacheDecisionsTest, PostsAreFetchedAndDoNotStoreKeepsNothing)
{
    FetchOptions post;
    post.method = METHOD_POST;
    post.body = "a=1";
    EXPECT_EQ("posted", Fetch("/post", post).body);
    TestHost_AdvanceMs(1000);
    EXPECT_EQ("posted", Fetch("/post", post).body);
    std::vector<NginxRequest> log = NewRequests(2);
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("POST", log[1].method);
    EXPECT_EQ("-", log[1].if_none_match);

    EXPECT_EQ("etag body\n", Get("/v/e.txt?nostore", REQUEST_DO_NOT_STORE).body);
    FetchResult only = Get("/v/e.txt?nostore", CACHE_MODE_ONLY);
    EXPECT_EQ(HTTP_LOAD_NOT_CACHED, only.error);
}

// A redirected load keeps the response under its final URL and records the
// redirect, so that a cache-only load of the first URL finds it; a body a
// reader consumed cannot be kept.
TEST_F(CacheDecisionsTest, RedirectsAreRememberedAndConsumedBodiesDropped)
{
    FetchResult moved = Get("/moved");
    ASSERT_EQ("etag body\n", moved.body);
    FetchResult again = Get("/moved", CACHE_MODE_ONLY);
    EXPECT_FALSE(again.failed) << again.error;
    EXPECT_EQ("etag body\n", again.body);
    EXPECT_EQ(Url("/v/e.txt?moved"), again.url);
    EXPECT_EQ(2u, NewRequests(2).size());

    LoadHandle *handle = FetchEngine_Submit(&engine, Url("/v/e.txt?consumed"));
    ASSERT_TRUE(handle);
    LoadRef *reference = nullptr;
    ASSERT_EQ(0, LoadRef_Create(handle, &reference));
    std::string body;
    ASSERT_TRUE(FetchEngine_Run(&engine, [&] {
        FetchEngine_TakeBody(reference, &body);
        return LoadHandle_IsComplete(handle) != 0;
    }, 20000));
    FetchEngine_TakeBody(reference, &body);
    EXPECT_EQ("etag body\n", body);
    LoadRef_Release(reference);
    LoadHandle_Release(handle);
    EXPECT_EQ(HTTP_LOAD_NOT_CACHED, Get("/v/e.txt?consumed", CACHE_MODE_ONLY).error);
}

// The decision rules over one registered entry, case by case: the URL's
// scheme, the entry's control bits and freshness, the method, the mode and
// the lookup options.
TEST_F(CacheDecisionsTest, DecisionRulesOverAnEntry)
{
    enum { FETCH = CACHE_DECIDE_FETCH, VALIDATE = CACHE_DECIDE_VALIDATE, SERVE = CACHE_DECIDE_SERVE,
           FAIL = CACHE_DECIDE_FAIL };
    struct Case {
        const char *url;
        uint32_t flags;           // the entry's control bits
        int32_t expiry_kind;
        int32_t expiry_s;         // relative to now
        int32_t method;
        uint32_t mode, options, net_flags;
        bool cached;
        int expected;
    } cases[] = {
        {"https://h/a", 0, EXPIRY_DATE, 10, METHOD_GET, CACHE_MODE_NORMAL, 0, 0, true, FETCH},
        {"https://h/a", 0, EXPIRY_DATE, 10, METHOD_GET, CACHE_MODE_NORMAL, 0, NET_CACHE_HTTPS, true, SERVE},
        {"https://h/a", 0, EXPIRY_DATE, -10, METHOD_GET, CACHE_MODE_ONLY, 2, 0, true, SERVE},
        {"https://h/a", 0, EXPIRY_DATE, -10, METHOD_GET, CACHE_MODE_PREFER, 0, 0, true, SERVE},
        {"http://h/a", 0x2, EXPIRY_DATE, 10, METHOD_GET, kFreshnessMode, 0, 0, true, FETCH},
        {"http://h/a", 0x2, EXPIRY_DATE, 10, METHOD_GET, kFreshnessMode, 1, 0, true, SERVE},
        {"http://h/a", 0x2, EXPIRY_DATE, -10, METHOD_GET, CACHE_MODE_ONLY, 2, 0, true, SERVE},
        {"http://h/a", 0, EXPIRY_REVALIDATE, 0, METHOD_GET, CACHE_MODE_PREFER, 0, 0, true, VALIDATE},
        {"http://h/a", 0, EXPIRY_REVALIDATE, 0, METHOD_GET, CACHE_MODE_PREFER, 1, 0, true, SERVE},
        {"http://h/a", 0x10, EXPIRY_DATE, 10, METHOD_GET, CACHE_MODE_PREFER, 0, 0, true, VALIDATE},
        {"http://h/a", 0x10, EXPIRY_DATE, 10, METHOD_GET, CACHE_MODE_ONLY, 2, 0, true, SERVE},
        {"http://h/a", 0x20, EXPIRY_DATE, -10, METHOD_GET, CACHE_MODE_NORMAL, 0, 0, true, SERVE},
        {"http://h/a", 0x80, EXPIRY_DATE, 10, METHOD_GET, kFreshnessMode, 0, 0, true, VALIDATE},
        {"http://h/a", 0, EXPIRY_DATE, 0, METHOD_GET, kFreshnessMode, 0, 0, true, SERVE},
        {"http://h/a", 0, EXPIRY_DATE, -1, METHOD_GET, kFreshnessMode, 0, 0, true, VALIDATE},
        {"http://h/a", 0, EXPIRY_NONE, 0, METHOD_GET, kFreshnessMode, 0, 0, true, VALIDATE},
        {"http://h/a", 0, EXPIRY_DATE, -1, METHOD_POST, kFreshnessMode, 0, 0, true, FETCH},
        {"http://h/a", 0, EXPIRY_DATE, 10, METHOD_POST, kFreshnessMode, 0, 0, true, SERVE},
        {"http://h/a", 0, EXPIRY_DATE, 10, METHOD_GET, CACHE_MODE_BYPASS, 0, 0, true, FETCH},
        {"http://h/a", 0, EXPIRY_DATE, 10, METHOD_GET, CACHE_MODE_ONLY, 6, 0, true, FAIL},
        {"http://h/a", 0, EXPIRY_DATE, 10, METHOD_GET, kFreshnessMode, 4, 0, true, FETCH},
        {"http://h/a", 0, EXPIRY_DATE, 10, METHOD_GET, CACHE_MODE_ONLY, 2, 0, false, FAIL},
    };
    NetContext *net = &engine.net;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.url << " flags " << c.flags << " kind " << c.expiry_kind
                                        << " " << c.expiry_s << "s method " << c.method << " mode "
                                        << std::hex << c.mode << " options " << c.options);
        LoadJob job{};
        job.url = Atom_Intern(c.url, (int32_t)strlen(c.url), 0);
        job.method = c.method;
        if (c.method == METHOD_POST) {
            job.body = PostBody_Create(POST_BODY_RAW, POST_KIND_URLENCODED);
            ASSERT_EQ(0, PostBody_SetRaw(job.body, "a=1", 3));
        }
        job.stream = LoadStream_Create();
        job.stream->flags = c.flags;
        job.stream->expiry_kind = c.expiry_kind;
        ASSERT_TRUE(Date_Now(&job.stream->expiry));
        Date_AddSeconds(&job.stream->expiry, c.expiry_s);
        int32_t id = c.cached ? Cache_RegisterResponse(&net->cache, &job) : 0;
        ASSERT_EQ(c.cached, id != 0);
        HttpJob hj{};
        hj.net = net;
        hj.job = &job;
        net->flags = NET_DEFAULT_FLAGS | c.net_flags;
        uint32_t kind = 0;
        int32_t found = 0;
        EXPECT_EQ(c.expected, HttpHandler_CheckCache(net, &hj, job.url, c.method, job.body, c.mode,
                                                     c.options, &kind, &found));
        bool answered = c.expected == VALIDATE || c.expected == SERVE;
        EXPECT_EQ(answered ? id : 0, found);
        EXPECT_EQ(answered ? (uint32_t)CACHE_ENTRY_IN_USE : 0u, kind);
        if (id)
            Cache_ReleaseEntry(&net->cache, id, -1);
        LoadStream_Release(job.stream);
        if (job.body)
            PostBody_Release(job.body);
        Atom_AddRef(job.url, -1);
    }
    net->flags = NET_DEFAULT_FLAGS;
}

// The disk cache outlives the network record: the index is written when it
// ends, read when a new one takes the directory, and the entry file serves
// the body after a 304. An entry whose file is gone is dropped.
TEST_F(CacheDecisionsTest, DiskCacheSurvivesARestart)
{
    std::string directory = TestHost_TempDir() + "/cache";
    ASSERT_EQ(0, mkdir(directory.c_str(), 0700));
    SetDiskLimits(&engine.net, directory);
    ASSERT_EQ("etag body\n", Get("/v/e.txt?disk").body);
    FetchEngine_Stop(&engine);
    ASSERT_TRUE(FileExists(directory + "/" CACHE_INDEX_NAME));
    std::vector<std::string> entries;
    if (DIR *d = opendir(directory.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).find(CACHE_ENTRY_EXTENSION) != std::string::npos)
                entries.push_back(directory + "/" + e->d_name);
        closedir(d);
    }
    ASSERT_EQ(1u, entries.size());

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(FetchEngine_Start(&engine));
        SetDiskLimits(&engine.net, directory);
        log_start = Nginx_Log(&server).size();
        TestHost_AdvanceMs(1000);
        FetchResult r = Get("/v/e.txt?disk");
        EXPECT_EQ("etag body\n", r.body);
        std::vector<NginxRequest> log = NewRequests(1);
        ASSERT_EQ(1u, log.size());
        EXPECT_EQ(round == 0, Conditional(log[0]));
        EXPECT_EQ(round == 0 ? 304 : 200, log[0].status);
        FetchEngine_Stop(&engine);
        // The second round finds the index entry without its file.
        if (round == 0) {
            ASSERT_EQ(0, unlink(entries[0].c_str()));
        }
    }
    ASSERT_TRUE(FetchEngine_Start(&engine));
}

// An entry file found damaged only when the 304 to its validation has
// come (it changed under the running job) costs the entry, and the job
// fetches the URL anew instead of failing "not in cache".
TEST_F(CacheDecisionsTest, EntryDamagedDuringItsValidationIsFetchedAnew)
{
    std::string directory = TestHost_TempDir() + "/damaged-late";
    ASSERT_EQ(0, mkdir(directory.c_str(), 0700));
    SetDiskLimits(&engine.net, directory);
    ASSERT_EQ("etag body\n", Get("/v/e.txt?late").body);
    FetchEngine_Stop(&engine);
    std::string entry = directory + "/00000001" CACHE_ENTRY_EXTENSION;
    ASSERT_TRUE(FileExists(entry));

    ASSERT_TRUE(FetchEngine_Start(&engine));
    SetDiskLimits(&engine.net, directory);
    struct Damage {
        std::string file;
        int truncated = 0;
    } damage{entry};
    engine.net.response_observer = {[](void *context, HttpJob *job, int result) {
                                        Damage *d = (Damage *)context;
                                        if (job->status == 304 && truncate(d->file.c_str(), 3) == 0)
                                            d->truncated++;
                                        return result;
                                    },
                                    &damage};
    log_start = Nginx_Log(&server).size();
    TestHost_AdvanceMs(1000);
    FetchResult r = Get("/v/e.txt?late");
    EXPECT_FALSE(r.failed) << r.error;
    EXPECT_EQ("etag body\n", r.body);
    EXPECT_EQ(1, damage.truncated);
    std::vector<NginxRequest> log = NewRequests(2);
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(304, log[0].status);
    EXPECT_FALSE(Conditional(log[1]));
    EXPECT_EQ(200, log[1].status);
    engine.net.response_observer = {};
}

// ---------------------------------------------------------------- qvfetch

struct ToolRun {
    int exit_status = -1;
    std::string out, err;
};

ToolRun RunQvfetch(const std::string &arguments)
{
    std::string out = TestHost_TempDir() + "/qvfetch.out", err = TestHost_TempDir() + "/qvfetch.err";
    std::string command = TestPaths_Tools() + "/qvfetch " + arguments + " > " + out + " 2> " + err;
    int status = system(command.c_str());
    ToolRun run;
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream o(out, std::ios::binary), e(err, std::ios::binary);
    run.out.assign(std::istreambuf_iterator<char>(o), std::istreambuf_iterator<char>());
    run.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    return run;
}

// Two qvfetch runs of the cookie page that keep their data in folder.
void RunTwiceWithData(const std::string &folder, const std::string &url)
{
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        ToolRun r = RunQvfetch("--data " + folder + " " + url);
        EXPECT_EQ(0, r.exit_status) << r.err;
        EXPECT_EQ("page with a cookie\n", r.out);
    }
}

// With --data the second run sends the first run's cookie and validates
// what it cached: nginx answers 304 and the body comes from the disk cache.
TEST_F(CacheDecisionsTest, QvfetchKeepsCookiesAndCacheInItsDataFolder)
{
    std::string folder = TestHost_TempDir() + "/qvdata";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    RunTwiceWithData(folder, Url("/jar/page.txt"));
    std::vector<NginxRequest> log = NewRequests(2);
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("-", log[0].cookie);
    EXPECT_EQ("k=v1", log[1].cookie);
    EXPECT_NE("-", log[1].if_none_match);
    EXPECT_EQ(304, log[1].status);
    EXPECT_TRUE(FileExists(folder + "/" CACHE_INDEX_NAME));
}

// A data folder that is missing is made, and the runs keep their cookies
// and cache in it; one that cannot be made (its parent is a file) ends the
// run before any request, with the reason.
TEST_F(CacheDecisionsTest, QvfetchMakesAMissingDataFolder)
{
    std::string folder = TestHost_TempDir() + "/made";
    RunTwiceWithData(folder, Url("/jar/page.txt"));
    std::vector<NginxRequest> log = NewRequests(2);
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("k=v1", log[1].cookie);
    EXPECT_EQ(304, log[1].status);
    EXPECT_TRUE(FileExists(folder + "/" CACHE_INDEX_NAME));

    std::string file = TestHost_TempDir() + "/plain-file";
    std::ofstream(file) << "not a folder";
    for (const std::string &bad : {file, file + "/data"}) {
        SCOPED_TRACE(bad);
        ToolRun r = RunQvfetch("--data " + bad + " " + Url("/jar/page.txt"));
        EXPECT_EQ(2, r.exit_status);
        EXPECT_NE(std::string::npos, r.err.find("--data " + bad + ": ")) << r.err;
        EXPECT_EQ("", r.out);
    }
    EXPECT_EQ(2u, NewRequests(2).size());   // no request from the runs that failed
}

// The nginx log lines of one qvfetch run by URI (requests run at once).
std::map<std::string, NginxRequest> ByUri(const std::vector<NginxRequest> &log)
{
    std::map<std::string, NginxRequest> requests;
    for (const NginxRequest &r : log)
        requests[r.uri] = r;
    return requests;
}

// qvfetch's arguments for the /age1/ files 0 .. count-1 and the bodies it prints.
std::string AgeUrls(const std::string &base, int count)
{
    std::string urls;
    for (int k = 0; k < count; k++)
        urls += " " + base + AgePath(k);
    return urls;
}

std::string AgeBodies(int count)
{
    std::string bodies;
    for (int k = 0; k < count; k++)
        bodies += AgeBody(k);
    return bodies;
}

bool SanitizerSpoke(const std::string &err)
{
    return err.find("runtime error") != std::string::npos || err.find("Sanitizer") != std::string::npos;
}

// Three runs over twenty URLs that stay fresh for a second, with the
// clock ten seconds later at each run: every run after the first
// validates every entry and gets 304s, never a body. (The disk entries are
// marked expired when the limits are set at start; a 304 must clear the
// mark, or the end of the run deletes the files it just validated.)
TEST_F(CacheDecisionsTest, QvfetchRevalidatesAcrossRunsWithAMovingClock)
{
    std::string folder = TestHost_TempDir() + "/moving";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    int64_t start = RealNowMs();
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE(run);
        log_start = Nginx_Log(&server).size();
        ToolRun r = RunQvfetch("-s --data " + folder + " --now " + std::to_string(start + run * 10000) +
                               AgeUrls(Url(""), kAgeFiles));
        EXPECT_EQ(0, r.exit_status) << r.err;
        EXPECT_FALSE(SanitizerSpoke(r.err)) << r.err;
        EXPECT_EQ(AgeBodies(kAgeFiles), r.out);
        std::map<std::string, NginxRequest> requests = ByUri(NewRequests(kAgeFiles));
        ASSERT_EQ((size_t)kAgeFiles, requests.size());
        for (int k = 0; k < kAgeFiles; k++) {
            const NginxRequest &q = requests[AgePath(k)];
            EXPECT_EQ(run == 0 ? 200 : 304, q.status) << AgePath(k);
            EXPECT_EQ(run > 0, Conditional(q)) << AgePath(k);
            if (run > 0)
                EXPECT_EQ(0, q.bytes) << AgePath(k);
        }
    }
}

// A run whose entries are all still fresh (the clock stands where the
// first run left it) is served from the disk cache alone: every body
// arrives and nginx sees no request; the next request it logs is a later
// run's.
TEST_F(CacheDecisionsTest, QvfetchServesFreshEntriesWithoutAConnection)
{
    std::string folder = TestHost_TempDir() + "/fresh";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    std::string now = " --now " + std::to_string(RealNowMs());
    ToolRun first = RunQvfetch("-s --data " + folder + now + AgeUrls(Url(""), kAgeFiles));
    ASSERT_EQ(0, first.exit_status) << first.err;
    ASSERT_EQ((size_t)kAgeFiles, NewRequests(kAgeFiles).size());
    log_start = Nginx_Log(&server).size();
    ToolRun second = RunQvfetch("-s --data " + folder + now + AgeUrls(Url(""), kAgeFiles));
    EXPECT_EQ(0, second.exit_status) << second.err;
    EXPECT_FALSE(SanitizerSpoke(second.err)) << second.err;
    EXPECT_EQ(AgeBodies(kAgeFiles), second.out);
    ToolRun later = RunQvfetch("-s " + Url("/plain"));
    EXPECT_EQ("plain", later.out);
    std::vector<NginxRequest> log = NewRequests(1);
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("/plain", log[0].uri);
}

// Damage in the data folder costs only the entries it touches: the next
// run fetches their URLs whole (the others are validated), no sanitizer
// speaks, and the index it writes lists every URL with a file of the
// right length. A fifth URL is new in the second run; links planted at
// the names its file may get, and a cached entry turned into a link, are
// never followed (the files they point at stay as they were).
TEST_F(CacheDecisionsTest, QvfetchDamagedCacheCostsOnlyItsEntries)
{
    const int cached = 4, fetched = 5;
    std::string outside = TestHost_TempDir() + "/outside.txt";
    // The number and file of a URL's entry, from the Python reader.
    auto entry_file = [](const std::string &folder, const std::string &url) {
        return AskReader(folder, "print([r['name'] for r in index['records'] if r['url'] == '" + url + "'][0])");
    };
    enum Damage { TRUNCATED, FLIPPED, LINKS, OVERFLOW };
    struct Case {
        Damage damage;
        const char *what;
        std::vector<int> damaged;   // the URLs fetched whole again
    } cases[] = {{TRUNCATED, "a truncated entry file", {1}},
                 {FLIPPED, "a flipped byte in the index", {0, 1, 2, 3}},
                 {LINKS, "entry files that are links", {2}},
                 {OVERFLOW, "an index with overflowing lengths", {3}}};
    int number = 0;
    std::string planted;   // what the links point at
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = TestHost_TempDir() + "/damaged" + std::to_string(number++);
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        int64_t start = RealNowMs();
        ToolRun first = RunQvfetch("-s --data " + folder + " --now " + std::to_string(start) +
                                   AgeUrls(Url(""), cached));
        ASSERT_EQ(0, first.exit_status) << first.err;
        std::string index = folder + "/" CACHE_INDEX_NAME;
        std::string text = ReadFile(index);
        ASSERT_GT(text.size(), 100u);
        if (c.damage == TRUNCATED) {
            ASSERT_EQ(0, truncate(entry_file(folder, Url(AgePath(1))).c_str(), 3));
        } else if (c.damage == FLIPPED) {
            text[40] ^= 0x20;
            std::ofstream(index, std::ios::binary | std::ios::trunc) << text;
        } else if (c.damage == LINKS) {
            std::string file = entry_file(folder, Url(AgePath(2)));
            planted.assign(ReadFile(file).size(), 'X');
            std::ofstream(outside, std::ios::binary | std::ios::trunc) << planted;
            chmod(outside.c_str(), 0644);
            ASSERT_EQ(0, unlink(file.c_str()));
            ASSERT_EQ(0, symlink(outside.c_str(), file.c_str()));
            for (int next = cached + 1; next <= cached + 2; next++) {
                char name[32];
                snprintf(name, sizeof name, "/%08d" CACHE_ENTRY_EXTENSION, next);
                ASSERT_EQ(0, symlink(outside.c_str(), (folder + name).c_str()));
            }
        } else {
            CommandLine(std::string(Python()) + " -c \"import json, sys; sys.path.insert(0, '" + TestPaths_Source() +
                       "/tests/tools'); import cache_reader; d = cache_reader.load('" + folder +
                       "'); r = [x for x in d['records'] if x['url'] == '" + Url(AgePath(3)) +
                       "'][0]; r['override'] = {'header_length': 2147483647, 'cert_length': 1}; "
                       "json.dump(d, open('" + folder + "/records.json', 'w'))\"");
            WriteIndexWithPython(ReadFile(folder + "/records.json"), index);
        }
        log_start = Nginx_Log(&server).size();
        ToolRun second = RunQvfetch("-s --data " + folder + " --now " + std::to_string(start + 10000) +
                                    AgeUrls(Url(""), fetched));
        EXPECT_EQ(0, second.exit_status) << second.err;
        EXPECT_FALSE(SanitizerSpoke(second.err)) << second.err;
        EXPECT_EQ(AgeBodies(fetched), second.out);
        std::map<std::string, NginxRequest> requests = ByUri(NewRequests(fetched));
        ASSERT_EQ((size_t)fetched, requests.size());
        for (int k = 0; k < fetched; k++) {
            bool whole = k == cached || std::find(c.damaged.begin(), c.damaged.end(), k) != c.damaged.end();
            EXPECT_EQ(whole ? 200 : 304, requests[AgePath(k)].status) << AgePath(k);
            EXPECT_EQ(!whole, Conditional(requests[AgePath(k)])) << AgePath(k);
        }
        EXPECT_EQ("5 True None True",
                  AskReader(folder, "print(len(index['records']), index['digest_ok'], index['fault'], "
                                    "all(r['file']['exists'] and r['file']['size'] == r['header_length'] + "
                                    "r['body_length'] for r in index['records']))"));
        if (c.damage == LINKS) {
            EXPECT_EQ(planted, ReadFile(outside));
            struct stat st;
            ASSERT_EQ(0, stat(outside.c_str(), &st));
            EXPECT_EQ(0644u, st.st_mode & 0777u);
        }
    }
}

// Cookies for public suffixes are refused by every engine on this host,
// qvfetch among them, without wiring of its own. Through nginx as a proxy,
// a host under each suffix gets cookies for the suffix and one of its own;
// in the next run its sibling is sent none of them and the host only its
// own, and the cookie file holds no cookie for a suffix.
TEST_F(CacheDecisionsTest, QvfetchRefusesCookiesForPublicSuffixes)
{
    std::string folder = TestHost_TempDir() + "/psl";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    std::string proxy = " --proxy 127.0.0.1:" + std::to_string(server.port);
    const char *suffixes[] = {"github.io", "blogspot.com", "s3.amazonaws.com", "kawasaki.jp"};
    std::string set, again;
    for (const char *suffix : suffixes) {
        set += std::string(" http://a.") + suffix + "/psl/set-" + suffix;
        again += std::string(" http://a.") + suffix + "/psl/again-" + suffix + " http://b." + suffix +
                 "/psl/sibling-" + suffix;
    }
    ToolRun first = RunQvfetch("-s --data " + folder + proxy + set);
    ASSERT_EQ(0, first.exit_status) << first.err;
    log_start = Nginx_Log(&server).size();
    ToolRun second = RunQvfetch("-s --data " + folder + proxy + again);
    ASSERT_EQ(0, second.exit_status) << second.err;
    std::map<std::string, NginxRequest> requests = ByUri(NewRequests(2 * std::size(suffixes)));
    for (const char *suffix : suffixes) {
        EXPECT_EQ("own=1", requests[std::string("/psl/again-") + suffix].cookie) << suffix;
        EXPECT_EQ("-", requests[std::string("/psl/sibling-") + suffix].cookie) << suffix;
    }
    std::string file = ReadFile(folder + "/cookies.txt");
    EXPECT_NE(std::string::npos, file.find("own\t1\n")) << file;
    for (const char *name : {"gh\t", "bs\t", "s3\t", "kw\t"})
        EXPECT_EQ(std::string::npos, file.find(name)) << file;
}

// Basic authentication against nginx's auth_basic with --user: right
// credentials (a plain and a SHA-1 password line) get the file after one
// 401; wrong ones are tried once and the 401 stands.
TEST_F(CacheDecisionsTest, QvfetchAnswersBasicChallengesWithUser)
{
    struct Case {
        const char *user;
        bool granted;
    } cases[] = {{"alice:wonderland", true}, {"bob:sha-password", true}, {"alice:wrong", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        log_start = Nginx_Log(&server).size();
        ToolRun r = RunQvfetch(std::string("--user ") + c.user + " " + Url("/private/secret.txt"));
        EXPECT_EQ(c.granted, r.out == "the secret\n") << r.out;
        EXPECT_NE(std::string::npos, r.err.find(c.granted ? "HTTP/1.1 200" : "HTTP/1.1 401")) << r.err;
        std::vector<NginxRequest> log = NewRequests(2);
        ASSERT_EQ(2u, log.size());
        EXPECT_EQ(401, log[0].status);
        EXPECT_EQ(c.granted ? 200 : 401, log[1].status);
    }
}

// ---------------------------------------------------------------- incomplete copies

class ResumeTest : public EngineTest {
protected:
    LoopbackServer server;
    FetchEngine engine;
    std::string data_path;
    std::string data;

    TestHostOptions Options() override
    {
        TestHostOptions options;
        options.main_block = 8 << 20;
        return options;
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        TestHost_SetUtcMs(RealNowMs());
        data_path = TestHost_TempDir() + "/data.bin";
        WriteData(5000, 1);
        ASSERT_TRUE(LoopbackServer_Start(&server, {NetHost_ServerScript("range_server.py"), data_path}));
        ASSERT_TRUE(FetchEngine_Start(&engine));
        SetMemoryLimits(&engine.net);
    }
    void TearDown() override
    {
        FetchEngine_Stop(&engine);
        LoopbackServer_Stop(&server);
        EngineTest::TearDown();
    }
    void WriteData(size_t size, unsigned seed)
    {
        data.resize(size);
        for (size_t i = 0; i < size; i++)
            data[i] = (char)((i * 131 + seed * 7 + (i >> 7)) & 0xff);
        std::ofstream(data_path, std::ios::binary) << data;
    }
    FetchResult Get(const std::string &path)
    {
        std::string url = "http://127.0.0.1:" + std::to_string(server.port) + path;
        return FetchEngine_FetchAll(&engine, {url}, FetchOptions(), 20000).at(0);
    }
};

// A body cut short is kept as an incomplete copy; the next load asks for
// the rest with Range and If-Range: a 206 joins the parts, a 200 (the
// file changed) replaces them.
TEST_F(ResumeTest, IncompleteCopyIsCompletedOrReplaced)
{
    for (int changed = 0; changed < 2; changed++) {
        SCOPED_TRACE(changed);
        std::string path = "/file?cut=1200&n=" + std::to_string(changed);
        FetchResult cut = Get(path);
        EXPECT_TRUE(cut.failed);
        ASSERT_EQ(data.substr(0, 1200), cut.body);
        std::vector<std::string> before = LoopbackServer_Ask(&server, "log");
        if (changed)
            WriteData(7000, 2);
        FetchResult resumed = Get(path);
        EXPECT_FALSE(resumed.failed) << resumed.error;
        EXPECT_EQ(changed ? 200 : 206, resumed.status);
        EXPECT_EQ(data.size(), resumed.body.size());
        EXPECT_TRUE(resumed.body == data);
        std::vector<std::string> log = LoopbackServer_Ask(&server, "log");
        ASSERT_EQ(before.size() + 1, log.size());
        const std::string &line = log.back();
        EXPECT_NE(std::string::npos, line.find("range=bytes=1200- if-range=\"")) << line;
        EXPECT_NE(std::string::npos, line.find(changed ? "-> 200" : "-> 206")) << line;
        // The joined or replaced copy is whole: served without the network.
        TestHost_AdvanceMs(0);
        FetchOptions prefer;
        prefer.flags = CACHE_MODE_PREFER;
        std::string url = "http://127.0.0.1:" + std::to_string(server.port) + path;
        FetchResult cached = FetchEngine_FetchAll(&engine, {url}, prefer, 20000).at(0);
        EXPECT_TRUE(cached.body == data);
        EXPECT_EQ(log.size(), LoopbackServer_Ask(&server, "log").size());
    }
}

}  // namespace
