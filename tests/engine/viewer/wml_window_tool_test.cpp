// wml_window_tool_test.cpp: qvfetch --window --wap against nginx on
// loopback: the WML notices the user interface receives print as lines,
// and an entry task's load follows the deck, as does a card timer's.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/nginx.h"
#include "support/test_paths.h"

namespace {

// The reference opened by $( is never closed. The notice expected for it, sub=3, quotes the text
// from the start of the paragraph, "a $(b c", and prints - for b.
const char kBadReference[] = "<wml><card><p>a $(b c</p></card></wml>";
// The card closes while its paragraph is still open, so the deck is not well-formed XML and is
// reported as kind 30 with a position.
const char kMalformed[] = "<wml><card><p>open</card></wml>";
// The access element names a domain other than the server's, so the load is refused. The notice
// expected for it, sub=2, carries the deck's own URL.
const char kDenied[] = "<wml><head><access domain=\"elsewhere.example\"/></head><card><p>s</p></card></wml>";
const char kForward[] = "<wml><card onenterforward=\"next.wml\"><p>f</p></card></wml>";
const char kNext[] = "<wml><card><p>next</p></card></wml>";
// Card timers whose go posts the input's value: a required input left
// empty (its value attribute fails the format) is reported and nothing
// loads; a value that passes goes out.
const char kTimerEmpty[] =
    "<wml><card><onevent type=\"ontimer\"><go href=\"next.wml\" method=\"post\"><postfield name=\"q\" "
    "value=\"$(q)\"/></go></onevent><timer value=\"1\"/><p><input name=\"q\" format=\"NN\" value=\"ab\"/>"
    "</p></card></wml>";
// The value 12 fits the format NN, two digits, so the timer's post goes out. The ?posted query
// keeps this load apart from the plain next.wml that kForward leads to.
const char kTimerPost[] =
    "<wml><card><onevent type=\"ontimer\"><go href=\"next.wml?posted\" method=\"post\"><postfield name=\"q\" "
    "value=\"$(q)\"/></go></onevent><timer value=\"1\"/><p><input name=\"q\" format=\"NN\" value=\"12\"/>"
    "</p></card></wml>";

struct WmlWindowToolTest : ::testing::Test {
    NginxServer server;
    std::string out, dir;
    // TearDown runs after a skip or a failed assertion here too. It therefore finds dir empty when
    // the directory was not made, and then removes nothing.
    void SetUp() override
    {
        if (!Nginx_Available())
            GTEST_SKIP() << "nginx is not installed";
        char pattern[] = "/tmp/qv_wml_tool_XXXXXX";
        const char *made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir = made;
        // The types block gives .wml files the WML media type, so that the client receives the
        // decks as WML.
        ASSERT_TRUE(Nginx_Start(&server, "location / { types { text/vnd.wap.wml wml; } }\n"));
        const std::pair<const char *, const char *> files[] = {{"bad.wml", kBadReference}, {"malformed.wml", kMalformed},
                                                               {"denied.wml", kDenied}, {"forward.wml", kForward},
                                                               {"next.wml", kNext}, {"timer_empty.wml", kTimerEmpty},
                                                               {"timer_post.wml", kTimerPost}};
        for (const auto &f : files)
            ASSERT_TRUE(Nginx_WriteFile(&server, f.first, f.second));
    }
    void TearDown() override
    {
        Nginx_Stop(&server);
        if (!dir.empty())
            (void)std::system(("rm -rf " + dir).c_str());
    }
    // Runs the tool through the shell and waits for it, then replaces out with what it wrote to
    // standard output. Each call overwrites the out and err files of the one before. The result is
    // the exit status, or -1 when the shell did not exit normally.
    int Fetch(const std::string &path)
    {
        std::string command = TestPaths_Tools() + "/qvfetch --window --wap " + Nginx_Url(&server, path) + " > " +
                              dir + "/out 2> " + dir + "/err";
        int status = std::system(command.c_str());
        std::ifstream in(dir + "/out");
        std::stringstream s;
        s << in.rdbuf();
        out = s.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(WmlWindowToolTest, NoticesPrintAsLines)
{
    struct Case {
        const char *path;
        std::string line;   // a line the output holds
    };
    // The table is built inside the test because the expected URLs need the running server. The
    // lines are only beginnings: the one for malformed.wml stops after column=, which leaves the
    // column open.
    const Case cases[] = {
        {"/bad.wml", "kind 31 sub=3 a=a $(b c b=-"},
        {"/malformed.wml", "kind 30 line=1 column="},
        {"/denied.wml", "kind 31 sub=2 a=" + Nginx_Url(&server, "/denied.wml") + " b="},
        {"/forward.wml", "kind 0 frame=top url=" + Nginx_Url(&server, "/next.wml")},
        {"/timer_empty.wml", "kind 32 code=9"},
        {"/timer_post.wml", "kind 0 frame=top url=" + Nginx_Url(&server, "/next.wml?posted")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        (void)Fetch(c.path);
        // Only the printed notice decides, since the exit status is dropped above. The line may
        // stand anywhere in the output, and a failure prints the whole output.
        EXPECT_NE(std::string::npos, out.find(c.line)) << out;
    }
}

}  // namespace
