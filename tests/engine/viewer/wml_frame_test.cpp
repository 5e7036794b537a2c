// wml_frame_test.cpp: WML decks loaded into a window's top frame from
// nginx on loopback, with the WML layer's own entry points installed:
// entry tasks and the card timer load the next deck, variables live in
// the window from deck to deck, and invalid references are reported.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/frame_load.h"
#include "engine/core/session_history.h"
#include "engine/core/wap_registration.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/hit_links.h"
#include "engine/layout/interaction.h"
#include "engine/net/cookie_jar.h"
#include "engine/markup/names.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/viewer.h"
#include "engine/viewer/wml_boxes.h"
#include "engine/viewer/wml_process.h"
#include "engine/viewer/wml_process_frame.h"
#include "support/box_dump.h"
#include "support/engine_nginx.h"
#include "support/http_fetch.h"
#include "support/net_host.h"

namespace {

const char kForward[] =
    "<wml><card onenterforward=\"next.wml?from=fwd\"><p>f</p></card></wml>";
const char kSetvar[] =
    "<wml><card><onevent type=\"onenterforward\"><go href=\"shown.wml\"><setvar name=\"x\" value=\"5 &lt;$$\"/>"
    "</go></onevent><p>s</p></card></wml>";
const char kShown[] = "<wml><card><p>x=$(x)</p></card></wml>";
const char kTimer[] =
    "<wml><card ontimer=\"after.wml\"><timer value=\"3\"/><p>t</p></card></wml>";
const char kBadReference[] = "<wml><card><p>a $(b c</p></card></wml>";
const char kDenied[] =
    "<wml><head><access domain=\"elsewhere.example\"/></head><card><p>secret</p></card></wml>";
const char kMalformed[] = "<wml><card><p>open</card></wml>";
const char kStart[] = "<wml><card><p>start</p></card></wml>";
// Each link of the first card runs one task; the safe form refuses the
// last (a variable the test sets cannot send a go to "ftp:").
const char kLinks[] =
    "<wml><card id=\"a\"><p>"
    "<a href=\"target.wml?by=a\">A</a> <anchor>G<go href=\"target.wml?by=anchor\"/></anchor> "
    "<anchor>R<refresh/></anchor> <a href=\"#b\">B</a> <anchor>P<prev/></anchor> "
    "<anchor>F<go href=\"$(u:noesc)\"/></anchor></p></card>"
    "<card id=\"b\"><p>second</p></card></wml>";
// A card with an input whose format asks for lower-case letters, a
// multiple select and a radio select; a link carries their values, a go
// with a postfield tests the input's format first.
const char kControls[] =
    "<wml><card><p><input name=\"q\" format=\"*a\"/>"
    "<select name=\"s\" multiple=\"true\"><option value=\"x\">X</option><option value=\"y\">Y</option>"
    "<option value=\"z\">Z</option></select>"
    "<select name=\"r\" iname=\"ri\" type=\"radio\"><option value=\"one\">1</option><option value=\"two\">2</option>"
    "</select>"
    "<a href=\"target.wml?q=$(q)&amp;s=$(s)&amp;r=$(r)&amp;ri=$(ri)\">L</a>"
    "<anchor>P<go href=\"target.wml?posted=1\"><postfield name=\"q\" value=\"$(q)\"/></go></anchor>"
    "</p></card></wml>";
// The head's directives: a cookie, robots, and a meta without content.
const char kMeta[] =
    "<wml><head><meta http-equiv=\"Set-Cookie\" content=\"wmlmeta=1; Path=/\"/>"
    "<meta http-equiv=\"Set-Cookie\"/><meta name=\"robots\" content=\"nofollow\"/></head>"
    "<card><p><a href=\"target.wml?meta=1\">t</a></p></card></wml>";
const char kNoMeta[] =
    "<wml><head><meta name=\"author\" content=\"nofollow\"/></head>"
    "<card><p><a href=\"target.wml?meta=0\">t</a></p></card></wml>";
// A card's do action and the template's.
const char kDo[] =
    "<wml><template><do type=\"options\" label=\"T\"><go href=\"target.wml?by=template\"/></do></template>"
    "<card><do type=\"accept\" label=\"Go\"><go href=\"target.wml?by=do\"/></do><p>d</p></card></wml>";
// Timers whose task the card, an onevent of the card or the template
// holds; a long timer beside a select.
const char kTimerOnEvent[] =
    "<wml><card><onevent type=\"ontimer\"><go href=\"after.wml?by=onevent\"/></onevent><timer value=\"2\"/>"
    "<p>t</p></card></wml>";
const char kTimerTemplate[] =
    "<wml><template ontimer=\"after.wml?by=template\"/><card><timer value=\"2\"/><p>t</p></card></wml>";
const char kTimerLong[] =
    "<wml><card ontimer=\"after.wml?by=timer\"><timer value=\"36000\"/><p>"
    "<select name=\"s\"><option value=\"1\">1</option><option value=\"2\">2</option></select>"
    "<a href=\"target.wml?by=link\">t</a></p></card></wml>";
const char kTarget[] = "<wml><card><p>t</p></card></wml>";
// Decks whose text holds a dollar sign that starts no reference, reached
// with x set; the first link's deck has the reference in a later
// paragraph, the second's before the dollar sign in the same text.
const char kStrayStart[] =
    "<wml><card><p><anchor>1<go href=\"stray1.wml\"><setvar name=\"x\" value=\"5\"/></go></anchor> "
    "<anchor>2<go href=\"stray2.wml\"><setvar name=\"x\" value=\"5\"/></go></anchor></p></card></wml>";
const char kStray1[] = "<wml><card><p>cost 5 $ each</p><p>x=$(x)</p></card></wml>";
const char kStray2[] = "<wml><card><p>x=$(x) at 5 $</p></card></wml>";
// A card with two password inputs (the second with a value of its own)
// and a text input, reached by a go that sets their variables; a deck
// after it, with a prev.
const char kPasswordStart[] =
    "<wml><card><p><anchor>S<go href=\"pw.wml\"><setvar name=\"pw\" value=\"secret\"/>"
    "<setvar name=\"pv\" value=\"hidden\"/><setvar name=\"tx\" value=\"text\"/></go></anchor></p></card></wml>";
const char kPassword[] =
    "<wml><card><p><input name=\"pw\" type=\"password\"/><input name=\"pv\" type=\"password\" value=\"own\"/>"
    "<input name=\"tx\"/><anchor>N<go href=\"pwnext.wml\"/></anchor></p></card></wml>";
// Enters the links' deck with u naming an address a go may not load.
const char kToLinks[] =
    "<wml><card><onevent type=\"onenterforward\"><go href=\"links.wml\">"
    "<setvar name=\"u\" value=\"ftp://127.0.0.1/deck.wml\"/></go></onevent><p>l</p></card></wml>";
const char kPasswordNext[] = "<wml><card><p><anchor>B<prev/></anchor></p></card></wml>";
const char kTitled[] = "<wml><card id=\"a\" title=\"First\"/><card id=\"b\" title=\"B &amp; c\"><p>b</p></card></wml>";

class WmlFrameTest : public NginxWindowTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer({{"wml/forward.wml", kForward}, {"wml/next.wml", kShown}, {"wml/setvar.wml", kSetvar},
                     {"wml/shown.wml", kShown}, {"wml/timer.wml", kTimer}, {"wml/after.wml", kShown},
                     {"wml/bad.wml", kBadReference},
                     {"wml/denied.wml", kDenied}, {"wml/malformed.wml", kMalformed},
                     {"wml/titled.wml", kTitled}, {"wml/start.wml", kStart},
                     {"wml/links.wml", kLinks}, {"wml/target.wml", kTarget},
                     {"wml/controls.wml", kControls}, {"wml/meta.wml", kMeta}, {"wml/nometa.wml", kNoMeta},
                     {"wml/do.wml", kDo}, {"wml/timer_onevent.wml", kTimerOnEvent},
                     {"wml/timer_template.wml", kTimerTemplate}, {"wml/timer_long.wml", kTimerLong},
                     {"wml/stray.wml", kStrayStart}, {"wml/stray1.wml", kStray1}, {"wml/stray2.wml", kStray2},
                     {"wml/pwstart.wml", kPasswordStart}, {"wml/pw.wml", kPassword},
                     {"wml/pwnext.wml", kPasswordNext}, {"wml/tolinks.wml", kToLinks}},
                    "location /wml/ { types { text/vnd.wap.wml wml; } }\n");
    }
    void SetUp() override
    {
        Wml_InstallHooks();
        NginxWindowTest::SetUp();
        ASSERT_EQ(1, Engine_RegisterWap(&ctx));
    }
    void TearDown() override
    {
        NginxWindowTest::TearDown();
        EngineWmlHooks = EngineWmlHooksRecord{};
    }
    void load(const std::string &path) { load_url(Nginx_Url(&server, path)); }
    void load_url(const std::string &url)
    {
        LoadRequest request;
        ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, nullptr,
                                                  url.data(), (int32_t)url.size(), CHARSET_UTF8, nullptr));
        ASSERT_EQ(1, Frame_RequestLoad(window->top_frame, nullptr, &request, 0, nullptr));
    }
    bool requested(const std::string &uri)
    {
        for (const NginxRequest &r : Nginx_Log(&server))
            if (r.uri == uri)
                return true;
        return false;
    }
    // Runs the engine until the deck at the path is shown (its run finished).
    bool shown(const std::string &path)
    {
        return run([&] {
            WmlDeck *deck = Wml_FrameDeck(window->top_frame);
            PageDocument *pd = deck ? deck->document : nullptr;
            return pd && deck->page.state == 9 && pd->url &&
                   std::string(Atom_Text(pd->url)).find(path) != std::string::npos;
        });
    }
    int count(const std::string &uri)
    {
        int n = 0;
        for (const NginxRequest &r : Nginx_Log(&server))
            n += r.uri == uri;
        return n;
    }
    // The nth element of the WML id in the shown deck's tree.
    void *element(int32_t id, int nth)
    {
        WmlDeck *deck = Wml_FrameDeck(window->top_frame);
        if (!deck || !deck->tree)
            return nullptr;
        void *found = nullptr;
        std::function<void(void *)> walk = [&](void *n) {
            for (void *c = Node_FirstChild(deck->tree, n); c && !found; c = Node_Next(deck->tree, c)) {
                if (Node_IsElement(c) && Wml_NodeId(c) == id && nth-- == 0)
                    found = c;
                walk(c);
            }
        };
        walk(deck->tree->heap.root);
        return found;
    }
    // Clicks the element's box the way a pointer does.
    bool click(void *e)
    {
        auto *record = e ? (RecordNode *)((ElementNode *)e)->layout : nullptr;
        return record && PageEvent_PostOn(&window->top_frame->page_view, EVENT_CLICK, record) == 1;
    }
    // The current text of the control an input element made.
    std::string control_text(void *input)
    {
        FormControlRecord *control = Wml_ControlOfElement(input);
        if (!control)
            return "<no control>";
        HandleString text = nullptr;
        int32_t r = FormControl_GetValueForScript(&window->top_frame->page_view, control, FORM_SCRIPT_CURRENT, &text);
        if (r == -1)
            text = control->common.value ? HStr_Duplicate(control->common.value) : HStr_Create("", 0);
        if (!text)
            return "<no text>";
        std::string v(HStr_Length(text) > 0 ? (const char *)Heap_Lock(text) : "", (size_t)HStr_Length(text));
        if (HStr_Length(text) > 0)
            Heap_Unlock(text);
        Heap_FreeHandleAndBlock(text);
        return v;
    }
    std::string var(const char *name)
    {
        auto *vars = (WmlVars *)Wap_WindowVars(window);
        if (!vars)
            return "<no context>";
        HandleString s = Wml_VarGet(vars, name, (int32_t)strlen(name));
        std::string v(HStr_Length(s) > 0 ? (const char *)Heap_Lock(s) : "", (size_t)HStr_Length(s));
        if (HStr_Length(s) > 0)
            Heap_Unlock(s);
        Heap_FreeHandleAndBlock(s);
        return v;
    }
};

