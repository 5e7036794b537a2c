// wml_process_test.cpp: a deck's run, its entry events, timer and tasks.
// Go requests go through the engine's loader to a recording Python server
// on loopback, which reads the bodies back with urllib and email.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/markup/names.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/viewer/wml_process.h"
#include "engine/viewer/wml_tasks_run.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/wml_decks.h"

namespace {

// Runs decks through the WML processor with the fixture itself as their host: the static functions
// get the fixture as context, record what the deck asks for, and send its loads through the real
// loader to the loopback server. A test sets variables and the last task, which tells the
// processor how the deck was reached, and then calls Show, which loads the deck and steps it until
// it no longer asks to go on. After that it looks at the recorded loads and reports, the
// variables, or the server's log from Sent. The records last for the whole test, so tables of
// cases clear them or count from a mark.
struct Report {
    int32_t kind, code;
    std::string a, b;
};

// Copies the string and leaves the handle with the caller, who still has to free it. The block is
// locked only when there is text to read, and a null handle gives "".
std::string text_of(HandleString s)
{
    if (!s)
        return "";
    std::string t(HStr_Length(s) > 0 ? (const char *)Heap_Lock(s) : "", (size_t)HStr_Length(s));
    if (HStr_Length(s) > 0)
        Heap_Unlock(s);
    return t;
}

class WmlProcessTest : public EngineTest {
protected:
    FetchEngine engine;
    LoopbackServer server;
    WmlDecks decks;
    WmlVars *vars = nullptr;
    // Reused by every Show in a test; deck_made says whether it currently holds something to free.
    WmlDeck deck{};
    bool deck_made = false;
    // The host's time in milliseconds. It stands still until a test moves it, so timer results do
    // not depend on how fast the test runs.
    int64_t clock = 10000;
    std::vector<LoadHandle *> handles;
    std::vector<std::string> loads;         // the URLs asked for, in order
    std::vector<Report> reports;
    int back_entries = 0, steps_back = 0;
    std::map<std::string, std::string> controls;   // input name -> its control's text

    void SetUp() override
    {
        EngineTest::SetUp();
        // The engine comes before the decks because they are started on its ctx.
        ASSERT_TRUE(FetchEngine_Start(&engine));
        ASSERT_TRUE(decks.Start(&engine.ctx, 0));
        ASSERT_TRUE(LoopbackServer_Start(&server, {NetHost_ServerScript("wml_task_server.py")}));
        vars = Wml_NewVarContext();
        ASSERT_NE(nullptr, vars);
    }
    void TearDown() override
    {
        // The deck goes first, since it was set up with the variables and the loader that are
        // taken down below. The load handles are likewise released while the engine still runs.
        if (deck_made)
            Wml_FreeDeck(&deck);
        for (LoadHandle *h : handles)
            LoadHandle_Release(h);
        Wml_FreeVarContext(vars);
        decks.Stop();
        LoopbackServer_Stop(&server);
        FetchEngine_Stop(&engine);
        EngineTest::TearDown();
    }
    std::string Url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(server.port) + path;
    }

    // ---- the host
    static WmlProcessTest *self(void *c) { return (WmlProcessTest *)c; }
    static int64_t now(void *c) { return self(c)->clock; }
    static int load(void *c, LoadRequest *request)
    {
        WmlProcessTest *t = self(c);
        // Recorded before submission, so loads also lists a request that the loader turns down.
        t->loads.push_back(std::string(Atom_Text(request->url), (size_t)Atom_Length(request->url)));
        LoadHandle *h = nullptr;
        int status = Loader_Submit(&t->engine.ctx.loader, request, &h);
        // Released whether or not the submission worked; what is kept for waiting is the load
        // handle.
        Loader_ReleaseRequest(request);
        if (status != 0 || !h)
            return 0;
        t->handles.push_back(h);
        return 1;
    }
    static int can_step_back(void *c) { return self(c)->back_entries > 0; }
    static int step_back(void *c)
    {
        // Counted and accepted without changing the deck, so a test can go on using it afterwards.
        self(c)->steps_back++;
        return 1;
    }
    static void report(void *c, int32_t kind, int32_t code, HandleString a, HandleString b)
    {
        // The strings belong to this function once it is called: they are copied into the report
        // and then freed.
        self(c)->reports.push_back({kind, code, text_of(a), text_of(b)});
        if (a)
            Heap_FreeHandleAndBlock(a);
        if (b)
            Heap_FreeHandleAndBlock(b);
    }
    // Claims success without building anything, as these tests need no layout.
    static int build_boxes(void *, WmlDeck *) { return 1; }
    static HandleString control_text(void *c, WmlDeck *d, void *input, int *failed)
    {
        int32_t offset = -1, length = 0;
        // An input without a name, or one that controls does not list, returns 0 with failed left
        // alone, which means there is no control text. The flag is set when the string itself
        // could not be made.
        if (!Attr_FindOnElement(d->tree, input, nullptr, WML_AT_NAME, WML_VOCABULARY, &offset, &length) || offset < 0)
            return 0;
        std::string name(Document_LockText(d->tree) + offset, (size_t)length);
        Document_UnlockText(d->tree);
        auto found = self(c)->controls.find(name);
        if (found == self(c)->controls.end())
            return 0;
        HandleString s = HStr_Create(found->second.data(), (int32_t)found->second.size());
        if (!s)
            *failed = 1;
        return s;
    }

