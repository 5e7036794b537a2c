// plugin_instances_test.cpp: plug-in instances and streams with a real
// plug-in library (tests/plugins/qvtestplugin, loaded through the test
// loader): the start question, the call sequence a stream gives, as-file
// streams on a private file, paused and failed writes, a source that ends
// early, two instances of one library, timers, the choice by extension or
// content type, and the host functions the library calls back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_settings.h"
#include "engine/core/engine_request.h"
#include "engine/core/request_queue.h"
#include "engine/core/display_record.h"
#include "engine/layout/layout_build.h"
#include "engine/viewer/plugin_instances.h"
#include "engine/viewer/viewer.h"
#include "support/core_host.h"
#include "support/net_host.h"
#include "support/plugin_loader.h"

#include "plugin_test_files.h"

namespace {

// A source the test feeds: bytes arrive, then it completes, fails or stops.
struct MemorySource {
    std::string type;          // "" until the headers are there
    // Holds the whole body so far, not the latest piece: a test grows it by assigning a longer
    // prefix, so bytes already delivered keep their offsets.
    std::string bytes;
    // Moved by the tests to COMPLETE or FAILED between runs of a stream, and by Stop to STOPPED.
    int32_t state = PLUGIN_SOURCE_LOADING;
    // The length reported as "end" in the library's NewStream line; a test that leaves it 0
    // expects end=0 there.
    int64_t expected = 0;
    int stops = 0;
    // Null stands for "no headers yet"; a stream whose instance still lacks a plug-in waits on it.
    static const char *Type(void *c) { auto *m = (MemorySource *)c; return m->type.empty() ? nullptr : m->type.c_str(); }
    // The pointer goes into bytes, so it is good only until a test assigns bytes again; the tests
    // do that between runs, not during one.
    static const uint8_t *Data(void *c, int64_t *n)
    {
        auto *m = (MemorySource *)c;
        *n = (int64_t)m->bytes.size();
        return (const uint8_t *)m->bytes.data();
    }
    static int32_t State(void *c) { return ((MemorySource *)c)->state; }
    static int64_t Expected(void *c) { return ((MemorySource *)c)->expected; }
    // Counts its calls so that a test can tell one stop from two, and leaves the state at STOPPED.
    static void Stop(void *c)
    {
        auto *m = (MemorySource *)c;
        m->stops++;
        m->state = PLUGIN_SOURCE_STOPPED;
    }
    // Hands out this object as the callbacks' context without passing ownership, so the
    // MemorySource has to outlive the stream's use of it.
    PluginStreamSource Source() { return {this, Type, Data, nullptr, State, Expected, Stop}; }
};

// Bytes that show a misplaced piece. The i / 251 term breaks the 256-byte period of i * 131: byte
// 0 is 0 and byte 256 is 1, where the product alone would give 0 for both.
std::string Pattern(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 131 + i / 251);
    return s;
}

// Temporary files as the host makes them: a private file in a 0700 folder.
std::string temp_folder;
// The display hook takes no context, which is why the folder is a global that SetUp fills in.
char *new_temp_name() { return PluginTest_NewTempName(temp_folder, "plug"); }

// Views the tests' display makes: counted.
int views_made, views_destroyed;
// Fills in the window handle that the record must bring back and returns a different non-null view
// each time: the count goes up first, so the first view is 0x1001.
DisplayView create_view(DisplayView, int32_t, int32_t, DocumentFrame *, int32_t, void *record)
{
    views_made++;
    ((PluginWindowRecord *)record)->handle = (void *)0x51;
    return (DisplayView)(intptr_t)(0x1000 + views_made);
}
void destroy_view(DisplayView) { views_destroyed++; }

// What a plug-in's URL requests hand to the page side.
std::vector<std::string> submitted;
// What record_submit returns to the host for a request; SetUp sets it back to no error for each
// test.
int16_t submit_answer = NPERR_NO_ERROR;
int16_t record_submit(PluginRegistry *, PluginInstance *, const PluginUrlRequest *q)
{
    std::string line = std::string(q->post ? "POST " : "GET ") + q->url + " target=" + (q->target ? q->target : "-");
    // Names and values are read by their lengths, not up to a zero byte.
    for (int32_t h = 0; h < q->header_count; h++)
        line += " [" + std::string(q->header_names[h], (size_t)q->header_name_lengths[h]) + ":" +
                std::string(q->header_values[h], (size_t)q->header_value_lengths[h]) + "]";
    if (q->body)
        line += " body=" + std::string(q->body, (size_t)q->body_length);
    line += q->notify ? " notify" : "";
    submitted.push_back(line);
    return submit_answer;
}