TEST_F(WmlFrameTest, EntryTaskLoadsTheNextDeck)
{
    load("/wml/forward.wml");
    ASSERT_TRUE(shown("/wml/next.wml"));
    EXPECT_TRUE(requested("/wml/next.wml?from=fwd"));
    auto *vars = (WmlVars *)Wap_WindowVars(window);
    ASSERT_NE(nullptr, vars);
    EXPECT_EQ(0, WmlVars_LastTask(vars)) << "handed to the deck that arrived";
    WmlDeck *deck = Wml_FrameDeck(window->top_frame);
    ASSERT_NE(nullptr, deck);
    EXPECT_EQ(WML_TASK_GO, deck->arrival_task);
    EXPECT_EQ(1, WmlDeck_Check(deck));
}

// The go's setvar is staged when the deck is left and committed by the
// next card; its value is substituted as text.
TEST_F(WmlFrameTest, SetvarReachesTheNextDeck)
{
    load("/wml/setvar.wml");
    ASSERT_TRUE(shown("/wml/shown.wml"));
    EXPECT_EQ("5 <$", var("x"));
}

// The card timer runs the task of its holder when due: a holder with a
// box (the card) through the task record on its focus item, the others
// (an onevent, the template) directly.
TEST_F(WmlFrameTest, CardTimerLoadsWhenDue)
{
    struct Case {
        const char *deck, *request;
        bool item;   // the holder's focus item carries the timer's task
    } cases[] = {{"/wml/timer.wml", "/wml/after.wml", true},
                 {"/wml/timer_onevent.wml", "/wml/after.wml?by=onevent", false},
                 {"/wml/timer_template.wml", "/wml/after.wml?by=template", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.deck);
        bool seen_item = false;
        load(c.deck);
        ASSERT_TRUE(run([&] {
            WmlDeck *deck = Wml_FrameDeck(window->top_frame);
            if (deck && deck->timer_running && deck->card && deck->document->url &&
                std::string(Atom_Text(deck->document->url)).find(c.deck) != std::string::npos) {
                auto *record = (RecordNode *)((ElementNode *)deck->card)->layout;
                auto *item = record ? (FocusItem *)record->focus : nullptr;
                seen_item = seen_item || (item && NodeData_FindKeyed(&window->top_frame->page_view, item,
                                                                     NODE_DATA_WML_TASK, EVENT_WML_ACTION));
            }
            return requested(c.request);
        }));
        ASSERT_TRUE(shown("/wml/after.wml"));
        EXPECT_EQ(c.item, seen_item);
    }
}

