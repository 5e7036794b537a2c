// skin_canvas_test.cpp: form controls drawn from a skin by qvcanvas (the
// real host, its widgets and its canvas).
//
// - With the built-in skin, a push button, check boxes, radios and a text
//   field equal the PIL composite of the skin's own images at the
//   rectangles they were drawn at (tests/e2e/skin_canvas_reference.py,
//   which reads the blob on its own), within kTolerance per channel.
// - The blob the generator writes, chosen as a style file, draws the same
//   page as the skin built into the program.
// - With UseSkin 0, or with a style file that is refused (cut short), the
//   page is exactly the plain one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/canvas_pieces.h"
#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// Every control on a row of its own (a band of 40 rows), the boxes apart.
const char kPage[] =
    "<html><body style=\"margin:4px\">"
    "<div style=\"height:40px\"><input type=submit value=\"  \"></div>"
    "<div style=\"height:40px\"><input type=checkbox> &nbsp; <input type=checkbox checked> &nbsp; "
    "<input type=radio> &nbsp; <input type=radio checked></div>"
    "<div style=\"height:40px\"><input type=text size=6></div>"
    "</body></html>";
constexpr int kBand = 40, kTolerance = 10;

class SkinCanvas : public CanvasPiecesTest {
protected:
    SkinCanvas() : CanvasPiecesTest("e2e-skin-canvas") {}

    static std::string Reference() { return "/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tests/e2e/skin_canvas_reference.py"); }
    std::string Blob()
    {
        std::string path = Path("skin.pwss");
        int status = -1;
        CommandOutput("/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tools/gen/skin/builtin_skin.py") + " " +
                          ShellQuote(path),
                      &status);
        EXPECT_EQ(0, status);
        return path;
    }
    static std::string RectText(const Piece &p)
    {
        return std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.w) + "," + std::to_string(p.h);
    }
    long Differ(const std::string &a, const std::string &b, const Piece &p, int tolerance)
    {
        std::string n = CommandOutput(Reference() + " differ " + ShellQuote(Path(a)) + " " + ShellQuote(Path(b)) + " " +
                                      RectText(p) + " " + std::to_string(tolerance));
        return n.empty() ? -1 : std::stol(n);
    }
    Piece Whole() const { return Piece{0, 0, kCanvasSize, kCanvasSize}; }
};

TEST_F(SkinCanvas, SkinnedControlsEqualTheSkinsImages)
{
    std::string blob = Blob();
    Write("page.html", kPage);
    ASSERT_EQ(0, Canvas("page.html", "skinned.png", "--skin builtin"));
    ASSERT_EQ(0, Canvas("page.html", "file.png", "--skin " + ShellQuote(blob)));
    EXPECT_EQ(0, Differ("skinned.png", "file.png", Whole(), 0));

    std::vector<Piece> button = Pieces("skinned.png", 0, kBand);
    std::vector<Piece> boxes = Pieces("skinned.png", 44, kBand);
    std::vector<Piece> field = Pieces("skinned.png", 84, kBand);
    ASSERT_EQ(1u, button.size());
    ASSERT_EQ(4u, boxes.size());
    ASSERT_EQ(1u, field.size());
    // Section and record of each control's image: the button's state 0,
    // the check box's and radio's states 0 and 64, the text field's state 0.
    struct Drawn {
        Piece at;
        const char *record;
    } drawn[] = {{button[0], "0:0"}, {boxes[0], "2:0"}, {boxes[1], "2:4"},
                 {boxes[2], "3:0"},  {boxes[3], "3:4"}, {field[0], "1:0"}};
    std::string items;
    for (const Drawn &d : drawn)
        items += std::string(" ") + d.record + ":" + RectText(d.at);
    int status = -1;
    CommandOutput(Reference() + " " + ShellQuote(blob) + " " + std::to_string(kCanvasSize) + " " +
                      ShellQuote(Path("reference.png")) + items,
                  &status);
    ASSERT_EQ(0, status);
    for (const Drawn &d : drawn) {
        EXPECT_GT(d.at.w, 10) << d.record;
        EXPECT_EQ(0, Differ("skinned.png", "reference.png", d.at, kTolerance)) << d.record << " at " << RectText(d.at);
    }
}

TEST_F(SkinCanvas, PlainWithoutTheSkinOrWhenTheStyleFileIsRefused)
{
    std::string blob = Blob();
    // A copy cut inside its image area: some image reaches past its end.
    CommandOutput("head -c 4000 " + ShellQuote(blob) + " > " + ShellQuote(Path("cut.pwss")));
    Write("page.html", kPage);
    ASSERT_EQ(0, Canvas("page.html", "plain.png"));
    ASSERT_EQ(0, Canvas("page.html", "off.png", "--skin builtin --use-skin 0"));
    ASSERT_EQ(0, Canvas("page.html", "cut.png", "--skin " + ShellQuote(Path("cut.pwss"))));
    ASSERT_EQ(0, Canvas("page.html", "skinned.png", "--skin builtin"));
    EXPECT_EQ(0, Differ("plain.png", "off.png", Whole(), 0));
    EXPECT_EQ(0, Differ("plain.png", "cut.png", Whole(), 0));
    // ... and the skin does change every control.
    for (int y : {0, 44, 84})
        for (const Piece &p : Pieces("plain.png", y, kBand))
            EXPECT_GT(Differ("plain.png", "skinned.png", p, kTolerance), 0) << RectText(p);
}

} // namespace