// Runs plug-in instances against the real test library with a fake display and a recorded submit
// hook. A test makes an instance with Make, lets it start with Answer, feeds a stream through Run,
// and then compares the log the library wrote of the calls it got. SetUp and TearDown replace and
// restore process-wide state (the environment, the submit hook, the counters), so the tests do not
// see each other's leftovers.
class PluginInstanceTest : public CoreTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        // Time moves only when a test advances it, so timer deadlines can be compared exactly.
        o.frozen_ticks = true;
        return o;
    }
    void SetUp() override
    {
        CoreTest::SetUp();
        NetHost_Start();   // the host's file services
        dir = TestHost_TempDir() + "/plugins";
        mkdir(dir.c_str(), 0700);
        temp_folder = dir + "/temp";
        mkdir(temp_folder.c_str(), 0700);
        log = dir + "/calls.log";
        // The library writes its call log to this path, and its data files next to it under the
        // same name with an ending. It is set before an instance can load the library.
        setenv("QV_PLUGIN_LOG", log.c_str(), 1);
        unlink(log.c_str());
        // The member has no initializer, so it is emptied before the hooks are set; those not
        // named below then hold no stray values.
        display = PluginDisplayRecord{};
        display.create_plugin_view = create_view;
        display.destroy_plugin_view = destroy_view;
        display.new_temp_file_name = new_temp_name;
        display.free_temp_file_name = PluginTest_FreeTempName;
        // These globals outlive a fixture, so each test has to start them afresh.
        views_made = views_destroyed = 0;
        submitted.clear();
        submit_answer = NPERR_NO_ERROR;
        // The hook table is shared by the whole process; the old entry is kept for TearDown to put
        // back.
        saved_submit = PluginHost_UrlHooks.submit;
        PluginHost_UrlHooks.submit = record_submit;
        r = ctx.plugins;
        ASSERT_NE(nullptr, r);
        r->display = &display;
        PluginLoader_ResetCounts();
        // Types, extensions and descriptions are lists split by "|", here with two entries each.
        ASSERT_EQ(1, PluginLoader_Register(r, PluginLoader_TestPluginPath(), "Quorvel Test",
                                           "application/x-qvtest|application/x-qvtest2", "qvt|qvt2", "T|T2"));
        test_plugin = Plugin_FindByName(r, "Quorvel Test", 12);
        // 0 means no plug-in, the same value an instance has while none is chosen.
        ASSERT_NE(0, test_plugin);
    }
    void TearDown() override
    {
        // Comes first because closing instances still calls the library and the display, which
        // need the log path, the hooks and the display record to be in place.
        Plugin_DestroyAllInstances(r);
        PluginHost_UrlHooks.submit = saved_submit;
        NetHost_Stop();
        unsetenv("QV_PLUGIN_LOG");
        CoreTest::TearDown();
    }
    // An instance of the attributes (name, value), PARAMs after the separator.
    PluginInstance *Make(const std::vector<std::pair<std::string, std::string>> &attrs, const char *url,
                         int32_t *result = nullptr)
    {
        // The 120 and 80 come back as the size in the library's SetWindow line.
        PluginArgs args = PluginTest_Args(attrs, 120, 80);
        Atom atom = url ? Atom_Intern(url, (int32_t)strlen(url), 0) : nullptr;
        PluginInstance *i = nullptr;
        // No frame is given, so these instances belong to no document, and
        // Plugin_DestroyFrameInstances with a null frame finds them.
        int32_t rc = Plugin_CreateInstance(r, nullptr, nullptr, &args, atom, &i);
        // Gives back the reference Atom_Intern returned; an instance that needs the address must
        // hold its own by now.
        if (atom)
            Atom_AddRef(atom, -1);
        // The library's New is called only once the start question is answered, so by then the
        // instance must not need this local list.
        PluginArgs_Free(&args);
        if (result)
            *result = rc;
        EXPECT_EQ(1, Plugin_CheckRegistry(r));
        return i;
    }
    // Answers every queued start question; kinds answered, in order.
    std::vector<int32_t> Answer(int yes)
    {
        std::vector<int32_t> kinds;
        // Taking until the queue is empty also covers requests that completing an earlier one
        // adds.
        while (EngineRequest *q = Request_Take(&ctx)) {
            kinds.push_back(q->kind);
            RequestAnswer a = {};
            // The default goes in first, so requests of other kinds get the engine's own answer
            // and only the start question is overridden.
            Request_DefaultAnswer(&a, q);
            if (q->kind == REQUEST_PLUGIN_START)
                a.answer = yes;
            (void)Request_Complete(&ctx, q, &a);
        }
        return kinds;
    }
    // Runs the stream until it waits or ends (bounded).
    void Run(PluginStream *s)
    {
        // A result of 0 means there is more to do at once. The limit of 100 keeps a stream that
        // never settles from hanging the test.
        for (int n = 0; n < 100 && Plugin_RunStream(s) == 0; n++) {
        }
        EXPECT_EQ(1, Plugin_CheckRegistry(r));
    }
    std::vector<std::string> Log() { return Lines(ReadFile(log)); }
    // The log from the first line starting with `from`.
    std::vector<std::string> LogFrom(const std::string &from)
    {
        std::vector<std::string> all = Log(), out;
        bool on = false;
        for (auto &l : all) {
            // Once a line matches, on stays set and all later lines are kept, so a comparison also
            // catches unexpected calls at the end.
            on = on || l.rfind(from, 0) == 0;
            if (on)
                out.push_back(l);
        }
        return out;
    }

    PluginRegistry *r = nullptr;
    // The registry's number for the test library, compared with an instance's plugin to see which
    // was chosen.
    int32_t test_plugin = 0;
    decltype(PluginUrlHooks::submit) saved_submit = nullptr;
    // The registry points at this member, so it has to last until TearDown has closed the
    // instances.
    PluginDisplayRecord display;
    std::string dir, log;
};

