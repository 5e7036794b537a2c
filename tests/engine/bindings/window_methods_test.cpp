// window_methods_test.cpp: the methods of the window, location, history and
// the other browser objects, on pages loaded through a real window. What a
// method asks of the engine is read from the requests the engine hands to
// its user interface (recorded here and refused, so no page changes unless
// a test lets it); what it answers is read from the script.
//
// A call that must load nothing is followed by a marker call whose request
// is sure to come (loc.reload()): the test waits for the marker and
// then checks that nothing came before it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/frame_load.h"
#include "engine/core/window_script_state.h"
#include "engine/core/viewport.h"
#include "engine/core/window_script_state.h"
#include "engine/layout/child_frames.h"
#include "engine/net/load_request.h"
#include "engine/script/script_interpreter.h"
#include "page_realm_fixture.h"
#include "support/engine_clock.h"
#include "support/frame_pages.h"
#include "support/memory_sweep.h"
#include "support/plugin_stand_ins.h"
#include "support/http_fetch.h"

namespace {

// What the tests read of one request.
struct Seen {
    int32_t kind = -1;
    uint32_t flags = 0;          // kind 0: the load request's flags
    std::string url;             // kind 0 and 15: the load request's URL
    DocumentFrame *frame = nullptr;
    intptr_t word = 0;           // kind 2: delta; 15: mode; 16: mode
    std::string text0, text1;    // kinds 11 to 13
};

std::string Text(HandleString s)
{
    if (!s)
        return "<none>";
    std::string t((const char *)Heap_Lock(s), (size_t)HStr_Length(s));
    Heap_Unlock(s);
    return t;
}

bool EndsWith(const std::string &s, const std::string &end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

class WindowMethodsTest : public PageRealmTest {
protected:
    std::vector<Seen> seen_;
    bool let_load_ = false;      // answer loads as a user who accepts them

    EngineContext *Engine() { return PageRender_Context(page_.get()); }
    DocumentFrame *Top() { return PageRender_Frame(page_.get()); }

    void Handle(EngineRequest *r)
    {
        Seen s;
        s.kind = r->kind;
        switch (r->kind) {
        case REQUEST_LOAD: {
            const LoadRequest *q = (const LoadRequest *)&Request_LoadArgs(r)->request;
            s.flags = q->flags;
            s.url = q->url ? std::string(Atom_Text(q->url), (size_t)Atom_Length(q->url)) : "";
            s.frame = (DocumentFrame *)Request_LoadArgs(r)->frame;
            break;
        }
        case REQUEST_HISTORY_LOAD:
            s.word = Request_HistoryArgs(r)->delta;
            break;
        case REQUEST_SCRIPT_ALERT: case REQUEST_SCRIPT_CONFIRM: case REQUEST_SCRIPT_PROMPT:
            s.text0 = Text((HandleString)Request_ScriptDialogArgs(r)->texts[0]);
            s.text1 = Text((HandleString)Request_ScriptDialogArgs(r)->texts[1]);
            s.frame = (DocumentFrame *)Request_ScriptDialogArgs(r)->frame;
            break;
        case REQUEST_OPEN_WINDOW: {
            s.word = Request_OpenWindowArgs(r)->mode;
            if (Request_OpenWindowArgs(r)->has_load) {
                const LoadRequest *q = (const LoadRequest *)&Request_OpenWindowArgs(r)->request;
                s.flags = q->flags;
                s.url = q->url ? std::string(Atom_Text(q->url), (size_t)Atom_Length(q->url)) : "";
            }
            s.frame = (DocumentFrame *)Request_OpenWindowArgs(r)->frame;
            break;
        }
        case REQUEST_CLOSE_WINDOW:
            s.word = Request_CloseWindowArgs(r)->mode;
            s.frame = (DocumentFrame *)Request_CloseWindowArgs(r)->frame;
            break;
        default:
            EngineContext_AnswerDefault(Engine(), r);
            return;
        }
        seen_.push_back(s);
        RequestAnswer answer = {};
        Request_DefaultAnswer(&answer, r);
        if (!(let_load_ && (r->kind == REQUEST_LOAD || r->kind == REQUEST_HISTORY_LOAD)))
            answer.answer = 0;
        (void)Request_Complete(Engine(), r, &answer);
    }
    // Runs the engine until a request of the kind was seen (from `from` on).
    bool WaitFor(int32_t kind, size_t from = 0)
    {
        auto found = [&] {
            for (size_t i = from; i < seen_.size(); i++)
                if (seen_[i].kind == kind)
                    return true;
            return false;
        };
        return EngineContext_RunUntil(Engine(), [&](EngineRequest *r) { Handle(r); }, found, 30000);
    }
    // The requests seen up to the marker's load request (the marker excluded).
    std::vector<Seen> UpToMarker()
    {
        size_t from = seen_.size();
        EXPECT_EQ("", RunScript("loc.reload()"));
        EXPECT_TRUE(WaitFor(REQUEST_LOAD, from));
        std::vector<Seen> before(seen_.begin(), seen_.end());
        for (size_t i = before.size(); i-- > from;)
            if (before[i].kind == REQUEST_LOAD) {
                before.resize(i);
                break;
            }
        return before;
    }
    // The value of an expression as text ("threw NAME" when it threw).
    std::string Eval(const std::string &expression)
    {
        std::string outcome =
            RunScript("try { r = String(" + expression + "); } catch (e) { r = 'threw ' + e.name; }");
        if (!outcome.empty())
            return outcome;
        return PropertyText(Global(), "r");
    }
    // Starts the text as a script and runs it until it finishes or a
    // request of the kind has come; the context is left for the test.
    ScriptContextHandle StartUntil(const std::string &text, int32_t kind, bool *finished)
    {
        ScriptContextHandle run = ScriptAdapter_Compile(in_, text.data(), (int32_t)text.size(), nullptr);
        EXPECT_NE(run, nullptr);
        size_t from = seen_.size();
        *finished = false;
        auto done = [&] {
            if (!ScriptAdapter_IsRunning(in_, run)) {
                *finished = true;
                return true;
            }
            for (size_t i = from; i < seen_.size(); i++)
                if (seen_[i].kind == kind)
                    return true;
            (void)ScriptAdapter_RunSlice(in_, run);
            return false;
        };
        EXPECT_TRUE(EngineContext_RunUntil(Engine(), [&](EngineRequest *r) { Handle(r); }, done, 30000));
        return run;
    }
    // Frees the test's context before the page goes (a navigation), and
    // takes the new page's realm afterwards.
    void DropContext()
    {
        Script_FreeStack(ctx_);
        Script_FreeContext(ctx_);
        ctx_ = nullptr;
        in_ = nullptr;
    }
    // The browser objects the window's own properties do not offer yet,
    // made as globals: loc, hist, nav, scr, doc, and child (the first
    // child frame's window, when there is one).
    void Expose()
    {
        DocumentBinding *db = &in_->db;
        int32_t window = Global();
        struct Sub {
            const char *name;
            int32_t iface;
        } subs[] = {{"loc", IFACE_LOCATION}, {"hist", IFACE_HISTORY}, {"nav", IFACE_NAVIGATOR},
                    {"scr", IFACE_SCREEN}};
        for (const Sub &sub : subs) {
            ScriptValue v = Script_Undefined();
            ASSERT_NE(0, DomBind_WrapSubObject(db, ctx_, window, sub.iface, 0, sub.iface, &v)) << sub.name;
            PutGlobal(sub.name, v);
            Script_ReleaseValue(&v);
        }
        int32_t doc = DocumentObject();
        ASSERT_NE(0, doc);
        PutGlobal("doc", Script_ObjectValue(engine_, doc));
        if (DocumentFrame *child = FirstChild()) {
            ScriptValue v = Script_Null();
            ASSERT_NE(0, DomBind_WindowObject(db, ctx_, 0, &v, child, 0));
            PutGlobal("child", v);
            Script_ReleaseValue(&v);
        }
    }
    DocumentFrame *FirstChild()
    {
        std::vector<FrameRecord *> records = FrameRecords_Of(Top());
        return records.empty() ? nullptr : records[0]->child;
    }
    void LoadPage(const std::string &markup)
    {
        Load(markup);
        Expose();
    }
    void TakeContext()
    {
        DocumentFrame *frame = Top();
        PageModuleSlot *slot = PageView_GetModule(&frame->page_view, PAGE_MODULE_SCRIPT, 0);
        in_ = slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
        ASSERT_TRUE(in_ && in_->realm);
        ctx_ = Script_NewContext(in_->realm);
        ASSERT_NE(ctx_, nullptr);
        ASSERT_EQ(1, Script_AllocStack(ctx_));
        engine_ = ((ScriptContext *)ctx_->block)->engine;
        Expose();
    }
    std::string TopUrl()
    {
        const LoadHandle *load = Top()->document_load;
        return load && load->job ? std::string(Atom_Text(load->job->url), (size_t)Atom_Length(load->job->url)) : "";
    }
    // Navigates the top frame to the file by loc.assign and waits
    // for its page; the history then holds one more entry.
    void NavigateTo(const std::string &name)
    {
        std::string text = "loc.assign('" + name + "')";
        bool was = let_load_;
        let_load_ = true;
        ASSERT_EQ("", RunScript(text));
        DropContext();
        auto arrived = [&] {
            PageDocument *pd = Top()->documents.current;
            PageModuleSlot *slot = PageView_GetModule(&Top()->page_view, PAGE_MODULE_SCRIPT, 0);
            return EndsWith(TopUrl(), "/" + name) && pd && (pd->flags & PD_FINISHED) && FramePages_AllFinished(Top()) &&
                   slot && slot->instance &&
                   ((ScriptAdapterInstance *)slot->instance)->realm;
        };
        ASSERT_TRUE(EngineContext_RunUntil(Engine(), [&](EngineRequest *r) { Handle(r); }, arrived, 30000));
        let_load_ = was;
        TakeContext();
    }
    static std::string Page(const std::string &body)
    {
        return "<html><head><title>t</title></head><body>" + body + "<script>var ready = 1;</script></body></html>";
    }
};

// A method is a member only of its owners; a `this` of another browser
// object does nothing; a `this` that is no browser object is refused.
TEST_F(WindowMethodsTest, OwnersAndTheReceiverGuard)
{
    LoadPage(Page("<p>x</p>"));
    struct Case {
        const char *expression, *outcome;
    } cases[] = {
        {"typeof window.alert", "function"},
        {"typeof loc.assign", "function"},
        {"typeof window.assign", "undefined"},
        {"typeof hist.back", "function"},
        {"typeof window.back", "function"},
        {"typeof window.go", "undefined"},
        {"typeof hist.go", "function"},
        {"typeof nav.javaEnabled", "function"},
        {"typeof nav.alert", "undefined"},
        {"typeof loc.reload", "function"},
        {"typeof hist.reload", "undefined"},
        {"typeof window.toString", "function"},
        {"typeof nav.valueOf", "function"},
        {"window.alert.call(nav, 'x')", "undefined"},
        {"window.setTimeout.call(nav, 'x=1', 0)", "undefined"},
        {"window.open.call(hist, '', '_self')", "null"},
        {"loc.reload.call({})", "threw TypeError"},
        {"loc.assign.call(doc, 'b.html')", "threw TypeError"},
        {"hist.go.call(1, 0)", "threw TypeError"},
        {"window.confirm.call(nav)", "true"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.outcome, Eval(c.expression)) << c.expression;
    // None of these asked for anything.
    for (const Seen &s : UpToMarker())
        ADD_FAILURE() << "request kind " << s.kind;
}

// assign, replace and reload: the frame and the load flags they ask for.
TEST_F(WindowMethodsTest, LocationLoadsCarryTheirFlags)
{
    LoadPage(Page("<p>x</p>"));
    const uint32_t keep_stopped = 0x40000, supersede = 0x8000000, cache = 0xf00;
    struct Case {
        const char *script;
        const char *url_end;     // "" for reloads (the page's own URL)
        uint32_t set, clear;     // flags set and flags clear
        uint32_t cache;          // the cache-mode bits
    } cases[] = {
        {"loc.assign('b.html')", "/b.html", keep_stopped, supersede, 0},
        {"loc.replace('c.html?q')", "/c.html?q", keep_stopped | supersede, 0, 0},
        {"loc.reload()", "/page.html", keep_stopped, supersede, 0},
        {"loc.reload(true)", "/page.html", keep_stopped, supersede, 512},
        {"loc.reload(false)", "/page.html", keep_stopped, supersede, 2304},
        {"loc.reload(0)", "/page.html", keep_stopped, supersede, 2304},
        {"hist.go(0)", "/page.html", keep_stopped, supersede, 0},
        {"hist.go('0')", "", 0, 0, 0},   // a text is searched for, not counted
    };
    for (const Case &c : cases) {
        size_t from = seen_.size();
        ASSERT_EQ("", RunScript(c.script)) << c.script;
        if (!*c.url_end) {
            std::vector<Seen> before = UpToMarker();
            // "0" is in no history URL of this page (a /tmp folder name may hold it: then it reloads).
            for (size_t i = from; i < before.size(); i++)
                EXPECT_EQ(REQUEST_LOAD, before[i].kind) << c.script;
            continue;
        }
        ASSERT_TRUE(WaitFor(REQUEST_LOAD, from)) << c.script;
        const Seen &s = seen_.back();
        EXPECT_TRUE(EndsWith(s.url, c.url_end)) << c.script << ": " << s.url;
        EXPECT_EQ(Top(), s.frame) << c.script;
        EXPECT_EQ(c.set, s.flags & c.set) << c.script;
        EXPECT_EQ(0u, s.flags & c.clear) << c.script;
        EXPECT_EQ(c.cache, s.flags & cache) << c.script;
    }
    // Without an argument neither assign nor replace loads.
    ASSERT_EQ("", RunScript("loc.assign(); loc.replace();"));
    size_t before_marker = seen_.size();
    EXPECT_EQ(before_marker, UpToMarker().size());
}

// go, back and forward over a history of three pages.
TEST_F(WindowMethodsTest, HistoryMovesByDeltaAndByText)
{
    WriteFile("first.html", Page("<p>1</p>"));
    WriteFile("second.html", Page("<p>2</p>"));
    LoadPage(Page("<p>0</p>"));
    NavigateTo("first.html");
    NavigateTo("second.html");
    ASSERT_TRUE(EndsWith(TopUrl(), "/second.html"));
    struct Case {
        const char *script;
        int32_t delta;           // the move asked for; 0: none
    } cases[] = {
        {"hist.back()", -1},
        {"window.back()", -1},
        {"hist.go(-2)", -2},
        {"hist.go(' -2')", 0},       // a text: searched in the URLs, found in none
        {"hist.go(-3)", 0},          // past the oldest entry
        {"hist.go(1)", 0},           // past the newest
        {"hist.forward()", 0},
        {"hist.go(1.5)", 0},         // no integer
        {"hist.go(true)", 0},
        {"hist.go(new String('-1'))", -1},   // an object converts to text and counts
        {"hist.go('PAGE.HTML')", -2},        // the oldest entry holding the text, any case
        {"hist.go('first')", -1},
        {"hist.go('nowhere')", 0},
        {"hist.go()", 0},
    };
    for (const Case &c : cases) {
        size_t from = seen_.size();
        ASSERT_EQ("", RunScript(c.script)) << c.script;
        std::vector<Seen> before = UpToMarker();
        std::vector<int32_t> deltas;
        for (size_t i = from; i < before.size(); i++) {
            EXPECT_EQ(REQUEST_HISTORY_LOAD, before[i].kind) << c.script;
            deltas.push_back((int32_t)before[i].word);
        }
        if (c.delta)
            EXPECT_EQ(std::vector<int32_t>{c.delta}, deltas) << c.script;
        else
            EXPECT_TRUE(deltas.empty()) << c.script;
    }
}

// open with an empty URL and the name of a frame answers that frame's
// window and loads nothing; with a URL it loads there.
TEST_F(WindowMethodsTest, OpenIntoANamedFrame)
{
    WriteFile("inner.html", Page("<p>inner</p>"));
    LoadPage(Page("<iframe name=\"f1\" src=\"inner.html\"></iframe>"));
    ASSERT_NE(nullptr, FirstChild());
    EXPECT_EQ("true", Eval("open('', 'f1') === child"));
    EXPECT_EQ("true", Eval("open('', '_self') === window"));
    // Every argument is converted, also those a named frame makes unused.
    EXPECT_EQ("3", Eval("(c = 0, open({toString: function () { c++; return ''; }}, 'f1',"
                        " {toString: function () { c++; return 'a'; }}, {toString: function () { c++; return 'b'; }}),"
                        " c)"));
    for (const Seen &s : UpToMarker())
        ADD_FAILURE() << "request kind " << s.kind << " " << s.url;
    size_t from = seen_.size();
    EXPECT_EQ("true", Eval("open('g.html', 'f1') === child"));
    ASSERT_TRUE(WaitFor(REQUEST_LOAD, from));
    EXPECT_TRUE(EndsWith(seen_.back().url, "/g.html")) << seen_.back().url;
    EXPECT_EQ(FirstChild(), seen_.back().frame);
    EXPECT_EQ(0x40000u, seen_.back().flags & 0x40000u);
}

// open without a frame asks the user interface for a window (mode 8) and
// the script waits for the answer.
TEST_F(WindowMethodsTest, OpenANewWindowAsksAndWaits)
{
    LoadPage(Page("<p>x</p>"));
    bool finished = false;
    ScriptContextHandle run = StartUntil("w = open('n.html', '_blank', 'width=10'); after = 1;",
                                         REQUEST_OPEN_WINDOW, &finished);
    EXPECT_FALSE(finished);
    ASSERT_FALSE(seen_.empty());
    const Seen &s = seen_.back();
    EXPECT_EQ(REQUEST_OPEN_WINDOW, s.kind);
    EXPECT_EQ(8, s.word);
    EXPECT_TRUE(EndsWith(s.url, "/n.html")) << s.url;
    EXPECT_EQ(0x40000u, s.flags & 0x40000u);
    EXPECT_EQ(Top(), s.frame);
    EXPECT_EQ("", PropertyText(Global(), "after"));
    ScriptAdapter_FreeContext(in_, run);
}

// The dialogs: what each posts, and the calls that post nothing.
TEST_F(WindowMethodsTest, DialogsPostTheirTextsAndWait)
{
    LoadPage(Page("<p>x</p>"));
    EXPECT_EQ("true", Eval("confirm()"));
    EXPECT_EQ("undefined", Eval("alert()"));
    EXPECT_EQ("undefined", Eval("prompt()"));
    EXPECT_TRUE(UpToMarker().empty());
    struct Case {
        const char *script;
        int32_t kind;
        const char *text0, *text1;
        const char *refused;     // the value once the interface refused
    } cases[] = {
        {"prompt('name?')", REQUEST_SCRIPT_PROMPT, "name?", "undefined", "null"},
        {"prompt(12, 'd')", REQUEST_SCRIPT_PROMPT, "12", "d", "null"},
        {"alert('hello')", REQUEST_SCRIPT_ALERT, "hello", "<none>", "undefined"},
        {"confirm('sure?', 'yes', 'no')", REQUEST_SCRIPT_CONFIRM, "sure?", "yes", "false"},
        {"confirm({toString: function () { return 'made'; }})", REQUEST_SCRIPT_CONFIRM, "made", "<none>", "false"},
    };
    for (const Case &c : cases) {
        // Each on a page of its own: one window answers one dialog at a time.
        LoadPage(Page("<p>x</p>"));
        bool finished = false;
        ScriptContextHandle run = StartUntil(std::string("v = ") + c.script + "; after = 1;", c.kind, &finished);
        EXPECT_FALSE(finished) << c.script;
        ASSERT_FALSE(seen_.empty()) << c.script;
        EXPECT_EQ(c.kind, seen_.back().kind) << c.script;
        EXPECT_EQ(c.text0, seen_.back().text0) << c.script;
        EXPECT_EQ(c.text1, seen_.back().text1) << c.script;
        EXPECT_EQ(Top(), seen_.back().frame) << c.script;
        EXPECT_EQ("", PropertyText(Global(), "after")) << c.script;
        // The refusal comes back through the engine; the script takes it and goes on.
        EXPECT_TRUE(EngineContext_RunUntil(Engine(), [&](EngineRequest *r) { Handle(r); }, [&] {
            if (ScriptAdapter_IsRunning(in_, run))
                (void)ScriptAdapter_RunSlice(in_, run);
            return !ScriptAdapter_IsRunning(in_, run);
        }, 30000)) << c.script;
        EXPECT_EQ(std::string("typeof ") + c.refused, Eval("'typeof ' + v")) << c.script;
        EXPECT_EQ("1", PropertyText(Global(), "after")) << c.script;
        WindowScriptState state;
        EXPECT_EQ(0, WindowState_Get(Top()->window, &state)) << c.script;
        ScriptAdapter_FreeContext(in_, run);
    }
}

// Once the user interface answers a dialog, the script that asked goes on
// with the answer (here every dialog refused: confirm false, prompt null),
// and the window serves the same script's next dialog.
TEST_F(WindowMethodsTest, AnsweredDialogsLetTheScriptGoOn)
{
    LoadPage(Page("<p>x</p>"));
    bool finished = false;
    size_t from = seen_.size();
    ScriptContextHandle run = StartUntil("v = [alert('one'), confirm('two'), String(prompt('three'))].join('|'); after = 1;",
                                         REQUEST_SCRIPT_ALERT, &finished);
    ASSERT_FALSE(finished);
    auto done = [&] {
        if (!ScriptAdapter_IsRunning(in_, run))
            return true;
        (void)ScriptAdapter_RunSlice(in_, run);
        return false;
    };
    EXPECT_TRUE(EngineContext_RunUntil(Engine(), [&](EngineRequest *r) { Handle(r); }, done, 30000))
        << "the script still waits";
    EXPECT_EQ("1", PropertyText(Global(), "after"));
    EXPECT_EQ("|false|null", PropertyText(Global(), "v"));
    std::vector<std::pair<int32_t, std::string>> asked;
    for (size_t i = from; i < seen_.size(); i++)
        asked.push_back({seen_[i].kind, seen_[i].text0});
    EXPECT_EQ((std::vector<std::pair<int32_t, std::string>>{
                  {REQUEST_SCRIPT_ALERT, "one"}, {REQUEST_SCRIPT_CONFIRM, "two"}, {REQUEST_SCRIPT_PROMPT, "three"}}),
              asked);
    EXPECT_EQ(WINDOW_DIALOG_NONE, DomBind_WindowStateKind(Top()->window, WINDOW_STATE_WAITING | WINDOW_STATE_ANSWERED));
    ScriptAdapter_FreeContext(in_, run);
}

// Two scripts of one window: the second one's dialog waits, posting
// nothing, while the first one's is open.
TEST_F(WindowMethodsTest, OneDialogPerWindowAtATime)
{
    LoadPage(Page("<p>x</p>"));
    bool finished = false;
    ScriptContextHandle first = StartUntil("alert('one'); a = 1;", REQUEST_SCRIPT_ALERT, &finished);
    ASSERT_FALSE(finished);
    size_t from = seen_.size();
    ScriptContextHandle second = ScriptAdapter_Compile(in_, "v = confirm('two'); b = 1;", 26, nullptr);
    ASSERT_NE(second, nullptr);
    // The second runs until it waits on the first's dialog, and keeps waiting.
    for (int i = 0; i < 20; i++)
        (void)ScriptAdapter_RunSlice(in_, second);
    EXPECT_TRUE(ScriptAdapter_IsRunning(in_, second));
    std::vector<Seen> before = UpToMarker();
    for (size_t i = from; i < before.size(); i++)
        ADD_FAILURE() << "request kind " << before[i].kind;
    EXPECT_EQ("", PropertyText(Global(), "b"));
    ScriptAdapter_FreeContext(in_, second);
    ScriptAdapter_FreeContext(in_, first);
}

// With the realm's compatibility option, assign refuses a URL whose scheme
// is malformed or unknown; a URL without a scheme passes.
TEST_F(WindowMethodsTest, AssignTestsTheSchemeInCompatibilityMode)
{
    LoadPage(Page("<p>x</p>"));
    ((ScriptRealm *)in_->realm->block)->options |= SCRIPT_REALM_COMPAT;
    struct Case {
        const char *url, *outcome;
        const char *loads;       // the end of the URL asked for, or null
    } cases[] = {
        {"b.html", "undefined", "/b.html"},
        {" \tHTTP://example.invalid/x ", "undefined", "example.invalid/x"},
        {"nosuchscheme:x", "threw URIError", nullptr},
        {"ht tp:x", "threw URIError", nullptr},
        {"1http:x", "threw URIError", nullptr},
        {":x", "threw URIError", nullptr},
        {"file:///none.html", "undefined", "/none.html"},
        {"?q=a:b", "undefined", "/page.html?q=a:b"},
    };
    for (const Case &c : cases) {
        size_t from = seen_.size();
        EXPECT_EQ(c.outcome, Eval(std::string("loc.assign('") + c.url + "')")) << c.url;
        std::vector<Seen> before = UpToMarker();
        std::vector<std::string> loads;
        for (size_t i = from; i < before.size(); i++)
            loads.push_back(before[i].url);
        if (c.loads) {
            ASSERT_EQ(1u, loads.size()) << c.url;
            EXPECT_TRUE(EndsWith(loads[0], c.loads)) << c.url << ": " << loads[0];
        } else {
            EXPECT_TRUE(loads.empty()) << c.url;
        }
    }
    // Without the option nothing is refused before the load is asked for.
    ((ScriptRealm *)in_->realm->block)->options &= ~(uint32_t)SCRIPT_REALM_COMPAT;
    EXPECT_EQ("undefined", Eval("loc.assign('nosuchscheme:x')"));
}

// focus moves the window's focus to the frame of the window called.
TEST_F(WindowMethodsTest, FocusMovesTheWindowsFocusToTheFrame)
{
    WriteFile("inner.html", Page("<p>inner</p>"));
    LoadPage(Page("<iframe name=\"f1\" src=\"inner.html\"></iframe>"));
    BrowserWindow *window = Top()->window;
    ASSERT_NE(nullptr, FirstChild());
    EXPECT_EQ("undefined", Eval("child.focus()"));
    EXPECT_EQ(FirstChild(), window->focus_frame);
    EXPECT_EQ("undefined", Eval("focus()"));
    EXPECT_EQ(Top(), window->focus_frame);
}

// javaEnabled asks the plug-in registry for the applet type; refresh(true)
// reloads the windows whose pages hold plug-in content.
TEST_F(WindowMethodsTest, PluginRows)
{
    LoadPage(Page("<p>x</p>"));
    ScriptValue v = Script_Undefined();
    ASSERT_NE(0, DomBind_WrapSubObject(&in_->db, ctx_, Global(), IFACE_PLUGIN_ARRAY, 0, IFACE_PLUGIN_ARRAY, &v));
    PutGlobal("plugins", v);
    EXPECT_EQ("false", Eval("nav.javaEnabled()"));
    {
        PluginStandIn plugins;
        plugins.matches.push_back({"", "application/x-java", 1});
        PluginStandInScope scope(&plugins);
        EXPECT_EQ("true", Eval("nav.javaEnabled()"));
        plugins.matches.back().type = "application/x-other";
        EXPECT_EQ("false", Eval("nav.javaEnabled()"));
    }
    struct Case {
        const char *script;
        bool has_plugins, reloads;
    } cases[] = {
        {"plugins.refresh(true)", false, false},
        {"plugins.refresh(true)", true, true},
        {"plugins.refresh(false)", true, false},
        {"plugins.refresh()", true, false},
        {"plugins.refresh('yes')", true, true},
    };
    for (const Case &c : cases) {
        PageView *view = &Top()->page_view;
        uint32_t saved = view->flags;
        if (c.has_plugins)
            view->flags |= VIEW_HAS_OBJECT;
        size_t from = seen_.size();
        EXPECT_EQ("undefined", Eval(c.script)) << c.script;
        view->flags = saved;
        std::vector<Seen> before = UpToMarker();
        EXPECT_EQ(c.reloads ? 1u : 0u, before.size() - from) << c.script;
        if (c.reloads && before.size() > from) {
            EXPECT_EQ(REQUEST_LOAD, before[from].kind);
            EXPECT_EQ(0x40000u, before[from].flags & 0x40000u);
        }
    }
}

// scrollTo and scrollBy: negative coordinates become 0.
TEST_F(WindowMethodsTest, ScrollingClampsBelowZero)
{
    LoadPage(Page("<div style=\"height: 3000px\">tall</div>"));
    Viewport *vp = &Top()->viewport;
    struct Case {
        const char *script;
        int32_t x, y;
    } cases[] = {
        {"scrollTo(-10, 20)", 0, 20},
        {"scrollBy(0, 30)", 0, 50},
        {"scroll(0, 200)", 0, 200},
        {"scrollBy(-5, -500)", 0, 0},
        {"scrollTo('7', '40.9')", 0, 40},
        {"scrollTo()", 0, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ("", RunScript(c.script)) << c.script;
        EXPECT_EQ(c.x, vp->scroll_x) << c.script;
        EXPECT_EQ(c.y, vp->scroll_y) << c.script;
    }
}

// A scroll past the content waits while the layout is not done (the
// content may still grow); one within the content goes at once.
TEST_F(WindowMethodsTest, ScrollingPastTheContentWaitsForTheLayout)
{
    LoadPage(Page("<div style=\"height: 3000px\">tall</div>"));
    Viewport *vp = &Top()->viewport;
    ASSERT_NE(0u, vp->layout.flags & LAYOUT_DONE);
    vp->layout.flags &= ~(uint32_t)LAYOUT_DONE;
    ASSERT_EQ("", RunScript("scrollTo(0, 30)"));
    EXPECT_EQ(30, vp->scroll_y);
    std::string text = "scrollBy(0, 100000); after = 1;";
    ScriptContextHandle run = ScriptAdapter_Compile(in_, text.data(), (int32_t)text.size(), nullptr);
    ASSERT_NE(run, nullptr);
    for (int i = 0; i < 20; i++)
        (void)ScriptAdapter_RunSlice(in_, run);
    EXPECT_TRUE(ScriptAdapter_IsRunning(in_, run));
    EXPECT_EQ(30, vp->scroll_y);
    EXPECT_EQ("", PropertyText(Global(), "after"));
    vp->layout.flags |= LAYOUT_DONE;
    for (int i = 0; i < 20 && ScriptAdapter_IsRunning(in_, run); i++)
        (void)ScriptAdapter_RunSlice(in_, run);
    EXPECT_FALSE(ScriptAdapter_IsRunning(in_, run));
    EXPECT_EQ("1", PropertyText(Global(), "after"));
    EXPECT_GT(vp->scroll_y, 30);
    ScriptAdapter_FreeContext(in_, run);
}

// close asks for the window's closing only for a top-level window that a
// script opened or whose history holds one entry.
TEST_F(WindowMethodsTest, CloseOnlyWhatAScriptMayClose)
{
    WriteFile("inner.html", Page("<p>inner</p>"));
    WriteFile("next.html", Page("<iframe src=\"inner.html\"></iframe>"));
    LoadPage(Page("<p>x</p>"));
    size_t from = seen_.size();
    ASSERT_EQ("", RunScript("close()"));
    ASSERT_TRUE(WaitFor(REQUEST_CLOSE_WINDOW, from));
    EXPECT_EQ(2, seen_.back().word);
    EXPECT_EQ(Top(), seen_.back().frame);

    NavigateTo("next.html");   // two entries now
    struct Case {
        const char *script;
        bool opened;             // the window counts as opened by a script
        bool closes;
    } cases[] = {
        {"close()", false, false},
        {"child.close()", false, false},
        {"child.close()", true, false},
        {"close()", true, true},
    };
    for (const Case &c : cases) {
        Top()->opener = c.opened ? Top() : nullptr;
        size_t start = seen_.size();
        ASSERT_EQ("", RunScript(c.script)) << c.script;
        std::vector<Seen> before = UpToMarker();
        int closes = 0;
        for (size_t i = start; i < before.size(); i++)
            closes += before[i].kind == REQUEST_CLOSE_WINDOW;
        EXPECT_EQ(c.closes ? 1 : 0, closes) << c.script << (c.opened ? " (opened)" : "");
    }
    Top()->opener = nullptr;
}

// setTimeout and setInterval: the argument forms that make a timer, and
// those that make none; clearTimeout clears either kind.
TEST_F(WindowMethodsTest, TimerArgumentForms)
{
    LoadPage(Page("<p>x</p>"));
    DomBinding *b = Binding();
    int32_t base = b->timer_count;
    int32_t first = b->last_timer_id + 1;
    struct Case {
        const char *expression;
        int32_t id;              // 0: undefined, no timer
    } cases[] = {
        {"setTimeout('x = 1', 10)", first},
        {"setTimeout(function (a, b) { y = a + b; }, 0, 'p', 'q')", first + 1},
        {"setTimeout(function () {})", 0},
        {"setTimeout()", 0},
        {"setInterval('z = 1')", 0},
        {"setInterval('z = 1', 5, 'extra')", first + 2},
        {"setTimeout(null, -5)", first + 3},
    };
    int32_t made = 0;
    for (const Case &c : cases) {
        std::string expected = c.id ? std::to_string(c.id) : "undefined";
        EXPECT_EQ(expected, Eval(c.expression)) << c.expression;
        made += c.id != 0;
        EXPECT_EQ(base + made, b->timer_count) << c.expression;
    }
    EXPECT_EQ("undefined", Eval("clearTimeout()"));
    EXPECT_EQ("undefined", Eval("clearInterval(" + std::to_string(first + 1) + ")"));   // a timeout
    EXPECT_EQ("undefined", Eval("clearTimeout('" + std::to_string(first + 2) + "')"));  // an interval, by text
    EXPECT_EQ(base + made - 2, b->timer_count);
    EXPECT_EQ("undefined", Eval("clearTimeout(" + std::to_string(first + 2) + ")"));   // gone already
    EXPECT_EQ(base + made - 2, b->timer_count);
    // The timers left run from the window's timer list; the cleared ones never.
    ASSERT_EQ("", RunScript("n = 0; k = setInterval(function () { if (++n == 3) clearInterval(k); }, 5);"));
    EngineClock_RunFor(Engine(), 200, [&](EngineRequest *r) { Handle(r); });
    struct Ran {
        const char *name, *value;
    } ran[] = {{"x", "1"}, {"y", ""}, {"z", ""}, {"n", "3"}};
    for (const Ran &r : ran)
        EXPECT_EQ(r.value, PropertyText(Global(), r.name)) << r.name;
    EXPECT_EQ(base, b->timer_count);
    EXPECT_EQ(1, DomBind_CheckTimers(b));
}

// The texts of the browser objects and the rows that answer constants.
TEST_F(WindowMethodsTest, TextsAndConstantRows)
{
    LoadPage(Page("<p>x</p>"));
    struct Case {
        const char *expression, *outcome;
    } cases[] = {
        {"nav.toString()", "[object Navigator]"},
        {"nav.valueOf() === nav.toString()", "true"},
        {"hist.toString()", "[object History]"},
        {"scr.valueOf()", "[object Screen]"},
        {"window.toString()", "[object Window]"},
        {"loc.toString() === loc.valueOf()", "true"},
        {"find('x')", "true"},
        {"nav.taintEnabled()", "false"},
        {"nav.javaEnabled()", "false"},
        {"print()", "undefined"},
        {"moveTo(1, 2)", "undefined"},
        {"blur()", "undefined"},
        {"home()", "undefined"},
        {"stop()", "undefined"},
        {"focus()", "undefined"},
        {"attachEvent('click', function () {})", "undefined"},
        {"detachEvent('onclick', 1)", "undefined"},
        {"removeEventListener('click', function () {}, true)", "undefined"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.outcome, Eval(c.expression)) << c.expression;
    EXPECT_EQ(TopUrl(), Eval("loc.toString()"));
}

// Every allocation of a method's run failing in turn: the run ends (done,
// or out of memory), and what it made is released; the page's records stay
// sound and the heap holds nothing of it afterwards (checked at the end).
TEST_F(WindowMethodsTest, EachAllocationFailingInTurn)
{
    WriteFile("inner.html", Page("<p>inner</p>"));
    const char *scripts[] = {
        "loc.assign('b.html')",
        "loc.replace('c.html')",
        "loc.reload(true)",
        "hist.go('page')",
        "open('g.html', 'f1')",
        "open('n.html', '', 'width=1')",
        "prompt('name?', 'default')",
        "confirm('sure?', 'yes', 'no')",
        "alert('hello')",
        "nav.toString() + loc.toString()",
    };
    for (int node = 0; node < 2; node++)
    for (const char *script : scripts) {
        int failed_runs = 0;
        for (int64_t n = 1; n < 100000; n++) {
            // A fresh page each time: a dialog left waiting holds its window.
            LoadPage(Page("<iframe name=\"f1\" src=\"inner.html\"></iframe>"));
            std::string text = std::string("r = ") + script + ";";
            ScriptContextHandle run = ScriptAdapter_Compile(in_, text.data(), (int32_t)text.size(), nullptr);
            ASSERT_NE(run, nullptr);
            if (node)
                TestHost_FailNodeAllocAt(n);
            else
                TestHost_FailHeapAllocAt(n);
            int slices = 0;
            while (ScriptAdapter_IsRunning(in_, run) && slices++ < 50)
                (void)ScriptAdapter_RunSlice(in_, run);
            bool pending = TestHost_InjectedFailurePending();
            TestHost_FailHeapAllocAt(0);
            TestHost_FailNodeAllocAt(0);
            ScriptAdapter_FreeContext(in_, run);
            // Whatever was posted is taken and refused.
            (void)UpToMarker();
            EXPECT_EQ(1, DomBind_CheckDocumentBinding(&in_->db)) << script << " failing at " << n;
            if (pending)
                break;
            failed_runs++;
        }
        if (!node)
            EXPECT_GT(failed_runs, 0) << script;
        std::printf("%s %s: %d runs failed an allocation\n", node ? "nodes" : "heap", script, failed_runs);
    }
    Close();
    EXPECT_EQ(1, Heap_Check());
}

}  // namespace
