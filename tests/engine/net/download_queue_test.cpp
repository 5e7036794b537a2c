// Downloads end to end: the queue against nginx (ranges answered 206, with
// an ETag), python's http.server (ranges ignored, 200) and a raw server
// that closes mid-body; the files compared by sha256sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/net/download_queue.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/recording_builder.h"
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

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// nginx: /slow/ sends the first 1000 bytes at once and the rest at one
// byte a second unless the request asks for a range.
const char *kServerText = R"(
    location /slow/ { limit_rate_after 1000; if ($http_range = "") { limit_rate 1; } }
)";

const size_t kBig = 3 << 20;

// What the user interface does when told of a change.
struct Driver {
    DownloadQueue *queue = nullptr;
    std::vector<std::string> notices;
    bool write = true;              // write the data when told of it
    int64_t pause_after = -1;       // pause once this many bytes were received
    bool paused = false;
    std::string late_file;          // set the file only after the first data
    int64_t total_at_headers = -2;  // the total the last headers notice saw
};

Driver *DriverOf(DownloadQueue *queue, int32_t listener)
{
    DownloadListener record;
    return DownloadQueue_GetListener(queue, listener, &record) ? (Driver *)record.context : nullptr;
}

void OnHeaders(DownloadQueue *q, int32_t l, int32_t entry)
{
    DownloadEntry e;
    ASSERT_TRUE(Download_Get(q, entry, &e));
    DriverOf(q, l)->notices.push_back("headers");
    DriverOf(q, l)->total_at_headers = e.total;
}
void OnType(DownloadQueue *q, int32_t l, int32_t) { DriverOf(q, l)->notices.push_back("type"); }
void OnFinished(DownloadQueue *q, int32_t l, int32_t) { DriverOf(q, l)->notices.push_back("finished"); }
void OnData(DownloadQueue *q, int32_t l, int32_t entry)
{
    Driver *d = DriverOf(q, l);
    d->notices.push_back("data");
    if (!d->late_file.empty()) {
        // The data stay with the load while no file is set.
        EXPECT_EQ(0, Download_WriteData(q, entry));
        EXPECT_EQ(0, Download_SetFile(q, entry, d->late_file.c_str()));
        d->late_file.clear();
    }
    if (d->write)
        Download_WriteData(q, entry);
    DownloadEntry e;
    if (d->pause_after >= 0 && !d->paused && Download_Get(q, entry, &e) && e.received >= d->pause_after) {
        d->paused = true;
        EXPECT_EQ(0, Download_Pause(q, entry));
    }
}

int32_t one_byte_write(void *ctx, HostFile file, const void *bytes, int32_t count)
{
    return HostFileServices.write(ctx, file, bytes, count > 0 ? 1 : count);
}

std::vector<std::string> PythonLog;

class DownloadQueueTest : public NginxFetchTest {
protected:
    static LoopbackServer python_server, raw_server;
    static std::string source, small, data_dir;

