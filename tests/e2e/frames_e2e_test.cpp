// frames_e2e_test.cpp: framesets in the browser program on Xvfb. A frameset
// with a nested frameset shows its three frames' pages where the grids
// put them: the top frame across the whole width in the first row, the
// nested frameset's two frames side by side in the second, each showing
// its page's text.
#include "e2e/browser_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Frame backgrounds, and the colour of every frame's text.
const char kTopColour[] = "#3060c0", kLeftColour[] = "#c03030", kRightColour[] = "#20a040", kTextColour[] = "#ffff00";

// A frame's page: its background colour and a line of large bold text.
std::string frame_page(const char *colour, const char *text)
{
    return std::string("<html><body style=\"margin:0; background:") + colour +
           "\"><p style=\"margin:8px; font:bold 40px sans-serif; color:" + kTextColour + "\">" + text +
           "</p></body></html>";
}

class FramesOnXvfb : public BrowserOnXvfb {
protected:
    // Waits until the screenshot shows the first colour over at least
    // `pixels` pixels of the screen and each other one as much at or below
    // the first one's top (the browser's own controls above the page use
    // colours of their own); their bounds in boxes.
    bool WaitColours(const std::vector<const char *> &colours, long pixels, std::vector<ColourBox> *boxes)
    {
        const std::string shot = x_.folder + "/frames.png";
        return Xvfb_Poll(kPageMs, [&] {
            if (!Xvfb_Screenshot(&x_, shot))
                return false;
            boxes->assign(colours.size(), ColourBox());
            PageArea area;
            area.width = 480;
            area.height = 640;
            for (size_t i = 0; i < colours.size(); i++) {
                ColourBox &b = (*boxes)[i];
                if (!FindColour(shot, area, colours[i], &b) || b.pixels < pixels)
                    return false;
                b.x += area.x;
                b.y += area.y;
                if (i == 0) {
                    area.y = b.y;
                    area.height = 640 - b.y;
                }
            }
            return true;
        });
    }
    // Starts the browser on the served page at path.
    void Open(const std::string &path)
    {
        SetPreference("StartPageURL", Nginx_Url(&nginx_, path));
        StartBrowser();
    }
    // The text colour's pixels inside a frame's box of the last screenshot.
    long TextPixels(const ColourBox &frame)
    {
        PageArea inside;
        inside.x = frame.x;
        inside.y = frame.y;
        inside.width = frame.width;
        inside.height = frame.height;
        ColourBox text;
        return FindColour(x_.folder + "/frames.png", inside, kTextColour, &text) ? text.pixels : -1;
    }
};

// rows="30%,*", the second row a frameset of cols="40%,*": the top frame
// spans both columns above the two others, the left one left of the right
// one, sharing their rows; their widths follow 40% and the rest, and each
// shows its text.
TEST_F(FramesOnXvfb, NestedFramesetShowsEachFrameAtItsCell)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/top.html", frame_page(kTopColour, "TOP")));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/left.html", frame_page(kLeftColour, "LEFT")));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/right.html", frame_page(kRightColour, "RIGHT")));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/nested.html",
                                "<html><head><title>nested</title></head><frameset rows=\"30%,*\" border=4>"
                                "<frame src=\"/top.html\" scrolling=no>"
                                "<frameset cols=\"40%,*\"><frame src=\"/left.html\" scrolling=no>"
                                "<frame src=\"/right.html\" scrolling=no></frameset></frameset></html>"));
    Open("/nested.html");
    std::vector<ColourBox> b;
    ASSERT_TRUE(WaitColours({kTopColour, kLeftColour, kRightColour}, 60 * 60, &b))
        << "the three frames' pages do not all show";
    const ColourBox &top = b[0], &left = b[1], &right = b[2];
    // The first row across the width, above the second.
    EXPECT_GT(top.width, left.width + right.width - 16);
    EXPECT_LE(top.y + top.height, left.y + 2);
    EXPECT_LE(top.y + top.height, right.y + 2);
    EXPECT_NEAR(left.y, right.y, 2);
    EXPECT_NEAR(left.height, right.height, 2);
    // The second row's columns: 40% and the rest, side by side.
    EXPECT_LE(left.x + left.width, right.x + 2);
    const double whole = left.width + right.width;
    EXPECT_NEAR(0.4, left.width / whole, 0.03) << left.width << " and " << right.width;
    // The rows: 30% and the rest.
    const double tall = top.height + left.height;
    EXPECT_NEAR(0.3, top.height / tall, 0.03) << top.height << " and " << left.height;
    // Each frame shows its page's text.
    for (const ColourBox *f : {&top, &left, &right})
        EXPECT_GT(TextPixels(*f), 100) << "no text in the frame at " << f->x << "," << f->y;
}

// An IFRAME whose page holds a form: the frame's text field is drawn by
// its widget inside the iframe's box, below and right of the padding the
// frame's page gives it.
TEST_F(FramesOnXvfb, IframeFormIsDrawnInTheIframe)
{
    const char kOuterColour[] = "#f0e0a0", kInnerColour[] = "#a0c0e0";
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/form.html",
                                std::string("<html><body style=\"margin:0; background:") + kInnerColour +
                                    "\"><form><div style=\"padding:30px 20px\"><input type=text name=q size=12>"
                                    "</div></form></body></html>"));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/outer.html",
                                std::string("<html><head><title>outer</title></head><body style=\"margin:0; "
                                            "background:") +
                                    kOuterColour +
                                    "\"><div style=\"height:120px\"></div><iframe src=\"/form.html\" scrolling=no "
                                    "style=\"margin-left:60px; border:0; width:300px; height:150px; display:block\">"
                                    "</iframe></body></html>"));
    Open("/outer.html");
    std::vector<ColourBox> b;
    ColourBox field;
    // The iframe's page, then what is drawn on its background: the field.
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        if (!WaitColours({kOuterColour, kInnerColour}, 100 * 50, &b))
            return false;
        int status = -1;
        std::string out = CommandOutput("convert " + ShellQuote(x_.folder + "/frames.png") + " -crop " +
                                            std::to_string(b[1].width) + "x" + std::to_string(b[1].height) + "+" +
                                            std::to_string(b[1].x) + "+" + std::to_string(b[1].y) +
                                            " +repage -bordercolor " + ShellQuote(kInnerColour) +
                                            " -border 1 -fuzz 3% -format '%@' info: 2>/dev/null",
                                        &status);
        field = ColourBox();
        if (status != 0 || std::sscanf(out.c_str(), "%dx%d+%d+%d", &field.width, &field.height, &field.x,
                                       &field.y) != 4 || field.width <= 1 || field.height <= 1)
            return false;
        field.x += b[1].x - 1;   // the border added for the trim
        field.y += b[1].y - 1;
        return true;
    })) << "the iframe's page or its field does not show";
    const ColourBox &inner = b[1];
    EXPECT_NEAR(300, inner.width, 2);
    EXPECT_NEAR(150, inner.height, 2);
    EXPECT_NEAR(60, inner.x, 2);
    EXPECT_GE(field.x, inner.x + 20);
    EXPECT_GE(field.y, inner.y + 30);
    EXPECT_LE(field.x + field.width, inner.x + inner.width);
    EXPECT_LE(field.y + field.height, inner.y + inner.height);
    EXPECT_GT(field.width, 60);
    EXPECT_GT(field.height, 10);
    EXPECT_LT(field.height, 60);
}

}  // namespace
