// script_jobs_test.cpp: pages from nginx on loopback run their scripts as
// jobs of the frame's page view, through a recording script module: the
// external sources are resources of kind 22 fetched and run in document
// order, the permission question is asked once per page view, jobs step
// through prepare, run and done, and release what they hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/content_registry.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/core/page_modules.h"
#include "engine/core/page_view.h"
#include "engine/core/request_queue.h"
#include "engine/layout/interaction.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/layout/page_view_ops.h"
#include "engine/viewer/script_jobs.h"
#include "engine/viewer/viewer.h"
#include "support/command_output.h"
#include "support/engine_nginx.h"
#include "support/http_fetch.h"
#include "support/recording_display.h"
#include "support/recording_script_module.h"

namespace {

std::string Page(const std::string &body) { return "<!DOCTYPE html><html><body>" + body + "</body></html>"; }

// The order page: an external script in the head, an inline one, one in
// the fallback content of an OBJECT shown as an image (its content is not
// walked for boxes), and one more.
const char kOrderPage[] =
    "<!DOCTYPE html><html><head><script src=a.js></script></head><body><p>x</p><script>inline</script>"
    "<object data=pixel.png type=image/png width=1 height=1><script src=b.js></script></object>"
    "<script src=c.js></script></body></html>";

// The first element of the id in the shown document, or null.
void *FindElement(DocumentFrame *frame, int32_t id)
{
    DocumentTree *tree = Viewer_OfFrame(frame)->run.tree;
    std::vector<void *> stack{tree->heap.root};
    while (!stack.empty()) {
        void *n = stack.back();
        stack.pop_back();
        if (Viewer_ElementId(n) == id)
            return n;
        std::vector<void *> children;
        for (void *c = NodeHeap_Header(&tree->heap, n)->first_child; c; c = NodeHeap_Header(&tree->heap, c)->next)
            children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return nullptr;
}

class ScriptJobsTest : public NginxWindowTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer({{"order.html", kOrderPage},
                     {"a.js", "script-a"}, {"b.js", "script-b"}, {"c.js", "script-c"},
                     {"pixel.png", "not a png"},
                     {"plain.html", Page("<p>plain</p>")},
                     {"three.html", Page("<script>s1</script><script>s2</script><script>s3</script>")},
                     {"sjis.html", Page("<p>x</p>")},
                     {"defer.html", Page("<script defer>d1</script><script>n1</script>"
                                         "<script defer src=d.js></script><script>n2</script>")},
                     {"d.js", "script-d"},
                     {"noscript.html", Page("<noscript><p>without scripts</p></noscript>")}},
                    "location = /sjis.html { types { } default_type \"text/html; charset=Shift_JIS\"; }\n");
    }
    void SetUp() override
    {
        NginxWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(1, ShowPagesInViewer(&display.record));
        RecordingScriptModule_Init(&scripts);
        RecordingScriptModule_AdaptJobs(&scripts);
        ASSERT_EQ(1, PageModules_Register(&ctx.page_modules, &scripts.module));
    }
    void TearDown() override
    {
        for (EngineRequest *r : held)
            Answer(r, 0);
        held.clear();
        NginxWindowTest::TearDown();
    }
    void Answer(EngineRequest *r, intptr_t yes)
    {
        RequestAnswer answer = {};
        answer.answer = yes;
        (void)Request_Complete(&ctx, r, &answer);
    }
    // Runs the engine until done holds; kind 10 is counted and answered
    // with `permission` (-1: held until the test answers it).
    bool Run(const std::function<bool()> &done)
    {
        return EngineContext_RunUntil(&ctx, [&](EngineRequest *r) {
            seen.push_back(*r);
            if (r->kind != REQUEST_SCRIPT_PERMISSION)
                EngineContext_AnswerDefault(&ctx, r);
            else if (permission < 0)
                held.push_back(r);
            else
                Answer(r, permission);
        }, done, 30000);
    }
    bool Load(const std::string &path)
    {
        seen.clear();
        std::string url = Nginx_Url(&server, path);
        if (Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr) != 1)
            return false;
        return Run([&] { return window_finished() && View()->run_active == 0 && Holders() == 0; });
    }
    PageView *View() { return &window->top_frame->page_view; }
    // Script holders on the view's event queue.
    int Holders()
    {
        int n = 0;
        PageView *view = View();
        for (void *e = PageList_First(view, view->page_events); e; e = PageList_Next(view, e))
            n += ((QueuedEvent *)e)->event.type->id == EVENT_SCRIPT_SCHEME;
        return n;
    }
    bool Drain() { return Run([&] { return Holders() == 0; }); }
    // Lets the engine take n steps.
    void Steps(int n)
    {
        int taken = 0;
        ASSERT_TRUE(Run([&] { return taken++ >= n; }));
    }
    // The last script holder of the queue, or null.
    void *LastHolder()
    {
        void *last = nullptr;
        PageView *view = View();
        for (void *e = PageList_First(view, view->page_events); e; e = PageList_Next(view, e))
            if (((QueuedEvent *)e)->event.type->id == EVENT_SCRIPT_SCHEME)
                last = e;
        return last;
    }
    int Asked() { return (int)of_kind(REQUEST_SCRIPT_PERMISSION).size(); }
    void AskBeforeScripts() { window->top_frame->settings[WS_OPTIONS_A] |= FRAME_OPT_ASK_SCRIPTS; }
    int32_t QueueSource(const std::string &text)
    {
        Atom atom = Atom_Intern(text.data(), (int32_t)text.size(), 0);
        int32_t answer = ScriptJob_QueueSource(View(), atom, 0, nullptr);
        Atom_AddRef(atom, -1);
        return answer;
    }
    ScriptRecord *Script(int nth)
    {
        ScriptRecord *r = View()->scripts;
        while (r && nth-- > 0)
            r = r->next;
        return r;
    }
    std::vector<std::string> Slices() { return RecordingScriptModule_Slices(&scripts); }
    std::vector<std::string> Compiled()
    {
        std::vector<std::string> out;
        for (const std::string &line : scripts.log)
            if (line.rfind("compile ", 0) == 0)
                out.push_back(line.substr(8));
        return out;
    }

    RecordingDisplay display;
    RecordingScriptModule scripts;
    intptr_t permission = 1;
    std::vector<EngineRequest *> held;
};

