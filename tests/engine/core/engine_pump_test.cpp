// engine_pump_test.cpp: the pump against a fake host timer service.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/tree_nodes.h"
#include "support/core_host.h"

namespace {

// Runs the pump against timers that fire only when a case fires them, so each wake, delay and pass
// can be examined one at a time. The parameterized test builds a new fixture per table row, starts
// it, hands it to the row's function and stops it. Cases share nothing through the fixture: they
// change pump flags and host settings, post requests, fire a timer, then read the timer log, the
// queue count and the script's record. The pump starts suspended, so a case must resume it or
// clear that flag before a wake can set a timer.
struct PumpFixture : CoreTest {
    using CoreTest::ctx;
    using CoreTest::host;
    // The test base class leaves this pure virtual; the empty body lets the fixture be created as
    // a plain local object.
    void TestBody() override {}
    // The framework does not run this object as a test, so its set-up and tear-down have to be
    // called by hand.
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    EnginePump *pump() { return &host.pump; }
    FakeTimers *timers() { return &host.timers; }
    // Adds 1 for each 's' entry in the log and 0 for the rest, so a log of s, k, s gives 2.
    size_t sets() const
    {
        size_t n = 0;
        for (const FakeTimerCall &call : host.timers.calls)
            n += call.op == 's';
        return n;
    }
    int pending() const { return RequestQueue_Count(&ctx.requests, QUEUE_PENDING); }
    // The assertion returns from this helper alone: after a refused post the calling case still
    // goes on, with the test marked as failed.
    void post_state(int32_t state) { ASSERT_EQ(1, Request_PostWindowState(&ctx, nullptr, state)); }
};

// One table row. The name becomes the last part of the test's name, so it must be unique and made
// of letters, digits or underscores.
struct PumpCase {
    const char *name;
    void (*run)(PumpFixture *f);
};

void wake_while_armed_keeps_timer(PumpFixture *f)
{
    TestPump_Resume(&f->host);
    ASSERT_EQ(std::vector<uint32_t>{100}, FakeTimers_Pending(f->timers()));
    // An unchanged log length shows that the second wake neither set nor killed a timer.
    size_t before = f->timers()->calls.size();
    EXPECT_EQ(1, EnginePump_Wake(f->pump()));
    EXPECT_EQ(before, f->timers()->calls.size());
    EXPECT_EQ(100u, f->pump()->timer_id);
    EXPECT_TRUE(f->pump()->state & PUMP_ARMED);
}

void wake_replaces_delayed_timer(PumpFixture *f)
{
    // Clears the flag directly because resuming would arm a 0 ms timer, and the delayed timer has
    // to be the first one here.
    f->pump()->state &= ~PUMP_SUSPENDED;
    ASSERT_EQ(1, EnginePump_Schedule(f->pump(), 250));
    EXPECT_EQ(250, FakeTimers_Delay(f->timers(), 100));
    // PUMP_ARMED marks a timer set by a wake. A scheduled delay leaves it clear, so the next wake
    // knows that the timer may be too late and must be replaced.
    EXPECT_FALSE(f->pump()->state & PUMP_ARMED);
    EXPECT_EQ(1, EnginePump_Wake(f->pump()));
    std::vector<uint32_t> pending = FakeTimers_Pending(f->timers());
    ASSERT_EQ(1u, pending.size());
    EXPECT_EQ(0, FakeTimers_Delay(f->timers(), pending[0]));
    const std::vector<FakeTimerCall> &calls = f->timers()->calls;
    // The log reads set 100 with 250 ms, kill 100, set a new one with 0 ms. Killing first keeps
    // two timers from being pending together.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ('k', calls[1].op);
    EXPECT_EQ(100u, calls[1].id);
    EXPECT_EQ('s', calls[2].op);
    EXPECT_TRUE(f->pump()->state & PUMP_ARMED);
}

void wake_while_suspended_does_nothing(PumpFixture *f)
{
    // A suspended pump still returns 1, so that result is no proof that a timer exists.
    EXPECT_EQ(1, EnginePump_Wake(f->pump()));
    f->post_state(0);   // a post wakes too
    EXPECT_TRUE(f->timers()->calls.empty());
    EXPECT_EQ(0u, f->pump()->timer_id);
}

void resume_arms(PumpFixture *f)
{
    TestPump_Resume(&f->host);
    ASSERT_EQ(1u, f->timers()->calls.size());
    EXPECT_EQ('s', f->timers()->calls[0].op);
    EXPECT_EQ(0u, f->timers()->calls[0].delay);
    // Compares the whole word, which also shows that the suspended bit and the report bits are
    // clear.
    EXPECT_EQ(PUMP_ARMED, f->pump()->state);
}

void refused_timer_leaves_pump_idle(PumpFixture *f)
{
    f->timers()->refuse = 1;
    f->pump()->state &= ~PUMP_SUSPENDED;
    EXPECT_EQ(0, EnginePump_Wake(f->pump()));
    // Both the id and the flag must stay clear after a refusal. With PUMP_ARMED left set, the next
    // wake would take the timer as present and set none.
    EXPECT_EQ(0u, f->pump()->timer_id);
    EXPECT_FALSE(f->pump()->state & PUMP_ARMED);
    f->timers()->refuse = 0;
    EXPECT_EQ(1, EnginePump_Wake(f->pump()));   // the next wake tries again
    EXPECT_TRUE(f->pump()->state & PUMP_ARMED);
}

void layout_only_holds_requests(PumpFixture *f)
{
    TestPump_Resume(&f->host);
    f->post_state(0);
    f->post_state(1);
    TestPump_HoldRequests(&f->host);
    // Two requests wait through all three passes, yet no pass may schedule another, or the pump
    // would spin while requests are held. The wake at the end of a round supplies the next round's
    // timer, and the third one is left for the pass after the release.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(1, FakeTimers_FireOnly(f->timers()));
        EXPECT_TRUE(FakeTimers_Pending(f->timers()).empty());   // nothing left after the pass
        EnginePump_Wake(f->pump());
    }
    EXPECT_EQ(2, f->pending());
    EXPECT_TRUE(f->host.script.seen.empty());
    TestPump_ReleaseRequests(&f->host);
    ASSERT_EQ(1, FakeTimers_FireOnly(f->timers()));   // the wake armed before release
    EXPECT_EQ(0, f->pending());
    EXPECT_EQ((std::vector<int32_t>{REQUEST_WINDOW_STATE, REQUEST_WINDOW_STATE}),
              RequestScript_Kinds(&f->host.script));
}

