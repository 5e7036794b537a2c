// resize_xvfb_test.cpp: the page area follows the browser's window. On a
// screen wider than the window will be, a resize to 480 pixels lays the
// page out again at that width (its right-floated box stays on screen),
// and a page wider than the view gets a horizontal scroll bar that scrolls
// it.
#include "e2e/browser_fixture.h"

namespace {

// The colour of the boxes the tests look for, and how near a screen pixel
// must be (the canvas draws colours as written).
const char kBoxColour[] = "#e08020";
const int kColourTolerance = 0;

class ResizeOnXvfb : public BrowserOnXvfb {
protected:
    void SetUp() override
    {
        BrowserOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The fixture's screen is only as wide as the window will be made:
        // this one is wider, so the window starts wider.
        ASSERT_NO_FATAL_FAILURE(UseScreen(1024, 768));
    }

    // Serves the marked page with `body` as `path` and starts the browser
    // on it.
    std::string StartOn(const std::string &path, const std::string &body)
    {
        EXPECT_TRUE(Nginx_WriteFile(&nginx_, path, Xvfb_MarkedPage(body)));
        const std::string url = Nginx_Url(&nginx_, path);
        SetPreference("StartPageURL", url);
        StartBrowser();
        return url;
    }

    // Resizes the browser's window and waits until it has that size.
    void ResizeWindow(int width, int height)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool windowsize " + window_ + " " + std::to_string(width) + " " +
                                       std::to_string(height)));
        ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] {
            int w = 0, h = 0;
            return WindowSize(window_, &w, &h) && w == width && h == height;
        })) << "the window keeps its size";
    }

    // The number of pixels of kBoxColour in a rectangle of a screenshot.
    long BoxPixels(const std::string &png, int x, int y, int width, int height)
    {
        const std::string script =
            "import sys\n"
            "from PIL import Image\n"
            "image = Image.open(sys.argv[1]).convert('RGB')\n"
            "x, y, w, h, tolerance = map(int, sys.argv[2:7])\n"
            "want = tuple(int(sys.argv[7][i:i + 2], 16) for i in (1, 3, 5))\n"
            "px = image.load()\n"
            "box = [(i, j) for j in range(max(y, 0), min(y + h, image.size[1]))\n"
            "       for i in range(max(x, 0), min(x + w, image.size[0]))]\n"
            "print(sum(all(abs(a - b) <= tolerance for a, b in zip(px[p], want)) for p in box))\n";
        std::string out = CommandOutput("/usr/bin/python3 -c " + ShellQuote(script) + " " + ShellQuote(png) + " " +
                                        std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) +
                                        " " + std::to_string(height) + " " + std::to_string(kColourTolerance) + " " +
                                        ShellQuote(kBoxColour));
        return out.empty() ? -1 : std::atol(out.c_str());
    }

    // Waits until the page area shows `width` pixels wide; false when it
    // never does.
    bool WaitForArea(int width, PageArea *area)
    {
        return Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot()) && Xvfb_PageArea(shot(), area) && area->width == width;
        });
    }

    std::string shot() const { return x_.folder + "/screen.png"; }
};

TEST_F(ResizeOnXvfb, RightFloatedBoxStaysOnScreenAfterAResize)
{
    const std::string url =
        StartOn("/float.html", "<div style=\"float:right; width:40px; height:40px; background:" +
                                   std::string(kBoxColour) + "\"></div>\n"
                                   "<p style=\"margin:20px 30px\">Laid out again at the window's width.</p>\n");
    // At first the window is as wide as the screen.
    ExpectPageShown(url);
    ResizeWindow(480, 640);
    // Both markers show (the right one floats right too) and the page is
    // what qvcanvas draws at that size; its box is at the right edge.
    ExpectPageShown(url);
    PageArea area;
    ASSERT_TRUE(WaitForArea(480, &area)) << "page area " << area.width << " wide";
    EXPECT_EQ(40 * 40, BoxPixels(shot(), area.x + area.width - 40, area.y + 16, 40, 40));
}

TEST_F(ResizeOnXvfb, WidePageGetsAHorizontalScrollBar)
{
    // The wide block leaves the left marker's column white, so that the
    // page area ends where the bar begins; its far end is the box colour.
    StartOn("/wide.html", "<div style=\"margin-left:20px; width:1500px; height:40px; background:#3060c0\">"
                          "<div style=\"float:right; width:60px; height:40px; background:" +
                              std::string(kBoxColour) + "\"></div></div>\n");
    ResizeWindow(480, 640);
    PageArea area;
    ASSERT_TRUE(WaitForArea(480, &area)) << "page area " << area.width << " wide";
    EXPECT_EQ(0, BoxPixels(shot(), area.x, area.y, area.width, area.height)) << "the far end shows already";
    // Clicks on the bar's track, right of its thumb, page to the right
    // until the far end shows.
    const std::string click = "xdotool mousemove " + std::to_string(area.x + area.width - 40) + " " +
                              std::to_string(area.y + area.height + 5) + " click 1";
    bool shown = Xvfb_Poll(kPageMs, [&] {
        if (Xvfb_Screenshot(&x_, shot()) && BoxPixels(shot(), area.x, area.y, area.width, area.height) > 0)
            return true;
        Xvfb_Run(&x_, click);
        return false;
    });
    EXPECT_TRUE(shown) << "the page's far end never showed (screenshots in " << failed_folder() << ")";
}

}  // namespace
