// browser_host_test.cpp: the engine host with the stub main frame: memory,
// timers, start and stop, and a page loaded from nginx through the real
// host (Qt timers, socket notifiers, resolver notices), with no polling loop.
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/charset.h"
#include "engine/core/document_frame.h"
#include "engine/core/browser_window.h"
#include "engine/core/background_window.h"
#include "engine/core/engine_interface.h"
#include "engine/core/content_registry.h"
#include "engine/core/frame_load.h"
#include "engine/net/host_net.h"
#include "engine/net/http_cache.h"
#include "engine/net/http_handler.h"
#include "engine/net/pictograms.h"
#include "engine/net/post_body.h"
#include "engine/widgets/widget_system.h"
#include "port/folders.h"
#include "port/host_memory.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_engine.h"
#include "shell/app/browser_pref_host.h"
#include "engine/widgets/file_select.h"
#include "shell/host/field_slots.h"
#include "shell/host/browser_host.h"
#include "shell/host/host_network.h"
#include "shell/host/host_timers.h"
#include "shell/host/page_pane.h"
#include "shell/host/stub_main_frame.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"
#include "support/host_window.h"
#include "support/net_host.h"
#include "support/nginx.h"
#include "support/recording_builder.h"

namespace {

// ---------------------------------------------------------------- memory

TEST(EngineMemory, SizeFromAvailableMemoryAndCap)
{
    // The part kept free is 8,242,880 bytes. 9,437,184 less that leaves 1,194,304, which is under
    // the 20 MB cap and stands as it is; 8 MB (8,388,608) less it would leave 145,728, so the 1 MB
    // floor applies.
    struct Case {
        int64_t available;
        // The cap in KB, rounded to whole megabytes as (kb + 512) / 1024 and then held between 1
        // and 20: 3072 gives 3, 100000 gives 98 and so 20, 0 gives 0 and so 1. The pair 1535 and
        // 1536 stands on either side of a rounding step.
        int tank_kb;
        int64_t size;
    } cases[] = {
        {40 << 20, 3072, 3 << 20},            // the wanted size cut to the cap
        {9437184, 20480, 1194304},            // available less the part kept free
        {8 << 20, 20480, 1 << 20},            // below 1 MB: raised to 1 MB
        {1 << 30, 100000, 20 << 20},          // the cap is 20 MB at most
        {1 << 30, 0, 1 << 20},                // and 1 MB at least
        {1 << 30, 1535, 1 << 20},             // (1535 + 512) / 1024 = 1
        {1 << 30, 1536, 2 << 20},
    };
    // The trace names the available memory, so rows that share 1 << 30 are told apart in a failure
    // by their expected sizes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.available);
        EXPECT_EQ(c.size, EngineMemorySize(c.available, c.tank_kb));
    }
}

// The heap's budget: on a desktop from the machine's memory, which a
// setting may lower (never raise); with the handheld's rules the available
// memory less 3 MB plus the main block, at most 25,600 KB, growing by 64 KB.
TEST(EngineMemory, HeapLimitsFromTheMachineAndTheSettings)
{
    const int64_t MiB = 1 << 20, GiB = (int64_t)1 << 30;
    // Worked rows: 16 GiB / 4 is 4 GiB; 1 GiB / 4 is 256 MiB, raised to 512; a limit of 8 * 1024 *
    // 1024 KB is 8 GiB, above the quarter of 4 GiB, so 1 GiB stays. Handheld with 10 MiB: the main
    // block is 10 MiB - 8,242,880, and adding the 7 MiB left after taking off 3 gives 17 MiB -
    // 8,242,880. With 40 MiB the sum is 40 MiB, cut to 25,600 KB.
    struct Case {
        const char *what;
        int64_t physical, available;
        int limit_kb;
        bool handheld;
        // main_block is both an expected result and the input of the second step. In the row with
        // a 2048 KB limit the 3072 KB tank would give 3 MiB, but the block is cut to the 2 MiB
        // budget, so the budget can hold it.
        int64_t main_block, budget, min_growth;
    } cases[] = {
        {"a quarter of the memory", 16 * GiB, 2 * GiB, 0, false, 3 * MiB, 4 * GiB, HOST_HEAP_GROWTH},
        {"at least 512 MiB", 1 * GiB, 100 * MiB, 0, false, 3 * MiB, 512 * MiB, HOST_HEAP_GROWTH},
        {"unknown memory", 0, 100 * MiB, 0, false, 3 * MiB, 512 * MiB, HOST_HEAP_GROWTH},
        {"a setting lowers it", 16 * GiB, 2 * GiB, 100 * 1024, false, 3 * MiB, 100 * MiB, HOST_HEAP_GROWTH},
        {"but never raises it", 4 * GiB, 2 * GiB, 8 * 1024 * 1024, false, 3 * MiB, 1 * GiB, HOST_HEAP_GROWTH},
        {"a tiny budget holds the main block too", 16 * GiB, 2 * GiB, 2048, false, 2 * MiB, 2 * MiB,
         HOST_HEAP_GROWTH},
        {"handheld: the cap", 16 * GiB, 40 * MiB, 0, true, 3 * MiB, 25600 * 1024, 64 * 1024},
        {"handheld: what is available", 16 * GiB, 10 * MiB, 0, true, 10 * MiB - 8242880, 17 * MiB - 8242880,
         64 * 1024},
        {"handheld: little available", 16 * GiB, 1 * MiB, 0, true, 1 * MiB, 1 * MiB, 64 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EngineMemoryFigures f;
        f.physical = c.physical;
        f.available = c.available;
        f.tank_kb = 3072;
        f.limit_kb = c.limit_kb;
        f.handheld = c.handheld;
        // The handheld's budget and growth step are filled in for the desktop rows too. Those rows
        // expect budgets far above 25,600 KB and HOST_HEAP_GROWTH, which shows that the two
        // figures count only when handheld is set.
        f.budget_kb = 25600;
        f.min_growth_kb = 64;
        f.growth = 1;
        // The main block comes first because the heap limits are worked out from it.
        int64_t main_block = EngineMainBlockSize(f);
        EXPECT_EQ(c.main_block, main_block);
        HeapLimits limits = EngineHeapLimits(f, main_block);
        EXPECT_EQ(c.budget, limits.budget);
        EXPECT_EQ(c.min_growth, limits.min_growth);
        EXPECT_EQ(1, limits.growth_enabled);
    }
}

// Injected memory: a fixed amount available, and commits up to a limit.
int64_t injected_available;
// Zero stands for a machine whose memory cannot be told: fake_physical then answers false.
int64_t injected_physical;
// The largest commit in bytes that fake_reserve grants; one byte more is refused.
int64_t commit_limit;
// The size of each attempt in order, refused ones included, so a test can see the steps down and
// not just the size that was granted.
std::vector<size_t> commits_asked;

bool fake_available(int64_t *bytes)
{
    *bytes = injected_available;
    return true;
}
// Unlike fake_available this one can fail, which is how an unknown amount of physical memory is
// reported.
bool fake_physical(int64_t *bytes)
{
    *bytes = injected_physical;
    return injected_physical > 0;
}
// Stands in for the system's reserve and commit. The attempt is recorded before the limit is
// looked at, so a refusal leaves its trace in commits_asked. Just the commit size counts; the
// reserve size is ignored.
void *fake_reserve(size_t reserve, size_t commit)
{
    commits_asked.push_back(commit);
    if ((int64_t)commit > commit_limit)
        return nullptr;
    (void)reserve;
    // aligned_alloc wants a size that is a multiple of the alignment, so the commit is rounded up
    // to whole 4096-byte units: 1,194,304 becomes 1,196,032.
    return std::aligned_alloc(4096, (commit + 4095) & ~(size_t)4095);
}
// free matches the aligned_alloc of fake_reserve; the two must change together.
void fake_release(void *block, size_t) { std::free(block); }
// The members are filled by position. fake_available and fake_physical have the same type, so
// swapping them would still compile and would give the host the wrong figures.
const HostMemoryOps FakeMemory = {fake_available, fake_reserve, fake_release, fake_physical};

// Puts the injected memory functions in place for one test and takes them out afterwards, since
// they are set for the whole process and not for one host. SetUp clears the list of commits but
// leaves the injected amounts at their last values, so a test has to set the ones it relies on.
class HostMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        BrowserHost_SetMemoryOps(&FakeMemory);
        commits_asked.clear();
        pref.SetDefaults();
    }
    void TearDown() override { BrowserHost_SetMemoryOps(nullptr); }
    CBrowserPref pref;
};