void deferring_listener_sleeps(PumpFixture *f)
{
    TestPump_Resume(&f->host);
    f->post_state(0);
    f->post_state(1);
    f->post_state(2);
    ScriptAction defer;
    // This answer ends the pass after the first of three requests and asks for no timer, which
    // leaves two pending until the next wake.
    defer.result = ST_WAITING;
    f->host.script.next.push_back(defer);
    ASSERT_EQ(1, FakeTimers_FireOnly(f->timers()));
    EXPECT_EQ(1u, f->host.script.seen.size());
    EXPECT_EQ(2, f->pending());
    EXPECT_TRUE(FakeTimers_Pending(f->timers()).empty());
    EXPECT_EQ(0u, f->pump()->timer_id);
    EnginePump_Wake(f->pump());   // something wakes it: the rest is delivered
    ASSERT_EQ(1, FakeTimers_FireOnly(f->timers()));
    EXPECT_EQ(3u, f->host.script.seen.size());
    EXPECT_EQ(0, f->pending());
}

void come_back_at_once(PumpFixture *f)
{
    TestPump_Resume(&f->host);
    f->post_state(0);
    f->post_state(1);
    ScriptAction again;
    // Like ST_WAITING this ends the pass, here with one of two requests delivered, but it also
    // asks for another step at once.
    again.result = ST_NOT_YET;
    f->host.script.next.push_back(again);
    ASSERT_EQ(1, FakeTimers_FireOnly(f->timers()));
    EXPECT_EQ(1, f->pending());
    std::vector<uint32_t> ids = FakeTimers_Pending(f->timers());
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(0, FakeTimers_Delay(f->timers(), ids[0]));
    EXPECT_FALSE(f->pump()->state & PUMP_ARMED);   // a scheduled 0 ms timer, not a wake
}

void nested_step_changes_nothing(PumpFixture *f)
{
    TestPump_Resume(&f->host);
    f->post_state(0);
    f->post_state(1);
    // Static, so the callback can write them without capturing them.
    static int32_t nested_delay;
    static uint32_t state_before, state_after;
    static int pending_before, pending_after;
    ScriptAction nested;
    // Runs while the outer step is delivering the first request. The inner step must return
    // without delivering or changing flags, since the outer one is still working on the queue.
    nested.during = [f](EngineRequest *) {
        state_before = f->pump()->state;
        pending_before = f->pending();
        nested_delay = EnginePump_Step(f->pump());
        state_after = f->pump()->state;
        pending_after = f->pending();
    };
    f->host.script.next.push_back(nested);
    ASSERT_EQ(1, FakeTimers_FireOnly(f->timers()));
    EXPECT_EQ(ENGINE_NO_DEADLINE, nested_delay);
    EXPECT_EQ(state_before, state_after);
    EXPECT_TRUE(state_before & PUMP_IN_STEP);
    EXPECT_EQ(pending_before, pending_after);
    EXPECT_EQ(2u, f->host.script.seen.size());   // the outer step went on
}

