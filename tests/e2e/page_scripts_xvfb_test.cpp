// page_scripts_xvfb_test.cpp: pages with scripts in the browser program on
// Xvfb, as a person sees them. A script that never ends holds the page's
// parser but not the window: the text before it shows and another typed
// address loads. Scripts that throw, fault in a DOM method or do not
// compile end alone: the page's text all shows and later scripts run with
// what the earlier ones left. Many small scripts between text lines end
// with the whole page shown. A plain `while (true) {}` is ended by the
// engine's bound on a frame's steps, and the page goes on.
//
// What a person sees is the page area of a screenshot, which must equal
// qvcanvas's rendering of the same page without its scripts (a script
// that never ends would never let qvcanvas finish its load). Where a
// script must have run, it guards the rest of its page: it loops for ever
// unless what the earlier scripts left is right, so the text after it
// shows only then.
#include "e2e/browser_fixture.h"

#include <csignal>
#include <string>

namespace {

// Scripts between the text lines of the many-scripts page.
const int kManyScripts = 200;

// A function whose loop takes a while; a loop calling it for ever runs
// until the run's time limit.
const char kSpin[] = "function spin() { var i = 0; while (i < 500000) i = i + 1; }\n";

std::string Paragraph(const std::string &text) { return "<p style=\"margin:20px 30px\">" + text + "</p>\n"; }

class PageScriptsOnXvfb : public BrowserOnXvfb {
protected:
    // The page at `path` and, at `path`'s stem plus "-seen.html", the page
    // as it shows: the same body without its scripts.
    void WritePage(const std::string &path, const std::string &body, const std::string &seen_body)
    {
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, path + ".html", Xvfb_MarkedPage(body)));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, path + "-seen.html", Xvfb_MarkedPage(seen_body)));
    }
    // Whether nginx has answered a request for the path.
    bool Requested(const std::string &path)
    {
        for (const NginxRequest &r : Nginx_Log(&nginx_))
            if (r.uri == path)
                return true;
        return false;
    }
    // Starts the browser on no page, types the page's address and waits
    // until the page shows as its script-free twin. (A start page that
    // loads for long has the loading animation over its right marker.) A
    // page that never ends loading keeps the shell's page map, its small
    // overview, in its top right corner: `covered` leaves that corner out.
    void StartOn(const std::string &path, int covered = 0)
    {
        SetPreference("StartPageURL", "");
        StartBrowser();
        ASSERT_FALSE(HasFailure());
        WaitSettled();
        TypeAddress(Typed(path + ".html"));
        ExpectPageShown(Nginx_Url(&nginx_, path + "-seen.html"), covered);
    }
    std::string Typed(const std::string &path) { return "127.0.0.1:" + std::to_string(nginx_.port) + path; }
    // Types another address and waits until its page shows.
    void TypeAndExpectNextPage()
    {
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/next.html",
                                    Xvfb_MarkedPage(Paragraph("The next address."), "#e0e0f0")));
        TypeAddress(Typed("/next.html"));
        ExpectPageShown(Nginx_Url(&nginx_, "/next.html"));
    }
    // The browser is still running.
    void ExpectBrowserAlive()
    {
        EXPECT_EQ(0, kill(browser_, 0)) << "the browser is gone";
        EXPECT_EQ(window_, Xvfb_WindowOf(&x_, browser_)) << "the browser's window is gone";
    }
};

// A loop that calls a function with a loop of its own, after an external
// script whose variable it loops on: the run's time limit ends it as it
// ends a plain loop (a count of each frame's steps never did), so the
// parser goes on, fetches the external script after it, and the text after
// it shows. A typed address still loads and shows.
TEST_F(PageScriptsOnXvfb, SpinningScriptIsEndedByTheTimeLimitAndThePageGoesOn)
{
    const std::string before = Paragraph("Shown before the spinning script.");
    const std::string after = Paragraph("Shown once the time limit has ended the script.");
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/before-loop.js", "var before = 1;\n"));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/after-loop.js", "var after = 1;\n"));
    WritePage("/endless",
              before +
                  "<script src=\"/before-loop.js\"></script>\n"
                  "<script>" + std::string(kSpin) + "while (before === 1) spin();</script>\n"
                  "<script src=\"/after-loop.js\"></script>\n" + after,
              before + after);
    StartOn("/endless");
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(Requested("/before-loop.js"));
    EXPECT_TRUE(Requested("/after-loop.js")) << "the parser did not go past the spinning script";

    TypeAndExpectNextPage();
    ExpectBrowserAlive();
}

