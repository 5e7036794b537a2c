// End to end through qvinput: pages served by nginx on loopback, driven by
// pen, key, shortcut-key and script-made events; the lines qvinput prints
// (listener calls, focus, cursor and scroll changes, default actions) and
// the requests nginx logged are the evidence. The dispatch order is
// compared with headless Chromium's on pages made from one description.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/layout/interaction.h"
#include "support/command_output.h"
#include "support/nginx.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/chromium_shots.h"

namespace {

// The pages, each laid out from the top-left corner with no margins, so
// that the positions the scripts use fall where the comments say.
const std::vector<std::pair<std::string, std::string>> kPages = {
    // #go fills 0..200 x 0..60.
    {"/link.html", "<!doctype html><style>body{margin:0} #go{display:block;width:200px;height:60px}</style>"
                   "<body><a id=go href=\"/next.html\">next page</a></body>"},
    {"/next.html", "<!doctype html><body><p>arrived</p></body>"},
    // #t 0..200 x 0..30, then the submit controls.
    {"/enter.html", "<!doctype html><style>body{margin:0} input{display:block;width:200px;height:30px;margin:0}"
                    "</style><body><form id=f action=\"/sent.html\"><input id=t type=text name=q>"
                    "<input id=off type=submit disabled><input id=s type=submit></form></body>"},
    {"/enter-disabled.html", "<!doctype html><style>body{margin:0} input{display:block;width:200px;height:30px;"
                             "margin:0}</style><body><form id=f action=\"/sent.html\"><input id=t type=text name=q>"
                             "<input id=off type=submit disabled></form></body>"},
    // Each label fills 0..200 x 0..40, 40..80, 80..120.
    {"/label.html", "<!doctype html><style>body{margin:0} label{display:block;width:200px;height:40px}"
                    " input{display:block;width:20px;height:20px;margin:0}</style><body>"
                    "<label id=l1 for=c1>one</label><label id=l2 for=c2>two</label><label id=l3 for=c3>three</label>"
                    "<input id=c1 type=checkbox><input id=c2 type=checkbox disabled><input id=c3 type=hidden>"
                    "</body>"},
    // The span fills 0..200 x 0..40 inside the button.
    {"/button.html", "<!doctype html><style>body{margin:0} button{display:block;margin:0;padding:0;border:0}"
                     " #in{display:block;width:200px;height:40px}</style><body><form id=f action=\"/sent.html\">"
                     "<button id=b><span id=in>press</span></button></form></body>"},
    // #a 0..200 x 0..40, #b 40..80.
    {"/buttons.html", "<!doctype html><style>body{margin:0} button{display:block;width:200px;height:40px;margin:0}"
                      "</style><body><button id=a type=button>a</button><button id=b type=button>b</button></body>"},
    {"/access.html", "<!doctype html><body><p><a id=k href=\"/keyed.html\" accesskey=a>keyed</a>"
                     " <a id=other href=\"/other.html\" accesskey=b>other</a></p></body>"},
    {"/keyed.html", "<!doctype html><body><p>keyed</p></body>"},
    // 2,000 pixels of page under a 100-pixel view.
    {"/tall.html", "<!doctype html><style>body{margin:0} div{height:2000px}</style><body><div id=d>tall</div></body>"},
    // #a 0..200 x 0..50, #b 0..200 x 50..100; #c 100..150 with a move cursor.
    {"/hover.html", "<!doctype html><style>body{margin:0} div{width:200px;height:50px} #c{cursor:move}</style>"
                    "<body><div id=a>a</div><div id=b>b</div><div id=c>c</div></body>"},
    {"/cursor.html", "<!doctype html><style>body{margin:0} a,p{display:block;width:200px;height:50px;margin:0}"
                     "</style><body><a id=go href=\"/next.html\">link</a><p id=text>some text</p></body>"},
    {"/blank.html", "<!doctype html><style>body{margin:0} #n{display:block;width:200px;height:60px}</style>"
                    "<body><a id=n href=\"/new.html\" target=_blank>new window</a></body>"},
    {"/new.html", "<!doctype html><body><p>new</p></body>"},
    {"/unload.html", "<!doctype html><body><p id=p>bye</p></body>"},
    {"/frames.html", "<!doctype html><frameset cols=\"50%,50%\"><frame name=left src=\"/unload.html\">"
                     "<frame name=right src=\"/next.html\"></frameset>"},
};

// One nginx server and one temporary folder serve the whole suite, while each Run starts qvinput
// as a new process, so no focus, selection or scroll position carries over from one run to the
// next. The server's log does carry over: a test that counts requests must compare Gets before and
// after its run, never with a fixed number.
class InteractionEndToEndTest : public ::testing::Test {
protected:
    static NginxServer server;
    static std::string folder;

