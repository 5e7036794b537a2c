// screen_pixels_xvfb_test.cpp: the screenshot and the pixel measures of
// xvfb_session against the tools they stand for, on real screenshots of the
// browser: ImageMagick's import, convert -trim and compare -metric AE, and
// page_area.py (PIL) run beside them on the same files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "browser_fixture.h"

namespace {

// Bands of grey at and around the content fuzz (3 % of white: a grey 8
// below white is content, 7 below is not), text with anti-aliased edges,
// and blocks whose colours differ from the second page's by a little.
const char kGreysBody[] =
    "<div style=\"margin:4px 30px; height:20px; background:#f8f8f8\"></div>\n"
    "<div style=\"margin:4px 30px; height:20px; background:#f7f7f7\"></div>\n"
    "<div style=\"margin:4px 60px; height:20px; background:#fff2ff\"></div>\n"
    "<div style=\"margin:4px 60px; height:20px; background:#fffff1\"></div>\n"
    "<p style=\"margin:8px 30px; font-size:15px; color:#808080\">Greys and edges, anti-aliased.</p>\n"
    "<div style=\"margin:4px 30px; height:30px; background:#3060c0\"></div>\n"
    "<p style=\"margin:8px 90px; font-size:11px\">small text</p>\n";
const char kShiftedBody[] =
    "<div style=\"margin:4px 30px; height:20px; background:#f0f0f0\"></div>\n"
    "<div style=\"margin:4px 30px; height:20px; background:#f7f7f7\"></div>\n"
    "<div style=\"margin:4px 60px; height:20px; background:#fff8ff\"></div>\n"
    "<div style=\"margin:4px 60px; height:20px; background:#ffffe4\"></div>\n"
    "<p style=\"margin:8px 30px; font-size:15px; color:#707070\">Greys and edges, anti-aliased.</p>\n"
    "<div style=\"margin:4px 30px; height:30px; background:#3868b0\"></div>\n"
    "<p style=\"margin:8px 91px; font-size:11px\">small text</p>\n";

class ScreenPixelsOnXvfb : public BrowserOnXvfb {
public:
    // Starts the browser on `page` and waits until its markers show;
    // leaves the screenshot in `shot`.
    void ShowPage(const std::string &page, const std::string &shot)
    {
        StartBrowser({Nginx_Url(&nginx_, page)});
        PageArea area;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area); }));
        WaitSettled();
        ASSERT_TRUE(Xvfb_Screenshot(&x_, shot));
    }
    // The page area as page_area.py finds it: "X Y W H", or "" when it
    // finds none.
    std::string PythonPageArea(const std::string &shot, int right_rows, const std::string &crop)
    {
        std::string command = "/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/page_area.py") +
                              (right_rows > 0 ? " --right-rows " + std::to_string(right_rows) : std::string()) + " " +
                              ShellQuote(shot) + " " + ShellQuote(kMarkerLeft) + " " + ShellQuote(kMarkerRight) + " " +
                              ShellQuote(crop) + " 2>/dev/null";
        int status = -1;
        std::string out = CommandLine(command, &status);
        return status == 0 ? out : std::string();
    }
    // compare -metric AE's count, or -1 when compare gave up.
    static long ImageMagickAE(const std::string &a, const std::string &b, double fuzz)
    {
        char percent[32];
        std::snprintf(percent, sizeof percent, "%g%%", fuzz);
        int status = -1;
        std::string out = CommandLine("compare -metric AE -fuzz " + std::string(percent) + " " + ShellQuote(a) + " " +
                                          ShellQuote(b) + " null: 2>&1",
                                      &status);
        return status == 0 || status == 1 ? std::strtol(out.c_str(), nullptr, 10) : -1;
    }
    // convert -trim's bounds of a band, in screen pixels ("" when blank).
    static std::string ImageMagickContent(const std::string &shot, const PageArea &a, int top, int height)
    {
        std::string text = CommandOutput("convert " + ShellQuote(shot) + " -crop " + std::to_string(a.width) + "x" +
                                         std::to_string(height) + "+" + std::to_string(a.x) + "+" +
                                         std::to_string(a.y + top) +
                                         " +repage -bordercolor white -border 1 -fuzz 3% -format '%@' info: 2>/dev/null");
        int w = 0, h = 0, x = 0, y = 0;
        if (std::sscanf(text.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y) != 4 || w <= 1 || h <= 1)
            return "";
        return Text({a.x + x - 1, a.y + top + y - 1, w, h});
    }
    static std::string Text(const PageArea &a)
    {
        return std::to_string(a.x) + " " + std::to_string(a.y) + " " + std::to_string(a.width) + " " +
               std::to_string(a.height);
    }
};