    static void SetUpTestSuite()
    {
        source = RandomBytes(kBig, 7);
        small = RandomBytes(100000, 8);
        StartServer(kServerText, {{"big.bin", source}, {"slow/big.bin", source}, {"small.bin", small},
                                  {"a.zip", small}});
        data_dir = TestHost_TempDir() + "/download_python";
        std::string cmd = "mkdir -p '" + data_dir + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
        std::ofstream(data_dir + "/big.bin", std::ios::binary) << source;
        std::ofstream(data_dir + "/raw.bin", std::ios::binary) << small;
        ASSERT_TRUE(LoopbackServer_Start(&python_server,
                                         {NetHost_ServerScript("stalling_static_server.py"), data_dir}));
        ASSERT_TRUE(LoopbackServer_Start(&raw_server,
                                         {NetHost_ServerScript("range_server.py"), data_dir + "/raw.bin"}));
    }
    static void TearDownTestSuite()
    {
        LoopbackServer_Stop(&python_server);
        LoopbackServer_Stop(&raw_server);
        StopServer();
    }
    TestHostOptions Options() override
    {
        TestHostOptions options;
        options.main_block = 32 << 20;
        return options;
    }
    void SetUp() override
    {
        NginxFetchTest::SetUp();
        ASSERT_EQ(0, DownloadQueue_Init(&queue, &engine.ctx.loader));
        DownloadListener record{};
        record.kind = DOWNLOAD_LISTENER_DEFAULT;
        record.media_type = -1;
        record.on_headers = OnHeaders;
        record.on_type = OnType;
        record.on_data = OnData;
        record.on_finished = OnFinished;
        record.context = &driver;
        listener = DownloadQueue_AddListener(&queue, &record);
        ASSERT_NE(0, listener);
        driver.queue = &queue;
    }
    void TearDown() override
    {
        EXPECT_TRUE(DownloadQueue_Check(&queue));
        DownloadQueue_Term(&queue);
        NginxFetchTest::TearDown();
    }
    int32_t Add(const std::string &url)
    {
        Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        int32_t id = Download_Add(&queue, atom, nullptr);
        Atom_AddRef(atom, -1);
        return id;
    }
    DownloadEntry Entry(int32_t id)
    {
        DownloadEntry e{};
        EXPECT_TRUE(Download_Get(&queue, id, &e));
        return e;
    }
    // Sets the entry waiting and runs the queue until it stops.
    bool RunToStop(int32_t id)
    {
        Download_SetState(&queue, id, DOWNLOAD_WAITING);
        return FetchEngine_Run(&engine, [&] {
            DownloadQueue_Schedule(&queue);
            EXPECT_TRUE(DownloadQueue_Check(&queue));
            uint32_t state = Entry(id).state & DOWNLOAD_STATE_MASK;
            return state == DOWNLOAD_STOPPED || state == DOWNLOAD_PAUSED && !Entry(id).load;
        }, 60000);
    }
    std::string OutPath(const std::string &name) { return TestHost_TempDir() + "/" + name; }

    DownloadQueue queue;
    Driver driver;
    int32_t listener = 0;
};
LoopbackServer DownloadQueueTest::python_server, DownloadQueueTest::raw_server;
std::string DownloadQueueTest::source, DownloadQueueTest::small, DownloadQueueTest::data_dir;

struct DownloadCase {
    const char *name;
    int server;             // 0 nginx, 1 python http.server, 2 the raw server
    const char *path;
    int64_t pause_after;    // -1 never: else pause, then resume
    bool late_file;
    bool one_byte_writes;
    bool complete;          // the outcome
    const char *expected;   // "big", "small" or "" (no comparison)
};

const DownloadCase kCases[] = {
    {"whole from nginx", 0, "/big.bin", -1, false, false, true, "big"},
    {"pause and resume on nginx", 0, "/slow/big.bin", 1, false, false, true, "big"},
    {"resume answered 200 by http.server", 1, "/big.bin?stall=1000", 1000, false, false, true, "big"},
    {"file set after the first data", 0, "/big.bin", -1, true, false, true, "big"},
    {"one byte per write", 0, "/small.bin", -1, false, true, true, "small"},
    {"connection closed mid-body", 2, "/file?cut=5000", -1, false, false, false, ""},
};

