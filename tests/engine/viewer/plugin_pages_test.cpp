// plugin_pages_test.cpp: plug-ins on pages loaded into an engine window:
// an EMBED whose data nginx serves on loopback reaches the test plug-in
// library (tests/plugins/qvtestplugin) as a stream whose bytes equal the
// file; as-file streams; the start question answered no; a server that
// closes mid-body (the paced server's cut); the plug-in's own get and post
// requests (a recording server on loopback logs the post's headers and
// body); and two instances closed with the page, in the middle of a stream.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/viewer/plugin_instances.h"
#include "support/command_output.h"
#include "support/engine_nginx.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/paced_server.h"
#include "support/plugin_loader.h"
#include "support/recording_display.h"

#include "plugin_test_files.h"

namespace {

// The bytes come from a linear congruential generator in wrapping 32-bit arithmetic, so the same
// length and seed give the same bytes on any run and a failure can be repeated. Bits 16 to 23 of
// the state are taken because the low bits of such a generator repeat after a short period.
std::string Bytes(size_t n, unsigned seed)
{
    std::string s(n, 0);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 16);
    }
    return s;
}

// The callback new_temp_name takes no argument, so the folder it works in has to be a global.
// SetUp sets it before the callback is handed to the engine.
std::string temp_folder;
char *new_temp_name() { return PluginTest_NewTempName(temp_folder, "plug"); }

// Different seeds and lengths let a test tell from the size or the bytes which file a stream
// carried.
const std::string kData = Bytes(300000, 1);
const std::string kMore = Bytes(5000, 2);
const std::string kFile = Bytes(70000, 3);

