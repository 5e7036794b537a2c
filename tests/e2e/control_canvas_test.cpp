// control_canvas_test.cpp: form controls of a page as qvcanvas draws them
// through the real host, its widgets and its canvas.
//
// - Check boxes and radios stand on the text's baseline, as headless
//   Chromium places them (its box's bottom against an empty inline-block
//   on the same line), in lines of several font sizes and line heights.
// - Plain push buttons, check boxes and radios equal the PIL drawing of
//   tests/engine/widgets/push_button_reference.py at the rectangles they
//   were drawn at, pixel for pixel, with the buttons' labels left out.
// - A multiple list box shows its scroll bar exactly when its options
//   outnumber its rows, and a tap on the bar's lower arrow scrolls the rows;
//   an open drop-down's list likewise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/canvas_pieces.h"
#include "support/command_output.h"
#include "support/pil_drawing.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"
#include "support/headless_chromium.h"

namespace {

class ControlCanvas : public CanvasPiecesTest {
protected:
    ControlCanvas() : CanvasPiecesTest("e2e-control-canvas") {}

    // Differing pixels of one rectangle of two pictures, the part of it
    // that is not `face` in the first left out of both when face is given.
    long Differ(const std::string &ours, const std::string &theirs, const Piece &r, const char *face, const std::string &name)
    {
        std::string a = Path(name + "-ours.png"), b = Path(name + "-ref.png");
        std::string rect = std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.w) + " " +
                           std::to_string(r.h);
        if (face)
            CommandOutput(PiecesTool() + " mask " + ShellQuote(Path(ours)) + " " + rect + " '" + face + "' " +
                          ShellQuote(a) + " " + ShellQuote(Path(theirs)) + " " + ShellQuote(b));
        else
            for (const auto &[from, to] : {std::pair{ours, name + "-ours"}, std::pair{theirs, name + "-ref"}})
                Crop(from, r, to);
        return Xvfb_CompareAE(a, b, 0);
    }
};

// Chromium's dumped page, in a profile of its own (tests run at once).
std::vector<std::string> ChromiumLines(const std::string &url, const std::string &profile)
{
    return CommandLines(ChromiumFolders(profile) + "timeout 120 chromium --headless --no-sandbox --disable-gpu --user-data-dir=" +
                        ShellQuote(profile) + " --dump-dom " + ShellQuote(url) + " 2>/dev/null");
}

const char kBaselineScript[] =
    "<script>var out = [];"
    "for (var e of document.querySelectorAll('[id]')) { var r = e.getBoundingClientRect();"
    " out.push('@R ' + e.id + ' ' + r.left + ' ' + r.top + ' ' + r.width + ' ' + r.height); }"
    "var pre = document.createElement('pre'); pre.textContent = out.join('\\n'); document.body.appendChild(pre);"
    "</script>";

// Each line: "H", a check box, "H", a radio, "H", each alone in a band of
// 60 rows (the H has no descender, so its bottom row is the baseline's).
// In Chromium the box's bottom is where an empty inline-block's is (the
// baseline) on every line; here the box's and the H's bottoms agree.
// Departures, so only that relation is compared: Chromium's boxes are 13
// pixels with margins of 3 and 4 (the page sets margin 0), ours are as
// tall as the control font's line.
TEST_F(ControlCanvas, CheckBoxesAndRadiosStandOnTheBaseline)
{
    const char *const lines[] = {"", "font-size: 30px", "line-height: 40px", "font-size: 10px",
                                 "font-size: 24px; line-height: 50px"};
    const int n = (int)(sizeof lines / sizeof lines[0]);
    std::string page = "<html><body style='margin:0'>";
    for (int i = 0; i < n; i++) {
        std::string k = std::to_string(i);
        page += "<div style='height: 60px; margin: 0 4px; " + std::string(lines[i]) + "'>H <input type=checkbox id=c" +
                k + " style='margin:0'> H <input type=radio id=r" + k + " style='margin:0'> H<span id=z" + k +
                " style='display:inline-block; width:0; height:0'></span></div>";
    }
    Write("baseline.html", page + kBaselineScript + "</body></html>");
    ASSERT_EQ(0, Canvas("baseline.html", "baseline.png"));

    if (access("/usr/bin/chromium", X_OK) == 0) {
        std::map<std::string, double> bottoms;
        // The script's own text holds "@R " too: every place is tried.
        for (const std::string &line : ChromiumLines("file://" + Path("baseline.html"), Path("profile")))
            for (size_t at = line.find("@R "); at != std::string::npos; at = line.find("@R ", at + 3)) {
                std::istringstream in(line.substr(at + 3));
                std::string id;
                double x, y, w, h;
                if (in >> id >> x >> y >> w >> h)
                    bottoms[id] = y + h;
            }
        ASSERT_EQ((size_t)(3 * n), bottoms.size());
        for (int i = 0; i < n; i++) {
            std::string k = std::to_string(i);
            EXPECT_EQ(bottoms["z" + k], bottoms["c" + k]) << "chromium, line " << i;
            EXPECT_EQ(bottoms["z" + k], bottoms["r" + k]) << "chromium, line " << i;
        }
    }
    for (int i = 0; i < n; i++) {
        std::vector<Piece> p = Pieces("baseline.png", 60 * i, 60);
        ASSERT_EQ(5u, p.size()) << "line " << i << " (" << lines[i] << ")";
        EXPECT_EQ(p[0].Bottom(), p[2].Bottom()) << "line " << i;
        EXPECT_EQ(p[0].Bottom(), p[1].Bottom()) << "check box, line " << i << " (" << lines[i] << ")";
        // A radio's disc leaves the top row of its square blank; the
        // square is the check box's.
        EXPECT_EQ(p[0].Bottom(), p[3].y - 1 + p[1].h) << "radio, line " << i << " (" << lines[i] << ")";
    }
}

