// crawler_test.cpp: the crawler over a small site on nginx (subdirectory,
// upper directory, a second host name for the same server, a nofollow
// page, robots.txt). The pages `qvfetch --crawl` loads and the links it
// refuses are those a small Python crawler finds over the same files, with
// urllib.robotparser deciding robots.txt. In-process: one-job order, the
// answers to questions nobody may answer yes to, a stop while robots.txt
// is loading.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/core/content_registry.h"
#include "engine/core/crawler.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/saved_page_index.h"
#include "engine/net/cookie_jar.h"
#include "engine/net/http_handler.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "support/command_output.h"
#include "support/engine_nginx.h"
#include "support/net_host.h"
#include "support/test_paths.h"

namespace {

// robots.txt: the allow rule comes first so that Python's first-match
// reading and the longest match agree.
const char kRobots[] =
    "User-agent: *\n"
    "Allow: /private/ok.html\n"
    "Disallow: /private/\n"
    "Disallow: /secret.html\n"
    "\n"
    "User-agent: otherbot\n"
    "Disallow: /\n";

// Serves one small site for the whole suite and offers two ways to crawl it: crawl() runs the real
// tool, oracle() the Python crawler, both with the same start page, depth and flags. The files are
// written once, so tests must leave them unchanged.
class CrawlerTest : public NginxEngineTest {
protected:
    static void SetUpTestSuite()
    {
        // The server must run before the files are built, because the link to the second host name
        // contains its port.
        StartServer({});
        std::string other = "http://localhost:" + std::to_string(server.port);
        // Several pages can be reached in more than one way, which exercises queuing a URL once:
        // d.html hangs off private/ok.html at depth 2 and off c.html at depth 3. The self link and
        // the mailto link on index.html must yield no item, and "sub/a.html#top" has to be loaded
        // without its fragment.
        const std::vector<std::pair<std::string, std::string>> files = {
            {"robots.txt", kRobots},
            {"index.html",
             "<html><body><a href=\"b.html\">b</a> <a href=\"sub/a.html#top\">a</a> <a href=\"private/x.html\">x</a> "
             "<a href=\"private/ok.html\">ok</a> <a href=\"secret.html\">s</a> <a href=\"nofollow.html\">n</a> "
             "<a href=\"" + other + "/b.html\">o</a> <a href=\"mailto:a@b.test\">m</a> "
             "<a href=\"index.html\">self</a></body></html>"},
            {"b.html", "<a href=\"c.html\">c</a> <a href=\"index.html\">home</a>"},
            {"c.html", "<a href=\"d.html\">d</a>"},
            {"d.html", "<p>d"},
            {"sub/a.html", "<a href=\"../b.html\">up</a> <a href=\"deep/e.html\">deep</a>"},
            {"sub/deep/e.html", "<a href=\"../../c.html\">c</a> <a href=\"../../secret.html\">s</a>"},
            {"private/ok.html", "<a href=\"../d.html\">d</a>"},
            {"private/x.html", "<p>x"},
            {"secret.html", "<p>s"},
            {"nofollow.html", "<html><head><meta name=\"robots\" content=\"nofollow\"></head><body>"
                              "<a href=\"nf-target.html\">t</a></body></html>"},
            {"nf-target.html", "<p>t"},
            {"frames.html", "<html><head><title>f</title></head><frameset cols=\"50%,50%\"><frame src=\"fa.html\">"
                            "<frame src=\"fb.html\"></frameset></html>"},
            {"fa.html", "<a href=\"fa-link.html\">l</a>"},
            {"fb.html", "<a href=\"secret.html\">s</a>"},
            {"fa-link.html", "<p>l"},
            {"script-go.html", "<p>s <a href=\"b.html\">b</a><script>location.href = \"script-target.html#x\";</script>"},
            {"script-form.html", "<body onload=\"document.forms[0].submit()\"><form action=\"form-target.html\">"
                                 "<input type=\"hidden\" name=\"q\" value=\"a b\"></form></body>"},
            {"script-target.html", "<p>t"},
            {"form-target.html", "<p>f"},
        };
        for (const auto &f : files)
            Nginx_WriteFile(&server, f.first, f.second);
    }