TEST_F(HostMemoryTest, ReserveStepsDownByOneMegabyte)
{
    // A refused commit is tried again one megabyte smaller, down to 1 MB. With a limit of 2 MB and
    // 5 bytes, 3 MB is refused and 2 MB granted; with one byte less than 1 MB, the sizes 3, 2 and
    // 1 MB are refused and the result is 0. The last row shows that a first size need not be a
    // whole megabyte.
    struct Case {
        int64_t available;
        int tank_kb;
        int64_t limit;
        int64_t size;
        std::vector<size_t> asked;
    } cases[] = {
        {40 << 20, 3072, 64 << 20, 3 << 20, {3 << 20}},
        {40 << 20, 3072, (2 << 20) + 5, 2 << 20, {3 << 20, 2 << 20}},
        {40 << 20, 3072, (1 << 20) - 1, 0, {3 << 20, 2 << 20, 1 << 20}},
        {9437184, 20480, 64 << 20, 1194304, {1194304}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        injected_available = c.available;
        commit_limit = c.limit;
        // The expected list belongs to one host, so the attempts of the row before must go.
        commits_asked.clear();
        pref.TankMainTankKB = c.tank_kb;
        CBrowserHost host(Pref_HostPrefs(&pref));
        EXPECT_EQ(c.size, host.ReserveEngineMemory());
        EXPECT_EQ(c.asked, commits_asked);
        host.ReleaseEngineMemory();
        EXPECT_EQ(0, host.EngineMemoryBytes());
    }
}

// Init gives the heap the budget of the machine's memory, or of the
// setting that lowers it, or the handheld's.
TEST_F(HostMemoryTest, InitSetsTheBudgetFromTheMachineAndThePreferences)
{
    // A quarter of 8 GiB gives the 2 GiB of the first row. 65536 KB is 64 MiB, which lowers it in
    // the second. In the third the handheld's cap of 25,600 KB holds: 40 MiB available less 3 MB
    // plus the 3 MB main block is still above it.
    injected_physical = (int64_t)8 << 30;
    injected_available = 40 << 20;
    commit_limit = 64 << 20;
    pref.TankMainTankKB = 3072;
    const struct {
        int limit_kb, handheld;
        int64_t budget, min_growth;
    } cases[] = {
        {0, 0, (int64_t)2 << 30, HOST_HEAP_GROWTH},
        {65536, 0, 64 << 20, HOST_HEAP_GROWTH},
        {65536, 1, 25600 * 1024, 64 * 1024},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.limit_kb + c.handheld);
        pref.EngineMemoryLimitKB = c.limit_kb;
        pref.HandheldMemoryLimit = c.handheld;
        CStubMainFrame frame;
        CBrowserHost host(Pref_HostPrefs(&pref));
        ASSERT_TRUE(host.Init(&frame));
        EXPECT_EQ(3 << 20, host.EngineMemoryBytes());
        // HeapLimit is not a member of the host, so it keeps the figures of the last Init. Each
        // row expects a different budget from the row before, which shows that Init sets it anew.
        EXPECT_EQ(c.budget, HeapLimit.budget);
        EXPECT_EQ(c.min_growth, HeapLimit.min_growth);
        host.Term();
    }
}

TEST_F(HostMemoryTest, InitWithoutOneMegabyteStartsNothing)
{
    injected_available = 40 << 20;
    // One byte short of 1 MB, so even the smallest step is refused and Init has to give up at its
    // memory.
    commit_limit = (1 << 20) - 1;
    CStubMainFrame frame;
    CBrowserHost host(Pref_HostPrefs(&pref));
    EXPECT_FALSE(host.Init(&frame));
    EXPECT_EQ(nullptr, host.Engine());
    // These tables lie outside the host and are filled by a start. Null entries show that the
    // failed Init left neither the socket nor the resolver services in place.
    EXPECT_EQ(nullptr, HostSocketServices.create);
    EXPECT_EQ(nullptr, HostResolverServices.thread_create);
    EXPECT_EQ(0, host.EngineMemoryBytes());
    // Term may follow a failed Init. It must not save stores that were never loaded, since that
    // could write empty data over the user's files; the empty StoreCalls list checks both the
    // loads and the saves.
    host.Term();
    EXPECT_TRUE(host.StoreCalls().empty());
    EXPECT_EQ(0, frame.TimersStarted());
}

// ---------------------------------------------------------------- timers

struct TimerLog {
    // The numbers that the callbacks were given as context, in the order they ran.
    std::vector<int> fired;
    // The id that rearm_once got from inside its callback; 0 means that it has not run or got no
    // timer.
    uint32_t rearmed = 0;
};
TimerLog timer_log;

// The context is a small number carried in the pointer itself and is never dereferenced.
void note_fired(void *context) { timer_log.fired.push_back((int)(intptr_t)context); }
// Sets a new timer while its own callback is still running. The id it gets shows whether its slot
// was already free by then.
void rearm_once(void *context)
{
    note_fired(context);
    timer_log.rearmed = SetHostTimer(nullptr, 0, note_fired, (void *)(intptr_t)77);
}

TEST(HostTimers, TenOneShotSlots)
{
    TestApp();
    CStubMainFrame frame;
    HostTimers_SetFrame(&frame);
    timer_log = TimerLog();
    std::vector<uint32_t> ids;
    // A minute is far longer than the test needs, so none of these fires while the slots are being
    // counted.
    for (int i = 0; i < 10; i++)
        ids.push_back(SetHostTimer(nullptr, 60000, note_fired, (void *)(intptr_t)i));
    EXPECT_EQ((std::vector<uint32_t>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109}), ids);
    // Taken before the eleventh call, to show that a full table is noticed before the frame is
    // asked to start a timer.
    int64_t started = frame.TimersStarted();
    EXPECT_EQ(0u, SetHostTimer(nullptr, 0, note_fired, nullptr));   // the eleventh
    EXPECT_EQ(started, frame.TimersStarted());
    // Ids outside 100 to 109 touch no slot.
    for (uint32_t id : {0u, 99u, 110u, 1000u})
        EXPECT_EQ(1, KillHostTimer(nullptr, id));
    // The kills above answered 1 although they matched no slot, so the return value tells nothing;
    // the unchanged count does.
    EXPECT_EQ(10, HostTimers_Busy());
    for (uint32_t id : ids)
        EXPECT_EQ(1, KillHostTimer(nullptr, id));
    EXPECT_EQ(0, HostTimers_Busy());
    EXPECT_FALSE(frame.TimerActive(100));

    // One-shot; a callback may reuse its own slot.
    EXPECT_EQ(100u, SetHostTimer(nullptr, 0, rearm_once, (void *)(intptr_t)5));
    // Slot 100 is taken by the timer just set, so this one lands in 101.
    EXPECT_EQ(101u, SetHostTimer(nullptr, 1, note_fired, (void *)(intptr_t)6));
    ASSERT_TRUE(RunUntil([] { return timer_log.fired.size() >= 3; }));
    // 100 again means that the slot is freed before its callback is called. Were it held until the
    // callback returned, with 101 busy too, the new timer would have got 102.
    EXPECT_EQ(100u, timer_log.rearmed);
    EXPECT_EQ(0, HostTimers_Busy());
    // Sorted because the order is not fixed: the 1 ms timer may fire before or after the
    // zero-delay one that the callback sets.
    std::vector<int> sorted = timer_log.fired;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<int>{5, 6, 77}), sorted);
    // Nothing fires twice.
    QEventLoop().processEvents();
    EXPECT_EQ(3u, timer_log.fired.size());
    // The frame is a local of this test, so the timers must let go of it before it is destroyed.
    HostTimers_SetFrame(nullptr);
    EXPECT_EQ(0u, SetHostTimer(nullptr, 0, note_fired, nullptr));   // no frame: no timer
    EXPECT_EQ(0, HostTimers_Busy());
}