// One control per band of 40 rows, each drawn plainly: the colours a page
// sets, disabled and checked states. Its rectangle is what it drew: a
// button's bevel and a check box's frame reach its edges; a radio's disc
// leaves the top row of its square blank and is as wide as the square
// less one pixel when the side is odd, so the radios take the side of the
// check box first on the page (same font).
TEST_F(ControlCanvas, PlainButtonsCheckBoxesAndRadiosEqualTheirDrawing)
{
    struct Case {
        const char *markup;
        const char *kind;          // "button" or "box"
        bool radio, checked, disabled;
        const char *text, *background;   // JSON colours or "null"
    };
    const Case cases[] = {
        {"<input type=submit value='Go'>", "button", false, false, false, "null", "null"},
        {"<input type=reset value='Reset these' disabled>", "button", false, false, true, "null", "null"},
        {"<input type=button value='Paint' style='background:#c04080;color:#ffffff'>", "button", false, false,
         false, "16777215", "12599424"},
        {"<input type=button value='Dim' disabled style='background:#40a0c0'>", "button", false, false, true, "null",
         "4235456"},
        {"<input type=checkbox>", "box", false, false, false, "null", "null"},
        {"<input type=checkbox checked>", "box", false, true, false, "null", "null"},
        {"<input type=checkbox checked disabled>", "box", false, true, true, "null", "null"},
        {"<input type=checkbox checked style='background:#20c060;color:#c00000'>", "box", false, true, false,
         "12582912", "2146400"},
        {"<input type=radio>", "box", true, false, false, "null", "null"},
        {"<input type=radio checked>", "box", true, true, false, "null", "null"},
        {"<input type=radio checked disabled>", "box", true, true, true, "null", "null"},
        {"<input type=radio checked style='background:#e0e040;color:#2040a0'>", "box", true, true, false,
         "2113696", "14737472"},
    };
    const int n = (int)(sizeof cases / sizeof cases[0]);
    // Two columns of bands; a check box first on the page gives the side.
    std::string page = "<html><body style='margin:0'><div style='position:absolute; left:4px; top:4px'>"
                       "<input type=checkbox style='margin:0'></div>";
    for (int i = 0; i < n; i++)
        page += "<div style='position:absolute; left:" + std::to_string(40 + 140 * (i % 2)) +
                "px; top:" + std::to_string(40 * (i / 2) + 4) + "px'>" + cases[i].markup + "</div>";
    Write("controls.html", page + "</body></html>");
    ASSERT_EQ(0, Canvas("controls.html", "controls.png"));

    std::vector<Piece> first = Pieces("controls.png", 0, 40);
    ASSERT_FALSE(first.empty());
    const int side = first[0].w;
    ASSERT_EQ(side, first[0].h) << "the check box is square";
    std::string items = "[";
    std::vector<Piece> rects;
    for (int i = 0; i < n; i++) {
        const Case &c = cases[i];
        int left = 40 + 140 * (i % 2), top = 40 * (i / 2);
        std::vector<Piece> found;
        for (const Piece &p : Pieces("controls.png", top, 40))
            if (p.x >= left && p.x < left + 140)
                found.push_back(p);
        ASSERT_EQ(1u, found.size()) << c.markup;
        Piece r = found[0];
        if (c.radio) {
            r.y -= 1;   // the disc's first row is blank
            r.w = r.h = side;
        }
        rects.push_back(r);
        std::string rect = "[" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
                           std::to_string(r.h) + "]";
        items += std::string(i ? "," : "") + "{\"kind\":\"" + c.kind + "\",\"rect\":" + rect +
                 ",\"label\":\"\",\"font\":0,\"radio\":" + (c.radio ? "true" : "false") +
                 ",\"checked\":" + (c.checked ? "true" : "false") + ",\"pressed\":false,\"focused\":false" +
                 ",\"disabled\":" + (c.disabled ? "true" : "false") + ",\"text\":" + c.text +
                 ",\"background\":" + c.background + "}";
    }
    items += "]";
    int status = -1;
    CommandOutput("/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tests/engine/widgets/push_button_reference.py") +
                      " " + std::to_string(kCanvasSize) + " " + ShellQuote(items) + " | convert -size " +
                      std::to_string(kCanvasSize) + "x" + std::to_string(kCanvasSize) + " -depth 8 rgb:- " +
                      ShellQuote(Path("reference.png")),
                  &status);
    ASSERT_EQ(0, status);
    for (int i = 0; i < n; i++) {
        const Case &c = cases[i];
        // A button's label is whatever is not its face inside its content
        // box (2 pixels of bevel and 2 of padding in).
        if (std::string(c.kind) == "button") {
            Piece content = {rects[i].x + 4, rects[i].y + 4, rects[i].w - 8, rects[i].h - 8};
            ASSERT_GT(content.w, 0) << c.markup;
            ASSERT_GT(content.h, 0) << c.markup;
            // The face as the canvas shows it: read from the reference.
            const std::string face = Colour("reference.png", content.x, content.y);
            EXPECT_EQ(0, Differ("controls.png", "reference.png", rects[i], nullptr, "frame" + std::to_string(i)) -
                             Differ("controls.png", "reference.png", content, nullptr, "inside" + std::to_string(i)))
                << c.markup << ": outside the content box";
            EXPECT_EQ(0, Differ("controls.png", "reference.png", content, face.c_str(), "label" + std::to_string(i)))
                << c.markup << ": the content box, label left out";
        } else {
            EXPECT_EQ(0, Differ("controls.png", "reference.png", rects[i], nullptr, "box" + std::to_string(i)))
                << c.markup;
        }
    }
}

