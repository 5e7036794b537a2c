// frame_scroll_xvfb_test.cpp: an iframe whose document is taller than its
// box, in the browser program on Xvfb. The frame shows a scroll bar and the
// wheel over it (xdotool buttons 4 and 5) scrolls the frame's document, not
// the page around it, also once the frame is at its end. A frame with
// scrolling=no shows no bar and the wheel over it scrolls the page.
//
// The pages are bands of colours that nothing else on the screen has: the
// page's marker above the frame tells whether the page moved, the frame's
// bands whether the frame's document moved.
#include "e2e/browser_fixture.h"

#include <string>
#include <vector>

namespace {

// The page: a marker band, the frame, and a long band below it so that
// the page itself can scroll.
const char kMarkerColour[] = "#3060c0";
const int kMarkerHeight = 40;
const int kFrameWidth = 300, kFrameHeight = 200;
const char kBelowColour[] = "#c8d8f0";
// The frame's document: a top band, a yellow body, a band that only a
// scroll brings into the frame and a bottom band at the document's end.
const char kTopColour[] = "#c02020";
const char kBodyColour[] = "#f0e040";
const char kLowColour[] = "#30b0b0";
const char kEndColour[] = "#a020c0";
const int kTopHeight = 120, kGapHeight = 360, kLowHeight = 80, kEndHeight = 60;

// The bar's room at its narrowest: the frame's body is this much narrower
// than the frame's box where the bar stands.
const int kMinBarThickness = 6, kMaxBarThickness = 24;

std::string InnerPage()
{
    return std::string("<html><body style=\"margin:0; background:") + kBodyColour + "\">" +
           "<div style=\"height:" + std::to_string(kTopHeight) + "px; background:" + kTopColour + "\"></div>" +
           "<div style=\"height:" + std::to_string(kGapHeight) + "px\"></div>" + "<div style=\"height:" +
           std::to_string(kLowHeight) + "px; background:" + kLowColour + "\"></div>" + "<div style=\"height:" +
           std::to_string(kGapHeight) + "px\"></div>" + "<div style=\"height:" + std::to_string(kEndHeight) +
           "px; background:" + kEndColour + "\"></div></body></html>";
}

std::string OuterPage(const std::string &scrolling)
{
    return std::string("<html><head><title>tall frame</title></head><body style=\"margin:0; background:#ffffff\">") +
           "<div style=\"height:" + std::to_string(kMarkerHeight) + "px; background:" + kMarkerColour +
           "\"></div><iframe src=\"/inner.html\" width=" + std::to_string(kFrameWidth) +
           " height=" + std::to_string(kFrameHeight) + (scrolling.empty() ? "" : " scrolling=" + scrolling) +
           "></iframe><div style=\"height:1600px; background:" + kBelowColour + "\"></div></body></html>";
}

class FrameScrollOnXvfb : public BrowserOnXvfb {
protected:
    // Where a colour stands on the screen now; pixels 0 when it is not shown.
    // The page map, shown in the page's top right corner for a moment
    // after the load, draws the page's colours small: the search keeps to
    // the left of it.
    ColourBox Find(const std::string &colour)
    {
        PageArea whole;
        whole.width = kFrameWidth + 100;
        whole.height = 640;
        ColourBox box;
        const std::string shot = x_.folder + "/screen.png";
        if (!Xvfb_Screenshot(&x_, shot) || !FindColour(shot, whole, colour, &box))
            box = ColourBox();
        return box;
    }
    // Waits until `ready` holds for the colour's box.
    bool WaitColour(const std::string &colour, const std::function<bool(const ColourBox &)> &ready,
                    ColourBox *seen)
    {
        return Xvfb_Poll(kPageMs, [&] { return ready(*seen = Find(colour)); });
    }
    // Opens the page with the frame and waits until the frame's top band
    // and the marker show; gives their boxes.
    void OpenFramePage(const std::string &scrolling, ColourBox *marker, ColourBox *top)
    {
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/inner.html", InnerPage()));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/outer.html", OuterPage(scrolling)));
        SetPreference("StartPageURL", Nginx_Url(&nginx_, "/outer.html"));
        StartBrowser();
        ASSERT_TRUE(WaitColour(kMarkerColour, [](const ColourBox &b) { return b.height == kMarkerHeight; }, marker))
            << "no marker (screenshots in " << failed_folder() << ")";
        ASSERT_TRUE(WaitColour(kTopColour, [](const ColourBox &b) { return b.height == kTopHeight; }, top))
            << "no frame document (screenshots in " << failed_folder() << ")";
        // The page's repaint after the frame's document came in may still be
        // under way: the positions are read from the screen at rest.
        ASSERT_NO_FATAL_FAILURE(WaitSettled());
        *marker = Find(kMarkerColour);
        *top = Find(kTopColour);
    }
    // A wheel turn has scrolled the page and not the frame's document: the
    // page's band below the frame moves up, and the frame's top band with
    // it by as much.
    void ExpectPageScrolledAlone(const ColourBox &top, const ColourBox &below)
    {
        ColourBox moved;
        ASSERT_TRUE(WaitColour(kBelowColour, [&](const ColourBox &b) { return b.pixels > 0 && b.y < below.y; }, &moved))
            << "the page did not scroll (screenshots in " << failed_folder() << ")";
        const int page_moved = below.y - moved.y;
        ColourBox band = Find(kTopColour);
        ASSERT_GT(band.pixels, 0) << "the frame's top band is gone";
        EXPECT_EQ(top.y + top.height - page_moved, band.y + band.height)
            << "the frame's document moved within the frame (the page moved " << page_moved << ")";
    }
    // Turns the wheel `notches` times over the point: button 5 down the
    // page, 4 up.
    void Wheel(int x, int y, int button, int notches)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
                                       std::to_string(notches) + " " + std::to_string(button)));
    }
};