TEST_F(PluginInstanceTest, AStreamGivesTheCallsInOrder)
{
    PluginInstance *i = Make({{"type", "application/x-qvtest"}, {"writeready", "1000"}}, "http://h/a.bin");
    ASSERT_NE(nullptr, i);
    // The question is queued but nothing has started: the instance waits for Answer before the
    // library is called.
    EXPECT_EQ((uint32_t)PLUGIN_INST_ASKED, i->flags & (PLUGIN_INST_ASKED | PLUGIN_INST_STARTED));
    EXPECT_EQ(std::vector<int32_t>{REQUEST_PLUGIN_START}, Answer(1));
    ASSERT_TRUE(i->flags & PLUGIN_INST_STARTED);
    MemorySource m;
    m.type = "application/x-qvtest";
    m.expected = 2500;
    std::string body = Pattern(2500);
    PluginStreamSource src = m.Source();
    // The 1 asks for a URLNotify at the end, and the pointer value 5 is handed back in it as
    // data=5.
    PluginStream *s = Plugin_OpenStream(i, "http://h/a.bin", &src, 1, (void *)5);
    ASSERT_NE(nullptr, s);
    m.bytes = body.substr(0, 1700);
    Run(s);
    // All 1700 bytes are taken, but the source is still loading, so the stream stays open for
    // more.
    EXPECT_EQ(STREAM_DELIVERING, s->state);
    m.bytes = body;
    m.state = PLUGIN_SOURCE_COMPLETE;
    Run(s);
    EXPECT_EQ(STREAM_DESTROYED, s->state);
    // The write ready of 1000 caps each write: 1700 bytes go as 1000 and 700, and the 800 that
    // arrive later fit in one. argc=2 counts the two attributes given to Make.
    std::vector<std::string> want = {
        "GetEntryPoints", "Initialize size=" + std::to_string(sizeof(NPNetscapeFuncs)) + " version=9",
        "New type=application/x-qvtest mode=1 argc=2", "SetWindow w=120 h=80",
        "NewStream type=application/x-qvtest url=http://h/a.bin end=2500",
        "WriteReady=1000", "Write offset=0 len=1000", "WriteReady=1000", "Write offset=1000 len=700",
        "WriteReady=1000", "Write offset=1700 len=800", "DestroyStream reason=0",
        "URLNotify url=http://h/a.bin reason=0 data=5",
    };
    EXPECT_EQ(want, Log());
    // Compares what the library received byte for byte, so a wrong piece at the right offset shows
    // too.
    EXPECT_EQ(body, ReadFile(log + ".data"));
    EXPECT_EQ(1, views_made);
    Plugin_RunTimers(r);   // ended streams are released on the next pass
    EXPECT_EQ(nullptr, i->streams);
}

TEST_F(PluginInstanceTest, AsFileOnlyGivesOnePrivateFileThatGoesAfterwards)
{
    // Stream type 4 is NPAPI's as-file-only mode, in which the body comes as a file and not
    // through writes.
    PluginInstance *i = Make({{"type", "application/x-qvtest"}, {"stype", "4"}}, "http://h/f.qvt");
    Answer(1);
    MemorySource m;
    m.type = "application/x-qvtest";
    // Larger than the 65536 bytes the library offers to take by default, so the file cannot depend
    // on a body that fits in one piece.
    std::string body = Pattern(70000);
    m.bytes = body;
    m.state = PLUGIN_SOURCE_COMPLETE;
    PluginStreamSource src = m.Source();
    PluginStream *s = Plugin_OpenStream(i, "http://h/f.qvt", &src, 0, nullptr);
    Run(s);
    std::vector<std::string> want = {"NewStream type=application/x-qvtest url=http://h/f.qvt end=0",
                                     "StreamAsFile mode=0600 size=70000", "DestroyStream reason=0"};
    // The exact match also shows that there was no WriteReady or Write, and no URLNotify, since
    // the stream was opened without asking for one.
    EXPECT_EQ(want, LogFrom("NewStream"));
    EXPECT_EQ(body, ReadFile(log + ".asfile"));
    std::string name = ReadFile(log + ".asfile.name");
    // rfind from position 0 is a prefix test: the file must lie in the folder the display hook
    // names.
    ASSERT_EQ(0u, name.rfind(temp_folder, 0)) << name;
    EXPECT_NE(0, access(name.c_str(), F_OK));   // deleted after stream as file
}

