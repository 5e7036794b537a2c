// external_content_test.cpp: content handed to the user interface, end to
// end against nginx: a type taken by a group arrives as request kinds 19,
// 21 and 20 with the served bytes and a visit; a group by host pattern;
// closing a running transfer; a start that refuses; a completion notice
// that could not be posted at first; a transfer cut short.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/frame_load.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_steps.h"
#include "engine/core/external_content.h"
#include "engine/core/request_queue.h"
#include "engine/core/tree_nodes.h"
#include "engine/net/load_request.h"
#include "support/engine_nginx.h"
#include "support/http_fetch.h"
#include "support/memory_sweep.h"
#include "support/net_host.h"
#include "support/test_host.h"

namespace {

// Bytes that look like a zip archive: the local-header signature, then a
// pattern that no compression or sniffing changes.
std::string ZipBytes(size_t size)
{
    std::string bytes = "PK\x03\x04";
    uint32_t x = 2463534242u;
    while (bytes.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes.push_back((char)(x & 0xff));
    }
    bytes.resize(size);
    return bytes;
}

const size_t kZipSize = 600000;        // arrives in many reads
const size_t kSlowSize = 4 << 20;      // at 64 KB/s: never complete while a test runs

class ExternalContentTest : public NginxWindowTest {
protected:

    static void SetUpTestSuite()
    {
        StartServer({{"zip/a.zip", ZipBytes(kZipSize)},
                     {"zip/small.zip", ZipBytes(3000)},
                     {"slow/big.zip", ZipBytes(kSlowSize)},
                     {"bin/b.bin", std::string(5000, '\x01')}},
                    "location /zip/ { default_type application/zip; }\n"
                    "location /slow/ { default_type application/zip; limit_rate 64k; }\n");
    }
    void SetUp() override
    {
        NginxWindowTest::SetUp();
        ctx.external_progress = 1;
    }