// The servers and the folder root belong to the suite and are started once; the window, the log
// and the registered plug-in are made anew for each test. Tests share what the servers recorded,
// so a check on a recorder has to pick out its own request by path.
class PluginPagesTest : public NginxWindowTest {
protected:
    // A failed ASSERT returns from this function at once, leaving later servers unstarted, yet the
    // suite's teardown still runs and has to cope with a half-made state.
    static void SetUpTestSuite()
    {
        StartServer({{"data.bin", kData},
                     {"more.bin", kMore},
                     {"file.qvt", kFile},
                     {"embed.html", "<embed src=data.bin type=application/x-qvtest width=120 height=80 "
                                    "writeready=4096>"},
                     {"asfile.html", "<embed src=file.qvt width=50 height=40 stype=4>"},
                     {"geturl.html", "<embed src=more.bin type=application/x-qvtest geturl=data.bin>"},
                     {"urls.html", "<embed src=more.bin type=application/x-qvtest urls=1>"},
                     {"sub/based.html", "<base href=\"../other/\"><embed src=../more.bin "
                                        "type=application/x-qvtest urls=1>"},
                     {"two.html", "<embed src=data.bin type=application/x-qvtest writeready=1000 pause=1000000>"
                                  "<embed src=more.bin type=application/x-qvtest2 pause=1000000>"}});
        // The paced server's folder outlives each test's own temporary folder.
        char root_template[] = "/tmp/qv_plugin_pagesXXXXXX";
        // mkdtemp writes the final name over the X's, which is why the template is a local array
        // and not a string literal. The name goes into root just after success, so an empty root
        // means there is no folder to remove.
        ASSERT_NE(nullptr, mkdtemp(root_template));
        root = root_template;
        std::ofstream(root + "/cut.bin", std::ios::binary) << kData;
        ASSERT_TRUE(PacedServer_Start(&paced, root));
        ASSERT_TRUE(LoopbackServer_Start(&recorder, {NetHost_ServerScript("recording_server.py")}));
    }
    static void TearDownTestSuite()
    {
        LoopbackServer_Stop(&paced);
        LoopbackServer_Stop(&recorder);
        // rmdir removes an empty folder and no other, so cut.bin has to go first.
        if (!root.empty()) {
            std::remove((root + "/cut.bin").c_str());
            rmdir(root.c_str());
        }
        // This static function hides the inherited one, so the base's teardown has to be called by
        // name.
        NginxEngineTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        NginxWindowTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Without this check
        // the lines below would go on with a window or context that may not exist.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(1, ShowPagesInViewer(&display.record));
        dir = TestHost_TempDir() + "/plugin_pages";
        temp_folder = PluginTest_MakeFolders(dir);
        log = PluginTest_StartLog(dir);
        // The registry is given the address of this record, so it is a member of the fixture and
        // not a local: it has to stay alive while pages load and while they are closed.
        plugin_display = PluginDisplayRecord{};
        plugin_display.new_temp_file_name = new_temp_name;
        plugin_display.free_temp_file_name = PluginTest_FreeTempName;
        ASSERT_NE(nullptr, ctx.plugins);
        ctx.plugins->display = &plugin_display;
        PluginLoader_ResetCounts();
        // The '|' lists pair by position: application/x-qvtest goes with qvt,
        // application/x-qvtest2 with qvt2. Both types come from one library, which the test with
        // two instances relies on.
        ASSERT_EQ(1, PluginLoader_Register(ctx.plugins, PluginLoader_TestPluginPath(), "Quorvel Test",
                                           "application/x-qvtest|application/x-qvtest2", "qvt|qvt2", "T|T2"));
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so a variable left set would carry over
        // into the next test.
        unsetenv("QV_PLUGIN_LOG");
        NginxWindowTest::TearDown();
    }
    // Runs the engine, the start question answered `allow`, until done.
    bool Run(const std::function<bool()> &done)
    {
        // A copy of each request is kept in seen before it is answered. The start question is
        // answered here and returns early, so that it does not get a second, default answer.
        return EngineContext_RunUntil(&ctx, [&](EngineRequest *r) {
            seen.push_back(*r);
            if (r->kind == REQUEST_PLUGIN_START) {
                starts++;
                RequestAnswer a = {};
                // The value is read when the question arrives, so a test that wants a refusal sets
                // allow before it calls Load.
                a.answer = allow;
                (void)Request_Complete(&ctx, r, &a);
                return;
            }
            EngineContext_AnswerDefault(&ctx, r);
        }, done, 30000);
    }
    bool Load(const std::string &url, const std::function<bool()> &done)
    {
        seen.clear();
        // If the engine refuses the URL, Run is skipped and the caller gets false at once instead
        // of waiting for the limit. The log and starts are not reset, so a second load in one test
        // adds to them.
        return Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr) == 1 && Run(done);
    }
    std::vector<std::string> Log() { return Lines(ReadFile(log)); }
    // The whole line has to match. The file is read again on each call, so the function can serve
    // as a condition that Run tests repeatedly while the plug-in is still writing.
    bool Logged(const std::string &line)
    {
        for (const std::string &l : Log())
            if (l == line)
                return true;
        return false;
    }
    bool LoggedPrefix(const std::string &prefix)
    {
        // rfind with position 0 can match at the start alone, which makes it a test for a prefix.
        for (const std::string &l : Log())
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // The log without the write-ready and write lines, and whether the
    // writes had contiguous offsets from 0.
    std::vector<std::string> Calls(bool *contiguous)
    {
        std::vector<std::string> out;
        // The expected offset runs over the whole log and is not reset at a new stream, so the
        // flag has meaning for a log with one stream. A write of 4096 bytes at 0, for example, has
        // to be followed by one at 4096.
        long long next = 0;
        *contiguous = true;
        for (const std::string &l : Log()) {
            long long offset = 0, len = 0;
            // A WriteReady line does not match this format, since an R stands where the o of
            // offset is wanted. It falls through to the skip below.
            if (sscanf(l.c_str(), "Write offset=%lld len=%lld", &offset, &len) == 2) {
                *contiguous = *contiguous && offset == next;
                next = offset + len;
                // How many writes a body takes depends on how the data arrives, so a run of them
                // becomes one "Write..." entry. Another call between two writes starts a new
                // entry, so the order of calls still shows.
                if (out.empty() || out.back() != "Write...")
                    out.push_back("Write...");
                continue;
            }
            if (l.rfind("WriteReady", 0) == 0)
                continue;
            out.push_back(l);
        }
        return out;
    }
    std::string Url(const std::string &path) { return Nginx_Url(&server, path); }

    // Static because the suite's setup and teardown are static functions and run outside any
    // fixture object.
    static LoopbackServer paced, recorder;
    static std::string root;
    RecordingDisplay display;
    PluginDisplayRecord plugin_display;
    std::string dir, log;
    int allow = 1;
    int starts = 0;
};
LoopbackServer PluginPagesTest::paced, PluginPagesTest::recorder;
std::string PluginPagesTest::root;