    // Returns the tool's whole output and puts its exit status in *status. The flags are passed as
    // hex digits without a 0x prefix, as oracle() does too.
    static std::string crawl(int depth, uint32_t flags, int *status, const char *start = "/index.html")
    {
        char hex[16];
        snprintf(hex, sizeof hex, "%x", flags);
        return CommandOutput(TestPaths_Tools() + "/qvfetch --timeout 60 --crawl " + Nginx_Url(&server, start) +
                                 " --depth " + std::to_string(depth) + " --flags " + hex,
                             status);
    }
    // Prints lines in the same format as qvfetch --crawl, so the two outputs can be compared as
    // plain text.
    static std::string oracle(int depth, uint32_t flags, const char *start = "/index.html")
    {
        char hex[16];
        snprintf(hex, sizeof hex, "%x", flags);
        return CommandOutput("/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/crawl_oracle.py " +
                             Nginx_Url(&server, start) + " " + std::to_string(depth) + " " + hex);
    }
    std::string url(const char *path) { return Nginx_Url(&server, path); }
};

bool has_line(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(CrawlerTest, CrawlLoadsWhatThePythonCrawlerLoads)
{
    std::string index = url("/index.html");
    std::string other = "http://localhost:" + std::to_string(server.port);
    struct Row {
        const char *what;
        int depth;
        uint32_t flags;
        // Output lines read "page DEPTH URL REFERRER", with "-" for no referrer, or "refused
        // REASON URL REFERRER". With depth 4, c.html shows up as page 2 referred by b.html, since
        // index.html is depth 0 and b.html depth 1. These lists pin single lines apart from the
        // oracle, so an error shared by both crawlers can still show.
        std::vector<std::string> present, absent;
    } rows[] = {
        {"depth 0: the start page only", 0, 0, {"page 0 " + index + " -"}, {"page 1 " + url("/b.html") + " " + index}},
        {"depth 1", 1, 0,
         {"page 1 " + url("/b.html") + " " + index, "refused robots " + url("/secret.html") + " " + index,
          "refused robots " + url("/private/x.html") + " " + index, "page 1 " + url("/private/ok.html") + " " + index},
         {"page 2 " + url("/c.html") + " " + url("/b.html")}},
        {"all of it", 4, 0,
         {"page 2 " + url("/c.html") + " " + url("/b.html"), "page 1 " + other + "/b.html " + index,
          "refused nofollow " + url("/nf-target.html") + " " + url("/nofollow.html")},
         {}},
        {"0x20 refuses the subdirectory", 3, CRAWL_NO_DEEPER,
         {"refused filter " + url("/sub/a.html") + " " + index, "page 1 " + url("/b.html") + " " + index}, {}},
        {"0x40 alone accepts it", 3, CRAWL_NO_UPPER,
         {"page 1 " + url("/sub/a.html") + " " + index, "refused filter " + url("/b.html") + " " + index}, {}},
        {"0x10 refuses the other host", 3, CRAWL_SAME_SITE, {"refused filter " + other + "/b.html " + index}, {}},
        {"0x100 follows a nofollow page", 3, CRAWL_FOLLOW_NOFOLLOW,
         {"page 2 " + url("/nf-target.html") + " " + url("/nofollow.html")}, {}},
        {"0x200 ignores robots.txt", 3, CRAWL_IGNORE_ROBOTS,
         {"page 1 " + url("/secret.html") + " " + index, "page 1 " + url("/private/x.html") + " " + index}, {}},
    };
    for (const Row &r : rows) {
        int status = -1;
        std::string got = crawl(r.depth, r.flags, &status);
        EXPECT_EQ(0, status) << r.what;
        // The whole text is compared, so the order of loads and refusals counts as well as their
        // content.
        EXPECT_EQ(oracle(r.depth, r.flags), got) << r.what;
        for (const std::string &line : r.present)
            EXPECT_TRUE(has_line(got, line)) << r.what << ": " << line << "\n" << got;
        for (const std::string &line : r.absent)
            EXPECT_FALSE(has_line(got, line)) << r.what << ": " << line << "\n" << got;
    }
}

// The hidden window lays the frameset page out and makes its frames: each
// frame's page is loaded as an item of its own at the frameset page's
// depth, referred by it; the frames' links are followed from depth 1 on,
// each with its frame's page as referrer.
TEST_F(CrawlerTest, DepthZeroLoadsTheStartPageAndItsFrames)
{
    // Depth 0 already loads the frames, as they share the frameset page's depth. Only depth 1 goes
    // on to fa-link.html, which is one step from fa.html.
    for (int depth : {0, 1}) {
        int status = -1;
        std::string got = crawl(depth, 0, &status, "/frames.html");
        EXPECT_EQ(0, status) << depth;
        EXPECT_EQ(oracle(depth, 0, "/frames.html"), got) << depth;
        EXPECT_TRUE(has_line(got, "page 0 " + url("/fa.html") + " " + url("/frames.html"))) << got;
        EXPECT_EQ(depth == 1, has_line(got, "page 1 " + url("/fa-link.html") + " " + url("/fa.html"))) << got;
    }
}

// A load the page starts itself (a script's navigation or form submission)
// does not replace the page in the crawl window: its URL is queued at the
// page's own depth, referred by the page, and loaded as an item of its own.
TEST_F(CrawlerTest, LoadsAPageStartsItselfAreQueuedAtItsDepth)
{
    // The form's hidden field has the value "a b", which a GET submission encodes as q=a+b. The
    // script's target carries #x, which must be gone from the queued URL.
    struct Row {
        const char *start, *queued;
    } rows[] = {
        {"/script-go.html", "/script-target.html"},
        {"/script-form.html", "/form-target.html?q=a+b"},
    };
    for (const Row &r : rows) {
        int status = -1;
        std::string got = crawl(0, 0, &status, r.start);
        EXPECT_EQ(0, status) << r.start;
        // The full output is fixed here: two pages, both at depth 0. It also shows that the
        // ordinary link to b.html in script-go.html is not followed at depth 0.
        EXPECT_EQ("page 0 " + url(r.start) + " -\npage 0 " + url(r.queued) + " " + url(r.start) + "\n", got);
    }
}

// A robots.txt answered with an error status holds no rules, whatever its
// body says (Python's robotparser allows everything after a 404 too).
class CrawlerRobotsErrorTest : public NginxEngineTest {
protected:
    static void SetUpTestSuite()
    {
        // The doubled backslashes reach nginx as \n inside a quoted string, which it turns into
        // line breaks. The body is thus a valid robots.txt refusing everything, and only the 404
        // status can make a.html load.
        StartServer({{"index.html", "<a href=\"a.html\">a</a>"}, {"a.html", "<p>a"}},
                    "location = /robots.txt { return 404 \"User-agent: *\\nDisallow: /\\n\"; }\n");
    }
};

TEST_F(CrawlerRobotsErrorTest, ErrorAnswerHoldsNoRules)
{
    std::string start = Nginx_Url(&server, "/index.html");
    int status = -1;
    std::string got =
        CommandOutput(TestPaths_Tools() + "/qvfetch --timeout 60 --crawl " + start + " --depth 1", &status);
    EXPECT_EQ(0, status);
    std::string oracle = "/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/crawl_oracle.py ";
    // The tool runs without --flags while the oracle gets 0, so the tool's default has to mean no
    // flags.
    EXPECT_EQ(CommandOutput(oracle + start + " 1 0"), got);
    EXPECT_TRUE(has_line(got, "page 1 " + Nginx_Url(&server, "/a.html") + " " + start)) << got;
}

// Runs the crawler inside the test process on the same site, so its queue, options and sites can
// be inspected directly. TearDown checks and stops the crawler, so a test that calls Crawler_Stop
// itself must call Crawler_Init again before it ends.
class CrawlerRecordTest : public CrawlerTest {
protected:
    Crawler crawler;
    // Set only after Crawler_Init succeeds. If an assertion ends SetUp earlier, TearDown still
    // runs and must not touch a crawler that was never initialised.
    bool made = false;
    void SetUp() override
    {
        CrawlerTest::SetUp();
        // text/html made into pages by the engine's HTML builder, whose
        // documents give the frame's links.
        ContentHandlerRegistry *registry = &ctx.registries.content;
        ASSERT_NE(nullptr, ctx.registries.builders.html);
        // The handler id is 0 on failure, which the check two lines down relies on.
        int32_t handler = ContentRegistry_NewDisplayHandler(registry, ctx.registries.builders.html, nullptr);
        int32_t html = MediaTypes_Lookup(&ctx.media_types, "text/html", 9, MEDIA_BY_NAME);
        ASSERT_TRUE(handler && ContentRegistry_Register(registry, html, handler, nullptr));
        ASSERT_EQ(1, Crawler_Init(&crawler, &ctx));
        made = true;
    }
    void TearDown() override
    {
        if (made) {
            // The check comes first, as it needs the record still in place. The stop must precede
            // the base teardown, because the crawler works on ctx.
            EXPECT_EQ(1, Crawler_Check(&crawler));
            Crawler_Stop(&crawler);
        }
        CrawlerTest::TearDown();
    }
    // The caller owns one reference to the result and gives it back with Atom_AddRef(x, -1).
    Atom A(const std::string &s) { return Atom_Intern(s.data(), (int32_t)s.size(), 0); }
    // Takes items until none is left: their URLs.
    std::vector<std::string> drain()
    {
        std::vector<std::string> out;
        while (Atom u = Crawler_NextItem(&crawler))
            out.emplace_back(Atom_Text(u), (size_t)Atom_Length(u));
        return out;
    }
    // Repeats step until it returns something other than CRAWL_ROBOTS_LOADING or 30 seconds pass.
    // The final result stays in *last, so the caller can tell success from an error; false means
    // the time ran out.
    bool wait_for(const std::function<int()> &step, int *last)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((*last = step()) == CRAWL_ROBOTS_LOADING && std::chrono::steady_clock::now() < end)
            if (crawler.fetch.last_delay > 0)
                NetHost_WaitNotify(crawler.fetch.last_delay < 20 ? crawler.fetch.last_delay : 20);
        return *last != CRAWL_ROBOTS_LOADING;
    }
};

TEST_F(CrawlerRecordTest, OneJobKeepsToItsOwnItems)
{
    struct Row {
        uint32_t a_flags;
        std::vector<std::string> order;
    } rows[] = {
        {0, {"http://a.test/1", "http://b.test/1", "http://a.test/2"}},
        // After an item of job a only a's items are taken; then the queue counts as empty.
        {CRAWL_ONE_JOB, {"http://a.test/1", "http://a.test/2"}},
    };
    for (const Row &r : rows) {
        // Each row needs an empty queue and new jobs, so the crawler made by SetUp or by the
        // previous row is dropped first.
        Crawler_Stop(&crawler);
        ASSERT_EQ(1, Crawler_Init(&crawler, &ctx));
        Atom a1 = A("http://a.test/1"), b1 = A("http://b.test/1"), a2 = A("http://a.test/2");
        CrawlJob *a = Crawler_AddJob(&crawler, a1, 1, r.a_flags);
        CrawlJob *b = Crawler_AddJob(&crawler, b1, 1, 0);
        ASSERT_TRUE(a && b);
        // Crawler_AddJob does not queue the job's start URL: queuing a1 here succeeds, whereas a
        // second a2 is refused as a duplicate.
        EXPECT_NE(nullptr, Crawler_Enqueue(&crawler, a, a1, nullptr, 0));
        EXPECT_NE(nullptr, Crawler_Enqueue(&crawler, b, b1, nullptr, 0));
        EXPECT_NE(nullptr, Crawler_Enqueue(&crawler, a, a2, nullptr, 0));
        EXPECT_EQ(nullptr, Crawler_Enqueue(&crawler, a, a2, nullptr, 0)) << "queued once";
        EXPECT_EQ(1, Crawler_Check(&crawler));
        // Items come out in the order they were queued. With CRAWL_ONE_JOB on job a, b1 is still
        // in the queue when Crawler_NextItem returns null, since the item before belonged to a.
        EXPECT_EQ(r.order, drain()) << r.a_flags;
        for (Atom x : {a1, b1, a2})
            Atom_AddRef(x, -1);
    }
}

TEST_F(CrawlerRecordTest, StopWhileRobotsTxtLoadsLeavesNothing)
{
    Atom start = A(url("/b.html"));
    CrawlJob *job = Crawler_AddJob(&crawler, start, 2, 0);
    ASSERT_NE(nullptr, Crawler_Enqueue(&crawler, job, start, nullptr, 0));
    // The job and the queued item stay in use after this, so they cannot depend on the test's
    // reference.
    Atom_AddRef(start, -1);
    // Crawler_LoadCurrent works on the current item, which this call sets by taking it off the
    // queue.
    ASSERT_NE(nullptr, Crawler_NextItem(&crawler));
    ASSERT_EQ(0, Crawler_LoadCurrent(&crawler));
    int s = -2;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Crawler_StepPage returns -2 while the page is still loading and 0 once it is done. If the
    // deadline passes, s is still -2 and the assertion after the loop fails.
    while ((s = Crawler_StepPage(&crawler)) == -2 && std::chrono::steady_clock::now() < end)
        if (crawler.fetch.last_delay > 0)
            NetHost_WaitNotify(crawler.fetch.last_delay < 20 ? crawler.fetch.last_delay : 20);
    ASSERT_EQ(0, s);
    // The first link needs the site's robots.txt: collection stops there.
    EXPECT_EQ(CRAWL_ROBOTS_LOADING, Crawler_CollectLinks(&crawler));
    // The robots.txt load is still open at this point, and the record must count as sound in that
    // state too.
    EXPECT_NE(nullptr, crawler.robots_load);
    EXPECT_EQ(1, Crawler_Check(&crawler));
    // The fixture stops it now; the leak check runs at the end of the test.
}

TEST_F(CrawlerRecordTest, CollectionResumesAtTheSameLinkAfterRobotsTxt)
{
    // The page has exactly two links, c.html and secret.html, one allowed and one refused by
    // robots.txt, so a skipped or repeated link would be noticed.
    Atom start = A(url("/sub/deep/e.html"));
    CrawlJob *job = Crawler_AddJob(&crawler, start, 2, 0);
    ASSERT_NE(nullptr, Crawler_Enqueue(&crawler, job, start, nullptr, 0));
    Atom_AddRef(start, -1);
    ASSERT_NE(nullptr, Crawler_NextItem(&crawler));
    ASSERT_EQ(0, Crawler_LoadCurrent(&crawler));
    int s = -2;
    ASSERT_TRUE(wait_for([&] { return Crawler_StepPage(&crawler); }, &s));
    ASSERT_EQ(0, s);
    // Crawler_CollectLinks is called again after each wait and carries on at the link that needed
    // robots.txt. Starting over would consider earlier links twice.
    ASSERT_TRUE(wait_for([&] { return Crawler_CollectLinks(&crawler); }, &s));
    EXPECT_EQ(0, s);
    // c.html queued, secret.html refused by robots.txt: each link considered once.
    EXPECT_EQ(std::vector<std::string>{url("/c.html")}, drain());
    // The crawler finds a site's robots.txt record by the root URL of that site, not by the page
    // URL.
    Atom root = A(url("/"));
    RobotsSite *site = Crawler_FindSite(&crawler, root);
    Atom_AddRef(root, -1);
    ASSERT_NE(nullptr, site);
    EXPECT_EQ(1, site->read);
    // The star record has one allow and two disallow rules. The "Disallow: /" of otherbot is not
    // kept; it would make four.
    EXPECT_EQ(3, site->count);
}

}  // namespace

