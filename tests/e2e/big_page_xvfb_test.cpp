// big_page_xvfb_test.cpp: a long article of about 5 MB shows whole in the
// browser program on Xvfb. The page ends in a tall block of its own colour;
// after End the screen shows that block, so the page was built and laid
// out to its last line (a page the engine's memory cut short ends early,
// behind an error box, and never shows it).
#include "e2e/browser_fixture.h"

namespace {

// A colour no button or icon of the window uses.
const char kLastLineColour[] = "#7030d0";
// Building and laying out 5 MB in the sanitizer build takes under a minute
// alone but more than five minutes on a heavily loaded machine: longer
// waits than the usual page's, together within the test's fifteen minutes.
const int kBigPageMs = 5 * 60 * 1000;
const int kLastLineMs = 9 * 60 * 1000;

// About `bytes` of paragraphs, then the last line: a block of its own colour.
std::string LongArticle(size_t bytes)
{
    std::string body = "<h1>A long article</h1>\n";
    for (int n = 0; body.size() < bytes; n++)
        body += "<p>Paragraph " + std::to_string(n) +
                ": the quick brown fox jumps over the lazy dog, and the lazy dog sleeps on in the "
                "afternoon sun while the fox runs back into the wood.</p>\n";
    body += "<div style=\"height:120px; background:" + std::string(kLastLineColour) + "\">last line</div>\n";
    return Xvfb_MarkedPage(body);
}

// Pixels of `colour` (within a small fuzz) in a screenshot, or -1.
long ColourPixels(const std::string &png, const std::string &colour)
{
    int status = -1;
    std::string out = CommandOutput("convert " + ShellQuote(png) + " -fuzz 4% -fill black +opaque " +
                                        ShellQuote(colour) + " -fill white -opaque " + ShellQuote(colour) +
                                        " -format '%[fx:round(mean*w*h)]' info: 2>/dev/null",
                                    &status);
    return status == 0 && !out.empty() ? std::atol(out.c_str()) : -1;
}

TEST_F(BrowserOnXvfb, FiveMegabyteArticleShowsItsLastLineAfterEnd)
{
    const std::string page = LongArticle(5 << 20);
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/article.html", page));
    const std::string url = Nginx_Url(&nginx_, "/article.html");
    SetPreference("StartPageURL", url);
    StartBrowser();
    // The page's top shows first: its markers are on the screen.
    const std::string shot = x_.folder + "/screen.png";
    PageArea area;
    ASSERT_TRUE(Xvfb_Poll(kBigPageMs, [&] { return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area); }))
        << "the article's top never showed";
    EXPECT_EQ(0, ColourPixels(shot, kLastLineColour));
    // End, with the keyboard focus in the page, until the last line shows:
    // the page may still be laid out when the first End arrives.
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window_ + " " + std::to_string(area.x + area.width / 2) +
                                   " " + std::to_string(area.y + area.height / 2) + " click 1"));
    long shown = -1;
    bool last = Xvfb_Poll(kLastLineMs, [&] {
        if (Xvfb_Run(&x_, "xdotool key End") != 0 || !Xvfb_Screenshot(&x_, shot))
            return false;
        shown = ColourPixels(shot, kLastLineColour);
        return shown >= 16 * 16;
    });
    EXPECT_TRUE(last) << "the last line did not show after End (" << shown << " pixels of its colour; screenshots in "
                      << failed_folder() << ")";
}

}  // namespace