TEST_F(PluginInstanceTest, AZeroWriteReadyPausesANegativeWriteEnds)
{
    // The library answers its first two WriteReady calls with 0 and fails its second Write; with
    // 100 bytes a write, that failure comes at offset 100.
    PluginInstance *i = Make({{"type", "application/x-qvtest"}, {"pause", "2"}, {"writefail", "2"},
                              {"writeready", "100"}},
                             "http://h/p");
    Answer(1);
    MemorySource m;
    m.type = "application/x-qvtest";
    m.bytes = Pattern(500);
    PluginStreamSource src = m.Source();
    PluginStream *s = Plugin_OpenStream(i, "http://h/p", &src, 1, nullptr);
    // A write ready of 0 gives PLUGIN_IDLE, not 0, so the caller tries again on a later pass and
    // does not spin.
    EXPECT_EQ(PLUGIN_IDLE, Plugin_RunStream(s));   // new stream, then a write ready of 0
    EXPECT_EQ(0, s->delivered);
    EXPECT_EQ(PLUGIN_IDLE, Plugin_RunStream(s));   // still 0
    EXPECT_EQ(0, s->delivered);
    Run(s);                                         // 100 taken, then the write fails
    // After the failed write the other 300 bytes are not offered; the stream ends at once with
    // reason 1, though its source was still loading.
    std::vector<std::string> want = {"NewStream type=application/x-qvtest url=http://h/p end=0",
                                     "WriteReady=0", "WriteReady=0", "WriteReady=100",
                                     "Write offset=0 len=100", "WriteReady=100",
                                     "Write offset=100 len=100 -> -1", "DestroyStream reason=1",
                                     "URLNotify url=http://h/p reason=1 data=0"};
    EXPECT_EQ(want, LogFrom("NewStream"));
    EXPECT_EQ(1, m.stops);   // the load is stopped
}

TEST_F(PluginInstanceTest, ASourceThatFailsMidBodyIsReportedOnceWithItsReason)
{
    PluginInstance *i = Make({{"type", "application/x-qvtest"}}, "http://h/cut");
    Answer(1);
    MemorySource m;
    m.type = "application/x-qvtest";
    m.expected = 1000;
    PluginStreamSource src = m.Source();
    PluginStream *s = Plugin_OpenStream(i, "http://h/cut", &src, 1, (void *)3);
    m.bytes = Pattern(400);
    Run(s);
    // The first run has used up the 400 bytes and waits; the second sees the failure and ends the
    // stream, well short of the expected 1000.
    m.state = PLUGIN_SOURCE_FAILED;
    Run(s);
    std::vector<std::string> want = {"NewStream type=application/x-qvtest url=http://h/cut end=1000",
                                     "WriteReady=65536", "Write offset=0 len=400", "DestroyStream reason=1",
                                     "URLNotify url=http://h/cut reason=1 data=3"};
    EXPECT_EQ(want, LogFrom("NewStream"));
}

TEST_F(PluginInstanceTest, ANoToTheStartQuestionNeverCallsNew)
{
    PluginInstance *i = Make({{"type", "application/x-qvtest"}}, "http://h/no");
    ASSERT_NE(nullptr, i);
    MemorySource m;
    m.type = "application/x-qvtest";
    m.bytes = "abc";
    PluginStreamSource src = m.Source();
    // Opened while the question is still unanswered, so the refusal has to reach a stream that is
    // already waiting.
    PluginStream *s = Plugin_OpenStream(i, "http://h/no", &src, 1, nullptr);
    EXPECT_EQ(std::vector<int32_t>{REQUEST_PLUGIN_START}, Answer(0));
    EXPECT_TRUE(i->flags & PLUGIN_INST_FAILED);
    Run(s);
    // CLOSED, not DESTROYED: the library never got a NewStream, so it gets no DestroyStream
    // either, and no URLNotify although one was asked for.
    EXPECT_EQ(STREAM_CLOSED, s->state);
    EXPECT_EQ(1, m.stops);
    EXPECT_EQ(std::vector<std::string>{}, Log());   // the library was never even loaded
    EXPECT_EQ(0, PluginLoader_Counts().loads);
}

