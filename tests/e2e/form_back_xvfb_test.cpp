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
// Rows of the band each control stands in, and the field's margin beside
// its marker band's left edge.
const int kFieldBand = 40;
const int kFieldMargin = 4;
// The frame of the native editor over a field while it is being edited
// (the page's field has a grey one), and the least of its pixels that
// shows it: well under a third of a 16-character field's outline.
const char kEditorFrame[] = "#26709e";
const long kEditorFramePixels = 100;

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
    void ClickBlank() { Click(area_.x + area_.width - 30, area_.y + area_.height / 2); }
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
    // The screen rectangle of the field right under `band`.
    PageArea FieldUnder(const ColourBox &band) const
    {
        PageArea field;
        field.x = area_.x + band.x - kFieldMargin;
        field.y = area_.y + band.y + band.height;
        field.width = band.width + 2 * kFieldMargin;
        field.height = kFieldBand;
        return field;
    }
    // Pixels of the native editor's frame in `field` of a new screenshot;
    // -1 when none could be taken.
    long EditorFrame(const PageArea &field)
    {
        ColourBox box;
        return Xvfb_Screenshot(&x_, shot()) && FindColour(shot(), field, kEditorFrame, &box) ? box.pixels : -1;
    }
    // Clicks into the field under `band` until its editor shows (a click
    // taken before the page listens opens nothing), types `text`, then
    // leaves the field and waits until its editor is gone.
    void TypeInto(const ColourBox &band, const std::string &text)
    {
        const int kRetryMs = 15000;
        const PageArea field = FieldUnder(band);
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            if (Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(area_.x + band.x + 12) + " " +
                                  std::to_string(area_.y + band.y + band.height + 12) + " click 1") != 0)
                return false;
            return Xvfb_Poll(kRetryMs, [&] { return EditorFrame(field) >= kEditorFramePixels; });
        })) << "no editor opens over the field (screenshots in " << failed_folder() << ")";
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 " + ShellQuote(text)));
        ClickBlank();
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return EditorFrame(field) == 0; }))
            << "the editor stays (screenshots in " << failed_folder() << ")";
        WaitSettled();
    }
    // Writes the rectangle `r` of the screenshot `png` to `out`.
    static bool Crop(const std::string &png, const PageArea &r, const std::string &out)
    {
        int status = -1;
        CommandOutput("convert " + ShellQuote(png) + " -crop " + std::to_string(r.width) + "x" +
                          std::to_string(r.height) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y) +
                          " +repage " + ShellQuote(out) + " 2>/dev/null",
                      &status);
        return status == 0;
    }
    // Keeps the rectangle `r` of a new screenshot in `out`.
    bool Snap(const PageArea &r, const std::string &out) { return Xvfb_Screenshot(&x_, shot()) && Crop(shot(), r, out); }
    // Sends `command` (an xdotool command), then waits until the
    // rectangle `r` no longer looks as it did before.
    void RunUntilChanged(const std::string &command, const PageArea &r)
    {
        const std::string before = x_.folder + "/before.png", now = x_.folder + "/now.png";
        ASSERT_TRUE(Snap(r, before));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool " + command));
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Snap(r, now) && Xvfb_CompareAE(before, now, 0) > 0; }))
            << "no change after " << command << " (screenshots in " << failed_folder() << ")";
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
    // The drop-down's list opens at a click over the fields below it;
    // each Down moves its cursor a row and Return picks and closes it.
    // Every key waits for the change the one before it makes.
    PageArea below;
    below.x = area_.x;
    below.y = area_.y + select.y + select.height + kFieldBand;
    below.width = area_.width;
    below.height = area_.y + area_.height - below.y;
    const std::string closed = x_.folder + "/closed.png", now = x_.folder + "/now.png";
    ASSERT_TRUE(Snap(below, closed));
    ASSERT_NO_FATAL_FAILURE(RunUntilChanged("mousemove " + std::to_string(area_.x + select.x + 12) + " " +
                                                std::to_string(area_.y + select.y + select.height + 10) + " click 1",
                                            below));
    WaitSettled();
    for (int i = 0; i < kPicked; i++) {
        ASSERT_NO_FATAL_FAILURE(RunUntilChanged("key Down", below));
        WaitSettled();
    }
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Snap(below, now) && Xvfb_CompareAE(closed, now, 0) == 0; }))
        << "the list stays open (screenshots in " << failed_folder() << ")";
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
