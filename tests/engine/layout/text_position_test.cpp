// text_position_test.cpp: the character offset under an x position in the
// text runs of pages written in UTF-8, Shift_JIS and EUC-JP (the fixtures
// made with iconv): the answers are never inside a character, never go
// back as x grows, and pick the nearer edge of the character under x.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/line_breaker.h"
#include "engine/layout/text_position.h"
#include "engine/markup/document_tree.h"
#include "support/command_output.h"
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