using Texts = std::vector<std::string>;

// The page's external scripts are kind 22 resources, fetched once each in
// document order (the one inside the OBJECT too), and the scripts run in
// document order with the inline one in its place.
TEST_F(ScriptJobsTest, ExternalScriptsAreFetchedAndRunInDocumentOrder)
{
    ASSERT_TRUE(Load("/order.html"));
    EXPECT_EQ((Texts{"script-a", "inline", "script-b", "script-c"}), Slices()) << RecordingScriptModule_Log(&scripts);
    std::vector<std::string> fetched;
    for (const NginxRequest &r : Nginx_Log(&server))
        if (r.uri.size() > 3 && r.uri.compare(r.uri.size() - 3, 3, ".js") == 0)
            fetched.push_back(r.uri);
    EXPECT_EQ((Texts{"/a.js", "/b.js", "/c.js"}), fetched);
    int script_resources = 0;
    PageView *view = View();
    for (void *n = PageList_First(view, view->resources); n; n = PageList_Next(view, n))
        script_resources += ((ViewResource *)n)->declared_kind == RESOURCE_SCRIPT;
    EXPECT_EQ(3, script_resources);
    // Every job let go of its script record; every context was freed.
    for (ScriptRecord *r = view->scripts; r; r = r->next)
        EXPECT_EQ(0, r->references);
    for (const auto &c : scripts.contexts)
        EXPECT_TRUE(c->freed) << c->text;
}

// Deferred scripts run once the page is made, in document order, after
// the others; each is queued once.
TEST_F(ScriptJobsTest, DeferredScriptsRunWhenThePageIsMade)
{
    ASSERT_TRUE(Load("/defer.html"));
    ASSERT_TRUE(Drain());
    EXPECT_EQ((Texts{"n1", "n2", "d1", "script-d"}), Slices()) << RecordingScriptModule_Log(&scripts);
    int deferred = 0;
    for (ScriptRecord *r = View()->scripts; r; r = r->next)
        if (r->flags & SCRIPT_DEFERRED) {
            deferred++;
            EXPECT_NE(0u, r->flags & SCRIPT_QUEUED_AT_END);
        }
    EXPECT_EQ(2, deferred);
    ASSERT_TRUE(Viewer_QueueDeferredScripts(View()));
    EXPECT_EQ(0, Holders());
}

