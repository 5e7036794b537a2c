// table_borders_test.cpp: border comparison against the CSS 2.1 conflict
// rules, the collapsed border model (ties, odd widths, hidden and none
// sides, table sides won by cells) and the HTML 4.01 frame and rules
// attributes as cell borders and edge codes.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/base/css_names.h"
#include "support/table_fixture.h"
#include "support/test_host.h"

namespace {

// CSS 2.1 section 17.6.2.1, written out on its own: hidden suppresses
// every other border; none has the lowest priority; otherwise the wider
// border wins, then by style in the order double, solid, dashed, dotted,
// ridge, outset, groove, inset. Answers a key that orders by priority.
std::tuple<int, int, int> CssPriority(int32_t width, uint32_t style)
{
    static const uint32_t order[] = {TABLE_KW_INSET, TABLE_KW_GROOVE, TABLE_KW_OUTSET, TABLE_KW_RIDGE,
                                     TABLE_KW_DOTTED, TABLE_KW_DASHED, TABLE_KW_SOLID, TABLE_KW_DOUBLE};
    if (style == TABLE_KW_BORDER_HIDDEN)
        return {2, 0, 0};
    if (style == TABLE_KW_BORDER_NONE)
        return {0, 0, 0};
    int rank = 0;
    for (int k = 0; k < 8; k++)
        if (order[k] == style)
            rank = k;
    return {1, width, rank};
}

int Sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(TableBorderCompare, AgreesWithCssConflictRules)
{
    const uint32_t styles[] = {TABLE_KW_BORDER_NONE, TABLE_KW_BORDER_HIDDEN, TABLE_KW_INSET,  TABLE_KW_GROOVE,
                               TABLE_KW_OUTSET,      TABLE_KW_RIDGE,         TABLE_KW_DOTTED, TABLE_KW_DASHED,
                               TABLE_KW_SOLID,       TABLE_KW_DOUBLE};
    const int32_t widths[] = {0, 1, 2, 5};
    for (uint32_t s1 : styles)
        for (uint32_t s2 : styles)
            for (int32_t w1 : widths)
                for (int32_t w2 : widths) {
                    SCOPED_TRACE(testing::Message() << w1 << "/" << s1 << " vs " << w2 << "/" << s2);
                    auto a = CssPriority(w1, s1), b = CssPriority(w2, s2);
                    int want = a < b ? -1 : a > b ? 1 : 0;
                    EXPECT_EQ(want, Sign(TableBorder_Compare(w1, s1, w2, s2)));
                }
}

class TableBordersTest : public TableFixtureTest {
protected:
    void Build(const std::string &text)
    {
        ASSERT_TRUE(TableFixture_Load(&f_, text)) << f_.error;
        ASSERT_EQ(1, TableLayout_Build(view(), &f_.table->node, f_.table));
        TableLayout_Lock(f_.table->grid, &g_);
        locked_ = true;
    }
    void Next()
    {
        Unlock();
        ASSERT_TRUE(TableFixture_Reset(&f_));
    }
    void Unlock()
    {
        if (locked_)
            TableLayout_Unlock(f_.table->grid);
        locked_ = false;
    }
    TableCell *Slot(int32_t row, int32_t column) { return TableGrid_Cell(&g_, f_.table->grid, row, column); }
    const CellEdges *Edges(int32_t index)
    {
        LayoutElementBox *content = TableCell_Content(view(), f_.cells[index]);
        return &ComputedRecord_Get(&Layout_Tree(view())->style, content->box.records[COMPUTED_CELL_EDGES],
                                   COMPUTED_CELL_EDGES)
                    ->cell_edges;
    }
    const CellDecoration *Decoration(int32_t index)
    {
        LayoutElementBox *content = TableCell_Content(view(), f_.cells[index]);
        return &ComputedRecord_Get(&Layout_Tree(view())->style, content->box.records[COMPUTED_CELL_DECORATION],
                                   COMPUTED_CELL_DECORATION)
                    ->cell_decoration;
    }

