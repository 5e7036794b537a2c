// list_markers_e2e_test.cpp: list markers in the browser program on Xvfb,
// as a person sees them: an ordered list shows its numbers and an
// unordered one its discs, each in its items' colour left of the items'
// text, and a list without markers shows none.
#include "e2e/browser_fixture.h"

#include <string>

namespace {

// Each list's items have their own colour (their markers' colour); the
// items' text is in one colour of its own, so that every pixel of a list's
// colour belongs to its markers.
const char kOrderedColour[] = "#c03060";
const char kUnorderedColour[] = "#2060c0";
const char kNoMarkerColour[] = "#d0a020";
const char kTextColour[] = "#208040";

#define ITEM(text) "<li><span style='color:#208040'>" text "</span></li>"
const char kPage[] =
    "<ol style='color:#c03060; margin-left:40px; font-size:32px'>" ITEM("one") ITEM("two") "</ol>"
    "<ul style='color:#2060c0; margin-left:40px; font-size:32px'>" ITEM("disc") ITEM("disc") "</ul>"
    "<ol style='color:#d0a020; margin-left:40px; font-size:32px; list-style-type:none'>" ITEM("none") "</ol>";
#undef ITEM

class ListMarkersOnXvfb : public BrowserOnXvfb {};

TEST_F(ListMarkersOnXvfb, NumbersAndDiscsLeftOfTheItems)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/lists.html", Xvfb_MarkedPage(kPage)));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/lists.html"));
    StartBrowser();
    const std::string shot = x_.folder + "/screen.png";
    PageArea area;
    ColourBox text, numbers, discs, none;
    // The page is shown when the items' text is; the markers come with it.
    bool seen = Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area) && FindColour(shot, area, kTextColour, &text) &&
               text.pixels > 0 && FindColour(shot, area, kOrderedColour, &numbers) && numbers.pixels > 0 &&
               FindColour(shot, area, kUnorderedColour, &discs) && discs.pixels > 0 &&
               FindColour(shot, area, kNoMarkerColour, &none);
    });
    ASSERT_TRUE(seen) << "text " << text.pixels << ", numbers " << numbers.pixels << ", discs " << discs.pixels
                      << " (screenshots in " << failed_folder() << ")";
    // Two numbers of 32-pixel text and two discs, all left of the items' text.
    EXPECT_GT(numbers.pixels, 40);
    EXPECT_GT(discs.pixels, 20);
    EXPECT_LE(numbers.x + numbers.width, text.x);
    EXPECT_LE(discs.x + discs.width, text.x);
    // The numbers and the discs stand beside their items: one above the other.
    EXPECT_LT(numbers.y + numbers.height, discs.y);
    EXPECT_GE(numbers.height, 32);
    EXPECT_GE(discs.height, 32);
    EXPECT_EQ(0, none.pixels) << "a list without markers shows one";
}

// One disc beside one item of 32-pixel text: the disc is a small round
// mark about as tall as it is wide (not a line-high ellipse), standing
// within the height of its item's letters ("disc" has no descenders, so
// their bottom is the baseline).
TEST_F(ListMarkersOnXvfb, DiscIsASmallMarkOnTheBaseline)
{
    const std::string page = std::string("<ul style='color:") + kUnorderedColour +
                             "; margin-left:40px; font-size:32px'><li><span style='color:" + kTextColour +
                             "'>disc</span></li></ul>";
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/disc.html", Xvfb_MarkedPage(page)));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/disc.html"));
    StartBrowser();
    const std::string shot = x_.folder + "/screen.png";
    PageArea area;
    ColourBox text, disc;
    bool seen = Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area) && FindColour(shot, area, kTextColour, &text) &&
               text.pixels > 0 && FindColour(shot, area, kUnorderedColour, &disc) && disc.pixels > 0;
    });
    ASSERT_TRUE(seen) << "text " << text.pixels << ", disc " << disc.pixels << " (screenshots in " << failed_folder()
                      << ")";
    EXPECT_GE(disc.width, 4);
    EXPECT_LE(disc.height, disc.width + 2) << "the disc is " << disc.width << " x " << disc.height;
    EXPECT_GE(disc.y, text.y);
    EXPECT_LE(disc.y + disc.height, text.y + text.height + 1);
    EXPECT_LE(disc.x + disc.width, text.x);
}

}  // namespace
