// render_forms_canvas_test.cpp: a form page drawn by qvrender (the engine
// on the test host's raster display) beside the browser: qvcanvas (the real
// host, its widgets and its canvas, with the skin the browser starts with)
// and the browser program's window on Xvfb.
//
// Each control sits at the left of a band of its own and is given its
// size, which otherwise follows its font (the box font in qvrender, the
// host's in the browser). Both draw one piece in every band, at the same
// rectangle. The checked check box is the same picture in both, pixel for
// pixel within the skin test's tolerance. The text field, the button and
// the select hold text in different fonts: their frame (a ring of kRing
// pixels) and the select's drop-down button are the same pictures, and
// qvrender draws their text, dark, inside the frame.
#include "e2e/browser_fixture.h"

#include <sstream>
#include <string>
#include <vector>

#include "support/canvas_pieces.h"
#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// One control to a band of kBand rows, 40 pixels in from the page's left
// edge (where the page area's marker column runs), each of a size given in
// pixels.
const char kBody[] =
    "<div style=\"height:40px;margin-left:40px\"><input type=text value=\"abc\" style=\"width:70px;height:24px\"></div>"
    "<div style=\"height:40px;margin-left:40px\"><input type=submit value=\"Go\" style=\"width:70px;height:24px\"></div>"
    "<div style=\"height:40px;margin-left:40px\"><input type=checkbox checked style=\"width:16px;height:16px\"></div>"
    "<div style=\"height:40px;margin-left:40px\"><select style=\"width:70px;height:24px\"><option>one<option selected>two"
    "</select></div>";
constexpr int kBand = 40, kTolerance = 10;
// The frame compared around the controls with text, inside the skin's
// borders; the select's drop-down button at its right, as wide as the
// browser's bars inside the page.
constexpr int kRing = 4, kDropButton = 20;
// The rows above the bands in the Xvfb page: its markers.
constexpr int kMarkerRows = 16;
enum Band { FIELD, BUTTON, CHECK_BOX, SELECT, BANDS };
const char *const kBandNames[BANDS] = {"text field", "button", "check box", "select"};

std::string RectText(const Piece &p)
{
    return std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.w) + "," + std::to_string(p.h);
}

// qvrender of a page at width x height into png: its exit status.
int Render(const std::string &url, int width, int height, const std::string &png)
{
    int status = -1;
    CommandOutput(ShellQuote(TestPaths_Tools() + "/qvrender") + " --width " + std::to_string(width) + " --height " +
                      std::to_string(height) + " " + ShellQuote(url) + " " + ShellQuote(png) + " 2>/dev/null",
                  &status);
    return status;
}

// The pieces of what is not white in the rows y to y + height of a picture
// `width` wide (tests/tools/canvas_pieces.py).
std::vector<Piece> PiecesOf(const std::string &png, int y, int width, int height)
{
    std::vector<Piece> out;
    std::istringstream in(CommandOutput("/usr/bin/python3 " +
                                        ShellQuote(TestPaths_Source() + "/tests/tools/canvas_pieces.py") + " pieces " +
                                        ShellQuote(png) + " 0 " + std::to_string(y) + " " + std::to_string(width) +
                                        " " + std::to_string(height)));
    Piece p;
    while (in >> p.x >> p.y >> p.w >> p.h)
        out.push_back(p);
    return out;
}

// Pixels of the rectangle differing by more than the tolerance between two
// pictures; -1 when they could not be compared.
long Differ(const std::string &a, const std::string &b, const Piece &p)
{
    std::string n = CommandOutput("/usr/bin/python3 " +
                                  ShellQuote(TestPaths_Source() + "/tests/e2e/skin_canvas_reference.py") + " differ " +
                                  ShellQuote(a) + " " + ShellQuote(b) + " " + RectText(p) + " " +
                                  std::to_string(kTolerance));
    return n.empty() ? -1 : std::stol(n);
}

// Pixels darker than a quarter grey in a rectangle.
long Dark(const std::string &png, const Piece &r)
{
    std::string n = CommandOutput("convert " + ShellQuote(png) + " -crop " + std::to_string(r.w) + "x" +
                                  std::to_string(r.h) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y) +
                                  " +repage -colorspace gray -threshold 25% -negate -format '%[fx:round(mean*w*h)]' "
                                  "info: 2>/dev/null");
    return n.empty() ? -1 : std::stol(n);
}

