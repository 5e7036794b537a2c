// download_glue_test.cpp: downloads through the engine's requests, end to
// end against nginx: a frame's load of application/zip taken over with the
// data already received; the start question (kind 2001) answered yes and no;
// a download carried by the engine's pump alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/download_glue.h"
#include "engine/core/engine_interface.h"
#include "engine/core/request_queue.h"
#include "engine/net/media_type.h"
#include "support/core_host.h"
#include "support/engine_nginx.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/recording_builder.h"
#include "support/test_host.h"

namespace {

// Fetches two generated zip files from a local nginx through the engine's download queue and
// checks the state of each entry and the hash of the file on disk. The same byte generator fills
// the server and gives the expected content. The fixture builds the queue on the context's loader,
// registers its listeners and tears both down in reverse. In the first two tests drive() steps the
// engine and answers its requests, leaving what it saw in `seen` and `entries`; the last test
// scripts the answers and fires the pump's timers itself.
std::string ZipBytes(size_t size)
{
    // The fixed seed gives the same bytes on every call, so a test can build the expected content
    // again instead of keeping a copy.
    std::mt19937 random(11);
    std::string bytes = "PK\x03\x04";
    while (bytes.size() < size)
        bytes.push_back((char)(random() & 0xff));
    return bytes;
}

// The four signature bytes count towards this size, so it is both the served length and the
// expected `written`.
const size_t kZipSize = 700000;

class DownloadGlueTest : public NginxWindowTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer({{"zip/a.zip", ZipBytes(kZipSize)}, {"zip/b.zip", ZipBytes(kZipSize)}},
                    "location /zip/ { default_type application/zip; }\n");
    }
    void SetUp() override
    {
        // The base goes first because the queue is initialised with the context's loader.
        NginxWindowTest::SetUp();
        ASSERT_EQ(0, DownloadQueue_Init(&queue, &ctx.loader));
        // One record is changed between the calls: the listeners share the four callbacks and
        // differ only in kind, media type and extensions.
        DownloadListener record{};
        record.on_headers = DownloadGlue_OnHeaders;
        record.on_type = DownloadGlue_OnType;
        record.on_data = DownloadGlue_OnData;
        record.on_finished = DownloadGlue_OnFinished;
        record.kind = DOWNLOAD_LISTENER_DEFAULT;
        record.media_type = -1;
        default_listener = DownloadQueue_AddListener(&queue, &record);
        record.kind = DOWNLOAD_LISTENER_BY_TYPE;
        record.media_type = MEDIA_ZIP;
        record.extensions = "zip";
        zip_listener = DownloadQueue_AddListener(&queue, &record);
        record.media_type = MEDIA_GZIP;
        record.extensions = "gz gzip tgz ipk";
        int32_t gzip_listener = DownloadQueue_AddListener(&queue, &record);
        ASSERT_TRUE(DownloadGlue_Install(&ctx, &queue, zip_listener));
        ASSERT_TRUE(DownloadGlue_Install(&ctx, &queue, gzip_listener));
        ASSERT_FALSE(DownloadGlue_Install(&ctx, &queue, default_listener));   // no type to bind
    }
    void TearDown() override
    {
        // The queue is checked while still whole. Then the glue is removed, the queue ended, and
        // the base goes last because both calls before it work on its context or loader.
        EXPECT_TRUE(DownloadQueue_Check(&queue));
        DownloadGlue_Uninstall(&ctx, &queue);
        DownloadQueue_Term(&queue);
        NginxWindowTest::TearDown();
    }
    // The user interface: sets the file at the first data, writes the data
    // when told, answers the start question with `start_answer`. The
    // engine's own steps schedule the queue.
    bool drive(const std::function<bool()> &done)
    {
        return EngineContext_RunUntil(&ctx, [&](EngineRequest *r) {
            // The copy is taken before the request is completed, so later checks read `seen` and
            // never a finished request.
            seen.push_back(*r);
            // The test leans on the numeric order of the kinds. A start request lies below
            // HEADERS, so its arguments are never read as a notice block.
            if (r->kind >= DOWNLOAD_REQUEST_HEADERS && r->kind <= DOWNLOAD_REQUEST_FINISHED) {
                auto *block = (DownloadNoticeBlock *)Request_OwnArgs(r)->block;
                EXPECT_EQ(&queue, block->queue);
                // One id is added per notice, so a single download appears here several times.
                entries.push_back(block->entry);
                // The path is set on the headers notice because the data notices that follow write
                // to it.
                if (r->kind == DOWNLOAD_REQUEST_HEADERS)
                    EXPECT_EQ(0, Download_SetFile(&queue, block->entry, out.c_str()));
                if (r->kind == DOWNLOAD_REQUEST_DATA)
                    Download_WriteData(&queue, block->entry);
            }
            RequestAnswer answer{};
            // The preset answer is filled in first; only the start question has it replaced.
            // Completion comes last, after the file has been set or written.
            Request_DefaultAnswer(&answer, r);
            if (r->kind == DOWNLOAD_REQUEST_START)
                answer.answer = start_answer;
            (void)Request_Complete(&ctx, r, &answer);
        }, done, 30000);
    }
    // Gives the seen kinds from `from` to `to`, both included, in order of arrival. Passing one
    // kind twice picks out just that kind, so the size of the result counts it.
    std::vector<int32_t> kinds(int32_t from, int32_t to)
    {
        std::vector<int32_t> out;
        for (const EngineRequest &r : seen)
            if (r.kind >= from && r.kind <= to)
                out.push_back(r.kind);
        return out;
    }

    DownloadQueue queue;
    int32_t default_listener = 0, zip_listener = 0;
    std::string out = TestHost_TempDir() + "/glue.zip";
    // Read anew at each start request, so a test can change it between two calls of drive().
    intptr_t start_answer = 1;
    std::vector<int32_t> entries;
};