// ---------------------------------------------------------------- start, run, stop

class BrowserHostTest : public ::testing::Test {
protected:
    // One nginx and one page serve the whole suite. They are static because the framework makes a
    // new fixture object for each test, while the preferences are a plain member and so start
    // afresh each time.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(Nginx_Start(&server));
        std::string page = "<html><head><title>t</title></head><body>";
        // The 4000 lines make the page 66,946 bytes, which is more than 64 KB, so the load is not
        // a matter of one small read.
        for (int i = 0; i < 4000; i++)
            page += "<p>line " + std::to_string(i) + "</p>\n";
        page += "</body></html>\n";
        ASSERT_TRUE(Nginx_WriteFile(&server, "page.html", page));
        file_bytes = page;
    }
    static void TearDownTestSuite() { Nginx_Stop(&server); }
    void SetUp() override
    {
        TestApp();
        pref.SetDefaults();
        pref.TankMainTankKB = 16384;
    }
    static NginxServer server;
    static std::string file_bytes;
    CBrowserPref pref;
};
NginxServer BrowserHostTest::server;
std::string BrowserHostTest::file_bytes;

TEST_F(BrowserHostTest, InitReachesARunningEngineAndTermStopsIt)
{
    // The search definition has to be in the data folder before Init, since the list of engines is
    // checked straight after it.
    QString search = QDir(Port_DataFolder()).filePath("search");
    ASSERT_TRUE(Port_MakeFolder(search));
    QFile definition(QDir(search).filePath("DoruRazarWeb.src"));
    ASSERT_TRUE(definition.open(QIODevice::WriteOnly));
    definition.write("<site name=\"Web\"><action url=\"http://127.0.0.1/\" method=GET><query name=q></site>\n");
    definition.close();
    CStubMainFrame frame;
    // The two percentages differ on purpose: after Init both are expected to be 10, so the second
    // is seen to take the value of the first.
    pref.ScrollMoveAmountPercentage = 10;
    pref.ScrollMoveAmountPercentage2 = 90;
    CBrowserHost host(Pref_HostPrefs(&pref));
    ASSERT_TRUE(host.Init(&frame));
    EngineContext *ctx = host.Engine();
    ASSERT_NE(nullptr, ctx);
    EXPECT_NE(nullptr, ctx->net);
    EXPECT_NE(0, host.Pump()->listener_root);
    // Init leaves the pump suspended; nothing runs until ResumeEngine further down.
    EXPECT_EQ(PUMP_SUSPENDED, host.Pump()->state);
    EXPECT_GT(Url_SchemeId(&ctx->schemes, "mailto:", 7), 0);
    EXPECT_GT(Url_SchemeId(&ctx->schemes, "tel:", 4), 0);
    ASSERT_EQ(1u, host.SearchEngines().size());
    ASSERT_NE(nullptr, host.SearchList());
    EXPECT_EQ(1, host.SearchList()->count);
    EXPECT_EQ(0, host.SearchSlots()[0].index);
    EXPECT_EQ(QString("Web"), host.SearchSlots()[0].name);
    // Removed as soon as it has been checked, so that hosts started later from the same data
    // folder do not find this engine.
    QFile::remove(definition.fileName());
    // The widget system's page display stands on the host's records.
    WidgetSystem *widgets = host.Widgets();
    ASSERT_NE(nullptr, widgets);
    // The arrays must point at the host's own records, not at copies, so addresses are compared
    // here. The display record below holds its own values and is compared by value.
    EXPECT_EQ(&host.HostDisplay(), widgets->host_arrays[0]);
    EXPECT_EQ(&host.HostService(), widgets->host_plugin_arrays[0]);
    EXPECT_EQ(WIDGET_CLASSES, (int)widgets->class_count);
    EXPECT_EQ(host.HostDisplay().screen_width, widgets->displays[0].screen_width);
    EXPECT_GT(widgets->displays[0].screen_width, 0);
    EXPECT_EQ((void *)NewTempFileName, (void *)widgets->plugin_displays[0].new_temp_file_name);
    EXPECT_EQ((void *)FreeTempFileName, (void *)widgets->plugin_displays[0].free_temp_file_name);
    EXPECT_NE(nullptr, widgets->displays[0].draw_text);   // the toolkit's own operation
    // Each UI slot needs both a function and the host as its context, because the slot is called
    // with that context as its first argument.
    for (int i = 0; i < WIDGET_UI_FUNCTIONS; i++) {
        EXPECT_NE(nullptr, widgets->ui[i]);
        EXPECT_EQ(&host, widgets->ui_contexts[i]);
    }
    // Both built-in icons took.
    EXPECT_NE(nullptr, ctx->page_modules.icons[0]);
    EXPECT_NE(nullptr, ctx->page_modules.icons[1]);
    // The POST-resend question is asked.
    EXPECT_EQ((void *)Request_PostResendPost, (void *)ctx->net->pre_request.function);
    EXPECT_EQ(ctx, ctx->net->pre_request.context);
    // Content handed to the user interface, by name: the table's ids are the
    // engine's own.
    ContentHandlerRecord handler;
    for (const char *name : {"text/javascript", "text/css", "image/x-xbitmap", "application/octet-stream",
                             "audio/basic", "audio/midi", "audio/mpeg", "audio/x-aiff", "audio/x-gsm",
                             "audio/x-pn-realaudio", "audio/x-wav", "video/mpeg", "video/quicktime",
                             "video/x-msvideo", "x-world/x-vrml", "application/futuresplash", "application/pdf",
                             "application/zip", "application/x-director", "application/x-shockwave-flash",
                             "application/x-tar", "application/x-gzip", "application/x-pkcs-12"}) {
        SCOPED_TRACE(name);
        // Two steps lead from a name to its handler: the media type table gives the id, then the
        // registry gives the entry for that id. A negative id means that the name is not in the
        // table, and going on with it would check nothing useful.
        int32_t type = MediaTypes_Lookup(&ctx->media_types, name, (int32_t)std::strlen(name), MEDIA_BY_NAME);
        ASSERT_GE(type, 0);
        ASSERT_EQ(1, ContentRegistry_GetHandler(&ctx->registries.content,
                                                ContentRegistry_Lookup(&ctx->registries.content, type), &handler));
        EXPECT_EQ(CONTENT_HANDLER_EXTERNAL, handler.kind);
    }
    // Pages are still shown.
    ASSERT_EQ(1, ContentRegistry_GetHandler(&ctx->registries.content,
                                            ContentRegistry_Lookup(&ctx->registries.content, 10), &handler));
    // The same two tables must leave text/html (id 10) with the engine; had it become external
    // too, pages would be handed out instead of drawn.
    EXPECT_EQ(CONTENT_HANDLER_DISPLAY, handler.kind);
    // The focus records; an index out of range gives record 0. With no tab
    // the scroll step of records 0 and 2 is the preference's.
    const intptr_t step = 10;
    EXPECT_EQ(10, pref.ScrollMoveAmountPercentage);
    EXPECT_EQ(10, pref.ScrollMoveAmountPercentage2);
    // Thirteen words for each record. Words 5 and 6 hold the scroll step: the preference's 10 in
    // records 0 and 2, a fixed 50 in record 1. Word 0 is the running engine's context, so the
    // table can be written only after Init.
    const intptr_t expected[3][13] = {
        {(intptr_t)ctx, 0, 5, 4, 0, step, step, 1, 1, 0, 0, 0, 0},
        {(intptr_t)ctx, 0, 3, 5, 0, 50, 50, 1, 1, 0, 0, 0, 0},
        {(intptr_t)ctx, 0, 1, 4, 0, step, step, 1, 1, 10, 10, 1, 1},
    };
    for (int index : {0, 1, 2, 7, -1}) {
        SCOPED_TRACE(index);
        // 7 and -1 lie outside the three records, so both are compared with row 0.
        int row = index >= 0 && index < 3 ? index : 0;
        EXPECT_EQ(std::vector<intptr_t>(expected[row], expected[row] + 13),
                  std::vector<intptr_t>(host.GetFocusNavRecord(index), host.GetFocusNavRecord(index) + 13));
    }
    QString cache = QDir(Port_DataFolder()).filePath("cache");
    ASSERT_TRUE(Port_MakeFolder(cache));
    EXPECT_EQ(1, host.SetCacheDirectory(cache));
    // The machine's budget, reached in the desktop's arenas.
    int64_t physical = 0;
    ASSERT_TRUE(HostMemory_Physical(&physical));
    // The expected budget is worked out from the memory of the machine that runs the test, so no
    // fixed number stands here. The 0 means that no setting lowers it.
    EXPECT_EQ(HostMemory_HeapBudget(physical, 0), HeapLimit.budget);
    EXPECT_EQ(HOST_HEAP_GROWTH, HeapLimit.min_growth);
    // Waking arms a zero-delay timer on the frame; it fires and the pump steps.
    host.ResumeEngine();
    EXPECT_TRUE(host.Pump()->state & PUMP_ARMED);
    EXPECT_GE(frame.TimersStarted(), 1);
    // The armed bit is cleared once the timer has fired, so waiting for it proves that the wake
    // went through the frame's timer and the Qt event loop.
    ASSERT_TRUE(RunUntil([&] { return !(host.Pump()->state & PUMP_ARMED); }));
    host.SuspendEngine();
    // Suspending must also give up a timer that a pump step may have set, or it would fire into a
    // suspended engine.
    EXPECT_EQ(0, HostTimers_Busy());
    host.Term();
    EXPECT_EQ(nullptr, host.Engine());
    EXPECT_EQ(nullptr, HostSocketServices.create);
    // The list is read after Term so that it holds the loads and the saves. The saves run in the
    // reverse order of the loads: cookies are loaded first and saved last.
    std::vector<std::string> calls(host.StoreCalls().begin(), host.StoreCalls().end());
    EXPECT_EQ((std::vector<std::string>{"LoadCookieFile", "LoadClientCertFile", "LoadVisitFile",
                                        "LoadPasswordFile", "SavePasswordFile", "SaveVisitFile",
                                        "SaveClientCertFile", "SaveCookieFile"}),
              calls);
}

