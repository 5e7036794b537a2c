// frame_title_xvfb_test.cpp: the browser program's window title follows the
// shown page's title, and the address bar's Go button shows its picture,
// on Xvfb with pages from nginx.
#include "e2e/browser_fixture.h"

namespace {

const char kTitle[] = " - Quorvel Browser";
const int kBandHeight = 24;   // a row of the rebar at 96 DPI

class FrameTitleOnXvfb : public BrowserOnXvfb {
protected:
    // Waits until the window's title is `want`; the last title seen in *seen.
    bool TitleBecomes(const std::string &want, std::string *seen)
    {
        return Xvfb_Poll(kPageMs, [&] { return (*seen = WindowName(window_)) == want; });
    }
    // The window's client rectangle on the screen.
    bool WindowPlace(int *x, int *y, int *width, int *height)
    {
        std::string shell = CommandOutput("DISPLAY=" + x_.display + " xdotool getwindowgeometry --shell " + window_);
        size_t px = shell.find("X="), py = shell.find("Y=");
        return px != std::string::npos && py != std::string::npos && std::sscanf(shell.c_str() + px, "X=%d", x) == 1 &&
               std::sscanf(shell.c_str() + py, "Y=%d", y) == 1 && WindowSize(window_, width, height);
    }
};

TEST_F(FrameTitleOnXvfb, TheWindowTitleFollowsThePagesTitle)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/first.html",
                                "<html><head><title>First page</title></head><body>one</body></html>"));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/second.html",
                                "<html><head><title>Second page</title></head><body>two</body></html>"));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/untitled.html", "<html><body>three</body></html>"));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/first.html"));
    StartBrowser();
    std::string seen;
    EXPECT_TRUE(TitleBecomes(std::string("First page") + kTitle, &seen)) << seen;

    const std::string host = "127.0.0.1:" + std::to_string(nginx_.port);
    TypeAddress(host + "/second.html");
    EXPECT_TRUE(TitleBecomes(std::string("Second page") + kTitle, &seen)) << seen;
    // A page without a title is named by its address.
    TypeAddress(host + "/untitled.html");
    EXPECT_TRUE(TitleBecomes("http://" + host + "/untitled.html" + kTitle, &seen)) << seen;
}

// The Go button at the right of the address bar shows its green arrow (the
// picture's own colour, read from the committed picture).
TEST_F(FrameTitleOnXvfb, TheGoButtonShowsItsPicture)
{
    StartBrowser();
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(WindowPlace(&x, &y, &width, &height));
    const std::string shot = x_.folder + "/screen.png";
    const std::string count = "/usr/bin/python3 -c " +
                              ShellQuote("import sys\n"
                                         "from PIL import Image\n"
                                         "arrow = Image.open(sys.argv[1]).convert('RGB').getpixel((5, 7))\n"
                                         "shot = Image.open(sys.argv[2]).convert('RGB')\n"
                                         "x0, y0, x1, y1 = map(int, sys.argv[3:7])\n"
                                         "print(sum(shot.getpixel((x, y)) == arrow\n"
                                         "          for y in range(y0, y1) for x in range(x0, x1)))\n") +
                              " " + ShellQuote(TestPaths_Source() + "/resources/toolbars/132.png") + " " +
                              ShellQuote(shot) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                              std::to_string(x + width) + " " + std::to_string(y + kBandHeight);
    int arrow_pixels = 0;
    // The rebar's first row, once no loading picture covers the button.
    bool shown = Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && (arrow_pixels = std::atoi(CommandOutput(count).c_str())) > 20;
    });
    EXPECT_TRUE(shown) << arrow_pixels << " pixels of the arrow in the address bar (screenshot in "
                       << failed_folder() << ")";
}

}  // namespace