namespace {

TEST_F(CrawlerRecordTest, QuestionsNobodyMayAnswerYesToGetNo)
{
    HttpJob get_job, post_job;
    LoadJob load;
    std::memset(&get_job, 0, sizeof get_job);
    std::memset(&load, 0, sizeof load);
    // The copy must come after the memset, so that post_job differs from get_job only in the
    // fields set below.
    post_job = get_job;
    post_job.method = METHOD_POST;
    post_job.job = &load;
    load.body = (HeapHandle)&load;   // only looked at
    post_job.request_flags = 0x4000;
    struct Row {
        const char *what;
        int32_t kind;
        HttpJob *job;
        int32_t cookie_mode;
        intptr_t answer;
    } rows[] = {
        {"server certificate", REQUEST_SERVER_CERT, nullptr, COOKIE_MODE_ASK, 0},
        {"plug-in start", REQUEST_PLUGIN_START, nullptr, COOKIE_MODE_ASK, 0},
        {"history load", REQUEST_HISTORY_LOAD, nullptr, COOKIE_MODE_ASK, 0},
        {"close window", REQUEST_CLOSE_WINDOW, nullptr, COOKIE_MODE_ASK, 0},
        {"page scripts", REQUEST_SCRIPT_PERMISSION, nullptr, COOKIE_MODE_ASK, 1},
        {"automatic POST", REQUEST_AUTO_POST, &post_job, COOKIE_MODE_ASK, 0},
        {"automatic GET", REQUEST_AUTO_POST, &get_job, COOKIE_MODE_ASK, 1},
        {"cookie, user asks", REQUEST_COOKIE_CONFIRM, nullptr, COOKIE_MODE_ASK, 0},
        {"cookie, user accepts", REQUEST_COOKIE_CONFIRM, nullptr, COOKIE_MODE_ACCEPT, 1},
    };
    // The cookie mode lives in the shared context and changes with each row, so it is put back
    // after the loop.
    int32_t saved = ctx.settings[SET_COOKIE_MODE].number;
    for (const Row &r : rows) {
        ctx.settings[SET_COOKIE_MODE].number = r.cookie_mode;
        EngineRequest q;
        std::memset(&q, 0, sizeof q);
        q.kind = r.kind;
        // Only this kind of request carries a job; for the others r.job is null and the zeroed
        // arguments stay as they are.
        if (r.kind == REQUEST_AUTO_POST)
            Request_PostArgs(&q)->job = r.job;
        RequestAnswer answer = {};
        // The default answer has to be filled in first. Crawler_Decide then changes it, so the
        // value compared is what the crawler leaves behind. For cookies that depends on the
        // setting: refused when the user would be asked, accepted when the mode accepts.
        Request_DefaultAnswer(&answer, &q);
        Crawler_Decide(&crawler, &q, &answer);
        EXPECT_EQ(r.answer, answer.answer) << r.what;
    }
    ctx.settings[SET_COOKIE_MODE].number = saved;
    // A window may not be opened: its load is not allowed.
    EngineRequest q;
    std::memset(&q, 0, sizeof q);
    q.kind = REQUEST_OPEN_WINDOW;
    RequestAnswer answer = {};
    Request_DefaultAnswer(&answer, &q);
    Crawler_Decide(&crawler, &q, &answer);
    // The answer to an open-window request has its own layout, reached through this accessor, and
    // its load field is what must be 0.
    EXPECT_EQ(0, RequestAnswer_OpenWindow(&answer, &q)->load);
}

}  // namespace