TEST_F(DownloadGlueTest, FrameLoadOfZipBecomesDownload)
{
    std::string url = Nginx_Url(&server, "/zip/a.zip");
    ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
    ASSERT_TRUE(drive([&] {
        // Both conditions are needed, since the download and the window finish separately and the
        // checks below look at both.
        return !kinds(DOWNLOAD_REQUEST_FINISHED, DOWNLOAD_REQUEST_FINISHED).empty() && window_finished();
    }));
    std::vector<int32_t> order = kinds(DOWNLOAD_REQUEST_START, DOWNLOAD_REQUEST_FINISHED);
    // Three means headers first, finished last and at least one notice between them.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(DOWNLOAD_REQUEST_HEADERS, order.front());
    EXPECT_EQ(DOWNLOAD_REQUEST_FINISHED, order.back());
    EXPECT_TRUE(kinds(DOWNLOAD_REQUEST_START, DOWNLOAD_REQUEST_START).empty());   // taken over, not started
    EXPECT_TRUE(of_kind(REQUEST_LOAD_ERROR).empty());
    EXPECT_TRUE(of_kind(REQUEST_ERROR).empty());
    // The frame let go of its load: handed over, not cancelled.
    EXPECT_EQ(nullptr, window->top_frame->current_load);
    // The test adds no entry itself, so it learns the id from the first notice.
    ASSERT_FALSE(entries.empty());
    DownloadEntry e{};
    ASSERT_TRUE(Download_Get(&queue, entries.front(), &e));
    EXPECT_EQ(zip_listener, e.listener);
    EXPECT_EQ(MEDIA_ZIP, e.content_type);
    EXPECT_TRUE(e.state & DOWNLOAD_COMPLETE) << std::hex << e.state;
    EXPECT_EQ((int64_t)kZipSize, e.written);
    // The hash also covers the part the frame's load had received before the handover; bytes lost
    // or doubled there would change it.
    EXPECT_EQ(Sha256Hex(ZipBytes(kZipSize)), Sha256OfFile(out));
}

TEST_F(DownloadGlueTest, StartAskedFirst)
{
    std::string url = Nginx_Url(&server, "/zip/b.zip");
    Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
    int32_t id = Download_Add(&queue, atom, nullptr);
    // The test gives its own reference back at once and holds none while the download runs.
    Atom_AddRef(atom, -1);
    ASSERT_NE(0, id);
    ASSERT_EQ(0, Download_SetListener(&queue, id, default_listener));
    // Refused: the entry keeps waiting, deferred, and nothing is fetched.
    start_answer = 0;
    // Compared after the refusal, to show that the server logged no new request.
    size_t log_before = Nginx_Log(&server).size();
    Download_SetState(&queue, id, DOWNLOAD_WAITING);
    ASSERT_TRUE(drive([&] { return !kinds(DOWNLOAD_REQUEST_START, DOWNLOAD_REQUEST_START).empty(); }));
    DownloadEntry e{};
    ASSERT_TRUE(Download_Get(&queue, id, &e));
    // Waiting is a value under the state mask while deferred is a separate flag, so both can hold
    // at once.
    EXPECT_EQ(DOWNLOAD_WAITING, e.state & DOWNLOAD_STATE_MASK);
    EXPECT_TRUE(e.state & DOWNLOAD_DEFERRED);
    EXPECT_EQ(nullptr, e.load);
    EXPECT_EQ(1u, kinds(DOWNLOAD_REQUEST_START, DOWNLOAD_REQUEST_START).size());
    EXPECT_EQ(log_before, Nginx_Log(&server).size());
    // The refused entry is removed so that the second round, with the same address, works on a new
    // one.
    EXPECT_EQ(0, Download_Remove(&queue, id));
    DownloadQueue_Schedule(&queue);

    // Accepted: the load starts with the kept request and completes.
    seen.clear();
    start_answer = 1;
    atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
    id = Download_Add(&queue, atom, nullptr);
    Atom_AddRef(atom, -1);
    ASSERT_EQ(0, Download_SetListener(&queue, id, default_listener));
    Download_SetState(&queue, id, DOWNLOAD_WAITING);
    ASSERT_TRUE(drive([&] { return !kinds(DOWNLOAD_REQUEST_FINISHED, DOWNLOAD_REQUEST_FINISHED).empty(); }));
    ASSERT_TRUE(Download_Get(&queue, id, &e));
    EXPECT_TRUE(e.state & DOWNLOAD_COMPLETE) << std::hex << e.state;
    EXPECT_EQ(Sha256Hex(ZipBytes(kZipSize)), Sha256OfFile(out));
}