TEST_F(PluginInstanceTest, TheEngineDefaultAnswerIsNo)
{
    PluginInstance *i = Make({{"type", "application/x-qvtest"}}, "http://h/d");
    // Answer is not used here because it would override the start question; this loop passes the
    // engine's default through unchanged.
    while (EngineRequest *q = Request_Take(&ctx)) {
        RequestAnswer a = {};
        Request_DefaultAnswer(&a, q);
        (void)Request_Complete(&ctx, q, &a);
    }
    EXPECT_TRUE(i->flags & PLUGIN_INST_FAILED);
    EXPECT_FALSE(i->flags & PLUGIN_INST_STARTED);
}

TEST_F(PluginInstanceTest, TwoInstancesLoadTheLibraryOnceAndUnloadAfterTheLast)
{
    PluginInstance *a = Make({{"type", "application/x-qvtest"}}, "http://h/1");
    PluginInstance *b = Make({{"type", "application/x-qvtest2"}}, "http://h/2");
    Answer(1);
    EXPECT_EQ(1, PluginLoader_Counts().loads);
    EXPECT_EQ(2, Plugin_Info(r, test_plugin)->instances);
    Plugin_DestroyInstance(r, a);
    // The other instance still uses the library, so it stays loaded until the count reaches zero.
    EXPECT_EQ(0, PluginLoader_Counts().unloads);
    EXPECT_EQ(1, Plugin_CheckRegistry(r));
    Plugin_DestroyInstance(r, b);
    EXPECT_EQ(1, PluginLoader_Counts().unloads);
    EXPECT_EQ(2, views_destroyed);
    // Initialize comes once for both instances, and Shutdown only after the second Destroy.
    std::vector<std::string> want = {"GetEntryPoints", "Initialize size=" + std::to_string(sizeof(NPNetscapeFuncs)) +
                                                           " version=9",
                                     "New type=application/x-qvtest mode=1 argc=1", "SetWindow w=120 h=80",
                                     "New type=application/x-qvtest mode=1 argc=1", "SetWindow w=120 h=80",
                                     "Destroy", "Destroy", "Shutdown"};
    EXPECT_EQ(want, Log());
}

TEST_F(PluginInstanceTest, AnEveryPassTimerRunsOnEachPassAndLeavesTheDeadline)
{
    // The largest 32-bit interval is taken as "on every pass" and not as a time.
    PluginInstance *i = Make({{"type", "application/x-qvtest"}, {"timer", "2147483647"}}, "http://h/t");
    Answer(1);
    ASSERT_TRUE(i->flags & PLUGIN_INST_EVERY_PASS);
    // An every-pass timer gives no deadline, so it does not keep waking the engine by itself.
    EXPECT_EQ(PLUGIN_IDLE, Plugin_TimerDeadline(r));
    (void)Engine_NextTimeout(&ctx);
    (void)Engine_NextTimeout(&ctx);
    // Each Engine_NextTimeout call above counts as one pass and runs the timer once.
    EXPECT_EQ((std::vector<std::string>{"Timer flags=128", "Timer flags=128"}), LogFrom("Timer"));
    // Another interval clears the every-pass flag and is due in its time.
    Plugin_SetTimer(i, 50, i->timer);
    EXPECT_FALSE(i->flags & PLUGIN_INST_EVERY_PASS);
    EXPECT_EQ(50, Plugin_TimerDeadline(r));
    TestHost_AdvanceMs(50);
    // 50 ms after it was set with 50 the timer has no time left; running it sets it again for the
    // full interval.
    EXPECT_EQ(0, Plugin_TimerDeadline(r));
    Plugin_RunTimers(r);
    EXPECT_EQ("Timer flags=0", Log().back());
    EXPECT_EQ(50, Plugin_TimerDeadline(r));
    Plugin_ClearTimer(i);
    EXPECT_EQ(PLUGIN_IDLE, Plugin_TimerDeadline(r));
}

