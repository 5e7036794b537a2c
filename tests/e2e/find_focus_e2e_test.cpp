// find_focus_e2e_test.cpp: find in page and the Tab focus ring in the
// browser program on Xvfb, checked in the screenshots a person would see.
//
// The find bar is opened from the menu, a word typed into its box and the
// bar's find-next and find-previous buttons pressed, or Return in the box;
// each match lies below the first screen in a paragraph with a left border
// of its own colour, or in a table row of its own colour, so the
// screenshot tells which match the selection's colour covers. The rows'
// colours repeat in a fixed order, so a column of the screen through them
// tells whether the rows were drawn where they are, each once.
//
// Tab moves the focus ring from one link to the next; the ring is seen as
// pixels around a link's box that differ from the screen before Tab.
#include "e2e/browser_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The menu's item that shows the find bar (the third).
const int kFindBarItem = 2;
// The find bar is the second band row of the window (the address bar is
// the first): its box at the left, its buttons find next, find previous and
// close at the right, each this far from the window's right edge.
const int kFindRowY = 36;
const int kFindBoxX = 100;
const int kFindNextFromRight = 58, kFindPreviousFromRight = 35;

// The selected text's background as painting draws it.
const char kSelectionColour[] = "#800000";
// The left borders of the paragraphs that hold the matches.
const char kFirstMatchColour[] = "#20a040";
const char kSecondMatchColour[] = "#d08020";

// A box of pixels of one colour in a screenshot.
std::string Describe(const ColourBox &b)
{
    return std::to_string(b.pixels) + " pixels in " + std::to_string(b.width) + "x" + std::to_string(b.height) + "+" +
           std::to_string(b.x) + "+" + std::to_string(b.y);
}

class FindOnXvfb : public BrowserOnXvfb {
protected:
    // Starts the browser on the page, shows the find bar and waits until
    // the page shows below it; the page area.
    PageArea StartWithFindBar(const std::string &body)
    {
        PageArea area;
        EXPECT_TRUE(Nginx_WriteFile(&nginx_, "/find.html", Xvfb_MarkedPage(body)));
        SetPreference("StartPageURL", Nginx_Url(&nginx_, "/find.html"));
        StartBrowser();
        const std::string shot = x_.folder + "/screen.png";
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area); }))
            << "the page does not show";
        const int top = area.y;
        ChooseMenuItem(kFindBarItem);
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area) && area.y > top;
        })) << "the find bar did not show";
        return area;
    }

    void Click(int x, int y)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window_ + " " + std::to_string(x) + " " +
                                       std::to_string(y) + " click 1"));
    }

    // Types the word into the find bar's box, replacing its text (Return
    // would find it at once: the bar's buttons search).
    void TypeFindText(const std::string &word)
    {
        Click(kFindBoxX, kFindRowY);
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key ctrl+a"));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 " + ShellQuote(word)));
    }

    // A find bar button, counted from the window's right edge.
    void PressBarButton(int from_right)
    {
        int width = 0, height = 0;
        ASSERT_TRUE(WindowSize(window_, &width, &height));
        Click(width - from_right, kFindRowY);
    }

    // Waits until the selection's colour shows in the page area beside the
    // left border of `border` colour: the match in that paragraph is on
    // the screen and drawn selected. The last screenshot is kept in `name`.
    ::testing::AssertionResult WaitSelectedBeside(const PageArea &area, const char *border, const std::string &name)
    {
        const std::string shot = x_.folder + "/" + name + ".png";
        ColourBox selected, side;
        if (Xvfb_Poll(kPageMs, [&] {
                if (!Xvfb_Screenshot(&x_, shot) || !FindColour(shot, area, kSelectionColour, &selected) ||
                    !FindColour(shot, area, border, &side))
                    return false;
                int middle = selected.y + selected.height / 2;
                // The selection covers one word of one line, right of the border.
                return selected.pixels >= 100 && side.pixels >= 100 && selected.height < 40 &&
                       selected.width < area.width / 2 && middle >= side.y && middle < side.y + side.height &&
                       selected.x > side.x;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "in the page area " << area.width << "x" << area.height << "+" << area.x << "+" << area.y
               << ", selection: " << Describe(selected) << "; border " << border << ": " << Describe(side)
               << " (screenshots in " << failed_folder() << ")";
    }
};

// Filler paragraphs; a paragraph with a left border of its own colour that
// holds `text`.
std::string Filler(int from, int to)
{
    std::string body;
    for (int i = from; i < to; i++)
        body += "<p>filler line " + std::to_string(i) + "</p>\n";
    return body;
}
std::string Bordered(const char *colour, const std::string &text)
{
    return "<p style=\"border-left:12px solid " + std::string(colour) + "; padding-left:8px\">" + text + "</p>\n";
}
// The page's content indented, so that the page area's left column stays
// background to the bottom (the page area ends where that column does).
std::string Indented(const std::string &body) { return "<div style=\"margin-left:30px\">\n" + body + "</div>\n"; }

// Two matches far below the first screen, more than a screen apart.
std::string TwoMatchPage()
{
    return Indented(Filler(0, 30) + Bordered(kFirstMatchColour, "here the needle lies") + Filler(30, 50) +
                    Bordered(kSecondMatchColour, "and another needle") + Filler(50, 70));
}

// The find bar's box takes a word; find next scrolls to the first match
// below the first screen; find next again goes on to the second match,
// find previous back to the first. Each time the match's paragraph shows
// and the other does not.
TEST_F(FindOnXvfb, FindNextAndPreviousScrollToEachMatchInTurn)
{
    PageArea area = StartWithFindBar(TwoMatchPage());
    ASSERT_FALSE(HasFailure());
    const std::string shot = x_.folder + "/screen.png";
    ColourBox shown;
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot) && FindColour(shot, area, kFirstMatchColour, &shown));
    EXPECT_EQ(0, shown.pixels) << "the first match shows before any find";

    TypeFindText("needle");
    const struct {
        int button;
        const char *shown, *hidden;
        const char *name;
    } steps[] = {
        {kFindNextFromRight, kFirstMatchColour, kSecondMatchColour, "next-first"},
        {kFindNextFromRight, kSecondMatchColour, kFirstMatchColour, "next-second"},
        {kFindPreviousFromRight, kFirstMatchColour, kSecondMatchColour, "previous-first"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        PressBarButton(step.button);
        ColourBox hidden;
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot) && FindColour(shot, area, step.shown, &shown) &&
                   FindColour(shot, area, step.hidden, &hidden) && shown.pixels >= 100 && hidden.pixels == 0;
        })) << step.shown << ": " << Describe(shown) << "; " << step.hidden << ": " << Describe(hidden);
    }
}

