// focus_navigate_test.cpp: key navigation over real pages (links get their
// items from the interaction stand-in), as tables of key presses per mode,
// each press giving the focused link and the view's scroll position; a
// frame in image navigation over its images; the frame scope over a page
// with a child frame.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/focus.h"
#include "engine/core/frame_load.h"
#include "engine/core/page_view.h"
#include "engine/core/viewport.h"
#include "engine/layout/focus_navigate.h"
#include "engine/layout/image_use.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/page_document.h"
#include "support/document_order.h"
#include "support/command_output.h"
#include "support/core_child_frame.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

const int32_t kViewWidth = 240, kViewHeight = 320;
const char *const kNone = "-";
const int32_t kShown = -1;   // the focused item shows in the view

// A record of a mode with its flags and steps (unit 0 pixels, 1 percent).
std::vector<intptr_t> Record(intptr_t mode, intptr_t flags = 0, intptr_t step_y = 40, intptr_t unit_y = 0,
                             intptr_t step_x = 40, intptr_t unit_x = 0)
{
    std::vector<intptr_t> r(NAV_RECORD_WORDS, 0);
    r[NAV_MODE] = mode;
    r[NAV_FLAGS] = flags;
    r[NAV_STEP_X] = step_x;
    r[NAV_STEP_Y] = step_y;
    r[NAV_STEP_UNIT_X] = unit_x;
    r[NAV_STEP_UNIT_Y] = unit_y;
    return r;
}

// One key press and what follows it.
struct Press {
    int32_t direction;
    const char *focus;            // the focused item's id afterwards, kNone: none
    int32_t scroll_y;
    int32_t scroll_x = 0;
};

// Links placed by absolute positions: (id, x, y, width, height).
struct Placed {
    const char *id;
    int32_t x, y, w, h;
};

class FocusNavigateTest : public PageRenderTest {
protected:
    PageRender r;
    DocumentFrame *frame = nullptr;
    BrowserWindow *window = nullptr;
    std::map<std::string, FocusItem *> items;

    void SetUp() override
    {
        PageRenderTest::SetUp();
        InteractionStandIns_Install();
    }
    void TearDown() override
    {
        PageRender_Close(&r);
        InteractionStandIns_Remove();
        PageRenderTest::TearDown();
    }
    // Loads the page and names the items of the elements with the ids.
    void Load(const std::string &body, const std::vector<std::string> &ids)
    {
        std::string path = TestHost_TempDir() + "/navigate.html";
        std::ofstream(path, std::ios::binary)
            << "<html><head><meta charset=utf-8></head><body style='margin:0'>" << body << "</body></html>";
        PageRenderOptions o;
        o.width = kViewWidth;
        o.height = kViewHeight;
        ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(path), o)) << r.error;
        frame = PageRender_Frame(&r);
        window = PageRender_Window(&r);
        window->focus_frame = frame;
        LayoutView *lv = &frame->viewport.layout;
        auto *doc = (DocumentTree *)Layout_Tree(lv)->document;
        items.clear();
        for (const std::string &id : ids) {
            auto *element = (ElementNode *)DocumentOrder_ElementById(doc, id);
            ASSERT_NE(nullptr, element) << id;
            FocusItem *item = FocusItem_Find(&frame->page_view, (RecordNode *)element->layout);
            ASSERT_NE(nullptr, item) << id;
            items[id] = item;
        }
        PageView_UpdateFocusItems(&frame->page_view);
        Focus(nullptr);
    }
    std::string Name(void *item)
    {
        for (auto &[id, at] : items)
            if (at == item)
                return id;
        return item ? "?" : kNone;
    }
    void Focus(const char *id)
    {
        (void)Frame_FocusElement(window, frame, id ? items[id] : nullptr, 0, 0, 0);
        frame->previous_focus_element = nullptr;
    }
    ViewRect Rect(const std::string &id)
    {
        ViewRect v = {};
        EXPECT_TRUE(Layout_ElementRect(&frame->viewport.layout, items[id], &v)) << id;
        return v;
    }
    void ScrollTo(int32_t x, int32_t y) { (void)Viewport_ScrollToPoint(&frame->viewport, x, y, 0); }
    // Loads the links with an inline child frame 200 by 150 at (10, top)
    // holding the inner links on a page inner_height high; the frame's item
    // is named "frame", the inner links by their ids.
    DocumentFrame *LoadWithChild(const std::vector<Placed> &links, int32_t top, const std::vector<Placed> &inner,
                                 int32_t inner_height);
    // Runs the presses from the state set up, each checked.
    void Run(const std::vector<intptr_t> &record, const std::vector<Press> &presses)
    {
        int n = 0;
        for (const Press &p : presses) {
            SCOPED_TRACE("press " + std::to_string(n++) + " direction " + std::to_string(p.direction));
            void *answer = Focus_Navigate(PageRender_Context(&r), window, record.data(), p.direction, 0);
            EXPECT_EQ(p.focus, Name(frame->focus_element));
            if (frame->focus_element)
                EXPECT_EQ(frame->focus_element, answer);
            if (p.scroll_y == kShown) {
                ViewRect v = Rect(Name(frame->focus_element));
                EXPECT_LE(frame->viewport.scroll_y, v.y);
                EXPECT_GE(frame->viewport.scroll_y + kViewHeight, v.y + v.height);
            } else {
                EXPECT_EQ(p.scroll_y, frame->viewport.scroll_y);
            }
            EXPECT_EQ(p.scroll_x, frame->viewport.scroll_x);
        }
    }
};