// The event "wml_action" of a select within a card whose timer task sits
// on the card's focus item bubbles up to it, but the timer's task runs
// only when the timer is due: the link clicked next asks for the only load.
TEST_F(WmlFrameTest, TimerTaskWaitsForItsTimer)
{
    load("/wml/timer_long.wml");
    ASSERT_TRUE(shown("/wml/timer_long.wml"));
    WmlDeck *deck = Wml_FrameDeck(window->top_frame);
    auto *card = (RecordNode *)((ElementNode *)deck->card)->layout;
    ASSERT_TRUE(card && card->focus);
    ASSERT_NE(nullptr, NodeData_FindKeyed(&window->top_frame->page_view, (FocusItem *)card->focus,
                                          NODE_DATA_WML_TASK, EVENT_WML_ACTION));
    auto *select = (RecordNode *)((ElementNode *)element(WML_SELECT, 0))->layout;
    ASSERT_NE(nullptr, select);
    const size_t loads = of_kind(REQUEST_LOAD).size();
    ASSERT_EQ(1u, PageEvent_PostOn(&window->top_frame->page_view, EVENT_WML_ACTION, select));
    ASSERT_TRUE(click(element(WML_A, 0)));
    ASSERT_TRUE(run([&] {
        WmlDeck *next = Wml_FrameDeck(window->top_frame);
        return next && next->arrival_task == WML_TASK_GO && next->page.state == 9;
    }));
    EXPECT_TRUE(requested("/wml/target.wml?by=link"));
    EXPECT_EQ(loads + 1, of_kind(REQUEST_LOAD).size()) << "only the link asked for a load";
}

