// mng_plugin_xvfb_test.cpp: the built-in MNG plug-in in the browser
// program on Xvfb. With the plug-in switched on in the registry store, a
// page served by nginx embeds an MNG made with ImageMagick; the browser
// asks before it starts the plug-in, and nothing of the animation shows
// until the answer is yes; then the frame is drawn at the embed's box,
// scaled to it, over its background colour.
#include "e2e/browser_fixture.h"

#include <string>

namespace {

const char kMngTypes[] = "location ~ \\.mng$ { types { } default_type video/x-mng; }\n";
const char kQuestionCaption[] = "Plug-in";
// The page map may stand below the right marker's top rows while a page
// loads.
const int kMarkerRows = 4;

// The MNG: 16 x 12 transparent pixels with two opaque rectangles; the
// embed scales it by kScale and fills the rest with kBackground.
const char kBlue[] = "#3366cc", kOrange[] = "#ff8800", kBackground[] = "#20e040";
const int kScale = 10;
const int kLeft = 30, kTop = 20;   // the embed's place in the page area
struct Rect {
    const char *colour;
    int x, y, width, height;   // in the MNG's pixels
};
const Rect kRects[] = {
    {kBlue, 2, 2, 8, 6},
    {kOrange, 10, 8, 6, 4},
};

class MngOnXvfb : public BrowserOnXvfb {
protected:
    MngOnXvfb() : BrowserOnXvfb(kMngTypes) {}
    void SwitchOnPlugin(const char *name)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\Plugins", &key));
        ASSERT_EQ(ERROR_SUCCESS, RegSetDword(key, name, 1));
        RegCloseKey(key);
        Registry_Close();
    }
    // Makes anim.mng with ImageMagick's `convert` and its arguments, serves
    // a page embedding it at (kLeft, kTop), scaled by kScale, with the
    // plug-in switched on, and starts the browser on it.
    void OpenMngPage(const std::string &convert, const std::string &embed_attributes)
    {
        int status = -1;
        const std::string output = CommandOutput(convert + " " + ShellQuote(nginx_.root + "/anim.mng") + " 2>&1", &status);
        ASSERT_EQ(0, status) << output;
        const std::string body = "<div style='margin:0; padding:" + std::to_string(kTop) + "px 0 0 " +
                                 std::to_string(kLeft) + "px'><embed src='/anim.mng' type='video/x-mng' width=" +
                                 std::to_string(16 * kScale) + " height=" + std::to_string(12 * kScale) +
                                 embed_attributes + "></div>";
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/mng.html", Xvfb_MarkedPage(body)));
        SwitchOnPlugin("MNG plugin");
        SetPreference("StartPageURL", Nginx_Url(&nginx_, "/mng.html"));
        StartBrowser();
    }
};

TEST_F(MngOnXvfb, AnsweredYesTheAnimationIsDrawnAtItsBox)
{
    ASSERT_NO_FATAL_FAILURE(OpenMngPage("convert -size 16x12 xc:none -fill '" + std::string(kBlue) +
                                            "' -draw 'rectangle 2,2 9,7' -fill '" + kOrange +
                                            "' -draw 'rectangle 10,8 15,11'",
                                        std::string(" bgcolor='") + kBackground + "'"));

    // The question, while nothing of the animation shows.
    const std::string question = WaitDialog();
    ASSERT_FALSE(question.empty());
    EXPECT_EQ(kQuestionCaption, WindowName(question));
    const std::string shot = x_.folder + "/screen.png";
    PageArea area;
    ColourBox box;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area, std::string(), kMarkerRows); }))
        << "no page shown (screenshots in " << failed_folder() << ")";
    for (const char *colour : {kBlue, kOrange, kBackground}) {
        ASSERT_TRUE(FindColour(shot, area, colour, &box));
        EXPECT_EQ(0, box.pixels) << colour << " shows before the answer";
    }
    Answer(question, {"key Return"});

    // Yes: the background fills the embed's box, where the page puts it
    // (below the markers), and the frame stands in it, scaled.
    const int kMarkerHeight = 16;   // the marked page's first row
    ColourBox background;
    auto drawn = [&](const Rect &r) {
        return FindColour(shot, area, r.colour, &box) && box.pixels == (long)r.width * r.height * kScale * kScale &&
               box.x == background.x + r.x * kScale && box.y == background.y + r.y * kScale &&
               box.width == r.width * kScale && box.height == r.height * kScale;
    };
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area, std::string(), kMarkerRows) &&
               FindColour(shot, area, kBackground, &background) && drawn(kRects[0]) && drawn(kRects[1]);
    })) << "the frame is not drawn at the box: last " << box.pixels << " pixels at " << box.x << "," << box.y << " "
        << box.width << "x" << box.height << " (screenshots in " << failed_folder() << ")";
    long frame = 0;
    for (const Rect &r : kRects)
        frame += (long)r.width * r.height;
    EXPECT_EQ((16 * 12 - frame) * kScale * kScale, background.pixels);
    EXPECT_EQ(kLeft, background.x);
    EXPECT_EQ(kMarkerHeight + kTop, background.y);
    EXPECT_EQ(16 * kScale, background.width);
    EXPECT_EQ(12 * kScale, background.height);
}

// An animation goes on by itself: each new frame the plug-in asks to
// show is drawn, with nothing else on the page repainting it, and the
// loop starts again (the file loops without end).
TEST_F(MngOnXvfb, TheAnimationsNextFrameIsDrawnAndItLoops)
{
    const std::string first = x_.folder + "/first.png", second = x_.folder + "/second.png";
    ASSERT_NO_FATAL_FAILURE(OpenMngPage("convert -size 16x12 xc:'" + std::string(kBlue) + "' " + ShellQuote(first) +
                                            " && convert -size 16x12 xc:'" + kOrange + "' " + ShellQuote(second) +
                                            " && convert -delay 50 " + ShellQuote(first) + " " + ShellQuote(second),
                                        ""));
    const std::string question = WaitDialog();
    ASSERT_FALSE(question.empty());
    Answer(question, {"key Return"});

    // Each frame in turn fills the whole box once its time comes (a
    // frame is shown for half a second or a second, so a screenshot may
    // miss one pass of it, never all).
    const std::string shot = x_.folder + "/screen.png";
    PageArea area;
    ColourBox box;
    const long whole = 16L * 12 * kScale * kScale;
    for (const char *colour : {kOrange, kBlue, kOrange}) {
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area, std::string(), kMarkerRows) &&
                   FindColour(shot, area, colour, &box) && box.pixels == whole;
        })) << colour << " is not drawn: last " << box.pixels << " pixels (screenshots in " << failed_folder() << ")";
    }
}

}  // namespace
