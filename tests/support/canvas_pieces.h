// canvas_pieces.h: the fixture of tests that draw pages with qvcanvas
// (the real host, its widgets and its canvas) into PNG files of a
// folder of their own and read the pictures back: the pieces of what is
// not white (tests/tools/canvas_pieces.py), crops, counts of dark pixels
// or of pixels that are not a colour, one pixel's colour (ImageMagick).
// A failed test's pictures are copied to a folder of the working
// directory named by the fixture.
//
//   class MyCanvas : public CanvasPiecesTest {
//   protected:
//       MyCanvas() : CanvasPiecesTest("e2e-my-canvas") {}
//   };
//   TEST_F(MyCanvas, X) { ASSERT_EQ(0, CanvasOf("a.html", "<p>x", "a.png")); Pieces("a.png", 0, kCanvasSize); }
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/pil_drawing.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

// The side of the square canvas drawn.
constexpr int kCanvasSize = 320;

// A rectangle of a picture.
struct Piece {
    int x = 0, y = 0, w = 0, h = 0;
    int Bottom() const { return y + h; }
};

class CanvasPiecesTest : public ::testing::Test {
protected:
    // kept: the folder of the working directory a failed test's pictures
    // are copied to.
    explicit CanvasPiecesTest(const std::string &kept) : kept_(kept) {}

    void SetUp() override
    {
        RequirePil();
        char pattern[] = "/tmp/qv-canvas-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override
    {
        if (dir_.empty())
            return;
        if (HasFailure())
            CommandOutput("mkdir -p " + ShellQuote(kept_) + " && cp " + ShellQuote(dir_) + "/*.png " +
                          ShellQuote(kept_) + "/ 2>/dev/null");
        CommandOutput("rm -rf " + ShellQuote(dir_));
    }

    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    void Write(const std::string &name, const std::string &text) { std::ofstream(Path(name)) << text; }
    // qvcanvas of a page of the folder (with input options): its exit status.
    int Canvas(const std::string &page, const std::string &png, const std::string &options = "")
    {
        int status = -1;
        CommandOutput(ShellQuote(TestPaths_Tools() + "/qvcanvas") + " --size " + std::to_string(kCanvasSize) + "x" +
                          std::to_string(kCanvasSize) + " " + options + " " + ShellQuote("file://" + Path(page)) +
                          " " + ShellQuote(Path(png)) + " 2>/dev/null",
                      &status);
        return status;
    }
    // The page written to the folder as name, then drawn.
    int CanvasOf(const std::string &name, const std::string &page, const std::string &png,
                 const std::string &options = "")
    {
        Write(name, page);
        return Canvas(name, png, options);
    }
    // The command of tests/tools/canvas_pieces.py.
    static std::string PiecesTool()
    {
        return "/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/canvas_pieces.py");
    }
    // The pieces of what is not white in a band of rows, left to right.
    std::vector<Piece> Pieces(const std::string &png, int y, int height)
    {
        std::vector<Piece> out;
        std::istringstream in(CommandOutput(PiecesTool() + " pieces " + ShellQuote(Path(png)) + " 0 " +
                                            std::to_string(y) + " " + std::to_string(kCanvasSize) + " " +
                                            std::to_string(height)));
        Piece p;
        while (in >> p.x >> p.y >> p.w >> p.h)
            out.push_back(p);
        return out;
    }
    // ImageMagick's arguments that cut the rectangle out.
    static std::string CropArguments(const Piece &r)
    {
        return " -crop " + std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
               std::to_string(r.y) + " +repage";
    }
    // The crop of a rectangle of a picture, written as NAME.png: its path.
    std::string Crop(const std::string &png, const Piece &r, const std::string &name)
    {
        CommandOutput("convert " + ShellQuote(Path(png)) + CropArguments(r) + " " + ShellQuote(Path(name + ".png")));
        return Path(name + ".png");
    }
    // The picture moved down by rows (the bottom rows wrapping to the
    // top), written as out.
    void Roll(const std::string &png, int rows, const std::string &out)
    {
        CommandOutput("convert " + ShellQuote(Path(png)) + " -roll +0+" + std::to_string(rows) + " " +
                      ShellQuote(Path(out)));
    }
    // The white pixels of the rectangle after the operations (which leave
    // it black and white); 0 when ImageMagick gives no count.
    long CountIn(const std::string &png, const Piece &r, const std::string &operations)
    {
        std::string n = CommandOutput("convert " + ShellQuote(Path(png)) + CropArguments(r) + operations +
                                      " -format '%[fx:round(mean*w*h)]' info: 2>/dev/null");
        return std::stol(n.empty() ? "0" : n);
    }
    // Pixels darker than a quarter grey in a rectangle.
    long Dark(const std::string &png, const Piece &r)
    {
        return CountIn(png, r, " -colorspace gray -threshold 25% -negate");
    }
    // Pixels of a rectangle that are not the colour `face` ("#rrggbb").
    long NotFace(const std::string &png, const Piece &r, const std::string &face)
    {
        return CountIn(png, r,
                       " -fill '#ff00ff' -opaque '" + face +
                           "' -fill white +opaque '#ff00ff' -fill black -opaque '#ff00ff' -colorspace gray");
    }
    // The colour of one pixel, "#rrggbb".
    std::string Colour(const std::string &png, int x, int y)
    {
        std::string hex = CommandOutput("convert " + ShellQuote(Path(png)) + " -format '%[hex:p{" + std::to_string(x) +
                                        "," + std::to_string(y) + "}]' info: 2>/dev/null");
        return "#" + hex.substr(0, 6);
    }

    std::string dir_;

private:
    std::string kept_;
};