    void load(const std::string &path)
    {
        const std::string url = Nginx_Url(&server, path);
        ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
    }
    // Steps the engine without taking requests, until done() holds.
    bool step_holding(const std::function<bool()> &done, int timeout_ms = 30000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (done())
                return true;
            (void)Engine_NextTimeout(&ctx);
            NetHost_WaitNotify(10);
        }
        return false;
    }
    // The requests still in the queue.
    std::vector<EngineRequest> pending()
    {
        std::vector<EngineRequest> out;
        for (int32_t n = Node_FirstChild(&ctx.tree, ctx.requests.pending); n; n = Node_NextSibling(&ctx.tree, n)) {
            EngineRequest r;
            Node_Read(&ctx.tree, n, &r, (int32_t)sizeof r);
            out.push_back(r);
        }
        return out;
    }
    int count_pending(int32_t kind, int32_t transfer)
    {
        int n = 0;
        for (const EngineRequest &r : pending())
            n += r.kind == kind && Request_ExternalArgs(&r)->transfer == transfer;
        return n;
    }
    // The transfers of every group, in order.
    std::vector<int32_t> transfers()
    {
        std::vector<int32_t> out;
        for (int32_t g = Node_FirstChild(&ctx.tree, ctx.external.root); g; g = Node_NextSibling(&ctx.tree, g))
            for (int32_t t = Node_FirstChild(&ctx.tree, g); t; t = Node_NextSibling(&ctx.tree, t))
                out.push_back(t);
        return out;
    }
    ExternalTransfer transfer(int32_t id)
    {
        ExternalTransfer t{};
        EXPECT_EQ(1, ExternalContent_GetTransfer(&ctx.external, id, &t));
        return t;
    }
    bool visited(const std::string &path)
    {
        const std::string url = Nginx_Url(&server, path);
        Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        bool found = atom && VisitTable_Find(&ctx.visits, atom) != 0;
        if (atom)
            Atom_AddRef(atom, -1);
        return found;
    }
    // The bytes the transfer's job holds.
    static std::string held_bytes(const ExternalTransfer &t)
    {
        LoadStream *stream = t.load && t.load->job ? t.load->job->stream : nullptr;
        if (!stream || !stream->data)
            return std::string();
        std::string out((const char *)Heap_Lock(stream->data), (size_t)(stream->received - t.load->job->consumed));
        Heap_Unlock(stream->data);
        return out;
    }
    // nginx writes its log line when the response ended; waits (bounded).
    NginxRequest logged(const std::string &uri)
    {
        for (int i = 0; i < 500; i++) {
            for (const NginxRequest &r : Nginx_Log(&server))
                if (r.uri == uri)
                    return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return NginxRequest{};
    }
};

// application/zip taken by the user interface arrives in the top frame:
// the frame lets go of the load (the window finishes without a document)
// while the transfer keeps it running; kind 19 comes first, kind 21 reports
// rising counts up to the whole body, kind 20 ends it, the URL is visited,
// and the transfer holds the bytes nginx sent until the user interface
// closes it; the next poll frees it.
TEST_F(ExternalContentTest, TypeTakenByGroupArrivesAsRequests)
{
    ASSERT_EQ(1, ContentRegistry_AddExternal(&ctx.external, MEDIA_ZIP, nullptr, 1, &ctx));
    load("/zip/a.zip");
    ASSERT_TRUE(run([&] { return !of_kind(REQUEST_EXTERNAL_END).empty() && window_finished(); }));

    std::vector<int32_t> ids = transfers();
    ASSERT_EQ(1u, ids.size());
    std::vector<int32_t> order;   // kinds 19 to 21 as they arrived
    for (const EngineRequest &r : seen)
        if (r.kind >= REQUEST_EXTERNAL_START && r.kind <= REQUEST_EXTERNAL_PROGRESS) {
            order.push_back(r.kind);
            EXPECT_EQ(ids[0], Request_ExternalArgs(&r)->transfer);
        }
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(REQUEST_EXTERNAL_START, order.front());
    EXPECT_EQ(REQUEST_EXTERNAL_END, order.back());
    EXPECT_EQ(1u, of_kind(REQUEST_EXTERNAL_START).size());
    EXPECT_EQ(1u, of_kind(REQUEST_EXTERNAL_END).size());
    std::vector<const EngineRequest *> progress = of_kind(REQUEST_EXTERNAL_PROGRESS);
    ASSERT_GE(progress.size(), 2u) << "the body came in one read";
    for (size_t i = 1; i < progress.size(); i++)
        EXPECT_LT(Request_ExternalArgs(progress[i - 1])->received, Request_ExternalArgs(progress[i])->received);
    EXPECT_EQ(kZipSize, Request_ExternalArgs(progress.back())->received);
    EXPECT_EQ(kZipSize, Request_ExternalArgs(progress.back())->total);

    EXPECT_EQ(nullptr, window->top_frame->current_load);
    EXPECT_EQ(nullptr, window->top_frame->document_load);
    EXPECT_TRUE(visited("/zip/a.zip"));
    ExternalTransfer t = transfer(ids[0]);
    EXPECT_EQ(EXTERNAL_COMPLETE, t.state);
    EXPECT_EQ(MEDIA_ZIP, t.content_type);
    EXPECT_TRUE(held_bytes(t) == ZipBytes(kZipSize));

    ExternalContent_Close(&ctx.external, ids[0]);
    EXPECT_EQ(EXTERNAL_CLOSED, transfer(ids[0]).state);
    (void)ExternalContent_Poll(&ctx.external);
    EXPECT_TRUE(transfers().empty());
    ExternalTransfer gone;
    EXPECT_EQ(0, ExternalContent_GetTransfer(&ctx.external, ids[0], &gone));
    ExternalContent_Close(&ctx.external, ids[0]);   // a closed id is ignored
}

// Loads not made for a frame's own document: a frame made for a frame
// element that shows nothing yet gets an empty placeholder document once
// its load went to the transfer; a load opened with no frame is handed
// over whole (the opener's handle goes with the dispatch).
TEST_F(ExternalContentTest, OtherLoadsHandedOver)
{
    ASSERT_EQ(1, ContentRegistry_AddExternal(&ctx.external, MEDIA_ZIP, nullptr, 1, &ctx));
    DocumentFrame *child = nullptr;
    ASSERT_EQ(0, Frame_CreateChild(window->top_frame, 1, &child));
    ASSERT_TRUE(child->state_flags & FRAME_NOT_SHOWN);
    const std::string url = Nginx_Url(&server, "/zip/small.zip?frame");
    LoadRequest request;
    ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, nullptr, url.data(),
                                              (int32_t)url.size(), CHARSET_UTF8, nullptr));
    seen.clear();
    ASSERT_EQ(1, Frame_RequestLoad(child, nullptr, &request, 0, nullptr));
    size_t pages = recorder.documents.size();
    ASSERT_TRUE(run([&] {
        return !of_kind(REQUEST_EXTERNAL_END).empty() && recorder.documents.size() == pages + 1;
    }));
    EXPECT_EQ("about:blank", recorder.documents.back()->url);
    EXPECT_EQ(child, recorder.documents.back()->frame);
    EXPECT_TRUE(child->state_flags & FRAME_PLACEHOLDER);
    EXPECT_EQ(1u, transfers().size());

    const std::string opened = Nginx_Url(&server, "/zip/small.zip?open");
    ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, nullptr,
                                              opened.data(), (int32_t)opened.size(), CHARSET_UTF8, nullptr));
    seen.clear();
    EXPECT_EQ(0, ContentRegistry_OpenAs(&ctx.registries.content, &request, MEDIA_ZIP));
    Loader_ReleaseRequest(&request);
    ASSERT_TRUE(run([&] { return !of_kind(REQUEST_EXTERNAL_END).empty(); }));
    ASSERT_EQ(2u, transfers().size());
    EXPECT_EQ(ZipBytes(3000), held_bytes(transfer(transfers()[1])));
    EXPECT_TRUE(visited("/zip/small.zip?open"));
}

