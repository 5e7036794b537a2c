// timers_e2e_test.cpp: what the page view's timers do in the browser
// program on Xvfb, as a person sees it: a marquee's content moves across
// its box, and blinking text goes away and comes back.
#include "e2e/browser_fixture.h"

#include <set>
#include <string>

namespace {

// A block of this colour rides in the marquee; blinking text of the other.
const char kRiderColour[] = "#c03060";
const char kBlinkColour[] = "#2080d0";

const char kPage[] =
    "<div style='margin:20px'><marquee style='width:300px;height:40px;background:#ffffff'>"
    "<span style='display:inline-block;width:40px;height:20px;background:#c03060'></span></marquee></div>"
    "<p style='margin:20px;font-size:40px;color:#2080d0'><blink>WWWW</blink></p>";

class TimersOnXvfb : public BrowserOnXvfb {};

TEST_F(TimersOnXvfb, MarqueeMovesAndTextBlinks)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/timers.html", Xvfb_MarkedPage(kPage)));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/timers.html"));
    StartBrowser();
    const std::string shot = x_.folder + "/screen.png";
    PageArea area;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area); }))
        << "the page does not show";
    // The rider is seen at three places, and the text both shown and hidden.
    std::set<int> rider_places;
    bool text_shown = false, text_hidden = false;
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
        ColourBox rider, text;
        if (!Xvfb_Screenshot(&x_, shot) || !FindColour(shot, area, kRiderColour, &rider) ||
            !FindColour(shot, area, kBlinkColour, &text))
            return false;
        if (rider.pixels > 0)
            rider_places.insert(rider.x);
        if (text.pixels > 100)
            text_shown = true;
        else if (text.pixels == 0)
            text_hidden = true;
        return rider_places.size() >= 3 && text_shown && text_hidden;
    })) << rider_places.size() << " places of the marquee's content, text shown " << text_shown << ", hidden "
        << text_hidden << " (screenshots in " << failed_folder() << ")";
}

}  // namespace