// The frame's bar is drawn at the frame's right edge: the body's yellow
// stops short of the frame's box there, over the whole height, and the
// page does not move while the wheel scrolls the frame to its end and back.
TEST_F(FrameScrollOnXvfb, TallFrameHasBarAndScrollsUnderTheWheel)
{
    ColourBox marker, top;
    ASSERT_NO_FATAL_FAILURE(OpenFramePage("", &marker, &top));
    // The frame's document starts at the frame's box: the top band's left
    // edge is the box's inner left, and its width the room the bar leaves.
    const int inner_left = top.x;
    EXPECT_LE(top.width, kFrameWidth - kMinBarThickness) << "no room for a bar: the band is " << top.width << " wide";
    EXPECT_GE(top.width, kFrameWidth - 40) << "the band is " << top.width << " wide";
    ColourBox body;
    ASSERT_TRUE(WaitColour(kBodyColour, [](const ColourBox &b) { return b.pixels > 0; }, &body));
    EXPECT_EQ(inner_left, body.x);
    EXPECT_EQ(top.width, body.width) << "the body reaches under the bar";
    // The bar runs down the frame's height: the body stops short of the
    // frame's right edge all the way, to a horizontal bar at the bottom at
    // the most.
    EXPECT_GE(body.y + body.height, top.y + kFrameHeight - kMaxBarThickness) << "the body is cut short";

    // The low band comes into view only by scrolling the frame.
    ColourBox low = Find(kLowColour);
    EXPECT_EQ(0, low.pixels) << "the low band shows before any scroll";
    ASSERT_NO_FATAL_FAILURE(Wheel(inner_left + 100, top.y + 100, 5, 7));
    ASSERT_TRUE(WaitColour(kLowColour, [](const ColourBox &b) { return b.height == kLowHeight; }, &low))
        << "the wheel did not scroll the frame (screenshots in " << failed_folder() << ")";
    EXPECT_EQ(inner_left, low.x);
    EXPECT_GE(low.y, top.y);
    EXPECT_LE(low.y + low.height, top.y + kFrameHeight);
    ColourBox now = Find(kMarkerColour);
    EXPECT_EQ(marker.y, now.y) << "the page moved";
    EXPECT_EQ(marker.height, now.height) << "the page moved";

    // To the document's end and further: the end band stands at the
    // frame's bottom and stays there; the page still has not moved.
    ASSERT_NO_FATAL_FAILURE(Wheel(inner_left + 100, top.y + 100, 5, 20));
    ColourBox end;
    ASSERT_TRUE(WaitColour(kEndColour, [](const ColourBox &b) { return b.height == kEndHeight; }, &end))
        << "the frame did not reach its end (screenshots in " << failed_folder() << ")";
    const int frame_bottom = end.y + end.height;
    EXPECT_GE(frame_bottom, top.y + kFrameHeight - 24) << "the frame's document ends above the frame's bottom";
    EXPECT_LE(frame_bottom, top.y + kFrameHeight);
    now = Find(kMarkerColour);
    EXPECT_EQ(marker.y, now.y) << "the page moved while the frame scrolled";

    // Back to the top: the top band returns where it was.
    ASSERT_NO_FATAL_FAILURE(Wheel(inner_left + 100, top.y + 100, 4, 40));
    ColourBox back;
    ASSERT_TRUE(WaitColour(kTopColour, [&](const ColourBox &b) { return b.height == kTopHeight && b.y == top.y; },
                           &back))
        << "the frame did not scroll back (screenshots in " << failed_folder() << ")";
    EXPECT_EQ(marker.y, Find(kMarkerColour).y);
}

// The wheel over the page beside the frame scrolls the page, and the frame
// with it, whose document keeps its own position.
TEST_F(FrameScrollOnXvfb, WheelBesideTheFrameScrollsThePage)
{
    ColourBox marker, top;
    ASSERT_NO_FATAL_FAILURE(OpenFramePage("", &marker, &top));
    ColourBox below = Find(kBelowColour);
    ASSERT_GT(below.pixels, 0);
    ASSERT_NO_FATAL_FAILURE(Wheel(top.x + kFrameWidth + 40, top.y + 100, 5, 1));
    ExpectPageScrolledAlone(top, below);
}

// scrolling=no: no bar (the body fills the frame's whole width) and the
// wheel over the frame scrolls the page, never the frame's document.
TEST_F(FrameScrollOnXvfb, FrameWithoutScrollingHasNoBarAndPassesTheWheel)
{
    ColourBox marker, top;
    ASSERT_NO_FATAL_FAILURE(OpenFramePage("no", &marker, &top));
    ColourBox body = Find(kBodyColour);
    EXPECT_EQ(top.width, body.width);
    EXPECT_GT(top.width, kFrameWidth - kMinBarThickness) << "room for a bar: the band is " << top.width << " wide";
    ColourBox below = Find(kBelowColour);
    ASSERT_GT(below.pixels, 0);
    ASSERT_NO_FATAL_FAILURE(Wheel(top.x + 100, top.y + 100, 5, 1));
    ExpectPageScrolledAlone(top, below);
}

}   // namespace