std::string Placements(const std::vector<Placed> &links, int32_t page_height, int32_t page_width = 0)
{
    std::string s = "<div style='position:relative;height:" + std::to_string(page_height) + "px" +
                    (page_width ? ";width:" + std::to_string(page_width) + "px" : std::string()) + "'>";
    for (const Placed &p : links)
        s += std::string("<a id=") + p.id + " href='#" + p.id + "' style='position:absolute;display:block;left:" +
             std::to_string(p.x) + "px;top:" + std::to_string(p.y) + "px;width:" + std::to_string(p.w) +
             "px;height:" + std::to_string(p.h) + "px'>" + p.id + "</a>";
    return s + "</div>";
}
std::vector<std::string> Ids(const std::vector<Placed> &links)
{
    std::vector<std::string> ids;
    for (const Placed &p : links)
        ids.push_back(p.id);
    return ids;
}

DocumentFrame *FocusNavigateTest::LoadWithChild(const std::vector<Placed> &links, int32_t top,
                                                const std::vector<Placed> &inner, int32_t inner_height)
{
    Load(Placements(links, 2000) + "<iframe id=holder style='position:absolute;border:0;left:10px;top:" + std::to_string(top) +
             "px;width:200px;height:150px'></iframe>",
         Ids(links));
    if (HasFatalFailure())
        return nullptr;
    DocumentFrame *child = CoreChildFrame_Make(&r, "holder",
                                               "<html><head><meta charset=utf-8></head><body style='margin:0'>" +
                                                   Placements(inner, inner_height) + "</body></html>");
    if (!child)
        return nullptr;
    items["frame"] = FocusItem_Find(&PageRender_Frame(&r)->page_view,
                                    (RecordNode *)((ElementNode *)child->frame_element)->layout);
    // The test display gives every view the window's size: the child's is
    // its holder's.
    child->viewport.view_width = 200;
    child->viewport.view_height = 150;
    EXPECT_EQ(150, Viewport_GetHeight(&child->viewport));
    for (const Placed &p : inner) {
        auto *element = (ElementNode *)DocumentOrder_ElementById(&child->documents.current->tree, p.id);
        items[p.id] = element ? FocusItem_Find(&child->page_view, (RecordNode *)element->layout) : nullptr;
        EXPECT_NE(nullptr, items[p.id]) << p.id;
    }
    return child;
}

TEST_F(FocusNavigateTest, ItemsArePlacedWhereThePageSays)
{
    std::vector<Placed> grid = {{"a", 10, 10, 50, 20}, {"b", 100, 10, 50, 20}, {"c", 10, 60, 50, 20}};
    ASSERT_NO_FATAL_FAILURE(Load(Placements(grid, 2000), Ids(grid)));
    for (const Placed &p : grid) {
        ViewRect v = Rect(p.id);
        EXPECT_EQ(p.x, v.x) << p.id;
        EXPECT_EQ(p.y, v.y) << p.id;
        EXPECT_EQ(p.w, v.width) << p.id;
        EXPECT_EQ(p.h, v.height) << p.id;
    }
    EXPECT_EQ(2000, frame->viewport.content_height);
}

// A grid of links: three columns at x 10, 90 and 170 (50 x 20 each), rows
// every 60 pixels from y 10, on a page 2000 pixels high.
std::vector<Placed> Grid(int rows)
{
    static std::vector<std::string> names;
    names.clear();
    for (int row = 0; row < rows; row++)
        for (int col = 0; col < 3; col++)
            names.push_back("r" + std::to_string(row) + "c" + std::to_string(col));
    std::vector<Placed> grid;
    for (int row = 0; row < rows; row++)
        for (int col = 0; col < 3; col++)
            grid.push_back({names[(size_t)(row * 3 + col)].c_str(), 10 + 80 * col, 10 + 60 * row, 50, 20});
    return grid;
}

// Each mode over the grid, from no focus at the top: line rows (mode 1),
// reading order (mode 0: up is the previous item), the nearest item on a
// side (mode 2), tab order, and scrolling first (modes 4 and 5).
TEST_F(FocusNavigateTest, EachModeOverAGridOfLinks)
{
    std::vector<Placed> grid = Grid(8);
    ASSERT_NO_FATAL_FAILURE(Load(Placements(grid, 2000), Ids(grid)));
    const int32_t U = FOCUS_UP, D = FOCUS_DOWN, L = FOCUS_PREVIOUS, R = FOCUS_NEXT;
    const struct {
        const char *what;
        std::vector<intptr_t> record;
        std::vector<Press> presses;
        const char *start = nullptr;
    } modes[] = {
        {"mode 1: rows up and down, the order left and right",
         Record(1),
         {{D, "r0c0", 0}, {D, "r1c0", 0}, {R, "r1c1", 0}, {D, "r2c1", 0}, {U, "r1c1", 0}, {L, "r1c0", 0},
          {L, "r0c2", 0}, {D, "r1c2", 0}, {D, "r2c2", 0}, {D, "r3c2", 0}, {D, "r4c2", 0},
          // Row 5 (y 310) shows in part: one step of 40 brings it in.
          {D, "r5c2", 40}, {D, "r6c2", 80}, {D, "r7c2", 120},
          // Below the last row: a step per press until the end (1680).
          {D, "r7c2", 160}, {U, "r6c2", 160}, {U, "r5c2", 160}, {U, "r4c2", 160}, {U, "r3c2", 160}, {U, "r2c2", 120}}},
        {"mode 0: up and down walk the order",
         Record(0),
         {{D, "r0c0", 0}, {D, "r0c1", 0}, {D, "r0c2", 0}, {D, "r1c0", 0}, {U, "r0c2", 0}, {R, "r1c0", 0},
          {L, "r0c2", 0}}},
        {"mode 2: the nearest item on the side",
         Record(2),
         {{D, "r0c0", 0}, {R, "r0c1", 0}, {D, "r1c1", 0}, {R, "r1c2", 0}, {R, "r1c2", 0}, {L, "r1c1", 0},
          {U, "r0c1", 0}, {L, "r0c0", 0}, {U, "r0c0", 0}, {D, "r1c0", 0}}},
        {"tab order: every direction walks the order",
         Record(NAV_MODE_TAB),
         {{D, "r0c0", 0}, {R, "r0c1", 0}, {D, "r0c2", 0}, {U, "r0c1", 0}, {L, "r0c0", 0}, {L, "r0c0", 0}}},
        {"tab order with wrap",
         Record(NAV_MODE_TAB, NAV_WRAP),
         // From none: the last item that shows whole; from the first
         // item, round to the last, scrolled into view.
         {{L, "r4c2", 0}, {L, "r4c1", 0}, {R, "r4c2", 0}, {R, "r5c0", kShown}}},
        {"tab order with wrap from the first item", Record(NAV_MODE_TAB, NAV_WRAP), {{L, "r7c2", kShown}},
         "r0c0"},
        {"mode 4: the view scrolls first and the focus follows what shows",
         Record(4),
         {{D, "r1c0", 40}, {D, "r1c0", 80}, {D, "r2c0", 120}, {U, "r2c0", 80}, {U, "r2c0", 40}, {U, "r2c0", 0},
          // At the top without wrap: the best item looking down.
          {U, "r0c0", 0}}},
        {"mode 4 with wrap: up at the top goes to the bottom",
         Record(4, NAV_WRAP),
         {{U, kNone, 1680}, {D, "r0c0", 0}}},
        {"mode 5: scrolling first in two dimensions",
         Record(5),
         {{D, "r1c0", 40}, {U, "r1c0", 0}, {U, "r0c0", 0}}},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.what);
        ScrollTo(0, 0);
        Focus(m.start);
        Run(m.record, m.presses);
    }
}