TEST_F(PluginPagesTest, AnEmbedReceivesItsDataInOrder)
{
    ASSERT_TRUE(Load(Url("/embed.html"), [&] { return Logged("DestroyStream reason=0"); })) << ReadFile(log);
    bool contiguous = false;
    // The argc of 5 counts the element's attributes: src, type, width, height and writeready. The
    // stream's type is that of the served data and differs from the one the element names; end is
    // the length of kData.
    std::vector<std::string> want = {
        "GetEntryPoints", "Initialize size=" + std::to_string(sizeof(NPNetscapeFuncs)) + " version=9",
        "New type=application/x-qvtest mode=1 argc=5", "SetWindow w=120 h=80",
        "NewStream type=application/octet-stream url=" + Url("/data.bin") + " end=300000", "Write...",
        "DestroyStream reason=0",
    };
    EXPECT_EQ(want, Calls(&contiguous));
    EXPECT_TRUE(contiguous);
    // The stream object is a temporary destroyed at the end of this statement, so the file is
    // complete and closed before the next line hashes it.
    std::ofstream(dir + "/source.bin", std::ios::binary) << kData;
    EXPECT_EQ(PluginTest_Sha256(dir + "/source.bin"), PluginTest_Sha256(log + ".data"));
    EXPECT_EQ(1, starts);
    EXPECT_EQ(1, Plugin_CheckRegistry(ctx.plugins));
    EXPECT_TRUE(Run([&] { return window_finished(); }));   // the object's load counts as finished
}

TEST_F(PluginPagesTest, ReloadingPagesWithPluginsLoadsThemAgain)
{
    ASSERT_TRUE(Load(Url("/geturl.html"), [&] { return LoggedPrefix("URLNotify"); })) << ReadFile(log);
    auto requests = [&](const std::string &path) {
        int n = 0;
        for (const NginxRequest &r : Nginx_Log(&server))
            n += r.uri == path;
        return n;
    };
    int before = requests("/geturl.html");
    // Load clears this list itself, but the reload does not go through Load.
    seen.clear();
    EXPECT_EQ(1, Plugin_ReloadPages(ctx.plugins));
    // The log still holds the first load, so the reload is seen as the second New line.
    ASSERT_TRUE(Run([&] {
        int news = 0;
        for (const std::string &l : Log())
            news += l.rfind("New type=", 0) == 0;
        return news == 2 && window_finished();
    })) << ReadFile(log);
    EXPECT_LE(before, requests("/geturl.html"));   // (a cached page may not be asked again)
    EXPECT_TRUE(Logged("Destroy"));   // the first instance went with its page
}

TEST_F(PluginPagesTest, TheExtensionChoosesAndAsFileGivesAPrivateFile)
{
    ASSERT_TRUE(Load(Url("/asfile.html"), [&] { return LoggedPrefix("DestroyStream"); })) << ReadFile(log);
    EXPECT_TRUE(Logged("StreamAsFile mode=0600 size=70000")) << ReadFile(log);
    EXPECT_TRUE(Logged("DestroyStream reason=0"));
    // The space after Write keeps WriteReady lines out of this check: they would be allowed, a
    // write of data would not.
    EXPECT_FALSE(LoggedPrefix("Write "));
    // The engine's own file is gone by now, so the comparison uses the copy the test plug-in left
    // beside the log, and the file's former path is read from a second one.
    EXPECT_EQ(kFile, ReadFile(log + ".asfile"));
    std::string name = ReadFile(log + ".asfile.name");
    EXPECT_NE(0, access(name.c_str(), F_OK)) << name;   // gone after stream as file
}

TEST_F(PluginPagesTest, NoToTheStartQuestionNeverCallsNew)
{
    allow = 0;
    // A refused plug-in logs nothing, so there is no line to wait for and the engine's own
    // structures are watched instead. The pointers are tested first because the condition also
    // runs before the instance and its stream exist.
    auto closed = [&] {
        PluginInstance *i = ctx.plugins->instances;
        return starts == 1 && i && i->streams && i->streams->state == STREAM_CLOSED;
    };
    ASSERT_TRUE(Load(Url("/embed.html"), closed))
        << starts << " " << (ctx.plugins->instances ? (int)ctx.plugins->instances->flags : -1) << " "
        << (ctx.plugins->instances && ctx.plugins->instances->streams ? ctx.plugins->instances->streams->state : -1);
    EXPECT_TRUE(Run([&] { return window_finished(); }));
    EXPECT_EQ(std::vector<std::string>{}, Log());
    // The refusal comes before the library is loaded, not just before New is called.
    EXPECT_EQ(0, PluginLoader_Counts().loads);
}

