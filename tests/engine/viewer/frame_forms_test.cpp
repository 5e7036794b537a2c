// frame_forms_test.cpp: qvfetch --forms on pages whose forms sit in child
// frames (an IFRAME's page, the frames of a frameset, nested or not),
// served by nginx: each form and control is listed under the page view of
// the frame whose page holds it, with the widget its frame made; the page
// around lists only its own.
#include <gtest/gtest.h>

#include <string>

#include "support/command_output.h"
#include "support/nginx.h"
#include "support/test_paths.h"

namespace {

// Each test page is written to a fresh nginx server, run through the qvfetch tool as a separate
// process, and its whole output compared with text assembled from the dumps below. The three pages
// here are what the frames load, and each dump must change together with its page. SetUp has to
// start the server before a case can be built, because the expected text contains the server's
// URLs.
const char kInnerForm[] =
    "<!doctype html><body><form action=inner.cgi method=post><input name=q value=x>"
    "<input type=checkbox name=c checked><select name=s><option>One<option>Two</select></form></body>";
const char kOtherForm[] = "<!doctype html><body><form action=other.cgi><textarea name=t>hi</textarea></form></body>";
const char kPlain[] = "<!doctype html><body><p>no forms here</p></body>";

// The checkbox has no value attribute, yet its line shows "on"; options count from 0. The text
// ends in a newline so that a following "frame" line can be appended directly.
const char kInnerDump[] =
    "form POST enctype 1 charset UTF-8 action \"inner.cgi\" target none\n"
    "  text name \"q\" value \"x\" flags 0x3 widget text-field\n"
    "  checkbox name \"c\" value \"on\" flags 0x63 widget check-box\n"
    "  select name \"s\" value none flags 0x4003 widget drop-down\n"
    "    option 0 \"One\"\n"
    "    option 1 \"Two\"\n";
const char kOtherDump[] =
    "form GET enctype 1 charset UTF-8 action \"other.cgi\" target none\n"
    "  textarea name \"t\" value \"hi\" flags 0x3 widget text-field\n";

class FrameFormsTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here still leads to TearDown, so Nginx_Stop can be handed a
    // server that was not started.
    void SetUp() override
    {
        if (!Nginx_Available())
            GTEST_SKIP() << "nginx is not available";
        ASSERT_TRUE(Nginx_Start(&nginx_));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/inner.html", kInnerForm));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/other.html", kOtherForm));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/plain.html", kPlain));
    }
    void TearDown() override { Nginx_Stop(&nginx_); }
    std::string Url(const std::string &path) { return Nginx_Url(&nginx_, path); }
    // The quotes keep the shell from interpreting the URL, so a path must not contain a single
    // quote. Error output is merged in, and a stray message therefore breaks the exact comparison.
    std::string Forms(const std::string &path, int *status)
    {
        return CommandOutput(TestPaths_Tools() + "/qvfetch --forms --timeout 60 '" + Url(path) + "' 2>&1", status);
    }
    NginxServer nginx_;
};

TEST_F(FrameFormsTest, EachFramesControlsAreListedForItsOwnView)
{
    struct Case {
        const char *name, *page;
        std::string dump;
    };
    // Controls outside a form are unindented, and the page's own come before its frames: "after"
    // precedes "frame 1" although the iframe stands earlier in the markup. A nested frameset uses
    // up a number without having a URL, hence "frame 2 none", with its frames as 2.1 and 2.2.
    const Case cases[] = {
        {"iframe", "<!doctype html><body><form action=top.cgi><input name=outer></form>"
                   "<iframe src=\"/inner.html\"></iframe><input name=after></body>",
         "form GET enctype 1 charset UTF-8 action \"top.cgi\" target none\n"
         "  text name \"outer\" value none flags 0x3 widget text-field\n"
         "text name \"after\" value none flags 0x3 widget text-field\n"
         "frame 1 " + Url("/inner.html") + "\n" + kInnerDump},
        {"two iframes", "<!doctype html><body><iframe src=\"/other.html\"></iframe><iframe src=\"/inner.html\"></iframe>",
         "frame 1 " + Url("/other.html") + "\n" + kOtherDump + "frame 2 " + Url("/inner.html") + "\n" + kInnerDump},
        {"frameset", "<html><head><title>t</title></head><frameset cols=\"*,*\"><frame src=\"/plain.html\">"
                     "<frame src=\"/inner.html\"></frameset></html>",
         "frame 1 " + Url("/plain.html") + "\nframe 2 " + Url("/inner.html") + "\n" + kInnerDump},
        {"nested frameset", "<html><head><title>t</title></head><frameset rows=\"*,*\"><frame src=\"/other.html\">"
                            "<frameset cols=\"*,*\"><frame src=\"/plain.html\"><frame src=\"/inner.html\">"
                            "</frameset></frameset></html>",
         "frame 1 " + Url("/other.html") + "\n" + kOtherDump + "frame 2 none\nframe 2.1 " + Url("/plain.html") +
             "\nframe 2.2 " + Url("/inner.html") + "\n" + kInnerDump},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The index comes from the element's address, so c must stay a reference; the first case
        // gives /forms-0.html.
        const std::string path = std::string("/forms-") + std::to_string(&c - cases) + ".html";
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, path, c.page));
        // Starts at -1 so that a status left unset fails the check for 0.
        int status = -1;
        EXPECT_EQ(c.dump, Forms(path, &status));
        EXPECT_EQ(0, status);
    }
}

}  // namespace