TEST_F(PluginInstanceTest, WithoutATypeTheExtensionOrTheContentTypeChooses)
{
    // The extension is matched without regard to case: "QVT2" finds the registered "qvt2". It
    // comes from the address, as the src value "x" has none.
    PluginInstance *by_ext = Make({{"src", "x"}}, "http://h/movie.QVT2");
    EXPECT_EQ(test_plugin, by_ext->plugin);
    EXPECT_TRUE(by_ext->flags & PLUGIN_INST_ASKED);
    PluginInstance *pending = Make({{"src", "x"}}, "http://h/movie");
    // With no type and no extension nothing can be chosen, so no start question is asked until a
    // stream brings a content type.
    EXPECT_EQ(0, pending->plugin);
    EXPECT_FALSE(pending->flags & PLUGIN_INST_ASKED);
    Answer(1);
    EXPECT_TRUE(by_ext->flags & PLUGIN_INST_STARTED);
    MemorySource m;
    PluginStreamSource src = m.Source();
    PluginStream *s = Plugin_OpenStream(pending, "http://h/movie", &src, 0, nullptr);
    EXPECT_EQ(PLUGIN_IDLE, Plugin_RunStream(s));   // no headers yet: it waits
    m.type = "application/X-QVTEST2";
    m.bytes = "xyz";
    m.state = PLUGIN_SOURCE_COMPLETE;
    // One run chooses the plug-in from the content type, again in any case, and queues the
    // question; the body is already complete but has to wait for the answer.
    EXPECT_EQ(PLUGIN_IDLE, Plugin_RunStream(s));   // asked: waits for the answer
    EXPECT_EQ(test_plugin, pending->plugin);
    Answer(1);
    Run(s);
    EXPECT_EQ(STREAM_DESTROYED, s->state);
    EXPECT_EQ("DestroyStream reason=0", Log().back());
    // A type no plug-in takes fails the pending instance and closes its stream.
    PluginInstance *other = Make({{"src", "x"}}, "http://h/other");
    MemorySource n;
    n.type = "text/plain";
    PluginStreamSource nsrc = n.Source();
    PluginStream *t = Plugin_OpenStream(other, "http://h/other", &nsrc, 0, nullptr);
    Run(t);
    // The source was still loading; an unknown type alone is enough to close the stream.
    EXPECT_EQ(STREAM_CLOSED, t->state);
    EXPECT_TRUE(other->flags & PLUGIN_INST_FAILED);
}

TEST_F(PluginInstanceTest, InstancesClosedMidStreamGetDestroyStreamAndLeaveNothing)
{
    PluginInstance *a = Make({{"type", "application/x-qvtest"}}, "http://h/1");
    PluginInstance *b = Make({{"type", "application/x-qvtest"}}, "http://h/2");
    Answer(1);
    MemorySource m1, m2;
    m1.type = m2.type = "application/x-qvtest";
    m1.bytes = m2.bytes = Pattern(100);
    PluginStreamSource s1 = m1.Source(), s2 = m2.Source();
    // The first stream asks for a notification and the second does not, so only the first gets a
    // URLNotify below.
    Run(Plugin_OpenStream(a, "http://h/1", &s1, 1, nullptr));
    Run(Plugin_OpenStream(b, "http://h/2", &s2, 0, nullptr));
    Plugin_DestroyFrameInstances(r, nullptr);
    EXPECT_EQ(nullptr, r->instances);
    std::vector<std::string> tail = LogFrom("DestroyStream");
    // Each instance's stream is ended and reported before its own Destroy, while the library can
    // still take the calls; Shutdown follows the last Destroy.
    std::vector<std::string> want = {"DestroyStream reason=1", "URLNotify url=http://h/1 reason=1 data=0", "Destroy",
                                     "DestroyStream reason=1", "Destroy", "Shutdown"};
    EXPECT_EQ(want, tail);
    EXPECT_EQ(1, m1.stops);
    EXPECT_EQ(1, m2.stops);
}

// ---- The host functions, called as the library calls them.

