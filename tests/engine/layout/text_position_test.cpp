// text_position_test.cpp: the character offset under an x position in the
// text runs of pages written in UTF-8, Shift_JIS and EUC-JP (the fixtures
// made with iconv): the answers are never inside a character, never go
// back as x grows, and pick the nearer edge of the character under x; the
// position under a point answers the same offsets, and falls back to the
// nearest line or block where the point lies on no text.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/line_breaker.h"
#include "engine/layout/text_position.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/page_document.h"
#include "engine/core/viewport.h"
#include "support/command_output.h"
#include "support/document_order.h"
#include "support/drawn_texts.h"
#include "support/laid_out_runs.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/shell_quote.h"

namespace {

struct Fixture {
    const char *iconv_name;  // the page's charset for iconv and the meta element
};

class TextOffset : public PageRenderTest, public ::testing::WithParamInterface<Fixture> {};

// Every laid-out text run with its text box.
void collect_runs(LayoutView *view, LayoutNode *node, std::vector<std::pair<LayoutTextBox *, LayoutTextRun *>> *out)
{
    for (LayoutNode *n = Box_FirstChild(view, node); n; n = Box_Next(view, n)) {
        if (Box_Kind(n) == BOX_KIND_RECORD) {
            collect_runs(view, n, out);
        } else if (Box_Kind(n) == BOX_KIND_TEXT_RECORD) {
            LayoutNode *box = ((TextRecord *)n)->box;
            if (!box || Box_Kind(box) != BOX_KIND_TEXT)
                continue;
            for (LayoutNode *r = Box_FirstChild(view, box); r; r = Box_Next(view, r))
                if (Box_Kind(r) == BOX_KIND_TEXT_RUN && ((LayoutTextRun *)r)->length > 0 &&
                    ((LayoutTextRun *)r)->y != BOX_NOT_PLACED)
                    out->push_back({(LayoutTextBox *)box, (LayoutTextRun *)r});
        }
    }
}

TEST_P(TextOffset, NeverInsideACharacterAndNearerEdge)
{
    const std::string utf8 = "<html><head><meta charset=" + std::string(GetParam().iconv_name) +
                             "></head><body><p>abc \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD"
                             "\xE3\x82\xB9\xE3\x83\x88 \xEF\xBD\xB1\xEF\xBD\xB2 xyz</p><p><b>\xE6\xBC\xA2</b>W</p>"
                             "</body></html>";
    std::string source = TestHost_TempDir() + "/utf8.html", page = TestHost_TempDir() + "/page.html";
    std::ofstream(source, std::ios::binary) << utf8;
    int status = -1;
    CommandOutput("iconv -f UTF-8 -t " + std::string(GetParam().iconv_name) + " " + ShellQuote(source) + " > " +
                      ShellQuote(page),
                  &status);
    ASSERT_EQ(0, status) << "iconv";
    PageRender r;
    PageRenderOptions options;
    options.width = 600;
    ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(page), options)) << r.error;
    LayoutView *view = &PageRender_Frame(&r)->viewport.layout;
    auto *doc = (const DocumentTree *)Layout_Tree(view)->document;
    ASSERT_NE(nullptr, doc);
    std::vector<std::pair<LayoutTextBox *, LayoutTextRun *>> runs;
    collect_runs(view, Layout_Tree(view)->root, &runs);
    ASSERT_GE(runs.size(), 2u);
    CharsetId charset = doc->charset < 0 ? CHARSET_UTF8 : doc->charset;
    ASSERT_EQ(CHARSET_UTF8, charset) << "the test reads character boundaries in UTF-8";
    std::string text(Document_LockText(doc), (size_t)doc->text_used);
    Document_UnlockText(doc);
    auto boundary = [&](int32_t offset) {
        return offset == (int32_t)text.size() || ((uint8_t)text[offset] & 0xC0) != 0x80;
    };
    std::vector<LaidOutRun> placed_runs = LaidOutRuns(view);
    int multibyte_runs = 0;
    for (auto [box, run] : runs) {
        int32_t x0 = TextRun_X(run), width = (int32_t)TextRun_Width(run);
        int32_t start = (int32_t)run->start, end = (int32_t)(run->start + run->length);
        EXPECT_EQ(-1, Layout_TextOffsetAtX(view, box->inline_box, x0 - 1, run, x0)) << "left of the run";
        EXPECT_EQ(-1, Layout_TextOffsetAtX(view, box->inline_box, x0 + width, run, x0)) << "right of the run";
        EXPECT_EQ(start, Layout_TextOffsetAtX(view, box->inline_box, x0, run, x0)) << "the first pixel";
        EXPECT_EQ(end, Layout_TextOffsetAtX(view, box->inline_box, x0 + width - 1, run, x0))
            << "the right half of the last character";
        int32_t previous = start;
        for (int32_t x = x0; x < x0 + width; x++) {
            int32_t at = Layout_TextOffsetAtX(view, box->inline_box, x, run, x0);
            ASSERT_GE(at, start) << x;
            ASSERT_LE(at, end) << x;
            EXPECT_TRUE(boundary(at)) << "offset " << at << " inside a character at x " << x;
            EXPECT_GE(at, previous) << "x " << x;
            previous = at;
        }
        bool multibyte = false;
        for (int32_t i = start; i < end; i++)
            multibyte |= ((uint8_t)text[i] & 0x80) != 0;
        multibyte_runs += multibyte;
        // The point search over the run's pixels answers the same offsets.
        const LaidOutRun *placed = nullptr;
        for (const LaidOutRun &p : placed_runs)
            if (p.run == run)
                placed = &p;
        ASSERT_NE(nullptr, placed);
        for (int32_t dx = 0; dx < width; dx++) {
            LayoutTextPosition at;
            Layout_TextPositionAtPoint(view, placed->x + dx, placed->y + placed->height / 2, &at);
            ASSERT_EQ(&box->node, at.node) << "x " << placed->x + dx;
            EXPECT_EQ(Layout_TextOffsetAtX(view, box->inline_box, x0 + dx, run, x0), at.offset) << "x " << x0 + dx;
            EXPECT_TRUE(boundary(at.offset)) << "offset " << at.offset << " inside a character";
        }
        // The left half of the last character answers the offset before it.
        int32_t last = end - 1;
        while (last > start && !boundary(last))
            last--;
        int32_t before = Layout_TextOffsetAtX(view, box->inline_box, x0 + width - 1, run, x0);
        for (int32_t x = x0 + width - 1; x >= x0; x--) {
            int32_t at = Layout_TextOffsetAtX(view, box->inline_box, x, run, x0);
            if (at != before) {
                EXPECT_EQ(last, at) << "left half of the last character";
                break;
            }
        }
    }
    EXPECT_GT(multibyte_runs, 0) << "the fixture should lay out Japanese text";
}