TEST_F(ScreenPixelsOnXvfb, ScreenshotHoldsWhatImportReads)
{
    const std::string shot = x_.folder + "/shot.png", imported = x_.folder + "/import.png";
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/greys.html", Xvfb_MarkedPage(kGreysBody)));
    ASSERT_NO_FATAL_FAILURE(ShowPage("/greys.html", shot));
    ASSERT_EQ(0, Xvfb_Run(&x_, "import -window root " + ShellQuote(imported)));
    EXPECT_EQ(0, ImageMagickAE(shot, imported, 0));
    EXPECT_EQ(0, Xvfb_CompareAE(shot, imported, 0));
}

TEST_F(ScreenPixelsOnXvfb, MeasuresGiveWhatTheToolsGive)
{
    const std::string shot = x_.folder + "/shot.png", other = x_.folder + "/other.png";
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/greys.html", Xvfb_MarkedPage(kGreysBody)));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/shifted.html", Xvfb_MarkedPage(kShiftedBody)));
    ASSERT_NO_FATAL_FAILURE(ShowPage("/greys.html", shot));
    ASSERT_EQ(0, std::rename(shot.c_str(), other.c_str()));
    TypeAddress(Nginx_Url(&nginx_, "/shifted.html"));
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot) && Xvfb_CompareAE(shot, other, 0) > 0; }));
    WaitSettled();
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot));

    // The page area, with the right marker counted from 0 (its usual rows),
    // 4 and 16 of its rows (more than it has: none found), and its crop.
    PageArea area;
    for (int rows : {0, 4, 16}) {
        SCOPED_TRACE("right marker rows " + std::to_string(rows));
        const std::string mine = x_.folder + "/area.png", theirs = x_.folder + "/area-py.png";
        PageArea found;
        bool ok = Xvfb_PageArea(shot, &found, mine, rows);
        EXPECT_EQ(PythonPageArea(shot, rows, theirs), ok ? Text(found) : std::string());
        if (ok) {
            EXPECT_EQ(0, ImageMagickAE(mine, theirs, 0));
            area = found;
        }
    }
    ASSERT_GT(area.height, 100);

    // Content bounds of bands over the greys, the text and blank rows.
    struct Band {
        int top, height;
    } bands[] = {{16, 28}, {20, 24}, {44, 24}, {68, 24}, {92, 24}, {16, 200}, {110, 30},
                 {140, 40}, {190, 30}, {area.height - 40, 40}};
    for (const Band &band : bands) {
        SCOPED_TRACE("band at " + std::to_string(band.top) + " of " + std::to_string(band.height));
        PageArea bounds;
        bool ok = Xvfb_ContentBounds(shot, area, band.top, band.height, &bounds);
        EXPECT_EQ(ImageMagickContent(shot, area, band.top, band.height), ok ? Text(bounds) : std::string());
    }

    // Crops inside the screen, across its edges and outside it.
    struct Rect {
        int x, y, width, height;
    } rects[] = {{area.x, area.y, area.width, 40}, {0, 0, 480, 640}, {400, 600, 200, 100}, {470, 10, 10, 700}};
    for (const Rect &r : rects) {
        SCOPED_TRACE("crop " + Text({r.x, r.y, r.width, r.height}));
        const std::string mine = x_.folder + "/crop.png", theirs = x_.folder + "/crop-im.png";
        ASSERT_TRUE(Xvfb_Crop(shot, r.x, r.y, r.width, r.height, mine));
        ASSERT_EQ(0, Xvfb_Run(&x_, "convert " + ShellQuote(shot) + " -crop " + std::to_string(r.width) + "x" +
                                       std::to_string(r.height) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y) +
                                       " +repage " + ShellQuote(theirs)));
        EXPECT_EQ(0, ImageMagickAE(mine, theirs, 0));
        EXPECT_EQ(0, Xvfb_CompareAE(mine, theirs, 0));
    }
    EXPECT_FALSE(Xvfb_Crop(shot, 480, 0, 10, 10, x_.folder + "/outside.png"));

    // Differences between the two pages at fuzzes around their colour
    // steps; a file another program rewrote is read again.
    for (double fuzz : {0.0, 1.0, 2.5, 3.0, 3.2, 5.0, 6.0, 10.0, 25.0, 100.0}) {
        SCOPED_TRACE("fuzz " + std::to_string(fuzz));
        EXPECT_EQ(ImageMagickAE(shot, other, fuzz), Xvfb_CompareAE(shot, other, fuzz));
    }
    ASSERT_EQ(0, Xvfb_Run(&x_, "convert " + ShellQuote(shot) + " -fill black -draw 'rectangle 0,0 9,9' " + ShellQuote(shot)));
    EXPECT_EQ(ImageMagickAE(shot, other, 10), Xvfb_CompareAE(shot, other, 10));
    const std::string small = x_.folder + "/small.png";
    ASSERT_EQ(0, Xvfb_Run(&x_, "convert " + ShellQuote(shot) + " -crop 100x100+0+0 +repage " + ShellQuote(small)));
    // compare counts over the larger extent here; pictures of other sizes
    // are simply not alike.
    EXPECT_GT(ImageMagickAE(shot, small, 0), 0);
    EXPECT_EQ(-1, Xvfb_CompareAE(shot, small, 0));
}