TEST_F(PluginInstanceTest, GetAndSetValue)
{
    PluginInstance *i = Make({{"type", "application/x-qvtest"}}, "http://h/v");
    Answer(1);
    const NPNetscapeFuncs *f = r->browser_functions;
    EXPECT_EQ(sizeof(NPNetscapeFuncs), f->size);
    // A marker value: a refused getvalue must leave the caller's variable as it was.
    void *out = (void *)0x77;
    for (int32_t variable : {0, 1, 100, 102, 2000}) {
        EXPECT_EQ(NPERR_GENERIC_ERROR, f->getvalue(i->npp, variable, &out));
        EXPECT_EQ((void *)0x77, out);
    }
    EXPECT_EQ(NPERR_NO_ERROR, f->getvalue(i->npp, NPN_VAR_HOST_SERVICES, &out));
    EXPECT_EQ((void *)&PluginHost_Services, out);
    EXPECT_EQ(sizeof(PluginHostServices), PluginHost_Services.size);
    // Windowed and windowless exclude each other: null sets the first flag and clears the second,
    // and a non-null value does the reverse.
    EXPECT_EQ(NPERR_NO_ERROR, f->setvalue(i->npp, NPN_VAR_WINDOWLESS, nullptr));
    EXPECT_EQ((uint32_t)PLUGIN_INST_WINDOWED, i->flags & (PLUGIN_INST_WINDOWLESS | PLUGIN_INST_WINDOWED));
    EXPECT_EQ(NPERR_NO_ERROR, f->setvalue(i->npp, NPN_VAR_WINDOWLESS, (void *)1));
    EXPECT_EQ((uint32_t)PLUGIN_INST_WINDOWLESS, i->flags & (PLUGIN_INST_WINDOWLESS | PLUGIN_INST_WINDOWED));
    EXPECT_EQ(NPERR_GENERIC_ERROR, f->setvalue(i->npp, 101, (void *)1));
    EXPECT_STREQ("", f->uagent(nullptr));
    ASSERT_EQ(1, Plugin_SetUserAgent(r, "Quorvel/3.5"));
    EXPECT_STREQ("Quorvel/3.5", f->uagent(i->npp));
    // A null instance still gets the empty string after a user agent is set; only a real instance
    // gets the set one.
    EXPECT_STREQ("", f->uagent(nullptr));
    void *block = f->memalloc(64);
    ASSERT_NE(nullptr, block);
    f->memfree(block);
    f->memfree(nullptr);
    // An instance shown in no frame has no document: its object's data
    // URL is not its page's.
    char *url = PluginHost_Services.document_url(i->npp);
    ASSERT_NE(nullptr, url);
    EXPECT_STREQ("", url);
    // The returned string belongs to the caller, who frees it with memfree, even when it is empty.
    f->memfree(url);
    EXPECT_EQ(nullptr, PluginHost_Services.document_url(nullptr));
    // The proxy services read the engine's settings.
    EXPECT_EQ(0, PluginHost_Services.use_proxy(i->npp));
    ctx.settings[SET_PROXY_PORT_HTTP].number = 3128;
    ctx.settings[SET_USE_PROXY].number = 0x101;
    // The port is reported as soon as it is set, while use_proxy also needs a host.
    EXPECT_EQ(3128, PluginHost_Services.proxy_port(i->npp));
    EXPECT_EQ(0, PluginHost_Services.use_proxy(i->npp));   // no proxy host
    // The next line stores a new string without freeing an old one, so the setting has to be empty
    // first.
    ASSERT_EQ(nullptr, ctx.settings[SET_PROXY_HOST].text);
    ctx.settings[SET_PROXY_HOST].text = HStr_Create("proxy.test", 10);
    EXPECT_EQ(1, PluginHost_Services.use_proxy(i->npp));
    char *host = PluginHost_Services.proxy_host(i->npp);
    ASSERT_NE(nullptr, host);
    EXPECT_STREQ("proxy.test", host);
    f->memfree(host);
    EXPECT_EQ(nullptr, PluginHost_Services.proxy_host(nullptr));
}

int fonts_made;
// Puts the size into the returned font, so a test can read back what was asked for: size 13 gives
// 0x100d.
DisplayFont make_font(DisplayView, void *, int32_t size, const char *, const FontDescription *, uint32_t)
{
    fonts_made++;
    return (DisplayFont)(intptr_t)(0x1000 + size);
}

TEST_F(PluginInstanceTest, FontsAreMatchedAndMadeOncePerEntryAndSize)
{
    FontEntry faces[] = {{0, "Quorvel Sans", 0, 0, -1, 0, nullptr, 0, nullptr, 0, nullptr, {}, nullptr},
                         {0, "Quorvel Serif", 0, 0, -1, 0, nullptr, 0, nullptr, 0, nullptr, {}, nullptr}};
    FontList list = {faces, 2, faces, 1, {9, 10, 12, 14, 18, 24, 36, 48}};
    display.font_list = &list;
    display.create_font = make_font;
    fonts_made = 0;
    PluginInstance *i = Make({{"type", "application/x-qvtest"}}, "http://h/f");
    Answer(1);
    FontDescription d = {};
    d.size = 13;
    d.weight = 4;
    // The first name matches no face, so the search goes on to the second name in the list.
    EXPECT_EQ((void *)0x100d, PluginHost_Services.create_font(i->npp, "Nothing, Quorvel Serif", &d, 0));
    EXPECT_EQ((void *)0x100d, PluginHost_Services.create_font(i->npp, "Quorvel Serif", &d, 0));
    EXPECT_EQ(1, fonts_made);   // the same entry and size again
    // A negative size counts from one into the list's table: -3 is its third entry, 12.
    d.size = -3;                // a step of the size table
    EXPECT_EQ((void *)(0x1000 + 12), PluginHost_Services.create_font(i->npp, "Quorvel Serif", &d, 0));
    d.size = 0;                 // counts as 1
    EXPECT_EQ((void *)(0x1000 + 1), PluginHost_Services.create_font(i->npp, "Quorvel Sans", &d, 0));
    // Three fonts for four calls: Serif at 13, Serif at 12 and Sans at 1.
    EXPECT_EQ(3, fonts_made);
    // An instance without a view gets no font.
    display.create_plugin_view = nullptr;
    PluginInstance *viewless = Make({{"type", "application/x-qvtest"}}, "http://h/h");
    Answer(1);
    // A display that makes no views does not stop the instance from starting; only its font
    // requests are refused.
    ASSERT_TRUE(viewless->flags & PLUGIN_INST_STARTED);
    EXPECT_EQ(nullptr, viewless->view);
    EXPECT_EQ(nullptr, PluginHost_Services.create_font(viewless->npp, "Quorvel Sans", &d, 0));
    EXPECT_EQ(nullptr, PluginHost_Services.create_font(nullptr, "Quorvel Sans", &d, 0));
    // The count is unchanged, so both requests were turned down before the display was asked.
    EXPECT_EQ(3, fonts_made);
}