// A long page: two links at the top, nothing below them for 1000 pixels.
// Down from the last link scrolls a step per press to the end, then stays;
// with wrap the view jumps to the top and the first link that shows takes
// the focus. A step of 50 percent scrolls half the view.
TEST_F(FocusNavigateTest, DownFromTheLastItemScrollsThenStaysOrWraps)
{
    std::vector<Placed> links = {{"a", 10, 10, 50, 20}, {"b", 10, 100, 50, 20}};
    ASSERT_NO_FATAL_FAILURE(Load(Placements(links, 600), Ids(links)));
    const int32_t D = FOCUS_DOWN, U = FOCUS_UP;
    const struct {
        const char *what;
        std::vector<intptr_t> record;
        const char *start;
        std::vector<Press> presses;
    } cases[] = {
        {"steps to the end, then stays", Record(1, 0, 100), "b",
         {{D, "b", 100}, {D, "b", 200}, {D, "b", 280}, {D, "b", 280}, {D, "b", 280}}},
        {"with wrap: the top and its first link", Record(1, NAV_WRAP, 100), "b",
         {{D, "b", 100}, {D, "b", 200}, {D, "b", 280}, {D, "a", 0}, {D, "b", 0}}},
        {"up from the first link: at the top nothing moves", Record(1, 0, 100), "a", {{U, "a", 0}}},
        {"up with wrap: the bottom", Record(1, NAV_WRAP, 100), "a", {{U, "a", 280}}},
        {"half the view in percent", Record(1, 0, 50, NAV_UNIT_PERCENT), "b", {{D, "b", 160}, {D, "b", 280}}},
        {"scrolling first, half the view", Record(4, 0, 50, NAV_UNIT_PERCENT), "a", {{D, "a", 160}}},
        {"scrolling first keeps a link that still shows", Record(4, 0, 90, 0), "b", {{D, "b", 90}, {D, "b", 180}}},
        {"another unit: one pixel a press", Record(1, 0, 100, 7), "b", {{D, "b", 1}, {D, "b", 2}}},
        // With flag 4 a link scrolled out of reach is not kept: the frame
        // remembers it as its page item.
        {"flag 4 drops the link that scrolled away", Record(1, NAV_DROP_UNREACHABLE, 100), "b",
         {{D, "b", 100}, {D, kNone, 200}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScrollTo(0, 0);
        Focus(c.start);
        Run(c.record, c.presses);
    }
    // The page item remembered by flag 4.
    EXPECT_EQ(items["b"], frame->previous_focus_element);
}

// A line of links wider than the view: moving right follows the line
// horizontally a step at a time, a link taking the focus once it shows;
// with flag 32 the document is no wider than the view and nothing scrolls
// sideways.
TEST_F(FocusNavigateTest, LinesWiderThanTheViewAreFollowedSideways)
{
    std::vector<Placed> line = {{"a", 10, 10, 50, 20}, {"b", 300, 10, 50, 20}, {"c", 600, 10, 50, 20}};
    ASSERT_NO_FATAL_FAILURE(Load(Placements(line, 2000, 900), Ids(line)));
    ASSERT_GE(frame->viewport.content_width, 650);
    const int32_t R = FOCUS_NEXT, L = FOCUS_PREVIOUS;
    const struct {
        const char *what;
        std::vector<intptr_t> record;
        std::vector<Press> presses;
    } cases[] = {
        // b lies past one step: a step; a out of view is dropped from the
        // search, and the view steps on until b shows in part; b is then
        // brought in; c lies far: steps; back left, a lies far: a step.
        {"mode 1", Record(1),
         {{R, "a", 0, 40}, {R, "a", 0, 80}, {R, "b", 0, 120}, {R, "b", 0, 160}, {L, "b", 0, 120}}},
        // The nearest link on the side is scrolled toward and taken once it
        // shows; nothing further left: a step, a still showing.
        {"mode 2", Record(2), {{R, "a", 0, 40}, {R, "b", 0, 80}, {L, "a", 0, 40}, {L, "a", 0, 0}}},
        // No room sideways: right at the right edge goes a step down the
        // left edge.
        {"flag 32: no sideways scroll", Record(1, NAV_EXTENT_VIEW_WIDTH), {{R, "a", 40, 0}, {R, "a", 80, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScrollTo(0, 0);
        Focus("a");
        Run(c.record, c.presses);
    }
}

// With flag 1, when the engine keeps both orders, the walk follows the
// alternate order (here the document's order, the main one being the
// order on the page); without the engine's second order flag 1 changes
// nothing.
TEST_F(FocusNavigateTest, Flag1WalksTheAlternateOrder)
{
    // In the document: first, second, third; on the page: third, second, first.
    std::vector<Placed> links = {{"first", 10, 200, 50, 20}, {"second", 10, 100, 50, 20}, {"third", 10, 10, 50, 20}};
    ASSERT_NO_FATAL_FAILURE(Load(Placements(links, 2000), Ids(links)));
    EngineContext *ctx = PageRender_Context(&r);
    uint32_t kept = ctx->focus_navigation;
    const int32_t N = FOCUS_NEXT;
    const struct {
        uint32_t engine;          // the engine's navigation flags
        intptr_t flags;
        std::vector<Press> presses;
    } cases[] = {
        {FOCUS_NAV_BOTH, NAV_ALTERNATE_ORDER, {{N, "first", 0}, {N, "second", 0}, {N, "third", 0}}},
        {FOCUS_NAV_BOTH, 0, {{N, "third", 0}, {N, "second", 0}, {N, "first", 0}}},
        {0, NAV_ALTERNATE_ORDER, {{N, "third", 0}, {N, "second", 0}, {N, "first", 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.engine << " " << c.flags);
        ctx->focus_navigation = c.engine;
        frame->page_view.flags |= VIEW_ORDERS_STALE;
        Focus(nullptr);
        Run(Record(NAV_MODE_TAB, c.flags), c.presses);
    }
    ctx->focus_navigation = kept;
}

// Without a record: 30 pixels a press toward the next item; when the next
// item does not show even after that, the view scrolls 30 pixels without
// a focus.
TEST_F(FocusNavigateTest, WithoutARecordTheViewScrolls30Pixels)
{
    std::vector<Placed> links = {{"a", 10, 10, 50, 20}, {"b", 10, 330, 50, 20}, {"c", 10, 900, 50, 20}};
    ASSERT_NO_FATAL_FAILURE(Load(Placements(links, 2000), Ids(links)));
    Focus("a");
    void *answer = Focus_Navigate(PageRender_Context(&r), window, nullptr, FOCUS_DOWN, 0);
    EXPECT_EQ("b", Name(answer));
    EXPECT_EQ(30, frame->viewport.scroll_y);
    answer = Focus_Navigate(PageRender_Context(&r), window, nullptr, FOCUS_DOWN, 0);
    EXPECT_EQ(kNone, Name(answer));
    EXPECT_EQ(kNone, Name(frame->focus_element));
    EXPECT_EQ(60, frame->viewport.scroll_y);
}

// The row search: of two links in the next row at equal distance the one
// overlapping the current link horizontally wins, of two overlapping ones
// the closer anchor; a partly visible link beats one outside the view,
// and a fully visible one ends the choice.
TEST_F(FocusNavigateTest, TheRowSearchPrefersOverlapThenTheCloserAnchor)
{
    // cur spans 100..140. In row 1 "wide" (50..110) overlaps it and "side"
    // (140..180) does not; both score 40 (centre distances), and side's
    // anchor is the closer. In row 2 "far" (50..110) and "near" (130..190)
    // both overlap it and score 40; near's anchor is the closer.
    std::vector<Placed> rows = {{"cur", 100, 10, 40, 20},  {"wide", 50, 60, 60, 20},  {"side", 140, 60, 40, 20},
                                {"up", 100, 110, 40, 20},  {"far", 50, 160, 60, 20},  {"near", 130, 160, 60, 20}};
    ASSERT_NO_FATAL_FAILURE(Load(Placements(rows, 2000), Ids(rows)));
    Focus("cur");
    Run(Record(1), {{FOCUS_DOWN, "wide", 0}});
    Focus("up");
    Run(Record(1), {{FOCUS_DOWN, "near", 0}});

    // From no focus: "part" shows in half, "out" not at all; "whole" at
    // the top is the choice at once, before "also" (whole too).
    PageRender_Close(&r);
    std::vector<Placed> area = {{"part", 10, 310, 50, 20}, {"out", 100, 400, 50, 20}};
    ASSERT_NO_FATAL_FAILURE(Load(Placements(area, 2000), Ids(area)));
    Run(Record(1), {{FOCUS_DOWN, "part", 40}});
    PageRender_Close(&r);
    std::vector<Placed> whole = {{"top", 10, 90, 50, 20}, {"whole", 10, 200, 50, 20}, {"also", 100, 250, 50, 20}};
    ASSERT_NO_FATAL_FAILURE(Load(Placements(whole, 2000), Ids(whole)));
    ScrollTo(0, 100);
    Run(Record(1), {{FOCUS_DOWN, "whole", 100}});
}

// Items as large as a page can make them (sizes near 2^24) show only a
// sliver of themselves in the view. Their area fractions are products of
// two such sizes, so comparing two of them by cross-multiplying needs more
// than 64 bits; these pairs come out the other way round with 64-bit
// products. The winner is scrolled toward by its top's distance.
TEST_F(FocusNavigateTest, HugeItemsCompareExactly)
{
    const struct {
        Placed first, second;
        const char *winner;
        int32_t scroll_y;
    } cases[] = {
        {{"one", 79, 10, 16396852, 16083647}, {"two", 5, 14, 16223907, 15591382}, "two", 14},
        {{"one", 3, 6, 11731714, 16180678}, {"two", 1, 143, 16698112, 15602104}, "one", 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.winner);
        std::vector<Placed> links = {c.first, c.second};
        ASSERT_NO_FATAL_FAILURE(Load(Placements(links, 2000), Ids(links)));
        for (const Placed &p : links) {
            ViewRect v = Rect(p.id);
            ASSERT_EQ(p.w, v.width) << "the page keeps the size";
            ASSERT_EQ(p.h, v.height) << "the page keeps the size";
        }
        Run(Record(1), {{FOCUS_DOWN, c.winner, c.scroll_y}});
        PageRender_Close(&r);
    }
}

// With flag 8 a text field that takes the focus also takes the widget's
// keyboard focus; a button does not, nor a text field without the flag.
std::vector<std::pair<void *, void *>> widget_focus;   // {view, widget}
void record_widget_focus(DisplayView view, DisplayView widget) { widget_focus.push_back({view, widget}); }
void watch_widget_focus(DisplayRecord *record, void *) { record->focus_control = record_widget_focus; }

TEST_F(FocusNavigateTest, Flag8GivesATextFieldTheWidgetFocus)
{
    std::string path = TestHost_TempDir() + "/fields.html";
    std::ofstream(path, std::ios::binary)
        << "<html><head><meta charset=utf-8></head><body style='margin:0'><form>"
           "<div style='height:40px'><input id=text type=text></div>"
           "<div style='height:40px'><input id=go type=submit value=go></div>"
           "<div style='height:40px'><textarea id=area></textarea></div>"
           "<div style='height:40px'><input id=off type=text disabled></div></form></body></html>";
    PageRenderOptions o;
    o.width = kViewWidth;
    o.height = kViewHeight;
    o.prepare_display = watch_widget_focus;
    ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(path), o)) << r.error;
    frame = PageRender_Frame(&r);
    window = PageRender_Window(&r);
    window->focus_frame = frame;
    LayoutView *lv = &frame->viewport.layout;
    auto *doc = (DocumentTree *)Layout_Tree(lv)->document;
    // The display's widgets of the controls (handles it never reads here).
    static int widgets[4];
    int n = 0;
    for (const char *id : {"text", "go", "area", "off"}) {
        auto *element = (ElementNode *)DocumentOrder_ElementById(doc, id);
        ASSERT_NE(nullptr, element) << id;
        items[id] = FocusItem_Find(&frame->page_view, (RecordNode *)element->layout);
        ASSERT_NE(nullptr, items[id]) << id;
        FormControl *control = Layout_ControlOf(lv, items[id]);
        ASSERT_NE(nullptr, control) << id;
        control->widget = &widgets[n++];
    }
    // Controls get their size from their widget, which real pages do not
    // make yet: each item gets the rectangle of its line, as a measured
    // widget would give it, and the orders are built again.
    n = 0;
    for (const char *id : {"text", "go", "area", "off"}) {
        FocusItem *item = items[id];
        int32_t y = 10 + 40 * n++;
        int32_t rect[4] = {10, y, 100, 20};
        std::copy(rect, rect + 4, item->rect);
        item->anchor[0] = 10;
        item->anchor[1] = y;
        item->flags &= ~FI_EMPTY;
    }
    frame->page_view.flags |= VIEW_ORDERS_STALE;
    auto widget_of = [&](const char *id) { return Layout_ControlOf(lv, items[id])->widget; };
    const struct {
        intptr_t flags;
        const char *focus;
        void *widget;             // told to take the key focus, or null: none told
    } presses[] = {
        {NAV_TEXT_FIELD_FOCUS, "text", widget_of("text")},
        {NAV_TEXT_FIELD_FOCUS, "go", nullptr},
        {NAV_TEXT_FIELD_FOCUS, "area", widget_of("area")},
        {NAV_TEXT_FIELD_FOCUS, "area", nullptr},   // the disabled field is no candidate
        {0, "area", nullptr},
    };
    Focus(nullptr);
    const char *start[] = {nullptr, "text", "go", "area", "go"};
    int i = 0;
    for (const auto &p : presses) {
        SCOPED_TRACE(p.focus);
        Focus(start[i++]);
        widget_focus.clear();
        Run(Record(1, p.flags), {{FOCUS_DOWN, p.focus, 0}});
        if (p.widget) {
            ASSERT_EQ(1u, widget_focus.size());
            EXPECT_EQ(p.widget, widget_focus[0].second);
            EXPECT_EQ(frame->view_context, widget_focus[0].first);
        } else {
            EXPECT_TRUE(widget_focus.empty());
        }
    }
    for (auto &[id, item] : items)
        Layout_ControlOf(lv, item)->widget = nullptr;
}

// A page with an inline frame between two links: with flag 16 the frames
// form one scope, and the focus goes down into the frame's links and out
// again below it, and back up; without it the frame's item is one more
// item of the page.
TEST_F(FocusNavigateTest, Flag16CrossesIntoTheFrameAndBack)
{
    DocumentFrame *child = LoadWithChild({{"above", 10, 10, 50, 20}, {"below", 10, 250, 50, 20}}, 60,
                                         {{"in1", 10, 10, 50, 20}, {"in2", 10, 50, 50, 20}}, 100);
    ASSERT_NE(nullptr, child);
    DocumentFrame *top = frame;
    EngineContext *ctx = PageRender_Context(&r);
    const int32_t D = FOCUS_DOWN, U = FOCUS_UP;
    const struct {
        intptr_t flags;
        std::vector<std::pair<int32_t, std::string>> presses;   // direction, the focus afterwards
    } cases[] = {
        {NAV_FRAME_SCOPE,
         {{D, "in1"}, {D, "in2"}, {D, "below"}, {U, "in2"}, {U, "in1"}, {U, "above"}, {D, "in1"}}},
        {0, {{D, "frame"}, {D, "below"}, {U, "frame"}, {U, "above"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        Focus("above");
        for (const auto &[direction, focus] : c.presses) {
            SCOPED_TRACE(focus);
            (void)Focus_Navigate(ctx, window, Record(1, c.flags).data(), direction, 0);
            DocumentFrame *f = window->focus_frame;
            EXPECT_EQ(focus, Name(f ? f->focus_element : nullptr));
            EXPECT_EQ(focus.rfind("in", 0) == 0 ? child : top, f);
        }
    }
}

// A frame in image navigation walks its ready images in tab order whatever
// the mode: a broken image and the link are passed over, each image is
// scrolled into view, and the walk stops or wraps at the ends.
TEST_F(FocusNavigateTest, AFrameInImageNavigationTabsOverItsReadyImages)
{
    const std::string png = TestPaths_Data() + "/images/pngsuite/basn2c08.png";
    auto img = [&](const char *id, const std::string &src, int32_t x, int32_t y) {
        return "<div style='position:absolute;left:" + std::to_string(x) + "px;top:" + std::to_string(y) +
               "px'><img id=" + id + " src='file://" + src + "' width=32 height=32 style='display:block'></div>";
    };
    ASSERT_NO_FATAL_FAILURE(Load("<div style='position:relative;height:2000px'>" + img("i1", png, 10, 10) +
                                     img("broken", TestHost_TempDir() + "/missing.png", 100, 10) +
                                     "<a id=l1 href='#l1' style='position:absolute;left:10px;top:100px'>link</a>" +
                                     img("i3", png, 10, 400) + img("i4", png, 10, 900) + "</div>",
                                 {"l1"}));
    std::map<void *, std::string> images;
    auto *doc = (DocumentTree *)Layout_Tree(&frame->viewport.layout)->document;
    for (const char *id : {"i1", "broken", "i3", "i4"}) {
        auto *element = (ElementNode *)DocumentOrder_ElementById(doc, id);
        ASSERT_NE(nullptr, element) << id;
        void *use = PageView_FindImageListEntry(&frame->page_view, (RecordNode *)element->layout, 0);
        ASSERT_NE(nullptr, use) << id;
        images[use] = id;
    }
    frame->navigation_flags |= FRAME_NAV_IMAGES;
    const int32_t N = FOCUS_NEXT, P = FOCUS_PREVIOUS, D = FOCUS_DOWN, U = FOCUS_UP, R = FOCUS_NEXT;
    const struct {
        intptr_t mode, flags;
        std::vector<Press> presses;
    } cases[] = {
        // Line mode, no wrap: forward to the last image, where it stays, and back.
        {1, 0, {{N, "i1", 0}, {N, "i3", 112}, {D, "i4", 612}, {N, "i4", 612}, {P, "i3", 400}, {U, "i1", 10}}},
        // Two dimensions with wrap: past the last image to the first and back.
        {2, NAV_WRAP, {{R, "i1", 0}, {D, "i3", 112}, {D, "i4", 612}, {D, "i1", 10}, {U, "i4", 612}}},
        // Scrolling first and tab order take the same walk.
        {5, 0, {{D, "i1", 0}, {D, "i3", 112}}},
        {3, NAV_WRAP, {{P, "i4", 612}, {P, "i3", 400}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        Focus(nullptr);
        ScrollTo(0, 0);
        int n = 0;
        for (const Press &p : c.presses) {
            SCOPED_TRACE("press " + std::to_string(n++));
            void *answer = Focus_Navigate(PageRender_Context(&r), window, Record(c.mode, c.flags).data(),
                                          p.direction, 0);
            EXPECT_EQ(frame, window->focus_frame);
            void *focus = frame->focus_element;
            EXPECT_EQ(p.focus, images.count(focus) ? images[focus] : Name(focus));
            EXPECT_EQ(frame->focus_element, answer);
            EXPECT_EQ(p.scroll_y, frame->viewport.scroll_y);
        }
    }
    // The current image's use going away leaves the frame without a focus.
    auto *current = (ImageUse *)frame->focus_element;
    ASSERT_TRUE(images.count(current));
    ImageUse_Remove(&frame->page_view, current);
    EXPECT_EQ(nullptr, frame->focus_element);
    (void)Focus_Navigate(PageRender_Context(&r), window, Record(1).data(), FOCUS_NEXT, 0);
    EXPECT_EQ("i1", images[frame->focus_element]);
}

// One press with the frame scope and where the focus is afterwards: the
// frame ("top" or "child"), the item and the top frame's scroll.
struct FramePress {
    int32_t direction;
    const char *frame;
    const char *focus;
    int32_t top_scroll_y;
};

class FrameScopeTest : public FocusNavigateTest {
protected:
    DocumentFrame *top = nullptr, *child = nullptr;
    // answered 0: the move is refused and answers no item.
    void Press(intptr_t mode, intptr_t flags, const FramePress &p, bool answered = true)
    {
        void *answer = Focus_Navigate(PageRender_Context(&r), window, Record(mode, flags).data(), p.direction, 0);
        DocumentFrame *f = window->focus_frame;
        EXPECT_EQ(p.frame, std::string(f == child ? "child" : f == top ? "top" : "?"));
        EXPECT_EQ(p.focus, Name(f ? f->focus_element : nullptr));
        EXPECT_EQ(answered && f ? f->focus_element : nullptr, answer);
        EXPECT_EQ(p.top_scroll_y, top->viewport.scroll_y);
    }
    void Start(DocumentFrame *f, const char *id)
    {
        (void)Frame_FocusElement(window, f, items[id], 0, 0, 0);
        ASSERT_EQ(f, window->focus_frame);
    }
};

// Tab order and the scrolling-first modes cross into a child frame and
// out of it again with the frame scope; without it the frame is one item.
TEST_F(FrameScopeTest, ModesThreeToFiveCrossIntoTheFrameAndBack)
{
    child = LoadWithChild({{"above", 10, 10, 50, 20}, {"below", 10, 250, 50, 20}}, 60,
                          {{"in1", 10, 10, 50, 20}, {"in2", 10, 50, 50, 20}}, 100);
    ASSERT_NE(nullptr, child);
    top = frame;
    const int32_t N = FOCUS_NEXT, P = FOCUS_PREVIOUS, D = FOCUS_DOWN;
    const struct {
        intptr_t mode, flags;
        std::vector<FramePress> presses;
    } cases[] = {
        {3, NAV_FRAME_SCOPE,
         {{N, "child", "in1", 0}, {N, "child", "in2", 0}, {N, "top", "below", 0}, {P, "child", "in2", 0},
          {P, "child", "in1", 0}, {P, "top", "above", 0}}},
        {3, 0, {{N, "top", "frame", 0}, {N, "top", "below", 0}, {P, "top", "frame", 0}, {P, "top", "above", 0}}},
        // Scrolling first: the frame item comes into view whole and is
        // entered; the frame cannot scroll, so its parent does while it
        // shows, then the focus follows the view out of it.
        {5, NAV_FRAME_SCOPE,
         {{D, "child", "in1", 40}, {D, "child", "in1", 80}, {D, "child", "in1", 120}, {D, "child", "in1", 160},
          {D, "child", "in1", 200}, {D, "top", "below", 240}}},
        {4, NAV_FRAME_SCOPE, {{D, "child", "in1", 40}, {D, "child", "in1", 80}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " flags " + std::to_string(c.flags));
        (void)Viewport_ScrollToPoint(&child->viewport, 0, 0, 0);
        ScrollTo(0, 0);
        Start(top, "above");
        int n = 0;
        for (const FramePress &p : c.presses) {
            SCOPED_TRACE("press " + std::to_string(n++));
            Press(c.mode, c.flags, p);
        }
    }
}

// The frame scope: a child frame partly below the view makes its parent
// scroll toward it (one step, the frame's nearer edge) before the step
// inside it; a parent standing for a nested frameset is no scope; a hidden
// frame on the way up ends the move with no change.
TEST_F(FrameScopeTest, TheScopeScrollsTowardAFramePartlyOutsideTheView)
{
    child = LoadWithChild({{"above", 10, 10, 50, 20}, {"below", 10, 450, 50, 20}}, 250,
                          {{"in1", 10, 10, 50, 20}, {"in2", 10, 50, 50, 20}, {"in3", 10, 120, 50, 20},
                           {"in4", 10, 300, 50, 20}},
                          400);
    ASSERT_NE(nullptr, child);
    top = frame;
    const int32_t D = FOCUS_DOWN, U = FOCUS_UP, L = FOCUS_PREVIOUS, N = FOCUS_NEXT;
    const intptr_t SCOPE_DROP = NAV_FRAME_SCOPE | NAV_DROP_UNREACHABLE;
    const struct {
        const char *name;
        uint32_t top_flags, child_flags;
        intptr_t mode, flags;
        std::vector<FramePress> presses;
        bool answered = true;
        const char *start = "in1";
        int32_t top_scroll = 0, child_scroll = 0;
        const char *remembered = nullptr;   // the child's page item afterwards, when asked
    } cases[] = {
        {"scope", 0, 0, 1, NAV_FRAME_SCOPE, {{D, "child", "in2", 40}, {D, "child", "in3", 80}}},
        // in3 shows in the child's view but not yet in the parent's: not
        // reachable, it is remembered instead of focused, and the focus
        // stays on in2, which the parent's scroll keeps in view; when the
        // child's own scroll takes the current item out of view as well
        // (in3 at its top, in4 found below), no item keeps the focus.
        {"unreachable through the parent", 0, 0, 1, SCOPE_DROP, {{D, "child", "in2", 40}}, true, "in2", 0, 0, "in3"},
        {"current out of reach too", 0, 0, 1, SCOPE_DROP, {{D, "child", kNone, 40}}, false, "in3", 0, 120, "in4"},
        {"reachable through the parent", 0, 0, 1, SCOPE_DROP, {{D, "child", "in2", 40}}},
        {"two dimensions", 0, 0, 2, NAV_FRAME_SCOPE, {{D, "child", "in2", 40}}},
        // Tab order scrolls the scope toward the frame first too (Tab at the
        // page's right edge turns into down), then takes the next item.
        {"tab order down", 0, 0, 3, NAV_FRAME_SCOPE, {{D, "child", "in2", 40}, {D, "child", "in3", 80}}},
        {"tab key", 0, 0, 3, NAV_FRAME_SCOPE, {{N, "child", "in2", 40}}},
        // Partly above the view at the page's left edge: left turns into
        // up, the parent scrolls one step up, then the step runs inside.
        {"left turns up", 0, 0, 1, NAV_FRAME_SCOPE, {{L, "child", "in2", 260}}, true, "in3", 300},
        {"no scope", 0, 0, 1, 0, {{D, "child", "in2", 0}, {U, "child", "in1", 0}}},
        // A page flagged as a container is no scope (its frames are passed
        // over: see AContainerOnTheWayUpIsPassedOver).
        {"container top is no scope", FRAME_CONTAINER, 0, 1, NAV_FRAME_SCOPE, {{D, "child", "in2", 0}}},
        {"hidden child", 0, FRAME_DORMANT, 1, NAV_FRAME_SCOPE, {{D, "child", "in1", 0}}, false},
        {"hidden top", FRAME_DORMANT, 0, 2, NAV_FRAME_SCOPE, {{D, "child", "in1", 0}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScrollTo(0, c.top_scroll);
        (void)Viewport_ScrollToPoint(&child->viewport, 0, c.child_scroll, 0);
        Start(child, c.start);
        child->previous_focus_element = nullptr;
        top->state_flags |= c.top_flags;
        child->state_flags |= c.child_flags;
        int n = 0;
        for (const FramePress &p : c.presses) {
            SCOPED_TRACE("press " + std::to_string(n++));
            Press(c.mode, c.flags, p, c.answered);
        }
        if (c.remembered)
            EXPECT_EQ(c.remembered, Name(child->previous_focus_element));
        top->state_flags &= ~c.top_flags;
        child->state_flags &= ~c.child_flags;
    }
}

// A frame standing for a nested frameset on the way up is passed over: the
// walk goes on to the frames above it. The inner frame lies wholly in a
// middle frame's view, the middle frame partly below the page's: the page
// is the scope and scrolls one step toward the middle frame before the
// step inside the inner frame, the middle frame flagged as a container or
// not; a walk that ended at the container would scroll nothing.
TEST_F(FrameScopeTest, AContainerOnTheWayUpIsPassedOver)
{
    auto page = [](const std::string &body) {
        return "<html><head><meta charset=utf-8></head><body style='margin:0'>" + body + "</body></html>";
    };
    auto block = [](const char *id, int32_t x, int32_t y, int32_t w, int32_t h) {
        return std::string("<iframe id=") + id + " style='position:absolute;border:0;left:" + std::to_string(x) +
               "px;top:" + std::to_string(y) + "px;width:" + std::to_string(w) + "px;height:" + std::to_string(h) +
               "px'></iframe>";
    };
    std::vector<Placed> links = {{"above", 10, 10, 50, 20}};
    ASSERT_NO_FATAL_FAILURE(Load(Placements(links, 2000) + block("holder", 10, 250, 200, 150), Ids(links)));
    top = frame;
    std::string middle_page = "<div style='position:relative;height:150px'>" + block("inner", 10, 10, 150, 120) + "</div>";
    DocumentFrame *middle = CoreChildFrame_Make(&r, "holder", page(middle_page));
    ASSERT_NE(nullptr, middle);
    middle->viewport.view_width = 200;
    middle->viewport.view_height = 150;
    std::vector<Placed> inner = {{"g1", 10, 10, 50, 20}, {"g2", 10, 50, 50, 20}, {"g3", 10, 90, 50, 20}};
    DocumentFrame *grand = CoreChildFrame_MakeIn(&r, middle, "inner", page(Placements(inner, 120)));
    ASSERT_NE(nullptr, grand);
    grand->viewport.view_width = 150;
    grand->viewport.view_height = 120;
    for (const Placed &p : inner) {
        auto *element = (ElementNode *)DocumentOrder_ElementById(&grand->documents.current->tree, p.id);
        items[p.id] = element ? FocusItem_Find(&grand->page_view, (RecordNode *)element->layout) : nullptr;
        ASSERT_NE(nullptr, items[p.id]) << p.id;
    }
    for (uint32_t middle_flags : {0u, (uint32_t)FRAME_CONTAINER}) {
        SCOPED_TRACE(middle_flags ? "middle flagged as a container" : "plain middle");
        ScrollTo(0, 0);
        (void)Viewport_ScrollToPoint(&middle->viewport, 0, 0, 0);
        (void)Frame_FocusElement(window, grand, items["g1"], 0, 0, 0);
        ASSERT_EQ(grand, window->focus_frame);
        middle->state_flags |= middle_flags;
        void *answer =
            Focus_Navigate(PageRender_Context(&r), window, Record(1, NAV_FRAME_SCOPE).data(), FOCUS_DOWN, 0);
        middle->state_flags &= ~middle_flags;
        EXPECT_EQ(grand, window->focus_frame);
        EXPECT_EQ("g2", Name(grand->focus_element));
        EXPECT_EQ(grand->focus_element, answer);
        EXPECT_EQ(40, top->viewport.scroll_y);
        EXPECT_EQ(0, middle->viewport.scroll_y);
    }
}

// qvinput's "nav" presses a key of a mode (steps of half the view) and
// prints the focused element and the scroll; a bad press is a bad line.
TEST_F(FocusNavigateTest, QvinputNavPrintsTheFocusAndTheScroll)
{
    std::vector<Placed> grid = Grid(8);
    std::string page = TestHost_TempDir() + "/grid.html", script = TestHost_TempDir() + "/nav.txt";
    std::ofstream(page, std::ios::binary) << "<html><body style='margin:0'>" << Placements(grid, 2000)
                                          << "</body></html>";
    std::ofstream(script) << "nav down 1\nnav down 1\nnav right 1\nnav down 2\nnav up 0\nnav 1 4\nnav right 3\n"
                             "nav down 1 2\n";
    int status = -1;
    std::string out = CommandOutput(TestPaths_Tools() + "/qvinput " + page + " " + script + " | grep ^nav", &status);
    EXPECT_EQ("nav r0c0 0 0\nnav r1c0 0 0\nnav r1c1 0 0\nnav r2c1 0 0\nnav r2c0 0 0\nnav r3c0 0 160\n"
              "nav r3c1 0 160\nnav r4c1 0 160\n",
              out);
    for (const char *bad : {"nav sideways 1", "nav down 6", "nav down 1 64", "nav down"}) {
        std::ofstream(script) << bad << "\n";
        (void)CommandOutput(TestPaths_Tools() + "/qvinput " + page + " " + script + " 2>/dev/null", &status);
        EXPECT_EQ(2, status) << bad;
    }
}

}  // namespace