// A group without a type takes what no handler takes from the hosts its
// pattern covers; from other hosts the load stays unhandled (error 6,
// status -596).
TEST_F(ExternalContentTest, PatternGroupTakesLoadsByHost)
{
    struct Case {
        const char *pattern;
        bool taken;
    } cases[] = {
        {"elsewhere.example", false},
        {"127.0.0.1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        ASSERT_EQ(1, ContentRegistry_AddExternal(&ctx.external, EXTERNAL_NO_TYPE, c.pattern, 1, &ctx));
        seen.clear();
        load("/bin/b.bin");
        ASSERT_TRUE(run([&] {
            return window_finished() && (!c.taken || !of_kind(REQUEST_EXTERNAL_END).empty());
        }));
        std::vector<const EngineRequest *> errors = of_kind(REQUEST_ERROR);
        std::vector<const EngineRequest *> failures = of_kind(REQUEST_LOAD_ERROR);
        if (c.taken) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(1u, of_kind(REQUEST_EXTERNAL_START).size());
            ASSERT_EQ(1u, transfers().size());
            EXPECT_EQ(std::string(5000, '\x01'), held_bytes(transfer(transfers()[0])));
        } else {
            ASSERT_EQ(1u, errors.size());
            EXPECT_EQ(6, Request_ErrorArgs(errors[0])->code);
            ASSERT_EQ(1u, failures.size());
            EXPECT_EQ(-596, Request_LoadErrorArgs(failures[0])->status);
            EXPECT_TRUE(of_kind(REQUEST_EXTERNAL_START).empty());
            EXPECT_TRUE(transfers().empty());
        }
    }
}

