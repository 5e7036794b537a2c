// dom_timers_test.cpp: window timers, host tasks and the window script
// state, on pages loaded into a real window and run on the test host's
// fake clock (every wait is a span of engine time, never a sleep).
//
// The page's scripts call the window's own methods (setTimeout,
// setInterval, clearTimeout, clearInterval, alert, confirm, prompt, open);
// the requests they post travel through the engine's request queue to a
// scripted fake user interface, whose answers come back through the
// engine's completions into the window script state. $out, defined on
// each view's window as it starts, appends a line to the test's log.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/bindings/bindings.h"
#include "engine/bindings/bindings_install.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/window_script_state.h"
#include "engine/layout/page_view_ops.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_interpreter.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "support/command_output.h"
#include "support/engine_clock.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/scripted_dialogs.h"
#include "support/shell_quote.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "support/chromium_shots.h"

namespace {

std::vector<std::string> *g_log = nullptr;

ScriptContext *Ctx(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }

std::string Text(ScriptString s)
{
    Heap_Lock(s);
    std::string out(Script_StringBytes(s), (size_t)Script_StringLength(s));
    Heap_Unlock(s);
    return out;
}

// $out(x): x as text onto the log.
void OutNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptString s = Script_ArgString(ctx, stack, 0);
    if (!s)
        return;
    if (g_log)
        g_log->push_back(Text(s));
    ScriptValue v = Script_Undefined();
    Script_SetResult(ctx, &v);
}

const ScriptNativeDescriptor kNatives[] = {
    {"$out", OutNative, 1, nullptr},
};

void DefineNatives(ScriptAdapterInstance *in)
{
    ScriptContextHandle ctx = Script_NewContext(in->realm);
    if (!ctx)
        return;
    ScriptEngine *engine = Ctx(ctx)->engine;
    ScriptRealm *realm = (ScriptRealm *)in->realm->block;
    for (const ScriptNativeDescriptor &d : kNatives) {
        int32_t f = Script_NewNativeFunction(ctx, realm->holder, SCRIPT_GEN_OLD, 0, 0, &d, 0);
        if (!f)
            break;
        ScriptValue v = Script_ObjectValue(engine, f);
        (void)Script_PutPropertyByName(ctx, realm->global, d.name, (int32_t)std::strlen(d.name), &v,
                                       SCRIPT_ATTR_HIDDEN);
        Script_RefObject(engine, f, -1);
    }
    Script_FreeContext(ctx);
}

class WindowTimersTest : public ::testing::Test {
protected:
    std::vector<std::string> log;
    ScriptedDialogs ui;
    PageRender render;
    std::string folder;
    int pages = 0;

    void SetUp() override
    {
        TestHostOptions host;
        host.main_block = 64u << 20;
        host.scripts = true;
        ASSERT_EQ(1, TestHost_Start(host));
        NetHost_Start();
        Bindings_ViewStarted = DefineNatives;
        g_log = &log;
        folder = TestHost_TempDir();
    }
    void TearDown() override
    {
        if (Context())
            ui.ReleaseHeld(Context());
        PageRender_Close(&render);
        Bindings_ViewStarted = nullptr;
        g_log = nullptr;
        HeapDebugMoveAll = 0;
        NetHost_Stop();
        TestHost_Stop();
    }
    std::string PageFile(const std::string &script)
    {
        std::string path = folder + "/page" + std::to_string(pages++) + ".html";
        std::ofstream(path) << "<!DOCTYPE html><html><body><p>x</p><script>" << script << "</script></body></html>";
        return "file://" + path;
    }
    // Loads a page whose one script is `script`, with engine settings.
    void Load(const std::string &script, const std::vector<std::pair<int, int32_t>> &settings = {})
    {
        PageRenderOptions options;
        options.settings = settings;
        options.on_request = [&](EngineRequest *r) { return ui.Handle(PageRender_Context(&render), r); };
        ASSERT_TRUE(PageRender_Load(&render, PageFile(script), options)) << render.error;
    }
    EngineContext *Context() { return render.state ? PageRender_Context(&render) : nullptr; }
    BrowserWindow *Window() { return PageRender_Window(&render); }
    DocumentFrame *Frame() { return PageRender_Frame(&render); }
    ScriptAdapterInstance *Instance()
    {
        PageModuleSlot *slot = PageView_GetModule(&Frame()->page_view, PAGE_MODULE_SCRIPT, 0);
        return slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
    }
    DomBinding *Binding() { return Instance()->db.binding; }
    // Runs ms of engine time on the fake clock, the fake interface answering.
    void RunFor(int32_t ms)
    {
        EngineContext *ctx = Context();
        EngineClock_RunFor(ctx, ms, [&](EngineRequest *r) {
            if (!ui.Handle(ctx, r))
                EngineContext_AnswerDefault(ctx, r);
        });
    }
    // Runs a script in the page's realm to its end (as a timer would be set from the page).
    void RunScript(const std::string &text)
    {
        ScriptAdapterInstance *in = Instance();
        ScriptContextHandle ctx = ScriptAdapter_Compile(in, text.data(), (int32_t)text.size(), nullptr);
        ASSERT_NE(nullptr, ctx);
        for (int i = 0; i < 1000 && ScriptAdapter_IsRunning(in, ctx); i++)
            ScriptAdapter_RunSlice(in, ctx);
        ScriptAdapter_FreeContext(in, ctx);
    }
};