TEST_F(PluginPagesTest, APluginsOwnRequestIsNotifiedAfterItsStreamEnds)
{
    ASSERT_TRUE(Load(Url("/geturl.html"), [&] { return LoggedPrefix("URLNotify"); })) << ReadFile(log);
    std::vector<std::string> got;
    for (const std::string &l : Log())
        if (l.rfind("NewStream", 0) == 0 || l.rfind("DestroyStream", 0) == 0 || l.rfind("URLNotify", 0) == 0 ||
            l.rfind("GetURL", 0) == 0)
            got.push_back(l);
    // The element's stream and the plug-in's own one interleave; the
    // notification follows the own stream's destroy stream.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ("URLNotify url=data.bin reason=0 data=7", got.back());
    EXPECT_EQ("DestroyStream reason=0", got[got.size() - 2]);
    EXPECT_TRUE(Logged("GetURLNotify=0"));
}

// The host services name the page showing the object, not the object's
// data: its base element's URL, else the page's own.
TEST_F(PluginPagesTest, TheHostServicesGiveThePagesUrlAndBase)
{
    // In the second case ../other/ is taken against /sub/based.html and gives /other/. The
    // element's ../more.bin is then taken against that base and gives /more.bin, which the server
    // does have.
    struct Case {
        const char *page, *base;
    } cases[] = {{"/urls.html", "/urls.html"}, {"/sub/based.html", "/other/"}};
    for (const Case &c : cases) {
        // Without this the BaseUrl line of the case before would end the wait at once, before the
        // new page had run.
        std::remove(log.c_str());
        ASSERT_TRUE(Load(Url(c.page), [&] { return LoggedPrefix("BaseUrl="); })) << c.page << ReadFile(log);
        EXPECT_TRUE(Logged("DocumentUrl=" + Url(c.page))) << ReadFile(log);
        EXPECT_TRUE(Logged("BaseUrl=" + Url(c.base))) << ReadFile(log);
    }
}

TEST_F(PluginPagesTest, AServerClosingMidBodyEndsTheStreamWithReasonOne)
{
    // The page is written during the test because the paced server's port is not known earlier.
    // The element's stream is cut after 70000 bytes and the plug-in's own after 1000, both short
    // of the 300000 in the file.
    std::string page = "<embed src=\"" + PacedServer_Url(paced, "/cut.bin?cut=70000") +
                       "\" type=application/x-qvtest geturl=\"" + PacedServer_Url(paced, "/cut.bin?cut=1000") + "\">";
    ASSERT_TRUE(Nginx_WriteFile(&server, "cut.html", page));
    // The two streams can end in either order, so the wait asks for both ends and the
    // notification.
    ASSERT_TRUE(Load(Url("/cut.html"), [&] {
        int destroyed = 0;
        for (const std::string &l : Log())
            destroyed += l.rfind("DestroyStream", 0) == 0;
        return destroyed == 2 && LoggedPrefix("URLNotify");
    })) << ReadFile(log);
    std::vector<std::string> ends;
    for (const std::string &l : Log())
        if (l.rfind("DestroyStream", 0) == 0 || l.rfind("URLNotify", 0) == 0)
            ends.push_back(l);
    std::vector<std::string> want = {"DestroyStream reason=1", "DestroyStream reason=1",
                                     "URLNotify url=" + PacedServer_Url(paced, "/cut.bin?cut=1000") +
                                         " reason=1 data=7"};
    // Sorting both lists removes the order, which may differ from run to run; the number of lines
    // and their reasons are still compared exactly.
    std::sort(ends.begin(), ends.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, ends) << ReadFile(log);
}