void wake_during_step_keeps_its_timer(PumpFixture *f)
{
    TestPump_Resume(&f->host);
    f->post_state(0);
    ScriptAction post_more;
    // The post wakes the pump in mid-step, after the fired timer is used up, so a new 0 ms timer
    // is armed. The same pass then delivers the posted request, which gets the second scripted
    // action.
    post_more.during = [f](EngineRequest *) { f->post_state(1); };
    f->host.script.next.push_back(post_more);
    ScriptAction again;
    again.result = ST_NOT_YET;   // the step asks for 0 ms; the wake's timer serves
    f->host.script.next.push_back(again);
    ASSERT_EQ(1, FakeTimers_FireOnly(f->timers()));
    std::vector<uint32_t> ids = FakeTimers_Pending(f->timers());
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(0, FakeTimers_Delay(f->timers(), ids[0]));
    EXPECT_TRUE(f->pump()->state & PUMP_ARMED);
    EXPECT_EQ(2u, f->sets());   // the resume and the wake; nothing rescheduled
}

void idle_report_waits_for_loads(PumpFixture *f)
{
    BrowserWindow window;
    std::memset(&window, 0, sizeof window);
    // The ring is circular, so a single window has to point to itself.
    window.ring_next = &window;
    window.all_loads = 1;
    f->ctx.window_class.ring = &window;
    TestPump_Resume(&f->host);
    ASSERT_EQ(1, Request_PostError(&f->ctx, 0, ENGINE_ERROR_NO_MEMORY, nullptr, nullptr, nullptr, 0));
    ASSERT_EQ(1, FakeTimers_FireOnly(f->timers()));   // delivers it; bit 4 set
    EXPECT_EQ(PUMP_REPORT_0, f->pump()->state & PUMP_REPORTS);
    for (int i = 0; i < 2; i++) {   // loads run: the report waits
        EnginePump_Wake(f->pump());
        ASSERT_EQ(1, FakeTimers_FireOnly(f->timers()));
    }
    EXPECT_TRUE(f->host.idle_reports.empty());
    window.all_loads = 0;
    EnginePump_Wake(f->pump());
    ASSERT_EQ(1, FakeTimers_FireOnly(f->timers()));
    // The host receives the collected bits once. They are then cleared, and a further idle pass
    // reports nothing.
    EXPECT_EQ(std::vector<uint32_t>{PUMP_REPORT_0}, f->host.idle_reports);
    EXPECT_EQ(0u, f->pump()->state & PUMP_REPORTS);
    EnginePump_Wake(f->pump());
    ASSERT_EQ(1, FakeTimers_FireOnly(f->timers()));
    EXPECT_EQ(1u, f->host.idle_reports.size());
    // The window lives on this function's stack and must be out of the context before the fixture
    // is torn down.
    f->ctx.window_class.ring = nullptr;
}

void deadline_of_host_schedules(PumpFixture *f)
{
    TestPump_Resume(&f->host);
    // With an empty queue the pump's own step has no deadline, so the host's 40 ms decides the
    // next timer.
    f->host.after_step_delay = 40;
    ASSERT_EQ(1, FakeTimers_FireOnly(f->timers()));   // nothing queued: own step, then host's
    std::vector<uint32_t> ids = FakeTimers_Pending(f->timers());
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(40, FakeTimers_Delay(f->timers(), ids[0]));
    EXPECT_FALSE(f->pump()->state & PUMP_ARMED);
    f->host.after_step_delay = ENGINE_NO_DEADLINE;
    ASSERT_EQ(1, FakeTimers_FireOnly(f->timers()));
    EXPECT_TRUE(FakeTimers_Pending(f->timers()).empty());
}

void suspended_timer_does_nothing(PumpFixture *f)
{
    TestPump_Resume(&f->host);
    f->post_state(0);
    uint32_t id = f->pump()->timer_id;
    // Setting the bit by hand leaves the timer in place, as when it comes due just after
    // suspension.
    f->pump()->state |= PUMP_SUSPENDED;   // the timer fires after suspension began
    ASSERT_EQ(1, FakeTimers_Fire(f->timers(), id));
    EXPECT_EQ(1, f->pending());
    EXPECT_TRUE(FakeTimers_Pending(f->timers()).empty());
    // The id is cleared even though the pass did no work, because the fired timer no longer
    // exists.
    EXPECT_EQ(0u, f->pump()->timer_id);
}

