// fragment_scroll_xvfb_test.cpp: a page's fragment in the browser program
// on Xvfb: a click on a same-page link <a href="#b"> scrolls the tall page
// to the <a name="b"> further down.
//
// The pages are bands of colours that nothing else on the screen has: a
// short page with one band at its top tells where the page area begins,
// and each band's place on the screen tells where the tall page stands.
#include "e2e/browser_fixture.h"

#include <functional>
#include <string>

namespace {

const char kTopColour[] = "#3060c0";      // the tall page's top band, with the link in it
const char kTargetColour[] = "#c02020";   // the element with id "target"
const char kNamedColour[] = "#30b0b0";    // the band that holds <a name="b">
const char kShortColour[] = "#a020c0";    // the short page's band
const int kBandHeight = 60;
// Room between the bands and below the last: each band lies below the
// first screen, and each can come to the page area's top.
const int kGapHeight = 1400;

std::string Band(const std::string &colour, const std::string &attributes = std::string(),
                 const std::string &content = std::string())
{
    return "<div " + attributes + " style=\"height:" + std::to_string(kBandHeight) + "px; background:" + colour +
           "\">" + content + "</div>";
}

std::string Gap() { return "<div style=\"height:" + std::to_string(kGapHeight) + "px\"></div>"; }

std::string TallPage()
{
    return std::string("<html><head><title>tall page</title></head><body style=\"margin:0; background:#ffffff\">") +
           Band(kTopColour, "", "<a href=\"#b\" style=\"display:block; height:100%; color:#ffffff\">to b</a>") + Gap() +
           Band(kTargetColour, "id=\"target\"") + Gap() + Band(kNamedColour, "", "<a name=\"b\"></a>") + Gap() +
           "</body></html>";
}

std::string ShortPage()
{
    return std::string("<html><head><title>short page</title></head><body style=\"margin:0; background:#ffffff\">") +
           Band(kShortColour) + "</body></html>";
}

class FragmentScrollOnXvfb : public BrowserOnXvfb {
protected:
    void SetUp() override
    {
        BrowserOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/tall.html", TallPage()));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/short.html", ShortPage()));
    }
    // Where a colour stands on the screen now; pixels 0 when it is not shown.
    ColourBox Find(const std::string &colour)
    {
        PageArea whole;
        whole.width = 480;
        whole.height = 640;
        ColourBox box;
        const std::string shot = x_.folder + "/screen.png";
        if (!Xvfb_Screenshot(&x_, shot) || !FindColour(shot, whole, colour, &box))
            box = ColourBox();
        return box;
    }
    // Waits until the colour's whole band shows; gives its box.
    bool WaitBand(const std::string &colour, ColourBox *seen)
    {
        return Xvfb_Poll(kPageMs, [&] { return (*seen = Find(colour)).height == kBandHeight; });
    }
    // Starts the browser on the short page: the top of its band is the top
    // of the page area.
    void StartOnShortPage(int *page_top)
    {
        SetPreference("StartPageURL", Nginx_Url(&nginx_, "/short.html"));
        StartBrowser();
        ColourBox band;
        ASSERT_TRUE(WaitBand(kShortColour, &band)) << "no short page (screenshots in " << failed_folder() << ")";
        *page_top = band.y;
    }
};

// A click on <a href="#b"> at the page's top scrolls the page until the
// band holding <a name="b"> stands at the top of the page area.
TEST_F(FragmentScrollOnXvfb, SamePageLinkScrollsToTheNamedAnchor)
{
    int page_top = -1;
    ASSERT_NO_FATAL_FAILURE(StartOnShortPage(&page_top));
    TypeAddress(Nginx_Url(&nginx_, "/tall.html"));
    ColourBox top;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return (top = Find(kTopColour)).y == page_top && top.height > 0; }))
        << "the tall page does not show at its top (screenshots in " << failed_folder() << ")";
    ASSERT_NO_FATAL_FAILURE(WaitSettled());
    EXPECT_EQ(0, Find(kNamedColour).pixels) << "the named band shows before the click";
    // The link fills the top band; its text is white, so the band's box
    // still spans the link.
    top = Find(kTopColour);
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(top.x + top.width - 20) + " " +
                                   std::to_string(top.y + top.height / 2) + " click 1"));
    ColourBox named;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return (named = Find(kNamedColour)).y == page_top && named.pixels > 0; }))
        << "the named band stands at " << named.y << " (" << named.pixels << " pixels), the page area's top at "
        << page_top << " (screenshots in " << failed_folder() << ")";
    ASSERT_NO_FATAL_FAILURE(WaitSettled());
    named = Find(kNamedColour);
    EXPECT_EQ(page_top, named.y);
    EXPECT_EQ(kBandHeight, named.height);
    EXPECT_EQ(0, Find(kTopColour).pixels) << "the page's top still shows";
    EXPECT_EQ(0, Find(kTargetColour).pixels) << "the page stopped at the target between";
}

// Started on /tall.html#target, the browser shows the tall page with the
// target's band at the top of the page area (where the short page, loaded
// next, shows its band); the top band is scrolled out of view.
TEST_F(FragmentScrollOnXvfb, PageLoadedWithFragmentShowsItsTargetAtTheTop)
{
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/tall.html#target"));
    StartBrowser();
    ColourBox target;
    ASSERT_TRUE(WaitBand(kTargetColour, &target))
        << "the target's band does not show whole (screenshots in " << failed_folder() << ")";
    ASSERT_NO_FATAL_FAILURE(WaitSettled());
    target = Find(kTargetColour);
    EXPECT_EQ(kBandHeight, target.height);
    EXPECT_EQ(0, Find(kTopColour).pixels) << "the page's top still shows";
    TypeAddress(Nginx_Url(&nginx_, "/short.html"));
    ColourBox band;
    ASSERT_TRUE(WaitBand(kShortColour, &band)) << "no short page (screenshots in " << failed_folder() << ")";
    EXPECT_EQ(band.y, target.y) << "the target's band stood below the page area's top";
}

}   // namespace