TEST_F(WmlFrameTest, InvalidReferenceIsReported)
{
    load("/wml/bad.wml");
    ASSERT_TRUE(run([&] {
        for (const EngineRequest *r : of_kind(REQUEST_WML_NOTICE))
            if (r->sub_kind == WML_REPORT_REFERENCE)
                return true;
        return false;
    }));
}

// Decks are built lenient, and so are their references: a dollar sign
// that starts no reference stays text without a notice, and the card's
// other references take their values.
TEST_F(WmlFrameTest, StrayDollarSignsStayText)
{
    struct Case {
        int anchor;
        const char *path;
        std::vector<std::string> paragraphs;
    } cases[] = {{0, "/wml/stray1.wml", {"cost 5 $ each", "x=5"}}, {1, "/wml/stray2.wml", {"x=5 at 5 $"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        load("/wml/stray.wml");
        ASSERT_TRUE(shown("/wml/stray.wml"));
        ASSERT_TRUE(click(element(WML_ANCHOR, c.anchor)));
        ASSERT_TRUE(shown(c.path));
        EXPECT_EQ("5", var("x"));
        WmlDeck *deck = Wml_FrameDeck(window->top_frame);
        std::vector<std::string> paragraphs;
        for (int i = 0; void *p = element(WML_P, i); i++) {
            std::string text;
            for (void *t = Node_FirstChild(deck->tree, p); t; t = Node_Next(deck->tree, t)) {
                if (Node_Type(t) != NODE_TEXT)
                    continue;
                auto *node = (TextNode *)t;
                text.append(Document_LockText(deck->tree) + node->offset, (size_t)node->length);
                Document_UnlockText(deck->tree);
            }
            paragraphs.push_back(text);
        }
        EXPECT_EQ(c.paragraphs, paragraphs);
        for (const EngineRequest *r : of_kind(REQUEST_WML_NOTICE))
            EXPECT_NE(WML_REPORT_REFERENCE, r->sub_kind);
    }
}

// A password input takes its variable's value when its card is reached by
// a go, but not when reached by a prev task or a step back or forward in
// the history: then its own value, if any. A text input takes its
// variable's value either way.
TEST_F(WmlFrameTest, PasswordInputsReachedBackShowNoVariable)
{
    struct Case {
        const char *how;
        int32_t arrival;   // the arrival task of the password card
    } cases[] = {{"prev", WML_TASK_PREV}, {"back", WML_TASK_NONE}, {"forward", WML_TASK_NONE}};
    auto step = [&](int32_t delta, const char *path) {
        return History_Go(&window->history, delta, 1, nullptr) == 1 && shown(path);
    };
    auto texts = [&] {
        return control_text(element(WML_INPUT, 0)) + "|" + control_text(element(WML_INPUT, 1)) + "|" +
               control_text(element(WML_INPUT, 2));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        load("/wml/pwstart.wml");
        ASSERT_TRUE(shown("/wml/pwstart.wml"));
        ASSERT_TRUE(click(element(WML_ANCHOR, 0)));
        ASSERT_TRUE(shown("/wml/pw.wml"));
        EXPECT_EQ("secret|hidden|text", texts()) << "reached by a go";
        ASSERT_TRUE(click(element(WML_ANCHOR, 0)));
        ASSERT_TRUE(shown("/wml/pwnext.wml"));
        EXPECT_EQ("secret", var("pw")) << "the go stored the card's values";
        if (std::string(c.how) == "prev") {
            ASSERT_TRUE(click(element(WML_ANCHOR, 0)));
            ASSERT_TRUE(shown("/wml/pw.wml"));
        } else if (std::string(c.how) == "back") {
            ASSERT_TRUE(step(-1, "/wml/pw.wml"));
        } else {
            ASSERT_TRUE(step(-2, "/wml/pwstart.wml"));
            ASSERT_TRUE(step(1, "/wml/pw.wml"));
        }
        EXPECT_EQ(c.arrival, Wml_FrameDeck(window->top_frame)->arrival_task);
        EXPECT_EQ("|own|text", texts());
    }
}

// The card the fragment names gives the frame its title.
TEST_F(WmlFrameTest, CardTitleIsTheFramesTitle)
{
    load("/wml/titled.wml#b");
    ASSERT_TRUE(shown("/wml/titled.wml"));
    HandleString title = window->top_frame->title;
    ASSERT_NE(nullptr, title);
    std::string text((const char *)Heap_Lock(title), (size_t)HStr_Length(title));
    Heap_Unlock(title);
    EXPECT_EQ("B & c", text);
    // The frame's viewer shows the card the deck entered.
    WmlDeck *deck = Wml_FrameDeck(window->top_frame);
    ASSERT_NE(nullptr, deck);
    ASSERT_NE(nullptr, deck->card);
    EXPECT_EQ(deck->card, Wml_ShownCard(Viewer_OfFrame(window->top_frame)));
    EXPECT_TRUE(deck->page.flags & WML_DECK_BOXES);
    LayoutView *layout = Viewer_OfFrame(window->top_frame)->run.layout;
    ASSERT_NE(nullptr, layout);
    const std::string dump = BoxDump(layout);
    EXPECT_GT(std::count(dump.begin(), dump.end(), '\n'), 3) << dump;
    EXPECT_EQ("", BoxTree_CheckLinks(layout));
}

// Clicking a link of the shown card runs its task: a go loads the next
// deck (or enters another card of the deck), prev steps back, refresh
// loads the deck again (the cache may answer). A go whose address, from a
// variable, names a scheme other than http, https or the deck's asks for
// no load.
TEST_F(WmlFrameTest, ClickedLinksRunTheirTasks)
{
    struct Case {
        int32_t id;
        int nth;
        const char *shown;     // the deck shown after the click
        const char *request;   // the request the click made (null: none new)
        int32_t arrival;       // the shown deck's arrival task
        const char *card;      // the shown card's id (null: any)
    } cases[] = {
        {WML_A, 0, "/wml/target.wml", "/wml/target.wml?by=a", WML_TASK_GO, nullptr},
        {WML_ANCHOR, 0, "/wml/target.wml", "/wml/target.wml?by=anchor", WML_TASK_GO, nullptr},
        {WML_ANCHOR, 1, "/wml/links.wml", nullptr, WML_TASK_REFRESH, "a"},
        {WML_A, 1, "/wml/links.wml", nullptr, WML_TASK_GO, "b"},
        {WML_ANCHOR, 2, "/wml/start.wml", nullptr, WML_TASK_PREV, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id == WML_A ? "a #" : "anchor #") + std::to_string(c.nth));
        load("/wml/start.wml");
        ASSERT_TRUE(shown("/wml/start.wml"));
        load("/wml/links.wml");
        ASSERT_TRUE(shown("/wml/links.wml"));
        auto *vars = (WmlVars *)Wap_WindowVars(window);
        ASSERT_NE(nullptr, vars);
        const std::string elsewhere = "ftp://127.0.0.1/deck.wml";
        ASSERT_TRUE(Wml_VarSet(vars, "u", 1, elsewhere.data(), (int32_t)elsewhere.size(), 0));
        const int requests = c.request ? count(c.request) : 0;
        // The go to "ftp:" first: its task runs (the deck notes its
        // owner) and asks for no load.
        const size_t loads = of_kind(REQUEST_LOAD).size();
        void *refused = element(WML_ANCHOR, 3);
        ASSERT_TRUE(click(refused));
        ASSERT_TRUE(run([&] { return Wml_FrameDeck(window->top_frame)->task_owner == refused; }));
        EXPECT_EQ(loads, of_kind(REQUEST_LOAD).size());
        ASSERT_TRUE(click(element(c.id, c.nth)));
        ASSERT_TRUE(run([&] {
            WmlDeck *deck = Wml_FrameDeck(window->top_frame);
            return deck && deck->arrival_task == c.arrival && deck->page.state == 9 && deck->document->url &&
                   std::string(Atom_Text(deck->document->url)).find(c.shown) != std::string::npos;
        }));
        WmlDeck *deck = Wml_FrameDeck(window->top_frame);
        EXPECT_EQ(c.arrival, deck->arrival_task);
        if (c.request)
            EXPECT_EQ(requests + 1, count(c.request));
        if (c.card) {
            int32_t offset = -1, length = 0;
            ASSERT_TRUE(Attr_FindOnElement(deck->tree, deck->card, nullptr, WML_AT_ID, WML_VOCABULARY, &offset,
                                           &length));
            EXPECT_EQ(c.card, std::string(Document_LockText(deck->tree) + offset, (size_t)length));
            Document_UnlockText(deck->tree);
        }
        EXPECT_EQ(1, WmlDeck_Check(deck));
    }
}

// A tap on a link of the card is a hit on a link whose URL is the address
// its go task loads, resolved against the deck; a link whose task loads
// no address (refresh, prev, a go to a scheme it may not load) has the
// empty URL.
TEST_F(WmlFrameTest, TappedLinksGiveTheirGoAddress)
{
    load("/wml/tolinks.wml");
    ASSERT_TRUE(shown("/wml/links.wml"));
    ASSERT_EQ("ftp://127.0.0.1/deck.wml", var("u"));
    LayoutView *view = &window->top_frame->viewport.layout;
    const size_t loads = of_kind(REQUEST_LOAD).size();
    struct Case {
        int32_t id;
        int nth;
        const char *url;    // the path of the URL; "" the empty URL
        const char *text;   // the link's text
    } cases[] = {
        {WML_A, 0, "/wml/target.wml?by=a", "A"},  {WML_ANCHOR, 0, "/wml/target.wml?by=anchor", "G"},
        {WML_A, 1, "/wml/links.wml#b", "B"},      {WML_ANCHOR, 1, "", "R"},
        {WML_ANCHOR, 2, "", "P"},                 {WML_ANCHOR, 3, "", "F"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id == WML_A ? "a #" : "anchor #") + std::to_string(c.nth));
        void *e = element(c.id, c.nth);
        auto *record = e ? (RecordNode *)((ElementNode *)e)->layout : nullptr;
        ASSERT_NE(nullptr, record);
        int32_t rect[4];
        Layout_ElementRect(view, record, rect, nullptr, nullptr, nullptr, 1);
        ASSERT_GT(rect[2], 0);
        HitRecord hit;
        HitTest_Point(view, IMAGE_LIST_FOCUS_ITEM, nullptr, rect[0] + rect[2] / 2 - view->viewport->scroll_x,
                      rect[1] + rect[3] / 2 - view->viewport->scroll_y, &hit);
        EXPECT_EQ(HIT_KIND_TEXT | HIT_LINK | HIT_OWNS_URL, hit.flags);
        ASSERT_NE(nullptr, hit.url);
        EXPECT_EQ(*c.url ? Nginx_Url(&server, c.url) : "", std::string(Atom_Text(hit.url), (size_t)Atom_Length(hit.url)));
        std::string text = hit.link_text ? std::string((const char *)Heap_Lock(hit.link_text),
                                                       (size_t)HStr_Length(hit.link_text))
                                         : "";
        if (hit.link_text)
            Heap_Unlock(hit.link_text);
        EXPECT_EQ(c.text, text);
        HitRecord_Free(&hit);
    }
    EXPECT_EQ(loads, of_kind(REQUEST_LOAD).size()) << "a hit runs no task";
}