// Pages are compared by digest, so a failed comparison prints two strings of 64 digits and not two
// pages of about 67,000 bytes.
std::string sha256(const std::string &s)
{
    return QCryptographicHash::hash(QByteArray(s.data(), (qsizetype)s.size()), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

TEST_F(BrowserHostTest, WindowLoadsAPageThroughTheRealHost)
{
    CStubMainFrame frame;
    CBrowserHost host(Pref_HostPrefs(&pref));
    ASSERT_TRUE(host.Init(&frame));
    // Passes the frame's wake on to the host. The lambda keeps a reference to the host, and the
    // frame outlives it because it is declared first, so the frame must not wake after the host is
    // gone.
    frame.SetWake([&] { host.WakeEngine(); });
    HostWindow w(&host);
    ASSERT_TRUE(w.Open());
    // By name, so that the resolver thread answers too.
    std::string url = "http://localhost:" + std::to_string(server.port) + "/page.html";
    ASSERT_EQ(1, host.LoadUrl(w.window, QString::fromStdString(url)));
    ASSERT_TRUE(RunUntil([&] { return w.finished > 0; })) << "the load never finished";
    EXPECT_GT(frame.Notifications(), 0);
    EXPECT_EQ(sha256(file_bytes), sha256(w.Shown()));
    // The order matters: the window belongs to the running engine, so it is closed before Term
    // stops that engine.
    w.Close();
    host.Term();
    // Counted after Term, when a connection that the engine had kept open for reuse must be closed
    // as well.
    EXPECT_EQ(0, HostNetwork_OpenSockets());
}

// The host's one load entry answers why a load did not start; an address
// the engine cannot load still reaches the page as an engine error.
TEST_F(BrowserHostTest, StartLoadSaysWhyALoadDidNotStart)
{
    CStubMainFrame frame;
    CBrowserHost host(Pref_HostPrefs(&pref));
    QByteArray page = QByteArray("http://127.0.0.1:") + QByteArray::number(server.port) + "/page.html";
    // The window is null here too, yet the answer is EngineStopped: the engine is checked before
    // the window. After Init the same call answers NoWindow.
    EXPECT_EQ(HostLoadStatus::EngineStopped, host.StartLoad(nullptr, page, nullptr));
    ASSERT_TRUE(host.Init(&frame));
    frame.SetWake([&] { host.WakeEngine(); });
    EXPECT_EQ(HostLoadStatus::NoWindow, host.StartLoad(nullptr, page, nullptr));
    HostWindow w(&host);
    ASSERT_TRUE(w.Open());
    struct Case {
        const char *name;
        QByteArray url;
        HostLoadStatus status;
        bool error_posted;   // the engine reports the address to the page
    } cases[] = {
        {"a scheme without a handler", "qvnone://a.test/", HostLoadStatus::Refused, true},
        {"an address that cannot be read", "http://[::1/", HostLoadStatus::Refused, true},
        {"a served page", page, HostLoadStatus::Started, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, since two rows wait for the same kind of request and the second
        // would otherwise be satisfied by the error of the first.
        w.kinds.clear();
        int finished = w.finished;
        EXPECT_EQ(c.status, host.StartLoad(w.window, c.url, nullptr));
        // StartLoad answers Refused directly, but the engine's report to the page is a separate
        // event, so it is waited for. A load that did start is judged by the rise of the finished
        // count.
        if (c.error_posted)
            EXPECT_TRUE(RunUntil([&] {
                return std::count(w.kinds.begin(), w.kinds.end(), (int32_t)REQUEST_ERROR) > 0;
            })) << "no engine error for the refused address";
        else
            EXPECT_TRUE(RunUntil([&] { return w.finished > finished; })) << "the load never finished";
    }
    // Slot 35 answers the same load as 1 or 0.
    EXPECT_EQ(0, host.LoadUrl(w.window, QStringLiteral("qvnone://b.test/")));
    // Every status has a text of its own to show.
    const HostLoadStatus all[] = {HostLoadStatus::Started, HostLoadStatus::EngineStopped, HostLoadStatus::NoWindow,
                                  HostLoadStatus::AddressTooLong, HostLoadStatus::Refused};
    // A set drops repeats, so two statuses that shared a text would leave fewer than five entries.
    std::set<std::string> texts;
    for (HostLoadStatus status : all)
        texts.insert(HostLoad_Text(status));
    EXPECT_EQ(std::size(all), texts.size());
    w.Close();
    host.Term();
    // Term brings back the answer from before Init, so a host that was stopped can still be asked.
    EXPECT_EQ(HostLoadStatus::EngineStopped, host.StartLoad(nullptr, page, nullptr));
}

// With a proxy in the preferences the page comes through it.
TEST_F(BrowserHostTest, PageThroughTheProxyOfThePreferences)
{
    LoopbackServer proxy;
    ASSERT_TRUE(LoopbackServer_Start(&proxy, {NetHost_ServerScript("connect_proxy.py")}));
    // Filling in the preferences is not enough: ApplyProxySettings below hands them to the engine,
    // and it needs the running engine that Init makes.
    pref.UseProxy = 1;
    pref.ProxyHost = QStringLiteral("127.0.0.1");
    pref.ProxyPort = proxy.port;
    CStubMainFrame frame;
    CBrowserHost host(Pref_HostPrefs(&pref));
    ASSERT_TRUE(host.Init(&frame));
    frame.SetWake([&] { host.WakeEngine(); });
    ApplyProxySettings(pref, Pref_EngineCalls(host.Engine()));
    HostWindow w(&host);
    ASSERT_TRUE(w.Open());
    std::string url = "http://localhost:" + std::to_string(server.port) + "/page.html";
    ASSERT_EQ(1, host.LoadUrl(w.window, QString::fromStdString(url)));
    ASSERT_TRUE(RunUntil([&] { return w.finished > 0; })) << "the load never finished";
    EXPECT_EQ(sha256(file_bytes), sha256(w.Shown()));
    std::vector<std::string> log = LoopbackServer_Ask(&proxy, "log");
    // The proxy's own log is the proof, since the page would look the same if it had come
    // directly. Exactly one line is expected, with the full address as a proxy receives it.
    EXPECT_EQ((std::vector<std::string>{"forward GET " + url}), log);
    w.Close();
    host.Term();
    LoopbackServer_Stop(&proxy);
}

// A pict: address gives its built-in pictogram, a PNG image.
TEST_F(BrowserHostTest, PictAddressGivesItsPictogram)
{
    CStubMainFrame frame;
    CBrowserHost host(Pref_HostPrefs(&pref));
    ASSERT_TRUE(host.Init(&frame));
    frame.SetWake([&] { host.WakeEngine(); });
    HostWindow w(&host);
    ASSERT_TRUE(w.Open(true));
    const PictogramRow *row = Pict_Row(0);
    ASSERT_NE(nullptr, row);
    ASSERT_EQ(1, host.LoadUrl(w.window, QString("pict:///") + Pict_Name(row)));
    ASSERT_TRUE(RunUntil([&] { return w.finished > 0; })) << "the load never finished";
    std::string shown = w.Shown();
    // The bytes must match the built-in image exactly; decoding it afterwards shows that they are
    // a real picture, since an image that fails to decode has the size 0 by 0.
    EXPECT_EQ(std::string((const char *)Pict_Image(row), row->image_size), shown);
    QImage image = QImage::fromData(QByteArray(shown.data(), (qsizetype)shown.size()), "PNG");
    EXPECT_EQ(QSize(12, 12), image.size());
    w.Close();
    host.Term();
}

// The engine-only operations on a window that showed two pages.
TEST_F(BrowserHostTest, OperationsOnALoadedWindow)
{
    ASSERT_TRUE(Nginx_WriteFile(&server, "second.html", "<html><body>second</body></html>\n"));
    CStubMainFrame frame;
    CBrowserHost host(Pref_HostPrefs(&pref));
    ASSERT_TRUE(host.Init(&frame));
    frame.SetWake([&] { host.WakeEngine(); });
    EngineContext *ctx = host.Engine();
    HostWindow w(&host);
    ASSERT_TRUE(w.Open());
    std::string base = "http://127.0.0.1:" + std::to_string(server.port) + "/";
    for (const char *name : {"page.html", "second.html"}) {
        // The count before each load is the mark to wait past, because finished keeps rising over
        // the life of the window.
        int before = w.finished;
        ASSERT_EQ(1, host.LoadUrl(w.window, QString::fromStdString(base + name)));
        ASSERT_TRUE(RunUntil([&] { return w.finished > before; })) << name;
    }
    DocumentFrame *top = w.window->top_frame;
    EXPECT_EQ(10, host.GetContentType(top));   // text/html
    // The second page is 33 bytes long, its final line break included.
    EXPECT_EQ(33, host.GetContentLength(top));
    // Two pages were shown and the window stands on the second: there is an entry one step back
    // and none ahead.
    EXPECT_EQ(1, host.HistoryEntryAt(w.window, -1));
    EXPECT_EQ(0, host.HistoryEntryAt(w.window, 1));
    // Back: the first page is shown again, and the second is ahead.
    int before = w.finished;
    // The 0 is also what a null window gets further down, so it does not tell whether the move
    // happened. The wait and the page shown do.
    EXPECT_EQ(0, host.GoHistory(w.window, -1));
    ASSERT_TRUE(RunUntil([&] { return w.finished > before; }));
    EXPECT_EQ(sha256(file_bytes), sha256(w.Shown()));
    EXPECT_EQ(1, host.HistoryEntryAt(w.window, 1));
    EXPECT_EQ(0, host.HistoryEntryAt(w.window, -1));
    // Each flag trims its own side.
    host.TrimHistory(w.window, 1, 0);
    EXPECT_EQ(1, host.HistoryEntryAt(w.window, 1));
    host.TrimHistory(w.window, 0, 1);
    EXPECT_EQ(0, host.HistoryEntryAt(w.window, 1));
    // Settings through the apply slot.
    host.SetCacheMode(nullptr, 3);
    EXPECT_EQ(3, ctx->settings[SET_CACHE_MODE].number);
    EXPECT_EQ(0, host.SetUserAgentText(QStringLiteral("QVTest/1.0 (\u00e9)")));
    ASSERT_NE(nullptr, ctx->user_agent);
    // The text reaches the engine as UTF-8: the single character U+00E9 becomes the two bytes C3
    // A9.
    EXPECT_STREQ("QVTest/1.0 (\xc3\xa9)", ctx->user_agent);
    // Without a disk level, clearing the disk cache only forgets the aliases.
    Atom a = Atom_Intern("http://a.test/", 14, 0), b = Atom_Intern("http://b.test/", 14, 0);
    ASSERT_NE(0, CacheAlias_Set(&ctx->net->cache.aliases, a, b));
    // Gives back the references that the two Atom_Intern calls gave to the test.
    Atom_AddRef(a, -1);
    Atom_AddRef(b, -1);
    // A precondition of the check below: with a disk level, clearing would have files to deal with
    // as well.
    ASSERT_EQ(0, ctx->net->cache.disk.max_entries);
    host.ClearEngineCache(0, 1);
    EXPECT_EQ(0, ctx->net->cache.aliases.entries.count);
    // A null window, frame or list does nothing.
    EXPECT_EQ(0, host.ReloadWindow(nullptr, 0));
    EXPECT_EQ(0, host.LoadUrl(nullptr, "http://127.0.0.1/"));
    EXPECT_EQ(0, host.BlankWindow(nullptr));
    EXPECT_EQ(0, host.RedisplayWindow(nullptr, 0));
    EXPECT_EQ(0, host.GoHistory(nullptr, -1));
    EXPECT_EQ(0, host.HistoryEntryAt(nullptr, -1));
    EXPECT_EQ(nullptr, host.GetActiveFrame(nullptr));
    EXPECT_EQ(nullptr, host.GetSecurityInfo(nullptr));
    EXPECT_EQ(-1, host.GetContentType(nullptr));
    EXPECT_EQ(-1, host.GetFrameCharset(nullptr));
    EXPECT_EQ(0, host.GetContentLength(nullptr));
    EXPECT_EQ(0, host.ScrollFrameBy(nullptr, 0, 10));
    host.StopWindow(nullptr);
    host.TrimHistory(nullptr, 1, 1);
    host.ScrollFrameTo(nullptr, 0, 0);
    host.RedisplayWithCharset(nullptr, 1, 0);
    // Stopping a window keeps its page.
    host.StopWindow(w.window);
    // The same frame object has served both pages and the step back; stopping neither replaces it
    // nor drops its document.
    EXPECT_EQ(top, w.window->top_frame);
    EXPECT_NE(nullptr, top->document_load);
    w.Close();
    host.Term();
    // After the stop every slot does nothing.
    EXPECT_EQ(0, host.SetCacheDirectory(QDir::tempPath()));
    EXPECT_EQ(nullptr, host.Engine());
}

// The view scale: the preference's step times the pane's client height over
// the page view's height, in focus records 0 and 2 and both preferences.
TEST_F(BrowserHostTest, ViewScaleFollowsTheActivePane)
{
    // The step is percentage * pane height / view height in integers: 10 * 300 / 200 is 15, and 10
    // * 320 / 300 is 10.67, cut to 10. Without an attached frame the pane's height divides itself,
    // so 37 stays 37. A height of 0 on either side keeps the old value, which also avoids a
    // division by zero.
    struct Case {
        const char *name;
        int pane_height;      // -1: no active tab
        int view_height;      // -1: the pane has no attached frame
        int percentage, expected;
    } cases[] = {
        {"no tab keeps the value", -1, -1, 37, 37},
        {"no frame: the client height divides", 300, -1, 37, 37},
        {"attached frame's view divides", 300, 200, 10, 15},
        {"integer division", 320, 300, 10, 10},
        {"view of no height keeps the value", 300, 0, 25, 25},
        {"pane of no height keeps the value", 0, -1, 25, 25},
    };
    CStubMainFrame frame;
    CBrowserHost host(Pref_HostPrefs(&pref));
    ASSERT_TRUE(host.Init(&frame));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CPane pane(&frame);
        auto top = std::make_unique<DocumentFrame>();
        auto window = std::make_unique<BrowserWindow>();
        top->viewport.flags = VP_ACTIVE | VP_HBAR_SHOWN;
        top->viewport.view_height = c.view_height;
        window->top_frame = c.view_height >= 0 ? top.get() : nullptr;
        // -1 only marks the row without a tab, so the pane gets height 0 there and is not made
        // active below.
        pane.resize(200, std::max(c.pane_height, 0));
        frame.SetActivePane(c.pane_height >= 0 ? &pane : nullptr);
        frame.SetActiveEngineWindow(c.pane_height >= 0 ? window.get() : nullptr);
        pref.ScrollMoveAmountPercentage = c.percentage;
        // Set to a value that no row expects, so the second preference is seen to follow the first
        // even in the rows that keep their value.
        pref.ScrollMoveAmountPercentage2 = 90;
        // A copy of record 1 from before the update, because its fixed step must not follow the
        // pane.
        std::vector<intptr_t> middle(host.GetFocusNavRecord(1), host.GetFocusNavRecord(1) + FOCUS_NAV_WORDS);
        host.UpdateViewScale();
        EXPECT_EQ(c.expected, pref.ScrollMoveAmountPercentage);
        EXPECT_EQ(c.expected, pref.ScrollMoveAmountPercentage2);
        for (int record : {0, 2}) {
            const intptr_t *words = host.GetFocusNavRecord(record);
            // Words 5 to 8: the two scroll steps and the two words after them, which must still be
            // 1.
            EXPECT_EQ((std::vector<intptr_t>{c.expected, c.expected, 1, 1}),
                      std::vector<intptr_t>(words + 5, words + 9))
                << "record " << record;
        }
        EXPECT_EQ(middle, std::vector<intptr_t>(host.GetFocusNavRecord(1), host.GetFocusNavRecord(1) + FOCUS_NAV_WORDS));
        // The pane and the window are locals of this round, so the frame must drop its pointers
        // before they are destroyed.
        frame.SetActivePane(nullptr);
        frame.SetActiveEngineWindow(nullptr);
    }
    host.Term();
}

// After a memory shortage passed through (report bit 4) the active tab's
// page is blanked, which gives back the engine's reserve once.
TEST_F(BrowserHostTest, MemoryReportBlanksTheActiveTab)
{
    // The first row has an active tab but not the report bit that matters, the second has the bit
    // but no active tab; both leave the reserve, so a later blank answers 1. The last row shows
    // that other bits set beside it do no harm.
    struct Case {
        uint32_t bits;
        bool active;
        int blank_after;   // what a later blank answers: 0 when the reserve went
    } cases[] = {
        {PUMP_REPORT_1 | PUMP_REPORT_2, true, 1},
        {PUMP_REPORT_0, false, 1},
        {PUMP_REPORT_0, true, 0},
        {PUMP_REPORTS, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        // A new host for each row, since the reserve is given back once and a used one would
        // answer 0 whatever the row does.
        CStubMainFrame frame;
        CBrowserHost host(Pref_HostPrefs(&pref));
        ASSERT_TRUE(host.Init(&frame));
        HostWindow w(&host);
        ASSERT_TRUE(w.Open());
        frame.SetActiveEngineWindow(c.active ? w.window : nullptr);
        ASSERT_NE(nullptr, host.Pump()->on_idle_report);
        // The callback is called directly, without a real shortage. It is given the window in each
        // row, also when no tab is active; the second row still expects no blanking, so the
        // frame's active tab decides and not this argument.
        host.Pump()->on_idle_report(host.Pump(), c.bits, w.window);
        EXPECT_EQ(c.blank_after, host.BlankWindow(w.window));
        w.Close();
        host.Term();
    }
}

// A POST sent again (a reload) asks the user once (kind 6); no keeps it
// from the server, yes lets it go.
TEST_F(BrowserHostTest, ResentPostAsksOnce)
{
    for (int yes : {0, 1}) {
        SCOPED_TRACE(yes);
        CStubMainFrame frame;
        CBrowserHost host(Pref_HostPrefs(&pref));
        ASSERT_TRUE(host.Init(&frame));
        frame.SetWake([&] { host.WakeEngine(); });
        HostWindow w(&host);
        std::vector<std::string> resent;
        // Just records the question and leaves the answer untouched, so that the box of the sink
        // frame below decides.
        w.extra = [&](EngineRequest *r, RequestAnswer *answer) {
            if (r->kind != REQUEST_RESEND_POST)
                return;
            // The address is taken with its length from the atom, so the copy does not depend on a
            // closing zero.
            const char *url = (const char *)Atom_Text(Request_PostArgs(r)->url);
            resent.push_back(std::string(url, (size_t)Atom_Length(Request_PostArgs(r)->url)));
            EXPECT_NE(nullptr, Request_PostArgs(r)->body);   // the body goes with the question
        };
        // The sink asks the frame; its box answers.
        CRecordingSinkFrame sink_frame;
        sink_frame.answer_box = [&](const ShownBox &) { return yes ? BOX_IDYES : BOX_IDNO; };
        host.SetSinkFrame(&sink_frame);
        ASSERT_TRUE(w.Open());
        std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/page.html";
        LoadRequest request;
        // Mind the two conventions here: creating the request and setting its body answer 0 for
        // success, while Frame_RequestLoad and Engine_Reload answer 1.
        ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &host.Engine()->loader, 0, METHOD_POST, nullptr, nullptr,
                                                  url.data(), (int32_t)url.size(), CHARSET_UTF8, nullptr));
        // The body has to be in the request before the load is asked for; it is also what the
        // resend question is later expected to carry.
        request.body = PostBody_Create(POST_BODY_RAW, POST_KIND_URLENCODED);
        ASSERT_NE(nullptr, request.body);
        ASSERT_EQ(0, PostBody_SetRaw(request.body, "a=1", 3));
        ASSERT_EQ(1, Frame_RequestLoad(w.window->top_frame, nullptr, &request, 0, nullptr));
        // The load has been asked for by now, so the test releases what its own request record
        // holds.
        Loader_ReleaseRequest(&request);
        ASSERT_TRUE(RunUntil([&] { return w.finished > 0; })) << "the POST never finished";
        EXPECT_EQ(0, w.Count(REQUEST_RESEND_POST));   // a first POST goes without a question
        int before = w.finished;
        ASSERT_EQ(1, Engine_Reload(host.Engine(), w.window, RELOAD_NORMAL));
        // The finished count rises for both answers, so it shows that the reload ended but not
        // how. The number of documents below tells the two apart.
        ASSERT_TRUE(RunUntil([&] { return w.finished > before; })) << "the reload never ended";
        // One entry with the POST's address: the question is asked once for the reload, not again
        // on the way.
        EXPECT_EQ(std::vector<std::string>{url}, resent);
        // No: the page stays as it was; yes: the answer is shown anew.
        EXPECT_EQ(yes ? 2u : 1u, w.recorder.documents.size());
        w.Close();
        host.Term();
    }
}

// The widget system's UI slots reach the editor of the widget's pane, and
// do nothing without one (the drop slot still answers 1).
struct RecordingEditor : CFieldEditor {
    std::vector<std::string> calls;
    WidgetHandle editing = nullptr;
    // The methods answer with different numbers, so a result shows which one a slot reached and
    // that its answer was passed back unchanged.
    int StartFieldEdit(WidgetHandle) override { calls.push_back("start"); return 11; }
    int EndFieldEdit(WidgetHandle) override { calls.push_back("end"); return 12; }
    int ChooseFileForField(WidgetHandle) override { calls.push_back("file"); return 13; }
    // Leaves no entry in calls, so being asked for the current widget does not count as an edit
    // being dropped.
    WidgetHandle CurrentEditWidget(WidgetHandle) override { return editing; }
    void DropEdit(WidgetHandle) override { calls.push_back("drop"); }
    HandleString FileNameForDisplay(WidgetHandle, HandleString path) override
    {
        calls.push_back("name");
        return path ? (HandleString)&editing : nullptr;   // any distinct handle
    }
    int EditingState(WidgetHandle widget) override
    {
        // Slot 5 passes null on when editing ends, so the two words keep the start and the end
        // apart.
        calls.push_back(widget ? "editing" : "ended");
        return 16;
    }
};
RecordingEditor *pane_editor;
WidgetHandle edited_widget;
// Just one widget has an editor; for others the finder answers null, as it would for a pane
// without one.
CFieldEditor *find_editor(WidgetHandle widget) { return widget == edited_widget ? pane_editor : nullptr; }

TEST(FieldSlots, RouteToThePaneEditor)
{
    WidgetSystem system;
    // Zeroed first, so a slot that FieldSlots_Fill leaves out would be null and not a stray value.
    std::memset(&system, 0, sizeof system);
    // Only its address matters: it is the context that each slot must carry.
    int host_word = 0;
    FieldSlots_Fill(&system, &host_word);
    RecordingEditor editor;
    pane_editor = &editor;
    edited_widget = (WidgetHandle)&editor.calls;   // any distinct handle
    WidgetHandle other = (WidgetHandle)&editor.editing;
    FieldSlots_SetFinder(find_editor);
    // The rows depend on their order. The first sends the end of editing before an editor is known
    // and gets 0. The row with "editing" makes the editor known, and the last row reaches it with
    // null although calls for the other widget came between. Slot 3 answers 1 in both rows but
    // drops nothing, since editor.editing is still null.
    struct Case {
        int slot;
        WidgetHandle widget;
        int result;
        const char *call;   // null: none
    } cases[] = {
        // The end of editing (null) reaches the editor last told of a
        // start, none before it.
        {5, nullptr, 0, nullptr},
        {0, edited_widget, 11, "start"}, {1, edited_widget, 12, "end"},   {2, edited_widget, 13, "file"},
        {3, edited_widget, 1, nullptr},  {5, edited_widget, 16, "editing"},
        {6, edited_widget, 0, nullptr},  {0, other, 0, nullptr},          {3, other, 1, nullptr},
        {5, other, 0, nullptr},          {5, nullptr, 16, "ended"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slot);
        editor.calls.clear();
        EXPECT_EQ(&host_word, system.ui_contexts[c.slot]);
        EXPECT_EQ(c.result, system.ui[c.slot](system.ui_contexts[c.slot], c.widget));
        EXPECT_EQ(c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}, editor.calls);
    }
    // Slot 4 reads the file select and the path from its query and puts
    // the editor's answer into it; without an editor the answer is 0.
    struct PathCase {
        WidgetHandle widget;
        HandleString path;
        int result;
        HandleString text;
        const char *call;
    } path_cases[] = {
        {edited_widget, (HandleString)&host_word, 1, (HandleString)&editor.editing, "name"},
        {edited_widget, nullptr, 0, nullptr, "name"},
        {other, (HandleString)&host_word, 0, nullptr, nullptr},
    };
    for (const PathCase &c : path_cases) {
        editor.calls.clear();
        // The last member starts as a handle that no row expects, so the rows that expect null
        // show that the slot writes its answer even when there is none.
        PathTextQuery query = {c.widget, c.path, (HandleString)&other};
        EXPECT_EQ(c.result, system.ui[4](&host_word, &query));
        EXPECT_EQ(c.text, query.text);
        EXPECT_EQ(c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}, editor.calls);
    }
    EXPECT_EQ(0, system.ui[4](&host_word, nullptr));
    // Only the widget being edited drops its edit.
    editor.calls.clear();
    // Now the editor names this widget as the one being edited, so the same slot 3 call that did
    // nothing in the table drops the edit.
    editor.editing = edited_widget;
    EXPECT_EQ(1, system.ui[3](&host_word, edited_widget));
    EXPECT_EQ(std::vector<std::string>{"drop"}, editor.calls);
    // Without a finder no editor can be reached, not even for the widget that had one. It also
    // keeps later calls from using the local editor after this test.
    FieldSlots_SetFinder(nullptr);
    editor.calls.clear();
    EXPECT_EQ(0, system.ui[0](&host_word, edited_widget));
    EXPECT_EQ(1, system.ui[3](&host_word, edited_widget));
    EXPECT_TRUE(editor.calls.empty());
}

