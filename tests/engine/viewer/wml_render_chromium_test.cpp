// wml_render_chromium_test.cpp: WML decks drawn by qvrender --fragment
// against headless Chromium's screenshot of an HTML page written with the
// look WML gives each element (tests/data/wml/render/): the card the
// fragment names (an empty or unknown name: the first card), paragraph
// alignment, the wrap mode carried from paragraph to paragraph, line
// breaks, pre, tables given their column count (cells merged after a blank,
// rows padded) with the align letters on their columns, links in blue,
// images with spacing, alignment, size and borders (2 pixels grey, none for
// a negative width), fieldsets, background colours, rules; the same decks coded
// as WBXML by xml2wbxml. Both are served by
// Python's http.server on loopback at 240 x 320; ImageMagick's
// `compare -metric AE` must count 0 differing pixels. Chromium loads the
// box font over the network and may shoot before it arrives, so it gets a
// few tries. Skipped only when there is no chromium program.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/command_output.h"
#include "support/chromium_shots.h"
#include "support/headless_chromium.h"
#include "support/net_host.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

const char *const kChromium = "/usr/bin/chromium";

struct DeckCase {
    const char *deck, *fragment, *page;
    const char *options = "0";   // the WML builder's option bits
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
    long Compare(const std::string &deck_url, const std::string &fragment, const std::string &page,
                 const std::string &options = "0");
    std::string dir_;
};

LoopbackServer WmlRenderChromiumTest::server;

// What qvrender draws of the deck's card against what Chromium draws of
// the page (shooting up to three times until they agree): the pixels that
// differ at the last try.
long WmlRenderChromiumTest::Compare(const std::string &deck_url, const std::string &fragment,
                                    const std::string &page, const std::string &options)
{
    const std::string ours = dir_ + "/qvrender.png";
    int status = -1;
    std::string said = CommandOutput(TestPaths_Tools() + "/qvrender --width 240 --height 320 --wml-options " +
                                         options + " --fragment " + ShellQuote(fragment) + " " + ShellQuote(deck_url) + " " + ShellQuote(ours) +
                                         " 2>&1",
                                     &status);
    EXPECT_EQ(0, status) << said;
    return ChromiumPixelsDiffering(ours, Url(page + ".html"), 240, 320, dir_, " --hide-scrollbars");
}

TEST_P(WmlRenderChromiumTest, SamePixels)
{
    const DeckCase &c = GetParam();
    EXPECT_EQ(0, Compare(Url(std::string(c.deck) + ".wml"), c.fragment, c.page, c.options))
        << c.deck << "#" << c.fragment << " against " << c.page << ".html";
}

// The deck encoded by libwbxml's xml2wbxml (with its string table and
// without, -n) and served as application/vnd.wap.wmlc draws what the text
// deck draws.
TEST_F(WmlRenderChromiumTest, WbxmlDecksDrawTheSame)
{
    const std::string deck = std::string(TestPaths_Data()) + "/wml/render/paragraphs.wml";
    if (CommandOutput("command -v xml2wbxml").empty())
        GTEST_SKIP() << "xml2wbxml is not installed";
    int status = -1;
    for (const char *table : {"", "-n "}) {
        const std::string name = std::string("paragraphs") + (*table ? "-n" : "") + ".wmlc";
        std::string said = CommandOutput("xml2wbxml " + std::string(table) + "-o " + ShellQuote(dir_ + "/" + name) +
                                             " " + ShellQuote(deck) + " 2>&1",
                                         &status);
        ASSERT_EQ(0, status) << said;
    }
    LoopbackServer decks;
    ASSERT_TRUE(LoopbackServer_Start(&decks, {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir_}));
    for (const char *name : {"paragraphs.wmlc", "paragraphs-n.wmlc"}) {
        std::string url = "http://127.0.0.1:" + std::to_string(decks.port) + "/" + name;
        EXPECT_EQ(0, Compare(url, "main", "paragraphs")) << name;
        EXPECT_EQ(0, Compare(url, "", "first_card")) << name;
    }
    LoopbackServer_Stop(&decks);
}

INSTANTIATE_TEST_SUITE_P(Decks, WmlRenderChromiumTest,
                         ::testing::Values(DeckCase{"paragraphs", "main", "paragraphs"},
                                           DeckCase{"table", "cells", "table"},
                                           DeckCase{"images", "pictures", "images"},
                                           // Extended names, lenient structure: image borders
                                           // (a negative one none), background colours, rules.
                                           DeckCase{"extended", "more", "extended", "3"},
                                           // The card by its exact id; without a name, or
                                           // with one no card has, the first card.
                                           DeckCase{"paragraphs", "first", "first_card"},
                                           DeckCase{"paragraphs", "", "first_card"},
                                           DeckCase{"paragraphs", "Main", "first_card"},
                                           // The card's do actions after its content, in
                                           // order: the card's, then the template's it does
                                           // not name again, none whose task is noop.
                                           DeckCase{"actions", "tasks", "actions"}),
                         [](const ::testing::TestParamInfo<DeckCase> &info) {
                             std::string name = std::string(info.param.deck) + "_" + info.param.fragment;
                             for (char &ch : name)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return name + "_" + std::to_string(info.index);
                         });

}  // namespace