    TableGrid g_{};
    bool locked_ = false;
};

// Equal borders keep the one offered first: the table's before a cell's,
// an upper-left cell's before a later one's. CSS 2.1 would give a tie to
// the cell over the table; this layout keeps the first, a deliberate
// departure.
TEST_F(TableBordersTest, TiesKeepTheFirstOffered)
{
    Build("table collapse=1 border=2\ngroup\nrow\ncell border=2 min=10 max=10\ncell border=2 min=10 max=10\n"
          "row\ncell border=2\ncell border=2\n");
    LayoutNode *table = &f_.table->node;
    LayoutNode *a = &f_.cells[0]->node;
    EXPECT_EQ(table, Slot(0, 0)->edgeOwner[TABLE_SIDE_TOP]);
    EXPECT_EQ(table, Slot(0, 0)->edgeOwner[TABLE_SIDE_LEFT]);
    EXPECT_EQ(table, Slot(1, 1)->edgeOwner[TABLE_SIDE_RIGHT]);
    // Between the first two cells the left one's border stays.
    EXPECT_EQ(a, Slot(0, 0)->edgeOwner[TABLE_SIDE_RIGHT]);
    EXPECT_EQ(a, Slot(0, 1)->edgeOwner[TABLE_SIDE_LEFT]);
    // A cell's side that lost the edge gets a negative offset and no border.
    EXPECT_EQ(-1, Slot(0, 1)->edgeWidth[TABLE_SIDE_LEFT]);
    EXPECT_EQ(0, Edges(1)->borders[TABLE_SIDE_LEFT]);
    EXPECT_EQ(0, Edges(2)->borders[TABLE_SIDE_TOP]);
    EXPECT_EQ(2, Edges(0)->borders[TABLE_SIDE_BOTTOM]);
    // The table keeps every side: half its border outside the grid.
    for (int32_t side = 0; side < 4; side++) {
        EXPECT_EQ(2, f_.table->table.borders[side]);
        EXPECT_EQ(1, f_.table->grid->boxEdges[side]);
        EXPECT_EQ(1, f_.table->grid->gridInsets[side]);
    }
}

// An odd border between two cells: the left cell's width takes the
// smaller half, the right cell's the larger; odd table borders put the
// larger half inside on the right and bottom.
TEST_F(TableBordersTest, OddWidthsSplit)
{
    Build("table collapse=1 border=5\ngroup\nrow\ncell min=10 max=20 css=border-right:3px_solid\n"
          "cell min=10 max=20\n");
    // The left cell: 1 of the 3 between the cells, 3 of the table's 5 on
    // its left (the table box keeps the smaller 2 outside).
    EXPECT_EQ(10 + 1 + 3, Slot(0, 0)->minimumWidth);
    EXPECT_EQ(20 + 1 + 3, Slot(0, 0)->maximumWidth);
    // The right cell: 2 of the 3, and 2 of the table's 5 on its right.
    EXPECT_EQ(10 + 2 + 2, Slot(0, 1)->minimumWidth);
    const int32_t box_edges[4] = {2, 3, 3, 2};
    for (int32_t side = 0; side < 4; side++) {
        EXPECT_EQ(box_edges[side], f_.table->grid->boxEdges[side]);
        EXPECT_EQ(box_edges[side], f_.table->grid->gridInsets[side]);
    }
}

// A side whose style is none or hidden has width 0 whatever its width says.
TEST_F(TableBordersTest, NoneAndHiddenSidesHaveNoWidth)
{
    for (const char *collapse : {"0", "1"}) {
        SCOPED_TRACE(collapse);
        Build(std::string("table collapse=") + collapse +
              "\ngroup\nrow\ncell css=border-width:5px;border-style:hidden_solid_none_solid min=10 max=10\n");
        const CellEdges *e = Edges(0);
        EXPECT_EQ(0, e->borders[TABLE_SIDE_TOP]);
        EXPECT_EQ(5, e->borders[TABLE_SIDE_RIGHT]);
        EXPECT_EQ(0, e->borders[TABLE_SIDE_BOTTOM]);
        EXPECT_EQ(5, e->borders[TABLE_SIDE_LEFT]);
        Next();
    }
}

// A table side whose every edge was won by a cell draws no table border;
// the other sides keep theirs.
TEST_F(TableBordersTest, TableSideWonByCells)
{
    Build("table collapse=1 border=4\ngroup\nrow\ncell css=border-top-style:hidden\ncell css=border-top:6px_solid\n"
          "row\ncell\ncell\n");
    EXPECT_EQ(0, f_.table->table.borders[TABLE_SIDE_TOP]);
    EXPECT_EQ(0, f_.table->grid->boxEdges[TABLE_SIDE_TOP]);
    EXPECT_EQ(3, f_.table->grid->gridInsets[TABLE_SIDE_TOP]);   // the widest edge along it, 6, halved
    for (int32_t side : {TABLE_SIDE_RIGHT, TABLE_SIDE_BOTTOM, TABLE_SIDE_LEFT})
        EXPECT_EQ(4, f_.table->table.borders[side]);
    EXPECT_EQ(&f_.cells[0]->node, Slot(0, 0)->edgeOwner[TABLE_SIDE_TOP]);
    EXPECT_EQ(&f_.cells[1]->node, Slot(0, 1)->edgeOwner[TABLE_SIDE_TOP]);
}

// HTML 4.01 frame and rules: a 1-pixel inset border exactly on the
// selected edges; inner edges that are not selected get bit 7 when the
// table has a frame or rules, unless it has every rule and the full frame.
TEST_F(TableBordersTest, FrameAndRules)
{
    // Two row groups (two rows, then one) and two column groups (two
    // columns, then one).
    const char *body = "colgroup span=2\ncolgroup span=1\n"
                       "group\nrow\ncell\ncell\ncell\nrow\ncell\ncell\ncell\ngroup\nrow\ncell\ncell\ncell\n";
    struct Frame {
        const char *name;
        uint32_t bits;
    } frames[] = {{"void", 0},    {"above", 8},   {"below", 32}, {"hsides", 40},
                  {"lhs", 64},    {"rhs", 16},    {"vsides", 80}, {"box", 120}};
    struct Rules {
        const char *name;
        uint32_t bits;
    } rules[] = {{"none", 0}, {"groups", 1}, {"rows", 2}, {"cols", 4}, {"all", 6}};
    for (const Frame &frame : frames)
        for (const Rules &rule : rules) {
            SCOPED_TRACE(std::string(frame.name) + " " + rule.name);
            Build("table frame=" + std::to_string(frame.bits) + " rules=" + std::to_string(rule.bits) + "\n" + body);
            bool framed_all = frame.bits == 120 && rule.bits == 6;
            bool any = frame.bits || rule.bits;
            for (int32_t index = 0; index < 9; index++) {
                int32_t r = index / 3, c = index % 3;
                // What each side of cell (r, c) is, by HTML 4.01.
                struct Side {
                    bool table_edge, selected;
                } sides[4] = {
                    {r == 0, r == 0 ? (frame.bits & 8) != 0 : r == 2 ? (rule.bits & 3) != 0 : (rule.bits & 2) != 0},
                    {c == 2, c == 2 ? (frame.bits & 16) != 0 : c == 1 ? (rule.bits & 5) != 0 : (rule.bits & 4) != 0},
                    {r == 2, r == 2 ? (frame.bits & 32) != 0 : r == 1 ? (rule.bits & 3) != 0 : (rule.bits & 2) != 0},
                    {c == 0, c == 0 ? (frame.bits & 64) != 0 : c == 2 ? (rule.bits & 5) != 0 : (rule.bits & 4) != 0},
                };
                const CellEdges *e = Edges(index);
                const CellDecoration *d = Decoration(index);
                for (int32_t side = 0; side < 4; side++) {
                    SCOPED_TRACE(testing::Message() << "cell " << r << "," << c << " side " << side);
                    EXPECT_EQ(sides[side].selected ? 1 : 0, e->borders[side]);
                    if (sides[side].selected) {
                        EXPECT_EQ((uint32_t)TABLE_KW_INSET, d->border_styles[side]);
                    }
                    bool spacing_bit = any && !framed_all && !sides[side].table_edge && !sides[side].selected;
                    EXPECT_EQ(spacing_bit, (f_.cells[index]->edges[side] & EDGE_ADD_SPACING) != 0);
                }
            }
            Next();
        }
}

// Edge codes by position: table edges, row group and column group
// boundaries, and the column element each cell takes.
TEST_F(TableBordersTest, EdgeCodes)
{
    Build("table\ncolgroup span=2\ncolgroup\ncol\ngroup\nrow\ncell colspan=2\ncell\nrow\ncell\ncell\ncell\n"
          "group\nrow\ncell rowspan=1\ncell colspan=2\n");
    struct Want {
        uint8_t top, right, bottom, left;
    } want[] = {
        {8, 5, 2, 64}, {8, 16, 2, 5},                 // row 0
        {2, 4, 3, 64}, {2, 5, 3, 4}, {2, 16, 3, 5},   // row 1
        {3, 4, 32, 64}, {3, 16, 32, 4},               // row 2
    };
    ASSERT_EQ(7u, f_.cells.size());
    for (size_t k = 0; k < f_.cells.size(); k++) {
        SCOPED_TRACE(k);
        const uint8_t *e = f_.cells[k]->edges;
        EXPECT_EQ(want[k].top, e[0]);
        EXPECT_EQ(want[k].right, e[1]);
        EXPECT_EQ(want[k].bottom, e[2]);
        EXPECT_EQ(want[k].left, e[3]);
    }
    // The third column's cells take the column element of the second group.
    LayoutNode *column = f_.cells[4]->column_element;
    ASSERT_NE(nullptr, column);
    EXPECT_EQ(BOX_KIND_COLUMN, Box_Kind(column));
    EXPECT_EQ(BOX_KIND_COLUMN_GROUP, Box_Kind(f_.cells[0]->column_element));
}

// Vertical-align and background fall back to the column element.
TEST_F(TableBordersTest, ColumnFallbacks)
{
    Build("table\ncolgroup\ncol span=2 css=vertical-align:bottom;background-color:blue\ncol\n"
          "group\nrow\ncell\ncell css=vertical-align:top;background-color:lime\ncell\n");
    EXPECT_EQ((uint32_t)CSS_KW_BOTTOM, Edges(0)->vertical_align);
    EXPECT_EQ(0x0000ffu, Decoration(0)->background.color);
    EXPECT_EQ((uint32_t)CSS_KW_TOP, Edges(1)->vertical_align);
    EXPECT_EQ(0x00ff00u, Decoration(1)->background.color);
    // Neither the cell nor its column: the defaults.
    const ComputedRecord *defaults = ComputedRecord_Get(&Layout_Tree(view())->style, nullptr, COMPUTED_CELL_EDGES);
    EXPECT_EQ(defaults->cell_edges.vertical_align, Edges(2)->vertical_align);
    EXPECT_EQ(STYLE_TRANSPARENT, Decoration(2)->background.color);
}

}  // namespace
