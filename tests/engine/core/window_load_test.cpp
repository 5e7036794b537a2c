// window_load_test.cpp: a page loaded into a window through the engine's
// interface, as `qvfetch --window` drives it, against nginx on loopback:
// the requests the user interface receives, in order.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/nginx.h"
#include "support/test_paths.h"

namespace {

const char kPage[] = "<html><head><title>A</title></head><body><a href=\"b.html#x\">b</a></body></html>\n";

struct WindowRun {
    int exit_status = -1;
    std::vector<std::string> lines;     // the requests
    std::vector<std::string> history;   // the history's entries
};

WindowRun RunWindow(const std::string &url, const std::string &options = std::string())
{
    std::string command = TestPaths_Tools() + "/qvfetch --window --timeout 60 " + options + " '" +
                          url + "' 2>/dev/null";
    WindowRun run;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return run;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, p)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        (line.rfind("history", 0) == 0 ? run.history : run.lines).push_back(line);
    }
    int status = pclose(p);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The position of the first line that begins with prefix, or -1.
int Find(const WindowRun &run, const std::string &prefix)
{
    for (size_t i = 0; i < run.lines.size(); i++)
        if (run.lines[i].rfind(prefix, 0) == 0)
            return (int)i;
    return -1;
}

std::string Dump(const WindowRun &run)
{
    std::string text;
    for (const std::string &line : run.lines)
        text += line + "\n";
    return text;
}

class WindowLoadTest : public ::testing::Test {
protected:
    static NginxServer server;
    static void SetUpTestSuite()
    {
        if (Nginx_Start(&server, "location = /moved { return 302 /a.html; }\n"
                                 "location /private/ { auth_basic \"club\"; auth_basic_user_file root/htpasswd; }\n")) {
            Nginx_WriteFile(&server, "a.html", kPage);
            Nginx_WriteFile(&server, "b.html", kPage);
            Nginx_WriteFile(&server, "c.html", kPage);
            Nginx_WriteFile(&server, "htpasswd", "alice:{PLAIN}wonderland\n");
            Nginx_WriteFile(&server, "private/p.html", kPage);
        }
    }
    static void TearDownTestSuite() { Nginx_Stop(&server); }
    void SetUp() override { ASSERT_GT(server.pid, 0) << "nginx did not start"; }
};
NginxServer WindowLoadTest::server;

// The load is asked for first (kind 0); after the answer yes the window
// starts (26), the frame gets its load (25 state 0), the load reports rise
// to the final state 6 (24), and progress ends complete at 100 percent (28)
// before the window reports that it finished.
TEST_F(WindowLoadTest, RequestsArriveInOrder)
{
    const std::string url = Nginx_Url(&server, "/a.html");
    WindowRun run = RunWindow(url);
    ASSERT_EQ(0, run.exit_status) << Dump(run);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ("kind 0 frame=top url=" + url, run.lines[0]);
    int window_started = Find(run, "kind 26 state=0");
    int frame_loading = Find(run, "kind 25 frame=top state=0");
    int first_report = Find(run, "kind 24 ");
    int committed = Find(run, "kind 25 frame=top state=1");
    EXPECT_LT(0, window_started) << Dump(run);
    EXPECT_LT(window_started, frame_loading) << Dump(run);
    EXPECT_LT(frame_loading, first_report) << Dump(run);
    EXPECT_LT(first_report, committed) << Dump(run);
    int last_state = -1;
    for (const std::string &line : run.lines) {
        if (line.rfind("kind 24 ", 0) != 0)
            continue;
        int state = std::stoi(line.substr(line.rfind('=') + 1));
        EXPECT_LT(last_state, state) << line;
        last_state = state;
    }
    EXPECT_EQ(6, last_state);
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ("kind 26 state=2", run.lines.back());
    const std::string &progress = run.lines[run.lines.size() - 2];
    EXPECT_EQ(0u, progress.rfind("kind 28 completion=7 ", 0)) << progress;
    EXPECT_NE(std::string::npos, progress.find("percent=100")) << progress;
}