TEST(SubstituteCharacter, Table)
{
    // The replacement depends on the code and the charset together. In Shift-JIS 149, 183 and 8226
    // give the same two bytes. Codes 128 to 159 can stand as the single byte of the same value
    // (150 is 0x96), and 127 just below gives nothing. 160 becomes a space in Windows-1252 but has
    // no replacement in Shift-JIS or Big5.
    struct Case {
        int32_t code, charset;
        const char *bytes;   // null: no replacement
        int32_t length;
    } cases[] = {
        {149, CHARSET_SHIFT_JIS, "\x81\x45", 2}, {183, CHARSET_SHIFT_JIS, "\x81\x45", 2},
        {8226, CHARSET_SHIFT_JIS, "\x81\x45", 2}, {169, CHARSET_SHIFT_JIS, "(c)", 3},
        {174, CHARSET_SHIFT_JIS, "(R)", 3},         {160, CHARSET_WINDOWS_1252, " ", 1},
        {150, CHARSET_BIG5, "\x96", 1},             {128, CHARSET_ISO_8859_1, "\x80", 1},
        {159, 129, "\x9f", 1},                      {150, CHARSET_WINDOWS_1252, "\x96", 1},
        {169, CHARSET_WINDOWS_1252, nullptr, 0},     {160, CHARSET_SHIFT_JIS, nullptr, 0},
        {160, CHARSET_BIG5, nullptr, 0},             {127, CHARSET_ISO_8859_1, nullptr, 0},
        {150, CHARSET_UTF8, nullptr, 0},             {149, CHARSET_EUC_JP, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " in " + std::to_string(c.charset));
        const char *text = nullptr;
        int32_t length = -1;
        int r = SubstituteCharacter(c.code, c.charset, &text, &length);
        EXPECT_EQ(c.bytes ? 1 : 0, r);
        // The text is read only when a replacement was both expected and given; otherwise the
        // pointer may still be null.
        if (c.bytes && r) {
            EXPECT_EQ(std::string(c.bytes, (size_t)c.length), std::string(text, (size_t)length));
        }
    }
}