// Listeners below the root hear a request before the root, each only what
// its node's filter lets through; the first that completes it ends the
// walk. Mode 3 frees every node, children with their subtrees.
std::vector<std::string> heard;
// Returns 0 whether or not it completed the request, so it is the completion that stops the walk,
// not the return value.
int Hear(RequestListener *listener, EngineRequest *request, RequestAnswer *answer)
{
    heard.push_back((const char *)listener->data);
    if (std::string((const char *)listener->data) == "mine")
        (void)Request_Complete(listener->context, request, answer);
    return 0;
}

void listener_tree_order_and_filters(PumpFixture *f)
{
    IdTree *tree = &f->ctx.tree;
    // Used for their addresses, which the filter is given to tell the windows apart.
    static int window_a, window_b;
    RequestListener mine = {&f->ctx, Hear, (void *)"mine"};
    RequestListener all = {&f->ctx, Hear, (void *)"all"};
    // Writes the body into a new tree node and appends it as the parent's last child, so the order
    // of the calls is the order in which siblings hear a request.
    auto add = [&](int32_t parent, ListenerNode body) {
        int32_t node = IdTree_NewNode(tree, (int32_t)sizeof body);
        EXPECT_NE(0, node);
        Node_Write(tree, node, &body, sizeof body);
        Node_Append(tree, parent, node);
        return node;
    };
    int32_t root = f->pump()->listener_root;
    // Window A's requests only; it completes them.
    int32_t first = add(root, ListenerNode{{FILTER_WINDOW, &window_a, 0, 0}, &mine});
    add(root, ListenerNode{{}, &all});   // every request; completes none
    add(first, ListenerNode{{}, &all});  // below a child: not a listener of the pump
    heard.clear();
    ASSERT_EQ(1, Request_PostWindowState(&f->ctx, (BrowserWindow *)&window_b, 0));
    ASSERT_EQ(1, Request_PostWindowState(&f->ctx, (BrowserWindow *)&window_a, 1));
    TestPump_Resume(&f->host);
    ASSERT_EQ(1, FakeTimers_FireOnly(f->timers()));
    // B: "mine" skips it, "all" hears it, then the root (the script) does.
    // A: "mine" completes it; nobody after it hears it.
    EXPECT_EQ((std::vector<std::string>{"all", "mine"}), heard);
    EXPECT_EQ((std::vector<int32_t>{REQUEST_WINDOW_STATE}), RequestScript_Kinds(&f->host.script));

    // Counted before the teardown event, to be compared with the count after it.
    int32_t blocks = tree->block_count;
    EXPECT_EQ(0, EnginePump_DispatchEvent(f->pump(), PUMP_DISPATCH_FREE_ALL, nullptr));
    EXPECT_EQ(0, f->pump()->listener_root);
    EXPECT_EQ(blocks - 4, tree->block_count);   // the root, its two children and the grandchild
}

// A case function runs only if it is listed here.
const PumpCase kCases[] = {
    {"ListenerTreeOrderAndFilters", listener_tree_order_and_filters},
    {"WakeWhileArmedKeepsTimer", wake_while_armed_keeps_timer},
    {"WakeReplacesDelayedTimer", wake_replaces_delayed_timer},
    {"WakeWhileSuspendedDoesNothing", wake_while_suspended_does_nothing},
    {"ResumeArms", resume_arms},
    {"RefusedTimerLeavesPumpIdle", refused_timer_leaves_pump_idle},
    {"LayoutOnlyHoldsRequests", layout_only_holds_requests},
    {"DeferringListenerSleeps", deferring_listener_sleeps},
    {"ComeBackAtOnce", come_back_at_once},
    {"NestedStepChangesNothing", nested_step_changes_nothing},
    {"WakeDuringStepKeepsItsTimer", wake_during_step_keeps_its_timer},
    {"IdleReportWaitsForLoads", idle_report_waits_for_loads},
    {"DeadlineOfHostSchedules", deadline_of_host_schedules},
    {"SuspendedTimerDoesNothing", suspended_timer_does_nothing},
};

class PumpTable : public ::testing::TestWithParam<PumpCase> {};

TEST_P(PumpTable, Behaves)
{
    PumpFixture f;
    f.Start();
    // A fatal assertion inside SetUp returns from SetUp alone, so the failure has to be asked for
    // before the case uses the fixture. Stop runs either way, because an assertion in a case
    // returns just from that case.
    if (!HasFatalFailure())
        GetParam().run(&f);
    f.Stop();
}

INSTANTIATE_TEST_SUITE_P(Pump, PumpTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PumpCase> &info) {
                             // Names tests by row instead of by index, as in
                             // Pump/PumpTable.Behaves/ResumeArms.
                             return std::string(info.param.name);
                         });

}  // namespace
