// links_e2e_test.cpp: links and list numbers in the browser program on
// Xvfb, as a person sees them: a link is drawn in the link blue with a
// line under its whole text, and an ordered list that starts at 5 shows
// the same numbers as one whose items say 5, 6 and 7, not those of a list
// that starts at 1; a click on the link shows the page it names; the
// pointer over the link takes another shape than over the bare page.
#include "e2e/browser_fixture.h"

#include <string>

namespace {

const char kLinkBlue[] = "#0000ff";
// The background of the page the link names.
const char kOtherBackground[] = "#e0f0e0";
// Each list's markers have their own colour; the items' text another.
#define START_COLOUR "#c03060"
#define VALUE_COLOUR "#2060c0"
#define FROM_ONE_COLOUR "#d0a020"
const char kStartColour[] = START_COLOUR;
const char kValueColour[] = VALUE_COLOUR;
const char kFromOneColour[] = FROM_ONE_COLOUR;

#define LIST(colour, attributes, first, second, third)                                                      \
    "<ol " attributes " style='color:" colour "; margin-left:60px; font-size:32px'>"                       \
    "<li " first "><span style='color:#208040'>x</span><li " second "><span style='color:#208040'>x</span>" \
    "<li " third "><span style='color:#208040'>x</span></ol>"
const char kPage[] = "<p style='font-size:32px; margin:10px'><a href='/elsewhere.html'>linked words</a></p>"
    LIST(START_COLOUR, "start=5", "", "", "") LIST(VALUE_COLOUR, "", "value=5", "value=6", "value=7")
    LIST(FROM_ONE_COLOUR, "", "", "", "");
#undef LIST

class LinksOnXvfb : public BrowserOnXvfb {
protected:
    // Starts the browser on the links page and waits for the link's blue:
    // the page area and the link's box on the screen.
    void ShowLinkPage(PageArea *area, ColourBox *link)
    {
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/links.html", Xvfb_MarkedPage(kPage)));
        SetPreference("StartPageURL", Nginx_Url(&nginx_, "/links.html"));
        StartBrowser();
        const std::string shot = x_.folder + "/screen.png";
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, area) && FindColour(shot, *area, kLinkBlue, link) &&
                   link->pixels > 0;
        })) << "no link drawn (screenshots in " << failed_folder() << ")";
    }
};

TEST_F(LinksOnXvfb, LinksAreBlueAndUnderlinedAndListsStartWhereTheySay)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/links.html", Xvfb_MarkedPage(kPage)));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/links.html"));
    StartBrowser();
    const std::string shot = x_.folder + "/screen.png";
    PageArea area;
    ColourBox link, from_start, from_values, from_one;
    bool seen = Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area) && FindColour(shot, area, kLinkBlue, &link) &&
               link.pixels > 0 && FindColour(shot, area, kStartColour, &from_start) && from_start.pixels > 0 &&
               FindColour(shot, area, kValueColour, &from_values) && from_values.pixels > 0 &&
               FindColour(shot, area, kFromOneColour, &from_one) && from_one.pixels > 0;
    });
    ASSERT_TRUE(seen) << "link " << link.pixels << ", lists " << from_start.pixels << " " << from_values.pixels << " "
                      << from_one.pixels << " (screenshots in " << failed_folder() << ")";
    // The underline: a row near the bottom of the blue box that is blue
    // nearly all the way across (letters alone leave gaps).
    bool underlined = false;
    for (int row = link.height - 1; row >= link.height - 6 && row >= 0 && !underlined; row--) {
        PageArea line;
        line.x = area.x + link.x;
        line.y = area.y + link.y + row;
        line.width = link.width;
        line.height = 1;
        ColourBox blue;
        underlined = FindColour(shot, line, kLinkBlue, &blue) && blue.pixels * 10 >= link.width * 9;
    }
    EXPECT_TRUE(underlined) << "no line under the link (" << link.width << "x" << link.height << ", screenshots in "
                            << failed_folder() << ")";
    EXPECT_GT(link.width, 100);
    // The numbers of start=5 are drawn as those of the values 5, 6 and 7,
    // and differ from 1, 2 and 3.
    EXPECT_EQ(from_values.pixels, from_start.pixels);
    EXPECT_EQ(from_values.width, from_start.width);
    EXPECT_NE(from_one.pixels, from_start.pixels);
}

// A click on the link's words loads the page it names: its background
// then fills the page area, and the link's blue is gone.
TEST_F(LinksOnXvfb, AClickOnALinkShowsItsPage)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/elsewhere.html",
                                Xvfb_MarkedPage("<p style='font-size:32px'>the other page</p>", kOtherBackground)));
    PageArea area;
    ColourBox link;
    ShowLinkPage(&area, &link);
    ASSERT_FALSE(HasFatalFailure());
    const std::string shot = x_.folder + "/screen.png";
    const std::string click = "xdotool mousemove " + std::to_string(area.x + link.x + link.width / 2) + " " +
                              std::to_string(area.y + link.y + link.height / 2) + " click 1";
    ASSERT_EQ(0, Xvfb_Run(&x_, click));
    ColourBox other, blue;
    bool shown = Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && FindColour(shot, area, kOtherBackground, &other) &&
               other.pixels * 2 > (long)area.width * area.height && FindColour(shot, area, kLinkBlue, &blue) &&
               blue.pixels == 0;
    });
    EXPECT_TRUE(shown) << other.pixels << " pixels of the other page's background, " << blue.pixels
                       << " of link blue (screenshots in " << failed_folder() << ")";
}

// The X server's cursor, read through XFIXES by tests/tools/x_cursor.py:
// a line that tells cursors of different looks apart; empty when unread.
std::string XCursor(const XvfbSession *x)
{
    return CommandOutput("DISPLAY=" + x->display + " /usr/bin/python3 " +
                         ShellQuote(TestPaths_Source() + "/tests/tools/x_cursor.py") + " 2>/dev/null");
}

// The pointer moved onto the link's words takes another shape than on the
// bare page below the text, and moved back it takes the bare page's shape
// again: the window's cursor follows the page.
TEST_F(LinksOnXvfb, ThePointerTakesAnotherShapeOverALink)
{
    PageArea area;
    ColourBox link;
    ShowLinkPage(&area, &link);
    ASSERT_FALSE(HasFatalFailure());
    const std::string to_link = "xdotool mousemove " + std::to_string(area.x + link.x + link.width / 2) + " " +
                                std::to_string(area.y + link.y + link.height / 2);
    // Bare page: right of the link's paragraph, level with it.
    const std::string to_bare = "xdotool mousemove " + std::to_string(area.x + area.width - 12) + " " +
                                std::to_string(area.y + link.y + link.height / 2);
    ASSERT_EQ(0, Xvfb_Run(&x_, to_bare));
    std::string bare = XCursor(&x_);
    ASSERT_FALSE(bare.empty()) << "the X cursor cannot be read";
    ASSERT_EQ(0, Xvfb_Run(&x_, to_link));
    std::string over_link;
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return (over_link = XCursor(&x_)) != bare && !over_link.empty(); }))
        << "over the link the cursor stays " << bare;
    ASSERT_EQ(0, Xvfb_Run(&x_, to_bare));
    std::string back;
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return (back = XCursor(&x_)) == bare; }))
        << "back on the bare page the cursor is " << back << ", not " << bare;
}

}  // namespace
