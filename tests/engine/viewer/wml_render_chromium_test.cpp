// wml_render_chromium_test.cpp: WML decks drawn by qvrender --fragment
// against headless Chromium's screenshot of an HTML page written with the
// look WML gives each element (tests/data/wml/render/): the card the
// fragment names (an empty or unknown name: the first card), paragraph
// alignment, the wrap mode carried from paragraph to paragraph, line
// breaks, pre, tables given their column count (cells merged after a blank,
// rows padded) with the align letters on their columns, links in blue,
// images with spacing, alignment and size, fieldsets. Both are served by
// Python's http.server on loopback at 240 x 320; ImageMagick's
// `compare -metric AE` must count 0 differing pixels. Chromium loads the
// box font over the network and may shoot before it arrives, so it gets a
// few tries. Skipped only when there is no chromium program.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/command_output.h"
#include "support/headless_chromium.h"
#include "support/net_host.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

const char *const kChromium = "/usr/bin/chromium";

struct DeckCase {
    const char *deck, *fragment, *page;
};

class WmlRenderChromiumTest : public ::testing::TestWithParam<DeckCase> {
protected:
    static LoopbackServer server;
    static void SetUpTestSuite()
    {
        if (access(kChromium, X_OK) == 0)
            LoopbackServer_Start(&server, {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                                           TestPaths_Data()});
    }
    static void TearDownTestSuite() { LoopbackServer_Stop(&server); }
    void SetUp() override
    {
        if (access(kChromium, X_OK) != 0)
            GTEST_SKIP() << "no chromium program at " << kChromium;
        ASSERT_GT(server.port, 0) << "http.server did not start";
        std::string pattern = ::testing::TempDir() + "qvwmlchromium-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        dir_ = pattern;
    }
    void TearDown() override
    {
        if (!dir_.empty())
            (void)std::system(("rm -rf " + ShellQuote(dir_)).c_str());
    }
    std::string Url(const std::string &file) const
    {
        return "http://127.0.0.1:" + std::to_string(server.port) + "/wml/render/" + file;
    }
    static long Differing(const std::string &a, const std::string &b)
    {
        int status = -1;
        std::string out =
            CommandOutput("compare -metric AE " + ShellQuote(a) + " " + ShellQuote(b) + " null: 2>&1", &status);
        return status == 0 || status == 1 ? std::strtol(out.c_str(), nullptr, 10) : -1;
    }
    std::string dir_;
};

LoopbackServer WmlRenderChromiumTest::server;

TEST_P(WmlRenderChromiumTest, SamePixels)
{
    const DeckCase &c = GetParam();
    const std::string ours = dir_ + "/qvrender.png";
    int status = -1;
    std::string said = CommandOutput(TestPaths_Tools() + "/qvrender --width 240 --height 320 --fragment " +
                                         ShellQuote(c.fragment) + " " + ShellQuote(Url(std::string(c.deck) + ".wml")) +
                                         " " + ShellQuote(ours) + " 2>&1",
                                     &status);
    ASSERT_EQ(0, status) << said;
    long differing = -1;
    for (int attempt = 0; attempt < 3 && differing != 0; attempt++) {
        const std::string profile = dir_ + "/profile-" + std::to_string(attempt);
        const std::string theirs = dir_ + "/chromium.png";
        std::remove(theirs.c_str());
        CommandOutput(ChromiumFolders(profile) + kChromium +
                          " --headless --no-sandbox --disable-gpu --hide-scrollbars --disable-background-networking"
                          " --disable-component-update --disable-sync --no-first-run --user-data-dir=" +
                          ShellQuote(profile) + " --window-size=240,320 --screenshot=" + ShellQuote(theirs) + " " +
                          ShellQuote(Url(std::string(c.page) + ".html")) + " 2>&1",
                      &status);
        differing = Differing(theirs, ours);
    }
    EXPECT_EQ(0, differing) << c.deck << "#" << c.fragment << " against " << c.page << ".html";
}

INSTANTIATE_TEST_SUITE_P(Decks, WmlRenderChromiumTest,
                         ::testing::Values(DeckCase{"paragraphs", "main", "paragraphs"},
                                           DeckCase{"table", "cells", "table"},
                                           DeckCase{"images", "pictures", "images"},
                                           // The card by its exact id; without a name, or
                                           // with one no card has, the first card.
                                           DeckCase{"paragraphs", "first", "first_card"},
                                           DeckCase{"paragraphs", "", "first_card"},
                                           DeckCase{"paragraphs", "Main", "first_card"}),
                         [](const ::testing::TestParamInfo<DeckCase> &info) {
                             std::string name = std::string(info.param.deck) + "_" + info.param.fragment;
                             for (char &ch : name)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return name + "_" + std::to_string(info.index);
                         });

}  // namespace
