// frameset_grid_test.cpp: frameset length lists, the sizing of one axis,
// the layout of a grid and border moves; random lists keep both sets of
// sizes adding up to their extents.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/markup/frameset_grid.h"

namespace {

// A grid block: the head and its cells.
struct Grid {
    std::vector<uint64_t> words;
    FramesetGrid *grid;

    Grid(const char *columns, const char *rows, int32_t border)
    {
        int32_t nc = Frameset_ParseLengths(columns, (int32_t)strlen(columns), nullptr, nullptr);
        int32_t nr = Frameset_ParseLengths(rows, (int32_t)strlen(rows), nullptr, nullptr);
        words.assign((sizeof(FramesetGrid) + sizeof(FramesetCell) * (nc + nr)) / 8 + 1, 0);
        grid = (FramesetGrid *)words.data();
        grid->columns = nc;
        grid->rows = nr;
        grid->border = border;
        fill(columns, 0);
        fill(rows, nc);
    }
    void fill(const char *list, int32_t first)
    {
        std::vector<int32_t> values(64), units(64);
        int32_t n = Frameset_ParseLengths(list, (int32_t)strlen(list), values.data(), units.data());
        for (int32_t i = 0; i < n; i++) {
            FramesetCell &c = cell(first + i);
            c.value = values[i];
            c.unit = units[i] == '%' ? FRAME_UNIT_PERCENT : units[i] == '*' ? FRAME_UNIT_RELATIVE
                                                                            : FRAME_UNIT_PIXELS;
        }
    }
    FramesetCell &cell(int32_t i) { return Frameset_Cells(grid)[i]; }
    std::vector<int32_t> resolved(int32_t first, int32_t n)
    {
        std::vector<int32_t> out;
        for (int32_t i = first; i < first + n; i++)
            out.push_back(cell(i).resolved);
        return out;
    }
    std::vector<int32_t> finals(int32_t first, int32_t n)
    {
        std::vector<int32_t> out;
        for (int32_t i = first; i < first + n; i++)
            out.push_back(cell(i).final_size);
        return out;
    }
};

TEST(FramesetGridTest, ParseLengths)
{
    struct {
        const char *text;
        const char *items;   // value and unit character ('p' pixels) per item
    } cases[] = {
        {"*,2*,100,25%", "1* 2* 100p 25%"},
        {"", "1*"},
        {" , ,", "1*"},
        {"0*", "1*"},
        {"10 20\t30", "10p 20p 30p"},
        {"abc", "0p"},
        {"-5", "0p"},
        {"+5%", "5%"},
        {"50%*", "50%"},
        {"3px", "3p"},
        {"99999999999*", "2147483647*"},
        {"4294967296", "2147483647p"},
    };
    for (const auto &c : cases) {
        int32_t values[16], units[16];
        int32_t n = Frameset_ParseLengths(c.text, (int32_t)strlen(c.text), values, units);
        EXPECT_EQ(n, Frameset_ParseLengths(c.text, (int32_t)strlen(c.text), nullptr, nullptr));
        std::string got;
        for (int32_t i = 0; i < n; i++) {
            if (i)
                got += " ";
            got += std::to_string(values[i]) + (units[i] == 0 ? 'p' : (char)units[i]);
        }
        EXPECT_EQ(std::string(c.items), got) << c.text;
    }
}

TEST(FramesetGridTest, DistributeExtent)
{
    struct {
        const char *list;
        int32_t display, resolve;
        std::vector<int32_t> resolved, finals;
    } cases[] = {
        {"100,*", 300, 300, {100, 200}, {100, 200}},
        {"50%,50%", 301, 301, {151, 150}, {151, 150}},
        {"*,*,*", 100, 100, {33, 34, 33}, {33, 34, 33}},
        {"*,2*", 90, 90, {30, 60}, {30, 60}},
        {"100,200", 600, 600, {200, 400}, {200, 400}},      // pixels alone stretch
        {"400,400", 600, 600, {300, 300}, {300, 300}},      // and shrink
        {"50%,*", 200, 200, {100, 100}, {100, 100}},
        {"80%,80%", 100, 100, {50, 50}, {50, 50}},          // percents share what is left
        {"300,50%,*", 400, 400, {300, 100, 0}, {300, 100, 0}},
        {"500,50%", 400, 400, {400, 0}, {400, 0}},          // pixels take all
        {"0,0", 100, 100, {50, 50}, {50, 50}},              // no pixel weight: equal split
        {"1,2,3", 10, 0, {0, 0, 0}, {3, 4, 3}},             // no resolve extent
        {"100,*", 150, 300, {100, 200}, {50, 100}},
        {"100,*", 301, 300, {100, 200}, {100, 201}},
        {"100", 0, 300, {300}, {0}},
    };
    for (const auto &c : cases) {
        Grid g(c.list, "*", 0);
        Frameset_DistributeExtent(g.grid, c.display, c.resolve, 0, g.grid->columns);
        EXPECT_EQ(c.resolved, g.resolved(0, g.grid->columns)) << c.list << " " << c.resolve;
        EXPECT_EQ(c.finals, g.finals(0, g.grid->columns)) << c.list << " " << c.display;
    }
}

TEST(FramesetGridTest, Layout)
{
    Grid g("100,*", "50%,50%", 5);
    Frameset_Layout(g.grid, 305, 306, 305, 306);
    EXPECT_EQ((std::vector<int32_t>{100, 200}), g.finals(0, 2));
    EXPECT_EQ((std::vector<int32_t>{151, 150}), g.finals(2, 2));
    // Narrower than the borders: both extents become 0.
    Frameset_Layout(g.grid, 3, 3, 3, 3);
    EXPECT_EQ((std::vector<int32_t>{0, 0}), g.resolved(0, 2));
    EXPECT_EQ((std::vector<int32_t>{0, 0}), g.finals(0, 2));
    // A different resolve width: the columns resolve in it and are spread over the display.
    Frameset_Layout(g.grid, 155, 306, 305, 306);
    EXPECT_EQ((std::vector<int32_t>{100, 200}), g.resolved(0, 2));
    EXPECT_EQ((std::vector<int32_t>{50, 100}), g.finals(0, 2));
    // A fixed grid keeps its sizes.
    g.grid->fixed = 1;
    Frameset_Layout(g.grid, 1005, 1006, 1005, 1006);
    EXPECT_EQ((std::vector<int32_t>{50, 100}), g.finals(0, 2));
}

TEST(FramesetGridTest, MoveBorder)
{
    Grid g("100,*", "*,*", 0);
    Frameset_Layout(g.grid, 300, 200, 300, 200);
    struct {
        int32_t index, delta;
        int columns;
        int moved;
        std::vector<int32_t> sizes;   // finals of the axis after the move
    } cases[] = {
        {0, 50, 1, 1, {150, 150}},
        {0, -149, 1, 1, {1, 299}},
        {0, -1, 1, 0, {1, 299}},        // a would become 0
        {0, 299, 1, 0, {1, 299}},       // b would become 0
        {0, 298, 1, 1, {299, 1}},
        {1, 5, 1, 0, {299, 1}},         // no cell after the last
        {-1, 5, 1, 0, {299, 1}},
        {0, 30, 0, 1, {130, 70}},       // the rows
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.moved, Frameset_MoveBorder(g.grid, c.index, c.delta, c.columns ? 300 : 200,
                                               c.columns ? 300 : 200, c.columns))
            << c.index << " " << c.delta;
        int32_t first = c.columns ? 0 : 2;
        EXPECT_EQ(c.sizes, g.finals(first, 2)) << c.index << " " << c.delta;
        EXPECT_EQ(c.sizes, g.resolved(first, 2)) << "display = resolve moves both";
    }

