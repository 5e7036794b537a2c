// wml_render_chromium_test.cpp: WML decks drawn by qvrender --fragment
// against headless Chromium's screenshot of an HTML page written with the
// look WML gives each element (tests/data/wml/render/): the card the
// fragment names (an empty or unknown name: the first card), paragraph
// alignment, the wrap mode carried from paragraph to paragraph, line
// breaks, pre, tables given their column count (cells merged after a blank,
// rows padded) with the align letters on their columns, links in blue,
// images with spacing, alignment, size and borders (2 pixels grey, none for
// a negative width), fieldsets, background colours, rules, the card's do
// actions after its content, images by localsrc; the same decks coded
// as WBXML by xml2wbxml. Both are served by
// Python's http.server on loopback at 240 x 320; ImageMagick's
// `compare -metric AE` must count 0 differing pixels. One Chromium takes
// every picture (support/chromium_shots.h), once the page and the box font
// it loads over the network have arrived. Skipped only when there is no
// chromium program.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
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

// An img shows its localsrc when that names one of the program's own
// pictures ("pict:"), else its src: the pictures as the engine's generator
// draws them (tools/gen/pictograms.py --png), Chromium given those PNG
// files; a picture the program lacks, and a localsrc of another scheme,
// leave the src image. The deck, the page and the images are written to
// a folder served on loopback.
TEST_F(WmlRenderChromiumTest, LocalPicturesBeforeTheirSources)
{
    const std::string data = TestPaths_Data();
    int status = -1;
    std::string said = CommandOutput("/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tools/gen/pictograms.py") +
                                         " " + ShellQuote(dir_ + "/pictograms.inc") + " --png " + ShellQuote(dir_) +
                                         " && cp " + ShellQuote(data + "/box-font.ttf") + " " +
                                         ShellQuote(data + "/render/chromium/img/opaque.png") + " " + ShellQuote(dir_) +
                                         " 2>&1",
                                     &status);
    ASSERT_EQ(0, status) << said;
    // Pictogram 0 is core/action/back, 29 core/button/7.
    const char deck[] =
        "<?xml version=\"1.0\"?>\n<wml><card id=\"c\"><p>"
        "<img localsrc=\"pict:///core/action/back\" src=\"opaque.png\" alt=\"a\" align=\"top\"/>"
        "<img localsrc=\"pict:/core/button/7\" alt=\"b\" align=\"top\"/>"
        "<img localsrc=\"pict:///core/action/nothing\" src=\"opaque.png\" alt=\"c\" align=\"top\"/>"
        "<img localsrc=\"opaque.png\" src=\"opaque.png\" alt=\"d\" align=\"top\"/>"
        "</p></card></wml>\n";
    const char page[] =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><style>\n"
        "@font-face { font-family: \"QV Box\"; src: url(/box-font.ttf) }\n"
        "html { background: #ffffff }\n"
        "body { margin: 8px; font-family: \"QV Box\"; font-size: 14px; line-height: 14px; color: #000000 }\n"
        "p { margin: 10px 0 }\nimg { vertical-align: top }\n</style></head>\n"
        "<body><p><img src=\"0.png\"><img src=\"29.png\"><img src=\"opaque.png\"><img src=\"opaque.png\"></p>"
        "</body></html>\n";
    for (const auto &file : {std::make_pair(std::string("pictures.wml"), std::string(deck)),
                             std::make_pair(std::string("pictures.html"), std::string(page))}) {
        FILE *f = std::fopen((dir_ + "/" + file.first).c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs(file.second.c_str(), f);
        std::fclose(f);
    }
    LoopbackServer pictures;
    ASSERT_TRUE(
        LoopbackServer_Start(&pictures, {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir_}));
    const std::string root = "http://127.0.0.1:" + std::to_string(pictures.port) + "/";
    const std::string ours = dir_ + "/qvrender.png";
    said = CommandOutput(TestPaths_Tools() + "/qvrender --width 240 --height 320 --fragment c " +
                             ShellQuote(root + "pictures.wml") + " " + ShellQuote(ours) + " 2>&1",
                         &status);
    EXPECT_EQ(0, status) << said;
    EXPECT_EQ(0, ChromiumPixelsDiffering(ours, root + "pictures.html", 240, 320, dir_, " --hide-scrollbars"));
    LoopbackServer_Stop(&pictures);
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