// A redirect ends at its target: the last report names it.
TEST_F(WindowLoadTest, RedirectReportsItsTarget)
{
    WindowRun run = RunWindow(Nginx_Url(&server, "/moved"));
    ASSERT_EQ(0, run.exit_status) << Dump(run);
    EXPECT_EQ(0, Find(run, "kind 0 frame=top url=" + Nginx_Url(&server, "/moved")));
    EXPECT_LE(0, Find(run, "kind 24 frame=top url=" + Nginx_Url(&server, "/a.html") + " state=6"))
        << Dump(run);
}

// A challenge reaches the user interface as one credential question
// (kind 7) naming the realm; answered, the page loads with the credentials;
// refused, the 401 response is what the frame shows. Either way nginx sees
// the request once more at most.
TEST_F(WindowLoadTest, CredentialQuestionIsAskedOnce)
{
    const std::string url = Nginx_Url(&server, "/private/p.html");
    struct Case {
        const char *options;
        int status;   // of the last request nginx saw
    } cases[] = {{"--user alice:wonderland", 200}, {"", 401}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        size_t before = Nginx_Log(&server).size();
        WindowRun run = RunWindow(url, c.options);
        EXPECT_EQ(0, run.exit_status) << Dump(run);
        int asked = 0;
        for (const std::string &line : run.lines)
            asked += line.rfind("kind 7 ", 0) == 0;
        EXPECT_EQ(1, asked) << Dump(run);
        EXPECT_LE(0, Find(run, "kind 7 side=0 scheme=0 realm=club url=" + url)) << Dump(run);
        // nginx may write its log line after the answer arrived: wait (bounded).
        size_t expected = before + (c.status == 200 ? 2 : 1);
        std::vector<NginxRequest> log = Nginx_Log(&server);
        for (int i = 0; i < 100 && log.size() < expected; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            log = Nginx_Log(&server);
        }
        ASSERT_EQ(expected, log.size());
        EXPECT_EQ(401, log[before].status);
        EXPECT_EQ(c.status, log.back().status);
        EXPECT_EQ("kind 26 state=2", run.lines.back());
    }
}

// An address the engine cannot load is reported as error 5 and nothing is asked.
TEST_F(WindowLoadTest, UnknownSchemeIsReported)
{
    WindowRun run = RunWindow("nosuchscheme://x/");
    EXPECT_EQ(1, run.exit_status);
    ASSERT_EQ(1u, run.lines.size()) << Dump(run);
    EXPECT_EQ("kind 32 code=5 url=nosuchscheme://x/", run.lines[0]);
}