    // Display and resolve extents differ: the resolved size follows the final one.
    Grid h("100,*", "*", 0);
    Frameset_Layout(h.grid, 150, 100, 300, 100);
    ASSERT_EQ((std::vector<int32_t>{50, 100}), h.finals(0, 2));
    EXPECT_EQ(1, Frameset_MoveBorder(h.grid, 0, 10, 150, 300, 1));
    EXPECT_EQ((std::vector<int32_t>{60, 90}), h.finals(0, 2));
    EXPECT_EQ((std::vector<int32_t>{120, 180}), h.resolved(0, 2));
    // A display extent below 1: half the final size.
    EXPECT_EQ(1, Frameset_MoveBorder(h.grid, 0, 2, -5, 300, 1));
    EXPECT_EQ((std::vector<int32_t>{62, 88}), h.finals(0, 2));
    EXPECT_EQ((std::vector<int32_t>{31, 269}), h.resolved(0, 2));
}

// Random lists of every unit and random extents: the resolved sizes add up
// to the resolve extent, the final sizes to the display extent.
TEST(FramesetGridTest, RandomListsAddUp)
{
    std::mt19937 random(20);
    for (int round = 0; round < 5000; round++) {
        int n = 1 + (int)(random() % 8);
        std::string list;
        for (int i = 0; i < n; i++) {
            if (i)
                list += ",";
            uint32_t kind = random() % 4, big = random() % 10 == 0;
            uint32_t value = big ? (uint32_t)random() : random() % 400;
            if (kind == 0)
                list += std::to_string(value);
            else if (kind == 1)
                list += std::to_string(value % (big ? 100000 : 150)) + "%";
            else if (kind == 2)
                list += std::to_string(value % 10) + "*";
            else
                list += "*";
        }
        int32_t resolve = 1 + (int32_t)(random() % (random() % 4 == 0 ? 0x7ffffffe : 3000));
        int32_t display = random() % 3 == 0 ? resolve : (int32_t)(random() % 3000);
        Grid g(list.c_str(), "*", 0);
        Frameset_DistributeExtent(g.grid, display, resolve, 0, n);
        int64_t resolved = 0, finals = 0;
        for (int i = 0; i < n; i++) {
            EXPECT_GE(g.cell(i).resolved, 0) << list;
            EXPECT_GE(g.cell(i).final_size, 0) << list;
            resolved += g.cell(i).resolved;
            finals += g.cell(i).final_size;
        }
        ASSERT_EQ(resolve, resolved) << list << " in " << resolve;
        ASSERT_EQ(display, finals) << list << " in " << display << " from " << resolve;
    }
}

}  // namespace