// A plain endless loop is ended by the run's time limit:
// the parser goes on, fetches the external script after it, and the text
// after it shows.
TEST_F(PageScriptsOnXvfb, PlainEndlessLoopIsEndedAndThePageGoesOn)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/after-loop.js", "var after = 1;\n"));
    const std::string text =
        Paragraph("Shown before the loop.") + Paragraph("Shown once the engine has ended the loop.");
    WritePage("/bounded",
              Paragraph("Shown before the loop.") +
                  "<script>while (true) {}</script>\n<script src=\"/after-loop.js\"></script>\n" +
                  Paragraph("Shown once the engine has ended the loop."),
              text);
    StartOn("/bounded");
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(Requested("/after-loop.js"));
    TypeAndExpectNextPage();
    ExpectBrowserAlive();
}

// Each faulting script stops where it faults and leaves what it did
// before; the next script element runs. The last script loops for ever
// unless the variables are as the faults left them, so the last line
// shows only when every script ran as far as it should and no further.
TEST_F(PageScriptsOnXvfb, FaultingScriptsLeaveTheTextAndLaterScriptsRun)
{
    const std::string lines[] = {
        Paragraph("Before the faults."),
        Paragraph("After a name that is not defined."),
        Paragraph("After a DOM method that raised."),
        Paragraph("After createElement with a bad name."),
        Paragraph("After a script that does not compile."),
        Paragraph("After the check: every script ran as far as it should."),
    };
    // A window method called on an object that is no browser object raises TypeError.
    const std::string scripts[] = {
        "<script>var seen = 1; noSuchName; seen = 10;</script>\n",
        "<script>var code = 0;\n"
        "try { window.alert.call(1, \"caught\"); } catch (e) { code = e.name; }\n"
        "seen = 2; window.alert.call(1, \"not caught\"); seen = 20;</script>\n",
        "<script>seen = 3; document.createElement(\"1bad\"); seen = 30;</script>\n",
        "<script>seen = 40; var = ;</script>\n",
        "<script>" + std::string(kSpin) + "while (seen !== 3 || code !== \"TypeError\") spin();</script>\n",
    };
    std::string body, seen;
    for (int i = 0; i < 5; i++) {
        body += lines[i] + scripts[i];
        seen += lines[i];
    }
    body += lines[5];
    seen += lines[5];
    WritePage("/faults", body, seen);
    StartOn("/faults");
    ASSERT_FALSE(HasFailure());
    ExpectBrowserAlive();
}

// A script between each two numbers of one paragraph counts one; the last
// line comes after a script that loops for ever unless all counted.
TEST_F(PageScriptsOnXvfb, ManySmallScriptsBetweenTextShowTheLastLine)
{
    const std::string open = "<p style=\"margin:20px 30px; font-size:12px\">";
    std::string body = "<script>var count = 0;</script>\n" + open, seen = open;
    for (int i = 0; i < kManyScripts; i++) {
        body += std::to_string(i) + "<script>count = count + 1;</script> ";
        seen += std::to_string(i) + " ";
    }
    body += "</p>\n<script>" + std::string(kSpin) + "while (count !== " + std::to_string(kManyScripts) +
            ") spin();</script>\n";
    seen += "</p>\n";
    body += Paragraph("The last line, after every script.");
    seen += Paragraph("The last line, after every script.");
    WritePage("/many", body, seen);
    StartOn("/many");
    ASSERT_FALSE(HasFailure());
    ExpectBrowserAlive();
}

}  // namespace
