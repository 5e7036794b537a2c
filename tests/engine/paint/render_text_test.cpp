// render_text_test.cpp: text is drawn where its line was fitted. Pages are
// laid out and painted through a real window (support/page_render.h) on a
// display whose font advances by fractions of a pixel: 16/25 of its size a
// character, a text measuring as the sum of its advances rounded to whole
// pixels (to nearest, up or down), as a display that rounds what it
// measures but draws with fractional advances does. Lines fitted exactly to
// their box must put every word within a pixel of where the sum of the
// measured widths of the words and spaces before it says, and no text may
// reach past its box by more than the display's rounding of one space and
// one word; a selection's background and text lie where its ends measure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/node_heap.h"
#include "engine/core/document_frame.h"
#include "engine/layout/box_tree.h"
#include "engine/paint/paint_view.h"
#include "support/box_font.h"
#include "support/drawn_texts.h"
#include "support/page_render.h"
#include "support/page_render_test.h"

namespace {

enum Rounding { NEAREST, UP, DOWN };

// The fractional font: a character advances size * 16 / 25 pixels.
constexpr int32_t kNumerator = 16, kDenominator = 25;

Rounding g_rounding = NEAREST;

// Width of n characters at size s, rounded as the display rounds.
int32_t Width(int64_t n, int32_t s)
{
    int64_t q = n * s * kNumerator, whole = q / kDenominator, rest = q % kDenominator;
    switch (g_rounding) {
    case NEAREST:
        return (int32_t)(whole + (2 * rest >= kDenominator ? 1 : 0));
    case UP:
        return (int32_t)(whole + (rest ? 1 : 0));
    case DOWN:
        break;
    }
    return (int32_t)whole;
}

int32_t Width(const std::string &text, int32_t s) { return Width((int64_t)text.size(), s); }

void PrepareDisplay(DisplayRecord *record, void *)
{
    // No width tables: every text is measured whole by measure_text.
    record->get_char_widths = [](DisplayView, DisplayFont, uint32_t, uint16_t *) { return 0; };
    record->measure_text = [](DisplayView, DisplayFont font, const char *text, int32_t length, uint32_t charset) {
        return Width(Charset_CountChars(text, length, (CharsetId)charset), BoxFont_Size(font));
    };
}

// A line of words in a box as wide as the words and spaces measure: the
// words in their elements as the markup gives them.
struct FittedLine {
    const char *markup;                // the DIV's content
    std::vector<std::string> words;    // its words in order
    int32_t size;                      // font size
};

class RenderTextTest : public PageRenderTest {
protected:
    // The box width a line of words fills exactly.
    static int32_t LineWidth(const FittedLine &line)
    {
        int64_t w = 0;
        for (size_t i = 0; i < line.words.size(); i++)
            w += Width(line.words[i], line.size) + (i ? Width(" ", line.size) : 0);
        return (int32_t)w;
    }
    std::string Page(const std::vector<FittedLine> &lines)
    {
        std::string page = "<!DOCTYPE html><html><head><style>body { margin: 0 } "
                           "div { margin: 0; line-height: 40px }</style></head><body>";
        for (const FittedLine &line : lines)
            page += "<div style='font-size: " + std::to_string(line.size) + "px; width: " +
                    std::to_string(LineWidth(line)) + "px'>" + line.markup + "</div>";
        page += "</body></html>";
        // A name of this process's own: test programs run side by side.
        std::string path = testing::TempDir() + "fitted_lines_" + std::to_string(getpid()) + ".html";
        std::ofstream(path) << page;
        return path;
    }
};

TEST_F(RenderTextTest, WordsAreDrawnWhereTheirLinesWereFitted)
{
    const std::vector<FittedLine> lines = {
        {"aaa bbb ccc ddd eee fff ggg hhh iii jjj",
         {"aaa", "bbb", "ccc", "ddd", "eee", "fff", "ggg", "hhh", "iii", "jjj"}, 10},
        {"ab <b>cde fg</b> hij <span>k lmn</span> op", {"ab", "cde", "fg", "hij", "k", "lmn", "op"}, 10},
        // Spaces on both sides of an element's edge collapse into one.
        {"ab <b> cd </b> ef <i> </i> gh", {"ab", "cd", "ef", "gh"}, 10},
        {"Fitted words of a larger size", {"Fitted", "words", "of", "a", "larger", "size"}, 20},
    };
    for (Rounding rounding : {NEAREST, UP, DOWN}) {
        g_rounding = rounding;
        SCOPED_TRACE("rounding " + std::to_string(rounding));
        PageRenderOptions options;
        options.width = 800;
        options.prepare_display = PrepareDisplay;
        PageRender r;
        std::string path = Page(lines);
        ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(path), options)) << r.error;
        PageRender_TakeLog(&r);
        PageRender_Draw(&r, 0, nullptr);
        std::vector<DrawnText> drawn = DrawnTexts(PageRender_TakeLog(&r));
        std::remove(path.c_str());

