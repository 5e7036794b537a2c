// table_elements_test.cpp: table attributes read for layout (frame and
// rules, cell spans, relative column widths), the cell scan that tells
// table layout what a cell holds, and single-column mode.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/markup/html_builder.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "support/command_output.h"
#include "support/core_host.h"
#include "support/test_paths.h"
#include "support/viewer_run.h"
#include "support/headless_chromium.h"

namespace {

// Each test loads a small page through Load, picks elements with Find, and then either calls a
// table-reading function directly or follows the element's layout record to its box and inspects
// the stored fields. One run is kept at a time, so element, record and box pointers taken before a
// Load must not be used after it.
class TableElementsTest : public CoreTest {
protected:
    // A test may skip before it loads anything, so the run is freed only when loaded_ is set. The
    // run was loaded on the fixture's ctx, so it goes before the base class tears down.
    void TearDown() override
    {
        if (loaded_)
            ViewerRun_Free(&run_);
        CoreTest::TearDown();
    }
    // May be called many times in one test. The fatal assertion inside leaves only this function,
    // so after a failed load the calling test still goes on to its next statement.
    void Load(const std::string &html, int32_t table_mode = VIEWER_TABLE_NORMAL)
    {
        if (loaded_)
            ViewerRun_Free(&run_);
        // Destroying and rebuilding the object in place puts every member back to its initial
        // value, so hooks and viewer state of the previous page cannot leak into the next case.
        run_.~ViewerRun();
        new (&run_) ViewerRun();
        // Set before the load is tried, so a run that fails halfway is still freed by the next
        // Load or by TearDown.
        loaded_ = true;
        // The mode is captured by value because the hook is stored in run_ and outlives this
        // call's parameters.
        run_.on_bound = [table_mode](ViewerRun *r) { r->viewer.table_mode = table_mode; };
        ASSERT_TRUE(ViewerRun_Load(&run_, &ctx, html, {})) << html;
    }
    // nth counts from 0 among the elements with that id. A miss is reported without stopping the
    // test and null is returned, which Record and Grid accept.
    void *Find(int32_t id, int nth = 0)
    {
        void *e = ViewerRun_Find(&run_, id, nth);
        EXPECT_NE(nullptr, e) << "element " << id << " #" << nth;
        return e;
    }
    // Null for a null element as well as for an element that has no layout record, so callers that
    // need a record have to check.
    RecordNode *Record(void *element) { return element ? (RecordNode *)((ElementNode *)element)->layout : nullptr; }
    // The grid entry of a cell: the cell box two levels above its principal box.
    LayoutCellBox *Grid(void *td)
    {
        // A missing element, a missing record and a record without a box all end in null here,
        // before the box tree is touched.
        RecordNode *r = Record(td);
        if (!r || !r->record.box)
            return nullptr;
        LayoutView *view = &run_.page.view;
        LayoutNode *g = Box_Parent(view, Box_Parent(view, Box_NodeOf(r->record.box)));
        // The kind is checked before the cast, so a box nested in some other way comes back as
        // null instead of being read as a cell.
        return g && Box_Kind(g) == BOX_KIND_CELL ? (LayoutCellBox *)g : nullptr;
    }
    // Boxes of a kind in the box tree.
    int CountKind(uint32_t kind)
    {
        // Walks the tree with its own stack instead of recursion. Siblings are visited last to
        // first, which does not matter for a count, and a view without a root box gives 0.
        LayoutView *view = &run_.page.view;
        int count = 0;
        std::vector<LayoutNode *> stack;
        if (view->root_box)
            stack.push_back((LayoutNode *)view->root_box);
        while (!stack.empty()) {
            LayoutNode *n = stack.back();
            stack.pop_back();
            // The comparison adds 1 for a match and 0 otherwise.
            count += Box_Kind(n) == kind;
            for (LayoutNode *c = Box_FirstChild(view, n); c; c = Box_Next(view, c))
                stack.push_back(c);
        }
        return count;
    }
    ViewerRun run_;
    // True from the first Load on; it tells whether run_ holds something to free.
    bool loaded_ = false;
};

TEST_F(TableElementsTest, FrameAndRulesFromAttributesInStoredOrder)
{
    // A border other than 0 supplies box and all only where frame or rules say nothing themselves.
    // So "rules=rows border=1" keeps rows and gains the box frame, and "frame=void border=1" gives
    // frame 0 with all rules, the same as with the attributes swapped. Values match in either
    // letter case, and an unknown one such as "sideways" leaves 0.
    struct Case {
        const char *attributes;
        uint32_t frame, rules;
    } cases[] = {
        {"", 0, 0},
        {"border=0", 0, 0},
        {"border", TABLE_FRAME_BOX, TABLE_RULES_ALL},
        {"border=\"\"", TABLE_FRAME_BOX, TABLE_RULES_ALL},
        {"border=3", TABLE_FRAME_BOX, TABLE_RULES_ALL},
        {"frame=void border=1", 0, TABLE_RULES_ALL},
        {"border=1 frame=void", 0, TABLE_RULES_ALL},
        {"rules=ROWS", 0, TABLE_RULES_ROWS},
        {"rules=rows border=1", TABLE_FRAME_BOX, TABLE_RULES_ROWS},
        {"border=0 rules=cols frame=Above", TABLE_FRAME_TOP, TABLE_RULES_COLUMNS},
        {"frame=below", TABLE_FRAME_BOTTOM, 0},
        {"frame=hsides", TABLE_FRAME_TOP | TABLE_FRAME_BOTTOM, 0},
        {"frame=vsides", TABLE_FRAME_LEFT | TABLE_FRAME_RIGHT, 0},
        {"frame=lhs", TABLE_FRAME_LEFT, 0},
        {"frame=rhs", TABLE_FRAME_RIGHT, 0},
        {"frame=box", TABLE_FRAME_BOX, 0},
        {"frame=BORDER", TABLE_FRAME_BOX, 0},
        {"frame=sideways", 0, 0},
        {"rules=groups", 0, TABLE_RULES_GROUPS},
        {"rules=all", 0, TABLE_RULES_ALL},
        {"rules=none border", TABLE_FRAME_BOX, 0},
    };
    for (const Case &c : cases) {
        Load(std::string("<!doctype html><body><table ") + c.attributes + "><tr><td>x</table>");
        // 99 is not an expected value in the table, so a result the parser failed to write shows
        // up even where 0 is expected.
        uint32_t frame = 99, rules = 99;
        Table_ParseFrameRules(&run_.viewer, Find(HTML_EL_TABLE), &frame, &rules);
        EXPECT_EQ(c.frame, frame) << c.attributes;
        EXPECT_EQ(c.rules, rules) << c.attributes;
    }
    // A border past 32 bits is capped, still a number other than 0 (on a
    // DIV, which table layout never sees).
    Load("<!doctype html><body><div border=99999999999999 rules=cols></div>");
    uint32_t frame = 0, rules = 0;
    Table_ParseFrameRules(&run_.viewer, Find(HTML_EL_DIV), &frame, &rules);
    EXPECT_EQ(TABLE_FRAME_BOX, frame);
    EXPECT_EQ(TABLE_RULES_COLUMNS, rules);
}

// Headless Chromium as the oracle: the table's sides that have a border
// style are the frame's sides, a cell's are those the rules draw
// (rows: top and bottom; columns: left and right).
TEST_F(TableElementsTest, FrameAndRulesAgreeWithChromium)
{
    std::string path = TestPaths_Data() + "/viewer/table_frames.html";
    // The comparison needs a real browser, so the test is skipped where the shell finds no such
    // command.
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    // The browser prints the page's DOM after loading it, one vector entry per line; its error
    // output is dropped so that it cannot mix with the answers.
    std::vector<std::string> lines = CommandLines(HeadlessChromium() + "--no-sandbox --disable-gpu "
                                                  "--dump-dom file://" + path + " 2>/dev/null");
    std::ifstream file(path);
    std::stringstream html;
    html << file.rdbuf();
    // The viewer gets the same file the browser read, so the index in an answer line finds the
    // same table in both.
    Load(html.str());
    int compared = 0;
    for (const std::string &line : lines) {
        // Only lines that start with T and a digit are answers; the rest of the dumped markup is
        // passed over.
        if (line.size() < 2 || line[0] != 'T' || line[1] < '0' || line[1] > '9')
            continue;
        std::istringstream in(line.substr(1));
        int index = 0;
        // A line holds the index, four table sides, a bar and four cell sides. For example, "T2
        // solid solid solid solid | none none none none" stands for table 2 with a full frame and
        // no rules.
        std::string table[4], bar, cell[4];
        in >> index >> table[0] >> table[1] >> table[2] >> table[3] >> bar >> cell[0] >> cell[1] >> cell[2] >> cell[3];
        // Finding the bar in its place proves that exactly four table values came before it;
        // otherwise the cell values would be read from the wrong columns.
        ASSERT_EQ("|", bar) << line;
        uint32_t frame = 0, rules = 0;
        Table_ParseFrameRules(&run_.viewer, Find(HTML_EL_TABLE, index), &frame, &rules);
        // Both arrays follow the order of the values in the line: top, right, bottom, left. Rows
        // therefore answer for sides 0 and 2, and columns for sides 1 and 3.
        const uint32_t kSides[4] = {TABLE_FRAME_TOP, TABLE_FRAME_RIGHT, TABLE_FRAME_BOTTOM, TABLE_FRAME_LEFT};
        const uint32_t kRules[4] = {TABLE_RULES_ROWS, TABLE_RULES_COLUMNS, TABLE_RULES_ROWS, TABLE_RULES_COLUMNS};
        for (int side = 0; side < 4; side++) {
            // On the table, "hidden" counts as no border just like "none"; the cell sides below
            // are compared with "none" alone.
            bool drawn = table[side] != "none" && table[side] != "hidden";
            EXPECT_EQ(drawn, (frame & kSides[side]) != 0) << line << " side " << side;
            EXPECT_EQ(cell[side] != "none", (rules & kRules[side]) != 0) << line << " cell side " << side;
        }
        compared++;
    }
    // Without this count an empty answer from the browser would pass with nothing compared. It has
    // to change together with the number of tables the data page reports.
    EXPECT_EQ(19, compared) << "Chromium's answer:\n" << ::testing::PrintToString(lines);
}

TEST_F(TableElementsTest, CellSpansAndTheFixedWidthNoWrapFlag)
{
    // Leaving out the doctype puts the page in quirks mode, where rowspan=0 reads as 1 instead of
    // 0; colspan=0 reads as 1 in both modes. The no-wrap flag needs nowrap together with a pixel
    // width above 0, in either order, so "width=50%" and "width=0" do not set it.
    struct Case {
        bool quirks;
        const char *attributes;
        int32_t rows, columns, no_wrap;
    } cases[] = {
        {false, "", 1, 1, 0},
        {false, "colspan=3 rowspan=2", 2, 3, 0},
        {false, "colspan=0 rowspan=0", 0, 1, 0},
        {true, "colspan=0 rowspan=0", 1, 1, 0},
        {false, "rowspan=0", 0, 1, 0},
        {true, "rowspan=0 colspan=2", 1, 2, 0},
        {false, "colspan=x", 1, 1, 0},
        {false, "nowrap width=50", 1, 1, 1},
        {false, "width=50 nowrap", 1, 1, 1},
        {false, "nowrap width=50%", 1, 1, 0},
        {false, "nowrap width=0", 1, 1, 0},
        {false, "nowrap", 1, 1, 0},
        {false, "width=50", 1, 1, 0},
    };
    for (const Case &c : cases) {
        Load(std::string(c.quirks ? "" : "<!doctype html>") + "<body><table><tr><td " + c.attributes + ">x</table>");
        EXPECT_EQ(c.quirks, (run_.viewer.flags & VIEWER_QUIRKS_TREE) != 0) << c.attributes;
        // The reader fills rows, columns and the no-wrap flag in this order. -5 is never expected,
        // so an entry left unwritten fails.
        int32_t spans[3] = {-5, -5, -5};
        Viewer_ReadCellSpans(&run_.viewer, Find(HTML_EL_TD), spans);
        EXPECT_EQ(c.rows, spans[0]) << c.attributes;
        EXPECT_EQ(c.columns, spans[1]) << c.attributes;
        EXPECT_EQ(c.no_wrap, spans[2]) << c.attributes;
    }
    // Spans past 32 bits are capped (on a DIV, which table layout never sees).
    Load("<!doctype html><body><div colspan=99999999999 rowspan=4294967296></div>");
    int32_t spans[3] = {};
    Viewer_ReadCellSpans(&run_.viewer, Find(HTML_EL_DIV), spans);
    // 4294967296 is 2 to the 32nd, which would become 0 if it were merely cut to 32 bits, so this
    // tells capping from wrapping.
    EXPECT_EQ(0x7fffffff, spans[0]);
    EXPECT_EQ(0x7fffffff, spans[1]);
    // The spans reach the cell box.
    Load("<!doctype html><body><table><tr><td colspan=2 nowrap width=40>x</table>");
    LayoutCellBox *cell = Grid(Find(HTML_EL_TD));
    ASSERT_NE(nullptr, cell);
    EXPECT_EQ(2, cell->column_span);
    EXPECT_EQ(1, cell->row_span);
    EXPECT_TRUE(cell->flags & CELL_NO_WRAP);
}

TEST_F(TableElementsTest, RelativeColumnWidthsFromColAndColgroup)
{
    // The first group mixes columns with their own relative width, with none, and with widths that
    // are not relative; the second group has a pixel width, and the third has no columns.
    Load("<!doctype html><body><table>"
         "<colgroup width=\"3*\" span=2><col width=\"2*\"><col><col width=\"*\" span=4><col width=50><col width=\"x*\">"
         "</colgroup><colgroup width=40><col></colgroup><colgroup width=\"*\"></colgroup>"
         "<tr><td>x</table>");
    // nth runs on across the groups, so column 5 is the one in the second group. Column 1 has no
    // width and takes 3 from its group, but not the group's span of 2. Columns 3 and 4 have widths
    // of their own without a usable number before the star, so they give -1 and do not fall back
    // to the group's 3.
    struct Case {
        int nth;
        int32_t span, relative;
    } cases[] = {{0, 1, 2}, {1, 1, 3}, {2, 4, 1}, {3, 1, -1}, {4, 1, -1}, {5, 1, -1}};
    for (const Case &c : cases) {
        void *col = Find(HTML_EL_COL, c.nth);
        ColumnSpec spec = {};
        // The parent is passed along because a column without a width takes the one of its group.
        Viewer_ReadColumnWidth(&run_.viewer, Node_Parent(&run_.document->tree, col), col, &spec);
        EXPECT_EQ(c.span, spec.span) << "col " << c.nth;
        EXPECT_EQ(c.relative, spec.relative_width) << "col " << c.nth;
        // The column box carries the record.
        RecordNode *r = Record(col);
        ASSERT_TRUE(r && r->record.box) << "col " << c.nth;
        auto *box = (LayoutColumn *)Box_NodeOf(r->record.box);
        EXPECT_EQ(c.relative, box->spec.relative_width) << "col " << c.nth;
    }
    // Column groups: "3*" with span 2; a width without "*" gives none; "*" alone 1.
    struct Group {
        int nth;
        int32_t span, relative;
    } groups[] = {{0, 2, 3}, {1, 1, -1}, {2, 1, 1}};
    for (const Group &g : groups) {
        RecordNode *r = Record(Find(HTML_EL_COLGROUP, g.nth));
        ASSERT_TRUE(r && r->record.box) << "colgroup " << g.nth;
        auto *box = (LayoutColumn *)Box_NodeOf(r->record.box);
        EXPECT_EQ(g.span, box->spec.span) << "colgroup " << g.nth;
        EXPECT_EQ(g.relative, box->spec.relative_width) << "colgroup " << g.nth;
    }
}

TEST_F(TableElementsTest, CellScanTellsWhatACellHolds)
{
    const uint32_t kEmpty = CELL_CLASS_EMPTY, kText = CELL_CLASS_TEXT, kImage = CELL_CLASS_IMAGE,
                   kLarge = CELL_CLASS_LARGE_IMAGE;
    // The shallow scan only tells empty cells and direct text apart; a cell that starts with an
    // element gives 0, even with text after it. The deep scan looks inside elements and nested
    // tables. Images of 10 by 10 and 10 by 40 are not large, while 20 by 40, missing sizes and em
    // sizes are. A no-break space is neither empty nor text.
    struct Case {
        const char *cell;
        uint32_t shallow, deep;
    } cases[] = {
        {"", kEmpty, kEmpty},
        {" \n\t \r\n", kEmpty, kEmpty},
        {"&nbsp;", 0, 0},
        {" word ", kText, kText},
        {"<img src=a.png width=10 height=10>", 0, kImage},
        {"<img src=a.png>", 0, kImage | kLarge},
        {"<img src=a.png width=10 height=40>", 0, kImage},
        {"<img src=a.png width=20 height=40>", 0, kImage | kLarge},
        {"<img src=a.png width=10em height=10em>", 0, kImage | kLarge},
        {"<span></span>", 0, 0},
        {"<span>text</span>", 0, kText},
        {"<table><tr><td> </table>", 0, kText},
        {"<img src=a.png>after", 0, kImage | kLarge | kText},
    };
    for (int32_t mode : {VIEWER_TABLE_NORMAL, VIEWER_TABLE_DEEP_SCAN}) {
        for (const Case &c : cases) {
            Load(std::string("<!doctype html><body><table><tr><td>") + c.cell + "</td></tr></table>", mode);
            void *td = Find(HTML_EL_TD);
            uint32_t expected = mode == VIEWER_TABLE_DEEP_SCAN ? c.deep : c.shallow;
            // The scan is called directly here and its stored result is read from the cell box
            // below, so both the function and the mode's effect on layout are covered.
            EXPECT_EQ(expected, Viewer_ScanCell(&run_.viewer, td, mode == VIEWER_TABLE_DEEP_SCAN))
                << c.cell << " mode " << mode;
            LayoutCellBox *cell = Grid(td);
            ASSERT_NE(nullptr, cell) << c.cell;
            EXPECT_EQ(expected, cell->flags & CELL_CONTENT_CLASSES) << c.cell << " mode " << mode;
        }
    }
    // The frame's option flag 4 asks for the deep scan too.
    if (loaded_)
        ViewerRun_Free(&run_);
    // Load would install the hook that sets table_mode, so the run is rebuilt by hand with a hook
    // that sets only the frame options. loaded_ stays true from the loop above, and TearDown frees
    // this run.
    run_.~ViewerRun();
    new (&run_) ViewerRun();
    run_.on_bound = [](ViewerRun *r) { r->viewer.frame_options = VIEWER_FRAME_DEEP_CELL_SCAN; };
    ASSERT_TRUE(ViewerRun_Load(&run_, &ctx, "<!doctype html><body><table><tr><td><img src=a.png></table>", {}));
    LayoutCellBox *cell = Grid(Find(HTML_EL_TD));
    ASSERT_NE(nullptr, cell);
    // The shallow scan gives 0 for this cell, so these two bits show that the option alone
    // switched the deep scan on.
    EXPECT_EQ(kImage | kLarge, cell->flags & CELL_CONTENT_CLASSES);
}

TEST_F(TableElementsTest, SingleColumnModeLaysTablesOutAsBlocks)
{
    const char *page = "<!doctype html><body><table border=1><caption>c</caption><colgroup><col></colgroup>"
                       "<thead><tr><th>h</th></tr></thead><tbody><tr><td>one</td><td>two</td></tr></tbody></table>";
    Load(page, VIEWER_TABLE_SINGLE_COLUMN);
    // The table, its caption and its row groups become blocks, rows and cells become inline, and
    // columns get no record.
    struct Case {
        int32_t id;
        int32_t code;   // RECORD_CODE_NONE: no record at all
    } cases[] = {
        {HTML_EL_TABLE, RECORD_CODE_BLOCK}, {HTML_EL_CAPTION, RECORD_CODE_BLOCK},
        {HTML_EL_THEAD, RECORD_CODE_BLOCK}, {HTML_EL_TBODY, RECORD_CODE_BLOCK},
        {HTML_EL_TR, RECORD_CODE_INLINE},   {HTML_EL_TH, RECORD_CODE_INLINE},
        {HTML_EL_TD, RECORD_CODE_INLINE},   {HTML_EL_COL, RECORD_CODE_NONE},
        {HTML_EL_COLGROUP, RECORD_CODE_NONE},
    };
    for (const Case &c : cases) {
        RecordNode *r = Record(Find(c.id));
        if (c.code == RECORD_CODE_NONE) {
            EXPECT_EQ(nullptr, r) << "element " << c.id;
            continue;
        }
        ASSERT_NE(nullptr, r) << "element " << c.id;
        EXPECT_EQ(c.code, r->record.code) << "element " << c.id;
        ASSERT_NE(nullptr, r->record.box) << "element " << c.id;
        uint32_t kind = Box_Kind(Box_NodeOf(r->record.box));
        // The record's code and the kind of its box are set apart from each other, so both are
        // checked: a block must have an element box and an inline an inline box.
        EXPECT_EQ(c.code == RECORD_CODE_BLOCK ? (uint32_t)BOX_KIND_ELEMENT : (uint32_t)BOX_KIND_INLINE, kind)
            << "element " << c.id;
    }
    // No table structure at all.
    std::string dump = ViewerRun_Dump(&run_);
    for (uint32_t kind : {BOX_KIND_TABLE, BOX_KIND_CELL, BOX_KIND_ROW, BOX_KIND_ROW_GROUP, BOX_KIND_COLUMN})
        EXPECT_EQ(0, CountKind(kind)) << "kind " << kind << "\n" << dump;
    // The same page in the normal mode has its cells.
    Load(page);
    // One header cell and two data cells. This shows that the zero counts above come from the mode
    // and not from the markup.
    EXPECT_EQ(3, CountKind(BOX_KIND_CELL));
    EXPECT_NE(nullptr, Grid(Find(HTML_EL_TD)));
    EXPECT_EQ(RECORD_CODE_CELL, Record(Find(HTML_EL_TD))->record.code);
}

}  // namespace