// noscript content is shown exactly when no script runs: without a script
// module, or with the page's scripts refused; with scripts it stays text.
TEST_F(ScriptJobsTest, NoscriptContentShowsWhenScriptsDoNotRun)
{
    struct Case {
        int32_t module_enabled;
        bool barred;
        bool shown;
    } cases[] = {{1, false, false}, {0, false, true}, {1, true, true}};
    for (const Case &c : cases) {
        ctx.page_modules.module_enabled = c.module_enabled;
        int32_t switches = ctx.settings[SET_SCRIPT_SWITCHES].number;
        if (c.barred)
            ctx.settings[SET_SCRIPT_SWITCHES].number |= SCRIPT_SWITCHES_OFF;
        ASSERT_TRUE(Load("/noscript.html"));
        void *p = FindElement(window->top_frame, HTML_EL_P);
        EXPECT_EQ(c.shown, p != nullptr) << c.module_enabled << c.barred;
        if (p)
            EXPECT_NE(nullptr, ((ElementNode *)p)->layout) << "the paragraph has its boxes";
        ctx.settings[SET_SCRIPT_SWITCHES].number = switches;
    }
    ctx.page_modules.module_enabled = 1;
}

// With confirmation on, the first job asks once; every job waits in
// prepare (nothing compiled) until the answer; yes runs them all in order,
// no ends them all unrun; a new page view asks again.
TEST_F(ScriptJobsTest, PermissionIsAskedOncePerPageView)
{
    for (intptr_t yes : {1, 0}) {
        ASSERT_TRUE(Load("/plain.html"));
        scripts.log.clear();
        AskBeforeScripts();
        permission = -1;
        EXPECT_EQ(0, QueueSource("javascript:one"));
        EXPECT_EQ(0, QueueSource("javascript:two"));
        EXPECT_EQ(0, QueueSource("javascript:three"));
        ASSERT_TRUE(Run([&] { return !held.empty(); }));
        // The drain comes back to the waiting jobs: still one question, nothing compiled.
        Steps(5);
        EXPECT_EQ(1, Asked());
        EXPECT_EQ(3, Holders());
        EXPECT_TRUE(Compiled().empty());
        EXPECT_EQ(ST_NOT_YET, ScriptJob_CheckAllowed(View()));
        EXPECT_EQ(ST_INVALID, ScriptJob_IsAllowed(View()));
        Answer(held[0], yes);
        held.clear();
        ASSERT_TRUE(Drain());
        EXPECT_EQ(1, Asked());
        EXPECT_EQ(yes ? (Texts{"one", "two", "three"}) : Texts{}, Slices()) << yes;
        EXPECT_EQ(yes ? 0 : ST_INVALID, ScriptJob_IsAllowed(View()));
        // A refused page refuses new sources at once.
        EXPECT_EQ(yes ? 0 : ST_INVALID, QueueSource("javascript:later"));
        ASSERT_TRUE(Drain());
    }
    // The next page's view asks again.
    ASSERT_TRUE(Load("/plain.html"));
    AskBeforeScripts();
    permission = 1;
    EXPECT_EQ(0, QueueSource("javascript:again"));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(1, Asked());
    EXPECT_EQ(Texts{"again"}, Slices());
}

// A page's own scripts with confirmation on: one question for the page;
// nothing runs before the answer; yes runs them in order, no runs none
// and the page is made all the same.
TEST_F(ScriptJobsTest, PageScriptsWaitForTheAnswer)
{
    window->settings[WS_OPTIONS_A] |= FRAME_OPT_ASK_SCRIPTS;
    for (intptr_t yes : {1, 0}) {
        scripts.log.clear();
        seen.clear();
        permission = -1;
        std::string url = Nginx_Url(&server, "/three.html");
        ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
        ASSERT_TRUE(Run([&] { return !held.empty(); }));
        Steps(5);
        EXPECT_TRUE(Slices().empty());
        EXPECT_EQ(1, Asked());
        Answer(held[0], yes);
        held.clear();
        ASSERT_TRUE(Run([&] { return window_finished() && View()->run_active == 0 && Holders() == 0; }));
        EXPECT_EQ(1, Asked());
        EXPECT_EQ(yes ? (Texts{"s1", "s2", "s3"}) : Texts{}, Slices()) << yes;
        EXPECT_NE(nullptr, FindElement(window->top_frame, HTML_EL_BODY));
    }
    window->settings[WS_OPTIONS_A] &= ~(int32_t)FRAME_OPT_ASK_SCRIPTS;
}