TEST_F(DownloadQueueTest, DownloadsAgainstRealServers)
{
    for (const DownloadCase &c : kCases) {
        SCOPED_TRACE(c.name);
        driver = Driver{};
        driver.queue = &queue;
        driver.pause_after = c.pause_after;
        int port = c.server == 0 ? server.port : c.server == 1 ? python_server.port : raw_server.port;
        std::string url = "http://127.0.0.1:" + std::to_string(port) + c.path;
        std::string out = OutPath(std::string("out-") + std::to_string(&c - kCases));
        if (c.one_byte_writes)
            queue.files.write = one_byte_write;
        size_t log_before = Nginx_Log(&server).size();
        int32_t id = Add(url);
        ASSERT_NE(0, id);
        ASSERT_EQ(0, Download_SetListener(&queue, id, listener));
        if (c.late_file)
            driver.late_file = out;
        else
            ASSERT_EQ(0, Download_SetFile(&queue, id, out.c_str()));
        ASSERT_TRUE(RunToStop(id));
        if (c.pause_after >= 0) {
            DownloadEntry paused = Entry(id);
            ASSERT_EQ(DOWNLOAD_STOPPED, paused.state & DOWNLOAD_STATE_MASK) << std::hex << paused.state;
            ASSERT_GT(paused.written, 0);
            ASSERT_LT(paused.written, (int64_t)kBig);
            if (c.server == 1)
                EXPECT_EQ(1000, paused.written);
            std::string etag;
            if (paused.validators[0]) {
                etag.assign((const char *)Heap_Lock(paused.validators[0]), HStr_Length(paused.validators[0]));
                Heap_Unlock(paused.validators[0]);
            }
            driver.pause_after = -1;
            ASSERT_TRUE(RunToStop(id));
            if (c.server == 0) {
                std::vector<NginxRequest> log = Nginx_Log(&server);
                ASSERT_GE(log.size(), log_before + 2);
                EXPECT_EQ("bytes=" + std::to_string(paused.written) + "-", log.back().range);
                EXPECT_FALSE(etag.empty());
                EXPECT_EQ(etag, log.back().if_range);
                EXPECT_EQ(206, log.back().status);
            }
        }
        DownloadEntry e = Entry(id);
        queue.files.write = HostFileServices.write;
        EXPECT_EQ(c.complete, (e.state & DOWNLOAD_COMPLETE) != 0) << std::hex << e.state;
        EXPECT_EQ(!c.complete, (e.state & DOWNLOAD_FAILED) != 0) << std::hex << e.state;
        EXPECT_EQ(-1, e.file);
        if (*c.expected) {
            const std::string &want = std::string(c.expected) == "big" ? source : small;
            EXPECT_EQ((int64_t)want.size(), e.total);
            EXPECT_EQ((int64_t)want.size(), driver.total_at_headers);
            EXPECT_EQ((int64_t)want.size(), e.written);
            EXPECT_EQ(Sha256Hex(want), Sha256OfFile(out));
        }
        EXPECT_EQ("headers", driver.notices.empty() ? "" : driver.notices.front());
        EXPECT_EQ("finished", driver.notices.empty() ? "" : driver.notices.back());
        EXPECT_EQ(0, Download_Remove(&queue, id));
        DownloadQueue_Schedule(&queue);
        EXPECT_FALSE(Download_Get(&queue, id, &e));
    }
}

TEST_F(DownloadQueueTest, ListenersByTypeBeforeExtension)
{
    DownloadListener gzip{};
    gzip.kind = DOWNLOAD_LISTENER_BY_TYPE;
    gzip.media_type = MEDIA_GZIP;
    gzip.extensions = "gz gzip,tgz ipk";
    DownloadListener zip{};
    zip.kind = DOWNLOAD_LISTENER_BY_TYPE;
    zip.media_type = MEDIA_ZIP;
    zip.extensions = "zip";
    int32_t gzip_id = DownloadQueue_AddListener(&queue, &gzip);
    int32_t zip_id = DownloadQueue_AddListener(&queue, &zip);
    ASSERT_NE(0, gzip_id);
    ASSERT_NE(0, zip_id);
    std::string too_long(DOWNLOAD_EXTENSIONS_MAX + 1, 'x');
    DownloadListener bad = zip;
    bad.extensions = too_long.c_str();
    EXPECT_EQ(0, DownloadQueue_AddListener(&queue, &bad));
    struct Row {
        int32_t kind, type;
        const char *url;
        int32_t expected;
    } rows[] = {
        {1, MEDIA_GZIP, "http://h/x.zip", gzip_id},        // the type before the extension
        {1, MEDIA_ZIP, "http://h/x.tgz", zip_id},
        {1, 999, "http://h/dir/a.TGZ", gzip_id},           // unbound type: the extension, any case
        {1, -1, "http://h/a.gz.zip?x=1.gz#y.gz", zip_id},  // the last dot of the path
        {1, -1, "http://h/a.gzip", gzip_id},
        {1, -1, "http://h/a.ipk", gzip_id},
        {1, -1, "http://h/noextension", 0},
        {1, -1, "http://h.gz/", 0},                        // a dot of the host is no extension
        {1, DOWNLOAD_TYPE_NEVER, "http://h/a.tar", 0},
        {0, MEDIA_ZIP, "http://h/a.zip", listener},        // the default listener matches every URL
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(r.expected, DownloadQueue_FindListener(&queue, r.kind, r.type, r.url, (int32_t)strlen(r.url)));
    }
}

