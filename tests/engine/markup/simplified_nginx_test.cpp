// simplified_nginx_test.cpp: the simplified view's pre-scan against nginx's access log.
//
// qvrender --simplified builds a page served by nginx with the simplified
// builder. In mode 1 images are texts and nothing asks for them; in mode 2
// the pre-scan asks for the page's images, sheets and scripts ahead of the
// build, and with images off only for the sheets and scripts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_output.h"
#include "support/nginx.h"
#include "support/test_paths.h"

namespace {

const char kPage[] =
    "<html><head><link rel=stylesheet href=s.css><script src=j.js></script></head>\n"
    "<body><p>Logo: <img src=logo.png alt='Company logo'> end</p>\n"
    "<table><tr><td>cell a</td><td>cell b</td></tr></table>\n"
    "<a href=x.html><img src=images/banner.gif></a></body></html>\n";

class SimplifiedNginxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Nginx_Available())
            GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(Nginx_Start(&nginx));
        ASSERT_TRUE(Nginx_WriteFile(&nginx, "/page.html", kPage));
        ASSERT_TRUE(Nginx_WriteFile(&nginx, "/s.css", "p { color: green }\n"));
        ASSERT_TRUE(Nginx_WriteFile(&nginx, "/j.js", "var x = 1;\n"));
        std::string png = CommandOutput("cat " + TestPaths_Data() + "/canvas/img/rgb.png");
        ASSERT_FALSE(png.empty());
        ASSERT_TRUE(Nginx_WriteFile(&nginx, "/logo.png", png));
        ASSERT_TRUE(Nginx_WriteFile(&nginx, "/images/banner.gif", png));
    }
    void TearDown() override { Nginx_Stop(&nginx); }
    // The paths nginx answered while qvrender built the page with the options.
    std::vector<std::string> requested_by(const std::string &options)
    {
        size_t before = Nginx_Log(&nginx).size();
        int status = -1;
        CommandOutput(TestPaths_Tools() + "/qvrender " + options + " --no-png " + Nginx_Url(&nginx, "/page.html") +
                          " 2>/dev/null",
                      &status);
        EXPECT_EQ(0, status) << options;
        std::vector<std::string> paths;
        std::vector<NginxRequest> log = Nginx_Log(&nginx);
        for (size_t i = before; i < log.size(); i++)
            paths.push_back(log[i].uri);
        return paths;
    }
    static bool has(const std::vector<std::string> &paths, const char *path)
    {
        for (const std::string &p : paths)
            if (p == path)
                return true;
        return false;
    }
    NginxServer nginx;
};

TEST_F(SimplifiedNginxTest, ThePrescanAsksAheadForWhatTheModeShows)
{
    std::vector<std::string> texts = requested_by("--simplified 1");
    // (qvrender runs no scripts: the build itself fetches no script source.)
    EXPECT_TRUE(has(texts, "/page.html") && has(texts, "/s.css"));
    EXPECT_FALSE(has(texts, "/logo.png") || has(texts, "/images/banner.gif"));

    std::vector<std::string> off = requested_by("--simplified 2 --images-off");
    EXPECT_TRUE(has(off, "/s.css") && has(off, "/j.js"));
    EXPECT_FALSE(has(off, "/logo.png") || has(off, "/images/banner.gif"));

    std::vector<std::string> on = requested_by("--simplified 2");
    EXPECT_TRUE(has(on, "/s.css") && has(on, "/j.js"));
    EXPECT_TRUE(has(on, "/logo.png") && has(on, "/images/banner.gif"));
}

}  // namespace