// Scripting off in the engine's settings, or the frame barring scripts:
// refused without a question.
TEST_F(ScriptJobsTest, SettingsThatBarScriptsRefuseWithoutAsking)
{
    ASSERT_TRUE(Load("/plain.html"));
    AskBeforeScripts();
    DocumentFrame *frame = window->top_frame;
    int32_t switches = ctx.settings[SET_SCRIPT_SWITCHES].number;
    ctx.settings[SET_SCRIPT_SWITCHES].number = switches | SCRIPT_SWITCHES_OFF;
    EXPECT_EQ(ST_INVALID, ScriptJob_CheckAllowed(View()));
    EXPECT_EQ(ST_INVALID, QueueSource("javascript:x"));
    ctx.settings[SET_SCRIPT_SWITCHES].number = switches;
    frame->settings[WS_OPTIONS_A] |= FRAME_OPT_NO_HTTP_EQUIV_SCRIPTS;
    EXPECT_EQ(ST_INVALID, ScriptJob_IsAllowed(View()));
    EXPECT_EQ(ST_INVALID, ScriptJob_CheckAllowed(View()));
    frame->settings[WS_OPTIONS_A] &= ~(int32_t)(FRAME_OPT_NO_HTTP_EQUIV_SCRIPTS | FRAME_OPT_ASK_SCRIPTS);
    EXPECT_EQ(0, ScriptJob_IsAllowed(View()));
    Steps(3);
    EXPECT_EQ(0, Asked());
    EXPECT_EQ(0, Holders());
}

// A "javascript:" source loses its prefix in any case; escapes are
// decoded; a source without the prefix is compiled whole.
TEST_F(ScriptJobsTest, SourcesLoseTheirPrefixAndEscapes)
{
    ASSERT_TRUE(Load("/plain.html"));
    scripts.log.clear();
    for (const char *text :
         {"JavaScript:first()", "javascript:%41%2", "jAVASCRIPT:", "whole%20text", "javascript", "javascript:a%00b"})
        EXPECT_EQ(0, QueueSource(text));
    ASSERT_TRUE(Drain());
    EXPECT_EQ((Texts{"first()", "A%2", "", "whole text", "javascript", std::string("a\0b", 3)}), Compiled());
}

// In a Shift_JIS page the escaped bytes are converted from Shift_JIS:
// iconv says what the two bytes are in UTF-8.
TEST_F(ScriptJobsTest, EscapedBytesAreConvertedFromThePageCharset)
{
    int status = -1;
    std::string expected = CommandOutput("bash -c \"printf '\\x82\\xa0' | iconv -f SHIFT_JIS -t UTF-8\"", &status);
    ASSERT_EQ(0, status);
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(Load("/sjis.html"));
    scripts.log.clear();
    EXPECT_EQ(0, QueueSource("javascript:%82%A0"));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Texts{expected}, Compiled());
}

// Out of memory while queueing: -6, and nothing is left behind (no
// holder, no reference taken); the next attempt queues.
TEST_F(ScriptJobsTest, QueueingOutOfMemoryLeavesNothing)
{
    ASSERT_TRUE(Load("/three.html"));
    ScriptRecord *r = Script(0);
    ASSERT_NE(nullptr, r);
    for (int64_t fail : {1, 2}) {
        NodeHeapFailCountdown = fail;
        EXPECT_EQ(ST_NO_MEMORY, QueueSource("javascript:x")) << fail;
        NodeHeapFailCountdown = fail;
        EXPECT_EQ(ST_NO_MEMORY, ScriptJob_QueueElement(View(), 0, r, nullptr, nullptr)) << fail;
        NodeHeapFailCountdown = fail;
        EXPECT_EQ(ST_NO_MEMORY, ScriptJob_QueueContext(View(), nullptr, nullptr, 0, nullptr, nullptr)) << fail;
        NodeHeapFailCountdown = 0;
        EXPECT_EQ(0, Holders());
        EXPECT_EQ(0, r->references);
    }
    scripts.log.clear();
    EXPECT_EQ(0, QueueSource("javascript:x"));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Texts{"x"}, Slices());
}