// The timer cases: a page's script, engine time, the lines it writes.
TEST_F(WindowTimersTest, TimersRunByTheirDelaysOnTheFakeClock)
{
    struct Case {
        const char *name;
        const char *script;
        int32_t ms;
        std::vector<std::string> lines;
    } cases[] = {
        {"one argument makes none", "$out(typeof setTimeout(function () { $out('ran'); }));", 200, {"undefined"}},
        {"equal delays run in the order set",
         "setTimeout(function () { $out('a'); }, 30); setTimeout(function () { $out('b'); }, 30);"
         " setTimeout(function () { $out('c'); }, 30); setTimeout(function () { $out('first'); }, 10);",
         200, {"first", "a", "b", "c"}},
        {"ids are consecutive from 1",
         "$out(setTimeout('1', 5)); $out(setInterval('2', 5)); $out(setTimeout(function () {}, 5));", 50, {"1", "2", "3"}},
        {"clearInterval from its own run",
         "var n = 0; var id = setInterval(function () { $out('run' + ++n); if (n == 2) clearInterval(id); }, 20);",
         500, {"run1", "run2"}},
        {"a negative delay comes before a zero one",
         "setTimeout(function () { $out('zero'); }, 0); setTimeout(function () { $out('negative'); }, -5);", 50,
         {"negative", "zero"}},
        {"code text sees the globals",
         "var g = 'global'; setTimeout(\"$out(g + ' ' + (this === window))\", 5);", 50, {"global true"}},
        {"extra arguments are passed on every run",
         "var k = 0; var id = setInterval(function (a, b) { $out(a.v + b); if (++k == 2) clearInterval(id); }, 5, {v: 'o'}, 's');",
         100, {"os", "os"}},
        {"clearTimeout clears an interval and an unknown id is nothing",
         "var i = setInterval(function () { $out('never'); }, 5); clearTimeout(i); clearTimeout(99); clearInterval();"
         " setTimeout(function () { $out('end'); }, 20);",
         100, {"end"}},
        {"setTimeout(eval) sets a global", "setTimeout(eval, 0, 'x = 1'); setTimeout(function () { $out(typeof x + x); }, 10);",
         50, {"number1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        Load(c.script);
        ASSERT_NE(nullptr, Instance());
        RunFor(c.ms);
        ASSERT_NE(nullptr, Instance());
        EXPECT_EQ(c.lines, log);
        EXPECT_EQ(1, DomBind_CheckTimers(Binding()));
        PageRender_Close(&render);
    }
}

// Saved arguments stay whole when every allocation collects and moves
// every block.
TEST_F(WindowTimersTest, ExtraArgumentsSurviveCollections)
{
    Load("var made = 0;");
    ScriptEngine *engine = Instance()->db.engine;
    RunScript("setTimeout(function (o, a, s) { $out(o.name + a[1] + s); }, 5, {name: 'n'}, [1, 2], 'text');"
              " made = 1;");
    engine->collect_every = 1;
    HeapDebugMoveAll = 1;
    RunFor(50);
    engine->collect_every = 0;
    HeapDebugMoveAll = 0;
    EXPECT_EQ((std::vector<std::string>{"n2text"}), log);
}

// The tick answers 0 while a due timer waits to start, the time to the
// first timer otherwise; run-timers always answers "none".
TEST_F(WindowTimersTest, TheTickAnswersTheNextDeadline)
{
    Load("");
    ScriptAdapter *adapter = Instance()->adapter;
    EXPECT_EQ(SCRIPT_NO_DELAY, ScriptAdapter_Tick(adapter));
    TestHost_SetTickCount(5000);
    RunScript("setTimeout(function () { $out('due'); }, 40);");
    EXPECT_EQ(40, ScriptAdapter_Tick(adapter));
    TestHost_AdvanceMs(30);
    EXPECT_EQ(10, ScriptAdapter_Tick(adapter));
    TestHost_AdvanceMs(20);
    EXPECT_EQ(0, ScriptAdapter_Tick(adapter));   // due, not started
    EXPECT_EQ(0, ScriptAdapter_Tick(adapter));
    EXPECT_EQ(SCRIPT_NO_DELAY, ScriptAdapter_RunTimers(adapter));
    WindowTimer t;
    ASSERT_EQ(1, DomBind_FindTimer(Binding(), 1, &t));
    EXPECT_EQ(1, t.running);
    RunFor(20);
    EXPECT_EQ((std::vector<std::string>{"due"}), log);
    EXPECT_EQ(0, DomBind_FindTimer(Binding(), 1, &t));
    EXPECT_EQ(SCRIPT_NO_DELAY, ScriptAdapter_Tick(adapter));
}

// A stopped frame's timers do not count down; they go on once it runs.
TEST_F(WindowTimersTest, AStoppedFrameDoesNotCountDown)
{
    Load("");
    TestHost_SetTickCount(5000);   // the clock stands while the timer is set
    RunScript("setTimeout(function () { $out('ran'); }, 50);");
    DomBinding *binding = Binding();   // a stopped frame's view gives no module
    Frame()->state_flags |= FRAME_STOPPED;
    RunFor(300);
    WindowTimer t;
    ASSERT_EQ(1, DomBind_FindTimer(binding, 1, &t));
    EXPECT_EQ(50, t.remaining);
    EXPECT_TRUE(log.empty());
    Frame()->state_flags &= ~(uint32_t)FRAME_STOPPED;
    RunFor(300);
    EXPECT_EQ((std::vector<std::string>{"ran"}), log);
}

// The tick's answer leaves out a stopped frame's timers: a due timer the
// stopped frame cannot start would make the engine run again at once for
// as long as the frame stays stopped.
TEST_F(WindowTimersTest, AStoppedFramesTimerDoesNotWakeTheEngine)
{
    Load("");
    TestHost_SetTickCount(5000);
    RunScript("setTimeout(function () { $out('late'); }, 50); setTimeout(function () { $out('early'); }, 20);");
    DomBinding *binding = Binding();
    ScriptAdapter *adapter = Instance()->adapter;
    TestHost_AdvanceMs(60);
    EXPECT_EQ(0, ScriptAdapter_Tick(adapter));   // both due, none started
    Frame()->state_flags |= FRAME_STOPPED;
    EXPECT_EQ(SCRIPT_NO_DELAY, ScriptAdapter_Tick(adapter));
    EXPECT_EQ(SCRIPT_NO_DELAY, ScriptAdapter_RunTimers(adapter));
    EXPECT_EQ(2, binding->timer_count);
    Frame()->state_flags &= ~(uint32_t)FRAME_STOPPED;
    EXPECT_EQ(0, ScriptAdapter_Tick(adapter));
    RunFor(50);
    EXPECT_EQ((std::vector<std::string>{"early", "late"}), log);
}

// A view that stops takes its timers with it.
TEST_F(WindowTimersTest, TimersGoWithTheirView)
{
    Load("setTimeout(function () { $out('a'); }, 50); setInterval(function () { $out('b'); }, 50);");
    ASSERT_EQ(2, Binding()->timer_count);
    ScriptAdapter_CancelView(Instance());
    EXPECT_EQ(0, Binding()->timer_count);
    RunFor(200);
    EXPECT_TRUE(log.empty());
}

// ---------------------------------------------------------------- host tasks

struct FakeTask {
    HostTask head;
    char name;
    int32_t steps_left;
    int32_t cost_ms;
};
std::string g_steps;
std::vector<std::pair<char, int32_t>> g_done;

int32_t FakeStep(DocumentBinding *, int32_t, HostTask *task, uint32_t, int32_t *delay)
{
    FakeTask *t = (FakeTask *)task;
    g_steps += t->name;
    TestHost_AdvanceMs(t->cost_ms);
    *delay = 10 + (t->name - 'a');
    return --t->steps_left > 0 ? BIND_PENDING : BIND_DONE;
}
void FakeDone(DocumentBinding *, int32_t, HostTask *task, int32_t result)
{
    g_done.push_back({((FakeTask *)task)->name, result});
}

class HostTasksTest : public WindowTimersTest {
protected:
    int32_t Add(char name, int32_t steps, int32_t cost)
    {
        DocumentBinding *db = &Instance()->db;
        int32_t id = DomBind_AddTask(db, FakeStep, FakeDone, (int32_t)(sizeof(FakeTask) - sizeof(HostTask)));
        if (id) {
            FakeTask t;
            DomBind_TaskData(db, id, &t, (int32_t)sizeof t);
            t.name = name;
            t.steps_left = steps;
            t.cost_ms = cost;
            DomBind_SetTaskData(db, id, &t, (int32_t)sizeof t);
        }
        return id;
    }
    void SetUp() override
    {
        WindowTimersTest::SetUp();
        g_steps.clear();
        g_done.clear();
        Load("");
        TestHost_SetTickCount(1000);
    }
};

// Three tasks share the 200 ms budget in turn: each stepping resumes after
// the task stepped last; finished tasks hear their result and are freed.
TEST_F(HostTasksTest, TasksShareTheBudgetInTurn)
{
    DocumentBinding *db = &Instance()->db;
    ASSERT_NE(0, Add('a', 3, 150));
    ASSERT_NE(0, Add('b', 3, 150));
    ASSERT_NE(0, Add('c', 3, 150));
    struct Round {
        const char *steps;   // stepped in this round
        int32_t delay;       // smallest delay asked
        int32_t left;        // tasks left afterwards
    } rounds[] = {
        {"ab", 10, 3}, {"ca", 10, 3}, {"bc", 11, 3}, {"ab", 10, 1}, {"c", 12, 0}, {"", SCRIPT_NO_DELAY, 0},
    };
    for (const Round &r : rounds) {
        g_steps.clear();
        EXPECT_EQ(r.delay, DomBind_StepTasks(db, SCRIPT_RUN_BUDGET_MS)) << r.steps;
        EXPECT_EQ(r.steps, g_steps);
        EXPECT_EQ(r.left, DomBind_TaskCount(db)) << r.steps;
        EXPECT_EQ(1, DomBind_CheckTasks(db)) << r.steps;
    }
    EXPECT_EQ((std::vector<std::pair<char, int32_t>>{{'a', 0}, {'b', 0}, {'c', 0}}), g_done);
}

// Quick tasks are all stepped in one stepping, once each.
TEST_F(HostTasksTest, QuickTasksAreSteppedOnceEach)
{
    DocumentBinding *db = &Instance()->db;
    ASSERT_NE(0, Add('a', 2, 0));
    ASSERT_NE(0, Add('b', 1, 0));
    ASSERT_NE(0, Add('c', 2, 0));
    EXPECT_EQ(10, DomBind_StepTasks(db, SCRIPT_RUN_BUDGET_MS));
    EXPECT_EQ("abc", g_steps);
    EXPECT_EQ(2, DomBind_TaskCount(db));
    EXPECT_EQ(1, DomBind_CheckTasks(db));
    EXPECT_EQ(10, DomBind_StepTasks(db, SCRIPT_RUN_BUDGET_MS));
    EXPECT_EQ("abcac", g_steps);
    EXPECT_EQ(0, DomBind_TaskCount(db));
}

// Cancelling ends every task with -1 and frees them; a view that is
// cancelled cancels its tasks.
TEST_F(HostTasksTest, CancelGivesEachMinusOne)
{
    DocumentBinding *db = &Instance()->db;
    ASSERT_NE(0, Add('a', 5, 150));
    ASSERT_NE(0, Add('b', 5, 150));
    ASSERT_NE(0, Add('c', 5, 150));
    (void)DomBind_StepTasks(db, SCRIPT_RUN_BUDGET_MS);
    ScriptAdapter_CancelView(Instance());
    EXPECT_EQ((std::vector<std::pair<char, int32_t>>{{'a', -1}, {'b', -1}, {'c', -1}}), g_done);
    EXPECT_EQ(0, DomBind_TaskCount(db));
    EXPECT_EQ(1, DomBind_CheckTasks(db));
    EXPECT_EQ(SCRIPT_NO_DELAY, DomBind_StepTasks(db, SCRIPT_RUN_BUDGET_MS));
}

// ---------------------------------------------------------------- dialogs

TEST_F(WindowTimersTest, DialogsThroughTheFakeInterface)
{
    struct Case {
        const char *name;
        const char *answers;
        const char *script;
        std::vector<std::string> lines;
        std::vector<std::string> asked;   // kind: message | second text
    } cases[] = {
        {"confirm without an argument is true unasked", "", "$out(confirm());", {"true"}, {}},
        {"alert and prompt without an argument are undefined", "", "$out(typeof alert() + typeof prompt());",
         {"undefinedundefined"}, {}},
        {"prompt alone posts undefined", "prompt typed", "$out(prompt('q'));", {"typed"}, {"13:q|undefined"}},
        {"a cancelled prompt gives null", "prompt-cancel", "$out(prompt('q', 'd') === null);", {"true"},
         {"13:q|d"}},
        {"an empty prompt gives the empty string", "prompt", "var p = prompt('q'); $out(typeof p + '[' + p + ']');",
         {"string[]"}, {"13:q|undefined"}},
        {"confirm yes and no", "confirm yes\nconfirm no", "$out(confirm('a')); $out(confirm('b', 'c'));",
         {"true", "false"}, {"12:a|", "12:b|c"}},
        {"alert waits for its answer", "alert", "alert('hello'); $out('after');", {"after"}, {"11:hello|"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ui = ScriptedDialogs{};
        std::string error;
        ASSERT_TRUE(ScriptedDialogs_Parse(c.answers, &ui, &error)) << error;
        Load(c.script);
        RunFor(100);
        EXPECT_EQ(c.lines, log);
        std::vector<std::string> asked;
        for (const ScriptedDialogs::Seen &s : ui.seen)
            asked.push_back(std::to_string(s.kind) + ":" + s.message + "|" + s.second);
        EXPECT_EQ(c.asked, asked);
        EXPECT_EQ(1, WindowState_Check(Window()));
        WindowScriptState state;
        EXPECT_EQ(0, WindowState_Get(Window(), &state));   // every answer was collected
        PageRender_Close(&render);
    }
}

// Two scripts of one window that alert are served in turn: the second
// asks only after the first has taken its answer.
TEST_F(WindowTimersTest, TwoScriptsAlertingAreServedInTurn)
{
    std::string error;
    ASSERT_TRUE(ScriptedDialogs_Parse("hold alert\nalert\n", &ui, &error));
    Load("setTimeout(function () { alert('one'); $out('one done'); }, 5);"
         " setTimeout(function () { alert('two'); $out('two done'); }, 10);");
    RunFor(100);
    ASSERT_EQ(1u, ui.seen.size());
    EXPECT_EQ("one", ui.seen[0].message);
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(ui.AnswerHeld(Context()));
    RunFor(100);
    ASSERT_EQ(2u, ui.seen.size());
    EXPECT_EQ("two", ui.seen[1].message);
    EXPECT_EQ((std::vector<std::string>{"one done", "two done"}), log);
}

// A script whose context is freed while its dialog or open is asked leaves
// no record: a later prompt of the window is asked and served, and the late
// answer of the freed script's request changes nothing of the new record,
// also when the later script's context is made at once (and may take the
// freed one's place).
TEST_F(WindowTimersTest, AFreedWaitingScriptLeavesTheWindowServed)
{
    const char *second = "var p = prompt('second'); $out('second ' + p);";
    struct Case {
        const char *name;
        const char *first;       // the freed script's call and the interface's held answer
        const char *held;
        int32_t kind;
        bool by_timer;           // the later script runs from a timer, else it is compiled at once
    } cases[] = {
        {"alert, a timer's prompt", "alert('first')", "hold alert", WINDOW_DIALOG_ALERT, true},
        {"alert, a script compiled at once", "alert('first')", "hold alert", WINDOW_DIALOG_ALERT, false},
        {"confirm, a script compiled at once", "confirm('first')", "hold confirm yes", WINDOW_DIALOG_CONFIRM, false},
        {"open, a script compiled at once", "open('n.html', '_blank')", "hold open no", WINDOW_DIALOG_OPEN, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ui = ScriptedDialogs{};
        std::string error;
        ASSERT_TRUE(ScriptedDialogs_Parse(std::string(c.held) + "\nhold prompt fresh\n", &ui, &error)) << error;
        Load("");
        BrowserWindow *window = Window();
        EngineContext *ctx = Context();
        ScriptAdapterInstance *in = Instance();
        std::vector<ScriptContextHandle> runs;
        auto handle = [&](EngineRequest *r) {
            if (!ui.Handle(ctx, r))
                EngineContext_AnswerDefault(ctx, r);
        };
        // Runs the engine, and the scripts compiled here, until done() holds.
        auto run_until = [&](const std::function<bool()> &done) {
            return EngineContext_RunUntil(ctx, handle, [&] {
                for (ScriptContextHandle run : runs)
                    if (run && ScriptAdapter_IsRunning(in, run))
                        (void)ScriptAdapter_RunSlice(in, run);
                return done();
            }, 30000);
        };
        auto compile = [&](const std::string &text) {
            ScriptContextHandle run = ScriptAdapter_Compile(in, text.data(), (int32_t)text.size(), nullptr);
            EXPECT_NE(nullptr, run);
            runs.push_back(run);
        };
        compile(std::string(c.first) + "; $out('never');");
        ASSERT_TRUE(run_until([&] { return !ui.seen.empty(); }));
        ASSERT_EQ(c.kind, DomBind_WindowStateKind(window, WINDOW_STATE_WAITING));
        ScriptAdapter_FreeContext(in, runs[0]);
        runs[0] = nullptr;
        WindowScriptState state;
        EXPECT_EQ(0, WindowState_Get(window, &state));

        if (c.by_timer)
            RunScript(std::string("setTimeout(function () { ") + second + " }, 5);");
        else
            compile(second);
        ASSERT_TRUE(run_until([&] { return ui.seen.size() == 2; }));
        EXPECT_EQ("second", ui.seen[1].message);
        ASSERT_EQ(WINDOW_DIALOG_PROMPT, DomBind_WindowStateKind(window, WINDOW_STATE_WAITING));
        // The freed script's request is answered late: the prompt's record still waits.
        ASSERT_TRUE(ui.AnswerHeld(ctx));
        ASSERT_TRUE(run_until([&] { return ui.held.size() == 1; }));
        for (int i = 0; i < 20; i++)
            ASSERT_TRUE(run_until([] { return true; }));
        EXPECT_EQ(WINDOW_DIALOG_PROMPT, DomBind_WindowStateKind(window, WINDOW_STATE_WAITING));
        EXPECT_EQ(1, WindowState_Check(window));
        EXPECT_TRUE(log.empty());
        ASSERT_TRUE(ui.AnswerHeld(ctx));
        ASSERT_TRUE(run_until([&] { return !log.empty(); }));
        EXPECT_EQ((std::vector<std::string>{"second fresh"}), log);
        EXPECT_EQ(0, WindowState_Get(window, &state));
        for (ScriptContextHandle run : runs)
            if (run)
                ScriptAdapter_FreeContext(in, run);
        PageRender_Close(&render);
    }
}

// open asks the user interface for a new window and waits: answered with
// none the script gets null; answered with a window it gets that window,
// and the page asked for loads into it.
TEST_F(WindowTimersTest, OpenIsAnsweredWithAWindowOrNone)
{
    std::ofstream(folder + "/opened.html") << "<!DOCTYPE html><p>opened</p><script>$out('opened loaded');</script>";
    struct Case {
        const char *name;
        const char *answers;
        bool maker;              // the interface makes windows
        std::vector<std::string> lines;
    } cases[] = {
        {"refused", "open no", true, {"null"}},
        {"accepted with no window made", "open yes", false, {"null"}},
        {"accepted with a window", "open yes", true, {"object false", "opened loaded"}},
        {"unasked answers none", "", true, {"null"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ui = ScriptedDialogs{};
        std::string error;
        ASSERT_TRUE(ScriptedDialogs_Parse(c.answers, &ui, &error)) << error;
        std::vector<BrowserWindow *> made;
        if (c.maker)
            ui.open_window = [&](EngineContext *ctx) -> DocumentFrame * {
                BrowserWindow *w = BrowserWindow_Create(&ctx->window_class, ctx, nullptr, nullptr, nullptr, nullptr, 0);
                if (!w)
                    return nullptr;
                made.push_back(w);
                return w->top_frame;
            };
        Load("var w = open('opened.html', '_blank');"
             " $out(w === null ? 'null' : typeof w + ' ' + (w === window));");
        EngineContext *ctx = Context();
        EXPECT_TRUE(EngineContext_RunUntil(ctx, [&](EngineRequest *r) {
            if (!ui.Handle(ctx, r))
                EngineContext_AnswerDefault(ctx, r);
        }, [&] { return log.size() >= c.lines.size(); }, 30000));
        EXPECT_EQ(c.lines, log);
        ASSERT_EQ(1u, ui.seen.size());
        EXPECT_EQ(REQUEST_OPEN_WINDOW, ui.seen[0].kind);
        EXPECT_EQ("file://" + folder + "/opened.html", ui.seen[0].message);
        WindowScriptState state;
        EXPECT_EQ(0, WindowState_Get(Window(), &state));
        for (BrowserWindow *w : made)
            BrowserWindow_Close(w);
        PageRender_Close(&render);
    }
}

// A dialog whose view stops while it waits (another frame navigates its
// frame) leaves no record behind: the next page's dialog is asked. The
// waiting script is let go as its page leaves, not when its time runs out
// (the limit is lifted here, so a script kept waiting holds the load).
TEST_F(WindowTimersTest, AStoppedViewFreesItsWaitingRecord)
{
    std::string error;
    ASSERT_TRUE(ScriptedDialogs_Parse("hold alert\nalert\n", &ui, &error));
    Load("setTimeout(function () { alert('first page'); $out('never'); }, 5);", {{SET_SCRIPT_TIME_LIMIT, 0}});
    ASSERT_EQ(0, ScriptAdapter_Engine(Instance()->adapter)->run_time_limit_ms);
    RunFor(50);
    ASSERT_EQ(1u, ui.seen.size());
    ASSERT_EQ(WINDOW_DIALOG_ALERT, DomBind_WindowStateKind(Window(), WINDOW_STATE_WAITING));
    std::string next = PageFile("alert('second page'); $out('second done');");
    ASSERT_EQ(1, Engine_LoadUrl(Context(), Window(), next.data(), (int32_t)next.size(), nullptr));
    // The new page comes from the disk: wait for its dialog, bounded.
    EngineContext *ctx = Context();
    EXPECT_TRUE(EngineContext_RunUntil(ctx, [&](EngineRequest *r) {
        if (!ui.Handle(ctx, r))
            EngineContext_AnswerDefault(ctx, r);
    }, [&] { return !log.empty(); }, 30000));
    ASSERT_EQ(2u, ui.seen.size());
    EXPECT_EQ("second page", ui.seen[1].message);
    EXPECT_EQ((std::vector<std::string>{"second done"}), log);
}

// A context freed while it waits frees the record; a view cancelled
// while one of its contexts waits does too.
TEST_F(WindowTimersTest, ARecordGoesWithItsContextOrView)
{
    Load("");
    BrowserWindow *window = Window();
    ScriptAdapterInstance *in = Instance();
    struct Case {
        const char *name;
        bool by_context;
    } cases[] = {{"context freed", true}, {"view cancelled", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptContextHandle ctx = Script_NewContext(in->realm);
        ASSERT_NE(nullptr, ctx);
        ASSERT_EQ(1, DomBind_SetWindowState(window, ctx, WINDOW_DIALOG_ALERT, 0));
        if (c.by_context) {
            ScriptAdapter_FreeContext(in, ctx);
        } else {
            ScriptAdapter_CancelView(in);
            Script_FreeContext(ctx);
        }
        WindowScriptState state;
        EXPECT_EQ(0, WindowState_Get(window, &state));
        EXPECT_EQ(WINDOW_DIALOG_NONE, DomBind_WindowStateKind(window, WINDOW_STATE_WAITING | WINDOW_STATE_ANSWERED));
    }
}

// The text form of the fake interface's answers.
TEST(ScriptedDialogsTest, ParsesTheAnswerLines)
{
    struct Case {
        const char *text;
        bool ok;
        size_t count;
    } cases[] = {
        {"alert\nconfirm yes\nconfirm no\nprompt some text\nprompt\nprompt-cancel\n", true, 6},
        {"# comment\n\nhold alert\nopen no\nclose yes\nhttp no\n", true, 4},
        {"confirm maybe\n", false, 0},
        {"alert now\n", false, 0},
        {"beep\n", false, 0},
    };
    for (const Case &c : cases) {
        ScriptedDialogs ui;
        std::string error;
        EXPECT_EQ(c.ok, ScriptedDialogs_Parse(c.text, &ui, &error)) << c.text;
        if (c.ok)
            EXPECT_EQ(c.count, ui.answers.size()) << c.text;
        else
            EXPECT_FALSE(error.empty());
    }
    ScriptedDialogs ui;
    std::string error;
    ASSERT_TRUE(ScriptedDialogs_Parse("prompt two words\nhold confirm no\n", &ui, &error));
    EXPECT_EQ("two words", ui.answers[0].text);
    EXPECT_TRUE(ui.answers[1].hold);
    EXPECT_FALSE(ui.answers[1].yes);
}

}  // namespace

namespace {

// qvjs --page with --dump-dom writes the document as headless Chromium's
// --dump-dom does (its doctype line aside); --answers refuses a file with
// a line it does not know.
TEST(QvjsPageTest, DumpDomAndAnswers)
{
    char folder[] = "/tmp/qv-dump-dom-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string dir = folder;
    const char *pages[] = {
        "<!DOCTYPE html><html><head><title>t</title></head><body><p id=\"a\">one<b>two</b></p></body></html>",
        "<!DOCTYPE html><html><body><ul><li>1</li><li>2</li></ul><table><tbody><tr><td>c</td></tr></tbody></table>"
        "</body></html>",
    };
    std::string qvjs = ShellQuote(TestPaths_Tools() + "/qvjs");
    int chromium_status = -1;
    CommandOutput("chromium --version 2>/dev/null", &chromium_status);
    for (size_t i = 0; i < std::size(pages); i++) {
        std::string path = dir + "/p" + std::to_string(i) + ".html";
        std::ofstream(path) << pages[i];
        int status = -1;
        std::vector<std::string> ours =
            CommandLines(qvjs + " --timeout 120 --page " + ShellQuote(path) + " --dump-dom", &status);
        EXPECT_EQ(0, status);
        if (chromium_status != 0)
            continue;
        std::string why;
        std::vector<std::string> theirs = ChromiumDomLines("file://" + path, 0, std::string(), &why);
        EXPECT_FALSE(theirs.empty()) << "Chromium dumped nothing: " << why;
        if (!theirs.empty() && theirs[0].rfind("<!DOCTYPE", 0) == 0)
            theirs.erase(theirs.begin());
        EXPECT_EQ(theirs, ours) << pages[i];
    }
    std::string bad = dir + "/bad.txt";
    std::ofstream(bad) << "confirm maybe\n";
    int status = -1;
    CommandOutput(qvjs + " --page " + ShellQuote(dir + "/p0.html") + " --answers " + ShellQuote(bad) + " 2>/dev/null",
                  &status);
    EXPECT_EQ(2, status);
    std::string good = dir + "/good.txt";
    std::ofstream(good) << "alert\nprompt x\n";
    CommandOutput(qvjs + " --page " + ShellQuote(dir + "/p0.html") + " --answers " + ShellQuote(good), &status);
    EXPECT_EQ(0, status);
    if (chromium_status != 0)
        GTEST_SKIP() << "no chromium to compare with";
}

}  // namespace

namespace {

// qvjs --page --answers --dump-dom: the page's scripts ask with alert,
// confirm and prompt, while parsing and from timers, and write what they
// got into attributes of the document; the dumped markup shows them. The
// answers are taken in order; a request of another kind than the next
// answer's, or one that comes when none is left, gets the preset answer
// (confirm false, prompt null).
TEST(QvjsPageTest, DialogsAndTimersWriteWhatTheyGotIntoTheDocument)
{
    const std::string script =
        "$id('c').title = 'confirm ' + confirm('sure?');"
        " $id('u').title = 'unasked ' + confirm() + ' ' + prompt() + ' ' + alert();"
        " $id('p').title = 'prompt ' + prompt('name?', 'def');"
        " $id('n').title = 'cancelled ' + prompt('again?');"
        " alert('hello');"
        " var e = prompt('empty?'); $id('e').title = typeof e + ' [' + e + ']';"
        " setTimeout(function () { $id('t').title = 'late ' + prompt('late?'); }, 20);"
        " setTimeout(function () { $id('t').className = 'early ' + confirm('early?'); }, 10);"
        " var n = 0, id = setInterval(function () { $id('i').title = 'runs ' + ++n; if (n == 3) clearInterval(id); }, 5);";
    const std::string body = "<p id=\"c\">c</p><p id=\"u\">u</p><p id=\"p\">p</p><p id=\"n\">n</p><p id=\"e\">e</p>"
                             "<p id=\"t\">t</p><p id=\"i\">i</p>";
    struct Case {
        const char *name;
        const char *answers;
        const char *c, *p, *n, *e, *t_class, *t_title;
    } cases[] = {
        {"every request answered", "confirm yes\nprompt Ann\nprompt-cancel\nalert\nprompt\nconfirm no\nprompt later\n",
         "confirm true", "prompt Ann", "cancelled null", "string []", "early false", "late later"},
        {"answers of another kind wait for their own", "prompt Bo\nconfirm yes\n# the rest preset\n",
         "confirm false", "prompt Bo", "cancelled null", "object [null]", "early true", "late null"},
        {"no answers", "", "confirm false", "prompt null", "cancelled null", "object [null]", "early false",
         "late null"},
    };
    char folder[] = "/tmp/qv-dialogs-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string dir = folder;
    std::string page = dir + "/page.html";
    std::ofstream(page) << "<!DOCTYPE html><html><head><title>d</title></head><body>" << body << "<script>" << script
                        << "</script></body></html>";
    std::string qvjs = ShellQuote(TestPaths_Tools() + "/qvjs");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string answers = dir + "/answers.txt";
        std::ofstream(answers) << c.answers;
        int status = -1;
        std::string ours = CommandOutput(qvjs + " --timeout 120 --page " + ShellQuote(page) + " --answers " +
                                             ShellQuote(answers) + " --dump-dom",
                                         &status);
        EXPECT_EQ(0, status);
        std::string expected = std::string("<html><head><title>d</title></head><body>") +
                               "<p id=\"c\" title=\"" + c.c + "\">c</p>" +
                               "<p id=\"u\" title=\"unasked true undefined undefined\">u</p>" +
                               "<p id=\"p\" title=\"" + c.p + "\">p</p>" + "<p id=\"n\" title=\"" + c.n + "\">n</p>" +
                               "<p id=\"e\" title=\"" + c.e + "\">e</p>" + "<p id=\"t\" class=\"" + c.t_class +
                               "\" title=\"" + c.t_title + "\">t</p>" + "<p id=\"i\" title=\"runs 3\">i</p>" +
                               "<script>" + script + "</script></body></html>\n";
        EXPECT_EQ(expected, ours);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