// ---- the position under a point

class TextPositionAtPoint : public PageRenderTest {};

struct PointCase {
    const char *name;
    const char *run;           // the text of the run the point is aimed from
    // The point from the run's rectangle (view coordinates) and the width
    // of the run's text without its last character.
    void (*point)(const LaidOutRun &r, int32_t head_width, int32_t *x, int32_t *y);
    enum { RUN_END, BEFORE_LAST, RUN_START, BLOCK_AFTER, BLOCK_BEFORE } expect;
};

TEST_F(TextPositionAtPoint, PartCases)
{
    std::string path = TestHost_TempDir() + "/points.html";
    std::ofstream(path, std::ios::binary)
        << "<html><head><meta charset=utf-8><style>body,p{margin:0}</style></head><body>"
           "<p>hello world</p><p style=\"padding-left:40px\">indented</p>"
           "<div style=\"height:120px\">short</div><div style=\"height:120px\"><p>nested</p></div>"
           "<p style=\"visibility:hidden\">secret</p><p>tail</p></body></html>";
    PageRender r;
    PageRenderOptions options;
    options.width = 400;
    options.height = 600;
    ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(path), options)) << r.error;
    LayoutView *view = &PageRender_Frame(&r)->viewport.layout;
    std::vector<LaidOutRun> runs = LaidOutRuns(view);
    std::string text = LaidOutText(view);
    const PointCase cases[] = {
        {"right half of the run's last character", "hello world",
         [](const LaidOutRun &r, int32_t, int32_t *x, int32_t *y) { *x = r.x + r.width - 1, *y = r.y + r.height / 2; },
         PointCase::RUN_END},
        {"left half of the run's last character", "hello world",
         [](const LaidOutRun &r, int32_t head, int32_t *x, int32_t *y) { *x = r.x + head, *y = r.y + 1; },
         PointCase::BEFORE_LAST},
        {"right of the line, within its rows", "hello world",
         [](const LaidOutRun &r, int32_t, int32_t *x, int32_t *y) { *x = r.x + r.width + 50, *y = r.y + r.height - 1; },
         PointCase::RUN_END},
        {"left of the line, within its rows", "indented",
         [](const LaidOutRun &r, int32_t, int32_t *x, int32_t *y) { *x = r.x - 30, *y = r.y + r.height / 2; },
         PointCase::RUN_START},
        {"in the block's empty area below its lines", "short",
         [](const LaidOutRun &r, int32_t, int32_t *x, int32_t *y) { *x = r.x + 2, *y = r.y + r.height + 60; },
         PointCase::RUN_END},
        {"below the last block inside a block", "nested",
         [](const LaidOutRun &r, int32_t, int32_t *x, int32_t *y) { *x = r.x + 2, *y = r.y + r.height + 60; },
         PointCase::BLOCK_AFTER},
        {"below every block", "tail",
         [](const LaidOutRun &r, int32_t, int32_t *x, int32_t *y) { *x = r.x + 2, *y = r.y + r.height + 200; },
         PointCase::BLOCK_AFTER},
        {"above every block", "hello world",
         [](const LaidOutRun &r, int32_t, int32_t *x, int32_t *y) { *x = r.x + 2, *y = r.y - 40; },
         PointCase::BLOCK_BEFORE},
    };
    for (const PointCase &c : cases) {
        const LaidOutRun *run = LaidOutRun_Find(runs, c.run);
        ASSERT_NE(nullptr, run) << c.run;
        int32_t head = Layout_MeasureRunText(view, run->box->inline_box, run->text.data(), (int32_t)run->text.size() - 1);
        int32_t x, y;
        c.point(*run, head, &x, &y);
        LayoutTextPosition at;
        Layout_TextPositionAtPoint(view, x, y, &at);
        int32_t start = (int32_t)run->run->start, end = start + (int32_t)run->run->length;
        switch (c.expect) {
        case PointCase::RUN_END:
            EXPECT_EQ(&run->box->node, at.node) << c.name;
            EXPECT_EQ(end, at.offset) << c.name;
            break;
        case PointCase::BEFORE_LAST:
            EXPECT_EQ(&run->box->node, at.node) << c.name;
            EXPECT_EQ(end - 1, at.offset) << c.name;
            break;
        case PointCase::RUN_START:
            EXPECT_EQ(&run->box->node, at.node) << c.name;
            EXPECT_EQ(start, at.offset) << c.name;
            break;
        case PointCase::BLOCK_AFTER: case PointCase::BLOCK_BEFORE:
            ASSERT_NE(nullptr, at.node) << c.name;
            EXPECT_EQ((uint32_t)BOX_KIND_ELEMENT, Box_Kind(at.node)) << c.name;
            EXPECT_EQ(c.expect == PointCase::BLOCK_AFTER ? 1 : 0, at.offset) << c.name;
            break;
        }
    }
    // The hidden paragraph's text is never answered, wherever on it the point lies.
    const LaidOutRun *hidden = LaidOutRun_Find(runs, "secret");
    ASSERT_NE(nullptr, hidden);
    for (int32_t dx = -10; dx < hidden->width + 10; dx++)
        for (int32_t dy = 0; dy < hidden->height; dy += 3) {
            LayoutTextPosition at;
            Layout_TextPositionAtPoint(view, hidden->x + dx, hidden->y + dy, &at);
            ASSERT_NE(&hidden->box->node, at.node) << "hidden text answered at " << dx << "," << dy;
        }
}