TEST_F(PluginPagesTest, APostWithHeaderLinesReachesTheServer)
{
    std::string target = "http://127.0.0.1:" + std::to_string(recorder.port) + "/post";
    // The page holds each break as a backslash and an n, while the body that arrives has real line
    // breaks. The header lines end at the first empty line, and what follows it is the body.
    std::string page = "<embed src=more.bin type=application/x-qvtest posturl=\"" + target +
                       "\" postbuf=\"X-Plugin-One: first\\nX-Plugin-Two:  second \\n\\nthe body\\nline two\">";
    ASSERT_TRUE(Nginx_WriteFile(&server, "post.html", page));
    ASSERT_TRUE(Load(Url("/post.html"), [&] { return LoggedPrefix("URLNotify"); })) << ReadFile(log);
    EXPECT_TRUE(Logged("PostURLNotify=0"));
    EXPECT_TRUE(Logged("URLNotify url=" + target + " reason=0 data=9")) << ReadFile(log);
    std::vector<std::string> headers = LoopbackServer_Ask(&recorder, "headers");
    bool one = false, two = false;
    for (const std::string &h : headers) {
        one = one || h.find("X-Plugin-One: first") != std::string::npos;
        // The page has two spaces after this colon; the header sent is expected to have one.
        two = two || h.find("X-Plugin-Two: second") != std::string::npos;
    }
    EXPECT_TRUE(one && two);
    bool body = false;
    for (const std::string &raw : LoopbackServer_Ask(&recorder, "raw")) {
        // "raw C K HEX": the request whole; its body ends it.
        size_t at = raw.rfind(' ');
        std::string hex = at == std::string::npos ? "" : raw.substr(at + 1), bytes;
        // Two hex digits make one byte. A line without a space leaves hex empty, so the loop does
        // not run and the line is passed over.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
        // The recorder may also hold requests that are not this post, so the request line is
        // checked first. The body is 17 bytes: 8 for "the body", 1 for the break and 8 for "line
        // two". The size test keeps the subtraction from wrapping below zero.
        if (bytes.rfind("POST /post", 0) == 0)
            body = bytes.size() >= 17 && bytes.substr(bytes.size() - 17) == "the body\nline two";
    }
    EXPECT_TRUE(body);
}

TEST_F(PluginPagesTest, APostWithABadHeaderLineSendsNothing)
{
    std::string target = "http://127.0.0.1:" + std::to_string(recorder.port) + "/refused";
    std::string page = "<embed src=more.bin type=application/x-qvtest posturl=\"" + target +
                       "\" postbuf=\"no colon\\n\\nbody\">";
    ASSERT_TRUE(Nginx_WriteFile(&server, "badpost.html", page));
    // The wait is for the end of the element's own stream, which comes whether or not the post is
    // accepted.
    ASSERT_TRUE(Load(Url("/badpost.html"), [&] { return Logged("DestroyStream reason=0"); })) << ReadFile(log);
    EXPECT_TRUE(Logged("PostURLNotify=1"));
    // The path /refused is used by this test alone, so requests left in the shared recorder by
    // other tests cannot upset the check.
    for (const std::string &l : LoopbackServer_Ask(&recorder, "log"))
        EXPECT_EQ(std::string::npos, l.find("/refused")) << l;
}

TEST_F(PluginPagesTest, TwoInstancesClosedMidStreamLeaveNothing)
{
    // Both elements carry a large pause, so their streams are still open when the second NewStream
    // line ends the wait.
    ASSERT_TRUE(Load(Url("/two.html"), [&] {
        int streams = 0;
        for (const std::string &l : Log())
            streams += l.rfind("NewStream", 0) == 0;
        return streams == 2;
    })) << ReadFile(log);
    // Two types and two instances, but one registered library, loaded once.
    EXPECT_EQ(1, PluginLoader_Counts().loads);
    CloseWindow(window);
    // The window is gone, so the fixture's pointer is cleared before the teardown can use it.
    window = nullptr;
    EXPECT_EQ(nullptr, ctx.plugins->instances);
    EXPECT_EQ(nullptr, ctx.plugins->objects);
    EXPECT_EQ(1, PluginLoader_Counts().unloads);
    std::vector<std::string> tail;
    for (const std::string &l : Log())
        if (l.rfind("DestroyStream", 0) == 0 || l == "Destroy" || l == "Shutdown")
            tail.push_back(l);
    // An instance's open stream ends before the instance does, with the same reason 1 as a broken
    // transfer. Shutdown comes after the last instance has gone.
    std::vector<std::string> want = {"DestroyStream reason=1", "Destroy", "DestroyStream reason=1", "Destroy",
                                     "Shutdown"};
    EXPECT_EQ(want, tail);
}

}  // namespace
