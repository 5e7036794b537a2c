// inline_lines_test.cpp: the lines of pages that the HTML builder and the
// plain page walker build, laid out by the reflow driver with the box font
// (10 pixels a character): where lines end around elements, line breaks and
// trailing spaces, continuation items of elements that span lines, small-
// screen emergency wrap, and resumption (one line a slice, a page fed a
// byte at a time) against the page laid out at once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/line_boxes.h"
#include "engine/layout/page_view_ops.h"
#include "support/walked_page.h"
#include "support/box_dump.h"
#include "support/box_page.h"
#include "support/core_host.h"
#include "support/html_page_view.h"
#include "support/plain_walker.h"
#include "support/fonts_frame.h"
#include "support/recording_display.h"
#include "support/box_tree_checks.h"

namespace {

const int32_t kEm = 10;   // the box font's advance at size 10

uint32_t g_view_mode = 0;
void TestOptions(LayoutView *, InlineViewOptions *o) { o->view_mode = g_view_mode; }

// Line boxes built, counted around the production line builder.
int g_built = 0;
LayoutNode *CountingBuilder(LayoutView *view, InlineLine *line, LineBreaker *b, WalkRecord *walk, uint32_t align,
                            InlineLineExtents *extents)
{
    g_built++;
    return InlineLayout_BuildLine(view, line, b, walk, align, extents);
}

// A line of a dump: its text with the items shown as marks.
struct LineInfo {
    std::string text;
    int32_t x, y, width, height;
    LayoutNode *first, *last;
};

class InlineLinesTest : public CoreTest {
protected:
    using Run = WalkedPage;

    FontsFrame fonts;
    RecordingDisplay &display = fonts.display;
    InlineLineBuilder saved_builder = nullptr;

    void SetUp() override
    {
        CoreTest::SetUp();
        BoxTreeChecks_Begin();
        ASSERT_TRUE(FontsFrame_Init(&fonts, kEm));
        g_view_mode = 0;
        InlineLayout_ViewOptions = TestOptions;
        saved_builder = InlineLayout_LineBuilder;
        InlineLayout_LineBuilder = CountingBuilder;
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        InlineLayout_ViewOptions = nullptr;
        InlineLayout_LineBuilder = saved_builder;
        FontsFrame_Free(&fonts);
        CoreTest::TearDown();
    }

    // Parses html in pieces, walking (and reflowing when asked) after each
    // step, then reflows to the end. slice: the budget of a slice (ms,
    // INT32_MAX none); lines_per_slice gets the most lines one reflow added.
    void Lay(Run *run, const std::string &html, const std::vector<size_t> &cuts, bool reflow_each,
             int32_t slice = INT32_MAX, int *lines_per_slice = nullptr)
    {
        run->pages.Start(&ctx);
        ASSERT_TRUE(BoxPage_Init(&run->page));
        WalkedPage_SetUpView(run, fonts.page_view, slice, slice);
        int most = 0;
        auto reflow = [&]() {
            size_t before = Lines(run).size();
            (void)LayoutView_Reflow(run->view());
            int added = (int)(Lines(run).size() - before);
            if (added > most)
                most = added;
        };
        run->pages.after_step = [&, run, reflow_each](PageDocument *pd) {
            EXPECT_TRUE(WalkedPage_Step(run, pd));
            if (reflow_each)
                reflow();
        };
        ASSERT_NE(nullptr, run->pages.Parse(html, cuts, 10, CHARSET_UTF8));
        ASSERT_TRUE(run->started);
        for (int calls = 0; calls < 100000; calls++) {
            size_t before = Lines(run).size();
            uint32_t r = LayoutView_Reflow(run->view());
            int added = (int)(Lines(run).size() - before);
            if (added > most)
                most = added;
            if (r & REFLOW_FINISHED)
                break;
        }
        if (lines_per_slice)
            *lines_per_slice = most;
    }
    void Free(Run *run) { WalkedPage_Free(run); }