namespace {

TEST_F(CrawlerRecordTest, QueuePastItsLimitSkips)
{
    Atom start = A("http://limit.test/0");
    CrawlJob *job = Crawler_AddJob(&crawler, start, 1, 0);
    ASSERT_NE(nullptr, job);
    Atom_AddRef(start, -1);
    // Returns whether the URL was queued. The atom is released at once, so a queued item has to
    // hold its own reference.
    auto enqueue = [&](int n) {
        std::string u = "http://limit.test/" + std::to_string(n);
        Atom a = A(u);
        CrawlItem *item = Crawler_Enqueue(&crawler, job, a, nullptr, 0);
        Atom_AddRef(a, -1);
        return item != nullptr;
    };
    // Starts at 0, the job's start URL, which is not queued by adding the job. The numbers 0 to
    // CRAWLER_QUEUE_MAX - 1 fill the queue exactly.
    for (int n = 0; n < CRAWLER_QUEUE_MAX; n++)
        ASSERT_TRUE(enqueue(n)) << n;
    EXPECT_FALSE(enqueue(CRAWLER_QUEUE_MAX)) << "past the limit";
    EXPECT_EQ(CRAWLER_QUEUE_MAX, crawler.queued);
    EXPECT_EQ(1, Crawler_Check(&crawler));
    // An item taken leaves room for one more.
    ASSERT_NE(nullptr, Crawler_NextItem(&crawler));
    // Each try uses a new number, because a URL queued before would be refused as a duplicate and
    // say nothing about the limit. Taking one item freed one place: the first try fills it and the
    // second fails again.
    EXPECT_TRUE(enqueue(CRAWLER_QUEUE_MAX + 1));
    EXPECT_FALSE(enqueue(CRAWLER_QUEUE_MAX + 2));
    EXPECT_EQ(1, Crawler_Check(&crawler));
}

}  // namespace