// Closing a transfer whose body is still coming stops its load (nginx sees
// the connection go before the body was sent) and takes its notices that
// the user interface has not taken yet out of the queue.
TEST_F(ExternalContentTest, ClosingRunningTransferStopsItsLoad)
{
    ASSERT_EQ(1, ContentRegistry_AddExternal(&ctx.external, MEDIA_ZIP, nullptr, 1, &ctx));
    load("/slow/big.zip");
    // Once the load is under way, the user interface takes nothing more.
    ASSERT_TRUE(run([&] { return !of_kind(REQUEST_LOAD).empty(); }));
    int32_t id = 0;
    ASSERT_TRUE(step_holding([&] {
        id = transfers().empty() ? 0 : transfers()[0];
        return id && count_pending(REQUEST_EXTERNAL_START, id) == 1 &&
               count_pending(REQUEST_EXTERNAL_PROGRESS, id) >= 1;
    }));
    ASSERT_EQ(EXTERNAL_STARTED, transfer(id).state);
    int other = (int)pending().size() - count_pending(REQUEST_EXTERNAL_START, id) -
                count_pending(REQUEST_EXTERNAL_PROGRESS, id);

    ExternalContent_Close(&ctx.external, id);
    EXPECT_EQ(0, count_pending(REQUEST_EXTERNAL_START, id));
    EXPECT_EQ(0, count_pending(REQUEST_EXTERNAL_PROGRESS, id));
    EXPECT_EQ(other, (int)pending().size());   // the window's own notices stay
    EXPECT_EQ(nullptr, transfer(id).load);
    ASSERT_TRUE(run([&] { return transfers().empty(); }));
    EXPECT_TRUE(of_kind(REQUEST_EXTERNAL_END).empty());
    NginxRequest r = logged("/slow/big.zip");
    EXPECT_EQ(200, r.status);
    EXPECT_LT(r.bytes, (long)kSlowSize);
}

int refusals, ends, closes;
int RefuseStart(int32_t, ExternalContentList *, int32_t) { return ++refusals, 1; }
int CountEnd(int32_t, ExternalContentList *, int32_t) { return ++ends, 0; }
void CountClose(int32_t, ExternalContentList *) { closes++; }

// A start callback that refuses: the transfer closes within the next polls
// without its end callback or any progress; every group's close callback
// runs at engine end.
TEST_F(ExternalContentTest, RefusedStartClosesQuietly)
{
    refusals = ends = closes = 0;
    ASSERT_NE(0, ExternalContent_AddGroup(&ctx.external, MEDIA_ZIP, nullptr, RefuseStart, CountEnd, CountClose));
    ASSERT_NE(0, ExternalContent_AddGroup(&ctx.external, MEDIA_PDF, nullptr, nullptr, nullptr, CountClose));
    load("/zip/small.zip");
    ASSERT_TRUE(run([&] { return refusals > 0 && transfers().empty() && window_finished(); }));
    EXPECT_EQ(1, refusals);
    EXPECT_EQ(0, ends);
    for (int32_t kind : {REQUEST_EXTERNAL_START, REQUEST_EXTERNAL_END, REQUEST_EXTERNAL_PROGRESS})
        EXPECT_TRUE(of_kind(kind).empty()) << kind;
    EXPECT_FALSE(visited("/zip/small.zip"));
    CloseWindow(window);
    window = nullptr;
    EngineContext_Term(&ctx);
    started = false;
    EXPECT_EQ(2, closes);
}