    // Shows the deck at the path (fragment: the card's name) as reached by
    // the arrival recorded in the context; the run's last result.
    int32_t Show(const std::string &body, const std::string &path, const char *fragment = nullptr,
                 uint32_t load_flags = 0)
    {
        if (deck_made)
            Wml_FreeDeck(&deck);
        // Cleared at once, because the early return below would otherwise leave TearDown to free
        // the same deck again.
        deck_made = false;
        PageDocument *pd = decks.pages.Load(body, {}, MEDIA_WML, -1, Url(path).c_str());
        if (!pd || !decks.pages.Finish(pd))
            return -1;
        // The context pointer comes first and is what self casts back. Entries left null are
        // services this host does not offer.
        WmlDeckHost host = {this, now, load, can_step_back, step_back, nullptr, report, nullptr,
                            build_boxes, control_text, nullptr, nullptr, nullptr};
        WmlDeckLoad where = {&engine.ctx.loader, pd->url, nullptr, fragment,
                             fragment ? (int32_t)strlen(fragment) : 0, load_flags, nullptr, CHARSET_UTF8};
        Wml_InitDeck(&deck, pd, vars, &host, &where, -1);
        deck_made = true;
        int32_t r;
        // A run is done in steps, and WML_STEP_AGAIN asks for the next one. Any other result ends
        // the loop and is returned.
        while ((r = Wml_ProcessDeck(&deck)) == WML_STEP_AGAIN) {
        }
        EXPECT_EQ(1, WmlDeck_Check(&deck));
        return r;
    }
    std::string Var(const char *name)
    {
        HandleString s = Wml_VarGet(vars, name, (int32_t)strlen(name));
        std::string v = text_of(s);
        Heap_FreeHandleAndBlock(s);
        return v;
    }
    void SetVar(const char *name, const char *value)
    {
        // The final 0 sets the value at once; the arrivals test passes 1 instead to stage a value
        // until a card commits it.
        ASSERT_EQ(1, Wml_VarSet(vars, name, (int32_t)strlen(name), value, (int32_t)strlen(value), 0));
    }
    // Runs the engine until every load asked for completed; then the server's record.
    std::vector<std::string> Sent()
    {
        // With no loads asked for the condition holds at once.
        bool done = FetchEngine_Run(&engine, [&] {
            for (LoadHandle *h : handles)
                if (!LoadHandle_IsComplete(h))
                    return false;
            return true;
        }, 20000);
        EXPECT_TRUE(done);
        // The log covers everything since the server started, so a caller with several cases has
        // to skip the lines it has already seen. The closing END is not part of the record.
        std::vector<std::string> lines = LoopbackServer_Ask(&server, "log");
        if (!lines.empty() && lines.back() == "END")
            lines.pop_back();
        return lines;
    }
    void *Find(int32_t id) { return WmlDecks_Find(deck.tree, deck.tree->heap.root, id); }
};

std::string Iconv(const std::string &text, const char *to)
{
    // The text stands between single quotes in the shell command, so it must not contain one
    // itself.
    std::string command = std::string("printf '%s' '") + text + "' | iconv -f UTF-8 -t " + to + " | od -An -tx1";
    FILE *p = popen(command.c_str(), "r");
    std::string hex, out;
    char buffer[256];
    while (p && fgets(buffer, sizeof buffer, p))
        out += buffer;
    if (p)
        pclose(p);
    for (char ch : out)
        if (ch != ' ' && ch != '\n')
            hex += ch;
    // The prefix matches the form in which the server's line is expected to give such bytes: the
    // accented word in the last case becomes hex:e974e9 in ISO-8859-1.
    return "hex:" + hex;
}