namespace {

// Each allocation in turn fails: every call says so, the record stays
// sound and the stop frees all (the heap check at the end of the test).
TEST_F(CrawlerRecordTest, AllocationFailuresLeaveASoundRecord)
{
    // Small values of n hit Crawler_Init, larger ones the atoms, the job or the queue. Once n
    // exceeds the allocations made, the round simply succeeds.
    for (int64_t n = 1; n <= 40; n++) {
        Crawler_Stop(&crawler);
        // Set after Crawler_Stop, so the count covers only the calls under test.
        HeapFailCountdown = n;
        int made = Crawler_Init(&crawler, &ctx);
        // Either atom may be null when its own allocation is the one that fails. Only a is tested
        // before use; b goes to Crawler_Enqueue even if null, which has to be accepted.
        Atom a = A("http://fail.test/a"), b = A("http://fail.test/b");
        CrawlJob *job = made && a ? Crawler_AddJob(&crawler, a, 1, 0) : nullptr;
        if (job) {
            (void)Crawler_Enqueue(&crawler, job, a, nullptr, 0);
            (void)Crawler_Enqueue(&crawler, job, b, a, 1);
            (void)Crawler_NextItem(&crawler);
        }
        // Failures are switched off before the clean-up and before Crawler_Init is tried again, as
        // that call must succeed.
        HeapFailCountdown = 0;
        for (Atom x : {a, b})
            if (x)
                Atom_AddRef(x, -1);
        // Either way an initialised crawler is left, which the Crawler_Stop of the next round and
        // TearDown both need.
        if (made)
            EXPECT_EQ(1, Crawler_Check(&crawler)) << n;
        else
            ASSERT_EQ(1, Crawler_Init(&crawler, &ctx));
    }
}

}  // namespace