// A SCRIPT element's record: refused (-8) and marked when it has bit 16 or
// neither low bit; else queued with a reference that its end drops.
TEST_F(ScriptJobsTest, ElementJobsCheckTheRecordAndHoldIt)
{
    ASSERT_TRUE(Load("/three.html"));
    ScriptRecord *r = Script(0);
    ASSERT_NE(nullptr, r);
    uint32_t flags = r->flags;
    struct Case {
        uint32_t flags;
        int32_t answer;
    } cases[] = {{SCRIPT_INLINE | SCRIPT_RECORD_REFUSED, ST_INVALID}, {SCRIPT_DEFERRED, ST_INVALID}, {SCRIPT_INLINE, 0}};
    for (const Case &c : cases) {
        r->flags = c.flags;
        ScriptJobRecord *job = nullptr;
        EXPECT_EQ(c.answer, ScriptJob_QueueElement(View(), 0, r, nullptr, &job)) << c.flags;
        EXPECT_NE(0u, r->flags & SCRIPT_QUEUED);
        EXPECT_EQ(c.answer == 0 ? 1 : 0, r->references);
        EXPECT_EQ(c.answer == 0, job != nullptr);
    }
    scripts.log.clear();
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Texts{"s1"}, Slices());
    EXPECT_EQ(0, r->references);
    EXPECT_NE(0u, r->flags & SCRIPT_DROPPED);
    r->flags = flags;
}

// A window closed while a SCRIPT element's job still waits (here for
// the permission answer): the page's script list goes with the document
// before the queue does, and the job lets go of its record without
// touching it.
TEST_F(ScriptJobsTest, ClosingTheWindowDropsWaitingElementJobs)
{
    ASSERT_TRUE(Load("/three.html"));
    scripts.log.clear();
    AskBeforeScripts();
    permission = -1;
    ASSERT_EQ(0, ScriptJob_QueueElement(View(), 0, Script(0), nullptr, nullptr));
    ASSERT_TRUE(Run([&] { return !held.empty(); }));
    EXPECT_EQ(1, Holders());
    Answer(held[0], 0);
    held.clear();
    CloseWindow(window);
    window = nullptr;
    EXPECT_TRUE(Slices().empty()) << RecordingScriptModule_Log(&scripts);
}

// A script queued before the running job (as document.write's scripts
// are) runs next, before the jobs queued at the end; the running job is
// found by its context.
TEST_F(ScriptJobsTest, ScriptInsertedBeforeTheRunningJobRunsNext)
{
    ASSERT_TRUE(Load("/three.html"));
    ASSERT_EQ((Texts{"s1", "s2", "s3"}), Slices());
    scripts.log.clear();
    scripts.slices = 2;
    int32_t found_type = -1;
    scripts.on_slice = [&](RecordingScript *s) {
        if (s->text != "runner" || s->slices != 1)
            return;
        void *node = nullptr;
        ASSERT_EQ(1, ScriptJob_FindByContext(View(), s, &found_type, &node));
        EXPECT_EQ(0, ScriptJob_QueueElement(View(), 0, Script(1), nullptr, nullptr));
        EXPECT_EQ(0, ScriptJob_QueueElement(View(), 0, Script(2), nullptr, nullptr));
        EXPECT_EQ(0, ScriptJob_QueueElement(View(), 0, Script(0), (ScriptJobRecord *)node, nullptr));
    };
    EXPECT_EQ(0, QueueSource("javascript:runner"));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(EVENT_SCRIPT_SCHEME, found_type);
    EXPECT_EQ((Texts{"runner", "s1", "s1", "runner", "s2", "s2", "s3", "s3"}), Slices());
    EXPECT_EQ(0, ScriptJob_FindByContext(View(), scripts.contexts[0].get(), nullptr, nullptr));
}