    static void SetUpTestSuite()
    {
        // Returning here leaves folder empty and no page written; SetUp then tells this case from
        // others by the server's negative pid and skips the test.
        if (!Nginx_Available() || !Nginx_Start(&server))
            return;
        for (const auto &[path, bytes] : kPages)
            Nginx_WriteFile(&server, path, bytes);
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal. If it fails, folder stays empty and the assertion in SetUp fails
        // the test.
        char name[] = "/tmp/qvinput-test-XXXXXX";
        if (mkdtemp(name))
            folder = name;
    }
    static void TearDownTestSuite()
    {
        Nginx_Stop(&server);
        // The check keeps rm from being run with an empty name when no folder was made.
        if (!folder.empty())
            CommandOutput("rm -rf " + ShellQuote(folder));
    }
    void SetUp() override
    {
        // A machine without nginx skips the tests, but a folder that could not be made is a
        // failure. The order matters: without nginx the folder is empty too, and the assertion
        // below would fail first.
        if (server.pid < 0)
            GTEST_SKIP() << "nginx is not available";
        ASSERT_FALSE(folder.empty());
    }

    // qvinput's lines for the page and script (lines of text); its exit
    // status in *status.
    std::vector<std::string> Run(const std::string &page, const std::string &script, const std::string &options = "",
                                 int *status = nullptr)
    {
        // The script file is named after the running test, so a test that calls Run several times
        // overwrites it each time. That works because the runs follow one another: CommandLines
        // has the exit status when it returns.
        std::string file = folder + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        // The stream is a temporary, destroyed at the end of this statement; that flushes and
        // closes the file before qvinput opens it.
        std::ofstream(file) << script;
        int exit_status = -1;
        // The options go into the command unquoted, so that "--size 200x100" arrives as two
        // arguments; the address and the file name are quoted and stay one argument each.
        std::vector<std::string> lines =
            CommandLines(TestPaths_Tools() + "/qvinput --timeout 60 " + options + " " +
                             ShellQuote(Nginx_Url(&server, page)) + " " + ShellQuote(file),
                         &exit_status);
        // A caller that passes status takes over the check of it, as the tests of refused scripts
        // do. For the others a nonzero exit is a failure, shown with the printed lines.
        if (status)
            *status = exit_status;
        else
            EXPECT_EQ(0, exit_status) << ::testing::PrintToString(lines);
        return lines;
    }
    // How many GETs of the path nginx logged.
    int Gets(const std::string &path)
    {
        std::vector<NginxRequest> log = Nginx_Log(&server);
        // The address must be equal as a whole, so a request for a longer one that merely starts
        // with path is not counted.
        return (int)std::count_if(log.begin(), log.end(),
                                  [&](const NginxRequest &r) { return r.method == "GET" && r.uri == path; });
    }
    std::string Url(const std::string &path) { return Nginx_Url(&server, path); }
};
NginxServer InteractionEndToEndTest::server;
std::string InteractionEndToEndTest::folder;

// The lines that start with one of the prefixes, in order.
std::vector<std::string> Only(const std::vector<std::string> &lines, const std::vector<std::string> &prefixes)
{
    // The result keeps the order of lines, not that of prefixes, which lets a test compare how
    // events, focus changes and loads interleave.
    std::vector<std::string> out;
    for (const std::string &line : lines)
        for (const std::string &p : prefixes)
            if (line.compare(0, p.size(), p) == 0) {
                out.push_back(line);
                // Without the break a line that starts with two of the prefixes would be kept
                // twice.
                break;
            }
    return out;
}

// Compares whole lines, so "focus t" is not satisfied by "focus ta".
bool Has(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const char kLinkListeners[] = "listen go mousedown\nlisten go focus\nlisten go mouseup\nlisten go click\n"
                              "listen go DOMActivate\n";
// The point 20,20 lies in the link of /link.html and in the span of /button.html. It is the tap
// line that makes the click: a tap alone gives one in the label test, and these three lines
// together still give one.
const char kTap[] = "down 20 20\nup 20 20\ntap 20 20\n";

// An event line holds the type, the phase, the target and the element whose listener ran; phase 2
// means at the target. The focus change is printed before the mousedown listener is called,
// although the press causes both, and the "focus -" at the end shows that the link has lost the
// focus once the next page is loading.
TEST_F(InteractionEndToEndTest, TapOnALinkRunsItsEventsThenLoadsTheNextPage)
{
    int before = Gets("/next.html");
    std::vector<std::string> lines = Run("/link.html", std::string(kLinkListeners) + kTap);
    EXPECT_EQ((std::vector<std::string>{"focus go", "event mousedown 2 go go", "event focus 2 go go",
                                        "event mouseup 2 go go", "event click 2 go go", "event DOMActivate 2 go go",
                                        "load " + Url("/next.html") + " top", "focus -"}),
              Only(lines, {"event", "load", "focus"}));
    EXPECT_EQ(before + 1, Gets("/next.html"));
}

// A press moves the focus; the element that loses it hears "blur", the one
// that gains it "focus" (neither bubbles).
TEST_F(InteractionEndToEndTest, APressThatMovesTheFocusPostsBlurThenFocus)
{
    // Buttons a and b cover 0..40 and 40..80 down the page, so the presses at 20 and 60 fall in
    // one each. The body listens as well, and the absence of its lines below is what shows that
    // neither event bubbles. "focus b" comes before a's blur because the change is printed ahead
    // of the listeners' calls.
    std::vector<std::string> lines = Run("/buttons.html", "listen a focus\nlisten a blur\nlisten b focus\n"
                                                          "listen b blur\nlisten body focus\nlisten body blur\n"
                                                          "down 20 20\nup 20 20\ndown 20 60\nup 20 60\n");
    EXPECT_EQ((std::vector<std::string>{"focus a", "event focus 2 a a", "focus b", "event blur 2 a a",
                                        "event focus 2 b b"}),
              Only(lines, {"event", "focus"}));
}

TEST_F(InteractionEndToEndTest, APreventedClickFollowsNoLink)
{
    int before = Gets("/next.html");
    std::vector<std::string> lines = Run("/link.html", std::string("listen go click prevent\nlisten go DOMActivate\n") + kTap);
    // DOMActivate has a listener too and is missing here: preventing the click holds back that
    // event as well as the load.
    EXPECT_EQ((std::vector<std::string>{"event click 2 go go"}), Only(lines, {"event", "load"}));
    EXPECT_EQ(before, Gets("/next.html"));
}

TEST_F(InteractionEndToEndTest, EnterInATextFieldSubmitsThroughTheFirstEnabledSubmitControl)
{
    // In the first page the disabled control comes first and is passed over, so the line names
    // form f and control s. In the second the disabled control is the form's sole submit control,
    // and Enter submits nothing at all.
    struct Case {
        const char *page;
        std::vector<std::string> submits;
    } cases[] = {
        {"/enter.html", {"submit f s"}},
        {"/enter-disabled.html", {}},
    };
    for (const Case &c : cases) {
        // The press at 20,10 falls in the text field, which covers 0..30, and gives it the focus
        // that the Enter key, 13, then needs.
        std::vector<std::string> lines = Run(c.page, "down 20 10\nup 20 10\ntap 20 10\nkey 13 13\n");
        // Needed for the case that expects no submit: without the focus in the field, that case
        // would pass even if Enter had never reached it.
        EXPECT_TRUE(Has(lines, "focus t")) << c.page << ::testing::PrintToString(lines);
        EXPECT_EQ(c.submits, Only(lines, {"submit"})) << c.page << ::testing::PrintToString(lines);
    }
}

// The three heights are the middles of the labels. For the first, the label's own click is heard,
// then its checkbox takes the focus, then the checkbox is clicked. For the disabled and the hidden
// control the label's click still runs, but neither a focus change nor a second click follows.
TEST_F(InteractionEndToEndTest, ALabelTapFocusesAndClicksItsControlUnlessDisabledOrHidden)
{
    struct Case {
        int y;
        std::vector<std::string> want;
    } cases[] = {
        {20, {"event click 2 l1 l1", "focus c1", "event click 2 c1 c1"}},
        {60, {"event click 2 l2 l2"}},
        {100, {"event click 2 l3 l3"}},
    };
    for (const Case &c : cases) {
        std::string y = std::to_string(c.y);
        // The script taps without a press before it, so the "focus c1" line comes from the label's
        // action and not from a pen going down.
        std::vector<std::string> lines =
            Run("/label.html", "listen l1 click\nlisten l2 click\nlisten l3 click\nlisten c1 click\n"
                               "listen c2 click\nlisten c3 click\ntap 20 " + y + "\n");
        EXPECT_EQ(c.want, Only(lines, {"event", "focus"})) << "label at " << y;
    }
}

// The click at the span bubbles through the button, and its default
// action is the button's control's: the form is submitted through it.
TEST_F(InteractionEndToEndTest, ATapInAButtonsContentClicksTheButton)
{
    // The pen goes down on the span, yet the focus goes to the button around it. The second event
    // line has phase 3, bubbling, with the span still the target and the button as the element
    // whose listener ran.
    std::vector<std::string> lines = Run("/button.html", std::string("listen b click\nlisten in click\n") + kTap);
    EXPECT_EQ((std::vector<std::string>{"focus b", "event click 2 in in", "event click 3 in b", "submit f b"}),
              Only(lines, {"focus", "event", "submit"}));
}

// The script asks for a capital A and the page says accesskey=a, so the match ignores case. The
// element found is focused first and then clicked, and the click follows the link as a tap would;
// the link with key b hears nothing.
TEST_F(InteractionEndToEndTest, ShortcutKeyAFindsAccesskeyA)
{
    int before = Gets("/keyed.html");
    std::vector<std::string> lines = Run("/access.html", "listen k click\nlisten other click\naccess A\n");
    EXPECT_EQ((std::vector<std::string>{"focus k", "event click 2 k k", "load " + Url("/keyed.html") + " top",
                                        "focus -"}),
              Only(lines, {"event", "focus", "load"}));
    EXPECT_EQ(before + 1, Gets("/keyed.html"));
}

TEST_F(InteractionEndToEndTest, ADragBelowTheViewScrollsAFifthOfItsHeightPerMove)
{
    // The view is 100 pixels high and the drag point at 150 lies below it, so each move scrolls by
    // 100 / 5 = 20, even though the point itself stays the same. The page is 2,000 pixels high, so
    // three moves to 60 come nowhere near its end.
    std::vector<std::string> lines =
        Run("/tall.html", "down 10 10\ndrag 10 150\ndrag 10 150\ndrag 10 150\n", "--size 200x100");
    EXPECT_EQ((std::vector<std::string>{"scroll 0 20", "scroll 0 40", "scroll 0 60"}), Only(lines, {"scroll"}));
}

TEST_F(InteractionEndToEndTest, WithPointerInputOffTapsAreIgnoredAndKeysWork)
{
    int before = Gets("/next.html");
    std::vector<std::string> lines =
        Run("/link.html", std::string(kLinkListeners) + "listen html keydown\n" + kTap + "move 20 20\nkey 65 a\n",
            "--pointer-off");
    // With no element focused, the key goes to the html element. The press also left no "focus go"
    // line, so turning the pointer off holds back the focus change as well as the listeners.
    EXPECT_EQ((std::vector<std::string>{"event keydown 2 html html"}), Only(lines, {"event", "load", "focus"}));
    EXPECT_EQ(before, Gets("/next.html"));
}

// The first move enters a from no element and so gives no mouseout. The second goes from a at 10
// to b at 70: b's mousemove comes first, then a's mouseout, then b's mouseover.
TEST_F(InteractionEndToEndTest, AMoveIntoAnotherElementPutsMouseoutAndMouseoverRightAfterIt)
{
    std::vector<std::string> lines = Run("/hover.html", "listen a mouseover\nlisten a mouseout\nlisten a mousemove\n"
                                                        "listen b mouseover\nlisten b mouseout\nlisten b mousemove\n"
                                                        "move 10 10\nmove 10 70\n");
    EXPECT_EQ((std::vector<std::string>{"event mousemove 2 a a", "event mouseover 2 a a", "event mousemove 2 b b",
                                        "event mouseout 2 a a", "event mouseover 2 b b"}),
              Only(lines, {"event"}));
}

TEST_F(InteractionEndToEndTest, CursorsReachTheDisplay)
{
    // {style cursor, automatic cursor}: a link points, the text of a
    // paragraph (its first line, at the top of its box) is for text, an
    // element's own cursor keyword is its style cursor.
    std::vector<std::string> lines = Run("/cursor.html", "move 10 10\nmove 10 55\n");
    // The first number is -1 in both lines because neither element sets a cursor of its own; the
    // second is 2 over the link and 12 over the text.
    EXPECT_EQ((std::vector<std::string>{"cursor -1 2", "cursor -1 12"}), Only(lines, {"cursor"}));
    lines = Run("/hover.html", "move 10 120\n");
    // This must be an assertion that ends the test, because the next line indexes the first
    // element.
    ASSERT_EQ(1u, Only(lines, {"cursor"}).size()) << ::testing::PrintToString(lines);
    // rfind from position 0 tests for a prefix: the style cursor must be 3, and the automatic one
    // after it is left open.
    EXPECT_EQ(0u, Only(lines, {"cursor"})[0].rfind("cursor 3 ", 0)) << ::testing::PrintToString(lines);
}

TEST_F(InteractionEndToEndTest, ClosingAWindowRunsItsUnloadListenersThenSaysItMayCloseOnce)
{
    std::vector<std::string> lines = Run("/unload.html", "listen html unload\nlisten p unload\nclose\n");
    // The listener on p stays silent: unload is sent to the html element and does not go down to
    // its descendants. Since both kinds of line are kept, a second "closable" would fail the
    // comparison.
    EXPECT_EQ((std::vector<std::string>{"event unload 2 html html", "closable"}), Only(lines, {"event", "closable"}));
}

// Both runs reach the same listener with the same event line. The difference is in the default
// action: the posted click gives neither an open nor a load, while the tapped one opens the
// target=_blank address.
TEST_F(InteractionEndToEndTest, ScriptMadeClicksOpenNoWindowAndTapsDo)
{
    std::vector<std::string> posted = Run("/blank.html", "listen n click\npost click n\n");
    EXPECT_EQ((std::vector<std::string>{"event click 2 n n"}), Only(posted, {"event", "open", "load"}));
    std::vector<std::string> tapped = Run("/blank.html", "listen n click\ndown 20 20\nup 20 20\ntap 20 20\n");
    EXPECT_EQ((std::vector<std::string>{"event click 2 n n", "open " + Url("/new.html") + " -"}),
              Only(tapped, {"event", "open"}));
}

TEST_F(InteractionEndToEndTest, BadScriptsAndMissingElementsAreRefusedWithTheirLine)
{
    // Status 2 is for a script that cannot be read: too few or too many words, an unknown word or
    // command, a negative wait. Status 1 is for a well-formed line that names an element the page
    // does not have.
    struct Case {
        const char *script;
        int status;
    } cases[] = {
        {"tap 1\n", 2},
        {"listen go\n", 2},
        {"listen go click sideways\n", 2},
        {"key 13 13 13\n", 2},
        {"wait -5\n", 2},
        {"fly 1 2\n", 2},
        {"listen nowhere click\n", 1},
        {"post click nowhere\n", 1},
    };
    for (const Case &c : cases) {
        int status = -1;
        Run("/link.html", c.script, "", &status);
        EXPECT_EQ(c.status, status) << c.script;
    }
}

// ---- Against headless Chromium

// One description gives the qvinput script and the Chromium page: every
// listed element gets a capture and a bubble listener for each type (in
// that order), the named ones stop or prevent, then the events are
// dispatched at their targets with the bubbling and cancelable flags of
// the engine's event table.
struct DispatchCase {
    // Printed with a failure, to tell which case it came from.
    const char *name;
    std::string body;                       // the page's body, elements with ids
    std::vector<std::string> elements;      // "html", "body" or ids, in document order
    // Each type is listened for on each of the elements. A posted type that is not in this list
    // still goes out, but no listener prints it.
    std::vector<std::string> types;
    bool capture = true;                    // capture listeners too
    std::vector<std::string> stops;         // "ELEMENT TYPE capture" or "ELEMENT TYPE bubble"
    std::vector<std::pair<std::string, std::string>> posts;   // type, element
};

// Builds the same text as the entries of stops, such as "outer click capture", and looks for it as
// a whole line, so an entry spelled in any other way would silently stop nothing.
bool Listed(const std::vector<std::string> &list, const std::string &element, const std::string &type, bool capture)
{
    return Has(list, element + " " + type + (capture ? " capture" : " bubble"));
}

// The listen lines come before the post lines, since an event posted earlier would find no
// listener. A stopped listener reads "listen outer click capture stop"; a bubble listener has no
// word for its phase.
std::string QvinputScript(const DispatchCase &c)
{
    std::string script;
    for (const std::string &e : c.elements)
        for (const std::string &t : c.types)
            for (bool capture : {true, false}) {
                // Only the capture listeners can be left out; the bubble ones are made in every
                // case.
                if (capture && !c.capture)
                    continue;
                script += "listen " + e + " " + t + (capture ? " capture" : "") +
                          (Listed(c.stops, e, t, capture) ? " stop" : "") + "\n";
            }
    for (const auto &[type, target] : c.posts)
        script += "post " + type + " " + target + "\n";
    return script;
}

// Builds the same listeners in the same order as QvinputScript, but as a script in the page. It
// logs "type phase target current", with a C added for a capture listener, and names an element by
// its id or else its lower-case tag, so that html and body read as they do in qvinput's lines. The
// script follows the case's elements in the body, because it looks them up as it runs.
std::string ChromiumPage(const DispatchCase &c)
{
    std::string js =
        "var log=[];function el(n){return n=='html'?document.documentElement:n=='body'?document.body:"
        "document.getElementById(n);}function nm(e){return e.id||e.tagName.toLowerCase();}"
        "function add(n,t,c,s){el(n).addEventListener(t,function(ev){log.push(ev.type+' '+ev.eventPhase+' '+"
        "nm(ev.target)+' '+nm(ev.currentTarget)+(c?' C':''));if(s)ev.stopPropagation();},c);}"
        "function post(t,n,b,k){el(n).dispatchEvent(new Event(t,{bubbles:b,cancelable:k}));}";
    for (const std::string &e : c.elements)
        for (const std::string &t : c.types)
            for (bool capture : {true, false})
                if (!capture || c.capture)
                    js += "add('" + e + "','" + t + "'," + (capture ? "true" : "false") + "," +
                          (Listed(c.stops, e, t, capture) ? "true" : "false") + ");";
    for (const auto &[type, target] : c.posts) {
        int32_t id = PageEvent_TypeOfName(type.data(), (int32_t)type.size());
        // Taking the flags from the engine's table makes both sides dispatch alike, so the
        // comparison covers the order of the calls. It cannot show whether the table agrees with
        // the flags of the browser's own events.
        uint32_t flags = PageEventTypeTable[id].flags;
        js += "post('" + type + "','" + target + "'," + ((flags & EVENT_BUBBLES) ? "true" : "false") + "," +
              ((flags & EVENT_CANCELABLE) ? "true" : "false") + ");";
    }
    // The line breaks at both ends of the log put the opening and the closing tag on lines of
    // their own, which is what ChromiumLines looks for. The element is added after the events were
    // dispatched, when the log is complete.
    js += "var pre=document.createElement('pre');pre.id='log';pre.textContent='\\n'+log.join('\\n')+'\\n';"
          "document.body.appendChild(pre);";
    return "<!doctype html><body>" + c.body + "<script>" + js + "</script></body>";
}

// Chromium's lines from the dumped page, without the one rule it does not
// share: DOM Level 2 runs no capture listener on the target itself (the
// engine's rule), where Chromium runs them at the target.
std::vector<std::string> ChromiumLines(const std::vector<std::string> &dump)
{
    std::vector<std::string> out;
    bool in_log = false;
    for (const std::string &line : dump) {
        if (line.find("<pre id=\"log\">") != std::string::npos) {
            in_log = true;
            continue;
        }
        if (!in_log)
            continue;
        if (line.find("</pre>") != std::string::npos)
            break;
        std::vector<std::string> w;
        // Splits at single spaces: at moves past each space found, and when none is left the last
        // word runs to the end of the line and the loop stops.
        for (size_t at = 0; at < line.size();) {
            size_t end = line.find(' ', at);
            w.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? line.size() : end + 1;
        }
        // "click 2 inner inner C" is dropped, while "click 1 inner outer C" has a different
        // current element and becomes "event click 1 inner outer". The size is tested first, since
        // a bubble listener's line has no fifth word to index.
        if (w.size() == 5 && w[4] == "C" && w[2] == w[3])
            continue;   // a capture listener on the target itself
        out.push_back("event " + w[0] + " " + w[1] + " " + w[2] + " " + w[3]);
    }
    return out;
}

TEST_F(InteractionEndToEndTest, DispatchOrderAgreesWithChromium)
{
    // The shell prints the program's path if it finds one and nothing otherwise, so empty output
    // means there is no browser to compare with.
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    const std::string nest = "<div id=outer><p id=mid><span id=inner>x</span></p></div>";
    const std::vector<std::string> nested = {"html", "body", "outer", "mid", "inner"};
    // A click at inner stopped in outer's capture listener leaves three lines, for html, body and
    // outer. Stopped in mid's bubble listener it leaves six: four capture lines from html to mid,
    // then inner's and mid's own. In the case with user events "pong" is posted without any
    // listener, and so adds no line on either side.
    const DispatchCase cases[] = {
        {"bubbling through every phase", nest, nested, {"click", "mouseover"}, true, {},
         {{"click", "inner"}, {"mouseover", "mid"}, {"click", "outer"}}},
        {"events that do not bubble", nest, nested, {"focus", "submit", "load"}, true, {},
         {{"focus", "inner"}, {"submit", "mid"}, {"load", "inner"}}},
        {"stopped while capturing", nest, nested, {"click"}, true, {"outer click capture"}, {{"click", "inner"}}},
        {"stopped while bubbling", nest, nested, {"click"}, true, {"mid click bubble"}, {{"click", "inner"}}},
        {"no capture listeners", nest, nested, {"click", "blur"}, false, {}, {{"click", "inner"}, {"blur", "mid"}}},
        {"user events by name", nest, nested, {"ping"}, true, {}, {{"ping", "inner"}, {"pong", "inner"}}},
        {"a sibling branch", "<ul id=list><li id=a>a</li><li id=b>b</li></ul>", {"html", "body", "list", "a", "b"},
         {"click", "keydown"}, true, {}, {{"click", "b"}, {"keydown", "a"}}},
    };
    for (const DispatchCase &c : cases) {
        // The browser and qvinput load this same file, so both dispatch over one document. It is
        // rewritten for each case.
        std::string page = folder + "/dispatch.html";
        std::ofstream(page) << ChromiumPage(c);
        std::string why;
        std::vector<std::string> dump = ChromiumDomLines("file://" + page, 0, std::string(), &why);
        std::vector<std::string> want = ChromiumLines(dump);
        // An empty log must end the test here: if qvinput printed no event either, two empty lists
        // would count as agreement.
        ASSERT_FALSE(want.empty()) << c.name << ": Chromium wrote no log (" << why << ")\n"
                                   << ::testing::PrintToString(dump);
        std::string script = folder + "/dispatch.txt";
        std::ofstream(script) << QvinputScript(c);
        int status = -1;
        // The command is built here because Run turns its page into an address on nginx, and this
        // page is a local file.
        std::vector<std::string> lines = CommandLines(TestPaths_Tools() + "/qvinput --timeout 60 " +
                                                          ShellQuote("file://" + page) + " " + ShellQuote(script),
                                                      &status);
        EXPECT_EQ(0, status) << c.name;
        EXPECT_EQ(want, Only(lines, {"event"})) << c.name;
    }
}

// ---- Selecting, copying and finding on a served page

// Two 20-pixel lines from the top-left corner: the pen dragged from the
// first line's start to past the second's end selects both, in either
// direction; a rectangle over both does too; find selects its match; a
// press in empty space leaves nothing to copy.
TEST_F(InteractionEndToEndTest, DragSelectFindAndCopyOnAServedPage)
{
    Nginx_WriteFile(&server, "/select.html",
                    "<!doctype html><html><head><meta charset=utf-8><style>body,p{margin:0;line-height:20px}"
                    "</style></head><body><p id=a>hello <b>bold</b> world</p><p id=b>second line</p></body></html>");
    // The doubled backslashes stand for themselves: qvinput prints the line break between the
    // paragraphs as the characters \r\n, which keeps a copied text on one output line. The bold
    // element adds no space or break.
    const std::string both = "copy hello bold world\\r\\nsecond line";
    // The lines cover 0..20 and 20..40, so heights 10 and 30 fall in one each, x = 399 is past the
    // text and y = 200 is below it. After "find bold 0" prints 0, the copy still gives "bold": a
    // failed search keeps the selection. %20 puts a space inside one script word, matching across
    // "second line". Position 11 is the end of that line's 11 characters.
    struct Case {
        const char *name;
        const char *script;
        std::vector<std::string> want;
    } cases[] = {
        {"drag then copy", "down 1 10\ndrag 150 30\ndrag 399 30\nup 399 30\ncopy\n", {both}},
        {"drag backward", "down 399 30\ndrag 1 10\nup 1 10\ncopy\n", {both}},
        {"a press in empty space leaves nothing", "down 1 10\ndrag 399 30\nup 399 30\ndown 100 200\nup 100 200\ncopy\n",
         {"copy -"}},
        {"select a rectangle", "select 0 5 399 35\ncopy\n", {both}},
        {"nothing selected", "copy\n", {"copy -"}},
        {"find then copy", "find BOLD 2\ncopy\nfind bold 0\ncopy\nfind bold 8\nfind ond%20li 0\ncopy\n",
         {"find 1", "copy bold", "find 0", "copy bold", "find 1", "find 1", "copy ond li"}},
        {"text positions", "textpos 1 10\ntextpos 399 30\ntextpos 1 -5\n",
         {"textpos text a 0", "textpos text b 11", "textpos block html 0"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.want, Only(Run("/select.html", c.script, "--size 400x300"), {"copy", "find", "textpos"}))
            << c.name;
    int status = -1;
    Run("/select.html", "select 1 2 3\n", "", &status);
    EXPECT_EQ(2, status) << "a select without its fourth number";
    // Six flag bits reach up to 63, so 64 is the first value outside them.
    Run("/select.html", "find word 64\n", "", &status);
    EXPECT_EQ(2, status) << "find flags beyond the six";
}

}  // namespace