namespace {

// The load questions of the crawl window: every load and sub-load is
// marked as the crawl's; a load the page started itself is refused and
// its URL queued at the current item's depth, referred by the page.
TEST_F(CrawlerRecordTest, LoadRequestsAreMarkedAndPageStartedLoadsQueued)
{
    Atom page = A("http://load.test/page"), next = A("http://load.test/next"), mail = A("mailto:a@load.test");
    CrawlJob *job = Crawler_AddJob(&crawler, page, 3, 0);
    ASSERT_NE(nullptr, job);
    ASSERT_NE(nullptr, Crawler_Enqueue(&crawler, job, page, nullptr, 0));
    ASSERT_EQ(page, Crawler_NextItem(&crawler));
    // The depth is set by hand to 2, a value the queue would not show by accident: a start item
    // has depth 0 and a followed link would get depth 3.
    crawler.current->depth = 2;
    struct Row {
        const char *what;
        int32_t kind;
        uint32_t flags;
        Atom url;
        intptr_t answer;
        // The rows share one queue, so the count carries over. The third row queues next and the
        // rest must leave it at 1, whether the URL is a duplicate, not crawlable or the current
        // page.
        int32_t queued;   // items in the queue afterwards
    } rows[] = {
        {"a load of the window", REQUEST_LOAD, 0x2000, next, 1, 0},
        {"a sub-load decision", REQUEST_LOAD_DECISION, 0x1000, next, 1, 0},
        {"a load the page started", REQUEST_LOAD, CRAWL_PAGE_STARTED_LOAD, next, 0, 1},
        {"the same URL again", REQUEST_LOAD, CRAWL_PAGE_STARTED_LOAD, next, 0, 1},
        {"a URL that is not crawlable", REQUEST_LOAD, CRAWL_PAGE_STARTED_LOAD, mail, 0, 1},
        {"the page itself", REQUEST_LOAD, CRAWL_PAGE_STARTED_LOAD, page, 0, 1},
    };
    for (const Row &r : rows) {
        EngineRequest q;
        std::memset(&q, 0, sizeof q);
        q.kind = r.kind;
        LoadRequest load{};
        load.flags = r.flags;
        load.url = r.url;
        // Both kinds of question hold a LoadRequest, but in different argument records. Filling it
        // through this pointer keeps the rest of the row the same for both.
        LoadRequest *held =
            r.kind == REQUEST_LOAD ? &Request_LoadArgs(&q)->request : &Request_DecisionArgs(&q)->request;
        *held = load;
        RequestAnswer answer = {};
        Request_DefaultAnswer(&answer, &q);
        // The return value reports errors only. A refused load still returns 0 and shows in
        // answer.answer.
        EXPECT_EQ(0, Crawler_Decide(&crawler, &q, &answer)) << r.what;
        // Crawler_Decide adds its mark to the request held in the question, so the flags must be
        // read back from there and not from the local copy made earlier.
        load = *held;
        EXPECT_EQ(r.flags | CRAWL_LOAD_MARK, load.flags) << r.what;
        EXPECT_EQ(r.answer, answer.answer) << r.what;
        EXPECT_EQ(r.queued, crawler.queued) << r.what;
        EXPECT_EQ(1, Crawler_Check(&crawler)) << r.what;
    }
    ASSERT_NE(nullptr, crawler.queue_head);
    // Atoms are compared directly, without their text, since equal strings are interned to the
    // same atom.
    EXPECT_EQ(next, crawler.queue_head->url);
    EXPECT_EQ(page, crawler.queue_head->referrer);
    EXPECT_EQ(2, crawler.queue_head->depth);
    EXPECT_EQ(job, crawler.queue_head->job);
    EXPECT_EQ(0, crawler.error);
    // Out of memory while queuing: -6 and the error flag.
    Atom other = A("http://load.test/other");
    EngineRequest q;
    std::memset(&q, 0, sizeof q);
    q.kind = REQUEST_LOAD;
    LoadRequest load{};
    load.flags = CRAWL_PAGE_STARTED_LOAD;
    load.url = other;
    Request_LoadArgs(&q)->request = load;
    RequestAnswer answer = {};
    Request_DefaultAnswer(&answer, &q);
    // Set only now, when the atom and the question exist, so the allocation that fails is one made
    // while queuing.
    HeapFailCountdown = 1;
    EXPECT_EQ(ST_NO_MEMORY, Crawler_Decide(&crawler, &q, &answer));
    HeapFailCountdown = 0;
    EXPECT_EQ(1, crawler.error);
    // The page's load stays refused even though its URL could not be queued, and the queue still
    // holds just the earlier item.
    EXPECT_EQ(0, answer.answer);
    EXPECT_EQ(1, crawler.queued);
    for (Atom x : {page, next, mail, other})
        Atom_AddRef(x, -1);
}

}  // namespace

