// wml_actions_xvfb_test.cpp: a WML deck in the browser program on Xvfb
// (decks on, pages from nginx) shows its card's do actions after the card's
// content: the page area of the deck against the same browser's drawing of
// an HTML page written with the look WML gives the card and its actions
// (the oracle), and against that page without the actions (the labels
// are seen, not left out).
#include "e2e/wml_fixture.h"

namespace {

const char kDeck[] =
    "<?xml version=\"1.0\"?>\n<wml><template><do type=\"help\" name=\"help\" label=\"Helper\"><go href=\"#h\"/></do>"
    "</template><card id=\"c\" title=\"Deck\"><do type=\"accept\" label=\"Onward\"><go href=\"#n\"/></do>"
    "<p>Shown text</p></card><card id=\"n\"><p>next</p></card><card id=\"h\"><p>help</p></card></wml>\n";

// The card as HTML: the page margins on the body, paragraphs with 10 px
// margins, each action an inline block framed in grey with a blue label.
std::string CardPage(bool actions)
{
    return std::string("<!DOCTYPE html>\n<html><head><title>Deck</title><style>\n"
                       "html { background: #ffffff } body { margin: 8px; color: #000000 } p { margin: 10px 0 }\n"
                       ".do { display: inline-block; border: 1px solid #808080; padding: 1px 4px;"
                       " margin: 2px 4px 2px 0; white-space: nowrap; color: #0000ff }\n"
                       "</style></head><body><p>Shown text</p>") +
           (actions ? "<span class=do>Onward</span><span class=do>Helper</span>" : "") + "</body></html>\n";
}

class WmlActionsOnXvfb : public WmlOnXvfb {
protected:
    // Loads the address and waits until the page area, cropped to png,
    // has left what `before` shows and stops changing.
    void Show(const std::string &url, const PageArea &area, const std::string &png, const std::string &before)
    {
        TypeAddress(url);
        const std::string shot = x_.folder + "/screen.png", last = png + ".last.png";
        std::remove(last.c_str());
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            if (!Xvfb_Screenshot(&x_, shot) || !Crop(shot, area, png) || Xvfb_CompareAE(png, before, 0) == 0)
                return false;
            bool same = Xvfb_CompareAE(png, last, 0) == 0;
            std::rename(png.c_str(), last.c_str());
            return same;
        })) << url << " (screenshots in " << failed_folder() << ")";
        std::rename(last.c_str(), png.c_str());
    }
    static bool Crop(const std::string &shot, const PageArea &a, const std::string &png)
    {
        int status = -1;
        CommandOutput("convert " + ShellQuote(shot) + " -crop " + std::to_string(a.width) + "x" +
                          std::to_string(a.height) + "+" + std::to_string(a.x) + "+" + std::to_string(a.y) +
                          " +repage " + ShellQuote(png) + " 2>/dev/null",
                      &status);
        return status == 0;
    }
};

TEST_F(WmlActionsOnXvfb, TheCardsActionsAreDrawnAfterItsContent)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/marks.html", Xvfb_MarkedPage("")));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/card.html", CardPage(true)));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/bare.html", CardPage(false)));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/wml/deck.wml", kDeck));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/marks.html"));
    StartBrowser();
    // The page area, from the marked start page.
    const std::string shot = x_.folder + "/screen.png";
    PageArea area;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area); }))
        << "no marked page (screenshots in " << failed_folder() << ")";
    // The page map may still stand at the area's top right when a page
    // looks at rest; the card's content lies left of it.
    area.width -= kPageMapCorner;
    const std::string marks = x_.folder + "/marks.png", card = x_.folder + "/card.png",
                      bare = x_.folder + "/bare.png", deck = x_.folder + "/deck.png";
    ASSERT_TRUE(Crop(shot, area, marks));
    Show(Nginx_Url(&nginx_, "/card.html"), area, card, marks);
    Show(Nginx_Url(&nginx_, "/bare.html"), area, bare, card);
    Show(Nginx_Url(&nginx_, "/wml/deck.wml"), area, deck, bare);
    EXPECT_EQ(0, Xvfb_CompareAE(deck, card, kTextFuzzPercent))
        << "the deck's card against the HTML page (screenshots in " << failed_folder() << ")";
    EXPECT_GT(Xvfb_CompareAE(deck, bare, kTextFuzzPercent), 100) << "no actions drawn";
}

}  // namespace
