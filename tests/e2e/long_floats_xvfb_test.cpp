// long_floats_xvfb_test.cpp: a long page whose every paragraph starts
// with a float and an inline-block, the same size in two colours, shown by
// the browser program on Xvfb while it loads and after. Wherever the page
// is scrolled, each paragraph on the screen shows both, so the two colours
// cover about as many pixels, as many as the paragraphs on the screen: a
// float or inline-block the paint leaves out shows as a difference.
#include "e2e/browser_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/paced_server.h"

namespace {

const int kParagraphs = 3000;
const int kLinePx = 24;    // one line a paragraph
const int kSidePx = 16;    // the float's and the inline-block's
const char kFloat[] = "#c03030", kInlineBlock[] = "#3030c0";
// The last paragraph's, in colours of their own.
const char kLastFloat[] = "#30a030", kLastInlineBlock[] = "#a030a0";
const char kPausePoint[] = "<p id=middle>";

std::string Paragraph(int n, const char *float_colour, const char *block_colour)
{
    return std::string(n == kParagraphs / 2 ? kPausePoint : "<p>") + "<span class=f style='background:" +
           float_colour + "'></span><span class=i style='background:" + block_colour + "'></span> Paragraph " +
           std::to_string(n) + " of the long page.</p>\n";
}

std::string LongPage()
{
    // The paragraphs keep off the area's left column, which tells the
    // area's height by the background.
    std::string body = "<style>p{margin:0 0 0 8px;font:16px/24px sans-serif;height:24px}"
                       ".f{float:left;width:16px;height:16px;margin-right:4px}"
                       ".i{display:inline-block;width:16px;height:16px}</style>\n";
    for (int n = 0; n < kParagraphs - 1; n++)
        body += Paragraph(n, kFloat, kInlineBlock);
    return Xvfb_MarkedPage(body + Paragraph(kParagraphs - 1, kLastFloat, kLastInlineBlock));
}

class LongFloatsOnXvfb : public BrowserOnXvfb {
protected:
    void TearDown() override
    {
        LoopbackServer_Stop(&paced_);
        BrowserOnXvfb::TearDown();
    }
    std::string shot() { return x_.folder + "/screen.png"; }

    // Presses the key with the focus in the page and waits for the screen.
    void Key(const char *key)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, std::string("xdotool key ") + key));
        WaitSettled();
    }

    // Every paragraph on the screen shows its float and its inline-block.
    void ExpectEveryParagraphWhole(const char *where)
    {
        SCOPED_TRACE(where);
        ColourBox floats, blocks;
        ASSERT_TRUE(Xvfb_Screenshot(&x_, shot()));
        ASSERT_TRUE(FindColour(shot(), area_, kFloat, &floats) && FindColour(shot(), area_, kInlineBlock, &blocks));
        const long one = kSidePx * kSidePx;
        // The two sit a few rows apart in their line, so the screen's top
        // and bottom edges may cut each differently.
        EXPECT_LE(std::labs(floats.pixels - blocks.pixels), 2 * one)
            << floats.pixels << " " << blocks.pixels << " (screenshots in " << failed_folder() << ")";
        // Whole ones in every line but the two the edges cut.
        EXPECT_GE(floats.pixels, (area_.height / kLinePx - 2) * one) << area_.height;
        EXPECT_GE(blocks.pixels, (area_.height / kLinePx - 2) * one) << area_.height;
    }

    LoopbackServer paced_;
    // The page's area, found by its markers at the top, less the corner the
    // page map covers while the page loads.
    PageArea area_;
};

// The page is held half way while it is shown, read at its top and at the
// end of what has come, then let go and read at its end and on the way
// back up.
TEST_F(LongFloatsOnXvfb, EveryParagraphShowsItsFloatAndInlineBlockWhileLoadingAndAfter)
{
    const std::string root = x_.folder + "/paced";
    ASSERT_TRUE(std::filesystem::create_directories(root));
    const std::string page = LongPage();
    std::ofstream(root + "/long.html") << page;
    ASSERT_TRUE(PacedServer_Start(&paced_, root));
    SetPreference("StartPageURL",
                  PacedServer_Url(paced_, "/long.html?pause=" + std::to_string(page.find(kPausePoint))));
    StartBrowser();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return PacedServer_Logged(&paced_, "paused /long.html"); }))
        << "the page was not held";
    ColourBox box;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot()) && Xvfb_PageArea(shot(), &area_, "", kUncoveredMarkerRows) &&
               FindColour(shot(), area_, kFloat, &box) && box.pixels > 0;
    })) << "the page's top never showed (screenshots in " << failed_folder() << ")";
    area_.width -= kPageMapCorner;
    ASSERT_GT(area_.height, 10 * kLinePx);
    WaitSettled();
    ExpectEveryParagraphWhole("the top, while held");
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window_ + " " + std::to_string(area_.x + area_.width / 2) +
                                   " " + std::to_string(area_.y + area_.height / 2) + " click 1"));
    Key("End");
    ExpectEveryParagraphWhole("the end of what has come");
    EXPECT_FALSE(PacedServer_Logged(&paced_, "done /long.html"));

    LoopbackServer_Ask(&paced_, "release /long.html");
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return PacedServer_Logged(&paced_, "done /long.html"); }));
    // End until the last paragraph shows: the rest may still be laid out.
    ColourBox last_float, last_block;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Run(&x_, "xdotool key End") == 0 && Xvfb_Screenshot(&x_, shot()) &&
               FindColour(shot(), area_, kLastFloat, &last_float) && last_float.pixels > 0;
    })) << "the last paragraph did not show after End (screenshots in " << failed_folder() << ")";
    WaitSettled();
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot()));
    ASSERT_TRUE(FindColour(shot(), area_, kLastFloat, &last_float) &&
                FindColour(shot(), area_, kLastInlineBlock, &last_block));
    EXPECT_EQ(kSidePx * kSidePx, last_float.pixels);
    EXPECT_EQ(kSidePx * kSidePx, last_block.pixels);
    // The inline-block follows the float on its line.
    EXPECT_EQ(last_float.x + kSidePx + 4, last_block.x) << last_float.x;
    EXPECT_LT(std::abs(last_float.y - last_block.y), kLinePx);
    ExpectEveryParagraphWhole("the end");
    for (int n = 0; n < 3; n++) {
        Key("Prior");
        ExpectEveryParagraphWhole(("a page up, " + std::to_string(n + 1)).c_str());
    }
}

}  // namespace