// The raster display's drawing log is the oracle: for every character it
// drew (each a square of the font's size in the box font), a point in the
// left quarter of the square answers the offset before that character in
// the text drawn last over the point, on a page of relatively positioned
// blocks and inline elements, floats, z-index layers over and under the
// flow, a table, and with the view scrolled. One departure: the text of
// the layer under the flow ("oscar papa") is not answered where the root
// element's block lies, since the flow is searched before the layers
// under it and the root block's walk always ends with a position.
TEST_F(TextPositionAtPoint, AgreesWithWhereThePaintDrewEachCharacter)
{
    std::string path = TestHost_TempDir() + "/painted.html";
    std::ofstream(path, std::ios::binary)
        << "<html><head><meta charset=utf-8><style>body{margin:3px} p{margin:0 0 6px 0}</style></head><body>"
           "<p>alpha bravo</p><p style=\"position:relative;left:30px;top:12px\">charlie delta</p>"
           "<p>echo <span style=\"position:relative;left:9px;top:5px\">foxtrot</span> golf</p>"
           "<div style=\"float:right;width:70px\">hotel india</div><p>juliet kilo lima mike</p>"
           "<div style=\"position:absolute;left:40px;top:20px;z-index:3;background:#fff\">november</div>"
           "<div style=\"position:absolute;left:0;top:110px;z-index:-1\">oscar papa</div>"
           "<table><tr><td>quebec</td><td>romeo</td></tr></table>"
           "<p style=\"text-align:right\">sierra</p><p style=\"padding-left:25px\">tango uniform</p>"
           "</body></html>";
    PageRender r;
    PageRenderOptions options;
    options.width = 240;
    options.height = 200;
    ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(path), options)) << r.error;
    LayoutView *view = &PageRender_Frame(&r)->viewport.layout;
    std::string text = LaidOutText(view);
    int32_t width = 0, height = 0;
    PageRender_DocumentSize(&r, &width, &height);
    int checked = 0;
    for (int32_t scroll : {0, 40, height > 200 ? height - 200 : 0}) {
        (void)PageRender_TakeLog(&r);
        PageRender_Draw(&r, scroll, nullptr);
        std::vector<DrawnText> drawn = DrawnTexts(PageRender_TakeLog(&r));
        for (size_t i = 0; i < drawn.size(); i++) {
            const DrawnText &d = drawn[i];
            if (d.text.find("oscar") != std::string::npos || d.text.find("papa") != std::string::npos)
                continue;
            for (size_t c = 0; c < d.text.size(); c++) {
                if (d.text[c] == ' ' || d.size <= 0)
                    continue;
                int32_t x = d.x + (int32_t)c * d.size + d.size / 4, y = d.y + d.size / 2;
                if (x < 0 || y < 0 || x >= 240 || y >= 200)
                    continue;
                // A later drawing over the point hides this one.
                bool covered = false;
                for (size_t j = i + 1; j < drawn.size() && !covered; j++)
                    covered = x >= drawn[j].x && x < drawn[j].x + drawn[j].width && y >= drawn[j].y &&
                              y < drawn[j].y + drawn[j].height;
                if (covered)
                    continue;
                LayoutTextPosition at;
                Layout_TextPositionAtPoint(view, x, y, &at);
                ASSERT_NE(nullptr, at.node) << d.text << "[" << c << "] at " << x << "," << y << " scroll " << scroll;
                ASSERT_EQ((uint32_t)BOX_KIND_TEXT, Box_Kind(at.node)) << d.text << "[" << c << "]";
                ASSERT_LT((size_t)at.offset, text.size());
                EXPECT_EQ(d.text[c], text[(size_t)at.offset])
                    << "'" << d.text << "'[" << c << "] at " << x << "," << y << " scroll " << scroll << ": '"
                    << text.substr((size_t)at.offset, 12) << "'";
                checked++;
            }
        }
    }
    EXPECT_GT(checked, 150);
}

