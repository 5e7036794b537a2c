// textarea_canvas_test.cpp: a textarea's scroll bar as qvcanvas draws it
// through the real host, its widgets and its canvas, with no skin.
//
// - A textarea shows its vertical bar (9 pixels inside its right border)
//   exactly when its lines outnumber its rows, or always with overflow
//   scroll; never with overflow hidden.
// - A tap on the bar's lower arrow scrolls the text up by one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/canvas_pieces.h"
#include "support/xvfb_session.h"

namespace {

const int kBar = 9;        // the built-in skin's bar thickness
const int kBorder = 2;     // the field's border

class TextareaCanvas : public CanvasPiecesTest {
protected:
    TextareaCanvas() : CanvasPiecesTest("e2e-textarea-canvas") {}
};

std::string Textarea(int rows, int lines, const std::string &style)
{
    std::string page = "<html><body style='margin:0'><textarea cols=20 rows=" + std::to_string(rows) +
                       " style='margin:0;" + style + "'>";
    for (int i = 0; i < lines; i++)
        page += (i ? "\n" : "") + std::string("line ") + std::to_string(i + 1);
    return page + "</textarea></body></html>";
}

TEST_F(TextareaCanvas, ShowsItsBarWhenLinesOutnumberRowsAndScrollsByItsArrow)
{
    // The line height: what one more row adds to an empty textarea.
    ASSERT_EQ(0, CanvasOf("one.html", Textarea(1, 0, ""), "one.png"));
    ASSERT_EQ(0, CanvasOf("two.html", Textarea(2, 0, ""), "two.png"));
    std::vector<Piece> one = Pieces("one.png", 0, kCanvasSize), two = Pieces("two.png", 0, kCanvasSize);
    ASSERT_EQ(1u, one.size());
    ASSERT_EQ(1u, two.size());
    const int line = two[0].h - one[0].h;
    ASSERT_GT(line, 0);

    const struct {
        int rows, lines;
        const char *style;
        bool bar, both;   // the vertical bar shows; the horizontal one too
    } cases[] = {
        {4, 10, "", true, false},  {4, 4, "", false, false}, {4, 3, "", false, false},
        {2, 3, "", true, false},   {1, 2, "", true, false},  {4, 10, "overflow:hidden", false, false},
        {4, 2, "overflow:scroll", true, true}, {3, 8, "overflow:scroll", true, true},
    };
    for (const auto &c : cases) {
        std::string name = "area" + std::to_string(c.rows) + "-" + std::to_string(c.lines) +
                           (c.style[0] ? "-" + std::string(c.style + std::string(c.style).find(':') + 1) : "");
        std::string page = Textarea(c.rows, c.lines, c.style);
        ASSERT_EQ(0, CanvasOf(name + ".html", page, name + ".png")) << name;
        std::vector<Piece> shown = Pieces(name + ".png", 0, kCanvasSize);
        ASSERT_EQ(1u, shown.size()) << name;
        const Piece &t = shown[0];
        // The field's face: its padding, just inside the left border.
        std::string face = Colour(name + ".png", t.x + kBorder, t.y + t.h / 2);
        // The vertical bar stands inside the right border, from the top
        // border down (to the bottom border, or to the corner when the
        // horizontal bar shows too); the horizontal one inside the bottom
        // border, left of the vertical one's strip.
        Piece strip = {t.x + t.w - kBorder - kBar, t.y + kBorder, kBar, t.h - 2 * kBorder};
        Piece below = {t.x + kBorder, t.y + t.h - kBorder - kBar, t.w - 2 * kBorder - kBar, kBar};
        EXPECT_EQ(c.bar, NotFace(name + ".png", strip, face) > 0) << name << ": the bar's strip is not all face";
        EXPECT_EQ(c.both, NotFace(name + ".png", below, face) > 0) << name << ": the lower strip is not all face";
        // A bar with somewhere to go has dark arrows; one without is
        // drawn disabled.
        bool enabled = c.bar && c.lines > c.rows;
        EXPECT_EQ(enabled, Dark(name + ".png", strip) > 0) << name << ": dark pixels in the bar's strip";
        if (!enabled)
            continue;
        // The lower arrow: the bar's bottom square, above the corner when
        // both bars show.
        int bar_bottom = strip.y + strip.h - (c.both ? kBar : 0);
        std::string tap = "--tap " + std::to_string(strip.x + kBar / 2) + "," + std::to_string(bar_bottom - 1 - kBar / 2);
        ASSERT_EQ(0, CanvasOf(name + ".html", page, name + "-tapped.png", tap)) << name;
        // The text's rows: what is left of the field's height by the rows
        // is shared evenly above and below (border and padding), the
        // horizontal bar's room below.
        int inset = (t.h - kBar - c.rows * line) / 2;
        ASSERT_GT(inset, 0) << name;
        // A tap focuses the field, which then draws its text in its
        // focused colours: the picture the tapped one is compared with is
        // the field focused by a tap on the upper arrow, which has nowhere
        // to go (a tap on the text would start the native editor over it).
        Piece first = {t.x + kBorder, t.y + inset, t.w - 2 * kBorder - kBar, line};
        std::string focus =
            "--tap " + std::to_string(strip.x + kBar / 2) + "," + std::to_string(strip.y + kBar / 2);
        ASSERT_EQ(0, CanvasOf(name + ".html", page, name + "-focused.png", focus)) << name;
        // Scrolled by one line: the tapped picture moved down by a line is
        // the focused one, in the text's rows from the second on.
        if (c.rows > 1) {
            Roll(name + "-tapped.png", line, name + "-rolled.png");
            Piece kept = {first.x, first.y + line, first.w, (c.rows - 1) * line};
            EXPECT_EQ(0, Xvfb_CompareAE(Crop(name + "-focused.png", kept, name + "-kept"),
                                        Crop(name + "-rolled.png", kept, name + "-rolled-kept"), 0))
                << name << ": not scrolled by one line";
        }
        // And it did scroll: the first row now shows the second line.
        EXPECT_NE(0, Xvfb_CompareAE(Crop(name + "-focused.png", first, name + "-first"),
                                    Crop(name + "-tapped.png", first, name + "-tapped-first"), 0))
            << name << ": the first row did not change";
    }
}

}  // namespace