// The four bands of a frame of kRing pixels around the inside of p.
std::vector<Piece> Ring(const Piece &p)
{
    return {{p.x, p.y, p.w, kRing},
            {p.x, p.Bottom() - kRing, p.w, kRing},
            {p.x, p.y + kRing, kRing, p.h - 2 * kRing},
            {p.x + p.w - kRing, p.y + kRing, kRing, p.h - 2 * kRing}};
}

// The controls of qvrender's picture against the browser's, both `width`
// wide, the bands from row `top`.
void ExpectDrawnAsShown(const std::string &render, const std::string &browser, int top, int width)
{
    Piece drawn[BANDS];
    for (int band = 0; band < BANDS; band++) {
        std::vector<Piece> ours = PiecesOf(render, top + band * kBand, width, kBand);
        std::vector<Piece> shown = PiecesOf(browser, top + band * kBand, width, kBand);
        ASSERT_EQ(1u, shown.size()) << kBandNames[band];
        ASSERT_EQ(1u, ours.size()) << kBandNames[band] << ": qvrender drew no control";
        drawn[band] = ours[0];
        EXPECT_EQ(RectText(shown[0]), RectText(drawn[band])) << kBandNames[band];
        ASSERT_GT(drawn[band].w, band == CHECK_BOX ? 0 : 2 * kRing + kDropButton) << kBandNames[band];
        ASSERT_GT(drawn[band].h, 2 * kRing) << kBandNames[band];
    }
    EXPECT_EQ(0, Differ(render, browser, drawn[CHECK_BOX]));
    for (int band : {FIELD, BUTTON, SELECT}) {
        const Piece &p = drawn[band];
        for (const Piece &edge : Ring(p))
            EXPECT_EQ(0, Differ(render, browser, edge)) << kBandNames[band] << " at " << RectText(edge);
        // The box font's squares of the field's value, the button's label
        // and the selected option.
        Piece inside = {p.x + kRing, p.y + kRing, p.w - 2 * kRing, p.h - 2 * kRing};
        if (band == SELECT)
            inside.w -= kDropButton;
        EXPECT_GT(Dark(render, inside), 0) << kBandNames[band];
    }
    const Piece &select = drawn[SELECT];
    Piece drop = {select.x + select.w - kDropButton, select.y, kDropButton, select.h};
    EXPECT_EQ(0, Differ(render, browser, drop)) << "the drop-down button at " << RectText(drop);
}

class RenderFormsCanvas : public CanvasPiecesTest {
protected:
    RenderFormsCanvas() : CanvasPiecesTest("e2e-render-forms-canvas") {}
};

TEST_F(RenderFormsCanvas, ControlsAreDrawnAsTheBrowserDrawsThem)
{
    Write("page.html", std::string("<html><body style=\"margin:0\">") + kBody + "</body></html>");
    ASSERT_EQ(0, Canvas("page.html", "browser.png", "--skin builtin"));
    ASSERT_EQ(0, Render(Path("page.html"), kCanvasSize, kCanvasSize, Path("render.png")));
    ExpectDrawnAsShown(Path("render.png"), Path("browser.png"), 0, kCanvasSize);
}

using RenderFormsOnXvfb = BrowserOnXvfb;

// The browser program's page area on the X screen against qvrender's
// picture of the same page at the area's size.
TEST_F(RenderFormsOnXvfb, ControlsAreDrawnAsTheWindowShowsThem)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/form.html", Xvfb_MarkedPage(kBody)));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/form.html"));
    StartBrowser();
    const std::string shot = x_.folder + "/screen.png", area_png = x_.folder + "/area.png";
    PageArea area;
    // The last band's control shows once the page is drawn.
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        PageArea bounds;
        return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area, area_png) &&
               Xvfb_ContentBounds(shot, area, kMarkerRows + SELECT * kBand, kBand, &bounds);
    })) << "the controls do not show (screenshots in " << failed_folder() << ")";
    WaitSettled();
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area, area_png));
    const std::string render = x_.folder + "/render.png";
    ASSERT_EQ(0, Render(Nginx_Url(&nginx_, "/form.html"), area.width, area.height, render));
    ExpectDrawnAsShown(render, area_png, kMarkerRows, area.width);
}

}  // namespace