// A block that clips its content and is scrolled by s shows at (x, y) what
// it showed at (x, y + s) before: the position under the point moves with it.
TEST_F(TextPositionAtPoint, FollowsABlocksScrollPosition)
{
    std::string path = TestHost_TempDir() + "/scrolled.html";
    std::ofstream(path, std::ios::binary)
        << "<html><head><meta charset=utf-8><style>body{margin:0}</style></head><body>"
           "<div id=box style=\"overflow:scroll;width:200px;height:64px\">alpha bravo<br>charlie delta<br>"
           "echo foxtrot<br>golf hotel<br>india juliet<br>kilo lima<br>mike november</div></body></html>";
    PageRender r;
    PageRenderOptions options;
    options.width = 300;
    options.height = 200;
    ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(path), options)) << r.error;
    DocumentFrame *frame = PageRender_Frame(&r);
    LayoutView *view = &frame->viewport.layout;
    auto *element = (ElementNode *)DocumentOrder_ElementById(&frame->documents.current->tree, "box");
    ASSERT_NE(nullptr, element);
    auto *record = (RecordNode *)element->layout;
    ASSERT_NE(nullptr, record);
    // The block that clips: a scroll box's outer block.
    LayoutNode *box = Box_OfRecord(view, &record->node);
    if (box && Box_Kind(box) != BOX_KIND_ELEMENT)
        box = Box_NodeOf(record->record.box);
    ASSERT_TRUE(box && Box_Kind(box) == BOX_KIND_ELEMENT && Element_Clips((LayoutElementBox *)box));
    const int32_t scroll = 21, width = 180, height = 64;
    // Where each point answers before the scroll.
    std::vector<LayoutTextPosition> before;
    for (int32_t y = scroll; y < height; y += 3)
        for (int32_t x = 2; x < width; x += 7) {
            LayoutTextPosition at;
            Layout_TextPositionAtPoint(view, x, y, &at);
            before.push_back(at);
        }
    ASSERT_EQ(1, Box_SetScrollPosition(view, (LayoutElementBox *)box, 0, scroll));
    size_t i = 0;
    int text_points = 0;
    for (int32_t y = scroll; y < height; y += 3)
        for (int32_t x = 2; x < width; x += 7, i++) {
            LayoutTextPosition at;
            Layout_TextPositionAtPoint(view, x, y - scroll, &at);
            EXPECT_EQ(before[i].node, at.node) << x << "," << y - scroll;
            EXPECT_EQ(before[i].offset, at.offset) << x << "," << y - scroll;
            text_points += at.node && Box_Kind(at.node) == BOX_KIND_TEXT;
        }
    EXPECT_GT(text_points, 20);
}