TEST_F(DownloadQueueTest, OneEntryPerUrlAndRemovedEntriesFreed)
{
    int32_t a = Add(Url("/big.bin"));
    EXPECT_EQ(a, Add(Url("/big.bin")));
    EXPECT_EQ(a, Add(Url("/big.bin#part")));
    int32_t b = Add(Url("/small.bin"));
    EXPECT_NE(a, b);
    std::string small_url = Url("/small.bin");
    Atom atom = Atom_Intern(small_url.data(), (int32_t)small_url.size(), 0);
    EXPECT_EQ(b, Download_FindByUrl(&queue, atom));
    Atom_AddRef(atom, -1);
    EXPECT_EQ(ST_INVALID, Download_Pause(&queue, a));   // stopped: nothing to pause
    // A running download removed: its load is stopped, the next pass frees it.
    ASSERT_EQ(0, Download_SetFile(&queue, a, OutPath("removed").c_str()));
    Download_SetState(&queue, a, DOWNLOAD_WAITING);
    DownloadQueue_Schedule(&queue);
    DownloadEntry e = Entry(a);
    ASSERT_EQ(DOWNLOAD_RUNNING, e.state & DOWNLOAD_STATE_MASK);
    LoadJob *job = e.load->job;
    job->holders++;   // keep the job to look at it after the entry goes
    EXPECT_EQ(0, Download_Remove(&queue, a));
    EXPECT_TRUE(Download_Get(&queue, a, &e));
    EXPECT_EQ(DOWNLOAD_REMOVED, e.state & DOWNLOAD_STATE_MASK);
    EXPECT_EQ(0, queue.running);
    DownloadQueue_Schedule(&queue);
    EXPECT_FALSE(Download_Get(&queue, a, &e));
    EXPECT_TRUE(job->flags & JOB_CANCELLED);
    LoadJob_Release(job, 0);
    EXPECT_TRUE(Download_Get(&queue, b, &e));
}

TEST_F(DownloadQueueTest, RunningLimitHoldsTheSecondEntry)
{
    queue.running_limit = 1;
    int32_t first = Add(Url("/slow/big.bin"));
    int32_t second = Add(Url("/small.bin"));
    ASSERT_EQ(0, Download_SetFile(&queue, first, OutPath("limit-1").c_str()));
    ASSERT_EQ(0, Download_SetFile(&queue, second, OutPath("limit-2").c_str()));
    ASSERT_EQ(0, Download_SetListener(&queue, first, listener));
    ASSERT_EQ(0, Download_SetListener(&queue, second, listener));
    Download_SetState(&queue, first, DOWNLOAD_WAITING);
    Download_SetState(&queue, second, DOWNLOAD_WAITING);
    // Until the first has its first thousand bytes, the second waits.
    ASSERT_TRUE(FetchEngine_Run(&engine, [&] {
        DownloadQueue_Schedule(&queue);
        EXPECT_EQ(DOWNLOAD_WAITING, Entry(second).state & DOWNLOAD_STATE_MASK);
        return Entry(first).received >= 1000;
    }, 30000));
    EXPECT_EQ(1, queue.running);
    EXPECT_EQ(1, queue.waiting);
    EXPECT_EQ(0, Download_Pause(&queue, first));
    ASSERT_TRUE(FetchEngine_Run(&engine, [&] {
        DownloadQueue_Schedule(&queue);
        return (Entry(second).state & DOWNLOAD_STATE_MASK) == DOWNLOAD_STOPPED;
    }, 30000));
    EXPECT_TRUE(Entry(second).state & DOWNLOAD_COMPLETE);
    EXPECT_EQ(Sha256Hex(small), Sha256OfFile(OutPath("limit-2")));
}