std::vector<std::string> cruise_calls;
// The first member is the context handed back to the callback, here the list to write to. The
// lambda captures nothing, which lets it serve as a plain function pointer.
const AutoCruiseOps RecordingCruise = {
    &cruise_calls,
    [](void *c, const QString &program, const QString &argument) {
        ((std::vector<std::string> *)c)->push_back("schedule " + program.toStdString() + " " + argument.toStdString());
    },
};

TEST_F(BrowserHostTest, StopSchedulesTheLauncherBesideTheProgram)
{
    BrowserHost_SetAutoCruise(&RecordingCruise);
    // /proc/self/exe links to the running test program, so the launcher is expected in that
    // program's folder, whatever the working directory is.
    std::string program = QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath().toStdString() + "/QVLauncher";
    cruise_calls.clear();
    {
        // The host lives in a block of its own, so its destructor has run before the list is
        // checked; a second schedule from there would show up as an extra entry.
        CStubMainFrame frame;
        CBrowserHost host(Pref_HostPrefs(&pref));
        ASSERT_TRUE(host.Init(&frame));
        host.Term();
    }
    EXPECT_EQ(std::vector<std::string>{"schedule " + program + " AppRunAtTime"}, cruise_calls);
    // Nothing is scheduled after a failed start.
    cruise_calls.clear();
    BrowserHost_SetMemoryOps(&FakeMemory);
    injected_available = 40 << 20;
    // With a limit of 0 no commit is granted, so Init fails and Term runs on a host that never
    // started.
    commit_limit = 0;
    {
        CStubMainFrame frame;
        CBrowserHost host(Pref_HostPrefs(&pref));
        EXPECT_FALSE(host.Init(&frame));
        host.Term();
    }
    // Both settings hold for the whole process and this fixture has no TearDown, so the test puts
    // them back itself.
    BrowserHost_SetMemoryOps(nullptr);
    BrowserHost_SetAutoCruise(nullptr);
    EXPECT_TRUE(cruise_calls.empty());
}

