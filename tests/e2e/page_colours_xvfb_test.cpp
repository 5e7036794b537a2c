// page_colours_xvfb_test.cpp: the colours a page writes reach the screen of
// the browser program on Xvfb, and qvcanvas's canvas, to the last bit: a
// near-white background (#fdfdf8) and pale boxes (#eef, #f8f8f8, #fefefe)
// that a 5-6-5 canvas shifts (to white, #f7f3ff and white). Chromium draws
// them as written; so does the page here.
#include "e2e/browser_fixture.h"

#include <map>
#include <sstream>
#include <string>

namespace {

const char kBackground[] = "#fdfdf8";
// The boxes: colour, CSS height; each is 30 pixels in from both sides.
const struct Box {
    const char *colour;
    int height;
} kBoxes[] = {{"#eeeeff", 60}, {"#f8f8f8", 40}, {"#fefefe", 30}, {"#123456", 20}};
const int kBoxMargin = 30;

std::string ColourPage()
{
    std::string body = "<div style=\"height:10px\"></div>\n";
    for (const Box &b : kBoxes)
        body += "<div style=\"margin:0 " + std::to_string(kBoxMargin) + "px 10px; height:" +
                std::to_string(b.height) + "px; background:" + b.colour + "\"></div>\n";
    body += "<p style=\"margin:10px 30px; color:#222\">Pale boxes on a near-white page.</p>\n";
    return Xvfb_MarkedPage(body, kBackground);
}

// How many pixels of a PNG have exactly each of the colours ("#rrggbb").
std::map<std::string, long> ExactCounts(const std::string &png)
{
    int status = -1;
    std::string out = CommandOutput(
        "/usr/bin/python3 -c " +
            ShellQuote("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                       "counts = {}\nfor n, c in im.getcolors(1 << 24):\n    counts['#%02x%02x%02x' % c] = n\n"
                       "for c in sys.argv[2:]:\n    print(c, counts.get(c, 0))\n") +
            " " + ShellQuote(png) + " " + ShellQuote(kBackground) + " " + ShellQuote(kBoxes[0].colour) + " " +
            ShellQuote(kBoxes[1].colour) + " " + ShellQuote(kBoxes[2].colour) + " " + ShellQuote(kBoxes[3].colour) +
            " 2>/dev/null",
        &status);
    std::map<std::string, long> counts;
    std::istringstream lines(out);
    std::string colour;
    long n = 0;
    while (status == 0 && lines >> colour >> n)
        counts[colour] = n;
    return counts;
}

// Every box shows whole in its own colour (width x height pixels) and the
// background covers most of what is left; `why` says what was seen.
bool ColoursExact(const std::string &png, int width, int height, std::string *why)
{
    std::map<std::string, long> counts = ExactCounts(png);
    std::ostringstream seen;
    bool exact = !counts.empty();
    long boxes = 0;
    for (const Box &b : kBoxes) {
        long want = (long)(width - 2 * kBoxMargin) * b.height;
        boxes += want;
        seen << b.colour << " " << counts[b.colour] << " of " << want << "; ";
        exact = exact && counts[b.colour] == want;
    }
    long ground = (long)width * height - boxes;
    seen << kBackground << " " << counts[kBackground] << " (more than " << ground * 3 / 4 << ")";
    *why = seen.str();
    return exact && counts[kBackground] > ground * 3 / 4;
}

class PageColoursOnXvfb : public BrowserOnXvfb {};

TEST_F(PageColoursOnXvfb, PaleColoursAreDrawnAsWritten)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/colours.html", ColourPage()));
    StartBrowser();
    WaitSettled();
    TypeAddress(Nginx_Url(&nginx_, "/colours.html"));
    const std::string shot = x_.folder + "/screen.png", area_png = x_.folder + "/area.png";
    PageArea area;
    std::string why;
    // The page map stands over the top right corner while the page loads:
    // the colours are judged once it is gone.
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area, area_png) &&
               ColoursExact(area_png, area.width, area.height, &why);
    })) << why << " (screenshots in " << failed_folder() << ")";
}

// qvcanvas, the page through the same host without a window, draws the
// same exact colours.
TEST_F(PageColoursOnXvfb, CanvasDrawsTheSameColours)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/colours.html", ColourPage()));
    const std::string canvas = x_.folder + "/canvas.png";
    int status = -1;
    CommandOutput(ShellQuote(TestPaths_Tools() + "/qvcanvas") + " --size 480x400 " +
                      ShellQuote(Nginx_Url(&nginx_, "/colours.html")) + " " + ShellQuote(canvas) + " 2>&1",
                  &status);
    ASSERT_EQ(0, status);
    std::string why;
    EXPECT_TRUE(ColoursExact(canvas, 480, 400, &why)) << why;
}

}  // namespace