// While a slice runs (engine flag 2), a job stepped further down runs
// nothing and stays in run.
TEST_F(ScriptJobsTest, NestedSliceRunsNothing)
{
    ASSERT_TRUE(Load("/plain.html"));
    scripts.log.clear();
    PageModuleSlot *module = PageView_GetModule(View(), PAGE_MODULE_SCRIPT, 0);
    ASSERT_NE(nullptr, module);
    void *inner = scripts.adapter.compile(module, "inner", 5, ScriptCompileOptions);
    ScriptJobRecord *job = nullptr;
    ASSERT_EQ(0, ScriptJob_QueueContext(View(), module, inner, 0, nullptr, &job));
    int nested = -1;
    int32_t delay = 0;
    uint32_t flags_seen = 0;
    scripts.on_slice = [&](RecordingScript *s) {
        if (s->text != "outer")
            return;
        flags_seen = ctx.flags & CONTEXT_SCRIPT_RUNNING;
        nested = ScriptJob_Step(View(), job, job, nullptr, &delay);
    };
    EXPECT_EQ(0, QueueSource("javascript:outer"));
    // The inner job's holder is first: step only the outer one's job by hand.
    void *outer_holder = LastHolder();
    ASSERT_NE(nullptr, outer_holder);
    void *outer = NodeHeap_Header(&View()->heap, outer_holder)->first_child;
    int32_t outer_delay = 0;
    EXPECT_EQ(1, ScriptJob_Step(View(), outer, (ScriptJobRecord *)outer, nullptr, &outer_delay));
    EXPECT_EQ((uint32_t)CONTEXT_SCRIPT_RUNNING, flags_seen);
    EXPECT_EQ(0u, ctx.flags & CONTEXT_SCRIPT_RUNNING);
    EXPECT_EQ(0, nested);
    EXPECT_EQ(SCRIPT_JOB_NO_TIME, delay);
    EXPECT_EQ(SCRIPT_JOB_RUN, job->head.state);
    EXPECT_EQ((Texts{"outer"}), Slices());
    ASSERT_TRUE(Drain());
    EXPECT_EQ((Texts{"outer", "inner"}), Slices());
}

// An event handler runs as the kind 0 job of its page event: the drain
// queues it for the listener, steps it to its end and completes the event;
// with the question pending the listener is retried after the answer.
TEST_F(ScriptJobsTest, EventHandlersRunAsJobsOfTheirEvent)
{
    ASSERT_TRUE(Load("/plain.html"));
    scripts.log.clear();
    scripts.slices = 2;
    PageView *view = View();
    void *p = FindElement(window->top_frame, HTML_EL_P);
    ASSERT_NE(nullptr, p);
    RecordNode *record = (RecordNode *)((ElementNode *)p)->layout;
    ASSERT_NE(nullptr, record);
    FocusItem *item = FocusItem_Ensure(&window->top_frame->viewport.layout, record, 0);
    ASSERT_NE(nullptr, item);
    NodeData *listener = NodeData_New(view, NODE_DATA_LISTENER, ND_LISTENS, EVENT_CLICK);
    ASSERT_NE(nullptr, listener);
    listener->value = (intptr_t)HStr_Create("handler()", 9);
    NodeData_Attach(view, item, listener);
    AskBeforeScripts();
    permission = -1;
    ASSERT_EQ(1u, PageEvent_PostOn(view, EVENT_CLICK, record));
    ASSERT_TRUE(Run([&] { return !held.empty(); }));
    Steps(3);
    EXPECT_TRUE(Slices().empty());
    Answer(held[0], 1);
    held.clear();
    ASSERT_TRUE(Run([&] { return PageList_First(view, view->page_events) == nullptr; }));
    EXPECT_EQ((Texts{"handler()", "handler()"}), Slices()) << RecordingScriptModule_Log(&scripts);
    EXPECT_EQ(Texts{"event"}, scripts.completions);
    std::string log = RecordingScriptModule_Log(&scripts);
    EXPECT_NE(std::string::npos, log.find("event object\n")) << log;
    EXPECT_NE(std::string::npos, log.find("release event object")) << log;
}

struct Completion {
    void *context = nullptr;
    intptr_t argument = 0;
    int32_t result = 1;
    int calls = 0;
};
void record_completion(PageModuleSlot *, void *context, intptr_t argument, void *, int32_t result)
{
    Completion *c = (Completion *)argument;
    c->context = context;
    c->result = result;
    c->calls++;
}