TEST_F(BrowserHostTest, TempFilesArePrivateAndUnguessable)
{
    CStubMainFrame frame;
    CBrowserHost host(Pref_HostPrefs(&pref));
    ASSERT_TRUE(host.Init(&frame));
    QString folder = QDir(Port_DataFolder()).filePath("temp");
    // A folder left open to others is closed again.
    ASSERT_TRUE(Port_MakeFolder(folder));
    // Opened to everyone first, so that the mode 0700 found below must come from NewTempFileName
    // and not from the way the folder was made.
    ASSERT_EQ(0, chmod(folder.toLocal8Bit().constData(), 0777));
    char *a = NewTempFileName();
    char *b = NewTempFileName();
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_STRNE(a, b);
    struct stat st;
    // lstat does not follow links, so the folder and the files are checked themselves and not what
    // a link might point to.
    ASSERT_EQ(0, lstat(folder.toLocal8Bit().constData(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    for (const char *name : {a, b}) {
        // The name comes with an empty file that already exists, readable and writable by its
        // owner alone, so the name is taken from the moment it is returned.
        ASSERT_EQ(0, lstat(name, &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 0777);
        EXPECT_EQ(0, st.st_size);
        // The name ends in eight decimal digits, a hyphen and sixteen hexadecimal digits.
        EXPECT_TRUE(QRegularExpression("/ra3za[0-9]{8}-[0-9a-f]{16}$").match(name).hasMatch()) << name;
        // The file is deleted while the name is still allocated; FreeTempFileName below takes the
        // names back, and accepts null.
        unlink(name);
    }
    FreeTempFileName(a);
    FreeTempFileName(b);
    FreeTempFileName(nullptr);
    // A folder that is a link to elsewhere is not used.
    QDir(folder).removeRecursively();
    ASSERT_EQ(0, symlink("/tmp", folder.toLocal8Bit().constData()));
    EXPECT_EQ(nullptr, NewTempFileName());
    // unlink removes the link and leaves its target alone, so the next test can have a real folder
    // here again.
    unlink(folder.toLocal8Bit().constData());
    host.Term();
}

TEST_F(BrowserHostTest, HeapUsageLineOnlyWhenSwitchedOn)
{
    QString path = QDir(Port_DataFolder()).filePath(CheckpointFileName());
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        // A file left from an earlier run would make the check for its existence meaningless.
        QFile::remove(path);
        pref.EnableHeapUsage = on;
        CStubMainFrame frame;
        CBrowserHost host(Pref_HostPrefs(&pref));
        ASSERT_TRUE(host.Init(&frame));
        host.ResumeEngine();
        host.WakeEngine();
        Engine_Wake(host.Engine(), nullptr);   // the engine's own wake goes through the host
        // Three wakes came in a row; the wait ends once the armed timer has fired, so the pump has
        // had its step before Term.
        ASSERT_TRUE(RunUntil([&] { return !(host.Pump()->state & PUMP_ARMED); }));
        host.Term();
        EXPECT_EQ(on, QFile::exists(path));
        if (on) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            QStringList lines = QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
            // Without this an empty file would pass, since the loop below would check no line.
            ASSERT_FALSE(lines.isEmpty());
            // The \1 asks for the same number on both sides of the slash: 12-HEAPUSAGE-345/345
            // matches, 12-HEAPUSAGE-345/346 does not.
            for (const QString &line : lines)
                EXPECT_TRUE(QRegularExpression("^[0-9]+-HEAPUSAGE-([0-9]+)/\\1$").match(line).hasMatch())
                    << line.toStdString();
        }
    }
    pref.EnableHeapUsage = 0;
}

}  // namespace
