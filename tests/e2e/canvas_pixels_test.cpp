// canvas_pixels_test.cpp: qvcanvas (the page through the real host and its
// 32-bit canvas) on pages served by nginx on loopback.
//
// tests/data/canvas/blocks.html against Debian's headless Chromium, band by
// band: fills, borders and opaque images are drawn in the colours written
// and decoded, pixel for pixel as Chromium draws them; images with alpha
// are blended in five steps of the level (1/32) where Chromium blends with
// all 8 bits, hence the alpha band's fuzz.
//
// tests/data/canvas/narrow.html: no text in the padding right of a box.
//
// tests/data/canvas/text.html against the reviewed tests/data/canvas/text-ref.png,
// pixel for pixel, so that any later change to text drawing shows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/command_output.h"
#include "support/nginx.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"
#include "support/headless_chromium.h"

namespace {

const char *const kChromium = "/usr/bin/chromium";

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class CanvasPixels : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Nginx_Available())
            GTEST_SKIP() << "nginx missing";
        ASSERT_TRUE(Nginx_Start(&nginx_));
        const std::string data = TestPaths_Data();
        const struct {
            const char *from, *to;
        } files[] = {
            {"/canvas/blocks.html", "/blocks.html"},
            {"/canvas/text.html", "/text.html"},
            {"/canvas/narrow.html", "/narrow.html"},
            {"/canvas/img/rgb.png", "/img/rgb.png"},
            {"/canvas/img/palette.png", "/img/palette.png"},
            {"/canvas/img/alpha.png", "/img/alpha.png"},
            {"/render/chromium/img/opaque.jpg", "/img/opaque.jpg"},
            {"/images/gif-test-suite/gifs/static_nontransparent.gif", "/img/static_nontransparent.gif"},
            {"/images/gif-test-suite/gifs/static_transparent.gif", "/img/static_transparent.gif"},
        };
        for (const auto &f : files) {
            std::string bytes = ReadFile(data + f.from);
            ASSERT_FALSE(bytes.empty()) << f.from;
            ASSERT_TRUE(Nginx_WriteFile(&nginx_, f.to, bytes));
        }
        dir_ = nginx_.prefix;
    }
    void TearDown() override
    {
        if (HasFailure() && !dir_.empty())
            CommandOutput("mkdir -p e2e-canvas && cp " + ShellQuote(dir_) + "/*.png e2e-canvas/ 2>/dev/null");
        Nginx_Stop(&nginx_);
    }

    std::string Png(const std::string &name) const { return dir_ + "/" + name + ".png"; }

    // qvcanvas of a page at 480 x 640: its exit status.
    int Canvas(const std::string &page, const std::string &out)
    {
        int status = -1;
        CommandOutput(ShellQuote(TestPaths_Tools() + "/qvcanvas") + " --size 480x640 " +
                          ShellQuote(Nginx_Url(&nginx_, page)) + " " + ShellQuote(out) + " 2>/dev/null",
                      &status);
        return status;
    }
    // Headless Chromium's screenshot at 480 x 640, in a fresh profile.
    bool Chromium(const std::string &page, const std::string &out, int attempt)
    {
        std::remove(out.c_str());
        CommandOutput(ChromiumFolders(dir_ + "/profile" + std::to_string(attempt)) + kChromium +
                      " --headless --no-sandbox --disable-gpu --disable-background-networking"
                      " --disable-component-update --disable-sync --no-first-run --hide-scrollbars --user-data-dir=" +
                      ShellQuote(dir_ + "/profile" + std::to_string(attempt)) +
                      " --window-size=480,640 --screenshot=" + ShellQuote(out) + " " +
                      ShellQuote(Nginx_Url(&nginx_, page)) + " 2>&1");
        return access(out.c_str(), R_OK) == 0;
    }
    // The part of a picture at x, y of width by height, written to out;
    // mirrored left to right with flop.
    void Crop(const std::string &in, int x, int y, int width, int height, const std::string &out, bool flop = false)
    {
        std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
                           std::to_string(y);
        CommandOutput("convert " + ShellQuote(in) + " -crop " + crop + " +repage " + (flop ? "-flop " : "") +
                      ShellQuote(out));
    }
    // Pixels of one horizontal band (rows y .. y + height - 1) that differ.
    long BandDiffers(const std::string &a, const std::string &b, int y, int height, double fuzz)
    {
        std::string ca = dir_ + "/band-a.png", cb = dir_ + "/band-b.png";
        Crop(a, 0, y, 480, height, ca);
        Crop(b, 0, y, 480, height, cb);
        return Xvfb_CompareAE(ca, cb, fuzz);
    }

    NginxServer nginx_;
    std::string dir_;
};

TEST_F(CanvasPixels, BlocksBordersAndImagesAgreeWithChromium)
{
    if (access(kChromium, X_OK) != 0)
        GTEST_SKIP() << "no chromium program at " << kChromium;
    ASSERT_EQ(0, Canvas("/blocks.html", Png("ours")));
    // The bands of blocks.html: fills and borders, opaque images, images
    // with alpha, then the empty canvas below.
    const struct {
        const char *what;
        int y, height;
        double fuzz;
    } bands[] = {
        {"fills and borders", 0, 170, 0},
        {"opaque PNG, palette PNG, JPEG, GIF", 170, 120, 0},
        {"PNG with alpha, GIF with transparency", 290, 216, 8},
        {"empty canvas", 506, 134, 0},
    };
    // Chromium shoots up to three times, each in a fresh profile, until its
    // picture agrees.
    std::string report;
    for (int attempt = 0; attempt < 3; attempt++) {
        report.clear();
        ASSERT_TRUE(Chromium("/blocks.html", Png("chromium"), attempt));
        for (const auto &band : bands) {
            long differing = BandDiffers(Png("chromium"), Png("ours"), band.y, band.height, band.fuzz);
            if (differing != 0)
                report += std::string(band.what) + ": " + std::to_string(differing) + " pixels differ; ";
        }
        if (report.empty())
            break;
    }
    EXPECT_EQ("", report);
}

TEST_F(CanvasPixels, TextPageEqualsItsReviewedReference)
{
    ASSERT_EQ(0, Canvas("/text.html", Png("text")));
    EXPECT_EQ(0, Xvfb_CompareAE(Png("text"), TestPaths_Data() + "/canvas/text-ref.png", 0));
}

// narrow.html: bordered boxes whose lines are filled to the right edge of
// their content box, in several sizes and styles. No glyph reaches into the
// right padding or border: the strip of padding and border on the right,
// mirrored, equals the one on the left, where no text goes.
TEST_F(CanvasPixels, FilledLinesStayInsideTheirContentBox)
{
    ASSERT_EQ(0, Canvas("/narrow.html", Png("narrow")));
    // Each box: 8 px margin, 2 px border, 8 px padding, 160 px content.
    const int left = 8, content_right = 8 + 2 + 8 + 160, strip = 2 + 8;
    Crop(Png("narrow"), left, 0, strip, 640, Png("left-strip"));
    Crop(Png("narrow"), content_right, 0, strip, 640, Png("right-strip"), true);
    EXPECT_EQ(0, Xvfb_CompareAE(Png("left-strip"), Png("right-strip"), 0));
}

}  // namespace
