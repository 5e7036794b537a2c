// widget_input_test.cpp: qvcanvas's input options (--tap, --drag, --key)
// run in order through the page canvas's own delivery after the load.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"

namespace {

class WidgetInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qv-widget-input-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        std::ofstream page(dir_ + "/long.html");
        page << "<html><body><p>First line</p>";
        for (int i = 0; i < 200; i++)
            page << "<p>Line " << i << "</p>";
        page << "<p>Last line</p></body></html>";
    }
    void TearDown() override { CommandOutput("rm -rf " + ShellQuote(dir_)); }

    // qvcanvas of the long page at 300 x 400 with the options: its exit status.
    int Canvas(const std::string &options, const std::string &name)
    {
        int status = -1;
        CommandOutput(ShellQuote(TestPaths_Tools() + "/qvcanvas") + " --size 300x400 " + options + " " +
                          ShellQuote("file://" + dir_ + "/long.html") + " " + ShellQuote(Png(name)) + " 2>/dev/null",
                      &status);
        return status;
    }
    std::string Png(const std::string &name) const { return dir_ + "/" + name + ".png"; }
    // Whether two canvases show the same page: their pages left of the
    // canvas's scroll bar (whose fading is the canvas's own) are equal.
    bool SamePage(const std::string &a, const std::string &b)
    {
        for (const std::string &name : {a, b})
            CommandOutput("convert " + ShellQuote(Png(name)) + " -crop " + std::to_string(kPageWidth) + "x400+0+0 +repage " +
                          ShellQuote(Png(name + "-page")));
        long differ = Xvfb_CompareAE(Png(a + "-page"), Png(b + "-page"), 0);
        EXPECT_LE(0, differ) << a << " " << b;
        return differ == 0;
    }
    static constexpr int kPageWidth = 280;

    std::string dir_;
};

TEST_F(WidgetInput, KeysRunInOrderAfterTheLoad)
{
    ASSERT_EQ(0, Canvas("", "plain"));
    ASSERT_EQ(0, Canvas("--key End", "end"));
    ASSERT_EQ(0, Canvas("--key End --key Home", "back"));
    ASSERT_EQ(0, Canvas("--key PageDown", "down"));
    // End shows another part of the page, Home after it the first again.
    EXPECT_FALSE(SamePage("plain", "end"));
    EXPECT_FALSE(SamePage("plain", "down"));
    EXPECT_FALSE(SamePage("end", "down"));
    EXPECT_TRUE(SamePage("plain", "back"));
    // A tap on empty page changes nothing drawn.
    ASSERT_EQ(0, Canvas("--tap 200,390", "tap"));
    EXPECT_TRUE(SamePage("plain", "tap"));
}

TEST_F(WidgetInput, BadInputOptionsAreUsageErrors)
{
    for (const char *options : {"--tap 5", "--tap -1,3", "--tap 1,99999999", "--drag 1,2", "--drag 1,2:3",
                                "--key Bogus", "--key ab", "--key", "--tap"}) {
        EXPECT_EQ(1, Canvas(options, "bad")) << options;
        EXPECT_NE(0, access(Png("bad").c_str(), F_OK)) << options;
    }
}

}  // namespace