// A link's address takes a variable's value once, as text: a value that
// holds a reference stays that text in the request.
TEST_F(WmlFrameTest, LinkAddressesTakeValuesOnce)
{
    load("/wml/links.wml");
    ASSERT_TRUE(shown("/wml/links.wml"));
    auto *vars = (WmlVars *)Wap_WindowVars(window);
    ASSERT_NE(nullptr, vars);
    ASSERT_TRUE(Wml_VarSet(vars, "u", 1, "$(w)", 4, 0));
    ASSERT_TRUE(Wml_VarSet(vars, "w", 1, "target.wml?by=twice", 19, 0));
    ASSERT_TRUE(click(element(WML_ANCHOR, 3)));
    ASSERT_TRUE(run([&] { return requested("/wml/$(w)") || requested("/wml/%24(w)"); }));
    EXPECT_FALSE(requested("/wml/target.wml?by=twice"));
}

// A task stores the card's control values in their variables first: a go
// with a postfield tests the input against its format (a mismatch is
// reported with the format and the value, and nothing loads); a link
// stores them untested and its address carries them.
TEST_F(WmlFrameTest, TasksStoreTheCardsControlValues)
{
    load("/wml/controls.wml");
    ASSERT_TRUE(shown("/wml/controls.wml"));
    PageView *view = &window->top_frame->page_view;
    FormControlRecord *input = Wml_ControlOfElement(element(WML_INPUT, 0));
    ASSERT_NE(nullptr, input);
    ASSERT_EQ(0, FormControl_SetValue(view, input, "Ab 1", 4, FORM_STORE_CURRENT | FORM_STORE_PUSH));
    // Options y and z of the list; the second radio.
    const ControlMessage on = {{CONTROL_MESSAGE_OPTION_SELECTED, 1}}, off = {{CONTROL_MESSAGE_OPTION_SELECTED, 0}};
    for (int i = 0; i < 3; i++) {
        FormControlRecord *option = Wml_ControlOfElement(element(WML_OPTION, i));
        ASSERT_NE(nullptr, option) << i;
        ASSERT_EQ(1, FormControl_StoreValue(view, option, i ? &on : &off, FORM_STORE_CURRENT | FORM_STORE_PUSH));
    }
    FormControlRecord *radio = Wml_ControlOfElement(element(WML_OPTION, 4));
    ASSERT_NE(nullptr, radio);
    FormControl_CheckRadio(view, radio);

    const size_t loads = of_kind(REQUEST_LOAD).size();
    void *post = element(WML_ANCHOR, 0);
    ASSERT_TRUE(click(post));
    ASSERT_TRUE(run([&] { return !of_kind(REQUEST_INPUT_FORMAT_ERROR).empty(); }));
    EXPECT_EQ(loads, of_kind(REQUEST_LOAD).size());
    EXPECT_EQ("", var("q")) << "a value that fails its format is not stored";

    ASSERT_TRUE(click(element(WML_A, 0)));
    ASSERT_TRUE(run([&] {
        WmlDeck *deck = Wml_FrameDeck(window->top_frame);
        return deck && deck->arrival_task == WML_TASK_GO && deck->page.state == 9;
    }));
    EXPECT_TRUE(requested("/wml/target.wml?q=Ab%201&s=y%3bz&r=two&ri=2"));
    EXPECT_EQ("Ab 1", var("q"));
    EXPECT_EQ("y;z", var("s"));
    EXPECT_EQ("two", var("r"));
    EXPECT_EQ("2", var("ri"));
}

