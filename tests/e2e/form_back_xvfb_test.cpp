// form_back_xvfb_test.cpp: what a person typed and picked in a long form
// comes back when the browser program goes back to the page. A page of
// three hundred prefilled text fields and a drop-down of three hundred
// options takes text in a field at its top and one at its bottom and a
// pick of an option; an address typed leaves it and the Back button
// returns; the form then sends nginx every control's value, the typed and
// picked ones in their own controls and the others as the page gave them.
#include "e2e/browser_fixture.h"

#include <string>
#include <vector>

#include "support/net_host.h"

namespace {

// Marker bands: each control sits right under the band of its colour.
const char kTopMarker[] = "#c03060";
const char kSelectMarker[] = "#2060c0";
const char kFarMarker[] = "#20a040";
const char kButtonMarker[] = "#e08020";
const char kOtherPage[] = "#6040a0";   // the second page's band
const int kMarkerHeight = 8;
const int kFields = 300, kOptions = 300;
// Down presses in the open list: the option picked, counted from the first.
const int kPicked = 3;

std::string Band(const char *colour)
{
    return "<div style='margin:0 0 0 40px; width:200px; height:" + std::to_string(kMarkerHeight) +
           "px; background:" + colour + "'></div>";
}

std::string FormPage()
{
    std::string body = "<form action='/got.html' method=get>" + Band(kTopMarker) +
                       "<div style='margin:0 0 0 40px; height:40px'><input name=top size=16></div>" +
                       Band(kSelectMarker) + "<div style='margin:0 0 0 40px; height:40px'><select name=s>";
    for (int i = 0; i < kOptions; i++)
        body += "<option value=o" + std::to_string(i) + ">Option " + std::to_string(i);
    body += "</select></div>";
    for (int i = 0; i < kFields; i++)
        body += "<div style='margin:0 0 0 40px'><input name=f" + std::to_string(i) + " value=v" +
                std::to_string(i) + " size=10></div>";
    body += Band(kFarMarker) + "<div style='margin:0 0 0 40px; height:40px'><input name=far size=16></div>" +
            Band(kButtonMarker) +
            "<div style='margin:0 0 0 40px; height:40px'><input type=submit name=go value=Go></div></form>"
            "<p style='height:100px'></p>";
    return Xvfb_MarkedPage(body);
}

class FormBackOnXvfb : public BrowserOnXvfb {
protected:
    std::string shot() const { return x_.folder + "/screen.png"; }
    void Click(int x, int y)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
    }
    // Whether the band of `colour` shows in the page area (found on the
    // form's first screen: the page's mark is gone once it scrolls); its
    // bounds in *box.
    bool Shows(const char *colour, ColourBox *box)
    {
        return Xvfb_Screenshot(&x_, shot()) && FindColour(shot(), area_, colour, box) && box->pixels > 0;
    }
    // A click on the page's blank right part: it leaves any field's edit
    // and gives the page the keyboard.
    void ClickBlank()
    {
        Click(area_.x + area_.width - 30, area_.y + area_.height / 2);
        WaitSettled();
    }
    // Scrolls to the page's end until both bottom bands show.
    void ScrollToEnd(ColourBox *far, ColourBox *button)
    {
        ClickBlank();
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            if (Shows(kFarMarker, far) && Shows(kButtonMarker, button))
                return true;
            Xvfb_Run(&x_, "xdotool key End");
            return false;
        })) << "the page's end does not show (screenshots in " << failed_folder() << ")";
        WaitSettled();
        ASSERT_TRUE(Shows(kFarMarker, far) && Shows(kButtonMarker, button));
    }
    // Clicks into the field under `band` and types `text`, then leaves it.
    void TypeInto(const ColourBox &band, const std::string &text)
    {
        Click(area_.x + band.x + 12, area_.y + band.y + band.height + 12);
        WaitSettled();
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 " + ShellQuote(text)));
        ClickBlank();
    }
    // The fields of the first request for /got.html nginx logged; empty
    // while there is none.
    std::vector<std::string> Submitted()
    {
        for (const NginxRequest &r : Nginx_Log(&nginx_))
            if (r.uri.rfind("/got.html", 0) == 0)
                return QueryFields(r.uri);
        return {};
    }
    PageArea area_;
};

TEST_F(FormBackOnXvfb, TypedTextAndAPickedOptionComeBackInTheirControls)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/form.html", FormPage()));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/other.html", Xvfb_MarkedPage(Band(kOtherPage))));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/got.html", Xvfb_MarkedPage("<p>got</p>")));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/form.html"));
    StartBrowser();
    ASSERT_FALSE(HasFailure());
    ColourBox top, select, far, button, other;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot()) && Xvfb_PageArea(shot(), &area_) && Shows(kTopMarker, &top) &&
               Shows(kSelectMarker, &select);
    }))
        << "the form does not show (screenshots in " << failed_folder() << ")";
    WaitSettled();

    ASSERT_NO_FATAL_FAILURE(TypeInto(top, "north words"));
    // The drop-down's list opens at a click; Down moves through it and
    // Return picks.
    Click(area_.x + select.x + 12, area_.y + select.y + select.height + 10);
    WaitSettled();
    std::string keys;
    for (int i = 0; i < kPicked; i++)
        keys += " Down";
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key --delay 80" + keys + " Return"));
    WaitSettled();
    ASSERT_NO_FATAL_FAILURE(ScrollToEnd(&far, &button));
    ASSERT_NO_FATAL_FAILURE(TypeInto(far, "south words"));

    TypeAddress(Nginx_Url(&nginx_, "/other.html"));
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Shows(kOtherPage, &other); }))
        << "the other page does not show (screenshots in " << failed_folder() << ")";
    ClickBarButton(0);
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Shows(kTopMarker, &top) || Shows(kFarMarker, &far) || Shows(kButtonMarker, &button);
    })) << "Back does not show the form (screenshots in " << failed_folder() << ")";
    WaitSettled();
    ASSERT_NO_FATAL_FAILURE(ScrollToEnd(&far, &button));
    Click(area_.x + button.x + 8, area_.y + button.y + button.height + 8);
    std::vector<std::string> sent;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return !(sent = Submitted()).empty(); }))
        << "the form was not sent (screenshots in " << failed_folder() << ")";

    std::vector<std::string> expected = {"top=north words", "s=o" + std::to_string(kPicked)};
    for (int i = 0; i < kFields; i++)
        expected.push_back("f" + std::to_string(i) + "=v" + std::to_string(i));
    expected.push_back("far=south words");
    expected.push_back("go=Go");
    EXPECT_EQ(expected, sent);
}

}  // namespace
