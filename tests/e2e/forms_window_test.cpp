// forms_window_test.cpp: form controls in the browser program on Xvfb. A
// page's check box and text field are drawn by their widgets in the window
// (the check box with its mark, the field with its frame round a fill of
// another colour), their boxes take room in the page, and a click on the
// check box clears and sets its mark again.
#include "e2e/browser_fixture.h"

#include <cstdio>
#include <string>

namespace {

// The page: each control alone in a band of known rows below the markers.
const int kBandHeight = 40;
const int kCheckBandTop = 16 + 24, kFieldBandTop = kCheckBandTop + kBandHeight + 24,
          kSelectBandTop = kFieldBandTop + kBandHeight + 24;
const int kBandLeft = 40;

const char kFormBody[] =
    "<form action=\"/go\">"
    "<div style=\"margin:24px 0 0 40px; height:40px\"><input type=checkbox name=c checked></div>"
    "<div style=\"margin:24px 0 0 40px; height:40px\"><input type=text name=t size=10></div>"
    "<div style=\"margin:24px 0 0 40px; height:40px\"><select name=s><option>First choice"
    "<option selected>Second choice</select></div>"
    "</form>";

using Bounds = PageArea;

class FormsWindowOnXvfb : public BrowserOnXvfb {
protected:
    // The number of dark pixels (under a quarter of full brightness) inside
    // the bounds less `inset` pixels on each side.
    static long DarkPixels(const std::string &png, const Bounds &b, int inset)
    {
        int status = -1;
        std::string out = CommandOutput(
            "convert " + ShellQuote(png) + " -crop " + std::to_string(b.width - 2 * inset) + "x" +
                std::to_string(b.height - 2 * inset) + "+" + std::to_string(b.x + inset) + "+" +
                std::to_string(b.y + inset) + " +repage -colorspace gray -threshold 25% -negate" +
                " -format '%[fx:round(mean*w*h)]' info: 2>/dev/null",
            &status);
        long dark = -1;
        return status == 0 && std::sscanf(out.c_str(), "%ld", &dark) == 1 ? dark : -1;
    }
    // One pixel's colour as ImageMagick names it.
    static std::string Pixel(const std::string &png, int x, int y)
    {
        return CommandOutput("convert " + ShellQuote(png) + " -format '%[pixel:p{" + std::to_string(x) + "," +
                             std::to_string(y) + "}]' info: 2>/dev/null");
    }

    // Starts the browser on the form page and waits until the controls
    // show; their bounds in *check, *field and *select, the last screenshot
    // in shot_.
    void ShowFormPage(PageArea *area, Bounds *check, Bounds *field, Bounds *select)
    {
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/form.html", Xvfb_MarkedPage(kFormBody)));
        SetPreference("StartPageURL", Nginx_Url(&nginx_, "/form.html"));
        StartBrowser();
        shot_ = x_.folder + "/form.png";
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot_) && Xvfb_PageArea(shot_, area) &&
                   Xvfb_ContentBounds(shot_, *area, kCheckBandTop, kBandHeight, check) &&
                   Xvfb_ContentBounds(shot_, *area, kFieldBandTop, kBandHeight, field) &&
                   Xvfb_ContentBounds(shot_, *area, kSelectBandTop, kBandHeight, select);
        })) << "the controls do not show (screenshots in " << failed_folder() << ")";
    }
    // Waits until the check box's mark is present or gone.
    bool WaitMark(const Bounds &check, bool present)
    {
        return Xvfb_Poll(kPageMs, [&] {
            if (!Xvfb_Screenshot(&x_, shot_))
                return false;
            long dark = DarkPixels(shot_, check, 3);
            return present ? dark > 0 : dark == 0;
        });
    }

    std::string shot_;
};

// The controls are drawn where their boxes are: each starts at its band's
// left edge, the check box is a small square with its mark inside, the
// field is wider than high with a frame of another colour than its inside,
// and the drop-down is as wide as its longest option's text and shows the
// selected one.
TEST_F(FormsWindowOnXvfb, ControlsAreDrawn)
{
    PageArea area;
    Bounds check, field, select;
    ShowFormPage(&area, &check, &field, &select);
    if (HasFatalFailure())
        return;
    EXPECT_NEAR(area.x + kBandLeft, check.x, 4);
    EXPECT_GE(check.width, 8);
    EXPECT_LE(check.width, 32);
    EXPECT_NEAR(check.width, check.height, 2) << "a check box is square";
    EXPECT_TRUE(WaitMark(check, true)) << "a checked box shows no mark";

    EXPECT_NEAR(area.x + kBandLeft, field.x, 4);
    EXPECT_GT(field.width, 2 * field.height) << "a text field of size 10 is wide";
    EXPECT_GE(field.height, 12);
    std::string frame = Pixel(shot_, field.x + field.width / 2, field.y);
    std::string inside = Pixel(shot_, field.x + field.width / 2, field.y + field.height / 2);
    EXPECT_NE(frame, inside) << "the field has no frame round its inside";
    EXPECT_EQ(frame, Pixel(shot_, field.x, field.y + field.height / 2)) << "left edge unlike the top edge";

    EXPECT_NEAR(area.x + kBandLeft, select.x, 4);
    EXPECT_GT(select.width, 3 * select.height) << "the drop-down is narrower than \"Second choice\"";
    EXPECT_GT(DarkPixels(shot_, select, 3), 20) << "the drop-down shows no text";
}

// A click on the check box clears its mark; another sets it again.
TEST_F(FormsWindowOnXvfb, ClickTogglesCheckBox)
{
    PageArea area;
    Bounds check, field, select;
    ShowFormPage(&area, &check, &field, &select);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(WaitMark(check, true)) << "a checked box shows no mark";
    const std::string click = "xdotool mousemove " + std::to_string(check.x + check.width / 2) + " " +
                              std::to_string(check.y + check.height / 2) + " click 1";
    ASSERT_EQ(0, Xvfb_Run(&x_, click));
    EXPECT_TRUE(WaitMark(check, false)) << "a click leaves the mark (screenshots in " << failed_folder() << ")";
    ASSERT_EQ(0, Xvfb_Run(&x_, click));
    EXPECT_TRUE(WaitMark(check, true)) << "a second click does not set the mark again";
}

}  // namespace