// A task stops the frame tree's loading before it asks for its own load
// while the window still loads (the shown deck's image never ends): the
// frame is marked stopped when the next deck is asked for.
TEST_F(WmlFrameTest, ATaskStopsTheWindowsLoads)
{
    LoopbackServer slow;
    ASSERT_TRUE(LoopbackServer_Start(&slow, {NetHost_ServerScript("wml_stop_server.py")}));
    load_url("http://127.0.0.1:" + std::to_string(slow.port) + "/deck.wml");
    ASSERT_TRUE(shown("/deck.wml"));
    ASSERT_TRUE(run([&] { return window->network_loads > 0; })) << "the image is not loading";
    EXPECT_EQ(0u, window->top_frame->state_flags & FRAME_STOP_ANY);
    ASSERT_TRUE(click(element(WML_A, 0)));
    auto asked = [&] {
        std::vector<std::string> log = LoopbackServer_Ask(&slow, "log");
        return std::find(log.begin(), log.end(), "GET /next.wml") != log.end();
    };
    ASSERT_TRUE(run(asked));
    EXPECT_EQ((uint32_t)(FRAME_STOP_LOADING | FRAME_STOP_SCRIPTS), window->top_frame->state_flags & FRAME_STOP_ANY);
    LoopbackServer_Ask(&slow, "release");
    EXPECT_TRUE(run([&] {
        WmlDeck *deck = Wml_FrameDeck(window->top_frame);
        return deck && deck->arrival_task == WML_TASK_GO && deck->page.state == 9;
    }));
    LoopbackServer_Stop(&slow);
}