// A go fired on entry, its fields as the server parsed them.
TEST_F(WmlProcessTest, GoTasksSendWhatTheServerReads)
{
    struct Case {
        const char *go;               // the go element with its postfields
        std::vector<std::string> expected;
    };
    const std::string referer = "referer " + Url("/deck.wml");
    // Relative addresses are resolved against the deck's. Without method="post" in lower case the
    // fields travel in the query, so the "POST" case arrives as a GET. A postfield with no value
    // is left out, as n shows, and utf-7 is passed over for the next charset named.
    const Case cases[] = {
        {"<go href=\"other.wml\"><postfield name=\"a\" value=\"1\"/><postfield name=\"b\" value=\"x y\"/></go>",
         {"request GET /other.wml", referer, "type -", "query a=1", "query b=x y"}},
        // To the deck itself: no query.
        {"<go href=\"deck.wml#two\"><postfield name=\"a\" value=\"1\"/></go>",
         {"request GET /deck.wml", referer, "type -"}},
        {"<go href=\"p\" method=\"POST\"><postfield name=\"a\" value=\"1\"/></go>",
         {"request GET /p", referer, "type -", "query a=1"}},
        {"<go href=\"p\" method=\"post\"><postfield name=\"a\" value=\"1&amp;2\"/><postfield name=\"n\"/></go>",
         {"request POST /p", referer, "type application/x-www-form-urlencoded", "field a=1&2"}},
        {"<go href=\"p\" method=\"post\" enctype=\"multipart/form-data\"><postfield name=\"a\" value=\"x\"/>"
         "<postfield name=\"b\" value=\"y z\"/></go>",
         {"request POST /p", referer, "type multipart/form-data", "field a=x", "field b=y z"}},
        {"<go href=\"p\" sendreferer=\"false\"/>", {"request GET /p", "referer -", "type -"}},
        // Values go in once, as text.
        {"<go href=\"p\" method=\"post\"><postfield name=\"v\" value=\"$(lt)\"/></go>",
         {"request POST /p", referer, "type application/x-www-form-urlencoded", "field v=<b>$(x)"}},
        {"<go href=\"p\" method=\"post\" accept-charset=\"utf-7, iso-8859-1\"><postfield name=\"e\" "
         "value=\"\xc3\xa9t\xc3\xa9\"/></go>",
         {"request POST /p", referer, "type application/x-www-form-urlencoded",
          "field e=" + Iconv("\xc3\xa9t\xc3\xa9", "ISO-8859-1")}},
    };
    size_t seen = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.go);
        WmlVars_LastTask(vars) = WML_TASK_PREV;   // keeps the variables
        // The value holds markup and a variable reference, so a second parse or a second
        // substitution would change what the server reads.
        SetVar("lt", "<b>$(x)");
        // The second card is there for the case that leads to the fragment "two".
        std::string body = std::string("<wml><card><onevent type=\"onenterforward\">") + c.go +
                           "</onevent><p>one</p></card><card id=\"two\"><p>two</p></card></wml>";
        WmlVars_LastTask(vars) = WML_TASK_GO;
        ASSERT_EQ(WML_STEP_DONE, Show(body, "/deck.wml"));
        EXPECT_EQ(WML_TASK_GO, WmlVars_LastTask(vars));
        EXPECT_EQ(WML_EVENT_ENTER_FORWARD, WmlVars_LastEvent(vars));
        std::vector<std::string> all = Sent();
        ASSERT_GE(all.size(), seen);
        // Cuts off the lines of earlier cases; the size check above keeps the starting point
        // inside the vector.
        std::vector<std::string> mine(all.begin() + (long)seen, all.end());
        seen = all.size();
        EXPECT_EQ(c.expected, mine);
    }
}

