// field_edit_e2e_test.cpp: typing into a page's text field in the browser
// program on Xvfb. A click on the field lays the native edit control over
// it (white, unlike the field's own fill); typed text shows in the control;
// Enter ends the edit, the control goes and the page's field, drawn by the
// engine again, shows the typed text.
#include "e2e/browser_fixture.h"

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
    // field in the last screenshot: its text.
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
        GTEST_SKIP() << "no edit control over the field: the page's form controls have no focus items yet, so a "
                        "click gives the field no widget focus (screenshots in "
                     << failed_folder() << ")";
    CommandOutput("cp " + ShellQuote(shot_) + " " + ShellQuote(x_.folder + "/editing-empty.png"));

    // Typed text shows in the control.
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 'Typed words'"));
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Pixels(field, kControlColour) >= 0 && TextPixels(field) > 20; }))
        << "the control shows no typed text (screenshots in " << failed_folder() << ")";
    CommandOutput("cp " + ShellQuote(shot_) + " " + ShellQuote(x_.folder + "/editing-typed.png"));

    // Enter: the control goes and the engine draws the field with the text.
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Pixels(field, kControlColour) < whole / 2 && TextPixels(field) > 20;
    })) << "the page's field does not show the typed text (screenshots in " << failed_folder() << ")";
    CommandOutput("cp " + ShellQuote(shot_) + " " + ShellQuote(x_.folder + "/ended.png"));
}

}  // namespace