        for (size_t l = 0; l < lines.size(); l++) {
            const FittedLine &line = lines[l];
            SCOPED_TRACE(line.markup);
            const int32_t right = LineWidth(line), top = (int32_t)l * 40;
            // Every word begins a drawing (after the spaces before it, drawn
            // from where they begin) within a pixel of the sum of the measured
            // words and spaces before it, on the line's one row: the display's
            // rounding of one space, never of the whole line before the word.
            int32_t x = 0;
            for (const std::string &word : line.words) {
                bool found = false;
                for (const DrawnText &d : drawn) {
                    size_t spaces = d.text.find_first_not_of(' ');
                    if (d.y < top || d.y >= top + 40 || spaces == std::string::npos ||
                        d.text.compare(spaces, word.size(), word) != 0)
                        continue;
                    int64_t at = (int64_t)d.x * kDenominator + (int64_t)spaces * d.size * kNumerator;
                    found |= std::abs(at - (int64_t)x * kDenominator) < kDenominator;
                }
                EXPECT_TRUE(found) << "'" << word << "' at " << x;
                x += Width(word, line.size) + Width(" ", line.size);
            }
            // No box reaches past the line, and the ink of a drawing (its
            // advances, without trailing spaces), which the display clips to
            // the box, ends less than two pixels beyond it: the display's
            // rounding of the space before the word and of the word, never of
            // the whole line before it.
            for (const DrawnText &d : drawn) {
                if (d.y < top || d.y >= top + 40)
                    continue;
                EXPECT_GE(d.x, 0) << d.text;
                EXPECT_LE(d.x + d.width, right) << d.text;
                size_t inked = d.text.find_last_not_of(' ') + 1;
                int64_t ink = (int64_t)d.x * kDenominator + (int64_t)inked * d.size * kNumerator;
                EXPECT_LT(ink - (int64_t)(d.x + d.width) * kDenominator, 2 * kDenominator)
                    << "'" << d.text << "' at " << d.x << " in " << d.width;
            }
        }
    }
}

// The record of the first text node below node whose text box holds
// length bytes.
LayoutNode *TextRecordOf(LayoutView *view, LayoutNode *node, uint32_t length)
{
    if (!node)
        return nullptr;
    if (Box_Kind(node) == BOX_KIND_TEXT_RECORD) {
        auto *box = (LayoutTextBox *)((TextRecord *)node)->box;
        if (box && Box_Kind(box) == BOX_KIND_TEXT && box->length == length)
            return node;
    }
    NodeHeap *heap = Layout_Heap(view);
    for (void *c = NodeHeap_Header(heap, node)->first_child; c; c = NodeHeap_Header(heap, c)->next)
        if (LayoutNode *found = TextRecordOf(view, (LayoutNode *)c, length))
            return found;
    return nullptr;
}

PaintSelection g_selection;

// The page of a fitted line at path on the fractional display, laid out;
// its text record of length bytes, or null (r->error says why when the
// page did not load). The selection painting reads is emptied first: the
// last page's records are gone.
LayoutNode *ShowFittedLine(PageRender *r, const std::string &path, uint32_t length)
{
    g_selection = {};
    PageRenderOptions options;
    options.prepare_display = PrepareDisplay;
    bool loaded = PageRender_Load(r, PageRender_Url(path), options);
    std::remove(path.c_str());
    if (!loaded)
        return nullptr;
    LayoutView *lv = &PageRender_Frame(r)->viewport.layout;
    return TextRecordOf(lv, &Layout_Tree(lv)->root_record->node, length);
}