    // Every line box of the view in document order, with its text: runs as
    // their bytes, [ and ] start and end markers, { a continued-start item,
    // } a continued-end item, | a line break.
    std::vector<LineInfo> Lines(Run *run)
    {
        std::vector<LineInfo> out;
        LayoutView *view = run->view();
        auto *doc = (DocumentTree *)Layout_Tree(view)->document;
        if (!doc || !Layout_TopLayer(view))
            return out;
        const char *text = Document_LockText(doc);
        Layout_WalkSubtree(view, &Layout_TopLayer(view)->node, [&](LayoutNode *n, bool entering) {
            if (!entering || Box_Kind(n) != BOX_KIND_LINE_CONTAINER)
                return 1;
            auto *c = (LayoutLineContainer *)n;
            for (LayoutLineBox *l = InlineLayout_FirstLine(view, c); l; l = InlineLayout_NextLine(view, l)) {
                LineInfo info = {"", l->x, l->y, l->width, l->height, l->first, l->last};
                for (LayoutNode *it = l->first; it; it = InlineLayout_NextItem(view, it)) {
                    switch (Box_Kind(it)) {
                    case BOX_KIND_TEXT_RUN: {
                        auto *r = (LayoutTextRun *)it;
                        info.text.append(text + r->start, r->length);
                        break;
                    }
                    case BOX_KIND_START_MARKER: info.text += "["; break;
                    case BOX_KIND_END_MARKER: info.text += "]"; break;
                    case BOX_KIND_CONTINUED_START: info.text += "{"; break;
                    case BOX_KIND_CONTINUED_END: info.text += "}"; break;
                    case BOX_KIND_LINE_BREAK:
                        if (!(((LayoutLineBreak *)it)->zero & LINE_BREAK_CONSUMED))
                            info.text += "|";
                        break;
                    default: info.text += "#"; break;
                    }
                    if (it == l->last)
                        break;
                }
                out.push_back(info);
            }
            return 2;
        });
        Document_UnlockText(doc);
        return out;
    }
    static std::vector<std::string> Texts(const std::vector<LineInfo> &lines)
    {
        std::vector<std::string> out;
        for (const LineInfo &l : lines)
            out.push_back(l.text);
        return out;
    }
    static std::string Describe(const std::vector<LineInfo> &lines)
    {
        std::ostringstream s;
        for (const LineInfo &l : lines)
            s << l.x << "," << l.y << " " << l.width << "x" << l.height << " '" << l.text << "'\n";
        return s.str();
    }