namespace {

// Which page options the window gets for an item, and whether the item is
// loaded at all: a kept copy of its URL (with the saved-page index) or the
// URL's own options (without it) skip it unless they hold a reason the job
// leaves off, and their option values win over the job's.
TEST_F(CrawlerRecordTest, KeptCopiesAndUrlOptionsChooseTheItemsAndTheirOptions)
{
    ASSERT_NE(nullptr, ctx.saved_index);
    const uint32_t kAll = CRAWL_PAGE_OPTION_A | CRAWL_PAGE_OPTION_B | CRAWL_PAGE_OPTION_C | CRAWL_PAGE_OPTION_D;
    // Options A, B and C give the values 0x7, 0x180 and 0x1000 in the first setting, and D gives
    // the flag 0x10 in the second. Take the row where the copy's first values win: the job turns
    // on A, B and D, the copy holds CRAWL_FIRST_A and CRAWL_FIRST_D, so only B's 0x180 is left.
    // The item loads because of CRAWL_REFETCH_C, whose option C the job leaves off.
    struct Row {
        const char *what;
        uint32_t job;
        int32_t own;        // the URL's own options; -1 none (no kept copy)
        bool loaded;
        uint32_t fields;    // the window's three option fields (bits 0-2, 5-10, 11-12)
        bool flag;          // the window flag 0x10
    } rows[] = {
        {"nothing kept, no options", 0, -1, true, 0, false},
        {"nothing kept, every option", kAll, -1, true, 0x7 | 0x180 | 0x1000, true},
        {"kept without a reason", 0, 0, false, 0, false},
        {"kept, the job leaves option A off", 0, CRAWL_REFETCH_A, true, 0, false},
        {"kept, the job turns option A on", CRAWL_PAGE_OPTION_A, CRAWL_REFETCH_A, false, 0, false},
        {"kept, option D's reason is left", kAll & ~CRAWL_PAGE_OPTION_D, CRAWL_REFETCH_D, true,
         0x7 | 0x180 | 0x1000, false},
        {"the copy's first values win", kAll & ~CRAWL_PAGE_OPTION_C,
         CRAWL_REFETCH_C | CRAWL_FIRST_A | CRAWL_FIRST_D, true, 0x180, false},
        {"a first value of an option the job leaves off", CRAWL_PAGE_OPTION_B,
         CRAWL_REFETCH_A | CRAWL_FIRST_C, true, 0x180, false},
    };
    SavedPageIndex *index = ctx.saved_index;
    Atom file = A("/kept/crawl.mht");
    for (bool with_index : {true, false}) {
        int n = 0;
        for (const Row &r : rows) {
            std::string what = std::string(r.what) + (with_index ? " (kept copy)" : " (own options)");
            // The stop comes before the index is cleared or swapped out, because it gives the
            // index its earlier mode back. The new crawler then starts with the index this pass is
            // meant to use.
            Crawler_Stop(&crawler);
            SavedPageIndex_Clear(index);
            // Without an index the crawler falls back to the options set per URL, so both sources
            // run through the same rows and must give the same results.
            ctx.saved_index = with_index ? index : nullptr;
            ASSERT_EQ(1, Crawler_Init(&crawler, &ctx));
            Atom url = A("http://kept.test/" + std::to_string(n++));
            if (r.own >= 0 && with_index) {
                KeptPageRecord kept{};
                // A kept record stores the same options in other places: the low four bits of own
                // move up to bit 8, the rest to bit 4 and up. For example, 0x21 becomes 0x100 |
                // 0x20.
                kept.flags = ((uint32_t)r.own & 0xf) * 0x100 | ((uint32_t)r.own >> 4) * 0x10;
                kept.file = file;
                kept.start = 0;
                kept.end = 10;
                ASSERT_NE(0, SavedPageIndex_Put(index, url, &kept, 1)) << what;
                KeptPageRecord got{};
                SavedPageIndex_GetEntry(index, SavedPageIndex_FindNewest(index, url, 1), &got);
                // The flag was not set in the record passed in, so SavedPageIndex_Put must have
                // added it.
                ASSERT_TRUE(got.flags & KEPT_NEW) << what;   // kept during the crawl
            } else if (r.own >= 0) {
                ASSERT_EQ(1, Crawler_SetOptions(&crawler, url, (uint32_t)r.own)) << what;
            }
            CrawlJob *job = Crawler_AddJob(&crawler, url, 1, r.job);
            ASSERT_NE(nullptr, job);
            ASSERT_NE(nullptr, Crawler_Enqueue(&crawler, job, url, nullptr, 0));
            Atom_AddRef(url, -1);
            BrowserWindow *w = crawler.fetch.window;
            // The window starts with every option bit set, so an option that should be off passes
            // only if its field is really cleared. The bits 0x10000 and 0x4 belong to no option
            // and must survive.
            w->settings[WS_OPTIONS_A] = 0x7 | 0x7e0 | 0x1800 | 0x10000;   // every field full, a bit beside them
            w->settings[WS_OPTIONS_B] = 0x10 | 0x4;
            // The window's options are written while the item is taken. A skipped item makes this
            // return null, as it is the only one queued, and the settings are then not looked at.
            Atom next = Crawler_NextItem(&crawler);
            EXPECT_EQ(r.loaded, next != nullptr) << what;
            if (!r.loaded)
                continue;
            EXPECT_EQ(r.fields | 0x10000, (uint32_t)w->settings[WS_OPTIONS_A]) << what;
            EXPECT_EQ((r.flag ? 0x10u : 0u) | 0x4u, (uint32_t)w->settings[WS_OPTIONS_B]) << what;
        }
    }
    // The second pass ran with a null index. The context gets its own back before the fixture
    // stops the crawler and tears down.
    ctx.saved_index = index;
    SavedPageIndex_Clear(index);
    Atom_AddRef(file, -1);
}

// The option table: set, replace, find, its limit and what it refuses.
TEST_F(CrawlerRecordTest, UrlOptionsAreKeptPerUrlUpToTheirLimit)
{
    Atom a = A("http://opt.test/a"), b = A("http://opt.test/b");
    // -1 means no entry, which leaves 0 free as a valid set of options.
    EXPECT_EQ(-1, Crawler_FindOptions(&crawler, a));
    EXPECT_EQ(1, Crawler_SetOptions(&crawler, a, CRAWL_REFETCH_B));
    // A second call replaces the entry and does not merge with it: CRAWL_REFETCH_B is gone
    // afterwards and the count stays 1.
    EXPECT_EQ(1, Crawler_SetOptions(&crawler, a, CRAWL_REFETCH_A | CRAWL_FIRST_D));
    EXPECT_EQ((int32_t)(CRAWL_REFETCH_A | CRAWL_FIRST_D), Crawler_FindOptions(&crawler, a));
    EXPECT_EQ(-1, Crawler_FindOptions(&crawler, b));
    EXPECT_EQ(0, Crawler_SetOptions(&crawler, b, 0x100)) << "not an option bit";
    EXPECT_EQ(0, Crawler_SetOptions(&crawler, nullptr, 0));
    EXPECT_EQ(1, crawler.option_count);
    // Starts at 1 because the entry for a already takes one place; the refused calls for b took
    // none.
    for (int n = 1; n < CRAWLER_OPTIONS_MAX; n++) {
        Atom u = A("http://opt.test/" + std::to_string(n));
        ASSERT_EQ(1, Crawler_SetOptions(&crawler, u, 0)) << n;
        Atom_AddRef(u, -1);
    }
    EXPECT_EQ(0, Crawler_SetOptions(&crawler, b, 0)) << "past the limit";
    EXPECT_EQ(1, Crawler_SetOptions(&crawler, a, 0)) << "an existing entry is still replaced";
    EXPECT_EQ(CRAWLER_OPTIONS_MAX, crawler.option_count);
    EXPECT_EQ(1, Crawler_Check(&crawler));
    // An emptied table makes the next call allocate, so the countdown of 1 hits it. Afterwards b
    // must not be found, not even as a half-made entry.
    Crawler_Stop(&crawler);
    ASSERT_EQ(1, Crawler_Init(&crawler, &ctx));
    HeapFailCountdown = 1;
    EXPECT_EQ(0, Crawler_SetOptions(&crawler, b, 0));
    HeapFailCountdown = 0;
    EXPECT_EQ(-1, Crawler_FindOptions(&crawler, b));
    EXPECT_EQ(1, Crawler_Check(&crawler));
    for (Atom x : {a, b})
        Atom_AddRef(x, -1);
}

// The crawl sets crawl mode 7 and turns the progress notices off; the stop
// gives both back as they were, also when the crawl stops while its
// robots.txt loads.
TEST_F(CrawlerRecordTest, StopRestoresTheCrawlModeAndTheProgressNotices)
{
    ASSERT_NE(nullptr, ctx.saved_index);
    // The fixture's crawler has already changed the mode and the flags. It must be stopped before
    // they are saved, or the crawl's own values would be taken for the originals.
    Crawler_Stop(&crawler);
    uint32_t saved_flags = ctx.flags;
    uint32_t saved_mode = ctx.saved_index->mode;
    struct Row {
        uint32_t mode;
        bool notices;
        bool robots;   // stop while robots.txt loads
    } rows[] = {{KEPT_MODE_OFF, true, false}, {0, false, false}, {KEPT_MODE_CACHE, true, true}};
    for (const Row &r : rows) {
        // Both values are set before Crawler_Init, which notes them for the stop to restore. Each
        // row begins with no crawler running.
        Engine_SetCrawlMode(&ctx, r.mode);
        ctx.flags = r.notices ? ctx.flags | CONTEXT_PROGRESS_NOTICES : ctx.flags & ~(uint32_t)CONTEXT_PROGRESS_NOTICES;
        ASSERT_EQ(1, Crawler_Init(&crawler, &ctx));
        EXPECT_EQ((uint32_t)CRAWLER_CRAWL_MODE, ctx.saved_index->mode) << r.mode;
        EXPECT_EQ(0u, ctx.flags & CONTEXT_PROGRESS_NOTICES) << r.mode;
        if (r.robots) {
            Atom start = A(url("/b.html"));
            CrawlJob *job = Crawler_AddJob(&crawler, start, 2, 0);
            ASSERT_NE(nullptr, Crawler_Enqueue(&crawler, job, start, nullptr, 0));
            Atom_AddRef(start, -1);
            ASSERT_NE(nullptr, Crawler_NextItem(&crawler));
            ASSERT_EQ(0, Crawler_LoadCurrent(&crawler));
            int s = -2;
            ASSERT_TRUE(wait_for([&] { return Crawler_StepPage(&crawler); }, &s));
            ASSERT_EQ(0, s);
            // Collection halts at the page's first link, leaving the robots.txt load open when
            // Crawler_Stop is called below.
            EXPECT_EQ(CRAWL_ROBOTS_LOADING, Crawler_CollectLinks(&crawler));
            EXPECT_NE(nullptr, crawler.robots_load);
        }
        Crawler_Stop(&crawler);
        EXPECT_EQ(r.mode, ctx.saved_index->mode) << r.mode;
        EXPECT_EQ(r.notices, (ctx.flags & CONTEXT_PROGRESS_NOTICES) != 0) << r.mode;
    }
    // The last row leaves its own mode and notices behind. They are put back before the new
    // Crawler_Init, so that the stop in TearDown returns to the values the context had before the
    // test.
    Engine_SetCrawlMode(&ctx, saved_mode);
    ctx.flags = saved_flags;
    ASSERT_EQ(1, Crawler_Init(&crawler, &ctx));
}

}  // namespace