// Addresses of the schemes the engine serves itself: every load ends with
// the window's last report, whether it loads or fails, and none stops the
// engine (a crash would print no line at all).
TEST_F(WindowLoadTest, EngineSchemesEndTheirLoads)
{
    const std::string file = "file://" + server.root + "/a.html";
    struct Case {
        std::string url;
        const char *expected;   // a line of the run, or null
    } cases[] = {
        {file, "kind 25 frame=top state=1"},
        {"file://" + server.root + "/missing.html", "kind 29 status=-300 "},
        {"data:text/html,<p>x</p>", "kind 25 frame=top state=1"},
        {"pict:///core/action/back", "kind 25 frame=top state=0"},
        {"pict:///no/such/picture", "kind 29 status=-400 "},
        {"about:blank", "kind 0 frame=top url=about:blank"},
        {"javascript:void(0)", "kind 0 frame=top url=javascript:void(0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        WindowRun run = RunWindow(c.url);
        EXPECT_LE(0, run.exit_status);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ("kind 26 state=2", run.lines.back()) << Dump(run);
        EXPECT_LE(0, Find(run, c.expected)) << Dump(run);
    }
}

// A connection that fails is a load error of the frame, and the window still ends.
TEST_F(WindowLoadTest, RefusedConnectionIsALoadError)
{
    WindowRun run = RunWindow("http://127.0.0.1:1/none.html");
    EXPECT_EQ(1, run.exit_status);
    EXPECT_LE(0, Find(run, "kind 29 status=-195 ")) << Dump(run);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ("kind 26 state=2", run.lines.back());
}

// A page larger than the engine's memory fails as out of memory (-6), not
// as a general failure; with the memory the browser has on this machine
// the same page loads.
TEST_F(WindowLoadTest, APageLargerThanTheMemoryFailsAsOutOfMemory)
{
    std::string page = "<html><body>\n";
    while (page.size() < (2u << 20))
        page += "<p>a paragraph of the long page, long enough to fill the engine's memory</p>\n";
    page += "</body></html>\n";
    ASSERT_TRUE(Nginx_WriteFile(&server, "long.html", page));
    const std::string url = Nginx_Url(&server, "/long.html");
    WindowRun cut = RunWindow(url, "--memory 2048");
    EXPECT_EQ(1, cut.exit_status);
    EXPECT_LE(0, Find(cut, "kind 29 status=-6 ")) << Dump(cut);
    WindowRun whole = RunWindow(url);
    EXPECT_EQ(0, whole.exit_status);
    EXPECT_EQ(-1, Find(whole, "kind 29 ")) << Dump(whole);
}

// Several URLs in turn into one window, then history moves: one history
// line per entry, oldest first, the current one marked; each load and
// each move finishes once (kind 26, state 2); a move past the end is
// refused with exit status 1.
TEST_F(WindowLoadTest, LoadsInTurnAndHistoryMoves)
{
    std::string a = Nginx_Url(&server, "/a.html"), b = Nginx_Url(&server, "/b.html"),
                c = Nginx_Url(&server, "/c.html");
    struct Case { std::string go; std::vector<std::string> history; int status; long finished; } cases[] = {
        {"", {"history " + a, "history " + b, "history* " + c}, 0, 3},
        {"--go -2 --go 1", {"history " + a, "history* " + b, "history " + c}, 0, 5},
        {"--go -1 --go 2", {"history " + a, "history* " + b, "history " + c}, 1, 4},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.go);
        WindowRun run = RunWindow(c, "'" + a + "' '" + b + "' " + k.go);
        EXPECT_EQ(k.status, run.exit_status) << Dump(run);
        EXPECT_EQ(k.history, run.history) << Dump(run);
        EXPECT_EQ(k.finished, std::count_if(run.lines.begin(), run.lines.end(),
                                   [](const std::string &l) { return l == "kind 26 state=2"; }));
    }
}

}  // namespace

namespace {

// With --data DIR the visit table survives the run in DIR/RE3.vis: a
// second run starts with the first run's visits and prints them, newest
// first, after its own; no temporary file is left.
TEST_F(WindowLoadTest, VisitsSurviveARestart)
{
    std::string dir = server.prefix + "/data";
    ASSERT_EQ(0, system(("mkdir -p '" + dir + "'").c_str()));
    WindowRun first = RunWindow(Nginx_Url(&server, "/moved"), "--data '" + dir + "'");
    ASSERT_EQ(0, first.exit_status) << Dump(first);
    std::vector<std::string> visits;
    for (const std::string &line : first.lines)
        if (line.rfind("visit ", 0) == 0)
            visits.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"visit " + Nginx_Url(&server, "/a.html"), "visit " + Nginx_Url(&server, "/moved")}),
              visits);
    WindowRun second = RunWindow(Nginx_Url(&server, "/private/p.html"), "--user alice:wonderland --data '" + dir + "'");
    ASSERT_EQ(0, second.exit_status) << Dump(second);
    visits.clear();
    for (const std::string &line : second.lines)
        if (line.rfind("visit ", 0) == 0)
            visits.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"visit " + Nginx_Url(&server, "/private/p.html"),
                                        "visit " + Nginx_Url(&server, "/a.html"), "visit " + Nginx_Url(&server, "/moved")}),
              visits);
    EXPECT_NE(0, access((dir + "/RE3.vis.new").c_str(), F_OK));
    std::string check =
        "python3 " + TestPaths_Source() + "/tests/tools/pkd_read.py '" + dir + "/RE3.vis' > /dev/null 2>&1";
    EXPECT_EQ(0, system(check.c_str()));
}

}  // namespace