// An address whose scheme a variable made other than http, https or the
// deck's own is not loaded.
TEST_F(WmlProcessTest, GoToAnotherSchemeIsRefused)
{
    const char *schemes[] = {"file:///etc/passwd", "javascript:alert(1)", "ftp://127.0.0.1/x"};
    for (const char *address : schemes) {
        SCOPED_TRACE(address);
        WmlVars_LastTask(vars) = WML_TASK_GO;
        SetVar("to", address);
        // The noesc conversion puts the value in unescaped, so its colon survives and the address
        // really has the other scheme.
        EXPECT_EQ(WML_STEP_DONE,
                  Show("<wml><card onenterforward=\"$(to:noesc)\"><p>x</p></card></wml>", "/deck.wml"));
        EXPECT_TRUE(loads.empty());
    }
    // Escaped by default, the same text is only a path of the deck's server.
    SetVar("to", "file:/x");
    WmlVars_LastTask(vars) = WML_TASK_GO;
    EXPECT_EQ(WML_STEP_DONE, Show("<wml><card onenterforward=\"$(to)\"><p>x</p></card></wml>", "/deck.wml"));
    SetVar("to", "/fine");
    WmlVars_LastTask(vars) = WML_TASK_GO;
    EXPECT_EQ(WML_STEP_DONE, Show("<wml><card onenterforward=\"$(to:noesc)\"><p>x</p></card></wml>", "/deck.wml"));
    // Exactly two loads in the whole test, which also confirms that the refused addresses added
    // none.
    ASSERT_EQ(2u, loads.size());
    EXPECT_EQ(Url("/file%3a%2fx"), loads[0]);
    EXPECT_EQ(Url("/fine"), loads[1]);
}

// What each arrival does to the variables and which entry event fires.
TEST_F(WmlProcessTest, ArrivalsKeepOrEmptyTheVariablesAndFireTheirEvent)
{
    // The first card has no backward event of its own, so the template's serves it. The second has
    // newcontext and no forward event, so arriving there by a go asks for nothing.
    const std::string body =
        "<wml><template onenterbackward=\"/t-back\"/>"
        "<card id=\"one\" onenterforward=\"/fwd\"><p>$(v)</p></card>"
        "<card id=\"fresh\" newcontext=\"true\"><p>f</p></card></wml>";
    struct Case {
        int32_t arrival;
        uint32_t flags;
        const char *card;
        const char *value;   // of v afterwards (a committed staged value is "staged")
        const char *load;    // what the entry event asked for ("" none)
    };
    const Case cases[] = {
        {WML_TASK_NONE, 0, nullptr, "", "/fwd"},                          // a typed address: new context
        {WML_TASK_NONE, WML_LOAD_STEP_BACK, nullptr, "staged", "/t-back"},   // the template's backward task
        {WML_TASK_GO, 0, "one", "staged", "/fwd"},
        {WML_TASK_GO, 0, "fresh", "", ""},                                 // newcontext empties it, staged too
        {WML_TASK_PREV, 0, nullptr, "staged", "/t-back"},
        {WML_TASK_REFRESH, 0, nullptr, "staged", ""},                        // no entry event
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.arrival) + " " + std::to_string(c.flags) + " " + (c.card ? c.card : ""));
        loads.clear();
        SetVar("v", "kept");
        // A staged value on top of a plain one tells the outcomes apart: "staged" means the
        // variables were kept and the staged value committed, "kept" that it was not committed,
        // and "" that the context was emptied.
        ASSERT_EQ(1, Wml_VarSet(vars, "v", 1, "staged", 6, 1));
        WmlVars_LastTask(vars) = c.arrival;
        // A null card name leaves the choice to the processor, which takes the first card.
        EXPECT_EQ(WML_STEP_DONE, Show(body, "/deck.wml", c.card, c.flags));
        EXPECT_EQ(c.value, Var("v"));
        if (*c.load) {
            ASSERT_EQ(1u, loads.size());
            EXPECT_EQ(Url(c.load), loads[0]);
        } else {
            EXPECT_TRUE(loads.empty());
        }
    }
}

TEST_F(WmlProcessTest, DeckWithoutCardStops)
{
    EXPECT_EQ(WML_STEP_STOPPED, Show("<wml><head/><template/></wml>", "/deck.wml"));
    EXPECT_TRUE(deck.page.flags & WML_DECK_NO_CARD);
    // The first run already reported the stop, so a further call finds nothing left to do.
    EXPECT_EQ(WML_STEP_DONE, Wml_ProcessDeck(&deck)) << "the run is over";
    // -1 means that no timer is running.
    EXPECT_EQ(-1, Wml_DeckTimeout(&deck));
}

