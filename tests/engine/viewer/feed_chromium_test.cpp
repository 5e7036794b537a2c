// feed_chromium_test.cpp: qvrender's picture of a feed against headless
// Chromium's of the same page written as HTML: the silver canvas, a
// bordered white panel per item (the feed's own centred, the others
// indented), bold link headings, a title without a followed link as plain
// text, bodies between rules. Both are served by nginx on loopback (the
// feed with its media type) and drawn in the box font at two widths;
// ImageMagick's `compare -metric AE` must count no differing pixel.
// One Chromium takes every picture (support/chromium_shots.h), once the
// web font has arrived.
// Skipped without chromium or nginx.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/command_output.h"
#include "support/chromium_shots.h"
#include "support/headless_chromium.h"
#include "support/nginx.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

const char *const kChromium = "/usr/bin/chromium";
const int kViewHeight = 320;
// Differing pixels allowed: none.
const long kTolerance = 0;

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class FeedChromiumTest : public ::testing::Test {
protected:
    inline static NginxServer server;
    inline static bool served = false;
    static void SetUpTestSuite()
    {
        if (access(kChromium, X_OK) != 0 || !Nginx_Available())
            return;
        served = Nginx_Start(&server, "location /feed/ { types { application/rss+xml rss; text/html html; } }\n");
        const std::string data = TestPaths_Data();
        served = served && Nginx_WriteFile(&server, "/box-font.ttf", file_text(data + "/box-font.ttf"));
        for (const char *name : {"panels.rss", "panels.html"})
            served = served &&
                     Nginx_WriteFile(&server, std::string("/feed/") + name, file_text(data + "/render/feed/" + name));
    }
    static void TearDownTestSuite()
    {
        Nginx_Stop(&server);
        served = false;
    }
    void SetUp() override
    {
        if (access(kChromium, X_OK) != 0)
            GTEST_SKIP() << "no chromium program at " << kChromium;
        if (!Nginx_Available())
            GTEST_SKIP() << "nginx is not available";
        ASSERT_TRUE(served) << "nginx did not start";
        std::string pattern = ::testing::TempDir() + "qvfeedchromium-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        dir_ = pattern;
    }
    void TearDown() override
    {
        if (!dir_.empty())
            (void)std::system(("rm -rf " + ShellQuote(dir_)).c_str());
    }
    // The pixels that differ between the feed drawn by qvrender and its
    // HTML page drawn by Chromium, in a view `width` pixels wide.
    long Compare(const std::string &feed, const std::string &page, int width)
    {
        const std::string size = std::to_string(width);
        const std::string ours = dir_ + "/qvrender-" + size + ".png";
        int status = -1;
        std::string said = CommandOutput(TestPaths_Tools() + "/qvrender --width " + size + " --height " +
                                             std::to_string(kViewHeight) + " " +
                                             ShellQuote(Nginx_Url(&server, feed)) + " " + ShellQuote(ours) + " 2>&1",
                                         &status);
        EXPECT_EQ(0, status) << said;
        return ChromiumPixelsDiffering(ours, Nginx_Url(&server, page), width, kViewHeight, dir_);
    }
    std::string dir_;
};

TEST_F(FeedChromiumTest, PanelsMatchTheirHtmlPage)
{
    for (int width : {240, 400}) {
        long differing = Compare("/feed/panels.rss", "/feed/panels.html", width);
        EXPECT_GE(differing, 0) << "compare could not tell, at " << width << " px";
        EXPECT_LE(differing, kTolerance) << "at " << width << " px";
    }
}

}  // namespace
