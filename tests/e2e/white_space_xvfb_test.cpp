// white_space_xvfb_test.cpp: white-space as the browser program on Xvfb
// shows it. Each case is two coloured words, "ab", then a line end and
// three spaces, then "cd", in a monospace font; where the second word
// lands beside or below the first tells what was kept of the white space.
#include "e2e/browser_fixture.h"

#include <cstdlib>
#include <string>

namespace {

enum Kept { kAll, kLineEnds, kOneSpace };

const struct Case {
    const char *open, *close;   // what holds the words
    const char *first, *second;   // their colours
    Kept kept;
} kCases[] = {
    {"<div style='white-space:pre'>", "</div>", "#ff0000", "#0000ff", kAll},
    {"<div style='white-space:pre-wrap'>", "</div>", "#00c000", "#c000c0", kAll},
    {"<p style='white-space:pre-line'>", "</p>", "#ff8800", "#0088ff", kLineEnds},
    {"<div>", "</div>", "#808000", "#008080", kOneSpace},
    {"<div><span style='white-space:pre-wrap'>", "</span></div>", "#8040ff", "#40c080", kAll},
    {"<pre style='white-space:normal'>", "</pre>", "#c08000", "#ff40a0", kOneSpace},
};

std::string Word(const char *colour, const char *text)
{
    return std::string("<span style='background:") + colour + "'>" + text + "</span>";
}

std::string WhiteSpacePage()
{
    std::string body = "<div style='font:20px/30px monospace; margin:10px 20px'>\n";
    for (const Case &c : kCases)
        body += std::string(c.open) + Word(c.first, "ab") + "\n   " + Word(c.second, "cd") + c.close +
                "\n<div style='height:10px'></div>\n";
    return Xvfb_MarkedPage(body + "</div>\n");
}

bool Near(int a, int b) { return std::abs(a - b) <= 1; }

class WhiteSpaceOnXvfb : public BrowserOnXvfb {};

TEST_F(WhiteSpaceOnXvfb, EachElementKeepsWhatItsWhiteSpaceSays)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/white.html", WhiteSpacePage()));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/white.html"));
    StartBrowser();
    WaitSettled();
    const std::string shot = x_.folder + "/screen.png";
    PageArea area;
    ColourBox a, b;
    // Shown once the last case's words are both there.
    const Case &last = kCases[sizeof kCases / sizeof kCases[0] - 1];
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area) && FindColour(shot, area, last.first, &a) &&
               FindColour(shot, area, last.second, &b) && a.pixels > 0 && b.pixels > 0;
    })) << "the page is not shown (screenshots in " << failed_folder() << ")";
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.open);
        ASSERT_TRUE(FindColour(shot, area, c.first, &a));
        ASSERT_TRUE(FindColour(shot, area, c.second, &b));
        ASSERT_GT(a.pixels, 0);
        ASSERT_GT(b.pixels, 0);
        // Each word's background is a box two characters wide.
        EXPECT_TRUE(Near(a.width, b.width)) << a.width << " " << b.width;
        EXPECT_EQ(a.height, b.height);
        const int advance = a.width / 2;
        switch (c.kept) {
        case kAll:   // the line end and the three spaces
            EXPECT_TRUE(Near(b.y, a.y + 30)) << a.y << " " << b.y;
            EXPECT_TRUE(Near(b.x, a.x + 3 * advance)) << a.x << " " << b.x;
            break;
        case kLineEnds:   // the line end; spaces after it go
            EXPECT_TRUE(Near(b.y, a.y + 30)) << a.y << " " << b.y;
            EXPECT_TRUE(Near(b.x, a.x)) << a.x << " " << b.x;
            break;
        case kOneSpace:   // all of it one space
            EXPECT_EQ(a.y, b.y);
            EXPECT_TRUE(Near(b.x, a.x + a.width + advance)) << a.x << " " << b.x;
            break;
        }
    }
}

}  // namespace