// The card timer runs on the host's clock: from its name variable when
// that holds a number, else its value; leaving early keeps what remained.
TEST_F(WmlProcessTest, CardTimer)
{
    const std::string body =
        "<wml><card ontimer=\"/timed\"><timer name=\"t\" value=\"100\"/><p>x</p></card></wml>";
    WmlVars_LastTask(vars) = WML_TASK_GO;
    // The variable's 25 tenths win over the value's 100, so the timeout is 2500 ms. Starting the
    // timer also writes the number back without its blanks.
    SetVar("t", " 25 ");
    ASSERT_EQ(WML_STEP_DONE, Show(body, "/deck.wml"));
    EXPECT_EQ(2500, Wml_DeckTimeout(&deck));
    EXPECT_EQ("25", Var("t"));
    // One millisecond short of the end nothing may fire; the next one makes it exactly 2500.
    clock += 2499;
    EXPECT_EQ(0, Wml_DeckTimerDue(&deck));
    EXPECT_TRUE(loads.empty());
    clock += 1;
    EXPECT_EQ(1, Wml_DeckTimerDue(&deck));
    ASSERT_EQ(1u, loads.size());
    EXPECT_EQ(Url("/timed"), loads[0]);
    // A timer that has fired is gone and does not start again by itself.
    EXPECT_EQ(-1, Wml_DeckTimeout(&deck));

    // A new context takes the value attribute; leaving early stores the remaining tenths.
    WmlVars_LastTask(vars) = WML_TASK_NONE;
    ASSERT_EQ(WML_STEP_DONE, Show(body, "/deck.wml"));
    // The arrival without a task emptied the variables, so t no longer counts and the value's 100
    // tenths give 10000 ms.
    EXPECT_EQ(10000, Wml_DeckTimeout(&deck));
    // 3000 ms are 30 tenths, which leaves 70 of the 100 to be stored in t.
    clock += 3000;
    Wml_FinishViewer(&deck, WML_FINISH_LEAVE);
    EXPECT_EQ("70", Var("t"));
    EXPECT_EQ(-1, Wml_DeckTimeout(&deck));

    // 0 starts none; the largest times are held to the largest delay.
    struct Case {
        const char *value;
        int64_t timeout;
    };
    // For "x" the timer's own value of 0 is used instead, and that starts none. 3000000000 tenths
    // would be 300000000000 ms, far past 32 bits.
    const Case cases[] = {{"0", -1}, {"-5", -1}, {"x", -1}, {"3000000000", 0x7fffffff}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        SetVar("t", c.value);
        // Arriving by prev keeps the variables; with a new context t would be emptied before the
        // timer read it.
        WmlVars_LastTask(vars) = WML_TASK_PREV;
        ASSERT_EQ(WML_STEP_DONE, Show("<wml><card><timer name=\"t\" value=\"0\"/><p>x</p></card></wml>", "/d"));
        EXPECT_EQ(c.timeout, Wml_DeckTimeout(&deck));
    }
}

// Control values: tested only when the go posts fields.
TEST_F(WmlProcessTest, FormatViolationStopsOnlyAGoWithPostfields)
{
    struct Case {
        const char *go;
        bool loads;
        int32_t report;
    };
    const Case cases[] = {
        {"<go href=\"/next\"><postfield name=\"n\" value=\"$(n)\"/></go>", false, REQUEST_INPUT_FORMAT_ERROR},
        {"<go href=\"/next\"/>", true, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.go);
        loads.clear();
        reports.clear();
        // The format NN asks for two digits, so this text does not fit it.
        controls["n"] = "abc";
        // A refresh fires no entry event, so a load recorded below can come only from the link's
        // task.
        WmlVars_LastTask(vars) = WML_TASK_REFRESH;
        std::string body = std::string("<wml><card><p><input name=\"n\" format=\"NN\"/><anchor>go") + c.go +
                           "</anchor></p></card></wml>";
        ASSERT_EQ(WML_STEP_DONE, Show(body, "/deck.wml"));
        WmlPreparedTask task;
        // The task is prepared from the anchor and then executed, as when a link is followed. The
        // control's text is read during these two calls, through control_text.
        Wml_PrepareTask(&task, &deck, Find(WML_ANCHOR), WML_EVENT_LINK);
        // A violation makes the execution return 0 before the load is asked for, and the report
        // carries the format and the offending text. The go without postfields runs although the
        // same input breaks its format.
        EXPECT_EQ(c.loads ? 1 : 0, Wml_ExecuteTask(&deck, &task));
        EXPECT_EQ(c.loads ? 1u : 0u, loads.size());
        if (c.report >= 0) {
            ASSERT_EQ(1u, reports.size());
            EXPECT_EQ(c.report, reports[0].kind);
            EXPECT_EQ("NN", reports[0].a);
            EXPECT_EQ("abc", reports[0].b);
        } else {
            EXPECT_TRUE(reports.empty());
            EXPECT_EQ("abc", Var("n"));   // stored without a test
        }
    }
    // An empty value where one is required: error 32 with code 9.
    controls["n"] = "";
    reports.clear();
    ASSERT_EQ(WML_STEP_DONE, Show("<wml><card><p><input name=\"n\" format=\"NN\"/><anchor>go<go href=\"/x\">"
                                  "<postfield name=\"n\" value=\"$(n)\"/></go></anchor></p></card></wml>",
                                  "/deck.wml"));
    WmlPreparedTask task;
    Wml_PrepareTask(&task, &deck, Find(WML_ANCHOR), WML_EVENT_LINK);
    EXPECT_EQ(0, Wml_ExecuteTask(&deck, &task));
    ASSERT_EQ(1u, reports.size());
    // Empty text is reported by a different kind from the format error above, so the user can be
    // told that a value is needed.
    EXPECT_EQ(REQUEST_ERROR, reports[0].kind);
    EXPECT_EQ(WML_ERROR_EMPTY_INPUT, reports[0].code);
}