// The completion notice cannot be posted (no memory for a request): the
// transfer stays started and tries again; once memory is back, kind 20
// arrives, once, and the visit is noted.
TEST_F(ExternalContentTest, CompletionPostedAgainAfterFailure)
{
    ctx.external_progress = 0;
    ASSERT_EQ(1, ContentRegistry_AddExternal(&ctx.external, MEDIA_ZIP, nullptr, 1, &ctx));
    load("/zip/a.zip");
    ASSERT_TRUE(run([&] { return !transfers().empty(); }));
    int32_t id = transfers()[0];
    // The body is still coming (it takes many reads). The network alone
    // from here, so that no poll sees the end before the test does.
    ExternalTransfer t = transfer(id);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(t.load->job->flags & JOB_DONE) && std::chrono::steady_clock::now() < end) {
        (void)Engine_TimerDeadline(&ctx, nullptr);
        NetHost_WaitNotify(10);
    }
    ASSERT_TRUE(t.load->job->flags & JOB_DONE);
    t = transfer(id);
    // Requests taken left their nodes for reuse: give them back, so that a
    // post needs new room in the tree.
    while (RequestQueue_Count(&ctx.requests, QUEUE_SPARE) > 0)
        IdTree_FreeSubtree(&ctx.tree, RequestQueue_AllocNode(&ctx.requests, 0));
    {
        HeapFiller filler;
        std::vector<int32_t> room;
        while (int32_t n = IdTree_NewNode(&ctx.tree, (int32_t)sizeof(EngineRequest)))
            room.push_back(n);
        // A transfer still waiting posts kind 19 first: leave room for it alone.
        if (t.state == EXTERNAL_WAITING) {
            IdTree_FreeSubtree(&ctx.tree, room.back());
            room.pop_back();
        }
        EXPECT_EQ(0, ExternalContent_Poll(&ctx.external));   // again at once
        EXPECT_EQ(EXTERNAL_STARTED, transfer(id).state);
        EXPECT_EQ(0, count_pending(REQUEST_EXTERNAL_END, id));
        EXPECT_FALSE(visited("/zip/a.zip"));
        for (int32_t n : room)
            IdTree_FreeSubtree(&ctx.tree, n);
    }
    for (int i = 0; i < 3; i++)
        (void)ExternalContent_Poll(&ctx.external);
    EXPECT_EQ(EXTERNAL_COMPLETE, transfer(id).state);
    EXPECT_EQ(1, count_pending(REQUEST_EXTERNAL_END, id));
    EXPECT_TRUE(visited("/zip/a.zip"));
    ASSERT_TRUE(run([&] { return !of_kind(REQUEST_EXTERNAL_END).empty(); }));
    EXPECT_EQ(1u, of_kind(REQUEST_EXTERNAL_END).size());
}

// A body cut short (the connection closes before the length the head gave):
// kind 20 still ends the transfer, with the failure on its job for the user
// interface to read, and the URL is not noted as visited.
TEST_F(ExternalContentTest, TransferCutShortIsNotVisited)
{
    std::string root = TestHost_TempDir();
    FILE *f = std::fopen((root + "/cut.zip").c_str(), "wb");
    ASSERT_TRUE(f);
    std::string bytes = ZipBytes(200000);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    LoopbackServer throttled;
    ASSERT_TRUE(LoopbackServer_Start(&throttled, {NetHost_ServerScript("throttled_server.py"), root}));
    ASSERT_EQ(1, ContentRegistry_AddExternal(&ctx.external, MEDIA_ZIP, nullptr, 1, &ctx));
    const std::string url =
        "http://127.0.0.1:" + std::to_string(throttled.port) + "/cut.zip?cut=5000&type=application/zip";
    ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
    bool ended = run([&] { return !of_kind(REQUEST_EXTERNAL_END).empty(); });
    LoopbackServer_Stop(&throttled);
    ASSERT_TRUE(ended);
    ASSERT_EQ(1u, transfers().size());
    ExternalTransfer t = transfer(transfers()[0]);
    EXPECT_EQ(EXTERNAL_COMPLETE, t.state);
    ASSERT_TRUE(t.load && t.load->job);
    EXPECT_TRUE(t.load->job->flags & JOB_FAILED);
    Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
    EXPECT_EQ(0, VisitTable_Find(&ctx.visits, atom) != 0);
    Atom_AddRef(atom, -1);
}

}  // namespace