    // The lines of a body laid out at once.
    std::vector<LineInfo> LayBody(const std::string &body, Run *run)
    {
        Lay(run, "<!DOCTYPE html><html><body style='margin:0'>" + body + "</body></html>", {}, false);
        return Lines(run);
    }
    std::vector<std::string> TextsOf(const std::string &body)
    {
        Run run;
        std::vector<LineInfo> lines = LayBody(body, &run);
        Free(&run);
        return Texts(lines);
    }
};

using Texts_ = std::vector<std::string>;

TEST_F(InlineLinesTest, WhereLinesEndAroundElements)
{
    struct Case {
        const char *name;
        const char *body;
        Texts_ lines;
    } cases[] = {
        {"words wrap at spaces", "<div style='width:70px'>aaa bbb ccc</div>", {"aaa bbb", "ccc"}},
        {"a bold second half keeps the word whole", "<div style='width:50px'>xx abc<b>def</b> yy</div>",
         {"xx", "abc[def]", "yy"}},
        {"no break between an opening parenthesis and a start marker",
         "<div style='width:40px'>xxxx (<b>yy</b>)</div>", {"xxxx", "([yy])"}},
        {"a nowrap element may start a line right after a word",
         "<div style='width:60px'>aaa<span style='white-space:nowrap'>bbbbbb</span></div>",
         {"aaa", "[bbbbbb]"}},
        {"nowrap text overflows its line", "<div style='width:30px;white-space:nowrap'>aa bb cc</div>",
         {"aa bb cc"}},
        {"pre ends lines at newlines", "<div style='width:300px'><pre>aa\nbb cc</pre></div>", {"aa", "bb cc"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.lines, TextsOf(c.body)) << c.name;
}

// Atomic items (inline-blocks, shown as #) and floats met on a line.
TEST_F(InlineLinesTest, AtomicItemsAndFloatsOnALine)
{
    const std::string block = "<span style='display:inline-block;width:30px;height:10px'></span>";
    const std::string left_float = "<span style='float:left;width:30px;height:10px'></span>";
    struct Case {
        const char *name;
        std::string body;
        Texts_ lines;
    } cases[] = {
        {"an item that does not fit after a word moves down", "<div style='width:50px'>aaa " + block + "</div>",
         {"aaa", "#"}},
        {"an item first on its line stays though wider", "<div style='width:20px'>" + block + " b</div>",
         {"#", "b"}},
        {"an item that fits stays between words", "<div style='width:100px'>aa " + block + " bb</div>",
         {"aa # bb"}},
        {"a float that fits beside the text narrows the line",
         "<div style='width:100px'>aaa " + left_float + "bbb ccc</div>", {"aaa #bbb", "ccc"}},
        {"a float that does not fit beside the text ends the line",
         "<div style='width:50px'>aaa " + left_float + "bbb</div>", {"aaa", "#bbb"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.lines, TextsOf(c.body)) << c.name;
    Run run;
    std::vector<LineInfo> lines = LayBody(cases[3].body, &run);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(30, lines[0].x) << Describe(lines);
    EXPECT_EQ(7 * kEm, lines[0].width) << Describe(lines);
    Free(&run);
}

// Positioned placeholders (shown as #) take no room: each notes its place
// on its line, in its line container, and the element's flow takes that
// container as the source of each axis whose two offsets are auto.
TEST_F(InlineLinesTest, PositionedPlaceholdersTakeNoRoomAndNoteTheirPlace)
{
    struct Case {
        const char *name;
        const char *body;
        Texts_ lines;
        int32_t x;           // the placeholder's x in its container
        size_t line;         // the line whose top is its y
        bool link_x, link_y; // the flow's x and y links name the container
    } cases[] = {
        {"between words, both axes static", "<div style='width:60px'>aa <i style='position:absolute'></i>bb cc</div>",
         {"aa #bb", "cc"}, 3 * kEm, 0, true, true},
        {"after a wrapped word, at the start of the next line",
         "<div style='width:50px'>aaaa <i style='position:absolute'></i>bbbb</div>", {"aaaa", "#bbbb"}, 0, 1, true,
         true},
        {"at the line's end, moved left with the dropped space",
         "<div style='width:100px'>aa <i style='position:absolute'></i></div>", {"aa#"}, 2 * kEm, 0, true, true},
        {"top given: only x is static", "<div style='width:60px'>aa <i style='position:absolute;top:5px'></i>b</div>",
         {"aa #b"}, 3 * kEm, 0, true, false},
        {"right given: only y is static",
         "<div style='width:60px'>aa <i style='position:absolute;right:5px'></i>b</div>", {"aa #b"}, 3 * kEm, 0,
         false, true},
    };
    for (const Case &c : cases) {
        Run run;
        std::vector<LineInfo> lines = LayBody(c.body, &run);
        EXPECT_EQ(c.lines, Texts(lines)) << c.name << "\n" << Describe(lines);
        LayoutPositionedPlaceholder *holder = nullptr;
        Layout_WalkSubtree(run.view(), &Layout_TopLayer(run.view())->node, [&](LayoutNode *n, bool entering) {
            if (entering && Box_Kind(n) == BOX_KIND_POSITIONED_PLACEHOLDER)
                holder = (LayoutPositionedPlaceholder *)n;
            return 1;
        });
        ASSERT_NE(nullptr, holder) << c.name;
        LayoutNode *container = Box_Parent(run.view(), &holder->node);
        auto *flow = (LayoutBlockFlow *)holder->flow;
        EXPECT_EQ(c.x, holder->x) << c.name << "\n" << Describe(lines);
        ASSERT_LT(c.line, lines.size()) << c.name;
        const int32_t y = lines[c.line].y;
        EXPECT_EQ(y, holder->y) << c.name << "\n" << Describe(lines);
        EXPECT_EQ(c.link_x, BlockFlow_LinkX(flow) == container) << c.name;
        EXPECT_EQ(c.link_y, BlockFlow_LinkY(flow) == container) << c.name;
        if (c.link_x)
            EXPECT_EQ(c.x, (int32_t)flow->layout1[FLOW_WORD_X]) << c.name;
        if (c.link_y)
            EXPECT_EQ(y, (int32_t)flow->layout1[FLOW_WORD_Y]) << c.name;
        Free(&run);
    }
}

TEST_F(InlineLinesTest, LineBreakAfterAWrappedLineMakesNoEmptyLine)
{
    // "aaaaa" fills the line: the line ends at the space, by wrapping.
    EXPECT_EQ((Texts_{"aaaaa", "cc"}), TextsOf("<div style='width:50px'>aaaaa <br>cc</div>"));
    EXPECT_EQ((Texts_{"aaaaa", "|", "cc"}), TextsOf("<div style='width:50px'>aaaaa <br><br>cc</div>"));
    // A line ended by a line break keeps the next one.
    EXPECT_EQ((Texts_{"aa|", "|", "cc"}), TextsOf("<div style='width:50px'>aa<br><br>cc</div>"));
}

TEST_F(InlineLinesTest, TrailingSpacesCountNeitherInWidthNorAlignment)
{
    Run run;
    std::vector<LineInfo> lines =
        LayBody("<div style='width:100px;text-align:right'>aaa  <br>bbbbbb cc</div>", &run);
    ASSERT_EQ(2u, lines.size()) << Describe(lines);
    EXPECT_EQ(3 * kEm, lines[0].width) << Describe(lines);
    EXPECT_EQ(9 * kEm, lines[1].width) << Describe(lines);
    Free(&run);
    Run wrapped;
    lines = LayBody("<div style='width:80px'>bbbbbb cc  </div>", &wrapped);
    ASSERT_EQ(2u, lines.size()) << Describe(lines);
    EXPECT_EQ(6 * kEm, lines[0].width);
    EXPECT_EQ(2 * kEm, lines[1].width);
    Free(&wrapped);
}

// An inline element with padding over three lines: the second line opens
// with a continued-start item, the third with a continued-end item.
TEST_F(InlineLinesTest, ContinuationItemsOfAnElementOverThreeLines)
{
    Run run;
    std::vector<LineInfo> lines = LayBody(
        "<div style='width:50px'><span style='padding:2px 3px'>aaaa bbbb cccc</span></div>", &run);
    ASSERT_EQ((Texts_{"[aaaa", "{bbbb", "}cccc]"}), Texts(lines)) << Describe(lines);
    // The start marker carries the left padding, the end marker the right.
    EXPECT_EQ(3 + 4 * kEm, lines[0].width);
    EXPECT_EQ(4 * kEm, lines[1].width);
    EXPECT_EQ(4 * kEm + 3, lines[2].width);
    auto *start = (LayoutInlineItem *)lines[0].first;
    auto *cont = (LayoutInlineItem *)lines[1].first;
    auto *cont_end = (LayoutInlineItem *)lines[2].first;
    ASSERT_EQ(BOX_KIND_START_MARKER, Box_Kind(start));
    ASSERT_EQ(BOX_KIND_CONTINUED_START, Box_Kind(cont));
    ASSERT_EQ(BOX_KIND_CONTINUED_END, Box_Kind(cont_end));
    // The first line's fragment reaches to the line's end; the continued
    // start belongs to the span and covers its vertical padding; the
    // continued end points to the end marker, whose fragment starts at 0.
    EXPECT_EQ(lines[0].width, start->limit);
    EXPECT_EQ(start->inline_box, cont->inline_box);
    const InlineFormat *f = InlineLayout_Format(run.view(), cont->inline_box);
    EXPECT_EQ(4 + f->ascent + f->descent, cont->words[1]);
    ASSERT_NE(nullptr, cont_end->end);
    EXPECT_EQ(start->end, cont_end->end);
    EXPECT_EQ(0, ((LayoutInlineItem *)cont_end->end)->limit);

    // Laying the container out again gives the same lines and no second
    // set of continuation items.
    LayoutView *view = run.view();
    auto *container = (LayoutLineContainer *)Box_Parent(view, &start->node);
    WalkRecord walk = {};
    walk.time_left = -1;
    ASSERT_EQ(1, InlineLayout_Lines(view, container, &walk));
    EXPECT_EQ(Texts(lines), Texts(Lines(&run)));
    InlineLayout_ResetLines(view, container);
    EXPECT_EQ(nullptr, InlineLayout_FirstLine(view, container));
    int continuations = 0;
    Layout_WalkSubtree(view, &container->node, [&](LayoutNode *n, bool entering) {
        if (entering && (Box_Kind(n) == BOX_KIND_CONTINUED_START || Box_Kind(n) == BOX_KIND_CONTINUED_END))
            continuations++;
        return 1;
    });
    EXPECT_EQ(0, continuations);
    Free(&run);
}

// A line inside elements it neither starts nor ends gets a continued-start
// item for the innermost of them and for each one whose fragment shows
// something of its own or stands elsewhere (a background, vertical edges,
// a relative offset, hidden, aligned to the line's top, another font
// size); the plain ones around an element like them add nothing, however
// deep the line is.
TEST_F(InlineLinesTest, ContinuedStartItemsOnlyForFragmentsThatShow)
{
    struct Case {
        const char *name;
        const char *body;
        Texts_ lines;
    } cases[] = {
        {"plain spans: the innermost only",
         "<div style='width:40px'><span><span><span>aaaa bbbb cccc</span></span></span></div>",
         {"[[[aaaa", "{bbbb", "}}}cccc]]]"}},
        {"a word at every level: one item a line",
         "<div style='width:20px'><span>aa <span>bb <span>cc <span>dd <span>ee ff gg</span></span></span></span>"
         "</span></div>",
         {"[aa", "{[bb", "{[cc", "{[dd", "{[ee", "{ff", "}}}}}gg]]]]]"}},
        {"a background outside", "<div style='width:40px'><span style='background:red'><span><span>aaaa bbbb cccc"
                                 "</span></span></span></div>",
         {"[[[aaaa", "{{bbbb", "}}}cccc]]]"}},
        {"a background inside: the plain span around it counts once",
         "<div style='width:40px'><span><span><span style='background:red'>aaaa bbbb cccc</span></span></span></div>",
         {"[[[aaaa", "{{bbbb", "}}}cccc]]]"}},
        {"vertical padding", "<div style='width:40px'><span><span style='padding-top:1px'><span>aaaa bbbb cccc"
                             "</span></span></span></div>",
         {"[[[aaaa", "{{{bbbb", "}}}cccc]]]"}},
        {"a relative offset", "<div style='width:40px'><span style='position:relative;left:1px'><span><span>aaaa"
                              " bbbb cccc</span></span></span></div>",
         {"[[[aaaa", "{{{bbbb", "}}}cccc]]]"}},
        {"hidden around shown", "<div style='width:40px'><span style='visibility:hidden'><span "
                                "style='visibility:visible'>aaaa bbbb cccc</span></span></div>",
         {"[[aaaa", "{{bbbb", "}}cccc]]"}},
        {"aligned to the top", "<div style='width:40px'><span><span style='vertical-align:top'><span>aaaa bbbb cccc"
                               "</span></span></span></div>",
         {"[[[aaaa", "{{{bbbb", "}}}cccc]]]"}},
        {"another font size", "<div style='width:40px'><span style='font-size:20px'><span style='font-size:10px'>"
                              "<span>aaaa bbbb cccc</span></span></span></div>",
         {"[[[aaaa", "{{bbbb", "}}}cccc]]]"}},
    };
    for (const Case &c : cases) {
        Run run;
        std::vector<LineInfo> lines = LayBody(c.body, &run);
        EXPECT_EQ(c.lines, Texts(lines)) << c.name << "\n" << Describe(lines);
        EXPECT_EQ("", BoxTree_CheckLinks(run.view())) << c.name;
        Free(&run);
    }
}

// Laying a container out again starts from its restored items: the runs
// of the earlier lines are gone.
TEST_F(InlineLinesTest, LayingOutAgainGivesTheSameLines)
{
    Run run;
    std::vector<LineInfo> lines = LayBody("<div style='width:50px'>aaaa bbbb cccc <b>dd ee</b> ff</div>", &run);
    ASSERT_EQ((Texts_{"aaaa", "bbbb", "cccc", "[dd ee]", "ff"}), Texts(lines)) << Describe(lines);
    LayoutView *view = run.view();
    auto *container = (LayoutLineContainer *)Box_Parent(view, Box_Parent(view, lines[0].first));
    ASSERT_EQ(BOX_KIND_LINE_CONTAINER, Box_Kind(container));
    for (int again = 0; again < 2; again++) {
        WalkRecord walk = {};
        walk.time_left = -1;
        ASSERT_EQ(1, InlineLayout_Lines(view, container, &walk));
        EXPECT_EQ(Describe(lines), Describe(Lines(&run))) << again;
    }
    EXPECT_EQ("", BoxTree_CheckLinks(view));
    Free(&run);
}

TEST_F(InlineLinesTest, EmergencyWrapOnlyInSmallScreenMode)
{
    const char *body = "<div style='width:40px'>abcdefghij kl</div>";
    EXPECT_EQ((Texts_{"abcdefghij", "kl"}), TextsOf(body));
    g_view_mode = VIEW_MODE_SMALL_SCREEN;
    EXPECT_EQ((Texts_{"abcd", "efgh", "ij", "kl"}), TextsOf(body));
}

const char kPage[] =
    "<!DOCTYPE html><html><body style='margin:0'>"
    "<p style='width:120px'>The quick brown fox jumps over the lazy dog and keeps running far away.</p>"
    "<div style='width:90px'>one <b>two three</b> four<br>five <span style='padding:0 4px'>six seven "
    "eight</span> nine<br><br>ten</div>"
    "<p style='width:200px'>A last paragraph with enough words to fill a few lines of text here.</p>"
    "</body></html>";

// With no time left every slice lays out one line, and the lines end as
// when the page is laid out at once.
TEST_F(InlineLinesTest, OneLineASliceGivesTheSameLines)
{
    Run whole;
    Lay(&whole, kPage, {}, false);
    std::string expected = Describe(Lines(&whole));
    size_t count = Lines(&whole).size();
    Free(&whole);
    ASSERT_GT(count, 10u);

    Run sliced;
    int most = 0;
    Lay(&sliced, kPage, {}, false, 0, &most);
    EXPECT_EQ(expected, Describe(Lines(&sliced)));
    EXPECT_EQ(1, most);
    Free(&sliced);
}

// A page fed a byte at a time, laid out after every byte, ends with the
// lines of the page laid out at once: the last line of a loading page is
// filled again when text arrives, the lines above it are kept.
TEST_F(InlineLinesTest, PageFedByteByByteEndsWithTheSameLines)
{
    std::string html = kPage;
    // A leading comment past what the charset sniffing holds back, so that
    // boxes are built (and laid out) while the page arrives.
    html.insert(html.find('>') + 1, "<!--" + std::string(2048, '-') + "-->");
    Run whole;
    Lay(&whole, html, {}, false);
    std::string expected = Describe(Lines(&whole));
    Free(&whole);
    for (int32_t slice : {INT32_MAX, 0}) {
        Run fed;
        g_built = 0;
        Lay(&fed, html, Cuts_EveryByte(html.size()), true, slice);
        EXPECT_EQ(expected, Describe(Lines(&fed))) << slice;
        // The lines above a loading container's last one stay as they are:
        // laying the containers out anew whenever text arrives builds more
        // than twice the lines the page ends with.
        EXPECT_LT(g_built, 2 * (int)Lines(&fed).size()) << slice;
        Free(&fed);
    }
}

// With a width table the display measures nothing; without one it is
// asked about once a word, never once a character.
TEST_F(InlineLinesTest, NoMeasuringCallPerCharacter)
{
    std::string words;
    for (int i = 0; i < 200; i++)
        words += "word ";
    std::string body = "<div style='width:230px'>" + words + "</div>";
    display.log.clear();
    Texts_ lines = TextsOf(body);
    EXPECT_EQ(50u, lines.size());
    EXPECT_TRUE(display.of("measure_text").empty());
    int16_t *table = fonts.font->widths;
    fonts.font->widths = nullptr;
    display.log.clear();
    EXPECT_EQ(lines, TextsOf(body));
    size_t calls = display.of("measure_text").size();
    EXPECT_GT(calls, 0u);
    EXPECT_LE(calls, 200u + 2 * lines.size() + 10);
    fonts.font->widths = table;
}

}  // namespace