// The browser's own loop carries a download: the host only fires the
// pump's timer and delivers the network's notices; the user interface
// answers the start question and writes the data when told.
TEST_F(DownloadGlueTest, ThePumpAloneCarriesADownload)
{
    TestPump host;
    ASSERT_EQ(1, TestPump_Start(&host, &ctx));
    NetHost_SetWake(EnginePump_WakeEntry, &host.pump);
    std::vector<int32_t> notices;
    auto on = [&](int32_t kind, const std::function<void(int32_t)> &act) {
        ScriptAction action;
        action.what = kind == DOWNLOAD_REQUEST_START ? ScriptAction::COMPLETE : ScriptAction::COMPLETE_PRESET;
        action.answer.answer = 1;
        // `kind` and `act` are captured by value because they end when `on` returns, while the
        // script calls this later. `notices` lives as long as the test and is captured by
        // reference.
        action.during = [&notices, kind, act](EngineRequest *r) {
            notices.push_back(kind);
            if (act && kind != DOWNLOAD_REQUEST_START)
                act(((DownloadNoticeBlock *)Request_OwnArgs(r)->block)->entry);
        };
        host.script.by_kind[kind] = action;
    };
    on(DOWNLOAD_REQUEST_START, nullptr);
    on(DOWNLOAD_REQUEST_HEADERS, [&](int32_t e) { EXPECT_EQ(0, Download_SetFile(&queue, e, out.c_str())); });
    on(DOWNLOAD_REQUEST_TYPE, nullptr);
    on(DOWNLOAD_REQUEST_DATA, [&](int32_t e) { Download_WriteData(&queue, e); });
    on(DOWNLOAD_REQUEST_FINISHED, nullptr);
    // Requests of kinds without a script entry are answered too, with their presets.
    host.script.fallback.what = ScriptAction::COMPLETE_PRESET;
    TestPump_Resume(&host);

    std::string url = Nginx_Url(&server, "/zip/a.zip");
    Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
    int32_t id = Download_Add(&queue, atom, nullptr);   // wakes the engine
    Atom_AddRef(atom, -1);
    ASSERT_NE(0, id);
    ASSERT_EQ(0, Download_SetListener(&queue, id, default_listener));
    Download_SetState(&queue, id, DOWNLOAD_WAITING);
    auto finished = [&] {
        return std::find(notices.begin(), notices.end(), DOWNLOAD_REQUEST_FINISHED) != notices.end();
    };
    // The host's loop: a timer fires once its delay passed; meanwhile the
    // network's notices are delivered (and wake the pump at once).
    using Clock = std::chrono::steady_clock;
    // Running out of time only ends the loop; the assert on finished() below turns it into a
    // failure.
    auto end = Clock::now() + std::chrono::seconds(30);
    uint32_t timer = 0;
    Clock::time_point armed;
    while (!finished() && Clock::now() < end) {
        std::vector<uint32_t> pending = FakeTimers_Pending(&host.timers);
        if (pending.empty()) {
            NetHost_WaitNotify(20);
            continue;
        }
        // A changed id means a newly set timer, and its delay is counted from the moment this loop
        // first sees it.
        if (pending.front() != timer) {
            timer = pending.front();
            armed = Clock::now();
        }
        // With a delay of 50 and 35 ms passed, 15 are left and the wait is 15. With 50 left the
        // wait is cut to 20 and the rest is worked out again.
        int64_t left = FakeTimers_Delay(&host.timers, timer) -
                       std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - armed).count();
        if (left <= 0)
            FakeTimers_Fire(&host.timers, timer);
        else
            NetHost_WaitNotify(left < 20 ? (int)left : 20);
    }
    // Pump and wake entry are detached before the assert, because a failed ASSERT leaves the test
    // at once and `host` ends with it.
    TestPump_Stop(&host);
    NetHost_SetWake(nullptr, nullptr);
    ASSERT_TRUE(finished());
    EXPECT_EQ(DOWNLOAD_REQUEST_START, notices.front());
    DownloadEntry e{};
    ASSERT_TRUE(Download_Get(&queue, id, &e));
    EXPECT_TRUE(e.state & DOWNLOAD_COMPLETE) << std::hex << e.state;
    EXPECT_EQ(Sha256Hex(ZipBytes(kZipSize)), Sha256OfFile(out));
}

}  // namespace