// A found match is drawn in the selection's colour: one on the first
// screen, then one the find scrolls to.
TEST_F(FindOnXvfb, FoundMatchIsDrawnSelected)
{
    PageArea area = StartWithFindBar(Indented(Filler(0, 2) + Bordered(kFirstMatchColour, "the alpha word") +
                                              Filler(2, 40) + Bordered(kSecondMatchColour, "here the needle lies") +
                                              Filler(40, 50)));
    ASSERT_FALSE(HasFailure());
    const struct {
        const char *word, *border, *name;
    } finds[] = {
        {"alpha", kFirstMatchColour, "on-first-screen"},
        {"needle", kSecondMatchColour, "below-the-fold"},
    };
    for (const auto &find : finds) {
        SCOPED_TRACE(find.name);
        TypeFindText(find.word);
        PressBarButton(kFindNextFromRight);
        EXPECT_TRUE(WaitSelectedBeside(area, find.border, find.name));
    }
}

// A table whose rows take these colours in turn, row n the colour n modulo
// their count; each row's cell has a left padding where the colour shows
// beside its text.
const char *const kRowColours[] = {"#20a040", "#d08020", "#2060d0", "#c0c020", "#a040c0", "#e06080"};
const int kRowColourCount = (int)(sizeof kRowColours / sizeof kRowColours[0]);
const int kRowPadding = 16;
// The rows that hold the word searched for: far down a table of a hundred
// screens, the second after the first on the same screen's way on.
const int kNeedleRows[] = {2400, 2900};
const int kRowCount = 3000;

std::string RowsPage()
{
    std::string rows;
    for (int n = 0; n < kRowCount; n++) {
        std::string text = "row " + std::to_string(n);
        for (int needle : kNeedleRows)
            if (n == needle)
                text += ", the needle";
        rows += "<tr><td style=\"background:" + std::string(kRowColours[n % kRowColourCount]) +
                "; height:22px; padding:0 0 0 " + std::to_string(kRowPadding) + "px; font-size:12px\">" + text +
                "</td></tr>\n";
    }
    return Indented("<table cellspacing=0 cellpadding=0 style=\"width:300px\">\n" + rows + "</table>\n");
}

