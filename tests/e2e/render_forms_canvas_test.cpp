// render_forms_canvas_test.cpp: a form page drawn by qvrender (the engine
// on the test host's raster display) beside qvcanvas (the real host, its
// widgets and its canvas, with the skin the browser starts with).
//
// Each control sits at the left of a band of its own and is given its
// size, which otherwise follows its font (the box font in qvrender, the
// host's in the browser). Both draw one piece in every band, at the same
// rectangle. The checked check box is the same picture in both, pixel for
// pixel within the skin test's tolerance. The text field, the button and
// the select hold text in different fonts: their frame (a ring of kRing
// pixels) and the select's drop-down button are the same pictures, and
// qvrender draws their text, dark, inside the frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/canvas_pieces.h"
#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// One control to a band of kBand rows, each of a size given in pixels.
const char kPage[] =
    "<html><body style=\"margin:4px\">"
    "<div style=\"height:40px\"><input type=text value=\"abc\" style=\"width:70px;height:24px\"></div>"
    "<div style=\"height:40px\"><input type=submit value=\"Go\" style=\"width:70px;height:24px\"></div>"
    "<div style=\"height:40px\"><input type=checkbox checked style=\"width:16px;height:16px\"></div>"
    "<div style=\"height:40px\"><select style=\"width:70px;height:24px\"><option>one<option selected>two"
    "</select></div>"
    "</body></html>";
constexpr int kBand = 40, kTolerance = 10;
// The frame compared around the controls with text, inside the skin's
// borders; the select's drop-down button at its right, as wide as the
// browser's bars inside the page.
constexpr int kRing = 4, kDropButton = 20;
enum Band { FIELD, BUTTON, CHECK_BOX, SELECT, BANDS };
const char *const kBandNames[BANDS] = {"text field", "button", "check box", "select"};

class RenderFormsCanvas : public CanvasPiecesTest {
protected:
    RenderFormsCanvas() : CanvasPiecesTest("e2e-render-forms-canvas") {}

    // qvrender of a page of the folder: its exit status.
    int Render(const std::string &page, const std::string &png)
    {
        int status = -1;
        CommandOutput(ShellQuote(TestPaths_Tools() + "/qvrender") + " --width " + std::to_string(kCanvasSize) +
                          " --height " + std::to_string(kCanvasSize) + " " + ShellQuote(Path(page)) + " " +
                          ShellQuote(Path(png)) + " 2>/dev/null",
                      &status);
        return status;
    }
    static std::string RectText(const Piece &p)
    {
        return std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.w) + "," + std::to_string(p.h);
    }
    // Pixels of the rectangle differing by more than the tolerance
    // between two pictures; -1 when they could not be compared.
    long Differ(const std::string &a, const std::string &b, const Piece &p)
    {
        std::string n = CommandOutput("/usr/bin/python3 " +
                                      ShellQuote(TestPaths_Source() + "/tests/e2e/skin_canvas_reference.py") +
                                      " differ " + ShellQuote(Path(a)) + " " + ShellQuote(Path(b)) + " " +
                                      RectText(p) + " " + std::to_string(kTolerance));
        return n.empty() ? -1 : std::stol(n);
    }
    // The four bands of a frame of kRing pixels around the inside of p.
    static std::vector<Piece> Ring(const Piece &p)
    {
        return {{p.x, p.y, p.w, kRing},
                {p.x, p.Bottom() - kRing, p.w, kRing},
                {p.x, p.y + kRing, kRing, p.h - 2 * kRing},
                {p.x + p.w - kRing, p.y + kRing, kRing, p.h - 2 * kRing}};
    }
};

TEST_F(RenderFormsCanvas, ControlsAreDrawnAsTheBrowserDrawsThem)
{
    Write("page.html", kPage);
    ASSERT_EQ(0, Canvas("page.html", "browser.png", "--skin builtin"));
    ASSERT_EQ(0, Render("page.html", "render.png"));
    Piece drawn[BANDS];
    for (int band = 0; band < BANDS; band++) {
        std::vector<Piece> render = Pieces("render.png", band * kBand, kBand);
        std::vector<Piece> browser = Pieces("browser.png", band * kBand, kBand);
        ASSERT_EQ(1u, browser.size()) << kBandNames[band];
        ASSERT_EQ(1u, render.size()) << kBandNames[band] << ": qvrender drew no control";
        drawn[band] = render[0];
        EXPECT_EQ(RectText(browser[0]), RectText(drawn[band])) << kBandNames[band];
        EXPECT_GT(drawn[band].w, 2 * kRing) << kBandNames[band];
        EXPECT_GT(drawn[band].h, 2 * kRing) << kBandNames[band];
    }
    EXPECT_EQ(0, Differ("render.png", "browser.png", drawn[CHECK_BOX]));
    for (int band : {FIELD, BUTTON, SELECT}) {
        const Piece &p = drawn[band];
        for (const Piece &edge : Ring(p))
            EXPECT_EQ(0, Differ("render.png", "browser.png", edge)) << kBandNames[band] << " at " << RectText(edge);
        // The box font's squares of the field's value, the button's label
        // and the selected option.
        Piece inside = {p.x + kRing, p.y + kRing, p.w - 2 * kRing, p.h - 2 * kRing};
        if (band == SELECT)
            inside.w -= kDropButton;
        EXPECT_GT(Dark("render.png", inside), 0) << kBandNames[band];
    }
    const Piece &select = drawn[SELECT];
    Piece drop = {select.x + select.w - kDropButton, select.y, kDropButton, select.h};
    EXPECT_EQ(0, Differ("render.png", "browser.png", drop));
}

} // namespace