// A selection inside a fitted line: its background runs from where the
// text before its start measures to where the text before its end does,
// and its text is drawn from there in the selection's colour, whichever
// way the display rounds.
TEST_F(RenderTextTest, ASelectionLiesWhereItsTextWasMeasured)
{
    const FittedLine line = {"aaa bbb ccc ddd eee", {"aaa", "bbb", "ccc", "ddd", "eee"}, 10};
    PaintSelectionOf = [](LayoutView *) { return &g_selection; };
    for (Rounding rounding : {NEAREST, UP, DOWN}) {
        g_rounding = rounding;
        SCOPED_TRACE("rounding " + std::to_string(rounding));
        PageRender r;
        LayoutNode *text = ShowFittedLine(&r, Page({line}), (uint32_t)std::strlen(line.markup));
        ASSERT_NE(nullptr, text) << r.error;
        // From inside "bbb" (after its first letter) to inside "ddd".
        g_selection = {{text, 5}, {text, 13}};
        PageRender_TakeLog(&r);
        PageRender_Draw(&r, 0, nullptr);
        std::vector<std::string> log = PageRender_TakeLog(&r);

        const int32_t space = Width(" ", 10), word = Width("aaa", 10);
        const int32_t from = word + space + Width("b", 10), to = 3 * (word + space) + Width("d", 10);
        // The run: 10 pixels high in the middle of its 40-pixel line.
        const std::string fill = "fill_rect 0x1 0x1 " + std::to_string(from) + ",15," + std::to_string(to - from) +
                                 ",10 8388608";
        EXPECT_NE(log.end(), std::find(log.begin(), log.end(), fill)) << fill << testing::PrintToString(log);
        std::vector<DrawnText> drawn = DrawnTexts(log);
        std::string whole;
        for (const DrawnText &d : drawn)
            whole += d.text;
        EXPECT_EQ(line.markup, whole);
        bool first = false, last = false;
        for (const DrawnText &d : drawn) {
            first |= d.text == "bb" && d.x == from;
            last |= d.text == "dd" && d.x == to;
        }
        EXPECT_TRUE(first && last) << testing::PrintToString(log);
    }
    PaintSelectionOf = [](LayoutView *) -> PaintSelection * { return nullptr; };
}

// A selected run is drawn in parts, each in a box that would end where the
// words before its end measure, a pixel or two short of where its last
// glyph is drawn on a display that rounds its measures down: every part
// of a selected run, selected or not, reaches to its ink.
TEST_F(RenderTextTest, ASelectedRunIsDrawnToItsInk)
{
    const FittedLine line = {"aaa bbb ccc ddd eee", {"aaa", "bbb", "ccc", "ddd", "eee"}, 10};
    const int32_t length = (int32_t)std::strlen(line.markup);
    PaintSelectionOf = [](LayoutView *) { return &g_selection; };
    struct {
        int32_t from, to;
    } selections[] = {{0, length}, {5, 13}, {0, 6}, {14, length}};
    for (Rounding rounding : {NEAREST, UP, DOWN}) {
        g_rounding = rounding;
        PageRender r;
        LayoutNode *text = ShowFittedLine(&r, Page({line}), (uint32_t)length);
        ASSERT_NE(nullptr, text) << r.error;
        for (const auto &sel : selections) {
            SCOPED_TRACE("rounding " + std::to_string(rounding) + ", selection " + std::to_string(sel.from) + ".." +
                         std::to_string(sel.to));
            g_selection = {{text, sel.from}, {text, sel.to}};
            PageRender_TakeLog(&r);
            PageRender_Draw(&r, 0, nullptr);
            std::vector<DrawnText> drawn = DrawnTexts(PageRender_TakeLog(&r));
            std::string whole;
            for (const DrawnText &d : drawn) {
                whole += d.text;
                size_t inked = d.text.find_last_not_of(' ') + 1;
                int64_t ink = (int64_t)d.x * kDenominator + (int64_t)inked * d.size * kNumerator;
                EXPECT_GE((int64_t)(d.x + d.width) * kDenominator, ink)
                    << "'" << d.text << "' at " << d.x << " in " << d.width << " is cut";
            }
            EXPECT_EQ(line.markup, whole);
        }
        g_selection = {};
    }
    PaintSelectionOf = [](LayoutView *) -> PaintSelection * { return nullptr; };
}

}  // namespace