// Each shown deck keeps the variable table it used with its document:
// going back to it (or forward again) makes that table current, while a
// typed address starts a new one.
TEST_F(WmlFrameTest, DecksGetTheirVariableTableBackFromTheHistory)
{
    auto set = [&](const char *value) {
        auto *vars = (WmlVars *)Wap_WindowVars(window);
        return vars && Wml_VarSet(vars, "x", 1, value, (int32_t)strlen(value), 0);
    };
    auto step = [&](int32_t delta, const char *path) {
        return History_Go(&window->history, delta, 1, nullptr) == 1 && shown(path);
    };
    load("/wml/links.wml");
    ASSERT_TRUE(shown("/wml/links.wml"));
    ASSERT_TRUE(set("first"));
    // A go keeps the table: the target deck shares it.
    ASSERT_TRUE(click(element(WML_A, 0)));
    ASSERT_TRUE(run([&] {
        WmlDeck *deck = Wml_FrameDeck(window->top_frame);
        return deck && deck->arrival_task == WML_TASK_GO && deck->page.state == 9;
    }));
    EXPECT_EQ("first", var("x"));
    WmlVarTable *first = ((WmlVars *)Wap_WindowVars(window))->current;
    EXPECT_EQ(first, Wml_FrameVarTable(window->top_frame));
    // A typed address: a new table.
    load("/wml/start.wml");
    ASSERT_TRUE(shown("/wml/start.wml"));
    EXPECT_EQ("", var("x"));
    ASSERT_TRUE(set("second"));
    WmlVarTable *second = ((WmlVars *)Wap_WindowVars(window))->current;
    EXPECT_NE(first, second);
    struct Step {
        int32_t delta;
        const char *path, *x;
    } steps[] = {{-1, "/wml/target.wml", "first"}, {-1, "/wml/links.wml", "first"},
                 {2, "/wml/start.wml", "second"}, {-2, "/wml/links.wml", "first"}};
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.path) + " " + std::to_string(s.delta));
        ASSERT_TRUE(step(s.delta, s.path));
        EXPECT_EQ(s.x, var("x"));
        EXPECT_EQ(((WmlVars *)Wap_WindowVars(window))->current, Wml_FrameVarTable(window->top_frame));
        EXPECT_EQ(1, Wml_FrameVarsCheck(window->top_frame));
    }
}

