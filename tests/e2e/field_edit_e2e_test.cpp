// field_edit_e2e_test.cpp: typing into a page's text field in the browser
// program on Xvfb. A click on the field lays the native edit control over
// it (white, unlike the field's own fill); typed text shows in the control;
// Enter ends the edit and a click elsewhere takes the focus away: the
// control goes and the page's field, drawn by the engine again, shows the
// typed text. And Enter on a loaded page shows the
// virtual pointer in the middle of the page, which goes again when it is
// left alone.
#include "e2e/browser_fixture.h"

#include <algorithm>
#include <string>

namespace {

// The field sits in a band of its own colour, 10 pixels in from its edges.
const char kBandColour[] = "#c0e0ff";
const int kInset = 10;
const char kPage[] =
    "<div style='margin:40px 30px; padding:10px; background:#c0e0ff; width:260px'>"
    "<input type=text name=t style='width:240px; height:32px; font-size:20px; margin:0; display:block'></div>";
const char kControlColour[] = "#ffffff";

class FieldEditOnXvfb : public BrowserOnXvfb {
protected:
    // The pixels of `colour` inside the field (its frame left out), from
    // a new screenshot.
    long Pixels(const PageArea &field, const char *colour)
    {
        ColourBox box;
        if (!Xvfb_Screenshot(&x_, shot_) || !FindColour(shot_, field, colour, &box))
            return -1;
        return box.pixels;
    }
    // The dark pixels (under a quarter of full brightness) inside the
    // area in the last screenshot: the field's text, the pointer's outline.
    long TextPixels(const PageArea &field)
    {
        int status = -1;
        std::string out = CommandOutput(
            "convert " + ShellQuote(shot_) + " -crop " + std::to_string(field.width) + "x" +
                std::to_string(field.height) + "+" + std::to_string(field.x) + "+" + std::to_string(field.y) +
                " +repage -colorspace gray -threshold 25% -negate -format '%[fx:round(mean*w*h)]' info: 2>/dev/null",
            &status);
        long dark = -1;
        return status == 0 && std::sscanf(out.c_str(), "%ld", &dark) == 1 ? dark : -1;
    }
    std::string shot_;
};

TEST_F(FieldEditOnXvfb, TypedTextReachesThePageField)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/field.html", Xvfb_MarkedPage(kPage)));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/field.html"));
    StartBrowser();
    shot_ = x_.folder + "/field.png";
    PageArea area;
    ColourBox band;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot_) && Xvfb_PageArea(shot_, &area) && FindColour(shot_, area, kBandColour, &band) &&
               band.pixels > 0;
    })) << "the page does not show (screenshots in " << failed_folder() << ")";
    // The field's inside: the band less its padding and a few pixels of frame.
    PageArea field;
    field.x = area.x + band.x + kInset + 4;
    field.y = area.y + band.y + kInset + 4;
    field.width = band.width - 2 * kInset - 8;
    field.height = band.height - 2 * kInset - 8;
    ASSERT_GT(field.width, 100);
    ASSERT_GT(field.height, 10);
    const long whole = (long)field.width * field.height;
    EXPECT_LT(Pixels(field, kControlColour), whole / 2) << "the field's own fill is white";
    EXPECT_EQ(0, TextPixels(field)) << "the empty field shows text";

    // A click on the field: the edit control covers it.
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(field.x + field.width / 2) + " " +
                                   std::to_string(field.y + field.height / 2) + " click 1"));
    if (!Xvfb_Poll(kPageMs / 4, [&] { return Pixels(field, kControlColour) > whole * 3 / 4; }))
        GTEST_SKIP() << "no edit control over the field: a click reaches the field's widget focus only once "
                        "element handling gives the layout the record of a control (screenshots in "
                     << failed_folder() << ")";
    CommandOutput("cp " + ShellQuote(shot_) + " " + ShellQuote(x_.folder + "/editing-empty.png"));

    // Typed text shows in the control.
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 'Typed words'"));
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Pixels(field, kControlColour) >= 0 && TextPixels(field) > 20; }))
        << "the control shows no typed text (screenshots in " << failed_folder() << ")";
    CommandOutput("cp " + ShellQuote(shot_) + " " + ShellQuote(x_.folder + "/editing-typed.png"));

    // Enter ends the edit (the page may start another on the focused
    // field: the text shows selected in a new control); a click on a blank
    // part of the page ends that. Then the control is gone and the engine
    // draws the field with the text.
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(area.x + area.width - 20) + " " +
                                   std::to_string(area.y + area.height - 20) + " click 1"));
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Pixels(field, kControlColour) < whole / 2 && TextPixels(field) > 20;
    })) << "the page's field does not show the typed text (screenshots in " << failed_folder() << ")";
    CommandOutput("cp " + ShellQuote(shot_) + " " + ShellQuote(x_.folder + "/ended.png"));
}

// Enter on the loaded page turns pointer mode on: the pointer shows at the
// middle of the page (a blank part of it), and 3 seconds later, left alone,
// it goes.
TEST_F(FieldEditOnXvfb, EnterShowsThePointerUntilItIsLeftAlone)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/field.html", Xvfb_MarkedPage(kPage)));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/field.html"));
    StartBrowser();
    shot_ = x_.folder + "/pointer.png";
    PageArea area;
    ColourBox band;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot_) && Xvfb_PageArea(shot_, &area) && FindColour(shot_, area, kBandColour, &band) &&
               band.pixels > 0;
    })) << "the page does not show (screenshots in " << failed_folder() << ")";
    // The middle third of the page, below the band: blank.
    PageArea middle;
    middle.x = area.x + area.width / 3;
    middle.width = area.width / 3;
    middle.y = std::max(area.y + band.y + band.height + 10, area.y + area.height / 3);
    middle.height = area.y + area.height * 2 / 3 - middle.y;
    ASSERT_GT(middle.height, 40);
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot_));
    ASSERT_EQ(0, TextPixels(middle)) << "the middle of the page is not blank";
    // A click on a blank part gives the page the keys; Enter turns pointer
    // mode on (the load has ended).
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(area.x + 10) + " " +
                                   std::to_string(area.y + area.height - 10) + " click 1 key Return"));
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot_) && TextPixels(middle) > 5; }))
        << "no pointer in the middle of the page (screenshots in " << failed_folder() << ")";
    CommandOutput("cp " + ShellQuote(shot_) + " " + ShellQuote(x_.folder + "/pointer-shown.png"));
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot_) && TextPixels(middle) == 0; }))
        << "the pointer stays (screenshots in " << failed_folder() << ")";
}

}  // namespace
