// wml_references_xvfb_test.cpp: variable references of WML decks in the
// browser program on Xvfb (WML on). Decks are read leniently: a dollar
// sign that starts no reference is text, so a card that holds one shows
// no error box and its link runs its task; the next card's title shows the
// variable the link's go set.
#include "e2e/wml_fixture.h"

#include <string>

namespace {

const char kLinkBlue[] = "#0000ff";

const char kPrices[] =
    "<?xml version=\"1.0\"?>\n<wml><card id=\"p\" title=\"Prices\"><p>cost 5 $ each</p><p>"
    "<anchor>next<go href=\"#n\"><setvar name=\"x\" value=\"5\"/></go></anchor></p></card>"
    "<card id=\"n\" title=\"[$(x)] at 5 $\"><p>next</p></card></wml>\n";

class WmlReferencesOnXvfb : public WmlOnXvfb {
protected:
    void SetUp() override
    {
        WmlOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/wml/prices.wml", kPrices));
    }
};

TEST_F(WmlReferencesOnXvfb, StrayDollarSignsAreText)
{
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/wml/prices.wml"));
    StartBrowser();
    std::string seen;
    ASSERT_TRUE(TitleBecomes("Prices", &seen)) << seen;
    const std::string shot = x_.folder + "/screen.png";
    PageArea screen;
    screen.width = 480;
    screen.height = 640;
    ColourBox link;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && FindColour(shot, screen, kLinkBlue, &link) && link.pixels > 0;
    })) << "no link drawn (screenshots in " << failed_folder() << ")";
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(link.x + link.width / 2) + " " +
                                   std::to_string(link.y + link.height / 2) + " click 1"));
    EXPECT_TRUE(TitleBecomes("[5] at 5 $", &seen)) << seen << " (screenshots in " << failed_folder() << ")";
    EXPECT_TRUE(Dialogs().empty()) << "an error box showed (screenshots in " << failed_folder() << ")";
}

}  // namespace