// A prepared context's callback gets 0 when it finished and -1 when the
// job is released before; the context is freed either way.
TEST_F(ScriptJobsTest, ContextJobsCallBackOnFinishAndEarlyRelease)
{
    ASSERT_TRUE(Load("/plain.html"));
    PageModuleSlot *module = PageView_GetModule(View(), PAGE_MODULE_SCRIPT, 0);
    ASSERT_NE(nullptr, module);
    scripts.slices = 3;
    for (bool early : {false, true}) {
        Completion c;
        void *context = scripts.adapter.compile(module, early ? "early" : "whole", 5, ScriptCompileOptions);
        ScriptJobRecord *job = nullptr;
        ASSERT_EQ(0, ScriptJob_QueueContext(View(), module, context, (intptr_t)&c, record_completion, &job));
        int32_t delay = -1;
        EXPECT_EQ(0, ScriptJob_Step(View(), job, job, nullptr, &delay));
        EXPECT_EQ(0, delay);   // more work: at once
        if (early) {
            ScriptJob_Release(View(), job, job);
            EXPECT_EQ(1, c.calls);
            EXPECT_EQ(-1, c.result);
            EXPECT_EQ(SCRIPT_JOB_DONE, job->head.state);
            EXPECT_TRUE(((RecordingScript *)context)->freed);
            EXPECT_EQ(1, ((RecordingScript *)context)->slices);
        } else {
            ASSERT_TRUE(Drain());
            EXPECT_EQ(1, c.calls);
            EXPECT_EQ(0, c.result);
            EXPECT_EQ(context, c.context);
            EXPECT_TRUE(((RecordingScript *)context)->freed);
        }
    }
    ASSERT_TRUE(Drain());
}

// Kind 4 has no queueing operation: a producer of its own adds the job.
// Its supplier says "not ready" first, then hands a context over; a
// released kind 4 job whose holder is last in the queue sets view flag 32.
struct Supplier {
    RecordingScriptModule *recorder;
    int calls = 0;
};
Supplier *gSupplier = nullptr;
int32_t supply(PageView *view, void *, PageModuleSlot **module, void **context)
{
    if (++gSupplier->calls < 3)
        return gSupplier->calls == 1 ? ST_NOT_YET : ST_WAITING;
    *module = PageView_GetModule(view, PAGE_MODULE_SCRIPT, 0);
    *context = gSupplier->recorder->adapter.compile(*module, "supplied", 8, ScriptCompileOptions);
    return 0;
}

TEST_F(ScriptJobsTest, CallbackJobsStepAndReleaseForAnyProducer)
{
    ASSERT_TRUE(Load("/plain.html"));
    scripts.log.clear();
    Supplier supplier{&scripts};
    gSupplier = &supplier;
    void *holder = ScriptJob_NewHolder(View(), nullptr);
    ASSERT_NE(nullptr, holder);
    ScriptJobRecord *job = ScriptJob_Add(View(), holder, nullptr, SCRIPT_JOB_CALLBACK);
    ASSERT_NE(nullptr, job);
    job->detail = (intptr_t)supply;
    int32_t delay = -1;
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(0, ScriptJob_Step(View(), job, job, nullptr, &delay));
        EXPECT_EQ(0, delay);
        EXPECT_EQ(SCRIPT_JOB_PREPARE, job->head.state);
    }
    EXPECT_EQ(1, ScriptJob_Step(View(), job, job, nullptr, &delay));
    EXPECT_EQ((Texts{"supplied"}), Slices());
    EXPECT_EQ(SCRIPT_JOB_DONE, job->head.state);
    EXPECT_TRUE(scripts.contexts.back()->freed);
    // A second one, released unfinished while its holder is the last node.
    View()->script_flags &= ~VIEW_SCRIPT_START_HOOK_OK;
    ScriptJobRecord *second = ScriptJob_Add(View(), holder, nullptr, SCRIPT_JOB_CALLBACK);
    ASSERT_NE(nullptr, second);
    ScriptJob_Release(View(), second, second);
    EXPECT_NE(0u, View()->script_flags & VIEW_SCRIPT_START_HOOK_OK);
    ASSERT_TRUE(Drain());
    gSupplier = nullptr;
}

}  // namespace