TEST_F(DownloadQueueTest, ResumeRefusedWhenTheFileSizeDiffers)
{
    int32_t id = Add(Url("/slow/big.bin"));
    std::string out = OutPath("resize");
    ASSERT_EQ(0, Download_SetFile(&queue, id, out.c_str()));
    ASSERT_EQ(0, Download_SetListener(&queue, id, listener));
    driver.pause_after = 1;
    ASSERT_TRUE(RunToStop(id));
    DownloadEntry e = Entry(id);
    ASSERT_GT(e.written, 0);
    EXPECT_EQ(e.written, (int64_t)ReadFile(out).size());
    std::ofstream(out, std::ios::binary | std::ios::app) << "x";   // one byte more than written
    size_t requests = Nginx_Log(&server).size();
    Download_SetState(&queue, id, DOWNLOAD_WAITING);
    EXPECT_EQ(ST_INVALID, Download_Start(&queue, id));
    DownloadQueue_Schedule(&queue);
    e = Entry(id);
    EXPECT_EQ(DOWNLOAD_STOPPED, e.state & DOWNLOAD_STATE_MASK);
    EXPECT_TRUE(e.state & DOWNLOAD_FAILED);
    EXPECT_EQ(nullptr, e.load);
    EXPECT_EQ(requests, Nginx_Log(&server).size());   // nothing was asked of the server
}

TEST_F(DownloadQueueTest, LoadTakenOverWithTheDataReceived)
{
    LoadHandle *handle = FetchEngine_Submit(&engine, Url("/a.zip"));
    ASSERT_NE(nullptr, handle);
    ASSERT_TRUE(FetchEngine_Run(&engine, [&] { return LoadHandle_GetReceivedLength(handle) > 0; }, 30000));
    int32_t id = Download_AddFromLoad(&queue, handle);
    ASSERT_NE(0, id);
    EXPECT_EQ(id, Download_AddFromLoad(&queue, handle));   // the same URL: the running entry
    LoadHandle_Release(handle);
    EXPECT_EQ(DOWNLOAD_RUNNING, Entry(id).state & DOWNLOAD_STATE_MASK);
    ASSERT_EQ(0, Download_SetListener(&queue, id, listener));
    std::string out = OutPath("taken.zip");
    ASSERT_EQ(0, Download_SetFile(&queue, id, out.c_str()));
    ASSERT_TRUE(FetchEngine_Run(&engine, [&] {
        DownloadQueue_Schedule(&queue);
        return (Entry(id).state & DOWNLOAD_STATE_MASK) == DOWNLOAD_STOPPED;
    }, 30000));
    EXPECT_TRUE(Entry(id).state & DOWNLOAD_COMPLETE);
    EXPECT_EQ(Sha256Hex(small), Sha256OfFile(out));
}