// A multiple list box of `size` rows with `options` options, alone at the
// page's corner: the bar is the strip inside the right border (2 pixels)
// as wide as the bar (9 pixels); it holds the bar's arrows (dark pixels)
// only when the options outnumber the rows. A tap on the lower arrow
// scrolls the rows by one.
TEST_F(ControlCanvas, ListBoxShowsItsBarWhenOptionsOutnumberItsRows)
{
    const struct {
        int size, options;
        bool bar;
    } cases[] = {{3, 4, true}, {4, 4, false}, {4, 11, true}, {3, 2, false}, {2, 3, true}};
    for (const auto &c : cases) {
        std::string name = "list" + std::to_string(c.size) + "-" + std::to_string(c.options);
        std::string page = "<html><body style='margin:0'><select multiple size=" + std::to_string(c.size) +
                           " style='margin:0'>";
        for (int i = 0; i < c.options; i++)
            page += "<option>Option " + std::to_string(i + 1);
        Write(name + ".html", page + "</select></body></html>");
        ASSERT_EQ(0, Canvas(name + ".html", name + ".png")) << name;
        std::vector<Piece> list = Pieces(name + ".png", 0, kCanvasSize);
        ASSERT_EQ(1u, list.size()) << name;
        const Piece &l = list[0];
        Piece strip = {l.x + l.w - 2 - 9, l.y + 2, 9, l.h - 4};
        const long dark = Dark(name + ".png", strip);
        EXPECT_EQ(c.bar, dark > 0) << name << ": dark pixels in the strip " << dark;
        if (!c.bar)
            continue;
        // The lower arrow: the strip's bottom square.
        std::string tap = "--tap " + std::to_string(strip.x + 4) + "," + std::to_string(strip.y + strip.h - 5);
        ASSERT_EQ(0, Canvas(name + ".html", name + "-tapped.png", tap)) << name;
        Piece rows = {l.x + 2, l.y + 2, l.w - 4 - 9, l.h - 4};
        // Scrolled by one row: each row after the first before is the row
        // above it after (the tapped picture moved down one row).
        int row = rows.h / c.size;
        ASSERT_EQ(rows.h, row * c.size) << name;
        Roll(name + "-tapped.png", row, name + "-rolled.png");
        Piece kept = {rows.x, rows.y + row, rows.w, rows.h - row};
        EXPECT_EQ(0, Differ(name + ".png", name + "-rolled.png", kept, nullptr, name + "-scrolled"))
            << name << ": not scrolled by one row";
    }
}

// A drop-down opened by a tap shows its list below it; the list has a bar
// (its lower arrow in the corner inside the list's border) only when the
// options outnumber the ten rows it opens with.
TEST_F(ControlCanvas, OpenDropDownShowsItsBarWhenOptionsOutnumberItsRows)
{
    const struct {
        int options;
        bool bar;
    } cases[] = {{15, true}, {5, false}, {10, false}, {11, true}};
    for (const auto &c : cases) {
        std::string name = "drop" + std::to_string(c.options);
        std::string page = "<html><body style='margin:0'><select style='margin:0'>";
        for (int i = 0; i < c.options; i++)
            page += "<option>Option " + std::to_string(i + 1);
        Write(name + ".html", page + "</select></body></html>");
        ASSERT_EQ(0, Canvas(name + ".html", name + ".png", "--tap 8,8")) << name;
        // The drop-down and its list below it make one piece.
        std::vector<Piece> shown = Pieces(name + ".png", 0, kCanvasSize);
        ASSERT_EQ(1u, shown.size()) << name;
        const Piece &p = shown[0];
        ASSERT_GT(p.h, 40) << name << ": the list did not open";
        const long dark = Dark(name + ".png", {p.x + p.w - 2 - 9, p.y + p.h - 2 - 9, 9, 9});
        EXPECT_EQ(c.bar, dark > 0) << name << ": dark pixels in the corner " << dark;
    }
}

}  // namespace