// No position without a laid-out view; points far outside answer without
// overflowing.
TEST_F(TextPositionAtPoint, Limits)
{
    LayoutTextPosition at{(LayoutNode *)1, 7};
    Layout_TextPositionAtPoint(nullptr, 0, 0, &at);
    EXPECT_EQ(nullptr, at.node);
    EXPECT_EQ(0, at.offset);
    std::string path = TestHost_TempDir() + "/limits.html";
    std::ofstream(path, std::ios::binary) << "<html><body><p>abc</p></body></html>";
    PageRender r;
    ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(path), PageRenderOptions{})) << r.error;
    LayoutView *view = &PageRender_Frame(&r)->viewport.layout;
    for (int32_t x : {INT32_MIN, -1, 0, INT32_MAX})
        for (int32_t y : {INT32_MIN, -1, 0, INT32_MAX}) {
            Layout_TextPositionAtPoint(view, x, y, &at);
            if (at.node && Box_Kind(at.node) == BOX_KIND_ELEMENT)
                EXPECT_TRUE(at.offset == 0 || at.offset == 1);
        }
}

INSTANTIATE_TEST_SUITE_P(Charsets, TextOffset,
                         ::testing::Values(Fixture{"UTF-8"}, Fixture{"SHIFT_JIS"}, Fixture{"EUC-JP"}),
                         [](const ::testing::TestParamInfo<Fixture> &info) {
                             std::string name = info.param.iconv_name;
                             for (char &c : name)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return name;
                         });

} // namespace