// A run of one row colour down a column of the screen (colour -1: none of
// them), rows from the page area's top.
struct Band {
    int colour, top, height;
};

// The runs of row colours down column x (screen pixels) of the page area.
std::vector<Band> ColumnBands(const std::string &png, const PageArea &area, int x)
{
    std::string colours;
    for (const char *c : kRowColours)
        colours += " " + ShellQuote(c);
    int status = -1;
    std::string out = CommandOutput(
        "/usr/bin/python3 -c " +
            ShellQuote("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                       "x, top, bottom = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
                       "pal = [tuple(int(c[i:i + 2], 16) for i in (1, 3, 5)) for c in sys.argv[5:]]\n"
                       "runs = []\n"
                       "for y in range(top, bottom):\n"
                       "    p = im.getpixel((x, y))\n"
                       "    k = next((i for i, q in enumerate(pal) if max(abs(a - b) for a, b in zip(p, q)) <= 24), -1)\n"
                       "    if runs and runs[-1][0] == k:\n"
                       "        runs[-1][2] += 1\n"
                       "    else:\n"
                       "        runs.append([k, y - top, 1])\n"
                       "print(' '.join('%d %d %d' % tuple(r) for r in runs))\n") +
            " " + ShellQuote(png) + " " + std::to_string(x) + " " + std::to_string(area.y) + " " +
            std::to_string(area.y + area.height) + colours + " 2>/dev/null",
        &status);
    std::vector<Band> bands;
    const char *p = out.c_str();
    Band b;
    int used = 0;
    while (status == 0 && std::sscanf(p, "%d %d %d%n", &b.colour, &b.top, &b.height, &used) == 3) {
        bands.push_back(b);
        p += used;
    }
    return bands;
}

std::string Describe(const std::vector<Band> &bands)
{
    std::string text;
    for (const Band &b : bands)
        text += " " + std::to_string(b.colour) + "@" + std::to_string(b.top) + "+" + std::to_string(b.height);
    return text;
}

// Whether the bands read as rows drawn where they are, each once: between
// the first band and the last (cut by the area's edges) every band is a
// row colour that follows the one above in the table's order, and all are
// as tall as one row.
bool RowsInOrder(const std::vector<Band> &bands)
{
    if (bands.size() < 5)
        return false;
    for (size_t i = 1; i + 1 < bands.size(); i++) {
        const Band &b = bands[i];
        if (b.colour < 0 || b.height != bands[1].height || b.height < 10 ||
            (i > 1 && b.colour != (bands[i - 1].colour + 1) % kRowColourCount))
            return false;
    }
    return true;
}

// The colour of the band that holds screen row y of the area, or -1.
int BandAt(const std::vector<Band> &bands, int y)
{
    for (const Band &b : bands)
        if (y >= b.top && y < b.top + b.height)
            return b.colour;
    return -1;
}

// Return in the find box finds the word: the page scrolls to its row far
// down the table and the word is drawn selected there; Return again goes on
// to the next row that holds it. Every screen on the way shows the table's
// rows in order, each drawn once (none repeated from the way there).
TEST_F(FindOnXvfb, ReturnFindsEachMatchInTurnAndTheRowsDrawInOrder)
{
    PageArea area = StartWithFindBar(RowsPage());
    ASSERT_FALSE(HasFailure());
    // The column through the rows' left padding.
    const int column = area.x + 30 + kRowPadding / 2;
    TypeFindText("needle");
    for (int row : kNeedleRows) {
        SCOPED_TRACE(row);
        const std::string shot = x_.folder + "/row-" + std::to_string(row) + ".png",
                          garbled = x_.folder + "/garbled-" + std::to_string(row) + ".png";
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
        ColourBox selected;
        std::vector<Band> bands, wrong;
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
            if (!Xvfb_Screenshot(&x_, shot))
                return false;
            bands = ColumnBands(shot, area, column);
            if (!RowsInOrder(bands)) {
                if (wrong.empty() && bands.size() >= 5)
                    std::rename(shot.c_str(), garbled.c_str());
                wrong = wrong.empty() ? bands : wrong;
                return false;
            }
            return FindColour(shot, area, kSelectionColour, &selected) && selected.pixels >= 50 &&
                   selected.height <= 40 && BandAt(bands, selected.y + selected.height / 2) == row % kRowColourCount;
        })) << "selection: " << Describe(selected) << "; bands down the rows:" << Describe(bands)
            << " (screenshots in " << failed_folder() << ")";
        EXPECT_TRUE(wrong.empty()) << "a screen on the way showed rows out of order:" << Describe(wrong)
                                   << " (screenshots in " << failed_folder() << ")";
    }
}