// prev at the first entry does nothing; noop never runs; refresh needs the load.
TEST_F(WmlProcessTest, PrevNoopAndTheHistory)
{
    WmlVars_LastTask(vars) = WML_TASK_GO;
    ASSERT_EQ(WML_STEP_DONE,
              Show("<wml><card><p><anchor>b<prev/></anchor><anchor>n<noop/></anchor></p></card></wml>", "/d"));
    WmlPreparedTask prev, noop;
    Wml_PrepareTask(&prev, &deck, Find(WML_ANCHOR), WML_EVENT_LINK);
    // The anchors stand next to each other with no space between them, so the next node is the
    // second anchor and not a text node.
    void *second = Node_Next(deck.tree, Find(WML_ANCHOR));
    Wml_PrepareTask(&noop, &deck, second, WML_EVENT_LINK);
    // The host has no entry to go back to, so the task is refused before step_back is called. Once
    // back_entries is 1 the same prepared task succeeds.
    EXPECT_EQ(0, Wml_ExecuteTask(&deck, &prev));
    EXPECT_EQ(0, steps_back);
    back_entries = 1;
    EXPECT_EQ(1, Wml_ExecuteTask(&deck, &prev));
    EXPECT_EQ(1, steps_back);
    EXPECT_EQ(WML_TASK_PREV, WmlVars_LastTask(vars));
    EXPECT_EQ(0, Wml_ExecuteTask(&deck, &noop));
    // Leaving after the task: accepted, and the link's setvars wait for the next card.
    int proceed = 0;
    EXPECT_EQ(0, Wml_BeforeLeave(&deck, &proceed));
    EXPECT_EQ(1, proceed);
    EXPECT_EQ(WML_EVENT_LINK, deck.last_event);
}

// Setvars of the task that left are staged; the next card commits them.
TEST_F(WmlProcessTest, SetvarsOfTheLeavingTaskAreStaged)
{
    WmlVars_LastTask(vars) = WML_TASK_GO;
    ASSERT_EQ(WML_STEP_DONE, Show("<wml><card><p><anchor>g<go href=\"/n\"><setvar name=\"s\" value=\"1\"/>"
                                  "</go></anchor></p></card></wml>",
                                  "/d"));
    WmlPreparedTask task;
    Wml_PrepareTask(&task, &deck, Find(WML_ANCHOR), WML_EVENT_LINK);
    ASSERT_EQ(1, Wml_ExecuteTask(&deck, &task));
    int proceed = 0;
    ASSERT_EQ(0, Wml_BeforeLeave(&deck, &proceed));
    // Leaving does not make the staged value visible, which is why s still reads as empty after
    // it.
    Wml_FinishViewer(&deck, WML_FINISH_LEAVE);
    EXPECT_EQ("", Var("s"));
    // Show is called without setting an arrival, so the one already in the context stands and the
    // variables are kept. The commit happens as the new card is entered, in time for its $(s).
    ASSERT_EQ(WML_STEP_DONE, Show("<wml><card><p>$(s)</p></card></wml>", "/n"));
    EXPECT_EQ("1", Var("s"));
}

}  // namespace