// Has the library ask for addresses as it starts and checks both its result (0 accepted, 1
// refused) and what reached the page side. A javascript address passes only with the target
// "_self", and then without a notification. Refused requests must submit nothing.
TEST_F(PluginInstanceTest, UrlRequestsOfThePlugin)
{
    struct Case {
        // A postbuf holds a backslash and an "n" for each line break; the expected bodies show the
        // library turning them into real ones.
        std::vector<std::pair<std::string, std::string>> params;
        std::string log_line;        // the library's own log of its call
        std::vector<std::string> submitted;
    } cases[] = {
        {{{"geturl", "javascript:alert(1)"}}, "GetURLNotify=1", {}},
        {{{"geturl", "JavaScript:x()"}, {"target", "_blank"}}, "GetURLNotify=1", {}},
        {{{"geturl", "javascript:x()"}, {"target", "_self"}}, "GetURLNotify=0",
         {"GET javascript:x() target=_self"}},
        {{{"geturl", "http://h/more"}}, "GetURLNotify=0", {"GET http://h/more target=- notify"}},
        {{{"geturl", "ftp://h/more"}}, "GetURLNotify=1", {}},
        {{{"geturl", "more.bin"}}, "GetURLNotify=0", {"GET more.bin target=- notify"}},
        {{{"posturl", "http://h/post"}, {"postbuf", "X-One: 1\\nContent-Type : text/plain\\n\\nbody\\nline"}},
         "PostURLNotify=0",
         {"POST http://h/post target=- [X-One:1] [Content-Type:text/plain] body=body\nline notify"}},
        {{{"posturl", "http://h/post"}, {"postbuf", "no line break"}}, "PostURLNotify=0",
         {"POST http://h/post target=- body=no line break notify"}},
        {{{"posturl", "http://h/post"}, {"postbuf", "No colon here\\n\\nbody"}}, "PostURLNotify=1", {}},
    };
    for (const Case &c : cases) {
        submitted.clear();
        // The old log goes, so a line left by an earlier case cannot satisfy this one.
        unlink(log.c_str());
        std::vector<std::pair<std::string, std::string>> attrs = {{"type", "application/x-qvtest"}};
        attrs.insert(attrs.end(), c.params.begin(), c.params.end());
        PluginInstance *i = Make(attrs, "http://h/page");
        // The library makes its request while it starts, so answering the question is all it takes
        // to set it off.
        Answer(1);
        std::vector<std::string> lines = Log();
        bool found = false;
        for (auto &l : lines)
            found = found || l == c.log_line;
        EXPECT_TRUE(found) << c.params[0].second << ": " << ReadFile(log);
        EXPECT_EQ(c.submitted, submitted) << c.params[0].second;
        Plugin_DestroyInstance(r, i);
    }
}

TEST_F(PluginInstanceTest, PostBuffersAreSplitWithBounds)
{
    // The arrays hold exactly the largest number of headers allowed, so the split must stop before
    // writing one more.
    const char *names[PLUGIN_POST_MAX_HEADERS], *values[PLUGIN_POST_MAX_HEADERS];
    int32_t nl[PLUGIN_POST_MAX_HEADERS], vl[PLUGIN_POST_MAX_HEADERS], count = 0;
    int64_t body = 0;
    std::string many;
    // The <= makes one header too many, and the whole buffer is then refused, not cut down to the
    // limit.
    for (int h = 0; h <= PLUGIN_POST_MAX_HEADERS; h++)
        many += "H" + std::to_string(h) + ": v\r\n";
    many += "\r\nrest";
    EXPECT_EQ(NPERR_GENERIC_ERROR, PluginHost_SplitPost(many.data(), (int64_t)many.size(), names, nl, values, vl,
                                                        &count, &body));
    std::string crlf = "A: 1\r\nB:2\r\n\r\nrest";
    ASSERT_EQ(NPERR_NO_ERROR, PluginHost_SplitPost(crlf.data(), (int64_t)crlf.size(), names, nl, values, vl, &count,
                                                   &body));
    EXPECT_EQ(2, count);
    // body is an offset into the buffer: 6 bytes for the first header, 5 for the second and 2 for
    // the empty line put it at 13.
    EXPECT_EQ("rest", crlf.substr((size_t)body));
    // A colon with nothing before it is an error and not a header without a name.
    std::string empty_name = ": v\n\nrest";
    EXPECT_EQ(NPERR_GENERIC_ERROR, PluginHost_SplitPost(empty_name.data(), (int64_t)empty_name.size(), names, nl,
                                                        values, vl, &count, &body));
}

}  // namespace
