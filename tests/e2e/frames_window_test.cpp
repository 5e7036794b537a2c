// frames_window_test.cpp: frame elements in the browser program on Xvfb. A
// frameset page shows each frame's page in its own part of the window (left
// and right halves of two colours), and a page with an IFRAME shows the
// frame's page in the iframe's box at the iframe's size.
#include "e2e/browser_fixture.h"

#include <string>

namespace {

const char kLeftColour[] = "#3060c0", kRightColour[] = "#c03030", kInnerColour[] = "#20a040";

std::string coloured_page(const char *colour)
{
    return std::string("<!doctype html><html><body style=\"margin:0; background:") + colour +
           "\"><div style=\"height:2000px\"></div></body></html>";
}

class FramesWindowOnXvfb : public BrowserOnXvfb {
protected:
    // Waits until the screenshot shows the colour over at least `pixels`
    // pixels of the area; its bounds in *box.
    bool WaitColour(const PageArea &area, const char *colour, long pixels, ColourBox *box)
    {
        const std::string shot = x_.folder + "/frames.png";
        return Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot) && FindColour(shot, area, colour, box) && box->pixels >= pixels;
        });
    }
};

// Two frames side by side: each page's colour fills its half of the
// window's width, the left one left of the right one, both many rows high.
TEST_F(FramesWindowOnXvfb, FramesetShowsEachFramesPage)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/left.html", coloured_page(kLeftColour)));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/right.html", coloured_page(kRightColour)));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/frames.html",
                                "<html><head><title>frames</title></head><frameset cols=\"50%,*\" border=4>"
                                "<frame src=\"/left.html\"><frame src=\"/right.html\"></frameset></html>"));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/frames.html"));
    StartBrowser();
    PageArea screen;
    screen.width = 480;
    screen.height = 640;
    ColourBox left, right;
    ASSERT_TRUE(WaitColour(screen, kLeftColour, 100 * 200, &left)) << "the left frame's page does not show";
    ASSERT_TRUE(WaitColour(screen, kRightColour, 100 * 200, &right)) << "the right frame's page does not show";
    EXPECT_LT(left.x + left.width, right.x + 8) << "left " << left.x << "+" << left.width << ", right " << right.x;
    EXPECT_GT(left.width, 150);
    EXPECT_GT(right.width, 150);
    EXPECT_GT(left.height, 200);
    EXPECT_GT(right.height, 200);
    // The two halves share their rows.
    EXPECT_NEAR(left.y, right.y, 4);
}

// An IFRAME of 200 x 100 pixels without border shows its page's colour in
// a box of that size inside the page.
TEST_F(FramesWindowOnXvfb, IframeShowsItsPageInItsBox)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/inner.html", coloured_page(kInnerColour)));
    ASSERT_TRUE(Nginx_WriteFile(
        &nginx_, "/outer.html",
        Xvfb_MarkedPage("<p style=\"margin:20px\">before</p><iframe src=\"/inner.html\" scrolling=no "
                        "style=\"margin:10px 30px; border:0; width:200px; height:100px; display:block\"></iframe>"
                        "<p style=\"margin:20px\">after</p>")));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/outer.html"));
    StartBrowser();
    const std::string shot = x_.folder + "/screen.png";
    PageArea area;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area); }))
        << "the page does not show";
    ColourBox inner;
    ASSERT_TRUE(WaitColour(area, kInnerColour, 190 * 90, &inner)) << "the iframe's page does not show";
    EXPECT_NEAR(200, inner.width, 2);
    EXPECT_NEAR(100, inner.height, 2);
    EXPECT_NEAR(30, inner.x, 2);
}

}  // namespace