// Two links, each a block of its own colour with room around it.
const char kFirstLinkColour[] = "#40c0e0";
const char kSecondLinkColour[] = "#e0c040";
// How far around a link's box its ring may reach.
const int kRingReach = 6;

std::string TwoLinkPage()
{
    auto link = [](const char *href, const char *colour, const char *text) {
        return std::string("<a href=\"") + href +
               "\" style=\"display:block; width:140px; height:30px; margin:30px 40px; background:" + colour + "\">" +
               text + "</a>\n";
    };
    return Indented(link("/one.html", kFirstLinkColour, "first") + link("/two.html", kSecondLinkColour, "second") +
                    Filler(0, 4));
}

class FocusOnXvfb : public FindOnXvfb {
protected:
    // The link's box grown by the ring's reach, in screen pixels.
    PageArea AroundLink(const std::string &png, const PageArea &area, const char *colour)
    {
        ColourBox box;
        EXPECT_TRUE(FindColour(png, area, colour, &box) && box.pixels > 0) << "link " << colour << " not shown";
        PageArea around;
        around.x = area.x + box.x - kRingReach;
        around.y = area.y + box.y - kRingReach;
        around.width = box.width + 2 * kRingReach;
        around.height = box.height + 2 * kRingReach;
        return around;
    }
    // Pixels of the part that differ between two screenshots, or -1.
    long PartDiffers(const std::string &a, const std::string &b, const PageArea &part)
    {
        const std::string crop = " -crop " + std::to_string(part.width) + "x" + std::to_string(part.height) + "+" +
                                 std::to_string(part.x) + "+" + std::to_string(part.y) + " +repage ";
        const std::string ca = x_.folder + "/part-a.png", cb = x_.folder + "/part-b.png";
        int status_a = -1, status_b = -1;
        CommandOutput("convert " + ShellQuote(a) + crop + ShellQuote(ca), &status_a);
        CommandOutput("convert " + ShellQuote(b) + crop + ShellQuote(cb), &status_b);
        return status_a == 0 && status_b == 0 ? Xvfb_CompareAE(ca, cb, 0) : -1;
    }
};

// Tab draws the ring around the first link, a second Tab around the
// second; the first link looks as before the first Tab again.
TEST_F(FocusOnXvfb, TabMovesTheFocusRingFromLinkToLink)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/links.html", Xvfb_MarkedPage(TwoLinkPage())));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/links.html"));
    StartBrowser();
    const std::string start = x_.folder + "/start.png";
    PageArea area;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, start) && Xvfb_PageArea(start, &area); }));
    // The page takes the keyboard: a click on its background, below the links.
    Click(area.x + area.width / 2, area.y + area.height - 10);
    WaitSettled();
    ASSERT_TRUE(Xvfb_Screenshot(&x_, start));
    const PageArea first = AroundLink(start, area, kFirstLinkColour);
    const PageArea second = AroundLink(start, area, kSecondLinkColour);
    ASSERT_FALSE(HasFailure());
    const struct {
        const PageArea &ringed, &plain;
        const char *name;
    } steps[] = {{first, second, "tab-first"}, {second, first, "tab-second"}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        const std::string shot = x_.folder + "/" + step.name + ".png";
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Tab"));
        long ringed = -1, plain = -1;
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
            if (!Xvfb_Screenshot(&x_, shot))
                return false;
            ringed = PartDiffers(start, shot, step.ringed);
            plain = PartDiffers(start, shot, step.plain);
            return ringed > 0 && plain == 0;
        })) << ringed << " pixels changed around the link that should have the ring, " << plain
            << " around the other (screenshots in " << failed_folder() << ")";
    }
}

}  // namespace