// Colours at the fuzz boundaries, drawn as a block on white: each channel
// counts on its own in compare, the mean of the three in -trim.
TEST(ScreenPixels, FuzzBoundariesAreImageMagicks)
{
    char folder[] = "/tmp/qv-pixels-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string white = std::string(folder) + "/white.png", block = std::string(folder) + "/block.png";
    ASSERT_EQ(0, std::system(("convert -size 40x30 xc:white " + ShellQuote(white)).c_str()));
    const char *colours[] = {"#f8f8f8", "#f7f7f7", "#fff2ff", "#fff1ff", "#fffff8", "#fffff7",
                             "#f0ffff", "#e6ffff", "#e5ffff", "#808080", "#fefefe"};
    for (const char *colour : colours) {
        SCOPED_TRACE(colour);
        ASSERT_EQ(0, std::system(("convert -size 40x30 xc:white -fill '" + std::string(colour) +
                                  "' -draw 'rectangle 5,6 20,12' " + ShellQuote(block))
                                     .c_str()));
        PageArea whole{0, 0, 40, 30}, bounds;
        bool ok = Xvfb_ContentBounds(block, whole, 0, 30, &bounds);
        EXPECT_EQ(ScreenPixelsOnXvfb::ImageMagickContent(block, whole, 0, 30), ok ? ScreenPixelsOnXvfb::Text(bounds) : "");
        for (double fuzz : {0.0, 1.0, 3.0, 10.0})
            EXPECT_EQ(ScreenPixelsOnXvfb::ImageMagickAE(white, block, fuzz), Xvfb_CompareAE(white, block, fuzz))
                << "fuzz " << fuzz;
    }
    std::system(("rm -rf " + ShellQuote(folder)).c_str());
}

}  // namespace