// qvfetch --download: the notices as lines; a pause and resume on nginx
// asks for the rest; two downloads under a running limit of 1 run one
// after the other; a missing file gives status 1.
TEST_F(DownloadQueueTest, QvfetchDownloadPrintsNotices)
{
    std::string tool = TestPaths_Tools() + "/qvfetch";
    std::string out1 = OutPath("qv1"), out2 = OutPath("qv2"), lines = OutPath("qv.txt");
    size_t log_before = Nginx_Log(&server).size();
    std::string command = tool + " --download " + Url("/slow/big.bin") + " " + out1 + " --download " +
                          Url("/small.bin") + " " + out2 + " --pause-after 1 --limit 1 > " + lines;
    int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << ReadFile(lines);
    EXPECT_EQ(Sha256Hex(source), Sha256OfFile(out1));
    EXPECT_EQ(Sha256Hex(small), Sha256OfFile(out2));
    std::istringstream text(ReadFile(lines));
    std::vector<std::string> order;   // the lines other than data, without their entry ids
    for (std::string line; std::getline(text, line);) {
        std::string word = line.substr(0, line.find(' '));
        if (word != "data" && word != "type")
            order.push_back(word);
    }
    // The big file is stopped by the pause after its first bytes and
    // resumed; the small one too, unless it arrived whole before the pause
    // (on a quiet machine). Each resumed download asks again and has new
    // headers.
    const std::string printed = ReadFile(lines);
    size_t stopped = 0;
    for (size_t at = 0; (at = printed.find(" stopped written=", at)) != std::string::npos; at++)
        stopped++;
    long resumed = std::count(order.begin(), order.end(), "resumed");
    EXPECT_GE(resumed, 1) << ReadFile(lines);
    EXPECT_EQ((long)stopped, resumed) << ReadFile(lines);
    EXPECT_EQ(2 + resumed, std::count(order.begin(), order.end(), "headers")) << ReadFile(lines);
    EXPECT_EQ("headers", order.front());
    EXPECT_NE(std::string::npos, ReadFile(lines).find("complete written=" + std::to_string(kBig)));
    std::vector<NginxRequest> log = Nginx_Log(&server);
    bool ranged = false;
    for (size_t i = log_before; i < log.size(); i++)
        ranged |= log[i].uri == "/slow/big.bin" && log[i].range.rfind("bytes=", 0) == 0 && log[i].status == 206;
    EXPECT_TRUE(ranged);

    command = tool + " --download " + Url("/missing.bin") + " " + out1 + " > " + lines;
    status = system(command.c_str());
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, ReadFile(lines).find("failed written=0")) << ReadFile(lines);
    EXPECT_EQ("", ReadFile(out1));   // the error page is not written
}

// StopAll: running loads stopped, files closed, every entry gone, both
// counters 0, and every listener told.
int stops = 0;
void OnStop(DownloadQueue *, int32_t) { stops++; }

TEST_F(DownloadQueueTest, StopAllResetsEverything)
{
    DownloadListener record{};
    record.kind = DOWNLOAD_LISTENER_BY_TYPE;
    record.media_type = 5;
    record.on_stop = OnStop;
    ASSERT_NE(0, DownloadQueue_AddListener(&queue, &record));
    int32_t running = Add(Url("/slow/big.bin"));
    int32_t waiting = Add(Url("/small.bin"));
    ASSERT_EQ(0, Download_SetFile(&queue, running, OutPath("stop-1").c_str()));
    queue.running_limit = 1;
    Download_SetState(&queue, running, DOWNLOAD_WAITING);
    Download_SetState(&queue, waiting, DOWNLOAD_WAITING);
    DownloadQueue_Schedule(&queue);
    DownloadEntry e = Entry(running);
    ASSERT_EQ(DOWNLOAD_RUNNING, e.state & DOWNLOAD_STATE_MASK);
    ASSERT_NE(-1, e.file);
    LoadJob *job = e.load->job;
    job->holders++;
    stops = 0;
    DownloadQueue_StopAll(&queue);
    EXPECT_EQ(1, stops);
    EXPECT_EQ(0, queue.running);
    EXPECT_EQ(0, queue.waiting);
    EXPECT_FALSE(Download_Get(&queue, running, &e));
    EXPECT_FALSE(Download_Get(&queue, waiting, &e));
    EXPECT_TRUE(job->flags & JOB_CANCELLED);
    LoadJob_Release(job, 0);
    EXPECT_TRUE(DownloadQueue_Check(&queue));
}

}  // namespace
