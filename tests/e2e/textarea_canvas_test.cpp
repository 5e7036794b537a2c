// textarea_canvas_test.cpp: a textarea's scroll bar as qvcanvas draws it
// through the real host, its widgets and its 5-6-5 canvas, with no skin.
//
// - A textarea shows its vertical bar (9 pixels inside its right border)
//   exactly when its lines outnumber its rows, or always with overflow
//   scroll; never with overflow hidden.
// - A tap on the bar's lower arrow scrolls the text up by one line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/pil_drawing.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"

namespace {

const int kCanvas = 320;   // square canvas
const int kBar = 9;        // the built-in skin's bar thickness
const int kBorder = 2;     // the field's border

struct Piece {
    int x = 0, y = 0, w = 0, h = 0;
};

class TextareaCanvas : public ::testing::Test {
protected:
    void SetUp() override
    {
        RequirePil();
        char pattern[] = "/tmp/qv-textarea-canvas-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override
    {
        if (HasFailure())
            CommandOutput("mkdir -p e2e-textarea-canvas && cp " + ShellQuote(dir_) +
                          "/*.png e2e-textarea-canvas/ 2>/dev/null");
        CommandOutput("rm -rf " + ShellQuote(dir_));
    }

    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    // qvcanvas of a page written to the folder (with input options): its
    // exit status.
    int Canvas(const std::string &name, const std::string &page, const std::string &png,
               const std::string &options = "")
    {
        std::ofstream(Path(name)) << page;
        int status = -1;
        CommandOutput(ShellQuote(TestPaths_Tools() + "/qvcanvas") + " --size " + std::to_string(kCanvas) + "x" +
                          std::to_string(kCanvas) + " " + options + " " + ShellQuote("file://" + Path(name)) + " " +
                          ShellQuote(Path(png)) + " 2>/dev/null",
                      &status);
        return status;
    }
    // The pieces of what is not white in a band of rows, left to right.
    std::vector<Piece> Pieces(const std::string &png, int y, int height)
    {
        std::vector<Piece> out;
        std::istringstream in(CommandOutput("/usr/bin/python3 " +
                                            ShellQuote(TestPaths_Source() + "/tests/tools/canvas_pieces.py") +
                                            " pieces " + ShellQuote(Path(png)) + " 0 " + std::to_string(y) + " " +
                                            std::to_string(kCanvas) + " " + std::to_string(height)));
        Piece p;
        while (in >> p.x >> p.y >> p.w >> p.h)
            out.push_back(p);
        return out;
    }
    // The crop of a rectangle of a picture, written as NAME.png.
    std::string Crop(const std::string &png, const Piece &r, const std::string &name)
    {
        CommandOutput("convert " + ShellQuote(Path(png)) + " -crop " + std::to_string(r.w) + "x" +
                      std::to_string(r.h) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y) + " +repage " +
                      ShellQuote(Path(name + ".png")));
        return Path(name + ".png");
    }
    // Pixels darker than a quarter grey in a rectangle.
    long Dark(const std::string &png, const Piece &r)
    {
        std::string dark = CommandOutput("convert " + ShellQuote(Path(png)) + " -crop " + std::to_string(r.w) + "x" +
                                         std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                                         std::to_string(r.y) +
                                         " +repage -colorspace gray -threshold 25% -negate"
                                         " -format '%[fx:round(mean*w*h)]' info: 2>/dev/null");
        return std::stol(dark.empty() ? "0" : dark);
    }

    // Pixels of a rectangle that are not the colour `face` ("#rrggbb").
    long NotFace(const std::string &png, const Piece &r, const std::string &face)
    {
        std::string other = CommandOutput("convert " + ShellQuote(Path(png)) + " -crop " + std::to_string(r.w) + "x" +
                                          std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                                          std::to_string(r.y) + " +repage -fill '#ff00ff' -opaque '" + face +
                                          "' -fill white +opaque '#ff00ff' -fill black -opaque '#ff00ff'"
                                          " -colorspace gray -format '%[fx:round(mean*w*h)]' info: 2>/dev/null");
        return std::stol(other.empty() ? "0" : other);
    }
    // The colour of one pixel, "#rrggbb".
    std::string Colour(const std::string &png, int x, int y)
    {
        std::string hex = CommandOutput("convert " + ShellQuote(Path(png)) + " -format '%[hex:p{" + std::to_string(x) +
                                        "," + std::to_string(y) + "}]' info: 2>/dev/null");
        return "#" + hex.substr(0, 6);
    }

    std::string dir_;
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
    ASSERT_EQ(0, Canvas("one.html", Textarea(1, 0, ""), "one.png"));
    ASSERT_EQ(0, Canvas("two.html", Textarea(2, 0, ""), "two.png"));
    std::vector<Piece> one = Pieces("one.png", 0, kCanvas), two = Pieces("two.png", 0, kCanvas);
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
        ASSERT_EQ(0, Canvas(name + ".html", page, name + ".png")) << name;
        std::vector<Piece> shown = Pieces(name + ".png", 0, kCanvas);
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
        ASSERT_EQ(0, Canvas(name + ".html", page, name + "-tapped.png", tap)) << name;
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
        ASSERT_EQ(0, Canvas(name + ".html", page, name + "-focused.png", focus)) << name;
        // Scrolled by one line: the tapped picture moved down by a line is
        // the focused one, in the text's rows from the second on.
        if (c.rows > 1) {
            CommandOutput("convert " + ShellQuote(Path(name + "-tapped.png")) + " -roll +0+" +
                          std::to_string(line) + " " + ShellQuote(Path(name + "-rolled.png")));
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