// The deck's head applies its meta directives as an HTML page's meta
// elements do: an http-equiv Set-Cookie reaches the cookie jar (the next
// request carries it), a robots name marks the view not to be followed.
TEST_F(WmlFrameTest, HeadMetaDirectivesApply)
{
    struct Case {
        const char *deck, *next;
        bool cookie, no_follow;
    } cases[] = {{"/wml/nometa.wml", "/wml/target.wml?meta=0", false, false},
                 {"/wml/meta.wml", "/wml/target.wml?meta=1", true, true}};
    ASSERT_NE(nullptr, ctx.net);
    ctx.net->library.cookies.mode = COOKIE_MODE_ACCEPT;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.deck);
        load(c.deck);
        ASSERT_TRUE(shown(c.deck));
        EXPECT_EQ(c.no_follow, (window->top_frame->page_view.flags & VIEW_NO_FOLLOW) != 0);
        ASSERT_TRUE(click(element(WML_A, 0)));
        ASSERT_TRUE(run([&] { return requested(c.next); }));
        for (const NginxRequest &r : Nginx_Log(&server))
            if (r.uri == c.next)
                EXPECT_EQ(c.cookie, r.cookie.find("wmlmeta=1") != std::string::npos) << r.cookie;
    }
}

// A do action's task runs when its element takes the event "wml_action"
// (the page's task list sends it): the card's and the template's.
TEST_F(WmlFrameTest, DoActionsRunTheirTasks)
{
    struct Case {
        int nth;
        const char *request;
    } cases[] = {{1, "/wml/target.wml?by=do"}, {0, "/wml/target.wml?by=template"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        load("/wml/do.wml");
        ASSERT_TRUE(shown("/wml/do.wml"));
        EXPECT_FALSE(Viewer_OfFrame(window->top_frame)->flags & VIEWER_FAILED);
        void *action = element(WML_DO, c.nth);
        auto *record = action ? (RecordNode *)((ElementNode *)action)->layout : nullptr;
        ASSERT_NE(nullptr, record);
        ASSERT_EQ(1u, PageEvent_PostOn(&window->top_frame->page_view, EVENT_WML_ACTION, record));
        ASSERT_TRUE(run([&] {
            WmlDeck *deck = Wml_FrameDeck(window->top_frame);
            return deck && deck->arrival_task == WML_TASK_GO && deck->page.state == 9;
        }));
        EXPECT_TRUE(requested(c.request));
    }
}

// A deck that refuses its referrer or fails to parse is abandoned: the
// user hears of it, and the next deck knows it is a return.
TEST_F(WmlFrameTest, FailedDecksAreAbandoned)
{
    struct Case {
        const char *path;
        int32_t kind, sub_kind;
    };
    const Case cases[] = {{"/wml/denied.wml", REQUEST_WML_NOTICE, WML_REPORT_ACCESS},
                          {"/wml/malformed.wml", REQUEST_XML_ERROR, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        seen.clear();
        auto *vars = (WmlVars *)Wap_WindowVars(window);
        if (vars) {
            vars->core.state = 0;
            WmlVars_LastTask(vars) = 0;
        }
        load(c.path);
        // The notice's texts are read as it arrives: answering frees them.
        std::string deck;
        bool noticed = false;
        ASSERT_TRUE(EngineContext_RunUntil(&ctx, [&](EngineRequest *r) {
            seen.push_back(*r);
            if (r->kind == c.kind && r->sub_kind == c.sub_kind) {
                noticed = true;
                if (r->kind == REQUEST_WML_NOTICE && Request_WmlArgs(r)->texts[0]) {
                    auto text = (HandleString)Request_WmlArgs(r)->texts[0];
                    deck.assign((const char *)Heap_Lock(text), (size_t)HStr_Length(text));
                    Heap_Unlock(text);
                }
            }
            EngineContext_AnswerDefault(&ctx, r);
        }, [&] { return noticed && window_finished(); }, 30000));
        vars = (WmlVars *)Wap_WindowVars(window);
        ASSERT_NE(nullptr, vars);
        EXPECT_TRUE(vars->core.state & WML_VARS_RETURN_PENDING);
        EXPECT_EQ(WML_TASK_RETURN, WmlVars_LastTask(vars));
        if (c.kind == REQUEST_WML_NOTICE)
            EXPECT_EQ(Nginx_Url(&server, c.path), deck);
    }
}

}  // namespace
